// The vertex ring: its size halved while the memory cannot be had, the memory kind, the fence history (a full
// history waits for the GPU, the read offset following the completed fences; a GPU that never completes does
// not hang the caller), the oldest completed offset, the address conversions both ways, and teardown leaving
// nothing behind. Also the recently-used list of CPU programs and the float-constant dirty bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "doubles/ring_doubles.h"
#include "swvp_fixture.h"

namespace {

constexpr uint32_t MB = 1u << 20;

class SwvpRingTest : public orx_test::SwvpTest {
protected:
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        ring_doubles::Reset();
        hal_.Settings = settings_;
    }
    void TearDown() override {
        SwvpRingDestroy(&hal_);
        EXPECT_EQ(ring_doubles::State().liveMemory, 0u);
        EXPECT_EQ(ring_doubles::State().livePoolBlocks, 0u);
        EXPECT_EQ(ring_doubles::State().liveFences, 0u);
        ring_doubles::Reset();
        orx_test::SwvpTest::TearDown();
    }
    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
};

// 16 MB asked; while it fails, halved as long as the failed size is at least 4 MB: 16, 8, 4, 2 MB, then failure.
TEST_F(SwvpRingTest, SizeIsHalvedWhileTheMemoryCannotBeHad) {
    struct Row {
        uint32_t limit;
        std::vector<uint32_t> asked;
        uint32_t created, bytes;
    };
    const Row rows[] = {
        {0xFFFFFFFF, {16 * MB}, 1, 16 * MB},
        {10 * MB, {16 * MB, 8 * MB}, 1, 8 * MB},
        {3 * MB, {16 * MB, 8 * MB, 4 * MB, 2 * MB}, 1, 2 * MB},
        {1 * MB, {16 * MB, 8 * MB, 4 * MB, 2 * MB}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "limit " << r.limit);
        SwvpRingDestroy(&hal_);
        ring_doubles::Reset();
        ring_doubles::State().memoryLimit = r.limit;
        settings_[DS_VKTDW_MaxSWVSVBSize] = 16 * MB;
        ASSERT_EQ(SwvpRingCreate(&hal_, 0), r.created);
        EXPECT_EQ(ring_doubles::State().sizesAsked, r.asked);
        if (!r.created) {
            EXPECT_EQ(SwvpVertexRing, nullptr);
            EXPECT_EQ(ring_doubles::State().livePoolBlocks, 0u) << "the record goes back";
            continue;
        }
        ASSERT_NE(SwvpVertexRing, nullptr);
        EXPECT_EQ(SwvpVertexRing->SizeDwords, r.bytes / 4);
        EXPECT_EQ(SwvpVertexRing->End - SwvpVertexRing->CpuBase, static_cast<ptrdiff_t>(r.bytes));
        EXPECT_EQ(SwvpVertexRing->ReadOffset, SwvpVertexRing->CpuBase);
        EXPECT_EQ(SwvpVertexRing->WriteOffset, SwvpVertexRing->CpuBase);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(SwvpVertexRing->CpuBase) % 16, 0u);
        // The whole ring is writable memory.
        std::memset(const_cast<uint8_t*>(SwvpVertexRing->CpuBase), 0x5A, r.bytes);
    }
}

// Video memory with the force flag or the setting (memory word 2), else GPU-visible system memory (word 4); a
// second creation keeps the ring there is; the setting's size is used, 16 MB when it is 0.
TEST_F(SwvpRingTest, MemoryKindAndSize) {
    struct Row {
        uint32_t force, setting, word, segment;
    };
    for (const Row& r : {Row{0, 0, 4, 2}, Row{1, 0, 2, 0}, Row{0, 1, 2, 0}}) {
        SwvpRingDestroy(&hal_);
        ring_doubles::Reset();
        settings_[DS_VKTDW_SWVSVBInVideo] = r.setting;
        settings_[DS_VKTDW_MaxSWVSVBSize] = 0;
        ASSERT_EQ(SwvpRingCreate(&hal_, r.force), 1u);
        EXPECT_EQ(SwvpVertexRing->MemoryWord, r.word);
        EXPECT_EQ(ring_doubles::State().segmentsAsked, std::vector<uint32_t>{r.segment});
        EXPECT_EQ(ring_doubles::State().sizesAsked, std::vector<uint32_t>{16 * MB});
    }
    SWVP_VERTEX_RING* first = SwvpVertexRing;
    EXPECT_EQ(SwvpRingCreate(&hal_, 0), 1u);
    EXPECT_EQ(SwvpVertexRing, first);
    EXPECT_EQ(ring_doubles::State().sizesAsked.size(), 1u) << "no second ring";
}

// Failures after the memory: nothing is left behind.
TEST_F(SwvpRingTest, FailuresLeaveNothing) {
    settings_[DS_VKTDW_MaxSWVSVBSize] = MB;
    ring_doubles::State().failFence = true;
    EXPECT_EQ(SwvpRingCreate(&hal_, 0), 0u);
    EXPECT_EQ(SwvpVertexRing, nullptr);
    EXPECT_EQ(ring_doubles::State().liveMemory, 0u);
    ring_doubles::State().failFence = false;
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(SwvpRingCreate(&hal_, 0), 0u);
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 0);
    EXPECT_EQ(SwvpVertexRing, nullptr);
    EXPECT_EQ(ring_doubles::State().liveMemory, 0u);
}

// Fences: each advance issues one and notes the write offset; with 256 outstanding the recording waits until
// the GPU completes the oldest, and the read offset moves to what that fence covered.
TEST_F(SwvpRingTest, AFullFenceHistoryWaitsForTheOldest) {
    settings_[DS_VKTDW_MaxSWVSVBSize] = MB;
    ASSERT_EQ(SwvpRingCreate(&hal_, 0), 1u);
    SYNC_RECORD& fence = ring_doubles::State().fence;
    const uint8_t* base = SwvpVertexRing->CpuBase;

    // 299 fences written, 44 completed: no wait yet; the next one (300) fills the history.
    fence.CompletedValue = 44;
    for (uint32_t k = 1; k <= 299; ++k) {
        SwvpRingAdvance(&hal_, 4);
        EXPECT_EQ(fence.IssuedCounter, k);
    }
    EXPECT_EQ(SwvpVertexRing->WriteOffset, base + 299 * 16);
    EXPECT_EQ(ring_doubles::State().queries, 0u);
    SwvpRingAdvance(&hal_, 4);
    EXPECT_EQ(fence.IssuedCounter, 300u);
    EXPECT_EQ(fence.CompletedValue, 45u);
    EXPECT_EQ(ring_doubles::State().queries, 1u);
    // Fence 45 was issued after the 45th advance of 16 bytes.
    EXPECT_EQ(SwvpVertexRing->ReadOffset, base + 45 * 16);

    // The oldest offset: the query lets one more complete.
    const uint8_t* oldest = nullptr;
    SwvpRingWaitOldest(&hal_, &oldest);
    EXPECT_EQ(fence.CompletedValue, 46u);
    EXPECT_EQ(oldest, base + 46 * 16);

    // A GPU that completes nothing: the recording gives up waiting instead of hanging.
    ring_doubles::State().gpuStalled = true;
    SwvpRingAdvance(&hal_, 4);
    SwvpRingAdvance(&hal_, 4);
    EXPECT_EQ(fence.IssuedCounter, 302u);
    EXPECT_EQ(SwvpVertexRing->WriteOffset, base + 302 * 16);
}

// Advancing the ring emits the 3D sync packet before the fence, on every GPU of a multi-GPU adapter, and puts
// the 3D context's GPU mask back afterwards; nothing happens for 0 dwords.
namespace ring_test {
namespace {
struct SYNC_SEEN {
    uint32_t kind, gpuMask, issuedBefore;
};
std::vector<SYNC_SEEN>& Seen() {
    static std::vector<SYNC_SEEN> seen;
    return seen;
}
uint32_t RecordSync(HAL_CONTEXT* hal, uint32_t kind) {
    Seen().push_back({kind, hal->Current3D->gpuMask, ring_doubles::State().fence.IssuedCounter});
    return 0;
}
} // namespace
} // namespace ring_test

TEST_F(SwvpRingTest, AdvanceSyncsEveryGpuBeforeItsFence) {
    settings_[DS_VKTDW_MaxSWVSVBSize] = MB;
    ASSERT_EQ(SwvpRingCreate(&hal_, 0), 1u);
    CONTEXT_3D_OPS ops{};
    ops.pfnEmitSync = ring_test::RecordSync;
    auto context = std::make_unique<CONTEXT_3D>();
    context->ops = &ops;
    HW_ADAPTER adapter{};
    hal_.Current3D = context.get();
    hal_.HwAdapter = &adapter;
    const uint8_t* base = SwvpVertexRing->CpuBase;
    struct Row {
        uint32_t gpus, adapterMask, contextMask, dwords;
        bool synced;
        uint32_t maskAtSync;
    };
    const Row rows[] = {
        {1, 1, 1, 8, true, 1}, // one GPU: the mask is left alone
        {2, 3, 2, 4, true, 3}, // two GPUs: the sync and fence go to both, then the context's mask returns
        {4, 15, 4, 1, true, 15},
        {2, 3, 1, 0, false, 0}, // nothing written, nothing emitted
    };
    uint32_t written = 0, issued = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.gpus << " GPUs, " << r.dwords << " dwords");
        adapter.GpuCount = r.gpus;
        adapter.GpuMask = r.adapterMask;
        context->gpuMask = r.contextMask;
        ring_test::Seen().clear();
        SwvpRingAdvance(&hal_, r.dwords);
        written += r.dwords;
        issued += r.synced ? 1 : 0;
        EXPECT_EQ(SwvpVertexRing->WriteOffset, base + written * 4);
        EXPECT_EQ(ring_doubles::State().fence.IssuedCounter, issued);
        EXPECT_EQ(context->gpuMask, r.contextMask);
        if (!r.synced) {
            EXPECT_TRUE(ring_test::Seen().empty());
            continue;
        }
        ASSERT_EQ(ring_test::Seen().size(), 1u);
        EXPECT_EQ(ring_test::Seen()[0].kind, 4u);
        EXPECT_EQ(ring_test::Seen()[0].gpuMask, r.maskAtSync);
        EXPECT_EQ(ring_test::Seen()[0].issuedBefore, issued - 1) << "the sync precedes the fence";
    }
    hal_.Current3D = nullptr;
    hal_.HwAdapter = nullptr;
}

// CPU and GPU addresses of the ring convert into each other inside the ring only.
TEST_F(SwvpRingTest, AddressesConvertBothWays) {
    const uint8_t* cpu = reinterpret_cast<const uint8_t*>(1);
    SwvpRingGpuToCpu(0x1000, &cpu);
    EXPECT_EQ(cpu, nullptr) << "no ring";
    settings_[DS_VKTDW_MaxSWVSVBSize] = MB;
    ASSERT_EQ(SwvpRingCreate(&hal_, 0), 1u);
    SwvpVertexRing->GpuBase = 0x40000000;
    const uint8_t* base = SwvpVertexRing->CpuBase;
    for (const uint32_t offset : {0u, 4u, 4096u, MB - 1}) {
        uint32_t gpu = 0;
        SwvpRingCpuToGpu(base + offset, &gpu);
        EXPECT_EQ(gpu, 0x40000000u + offset);
        SwvpRingGpuToCpu(gpu, &cpu);
        EXPECT_EQ(cpu, base + offset);
    }
    for (const uint32_t gpu : {0x3FFFFFFFu, 0x40000000u + MB, 0u, 0xFFFFFFFFu}) {
        cpu = reinterpret_cast<const uint8_t*>(1);
        SwvpRingGpuToCpu(gpu, &cpu);
        EXPECT_EQ(cpu, nullptr) << std::hex << gpu;
    }
}

// The list of recently used CPU programs: least recently used leaves first, and its program is released.
class SwvpProgramMruTest : public orx_test::SwvpTest {
protected:
    static constexpr int32_t kHandles = 300;
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        ASSERT_EQ(SwvpCreateContext(&c_->swvpContext), SWVP_OK);
        hal_.Current3D = c_.get();
        c_->vsTable = table_.data() + 1;
        c_->vsPositiveCount = kHandles;
        c_->vsNegativeCount = 1;
        for (int32_t h = 1; h < kHandles; ++h) {
            table_[static_cast<size_t>(h) + 1].InUse = 1;
            records_[static_cast<size_t>(h)].Compiled = 1;
            records_[static_cast<size_t>(h)].VariantMask = 1;
            table_[static_cast<size_t>(h) + 1].SwRecord = &records_[static_cast<size_t>(h)];
        }
    }
    void TearDown() override {
        SwvpDestroyContext(&c_->swvpContext);
        orx_test::SwvpTest::TearDown();
    }
    std::vector<int32_t> List() const {
        std::vector<int32_t> handles(SWVP_PROGRAM_MRU_ENTRIES);
        handles.resize(SwvpProgramMruList(c_->swvpContext, handles.data()));
        return handles;
    }
    HAL_CONTEXT hal_{};
    std::unique_ptr<CONTEXT_3D> c_ = std::make_unique<CONTEXT_3D>();
    std::vector<VS_OBJECT_ENTRY> table_ = std::vector<VS_OBJECT_ENTRY>(kHandles + 2);
    std::vector<VS_SW_RECORD> records_ = std::vector<VS_SW_RECORD>(kHandles);
};

TEST_F(SwvpProgramMruTest, LeastRecentlyUsedLeavesFirst) {
    // A reference list kept here: touched handles go to the back; a full list drops its front.
    std::vector<int32_t> reference;
    const auto touch = [&](int32_t h) {
        EXPECT_EQ(SwvpTouchProgramMru(&hal_, h), 0u);
        const auto at = std::find(reference.begin(), reference.end(), h);
        if (at != reference.end()) {
            reference.erase(at);
        } else if (reference.size() == SWVP_PROGRAM_MRU_ENTRIES) {
            const int32_t gone = reference.front();
            reference.erase(reference.begin());
            EXPECT_EQ(records_[static_cast<size_t>(gone)].Compiled, 0u) << "released " << gone;
        }
        reference.push_back(h);
        ASSERT_EQ(List(), reference);
    };
    touch(5);
    touch(7);
    touch(5);
    for (int32_t h = 1; h <= 256; ++h)
        touch(h);
    // 256 handles fill the list; 1 touched again moves back, so 299 pushes 2 out, then 2 pushes 3 out.
    touch(1);
    touch(299);
    EXPECT_EQ(records_[2].Compiled, 0u);
    EXPECT_EQ(records_[3].Compiled, 1u);
    touch(2);
    EXPECT_EQ(records_[3].Compiled, 0u);
    EXPECT_EQ(records_[1].Compiled, 1u);
    EXPECT_EQ(List().size(), SWVP_PROGRAM_MRU_ENTRIES);
    // Removing: only the named handle goes; an unknown one changes nothing.
    reference = List();
    EXPECT_EQ(SwvpRemoveProgramMru(&hal_, 100), 0u);
    reference.erase(std::find(reference.begin(), reference.end(), 100));
    EXPECT_EQ(List(), reference);
    EXPECT_EQ(SwvpRemoveProgramMru(&hal_, 1000), 0u);
    EXPECT_EQ(List(), reference);
    EXPECT_EQ(records_[100].Compiled, 1u) << "removal releases nothing";
    EXPECT_EQ(SwvpTouchProgramMru(nullptr, 3), 0u);
    // A new software context starts with an empty list; the old one's list goes with it.
    SwvpDestroyContext(&c_->swvpContext);
    ASSERT_EQ(SwvpCreateContext(&c_->swvpContext), SWVP_OK);
    EXPECT_TRUE(List().empty());
    // Without a software context there is no program to track.
    SwvpDestroyContext(&c_->swvpContext);
    EXPECT_EQ(SwvpTouchProgramMru(&hal_, 3), 0u);
    EXPECT_EQ(SwvpProgramMruList(nullptr, nullptr), 0u);
}

TEST_F(SwvpProgramMruTest, ClearFloatDirtyBitClearsThatRegisterOnly) {
    for (uint32_t& w : c_->constMaskVs)
        w = 0xFFFFFFFF;
    SwvpClearFloatDirtyBit(c_.get(), 37);
    SwvpClearFloatDirtyBit(c_.get(), 255);
    SwvpClearFloatDirtyBit(c_.get(), 256); // past the file: nothing
    SwvpClearFloatDirtyBit(nullptr, 3);
    for (uint32_t r = 0; r < VS_FLOAT_CONSTANTS; ++r)
        EXPECT_EQ(c_->constMaskVs[r / 32] >> (r % 32) & 1, r == 37 || r == 255 ? 0u : 1u) << r;
}

} // namespace
