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

// The first surface of a resource handle, or null.
inline HAL_SURFACE* TopSurface(void* hResource) {
    const auto* resource = static_cast<const LH_RESOURCE*>(hResource);
    return resource && resource->Count ? resource->Surfaces[0] : nullptr;
}

// The surface of a sub-resource: for a cube map kept face by face (cube and automatic mip generation) the
// index is a face and the entry is face x (count / 6). Null beyond the resource's entries.
inline HAL_SURFACE* SubResourceSurface(void* hResource, uint32_t index) {
    const auto* resource = static_cast<const LH_RESOURCE*>(hResource);
    if (!resource)
        return nullptr;
    uint64_t entry = index;
    const uint32_t cubeBits = LH_RESOURCE_CUBE_MAP | LH_RESOURCE_AUTOGEN_MIPMAP;
    if ((resource->Flags & cubeBits) == cubeBits)
        entry *= resource->Count / LH_RESOURCE_CUBE_FACES;
    return entry < resource->Count ? resource->Surfaces[entry] : nullptr;
}

// Bytes of a record with the given number of entries (at least one entry's room).
constexpr size_t LhResourceBytes(uint32_t count) {
    return offsetof(LH_RESOURCE, Surfaces) + sizeof(HAL_SURFACE*) * (count ? count : 1);
}
