// The command-buffer path of the miniport: DxgkDdiRender's copy, packet check and trailer fold of a 256 KB
// command buffer of register packets, with a patch list of one entry per 16 dwords and without (as a ratio to memcpy of
// the same bytes, counter "x_memcpy": above 1 is faster than memcpy), ApplyPatchLocation over 8192 entries, and a
// system-memory DMA buffer fed through the command window into the adapter model's FIFO (dwords per second).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/support/baselines.h"
#include "miniport/core/kernel_services.h"
#include "platform/adapter/command_processor.h"
#include "platform/kernel/control.h"
#include "shared/command_parser.h"

namespace {

using bench::Clock;
constexpr plat::ProcessId kCaller = 0x4242;

// `withPatches`: every 16-dword packet also writes an address register (the render target, value 13 of a
// packet from 0x200C) and carries the one patch entry of its class that the intake check asks for, on an
// allocation resident in local memory and opened for the device: a patch list of one entry per 16 dwords.
void RenderCopyAndFold(benchmark::State& state, bool withPatches) {
    plat::ResetKernel();
    const ULONG length = 256 << 10;
    std::vector<ULONG> command(length / 4 + 3);
    ULONG trailer[3] = {CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED, CMDBUF_CHECK_SEED};
    // Typical state packets: a register packet of 15 values, the values varying, repeated to fill the buffer.
    // Without patches its registers carry no address (so it needs no patch entry).
    constexpr ULONG kPacketDwords = 16;
    constexpr ULONG kPlainRegister = 0x2800;
    constexpr ULONG kAddressBlockRegister = 0x200C;
    constexpr ULONG kRenderTargetRegister = 0x2040;
    constexpr ULONG kAddressValue = (kRenderTargetRegister - kAddressBlockRegister) / 4;
    const ULONG header = REGISTER_PACKET | (kPacketDwords - 2) << REGISTER_PACKET_COUNT_SHIFT |
                         (withPatches ? kAddressBlockRegister : kPlainRegister);
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    for (ULONG i = 0; i < length / 4; ++i) {
        command[i] = i % kPacketDwords == 0 ? header : i * 2654435761u;
        if (withPatches && i % kPacketDwords == 1 + kAddressValue) {
            command[i] = 0;
            D3DDDI_PATCHLOCATIONLIST e{};
            e.AllocationIndex = 0;
            e.DriverId = PATCH_PLAIN_FAMILY_FIRST;
            e.PatchOffset = 4 * i;
            e.AllocationOffset = 0x100 * (i % 64);
            patches.push_back(e);
        }
        trailer[i % 3] ^= command[i];
    }
    std::memcpy(&command[length / 4], trailer, sizeof trailer);
    plat::SetCurrentProcess(kCaller);
    plat::AddUserRange(kCaller, command.data(), command.size() * 4);
    std::vector<uint8_t> dma(length + 64), privateData(64), copy(length);
    ADAPTER_CONTEXT adapter{};
    adapter.View[0].LocalSegmentId = 1;
    adapter.View[0].ApertureSegmentId = 2;
    adapter.View[0].ChipFamily = 10;
    DEVICE_NODE node{};
    node.hDevice = reinterpret_cast<HANDLE>(uintptr_t{0x77});
    node.Adapter = &adapter.View[0];
    DEVICE_ALLOCATION opened{nullptr, &node};
    DXGK_ALLOCATIONLIST allocation{};
    allocation.hDeviceSpecificAllocation = &opened;
    allocation.SegmentId = 1;
    allocation.PhysicalAddress.QuadPart = 0x00400000;
    std::vector<D3DDDI_PATCHLOCATIONLIST> out(patches.size());
    double renderSeconds = 0;
    for (auto _ : state) {
        DXGKARG_RENDER args{};
        args.pCommand = command.data();
        args.CommandLength = length + 12;
        args.pDmaBuffer = dma.data();
        args.DmaSize = static_cast<ULONG>(dma.size());
        args.pDmaBufferPrivateData = privateData.data();
        args.DmaBufferPrivateDataSize = static_cast<ULONG>(privateData.size());
        args.pAllocationList = &allocation;
        args.AllocationListSize = 1;
        args.pPatchLocationListIn = patches.data();
        args.PatchLocationListInSize = static_cast<ULONG>(patches.size());
        args.pPatchLocationListOut = out.data();
        args.PatchLocationListOutSize = static_cast<ULONG>(out.size());
        auto t0 = Clock::now();
        NTSTATUS status = DxgkDdiRender(&node, &args);
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (status != STATUS_SUCCESS)
            state.SkipWithError("render refused the buffer");
        state.SetIterationTime(s);
        renderSeconds += s;
    }
    bench::ReportAgainstMemcpy(state, length, renderSeconds,
                               bench::MemcpySeconds(copy.data(), command.data(), length, state.iterations()));
    state.counters["patch_entries"] = static_cast<double>(patches.size());
    plat::SetCurrentProcess(plat::kSystemProcess);
    plat::ResetKernel();
}
void BM_RenderCopyAndFold(benchmark::State& state) {
    RenderCopyAndFold(state, true);
}
// The same buffer without address registers and with no patch list: the copy, fold and packet walk alone.
void BM_RenderCopyAndFoldNoPatches(benchmark::State& state) {
    RenderCopyAndFold(state, false);
}
BENCHMARK(BM_RenderCopyAndFoldNoPatches)->UseManualTime();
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
