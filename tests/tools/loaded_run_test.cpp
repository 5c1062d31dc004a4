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
#include <regex>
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

// The shader triangle of the run, on the screen (256, 576), (512, 192), (768, 576) (clip (-0.5, -0.5),
// (0, 0.5), (0.5, -0.5), w = 1, over the 1024 x 768 viewport) at depths 0.25, 0.7, 0.25, with normals (0, 0, -1),
// (0.6, 0, -0.8), (0.8, 0, 0.6) and coordinates (-0.25, 1.25), (0.45, -0.2), (1.25, 1.25). Its vertex shader
// lights each vertex: ambient (0.15, 0.1, 0.05) + light diffuse (0.8, 0.9, 1) x material diffuse (1, 0.8, 0.9) x
// max(0, N . L), L the light direction (0.3, -0.4, 1.2) normalised and negated, the colour output saturated.
// Its pixel shader multiplies that colour by the texel of a 4 x 4 texture, texel (i, j) red 0x40 + 0x30 i, green
// 0x40 + 0x30 j, blue 0xC0 - 0x20 (i + j), point sampled with both address modes CLAMP. The depth buffer is
// cleared to 0.5 and the test is LESSEQUAL: the pixels whose interpolated depth is above 0.5 (rows 362 and up)
// keep the clear colour.
struct ShadedScene {
    double x, y, z, nx, ny, nz, u, v;
};
constexpr ShadedScene kShaded[3] = {{256, 576, 0.25, 0, 0, -1, -0.25, 1.25},
                                    {512, 192, 0.7, 0.6, 0, -0.8, 0.45, -0.2},
                                    {768, 576, 0.25, 0.8, 0, 0.6, 1.25, 1.25}};

std::array<double, 3> ShadedColour(const ShadedScene& v) {
    const double length = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 1.2 * 1.2);
    const double nDotL = std::max(0.0, -(v.nx * 0.3 + v.ny * -0.4 + v.nz * 1.2) / length);
    const double ambient[3] = {0.15, 0.1, 0.05}, light[3] = {0.8, 0.9, 1.0}, material[3] = {1.0, 0.8, 0.9};
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(ambient[c] + light[c] * material[c] * nDotL, 0.0, 1.0);
    return out;
}

uint32_t ShadedTexel(int i, int j) {
    return uint32_t(0x40 + 0x30 * i) << 16 | uint32_t(0x40 + 0x30 * j) << 8 | uint32_t(0xC0 - 0x20 * (i + j));
}

// The colours Direct3D 9 may give pixel (x, y) of the shader triangle (either texel where the coordinates lie
// within 1/50 texel of an edge; the clear colour too where the depth lies within 1e-4 of the clear's); empty
// when the centre is outside it or behind the cleared depth.
std::vector<uint32_t> ShadedRgb(uint32_t x, uint32_t y) {
    using orx_test::d3d9::Point;
    const Point t[3] = {{kShaded[0].x, kShaded[0].y}, {kShaded[1].x, kShaded[1].y}, {kShaded[2].x, kShaded[2].y}};
    if (!orx_test::d3d9::Covers(t, int(x), int(y)))
        return {};
    const Point p{double(x), double(y)};
    const Point opposite[3][3] = {{p, t[1], t[2]}, {p, t[2], t[0]}, {p, t[0], t[1]}};
    const double area = orx_test::d3d9::Area(t);
    std::array<double, 3> diffuse{};
    double u = 0, v = 0, z = 0;
    for (int i = 0; i < 3; ++i) {
        const double w = orx_test::d3d9::Area(opposite[i]) / area;
        const std::array<double, 3> lit = ShadedColour(kShaded[i]);
        for (int c = 0; c < 3; ++c)
            diffuse[c] += w * lit[c];
        u += w * kShaded[i].u;
        v += w * kShaded[i].v;
        z += w * kShaded[i].z;
    }
    if (z > 0.5 + 1e-4)
        return {};
    auto texels = [](double c) {
        std::vector<int> out;
        for (double d : {-0.02, 0.02}) {
            const int i = std::clamp(int(std::floor(c * 4 + d)), 0, 3);
            if (out.empty() || out.back() != i)
                out.push_back(i);
        }
        return out;
    };
    std::vector<uint32_t> colours;
    if (z > 0.5 - 1e-4)
        colours.push_back(0x204080);
    for (int i : texels(u))
        for (int j : texels(v)) {
            const uint32_t texel = ShadedTexel(i, j);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c)
                rgb |= uint32_t(std::lround(diffuse[c] * double(texel >> (16 - 8 * c) & 0xFF))) << (16 - 8 * c);
            colours.push_back(rgb);
        }
    return colours;
}

// The picture the run makes, pixel by pixel as red, green, blue: the clear colour 0x204080 everywhere but the
// 64 x 64 checker of 8-pixel squares at (100, 100), light 0xE0D0C0 where the square indexes add up even, the
// shader triangle (ShadedRgb) and the fixed-function triangle (LitRgb). Any of the colours returned is right,
// within *tolerance steps per channel (lit and textured colours: one).
std::vector<uint32_t> ExpectedRgb(uint32_t x, uint32_t y, int* tolerance) {
    *tolerance = 0;
    if (x >= 100 && x < 164 && y >= 100 && y < 164)
        return {(((x - 100) / 8 + (y - 100) / 8) % 2 == 0) ? 0xE0D0C0u : 0x302010u};
    std::vector<uint32_t> colours = ShadedRgb(x, y);
    if (colours.empty())
        colours = LitRgb(x, y);
    *tolerance = colours.empty() ? 0 : 1;
    return colours.empty() ? std::vector<uint32_t>{0x204080} : colours;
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
    // The centroids: the shader triangle's the three lit colours a third each times texel (1, 3) (coordinates
    // (0.483, 0.767), clamped: at 1.93 and 3.07 texels), its depth 0.4 in front of the cleared 0.5; above row 362
    // its depth is behind the clear's and the clear colour shows. The fixed-function one's the three lit colours
    // a third each times the bottom-left texel (coordinates (0.43, 0.6)).
    auto centroid = [](auto colour, const auto& vertices, uint32_t texel) {
        std::array<double, 3> sum{};
        for (const auto& v : vertices)
            for (int c = 0; c < 3; ++c)
                sum[c] += colour(v)[c] / 3;
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c)
            rgb |= uint32_t(std::lround(sum[c] * double(texel >> (16 - 8 * c) & 0xFF))) << (16 - 8 * c);
        return rgb;
    };
    const uint32_t shadedCentre = centroid(ShadedColour, kShaded, ShadedTexel(1, 3));
    const uint8_t* centre = rgb.data() + (size_t(448) * 1024 + 512) * 3;
    EXPECT_TRUE(Near(centre, shadedCentre, 1))
        << std::hex << shadedCentre << ": " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    const uint8_t* hidden = rgb.data() + (size_t(300) * 1024 + 512) * 3;
    EXPECT_TRUE(Near(hidden, 0x204080, 0)) << int(hidden[0]) << " " << int(hidden[1]) << " " << int(hidden[2]);
    const uint32_t litCentre = centroid(LitColour, kLit, 0x40C0F0);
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
         {"regs      0x3000 (PS_INSTRUCTION_WORD0[0]) 84 instructions", "0x2020 (DECODE_FORWARD_REFERENCE) = ",
          "0x2028 (DECODE_TARGET) = ", "0x2024 (DECODE_BACKWARD_REFERENCE) = ", "0x1D30 (DECODE_PICTURE) = 0x6A008002"})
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
    EXPECT_TRUE(run.Has("regs      0x2400 (SUBPICTURE_PALETTE[0]) 0x93FC2400, 16 alpha levels of 16 entries"));
    EXPECT_TRUE(run.Has("blend     0x46CC006B sub-picture at (8, 40) 16 x 16, 16 rows from "));
    EXPECT_TRUE(run.Has("ok   user-mode heap blocks left: 0")) << Lines(run);
    EXPECT_EQ(run.lines.back().rfind("run passed: ", 0), 0u) << Lines(run);
    // The present, which the miniport writes itself (no command buffer), shows its words too: the write mask and
    // the 2D blit of the whole frame (raster operation 0xCC) to the primary.
    EXPECT_TRUE(run.Has("submission: 0 command dwords, 10 DMA dwords")) << Lines(run);
    EXPECT_TRUE(run.Has("the miniport's own DMA words, patched:")) << Lines(run);
    EXPECT_TRUE(run.Has("2d        0x44CC0348 surface blit ")) << Lines(run);
}

// Every register the run's submissions write prints with its name: in a register packet's line each address is
// followed by its name in parentheses, never by its value alone.
TEST(LoadedRun, TheDecodeNamesEveryRegisterItPrints) {
    const LoadedRunOutput run = RunLoaded("--decode --png " + ::testing::TempDir() + "orx_run_names.png");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.exitCode, 0) << Lines(run);
    const std::regex unnamed("0x[0-9A-F]{4,5} = ");
    int registerLines = 0;
    for (const std::string& line : run.lines) {
        if (line.find("  regs  ") == std::string::npos)
            continue;
        ++registerLines;
        EXPECT_FALSE(std::regex_search(line, unnamed)) << line;
    }
    EXPECT_GT(registerLines, 50) << Lines(run);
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
