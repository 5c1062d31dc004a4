// The graphics kernel's scheduler driving the miniport's render, patch and submit from each place a DMA
// buffer can live, the interrupts and DPCs that bring the fences back, and the miniport's failures handed
// back to the caller.
#include "gpu_fixture.h"
#include "platform/adapter/command_processor.h"
#include "shared/command_parser.h"

namespace {

using orx_test::GpuTest;
using orx_test::kTargetClass;
using orx_test::kTargetRegister;
using orx_test::RegisterPacket;
using orx_test::WithCheckTrailer;
using plat::dxgk::GpuOptions;

constexpr ULONG kLocalSegment = 1;
constexpr ULONG kRenderPatchSubmitApertureSegment = 2;
constexpr ULONG kSystemMemory = 0;

GpuOptions DmaBuffersIn(ULONG segment) {
    GpuOptions o;
    o.agpApertureBytes = 0x1000000;
    o.dmaBufferSegment = static_cast<int32_t>(segment);
    return o;
}

// The value word of a fence-page slot, read where the miniport told the engine the page is.
uint32_t FenceWord(plat::dxgk::GpuScheduler& gpu, ULONG slot) {
    PHYSICAL_ADDRESS at{};
    at.QuadPart = gpu.Board().Registers().MmioGet(R_008520_FENCE_PAGE_ADDRESS) + FENCE_SLOT_BYTES * slot + 12;
    const void* host = MmGetVirtualForPhysical(at);
    uint32_t value = 0;
    if (host)
        std::memcpy(&value, host, sizeof value);
    return value;
}

TEST_F(GpuTest, RenderPatchSubmitAndTheFenceComesBack) {
    plat::dxgk::GpuScheduler& gpu = Start(DmaBuffersIn(kLocalSegment));
    ASSERT_NE(gpu.Segment(kLocalSegment), nullptr);
    EXPECT_EQ(gpu.Segment(kLocalSegment)->flags & DXGK_SEGMENTFLAGS_APERTURE, 0u);
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    ASSERT_NE(h, 0u);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    ASSERT_NE(a, nullptr);

    // An index-buffer draw whose address is left to the miniport (class 44, the split command; the allocation
    // is not resident at the render, so only the patch places it) and the render target patched with the
    // plain address.
    const uint32_t indexBufferDraw = DRAW_INDEX_PACKET | DRAW_INDEX_BUFFER_BIT | 3;
    // What every draw needs set in its own buffer comes first: the scissor's bottom-right corner (0x1F08: one
    // pixel), the render target (its address, its pitch word 0x2044: 64 bytes at 32 bits a pixel) with no depth
    // buffer (0x2048 and 0x204C 0), then the draw's stream (one, stream 0 at the allocation).
    const std::vector<uint32_t> packets = {RegisterPacket(0x1F08, 1),
                                           0,
                                           RegisterPacket(kTargetRegister, 4),
                                           0,
                                           1u << 18 | 64,
                                           0,
                                           0,
                                           RegisterPacket(0x1C00, 1),
                                           0,
                                           RegisterPacket(0x1C10, 1),
                                           0,
                                           NOP_COMMAND,
                                           indexBufferDraw,
                                           0,
                                           NOP_COMMAND};
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{h, 1, 0, 0}};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {
        {0, 0, kTargetClass, 0, 12, 0}, {0, 0, PATCH_KIND_BIT0_FIRST, 0, 40, 0}, {0, 0, PATCH_SPLIT, 0x10, 52, 0}};
    const size_t notified = gpu.Callbacks().Interrupts.size();
    const size_t dpcs = gpu.Callbacks().Count(plat::dxgk::Callback::NotifyDpc);
    const auto r = Render(device, WithCheckTrailer(packets), list, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.fence, 1u);
    EXPECT_EQ(r.dmaBytes, 60u);
    EXPECT_EQ(gpu.LastSubmittedFence(), 1u);

    // The split pair goes out directly; the buffer around it is fetched in two runs from local memory.
    const auto& engine = gpu.Engine();
    const auto& splits = engine.SplitCommands();
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].command, indexBufferDraw);
    EXPECT_EQ(splits[0].address, a->address + 0x10);
    ASSERT_GE(engine.Fetches().size(), 2u);
    const uint32_t dma = engine.Fetches()[0].address;
    EXPECT_EQ(engine.Fetches()[0].command, DMA_COMMAND_LOCAL | 12u);
    EXPECT_EQ(engine.Fetches()[1].command, DMA_COMMAND_LOCAL | 1u);
    EXPECT_EQ(engine.Fetches()[1].address, dma + 56);
    EXPECT_TRUE(engine.Fetches()[1].ok);
    EXPECT_EQ(engine.EngineRegister(kTargetRegister), a->address) << "patched with the place the patch gave it";

    // The engine raised its interrupt: the routine claims it, its DPC reports fence 1.
    EXPECT_TRUE(gpu.Interrupt());
    ASSERT_EQ(gpu.Callbacks().Interrupts.size(), notified + 1);
    EXPECT_EQ(gpu.Callbacks().Interrupts.back().InterruptType, DXGK_INTERRUPT_DMA_COMPLETED);
    EXPECT_EQ(gpu.Callbacks().Interrupts.back().DmaCompleted.SubmissionFenceId, 1u);
    EXPECT_EQ(gpu.Callbacks().Count(plat::dxgk::Callback::NotifyDpc), dpcs + 1);
    EXPECT_EQ(gpu.CompletedFence(), 1u);
    // Nothing is pending any more: an interrupt on a shared line is not the adapter's.
    EXPECT_FALSE(gpu.Interrupt());
    EXPECT_EQ(gpu.Callbacks().Interrupts.size(), notified + 1);
}

TEST_F(GpuTest, EveryPlacementRunsToItsFence) {
    for (ULONG segment : {kLocalSegment, kRenderPatchSubmitApertureSegment, kSystemMemory}) {
        SCOPED_TRACE(segment);
        plat::dxgk::GpuScheduler& gpu = Start(DmaBuffersIn(segment));
        const uint32_t device = NewDevice();
        const size_t notified = gpu.Callbacks().Interrupts.size();
        // A sync record's fence to a slot the process holds from the fence escape.
        const ULONG slot = HoldFenceSlot();
        ASSERT_GE(slot, FENCE_FIRST_USER_SLOT);
        const std::vector<uint32_t> words =
            WithCheckTrailer({NOP_COMMAND, NOP_COMMAND, FENCE_COMMAND_POLLING | slot, 0x77});
        for (ULONG i = 1; i <= 2; ++i) {
            const auto r = Render(device, words);
            ASSERT_EQ(r.status, STATUS_SUCCESS);
            EXPECT_EQ(r.fence, i);
            EXPECT_TRUE(gpu.Interrupt());
        }
        EXPECT_EQ(FenceWord(gpu, FENCE_SLOT_COMPLETION), 2u);
        EXPECT_EQ(FenceWord(gpu, slot), 0x77u) << "the buffer itself ran: its own fence command reached its slot";
        ASSERT_EQ(gpu.Callbacks().Interrupts.size(), notified + 2);
        EXPECT_EQ(gpu.Callbacks().Interrupts.back().DmaCompleted.SubmissionFenceId, 2u);
        EXPECT_EQ(gpu.CompletedFences(device), (std::vector<ULONG>{1, 2}));
        if (segment != kSystemMemory) {
            ASSERT_FALSE(gpu.Engine().Fetches().empty());
            EXPECT_EQ(gpu.Engine().Fetches()[0].command,
                      (segment == kRenderPatchSubmitApertureSegment ? DMA_COMMAND_APERTURE : DMA_COMMAND_LOCAL) | 4u);
            EXPECT_TRUE(gpu.Engine().Fetches()[0].ok);
        }
        gpu_.reset();
    }
}

TEST_F(GpuTest, AChangedDwordStopsTheBufferBeforeTheEngine) {
    plat::dxgk::GpuScheduler& gpu = Start(DmaBuffersIn(kLocalSegment));
    const uint32_t device = NewDevice();
    std::vector<uint32_t> words = WithCheckTrailer({NOP_COMMAND, NOP_COMMAND, NOP_COMMAND});
    words[1] ^= 1;
    const size_t streamBefore = gpu.Engine().Stream().size();
    const auto r = Render(device, words);
    EXPECT_EQ(r.status, STATUS_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(r.fence, 0u);
    EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore);
    EXPECT_TRUE(gpu.Engine().Fetches().empty());
}

// ---------------------------------------------------------------- the miniport's failures

// The miniport's patch and submission; while an answer is set to a failure, the call answers it without
// reaching the miniport.
struct FailingEntries {
    static inline NTSTATUS patchAnswer = STATUS_SUCCESS;
    static inline NTSTATUS submitAnswer = STATUS_SUCCESS;
    static inline PDXGKDDI_ADAPTER_CALL<const DXGKARG_PATCH> patch = nullptr;
    static inline PDXGKDDI_ADAPTER_CALL<const DXGKARG_SUBMITCOMMAND> submit = nullptr;
    static NTSTATUS Patch(HANDLE adapter, const DXGKARG_PATCH* args) {
        return NT_SUCCESS(patchAnswer) ? patch(adapter, args) : patchAnswer;
    }
    static NTSTATUS Submit(HANDLE adapter, const DXGKARG_SUBMITCOMMAND* args) {
        return NT_SUCCESS(submitAnswer) ? submit(adapter, args) : submitAnswer;
    }
};

class MiniportFailureTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        FailingEntries::patchAnswer = STATUS_SUCCESS;
        FailingEntries::submitAnswer = STATUS_SUCCESS;
        FailingEntries::patch = driver_.InitData.DxgkDdiPatch;
        FailingEntries::submit = driver_.InitData.DxgkDdiSubmitCommand;
        table_ = driver_.InitData;
        table_.DxgkDdiPatch = FailingEntries::Patch;
        table_.DxgkDdiSubmitCommand = FailingEntries::Submit;
    }
    plat::dxgk::GpuScheduler& StartWithFailures() {
        gpu_ = std::make_unique<plat::dxgk::GpuScheduler>(table_);
        EXPECT_EQ(gpu_->Start(DmaBuffersIn(kRenderPatchSubmitApertureSegment)), STATUS_SUCCESS) << plat::DebugOutput();
        return *gpu_;
    }
    DRIVER_INITIALIZATION_DATA table_{};
};

TEST_F(MiniportFailureTest, AFailedPatchIsReportedAndNothingIsSubmitted) {
    plat::dxgk::GpuScheduler& gpu = StartWithFailures();
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{h, 1, 0, 0}}; // the render target: written
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, kTargetClass, 0, 4, 0}};
    const std::vector<uint32_t> words = WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0});
    const size_t streamBefore = gpu.Engine().Stream().size();

    FailingEntries::patchAnswer = STATUS_INVALID_PARAMETER;
    const auto failed = Render(device, words, list, patches);
    EXPECT_EQ(failed.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(failed.fence, 0u);
    EXPECT_EQ(gpu.LastSubmittedFence(), 0u);
    EXPECT_TRUE(gpu.Submissions().empty());
    EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore) << "nothing reached the engine";
    EXPECT_EQ(gpu.Allocation(h)->lastFence, 0u);
    EXPECT_EQ(gpu.WaitForFence(1), STATUS_INVALID_PARAMETER) << "a fence never handed out";

    // The next buffer takes the fence the failed one did not use, and runs.
    FailingEntries::patchAnswer = STATUS_SUCCESS;
    const auto next = Render(device, words, list, patches);
    ASSERT_EQ(next.status, STATUS_SUCCESS);
    EXPECT_EQ(next.fence, 1u);
    EXPECT_EQ(gpu.WaitForFence(1), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(kTargetRegister), gpu.Allocation(h)->address);
}

TEST_F(MiniportFailureTest, AFailedSubmissionIsReportedAndNeverCountsAsRun) {
    plat::dxgk::GpuScheduler& gpu = StartWithFailures();
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{h, 1, 0, 0}}; // the render target: written
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, kTargetClass, 0, 4, 0}};
    const size_t streamBefore = gpu.Engine().Stream().size();

    FailingEntries::submitAnswer = STATUS_DEVICE_NOT_READY;
    const auto failed = Render(device, WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0}), list, patches);
    EXPECT_EQ(failed.status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(failed.fence, 0u);
    EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore) << "nothing reached the engine";
    ASSERT_EQ(gpu.Submissions().size(), 1u);
    EXPECT_TRUE(gpu.Submissions()[0].aborted);
    EXPECT_TRUE(gpu.CompletedFences(device).empty()) << "a buffer that never ran did not complete";
    EXPECT_EQ(gpu.Allocation(h)->lastFence, 0u) << "the allocation was not used by it";
    // Nobody waits for the refused fence.
    void* data = nullptr;
    EXPECT_EQ(gpu.Lock(h, &data), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Unlock(h), STATUS_SUCCESS);
    EXPECT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    EXPECT_FALSE(gpu.LastHang().has_value());

    FailingEntries::submitAnswer = STATUS_SUCCESS;
    const auto next = Render(device, WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0}), list, patches);
    ASSERT_EQ(next.status, STATUS_SUCCESS);
    EXPECT_EQ(next.fence, gpu.Submissions()[0].fence + 1);
    EXPECT_EQ(gpu.WaitForFence(next.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.CompletedFences(device), (std::vector<ULONG>{next.fence}));
    EXPECT_EQ(gpu.Allocation(h)->lastFence, next.fence);
}

} // namespace
