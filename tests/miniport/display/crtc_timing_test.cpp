// The generalized timing formula against the published VESA GTF results, the fit inside a monitor's range limits,
// the direct CRTC programming read back through the CRTC decoder, and the mode-size comparisons.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "display_fixture.h"
#include "support/iga_decoder.h"

namespace orx_test {
namespace {

using plat::adapter::File;

// ---- the published GTF numbers: pixel clock (MHz), horizontal active / sync start / sync end / total (pixels),
// vertical active / sync start / sync end / total (lines), at a field rate.
struct GtfRow {
    int width, height;
    double rate;
    double mhz;
    int h[4];
    int v[4];
};
// The columns can be checked against each other: 1360 x 802 x 75 is 81.80 MHz. The controller test
// picks rows by index, so new ones belong at the end.
constexpr GtfRow kGtfTable[] = {
    {640, 480, 60, 23.86, {640, 656, 720, 800}, {480, 481, 484, 497}},
    {800, 600, 60, 38.22, {800, 832, 912, 1024}, {600, 601, 604, 622}},
    {800, 600, 75, 48.91, {800, 840, 920, 1040}, {600, 601, 604, 627}},
    {1024, 768, 60, 64.11, {1024, 1080, 1184, 1344}, {768, 769, 772, 795}},
    {1024, 768, 75, 81.80, {1024, 1080, 1192, 1360}, {768, 769, 772, 802}},
    {1024, 768, 85, 94.39, {1024, 1088, 1200, 1376}, {768, 769, 772, 807}},
    {1280, 1024, 60, 108.88, {1280, 1360, 1496, 1712}, {1024, 1025, 1028, 1060}},
    {1600, 1200, 60, 160.96, {1600, 1704, 1880, 2160}, {1200, 1201, 1204, 1242}},
};

// GTF_TIMING counts horizontally in characters of 8 pixels, hence the factor 8: a total of 170 is
// 1360 pixels. Vertical values are lines.
TEST(GtfTiming, MatchesThePublishedTableAtAFieldRate) {
    for (const GtfRow& row : kGtfTable) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height << " @ " << row.rate);
        GTF_TIMING t{};
        ASSERT_TRUE(ComputeGtfTiming(row.width, row.height, row.rate, GTF_RATE_FIELD, 0, &t));
        EXPECT_NEAR(t.PixelClock, row.mhz, 0.005);
        EXPECT_EQ(t.HActive * 8, row.h[0]);
        EXPECT_EQ(t.HSyncStart * 8, row.h[1]);
        EXPECT_EQ(t.HSyncEnd * 8, row.h[2]);
        EXPECT_EQ(t.HTotal * 8, row.h[3]);
        EXPECT_EQ(t.VActive, row.v[0]);
        EXPECT_EQ(t.VSyncStart, row.v[1]);
        EXPECT_EQ(t.VSyncEnd, row.v[2]);
        EXPECT_EQ(t.VTotal, row.v[3]);
        // The derived fields agree with the edges.
        EXPECT_EQ(t.HFrontPorch, t.HSyncStart - t.HActive);
        EXPECT_EQ(t.HSyncWidth, t.HSyncEnd - t.HSyncStart);
        EXPECT_EQ(t.HBackPorch, t.HTotal - t.HSyncEnd);
        EXPECT_EQ(t.VFrontPorch, t.VSyncStart - t.VActive);
        EXPECT_EQ(t.VSyncLines, 3);
        EXPECT_EQ(t.VBackPorch, t.VTotal - t.VSyncEnd);
        EXPECT_EQ(t.HPolarity, '-');
        EXPECT_EQ(t.VPolarity, '+');
        EXPECT_NEAR(t.FieldRate, row.rate, 0.05);
    }
}

// Here the rate is the line rate in kHz and the field rate follows from it: 60000 / 802 lines =
// 74.81 Hz, and 1360 pixels x 60 kHz = 81.6 MHz. Starting from the field rate, 802 x 75 gives
// 60.15 kHz.
TEST(GtfTiming, AtAHorizontalFrequency) {
    GTF_TIMING t{};
    ASSERT_TRUE(ComputeGtfTiming(1024, 768, 60, GTF_RATE_HORIZONTAL, 0, &t));
    EXPECT_NEAR(t.FieldRate, 74.81, 0.005);
    EXPECT_NEAR(t.PixelClock, 81.6, 0.05);
    EXPECT_EQ(t.HorizontalFrequency, 60.0);
    GTF_TIMING at75{};
    ASSERT_TRUE(ComputeGtfTiming(1024, 768, 75, GTF_RATE_FIELD, 0, &at75));
    EXPECT_NEAR(at75.HorizontalFrequency, 60.15, 0.005);
    EXPECT_EQ(at75.HBackPorch, 21);
    EXPECT_EQ(at75.HSyncWidth, 14);
    EXPECT_EQ(at75.VBackPorch, 30);
}

// The loop accepts two outcomes, a timing whose totals exceed the active size or a refusal that
// leaves the record alone, so a case may change sides without failing. The two that must be
// refused are asserted after the loop.
TEST(GtfTiming, ImplausibleInputsGiveNoTiming) {
    struct Case {
        double width, height, rate;
        ULONG kind;
    } cases[] = {
        {1024, 768, 0, GTF_RATE_FIELD},
        {1024, 768, -60, GTF_RATE_FIELD},
        {1024, 768, 5000, GTF_RATE_FIELD},    // the sync and back porch alone outlast the field
        {1024, 768, 10, GTF_RATE_HORIZONTAL}, // duty cycle 0
        {1024, 768, 1, GTF_RATE_HORIZONTAL},  // negative duty cycle
        {1024, 768, 0, GTF_RATE_HORIZONTAL},  // a zero horizontal rate divides by zero
        {1e9, 768, 60, GTF_RATE_FIELD},       // fields past 16 bits
        {1024, 1e7, 60, GTF_RATE_FIELD},
        {0, 768, 60, GTF_RATE_FIELD},
        {1024, 768, 60, 7},
        {1024, 768, std::nan(""), GTF_RATE_FIELD},
        {1024, 768, 1e300, GTF_RATE_HORIZONTAL},
        {1024, 768, 255, GTF_RATE_HORIZONTAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.height << " " << c.rate << " kind " << c.kind);
        GTF_TIMING t{};
        t.HTotal = 0x1234;
        const BOOLEAN ok = ComputeGtfTiming(c.width, c.height, c.rate, c.kind, 0, &t);
        if (ok) {
            EXPECT_GT(t.HTotal, t.HActive);
            EXPECT_GT(t.VTotal, t.VActive);
        } else {
            EXPECT_EQ(t.HTotal, 0x1234) << "a refused timing leaves the record";
        }
    }
    GTF_TIMING t{};
    // At 10 kHz the GTF blanking share, 30 - 300 / 10 percent, comes to 0. At 5000 Hz a field
    // lasts 200 us, less than the 550 us that sync and back porch need.
    EXPECT_FALSE(ComputeGtfTiming(1024, 768, 10, GTF_RATE_HORIZONTAL, 0, &t));
    EXPECT_FALSE(ComputeGtfTiming(1024, 768, 5000, GTF_RATE_FIELD, 0, &t));
}

// Sizes are packed with the width in the high word and the height in the low one. 1023 x 769 is
// the smaller packed number and still exceeds 1024 x 768 by its height, so the halves have to be
// compared separately.
TEST(ModeSize, ModeExceedsSize) {
    constexpr ULONG k1024 = 1024u << 16 | 768;
    EXPECT_FALSE(ModeExceedsSize(k1024, k1024));
    EXPECT_TRUE(ModeExceedsSize(1025u << 16 | 768, k1024));
    EXPECT_TRUE(ModeExceedsSize(1023u << 16 | 769, k1024));
}

// ---- with registers
std::vector<std::pair<ULONG, ULONG>> g_clocks; // selector, MHz
// Shares its name with the hook in crt_adjust_test.cpp; the unnamed namespaces keep the two apart.
ULONG RecordClock(VIEW_EXTENSION*, ULONG selector, ULONG mhz) {
    g_clocks.emplace_back(selector, mhz);
    return 0;
}

// Unlike the CRT adjustment fixture, this one programs no timing: a test chooses mode, controller
// and EDID itself. MonitorLimits.Controller has to be set before a timing is programmed, directly
// or through ReadMonitorRangeLimits, because it picks the register set.
class CrtcTimingTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        g_clocks.clear();
        view0->DisplayHwOps.pfnSetClockFrequency = RecordClock;
    }
    // The record wants the depth first and the rate fifth, an order unlike that of the parameters.
    void SetMode(ULONG w, ULONG h, ULONG hz, ULONG bpp = 32) { view0->CurrentMode.Request = {bpp, w, h, 0, hz, 0}; }
    // A version-1 EDID with continuous frequencies and the given range descriptors (vertical, horizontal, clock).
    void SetEdid(ULONG device, std::vector<std::array<UCHAR, 3>> ranges) {
        // The position of the device bit is the record index, so device must be a single bit and
        // not 0, for which __builtin_ctz has no defined result.
        UCHAR* e = hw->DeviceRecords[__builtin_ctz(device)].Edid;
        // The zeros also supply the leading bytes that tell a display descriptor from a detailed
        // timing.
        std::memset(e, 0, 128);
        e[18] = 1;
        e[24] = 1;
        // Descriptors start at byte 54 and take 18 bytes, so no more than four ranges fit into the
        // 128. The clock byte counts tens of MHz: 10 allows 100 MHz.
        int offset = 54;
        for (const auto& r : ranges) {
            e[offset + 3] = 0xFD;
            e[offset + 6] = r[0];
            e[offset + 8] = r[1];
            e[offset + 9] = r[2];
            offset += 18;
        }
    }
    // The view gets a bare pointer into modes, so the vector must not be resized or destroyed
    // while the view still uses the list.
    void OneModeEntry(ULONG w, ULONG h) {
        modes.assign(1, MODE_ENTRY{});
        modes[0].Info.VisScreenWidth = w;
        modes[0].Info.VisScreenHeight = h;
        view0->ModeList = modes.data();
        view0->ModeCount = 1;
    }
    // A word written to port 3C4 has the register index in its low byte and the data in its high
    // byte: 0x4F26 puts 0x4F into SR26. Writes of single bytes are not collected.
    std::vector<uint8_t> SequencerWords() {
        std::vector<uint8_t> highs;
        for (const auto& a : model.Log())
            if (a.dir == plat::adapter::Dir::Write && a.width == 2 && a.offset == 0x3C4 && (a.value & 0xFF) == 0x26)
                highs.push_back(uint8_t(a.value >> 8));
        return highs;
    }
    std::vector<MODE_ENTRY> modes;
};

// k is how far the blank end lies before the total. For 1024 x 768 at 75 Hz that is 170 - 2 = 168,
// read back in six bits as 40.
TEST_F(CrtcTimingTest, ProgramsTableRowsOnBothControllersThroughTheDecoder) {
    struct Row {
        int index; // into kGtfTable
        int k;
    } rows[] = {{0, 5}, {4, 2}, {6, 5}};
    for (int controller : {0, 1})
        for (const Row& row : rows) {
            const GtfRow& g = kGtfTable[row.index];
            SCOPED_TRACE(testing::Message() << "controller " << controller << ", " << g.width << " x " << g.height);
            // Every bit outside the timing fields set beforehand.
            const File file = controller ? File::CrIga2 : File::Cr;
            // With both register sets at 0xFF, a neighbouring bit cleared by mistake shows up
            // below, and so does a write that reaches the other controller.
            for (File each : {File::Cr, File::CrIga2})
                model.Fill(each, [](uint8_t) { return uint8_t(0xFF); });
            model.ClearLog();
            g_clocks.clear();
            SetMode(g.width, g.height, ULONG(g.rate));
            view0->MonitorLimits.Controller = USHORT(controller + 1);
            GTF_TIMING t{};
            ASSERT_TRUE(ComputeGtfTiming(g.width, g.height, g.rate, GTF_RATE_FIELD, 0, &t));
            EXPECT_EQ(ProgramCrtcTiming(view0, &t), 1u);
            const DecodedIga d = DecodeIga(model, controller);
            EXPECT_EQ(d.TotalPixels(), g.h[3]);
            EXPECT_EQ(d.Width(), g.width);
            EXPECT_EQ(d.HBlankStart * 8, g.width);
            EXPECT_EQ(d.HSyncStart * 8, g.h[1]);
            // The end fields are shorter than the values they come from. In the 1024 x 768 row,
            // 1192 / 8 = 149 reads back as 21 in five bits, the vertical sync end 772 as 4 in four
            // bits and the vertical blank end 800 as 32 in eight.
            EXPECT_EQ(d.HSyncEnd, (g.h[2] / 8) & 0x1F);
            EXPECT_EQ(d.HBlankEnd, (g.h[3] / 8 - row.k) & 0x3F) << "blank end offset";
            EXPECT_EQ(d.TotalLines(), g.v[3]);
            EXPECT_EQ(d.Height(), g.height);
            EXPECT_EQ(d.VBlankStart, g.height - 1);
            EXPECT_EQ(d.VBlankEnd, (g.v[3] - 2) & 0xFF);
            EXPECT_EQ(d.VSyncStart, g.v[1]);
            EXPECT_EQ(d.VSyncEnd, g.v[2] & 0xF);
            // Bits outside the named ones survive; CR35 comes back.
            const auto cr = model.Snapshot(file);
            EXPECT_EQ(cr[0x03] & 0xE0, 0xE0);
            // Bit 5 of CR09 is left out because it is bit 9 of the vertical blank start; in CR11
            // below, the low nibble is left out because it holds the vertical sync end.
            EXPECT_EQ(cr[0x09] & ~0x20 & 0xFF, 0xDF);
            EXPECT_EQ(cr[0x11] & 0xF0, 0xF0);
            EXPECT_EQ(cr[0x5D] & 0xE8, 0xE8);
            EXPECT_EQ(cr[0x5E] & 0xE8, 0xE8);
            EXPECT_EQ(cr[0x35], 0xFF);
            EXPECT_EQ(model.Snapshot(controller ? File::Cr : File::CrIga2)[0x00], 0xFF) << "other controller";
            ASSERT_EQ(g_clocks.size(), 1u);
            EXPECT_EQ(g_clocks[0].first, ULONG(controller + 1));
            // The clock is cut to whole MHz, 81.80 to 81, whereas the CRT adjustment rounds.
            EXPECT_EQ(g_clocks[0].second, ULONG(g.mhz));
            // The first controller is programmed without a write to SR26. For the second, 0x4F
            // selects its registers and 0x40 must follow at the end, or later accesses would still
            // go to the second set.
            const std::vector<uint8_t> selects = controller ? std::vector<uint8_t>{0x4F, 0x40} : std::vector<uint8_t>{};
            EXPECT_EQ(SequencerWords(), selects);
        }
}

TEST_F(CrtcTimingTest, GoldenBytesOf1024x768At75) {
    // From the steps by hand: total 170 - 5, display end 127, blank start 128, blank end 168 (bits 0-4 in CR03,
    // bit 5 in CR05 bit 7), sync start 135, sync end 149; vertical total 800, display end and blank start 767,
    // blank end 800, sync start 769, sync end 772.
    SetMode(1024, 768, 75);
    view0->MonitorLimits.Controller = 1;
    GTF_TIMING t{};
    ASSERT_TRUE(ComputeGtfTiming(1024, 768, 75, GTF_RATE_FIELD, 0, &t));
    ProgramCrtcTiming(view0, &t);
    // CR07 collects high bits: 800 and 769 have bits 8 and 9 set, 767 only bit 9, which together
    // give 0xE5. Bit 9 of the blank start goes to CR09 as 0x20. CR05 is 149 & 0x1F = 0x15 plus
    // 0x80 for bit 5 of the blank end 168.
    const std::pair<uint8_t, uint8_t> golden[] = {
        {0x00, 0xA5}, {0x01, 0x7F}, {0x02, 0x80}, {0x03, 0x08}, {0x04, 0x87}, {0x05, 0x95},
        {0x06, 0x20}, {0x07, 0xE5}, {0x09, 0x20}, {0x10, 0x01}, {0x11, 0x04}, {0x12, 0xFF},
        {0x15, 0xFF}, {0x16, 0x20}, {0x5D, 0x00}, {0x5E, 0x00}, {0x35, 0x00},
    };
    for (auto [index, value] : golden)
        EXPECT_EQ(model.Get(File::Cr, index), value) << "CR" << std::hex << int(index);
    EXPECT_EQ(g_clocks, (std::vector<std::pair<ULONG, ULONG>>{{1, 81}}));
}

// ReadMonitorRangeLimits has to run before each fit, since it stores the maxima and the controller
// number that FitModeToMonitorLimits works from.
TEST_F(CrtcTimingTest, FitsTheModeInsideTheMonitorLimits) {
    hw->ControllerRecords[0].Devices = DEVICE_CRT;
    SetMode(1024, 768, 85);
    OneModeEntry(1024, 768);
    // 85 Hz needs 68.6 kHz, above 60: the 60 kHz timing is programmed (74.8 Hz, 81.6 MHz set as 81).
    SetEdid(DEVICE_CRT, {{85, 60, 10}});
    ASSERT_EQ(ReadMonitorRangeLimits(view0, 0), 1u);
    EXPECT_EQ(view0->MonitorLimits.MaxVerticalRate, 85u);
    EXPECT_EQ(view0->MonitorLimits.MaxHorizontalRate, 60u);
    EXPECT_EQ(view0->MonitorLimits.MaxPixelClock, 10u);
    EXPECT_EQ(view0->MonitorLimits.Controller, 1);
    EXPECT_EQ(FitModeToMonitorLimits(view0, 0), 1u);
    EXPECT_EQ(g_clocks, (std::vector<std::pair<ULONG, ULONG>>{{1, 81}}));
    GTF_TIMING at60{};
    ComputeGtfTiming(1024, 768, 60, GTF_RATE_HORIZONTAL, 0, &at60);
    EXPECT_EQ(DecodeIga(model, 0).TotalPixels(), at60.HTotal * 8);
    EXPECT_EQ(DecodeIga(model, 0).TotalLines(), at60.VTotal);

    // A first descriptor without a pixel clock is passed over for the second.
    SetEdid(DEVICE_CRT, {{75, 70, 0}, {60, 50, 8}});
    ASSERT_EQ(ReadMonitorRangeLimits(view0, 0), 1u);
    EXPECT_EQ(view0->MonitorLimits.MaxVerticalRate, 60u);
    EXPECT_EQ(view0->MonitorLimits.MaxPixelClock, 8u);

    // No fit: every register as it was, no clock.
    SetEdid(DEVICE_CRT, {{50, 30, 2}});
    ASSERT_EQ(ReadMonitorRangeLimits(view0, 0), 1u);
    g_clocks.clear();
    // Removes the accesses of the successful fit above, so that an empty log can show that the
    // refused one touched no register.
    model.ClearLog();
    EXPECT_EQ(FitModeToMonitorLimits(view0, 0), 0u);
    EXPECT_TRUE(model.Log().empty());
    EXPECT_TRUE(g_clocks.empty());
    // The second argument is an index into the mode list, which holds one entry here, and not a
    // controller number.
    EXPECT_EQ(FitModeToMonitorLimits(view0, 1), 0u) << "an index past the list";
}

TEST_F(CrtcTimingTest, RangeLimitsFromUntrustedEdids) {
    hw->ControllerRecords[1].Devices = DEVICE_DVI;
    SetMode(1024, 768, 60);
    OneModeEntry(1024, 768);
    UCHAR* e = hw->DeviceRecords[__builtin_ctz(DEVICE_DVI)].Edid;
    // Every descriptor reads 0xFD: no usable limits.
    std::memset(e, 0xFD, 128);
    e[0] = 0;
    // The version has to be 1 and the frequency bit in byte 24 is set in 0xFD as well, so it is
    // the descriptors that decide the result.
    e[18] = 1;
    // Known values, to show what a failed read changes. The old maxima stay while Controller
    // becomes 1 + 1 = 2, so only the return value tells a caller whether the limits can be used.
    view0->MonitorLimits = {1, 2, 3, 0};
    EXPECT_EQ(ReadMonitorRangeLimits(view0, 1), 0u);
    EXPECT_EQ(view0->MonitorLimits.Controller, 2);
    EXPECT_EQ(view0->MonitorLimits.MaxVerticalRate, 1u) << "only the controller number is written";
    // A zero horizontal rate is not a usable descriptor.
    SetEdid(DEVICE_DVI, {{60, 0, 10}});
    EXPECT_EQ(ReadMonitorRangeLimits(view0, 1), 0u);
    // Another version, or no continuous frequencies.
    SetEdid(DEVICE_DVI, {{60, 60, 10}});
    e[18] = 2;
    EXPECT_EQ(ReadMonitorRangeLimits(view0, 1), 0u);
    // Back to version 1, so that the missing frequency bit is the one reason left for a refusal.
    e[18] = 1;
    e[24] = 0;
    EXPECT_EQ(ReadMonitorRangeLimits(view0, 1), 0u);
    // No device with an EDID on the controller.
    hw->ControllerRecords[1].Devices = DEVICE_TV;
    EXPECT_EQ(ReadMonitorRangeLimits(view0, 1), 0u);
    hw->ControllerRecords[1].Devices = DEVICE_DVI;
    EXPECT_EQ(EdidFirstPixelClock(view0, nullptr), 0u);
    e[18] = 2;
    EXPECT_EQ(EdidFirstPixelClock(view0, e), 0u);
    e[18] = 1;
    // The low byte comes first: 0x64 and 0x19 make 0x1964 = 6500, which in the EDID's units of 10
    // kHz is 65 MHz.
    e[54] = 0x64;
    e[55] = 0x19;
    EXPECT_EQ(EdidFirstPixelClock(view0, e), 0x1964u);

    // Random bytes: a plausible timing or none, never a fault (the sanitizers watch the conversions).
    std::mt19937 random(63);
    for (int i = 0; i < 2000; ++i) {
        for (int b = 0; b < 128; ++b)
            e[b] = UCHAR(random());
        // The bytes set from here on get the block past the header, version and frequency checks;
        // left random, most rounds would end there and never reach the fit.
        e[0] = 0;
        e[18] = 1;
        e[24] |= 1;
        e[57] = 0xFD; // the first descriptor is a range-limits one with random maxima
        e[54] = e[55] = e[56] = 0;
        g_clocks.clear();
        if (ReadMonitorRangeLimits(view0, 1) && FitModeToMonitorLimits(view0, 0)) {
            ASSERT_EQ(g_clocks.size(), 1u);
            // Compared in whole tens of MHz: a clock of 81 gives 8 and still passes a limit of 8.
            EXPECT_LE(g_clocks[0].second / 10, view0->MonitorLimits.MaxPixelClock);
        }
    }
}

// An axis that differs adds its own flag, and equal sizes give 0. MODE_OTHER_SHAPE joins them in
// the last row, where 1024 x 800 is narrower but taller than 1280 x 768; it is absent when both
// axes differ in the same direction.
TEST_F(CrtcTimingTest, CompareModeWithDeviceSize) {
    struct Row {
        ULONG w, h, deviceW, deviceH, flags;
    } rows[] = {
        {1280, 720, 1024, 768, 0x9800000},
        {1024, 768, 1024, 768, 0},
        {1280, 768, 1024, 768, MODE_WIDER},
        {800, 768, 1024, 768, MODE_NARROWER},
        {1024, 800, 1024, 768, MODE_TALLER},
        {1024, 600, 1024, 768, MODE_SHORTER},
        {1280, 1024, 1024, 768, MODE_WIDER | MODE_TALLER},
        {800, 600, 1024, 768, MODE_NARROWER | MODE_SHORTER},
        {1024, 800, 1280, 768, MODE_OTHER_SHAPE | MODE_NARROWER | MODE_TALLER},
    };
    for (const Row& r : rows) {
        SetMode(r.w, r.h, 60);
        EXPECT_EQ(CompareModeWithDeviceSize(view0, r.deviceW << 16 | r.deviceH), r.flags)
            << r.w << " x " << r.h << " against " << r.deviceW << " x " << r.deviceH;
    }
}

TEST_F(CrtcTimingTest, DeviceModeSizesAndDisplaySize) {
    SetMode(1280, 1024, 60);
    hw->DeviceRecords[__builtin_ctz(DEVICE_DVI)].MaxResolution = 1024u << 16 | 768;
    hw->DeviceRecords[__builtin_ctz(DEVICE_DVI2)].MaxResolution = 1600u << 16 | 1200;
    // A device shows the mode unless its maximum is smaller: DVI is cut to 1024 x 768, DVI2 with
    // 1600 x 1200 keeps 1280 x 1024, and so does the CRT, for which no maximum is set here.
    UpdateDeviceModeSizes(view0, DEVICE_CRT | DEVICE_DVI | DEVICE_DVI2);
    EXPECT_EQ(hw->DeviceRecords[__builtin_ctz(DEVICE_CRT)].ShownResolution, 1280u << 16 | 1024);
    EXPECT_EQ(hw->DeviceRecords[__builtin_ctz(DEVICE_DVI)].ShownResolution, 1024u << 16 | 768);
    EXPECT_EQ(hw->DeviceRecords[__builtin_ctz(DEVICE_DVI2)].ShownResolution, 1280u << 16 | 1024);

    // HDMI on the second controller: clamped to its maximum, both directions, through the field writers.
    hw->ControllerRecords[1].Devices = DEVICE_HDMI1;
    hw->DeviceRecords[__builtin_ctz(DEVICE_HDMI1)].MaxResolution = 1024u << 16 | 720;
    model.Set(File::CrIga2, 0x35, 0x30);
    // Bit 7 is set, which locks CR00 to CR07 with the horizontal display end among them. The lock
    // has to be opened for the write and closed again, so 0x85 is expected back below.
    model.Set(File::CrIga2, 0x11, 0x85);
    model.ClearLog();
    ApplyDeviceDisplaySize(view0, DEVICE_HDMI1, 0);
    const DecodedIga d = DecodeIga(model, 1);
    // The registers hold the last character and the last line, one less than the size. 1280 x 1024
    // is cut on both axes to 1024 x 720, which stores 127 and 719.
    EXPECT_EQ(d.HDisplayEnd + 1, 1024 / 8);
    EXPECT_EQ(d.VDisplayEnd + 1, 720);
    EXPECT_EQ(model.Get(File::CrIga2, 0x35), 0x30);
    EXPECT_EQ(model.Get(File::CrIga2, 0x11), 0x85);
    EXPECT_EQ(SequencerWords(), (std::vector<uint8_t>{0x4F, 0x40}));
    // A device no controller drives: nothing.
    model.ClearLog();
    ApplyDeviceDisplaySize(view0, DEVICE_DVI3, 0xC00000);
    EXPECT_TRUE(model.Log().empty());
}

} // namespace
} // namespace orx_test
