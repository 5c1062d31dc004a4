// Standard allocations: the record DxgkDdiGetStandardAllocationDriverData builds, and what
// DxgkDdiCreateAllocation reports for it.
#include "allocation_fixture.h"

namespace {

using orx_test::AllocationTest;
using StandardAllocationTest = AllocationTest;

constexpr auto kPrimary = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
constexpr auto kShadow = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
constexpr auto kStaging = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;

// With no buffer for the record the call is a size query. The stale 7 and 9 show that both sizes
// are overwritten, the resource size with zero.
TEST_F(StandardAllocationTest, SizeQueryReportsTheRecordSizeAndNoResourceData) {
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA args{};
    args.StandardAllocationType = kPrimary;
    args.AllocationPrivateDriverDataSize = 7;
    args.ResourcePrivateDriverDataSize = 9;
    ASSERT_EQ(DxgkDdiGetStandardAllocationDriverData(context_, &args), STATUS_SUCCESS);
    EXPECT_EQ(args.AllocationPrivateDriverDataSize, sizeof(DRIVER_ALLOCATION));
    EXPECT_EQ(args.ResourcePrivateDriverDataSize, 0u);
}

// Runs rows of type, format and chip family through both calls: the record is built, its fields
// are compared with worked-out values, then an allocation is created from it and its report is
// checked against the same row.
TEST_F(StandardAllocationTest, GeometrySizeSegmentAndReportFollowTheTypeAndFormat) {
    // Pitch is the width rounded up to whole tiles, 32 pixels wide at 32 bits and 64 at 16 or 8
    // bits. Tiled surfaces also round the height up to 32 lines, and the size goes up to whole
    // 4096-byte pages. For 1000x10 R5G6B5 that is 1024 pixels, 2048 bytes, 16 tiles, 32 lines and
    // 65536 bytes; the untiled P8 surface keeps 10 lines, so 10240 bytes become 12288.
    struct Row {
        const char* name;
        LONG family;
        // Number of the aperture segment, or 0 for none. It decides the placement of shadow and
        // staging surfaces on family 11 and the eviction set of the report.
        ULONG aperture;
        D3DKMDT_STANDARDALLOCATION_TYPE type;
        ULONG width, height;
        D3DDDIFORMAT format;
        // expected
        ULONG pitchBytes, pitchPixels, tilesPerRow, alignedHeight, size, bpp, hwFormat, tiled, segment;
    } rows[] = {
        {"1024x768 A8R8G8B8 primary", 1, 2, kPrimary, 1024, 768, D3DDDIFMT_A8R8G8B8, 4096, 1024, 32, 768, 3145728, 32,
         0x203C, 1, 1},
        {"1000x10 R5G6B5 primary", 1, 2, kPrimary, 1000, 10, D3DDDIFMT_R5G6B5, 2048, 1024, 16, 32, 65536, 16, 0x101C, 1,
         1},
        {"P8 primary never tiled", 1, 2, kPrimary, 1000, 10, D3DDDIFMT_P8, 1024, 1024, 16, 10, 12288, 8, 0x802, 0, 1},
        {"X8R8G8B8 primary", 9, 0, kPrimary, 800, 600, D3DDDIFMT_X8R8G8B8, 3200, 800, 25, 608, 1945600, 32, 0x203D, 1,
         1},
        {"A2R10G10B10 primary", 11, 2, kPrimary, 64, 1, D3DDDIFMT_A2R10G10B10, 256, 64, 2, 32, 8192, 32, 0x2046, 1, 1},
        {"shadow, family 1: local", 1, 2, kShadow, 1000, 10, D3DDDIFMT_A8R8G8B8, 4096, 1024, 32, 10, 40960, 32, 0x203C,
         0, 1},
        {"shadow, family 11: aperture", 11, 2, kShadow, 1000, 10, D3DDDIFMT_R5G6B5, 2048, 1024, 16, 10, 20480, 16,
         0x101C, 0, 2},
        {"shadow, family 11 without aperture: local", 11, 0, kShadow, 1000, 10, D3DDDIFMT_R5G6B5, 2048, 1024, 16, 10,
         20480, 16, 0x101C, 0, 1},
        {"staging, family 11: 32 bits, aperture", 11, 2, kStaging, 100, 100, D3DDDIFMT_UNKNOWN, 512, 128, 4, 100, 53248,
         32, 0x203D, 0, 2},
        {"staging, family 8: local", 8, 2, kStaging, 33, 3, D3DDDIFMT_UNKNOWN, 256, 64, 2, 3, 4096, 32, 0x203D, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The family and the aperture have to be in place before the record is built, since the
        // segment and tiling are chosen at that point.
        view_->ChipFamily = r.family;
        SetAperture(r.aperture);
        DRIVER_ALLOCATION record;
        // A non-zero fill, so the fields expected to be zero or null must have been written by the
        // call.
        std::memset(&record, 0xEE, sizeof record);
        ULONG pitch = 0;
        ASSERT_EQ(GetStandard(r.type, r.width, r.height, r.format, &record, &pitch), STATUS_SUCCESS);
        EXPECT_EQ(record.Origin, 1u);
        EXPECT_EQ(record.StandardType, static_cast<ULONG>(r.type));
        EXPECT_EQ(record.OwnerAdapter, view_);
        EXPECT_EQ(record.Width, r.width);
        EXPECT_EQ(record.Height, r.height);
        EXPECT_EQ(record.PitchBytes, r.pitchBytes);
        EXPECT_EQ(record.PitchPixels, r.pitchPixels);
        EXPECT_EQ(record.TilesPerRow, r.tilesPerRow);
        EXPECT_EQ(record.AlignedHeight, r.alignedHeight);
        EXPECT_EQ(record.AllocationSize, r.size);
        EXPECT_EQ(record.BitsPerPixel, r.bpp);
        EXPECT_EQ(record.HwFormat, r.hwFormat);
        EXPECT_EQ(record.Tiled, r.tiled);
        EXPECT_EQ(record.InfoFlags, r.tiled ? 0x81u : 0x01u);
        EXPECT_EQ(record.SegmentId, r.segment);
        EXPECT_EQ(record.ResourceLink, nullptr);
        // The OR is zero only if all four fields are zero.
        EXPECT_EQ(record.Reserved88 | record.Alignment | record.Reserved196 | record.ApertureAlso, 0u);
        // The pitch is compared for shadow and staging surfaces only; primaries are left out.
        if (r.type != kPrimary) {
            EXPECT_EQ(pitch, r.pitchBytes) << "the pitch goes back in the request";
        }

        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateStandard(record, &info), STATUS_SUCCESS);
        const DRIVER_ALLOCATION* made = Record(info.hAllocation);
        ASSERT_NE(made, nullptr);
        // Compares whole records byte by byte, so reserved fields and padding count as well as the
        // fields checked above.
        EXPECT_EQ(std::memcmp(made, &record, sizeof record), 0) << "the rebuilt record equals the built one";
        EXPECT_EQ(info.Alignment, 0x1000u);
        EXPECT_EQ(info.Size, r.size);
        EXPECT_EQ(info.HintedBank.Value, 0u);
        EXPECT_EQ(info.PreferredSegment.Value, r.segment) << "segment 0 only, placed from the bottom";
        // Segment numbers start at 1 and the sets are bit masks, so segment n is bit n - 1:
        // segment 2 gives the mask 2.
        EXPECT_EQ(info.SupportedReadSegmentSet, 1u << (r.segment - 1));
        EXPECT_EQ(info.SupportedWriteSegmentSet, 1u << (r.segment - 1));
        // Without an aperture the set is empty. The test for 0 also keeps the shift count from
        // wrapping below zero.
        EXPECT_EQ(info.EvictionSegmentSet, r.aperture ? 1u << (r.aperture - 1) : 0u);
        EXPECT_EQ(info.MaximumRenamingListLength, 0u);
        EXPECT_EQ(info.Flags.Value, record.InfoFlags);
        EXPECT_EQ(info.AllocationPriority, 1u);
        // Frees the allocation in the same pass, so rows don't pile up in the adapter.
        Destroy({info.hAllocation});
    }
}

// Uses a source and a refresh rate that differ from zero, 75000/1001 or about 74.93 Hz, so lost
// values would show. They have to survive both the building of the record and the creation from
// it.
TEST_F(StandardAllocationTest, PrimaryKeepsItsSourceAndRefresh) {
    DRIVER_ALLOCATION record;
    ASSERT_EQ(GetStandard(kPrimary, 640, 480, D3DDDIFMT_X8R8G8B8, &record, nullptr, 1, {75000, 1001}), STATUS_SUCCESS);
    EXPECT_EQ(record.SourceId, 1u);
    EXPECT_EQ(record.RefreshNumerator, 75000u);
    EXPECT_EQ(record.RefreshDenominator, 1001u);
    DXGK_ALLOCATIONINFO info;
    ASSERT_EQ(CreateStandard(record, &info), STATUS_SUCCESS);
    EXPECT_EQ(Record(info.hAllocation)->SourceId, 1u);
    EXPECT_EQ(Record(info.hAllocation)->RefreshNumerator, 75000u);
    Destroy({info.hAllocation});
}

// A larger alignment needs family 9 or 11 and a layout flag of 1. Type 0 then gives 0x4000 and
// type 1 gives 0x2000, while the other types tried, 2 and 7, stay at 0x1000. Families 1 and 8 stay
// at 0x1000 even with the flag set.
TEST_F(StandardAllocationTest, AlignmentFollowsTheMemoryTypeOnFamilies9And11) {
    struct Row {
        LONG family;
        ULONG layoutFlag;
        UCHAR typeCode;
        ULONG alignment;
    } rows[] = {
        {9, 1, 0, 0x4000},  {9, 1, 1, 0x2000},  {9, 1, 2, 0x1000}, {11, 1, 0, 0x4000}, {11, 1, 1, 0x2000},
        {11, 1, 7, 0x1000}, {11, 0, 0, 0x1000}, {9, 0, 1, 0x1000}, {1, 1, 0, 0x1000},  {8, 1, 1, 0x1000},
    };
    for (const Row& r : rows) {
        // All three inputs are set again for each row, so no row depends on the one before it.
        view_->ChipFamily = r.family;
        hw_->MemoryLayoutFlag = r.layoutFlag;
        hw_->MemoryTypeCode = r.typeCode;
        DRIVER_ALLOCATION record;
        ASSERT_EQ(GetStandard(kPrimary, 1024, 768, D3DDDIFMT_A8R8G8B8, &record), STATUS_SUCCESS);
        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateStandard(record, &info), STATUS_SUCCESS);
        EXPECT_EQ(info.Alignment, r.alignment)
            << "family " << r.family << " flag " << r.layoutFlag << " type " << int(r.typeCode);
        Destroy({info.hAllocation});
    }
}

TEST_F(StandardAllocationTest, RefusesUnknownTypesFormatsAndSizesAndWritesNothing) {
    // The overflow rows each pass 32 bits at a different step. Width 0x40000000 at 4 bytes is a
    // pitch of 2^32. The 0x10000 square has a pitch of 0x40000 that fits, but a size of 2^34. The
    // staging row gives 0x20000 * 0x8001 = 0x100020000. Height 0xFFFFFFF0 rounded up to 32 lines
    // is 2^32, which would wrap to 0 in a ULONG.
    struct Row {
        const char* name;
        D3DKMDT_STANDARDALLOCATION_TYPE type;
        ULONG width, height;
        D3DDDIFORMAT format;
        // Source 2 is refused, while source 1 is accepted in the test of the primary's source and
        // refresh.
        ULONG sourceId;
    } rows[] = {
        {"type 0", static_cast<D3DKMDT_STANDARDALLOCATION_TYPE>(0), 640, 480, D3DDDIFMT_A8R8G8B8, 0},
        {"type 4", static_cast<D3DKMDT_STANDARDALLOCATION_TYPE>(4), 640, 480, D3DDDIFMT_A8R8G8B8, 0},
        {"primary R8G8B8", kPrimary, 640, 480, static_cast<D3DDDIFORMAT>(20), 0},
        {"shadow of an unknown format", kShadow, 640, 480, static_cast<D3DDDIFORMAT>(77), 0},
        {"primary of source 2", kPrimary, 640, 480, D3DDDIFMT_A8R8G8B8, 2},
        {"width 0", kPrimary, 0, 480, D3DDDIFMT_A8R8G8B8, 0},
        {"height 0", kStaging, 640, 0, D3DDDIFMT_UNKNOWN, 0},
        {"pitch beyond 32 bits", kShadow, 0x40000000, 1, D3DDDIFMT_A8R8G8B8, 0},
        {"size beyond 32 bits", kPrimary, 0x10000, 0x10000, D3DDDIFMT_A8R8G8B8, 0},
        {"untiled size beyond 32 bits", kStaging, 0x8000, 0x8001, D3DDDIFMT_UNKNOWN, 0},
        {"aligned height beyond 32 bits", kPrimary, 16, 0xFFFFFFF0, D3DDDIFMT_R5G6B5, 0},
    };
    for (const Row& r : rows) {
        DRIVER_ALLOCATION record;
        // Known fill for the byte loop below: a refused request must leave the caller's buffer as
        // it was, so validation has to finish before the first write.
        std::memset(&record, 0xEE, sizeof record);
        EXPECT_EQ(GetStandard(r.type, r.width, r.height, r.format, &record, nullptr, r.sourceId),
                  STATUS_INVALID_PARAMETER)
            << r.name;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        for (size_t i = 0; i < sizeof record; ++i)
            ASSERT_EQ(bytes[i], 0xEE) << r.name << ": byte " << i;
    }
}

// Changes one thing per call. First the surface description is missing, then the buffer is one
// byte short; the final success with both put right shows that nothing else in the request caused
// the refusals.
TEST_F(StandardAllocationTest, RefusesAMissingSurfaceDescriptionOrAShortBuffer) {
    DRIVER_ALLOCATION record;
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA args{};
    args.StandardAllocationType = kShadow;
    args.pAllocationPrivateDriverData = &record;
    args.AllocationPrivateDriverDataSize = sizeof record;
    EXPECT_EQ(DxgkDdiGetStandardAllocationDriverData(context_, &args), STATUS_INVALID_PARAMETER) << "no surface data";
    // The last member is the pitch, which starts at 0 because the driver fills it in.
    D3DKMDT_SHADOWSURFACEDATA shadow{64, 64, D3DDDIFMT_A8R8G8B8, 0};
    args.pCreateShadowSurfaceData = &shadow;
    args.AllocationPrivateDriverDataSize = sizeof record - 1;
    EXPECT_EQ(DxgkDdiGetStandardAllocationDriverData(context_, &args), STATUS_INVALID_PARAMETER) << "short buffer";
    args.AllocationPrivateDriverDataSize = sizeof record;
    EXPECT_EQ(DxgkDdiGetStandardAllocationDriverData(context_, &args), STATUS_SUCCESS);
}

} // namespace
