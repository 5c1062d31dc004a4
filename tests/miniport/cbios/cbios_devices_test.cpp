// The device word in CR6B/CR6C, the IGA device setting, the OEM adapter information and per-device registers,
// display enable and disable, the blank wait and the output-path presets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "support/video_rom_builder.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

// Each test creates a back-end, presets registers in the adapter model, then calls the code under
// test directly or through a register packet and compares the packet and the registers afterwards.
// Presets usually hold the opposite of the expected result, so a write that does not happen shows
// up.
class CbiosDevicesTest : public CbiosTest {
protected:
    // The subfunction travels in EBX under function 0x4F14, and results come back in the same
    // packet, which is returned by value. The status check is an EXPECT because gtest's ASSERT
    // macros need a function returning void.
    CBIOS_REG_PACKET Oem(USHORT sub, ULONG ecx = 0, ULONG edi = 0) {
        CBIOS_REG_PACKET p{0x4F14, sub, ecx, 0, 0, edi, 0};
        EXPECT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        return p;
    }
};

// CR6B is the low byte of the word and CR6C the high byte. Splitting also writes back: CR6B gets
// both masks joined with the old bit 7, and CR6C is cleared. Only A is created; the _B functions
// run on the same context.
TEST_F(CbiosDevicesTest, DeviceWordSplitsByTheDualViewCodes) {
    Create(BackEnd::A);
    // The split needs a lookup, since the code does not tell which controller owns which bit: 0x83
    // puts 0x01 on the second controller, 0x85 puts it on the first. Nor do the masks always add
    // up to the code: 0x88 stands for 0x03 and 0x04.
    const struct {
        UCHAR code, iga1, iga2;
    } table[] = {{0x83, 0x02, 0x01},
                 {0x85, 0x01, 0x04},
                 {0x86, 0x02, 0x04},
                 {0x88, 0x03, 0x04},
                 {0x89, 0x01, 0x08},
                 {0x8A, 0x02, 0x08},
                 {0x91, 0x10, 0x01},
                 {0x92, 0x02, 0x10},
                 {0x94, 0x10, 0x04},
                 {0x98, 0x10, 0x08},
                 {0xA2, 0x02, 0x20},
                 {0xA3, 0x03, 0x20},
                 {0xA4, 0x20, 0x04},
                 {0xA5, 0x21, 0x04},
                 {0xA8, 0x20, 0x08},
                 {0xB0, 0x20, 0x10},
                 {0xC1, 0x01, 0x40},
                 {0xC2, 0x02, 0x40},
                 {0xE0, 0x20, 0x40},
                 // Other values: the low seven bits on the first controller.
                 {0x84, 0x04, 0x00},
                 {0x21, 0x21, 0x00}};
    for (BackEnd backEnd : {BackEnd::A, BackEnd::B}) {
        for (const auto& row : table) {
            model.Set(File::Cr, 0x6B, row.code);
            model.Set(File::Cr, 0x6C, 0x5A);
            // 0xEE is no expected mask, so an entry the split leaves unwritten fails the
            // comparison.
            UCHAR devices[2] = {0xEE, 0xEE};
            if (backEnd == BackEnd::A) {
                EXPECT_EQ(CbiosReadDeviceWord(ctx.get()), 0x5A00 | row.code);
                CbiosSplitDeviceWord(ctx.get(), devices);
            } else {
                EXPECT_EQ(CbiosReadDeviceWord_B(ctx.get()), 0x5A00 | row.code);
                CbiosSplitDeviceWord_B(ctx.get(), devices);
            }
            EXPECT_EQ(devices[0], row.iga1) << std::hex << int(row.code);
            EXPECT_EQ(devices[1], row.iga2) << std::hex << int(row.code);
            // The expectation is built from the masks and not from the code because of 0x88: 0x03
            // | 0x04 | 0x80 leaves 0x87 in CR6B.
            EXPECT_EQ(model.Get(File::Cr, 0x6B), row.iga1 | row.iga2 | (row.code & 0x80)) << std::hex << int(row.code);
            EXPECT_EQ(model.Get(File::Cr, 0x6C), 0);
        }
    }
}

TEST_F(CbiosDevicesTest, DeviceWordWritesAndTheIgaDeviceSetting) {
    Create(BackEnd::A);
    // Bit 7 of CR6B appears only when both controllers have devices. For 0x1000 and 0x20 the
    // joined word is 0x1020, so the low byte becomes 0x20 | 0x80 = 0xA0 and the high byte 0x10;
    // with one mask empty the other is written as it is.
    const struct {
        USHORT iga1, iga2;
        UCHAR low, high;
    } cases[] = {{0x01, 0, 0x01, 0}, {0x02, 0x01, 0x83, 0}, {0, 0x20, 0x20, 0}, {0x1000, 0x20, 0xA0, 0x10}};
    for (const auto& c : cases) {
        CBIOS_REG_PACKET p{0x4F90, 0, c.iga1, c.iga2, 0, 0, 0};
        ASSERT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        EXPECT_EQ(p.Eax, 0x004Fu);
        EXPECT_EQ(ctx->wIgaDevices[0], c.iga1) << "the stored words keep no dual-view bit";
        EXPECT_EQ(ctx->wIgaDevices[1], c.iga2);
        EXPECT_EQ(model.Get(File::Cr, 0x6B), c.low);
        EXPECT_EQ(model.Get(File::Cr, 0x6C), c.high);
    }
}

TEST_F(CbiosDevicesTest, AdapterInformation) {
    // Four different values expose the byte order of EDI: CR80 lands in bits 15-8, CR81 in bits
    // 7-0, CR82 in bits 23-16 and CR83 in bits 31-24, giving 0x78561234.
    model.Set(File::CrBank8, 0x80, 0x12);
    model.Set(File::CrBank8, 0x81, 0x34);
    model.Set(File::CrBank8, 0x82, 0x56);
    model.Set(File::CrBank8, 0x83, 0x78);
    // A without a ROM block and without a panel, CRC7 = 3: 128 units of 64 KB.
    ctx->ulPciDeviceId = 0x8E02;
    Create(BackEnd::A);
    ASSERT_EQ(ctx->bNoPanel, 1u);
    model.Set(File::Cr, 0xC7, 0x03);
    CBIOS_REG_PACKET p = Oem(0x0000);
    EXPECT_EQ(p.Eax, 0x004Fu);
    EXPECT_EQ(p.Ebx, 0x88B00020u);
    EXPECT_EQ(p.Esi, 0xFEFD0080u);
    EXPECT_EQ(p.Edi, 0x78561234u);
    // With a panel, and C's code reaching bits 0-3.
    ctx->ulPciDeviceId = 0x8E01;
    Create(BackEnd::C);
    // 0x0A needs bit 3, so a mask of three bits would read 2 instead. The expected low word is 16
    // << 10 = 0x4000.
    model.Set(File::Cr, 0xC7, 0x0A);
    EXPECT_EQ(Oem(0x0000).Esi, 0x80F70000u + (16u << 10));
    // B: its own panel word and 0x200 << (code AND 3); the capabilities of a ROM block.
    orx_test::VideoRomBuilder rom;
    rom.Capabilities(0x08123456);
    std::vector<uint8_t> image = rom.Image();
    Create(BackEnd::B, &image);
    // Bit 2 is set on purpose: 5 AND 3 is 1, so the size is 0x200 << 1 = 0x400 and the extra bit
    // must not count.
    model.Set(File::Cr, 0xC7, 0x05);
    p = Oem(0x0000);
    EXPECT_EQ(p.Ebx, 0x08123456u);
    EXPECT_EQ(p.Esi, 0x84FD0000u + (0x200u << 1));
}

TEST_F(CbiosDevicesTest, PerDeviceScratchRegisters) {
    const struct {
        ULONG device;
        UCHAR reg;
    } rows[] = {{0x01, 0xA6}, {0x10, 0xAF}, {0x20, 0xA8}, {0x40, 0xAD}, {0x200, 0xCA}, {0x400, 0xCC}};
    for (BackEnd backEnd : {BackEnd::A, BackEnd::B, BackEnd::C}) {
        Create(backEnd);
        for (const auto& r : rows) {
            model.ClearLog();
            // The value is wider than a register: only the low byte 0xA5 is stored, and EDI
            // answers with that byte.
            const CBIOS_REG_PACKET p = Oem(0x0001, r.device, 0x1234A5);
            EXPECT_EQ(p.Eax, 0x004Fu);
            // Device 0x200 has its register on A alone; on B and C the call still reports success
            // but writes nothing and answers 0.
            const bool has = !(r.device == 0x200 && backEnd != BackEnd::A);
            EXPECT_EQ(p.Edi, has ? 0xA5u : 0u) << std::hex << r.device;
            EXPECT_EQ(model.WritesTo(File::Cr, r.reg).size(), has ? 1u : 0u) << std::hex << r.device;
        }
        model.ClearLog();
        // Device 0x02 has no row. EDI must come back as 0, not as the 0x77 passed in.
        const CBIOS_REG_PACKET none = Oem(0x0001, 0x02, 0x77);
        EXPECT_EQ(none.Edi, 0u);
        EXPECT_EQ(none.Eax, 0x004Fu);
        for (const auto& r : rows) {
            EXPECT_TRUE(model.WritesTo(File::Cr, r.reg).empty()) << "an unknown device writes nothing";
        }
    }
}

TEST_F(CbiosDevicesTest, DevicesOnAndOff) {
    Create(BackEnd::A);
    // CR33 bit 2 toggles on every read of the second controller's bank, so the blank wait ends at once.
    bool blank = false;
    // The hook refers to a local of this test body while the model belongs to the fixture, so it
    // has to be removed before the body ends.
    model.SetEventHook([&](const plat::adapter::RegEvent& e) {
        if (e.reg == plat::adapter::Reg::CrData && e.index == 0x33 && e.dir == plat::adapter::Dir::Read) {
            blank = !blank;
            model.Set(e.file, 0x33, blank ? 0x04 : 0x00);
        }
    });
    model.Set(File::Sr, 0x32, 0x00);
    model.Set(File::Sr, 0x19, 0x20);
    model.Set(File::Sr, 0x01, 0x20);
    model.Set(File::CrIga2, 0x71, 0xFF);
    CBIOS_REG_PACKET on{0x4F60, 1, 0x0065, 0, 0, 0, 0}; // CRT, TV, DVI, CRT2 on the second controller
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &on), 0u);
    EXPECT_EQ(on.Eax, 0x004Fu);
    EXPECT_EQ(model.Get(File::Sr, 0x32), 0x0F);
    EXPECT_EQ(model.Get(File::Sr, 0x19) & 0x20, 0);
    // Switching on clears bit 5 alone, so the other bits of 0xFF survive as 0xDF.
    EXPECT_EQ(model.Get(File::CrIga2, 0x71), 0xDF);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x20) << "only the first controller switches the screen bit";
    // Checking the last recorded call also fixes the order: nothing else is recorded after the
    // power call.
    EXPECT_EQ(Record().calls.back(), "DevicesPower 0x65 1 1");

    CBIOS_REG_PACKET off{0x4F61, 0, 0x0010, 0, 0, 0, 0};
    // Starting from 0xFF here and from 0x00 above, SR32 ends at 0x0F both times, so switching on
    // and off leave the same value.
    model.Set(File::Sr, 0x32, 0xFF);
    model.Set(File::Cr, 0x71, 0x00);
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &off), 0u);
    EXPECT_EQ(model.Get(File::Sr, 0x32), 0x0F);
    EXPECT_EQ(model.Get(File::Cr, 0x71), 0x22);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x20);
    EXPECT_EQ(Record().calls.back(), "DevicesPower 0x10 0 0");
    model.Set(File::Sr, 0x01, 0x00);
    CBIOS_REG_PACKET on0{0x4F60, 0, 0x0002, 0, 0, 0, 0};
    // The screen bit starts set so that its clearing by the first controller is visible; the
    // request for the second controller left it alone.
    model.Set(File::Sr, 0x01, 0x20);
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &on0), 0u);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x00);
    model.SetEventHook(nullptr);
}

// A blank bit that never moves ends each phase of the wait at its bound.
TEST_F(CbiosDevicesTest, BlankWaitIsBounded) {
    Create(BackEnd::A);
    model.Set(File::CrIga2, 0x33, 0x00);
    model.SetVerticalBlankScript(1, {plat::adapter::StatusScript::StuckLow}); // the controller does not scan
    size_t reads = 0;
    model.SetEventHook([&](const plat::adapter::RegEvent& e) {
        if (e.reg == plat::adapter::Reg::CrData && e.file == File::CrIga2 && e.index == 0x33) {
            ++reads;
        }
    });
    EXPECT_EQ(CbiosWaitIgaBlank(ctx.get(), 1), 1u);
    model.SetEventHook(nullptr);
    // The wait has to select the second controller's registers, so the first controller's
    // selection must be back even when the wait runs out.
    EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
    // Waiting for the bit to set, then to clear (at once), then to set again: two phases end at their bound.
    EXPECT_EQ(reads, 2u * 0x100000 + 1);
}

TEST_F(CbiosDevicesTest, ScreenSwitchesKeepTheCrtcIndex) {
    Create(BackEnd::A);
    Record().realScreenSwitches = true;
    // An index is parked in the CRTC index port, as interrupted code might leave it; both switches
    // go through that port and must put 0x5A back.
    model.PortWrite(0x3D4, 0x5A);
    model.Set(File::CrIga2, 0x71, 0x00);
    CbiosIgaScreenOff(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::CrIga2, 0x71), 0x22);
    EXPECT_EQ(model.CrIndex(), 0x5A);
    CbiosIgaScreenOn(ctx.get(), 1);
    // Off sets bits 5 and 1, but on clears only bit 5, so 0x22 becomes 0x02 and not the initial
    // 0x00.
    EXPECT_EQ(model.Get(File::CrIga2, 0x71), 0x02);
    EXPECT_EQ(model.CrIndex(), 0x5A);
    EXPECT_EQ(model.Get(File::Sr, 0x26), 0x40);
}

TEST_F(CbiosDevicesTest, OutputPathPresetsAndSmallHelpers) {
    Create(BackEnd::A);
    model.Set(File::Cr, 0xF0, 0xFF);
    CbiosSetTvPath1(ctx.get(), 0);
    // Only bits 3-2 belong to this path: 0 clears them and 1 sets them, with the rest of CRF0
    // kept.
    EXPECT_EQ(model.Get(File::Cr, 0xF0), 0xF3);
    CbiosSetTvPath1(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::Cr, 0xF0), 0xFF);
    EXPECT_EQ(model.Get(File::Cr, 0xF2) & 0x0C, 0x0C);
    EXPECT_EQ(model.Get(File::Cr, 0xF7) & 0x02, 0x02);
    CbiosSetTvPath2(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::Cr, 0xF7) & 0x04, 0x04);
    model.Set(File::Cr, 0x09, 0x9F);
    CbiosSetDotClockHalf(ctx.get(), 0);
    EXPECT_EQ(model.Get(File::Cr, 0x09), 0x00);
    CbiosSetDotClockHalf(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::Sr, 0x01) & 0x08, 0x08);
    CbiosSetLineDouble(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::Sr, 0x0B) & 0x10, 0x10);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x26).back() & 0x0F, 0x00);

    model.Set(File::CrBank8, 0x82, 0x00);
    EXPECT_EQ(CbiosIsChipRevisionZero(ctx.get()), 1u);
    model.Set(File::CrBank8, 0x82, 0x03);
    EXPECT_EQ(CbiosIsChipRevisionZero(ctx.get()), 0u);
    // CRC3 bit 7 gates the helper, and the argument works inverted: 0 sets SR19 bit 5 and 1 clears
    // it.
    model.Set(File::Sr, 0x19, 0x00);
    CbiosSetSr19Bit5(ctx.get(), 0);
    EXPECT_EQ(model.Get(File::Sr, 0x19), 0x00) << "CRC3 bit 7 clear: nothing";
    model.Set(File::Cr, 0xC3, 0x80);
    CbiosSetSr19Bit5(ctx.get(), 0);
    EXPECT_EQ(model.Get(File::Sr, 0x19), 0x20);
    CbiosSetSr19Bit5(ctx.get(), 1);
    EXPECT_EQ(model.Get(File::Sr, 0x19), 0x00);
    CbiosLoadRomCrC9(ctx.get());
    EXPECT_EQ(model.Get(File::Cr, 0xC9), 0x44);
}

} // namespace
} // namespace cbios_test
