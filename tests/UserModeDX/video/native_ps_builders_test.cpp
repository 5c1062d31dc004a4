// The decode constants' number formats and the native pixel instruction builders. The format values are derived
// by hand from the format definitions (FP24: sign, 7-bit exponent with bias 63, 16-bit truncated mantissa;
// FIXED12: sign and magnitude in 1/1024 units); the builder cases compare against instruction words of the
// decode programs, whose fields are read with the instruction's field table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "UserModeDX/video/native_ps_builders.h"

namespace {

TEST(DecodeNumberFormats, Fp24FromTheFormatDefinition) {
    struct Case {
        const char* name;
        float value;
        uint32_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The sign is bit 23, the exponent bits 16 to 22 and the mantissa the low 16 bits. For 5.0 the
    // exponent is 2 + 63 = 65 (0x41) and the fraction 0.25 x 65536 = 0x4000, giving 0x414000. For
    // 2^70 the exponent would be 133, above the 127 that seven bits hold, so it stays at 0x7F. For
    // 1.5 x 2^-70 it would be -7, so it becomes 0 while the mantissa 0x8000 remains.
    const Case cases[] = {
        {"1.0: exponent 63", 1.0f, 0x3F0000},
        {"0.5: exponent 62", 0.5f, 0x3E0000},
        {"5.0 = 1.25 x 2^2", 5.0f, 0x414000},
        {"-7/64 = -1.75 x 2^-4", -7.0f / 64.0f, 0xBBC000},
        {"53 = 1.65625 x 2^5", 53.0f, 0x44A800},
        {"256 = 2^8", 256.0f, 0x470000},
        {"-0.0 keeps its sign", -0.0f, 0x800000},
        {"+0.0 is the zero word", 0.0f, 0},
        {"1 + 2^-17 loses the bits below the top 16", 1.0f + std::ldexp(1.0f, -17), 0x3F0000},
        {"2^70 saturates the exponent", std::ldexp(1.0f, 70), 0x7F0000},
        {"+infinity saturates the exponent", inf, 0x7F0000},
        {"1.5 x 2^-70 keeps its mantissa under exponent 0", 1.5f * std::ldexp(1.0f, -70), 0x008000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToFp24(c.value), c.expected) << c.name;
}

TEST(DecodeNumberFormats, Fixed12SignMagnitudeSaturating) {
    struct Case {
        const char* name;
        float value;
        uint32_t expected;
    };
    // Bit 11 is the sign and the low 11 bits the magnitude, so 2047 units is the largest value.
    // -0.5 is 512 units, 0x200, with 0x800 for the sign: 0xA00. 2.0 would need 2048 units, which
    // is the sign bit itself, so it has to stop at 0x7FF. 0.0009 x 1024 is about 0.92 and
    // truncates to 0.
    const Case cases[] = {
        {"1.0 is 1024 units", 1.0f, 0x400},
        {"-0.5: sign and 512", -0.5f, 0xA00},
        {"-1.0: sign and 1024", -1.0f, 0xC00},
        {"1.9999 truncates to 2047", 1.9999f, 0x7FF},
        {"-1.9999 truncates to sign and 2047", -1.9999f, 0xFFF},
        {"2.0 saturates", 2.0f, 0x7FF},
        {"-2.0 saturates negative", -2.0f, 0xFFF},
        {"0.0009 is below one unit", 0.0009f, 0},
        {"NaN gives 0", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToFixed12(c.value), c.expected) << c.name;
}

// Fields of an instruction by the field table: destination (w0 0-5), write mask (w0 9-12), source A (w1 0-6),
// source B (w1 17-23), source C (w2 2-8), opcode (w2 27-31).
uint32_t DestField(const NATIVE_PS_INSTR& i) {
    return i.Word0 & 0x3F;
}
uint32_t MaskField(const NATIVE_PS_INSTR& i) {
    // Bit 8 lies just below the mask and is not part of it: 0x1F00 gives mask 0xF, and 0x0300
    // gives mask 1, the first channel only.
    return (i.Word0 >> 9) & 0xF;
}
uint32_t AField(const NATIVE_PS_INSTR& i) {
    return i.Word1 & 0x7F;
}
uint32_t OpcodeField(const NATIVE_PS_INSTR& i) {
    // The opcode fills the top five bits, so the shift alone isolates it.
    return i.Word2 >> 27;
}

TEST(NativePsBuilders, DestinationAndSourceCodes) {
    struct Case {
        const char* name;
        uint32_t dst;
        uint32_t a;
        uint32_t expectedDst;
        uint32_t expectedA;
    };
    // The builders' destination numbering differs from the field's. Codes 0 and 2 name colour
    // outputs and gain 0x10, codes 16 and 18 name r0 and r2 and lose it, and code 4 passes through
    // unchanged.
    const Case cases[] = {
        {"destination 2 is colour output 2", 2, 0x10, 0x12, 0x10},
        {"destination 18 is r2", 18, 0x10, 0x02, 0x10},
        {"destination 0 is colour output 0", 0, 0x08, 0x10, 0x08},
        {"destination 4 is r4 (not an output)", 4, 0x08, 0x04, 0x08},
        {"source 0x85 is masked to 7 bits", 16, 0x85, 0x00, 0x05},
    };
    for (const Case& c : cases) {
        // The slot starts with all bits set, so a builder that merged its fields into the old
        // contents instead of replacing the words would show wrong fields and a non-zero Word3.
        NATIVE_PS_INSTR slot{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        PsBuildOpSat(&slot, 21, c.dst, c.a, 0);
        EXPECT_EQ(DestField(slot), c.expectedDst) << c.name;
        EXPECT_EQ(AField(slot), c.expectedA) << c.name;
        EXPECT_EQ(slot.Word3, 0u) << c.name;
    }
}

TEST(NativePsBuilders, DefaultAndEmptyInstructions) {
    // Non-zero start values prove that the builder overwrites all four words, including Word3,
    // which must end as 0.
    NATIVE_PS_INSTR slot{1, 2, 3, 4};
    PsBuildDefault(&slot);
    // A move (opcode 0) of register code 0x00 (the value 0.0) into r0, all four channels written.
    EXPECT_EQ(OpcodeField(slot), 0u);
    EXPECT_EQ(DestField(slot), 0u);
    EXPECT_EQ(MaskField(slot), 0xFu);
    EXPECT_EQ(AField(slot), 0u);
    EXPECT_EQ(slot.Word3, 0u);
    EXPECT_EQ(slot.Word0, 0x00001F00u);
    // Source A is code 0 with swizzle 0xE4 in bits 7 to 14, and source B is code 0x01 in bits 17
    // to 23, with its own 0xE4 swizzle in the top byte.
    EXPECT_EQ(slot.Word1, 0xE4037200u);
    EXPECT_EQ(slot.Word2, 0x0045C802u);

    PsBuildEmpty(&slot);
    // The empty instruction differs from the default one in its opcode, 30 instead of 0, while its
    // first two words are the same.
    EXPECT_EQ(OpcodeField(slot), 30u);
    EXPECT_EQ(slot.Word0, 0x00001F00u);
    EXPECT_EQ(slot.Word1, 0xE4037200u);
}

// Instructions of the decode programs rebuilt with the builders: the words come from the program listings.
TEST(NativePsBuilders, RebuildProgramRows) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and each
        // row has to spell out its arguments.
        void (*build)(NATIVE_PS_INSTR*);
        // The operand formats sit in two-bit fields: destination in Word0 bits 7-8, A in Word1
        // bits 15-16, B in Word2 bits 0-1, C in Word2 bits 17-18. A destination of format 2
        // therefore ends in 0x1F00 where format 0 gives 0x1E00. The result scale reads as a
        // three-bit signed exponent in Word0 bits 17-19: 0xE0000 is 7, or -1, 0xA0000 is 5, or -3,
        // and 0x80000 is 4, or -4.
        NATIVE_PS_INSTR expected;
    };
    // Negation is a modifier bit in Word0 and not a change of the register code. In the cmp rows
    // flag value 8 sets bit 28 and negates C, and flag value 6 sets bits 22 and 25 and negates A
    // and B. The add rows put their second operand into C and leave code 0x01 in B, which is why a
    // subtraction sets the same bit 28.
    const Case cases[] = {
        {"dp4 r0.0, c0{f0}, r4",
         [](NATIVE_PS_INSTR* s) { PsBuildDp4(s, 16, 2, 0x40, 0, 0x14, 2, 1); },
         {0x00000300, 0xE4287240, 0x3845C802, 0}},
        {"dp4 r0.0{f0}, c0{f0}, r4",
         [](NATIVE_PS_INSTR* s) { PsBuildDot(s, 16, 0x40, 0x14, 1); },
         {0x00000300, 0xE4287240, 0x3845C802, 0}},
        {"dp4 r0.3{f0}, c1{f0}, r2{f0} (x2^-4, g0x4)",
         [](NATIVE_PS_INSTR* s) { PsBuildDp4Scaled(s, 16, 0, 4, 0x41, 0, 0x12, 0, 4, 8); },
         {0x00081000, 0xE4247241, 0x3825C800, 0}},
        {"mul r4, r4{f0}, 1.0{f0} (x2^-4, g0x4)",
         [](NATIVE_PS_INSTR* s) { PsBuildMulScaled(s, 20, 2, 4, 0x14, 0, 0x01, 0, 4, 0xF); },
         {0x00081F04, 0xE4027214, 0x1825C800, 0}},
        {"mul r0.0, r0{f0}, r5{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildMul(s, 16, 2, 0x10, 0, 0x15, 0, 1); },
         {0x00000300, 0xE42A7210, 0x1845C800, 0}},
        {"mov r4{f0}, r4{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildMoveF0Of(s, 20, 0x14); },
         {0x00001E04, 0xE4027214, 0x0043C802, 0}},
        {"rcp r8{f0}, r8{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildReciprocalF0(s, 24, 0x18); },
         {0x00001E08, 0xE4027218, 0x9045C802, 0}},
        {"add r6{f0}, 0.5{f0}, -r4{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildSub(s, 22, 0, 0x02, 0, 0x14, 0, 0xF); },
         {0x10001E06, 0xE4027202, 0x1041C852, 0}},
        {"cmp r1{f0}, r1{f0}, r0{f0}, -1.0{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildCmpFlags(s, 17, 0, 0x11, 0, 0x10, 0, 0x01, 0, 8, 0xF); },
         {0x10001E01, 0xE4207211, 0x6041C804, 0}},
        {"cmp r1{f0}, -1.0{f0}, -r4{f0}, 1.0{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildCmpFlags(s, 17, 0, 0x01, 0, 0x14, 0, 0x01, 0, 6, 0xF); },
         {0x02401E01, 0xE4287201, 0x6041C804, 0}},
        {"cmp r8{f0}, r9{f0}, r1{f0}, r8{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildCmp(s, 24, 0, 0x19, 0, 0x11, 0, 0x18, 0, 0xF); },
         {0x00001E08, 0xE4227219, 0x6041C860, 0}},
        {"mad r0{f0}, r0, r11{f0}, r6{f0}",
         [](NATIVE_PS_INSTR* s) { PsBuildMad(s, 16, 0, 0x10, 2, 0x1B, 0, 0x16, 0, 0xF); },
         {0x00001E00, 0xE4377210, 0x0841C858, 0}},
        {"mad r0{f0}, r0{f0}, c4.1111{f0}, c4.3333{f0}",
         [](NATIVE_PS_INSTR* s) {
             // A source is given as register code, format, channel selector and two modifiers.
             // Channel 1 on B puts 0x55 into the top byte of Word1, and channel 3 on C puts 0xFF
             // into bits 9 to 16 of Word2.
             PsBuildMadSelect(s, 16, 0, 0xF, {0x10, 0, PS_SELECT_IDENTITY, 0, 0}, {0x44, 0, PS_SELECT_CHANNEL1, 0, 0},
                              {0x44, 0, PS_SELECT_CHANNEL3, 0, 0});
         },
         {0x00001E00, 0x55887210, 0x0841FF10, 0}},
        {"mad r4, bias i0, 0.5, 0.5 (g0x0)",
         [](NATIVE_PS_INSTR* s) {
             // The 1 in the fourth place of source A asks for the bias modifier, which appears as
             // bit 23 of Word0 (0x00800000).
             PsBuildMadGeneral(s, 20, 2, 0xF, {0x08, 2, PS_SELECT_IDENTITY, 1, 0}, {0x02, 2, PS_SELECT_IDENTITY, 0, 0},
                               {0x02, 2, PS_SELECT_IDENTITY, 0, 0}, 0, 0, 0);
         },
         {0x00801F04, 0xE4057208, 0x0805C80A, 0}},
        {"mad r4, bias i0, c5.2222, 0.5 (sat, g0x0)",
         [](NATIVE_PS_INSTR* s) {
             // The middle one of the three closing arguments turns saturation on and adds 0x18000
             // to Word0, turning 0x00801F04 into 0x00819F04. Selecting channel 2 on B gives the
             // 0xAA at the top of Word1.
             PsBuildMadGeneral(s, 20, 2, 0xF, {0x08, 2, PS_SELECT_IDENTITY, 1, 0}, {0x45, 2, PS_SELECT_CHANNEL2, 0, 0},
                               {0x02, 2, PS_SELECT_IDENTITY, 0, 0}, 0, 1, 0);
         },
         {0x00819F04, 0xAA8B7208, 0x0805C80A, 0}},
        {"op21 o0, r0, 0.0 (sat)",
         [](NATIVE_PS_INSTR* s) { PsBuildOpSat(s, 21, 0, 0x10, 0); },
         {0x00019F10, 0xE4017210, 0xA845C802, 0}},
        {"op26 r0, r0, r1, 0.0",
         [](NATIVE_PS_INSTR* s) { PsBuildOpFormat(s, 26, 16, 2, 0x10, 2, 0x11, 2); },
         {0x00001F00, 0xE4237210, 0xD045C802, 0}},
        {"op26 r0{f0}, r0{f0}, r1{f0}, 0.0",
         [](NATIVE_PS_INSTR* s) { PsBuildOpFormatSat(s, 26, 16, 0, 0x10, 0, 0x11, 0); },
         {0x00001E00, 0xE4227210, 0xD045C800, 0}},
        {"mad r5, r0, 1.0, r4 (x2^-1)",
         [](NATIVE_PS_INSTR* s) { PsBuildHalfSum(s, 21, 0x10, 0x14); },
         {0x000E1F05, 0xE4037210, 0x0845C852, 0}},
        {"mad r3, c36, 1.0, r5 (x2^-3)",
         [](NATIVE_PS_INSTR* s) { PsModifyMadScaled(s, 19, 0x64, 0x01, 0x15); },
         {0x000A1F03, 0xE4037264, 0x0845C856, 0}},
        {"cmp r0, r3, r5, -r4",
         [](NATIVE_PS_INSTR* s) { PsModifyCmpNegC(s, 16, 0x13, 0x15, 0x14); },
         {0x10001F00, 0xE42B7213, 0x6045C852, 0}},
        {"mad r4, k4, k3, 0.0{f3}",
         [](NATIVE_PS_INSTR* s) { PsModifyMadCF3(s, 20, 0x04, 0x03, 0x00); },
         {0x00001F04, 0xE4077204, 0x0847C802, 0}},
        {"dp2add r4, k4, 1.0, 0.0{f3}",
         [](NATIVE_PS_INSTR* s) { PsModifyDp2Add(s, 20, 0x04, 0x01, 0x00); },
         {0x00001F04, 0xE4037204, 0x5847C802, 0}},
        {"mad r1, i0, 1.0, -r4",
         [](NATIVE_PS_INSTR* s) { PsModifyMadNegC(s, 17, 0x08, 0x01, 0x14); },
         {0x10001F01, 0xE4037208, 0x0845C852, 0}},
        {"mad r2, i1, 1.0, r4",
         [](NATIVE_PS_INSTR* s) { PsModifyMad(s, 18, 0x09, 0x01, 0x14); },
         {0x00001F02, 0xE4037209, 0x0845C852, 0}},
        {"op13 o0, r1, k4, i0{f3}",
         [](NATIVE_PS_INSTR* s) { PsModifyOp13(s, 0, 0x11, 0x04, 0x08); },
         {0x00001F10, 0xE4097211, 0x6847C822, 0}},
        {"op8 r4, 0.0, r5, 0.0{f3}",
         [](NATIVE_PS_INSTR* s) {
             PsModifyOpcode(s, 8, 20, 0x00, 0x15, 0x00);
             // PsModifyOpcode leaves C in format 2, while the listing has format 3. Setting the
             // low bit of the two-bit field at bit 17 turns 0x4045C802 into the expected
             // 0x4047C802.
             s->Word2 |= 1u << 17;
         },
         {0x00001F04, 0xE42B7200, 0x4047C802, 0}},
        {"op26 r3, r1, r2, r1",
         [](NATIVE_PS_INSTR* s) { PsModifyOp26(s, 19, 0x11, 0x12, 0x11); },
         {0x00001F03, 0xE4257211, 0xD045C846, 0}},
        {"mov o0, i0", [](NATIVE_PS_INSTR* s) { PsModifyMove(s, 0, 0x08); }, {0x00001F10, 0xE4037208, 0x0045C802, 0}},
    };
    for (const Case& c : cases) {
        // A recognisable non-zero pattern fills the slot before the build, so bits that a builder
        // fails to write show up in the word comparison.
        NATIVE_PS_INSTR slot{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        c.build(&slot);
        EXPECT_EQ(slot.Word0, c.expected.Word0) << c.name;
        EXPECT_EQ(slot.Word1, c.expected.Word1) << c.name;
        EXPECT_EQ(slot.Word2, c.expected.Word2) << c.name;
        EXPECT_EQ(slot.Word3, 0u) << c.name;
    }
}

TEST(NativePsBuilders, ReplicateSelectorsFillAllFourPositions) {
    struct Case {
        uint32_t select;
        uint32_t swizzle;
    };
    // A swizzle holds two bits for each of four positions. The identity 0xE4 reads 3, 2, 1, 0 from
    // the top, and a replicated channel repeats its own number: channel 2 is binary 10 four times,
    // 0xAA. The selector 9 names no channel and falls back to channel 0.
    const Case cases[] = {{PS_SELECT_IDENTITY, 0xE4}, {PS_SELECT_CHANNEL3, 0xFF}, {PS_SELECT_CHANNEL2, 0xAA},
                          {PS_SELECT_CHANNEL1, 0x55}, {PS_SELECT_CHANNEL0, 0x00}, {9, 0x00}};
    for (const Case& c : cases) {
        NATIVE_PS_INSTR slot{};
        PsBuildSubSelect(&slot, 16, 2, 0x10, 2, c.select, 0x11, 2, c.select, 0xF);
        EXPECT_EQ((slot.Word1 >> 7) & 0xFF, c.swizzle) << c.select;
        // The second operand of the subtraction lands in source C, so its swizzle is read from
        // Word2 bits 9 to 16 and not from the B field in Word1.
        EXPECT_EQ((slot.Word2 >> 9) & 0xFF, c.swizzle) << c.select;
        EXPECT_EQ(slot.Word0 >> 28, 1u) << "C negated";
    }
}

} // namespace
