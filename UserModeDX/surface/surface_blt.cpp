// The blit front end: every copy, stretch, conversion, colour fill and transfer between surfaces passes HalBlt,
// which keeps the surfaces coherent around the operation (opaque alpha bits, video-format marks, multi-GPU
// words), rewrites requests on turned surfaces and routes the request by its flags to one implementation.
// HalGeneralBlt is the general (stretching or converting) copy: the engine, a temporary surface, or the CPU.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

constexpr uint32_t kSyncPipeline = 2;
constexpr uint32_t kSyncAfterCopy = 5;
constexpr uint32_t kAppSkipsTransfer = 230; // application whose kind-3 transfers do nothing
constexpr uint32_t kPatchHighSkipTransfer = 0x180;
constexpr uint32_t kPatchLowPresentHooks = 0x400000; // low patch word: video hooks before a blit to the primary
constexpr uint32_t kTransferKindDownload = 3;
constexpr uint32_t kTransferKindUpload = 4;
constexpr uint32_t kTransferKindMask = 0xFFFF;
constexpr uint32_t kFlag2TurnedNoVideo = 0x4000;   // source second flag: the image sits 32 pixels in
constexpr uint32_t kFlag2ExtraVideo = 0x4000000;   // source second flag copied to the destination
constexpr uint32_t kFlag2Skip = 0x2000;            // source second flag: nothing is copied
constexpr uint32_t kFlag2VideoContent = 0x8000000; // moves from the source to the destination
constexpr uint32_t kFlag2FaceWritten = 0x4;        // second flag of the face head: a level was written
constexpr uint32_t kKindVideoPlane = 0x40;         // kind flag cleared when the video mark moves
constexpr uint32_t kPlaneBit3 = 0x8, kPlaneBits1And4 = 0x12, kPlaneBit8 = 0x100;
constexpr int32_t kVideoOffset = 32;
constexpr uint32_t kBitsFormatBlt = 0x400000;    // bit word: copies go through slots 19 and 20
constexpr uint32_t kBitsGeneralTarget = 0x80000; // bit word of a general copy's destination
constexpr uint32_t kKindWritten = 0x81000000;    // newer than any linear copy; refresh at the next lock
constexpr uint32_t kKindViewCleared = 0x2 | SURFACE_KIND_CHANGED_SINCE_LINEAR; // kind flags a source view drops
constexpr uint32_t kKindTiledTexels = 0x400000; // surfaces copied texel by texel in tiled addressing
constexpr uint32_t kFlags2Listeners = 0x800;    // source second flag: the pipeline sync has run
constexpr uint32_t kFlags3HizCopied = 0x2000;
// Formats the fast path leaves to the engine's temporary path.
constexpr uint32_t kFormatNoFastPath1 = SURFACE_FORMAT_F8271, kFormatNoFastPath2 = SURFACE_FORMAT_AI44;
constexpr uint32_t kFastPathExcluded = 0xC0C5D000 | BLT_FLAG_TRIM_TARGET;

uint32_t BltHighPatch(const HAL_CONTEXT* hal) {
    return hal ? hal->GamePatch[GAME_PATCH_2_HIGH] : 0;
}
uint32_t GpuCount(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? std::max(hal->HwAdapter->GpuCount, 1u) : 1;
}
uint32_t AdapterGpuMask(const HAL_CONTEXT* hal) {
    if (hal && hal->HwAdapter && hal->HwAdapter->GpuMask)
        return hal->HwAdapter->GpuMask;
    return (1u << std::min(GpuCount(hal), 4u)) - 1;
}
uint32_t MultiGpuMode(const HAL_CONTEXT* hal) {
    return hal && hal->Current3D ? SurfaceContextCalls().MultiGpuMode(hal->Current3D) : 0;
}
uint32_t CurrentGpuMask(const HAL_CONTEXT* hal) {
    return hal && hal->Current3D ? SurfaceContextCalls().GpuMask(hal->Current3D) : 1;
}
bool IsTexture(const HAL_SURFACE* s) {
    return s && (s->KindFlags & SURFACE_KIND_TEXTURE);
}
bool IsRenderTarget(const HAL_SURFACE* s) {
    return s && (s->KindFlags & SURFACE_KIND_RENDER_TARGET);
}
bool InVideoPair(const HAL_CONTEXT* hal, const HAL_SURFACE* a, const HAL_SURFACE* b) {
    if (UmdChipTraits(SurfaceChipType(hal)).NonLocalCountsAsVideo)
        return IsVideoPool(a->Pool) && IsVideoPool(b->Pool);
    return a->Pool == SURFACE_POOL_LOCAL && b->Pool == SURFACE_POOL_LOCAL;
}
bool IsResampled(const HAL_SURFACE* s) {
    return s && (s->KindFlags & SURFACE_KIND_RESAMPLED) && s->Resampled && (s->Flags2 & SURFACE_FLAG2_RESAMPLED_STALE);
}
bool BltIsDepthFormat(uint32_t f) {
    return f == SURFACE_FORMAT_D24X8 || f == SURFACE_FORMAT_D24S8;
}
bool SameFormatClass(uint32_t s, uint32_t d) {
    return s == d || (s == SURFACE_FORMAT_A1R5G5B5 && d == SURFACE_FORMAT_X1R5G5B5) ||
           (s == SURFACE_FORMAT_A4R4G4B4 && d == SURFACE_FORMAT_X4R4G4B4) ||
           (s == SURFACE_FORMAT_A8R8G8B8 && d == SURFACE_FORMAT_X8R8G8B8) ||
           (s == SURFACE_FORMAT_X8R8G8B8 && d == SURFACE_FORMAT_A8R8G8B8) ||
           (s == SURFACE_FORMAT_A8B8G8R8 && d == SURFACE_FORMAT_X8B8G8R8);
}
const RESOURCE_ENGINE_OPS* Ops(const HAL_CONTEXT* hal) {
    return SurfaceEngineOps(hal);
}

constexpr uint32_t kShadowBytesPerPixel = 2;

uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return b ? static_cast<uint32_t>((uint64_t{a} + b - 1) / b) : 0;
}

// Makes the 16-bit shadow of a primary a copy of the primary in R5G6B5: its own level layout describes the
// turned view at 2 bytes per pixel; the whole surface object is taken over, with the primary's CPU address (its
// process view) as the second CPU address. Null when the engine cannot give the shadow's pitch.
HAL_SURFACE* PrepareFormatShadow(HAL_CONTEXT* hal, HAL_SURFACE* dst) {
    HAL_SURFACE* shadow = dst->FormatShadow;
    const RESOURCE_ENGINE_OPS* ops = Ops(hal);
    if (!ops || !ops->pfnComputePitch)
        return nullptr;
    const uint32_t rowBytes = SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + kShadowBytesPerPixel);
    const uint32_t rows = SurfaceTileEntry(hal, HW_TILE_ROWS + kShadowBytesPerPixel);
    SURFACE_LEVEL_LAYOUT* layout = shadow->LevelLayout;
    if (layout) {
        if (dst->LevelLayout)
            *layout = *dst->LevelLayout;
        const uint32_t turnedPitch = ops->pfnComputePitch(hal, dst->Height, SURFACE_FORMAT_R5G6B5, dst->KindFlags);
        *LevelLayoutWord(layout, 1) = turnedPitch;
        *LevelLayoutWord(layout, 4) = turnedPitch;
        *LevelLayoutWord(layout, 5) = CeilDiv(turnedPitch, rowBytes);
        *LevelLayoutWord(layout, 6) = CeilDiv(dst->Width, rows);
    }
    const uint32_t pitch = ops->pfnComputePitch(hal, dst->Width, SURFACE_FORMAT_R5G6B5, dst->KindFlags);
    *shadow = *dst;
    shadow->CurrentAllocation =
        dst->CurrentAllocation == &dst->Allocation ? &shadow->Allocation : dst->CurrentAllocation;
    shadow->AlignedAddress = reinterpret_cast<uintptr_t>(dst->CpuAddress);
    shadow->Format = SURFACE_FORMAT_R5G6B5;
    shadow->BitsPerPixel = 16;
    shadow->BytesPerPixel = kShadowBytesPerPixel;
    shadow->Pitch = shadow->AlignedPitch = pitch;
    shadow->TilesAcross = CeilDiv(pitch, rowBytes);
    shadow->TilesDown = CeilDiv(dst->Height, rows);
    // The copy shows the primary's memory but owns only its own blocks: the primary's plane record, texture-unit
    // cache and shadow stay the primary's, so freeing the shadow frees nothing of the primary's.
    shadow->LevelLayout = layout;
    shadow->PlaneRecord = nullptr;
    shadow->TextureUnitCache = nullptr;
    shadow->BlockMember = 0;
    shadow->FormatShadow = nullptr;
    shadow->Flags2 &= ~SURFACE_FLAG2_FORMAT_SHADOW;
    return shadow;
}
uint32_t CallBlt(HAL_CONTEXT* hal, RE_BLT_OP op, BLT_REQUEST* request) {
    return op ? op(hal, request) : BLT_NOT_SUPPORTED;
}

// A rectangle (or a box between volumes) inside its surface: ordered, non-negative, within the sizes.
bool BltRectInside(const RECT* r, const HAL_SURFACE* s, bool box) {
    if (!r)
        return true;
    if (r->left < 0 || r->top < 0 || r->left > r->right || r->top > r->bottom)
        return false;
    if (uint64_t(r->right) > s->Width || uint64_t(r->bottom) > s->Height)
        return false;
    if (box) {
        const auto* b = reinterpret_cast<const int32_t*>(r);
        if (b[4] < 0 || b[4] > b[5] || uint64_t(b[5]) > std::max(s->Depth, 1u))
            return false;
    }
    return true;
}

// The request's words while HalBlt works on it: its own copy of the flags block and of both rectangles, so
// that what HalBlt changes never reaches the caller's records.
struct BltScratch {
    uint32_t Flags[BLT_FLAGS_WORDS]{};
    int32_t Source[6]{};
    int32_t Target[6]{};
    RECT TurnedSource{}, TurnedTarget{};
    BLT_REQUEST Saved{};
    HAL_SURFACE SourceView{}; // an object context's copy of a surface onto itself reads this view of it
};

void AdoptRect(const RECT*& rect, int32_t* copy, bool box) {
    if (!rect)
        return;
    std::memcpy(copy, rect, box ? 6 * sizeof(int32_t) : sizeof(RECT));
    rect = reinterpret_cast<const RECT*>(copy);
}
RECT* Writable(const RECT* rect) {
    return const_cast<RECT*>(rect);
}

// Opaque-alpha steps around a plain or general copy.
struct OpaqueAlphaGuard {
    HAL_CONTEXT* Hal;
    HAL_SURFACE* Src;
    HAL_SURFACE* Dst;
    bool SourceFilled = false;
    OpaqueAlphaGuard(HAL_CONTEXT* hal, HAL_SURFACE* src, HAL_SURFACE* dst) : Hal(hal), Src(src), Dst(dst) {
        if (IsTexture(src) && IsVideoPool(src->Pool) && (src->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA)) {
            FillOpaqueAlphaWhole(hal, src);
            SourceFilled = true;
        }
    }
    void After() {
        if (Dst->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
            uint8_t key = 0;
            if (GetOpaqueFormatKey(Hal, Src, &key) == BLT_OK)
                Dst->Bits = (Dst->Bits & ~SURFACE_BITS_LOW_BYTE) | key;
            if (IsTexture(Dst))
                FillOpaqueAlpha(Hal, Dst);
        }
        if (SourceFilled)
            FillOpaqueAlpha(Hal, Src);
    }
};

// Before a blit to the primary of the applications that ask for it: the overlay images of the GPUs drawn by
// the decoder are drawn into the picture, and a decoded picture waits for the vertical blank of its path once.
void PresentVideoHooks(HAL_CONTEXT* hal, HAL_SURFACE* src) {
    HW_GPU_INFO* gpu = hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    if (!gpu)
        return;
    const bool suppressed = (gpu->VideoFlags & HW_VIDEO_FLAG_HOOKS_OFF) != 0;
    if ((gpu->VideoFlags & HW_VIDEO_FLAG_OVERLAYS_PENDING) && !suppressed) {
        DrawGpuOverlays(hal);
        gpu->VideoFlags &= ~HW_VIDEO_FLAG_OVERLAYS_PENDING;
    }
    if ((src->VideoPlane.BltFlags & kPlaneBit8) && !suppressed) {
        EmitPresentVBlankWait(hal);
        src->VideoPlane.BltFlags &= ~kPlaneBit8;
    }
    gpu->VideoFlags &= ~HW_VIDEO_FLAG_HOOKS_OFF;
}

// The multi-GPU sync word of a source whose content is tracked per GPU.
uint32_t SourceSyncWord(HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    const uint32_t word = s->GpuWord;
    if (word & GPU_WORD_REFRESH_FIRST) {
        uint32_t source = 0;
        for (uint32_t i = 1; i < GpuCount(hal) && i < 4; ++i)
            if (!(word & (1u << (GPU_WORD_VALID_SHIFT + i)))) {
                source = i;
                break;
            }
        return MULTI_GPU_SYNC_KIND | source << MULTI_GPU_SYNC_SOURCE_SHIFT;
    }
    return MULTI_GPU_SYNC_BIT16 | GPU_WORD_SPLIT | (word & GPU_WORD_LOW_MASK);
}

// Multi-GPU bookkeeping of one HalBlt call.
struct GpuState {
    bool Remembered = false;
    uint32_t Mask = 0;
    void Remember(HAL_CONTEXT* hal) {
        if (!Remembered) {
            Mask = CurrentGpuMask(hal);
            Remembered = true;
        }
    }
    void SelectAll(HAL_CONTEXT* hal) {
        Remember(hal);
        SurfaceContextCalls().SetGpuMask(hal, AdapterGpuMask(hal));
    }
    void SyncSource(HAL_CONTEXT* hal, HAL_SURFACE* src) {
        if (!src)
            return;
        uint32_t previous = 0;
        SyncSurfaceAcrossGpus(hal, src, &previous);
        if (!Remembered) {
            Mask = previous;
            Remembered = true;
        }
    }
};
constexpr uint32_t kGpuWordBits16To20 = 0x1F0000;
constexpr uint32_t kGpuWordBits16To21 = 0x3F0000;
constexpr uint32_t kGpuWordTracked = GPU_WORD_SPLIT;
constexpr uint32_t kGpuWordBit21 = 0x200000;

constexpr uint32_t kGpuWordAdapterMarker = 0x1000000; // bit 24: waits for the adapter's submission marker
constexpr uint32_t kGpuWordFenceFirst = 0x10000000;   // bit 28: a fence of the first GPU is outstanding
constexpr uint32_t kGpuWordFenceOthers = 0xE0000000;  // bits 29 to 31: fences of the other GPUs
constexpr uint32_t kOwnerForwardCopy = 0x800000;      // owner word bit 23: the content moves on to the next GPU
constexpr uint32_t kOwnerTextureCopied = 0x40;        // owner word bit 6: a copy wrote the whole texture
constexpr uint32_t kOwnerTextureUses = 0x3FFF80;      // owner word bits 7 to 21
constexpr uint32_t kCountedSyncMode = 1;              // mode in which counted copies alternate the GPUs

// The destination's content is now the source's: so is its multi-GPU state (the GPU word, the owner word,
// the pending ring packet, its stamp and the per-GPU fences).
void CopyMultiGpuState(HAL_SURFACE* dst, const HAL_SURFACE* src) {
    dst->GpuWord = src->GpuWord;
    dst->OwnerWord = src->OwnerWord;
    std::memcpy(dst->RingPacket, src->RingPacket, sizeof dst->RingPacket);
    dst->RingStamp = src->RingStamp;
    std::memcpy(dst->GpuFence, src->GpuFence, sizeof dst->GpuFence);
}

// The general copy's variant: the destination keeps its forward-copy mark and, unless it is a texture, a wait
// for the adapter marker with the stamp it waits for.
void CopyMultiGpuStateKeepingMarks(HAL_SURFACE* dst, const HAL_SURFACE* src) {
    const uint32_t forward = dst->OwnerWord & kOwnerForwardCopy;
    const bool keepMarker = !IsTexture(dst) && (dst->GpuWord & kGpuWordAdapterMarker);
    const uint32_t marker = dst->GpuFence[0];
    CopyMultiGpuState(dst, src);
    dst->OwnerWord = (dst->OwnerWord & ~kOwnerForwardCopy) | forward;
    if (keepMarker) {
        dst->GpuWord |= kGpuWordAdapterMarker;
        dst->GpuFence[0] = marker;
    }
}

enum class Route {
    TiledTexels,
    Fill,
    ResampledBack,
    FormatClass,
    Plain,
    MipChain,
    General,
    Transfer,
    Reserved,
    Convert,
    RawRect,
    None
};

Route ChooseRoute(uint32_t f, uint32_t f2, const HAL_SURFACE* src, const HAL_SURFACE* dst) {
    const bool fill = (f & BLT_FLAG_FILL) != 0;
    if ((f & (BLT_FLAG_PLAIN_COPY | BLT_FLAG_GENERAL_COPY)) && !fill &&
        (((src ? src->KindFlags : 0) | dst->KindFlags) & kKindTiledTexels))
        return Route::TiledTexels;
    if (fill)
        return Route::Fill;
    if (f & BLT_FLAG_RESAMPLED_BACK)
        return Route::ResampledBack;
    if ((f & BLT_FLAG_FORMAT_CLASS) && (f2 & BLT_FLAG2_FORMAT_CLASS))
        return Route::FormatClass;
    if (f & BLT_FLAG_PLAIN_COPY)
        return Route::Plain;
    if (f & BLT_FLAG_MIP_CHAIN)
        return Route::MipChain;
    if (f & BLT_FLAG_GENERAL_COPY)
        return Route::General;
    if (f & BLT_FLAG_TRANSFER)
        return Route::Transfer;
    if (f & BLT_FLAG_RESERVED10)
        return Route::Reserved;
    if (f & BLT_FLAG_CONVERT)
        return Route::Convert;
    if (f & BLT_FLAG_RAW_RECT)
        return Route::RawRect;
    return Route::None;
}

// Step 9's selection of the GPUs that take part, by route.
void SelectGpus(HAL_CONTEXT* hal, Route route, uint32_t f2, HAL_SURFACE* src, HAL_SURFACE* dst, GpuState& gpus) {
    if (GpuCount(hal) < 2)
        return;
    const bool local = dst->Pool == SURFACE_POOL_LOCAL;
    const uint32_t mode = MultiGpuMode(hal);
    switch (route) {
        case Route::Fill:
        case Route::FormatClass:
            if (local && mode)
                gpus.SelectAll(hal);
            else if (!local) {
                gpus.Remember(hal);
                SurfaceContextCalls().SetGpuMask(hal, 1);
            }
            break;
        case Route::Plain:
        case Route::MipChain:
            if (local && mode) {
                gpus.SelectAll(hal);
                dst->GpuWord &= ~kGpuWordBits16To20;
            } else if (!local) {
                gpus.SyncSource(hal, src);
                if (route == Route::Plain)
                    dst->GpuWord &= ~kGpuWordBits16To20;
            }
            break;
        case Route::Transfer:
        case Route::Convert:
        case Route::RawRect:
            if (local && mode) {
                gpus.SelectAll(hal);
                if (src)
                    CopyMultiGpuState(dst, src);
            } else if (!local) {
                gpus.SyncSource(hal, src);
            }
            break;
        case Route::General:
            if (local && src && !(src->GpuWord & kGpuWordTracked)) {
                if (mode && !(f2 & BLT_FLAG2_MULTI_GPU) && !(dst->KindFlags & SURFACE_KIND_BACK_BUFFER)) {
                    gpus.SelectAll(hal);
                    dst->GpuWord &= ~kGpuWordBits16To21;
                } else {
                    const uint32_t others = AdapterGpuMask(hal) & ~CurrentGpuMask(hal) & 0xF;
                    dst->GpuWord = (dst->GpuWord & ~(kGpuWordBit21 | GPU_WORD_VALID_MASK)) | kGpuWordTracked |
                                   GPU_WORD_REFRESH_FIRST | others << GPU_WORD_VALID_SHIFT;
                }
            } else {
                gpus.SyncSource(hal, src);
                if (src)
                    CopyMultiGpuStateKeepingMarks(dst, src);
            }
            break;
        default:
            break;
    }
}

uint32_t PlainCopy(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    OpaqueAlphaGuard alpha(hal, src, dst);
    const uint32_t result = IsTexture(src) && IsTexture(dst) ? HalTextureBlt(hal, request) : HalCopyBlt(hal, request);
    alpha.After();
    return result;
}

uint32_t GeneralCopy(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    OpaqueAlphaGuard alpha(hal, request->Source, request->Target);
    const uint32_t result = HalGeneralBlt(hal, request);
    alpha.After();
    return result;
}

uint32_t Fill(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    HAL_SURFACE* dst = request->Target;
    if (dst->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
        // Alpha bits that must read as opaque: remember the value's alpha, fill a texture opaque.
        const uint32_t value = BltFillValue(request);
        if (dst->Format == SURFACE_FORMAT_X8R8G8B8) {
            dst->Bits = (dst->Bits & ~SURFACE_BITS_LOW_BYTE) | (value >> 24);
            if (IsTexture(dst))
                SetBltFillValue(request, value | 0xFF000000);
        } else if (dst->Format == SURFACE_FORMAT_X1R5G5B5) {
            dst->Bits = (dst->Bits & ~SURFACE_BITS_LOW_BYTE) | ((value >> 15) & 1);
            if (IsTexture(dst))
                SetBltFillValue(request, value | 0x8000);
        }
    }
    return IsTexture(dst) ? HalColorFillTexture(hal, request) : HalColorFill(hal, request);
}

// A counted copy between GPUs in a multi-GPU mode: the adapter's sync record is issued on the current GPUs
// and the source waits for it before another GPU reads it; in mode 1 the counted copies alternate the GPUs.
void CountMultiGpuBlit(HAL_CONTEXT* hal, HAL_SURFACE* src) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    if (const uint32_t mode = MultiGpuMode(hal)) {
        if (SYNC_RECORD* record = hal->HwAdapter ? hal->HwAdapter->AdapterSyncRecord : nullptr) {
            record->OwnMaskFlag = 1;
            SurfaceContextCalls().EmitSync(hal, kSyncPipeline);
            HwIssueSyncRecord(hal, record);
            if (src) {
                src->GpuWord = (src->GpuWord & ~(kGpuWordAdapterMarker | kGpuWordFenceOthers)) | kGpuWordFenceFirst;
                src->GpuFence[0] = record->Target;
            }
        }
        if (mode == kCountedSyncMode)
            SurfaceContextCalls().SetGpuMask(hal, (SurfaceContextCalls().CountedBlits(c) & 1) ? 1u : 2u);
    }
    SurfaceContextCalls().CountBlit(c);
    SurfaceContextCalls().MarkTargetsDirty(c);
}

// A destination whose content travels from GPU to GPU: the next GPU in line receives it from the one before.
void ForwardCopy(HAL_CONTEXT* hal, HAL_SURFACE* dst) {
    if ((dst->GpuWord & GPU_WORD_SPLIT) && (dst->OwnerWord & kOwnerForwardCopy)) {
        const uint32_t count = GpuCount(hal);
        uint32_t m = (dst->GpuWord & GPU_WORD_VALID_MASK) >> GPU_WORD_VALID_SHIFT;
        const uint32_t i = CountLeadingOnes(count, m);
        const uint32_t n = (i + 1) % count;
        MULTI_GPU_SYNC_RECORD record{dst, MULTI_GPU_SYNC_KIND | (n & 3) << MULTI_GPU_SYNC_DEST_SHIFT |
                                              (i & 3) << MULTI_GPU_SYNC_SOURCE_SHIFT};
        if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnMultiGpuSync)
            ops->pfnMultiGpuSync(hal, &record);
        m &= ~(1u << n);
        dst->GpuWord = (dst->GpuWord & ~GPU_WORD_VALID_MASK) | (m << GPU_WORD_VALID_SHIFT & GPU_WORD_VALID_MASK);
        if (m == 0)
            dst->GpuWord &= ~GPU_WORD_SPLIT;
    }
    dst->OwnerWord &= ~kOwnerForwardCopy;
}

// What follows every blit, whichever way it went.
void BltEpilogue(HAL_CONTEXT* hal, const BLT_REQUEST& request, uint32_t f2, HAL_SURFACE* src, HAL_SURFACE* dst,
                 const GpuState& gpus) {
    const bool counted = (request.Options & BLT_OPTION_COUNTED) != 0;
    if (GpuCount(hal) < 2) {
        if (counted && hal && hal->Current3D)
            SurfaceContextCalls().CountBlit(hal->Current3D);
        return;
    }
    if (counted)
        CountMultiGpuBlit(hal, src);
    else if (gpus.Remembered)
        SurfaceContextCalls().SetGpuMask(hal, gpus.Mask);
    if (IsTexture(dst) && (dst->KindFlags & SURFACE_KIND_AUTO_MIPS)) {
        if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnGenerateMipLevels)
            ops->pfnGenerateMipLevels(hal, dst, 0);
    }
    if (f2 & BLT_FLAG2_MULTI_GPU) {
        dst->GpuWord = (dst->GpuWord & ~GPU_WORD_VALID_MASK) | GPU_WORD_SPLIT |
                       ((~CurrentGpuMask(hal) & 0xF) << GPU_WORD_VALID_SHIFT);
        if (IsTexture(dst)) {
            dst->OwnerWord = (dst->OwnerWord & ~kOwnerTextureUses) | kOwnerTextureCopied;
            if (MultiGpuMode(hal) == kCountedSyncMode)
                dst->GpuWord |= GPU_WORD_REFRESH_FIRST;
            else
                dst->GpuWord &= ~GPU_WORD_REFRESH_FIRST;
        }
    }
    if ((request.TransferKind & 3) == 0 && (dst->GpuWord & GPU_WORD_REFRESH_FIRST))
        ForwardCopy(hal, dst);
}

} // namespace

HAL_SURFACE* PrepareScanOutShadow(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!hal || !surface || !(surface->Flags2 & SURFACE_FLAG2_FORMAT_SHADOW) || !surface->FormatShadow)
        return nullptr;
    return PrepareFormatShadow(hal, surface);
}

uint32_t HalBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target)
        return BLT_BAD_ARGUMENT;
    const BLT_REQUEST original = *request;
    BltScratch scratch;
    if (request->Flags)
        std::copy(request->Flags, request->Flags + BLT_FLAGS_WORDS, scratch.Flags);
    request->Flags = scratch.Flags;
    uint32_t& F = scratch.Flags[BLT_FLAGS_MAIN];
    const uint32_t F2 = scratch.Flags[BLT_FLAGS_SECOND];
    const bool fill = (F & BLT_FLAG_FILL) != 0;
    HAL_SURFACE* src = fill ? nullptr : request->Source;
    HAL_SURFACE* dst = request->Target;
    const bool volumes = src && (src->KindFlags & SURFACE_KIND_VOLUME) && (dst->KindFlags & SURFACE_KIND_VOLUME);
    AdoptRect(request->SourceRect, scratch.Source, volumes);
    AdoptRect(request->TargetRect, scratch.Target, volumes);
    const bool multiGpu = GpuCount(hal) > 1;
    GpuState gpus;
    uint32_t result = BLT_OK;
    // Every way out restores the caller's request; the ways that reached a copy decision run the epilogue.
    auto restore = [&](uint32_t code) {
        *request = original;
        return code;
    };
    auto finish = [&](uint32_t code) {
        BltEpilogue(hal, original, F2, src, dst, gpus);
        return restore(code);
    };

    // 1. Multi-GPU prologue: ring packets still pending on either surface go out first.
    if (multiGpu) {
        for (HAL_SURFACE* s : {src, dst}) {
            if (s && (s->GpuWord & GPU_WORD_RING_PENDING)) {
                WriteDirectRing(hal, s->RingPacket,
                                (s->OwnerWord >> SURFACE_OWNER_RING_COUNT_SHIFT) & SURFACE_OWNER_RING_COUNT_MASK);
                s->GpuWord &= ~GPU_WORD_RING_PENDING;
            }
        }
    }
    if (multiGpu && src && (request->Options & BLT_OPTION_SYNC_SOURCE)) {
        if ((src->GpuWord & (GPU_WORD_SPLIT | MULTI_GPU_SYNC_BIT16)) == (GPU_WORD_SPLIT | MULTI_GPU_SYNC_BIT16)) {
            const uint32_t maskBefore = src->GpuWord & GPU_WORD_VALID_MASK;
            MULTI_GPU_SYNC_RECORD record{src, SourceSyncWord(hal, src)};
            if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnMultiGpuSync)
                ops->pfnMultiGpuSync(hal, &record);
            WritePendingRingPacket(hal, src);
            // A surface copied once per GPU keeps the other GPUs' marks; the first GPU is now up to date.
            if (src->GpuWord & GPU_WORD_REFRESH_FIRST)
                src->GpuWord = (src->GpuWord & ~GPU_WORD_VALID_MASK) | (maskBefore & ~MULTI_GPU_SYNC_BIT16);
            else
                src->GpuWord &= ~MULTI_GPU_SYNC_BIT16;
            if (!(src->GpuWord & GPU_WORD_VALID_MASK))
                src->GpuWord &= ~GPU_WORD_SPLIT;
            SurfaceContextCalls().InvalidateBoundSurface(hal, src);
        }
        gpus.Remember(hal);
        SurfaceContextCalls().SetGpuMask(hal, 1);
        dst->GpuWord = (dst->GpuWord & ~GPU_WORD_VALID_MASK) | GPU_WORD_SPLIT |
                       ((AdapterGpuMask(hal) & ~1u & 0xF) << GPU_WORD_VALID_SHIFT);
    }
    // A source about to be read into a render target gets its texture-unit registers on every GPU again.
    if (multiGpu && src && hal->Current3D && IsRenderTarget(dst) && !IsTexture(dst))
        SurfaceContextCalls().ProgramTextureUnits(hal->Current3D, src);

    // 2. Transfers.
    const uint32_t kind = request->TransferKind & kTransferKindMask;
    if (kind == kTransferKindDownload || kind == kTransferKindUpload) {
        if (kind == kTransferKindDownload && (BltHighPatch(hal) & kPatchHighSkipTransfer) &&
            hal->ApplicationId == kAppSkipsTransfer && !IsRenderTarget(src)) {
            if (gpus.Remembered)
                SurfaceContextCalls().SetGpuMask(hal, gpus.Mask);
            return restore(BLT_OK);
        }
        if (multiGpu && src)
            gpus.SyncSource(hal, src);
        return finish(HalTransfer(hal, request));
    }
    if ((request->TransferKind & BLT_TRANSFER_TILE_CHECK) && src) {
        uint32_t tw = 0, th = 0;
        if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnGetTileSize)
            ops->pfnGetTileSize(hal, src->Format, &tw, &th);
        const bool small = src->Width < tw || dst->Width < tw || src->Height < th || dst->Height < th;
        auto layered = [](const HAL_SURFACE* s) {
            return (s->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) || s->LevelCount > 1;
        };
        if (small && (layered(src) || layered(dst))) {
            F = (F & ~BLT_FLAG_GENERAL_COPY) | BLT_FLAG_PLAIN_COPY;
            request->TransferKind &= ~BLT_TRANSFER_TILE_CHECK;
        }
    }

    // 3. An object context's copy by format class without a source reads the destination itself, through a
    // view of it in system memory.
    if (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED && !request->Source && (F & BLT_FLAG_FORMAT_CLASS) &&
        (F2 & BLT_FLAG2_FORMAT_CLASS)) {
        scratch.SourceView = *dst;
        scratch.SourceView.KindFlags &= ~kKindViewCleared;
        scratch.SourceView.Pool = SURFACE_POOL_SYSTEM;
        src = &scratch.SourceView;
        request->Source = src;
    }

    // 4. Preparation of copies.
    if (!fill && src) {
        const bool primary = (dst->KindFlags & SURFACE_KIND_PRIMARY) != 0;
        if (primary && hal && (hal->GamePatch[GAME_PATCH_2_LOW] & kPatchLowPresentHooks))
            PresentVideoHooks(hal, src);
        if (!primary) {
            dst->VideoPlane.BltFlags =
                (dst->VideoPlane.BltFlags & ~kPlaneBit8) | (src->VideoPlane.BltFlags & kPlaneBit8);
            if (kind != kTransferKindDownload)
                dst->Bits = (dst->Bits & ~SURFACE_BITS_VIDEO_FORMAT) | (src->Bits & SURFACE_BITS_VIDEO_FORMAT);
        }
        dst->Flags2 |= src->Flags2 & kFlag2ExtraVideo;
        if ((src->Flags2 & kFlag2TurnedNoVideo) && !(src->VideoPlane.BltFlags & kPlaneBit3) && request->SourceRect) {
            RECT* r = Writable(request->SourceRect);
            r->left += kVideoOffset;
            r->top += kVideoOffset;
            r->right += kVideoOffset;
            r->bottom += kVideoOffset;
        }
        dst->VideoPlane.BltFlags |= src->VideoPlane.BltFlags & kPlaneBits1And4;
        if ((src->Flags2 & kFlag2VideoContent) && !primary) {
            dst->Flags2 |= kFlag2VideoContent;
            src->Flags2 &= ~kFlag2VideoContent;
            dst->KindFlags &= ~kKindVideoPlane;
        }
        // Edge trim of edge-exclusive rectangles.
        if ((F & BLT_FLAG_TRIM_SOURCE) || (F2 & BLT_FLAG2_TRIM)) {
            RECT trimmedSource =
                request->SourceRect ? *request->SourceRect : RECT{0, 0, LONG(src->Width), LONG(src->Height)};
            if (!request->SourceRect) {
                std::memcpy(scratch.Source, &trimmedSource, sizeof(RECT));
                request->SourceRect = reinterpret_cast<const RECT*>(scratch.Source);
            }
            RECT* s = Writable(request->SourceRect);
            RECT* t = (F & BLT_FLAG_TRIM_TARGET) ? Writable(request->TargetRect) : nullptr;
            if (uint64_t(s->right) < src->Width) {
                --s->right;
                if (t)
                    --t->right;
            }
            if (uint64_t(s->bottom) < src->Height) {
                --s->bottom;
                if (t)
                    --t->bottom;
            }
        }
        // What HalBlt changed must still lie inside the surfaces.
        if (!BltRectInside(request->SourceRect, src, volumes) || !BltRectInside(request->TargetRect, dst, volumes))
            return restore(BLT_BAD_ARGUMENT);
        if (src->Flags2 & kFlag2Skip)
            return finish(BLT_OK);
    }

    // 5. Turned surfaces.
    PrepareRotatedBlt(hal, request, &scratch.Saved, &scratch.TurnedSource, &scratch.TurnedTarget);
    F = scratch.Flags[BLT_FLAGS_MAIN];

    // 6, 7. Pipeline sync, companions, format blits.
    if (!fill && src) {
        if (IsRenderTarget(src) && InVideoPair(hal, src, dst))
            SurfaceContextCalls().EmitSync(hal, kSyncPipeline);
        HalResolveCompanion(hal, src);
    }
    if ((dst->Bits & kBitsFormatBlt) && IsRenderTarget(dst)) {
        if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnFormatBlt)
            ops->pfnFormatBlt(hal, dst);
    }
    if (src && (src->Bits & kBitsFormatBlt) && IsRenderTarget(src))
        HalFormatBlt(hal, src);

    // 8. The destination is written.
    MarkSurfaceContentChanged(hal, dst);

    // 9. Route.
    const Route route = ChooseRoute(F, F2, src, dst);
    SelectGpus(hal, route, F2, src, dst, gpus);
    switch (route) {
        case Route::TiledTexels:
            result = ResourceCalls().CpuFillRect(hal, request);
            break;
        case Route::Fill:
            result = Fill(hal, request);
            break;
        case Route::ResampledBack:
            result = src && src->Resampled && (src->Flags2 & SURFACE_FLAG2_RESAMPLED_STALE)
                         ? HalSurfaceBlt(hal, request)
                         : BLT_OK;
            break;
        case Route::FormatClass:
            result = BltByFormatClass(hal, request);
            break;
        case Route::Plain:
            result = src ? PlainCopy(hal, request) : BLT_BAD_ARGUMENT;
            break;
        case Route::MipChain:
            result = HalMipChainBlt(hal, request);
            break;
        case Route::General:
            result = src ? GeneralCopy(hal, request) : BLT_BAD_ARGUMENT;
            break;
        case Route::Transfer:
            result = HalTransfer(hal, request);
            break;
        case Route::Reserved:
            result = HalCallReserved10(hal, request);
            break;
        case Route::Convert:
            result = HalCopyConvert(hal, request);
            break;
        case Route::RawRect:
            result = CpuStretchCopy(hal, request);
            break;
        case Route::None:
            result = BLT_NOT_SUPPORTED;
            break;
    }

    // 10. Destination bookkeeping.
    if (IsVideoPool(dst->Pool) && ((F & BLT_FLAG_MIP_CHAIN) || IsTexture(dst))) {
        dst->KindFlags |= kKindWritten;
        if (!hal || hal->Kind != HAL_CONTEXT_KIND_SHARED) {
            HAL_SURFACE* head = dst->FaceFirst ? dst->FaceFirst : dst;
            head->Flags2 |= kFlag2FaceWritten;
            if (const RESOURCE_ENGINE_OPS* ops = Ops(hal); ops && ops->pfnNop51) {
                HAL_SURFACE* x = (F & BLT_FLAG_MIP_CHAIN) && IsSameSurfaceArea(hal, request) ? src : dst;
                ops->pfnNop51(hal, x);
            }
        }
    }

    // 11. Restore the request.
    CopyBltRequest(hal, request, &scratch.Saved);
    if (dst->Pool != SURFACE_POOL_SYSTEM)
        SurfaceContextCalls().EmitSync(hal, kSyncAfterCopy);

    // 12. Epilogue.
    return finish(result);
}

namespace {

// One mapped image of a general copy: plain sizes and pitch for a surface copied through slots 19 and 20,
// aligned ones otherwise; block formats are described by the bytes of one pixel row.
SURFACE_MEM_DESC GeneralCopyImage(HAL_SURFACE* s, void* mapped) {
    SURFACE_MEM_DESC d{};
    DescribeSurfaceMemory(s, &d);
    d.Address = static_cast<uint8_t*>(mapped);
    const bool plain = (s->Bits & kBitsFormatBlt) != 0;
    d.Width = plain || !s->AlignedWidth ? s->Width : s->AlignedWidth;
    d.Height = plain || !s->AlignedHeight ? s->Height : s->AlignedHeight;
    if (IsBlockSurfaceFormat(s->Format))
        d.Pitch = s->BitsPerPixel * d.Width / 8;
    else
        d.Pitch = plain || !s->AlignedPitch ? s->Pitch : s->AlignedPitch;
    return d;
}

} // namespace

uint32_t HalGeneralBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return BLT_BAD_ARGUMENT;
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    SurfaceContextCalls().EmitSync(hal, kSyncAfterCopy);
    uint32_t localFlags[BLT_FLAGS_WORDS] = {};
    uint32_t* savedFlags = request->Flags;
    HAL_SURFACE* savedSource = request->Source;
    HAL_SURFACE* savedTarget = request->Target;
    if (!request->Flags)
        request->Flags = localFlags;
    uint32_t& F = request->Flags[BLT_FLAGS_MAIN];
    const uint32_t F2 = request->Flags[BLT_FLAGS_SECOND];
    auto done = [&](uint32_t code) {
        request->Flags = savedFlags;
        request->Source = savedSource;
        request->Target = savedTarget;
        return code;
    };

    // A primary kept with a 16-bit shadow: the copy goes into the shadow, in the shadow's format.
    if ((dst->Flags2 & SURFACE_FLAG2_FORMAT_SHADOW) && (dst->KindFlags & SURFACE_KIND_PRIMARY) && dst->FormatShadow) {
        HAL_SURFACE* shadow = PrepareFormatShadow(hal, dst);
        if (!shadow)
            return done(BLT_NOT_SUPPORTED);
        dst = shadow;
        request->Target = shadow;
    }

    // Resampled companions.
    const bool srcResampled = IsResampled(src), dstResampled = IsResampled(dst);
    if (srcResampled && !dstResampled) {
        F |= BLT_FLAG_RESAMPLED_BACK;
        return done(HalSurfaceBlt(hal, request));
    }
    if (srcResampled && dstResampled) {
        const bool depthPair = BltIsDepthFormat(src->Format) && BltIsDepthFormat(dst->Format);
        if (depthPair) {
            // Depth targets copy their companions, then the surfaces themselves.
            HAL_SURFACE* sc = src->Resampled;
            HAL_SURFACE* dc = dst->Resampled;
            uint32_t companionFlags[BLT_FLAGS_WORDS] = {BLT_FLAG_PLAIN_COPY};
            const RECT sr{0, 0, LONG(sc->Width), LONG(sc->Height)};
            const RECT dr{0, 0, LONG(dc->Width), LONG(dc->Height)};
            BLT_REQUEST companions{};
            companions.Source = sc;
            companions.Target = dc;
            companions.SourceRect = &sr;
            companions.TargetRect = &dr;
            companions.SourceMemory = sc->CpuAddress;
            companions.Flags = companionFlags;
            HalBlt(hal, &companions);
            const RESOURCE_ENGINE_OPS* ops = Ops(hal);
            return done(ops ? CallBlt(hal, ops->pfnTransferSlow, request) : BLT_NOT_SUPPORTED);
        }
        // The source's companion is written back into the source first.
        const uint32_t savedMain = F;
        request->Target = src;
        F |= BLT_FLAG_RESAMPLED_BACK;
        HalSurfaceBlt(hal, request);
        F = savedMain;
        request->Target = dst;
        src->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
    }
    if (dstResampled)
        F |= BLT_FLAG_TARGET_RESAMPLED;

    // Listeners of the source, told in the orientation they know it by.
    if (F & BLT_FLAG_NOTIFY) {
        const bool turned = (src->Flags2 & SURFACE_FLAG2_SHOWS_STORED) != 0;
        if (turned)
            ExchangeSurfaceDimensions(src, false);
        NotifySurfaceListeners(src, F, nullptr);
        src->GpuWord &= ~GPU_WORD_LISTENERS;
        if (turned)
            ExchangeSurfaceDimensions(src, true);
        if (!(src->Flags2 & kFlags2Listeners)) {
            SurfaceContextCalls().EmitSync(hal, kSyncPipeline);
            src->Flags2 |= kFlags2Listeners;
        }
        if (F & BLT_FLAG_NOTIFY_SYNC)
            src->Flags2 &= ~kFlags2Listeners;
    } else if (src->KindFlags & SURFACE_KIND_BACK_BUFFER) {
        NotifySurfaceListeners(src, 0, nullptr);
    }

    // Raster operation and clone.
    if (!(F & BLT_FLAG_ROP)) {
        F |= BLT_FLAG_ROP;
        request->Flags[BLT_FLAGS_ROP] = BLT_ROP_SOURCE_COPY;
    }
    dst->Bits |= kBitsGeneralTarget;
    if (src->ClonePending && src->Clone) {
        src = src->Clone;
        request->Source = src;
    }
    const RESOURCE_ENGINE_OPS* ops = Ops(hal);
    const bool same = SameFormatClass(src->Format, dst->Format);

    // Depth destinations of object contexts.
    if (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED && BltIsDepthFormat(dst->Format) &&
        !UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy) {
        if (!BltIsDepthFormat(src->Format))
            return done(BLT_BAD_ARGUMENT);
        const uint32_t sf = src->Format, df = dst->Format;
        src->Format = dst->Format = SURFACE_FORMAT_A8R8G8B8;
        const uint32_t r = ops ? CallBlt(hal, ops->pfnBltThroughTemp, request) : BLT_NOT_SUPPORTED;
        src->Format = sf;
        dst->Format = df;
        return done(r);
    }

    // Fast path: same format class and size, no excluded flags.
    auto sizeOf = [](const RECT* r, const HAL_SURFACE* s) {
        return r ? std::pair<int64_t, int64_t>(r->right - r->left, r->bottom - r->top)
                 : std::pair<int64_t, int64_t>(s->Width, s->Height);
    };
    const bool sameSize = sizeOf(request->SourceRect, src) == sizeOf(request->TargetRect, dst);
    if (same && !dstResampled && sameSize && !(F & kFastPathExcluded) && !(F2 & BLT_FLAG2_NO_FAST_PATH) &&
        src->Format != kFormatNoFastPath1 && src->Format != kFormatNoFastPath2 && dst->Format != kFormatNoFastPath1) {
        auto belowTileRow = [&](const HAL_SURFACE* s) {
            return (s->KindFlags & SURFACE_KIND_TILED) &&
                   s->AlignedPitch < SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + std::max(s->BytesPerPixel, 1u));
        };
        auto layered = [](const HAL_SURFACE* s) {
            return (s->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) || s->LevelCount > 1;
        };
        const bool cpuPreferred = !(src->PixelFormat.Flags & 0x100000) && (belowTileRow(src) || belowTileRow(dst)) &&
                                  (layered(src) || layered(dst));
        if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy || (!cpuPreferred && InVideoPair(hal, src, dst))) {
            for (HAL_SURFACE* s : {src, dst})
                if ((s->Bits & kBitsFormatBlt) && ops && ops->pfnFormatBltEx)
                    ops->pfnFormatBltEx(hal, s);
            uint32_t r = ops ? CallBlt(hal, ops->pfnTransferSlow, request) : BLT_NOT_SUPPORTED;
            if (!IsRenderTarget(dst))
                for (HAL_SURFACE* s : {src, dst})
                    if ((s->Bits & kBitsFormatBlt) && ops && ops->pfnFormatBlt)
                        ops->pfnFormatBlt(hal, s);
            if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy && BltIsDepthFormat(dst->Format)) {
                // Depth with stencil: the separate stencil goes along.
                if (src->Format == SURFACE_FORMAT_D24S8 && dst->Format == SURFACE_FORMAT_D24S8 &&
                    src->StencilCompanion && dst->StencilCompanion) {
                    BLT_REQUEST stencil = *request;
                    stencil.Source = src->StencilCompanion;
                    stencil.Target = dst->StencilCompanion;
                    CallBlt(hal, ops ? ops->pfnTransferSlow : nullptr, &stencil);
                }
                HAL_SURFACE* sh = (IsResampled(src) ? src->Resampled : src)->HizCompanion;
                HAL_SURFACE* dh = (IsResampled(dst) ? dst->Resampled : dst)->HizCompanion;
                if (sh && dh && sh->Size == dh->Size) {
                    BLT_REQUEST hiz = *request;
                    hiz.Source = sh;
                    hiz.Target = dh;
                    hiz.SourceRect = hiz.TargetRect = nullptr;
                    r = CallBlt(hal, ops ? ops->pfnTransferSlow : nullptr, &hiz);
                    const RECT* t = request->TargetRect;
                    if (!t || (t->left == 0 && t->top == 0 && uint64_t(t->right) >= dst->Width &&
                               uint64_t(t->bottom) >= dst->Height))
                        dst->Flags3 |= kFlags3HizCopied;
                } else {
                    r = BLT_BAD_ARGUMENT;
                }
            }
            return done(r);
        }
        // The CPU copy of the same rectangle.
        CPU_BLT_MAP map{};
        const uint32_t mapped = CpuBlt(hal, request, &map);
        if (mapped != BLT_OK)
            return done(mapped);
        uint32_t r = BLT_OK;
        if (map.Flags & CPU_BLT_MAP_ONE_PIECE) {
            if (map.SourceData && map.TargetData)
                std::memcpy(map.TargetData, map.SourceData, std::min(map.SourceBytes, map.TargetBytes));
        } else if (!(map.Flags & CPU_BLT_MAP_ENGINE_WHOLE)) {
            // A one-target stretch description at scale 1.0 of the two mapped images; the stretch check copies
            // it (and refuses what the CPU stretch cannot do).
            const RECT srcWhole{0, 0, LONG(src->Width), LONG(src->Height)};
            const RECT dstWhole{0, 0, LONG(dst->Width), LONG(dst->Height)};
            const RECT& sr = request->SourceRect ? *request->SourceRect : srcWhole;
            const RECT& tr = request->TargetRect ? *request->TargetRect : dstWhole;
            STRETCH_BLT_DESC desc{};
            desc.Source = GeneralCopyImage(src, map.SourceData);
            desc.SourceRect[0] = sr.left;
            desc.SourceRect[1] = sr.top;
            desc.SourceRect[2] = sr.right;
            desc.SourceRect[3] = sr.bottom;
            const int32_t targetRect[4] = {tr.left, tr.top, tr.right, tr.bottom};
            ONE_TARGET_STRETCH one;
            SetOneTargetStretch(&desc, &one, GeneralCopyImage(dst, map.TargetData), targetRect);
            r = CheckBltSupport(hal, &desc, static_cast<uint8_t*>(map.TemporaryBuffer));
        }
        const uint32_t ended = CpuCopyRect(hal, request, &map);
        return done(r == BLT_OK ? ended : r);
    }
    // 9. Stretch, conversion, colour key or raster operation: through a temporary surface.
    return done(ops ? CallBlt(hal, ops->pfnBltThroughTemp, request) : BLT_NOT_SUPPORTED);
}
