// Allocations described by the user-mode driver's private data: the record built from the request, the
// descriptor and the creation record, and the segments reported for it.
#include "allocation_fixture.h"

namespace {

using orx_test::AllocationTest;
using orx_test::UserAllocationSpec;
using UserAllocationTest = AllocationTest;

// Every input here has its own value, so a field copied from the wrong member shows up. The width
// is 1000 while the aligned width is 1024, the height is 10 against 32, and the size 0x23000
// matches neither of the figures that the surface dimensions would give.
TEST_F(UserAllocationTest, RecordTakesTheRequestTheDescriptorAndTheCreationRecord) {
    UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL, 0x23000);
    spec.data.Alignment = 0x800;
    spec.desc = Desc(1000, 10, 16, 0);
    spec.desc.AlignedWidth = 1024;
    spec.desc.AlignedHeight = 32;
    // 1024 aligned pixels at 16 bits take 1024 * 16 / 8 = 2048 bytes. The descriptor therefore
    // agrees with itself, while PitchPixels and PitchBytes are still told apart in the record.
    spec.desc.AlignedPitch = 2048;
    spec.desc.TilesAcross = 16;
    spec.desc.FormatCode = 0x101C;
    spec.withCreateInfo = true;
    spec.createInfo.VidPnSourceId = 1;
    spec.createInfo.RefreshNumerator = 59940;
    spec.createInfo.RefreshDenominator = 1000;
    DXGK_ALLOCATIONINFO info;
    ASSERT_EQ(CreateOne(spec, &info), STATUS_SUCCESS);
    const DRIVER_ALLOCATION* r = Record(info.hAllocation);
    ASSERT_NE(r, nullptr);
    // The returned handle leads to a record in pool memory. Together with the block count below,
    // this pins the cost of one allocation to a single tagged block that stays live until Destroy.
    EXPECT_TRUE(plat::PoolIsLive(r));
    EXPECT_EQ(NewTaggedBlocks(), 1u);
    EXPECT_EQ(r->Origin, 0u);
    EXPECT_EQ(r->StandardType, 0u);
    EXPECT_EQ(r->OwnerAdapter, view_);
    EXPECT_EQ(r->AllocationSize, 0x23000u);
    EXPECT_EQ(r->Width, 1000u);
    EXPECT_EQ(r->Height, 10u);
    EXPECT_EQ(r->PitchPixels, 1024u);
    EXPECT_EQ(r->AlignedHeight, 32u);
    EXPECT_EQ(r->BitsPerPixel, 16u);
    EXPECT_EQ(r->PitchBytes, 2048u);
    EXPECT_EQ(r->TilesPerRow, 16u);
    EXPECT_EQ(r->HwFormat, 0x101Cu);
    EXPECT_EQ(std::memcmp(r->PixelFormatBlock, spec.desc.PixelFormat, 32), 0);
    EXPECT_EQ(r->SourceId, 1u);
    EXPECT_EQ(r->RefreshNumerator, 59940u);
    EXPECT_EQ(r->RefreshDenominator, 1000u);
    EXPECT_EQ(r->ResourceLink, nullptr);
    EXPECT_EQ(info.Alignment, 0x800u) << "the request's alignment";
    EXPECT_EQ(info.Size, 0x23000u);
    EXPECT_EQ(info.AllocationPriority, 2u);
    EXPECT_EQ(info.MaximumRenamingListLength, 0u);
    EXPECT_EQ(info.HintedBank.Value, 0u);
    Destroy({info.hAllocation});
}

// Without a descriptor the surface fields have no source and must stay zero, while size and
// FromTop still come from the request itself.
TEST_F(UserAllocationTest, RequestWithoutDescriptorKeepsOnlyItsSizeAndPlacement) {
    UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL, 0x4000);
    spec.withDesc = false;
    spec.data.Flags = UMD_ALLOCATION_FROM_TOP;
    DXGK_ALLOCATIONINFO info;
    ASSERT_EQ(CreateOne(spec, &info), STATUS_SUCCESS);
    const DRIVER_ALLOCATION* r = Record(info.hAllocation);
    EXPECT_EQ(r->AllocationSize, 0x4000u);
    EXPECT_EQ(r->FromTop, 1u);
    // The OR of the five fields is zero only when each of them is zero, so one comparison covers
    // them all.
    EXPECT_EQ(r->Width | r->Height | r->BitsPerPixel | r->HwFormat | r->Tiled, 0u);
    // The same value is expected in the next test for a descriptor whose kind flags are zero, so a
    // missing descriptor does not take away the 0x1 flag.
    EXPECT_EQ(info.Flags.Value, 0x1u);
    Destroy({info.hAllocation});
}

// Segment placement and flags. Direction bits are reported for the request's FromTop.
TEST_F(UserAllocationTest, SegmentsAndFlagsFollowTheKindTheFlagsAndTheAdapter) {
    // Marks the row that has no descriptor. The loop turns it into withDesc = false, so it is not
    // meant as a set of kind flags with every bit on.
    constexpr ULONG kNoDesc = 0xFFFFFFFF;
    struct Row {
        const char* name;
        LONG family;
        ULONG aperture;
        ULONG kind;
        // The row with 0xFFFFFFFD sets every request bit except 0x2 and still expects FromTop to
        // be 0, so no other bit of the request may leak into the direction or the segments.
        ULONG requestFlags;
        ULONG descFlags; // kNoDesc: no descriptor
        // 0x4000000 is 64 MB and 0x10000000 is 256 MB. The limit is inclusive: at exactly 64 MB an
        // eligible buffer prefers the aperture, and one byte more puts local memory first.
        ULONG videoMemory;
        // These three feed the speed estimate that also decides the order of segments. The product
        // is taken in 32 bits: 0x10000 * 0x10000 is 2^32, which wraps to 0, so that row counts as
        // slow memory and prefers the aperture in spite of its 256 MB.
        ULONG clock, width, efficiency;
        // expected
        ULONG segment;
        // Packed choices: segment in bits 0-4 with its direction in bit 5, then the second segment
        // from bit 6 with its direction in bit 11. Local first and aperture second, both from the
        // top, is 0x21 | 2 << 6 | 1 << 11 = 0x8A1.
        ULONG preferred; // DXGK_SEGMENTPREFERENCE value
        // Segment n is bit n - 1, so 0x1 is local only, 0x2 aperture only and 0x3 both. The read
        // and the write set are compared with this one value.
        ULONG readWrite;
        // 0x2 whenever the adapter has its aperture segment 2, even for allocations that may not
        // be placed there for use; 0 when there is no aperture.
        ULONG eviction;
        // The flags add up independently: 0x1 is dropped for a surface that is not lockable, 0x80
        // comes with tiled and 0x100 with overlay. A tiled overlay that is not CPU-visible gives
        // 0x180.
        ULONG infoFlags;
        ULONG tiled;
    } rows[] = {
        // segment kinds
        {"kind 0: local", 1, 2, 0, 0, 0, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x1, 0},
        {"kind 1: aperture", 1, 2, 1, 0, 0, 0x10000000, 400, 128, 2, 2, 0x2, 0x2, 0x2, 0x1, 0},
        {"kind 2: aperture", 1, 2, 2, 0, 0, 0x10000000, 400, 128, 2, 2, 0x2, 0x2, 0x2, 0x1, 0},
        {"kind 7: local", 1, 2, 7, 0, 0, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x1, 0},
        {"kind 0 without aperture", 1, 0, 0, 0, 0, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x0, 0x1, 0},
        {"kind 1 without aperture: local", 1, 0, 1, 0, 0, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x0, 0x1, 0},
        // flags
        {"FromTop", 1, 2, 0, UMD_ALLOCATION_FROM_TOP, 0, 0x10000000, 400, 128, 2, 1, 0x21, 0x1, 0x2, 0x1, 0},
        {"other request flags", 1, 2, 0, 0xFFFFFFFD, 0, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x1, 0},
        {"tiled", 1, 2, 0, 0, SURFACE_KIND_TILED, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x81, 1},
        {"overlay", 1, 2, 0, 0, SURFACE_KIND_OVERLAY, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x101, 0},
        {"not CPU-visible", 1, 2, 0, 0, SURFACE_KIND_NOT_LOCKABLE, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x0, 0},
        {"tiled overlay, not CPU-visible", 1, 2, 0, 0, 0x10000012, 0x10000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x180, 1},
        // aperture eligibility, other families: flag 0x800
        {"buffer, large fast memory: local first, aperture second", 1, 2, 0, 0, 0x800, 0x10000000, 400, 128, 2, 1,
         0x1 | 2 << 6, 0x3, 0x2, 0x1, 0},
        {"buffer from the top: both directions", 8, 2, 0, UMD_ALLOCATION_FROM_TOP, 0x800, 0x10000000, 400, 128, 2, 1,
         0x21 | 2 << 6 | 1 << 11, 0x3, 0x2, 0x1, 0},
        {"buffer, 64 MB: aperture preferred", 1, 2, 0, 0, 0x800, 0x4000000, 400, 128, 2, 1, 0x2 | 2 << 6, 0x3, 0x2, 0x1,
         0},
        {"buffer, 64 MB from the top", 1, 2, 0, UMD_ALLOCATION_FROM_TOP, 0x800, 0x4000000, 400, 128, 2, 1,
         0x2 | 2 << 6 | 1 << 11, 0x3, 0x2, 0x1, 0},
        {"buffer, 64 MB + 1", 1, 2, 0, 0, 0x800, 0x4000001, 400, 128, 2, 1, 0x1 | 2 << 6, 0x3, 0x2, 0x1, 0},
        {"buffer, estimate 2299: aperture preferred", 1, 2, 0, 0, 0x800, 0x10000000, 7419, 8, 1, 1, 0x2 | 2 << 6, 0x3,
         0x2, 0x1, 0},
        {"buffer, estimate 2300", 1, 2, 0, 0, 0x800, 0x10000000, 7420, 8, 1, 1, 0x1 | 2 << 6, 0x3, 0x2, 0x1, 0},
        {"buffer, estimate wraps in 32 bits", 1, 2, 0, 0, 0x800, 0x10000000, 0x10000, 0x10000, 1, 1, 0x2 | 2 << 6, 0x3,
         0x2, 0x1, 0},
        {"buffer with 0x80, 64 MB: still local first", 1, 2, 0, 0, 0x880, 0x4000000, 400, 128, 2, 1, 0x1 | 2 << 6, 0x3,
         0x2, 0x1, 0},
        {"family 1 texture: not eligible", 1, 2, 0, 0, 0x20, 0x4000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x1, 0},
        {"buffer in the aperture already", 1, 2, 1, 0, 0x800, 0x4000000, 400, 128, 2, 2, 0x2, 0x2, 0x2, 0x1, 0},
        {"buffer without aperture", 1, 0, 0, 0, 0x800, 0x4000000, 400, 128, 2, 1, 0x1, 0x1, 0x0, 0x1, 0},
        {"no descriptor: not eligible", 1, 2, 0, 0, kNoDesc, 0x4000000, 400, 128, 2, 1, 0x1, 0x1, 0x2, 0x1, 0},
        // family 11: eligible unless one of its six flags is set
        {"family 11 plain surface, 64 MB", 11, 2, 0, 0, 0x20, 0x4000000, 400, 128, 2, 1, 0x2 | 2 << 6, 0x3, 0x2, 0x1,
         0},
        {"family 11 plain surface, large", 11, 2, 0, 0, 0, 0x10000000, 400, 128, 2, 1, 0x1 | 2 << 6, 0x3, 0x2, 0x1, 0},
        {"family 11 buffer, large fast memory", 11, 2, 0, 0, 0x800, 0x10000000, 400, 128, 2, 1, 0x1 | 2 << 6, 0x3, 0x2,
         0x1, 0},
    };
    // The adapter objects are shared by all rows, so each pass writes the family, aperture and
    // memory values again; otherwise a row would inherit the settings of the one before it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        view_->ChipFamily = r.family;
        SetAperture(r.aperture);
        hw_->VideoMemorySize = r.videoMemory;
        hw_->MemoryClock = r.clock;
        hw_->MemoryBusWidth = r.width;
        hw_->MemoryTransfersPerClock = r.efficiency;
        UserAllocationSpec spec = Spec(r.kind);
        spec.data.Flags = r.requestFlags;
        spec.withDesc = r.descFlags != kNoDesc;
        spec.desc.KindFlags = r.descFlags;
        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateOne(spec, &info), STATUS_SUCCESS);
        const DRIVER_ALLOCATION* rec = Record(info.hAllocation);
        EXPECT_EQ(rec->SegmentId, r.segment);
        EXPECT_EQ(rec->FromTop, (r.requestFlags & UMD_ALLOCATION_FROM_TOP) ? 1u : 0u);
        EXPECT_EQ(rec->Tiled, r.tiled);
        EXPECT_EQ(rec->InfoFlags, r.infoFlags);
        EXPECT_EQ(info.Flags.Value, r.infoFlags);
        EXPECT_EQ(info.PreferredSegment.Value, r.preferred);
        EXPECT_EQ(info.SupportedReadSegmentSet, r.readWrite);
        EXPECT_EQ(info.SupportedWriteSegmentSet, r.readWrite);
        EXPECT_EQ(info.EvictionSegmentSet, r.eviction);
        Destroy({info.hAllocation});
    }
}

// At 64 MB a plain surface of this family would get 0x2 | 2 << 6 and the read set 0x3, as the
// table above shows. Each flag alone must bring that back to local memory only, while eviction to
// the aperture remains possible.
TEST_F(UserAllocationTest, EachFamily11FlagKeepsASurfaceOutOfTheAperture) {
    view_->ChipFamily = 11;
    hw_->VideoMemorySize = 0x4000000;
    // One flag per pass, since a combined mask would still pass if the driver tested just one of
    // the bits.
    for (ULONG flag : {0x200000u, 0x4000u, 0x200u, 0x8u, 0x100u, 0x80u}) {
        UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL);
        spec.desc.KindFlags = flag;
        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateOne(spec, &info), STATUS_SUCCESS);
        EXPECT_EQ(info.PreferredSegment.Value, 1u) << std::hex << flag;
        EXPECT_EQ(info.SupportedReadSegmentSet, 1u) << std::hex << flag;
        EXPECT_EQ(info.EvictionSegmentSet, 2u) << std::hex << flag;
        Destroy({info.hAllocation});
    }
}

// A refusal needs four things together: a creation record, a non-zero SharedPrimary, a surface
// without the not-lockable flag, and segment kind 0. The successful rows each take one of them
// away. Kind 7 also ends up in local memory, but the check goes by the requested kind and not by
// the resulting segment.
TEST_F(UserAllocationTest, SharedPrimaryInLocalMemoryMustNotBeLockable) {
    struct Row {
        const char* name;
        bool withCreateInfo;
        ULONG sharedPrimary;
        ULONG kindFlags;
        ULONG segmentKind;
        NTSTATUS expected;
    } rows[] = {
        {"lockable shared primary in local memory", true, 1, 0, 0, STATUS_INVALID_PARAMETER},
        {"any non-zero last word counts", true, 0x80000000, SURFACE_KIND_PRIMARY, 0, STATUS_INVALID_PARAMETER},
        {"not lockable", true, 1, SURFACE_KIND_NOT_LOCKABLE, 0, STATUS_SUCCESS},
        {"in the aperture", true, 1, 0, 1, STATUS_SUCCESS},
        {"kind 7 is local but not refused", true, 1, 0, 7, STATUS_SUCCESS},
        {"not shared", true, 0, 0, 0, STATUS_SUCCESS},
        {"no creation record", false, 0, 0, 0, STATUS_SUCCESS},
    };
    for (const Row& r : rows) {
        UserAllocationSpec spec = Spec(r.segmentKind);
        spec.desc.KindFlags = r.kindFlags;
        spec.withCreateInfo = r.withCreateInfo;
        spec.createInfo.SharedPrimary = r.sharedPrimary;
        DXGK_ALLOCATIONINFO info;
        EXPECT_EQ(CreateOne(spec, &info), r.expected) << r.name;
        // A refused creation gives no handle to destroy, so what is checked instead is that no
        // pool block was left behind on the failure path.
        if (r.expected == STATUS_SUCCESS)
            Destroy({info.hAllocation});
        else
            EXPECT_EQ(NewBlocks(), 0u) << r.name;
    }
}

// The size of the private data alone must not decide how it is read. Here it is exactly as long as
// a driver record, yet Origin 0 and the size 0x3000 show that the request inside it was parsed.
TEST_F(UserAllocationTest, RecordOfStandardSizeWithResourceDataIsUserData) {
    UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL, 0x3000);
    std::vector<uint8_t> data = PrivateData(spec);
    data.resize(sizeof(DRIVER_ALLOCATION), 0);
    // What would pass as a standard record if the resource data were empty.
    std::vector<std::vector<uint8_t>> all{data};
    std::vector<DXGK_ALLOCATIONINFO> info;
    ASSERT_EQ(CreateUser(all, info, false, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Record(info[0].hAllocation)->Origin, 0u);
    EXPECT_EQ(Record(info[0].hAllocation)->AllocationSize, 0x3000u);
    EXPECT_EQ(info[0].AllocationPriority, 2u);
    Destroy({info[0].hAllocation});
}

// Refresh falls back to 60/1 when either half is zero, so 85/0 and 0/1 both give 60/1, while
// 60000/1001 is passed on unreduced. The rows that fail for their format still get size and
// refresh filled in: 64 bits per pixel returns an error together with 72/1.
TEST_F(UserAllocationTest, DescribeReportsSizeFormatAndRefresh) {
    struct Row {
        ULONG bpp;
        ULONG hwFormat;
        ULONG refreshNum, refreshDen;
        NTSTATUS status;
        D3DDDIFORMAT format;
        ULONG expectNum, expectDen;
    } rows[] = {
        {32, 0x203C, 0, 0, STATUS_SUCCESS, D3DDDIFMT_A8R8G8B8, 60, 1},
        {32, 0x203D, 75, 1, STATUS_SUCCESS, D3DDDIFMT_X8R8G8B8, 75, 1},
        {32, 0x2046, 60000, 1001, STATUS_SUCCESS, D3DDDIFMT_A2R10G10B10, 60000, 1001},
        {32, 0x2021, 0, 1, STATUS_SUCCESS, D3DDDIFMT_A8R8G8B8, 60, 1},
        {16, 0x101C, 85, 0, STATUS_SUCCESS, D3DDDIFMT_R5G6B5, 60, 1},
        {8, 0x802, 0, 0, STATUS_SUCCESS, D3DDDIFMT_P8, 60, 1},
        {64, 0x4070, 72, 1, STATUS_INVALID_PARAMETER, D3DDDIFMT_UNKNOWN, 72, 1},
        {24, 0x1820, 0, 0, STATUS_INVALID_PARAMETER, D3DDDIFMT_UNKNOWN, 60, 1},
    };
    for (const Row& r : rows) {
        // The largest row needs 320 * 200 * 8 = 512000 bytes, which is below 0x100000, so no row
        // is refused for its size.
        UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL, 0x100000); // room for the 64-bit surface
        spec.desc = Desc(320, 200, r.bpp, 0);
        spec.desc.FormatCode = r.hwFormat;
        spec.withCreateInfo = true;
        spec.createInfo.RefreshNumerator = r.refreshNum;
        spec.createInfo.RefreshDenominator = r.refreshDen;
        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateOne(spec, &info), STATUS_SUCCESS);
        DXGKARG_DESCRIBEALLOCATION args{};
        args.hAllocation = info.hAllocation;
        // Seeded with values other than zero, so the later check for 0 samples proves that the
        // call writes this member.
        args.MultisampleMethod = {9, 9};
        EXPECT_EQ(DxgkDdiDescribeAllocation(context_, &args), r.status) << r.bpp << " " << r.hwFormat;
        EXPECT_EQ(args.Width, 320u);
        EXPECT_EQ(args.Height, 200u);
        // The format is compared on success only; in the failing rows the UNKNOWN entry just fills
        // the column.
        if (r.status == STATUS_SUCCESS) {
            EXPECT_EQ(args.Format, r.format) << r.hwFormat;
        }
        EXPECT_EQ(args.RefreshRate.Numerator, r.expectNum) << r.bpp << " " << r.hwFormat;
        EXPECT_EQ(args.RefreshRate.Denominator, r.expectDen) << r.bpp << " " << r.hwFormat;
        EXPECT_EQ(args.MultisampleMethod.NumSamples, 0u);
        EXPECT_EQ(Record(info.hAllocation)->HwFormat, r.hwFormat) << "describing changes nothing";
        Destroy({info.hAllocation});
    }
    // Zeroed arguments carry a null allocation handle, which has to be refused instead of
    // followed.
    DXGKARG_DESCRIBEALLOCATION none{};
    EXPECT_EQ(DxgkDdiDescribeAllocation(context_, &none), STATUS_INVALID_PARAMETER);
}

} // namespace
