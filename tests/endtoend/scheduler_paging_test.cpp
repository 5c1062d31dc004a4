// The graphics kernel's paging through the loaded miniport: placed allocations filled with zeros by paging
// buffers, aperture allocations mapped into the GART table before that fill and unmapped when destroyed, and
// evictions to contiguous or fragmented system pages and back, all checked by the memory the engine leaves.
#include <cstring>
#include <gtest/gtest.h>

#include "endtoend/gpu_fixture.h"
#include "miniport/core/adapter_context.h"

namespace orx_test {
namespace {

constexpr ULONG kSchedulerPagingLocalSegment = 1, kApertureSegment = 2;
constexpr ULONG kFreeGartEntry = 0x80000000;
constexpr uint32_t kFillCommand = 0x44F0027C;
constexpr uint32_t kCopyCommandMask = 0xFF000000, kCopyCommand = 0x70000000;

class SchedulerPagingTest : public GpuTest {
protected:
    plat::dxgk::GpuScheduler& StartPaging() {
        plat::dxgk::GpuOptions options;
        options.pageAllocations = true;
        return Start(options);
    }
    HW_DEVICE_EXTENSION* Hw() {
        return static_cast<ADAPTER_CONTEXT*>(gpu_->MiniportContext())->View[0].HwDeviceExtension;
    }
    // Marks the next `bytes` of a segment's free space, where the next allocation will be placed.
    void Dirty(ULONG segment, uint32_t bytes, uint8_t value) {
        const plat::dxgk::GpuSegment* s = gpu_->Segment(segment);
        ASSERT_NE(s, nullptr);
        const uint32_t at = (s->next + 0xFFF) & ~0xFFFu;
        ASSERT_LE(uint64_t(at) + bytes, s->size);
        std::memset(s->host + at, value, bytes);
    }
    // Words of a segment's allocation, by its CPU view.
    static uint32_t Word(const plat::dxgk::GpuAllocation* a, uint32_t index) {
        uint32_t v;
        std::memcpy(&v, a->host + size_t(index) * 4, 4);
        return v;
    }
    size_t PagingWords(uint32_t mask, uint32_t value) const {
        size_t n = 0;
        for (ULONG fence : gpu_->PagingFences())
            for (const plat::dxgk::GpuSubmission& s : gpu_->Submissions())
                if (s.fence == fence)
                    for (uint32_t w : s.dma)
                        n += (w & mask) == value;
        return n;
    }
};

TEST_F(SchedulerPagingTest, APlacedAllocationIsFilledWithZerosByAPagingBuffer) {
    auto& gpu = StartPaging();
    constexpr uint32_t kBytes = 0x11000; // 17 rows of 4096 bytes: one fill packet
    Dirty(kSchedulerPagingLocalSegment, kBytes + 0x1000, 0x5A);
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, kBytes);
    ASSERT_NE(h, 0u);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    ASSERT_EQ(a->segment, kSchedulerPagingLocalSegment);
    ASSERT_EQ(gpu.PagingFences().size(), 1u);
    EXPECT_EQ(a->lastFence, gpu.PagingFences().back());
    EXPECT_EQ(PagingWords(0xFFFFFFFF, kFillCommand), 1u);
    ASSERT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    for (uint32_t i = 0; i < kBytes / 4; ++i)
        ASSERT_EQ(Word(a, i), 0u) << i;
    // Nothing past the allocation is touched.
    EXPECT_EQ(a->host[kBytes], 0x5A);
}

TEST_F(SchedulerPagingTest, AnApertureAllocationIsMappedBeforeItsFillAndUnmappedWhenDestroyed) {
    auto& gpu = StartPaging();
    constexpr uint32_t kPages = 3;
    Dirty(kApertureSegment, kPages * 4096, 0x77);
    const ULONG usedBefore = Hw()->Aperture.UsedPageCount;
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_APERTURE, kPages * 4096);
    ASSERT_NE(h, 0u);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    ASSERT_EQ(a->segment, kApertureSegment);
    EXPECT_TRUE(a->apertureMapped);
    // The table holds the frames of the allocation's pages, and the engine reads the table.
    const ULONG first = a->address / 4096;
    for (ULONG i = 0; i < kPages; ++i) {
        const uint64_t physical = uint64_t(MmGetPhysicalAddress(a->host + size_t(i) * 4096).QuadPart);
        ASSERT_NE(physical, 0u);
        EXPECT_EQ(Hw()->Aperture.GartEntries[first + i], ULONG(physical >> 12)) << i;
    }
    EXPECT_EQ(Hw()->Aperture.UsedPageCount, usedBefore + kPages);
    EXPECT_NE(gpu.Board().Registers().MmioGet(0x8540) & 0x8, 0u);
    ASSERT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    for (uint32_t i = 0; i < kPages * 1024; ++i)
        ASSERT_EQ(Word(a, i), 0u) << i;

    ASSERT_EQ(gpu.DestroyAllocations({h}, nullptr, false), STATUS_SUCCESS);
    for (ULONG i = 0; i < kPages; ++i)
        EXPECT_EQ(Hw()->Aperture.GartEntries[first + i], kFreeGartEntry) << i;
    EXPECT_EQ(Hw()->Aperture.UsedPageCount, usedBefore);
}

// Evicted and brought back, over every kind of place and of system pages: the bytes come back, while the place
// held something else in between and the system pages held the bytes.
TEST_F(SchedulerPagingTest, EvictionAndResidencyReturnTheBytes) {
    struct Case {
        uint32_t kind;
        ULONG segment;
        bool fragmented;
        uint32_t bytes;
    };
    const Case cases[] = {
        {UMD_SEGMENT_LOCAL, kSchedulerPagingLocalSegment, false, 0x300000},      // three chunks of 1 MB each way
        {UMD_SEGMENT_LOCAL, kSchedulerPagingLocalSegment, true, 0x20000 + 0x40}, // one copy per page, a short tail
        {UMD_SEGMENT_APERTURE, kApertureSegment, false, 0x9000},
        {UMD_SEGMENT_APERTURE, kApertureSegment, true, 0x9000},
    };
    auto& gpu = StartPaging();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "segment " << c.segment << (c.fragmented ? " fragmented" : ""));
        const D3DKMT_HANDLE h = Allocate(c.kind, c.bytes);
        ASSERT_NE(h, 0u);
        void* bits = nullptr;
        ASSERT_EQ(gpu.Lock(h, &bits), STATUS_SUCCESS);
        auto* bytes = static_cast<uint8_t*>(bits);
        for (uint32_t i = 0; i < c.bytes; ++i)
            bytes[i] = uint8_t(i * 7 + i / 4096);
        std::vector<uint8_t> expected(bytes, bytes + c.bytes);
        ASSERT_EQ(gpu.Unlock(h), STATUS_SUCCESS);
        const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
        ASSERT_EQ(a->segment, c.segment);

        const size_t fencesBefore = gpu.PagingFences().size();
        ASSERT_EQ(gpu.Evict(h, c.fragmented), STATUS_SUCCESS) << plat::DebugOutput();
        EXPECT_FALSE(gpu.Resident(h));
        EXPECT_EQ(gpu.Evict(h, c.fragmented), STATUS_INVALID_PARAMETER);
        ASSERT_NE(a->evicted, nullptr);
        EXPECT_EQ(std::memcmp(a->evicted->host, expected.data(), c.bytes), 0);
        EXPECT_NE(std::memcmp(a->host, expected.data(), c.bytes), 0);
        if (c.segment == kApertureSegment) {
            EXPECT_FALSE(a->apertureMapped);
            EXPECT_EQ(Hw()->Aperture.GartEntries[a->address / 4096], kFreeGartEntry);
        }
        // Fragmented pages are copied page by page.
        const uint32_t pages = (c.bytes + 4095) / 4096;
        if (c.fragmented) {
            const size_t copies = PagingWords(kCopyCommandMask, kCopyCommand);
            EXPECT_GE(copies, pages);
        }

        ASSERT_EQ(gpu.MakeResident(h), STATUS_SUCCESS) << plat::DebugOutput();
        EXPECT_TRUE(gpu.Resident(h));
        EXPECT_EQ(a->evicted, nullptr);
        EXPECT_GT(gpu.PagingFences().size(), fencesBefore);
        EXPECT_EQ(std::memcmp(a->host, expected.data(), c.bytes), 0);
        ASSERT_EQ(gpu.DestroyAllocations({h}, nullptr, false), STATUS_SUCCESS);
    }
}

// A lock of an evicted allocation brings it back first.
TEST_F(SchedulerPagingTest, ALockOfAnEvictedAllocationMakesItResident) {
    auto& gpu = StartPaging();
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x2000);
    void* bits = nullptr;
    ASSERT_EQ(gpu.Lock(h, &bits), STATUS_SUCCESS);
    std::memset(bits, 0xC3, 0x2000);
    ASSERT_EQ(gpu.Unlock(h), STATUS_SUCCESS);
    ASSERT_EQ(gpu.Evict(h, true), STATUS_SUCCESS);
    ASSERT_EQ(gpu.Lock(h, &bits), STATUS_SUCCESS);
    EXPECT_TRUE(gpu.Resident(h));
    EXPECT_EQ(static_cast<uint8_t*>(bits)[0x1FFF], 0xC3);
    ASSERT_EQ(gpu.Unlock(h), STATUS_SUCCESS);
}

// More pages than one paging buffer has room for: the miniport asks for another buffer and the scheduler hands it
// a fresh one with the offset it reached, until the transfer is done.
TEST_F(SchedulerPagingTest, ATransferLargerThanOneBufferContinuesInTheNext) {
    auto& gpu = StartPaging();
    // 4096 fragmented pages, one copy of 6 words each; a buffer of 64 KB takes runs while 28 bytes are left:
    // 2730 of them, so two buffers.
    constexpr uint32_t kBytes = 0x1000000;
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, kBytes);
    ASSERT_NE(h, 0u);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    ASSERT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    for (uint32_t i = 0; i < kBytes; i += 4096)
        std::memcpy(a->host + i, &i, 4);
    const size_t before = gpu.PagingFences().size();
    ASSERT_EQ(gpu.Evict(h, true), STATUS_SUCCESS);
    const size_t buffers = gpu.PagingFences().size() - before;
    EXPECT_EQ(buffers, 2u);
    for (uint32_t i = 0; i < kBytes; i += 4096) {
        uint32_t v;
        std::memcpy(&v, a->evicted->host + i, 4);
        ASSERT_EQ(v, i);
    }
}

// Operations the miniport refuses reach no buffer; the ones that write nothing submit nothing.
TEST_F(SchedulerPagingTest, RefusedAndEmptyOperationsSubmitNothing) {
    auto& gpu = StartPaging();
    const size_t before = gpu.Submissions().size();
    DXGKARG_BUILDPAGINGBUFFER args{};
    args.Operation = static_cast<DXGK_BUILDPAGINGBUFFER_OPERATION>(8);
    EXPECT_EQ(gpu.Page(args).status, STATUS_INVALID_PARAMETER);
    args.Operation = DXGK_OPERATION_DISCARD_CONTENT;
    const auto r = gpu.Page(args);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_TRUE(r.fences.empty());
    EXPECT_EQ(gpu.Submissions().size(), before);
    EXPECT_EQ(gpu.Evict(0x7777), STATUS_INVALID_HANDLE);
}

} // namespace
} // namespace orx_test
