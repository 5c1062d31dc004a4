// The refresh bookkeeping of the monitor-type outputs and the mode-list validation: registry-backed requested
// refresh, six rates per resolution row, which modes the devices can show, the BIOS's mode number of a
// resolution and the attribute flags of the current mode.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "support/stand_ins.h"

// Exercises the routines that decide which modes a view offers, which refresh rates belong to each
// resolution and device, and which attribute flags the current mode gets. A test puts a mode list,
// chip, panel, device or registry state in place, calls one routine on view0, and reads the result
// from the Valid bytes, the RefreshTable rows, the registry or the flags. Devices are named by
// their bit, which Record turns into an index into the hw records that setup code and routines
// share. Request doubles answer the bandwidth and EDID questions, so a test chooses those answers
// itself.
ORX_REAL_DECLARE(ValidateModeList);

namespace {

using orx_test::Doubles;
using orx_test::ModeRow;
using orx_test::Requests;

// Width goes in the high 16 bits and height in the low ones, so 1024 x 768 becomes 0x04000300. The
// height must stay below 65536 or it would spill into the width.
constexpr ULONG Packed(ULONG width, ULONG height) {
    return width << 16 | height;
}

// Value-initialised first, so a field not named here starts at zero, AttributeFlags included. With
// one plane, BitsPerPlane is the whole colour depth. Entries are valid unless a test passes 0.
MODE_ENTRY Entry(ULONG width, ULONG height, ULONG bpp, ULONG hz, UCHAR valid = 1) {
    MODE_ENTRY e{};
    e.Valid = valid;
    e.Info.VisScreenWidth = width;
    e.Info.VisScreenHeight = height;
    e.Info.BitsPerPlane = bpp;
    e.Info.NumberOfPlanes = 1;
    e.Info.Frequency = hz;
    return e;
}

// The using-declarations make hw and view0 public here, which lets the row lambdas reach them
// through a plain RefreshTableTest reference.
struct RefreshTableTest : orx_test::DisplayTest {
    using DisplayTest::hw;
    using DisplayTest::view0;
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ResetRequestDoubles();
        // Each mode fits the bandwidth until a test installs another answer. This has to follow
        // the reset of the doubles.
        Requests().modeBandwidth = [](ULONG, ULONG, ULONG) { return 1u; };
        // Chip and panel are the baseline the rows deviate from: 1400 x 1050 is hidden by default
        // because it exceeds this 1024 x 768 panel.
        hw->ChipType = 0x8E00;
        hw->PanelSize = Packed(1024, 768);
    }
    void TearDown() override {
        // Doubles may hold lambdas that captured a finished test's locals by reference, as the
        // EDID one does, so they are dropped here before another test can call them.
        orx_test::ResetRequestDoubles();
        DisplayTest::TearDown();
    }
    // The view gets a bare pointer into list's storage. Entries may be edited in place between
    // calls, but resizing list would leave view0->ModeList dangling; install a different list
    // through this method instead.
    void UseList(std::vector<MODE_ENTRY> entries) {
        list = std::move(entries);
        view0->ModeList = list.data();
        view0->ModeCount = ULONG(list.size());
    }
    // The index is the position of the lowest set bit, so a bit value of 4 gives record 2. Pass
    // exactly one device bit: zero would yield the full bit width, not a record.
    OUTPUT_DEVICE_RECORD& Record(ULONG bit) { return hw->DeviceRecords[std::countr_zero(bit)]; }
    // Returns a copy of the six rates, so a row can be compared as a whole with its zero padding,
    // and a copy taken earlier survives a rebuild of the table.
    std::vector<ULONG> Row(ULONG bit, ULONG width, ULONG height) {
        const ULONG* row = Record(bit).RefreshTable[ResolutionToIndex(Packed(width, height))];
        return std::vector<ULONG>(row, row + 6);
    }
    // A missing value and a value that is not four bytes long both come back as nullopt. The bytes
    // are copied out because the buffer need not be aligned for a ULONG.
    static std::optional<ULONG> Stored(const char* name) {
        auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        ULONG value;
        std::memcpy(&value, v->data.data(), 4);
        return value;
    }
    std::vector<MODE_ENTRY> list;
};

// ---- mode-list validation

TEST_F(RefreshTableTest, ValidationMarksWhatTheDevicesShow) {
    // In each row, before is the opposite of after. A validation that left the Valid byte
    // untouched would therefore fail every row.
    struct Row {
        const char* what;
        std::function<void(RefreshTableTest&)> setup;
        ULONG width, height, bpp;
        UCHAR before, after;
    } rows[] = {
        {"refused resolution", [](auto&) {}, 1024, 600, 32, 1, 0},
        {"plain resolution", [](auto&) {}, 1024, 768, 32, 0, 1},
        {"624 x 416 refused on the chip without TV sizes",
         [](auto& t) {
             // HDTV is selected here as well, which is enough to show 1280 x 720 in the next row
             // but does not rescue 624 x 416 on this chip.
             t.hw->ChipType = 0x900F;
             t.hw->HdtvSelected = 1;
         },
         624, 416, 32, 1, 0},
        {"TV size shown with the HDTV selected", [](auto& t) { t.hw->HdtvSelected = 1; }, 1280, 720, 32, 0, 1},
        {"TV size hidden otherwise", [](auto&) {}, 1920, 1080, 32, 1, 0},
        {"vendor size only on its boards", [](auto&) {}, 900, 600, 32, 1, 0},
        {"wide size hidden on a smaller panel", [](auto&) {}, 1400, 1050, 32, 1, 0},
        {"wide size of the DVI's fallback",
         [](auto& t) { t.Record(DEVICE_DVI).FallbackResolution = Packed(1400, 1050); }, 1400, 1050, 32, 0, 1},
        {"wide size of the second DVI's fallback",
         [](auto& t) { t.Record(DEVICE_DVI2).FallbackResolution = Packed(1400, 1050); }, 1400, 1050, 32, 0, 1},
        {"wide size of the panel", [](auto& t) { t.hw->PanelSize = Packed(1440, 900); }, 1440, 900, 32, 0, 1},
        {"WidePanelMode 1 keeps wide sizes", [](auto&) { PreloadDword("WidePanelMode", 1); }, 1400, 1050, 32, 0, 1},
        {"WidePanelMode 0 does not", [](auto&) { PreloadDword("WidePanelMode", 0); }, 1400, 1050, 32, 1, 0},
        {"bandwidth refused", [](auto&) { Requests().modeBandwidth = [](ULONG, ULONG, ULONG) { return 0u; }; }, 1024,
         768, 32, 1, 0},
        {"reject wins over the additional-mode list",
         [](auto& t) {
             // The size is on the additional list, yet the bandwidth answer of 0 still hides it.
             Requests().modeBandwidth = [](ULONG, ULONG, ULONG) { return 0u; };
             t.view0->AdditionalModeCount = 1;
             t.view0->AdditionalModes[0] = Packed(1024, 768);
         },
         1024, 768, 32, 1, 0},
        {"additional-mode list shows a hidden size",
         [](auto& t) {
             // Only the second slot is filled in, so the search has to go past the first entry to
             // find 1360 x 768.
             t.view0->AdditionalModeCount = 2;
             t.view0->AdditionalModes[1] = Packed(1360, 768);
         },
         1360, 768, 32, 0, 1},
        {"show-all shows a hidden size", [](auto& t) { t.view0->ShowAllAdditionalModes = 1; }, 1360, 768, 32, 0, 1},
        {"8-bit refused by the view flag", [](auto& t) { t.view0->ViewFlags = 0x80; }, 1024, 768, 8, 1, 0},
        {"profile 8 allows 8-bit",
         [](auto& t) {
             // Same view flag as in the row above, so the profile alone turns the refusal into
             // acceptance.
             t.view0->ViewFlags = 0x80;
             t.hw->ApplicationProfileId = 8;
         },
         1024, 768, 8, 0, 1},
        {"8-bit refused with the TV active on family 11",
         [](auto& t) {
             t.view0->ChipFamily = 11;
             t.hw->ActiveDevices = DEVICE_TV;
         },
         800, 600, 8, 1, 0},
        {"largest mode at 32 bits refused by the view flag", [](auto& t) { t.view0->ViewFlags = 0x40; }, 2048, 1536, 32,
         1, 0},
        {"largest mode at 16 bits kept", [](auto& t) { t.view0->ViewFlags = 0x40; }, 2048, 1536, 16, 0, 1},
        {"profile 357 refuses small modes", [](auto& t) { t.hw->ApplicationProfileId = 357; }, 512, 384, 32, 1, 0},
        {"profile 357 refuses wide modes",
         [](auto& t) {
             // A panel of 1440 x 900 shows this size in an earlier row, which leaves the profile
             // as the reason for the refusal.
             t.hw->ApplicationProfileId = 357;
             t.hw->PanelSize = Packed(1440, 900);
         },
         1440, 900, 32, 1, 0},
        {"profile 357 keeps 640 x 480", [](auto& t) { t.hw->ApplicationProfileId = 357; }, 640, 480, 32, 0, 1},
        {"profile 9 refuses 900 x 600",
         [](auto& t) {
             // Vendor and WidePanelMode match the next row, where 900 x 600 is shown; only the
             // profile differs.
             t.hw->ApplicationProfileId = 9;
             t.hw->SubsystemVendorId = 0x1940;
             PreloadDword("WidePanelMode", 1);
         },
         900, 600, 32, 1, 0},
        {"900 x 600 on its vendor's board",
         [](auto& t) {
             t.hw->SubsystemVendorId = 0x1940;
             PreloadDword("WidePanelMode", 1);
         },
         900, 600, 32, 0, 1},
        {"TV technology 1 refuses 720 x 540",
         [](auto& t) {
             t.hw->TvSelected = 1;
             t.hw->TvTechnology = 1;
         },
         720, 540, 32, 1, 0},
        {"TV technology 2 keeps 720 x 540",
         [](auto& t) {
             t.hw->TvSelected = 1;
             t.hw->TvTechnology = 2;
         },
         720, 540, 32, 0, 1},
        {"selected TV refuses 848 x 480",
         [](auto& t) {
             // Show-all is on, so this row also proves that the TV's refusal outranks it.
             t.hw->TvSelected = 1;
             t.view0->ShowAllAdditionalModes = 1;
         },
         848, 480, 32, 1, 0},
        {"the wide board shows 1280 x 768",
         [](auto& t) {
             t.hw->SubsystemId = 0x1150;
             t.hw->SubsystemVendorId = 0x10FC;
         },
         1280, 768, 32, 0, 1},
        {"an active CRT's fallback size",
         [](auto& t) {
             // The fallback size counts because the CRT is active. The next row gives CRT2 a
             // fallback without activating it, and the size stays hidden.
             t.hw->ActiveDevices = DEVICE_CRT;
             t.Record(DEVICE_CRT).FallbackResolution = Packed(1366, 768);
         },
         1366, 768, 32, 0, 1},
        {"an inactive CRT's fallback size stays hidden",
         [](auto& t) { t.Record(DEVICE_CRT2).FallbackResolution = Packed(1366, 768); }, 1366, 768, 32, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from a fresh fixture. The framework has already run SetUp once, so
        // tearing down first keeps the calls paired and leaves one SetUp for the framework's own
        // TearDown.
        TearDown();
        SetUp();
        // Must run after SetUp, which would otherwise overwrite the row's chip, panel and
        // bandwidth answer.
        r.setup(*this);
        UseList({Entry(r.width, r.height, r.bpp, 60, r.before)});
        orx_real_ValidateModeList(view0);
        EXPECT_EQ(list[0].Valid, r.after);
        // The list has a single entry, so the count of valid modes equals that entry's Valid byte.
        EXPECT_EQ(view0->ValidModeCount, ULONG(r.after));
    }
}

TEST_F(RefreshTableTest, ValidationReportsAChangeOnPlatformTwoAndCountsValidEntries) {
    hw->OemCode = 2;
    UseList({Entry(1024, 768, 32, 60, 1), Entry(800, 600, 32, 60, 1), Entry(1024, 600, 32, 60, 0)});
    orx_real_ValidateModeList(view0);
    EXPECT_EQ(hw->ModeListChanged, 0) << "nothing changed";
    EXPECT_EQ(view0->ValidModeCount, 2u);

    // Clearing the byte by hand makes the next validation turn 800 x 600 back on. That 0 to 1 step
    // is the change being reported, and the count returns to 2.
    list[1].Valid = 0;
    orx_real_ValidateModeList(view0);
    EXPECT_EQ(hw->ModeListChanged, 1);
    EXPECT_EQ(view0->ValidModeCount, 2u);

    // Other platforms leave the byte alone.
    hw->OemCode = 1;
    // A marker that is neither 0 nor 1, so both setting and clearing the byte would show.
    hw->ModeListChanged = 0x55;
    list[1].Valid = 0;
    orx_real_ValidateModeList(view0);
    EXPECT_EQ(hw->ModeListChanged, 0x55);
}

TEST_F(RefreshTableTest, ValidationRebuildsTheCrtTablesOnlyWithACrtConnected) {
    UseList({Entry(1024, 768, 16, 60), Entry(1024, 768, 16, 75)});
    orx_real_ValidateModeList(view0);
    EXPECT_EQ(Row(DEVICE_CRT, 1024, 768)[0], 0u);
    // Only CRT2 is connected, yet the row checked below is the first CRT's: either CRT is enough
    // to have both tables rebuilt.
    hw->ConnectedDevices = DEVICE_CRT2;
    orx_real_ValidateModeList(view0);
    EXPECT_EQ(Row(DEVICE_CRT, 1024, 768), (std::vector<ULONG>{60, 75, 0, 0, 0, 0}));
}

// ---- refresh tables

TEST_F(RefreshTableTest, CrtTablesHoldSixValidRatesAtTheTableDepth) {
    // Traced for 1024 x 768 at 16 bits: rate 1 is skipped, 70 is invalid and 72 has another depth.
    // Of the seven rates left, 60 to 160, the first six in list order fill the row and 160 is
    // dropped.
    UseList({Entry(1024, 768, 16, 1), Entry(1024, 768, 16, 60), Entry(1024, 768, 16, 70, 0), Entry(1024, 768, 32, 72),
             Entry(1024, 768, 16, 75), Entry(1024, 768, 16, 85), Entry(1024, 768, 16, 100), Entry(1024, 768, 16, 120),
             Entry(1024, 768, 16, 140), Entry(1024, 768, 16, 160), Entry(800, 600, 16, 56), Entry(800, 600, 32, 60)});
    BuildCrtRefreshTables(view0);
    const std::vector<ULONG> expected = {60, 75, 85, 100, 120, 140};
    EXPECT_EQ(Row(DEVICE_CRT, 1024, 768), expected) << "no mark, no invalid entry, no other depth, six at most";
    EXPECT_EQ(Row(DEVICE_CRT2, 1024, 768), expected);
    EXPECT_EQ(Row(DEVICE_CRT, 800, 600), (std::vector<ULONG>{56, 0, 0, 0, 0, 0}));

    // After the first mode set the current depth counts; the old rows are cleared.
    MODE_ENTRY current = Entry(800, 600, 32, 60);
    view0->CurrentModeEntry = &current;
    // With this flag set, the depth comes from the current entry, 32 bits. Only the 72 Hz entry of
    // 1024 x 768 and the 60 Hz entry of 800 x 600 match it.
    view0->ModeSetFlag = 1;
    BuildCrtRefreshTables(view0);
    EXPECT_EQ(Row(DEVICE_CRT, 1024, 768), (std::vector<ULONG>{72, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Row(DEVICE_CRT2, 800, 600), (std::vector<ULONG>{60, 0, 0, 0, 0, 0}));
}

TEST_F(RefreshTableTest, DviTableHoldsTheRatesItsEdidAccepts) {
    Record(DEVICE_DVI2).Edid[8] = 0x5A;
    std::vector<const UCHAR*> edids;
    // Accepts 1280 x 1024 at any rate but 85, and records the EDID pointer it was handed.
    Requests().edidMatch = [&](const UCHAR* edid, ULONG resolution, ULONG hz) {
        edids.push_back(edid);
        return ULONG(resolution == Packed(1280, 1024) && hz != 85);
    };
    // 60 enters although its Valid byte is 0, unlike in the CRT tables. 85 is refused by the
    // double, 70 has the wrong depth, and 1024 x 768 is refused as a resolution, leaving 60 and
    // 75.
    UseList({Entry(1280, 1024, 16, 60, 0), Entry(1280, 1024, 16, 85), Entry(1280, 1024, 16, 75),
             Entry(1280, 1024, 32, 70), Entry(1024, 768, 16, 60)});
    BuildDviRefreshTable(view0, DEVICE_DVI2);
    EXPECT_EQ(Row(DEVICE_DVI2, 1280, 1024), (std::vector<ULONG>{60, 75, 0, 0, 0, 0}))
        << "invalid entries count, refused rates and other depths do not";
    EXPECT_EQ(Row(DEVICE_DVI2, 1024, 768)[0], 0u);
    ASSERT_FALSE(edids.empty());
    // Compares addresses: the builder must pass the EDID stored in the record of the device it was
    // asked about.
    EXPECT_EQ(edids[0], Record(DEVICE_DVI2).Edid);

    // Another device bit builds nothing.
    Record(DEVICE_CRT).RefreshTable[0][0] = 33;
    BuildDviRefreshTable(view0, DEVICE_CRT);
    EXPECT_EQ(Record(DEVICE_CRT).RefreshTable[0][0], 33u);
}

TEST_F(RefreshTableTest, CrtRefreshComesFromTheRegistryOrIsKeptThere) {
    UseList({Entry(1024, 768, 16, 60)});
    // Present: the record takes it.
    PreloadDword("CrtRefresh", 85);
    Record(DEVICE_CRT2).RequestedRefresh = 75; // missing, kept from the record
    // Starts at 1 to tell the two passes apart: it survives while both CRTs have a rate and is
    // cleared once neither has one.
    view0->RefreshChanged = 1;
    ReadCrtRefreshSettings(view0);
    EXPECT_EQ(Record(DEVICE_CRT).RequestedRefresh, 85u);
    EXPECT_EQ(Stored("Crt2Refresh"), std::optional<ULONG>(75));
    EXPECT_EQ(view0->RefreshChanged, 1);
    EXPECT_EQ(Row(DEVICE_CRT, 1024, 768)[0], 60u) << "the tables are built";

    // Missing with no request: nothing written, the view's refresh-changed byte cleared.
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "CrtRefresh");
    // The first pass wrote 75 here from the record, so it must be removed for the second pass to
    // find nothing.
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "Crt2Refresh");
    Record(DEVICE_CRT).RequestedRefresh = 0;
    Record(DEVICE_CRT2).RequestedRefresh = 0;
    ReadCrtRefreshSettings(view0);
    EXPECT_FALSE(Stored("CrtRefresh").has_value());
    EXPECT_FALSE(Stored("Crt2Refresh").has_value());
    EXPECT_EQ(view0->RefreshChanged, 0);
}

TEST_F(RefreshTableTest, DviRefreshDefaultsToTheFallbackRefresh) {
    struct Row {
        ULONG device;
        const char* name;
    } rows[] = {{DEVICE_DVI, "DVICrtRefresh"}, {DEVICE_DVI2, "DVI2CrtRefresh"}, {DEVICE_DVI3, "DVI3CrtRefresh"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // With no request and no registry value, the fallback rate of 60 ends up in both the
        // record and the registry.
        Record(r.device).FallbackRefresh = 60;
        Record(r.device).RequestedRefresh = 0;
        ReadDviRefreshSettings(view0, r.device);
        EXPECT_EQ(Record(r.device).RequestedRefresh, 60u);
        EXPECT_EQ(Stored(r.name), std::optional<ULONG>(60));

        // The record and the fallback both hold 60 by now, so reading 75 proves that the registry
        // value wins.
        PreloadDword(r.name, 75);
        ReadDviRefreshSettings(view0, r.device);
        EXPECT_EQ(Record(r.device).RequestedRefresh, 75u);
    }
}

// ---- the BIOS's mode number

TEST_F(RefreshTableTest, ModeNumberOfAResolutionAndDepth) {
    // 1024 x 768 is listed at two depths, so matching the resolution alone would return 0x117
    // instead of 0x118.
    Doubles().modeTable.rows = {ModeRow{0x112, 640, 480, 16, 6, {60}}, ModeRow{0x117, 1024, 768, 16, 6, {60}},
                                ModeRow{0x118, 1024, 768, 32, 6, {60}}};
    orx_test::ScriptModeTable();
    EXPECT_EQ(FindCbiosModeNumber(view0, Packed(1024, 768), 32), 0x0118u);
    EXPECT_EQ(FindCbiosModeNumber(view0, Packed(640, 480), 16), 0x0112u);
    EXPECT_EQ(FindCbiosModeNumber(view0, Packed(800, 600), 16), 0u) << "the cursor came back to 0";

    // A BIOS whose cursor never comes back to 0 is walked a bounded number of times.
    Doubles().modeTable.endlessModes = true;
    // Drops the BIOS calls of the lookups above, so that the bound of 2 x 65536 = 131072 calls
    // applies to the endless walk alone.
    Doubles().bios.runs.clear();
    EXPECT_EQ(FindCbiosModeNumber(view0, Packed(800, 600), 16), 0u);
    EXPECT_LE(Doubles().bios.runs.size(), 2u * 0x10000u);
}

// ---- attribute flags of the current mode

TEST_F(RefreshTableTest, AttributeFlagsOfTheCurrentMode) {
    // Capabilities 0x50000 are the bits 0x40000 and 0x10000: a software cursor drops 0x10000, an
    // interlaced mode drops 0x40000. The panel rows start without capabilities to isolate the
    // other bits. For example, 1366 pixels at 16 bits make 2732 bytes, 44 more than 21 x 128, so
    // bit 0 is set. On chip 0x8E00, 768 is 24 x 32, while 1050 leaves a remainder of 26.
    struct Row {
        const char* what;
        ULONG capabilities, width, height, bpp, modeAttributes, panel, chip, softwareCursor;
        ULONG expected;
    } rows[] = {
        {"hardware cursor and progressive", 0x50000, 1024, 768, 32, 0, Packed(1024, 768), 0x9000, 0, 0x50000},
        {"640 x 400 takes the software cursor", 0x50000, 640, 400, 32, 0, Packed(1024, 768), 0x9000, 0, 0x40000},
        {"UseSoftwareCursor", 0x50000, 1024, 768, 32, 0, Packed(1024, 768), 0x9000, 1, 0x40000},
        {"interlaced mode", 0x50000, 1024, 768, 32, 0x10, Packed(1024, 768), 0x9000, 0, 0x10000},
        {"no capabilities", 0, 1024, 768, 32, 0, Packed(1024, 768), 0x9000, 0, 0},
        {"panel height not a multiple of 16", 0, 1024, 768, 32, 0, Packed(1366, 770), 0x9000, 0, 0x1},
        {"panel pitch not a multiple of 128", 0, 1024, 768, 16, 0, Packed(1366, 768), 0x9000, 0, 0x1},
        {"height 768 is a multiple of 32 on chip 0x8E00", 0, 1024, 768, 32, 0, Packed(1024, 768), 0x8E00, 0,
         0x10000000},
        {"height 1050 is not", 0, 1024, 768, 32, 0, Packed(1680, 1050), 0x8E00, 0, 0x10000001},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // This loop keeps one fixture for all rows, so a value set by an earlier row has to be
        // removed. Rows with 0 run with the value missing, not stored as 0.
        plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "UseSoftwareCursor");
        if (r.softwareCursor)
            PreloadDword("UseSoftwareCursor", r.softwareCursor);
        hw->CbiosCapabilities = r.capabilities;
        hw->DriverAttributeFlags = r.capabilities | 0x1; // a stale panel bit is recomputed
        hw->PanelSize = r.panel;
        hw->ChipType = r.chip;
        MODE_ENTRY current = Entry(r.width, r.height, r.bpp, 60);
        current.Info.AttributeFlags = r.modeAttributes;
        view0->CurrentModeEntry = &current;
        // Depth and size are given here as well as in the entry; keep the two in agreement when
        // adding a row.
        view0->CurrentMode.Request = {r.bpp, r.width, r.height, 0, 60, 0};
        UpdateModeAttributeFlags(view0);
        EXPECT_EQ(hw->DriverAttributeFlags, r.expected);
        // The result is stored twice, in the device-wide flags and in the current mode's entry,
        // and both must match.
        EXPECT_EQ(current.Info.DriverSpecificAttributeFlags, r.expected);
        // The entry lives on this iteration's stack, so the view must not keep its address.
        view0->CurrentModeEntry = nullptr;
    }
}

} // namespace
