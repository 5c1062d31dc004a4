// Native expansion and the link's passes on hand-built instructions: each expansion runs in program mode
// against the instruction it replaces (the interpreter applies modifiers and scales natively), the pair
// split by its instruction list, the chip-9 alpha split over its whole table, the program end, the fetch
// sinking and the bounds of the phase buffers.
#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

using psp::Vec4;

class ExpandTest : public PixelLinkTest {
protected:
    void SetUp() override {
        PixelLinkTest::SetUp();
        q_ = app_.get();
        q_->NativeCount = PS_MAX_NATIVE_TEMPS;
        q_->Linking = 1;
        for (uint32_t p = 0; p < PS_PHASES; ++p) {
            cur_.Cursor[p] = phases_[p].data();
            cur_.End[p] = phases_[p].data() + PS_PHASE_BUFFER_INSTRS;
            v_->PhaseBuffer[p] = phases_[p].data();
        }
        cur_.Variant = v_.get();
        // Registers 1 to 9 hold the test's values.
        for (uint32_t r = 0; r < 10; ++r)
            q_->NativeTemp[0][r].State = PS_USE_DEFINED;
        q_->NativeInUse[0] = 10;
    }

    // An instruction: opcode, destination temporary with mask, three temporary sources (0 for none).
    static NATIVE_PS_INSTR Instr(uint32_t op, uint32_t dst, uint32_t mask, uint32_t s0, uint32_t s1 = 0,
                                 uint32_t s2 = 0, uint32_t format = 0) {
        NATIVE_PS_INSTR in{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SetPsField(in, PS_OPCODE, op);
        SetPsField(in, PS_DST_SEL, dst & 15);
        SetPsField(in, PS_DST_TEMP_HIGH, dst >> 4);
        SetPsField(in, PS_WRITE_MASK, mask);
        SetPsField(in, PS_DST_FORMAT, format);
        const uint32_t src[3] = {s0, s1, s2};
        for (uint32_t k = 0; k < 3; ++k) {
            SetPsField(in, PS_SRC_SEL[k], src[k] != 0 ? PS_SEL_TEMP + src[k] : PS_SEL_ZERO);
            SetPsField(in, PS_SRC_SWIZZLE[k], PS_SWIZZLE_IDENTITY);
            SetPsField(in, PS_SRC_FORMAT[k], src[k] != 0 ? format : 2);
        }
        SetPsField(in, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
        return in;
    }
    static SHADER_IR_RECORD Record(const NATIVE_PS_INSTR& in, uint32_t sources) {
        SHADER_IR_RECORD r{};
        r.Instr = in;
        r.Flags = PS_IR_DST;
        for (uint32_t k = 0; k < 3; ++k)
            if ((sources >> k & 1) != 0)
                r.Flags |= PS_IR_SRC0 << k;
        return r;
    }
    std::vector<NATIVE_PS_INSTR> Written(uint32_t p = 0) { return {phases_[p].data(), cur_.Cursor[p]}; }
    static psp::Machine Machine() {
        psp::Machine m;
        for (uint32_t r = 1; r < 10; ++r)
            m.Temp[r] = {0.1f * static_cast<float>(r), -0.3f + 0.05f * static_cast<float>(r), 0.7f, 0.25f * r};
        return m;
    }
    static Vec4 Run(const std::vector<NATIVE_PS_INSTR>& code, uint32_t reg) {
        psp::Machine m = Machine();
        std::string error;
        EXPECT_TRUE(psp::RunPsProgram(code.data(), static_cast<uint32_t>(code.size()), &m, &error)) << error;
        return m.Temp[reg];
    }
    static void ExpectNear(const Vec4& a, const Vec4& b) {
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-5f) << "component " << k;
    }
    bool AllFreeAbove9() {
        for (uint32_t r = 10; r < PS_MAX_NATIVE_TEMPS; ++r)
            if (q_->NativeTemp[0][r].State != PS_USE_FREE)
                return false;
        return true;
    }

    PS_COMPILE_STATE* q_ = nullptr;
    PS_LINK_CURSORS cur_{};
    std::array<std::array<NATIVE_PS_INSTR, PS_PHASE_BUFFER_INSTRS + 1>, PS_PHASES> phases_{};
};

TEST_F(ExpandTest, TheTableHasOneRowPerOpcode) {
    for (uint32_t op = 0; op < PS_EXPAND_ROWS; ++op) {
        EXPECT_EQ(NATIVE_EXPAND_TABLE[op].Opcode, op);
        EXPECT_NE(NATIVE_EXPAND_TABLE[op].Handler, nullptr);
    }
    EXPECT_EQ(NATIVE_EXPAND_TABLE[NPS_DP3_THREE].Handler, CopyNativeInstruction);
    EXPECT_EQ(NATIVE_EXPAND_TABLE[NPS_DRIVER_63].Handler, ExpandInFormat2);
    EXPECT_EQ(NATIVE_EXPAND_TABLE[NPS_LRP].Handler, ExpandLrp);
}

// The encodings of the doubled sources, row by row; the scale each gives is checked numerically below.
TEST_F(ExpandTest, RewriteScaleControlByTheDoubledSources) {
    struct Row {
        uint32_t Bits, Scale, Shift, Result;
    };
    const Row rows[] = {{0, 8, 0, 0}, {1, 1, 0, 1}, {2, 1, 0, 1}, {3, 2, 0, 1},
                        {4, 7, 1, 1}, {5, 0, 1, 1}, {6, 0, 1, 1}, {7, 1, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Bits);
        NATIVE_PS_INSTR in = Instr(NPS_ADD, 2, 0xF, 1, 0, 3);
        SetPsField(in, PS_SCALE_CONTROL, row.Bits);
        EXPECT_EQ(RewriteScaleControl(c_.get(), &in), row.Result);
        EXPECT_EQ(GetPsField(in, PS_SCALE_CONTROL), row.Scale);
        EXPECT_EQ(GetPsField(in, PS_DST_SHIFT), row.Shift);
    }
    // Every row keeps the value of a MAD whose sources it doubles.
    for (uint32_t bits = 0; bits < 8; ++bits) {
        SCOPED_TRACE(bits);
        NATIVE_PS_INSTR mad = Instr(NPS_MAD, 2, 0xF, 1, 3, 4);
        SetPsField(mad, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | bits);
        const Vec4 want = Run({mad}, 2);
        SetPsField(mad, PS_SCALE_CONTROL, bits);
        RewriteScaleControl(c_.get(), &mad);
        ExpectNear(Run({mad}, 2), want);
    }
    // Bits 5 clear bits 19 to 22 and double through the shift: the ADD of two doubled sources is
    // 2 (a + b).
    NATIVE_PS_INSTR add = Instr(NPS_ADD, 2, 0xF, 1, 0, 3);
    SetPsField(add, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 5);
    const Vec4 before = Run({add}, 2);
    SetPsField(add, PS_SCALE_CONTROL, 5);
    RewriteScaleControl(c_.get(), &add);
    EXPECT_EQ(add.Word2 & (0xFu << 19), 0u);
    ExpectNear(Run({add}, 2), before);
}

// A doubling that would wrap the shift past x8 goes into a pre-instruction instead.
TEST_F(ExpandTest, TheShiftNeverWrapsPastEight) {
    NATIVE_PS_INSTR mad = Instr(NPS_MAD, 2, 0xF, 1, 3, 4);
    SetPsField(mad, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 5);
    SetPsField(mad, PS_DST_SHIFT, 3);
    const Vec4 before = Run({mad}, 2);
    SHADER_IR_RECORD r = Record(mad, 7);
    SetPsField(r.Instr, PS_SCALE_CONTROL, 5); // as the compiler leaves it: doubling of sources 0 and 2
    ExpandMad(c_.get(), &r, &cur_, q_, 0);
    const auto code = Written();
    ASSERT_EQ(code.size(), 3u);
    EXPECT_EQ(GetPsField(code[2], PS_DST_SHIFT), 3u);
    ExpectNear(Run(code, 2), before);
    EXPECT_TRUE(AllFreeAbove9());
}

// Bias and complement become pre-instructions in the source's format; the temporary is freed after.
TEST_F(ExpandTest, SourceModifiersBecomePreInstructions) {
    struct Row {
        const char* Name;
        uint32_t Op, Source, Modifier, Count;
    };
    const Row rows[] = {{"add, biased source 2", NPS_ADD, 2, PS_MOD_BIAS, 2},
                        {"add, complemented source 0", NPS_ADD, 0, PS_MOD_COMPLEMENT, 2},
                        {"mad, negated bias of source 1", NPS_MAD, 1, PS_MOD_BIAS | PS_MOD_NEGATE, 2},
                        {"cmp, complemented source 2", NPS_CMP, 2, PS_MOD_COMPLEMENT, 2},
                        {"mov, both", NPS_MOV, 0, PS_MOD_BIAS | PS_MOD_COMPLEMENT, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        cur_.Cursor[0] = phases_[0].data();
        NATIVE_PS_INSTR in = Instr(row.Op, 2, 0xF, 1, row.Op == NPS_ADD || row.Op == NPS_MOV ? 0 : 3, 4);
        SetPsField(in, PS_SRC_FORMAT[row.Source], 1);
        SetPsField(in, PS_SRC_MOD[row.Source], row.Modifier);
        SHADER_IR_RECORD r = Record(in, row.Op == NPS_MOV ? 1 : (row.Op == NPS_ADD ? 5 : 7));
        NATIVE_EXPAND_TABLE[row.Op].Handler(c_.get(), &r, &cur_, q_, 0);
        const auto code = Written();
        ASSERT_EQ(code.size(), row.Count);
        EXPECT_EQ(GetPsField(code[0], PS_DST_FORMAT), 1u); // the pre-instruction keeps the source's format
        EXPECT_EQ(GetPsField(code.back(), PS_SRC_MOD[row.Source]) & (PS_MOD_BIAS | PS_MOD_COMPLEMENT), 0u);
        if (row.Op == NPS_MOV) {
            // The bias comes first, the complement reads its result: 1 - (x - 0.5).
            const Vec4 x = Machine().Temp[1];
            const Vec4 got = Run(code, 2);
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], 1.0f - (x[k] - 0.5f), 1e-5f);
        } else {
            ExpectNear(Run(code, 2), Run({in}, 2));
        }
        EXPECT_TRUE(AllFreeAbove9());
    }
}

// An RCP of a format-2 source with a negation: the pre-move applies it once, the RCP reads format 0 plainly.
TEST_F(ExpandTest, ScalarOperationReadsItsSourceThroughAFormatZeroMove) {
    NATIVE_PS_INSTR rcp = Instr(NPS_RCP, 2, 0xF, 1, 0, 0, 2);
    SetPsField(rcp, PS_SRC0_MOD, PS_MOD_NEGATE);
    SetPsField(rcp, PS_SRC0_SWIZZLE, 0xAA); // every slot R
    SHADER_IR_RECORD r = Record(rcp, 1);
    ExpandRcp(c_.get(), &r, &cur_, q_, 0);
    const auto code = Written();
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(PsText(code[0]).substr(0, 3), "mov");
    EXPECT_EQ(GetPsField(code[0], PS_SRC0_MOD), PS_MOD_NEGATE);
    EXPECT_EQ(GetPsField(code[0], PS_SRC0_SWIZZLE), 0xAAu);
    EXPECT_EQ(GetPsField(code[0], PS_DST_FORMAT), 0u);
    EXPECT_EQ(GetPsField(code[1], PS_OPCODE), static_cast<uint32_t>(NPS_RCP));
    EXPECT_EQ(GetPsField(code[1], PS_SRC0_MOD), 0u);
    EXPECT_EQ(GetPsField(code[1], PS_SRC0_FORMAT), 0u);
    EXPECT_EQ(GetPsField(code[1], PS_SRC0_SEL), PS_SEL_TEMP + GetPsField(code[0], PS_DST_SEL));
    EXPECT_TRUE(AllFreeAbove9());
}

// LRP: an ADD into a temporary then a MAD, equal to the LRP (with negations and doubled sources), with the
// temporary free afterwards.
TEST_F(ExpandTest, LrpBecomesAddAndMad) {
    for (const uint32_t row : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(row);
        const uint32_t mod = (row & 1) != 0 ? PS_MOD_NEGATE : 0;
        const uint32_t scale = row >> 1 == 3 ? 7 : row >> 1; // none, source 0, source 1, every source doubled
        cur_.Cursor[0] = phases_[0].data();
        NATIVE_PS_INSTR lrp = Instr(NPS_LRP, 2, 0xF, 1, 3, 4);
        SetPsField(lrp, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | scale);
        SetPsField(lrp, PS_SRC2_MOD, mod);
        SetPsField(lrp, PS_SRC1_MOD, mod);
        const Vec4 want = Run({lrp}, 2);
        SHADER_IR_RECORD r = Record(lrp, 7);
        SetPsField(r.Instr, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | scale);
        ExpandLrp(c_.get(), &r, &cur_, q_, 0);
        const auto code = Written();
        ASSERT_GE(code.size(), 2u);
        EXPECT_EQ(GetPsField(code[code.size() - 2], PS_OPCODE), static_cast<uint32_t>(NPS_ADD));
        EXPECT_EQ(GetPsField(code.back(), PS_OPCODE), static_cast<uint32_t>(NPS_MAD));
        ExpectNear(Run(code, 2), want);
        EXPECT_TRUE(AllFreeAbove9());
    }
}

// Opcode 13 works in format 2: three conversion moves before it and one after for its destination.
TEST_F(ExpandTest, FormatTwoOperationConvertsItsRegisters) {
    SHADER_IR_RECORD r = Record(Instr(NPS_DRIVER_62, 5, 0xF, 1, 3, 4, 0), 7);
    ExpandInFormat2(c_.get(), &r, &cur_, q_, 0);
    const std::vector<std::string> want = {"mov r1.rgba_f2, r1", "mov r3.rgba_f2, r3", "mov r4.rgba_f2, r4"};
    const auto code = Written();
    ASSERT_EQ(code.size(), 5u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(GetPsField(code[k], PS_OPCODE), static_cast<uint32_t>(NPS_MOV));
        EXPECT_EQ(GetPsField(code[k], PS_DST_FORMAT), 2u);
        EXPECT_EQ(GetPsField(code[k], PS_SRC0_FORMAT), 0u);
        EXPECT_EQ(GetPsField(code[k], PS_DST_SEL), GetPsField(code[k], PS_SRC0_SEL) - PS_SEL_TEMP);
    }
    EXPECT_EQ(GetPsField(code[3], PS_OPCODE), static_cast<uint32_t>(NPS_DRIVER_62));
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(GetPsField(code[3], PS_SRC_FORMAT[k]), 2u);
    EXPECT_EQ(GetPsField(code[3], PS_DST_FORMAT), 2u);
    EXPECT_EQ(GetPsField(code[4], PS_DST_SEL), 5u);
    EXPECT_EQ(GetPsField(code[4], PS_DST_FORMAT), 0u);
    EXPECT_EQ(GetPsField(code[4], PS_SRC0_FORMAT), 2u);
}

// MUL with only source 1 in pair format, MAD with only source 0: the sources are swapped.
TEST_F(ExpandTest, PairSourcesAreSwappedIntoPlace) {
    NATIVE_PS_INSTR mul = Instr(NPS_MUL, 2, 0xF, 1, 3);
    SetPsField(mul, PS_SRC1_FORMAT, 1);
    SHADER_IR_RECORD r = Record(mul, 3);
    ExpandMul(c_.get(), &r, &cur_, q_, 0);
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(GetPsField(Written()[0], PS_SRC0_FORMAT), 1u);
    EXPECT_EQ(GetPsField(Written()[0], PS_SRC0_SEL), PS_SEL_TEMP + 3);
    ExpectNear(Run(Written(), 2), Run({mul}, 2));
    cur_.Cursor[0] = phases_[0].data();
    NATIVE_PS_INSTR mad = Instr(NPS_MAD, 2, 0xF, 1, 3, 4);
    SetPsField(mad, PS_SRC0_FORMAT, 1);
    r = Record(mad, 7);
    ExpandMad(c_.get(), &r, &cur_, q_, 0);
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(GetPsField(Written()[0], PS_SRC1_FORMAT), 1u);
    EXPECT_EQ(GetPsField(Written()[0], PS_SRC1_SEL), PS_SEL_TEMP + 1);
    ExpectNear(Run(Written(), 2), Run({mad}, 2));
}

// A MOV into a pair destination: two instructions (both positions of each half), or three when a source
// reads the half-0 channels from different halves (R first, then G).
TEST_F(ExpandTest, PairDestinationIsWrittenHalfByHalf) {
    struct Row {
        const char* Name;
        uint32_t Swizzle;
        std::vector<uint32_t> Masks; // the written masks in order
    };
    // Slots B, G, R, A: identity; then G slot reads R and R slot reads B (different halves).
    const Row rows[] = {
        {"identity", PS_SWIZZLE_IDENTITY, {0xF, 0xF}},
        {"crossed", 0xC0 | 2u << 2 | 0u << 4 | 0u, {PS_MASK_R | PS_MASK_A, PS_MASK_B | PS_MASK_G, 0xF}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        cur_.Cursor[0] = phases_[0].data();
        q_->NativeTemp[0][2].State = PS_USE_DEFINED;
        NATIVE_PS_INSTR mov = Instr(NPS_MOV, 2, 0xF, 1, 0, 0, 1);
        SetPsField(mov, PS_SRC0_FORMAT, 0);
        SetPsField(mov, PS_SRC0_SWIZZLE, row.Swizzle);
        SHADER_IR_RECORD r = Record(mov, 1);
        ExpandMov(c_.get(), &r, &cur_, q_, 0);
        const auto code = Written();
        ASSERT_EQ(code.size(), row.Masks.size());
        for (size_t k = 0; k < code.size(); ++k)
            EXPECT_EQ(GetPsField(code[k], PS_WRITE_MASK), row.Masks[k]) << k;
        // The half registers: the destination and its partner.
        const uint32_t partner = q_->Pairs[0][2].Partner;
        ASSERT_LT(partner, PS_MAX_NATIVE_TEMPS);
        for (const NATIVE_PS_INSTR& in : code) {
            const uint32_t d = GetPsField(in, PS_DST_SEL);
            EXPECT_TRUE(d == 2 || d == partner) << d;
        }
        // Each half holds its channels in both slots of their positions: half 0 G at B and R at R.
        psp::Machine m = Machine();
        std::string error;
        ASSERT_TRUE(psp::RunPsProgram(code.data(), static_cast<uint32_t>(code.size()), &m, &error)) << error;
        const Vec4 src = Machine().Temp[1];
        auto slotValue = [&](uint32_t slot) { return src[PS_COMPONENT_CHANNEL[(row.Swizzle >> (2 * slot)) & 3]]; };
        const uint32_t half0 = static_cast<uint32_t>(GetPairHalves(hal_.get(), 2, q_, 0, 0));
        const uint32_t half1 = static_cast<uint32_t>(GetPairHalves(hal_.get(), 2, q_, 0, 1));
        EXPECT_FLOAT_EQ(m.Temp[half0][2], slotValue(PS_CHANNEL_G)); // B position (z)
        EXPECT_FLOAT_EQ(m.Temp[half0][0], slotValue(PS_CHANNEL_R)); // R position (x)
        EXPECT_FLOAT_EQ(m.Temp[half1][2], slotValue(PS_CHANNEL_B));
        EXPECT_FLOAT_EQ(m.Temp[half1][0], slotValue(PS_CHANNEL_A));
        UnpairNativeTemp(2, q_, 0);
    }
}

// Dot products with a register-pair operand, replaced by a list of MUL and MAD records through a scratch
// temporary and run on the executor. A pair value v lives in two registers: half 0 holds G in its B position
// (channels B and G) and R in its R position (R and A), half 1 holds B and A the same way. Each case compares
// the destination with the Direct3D 9 result computed here from the source values (dp3 = x x' + y y' + z z',
// dp4 adds w w', dp2add = x x' + y y' + source 2's selected component), checks that the channels outside the
// write mask keep their values and that every temporary the expansion took is free again. The dp2add record
// is laid out as the compiler's dp2add emitter lays it out: source 0 read x, y, x, y, source 1 y, x, y, x,
// source 2 its selected component in every slot.
class PairDotTest : public ExpandTest {
protected:
    static constexpr uint32_t kSrc0 = 1, kDst = 2, kSrc1 = 3, kSrc2 = 4;

    // Lane of a Direct3D swizzle or mask letter: x 0, y 1, z 2, w 3.
    static uint32_t Lane(char letter) {
        const char lanes[] = "xyzw";
        for (uint32_t k = 0; k < 4; ++k)
            if (lanes[k] == letter)
                return k;
        ADD_FAILURE() << "letter " << letter;
        return 0;
    }
    // The channel code that holds Direct3D lane `lane` (x R, y G, z B, w A).
    static uint32_t ChannelOfLane(uint32_t lane) {
        for (uint32_t code = 0; code < 4; ++code)
            if (PS_COMPONENT_CHANNEL[code] == lane)
                return code;
        return 0;
    }
    // The native swizzle of a four-letter Direct3D swizzle: the slot of each channel reads the component that
    // the channel's lane names.
    static uint32_t NativeSwizzle(const char* d3d) {
        uint32_t swizzle = 0;
        for (uint32_t slot = 0; slot < 4; ++slot)
            swizzle |= ChannelOfLane(Lane(d3d[PS_COMPONENT_CHANNEL[slot]])) << (2 * slot);
        return swizzle;
    }
    static uint32_t NativeMask(const char* d3d) {
        uint32_t mask = 0;
        for (const char* c = d3d; *c != 0; ++c)
            mask |= 1u << ChannelOfLane(Lane(*c));
        return mask;
    }
    // Places value v (x y z w) in register `reg`, in its two halves when it is a pair.
    void Put(psp::Machine& m, uint32_t reg, bool pair, const Vec4& v) {
        if (!pair) {
            m.Temp[reg] = v;
            return;
        }
        const uint32_t h0 = static_cast<uint32_t>(GetPairHalves(hal_.get(), reg, q_, 0, 0));
        const uint32_t h1 = static_cast<uint32_t>(GetPairHalves(hal_.get(), reg, q_, 0, 1));
        m.Temp[h0] = {v[0], v[1], v[1], v[0]}; // R position R, A: R; B position B, G: G
        m.Temp[h1] = {v[3], v[2], v[2], v[3]}; // R position: A; B position: B
    }
    // The value of register `reg`; a pair's two slots of each position must agree.
    Vec4 Get(const psp::Machine& m, uint32_t reg, bool pair) {
        if (!pair)
            return m.Temp[reg];
        const Vec4& h0 = m.Temp[GetPairHalves(hal_.get(), reg, q_, 0, 0)];
        const Vec4& h1 = m.Temp[GetPairHalves(hal_.get(), reg, q_, 0, 1)];
        EXPECT_EQ(h0[0], h0[3]);
        EXPECT_EQ(h0[1], h0[2]);
        EXPECT_EQ(h1[0], h1[3]);
        EXPECT_EQ(h1[1], h1[2]);
        return {h0[0], h0[2], h1[2], h1[0]};
    }
};

TEST_F(PairDotTest, PairDotProductsComputeTheDirect3DSum) {
    struct Row {
        const char* Name;
        uint32_t Op;
        bool Pair0, Pair1, PairDst, Pair2;
        const char* Mask;
        const char* Swizzle0;
        const char* Swizzle1;
        char Select2; // dp2add: source 2's selected component
        uint32_t Mod0;
    };
    const Row rows[] = {
        {"dp3 pair . single -> single, all", NPS_DP3, true, false, false, false, "xyzw", "xyzw", "xyzw", 0, 0},
        {"dp3 single . pair -> single y", NPS_DP3, false, true, false, false, "y", "xyzw", "xyzw", 0, 0},
        {"dp3 pair . pair -> single x", NPS_DP3, true, true, false, false, "x", "xyzw", "xyzw", 0, 0},
        {"dp3 pair swizzled . pair -> single xz", NPS_DP3, true, true, false, false, "xz", "wzyx", "xyzw", 0, 0},
        {"dp3 pair . pair -> pair xw", NPS_DP3, true, true, true, false, "xw", "xyzw", "yzxw", 0, 0},
        {"dp3 pair . single -> pair, all", NPS_DP3, true, false, true, false, "xyzw", "xyzw", "xyzw", 0, 0},
        {"dp3 single . pair -> pair z", NPS_DP3, false, true, true, false, "z", "zxyw", "xyzw", 0, 0},
        {"dp3 biased pair . pair -> single w", NPS_DP3, true, true, false, false, "w", "xyzw", "xyzw", 0, PS_MOD_BIAS},
        {"dp3 negated pair . single -> pair yz", NPS_DP3, true, false, true, false, "yz", "xyzw", "xyzw", 0,
         PS_MOD_NEGATE},
        {"dp4 pair . pair -> pair, all", NPS_DP4, true, true, true, false, "xyzw", "xyzw", "xyzw", 0, 0},
        {"dp4 pair . single swizzled -> pair y", NPS_DP4, true, false, true, false, "y", "xyzw", "wxzy", 0, 0},
        {"dp4 single . pair -> pair xw", NPS_DP4, false, true, true, false, "xw", "xyzw", "xyzw", 0, 0},
        {"dp4 pair . pair -> pair yz", NPS_DP4, true, true, true, false, "yz", "yxwz", "xyzw", 0, 0},
        {"dp2add pair . pair + c.z -> pair, all", NPS_DP2ADD, true, true, true, false, "xyzw", "xyzw", "xyzw", 'z', 0},
        {"dp2add pair . single + c.w -> pair x", NPS_DP2ADD, true, false, true, false, "x", "xyzw", "xyzw", 'w', 0},
        {"dp2add single . pair + pair c.y -> pair yz", NPS_DP2ADD, false, true, true, true, "yz", "zwxy", "xyzw", 'y',
         0},
        {"dp2add pair . pair + pair c.x -> pair w", NPS_DP2ADD, true, true, true, true, "w", "wzyx", "yxwz", 'x', 0},
    };
    const Vec4 a = {0.3f, -0.6f, 0.9f, 0.45f}, b = {-0.8f, 0.25f, 0.55f, -0.35f}, c = {0.15f, -0.4f, 0.65f, 0.2f};
    const Vec4 before = {7.5f, -6.25f, 5.125f, -4.0f}; // the destination's value before the instruction
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        cur_.Cursor[0] = phases_[0].data();
        cur_.Instructions[0] = 0;
        const bool dp2add = row.Op == NPS_DP2ADD;
        // The record as the link hands it over: registers and formats assigned, pairs made.
        NATIVE_PS_INSTR in = Instr(row.Op, kDst, NativeMask(row.Mask), kSrc0, kSrc1, dp2add ? kSrc2 : 0);
        SetPsField(in, PS_DST_FORMAT, row.PairDst ? 1 : 0);
        SetPsField(in, PS_SRC0_FORMAT, row.Pair0 ? 1 : 0);
        SetPsField(in, PS_SRC1_FORMAT, row.Pair1 ? 1 : 0);
        SetPsField(in, PS_SRC0_MOD, row.Mod0);
        const char s0[5] = {row.Swizzle0[0], row.Swizzle0[1], row.Swizzle0[0], row.Swizzle0[1], 0};
        const char s1[5] = {row.Swizzle1[1], row.Swizzle1[0], row.Swizzle1[1], row.Swizzle1[0], 0};
        const char s2[5] = {row.Select2, row.Select2, row.Select2, row.Select2, 0};
        SetPsField(in, PS_SRC0_SWIZZLE, NativeSwizzle(dp2add ? s0 : row.Swizzle0));
        SetPsField(in, PS_SRC1_SWIZZLE, NativeSwizzle(dp2add ? s1 : row.Swizzle1));
        if (dp2add) {
            SetPsField(in, PS_SRC2_SWIZZLE, NativeSwizzle(s2));
            SetPsField(in, PS_SRC2_FORMAT, row.Pair2 ? 1 : 0);
        }
        SHADER_IR_RECORD r = Record(in, dp2add ? 7 : 3);
        r.Flags2 = PS_IR2_DOT_PRODUCT;
        const std::pair<uint32_t, bool> registers[] = {
            {kSrc0, row.Pair0}, {kSrc1, row.Pair1}, {kDst, row.PairDst}, {kSrc2, row.Pair2}};
        for (const auto& [reg, pair] : registers) {
            if (pair) {
                ASSERT_NE(PairNativeTemp(hal_.get(), reg, q_, 0, 2)->Partner, PS_NO_PARTNER);
            }
        }
        uint8_t states[PS_MAX_NATIVE_TEMPS];
        for (uint32_t k = 0; k < PS_MAX_NATIVE_TEMPS; ++k)
            states[k] = q_->NativeTemp[0][k].State;
        const uint32_t inUse = q_->NativeInUse[0];

        NATIVE_EXPAND_TABLE[row.Op].Handler(c_.get(), &r, &cur_, q_, 0);
        EXPECT_EQ(q_->Flags16 & PS_F16_OVERFLOW, 0u);
        const auto code = Written();
        ASSERT_FALSE(code.empty());

        psp::Machine m;
        for (uint32_t k = 0; k < 32; ++k) // every other register a value no channel computes
            m.Temp[k] = {100.0f + k, 200.0f + k, 300.0f + k, 400.0f + k};
        Put(m, kSrc0, row.Pair0, a);
        Put(m, kSrc1, row.Pair1, b);
        if (dp2add)
            Put(m, kSrc2, row.Pair2, c);
        Put(m, kDst, row.PairDst, before);
        std::string error;
        ASSERT_TRUE(psp::RunPsProgram(code.data(), static_cast<uint32_t>(code.size()), &m, &error)) << error;

        // Direct3D 9 on the source values.
        auto operand0 = [&](uint32_t lane) {
            const float v = a[Lane(row.Swizzle0[lane])];
            if (row.Mod0 == PS_MOD_BIAS)
                return v - 0.5f;
            return row.Mod0 == PS_MOD_NEGATE ? -v : v;
        };
        auto operand1 = [&](uint32_t lane) { return b[Lane(row.Swizzle1[lane])]; };
        float want = 0;
        const uint32_t lanes = row.Op == NPS_DP4 ? 4 : (row.Op == NPS_DP3 ? 3 : 2);
        for (uint32_t lane = 0; lane < lanes; ++lane)
            want += operand0(lane) * operand1(lane);
        if (dp2add)
            want += c[Lane(row.Select2)];
        const Vec4 got = Get(m, kDst, row.PairDst);
        const uint32_t mask = NativeMask(row.Mask);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            if ((mask >> ChannelOfLane(lane) & 1) != 0)
                EXPECT_NEAR(got[lane], want, 1e-5f) << "written lane " << lane;
            else
                EXPECT_EQ(got[lane], before[lane]) << "kept lane " << lane;
        }
        // The sources are untouched, and the scratch and every other temporary taken are free again.
        const Vec4 a2 = Get(m, kSrc0, row.Pair0), b2 = Get(m, kSrc1, row.Pair1);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(a2[lane], a[lane]);
            EXPECT_EQ(b2[lane], b[lane]);
        }
        for (uint32_t k = 0; k < PS_MAX_NATIVE_TEMPS; ++k)
            EXPECT_EQ(q_->NativeTemp[0][k].State, states[k]) << "register " << k;
        EXPECT_EQ(q_->NativeInUse[0], inUse);
        for (const auto& [reg, pair] : registers)
            UnpairNativeTemp(reg, q_, 0);
    }
}

// The list itself: only operations whose operands are known (MUL, MAD, MOV), at most the list's room, and
// no list for what is not a dot product or writes nothing.
TEST_F(PairDotTest, TheListIsBoundedAndOnlyForDotProducts) {
    const uint32_t scratch = 12;
    SHADER_IR_RECORD out[PS_DOT_PAIR_RECORDS];
    uint32_t count = 99;
    // A DP4 into one channel of a single temporary: the partner save, four products, the restore.
    SHADER_IR_RECORD r = Record(Instr(NPS_DP4, kDst, PS_MASK_A, kSrc0, kSrc1, 0, 1), 3);
    SetPsField(r.Instr, PS_DST_FORMAT, 0);
    const uint32_t saved = ExpandDotProductPair(hal_.get(), &r, q_, 0, out, &count, scratch);
    ASSERT_EQ(count, 6u);
    ASSERT_LT(saved, PS_MAX_NATIVE_TEMPS);
    const uint32_t ops[6] = {NPS_MOV, NPS_MUL, NPS_MAD, NPS_MAD, NPS_MAD, NPS_MOV};
    for (uint32_t k = 0; k < count; ++k)
        EXPECT_EQ(GetPsField(out[k].Instr, PS_OPCODE), ops[k]) << k;
    EXPECT_EQ(GetPsField(out[0].Instr, PS_WRITE_MASK), static_cast<uint32_t>(PS_MASK_R)); // the partner of A
    EXPECT_EQ(GetPsField(out[5].Instr, PS_WRITE_MASK), static_cast<uint32_t>(PS_MASK_R));
    EXPECT_EQ(GetPsField(out[4].Instr, PS_WRITE_MASK), static_cast<uint32_t>(PS_MASK_R | PS_MASK_A));
    FreeNativeTemp(q_, saved, 0);
    UnpairNativeTemp(kSrc0, q_, 0);
    UnpairNativeTemp(kSrc1, q_, 0);
    for (const uint32_t op : {NPS_MAD, NPS_DP3_THREE, NPS_DP4_THREE}) {
        r = Record(Instr(op, kDst, 0xF, kSrc0, kSrc1, 0, 1), 3);
        count = 99;
        EXPECT_EQ(ExpandDotProductPair(hal_.get(), &r, q_, 0, out, &count, scratch), PS_MAX_NATIVE_TEMPS);
        EXPECT_EQ(count, 0u);
    }
    r = Record(Instr(NPS_DP3, kDst, 0, kSrc0, kSrc1, 0, 1), 3);
    EXPECT_EQ(ExpandDotProductPair(hal_.get(), &r, q_, 0, out, &count, scratch), PS_MAX_NATIVE_TEMPS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ExpandDotProductPair(hal_.get(), nullptr, q_, 0, out, &count, scratch), PS_MAX_NATIVE_TEMPS);
    EXPECT_EQ(count, 0u);
}

// Chip type 9: a co-issued move whose alpha sources differ in format becomes a colour move and an alpha
// instruction. The alpha of the co-issued form is the product of the alpha positions 0 and 1 plus
// position 2, each naming the operand its A selector gives (3: no operand, 0 in positions 0 and 2, 1 in
// position 1), which is what the table's rows compute; all 64 rows.
TEST_F(ExpandTest, AlphaSplitOverTheWholeTable) {
    for (uint32_t index = 0; index < 64; ++index) {
        SCOPED_TRACE(index);
        const uint32_t a[3] = {index & 3, (index >> 2) & 3, index >> 4};
        cur_.Cursor[0] = phases_[0].data();
        cur_.Instructions[0] = 0;
        NATIVE_PS_INSTR i = Instr(NPS_MOV, 2, 0xF, 3, 4, 5);
        SetPsField(i, PS_ALPHA_COISSUE, 1);
        SetPsField(i, PS_SRC0_FORMAT, 2);
        SetPsField(i, PS_SRC1_FORMAT, 0);
        SetPsField(i, PS_SRC2_FORMAT, 2);
        for (uint32_t k = 0; k < 3; ++k)
            SetPsField(i, PS_SRC_SWIZZLE[k], (PS_SWIZZLE_IDENTITY & 0x3F) | a[k] << 6);
        SetPsField(i, PS_SATURATE, 1); // the alpha part saturates, the colour part does not
        ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, i));
        ApplyChipAlphaSplitFix(q_, &cur_, 0);
        const auto code = Written();
        ASSERT_EQ(code.size(), 2u);
        EXPECT_EQ(GetPsField(code[0], PS_ALPHA_COISSUE), 0u);
        EXPECT_EQ(GetPsField(code[1], PS_ALPHA_COISSUE), 0u);
        EXPECT_EQ(GetPsField(code[0], PS_WRITE_MASK), 0x7u);
        EXPECT_EQ(GetPsField(code[1], PS_WRITE_MASK), static_cast<uint32_t>(PS_MASK_A));
        EXPECT_EQ(GetPsField(code[0], PS_SATURATE), 0u);
        EXPECT_EQ(GetPsField(code[1], PS_SATURATE), 3u);
        psp::Machine m = Machine();
        for (uint32_t k = 0; k < 3; ++k)
            m.Temp[3 + k][3] = 0.2f + 0.15f * static_cast<float>(k); // alphas inside [0, 1]
        const psp::Machine start = m;
        std::string error;
        ASSERT_TRUE(psp::RunPsProgram(code.data(), 2, &m, &error)) << error;
        const float pos0 = a[0] < 3 ? start.Temp[3 + a[0]][3] : 0.0f;
        const float pos1 = a[1] < 3 ? start.Temp[3 + a[1]][3] : 1.0f;
        const float pos2 = a[2] < 3 ? start.Temp[3 + a[2]][3] : 0.0f;
        EXPECT_NEAR(m.Temp[2][3], pos0 * pos1 + pos2, 1e-6f);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(m.Temp[2][k], start.Temp[3][k]);
    }
    // A move whose alpha sources share the format is left alone.
    cur_.Cursor[0] = phases_[0].data();
    cur_.Instructions[0] = 0;
    NATIVE_PS_INSTR same = Instr(NPS_MOV, 2, 0xF, 3, 4, 5, 2);
    SetPsField(same, PS_ALPHA_COISSUE, 1);
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, same));
    ApplyChipAlphaSplitFix(q_, &cur_, 0);
    EXPECT_EQ(Written().size(), 1u);
}

// The program end: a last write of temporary 0 with all channels is saturated in place in the target's
// format; otherwise a saturating move follows; the 0x2048 target takes the value untouched.
TEST_F(ExpandTest, ProgramEndRules) {
    struct Row {
        const char* Name;
        uint32_t Dst, Mask, Format, Srgb, Target;
        uint32_t Count, EndFormat, EndSaturate;
    };
    const Row rows[] = {
        {"r0 all channels", 0, 0xF, 0, 0, SURFACE_FORMAT_A8R8G8B8, 1, 2, 3},
        {"r0 all channels, sRGB write", 0, 0xF, 0, 1, SURFACE_FORMAT_A8R8G8B8, 1, 0, 3},
        {"pair format", 3, 0xF, 1, 0, SURFACE_FORMAT_A8R8G8B8, 1, 2, 3},
        {"r0 partly", 0, 0x7, 0, 0, SURFACE_FORMAT_A8R8G8B8, 2, 2, 3},
        {"another register, sRGB", 3, 0xF, 0, 1, SURFACE_FORMAT_A8R8G8B8, 2, 0, 3},
        {"untouched target", 3, 0x7, 1, 0, 0x2048, 1, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        cur_.Cursor[0] = phases_[0].data();
        cur_.Instructions[0] = 0;
        support_->pixelBindFlags = 0;
        c_->renderStates[D3DRS_SRGBWRITEENABLE] = row.Srgb;
        target_->Format = row.Target;
        const NATIVE_PS_INSTR last = Instr(NPS_ADD, row.Dst, row.Mask, 1, 0, 3, row.Format);
        ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, last));
        EmitPixelProgramEnd(c_.get(), q_, &cur_, 0);
        const auto code = Written();
        ASSERT_EQ(code.size(), row.Count);
        EXPECT_EQ(GetPsField(code.back(), PS_DST_FORMAT), row.EndFormat);
        EXPECT_EQ(GetPsField(code.back(), PS_SATURATE), row.EndSaturate);
        if (row.Count == 2) {
            EXPECT_EQ(PsText(code[1]).substr(0, 7), "mov_sat");
            EXPECT_EQ(GetPsField(code[1], PS_DST_SEL), 0u);
            EXPECT_EQ(GetPsField(code[1], PS_SRC0_SEL), PS_SEL_TEMP + 0);
            EXPECT_EQ(GetPsField(code[1], PS_SRC0_FORMAT), row.Format);
        }
        if (row.Target == 0x2048) {
            EXPECT_EQ(code[0].Word0, last.Word0);
        }
        EXPECT_NE(support_->pixelBindFlags & (1u << 16), 0u);
    }
}

// An inner phase: trailing instructions after its last fetch or export are cut, and a fetch before the
// export moves behind it, still reading the value its source held where it stood.
TEST_F(ExpandTest, SinkPhaseFetchesKeepsTheFetchsValue) {
    NATIVE_PS_INSTR fetch = Instr(NPS_MOV, 0, 0xF, 1);
    SetPsField(fetch, PS_DST_SEL, PS_DSTSEL_FETCH + 0);
    SetPsField(fetch, PS_PASS_THROUGH, 1);
    NATIVE_PS_INSTR square = Instr(NPS_MUL, 1, 0xF, 1, 1);
    NATIVE_PS_INSTR exported = Instr(NPS_MOV, 2, 0xF, 1);
    SetPsField(exported, PS_EXPORT, 1);
    const NATIVE_PS_INSTR trailing = Instr(NPS_ADD, 3, 0xF, 2, 0, 2);
    const NATIVE_PS_INSTR program[] = {Instr(NPS_ADD, 1, 0xF, 4, 0, 5), fetch, square, exported, trailing};
    for (const NATIVE_PS_INSTR& in : program)
        ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, in));
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 1, Instr(NPS_MOV, 0, 0xF, 0)));
    SinkPhaseFetches(q_, &cur_);
    const auto code = Written(0);
    ASSERT_EQ(code.size(), 4u); // the trailing ADD is gone
    EXPECT_NE(GetPsField(code[3], PS_DST_SEL) & PS_DSTSEL_FETCH, 0u);
    EXPECT_EQ(GetPsField(code[2], PS_EXPORT), 1u);
    psp::Machine m = Machine();
    const Vec4 sum = {m.Temp[4][0] + m.Temp[5][0], m.Temp[4][1] + m.Temp[5][1], m.Temp[4][2] + m.Temp[5][2],
                      m.Temp[4][3] + m.Temp[5][3]};
    std::string error;
    ASSERT_TRUE(psp::RunPsProgram(code.data(), 4, &m, &error)) << error;
    ExpectNear(m.Texture[0], sum); // the fetch carries r1 as it was before the square
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_NEAR(m.Temp[2][k], sum[k] * sum[k], 1e-5f); // the export sees the square
    // The fetch's own source register is not the one the square now writes.
    EXPECT_NE(GetPsField(code[1], PS_DST_SEL), 1u);
    EXPECT_EQ(GetPsField(code[3], PS_SRC0_SEL), PS_SEL_TEMP + 1);
}

// The application-358 move: the export of an inner phase is carried to the start of the last phase.
TEST_F(ExpandTest, ExportMovesToTheLastPhase) {
    NATIVE_PS_INSTR kill = Instr(NPS_ADD, 3, 0xF, 1, 0, 4);
    SetPsField(kill, PS_EXPORT, 1);
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, kill));
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 1, Instr(NPS_MOV, 0, 0xF, 0)));
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 2, Instr(NPS_MOV, 0, 0xF, 0)));
    MoveExportsToLastPhase(c_.get(), q_, &cur_);
    const auto p0 = Written(0), p1 = Written(1), p2 = Written(2);
    ASSERT_EQ(p0.size(), 2u);
    EXPECT_EQ(GetPsField(p0[0], PS_EXPORT), 0u);
    EXPECT_EQ(GetPsField(p0[1], PS_PASS_THROUGH), 1u);
    EXPECT_EQ(GetPsField(p0[1], PS_SRC0_SEL), PS_SEL_TEMP + 3);
    ASSERT_EQ(p1.size(), 2u); // passed on from its carry
    EXPECT_EQ(GetPsField(p1[1], PS_SRC0_SEL) & 0x60, PS_SEL_TEXTURE);
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(GetPsField(p2[0], PS_EXPORT), 1u);
    EXPECT_EQ(GetPsField(p2[0], PS_SRC0_SEL) & 0x60, PS_SEL_TEXTURE);
    EXPECT_EQ(GetPsField(p2[0], PS_SRC0_SEL) & 0x1F, q_->Carry[2][q_->CarryCount[2] - 1].Index);
    EXPECT_EQ(GetPsField(p2[1], PS_OPCODE), static_cast<uint32_t>(NPS_MOV));
    EXPECT_EQ(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

// A 193rd instruction in a phase fails the attempt and writes nothing past the buffer; nothing more is
// written once the attempt failed.
TEST_F(ExpandTest, APhaseHoldsAtMost192Instructions) {
    const NATIVE_PS_INSTR in = Instr(NPS_ADD, 2, 0xF, 1, 0, 3);
    for (uint32_t k = 0; k < PS_PHASE_BUFFER_INSTRS; ++k)
        ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, in));
    EXPECT_FALSE(EmitLinkInstruction(q_, &cur_, 0, in));
    EXPECT_NE(q_->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(phases_[0][PS_PHASE_BUFFER_INSTRS].Word2, 0u); // the sentinel behind the buffer
    EXPECT_EQ(cur_.Instructions[0], PS_PHASE_BUFFER_INSTRS);
    EXPECT_FALSE(EmitLinkInstruction(q_, &cur_, 1, in));
    EXPECT_EQ(cur_.Instructions[1], 0u);
    // An expansion into the full phase stops there too.
    SHADER_IR_RECORD r = Record(Instr(NPS_LRP, 2, 0xF, 1, 3, 4), 7);
    ExpandLrp(c_.get(), &r, &cur_, q_, 0);
    EXPECT_EQ(cur_.Instructions[0], PS_PHASE_BUFFER_INSTRS);
}

// The lowering callbacks: each lane's D3D component and the modifier of its source.
TEST_F(ExpandTest, SourceSwizzleDecoders) {
    NATIVE_PS_INSTR in = Instr(NPS_MAD, 2, 0xF, 1, 3, 4);
    // Slots B, G, R, A = codes 3, 0, 1, 2 (w, z, y, x).
    for (uint32_t k = 0; k < 3; ++k) {
        SetPsField(in, PS_SRC_SWIZZLE[k], 3u | 0u << 2 | 1u << 4 | 2u << 6);
        SetPsField(in, PS_SRC_MOD[k], k + 1);
    }
    const uint32_t words[3] = {in.Word0, in.Word1, in.Word2};
    const PS_SOURCE_LANES lanes[3] = {DecodeSourceSwizzle0(words), DecodeSourceSwizzle1(words),
                                      DecodeSourceSwizzle2(words)};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lanes[k].Lane[0], 1u); // R lane: code 1 (green) = y
        EXPECT_EQ(lanes[k].Lane[1], 2u); // G lane: code 0 (blue) = z
        EXPECT_EQ(lanes[k].Lane[2], 3u); // B lane: code 3 = w
        EXPECT_EQ(lanes[k].Lane[3], 0u); // A lane: code 2 (red) = x
        EXPECT_EQ(lanes[k].Modifier, k + 1);
    }
}

// After a write of a pair temporary: the constant one, or the alpha spread, fills the other half.
TEST_F(ExpandTest, PairedDestinationIsFilled) {
    struct Row {
        uint32_t Flags2, Word1;
    };
    for (const Row& row : {Row{0x1, 0xE400F201}, Row{0x4, 0xE400F201}, Row{0x2, 0}, Row{0x0, 0}}) {
        SCOPED_TRACE(row.Flags2);
        cur_.Cursor[0] = phases_[0].data();
        cur_.Instructions[0] = 0;
        ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, Instr(NPS_ADD, 3, 0xF, 1, 0, 4, 1)));
        SHADER_IR_RECORD x = Record(Instr(NPS_ADD, 3, 0xF, 1, 0, 4, 1), 5);
        x.Flags2 = row.Flags2;
        FillPairedDestination(c_.get(), &x, q_, &cur_, 0);
        const auto code = Written();
        if (row.Flags2 == 0) {
            EXPECT_EQ(code.size(), 1u);
            continue;
        }
        ASSERT_EQ(code.size(), 2u);
        const PS_PAIR_ENTRY& e = q_->Pairs[0][3];
        ASSERT_NE(e.Partner, PS_NO_PARTNER);
        EXPECT_NE(e.Flags & PS_PAIR_IN_USE, 0u);
        const uint32_t target = e.Half == 1 ? e.Partner : 3;
        EXPECT_EQ(GetPsField(code[1], PS_DST_SEL) | GetPsField(code[1], PS_DST_TEMP_HIGH) << 4, target);
        EXPECT_EQ(GetPsField(code[1], PS_DST_FORMAT), 1u);
        EXPECT_EQ(GetPsField(code[1], PS_WRITE_MASK), 0xFu);
        if (row.Word1 != 0) {
            EXPECT_EQ(code[1].Word1, row.Word1);
        } else {
            EXPECT_EQ(GetPsField(code[1], PS_SRC0_SEL), PS_SEL_TEMP + 3);
            EXPECT_EQ(GetPsField(code[1], PS_SRC0_SWIZZLE), (0xE400FB10u >> 7) & 0xFF); // B = R, G = G, R = A, A = A
        }
        UnpairNativeTemp(3, q_, 0);
    }
}

// A fetch whose coordinate needs the fix: with feature bit 30 a copy into the fixed slot; without, the
// third component is passed on and the next phase computes 1 when result y - 1's G is not below result
// y's B, else 0.
TEST_F(ExpandTest, FetchCoordinateFix) {
    NATIVE_PS_INSTR fetch = Instr(NPS_MOV, 0, 0x7, 1);
    SetPsField(fetch, PS_DST_SEL, PS_DSTSEL_FETCH + 5);
    SHADER_IR_RECORD x = Record(fetch, 1);
    x.DstNumber = 13;
    x.DstKind = PS_KIND_TEXTURE;
    q_->BackSlot = 20;
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, fetch));
    EmitFetchCoordinateFix(c_.get(), &x, q_, &cur_, 0, 1);
    auto code = Written(0);
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(GetPsField(code[1], PS_DST_SEL), PS_DSTSEL_FETCH + 11);
    EXPECT_EQ(GetPsField(code[1], PS_FIXED_SLOT_FETCH), 1u);
    EXPECT_EQ(GetPsField(code[1], PS_SRC0_SWIZZLE) & 0x3C, 0u); // G and R slots read B
    EXPECT_EQ(cur_.Fetches[0], 1u);

    cur_.Cursor[0] = phases_[0].data();
    cur_.Instructions[0] = 0;
    cur_.Fetches[0] = 0;
    // The next phase already receives one carry: the coordinate's own result.
    AppendCarryRecord(q_, 1, 13, D3DSPR_TEXTURE, 13, D3DSPR_TEXTURE, 0);
    ASSERT_TRUE(EmitLinkInstruction(q_, &cur_, 0, fetch));
    EmitFetchCoordinateFix(c_.get(), &x, q_, &cur_, 0, 0);
    code = Written(0);
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(GetPsField(code[1], PS_PASS_THROUGH), 1u);
    EXPECT_EQ(GetPsField(code[1], PS_WRITE_MASK), static_cast<uint32_t>(PS_MASK_B));
    EXPECT_EQ(GetPsField(code[1], PS_SRC0_SWIZZLE), 0u);
    const auto next = Written(1);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(q_->CarryCount[1], 2u);
    const uint32_t c = GetPsField(next[1], PS_DST_SEL);
    for (const float b : {0.25f, 0.5f, 0.75f}) {
        psp::Machine m = Machine();
        m.Texture[0] = {0, 0.5f, 0, 0};
        m.Texture[1] = {0, 0, b, 0};
        std::string error;
        ASSERT_TRUE(psp::RunPsProgram(next.data(), 2, &m, &error)) << error;
        EXPECT_EQ(m.Temp[c][0], 0.5f - b >= 0 ? 1.0f : 0.0f) << b;
    }
    uint32_t kind = 0, location = 0, cls = 0;
    ASSERT_EQ(LookupShaderRegister(q_, D3DSPR_TEXTURE, 13, &kind, &location, &cls, 1), 1u);
    EXPECT_EQ(kind, static_cast<uint32_t>(PS_KIND_TEMP));
    EXPECT_EQ(location, c);
}

} // namespace
} // namespace orx_test
