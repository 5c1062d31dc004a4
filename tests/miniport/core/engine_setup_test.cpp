// The command engine's set-up words per family and the memory configuration read from the straps, with the
// register mapping they need.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/kernel/control.h"
#include "start_rig.h"

namespace {

using orx_test::Doubles;
using orx_test::TestAdapter;
using plat::adapter::BoardSpec;
using plat::adapter::File;
using plat::adapter::StandardBoard;

// Fixture that brings an adapter just far enough to run the command engine steps, without a full
// device start. Tests go through a table of boards and call Next after each row.
class EngineSetupTest : public orx_test::StartRig {
protected:
    // The start's engine steps on an adapter whose extension is set up: the chip's engine words, then the
    // command engine over the mapped register window.
    TestAdapter& StartWith(USHORT device, UCHAR cr00, UCHAR cr6f, UCHAR crd7 = 0) {
        BoardSpec spec = StandardBoard(device);
        // Devices outside the 0x8Exx range, and 0x8E20 within it, get this vendor id: 0x3122 masks
        // to 0x3100 and is changed, while 0x8E4F keeps the id of the standard board.
        if ((device & 0xFF00) != 0x8E00 || device == 0x8E20)
            spec.VendorId = 0x547A; // the first vendor id takes every device
        TestAdapter& a = AddAdapter(spec);
        // The straps have to be in place before the engine steps below, which derive the memory
        // codes from them.
        a.Regs().Set(File::CrBank9a, 0x00, cr00); // CR00 behind SR2A bits 1 and 2
        a.Regs().Set(File::Cr, 0x6F, cr6f);
        a.Regs().Set(File::CrBank8, 0xD7, crd7);
        VIEW_EXTENSION* view = a.View(0);
        // DxgkDdiStartDevice is not called here, so the callback interface and the device
        // information are put into the view by hand before the extension is set up.
        std::memcpy(&view->DxgkInterface, &a.callbacks->Interface(), sizeof view->DxgkInterface);
        view->DeviceInfo = a.callbacks->DeviceInfo();
        EXPECT_EQ(InitHardwareExtension(view), 0u);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        // Set after the extension's own set-up and before the engine steps. The window lies at the
        // same offset from the register base that MapAdapterRegisters uses.
        hw->VideoMemorySize = 0x4000000;
        hw->CommandWindow = hw->MmioBase + 0x10000;
        ApplyChipEngineSetup(view);
        // Drops the accesses made so far, so the log holds only those of InitCommandEngine.
        a.Regs().ClearLog();
        InitCommandEngine(view);
        return a;
    }
    // Ends a table row. The adapter reference from StartWith must not be used after this call.
    void Next() {
        DropAdapters();
        ResetStartupState();
    }
};

TEST_F(EngineSetupTest, TheCommandWindowWordsOfEachFamily) {
    struct Case {
        USHORT device;
        UCHAR cr00, cr6f;
        std::vector<uint32_t> words;
    };
    // The whole sequence is compared, so order and number of words count too. The two 0x8E10 rows
    // differ only in their straps, and of the words only the last changes, from 0x210 to 0x31.
    const std::vector<Case> cases = {
        {0x8E00, 0, 0, {0x900C2050, 0x30103F38, 0x30018024, 0x30018024, 0x20020010}},
        {0x8E04, 0, 0, {0x900C2050, 0x18103F38, 0x1801800C, 0x1801800C, 0x10010008}},
        {0x3122, 0, 0, {0x900C2050, 0, 0, 0, 0}},
        {0x900F, 0, 0, {0x900C2050, 0, 0, 0, 0}},
        {0x8E10,
         0x00,
         0x02,
         {0x90102050, 0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008, 0x90001FF8, 0x210}},
        {0x8E10,
         0x50,
         0x07,
         {0x90102050, 0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0x10010008, 0x90001FF8, 0x31}},
        {0x8E20, 0x00, 0x04, {0x90102050, 0x10103F30, 0x20020010, 0x20020010, 0x20020010, 0, 0x90001FF8, 0x200}},
        {0x8E4F,
         0xE0,
         0x02,
         {0x90102050, 0x20403F30, 0x40040020, 0x40040020, 0x40040020, 0x20020010, 0x90001FF8, 0x13, 0x900020D8,
          0x60000000, 0x900028FC, 0x60000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " CR00 " << int(c.cr00));
        TestAdapter& a = StartWith(c.device, c.cr00, c.cr6f);
        EXPECT_EQ(a.board->CommandWords(), c.words);
        // The family test is needed because older families also leave the layout flag at 0,
        // without having a split layout. For 0x8E10, CR00 0x50 gives flag 0 and so a split layout,
        // while CR00 0x00 gives flag 1 and none.
        bool splitLayout = a.Hw()->MemoryLayoutFlag == 0 && a.View(0)->ChipFamily >= 9;
        EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xD7) & 1, splitLayout ? 1 : 0);
        EXPECT_EQ(a.Regs().MmioGet(0x8180) & 0x80000000u, splitLayout ? 0x80000000u : 0u);
        // CR00 was reached through these bits; left set, they would keep the bank selected for
        // later register accesses.
        EXPECT_EQ(a.Regs().Get(File::Sr, 0x2A) & 0x06, 0) << "the bank bits are cleared again";
        Next();
    }
}

TEST_F(EngineSetupTest, MemoryCodesFromCr00AndCr6f) {
    struct Case {
        USHORT device;
        UCHAR cr00, cr6f;
        ULONG strap, layout;
        UCHAR width, type, timing, rank;
        ULONG wordA, wordB;
        UCHAR d7Before, d7After; // bit 4 of class-8 register D7
    };
    // The upper bits of CR00 explain several columns. The width is CR00 shifted right by 6, so
    // 0x90 gives 2. The strap is taken from bit 4 alone on 0x8E10 and from bits 4 and 5 on 0x8E4F,
    // so 0xE0 gives 0 on the first and 0xF0 gives 3 on the second. The layout flag is 1 where a
    // strap of 0 was read.
    const std::vector<Case> cases = {
        {0x8E10, 0x00, 0x02, 0, 1, 0, 1, 23, 1, 0x210, 0x21, 0x10, 0x10},
        {0x8E10, 0x50, 0x07, 1, 0, 1, 3, 24, 1, 0x70, 0x07, 0x00, 0x00},
        {0x8E10, 0xD0, 0x05, 1, 0, 3, 1, 12, 3, 0xD0, 0x0D, 0x00, 0x00},
        {0x8E10, 0xC0, 0x04, 0, 1, 3, 0, 13, 3, 0x2C0, 0x2C, 0x10, 0x10},
        {0x8E10, 0x90, 0x03, 1, 0, 2, 0, 25, 1, 0x80, 0x08, 0x00, 0x00},
        {0x8E10, 0xE0, 0x07, 0, 1, 3, 1, 12, 3, 0x2D0, 0x2D, 0x00, 0x00}, // family 9 reads only strap bit 4
        {0x8E4F, 0x60, 0x02, 2, 0, 1, 2, 0, 1, 0x50, 0x0A, 0x10, 0x10},
        {0x8E4F, 0xA0, 0x06, 2, 0, 2, 1, 0, 1, 0x88, 0x11, 0x00, 0x10},
        {0x8E4F, 0xF0, 0x07, 3, 0, 3, 2, 11, 3, 0xD0, 0x1A, 0x10, 0x10},
        {0x8E4F, 0xC0, 0x04, 0, 1, 3, 0, 13, 3, 0x2C0, 0x38, 0x10, 0x00},
        {0x8E4F, 0xC0, 0x07, 0, 1, 3, 1, 12, 3, 0x2C8, 0x39, 0x00, 0x10},
        {0x8E4F, 0x30, 0x01, 3, 0, 0, 0, 23, 1, 0x00, 0x00, 0x10, 0x00},
        {0x8E20, 0x10, 0x02, 1, 0, 0, 3, 23, 1, 0x30, 0x03, 0x10, 0x10},
        {0x8E00, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x10}, // families 1 to 8 leave every value 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " CR00 " << int(c.cr00) << " CR6F " << int(c.cr6f));
        TestAdapter& a = StartWith(c.device, c.cr00, c.cr6f, c.d7Before);
        HW_DEVICE_EXTENSION* hw = a.Hw();
        EXPECT_EQ(hw->MemoryStrapBits, c.strap);
        EXPECT_EQ(hw->MemoryLayoutFlag, c.layout);
        EXPECT_EQ(hw->MemoryWidthCode, c.width);
        EXPECT_EQ(hw->MemoryTypeCode, c.type);
        EXPECT_EQ(hw->MemoryTimingIndex, c.timing);
        EXPECT_EQ(hw->MemoryRankCode, c.rank);
        // Both words pack layout, width and type. On 0x8E10 with CR00 0xE0 these are 1, 3 and 1:
        // word A is 0x200 + 0xC0 + 0x10 = 0x2D0 and word B is 0x20 + 0x0C + 0x01 = 0x2D. On 0x8E4F
        // the type sits one bit lower in word A and the width one bit higher in word B, so 1, 3
        // and 1 give 0x2C8 and 0x39.
        EXPECT_EQ(hw->MemoryConfigWordA, c.wordA);
        EXPECT_EQ(hw->MemoryConfigWordB, c.wordB);
        // On 0x8E4F the bit ends up set for a nonzero type and clear for type 0, whatever it was
        // before; the other devices leave it as they found it. The rows start from both states to
        // show this.
        EXPECT_EQ(a.Regs().Get(File::CrBank8, 0xD7) & 0x10, c.d7After) << "family 11 keeps the type in D7 bit 4";
        // The user-mode copy at 0x60-0x6F.
        const UMD_ADAPTER_INFO& info = hw->AdapterInfo;
        EXPECT_EQ(info.MemoryLayoutFlag, c.layout);
        EXPECT_EQ(info.MemoryStrapBits, c.strap);
        EXPECT_EQ(info.MemoryTypeCode, c.type);
        EXPECT_EQ(info.MemoryWidthCode, c.width);
        EXPECT_EQ(info.MemoryTimingIndex, c.timing);
        EXPECT_EQ(info.MemoryRankCode, c.rank);
        // StartWith stores the size after the extension is set up, so the copy has to be made by
        // the engine steps.
        EXPECT_EQ(info.VideoMemorySize, 0x4000000u) << "0x6C holds the size on every family";
        Next();
    }
}

TEST_F(EngineSetupTest, MappingIsIdempotentAndUnmappingClearsEverything) {
    TestAdapter& a = AddAdapter(0x8E10);
    ASSERT_EQ(Start(a), STATUS_SUCCESS);
    HW_DEVICE_EXTENSION* hw = a.Hw();
    // Taken after the start, which has already mapped the registers, so any further mapping call
    // would raise the count.
    const size_t maps = a.callbacks->Count(plat::dxgk::Callback::MapMemory);
    PVOID frameBuffer = hw->FrameBufferVirtual;
    EXPECT_TRUE(MapAdapterRegisters(a.View(0)));
    EXPECT_EQ(a.callbacks->Count(plat::dxgk::Callback::MapMemory), maps) << "a second call changes nothing";
    EXPECT_EQ(hw->FrameBufferVirtual, frameBuffer);
    EXPECT_EQ(hw->CommandWindow, hw->MmioBase + 0x10000);
    EXPECT_EQ(hw->MmioBaseCopy, hw->MmioBase);
    // The cursor buffers follow one another at a distance of 0x4000 bytes.
    EXPECT_EQ(hw->CursorBuffer[1], static_cast<UCHAR*>(hw->CursorBuffer[0]) + 0x4000);

    // The local segment is mapped write-combined unless the chip asks otherwise.
    for (auto& r : a.callbacks->Log())
        if (r.callback == plat::dxgk::Callback::MapMemory && r.args[0] == 0xD0000000) {
            // The mapping covers the usable part of video memory, as the extension records it.
            EXPECT_EQ(r.args[1], hw->UsableVideoMemorySize);
            EXPECT_EQ(r.args[4], uint64_t(MmWriteCombined));
        }

    // Unmapping clears pointers in the extension and in the view, since a copy left behind would
    // point at memory that is no longer mapped.
    EXPECT_TRUE(UnmapAdapterRegisters(a.View(0)));
    EXPECT_EQ(hw->RegistersMapped, 0);
    EXPECT_EQ(hw->MmioBase, nullptr);
    EXPECT_EQ(hw->MmioBaseCopy, nullptr);
    EXPECT_EQ(hw->CommandWindow, nullptr);
    EXPECT_EQ(hw->FrameBufferVirtual, nullptr);
    EXPECT_EQ(a.View(0)->FrameBufferVirtual, nullptr);
    EXPECT_EQ(hw->CursorBuffer[2], nullptr);
    // Shows that the mappings themselves were given back, not just that the pointers were cleared.
    EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
    EXPECT_TRUE(UnmapAdapterRegisters(a.View(0))) << "nothing mapped: nothing to do";
}

} // namespace
