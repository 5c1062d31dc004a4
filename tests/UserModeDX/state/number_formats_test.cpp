// The engine's number formats and the pixel-constant writers that use them. Expected words were worked out by
// hand and checked with Python's struct module.
#include <cmath>
#include <cstring>
#include <limits>

#include "state_fixture.h"

namespace {

using orx_test::StateTest;

// Checks the number formats first and then the writers that store them in pixel constants. The
// table tests feed the bare converters, so a wrong word there points at the conversion alone. The
// fixture tests write whole constants into the context's constant block and read back the slots
// and the dirty mask, which shows the component order and which bits of a slot are kept. A
// constant number past the end must leave the block unchanged byte for byte.
struct Float24Case {
    const char* name;
    uint32_t input; // float bit pattern
    uint32_t expected;
};

// The result keeps the input's top byte and packs a sign, a 7-bit exponent biased by 63 and a
// 16-bit mantissa below it. For 1.5*2^64 the exponent 191 becomes 191 - 64 = 127 and the mantissa
// 0x400000 >> 7 = 0x8000, giving 0x5F7F8000. One power higher no longer fits, so the low 23 bits
// fill with ones, as they do for infinities and NaN.
TEST(FloatToFloat24, ConvertsEveryExponentRangeAndKeepsTheTopByte) {
    const Float24Case cases[] = {
        {"1.0", 0x3F800000, 0x3F3F0000},
        {"-1.0", 0xBF800000, 0xBFBF0000},
        {"0.5", 0x3F000000, 0x3F3E0000},
        {"+0.0", 0x00000000, 0x00000000},
        {"-0.0", 0x80000000, 0x80800000},
        {"smallest denormal", 0x00000001, 0x00000000},
        {"negative denormal", 0x80400000, 0x80800000},
        {"1.5*2^-64 is a signed zero", 0x1FC00000, 0x1F000000},
        {"2^-70 is a signed zero", 0x1C800000, 0x1C000000},
        {"1.5*2^-63 exponent 0 with its mantissa", 0x20400000, 0x20008000},
        {"1.5*2^64 exponent 127 with its mantissa", 0x5FC00000, 0x5F7F8000},
        {"-1.5*2^64", 0xDFC00000, 0xDFFF8000},
        {"1.5*2^65 saturates", 0x60400000, 0x607FFFFF},
        {"-1.5*2^65 saturates with sign", 0xE0400000, 0xE0FFFFFF},
        {"2^70", 0x62800000, 0x627FFFFF},
        {"+inf", 0x7F800000, 0x7F7FFFFF},
        {"-inf", 0xFF800000, 0xFFFFFFFF},
        {"NaN", 0x7FC00000, 0x7F7FFFFF},
        {"-NaN", 0xFFC00000, 0xFFFFFFFF},
        {"1+2^-17 truncates to mantissa 0", 0x3F800040, 0x3F3F0000},
        {"1+2^-16 gives mantissa 1", 0x3F800080, 0x3F3F0001},
    };
    for (const Float24Case& c : cases)
        EXPECT_EQ(FloatToFloat24(c.input), c.expected) << c.name;
}

struct FloatWordCase {
    const char* name;
    float input;
    uint32_t expected;
};

TEST(StateFloatToFixed12, SignAndMagnitudeSaturatingAtBothEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    const FloatWordCase cases[] = {
        {"1.0", 1.0f, 0x400},
        {"-1.0", -1.0f, 0xC00},
        {"0.5", 0.5f, 0x200},
        {"-0.75", -0.75f, 0xB00},
        {"1/1024", 1.0f / 1024, 0x001},
        {"2047/1024", 2047.0f / 1024, 0x7FF},
        {"2.0", 2.0f, 0x7FF},
        {"2.5", 2.5f, 0x7FF},
        {"-2047/1024", -2047.0f / 1024, 0xFFF},
        {"-2.5 saturates negative", -2.5f, 0xFFF},
        {"-0.0001 truncates to a negative zero", -0.0001f, 0x800},
        {"+0.0", 0.0f, 0},
        {"-0.0", -0.0f, 0},
        {"NaN", std::nanf(""), 0},
        {"+inf", inf, 0x7FF},
        {"-inf", -inf, 0xFFF},
        {"1e30", 1e30f, 0x7FF},
        {"-1e30", -1e30f, 0xFFF},
    };
    for (const FloatWordCase& c : cases)
        EXPECT_EQ(StateFloatToFixed12(c.input), c.expected) << c.name;
}

// A step is 1/32 in nine bits. The words fit adding half a step and then cutting towards zero, for
// negative input too: -1.0 is -32 + 0.5 = -31.5, cut to -31, which is 0x1E1. The ends are +255 and
// -255 (0x101).
TEST(FloatToFixed9, RoundedTwosComplementSaturatingAtBothEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    const FloatWordCase cases[] = {
        {"1.0", 1.0f, 0x020},
        {"-1.0", -1.0f, 0x1E1},
        {"0.5", 0.5f, 0x010},
        {"-0.5", -0.5f, 0x1F1},
        {"1/64 rounds up", 1.0f / 64, 0x001},
        {"0", 0.0f, 0x000},
        {"255/32", 255.0f / 32, 0x0FF},
        {"8.0", 8.0f, 0x0FF},
        {"-8.0", -8.0f, 0x101},
        {"+inf", inf, 0x0FF},
        {"-inf", -inf, 0x101},
        {"1e30", 1e30f, 0x0FF},
        {"NaN", std::nanf(""), 0},
    };
    for (const FloatWordCase& c : cases)
        EXPECT_EQ(FloatToFixed9(c.input), c.expected) << c.name;
}

TEST(ColorChannelToFixed12, KnownChannelsAndNeverDecreasingUpToOne) {
    EXPECT_EQ(ColorChannelToFixed12(0), 0u);
    EXPECT_EQ(ColorChannelToFixed12(1), 4u);
    // The scale is 1024/255 with rounding: 63 * 1024 / 255 is 252.99, and truncation would give
    // 252.
    EXPECT_EQ(ColorChannelToFixed12(63), 253u);
    EXPECT_EQ(ColorChannelToFixed12(64), 257u);
    EXPECT_EQ(ColorChannelToFixed12(128), 514u);
    EXPECT_EQ(ColorChannelToFixed12(255), 1024u);
    // Starting from 0 is valid because channel 0 was checked above to give 0.
    uint32_t previous = 0;
    for (uint32_t b = 1; b < 256; ++b) {
        uint32_t value = ColorChannelToFixed12(b);
        EXPECT_GE(value, previous) << b;
        EXPECT_LE(value, 1024u) << b;
        previous = value;
    }
}

// ---- pixel constants

TEST_F(StateTest, PixelConstantColorFillsSlotsBlueGreenRedAlphaInTheLow12Bits) {
    PIXEL_CONSTANT_FILE& file = s().constBlock.pixel;
    // The upper 20 bits are a pattern that must survive, since the writer replaces just the low 12
    // bits of a slot.
    for (uint32_t& slot : file.slots[7])
        slot = 0xABCDE123;
    // D3DCOLOR 0x80FF0000 split into red, green, blue, alpha.
    const uint32_t channels[4] = {0xFF, 0x00, 0x00, 0x80};
    SetPixelConstantColor(nullptr, ctx(), 7, channels);
    EXPECT_EQ(file.slots[7][0], 0xABCDE000u);
    EXPECT_EQ(file.slots[7][1], 0xABCDE000u);
    EXPECT_EQ(file.slots[7][2], 0xABCDE400u);
    // Alpha 0x80 is 128, which scales to 514 = 0x202.
    EXPECT_EQ(file.slots[7][3], 0xABCDE202u);
    EXPECT_EQ(file.dirtyMask, uint64_t{1} << 7);
    EXPECT_EQ(file.slots[6][0], 0u);
    EXPECT_EQ(file.slots[8][0], 0u);
}

TEST_F(StateTest, PixelConstantFixed12KindsOrderTheirSlots) {
    const float v[4] = {1.0f, 0.5f, -1.0f, 2.5f}; // x, y, z, w
    struct KindCase {
        uint32_t kind;
        uint32_t expected[4];
    };
    const KindCase cases[] = {
        {PIXEL_KIND_FLOAT24, {0xBFBF0000, 0x3F3E0000, 0x3F3F0000, 0x40404000}},         // z, y, x, w
        {PIXEL_KIND_FLOAT24_SWAPPED, {0x3F3E0000, 0x3F3F0000, 0xBFBF0000, 0x40404000}}, // y, x, z, w
        {PIXEL_KIND_FIXED12, {0x55555C00, 0x55555200, 0x55555400, 0x555557FF}},         // merged z, y, x, w
        {3, {0x55555555, 0x55555555, 0x55555555, 0x55555555}},                          // nothing written
    };
    for (const KindCase& c : cases) {
        // Constant 50 is the last one accepted, and its dirty bit lies beyond bit 31, so a 32-bit
        // mask would lose it.
        for (uint32_t n : {0u, 50u}) {
            PIXEL_CONSTANT_FILE& file = s().constBlock.pixel;
            file.dirtyMask = 0;
            for (uint32_t& slot : file.slots[n])
                slot = 0x55555555;
            SetPixelConstantFixed12(nullptr, ctx(), n, v, c.kind);
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(file.slots[n][k], c.expected[k]) << "kind " << c.kind << " constant " << n << " slot " << k;
            // Kind 3 writes no slot, yet its constant is still marked dirty.
            EXPECT_EQ(file.dirtyMask, uint64_t{1} << n) << "kind " << c.kind;
        }
    }
}

TEST_F(StateTest, PixelConstantAboveFiftyIsIgnoredAndReported) {
    const float v[4] = {1, 1, 1, 1};
    const uint32_t channels[4] = {255, 255, 255, 255};
    const PACKED_CONST_BLOCK before = s().constBlock;
    SetPixelConstantFixed12(nullptr, ctx(), 51, v, PIXEL_KIND_FLOAT24);
    SetPixelConstantColor(nullptr, ctx(), 0xFFFFFFFF, channels);
    EXPECT_EQ(std::memcmp(&before, &s().constBlock, sizeof(before)), 0);
    EXPECT_EQ(Debug().size(), 2u);
}

TEST_F(StateTest, PixelConstantFloat24KeepsSignedZeroAndSaturates) {
    const float v[4] = {-0.0f, 1.5f * std::ldexp(1.0f, 65), 0.0f, 1.0f};
    SetPixelConstantFixed12(nullptr, ctx(), 30, v, PIXEL_KIND_FLOAT24);
    // This kind stores z, y, x, w, so x is read from slot 2 and y from slot 1.
    EXPECT_EQ(s().constBlock.pixel.slots[30][2], 0x80800000u);
    EXPECT_EQ(s().constBlock.pixel.slots[30][1], 0x607FFFFFu);
}

} // namespace
