// Sub-resource chains: the one-block skeleton of a texture, cube map or volume, appending to a chain, the
// look-ups by index, by face and level and by size, the pool word and a texture's palette.
#include <algorithm>

#include "UserModeDX/surface/surface_resource.h"

namespace {

// Builds the linked surfaces of a texture, cube map or volume and finds single surfaces in the
// list again. AllocSurfaceChain lays the list over one block, face by face and in level order
// within a face; NextLevel and PreviousLevel join neighbours, and FaceFirst leads back to the top
// of a face. The look-ups walk NextLevel from the surface they are given, so they see only that
// surface and what follows it.
constexpr uint32_t kShapeTexture = 2;
constexpr uint32_t kShapeVolume = 3;
constexpr uint32_t kShapeCube = 4;
constexpr uint32_t kCubeFaces = 6;

} // namespace

uint32_t LimitedLevelCount(HAL_CONTEXT* hal, const SURFACE_CREATE_INFO* info) {
    uint32_t levels = info ? info->MipLevels & SURFACE_CREATE_LEVEL_MASK : 0;
    uint32_t maximum = 0;
    HW_INFO_REQUEST request{HW_INFO_MAX_MIP_LEVELS, 0, 0, &maximum};
    QueryHwAdapterInfo(hal, &request);
    if (maximum == 0 && info) {
        // Without the hardware layer's answer: no more levels than the larger extent can halve to.
        const uint32_t extent = std::max({info->Width, info->Height, info->Depth, 1u});
        // A chain down to 1 x 1 has one level more than the extent's power of two: 256 gives
        // CeilLog2(257) = 9 levels, and 1 gives CeilLog2(2) = 1.
        maximum = static_cast<uint32_t>(std::max(CeilLog2(extent + 1), 1));
    }
    // A request for 0 levels becomes 1 level, not a full chain.
    return std::clamp(levels, 1u, std::max(maximum, 1u));
}

uint32_t AllocSurfaceChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    *info->ppSurface = nullptr;
    const uint32_t levels = LimitedLevelCount(hal, info);
    const bool cube = (info->KindFlags & SURFACE_KIND_CUBE) != 0;
    const uint32_t count = cube ? kCubeFaces * levels : levels;

    void* block = nullptr;
    if (AllocTagged(count * static_cast<uint32_t>(sizeof(HAL_SURFACE)), TAG_GENERAL, &block) != HAL_OK || !block)
        return SURFACE_NO_MEMORY;
    auto* surfaces = static_cast<HAL_SURFACE*>(block);
    const uint32_t shape = (info->KindFlags & SURFACE_KIND_VOLUME) ? kShapeVolume : cube ? kShapeCube : kShapeTexture;
    HAL_SURFACE* faceTop = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        HAL_SURFACE* s = &surfaces[i];
        s->KindFlags = SURFACE_KIND_TEXTURE;
        s->CurrentAllocation = &s->Allocation;
        s->LevelCount = levels;
        s->Owner = hal;
        s->BlockMember = 1;
        if (i % levels == 0)
            faceTop = s;
        s->FaceFirst = faceTop;
        s->LevelIndex = i % levels;
        // With 3 levels a cube map has 18 surfaces, and i = 7 is face 2, level 1.
        s->FaceIndex = cube ? i / levels : 0;
        if (i > 0) {
            s->PreviousLevel = &surfaces[i - 1];
            surfaces[i - 1].NextLevel = s;
        }
    }
    surfaces[0].Bits = (surfaces[0].Bits & ~SURFACE_BITS_SHAPE_MASK) | shape << SURFACE_BITS_SHAPE_SHIFT;
    surfaces[0].BlockMember = 2; // the block itself: freed once, through this surface
    *info->ppSurface = &surfaces[0];
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnInitFormatTraits)
        ops->pfnInitFormatTraits(&surfaces[0]);
    return SURFACE_OK;
}

// The caller passes the end of the list as last, since its NextLevel is overwritten. Only the
// LevelCount of the face's first surface grows; the added surface keeps its own LevelIndex and
// FaceIndex.
uint32_t AppendSurfaceToChain(HAL_CONTEXT*, HAL_SURFACE* last, HAL_SURFACE* added) {
    if (!last || !added)
        return SURFACE_BAD_REQUEST;
    added->FaceFirst = last->FaceFirst;
    added->PreviousLevel = last;
    last->NextLevel = added;
    if (last->FaceFirst)
        ++last->FaceFirst->LevelCount;
    return SURFACE_OK;
}

uint32_t SetTexturePalette(HAL_CONTEXT*, HAL_SURFACE* surface, HAL_PALETTE* palette) {
    if (surface && surface->Palette != palette)
        surface->Palette = palette;
    return SURFACE_OK;
}

HAL_SURFACE* GetSubResourceByIndex(HAL_SURFACE* surface, int32_t n) {
    if (!surface || n < 0)
        return nullptr;
    HAL_SURFACE* s = surface;
    for (int32_t i = 0; i < n && s; ++i)
        s = s->NextLevel;
    return s;
}

// A pair that no surface carries still returns SURFACE_OK, with null in *out, so callers have to
// test the pointer.
uint32_t GetSubResourceByFaceLevel(HAL_SURFACE* resource, uint32_t face, int32_t level, HAL_SURFACE** out) {
    if (out)
        *out = nullptr;
    if (!resource || level < 0)
        return SURFACE_BAD_REQUEST;
    for (HAL_SURFACE* s = resource; s; s = s->NextLevel) {
        if (s->LevelIndex == static_cast<uint32_t>(level) && s->FaceIndex == face) {
            if (out)
                *out = s;
            break;
        }
    }
    return SURFACE_OK;
}

// Compares sizes, not level numbers: 16 x 4 with shift 3 looks for 2 x 1. A 32-bit value cannot be
// shifted by 32 or more in C++, so such shifts stand for 1 x 1.
HAL_SURFACE* FindLevelBySize(HAL_SURFACE* first, uint32_t shift) {
    if (!first)
        return nullptr;
    const uint32_t width = shift < 32 ? std::max(first->Width >> shift, 1u) : 1;
    const uint32_t height = shift < 32 ? std::max(first->Height >> shift, 1u) : 1;
    for (HAL_SURFACE* s = first; s; s = s->NextLevel) {
        if (s->Width == width && s->Height == height)
            return s;
    }
    return nullptr;
}

uint32_t GetSurfacePoolValue(HAL_SURFACE* surface, uint32_t* out) {
    if (out)
        *out = surface ? surface->Pool : 0;
    return SURFACE_OK;
}
