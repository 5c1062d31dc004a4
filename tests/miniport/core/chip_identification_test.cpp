// Chip identification: device ids to chip type, family, group, interrupt mask and engine words; the view
// flags and written revision; the engine class; the bus type.
#include <cstring>
#include <gtest/gtest.h>

#include "miniport/core/chip_behaviour_services.h"
#include "platform/registry/registry.h"
#include "start_rig.h"

namespace {

using orx_test::Doubles;
using orx_test::TestAdapter;
using plat::adapter::BoardSpec;
using plat::adapter::File;
using plat::adapter::StandardBoard;

// One device id with what the row lookup and the engine set-up must give for it. A chip type of 0
// stands for an id whose lookup gives no row or a row without a type.
struct ChipRowCase {
    USHORT deviceId;
    ULONG chipType;
    LONG family; // 0: left as it was
    LONG group;
    // The mask without and with polling asked for. The two differ for 0x8E10 and 0x8E13, where
    // polling turns 0x67 into 5; the other rows repeat the same value.
    ULONG interruptMask;
    ULONG interruptMaskPolling;
    // Compared in order and by count; an empty list means the set-up must report a word count of
    // 0.
    std::vector<ULONG> words;
};

TEST(ChipIdentificationTest, DeviceIdsGiveChipTypeFamilyGroupMaskAndEngineWords) {
    const std::vector<ChipRowCase> cases = {
        {0x8E00, 0x8E00, 1, 1, 0x2F, 0x2F, {0x30103F38, 0x30018024, 0x30018024, 0x20020010}},
        {0x8E03, 0x8E00, 1, 1, 0x2F, 0x2F, {0x30103F38, 0x30018024, 0x30018024, 0x20020010}},
        {0x8E04, 0x8E00, 8, 1, 0x2F, 0x2F, {0x18103F38, 0x1801800C, 0x1801800C, 0x10010008}},
        {0x8E05, 0x8E00, 8, 1, 0x2F, 0x2F, {0x18103F38, 0x1801800C, 0x1801800C, 0x10010008}},
        {0x8E10, 0x8E00, 9, 1, 0x67, 5, {0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008}},
        {0x8E13, 0x8E00, 9, 1, 0x67, 5, {0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008}},
        {0x8E20, 0x8E00, 10, 1, 0x2F, 0x2F, {0x10103F30, 0x20020010, 0x20020010, 0x20020010}},
        {0x8E45, 0x8E00, 11, 1, 0x67, 0x67, {0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010}},
        {0x8E4C, 0x8E00, 11, 1, 0x67, 0x67, {0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010}},
        {0x8E4F, 0x8E00, 11, 1, 0x67, 0x67, {0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010}},
        {0x8E46, 0, 0, 1, 0x2F, 0x2F, {}},
        {0x8E06, 0, 0, 1, 0x2F, 0x2F, {}},
        {0x900F, 0x900F, 2, 2, 5, 5, {}},
        {0x9001, 0, 2, 2, 5, 5, {}},
        {0x3224, 0x3122, 4, 4, 5, 5, {}},
        {0x3225, 0x3122, 5, 4, 5, 5, {}},
        {0x3230, 0x3122, 6, 4, 5, 5, {}},
        {0x3349, 0x3122, 7, 4, 5, 5, {}},
        {0x3122, 0x3122, 3, 3, 5, 5, {}},
        {0x7205, 0x3122, 3, 3, 5, 5, {}},
        {0x8C30, 0x8C30, 3, 3, 5, 5, {}},
        {0x8D10, 0x8C30, 3, 3, 5, 5, {}},
        {0x1234, 0, 3, 3, 5, 5, {}},
    };
    for (const ChipRowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.deviceId);
        const CHIP_ROW* row = FindChipRow(c.deviceId);
        // A missing row is read as type 0, so ids such as 0x8E46 and 0x1234 can stand in the same
        // table as the known ones.
        EXPECT_EQ(row ? row->ChipType : 0u, c.chipType);
        for (BOOLEAN polling : {FALSE, TRUE}) {
            // The current family goes in as 0, so a row that sets no family hands 0 back. That is
            // what the 0 in the table's family column checks.
            CHIP_ENGINE_SETUP s = ChipEngineSetup(c.deviceId, /*current family*/ 0, polling);
            EXPECT_EQ(s.ChipFamily, c.family);
            EXPECT_EQ(s.ChipFamilyGroup, c.group);
            EXPECT_EQ(s.InterruptMask, polling ? c.interruptMaskPolling : c.interruptMask);
            EXPECT_EQ(std::vector<ULONG>(s.EngineInitWords, s.EngineInitWords + s.WordCount), c.words);
            // Depends on the id's high byte alone, not on the polling argument or on a row being
            // found: 0x8E46 has chip type 0 and still must not be a polling device, while 0x900F
            // must be one.
            EXPECT_EQ(s.PollingDevice != 0, (c.deviceId & 0xFF00) != 0x8E00) << "devices without a mask of their own";
        }
    }
    // A family set before stays when the row has none.
    EXPECT_EQ(ChipEngineSetup(0x8E46, 7, FALSE).ChipFamily, 7);
}

// The names are compared with each other and not with fixed text, so rewording a name does not
// break the test as long as the variants stay distinct.
TEST(ChipIdentificationTest, VariantRowsPickTheSecondNameBySubsystemId) {
    const CHIP_ROW* row = FindChipRow(0x8E00);
    ASSERT_NE(row, nullptr);
    EXPECT_STRNE(ChipAdapterName(row, 0x8E88), ChipAdapterName(row, 0x0001));
    // This row tells 0x8E84 from 0x8E88, so the subsystem id that selects the second name belongs
    // to the row and is not one value shared by the table.
    EXPECT_STRNE(ChipAdapterName(FindChipRow(0x8E04), 0x8E84), ChipAdapterName(FindChipRow(0x8E04), 0x8E88));
    // A row without a variant must give the same name whatever the subsystem id is.
    EXPECT_STREQ(ChipAdapterName(FindChipRow(0x8E01), 0x8E88), ChipAdapterName(FindChipRow(0x8E01), 0));
}

// Decodes through the view, which finds the device id in the hardware extension it points to.
// Unlike the engine set-up, which gives 0x3122 family 3 and group 3, this routine must leave that
// id's fields alone.
TEST(ChipIdentificationTest, DecodeChipFamilyCoversOnlyTheTwoFamiliesOfIds) {
    struct Case {
        USHORT id;
        LONG family, group;
    };
    for (Case c : {Case{0x8E01, 1, 1}, Case{0x8E05, 8, 1}, Case{0x8E12, 9, 1}, Case{0x8E20, 10, 1}, Case{0x8E4F, 11, 1},
                   Case{0x8E46, -1, 1}, Case{0x90AB, 2, 2}, Case{0x3122, -1, -1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        HW_DEVICE_EXTENSION hw{};
        hw.DeviceId = c.id;
        VIEW_EXTENSION view{};
        view.HwDeviceExtension = &hw;
        // -1 is not a decoded value in any case here, so a field that still holds it was not
        // written. For 0x8E46 the group becomes 1 while the family stays -1.
        view.ChipFamily = -1;
        view.ChipFamilyGroup = -1;
        DecodeChipFamily(&view);
        EXPECT_EQ(view.ChipFamily, c.family);
        EXPECT_EQ(view.ChipFamilyGroup, c.group);
    }
}

// Inputs of the flag computation and its two results. The revision to be written can differ from
// the one passed in: 0x8E04 with revision 0 gives 1 for subsystem 0x0001 but 0 for subsystem
// 0xA0A0.
struct FlagsCase {
    USHORT id;
    ULONG rev;
    USHORT subsystemId, subsystemVendorId;
    // Each adds bits of its own. The simulator turns 0x1591800 into 0x5591800 on 0x8E10, a
    // difference of 0x4000000; on 0x8E00 both together turn 0x91C7F into 0x4093C7F, so CR37
    // accounts for 0x2000.
    bool cr37, simulator;
    ULONG flags, written;
};

TEST(ChipIdentificationTest, ViewFlagsAndTheWrittenRevision) {
    const std::vector<FlagsCase> cases = {
        {0x8E00, 0, 1, 0x5A54, false, false, 0x91C7F, 0},
        {0x8E01, 1, 1, 0x10FC, true, false, 0x9BCC8, 1},
        {0x8E03, 2, 1, 0x5A54, false, false, 0x91C48, 2},
        {0x8E04, 0, 0xA0A0, 0x5A54, false, false, 0x95802, 0},
        {0x8E04, 0, 0x0001, 0x5A54, false, false, 0x91800, 1},
        {0x8E04, 2, 0xA0A0, 0x10FC, false, false, 0x91880, 2},
        {0x8E05, 0, 0xA0A0, 0x5A54, true, false, 0x97002, 0},
        {0x8E05, 0, 0x0001, 0x5A54, false, false, 0x91000, 1},
        {0x8E10, 2, 1, 0x5A54, false, false, 0x1591800, 0},
        {0x8E12, 1, 1, 0x5A54, false, false, 0x1491800, 0},
        {0x8E20, 4, 1, 0x5A54, false, false, 0x11000, 0},
        {0x8E47, 4, 1, 0x5A54, false, false, 0x1191800, 0},
        {0x900F, 3, 1, 0x5A54, false, false, 0x5091880, 3},
        {0x3122, 5, 1, 0x5A54, false, true, 0x40000C0, 5},
        {0x3122, 5, 1, 0x5A54, false, false, 0, 5},
        {0x8E10, 2, 1, 0x5A54, false, true, 0x5591800, 0},
        {0x8E00, 0, 1, 0x5A54, true, true, 0x4093C7F, 0},
    };
    for (const FlagsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " rev " << c.rev << " ssid " << c.subsystemId);
        VIEW_FLAGS_RESULT r = ComputeViewFlags(c.id, c.rev, c.subsystemId, c.subsystemVendorId, c.cr37, c.simulator);
        // The whole flag word is compared, so a new flag on one of these chips changes the
        // expected values in the table.
        EXPECT_EQ(r.ViewFlags, c.flags) << std::hex << r.ViewFlags;
        EXPECT_EQ(r.WrittenRevision, c.written);
    }
}

// On chip type 0x8E00 the family decides: 9 and 11 give class 9 with subclasses 6 and 70, while 1,
// 10 and the unset 0 give class 8 with subclass 4.
TEST(ChipIdentificationTest, EngineClassAndSubclass) {
    struct Case {
        ULONG chip;
        LONG family;
        ULONG engineClass;
        UCHAR subclass;
    };
    for (Case c : {Case{0x900F, 2, 9, 70}, Case{0x8E00, 9, 9, 6}, Case{0x8E00, 11, 9, 70}, Case{0x8E00, 1, 8, 4},
                   Case{0x8E00, 10, 8, 4}, Case{0x8E00, 0, 8, 4}, Case{0x3122, 3, 0, 0}, Case{0x8C30, 3, 0, 0}}) {
        // Both outputs start at 99, which no case expects, so the zeros for 0x3122 and 0x8C30
        // prove that the routine wrote them.
        ULONG cls = 99;
        UCHAR sub = 99;
        ComputeEngineClass(c.chip, c.family, &cls, &sub);
        EXPECT_EQ(cls, c.engineClass) << std::hex << c.chip << " family " << std::dec << c.family;
        EXPECT_EQ(sub, c.subclass);
    }
}

// ---------------------------------------------------------------- through the start
class IdentifiedStartTest : public orx_test::StartRig {
protected:
    // Reads a number the driver wrote under the device key. The failed expectation does not stop
    // the test, so the size is tested again before the copy, and an absent value reads as 0 with
    // the failure already recorded.
    ULONG RegistryDword(const char* name) {
        auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        EXPECT_TRUE(v && v->data.size() == 4) << name;
        ULONG out = 0;
        if (v && v->data.size() == 4)
            std::memcpy(&out, v->data.data(), 4);
        return out;
    }
};

// Checks that the separate computations tested above reach the view, the hardware extension, the
// registry and the BIOS context together, from values placed in the board's registers.
TEST_F(IdentifiedStartTest, TheStartWritesItsRevisionFlagsAndEngineSetUp) {
    struct Case {
        USHORT id;
        UCHAR revision;
        USHORT subsystemId;
        UCHAR cr36, cr37, sr82;
        ULONG simulator;
        ULONG writtenRevision;
        // Bits that must be present and bits that must be absent; the rest are not compared. The
        // 0x3122 row puts 0xFFFFFFFF in the second mask, so there the flag word has to be 0.
        ULONG flagsSet, flagsClear;
        ULONG engineClass;
        UCHAR subclass;
        USHORT busType;
        ULONG interruptMask;
    };
    const std::vector<Case> cases = {
        // 0x8E04 with the 0xA0A0 subsystem: revision written as 0; AGP keeps the CR37 flag.
        {0x8E04, 0, 0xA0A0, 0x01, 0x10, 0, 0, 0, 0x4000 | 0x2 | 0x2000, 0, 8, 4, 1, 0x2F},
        {0x8E04, 0, 0x0001, 0x01, 0x00, 0, 0, 1, 0x800, 0x2000 | 0x4000, 8, 4, 1, 0x2F},
        // On PCI the CR37 flag is dropped again.
        {0x8E01, 1, 0x0001, 0x00, 0x10, 0, 0, 1, 0x8000, 0x2000, 8, 4, 0, 0x2F},
        // Family 9 reads its revision from SR82; the simulator adds its bit.
        {0x8E10, 0, 0x0001, 0x00, 0x00, 3, 5, 0, 0x100000 | 0x4000000, 0, 9, 6, 2, 0x67},
        {0x8E4F, 2, 0x0001, 0x00, 0x00, 0, 0, 0, 0x1000000, 0, 9, 70, 2, 0x67},
        {0x900F, 4, 0x0001, 0x00, 0x00, 0, 0, 4, 0x4000000, 0, 9, 70, 2, 5},
        {0x3122, 6, 0x0001, 0x00, 0x00, 0, 0, 6, 0, 0xFFFFFFFF, 0, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " ssid " << c.subsystemId);
        BoardSpec spec = StandardBoard(c.id);
        spec.RevisionId = c.revision;
        spec.SubsystemId = c.subsystemId;
        if (c.id == 0x3122)
            spec.VendorId = 0x547A;
        TestAdapter& a = AddAdapter(spec);
        // The registers must hold their values before the two set-up calls below, which derive the
        // bus type, flags and revision from the board. The row with CR36 at 0 and CR37 at 0x10 is
        // the one that loses its CR37 flag.
        a.Regs().Set(File::Cr, 0x36, c.cr36);
        a.Regs().Set(File::Cr, 0x37, c.cr37);
        a.Regs().Set(File::CrBank8, 0x82, c.sr82);
        // Seeds the AGP status for the bus type 1 rows: 0xE must come back unchanged in
        // AgpRegisters[2] and as 6 in XferRateAGP.
        a.Regs().MmioSet(0x8088, 0x0000000E);
        if (c.simulator)
            plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_CModelNRQOnPWY", c.simulator);
        // The identification is the hardware-extension set-up and the engine set-up of the start.
        VIEW_EXTENSION* view = a.View(0);
        // The full start is not run here, so the callback table and the device information are put
        // into the view by hand before the set-up that uses them.
        std::memcpy(&view->DxgkInterface, &a.callbacks->Interface(), sizeof view->DxgkInterface);
        view->DeviceInfo = a.callbacks->DeviceInfo();
        // The engine set-up works on what this call builds, so the order is fixed and a failure
        // ends the test.
        ASSERT_EQ(InitHardwareExtension(view), 0u);
        ApplyChipEngineSetup(view);
        VIEW_EXTENSION* v = a.View(0);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        EXPECT_EQ(RegistryDword("HardwareRevision"), c.writtenRevision);
        EXPECT_EQ(v->ViewFlags & c.flagsSet, c.flagsSet) << std::hex << v->ViewFlags;
        EXPECT_EQ(v->ViewFlags & c.flagsClear, 0u) << std::hex << v->ViewFlags;
        EXPECT_EQ(v->EngineClass, c.engineClass);
        EXPECT_EQ(v->EngineSubclass, c.subclass);
        EXPECT_EQ(hw->BusType, c.busType);
        EXPECT_EQ(RegistryDword("VideoBusType"), c.busType);
        EXPECT_EQ(v->InterruptMask, c.interruptMask);
        const CBIOS_CONTEXT* bios = v->CbiosContext;
        EXPECT_EQ(bios->bRegisterGeneration, c.engineClass) << "the BIOS emulation gets the class";
        // The subclass travels in this field, whatever its name suggests: 4, 6 or 70, the same
        // number as in the view.
        EXPECT_EQ(bios->bMemoryType, c.subclass);
        // Bus type 2 is passed on as 2; types 0 and 1 both arrive as 0.
        EXPECT_EQ(bios->ulBoardType, c.busType == 2 ? 2u : 0u);
        // For 0x8E10 the board's revision is 0 and the register holds 3, so 3 must arrive here
        // although the revision written to the registry is 0.
        EXPECT_EQ(bios->ulChipRevision, c.id == 0x8E10 ? ULONG(c.sr82) : ULONG(c.revision))
            << "the chip's own revision";
        EXPECT_EQ(bios->ulPciDeviceId, c.id);
        EXPECT_EQ(bios->pMmioBase, hw->MmioBase);
        EXPECT_EQ(bios->pVgaBase, hw->MmioBase + 0x8000);
        EXPECT_EQ(bios->pRegisterSave, v->RegisterSaveArea);
        EXPECT_EQ(bios->pCallingView, v);
        if (c.id == 0x8E10) {
            EXPECT_EQ(hw->AdapterInfo.RevisionId, c.sr82);
            EXPECT_EQ(hw->RevisionId, c.sr82);
        }
        if (c.busType == 1) {
            EXPECT_EQ(hw->AgpRegisters[2], 0x0000000Eu);
            EXPECT_EQ(RegistryDword("XferRateAGP"), 6u);
            EXPECT_EQ(a.Regs().MmioGet(0x8004, 2) & 0x4, 0x4u) << "bus mastering turned on";
        }
        // The adapter goes before the shared start state is reset, and the registry last. Without
        // the registry reset the simulator value of the 0x8E10 row would still be set for 0x3122,
        // which must have no flags.
        DropAdapters();
        ResetStartupState();
        plat::reg::Reset();
    }
}

TEST_F(IdentifiedStartTest, EngineSetUpWritesTheInterruptRegistersOnlyOnTheMaskedChips) {
    for (USHORT id : {USHORT(0x8E10), USHORT(0x3122)}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        BoardSpec spec = StandardBoard(id);
        if (id == 0x3122)
            spec.VendorId = 0x547A;
        TestAdapter& a = AddAdapter(spec);
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        // Becomes true once two neighbouring writes match: 0 to 0x8508, directly followed by 0xFF
        // to 0x8504. Another write between the two breaks the match, so their order and adjacency
        // are part of the check.
        bool quiet = false;
        auto writes = a.board->RegisterWrites();
        // The bound is written as i + 1 because the size is unsigned: with no writes recorded,
        // size minus 1 would wrap around.
        for (size_t i = 0; i + 1 < writes.size(); ++i)
            quiet |= writes[i].offset == 0x8508 && writes[i].value == 0 && writes[i + 1].offset == 0x8504 &&
                     writes[i + 1].value == 0xFF;
        EXPECT_EQ(quiet, id == 0x8E10);
        // The chip that got no such pair of writes must be in polling mode, and the one that got
        // it must not.
        EXPECT_EQ(a.View(0)->PollingMode != 0, id != 0x8E10) << "fences are polled without an interrupt mask";
        DropAdapters();
        ResetStartupState();
    }
}

} // namespace

namespace {

// The behaviour the display and output code reads per chip, by device id through the device-id table: the
// GART-engine devices carry the engine's display behaviour, the simulator's chip shares only the reserved-memory
// and largest-EDID rules, the small-pointer-area chips reverse the CRT code, the VBE-BIOS chips have no TV
// encoder, and an id without a row reads no behaviour at all.
TEST(ChipIdentificationTest, DeviceIdsReadTheirChipsBehaviourByName) {
    struct Case {
        USHORT deviceId;
        bool gammaSwitch, noReservedMemory, keepsLargestEdidMode, noTvSizes, reversedCrtCode, noTvEncoder;
    };
    const Case cases[] = {
        {0x8E00, true, true, true, false, false, false},   {0x8E12, true, true, true, false, false, false},
        {0x8E4F, true, true, true, false, false, false},   {0x900F, false, true, true, true, false, false},
        {0x8C30, false, false, false, false, true, false}, {0x8D10, false, false, false, false, true, false},
        {0x3122, false, false, false, false, false, true}, {0x3371, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        const CHIP_ROW* row = FindChipRow(c.deviceId);
        ASSERT_NE(row, nullptr);
        // Behaviour is looked up by the row's chip type and not by the device id, so 0x8E00,
        // 0x8E12 and 0x8E4F share one entry. A behaviour changed for one of them changes for the
        // others.
        const CHIP_BEHAVIOUR& b = ChipBehaviourOf(row->ChipType);
        EXPECT_EQ(b.GammaSwitch, c.gammaSwitch);
        EXPECT_EQ(b.TvFilters, c.gammaSwitch); // the same chip has both
        EXPECT_EQ(b.NoReservedMemory, c.noReservedMemory);
        EXPECT_EQ(b.KeepsLargestEdidMode, c.keepsLargestEdidMode);
        EXPECT_EQ(b.NoTvSizes, c.noTvSizes);
        EXPECT_EQ(b.ReversedCrtCode, c.reversedCrtCode);
        EXPECT_EQ(b.NoTvEncoder, c.noTvEncoder);
    }
    EXPECT_EQ(FindChipRow(0x1234), nullptr);
    // A value-initialised behaviour has each flag false. Comparing the whole object also covers
    // flags added later.
    const CHIP_BEHAVIOUR none{};
    EXPECT_EQ(std::memcmp(&ChipBehaviourOf(CHIP_TYPE_NONE), &none, sizeof none), 0);
    // Here 0x1234 is passed as a chip type, past the row lookup: an unknown type must read the
    // same empty behaviour as having no type.
    EXPECT_EQ(std::memcmp(&ChipBehaviourOf(0x1234), &none, sizeof none), 0);
}

} // namespace
