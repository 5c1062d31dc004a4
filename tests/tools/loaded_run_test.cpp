// The run through the loaded modules: every step passes and leaves nothing behind, the frame on the screen is
// the clear colour with the blitted checker (read back from the PNG file where the program writes one), and a
// hung engine makes the run fail with a non-zero exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef ORX_TEST_HAVE_PNG
#include <png.h>
#endif

#include "tests/platform/adapter/d3d9_coverage.h"
#include "tests/support/program_output.h"

namespace {

using LoadedRunOutput = orx_test::ProgramOutput;

LoadedRunOutput RunLoaded(const std::string& arguments) {
    return orx_test::RunProgramOutput(std::string(ORX_RUN_COMMAND) + " " + arguments);
}

std::string Lines(const LoadedRunOutput& run) {
    return run.All();
}

#ifdef ORX_TEST_HAVE_PNG
// The picture the run makes, pixel by pixel as red, green, blue: the clear colour 0x204080 everywhere but the
// 64 x 64 checker of 8-pixel squares at (100, 100), light 0xE0D0C0 where the square indexes add up even, and the
// triangle with red, green and blue corners at clip (-0.5, -0.5), (0, 0.5), (0.5, -0.5) of the 1024 x 768 viewport:
// screen (256, 576), (512, 192), (768, 576), covered by Direct3D 9's top-left rule (d3d9_coverage.h), each pixel's
// colour the corners' weighted by its centre's barycentric coordinates (*tolerance: one step per channel).
uint32_t ExpectedRgb(uint32_t x, uint32_t y, int* tolerance) {
    *tolerance = 0;
    if (x >= 100 && x < 164 && y >= 100 && y < 164)
        return (((x - 100) / 8 + (y - 100) / 8) % 2 == 0) ? 0xE0D0C0 : 0x302010;
    using orx_test::d3d9::Point;
    const Point t[3] = {{256, 576}, {512, 192}, {768, 576}};
    if (!orx_test::d3d9::Covers(t, int(x), int(y)))
        return 0x204080;
    const Point p{double(x), double(y)};
    const Point opposite[3][3] = {{p, t[1], t[2]}, {p, t[2], t[0]}, {p, t[0], t[1]}};
    const double area = orx_test::d3d9::Area(t);
    // Red from the first corner, green from the second, blue from the third.
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i)
        rgb |= uint32_t(std::lround(std::clamp(orx_test::d3d9::Area(opposite[i]) / area, 0.0, 1.0) * 255.0))
               << (16 - 8 * i);
    *tolerance = 1;
    return rgb;
}
#endif

TEST(LoadedRun, EveryStepPassesAndTheTeardownLeavesNothing) {
    const std::string png = ::testing::TempDir() + "orx_run_frame.png";
    std::remove(png.c_str());
    const LoadedRunOutput run = RunLoaded("--png " + png);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.lines.back().rfind("run passed: ", 0), 0u) << Lines(run);
    for (const char* step :
         {"ok   adapter started: chip 0x8E10", "committed 1024x768, 32 bpp, 60 Hz: 0x0", "ok   adapter opened: 0x0",
          "ok   device created: 0x0", "ok   clear: the target to 0xFF204080", "ok   blit: the checker to (100, 100)",
          "ok   draw: one triangle", "ok   present: the target to the primary: 0x0",
          "ok   frame: 1024x768, the clear colour with the checker at (100, 100) and the triangle",
          "ok   adapter closed: allocations left 0, devices 0", "ok   user-mode heap blocks left: 0",
          "ok   display and adapter stopped: VidPN objects left 0, devices 0, allocations 0",
          "ok   modules unloaded: pool blocks left 0, contiguous blocks 0"})
        EXPECT_TRUE(run.Has(step)) << step << "\n" << Lines(run);
    EXPECT_FALSE(run.Has("FAIL")) << Lines(run);

#ifdef ORX_TEST_HAVE_PNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << png;
    ASSERT_EQ(image.width, 1024u);
    ASSERT_EQ(image.height, 768u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 768; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint8_t* p = rgb.data() + (size_t(y) * 1024 + x) * 3;
            int tolerance = 0;
            const uint32_t expected = ExpectedRgb(x, y, &tolerance);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(expected >> (16 - 8 * c) & 0xFF)) > tolerance) {
                    ++wrong;
                    break;
                }
        }
    EXPECT_EQ(wrong, 0u);
    std::remove(png.c_str());
#else
    EXPECT_TRUE(run.Has("picture: not written (this build has no PNG library)")) << Lines(run);
#endif
}

// With --decode the run also decodes an intra MPEG-2 picture of 2 x 2 macroblocks through a DXVA decoder: the
// printed packets show the IDCT program upload (84 instructions at 0x3000), the three reference words, the picture
// word (0x1D30) and one macroblock command (0x5002xxxx) per macroblock, and the teardown still leaves nothing.
TEST(LoadedRun, TheDecodeStepShowsTheDecodeWords) {
    const LoadedRunOutput run = RunLoaded("--decode --png " + ::testing::TempDir() + "orx_run_decode.png");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_TRUE(run.Has("ok   decode: an intra MPEG-2 picture of 2x2 macroblocks, 4 macroblock commands submitted, "
                        "4 recorded by the adapter model"))
        << Lines(run);
    for (const char* word :
         {"regs      0x3000 (pixel instruction 0 word 0) 84 instructions", "0x2020 (decode forward reference) = ",
          "0x2028 (decode target) = ", "0x2024 (decode backward reference) = ", "0x1D30 (decode picture) = 0x6A008002"})
        EXPECT_TRUE(run.Has(word)) << word;
    int commands = 0;
    for (const std::string& line : run.lines)
        commands += line.find("mb        0x5002") != std::string::npos;
    EXPECT_EQ(commands, 4);
    // Then a video-process blit with a palettised sub-stream: the palette load and the blend command reach the
    // adapter model, which records the blend.
    EXPECT_TRUE(run.Has("ok   video-process blit: a YUY2 sample with a palettised 16x16 AI44 sub-stream, 1 palette "
                        "load (256 entries), 1 blend command submitted, 1 recorded by the adapter model"))
        << Lines(run);
    EXPECT_TRUE(run.Has("regs      0x2400 (sub-picture palette) 0x93FC2400, 16 alpha levels of 16 entries"));
    EXPECT_TRUE(run.Has("blend     0x46CC006B sub-picture at (8, 40) 16 x 16, 16 rows from "));
    EXPECT_TRUE(run.Has("ok   user-mode heap blocks left: 0")) << Lines(run);
    EXPECT_EQ(run.lines.back().rfind("run passed: ", 0), 0u) << Lines(run);
}

TEST(LoadedRun, AHungEngineFailsThePresentAndTheRunExitsNonZero) {
    const LoadedRunOutput run = RunLoaded("--hang-engine --png " + ::testing::TempDir() + "orx_run_hung.png");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.Has("FAIL present: the target to the primary")) << Lines(run);
    EXPECT_EQ(run.lines.back().rfind("run FAILED: ", 0), 0u) << Lines(run);
    EXPECT_FALSE(run.Has("run passed")) << Lines(run);
}

} // namespace
