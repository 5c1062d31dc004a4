// Building paging buffers, per call: a 16 MB transfer (between segments, and from system pages in one run or
// page by page) and an 8 MB fill. Only the building is timed; the buffers are not run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "miniport/core/entry_points.h"
#include "miniport/core/paging.h"
#include "platform/kernel/control.h"

namespace {

// Times DxgkDdiBuildPagingBuffer by calling the miniport's entry point directly on a hand-filled
// adapter context. Each benchmark makes its own Rig, takes a zeroed argument block from Args,
// fills in the transfer or fill fields and hands both to Run, which holds the timed loop. The
// argument block points into the rig's DMA buffer and, for system transfers, at its MDL, so the
// rig must outlive the run.
constexpr ULONG kLocal = 1, kAperture = 2;
constexpr ULONG kBytes16M = 0x1000000, kBytes8M = 0x800000;
constexpr ULONG kPages = kBytes16M / 4096;
constexpr uint64_t kSystemPhysical = 0x40000000;

struct Rig {
    std::unique_ptr<ADAPTER_CONTEXT> adapter = std::make_unique<ADAPTER_CONTEXT>();
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    // Points into adapter, so it must stay declared after it: members are initialized in
    // declaration order.
    VIEW_EXTENSION* view = &adapter->View[0];
    std::vector<ULONG> dma = std::vector<ULONG>(0x40000 / 4);
    uint8_t* system = nullptr;
    MDL mdl{};

    // System pages: one physical run, or each page at a frame of its own in descending order.
    explicit Rig(bool fragmented) {
        std::memset(adapter.get(), 0, sizeof(ADAPTER_CONTEXT));
        std::memset(hw.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view->HwDeviceExtension = hw.get();
        view->LocalSegmentId = kLocal;
        view->ApertureSegmentId = kAperture;
        view->ChipFamily = 10;
        hw->ScratchAreaOffset = 0x3F00000;
        system = static_cast<uint8_t*>(std::aligned_alloc(4096, kBytes16M));
        // Frames are two pages apart as well as descending, so no two neighbouring pages can merge
        // into one run in either direction: page 0 lies at 0x41FFE000, page 1 at 0x41FFC000 and
        // page 4095 at 0x40000000.
        if (fragmented)
            for (ULONG i = 0; i < kPages; ++i)
                plat::RegisterPhysicalRange(kSystemPhysical + uint64_t(kPages - 1 - i) * 2 * 4096,
                                            system + size_t(i) * 4096, 4096);
        else
            plat::RegisterPhysicalRange(kSystemPhysical, system, kBytes16M);
        mdl.StartVa = system;
        mdl.ByteCount = kBytes16M;
    }
    // The registered ranges point into system, so the kernel model is reset before that memory is
    // freed.
    ~Rig() {
        plat::ResetKernel();
        std::free(system);
    }
    DXGKARG_BUILDPAGINGBUFFER Args(DXGK_BUILDPAGINGBUFFER_OPERATION op) {
        DXGKARG_BUILDPAGINGBUFFER a{};
        a.pDmaBuffer = dma.data();
        // DmaSize is in bytes while dma counts ULONGs: 65,536 elements give 262,144 bytes.
        a.DmaSize = ULONG(dma.size() * 4);
        a.Operation = op;
        return a;
    }
};

void Run(benchmark::State& state, Rig& rig, const DXGKARG_BUILDPAGINGBUFFER& args, ULONG bytes) {
    for (auto _ : state) {
        // The call may advance pDmaBuffer in its argument block, so each iteration builds from a
        // fresh copy, again at the start of the buffer.
        DXGKARG_BUILDPAGINGBUFFER a = args;
        const NTSTATUS status = DxgkDdiBuildPagingBuffer(rig.view, &a);
        // A request for a further buffer also counts as a failure, since the time would then cover
        // only part of the operation.
        if (status != STATUS_SUCCESS) {
            state.SkipWithError("the paging buffer was not built in one call");
            break;
        }
        benchmark::DoNotOptimize(a.pDmaBuffer);
    }
    // Counts the bytes the operation would move or fill, not the size of the commands written.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_TransferLocalToAperture16M(benchmark::State& state) {
    Rig rig(false);
    DXGKARG_BUILDPAGINGBUFFER a = rig.Args(DXGK_OPERATION_TRANSFER);
    a.Transfer.TransferSize = kBytes16M;
    a.Transfer.Source.SegmentId = kLocal;
    a.Transfer.Destination.SegmentId = kAperture;
    Run(state, rig, a, kBytes16M);
}
BENCHMARK(BM_TransferLocalToAperture16M);

void BM_TransferSystemToLocal16M(benchmark::State& state) {
    const bool fragmented = state.range(0) != 0;
    Rig rig(fragmented);
    DXGKARG_BUILDPAGINGBUFFER a = rig.Args(DXGK_OPERATION_TRANSFER);
    a.Transfer.TransferSize = kBytes16M;
    // Segment 0 stands for system memory, which is described by the MDL instead of a segment
    // offset.
    a.Transfer.Source.SegmentId = 0;
    a.Transfer.Source.pMdl = &rig.mdl;
    a.Transfer.Destination.SegmentId = kLocal;
    Run(state, rig, a, kBytes16M);
}
// 0: one physical run (16 copies of 1 MB); 1: fragmented (4096 copies of one page).
BENCHMARK(BM_TransferSystemToLocal16M)->Arg(0)->Arg(1);

void BM_Fill8M(benchmark::State& state) {
    // The fill never refers to the system pages, so their layout does not matter here.
    Rig rig(false);
    DXGKARG_BUILDPAGINGBUFFER a = rig.Args(DXGK_OPERATION_FILL);
    a.Fill.FillSize = kBytes8M;
    a.Fill.FillPattern = 0;
    a.Fill.Destination.SegmentId = kLocal;
    Run(state, rig, a, kBytes8M);
}
BENCHMARK(BM_Fill8M);

} // namespace
