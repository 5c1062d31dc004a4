// The native pixel instruction: field layout, opcode tables, constant formats, swizzle fills, the reader and
// the encoders, checked against the instruction format as published for the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "UserModeDX/base/helpers_services.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

// memcpy copies the bit pattern without breaking the aliasing rules and keeps details a numeric
// conversion would lose, such as the sign of -0.0. For 1.0f the result is 0x3F800000.
uint32_t FloatBits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}
// Inverse of FloatBits. The tables use it to feed in values that have no convenient literal, such
// as the denormal 0x00000001 or a NaN with its sign bit set.
float BitsFloat(uint32_t b) {
    float f = 0;
    std::memcpy(&f, &b, 4);
    return f;
}

// Each field is tested both ways: all ones written into a zeroed instruction, then zero written
// into an all-ones instruction. The first shows that a write doesn't spill out of the field, the
// second that it clears old bits before storing.
TEST(NativePsFormat, EveryFieldOwnsExactlyItsBits) {
    struct Row {
        PS_FIELD field;
        uint32_t word;
        uint32_t mask;
    };
    // The masks within a word don't overlap. Words 0, 1 and 2 are covered completely, while word 3
    // uses bits 0 to 16 only. A field that is moved or widened therefore has to take its bits from
    // a neighbour, except in the upper part of word 3.
    const Row rows[] = {
        {PS_DST_SEL, 0, 0x0000003F},
        {PS_PASS_THROUGH, 0, 0x00000040},
        {PS_DST_FORMAT, 0, 0x00000180},
        {PS_WRITE_MASK, 0, 0x00001E00},
        {PS_FORMAT_FIXUP, 0, 0x00002000},
        {PS_EXPORT, 0, 0x00004000},
        {PS_SATURATE, 0, 0x00018000},
        {PS_DST_SHIFT, 0, 0x000E0000},
        {PS_NEGATE_RESULT, 0, 0x00100000},
        {PS_AUX_FLAG21, 0, 0x00200000},
        {PS_SRC0_MOD, 0, 0x01C00000},
        {PS_SRC1_MOD, 0, 0x0E000000},
        {PS_SRC2_MOD, 0, 0x70000000},
        {PS_DST_TEMP_HIGH, 0, 0x80000000},
        {PS_SRC0_SEL, 1, 0x0000007F},
        {PS_SRC0_SWIZZLE, 1, 0x00007F80},
        {PS_SRC0_FORMAT, 1, 0x00018000},
        {PS_SRC1_SEL, 1, 0x00FE0000},
        {PS_SRC1_SWIZZLE, 1, 0xFF000000},
        {PS_SRC1_FORMAT, 2, 0x00000003},
        {PS_SRC2_SEL, 2, 0x000001FC},
        {PS_SRC2_SWIZZLE, 2, 0x0001FE00},
        {PS_SRC2_FORMAT, 2, 0x00060000},
        {PS_SCALE_CONTROL, 2, 0x00780000},
        {PS_SRC0_TEMP_HIGH, 2, 0x00800000},
        {PS_ALPHA_COISSUE, 2, 0x01000000},
        {PS_SRC1_TEMP_HIGH, 2, 0x02000000},
        {PS_SRC2_TEMP_HIGH, 2, 0x04000000},
        {PS_OPCODE, 2, 0xF8000000},
        {PS_SRC0_CHANNEL_COUNT, 3, 0x0000000F},
        {PS_SRC1_CHANNEL_COUNT, 3, 0x000000F0},
        {PS_SRC2_CHANNEL_COUNT, 3, 0x00000F00},
        {PS_WRITTEN_COUNT, 3, 0x0000F000},
        {PS_FIXED_SLOT_FETCH, 3, 0x00010000},
    };
    for (const Row& row : rows) {
        NATIVE_PS_INSTR in{};
        // The value is wider than any field in the table, so the setter has to cut it down to the
        // field's width. Without that, the surplus ones would show up outside the row's mask in
        // the comparison below.
        SetPsField(in, row.field, 0xFFFFFFFF);
        const uint32_t words[4] = {in.Word0, in.Word1, in.Word2, in.Word3};
        for (uint32_t w = 0; w < 4; ++w)
            EXPECT_EQ(words[w], w == row.word ? row.mask : 0u) << "field at word " << w << " mask " << row.mask;
        // Reading gives the value shifted down to bit 0. For PS_SATURATE the mask 0x18000 has 15
        // trailing zeros, so a full field reads as 3.
        EXPECT_EQ(GetPsField(in, row.field), row.mask >> __builtin_ctz(row.mask));
        NATIVE_PS_INSTR ones{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        SetPsField(ones, row.field, 0);
        const uint32_t cleared[4] = {ones.Word0, ones.Word1, ones.Word2, ones.Word3};
        EXPECT_EQ(cleared[row.word], ~row.mask);
    }
    EXPECT_EQ(sizeof(NATIVE_PS_INSTR), 16u);
    EXPECT_EQ(sizeof(SHADER_IR_RECORD), 56u);
    // Together with the next check this pins PS_SCRATCH_RECORDS to the largest count that fits in
    // 12800 bytes. At 56 bytes a record that is 228, since 228 * 56 = 12768 and 229 * 56 = 12824.
    // A change to the record's size changes this number too.
    EXPECT_EQ(PS_SCRATCH_RECORDS * sizeof(SHADER_IR_RECORD) <= 12800u, true);
    EXPECT_GT((PS_SCRATCH_RECORDS + 1) * sizeof(SHADER_IR_RECORD), 12800u);
}

TEST(NativePsFormat, DefaultWordsAreIdentitySwizzlesSourceFormatTwoAndScaleEight) {
    const NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    // The identity swizzle 0xE4 is 11 10 01 00 in binary, so each two-bit slot holds its own
    // index: B 0, G 1, R 2, A 3. The encoder tests below start from these words and rely on this.
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(GetPsField(in, PS_SRC_SEL[k]), 0u);
        EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[k]), 0xE4u);
        EXPECT_EQ(GetPsField(in, PS_SRC_FORMAT[k]), 2u);
    }
    EXPECT_EQ(GetPsField(in, PS_SCALE_CONTROL), 8u);
    EXPECT_EQ(GetPsField(in, PS_OPCODE), 0u);
    EXPECT_EQ(in.Word0, 0u);
    EXPECT_EQ(in.Word3, 0u);
}

TEST(NativePsFormat, OpcodeTablesAsPublished) {
    // The low three bits act as a set of sources, bit k for source k: opcodes 1, 2 and 3 hold 7, 5
    // and 3, the same sets the fill test below expects for them. There are 32 entries because the
    // opcode field is five bits wide, so any decoded opcode is a valid index.
    const uint8_t operands[32] = {0x01, 0x07, 0x05, 0x03, 0x07, 0x83, 0x87, 0x83, 0x87, 0x87, 0x87,
                                  0x87, 0x07, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03,
                                  0x03, 0x03, 0x03, 0x01, 0x07, 0x07, 0x00, 0x00, 0x00, 0x00};
    // This table stops at opcode 28, three entries short of what the opcode field can hold, which
    // is why its loop has its own bound.
    const uint32_t traits[29] = {3, 3, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0};
    for (uint32_t op = 0; op < 32; ++op)
        EXPECT_EQ(NATIVE_OPCODE_OPERANDS[op], operands[op]) << op;
    for (uint32_t op = 0; op < 29; ++op)
        EXPECT_EQ(NATIVE_OPCODE_TRAITS[op], traits[op]) << op;
}

// ---- conversions

TEST(NativePsConstants, ConversionTable) {
    struct Row {
        const char* what;
        uint32_t input;
        bool fixed; // FloatToPsFixed12, else FloatToPsFloat24
        uint32_t expected;
    };
    // The 24-bit format has a sign in bit 23, seven exponent bits with bias 63 and 16 mantissa
    // bits. The float's biased exponent drops by 64, so 1.0 goes from 127 to 63, giving 0x3F0000.
    // From 192 up the magnitude saturates, and at 63 it becomes zero but keeps its sign, whereas
    // -0.0 and the negative denormal give plain 0.
    const Row rows[] = {
        {"zero", FloatBits(0.0f), false, 0},
        {"negative zero", FloatBits(-0.0f), false, 0},
        {"denormal", 0x00000001, false, 0},
        {"negative denormal", 0x807FFFFF, false, 0},
        {"biased exponent 63", 63u << 23 | 0x1234, false, 0},
        {"negative, biased exponent 63", 0x80000000u | 63u << 23, false, 0x800000},
        {"biased exponent 64", 64u << 23 | 0x7FFF80, false, 0x00FFFF},
        {"biased exponent 191", 191u << 23, false, 127u << 16},
        {"biased exponent 192", 192u << 23, false, 127u << 16 | 0xFFFF},
        {"negative, biased exponent 192", 0x80000000u | 192u << 23, false, 0x800000 | 127u << 16 | 0xFFFF},
        {"infinity", 0x7F800000, false, 127u << 16 | 0xFFFF},
        {"1.0", FloatBits(1.0f), false, 0x3F0000},
        {"-1.5", FloatBits(-1.5f), false, 0x800000 | 0x3F0000 | 0x8000},
        {"fixed 0.5", FloatBits(0.5f), true, 0x200},
        {"fixed -1.0", FloatBits(-1.0f), true, 0xC00},
        {"fixed 3.0", FloatBits(3.0f), true, 0x7FF},
        {"fixed -3.0", FloatBits(-3.0f), true, 0xFFF},
        {"fixed -0.0001", FloatBits(-0.0001f), true, 0x800},
        {"fixed NaN", 0x7FC00000, true, 0},
        {"fixed negative NaN", 0xFFC00000, true, 0},
        {"fixed infinity", 0x7F800000, true, 0x7FF},
        {"fixed -infinity", 0xFF800000, true, 0xFFF},
        {"fixed 1.999", FloatBits(1.999f), true, 2046},
        {"fixed zero", FloatBits(0.0f), true, 0},
        {"fixed largest float", 0x7F7FFFFF, true, 0x7FF},
    };
    for (const Row& row : rows) {
        const float f = BitsFloat(row.input);
        // The fixed format is a sign in bit 11 over an 11-bit magnitude in steps of 1/1024, not
        // two's complement: -1.0 is 0x800 | 0x400 = 0xC00. Fractions are cut off, so 1.999 * 1024
        // = 2046.98 gives 2046, and -0.0001 leaves only the sign bit. Larger magnitudes clamp to
        // 0x7FF, and NaN gives 0 whatever its sign.
        const uint32_t got = row.fixed ? FloatToPsFixed12(f) : FloatToPsFloat24(f);
        EXPECT_EQ(got, row.expected) << row.what;
    }
}

TEST(NativePsConstants, HalfFloatTable) {
    struct Row {
        const char* what;
        uint32_t input;
        uint16_t expected;
    };
    // Exponents 0 and 31 are ordinary here, unlike in IEEE half floats, so there are no
    // infinities, NaNs or denormals to produce. The top value is 2^16 * (1 + 1023/1024) = 131008,
    // stored as 0x7FFF, and anything beyond it clamps there. At the bottom 2^-15 encodes as
    // 0x0000, the same pattern as zero.
    const Row rows[] = {
        {"1.0", FloatBits(1.0f), 0x3C00},
        {"-2.0", FloatBits(-2.0f), 0xC000},
        {"0.5", FloatBits(0.5f), 0x3800},
        {"1 + 2^-10 keeps its last mantissa bit", FloatBits(1.0f + 1.0f / 1024.0f), 0x3C01},
        {"1 + 2^-11 is truncated", FloatBits(1.0f + 1.0f / 2048.0f), 0x3C00},
        {"65504", FloatBits(65504.0f), 0x7BFF},
        {"2^16: exponent 31 is an ordinary exponent", FloatBits(65536.0f), 0x7C00},
        {"largest magnitude", FloatBits(131008.0f), 0x7FFF},
        {"2^17 is above the range", FloatBits(131072.0f), 0x7FFF},
        {"-2^17", FloatBits(-131072.0f), 0xFFFF},
        {"infinity", 0x7F800000, 0x7FFF},
        {"-infinity", 0xFF800000, 0xFFFF},
        {"2^-15: exponent 0 is an ordinary exponent", FloatBits(std::ldexp(1.0f, -15)), 0x0000},
        {"1.5 x 2^-15", FloatBits(std::ldexp(1.5f, -15)), 0x0200},
        {"-1.5 x 2^-15", FloatBits(std::ldexp(-1.5f, -15)), 0x8200},
        {"2^-16 is below the range", FloatBits(std::ldexp(1.0f, -16)), 0x0000},
        {"-2^-16 gives a negative zero", FloatBits(std::ldexp(-1.0f, -16)), 0x8000},
        {"zero", FloatBits(0.0f), 0x0000},
        {"negative zero", FloatBits(-0.0f), 0x8000},
        {"denormal", 0x00000001, 0x0000},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FloatToHalf(BitsFloat(row.input)), row.expected) << row.what;
}

TEST(NativePsConstants, HalfFloatTruncatesWithinItsRange) {
    // Read back by the format's own definition, a value in range loses less than one unit of its last place
    // and never grows in magnitude.
    std::mt19937 rng(99);
    // Taking the floor of a draw from this range gives exponents -15 to 16, which are the stored
    // exponents 0 to 31.
    std::uniform_real_distribution<float> exponent(-15.0f, 16.9f);
    std::uniform_real_distribution<float> unit(1.0f, 2.0f);
    for (int k = 0; k < 5000; ++k) {
        // floor comes before the cast because a cast alone rounds toward zero: -14.5 would become
        // -14, and the lowest exponent would hardly be tested. The parity of k alternates the
        // sign.
        const float f = std::ldexp(unit(rng), static_cast<int>(std::floor(exponent(rng)))) * (k % 2 ? -1.0f : 1.0f);
        const uint16_t h = FloatToHalf(f);
        const int e = (h >> 10) & 0x1F;
        // The leading one is added for every exponent, including 0, because the format has no
        // denormals. 0x0200 therefore reads as 1.5 * 2^-15.
        const double magnitude = std::ldexp(1.0 + (h & 0x3FF) / 1024.0, e - 15);
        const double back = (h & 0x8000) != 0 ? -magnitude : magnitude;
        EXPECT_LE(std::fabs(back), std::fabs(f)) << f;
        // The last of ten mantissa bits is worth 2^(e - 15 - 10) = 2^(e - 25). With e = 15, for
        // values from 1 up to 2, the error must stay below 1/1024. The comparison is strict
        // because truncation loses less than a whole unit.
        EXPECT_LT(std::fabs(f) - std::fabs(back), std::ldexp(1.0, e - 25)) << f;
        EXPECT_EQ((h & 0x8000) != 0, f < 0) << f;
    }
}

// A signed reading of each format, for the property test.
double Float24Value(uint32_t v) {
    const uint32_t e = (v >> 16) & 0x7F;
    const double m = 1.0 + (v & 0xFFFF) / 65536.0;
    // A pattern whose low 23 bits are zero has to be read as zero. The general formula would turn
    // it into 2^-63, and values flushed to zero would then fail the sign symmetry check.
    const double magnitude = (v & 0x7FFFFF) == 0 ? 0.0 : std::ldexp(m, static_cast<int>(e) - 63);
    return (v & 0x800000) != 0 ? -magnitude : magnitude;
}
double Fixed12Value(uint32_t v) {
    // 0x400 is 1.0 and the largest magnitude, 0x7FF, is 2047/1024, just under 2.
    const double magnitude = (v & 0x7FF) / 1024.0;
    return (v & 0x800) != 0 ? -magnitude : magnitude;
}

TEST(NativePsConstants, BothConversionsAreMonotonicAndSignSymmetric) {
    std::mt19937 rng(4321);
    // Drawing bit patterns rather than values spreads the samples over all exponents. A uniform
    // draw of values would almost always give huge numbers that saturate both formats.
    std::uniform_int_distribution<uint32_t> bits(0, 0x7F7FFFFF); // finite non-negative floats
    for (int k = 0; k < 20000; ++k) {
        float a = BitsFloat(bits(rng));
        float b = BitsFloat(bits(rng));
        if (k % 2 == 0) { // also the range the fixed format holds
            // Scaling by 2^-120 brings even the largest float, just under 2^128, below 2^8. That
            // can still pass the fixed format's limit near 2, but stays far below 2^65, where the
            // 24-bit format saturates.
            a = std::ldexp(a, -120);
            b = std::ldexp(b, -120);
        }
        // The pair is put in ascending order so that the checks can each use a single direction.
        // Negation reverses the order, hence GE for the negated pair.
        if (a > b)
            std::swap(a, b);
        EXPECT_LE(Float24Value(FloatToPsFloat24(a)), Float24Value(FloatToPsFloat24(b))) << a << " " << b;
        EXPECT_LE(Fixed12Value(FloatToPsFixed12(a)), Fixed12Value(FloatToPsFixed12(b))) << a << " " << b;
        EXPECT_GE(Float24Value(FloatToPsFloat24(-a)), Float24Value(FloatToPsFloat24(-b))) << a << " " << b;
        EXPECT_GE(Fixed12Value(FloatToPsFixed12(-a)), Fixed12Value(FloatToPsFixed12(-b))) << a << " " << b;
        // The values are compared, not the bits, because a tiny input may give 0 while its
        // negation gives only the sign bit. Those read as 0.0 and -0.0, which compare equal.
        EXPECT_EQ(Float24Value(FloatToPsFloat24(-a)), -Float24Value(FloatToPsFloat24(a))) << a;
        EXPECT_EQ(Fixed12Value(FloatToPsFixed12(-a)), -Fixed12Value(FloatToPsFixed12(a))) << a;
    }
}

// ---- swizzle fills

TEST(NativePsFills, SixteenRowsByWriteMask) {
    // Slots B, G, R, A hold 0, 1, 2, 3 (the identity); each row gives the slots after the fill, B G R A.
    struct Row {
        uint32_t mask;
        uint8_t slots[4];
    };
    // Mask bits 0 to 3 stand for B, G, R and A. A written slot keeps its code. An unwritten R
    // takes G's code if G is written, an unwritten G takes R's, and otherwise the lowest written
    // channel is used, as it is for B and A. Mask 0x5 writes B and R, so G gets 2 and A gets 0. An
    // empty mask changes nothing.
    const Row rows[16] = {
        {0x0, {0, 1, 2, 3}}, {0x1, {0, 0, 0, 0}}, {0x2, {1, 1, 1, 1}}, {0x3, {0, 1, 1, 0}},
        {0x4, {2, 2, 2, 2}}, {0x5, {0, 2, 2, 0}}, {0x6, {1, 1, 2, 1}}, {0x7, {0, 1, 2, 0}},
        {0x8, {3, 3, 3, 3}}, {0x9, {0, 0, 0, 3}}, {0xA, {1, 1, 1, 3}}, {0xB, {0, 1, 1, 3}},
        {0xC, {2, 2, 2, 3}}, {0xD, {0, 2, 2, 3}}, {0xE, {1, 1, 2, 3}}, {0xF, {0, 1, 2, 3}},
    };
    for (const Row& row : rows) {
        // Slot k sits at bits 2k and 2k + 1. Row 0x3 with slots 0, 1, 1, 0 packs to 1 << 2 | 1 <<
        // 4 = 0x14.
        const uint32_t expected = row.slots[0] | row.slots[1] << 2 | row.slots[2] << 4 | row.slots[3] << 6;
        EXPECT_EQ(FillSwizzleByMask(0xE4, row.mask), expected) << "mask " << row.mask;
        for (uint32_t k = 0; k < 3; ++k) {
            NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
            const NATIVE_PS_INSTR before = in;
            using FILL = void (*)(NATIVE_PS_INSTR*, uint32_t);
            // The three functions differ only in the source they change, so one loop drives them
            // and then checks that the other two swizzles are as before.
            const FILL fills[3] = {FillSrc0SwizzleByMask, FillSrc1SwizzleByMask, FillSrc2SwizzleByMask};
            fills[k](&in, row.mask);
            EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[k]), expected);
            for (uint32_t j = 0; j < 3; ++j) {
                if (j != k) {
                    EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[j]), GetPsField(before, PS_SRC_SWIZZLE[j]));
                }
            }
        }
    }
}

TEST(NativePsFills, ByOpcodeFillsTheSourcesTheOpcodeReads) {
    // opcode -> sources filled (bit k)
    struct Row {
        uint32_t opcode;
        uint32_t filled;
    };
    // Reading a source isn't enough to have it filled: opcode 14 has source 0 in the operand
    // table, yet nothing is expected to change for it. Opcodes 28 and up have no operands and are
    // left alone as well.
    const Row rows[] = {{0, 1},  {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {1, 7},  {4, 7},
                        {12, 7}, {13, 7}, {26, 7}, {27, 7}, {2, 5},  {3, 3},  {5, 0},  {7, 0},
                        {11, 0}, {14, 0}, {15, 0}, {21, 0}, {25, 0}, {28, 0}, {29, 0}, {31, 0}};
    for (const Row& row : rows) {
        NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SetPsField(in, PS_OPCODE, row.opcode);
        // With only G written, every slot of a filled swizzle takes code 1, which makes 0x55. That
        // can't be confused with the untouched identity 0xE4.
        SetPsField(in, PS_WRITE_MASK, PS_MASK_G);
        FillSwizzlesByOpcode(&in);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[k]), ((row.filled >> k) & 1) ? 0x55u : 0xE4u)
                << "opcode " << row.opcode << " source " << k;
        // The first call may have overwritten the swizzles, so they go back to the identity before
        // the co-issue case. With the co-issue bit set, the fill must leave all sources alone for
        // every opcode in the table.
        SetPsField(in, PS_SRC0_SWIZZLE, 0xE4);
        SetPsField(in, PS_SRC1_SWIZZLE, 0xE4);
        SetPsField(in, PS_SRC2_SWIZZLE, 0xE4);
        SetPsField(in, PS_ALPHA_COISSUE, 1);
        FillSwizzlesByOpcode(&in);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[k]), 0xE4u) << "co-issued, opcode " << row.opcode;
    }
}

TEST(NativePsReader, ReadsBackEverySwizzleAndModifier) {
    std::mt19937 rng(77); // 32-bit draws
    // The generator's result type may be wider than 32 bits, and the braces below don't allow a
    // narrowing conversion, so each draw is cast.
    auto draw = [&rng] { return static_cast<uint32_t>(rng()); };
    for (int k = 0; k < 2000; ++k) {
        NATIVE_PS_INSTR in{draw(), draw(), draw(), draw()};
        for (uint32_t s = 0; s < 3; ++s) {
            const PS_SOURCE_READ read = ReadNativeSource(in, s);
            const uint32_t swizzle = GetPsField(in, PS_SRC_SWIZZLE[s]);
            // x <- R slot, y <- G, z <- B, w <- A, each slot code turned back into a component index
            const uint32_t slotOf[4] = {2, 1, 0, 3};
            // Component and channel code swap 0 and 2 and keep 1 and 3, so the same table converts
            // in both directions. The identity 0xE4 has code 2 in the R slot, which reads back as
            // x.
            const uint32_t componentOfCode[4] = {2, 1, 0, 3};
            for (uint32_t c = 0; c < 4; ++c)
                EXPECT_EQ(read.Select[c], componentOfCode[(swizzle >> (2 * slotOf[c])) & 3]);
            EXPECT_EQ(read.Modifier, GetPsField(in, PS_SRC_MOD[s]));
        }
    }
}

// ---- encoders

class PsEncoderTest : public PixelTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because the steps below use its hal_ and context_. The
        // state is zeroed before its context and version are stored, and both are in place when
        // ResetPixelCompileState runs.
        PixelTest::SetUp();
        state_ = std::make_unique<PS_COMPILE_STATE>();
        std::memset(state_.get(), 0, sizeof(PS_COMPILE_STATE));
        state_->Context = &context_;
        state_->VersionToken = D3DPS_VERSION(1, 1);
        ResetPixelCompileState(&hal_, state_.get());
        // the encoders' records live in the scratch
        POOL_BLOCK_REQUEST request{VS_SCRATCH_POOL, PS_SCRATCH_BYTES, 0, nullptr, nullptr};
        ASSERT_EQ(AllocPoolBlock(&hal_, &request), 0u);
        context_.nativeScratch = static_cast<NATIVE_VS_INSTR*>(request.Result);
        std::memset(context_.nativeScratch, 0, PS_SCRATCH_BYTES);
        // record_ points at the first record of the scratch block and does not own it. Tests that
        // build several instructions reuse this one record, so each build is checked before the
        // next.
        record_ = reinterpret_cast<SHADER_IR_RECORD*>(context_.nativeScratch);
    }
    // Everything not set here is zero, including Present. A test therefore has to fill in its
    // operands and also set their presence bits before calling a builder.
    SHADER_INSN_DECODED Insn() {
        SHADER_INSN_DECODED insn{};
        insn.ShaderKind = SHADER_KIND_PIXEL;
        insn.CompileState = state_.get();
        return insn;
    }
    std::unique_ptr<PS_COMPILE_STATE> state_;
    SHADER_IR_RECORD* record_ = nullptr;
};

TEST_F(PsEncoderTest, EdgeCasesOfTheFormat) {
    // MOV r1.xy, t0 (ps_1_1; t0 not written: a texture register): mask R and G, sources 1 and 2 built in.
    {
        SHADER_INSN_DECODED insn = Insn();
        // The arguments after the register type and number are modifier, shift, write mask and
        // flags. For a source they are the modifier and then the four component selectors, x to w.
        SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 1, 0, 0, 0x3, 0);
        SetDecodedSrc(&insn.Src[0], D3DSPR_TEXTURE, 0, 0, 0, 1, 2, 3);
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
        ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
        // The write mask occupies bits 9 to 12, so 0x0C00 is a field value of 6, which is G and R.
        // The decoded mask 0x3 means x and y, so the encoder reorders the bits and doesn't copy
        // them.
        EXPECT_EQ(record_->Instr.Word0 & 0x1E00, 0x0C00u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC1_SEL), 1u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC2_SEL), 0u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC0_SEL), PS_SEL_TEXTURE);
        EXPECT_EQ(record_->Src[0].Kind, PS_KIND_TEXTURE);
        EXPECT_EQ(record_->Flags & (PS_IR_SRC0 | PS_IR_SRC0_TEXTURE | PS_IR_DST),
                  PS_IR_SRC0 | PS_IR_SRC0_TEXTURE | PS_IR_DST);
        FillSrc0SwizzleByMask(&record_->Instr, GetPsField(record_->Instr, PS_WRITE_MASK));
        // row G R: B and A take the G slot's code (1)
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC0_SWIZZLE), 1u | 1u << 2 | 2u << 4 | 1u << 6);
    }
    // x2 on source 0, 1 or 2 sets ScaleControl 9, 0xA or 0xC.
    for (uint32_t s = 0; s < 3; ++s) {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 1, 0, 0, 0xF, 0);
        for (uint32_t k = 0; k < 3; ++k)
            SetDecodedSrc(&insn.Src[k], D3DSPR_CONST, k, k == s ? 7 : 0, 0, 1, 2, 3);
        // The presence bit of source k is SHADER_HAS_SRC0 shifted left by k.
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1 | SHADER_HAS_SRC0 << 2;
        ASSERT_EQ(BuildTernaryNativeInstr(&hal_, &insn, record_), 1u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SCALE_CONTROL), (8u | 1u << s)) << s;
        EXPECT_EQ(record_->Flags & PS_IR_READS_CONSTANT, PS_IR_READS_CONSTANT);
    }
    // temporary 17 as source 1
    {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 1, 0, 0, 0xF, 0);
        SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
        SetDecodedSrc(&insn.Src[1], D3DSPR_TEMP, 17, 0, 0, 1, 2, 3);
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1;
        ASSERT_EQ(BuildBinaryNativeInstr(&hal_, &insn, record_), 1u);
        // A temporary's select is 0x10 plus the low four bits of its number, and the fifth bit
        // goes to a separate high field: 17 gives 0x11 with the high bit set. LatestUser is still
        // indexed by the full number.
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC1_SEL), 0x11u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC1_TEMP_HIGH), 1u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_SRC0_TEMP_HIGH), 0u);
        EXPECT_EQ(state_->LatestUser[17], record_);
    }
    // oDepth: the compile state writes depth; DstSel 0x18 stays for the link.
    {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, D3DSPR_DEPTHOUT, 0, 0, 0, 0x1, 0);
        SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 0, 0, 0);
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
        ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
        EXPECT_EQ(GetPsField(record_->Instr, PS_DST_SEL), PS_DSTSEL_DEPTH);
        EXPECT_NE(state_->MoreFlags & PS_MORE_DEPTH_WRITTEN, 0u);
        EXPECT_EQ(record_->Flags & PS_IR_WRITES_OUTPUT, PS_IR_WRITES_OUTPUT);
        EXPECT_EQ(record_->DstKind, PS_KIND_DEPTH_OUT);
    }
    // a missing operand fails every builder
    {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 1, 0, 0, 0xF, 0);
        SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
        // Dst is filled in but its presence bit is not set. The bit decides, so the builder has to
        // refuse.
        insn.Present = SHADER_HAS_SRC0;
        EXPECT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 0u);
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
        EXPECT_EQ(BuildBinaryNativeInstr(&hal_, &insn, record_), 0u);
        EXPECT_EQ(BuildTernaryNativeInstr(&hal_, &insn, record_), 0u);
        // Here source 0 is the missing one. A ternary instruction needs its destination and
        // sources 0 and 2, while source 1 may be absent, as a later test shows.
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0 << 2;
        EXPECT_EQ(BuildTernaryNativeInstr(&hal_, &insn, record_), 0u);
    }
}

TEST_F(PsEncoderTest, SourceModifiersAsATable) {
    struct Row {
        uint32_t modifier;
        uint32_t field; // per source: 0xFF leaves the field as it was
        bool doubles;
    };
    // The doubled rows reuse the field of a plain one: 4 and 5 share it with 2 and 3, 7 and 8 with
    // 0 and 1. Signed scaling is the bias doubled, 2 * (x - 0.5) = 2x - 1, so only the scale bit
    // differs. Modifier 14 is left out because its result depends on the source.
    const Row rows[] = {{0, 0, false},     {1, 1, false},     {2, 2, false},     {3, 3, false},     {4, 2, true},
                        {5, 3, true},      {6, 4, false},     {7, 0, true},      {8, 1, true},      {9, 0xFF, false},
                        {10, 0xFF, false}, {11, 0xFF, false}, {12, 0xFF, false}, {13, 0xFF, false}, {15, 0xFF, false}};
    using ENC = void (*)(const SHADER_SRC_DECODED*, SHADER_IR_RECORD*);
    const ENC encoders[3] = {EncodeSrc0Modifiers, EncodeSrc1Modifiers, EncodeSrc2Modifiers};
    for (const Row& row : rows) {
        for (uint32_t s = 0; s < 3; ++s) {
            SHADER_IR_RECORD rec{};
            rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
            // No row expects 6, so this start value separates a field that was left alone from one
            // that was written as 0.
            SetPsField(rec.Instr, PS_SRC_MOD[s], 6); // something to keep or overwrite
            SHADER_SRC_DECODED src{};
            SetDecodedSrc(&src, D3DSPR_CONST, 0, row.modifier, 0, 1, 2, 3);
            encoders[s](&src, &rec);
            EXPECT_EQ(GetPsField(rec.Instr, PS_SRC_MOD[s]), row.field == 0xFF ? 6u : row.field)
                << "modifier " << row.modifier << " source " << s;
            EXPECT_EQ(GetPsField(rec.Instr, PS_SCALE_CONTROL), row.doubles ? (8u | 1u << s) : 8u);
        }
    }
    // 14 is the driver's negate-and-complement on source 2 only.
    for (uint32_t s = 0; s < 3; ++s) {
        SHADER_IR_RECORD rec{};
        rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SHADER_SRC_DECODED src{};
        SetDecodedSrc(&src, D3DSPR_CONST, 0, 14, 0, 1, 2, 3);
        encoders[s](&src, &rec);
        EXPECT_EQ(GetPsField(rec.Instr, PS_SRC_MOD[s]), s == 2 ? 5u : 0u);
    }
}

TEST_F(PsEncoderTest, DestinationModifiers) {
    struct Row {
        uint32_t mask, modifier, shift, flags;
        uint32_t writeMask, saturate, dstShift;
        uint32_t word0Flags; // bits 6, 13, 14, 20, 21
        bool partial;
    };
    // Modifier bit 0 asks for saturation, stored as 3, and bit 1 for partial precision, which goes
    // to the record's flags and not into the instruction. The shift is a signed four-bit number
    // whose low three bits are kept: 0xD is -3 and becomes 5, which is -3 in three bits.
    const Row rows[] = {
        {0x1, 0, 0, 0, PS_MASK_R, 0, 0, 0, false},
        {0x2, 1, 1, 0, PS_MASK_G, 3, 1, 0, false},
        {0x4, 2, 0xD, 0, PS_MASK_B, 0, 5, 0, true},
        {0x8, 3, 0xF, PS_DSTFLAG_EXPORT, PS_MASK_A, 3, 7, 1u << 14, true},
        {0xF, 0, 0xE, PS_DSTFLAG_AUX21 | PS_DSTFLAG_FORMAT_FIXUP, 0xF, 0, 6, 1u << 21 | 1u << 13, false},
        {0x5, 0, 3, PS_DSTFLAG_NEGATE | PS_DSTFLAG_PASS_THROUGH, PS_MASK_R | PS_MASK_B, 0, 3, 1u << 20 | 1u << 6,
         false},
    };
    for (const Row& row : rows) {
        SHADER_IR_RECORD rec{};
        rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SHADER_DST_DECODED dst{};
        SetDecodedDst(&dst, D3DSPR_TEMP, 0, row.modifier, row.shift, row.mask, row.flags);
        EncodeDstModifiers(&dst, &rec);
        EXPECT_EQ(GetPsField(rec.Instr, PS_WRITE_MASK), row.writeMask);
        EXPECT_EQ(GetPsField(rec.Instr, PS_SATURATE), row.saturate);
        EXPECT_EQ(GetPsField(rec.Instr, PS_DST_SHIFT), row.dstShift);
        // All five flag bits are compared at once, so a flag that ends up in another's position
        // fails, as does one set without being asked for.
        EXPECT_EQ(rec.Instr.Word0 & (1u << 6 | 1u << 13 | 1u << 14 | 1u << 20 | 1u << 21), row.word0Flags);
        EXPECT_EQ((rec.Flags & PS_IR_PARTIAL_PRECISION) != 0, row.partial);
    }
}

TEST_F(PsEncoderTest, SwizzleSelectorsGoToTheRgbaSlots) {
    std::mt19937 rng(11);
    for (int k = 0; k < 500; ++k) {
        SHADER_IR_RECORD rec{};
        rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        const uint32_t sel[4] = {static_cast<uint32_t>(rng() & 3), static_cast<uint32_t>(rng() & 3),
                                 static_cast<uint32_t>(rng() & 3), static_cast<uint32_t>(rng() & 3)};
        SHADER_SRC_DECODED src{};
        SetDecodedSrc(&src, D3DSPR_CONST, 0, 0, sel[0], sel[1], sel[2], sel[3]);
        // Source 1 stands in for the three encoders here. The modifier is 0, so only the swizzle
        // matters.
        EncodeSrc1Modifiers(&src, &rec);
        const uint32_t swizzle = GetPsField(rec.Instr, PS_SRC1_SWIZZLE);
        const uint32_t code[4] = {2, 1, 0, 3};       // component -> channel code
        EXPECT_EQ((swizzle >> 4) & 3, code[sel[0]]); // R slot from x
        EXPECT_EQ((swizzle >> 2) & 3, code[sel[1]]); // G slot from y
        EXPECT_EQ(swizzle & 3, code[sel[2]]);        // B slot from z
        EXPECT_EQ((swizzle >> 6) & 3, code[sel[3]]); // A slot from w
        // Reading the swizzle back has to return the original selectors, which ties the encoder to
        // the reader tested above.
        const PS_SOURCE_READ read = ReadNativeSource(rec.Instr, 1);
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(read.Select[c], sel[c]);
    }
}

TEST_F(PsEncoderTest, RegisterKindsGiveTheirSelectClassAndFlags) {
    struct Row {
        uint32_t type, number;
        uint32_t kind, location, select, flags;
    };
    // All rows go through source 2, so the texture flag appears shifted left by 2. The select
    // holds a register number only for some kinds: temporary 5 gives 0x15, but constant 7 gives
    // the general 0x40 and keeps its number in the record. Driver constant 3 ends up at location
    // 43.
    const Row rows[] = {
        {D3DSPR_TEMP, 5, PS_KIND_TEMP, 5, 0x15, 0},
        {D3DSPR_INPUT, 1, PS_KIND_INPUT, 1, 0x08, 0},
        {D3DSPR_CONST, 7, PS_KIND_CONSTANT, 7, 0x40, PS_IR_READS_CONSTANT},
        {D3DSPR_TEXTURE, 2, PS_KIND_TEXTURE, 2, 0x20, PS_IR_SRC0_TEXTURE << 2},
        {PS_KIND_FETCH_SLOT, 4, PS_KIND_FETCH_SLOT, 4, 0x20, 0},
        {PS_KIND_LITERAL, 2, PS_KIND_LITERAL, 2, 2, 0},
        {PS_KIND_DRIVER_CONSTANT, 3, PS_KIND_DRIVER_CONSTANT, 43, 0x40, PS_IR_READS_CONSTANT},
        {PS_REGTYPE_DRIVER_TEXTURE, 6, PS_KIND_DRIVER_TEXTURE, 6, 0x20, 0},
    };
    for (const Row& row : rows) {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedSrc(&insn.Src[2], row.type, row.number, 0, 0, 1, 2, 3);
        insn.Present = SHADER_HAS_SRC0 << 2;
        SHADER_IR_RECORD rec{};
        rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        ASSERT_EQ(EncodeSrc2Register(&insn, &rec, state_.get()), 1u);
        EXPECT_EQ(rec.Src[2].Kind, row.kind) << row.type;
        EXPECT_EQ(rec.Src[2].Number, row.location) << row.type;
        EXPECT_EQ(GetPsField(rec.Instr, PS_SRC2_SEL), row.select) << row.type;
        // The record started at zero, so this exact comparison also shows that no further flags
        // were set.
        EXPECT_EQ(rec.Flags, row.flags | PS_IR_SRC0 << 2) << row.type;
    }
    // Texture registers addressed directly keep their number and class 3.
    state_->DirectTextureRegisters = 1;
    // The mapping to temporary 9 with class 1 is there to be ignored. With direct addressing on,
    // the encoder must still report texture register 3 with class 3.
    MapShaderRegister(&context_, state_.get(), D3DSPR_TEXTURE, 3, PS_KIND_TEMP, 9, 1, 0);
    SHADER_INSN_DECODED insn = Insn();
    SetDecodedSrc(&insn.Src[0], D3DSPR_TEXTURE, 3, 0, 0, 1, 2, 3);
    insn.Present = SHADER_HAS_SRC0;
    SHADER_IR_RECORD rec{};
    ASSERT_EQ(EncodeSrc0Register(&insn, &rec, state_.get()), 1u);
    EXPECT_EQ(rec.Src[0].Kind, PS_KIND_TEXTURE);
    EXPECT_EQ(rec.Src[0].Number, 3u);
    EXPECT_EQ(rec.SrcClass[0], 3u);
}

TEST_F(PsEncoderTest, OneXTextureDestinationMovesToAFreshTemporary) {
    SHADER_INSN_DECODED insn = Insn();
    SetDecodedDst(&insn.Dst, D3DSPR_TEXTURE, 1, 0, 0, 0xF, 0);
    SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
    insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
    ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
    EXPECT_EQ(record_->DstKind, PS_KIND_TEMP);
    EXPECT_EQ(record_->DstNumber, 1u); // the first temporary number handed out
    uint32_t kind = 0, location = 0, cls = 0;
    // The move has to be stored in the register map as well as in the record. Otherwise a later
    // read of t1 would look for the texture register and miss the value just written.
    ASSERT_EQ(LookupShaderRegister(state_.get(), D3DSPR_TEXTURE, 1, &kind, &location, &cls, 0), 1u);
    EXPECT_EQ(kind, PS_KIND_TEMP);
    EXPECT_EQ(location, 1u);
}

TEST_F(PsEncoderTest, FinalMoveOfR0InPs14FollowsWhereR0IsWritten) {
    state_->VersionToken = D3DPS_VERSION(1, 4);
    // The flag starts out set so that the first build can be seen to clear it. The mask is only x
    // and y, and on this context that is enough.
    state_->Flags16 |= PS_F16_FINAL_MOV;
    SHADER_INSN_DECODED insn = Insn();
    SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 0, 0, 0, 0x3, 0);
    SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
    insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
    ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
    EXPECT_EQ(state_->Flags16 & PS_F16_FINAL_MOV, 0u); // r0 in native temporary 0
    // Remapping r0 after the first build lets the same instruction be built again with r0 in
    // another place, and now the flag must come back.
    MapShaderRegister(&context_, state_.get(), D3DSPR_TEMP, 0, PS_KIND_TEXTURE, 4, 3, 0);
    ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
    EXPECT_NE(state_->Flags16 & PS_F16_FINAL_MOV, 0u); // r0 placed elsewhere
}

TEST_F(PsEncoderTest, DestinationKindsGiveTheirSelectAndFlags) {
    struct Row {
        const char* what;
        uint32_t type, number;
        uint32_t kind, dstSel, high, flags;
    };
    // A destination select holds a temporary's low four bits without the 0x10 a source select
    // adds: 18 is 16 + 2, so the select is 2 and the high bit is 1. The outputs and the fetch slot
    // have fixed selects whatever their number.
    const Row rows[] = {
        {"temporary 18", D3DSPR_TEMP, 18, PS_KIND_TEMP, 2, 1, 0},
        {"colour output", D3DSPR_COLOROUT, 0, PS_KIND_COLOR_OUT, PS_DSTSEL_COLOR, 0, PS_IR_WRITES_OUTPUT},
        {"depth output", D3DSPR_DEPTHOUT, 0, PS_KIND_DEPTH_OUT, PS_DSTSEL_DEPTH, 0, PS_IR_WRITES_OUTPUT},
        {"fetch slot", PS_KIND_FETCH_SLOT, 5, PS_KIND_FETCH_SLOT, PS_DSTSEL_FETCH, 0, PS_IR_FETCH},
    };
    for (const Row& row : rows) {
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, row.type, row.number, 0, 0, 0xF, PS_DSTFLAG_EXPORT);
        insn.Dst.IrFlags = 1u << 29; // the destination's own flag bits join the record's
        insn.Present = SHADER_HAS_DST;
        SHADER_IR_RECORD rec{};
        rec.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        // With all six bits set beforehand, an encoder that merely ORed in its select would leave
        // 0x3F and fail every row.
        SetPsField(rec.Instr, PS_DST_SEL, 0x3F); // cleared before the kind's select
        ASSERT_EQ(EncodeDstRegister(&hal_, &insn, &rec, state_.get()), 1u) << row.what;
        EXPECT_EQ(rec.DstKind, row.kind) << row.what;
        EXPECT_EQ(GetPsField(rec.Instr, PS_DST_SEL), row.dstSel) << row.what;
        EXPECT_EQ(GetPsField(rec.Instr, PS_DST_TEMP_HIGH), row.high) << row.what;
        EXPECT_EQ(GetPsField(rec.Instr, PS_EXPORT), 1u) << row.what;
        EXPECT_EQ(rec.Flags, row.flags | PS_IR_DST | (1u << 29)) << row.what;
    }
    // The first row must have recorded its user under the full number 18, not under the select
    // value 2.
    EXPECT_EQ(state_->LatestUser[18] != nullptr, true);
    // No destination: refused.
    SHADER_INSN_DECODED none = Insn();
    SHADER_IR_RECORD rec{};
    EXPECT_EQ(EncodeDstRegister(&hal_, &none, &rec, state_.get()), 0u);
}

TEST_F(PsEncoderTest, TernaryWithoutSourceOneKeepsTheDefaultSourceOne) {
    SHADER_INSN_DECODED insn = Insn();
    SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 1, 0, 0, 0xF, 0);
    SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
    SetDecodedSrc(&insn.Src[2], D3DSPR_CONST, 1, 0, 3, 2, 1, 0);
    insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 2;
    ASSERT_EQ(BuildTernaryNativeInstr(&hal_, &insn, record_), 1u);
    // The absent source 1 is compared with a fresh default instruction, since the scratch record
    // may hold anything an earlier build put there.
    const NATIVE_PS_INSTR defaults{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    EXPECT_EQ(GetPsField(record_->Instr, PS_SRC1_SEL), GetPsField(defaults, PS_SRC1_SEL));
    EXPECT_EQ(GetPsField(record_->Instr, PS_SRC1_SWIZZLE), PS_SWIZZLE_IDENTITY);
    EXPECT_EQ(record_->Flags & (PS_IR_SRC0 << 1), 0u);
    EXPECT_EQ(GetPsField(record_->Instr, PS_SRC2_SEL), PS_SEL_CONSTANT);
    // Selectors w z y x: the R slot takes w (code 3), G z (code 0), B y (code 1), A x (code 2).
    EXPECT_EQ(GetPsField(record_->Instr, PS_SRC2_SWIZZLE), 1u | 0u << 2 | 3u << 4 | 2u << 6);
}

TEST_F(PsEncoderTest, SharedContextNeedsAWholeWriteOfR0) {
    // This context kind changes the rule of the earlier ps_1_4 test, where a partial write of r0
    // was enough to drop the final move.
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    state_->VersionToken = D3DPS_VERSION(1, 4);
    for (const uint32_t mask : {0x3u, 0xFu}) {
        // The flag starts as the opposite of the expected result: clear for mask 0x3, which must
        // set it, and set for 0xF, which must clear it. A builder that left the flag alone would
        // fail both passes.
        state_->Flags16 = static_cast<uint16_t>(mask == 0xF ? PS_F16_FINAL_MOV : 0);
        SHADER_INSN_DECODED insn = Insn();
        SetDecodedDst(&insn.Dst, D3DSPR_TEMP, 0, 0, 0, mask, 0);
        SetDecodedSrc(&insn.Src[0], D3DSPR_CONST, 0, 0, 0, 1, 2, 3);
        insn.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
        ASSERT_EQ(BuildUnaryNativeInstr(&hal_, &insn, record_), 1u);
        // r0 in native temporary 0: a partial write still needs the final move, a whole one does not.
        EXPECT_EQ((state_->Flags16 & PS_F16_FINAL_MOV) != 0, mask != 0xF) << mask;
    }
}

} // namespace
} // namespace orx_test
