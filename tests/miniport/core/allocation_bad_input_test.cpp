// Private data that user mode controls: forged standard records, pointers that do not lead to the
// caller's user memory, refused requests, and failures part-way through a call.
#include <functional>

#include "allocation_fixture.h"

namespace {

using orx_test::AllocationTest;
using orx_test::kCaller;
using orx_test::kOtherProcess;
using orx_test::UserAllocationSpec;
using AllocationBadInputTest = AllocationTest;

// The WDK numbers these kinds 1 to 3, so the types 0 and 4 refused further down lie just outside
// them.
constexpr auto kPrimaryKind = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
constexpr auto kShadowKind = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
constexpr auto kStagingKind = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;

// The driver first writes an honest record, which is then spoiled in its links and derived values
// but not in its description: kind, dimensions, format and source. Creation must work the rest out
// again from those, so the stored record has to equal the honest one.
TEST_F(AllocationBadInputTest, ForgedStandardRecordIsRebuiltFromItsDescription) {
    struct Row {
        const char* name;
        D3DKMDT_STANDARDALLOCATION_TYPE type;
        D3DDDIFORMAT format;
    } rows[] = {
        {"primary", kPrimaryKind, D3DDDIFMT_A8R8G8B8},
        {"shadow", kShadowKind, D3DDDIFMT_R5G6B5},
        {"staging", kStagingKind, D3DDDIFMT_UNKNOWN},
    };
    // Zeroed records serve as targets for the forged links, so that any write through a link
    // leaves a trace that can be checked at the end.
    DRIVER_ALLOCATION foreignList[3] = {};
    VIEW_EXTENSION foreignView{};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DRIVER_ALLOCATION honest;
        ASSERT_EQ(GetStandard(r.type, 800, 600, r.format, &honest), STATUS_SUCCESS);
        DRIVER_ALLOCATION forged = honest;
        forged.OwnerAdapter = &foreignView;
        forged.ResourceLink = reinterpret_cast<RESOURCE_LIST*>(&foreignList[0]);
        forged.PrevInList = &foreignList[1];
        forged.NextInList = &foreignList[2];
        for (ULONG& w : forged.SwizzleRangeInUse)
            w = 1;
        forged.SwizzleCpuAddress = 0xFFFF0000DEAD0000ull;
        // Far too small for the rows: 800 pixels need at least 3200 bytes at 32 bits per pixel and
        // 1600 at 16.
        forged.PitchBytes = 16;
        forged.AllocationSize = 4096; // too small for the surface
        forged.SegmentId = 31;
        forged.InfoFlags = 0xFFFFFFFF;
        forged.Reserved88 = forged.Reserved196 = forged.ApertureAlso = 0x5A5A5A5A;
        std::memset(forged.PixelFormatBlock, 0x77, sizeof forged.PixelFormatBlock);
        DXGK_ALLOCATIONINFO info;
        ASSERT_EQ(CreateStandard(forged, &info), STATUS_SUCCESS);
        // Compares the whole record, reserved words and padding included, so a field that is
        // copied from the caller instead of being rebuilt shows up even if nothing else reads it.
        EXPECT_EQ(std::memcmp(Record(info.hAllocation), &honest, sizeof honest), 0);
        EXPECT_EQ(info.Size, honest.AllocationSize);
        // Segment n is bit n - 1 of the set, so segment 1 gives 1 and segment 2 gives 2. The
        // forged 31 would have given 0x40000000.
        EXPECT_EQ(info.SupportedReadSegmentSet, 1u << (honest.SegmentId - 1));
        Destroy({info.hAllocation}); // writes through no forged link
    }
    // Unlinking a list member writes its successor into its predecessor. Had the forged links been
    // kept, the destroy would have stored the address of foreignList[2] in foreignList[1].
    for (const DRIVER_ALLOCATION& f : foreignList)
        EXPECT_EQ(f.NextInList, nullptr);
}

// The counterpart of the test before: here the description itself is wrong, so there is nothing to
// rebuild from and the request must be refused.
TEST_F(AllocationBadInputTest, ForgedStandardRecordWithABadDescriptionIsRefused) {
    DRIVER_ALLOCATION primary;
    ASSERT_EQ(GetStandard(kPrimaryKind, 640, 480, D3DDDIFMT_X8R8G8B8, &primary), STATUS_SUCCESS);
    DRIVER_ALLOCATION staging;
    ASSERT_EQ(GetStandard(kStagingKind, 640, 480, D3DDDIFMT_UNKNOWN, &staging), STATUS_SUCCESS);
    struct Row {
        const char* name;
        // The row picks which honest record it spoils, since some values are wrong for one kind
        // alone.
        const DRIVER_ALLOCATION* base;
        std::function<void(DRIVER_ALLOCATION&)> edit;
    } rows[] = {
        {"origin 0", &primary, [](DRIVER_ALLOCATION& a) { a.Origin = 0; }},
        {"origin 2", &primary, [](DRIVER_ALLOCATION& a) { a.Origin = 2; }},
        {"type 0", &primary, [](DRIVER_ALLOCATION& a) { a.StandardType = 0; }},
        {"type 4", &primary, [](DRIVER_ALLOCATION& a) { a.StandardType = 4; }},
        {"type 0xFFFFFFFF", &primary, [](DRIVER_ALLOCATION& a) { a.StandardType = 0xFFFFFFFF; }},
        {"unknown format", &primary, [](DRIVER_ALLOCATION& a) { a.HwFormat = 0x2015; }},
        {"64-bit format", &primary, [](DRIVER_ALLOCATION& a) { a.HwFormat = 0x4070; }},
        {"staging with 0x203C", &staging, [](DRIVER_ALLOCATION& a) { a.HwFormat = 0x203C; }},
        {"source 2", &primary, [](DRIVER_ALLOCATION& a) { a.SourceId = 2; }},
        {"width 0", &primary, [](DRIVER_ALLOCATION& a) { a.Width = 0; }},
        {"height 0", &staging, [](DRIVER_ALLOCATION& a) { a.Height = 0; }},
        {"pitch beyond 32 bits", &primary, [](DRIVER_ALLOCATION& a) { a.Width = 0x40000000; }},
        {"size beyond 32 bits", &staging, [](DRIVER_ALLOCATION& a) { a.Width = a.Height = 0x10000; }},
    };
    for (const Row& r : rows) {
        // A fresh copy for each row keeps the edits from adding up. The overflow rows are built to
        // wrap: 0x40000000 pixels of 4 bytes make a pitch of 2^32, which is 0 in 32 bits, and
        // 0x10000 by 0x10000 gives 2^32 pixels before the pixel size is even counted.
        DRIVER_ALLOCATION forged = *r.base;
        r.edit(forged);
        DXGK_ALLOCATIONINFO info;
        EXPECT_EQ(CreateStandard(forged, &info), STATUS_INVALID_PARAMETER) << r.name;
        // The status alone is not enough: a handle left in the output could later be passed to a
        // destroy.
        EXPECT_EQ(info.hAllocation, nullptr) << r.name;
    }
    // Checked once after the loop, so a block leaked by any row counts.
    EXPECT_EQ(NewBlocks(), 0u);
}

TEST_F(AllocationBadInputTest, StandardRecordMustComeAlone) {
    DRIVER_ALLOCATION primary;
    ASSERT_EQ(GetStandard(kPrimaryKind, 640, 480, D3DDDIFMT_X8R8G8B8, &primary), STATUS_SUCCESS);
    DXGK_ALLOCATIONINFO info[2] = {};
    info[0].pPrivateDriverData = &primary;
    info[0].PrivateDriverDataSize = sizeof primary;
    // Both entries carry the same valid record, which leaves the number of entries as the one
    // thing wrong.
    info[1] = info[0];
    DXGKARG_CREATEALLOCATION args{};
    args.NumAllocations = 2;
    args.pAllocationInfo = info;
    EXPECT_EQ(DxgkDdiCreateAllocation(context_, &args), STATUS_INVALID_PARAMETER);
    // The array still holds valid entries, so the refusal has to come from the count of zero.
    args.NumAllocations = 0;
    EXPECT_EQ(DxgkDdiCreateAllocation(context_, &args), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(NewBlocks(), 0u);
}

// Where a pointer of the private data can lead instead of the caller's user memory.
enum class Place { KernelBuffer, UnmappedPage, PastTheEnd, OtherProcess, GuardFault };

TEST_F(AllocationBadInputTest, DescriptorMustLieInTheCallersUserMemory) {
    // Never registered as a user range, which is what makes it a kernel address to the platform
    // layer, although it is ordinary heap memory in the test process.
    std::vector<uint8_t> kernelBuffer(512, 0);
    std::vector<uint8_t> unmapped(512, 0);
    std::vector<uint8_t> foreign(512, 0);
    // Registered and then withdrawn, so the address was valid for the caller once and is not any
    // more.
    plat::AddUserRange(kCaller, unmapped.data(), unmapped.size());
    plat::RemoveUserRange(kCaller, unmapped.data()); // the page was released
    // Valid user memory, but of another process: a check that asks only whether some process owns
    // the address would let it through.
    plat::AddUserRange(kOtherProcess, foreign.data(), foreign.size());

    struct Row {
        const char* name;
        Place place;
    } rows[] = {
        {"descriptor at a kernel address", Place::KernelBuffer},
        {"descriptor on an unmapped page", Place::UnmappedPage},
        {"descriptor running past the user range", Place::PastTheEnd},
        {"descriptor of another process", Place::OtherProcess},
        {"descriptor copy faults", Place::GuardFault},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL);
        spec.withCreateInfo = true;
        std::vector<uint8_t> data = PrivateData(spec);
        auto* pd = reinterpret_cast<UMD_ALLOCATION_PRIVATE_DATA*>(data.data());
        const size_t bytes = sizeof(UMD_SURFACE_DESC);
        const void* where = nullptr;
        switch (r.place) {
            case Place::KernelBuffer:
                where = kernelBuffer.data();
                break;
            case Place::UnmappedPage:
                where = unmapped.data();
                break;
            // With n bytes to copy, the start lies n - 1 bytes before the end of the range, so a
            // check of the first byte alone would pass. The copy below fills the extra byte too,
            // so user_ must be at least one byte longer than kUserBytes.
            case Place::PastTheEnd:
                where = user_.data() + kUserBytes - bytes + 1; // the last byte is one past the range
                break;
            case Place::OtherProcess:
                where = foreign.data();
                break;
            // The address is good and passes a range check; it is the copy itself that faults.
            // This covers memory that disappears between the check and the read.
            case Place::GuardFault:
                where = pd->Data.SurfaceDesc;
                // Armed after the private data has been built, so the first guarded copy to come
                // is one made by the create call.
                plat::GuardedCopyFailNth(1);
                break;
        }
        if (r.place != Place::GuardFault) // the same bytes a real descriptor would hold: only the address is wrong
            std::memcpy(const_cast<void*>(where), pd->Data.SurfaceDesc, bytes);
        pd->Data.SurfaceDesc = static_cast<const UMD_SURFACE_DESC*>(where);
        // Copies the bytes, so it must follow the edit through pd, which points into data. A
        // change made later would not reach the call.
        std::vector<std::vector<uint8_t>> all{data};
        std::vector<DXGK_ALLOCATIONINFO> info;
        EXPECT_EQ(CreateUser(all, info, false, nullptr), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(info[0].hAllocation, nullptr);
        EXPECT_EQ(NewBlocks(), 0u);
        // Disarms the fault in case the call was refused before it reached a guarded copy;
        // otherwise the fault would strike some later, unrelated call.
        plat::GuardedCopyFailNth(0);
    }
}

// The creation record's fields come from the copy inside the private data; its pointer is never followed,
// so neither where it points nor what the process writes there afterwards changes the allocation.
TEST_F(AllocationBadInputTest, CreationRecordFieldsComeFromThePrivateDataCopy) {
    // Filled with 0xEE so that values read through the pointer would differ plainly from the
    // source id and refresh rate expected below.
    std::vector<uint8_t> kernelBuffer(512, 0xEE);
    std::vector<uint8_t> unmapped(512, 0xEE);
    plat::AddUserRange(kCaller, unmapped.data(), unmapped.size());
    plat::RemoveUserRange(kCaller, unmapped.data());

    struct Row {
        const char* name;
        // OtherProcess is borrowed here for the third row, whose record stays in the caller's own
        // memory with changed contents; the last branch of the loop handles it.
        Place place;
    } rows[] = {
        {"record at a kernel address", Place::KernelBuffer},
        {"record on an unmapped page", Place::UnmappedPage},
        {"record in user memory holding other values", Place::OtherProcess},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL);
        spec.withCreateInfo = true;
        spec.createInfo.VidPnSourceId = 1;
        // 60000/1001 is the 59.94 Hz rate. Numerator and denominator are unusual enough that
        // defaults could not pass for them.
        spec.createInfo.RefreshNumerator = 60000;
        spec.createInfo.RefreshDenominator = 1001;
        std::vector<uint8_t> data = PrivateData(spec);
        auto* pd = reinterpret_cast<UMD_ALLOCATION_PRIVATE_DATA*>(data.data());
        if (r.place == Place::KernelBuffer) {
            pd->Data.CreateInfo = reinterpret_cast<const SURFACE_CREATE_INFO*>(kernelBuffer.data());
        } else if (r.place == Place::UnmappedPage) {
            pd->Data.CreateInfo = reinterpret_cast<const SURFACE_CREATE_INFO*>(unmapped.data());
        } else {
            // The process rewrote its record after the private data was built.
            auto* live = const_cast<SURFACE_CREATE_INFO*>(pd->Data.CreateInfo);
            // Overwrites the original behind the pointer after PrivateData has taken its copy.
            // Each value differs from the one set in the spec, so a second read of user memory
            // would show in the record.
            live->VidPnSourceId = 7;
            live->RefreshNumerator = 1;
            live->RefreshDenominator = 2;
            live->SharedPrimary = 1;
        }
        std::vector<std::vector<uint8_t>> all{data};
        std::vector<DXGK_ALLOCATIONINFO> info;
        ASSERT_EQ(CreateUser(all, info, false, nullptr), STATUS_SUCCESS);
        const DRIVER_ALLOCATION* record = Record(info[0].hAllocation);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->SourceId, 1u);
        EXPECT_EQ(record->RefreshNumerator, 60000u);
        EXPECT_EQ(record->RefreshDenominator, 1001u);
        Destroy({info[0].hAllocation});
    }

    // A creation-record pointer without the copy behind the request is refused.
    UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL);
    spec.withCreateInfo = true;
    std::vector<uint8_t> data = PrivateData(spec);
    // One byte short of the full structure: the pointer announces a record whose copy is cut off,
    // and the call may neither read past the data nor fall back on the pointer.
    data.resize(sizeof(UMD_ALLOCATION_PRIVATE_DATA) - 1);
    std::vector<std::vector<uint8_t>> all{data};
    std::vector<DXGK_ALLOCATIONINFO> info;
    EXPECT_EQ(CreateUser(all, info, false, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(NewBlocks(), 0u);
}

// Each row starts from a spec that is accepted as it stands and changes what its name says, so a
// refusal can be put down to that change. The accepted cases after the loop guard against checks
// that are too strict.
TEST_F(AllocationBadInputTest, RefusedRequestsLeaveNothing) {
    struct Row {
        const char* name;
        // Works on the spec before it is turned into bytes; rows that need truncated bytes use
        // privateDataBytes instead.
        std::function<void(UserAllocationSpec&)> edit;
        bool resource;
        size_t privateDataBytes; // 0: the whole private data
    } rows[] = {
        {"kind 3 (system segment)", [](UserAllocationSpec& s) { s.data.SegmentKind = UMD_SEGMENT_SYSTEM; }, false, 0},
        {"kind 3 without descriptor",
         [](UserAllocationSpec& s) {
             s.data.SegmentKind = UMD_SEGMENT_SYSTEM;
             s.withDesc = false;
         },
         false, 0},
        {"unequal check words",
         [](UserAllocationSpec& s) {
             // The two pointers in the descriptor must be equal. Moved on by 60 bytes, one no
             // longer matches the other; the last test of the file breaks the same rule with a
             // null.
             s.desc.CurrentAllocation = static_cast<const char*>(s.desc.EmbeddedAllocation) + 60;
         },
         false, 0},
        {"resource request without descriptor", [](UserAllocationSpec& s) { s.withDesc = false; }, true, 0},
        {"size 0 without descriptor",
         [](UserAllocationSpec& s) {
             s.withDesc = false;
             s.data.Size = 0;
         },
         false, 0},
        {"47 bytes of private data", [](UserAllocationSpec&) {}, false, sizeof(UMD_ALLOCATION_DATA) - 1},
        // Surfaces that do not fit their allocation.
        {"4096x4096x32 surface in 4 KB",
         [](UserAllocationSpec& s) {
             // 4096 x 4096 pixels of 4 bytes take 64 MB, against the 4 KB claimed on the next
             // line.
             s.desc = Desc(4096, 4096, 32, 0);
             s.data.Size = 0x1000;
         },
         false, 0},
        {"size 0 with a descriptor", [](UserAllocationSpec& s) { s.data.Size = 0; }, false, 0},
        {"alignment 3", [](UserAllocationSpec& s) { s.data.Alignment = 3; }, false, 0},
        {"pitch below width x bytes per pixel", [](UserAllocationSpec& s) { s.desc.AlignedPitch = 256 * 4 - 4; }, false,
         0},
        {"pitch x height beyond the size by one row",
         [](UserAllocationSpec& s) { s.data.Size = s.desc.AlignedPitch * (s.desc.Height - 1); }, false, 0},
        // Every dimension the record keeps, one step past what the 64 KB allocation holds (the next table shows
        // the step before it accepted).
        {"aligned height one row more than the size holds", [](UserAllocationSpec& s) { ++s.desc.AlignedHeight; },
         false, 0},
        {"aligned width one pixel wider than the pitch", [](UserAllocationSpec& s) { ++s.desc.AlignedWidth; }, false,
         0},
        {"width beyond the aligned width", [](UserAllocationSpec& s) { s.desc.Width = s.desc.AlignedWidth + 1; }, false,
         0},
        {"height beyond the aligned height", [](UserAllocationSpec& s) { s.desc.Height = s.desc.AlignedHeight + 1; },
         false, 0},
        {"128 bits per pixel with an 8-bit format",
         [](UserAllocationSpec& s) {
             s.desc.BitsPerPixel = 128;
             s.desc.FormatCode = 0x802;
         },
         false, 0},
        {"16 bits per pixel with a 32-bit format", [](UserAllocationSpec& s) { s.desc.BitsPerPixel = 16; }, false, 0},
        {"aligned height 4096 on 4 KB",
         [](UserAllocationSpec& s) {
             // Replaces the whole spec with one that fits 4 KB, then raises a single dimension.
             // 4096 rows would fit in 4 KB only at one byte per row.
             s = Spec(UMD_SEGMENT_LOCAL, 0x1000);
             s.desc.AlignedHeight = 4096;
         },
         false, 0},
        {"aligned width 65536 on 4 KB",
         [](UserAllocationSpec& s) {
             s = Spec(UMD_SEGMENT_LOCAL, 0x1000);
             s.desc.AlignedWidth = 65536;
         },
         false, 0},
        {"pitch x height wrapping 32 bits",
         [](UserAllocationSpec& s) {
             // Pitch 0x10000 times height 0x10000 is 2^32, which becomes 0 in 32 bits and would
             // seem to fit any allocation. The product has to be formed in 64 bits.
             s.desc = Desc(1, 0x10000, 32, 0);
             s.desc.AlignedPitch = 0x10000;
         },
         false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        UserAllocationSpec spec = Spec(UMD_SEGMENT_LOCAL);
        r.edit(spec);
        std::vector<uint8_t> data = PrivateData(spec);
        // Cuts the finished bytes, so the structure is truncated while the values inside it stay
        // correct. Zero leaves the full length.
        if (r.privateDataBytes)
            data.resize(r.privateDataBytes);
        std::vector<std::vector<uint8_t>> all{data};
        std::vector<DXGK_ALLOCATIONINFO> info;
        HANDLE hResource = nullptr;
        EXPECT_EQ(CreateUser(all, info, r.resource, &hResource), STATUS_INVALID_PARAMETER);
        // A failed call must not hand out a resource, not even in the row that asks for one.
        EXPECT_EQ(hResource, nullptr);
        EXPECT_EQ(NewBlocks(), 0u);
    }
    // Missing private data altogether.
    std::vector<std::vector<uint8_t>> none{{}};
    std::vector<DXGK_ALLOCATIONINFO> info;
    EXPECT_EQ(CreateUser(none, info, false, nullptr), STATUS_INVALID_PARAMETER);
    // Accepted forms next to the refused ones: a surface that fills its allocation exactly, and alignment 0
    // (no requirement).
    UserAllocationSpec exact = Spec(UMD_SEGMENT_LOCAL, 256 * 4 * 64);
    // 256 pixels of 4 bytes by 64 rows is exactly 65536 bytes, so a size check written as "less
    // than" instead of "at most" would refuse this surface.
    exact.data.Alignment = 0;
    DXGK_ALLOCATIONINFO one;
    EXPECT_EQ(CreateOne(exact, &one), STATUS_SUCCESS);
    Destroy({one.hAllocation});
    // The last accepted step of each dimension refused above: the whole 64 KB, the width at the pitch, the visible
    // size at the aligned one.
    UserAllocationSpec edge = Spec(UMD_SEGMENT_LOCAL);
    // These four assertions pin the default spec to its limits. If its numbers changed, the rows
    // above that add one to a dimension would no longer be one step past the edge and could pass
    // or fail for another reason.
    ASSERT_EQ(uint64_t(edge.desc.AlignedPitch) * edge.desc.AlignedHeight, edge.data.Size);
    ASSERT_EQ(edge.desc.AlignedWidth * 4, edge.desc.AlignedPitch);
    ASSERT_EQ(edge.desc.Width, edge.desc.AlignedWidth);
    ASSERT_EQ(edge.desc.Height, edge.desc.AlignedHeight);
    EXPECT_EQ(CreateOne(edge, &one), STATUS_SUCCESS);
    Destroy({one.hAllocation});
    // Block-compressed surfaces are rows of 4 x 4 blocks and carry the bytes of the whole level in the pitch word:
    // a 16 x 16 DXT1 image (4 bits per pixel) is 4 rows of 32 bytes, a 16 x 16 DXT5 image (8 bits) 4 rows of 64.
    // A level word one block short, or an allocation smaller than the level, is refused.
    struct Block {
        ULONG bpp, kind, level;
    } blocks[] = {{4, SURFACE_KIND_BLOCK4, 128}, {8, SURFACE_KIND_BLOCK8, 256}};
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.bpp);
        UserAllocationSpec dxt = Spec(UMD_SEGMENT_LOCAL, b.level);
        dxt.desc = Desc(16, 16, b.bpp, b.kind);
        // Replaces the row pitch with the byte count of the level, which is how block-compressed
        // surfaces use this field.
        dxt.desc.AlignedPitch = b.level;
        EXPECT_EQ(CreateOne(dxt, &one), STATUS_SUCCESS);
        Destroy({one.hAllocation});
        // One byte less than the level needs, with the descriptor unchanged.
        dxt.data.Size = b.level - 1;
        std::vector<std::vector<uint8_t>> short_{PrivateData(dxt)};
        std::vector<DXGK_ALLOCATIONINFO> refused;
        EXPECT_EQ(CreateUser(short_, refused, false, nullptr), STATUS_INVALID_PARAMETER);
        // The size is restored first, so that the short pitch word is the only thing wrong in the
        // second request.
        dxt.data.Size = b.level;
        // A 4 x 4 block holds 16 pixels, so it takes bpp * 16 / 8 = bpp * 2 bytes: 8 for DXT1,
        // leaving 120 of 128, and 16 for DXT5, leaving 240 of 256.
        dxt.desc.AlignedPitch = b.level - b.bpp * 2; // one 4 x 4 block less
        std::vector<std::vector<uint8_t>> narrow{PrivateData(dxt)};
        EXPECT_EQ(CreateUser(narrow, refused, false, nullptr), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(NewBlocks(), 0u);
}

TEST_F(AllocationBadInputTest, FailureInAMultiAllocationCallTakesBackWhatTheCallMade) {
    // Pool calls of a three-allocation resource call: the list, then one record per allocation.
    for (size_t failing = 1; failing <= 4; ++failing) {
        // With 1 the list itself fails and there is nothing to undo; with 4 the third record
        // fails, when the list and two finished records already exist.
        SCOPED_TRACE(failing);
        std::vector<std::vector<uint8_t>> data;
        for (int i = 0; i < 3; ++i)
            data.push_back(PrivateData(Spec(UMD_SEGMENT_LOCAL)));
        std::vector<DXGK_ALLOCATIONINFO> info;
        HANDLE hResource = nullptr;
        // Armed after the private data has been prepared, so the count starts at the create call.
        plat::PoolFailNth(failing);
        EXPECT_EQ(CreateUser(data, info, true, &hResource), STATUS_INSUFFICIENT_RESOURCES);
        plat::PoolFailNth(0);
        EXPECT_EQ(hResource, nullptr);
        // The entries finished before the failure have to be cleared too, since their records are
        // freed with the rest.
        for (auto& i : info)
            EXPECT_EQ(i.hAllocation, nullptr);
        EXPECT_EQ(NewBlocks(), 0u);
    }
}

TEST_F(AllocationBadInputTest, FailureJoiningAnExistingResourceLeavesItsEarlierMembers) {
    std::vector<std::vector<uint8_t>> first{PrivateData(Spec(UMD_SEGMENT_LOCAL))};
    std::vector<DXGK_ALLOCATIONINFO> firstInfo;
    HANDLE hResource = nullptr;
    ASSERT_EQ(CreateUser(first, firstInfo, true, &hResource), STATUS_SUCCESS);

    UserAllocationSpec bad = Spec(UMD_SEGMENT_LOCAL);
    bad.data.SegmentKind = UMD_SEGMENT_SYSTEM;
    // The bad entry comes last, so two good ones have been handled before the failure and must be
    // taken out again.
    std::vector<std::vector<uint8_t>> second{PrivateData(Spec(UMD_SEGMENT_LOCAL)), PrivateData(Spec(UMD_SEGMENT_LOCAL)),
                                             PrivateData(bad)};
    std::vector<DXGK_ALLOCATIONINFO> secondInfo;
    // Passing the handle in asks the call to join that resource. A separate variable is used so
    // that hResource still holds the original value for the comparison and the final destroy.
    HANDLE same = hResource;
    EXPECT_EQ(CreateUser(second, secondInfo, true, &same), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(same, hResource) << "the existing resource stays";
    auto* list = static_cast<RESOURCE_LIST*>(hResource);
    // Count, both ends and the link of the remaining member are checked, because a rollback that
    // forgot one of them would leave the list pointing at a freed record.
    EXPECT_EQ(list->Count, 1u);
    EXPECT_EQ(list->First, Record(firstInfo[0].hAllocation));
    EXPECT_EQ(list->Last, Record(firstInfo[0].hAllocation));
    EXPECT_EQ(Record(firstInfo[0].hAllocation)->NextInList, nullptr);
    // The two blocks are the resource list and its one earlier record.
    EXPECT_EQ(NewBlocks(), 2u);
    DestroyResource(hResource);
}

TEST_F(AllocationBadInputTest, AdapterWithoutDescribedSegmentsRefusesAllocations) {
    // Ids count from 1, as the segment set is built from 1 << (id - 1), so zero stands for a
    // segment that has not been described and may not reach that shift.
    view_->LocalSegmentId = 0;
    view_->ApertureSegmentId = 0;
    DXGK_ALLOCATIONINFO info;
    EXPECT_EQ(CreateOne(Spec(UMD_SEGMENT_LOCAL), &info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CreateOne(Spec(UMD_SEGMENT_APERTURE), &info), STATUS_INVALID_PARAMETER);
    DRIVER_ALLOCATION record;
    // Standard records name a segment as well, so the refusal must already come when the record is
    // described, not first when it is created.
    EXPECT_EQ(GetStandard(kPrimaryKind, 640, 480, D3DDDIFMT_A8R8G8B8, &record), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetStandard(kShadowKind, 640, 480, D3DDDIFMT_A8R8G8B8, &record), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(NewBlocks(), 0u);
}

// The graphics kernel keeps nothing of a failed allocate call: no handles, and the miniport no blocks.
TEST_F(AllocationBadInputTest, FailedAllocateCallLeavesNoHandlesAndNoBlocks) {
    UserAllocationSpec bad = Spec(UMD_SEGMENT_LOCAL);
    // Breaks the rule that this pointer equals EmbeddedAllocation.
    bad.desc.CurrentAllocation = nullptr;
    plat::dxgk::AllocateCall call;
    // The good allocation stands first, so the miniport has already handled it when the second is
    // refused.
    call.allocationData = {PrivateData(Spec(UMD_SEGMENT_LOCAL)), PrivateData(bad)};
    call.resourceData = {0xBE, 0xBA, 0xFE, 0xCA};
    call.createResource = true;
    // Goes through the platform's allocate path instead of calling the miniport directly, so that
    // the handles made on the kernel's side are covered along with the miniport's blocks.
    plat::dxgk::AllocateResult made = plat::dxgk::Allocate(&DxgkDdiCreateAllocation, context_, kCaller, call);
    EXPECT_EQ(made.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(made.handles.empty());
    EXPECT_EQ(made.hResource, nullptr);
    EXPECT_EQ(plat::dxgk::LiveHandles(), 0u);
    EXPECT_EQ(NewBlocks(), 0u);
}

} // namespace
