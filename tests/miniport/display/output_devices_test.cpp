// Output detection, the device masks, the switch of the active outputs (with the switch lock and busy waits of
// OEM platform 2), the DDC buses, panel scaling and its scaler, the refresh rates and the dual-view mark, over
// the scripted BIOS and the register model.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "display_fixture.h"
#include "platform/kernel/control.h"
#include "support/stand_ins.h"

// The switch and dual-view tests call these three under their orx_real_ names. The other functions
// under test are called by their plain names.
ORX_REAL_DECLARE(SetActiveDevices);
ORX_REAL_DECLARE(SetDualViewMark);
ORX_REAL_DECLARE(ClearDualViewMark);

namespace {

using orx_test::Doubles;
using plat::adapter::File;

// AX value of the OEM BIOS calls. The low 16 bits of EBX then carry the subfunction, and Runs,
// Subfunctions and Fail all rely on that split.
constexpr ULONG kOem = 0x4F14;

// Common base of the tests here. The mode-table script is loaded after the base set-up, so each
// test starts with a BIOS that answers and changes single answers through Doubles().modeTable or
// replaces bios.answer as a whole.
struct OutputDevicesTest : orx_test::DisplayTest {
    void SetUp() override {
        DisplayTest::SetUp();
        orx_test::ScriptModeTable();
    }
    // The BIOS runs of one OEM subfunction, as handed in.
    std::vector<CBIOS_REG_PACKET> Runs(ULONG subfunction) const {
        std::vector<CBIOS_REG_PACKET> runs;
        // Compares 16 bits of each register, so upper halves left over in EAX or EBX do not hide a
        // run. The copies are of the packet as it went in, not of the BIOS answer.
        for (const auto& r : Doubles().bios.runs)
            if ((r.in.Eax & 0xFFFF) == kOem && (r.in.Ebx & 0xFFFF) == subfunction)
                runs.push_back(r.in);
        return runs;
    }
    // The order of the BIOS runs as one list: the subfunction for an OEM call, AX itself for
    // another call. A stray 0x4F98 query would therefore show up between the subfunctions and
    // break an exact comparison.
    std::vector<ULONG> Subfunctions() const {
        std::vector<ULONG> s;
        for (const auto& r : Doubles().bios.runs)
            s.push_back((r.in.Eax & 0xFFFF) == kOem ? r.in.Ebx & 0xFFFF : r.in.Eax & 0xFFFF);
        return s;
    }
    // The shift binds before the OR, so the key has the subfunction above AX: Fail(0x0103) adds
    // 0x01034F14. Entries pile up until the list is cleared, which a test must do itself to let
    // the call succeed again.
    static void Fail(ULONG subfunction) { Doubles().modeTable.failing.push_back(kOem | subfunction << 16); }
};

// ---------------------------------------------------------------- detection

TEST_F(OutputDevicesTest, DetectionCombinesTheBiosAnswerTheSupportedMaskAndTheSettings) {
    // Marks a row whose always-on setting is not stored at all. That is a different case from a
    // stored 0: with flag bit 0 set, the missing value adds TV and HDTV (0x0C) while 0 adds
    // nothing.
    constexpr ULONG kMissing = 0xFFFFFFFF;
    struct Row {
        const char* what;
        // The first five are inputs, the last is the expected mask. Always-on outputs are added to
        // what the BIOS reports but still need support: supported 0x0C, connected 0x01 and setting
        // 2 give 0x01 | 0x04 = 0x05.
        ULONG supported, connected, alwaysOn, viewFlags, force, detected;
    } rows[] = {
        {"a CRT and panel always, a TV only when supported", 0x00, 0x07, kMissing, 0, 0, 0x03},
        {"supported TV, CRT2, HDMI1/2/3 pass", 0x3244, 0x3247, kMissing, 0, 0, 0x3247},
        {"bits above 0x7F7F are dropped", 0xFFFF, 0x8081, kMissing, 0, 0, 0x01},
        {"DVI, DVI2 and 0x100 only when supported", 0x30, 0x130, kMissing, 0, 0, 0x30},
        {"always-on 1: TV and HDTV", 0x0C, 0x00, 1, 0, 0, 0x0C},
        {"always-on 2: the TV", 0x0C, 0x01, 2, 0, 0, 0x05},
        {"always-on 3: the HDTV", 0x0C, 0x00, 3, 0, 0, 0x08},
        {"always-on 7 adds nothing", 0x0C, 0x00, 7, 1, 0, 0x00},
        {"always-on 0 adds nothing, flag bit 0 is not read", 0x0C, 0x00, 0, 1, 0, 0x00},
        {"missing with flag bit 0: TV and HDTV", 0x0C, 0x00, kMissing, 1, 0, 0x0C},
        {"missing with flag bit 0 on unsupported outputs", 0x00, 0x00, kMissing, 1, 0, 0x00},
        {"HDMI3 counted as DVI3 when forced", 0x600, 0x200, kMissing, 0, 1, 0x600},
        {"HDMI3 stays HDMI3 unforced", 0x600, 0x200, kMissing, 0, 0, 0x200},
        {"no DVI3 when it is not supported", 0x200, 0x200, kMissing, 0, 1, 0x200},
        {"a connected DVI3 when supported", 0x400, 0x400, kMissing, 0, 0, 0x400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without the reset a setting stored for one row would still be there for the next, and
        // the rows marked kMissing would test a stored value.
        plat::reg::Reset();
        if (row.alwaysOn != kMissing)
            PreloadDword("TV_HDTVAlwaysOn", row.alwaysOn);
        if (row.force)
            PreloadDword("VKTW_ForceHDMI3ASDVI3", row.force);
        hw->SupportedDevices = row.supported;
        view0->ViewFlags = row.viewFlags;
        // Starts at 1 so that the 0 expected below proves the detection clears it, in the forced
        // DVI3 rows as well.
        view0->Dvi3AsDvi2 = 1;
        Doubles().modeTable.connected = row.connected;
        // With every one of the 16 bits set, the 0x7F7F expected below shows that bits 7 and 15
        // are dropped from the status too, not just from the device mask.
        Doubles().modeTable.detectionStatus = 0xFFFF;
        hw->ConnectedDevices = 0x2000; // what an earlier detection left
        EXPECT_EQ(DetectConnectedDevices(view0), 0u);
        EXPECT_EQ(hw->DetectedDevices, row.detected);
        EXPECT_EQ(hw->ConnectedDevices, row.detected) << "the detection replaces the connected mask";
        EXPECT_EQ(hw->DetectionStatus, 0x7F7Fu);
        EXPECT_EQ(view0->Dvi3AsDvi2, 0);
    }
}

TEST_F(OutputDevicesTest, AFailedDetectionKeepsTheMasks) {
    hw->DetectedDevices = 0x21;
    hw->ConnectedDevices = 0x21;
    hw->DetectionStatus = 0x5;
    // The script reports a CRT, so a detection that ignored the failure would store 0x1 over the
    // 0x21 set above.
    Doubles().modeTable.connected = 0x1;
    Fail(0x0004);
    EXPECT_EQ(DetectConnectedDevices(view0), 87u);
    EXPECT_EQ(hw->DetectedDevices, 0x21u);
    EXPECT_EQ(hw->ConnectedDevices, 0x21u);
    EXPECT_EQ(hw->DetectionStatus, 0x5u);
}

// A load asks for the CRT's bus once, as device 0 in ECX of call 0x4F98, so counting those queries
// counts the loads. One load happens in each case; the second needs both PerDeviceDdc and a
// detection that found an output.
TEST_F(OutputDevicesTest, TheDdcBusesAreLoadedAgainOnlyWhenTheDetectionFoundOutputs) {
    view0->ViewFlags = VIEW_FLAG_NEW_CBIOS;
    // The first element fixes the type of the list, which is why the others can be plain braces.
    // The values are PerDeviceDdc, the connected mask and the number of loads expected.
    for (auto [perDevice, connected, loads] : {std::tuple{0, 1, 1}, {1, 0, 1}, {1, 1, 2}}) {
        Doubles().bios.runs.clear();
        hw->PerDeviceDdc = UCHAR(perDevice);
        Doubles().modeTable.connected = ULONG(connected);
        DetectConnectedDevices(view0);
        ULONG crtQueries = 0;
        for (const auto& r : Doubles().bios.runs)
            crtQueries += (r.in.Eax & 0xFFFF) == 0x4F98 && r.in.Ecx == 0;
        EXPECT_EQ(crtQueries, ULONG(loads)) << perDevice << connected;
    }
}

TEST_F(OutputDevicesTest, CandidatesAreTheSupportedOutputsOnPlatformTwoElseTheDetectedOnes) {
    // The two masks differ, so the result tells which one was copied: 0x33 for platform 2, 0x21
    // for platforms 0 and 5.
    hw->SupportedDevices = 0x33;
    hw->DetectedDevices = 0x21;
    for (auto [oem, expected] : {std::pair{2u, 0x33u}, {0u, 0x21u}, {5u, 0x21u}}) {
        hw->OemCode = oem;
        EXPECT_EQ(UpdateCandidateDeviceMask(view0), 0u);
        EXPECT_EQ(hw->CandidateDevices, expected) << oem;
    }
}

TEST_F(OutputDevicesTest, ActiveDevicesSetTheSecondControllerAndPlatformTwoFlags) {
    struct Row {
        // cx is the BIOS answer and active what remains of it: 0x80A1 loses bits 7 and 15 and
        // becomes 0x21. DVI2 is bit 0x10, so 0x31 has it active and 0x21 does not.
        ULONG oem, cx;
        UCHAR modeSet;
        ULONG active;
        UCHAR both, secondDvi;
    } rows[] = {
        {2, 0x80A1, 0, 0x21, 1, 1}, // DVI2 not active on platform 2
        {2, 0x0031, 0, 0x31, 0, 0}, // DVI2 active
        {0, 0x0021, 0, 0x21, 0, 0}, // other platforms never set it
        {2, 0x0021, 1, 0x21, 0, 7}, // after the first mode set the flag is left as it was
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cx);
        hw->OemCode = row.oem;
        hw->BothIgasActive = 0;
        // 7 is a value the query does not produce itself. It tells a flag that was left alone
        // (last row) from one that was written as 0 (second and third rows).
        hw->SecondDviFlag = 7;
        view0->ModeSetFlag = row.modeSet;
        Doubles().modeTable.active = row.cx;
        EXPECT_EQ(QueryActiveDevices(view0), 0u);
        EXPECT_EQ(hw->ActiveDevices, row.active);
        EXPECT_EQ(hw->BothIgasActive, row.both);
        EXPECT_EQ(hw->SecondDviFlag, row.secondDvi);
    }
    hw->ActiveDevices = 0x5;
    // A failed query returns 87 and must leave the active mask from the last good answer in place.
    Fail(0x0103);
    EXPECT_EQ(QueryActiveDevices(view0), 87u);
    EXPECT_EQ(hw->ActiveDevices, 0x5u);
}

// ---------------------------------------------------------------- switching

struct SwitchTest : OutputDevicesTest {
    void SetUp() override {
        OutputDevicesTest::SetUp();
        hw->OemCode = 2;
        view0->ModeSetFlag = 1;
        Doubles().modeTable.active = 0x1FF; // kept: 0xB7
    }
    // The lock is bit 1 of CRC2. The dual-view mark is bit 3 of the same register, so the test has
    // to mask.
    bool Locked() { return model.Get(File::Cr, 0xC2) & 0x02; }
};

TEST_F(SwitchTest, APlatformTwoSwitchAnnouncesSwitchesAndConfirmsAroundTheBusyWaits) {
    hw->SwitchPending = 1;
    // Three busy reads, the clear read that ends the first wait and at least one read for the
    // second wait make the minimum of 5 checked below.
    model.SetCrA1BusyReads(3);
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x21, 0x55, 1, 0x66), 0u);
    // The active outputs are queried first because the first notice reports them. Then come the
    // announcement, the switch and the confirmation.
    EXPECT_EQ(Subfunctions(), (std::vector<ULONG>{0x0103, 0x020A, 0x8003, 0x020A}));
    const auto notices = Runs(0x020A);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].Ecx, 0u);
    // Works out to 0xB7B1: the old outputs in the high byte, and 0x21 | 0x90 | 0x80 = 0xB1 for the
    // new ones. The confirmation carries 0xB1 alone, and ECX tells the two notices apart, 0 before
    // and 1 after.
    EXPECT_EQ(notices[0].Edx, 0xB7u << 8 | 0x21 | 0x90 | 0x80) << "current devices, TV bits, second controller";
    EXPECT_EQ(notices[1].Ecx, 1u);
    EXPECT_EQ(notices[1].Edx, 0x21u | 0x90 | 0x80);
    const auto set = Runs(0x8003);
    ASSERT_EQ(set.size(), 1u);
    // 0x21 with bit 7 added for the second controller. The third and fifth arguments pass through
    // unchanged in EDX and EDI.
    EXPECT_EQ(set[0].Ecx, 0xA1u);
    EXPECT_EQ(set[0].Edx, 0x55u);
    EXPECT_EQ(set[0].Edi, 0x66u);
    EXPECT_EQ(model.WritesTo(File::Cr, 0xC2), (std::vector<uint8_t>{0x02, 0x00})) << "locked, then released";
    EXPECT_EQ(hw->SwitchPending, 0);
    EXPECT_GE(model.CrA1Reads(), 5u);
    // The DVI step on the second controller's CRFC, set and cleared around the switch.
    EXPECT_EQ(model.WritesTo(File::CrBank7, 0xFC), (std::vector<uint8_t>{0x01, 0x00}));
}

TEST_F(SwitchTest, TheTvBitsStayOffBeforeTheFirstModeSetOrWithTheSecondDviFlag) {
    // Either condition is enough to suppress the bits: no mode set yet, or a mode set with the
    // second DVI flag. EDX is then exactly the requested mask, since these switches also leave out
    // the second controller.
    for (auto [modeSet, secondDvi] : {std::pair{0, 0}, {1, 1}}) {
        Doubles().bios.runs.clear();
        view0->ModeSetFlag = UCHAR(modeSet);
        hw->SecondDviFlag = UCHAR(secondDvi);
        ASSERT_EQ(orx_real_SetActiveDevices(view0, 0x1, 0, 0, 0), 0u);
        EXPECT_EQ(Runs(0x020A).at(1).Edx, 0x1u);
    }
}

TEST_F(SwitchTest, ARunningSwitchRefusesTheNextBeforeAnythingIsSent) {
    // Sets the lock bit as another switch would. The refusal has to come before the first BIOS
    // call, even the query of the active outputs, and must not clear a lock this call did not
    // take.
    model.Set(File::Cr, 0xC2, 0x02);
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x1, 0, 0, 0), 87u);
    EXPECT_TRUE(Doubles().bios.runs.empty());
    EXPECT_TRUE(Locked()) << "the other switch still holds it";
}

TEST_F(SwitchTest, AFailedSwitchReleasesTheLock) {
    // Set beforehand so that the 0 below shows the failure path clears the pending mark as well as
    // the lock.
    hw->SwitchPending = 1;
    Fail(0x8003);
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x1, 0, 0, 0), 87u);
    EXPECT_FALSE(Locked());
    EXPECT_EQ(hw->SwitchPending, 0);
    // The one notice is the announcement, which goes out before 0x8003 is tried.
    EXPECT_EQ(Runs(0x020A).size(), 1u) << "no confirmation of a switch that did not happen";
    // The lock does not outlive the failure: the next switch runs.
    Doubles().modeTable.failing.clear();
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x1, 0, 0, 0), 0u);
}

TEST_F(SwitchTest, ABiosThatNeverFinishesEndsTheSwitchWithinTheBound) {
    for (bool afterSwitch : {false, true}) {
        SCOPED_TRACE(afterSwitch);
        Doubles().bios.runs.clear();
        // Busy for the whole first wait, or only from the second one on.
        model.SetCrA1BusyReads(plat::adapter::RegisterModel::kCrA1NeverClears);
        if (afterSwitch) {
            model.SetCrA1BusyReads(0);
            // The capture copies the current answer before the assignment replaces it, so the
            // wrapper calls the scripted answer and not itself. The register turns busy when the
            // switch call arrives, which lets the first wait pass and makes the second one run
            // out.
            Doubles().bios.answer = [inner = Doubles().bios.answer, this](CBIOS_REG_PACKET& p, size_t run) {
                if ((p.Ebx & 0xFFFF) == 0x8003)
                    model.SetCrA1BusyReads(plat::adapter::RegisterModel::kCrA1NeverClears);
                return inner(p, run);
            };
        }
        const int64_t start = plat::Now();
        // The read counter runs on over both passes, so the bound below is checked on the
        // difference.
        const uint32_t readsBefore = model.CrA1Reads();
        EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x1, 0, 0, 0), 87u);
        const int64_t waited = plat::Now() - start;
        EXPECT_LE(waited, 1'100'000) << "at most 100 ms of polling (100 ns units)";
        // 1,000,000 units of 100 ns are 100 ms. The lower bound shows that the wait uses its full
        // time before giving up, the upper one allows 10 ms on top.
        EXPECT_GE(waited, 1'000'000);
        // The extra read leaves room for the pass in which the first wait ends on one clear read
        // and the second uses up the polls.
        EXPECT_LE(model.CrA1Reads() - readsBefore, SWITCH_BUSY_POLLS + 1);
        EXPECT_FALSE(Locked());
        // A first wait that runs out must stop the switch before 0x8003 is sent. In the second
        // pass the call has already gone out, and the result is still 87.
        EXPECT_EQ(Runs(0x8003).size(), afterSwitch ? 1u : 0u);
        model.SetCrA1BusyReads(0);
        // Puts the scripted answer back in place of the wrapper, which holds a pointer to this
        // test.
        orx_test::ScriptModeTable();
    }
}

TEST_F(SwitchTest, OtherPlatformsSendOnlyTheSwitch) {
    hw->OemCode = 0;
    // The lock bit is set on purpose: off platform 2 it is not looked at, and the switch goes
    // through.
    model.Set(File::Cr, 0xC2, 0x02);
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x3, 0, 0, 0), 0u);
    EXPECT_EQ(Subfunctions(), (std::vector<ULONG>{0x8003}));
    EXPECT_TRUE(model.WritesTo(File::CrBank7, 0xFC).empty()) << "no DVI step without the second controller";
    Fail(0x8003);
    EXPECT_EQ(orx_real_SetActiveDevices(view0, 0x3, 0, 0, 0), 87u);
}

// ---------------------------------------------------------------- DDC buses

TEST_F(OutputDevicesTest, TheNewInterfaceAsksEachOutputsBusInOrder) {
    view0->ViewFlags = VIEW_FLAG_NEW_CBIOS;
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        // Device 0 gets bus 1, device 3 bus 0, device 9 bus 2 and device 8 bus 1. The 0xA in the
        // second byte must not reach DdcPort.
        p.Edx = 0xA00 | (p.Ecx + 1) % 4; // low byte: a bus per device
        p.Eax = CBIOS_SUCCESS;
        return ULONG(0);
    };
    // Devices 0, 3, 1 and 4 are asked even with nothing supported. The four bits of 0x3600 add
    // four more, with HDMI3 (device 8) last although its number is the lowest of them.
    for (auto [supported, asked] :
         {std::pair{0x0u, std::vector<ULONG>{0, 3, 1, 4}}, {0x3600u, std::vector<ULONG>{0, 3, 1, 4, 9, 11, 12, 8}}}) {
        Doubles().bios.runs.clear();
        hw->SupportedDevices = supported;
        EXPECT_EQ(LoadDeviceDdcBuses(view0), 0u);
        std::vector<ULONG> devices;
        for (const auto& r : Doubles().bios.runs)
            devices.push_back(r.in.Ecx);
        EXPECT_EQ(devices, asked);
    }
    // The records are indexed by the bit number of the output mask, not by the BIOS device number:
    // CRT2 is mask 0x40, so record 6, but device 3.
    EXPECT_EQ(hw->DeviceRecords[0].DdcPort, 1) << "CRT: device 0";
    EXPECT_EQ(hw->DeviceRecords[6].DdcPort, 0) << "CRT2: device 3";
    EXPECT_EQ(hw->DeviceRecords[10].DdcPort, 2) << "DVI3: device 9";
    EXPECT_EQ(hw->DeviceRecords[9].DdcPort, 1) << "HDMI3: device 8";
}

// ---------------------------------------------------------------- panel scaling

struct PanelScalerTest : OutputDevicesTest {
    void SetUp() override {
        OutputDevicesTest::SetUp();
        // Width in the upper 16 bits, height in the lower.
        hw->PanelSize = 1024u << 16 | 768;
        // The panel as the sole output of controller 0, which the scaler requires.
        hw->ControllerRecords[0].Devices = 0x2;
        model.Set(File::Sr, 0x38, 0x00);
        // The 0x11 here and 0x22 in the next register are marks: finding them afterwards means
        // that no factor was written.
        model.Set(File::Sr2, 0x32, 0x11);
        model.Set(File::Sr2, 0x33, 0x22);
    }
    void Mode(ULONG width, ULONG height) {
        view0->CurrentMode.Request.Width = width;
        view0->CurrentMode.Request.Height = height;
    }
};

// The division drops its remainder before the shift: 1024 / 800 = 1, 1 << 8 = 0x100, moved up
// until bit 15 is set gives 0x8000, and the high byte 0x80 goes to the register. Horizontal and
// vertical factors are decided separately.
TEST_F(PanelScalerTest, FactorsArePanelOverModeShiftedToBitFifteen) {
    struct Row {
        ULONG width, height;
        uint8_t reg32, reg33;
    } rows[] = {
        {512, 384, 0x80, 0x80},  // half the panel: 2 << 8 = 0x200, shifted to 0x8000
        {340, 768, 0xC0, 0x80},  // 3 << 8 = 0x300, shifted to 0xC000
        {1024, 150, 0x80, 0xA0}, // 5 << 8 = 0x500, shifted to 0xA000
        {1280, 600, 0x11, 0x80}, // wider than the panel: no horizontal factor
        {800, 1024, 0x80, 0x22}, // taller than the panel: no vertical factor
        {4, 3, 0x11, 0x22},      // 256 times the mode: no 16-bit factor holds it (and the shift would not end)
        {2, 384, 0x11, 0x80},    // 512 times the mode across: none there, the vertical one still
        {3, 768, 0x11, 0x80},    // 341 times: above 255 as well
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        model.Set(File::Sr2, 0x32, 0x11);
        model.Set(File::Sr2, 0x33, 0x22);
        Mode(row.width, row.height);
        EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 0), 0u);
        EXPECT_EQ(model.Get(File::Sr2, 0x32), row.reg32);
        EXPECT_EQ(model.Get(File::Sr2, 0x33), row.reg33);
        // The enable bits are set in each row, even where neither factor was written.
        EXPECT_EQ(model.Get(File::Sr, 0x38) & 0xC0, 0xC0);
    }
}

TEST_F(PanelScalerTest, TheFlagsChooseWhatIsProgrammed) {
    Mode(512, 384);
    // The low bits 0x05 stand for unrelated contents of SR38 and must survive each call; just bits
    // 6 and 7 follow the flags. Flag 0x10 controls bit 6, flag 0x20 controls bit 7 and the
    // factors.
    model.Set(File::Sr, 0x38, 0xC5);
    EXPECT_EQ(ProgramPanelScaler(view0, 0x1, 0), 0u) << "centre only";
    EXPECT_EQ(model.Get(File::Sr, 0x38), 0x05);
    EXPECT_EQ(ProgramPanelScaler(view0, 0x12, 0), 0u) << "expand with the scaler, no factors";
    EXPECT_EQ(model.Get(File::Sr, 0x38), 0x45);
    EXPECT_EQ(model.Get(File::Sr2, 0x32), 0x11);
    model.Set(File::Sr, 0x38, 0xC5);
    EXPECT_EQ(ProgramPanelScaler(view0, 0x22, 0), 0u) << "factors without the scaler bit";
    EXPECT_EQ(model.Get(File::Sr, 0x38), 0x85);
}

TEST_F(PanelScalerTest, NothingIsWrittenForAnotherOutputOrAModeOfNoSize) {
    // Empties the write log, so the three checks at the end cover the refused calls and nothing
    // from the set-up.
    model.ClearLog();
    Mode(0, 0);
    EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 0), 1u);
    // One zero dimension is enough to refuse, as each dimension is a divisor. Nothing may be
    // written for the other one either.
    Mode(512, 0);
    EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 0), 1u);
    // Back to a valid mode, so the refusals that follow come from the outputs and the controller
    // index.
    Mode(512, 384);
    hw->ControllerRecords[0].Devices = 0x3;
    EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 0), 1u) << "the panel with another output";
    EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 1), 1u) << "controller 1 drives nothing";
    EXPECT_EQ(ProgramPanelScaler(view0, 0x32, 7), 1u);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x38).empty());
    EXPECT_TRUE(model.WritesTo(File::Sr2, 0x32).empty());
    EXPECT_TRUE(model.WritesTo(File::Sr2, 0x33).empty());
}

TEST_F(OutputDevicesTest, SetPanelScalingSendsTheScalingWord) {
    struct Row {
        ULONG flags, ecx;
    } rows[] = {{3, 3}, {5, 6}, {1, 2}, {2, 3}, {0, 0}, {4, 4}, {6, 7}};
    for (const Row& row : rows) {
        Doubles().bios.runs.clear();
        EXPECT_EQ(SetPanelScaling(view0, row.flags, 0), 0u);
        const auto runs = Runs(0x0306);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].Ecx, row.ecx) << row.flags;
        EXPECT_EQ(runs[0].Esi, 0u);
    }
    Doubles().bios.runs.clear();
    EXPECT_EQ(SetPanelScaling(view0, 3, 1), 0u);
    EXPECT_TRUE(Doubles().bios.runs.empty()) << "skip sends nothing";
    // With the scaler capability the scaler of controller 0 is programmed too.
    hw->ScalerCapable = 1;
    hw->ControllerRecords[0].Devices = 0x2;
    hw->PanelSize = 1024u << 16 | 768;
    view0->CurrentMode.Request.Width = 512;
    view0->CurrentMode.Request.Height = 384;
    SetPanelScaling(view0, 0x22, 0);
    // 1024 / 512 = 2, so the horizontal factor is 0x8000 and its high byte 0x80, as in the scaler
    // tests.
    EXPECT_EQ(model.Get(File::Sr2, 0x32), 0x80);
}

TEST_F(OutputDevicesTest, QueryPanelScalingReadsTheBiosAndTheScalerRegisters) {
    struct Row {
        // Bit 0 of the answer is expand, bit 1 centre, bit 2 keep aspect. 0x6 gives 1 | 4 = 5 with
        // the capability, and the last row gives 2 | 0x10 | 0x20 = 0x32 from expand and the two
        // SR38 bits.
        ULONG cx, devices;
        UCHAR keepAspect, scaler;
        ULONG mode;
    } rows[] = {
        {0x1, 0x2, 0, 0, 2},    // expand
        {0x3, 0x8, 0, 0, 1},    // expand refused with the HDTV: centre
        {0x1, 0x8, 0, 0, 0},    // neither
        {0x6, 0x2, 1, 0, 5},    // centre, keep aspect
        {0x6, 0x2, 0, 0, 1},    // keep aspect needs the capability
        {0x1, 0x2, 0, 1, 0x32}, // SR38 bits 6 and 7 with the scaler capability
    };
    model.Set(File::Sr, 0x38, 0xC0);
    // The scaler fields are the high nibbles of these four registers: 0x5F gives 5 and 0xA0 gives
    // 0xA for controller 0, 0x3F gives 3 and 0xFF gives 0xF for controller 1.
    model.Set(File::Sr, 0x59, 0x5F);
    model.Set(File::Sr, 0x5B, 0xA0);
    model.Set(File::Cr, 0xF5, 0x3F);
    model.Set(File::Cr, 0xF7, 0xFF);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cx);
        Doubles().modeTable.panelScaling = row.cx;
        hw->ControllerRecords[0].Devices = row.devices;
        // A stale value, so the 0 below shows that the mode of controller 1 is cleared and not
        // just left alone.
        hw->ControllerRecords[1].ScalingMode = 9;
        hw->KeepAspectCapable = row.keepAspect;
        hw->ScalerCapable = row.scaler;
        EXPECT_EQ(QueryPanelScaling(view0), 0u);
        EXPECT_EQ(hw->ControllerRecords[0].ScalingMode, row.mode);
        EXPECT_EQ(hw->ControllerRecords[1].ScalingMode, 0u);
    }
    EXPECT_EQ(hw->ControllerRecords[0].ScalerFields[0], 5u);
    EXPECT_EQ(hw->ControllerRecords[0].ScalerFields[1], 0xAu);
    EXPECT_EQ(hw->ControllerRecords[1].ScalerFields[0], 3u);
    EXPECT_EQ(hw->ControllerRecords[1].ScalerFields[1], 0xFu);

    // A failed answer changes nothing; only AX failing answers 0.
    hw->ControllerRecords[0].ScalingMode = 0x77;
    Fail(0x0406);
    EXPECT_EQ(QueryPanelScaling(view0), 0u);
    EXPECT_EQ(hw->ControllerRecords[0].ScalingMode, 0x77u);
}

TEST_F(OutputDevicesTest, QueryPanelScalingSettingKeepsThePanelRecordsWord) {
    // Without the expand bit the setting is 1. With it the setting is 2, and keep aspect adds 4 if
    // the capability is there: 0x5 gives 2 | 4 = 6, while 0x4 without the capability stays at 1.
    for (auto [cx, keep, setting] : {std::tuple{0x1u, 0, 2u}, {0x0u, 0, 1u}, {0x5u, 1, 6u}, {0x4u, 0, 1u}}) {
        Doubles().modeTable.panelScaling = cx;
        hw->KeepAspectCapable = UCHAR(keep);
        EXPECT_EQ(QueryPanelScalingSetting(view0, 0), 0u);
        EXPECT_EQ(hw->PanelScalingSetting, setting) << cx;
    }
    Fail(0x0406);
    hw->PanelScalingSetting = 9;
    QueryPanelScalingSetting(view0, 0);
    EXPECT_EQ(hw->PanelScalingSetting, 9u);
}

// ---------------------------------------------------------------- refresh rates

std::vector<std::pair<ULONG, ULONG>>& RefreshSets() {
    // Static storage because the hook below is a lambda without captures and has no other place to
    // record its calls. The list outlives a test, so a user clears it first.
    static std::vector<std::pair<ULONG, ULONG>> sets;
    return sets;
}

TEST_F(OutputDevicesTest, RequestedRatesGoToTheirOutputsAndTheFurtherOutputTakesCrt2s) {
    RefreshSets().clear();
    view0->DisplayHwOps.pfnSetRefreshRate = [](VIEW_EXTENSION*, ULONG bit, ULONG hz) -> ULONG {
        RefreshSets().emplace_back(bit, hz);
        // A distinct status for the further output, so the 5 expected below can be traced to this
        // hook.
        return bit == 0x100 ? 5 : 0;
    };
    hw->DeviceRecords[0].RequestedRefresh = 75;  // CRT
    hw->DeviceRecords[5].RequestedRefresh = 60;  // DVI
    hw->DeviceRecords[6].RequestedRefresh = 85;  // CRT2
    hw->DeviceRecords[10].RequestedRefresh = 50; // DVI3
    hw->PanelRequestedRefresh = 70;
    EXPECT_EQ(ApplyDeviceRefreshRates(view0, 0x100), 5u);
    EXPECT_EQ(RefreshSets(), (std::vector<std::pair<ULONG, ULONG>>{{0x100, 85}}));
    RefreshSets().clear();
    // 0x463 is CRT, panel, DVI, CRT2 and DVI3. The comparison fixes the order too: CRT, DVI and
    // DVI3 first, then the panel with its rate from its own field, then CRT2.
    EXPECT_EQ(ApplyDeviceRefreshRates(view0, 0x463), 0u);
    EXPECT_EQ(RefreshSets(),
              (std::vector<std::pair<ULONG, ULONG>>{{0x1, 75}, {0x20, 60}, {0x400, 50}, {0x2, 70}, {0x40, 85}}));
}

TEST_F(OutputDevicesTest, CurrentRatesAreKeptAndWrittenForTheNextStart) {
    view0->DisplayHwOps.pfnGetRefreshRate = [](VIEW_EXTENSION*, ULONG bit) -> ULONG {
        // Each output gets its own rate, so a value stored in the wrong record would show: 0x1
        // gives 61, 0x20 gives 92, 0x40 gives 124.
        return bit == 0x2 ? 59 : 60 + bit;
    };
    SaveDeviceRefreshRates(view0, 0x63);
    EXPECT_EQ(hw->DeviceRecords[0].CurrentRefresh, 61u);
    EXPECT_EQ(hw->DeviceRecords[5].CurrentRefresh, 92u);
    EXPECT_EQ(hw->DeviceRecords[6].CurrentRefresh, 124u);
    EXPECT_EQ(hw->PanelRefresh, 59u);
    EXPECT_EQ(ReadRegistryDword(view0, u"CrtRefresh", 0), 61u);
    EXPECT_EQ(ReadRegistryDword(view0, u"DVICrtRefresh", 0), 92u);
    EXPECT_EQ(ReadRegistryDword(view0, u"Crt2Refresh", 0), 124u);
    // The default 0xEE comes back, so no value was written for DVI2, whose bit 0x10 is not in
    // 0x63.
    EXPECT_EQ(ReadRegistryDword(view0, u"DVI2CrtRefresh", 0xEE), 0xEEu) << "not among the devices";

    // From the controllers' modes: 0x4F82 reports refresh x 100 per controller.
    Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        if ((p.Eax & 0xFFFF) == 0x4F82) {
            p.Edx = 7500; // controller 0: refresh x 100
            p.Esi = 8500; // controller 1
        }
        p.Eax = CBIOS_SUCCESS;
        return ULONG(0);
    };
    view0->IgaDevices[0] = 0x1;
    // Mask 0x10 is DVI2, bit 4, so the 8500 of controller 1 ends up as 85 in record 4. The CRT on
    // controller 0 gets 75, which replaces the 61 stored above.
    view0->IgaDevices[1] = 0x10;
    SaveIgaRefreshRates(view0);
    EXPECT_EQ(hw->DeviceRecords[0].CurrentRefresh, 75u);
    EXPECT_EQ(hw->DeviceRecords[4].CurrentRefresh, 85u);
    EXPECT_EQ(ReadRegistryDword(view0, u"CrtRefresh", 0), 75u);
    EXPECT_EQ(ReadRegistryDword(view0, u"DVI2CrtRefresh", 0), 85u);
}

// ---------------------------------------------------------------- the dual-view mark

TEST_F(OutputDevicesTest, TheDualViewMarkIsCrc2BitThreeAndTheByte) {
    // Bits 0 and 6 are set beforehand and must survive: 0x41 | 0x08 = 0x49, and clearing the mark
    // returns 0x41. The register also holds the switch lock, so a plain overwrite would disturb
    // it.
    model.Set(File::Cr, 0xC2, 0x41);
    orx_real_SetDualViewMark(view0);
    EXPECT_EQ(model.Get(File::Cr, 0xC2), 0x49);
    EXPECT_EQ(hw->DualViewMark, 1);
    orx_real_ClearDualViewMark(view0);
    EXPECT_EQ(model.Get(File::Cr, 0xC2), 0x41);
    EXPECT_EQ(hw->DualViewMark, 0);
}

} // namespace
