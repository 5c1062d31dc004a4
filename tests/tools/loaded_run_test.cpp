// The run through the loaded modules: every step passes and leaves nothing behind, the frame on the screen is
// the clear colour with the blitted checker and the two triangles (read back from the PNG file where the program
// writes one; the program compares the same pixels itself in every build), and a
// hung engine makes the run fail with a non-zero exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
// The fixed-function triangle of the run, on the screen (800, 576), (896, 192), (992, 576) (clip x 0.5625, 0.75,
// 0.9375: model x -0.1875, 0, 0.1875 moved by the world transform by 0.75; y -0.5, 0.5, -0.5; w = 1), with normals
// (0, 0, -1), (0, 0.6, -0.8), (0.6, 0, -0.8) and coordinates (0.1, 0.85), (0.3, 0.1), (0.9, 0.85); one
// directional light of direction (0, -0.6, 0.8) and diffuse (0.9, 0.7, 0.5); material diffuse (1, 0.9, 0.8, 1)
// and ambient (1, 1, 1, 1); ambient render state 0x202020; an 8 x 8 texture of four quadrants 0xF0F0F0 (top
// left), 0xF0C020 (top right), 0x40C0F0 (bottom left), 0xC060C0 (bottom right), all opaque, on stage 0 with
// MODULATE of texture and diffuse, point sampled.
struct LitScene {
    double x, y, nx, ny, nz, u, v;
};
constexpr LitScene kLit[3] = {
    {800, 576, 0, 0, -1, 0.1, 0.85}, {896, 192, 0, 0.6, -0.8, 0.3, 0.1}, {992, 576, 0.6, 0, -0.8, 0.9, 0.85}};
constexpr uint32_t kLitQuadrant[4] = {0xF0F0F0, 0xF0C020, 0x40C0F0, 0xC060C0};

// Direct3D 9's vertex lighting (the public lighting equations): ambient = global ambient x material ambient;
// diffuse = light diffuse x material diffuse x max(0, N . L) with L the negated light direction; the sum clamped
// to [0, 1]. Red, green, blue.
std::array<double, 3> LitColour(const LitScene& v) {
    const double nDotL = std::max(0.0, -(v.nx * 0.0 + v.ny * -0.6 + v.nz * 0.8));
    const double light[3] = {0.9, 0.7, 0.5}, material[3] = {1.0, 0.9, 0.8};
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(double(0x20) / 255 + light[c] * material[c] * nDotL, 0.0, 1.0);
    return out;
}

// The colours Direct3D 9 may give pixel (x, y) of the fixed-function triangle: the lit colours weighted by the
// centre's barycentric coordinates times the texel the interpolated coordinates fall in (either texel where they
// lie within 1/50 texel of an edge); empty when the centre is outside.
std::vector<uint32_t> LitRgb(uint32_t x, uint32_t y) {
    using orx_test::d3d9::Point;
    const Point t[3] = {{kLit[0].x, kLit[0].y}, {kLit[1].x, kLit[1].y}, {kLit[2].x, kLit[2].y}};
    if (!orx_test::d3d9::Covers(t, int(x), int(y)))
        return {};
    const Point p{double(x), double(y)};
    const Point opposite[3][3] = {{p, t[1], t[2]}, {p, t[2], t[0]}, {p, t[0], t[1]}};
    const double area = orx_test::d3d9::Area(t);
    std::array<double, 3> diffuse{};
    double u = 0, v = 0;
    for (int i = 0; i < 3; ++i) {
        const double w = orx_test::d3d9::Area(opposite[i]) / area;
        const std::array<double, 3> lit = LitColour(kLit[i]);
        for (int c = 0; c < 3; ++c)
            diffuse[c] += w * lit[c];
        u += w * kLit[i].u;
        v += w * kLit[i].v;
    }
    auto halves = [](double c) {
        std::vector<int> out;
        for (double d : {-0.02, 0.02}) {
            const int half = c * 8 + d < 4 ? 0 : 1;
            if (out.empty() || out.back() != half)
                out.push_back(half);
        }
        return out;
    };
    std::vector<uint32_t> colours;
    for (int across : halves(u))
        for (int down : halves(v)) {
            const uint32_t texel = kLitQuadrant[2 * down + across];
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c)
                rgb |= uint32_t(std::lround(diffuse[c] * double(texel >> (16 - 8 * c) & 0xFF))) << (16 - 8 * c);
            colours.push_back(rgb);
        }
    return colours;
}

// The picture the run makes, pixel by pixel as red, green, blue: the clear colour 0x204080 everywhere but the
// 64 x 64 checker of 8-pixel squares at (100, 100), light 0xE0D0C0 where the square indexes add up even, the
// triangle with red, green and blue corners at clip (-0.5, -0.5), (0, 0.5), (0.5, -0.5) of the 1024 x 768 viewport:
// screen (256, 576), (512, 192), (768, 576), covered by Direct3D 9's top-left rule (d3d9_coverage.h), each pixel's
// colour the corners' weighted by its centre's barycentric coordinates, and the fixed-function triangle (LitRgb).
// Any of the colours returned is right, within *tolerance steps per channel (interpolated colours: one).
std::vector<uint32_t> ExpectedRgb(uint32_t x, uint32_t y, int* tolerance) {
    *tolerance = 0;
    if (x >= 100 && x < 164 && y >= 100 && y < 164)
        return {(((x - 100) / 8 + (y - 100) / 8) % 2 == 0) ? 0xE0D0C0u : 0x302010u};
    using orx_test::d3d9::Point;
    const Point t[3] = {{256, 576}, {512, 192}, {768, 576}};
    if (!orx_test::d3d9::Covers(t, int(x), int(y))) {
        std::vector<uint32_t> lit = LitRgb(x, y);
        *tolerance = lit.empty() ? 0 : 1;
        return lit.empty() ? std::vector<uint32_t>{0x204080} : lit;
    }
    const Point p{double(x), double(y)};
    const Point opposite[3][3] = {{p, t[1], t[2]}, {p, t[2], t[0]}, {p, t[0], t[1]}};
    const double area = orx_test::d3d9::Area(t);
    // Red from the first corner, green from the second, blue from the third.
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i)
        rgb |= uint32_t(std::lround(std::clamp(orx_test::d3d9::Area(opposite[i]) / area, 0.0, 1.0) * 255.0))
               << (16 - 8 * i);
    *tolerance = 1;
    return {rgb};
}

bool Near(const uint8_t* p, uint32_t rgb, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(rgb >> (16 - 8 * c) & 0xFF)) > tolerance)
            return false;
    return true;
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
          "ok   draw: one triangle", "ok   draw: a fixed-function triangle",
          "ok   present: the target to the primary: 0x0",
          "ok   frame: 1024x768, the clear colour with the checker at (100, 100) and the triangles",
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
            const std::vector<uint32_t> expected = ExpectedRgb(x, y, &tolerance);
            wrong += std::none_of(expected.begin(), expected.end(), [&](uint32_t c) { return Near(p, c, tolerance); });
        }
    // The centroids: the shader triangle's the three corner colours a third each; the fixed-function one's the
    // three lit colours a third each times the bottom-left texel (coordinates (0.43, 0.6)).
    const uint8_t* centre = rgb.data() + (size_t(448) * 1024 + 512) * 3;
    EXPECT_TRUE(Near(centre, 0x555555, 1)) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    std::array<double, 3> lit{};
    for (const LitScene& v : kLit)
        for (int c = 0; c < 3; ++c)
            lit[c] += LitColour(v)[c] / 3;
    uint32_t litCentre = 0;
    for (int c = 0; c < 3; ++c)
        litCentre |= uint32_t(std::lround(lit[c] * double(0x40C0F0 >> (16 - 8 * c) & 0xFF))) << (16 - 8 * c);
    centre = rgb.data() + (size_t(448) * 1024 + 896) * 3;
    EXPECT_TRUE(Near(centre, litCentre, 1))
        << std::hex << litCentre << ": " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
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
    // The present, which the miniport writes itself (no command buffer), shows its words too: the write mask and
    // the 2D blit of the whole frame (raster operation 0xCC) to the primary.
    EXPECT_TRUE(run.Has("submission: 0 command dwords, 10 DMA dwords")) << Lines(run);
    EXPECT_TRUE(run.Has("the miniport's own DMA words, patched:")) << Lines(run);
    EXPECT_TRUE(run.Has("2d        0x44CC0348 surface blit ")) << Lines(run);
}

// With --packets every submission prints once: one head line in DMA dwords (with the command dwords they came
// from) and no second count line; a patch of an empty allocation-list entry says what it is.
TEST(LoadedRun, ThePacketListingPrintsEachSubmissionOnce) {
    const LoadedRunOutput run = RunLoaded("--packets --png " + ::testing::TempDir() + "orx_run_listing.png");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.exitCode, 0) << Lines(run);
    int heads = 0, counts = 0, empty = 0;
    for (const std::string& line : run.lines) {
        heads += line.rfind("packets: submission fence ", 0) == 0;
        counts += line.find("submission: ") != std::string::npos && line.rfind("packets: ", 0) != 0;
        if (line.rfind("packets: patch ", 0) == 0 && line.find(" none ") != std::string::npos) {
            ++empty;
            EXPECT_NE(line.find("is empty: a binding with nothing bound"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(heads, 4) << Lines(run); // the clear, the blit and the shader draw, the fixed-function draw, the present
    EXPECT_EQ(counts, 0) << Lines(run);
    EXPECT_GT(empty, 0) << Lines(run);
    EXPECT_TRUE(run.Has("packets: submission fence 4, 10 DMA dwords from 0 command dwords, trailer none"))
        << Lines(run);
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
