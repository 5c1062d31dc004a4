// DxgkDdiQueryAdapterInfo: private adapter data, driver capabilities and the segment description.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "miniport/core/entry_points.h"
#include "platform/dxgk/adapter_records.h"
#include "support/kernel_fixture.h"

namespace {

// Checks the adapter query for its three kinds of answer: the private data block, the driver
// capabilities and the memory segments. The fixture creates a context and attaches a hardware
// extension with known memory sizes and a byte pattern as private data; the tests then send
// queries through small helpers. Output buffers and segment ids are usually filled with marker
// values first, so a test can prove both what a query writes and what it leaves alone. The
// extension belongs to the fixture and is detached before the context is removed.
class AdapterInfoTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(DxgkDdiAddDevice(nullptr, &context_), STATUS_SUCCESS);
        // The handle points at view 0, so it can be used as a view directly.
        view_ = static_cast<VIEW_EXTENSION*>(context_);
        hw_ = std::make_unique<HW_DEVICE_EXTENSION>();
        std::memset(hw_.get(), 0, sizeof(HW_DEVICE_EXTENSION));
        view_->HwDeviceExtension = hw_.get();
        hw_->FrameBufferPhysical.QuadPart = 0xD0000000;
        // The odd 0x123 bytes make rounding visible: 0x3A90123 must be reported as 0x3A90000.
        hw_->UsableVideoMemorySize = 0x3A90000 + 0x123; // not a whole number of pages
        hw_->ApertureSizeMb = 64;
        auto* info = reinterpret_cast<uint8_t*>(&hw_->AdapterInfo);
        // Multiplying by 7 gives no repeated value within 256 bytes, so a copy that is shifted or
        // starts at the wrong place cannot match by chance.
        for (size_t i = 0; i < sizeof(UMD_ADAPTER_INFO); ++i)
            info[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    void TearDown() override {
        // The extension is owned by hw_, so the context is removed as one that was never started.
        view_->HwDeviceExtension = nullptr;
        DxgkDdiRemoveDevice(context_);
        KernelTest::TearDown();
    }
    NTSTATUS Query(DXGK_QUERYADAPTERINFOTYPE type, void* in, ULONG inSize, void* out, ULONG outSize) {
        DXGKARG_QUERYADAPTERINFO args{type, in, inSize, out, outSize};
        return DxgkDdiQueryAdapterInfo(context_, &args);
    }
    // Segment query with an offered AGP aperture of `agpSize` bytes; `descriptors` null for the counting call.
    NTSTATUS QuerySegments(uint64_t agpSize, DXGK_SEGMENTDESCRIPTOR* descriptors, DXGK_QUERYSEGMENTOUT* out) {
        DXGK_QUERYSEGMENTIN in{};
        in.AgpApertureSize.QuadPart = static_cast<LONGLONG>(agpSize);
        out->pSegmentDescriptor = descriptors;
        return Query(DXGKQAITYPE_QUERYSEGMENT, &in, sizeof in, out, sizeof *out);
    }
    // Gives all four ids one marker value, so that a later check can tell an id the query assigned
    // from one it left alone.
    void SetSegmentIds(ULONG value) {
        view_->SystemSegmentId = view_->LocalSegmentId = view_->ApertureSegmentId = view_->GartSegmentId = value;
    }

    PVOID context_ = nullptr;
    VIEW_EXTENSION* view_ = nullptr;
    std::unique_ptr<HW_DEVICE_EXTENSION> hw_;
};

TEST_F(AdapterInfoTest, PrivateDataNeedsRoomForTheWholeBlockAndCopiesExactlyIt) {
    // 111 is one byte short, 112 is the exact size, and 200 shows that a larger buffer is
    // accepted.
    struct Row {
        ULONG size;
        NTSTATUS expected;
    } rows[] = {
        {111, STATUS_INVALID_PARAMETER}, {112, STATUS_SUCCESS}, {200, STATUS_SUCCESS}, {0, STATUS_INVALID_PARAMETER}};
    for (const Row& r : rows) {
        // The buffer is 200 bytes whatever size is claimed, so a write past the claimed size shows
        // up as a changed marker instead of damaging other memory.
        std::vector<uint8_t> out(200, 0xEE);
        EXPECT_EQ(Query(DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, out.data(), r.size), r.expected) << r.size;
        if (r.expected == STATUS_SUCCESS) {
            EXPECT_EQ(std::memcmp(out.data(), &hw_->AdapterInfo, 112), 0) << r.size;
            for (size_t i = 112; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << "byte " << i << " of a " << r.size << "-byte buffer";
        } else {
            for (uint8_t b : out)
                ASSERT_EQ(b, 0xEE) << "a refused query writes nothing";
        }
    }
}

TEST_F(AdapterInfoTest, DriverCapsSetTheTableAndKeepWhatTheyDoNotName) {
    // The values cover bit 2 clear, bit 2 alone, all bits, and all bits except bit 2. 0xFFFFFFFF
    // must come back as 0x7 and 0xFFFFFFFB as 0x3.
    for (ULONG passedPointerCaps : {0u, 0x4u, 0xFFFFFFFFu, 0xFFFFFFFBu}) {
        DXGK_DRIVERCAPS caps;
        std::memset(&caps, 0xA5, sizeof caps);
        caps.PointerCaps = passedPointerCaps;
        caps.ColorTransformCaps = 0x10;
        caps.PresentationCaps = 0x3;
        caps.FlipCaps = 0x14;
        ASSERT_EQ(Query(DXGKQAITYPE_DRIVERCAPS, nullptr, 0, &caps, sizeof caps), STATUS_SUCCESS);
        EXPECT_EQ(caps.HighestAcceptableAddress.QuadPart, 0xFFFFFFFFll);
        EXPECT_EQ(caps.MaxAllocationListSlotId, 64u);
        EXPECT_EQ(caps.ApertureSegmentCommitLimit, 0u);
        EXPECT_EQ(caps.MaxPointerWidth, 64u);
        EXPECT_EQ(caps.MaxPointerHeight, 64u);
        EXPECT_EQ(caps.PointerCaps, 0x3u | (passedPointerCaps & 0x4u)) << "bit 2 kept as passed, bits 3+ cleared";
        EXPECT_EQ(caps.InterruptMessageNumber, 0u);
        EXPECT_EQ(caps.NumberOfSwizzlingRanges, 16u);
        EXPECT_EQ(caps.MaxOverlays, 1u);
        // Bit 0 is added to the 0x10 passed in.
        EXPECT_EQ(caps.ColorTransformCaps, 0x11u);
        // Bit 0 of the 0x3 passed in is cleared, and bit 1 remains.
        EXPECT_EQ(caps.PresentationCaps, 0x2u);
        EXPECT_EQ(caps.MaxQueuedFlipOnVSync, 1u);
        // 0x14 has bits 2 and 4. Clearing bit 2 leaves 0x10, and setting bits 0, 1 and 3 adds 0xB,
        // which gives 0x1B.
        EXPECT_EQ(caps.FlipCaps, 0x1Bu) << "bits 0, 1, 3 set, bit 2 cleared, others kept";
        // Fields the query does not fill keep the caller's bytes, so the record is updated in
        // place, not cleared first.
        for (uint8_t b : caps.Remaining)
            ASSERT_EQ(b, 0xA5);
    }
    std::vector<uint8_t> small(327, 0x11);
    EXPECT_EQ(Query(DXGKQAITYPE_DRIVERCAPS, nullptr, 0, small.data(), 327), STATUS_INVALID_PARAMETER);
    for (uint8_t b : small)
        ASSERT_EQ(b, 0x11);
}

TEST_F(AdapterInfoTest, SegmentQueryNeedsExactSizesAndTouchesNothingOtherwise) {
    DXGK_QUERYSEGMENTIN in{};
    in.AgpApertureSize.QuadPart = 0x10000000;
    struct Row {
        ULONG inSize;
        ULONG outSize;
    } rows[] = {
        {sizeof(DXGK_QUERYSEGMENTIN) - 1, sizeof(DXGK_QUERYSEGMENTOUT)},
        {sizeof(DXGK_QUERYSEGMENTIN) + 1, sizeof(DXGK_QUERYSEGMENTOUT)},
        {sizeof(DXGK_QUERYSEGMENTIN), sizeof(DXGK_QUERYSEGMENTOUT) + 4}, // large enough, but not exact
        {sizeof(DXGK_QUERYSEGMENTIN), sizeof(DXGK_QUERYSEGMENTOUT) - 1},
    };
    for (const Row& r : rows) {
        // The ids are marked again for each row, because a refused query must leave the view as
        // unchanged as the output buffer.
        SetSegmentIds(9);
        // A raw array larger than the record keeps a wrongly accepted size from writing outside
        // the test's storage.
        uint8_t out[64];
        std::memset(out, 0x3C, sizeof out);
        EXPECT_EQ(Query(DXGKQAITYPE_QUERYSEGMENT, &in, r.inSize, out, r.outSize), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(view_->SystemSegmentId, 9u);
        EXPECT_EQ(view_->LocalSegmentId, 9u);
        EXPECT_EQ(view_->ApertureSegmentId, 9u);
        EXPECT_EQ(view_->GartSegmentId, 9u);
        for (uint8_t b : out)
            ASSERT_EQ(b, 0x3C);
    }
    DXGK_QUERYSEGMENTOUT out{};
    // A null input record is refused even though both sizes are correct.
    EXPECT_EQ(Query(DXGKQAITYPE_QUERYSEGMENT, nullptr, sizeof(DXGK_QUERYSEGMENTIN), &out, sizeof out),
              STATUS_INVALID_PARAMETER);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // These records contain pointer-sized members, so the fixed sizes hold only in a 32-bit build.
    static_assert(sizeof(DXGK_QUERYSEGMENTOUT) == 20 && sizeof(DXGK_QUERYSEGMENTIN) == 24);
#endif
}

// The local segment has id 1 in each case, and a second segment, if present, has id 2. A driver
// GART takes precedence over an offered AGP aperture and sizes its segment from ApertureSizeMb: 64
// << 20 bytes. The AGP segment reports size 0 and leaves the GART id at 0. With neither, paging
// buffers use segment 0.
TEST_F(AdapterInfoTest, SegmentsForGartChipAgpApertureAndNeither) {
    struct Row {
        const char* name;
        UCHAR gartChip;
        uint64_t agpSize;
        ULONG count, apertureId, gartId, pagingSegment, apertureFlags, apertureSize;
    } rows[] = {
        {"driver GART, no AGP offered", 1, 0, 2, 2, 2, 2, DXGK_SEGMENTFLAGS_APERTURE, 64u << 20},
        {"driver GART ignores the offered size", 1, 0x10000000, 2, 2, 2, 2, DXGK_SEGMENTFLAGS_APERTURE, 64u << 20},
        {"AGP aperture offered", 0, 0x10000000, 2, 2, 0, 2, DXGK_SEGMENTFLAGS_AGP, 0},
        {"neither", 0, 0, 1, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hw_->DriverGartChip = r.gartChip;
        SetSegmentIds(7);
        // At most two descriptors are filled, so the third gives the check at the end of the loop
        // a marked element to inspect even when the count is 2.
        DXGK_SEGMENTDESCRIPTOR descriptors[3];
        std::memset(descriptors, 0x6B, sizeof descriptors);
        DXGK_QUERYSEGMENTOUT out;
        std::memset(&out, 0x6B, sizeof out);
        ASSERT_EQ(QuerySegments(r.agpSize, descriptors, &out), STATUS_SUCCESS);
        EXPECT_EQ(out.NbSegment, r.count);
        EXPECT_EQ(view_->SystemSegmentId, 0u);
        EXPECT_EQ(view_->LocalSegmentId, 1u);
        EXPECT_EQ(view_->ApertureSegmentId, r.apertureId);
        EXPECT_EQ(view_->GartSegmentId, r.gartId);
        EXPECT_EQ(out.PagingBufferSegmentId, r.pagingSegment);
        EXPECT_EQ(out.PagingBufferSize, 0x10000u);
        EXPECT_EQ(out.PagingBufferPrivateDataSize, 0u);

        const DXGK_SEGMENTDESCRIPTOR& local = descriptors[0];
        EXPECT_EQ(local.Flags, DXGK_SEGMENTFLAGS_CPUVISIBLE);
        EXPECT_EQ(local.BaseAddress.QuadPart, 0);
        EXPECT_EQ(local.CpuTranslatedAddress.QuadPart, 0xD0000000ll);
        EXPECT_EQ(local.Size, 0x3A90000u) << "rounded down to 4 KB";
        EXPECT_EQ(local.CommitLimit, 0u);
        EXPECT_EQ(local.NbOfBanks, 0u);
        EXPECT_EQ(local.pBankRangeTable, nullptr);
        if (r.count == 2) {
            const DXGK_SEGMENTDESCRIPTOR& aperture = descriptors[1];
            EXPECT_EQ(aperture.Flags, r.apertureFlags);
            EXPECT_EQ(aperture.Size, r.apertureSize);
            EXPECT_EQ(aperture.CommitLimit, r.apertureSize);
            EXPECT_EQ(aperture.BaseAddress.QuadPart, 0);
            EXPECT_EQ(aperture.CpuTranslatedAddress.QuadPart, 0);
        }
        // The element just after the last reported one must still hold the marker: descriptors[1]
        // for one segment, descriptors[2] for two.
        const auto* beyond = reinterpret_cast<const uint8_t*>(&descriptors[r.count]);
        for (size_t i = 0; i < sizeof(DXGK_SEGMENTDESCRIPTOR); ++i)
            ASSERT_EQ(beyond[i], 0x6B) << "only NbSegment descriptors are written";
    }
}

TEST_F(AdapterInfoTest, CountingCallSetsOnlyTheCountAndTheIds) {
    // Without an AGP offer, the GART flag alone decides between one segment and two.
    for (UCHAR gart : {0, 1}) {
        hw_->DriverGartChip = gart;
        SetSegmentIds(7);
        DXGK_QUERYSEGMENTOUT out;
        std::memset(&out, 0x6B, sizeof out);
        ASSERT_EQ(QuerySegments(0, nullptr, &out), STATUS_SUCCESS);
        EXPECT_EQ(out.NbSegment, gart ? 2u : 1u);
        EXPECT_EQ(out.pSegmentDescriptor, nullptr);
        // The paging fields still hold the marker, so they must be read only after the second
        // call, the one with descriptors. The view's ids are already assigned by the counting
        // call.
        EXPECT_EQ(out.PagingBufferSegmentId, 0x6B6B6B6Bu);
        EXPECT_EQ(out.PagingBufferSize, 0x6B6B6B6Bu);
        EXPECT_EQ(out.PagingBufferPrivateDataSize, 0x6B6B6B6Bu);
        EXPECT_EQ(view_->SystemSegmentId, 0u);
        EXPECT_EQ(view_->LocalSegmentId, 1u);
        EXPECT_EQ(view_->ApertureSegmentId, gart ? 2u : 0u);
        EXPECT_EQ(view_->GartSegmentId, gart ? 2u : 0u);
    }
}

TEST_F(AdapterInfoTest, UnknownTypesAndMissingRecordsAreRefused) {
    uint8_t out[400];
    // An ample output buffer leaves the type as the only reason for refusal; -1 covers a negative
    // value.
    for (int type : {3, -1, 100}) {
        std::memset(out, 0x22, sizeof out);
        EXPECT_EQ(Query(static_cast<DXGK_QUERYADAPTERINFOTYPE>(type), nullptr, 0, out, sizeof out),
                  STATUS_INVALID_PARAMETER);
        for (uint8_t b : out)
            ASSERT_EQ(b, 0x22);
    }
    EXPECT_EQ(DxgkDdiQueryAdapterInfo(context_, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Query(DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, nullptr, 112), STATUS_INVALID_PARAMETER);
    // The output buffer and its size are valid here, so the refusal comes from the detached
    // extension alone.
    view_->HwDeviceExtension = nullptr; // not started
    EXPECT_EQ(Query(DXGKQAITYPE_UMDRIVERPRIVATE, nullptr, 0, out, 112), STATUS_INVALID_PARAMETER);
}

} // namespace
