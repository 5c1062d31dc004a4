// The resource record the front end hands to the runtime as hResource: one surface per sub-resource index.
#pragma once

#include <cstddef>
#include <cstdint>

struct HAL_SURFACE;

// D3DDDI_RESOURCEFLAGS bits the device layer reads.
inline constexpr uint32_t LH_RESOURCE_RENDER_TARGET = 0x1;
inline constexpr uint32_t LH_RESOURCE_ZBUFFER = 0x2;
inline constexpr uint32_t LH_RESOURCE_DYNAMIC = 0x4;
inline constexpr uint32_t LH_RESOURCE_HINT_STATIC = 0x8;
inline constexpr uint32_t LH_RESOURCE_AUTOGEN_MIPMAP = 0x10;
inline constexpr uint32_t LH_RESOURCE_NOT_LOCKABLE = 0x80;
inline constexpr uint32_t LH_RESOURCE_CUBE_MAP = 0x20000;
inline constexpr uint32_t LH_RESOURCE_CUBE_FACES = 6;

struct LH_RESOURCE {
    uint32_t Opened;         // 1 for a resource built by LH_OpenResource
    uint32_t Count;          // sub-resource entries
    uint32_t Pool;           // D3DDDI_POOL of the creation request
    uint32_t Flags;          // D3DDDI_RESOURCEFLAGS of the creation request
    HAL_SURFACE* Surfaces[]; // Count entries; an entry may be null
};
static_assert(offsetof(LH_RESOURCE, Surfaces) == 16);

// Bytes of a record with the given number of entries (at least one entry's room).
constexpr size_t LhResourceBytes(uint32_t count) {
    return offsetof(LH_RESOURCE, Surfaces) + sizeof(HAL_SURFACE*) * (count ? count : 1);
}
