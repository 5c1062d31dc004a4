// The display services' PCI configuration access, the link retraining against a scripted root port, the
// engine-control bits, the memory straps and the video-memory probe, on the register model and the kernel's
// physical address space.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "platform/adapter/pci_board.h"
#include "platform/kernel/control.h"
#include "platform/kernel/hal_bus.h"
#include "shared/placeholder_calls.h"

namespace {

using plat::adapter::File;

// Fixture for code that reaches PCI configuration space and physical memory. It owns the bytes
// behind each scripted function and memory range, hands raw pointers to the kernel model, and
// records every registration so that TearDown can withdraw it.
class PciMemory : public orx_test::DisplayTest {
protected:
    // The registrations go first, because the model points into configSpaces and memory, and those
    // vectors are destroyed with the fixture.
    void TearDown() override {
        for (auto [bus, slot] : spaces)
            plat::RemovePciConfigSpace(bus, slot);
        for (uint64_t p : ranges)
            plat::UnregisterPhysicalRange(p);
        DisplayTest::TearDown();
    }
    // A configuration space at (bus, device 0..31, function 0) with a vendor id.
    uint8_t* AddFunction(ULONG bus, ULONG device) {
        // Growing the outer vector moves the inner vectors, and a moved vector keeps its heap
        // buffer, so pointers handed out earlier stay valid when more functions are added.
        auto& space = configSpaces.emplace_back(256, 0);
        // The vendor id is stored low byte first, so these two bytes read as the word 0x5A54. The
        // device id after it stays 0.
        space[0] = 0x54;
        space[1] = 0x5A;
        plat::SetPciConfigSpace(bus, PciSlotNumber(device, 0), space.data());
        spaces.emplace_back(bus, PciSlotNumber(device, 0));
        return space.data();
    }
    // Host memory at a physical address.
    uint8_t* AddMemory(uint64_t physical, size_t bytes) {
        auto& m = memory.emplace_back(bytes, 0);
        plat::RegisterPhysicalRange(physical, m.data(), bytes);
        ranges.push_back(physical);
        return m.data();
    }
    // CR A0 of bank 8, read from the model directly. Tests compare it before and after a call to
    // see which bits moved.
    UCHAR EngineControl() { return model.Get(File::CrBank8, 0xA0); }

    std::vector<std::vector<uint8_t>> configSpaces;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<std::pair<ULONG, ULONG>> spaces;
    std::vector<uint64_t> ranges;
};

// ---------------------------------------------------------------- the stall

TEST_F(PciMemory, StallsGoOutInStepsOfFiftyMicroseconds) {
    // A remainder gets its own shorter stall: 120 is 50 + 50 + 20. An exact multiple such as 100
    // ends without a trailing stall of 0, and a request for 0 makes no stall at all.
    struct {
        ULONG us;
        std::vector<uint32_t> stalls;
    } rows[] = {{0, {}}, {49, {49}}, {100, {50, 50}}, {120, {50, 50, 20}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.us);
        plat::ClearStalls();
        StallMicroseconds(row.us);
        EXPECT_EQ(plat::Stalls(), row.stalls);
    }
}

// ---------------------------------------------------------------- configuration access

TEST_F(PciMemory, ConfigurationAccessesMoveOneToFourBytes) {
    // The returned pointer is the live backing store, so a write made through the services can be
    // checked here without using their read path.
    uint8_t* rootPort = AddFunction(0, 1);
    // The dword lands at bus 0, device 1, offset 0x10, in one access.
    const size_t writes = plat::PciConfigWrites();
    EXPECT_TRUE(PciConfigWriteDword(0, 1, 0, 0x10, 0xE0000008));
    EXPECT_EQ(plat::PciConfigWrites(), writes + 1);
    ULONG stored = 0;
    std::memcpy(&stored, rootPort + 0x10, 4);
    EXPECT_EQ(stored, 0xE0000008u);

    PciConfigWriteByte(0, 1, 0, 0x52, 0x81);
    PciConfigWriteWord(0, 1, 0, 0x04, 0x0107);
    EXPECT_EQ(rootPort[0x52], 0x81);
    EXPECT_EQ(PciConfigReadByte(0, 1, 0, 0x52), 0x81);
    EXPECT_EQ(PciConfigReadWord(0, 1, 0, 0x04), 0x0107);
    // The low half of the dword written above: 0xE0000008 is stored low byte first, so offsets
    // 0x10 and 0x11 hold 08 00.
    EXPECT_EQ(PciConfigReadWord(0, 1, 0, 0x10), 0x0008);
}

TEST_F(PciMemory, AbsentFunctionsAndBadRangesMoveNothing) {
    AddFunction(0, 1);
    // Only device 1 on bus 0 exists, so 0/2 and 7/1 address nothing. In the other rows the range
    // is at fault: 0xFE + 4 and 0xFF + 2 run past the 256 bytes, 0x100 starts beyond them, and
    // lengths of 3 and 0 are refused even at a valid offset.
    struct {
        ULONG bus, device, offset, length;
    } rows[] = {{0, 2, 0x00, 2}, {0, 1, 0xFE, 4}, {0, 1, 0x100, 1}, {7, 1, 0x00, 4},
                {0, 1, 0x10, 3}, {0, 1, 0x10, 0}, {0, 1, 0xFF, 2}};
    for (auto row : rows) {
        SCOPED_TRACE(testing::Message() << row.bus << "/" << row.device << " @" << row.offset << " x" << row.length);
        // The fill differs from both 0x00 and 0xFF, so a read that cleared the buffer or filled it
        // with ones would show.
        UCHAR buffer[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        EXPECT_EQ(PciConfigAccess(row.bus, row.device, 0, row.offset, row.length, buffer, FALSE), 0u);
        for (UCHAR b : buffer)
            EXPECT_EQ(b, 0xA5) << "a failed read leaves the buffer";
        EXPECT_EQ(PciConfigAccess(row.bus, row.device, 0, row.offset, row.length, buffer, TRUE), 0u);
    }
    EXPECT_EQ(PciConfigReadWord(0, 5, 0, 0), 0u) << "a failed read reads 0";
    EXPECT_FALSE(PciConfigWriteDword(0, 5, 0, 0x10, 1));
}

// ---------------------------------------------------------------- the adapter's link

TEST_F(PciMemory, AdapterLinkWidthFromItsStatusByte) {
    // In the PCI Express link status the width starts at bit 4, so 0x81 means eight lanes. Sixteen
    // lanes no longer fit in the upper half of the low byte, which is then 0: 0x01 gives 16, while
    // 0x00 leaves the stored width alone.
    struct {
        UCHAR code;
        UCHAR width; // stored afterwards, starting from 4
    } rows[] = {{0x01, 16}, {0x11, 1}, {0x81, 8}, {0x41, 4}, {0x00, 4}};
    for (auto row : rows) {
        SCOPED_TRACE(int(row.code));
        callbacks->ConfigSpace[0x52] = row.code;
        view0->LinkWidth = 4;
        ReadMemoryControllerConfig(view0);
        EXPECT_EQ(view0->LinkWidth, row.width);
    }
}

TEST_F(PciMemory, RootPortWaitEndsWhenTheLinkTrains) {
    // One training reading spoils its whole round of three, and a clean round must follow. The
    // expected read counts are therefore 3, 6, 12 and 45.
    for (uint32_t trainingReads : {0u, 1u, 7u, 40u}) {
        SCOPED_TRACE(trainingReads);
        plat::adapter::RootPort port(trainingReads, 16);
        // Kernel time counts in units of 100 ns, so the 10,000,000 in these tests is one second.
        const int64_t start = plat::Now();
        EXPECT_TRUE(WaitRootPortLinkWidth(view0, 16));
        // Three readings a round; the round whose first two readings no longer train ends the wait.
        EXPECT_EQ(port.StatusReads(), (trainingReads + 2) / 3 * 3 + 3);
        EXPECT_LT(plat::Now() - start, 10'000'000) << "well within a second";
    }
}

TEST_F(PciMemory, RootPortWaitGivesUpAfterASecond) {
    // Two separate reasons to time out: a link that stays in training although its width is right,
    // and a trained link that reports 8 lanes where 16 are awaited.
    struct {
        bool neverTrains;
        uint16_t reportedWidth;
    } rows[] = {{true, 16}, {false, 8}};
    for (auto row : rows) {
        plat::adapter::RootPort port(0, row.reportedWidth);
        if (row.neverTrains)
            port.NeverTrain();
        const int64_t start = plat::Now();
        EXPECT_FALSE(WaitRootPortLinkWidth(view0, 16));
        const int64_t waited = plat::Now() - start;
        // The lower bound shows that the wait uses its full second, the upper one that it
        // overshoots by less than a tenth.
        EXPECT_GE(waited, 10'000'000);
        EXPECT_LT(waited, 11'000'000);
    }
}

TEST_F(PciMemory, RetrainOnTheFirstBiosFamilyPollsTheAdapterStatus) {
    view0->ChipFamily = CHIP_FAMILY_FIRST_BIOS;
    callbacks->ConfigSpace[0x52] = 0x81; // eight lanes
    // A start value other than 8 means that the 8 checked below has to come from the adapter's
    // status byte.
    view0->LinkWidth = 16;
    EXPECT_TRUE(RetrainPcieLink(view0, 8, FALSE));
    EXPECT_EQ(view0->LinkWidth, 8);
    // CRA6 = 2 behind SR2A = 4, which is 0 again at the end.
    EXPECT_EQ(model.WritesTo(File::CrBank8, 0xA6), std::vector<uint8_t>{0x02});
    EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x00);

    // A width the link never reports: bounded.
    const int64_t start = plat::Now();
    // The status byte still says eight lanes, so a request for one lane cannot be met and only the
    // time limit ends the poll.
    EXPECT_FALSE(RetrainPcieLink(view0, 1, FALSE));
    const int64_t waited = plat::Now() - start;
    EXPECT_GE(waited, 10'000'000);
    EXPECT_LT(waited, 12'000'000);
}

TEST_F(PciMemory, RetrainOnOtherFamiliesWaitsForTheRootPortAndTheBusyBits) {
    view0->ChipFamily = CHIP_FAMILY_SECOND_BIOS;
    // The adapter clears CRA6's busy bits with the third read (that read still sees them).
    int reads = 0;
    // The hook sees every register event, so it filters for reads of CRA6's data. It leaves 0x01
    // and not 0, which also shows that bit 0 is not a busy bit: the poll ends with it set.
    model.SetEventHook([&](const plat::adapter::RegEvent& e) {
        if (e.reg == plat::adapter::Reg::CrData && e.file == File::CrBank8 && e.index == 0xA6 &&
            e.dir == plat::adapter::Dir::Read && ++reads == 3)
            model.Set(File::CrBank8, 0xA6, 0x01);
    });
    {
        // Four training reads, then sixteen lanes. The port object lives only in this block, so
        // the second half of the test runs without it.
        plat::adapter::RootPort port(4, 16);
        EXPECT_TRUE(RetrainPcieLink(view0, 16, TRUE));
        EXPECT_GT(port.StatusReads(), 0u);
    }
    EXPECT_EQ(reads, 4) << "polled until a read saw the bits clear";

    // The busy bits never clear: bounded, and reported.
    model.SetEventHook(nullptr);
    hw->HostBridgeVendorId = 0x10DE; // this host retrains through CR44
    // Nothing clears this bit once the hook is gone, so the poll has to run into its limit and the
    // retrain returns FALSE.
    model.Set(File::CrBank8, 0xA6, 0x80);
    EXPECT_FALSE(RetrainPcieLink(view0, 16, FALSE));
    EXPECT_EQ(model.WritesTo(File::CrBank8, 0x44), std::vector<uint8_t>{0x05});
}

// ---------------------------------------------------------------- registers

TEST_F(PciMemory, EngineControlBits) {
    // Starting from all ones shows exactly which bit each call owns: 0xFF to 0xFD is bit 1, 0xFD
    // to 0xED is bit 4, and enabling the GART brings back bit 4 alone.
    model.Set(File::CrBank8, 0xA0, 0xFF);
    ClearEngineControlBit(view0);
    EXPECT_EQ(EngineControl(), 0xFD);
    DisableGartAccess(view0);
    EXPECT_EQ(EngineControl(), 0xED);
    EnableGartAccess(view0);
    EXPECT_EQ(EngineControl(), 0xFD);
    EXPECT_EQ(model.Get(File::Cr, 0xA0), 0x00) << "only the banked register";
}

TEST_F(PciMemory, GartAccessReachesThePartnerView) {
    // The partner gets its own register model, window and access routines, so a write meant for it
    // cannot be mistaken for one to view0's adapter.
    plat::adapter::RegisterModel partnerModel(false);
    HW_DEVICE_EXTENSION partnerHw{};
    partnerHw.MmioBase = partnerModel.Window();
    InstallPortIoOps(&partnerHw, true);
    VIEW_EXTENSION partner{};
    partner.HwDeviceExtension = &partnerHw;
    view0->PartnerView = &partner;
    // The partner pointer is set in both passes. Only the view flag 0x200000 decides whether the
    // partner's register is changed too.
    for (ULONG flags : {0u, 0x200000u}) {
        SCOPED_TRACE(flags);
        view0->ViewFlags = flags;
        partnerModel.Set(File::CrBank8, 0xA0, 0x00);
        EnableGartAccess(view0);
        EXPECT_EQ(partnerModel.Get(File::CrBank8, 0xA0), flags ? 0x10 : 0x00);
        EXPECT_EQ(EngineControl() & 0x10, 0x10);
        // The presets, 0x00 before enabling and 0xFF before disabling, are chosen so that an
        // untouched partner keeps its preset and a touched one differs in bit 4 only: 0x10 or
        // 0xEF.
        partnerModel.Set(File::CrBank8, 0xA0, 0xFF);
        DisableGartAccess(view0);
        EXPECT_EQ(partnerModel.Get(File::CrBank8, 0xA0), flags ? 0xEF : 0xFF);
    }
}

TEST_F(PciMemory, MemoryStrapsGiveTheBusWidth) {
    // The first BIOS family takes the strap from bits 4 and 5, so 0x20 gives 2 and 0x30 gives 3.
    // The other families here use bit 4 alone: 0x30 gives 1 and 0xE0 gives 0. Straps 0 to 3 stand
    // for widths of 128, 64, 32 and 0.
    struct {
        LONG family;
        File source;
        UCHAR cr00;
        ULONG strap, width;
    } rows[] = {
        {CHIP_FAMILY_SECOND_BIOS, File::CrBank9a, 0x00, 0, 128},
        {CHIP_FAMILY_SECOND_BIOS, File::CrBank9a, 0x30, 1, 64},
        {CHIP_FAMILY_FIRST_BIOS, File::CrBank9a, 0x20, 2, 32},
        {CHIP_FAMILY_FIRST_BIOS, File::CrBank9a, 0x30, 3, 0},
        {CHIP_FAMILY_FIRST_BIOS, File::CrBank9a, 0x10, 1, 64},
        {CHIP_FAMILY_AGP_PROBED_MEMORY, File::CrBank8, 0x10, 1, 64},
        {CHIP_FAMILY_AGP_PROBED_MEMORY, File::CrBank8, 0xE0, 0, 128},
        {CHIP_FAMILY_NO_BIOS, File::CrBank8, 0x30, 1, 64},
    };
    for (auto row : rows) {
        SCOPED_TRACE(testing::Message() << row.family << " " << int(row.cr00));
        view0->ChipFamily = row.family;
        // The source bank matters as much as the value. In the 0xE0 row bank 9a still holds 0x10
        // from an earlier row, so reading the wrong bank would give strap 1 instead of 0.
        model.Set(row.source, 0x00, row.cr00);
        hw->MemoryTransfersPerClock = 0;
        DetectMemoryConfiguration(view0);
        EXPECT_EQ(hw->MemoryStrap, row.strap);
        EXPECT_EQ(hw->MemoryBusWidth, row.width);
        EXPECT_EQ(hw->MemoryTransfersPerClock, 2u);
    }
}

TEST_F(PciMemory, RegisterBlockAnswersThroughTheSequencerIndex) {
    EXPECT_TRUE(IsRegisterBlockResponding(view0));
    // The index register keeps the last index selected, so 0x08 here is the trace of the probe.
    EXPECT_EQ(model.SrIndex(), 0x08);
}

TEST_F(PciMemory, HeaderRestoreWritesTheSavedWordsThenPowersUp) {
    // Bus and device number name the function whose header is restored, so they must match the one
    // added below.
    hw->AdapterInfo.BusNumber = 1;
    hw->DeviceNumber = 0;
    uint8_t* header = AddFunction(1, 0);
    UCHAR* saved = view0->RegisterSaveArea + REGISTER_SAVE_PCI_HEADER;
    // The XOR gives each offset its own value, for example 0x4A at offset 0x10, so a byte restored
    // from the wrong place would not match.
    for (int i = 0; i < 256; ++i)
        saved[i] = static_cast<UCHAR>(i ^ 0x5A);
    saved[0] = 0x54; // the same device
    saved[1] = 0x5A;
    for (LONG family : {CHIP_FAMILY_FIRST_BIOS, CHIP_FAMILY_SECOND_BIOS}) {
        SCOPED_TRACE(family);
        ResetPlaceholderCalls();
        // The vendor id stays, and the rest goes back to 0, so that the second pass can tell a
        // restored byte from an untouched one.
        std::memset(header + 2, 0, 254);
        view0->ChipFamily = family;
        // The power-up clears this flag and resolves the devices, so each pass has to set the
        // starting state again.
        hw->RegistersSaved = 1;
        hw->RequestedDevices = 0xFFFFFFFF; // no device set the resolution can give
        hw->SubsystemVendorId = 0x10CF;    // the resolution asks the BIOS nothing
        hw->ActiveDevices = 0x1;
        orx_test::ScriptModeTable();
        orx_test::Doubles().modeTable.connected = 0x1; // the power-up's detection finds the CRT
        RestorePciStateAndPowerUp(view0);
        const bool restored = family == CHIP_FAMILY_SECOND_BIOS;
        // Mostly the first and last bytes of the restored registers, such as 0x10 and 0x13. The
        // first BIOS family must leave all of them at 0.
        for (int offset : {0x04, 0x05, 0x06, 0x07, 0x2C, 0x2F, 0x3C, 0x3D, 0x4A, 0x4D, 0x10, 0x13, 0x14, 0x17})
            EXPECT_EQ(header[offset], restored ? saved[offset] : 0) << "offset " << offset;
        EXPECT_EQ(header[0x08], 0) << "only the listed offsets";
        EXPECT_EQ(header[0x3E], 0);
        // The whole adapter came back to full power: the save flag is cleared and the devices resolved again.
        EXPECT_EQ(hw->RegistersSaved, 0);
        EXPECT_EQ(hw->ConnectedDevices, 0x1u);
        EXPECT_EQ(hw->RequestedDevices, 0x1u);
        EXPECT_TRUE(PlaceholderCalls().empty());
    }
}

// ---------------------------------------------------------------- memory probe

constexpr uint64_t kFrameBuffer = 0xD0000000;

TEST_F(PciMemory, ProbeFindsTheSizeTheWindowHolds) {
    // The first word is 0xAAAABBBB shifted left by four bits for each halving below 256 MB, and
    // the second word is shifted once more. At 64 MB, two halvings, that gives 0xAABBBB00 and
    // 0xABBBB000.
    struct {
        ULONG bar;        // frame-buffer window and memory
        ULONG size;       // answer
        ULONG pattern[2]; // what the probe left at the window 1 MB below the end
    } rows[] = {{0x4000000, 0x4000000, {0xAABBBB00, 0xABBBB000}},
                {0x2000000, 0x2000000, {0xABBBB000, 0xBBBB0000}},
                {0x10000000, 0x10000000, {0xAAAABBBB, 0xAAABBBB0}}};
    for (auto row : rows) {
        SCOPED_TRACE(row.bar);
        plat::ResetKernel();
        hw->FrameBufferPhysical.QuadPart = kFrameBuffer;
        hw->FrameBufferRangeLength = row.bar;
        // Only the 1 MB at the top of the window is backed; that is all the probe reaches.
        uint8_t* top = AddMemory(kFrameBuffer + row.bar - 0x100000, 0x100000);
        // Bit 4 is clear in 0x4B, so the probe has to set it (0x5B) and then put the old value
        // back. Those are the two writes expected below.
        model.Set(File::CrBank8, 0xA0, 0x4B);
        model.ClearLog();
        EXPECT_EQ(ProbeVideoMemorySize(view0), row.size);
        ULONG left[2];
        std::memcpy(left, top, 8);
        EXPECT_EQ(left[0], row.pattern[0]);
        EXPECT_EQ(left[1], row.pattern[1]);
        EXPECT_EQ(model.WritesTo(File::CrBank8, 0xA0), (std::vector<uint8_t>{0x5B, 0x4B})) << "bit 4 for the probe";
        EXPECT_FALSE(plat::IoSpaceRequestsOutside(kFrameBuffer, row.bar)) << "every mapping inside the window";
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        // The row withdraws its own range, so the lists are emptied to keep TearDown from
        // withdrawing it a second time.
        ranges.clear();
        memory.clear();
        plat::UnregisterPhysicalRange(kFrameBuffer + row.bar - 0x100000);
    }
}

TEST_F(PciMemory, ProbeWithEveryMappingFailingAnswersZero) {
    // No memory is registered behind the window in this test, which is what makes each mapping
    // fail.
    hw->FrameBufferPhysical.QuadPart = kFrameBuffer;
    hw->FrameBufferRangeLength = 0x10000000;
    model.Set(File::CrBank8, 0xA0, 0x03);
    EXPECT_EQ(ProbeVideoMemorySize(view0), 0u);
    EXPECT_EQ(EngineControl(), 0x03) << "the engine-control register ends as it was";
    // Four attempts, all on the first candidate, since a failed mapping does not halve it.
    ASSERT_EQ(plat::IoSpaceRequests().size(), 4u);
    for (auto [physical, bytes] : plat::IoSpaceRequests()) {
        // The first candidate is the full window, so every request is for 0xDFF00000, 1 MB below
        // its end.
        EXPECT_EQ(physical, kFrameBuffer + 0x10000000 - 0x100000);
        EXPECT_EQ(bytes, 0x40000u);
    }
}

} // namespace
