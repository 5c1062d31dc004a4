// Resource creation: the placement of a resource (pool rules, surface swap, per-application rules), format
// substitutions, the chain of surfaces of a texture, cube map or volume, depth buffers with their companions,
// buffers, the derived DirectDraw caps and the links between surfaces of a resource. Every failure destroys
// what the creation had built and leaves the caller's surface pointer null.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/surface/surface_resource.h"

// Turns a creation request into finished surfaces. CreateHalResource settles pool and kind, shows
// the request to the engine and picks a path: CreateSurfaceLayout and CreateTextureResource for
// textures, CreateBufferResource, CreateZBufferResource or CreateHalSurfaceChain for the rest; it
// then finishes the first surface or destroys it. The request is the shared state: steps rewrite
// its pool, format, kind and flag words in place, later steps read what earlier ones left, and the
// surface comes back through ppSurface. Companions are made by entering these functions again with
// a separate request, whose flags keep the nested call from repeating the same step.
const SURFACE_PIXEL_FORMAT kSurfacePixelFormat8Bit{32, 0x400, 0, 8, {0, 0xFF, 0, 0}};

namespace {

// The substitutions in CreateHalResource copy these blocks into a local one and point the request
// at the copy, so one comparison at the end finds the pointer that has to be withdrawn.
constexpr SURFACE_PIXEL_FORMAT kA8R8G8B8Block{32, 0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
constexpr SURFACE_PIXEL_FORMAT kD24S8Block{32, 0x4000, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};

constexpr uint32_t kAppRefusedFloatTargets = 414;
constexpr uint32_t kAppSmallTextureBudget = 93;
constexpr uint32_t kAppDepthSubstitute = 318;
constexpr uint32_t kAppWideVideoRefused = 13;
constexpr uint32_t kTextureBudget = 0x4000000;      // 64 MB of local textures
constexpr uint32_t kTextureBudgetSmall = 0x3200000; // 50 MB
constexpr uint32_t kWideVideo = 1920;
constexpr uint32_t kWideVideoMemory = 64u << 20;
constexpr uint32_t kByteCompanionRatio = 512;
constexpr uint32_t kSeparateStencilAlign = 8;
constexpr uint32_t kBits2DepthCompanions = 0x3;
constexpr uint32_t kBitsVideoFormatBit = SURFACE_BITS_VIDEO_FORMAT;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsRenderTarget = 0x2000;
constexpr uint32_t kCaps2Cube = 0x200;
constexpr uint32_t kCaps2Face0 = 0x400;
constexpr uint32_t kCaps2Volume = 0x200000;

bool IsDepthFormat(uint32_t f) {
    return f == SURFACE_FORMAT_D24X8 || f == SURFACE_FORMAT_D24S8 || f == SURFACE_FORMAT_D16 ||
           f == SURFACE_FORMAT_D32_LOCKABLE || f == SURFACE_FORMAT_D32F_LOCKABLE;
}

bool IsVideoFormat(uint32_t f) {
    return (f >= 2059 && f <= 2066) || (f >= 2068 && f <= 2071) || f == 4120 || f == 4138 || f == 4139 || f == 4143 ||
           (f >= 4145 && f <= 4152) || f == 8272 || (f >= 8275 && f <= 8282) || f == 12346 || f == 16475 || f == 16476;
}

// Every number here also passes IsVideoFormat and none passes IsTiledVideoFormat. Video formats in
// neither list, such as 2059, keep whatever tiling the request and the engine chose.
bool IsLinearVideoFormat(uint32_t f) {
    return f == 4145 || f == 4147 || (f >= 4149 && f <= 4152) || (f >= 2068 && f <= 2071) || f == 8275 || f == 8277 ||
           f == 8279 || f == 8281 || f == 16475;
}

bool IsTiledVideoFormat(uint32_t f) {
    return f == 4146 || f == 4148 || f == 8276 || f == 8278 || f == 8280 || f == 8282 || f == 16476;
}

bool HasSeparateStencilChip(const HAL_CONTEXT* hal) {
    return UmdChipTraits(SurfaceChipType(hal)).SeparateStencil &&
           SurfaceSetting(hal, DS_CorvaneSeparateStencilEnable) != 0;
}

// Without a context the word reads as 0, so every patch test built on it is false.
uint32_t PatchWord(const HAL_CONTEXT* hal, uint32_t half) {
    return hal ? hal->GamePatch[half] : 0;
}

// A true result also proves that hal is not null; callers rely on this when they read
// hal->ApplicationId right after it.
bool AppCasesActive(const HAL_CONTEXT* hal) {
    return (PatchWord(hal, GAME_PATCH_2_HIGH) & GAME_PATCH_2H_APP_CASES) != 0;
}

HAL_SURFACE* Created(const SURFACE_CREATE_INFO* info) {
    return info && info->ppSurface ? *info->ppSurface : nullptr;
}

void Destroy(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return;
    RESOURCE_RELEASE_REQUEST request{surface, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &request);
}

// A companion request: the parent's request with its own result slot.
SURFACE_CREATE_INFO CompanionRequest(const SURFACE_CREATE_INFO* info, HAL_SURFACE** slot) {
    // The copy keeps pool, owner, level count and flag words. Caller memory is cleared so that the
    // companion gets storage of its own instead of sharing the parent's, and the pitch and options
    // go with it because they describe the parent only.
    SURFACE_CREATE_INFO request = *info;
    request.ppSurface = slot;
    request.CallerMemory = nullptr;
    request.Pitch = 0;
    request.Options = 0;
    return request;
}

// The separate-stencil companion: a format-2053 resource of the same size, without the depth bit.
uint32_t CreateSeparateStencil(HAL_CONTEXT* hal, HAL_SURFACE* surface, const SURFACE_CREATE_INFO* info, uint32_t width,
                               uint32_t height) {
    HAL_SURFACE* stencil = nullptr;
    SURFACE_CREATE_INFO request = CompanionRequest(info, &stencil);
    request.Width = width;
    request.Height = height;
    request.Format = SURFACE_FORMAT_L8;
    request.PixelFormat = &kSurfacePixelFormat8Bit;
    // Without the depth bit the nested CreateHalResource takes the plain surface path. With it,
    // the call would come back through CreateZBufferResource and ask for a stencil companion of
    // the stencil companion.
    request.KindFlags &= ~SURFACE_KIND_DEPTH;
    // This flag also makes CreateHalSurfaceChain add a byte companion to the stencil surface where
    // the adapter has that capability, whatever the surface's kind.
    request.FlagWord2 |= SURFACE_FLAG1_SEPARATE_STENCIL;
    const uint32_t result = CreateHalResource(hal, &request);
    if (result != SURFACE_OK || !stencil)
        return SURFACE_NO_MEMORY;
    surface->StencilCompanion = stencil;
    return SURFACE_OK;
}

} // namespace

// The companion is one row with one byte for each whole 512 bytes of the surface: 1048576 bytes
// give a width of 2048. Below 512 bytes the width would be 0, so none is made. A failed creation
// is not reported; the surface simply stays without the companion.
void CreateByteCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface, const SURFACE_CREATE_INFO* info) {
    if (!surface || surface->Size < kByteCompanionRatio)
        return;
    HAL_SURFACE* companion = nullptr;
    SURFACE_CREATE_INFO request{};
    request.Pool = info ? info->Pool : SURFACE_POOL_LOCAL;
    request.Width = surface->Size / kByteCompanionRatio;
    request.Height = 1;
    request.Depth = 1;
    request.MipLevels = 1;
    request.Format = SURFACE_FORMAT_L8;
    request.PixelFormat = &kSurfacePixelFormat8Bit;
    // The linear flag makes CreateHalSurfaceChain take the tiled bit away, so the bytes stay one
    // plain row.
    request.FlagWord3 = SURFACE_FLAG3_LINEAR;
    request.OwnerId = info ? info->OwnerId : 0;
    request.hResource = info ? info->hResource : nullptr;
    request.ppSurface = &companion;
    if (CreateHalSurfaceChain(hal, &request) == SURFACE_OK && companion)
        surface->ByteCompanion = companion;
}

// Works out kind and flag words for a format and writes them into the request; a format of 0 means
// the request's own. Passing another format gives the request the placement of that format while
// info->Format stays as it is. A request marked as placed is left untouched.
uint32_t ChooseSurfacePlacement(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info, uint32_t format) {
    if (!info)
        return SURFACE_BAD_REQUEST;
    if (format == 0)
        format = info->Format;
    uint32_t kind = info->KindFlags;
    if (kind & SURFACE_KIND_PLACEMENT_DONE)
        return SURFACE_OK;
    if (IsDepthFormat(format))
        kind |= SURFACE_KIND_DEPTH;
    kind |= SurfaceFormatBlockKind(format);
    if (IsVideoFormat(format))
        kind |= SURFACE_KIND_VIDEO;
    // The flag is set where the adapter lacks the opaque-alpha capability, and only for the two
    // formats without alpha in video pools.
    if ((format == SURFACE_FORMAT_X8R8G8B8 || format == SURFACE_FORMAT_X1R5G5B5) && IsVideoPool(info->Pool) &&
        !(SurfaceCaps(hal, HW_LIMIT_CAPS) & HW_CAPS_OPAQUE_ALPHA))
        info->FlagWord2 |= SURFACE_FLAG2_OPAQUE_ALPHA;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnAdjustSurfaceFlags) {
        // The engine works on a copy, so a call that does not return RE_OK leaves the kind as it
        // was.
        uint32_t adjusted = kind;
        if (ops->pfnAdjustSurfaceFlags(hal, format, &adjusted) == RE_OK)
            kind = adjusted;
    }
    // This comes after the engine's adjustment so that the layout these video formats need wins
    // over a tiled bit the engine set or cleared.
    if (IsLinearVideoFormat(format)) {
        kind &= ~SURFACE_KIND_TILED;
        info->FlagWord3 |= SURFACE_FLAG3_LINEAR;
    } else if (IsTiledVideoFormat(format)) {
        kind |= SURFACE_KIND_TILED;
        info->FlagWord3 &= ~SURFACE_FLAG3_LINEAR;
    }
    info->KindFlags = kind;
    return SURFACE_OK;
}

// Each surface's caps come from its own kind flags, after clearing, so calling this again leaves
// nothing stale. Face 3 of a cube map gets 0x200 | 0x400 << 3 = 0x2200 in Caps2.
void DeriveSurfaceCaps(HAL_SURFACE* surface) {
    for (HAL_SURFACE* s = surface; s; s = s->NextLevel) {
        s->Caps = s->Caps2 = s->Caps3 = s->Caps4 = 0;
        if (s->KindFlags & SURFACE_KIND_TEXTURE)
            s->Caps |= kCapsTexture;
        if (s->KindFlags & SURFACE_KIND_RENDER_TARGET)
            s->Caps |= kCapsRenderTarget;
        if (s->KindFlags & SURFACE_KIND_CUBE)
            s->Caps2 |= kCaps2Cube | (s->FaceIndex < 6 ? kCaps2Face0 << s->FaceIndex : 0);
        if (s->KindFlags & SURFACE_KIND_VOLUME)
            s->Caps2 |= kCaps2Volume;
    }
}

uint32_t CreateHalSurfaceChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    ChooseSurfacePlacement(hal, info, 0);
    // Linear wins over tiled for every format, including a request whose caller set both;
    // ChooseSurfacePlacement settles this only for the listed video formats.
    if (info->FlagWord3 & SURFACE_FLAG3_LINEAR)
        info->KindFlags &= ~SURFACE_KIND_TILED;

    // Wide video surfaces on small adapters: the device reloads its patch words first.
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    // Both limits are inclusive: a width of 1920 on an adapter with exactly 64 MB enters the
    // branch. A refusal here needs no cleanup because nothing has been allocated yet.
    if ((info->KindFlags & SURFACE_KIND_VIDEO) && info->Width >= kWideVideo && gpu &&
        gpu->Head.MemorySize <= kWideVideoMemory) {
        // AppCasesActive reads the patch words, so the reload has to come before it.
        LoadGamePatches(hal, 0);
        if (AppCasesActive(hal) && hal->ApplicationId == kAppWideVideoRefused)
            return SURFACE_NO_MEMORY;
    }

    const uint32_t result = CreateHalSurface(hal, info);
    if (result != SURFACE_OK)
        return result;
    HAL_SURFACE* surface = Created(info);

    // UYVY surfaces always have a second-format companion.
    if (surface->Format == SURFACE_FORMAT_UYVY) {
        surface->Bits &= ~SURFACE_BITS_ROTATION_MASK;
        SURFACE_CREATE_INFO placement = *info;
        // The YUY2 placement is worked out on a copy, which keeps it from changing the caller's
        // request. Only the kind and the two flag words are taken from it; the companion's format
        // stays UYVY.
        ChooseSurfacePlacement(hal, &placement, SURFACE_FORMAT_YUY2);
        HAL_SURFACE* second = nullptr;
        SURFACE_CREATE_INFO request{};
        request.Pool = info->Pool;
        request.Width = info->Width;
        request.Height = info->Height;
        request.Depth = 1;
        request.MipLevels = 1;
        request.Format = SURFACE_FORMAT_UYVY;
        request.PixelFormat = info->PixelFormat;
        request.KindFlags = placement.KindFlags;
        request.FlagWord2 = placement.FlagWord2;
        request.FlagWord3 = placement.FlagWord3;
        request.SharedData = info->SharedData;
        request.OwnerId = info->OwnerId;
        request.hResource = info->hResource;
        request.ppSurface = &second;
        // This calls CreateHalSurface directly: CreateHalSurfaceChain would see a UYVY surface
        // again and make a companion for the companion without end.
        const uint32_t companion = CreateHalSurface(hal, &request);
        if (companion != SURFACE_OK || !second) {
            ReleaseWithErrorAside(hal, [&] { ReleaseSurfaceWithCompanion(hal, surface); });
            *info->ppSurface = nullptr;
            // A call that reports success but yields no surface still has to fail here, because
            // every UYVY surface that leaves this function has its SecondFormat link set.
            return companion != SURFACE_OK ? companion : SURFACE_NO_MEMORY;
        }
        surface->SecondFormat = second;
    }

    surface->Bits &= ~SURFACE_BITS_LOCK_HINT;
    if (surface->KindFlags & SURFACE_KIND_VIDEO)
        surface->Bits &= ~SURFACE_BITS_ROTATION_MASK;

    // The byte companion of render targets, resampled and depth surfaces.
    if ((SurfaceCaps(hal, HW_LIMIT_CAPS) & HW_CAPS_BYTE_COMPANION) &&
        ((surface->KindFlags & SURFACE_KIND_COMPANION_OWNERS) || (info->FlagWord2 & SURFACE_FLAG1_SEPARATE_STENCIL)))
        CreateByteCompanion(hal, surface, info);
    return SURFACE_OK;
}

// Builds the depth surface first, then its companions. A missing stencil companion fails the whole
// call, while a hierarchical-Z companion that cannot be made is left out and the call still
// succeeds.
uint32_t CreateZBufferResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    // D16 made D24S8: the surface takes a D24S8 copy of the request's pixel format. The caller's own block is
    // left as it is (it may be read-only); the request points at it again once the surface exists.
    SURFACE_PIXEL_FORMAT substitute{};
    const void* requested = info->PixelFormat;
    if ((PatchWord(hal, GAME_PATCH_2_HIGH) & PATCH_2H_D16_TO_D24S8) && info->Format == SURFACE_FORMAT_D16) {
        info->Format = SURFACE_FORMAT_D24S8;
        if (requested) {
            // Only the bit count and the first three masks change; the other fields keep the
            // caller's values. A request without a pixel format gets the new format number alone.
            std::memcpy(&substitute, requested, sizeof substitute);
            substitute.BitCount = 32;
            substitute.Masks[0] = 8; // stencil bits
            substitute.Masks[1] = 0xFFFFFF;
            substitute.Masks[2] = 0xFF000000;
            info->PixelFormat = &substitute;
        }
    }
    const uint32_t created = CreateHalSurfaceChain(hal, info);
    // The pointer is put back before the result is tested, so that a failed call does not leave
    // the request pointing at a block on this stack either. The format in the request stays D24S8.
    info->PixelFormat = requested;
    if (created != SURFACE_OK)
        return SURFACE_NO_MEMORY;
    HAL_SURFACE* surface = Created(info);

    // The separate-stencil companion.
    const uint32_t chip = SurfaceChipType(hal);
    // There are two independent reasons for a companion: the chip trait, which applies only to
    // D24S8 surfaces that are not resampled, and the separate-stencil chip with its setting, which
    // applies to every depth format that gets here.
    const bool stencilCompanion = UmdChipTraits(chip).D24S8StencilCompanion &&
                                  surface->Format == SURFACE_FORMAT_D24S8 &&
                                  !(surface->KindFlags & SURFACE_KIND_RESAMPLED);
    const bool separateStencil = HasSeparateStencilChip(hal);
    if (stencilCompanion || separateStencil) {
        uint32_t width = info->Width;
        uint32_t height = info->Height;
        if (separateStencil) {
            // A separate stencil is sized in steps of 8: 1366 x 768 becomes 1368 x 768. The
            // rounding is done in 64 bits and capped, since a width close to UINT32_MAX would
            // otherwise wrap to 0.
            width = static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(width, kSeparateStencilAlign), UINT32_MAX));
            height = static_cast<uint32_t>(std::min<uint64_t>(RoundUp64(height, kSeparateStencilAlign), UINT32_MAX));
        }
        if (CreateSeparateStencil(hal, surface, info, width, height) != SURFACE_OK) {
            // In the separate-stencil case the depth surface is released here and the slot
            // cleared. Otherwise the surface stays in the slot, and the failure path of
            // CreateHalResource destroys it, so it is released once in both cases.
            if (separateStencil) {
                ReleaseWithErrorAside(hal, [&] { ReleaseSurfaceFully(hal, surface); });
                *info->ppSurface = nullptr;
            }
            return SURFACE_NO_MEMORY;
        }
    }

    // The depth surface and its stencil companion already exist, so this new pool affects only the
    // companions requested below. The change stays in the caller's request.
    if (SurfaceSetting(hal, DS_VKTDW_ForceZL1SL1InAGP))
        info->Pool = SURFACE_POOL_NONLOCAL;

    // Hierarchical-Z companion, and its stencil level-1 companion.
    const uint32_t caps = SurfaceCaps(hal, HW_LIMIT_CAPS);
    if ((surface->KindFlags & SURFACE_KIND_DEPTH) && SurfaceSetting(hal, DS_VKTDW_ZL1Buffer) &&
        (caps & HW_CAPS_HIZ_COMPANION) && !(info->FlagWord3 & SURFACE_FLAG3_NO_DEPTH_COMPANIONS)) {
        HAL_SURFACE* hiz = nullptr;
        SURFACE_CREATE_INFO request = CompanionRequest(info, &hiz);
        // D24X8 is a depth format, so placement can set the depth bit again. That does no harm
        // because the request goes to CreateHalSurfaceChain, which makes no depth companions;
        // CreateHalResource would lead back into this function.
        request.KindFlags = (info->KindFlags & ~SURFACE_KIND_DEPTH) | SURFACE_KIND_HIZ;
        request.Format = SURFACE_FORMAT_D24X8;
        request.PixelFormat = nullptr;
        // Every pool other than non-local becomes local here, even a system pool.
        request.Pool = info->Pool == SURFACE_POOL_NONLOCAL ? SURFACE_POOL_NONLOCAL : SURFACE_POOL_LOCAL;
        if (CreateHalSurfaceChain(hal, &request) == SURFACE_OK && hiz) {
            if (surface->Format == SURFACE_FORMAT_D24S8 && SurfaceSetting(hal, DS_VKTDW_SL1Buffer) &&
                (caps & HW_CAPS_STENCIL_COMPANION)) {
                HAL_SURFACE* sl1 = nullptr;
                // By now request has been through placement, so this copy starts from the placed
                // kind and flag words of the hierarchical-Z surface and keeps its size, format and
                // pool.
                SURFACE_CREATE_INFO second = request;
                second.ppSurface = &sl1;
                second.KindFlags = (request.KindFlags & ~SURFACE_KIND_HIZ) | SURFACE_KIND_STENCIL_L1;
                // The stencil companion hangs from the hierarchical-Z surface, not from the depth
                // surface, and is reached as surface->HizCompanion->HizCompanion. If it cannot be
                // made, the hierarchical-Z companion is still used.
                if (CreateHalSurfaceChain(hal, &second) == SURFACE_OK)
                    hiz->HizCompanion = sl1;
            }
            surface->HizCompanion = hiz;
            surface->Bits2 |= kBits2DepthCompanions;
        }
    }
    return SURFACE_OK;
}

// Makes the linked surface records of a texture without giving them sizes or memory. Shared
// contexts get one block from AllocSurfaceChain, whose members must not be freed singly; other
// contexts get one allocation per surface, which can be.
uint32_t CreateSurfaceLayout(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    *info->ppSurface = nullptr;
    if (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED) {
        const uint32_t result = AllocSurfaceChain(hal, info);
        if (result != SURFACE_OK)
            return result;
    } else {
        const uint32_t levels = LimitedLevelCount(hal, info);
        const bool cube = (info->KindFlags & SURFACE_KIND_CUBE) != 0;
        const uint32_t count = cube ? 6 * levels : levels;
        // These are the values of kShapeVolume, kShapeCube and kShapeTexture in surface_chain.cpp.
        // The two have to agree so that the shape bits read the same however the records were
        // allocated.
        const uint32_t shape = (info->KindFlags & SURFACE_KIND_VOLUME) ? 3 : cube ? 4 : 2;
        HAL_SURFACE* first = nullptr;
        HAL_SURFACE* previous = nullptr;
        HAL_SURFACE* faceTop = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            void* block = nullptr;
            if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block) != HAL_OK || !block) {
                // Free everything allocated so far.
                for (HAL_SURFACE* s = first; s;) {
                    // The link is read first because it lies in the block that is about to be
                    // freed.
                    HAL_SURFACE* next = s->NextLevel;
                    FreeTagged(s);
                    s = next;
                }
                return SURFACE_NO_MEMORY;
            }
            auto* s = static_cast<HAL_SURFACE*>(block);
            s->CurrentAllocation = &s->Allocation;
            s->Owner = hal;
            s->LevelCount = levels;
            s->Pool = info->Pool;
            s->KindFlags = info->KindFlags;
            s->Format = info->Format;
            // Every level of a face points at that face's level 0. In a cube map with 4 levels, i
            // = 9 is face 2, level 1, and its FaceFirst is surface 8.
            if (i % levels == 0)
                faceTop = s;
            s->FaceFirst = faceTop;
            s->LevelIndex = i % levels;
            s->FaceIndex = cube ? i / levels : 0;
            if (previous) {
                previous->NextLevel = s;
                s->PreviousLevel = previous;
            } else {
                first = s;
                s->Bits = shape << SURFACE_BITS_SHAPE_SHIFT;
            }
            previous = s;
        }
        *info->ppSurface = first;
        const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
        if (ops && ops->pfnInitFormatTraits)
            ops->pfnInitFormatTraits(first);
    }

    // A D24S8 depth texture gets its separate-stencil companion here.
    HAL_SURFACE* first = Created(info);
    // A failure to make this companion is not an error; the texture is returned without it.
    if ((info->KindFlags & SURFACE_KIND_DEPTH) && info->Format == SURFACE_FORMAT_D24S8 &&
        !(info->KindFlags & SURFACE_KIND_RESAMPLED) && !first->StencilCompanion) {
        HAL_SURFACE* stencil = nullptr;
        SURFACE_CREATE_INFO request = CompanionRequest(info, &stencil);
        request.Format = SURFACE_FORMAT_L8;
        request.PixelFormat = &kSurfacePixelFormat8Bit;
        // With the texture bit gone as well, the nested call takes the plain surface path and does
        // not return to this function.
        request.KindFlags &= ~(SURFACE_KIND_DEPTH | SURFACE_KIND_TEXTURE);
        request.FlagWord2 |= SURFACE_FLAG1_SEPARATE_STENCIL;
        request.MipLevels = 1;
        if (CreateHalResource(hal, &request) == SURFACE_OK && stencil) {
            first->StencilCompanion = stencil;
            // The nested creation may already have attached a byte companion because of the
            // separate-stencil flag. Making a second one would overwrite the link and lose the
            // first.
            if ((SurfaceCaps(hal, HW_LIMIT_CAPS) & HW_CAPS_BYTE_COMPANION) && !stencil->ByteCompanion)
                CreateByteCompanion(hal, stencil, &request);
        }
    }
    return SURFACE_OK;
}

uint32_t CreateTextureResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    info->KindFlags |= SURFACE_KIND_TEXTURE;
    ChooseSurfacePlacement(hal, info, 0);
    const bool tiling = SurfaceTileEntry(hal, HW_TILE_TILING) != 0;
    const bool shared = hal && hal->Kind == HAL_CONTEXT_KIND_SHARED;
    const uint32_t pool = info->Pool;
    // On a shared context the system pools also count as places where a texture may stay tiled.
    const bool videoPool =
        shared ? pool != SURFACE_POOL_NONE
               : pool != SURFACE_POOL_NONE && pool != SURFACE_POOL_SYSTEM && pool != SURFACE_POOL_DRIVER_SYSTEM;
    // The tiled bit is only ever taken away here. It survives when the adapter tiles, the pool
    // qualifies and the request is not linear.
    if (!(tiling && videoPool && !(info->FlagWord3 & SURFACE_FLAG3_LINEAR)))
        info->KindFlags &= ~SURFACE_KIND_TILED;
    return LayoutTextureChain(hal, info);
}

// The request's Width is the size in bytes. The surface's own width, height and depth are set to
// 1, and the byte size goes into Size, the buffer record and, for allocated memory, the pitch.
uint32_t CreateBufferResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    *info->ppSurface = nullptr;
    if (info->Width == 0)
        return SURFACE_BAD_REQUEST;
    void* block = nullptr;
    if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block) != HAL_OK)
        return SURFACE_NO_MEMORY;
    auto* s = static_cast<HAL_SURFACE*>(block);
    if (AllocTagged(SURFACE_BUFFER_RECORD_WORDS * sizeof(uint32_t), TAG_SURFACE, &block) != HAL_OK) {
        FreeTagged(s);
        return SURFACE_NO_MEMORY;
    }
    s->BufferRecord = static_cast<uint32_t*>(block);
    s->CurrentAllocation = &s->Allocation;
    s->Owner = hal;
    s->Width = s->Height = s->Depth = 1;
    s->AlignedWidth = s->AlignedHeight = s->AlignedDepth = 1;
    s->Pool = info->Pool;
    s->KindFlags = info->KindFlags | SURFACE_KIND_BUFFER;
    s->Flags2 = info->FlagWord2;
    s->Flags3 = info->FlagWord3;
    s->Format = info->Format;
    s->BitsPerPixel = SurfaceFormatBitsPerPixel(info->Format);
    s->BytesPerPixel = s->BitsPerPixel / 8;
    s->Size = info->Width;
    // The buffer record: format, byte size and the words its users start from (1-based word numbers).
    s->BufferRecord[0] = info->Format;
    s->BufferRecord[1] = info->Width;
    // The size the draws check their reads against (attribute 19) is word 3: without it every buffer would
    // read as empty.
    s->BufferRecord[2] = info->Width;
    s->BufferRecord[9] = 0xFFFF0000u;

    // Caller memory is used as it is: no allocation is made, the pitch is the caller's, and the
    // pool is not checked.
    if (info->CallerMemory) {
        s->KindFlags |= SURFACE_KIND_CALLER_MEMORY;
        s->Pitch = s->AlignedPitch = info->Pitch;
        s->CpuAddress = info->CallerMemory;
    } else {
        const uint32_t pool = info->Pool;
        // Allocated buffers need the local pool or a pool with the non-local bit. The refusal
        // frees both blocks, as does each later failure, because the slot is still null and the
        // caller has nothing to release.
        if (pool != SURFACE_POOL_LOCAL && !(pool & SURFACE_POOL_NONLOCAL)) {
            FreeTagged(s->BufferRecord);
            FreeTagged(s);
            return SURFACE_REFUSED;
        }
        // The flag that asks for whole pages is the one under which MapBufferForCpu may map a
        // buffer's own range.
        const uint32_t alignment = (hal && (hal->CompatibilityFlags & PLACEMENT_BUFFER_PAGE_ALIGN))
                                       ? 4096
                                       : SurfaceAlignmentRow(hal, HW_ALIGN_BUFFER);
        // The aperture segment needs a pool that is non-local and not also local, and an adapter
        // with the feature pair. A non-local buffer on any other adapter asks for the local
        // segment.
        const uint32_t segment =
            (pool & SURFACE_POOL_NONLOCAL) && !(pool & SURFACE_POOL_LOCAL) && IsGpuFeaturePairSet(SurfaceGpu(hal))
                ? UMD_SEGMENT_APERTURE
                : UMD_SEGMENT_LOCAL;
        UMD_ALLOCATION_DATA request{};
        request.SegmentKind = segment;
        request.Size = info->Width;
        request.Alignment = alignment;
        request.Allocation = &s->Allocation;
        request.hResource = info->hResource;
        request.Surface = s;
        request.CreateInfo = info;
        s->ResourceHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->hResource));
        s->Alignment = alignment;
        // The buffer is one row of its byte size; the allocation's surface descriptor says so, and the miniport
        // refuses a descriptor whose row does not fit the allocation.
        s->Pitch = s->AlignedPitch = info->Width;
        if (CreateVideoMemory(hal, &request) != HAL_OK) {
            FreeTagged(s->BufferRecord);
            FreeTagged(s);
            return SURFACE_NO_MEMORY;
        }
        const VIDMEM_ALLOCATION& record = s->Allocation;
        // Zero and VIDMEM_ADDRESS_RUNTIME are not positions in memory, so the record is not
        // applied as an address; the value is only kept.
        if (record.AddressA != 0 && record.AddressA != VIDMEM_ADDRESS_RUNTIME) {
            ApplyAllocationRecord(s, &record);
        } else {
            s->AllocationAddress = record.AddressA;
        }
        // The memory may have come from another pool than the one requested. The surface has to
        // name the real one, since MapBufferForCpu and SyncBufferAcrossGpus decide by it.
        if (record.Pool != SURFACE_POOL_NONE)
            s->Pool = record.Pool;
    }
    *info->ppSurface = s;
    return SURFACE_OK;
}

// The request must be writable and should not be reused unchecked: pool, kind, level count,
// format, pitch and caller memory may all differ afterwards, and PixelFormat is null after a
// substitution made here. On any failure the slot is null.
uint32_t CreateHalResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info) {
    if (!HasSurfaceSlot(info))
        return SURFACE_BAD_REQUEST;
    *info->ppSurface = nullptr;
    const uint32_t placement = hal ? hal->CompatibilityFlags : 0;

    // 1. One application's float targets are refused.
    if (AppCasesActive(hal) && hal->ApplicationId == kAppRefusedFloatTargets &&
        info->Format == SURFACE_FORMAT_A32B32G32R32F && !info->CallerMemory)
        return SURFACE_REFUSED;

    // 2. Textures beyond the local texture budget go to non-local memory.
    uint32_t kind = info->KindFlags;
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    if ((placement & PLACEMENT_TEXTURES_64MB) && (kind & SURFACE_KIND_SWAP_CANDIDATE) &&
        (kind & SURFACE_KIND_TEXTURE) && !(kind & (SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_AUTO_MIPS)) && engine) {
        const uint32_t budget = hal->ApplicationId == kAppSmallTextureBudget ? kTextureBudgetSmall : kTextureBudget;
        // The test looks at what is already counted, without the new texture. The texture that
        // crosses the limit therefore still goes to local memory, and the next one is moved.
        if (engine->VidMemTotal > budget)
            info->Pool = SURFACE_POOL_NONLOCAL;
    }

    // 3. Surface swap: candidates may move out of local memory; the candidate bit stays only on those that did.
    if (SurfaceSetting(hal, DS_VKTDW_SurfSwapEnable) && (kind & SURFACE_KIND_SWAP_CANDIDATE) &&
        info->Pool == SURFACE_POOL_LOCAL) {
        uint32_t moved = SURFACE_POOL_LOCAL;
        // Non-local memory is preferred when both moves are allowed. Textures pass false, so they
        // never go to system memory; depth surfaces and render targets may.
        const auto away = [&](bool system) {
            if (placement & PLACEMENT_SWAP_NONLOCAL)
                moved = SURFACE_POOL_NONLOCAL;
            else if (system && (placement & PLACEMENT_SWAP_SYSTEM))
                moved = SURFACE_POOL_SYSTEM;
        };
        // The three cases exclude one another, and a candidate that fits none of them stays in
        // local memory.
        if ((kind & SURFACE_KIND_DEPTH) && !(kind & SURFACE_KIND_TEXTURE)) {
            if (placement & PLACEMENT_SWAP_DEPTH)
                away(true);
        } else if ((kind & SURFACE_KIND_TEXTURE) && !(kind & SURFACE_KIND_BUFFERS_AND_DEPTH)) {
            if (placement & PLACEMENT_SWAP_TEXTURES)
                away(false);
        } else if ((kind & SURFACE_KIND_RENDER_TARGET) && !(kind & SURFACE_KIND_TEXTURE)) {
            if (placement & PLACEMENT_SWAP_TARGETS)
                away(true);
        }
        info->Pool = moved;
    }
    // The bit also stays on a candidate that was already outside local memory before this step,
    // for example one moved by the texture budget. Step 8 takes snapshots of the surfaces that
    // keep it.
    if (info->Pool == SURFACE_POOL_LOCAL || !SurfaceSetting(hal, DS_VKTDW_SurfSwapEnable))
        kind &= ~SURFACE_KIND_SWAP_CANDIDATE;
    info->KindFlags = kind;

    // 4. The engine's look at the request.
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnPreCreateResource)
        ops->pfnPreCreateResource(hal, info);
    // The kind is read again because the engine may have changed the request, and the choice of
    // path has to follow that change.
    kind = info->KindFlags;

    // The level count is limited before anything is allocated.
    info->MipLevels = (info->MipLevels & ~SURFACE_CREATE_LEVEL_MASK) | LimitedLevelCount(hal, info);

    // 5. By kind.
    uint32_t result = SURFACE_OK;
    bool shadow = false;
    bool depthSubstituted = false;
    SURFACE_PIXEL_FORMAT substitute{};
    if (kind & SURFACE_KIND_TEXTURE) {
        if ((kind & SURFACE_KIND_RENDER_TARGET) && info->Format == SURFACE_FORMAT_A1R5G5B5 && !info->CallerMemory &&
            hal && hal->Kind == HAL_CONTEXT_KIND_DEVICE &&
            (PatchWord(hal, GAME_PATCH_2_LOW) & PATCH_2L_A1R5G5B5_TARGETS)) {
            info->Format = SURFACE_FORMAT_A8R8G8B8;
            if (info->PixelFormat) {
                substitute = kA8R8G8B8Block;
                info->PixelFormat = &substitute;
            }
        }
        // Skeleton-only stops after the records are made, layout-only skips making them, and
        // neither or both bits run the two steps in order.
        const uint32_t options = info->Options & (SURFACE_CREATE_SKELETON_ONLY | SURFACE_CREATE_LAYOUT_ONLY);
        if (options != SURFACE_CREATE_LAYOUT_ONLY)
            result = CreateSurfaceLayout(hal, info);
        if (result == SURFACE_OK && options != SURFACE_CREATE_SKELETON_ONLY)
            result = CreateTextureResource(hal, info);
        HAL_SURFACE* first = Created(info);
        // This running total is what step 2 compares with the budget for later textures.
        if (result == SURFACE_OK && first && first->Pool == SURFACE_POOL_LOCAL && engine)
            engine->VidMemTotal += first->Size;
    } else if (kind & SURFACE_KIND_BUFFER) {
        result = CreateBufferResource(hal, info);
    } else {
        // On a shared context only back buffers are substituted; elsewhere plain render targets
        // are as well.
        const uint32_t targets = hal && hal->Kind == HAL_CONTEXT_KIND_SHARED
                                     ? SURFACE_KIND_BACK_BUFFER
                                     : SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_BACK_BUFFER;
        if ((PatchWord(hal, GAME_PATCH_0_LOW) & PATCH_0L_R5G6B5_TARGETS) && info->Format == SURFACE_FORMAT_R5G6B5 &&
            (kind & targets)) {
            info->Format = SURFACE_FORMAT_A8R8G8B8;
            // The old pitch belongs to 16-bit texels: a row of 1024 takes 2048 bytes in R5G6B5 but
            // 4096 in A8R8G8B8. Caller memory laid out for the old format is given up for the same
            // reason, except for a resampled primary.
            info->Pitch = 0;
            if (!((kind & SURFACE_KIND_PRIMARY) && (kind & SURFACE_KIND_RESAMPLED)))
                info->CallerMemory = nullptr;
            substitute = kA8R8G8B8Block;
            info->PixelFormat = &substitute;
            shadow = true;
        }
        if (AppCasesActive(hal) && hal->ApplicationId == kAppDepthSubstitute && info->Format == SURFACE_FORMAT_D24X8) {
            info->Format = SURFACE_FORMAT_D24S8;
            substitute = kD24S8Block;
            info->PixelFormat = &substitute;
            depthSubstituted = true;
        }
        result = (kind & SURFACE_KIND_DEPTH) ? CreateZBufferResource(hal, info) : CreateHalSurfaceChain(hal, info);
        // The engine's hook runs for plain and depth surfaces only. Its refusal leaves first set,
        // so the common failure path destroys the surface just made.
        if (result == SURFACE_OK && ops && ops->pfnCreateResource && ops->pfnCreateResource(hal, info) != RE_OK)
            result = SURFACE_NO_MEMORY;
    }
    // Nothing above may keep a pointer to the substitute block built on this stack.
    if (info->PixelFormat == &substitute)
        info->PixelFormat = nullptr;
    HAL_SURFACE* first = Created(info);
    if (result == SURFACE_OK && !first)
        result = SURFACE_NO_MEMORY;

    if (result == SURFACE_OK) {
        // 6. The first surface.
        first->State |= SURFACE_STATE_CREATED;
        first->Dependent = nullptr;
        if (!(first->KindFlags & SURFACE_KIND_BUFFER)) {
            const uint32_t f = first->Format;
            const bool video = f == SURFACE_FORMAT_NV12 || f == SURFACE_FORMAT_AI44 || f == SURFACE_FORMAT_YUY2 ||
                               f == SURFACE_FORMAT_NV21 || f == SURFACE_FORMAT_TZ40 || f == SURFACE_FORMAT_AYUV;
            first->Bits = video ? first->Bits | kBitsVideoFormatBit : first->Bits & ~kBitsVideoFormatBit;
        }
        if (first->Format == SURFACE_FORMAT_D24S8 && first->StencilCompanion &&
            !UmdChipTraits(SurfaceChipType(hal)).D24S8StencilCompanion && !HasSeparateStencilChip(hal)) {
            // The link is dropped here, and nothing else would free the companion: it goes now, with its byte
            // companion.
            HAL_SURFACE* stencil = first->StencilCompanion;
            first->StencilCompanion = nullptr;
            Destroy(hal, stencil);
        }
        // Only textures are walked along NextLevel; for other kinds the step yields null, so the
        // loop ends after the first surface.
        for (HAL_SURFACE* s = first; s; s = (first->KindFlags & SURFACE_KIND_TEXTURE) ? s->NextLevel : nullptr) {
            s->OwnerId = info->OwnerId;
            s->Finished = 1;
        }
        if (ops && ops->pfnInitFormatTraits)
            ops->pfnInitFormatTraits(first);
        first->Flags3 |= info->FlagWord3 & SURFACE_FLAG3_KEPT;

        // 7. The shadow of the requested format, and the depth substitution mark.
        if (shadow) {
            // Caller memory is still set here only for a resampled primary, since the substitution
            // cleared it in the other cases.
            if (info->CallerMemory)
                first->MovedCallerAddress = info->CallerMemory;
            void* block = nullptr;
            void* layout = nullptr;
            if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block) != HAL_OK ||
                AllocTagged(sizeof(SURFACE_LEVEL_LAYOUT), TAG_SURFACE, &layout) != HAL_OK) {
                // This covers the second allocation failing after the first succeeded. The created
                // surface itself is left to the common failure path, which the changed result
                // leads to.
                FreeTagged(block);
                result = SURFACE_NO_MEMORY;
            } else {
                // The shadow is a record with a level layout and its own allocation field; no
                // video memory is requested for it here.
                auto* copy = static_cast<HAL_SURFACE*>(block);
                copy->LevelLayout = static_cast<SURFACE_LEVEL_LAYOUT*>(layout);
                copy->CurrentAllocation = &copy->Allocation;
                copy->Owner = hal;
                first->FormatShadow = copy;
                first->Flags2 |= SURFACE_FLAG2_FORMAT_SHADOW;
            }
        }
        if (depthSubstituted)
            first->Flags3 |= SURFACE_FLAG3_DEPTH_SUBSTITUTED;
    }

    // The result is tested a second time because step 7 can fail after the surface was made.
    if (result == SURFACE_OK) {
        // 8. Snapshots of swap candidates.
        if (SurfaceSetting(hal, DS_VKTDW_SurfSwapEnable) && (first->KindFlags & SURFACE_KIND_SWAP_CANDIDATE)) {
            for (HAL_SURFACE* s = first; s; s = s->NextLevel)
                SaveSurfaceSnapshot(hal, s);
        }
        // 9. Statistics.
        if (SURFACE_SIZE_STATS* stats = AdapterSurfaceSizeStats(hal))
            AddResourceSizeStatistics(stats, first);
        // 10. Tiled transfers.
        uint32_t tileWidthBytes = 1;
        if (SurfaceTileEntry(hal, HW_TILE_TILING))
            tileWidthBytes =
                std::max(SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + std::min(first->BytesPerPixel, 16u)), 1u);
        const uint32_t k = first->KindFlags;
        const uint32_t f = first->Format;
        const bool textureOk =
            !(k & SURFACE_KIND_TEXTURE) || (first->LevelCount <= 1 && !(k & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)));
        const bool formatOk = f == SURFACE_FORMAT_R5G6B5 || f == SURFACE_FORMAT_A1R5G5B5 ||
                              f == SURFACE_FORMAT_A4R4G4B4 || f == SURFACE_FORMAT_YUY2 ||
                              f == SURFACE_FORMAT_A8R8G8B8 || f == SURFACE_FORMAT_X8R8G8B8 || f == SURFACE_FORMAT_AYUV;
        // The width test compares bits, so that one row fills at least one tile: with tiles 128
        // bytes wide, 64 texels of 16 bits give 1024 bits and pass, while 63 give 1008 and do not.
        // The products are 64-bit so that large widths cannot wrap.
        if ((k & SURFACE_KIND_TILED) && first->Pool == SURFACE_POOL_LOCAL && !(k & SURFACE_KIND_NOT_LOCKABLE) &&
            first->BitsPerPixel != 0 && uint64_t{first->Width} * first->BitsPerPixel >= uint64_t{tileWidthBytes} * 8 &&
            !(first->Bits & SURFACE_BITS_NO_TILED_TRANSFER) && textureOk && formatOk)
            first->Flags2 |= SURFACE_FLAG2_TILED_TRANSFER;
        // 11. Caps.
        DeriveSurfaceCaps(first);
        return SURFACE_OK;
    }

    // Any failure: the partial resource goes, and the caller sees no surface. A refused runtime allocation
    // leaves the device's error set, which would make the runtime refuse the releases as well: the error is
    // kept aside while the partial resource is released, and put back.
    if (first)
        ReleaseWithErrorAside(hal, [&] { Destroy(hal, first); });
    *info->ppSurface = nullptr;
    return result;
}

// Second is always needed, together with First, Attached or both. The kinds of the two surfaces
// decide which link is made.
uint32_t LinkResourceSurfaces(HAL_CONTEXT* hal, SURFACE_LINK_REQUEST* request) {
    if (!request || !request->Second || (!request->First && !request->Attached))
        return SURFACE_BAD_REQUEST;
    HAL_SURFACE* surface = request->First;
    HAL_SURFACE* other = request->Second;
    if (request->Attached)
        other->Dependent = request->Attached;
    // {0, companion, 0, surface} only attaches the companion (a scratch or present shadow).
    if (!surface)
        return SURFACE_OK;
    // The direction is reversed here: First is the hierarchical-Z companion and Second the surface
    // that receives it.
    if (surface->KindFlags & SURFACE_KIND_HIZ) {
        other->HizCompanion = surface;
    } else if ((surface->KindFlags & SURFACE_KIND_TEXTURE) && (other->KindFlags & SURFACE_KIND_TEXTURE)) {
        // AppendSurfaceToChain overwrites the NextLevel of the surface it is given, so the end of
        // the list has to be found first or the levels behind it would be lost.
        HAL_SURFACE* last = surface;
        while (last->NextLevel)
            last = last->NextLevel;
        AppendSurfaceToChain(hal, last, other);
    } else {
        // A surface holds one next and one previous attachment, so linking it again replaces the
        // earlier link.
        surface->NextAttachment = other;
        other->PreviousAttachment = surface;
    }
    return SURFACE_OK;
}
