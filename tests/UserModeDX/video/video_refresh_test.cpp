// The refresh of a video surface, seen through its blit requests and work surfaces: the strength table, the
// filter's request sequence, the plain copy, the YUY2 clone of a Tz40 destination, and the refresh of the
// current decode picture with the indexes the application gave. Also the scaled overlay window of slot 14.
#include <gtest/gtest.h>

#include <vector>

#include "UserModeDX/surface/surface_resource.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

// Contains the 0x100 of a plain copy plus one more bit. The sequence test builds its expected
// passes from this value and also uses it to decide which requests have a phase, strength and line
// to compare.
constexpr uint32_t kFilterFlags = 0x400100;

// RECT is a plain C struct without operator==, so the edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class RefreshTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        video = Make();
        ASSERT_NE(video, nullptr);
    }
    void TearDown() override {
        for (HAL_SURFACE* s : surfaces)
            FreeSurfaceClone(&hal, s);
        VideoTest::TearDown();
    }
    // Returns a description by value with everything not named here zero. A fresh surface thus
    // starts with no clone, no pending mark and rotation bits of 0.
    HAL_SURFACE Surface(uint32_t format, uint32_t width, uint32_t height) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.Format = format;
        s.Width = width;
        s.Height = height;
        return s;
    }
    void Track(HAL_SURFACE* s) { surfaces.push_back(s); }
    const std::vector<VideoDoubles::Blit>& Blits() { return VideoDbl().blits; }

    VIDEO_CONTEXT* video = nullptr;
    std::vector<HAL_SURFACE*> surfaces;
};

TEST(EnhanceStrength, TableByWidthAndLevel) {
    // Levels 0 to 7 in the three width classes.
    const uint32_t narrow[] = {0, 2, 4, 8, 12, 16, 32, 255};
    const uint32_t middle[] = {0, 2, 8, 12, 16, 24, 32, 255};
    const uint32_t wide[] = {0, 4, 8, 12, 16, 24, 48, 255};
    struct Case {
        uint32_t width;
        const uint32_t* row;
    };
    // The widths sit on both sides of each class boundary: 199 and 200, then 699 and 700. Moving a
    // boundary by a single pixel makes a row fail.
    const Case cases[] = {{199, narrow}, {200, middle}, {640, middle}, {699, middle}, {700, wide}, {1920, wide}};
    for (const Case& c : cases)
        for (uint32_t level = 0; level < 8; ++level)
            EXPECT_EQ(EnhanceStrength(c.width, level), c.row[level]) << c.width << " level " << level;
    EXPECT_EQ(EnhanceStrength(640, 3), 12u);
    EXPECT_EQ(EnhanceStrength(640, 7), 255u);
    // A registry level above 7 is taken as 7.
    EXPECT_EQ(EnhanceStrength(640, 8), 255u);
    // Read as a signed number this level would be -1 and pass a "greater than 7" test, so the
    // limit has to be applied to the unsigned value.
    EXPECT_EQ(EnhanceStrength(100, 0xFFFFFFFF), 255u);
}

TEST_F(RefreshTest, TheFilterRunsEdgesPassesAndTheFinalCopyInOrder) {
    // Mode 256 turns the filter on. Level 3 at a width of 640 falls in the middle class, which
    // gives the strength of 12 expected further down.
    settings.Words[DS_VKTDW_TinzelMode] = 256;
    settings.Words[DS_VKTDW_TinzelLevel] = 3;
    HAL_SURFACE source = Surface(SURFACE_FORMAT_YUY2, 640, 480);
    // The source gets a different pool from the target, so the pool check on the work surfaces
    // shows that they follow the source.
    source.Pool = SURFACE_POOL_NONLOCAL;
    HAL_SURFACE target = Surface(SURFACE_FORMAT_YUY2, 640, 480);
    ASSERT_EQ(RefreshVideoSurface(&hal, &source, &target), VIDEO_OK);

    // Two work surfaces like the source, both released again.
    ASSERT_EQ(VideoDbl().created.size(), 2u);
    for (const auto& made : VideoDbl().created) {
        EXPECT_EQ(made.pool, SURFACE_POOL_NONLOCAL);
        EXPECT_EQ(made.width, 640u);
        EXPECT_EQ(made.height, 480u);
        EXPECT_EQ(made.format, SURFACE_FORMAT_F8271);
    }
    EXPECT_TRUE(VideoDbl().liveSurfaces.empty());
    // Both surfaces are already released here. The pointers serve as identities to compare with
    // the blit records and are not dereferenced.
    HAL_SURFACE* w1 = VideoDbl().created[0].surface;
    HAL_SURFACE* w2 = VideoDbl().created[1].surface;

    // One rectangle is enough per request, because every blit in the sequence reads and writes the
    // same position.
    struct Expected {
        HAL_SURFACE *from, *to;
        RECT rect;
        uint32_t flags, phase, line;
    };
    // The first stage goes from the source to w1. The top and bottom four lines are copied
    // unfiltered, the lower strip starting at 480 - 4 = 476.
    std::vector<Expected> expected = {
        {&source, w1, {0, 0, 640, 4}, 0x100, 0, 0},
        {&source, w1, {0, 476, 640, 480}, 0x100, 0, 0},
    };
    for (int32_t i = 4; i < 12; ++i)
        expected.push_back({&source, w1, {0, i, 640, i + 1}, kFilterFlags, uint32_t(i - 4), uint32_t(i)});
    // The second stage repeats the pattern across the width, from w1 to w2. It depends on the
    // finished first stage, so the order matters. The right strip starts at 640 - 4 = 636.
    expected.push_back({w1, w2, {0, 0, 4, 480}, 0x100, 0, 0});
    expected.push_back({w1, w2, {636, 0, 640, 480}, 0x100, 0, 0});
    for (int32_t i = 4; i < 12; ++i)
        expected.push_back({w1, w2, {i, 0, i + 1, 480}, kFilterFlags, uint32_t(i - 4), uint32_t(i)});
    // The target is written just once, by this last copy. The total is 2 + 8 + 2 + 8 + 1 = 21
    // requests, the count the mode table below expects for a filtered refresh.
    expected.push_back({w2, &target, {0, 0, 640, 480}, 0x100, 0, 0});

    // Fatal on purpose: the loop indexes the recorded blits by the expected count and would run
    // past a shorter list.
    ASSERT_EQ(Blits().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& b = Blits()[k];
        EXPECT_EQ(b.source, expected[k].from);
        EXPECT_EQ(b.target, expected[k].to);
        EXPECT_TRUE(SameRect(b.sourceRect, expected[k].rect));
        EXPECT_TRUE(SameRect(b.targetRect, expected[k].rect));
        EXPECT_EQ(b.flags, expected[k].flags);
        EXPECT_EQ(b.second, 0u);
        if (expected[k].flags == kFilterFlags) {
            EXPECT_EQ(b.phase, expected[k].phase);
            EXPECT_EQ(b.strength, 12u); // 640 wide at level 3
            EXPECT_EQ(b.line, expected[k].line);
        }
    }
}

TEST_F(RefreshTest, OnlyModes256And512FilterAndAMissingWorkSurfaceMeansAPlainCopy) {
    struct Case {
        const char* what;
        uint32_t mode, level;
        // Numbers of the create calls to refuse, counted from 1.
        std::vector<uint32_t> failCreate;
        uint32_t sourceFormat;
        size_t blits;
        uint32_t strength;
    };
    // 768 is 256 + 512, so the mode has to be compared as a whole value; a test of single bits
    // would filter there. Level 12 is taken as 7 and gives 255. The strength of 0 in the rows with
    // one blit is not compared.
    const Case cases[] = {
        {"mode 0", 0, 3, {}, SURFACE_FORMAT_YUY2, 1, 0},
        {"mode 768 (both bits)", 768, 3, {}, SURFACE_FORMAT_YUY2, 1, 0},
        {"mode 512", 512, 7, {}, SURFACE_FORMAT_YUY2, 21, 255},
        {"mode 256 at a registry level of 12", 256, 12, {}, SURFACE_FORMAT_YUY2, 21, 255},
        {"first work surface refused", 256, 3, {1}, SURFACE_FORMAT_YUY2, 1, 0},
        {"second work surface refused", 512, 3, {2}, SURFACE_FORMAT_A8R8G8B8, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDoubles();
        VideoDbl().failCreateCalls = c.failCreate;
        settings.Words[DS_VKTDW_TinzelMode] = c.mode;
        settings.Words[DS_VKTDW_TinzelLevel] = c.level;
        HAL_SURFACE source = Surface(c.sourceFormat, 640, 480);
        HAL_SURFACE target = Surface(c.sourceFormat, 640, 480);
        EXPECT_EQ(RefreshVideoSurface(&hal, &source, &target), VIDEO_OK);
        // The record counts requests, including refused ones. Even when the first work surface is
        // refused, the second is still asked for.
        EXPECT_EQ(VideoDbl().created.size(), 2u) << "two work surfaces are asked for in any case";
        EXPECT_EQ(VideoDbl().created[0].format,
                  c.sourceFormat == SURFACE_FORMAT_YUY2 ? SURFACE_FORMAT_F8271 : SURFACE_FORMAT_A8R8G8B8);
        // With one of the two refused, the one that was granted still has to be released before
        // the plain copy returns.
        EXPECT_TRUE(VideoDbl().liveSurfaces.empty());
        ASSERT_EQ(Blits().size(), c.blits);
        if (c.blits == 1) {
            EXPECT_EQ(Blits()[0].source, &source);
            EXPECT_EQ(Blits()[0].target, &target);
            EXPECT_EQ(Blits()[0].flags, 0x100u);
            EXPECT_TRUE(SameRect(Blits()[0].targetRect, RECT{0, 0, 640, 480}));
        } else {
            // Requests 0 and 1 are the edge copies, so index 2 is the first filter pass and the
            // first to have a strength.
            EXPECT_EQ(Blits()[2].strength, c.strength);
        }
    }
}

TEST_F(RefreshTest, ATz40DestinationIsRefreshedThroughItsYuy2Clone) {
    HAL_SURFACE source = Surface(SURFACE_FORMAT_TZ40, 720, 480);
    HAL_SURFACE target = Surface(SURFACE_FORMAT_TZ40, 720, 480);
    Track(&target);
    ASSERT_EQ(RefreshVideoSurface(&hal, &source, &target), VIDEO_OK);
    HAL_SURFACE* clone = target.Clone;
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Format, SURFACE_FORMAT_YUY2);
    EXPECT_EQ(clone->PixelFormat.FourCC, 0x32595559u); // 'YUY2'
    // Sizes are rounded up to tiles of 64: 720 needs 12 tiles, which is 768, and 480 needs 8,
    // which is 512. At two bytes per YUY2 pixel the pitch is 768 x 2 = 1536.
    EXPECT_EQ(clone->AlignedWidth, 768u);
    EXPECT_EQ(clone->AlignedHeight, 512u);
    EXPECT_EQ(clone->Pitch, 1536u);
    EXPECT_EQ(clone->AlignedPitch, 1536u);
    EXPECT_EQ(clone->TilesAcross, 12u);
    EXPECT_EQ(clone->TilesDown, 8u);
    EXPECT_EQ(target.ClonePending, 1u);
    EXPECT_EQ(target.Format, SURFACE_FORMAT_TZ40) << "the surface itself keeps its format";
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].target, clone);

    // The next refresh writes the same clone again.
    ResetVideoDoubles();
    // Cleared by hand so that the 1 expected below has to come from the second refresh. The
    // unchanged clone pointer shows that the clone is reused and not allocated again.
    target.ClonePending = 0;
    ASSERT_EQ(RefreshVideoSurface(&hal, &source, &target), VIDEO_OK);
    EXPECT_EQ(target.Clone, clone);
    EXPECT_EQ(target.ClonePending, 1u);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].target, clone);

    // A destination of another format with a clone is written itself; its clone is no longer pending.
    ResetVideoDoubles();
    // Only the destination's format changes; the source stays Tz40 and the clone stays attached.
    // The pending mark is still 1 from the refresh before, so the 0 below proves that this refresh
    // clears it.
    target.Format = SURFACE_FORMAT_YUY2;
    ASSERT_EQ(RefreshVideoSurface(&hal, &source, &target), VIDEO_OK);
    EXPECT_EQ(target.ClonePending, 0u);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].target, &target);
}

// The null-source refresh: the decode picture's indexes into slot 0's targets and its size in blocks.
class DecodePictureRefreshTest : public RefreshTest {
protected:
    void SetUp() override {
        RefreshTest::SetUp();
        for (uint32_t i = 0; i < 3; ++i) {
            targets[i] = Surface(SURFACE_FORMAT_TZ40, 720, 480);
            // Links each target to a state word in the fixture, so a test can preset what the
            // refresh reads and inspect what it writes.
            VideoDbl().videoState[&targets[i]] = &state[i];
        }
        DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_TARGET];
        ASSERT_NE(slot.Surfaces, nullptr);
        // Three entries are filled. The index check further down uses entry 5 as one that lies
        // inside the array but names no surface.
        for (uint32_t i = 0; i < 3; ++i)
            slot.Surfaces[i] = &targets[i];
        Picture(1, 2, 720, 480);
    }
    void TearDown() override {
        // The targets are members of the fixture, so the slot must let go of them before the base
        // teardown deals with the context.
        for (uint32_t i = 0; i < VIDEO_DECODE_TARGETS; ++i)
            video->BufferSlots[DXVA_BUFFER_TARGET].Surfaces[i] = nullptr;
        for (HAL_SURFACE& t : targets)
            FreeSurfaceClone(&hal, &t);
        RefreshTest::TearDown();
    }
    // Blocks of 8 x 8 pixels, macroblocks of two blocks each way.
    void Picture(uint16_t decoded, uint16_t deblocked, uint32_t width, uint32_t height, uint8_t deblockFlags = 0) {
        DXVA_PictureParameters p{};
        p.wDecodedPictureIndex = decoded;
        p.wDeblockedPictureIndex = deblocked;
        p.bBlockWidthMinus1 = 7;
        p.bBlockHeightMinus1 = 7;
        // Stored as macroblocks minus one: 720 gives 720 / 16 - 1 = 44 and 480 gives 29. Pass
        // multiples of 16 from 16 up; other sizes are cut down to a whole macroblock, and 0 wraps
        // to 65535.
        p.wPicWidthInMBminus1 = static_cast<uint16_t>(width / 16 - 1);
        p.wPicHeightInMBminus1 = static_cast<uint16_t>(height / 16 - 1);
        p.bPicDeblocked = deblockFlags;
        static_assert(sizeof p == sizeof video->PictureParameters);
        std::memcpy(video->PictureParameters, &p, sizeof p);
    }
    HAL_SURFACE targets[3]{};
    uint32_t state[3]{};
};

TEST_F(DecodePictureRefreshTest, SecondGenerationDecodesCopyIntoTheDeblockedPictureSeenAsYuy2) {
    struct Case {
        const char* what;
        uint32_t kind;
        uint8_t deblockFlags;
        uint32_t sourceState;
        uint32_t second;
    };
    // The second value of 0x100 appears when a VC-1 picture has flag 0x20 and its source state
    // holds 0x8000. The last row drops just the state bit and expects 0 again.
    const Case cases[] = {
        {"WMV9 B", VIDEO_KIND_WMV9_B, 0, 0x8000, 0},
        {"VC-1 B, deblocked in the loop", VIDEO_KIND_VC1_B, 0x20, 0x8000, 0x100},
        {"VC-1 B, the source not deblocked", VIDEO_KIND_VC1_B, 0x20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDoubles();
        // The map is part of the doubles that were just reset, so the links to the state words are
        // made again for each case.
        for (uint32_t i = 0; i < 3; ++i)
            VideoDbl().videoState[&targets[i]] = &state[i];
        state[1] = c.sourceState;
        // Cleared per case, so that 0x4008 cannot be left over from the case before.
        state[2] = 0;
        video->DecodeKind = c.kind;
        Picture(1, 2, 720, 480, c.deblockFlags);
        ASSERT_EQ(RefreshVideoSurface(&hal, nullptr, nullptr), VIDEO_OK);
        ASSERT_EQ(Blits().size(), 1u);
        const auto& b = Blits()[0];
        EXPECT_EQ(b.source, &targets[1]);
        EXPECT_EQ(b.target, &targets[2]);
        EXPECT_EQ(b.targetFormat, SURFACE_FORMAT_YUY2) << "the copy sees the target as YUY2";
        EXPECT_TRUE(SameRect(b.targetRect, RECT{0, 0, 720, 480}));
        EXPECT_EQ(b.flags, 0x100u);
        EXPECT_EQ(b.second, c.second);
        // The blit recorded YUY2 for this same surface, yet afterwards it is Tz40 again: the other
        // view must not outlast the refresh.
        EXPECT_EQ(targets[2].Format, SURFACE_FORMAT_TZ40);
        EXPECT_EQ(state[2], 0x4008u);
        EXPECT_TRUE(VideoDbl().created.empty()) << "no work surfaces";
    }
}

TEST_F(DecodePictureRefreshTest, OtherDecodesRefreshTheDeblockedPictureThroughItsClone) {
    video->DecodeKind = VIDEO_KIND_MPEG2_C;
    // 704 is narrower than the 720 of the surfaces, so the rectangle below shows that the copy
    // takes its size from the picture parameters.
    Picture(0, 1, 704, 480);
    ASSERT_EQ(RefreshVideoSurface(&hal, nullptr, nullptr), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].source, &targets[0]);
    ASSERT_NE(targets[1].Clone, nullptr);
    EXPECT_EQ(Blits()[0].target, targets[1].Clone);
    EXPECT_TRUE(SameRect(Blits()[0].targetRect, RECT{0, 0, 704, 480}));
    EXPECT_EQ(state[1], 0u) << "only WMV9 and VC-1 pictures are marked";
}

TEST_F(DecodePictureRefreshTest, IndexesAndSizesFromTheApplicationAreChecked) {
    video->DecodeKind = VIDEO_KIND_VC1_B;
    struct Case {
        const char* what;
        uint16_t decoded, deblocked;
        uint32_t width, height;
    };
    // 736 and 496 are one macroblock more than 720 and 480, the smallest excess that Picture can
    // express.
    const Case cases[] = {
        {"decoded index beyond the array", 8, 2, 720, 480}, {"deblocked index far beyond", 1, 0xFFFF, 720, 480},
        {"an index naming no surface", 1, 5, 720, 480},     {"wider than the surfaces", 1, 2, 736, 480},
        {"higher than the surfaces", 1, 2, 720, 496},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture(c.decoded, c.deblocked, c.width, c.height);
        EXPECT_EQ(RefreshVideoSurface(&hal, nullptr, nullptr), VIDEO_BAD_ARGUMENT);
    }
    // Nothing is reset between the cases, so this single check covers them all: a rejected picture
    // causes no blit and leaves its target unmarked.
    EXPECT_TRUE(Blits().empty());
    EXPECT_EQ(state[2], 0u);
}

// ---- slot 14: the window on a scaled output

class ScaledWindowTest : public RefreshTest {
protected:
    void SetUp() override {
        RefreshTest::SetUp();
        gpu.Mode[0].Width = 1024;
        gpu.Mode[0].Height = 768;
        prepared = Surface(SURFACE_FORMAT_A8R8G8B8, 640, 480);
        video->Overlay.PreparedSurface = &prepared;
        for (HW_DISPLAY_PATH& p : gpu.DisplayPaths) {
            // A nonzero second word keeps the origin out of the result; the cases that expect the
            // origin change this word or the path flags.
            p.SecondWord = 1;
            p.OriginX = 1024;
            p.OriginY = 16;
            p.Scaled.Enable[1] = 1;
            p.Scaled.Width = 1280;
            p.Scaled.Height = 960;
            p.Scaled.OffsetX = 10;
            p.Scaled.OffsetY = 20;
            // Above the display size, so the display sets the divisor unless a case lowers the
            // limit.
            p.Scaled.SourceWidthLimit = 4096;
            p.Scaled.SourceHeightLimit = 4096;
        }
    }
    HAL_SURFACE prepared{};
};

TEST_F(ScaledWindowTest, TheWindowIsRescaledIntoTheScaledOutput) {
    // (v x scaled + limit / 2) / limit, limit the smaller of display and source limit.
    auto scale = [](int32_t v, int32_t scaled, int32_t limit) { return (v * scaled + limit / 2) / limit; };
    struct Case {
        const char* what;
        uint32_t unit, rotation, format, secondWord, pathFlags, enable, widthLimit;
        uint32_t displayW, displayH;
        OVERLAY_RECT expected; // computed below where 0
    };
    const OVERLAY_RECT w{100, 50, 300, 150};
    // In numbers: l = (128000 + 512) / 1024 + 10 = 135 and t = (48000 + 384) / 768 + 20 = 83. With
    // a width of 250 and a height of 125 the plain window is {135, 83, 385, 208}.
    const int32_t l = scale(100, 1280, 1024) + 10, t = scale(50, 960, 768) + 20;
    const int32_t ww = scale(200, 1280, 1024), wh = scale(100, 960, 768);
    // The limit of 800 replaces the display width of 1024 as divisor: 160 + 10 = 170 for the left
    // edge and 320 for the width.
    const int32_t limited = scale(100, 1280, 800) + 10, limitedW = scale(200, 1280, 800);
    // A quarter turn swaps the output axes, so left uses the scaled height and the Y offset. Both
    // ratios are 1.25 here, so the swap shows in the offsets: {145, 73, 395, 198}.
    const int32_t ql = scale(100, 960, 768) + 20, qt = scale(50, 1280, 1024) + 10;
    const int32_t qw = scale(200, 960, 768), qh = scale(100, 1280, 1024);
    // The origin is added for a second word of 0, or for flag 0x20 at 1280 x 768, where the width
    // ratio is 1 and left becomes 100 + 10 + 1024 = 1134. For YUY2 the corner 135, 83 drops to
    // 134, 82 while the size stays, giving {134, 82, 384, 207}.
    const Case cases[] = {
        {"disabled", 0, 0, SURFACE_FORMAT_A8R8G8B8, 1, 0, 0, 4096, 1024, 768, w},
        {"plain", 0, 0, SURFACE_FORMAT_A8R8G8B8, 1, 0, 1, 4096, 1024, 768, {l, t, l + ww, t + wh}},
        {"half turn", 1, 3, SURFACE_FORMAT_A8R8G8B8, 1, 0, 1, 4096, 1024, 768, {l, t, l + ww, t + wh}},
        {"source width limit",
         0,
         0,
         SURFACE_FORMAT_A8R8G8B8,
         1,
         0,
         1,
         800,
         1024,
         768,
         {limited, t, limited + limitedW, t + wh}},
        {"quarter turn", 0, 16, SURFACE_FORMAT_A8R8G8B8, 1, 0, 1, 4096, 1024, 768, {ql, qt, ql + qw, qt + qh}},
        {"origin with second word 0",
         1,
         0,
         SURFACE_FORMAT_A8R8G8B8,
         0,
         0,
         1,
         4096,
         1024,
         768,
         {l + 1024, t + 16, l + 1024 + ww, t + 16 + wh}},
        {"origin with flag 0x20 at 1280 x 768",
         0,
         0,
         SURFACE_FORMAT_A8R8G8B8,
         1,
         0x20,
         1,
         4096,
         1280,
         768,
         {scale(100, 1280, 1280) + 10 + 1024, t + 16, scale(100, 1280, 1280) + 10 + 1024 + scale(200, 1280, 1280),
          t + 16 + wh}},
        {"YUY2 left and top even",
         0,
         0,
         SURFACE_FORMAT_YUY2,
         1,
         0,
         1,
         4096,
         1024,
         768,
         {l & ~1, t & ~1, (l & ~1) + ww, (t & ~1) + wh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mode 0 supplies the display size for both units; the cases on unit 1 expect it as well.
        gpu.Mode[0].Width = c.displayW;
        gpu.Mode[0].Height = c.displayH;
        HW_DISPLAY_PATH& path = gpu.DisplayPaths[c.unit];
        gpu.DisplayPaths[c.unit ^ 1].Scaled.Enable[1] = 0; // the other path is not read
        path.SecondWord = c.secondWord;
        path.Flags = c.pathFlags;
        path.Scaled.Enable[1] = c.enable;
        path.Scaled.SourceWidthLimit = c.widthLimit;
        prepared.Format = c.format;
        // The rotation is kept in the surface's bits from bit 8 up, so a quarter turn of 16 is
        // stored as 0x1000.
        prepared.Bits = c.rotation << 8;
        // The function rescales the window in place, so each case has to start from the unscaled
        // one.
        video->Overlay.Unit[c.unit].Window = w;
        ASSERT_EQ(ComputeOverlayScaledRect(&hal, c.unit), VIDEO_OK);
        const OVERLAY_RECT& got = video->Overlay.Unit[c.unit].Window;
        EXPECT_EQ(got.Left, c.expected.Left);
        EXPECT_EQ(got.Top, c.expected.Top);
        EXPECT_EQ(got.Right, c.expected.Right);
        EXPECT_EQ(got.Bottom, c.expected.Bottom);
        gpu.DisplayPaths[c.unit ^ 1].Scaled.Enable[1] = 1;
    }
}

TEST_F(ScaledWindowTest, AZeroSourceLimitLeavesTheWindow) {
    // The smaller of display size and limit is the divisor, so a limit of 0 has to be refused
    // before the division. The window must keep its old values, here a right edge of 300.
    gpu.DisplayPaths[0].Scaled.SourceHeightLimit = 0;
    video->Overlay.Unit[0].Window = {100, 50, 300, 150};
    EXPECT_EQ(ComputeOverlayScaledRect(&hal, 0), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(video->Overlay.Unit[0].Window.Right, 300);
    EXPECT_EQ(ComputeOverlayScaledRect(&hal, 2), VIDEO_BAD_ARGUMENT);
}

TEST_F(ScaledWindowTest, TheTwoPathAnswers) {
    gpu.Mode[0].HasMode = 1;
    gpu.Mode[1].HasMode = 1;
    EXPECT_EQ(BothSourcesSingleMode(&hal), 1u);
    // HasMode is compared with exactly 1; a value of 2 counts as not single, although it is
    // nonzero.
    gpu.Mode[1].HasMode = 2;
    EXPECT_EQ(BothSourcesSingleMode(&hal), 0u);
    gpu.DisplayPaths[1].SecondWord = 0x55;
    EXPECT_EQ(DisplayPathSecondWord(&hal, 1), 0x55u);
    // An index past the two paths answers 0, which a caller cannot tell from a path whose second
    // word really is 0.
    EXPECT_EQ(DisplayPathSecondWord(&hal, 2), 0u);
}

} // namespace
} // namespace orx_test
