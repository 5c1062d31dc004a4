// The board model: its configuration space and resources as the graphics kernel and the HAL show them, the
// windows behind its BARs, the legacy ROM of a posted board, and the command-window and reset records.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/adapter/pci_board.h"
#include "platform/kernel/control.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::BoardSpec;
using plat::adapter::PciBoard;
using plat::adapter::StandardBoard;

class PciBoardTest : public orx_test::KernelTest {};

TEST_F(PciBoardTest, APostedBoardAsTheKernelAndTheHalSeeIt) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E00));
    DXGKRNL_INTERFACE& i = callbacks.Interface();
    uint8_t header[64];
    ULONG bytes = 0;
    ASSERT_EQ(i.DxgkCbReadDeviceSpace(i.DeviceHandle, DXGK_WHICHSPACE_CONFIG, header, 0, 64, &bytes), STATUS_SUCCESS);
    uint32_t ids;
    std::memcpy(&ids, header, 4);
    EXPECT_EQ(ids, 0x8E005A54u);
    EXPECT_EQ(header[4] & 0x2, 0x2) << "memory decoding on";
    uint32_t viaHal = 0;
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, &viaHal, 0, 4), 4u);
    EXPECT_EQ(viaHal, ids) << "one configuration space behind both paths";
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, &viaHal, 0x50, 4), 4u);
    EXPECT_EQ((viaHal >> 16) & 0xFF, 0x11u) << "host bridge byte 0x52";
    EXPECT_EQ(header[0x34], plat::adapter::kPowerCapabilityOffset);

    // BAR 0 reaches the register window, BAR 1 the video memory, 0xC0000 the ROM copy.
    PHYSICAL_ADDRESS pa{};
    pa.QuadPart = 0xE0000000;
    EXPECT_EQ(MmMapIoSpace(pa, 0x50000, MmNonCached), board.Registers().Window());
    pa.QuadPart = 0xD0000000 + 0x1000;
    EXPECT_EQ(MmMapIoSpace(pa, 0x1000, MmCached), board.VideoMemory() + 0x1000);
    pa.QuadPart = 0xC0000;
    auto* rom = static_cast<uint8_t*>(MmMapIoSpace(pa, 0x10000, MmCached));
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
    MmUnmapIoSpace(rom, 0);
    MmUnmapIoSpace(board.VideoMemory() + 0x1000, 0);
    MmUnmapIoSpace(board.Registers().Window(), 0);

    ASSERT_NE(board.Descriptor(0), nullptr);
    EXPECT_EQ(board.Descriptor(0)->u.Memory.Start.QuadPart, 0xE0000000);
    EXPECT_EQ(board.Descriptor(1)->u.Memory.Length, 0x4000000u);
    EXPECT_EQ(board.Descriptor(2), nullptr) << "two BARs";
    EXPECT_EQ(callbacks.DeviceInfo().TranslatedResourceList, board.Resources());
}

TEST_F(PciBoardTest, ASecondaryBoardHasNoLegacyRomAndItsRomSpaceIsTheImage) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E10, false));
    EXPECT_EQ(board.ConfigSpace()[4], 0);
    PHYSICAL_ADDRESS pa{};
    pa.QuadPart = 0xC0000;
    EXPECT_EQ(MmMapIoSpace(pa, 0x10000, MmCached), nullptr);
    EXPECT_EQ(callbacks.Rom.size(), 0x10000u);
    EXPECT_EQ(callbacks.Rom[0], 0x55);
    EXPECT_EQ(board.ConfigSpace()[0x34], 0) << "PCI Express boards have no AGP capability here";
}

TEST_F(PciBoardTest, CommandWordsAndTheEngineReset) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E10));
    auto* window = reinterpret_cast<volatile ULONG*>(board.Registers().Window());
    WRITE_REGISTER_ULONG(window + 0x10000 / 4, 0x90001FF8);
    WRITE_REGISTER_ULONG(window + 0x10004 / 4, 0x210);
    WRITE_REGISTER_ULONG(window + 0x8524 / 4, 0x0100FF30);
    EXPECT_TRUE(board.EngineHeldInReset());
    WRITE_REGISTER_ULONG(window + 0x8524 / 4, 0);
    EXPECT_FALSE(board.EngineHeldInReset());
    EXPECT_EQ(board.CommandWords(), (std::vector<uint32_t>{0x90001FF8, 0x210}));
    EXPECT_EQ(board.EngineResetWords(), (std::vector<uint32_t>{0x0100FF30, 0}));
    ASSERT_EQ(board.RegisterWrites().size(), 2u);
    EXPECT_EQ(board.RegisterWrites()[0].offset, 0x8524u);
}

} // namespace
