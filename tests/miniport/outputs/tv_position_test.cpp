// TV contraction and position against the registry stand-in, with recording display hardware operations: the
// controller's timing words through the four rotations, the symmetric position range, position requests (both
// direction flags, the scaler path's signed halvings, refusals that change nothing), the value names and packing,
// and stored levels out of range.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/registry/registry.h"
#include "support/kernel_fixture.h"

namespace {

// Runs the TV position and contraction routines on one view and hardware extension whose encoder
// operations are replaced by doubles. Each double appends its name to a shared log, and two more
// globals set the range and the overscan status that the doubles hand back. A test fills the TV
// settings record, makes the call, then compares the record, the controller's output, the
// operation log and the registry. The globals and both logs outlive a single call, so the fixture
// resets the globals before each test and the tests clear a log again where they need a fresh
// count.
std::vector<std::string> g_tvPositionOps;
TV_POSITION_RANGE g_range{};
// Shared by the set and get doubles; a nonzero value plays a failed overscan call.
ULONG g_tvPositionOverscanStatus = 0;

// Stands in for the encoder reporting its range: the raw g_range lands in the TV record, and
// TvUpdatePositionRange then works on it.
void ProgramTvEncoderDouble(VIEW_EXTENSION* view) {
    g_tvPositionOps.push_back("ProgramTvEncoder");
    view->HwDeviceExtension->DeviceSettings[DEVICE_SETTINGS_TV].PositionRange = g_range;
}
void RestoreEncoderDouble(VIEW_EXTENSION*) {
    g_tvPositionOps.push_back("RestoreTvEncoderRegisters");
}
ULONG SaveEncoderDouble(VIEW_EXTENSION*) {
    g_tvPositionOps.push_back("SaveTvEncoderRegisters");
    return 0;
}
ULONG SetOverscanDouble(VIEW_EXTENSION*) {
    g_tvPositionOps.push_back("SetTvOverscan");
    return g_tvPositionOverscanStatus;
}
// The request number goes into the log entry, so a test can tell which query was made and not just
// that one was.
ULONG GetOverscanDouble(VIEW_EXTENSION*, UCHAR request, ULONG) {
    g_tvPositionOps.push_back("GetTvOverscan " + std::to_string(request));
    return g_tvPositionOverscanStatus;
}

// Width in the high 16 bits, height in the low: 640x480 gives 0x028001E0. The height must stay
// below 65536 or it would spill into the width.
constexpr ULONG TvPositionMode(ULONG w, ULONG h) {
    return w << 16 | h;
}

class TvPositionTest : public orx_test::KernelTest {
protected:
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    std::unique_ptr<plat::dxgk::AdapterCallbacks> callbacks;
    DEVICE_SETTINGS_RECORD* tv = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        g_tvPositionOps.clear();
        g_range = {};
        g_tvPositionOverscanStatus = 0;
        callbacks = std::make_unique<plat::dxgk::AdapterCallbacks>();
        view->DxgkInterface = callbacks->Interface();
        view->HwDeviceExtension = hw.get();
        hw->OwnerView = view.get();
        // Without the TV bit here TvUpdatePositionRange leaves the encoder alone, which the range
        // test checks by switching to DEVICE_CRT.
        hw->ActiveDevices = DEVICE_TV;
        hw->ControllerRecords[0].Devices = DEVICE_TV;
        view->ModeStateByte = 1;
        view->DisplayHwOps.pfnProgramTvEncoder = ProgramTvEncoderDouble;
        view->DisplayHwOps.pfnRestoreTvEncoderRegisters = RestoreEncoderDouble;
        view->DisplayHwOps.pfnSaveTvEncoderRegisters = SaveEncoderDouble;
        view->DisplayHwOps.pfnSetTvOverscan = SetOverscanDouble;
        view->DisplayHwOps.pfnGetTvOverscan = GetOverscanDouble;
        tv = &hw->DeviceSettings[DEVICE_SETTINGS_TV];
        tv->Kind = DEVICE_SETTINGS_TV;
        tv->Resolution = TvPositionMode(640, 480);
        // The desktop size differs from the 640x480 output on purpose of the names: the shrink
        // factor's value name holds both sizes, and equal ones could not be told apart.
        view->CurrentMode.Request.Width = 1024;
        view->CurrentMode.Request.Height = 768;
    }
    // A missing value and one that is not four bytes long both give nullopt, which compares
    // unequal to any number, so the expectation fails instead of reading short data.
    static std::optional<uint32_t> Stored(const std::string& name) {
        const auto v = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, v->data.data(), 4);
        return value;
    }
    // Names come in the order of writing and repeat if a value is written twice, so comparing the
    // whole list also proves the number of writes.
    static std::vector<std::string> WrittenNames() {
        std::vector<std::string> names;
        for (const plat::reg::WriteRecord& w : plat::reg::WriteLog())
            names.push_back(w.name);
        return names;
    }
    // A fitted record for the position requests: range {20, 25, 30} x {6, 8, 10}, steps 10.5 and 7.5.
    void FittedForRequests() {
        tv->ModeWidth = 800, tv->ModeHeight = 600;
        // Fractional steps make the truncation visible: two levels are 21.0, one level is 7.5 and
        // counts as 7.
        tv->HorizontalStep = 10.5f, tv->VerticalStep = 7.5f;
        tv->PositionRange = {20, 25, 30, 6, 8, 10};
        TV_CONTRACTION_SET& s = tv->ShrinkContraction;
        s.MaximumHorizontalLevel = 8, s.HorizontalLevel = 6; // two free levels
        s.MaximumVerticalLevel = 8, s.VerticalLevel = 7;     // one
    }
};

TEST_F(TvPositionTest, TimingWordsFollowTheRotation) {
    DISPLAY_CONTROLLER_RECORD& c = hw->ControllerRecords[0];
    tv->ModeWidth = 800, tv->ModeHeight = 600, tv->FullWidth = 760; // half the margin: 20
    tv->HorizontalStep = 10.0f, tv->VerticalStep = 6.0f;
    // Horizontal size: 600 + 8 * 10 = 680. Vertical: 450 + 30 * 6 = 630, which is cut to the
    // mode's 600.
    tv->HorizontalBase = 600, tv->VerticalBase = 450;
    tv->ShrinkContraction.HorizontalLevel = 8;
    tv->ShrinkContraction.VerticalLevel = 30; // 630 lines: more than the mode
    tv->HorizontalPositionLevel = 3, tv->HorizontalRemaining = 5;
    tv->VerticalPositionLevel = 4, tv->VerticalRemaining = 2;
    tv->OutputTiming = 0x03200258;

    TvComputeOverscanTiming(view.get(), &c.Output);
    EXPECT_EQ(c.TvTiming[0], 0u) << "nothing while the controller's scaler is off";
    EXPECT_EQ(c.Output.Flags, 0u);

    c.Output.ScaledOutput = 1;
    // Pairs (0,1) to (6,7) unrotated; words 8 and 9 from h level 15/2+20, h remaining 25+20... per rotation.
    const ULONG straight[8] = {680, 600, 35, 12, 800, 600, 800, 600};
    // Left and right offsets are 3 * 10 / 2 + 20 = 35 and 5 * 10 / 2 + 20 = 45; top and bottom are
    // 4 * 6 / 2 = 12 and 2 * 6 / 2 = 6. Each quarter turn picks the next pair of neighbouring
    // edges, and the odd turns put the vertical one first.
    const ULONG words89[4][2] = {{35, 12}, {12, 45}, {45, 6}, {6, 35}};
    for (ULONG rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE(rotation);
        view->Rotation = rotation;
        // Cleared on each pass, so the two flags checked below must come from this call and not
        // from the previous rotation.
        c.Output.Flags = 0;
        TvComputeOverscanTiming(view.get(), &c.Output);
        const bool turned = rotation % 2 == 1;
        // For a quarter or three-quarter turn, i ^ 1 swaps the two words within each pair: word 0
        // is then 600 and word 1 is 680.
        for (ULONG i = 0; i < 8; ++i)
            EXPECT_EQ(c.TvTiming[i], straight[turned ? (i ^ 1) : i]) << "word " << i;
        EXPECT_EQ(c.TvTiming[8], words89[rotation][0]);
        EXPECT_EQ(c.TvTiming[9], words89[rotation][1]);
        EXPECT_EQ(c.Output.Flags, OUTPUT_TV_TIMING_VALID | OUTPUT_TV_TIMING_SET);
    }
}

TEST_F(TvPositionTest, RangesBecomeSymmetricAndAStrayPositionTakesTheDefault) {
    // The smaller distance from the default wins on both sides. Horizontal distances are 15 and 5,
    // so the minimum rises to 25 - 5 = 20; vertical ones are 8 and 2, so it rises to 8 - 2 = 6.
    g_range = {10, 25, 30, 0, 8, 10};
    tv->HorizontalPosition = 35, tv->VerticalPosition = 7;
    TvUpdatePositionRange(view.get(), DEVICE_SETTINGS_TV);
    const TV_POSITION_RANGE& r = tv->PositionRange;
    EXPECT_EQ((std::vector<ULONG>{r.HorizontalMinimum, r.HorizontalDefault, r.HorizontalMaximum}),
              (std::vector<ULONG>{20, 25, 30}));
    EXPECT_EQ((std::vector<ULONG>{r.VerticalMinimum, r.VerticalDefault, r.VerticalMaximum}),
              (std::vector<ULONG>{6, 8, 10}));
    EXPECT_EQ(tv->HorizontalPosition, 25u);
    EXPECT_EQ(tv->VerticalPosition, 7u) << "inside its range";

    // The first update has already logged the encoder call, so the log must be emptied before the
    // check for no call.
    g_tvPositionOps.clear();
    hw->ActiveDevices = DEVICE_CRT;
    TvUpdatePositionRange(view.get(), DEVICE_SETTINGS_TV);
    EXPECT_TRUE(g_tvPositionOps.empty()) << "no TV in the active devices";
}

TEST_F(TvPositionTest, PositionRequests) {
    struct Row {
        const char* name;
        bool scaler;
        ULONG hDirection, vDirection;
        LONG h, v;
        ULONG result, hPosition, vPosition, hCentre, vCentre;
    };
    // The two direction flags have opposite senses. Horizontal 1 counts down from the maximum (30
    // - 4 = 26) and 0 up from the minimum (20 + 4 = 24); vertical 1 counts up (6 + 1 = 7) and 0
    // down (10 - 1 = 9). In the rows with result 0 the remaining numbers are not compared.
    const Row rows[] = {
        {"down from the maximum, up from the minimum", false, 1, 1, 4, 1, 1, 26, 7, 0, 0},
        {"up from the minimum, down from the maximum", false, 0, 0, 4, 1, 1, 24, 9, 0, 0},
        {"the edge of both ranges", false, 0, 1, 10, 4, 1, 30, 10, 0, 0},
        {"negative amounts clamp to 0", false, 0, 1, -5, INT_MIN, 1, 20, 6, 0, 0},
        {"horizontal beyond the range", false, 0, 0, 11, 0, 0, 0, 0, 0, 0},
        {"vertical near the 32-bit limit", false, 0, 0, 0, INT_MAX, 0, 0, 0, 0, 0},
        // Scaler: g = 2, t = 1. dh = -2: trunc(-21.0) / 2 = -10 toward zero (floor would give -11); dv = 1: 7 / 2.
        {"scaler, negative dh", true, 0, 0, 0, 0, 1, 20, 10, 390, 303},
        // H = 14: u = 10, l = 4, dh = 2: 21 / 2 = 10.
        {"scaler, the free levels taken", true, 0, 0, 14, 0, 1, 30, 10, 410, 303},
        {"scaler, beyond c + 2g", true, 0, 0, 15, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FittedForRequests();
        tv->HorizontalPosition = tv->VerticalPosition = 0;
        tv->HorizontalCentre = tv->VerticalCentre = 0;
        tv->HorizontalDirection = row.hDirection, tv->VerticalDirection = row.vDirection;
        hw->ControllerRecords[0].Output = {};
        // With the scaler on, the free levels widen the travel at both ends: horizontally 10 + 2 *
        // 2 = 14 is the last amount taken. The amount less the 2 free levels is clamped to 0..10
        // for the position, and the excess moves the centre away from 400: amount 14 gives
        // position 30, excess 2 and centre 410, amount 0 gives 20 and 390. Vertically, amount 0
        // from the maximum leaves an excess of one level, 300 + 3 = 303.
        hw->ControllerRecords[0].Output.ScaledOutput = row.scaler ? 1 : 0;
        g_tvPositionOps.clear();
        plat::reg::ClearWriteLog();
        // Copied after the whole setup, so a difference found later can only come from the request
        // itself.
        const DEVICE_SETTINGS_RECORD before = *tv;
        const TV_POSITION_AMOUNTS amounts{row.h, row.v};
        ASSERT_EQ(TvAdjustPosition(view.get(), &amounts, tv), row.result);
        if (row.result == 0) {
            EXPECT_EQ(std::memcmp(&before, tv, sizeof before), 0) << "the record is unchanged";
            EXPECT_TRUE(g_tvPositionOps.empty()) << "no register written";
            EXPECT_TRUE(plat::reg::WriteLog().empty());
            EXPECT_EQ(hw->ControllerRecords[0].Output.Flags, 0u);
            continue;
        }
        EXPECT_EQ(tv->HorizontalPosition, row.hPosition);
        EXPECT_EQ(tv->VerticalPosition, row.vPosition);
        // The whole log is compared: an accepted request restores the encoder registers once and
        // does not program the encoder anew.
        EXPECT_EQ(g_tvPositionOps, std::vector<std::string>{"RestoreTvEncoderRegisters"});
        // Horizontal goes in the high half, so the first row stores 26 << 16 | 7.
        EXPECT_EQ(Stored("PositionTVNTSC640.480"), row.hPosition << 16 | row.vPosition);
        if (row.scaler) {
            EXPECT_EQ(tv->HorizontalCentre, row.hCentre);
            EXPECT_EQ(tv->VerticalCentre, row.vCentre);
            // Masked, so all bits of OUTPUT_TV_SET_UP are required while other flags may be set as
            // well.
            EXPECT_EQ(hw->ControllerRecords[0].Output.Flags & OUTPUT_TV_SET_UP, OUTPUT_TV_SET_UP);
            // The centre has a value of its own beside the plain position, and its name carries no
            // desktop size, unlike the shrink factor's.
            EXPECT_EQ(Stored("PositionTVNTSC640.480Shrinked"), row.hCentre << 16 | row.vCentre);
        }
    }
}

TEST_F(TvPositionTest, NoRequestIsTakenBeforeTheFit) {
    // A usable range alone is not enough: the steps are still 0, and the request must be refused
    // before any encoder operation.
    tv->PositionRange = {20, 25, 30, 6, 8, 10};
    const TV_POSITION_AMOUNTS amounts{1, 1};
    EXPECT_EQ(TvAdjustPosition(view.get(), &amounts, tv), 0u) << "steps of 0";
    EXPECT_TRUE(g_tvPositionOps.empty());
}

TEST_F(TvPositionTest, ValueNames) {
    struct Row {
        const char* name;
        ULONG kind, standard, output, shrink;
        const char* written;
    };
    // The rows sit on the edges of the standards: 0 and 1 are NTSC, 2 to 7 PAL, and 8 adds no
    // name. For HDTV the standard is ignored, so 2 does not add PAL there.
    const Row rows[] = {
        {"NTSC", DEVICE_SETTINGS_TV, 0, TvPositionMode(640, 480), 0, "ContractionStatusTVNTSC640.480"},
        {"NTSC-M", DEVICE_SETTINGS_TV, 1, TvPositionMode(800, 600), 0, "ContractionStatusTVNTSC800.600"},
        {"PAL", DEVICE_SETTINGS_TV, 2, TvPositionMode(640, 480), 0, "ContractionStatusTVPAL640.480"},
        {"last PAL", DEVICE_SETTINGS_TV, 7, TvPositionMode(720, 576), 0, "ContractionStatusTVPAL720.576"},
        {"no standard name", DEVICE_SETTINGS_TV, 8, TvPositionMode(640, 480), 0, "ContractionStatusTV640.480"},
        {"HDTV", DEVICE_SETTINGS_HDTV, 2, TvPositionMode(1280, 720), 0, "ContractionStatusHDTV1280.720"},
        {"status has no desktop size", DEVICE_SETTINGS_TV, 0, TvPositionMode(640, 480), 1,
         "ContractionStatusTVNTSC640.480"},
    };
    hw->SourceProgramming = 1; // only the write
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[row.kind];
        r.Kind = row.kind, r.TvType = row.standard, r.Resolution = row.output, r.ShrinkFlag = row.shrink;
        plat::reg::ClearWriteLog();
        EXPECT_EQ(TvSetContractionStatus(view.get(), &r), 0u);
        EXPECT_EQ(WrittenNames(), std::vector<std::string>{row.written});
    }
}

TEST_F(TvPositionTest, FactorAndPositionPacking) {
    // Shrink mode: the factor carries the desktop size and "Shrinked"; v << 16 | h.
    tv->ShrinkFlag = 1;
    // Different levels, so that swapped halves would show: the vertical 5 belongs in the high
    // half, the opposite order to a stored position.
    tv->ShrinkContraction.HorizontalLevel = 3, tv->ShrinkContraction.VerticalLevel = 5;
    EXPECT_EQ(TvSetContractionFactor(view.get(), tv), 0u);
    EXPECT_EQ(Stored("ContractionFactorTVNTSC640.4801024.768Shrinked"), 5u << 16 | 3u);

    tv->ShrinkFlag = 0;
    tv->HorizontalPosition = 0x1A, tv->VerticalPosition = 0x2B;
    EXPECT_EQ(TvSetPosition(view.get(), tv), 0u);
    EXPECT_EQ(Stored("PositionTVNTSC640.480"), 0x1Au << 16 | 0x2Bu);
}

TEST_F(TvPositionTest, StoredFactorOutOfRangeLoadsTheDefaults) {
    struct Row {
        const char* name;
        ULONG shrink, stored, h, v;
    };
    // Normal set: maxima 5/5, defaults 3/2. Shrink set: maxima 8/8, current levels 7/6.
    const Row rows[] = {
        {"in range", 0, 4u << 16 | 1u, 1, 4},
        {"vertical above the maximum", 0, 6u << 16 | 1u, 3, 2},
        {"horizontal above the maximum", 0, 1u << 16 | 6u, 3, 2},
        {"shrink set takes its current levels", 1, 9u << 16 | 2u, 7, 6},
    };
    // One level above its maximum discards both. Stored 6 << 16 | 1 has a valid horizontal 1, yet
    // the result is the default pair 3 and 2. The call still returns 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tv->ShrinkFlag = row.shrink;
        // Both sets are refilled because a load overwrites levels, and their defaults differ so
        // that the result shows which set was used.
        tv->Contraction = {0, 0, 3, 5, 0, 2, 5};
        tv->ShrinkContraction = {0, 0, 7, 8, 0, 6, 8};
        // This must match the name the loader builds. With a wrong name the value would count as
        // missing and the encoder would be asked instead of the range check being tested.
        const std::string name =
            row.shrink ? "ContractionFactorTVNTSC640.4801024.768Shrinked" : "ContractionFactorTVNTSC640.480";
        plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, name, row.stored);
        EXPECT_EQ(TvLoadContractionFactor(view.get(), tv), 0u);
        const TV_CONTRACTION_SET& set = row.shrink ? tv->ShrinkContraction : tv->Contraction;
        EXPECT_EQ(set.HorizontalLevel, row.h);
        EXPECT_EQ(set.VerticalLevel, row.v);
    }
}

// No factor is stored here, so the load falls through to the overscan query, whose status 0 is
// returned as success.
TEST_F(TvPositionTest, FactorMissingAsksTheEncoderAndAFailedSendWritesNothing) {
    tv->Contraction = {0, 0, 3, 5, 0, 2, 5};
    EXPECT_EQ(TvLoadContractionFactor(view.get(), tv), 0u) << "the encoder's answer counts as a load";
    EXPECT_EQ(g_tvPositionOps, std::vector<std::string>{"GetTvOverscan 1"});

    // From here the set double fails. Its status must come back unchanged, and the registry must
    // not keep a factor that the encoder did not take, so the send has to come before the write.
    g_tvPositionOverscanStatus = 87;
    plat::reg::ClearWriteLog();
    EXPECT_EQ(TvSetContractionFactor(view.get(), tv), 87u);
    EXPECT_TRUE(plat::reg::WriteLog().empty());
}

} // namespace
