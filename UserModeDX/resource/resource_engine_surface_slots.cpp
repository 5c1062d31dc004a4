// The slots that keep a surface's resampled companion and its lock count.
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"

void ResourceEngineReleaseResampled(HAL_CONTEXT* context, HAL_SURFACE* surface) {
    if (surface == nullptr || (HalSurfaceKindFlags(surface) & SURFACE_KIND_RESAMPLED) == 0) {
        return;
    }
    HAL_SURFACE* companion = HalSurfaceResampledCompanion(surface);
    if (companion == nullptr) {
        return;
    }
    const uint32_t references = HalSurfaceResampledRefCount(companion);
    if (references == 0) {
        return; // already released by its last holder: never count below zero or release twice
    }
    SetHalSurfaceResampledRefCount(companion, references - 1);
    if (references - 1 != 0) {
        return;
    }
    // A shared depth companion goes with its hierarchical-depth chain; a colour one sub-resources first.
    if (HalSurfaceKindFlags(surface) & SURFACE_KIND_DEPTH_BUFFER) {
        ReleaseSurfaceChain(context, companion);
    } else {
        ReleaseSubResources(context, companion);
        ReleaseSurfaceAllocations(context, companion);
    }
}

uint32_t ResourceEngineNoteLock(HAL_CONTEXT*, HAL_SURFACE* surface) {
    SetHalSurfaceLockCount(surface, HalSurfaceLockCount(surface) + 1);
    SetHalSurfacePendingLock(surface, 0);
    return RE_OK;
}

namespace {
inline constexpr uint32_t APP_PRECREATE_A = 57;
inline constexpr uint32_t APP_PRECREATE_B = 58;
inline constexpr uint32_t APP_PRECREATE_C = 145;
inline constexpr uint32_t POOL_LOCAL_VIDEO = 2;
} // namespace

uint32_t ResourceEnginePreCreateResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info) {
    if (context == nullptr || info == nullptr) {
        return 0;
    }
    if ((context->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) == 0) {
        return 0;
    }
    const uint32_t app = context->ApplicationId;
    if (app != APP_PRECREATE_A && app != APP_PRECREATE_B && app != APP_PRECREATE_C) {
        return 0;
    }
    const uint32_t kind = SurfaceCreateKindFlags(info);
    const uint32_t wanted = SURFACE_KIND_TEXTURE | SURFACE_KIND_RENDER_TARGET;
    if ((kind & wanted) != wanted || SurfaceCreateLevelCount(info) > 1) {
        return 0;
    }
    const RESOURCE_ENGINE* engine = context->ResourceEngine;
    if (engine == nullptr || engine->Ops == nullptr || engine->Ops->pfnGetTileSize == nullptr) {
        return 0;
    }
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    engine->Ops->pfnGetTileSize(context, SurfaceCreateFormat(info), &tileWidth, &tileHeight);
    if (SurfaceCreateWidth(info) != tileWidth / 2 || SurfaceCreateHeight(info) != tileHeight / 2) {
        return 0;
    }
    uint32_t changed = kind & ~SURFACE_KIND_TEXTURE;
    if (changed & SURFACE_KIND_SWAP_CANDIDATE) {
        changed &= ~SURFACE_KIND_SWAP_CANDIDATE;
        SetSurfaceCreatePool(info, POOL_LOCAL_VIDEO);
    }
    SetSurfaceCreateKindFlags(info, changed);
    return 1;
}
