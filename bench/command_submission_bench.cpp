// The command-buffer path of the miniport: DxgkDdiRender's copy, packet check and trailer fold of a 256 KB
// command buffer of register packets (as a ratio to memcpy of the same bytes, counter "x_memcpy": above 1 is faster
// than memcpy), ApplyPatchLocation over 8192 entries, and a system-memory DMA buffer fed through the command window
// into the adapter model's FIFO (dwords per second).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "platform/adapter/command_processor.h"
#include "platform/kernel/control.h"
#include "shared/command_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr plat::ProcessId kCaller = 0x4242;

void BM_RenderCopyAndFold(benchmark::State& state) {
    plat::ResetKernel();
    const ULONG length = 256 << 10;
    std::vector<ULONG> command(length / 4 + 3);
    ULONG trailer[3] = {CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED};
    // Typical state packets: a register packet of 15 values from a register block that carries no address
    // (so it needs no patch entry), the values varying, repeated to fill the buffer.
    constexpr ULONG kPacketDwords = 16;
    constexpr ULONG kFirstRegister = 0x2800;
    const ULONG header = REGISTER_PACKET | (kPacketDwords - 2) << REGISTER_PACKET_COUNT_SHIFT | kFirstRegister;
    for (ULONG i = 0; i < length / 4; ++i) {
        command[i] = i % kPacketDwords == 0 ? header : i * 2654435761u;
        trailer[i % 3] ^= command[i];
    }
    std::memcpy(&command[length / 4], trailer, sizeof trailer);
    plat::SetCurrentProcess(kCaller);
    plat::AddUserRange(kCaller, command.data(), command.size() * 4);
    std::vector<uint8_t> dma(length + 64), privateData(64), copy(length);
    ADAPTER_CONTEXT adapter{};
    DEVICE_NODE node{nullptr, &adapter.View[0]};
    double renderSeconds = 0;
    for (auto _ : state) {
        DXGKARG_RENDER args{};
        args.pCommand = command.data();
        args.CommandLength = length + 12;
        args.pDmaBuffer = dma.data();
        args.DmaSize = static_cast<ULONG>(dma.size());
        args.pDmaBufferPrivateData = privateData.data();
        args.DmaBufferPrivateDataSize = static_cast<ULONG>(privateData.size());
        auto t0 = Clock::now();
        NTSTATUS status = DxgkDdiRender(&node, &args);
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (status != STATUS_SUCCESS)
            state.SkipWithError("render refused the buffer");
        state.SetIterationTime(s);
        renderSeconds += s;
    }
    auto t0 = Clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        std::memcpy(copy.data(), command.data(), length);
        benchmark::ClobberMemory();
    }
    double memcpySeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.counters["x_memcpy"] = renderSeconds > 0 ? memcpySeconds / renderSeconds : 0.0;
    plat::SetCurrentProcess(plat::kSystemProcess);
    plat::ResetKernel();
}
BENCHMARK(BM_RenderCopyAndFold)->UseManualTime();

void BM_ApplyPatchLocation8192(benchmark::State& state) {
    constexpr ULONG kEntries = 8192;
    ADAPTER_CONTEXT adapter{};
    VIEW_EXTENSION* view = &adapter.View[0];
    view->LocalSegmentId = 1;
    view->ApertureSegmentId = 2;
    view->ChipFamily = 11;
    std::vector<ULONG> dma(kEntries * 2 + 2, 0x20000000);
    std::vector<uint8_t> privateData(8 + 12 * kEntries);
    std::vector<D3DDDI_PATCHLOCATIONLIST> entries(kEntries);
    std::vector<DXGK_ALLOCATIONLIST> allocations(3);
    for (ULONG i = 0; i < 3; ++i) {
        allocations[i].SegmentId = i + 1;
        allocations[i].PhysicalAddress.QuadPart = 0x01000000 * (i + 1);
    }
    for (ULONG i = 0; i < kEntries; ++i) {
        entries[i].AllocationIndex = i % 3;
        entries[i].DriverId = i % 70; // every class, 44 included
        entries[i].PatchOffset = 8 * i + 4;
        entries[i].AllocationOffset = i * 16;
    }
    for (auto _ : state) {
        ULONG counter = 0;
        for (const D3DDDI_PATCHLOCATIONLIST& e : entries)
            ApplyPatchLocation(view, dma.data(), reinterpret_cast<DMA_PRIVATE_DATA*>(privateData.data()), &counter, &e,
                               &allocations[e.AllocationIndex]);
        benchmark::DoNotOptimize(counter);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_ApplyPatchLocation8192);

void BM_SystemSegmentSubmission(benchmark::State& state) {
    plat::ResetKernel();
    const ULONG dwords = static_cast<ULONG>(state.range(0));
    plat::adapter::RegisterModel model;
    plat::adapter::CommandProcessor processor(model, false);
    ADAPTER_CONTEXT adapter{};
    HW_DEVICE_EXTENSION hw{};
    VIEW_EXTENSION* view = &adapter.View[0];
    view->HwDeviceExtension = &hw;
    view->ChipFamily = 10;
    hw.MmioBase = model.Window();
    hw.CommandWindow = model.Window() + COMMAND_WINDOW_OFFSET;
    ResetFenceTracking(&hw);
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = 0xFFFFFFFF;
    auto* buffer =
        static_cast<ULONG*>(MmAllocateContiguousMemorySpecifyCache(dwords * 4, low, high, boundary, MmCached));
    for (ULONG i = 0; i < dwords; ++i)
        buffer[i] = 0xE0000000;
    DXGKARG_SUBMITCOMMAND args{};
    args.DmaBufferPhysicalAddress = MmGetPhysicalAddress(buffer);
    args.DmaBufferSubmissionEndOffset = dwords * 4;
    args.Flags.FlipWithNoWait = 1; // the buffer and its fence only
    for (auto _ : state) {
        SubmitDmaBuffer(view, &args, 1);
        state.PauseTiming();
        model.ClearLog();
        processor.ClearStream();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dwords);
    state.counters["dwords_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * dwords, benchmark::Counter::kIsRate);
    MmFreeContiguousMemorySpecifyCache(buffer, dwords * 4, MmCached);
    plat::ResetKernel();
}
BENCHMARK(BM_SystemSegmentSubmission)->Arg(1024)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
