// Flips and queued frames of rows 0 and 1: the flip-control word and the process-wide flip ring index, the
// display start address of the scanned surface (panning, tiles, quarter turns, overrides), the controller
// packets with the patch entry of the start address, the register writes of row 0, and the count of frames
// the GPU has not finished.
#include <algorithm>
#include <array>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_words.h"

namespace {

constexpr uint32_t FLIP_IMMEDIATE = 0x8; // FLIP_REQUEST::Flags bit 3

constexpr uint32_t FLIP_KIND_TILED = 0x2;
constexpr uint32_t FORMAT_A2R10G10B10 = 8262;
constexpr uint32_t ROTATION_QUARTER = 16;
constexpr uint32_t ROTATION_THREE_QUARTERS = 19;
constexpr uint32_t PACKET_CLASS_REGISTERS = 1;
constexpr uint32_t CONTROLLER_PACKET_DWORDS = 6;
constexpr uint32_t ENGINE_SYNC_PACKET_DWORDS = 5;
constexpr uint32_t TRIPLE_BUFFER_MIN = 3;
constexpr uint32_t FORCED_TRIPLE_PATCH_BIT = 0x400000; // game-patch word 0L bit 22
constexpr uint32_t APP_IDLE_AFTER_FLIP_A = 76;
constexpr uint32_t APP_IDLE_AFTER_FLIP_B = 287;
constexpr uint32_t FLIP_LISTENER_EVENT_WRITTEN = 4;
constexpr uint32_t FLIP_LISTENER_MASK_WRITTEN = 0x6000000;
constexpr uint32_t FLAG2_RESOLVE_ON_FLIP = 0x2;
constexpr uint32_t RESOLVE_FLAGS_ROW0 = 0x2000100;
constexpr uint32_t SCAN_OUT_FLAGS_COPY = 0x6000100;
constexpr uint32_t SCAN_OUT_FLAGS_RESOLVE = 0x6080100;
constexpr uint32_t DISPLAY_START_VALID = 0x80000000;

// The register words of one controller's packet.
struct ControllerWords {
    uint32_t ControlHeader;
    uint32_t StartHeader;
    uint32_t Wait;
    uint32_t PatchClass;
    uint32_t Register; // row 0: the start register's dword index in the register window
};
constexpr ControllerWords kControllers[HW_DISPLAY_CONTROLLERS] = {
    {FLIP_CONTROL_HEADER_1, FLIP_START_HEADER_1, FLIP_WAIT_1, PATCH_OR_LOW28_FIRST, R_0081C0_FLIP0_START / 4},
    {FLIP_CONTROL_HEADER_2, FLIP_START_HEADER_2, FLIP_WAIT_2, PATCH_OR_LOW28_LAST, R_0081B0_FLIP1_START / 4},
};

// The ring index every flip of the process shares: -1, or 0 to 2.
int32_t g_flipRingIndex = 0;

HW_GPU_INFO* FlipFirstGpu(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount && hal->HwAdapter->GpuInfo ? hal->HwAdapter->GpuInfo
                                                                                        : nullptr;
}

uint32_t Controller(const HAL_CONTEXT* hal, const HW_GPU_INFO& gpu) {
    return gpu.SourceController[hal->ViewIndex < HW_VIEW_COUNT ? hal->ViewIndex : 0];
}

bool ShowsController(const HAL_CONTEXT* hal, const HW_GPU_INFO& gpu, uint32_t k) {
    return gpu.DualController == HW_DUAL_CONTROLLERS || Controller(hal, gpu) == k;
}

void AdvanceRingIndex(uint32_t controlWord) {
    if (controlWord == FLIP_CONTROL_TRIPLE || controlWord == FLIP_CONTROL_SWAP_PAIR)
        g_flipRingIndex = (g_flipRingIndex + 1) % 3;
    else
        g_flipRingIndex = -1;
}

// Two applications get an idle GPU after each flip when their game profile asks for it.
void WaitIdleAfterFlipForApplication(HAL_CONTEXT* hal) {
    if (TestGamePatchFlags(hal, 0, GAME_PATCH_2H_APP_CASES, APP_IDLE_AFTER_FLIP_A) ||
        TestGamePatchFlags(hal, 0, GAME_PATCH_2H_APP_CASES, APP_IDLE_AFTER_FLIP_B))
        WaitForIdle(hal, nullptr);
}

void NotifyWritten(HAL_SURFACE* surface) {
    NotifySurfaceListeners(surface, FLIP_LISTENER_EVENT_WRITTEN,
                           reinterpret_cast<void*>(uintptr_t{FLIP_LISTENER_MASK_WRITTEN}));
}

// A whole-surface copy of source into target with the flag word, through the surface blit (resolving a
// resampled companion) or the front end.
void FlipCopyWhole(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, bool resolve) {
    const RECT whole{0, 0, static_cast<LONG>(source->Width), static_cast<LONG>(source->Height)};
    uint32_t flags[BLT_FLAGS_WORDS] = {resolve ? SCAN_OUT_FLAGS_RESOLVE : SCAN_OUT_FLAGS_COPY, 0, 0, 0, 0};
    BLT_REQUEST blt{};
    blt.Source = source;
    blt.Target = target;
    blt.SourceRect = &whole;
    blt.TargetRect = &whole;
    blt.Flags = flags;
    if (resolve)
        HalSurfaceBlt(hal, &blt);
    else
        HalBlt(hal, &blt);
}

// The content step of a row-1 flip: the surface the display will scan. A surface kept with a 16-bit scan-out
// shadow is converted into it; a resampled companion is resolved into its surface; otherwise the surface's
// listeners learn that it was written (unless it is already the front surface).
HAL_SURFACE* PrepareScanOut(HAL_CONTEXT* hal, HAL_SURFACE* previous, HAL_SURFACE* next, bool resolve) {
    if (next->Flags2 & SURFACE_FLAG2_FORMAT_SHADOW) {
        HAL_SURFACE* shadow = PrepareScanOutShadow(hal, next);
        if (shadow) {
            FlipCopyWhole(hal, next, shadow, resolve);
            return shadow;
        }
    }
    if (resolve)
        FlipCopyWhole(hal, next, next, true);
    else if (previous != next)
        NotifyWritten(next);
    return next;
}

} // namespace

void ResetFlipRingIndex() {
    g_flipRingIndex = 0;
}

int32_t FlipRingIndex() {
    return g_flipRingIndex;
}

uint32_t FlipRingBits(HAL_CONTEXT* hal, uint32_t wide) {
    if (g_flipRingIndex < 0)
        return 0;
    const HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    const uint32_t shift = wide && gpu && UmdChipTraits(gpu->Head.ChipType).WideFlipRing ? 29 : 28;
    return static_cast<uint32_t>(g_flipRingIndex + 1) << shift;
}

namespace {

// The start offset; the engine sync takes the tiled form whatever the surface's layout.
uint32_t StartOffset(HAL_CONTEXT* hal, const HAL_SURFACE* surface, uint32_t controller, bool tiledForm) {
    const HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!gpu || !surface || controller >= HW_DISPLAY_CONTROLLERS)
        return 0;
    const HW_DISPLAY_CONTROLLER& c = gpu->Controllers[controller];
    const uint32_t rotation = (surface->Bits & SURFACE_BITS_ROTATION_MASK) >> SURFACE_BITS_ROTATION_SHIFT;
    const bool turned = rotation == ROTATION_QUARTER || rotation == ROTATION_THREE_QUARTERS;
    const uint32_t pitch = turned && surface->LevelLayout ? surface->LevelLayout->TurnedPitch : surface->Pitch;
    const uint32_t bpp = surface->BytesPerPixel;
    if (tiledForm || (surface->KindFlags & FLIP_KIND_TILED)) {
        // Whole tiles only: the tile column in 4 KB steps, the row of tiles by its rows of the scan pitch. A
        // tile table not yet filled counts as one-pixel tiles.
        const uint32_t b = bpp < HW_TILE_BYTES_PER_PIXEL_MAX ? bpp : 0;
        uint32_t tileWidth =
            surface->BitsPerPixel ? gpu->TileTable[HW_TILE_WIDTH_BYTES + b] * 8 / surface->BitsPerPixel : 0;
        uint32_t tileRows = gpu->TileTable[HW_TILE_ROWS + b];
        tileWidth = tileWidth ? tileWidth : 1;
        tileRows = tileRows ? tileRows : 1;
        return ((c.PanX / tileWidth) << 12) + (c.PanY / tileRows) * tileRows * pitch;
    }
    return c.PanX * bpp + c.PanY * pitch;
}

} // namespace

uint32_t FlipStartOffset(HAL_CONTEXT* hal, const HAL_SURFACE* surface, uint32_t controller) {
    return StartOffset(hal, surface, controller, false);
}

uint32_t ChooseFlipControlWord(HAL_CONTEXT* hal, const FLIP_REQUEST* request, uint32_t swapPair) {
    if (request->Flags & FLIP_IMMEDIATE)
        return FLIP_CONTROL_IMMEDIATE;
    if (swapPair)
        return FLIP_CONTROL_SWAP_PAIR;
    if (EngineSetting(hal, DS_VKTDW_FlipTripleBufferEnable) != 0 && request->Interval >= TRIPLE_BUFFER_MIN)
        return FLIP_CONTROL_TRIPLE;
    return FLIP_CONTROL_PLAIN;
}

uint32_t WriteFlipPacket(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t controller, uint32_t controlWord,
                         const FLIP_PACKET_OPTIONS& options) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!gpu || !surface || controller >= HW_DISPLAY_CONTROLLERS)
        return RE_BAD_REQUEST;
    const ControllerWords& words = kControllers[controller];
    const HW_DISPLAY_CONTROLLER& c = gpu->Controllers[controller];
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{CONTROLLER_PACKET_DWORDS, PACKET_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &request) != 0 || !at) {
        uint32_t none = 0;
        CmdBufCommit(hal, &none);
        return RE_NO_SPACE;
    }
    uint32_t n = 0;
    if (options.Prefix)
        at[n++] = FLIP_PREFIX;
    at[n++] = words.ControlHeader;
    at[n++] = controlWord;
    at[n++] = words.StartHeader;
    const uint32_t ring = options.RingBits;
    HAL_SURFACE* overrideSurface = options.OverrideSurfaces ? c.OverrideSurface : nullptr;
    if (c.OverrideActive && !options.OverrideSurfaces) {
        at[n++] = c.StartOverride + ring; // a value the display code gave: written as given
    } else {
        // The start lies in a surface's allocation: the word holds the ring bits, the patch adds the address.
        HAL_SURFACE* scanned = c.OverrideActive && overrideSurface ? overrideSurface : surface;
        const uint32_t offset = c.OverrideActive && overrideSurface ? 0 : options.StartOffset;
        at[n] = ring;
        CMDBUF_ALLOCATION_REQUEST reference{};
        reference.Surface = scanned;
        reference.AllocationOffset = HalSurfaceAllocationOffset(scanned) + offset;
        reference.DriverId = words.PatchClass;
        reference.Packet = at;
        reference.PatchWord = &at[n];
        if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
            uint32_t none = 0;
            CmdBufCommit(hal, &none);
            return RE_NOT_SUPPORTED;
        }
        ++n;
    }
    if (!options.NoWait)
        at[n++] = words.Wait;
    CmdBufCommit(hal, &n);
    return RE_OK;
}

uint32_t ResourceEngineFlip(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!hal || !request || !request->Next || !gpu)
        return RE_BAD_REQUEST;
    HAL_SURFACE* previous = request->Current;
    HAL_SURFACE* next = request->Next;
    const bool resolve = next->Resampled && (next->Flags2 & FLAG2_RESOLVE_ON_FLIP);
    const bool forced = (hal->GamePatch[GAME_PATCH_0_LOW] & FORCED_TRIPLE_PATCH_BIT) != 0;
    const bool immediate = (request->Flags & FLIP_IMMEDIATE) != 0;

    // The 10-bit scan-out follows the new surface's format.
    gpu->ScanOut10Bit = next->Format == FORMAT_A2R10G10B10 ? 1 : 0;

    // The control word and the ring index.
    uint32_t controlWord = ChooseFlipControlWord(hal, request, 0);
    if (forced) {
        gpu->FlipStateWord |= HW_FLIP_STATE_FORCED_TRIPLE;
        controlWord = FLIP_CONTROL_TRIPLE;
    } else {
        gpu->FlipStateWord &= ~HW_FLIP_STATE_FORCED_TRIPLE;
    }
    AdvanceRingIndex(controlWord);

    // The content: a scan-out shadow is converted, a resampled companion resolved; otherwise the listeners learn
    // that the surface was written.
    HAL_SURFACE* scanned = PrepareScanOut(hal, previous, next, resolve);

    EngineCalls().BlitGpuOverlayAndRecord(hal, scanned);
    EmitSync3D(hal, 1);

    // One packet per controller that shows this context's source.
    for (uint32_t k = 0; k < HW_DISPLAY_CONTROLLERS; ++k) {
        if (!ShowsController(hal, *gpu, k))
            continue;
        const uint32_t word = immediate && gpu->Controllers[k].ImmediateDisable ? 0 : controlWord;
        FLIP_PACKET_OPTIONS options{};
        options.Prefix = forced ? 1 : 0;
        options.NoWait = controlWord == FLIP_CONTROL_IMMEDIATE || forced ? 1 : 0;
        options.RingBits = FlipRingBits(hal, 1);
        options.StartOffset = FlipStartOffset(hal, scanned, k);
        if (WriteFlipPacket(hal, scanned, k, word, options) != RE_OK)
            return RE_NO_SPACE;
    }

    WaitIdleAfterFlipForApplication(hal);

    // The frame's sync record, so that finished frames can be counted.
    if (hal->ResourceEngine && hal->ResourceEngine->FrameSync)
        HwIssueSyncRecord(hal, hal->ResourceEngine->FrameSync);
    if (hal->Current3D && hal->Current3D->shaderSupport)
        hal->Current3D->shaderSupport->frameCounter += 1;
    return RE_OK;
}

uint32_t ResourceEngineFlipFamily0(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!hal || !request || !request->Next || !gpu)
        return RE_BAD_REQUEST;
    HAL_SURFACE* next = request->Next;
    // Without the display registers mapped into the process nothing can be written.
    if (!gpu->DisplayRegisters)
        return RE_NO_SPACE;
    if (next->Resampled && (next->Flags2 & FLAG2_RESOLVE_ON_FLIP)) {
        const RECT whole{0, 0, static_cast<LONG>(next->Width), static_cast<LONG>(next->Height)};
        uint32_t flags[BLT_FLAGS_WORDS] = {RESOLVE_FLAGS_ROW0, 0, 0, 0, 0};
        BLT_REQUEST blt{};
        blt.Source = next;
        blt.Target = next;
        blt.SourceRect = &whole;
        blt.TargetRect = &whole;
        blt.Flags = flags;
        HalSurfaceBlt(hal, &blt);
    } else {
        NotifyWritten(next);
    }
    const uint32_t start = GetSurfaceAttribute(next, SURFACE_ATTR_ADDRESS) | DISPLAY_START_VALID;
    for (uint32_t k = 0; k < HW_DISPLAY_CONTROLLERS; ++k) {
        if (hal->ViewIndex == k || gpu->DualController == HW_DUAL_CONTROLLERS)
            gpu->DisplayRegisters[kControllers[k].Register] = start;
    }
    return RE_OK;
}

uint32_t QueuedFrames(uint32_t issued, uint32_t completed) {
    return issued >= completed ? issued - completed : issued - completed - 1;
}

uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT* hal, uint32_t* count) {
    if (!hal || !count)
        return RE_BAD_REQUEST;
    SYNC_RECORD* record = hal->ResourceEngine ? hal->ResourceEngine->FrameSync : nullptr;
    if (!record) {
        *count = 0;
        return RE_OK;
    }
    HwQuerySyncRecord(hal, record);
    *count = QueuedFrames(record->IssuedCounter, record->CompletedValue);
    return RE_OK;
}

uint32_t ResourceEngineGetQueuedFrameCountFamily0(HAL_CONTEXT*, uint32_t* count) {
    if (count)
        *count = 0;
    return RE_OK;
}

uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT* hal, uint32_t* count) {
    if (!hal || !count)
        return RE_BAD_REQUEST;
    if (*count == 0)
        SyncSubmittedBuffers(hal);
    SYNC_RECORD* record = hal->HwAdapter ? hal->HwAdapter->AdapterSyncRecord : nullptr;
    if (!record) {
        *count = 0;
        return RE_OK;
    }
    HwQuerySyncRecord(hal, record);
    *count = QueuedFrames(record->IssuedCounter, record->CompletedValue);
    return RE_OK;
}

uint32_t ResourceEngineEmitEngineSync(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!hal || !gpu)
        return RE_BAD_REQUEST;
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
    HAL_SURFACE* front = shared ? shared->FrontSurface : nullptr;
    // The packets go to GPU 0 only; the caller's GPU mask comes back afterwards.
    const uint32_t savedMask = hal->Current3D ? hal->Current3D->gpuMask : 1;
    SetGpuMask(hal, 1);
    uint32_t result = RE_OK;
    for (uint32_t k = 0; k < HW_DISPLAY_CONTROLLERS && front && result == RE_OK; ++k) {
        if (!ShowsController(hal, *gpu, k))
            continue;
        const ControllerWords& words = kControllers[k];
        const HW_DISPLAY_CONTROLLER& c = gpu->Controllers[k];
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{ENGINE_SYNC_PACKET_DWORDS, PACKET_CLASS_REGISTERS, &at, 0};
        if (CmdBufReserve(hal, &request) != 0 || !at) {
            result = RE_NO_SPACE;
            break;
        }
        at[0] = words.ControlHeader;
        at[1] = 0;
        at[2] = words.StartHeader;
        if (c.OverrideActive) {
            at[3] = c.StartOverride;
        } else {
            at[3] = 0;
            CMDBUF_ALLOCATION_REQUEST reference{};
            reference.Surface = front;
            reference.AllocationOffset = HalSurfaceAllocationOffset(front) + StartOffset(hal, front, k, true);
            reference.DriverId = words.PatchClass;
            reference.Packet = at;
            reference.PatchWord = &at[3];
            if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
                uint32_t none = 0;
                CmdBufCommit(hal, &none);
                result = RE_NO_SPACE;
                break;
            }
        }
        at[4] = words.Wait;
        uint32_t n = ENGINE_SYNC_PACKET_DWORDS;
        CmdBufCommit(hal, &n);
    }
    SetGpuMask(hal, savedMask);
    return result;
}

// ---- the multi-GPU flip

namespace {

constexpr uint32_t FLAG2_SWAP_CANDIDATE = 0x4000000;
constexpr uint32_t GPU_WORD_SPLIT_ROW = 0xFFFF;
constexpr uint32_t GPU_WORD_VALID_FIRST = 0x10000;   // bits 16 to 19: per-GPU content
constexpr uint32_t GPU_WORD_VALID_OTHERS = 0xE0000;  // GPUs 1 to 3
constexpr uint32_t GPU_WORD_SPLIT = 0x100000;        // two GPUs drew it from the split row on
constexpr uint32_t GPU_WORD_WHOLE = 0x400000;        // the merge copies the whole surface
constexpr uint32_t GPU_WORD_MERGE_BITS = 0x1F0000;   // bits 16 to 20
constexpr uint32_t FLIP_GPU_WORD_MARKERS = 0x800000; // GPU-select markers recorded
constexpr uint32_t FLIP_GPU_WORD_ADAPTER_MARKER = 0x1000000;
constexpr uint32_t FLIP_OWNER_MARKER_SHIFT = 24;
constexpr uint32_t FLIP_OWNER_MARKER_MASK = 0xF000000;
constexpr uint32_t MODE_ALTERNATE_FRAMES = 1;
constexpr uint32_t MODE_SPLIT = 2;
constexpr uint32_t MODE_FORCED = 3;
constexpr uint32_t FLIP_FLAG_ACCESS_SET = 0x1; // MultiGpuFlipFlags: the first multi-GPU flip has run
constexpr uint32_t FLIP_SYNC_KIND_AFTER_COPY = 2;
// The merge request's mode field (bits 16 and 17): from the row number to the end, or the whole surface.
constexpr uint32_t MERGE_MODE_FROM_ROW = 1u << 16;
constexpr uint32_t MERGE_MODE_WHOLE = 2u << 16;

// The first multi-GPU flip lets every GPU write the shared surfaces: the adapter-wide access word of this GPU.
void OpenSurfaceAccess(HAL_CONTEXT* hal, RESOURCE_ENGINE* engine) {
    if (engine->MultiGpuFlipFlags & FLIP_FLAG_ACCESS_SET)
        return;
    auto* shared = static_cast<ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
    if (shared && shared->AdapterWide && shared->GpuIndex < ADAPTER_WIDE_GPUS) {
        if (uint32_t* word = shared->AdapterWide->SurfaceAccess[shared->GpuIndex]) {
            shared->SavedAccessValue = *word;
            *word = SURFACE_ACCESS_ALL_GPUS;
            HwPrepareSurfaceAccess(hal, word);
        }
    }
    engine->AccessOverride = 1;
    engine->MultiGpuFlipFlags |= FLIP_FLAG_ACCESS_SET;
}

// Step 1: the scanned surface's content drawn by two GPUs is merged onto the GPU that scans out (or waited for),
// and its merge bits are cleared. A flip that hands its start to the direct ring leaves the surface's recorded
// markers to the ring entry instead of writing them to the ring now. True when there was content to merge.
bool MergeScannedSurface(HAL_CONTEXT* hal, HAL_SURFACE* x, bool ringPath) {
    const uint32_t w = x->GpuWord;
    if (!(w & GPU_WORD_SPLIT) || !(w & GPU_WORD_VALID_FIRST))
        return false;
    const bool whole = (w & GPU_WORD_WHOLE) != 0;
    if (EngineSetting(hal, DS_VKTDW_MULTIG_Skip_FMerge) == 0) {
        const uint32_t mode = whole ? MERGE_MODE_WHOLE : (MERGE_MODE_FROM_ROW | (w & GPU_WORD_SPLIT_ROW));
        MULTI_GPU_SYNC_RECORD record{x, mode | 1u << MULTI_GPU_SYNC_DEST_SHIFT | 0u << MULTI_GPU_SYNC_SOURCE_SHIFT};
        const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
        if (ops && ops->pfnMultiGpuSync)
            ops->pfnMultiGpuSync(hal, &record);
    } else {
        WaitSurfaceGpuFences(hal, x, 1);
        if (EngineSetting(hal, DS_VKTDW_Use_SmartCPUSync) != 0) {
            const uint32_t mask = hal->Current3D ? hal->Current3D->gpuMask : 1;
            for (uint32_t g = 0; g < RESOURCE_ENGINE_MAX_GPUS; ++g) {
                if (!(mask & (1u << g)))
                    continue;
                EmitSync3D(hal, FLIP_SYNC_KIND_AFTER_COPY);
                x->RingPacket[g] = EmitGpuSelectPacket(hal, 1u << g);
            }
            x->OwnerWord = (x->OwnerWord & ~FLIP_OWNER_MARKER_MASK) | ((mask & 0xF) << FLIP_OWNER_MARKER_SHIFT);
            x->GpuWord |= FLIP_GPU_WORD_MARKERS;
        } else {
            WaitForIdle(hal, nullptr);
        }
    }
    // A marked surface goes to the direct ring now, unless the flip's ring entry carries its marker.
    if (x->GpuWord & FLIP_GPU_WORD_MARKERS) {
        if (!ringPath)
            WriteDirectRing(hal, x->RingPacket, (x->OwnerWord & FLIP_OWNER_MARKER_MASK) >> FLIP_OWNER_MARKER_SHIFT);
        x->GpuWord &= ~FLIP_GPU_WORD_MARKERS;
        x->OwnerWord &= ~FLIP_OWNER_MARKER_MASK;
    }
    if (whole) {
        x->GpuWord &= ~GPU_WORD_MERGE_BITS;
    } else {
        x->GpuWord &= ~GPU_WORD_VALID_FIRST;
        if (!(x->GpuWord & GPU_WORD_VALID_OTHERS))
            x->GpuWord &= ~GPU_WORD_SPLIT;
    }
    return true;
}

} // namespace

namespace {

constexpr uint32_t PRESENT_SURFACE_POOL = 2; // local video memory
constexpr uint32_t APP_RING_START_RECORD = 132;

// The three multi-GPU flips share one body; these are their differences.
enum class MultiFlip {
    Alternate, // FlipMultiGpu: mask 2 after an even frame; mode 3 keeps the GPU mask through the flip
    Triple,    // FlipMultiGpuTripleBuffer: present surfaces and the record exchange for chains of 2
    Steady,    // FlipMultiGpuTripleBufferSteady: chains of 3 or more
};

// The words a record keeps when the records of a flip chain are exchanged: what ties it to its chain and to the
// runtime's resource, and the saved copy of its own record.
struct RecordIdentity {
    HAL_SURFACE* FaceFirst;
    HAL_SURFACE* NextLevel;
    HAL_SURFACE* PreviousLevel;
    HAL_SURFACE* NextAttachment;
    HAL_SURFACE* PreviousAttachment;
    HAL_SURFACE* SubResources[SURFACE_SUBRESOURCES];
    uint32_t ResourceHandle;
    uint32_t AllocationHandle;
    uint32_t KernelResourceHandle;
    void* SavedImage;
};

RecordIdentity IdentityOf(const HAL_SURFACE& s) {
    RecordIdentity id{s.FaceFirst, s.NextLevel,      s.PreviousLevel,    s.NextAttachment,       s.PreviousAttachment,
                      {},          s.ResourceHandle, s.AllocationHandle, s.KernelResourceHandle, s.SavedImage};
    std::copy(std::begin(s.SubResources), std::end(s.SubResources), std::begin(id.SubResources));
    return id;
}

// Gives record `to` the contents of `from` under its own identity words. A current-allocation pointer that
// named the embedded allocation of `from` names the embedded allocation of `to`.
void TakeRecord(HAL_SURFACE* to, const HAL_SURFACE& from, const RecordIdentity& id) {
    std::memcpy(static_cast<void*>(to), &from, sizeof from);
    if (from.CurrentAllocation == &from.Allocation)
        to->CurrentAllocation = &to->Allocation;
    to->FaceFirst = id.FaceFirst;
    to->NextLevel = id.NextLevel;
    to->PreviousLevel = id.PreviousLevel;
    to->NextAttachment = id.NextAttachment;
    to->PreviousAttachment = id.PreviousAttachment;
    std::copy(std::begin(id.SubResources), std::end(id.SubResources), std::begin(to->SubResources));
    to->ResourceHandle = id.ResourceHandle;
    to->AllocationHandle = id.AllocationHandle;
    to->KernelResourceHandle = id.KernelResourceHandle;
    to->SavedImage = id.SavedImage;
}

// The ring of records a triple-buffered flip of a 2-buffer chain turns: the current surface, the new surface,
// then the per-GPU present surfaces in GPU order. Each record takes the contents of the one before it and the
// current surface those of the last: the application's next back buffer gets the oldest content, the content
// just shown moves on to the present surfaces. On the first exchange each record keeps a copy of itself, which
// the engine's release puts back; without that copy nothing is exchanged.
void ExchangeChainRecords(HAL_CONTEXT* hal, RESOURCE_ENGINE* engine, HAL_SURFACE* current, HAL_SURFACE* next) {
    std::array<HAL_SURFACE*, 2 + RESOURCE_ENGINE_MAX_GPUS> ring{};
    uint32_t n = 0;
    ring[n++] = current;
    ring[n++] = next;
    const uint32_t gpus = hal->HwAdapter->GpuCount;
    for (uint32_t g = 0; g < gpus && g < RESOURCE_ENGINE_MAX_GPUS; ++g) {
        if ((engine->PresentMask & (1u << g)) && engine->PresentSurface[g])
            ring[n++] = engine->PresentSurface[g];
    }
    // Every record once: a chain that repeats a surface has nothing to turn.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (!ring[i] || ring[i] == ring[j])
                return;
    for (uint32_t i = 0; i < n; ++i) {
        if (ring[i]->SavedImage)
            continue;
        void* saved = nullptr;
        if (AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &saved) != 0 || !saved)
            return;
        std::memcpy(saved, static_cast<const void*>(ring[i]), sizeof(HAL_SURFACE));
        static_cast<HAL_SURFACE*>(saved)->SavedImage = nullptr;
        ring[i]->SavedImage = saved;
    }
    std::array<RecordIdentity, 2 + RESOURCE_ENGINE_MAX_GPUS> identity{};
    for (uint32_t i = 0; i < n; ++i)
        identity[i] = IdentityOf(*ring[i]);
    // Turn the ring: record i takes the contents of record i - 1, record 0 those of the last.
    const HAL_SURFACE last = *ring[n - 1];
    for (uint32_t i = n - 1; i > 0; --i)
        TakeRecord(ring[i], *ring[i - 1], identity[i]);
    TakeRecord(ring[0], last, identity[0]);
    if (last.CurrentAllocation == &ring[n - 1]->Allocation)
        ring[0]->CurrentAllocation = &ring[0]->Allocation;
}

// The first triple-buffered flip of a 2-buffer chain makes one present surface per GPU, like the new surface,
// sharing its resampled companion.
void CreatePresentSurfaces(HAL_CONTEXT* hal, RESOURCE_ENGINE* engine, HAL_SURFACE* next, bool resolve) {
    MULTISAMPLE_DESC noSamples{};
    const uint32_t gpus = hal->HwAdapter->GpuCount;
    for (uint32_t g = 0; g < gpus && g < RESOURCE_ENGINE_MAX_GPUS; ++g) {
        HAL_SURFACE* built = nullptr;
        SURFACE_CREATE_INFO info{};
        info.Pool = PRESENT_SURFACE_POOL;
        info.Width = next->Width;
        info.Height = next->Height;
        info.Depth = 1;
        info.MipLevels = 1;
        info.Format = next->Format;
        info.KindFlags = next->KindFlags;
        info.PixelFormat = &next->PixelFormat;
        info.SampleInfo = resolve ? &noSamples : nullptr;
        info.ppSurface = &built;
        engine->PresentSurface[g] = nullptr;
        if (CreateHalResource(hal, &info) != 0 || !built)
            continue;
        built->Resampled = next->Resampled;
        built->ResampledRefCount = next->ResampledRefCount;
        built->PendingLock = next->PendingLock;
        engine->PresentSurface[g] = built;
        engine->PresentMask |= 1u << g;
    }
}

// The start address a ring entry carries for controller k: the scanned surface's address (or the override
// surface's) with the panning offset and the ring bits. The ring is read by the display side directly, so the
// address is written out rather than patched.
uint32_t RingStartAddress(HAL_CONTEXT* hal, HAL_SURFACE* scanned, uint32_t k) {
    const HW_DISPLAY_CONTROLLER& c = FlipFirstGpu(hal)->Controllers[k];
    uint32_t start = 0;
    if (c.OverrideActive && c.OverrideSurface)
        start = GetSurfaceAttribute(c.OverrideSurface, SURFACE_ATTR_ADDRESS);
    else
        start = GetSurfaceAttribute(scanned, SURFACE_ATTR_ADDRESS) + FlipStartOffset(hal, scanned, k);
    return start + FlipRingBits(hal, k == 1 ? 1 : 0);
}

// The ring path: the flip's start goes to the next direct-ring entry instead of the command buffer. 0, or 5
// when every entry is pending.
uint32_t QueueRingFlip(HAL_CONTEXT* hal, HAL_SURFACE* scanned, uint32_t controlWord, bool merged) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    HW_RING_ENTRY* entry = GetDirectRingEntry(hal);
    if (!entry)
        return RE_NO_SPACE;
    entry->ControlWord = controlWord;
    for (uint32_t k = 0; k < HW_DISPLAY_CONTROLLERS; ++k) {
        if (!ShowsController(hal, *gpu, k))
            continue;
        entry->StartAddress[k] = RingStartAddress(hal, scanned, k);
        entry->Controllers |= k == 0 ? HW_RING_CONTROLLER_1 : HW_RING_CONTROLLER_2;
    }
    SYNC_RECORD* marker = hal->HwAdapter->AdapterSyncRecord;
    entry->Fence = marker ? marker->IssuedCounter : HW_RING_NO_FENCE;
    if (merged) {
        // The GPU of this frame and the select marker the merge recorded for it.
        const uint32_t frame = hal->Current3D->shaderSupport ? hal->Current3D->shaderSupport->frameCounter : 0;
        const uint32_t g = frame % hal->HwAdapter->GpuCount;
        entry->Kind = HW_RING_KIND_GPU_MARKER;
        entry->GpuIndex = g;
        entry->Marker = g < RESOURCE_ENGINE_MAX_GPUS ? scanned->RingPacket[g] : 0;
    } else {
        // What is recorded so far goes to the GPUs; the entry names the select marker count after it.
        CmdBufKickoff(hal);
        entry->Kind = HW_RING_KIND_SECOND_MARKER;
        entry->Marker = hal->HwAdapter->DirectRing.SelectMarker;
    }
    CountDirectRingEntry(hal, entry);
    if (hal->ApplicationId == APP_RING_START_RECORD) {
        auto* shared = static_cast<ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
        if (shared && shared->AdapterWide)
            shared->AdapterWide->FlipStartAddress = entry->StartAddress[0];
    }
    return RE_OK;
}

// The in-driver request that tells the display side whether one controller (1) or both (0) scan out; nothing
// in this driver serves it, and the flip goes on whatever it answers.
void NotifyTripleBufferFlip(HAL_CONTEXT* hal, const HW_GPU_INFO& gpu) {
    uint32_t input = gpu.DualController == HW_DUAL_CONTROLLERS ? 0 : 1;
    uint32_t output = 0;
    uint32_t returned = 0;
    ServiceVideoIoctl(hal->Marker, RE_NOTIFY_ACCESS_REQUEST, &input, sizeof input, &output, sizeof output, &returned);
}

uint32_t FlipMultiGpuBody(HAL_CONTEXT* hal, FLIP_REQUEST* request, MultiFlip variant) {
    HW_GPU_INFO* gpu = FlipFirstGpu(hal);
    if (!hal || !request || !request->Next || !gpu)
        return RE_BAD_REQUEST;
    HAL_SURFACE* previous = request->Current;
    HAL_SURFACE* next = request->Next;
    CONTEXT_3D* c3d = hal->Current3D;
    RESOURCE_ENGINE* engine = hal->ResourceEngine;
    const uint32_t mode = c3d ? c3d->multiGpuMode : 0;
    const uint32_t gpus = hal->HwAdapter->GpuCount;
    const bool multi = gpus > 1 && mode != 0;
    const uint32_t savedMask = c3d ? c3d->gpuMask : 1;
    const bool resolve = next->Resampled && (next->Flags2 & FLAG2_RESOLVE_ON_FLIP);
    const bool immediate = (request->Flags & FLIP_IMMEDIATE) != 0;
    const bool shortChain = request->Interval < TRIPLE_BUFFER_MIN;

    // The first triple-buffered flip: the display side learns of it, the shared surfaces open to every GPU, and
    // a chain of 3 or more continues in the steady variant from now on; a chain of 2 gets its present surfaces.
    if (variant == MultiFlip::Triple && multi && engine && !(engine->MultiGpuFlipFlags & FLIP_FLAG_ACCESS_SET)) {
        if (!immediate)
            NotifyTripleBufferFlip(hal, *gpu);
        OpenSurfaceAccess(hal, engine);
        if (!shortChain) {
            if (engine->Ops)
                engine->Ops->pfnFlip = FlipMultiGpuTripleBufferSteady;
            return FlipMultiGpuTripleBufferSteady(hal, request);
        }
        CreatePresentSurfaces(hal, engine, next, resolve);
    }

    // The ring path: triple buffering on alternate GPUs with the select markers; a chain of 2 only once every
    // GPU has its present surface, after the finished ring entries are retired.
    bool ringPath = variant != MultiFlip::Alternate && multi && engine &&
                    EngineSetting(hal, DS_VKTDW_AFR_Triple_Buffer) != 0 &&
                    EngineSetting(hal, DS_VKTDW_Use_SmartCPUSync) != 0;
    if (ringPath && variant == MultiFlip::Triple) {
        const uint32_t all = hal->HwAdapter->GpuMask;
        ringPath = shortChain && all != 0 && (engine->PresentMask & all) == all;
        if (ringPath && IsDirectRingBusy(hal))
            SyncSubmittedBuffers(hal);
    }

    gpu->ScanOut10Bit = next->Format == FORMAT_A2R10G10B10 ? 1 : 0;
    const bool swapPair =
        previous && (previous->Flags2 & FLAG2_SWAP_CANDIDATE) && (next->Flags2 & FLAG2_SWAP_CANDIDATE) && !shortChain;
    const uint32_t controlWord = ChooseFlipControlWord(hal, request, swapPair ? 1 : 0);
    AdvanceRingIndex(controlWord);

    HAL_SURFACE* scanned = PrepareScanOut(hal, previous, next, resolve);
    EngineCalls().BlitGpuOverlayAndRecord(hal, scanned);
    EmitSync3D(hal, 1);

    bool merged = false;
    if (multi) {
        if (engine)
            OpenSurfaceAccess(hal, engine);
        merged = MergeScannedSurface(hal, scanned, ringPath);
        if (variant != MultiFlip::Alternate || mode != MODE_FORCED)
            SetGpuMask(hal, 1);
    }

    if (ringPath) {
        if (QueueRingFlip(hal, scanned, controlWord, merged) != RE_OK) {
            SetGpuMask(hal, savedMask);
            return RE_NO_SPACE;
        }
    } else {
        for (uint32_t k = 0; k < HW_DISPLAY_CONTROLLERS; ++k) {
            if (!ShowsController(hal, *gpu, k))
                continue;
            const uint32_t word = immediate && gpu->Controllers[k].ImmediateDisable ? 0 : controlWord;
            FLIP_PACKET_OPTIONS options{};
            options.Prefix = swapPair ? 1 : 0;
            options.NoWait = controlWord == FLIP_CONTROL_IMMEDIATE ? 1 : 0;
            options.RingBits = FlipRingBits(hal, k == 1 ? 1 : 0);
            options.StartOffset = FlipStartOffset(hal, scanned, k);
            options.OverrideSurfaces = 1;
            if (WriteFlipPacket(hal, scanned, k, word, options) != RE_OK) {
                SetGpuMask(hal, savedMask);
                return RE_NO_SPACE;
            }
            if (multi && controlWord != FLIP_CONTROL_IMMEDIATE)
                EngineCalls().EmitPipelineSync(hal, FLIP_SYNC_KIND_AFTER_COPY);
        }
    }

    WaitIdleAfterFlipForApplication(hal);

    SYNC_RECORD* marker = hal->HwAdapter->AdapterSyncRecord;
    uint32_t* frames = c3d && c3d->shaderSupport ? &c3d->shaderSupport->frameCounter : nullptr;
    if (multi) {
        // Step 2: the front surface awaits the adapter's submission marker; the next GPU is selected.
        if (marker)
            EmitQueryMarker(hal, marker);
        if ((mode == MODE_ALTERNATE_FRAMES || mode == MODE_SPLIT) && previous && marker) {
            previous->GpuWord |= FLIP_GPU_WORD_ADAPTER_MARKER;
            previous->GpuFence[0] = marker->IssuedCounter;
        }
        const uint32_t frame = frames ? *frames : 0;
        if (mode == MODE_ALTERNATE_FRAMES && variant == MultiFlip::Alternate)
            SetGpuMask(hal, frame % 2 == 0 ? 2 : 1);
        else if (mode == MODE_ALTERNATE_FRAMES)
            SetGpuMask(hal, 1u << ((frame % gpus + 1) % gpus));
        else if (mode == MODE_SPLIT)
            SetGpuMask(hal, hal->HwAdapter->GpuMask);
    }
    // The chain's records turn once the front surface is marked: the marks go with the contents.
    if (ringPath && variant == MultiFlip::Triple && previous)
        ExchangeChainRecords(hal, engine, previous, next);
    if (engine && engine->FrameSync)
        HwIssueSyncRecord(hal, engine->FrameSync);
    if (frames)
        *frames += 1;
    return RE_OK;
}

} // namespace

uint32_t FlipMultiGpu(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    return FlipMultiGpuBody(hal, request, MultiFlip::Alternate);
}

uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    return FlipMultiGpuBody(hal, request, MultiFlip::Triple);
}

uint32_t FlipMultiGpuTripleBufferSteady(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    return FlipMultiGpuBody(hal, request, MultiFlip::Steady);
}
