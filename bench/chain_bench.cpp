// Cost of one flush through the whole chain, per submission (items per second = submissions per second): the
// user-mode command-buffer manager commits and kicks off, the runtime's render callback hands the buffer to the
// graphics kernel, which runs the miniport's render, patch and submit, the adapter model executes the DMA buffer and
// the fence comes back through the interrupt routine and the DPC. Two sizes: an empty flush (one packet) and a flush as
// large as a full emission of the register blocks (every block's registers in one packet each); then the same from a
// device of the user-mode driver, whose flush carries its sync record's fence (the empty flush) or the full emission of
// its default state, waited for through the sync record. The end-to-end baselines of a frame and of a draw through
// the loaded modules are in loaded_frame_bench.cpp.
#include <benchmark/benchmark.h>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/driver_device.h"
#include "bench/support/host_context.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "shared/command_words.h"

namespace {

constexpr plat::ProcessId kApp = 0x4D20;

// The raw command-buffer chain on the shared start-up of the device benchmarks (driver, adapter, runtime): a HAL
// context of its own over a second device the runtime creates, with nothing but its command-buffer manager, so
// that a flush carries only the packets written here.
struct Chain : bench::DriverDevice {
    D3DDDIARG_CREATEDEVICE rawCreate{};
    plat::runtime::KernelDevice* rawDevice = nullptr;
    HAL_CONTEXT raw{};
    HAL_CONTEXT* context = &raw;
    bool ok = false;

    Chain() : DriverDevice(kApp) {
        if (hal == nullptr || (rawDevice = runtime->CreateDevice(&rawCreate)) == nullptr)
            return;
        bench::PrepareRuntimeContext(&raw);
        raw.CommandBuffer = static_cast<uint32_t*>(rawCreate.pCommandBuffer);
        raw.CommandBufferSize = rawCreate.CommandBufferSize;
        raw.AllocationList = rawCreate.pAllocationList;
        raw.AllocationListSize = rawCreate.AllocationListSize;
        raw.PatchLocationList = rawCreate.pPatchLocationList;
        raw.PatchLocationListSize = rawCreate.PatchLocationListSize;
        raw.RuntimeCallbacks = rawCreate.pCallbacks;
        raw.RuntimeDevice = rawCreate.hDevice;
        raw.RuntimeAdapter = runtime->AdapterHandle();
        ok = CreateCmdBufManager(&raw, &raw.CmdBufManager) == HAL_OK;
    }
    ~Chain() {
        if (raw.CmdBufManager)
            DestroyCmdBufManager(&raw, &raw.CmdBufManager);
        if (rawDevice)
            runtime->DestroyDevice(rawDevice);
    }

    // One packet: the header, then the values.
    void Packet(uint32_t reg, uint32_t count) {
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{count + 1, 3, &at, 0};
        if (CmdBufReserve(context, &request) != HAL_OK || !at)
            return;
        at[0] = REGISTER_PACKET | (count - 1) << 18 | reg;
        for (uint32_t k = 1; k <= count; ++k)
            at[k] = k;
        uint32_t n = count + 1;
        CmdBufCommit(context, &n);
    }
    bool Flush() {
        CmdBufKickoff(context);
        return gpu->WaitIdle() == STATUS_SUCCESS;
    }
};

void BM_EmptyFlushThroughTheChain(benchmark::State& state) {
    Chain c;
    if (!c.ok) {
        state.SkipWithError("the chain did not start");
        return;
    }
    for (auto _ : state) {
        c.Packet(0x1F1C, 1);
        if (!c.Flush()) {
            state.SkipWithError("the fence did not come back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (!c.gpu->Submissions().empty())
        state.counters["dwords"] = double(c.gpu->Submissions().back().command.size());
    state.counters["submissions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyFlushThroughTheChain);

void BM_FullRegisterEmissionFlushThroughTheChain(benchmark::State& state) {
    Chain c;
    if (!c.ok) {
        state.SkipWithError("the chain did not start");
        return;
    }
    uint32_t dwords = 0;
    for (auto _ : state) {
        dwords = 0;
        for (uint32_t b = 1; b <= HW_REG_LAST_BLOCK; ++b) {
            const HW_REG_BLOCK& block = kHwRegBlocks[b];
            if (block.firstRegister == 0 || block.registerCount == 0)
                continue;
            c.Packet(block.firstRegister, block.registerCount);
            dwords += block.registerCount + 1u;
        }
        if (!c.Flush()) {
            state.SkipWithError("the fence did not come back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dwords"] = dwords;
    state.counters["submissions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullRegisterEmissionFlushThroughTheChain);

// The same two flushes from a device of the user-mode driver: opened by the runtime stand-in, its sync record
// issued into every flush (the user-mode commit), then pfnFlush and the wait for the fence through the record.
struct DeviceChain : bench::DriverDevice {
    SYNC_RECORD* record = nullptr;

    DeviceChain() : DriverDevice(kApp) {
        if (hal)
            HwCreateSyncRecord(hal, &record);
    }
    ~DeviceChain() {
        if (record)
            HwDestroySyncRecord(hal, record);
    }
    bool Ready() const { return hal && record && hal->Current3D && hal->Current3D->ops; }
    bool Flush() {
        HwIssueSyncRecord(hal, record);
        if (funcs.pfnFlush(create.hDevice) != S_OK || gpu->WaitIdle() != STATUS_SUCCESS)
            return false;
        HwQuerySyncRecord(hal, record);
        return record->Done == 1;
    }
};

void BM_DeviceEmptyFlush(benchmark::State& state) {
    DeviceChain c;
    if (!c.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        if (!c.Flush()) {
            state.SkipWithError("the sync record did not see its fence");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceEmptyFlush);

void BM_DeviceDefaultStateFlush(benchmark::State& state) {
    DeviceChain c;
    if (!c.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    CONTEXT_3D_OPS* ops = c.hal->Current3D->ops;
    size_t dwords = 0;
    for (auto _ : state) {
        ops->pfnBeginValidate(c.hal);
        ops->pfnEmitDirtyState(c.hal, EMIT_KIND_FULL);
        if (!c.Flush()) {
            state.SkipWithError("the sync record did not see its fence");
            break;
        }
        dwords = c.gpu->Submissions().back().command.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dwords"] = double(dwords);
}
BENCHMARK(BM_DeviceDefaultStateFlush);

} // namespace
