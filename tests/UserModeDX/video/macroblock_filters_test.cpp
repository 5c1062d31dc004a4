// The CPU filters over macroblock-tiled pictures, against references written from the VC-1 standard (SMPTE
// 421M): the loop filter's pixel-pair filter (8.6.4) with its segment rule, intensity compensation (the LUTY and
// LUTUV tables) and range reduction. Geometry is checked against a plain planar picture: the tests convert
// between the tiled layout (512-byte macroblocks, two-macroblock border) and planes, and filter the planes the way
// the standard describes the edges, by pixel position.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"

namespace {

using Line = std::array<uint8_t, 8>;

// ---- references from SMPTE 421M
// The edge activity of the standard: (2 * (a - d) - 5 * (b - c) + 4) >> 3.
int StdActivity(int a, int b, int c, int d) {
    return (2 * (a - d) - 5 * (b - c) + 4) >> 3;
}
// sign() as the standard uses it in the filter; a0 = 0 never reaches it, since |a0| > a3 >= 0 is required.
int StdSign(int x) {
    return x < 0 ? -1 : 1;
}
// The standard's filter of one pixel pair; "/" is integer division truncating toward zero, as in the standard.
// Returns the standard's filter_other_3_pixels: true when the pair passed every test and clip is not 0.
bool StdFilterPair(Line& p, int pquant) {
    const int p1 = p[0], p2 = p[1], p3 = p[2], p4 = p[3], p5 = p[4], p6 = p[5], p7 = p[6], p8 = p[7];
    const int a0 = StdActivity(p3, p4, p5, p6);
    if (std::abs(a0) < pquant) {
        const int a1 = StdActivity(p1, p2, p3, p4);
        const int a2 = StdActivity(p5, p6, p7, p8);
        const int a3 = std::min(std::abs(a1), std::abs(a2));
        if (a3 < std::abs(a0)) {
            int d = 5 * ((StdSign(a0) * a3) - a0) / 8;
            const int clip = (p4 - p5) / 2;
            if (clip != 0) {
                if (clip > 0) {
                    if (d < 0)
                        d = 0;
                    if (d > clip)
                        d = clip;
                } else {
                    if (d > 0)
                        d = 0;
                    if (d < clip)
                        d = clip;
                }
                p[3] = static_cast<uint8_t>(p4 - d);
                p[4] = static_cast<uint8_t>(p5 + d);
                return true;
            }
        }
    }
    return false;
}

// Intensity compensation: iScale and iShift from LUMSCALE and LUMSHIFT, then the two tables.
void StdIntensityScaleShift(int lumScale, int lumShift, int* iScale, int* iShift) {
    if (lumScale == 0) {
        *iScale = -64;
        *iShift = 255 * 64 - lumShift * 2 * 64;
        if (lumShift > 31)
            *iShift += 128 * 64;
    } else {
        *iScale = lumScale + 32;
        *iShift = lumShift > 31 ? lumShift * 64 - 64 * 64 : lumShift * 64;
    }
}
uint8_t StdClip(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
uint8_t StdLumaTable(int64_t iScale, int64_t iShift, int i) {
    return StdClip((iScale * i + iShift + 32) >> 6);
}
uint8_t StdChromaTable(int64_t iScale, int i) {
    return StdClip((iScale * (i - 128) + 128 * 64 + 32) >> 6);
}
// Range reduction: scaling up a range-reduced picture, and down a plain one.
uint8_t StdRangeExpand(int f) {
    return StdClip((f - 128) * 2 + 128);
}
uint8_t StdRangeCompress(int f) {
    return static_cast<uint8_t>(((f - 128) >> 1) + 128);
}

// ---- the pixel-pair filters
TEST(PixelPairFilter, ExampleLineFiltersAtHighQuantizerOnly) {
    struct Case {
        uint32_t pquant;
        uint32_t result;
        Line after;
    };
    const Case cases[] = {
        {31, 1, {100, 100, 100, 101, 103, 104, 104, 104}},
        {2, 0, {100, 100, 100, 100, 104, 104, 104, 104}}, // |a0| = 2 is not below PQUANT
    };
    for (const Case& c : cases) {
        Line decided{100, 100, 100, 100, 104, 104, 104, 104};
        Line plain = decided;
        EXPECT_EQ(FilterDecisionPair(decided, c.pquant), c.result) << c.pquant;
        FilterPixelPair(plain, c.pquant);
        EXPECT_EQ(decided, c.after) << c.pquant;
        EXPECT_EQ(plain, c.after) << c.pquant;
    }
}

// Lines of several shapes, so that every branch of the filter is reached: noise, smooth lines with a step at
// the edge, steps too small to clip, and lines at both ends of the byte range.
Line RandomLine(std::mt19937& rng, int shape) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::uniform_int_distribution<int> step(-24, 24);
    std::uniform_int_distribution<int> tiny(-1, 1);
    Line line{};
    const int base = shape == 3 ? (byte(rng) < 128 ? 2 : 253) : 40 + byte(rng) / 2;
    const int jump = shape == 2 ? tiny(rng) : step(rng);
    for (int j = 0; j < 8; ++j) {
        const int v = shape == 0 ? byte(rng) : base + (j >= 4 ? jump : 0) + noise(rng);
        line[j] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return line;
}

TEST(PixelPairFilter, AgreesWithTheStandardForEveryQuantizer) {
    std::mt19937 rng(0x5A17u);
    size_t decided = 0, moved = 0, stoppedByClip = 0;
    for (uint32_t pquant = 1; pquant <= 31; ++pquant) {
        for (int i = 0; i < 4000; ++i) {
            const Line input = RandomLine(rng, i % 4);
            Line expected = input;
            const bool others = StdFilterPair(expected, static_cast<int>(pquant));

            Line decision = input;
            ASSERT_EQ(FilterDecisionPair(decision, pquant), others ? 1u : 0u) << pquant;
            ASSERT_EQ(decision, expected) << pquant;
            Line plain = input;
            FilterPixelPair(plain, pquant);
            ASSERT_EQ(plain, expected) << pquant;

            decided += others;
            moved += expected != input;
            // The pair passed the activity tests but P4 and P5 lie too close to move: the standard stops there.
            const int a0 = StdActivity(input[2], input[3], input[4], input[5]);
            stoppedByClip += !others && std::abs(a0) < static_cast<int>(pquant) && (input[3] - input[4]) / 2 == 0 &&
                             std::min(std::abs(StdActivity(input[0], input[1], input[2], input[3])),
                                      std::abs(StdActivity(input[4], input[5], input[6], input[7]))) < std::abs(a0);
        }
    }
    // The inputs reached the filter's paths, not only its early exits.
    EXPECT_GT(decided, 1000u);
    EXPECT_GT(moved, 1000u);
    EXPECT_GT(stoppedByClip, 100u);
}

// ---- tiled pictures built by hand
constexpr uint32_t kPlanes = 3; // luma, U, V

// A picture of n x c macroblocks in the tiled layout, reachable through a surface whose mapped memory the video
// doubles answer.
struct TiledPicture {
    TiledPicture(uint32_t n, uint32_t c) : n(n), c(c), memory(size_t{n} * c * MACROBLOCK_BYTES) {
        surface.Width = n * MACROBLOCK_PIXELS;
        surface.Height = c * MACROBLOCK_PIXELS;
        orx_test::VideoDbl().mappedMemory[&surface] = memory.data();
    }
    uint32_t PlaneWidth(uint32_t plane) const { return plane == 0 ? 16 * n : 8 * n; }
    uint32_t PlaneHeight(uint32_t plane) const { return plane == 0 ? 16 * c : 8 * c; }
    // The byte of pixel (X, Y) of a plane.
    size_t Offset(uint32_t plane, uint32_t x, uint32_t y) const {
        const uint32_t side = plane == 0 ? 16 : 8;
        size_t offset = (size_t{y / side} * n + x / side) * MACROBLOCK_BYTES;
        if (plane == 0)
            offset += ((x % 16) / 8 + 2 * ((y % 16) / 8)) * 64;
        else
            offset += 256 + (plane - 1) * 64;
        return offset + (y % 8) * 8 + x % 8;
    }
    uint8_t& At(uint32_t plane, uint32_t x, uint32_t y) { return memory[Offset(plane, x, y)]; }

    uint32_t n, c;
    std::vector<uint8_t> memory;
    HAL_SURFACE surface{};
};

// The first byte at which two pictures differ, -1 when they agree.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return 0;
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : static_cast<long>(mismatch.first - a.begin());
}

class MacroblockFilterTest : public ::testing::Test {
protected:
    void SetUp() override { orx_test::ResetVideoDoubles(); }
    void TearDown() override { orx_test::ResetVideoDoubles(); }
};

// A pixel position of a plane.
struct Pixel {
    uint32_t plane, x, y;
    auto operator<=>(const Pixel&) const = default;
};

// The eight pixels of line `line` across one edge field of block k of macroblock (x, y), by position in the
// planes: a top edge runs down column `line` from four rows above the block, a left edge along row `line` from
// four columns left of it; the inner edges cross the block's middle.
std::array<Pixel, 8> EdgeLine(uint32_t mbx, uint32_t mby, uint32_t k, uint8_t field, uint32_t line) {
    const uint32_t plane = k < 4 ? 0 : k - 3;
    const uint32_t ox = k < 4 ? 16 * mbx + 8 * (k & 1) : 8 * mbx;
    const uint32_t oy = k < 4 ? 16 * mby + 8 * (k >> 1) : 8 * mby;
    std::array<Pixel, 8> pixels{};
    for (uint32_t j = 0; j < 8; ++j) {
        switch (field) {
            case DEBLOCK_FIELD_TOP:
                pixels[j] = {plane, ox + line, oy - 4 + j};
                break;
            case DEBLOCK_FIELD_INNER_HORIZONTAL:
                pixels[j] = {plane, ox + line, oy + j};
                break;
            case DEBLOCK_FIELD_LEFT:
                pixels[j] = {plane, ox - 4 + j, oy + line};
                break;
            default:
                pixels[j] = {plane, ox + j, oy + line};
                break;
        }
    }
    return pixels;
}

constexpr uint8_t kFieldsInOrder[] = {DEBLOCK_FIELD_TOP, DEBLOCK_FIELD_INNER_HORIZONTAL, DEBLOCK_FIELD_LEFT,
                                      DEBLOCK_FIELD_INNER_VERTICAL};

// The standard's segment rule over the planes: the third line decides, the other three follow.
bool ReferenceSegment(TiledPicture& picture, uint32_t mbx, uint32_t mby, uint32_t k, uint8_t field, uint32_t first,
                      int pquant) {
    auto filter = [&](uint32_t line) {
        const auto pixels = EdgeLine(mbx, mby, k, field, line);
        Line samples{};
        for (uint32_t j = 0; j < 8; ++j)
            samples[j] = picture.At(pixels[j].plane, pixels[j].x, pixels[j].y);
        const bool others = StdFilterPair(samples, pquant);
        picture.At(pixels[3].plane, pixels[3].x, pixels[3].y) = samples[3];
        picture.At(pixels[4].plane, pixels[4].x, pixels[4].y) = samples[4];
        return others;
    };
    if (!filter(first + 2))
        return false;
    filter(first);
    filter(first + 1);
    filter(first + 3);
    return true;
}

void ReferenceMacroblock(TiledPicture& picture, uint32_t mbx, uint32_t mby, const uint8_t* flags, int pquant) {
    for (uint32_t k = 0; k < MACROBLOCK_BLOCKS; ++k)
        for (uint8_t field : kFieldsInOrder) {
            const uint32_t value = (flags[k] >> field) & 3;
            if (value)
                ReferenceSegment(picture, mbx, mby, k, field, (value & 2) ? 0 : 4, pquant);
        }
}

// Fills every plane with 4 x 4 cells of 100 and 104 in a checker pattern plus a little noise, so that most edges
// on a cell boundary pass the filter's tests and some do not.
void FillChecker(TiledPicture& picture, std::mt19937& rng, int noiseRange) {
    std::uniform_int_distribution<int> noise(-noiseRange, noiseRange);
    for (uint32_t plane = 0; plane < kPlanes; ++plane)
        for (uint32_t y = 0; y < picture.PlaneHeight(plane); ++y)
            for (uint32_t x = 0; x < picture.PlaneWidth(plane); ++x)
                picture.At(plane, x, y) = static_cast<uint8_t>(100 + 4 * (((x / 4) + (y / 4)) % 2) + noise(rng));
}

struct FieldCase {
    uint32_t block;
    uint8_t field;
    uint8_t value; // the field's two bits
};
std::vector<FieldCase> EveryField() {
    std::vector<FieldCase> cases;
    for (uint32_t k = 0; k < MACROBLOCK_BLOCKS; ++k)
        for (uint8_t field : kFieldsInOrder)
            for (uint8_t value = 1; value <= 3; ++value)
                cases.push_back({k, field, value});
    return cases;
}

// One edge field at a time on the centre macroblock of a 5 x 5 picture: the result is the planar reference's,
// and only P4 and P5 of the chosen segment's four lines may differ from the input.
TEST_F(MacroblockFilterTest, EachEdgeFieldFiltersOnlyItsSegment) {
    std::mt19937 rng(0xDEB1u);
    size_t changedCases = 0;
    for (const FieldCase& c : EveryField()) {
        for (int round = 0; round < 4; ++round) {
            TiledPicture picture(5, 5);
            FillChecker(picture, rng, round == 0 ? 0 : 1);
            const std::vector<uint8_t> before = picture.memory;
            TiledPicture expected(5, 5);
            expected.memory = before;
            uint8_t flags[MACROBLOCK_BLOCKS] = {};
            flags[c.block] = static_cast<uint8_t>(c.value << c.field);
            const uint32_t first = (c.value & 2) ? 0 : 4;
            ReferenceMacroblock(expected, 2, 2, flags, 31);

            ASSERT_EQ(DeblockMacroblock(picture.memory.data(), 2, 2, 5, flags, 31), VIDEO_OK);
            ASSERT_EQ(FirstDifference(picture.memory, expected.memory), -1)
                << "block " << c.block << " field " << int(c.field) << " bits " << int(c.value);

            std::set<size_t> allowed;
            for (uint32_t line = first; line < first + 4; ++line) {
                const auto pixels = EdgeLine(2, 2, c.block, c.field, line);
                allowed.insert(picture.Offset(pixels[3].plane, pixels[3].x, pixels[3].y));
                allowed.insert(picture.Offset(pixels[4].plane, pixels[4].x, pixels[4].y));
            }
            for (size_t i = 0; i < before.size(); ++i) {
                if (picture.memory[i] != before[i]) {
                    ASSERT_TRUE(allowed.count(i)) << "byte " << i << " changed outside the segment";
                }
            }
            changedCases += picture.memory != before;
        }
    }
    EXPECT_GT(changedCases, EveryField().size() * 2); // most edges in the pattern filter
}

// The segment's third line decides: when it is flat the other three lines stay as they are, however much they
// would be filtered; when it has the same step, all four change.
TEST_F(MacroblockFilterTest, ThirdLineDecidesForTheSegment) {
    const Line step{100, 100, 100, 100, 104, 104, 104, 104};
    const Line flat{100, 100, 100, 100, 100, 100, 100, 100};
    for (const FieldCase& c : EveryField()) {
        for (bool thirdSteps : {false, true}) {
            TiledPicture picture(5, 5);
            std::fill(picture.memory.begin(), picture.memory.end(), uint8_t{100});
            const uint32_t first = (c.value & 2) ? 0 : 4;
            for (uint32_t line = first; line < first + 4; ++line) {
                const Line& samples = line == first + 2 && !thirdSteps ? flat : step;
                const auto pixels = EdgeLine(2, 2, c.block, c.field, line);
                for (uint32_t j = 0; j < 8; ++j)
                    picture.At(pixels[j].plane, pixels[j].x, pixels[j].y) = samples[j];
            }
            const std::vector<uint8_t> before = picture.memory;
            uint8_t flags[MACROBLOCK_BLOCKS] = {};
            flags[c.block] = static_cast<uint8_t>(c.value << c.field);
            ASSERT_EQ(DeblockMacroblock(picture.memory.data(), 2, 2, 5, flags, 31), VIDEO_OK);
            if (!thirdSteps) {
                EXPECT_EQ(FirstDifference(picture.memory, before), -1)
                    << "block " << c.block << " field " << int(c.field);
                continue;
            }
            for (uint32_t line = first; line < first + 4; ++line) {
                const auto pixels = EdgeLine(2, 2, c.block, c.field, line);
                EXPECT_EQ(picture.At(pixels[3].plane, pixels[3].x, pixels[3].y), 101);
                EXPECT_EQ(picture.At(pixels[4].plane, pixels[4].x, pixels[4].y), 103);
            }
        }
    }
}

// A whole picture with random flags and quantizer: raster order over the interior, six flag bytes each.
TEST_F(MacroblockFilterTest, PictureAgreesWithThePlanarReference) {
    std::mt19937 rng(0x91C7u);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> quantizer(1, 31);
    int changedRounds = 0;
    for (int round = 0; round < 8; ++round) {
        TiledPicture picture(7, 6);
        FillChecker(picture, rng, 1 + round % 3);
        std::vector<uint8_t> flags(size_t{3} * 2 * MACROBLOCK_BLOCKS); // exactly the interior's bytes
        for (uint8_t& f : flags)
            f = static_cast<uint8_t>(byte(rng));
        const int pquant = quantizer(rng);
        TiledPicture expected(7, 6);
        expected.memory = picture.memory;
        const std::vector<uint8_t> before = picture.memory;
        size_t next = 0;
        for (uint32_t y = 2; y <= 3; ++y)
            for (uint32_t x = 2; x <= 4; ++x, next += MACROBLOCK_BLOCKS)
                ReferenceMacroblock(expected, x, y, &flags[next], pquant);

        ASSERT_EQ(DeblockPicture(&picture.surface, flags, static_cast<uint32_t>(pquant)), VIDEO_OK);
        EXPECT_EQ(FirstDifference(picture.memory, expected.memory), -1) << "round " << round;
        changedRounds += picture.memory != before;
    }
    EXPECT_GE(changedRounds, 6);
}

TEST_F(MacroblockFilterTest, PictureRefusesTooFewFlagsAndMissingMemory) {
    std::mt19937 rng(7);
    TiledPicture picture(6, 6); // four interior macroblocks
    FillChecker(picture, rng, 0);
    const std::vector<uint8_t> before = picture.memory;
    const std::vector<uint8_t> flags(4 * MACROBLOCK_BLOCKS - 1, 0xFF);
    EXPECT_EQ(DeblockPicture(&picture.surface, flags, 31), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(FirstDifference(picture.memory, before), -1);

    HAL_SURFACE unmapped{};
    unmapped.Width = unmapped.Height = 6 * MACROBLOCK_PIXELS;
    EXPECT_EQ(DeblockPicture(&unmapped, flags, 31), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(DeblockPicture(nullptr, flags, 31), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(CompensateIntensity(&unmapped, 64, 0), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(CompensateIntensity(nullptr, 64, 0), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(ScaleRange(&picture.surface, &unmapped, 1), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(ScaleRange(nullptr, &picture.surface, 1), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(FirstDifference(picture.memory, before), -1);
}

// ---- intensity compensation
TEST(IntensityTables, AgreeWithTheStandard) {
    uint8_t luma[INTENSITY_TABLE_ENTRIES];
    uint8_t chroma[INTENSITY_TABLE_ENTRIES];
    // Every LUMSCALE and LUMSHIFT a picture can carry.
    for (int lumScale = 0; lumScale < 64; ++lumScale)
        for (int lumShift = 0; lumShift < 64; ++lumShift) {
            int iScale = 0, iShift = 0;
            StdIntensityScaleShift(lumScale, lumShift, &iScale, &iShift);
            BuildIntensityTables(iScale, iShift, luma, chroma);
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(luma[i], StdLumaTable(iScale, iShift, i)) << lumScale << " " << lumShift << " " << i;
                ASSERT_EQ(chroma[i], StdChromaTable(iScale, i)) << lumScale << " " << lumShift << " " << i;
            }
        }
    // Scale and shift beyond what the parameters give, to the ends of their range: entries stay clamped.
    std::mt19937 rng(0x1C0Eu);
    std::uniform_int_distribution<int32_t> wide(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> scales(-4096, 4096);
    std::vector<std::pair<int32_t, int32_t>> pairs = {
        {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX}, {64, 0}};
    for (int i = 0; i < 500; ++i)
        pairs.emplace_back(i % 2 ? wide(rng) : scales(rng), wide(rng) / (i % 3 ? 1 : 65536));
    for (const auto& [scale, shift] : pairs) {
        BuildIntensityTables(scale, shift, luma, chroma);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(luma[i], StdLumaTable(scale, shift, i)) << scale << " " << shift << " " << i;
            ASSERT_EQ(chroma[i], StdChromaTable(scale, i)) << scale << " " << i;
        }
    }
}

TEST(IntensityTables, ScaleOneShiftZeroIsTheIdentity) {
    uint8_t luma[INTENSITY_TABLE_ENTRIES];
    uint8_t chroma[INTENSITY_TABLE_ENTRIES];
    BuildIntensityTables(64, 0, luma, chroma);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(luma[i], i);
        EXPECT_EQ(chroma[i], i);
    }
}

// Fills the interior macroblocks so that their luma bytes and chroma bytes between them take every value, and
// everything else with random bytes.
void FillEveryValue(TiledPicture& picture, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : picture.memory)
        b = static_cast<uint8_t>(byte(rng));
    uint32_t chromaStart = 0;
    for (uint32_t y = 2; y + 2 < picture.c; ++y)
        for (uint32_t x = 2; x + 2 < picture.n; ++x) {
            uint8_t* mb = &picture.memory[(size_t{y} * picture.n + x) * MACROBLOCK_BYTES];
            for (uint32_t i = 0; i < 256; ++i)
                mb[i] = static_cast<uint8_t>(255 - i);
            for (uint32_t i = 0; i < 128; ++i)
                mb[256 + i] = static_cast<uint8_t>(chromaStart + i);
            chromaStart = (chromaStart + 128) % 256;
        }
}

bool Interior(const TiledPicture& picture, size_t offset, uint32_t* index) {
    const size_t mb = offset / MACROBLOCK_BYTES;
    const size_t x = mb % picture.n, y = mb / picture.n;
    *index = static_cast<uint32_t>(offset % MACROBLOCK_BYTES);
    return x >= 2 && y >= 2 && x + 2 < picture.n && y + 2 < picture.c;
}

TEST_F(MacroblockFilterTest, CompensateIntensityRemapsOnlyTheInterior) {
    std::mt19937 rng(0x1CA1u);
    std::uniform_int_distribution<int> six(0, 63);
    for (int round = 0; round < 20; ++round) {
        TiledPicture picture(6, 5); // two interior macroblocks: chroma takes all 256 values
        FillEveryValue(picture, rng);
        const std::vector<uint8_t> before = picture.memory;
        int iScale = 0, iShift = 0;
        StdIntensityScaleShift(six(rng), six(rng), &iScale, &iShift);
        ASSERT_EQ(CompensateIntensity(&picture.surface, iScale, iShift), VIDEO_OK);
        for (size_t i = 0; i < before.size(); ++i) {
            uint32_t index = 0;
            uint8_t expected = before[i];
            if (Interior(picture, i, &index) && index < 256)
                expected = StdLumaTable(iScale, iShift, before[i]);
            else if (Interior(picture, i, &index) && index < 384)
                expected = StdChromaTable(iScale, before[i]);
            ASSERT_EQ(picture.memory[i], expected) << "byte " << i << " scale " << iScale << " shift " << iShift;
        }
    }
}

// ---- range reduction
TEST_F(MacroblockFilterTest, ScaleRangeAgreesWithTheStandard) {
    std::mt19937 rng(0x2A6Eu);
    for (uint32_t expand : {1u, 0u}) {
        TiledPicture source(5, 6);
        TiledPicture destination(5, 6);
        FillEveryValue(source, rng);
        FillEveryValue(destination, rng);
        const std::vector<uint8_t> sourceBefore = source.memory;
        const std::vector<uint8_t> destinationBefore = destination.memory;
        ASSERT_EQ(ScaleRange(&source.surface, &destination.surface, expand), VIDEO_OK);
        EXPECT_EQ(FirstDifference(source.memory, sourceBefore), -1);
        for (size_t i = 0; i < sourceBefore.size(); ++i) {
            uint32_t index = 0;
            uint8_t expected = destinationBefore[i];
            if (Interior(source, i, &index) && index < 384)
                expected = expand ? StdRangeExpand(sourceBefore[i]) : StdRangeCompress(sourceBefore[i]);
            ASSERT_EQ(destination.memory[i], expected) << "byte " << i << " expand " << expand;
        }
    }
}

TEST_F(MacroblockFilterTest, ScaleRangeEdgeValues) {
    struct Case {
        uint32_t expand;
        uint8_t in, out;
    };
    const Case cases[] = {{1, 63, 0},    {1, 64, 0}, {1, 128, 128}, {1, 191, 254},
                          {1, 192, 255}, {0, 0, 64}, {0, 128, 128}, {0, 255, 191}};
    for (const Case& c : cases) {
        TiledPicture picture(5, 5);
        std::fill(picture.memory.begin(), picture.memory.end(), c.in);
        ASSERT_EQ(ScaleRange(&picture.surface, &picture.surface, c.expand), VIDEO_OK); // in place
        const size_t centre = (2 * 5 + 2) * MACROBLOCK_BYTES;
        EXPECT_EQ(picture.memory[centre], c.out) << int(c.in);
        EXPECT_EQ(picture.memory[centre + 383], c.out) << int(c.in);
        EXPECT_EQ(picture.memory[centre + 384], c.in) << "unused bytes stay";
        EXPECT_EQ(picture.memory[centre - 1], c.in) << "border stays";
    }
}

TEST_F(MacroblockFilterTest, ScaleRangeRefusesAnotherGrid) {
    TiledPicture source(6, 6);
    for (auto [n, c] : {std::pair{5u, 6u}, std::pair{6u, 7u}, std::pair{7u, 6u}}) {
        TiledPicture destination(n, c);
        std::fill(destination.memory.begin(), destination.memory.end(), uint8_t{7});
        EXPECT_EQ(ScaleRange(&source.surface, &destination.surface, 1), VIDEO_BAD_ARGUMENT) << n << "x" << c;
        EXPECT_TRUE(
            std::all_of(destination.memory.begin(), destination.memory.end(), [](uint8_t b) { return b == 7; }));
    }
}

// ---- small pictures
// Pictures of four macroblocks or fewer either way have no interior: every routine leaves them as they are,
// while five by five changes.
TEST_F(MacroblockFilterTest, PicturesOfFourMacroblocksOrFewerAreLeftAlone) {
    struct Size {
        uint32_t n, c;
        bool changes;
    };
    const Size sizes[] = {{4, 4, false}, {2, 9, false}, {9, 4, false}, {4, 5, false},
                          {5, 4, false}, {1, 1, false}, {5, 5, true}};
    for (const Size& s : sizes) {
        TiledPicture picture(s.n, s.c);
        std::mt19937 rng(s.n * 16 + s.c);
        FillChecker(picture, rng, 0);
        const std::vector<uint8_t> before = picture.memory;
        const std::vector<uint8_t> flags(size_t{9} * 9 * MACROBLOCK_BLOCKS, 0xFF);

        ASSERT_EQ(DeblockPicture(&picture.surface, flags, 31), VIDEO_OK);
        EXPECT_EQ(picture.memory != before, s.changes) << "deblock " << s.n << "x" << s.c;
        picture.memory = before;
        ASSERT_EQ(CompensateIntensity(&picture.surface, -64, 255 * 64), VIDEO_OK);
        EXPECT_EQ(picture.memory != before, s.changes) << "intensity " << s.n << "x" << s.c;
        picture.memory = before;
        ASSERT_EQ(ScaleRange(&picture.surface, &picture.surface, 1), VIDEO_OK);
        EXPECT_EQ(picture.memory != before, s.changes) << "range " << s.n << "x" << s.c;
    }
}

} // namespace
