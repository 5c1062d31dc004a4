// The texel probes over the levels' copy buffers: one texel read as A8B8G8R8 (checked against the public
// channel layouts of the formats), and the mip-chain consistency test run on chains whose lower levels are box
// filtered here from a smooth top level (consistent), and on chains with a wrong or shifted level (not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

struct RGBA {
    double r, g, b, a; // 0..1
};
using IMAGE = std::vector<RGBA>; // row-major, square side given beside it

// One level of a chain held in its copy buffer.
struct LEVEL {
    HAL_SURFACE surface{};
    std::vector<uint8_t> bytes;
};

// A smooth top level: gradients and a slow wave, with a little noise, as photographs and baked textures are.
IMAGE SmoothImage(uint32_t side, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    IMAGE out(size_t{side} * side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const double u = (x + 0.5) / side, v = (y + 0.5) / side;
            out[size_t{y} * side + x] = {0.2 + 0.6 * u + noise(random), 0.5 + 0.3 * std::sin(3.0 * v) + noise(random),
                                         0.9 - 0.7 * v + noise(random), 0.4 + 0.5 * u * v};
        }
    return out;
}

// The next level down: each texel the mean of the 2 x 2 texels above it.
IMAGE BoxFilter(const IMAGE& in, uint32_t side) {
    const uint32_t half = side / 2;
    IMAGE out(size_t{half} * half);
    for (uint32_t y = 0; y < half; ++y)
        for (uint32_t x = 0; x < half; ++x) {
            RGBA sum{0, 0, 0, 0};
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const RGBA& t = in[size_t{2 * y + dy} * side + 2 * x + dx];
                    sum = {sum.r + t.r, sum.g + t.g, sum.b + t.b, sum.a + t.a};
                }
            out[size_t{y} * half + x] = {sum.r / 4, sum.g / 4, sum.b / 4, sum.a / 4};
        }
    return out;
}

uint32_t Quantise(double v, uint32_t bits) {
    const double maximum = (1u << bits) - 1;
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * maximum));
}

// A texel in its format's bytes (public layouts: A8R8G8B8 blue in the low byte, R5G6B5 red in the top bits).
uint32_t Pack(uint32_t format, const RGBA& t) {
    switch (format) {
        case SURFACE_FORMAT_A8R8G8B8:
            return Quantise(t.a, 8) << 24 | Quantise(t.r, 8) << 16 | Quantise(t.g, 8) << 8 | Quantise(t.b, 8);
        case SURFACE_FORMAT_R5G6B5:
            return Quantise(t.r, 5) << 11 | Quantise(t.g, 6) << 5 | Quantise(t.b, 5);
        case SURFACE_FORMAT_L8:
            return Quantise(0.3 * t.r + 0.59 * t.g + 0.11 * t.b, 8);
        default:
            ADD_FAILURE() << "no packing for " << format;
            return 0;
    }
}

// A chain of square levels from `images` (side halving), stored in their copy buffers with a padded pitch.
// DXT1 levels hold one colour per 4 x 4 block: the 565 colour of the block's top-left texel as both end points.
std::vector<std::unique_ptr<LEVEL>> MakeChain(uint32_t format, const std::vector<IMAGE>& images, uint32_t side) {
    std::vector<std::unique_ptr<LEVEL>> chain;
    for (size_t k = 0; k < images.size(); ++k, side /= 2) {
        auto level = std::make_unique<LEVEL>();
        HAL_SURFACE& s = level->surface;
        s.Format = format;
        s.Width = s.Height = side;
        s.Depth = 1;
        s.LevelIndex = static_cast<uint32_t>(k);
        s.LevelCount = static_cast<uint32_t>(images.size());
        s.KindFlags = SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS;
        if (format == SURFACE_FORMAT_DXT1) {
            const uint32_t blocks = (side + 3) / 4;
            s.AlignedPitch = blocks * 8 + 8; // block-row pitch with padding
            level->bytes.assign(size_t{s.AlignedPitch} * blocks, 0);
            for (uint32_t by = 0; by < blocks; ++by)
                for (uint32_t bx = 0; bx < blocks; ++bx) {
                    const uint32_t c = Pack(SURFACE_FORMAT_R5G6B5, images[k][size_t{by * 4} * side + bx * 4]);
                    uint8_t* block = level->bytes.data() + size_t{by} * s.AlignedPitch + bx * 8;
                    block[0] = block[2] = static_cast<uint8_t>(c);
                    block[1] = block[3] = static_cast<uint8_t>(c >> 8);
                }
        } else {
            const uint32_t bytes = SurfaceFormatBitsPerPixel(format) / 8;
            s.AlignedPitch = side * bytes + 12;
            level->bytes.assign(size_t{s.AlignedPitch} * side, 0);
            for (uint32_t y = 0; y < side; ++y)
                for (uint32_t x = 0; x < side; ++x) {
                    const uint32_t v = Pack(format, images[k][size_t{y} * side + x]);
                    std::memcpy(level->bytes.data() + size_t{y} * s.AlignedPitch + size_t{x} * bytes, &v, bytes);
                }
        }
        s.CopyBuffer = level->bytes.data();
        s.CopyBufferSize = static_cast<uint32_t>(level->bytes.size());
        s.CopyBufferPresent = 1;
        chain.push_back(std::move(level));
    }
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
        chain[k]->surface.NextLevel = &chain[k + 1]->surface;
        chain[k + 1]->surface.PreviousLevel = &chain[k]->surface;
    }
    return chain;
}

std::vector<IMAGE> MipImages(const IMAGE& top, uint32_t side, uint32_t levels) {
    std::vector<IMAGE> images{top};
    for (uint32_t k = 1; k < levels; ++k, side /= 2)
        images.push_back(BoxFilter(images.back(), side));
    return images;
}

class TexelProbeTest : public ::testing::Test {
protected:
    void SetUp() override { BuildPixelConverterMatrix(); }
};

// One texel as A8B8G8R8: red in bits 7-0, green 15-8, blue 23-16, alpha 31-24, from the public layouts.
TEST_F(TexelProbeTest, ReadsOneTexelAsABGR) {
    struct Row {
        uint32_t format, bytes, stored, abgr, compared;
    };
    const Row rows[] = {
        {SURFACE_FORMAT_A8R8G8B8, 4, 0x80112233u, 0x80332211u, 0xFFFFFFFFu},
        {SURFACE_FORMAT_A8B8G8R8, 4, 0x80112233u, 0x80112233u, 0xFFFFFFFFu}, // stored unchanged
        {SURFACE_FORMAT_L8, 1, 0x5Au, 0x005A5A5Au, 0x00FFFFFFu},             // luminance into every colour channel
        {SURFACE_FORMAT_A8, 1, 0x7Fu, 0x7F000000u, 0xFF000000u},             // alpha only
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.format);
        // A 3 x 2 x 2 volume with a padded pitch; the probed texel (2, 1, 1) is the only non-zero one.
        std::vector<uint8_t> bytes(64 * 2 * 2, 0);
        HAL_SURFACE s{};
        s.Format = r.format;
        s.Width = 3;
        s.Height = 2;
        s.Depth = 2;
        s.AlignedPitch = 64;
        s.KindFlags = SURFACE_KIND_LEVEL_COPY_BUFFERS;
        s.CopyBuffer = bytes.data();
        s.CopyBufferSize = static_cast<uint32_t>(bytes.size());
        std::memcpy(bytes.data() + 64 * 2 + 64 + 2 * r.bytes, &r.stored, r.bytes);
        uint32_t out = 0;
        ASSERT_EQ(ReadTexelAs8260(nullptr, &s, 2, 1, 1, &out), 0u);
        EXPECT_EQ(out & r.compared, r.abgr);
        ASSERT_EQ(ReadTexelAs8260(nullptr, &s, 1, 1, 1, &out), 0u);
        EXPECT_EQ(out & r.compared & 0x00FFFFFFu, 0u);
    }
}

// Outside the surface: 1; unreadable: 4 (block formats, texels wider than four bytes, no copy buffer, a
// buffer too short for the texel); nothing is written then.
TEST_F(TexelProbeTest, RefusesWhatItCannotRead) {
    std::vector<uint8_t> bytes(16 * 4, 0);
    HAL_SURFACE s{};
    s.Format = SURFACE_FORMAT_A8R8G8B8;
    s.Width = s.Height = 4;
    s.Depth = 1;
    s.AlignedPitch = 16;
    s.KindFlags = SURFACE_KIND_LEVEL_COPY_BUFFERS;
    s.CopyBuffer = bytes.data();
    s.CopyBufferSize = static_cast<uint32_t>(bytes.size());
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 4, 0, 0, &out), 1u);
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 4, 0, &out), 1u);
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 0, 1, &out), 1u);
    s.CopyBufferSize = 16 * 3;
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 3, 0, &out), 4u);
    s.CopyBufferSize = 16 * 4;
    s.Format = SURFACE_FORMAT_DXT1;
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 0, 0, &out), 4u);
    s.Format = SURFACE_FORMAT_A16B16G16R16F;
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 0, 0, &out), 4u);
    s.Format = SURFACE_FORMAT_A8R8G8B8;
    s.KindFlags = 0;
    EXPECT_EQ(ReadTexelAs8260(nullptr, &s, 0, 0, 0, &out), 4u);
    EXPECT_EQ(out, 0xDEADBEEFu);
}

// Box-filtered chains are consistent in every tested format; a level that is not its parent's reduction
// (inverted, or shifted by a quarter of its width) is not.
TEST_F(TexelProbeTest, BoxFilteredChainsAreConsistentAndWrongLevelsAreNot) {
    for (const uint32_t format :
         {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_L8, SURFACE_FORMAT_DXT1}) {
        for (const uint32_t levels : {2u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << levels << " levels");
            const uint32_t side = 1u << (levels + 3 < 8 ? levels + 3 : 8);
            const std::vector<IMAGE> images = MipImages(SmoothImage(side, 7 * levels + format), side, levels);
            auto good = MakeChain(format, images, side);
            EXPECT_EQ(CheckMipChainLevels(nullptr, &good[0]->surface), 1u);

            // Every channel of the second level moved by half its range: every grid point differs.
            std::vector<IMAGE> wrong = images;
            for (RGBA& t : wrong[1])
                t = {std::fmod(t.r + 0.5, 1.0), std::fmod(t.g + 0.5, 1.0), std::fmod(t.b + 0.5, 1.0),
                     std::fmod(t.a + 0.5, 1.0)};
            auto bad = MakeChain(format, wrong, side);
            EXPECT_EQ(CheckMipChainLevels(nullptr, &bad[0]->surface), 0u);
        }
    }
}

// A wrong level deep in a long chain is still found; the comparison stops at a level 2 texels wide, so a
// chain whose second level is 2 x 2 is taken as consistent whatever it holds.
TEST_F(TexelProbeTest, WhereTheComparisonStops) {
    const uint32_t side = 256;
    std::vector<IMAGE> images = MipImages(SmoothImage(side, 3), side, 9);
    std::vector<IMAGE> deep = images;
    for (RGBA& t : deep[3])
        t = {std::fmod(t.r + 0.5, 1.0), std::fmod(t.g + 0.5, 1.0), std::fmod(t.b + 0.5, 1.0), t.a};
    auto chain = MakeChain(SURFACE_FORMAT_A8R8G8B8, deep, side);
    EXPECT_EQ(CheckMipChainLevels(nullptr, &chain[0]->surface), 0u);

    const std::vector<IMAGE> tiny = {SmoothImage(4, 1), IMAGE(4, RGBA{1, 0, 1, 0})};
    auto small = MakeChain(SURFACE_FORMAT_A8R8G8B8, tiny, 4);
    EXPECT_EQ(CheckMipChainLevels(nullptr, &small[0]->surface), 1u);
}

// The tolerance decides: fewer differing grid points than the grid's side pass, that many fail; a difference
// in a channel the format does not store (X8R8G8B8's alpha byte) never counts, while A1R5G5B5's one alpha bit
// must match.
TEST_F(TexelProbeTest, ToleranceAndDifferingPointCount) {
    const uint32_t side = 32; // second level 16 x 16: a 4 x 4 grid at 3, 6, 9, 12
    auto chain = MakeChain(SURFACE_FORMAT_A8R8G8B8, MipImages(SmoothImage(side, 11), side, 2), side);
    LEVEL& second = *chain[1];
    const auto texel = [&](uint32_t x, uint32_t y) {
        return reinterpret_cast<uint32_t*>(second.bytes.data() + size_t{y} * second.surface.AlignedPitch + x * 4);
    };
    // Three grid points far off (the top bit of red flipped): fewer than four, still consistent.
    for (uint32_t i = 0; i < 3; ++i)
        *texel(3 * (i + 1), 3) ^= 0x00800000u;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &chain[0]->surface), 1u);
    *texel(12, 12) ^= 0x00800000u;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &chain[0]->surface), 0u);

    // X8R8G8B8: a different top byte (its top bit flipped) at every point is no difference.
    auto x8 = MakeChain(SURFACE_FORMAT_A8R8G8B8, MipImages(SmoothImage(side, 12), side, 2), side);
    for (auto& level : x8)
        level->surface.Format = SURFACE_FORMAT_X8R8G8B8;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            reinterpret_cast<uint32_t*>(x8[1]->bytes.data() + size_t{y} * x8[1]->surface.AlignedPitch)[x] ^=
                0x80000000u;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &x8[0]->surface), 1u);
    // The same change in A8R8G8B8 is a difference at every point.
    for (auto& level : x8)
        level->surface.Format = SURFACE_FORMAT_A8R8G8B8;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &x8[0]->surface), 0u);

    // A1R5G5B5 with the same colours: opaque above, transparent below, differs; alike, consistent.
    std::vector<std::vector<uint8_t>> store;
    HAL_SURFACE levels[2]{};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t n = side >> k;
        store.emplace_back(size_t{n} * n * 2);
        for (uint32_t i = 0; i < n * n; ++i) {
            const uint16_t v = 0x8000 | 0x1234;
            std::memcpy(store[k].data() + 2 * i, &v, 2);
        }
        levels[k].Format = SURFACE_FORMAT_A1R5G5B5;
        levels[k].Width = levels[k].Height = n;
        levels[k].AlignedPitch = n * 2;
        levels[k].LevelCount = 2;
        levels[k].KindFlags = SURFACE_KIND_LEVEL_COPY_BUFFERS;
        levels[k].CopyBuffer = store[k].data();
        levels[k].CopyBufferSize = static_cast<uint32_t>(store[k].size());
    }
    levels[0].NextLevel = &levels[1];
    EXPECT_EQ(CheckMipChainLevels(nullptr, &levels[0]), 1u);
    for (size_t i = 1; i < store[1].size(); i += 2)
        store[1][i] &= 0x7F;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &levels[0]), 0u);
    // A level without its copy buffer cannot be shown consistent.
    levels[1].CopyBuffer = nullptr;
    EXPECT_EQ(CheckMipChainLevels(nullptr, &levels[0]), 0u);
}

// One pattern of four samples marks a pair of levels as not a mip chain even though every sample lies within
// the tolerance; three of the four do not.
TEST_F(TexelProbeTest, TheMarkedSamplePatternIsNotAChain) {
    const uint32_t side = 32; // grid of the 16 x 16 level at 3, 6, 9, 12; of the 32 x 32 level at twice that
    const RGBA flat{0x30 / 255.0, 0x50 / 255.0, 0x30 / 255.0, 1};
    for (const uint32_t points : {4u, 3u}) {
        auto chain = MakeChain(SURFACE_FORMAT_A8R8G8B8, {IMAGE(side * side, flat), IMAGE(side * side / 4, flat)}, side);
        const auto set = [&](uint32_t level, uint32_t x, uint32_t y, uint32_t rgb) {
            LEVEL& l = *chain[level];
            const uint32_t v = 0xFF000000u | rgb;
            std::memcpy(l.bytes.data() + size_t{y} * l.surface.AlignedPitch + x * 4, &v, 4);
        };
        set(0, 6, 6, 0x234923);
        set(0, 12, 12, 0x244A25);
        set(1, 3, 3, 0x214421);
        if (points == 4)
            set(1, 9, 6, 0x224522);
        EXPECT_EQ(CheckMipChainLevels(nullptr, &chain[0]->surface), points == 4 ? 0u : 1u) << points;
    }
}

// How far a lower level may stray from the one above, per format and channel (GetMipTolerance), counted in the
// format's own channel steps (a 10-bit channel's limit of 256 is a quarter of its range, an 8-bit alpha's of 256
// never reached): two flat levels whose texels differ in one channel are consistent up to the limit and not one
// step beyond it. Texels are written in the public layouts (R5G6B5: red in bits 15-11, green 10-5, blue 4-0;
// A1R5G5B5: alpha in bit 15).
TEST_F(TexelProbeTest, FlatLevelsAreHeldToTheFormatsTolerance) {
    struct Row {
        const char* what;
        uint32_t format, bytes, top, lower;
        bool consistent;
    };
    const Row rows[] = {
        {"A8R8G8B8 red 64 apart", SURFACE_FORMAT_A8R8G8B8, 4, 0xFF102030u, 0xFF502030u, true},
        {"A8R8G8B8 red 65 apart", SURFACE_FORMAT_A8R8G8B8, 4, 0xFF102030u, 0xFF512030u, false},
        {"A8R8G8B8 alpha 64 apart", SURFACE_FORMAT_A8R8G8B8, 4, 0x80102030u, 0x40102030u, true},
        {"A8R8G8B8 alpha 65 apart", SURFACE_FORMAT_A8R8G8B8, 4, 0x80102030u, 0x3F102030u, false},
        {"X8R8G8B8 unused byte differs", SURFACE_FORMAT_X8R8G8B8, 4, 0x00102030u, 0xFF102030u, true},
        {"X8R8G8B8 blue 65 apart", SURFACE_FORMAT_X8R8G8B8, 4, 0x00102030u, 0x00102071u, false},
        {"R5G6B5 green 8 apart", SURFACE_FORMAT_R5G6B5, 2, 1u << 5, 9u << 5, true},
        {"R5G6B5 green 9 apart", SURFACE_FORMAT_R5G6B5, 2, 1u << 5, 10u << 5, false},
        {"R5G6B5 red 4 apart", SURFACE_FORMAT_R5G6B5, 2, 2u << 11, 6u << 11, true},
        {"R5G6B5 red 5 apart", SURFACE_FORMAT_R5G6B5, 2, 2u << 11, 7u << 11, false},
        {"A1R5G5B5 same texel", SURFACE_FORMAT_A1R5G5B5, 2, 0x8000u | 7u << 10, 0x8000u | 7u << 10, true},
        {"A1R5G5B5 alpha differs", SURFACE_FORMAT_A1R5G5B5, 2, 0x8000u | 7u << 10, 7u << 10, false},
        {"X1R5G5B5 unused bit differs", SURFACE_FORMAT_X1R5G5B5, 2, 0x8000u | 7u << 10, 7u << 10, true},
        {"X1R5G5B5 blue 4 apart", SURFACE_FORMAT_X1R5G5B5, 2, 7u, 3u, true},
        {"X1R5G5B5 red 5 apart", SURFACE_FORMAT_X1R5G5B5, 2, 7u << 10, 12u << 10, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // 16 x 16 over 8 x 8: a grid of 4 x 4 points on each.
        std::vector<std::unique_ptr<LEVEL>> chain;
        uint32_t side = 16;
        for (const uint32_t texel : {r.top, r.lower}) {
            auto level = std::make_unique<LEVEL>();
            HAL_SURFACE& s = level->surface;
            s.Format = r.format;
            s.Width = s.Height = side;
            s.Depth = 1;
            s.LevelIndex = static_cast<uint32_t>(chain.size());
            s.LevelCount = 2;
            s.KindFlags = SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS;
            s.AlignedPitch = side * r.bytes + 4;
            level->bytes.assign(size_t{s.AlignedPitch} * side, 0);
            for (uint32_t y = 0; y < side; ++y)
                for (uint32_t x = 0; x < side; ++x)
                    std::memcpy(level->bytes.data() + size_t{y} * s.AlignedPitch + size_t{x} * r.bytes, &texel,
                                r.bytes);
            s.CopyBuffer = level->bytes.data();
            s.CopyBufferSize = static_cast<uint32_t>(level->bytes.size());
            s.CopyBufferPresent = 1;
            chain.push_back(std::move(level));
            side /= 2;
        }
        chain[0]->surface.NextLevel = &chain[1]->surface;
        chain[1]->surface.PreviousLevel = &chain[0]->surface;
        EXPECT_EQ(CheckMipChainLevels(nullptr, &chain[0]->surface), r.consistent ? 1u : 0u);
    }
}

} // namespace

// A cube map's chain runs face after face; the face test compares only the levels of the face asked for: a
// face of box-filtered levels is consistent even when the next face's levels are not, and the other way round.
// A face the chain does not have, or a null surface, cannot be shown consistent.
TEST_F(TexelProbeTest, OneFaceOfACubeMapIsCheckedOnItsOwn) {
    const uint32_t side = 64, levels = 3;
    const std::vector<IMAGE> good = MipImages(SmoothImage(side, 11), side, levels);
    std::vector<IMAGE> wrong = MipImages(SmoothImage(side, 12), side, levels);
    for (RGBA& t : wrong[2])
        t = {std::fmod(t.r + 0.5, 1.0), std::fmod(t.g + 0.5, 1.0), std::fmod(t.b + 0.5, 1.0), t.a};
    auto face0 = MakeChain(SURFACE_FORMAT_A8R8G8B8, good, side);
    auto face1 = MakeChain(SURFACE_FORMAT_A8R8G8B8, wrong, side);
    auto face2 = MakeChain(SURFACE_FORMAT_A8R8G8B8, good, side);
    const std::vector<std::vector<std::unique_ptr<LEVEL>>*> faces = {&face0, &face1, &face2};
    for (uint32_t f = 0; f < faces.size(); ++f)
        for (auto& level : *faces[f]) {
            level->surface.FaceIndex = f;
            level->surface.FaceFirst = &(*faces[f])[0]->surface;
            level->surface.KindFlags |= SURFACE_KIND_CUBE;
        }
    for (uint32_t f = 0; f + 1 < faces.size(); ++f) {
        faces[f]->back()->surface.NextLevel = &(*faces[f + 1])[0]->surface;
        (*faces[f + 1])[0]->surface.PreviousLevel = &faces[f]->back()->surface;
    }
    HAL_SURFACE* first = &face0[0]->surface;
    EXPECT_EQ(CheckMipChainFace(nullptr, first, 0), 1u);
    EXPECT_EQ(CheckMipChainFace(nullptr, first, 1), 0u);
    EXPECT_EQ(CheckMipChainFace(nullptr, first, 2), 1u); // the last face: its walk ends with the chain
    EXPECT_EQ(CheckMipChainFace(nullptr, first, 5), 0u);
    EXPECT_EQ(CheckMipChainFace(nullptr, nullptr, 0), 0u);

    // A face of one level has nothing to compare.
    auto single = MakeChain(SURFACE_FORMAT_A8R8G8B8, {SmoothImage(8, 1)}, 8);
    EXPECT_EQ(CheckMipChainFace(nullptr, &single[0]->surface, 0), 1u);
}
