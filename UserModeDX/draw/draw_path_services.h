// The draw path whose packet the 3D engine writes itself for a draw with nothing changed
// (engine/draw_reuse_services.h).
#pragma once

#include <cstdint>

// The path of vertices the GPU fetches from the bound buffers; a non-indexed draw of fewer vertices than
// DRAW_SEQUENTIAL_LIMIT goes there as one sequential packet (from the limit on, as 32-bit inline indices).
inline constexpr uint32_t DRAW_PATH_BUFFERS = 1;
inline constexpr uint32_t DRAW_SEQUENTIAL_LIMIT = 0x10000;
// The application patch (word 0L) that syncs the engine before every non-indexed draw.
inline constexpr uint32_t DRAW_PATCH_0L_SYNC_BEFORE_DRAW = 0x8;
// The packet class of a draw packet.
inline constexpr uint32_t DRAW_CLASS_DRAW = 3;
