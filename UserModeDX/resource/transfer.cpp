// Transfers between memory pools: processor copies, one 2D-engine copy, or DMA pieces through a linear
// temporary in video memory and the staging buffer of the adapter-shared record (or straight into the caller's
// pinned pages), each DMA packet behind the transfer serialisation.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Request kinds.
constexpr uint32_t kKindCpuCopy = 1;      // A's CPU memory to B's
constexpr uint32_t kKindCpuCopyOther = 2; // the same; A read through the second GPU's mapping
constexpr uint32_t kKindDownloadTiled = 3;
constexpr uint32_t kKindDownloadTiledStaged = 4;
constexpr uint32_t kKindDownloadLinear = 5;
constexpr uint32_t kKindToTemporary = 6;
constexpr uint32_t kKindFromTemporary = 7;

constexpr uint32_t kFeatureDmaAperture = 0x100; // the DMA engine reaches the aperture (chip types 9 and 11)
constexpr uint32_t kGpuMaskSecond = 2;

// 2D copy packet.
constexpr uint32_t kCopyWord = 0x44000348;
constexpr uint32_t kCopyKeyBits = 0x5000;
constexpr uint32_t kRopShift = 16;
constexpr uint32_t kRopMask = 0xFF;
constexpr uint32_t kDepth16 = 0, kDepth32 = 1, kDepth32Alpha2 = 2;
constexpr uint32_t kDepthTiled = 4; // added to the depth code of a tiled surface (descriptor bit 0x40000)
constexpr uint32_t kAlphaMask2Bit = 0xC0000000;
constexpr uint32_t kAlphaMaskIndex = 3;  // pixel format masks: red, green, blue, alpha
constexpr uint32_t kAddressNotLocal = 1; // 2D address word: not in local memory
constexpr uint32_t kReserveCopy = 16;
constexpr uint32_t kReserveTemporaryCopy = 12;

// Registers around 2D copies.

// DMA pieces.
constexpr uint32_t kDmaPiece = 0x70000000;
constexpr uint32_t kDmaUnitShift = 4; // units of 16 bytes
constexpr uint32_t kDmaRemainderRound = 31;
constexpr uint32_t kDmaRemainderMask = 0x0FFFFFFE;
constexpr uint32_t kMegabyteShift = 20, kFourMegabyteShift = 22;
constexpr uint32_t kDmaLocal = 2, kDmaAperture = 1;
constexpr uint32_t kPatchDmaSource = 62, kPatchDmaTarget = 63;
constexpr uint32_t kCloseWord0 = 0xE0000000, kCloseWord1 = 0x61000000;
constexpr uint32_t kLeadWordUpload = 0x68000000;
constexpr uint32_t kWordsPerPiece = 4;
constexpr uint32_t kReserveDirect = 6, kReservePass = 16, kReserveUpload = 18;

// The transfer serialisation.
constexpr uint32_t kSyncWaitFirst = SyncWaitWord(128);
constexpr uint32_t kSyncWait = SyncWaitWord(512);
constexpr uint32_t kRegister2050 = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);
constexpr uint32_t kFlush2050Late = 0x80000001, kFlush2050 = 0x80000000;

// Classes of reservations.
constexpr uint32_t kClass2D = 6, kClassDma = 3;

// The temporary and the pinning.
constexpr uint32_t kTemporaryAlignment = 128;
constexpr uint32_t kTemporaryRowAlignment = 64;
constexpr uint32_t kLockCopyAlignment = 32;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageOffsetMask = kPageBytes - 1;
constexpr uint32_t kSyncEngineBefore = 0, kSyncEngineAfter = 1;

// The resampled source brought up to date first.
constexpr uint32_t kResampledNewer = 0x2; // second flag word
constexpr uint32_t kResampledBltFlags = 0x06080100;

HW_GPU_INFO* Gpu(HAL_CONTEXT* hal, uint32_t index = 0) {
    HW_ADAPTER* hw = hal->HwAdapter;
    return hw && hw->GpuInfo && index < std::max<uint32_t>(hw->GpuCount, 1) ? &hw->GpuInfo[index] : nullptr;
}
uint32_t TransferChipType(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = Gpu(hal);
    return gpu ? gpu->Head.ChipType : 0;
}
bool FeatureDmaAperture(HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->FeatureWord && (*hal->HwAdapter->FeatureWord & kFeatureDmaAperture);
}
// The current 3D context works on the second GPU only.
bool OnSecondGpu(HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->GpuCount > 1 && hal->Current3D &&
           hal->Current3D->gpuMask == kGpuMaskSecond;
}

uint32_t* TransferReserve(HAL_CONTEXT* hal, uint32_t words, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{words, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK)
        return nullptr;
    return at;
}
void TransferCommit(HAL_CONTEXT* hal, uint32_t words) {
    CmdBufCommit(hal, &words);
}

uint32_t SurfaceAddress(const HAL_SURFACE* s) {
    return static_cast<uint32_t>(s->AlignedAddress);
}

// ---- the 2D copy

// Depth code of a surface in the 2D copy's descriptor; false for depths the engine has no code for.
bool DepthCode(const HAL_SURFACE* s, uint32_t* code) {
    if (s->BitsPerPixel == 16) {
        *code = kDepth16;
        return true;
    }
    if (s->BitsPerPixel == 32) {
        *code = s->PixelFormat.Masks[kAlphaMaskIndex] == kAlphaMask2Bit ? kDepth32Alpha2 : kDepth32;
        return true;
    }
    return false;
}
uint32_t AddressWord2D(const HAL_SURFACE* s) {
    return SurfaceAddress(s) | (s->Pool != SURFACE_POOL_LOCAL ? kAddressNotLocal : 0);
}
uint32_t Descriptor2D(const HAL_SURFACE* s, uint32_t depth) {
    const bool tiled = (s->KindFlags & SURFACE_KIND_TILED) != 0;
    return (depth + (tiled ? kDepthTiled : 0)) << 16 | (tiled ? s->AlignedPitch : s->Pitch);
}
uint32_t Rop(const BLT_REQUEST* r) {
    return r->Flags ? (r->Flags[BLT_FLAGS_ROP] >> 16) & kRopMask : 0xCC;
}

// ---- DMA pieces

uint32_t RemainderUnits(uint32_t bytes) {
    return (((bytes + kDmaRemainderRound) >> kDmaUnitShift) & kDmaRemainderMask) - 1;
}
// Bytes the engine really moves for `bytes` in pieces of 2^shift: whole pieces, the remainder rounded up to 32.
uint64_t MovedBytes(uint32_t bytes, uint32_t shift) {
    const uint32_t remainder = bytes & ((1u << shift) - 1);
    return uint64_t(bytes - remainder) + (remainder ? (uint64_t(remainder) + kDmaRemainderRound) & ~uint64_t(31) : 0);
}

// Where a piece's patch entry points: a surface, or the temporary by its allocation handle; none leaves the
// word as written.
struct PatchTarget {
    HAL_SURFACE* surface = nullptr;
    const VIDMEM_ALLOCATION* allocation = nullptr;
    uint32_t base = 0; // allocation offset of running offset 0
    bool Present() const { return surface || allocation; }
};

bool AddPatch(HAL_CONTEXT* hal, const PatchTarget& target, uint32_t offset, uint32_t driverId, const uint32_t* packet,
              const uint32_t* word) {
    if (!target.Present())
        return true;
    CMDBUF_ALLOCATION_REQUEST reference{};
    if (target.surface) {
        reference.IsHandle = 0;
        reference.Surface = target.surface;
    } else {
        reference.IsHandle = 1;
        reference.Handle = target.allocation->hAllocation;
    }
    reference.AllocationOffset = target.base + offset;
    reference.DriverId = driverId;
    reference.Packet = packet;
    reference.PatchWord = word;
    return CmdBufAddAllocation(hal, &reference) != CMDBUF_NO_INDEX;
}

// The DMA pieces of `bytes` in pieces of 2^shift bytes, source and destination words advancing from `source`
// and `target`, patch offsets advancing from `patchOffset`. The number of words, or 0 when a patch entry was
// refused.
struct DmaRun {
    uint32_t bytes;
    uint32_t shift;
    uint32_t source, target; // address words of the first piece
    uint32_t patchOffset;
    PatchTarget sourcePatch, targetPatch;
};
uint32_t WritePieces(HAL_CONTEXT* hal, const uint32_t* packet, uint32_t* at, const DmaRun& run) {
    const uint32_t pieceBytes = 1u << run.shift;
    uint32_t n = 0;
    for (uint32_t done = 0; done < run.bytes;) {
        const uint32_t left = run.bytes - done;
        const uint32_t bytes = std::min(left, pieceBytes);
        const uint32_t units = bytes == pieceBytes ? (pieceBytes >> kDmaUnitShift) - 1 : RemainderUnits(bytes);
        at[n] = kDmaPiece | units;
        at[n + 1] = run.source + done;
        at[n + 2] = run.target + done;
        at[n + 3] = 0;
        if (!AddPatch(hal, run.sourcePatch, run.patchOffset + done, kPatchDmaSource, packet, at + n + 1) ||
            !AddPatch(hal, run.targetPatch, run.patchOffset + done, kPatchDmaTarget, packet, at + n + 2))
            return 0;
        n += kWordsPerPiece;
        done += bytes;
    }
    return n;
}
uint32_t WriteClose(uint32_t* at) {
    at[0] = kCloseWord0;
    at[1] = kCloseWord1;
    return 2;
}

// ---- the request

struct Transfer {
    HAL_CONTEXT* hal;
    BLT_REQUEST* request;
    HAL_SURFACE* a; // read
    HAL_SURFACE* b; // written
    uint32_t kind;
    uint32_t width, height;
    uint32_t aLeft, aTop, bLeft, bTop;
    bool bracket;
    bool feature;
};

bool TransferRectInside(int64_t left, int64_t top, int64_t right, int64_t bottom, const HAL_SURFACE* s) {
    return left >= 0 && top >= 0 && left < right && top < bottom && right <= int64_t{s->Width} &&
           bottom <= int64_t{s->Height};
}

// The one 2D copy of a kind outside 1 to 7.
uint32_t PlainCopy(Transfer& t) {
    uint32_t depthA = 0, depthB = 0;
    if (!DepthCode(t.a, &depthA) || !DepthCode(t.b, &depthB))
        return RE_NOT_SUPPORTED;
    if (EngineRestoreIfDue(t.hal) != RE_OK)
        return RE_NO_SPACE;
    uint32_t* at = TransferReserve(t.hal, kReserveCopy, kClass2D);
    if (!at)
        return RE_NO_SPACE;
    HW_GPU_INFO* gpu = Gpu(t.hal);
    const bool keyed = t.request->Flags && (t.request->Flags[BLT_FLAGS_MAIN] & BLT_FLAG_SOURCE_KEY);
    uint32_t n = 0;
    if (t.bracket)
        n += OpenAgpBracket(gpu, at);
    at[n++] = kCopyWord | Rop(t.request) << kRopShift | (keyed ? kCopyKeyBits : 0);
    at[n++] = AddressWord2D(t.b);
    at[n++] = Descriptor2D(t.b, depthB);
    at[n++] = AddressWord2D(t.a);
    at[n++] = Descriptor2D(t.a, depthA);
    if (keyed)
        at[n++] = t.request->Flags[BLT_FLAGS_SOURCE_KEY];
    at[n++] = t.aTop << 16 | t.aLeft;
    at[n++] = t.bTop << 16 | t.bLeft;
    at[n++] = t.height << 16 | t.width;
    TransferCommit(t.hal, n);
    if (t.bracket)
        CloseAgpBracket(t.hal, gpu);
    return RE_OK;
}

// Kinds 1 and 2: one block on the CPU once the GPU is idle.
uint32_t CpuCopy(Transfer& t) {
    const uint32_t bytes = t.request->TransferBytes;
    if (bytes > t.a->Size || bytes > t.b->Size)
        return RE_BAD_REQUEST;
    const uint8_t* from = static_cast<const uint8_t*>(t.a->CpuAddress);
    uint8_t* to = static_cast<uint8_t*>(t.b->CpuAddress);
    if (OnSecondGpu(t.hal)) {
        HW_GPU_INFO* second = Gpu(t.hal, 1);
        const uintptr_t base = second ? second->LocalMemoryBase : 0;
        if (t.kind == kKindCpuCopyOther)
            from = base ? reinterpret_cast<const uint8_t*>(base + SurfaceAddress(t.a)) : nullptr;
        else
            to = base ? reinterpret_cast<uint8_t*>(base + SurfaceAddress(t.b)) : nullptr;
    }
    if (!from || !to)
        return RE_NOT_SUPPORTED;
    WaitForIdle(t.hal, nullptr);
    if (bytes)
        std::memmove(to, from, bytes);
    return RE_OK;
}

// The temporary of kinds 3 and 4; freed on every exit once made.
struct Temporary {
    HAL_CONTEXT* hal = nullptr;
    VIDMEM_ALLOCATION record{};
    UMD_ALLOCATION_DATA request{};
    bool made = false;
    uint32_t Gpu() const { return static_cast<uint32_t>(request.AlignedAddress); }
    uint32_t Create(HAL_CONTEXT* h, uint32_t bytes) {
        hal = h;
        request.SegmentKind = UMD_SEGMENT_LOCAL;
        request.Size = bytes;
        request.Alignment = kTemporaryAlignment;
        request.Allocation = &record;
        const uint32_t result = CreateVideoMemory(hal, &request);
        made = result == HAL_OK;
        return result;
    }
    ~Temporary() {
        if (made)
            FreeVideoMemory(hal, &record);
    }
};

// Kinds 3 and 4, first part: the 2D copy of A's rectangle (always addressed as tiled) into the temporary.
uint32_t CopyToTemporary(Transfer& t, const Temporary& temporary, uint32_t temporaryPitch) {
    uint32_t depth = 0;
    if (t.a->BitsPerPixel == 16)
        depth = kDepth16;
    else if (t.a->BitsPerPixel == 32)
        depth = kDepth32;
    else
        return RE_NOT_SUPPORTED;
    if (EngineRestoreIfDue(t.hal) != RE_OK)
        return RE_NO_SPACE;
    uint32_t* at = TransferReserve(t.hal, kReserveTemporaryCopy + (t.bracket ? AGP_BRACKET_WORDS : 0), kClass2D);
    if (!at)
        return RE_NO_SPACE;
    HW_GPU_INFO* gpu = Gpu(t.hal);
    uint32_t n = 0;
    if (t.bracket)
        n += OpenAgpBracket(gpu, at);
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = 0;
    at[n++] = kCopyWord | Rop(t.request) << kRopShift;
    at[n++] = temporary.Gpu();
    at[n++] = depth << 16 | temporaryPitch;
    at[n++] = AddressWord2D(t.a);
    at[n++] = (depth + kDepthTiled) << 16 | t.a->AlignedPitch;
    at[n++] = t.aTop << 16 | t.aLeft;
    at[n++] = 0;
    at[n++] = t.height << 16 | t.width;
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = gpu ? gpu->Saved1D24 : 0;
    TransferCommit(t.hal, n);
    if (t.bracket)
        CloseAgpBracket(t.hal, gpu);
    return RE_OK;
}

// Releases a pinning on every exit once made.
struct Pin {
    HAL_CONTEXT* hal = nullptr;
    VIDMEM_PIN_RECORD record{};
    ~Pin() {
        if (record.Pinned)
            SendVidMemFreeEscape(hal, &record);
    }
};

// The direct path of kind 3: the temporary straight into the caller's pinned pages, a completion marker
// polled within the platform's bound. RE_NOT_SUPPORTED when the pages could not be pinned (the staged path
// follows).
uint32_t DirectPath(Transfer& t, const Temporary& temporary, uint8_t* lockCopy, uint32_t bytes) {
    HW_GPU_INFO* gpu = Gpu(t.hal, OnSecondGpu(t.hal) ? 1 : 0);
    Pin pin;
    pin.hal = t.hal;
    pin.record.CpuAddress = lockCopy;
    pin.record.Bytes = bytes;
    const uintptr_t first = reinterpret_cast<uintptr_t>(lockCopy);
    pin.record.Pages = static_cast<uint32_t>(((first + bytes - 1) / kPageBytes) - (first / kPageBytes) + 1);
    if (SendVidMemAllocEscape(t.hal, &pin.record) != 1)
        return RE_NOT_SUPPORTED;
    const uint32_t bus = pin.record.BusAddress + static_cast<uint32_t>(first & kPageOffsetMask);

    volatile const uint8_t* lastTemporary =
        reinterpret_cast<const uint8_t*>(gpu->LocalMemoryBase + temporary.Gpu() + bytes - 1);
    volatile uint8_t* lastTarget = lockCopy + bytes - 1;

    WaitForIdle(t.hal, nullptr);
    uint32_t syncKind = kSyncEngineBefore;
    HwSyncEngine(t.hal, &syncKind);
    // The marker: the last destination byte is made to differ from what the DMA will write there.
    *lastTarget = static_cast<uint8_t>(~*lastTemporary);

    uint32_t* at = TransferReserve(t.hal, (bytes >> kFourMegabyteShift) * kWordsPerPiece + kReserveDirect, kClassDma);
    if (!at)
        return RE_NO_SPACE;
    DmaRun run{};
    run.bytes = bytes;
    run.shift = kFourMegabyteShift;
    run.source = temporary.Gpu() | kDmaLocal;
    run.target = bus | kDmaAperture;
    if (temporary.record.hAllocation != 0)
        run.sourcePatch.allocation = &temporary.record;
    // The destination is the pinned pages, no allocation: its word stays as written.
    uint32_t n = WritePieces(t.hal, at, at, run);
    if (n == 0) {
        TransferCommit(t.hal, 0);
        return RE_NO_SPACE;
    }
    n += WriteClose(at + n);
    TransferCommit(t.hal, n);

    const uint8_t expected = *lastTemporary;
    CmdBufKickoff(t.hal);
    bool seen = false;
    for (uint32_t poll = 0; poll < SYNC_WAIT_MAX_POLLS && !seen; ++poll)
        seen = *lastTarget == expected;
    if (!seen) {
        // The engine did not get there: nothing may be released while it could still write.
        WaitForIdle(t.hal, nullptr);
        return RE_FAILURE;
    }
    return RE_OK;
}

// The staged loop of kinds 3 (not direct), 4 and 5, and kind 6's one pass. `source` is what the DMA reads:
// the temporary (kinds 3 and 4) or A; its first byte's address and patch target.
struct Staged {
    uint32_t bytes;      // to move
    uint32_t rowSize;    // bytes per row in the source
    uint32_t rowBytes;   // bytes per row that reach B
    uint32_t rowSkip;    // bytes before the row's first byte in the source row
    uint32_t sourceBase; // address of the source's first byte
    PatchTarget sourcePatch;
};
uint32_t StagedLoop(Transfer& t, const Staged& s, ADAPTER_SHARED_RECORD* shared, uint8_t* lockCopy) {
    const bool toTemporary = t.kind == kKindToTemporary;
    uint32_t piece = s.bytes;
    if (!toTemporary) {
        // Whole rows that fit the staging buffer, also once the last piece is rounded up.
        uint32_t rows = std::min(s.bytes, shared->StagingBytes) / s.rowSize;
        while (rows != 0 && MovedBytes(rows * s.rowSize, kMegabyteShift) > shared->StagingBytes)
            --rows;
        if (rows == 0)
            return RE_NOT_SUPPORTED;
        piece = std::min(s.bytes, rows * s.rowSize);
    }
    uint32_t writeOffset = t.a->BytesPerPixel * t.bLeft + t.b->Pitch * t.bTop;
    uint32_t running = 0;
    uint32_t remaining = s.bytes;
    while (remaining != 0) {
        uint32_t* at = TransferReserve(t.hal, (piece >> kMegabyteShift) * kWordsPerPiece + kReservePass, kClassDma);
        if (!at)
            return RE_NO_SPACE;
        uint32_t n = EmitTransferSync(t.hal, at);
        DmaRun run{};
        run.bytes = piece;
        run.shift = kMegabyteShift;
        run.source = (s.sourceBase + running) | kDmaLocal;
        run.patchOffset = running;
        run.sourcePatch = s.sourcePatch;
        if (toTemporary) {
            // A into the temporary B, both by their allocations.
            run.target = (SurfaceAddress(t.b) + running) | (t.feature ? kDmaAperture : 0);
            run.targetPatch.surface = t.b;
            run.targetPatch.base = HalSurfaceAllocationOffset(t.b);
        } else {
            // Every pass lands at the start of the staging buffer, which no allocation entry names.
            run.target = shared->StagingGpu | (t.feature ? kDmaAperture : 0);
        }
        const uint32_t pieces = WritePieces(t.hal, at, at + n, run);
        if (pieces == 0) {
            TransferCommit(t.hal, 0);
            return RE_NO_SPACE;
        }
        n += pieces;
        n += WriteClose(at + n);
        TransferCommit(t.hal, n);
        WaitForIdle(t.hal, nullptr);

        if (!toTemporary) {
            const uint8_t* from = static_cast<const uint8_t*>(shared->StagingCpu);
            const uint32_t rows = piece / s.rowSize;
            if (s.rowBytes == s.rowSize && s.rowSize == t.b->Pitch && s.rowSkip == 0) {
                std::memcpy(lockCopy + writeOffset, from, piece);
            } else {
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(lockCopy + writeOffset + r * t.b->Pitch, from + r * s.rowSize + s.rowSkip, s.rowBytes);
            }
            writeOffset += rows * t.b->Pitch;
        }
        running += piece;
        remaining -= piece;
        if (remaining != 0 && remaining < piece)
            piece = remaining;
    }
    uint32_t syncKind = kSyncEngineAfter;
    HwSyncEngine(t.hal, &syncKind);
    return RE_OK;
}

// Kind 7: the temporary A into B, queued without a wait.
uint32_t Upload(Transfer& t) {
    const uint32_t bytes = t.request->TransferBytes;
    uint32_t* at = TransferReserve(t.hal, (bytes >> kMegabyteShift) * kWordsPerPiece + kReserveUpload, kClassDma);
    if (!at)
        return RE_NO_SPACE;
    uint32_t n = 0;
    at[n++] = kLeadWordUpload;
    n += EmitTransferSync(t.hal, at + n);
    DmaRun run{};
    run.bytes = bytes;
    run.shift = kMegabyteShift;
    run.source = SurfaceAddress(t.a) | (t.feature ? kDmaAperture : 0);
    run.target = SurfaceAddress(t.b) | kDmaLocal;
    run.sourcePatch.surface = t.a;
    run.sourcePatch.base = HalSurfaceAllocationOffset(t.a);
    run.targetPatch.surface = t.b;
    run.targetPatch.base = HalSurfaceAllocationOffset(t.b);
    const uint32_t pieces = WritePieces(t.hal, at, at + n, run);
    if (pieces == 0) {
        TransferCommit(t.hal, 0);
        return RE_NO_SPACE;
    }
    n += pieces;
    n += WriteClose(at + n);
    TransferCommit(t.hal, n);
    CmdBufKickoff(t.hal);
    return RE_OK;
}

// A resampled source whose companion holds newer content is brought up to date from it first.
void RefreshResampledSource(HAL_CONTEXT* hal, HAL_SURFACE* a) {
    if (!(a->KindFlags & SURFACE_KIND_RESAMPLED) || !a->Resampled || !(a->Flags2 & kResampledNewer))
        return;
    const RECT whole{0, 0, static_cast<LONG>(a->Width), static_cast<LONG>(a->Height)};
    uint32_t flags[BLT_FLAGS_WORDS] = {kResampledBltFlags, 0, 0, 0, 0};
    BLT_REQUEST blt{};
    blt.Source = a;
    blt.Target = a;
    blt.SourceRect = &whole;
    blt.TargetRect = &whole;
    blt.Flags = flags;
    const uint32_t rotation = a->Bits & SURFACE_BITS_ROTATION_MASK;
    a->Bits &= ~SURFACE_BITS_ROTATION_MASK;
    HalSurfaceBlt(hal, &blt);
    a->Bits = (a->Bits & ~SURFACE_BITS_ROTATION_MASK) | rotation;
}

// Kinds 3 to 5: downloads into B's system-memory copy.
uint32_t Download(Transfer& t) {
    auto* shared =
        t.hal->Kind == HAL_CONTEXT_KIND_SHARED ? static_cast<ADAPTER_SHARED_RECORD*>(t.hal->AdapterShared) : nullptr;
    // Without the object context's staging buffer the caller copies on the CPU.
    if (!shared || shared->StagingBytes == 0 || !shared->StagingCpu)
        return RE_NOT_SUPPORTED;
    uint8_t* lockCopy = t.kind == kKindDownloadTiledStaged ? static_cast<uint8_t*>(t.b->CpuAddress)
                                                           : reinterpret_cast<uint8_t*>(t.b->LegacyHandle);
    if (!lockCopy)
        return RE_NOT_SUPPORTED;
    const uint32_t rowBytes = static_cast<uint32_t>(uint64_t{t.a->BitsPerPixel} * t.width / 8);
    if (rowBytes == 0)
        return RE_BAD_REQUEST;
    // Every row written into B stays inside B's rows.
    const uint64_t writeOffset = uint64_t{t.a->BytesPerPixel} * t.bLeft + uint64_t{t.b->Pitch} * t.bTop;
    if (writeOffset + uint64_t{t.height - 1} * t.b->Pitch + rowBytes > uint64_t{t.b->Pitch} * t.b->Height)
        return RE_BAD_REQUEST;

    Staged s{};
    s.rowBytes = rowBytes;
    if (t.kind == kKindDownloadLinear) {
        // A's rows at A's pitch: the DMA moves whole rows, the CPU takes the rectangle's bytes of each.
        s.rowSize = t.a->Pitch;
        s.rowSkip = static_cast<uint32_t>(uint64_t{t.a->BitsPerPixel} * t.aLeft / 8);
        if (s.rowSize == 0 || s.rowSkip + rowBytes > s.rowSize)
            return RE_BAD_REQUEST;
        const uint64_t bytes = uint64_t{s.rowSize} * t.height;
        const uint64_t start = uint64_t{s.rowSize} * t.aTop;
        if (bytes > UINT32_MAX || start + MovedBytes(static_cast<uint32_t>(bytes), kMegabyteShift) > t.a->Size)
            return RE_BAD_REQUEST;
        s.bytes = static_cast<uint32_t>(bytes);
        if (MovedBytes(s.rowSize, kMegabyteShift) > shared->StagingBytes)
            return RE_NOT_SUPPORTED; // not one row fits the staging buffer
        t.request->TransferBytes = s.bytes;
        s.sourceBase = SurfaceAddress(t.a) + static_cast<uint32_t>(start);
        s.sourcePatch.surface = t.a;
        s.sourcePatch.base = HalSurfaceAllocationOffset(t.a) + static_cast<uint32_t>(start);
        return StagedLoop(t, s, shared, lockCopy);
    }

    // Kinds 3 and 4: A's rectangle into a linear temporary first.
    const uint32_t temporaryPitch = (rowBytes + kTemporaryRowAlignment - 1) & ~(kTemporaryRowAlignment - 1);
    const uint64_t bytes = uint64_t{temporaryPitch} * t.height;
    if (bytes > UINT32_MAX)
        return RE_BAD_REQUEST;
    t.request->TransferBytes = static_cast<uint32_t>(bytes);
    if (MovedBytes(temporaryPitch, kMegabyteShift) > shared->StagingBytes)
        return RE_NOT_SUPPORTED; // not one row fits the staging buffer
    Temporary temporary;
    if (const uint32_t result = temporary.Create(t.hal, static_cast<uint32_t>(bytes)); result != HAL_OK)
        return result;
    if (const uint32_t result = CopyToTemporary(t, temporary, temporaryPitch); result != RE_OK)
        return result;

    HW_GPU_INFO* gpu = Gpu(t.hal, OnSecondGpu(t.hal) ? 1 : 0);
    const bool direct = t.kind == kKindDownloadTiled && t.feature && rowBytes % kTemporaryRowAlignment == 0 &&
                        (reinterpret_cast<uintptr_t>(lockCopy) & (kLockCopyAlignment - 1)) == 0 && t.bLeft == 0 &&
                        t.bTop == 0 && t.b->Pitch == temporaryPitch && gpu && gpu->LocalMemoryBase != 0;
    if (direct) {
        const uint32_t result = DirectPath(t, temporary, lockCopy, static_cast<uint32_t>(bytes));
        if (result != RE_NOT_SUPPORTED)
            return result;
        // The pages could not be pinned: the staging buffer serves instead.
    }
    s.rowSize = temporaryPitch;
    s.bytes = static_cast<uint32_t>(bytes);
    s.sourceBase = temporary.Gpu();
    if (temporary.record.hAllocation != 0)
        s.sourcePatch.allocation = &temporary.record;
    return StagedLoop(t, s, shared, lockCopy);
}

} // namespace

uint32_t EmitTransferSync(HAL_CONTEXT* hal, uint32_t* at) {
    HW_GPU_INFO* gpu = hal ? Gpu(hal) : nullptr;
    const uint32_t chip = gpu ? gpu->Head.ChipType : 0;
    const uint32_t last = gpu ? gpu->LastSyncValue : 0;
    uint32_t n = 0;
    if (UmdChipTraits(chip).EngineApertureBracket) {
        at[n++] = kSyncWaitFirst;
        at[n++] = last;
    }
    at[n++] = kRegister2050;
    at[n++] = UmdChipTraits(chip).LateEngineFlush ? kFlush2050Late : kFlush2050;
    at[n++] = kSyncWait;
    at[n++] = last;
    at[n++] = kRegister2050;
    at[n++] = EngineCalls().EmitImage2050(hal);
    at[n++] = kSyncWait;
    at[n++] = last;
    return n;
}

uint32_t ResourceEngineTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target)
        return RE_BAD_REQUEST;
    Transfer t{};
    t.hal = hal;
    t.request = request;
    t.a = request->Source;
    t.b = request->Target;
    t.kind = request->TransferKind;
    t.bracket = t.kind != kKindDownloadTiled && UmdChipTraits(TransferChipType(hal)).EngineApertureBracket &&
                t.b->Pool == SURFACE_POOL_NONLOCAL;
    t.feature = FeatureDmaAperture(hal);

    // The size of every copy and B's origin from B's rectangle (whole B without one), A's origin from A's.
    const RECT wholeB{0, 0, static_cast<LONG>(t.b->Width), static_cast<LONG>(t.b->Height)};
    const RECT& rb = request->TargetRect ? *request->TargetRect : wholeB;
    const int64_t aLeft = request->SourceRect ? request->SourceRect->left : 0;
    const int64_t aTop = request->SourceRect ? request->SourceRect->top : 0;
    const int64_t width = int64_t{rb.right} - rb.left, height = int64_t{rb.bottom} - rb.top;
    if (!TransferRectInside(rb.left, rb.top, rb.right, rb.bottom, t.b) ||
        !TransferRectInside(aLeft, aTop, aLeft + width, aTop + height, t.a))
        return RE_BAD_REQUEST;
    t.width = static_cast<uint32_t>(width);
    t.height = static_cast<uint32_t>(height);
    t.aLeft = static_cast<uint32_t>(aLeft);
    t.aTop = static_cast<uint32_t>(aTop);
    t.bLeft = static_cast<uint32_t>(rb.left);
    t.bTop = static_cast<uint32_t>(rb.top);

    if (hal->Settings && hal->Settings[DS_VKTDW_UseCPUBlt] != 0)
        return RE_NOT_SUPPORTED;
    if (request->TransferBytes == 0) {
        if (t.a->Size == 0 && t.a->KindFlags == 0)
            return RE_OK;
        request->TransferBytes = t.a->BytesPerPixel * t.height * t.width;
    }

    switch (t.kind) {
        case kKindCpuCopy:
        case kKindCpuCopyOther:
            return CpuCopy(t);
        case kKindDownloadTiled:
        case kKindDownloadTiledStaged:
        case kKindDownloadLinear:
            RefreshResampledSource(hal, t.a);
            return Download(t);
        case kKindToTemporary:
        case kKindFromTemporary: {
            RefreshResampledSource(hal, t.a);
            // The pieces (the last rounded up to 32 bytes) stay inside both surfaces.
            const uint32_t bytes = request->TransferBytes;
            const uint64_t moved = MovedBytes(bytes, kMegabyteShift);
            if (moved > t.a->Size || moved > t.b->Size)
                return RE_BAD_REQUEST;
            if (t.kind == kKindFromTemporary)
                return Upload(t);
            Staged s{};
            s.bytes = bytes;
            s.rowSize = bytes;
            s.sourceBase = SurfaceAddress(t.a);
            s.sourcePatch.surface = t.a;
            s.sourcePatch.base = HalSurfaceAllocationOffset(t.a);
            return StagedLoop(t, s, nullptr, nullptr);
        }
        default:
            return PlainCopy(t);
    }
}
