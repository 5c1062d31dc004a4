// Overlay source preparation (slot 13), seen through the blit requests the blit double records and the surfaces
// the creation double makes: the pass list a state gives, the flags and rectangles of each pass, the scaled
// output's limit on the destination size, the mixer replacement and the formats of marked pictures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "video_surface_fixture.h"

namespace orx_test {
namespace {

constexpr uint32_t kAttrRotation = 23;
constexpr uint32_t kMarked = 0x8; // video state bit 3: a Tz40 picture blits read as YUY2
constexpr uint32_t kTonalOff = 0x1EE11E;
constexpr uint32_t kTonalOn = 0x1EE11F;
constexpr uint32_t kMixerW = 1024, kMixerH = 768;

class PrepareSourceTest : public VideoSurfaceTest {
protected:
    void SetUp() override {
        VideoSurfaceTest::SetUp();
        limits[HW_LIMIT_CAPS] = 0x10; // no margin buffers
        settings.Words[DS_VKTDW_TonalAdjustment] = kTonalOff;
    }
    void TearDown() override {
        ReleaseMixers();
        FreeVideoIntermediateSurfaces(&hal);
        VideoSurfaceTest::TearDown();
    }
    // The mixer surfaces and the ring, made by the mixer service through the creation double.
    void MakeMixers(uint32_t w, uint32_t h, uint32_t rotation) {
        MIXER_BUFFER_REQUEST r{1, w, h, SURFACE_FORMAT_YUY2, rotation};
        ASSERT_EQ(VideoCreateMixerBuffers(&hal, &r), VIDEO_OK);
    }
    void ReleaseMixers() {
        VIDEO_MIXER_STATE& m = *video->MixerState;
        while (m.MixerUsers != 0 || m.RingUsers != 0) {
            MIXER_BUFFER_REQUEST r{1, 0, 0, 0, 0};
            VideoFreeMixerBuffers(&hal, &r);
        }
    }
    // The overlay shows s from src into dst with the flip's field bits; the preparation runs as the engine
    // runs it.
    uint32_t Prepare(HAL_SURFACE* s, OVERLAY_RECT src, OVERLAY_RECT dst, uint32_t fieldBits = 0) {
        OVERLAY_STATE& st = video->Overlay;
        st.OverlaySurface = s;
        st.SourceRect = src;
        st.DestinationRect = dst;
        st.Flags = OVERLAY_FLAG_SET_UP | fieldBits;
        VideoDbl().blits.clear();
        return OverlayPrepareSource(&hal);
    }
    HAL_SURFACE* Ring(uint32_t i) const { return video->MixerState->Ring[i]; }
    HAL_SURFACE* Mixer(uint32_t i) const { return video->MixerState->Mixers[i]; }
    static bool Same(const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    static bool Same(const OVERLAY_RECT& a, const RECT& b) {
        return a.Left == b.left && a.Top == b.top && a.Right == b.right && a.Bottom == b.bottom;
    }
};

// One row: the picture, the flip's field bits, the destination, the ring's rotation and the settings, and the
// passes expected: where each goes, its flag words, filter byte and target rectangle.
enum Where { kToRing, kToMixer0, kToMixer1 };
struct ExpectedPass {
    Where target;
    uint32_t flags, second;
    uint8_t filter;
    RECT targetRect;
};
struct PassCase {
    const char* name;
    uint32_t format, pool, fieldBits;
    OVERLAY_RECT destination;
    uint32_t rotation, tinzel, tonal;
    std::vector<ExpectedPass> passes;
};

TEST_F(PrepareSourceTest, TheStateGivesThePassesTheirFlagsAndRectangles) {
    const OVERLAY_RECT src{0, 0, 64, 48};
    const OVERLAY_RECT same{0, 0, 64, 48}, larger{0, 0, 128, 96};
    const RECT whole{0, 0, 64, 48}, scaled{0, 0, 128, 96};
    const uint32_t Y = SURFACE_FORMAT_YUY2, Z = SURFACE_FORMAT_TZ40, L = SURFACE_POOL_LOCAL, A = SURFACE_POOL_NONLOCAL;
    const uint32_t odd = OVERLAY_FLAG_ODD_FIELD, even = OVERLAY_FLAG_EVEN_FIELD;
    const PassCase cases[] = {
        {"YUY2 odd field", Y, L, odd, same, 0, 0, kTonalOff, {{kToRing, 0x130, 0, 0, whole}}},
        {"YUY2 even field", Y, L, even, same, 0, 0, kTonalOff, {{kToRing, 0x128, 0, 0, whole}}},
        {"YUY2 with nothing to do", Y, L, 0, same, 0, 0, kTonalOff, {}},
        {"Tz40 odd only: a conversion, no field", Z, L, odd, same, 0, 0, kTonalOff, {{kToRing, 0x100, 0, 0, whole}}},
        {"Tz40 in AGP: the engine bobs", Z, A, even, same, 0, 0, kTonalOff, {{kToRing, 0x128, 0, 0, whole}}},
        {"YUY2 in AGP: a conversion", Y, A, 0, same, 0, 0, kTonalOff, {{kToRing, 0x100, 0, 0, whole}}},
        // Tonal adjustment by its setting and the colour-enhancement mode.
        {"tonal default", Y, L, 0, same, 0, 0, kTonalOff, {}},
        {"tonal, mode 0", Y, L, 0, same, 0, 0, kTonalOn, {{kToRing, 0x100, 0x400, 0, whole}}},
        {"tonal, mode 0x20",
         Y,
         L,
         0,
         same,
         0,
         0x20,
         kTonalOn,
         {{kToMixer0, 0x1100, 0, 0, whole}, {kToRing, 0x100, 0x400, 0, whole}}},
        {"tonal, mode 0x400",
         Y,
         L,
         0,
         same,
         0,
         0x400,
         kTonalOn,
         {{kToMixer0, 0x1100, 0, 0, whole}, {kToRing, 0x100, 0x400, 0, whole}}},
        {"tonal, mode 0x420",
         Y,
         L,
         0,
         same,
         0,
         0x420,
         kTonalOn,
         {{kToMixer0, 0x1100, 0, 0, whole}, {kToRing, 0x100, 0x400, 0, whole}}},
        {"no tonal in mode 1", Y, L, 0, same, 0, 1, kTonalOn, {{kToRing, 0x1100, 0, 0, whole}}},
        {"field then enhancement",
         Y,
         L,
         odd,
         same,
         0,
         1,
         kTonalOff,
         {{kToMixer0, 0x130, 0, 0, whole}, {kToRing, 0x1100, 0, 0, whole}}},
        // Scaling only when no other pass exists; it filters.
        {"scaling", Y, L, 0, larger, 0, 0, kTonalOff, {{kToRing, 0x100, 0, 2, scaled}}},
        {"scaling with enhancement", Y, L, 0, larger, 0, 1, kTonalOff, {{kToRing, 0x1100, 0, 2, scaled}}},
        // Rotation: the picture lands in the corner the turn asks for; scaling is left to it.
        {"rotation 16 with a scaling need",
         Y,
         L,
         0,
         larger,
         16,
         0,
         kTonalOff,
         {{kToRing, 0x100, 0, 0, {0, kMixerH - 128, 96, kMixerH}}}},
        {"rotation 16 and tonal exchanged",
         Y,
         L,
         0,
         larger,
         16,
         0,
         kTonalOn,
         {{kToMixer0, 0x100, 0x400, 0, whole}, {kToRing, 0x100, 0, 0, {0, kMixerH - 128, 96, kMixerH}}}},
        {"field then rotation 3",
         Y,
         L,
         odd,
         larger,
         3,
         0,
         kTonalOff,
         {{kToMixer0, 0x130, 0, 0, whole}, {kToRing, 0x100, 0, 0, {kMixerW - 128, kMixerH - 96, kMixerW, kMixerH}}}},
        {"field, tonal, rotation 19",
         Y,
         L,
         even,
         larger,
         19,
         0,
         kTonalOn,
         {{kToMixer0, 0x128, 0, 0, whole},
          {kToMixer1, 0x100, 0x400, 0, whole},
          {kToRing, 0x100, 0, 0, {kMixerW - 96, 0, kMixerW, 128}}}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseMixers();
        MakeMixers(kMixerW, kMixerH, c.rotation);
        settings.Words[DS_VKTDW_TinzelMode] = c.tinzel;
        settings.Words[DS_VKTDW_TonalAdjustment] = c.tonal;
        HAL_SURFACE* s = Surface(64, 48, c.format, c.pool);
        HAL_SURFACE* t = Ring(0);
        ASSERT_EQ(Prepare(s, src, c.destination, c.fieldBits), VIDEO_OK);
        ASSERT_EQ(Blits().size(), c.passes.size());
        HAL_SURFACE* chain[] = {t, Mixer(0), Mixer(1)};
        HAL_SURFACE* from = s;
        for (size_t i = 0; i < c.passes.size(); ++i) {
            SCOPED_TRACE(i);
            const ExpectedPass& e = c.passes[i];
            const auto& b = Blits()[i];
            EXPECT_EQ(b.source, from);
            EXPECT_EQ(b.target, chain[e.target]);
            EXPECT_EQ(b.flags, e.flags);
            EXPECT_EQ(b.second, e.second);
            EXPECT_EQ(b.filter, e.filter);
            EXPECT_TRUE(Same(b.sourceRect, whole)) << "the overlay's source rectangle in every source";
            EXPECT_TRUE(Same(b.targetRect, e.targetRect));
            from = b.target;
        }
        // With passes the ring entry is the prepared surface, the destination size (turned) its rectangle.
        const OVERLAY_STATE& st = video->Overlay;
        if (c.passes.empty()) {
            EXPECT_EQ(st.PreparedSurface, s);
            EXPECT_TRUE(Same(st.PreparedRect, whole));
        } else {
            EXPECT_EQ(st.PreparedSurface, t);
            const bool quarter = c.rotation == 16 || c.rotation == 19;
            const int32_t w = c.destination.Right, h = c.destination.Bottom;
            EXPECT_TRUE(Same(st.PreparedRect, RECT{0, 0, quarter ? h : w, quarter ? w : h}));
        }
        EXPECT_EQ(video->MixerState->RingIndex, 1u) << "the ring advances";
    }
}

TEST_F(PrepareSourceTest, ATz40FieldInVideoMemoryGoesThroughTheDeinterlacePass) {
    MakeMixers(kMixerW, kMixerH, 0);
    HAL_SURFACE* s = Surface(64, 48, SURFACE_FORMAT_TZ40);
    ASSERT_EQ(Prepare(s, {0, 0, 64, 48}, {0, 0, 64, 48}, OVERLAY_FLAG_EVEN_FIELD), VIDEO_OK);
    // A blit of its own would carry 0x108 (no bob for Tz40 in video memory); the pass bobs the first picture
    // (no previous one yet), keeps the picture as the previous source and shows the ring entry as its clone.
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, 0x128u);
    EXPECT_EQ(Blits()[0].target, Ring(0));
    EXPECT_EQ(video->PreviousSources[0], s);
    EXPECT_EQ(video->OverlayClone, Ring(0));
    // A large Tz40 picture in AGP memory on an engine without the AGP weave shows no field at all; with that
    // weave (and advanced de-interlacing on) the field pass bobs.
    settings.Words[DS_VKTDW_AdvancedDeinterlacing] = 1;
    HAL_SURFACE* agp = Surface(800, 576, SURFACE_FORMAT_TZ40, SURFACE_POOL_NONLOCAL);
    ASSERT_EQ(Prepare(agp, {0, 0, 800, 576}, {0, 0, 800, 576}, OVERLAY_FLAG_EVEN_FIELD), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, 0x100u);
    capabilities = 0x80000000;
    ASSERT_EQ(Prepare(agp, {0, 0, 800, 576}, {0, 0, 800, 576}, OVERLAY_FLAG_EVEN_FIELD), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, 0x128u);
}

TEST_F(PrepareSourceTest, TheScaledOutputRecordLimitsTheDestination) {
    struct Case {
        const char* name;
        uint32_t mode0, mode1;
        HW_SCALED_OUTPUT path0, path1;
        OVERLAY_RECT destination;
        int32_t w, h;
    };
    // A 1280 x 1024 display source; records {enable, -, scaled w, scaled h, x, y, source width, source height}.
    const HW_SCALED_OUTPUT off{};
    const HW_SCALED_OUTPUT half{{1, 0}, 640, 512, 0, 0, 1280, 1024};
    const Case cases[] = {
        // 400 x 640 / 1280 = 200, 300 x 512 / 1024 = 150.
        {"single mode: the device path's record", 1, 1, half, off, {0, 0, 400, 300}, 200, 150},
        // 301 x 640 / 1280 = 150.5 and 201 x 512 / 1024 = 100.5 round up.
        {"rounded to nearest", 1, 1, half, off, {0, 0, 301, 201}, 151, 101},
        {"single mode: the device path's record is off", 1, 1, off, half, {0, 0, 400, 300}, 200, 150},
        // 400 x 800 / 1280 = 250, 300 x 600 / 1024 = 175.8.
        {"single mode: the device path's record before a smaller one",
         1,
         1,
         {{1, 0}, 800, 600, 0, 0, 1280, 1024},
         half,
         {0, 0, 400, 300},
         250,
         176},
        {"no record enabled", 2, 0, off, off, {0, 0, 400, 300}, 400, 300},
        {"two paths: the one enabled", 2, 0, off, half, {0, 0, 400, 300}, 200, 150},
        {"two paths: the smaller scaled width",
         2,
         0,
         {{1, 0}, 800, 600, 0, 0, 1280, 1024},
         {{1, 0}, 640, 768, 0, 0, 1280, 1024},
         {0, 0, 400, 300},
         200,
         225},
        {"two paths: equal widths, the smaller height",
         2,
         0,
         {{1, 0}, 640, 480, 0, 0, 1280, 1024},
         half,
         {0, 0, 400, 300},
         200,
         141},
        {"two paths: a tie goes to path 1", 2, 0, half, {{1, 0}, 640, 512, 0, 0, 640, 512}, {0, 0, 400, 300}, 400, 300},
        {"never larger than the destination",
         1,
         1,
         {{1, 0}, 2560, 2048, 0, 0, 1280, 1024},
         off,
         {0, 0, 400, 300},
         400,
         300},
        {"a zero source limit leaves the size", 1, 1, {{1, 0}, 640, 512, 0, 0, 0, 0}, off, {0, 0, 400, 300}, 400, 300},
    };
    MakeMixers(kMixerW, kMixerH, 0);
    gpu.Mode[0].Width = gpu.Mode[1].Width = 1280;
    gpu.Mode[0].Height = gpu.Mode[1].Height = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu.Mode[0].HasMode = c.mode0;
        gpu.Mode[1].HasMode = c.mode1;
        gpu.DisplayPaths[0].Scaled = c.path0;
        gpu.DisplayPaths[1].Scaled = c.path1;
        ASSERT_EQ(Prepare(Surface(64, 48, SURFACE_FORMAT_YUY2), {0, 0, 64, 48}, c.destination), VIDEO_OK);
        ASSERT_EQ(Blits().size(), 1u) << "a scaling pass";
        EXPECT_TRUE(Same(video->Overlay.PreparedRect, RECT{0, 0, c.w, c.h}));
        EXPECT_TRUE(Same(Blits()[0].targetRect, RECT{0, 0, c.w, c.h}));
    }
}

TEST_F(PrepareSourceTest, SmallMixersAreReplacedWithAFallbackToTheSourceSize) {
    MakeMixers(256, 192, 0);
    const size_t first = VideoDbl().created.size();
    ASSERT_EQ(first, 6u) << "two mixers and four ring entries";
    // 512 x 384 does not fit: the set is made again at the destination size.
    HAL_SURFACE* s = Surface(320, 240, SURFACE_FORMAT_YUY2);
    video->MixerState->RingIndex = 2;
    ASSERT_EQ(Prepare(s, {0, 0, 320, 240}, {0, 0, 512, 384}), VIDEO_OK);
    ASSERT_EQ(VideoDbl().created.size(), first + 6);
    EXPECT_EQ(VideoDbl().created[first].width, 512u);
    EXPECT_EQ(VideoDbl().created[first].height, 384u);
    EXPECT_EQ(VideoDbl().liveSurfaces.size(), 6u) << "the small set is released";
    EXPECT_EQ(video->Overlay.PreparedSurface, Ring(0));
    EXPECT_EQ(video->MixerState->RingIndex, 1u);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].target, Ring(0));
    // 4096 x 2048 cannot be had (its first mixer fails): the set is made at the picture's size.
    VideoDbl().failCreateCalls = {static_cast<uint32_t>(VideoDbl().created.size()) + 1};
    const size_t before = VideoDbl().created.size();
    ASSERT_EQ(Prepare(s, {0, 0, 320, 240}, {0, 0, 4096, 2048}), VIDEO_OK);
    EXPECT_EQ(VideoDbl().created[before].width, 4096u);
    EXPECT_EQ(VideoDbl().created[before + 1].width, 320u);
    EXPECT_EQ(VideoDbl().created[before + 1].height, 240u);
    EXPECT_EQ(video->Overlay.PreparedSurface, Ring(0));
    EXPECT_EQ(Ring(0)->Width, 320u);
    // When neither can be had: 4, the overlay surface stays the prepared one, nothing is drawn.
    VideoDbl().failCreateCalls = {};
    VideoDbl().failLocalPool = true;
    EXPECT_EQ(Prepare(s, {0, 0, 320, 240}, {0, 0, 640, 480}), VIDEO_NO_MEMORY);
    EXPECT_EQ(video->Overlay.PreparedSurface, s);
    EXPECT_TRUE(Blits().empty());
    EXPECT_TRUE(VideoDbl().liveSurfaces.empty());
    // Without mixer surfaces at all, or with mixers but no ring: 4 as well.
    EXPECT_EQ(Prepare(s, {0, 0, 320, 240}, {0, 0, 64, 48}), VIDEO_NO_MEMORY);
    EXPECT_EQ(video->Overlay.PreparedSurface, s);
    VideoDbl().failLocalPool = false;
    MIXER_BUFFER_REQUEST mixersOnly{0, 320, 240, SURFACE_FORMAT_YUY2, 0};
    ASSERT_EQ(VideoCreateMixerBuffers(&hal, &mixersOnly), VIDEO_OK);
    ASSERT_NE(Mixer(0), nullptr);
    EXPECT_EQ(Prepare(s, {0, 0, 320, 240}, {0, 0, 64, 48}), VIDEO_NO_MEMORY);
    EXPECT_EQ(video->Overlay.PreparedSurface, s);
    EXPECT_TRUE(Blits().empty());
}

TEST_F(PrepareSourceTest, AMarkedTz40PictureIsReadAsYuy2OnlyDuringTheCall) {
    // Marked Tz40 pictures are switched to YUY2 for their passes and are Tz40 again after every call: with a
    // conversion, a field pass, nothing to do, an empty destination, and the failures.
    struct Case {
        const char* name;
        bool mixers;
        uint32_t pool, fieldBits;
        OVERLAY_RECT destination;
        uint32_t result;
        size_t blits;
    };
    const Case cases[] = {
        {"conversion", true, SURFACE_POOL_LOCAL, 0, {0, 0, 64, 48}, VIDEO_OK, 1},
        {"field pass", true, SURFACE_POOL_LOCAL, OVERLAY_FLAG_ODD_FIELD, {0, 0, 64, 48}, VIDEO_OK, 1},
        {"field pass in AGP", true, SURFACE_POOL_NONLOCAL, OVERLAY_FLAG_ODD_FIELD, {0, 0, 64, 48}, VIDEO_OK, 1},
        {"empty destination", true, SURFACE_POOL_LOCAL, 0, {10, 10, 10, 40}, VIDEO_OK, 0},
        {"inverted destination", true, SURFACE_POOL_LOCAL, 0, {40, 10, 10, 40}, VIDEO_OK, 0},
        {"no mixers", false, SURFACE_POOL_LOCAL, 0, {0, 0, 64, 48}, VIDEO_NO_MEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseMixers();
        if (c.mixers)
            MakeMixers(kMixerW, kMixerH, 0);
        HAL_SURFACE* s = Surface(64, 48, SURFACE_FORMAT_TZ40, c.pool);
        StateOf(s) = kMarked;
        EXPECT_EQ(Prepare(s, {0, 0, 64, 48}, c.destination, c.fieldBits), c.result);
        ASSERT_EQ(Blits().size(), c.blits);
        for (const auto& b : Blits())
            EXPECT_EQ(b.sourceFormat, SURFACE_FORMAT_YUY2);
        EXPECT_EQ(s->Format, SURFACE_FORMAT_TZ40);
    }
}

TEST_F(PrepareSourceTest, ASecondFormatCompanionIsCopiedBackFirst) {
    MakeMixers(kMixerW, kMixerH, 0);
    HAL_SURFACE* s = Surface(64, 48, SURFACE_FORMAT_YUY2);
    HAL_SURFACE* companion = Surface(64, 48, SURFACE_FORMAT_UYVY);
    s->SecondFormat = companion;
    ASSERT_EQ(Prepare(s, {0, 0, 64, 48}, {0, 0, 64, 48}, OVERLAY_FLAG_ODD_FIELD), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 2u);
    const auto& copy = Blits()[0];
    EXPECT_EQ(copy.source, companion);
    EXPECT_EQ(copy.target, s);
    EXPECT_EQ(copy.flags, 0x40000100u);
    EXPECT_EQ(copy.sourceFormat, SURFACE_FORMAT_A4R4G4B4) << "both are plain 16-bit pixels for the copy";
    EXPECT_EQ(copy.targetFormat, SURFACE_FORMAT_A4R4G4B4);
    EXPECT_TRUE(Same(copy.targetRect, RECT{0, 0, 64, 48}));
    EXPECT_EQ(companion->State & 0x2, 0x2u);
    EXPECT_EQ(s->Format, SURFACE_FORMAT_YUY2);
    EXPECT_EQ(companion->Format, SURFACE_FORMAT_UYVY);
    EXPECT_EQ(Blits()[1].source, s);
    EXPECT_EQ(Blits()[1].flags, 0x130u);
    // With colour-enhancement mode 512 the surface is refreshed after the copy: the refresh makes its two work
    // surfaces like the picture.
    const size_t before = VideoDbl().created.size();
    settings.Words[DS_VKTDW_TinzelMode] = 512;
    ASSERT_EQ(Prepare(s, {0, 0, 64, 48}, {0, 0, 64, 48}), VIDEO_OK);
    ASSERT_EQ(VideoDbl().created.size(), before + 2);
    for (size_t i = before; i < before + 2; ++i) {
        EXPECT_EQ(VideoDbl().created[i].width, 64u);
        EXPECT_EQ(VideoDbl().created[i].height, 48u);
    }
    s->SecondFormat = nullptr;
}

TEST_F(PrepareSourceTest, TheRingWrapsAndTheCloneIsCleared) {
    MakeMixers(kMixerW, kMixerH, 0);
    HAL_SURFACE* s = Surface(64, 48, SURFACE_FORMAT_YUY2);
    const uint32_t count = video->MixerState->RingCount;
    ASSERT_EQ(count, VIDEO_RING_ENTRIES);
    for (uint32_t i = 0; i < count + 1; ++i) {
        video->OverlayClone = s;
        ASSERT_EQ(Prepare(s, {0, 0, 64, 48}, {0, 0, 64, 48}, OVERLAY_FLAG_ODD_FIELD), VIDEO_OK);
        EXPECT_EQ(video->Overlay.PreparedSurface, Ring(i % count)) << i;
        EXPECT_EQ(video->MixerState->RingIndex, (i + 1) % count) << i;
        EXPECT_EQ(video->OverlayClone, nullptr);
    }
}

} // namespace
} // namespace orx_test
