// The video-process blit, the de-interlace pass, the cadence detector, the sub-picture blend words and the
// colour-enhance blit, seen through the blit requests the blit double records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/d3dddi_video.h"
#include "video_surface_fixture.h"

namespace orx_test {
namespace {

using VideoProcessTest = VideoSurfaceTest;

// ---- colour conversions

TEST(VideoColorTest, BackgroundColourPacksByTargetFormat) {
    const uint8_t black[3] = {128, 128, 16}; // Cr, Cb, Y
    const uint8_t white[3] = {128, 128, 235};
    struct Case {
        const uint8_t* color;
        uint32_t format, expected;
    };
    // The colour is given as Cr, Cb, Y. White has Y 235 (0xEB) and chroma 128 (0x80), so a YUY2
    // pixel pair packs to 0x80EB80EB. RGB targets expand the studio range to full white, with the
    // unused or alpha bits left 0. Tz40 gives 0 even for white.
    const Case cases[] = {
        {black, SURFACE_FORMAT_X8R8G8B8, 0x000000},
        {white, SURFACE_FORMAT_X8R8G8B8, 0xFFFFFF},
        {white, SURFACE_FORMAT_A8R8G8B8, 0xFFFFFF},
        {white, SURFACE_FORMAT_R5G6B5, 0xFFFF},
        {white, SURFACE_FORMAT_X1R5G5B5, 0x7FFF},
        {black, SURFACE_FORMAT_R5G6B5, 0},
        {white, SURFACE_FORMAT_YUY2, 0x80EB80EB},
        {black, SURFACE_FORMAT_YUY2, 0x80108010},
        {white, SURFACE_FORMAT_TZ40, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackBackgroundColor(c.color, c.format), c.expected) << c.format;
}

TEST(VideoColorTest, PackedRgbBecomesYuy2WithTheStudioRangeFormulas) {
    // Black and white of each packing give Y 16 and 235 (BT.601 studio range), chroma 128.
    EXPECT_EQ(PackedRgbToYuy2(0, SURFACE_FORMAT_X8R8G8B8), 0x80108010u);
    EXPECT_EQ(PackedRgbToYuy2(0xFFFFFF, SURFACE_FORMAT_X8R8G8B8), 0x80EB80EBu);
    // Full red in 5 bits is 31, shifted up to 248. 0.257 x 248 is 63.7, truncated to 63, so the
    // luma byte is 79. The mask keeps the low byte, which holds Y.
    EXPECT_EQ(PackedRgbToYuy2(0xF800, SURFACE_FORMAT_R5G6B5) & 0xFF, 16u + static_cast<uint32_t>(0.257 * 248));
    // Red 31 of the 5-5-5 layout must give the same word as 0xF80000, so both paths widen red to
    // 248 and not to 255.
    EXPECT_EQ(PackedRgbToYuy2(0x7C00, SURFACE_FORMAT_X1R5G5B5), PackedRgbToYuy2(0xF80000, SURFACE_FORMAT_X8R8G8B8));
}

TEST(VideoColorTest, ColorEnhanceWordClampsEachByte) {
    // The extreme arguments used in this test, 200 and 180 either way and 0 to 2, lie just inside
    // the values that ColorEnhanceBlit is shown to refuse further down.
    EXPECT_EQ(ColorEnhanceWord(0, 1, 0, 1), 0x80808080u) << "neutral values give the default colour word";
    EXPECT_EQ(ColorEnhanceWord(-200, 0, -180, 0), 0u);
    EXPECT_EQ(ColorEnhanceWord(200, 2, 180, 2), 0xFFFFFFFFu) << "the upper bounds clamp to 255";
}

// ---- cadence tables

TEST(DeinterlaceTablesTest, StepTablesOfASmallPictureFollowTheGrid) {
    // The builder gets bare pointers and no capacity, so both tables must have room for
    // DEINTERLACE_TABLE_MAX entries.
    std::vector<uint32_t> t1(DEINTERLACE_TABLE_MAX), t2(DEINTERLACE_TABLE_MAX);
    uint32_t n1 = 0, n2 = 0;
    BuildDeinterlaceStepTables(t1.data(), t2.data(), &n1, &n2, 32, 24);
    // x: 1, 13, 26; y: 1, 11, 22 -> rows 1, 11, 21 (odd) and 0, 10, 20 above them.
    ASSERT_EQ(n1, 9u);
    // Three x positions times three row positions give nine entries, and both tables hold the same
    // number because each odd row is paired with the row above it.
    ASSERT_EQ(n2, 9u);
    EXPECT_EQ(t1[0], DeinterlaceTiledOffset(1, 1, 32));
    EXPECT_EQ(t2[0], DeinterlaceTiledOffset(1, 0, 32));
    // Index 2 still has x 1 but already row 21, while index 8 has x 26: the rows run fastest,
    // inside each x position.
    EXPECT_EQ(t1[2], DeinterlaceTiledOffset(1, 21, 32));
    EXPECT_EQ(t2[2], DeinterlaceTiledOffset(1, 20, 32));
    EXPECT_EQ(t1[8], DeinterlaceTiledOffset(26, 21, 32));
    // (x 9, y 10) of a 32-wide picture: tile 0, block column 1, block row 1, row 2, byte 1.
    EXPECT_EQ(DeinterlaceTiledOffset(9, 10, 32), 1u + 8 * (2 + 8 * (1 + 2 * 1)));
    // Pixel 17 is byte 1 of the second tile. A tile is 16 pixels wide and takes 8 bytes x 8 rows x
    // 2 columns x 4 block rows, 512 bytes, so the offset is 513.
    EXPECT_EQ(DeinterlaceTiledOffset(17, 0, 32), 1u + 8 * 8 * 2 * 4);
    // A picture one pixel wide has no usable position, so the count comes back 0 and does not keep
    // the 9 of the earlier call.
    BuildDeinterlaceStepTables(t1.data(), t2.data(), &n1, &n2, 1, 100);
    EXPECT_EQ(n1, 0u);
    BuildDeinterlaceStepTables(t1.data(), t2.data(), &n1, &n2, 4096, 720);
    EXPECT_EQ(n1, DEINTERLACE_TABLE_MAX) << "a large picture stops at the table size";
}

// ---- the video-process blit

TEST_F(VideoProcessTest, BackgroundFillIsConvertedAndARepeatedFillIsSkipped) {
    // Runs the same request three times, changing only the background colour before the last run,
    // to show that the last fill is remembered between calls.
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    HAL_SURFACE* source = Surface(64, 32, SURFACE_FORMAT_YUY2);
    VIDEO_PROCESS_BLT_REQUEST q{};
    std::memcpy(q.DeviceGuid, &DXVA2_VideoProcBobDevice, 16);
    q.BackgroundBytes[0] = 128;
    q.BackgroundBytes[1] = 128;
    q.BackgroundBytes[2] = 235;
    // Background points into the request itself, so editing BackgroundBytes later changes the
    // colour of the next call.
    q.Background = q.BackgroundBytes;
    q.Target = target;
    const RECT whole{0, 0, 0, 0}; // right and bottom 0: the target's size
    q.TargetRect = &whole;
    q.SampleCount = 1;
    const RECT src{0, 0, 64, 32};
    q.Samples[0] = {0, 1, DXVADDI_SAMPLE_PROGRESSIVE_FRAME, source, 0, &src, &src, nullptr};
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    // The fill has to come first, because the copy of the sample then draws over it.
    ASSERT_EQ(Blits().size(), 2u);
    EXPECT_EQ(Blits()[0].flags, BLT_FLAG_FILL);
    EXPECT_EQ(Blits()[0].second, BLT_FLAG2_VIDEO_FILL);
    // A fill carries its colour in the source pointer of the blit request, so the pointer is read
    // back as an integer. Y 235 with neutral chroma is white, 0xFFFFFF on this RGB target.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Blits()[0].source), 0xFFFFFFu);
    // The zero right and bottom edges of the request were replaced by the 64 x 32 size of the
    // target.
    EXPECT_EQ(Blits()[0].targetRect.right, 64);
    EXPECT_EQ(Blits()[0].targetRect.bottom, 32);
    EXPECT_EQ(Blits()[1].flags, BLT_FLAG_GENERAL_COPY);
    EXPECT_EQ(Blits()[1].source, source);
    // The same colour and rectangle again: no fill.
    VideoDbl().blits.clear();
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, BLT_FLAG_GENERAL_COPY);
    // Another colour fills again.
    q.BackgroundBytes[2] = 16;
    VideoDbl().blits.clear();
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 2u);
    // Y 16 with neutral chroma is black, so the colour word is 0.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Blits()[0].source), 0u);
}

// Each case runs one request with the core replaced by a recorder, so the choice of main source,
// mode flags and further field source can be compared without any drawing.
TEST_F(VideoProcessTest, TheMainSampleAndModeFollowTheDeviceAndSampleFormats) {
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    HAL_SURFACE* s[3] = {Surface(64, 32, SURFACE_FORMAT_YUY2), Surface(64, 32, SURFACE_FORMAT_YUY2),
                         Surface(64, 32, SURFACE_FORMAT_YUY2)};
    const uint8_t* bob = reinterpret_cast<const uint8_t*>(&DXVA2_VideoProcBobDevice);
    const uint8_t* progressive = reinterpret_cast<const uint8_t*>(&DXVA2_VideoProcProgressiveDevice);
    struct Case {
        const uint8_t* guid;
        uint32_t format;
        bool onTime; // the timed sample's start equals the target frame
        uint32_t count;
        int main;       // index of the expected source
        uint32_t flags; // of the blit into the target
        int further;    // index of the further field source, -1 none
    };
    // Formats 3 and 4 are interleaved frames with the even or the odd field first; 5 and 6 are
    // single even and odd fields; 2 is progressive. Flag 0x8 takes the even field, 0x10 the odd
    // one, 0x20 adds bob and 0x40000 the three-field blend. Format 3 on time shows its first
    // field, 0x100 + 0x20 + 0x8 = 0x128, and off time its second, 0x130. Format 4 swaps the two.
    const Case cases[] = {
        {progressive, 3, true, 1, 0, 0x100, -1},
        {bob, 3, true, 1, 0, 0x128, -1},
        {bob, 3, false, 1, 0, 0x130, -1},
        {bob, 4, true, 1, 0, 0x130, -1},
        {bob, 4, false, 1, 0, 0x128, -1},
        {bob, 5, true, 1, 0, 0x108, -1},
        {bob, 6, true, 1, 0, 0x110, -1},
        {bob, 2, true, 1, 0, 0x100, -1},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 3, true, 3, 1, 0x40108, 0},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 3, false, 3, 1, 0x40110, 2},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 4, true, 3, 1, 0x40110, 0},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 4, false, 3, 1, 0x40108, 2},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 5, true, 3, 2, 0x108, -1},
        {VIDEO_PROC_THREE_SAMPLE_DEVICE, 2, true, 3, 2, 0x100, -1},
        {VIDEO_PROC_ADVANCED_DEVICE, 3, true, 1, 0, 0x40108, 0},
        {VIDEO_PROC_ADVANCED_DEVICE, 4, true, 1, 0, 0x40110, 0},
        {VIDEO_PROC_ADVANCED_DEVICE, 6, false, 1, 0, 0x40110, 0},
        {VIDEO_PROC_ADVANCED_DEVICE, 2, false, 1, 0, 0x40100, 0},
    };
    const RECT whole{0, 0, 64, 32};
    for (const Case& c : cases) {
        // The request slot 30 gets shows the choice.
        VIDEO_PROCESS_BLT_REQUEST q{};
        std::memcpy(q.DeviceGuid, c.guid, 16);
        q.Target = target;
        q.TargetRect = &whole;
        q.TargetFrame = 100;
        q.SampleCount = c.count;
        // Only sample 0 carries the format of the case; the others are progressive. Only the timed
        // sample, index 2 of three or index 0 of one, starts at frame 100 when the case is on
        // time. With three samples the middle one is then the main source, and the further field
        // comes from sample 0 on time or sample 2 off time.
        for (uint32_t i = 0; i < c.count; ++i)
            q.Samples[i] = {c.onTime && i == (c.count == 3 ? 2u : 0u) ? 100 : 50,
                            200,
                            i == 0 ? c.format : 2u,
                            s[i],
                            0,
                            &whole,
                            &whole,
                            nullptr};
        // The recorder is a lambda stored in a plain function pointer, so it can't capture; what
        // it sees has to go into statics.
        static VIDEO_PROCESS_REQUEST seen;
        static uint32_t seenMode;
        // The whole table is copied and one slot replaced, so the other operations stay as they
        // were.
        VIDEO_OPS ops = *video->Ops;
        ops.pfnVideoProcessBltCore = [](HAL_CONTEXT*, void* r) -> uint32_t {
            seen = *static_cast<VIDEO_PROCESS_REQUEST*>(r);
            // Mode is a pointer, so its value is read while the call is still running and not from
            // the copied request afterwards.
            seenMode = *seen.Mode;
            return 0;
        };
        const VIDEO_OPS* saved = video->Ops;
        video->Ops = &ops;
        EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
        // The table is put back in each round because ops is local to the loop body and would
        // leave video->Ops dangling.
        video->Ops = saved;
        EXPECT_EQ(seen.MainSource, s[c.main]) << c.format;
        EXPECT_EQ(seenMode, c.flags) << c.format << " count " << c.count;
        EXPECT_EQ(seen.Fields[0], c.further < 0 ? nullptr : s[c.further]) << c.format;
        EXPECT_EQ(seen.Substreams[0].Graphic, nullptr) << "every sample consumed";
    }
}

// The request is kept valid except for one thing at a time, so each refusal can be traced to the
// count or the rectangle just changed.
TEST_F(VideoProcessTest, BadCountsAndEmptyTargetsAreRefused) {
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    HAL_SURFACE* source = Surface(64, 32, SURFACE_FORMAT_YUY2);
    const RECT whole{0, 0, 64, 32};
    VIDEO_PROCESS_BLT_REQUEST q{};
    std::memcpy(q.DeviceGuid, VIDEO_PROC_THREE_SAMPLE_DEVICE, 16);
    q.Target = target;
    q.TargetRect = &whole;
    q.SampleCount = 2;
    // All entries are filled, so a refusal for a large count does not come from an empty sample.
    for (auto& sample : q.Samples)
        sample = {0, 1, 2, source, 0, &whole, &whole, nullptr};
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_BLIT_FAILED) << "the three-sample device with two samples";
    std::memcpy(q.DeviceGuid, &DXVA2_VideoProcBobDevice, 16);
    q.SampleCount = 33;
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_BLIT_FAILED);
    // One sample is the main picture, so 17 samples leave 16 sub-streams, one more than is
    // accepted; 16 samples leave 15 and pass.
    q.SampleCount = 17; // 16 sub-streams
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_BLIT_FAILED);
    q.SampleCount = 16; // 15 sub-streams
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    // The sample count is still the accepted 16 here, so the refusal comes from the rectangle
    // alone: its left edge 40 lies beyond its right edge 20.
    const RECT inverted{40, 10, 20, 30};
    q.TargetRect = &inverted;
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_BLIT_FAILED);
    // This rectangle is well formed but has no pixel in common with the 64 x 32 target.
    const RECT outside{100, 100, 200, 200};
    q.TargetRect = &outside;
    EXPECT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_BLIT_FAILED);
    // The list still holds the blits of the accepted call; none of them may leave the target.
    for (const auto& b : Blits()) {
        EXPECT_GE(b.targetRect.left, 0);
        EXPECT_LE(b.targetRect.right, 64);
        EXPECT_LE(b.targetRect.bottom, 32);
    }
}

// Captures the request handed to the core, to check how the main destination narrows the target
// and how a second sample becomes a sub-stream record.
TEST_F(VideoProcessTest, SubStreamRecordsAndTheClippedTarget) {
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    HAL_SURFACE* main = Surface(64, 32, SURFACE_FORMAT_YUY2);
    HAL_SURFACE* sub = Surface(16, 16, SURFACE_FORMAT_A8R8G8B8);
    const RECT whole{0, 0, 64, 32};
    // The right edge 100 lies past the target, so clipping against 64 x 32 leaves {8, 4, 64, 20}
    // as the target rectangle.
    const RECT mainDst{8, 4, 100, 20};
    const RECT subSrc{0, 0, 16, 16}, subDst{4, 4, 20, 20};
    VIDEO_PROCESS_BLT_REQUEST q{};
    std::memcpy(q.DeviceGuid, &DXVA2_VideoProcBobDevice, 16);
    q.Target = target;
    q.TargetRect = &whole;
    q.PlanarAlpha = 0.5f;
    q.SampleCount = 2;
    q.Samples[0] = {0, 1, 2, main, 0, &whole, &mainDst, nullptr};
    // The second sample uses the palette of its own index, and the record must point at that same
    // palette, not at a copy.
    q.Samples[1] = {0, 1, 2, sub, 0, &subSrc, &subDst, q.Palettes[1]};
    static VIDEO_PROCESS_REQUEST seen;
    // The request holds its rectangles by pointer, so the recorder copies their contents during
    // the call.
    static RECT seenTarget, seenGraphicDst, seenPicture;
    VIDEO_OPS ops = *video->Ops;
    ops.pfnVideoProcessBltCore = [](HAL_CONTEXT*, void* r) -> uint32_t {
        seen = *static_cast<VIDEO_PROCESS_REQUEST*>(r);
        seenTarget = *seen.TargetRect;
        seenGraphicDst = *seen.Substreams[0].GraphicDestination;
        seenPicture = *seen.Substreams[0].PictureDestination;
        return 0;
    };
    video->Ops = &ops;
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    // Puts the standard table back before the local ops goes out of scope.
    video->Ops = VideoOpsRow(0);
    EXPECT_EQ(seenTarget.left, 8);
    EXPECT_EQ(seenTarget.top, 4);
    EXPECT_EQ(seenTarget.right, 64);
    EXPECT_EQ(seenTarget.bottom, 20);
    const SUBSTREAM_BLEND_RECORD& r = seen.Substreams[0];
    EXPECT_EQ(r.Kind, SUBSTREAM_KIND_BLEND);
    // The planar alpha 0.5 of the request reaches the record as the integer level 128.
    EXPECT_EQ(r.Alpha, 128u);
    EXPECT_EQ(r.Graphic, sub);
    // Picture and destination are the same surface, so the graphic is blended over what the target
    // already shows.
    EXPECT_EQ(r.Picture, target);
    EXPECT_EQ(r.Destination, target);
    EXPECT_EQ(r.Palette, q.Palettes[1]);
    EXPECT_EQ(seenGraphicDst.right, 20);
    EXPECT_EQ(seenPicture.right, 64) << "the picture rectangles are the unclipped target";
    // A null Graphic follows the last used record, since the request had one sub-stream only.
    EXPECT_EQ(seen.Substreams[1].Graphic, nullptr);
}

// Runs the same blit twice, first into a plain surface and then into one made with the flag 0x80,
// and counts overlay queries to see whether the cinematic update was entered.
TEST_F(VideoProcessTest, CinematicUpdateOnlyForARenderTarget) {
    settings.Words[DS_VKTDW_CinematicMode] = 1;
    HAL_SURFACE* source = Surface(64, 32, SURFACE_FORMAT_YUY2);
    const RECT whole{0, 0, 64, 32};
    VIDEO_PROCESS_BLT_REQUEST q{};
    std::memcpy(q.DeviceGuid, &DXVA2_VideoProcBobDevice, 16);
    q.TargetRect = &whole;
    q.SampleCount = 1;
    q.Samples[0] = {0, 1, 2, source, 0, &whole, &whole, nullptr};
    static uint32_t queries;
    VIDEO_OPS ops = *video->Ops;
    ops.pfnQueryOverlayUnit = [](HAL_CONTEXT*, void* r) -> uint32_t {
        ++queries;
        auto* query = static_cast<OVERLAY_UNIT_QUERY*>(r);
        // Only unit 1 answers yes, and only to the cinematic question, so the update finds exactly
        // one unit to consider.
        query->Answer = query->Kind == OVERLAY_QUERY_CINEMATIC && query->Unit == 1;
        return 0;
    };
    video->Ops = &ops;
    // The counter is static and keeps its value if the test is repeated in one process, so it is
    // cleared here.
    queries = 0;
    q.Target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    EXPECT_EQ(queries, 0u) << "not a render target";
    EXPECT_EQ(settings.Words[DS_VKTDW_CinematicMode], 1u);
    q.Target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8, SURFACE_POOL_LOCAL, 0x80);
    // The first call left its own blits in the list, so the second call is judged by the
    // difference.
    const size_t blitsBefore = Blits().size();
    ASSERT_EQ(RunVideoProcessBlt(&hal, &q), VIDEO_OK);
    EXPECT_EQ(queries, 2u);
    // The video-process kind is answered at once by the update: the mode stays, nothing more is drawn.
    EXPECT_EQ(settings.Words[DS_VKTDW_CinematicMode], 1u);
    EXPECT_EQ(Blits().size() - blitsBefore, 1u) << "only the video-process copy itself";
    // No target surface was made, so the update ended before it prepared any surfaces.
    EXPECT_EQ(video->CinematicTargets[0], nullptr);
    video->Ops = VideoOpsRow(0);
}

// ---- the core

TEST_F(VideoProcessTest, CoreBlendsAnAyuvSubStreamInTheMixerAndCopiesItBack) {
    VIDEO_MIXER_STATE* mixer = video->MixerState;
    ASSERT_NE(mixer, nullptr);
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    HAL_SURFACE* graphic = Surface(16, 16, SURFACE_FORMAT_AYUV);
    RECT whole{0, 0, 64, 32}, gs{0, 0, 16, 16}, gd{4, 4, 20, 20};
    VIDEO_PROCESS_REQUEST q{};
    q.FillValue = 0xFFFFFF;
    q.FillTarget = target;
    q.FillRect = whole;
    q.Substreams[0] = {
        SUBSTREAM_KIND_BLEND, 0, 0, 128, 0, nullptr, &gs, &gd, &whole, &whole, nullptr, graphic, target, target};
    // The mixer cannot be made: 4, nothing drawn.
    VideoDbl().failCreateCalls = {1};
    EXPECT_EQ(VideoProcessBltCore(&hal, &q), VIDEO_NO_MEMORY);
    EXPECT_TRUE(Blits().empty());
    VideoDbl().failCreateCalls.clear();
    // The same request is used again unchanged, so the failed attempt must not have left anything
    // that blocks a retry.
    ASSERT_EQ(VideoProcessBltCore(&hal, &q), VIDEO_OK);
    HAL_SURFACE* x = mixer->Mixers[1];
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Format, SURFACE_FORMAT_YUY2);
    EXPECT_EQ(x->Width, 64u);
    // The order matters: the background fills the mixer, the graphic is blended onto it, and only
    // then is the finished picture copied to the target.
    ASSERT_EQ(Blits().size(), 3u);
    EXPECT_EQ(Blits()[0].target, x) << "the fill goes to the mixer";
    // The mixer is YUY2, so the RGB white 0xFFFFFF has to be turned into Y 235 and chroma 128
    // before the fill.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Blits()[0].source), 0x80EB80EBu) << "converted to YCbCr";
    EXPECT_EQ(Blits()[1].flags, BLT_FLAG_SUBSTREAM_BLEND);
    EXPECT_EQ(Blits()[1].target, x);
    EXPECT_EQ(Blits()[2].source, x);
    EXPECT_EQ(Blits()[2].target, target);
    EXPECT_EQ(Blits()[2].flags, BLT_FLAG_GENERAL_COPY);
    // The mixer surface made here belongs to the mixer buffers, which this fixture never frees.
    RESOURCE_RELEASE_REQUEST release{};
    release.Surface = x;
    // The slot is emptied before the surface is destroyed, so the context can't reach a released
    // surface at teardown.
    mixer->Mixers[1] = nullptr;
    DestroyHalResource(&hal, &release);
}

// ---- the de-interlace pass

TEST_F(VideoProcessTest, DeinterlacePassByModeAndRectangles) {
    HAL_SURFACE* target = Surface(64, 32, SURFACE_FORMAT_X8R8G8B8);
    struct Case {
        uint32_t mode;
        bool sameRects;
        bool tz40;
        std::vector<uint32_t> flags; // blits in order
        bool cloneIsTarget;
    };
    // A field mode gains the bob bit 0x20, so 0x110 becomes 0x130. With different rectangles the
    // field is first bobbed at its own size and then scaled by a plain 0x100 copy, giving two
    // blits. Tz40 sources with a previous picture add a 0x40110 blend after the bob, and again a
    // 0x100 copy if scaling is needed.
    const Case cases[] = {
        {0x100, true, false, {0x100}, false},
        {0x110, true, false, {0x130}, true},          // bob straight to the target
        {0x108, false, false, {0x128, 0x100}, false}, // bob through the first intermediate
        {0x110, true, true, {0x130, 0x40110}, true},  // three-field blend (previous picture present below)
        {0x110, false, true, {0x130, 0x40110, 0x100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The case before left its source in a slot, so both are cleared; otherwise a case could
        // see the picture of its predecessor.
        video->PreviousSources[0] = video->PreviousSources[1] = nullptr;
        HAL_SURFACE* s = Surface(64, 32, c.tz40 ? SURFACE_FORMAT_TZ40 : SURFACE_FORMAT_YUY2);
        HAL_SURFACE* p = Surface(64, 32, c.tz40 ? SURFACE_FORMAT_TZ40 : SURFACE_FORMAT_YUY2);
        video->PreviousSources[0] = p;
        const RECT whole{0, 0, 64, 32}, part{0, 0, 32, 16};
        DEINTERLACE_REQUEST d{c.mode, {}, &whole, c.sameRects ? &whole : &part, s, target};
        VideoDbl().blits.clear();
        ASSERT_EQ(RunDeinterlacePass(&hal, &d), VIDEO_OK);
        ASSERT_EQ(Blits().size(), c.flags.size());
        for (size_t i = 0; i < c.flags.size(); ++i)
            EXPECT_EQ(Blits()[i].flags, c.flags[i]) << i;
        EXPECT_EQ(Blits().back().target, target);
        if (c.flags.size() > 1 && (c.flags[1] & BLT_FLAG_THREE_FIELD)) {
            EXPECT_EQ(settings.Words[DS_VKTDW_AdvancedDeinterlacing], 0u) << "restored";
        }
        EXPECT_EQ(video->OverlayClone == target, c.cloneIsTarget);
        // p was in slot 0 before the pass and s is there after it, so the picture just shown has
        // taken the place of the previous one.
        EXPECT_EQ(video->PreviousSources[0], s) << "the slots ping-pong";
        // Frees the intermediates of this case, so the next one can't depend on surfaces made
        // here.
        FreeVideoIntermediateSurfaces(&hal);
    }
}

// Drives the detector directly by changing one byte of picture b: a value other than that of a is
// a differing field, an equal one is a repeat.
TEST_F(VideoProcessTest, CadenceOfRepeatedFieldsEveryFifthComparisonIsRecognised) {
    // Two Tz40 pictures in CPU memory; the detector compares them at the odd-field positions.
    const uint32_t w = 64, h = 32;
    HAL_SURFACE* a = Surface(w, h, SURFACE_FORMAT_TZ40, SURFACE_POOL_SYSTEM);
    HAL_SURFACE* b = Surface(w, h, SURFACE_FORMAT_TZ40, SURFACE_POOL_SYSTEM);
    std::vector<uint8_t> ma(w * h * 2, 0), mb(w * h * 2, 0);
    // The surfaces borrow the memory of the vectors. Each buffer has 64 x 32 x 2 = 4096 bytes, so
    // the compared offsets stay inside it.
    a->CpuAddress = ma.data();
    a->Size = static_cast<uint32_t>(ma.size());
    b->CpuAddress = mb.data();
    b->Size = static_cast<uint32_t>(mb.size());
    // Runs 4, 4, 4: four differing comparisons, then a repeat, three times.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            // Position (1, 1) is the first entry of the step table, so changing this single byte
            // is enough for the comparison to differ.
            mb[DeinterlaceTiledOffset(1, 1, w)] = static_cast<uint8_t>(100 + i);
            ma[DeinterlaceTiledOffset(1, 1, w)] = 0;
            DetectFieldCadence(&hal, 0, a, b);
        }
        // Both bytes are 0 again, so the fifth comparison of the round sees a repeated field and
        // ends the run of four.
        mb[DeinterlaceTiledOffset(1, 1, w)] = 0;
        DetectFieldCadence(&hal, 0, a, b);
    }
    DEINTERLACE_STATE* st = DeinterlaceStateOf(&hal, false);
    ASSERT_NE(st, nullptr);
    // The third run of four completes the pattern. Recognition also empties the history, so the
    // next search starts from position 0.
    EXPECT_EQ(st->Cadence, 2u);
    EXPECT_EQ(st->History, 0u);
    EXPECT_EQ(st->HistoryPosition, 0u);
    // A run longer than 10 loses cadence 2.
    mb[DeinterlaceTiledOffset(1, 1, w)] = 200;
    for (int i = 0; i < 12; ++i)
        DetectFieldCadence(&hal, 0, a, b);
    // The last repeat had set the run back to 0, so twelve differing comparisons count to 12. The
    // loss of the cadence is checked after one more comparison.
    EXPECT_EQ(st->DifferenceRun, 12u);
    DetectFieldCadence(&hal, 0, a, b);
    EXPECT_EQ(st->Cadence, 0u);
    // A different size rebuilds the tables.
    a->Width = b->Width = 32;
    DetectFieldCadence(&hal, 0, a, b);
    EXPECT_EQ(st->TableWidth, 32u);
    // The vectors die at the end of this body, before the fixture releases the surfaces, so the
    // borrowed addresses are withdrawn first.
    a->CpuAddress = b->CpuAddress = nullptr;
}

// Playback of a recognised cadence, for every cadence and phase 0 to 13, with the parity agreeing with the one
// at recognition and differing from it. Per phase: P copies the previous picture, S the current one (mode
// 0x100), W goes on to the weave by the cadence (second mode word 0x8000) and only advances the phase.
TEST_F(VideoProcessTest, CadencePlaybackForEachCadenceAndPhase) {
    struct Row {
        uint32_t cadence;
        const char* agree;  // parity 0, recognised at parity 0
        const char* differ; // parity 1, recognised at parity 0
        uint32_t wrap;      // a copy's next phase: (m + 1) mod wrap; 0 keeps the phase, UINT32_MAX counts on
    };
    // Each string has one letter per phase, 0 to 13. For cadence 2, phases 0 and 1 copy the
    // previous picture, 2 and 3 weave, and 4 to 9 copy the current one; phase 9 then goes to (9 +
    // 1) mod 10 = 0. Cadence 8 wraps at 12, so its phase 11 returns to 0.
    const Row rows[] = {
        {1, "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", 0},          {2, "PPWWSSSSSSWWWW", "PPWWSSSSSSWWWW", 10},
        {3, "SSPPSSSSSSSSPP", "SSSSSSSPPSSSSS", UINT32_MAX}, {4, "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", 0},
        {5, "SSSSSSSSSSSSPP", "SSSSSPPSSSSSSS", UINT32_MAX}, {6, "SSSSSSSSSSSSSS", "SSSSSSSSSSSSSS", 0},
        {7, "PPWWWWSSSSSSSS", "PPSSSSSSSSSSSS", 10},         {8, "PPWWSSSSSSSSWW", "PPWWSSSSSSSSWW", 12},
    };
    // Two equal Tz40 pictures in CPU memory: the detector sees a repeated field and keeps the cadence.
    const uint32_t w = 64, h = 32;
    HAL_SURFACE* s = Surface(w, h, SURFACE_FORMAT_TZ40, SURFACE_POOL_SYSTEM);
    HAL_SURFACE* p = Surface(w, h, SURFACE_FORMAT_TZ40, SURFACE_POOL_SYSTEM);
    HAL_SURFACE* target = Surface(w, h, SURFACE_FORMAT_YUY2);
    std::vector<uint8_t> ms(w * h * 2, 0), mp(w * h * 2, 0);
    s->CpuAddress = ms.data();
    s->Size = static_cast<uint32_t>(ms.size());
    p->CpuAddress = mp.data();
    p->Size = static_cast<uint32_t>(mp.size());
    const RECT whole{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    // Passing true gets a state before any comparison has run, so its fields can be set by hand
    // below.
    DEINTERLACE_STATE* st = DeinterlaceStateOf(&hal, true);
    ASSERT_NE(st, nullptr);
    for (const Row& row : rows) {
        for (uint32_t parity = 0; parity < 2; ++parity) {
            const char* plan = parity == 0 ? row.agree : row.differ;
            for (uint32_t m = 0; m < 14; ++m) {
                SCOPED_TRACE(testing::Message() << "cadence " << row.cadence << " parity " << parity << " phase " << m);
                // A pass moves the phase and the detector updates its run and history, so the
                // whole state is set afresh for each phase.
                st->Cadence = row.cadence;
                st->Phase = m;
                st->Parity = parity;
                st->ParityAtRecognition = 0;
                st->History = 0;
                st->HistoryPosition = 0;
                st->DifferenceRun = 0;
                video->PreviousSources[0] = p;
                video->PreviousSources[1] = nullptr;
                VideoDbl().blits.clear();
                // The request asks for the even field. A weave keeps that bit and shows 0x108,
                // while a whole-picture copy drops it and shows 0x100, which tells the two paths
                // apart.
                DEINTERLACE_REQUEST d{BLT_FLAG_GENERAL_COPY | BLT_FLAG_EVEN_FIELD, {}, &whole, &whole, s, target};
                ASSERT_EQ(RunDeinterlacePass(&hal, &d), VIDEO_OK);
                // Checked first, because a cadence dropped by the detector would make the
                // comparisons below meaningless.
                ASSERT_EQ(st->Cadence, row.cadence);
                ASSERT_EQ(Blits().size(), 1u);
                const auto& b = Blits()[0];
                EXPECT_EQ(b.target, target);
                switch (plan[m]) {
                    case 'W':
                        EXPECT_EQ(b.source, s);
                        EXPECT_EQ(b.flags, 0x108u);
                        EXPECT_EQ(b.second, 0x8000u);
                        // A weave only counts on, even past the wrap value of the row: for cadence
                        // 2, phase 13 becomes 14.
                        EXPECT_EQ(st->Phase, m + 1);
                        break;
                    default:
                        EXPECT_EQ(b.source, plan[m] == 'P' ? p : s);
                        EXPECT_EQ(b.flags, 0x100u);
                        EXPECT_EQ(b.second, 0u);
                        // With wrap 10, phase 4 becomes 5 and phase 9 becomes 0. With 0 the phase
                        // is left alone, and with UINT32_MAX phase 13 becomes 14.
                        EXPECT_EQ(st->Phase, row.wrap == 0 ? m : row.wrap == UINT32_MAX ? m + 1 : (m + 1) % row.wrap);
                        break;
                }
            }
        }
    }
    FreeVideoIntermediateSurfaces(&hal);
    s->CpuAddress = p->CpuAddress = nullptr;
}

// ---- sub-picture words

TEST_F(VideoProcessTest, ColorEnhanceBlitChecksRangesAndRestoresBothSettings) {
    HAL_SURFACE* s = Surface(16, 16, SURFACE_FORMAT_YUY2);
    HAL_SURFACE* d = Surface(16, 16, SURFACE_FORMAT_YUY2);
    // The destination starts with the video-format bit and bit 0 set. The blit must clear the
    // first and keep the second, so 1 is left.
    d->Bits = SURFACE_BITS_VIDEO_FORMAT | 1;
    // Distinctive values, so that a setting overwritten for the blit and not put back would show.
    settings.Words[DS_VKTDW_TinzelColor] = 0x11223344;
    settings.Words[DS_VKTDW_TinzelMode] = 0x20;
    const RECT r{0, 0, 16, 16};
    COLOR_ENHANCE_BLIT_REQUEST q{s, d, &r, &r, 0, 0, 1, 0, 1};
    ASSERT_EQ(ColorEnhanceBlit(&hal, &q), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, BLT_FLAG_COLOR_ENHANCE_COPY);
    EXPECT_EQ(d->Bits, 1u);
    EXPECT_EQ(settings.Words[DS_VKTDW_TinzelColor], 0x11223344u);
    EXPECT_EQ(settings.Words[DS_VKTDW_TinzelMode], 0x20u);
    // Each row has one value just out of range and neutral values elsewhere, so the refusal points
    // at that argument: 201 and -181 miss by one, 2.5 is above 2 and -0.1 is below 0.
    const float bad[][4] = {{201, 1, 0, 1}, {0, 2.5f, 0, 1}, {0, 1, -181, 1}, {0, 1, 0, -0.1f}};
    for (const auto& v : bad) {
        COLOR_ENHANCE_BLIT_REQUEST b{s, d, &r, &r, 0, v[0], v[1], v[2], v[3]};
        EXPECT_EQ(ColorEnhanceBlit(&hal, &b), VIDEO_BAD_ARGUMENT);
    }
    // The count is still that of the valid request, so the refused ones returned before drawing.
    EXPECT_EQ(Blits().size(), 1u);
}

TEST_F(VideoProcessTest, PrepareVideoResourceCopiesIntoTheFirstMixer) {
    HAL_SURFACE* mixer = Surface(64, 32, SURFACE_FORMAT_YUY2);
    // A ready mixer surface is put in the slot, so the call has a target to copy into without
    // making one.
    video->MixerState->Mixers[0] = mixer;
    HAL_SURFACE* s = Surface(64, 32, SURFACE_FORMAT_TZ40);
    StateOf(s) = 0x8;
    HAL_SURFACE* out = nullptr;
    ASSERT_EQ(PrepareVideoResource(&hal, s, &out), VIDEO_OK);
    EXPECT_EQ(out, mixer);
    ASSERT_EQ(Blits().size(), 1u);
    // The blit double noted the source format at the moment of the copy. Together with the next
    // check it shows that the format is changed for the copy only and then restored.
    EXPECT_EQ(Blits()[0].sourceFormat, SURFACE_FORMAT_YUY2) << "read as YUY2 during the copy";
    EXPECT_EQ(s->Format, SURFACE_FORMAT_TZ40);
    // The slot only borrowed this surface, so it is emptied before the context is destroyed.
    video->MixerState->Mixers[0] = nullptr;
}

TEST_F(VideoProcessTest, IntermediateSurfacesAreMadeOnceAndAFailureLeavesNone) {
    HAL_SURFACE* s = Surface(64, 32, SURFACE_FORMAT_TZ40);
    // Lets the first surface succeed and the second fail, so the call has one surface to take
    // back. The live list must then be empty, not merely one short.
    VideoDbl().failCreateCalls = {2};
    EXPECT_EQ(CreateVideoIntermediateSurfaces(&hal, s), VIDEO_NO_MEMORY);
    EXPECT_EQ(video->IntermediateSurfaces[0], nullptr);
    EXPECT_EQ(VideoDbl().liveSurfaces.size(), 0u);
    VideoDbl().failCreateCalls.clear();
    EXPECT_EQ(CreateVideoIntermediateSurfaces(&hal, s), VIDEO_OK);
    EXPECT_EQ(video->IntermediateSurfaces[1]->Format, SURFACE_FORMAT_YUY2);
    // A second creation while the surfaces exist is refused; they have to be freed first.
    EXPECT_EQ(CreateVideoIntermediateSurfaces(&hal, s), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(FreeVideoIntermediateSurfaces(&hal), VIDEO_OK);
    EXPECT_EQ(VideoDbl().liveSurfaces.size(), 0u);
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// ---- the words of a palettised sub-picture

struct WordLog {
    // The buffer handed out by a reservation. A commit copies the written words from here into
    // packets, so each reservation may overwrite it.
    std::vector<uint32_t> scratch;
    std::vector<std::vector<uint32_t>> packets;
    // Where an allocation reference was placed: the index of its packet, the word inside the
    // packet that holds the address, and the offset and driver id given with it.
    struct Ref {
        size_t packet;
        uint32_t word, offset, driverId;
    };
    std::vector<Ref> refs;
    bool refuse = false;
};
// The command buffer operations are plain functions without a pointer to the test, so they find
// the current log here. SetUp sets it and TearDown clears it.
WordLog* g_words = nullptr;

uint32_t LogReserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    // A refusal still returns 0 and shows only in the null write address, so the caller has to
    // test the pointer and not the result.
    if (g_words->refuse) {
        *r->WriteAddress = nullptr;
        return 0;
    }
    // The words are filled with a pattern, so one that was reserved but never written stands out
    // when packets are compared.
    g_words->scratch.assign(r->DwordCount, 0xDDDDDDDD);
    *r->WriteAddress = g_words->scratch.data();
    return 0;
}
uint32_t LogCommit(HAL_CONTEXT*, const uint32_t* n) {
    // Only the first *n words are kept, since a writer may commit fewer than it reserved.
    g_words->packets.emplace_back(g_words->scratch.begin(), g_words->scratch.begin() + *n);
    return 0;
}
uint32_t LogAddAllocation(HAL_CONTEXT*, CMDBUF_ALLOCATION_REQUEST* r) {
    // The reference arrives before its packet is committed, so the number of finished packets is
    // the index of the one being written. The word index is the distance of the patched word from
    // the start of the scratch buffer.
    g_words->refs.push_back({g_words->packets.size(), static_cast<uint32_t>(r->PatchWord - g_words->scratch.data()),
                             r->AllocationOffset, r->DriverId});
    return 0;
}

class SubPictureWordsTest : public VideoProcessTest {
protected:
    void SetUp() override {
        VideoProcessTest::SetUp();
        g_words = &log;
        cmdOps.pfnReserve = LogReserve;
        cmdOps.pfnCommit = LogCommit;
        cmdOps.pfnAddAllocation = LogAddAllocation;
        manager.Ops = &cmdOps;
        hal.CmdBufManager = &manager;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        // The blend packet writes 0 after the word 0x90001D24 before it blends, and this value
        // after the same word at its end, so 0x1234 must be its last word.
        gpu.Saved1D24 = 0x1234;
    }
    void TearDown() override {
        // The manager is detached before the base teardown destroys the video contexts, because
        // the callbacks could not run once g_words is null.
        hal.CmdBufManager = nullptr;
        g_words = nullptr;
        VideoProcessTest::TearDown();
    }
    WordLog log;
    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
};

// Checks every word written for one sub-picture: first the palette packet, then the blend packet
// with its two address references.
TEST_F(SubPictureWordsTest, PaletteAPictureAndTheBlendCommandWithTheirReferences) {
    HAL_SURFACE* picture = Surface(64, 32, SURFACE_FORMAT_YUY2, SURFACE_POOL_LOCAL);
    picture->AlignedAddress = 0x100000;
    picture->AlignedPitch = 128;
    HAL_SURFACE* graphic = Surface(32, 16, SURFACE_FORMAT_A8R8G8B8, SURFACE_POOL_NONLOCAL);
    graphic->AlignedAddress = 0x200000;
    // The graphic is addressed with one byte per pixel and 64 bytes per row, so its rectangle
    // starting at (4, 2) begins 2 x 64 + 4 = 132 bytes in.
    graphic->AlignedPitch = 64;
    uint8_t palette[VIDEO_PROCESS_PALETTE_BYTES];
    for (uint32_t i = 0; i < 16; ++i) {
        palette[4 * i + 0] = static_cast<uint8_t>(0x10 + i); // Cr
        palette[4 * i + 1] = 0x20;                           // Cb
        palette[4 * i + 2] = 0x30;                           // Y
        palette[4 * i + 3] = 0x99;                           // alpha, replaced by the level
    }
    RECT ps{0, 0, 64, 32}, pd{0, 0, 64, 32}, gs{4, 2, 20, 10}, gd{8, 6, 24, 14};
    SUBSTREAM_BLEND_RECORD r{
        SUBSTREAM_KIND_BLEND, 0, 0, 256, 0, nullptr, &gs, &gd, &ps, &pd, palette, graphic, picture, picture};
    ASSERT_EQ(ExecuteDecodeCopyPass(&hal, &r), VIDEO_OK);
    ASSERT_EQ(log.packets.size(), 2u);
    const auto& pal = log.packets[0];
    // One header word and 16 x 16 colour entries.
    ASSERT_EQ(pal.size(), 257u);
    EXPECT_EQ(pal[0], 0x93FC2400u);
    // The 16 palette colours are repeated for 16 alpha levels, and a x 17 spreads 0 to 15 over 0
    // to 255. For level 1 and colour 2 the word at index 19 is 0x11122030: alpha 0x11, Cr 0x12, Cb
    // 0x20, Y 0x30. The alpha byte 0x99 of the palette never appears.
    for (uint32_t a = 0; a < 16; ++a)
        for (uint32_t i = 0; i < 16; ++i)
            ASSERT_EQ(pal[1 + 16 * a + i], ((a * 17) << 24) | ((0x10 + i) << 16) | 0x2000 | 0x30) << a << " " << i;
    // The destination corner (8, 6) is packed with y in the upper half, as is the size 16 x 8. The
    // graphic address is 0x200000 + 132 with bit 0 set for AGP memory, 0x200085. The next word
    // holds the pitch 64 shifted by 10 and the width 16 divided by 4.
    const std::vector<uint32_t> expected = {
        0x90042008,
        0x100000,
        0x70080, // the picture: local memory, pitch 128
        0x90001D24,
        0,
        0x46CC006B, // the blend command
        (6u << 16) | 8,
        16u | (8u << 16), // destination top-left; width and height
        8u | 0x80000000,
        (0x200000 + 2 * 64 + 4) | 1, // rows; graphic address in AGP memory
        (64u << 10) | (16 >> 2),
        0x90001D24,
        0x1234,
    };
    EXPECT_EQ(log.packets[1], expected);
    ASSERT_EQ(log.refs.size(), 2u);
    EXPECT_EQ(log.refs[0].packet, 1u);
    // Word 1 is the picture address and word 9 the graphic address, the two words of the packet
    // that hold memory addresses.
    EXPECT_EQ(log.refs[0].word, 1u);
    EXPECT_EQ(log.refs[0].driverId, 60u);
    EXPECT_EQ(log.refs[1].word, 9u);
    EXPECT_EQ(log.refs[1].driverId, 61u);
    EXPECT_EQ(log.refs[1].offset, log.refs[0].offset + 2 * 64 + 4) << "at the graphic rectangle's first byte";
    // The sub-picture goes out as command words only; no blit request is made for it.
    EXPECT_TRUE(Blits().empty());
}

TEST_F(SubPictureWordsTest, NothingIsWrittenWhenTheReservationIsRefusedOrTheRectangleIsEmpty) {
    HAL_SURFACE* picture = Surface(64, 32, SURFACE_FORMAT_YUY2);
    HAL_SURFACE* graphic = Surface(32, 16, SURFACE_FORMAT_A8R8G8B8);
    RECT ps{0, 0, 64, 32}, gs{0, 0, 16, 16}, gd{0, 0, 16, 16};
    SUBSTREAM_BLEND_RECORD r{
        SUBSTREAM_KIND_BLEND, 0, 0, 256, 0, nullptr, &gs, &gd, &ps, &ps, nullptr, graphic, picture, picture};
    // A refused reservation is no error to the caller: the pass answers VIDEO_OK and just leaves
    // the sub-picture out.
    log.refuse = true;
    EXPECT_EQ(ExecuteDecodeCopyPass(&hal, &r), VIDEO_OK);
    EXPECT_TRUE(log.packets.empty());
    log.refuse = false;
    gs = {40, 0, 60, 16}; // wholly outside the 32-pixel graphic
    EXPECT_EQ(ExecuteDecodeCopyPass(&hal, &r), VIDEO_OK);
    EXPECT_TRUE(log.packets.empty());
    // A negative rectangle is clipped, never masked into a field.
    gs = {-8, -4, 8, 8};
    EXPECT_EQ(ExecuteDecodeCopyPass(&hal, &r), VIDEO_OK);
    ASSERT_EQ(log.packets.size(), 2u);
    // Clipping {-8, -4, 8, 8} to the graphic leaves 8 x 8. Unclipped it would have been 16 x 12.
    EXPECT_EQ(log.packets[1][7], 8u | (8u << 16));
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// ---- the narrow-source margin

struct UnitCalls {
    std::vector<OVERLAY_KEY_REQUEST> keys;
    std::vector<OVERLAY_SOURCE_REQUEST> sources;
    std::vector<HAL_SURFACE*> flips;
};
// The overlay operations are captureless lambdas, so they record through this pointer, which is
// set and cleared with each test.
UnitCalls* g_unit = nullptr;

// Replaces three overlay operations with recorders and supplies a single ring buffer, so the tests
// can compare the key, source and flip requests and the blits of an update.
class MarginTest : public VideoProcessTest {
protected:
    void SetUp() override {
        VideoProcessTest::SetUp();
        g_unit = &calls;
        // Starting from the current table keeps the slots that aren't replaced working.
        ops = *video->Ops;
        ops.pfnProgramOverlayColorKey = [](HAL_CONTEXT*, void* r) -> uint32_t {
            g_unit->keys.push_back(*static_cast<OVERLAY_KEY_REQUEST*>(r));
            return 0;
        };
        ops.pfnProgramOverlaySource = [](HAL_CONTEXT*, void* r) -> uint32_t {
            g_unit->sources.push_back(*static_cast<OVERLAY_SOURCE_REQUEST*>(r));
            return 0;
        };
        ops.pfnProgramOverlayFlipAddress = [](HAL_CONTEXT*, void* r) -> uint32_t {
            g_unit->flips.push_back(static_cast<OVERLAY_FLIP_ADDRESS_REQUEST*>(r)->Surface);
            return 0;
        };
        video->Ops = &ops;
        // The tile width is looked up by bytes per pixel, hence the indexes 2 and 4.
        gpu.TileTable[HW_TILE_WIDTH_BYTES + 2] = 64; // 32 pixels of 16 bits
        gpu.TileTable[HW_TILE_WIDTH_BYTES + 4] = 64; // 16 pixels of 32 bits
        buffer = Surface(128, 64, SURFACE_FORMAT_YUY2);
        // With a ring of one, each update draws into the same buffer, so tests can name it
        // directly.
        video->MixerState->RingCount = 1;
        video->MixerState->MarginRing[0][0] = buffer;
    }
    void TearDown() override {
        // The table and the ring entry are removed before the base teardown destroys the context,
        // which would otherwise still refer to a member of this fixture and a surface it did not
        // make.
        video->Ops = VideoOpsRow(0);
        video->MixerState->RingCount = 0;
        video->MixerState->MarginRing[0][0] = nullptr;
        g_unit = nullptr;
        VideoProcessTest::TearDown();
    }
    // The prepared picture, the unit's source and window, the key.
    void Show(uint32_t format, OVERLAY_RECT source, OVERLAY_RECT window, uint32_t keyMode, uint32_t keyHigh) {
        // A new 64 x 48 picture is made for each call, and only unit 0 is set up, the unit that
        // Run asks for.
        OVERLAY_STATE& st = video->Overlay;
        st.PreparedSurface = Surface(64, 48, format);
        st.Unit[0].Source = source;
        st.Unit[0].Window = window;
        st.KeyMode = keyMode;
        // Low and high are equal, so the key is one colour and not a range.
        st.KeyLow = st.KeyHigh = keyHigh;
    }
    uint32_t Run(uint32_t flipOnly = 0) {
        OVERLAY_MARGIN_REQUEST q{0, flipOnly};
        return UpdateOverlayUnit(&hal, &q);
    }
    UnitCalls calls;
    // This hides the adapter operations of the same name in VideoTest. The adapter still points at
    // those, so the two tables do not interfere.
    VIDEO_OPS ops{};
    HAL_SURFACE* buffer = nullptr;
};

TEST_F(MarginTest, FillValuePerFormatAndKey) {
    struct Case {
        uint32_t format, keyMode, keyHigh, fill;
        uint32_t programmedMode;
    };
    // RGB keys are packed and doubled to fill 32 bits: red 0xFF0000 gives 0xF800 and so
    // 0xF800F800. With the 565 mode bit the key is taken as already packed. Without a key the
    // margin gets 0xF0F0F0F0 and source keying is switched on to hide it. A source key is filled
    // as it stands, except that mode bit 0x40 keeps only its top byte, 0x12 of 0x123456.
    const Case cases[] = {
        {SURFACE_FORMAT_R5G6B5, OVERLAY_KEY_DESTINATION, 0xFF0000, 0xF800F800, OVERLAY_KEY_DESTINATION},
        {SURFACE_FORMAT_X1R5G5B5, OVERLAY_KEY_DESTINATION, 0x00FF00, 0x03E003E0, OVERLAY_KEY_DESTINATION},
        {SURFACE_FORMAT_R5G6B5, OVERLAY_KEY_DESTINATION | OVERLAY_KEY_MODE_565, 0x001F, 0x001F001F,
         OVERLAY_KEY_DESTINATION | OVERLAY_KEY_MODE_565},
        // White as a destination key on YUY2: Y 255, chroma 128 (full-range BT.601).
        {SURFACE_FORMAT_YUY2, OVERLAY_KEY_DESTINATION, 0xFFFFFF, 0x80FF80FF, OVERLAY_KEY_DESTINATION},
        {SURFACE_FORMAT_YUY2, 0, 0x123456, 0xF0F0F0F0, OVERLAY_KEY_SOURCE},
        {SURFACE_FORMAT_YUY2, OVERLAY_KEY_SOURCE, 0x123456, 0x123456, OVERLAY_KEY_SOURCE},
        {SURFACE_FORMAT_YUY2, OVERLAY_KEY_SOURCE | 0x40, 0x123456, 0x12, OVERLAY_KEY_SOURCE | 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        VideoDbl().blits.clear();
        calls = {};
        Show(c.format, {0, 0, 16, 16}, {100, 0, 116, 16}, c.keyMode, c.keyHigh);
        ASSERT_EQ(Run(), VIDEO_OK);
        // The margin fill comes first; the copy of the picture may follow, so only a minimum is
        // asked for.
        ASSERT_GE(Blits().size(), 1u);
        EXPECT_EQ(Blits()[0].flags, BLT_FLAG_FILL);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Blits()[0].source), c.fill);
        ASSERT_EQ(calls.keys.size(), 1u);
        EXPECT_EQ(calls.keys[0].KeyMode, c.programmedMode);
        if (c.keyMode == 0) {
            EXPECT_EQ(calls.keys[0].KeyHigh, 0xF0F0F0u);
        }
    }
}

TEST_F(MarginTest, ANarrowSourceAtTheLeftEdgeTakesTheMarginOnTheRight) {
    Show(SURFACE_FORMAT_YUY2, {0, 0, 16, 20}, {0, 0, 32, 40}, OVERLAY_KEY_DESTINATION, 0);
    ASSERT_EQ(Run(), VIDEO_OK);
    ASSERT_EQ(Blits().size(), 2u);
    const RECT t = Blits()[1].targetRect;
    EXPECT_EQ(t.left, 32); // one tile width (32 pixels of YUY2) in
    // The 16 source pixels follow the 32 of the offset, so the copy ends at 48.
    EXPECT_EQ(t.right, 48);
    ASSERT_EQ(calls.sources.size(), 1u);
    const OVERLAY_SOURCE_REQUEST& s = calls.sources[0];
    EXPECT_EQ(s.Surface, buffer);
    EXPECT_EQ(s.Source.Left, 32);
    EXPECT_EQ(s.Source.Right, 63);
    EXPECT_EQ(s.Window.Left, 0);
    // The window shows the source at twice its width. Padding the source from 16 to 32 pixels adds
    // 16 x 2 = 32 on screen, so the right edge moves from 32 to 64.
    EXPECT_EQ(s.Window.Right, 32 + (32 - 16) * 2);
    // Far from the edge the margin goes to the left and the window grows to the left.
    calls = {};
    Show(SURFACE_FORMAT_YUY2, {0, 0, 16, 20}, {400, 0, 432, 40}, OVERLAY_KEY_DESTINATION, 0);
    ASSERT_EQ(Run(), VIDEO_OK);
    ASSERT_EQ(calls.sources.size(), 1u);
    EXPECT_EQ(calls.sources[0].Source.Left, 0);
    // Here the source is the 32-pixel margin followed by the 16 picture pixels, 48 in all.
    EXPECT_EQ(calls.sources[0].Source.Right, 48);
    // The 32-pixel margin takes 64 pixels at the same scale of two, so the window starts at 336.
    EXPECT_EQ(calls.sources[0].Window.Left, 400 - 64);
}

TEST_F(MarginTest, RotationRowsPlaceThePictureInTheBuffer) {
    struct Case {
        uint32_t rotation;
        RECT source, target;
    };
    // P 64 x 48, B 128 x 64, source {4, 0, 20, 10} (16 x 10), A 32.
    const Case cases[] = {
        {0, {4, 0, 20, 10}, {32, 0, 48, 10}},
        {19, {54, 4, 64, 20}, {54, 32, 64, 48}},
        {16, {0, 28, 10, 44}, {0, 16, 10, 32}},
        {3, {44, 0, 60, 48}, {80, 0, 96, 48}},
    };
    // Row 19 turns the source to x 64 - 10 = 54 up to 64 and y 4 to 20, and puts the margin above
    // it, so y starts at 32. Row 16 mirrors y inside the height of 48, 48 - 20 = 28, and ends 32
    // short of the buffer height, at 32. Row 3 mirrors x, 64 - 20 = 44, takes the full height and
    // ends at 128 - 32 = 96.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        VideoDbl().blits.clear();
        // The rotation is an attribute of the buffer and not of the picture, so it is set there
        // before the update runs.
        SetSurfaceAttribute(buffer, 23, c.rotation);
        // The window lies well away from the left edge and has the size of the source, so neither
        // the edge case nor scaling affects the rectangles.
        Show(SURFACE_FORMAT_YUY2, {4, 0, 20, 10}, {300, 0, 316, 10}, OVERLAY_KEY_DESTINATION, 0);
        ASSERT_EQ(Run(), VIDEO_OK);
        ASSERT_EQ(Blits().size(), 2u);
        const RECT s = Blits()[1].sourceRect, t = Blits()[1].targetRect;
        // Compared as arrays, so a mismatch prints all four edges together.
        EXPECT_EQ((std::array<int32_t, 4>{s.left, s.top, s.right, s.bottom}),
                  (std::array<int32_t, 4>{c.source.left, c.source.top, c.source.right, c.source.bottom}));
        EXPECT_EQ((std::array<int32_t, 4>{t.left, t.top, t.right, t.bottom}),
                  (std::array<int32_t, 4>{c.target.left, c.target.top, c.target.right, c.target.bottom}));
    }
}

TEST_F(MarginTest, FlipOnlyGoesThroughTheFlipSlotAndZeroSizesProgramNothing) {
    Show(SURFACE_FORMAT_YUY2, {0, 0, 16, 20}, {0, 0, 32, 40}, OVERLAY_KEY_DESTINATION, 0);
    // A flip changes only the address the unit shows, so neither the source nor the key may be
    // programmed again.
    ASSERT_EQ(Run(1), VIDEO_OK);
    EXPECT_EQ(calls.flips, std::vector<HAL_SURFACE*>{buffer});
    EXPECT_TRUE(calls.sources.empty());
    EXPECT_TRUE(calls.keys.empty());
    calls = {};
    VideoDbl().blits.clear();
    // First a source of zero width, then a window of zero width; both would make the scale between
    // them meaningless, and both answer VIDEO_OK without drawing.
    Show(SURFACE_FORMAT_YUY2, {0, 0, 0, 20}, {0, 0, 32, 40}, OVERLAY_KEY_DESTINATION, 0);
    EXPECT_EQ(Run(), VIDEO_OK);
    Show(SURFACE_FORMAT_YUY2, {0, 0, 16, 20}, {10, 0, 10, 40}, OVERLAY_KEY_DESTINATION, 0);
    EXPECT_EQ(Run(), VIDEO_OK);
    EXPECT_TRUE(Blits().empty());
    EXPECT_TRUE(calls.sources.empty());
}

// ---- the cinematic update

class CinematicTest : public MarginTest {
protected:
    void SetUp() override {
        MarginTest::SetUp();
        // video->Ops already points at this member table, so replacing a slot after the base SetUp
        // takes effect at once.
        ops.pfnSetOverlayColorControls = [](HAL_CONTEXT*, void* r) -> uint32_t {
            g_unit->flips.push_back(static_cast<OVERLAY_UNIT_REQUEST*>(r)->Surface);
            return 0;
        };
        // Path 1: 1280 x 720 at (1920, 0).
        gpu.DisplayPaths[1].OriginX = 1920;
        gpu.DisplayPaths[1].Width = 1280;
        gpu.DisplayPaths[1].Height = 720;
        // In this value the lowest bit is 0, which keeps the tonal pass off; the pass flag test
        // sets it to 0x1EE11F to turn the pass on.
        settings.Words[DS_VKTDW_TonalAdjustment] = 0x1EE11E;
    }
    uint32_t Update(HAL_SURFACE* s, uint32_t kind = CINEMATIC_KIND_PROGRAM, uint32_t fields = 0) {
        // The request names unit 1, so the size and origin of display path 1 apply.
        CINEMATIC_UPDATE_REQUEST r{1, kind, s, 0, 0, 0, 0, fields};
        return UpdateCinematicOverlay(&hal, &r);
    }
    // Counts all surfaces ever created, including released ones, so an unchanged number proves
    // that surfaces were reused.
    size_t Made() const { return VideoDbl().created.size(); }
    static uint32_t Width(const HAL_SURFACE* s) { return s->Width; }
    static uint32_t Height(const HAL_SURFACE* s) { return s->Height; }
    static uint32_t Format(const HAL_SURFACE* s) { return s->Format; }
    static bool SameRect(const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

TEST_F(CinematicTest, AFourByThreePictureIsFittedBetweenBlackBarsOnAWidePath) {
    HAL_SURFACE* s = Surface(720, 480, SURFACE_FORMAT_YUY2);
    ASSERT_EQ(Update(s), VIDEO_OK);
    HAL_SURFACE* t0 = video->CinematicTargets[0];
    HAL_SURFACE* u1 = video->CinematicSources[0];
    ASSERT_NE(t0, nullptr);
    ASSERT_NE(u1, nullptr);
    // The target has the size of the display path, while the source-sized surface keeps the width
    // of the picture.
    EXPECT_EQ(Width(t0), 1280u);
    EXPECT_EQ(Height(t0), 720u);
    EXPECT_EQ(Format(t0), SURFACE_FORMAT_YUY2);
    EXPECT_EQ(Width(u1), 720u);
    EXPECT_EQ(u1->KindFlags, 2u) << "the source-sized surface is tiled";
    EXPECT_EQ(video->CinematicSources[1], nullptr) << "two passes need one source-sized surface";
    // Copy into U1, black over the whole target, then the picture 1080 wide between 100-pixel bars.
    const auto& b = Blits();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].source, s);
    EXPECT_EQ(b[0].target, u1);
    EXPECT_EQ(b[0].flags, BLT_FLAG_GENERAL_COPY);
    EXPECT_TRUE(SameRect(b[0].targetRect, RECT{0, 0, 720, 480}));
    EXPECT_EQ(b[1].target, t0);
    EXPECT_EQ(b[1].flags, BLT_FLAG_FILL);
    EXPECT_EQ(b[1].source, reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x80108010}));
    EXPECT_TRUE(SameRect(b[1].targetRect, RECT{0, 0, 1280, 720}));
    EXPECT_EQ(b[2].source, u1);
    EXPECT_EQ(b[2].target, t0);
    EXPECT_TRUE(SameRect(b[2].sourceRect, RECT{0, 0, 720, 480}));
    // The height grows from 480 to 720, a factor of 1.5, so the width becomes 1080. The remaining
    // 200 pixels are split into 100 on each side.
    EXPECT_TRUE(SameRect(b[2].targetRect, RECT{100, 0, 1180, 720}));
    // The unit shows the first target on path 1.
    ASSERT_EQ(calls.sources.size(), 1u);
    EXPECT_EQ(calls.sources[0].Unit, 1u);
    EXPECT_EQ(calls.sources[0].Surface, t0);
    EXPECT_EQ(calls.sources[0].Source.Right, 1280);
    // The window is placed at the origin of the path on the desktop, while the source rectangle
    // starts at 0 in the target surface.
    EXPECT_EQ(calls.sources[0].Window.Left, 1920);
    EXPECT_EQ(calls.sources[0].Window.Right, 1920 + 1280);
    ASSERT_EQ(calls.keys.size(), 1u);
    EXPECT_EQ(calls.keys[0].KeyMode, 0u);
    EXPECT_EQ(gpu.VideoFlags & HW_VIDEO_FLAG_CINEMATIC_SHOWN, HW_VIDEO_FLAG_CINEMATIC_SHOWN);
}

TEST_F(CinematicTest, TheFitSettingDecidesTheAspectPass) {
    struct Case {
        uint32_t fit;
        RECT sourceRect, targetRect;
        uint32_t second;
        size_t blits;
    };
    // 720 x 480 onto 1280 x 720: cropping fills the width (e = 853 - 720 = 133, crop = 133 x 480 / 720 / 2).
    const Case cases[] = {
        {1, {0, 44, 720, 436}, {0, 0, 1280, 720}, 0, 2},
        {2, {0, 0, 720, 480}, {0, 0, 1280, 720}, 0, 2},
        {4, {0, 0, 720, 480}, {0, 0, 1280, 720}, 0x20, 2},
        {3, {0, 0, 720, 480}, {100, 0, 1180, 720}, 0, 3},
    };
    // Fit 1 crops: 133 x 480 / 720 is 88 lines, 44 each at top and bottom, leaving 44 to 436. Fits
    // 2 and 4 stretch the whole picture, 4 with 0x20 in the second word. These three cover the
    // target, so they need no black fill; fit 3 leaves bars and adds it as a third blit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fit);
        VideoDbl().blits.clear();
        settings.Words[DS_VKTDW_NonlinearScaling] = c.fit;
        ASSERT_EQ(Update(Surface(720, 480, SURFACE_FORMAT_YUY2)), VIDEO_OK);
        ASSERT_EQ(Blits().size(), c.blits);
        // The aspect pass is the last blit in each of the four cases, with or without a fill
        // before it.
        const auto& last = Blits().back();
        EXPECT_TRUE(SameRect(last.sourceRect, c.sourceRect));
        EXPECT_TRUE(SameRect(last.targetRect, c.targetRect));
        EXPECT_EQ(last.second, c.second);
    }
}

// Apart from these kinds, a null surface must also be answered with VIDEO_OK; neither makes
// surfaces, draws, programs the unit or sets the shown flag.
TEST_F(CinematicTest, KindsAnsweredAtOnceChangeNothing) {
    HAL_SURFACE* s = Surface(720, 480, SURFACE_FORMAT_YUY2);
    for (uint32_t kind : {0u, 5u, 6u, 8u, 9u, 10u, 11u, 12u}) {
        EXPECT_EQ(Update(s, kind), VIDEO_OK) << kind;
    }
    EXPECT_EQ(Update(nullptr), VIDEO_OK);
    EXPECT_TRUE(Blits().empty());
    EXPECT_EQ(Made(), 0u);
    EXPECT_TRUE(calls.sources.empty());
    EXPECT_EQ(gpu.VideoFlags, 0u);
}

TEST_F(CinematicTest, PassFlagsOfFieldEnhancementAndTonalPasses) {
    settings.Words[DS_VKTDW_TonalAdjustment] = 0x1EE11F;
    settings.Words[DS_VKTDW_TinzelMode] = 0x20;
    gpu.DisplayPaths[1].Width = 640;
    // The path now has exactly the size of the picture, so the flags of the remaining passes can
    // be seen without scaling.
    gpu.DisplayPaths[1].Height = 480; // no aspect pass
    HAL_SURFACE* s = Surface(640, 480, SURFACE_FORMAT_YUY2);
    ASSERT_EQ(Update(s, CINEMATIC_KIND_FLIP, OVERLAY_FLAG_ODD_FIELD), VIDEO_OK);
    const auto& b = Blits();
    ASSERT_EQ(b.size(), 2u);
    // The odd field adds 0x10 and its split 0x20, and the enhancement switched on above adds
    // 0x1000, all in the first pass.
    EXPECT_EQ(b[0].flags, BLT_FLAG_GENERAL_COPY | 0x20u | 0x10u | 0x1000u);
    EXPECT_EQ(b[0].target, video->CinematicSources[0]);
    // The tonal pass is marked in the second flag word. It reads what the first pass left in the
    // source-sized surface and writes the target.
    EXPECT_EQ(b[1].second, 0x400u);
    EXPECT_EQ(b[1].target, video->CinematicTargets[0]);
    // The even field of a Tz40 picture in video memory: no split, flags 8.
    VideoDbl().blits.clear();
    settings.Words[DS_VKTDW_TonalAdjustment] = 0x1EE11E;
    settings.Words[DS_VKTDW_TinzelMode] = 0;
    HAL_SURFACE* tz = Surface(640, 480, SURFACE_FORMAT_TZ40);
    EXPECT_EQ(Update(tz), VIDEO_OK);
    EXPECT_TRUE(Blits().empty()) << "a Tz40 picture not yet shown is left alone";
    // The state bit 0x2 is the only change from the call before, and it is what lets this Tz40
    // picture be drawn.
    StateOf(tz) = 0x2;
    ASSERT_EQ(Update(tz, CINEMATIC_KIND_PROGRAM, OVERLAY_FLAG_EVEN_FIELD), VIDEO_OK);
    // With tonal and enhancement passes off and no scaling, one copy does everything.
    ASSERT_EQ(Blits().size(), 1u);
    EXPECT_EQ(Blits()[0].flags, BLT_FLAG_GENERAL_COPY | 0x8u);
    EXPECT_EQ(tz->Format, SURFACE_FORMAT_TZ40);
}

TEST_F(CinematicTest, IntermediatesAreKeptAndRemadeOnAFormatOrWidthChange) {
    ASSERT_EQ(Update(Surface(720, 480, SURFACE_FORMAT_YUY2)), VIDEO_OK);
    const size_t first = Made();
    EXPECT_EQ(first, 5u) << "four targets and one source-sized surface";
    HAL_SURFACE* t0 = video->CinematicTargets[0];
    ASSERT_EQ(Update(Surface(720, 480, SURFACE_FORMAT_YUY2)), VIDEO_OK);
    EXPECT_EQ(Made(), first) << "the same format and width keep everything";
    EXPECT_EQ(video->CinematicTargets[0], t0);
    ASSERT_EQ(Update(Surface(704, 480, SURFACE_FORMAT_YUY2)), VIDEO_OK);
    EXPECT_EQ(Made(), first + 1) << "a width change remakes the source-sized surface";
    EXPECT_EQ(Width(video->CinematicSources[0]), 704u);
    ASSERT_EQ(Update(Surface(704, 480, SURFACE_FORMAT_X8R8G8B8)), VIDEO_OK);
    // The format change replaces all five: the four targets and the source-sized surface.
    EXPECT_EQ(Made(), first + 1 + 5) << "a format change remakes the target set";
    EXPECT_EQ(Format(video->CinematicTargets[0]), SURFACE_FORMAT_X8R8G8B8);
    // Eleven surfaces have been created by now but only five are alive, so each replacement
    // released what it replaced.
    EXPECT_EQ(VideoDbl().liveSurfaces.size(), 5u);
    // The context's teardown releases them.
    ReleaseCinematicSurfaces(&hal, video);
    EXPECT_TRUE(VideoDbl().liveSurfaces.empty());
}

TEST_F(CinematicTest, ACreationFailureAnswersFourWithEverythingReleased) {
    // The third of five creations fails, so two finished surfaces have to be released and their
    // slots set back to null.
    VideoDbl().failCreateCalls = {3};
    EXPECT_EQ(Update(Surface(720, 480, SURFACE_FORMAT_YUY2)), VIDEO_NO_MEMORY);
    EXPECT_TRUE(VideoDbl().liveSurfaces.empty());
    for (HAL_SURFACE* t : video->CinematicTargets)
        EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(Blits().empty());
    EXPECT_TRUE(calls.sources.empty());
    // Creation works again from here, so the empty list of sources below is due to the zero path
    // width alone.
    VideoDbl().failCreateCalls = {};
    // A zero path size programs nothing.
    gpu.DisplayPaths[1].Width = 0;
    EXPECT_EQ(Update(Surface(720, 480, SURFACE_FORMAT_YUY2)), VIDEO_OK);
    EXPECT_TRUE(calls.sources.empty());
}

} // namespace
} // namespace orx_test
