// Surface kind flags that both drivers read: the user-mode driver keeps them in every surface, and the
// miniport reads them from the surface descriptor of an allocation.
#pragma once

#include <cstdint>

inline constexpr uint32_t SURFACE_KIND_TILED = 0x2;
inline constexpr uint32_t SURFACE_KIND_PRIMARY = 0x8;
inline constexpr uint32_t SURFACE_KIND_OVERLAY = 0x10;
inline constexpr uint32_t SURFACE_KIND_RENDER_TARGET = 0x80;
inline constexpr uint32_t SURFACE_KIND_BACK_BUFFER = 0x100;
inline constexpr uint32_t SURFACE_KIND_DEPTH = 0x200;
inline constexpr uint32_t SURFACE_KIND_BUFFER = 0x800;
// Block-compressed surfaces (4 x 4 pixel blocks of 8 or 16 bytes): the pitch counts bytes per row of blocks.
inline constexpr uint32_t SURFACE_KIND_BLOCK4 = 0x1000;
inline constexpr uint32_t SURFACE_KIND_BLOCK8 = 0x2000;
inline constexpr uint32_t SURFACE_KIND_NOT_LOCKABLE = 0x10000000;
