// The surface fields the 3D engine's state emission reads and writes. Apart from the other field accessors so
// that a program standing in for one group does not pull the other.
#include "UserModeDX/surface/hal_surface.h"

uint32_t HalSurfaceAllocationOffset(const HAL_SURFACE* surface) {
    return surface ? surface->LevelOffset : 0;
}
void SetHalSurfaceKindFlags(HAL_SURFACE* surface, uint32_t flags) {
    if (surface)
        surface->KindFlags = flags;
}
uint32_t HalSurfaceFlagWord(const HAL_SURFACE* surface) {
    return surface ? surface->Flags2 : 0;
}
void SetHalSurfaceFlagWord(HAL_SURFACE* surface, uint32_t word) {
    if (surface)
        surface->Flags2 = word;
}
uint32_t HalSurfaceWidth(const HAL_SURFACE* surface) {
    return surface ? surface->Width : 0;
}
uint32_t HalSurfaceHeight(const HAL_SURFACE* surface) {
    return surface ? surface->Height : 0;
}
uint32_t HalSurfaceSplitWord(const HAL_SURFACE* surface) {
    return surface ? surface->SplitWord : 0;
}
uint32_t HalSurfaceRotatedStorage(const HAL_SURFACE* surface) {
    return surface ? surface->RotatedStorage : 0;
}
uint32_t HalSurfaceDepthCompression(const HAL_SURFACE* surface, uint32_t* word) {
    const bool inUse = surface && (surface->DepthWordsInUse & SURFACE_DEPTH_COMPRESSION);
    if (word)
        *word = inUse ? surface->CompressionWord : 0;
    return inUse ? 1 : 0;
}
uint32_t HalSurfaceDepthFeature(const HAL_SURFACE* surface, uint32_t* word) {
    const bool inUse = surface && (surface->DepthWordsInUse & SURFACE_DEPTH_FEATURE);
    if (word)
        *word = inUse ? surface->DepthFeatureWord : 0;
    return inUse ? 1 : 0;
}
uint32_t HalSurfaceFormatCode(const HAL_SURFACE* surface) {
    return surface ? surface->Format : 0;
}
// The companion the engine draws into instead of the surface, while the companion record says it is there.
HAL_SURFACE* HalSurfaceCompanion(const HAL_SURFACE* surface) {
    const SURFACE_COMPANION_RECORD* record = surface ? surface->Companion : nullptr;
    return record && record->Present ? record->Surface : nullptr;
}
