// Two helpers of the native expansion seen on their own: the operand byte of each native opcode, against what
// the operation reads; and the copy of a third texture register into a temporary, run in program mode before
// and after (the results must agree, and the list must then keep the two-texture read limit).
#include <gtest/gtest.h>

#include <cstring>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "tests/UserModeDX/shader/ps_opt_harness.h"

namespace orx_test::ps_third_texture_test {
namespace {

// What each operation reads: MOV and the one-source operations source 0, ADD sources 0 and 2, MUL and the
// two-source operations 0 and 1, MAD, LRP and CMP all three; DP3 and DP4 two with the reduction bit, the
// three-operand dot forms three with it; 28 to 31 nothing.
TEST(NativeOpcodeOperands, EachOpcodeByWhatItReads) {
    constexpr uint32_t S0 = 1, S1 = 2, S2 = 4, DOT = 0x80;
    struct Row {
        uint32_t Op;
        uint32_t Expect;
    };
    const Row rows[] = {
        {NPS_MOV, S0},
        {NPS_MAD, S0 | S1 | S2},
        {NPS_ADD, S0 | S2},
        {NPS_MUL, S0 | S1},
        {NPS_LRP, S0 | S1 | S2},
        {NPS_DP3, S0 | S1 | DOT},
        {NPS_DP3_THREE, S0 | S1 | S2 | DOT},
        {NPS_DP4, S0 | S1 | DOT},
        {NPS_DP4_THREE, S0 | S1 | S2 | DOT},
        {NPS_DOT_THREE_A, S0 | S1 | S2 | DOT},
        {NPS_DOT_THREE_B, S0 | S1 | S2 | DOT},
        {NPS_DP2ADD, S0 | S1 | S2 | DOT},
        {NPS_CMP, S0 | S1 | S2},
        {NPS_UNARY_14, S0},
        {NPS_SRGB_TO_LINEAR, S0},
        {NPS_LOG, S0},
        {NPS_EXP, S0},
        {NPS_RCP, S0},
        {NPS_RSQ, S0},
        {NPS_FRC, S0},
        {NPS_BINARY_21, S0 | S1},
        {NPS_BINARY_24, S0 | S1},
        {28, 0},
        {NPS_REMOVED, 0},
        {31, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(GetNativeOpcodeOperands(r.Op), r.Expect) << "opcode " << r.Op;
    EXPECT_EQ(GetNativeOpcodeOperands(32), 0u) << "past the five-bit field";
    EXPECT_EQ(GetNativeOpcodeOperands(0xFFFFFFFFu), 0u);
}

constexpr uint32_t Tex(uint32_t n) {
    return PS_SEL_TEXTURE | n;
}
constexpr uint32_t Temp(uint32_t n) {
    return PS_SEL_TEMP | n;
}
constexpr uint32_t Const(uint32_t n) {
    return PS_SEL_CONSTANT | n;
}

// One record: opcode, destination temporary (all channels), the three source selects (ADD reads 0 and 2).
SHADER_IR_RECORD Record(uint32_t op, uint32_t dst, uint32_t s0, uint32_t s1, uint32_t s2) {
    SHADER_IR_RECORD r{};
    r.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(r.Instr, PS_OPCODE, op);
    SetPsField(r.Instr, PS_DST_SEL, dst);
    SetPsField(r.Instr, PS_WRITE_MASK, 0xF);
    const uint32_t sel[3] = {s0, s1, s2};
    for (uint32_t k = 0; k < 3; ++k)
        SetPsField(r.Instr, PS_SRC_SEL[k], sel[k]);
    r.Flags = PS_IR_DST;
    return r;
}

// The records as a one-phase program whose texture registers are the interpolated coordinates.
opt::Program AsProgram(const SHADER_IR_RECORD* records, uint32_t count) {
    opt::Program p;
    for (uint32_t j = 0; j < count; ++j)
        p.Code[0][j] = records[j].Instr;
    p.Count[0] = static_cast<uint16_t>(count);
    p.Phases = 1;
    return p;
}

uint32_t Fld(const SHADER_IR_RECORD& r, PS_FIELD f) {
    return GetPsField(r.Instr, f);
}

TEST(MoveThirdTextureSource, TheThirdTextureIsCopiedFirstAndReadFromTheCopy) {
    constexpr uint32_t kScratch = 5;
    SHADER_IR_RECORD list[8] = {
        Record(NPS_ADD, 1, Tex(2), 0, Const(0)),      // t2 in source 0: stays
        Record(NPS_MAD, 2, Tex(0), Tex(1), Tex(2)),   // three textures: the one that asks
        Record(NPS_MAD, 0, Temp(2), Temp(1), Tex(2)), // t2 in source 2 after it: reads the copy
    };
    SHADER_IR_RECORD before[8];
    std::memcpy(before, list, sizeof list);
    uint32_t count = 3;
    ASSERT_EQ(MoveThirdTextureSource(list, &count, 8, kScratch), 1u);
    ASSERT_EQ(count, 4u);
    // MUL r5 = t2 x one, all channels.
    EXPECT_EQ(Fld(list[0], PS_OPCODE), NPS_MUL);
    EXPECT_EQ(Fld(list[0], PS_DST_SEL), kScratch);
    EXPECT_EQ(Fld(list[0], PS_WRITE_MASK), 0xFu);
    EXPECT_EQ(Fld(list[0], PS_SRC0_SEL), Tex(2));
    EXPECT_EQ(Fld(list[0], PS_SRC1_SEL), PS_SEL_ONE);
    EXPECT_EQ(Fld(list[1], PS_SRC0_SEL), Tex(2));
    EXPECT_EQ(Fld(list[2], PS_SRC2_SEL), Temp(kScratch));
    EXPECT_EQ(Fld(list[3], PS_SRC2_SEL), Temp(kScratch));
    // The same results, and the list now keeps the read limits.
    const opt::Program a = AsProgram(before, 3), b = AsProgram(list, count);
    const std::string diff = opt::Equivalent(a, b, 6);
    EXPECT_TRUE(diff.empty()) << diff << "\n" << opt::Listing(a) << opt::Listing(b);
    EXPECT_TRUE(opt::CheckStructure(b, true).empty()) << opt::CheckStructure(b, true) << "\n" << opt::Listing(b);
}

TEST(MoveThirdTextureSource, ARegisterPairIsCopiedThroughItsHalves) {
    SHADER_IR_RECORD list[4] = {Record(NPS_MAD, 0, Tex(0), Tex(1), Tex(3))};
    SetPsField(list[0].Instr, PS_SRC2_FORMAT, 1);
    uint32_t count = 1;
    ASSERT_EQ(MoveThirdTextureSource(list, &count, 4, 17), 1u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Fld(list[0], PS_DST_SEL), 1u);
    EXPECT_EQ(Fld(list[0], PS_DST_TEMP_HIGH), 1u) << "temporary 17";
    EXPECT_EQ(Fld(list[0], PS_DST_FORMAT), 1u);
    EXPECT_EQ(Fld(list[0], PS_SRC0_FORMAT), 1u);
    // Slots B, G, R, A: (B, B, R, R) for the register, (G, G, R, R) for the one vector.
    const uint32_t b = PS_CHANNEL_B, g = PS_CHANNEL_G, r = PS_CHANNEL_R;
    EXPECT_EQ(Fld(list[0], PS_SRC0_SWIZZLE), b | b << 2 | r << 4 | r << 6);
    EXPECT_EQ(Fld(list[0], PS_SRC1_SWIZZLE), g | g << 2 | r << 4 | r << 6);
    EXPECT_EQ(Fld(list[1], PS_SRC2_SEL), Temp(1));
    EXPECT_EQ(Fld(list[1], PS_SRC2_TEMP_HIGH), 1u);
}

TEST(MoveThirdTextureSource, NothingChangesWithoutAThirdTextureOrRoom) {
    struct Case {
        const char* Name;
        SHADER_IR_RECORD First;
        uint32_t Count;
        uint32_t Capacity;
        uint32_t Temp;
    };
    const Case cases[] = {
        {"source 2 repeats source 0", Record(NPS_MAD, 0, Tex(0), Tex(1), Tex(0)), 1, 4, 5},
        {"source 2 repeats source 1", Record(NPS_MAD, 0, Tex(0), Tex(1), Tex(1)), 1, 4, 5},
        {"a constant among them", Record(NPS_MAD, 0, Tex(0), Const(1), Tex(2)), 1, 4, 5},
        {"MUL reads two sources only", Record(NPS_MUL, 0, Tex(0), Tex(1), Tex(2)), 1, 4, 5},
        {"no room for the copy", Record(NPS_MAD, 0, Tex(0), Tex(1), Tex(2)), 1, 1, 5},
        {"no such temporary", Record(NPS_MAD, 0, Tex(0), Tex(1), Tex(2)), 1, 4, 32},
    };
    for (const Case& c : cases) {
        SHADER_IR_RECORD list[4] = {c.First};
        const SHADER_IR_RECORD before = list[0];
        uint32_t count = c.Count;
        EXPECT_EQ(MoveThirdTextureSource(list, &count, c.Capacity, c.Temp), 0u) << c.Name;
        EXPECT_EQ(count, c.Count) << c.Name;
        EXPECT_EQ(std::memcmp(&list[0], &before, sizeof before), 0) << c.Name;
    }
    uint32_t count = 0;
    EXPECT_EQ(MoveThirdTextureSource(nullptr, &count, 4, 5), 0u);
}

} // namespace
} // namespace orx_test::ps_third_texture_test
