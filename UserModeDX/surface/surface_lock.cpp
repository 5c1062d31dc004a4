// Lock and unlock of one surface: HalLock brings the content up to date for the CPU and chooses the CPU view
// (the surface's own memory, a lock view of a tiled surface, a linear copy, the block-format copy or the buffer
// mapping); HalUnlock commits what the CPU wrote and releases the view. Also the transfers between a surface
// and system memory that the read-back and the linear copy use.
#include <algorithm>
#include <array>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

// A blit between two surfaces of one size, over the whole of them, with one flag word. The request points into
// the record, which therefore stays where it was made.
struct WholeSurfaceBlt {
    RECT Whole;
    uint32_t Flags[5];
    BLT_REQUEST Request;
    WholeSurfaceBlt(HAL_SURFACE* source, HAL_SURFACE* target, uint32_t width, uint32_t height, uint32_t flags)
        : Whole{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}, Flags{flags, 0, 0, 0, 0}, Request{} {
        Request.Source = source;
        Request.Target = target;
        Request.SourceRect = &Whole;
        Request.TargetRect = &Whole;
        Request.Flags = Flags;
    }
    // A copied record's Request would still point at the Whole and Flags of the record it came
    // from.
    WholeSurfaceBlt(const WholeSurfaceBlt&) = delete;
    WholeSurfaceBlt& operator=(const WholeSurfaceBlt&) = delete;
};

// ---- application patch bits (low and high words of patch group 2)
constexpr uint32_t kPatchBackBufferReadBack = 0x4; // low: back buffers read back into a shadow at lock
constexpr uint32_t kPatchNoResampledWrite = 0x20;  // low: resampled companions are not written back
constexpr uint32_t kPatchNoWaitAtLock = 0x400000;  // low: the lock does not wait for the GPU
constexpr uint32_t kPatchHighNoWait = 0x180;       // high: with application 88 the lock does not wait
constexpr uint32_t kAppNoWaitAtLock = 88;
constexpr uint32_t kAppBackBufferKeepsShadow = 289;
constexpr uint32_t kAppFillsOpaqueAlpha = 92;

constexpr uint32_t kPixelFormatFourCC = 0x4; // pixel-format flag: a FourCC format
constexpr uint32_t kCapsOpaqueAlphaEngine = 0x1;
constexpr uint32_t kCapsNonLocalView = 0x4000;  // caps word: non-local surfaces have a CPU view of their own
constexpr uint32_t kLockCaps2BlockShadow = 0x2; // second caps word: block formats lock through a linear copy
constexpr uint32_t kGpuFamilySoftware2D = 4;
constexpr uint32_t kLockViewModeDirect = 5;
constexpr uint32_t kEventLock = 4;
constexpr uintptr_t kListenerArgument = 0x6000000;
constexpr uint32_t kBltFlagsResampled = 0x80100;
constexpr uint32_t kBltFlagsResampledBack = 0x100100;
constexpr uint32_t kBltFlagsCompanion = 0x40000100;
constexpr uint32_t kReadBackFlags = 0x400;
constexpr uint32_t kReadBackMinPitch = 128;
constexpr uint32_t kReadBackMinRows = 32;
constexpr uint32_t kSyncBeforeRead = 2;
constexpr uint32_t kLockSyncBeforeTransfer = 5;
constexpr uint32_t kVideoFormats[] = {2059, 2062, 4135, 4139, 4143, 8272};

// The FourCC formats whose producers synchronise themselves: no GPU wait at lock.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    // The first character lands in the lowest byte: 'N', 'V', '1', '2' gives 0x3231564E. The step
    // through uint8_t keeps a negative char from spreading its sign over the higher bytes.
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr std::array<uint32_t, 14> kSelfSyncFourCC = {
    FourCC('P', 'F', 'M', 'T'), FourCC('T', 'z', '4', '0'), FourCC('N', 'V', '1', '2'), FourCC('N', 'V', '2', '1'),
    FourCC('A', 'B', 'L', 'D'), FourCC('M', 'C', 'T', 'L'), FourCC('I', 'D', 'C', 'T'), FourCC('V', 'L', 'Q', 'M'),
    FourCC('V', 'L', 'S', 'I'), FourCC('V', 'L', 'B', 'S'), FourCC('X', 'Y', 'U', 'V'), FourCC('A', 'Y', 'U', 'V'),
    FourCC('A', 'I', '4', '4'), FourCC('A', '4', 'I', '4')};

// A null context reads as having no patch bits. Conditions that go on to hal->ApplicationId test a
// patch word first, so a null context stops them before the pointer is followed.
uint32_t LowPatch(const HAL_CONTEXT* hal) {
    return hal ? hal->GamePatch[GAME_PATCH_2_LOW] : 0;
}
uint32_t HighPatch(const HAL_CONTEXT* hal) {
    return hal ? hal->GamePatch[GAME_PATCH_2_HIGH] : 0;
}
uint32_t LockViewMode(const HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    return gpu ? gpu->LockViewMode : 0;
}
bool IsPrimary(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_PRIMARY) != 0;
}
// Primaries are excluded even when they carry the direct bits, so the two cases in HasNoLockShadow
// do not overlap.
bool IsDirect(const HAL_SURFACE* s) {
    return (s->Caps & SURFACE_CAPS_DIRECT) && !IsPrimary(s) && (s->Flags3 & SURFACE_FLAG3_DIRECT);
}
uint32_t Rotation(const HAL_SURFACE* s) {
    return (s->Bits & SURFACE_BITS_ROTATION_MASK) >> SURFACE_BITS_ROTATION_SHIFT;
}
// HalLock and HalUnlock both branch on this test and must get the same answer for one lock pair:
// the read-back path takes no allocation lock, and its unlock gives none back.
bool IsReadBackSurface(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    return (LowPatch(hal) & kPatchBackBufferReadBack) && s->Pool == SURFACE_POOL_LOCAL &&
           (s->KindFlags & SURFACE_KIND_BACK_BUFFER);
}
// A lock view without a lock shadow: primaries under a nonzero lock-view mode, direct surfaces in mode 5.
bool HasNoLockShadow(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    const uint32_t mode = LockViewMode(hal);
    return (IsPrimary(s) && mode != 0) || (mode == kLockViewModeDirect && IsDirect(s));
}
uint8_t* LockAt(void* base, uintptr_t offset) {
    return static_cast<uint8_t*>(base) + offset;
}
HAL_SURFACE* SecondFormatCompanion(const HAL_SURFACE* s) {
    return s->SecondFormat;
}

// Pool-8 surface for the shadows and copies of the lock; the creation's answer, the surface into *out.
uint32_t CreateLockCopy(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t kind, uint32_t depth, uint32_t levels,
                        HAL_SURFACE** out) {
    SURFACE_CREATE_INFO info{};
    info.Pool = SURFACE_POOL_DRIVER_SYSTEM;
    info.Width = s->Width;
    info.Height = s->Height;
    info.Depth = depth;
    info.MipLevels = levels;
    info.Format = s->Format;
    info.PixelFormat = &s->PixelFormat;
    info.OwnerId = s->OwnerId;
    info.KindFlags = kind;
    info.ppSurface = out;
    *out = nullptr;
    // The callers judge by *out as well as by the answer and turn a success without a surface into
    // HAL_NO_MEMORY. That is why *out is cleared before the call.
    return CreateHalResource(hal, &info);
}
void DestroyLockCopy(HAL_CONTEXT* hal, HAL_SURFACE* copy) {
    RESOURCE_RELEASE_REQUEST request{copy, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &request);
}

// Decision of the multi-GPU refresh at lock: the newest copy is fetched from the GPU that has it.
void RefreshFromGpus(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    // Both bits must be set for a refresh. The second is cleared below, so a further lock does not
    // fetch again until it is set anew.
    const uint32_t word = s->GpuWord;
    if (!(word & GPU_WORD_SPLIT) || !(word & MULTI_GPU_SYNC_BIT16))
        return;
    const uint32_t gpus = hal->HwAdapter ? hal->HwAdapter->GpuCount : 1;
    uint32_t control;
    if (word & GPU_WORD_REFRESH_FIRST) {
        uint32_t source = 0;
        // The source is the lowest GPU from 1 to 3 whose bit is clear. With two GPUs and the bit
        // of GPU 1 clear, source becomes 1; with every tested bit set it stays 0.
        for (uint32_t i = 1; i < gpus && i < 4; ++i)
            if (!(word & (1u << (GPU_WORD_VALID_SHIFT + i)))) {
                source = i;
                break;
            }
        control = MULTI_GPU_SYNC_KIND | source << MULTI_GPU_SYNC_SOURCE_SHIFT;
    } else {
        control = MULTI_GPU_SYNC_BIT16 | GPU_WORD_SPLIT | (word & GPU_WORD_LOW_MASK);
    }
    MULTI_GPU_SYNC_RECORD record{s, control};
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnMultiGpuSync)
        ops->pfnMultiGpuSync(hal, &record);
    // The wait comes before the bits are cleared, so the surface is not marked as refreshed while
    // the copy may still be running.
    WaitForIdle(hal, nullptr);
    s->GpuWord &= ~(GPU_WORD_RING_PENDING | MULTI_GPU_SYNC_BIT16);
    // The split mark outlives the refresh as long as a GPU_WORD_VALID_OTHER bit is set.
    if (!(s->GpuWord & GPU_WORD_VALID_OTHER))
        s->GpuWord &= ~GPU_WORD_SPLIT;
    SurfaceContextCalls().InvalidateBoundSurface(hal, s);
}

// True lets HalLock go on without WaitForIdle. The tests run from the surface kind over the
// application patches to the format, and the first that matches decides.
bool SkipsWaitAtLock(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    if (s->KindFlags & SURFACE_KIND_BUFFER)
        return true;
    if ((HighPatch(hal) & kPatchHighNoWait) && hal->ApplicationId == kAppNoWaitAtLock)
        return true;
    if (LowPatch(hal) & kPatchNoWaitAtLock)
        return true;
    // For FourCC formats the list alone decides: NV12 skips the wait, while YUY2, which is not
    // listed, waits.
    if (s->PixelFormat.Flags & kPixelFormatFourCC)
        return std::find(kSelfSyncFourCC.begin(), kSelfSyncFourCC.end(), s->PixelFormat.FourCC) !=
               kSelfSyncFourCC.end();
    return false;
}

// The back-buffer read-back: the lock hands out a system-memory shadow filled from the back buffer.
// *handedOut is set when the shadow's address was written.
uint32_t LockThroughReadBack(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request, bool* handedOut) {
    // Two surfaces share one block of memory here. The shadow provides it and stays until
    // HalUnlock, while the view only describes it as a blit target and is destroyed at the end.
    HAL_SURFACE* s = request->Surface;
    uint32_t result = HAL_OK;
    if (!s->LinearShadow) {
        result = CreateLockCopy(hal, s, 0, 1, 1, &s->LinearShadow);
        if (!s->LinearShadow)
            return result != HAL_OK ? result : HAL_NO_MEMORY;
        // The pointer must be cleared along with the copy, or the next lock would take the
        // destroyed shadow for a usable one.
        if (!s->LinearShadow->CpuAddress) {
            DestroyLockCopy(hal, s->LinearShadow);
            s->LinearShadow = nullptr;
            return result != HAL_OK ? result : HAL_NO_MEMORY;
        }
    }
    HAL_SURFACE* shadow = s->LinearShadow;
    // An aligned width of 1024 at 32 bits gives 1024 * 32 / 8 = 4096 bytes. The product is formed
    // in 64 bits, so it cannot overflow before the division.
    const uint32_t pitch = static_cast<uint32_t>(uint64_t{s->AlignedWidth} * s->BitsPerPixel / 8);
    SURFACE_CREATE_INFO info{};
    HAL_SURFACE* view = nullptr;
    info.Pool = SURFACE_POOL_SYSTEM;
    info.Width = s->Width;
    info.Height = s->Height;
    info.Depth = 1;
    info.MipLevels = 1;
    info.Format = s->Format;
    info.PixelFormat = &s->PixelFormat;
    info.OwnerId = s->OwnerId;
    info.CallerMemory = shadow->CpuAddress;
    info.Pitch = pitch;
    info.ppSurface = &view;
    result = CreateHalResource(hal, &info);
    if (!view)
        return result != HAL_OK ? result : HAL_NO_MEMORY;
    // CpuTransfer writes transfer kind 3 to the target's LegacyHandle, not to its CpuAddress, so
    // this must be set before HalTransfer, which may fall back to the processor.
    view->LegacyHandle = reinterpret_cast<uintptr_t>(shadow->CpuAddress);
    view->Pitch = pitch;
    WholeSurfaceBlt whole(s, view, s->AlignedWidth, s->AlignedHeight, kReadBackFlags);
    BLT_REQUEST& blt = whole.Request;
    blt.TransferKind = 3;
    blt.TransferBytes = s->Size;
    result = HalTransfer(hal, &blt);
    // The address is written whatever the transfer returned. HalLock looks at handedOut and the
    // result and decides whether the caller keeps it.
    if (request->Data)
        *request->Data = LockAt(shadow->CpuAddress, LockRectOffset(s, request->Rect, pitch));
    *handedOut = true;
    if (request->Done)
        *request->Done = 1;
    // The address handed out is the shadow's, so the view is not needed once the transfer call has
    // returned.
    DestroyLockCopy(hal, view);
    return result;
}

// The address by the surface's kind, written through the request's data word; the chosen path's result.
uint32_t ProduceLockAddress(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request, uint32_t running) {
    // The order of the kind tests matters. A texture takes the first branch whatever its pool, and
    // a buffer never gets to the pool tests further down. HalUnlock tests texture, buffer and pool
    // view in the same order.
    HAL_SURFACE* s = request->Surface;
    const RECT* rect = request->Rect;
    void* address = nullptr;
    uint32_t result = running;
    auto done = [&] {
        if (request->Done)
            *request->Done = 1;
    };
    if (s->KindFlags & SURFACE_KIND_TEXTURE) {
        const bool tiled = (s->KindFlags & SURFACE_KIND_TILED) != 0;
        // Only tiled textures depend on this test: a lockable one gets a view of its own memory,
        // another one a linear copy. Untiled textures go through ComputeLockAddress either way.
        if (IsTileLockable(hal, s))
            result = tiled ? LockTiledSurface(hal, s, request->ProcessAddress, rect, &address)
                           : ComputeLockAddress(hal, s, request->ProcessAddress, rect, &address);
        else
            result = tiled ? LockThroughLinearCopy(hal, s, rect, &address)
                           : ComputeLockAddress(hal, s, request->ProcessAddress, rect, &address);
        s->Flags2 |= SURFACE_FLAG2_ADDRESS_GIVEN;
        done();
    } else if (s->KindFlags & SURFACE_KIND_BUFFER) {
        if (s->Pool == SURFACE_POOL_LOCAL)
            s->State |= SURFACE_STATE_BUFFER_LOCKED;
        // The engine's note counts the lock in the same field as the mapping below, whose unmap gives back one:
        // the mapping's is the one count a buffer lock keeps, or the buffer would stay counted as held.
        const uint32_t counted = s->LockCount;
        HalNoteLock(hal, s, request->Flags);
        s->LockCount = counted;
        if (s->BufferRecord)
            s->BufferRecord[BUFFER_RECORD_PROCESS_ADDRESS] = static_cast<uint32_t>(request->ProcessAddress);
        result = MapBufferForCpu(hal, s, &address, request->ProcessAddress);
        // The mapping yields the start of the buffer, so the rectangle's offset is added here, and
        // only to a mapping that succeeded.
        if (result == HAL_OK && address)
            address = LockAt(address, LockRectOffset(s, rect, LockPitch(s)));
        done();
    } else if (s->KindFlags & SURFACE_KIND_POOL_VIEW) {
        address = s->CpuAddress ? LockAt(s->CpuAddress, LockRectOffset(s, rect, LockPitch(s))) : nullptr;
        // An error already in result is kept. HAL_NOTHING_TO_DO stands in only when there was
        // none.
        if (!address && result == HAL_OK)
            result = HAL_NOTHING_TO_DO;
        done();
    } else if (s->Pool == SURFACE_POOL_LOCAL ||
               (s->Pool == SURFACE_POOL_NONLOCAL && (s->Flags3 & SURFACE_FLAG3_NONLOCAL_VIEW) &&
                (SurfaceCaps(hal, HW_LIMIT_CAPS) & kCapsNonLocalView))) {
        // Tiled memory needs a lock view before the processor can address it by rows. Untiled
        // memory is handed out directly, moved on by the rectangle's offset.
        if (s->KindFlags & SURFACE_KIND_TILED) {
            result = LockTiledSurface(hal, s, request->ProcessAddress, rect, &address);
        } else {
            address = s->CpuAddress ? LockAt(s->CpuAddress, LockRectOffset(s, rect, LockPitch(s))) : nullptr;
            result = address ? HAL_OK : HAL_NOTHING_TO_DO;
        }
        done();
    } else if (s->Pool == SURFACE_POOL_NONLOCAL && (s->KindFlags & SURFACE_KIND_TILED)) {
        s->KindFlags |= SURFACE_KIND_REFRESH_LINEAR; // download before handing out the copy
        result = LockThroughLinearCopy(hal, s, rect, &address);
        done();
    } else if (s->CpuAddress) {
        // This branch and the last one leave the request's Done word as it is, unlike the branches
        // above.
        address = LockAt(s->CpuAddress, LockRectOffset(s, rect, LockPitch(s)));
    } else {
        result = HAL_NOTHING_TO_DO;
    }
    if (request->Data)
        *request->Data = address;
    return result;
}

// The failing lock reaches the application as an HRESULT: a refused lock is not S_OK.
void ReportLockFailure(HAL_CONTEXT* hal, uint32_t result) {
    // An error that is already recorded stays, so the application sees the first failure and not a
    // later consequence of it.
    if (!hal || hal->LastError != 0)
        return;
    hal->LastError = result == HAL_NOTHING_TO_DO ? E_INVALIDARG : result == HAL_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL;
}

} // namespace

// ---- shared helpers

bool IsTileLockable(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    // The answer chooses between a lock view and a linear copy. HalUnlock asks again to pick the
    // matching release, so whatever this test reads must not change between lock and unlock.
    if (!s || s->Pool != SURFACE_POOL_LOCAL)
        return false;
    if (s->KindFlags & SURFACE_KIND_VOLUME)
        return false;
    if (IsBlockSurfaceFormat(s->Format) || (s->Format & 0x30000))
        return false;
    if (s->Format == SURFACE_FORMAT_L8 || s->Format == SURFACE_FORMAT_A8 || s->Format == SURFACE_FORMAT_A4L4)
        return false;
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    if (SurfaceSetting(hal, DS_CorvaneSW2D) && gpu && gpu->Head.FamilyIndex == kGpuFamilySoftware2D)
        return false;
    // Without the engine hook both sizes stay 0 and every surface passes the comparison. With a
    // tile of 16 x 4, a surface of 8 x 64 fails on its width.
    uint32_t tileWidth = 0, tileHeight = 0;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (ops && ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, s->Format, &tileWidth, &tileHeight);
    return s->Width >= tileWidth && s->Height >= tileHeight;
}

// No rectangle means the whole surface. Right and bottom are exclusive: on a 64 x 64 surface {0,
// 0, 64, 64} passes, while the empty {10, 10, 10, 20} is refused.
bool IsLockRectInside(const HAL_SURFACE* s, const RECT* rect) {
    if (!rect)
        return true;
    // The sizes are unsigned and the rectangle is signed. Widening both to 64 bits keeps a
    // negative edge from comparing as a huge positive one.
    const int64_t width = s->Width, height = s->Height;
    return rect->left >= 0 && rect->left < rect->right && rect->right <= width && rect->top >= 0 &&
           rect->top < rect->bottom && rect->bottom <= height;
}

uint32_t BlockRowPitch(const HAL_SURFACE* s) {
    const uint32_t blockBytes = (s->KindFlags & SURFACE_KIND_BLOCK4)   ? 8
                                : (s->KindFlags & SURFACE_KIND_BLOCK8) ? 16
                                                                       : 0;
    // A partly covered block counts as a whole one: a width of 10 gives (10 + 3) / 4 = 3 blocks,
    // so 24 bytes with 8-byte blocks and 48 with 16-byte ones.
    return (s->Width + 3) / 4 * blockBytes;
}

uint32_t LockPitch(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_BLOCKS) ? BlockRowPitch(s) : s->AlignedPitch;
}

uintptr_t LockRectOffset(const HAL_SURFACE* s, const RECT* rect, uint32_t pitch) {
    if (!rect)
        return 0;
    // The rectangle must have passed IsLockRectInside, because a negative edge would turn into a
    // huge unsigned offset here.
    const auto left = static_cast<uint64_t>(rect->left), top = static_cast<uint64_t>(rect->top);
    if (s->KindFlags & SURFACE_KIND_BLOCKS) {
        const uint64_t blockBytes = (s->KindFlags & SURFACE_KIND_BLOCK4) ? 8 : 16;
        // The division comes first, so the result is the start of the block holding the corner.
        // Left 6 and top 9 with 8-byte blocks and a pitch of 32 give 2 * 32 + 1 * 8 = 72.
        return static_cast<uintptr_t>(top / 4 * pitch + left / 4 * blockBytes);
    }
    // Left 10 and top 3 at 32 bits per pixel with a pitch of 256 give 768 + 40 = 808.
    return static_cast<uintptr_t>(top * pitch + left * s->BitsPerPixel / 8);
}

// ---- HalLock

uint32_t HalLock(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request) {
    // Failures clear *Data and are reported through ReportLockFailure. The one exception is a
    // read-back the engine does not support, which returns its code but keeps the address.
    if (!request || !request->Surface) {
        if (request && request->Data)
            *request->Data = nullptr;
        ReportLockFailure(hal, HAL_NOTHING_TO_DO);
        return HAL_NOTHING_TO_DO;
    }
    HAL_SURFACE* s = request->Surface;
    // The rectangle comes from the application; process addresses are a legacy form no device passes.
    if (!IsLockRectInside(s, request->Rect) || request->ProcessAddress != 0) {
        // The request is refused before anything on the surface has changed, so there is nothing
        // to undo.
        if (request->Data)
            *request->Data = nullptr;
        ReportLockFailure(hal, HAL_NOTHING_TO_DO);
        return HAL_NOTHING_TO_DO;
    }
    // The flags are kept for the unlock side: ReleaseLockShadow and UnlockLinearCopy read them to
    // tell whether the processor may have written.
    s->LockFlags = request->Flags;

    if (IsReadBackSurface(hal, s)) {
        bool handedOut = false;
        const uint32_t result = LockThroughReadBack(hal, request, &handedOut);
        // A back buffer too small for the engine's read-back still hands out its (unrefreshed) shadow.
        if (result != HAL_OK && !(handedOut && result == RE_NOT_SUPPORTED)) {
            if (request->Data)
                *request->Data = nullptr;
            ReportLockFailure(hal, result);
        }
        // The read-back path ends here, before the allocation lock is taken.
        return result;
    }

    if (s->KindFlags & SURFACE_KIND_DEPTH_BUFFER)
        MarkSurfaceContentChanged(hal, s);
    // A discarding lock does not need the old content, so the fetch from another GPU is spared.
    if (!(request->Flags & SURFACE_LOCK_DISCARD) && s->Pool == SURFACE_POOL_LOCAL)
        RefreshFromGpus(hal, s);
    if ((s->KindFlags & SURFACE_KIND_TEXTURE) && (s->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA))
        FillOpaqueAlphaWhole(hal, s);
    if (s->Resampled && (s->Flags2 & SURFACE_FLAG2_RESAMPLED_STALE) && !(LowPatch(hal) & kPatchNoResampledWrite)) {
        WholeSurfaceBlt whole(s, s, s->Width, s->Height, kBltFlagsResampled);
        BLT_REQUEST& blt = whole.Request;
        HalSurfaceBlt(hal, &blt);
        s->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
        if (s->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
            HAL_SURFACE* companion = s->Resampled;
            // The companion is taken off the surface for the duration of the fill, so
            // FillOpaqueAlphaWhole sees a surface without one, and is put back right after.
            s->Resampled = nullptr;
            SurfaceContextCalls().EmitSync(hal, kSyncBeforeRead);
            FillOpaqueAlphaWhole(hal, s);
            s->Resampled = companion;
        }
    }
    if (s->KindFlags & SURFACE_KIND_RENDER_TARGET) {
        // Only listeners whose flags include the lock event are called. The call also clears the
        // pending bit in GpuWord, and the line below clears the listener bits.
        NotifySurfaceListeners(s, kEventLock, reinterpret_cast<void*>(kListenerArgument));
        s->GpuWord &= ~GPU_WORD_LISTENERS;
    }

    uint32_t running = HAL_OK;
    // With a second-format companion, the processor works on the companion's memory.
    // LockTiledSurface then takes the allocation lock on that surface instead of this one.
    const bool lockAllocation = SecondFormatCompanion(s) == nullptr;
    if (lockAllocation) {
        running = LockSurfaceAllocation(hal, s, request->Flags);
        if (running != HAL_OK) {
            if (request->Data)
                *request->Data = nullptr;
            ReportLockFailure(hal, running);
            return running;
        }
    }
    // The wait precedes the address, since once the caller holds the address it may touch memory
    // that queued GPU work still uses.
    if (!SkipsWaitAtLock(hal, s))
        WaitForIdle(hal, nullptr);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // The companion is resolved before ProduceLockAddress, because that step may already copy the
    // content out.
    if (ops && ops->pfnResolveCompanion)
        ops->pfnResolveCompanion(hal, s);

    const uint32_t result = ProduceLockAddress(hal, request, running);
    if (result != HAL_OK) {
        if (request->Data)
            *request->Data = nullptr;
        if (lockAllocation)
            UnlockSurfaceAllocation(hal, s); // the failed lock has no unlock to pair with
        ReportLockFailure(hal, result);
    }
    return result;
}

// ---- lock views of tiled surfaces

uint32_t LockTiledSurface(HAL_CONTEXT* hal, HAL_SURFACE* s, uintptr_t processAddress, const RECT* rect,
                          void** outAddress) {
    // The output is cleared first, so the error returns below leave the caller with null and not a
    // stale address.
    if (outAddress)
        *outAddress = nullptr;
    if (!s || !IsLockRectInside(s, rect))
        return HAL_NOTHING_TO_DO;
    if (processAddress != 0 && !(hal && hal->Kind == HAL_CONTEXT_KIND_SHARED))
        return HAL_NOTHING_TO_DO; // legacy process mappings are not kept
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    uint32_t kept = HAL_OK;
    HAL_SURFACE* companionLocked = nullptr;
    if (HAL_SURFACE* companion = SecondFormatCompanion(s)) {
        // The companion is brought up to date only when marked stale. The mark is cleared after
        // the copy, so further locks skip it until it is set again.
        if (s->Flags2 & SURFACE_FLAG2_COMPANION_STALE) {
            s->State |= SURFACE_STATE_CONVERTING;
            // Both surfaces pose as A4R4G4B4 during the blit, so it sees two equal 16-bit formats
            // instead of YUY2 and UYVY. The real formats must be back before anything else reads
            // them.
            s->Format = SURFACE_FORMAT_A4R4G4B4;
            companion->Format = SURFACE_FORMAT_A4R4G4B4;
            WholeSurfaceBlt whole(s, companion, s->Width, s->Height, kBltFlagsCompanion);
            BLT_REQUEST& blt = whole.Request;
            HalBlt(hal, &blt);
            WaitForIdle(hal, nullptr);
            if (ops && ops->pfnResolveCompanion)
                ops->pfnResolveCompanion(hal, companion);
            s->Format = SURFACE_FORMAT_YUY2;
            companion->Format = SURFACE_FORMAT_UYVY;
            s->Flags2 &= ~SURFACE_FLAG2_COMPANION_STALE;
        }
        // From here on the companion takes the place of the surface: lock count, lock base and
        // view slot are all kept on it. HalUnlock releases the same surface through its target
        // variable.
        s = companion;
        s->Flags2 |= SURFACE_FLAG2_TILED_TRANSFER;
        // This lock is taken on each call, nested ones included, and HalUnlock gives one back per
        // unlock.
        kept = LockSurfaceAllocation(hal, s, SURFACE_LOCK_TILED);
        if (kept != HAL_OK)
            return kept;
        companionLocked = s;
        // The rectangle was checked against the surface, but the offset is worked out on the
        // companion, so it has to fit there as well.
        if (!IsLockRectInside(s, rect)) {
            UnlockSurfaceAllocation(hal, s);
            return HAL_NOTHING_TO_DO;
        }
    }
    const uint32_t pitch = LockPitch(s);
    const uintptr_t offset = LockRectOffset(s, rect, pitch);
    const bool rotated = Rotation(s) != 0;
    // Only the step from 0 to 1 builds a view. A nested lock reuses the base and applies its own
    // rectangle; ReleaseLockShadow takes the view down when the count is 0 again.
    if (s->LockCount++ != 0) { // nested: the view stands
        void* base = rotated && s->LevelLayout ? reinterpret_cast<void*>(s->LevelLayout->LockViewAddress) : s->LockBase;
        if (outAddress && base)
            *outAddress = LockAt(base, offset);
        return kept;
    }

    // The old slot is remembered because the failure path puts it back for shared contexts.
    const uint32_t savedSlot = s->LockViewSlot;
    s->LockViewSlot = 0;
    // The surface's own address is the default. It is set before the shadow hook runs, and the
    // base is read from LockBase again afterwards, so a base the hook puts there is used.
    s->LockBase = s->CpuAddress;
    bool shadowMade = false;
    if (HasNoLockShadow(hal, s)) {
        if (IsPrimary(s) && LockViewMode(hal) != 0)
            kept = HAL_OK;
    } else {
        kept = ops && ops->pfnCreateLockShadow ? ops->pfnCreateLockShadow(hal, s) : RE_NOT_SUPPORTED;
        // Only a shadow made by this call may be released on failure, so this is tracked apart
        // from the result, which a later step can still turn into an error.
        shadowMade = kept == HAL_OK;
    }
    void* base = s->LockBase;
    uint32_t result = kept;
    if (result == HAL_OK && rotated) {
        // A rotated surface is addressed through the view stored in its level layout. LockBase
        // does not serve there, so a failed preparation fails the lock.
        if (ops && ops->pfnPrepareLockView && ops->pfnPrepareLockView(hal, s) == HAL_OK && s->LevelLayout)
            base = reinterpret_cast<void*>(s->LevelLayout->LockViewAddress);
        else
            result = HAL_NOT_AVAILABLE;
    }
    if (result == HAL_OK && !base)
        result = HAL_NOTHING_TO_DO;
    if (result != HAL_OK) {
        // Undo the first-lock bookkeeping: a failed lock has no unlock, and later locks must not find its base.
        if (shadowMade && ops && ops->pfnReleaseLockShadow)
            ops->pfnReleaseLockShadow(hal, s);
        s->LockBase = nullptr;
        // Contexts that are not shared go back to having no slot, the same state ReleaseLockShadow
        // leaves behind.
        s->LockViewSlot = hal && hal->Kind == HAL_CONTEXT_KIND_SHARED ? savedSlot : SURFACE_LOCK_VIEW_NONE;
        --s->LockCount;
        if (companionLocked)
            UnlockSurfaceAllocation(hal, companionLocked);
        return result;
    }
    if (outAddress)
        *outAddress = LockAt(base, offset);
    return kept;
}

uint32_t ReleaseLockShadow(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s || s->LockCount == 0)
        return HAL_OK; // an unlock without a lock has nothing to release
    // Nested locks end here. The view is committed and released by the unlock that brings the
    // count to 0.
    if (--s->LockCount != 0)
        return HAL_OK;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // The rotated view is committed before the shadow is released, while the memory behind it
    // still stands.
    if (Rotation(s) != 0 && ops && ops->pfnCommitLockView)
        ops->pfnCommitLockView(hal, s);
    uint32_t result = HAL_OK;
    if (!HasNoLockShadow(hal, s) && ops && ops->pfnReleaseLockShadow)
        result = ops->pfnReleaseLockShadow(hal, s);
    const uint32_t mode = LockViewMode(hal);
    // The shared slot and the lock base are given up only in these modes. In other cases LockBase
    // stays, and the next first lock overwrites it.
    if (!IsPrimary(s) && (mode == 0 || (mode == kLockViewModeDirect && IsDirect(s)))) {
        ReleaseSharedSurfaceSlot(hal, s);
        s->LockBase = nullptr;
        if (!(hal && hal->Kind == HAL_CONTEXT_KIND_SHARED))
            s->LockViewSlot = SURFACE_LOCK_VIEW_NONE;
    }
    if (s->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
        // The key starts from the byte already stored in Bits, and only that byte is replaced.
        // When the lookup fails, Bits is left alone.
        uint8_t key = static_cast<uint8_t>(s->Bits & SURFACE_BITS_LOW_BYTE);
        if (GetOpaqueFormatKey(hal, s, &key) == HAL_OK)
            s->Bits = (s->Bits & ~SURFACE_BITS_LOW_BYTE) | key;
        if (!(SurfaceCaps(hal, HW_LIMIT_CAPS) & kCapsOpaqueAlphaEngine) && (HighPatch(hal) & kPatchHighNoWait) &&
            hal->ApplicationId == kAppFillsOpaqueAlpha && (s->KindFlags & SURFACE_KIND_TEXTURE))
            FillOpaqueAlpha(hal, s);
    }
    // After a read-only lock the other GPUs' copies are still as good as before, so the broadcast
    // is spared.
    if (!(s->LockFlags & SURFACE_LOCK_READ_ONLY))
        BroadcastSurfaceToGpus(hal, s);
    return result;
}

void WritePendingRingPacket(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s || !(s->GpuWord & GPU_WORD_RING_PENDING))
        return;
    // The packet's length is packed into OwnerWord and has to be shifted and masked out.
    WriteDirectRing(hal, s->RingPacket,
                    (s->OwnerWord >> SURFACE_OWNER_RING_COUNT_SHIFT) & SURFACE_OWNER_RING_COUNT_MASK);
    // Clearing the pending bit makes further calls return at once until it is set again. In the
    // loop of BroadcastSurfaceToGpus the packet is therefore not repeated for each GPU.
    s->GpuWord &= ~(GPU_WORD_VALID_MASK | GPU_WORD_RING_PENDING);
}

void ReleaseSharedSurfaceSlot(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    HW_ADAPTER* adapter = hal ? hal->HwAdapter : nullptr;
    if (!adapter || !s || s->LockViewSlot >= HW_SHARED_SURFACE_SLOTS)
        return;
    // The entry is taken by reference, so setting it to null below empties the adapter's table
    // slot and a second release finds nothing to free.
    void*& entry = adapter->SharedSurfaces[s->LockViewSlot];
    if (!entry)
        return;
    // Access is released first, because the call still needs the entry that the next line frees.
    HwReleaseSurfaceAccess(hal, entry);
    FreeTagged(entry);
    entry = nullptr;
}

void BroadcastSurfaceToGpus(HAL_CONTEXT* hal, HAL_SURFACE* s, bool ringAfterLoop, HAL_SURFACE* ringSurface) {
    // Only local surfaces of a context in a multi-GPU mode have copies to update. In other cases
    // the word's bits stay as they are.
    if (!hal || s->Pool != SURFACE_POOL_LOCAL || !hal->Current3D ||
        SurfaceContextCalls().MultiGpuMode(hal->Current3D) == 0)
        return;
    const uint32_t gpus = hal->HwAdapter ? hal->HwAdapter->GpuCount : 1;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // GPU 0 is not a destination. With three GPUs the loop sends records for 1 and 2, and no more
    // than three are sent however many GPUs are reported.
    for (uint32_t i = 1; i < gpus && i < 4; ++i) {
        MULTI_GPU_SYNC_RECORD record{s, MULTI_GPU_SYNC_KIND | i << MULTI_GPU_SYNC_DEST_SHIFT};
        if (ops && ops->pfnMultiGpuSync)
            ops->pfnMultiGpuSync(hal, &record);
        if (!ringAfterLoop)
            WritePendingRingPacket(hal, s);
    }
    // The caller chooses the order: the packet follows the first copy in the loop, or comes once
    // after all of them, where another surface may supply it.
    if (ringAfterLoop)
        WritePendingRingPacket(hal, ringSurface ? ringSurface : s);
    s->GpuWord &= ~(GPU_WORD_VALID_MASK | GPU_WORD_SPLIT);
    SurfaceContextCalls().InvalidateBoundSurface(hal, s);
}

// ---- the linear copy of a tiled surface

namespace {

// The padded size of the lock hint: the surface at least as large as the engine's block minimums.
uint64_t PaddedSize(HAL_CONTEXT* hal, const HAL_SURFACE* s, uint32_t* minWidth, uint32_t* minHeight) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    *minHeight = ops && ops->pfnGetBlockAlignment4 ? ops->pfnGetBlockAlignment4(s->Format) : 0;
    *minWidth = ops && ops->pfnGetBlockAlignment16 ? ops->pfnGetBlockAlignment16(s->Format) : 0;
    // Worked out in 64 bits: an 8 x 8 surface at 32 bits with minimums of 16 x 16 gives 32 * 1 *
    // 16 * 16 / 8 = 1024 bytes. A depth of 0 counts as 1.
    return uint64_t{s->BitsPerPixel} * std::max(s->Depth, 1u) * std::max(s->Height, *minHeight) *
           std::max(s->Width, *minWidth) / 8;
}
// The surface's own memory and its size: its copy buffer, or its CPU address.
void* OwnMemory(const HAL_SURFACE* s, uint64_t* size) {
    // The copy buffer takes precedence, and its size must go with it, since CopyBounded relies on
    // the size to stay inside the block.
    if (s->CopyBuffer) {
        *size = s->CopyBufferSize;
        return s->CopyBuffer;
    }
    *size = s->Size;
    return s->CpuAddress;
}
void CopyBounded(void* to, uint64_t toSize, const void* from, uint64_t fromSize, uint64_t bytes) {
    // The smallest of the three limits wins: a target of 100 bytes, a source of 80 and a request
    // for 120 move 80. A null end or a zero count moves nothing, and memmove allows the blocks to
    // overlap.
    const uint64_t n = std::min({toSize, fromSize, bytes});
    if (to && from && n != 0)
        std::memmove(to, from, static_cast<size_t>(n));
}

uint32_t DownloadToCopy(HAL_CONTEXT* hal, HAL_SURFACE* s, const RECT* rect) {
    HAL_SURFACE* copy = s->LinearShadow;
    // On these chips the whole surface is blitted and the rectangle is not used. The copy takes
    // over the rotation bits first, so that both ends of the blit agree.
    if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy) {
        copy->Bits = (copy->Bits & ~SURFACE_BITS_ROTATION_MASK) | (s->Bits & SURFACE_BITS_ROTATION_MASK);
        WholeSurfaceBlt whole(s, copy, s->Width, s->Height, BLT_FLAG_PLAIN_COPY);
        BLT_REQUEST& blt = whole.Request;
        blt.SourceMemory = s->CpuAddress;
        return HalBlt(hal, &blt);
    }
    return DownloadTiledRect(hal, s, 0, rect, copy->CpuAddress, s->Format, 0, 0);
}

} // namespace

uint32_t LockThroughLinearCopy(HAL_CONTEXT* hal, HAL_SURFACE* s, const RECT* rect, void** outAddress) {
    if (outAddress)
        *outAddress = nullptr;
    if (!s || !IsLockRectInside(s, rect))
        return HAL_NOTHING_TO_DO;
    // A shadow left by an earlier lock is used again. UnlockLinearCopy keeps it while DeferredMark
    // is nonzero.
    if (!s->LinearShadow) {
        s->LockRect[0] = rect ? rect->left : 0;
        s->LockRect[1] = rect ? rect->top : 0;
        s->LockRect[2] = rect ? rect->right : 0;
        s->LockRect[3] = rect ? rect->bottom : 0;
        uint32_t kind = SURFACE_KIND_TEXTURE | (s->KindFlags & SURFACE_KIND_VOLUME);
        // These bits describe the copy being created. The refresh bit tested further down is the
        // one on the surface itself.
        if ((s->KindFlags & (SURFACE_KIND_CUBE | SURFACE_KIND_VOLUME)) || s->LevelCount > 1)
            kind |= SURFACE_KIND_REFRESH_LINEAR | SURFACE_KIND_LEVEL_COPY_BUFFERS;
        const uint32_t created = CreateLockCopy(hal, s, kind, std::max(s->Depth, 1u), 1, &s->LinearShadow);
        if (!s->LinearShadow)
            return created != HAL_OK ? created : HAL_NO_MEMORY;
        if (!s->LinearShadow->CpuAddress) {
            DestroyLockCopy(hal, s->LinearShadow);
            s->LinearShadow = nullptr;
            return created != HAL_OK ? created : HAL_NO_MEMORY;
        }
        HAL_SURFACE* copy = s->LinearShadow;
        // A tiled non-texture keeps its own pitches in the copy, where the copy's memory holds them.
        if (!(s->KindFlags & SURFACE_KIND_TEXTURE) && s->Pool == SURFACE_POOL_NONLOCAL &&
            uint64_t{s->AlignedPitch} * copy->AlignedHeight <= copy->Size) {
            // The size test above keeps the larger pitch from running past the copy: a pitch of
            // 512 over 64 aligned rows needs 32768 bytes.
            copy->Pitch = s->Pitch;
            copy->AlignedPitch = s->AlignedPitch;
        }
    }
    if ((s->Bits & SURFACE_BITS_FORMAT_BLT) && (s->KindFlags & SURFACE_KIND_RENDER_TARGET))
        HalFormatBlt(hal, s);

    HAL_SURFACE* copy = s->LinearShadow;
    const bool hint = (s->Bits & SURFACE_BITS_LOCK_HINT) != 0;
    if (!hint) {
        if (s->KindFlags & SURFACE_KIND_REFRESH_LINEAR) {
            // The content is downloaded only when marked stale, and the mark is taken back so a
            // repeated lock does not overwrite what the processor has written to the copy.
            s->KindFlags &= ~SURFACE_KIND_REFRESH_LINEAR;
            DownloadToCopy(hal, s, rect);
        }
    } else {
        DownloadToCopy(hal, s, rect);
        s->KindFlags &= ~SURFACE_KIND_REFRESH_LINEAR;
        uint32_t minWidth = 0, minHeight = 0;
        const uint64_t padded = PaddedSize(hal, s, &minWidth, &minHeight);
        uint64_t ownSize = 0;
        void* own = OwnMemory(s, &ownSize);
        // The padding buffer saves the surface's own bytes before the linear content overwrites
        // them. An existing buffer is not refilled, as own memory may already hold linear content
        // by then.
        if ((s->Width < minWidth || s->Height < minHeight) && !s->PaddingBuffer) {
            // The allocator takes a 32-bit size, so a larger one is refused before the cast could
            // cut it short. LockCount has not been raised yet, so this return has nothing to undo.
            if (padded > UINT32_MAX ||
                AllocTagged(static_cast<uint32_t>(padded), TAG_SURFACE, &s->PaddingBuffer) != HAL_OK) {
                s->PaddingBuffer = nullptr;
                return HAL_NO_MEMORY;
            }
            CopyBounded(s->PaddingBuffer, padded, own, ownSize, padded);
        }
        // Each copy moves at most the smaller block: the surface's own memory may be below the padded size.
        CopyBounded(own, ownSize, copy->CpuAddress, copy->Size, padded);
    }
    s->KindFlags &= ~SURFACE_KIND_CHANGED_SINCE_LINEAR;
    ++s->LockCount;

    void* address = nullptr;
    // With the hint, the processor works in the surface's own memory, which received the linear
    // content above. Without it, the address lies in the copy.
    if (hint) {
        if (s->CopyBuffer) {
            address = LockAt(s->CopyBuffer, LockRectOffset(s, rect, LockPitch(s)));
        } else {
            // Only the CPU address needs the wait here; the copy buffer is handed out without one.
            WaitForIdle(hal, nullptr);
            address = s->CpuAddress ? LockAt(s->CpuAddress, LockRectOffset(s, rect, LockPitch(s))) : nullptr;
        }
    } else {
        // Every chip hands out the rectangle's first texel (the copy's start only for a lock of the whole).
        address = LockAt(copy->CpuAddress, LockRectOffset(copy, rect, LockPitch(copy)));
    }
    if (!address) {
        // HalLock's failure path gives back only the allocation lock, so the count has to be
        // undone here.
        --s->LockCount;
        return HAL_NOTHING_TO_DO;
    }
    if (outAddress)
        *outAddress = address;
    return HAL_OK;
}

uint32_t UnlockLinearCopy(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    const bool readOnly = (s->LockFlags & SURFACE_LOCK_READ_ONLY) != 0;
    HAL_SURFACE* copy = s->LinearShadow;
    // Without a copy there is nothing to write back, and only the other GPUs are updated. The
    // pending ring packet is sent after the loop, taken from the first face when the texture has
    // one.
    if (!readOnly && !copy) {
        HAL_SURFACE* faceFirst = (s->KindFlags & SURFACE_KIND_TEXTURE) && s->FaceFirst ? s->FaceFirst : s;
        BroadcastSurfaceToGpus(hal, s, true, faceFirst);
        return HAL_OK;
    }
    if (s->LockCount != 0)
        --s->LockCount;
    if (!readOnly && copy) {
        if (s->Bits & SURFACE_BITS_LOCK_HINT) {
            uint32_t minWidth = 0, minHeight = 0;
            const uint64_t padded = PaddedSize(hal, s, &minWidth, &minHeight);
            uint64_t ownSize = 0;
            void* own = OwnMemory(s, &ownSize);
            // The order matters. The processor's data is first moved from own memory into the
            // copy, and only then are the saved bytes put back over it; the other way round would
            // lose what was written.
            CopyBounded(copy->CpuAddress, copy->Size, own, ownSize, padded);
            if (s->PaddingBuffer) {
                CopyBounded(own, ownSize, s->PaddingBuffer, padded, padded);
                FreeTagged(s->PaddingBuffer);
                s->PaddingBuffer = nullptr;
            }
        }
        // The write-back is skipped when the copy has no address or the probe rejects it.
        if (copy->CpuAddress && ProbeWritable(copy->CpuAddress)) {
            uint32_t flags[5] = {BLT_FLAG_PLAIN_COPY, 0, 0, 0, 0};
            BLT_REQUEST blt{};
            blt.Source = copy;
            blt.Target = s;
            blt.SourceMemory = copy->CpuAddress;
            blt.Flags = flags;
            HalTextureBlt(hal, &blt);
            if (s->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
                // The key is looked up on the copy but stored in the surface's Bits, and only then
                // is the alpha filled.
                uint8_t key = static_cast<uint8_t>(s->Bits & SURFACE_BITS_LOW_BYTE);
                if (GetOpaqueFormatKey(hal, copy, &key) == HAL_OK)
                    s->Bits = (s->Bits & ~SURFACE_BITS_LOW_BYTE) | key;
                FillOpaqueAlpha(hal, s);
            }
        }
    }
    s->KindFlags |= SURFACE_KIND_CHANGED_SINCE_LINEAR;
    // Dropping the copy also sets the refresh mark, so the next lock that makes a new copy
    // downloads the content first. With a nonzero DeferredMark, both copy and mark stay as they
    // are.
    if (copy && s->DeferredMark == 0) {
        DestroyLockCopy(hal, copy);
        s->KindFlags |= SURFACE_KIND_REFRESH_LINEAR;
        s->LinearShadow = nullptr;
    }
    return HAL_OK;
}

// ---- HalUnlock

uint32_t HalUnlock(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request) {
    if (!request || !request->Surface)
        return HAL_NOTHING_TO_DO;
    HAL_SURFACE* s = request->Surface;
    // The word starts at 0 and is set to 1 in every branch below, so a failing release still
    // reports that the unlock was carried out.
    if (request->Result)
        *request->Result = 0;
    auto done = [&] {
        if (request->Result)
            *request->Result = 1;
    };
    uint32_t result = HAL_OK;
    if (IsReadBackSurface(hal, s)) {
        // The shadow is dropped without a blit back, so this lock only lets the processor read the
        // back buffer.
        if (s->LinearShadow && s->DeferredMark == 0) {
            RESOURCE_RELEASE_REQUEST release{s->LinearShadow, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
            result = DestroyHalResource(hal, &release);
            s->LinearShadow = nullptr;
        }
        done();
        return result;
    }

    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const bool tiled = (s->KindFlags & SURFACE_KIND_TILED) != 0;
    HAL_SURFACE* target = s;
    if (s->KindFlags & SURFACE_KIND_TEXTURE) {
        // A lockable texture that is not tiled had its address computed directly, so it has no
        // view to release here.
        if (IsTileLockable(hal, s)) {
            if (tiled) {
                result = ReleaseLockShadow(hal, s);
                s->KindFlags |= SURFACE_KIND_CHANGED_SINCE_LINEAR;
            }
        } else if (tiled) {
            UnlockLinearCopy(hal, s);
            s->KindFlags |= SURFACE_KIND_CHANGED_SINCE_LINEAR;
        } else if ((SurfaceCaps(hal, HW_LIMIT_CAPS2) & kLockCaps2BlockShadow) && IsBlockSurfaceFormat(s->Format) &&
                   s->LinearShadow) {
            HAL_SURFACE* shadow = s->LinearShadow;
            // The first four values are laid out like a RECT and are passed as one. The last two
            // carry the depth range, from 0 to the aligned depth.
            const LONG box[6] = {
                0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height), 0, static_cast<LONG>(s->AlignedDepth)};
            uint32_t flags[5] = {BLT_FLAG_PLAIN_COPY, 0, 0, 0, 0};
            BLT_REQUEST blt{};
            blt.Source = shadow;
            blt.Target = s;
            blt.SourceMemory = shadow->CpuAddress;
            blt.SourceRect = reinterpret_cast<const RECT*>(box);
            blt.TargetRect = reinterpret_cast<const RECT*>(box);
            blt.Flags = flags;
            HalBlt(hal, &blt);
        }
        done();
    } else if (s->KindFlags & SURFACE_KIND_BUFFER) {
        result = UnmapBufferForCpu(hal, s);
        done();
    } else if (s->KindFlags & SURFACE_KIND_POOL_VIEW) {
        done();
    } else if (tiled) {
        if (HAL_SURFACE* companion = SecondFormatCompanion(s)) {
            // The companion holds what the processor wrote, so it is copied back. Both formats are
            // switched for the blit as in LockTiledSurface and restored afterwards.
            companion->State |= SURFACE_STATE_CONVERTING;
            s->Format = SURFACE_FORMAT_A4R4G4B4;
            companion->Format = SURFACE_FORMAT_A4R4G4B4;
            WholeSurfaceBlt whole(companion, s, s->Width, s->Height, kBltFlagsCompanion);
            BLT_REQUEST& blt = whole.Request;
            HalBlt(hal, &blt);
            HalResolveCompanion(hal, s);
            s->Format = SURFACE_FORMAT_YUY2;
            companion->Format = SURFACE_FORMAT_UYVY;
            // The lock count and the view were kept on the companion, so the release below must
            // work on it and not on the surface.
            target = companion;
        }
        if (target->Pool == SURFACE_POOL_NONLOCAL && (target->KindFlags & SURFACE_KIND_TILED) &&
            !(target->Flags3 & SURFACE_FLAG3_NONLOCAL_VIEW))
            UnlockLinearCopy(hal, target);
        else if (!((target->KindFlags & SURFACE_KIND_BACK_BUFFER) &&
                   TestGamePatchFlags(hal, 0, kPatchHighNoWait, kAppBackBufferKeepsShadow)))
            result = ReleaseLockShadow(hal, target);
        done();
    } else {
        if (s->Pool == SURFACE_POOL_LOCAL && Rotation(s) != 0 && ops && ops->pfnCommitLockView)
            ops->pfnCommitLockView(hal, s);
        done();
    }

    if (!(s->KindFlags & SURFACE_KIND_BUFFER)) {
        if (std::find(std::begin(kVideoFormats), std::end(kVideoFormats), s->Format) != std::end(kVideoFormats)) {
            s->Bits |= SURFACE_BITS_VIDEO_CONTENT;
            // The mark in Flags2 stays once set, while the one in Bits follows the current format
            // and is cleared below for other formats.
            s->Flags2 |= SURFACE_FLAG2_VIDEO_CONTENT;
        } else {
            s->Bits &= ~SURFACE_BITS_VIDEO_CONTENT;
        }
    }
    if (target != s)
        UnlockSurfaceAllocation(hal, target); // the companion's allocation lock of the lock view
    if (result != HAL_OK) {
        // The allocation lock is returned even after a failed release. An error from that call
        // takes precedence over the earlier one.
        const uint32_t unlocked = UnlockSurfaceAllocation(hal, s);
        return unlocked != HAL_OK ? unlocked : result;
    }
    // The blit to the resampled companion runs after the view has been released, and only if that
    // succeeded.
    if (s->Resampled && (s->Flags2 & SURFACE_FLAG2_RESAMPLED_STALE) && !(LowPatch(hal) & kPatchNoResampledWrite)) {
        WholeSurfaceBlt whole(s, s, s->Width, s->Height, kBltFlagsResampledBack);
        BLT_REQUEST& blt = whole.Request;
        HalSurfaceBlt(hal, &blt);
        s->Flags2 |= SURFACE_FLAG2_RESAMPLED_STALE;
    }
    return UnlockSurfaceAllocation(hal, s);
}

// ---- transfers

uint32_t HalTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request)
        return RE_NOT_SUPPORTED;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    auto engine = [&]() -> uint32_t {
        // The sync is emitted before each engine attempt, also when the engine then declines and
        // the processor takes over.
        SurfaceContextCalls().EmitSync(hal, kLockSyncBeforeTransfer);
        return ops && ops->pfnTransfer ? ops->pfnTransfer(hal, request) : RE_NOT_SUPPORTED;
    };
    // A download the engine leaves to the processor (no staging buffer on a device context, or the CPU-blit
    // setting) is copied here.
    auto download = [&]() -> uint32_t {
        const uint32_t result = engine();
        return result == RE_NOT_SUPPORTED ? CpuTransfer(hal, request) : result;
    };
    switch (request->TransferKind) {
        case 1:
        case 2:
            return engine();
        case 3:
            // A caller that already has the source in memory needs no engine. This test comes
            // first, so the size limits below do not apply to it.
            if (request->SourceMemory)
                return CpuTransfer(hal, request);
            // Small surfaces are refused: 16 pixels at 32 bits with a pitch of 64 bytes are below
            // the 128-byte minimum. HalLock accepts this answer for a back buffer and hands out
            // the shadow all the same.
            if (!request->Source || request->Source->AlignedPitch < kReadBackMinPitch ||
                request->Source->Height < kReadBackMinRows)
                return RE_NOT_SUPPORTED;
            return download();
        case 4:
            return CpuTransfer(hal, request);
        case 5:
            return request->SourceMemory ? CpuTransfer(hal, request) : download();
        case 6:
        // Unlike kind 5, these kinds have no fallback to the processor when the engine declines.
        case 7:
            return request->SourceMemory ? CpuTransfer(hal, request) : engine();
        default:
            return RE_NOT_SUPPORTED;
    }
}

namespace {

// Offset, Pitch and RowBytes are in bytes. Rows counts pixel rows or, for block formats, rows of
// blocks.
struct TransferSide {
    uint64_t Offset = 0;
    uint64_t Pitch = 0;
    uint64_t RowBytes = 0;
    uint64_t Rows = 0;
};

// The layout of one side: block formats in rows of 4 x 4 blocks, others in pixels.
TransferSide DescribeSide(uint32_t kind, uint32_t width, uint32_t bitsPerPixel, uint64_t pitch, const RECT& rect,
                          const RECT& rowsRect) {
    TransferSide side;
    if (kind & SURFACE_KIND_BLOCKS) {
        const uint64_t blockBytes = (kind & SURFACE_KIND_BLOCK4) ? 8 : 16;
        // For block formats the pitch comes from the width and the pitch argument is not used.
        // Width 64 with 8-byte blocks gives 128, so a rectangle at left 4 and top 8 starts at 2 *
        // 128 + 1 * 8 = 264.
        side.Pitch = (uint64_t{width} + 3) / 4 * blockBytes;
        side.Offset = uint64_t(rect.top / 4) * side.Pitch + uint64_t(rect.left / 4) * blockBytes;
        side.RowBytes = (uint64_t(rowsRect.right - rowsRect.left) + 3) / 4 * blockBytes;
        side.Rows = uint64_t(rect.bottom - rect.top) / 4;
    } else {
        side.Pitch = pitch;
        side.Offset = uint64_t(rect.left) * bitsPerPixel / 8 + uint64_t(rect.top) * pitch;
        // The row length comes from the rectangle passed as rowsRect and is rounded up to whole
        // bytes: 3 pixels of 4 bits make 12 bits, so 2 bytes.
        side.RowBytes = (uint64_t(rowsRect.right - rowsRect.left) * bitsPerPixel + 7) / 8;
        side.Rows = uint64_t(rect.bottom - rect.top);
    }
    return side;
}

// Unlike IsLockRectInside, this accepts an empty rectangle. CpuTransfer then finds no bytes to
// copy and answers HAL_OK.
bool RectInsideOf(const RECT& r, const HAL_SURFACE* s) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= int64_t{s->Width} &&
           r.bottom <= int64_t{s->Height};
}

} // namespace

uint32_t CpuTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return HAL_NOTHING_TO_DO;
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    const uint32_t kind = request->TransferKind;
    // For kinds 3 and 4 the target's allocation is not locked, and the same flag decides at the
    // end whether there is a lock to return.
    const bool lockTarget = kind != 3 && kind != 4;
    if (LockSurfaceAllocation(hal, source, SURFACE_LOCK_READ_ONLY) != HAL_OK)
        return HAL_NO_MEMORY;
    if (lockTarget && LockSurfaceAllocation(hal, target, SURFACE_LOCK_WRITE_ONLY) != HAL_OK) {
        // The source is already locked at this point and must be given back before leaving.
        UnlockSurfaceAllocation(hal, source);
        return HAL_NO_MEMORY;
    }
    // This replaces the caller's source address in the request. It runs after the allocation lock,
    // so the address read is the one valid under that lock.
    if (source->Pool == SURFACE_POOL_LOCAL && !source->LinearShadow)
        request->SourceMemory = source->CpuAddress;

    const RECT wholeSource{0, 0, static_cast<LONG>(source->Width), static_cast<LONG>(source->Height)};
    const RECT wholeTarget{0, 0, static_cast<LONG>(target->Width), static_cast<LONG>(target->Height)};
    const RECT& sourceRect = request->SourceRect ? *request->SourceRect : wholeSource;
    const RECT& targetRect = request->TargetRect ? *request->TargetRect : wholeTarget;
    uint8_t* targetBase =
        kind == 4 ? static_cast<uint8_t*>(target->CpuAddress) : reinterpret_cast<uint8_t*>(target->LegacyHandle);
    const uint32_t targetKind = kind == 4 ? target->KindFlags : source->KindFlags;
    const uint32_t targetWidth = kind == 4 ? target->Width : source->Width;
    const uint8_t* sourceBase = static_cast<const uint8_t*>(request->SourceMemory);
    uint32_t result = HAL_OK;
    // Only kind 4 describes the target by its own layout. Other kinds write to the memory in
    // LegacyHandle, arranged like the source but with the target's pitch for formats without
    // blocks.
    const HAL_SURFACE* targetLayout = kind == 4 ? target : source;
    if (!targetBase || !sourceBase || !RectInsideOf(sourceRect, source) || !RectInsideOf(targetRect, targetLayout)) {
        result = HAL_NOTHING_TO_DO;
    } else {
        const TransferSide to =
            DescribeSide(targetKind, targetWidth, source->BitsPerPixel, target->Pitch, targetRect, sourceRect);
        const TransferSide from = DescribeSide(source->KindFlags, source->Width, source->BitsPerPixel,
                                               source->AlignedPitch, sourceRect, sourceRect);
        const uint64_t rows = to.Rows;
        const uint64_t rowBytes = to.RowBytes;
        if (rows != 0 && rowBytes != 0) {
            // One copy is possible only when the rows leave no gap on either side: 100 rows of 256
            // bytes with both pitches at 256 go as 25600 bytes. With any gap, a single copy would
            // overwrite the bytes between the rows.
            if (rowBytes == to.Pitch && to.Pitch == from.Pitch) {
                std::memcpy(targetBase + to.Offset, sourceBase + from.Offset, static_cast<size_t>(rows * rowBytes));
            } else {
                for (uint64_t row = 0; row < rows; ++row)
                    std::memcpy(targetBase + to.Offset + row * to.Pitch, sourceBase + from.Offset + row * from.Pitch,
                                static_cast<size_t>(rowBytes));
            }
        }
    }
    if (lockTarget)
        UnlockSurfaceAllocation(hal, target);
    UnlockSurfaceAllocation(hal, source);
    return result;
}

uint32_t DownloadTiledRect(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t level, const RECT* rect, void* buffer,
                           uint32_t bufferFormat, uint32_t extra1, uint32_t extra2) {
    if (!s)
        return HAL_OK;
    if (level != 0) {
        // Levels are counted from the first face's head, not from the surface passed in: level 2
        // takes two steps along NextLevel. A chain that is too short ends the call without writing
        // anything.
        HAL_SURFACE* head = s->FaceFirst ? s->FaceFirst : s;
        for (uint32_t i = 0; i < level && head; ++i)
            head = head->NextLevel;
        s = head;
        if (!s)
            return HAL_OK;
    }
    const RECT whole{0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height)};
    const RECT area = rect ? *rect : whole;
    bool locked = false;
    const void* memory;
    // A copy buffer is read without an allocation lock. Otherwise the CPU address is read only
    // after the lock, and locked records whether there is one to return.
    if (s->CopyBuffer) {
        memory = s->CopyBuffer;
    } else {
        locked = LockSurfaceAllocation(hal, s, SURFACE_LOCK_READ_ONLY) == HAL_OK;
        memory = s->CpuAddress;
    }
    // The surface's image is the source, the caller's buffer the one target of a stretch description.
    const bool plain = (s->Bits & SURFACE_BITS_NO_TILED_TRANSFER) != 0;
    SURFACE_MEM_DESC source{};
    DescribeSurfaceMemory(s, &source);
    source.Address = static_cast<uint8_t*>(const_cast<void*>(memory));
    source.Height = plain ? s->Height : s->AlignedHeight;
    source.Pitch = plain ? s->Pitch : s->AlignedPitch;
    const uint32_t bufferBits = SurfaceFormatBitsPerPixel(bufferFormat);
    // The target starts as a copy of the source description, so the fields not touched below
    // agree. It is then turned into an untiled image in the caller's buffer.
    SURFACE_MEM_DESC target = source;
    target.Format = bufferFormat;
    target.Tiled = 0;
    target.Flags &= ~SURFACE_KIND_TILED;
    target.Address = static_cast<uint8_t*>(buffer);
    target.SecondAddress = nullptr;
    if (s->KindFlags & SURFACE_KIND_BLOCKS)
        target.Pitch = bufferBits * s->Width / 8;
    else if (hal && hal->Kind == HAL_CONTEXT_KIND_SHARED && bufferFormat != s->Format)
        target.Pitch = bufferBits * s->Width;
    else
        target.Pitch = s->AlignedPitch;
    target.Extra = extra1;
    (void)extra2;
    STRETCH_BLT_DESC desc{};
    const int32_t rectWords[4] = {area.left, area.top, area.right, area.bottom};
    FillStretchSource(hal, &desc, &source, rectWords);
    ONE_TARGET_STRETCH one;
    // Source and target use the same rectangle, so a pixel keeps its surface position in the
    // buffer. The buffer must therefore be laid out for the whole surface, even when only a part
    // is fetched.
    SetOneTargetStretch(&desc, &one, target, rectWords);
    if (hal && hal->ResourceEngine && TestSurfaceBit(hal->ResourceEngine, s->SurfaceId))
        ClearSurfaceBit(hal->ResourceEngine, s->SurfaceId);
    // Without a buffer or source memory this step is left out, and the method still answers
    // HAL_OK.
    if (buffer && memory)
        CheckBltSupport(hal, &desc, nullptr);
    if (locked)
        UnlockSurfaceAllocation(hal, s);
    return HAL_OK;
}
