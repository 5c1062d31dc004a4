// Power-state changes through the slot under the hardware mutex: the output table, the panel's bounded shutdown
// wait, the adapter's power-down and power-up sequences, the once-per-power-down register save and the GART
// table across power-off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "platform/dxgk/escape_records.h"
#include "platform/kernel/control.h"

namespace {

using orx_test::Doubles;
using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Reg;

// Selects the whole adapter in SetPowerStateLocked; other ids, such as 0x110 or 0x547A0002, name a
// single output.
constexpr ULONG kAdapter = 0xFFFFFFFF;
// Compared with the low word of EAX only, so PowerCalls finds these calls whatever the upper half
// holds.
constexpr ULONG kDevicePowerCall = 0x4F92;

// What the POST double saw.
struct PostRun {
    // RecordPost fills these by position from four context fields of the same width, so a changed
    // order here would compile and quietly swap the values the hibernate test compares.
    ULONG sleepFlag, activeMask, memoryClock, engineClock;
};
// Global because the POST hook is a plain function pointer and cannot carry fixture state; SetUp
// empties it so that runs do not leak between tests.
std::vector<PostRun> g_posts;
void RecordPost(CBIOS_CONTEXT* context) {
    g_posts.push_back(
        {context->bRestoreRegisters, context->ulPostArg1, context->ulMemClockOverride, context->ulEngineClockOverride});
}
std::vector<ULONG> g_capabilityQueries;
// Each query adds two entries, the combination and then the dual-view bits, so one call shows up
// as a pair. It answers 1 and leaves the output pointer unwritten.
ULONG RecordCapability(VIEW_EXTENSION*, ULONG combination, ULONG dualView, ULONG*) {
    g_capabilityQueries.push_back(combination);
    g_capabilityQueries.push_back(dualView);
    return 1;
}

class PowerState : public orx_test::DisplayTest {
protected:
    // The base SetUp has to come first, because the lines after it overwrite fields of the bios,
    // hw and view objects. Tests that need another chip, system version or BIOS interface change
    // these defaults themselves.
    void SetUp() override {
        DisplayTest::SetUp();
        g_posts.clear();
        g_capabilityQueries.clear();
        bios->ops.pfnPost = RecordPost;
        hw->ChipType = CHIP_TYPE_GART_ENGINE;
        hw->OsVersionCode = 0x600;
        hw->AdapterEnabledAtStart = 1;
        // Both views get the same operations, since an adapter sequence may act on the second view
        // as well, as the dual-view save below shows.
        for (VIEW_EXTENSION* v : {view0, view1}) {
            v->DisplayHwOps.pfnSetDevicePowerState = SetDevicePowerState;
            v->DisplayHwOps.pfnSaveDisplayRegisters = SaveDisplayRegisters;
            v->DisplayHwOps.pfnGetDeviceCapability = RecordCapability;
            v->ViewFlags = VIEW_FLAG_NEW_CBIOS; // output power goes through 0x4F92 with the device index
        }
    }
    // Wraps the state in a request record with its size filled in and sends it through view 0. In
    // these tests a return of 0 means accepted and 87 means the id or state was refused.
    ULONG Set(ULONG id, ULONG state) {
        VIDEO_POWER_MANAGEMENT power{sizeof(VIDEO_POWER_MANAGEMENT), 0, state};
        return SetPowerStateLocked(view0, id, &power);
    }
    // The output power calls as (BH state code, ECX device index).
    static std::vector<std::pair<ULONG, ULONG>> PowerCalls() {
        // Keeps the order of the calls and skips other BIOS functions, so a row can compare the
        // whole vector. An empty result means no output power call, not an idle BIOS.
        std::vector<std::pair<ULONG, ULONG>> calls;
        for (const auto& run : Doubles().bios.runs)
            if ((run.in.Eax & 0xFFFF) == kDevicePowerCall)
                calls.emplace_back((run.in.Ebx >> 8) & 0xFF, run.in.Ecx);
        return calls;
    }
    // Position of the first event matching, or SIZE_MAX.
    size_t FirstEvent(Reg reg, File file, uint32_t index, Dir dir) const {
        const auto& events = model.Events();
        // An MMIO event is matched without its file, so callers pass File::Cr there merely to fill
        // the argument, and the index is the register offset, such as 0x8524.
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].reg == reg && (reg == Reg::Mmio || events[i].file == file) && events[i].index == index &&
                events[i].dir == dir)
                return i;
        return SIZE_MAX;
    }
};

// ---------------------------------------------------------------- outputs

TEST_F(PowerState, OutputTableSetsThePanelBitThePowerCallsAndTheLastState) {
    // The panel has a short id and a long one, and the rows use both; each reaches device index 2
    // in ECX.
    constexpr ULONG kPanel = 0x110, kPanelUid = 0x547A0002, kCrt = 0x100, kDvi = 0x120, kCrt2Uid = 0x547A0040;
    constexpr ULONG kDvi3 = 0x180;
    // The table also shows 7 being refused as a state, so finding it afterwards proves that
    // nothing was stored.
    constexpr ULONG kBefore = 7; // the last power state before each row
    struct Row {
        const char* name;
        ULONG chip;
        LONG family;
        USHORT subsystemVendor;
        // With 0, turning the panel on still clears SR3C and makes its BIOS call, but the last
        // power state stays at 7.
        UCHAR modeSet;
        ULONG id, state;
        // Seeded opposite to the expected change: 0x10 before a panel-on that clears the bit, 0x00
        // before a panel-off that sets it. Family 9 with vendor 0x10CF, and chip 0x900F, leave the
        // bit alone and switch the panel off by BIOS call instead.
        UCHAR sr3cBefore;
        ULONG status;
        UCHAR sr3cAfter;
        // The BIOS code is not simply the state less one: states 1, 2 and 3 give 0, 1 and 2, but
        // state 4 gives 4. States 5 and 6 make no call and are still recorded as the last state.
        std::vector<std::pair<ULONG, ULONG>> calls;
        ULONG lastState;
        // Expected to be 1 after states 2, 3 and 4 only; on, hibernate, shutdown and refused
        // requests leave the cleared flag at 0.
        UCHAR poweredDown;
    } rows[] = {
        {"panel on, engine chip", 0x8E00, 11, 0, 1, kPanel, 1, 0x10, 0, 0x00, {{0, 2}}, 1, 0},
        {"panel on without a mode set", 0x8E00, 11, 0, 0, kPanelUid, 1, 0x10, 0, 0x00, {{0, 2}}, kBefore, 0},
        {"panel on, family 9 vendor platform", 0x8E00, 9, 0x10CF, 1, kPanelUid, 1, 0x10, 0, 0x10, {{0, 2}}, 1, 0},
        {"panel off, engine chip", 0x8E00, 11, 0, 1, kPanel, 4, 0x00, 0, 0x10, {}, 4, 1},
        {"panel off, family 9 vendor platform", 0x8E00, 9, 0x10CF, 1, kPanel, 4, 0x00, 0, 0x00, {{4, 2}}, 4, 1},
        {"panel off, another chip", 0x900F, 11, 0, 1, kPanel, 4, 0x00, 0, 0x00, {{4, 2}}, 4, 1},
        {"crt off", 0x8E00, 11, 0, 1, kCrt, 4, 0x00, 0, 0x00, {{4, 0}}, 4, 1},
        {"dvi standby", 0x8E00, 11, 0, 1, kDvi, 2, 0x00, 0, 0x00, {{1, 1}}, 2, 1},
        {"crt2 suspend", 0x8E00, 11, 0, 1, kCrt2Uid, 3, 0x00, 0, 0x00, {{2, 3}}, 3, 1},
        {"dvi3 off reaches device 9", 0x8E00, 11, 0, 1, kDvi3, 4, 0x00, 0, 0x00, {{4, 9}}, 4, 1},
        {"panel hibernate", 0x8E00, 11, 0, 1, kPanel, 5, 0x00, 0, 0x00, {}, 5, 0},
        {"crt shutdown", 0x8E00, 11, 0, 1, kCrt, 6, 0x00, 0, 0x00, {}, 6, 0},
        {"unknown id", 0x8E00, 11, 0, 1, 0x12345, 4, 0x00, 87, 0x00, {}, kBefore, 0},
        {"unknown state", 0x8E00, 11, 0, 1, kCrt, 7, 0x00, 87, 0x00, {}, kBefore, 0},
        {"state 0", 0x8E00, 11, 0, 1, kPanel, 0, 0x10, 87, 0x10, {}, kBefore, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The recorded runs accumulate across requests, so they are dropped before each row to
        // compare that row's calls alone.
        Doubles().bios.runs.clear();
        hw->ChipType = r.chip;
        view0->ChipFamily = r.family;
        hw->SubsystemVendorId = r.subsystemVendor;
        view0->ModeSetFlag = r.modeSet;
        hw->LastPowerState = kBefore;
        hw->PoweredDownFlag = 0;
        hw->RegistersSaved = 1; // no register save in between
        model.Set(File::Sr, 0x3C, r.sr3cBefore);
        EXPECT_EQ(Set(r.id, r.state), r.status);
        EXPECT_EQ(model.Get(File::Sr, 0x3C), r.sr3cAfter);
        EXPECT_EQ(PowerCalls(), r.calls);
        EXPECT_EQ(hw->LastPowerState, r.lastState);
        EXPECT_EQ(hw->PoweredDownFlag, r.poweredDown);
    }
}

TEST_F(PowerState, OutputShutdownBeforeTheNewerSystemIsRefusedAndChangesNothing) {
    // The same family, vendor and state are accepted under 0x600 in the next test, so the system
    // version alone causes this refusal. No write to SR41 means the panel shutdown sequence did
    // not begin.
    hw->OsVersionCode = 0x500;
    view0->ChipFamily = 9;
    hw->SubsystemVendorId = 0x10CF;
    hw->LastPowerState = 1;
    model.ClearLog();
    EXPECT_EQ(Set(0x110, 6), 87u);
    EXPECT_EQ(hw->LastPowerState, 1u);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x41).empty());
}

TEST_F(PowerState, PanelShutdownWaitsForTheReadyBitWithinItsBound) {
    view0->ChipFamily = 9;
    hw->SubsystemVendorId = 0x10CF;
    struct Row {
        const char* name;
        // -2 seeds SR46 with 0xC0: the ready bit 0x40 is already set, but bit 0x80 beside it must
        // keep the wait going to its bound.
        int readyAfterReads; // -1: never
        // Microseconds, as the number of polls times 1140: 450 polls give 513000 and three give
        // 3420.
        int64_t stalled;
    } rows[] = {
        {"never ready", -1, 450 * 1140},
        {"ready at the third read", 3, 3 * 1140},
        {"busy bit keeps it waiting", -2, 450 * 1140},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int reads = 0;
        model.Set(File::Sr, 0x46, r.readyAfterReads == -2 ? 0xC0 : 0x00);
        model.SetEventHook([&](const plat::adapter::RegEvent& e) {
            // The count rises only on reads of SR46, because the earlier conditions short-circuit.
            // For 3 the bit is set when the count reaches 2, so the third read is the first to
            // find it. For -1 and -2 the target is negative and is not reached.
            if (e.reg == Reg::SrData && e.index == 0x46 && e.dir == Dir::Read && ++reads == r.readyAfterReads - 1)
                model.Set(File::Sr, 0x46, 0x40);
        });
        // CRFA and SR31 start at 0xFF so that the zeros checked later can only come from the
        // shutdown sequence.
        model.Set(File::Cr, 0xFA, 0xFF);
        model.Set(File::Sr, 0x31, 0xFF);
        const int64_t before = plat::StalledMicroseconds();
        EXPECT_EQ(Set(0x547A0002, 6), 0u);
        // The hook holds references to this iteration's locals, so it must be removed before they
        // go out of scope.
        model.SetEventHook(nullptr);
        EXPECT_EQ(plat::StalledMicroseconds() - before, r.stalled);
        EXPECT_EQ(model.Get(File::Cr, 0xFA), 0x00);
        EXPECT_EQ(model.Get(File::Sr, 0x41), 0xC6);
        EXPECT_EQ(model.Get(File::Sr, 0x31), 0x00);
        EXPECT_EQ(hw->LastPowerState, 6u);
    }
}

TEST_F(PowerState, InertIdsAnswerWithoutProgramming) {
    struct Row {
        // Bit 0x20000000 of the features makes id 0x547A0100 known; without it even state 1 gives
        // 87. With it, states 3 and 6 succeed under 0x600, while 6 under 0x500 is refused as it is
        // for real outputs.
        ULONG features, os, state, status;
    } rows[] = {
        {0x20000000, 0x600, 3, 0},  {0x20000000, 0x600, 6, 0},  {0x20000000, 0x500, 6, 87},
        {0x20000000, 0x600, 0, 87}, {0x20000000, 0x600, 7, 87}, {0, 0x600, 1, 87},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.features << " " << r.os << " " << r.state);
        hw->FeatureCapabilities = r.features;
        hw->OsVersionCode = r.os;
        hw->LastPowerState = 1;
        model.ClearLog();
        Doubles().bios.runs.clear();
        EXPECT_EQ(Set(0x547A0100, r.state), r.status);
        EXPECT_EQ(hw->LastPowerState, 1u);
        EXPECT_TRUE(model.Events().empty());
        EXPECT_TRUE(Doubles().bios.runs.empty());
    }
}

// ---------------------------------------------------------------- the adapter

TEST_F(PowerState, OnePowerDownSavesTheRegistersOnceAndTheNextSavesAnew) {
    view0->ModeSetFlag = 1;
    // CR52 takes 0x11, 0x22 and 0x33 in turn, so the value in the save area tells which power-down
    // wrote it.
    model.Set(File::Cr, 0x52, 0x11);
    EXPECT_EQ(Set(0x100, 4), 0u); // the CRT off saves
    EXPECT_EQ(view0->RegisterSaveArea[REGISTER_SAVE_CR + 0x52], 0x11);
    model.Set(File::Cr, 0x52, 0x22);
    EXPECT_EQ(Set(0x120, 4), 0u); // the DVI off does not save again
    EXPECT_EQ(Set(kAdapter, 4), 0u);
    EXPECT_EQ(view0->RegisterSaveArea[REGISTER_SAVE_CR + 0x52], 0x11) << "the first save holds";
    EXPECT_EQ(hw->RegistersSaved, 0) << "the adapter's off clears the flag";
    EXPECT_EQ(hw->AdapterSlept, 1);
    EXPECT_EQ(hw->AdapterStateWord & 1, 1u) << "the engine chip loses its BIOS state";

    model.Set(File::Cr, 0x52, 0x33);
    EXPECT_EQ(Set(0x100, 4), 0u);
    EXPECT_EQ(view0->RegisterSaveArea[REGISTER_SAVE_CR + 0x52], 0x33) << "a second cycle saves anew";
}

TEST_F(PowerState, DualViewCopiesTheSaveAreaToTheSecondView) {
    hw->DualViewEnabled = 1;
    // The single byte 0x5A proves that register content reached view 1; the memory comparison
    // alone would also pass on two untouched, equal areas.
    model.Set(File::Sr, 0x56, 0x5A);
    EXPECT_EQ(Set(kAdapter, 2), 0u);
    EXPECT_EQ(view1->RegisterSaveArea[REGISTER_SAVE_SR + 0x56], 0x5A);
    EXPECT_EQ(std::memcmp(view0->RegisterSaveArea, view1->RegisterSaveArea, REGISTER_SAVE_REGIONS_BYTES), 0);
}

TEST_F(PowerState, OnAfterHibernateReadsTheActiveSetRunsThePostAndPulsesA4) {
    hw->ActiveDevices = 0x3;
    // Setting 2 must arrive in the POST as the memory clock and setting 4 as the engine clock; the
    // different values expose a swap.
    hw->ClockSettings[2] = 300;
    hw->ClockSettings[4] = 200;
    // 0x01 << 8 | 0x82 gives the combination 0x0182, and 0x82 & 0x80 gives the dual-view argument
    // 0x80.
    model.Set(File::Cr, 0x6C, 0x01);
    model.Set(File::Cr, 0x6B, 0x82);
    model.Set(File::CrBank8, 0xA4, 0x05);
    EXPECT_EQ(Set(kAdapter, 5), 0u);
    EXPECT_EQ(hw->AdapterStateWord & 1, 1u);
    // Drops the hibernate events, so the A4 pulse and the engine reset found below belong to the
    // power-up. The pulse sets bit 7 and then writes the old value back: 0x05, 0x85, 0x05.
    model.ClearLog();
    EXPECT_EQ(Set(kAdapter, 1), 0u);
    EXPECT_EQ(g_capabilityQueries, (std::vector<ULONG>{0x0182, 0x80})) << "CR6C << 8 | CR6B and its bit 0x80";
    ASSERT_EQ(g_posts.size(), 1u);
    EXPECT_EQ(g_posts[0].sleepFlag, 1u);
    EXPECT_EQ(g_posts[0].activeMask, 0x3u);
    EXPECT_EQ(g_posts[0].memoryClock, 300u);
    EXPECT_EQ(g_posts[0].engineClock, 200u);
    EXPECT_EQ(hw->AdapterStateWord & 1, 0u);
    EXPECT_EQ(model.WritesTo(File::CrBank8, 0xA4), (std::vector<uint8_t>{0x85, 0x05}));
    EXPECT_EQ(hw->PowerRearmPending, 1u) << "the next submission re-arms";
    EXPECT_EQ(hw->LastPowerState, 5u) << "On keeps the last state";
    EXPECT_NE(FirstEvent(Reg::Mmio, File::Cr, 0x8524, Dir::Write), SIZE_MAX) << "the engine reset ran";
}

TEST_F(PowerState, OnAfterSuspendOnAnotherChipTurnsTheOutputsOffBeforeTheClocks) {
    hw->ChipType = CHIP_TYPE_VBE_BIOS;
    EXPECT_EQ(Set(kAdapter, 3), 0u);
    EXPECT_EQ(hw->AdapterStateWord, 0u) << "only the engine chip loses its state at suspend";
    model.ClearLog();
    EXPECT_EQ(Set(kAdapter, 1), 0u);
    EXPECT_TRUE(g_posts.empty());
    // Event positions stand for time. Both are asserted to exist first, since a missing reset
    // would be SIZE_MAX and would satisfy the less-than check.
    const size_t blank = FirstEvent(Reg::CrData, File::Cr, 0xC3, Dir::Write);
    const size_t reset = FirstEvent(Reg::Mmio, File::Cr, 0x8524, Dir::Write);
    ASSERT_NE(blank, SIZE_MAX) << "DisableDisplayOutputs blanks CRC3";
    ASSERT_NE(reset, SIZE_MAX);
    EXPECT_LT(blank, reset);
}

TEST_F(PowerState, UnknownAdapterStateChangesNothing) {
    hw->LastPowerState = 1;
    model.ClearLog();
    for (ULONG state : {0u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Set(kAdapter, state), 87u);
        EXPECT_EQ(hw->LastPowerState, 1u);
        EXPECT_EQ(hw->AdapterSlept, 0);
        EXPECT_TRUE(model.Events().empty());
    }
}

TEST_F(PowerState, TheGartTableSurvivesOffAndOn) {
    std::vector<ULONG> table = {0x80000000, 0x1234, 0x5678, 0x80000000, 0x9ABC, 0xDEF0, 0x1111, 0x2222};
    const std::vector<ULONG> original = table;
    hw->DriverGartChip = 1;
    // The aperture points straight into the vector's storage, so the table must not be resized
    // while the test runs.
    hw->Aperture.GartEntries = table.data();
    hw->Aperture.PageCount = ULONG(table.size());
    hw->GartTableOffset = 0x7F00000;
    hw->GartTablePhysical.QuadPart = 0x3F000000;
    struct Row {
        // The values written to 0x8540 join control bits and base address: the first row gives
        // 0x7F00008, the second 0x3F000208.
        ULONG control, mode, expected;
    } rows[] = {
        {0, 0, 8 | 0x7F00000},          // G = 8 when it was 0, B the table offset
        {0x208, 1, 0x208 | 0x3F000000}, // B the physical address by the mode word
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        hw->GartControl = r.control;
        hw->GartAddressMode = r.mode;
        EXPECT_EQ(Set(kAdapter, 4), 0u);
        // Overwrites the entries after power-off, so the comparison passes only if power-up writes
        // them back from the copy taken earlier.
        for (ULONG& e : table)
            e = 0xFFFFFFFF;
        EXPECT_EQ(Set(kAdapter, 1), 0u);
        EXPECT_EQ(table, original);
        EXPECT_EQ(model.MmioGet(0x8540), r.expected);
    }
    // The backup is still allocated after power-up, so the test frees it and clears the pointer.
    FreePool(hw->GartBackup);
    hw->GartBackup = nullptr;
}

TEST_F(PowerState, ALinkedSecondaryRestoresFromItsPartnersBackup) {
    std::vector<ULONG> table(4, 0), partnerBackup = {1, 2, 3, 4};
    HW_DEVICE_EXTENSION partner{};
    partner.GartBackup = partnerBackup.data();
    partner.GartBackupCount = 4;
    hw->DriverGartChip = 1;
    hw->MultiGEnabled = 1;
    hw->AdapterEnabledAtStart = 0;
    hw->PartnerExtension = &partner;
    hw->Aperture.GartEntries = table.data();
    hw->Aperture.PageCount = 4;
    // Called directly with no power-off before it, so the entries 1 to 4 can only come from the
    // partner's backup, which the local vector owns.
    RestoreGartTable(view0);
    EXPECT_EQ(table, partnerBackup);
}

TEST_F(PowerState, SourceVisibilityWithAndWithoutTheNewBios) {
    // New BIOS: the controllers' devices switch and CRC3 bit 7 follows on the engine chip.
    model.Set(File::Cr, 0xC3, 0x00);
    EXPECT_EQ(BlankSource(view0), 1u);
    EXPECT_EQ(model.Get(File::Cr, 0xC3), 0x80);
    EXPECT_EQ(ShowSource(view0), 1u);
    EXPECT_EQ(model.Get(File::Cr, 0xC3), 0x00);
    // Old interface on another chip: SR01 bit 5 cleared to show, nothing at all to blank.
    view0->ViewFlags = 0;
    hw->ChipType = CHIP_TYPE_VBE_BIOS;
    // 0x21 with bit 0x20 cleared leaves 0x01, which shows that the other bits of SR01 survive.
    model.Set(File::Sr, 0x01, 0x21);
    model.ClearLog();
    EXPECT_EQ(BlankSource(view0), 1u);
    EXPECT_TRUE(model.Events().empty());
    EXPECT_EQ(ShowSource(view0), 1u);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x01);
}

} // namespace
