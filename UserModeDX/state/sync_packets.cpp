// The small packets with which the 3D engine reports progress to memory and with which two GPUs of one
// adapter hold each other back, and the tests of the values the GPUs wrote back. Every routine that selects
// GPUs puts the current 3D context's GPU mask back before it returns.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "shared/registers.h"

namespace {

constexpr uint32_t kSyncSlotRecords = SYNC_RECORD_POOL_SIZE;
constexpr uint32_t kProgressNoEngineSync = 0x100000; // flag word: the progress write needs no engine sync first

// The GPU mask of the current 3D context (0 without one) and its restoration.
class GpuMaskScope {
public:
    explicit GpuMaskScope(HAL_CONTEXT* hal) : hal_(hal), saved_(hal->Current3D ? hal->Current3D->gpuMask : 0) {}
    ~GpuMaskScope() { SetGpuMask(hal_, saved_); }
    uint32_t saved() const { return saved_; }
    GpuMaskScope(const GpuMaskScope&) = delete;
    GpuMaskScope& operator=(const GpuMaskScope&) = delete;

private:
    HAL_CONTEXT* hal_;
    uint32_t saved_;
};

// Reserves n dwords of a class, writes them and commits; nothing when no space came back.
void WritePacket(HAL_CONTEXT* hal, uint32_t packetClass, const uint32_t* words, uint32_t n) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{n, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != 0 || !at)
        return;
    for (uint32_t i = 0; i < n; ++i)
        at[i] = words[i];
    CmdBufCommit(hal, &n);
}

void WriteProgress(HAL_CONTEXT* hal, uint32_t value, uint32_t address) {
    const uint32_t words[SYNC_PROGRESS_WRITE_DWORDS] = {RegisterPacketHeader(R_002094_PROGRESS_VALUE, 1), value,
                                                        RegisterPacketHeader(R_002098_PROGRESS_ADDRESS, 1),
                                                        address | SYNC_PROGRESS_WRITE_BITS};
    WritePacket(hal, SYNC_PROGRESS_PACKET_CLASS, words, SYNC_PROGRESS_WRITE_DWORDS);
}

uint32_t GpuCount(const HW_ADAPTER* adapter) {
    return adapter->GpuCount < HW_MAX_GPUS ? adapter->GpuCount : HW_MAX_GPUS;
}

// The value GPU gpu last wrote into a slot (0 when the GPU or its table is unknown).
uint32_t SlotValue(const HW_ADAPTER* adapter, uint32_t gpu, uint32_t slot) {
    if (gpu >= GpuCount(adapter) || slot >= kSyncSlotRecords || !adapter->Progress[gpu].SyncSlots)
        return 0;
    return adapter->Progress[gpu].SyncSlots[slot * HW_SYNC_SLOT_WORDS];
}

uint32_t Completed(const HW_GPU_PROGRESS& p) {
    return p.Completed ? *p.Completed : p.Issued;
}

} // namespace

void EmitQueryMarker(HAL_CONTEXT* hal, SYNC_RECORD* record) {
    if (!hal || !record || record->Marker != SYNC_RECORD_MARKER)
        return;
    record->IssuedCounter += 1;
    record->Target = record->IssuedCounter;
    GpuMaskScope scope(hal);
    SetGpuMask(hal, record->GpuMask);
    const uint32_t words[SYNC_FENCE_PACKET_DWORDS] = {SYNC_FENCE_PACKET | record->SlotIndex, record->IssuedCounter};
    WritePacket(hal, SYNC_FENCE_PACKET_CLASS, words, SYNC_FENCE_PACKET_DWORDS);
}

void EmitPerGpuSyncRegister(HAL_CONTEXT* hal) {
    if (!hal || !hal->HwAdapter || !hal->Current3D)
        return;
    const SHADER_SUPPORT* support = hal->Current3D->shaderSupport;
    if (!support || !(support->flags & kProgressNoEngineSync))
        EmitSync3D(hal, 2);
    HW_ADAPTER* adapter = hal->HwAdapter;
    GpuMaskScope scope(hal);
    for (uint32_t gpu = 0; gpu < GpuCount(adapter); ++gpu) {
        if (!(scope.saved() & (1u << gpu)))
            continue;
        SetGpuMask(hal, 1u << gpu);
        HW_GPU_PROGRESS& progress = adapter->Progress[gpu];
        progress.Issued += 1;
        WriteProgress(hal, progress.Issued, progress.ProgressAddress);
    }
}

uint32_t EmitEngineSyncPacket(HAL_CONTEXT* hal, const SYNC_REQUEST* request) {
    if (!hal || !request || !hal->HwAdapter)
        return 0;
    HW_ADAPTER* adapter = hal->HwAdapter;
    GpuMaskScope scope(hal);
    if (request->Signal) {
        // Each GPU writes the value into the other GPU's semaphore location.
        const HW_GPU_INFO* gpus = adapter->GpuInfo;
        if (!gpus || GpuCount(adapter) < 2)
            return 0;
        if (request->Target == SYNC_TARGET_GPU0 || request->Target == SYNC_TARGET_BOTH) {
            SetGpuMask(hal, 1);
            WriteProgress(hal, request->Value, gpus[1].WindowBase + SYNC_SEMAPHORE_OFFSET);
        }
        if (request->Target == SYNC_TARGET_GPU1 || request->Target == SYNC_TARGET_BOTH) {
            SetGpuMask(hal, 2);
            WriteProgress(hal, request->Value, gpus[0].WindowBase + SYNC_SEMAPHORE_OFFSET);
        }
        return 0;
    }
    if (request->Value > adapter->SemaphoreWaitLimit) {
        WaitForIdle(hal, nullptr);
        return 0;
    }
    SetGpuMask(hal, request->Target == SYNC_TARGET_GPU0 ? 2 : 1);
    const uint32_t words[SYNC_SEMAPHORE_WAIT_DWORDS] = {RegisterPacketHeader(R_001CBC_SEMAPHORE_VALUE, 1),
                                                        request->Value, SYNC_SEMAPHORE_WAIT};
    WritePacket(hal, SYNC_PROGRESS_PACKET_CLASS, words, SYNC_SEMAPHORE_WAIT_DWORDS);
    return 0;
}

void CopyChipSurfaceParam(HAL_CONTEXT* hal, SYNC_RECORD* record, uint32_t gpu) {
    if (!hal || !hal->HwAdapter || !record)
        return;
    record->CompletedValue = SlotValue(hal->HwAdapter, gpu, record->SlotIndex);
}

void OldestSyncSlotValue(HAL_CONTEXT* hal, SYNC_RECORD* record) {
    if (!hal || !hal->HwAdapter || !record)
        return;
    const HW_ADAPTER* adapter = hal->HwAdapter;
    uint32_t oldest = SlotValue(adapter, 0, record->SlotIndex);
    bool first = true;
    for (uint32_t gpu = 0; gpu < GpuCount(adapter); ++gpu) {
        if (!(record->GpuMask & (1u << gpu)))
            continue;
        const uint32_t v = SlotValue(adapter, gpu, record->SlotIndex);
        // v is older than the current value in 32-bit serial order.
        const bool older = v < oldest ? oldest - v <= 0x80000000u : v - oldest > 0x80000000u;
        if (first || older)
            oldest = v;
        first = false;
    }
    record->CompletedValue = oldest;
}

uint32_t SyncValuesReached(HAL_CONTEXT* hal, const uint32_t* values) {
    if (!hal || !hal->HwAdapter || !values)
        return 1;
    const HW_ADAPTER* adapter = hal->HwAdapter;
    if (adapter->SubmitBeforeProgressTest)
        CmdBufKickoffChecked(hal);
    for (uint32_t gpu = 0; gpu < GpuCount(adapter); ++gpu) {
        const uint32_t issued = adapter->Progress[gpu].Issued;
        const uint32_t completed = Completed(adapter->Progress[gpu]);
        const uint32_t v = values[gpu];
        // Pending: v lies in the modular interval (completed, issued].
        const bool pending = completed <= issued ? (completed < v && v <= issued) : (v > completed || v <= issued);
        if (pending)
            return 0;
    }
    return 1;
}

void WaitForSyncValues(HAL_CONTEXT* hal, const uint32_t* values) {
    if (!hal || !values)
        return;
    CmdBufKickoff(hal);
    for (uint32_t poll = 0; poll < SYNC_WAIT_MAX_POLLS && !SyncValuesReached(hal, values); ++poll)
        HwWaitEngine(hal, 7);
}

uint32_t PendingSyncCount(HAL_CONTEXT* hal, uint32_t gpu) {
    if (!hal || !hal->HwAdapter || gpu >= GpuCount(hal->HwAdapter))
        return 0;
    const HW_GPU_PROGRESS& progress = hal->HwAdapter->Progress[gpu];
    return progress.Issued - Completed(progress);
}
