// The slots that keep a surface's resampled companion and its lock count, and the per-application change of a
// creation request.
#include <cstring>
#include <initializer_list>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/allocation_data.h"

namespace {

HAL_SURFACE*& SharedCompanion(CONTEXT_3D* context3d, bool depth) {
    return depth ? context3d->sharedResampledDepth : context3d->sharedResampledColor;
}

void Release(HAL_CONTEXT* context, HAL_SURFACE* surface) {
    if (surface != nullptr) {
        RESOURCE_RELEASE_REQUEST release{surface, 1, 0, 0};
        DestroyHalResource(context, &release);
    }
}

// A depth companion: the request at the resampled size with only the resampled kind, then no rotation on the
// new surface and its hierarchical-depth companions.
HAL_SURFACE* BuildDepthCompanion(HAL_CONTEXT* context, const SURFACE_CREATE_INFO* info,
                                 const RESAMPLE_SIZE_REQUEST& size) {
    HAL_SURFACE* built = nullptr;
    SURFACE_CREATE_INFO request = *info;
    request.Width = size.ResampledWidth;
    request.Height = size.ResampledHeight;
    request.KindFlags = SURFACE_KIND_RESAMPLED;
    request.ppSurface = &built;
    if (CreateZBufferResource(context, &request) != 0 || built == nullptr) {
        Release(context, built);
        return nullptr;
    }
    HAL_SURFACE* zl1 = HalSurfaceZL1Companion(built);
    HAL_SURFACE* sl1 = zl1 != nullptr ? HalSurfaceZL1Companion(zl1) : nullptr;
    for (HAL_SURFACE* s : {built, zl1, sl1}) {
        if (s != nullptr) {
            SetSurfaceAttribute(s, SURFACE_ATTRIBUTE_ROTATION, 0);
        }
    }
    return built;
}

// A colour companion: one level of the request's pool, format and pixel format at the resampled size, its
// content zeroed through a CPU lock.
HAL_SURFACE* BuildColorCompanion(HAL_CONTEXT* context, const SURFACE_CREATE_INFO* info,
                                 const RESAMPLE_SIZE_REQUEST& size) {
    HAL_SURFACE* built = nullptr;
    SURFACE_CREATE_INFO request{};
    request.Pool = info->Pool;
    request.Width = size.ResampledWidth;
    request.Height = size.ResampledHeight;
    request.Depth = 1;
    request.MipLevels = 1;
    request.Format = info->Format;
    request.PixelFormat = info->PixelFormat;
    request.KindFlags = SURFACE_KIND_RESAMPLED;
    request.OwnerId = info->OwnerId;
    request.ppSurface = &built;
    if (CreateSurfaceLayout(context, &request) != 0 || built == nullptr ||
        CreateBufferResource(context, &request) != 0) {
        Release(context, built);
        return nullptr;
    }
    if (LockSurfaceAllocation(context, built, SURFACE_LOCK_WRITE) != 0) {
        Release(context, built);
        return nullptr;
    }
    void* content = GetSurfaceAttributePtr(built, SURFACE_ATTRIBUTE_CPU_ADDRESS);
    const uint32_t contentBytes = HalSurfaceSizeBytes(built);
    if (content == nullptr && contentBytes != 0) {
        UnlockSurfaceAllocation(context, built);
        Release(context, built);
        return nullptr;
    }
    if (content != nullptr) {
        std::memset(content, 0, contentBytes);
    }
    UnlockSurfaceAllocation(context, built);
    return built;
}

} // namespace

uint32_t ResourceEngineCreateResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info) {
    HAL_SURFACE* first = info != nullptr && info->ppSurface != nullptr ? *info->ppSurface : nullptr;
    if (context == nullptr || first == nullptr) {
        return RE_OK;
    }
    // Only a resampled render target, back buffer or depth buffer that is not a texture gets a companion.
    const uint32_t kind = HalSurfaceKindFlags(first);
    const uint32_t targets = SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_DEPTH_BUFFER;
    if ((kind & SURFACE_KIND_RESAMPLED) == 0 || (kind & SURFACE_KIND_TEXTURE) != 0 || (kind & targets) == 0) {
        SetHalSurfaceKindFlags(first, kind & ~SURFACE_KIND_RESAMPLED);
        return RE_OK;
    }
    // The multisample description of the creation; none means no companion.
    MULTISAMPLE_DESC* descriptor = SurfaceCreateMultisample(info);
    if (descriptor == nullptr || descriptor->Mode == 0) {
        return RE_OK;
    }
    const RESOURCE_ENGINE* engine = context->ResourceEngine;
    CONTEXT_3D* context3d = context->Current3D;
    if (engine == nullptr || engine->Ops == nullptr || engine->Ops->pfnGetResampleSize == nullptr ||
        context3d == nullptr) {
        return RE_OUT_OF_MEMORY;
    }
    const bool depth = (kind & SURFACE_KIND_DEPTH_BUFFER) != 0;
    const uint32_t flags = descriptor->Flags;
    // A surface that does not start the call needs the companion its first surface left behind; without one
    // there is nothing to share, and nothing may change.
    if ((flags & MULTISAMPLE_FIRST_OF_CALL) == 0 && SharedCompanion(context3d, depth) == nullptr) {
        return RE_OUT_OF_MEMORY;
    }
    RESAMPLE_SIZE_REQUEST size{descriptor, HalSurfaceWidth(first), HalSurfaceHeight(first), first, 0, 0};
    if (engine->Ops->pfnGetResampleSize(context, &size) != 0) {
        return RE_OUT_OF_MEMORY;
    }
    // The first surface of the call builds the companion.
    if (flags & MULTISAMPLE_FIRST_OF_CALL) {
        HAL_SURFACE* built =
            depth ? BuildDepthCompanion(context, info, size) : BuildColorCompanion(context, info, size);
        if (built == nullptr) {
            return RE_OUT_OF_MEMORY;
        }
        SharedCompanion(context3d, depth) = built;
    }
    // Share the companion and count the reference.
    HAL_SURFACE* companion = SharedCompanion(context3d, depth);
    SetHalSurfaceResampledCompanion(first, companion);
    SetHalSurfaceResampledRefCount(companion, HalSurfaceResampledRefCount(companion) + 1);
    // The last surface of the call lets go of the shared companion.
    if (flags & MULTISAMPLE_LAST_OF_CALL) {
        SharedCompanion(context3d, depth) = nullptr;
    }
    return RE_OK;
}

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
        ReleaseSubResources(context, companion, 0, 0);
        ReleaseSurfaceAllocations(context, companion, 0, 0);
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
