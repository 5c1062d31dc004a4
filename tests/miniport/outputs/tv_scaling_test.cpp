// The fit of a desktop mode into a TV or HDTV output and the TV settings' value names. The rows of the fit table
// are worked by hand from the fit's rules (the HDTV row's working is beside it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "miniport/core/kernel_services.h"
#include "miniport/outputs/output_services.h"
#include "support/kernel_fixture.h"

namespace {

class TvScalingTest : public orx_test::KernelTest {
protected:
    std::unique_ptr<HW_DEVICE_EXTENSION> hw = std::make_unique<HW_DEVICE_EXTENSION>();
    std::unique_ptr<VIEW_EXTENSION> view = std::make_unique<VIEW_EXTENSION>();
    void SetUp() override {
        KernelTest::SetUp();
        view->HwDeviceExtension = hw.get();
        hw->OwnerView = view.get();
    }
    DEVICE_SETTINGS_RECORD& Record(ULONG kind) {
        DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[kind];
        r.Kind = kind;
        return r;
    }
    void Desktop(ULONG width, ULONG height) {
        view->CurrentMode.Request.Width = width;
        view->CurrentMode.Request.Height = height;
    }
};

constexpr ULONG TvScalingMode(ULONG w, ULONG h) {
    return w << 16 | h;
}

TEST_F(TvScalingTest, FitTable) {
    struct Row {
        const char* name;
        ULONG kind, output, desktopW, desktopH, standard, viewFlags;
        ULONG hRange, hBase, fullW, visibleW;
        float hStep;
        ULONG vRange, vBase, fullH, visibleH;
        float vStep;
        ULONG maxH, curH, maxV, curV, leftH, leftV;
    };
    const Row rows[] = {
        {"TV 640x480 NTSC",
         DEVICE_SETTINGS_TV,
         TvScalingMode(640, 480),
         640,
         480,
         0,
         0,
         160,
         480,
         640,
         620,
         20.0f,
         120,
         360,
         480,
         465,
         15.0f,
         8,
         7,
         8,
         7,
         0,
         0},
        {"TV 640x480 PAL",
         DEVICE_SETTINGS_TV,
         TvScalingMode(640, 480),
         640,
         480,
         2,
         0,
         160,
         480,
         640,
         600,
         20.0f,
         120,
         360,
         480,
         465,
         15.0f,
         8,
         6,
         8,
         7,
         0,
         0},
        // 180 & ~31 = 160, rounded up to 192, step 24; vertical 480 * 192 / 720 = 128, step 16; levels 6 of 8.
        {"TV 720x480",
         DEVICE_SETTINGS_TV,
         TvScalingMode(720, 480),
         720,
         480,
         0,
         0,
         192,
         528,
         720,
         672,
         24.0f,
         128,
         352,
         480,
         448,
         16.0f,
         8,
         6,
         8,
         6,
         0,
         0},
        // Full width r = 1280, visible 1024, full height 768 * 1280 / 1024 = 960. Step 256 halved four times
        // (limit 16) = 16; 1024 / 8 = 128 = 8 steps, base 896. Range 384, vertical range 288, vertical base 672,
        // vertical step 12. Levels 24 and 8 each way; 720 < 768 leaves no vertical levels.
        {"HDTV 1280x720 from 1024x768",
         DEVICE_SETTINGS_HDTV,
         TvScalingMode(1280, 720),
         1024,
         768,
         0,
         0,
         384,
         896,
         1280,
         1024,
         16.0f,
         288,
         672,
         960,
         768,
         12.0f,
         24,
         8,
         24,
         8,
         16,
         0},
        // The view flag 0x80000 makes both steps 2; the levels follow them.
        {"TV 640x480 fixed steps",
         DEVICE_SETTINGS_TV,
         TvScalingMode(640, 480),
         640,
         480,
         0,
         0x80000,
         160,
         480,
         640,
         620,
         2.0f,
         120,
         360,
         480,
         465,
         2.0f,
         80,
         70,
         60,
         53,
         0,
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        hw->DeviceSettings[r.kind] = {};
        DEVICE_SETTINGS_RECORD& rec = Record(r.kind);
        rec.Resolution = r.output;
        rec.TvType = r.standard;
        view->ViewFlags = r.viewFlags;
        Desktop(r.desktopW, r.desktopH);
        hw->ControllerRecords[0].Output.Flags = hw->ControllerRecords[1].Output.Flags = 0xFFFFFFFF;
        TvFitModeToOutput(view.get(), &rec);
        EXPECT_EQ(hw->ControllerRecords[0].Output.Flags, ~OUTPUT_SCALING_BIT27);
        EXPECT_EQ(hw->ControllerRecords[1].Output.Flags, ~OUTPUT_SCALING_BIT27);
        EXPECT_EQ(rec.ModeWidth, r.output >> 16);
        EXPECT_EQ(rec.ModeHeight, r.output & 0xFFFF);
        EXPECT_EQ(rec.HorizontalRange, r.hRange);
        EXPECT_EQ(rec.HorizontalBase, r.hBase);
        EXPECT_EQ(rec.FullWidth, r.fullW);
        EXPECT_EQ(rec.VisibleWidth, r.visibleW);
        EXPECT_FLOAT_EQ(rec.HorizontalStep, r.hStep);
        EXPECT_EQ(rec.VerticalRange, r.vRange);
        EXPECT_EQ(rec.VerticalBase, r.vBase);
        EXPECT_EQ(rec.FullHeight, r.fullH);
        EXPECT_EQ(rec.VisibleHeight, r.visibleH);
        EXPECT_FLOAT_EQ(rec.VerticalStep, r.vStep);
        const TV_CONTRACTION_SET& set = rec.ShrinkContraction;
        EXPECT_EQ(set.MaximumHorizontalLevel, r.maxH);
        EXPECT_EQ(set.DefaultHorizontalLevel, r.curH);
        EXPECT_EQ(set.MaximumVerticalLevel, r.maxV);
        EXPECT_EQ(set.DefaultVerticalLevel, r.curV);
        EXPECT_EQ(rec.HorizontalLevelsLeft, r.leftH);
        EXPECT_EQ(rec.VerticalLevelsLeft, r.leftV);
    }
}

TEST_F(TvScalingTest, FitLeavesTheRecordAloneWithoutSizesAndEndsForEveryStep) {
    // A view without a mode: nothing divides by its size.
    DEVICE_SETTINGS_RECORD& tv = Record(DEVICE_SETTINGS_TV);
    tv.Resolution = TvScalingMode(640, 480);
    tv.HorizontalRange = 77;
    Desktop(0, 0);
    TvFitModeToOutput(view.get(), &tv);
    EXPECT_EQ(tv.HorizontalRange, 77u);

    // An HDTV desktop as wide as the output but lower: no contraction (full = visible = the output).
    DEVICE_SETTINGS_RECORD& hdtv = Record(DEVICE_SETTINGS_HDTV);
    hdtv.Resolution = TvScalingMode(1280, 720);
    hdtv.FullWidth = hdtv.VisibleWidth = 999;
    Desktop(1280, 600);
    TvFitModeToOutput(view.get(), &hdtv);
    EXPECT_EQ(hdtv.FullWidth, 1280u);
    EXPECT_EQ(hdtv.VisibleWidth, 1280u);
    EXPECT_EQ(hdtv.FullHeight, 720u);
    EXPECT_EQ(hdtv.VisibleHeight, 720u);

    // Tiny outputs whose step is 0 (an eighth of 7 or 1): the fit ends, with the visible width as its base.
    for (ULONG w : {7u, 1u}) {
        SCOPED_TRACE(w);
        hdtv.Resolution = TvScalingMode(w, 4);
        Desktop(w, 4);
        TvFitModeToOutput(view.get(), &hdtv);
        EXPECT_EQ(hdtv.HorizontalBase, w);
    }
}

// The HDTV fit of 1280x720 from 1024x768 (steps 16 and 12, bases 896 and 672, 24 levels each way) with levels
// 8 applied: 16 levels of travel each side of the centre (640, 480).
TEST_F(TvScalingTest, PositionGeometry) {
    DEVICE_SETTINGS_RECORD& rec = Record(DEVICE_SETTINGS_HDTV);
    rec.Resolution = TvScalingMode(1280, 720);
    Desktop(1024, 768);
    TvFitModeToOutput(view.get(), &rec);
    rec.ShrinkContraction.HorizontalLevel = rec.ShrinkContraction.VerticalLevel = 8;
    ULONG& flags = hw->ControllerRecords[0].Output.Flags;

    struct Row {
        ULONG flags;
        ULONG limit;
    };
    // The scaler modes: the maximum vertical level, (720 - 672) / 12 = 4, or 0.
    for (const Row& r : {Row{0, 24}, Row{0x8000000, 24}, Row{0xA000000, 4}, Row{0xE000000, 0}}) {
        flags = r.flags;
        EXPECT_EQ(TvComputePositionLimit(view.get(), &rec), r.limit) << std::hex << r.flags;
    }

    flags = 0;
    rec.HorizontalPositionLevel = rec.VerticalPositionLevel = 16;
    TvPositionFromLevels(view.get(), &rec);
    EXPECT_EQ(rec.HorizontalCentre, 640u); // (1280 + 24 * 16 - 1280 + 896) / 2
    EXPECT_EQ(rec.VerticalCentre, 480u);   // (24 * 12 + 672) / 2
    rec.HorizontalPositionLevel = rec.VerticalPositionLevel = 0;
    EXPECT_EQ(TvComputePositionRange(view.get(), &rec), 1u);
    EXPECT_EQ(rec.HorizontalPositionLevel, 16u);
    EXPECT_EQ(rec.VerticalPositionLevel, 16u);
    EXPECT_EQ(rec.HorizontalRemaining, 16u);
    EXPECT_EQ(rec.VerticalRemaining, 16u);

    // A centre far right: level clamped to the range 32, reported out of range; far up: level 0.
    rec.HorizontalCentre = 2000;
    rec.VerticalCentre = 0;
    EXPECT_EQ(TvComputePositionRange(view.get(), &rec), 0u);
    EXPECT_EQ(rec.HorizontalPositionLevel, 32u);
    EXPECT_EQ(rec.HorizontalRemaining, 0u);
    EXPECT_EQ(rec.VerticalPositionLevel, 0u);
    EXPECT_EQ(rec.VerticalRemaining, 32u);

    // All three scaler modes: no vertical travel, the vertical centre in the middle of the mode.
    flags = 0xE000000;
    rec.HorizontalCentre = 640;
    rec.VerticalCentre = 336; // at the vertical base: within the empty vertical range
    EXPECT_EQ(TvComputePositionRange(view.get(), &rec), 1u);
    EXPECT_EQ(rec.VerticalPositionLevel, 0u);
    EXPECT_EQ(rec.VerticalRemaining, 0u);
    TvPositionFromLevels(view.get(), &rec);
    EXPECT_EQ(rec.VerticalCentre, 360u);

    // Without steps nothing is computed.
    rec.VerticalStep = 0;
    rec.HorizontalCentre = 7;
    EXPECT_EQ(TvComputePositionRange(view.get(), &rec), 0u);
    TvPositionFromLevels(view.get(), &rec);
    EXPECT_EQ(rec.HorizontalCentre, 7u);
}

std::string Narrow(const WCHAR* text) {
    std::string s;
    for (; *text; ++text)
        s.push_back(static_cast<char>(*text));
    return s;
}

TEST_F(TvScalingTest, ValueNames) {
    struct Row {
        const char* prefix;
        ULONG kind, standard, output, shrink, desktopW, desktopH;
        bool modeName;
        const char* suffix;
        const char* expected;
    };
    const Row rows[] = {
        {"ContractionStatus", DEVICE_SETTINGS_TV, 0, TvScalingMode(640, 480), 0, 0, 0, false, "",
         "ContractionStatusTVNTSC640.480"},
        {"ContractionFactor", DEVICE_SETTINGS_TV, 1, TvScalingMode(640, 480), 1, 1024, 768, true, "Shrinked",
         "ContractionFactorTVNTSC640.4801024.768Shrinked"},
        {"ContractionFactor", DEVICE_SETTINGS_TV, 1, TvScalingMode(640, 480), 0, 1024, 768, true, "",
         "ContractionFactorTVNTSC640.480"},
        {"Position", DEVICE_SETTINGS_TV, 2, TvScalingMode(720, 576), 0, 0, 0, true, "", "PositionTVPAL720.576"},
        {"Position", DEVICE_SETTINGS_TV, 7, TvScalingMode(800, 600), 0, 0, 0, true, "", "PositionTVPAL800.600"},
        {"Position", DEVICE_SETTINGS_TV, 8, TvScalingMode(800, 600), 0, 0, 0, true, "", "PositionTV800.600"},
        {"Position", DEVICE_SETTINGS_HDTV, 2, TvScalingMode(1920, 1080), 0, 0, 0, true, "", "PositionHDTV1920.1080"},
        {"FlickerFilter", DEVICE_SETTINGS_TV, 0, TvScalingMode(640, 480), 0, 0, 0, false, "",
         "FlickerFilterTVNTSC640.480"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        DEVICE_SETTINGS_RECORD& rec = Record(r.kind);
        rec.TvType = r.standard;
        rec.Resolution = r.output;
        rec.ShrinkFlag = r.shrink;
        Desktop(r.desktopW, r.desktopH);
        WCHAR name[80] = {};
        for (const char* c = r.prefix; *c; ++c)
            name[c - r.prefix] = static_cast<WCHAR>(*c);
        const BOOLEAN fits = r.modeName ? TvBuildModeValueName(view.get(), &rec, name, 80)
                                        : TvBuildValueName(view.get(), &rec, name, 80);
        ASSERT_TRUE(fits);
        EXPECT_EQ(Narrow(name) + r.suffix, r.expected);
    }
    // A name buffer too small for the suffix stays terminated inside it.
    DEVICE_SETTINGS_RECORD& rec = Record(DEVICE_SETTINGS_TV);
    rec.TvType = 0;
    rec.Resolution = TvScalingMode(640, 480);
    WCHAR small[8] = {'P', 'o', 's', 0, 0x7777, 0x7777, 0x7777, 0x7777};
    EXPECT_FALSE(TvBuildValueName(view.get(), &rec, small, 6));
    EXPECT_EQ(Narrow(small), "PosTV");
    EXPECT_EQ(small[6], 0x7777);
}

} // namespace
