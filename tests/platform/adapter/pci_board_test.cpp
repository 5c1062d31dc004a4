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

// Each test builds its own AdapterCallbacks first and a PciBoard over it second, so the board,
// which is handed the callbacks by its constructor, is also destroyed before them. The tests then
// act as a driver would, through the callback interface, HalGetBusDataByOffset, MmMapIoSpace or
// register writes, and compare the outcome with the board's own accessors.
class PciBoardTest : public orx_test::KernelTest {};

TEST_F(PciBoardTest, APostedBoardAsTheKernelAndTheHalSeeIt) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E00));
    DXGKRNL_INTERFACE& i = callbacks.Interface();
    uint8_t header[64];
    ULONG bytes = 0;
    ASSERT_EQ(i.DxgkCbReadDeviceSpace(i.DeviceHandle, DXGK_WHICHSPACE_CONFIG, header, 0, 64, &bytes), STATUS_SUCCESS);
    uint32_t ids;
    // The first configuration dword holds the vendor ID in its low half and the device ID in its
    // high half, so StandardBoard(0x8E00) with vendor 0x5A54 reads 0x8E005A54.
    std::memcpy(&ids, header, 4);
    EXPECT_EQ(ids, 0x8E005A54u);
    EXPECT_EQ(header[4] & 0x2, 0x2) << "memory decoding on";
    uint32_t viaHal = 0;
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, &viaHal, 0, 4), 4u);
    EXPECT_EQ(viaHal, ids) << "one configuration space behind both paths";
    // Bus 0 here, not the board's bus 1. The dword starts at offset 0x50, so byte 0x52 sits in
    // bits 16 to 23, hence the shift.
    EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 0, &viaHal, 0x50, 4), 4u);
    EXPECT_EQ((viaHal >> 16) & 0xFF, 0x11u) << "host bridge byte 0x52";
    EXPECT_EQ(header[0x34], plat::adapter::kPowerCapabilityOffset);

    // BAR 0 reaches the register window, BAR 1 the video memory, 0xC0000 the ROM copy.
    PHYSICAL_ADDRESS pa{};
    pa.QuadPart = 0xE0000000;
    // Pointer equality shows that the mapping is the board's own storage and not a copy; the next
    // mapping, 0x1000 into BAR 1, shows that the offset within a BAR is kept.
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
    // 0x4000000 bytes is 64 MiB.
    EXPECT_EQ(board.Descriptor(1)->u.Memory.Length, 0x4000000u);
    EXPECT_EQ(board.Descriptor(2), nullptr) << "two BARs";
    EXPECT_EQ(callbacks.DeviceInfo().TranslatedResourceList, board.Resources());
}

TEST_F(PciBoardTest, ASecondaryBoardHasNoLegacyRomAndItsRomSpaceIsTheImage) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E10, false));
    // A command register low byte of 0 means that neither I/O nor memory decoding is on.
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
    // The window pointer counts ULONGs, so byte offsets are divided by 4.
    WRITE_REGISTER_ULONG(window + 0x10000 / 4, 0x90001FF8);
    WRITE_REGISTER_ULONG(window + 0x10004 / 4, 0x210);
    WRITE_REGISTER_ULONG(window + 0x8524 / 4, 0x0100FF30);
    EXPECT_TRUE(board.EngineHeldInReset());
    WRITE_REGISTER_ULONG(window + 0x8524 / 4, 0);
    EXPECT_FALSE(board.EngineHeldInReset());
    EXPECT_EQ(board.CommandWords(), (std::vector<uint32_t>{0x90001FF8, 0x210}));
    EXPECT_EQ(board.EngineResetWords(), (std::vector<uint32_t>{0x0100FF30, 0}));
    // Of the four writes only the two to 0x8524 are listed here; those at 0x10000 and 0x10004 show
    // up in CommandWords instead.
    ASSERT_EQ(board.RegisterWrites().size(), 2u);
    EXPECT_EQ(board.RegisterWrites()[0].offset, 0x8524u);
}

// The frame a controller scans out, from its address and pitch words: the flag bit of the address is not part of
// it, a tiled pitch word counts 128-byte units from bit 5, a linear one is the pitch; a frame that would reach
// past video memory, or rows wider than the pitch, read nothing.
TEST_F(PciBoardTest, ScanoutFramesFollowTheAddressAndPitchWords) {
    plat::dxgk::AdapterCallbacks callbacks;
    PciBoard board(callbacks, StandardBoard(0x8E00));
    const uint32_t videoBytes = board.Spec().VideoMemoryBytes;
    uint8_t* video = board.VideoMemory();
    // Folding in the second byte of the offset makes neighbouring 256-byte blocks differ (offset
    // 0x1000 holds 0x10, 0x1100 holds 0x11), so a wrong start or pitch shows up. The pattern
    // repeats after 64 KiB.
    for (uint32_t i = 0; i < 0x40000; ++i)
        video[i] = uint8_t(i ^ (i >> 8));
    // Marks the final byte, which the 16-byte row starting at videoBytes - 16 must still include.
    video[videoBytes - 1] = 0xA5;
    // Worked pitches: 0xC0000400 gives 0x400 >> 5 = 32 units, 32 x 128 = 4096 bytes; 0x800000A0
    // gives 5 units, 640 bytes; the linear 0xC80 is 3200 as it stands. In the "one row past" case
    // the second row would start exactly at videoBytes.
    struct Row {
        const char* what;
        int controller;
        uint32_t addressWord, pitchWord, rowBytes, height;
        uint32_t address, pitchBytes;
        bool read;
    } rows[] = {
        {"tiled 32-bit, taken at blank", 0, 0x80001000, 0xC0000400, 4096, 4, 0x1000, 4096, true},
        {"tiled pitch rounded to 128 units", 0, 0x2000, 0x800000A0, 640, 3, 0x2000, 640, true},
        {"linear on the second controller", 1, 0x00003000, 0x00000C80, 3200, 5, 0x3000, 3200, true},
        {"the last byte of video memory", 0, videoBytes - 16, 0x100, 16, 1, videoBytes - 16, 0x100, true},
        {"one row past video memory", 0, videoBytes - 0x100, 0x100, 16, 2, videoBytes - 0x100, 0x100, false},
        {"rows wider than the pitch", 1, 0, 0x100, 0x101, 1, 0, 0x100, false},
        {"no pitch", 0, 0, 0, 4, 1, 0, 0, false},
    };
    for (const Row& r : rows) {
        // The pitch register lies 8 bytes above its controller's address register. Both words are
        // set anew for each row, so nothing from the previous case carries over.
        const uint32_t addressRegister = r.controller == 0 ? 0x81C0 : 0x81B0;
        board.Registers().MmioSet(addressRegister, r.addressWord);
        board.Registers().MmioSet(addressRegister + 8, r.pitchWord);
        const plat::adapter::ScanoutFrame f = board.ReadScanout(r.controller, r.rowBytes, r.height);
        EXPECT_EQ(f.addressWord, r.addressWord) << r.what;
        EXPECT_EQ(f.pitchWord, r.pitchWord) << r.what;
        EXPECT_EQ(f.address, r.address) << r.what;
        EXPECT_EQ(f.pitchBytes, r.pitchBytes) << r.what;
        // The raw and decoded words are checked before this branch because a refused frame still
        // reports them; only its pixels are empty.
        if (!r.read) {
            EXPECT_TRUE(f.pixels.empty()) << r.what;
            continue;
        }
        // Must stop the test on a mismatch, since the comparison below reads height x rowBytes
        // bytes from the vector. Rows are packed there at rowBytes, while in video memory they lie
        // pitchBytes apart.
        ASSERT_EQ(f.pixels.size(), size_t(r.rowBytes) * r.height) << r.what;
        for (uint32_t y = 0; y < r.height; ++y)
            EXPECT_EQ(std::memcmp(f.pixels.data() + y * r.rowBytes, video + r.address + y * r.pitchBytes, r.rowBytes),
                      0)
                << r.what << ", row " << y;
    }
    EXPECT_TRUE(board.ReadScanout(2, 4, 1).pixels.empty()) << "two controllers only";
}

} // namespace
