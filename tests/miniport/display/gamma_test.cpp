// Gamma: the ramps read from the registry per depth, the switches of chip 0x8E00, the look-up table loads behind
// SR47, and the gamma-ramp request's five commands with their refusals, against the register model's DACs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "support/stand_ins.h"

// The request doubles define the plain names of these two functions, so the tests call the real
// bodies through orx_real_ names. The other gamma functions are called directly.
ORX_REAL_DECLARE(ProgramGammaRamp);
ORX_REAL_DECLARE(ApplyGamma);

namespace {

using plat::adapter::File;
using plat::adapter::Reg;

// These are the Win32 codes ERROR_INVALID_PARAMETER and ERROR_INSUFFICIENT_BUFFER.
constexpr ULONG kInvalidParameter = 87, kBufferTooSmall = 122;

using Ramp = std::array<ULONG, 256>;

// The ramp that changes nothing, expected wherever the registry holds no usable value; entry 0x80
// is 0x00808080.
Ramp Identity() {
    Ramp r;
    for (ULONG i = 0; i < 256; ++i)
        r[i] = i << 16 | i << 8 | i;
    return r;
}
// A ramp whose three colours differ, so a swapped component shows.
Ramp Curve(ULONG seed) {
    Ramp r;
    for (ULONG i = 0; i < 256; ++i)
        r[i] = ((i * 3 + seed) & 0xFF) << 16 | ((255 - i + seed) & 0xFF) << 8 | ((i / 2 + seed) & 0xFF);
    // With seed 1, entry 2 has red 7, green 254 and blue 2, which packs to 0x0007FE02. Another
    // seed gives another ramp, so a leftover from an earlier step is noticed.
    return r;
}
// The registry form of a ramp: 256 entries of four bytes in memory order, 1024 bytes in all.
std::vector<uint8_t> Bytes(const Ramp& r) {
    std::vector<uint8_t> b(1024);
    std::memcpy(b.data(), r.data(), 1024);
    return b;
}

// Starts each test on the chip with the gamma switches, with the feature on, both controllers
// active on different devices and both views at 32 bits. A test then changes just the condition it
// is about.
class GammaTest : public orx_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        hw->ChipType = 0x8E00;
        // This bit turns the gamma feature on; the switch test clears it to see the hardware
        // switched off.
        hw->FeatureEnables = 0x100000;
        hw->BothIgasActive = 1;
        hw->ControllerRecords[0].Devices = 0x1;
        hw->ControllerRecords[1].Devices = 0x2;
        for (VIEW_EXTENSION* v : {view0, view1})
            v->CurrentMode.Request.BitsPerPixel = 32;
        model.Set(File::Cr, 0x34, 0x08); // the DAC may be reached
    }

    Ramp Table(int controller) const {
        Ramp r;
        std::memcpy(r.data(), hw->GammaTables[controller], 1024);
        return r;
    }
    // Packs the model's palette in the layout of the tables, red in bits 16 to 23, so that DAC,
    // table and ramp compare directly.
    Ramp Dac(int controller) const {
        Ramp r;
        for (int i = 0; i < 256; ++i) {
            const auto c = model.Palette(controller, uint8_t(i));
            r[i] = ULONG(c.r) << 16 | ULONG(c.g) << 8 | c.b;
        }
        return r;
    }
    // A missing value and one of the wrong length both give an empty optional, which equals no
    // ramp, so the comparison fails cleanly instead of reading past the data.
    std::optional<Ramp> Saved(const char* name) const {
        auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 1024)
            return std::nullopt;
        Ramp r;
        std::memcpy(r.data(), v->data.data(), 1024);
        return r;
    }
    // The direction is not checked, so a count of 0 also rules out reads of the DAC data.
    size_t DacWrites() const { return model.EventsOf(Reg::DacData).size(); }

    // The request's input words: the header words, then the 256 entries when given.
    static std::vector<ULONG> Request(std::vector<ULONG> header, const Ramp* entries = nullptr) {
        if (entries)
            header.insert(header.end(), entries->begin(), entries->end());
        return header;
    }
    // Passes the true byte length of the input, four per word, and uses view 0 unless told
    // otherwise. The refusal test calls the function itself, because it needs lengths that differ
    // from the buffer's.
    ULONG Program(std::vector<ULONG> input, void* output = nullptr, ULONG outputLength = 0,
                  VIEW_EXTENSION* view = nullptr) {
        return orx_real_ProgramGammaRamp(view ? view : view0, input.data(), ULONG(input.size() * 4), output,
                                         outputLength);
    }
};

TEST_F(GammaTest, RegistryRampsByDepthAndIdentityOtherwise) {
    const Ramp first = Curve(1), second = Curve(2), sixteen = Curve(3);
    PreloadBytes("GammaFor32BppModes", Bytes(first));
    PreloadBytes("GammaIGA2For32BppModes", Bytes(second));
    PreloadBytes("GammaFor16BppModes", Bytes(sixteen));
    std::vector<uint8_t> longer = Bytes(Curve(4));
    // The first 1024 bytes are still a valid ramp, so a reader that merely cut the value short
    // would load Curve(4) and be caught.
    longer.resize(1028, 0xEE);
    PreloadBytes("GammaIGA2For16BppModes", longer);

    ReadGammaSettings(view0);
    EXPECT_EQ(Table(0), first);
    EXPECT_EQ(Table(1), second);
    view0->CurrentMode.Request.BitsPerPixel = 16;
    ReadGammaSettings(view0);
    EXPECT_EQ(Table(0), sixteen);
    EXPECT_EQ(Table(1), Identity()) << "a value of another length than 1024 bytes is not used";
    // At 8 bits there is no ramp to read, so the first table must still hold what the 16-bit read
    // put there.
    view0->CurrentMode.Request.BitsPerPixel = 8;
    ReadGammaSettings(view0);
    EXPECT_EQ(Table(0), sixteen) << "other depths leave the tables";

    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "GammaFor32BppModes");
    plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "GammaIGA2For32BppModes");
    std::vector<uint8_t> shorter = Bytes(Curve(5));
    // 1020 bytes are 255 entries, one short of a full ramp.
    shorter.resize(1020);
    PreloadBytes("GammaIGA2For32BppModes", shorter);
    view0->CurrentMode.Request.BitsPerPixel = 32;
    ReadGammaSettings(view0);
    EXPECT_EQ(Table(0), Identity()) << "no value";
    EXPECT_EQ(Table(1), Identity()) << "a short value";
}

TEST_F(GammaTest, LoadGammaLutWritesTheTableBehindItsSr47Selection) {
    const Ramp first = Curve(7), second = Curve(9);
    std::memcpy(hw->GammaTables[0], first.data(), 1024);
    std::memcpy(hw->GammaTables[1], second.data(), 1024);
    // The upper bits 0xC0 must survive the load, while the low bits choose the controller.
    model.Set(File::Sr, 0x47, 0xC2);
    // The second controller goes first. Its load leaves SR47 at 0xC0, so the first controller's
    // load starts with no selection.
    for (int controller : {1, 0}) {
        model.ClearLog();
        EXPECT_EQ(LoadGammaLut(view0, ULONG(controller)), 1u);
        // Every data write went to the chosen DAC while SR47 selected it: 768 bytes, red, green, blue.
        std::vector<UCHAR> sr47Writes;
        for (const auto& e : model.EventsOf(Reg::SrData))
            if (e.index == 0x47 && e.dir == plat::adapter::Dir::Write)
                sr47Writes.push_back(UCHAR(e.value));
        // Controller 1 gives 0xC2 and then 0xC0, controller 0 gives 0xC1 and then 0xC0: select,
        // transfer, deselect.
        EXPECT_EQ(sr47Writes, (std::vector<UCHAR>{UCHAR(0xC0 | (controller + 1)), 0xC0})) << controller;
        EXPECT_EQ(DacWrites(), 768u);
        EXPECT_EQ(model.DacWriteIndexValue(), 0) << "256 entries from index 0 wrap to 0";
    }
    // Checked after both loads, so a load that spilled into the other controller's DAC would show.
    EXPECT_EQ(Dac(0), first);
    EXPECT_EQ(Dac(1), second);
}

TEST_F(GammaTest, EnableGammaHardwareSwitchesPerController) {
    // One configuration with the register contents expected afterwards. In the first row gamma
    // adds 0x28 to the kept bits of SR1B, 0x20 to those of SR1A and 0x80 to those of SR19. Result
    // 0 has two forms: with both controllers at 8 bits the registers stay at 0xFF, while with the
    // feature off the switch bits are cleared.
    struct Row {
        const char* what;
        ULONG feature, dual, bppFirst, bppSecond, devicesFirst, devicesSecond, flags, both;
        ULONG result;
        UCHAR sr1b, sr1a, sr19;
        bool loadsFirst, loadsSecond;
    } rows[] = {
        // Kept from 0xFF: SR1B 0x87, SR1A 0x9F, SR19 0x3F.
        {"CRT alone and panel, first path", 0x100000, 0, 32, 32, 0x1, 0x2, 0, 1, 1, 0xAF, 0xBF, 0xBF, true, true},
        {"CRT2 alone, second path", 0x100000, 0, 16, 16, 0x40, 0x1, 0x40000, 1, 1, 0xDF, 0xDF, 0x3F, true, true},
        {"second controller not active", 0x100000, 0, 32, 32, 0x2, 0x1, 0, 0, 1, 0xA7, 0x9F, 0x7F, true, false},
        {"dual view: 8-bit first, 32-bit second", 0x100000, 1, 8, 32, 0x1, 0x2, 0, 1, 1, 0x87, 0xBF, 0xBF, false, true},
        {"both controllers at 8 bits", 0x100000, 1, 8, 8, 0x1, 0x2, 0, 1, 0, 0xFF, 0xFF, 0xFF, false, false},
        {"feature off: everything switched off", 0, 0, 32, 32, 0x1, 0x2, 0, 1, 0, 0x87, 0x9F, 0x3F, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        hw->FeatureEnables = r.feature;
        hw->DualViewEnabled = UCHAR(r.dual);
        hw->BothIgasActive = UCHAR(r.both);
        hw->ControllerRecords[0].Devices = r.devicesFirst;
        hw->ControllerRecords[1].Devices = r.devicesSecond;
        view0->VidPnTargetDevice = r.devicesFirst; // view 0 drives the first controller, view 1 the second
        view1->VidPnTargetDevice = r.devicesSecond;
        view0->CurrentMode.Request.BitsPerPixel = r.bppFirst;
        view1->CurrentMode.Request.BitsPerPixel = r.bppSecond;
        view0->ViewFlags = r.flags;
        // Switch bits set before, so the kept and the cleared bits both show.
        model.Set(File::Sr, 0x1B, 0xFF);
        model.Set(File::Sr, 0x1A, 0xFF);
        model.Set(File::Sr, 0x19, 0xFF);
        model.Set(File::Cr, 0x33, 0xFF);
        // The curves are the same in each row, so without blanking the DACs a load from the
        // previous row would pass for one made by this row.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                model.SetPalette(c, uint8_t(i), {0, 0, 0});
        const Ramp first = Curve(11), second = Curve(12);
        std::memcpy(hw->GammaTables[0], first.data(), 1024);
        std::memcpy(hw->GammaTables[1], second.data(), 1024);
        model.ClearLog();
        EXPECT_EQ(EnableGammaHardware(view0), r.result);
        EXPECT_EQ(model.Get(File::Sr, 0x1B), r.sr1b);
        EXPECT_EQ(model.Get(File::Sr, 0x1A), r.sr1a);
        EXPECT_EQ(model.Get(File::Sr, 0x19), r.sr19);
        // Bit 0x10 of CR33 was set above and must be clear once gamma is on; the rows with result
        // 0 make no claim about it.
        if (r.result) {
            EXPECT_EQ(model.Get(File::Cr, 0x33) & 0x10, 0);
        }
        // Comparing with the flag checks both directions: a DAC that should not be loaded must
        // differ from its ramp.
        EXPECT_EQ(Dac(0) == first, r.loadsFirst);
        EXPECT_EQ(Dac(1) == second, r.loadsSecond);
    }
}

TEST_F(GammaTest, TvAndHdtvOutputsArePulsed) {
    hw->ActiveDevices = 0x4 | 0x8;
    hw->DeviceRecords[3].TvStandard = 64;
    model.Set(File::Cr, 0x3D, 0xF0);
    model.ClearLog();
    ASSERT_EQ(EnableGammaHardware(view0), 1u);
    std::vector<UCHAR> cr3d;
    for (const auto& e : model.EventsOf(Reg::CrData))
        if (e.index == 0x3D && e.dir == plat::adapter::Dir::Write)
            cr3d.push_back(UCHAR(e.value));
    // The full sequence is compared because the final 0xF3 would not reveal the pulses. First bit
    // 0 is cleared and set, 0xF0 then 0xF1; then the low bits are cleared and both set, 0xF0 then
    // 0xF3. The upper four bits are kept throughout.
    EXPECT_EQ(cr3d, (std::vector<UCHAR>{0xF0, 0xF1, 0xF0, 0xF3}));
}

TEST_F(GammaTest, DisableGammaHardwareClearsTheViewsOwnControllerInDualView) {
    // Outside dual view all the switch bits go. In dual view primary 0 clears 0x68 in SR1B and
    // 0x40 in SR19, while primary 1 clears 0x10 in SR1B, 0x60 in SR1A and 0x80 in SR19. The two
    // sets do not overlap, and together they give the first row: 0xFF without 0x68 and 0x10 is
    // 0x87.
    struct Row {
        ULONG dual, primaryIga;
        UCHAR sr1b, sr1a, sr19;
    } rows[] = {
        {0, 0, 0x87, 0x9F, 0x3F},
        {1, 0, 0xFF & ~0x68, 0xFF, 0xBF},
        {1, 1, 0xFF & ~0x10, 0x9F, 0x7F},
    };
    for (const Row& r : rows) {
        hw->DualViewEnabled = UCHAR(r.dual);
        view0->PrimaryIga = r.primaryIga;
        for (UCHAR i : {0x19, 0x1A, 0x1B})
            model.Set(File::Sr, i, 0xFF);
        EXPECT_EQ(DisableGammaHardware(view0), 1u);
        EXPECT_EQ(model.Get(File::Sr, 0x1B), r.sr1b) << r.dual << r.primaryIga;
        EXPECT_EQ(model.Get(File::Sr, 0x1A), r.sr1a) << r.dual << r.primaryIga;
        EXPECT_EQ(model.Get(File::Sr, 0x19), r.sr19) << r.dual << r.primaryIga;
    }
    // Other chips have no switch: nothing is written.
    hw->ChipType = 0x8E10;
    model.ClearLog();
    // Calls DisableGamma rather than DisableGammaHardware, since this is the call expected to
    // answer 0 for a chip without the switch.
    EXPECT_EQ(DisableGamma(view0), 0u);
    EXPECT_TRUE(model.EventsOf(Reg::SrData).empty());
}

TEST_F(GammaTest, ApplyGammaReadsTheRampsAndSwitchesOnlyOnTheChipWithTheSwitch) {
    PreloadBytes("GammaFor32BppModes", Bytes(Curve(21)));
    // Covers the whole path in one call: registry value to table, then table to DAC.
    EXPECT_EQ(orx_real_ApplyGamma(view0), 1u);
    EXPECT_EQ(Dac(0), Curve(21));
    hw->ChipType = 0x8E10;
    // A different ramp, so that a fresh read of the registry can be told from the table left by
    // the first call.
    PreloadBytes("GammaFor32BppModes", Bytes(Curve(22)));
    model.ClearLog();
    EXPECT_EQ(orx_real_ApplyGamma(view0), 0u);
    EXPECT_EQ(Table(0), Curve(22)) << "the tables are read again";
    EXPECT_EQ(DacWrites(), 0u);
}

TEST_F(GammaTest, ReadAndSetTheRamp) {
    // Command 1 sets the first controller's DAC and table, and saves the ramp under view 0's and view 1's key.
    const Ramp ramp = Curve(31);
    model.Set(File::Sr, 0x47, 0x00);
    // The header is the command and the save flag. With 256 entries the input is 258 words, or
    // 1032 bytes.
    EXPECT_EQ(Program(Request({1, 1}, &ramp)), 0u);
    EXPECT_EQ(Dac(0), ramp);
    EXPECT_EQ(Table(0), ramp);
    EXPECT_EQ(Saved("GammaFor32BppModes"), ramp);
    // Command 0 reads back what the DAC holds.
    std::vector<ULONG> out(256, 0xEEEEEEEE);
    // The output starts out as 0xEEEEEEEE, so entries the command failed to write would show.
    EXPECT_EQ(Program({0}, out.data(), 1024), 0u);
    EXPECT_EQ(std::memcmp(out.data(), ramp.data(), 1024), 0);
    // Without the save flag nothing is written to the registry; at 16 bits the 16-bit value would be used.
    plat::reg::ClearWriteLog();
    view0->CurrentMode.Request.BitsPerPixel = 16;
    EXPECT_EQ(Program(Request({1, 0}, &ramp)), 0u);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    // Command 2: one ramp in dual view, two with the second controller's output record active.
    ULONG count = 0;
    EXPECT_EQ(Program({2}, &count, 4), 0u);
    EXPECT_EQ(count, 1u);
    hw->ControllerRecords[1].State = 1;
    EXPECT_EQ(Program({2}, &count, 4), 0u);
    EXPECT_EQ(count, 2u);
    // The second controller's State is still 1 here, so the answer of 1 shows that dual view takes
    // precedence.
    hw->DualViewEnabled = 1;
    EXPECT_EQ(Program({2}, &count, 4), 0u);
    EXPECT_EQ(count, 1u);
}

TEST_F(GammaTest, ControllerCommandsChooseTheControllerAndTheDepth) {
    const Ramp ramp = Curve(41);
    // SR26 and SR47 get values that differ from a plain selection, so that a missing restore after
    // the transfer is visible.
    model.Set(File::Sr, 0x26, 0x30);
    model.Set(File::Sr, 0x47, 0x84);
    // Command 4 on the second controller: its DAC and table, SR26 and SR47 restored, the IGA2 value saved.
    EXPECT_EQ(Program(Request({4, 0, 0xFFFFFFFF, 1, 2}, &ramp)), 0u);
    EXPECT_EQ(Dac(1), ramp);
    EXPECT_EQ(Table(1), ramp);
    EXPECT_NE(Dac(0), ramp);
    EXPECT_EQ(model.Get(File::Sr, 0x26), 0x30);
    EXPECT_EQ(model.Get(File::Sr, 0x47), 0x84);
    EXPECT_EQ(Saved("GammaIGA2For32BppModes"), ramp);
    // Command 3 reads it back.
    std::vector<ULONG> out(256);
    // Command 3 has no save flag, so the controller is the fourth word. Depth 32 is the current
    // mode's and therefore gets an answer.
    EXPECT_EQ(Program({3, 0, 32, 2}, out.data(), 1024), 0u);
    EXPECT_EQ(std::memcmp(out.data(), ramp.data(), 1024), 0);

    // Command 4 with depth 16 in a 32-bit mode saves the 16-bit value and leaves the DAC.
    const Ramp other = Curve(42);
    model.ClearLog();
    // Depth 16 does not match the 32-bit mode, so the ramp is only stored for later and the
    // picture on screen must not change.
    EXPECT_EQ(Program(Request({4, 0, 16, 1, 1}, &other)), 0u);
    EXPECT_EQ(DacWrites(), 0u);
    EXPECT_EQ(Saved("GammaFor16BppModes"), other);
    EXPECT_NE(Dac(0), other);
    // Command 3 for another depth than the current one reads nothing.
    std::vector<ULONG> untouched(256, 0x12345678);
    // The call reports success although it delivers nothing, so only the marker pattern shows that
    // the output was left alone.
    EXPECT_EQ(Program({3, 0, 16, 1}, untouched.data(), 1024), 0u);
    EXPECT_EQ(untouched, std::vector<ULONG>(256, 0x12345678));

    // In dual view command 3 reads the view's own controller whatever the primary flag says.
    hw->DualViewEnabled = 1;
    view1->PrimaryIga = 1;
    // The last word names the first controller, yet the ramp expected is the one loaded into the
    // second, because view 1 has PrimaryIga 1.
    EXPECT_EQ(Program({3, 0, 0xFFFFFFFF, 1}, out.data(), 1024, view1), 0u);
    EXPECT_EQ(std::memcmp(out.data(), ramp.data(), 1024), 0);
    view1->PrimaryIga = 2; // no controller drives the view's devices
    EXPECT_EQ(Program({3, 0, 0xFFFFFFFF, 1}, out.data(), 1024, view1), kInvalidParameter);
}

TEST_F(GammaTest, TheDacWaitIsBounded) {
    model.Set(File::Cr, 0x34, 0x00); // the DAC never reports ready
    const Ramp ramp = Curve(51);
    model.ClearLog();
    // Depth is the current one, nothing is saved and the first controller is chosen. That the call
    // returns at all shows that the wait ends.
    EXPECT_EQ(Program(Request({4, 0, 0xFFFFFFFF, 0, 1}, &ramp)), 0u);
    size_t cr34Reads = 0;
    for (const auto& e : model.EventsOf(Reg::CrData))
        cr34Reads += e.index == 0x34 && e.dir == plat::adapter::Dir::Read;
    // Proves that CR34 was really polled, and that the wait was not simply skipped.
    EXPECT_GT(cr34Reads, 0u);
    EXPECT_EQ(Dac(0), ramp) << "the transfer goes ahead after the wait";
}

TEST_F(GammaTest, RefusalsTouchNeitherTheDacNorTheRegistry) {
    const Ramp ramp = Curve(61);
    // The complete inputs are 1032 bytes for command 1 and 1044 for command 4, five header words
    // plus 256 entries. The rows with 1031 and 1043 are thus one byte short.
    const std::vector<ULONG> full1 = Request({1, 1}, &ramp), full4 = Request({4, 0, 0xFFFFFFFF, 1, 1}, &ramp);
    std::vector<ULONG> out(256);
    // An outputBytes of 0 also passes a null output buffer. The row with 12 input bytes gives
    // command 3 three of its four words, and the one with 3 bytes does not even hold a whole
    // command word.
    struct Row {
        const char* what;
        ULONG bpp;
        std::vector<ULONG> input;
        ULONG inputBytes; // 0: the whole input
        ULONG outputBytes;
        ULONG result;
    } rows[] = {
        {"command 1 in an 8-bit mode", 8, full1, 0, 0, kInvalidParameter},
        {"command 1 short", 32, full1, 1031, 0, kBufferTooSmall},
        {"command 1 at 24 bits", 24, full1, 0, 0, kInvalidParameter},
        {"command 0 short output", 32, {0}, 0, 1020, kBufferTooSmall},
        {"command 2 short output", 32, {2}, 0, 3, kBufferTooSmall},
        {"command 3 short output", 32, {3, 0, 32, 1}, 0, 1023, kBufferTooSmall},
        {"command 3 short input", 32, {3, 0, 32, 1}, 12, 1024, kBufferTooSmall},
        {"command 4 short", 32, full4, 1043, 0, kBufferTooSmall},
        {"command 4 at 8 bits for the current depth", 8, full4, 0, 0, kInvalidParameter},
        {"an unknown command", 32, {5}, 0, 1024, kInvalidParameter},
        {"no command word", 32, {0}, 3, 1024, kBufferTooSmall},
    };
    for (const Row& r : rows) {
        view0->CurrentMode.Request.BitsPerPixel = r.bpp;
        // Both logs are cleared for each row, so that a stray write is reported under the row that
        // made it.
        plat::reg::ClearWriteLog();
        model.ClearLog();
        const ULONG bytes = r.inputBytes ? r.inputBytes : ULONG(r.input.size() * 4);
        // The function takes a pointer to non-const input, hence the cast on the constant row.
        EXPECT_EQ(orx_real_ProgramGammaRamp(view0, const_cast<ULONG*>(r.input.data()), bytes,
                                            r.outputBytes ? out.data() : nullptr, r.outputBytes),
                  r.result)
            << r.what;
        EXPECT_EQ(DacWrites(), 0u) << r.what;
        EXPECT_TRUE(plat::reg::WriteLog().empty()) << r.what;
    }
    // Four bytes are enough for command 0 elsewhere in these tests, so here it is the null input
    // that is refused, with the same code as a short one.
    EXPECT_EQ(orx_real_ProgramGammaRamp(view0, nullptr, 4, out.data(), 1024), kBufferTooSmall);
}

} // namespace
