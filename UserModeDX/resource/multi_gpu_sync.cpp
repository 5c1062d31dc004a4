// Copies of a surface's bytes between the memory windows of two GPUs (slot 54 on adapters of several GPUs of chip
// types 9 and 11), and the bounded wait for a surface's per-GPU fences that comes before such a copy and before a
// multi-GPU flip.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t KIND_TEXTURE_LEVEL = 0x20;
constexpr uint32_t KIND_BUFFER = 0x800;
constexpr uint32_t GPU_WORD_MARKERS = 0x800000;         // GPU-select markers recorded in the marker words
constexpr uint32_t GPU_WORD_ADAPTER_MARKER = 0x1000000; // awaits the adapter's submission marker (fence 0)
constexpr uint32_t GPU_WORD_NO_FLUSH = 0x2000000;
constexpr uint32_t GPU_WORD_LISTENERS = 0x4000000;
constexpr uint32_t GPU_WORD_FENCE_SHIFT = 28; // bits 28 to 31: a fence of GPU 0 to 3 is outstanding
constexpr uint32_t OWNER_MARKER_SHIFT = 24;   // second state word bits 24 to 27: GPUs with a select marker
constexpr uint32_t OWNER_MARKER_MASK = 0xF000000;
constexpr uint32_t LISTENER_EVENT_WRITTEN = 4;
constexpr uint32_t LISTENER_MASK_WRITTEN = 0x6000000;
constexpr uint32_t ROW_MASK = 0xFFFF;
constexpr uint32_t MODE_SHIFT = 16;
constexpr uint32_t MODE_FIRST_ROWS = 0;
constexpr uint32_t MODE_FROM_ROW = 1;
constexpr uint32_t MODE_WHOLE = 2;
constexpr uint32_t GPU_FIELD_MASK = 3;
constexpr uint32_t MEGABYTE = 0x100000;
constexpr uint32_t COPY_WORDS = 4;
constexpr uint32_t COPY_CLASS = 1;
constexpr uint32_t COPY_UNIT_BYTES = 32; // a remainder is copied in whole 32-byte units (two 16-byte ones)
constexpr uint32_t ENGINE_WAIT = 7;
constexpr uint32_t SYNC_KIND_AFTER_COPY = 2;

uint32_t GpuCount(const HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->GpuInfo ? hal->HwAdapter->GpuCount : 0;
}

// The value GPU gpu (or every GPU, gpu = -1: the adapter's completed value) has written for the adapter's sync
// record; false without a record to read.
bool CompletedValue(HAL_CONTEXT* hal, int32_t gpu, uint32_t* value) {
    SYNC_RECORD* record = hal->HwAdapter ? hal->HwAdapter->AdapterSyncRecord : nullptr;
    if (!record)
        return false;
    if (gpu < 0)
        HwQuerySyncRecord(hal, record);
    else
        CopyChipSurfaceParam(hal, record, static_cast<uint32_t>(gpu));
    *value = record->CompletedValue;
    return true;
}

// Submits and waits on the engine until the value read for the GPU has reached the fence (wrap-aware); bounded.
bool WaitForFence(HAL_CONTEXT* hal, int32_t gpu, uint32_t fence) {
    for (uint32_t poll = 0; poll <= MULTI_GPU_WAIT_POLLS; ++poll) {
        uint32_t value = 0;
        if (!CompletedValue(hal, gpu, &value) || static_cast<int32_t>(value - fence) >= 0)
            return true;
        if (poll == MULTI_GPU_WAIT_POLLS)
            break;
        CmdBufKickoff(hal);
        HwWaitEngine(hal, ENGINE_WAIT);
    }
    return false;
}

} // namespace

uint32_t WaitSurfaceGpuFences(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t gpuMask) {
    if (!hal || !surface)
        return RE_BAD_REQUEST;
    // A surface that waits for the adapter's submission marker waits for that alone and keeps its bits.
    if (surface->GpuWord & GPU_WORD_ADAPTER_MARKER)
        return WaitForFence(hal, -1, surface->GpuFence[0]) ? RE_OK : RE_FAILURE;
    for (uint32_t gpu = 0; gpu < RESOURCE_ENGINE_MAX_GPUS; ++gpu) {
        if ((gpuMask & (1u << gpu)) && !WaitForFence(hal, static_cast<int32_t>(gpu), surface->GpuFence[gpu]))
            return RE_FAILURE;
    }
    surface->GpuWord &= ~((gpuMask & 0xF) << GPU_WORD_FENCE_SHIFT);
    return RE_OK;
}

uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT* hal, MULTI_GPU_SYNC_RECORD* record) {
    if (!hal || !record || !record->Surface)
        return RE_BAD_REQUEST;
    HAL_SURFACE* x = record->Surface;
    const uint32_t w = record->Control;
    const uint32_t savedMask = hal->Current3D ? hal->Current3D->gpuMask : 1;
    if (x->GpuWord & GPU_WORD_LISTENERS) {
        NotifySurfaceListeners(x, LISTENER_EVENT_WRITTEN, reinterpret_cast<void*>(uintptr_t{LISTENER_MASK_WRITTEN}));
        EmitSync3D(hal, SYNC_KIND_AFTER_COPY);
    }
    // The receiving and the executing GPU must both exist on this adapter.
    const uint32_t target = (w >> MULTI_GPU_SYNC_DEST_SHIFT) & GPU_FIELD_MASK;
    const uint32_t source = (w >> MULTI_GPU_SYNC_SOURCE_SHIFT) & GPU_FIELD_MASK;
    if (target >= GpuCount(hal) || source >= GpuCount(hal))
        return RE_BAD_REQUEST;

    // The byte range by mode.
    const uint32_t s0 = GetSurfaceAttribute(x, SURFACE_ATTR_ADDRESS);
    const uint32_t d0 = (hal->HwAdapter->GpuInfo[target].WindowBase & MULTI_GPU_WINDOW_MASK) + s0;
    const uint32_t row = w & ROW_MASK;
    const uint32_t pitch = x->AlignedPitch;
    uint32_t s = s0, d = d0, n = 0;
    switch ((w >> MODE_SHIFT) & 3) {
        case MODE_FIRST_ROWS:
            if (row == 0)
                return RE_OK;
            n = row * pitch;
            break;
        case MODE_FROM_ROW:
            if (x->Height <= row)
                return RE_OK;
            s = s0 + row * pitch;
            d = d0 + row * pitch;
            n = (x->AlignedHeight - row) * pitch;
            break;
        case MODE_WHOLE:
            n = (x->KindFlags & KIND_BUFFER) ? x->Size : pitch * x->AlignedHeight;
            break;
        default:
            return RE_BAD_REQUEST; // no caller builds mode 3
    }

    // The executing GPU waits until the receiving GPU has finished with the surface.
    SetGpuMask(hal, 1u << source);
    if (WaitSurfaceGpuFences(hal, x, 1u << target) != RE_OK) {
        SetGpuMask(hal, savedMask);
        return RE_FAILURE;
    }
    const uint32_t megabytes = n >> 20;
    const uint32_t rest = n & (MEGABYTE - 1);
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{COPY_WORDS * megabytes + 1 + (rest ? COPY_WORDS : 0), COPY_CLASS, &at, 0};
    if (CmdBufReserve(hal, &request) != 0 || !at) {
        SetGpuMask(hal, savedMask);
        return RE_NO_SPACE;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < megabytes; ++i) {
        at[k++] = MULTI_GPU_COPY_MB;
        at[k++] = (s + i * MEGABYTE) | MULTI_GPU_SOURCE_LOCAL;
        at[k++] = d + i * MEGABYTE;
        at[k++] = 0;
    }
    if (rest) {
        at[k++] = MULTI_GPU_COPY | (2 * ((rest + COPY_UNIT_BYTES - 1) / COPY_UNIT_BYTES) - 1);
        at[k++] = (s + megabytes * MEGABYTE) | MULTI_GPU_SOURCE_LOCAL;
        at[k++] = d + megabytes * MEGABYTE;
        at[k++] = 0;
    }
    if (!(x->GpuWord & GPU_WORD_NO_FLUSH))
        at[k++] = MULTI_GPU_COPY_FLUSH;
    CmdBufCommit(hal, &k);

    // Readers learn which GPU finished the copy: a select marker per executing GPU, or an idle wait.
    if (EngineSetting(hal, DS_VKTDW_Use_SmartCPUSync) != 0) {
        HAL_SURFACE* y = (x->KindFlags & KIND_TEXTURE_LEVEL) && x->FaceFirst ? x->FaceFirst : x;
        y->RingPacket[source] = EmitGpuSelectPacket(hal, 1u << source);
        const uint32_t bit = (1u << source) << OWNER_MARKER_SHIFT;
        if (y->GpuWord & GPU_WORD_MARKERS) {
            y->OwnerWord |= bit;
        } else {
            y->OwnerWord = (y->OwnerWord & ~OWNER_MARKER_MASK) | bit;
            y->GpuWord |= GPU_WORD_MARKERS;
        }
    } else {
        WaitForIdle(hal, nullptr);
    }
    SetGpuMask(hal, savedMask);
    return RE_OK;
}

uint32_t RunMultiGpuSync(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record) {
    const RESOURCE_ENGINE_OPS* ops = context && context->ResourceEngine ? context->ResourceEngine->Ops : nullptr;
    if (!ops || !ops->pfnMultiGpuSync)
        return RESOURCE_ENGINE_NOTHING_TO_DO;
    return ops->pfnMultiGpuSync(context, record);
}
