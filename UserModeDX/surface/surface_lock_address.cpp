// The CPU address a lock hands out for surfaces without a lock view (with the linear block copy of block
// formats), the engine copy and its CPU fallbacks, the colour fill and flip entries, and thin forwarding into
// the resource engine's table.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_lock.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

// Tested together with IsBlockSurfaceFormat: when both hold, a lock returns the packed
// LinearShadow copy and never takes the process-mapping path.
constexpr uint32_t kCaps2BlockShadow = 0x2;
constexpr uint32_t kBlockRowAlignment = 32; // rows of blocks in video memory start at 32-byte boundaries
constexpr uint32_t kRopSourceCopy = 0xCC0020;
constexpr uint32_t kBltFlagRop = 0x1;
constexpr uint32_t kSyncBeforeTransfer = 5;
constexpr uint32_t kPlacementSingleTarget = 0x100;
constexpr uint32_t kFlag2Resolved = 0x1;
// The chip families whose resource engine converts between a CPU buffer and an indirect surface.
constexpr uint32_t kConvertFamilyFirst = 1, kConvertFamilyLast = 2;
// The chip type whose mapped surfaces are reached through their own CPU address once a mapping mode is set.
constexpr uint32_t kChipTypeMappedByAddress = 2;

// One counter for the whole process, raised by HalFlip and read by SurfaceFrameCount; it wraps to
// 0 after 2^32 flips.
uint32_t g_frameCount = 0;

uint8_t* At(void* base, uintptr_t offset) {
    return static_cast<uint8_t*>(base) + offset;
}

// The linear block copy of a block-format texture: rows of 4 x 4 blocks without the video rows' padding.
uint32_t CopyBlocksToLinear(HAL_CONTEXT* hal, HAL_SURFACE* s, void** base) {
    // The copy is created on the first such lock and stays in s->LinearShadow, so later locks just
    // refresh its rows.
    if (!s->LinearShadow) {
        SURFACE_CREATE_INFO info{};
        info.Pool = SURFACE_POOL_DRIVER_SYSTEM;
        info.Width = s->Width;
        info.Height = s->Height;
        info.Depth = std::max(s->Depth, 1u);
        info.MipLevels = 1;
        info.Format = s->Format;
        info.PixelFormat = &s->PixelFormat;
        info.OwnerId = s->OwnerId;
        info.KindFlags = SURFACE_KIND_TEXTURE | (s->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE));
        // The creation call writes its result straight into the surface's own slot. That is why
        // the pointer, and not just the returned code, decides below whether a copy exists.
        info.ppSurface = &s->LinearShadow;
        const uint32_t created = CreateHalResource(hal, &info);
        if (!s->LinearShadow)
            return created != HAL_OK ? created : HAL_NO_MEMORY;
        // A copy without memory is destroyed and the slot cleared. Otherwise the next lock would
        // skip creation and hand out a null base.
        if (!s->LinearShadow->CpuAddress) {
            RESOURCE_RELEASE_REQUEST release{s->LinearShadow, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
            DestroyHalResource(hal, &release);
            s->LinearShadow = nullptr;
            return created != HAL_OK ? created : HAL_NO_MEMORY;
        }
    }
    HAL_SURFACE* copy = s->LinearShadow;
    const uint64_t rowBytes = BlockRowPitch(s);
    // Worked example: rows of 40 bytes lie 64 bytes apart in video memory but 40 apart in the
    // copy, so row 2 moves from offset 128 to offset 80.
    const uint64_t videoPitch = RoundUp64(rowBytes, kBlockRowAlignment);
    // A partial block still takes a whole block row: a height of 10 gives (10 + 3) / 4 = 3 rows,
    // repeated for each depth slice.
    const uint64_t rows = (uint64_t{s->Height} + 3) / 4 * std::max(s->Depth, 1u);
    const auto* from = static_cast<const uint8_t*>(s->CpuAddress);
    auto* to = static_cast<uint8_t*>(copy->CpuAddress);
    // Without a CPU address there is nothing to refresh, and the copy is handed out with whatever
    // it already holds.
    if (from) {
        for (uint64_t row = 0; row < rows; ++row) {
            // Never beyond either block: the rows stop where the video surface or the copy ends.
            if ((row + 1) * rowBytes > copy->Size || row * videoPitch + rowBytes > s->Size)
                break;
            std::memcpy(to + row * rowBytes, from + row * videoPitch, static_cast<size_t>(rowBytes));
        }
    }
    *base = copy->CpuAddress;
    return HAL_OK;
}

uint32_t EngineBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // A missing engine table or a missing entry is reported as RE_NOT_SUPPORTED, so callers need
    // no null check of their own.
    return ops && ops->pfnBlt ? ops->pfnBlt(hal, request) : RE_NOT_SUPPORTED;
}

bool IsSystemPool(uint32_t pool) {
    return pool == SURFACE_POOL_SYSTEM || pool == SURFACE_POOL_DRIVER_SYSTEM;
}

// A local surface locked with a process handle: the lock base is the mapped address of the adapter's range,
// the owner's own mapping of the surface (made on first use) or the range the handle names.
uint32_t LockAddressThroughMapping(HAL_CONTEXT* hal, HAL_SURFACE* s, uintptr_t handle, const RECT* rect,
                                   void** outAddress) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    // A snapshot by value, empty when there is no adapter. Just SegmentBase and MappingMode are
    // read from it, so a range that MapBufferRange adds to the adapter's list later does not make
    // it stale.
    const HW_MAPPING_STATE mapping = hal && hal->HwAdapter ? hal->HwAdapter->Mapping : HW_MAPPING_STATE{};
    // Both the compatibility flag and the special handle value are needed; without the flag that
    // value is looked up like any other handle.
    const bool perOwner =
        hal && (hal->CompatibilityFlags & PLACEMENT_BUFFER_PAGE_ALIGN) && handle == SURFACE_HANDLE_PER_OWNER;
    const MAPPED_RANGE* node = nullptr;
    if (perOwner) {
        node = FindMappedRange(hal, GetOwnerId(hal), s->AlignedAddress);
        MAPPED_RANGE* made = nullptr;
        // MapBufferRange is reached when the lookup above found nothing, so here it makes a new
        // range, owned by this context's owner id.
        if (!node && MapBufferRange(hal, s, &made) == HAL_OK)
            node = made;
    } else {
        node = FindMappedRangeByHandle(hal, handle, 0);
        // The range is mapped from the segment's start: the surface must lie inside it.
        if (node && (s->AlignedAddress < mapping.SegmentBase ||
                     uint64_t{s->AlignedAddress - mapping.SegmentBase} + s->Size > node->Size))
            node = nullptr;
    }
    if (!node) {
        // Clears the base of an earlier lock, so that a failed lookup does not leave an address of
        // another mapping behind.
        s->LockBase = nullptr;
        return HAL_NOTHING_TO_DO;
    }
    s->LockBase = node->MappedAddress;
    void* base = nullptr;
    uint32_t pitch = LockPitch(s);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // For a turned surface the mapping supplies just LockBase; the address returned comes from the
    // view the engine writes into LevelLayout.
    if (s->Bits & SURFACE_BITS_ROTATION_MASK) {
        if (!ops || !ops->pfnPrepareLockView || ops->pfnPrepareLockView(hal, s) != HAL_OK || !s->LevelLayout)
            return HAL_NOT_AVAILABLE;
        base = reinterpret_cast<void*>(s->LevelLayout->LockViewAddress);
    } else if (gpu && gpu->Head.ChipType == kChipTypeMappedByAddress && mapping.MappingMode != 0) {
        base = s->CpuAddress;
    } else if (perOwner) {
        // MapBufferRange translates from the surface's own address, so the mapped address already
        // is the surface's first byte and takes no offset.
        base = s->LockBase;
    } else {
        // A range named by handle begins at the segment base, so the surface's distance from that
        // base is added. The bounds test above has ruled out a negative distance.
        base = At(s->LockBase, s->AlignedAddress - mapping.SegmentBase);
    }
    if (!base)
        return HAL_NOTHING_TO_DO;
    // The out pointer is optional; LockBase is updated either way.
    if (outAddress)
        *outAddress = At(base, LockRectOffset(s, rect, pitch));
    return HAL_OK;
}

} // namespace

uint32_t ComputeLockAddress(HAL_CONTEXT* hal, HAL_SURFACE* s, uintptr_t handle, const RECT* rect, void** outAddress) {
    // Cleared before any test, so each failing return leaves the caller with null and not an old
    // address.
    if (outAddress)
        *outAddress = nullptr;
    if (!s || !IsLockRectInside(s, rect))
        return HAL_NOTHING_TO_DO;
    s->LockViewSlot = 0;
    // The mapping path needs a handle and a local surface. Block formats with the shadow
    // capability are kept out of it, because their lock address lies in the system-memory copy,
    // which no mapped range covers.
    if (handle != 0 && s->Pool == SURFACE_POOL_LOCAL &&
        !(IsBlockSurfaceFormat(s->Format) && (SurfaceCaps(hal, HW_LIMIT_CAPS2) & kCaps2BlockShadow)))
        return LockAddressThroughMapping(hal, s, handle, rect, outAddress);
    void* base = nullptr;
    uint32_t pitch = LockPitch(s);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const bool rotated = (s->Bits & SURFACE_BITS_ROTATION_MASK) != 0;
    if (IsBlockSurfaceFormat(s->Format) && (SurfaceCaps(hal, HW_LIMIT_CAPS2) & kCaps2BlockShadow)) {
        const uint32_t copied = CopyBlocksToLinear(hal, s, &base);
        if (copied != HAL_OK)
            return copied;
        // The rectangle's offset must be counted in the packed rows of the copy; the pitch from
        // LockPitch was taken for the surface itself.
        pitch = BlockRowPitch(s);
    } else if (rotated) {
        // The lock base of a local surface is its mapped allocation; a turned surface is seen through an
        // unturned view the engine prepares.
        if (!ops || !ops->pfnPrepareLockView || ops->pfnPrepareLockView(hal, s) != HAL_OK || !s->LevelLayout)
            return HAL_NOT_AVAILABLE;
        if (s->Pool == SURFACE_POOL_LOCAL)
            s->LockBase = s->CpuAddress;
        base = reinterpret_cast<void*>(s->LevelLayout->LockViewAddress);
    } else {
        // LockBase is recorded for local surfaces alone; for the other pools it keeps its earlier
        // value.
        if (s->Pool == SURFACE_POOL_LOCAL)
            s->LockBase = s->CpuAddress;
        base = s->CpuAddress;
    }
    if (!base)
        return HAL_NOTHING_TO_DO;
    if (outAddress)
        *outAddress = At(base, LockRectOffset(s, rect, pitch));
    return HAL_OK;
}

uint32_t HalCopyBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return HAL_NOTHING_TO_DO;
    // On these chips the request goes to the engine untouched: no sync, no default rectangles and
    // no default raster operation.
    if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy)
        return EngineBlt(hal, request);
    // Emitted ahead of both paths, so it precedes the engine copy as well as the processor's
    // access to the two surfaces.
    SurfaceContextCalls().EmitSync(hal, kSyncBeforeTransfer);
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    // The target's extent serves as the default for the source rectangle too, so a request without
    // rectangles copies one to one with no scaling.
    const RECT whole{0, 0, static_cast<LONG>(target->Width), static_cast<LONG>(target->Height)};
    if (!request->SourceRect)
        request->SourceRect = &whole;
    if (!request->TargetRect)
        request->TargetRect = request->SourceRect;
    uint32_t localFlags[5] = {};
    if (!request->Flags)
        request->Flags = localFlags;
    // A missing raster operation becomes SRCCOPY, in the block's raster-operation word.
    if (!(request->Flags[BLT_FLAGS_MAIN] & kBltFlagRop)) {
        // When the caller supplied a flag block, these two words are written into that block and
        // stay changed after the call.
        request->Flags[BLT_FLAGS_MAIN] |= kBltFlagRop;
        request->Flags[BLT_FLAGS_ROP] = kRopSourceCopy;
    }
    // An X8R8G8B8 source may go to an A8R8G8B8 target by engine; the opposite direction counts as
    // a format change and takes the processor path.
    const bool sameFormat = source->Format == target->Format ||
                            (target->Format == SURFACE_FORMAT_A8R8G8B8 && source->Format == SURFACE_FORMAT_X8R8G8B8);
    const bool blocks = IsBlockSurfaceFormat(source->Format) || IsBlockSurfaceFormat(target->Format);
    const bool systemToNonLocal = IsSystemPool(source->Pool) && target->Pool == SURFACE_POOL_NONLOCAL;
    uint32_t result;
    if (sameFormat && !blocks && !systemToNonLocal) {
        result = EngineBlt(hal, request);
    } else {
        // Stands as the answer if either lock fails. The processor path reports every failure as
        // HAL_FAILED, whatever the inner code was.
        result = HAL_FAILED;
        if (LockSurfaceAllocation(hal, source, SURFACE_LOCK_READ_ONLY) == HAL_OK) {
            if (LockSurfaceAllocation(hal, target, SURFACE_LOCK_WRITE_ONLY) == HAL_OK) {
                // The tiling entry picks the routine: 0 means linear memory and a plain rectangle
                // copy, anything else goes through the tiled transfer. Both locks are held
                // throughout and released in reverse order.
                const uint32_t copied = SurfaceTileEntry(hal, HW_TILE_TILING) == 0 ? ClipBltRects(hal, request)
                                                                                   : TiledTransfer(hal, request);
                result = copied == HAL_OK ? HAL_OK : HAL_FAILED;
                UnlockSurfaceAllocation(hal, target);
            }
            UnlockSurfaceAllocation(hal, source);
        }
    }
    // localFlags and whole live on this stack frame. Leaving their addresses in the request would
    // give the caller dangling pointers.
    if (request->Flags == localFlags)
        request->Flags = nullptr;
    if (request->TargetRect == &whole)
        request->TargetRect = nullptr;
    if (request->SourceRect == &whole)
        request->SourceRect = nullptr;
    return result;
}

uint32_t CpuStretchCopy(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return HAL_NOTHING_TO_DO;
    // On these chips HalCopyBlt in turn passes the request straight to the engine, so no surface
    // is locked by the processor.
    if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy)
        return HalCopyBlt(hal, request);
    uint32_t result = LockSurfaceAllocation(hal, request->Target, SURFACE_LOCK_WRITE_ONLY);
    if (result != HAL_OK)
        return result;
    // The target is already locked here, so a failed source lock still falls through to the
    // target's unlock and returns the source's error.
    result = LockSurfaceAllocation(hal, request->Source, SURFACE_LOCK_READ_ONLY);
    if (result == HAL_OK) {
        result = ScaledCopy(hal, request, 1.0f, 1.0f);
        UnlockSurfaceAllocation(hal, request->Source);
    }
    UnlockSurfaceAllocation(hal, request->Target);
    return result;
}

uint32_t HalColorFill(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target)
        return HAL_NOTHING_TO_DO;
    HAL_SURFACE* target = request->Target;
    if (request->TargetRect && !IsLockRectInside(target, request->TargetRect))
        return HAL_OK; // the device's fill answers success for a rectangle it cannot fill
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (!ops || !ops->pfnColorFill)
        return RE_NOT_SUPPORTED;
    const uint32_t result = ops->pfnColorFill(hal, request);
    // A companion is filled twice, first as YUY2 through the same request and then left marked
    // UYVY. The request's target is put back afterwards, and the companion's result is dropped:
    // the caller sees the main fill's.
    if (HAL_SURFACE* companion = target->SecondFormat) {
        companion->Format = SURFACE_FORMAT_YUY2;
        request->Target = companion;
        ops->pfnColorFill(hal, request);
        request->Target = target;
        companion->Format = SURFACE_FORMAT_UYVY;
    }
    return result;
}

uint32_t HalFlip(HAL_CONTEXT* hal, FLIP_REQUEST* request) {
    if (!request || !request->Current)
        return HAL_NOTHING_TO_DO;
    // Set before the engine is called, and for overlays as well, which never reach pfnFlip here.
    if (hal && hal->ResourceEngine)
        hal->ResourceEngine->FlipPending = 1;
    uint32_t result = HAL_OK;
    HAL_SURFACE* next = request->Next;
    if (!(request->Current->KindFlags & SURFACE_KIND_OVERLAY)) {
        const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
        result = ops && ops->pfnFlip ? ops->pfnFlip(hal, request) : RE_NOT_SUPPORTED;
    } else if (next && next->LinearShadow && (next->KindFlags & SURFACE_KIND_TILED)) {
        // The count is forced to one directly before the release, whatever number of locks was
        // recorded.
        next->LockCount = 1;
        ReleaseLockShadow(hal, next);
    }
    // Counts flips even when the engine refused them, but not while the setting is non-zero.
    if (SurfaceSetting(hal, DS_CorvaneDumpRenderBitmap) == 0)
        ++g_frameCount;
    // The old front mark is cleared before the new one is set, so a flip of a surface to itself
    // ends with the mark still on.
    request->Current->Flags3 &= ~SURFACE_FLAG3_FRONT;
    if (next)
        next->Flags3 |= SURFACE_FLAG3_FRONT;
    return result;
}

uint32_t SurfaceFrameCount() {
    return g_frameCount;
}

void HalPrepareDrawSurfaces(HAL_CONTEXT* hal, const DRAW_SURFACES_REQUEST* request) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // The engine's answer is deliberately discarded; this entry has no result to pass on.
    if (request && ops && ops->pfnPrepareDrawSurfaces)
        (void)ops->pfnPrepareDrawSurfaces(hal, request->Indexed, request->User);
}

uint32_t HalNoteLock(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    // The third parameter is unused. A missing engine entry counts as success, unlike in
    // EngineBlt, since noting a lock is optional.
    return ops && ops->pfnNoteLock ? ops->pfnNoteLock(hal, surface) : HAL_OK;
}

uint32_t UsesResampledTarget(HAL_CONTEXT* hal) {
    if (!hal || (hal->CompatibilityFlags & kPlacementSingleTarget) || !hal->Current3D)
        return 0;
    const HAL_SURFACE* target = SurfaceContextCalls().RenderTarget(hal->Current3D, 0);
    // Answers 1 when render target 0 has a resampled companion that is not yet marked resolved; a
    // missing target or companion gives 0.
    if (!target || !(target->KindFlags & SURFACE_KIND_RESAMPLED) || !target->Resampled)
        return 0;
    return (target->Resampled->Flags2 & kFlag2Resolved) == 0 ? 1 : 0;
}

uint32_t ReadSurfaceProbePixel(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t* out) {
    if (!out)
        return HAL_NOTHING_TO_DO;
    *out = 0xFFFFFFFFu;
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    if (!s || !s->CpuAddress || !gpu)
        return HAL_OK;
    const uint32_t bits = s->PixelFormat.BitCount;
    if (bits != 8 && bits != 16 && bits != 32)
        return HAL_OK;
    const uint64_t offset = gpu->ProbeOffset;
    // Checked in bytes: a 32-bit pixel at offset 100 needs a surface of at least 104 bytes. An
    // unreadable probe still returns HAL_OK, with all ones left in the output.
    if (offset + bits / 8 > s->Size)
        return HAL_OK; // the probe lies outside the surface's memory
    const uint8_t* at = static_cast<const uint8_t*>(s->CpuAddress) + offset;
    // Starts at zero because 8- and 16-bit pixels overwrite just the first one or two bytes.
    // Copying bytes also avoids any alignment demand on the probe offset.
    uint32_t value = 0;
    std::memcpy(&value, at, bits / 8);
    *out = value;
    return HAL_OK;
}

// ---- small operations beside the lock and copy paths

uint32_t LinkAttachmentPair(HAL_SURFACE* surface, HAL_SURFACE* next) {
    // A surface linked to itself would form a loop that a walk along the attachments never leaves,
    // so it is refused.
    if (!surface || !next || surface == next)
        return HAL_NOTHING_TO_DO;
    surface->NextAttachment = next;
    next->PreviousAttachment = surface;
    return HAL_OK;
}

uint32_t ComputeTiledBufferSize(HAL_CONTEXT* hal, uint32_t width, uint32_t height, uint32_t format, uint32_t* out) {
    if (!out)
        return HAL_NOTHING_TO_DO;
    *out = 0;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (!ops || !ops->pfnComputePitch)
        return HAL_NOTHING_TO_DO;
    const uint32_t pitch = ops->pfnComputePitch(hal, width, format, SURFACE_KIND_TILED);
    uint32_t tileWidth = 0, tileRows = 0;
    if (ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, format, &tileWidth, &tileRows);
    // Height is rounded to whole tile rows: with a pitch of 1024 and 16-row tiles, 100 lines
    // become 112 and give 114688 bytes. The product is formed in 64 bits so that the test below
    // can see an overflow.
    const uint64_t bytes = uint64_t{pitch} * RoundUp64(height, tileRows);
    if (bytes > UINT32_MAX)
        return HAL_NOTHING_TO_DO; // no surface of this size can be allocated
    *out = static_cast<uint32_t>(bytes);
    return HAL_OK;
}

uint32_t GetSurfaceObjectSize() {
    return static_cast<uint32_t>(sizeof(HAL_SURFACE));
}

uint32_t HalEngineConvertBlt(HAL_CONTEXT* hal, BLT_REQUEST* request, ENGINE_CONVERT_REQUEST* convert) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    // An unknown GPU gives family 0, which lies outside the accepted range and so ends in
    // RE_NOT_SUPPORTED.
    const uint32_t family = gpu ? gpu->Head.FamilyIndex : 0;
    if (family < kConvertFamilyFirst || family > kConvertFamilyLast)
        return RE_NOT_SUPPORTED;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnEngineConvertBlt ? ops->pfnEngineConvertBlt(hal, request, convert) : RE_NOT_SUPPORTED;
}

uint32_t PrepareBufferCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map) {
    if (!request || !map || !request->Source || !request->Target)
        return HAL_NOTHING_TO_DO;
    *map = CPU_BLT_MAP{};
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    map->SourceBytes = source->Size;
    map->TargetBytes = target->Size;
    // The written buffer is mapped unless it lies in local memory, where the engine writes it.
    if (target->Pool != SURFACE_POOL_LOCAL) {
        const uint32_t locked = LockSurfaceAllocation(hal, target, SURFACE_LOCK_WRITE_ONLY);
        if (locked != HAL_OK)
            return locked;
        map->TargetData = static_cast<uint8_t*>(target->CpuAddress);
        map->Flags |= CPU_BLT_MAP_TARGET_DIRECT;
    }
    // The read buffer is mapped unless the processor cannot reach it: local memory without a runtime
    // allocation to lock and without an address of its own.
    const bool unreachable = source->Pool == SURFACE_POOL_LOCAL && source->AllocationHandle == 0 && !source->CpuAddress;
    if (!unreachable) {
        const uint32_t locked = LockSurfaceAllocation(hal, source, SURFACE_LOCK_READ_ONLY);
        if (locked != HAL_OK) {
            // Undoes the target's lock, taken first; the map is then emptied so that the caller
            // finds no pointer to unlocked memory.
            if (map->Flags & CPU_BLT_MAP_TARGET_DIRECT)
                UnlockSurfaceAllocation(hal, target);
            *map = CPU_BLT_MAP{};
            return locked;
        }
        map->SourceData = static_cast<uint8_t*>(source->CpuAddress);
        map->Flags |= CPU_BLT_MAP_SOURCE_DIRECT;
    }
    // The source may still be unmapped here, with a null SourceData; CPU_BLT_MAP_SOURCE_DIRECT
    // tells the caller which case it has.
    if (map->Flags & CPU_BLT_MAP_TARGET_DIRECT)
        return HAL_OK;
    // The target stands in a zeroed scratch area of the resource engine: the written-byte mask, then the
    // copy of the target, each of the target's byte count; the area grows (to the adapter's buffer alignment)
    // and stays with the engine.
    RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
    // Example: a target of 4096 bytes wants 8192, with the mask in bytes 0 to 4095 and the copy
    // from byte 4096 on.
    const uint64_t wanted = uint64_t{map->TargetBytes} * 2;
    // Past this point the target is never locked, because a directly mapped target has already
    // returned; just the source may need its unlock.
    const auto fail = [&] {
        if (map->Flags & CPU_BLT_MAP_SOURCE_DIRECT)
            UnlockSurfaceAllocation(hal, source);
        *map = CPU_BLT_MAP{};
        return HAL_NO_MEMORY;
    };
    if (!engine || wanted == 0 || wanted > UINT32_MAX)
        return fail();
    if (!engine->Staging) {
        void* record = nullptr;
        if (AllocTagged(sizeof(ENGINE_STAGING_BUFFER), TAG_SURFACE, &record) != HAL_OK || !record)
            return fail();
        engine->Staging = static_cast<ENGINE_STAGING_BUFFER*>(record);
    }
    // One area serves the whole engine, so the pointers in the map last until the next call that
    // takes this path, which clears or replaces the buffer.
    ENGINE_STAGING_BUFFER* scratch = engine->Staging;
    if (!scratch->Buffer || scratch->Size < wanted) {
        const uint64_t grown = RoundUp64(wanted, SurfaceAlignmentRow(hal, HW_ALIGN_BUFFER));
        if (grown > UINT32_MAX)
            return fail();
        BUFFER_HOLDER holder{};
        // The larger buffer is obtained before the old one is freed, so a failed allocation leaves
        // the engine with its previous area intact.
        if (AllocZeroedBuffer(static_cast<uint32_t>(grown), TAG_SURFACE, &holder) != HAL_OK || !holder.Block)
            return fail();
        FreeZeroedBuffer(scratch->Buffer);
        scratch->Buffer = holder.Block;
        scratch->Size = static_cast<uint32_t>(grown);
    } else {
        // A reused area still holds the last copy's mask and data, and the mask has to start at
        // zero.
        std::memset(scratch->Buffer, 0, scratch->Size);
    }
    map->TemporaryBuffer = scratch->Buffer;
    map->TargetData = static_cast<uint8_t*>(scratch->Buffer) + map->TargetBytes;
    return HAL_OK;
}
