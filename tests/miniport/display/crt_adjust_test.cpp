// CRT position and size: moves between the porches read back through the CRTC decoder, the stored values and
// their registry names, refused moves, the controller a request reaches and the bounded retrace waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "support/iga_decoder.h"

namespace orx_test::crt_adjust_test {
namespace {

using plat::adapter::File;

// The hook is a plain function pointer without a context argument, so it records into this shared
// list, which the fixture empties. Selector 1 stands for the first controller, 2 for the second.
std::vector<std::pair<ULONG, ULONG>> g_clocks; // selector, MHz
ULONG RecordClock(VIEW_EXTENSION*, ULONG selector, ULONG mhz) {
    g_clocks.emplace_back(selector, mhz);
    return 0;
}

// Keeps the low byte of each character and stops at the terminator, which suits the ASCII value
// names compared here.
std::string Narrow(const WCHAR* text) {
    std::string s;
    while (*text)
        s.push_back(char(*text++));
    return s;
}

// A 1024 x 768 timing with room on both porches: horizontal total 170, front porch 12, sync 14, back porch 14
// (blank length 40 as read, k = 2); vertical total 802, front porch 4, sync 3, back porch 25.
GTF_TIMING RoomyTiming() {
    // HBackPorch runs from sync end to total, 170 - 154 = 16; the adjustment works with this less
    // k = 2, hence the 14 above.
    GTF_TIMING t{};
    t.HTotal = 170;
    t.HActive = 128;
    t.HSyncStart = 140;
    t.HSyncEnd = 154;
    t.HFrontPorch = 12;
    t.HSyncWidth = 14;
    t.HBackPorch = 16;
    t.VTotal = 802;
    t.VActive = 768;
    t.VSyncStart = 772;
    t.VSyncEnd = 775;
    t.VFrontPorch = 4;
    t.VSyncLines = 3;
    t.VBackPorch = 27;
    t.PixelClock = 102;
    return t;
}

// Tests start with the CRT on controller 0, position and size at their default of 50, and empty
// logs. Horizontal offsets from 50 count characters of 8 pixels, vertical ones lines; a larger
// horizontal position moves the sync start earlier.
class CrtAdjustTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        g_clocks.clear();
        // Has to be in place before UseCrtOn, which programs a timing and so sets a clock.
        view0->DisplayHwOps.pfnSetClockFrequency = RecordClock;
        view0->CurrentMode.Request = {32, 1024, 768, 0, 75, 0};
        model.SetRetraceScript({plat::adapter::StatusScript::Toggle, 3, 2});
        UseCrtOn(0);
    }
    // The CRT on one controller (the other drives a DVI), with the roomy timing programmed and the state reset.
    void UseCrtOn(ULONG controller) {
        hw->ControllerRecords[controller].Devices = DEVICE_CRT;
        // The ^ 1 finds the other controller, so only 0 and 1 may be passed.
        hw->ControllerRecords[controller ^ 1].Devices = DEVICE_DVI;
        // ProgramCrtcTiming takes its target from this one-based number, not from an argument.
        view0->MonitorLimits.Controller = USHORT(controller + 1);
        const GTF_TIMING t = RoomyTiming();
        ProgramCrtcTiming(view0, &t);
        ResetCrtAdjustment(view0, controller);
        base = DecodeIga(model, int(controller));
        // Drops the clock and the registry writes of the set-up, so that what a test finds comes
        // from its own requests.
        g_clocks.clear();
        plat::reg::ClearWriteLog();
    }
    // The codes the tests expect: 1 for a request carried out, 0 for refused values, 2 for a
    // request that is not supported in the present state.
    ULONG Request(ULONG type, ULONG controller, LONG first, LONG second, CRT_ADJUST_RESULT* result = nullptr) {
        CRT_ADJUST_REQUEST r{type, 0, controller, first, second};
        CRT_ADJUST_RESULT scratch{};
        return HandleCrtAdjustRequest(view0, &r, result ? result : &scratch);
    }
    // Calls GetCrtPosition directly, without the dispatcher's choice of controller, so the index
    // here is the real one.
    std::pair<LONG, LONG> Position(ULONG controller) {
        CRT_ADJUST_REQUEST r{CRT_ADJUST_GET_POSITION, 0, controller, 0, 0};
        CRT_ADJUST_RESULT out{};
        EXPECT_EQ(GetCrtPosition(view0, &r, &out), 1u);
        return {out.Words[0], out.Words[1]};
    }
    DecodedIga base{};
};

// Size 52 takes 2 characters from each porch and leaves 10 in front, which position 60 then uses
// up. Positions are absolute: after 55, a request for 60 puts the sync 10 before the sized start,
// not 15.
TEST_F(CrtAdjustTest, PositionStepsAndResetReappliesTheSize) {
    ASSERT_EQ(Request(CRT_ADJUST_SET_SIZE, 0, 52, 50), 1u);
    DecodedIga d = DecodeIga(model, 0);
    EXPECT_EQ(d.HTotal, base.HTotal - 4) << "two off each porch";
    EXPECT_EQ(d.HSyncStart, base.HSyncStart - 2);
    const DecodedIga sized = d;

    ASSERT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 55, 50), 1u);
    d = DecodeIga(model, 0);
    EXPECT_EQ(d.HSyncStart, sized.HSyncStart - 5);
    EXPECT_EQ(d.HTotal, sized.HTotal) << "a move keeps the total";
    ASSERT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 60, 50), 1u);
    d = DecodeIga(model, 0);
    EXPECT_EQ(d.HSyncStart, sized.HSyncStart - 10);
    // The register holds five bits of the sync end: 154 - 2 - 10 = 142 reads back as 14.
    EXPECT_EQ(d.HSyncEnd, (sized.HSyncEnd - 10) & 0x1F);
    EXPECT_EQ(Position(0), (std::pair<LONG, LONG>{60, 50}));

    // -1 on both axes resets the position and keeps the size, so the horizontal values are
    // compared with sized, not with base.
    ASSERT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, -1, -1), 1u);
    d = DecodeIga(model, 0);
    EXPECT_EQ(d.HSyncStart, sized.HSyncStart);
    EXPECT_EQ(d.HTotal, sized.HTotal);
    EXPECT_EQ(d.VTotal, base.VTotal);
    EXPECT_EQ(Position(0), (std::pair<LONG, LONG>{50, 50}));
    // Each stored pair went to the registry: position 50/50 last.
    const auto value = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, "TzCRT.IGA1.1024_768_75.POSI");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->data.size(), 4u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(value->data.data()), 50u << 16 | 50);
    // The pixel clock follows the totals: (170 - 4) x 8 x 802 x 75.
    ASSERT_FALSE(g_clocks.empty());
    // 79,879,200 Hz rounds to 80 MHz. The first entry belongs to the size change.
    EXPECT_EQ(g_clocks.front(), (std::pair<ULONG, ULONG>{1, (166u * 8 * 802 * 75 + 500000) / 1000000}));
}

TEST_F(CrtAdjustTest, RefusedMoveLeavesRegistersValuesAndRegistry) {
    const auto before = model.Snapshot(File::Cr);
    // 63 asks for 13 out of a front porch of 12.
    EXPECT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 63, 50), 0u);
    const auto after = model.Snapshot(File::Cr);
    for (uint8_t index : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x10, 0x12, 0x15, 0x16, 0x5D, 0x5E})
        EXPECT_EQ(after[index], before[index]) << "CR" << std::hex << int(index);
    // CR11 is compared in parts: the sync end in its low nibble must be unchanged, while bit 7,
    // the write lock over CR00 to CR07, must be set whatever it was before.
    EXPECT_EQ(after[0x11] & 0x0F, before[0x11] & 0x0F);
    EXPECT_EQ(after[0x11] & 0x80, 0x80) << "locked again";
    EXPECT_EQ(after[0x35], 0x30);
    EXPECT_EQ(model.Get(File::Sr, 0x26) & 0x0F, 0);
    EXPECT_EQ(Position(0), (std::pair<LONG, LONG>{50, 50}));
    EXPECT_TRUE(plat::reg::WriteLog().empty());
    EXPECT_TRUE(g_clocks.empty());
    // The vertical axis: a move down by more than its front porch (4) is refused too, with nothing written.
    EXPECT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 50, 55), 0u);
    EXPECT_EQ(model.Snapshot(File::Cr)[0x10], before[0x10]);
}

TEST_F(CrtAdjustTest, StoredValuesLoadWithinTheWindow) {
    const CRT_ADJUST_KEY key{1024, 768, 75, 0};
    // The stored value has the horizontal position in its high word and the vertical one in its
    // low word. The window of 38 to 62 applies to each half by itself: 64 falls back to 50 while
    // the 38 beside it is kept.
    struct Row {
        ULONG stored;
        LONG h, v;
    } rows[] = {{62u << 16 | 38, 62, 38}, {64u << 16 | 38, 50, 38}, {50u << 16 | 37, 50, 50}};
    for (const Row& r : rows) {
        PreloadDword("TzCRT.IGA1.1024_768_75.POSI", r.stored);
        // Drops the previous row's position, so that a value outside the window has to show the
        // default and not a leftover.
        ResetCrtAdjustment(view0, 0);
        LoadCrtAdjustment(view0, &key);
        EXPECT_EQ(Position(0), (std::pair<LONG, LONG>{r.h, r.v})) << std::hex << r.stored;
        EXPECT_EQ(DecodeIga(model, 0).HSyncStart, base.HSyncStart - (r.h - 50));
        RestoreSavedTiming(view0, 0);
    }
    // A value of another length is not a DWORD: the defaults.
    PreloadBytes("TzCRT.IGA1.1024_768_75.POSI", {0x26, 0x00, 0x3E});
    // Padded to four bytes the position would read 62 and 38, and cut to four the size would read
    // 52 and 52. Both would be accepted, so only the length can turn them down.
    PreloadBytes("TzCRT.IGA1.1024_768_75.SIZE", {0x34, 0x00, 0x34, 0x00, 0x00});
    ResetCrtAdjustment(view0, 0);
    LoadCrtAdjustment(view0, &key);
    EXPECT_EQ(Position(0), (std::pair<LONG, LONG>{50, 50}));
    EXPECT_EQ(hw->CrtAdjust[0].HorizontalSize, 50);
}

// The blank length is sync plus both porches. 33 + 10 + 20 = 63 gives an offset of 2 and a total
// of 193; one character more gives 5 and 197, so the total grows by 4.
TEST_F(CrtAdjustTest, BlankEndOffsetFollowsTheAdjustedBlankLength) {
    for (auto [backPorch, k] : {std::pair{20, 2}, std::pair{21, 5}}) {
        CRTC_HTIMING t{};
        t.DisplayEnd = 128;
        t.BlankStart = 128;
        t.SyncWidth = 33;
        t.FrontPorch = 10;
        t.BackPorch = backPorch;
        ASSERT_EQ(AdjustHorizontalTiming(&t, 0, 0), 1u);
        EXPECT_EQ(t.BlankLength, 43 + backPorch);
        EXPECT_EQ(t.BlankEndOffset, k);
        EXPECT_EQ(t.Total, k + 128 + t.BlankLength);
        EXPECT_EQ(t.SyncStart, 138);
    }
    CRTC_HTIMING t{};
    t.FrontPorch = 3;
    t.BackPorch = 3;
    // An offset of 4 does not fit into porches of 3, and the refusal must come before any field is
    // stored.
    const CRTC_HTIMING copy = t;
    EXPECT_EQ(AdjustHorizontalTiming(&t, 0, 4), 0u);
    EXPECT_EQ(std::memcmp(&t, &copy, sizeof t), 0);
    CRTC_VTIMING v{};
    v.FrontPorch = -1;
    EXPECT_EQ(AdjustVerticalTiming(&v, 0, 0), 0u);
}

TEST_F(CrtAdjustTest, ValueNames) {
    WCHAR name[CRT_VALUE_NAME_CHARS];
    CRT_ADJUST_KEY key{800, 600, 75, 0};
    BuildCrtSizeValueName(view0, &key, name);
    EXPECT_EQ(Narrow(name), "TzCRT.IGA1.800_600_75.SIZE");
    key = {1024, 768, 85, 0};
    BuildCrtPositionValueName(view0, &key, name);
    EXPECT_EQ(Narrow(name), "TzCRT.IGA1.1024_768_85.POSI");
    // With a CRT on both controllers, index 1 gives IGA2. A CRT alone on the second controller is
    // stored under IGA1, as RequestForControllerZeroReachesTheOnlyCrt shows.
    hw->ControllerRecords[1].Devices = DEVICE_CRT2;
    key = {800, 600, 75, 1};
    BuildCrtSizeValueName(view0, &key, name);
    EXPECT_EQ(Narrow(name), "TzCRT.IGA2.800_600_75.SIZE");
    key = {0, 65535, 123456, 0};
    BuildCrtSizeValueName(view0, &key, name);
    EXPECT_EQ(Narrow(name), "TzCRT.IGA1._5535_3456.SIZE") << "no digit for 0, four places at most";
}

// Appending a number: its decimal digits (four at most, no leading zeros, none for 0) behind what the buffer
// holds, no terminator written, and their count.
TEST(AppendDecimalString, DigitsBehindTheTextAndTheirCount) {
    struct Case {
        ULONG value;
        const char16_t* digits;
    };
    // The last four digits are kept and then lose their leading zeros: 10000 leaves 0000 and so
    // nothing, 100075 leaves 0075 and so 75.
    const Case cases[] = {{0, u""},        {7, u"7"},    {60, u"60"},      {1024, u"1024"},
                          {9999, u"9999"}, {10000, u""}, {12345, u"2345"}, {100075, u"75"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WCHAR buffer[16];
        // The '#' marks places not written to. The first digit replaces the terminator behind the
        // 'x', so the caller has to end the string itself; without digits the old terminator
        // stays.
        std::fill(std::begin(buffer), std::end(buffer), WCHAR{u'#'});
        buffer[0] = u'x';
        buffer[1] = 0;
        const std::u16string want = c.digits;
        EXPECT_EQ(AppendDecimalString(buffer, c.value), want.size());
        EXPECT_EQ(std::u16string(buffer + 1, buffer + 1 + want.size()), want);
        EXPECT_EQ(buffer[1 + want.size()], want.empty() ? WCHAR{0} : WCHAR{u'#'}) << "no terminator of its own";
    }
}

TEST_F(CrtAdjustTest, RequestForControllerZeroReachesTheOnlyCrt) {
    UseCrtOn(1);
    // CR04 holds the sync start, so an unchanged value shows that the move did not land on the
    // first controller.
    const auto first = model.Snapshot(File::Cr);
    EXPECT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 55, 50), 1u);
    EXPECT_EQ(Position(1), (std::pair<LONG, LONG>{55, 50}));
    EXPECT_EQ(DecodeIga(model, 1).HSyncStart, base.HSyncStart - 5);
    EXPECT_EQ(model.Snapshot(File::Cr)[0x04], first[0x04]);
    EXPECT_EQ(model.Get(File::Sr, 0x26) & 0x0F, 0) << "the first controller selected again";
    ASSERT_FALSE(g_clocks.empty());
    EXPECT_EQ(g_clocks.back().first, 2u);
    EXPECT_TRUE(plat::reg::GetValue(plat::reg::kAdapterDeviceKey, "TzCRT.IGA1.1024_768_75.POSI").has_value());
}

TEST_F(CrtAdjustTest, UnsupportedRequests) {
    CRT_ADJUST_RESULT out{};
    hw->ControllerRecords[1].Devices = DEVICE_CRT2; // both drive a CRT: the index counts
    ResetCrtAdjustment(view0, 1);
    EXPECT_EQ(Request(CRT_ADJUST_GET_POSITION, 2, 0, 0), 2u);
    EXPECT_EQ(Request(99, 0, 0, 0), 2u);
    EXPECT_EQ(Request(CRT_ADJUST_GET_POSITION, 1, 0, 0, &out), 1u);
    hw->DualViewEnabled = 1;
    EXPECT_EQ(Request(CRT_ADJUST_GET_POSITION, 0, 0, 0), 2u);
    // Back to 0 before the state is cleared, so that the next 2 cannot come from dual view.
    hw->DualViewEnabled = 0;
    ClearCrtAdjustment(view0);
    EXPECT_EQ(Request(CRT_ADJUST_GET_POSITION, 0, 0, 0), 2u) << "no state";
    hw->ControllerRecords[0].Devices = hw->ControllerRecords[1].Devices = DEVICE_DVI;
    EXPECT_EQ(Request(CRT_ADJUST_GET_POSITION, 0, 0, 0), 2u) << "no CRT";
}

// The second value picks the axis, 1 horizontal and 8 vertical. The back porch sets the lower end
// and the front porch the upper, at most 12 either way: 25 and 4 lines give 38 to 54.
TEST_F(CrtAdjustTest, RangeAndCapabilities) {
    CRT_ADJUST_RESULT out{};
    EXPECT_EQ(Request(CRT_ADJUST_RANGE, 0, 0, 1, &out), 1u);
    EXPECT_EQ(out.Words[0], 50 - 12) << "back porch 14, at most 12";
    EXPECT_EQ(out.Words[1], 50 + 12);
    EXPECT_EQ(out.Words[2], 1);
    EXPECT_EQ(Request(CRT_ADJUST_RANGE, 0, 0, 8, &out), 1u);
    EXPECT_EQ(out.Words[0], 50 - 12) << "vertical back porch 25";
    EXPECT_EQ(out.Words[1], 50 + 4) << "vertical front porch 4";
    // Axis 3 is answered with 1 and zeros, which replace the 38 and 54 of the call before; a
    // nonzero first value is refused with 0.
    EXPECT_EQ(Request(CRT_ADJUST_RANGE, 0, 0, 3, &out), 1u);
    EXPECT_EQ(out.Words[0], 0);
    EXPECT_EQ(out.Words[1], 0);
    EXPECT_EQ(Request(CRT_ADJUST_RANGE, 0, 1, 1, &out), 0u);
    out = {};
    EXPECT_EQ(Request(CRT_ADJUST_CAPS, 0, 0, 0, &out), 1u);
    EXPECT_EQ(out.Words[0], 1);
    EXPECT_EQ(out.Words[1], 15);
    EXPECT_EQ(out.Words[3], 1) << "no EDID read";
}

TEST_F(CrtAdjustTest, RetraceThatNeverComesEndsTheBracketWithinTheBound) {
    model.SetRetraceScript({plat::adapter::StatusScript::StuckLow});
    model.Set(File::Cr, 0x71, 0x00);
    // Ticks are compared directly with a limit in 100 ns units, which needs a 10 MHz counter; the
    // slack of 10000 is then 1 ms.
    const LONGLONG start = KeQueryPerformanceCounter(nullptr).QuadPart;
    EXPECT_EQ(Request(CRT_ADJUST_SET_POSITION, 0, 52, 50), 1u);
    const LONGLONG elapsed = KeQueryPerformanceCounter(nullptr).QuadPart - start;
    // Two waits, each giving up after one bounded phase.
    EXPECT_GE(elapsed, 2 * RETRACE_WAIT_LIMIT_100NS);
    EXPECT_LE(elapsed, 4 * RETRACE_WAIT_LIMIT_100NS + 10000);
    const auto writes = model.WritesTo(File::Cr, 0x71);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], 0x02) << "the latch is written anyway";
    EXPECT_EQ(writes.back(), 0x00);
    EXPECT_FALSE(WaitForVerticalRetrace(view0));
    // Once the status bit toggles again the wait succeeds, so an earlier timeout must not be
    // remembered.
    model.SetRetraceScript({plat::adapter::StatusScript::Toggle, 3, 2});
    EXPECT_TRUE(WaitForVerticalRetrace(view0));
}

} // namespace
} // namespace orx_test::crt_adjust_test
