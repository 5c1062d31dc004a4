// The optimiser's power shortcut, proved on the program-mode interpreter: a pow sequence whose exponent
// constant is 1.0 or 2.0 becomes one instruction computing |x| or x * x within a stated tolerance (the
// sequence's log2/exp2 round trip is not exact); every refused sequence leaves the words unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/shader/ps_opt_harness.h"

namespace orx_test::ps_opt_patterns_test {
namespace {

using opt::Program;

// The relative error allowed between exp2(e * log2|x|) and its shortcut (a few float ulps of log2 and exp2).
constexpr float kPowTolerance = 1e-5f;

// Only the low four bits of the number fit the select; bit 4 goes into the separate temp-high
// field. For register 17 this returns the select of temporary 1, and the caller must also pass 17
// >> 4 = 1.
constexpr uint32_t T(uint32_t n) {
    return PS_SEL_TEMP | (n & 0xF);
}
constexpr uint32_t kRgb = PS_MASK_R | PS_MASK_G | PS_MASK_B;
// Two bits per slot, with the slots of B, G, R and A from bit 0 upwards. The colour slots pass
// straight through and the A slot repeats B, which changes no result because the multiply writes
// RGB only. The pattern still depends on the whole swizzle: with the identity in its place the
// sequence is refused, as a case below shows.
constexpr uint32_t kMulSwizzle = PS_CHANNEL_B | PS_CHANNEL_G << 2 | PS_CHANNEL_R << 4 | PS_CHANNEL_B << 6;
constexpr uint32_t Broadcast(uint32_t ch) {
    return ch | ch << 2 | ch << 4 | ch << 6;
}

// Builds on the default words, so a field that is not set here or by a later helper keeps its
// default. The destination number is split over two fields: 17 becomes 1 in PS_DST_SEL and 1 in
// PS_DST_TEMP_HIGH.
NATIVE_PS_INSTR Instr(uint32_t op, uint32_t dstTemp, uint32_t mask) {
    NATIVE_PS_INSTR i{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(i, PS_OPCODE, op);
    SetPsField(i, PS_DST_SEL, dstTemp & 0xF);
    SetPsField(i, PS_DST_TEMP_HIGH, dstTemp >> 4);
    SetPsField(i, PS_WRITE_MASK, mask);
    return i;
}
void Source(NATIVE_PS_INSTR& i, uint32_t k, uint32_t sel, uint32_t high, uint32_t swizzle) {
    SetPsField(i, PS_SRC_SEL[k], sel);
    SetPsField(i, PS_SRC_TEMP_HIGH[k], high);
    SetPsField(i, PS_SRC_SWIZZLE[k], swizzle);
}
// One channel of r is read and written back in place, r.ch = op(r.ch), so RGB takes three of
// these. The channel code serves both as the bit number of the write mask and, broadcast, as the
// source swizzle.
NATIVE_PS_INSTR Scalar(uint32_t op, uint32_t r, uint32_t channel) {
    NATIVE_PS_INSTR i = Instr(op, r, 1u << channel);
    Source(i, 0, T(r), r >> 4, Broadcast(channel));
    SetPsField(i, PS_SRC0_FORMAT, 0); // the scalar functions read formats 0 and 1 only
    return i;
}

// Which constant channel the multiply broadcasts. The tables below accept kAllB with the bits
// DRAW_POW_HALF and DRAW_POW_DOUBLE against the slot of c0, and kAllR with DRAW_POW_SECOND against
// the slot of c1.
enum Form { kAllB, kAllR };

struct PowSpec {
    uint32_t Reg = 1;
    uint32_t Slot = 3;
    Form Shape = kAllB;
};

// v0 into r; the seven-instruction pow of r by constant slot `Slot` (c.z broadcast or c.x broadcast); r into
// the colour. With `gap`, a removed instruction sits between the logarithms and the multiply.
Program PowProgram(const PowSpec& s, bool gap = false) {
    // Indices without the gap: 0 the load, 1 to 3 the logarithms of R, G and B, 4 the multiply, 5
    // to 7 the exponentials, 8 the final move. The refused cases edit instructions by these
    // numbers, so a change of the layout has to be carried over to them.
    Program p;
    p.Phases = 1;
    std::vector<NATIVE_PS_INSTR> code;
    NATIVE_PS_INSTR load = Instr(NPS_MOV, s.Reg, 0xF);
    Source(load, 0, PS_SEL_INPUT, 0, PS_SWIZZLE_IDENTITY);
    code.push_back(load);
    const uint32_t order[3] = {PS_CHANNEL_R, PS_CHANNEL_G, PS_CHANNEL_B};
    for (uint32_t ch : order)
        code.push_back(Scalar(NPS_LOG, s.Reg, ch));
    if (gap)
        code.push_back(Instr(NPS_REMOVED, 5, 0xF));
    // The middle of exp2(e * log2|x|): for x = -3 and e = 2 the logarithm gives about 1.585, the
    // product 3.17 and the exponential 9. Only RGB is written, so the alpha loaded from v0 reaches
    // the colour unchanged.
    NATIVE_PS_INSTR mul = Instr(NPS_MUL, s.Reg, kRgb);
    Source(mul, 0, T(s.Reg), s.Reg >> 4, kMulSwizzle);
    Source(mul, 1, PS_SEL_CONSTANT | s.Slot, 0, Broadcast(s.Shape == kAllB ? PS_CHANNEL_B : PS_CHANNEL_R));
    code.push_back(mul);
    for (uint32_t ch : order)
        code.push_back(Scalar(NPS_EXP, s.Reg, ch));
    NATIVE_PS_INSTR out = Instr(NPS_MOV, 0, 0xF);
    Source(out, 0, T(s.Reg), s.Reg >> 4, PS_SWIZZLE_IDENTITY);
    code.push_back(out);
    for (size_t j = 0; j < code.size(); ++j)
        p.Code[0][j] = code[j];
    p.Count[0] = static_cast<uint16_t>(code.size());
    return p;
}

// Inputs of seed `seed` with the exponent `e` in the z and x channels of every constant slot, and the bases
// in v0 made of both signs.
opt::Inputs PowInputs(uint32_t seed, float e) {
    opt::Inputs in = opt::MakeInputs(seed);
    for (uint32_t s = 0; s < opt::kConstSlots; ++s) {
        // A slot is four 32-bit words in the order z, y, x, w. Words 0 and 2 get the exponent, so
        // the z form and the x form both read it, while y and w keep their seeded values.
        uint32_t w[4];
        std::memcpy(w, in.Image + 16 * s, 16);
        w[0] = FloatToPsFloat24(e); // z
        w[2] = FloatToPsFloat24(e); // x
        std::memcpy(in.Image + 16 * s, w, 16);
    }
    // Odd seeds flip x, y is made negative or zero and z positive or zero, so the runs hold bases
    // for which |x| and x differ.
    const float sign = (seed & 1) != 0 ? -1.0f : 1.0f;
    in.Input[0] = {sign * in.Input[0][0], -std::fabs(in.Input[0][1]), std::fabs(in.Input[0][2]), in.Input[0][3]};
    return in;
}

// The colours of `before` and `after` agree within the tolerance on eight inputs, and equal |v0|^e.
void ExpectSamePower(const Program& before, const Program& after, float e) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        const opt::Inputs in = PowInputs(seed, e);
        opt::Outputs a, b;
        std::string error;
        ASSERT_TRUE(opt::Run(before, in, &a, &error)) << error;
        ASSERT_TRUE(opt::Run(after, in, &b, &error)) << error << "\n" << opt::Listing(after);
        for (uint32_t c = 0; c < 3; ++c) {
            const float want = std::pow(std::fabs(in.Input[0][c]), e);
            // The bound is relative above 1 and absolute below it: a wanted 100 allows 0.001, a
            // wanted 0.01 still allows 0.00001. Without the floor at 1, values near 0 would leave
            // hardly any room for rounding.
            EXPECT_NEAR(b.Color[c], want, kPowTolerance * std::max(1.0f, want)) << "seed " << seed << " channel " << c;
            EXPECT_NEAR(b.Color[c], a.Color[c], kPowTolerance * std::max(1.0f, std::fabs(a.Color[c])))
                << "seed " << seed << " channel " << c;
        }
        EXPECT_EQ(b.Color[3], a.Color[3]) << "seed " << seed;
    }
    // The second argument is false because the shortcut pass marks instructions NPS_REMOVED in
    // place and does not close the gaps.
    EXPECT_TRUE(opt::CheckStructure(after, false).empty()) << opt::CheckStructure(after, false);
}

uint32_t LiveCount(const Program& p) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < p.Count[0]; ++j)
        n += GetPsField(p.Code[0][j], PS_OPCODE) != NPS_REMOVED ? 1 : 0;
    return n;
}
// The live instruction before the final colour move.
const NATIVE_PS_INSTR& Shortcut(const Program& p) {
    // Relies on removed instructions keeping their places: the count is then still 9, or 10 with
    // the gap, and the place before the last is that of the B exponential, which the pass turns
    // into the shortcut.
    return p.Code[0][p.Count[0] - 2];
}

TEST(PowSequenceShortcut, ExponentsOneAndTwoBecomeOneInstruction) {
    // The pass is not given the constant's value. It goes by `Bits`, so a row has to name the
    // `Exponent` those bits promise, which is then written into the constant slots when the
    // programs run.
    struct Row {
        const char* Name;
        PowSpec Spec;
        bool Gap;
        uint32_t Bits;
        float Exponent;
        uint32_t Op; // what the last exponential becomes
    };
    const Row rows[] = {
        {"exponent 1 from c0.z: |x|", {1, 3, kAllB}, false, DRAW_POW_HALF, 1.0f, NPS_CMP},
        {"exponent 2 from c0.z: x * x", {1, 3, kAllB}, false, DRAW_POW_DOUBLE, 2.0f, NPS_MUL},
        {"exponent 1 from c1.x: |x|", {2, 5, kAllR}, false, DRAW_POW_SECOND, 1.0f, NPS_CMP},
        {"exponent 1 wins over 2", {1, 3, kAllB}, false, DRAW_POW_HALF | DRAW_POW_DOUBLE, 1.0f, NPS_CMP},
        {"a base above temporary 15", {17, 3, kAllB}, false, DRAW_POW_DOUBLE, 2.0f, NPS_MUL},
        {"a removed instruction inside", {1, 3, kAllB}, true, DRAW_POW_HALF, 1.0f, NPS_CMP},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const Program before = PowProgram(r.Spec, r.Gap);
        auto after = std::make_unique<Program>(before);
        // c0 takes slot 3, c1 slot 5.
        EXPECT_EQ(SimplifyPowSequence(after->Code[0], after->Count[0], r.Bits, 3, 5), 1u);
        EXPECT_EQ(LiveCount(*after), 3u);
        const NATIVE_PS_INSTR& s = Shortcut(*after);
        EXPECT_EQ(GetPsField(s, PS_OPCODE), r.Op);
        EXPECT_EQ(GetPsField(s, PS_WRITE_MASK), kRgb);
        // The link's counts follow the new instruction: three channels read per source, three written.
        EXPECT_EQ(GetPsField(s, PS_SRC1_CHANNEL_COUNT), 3u);
        // The absolute value is built from CMP, with three operands, and the square from MUL, with
        // two; the unused third position must then count 0 channels.
        EXPECT_EQ(GetPsField(s, PS_SRC2_CHANNEL_COUNT), r.Op == NPS_CMP ? 3u : 0u);
        EXPECT_EQ(GetPsField(s, PS_WRITTEN_COUNT), 3u);
        ExpectSamePower(before, *after, r.Exponent);
    }
}

TEST(PowSequenceShortcut, RefusedSequencesStayUnchanged) {
    // Spec.Slot is what the multiply reads, SlotC0 and SlotC1 are what the pass is told. `Spoil`
    // is null or edits the finished program before it is copied.
    struct Row {
        const char* Name;
        PowSpec Spec;
        uint32_t Bits;
        uint32_t SlotC0, SlotC1;
        void (*Spoil)(Program&);
    };
    const Row rows[] = {
        // Slot 0 holds the fog colour: a multiply by it is no power of c0.
        {"the multiply reads slot 0 while c0 sits in slot 3", {1, 0, kAllB}, DRAW_POW_HALF, 3, 5, nullptr},
        {"c0 has no slot", {1, 3, kAllB}, DRAW_POW_HALF, PS_CONST_SLOT_NONE, 5, nullptr},
        {"all-B form with only the second-pattern bit", {1, 3, kAllB}, DRAW_POW_SECOND, 3, 3, nullptr},
        {"all-R form with the first-pattern bits", {1, 5, kAllR}, DRAW_POW_HALF | DRAW_POW_DOUBLE, 5, 5, nullptr},
        {"no shortcut bit", {1, 3, kAllB}, 0, 3, 5, nullptr},
        {"a saturated logarithm",
         {1, 3, kAllB},
         DRAW_POW_HALF,
         3,
         5,
         [](Program& p) { SetPsField(p.Code[0][2], PS_SATURATE, 3); }},
        {"an exponential of another register",
         {1, 3, kAllB},
         DRAW_POW_HALF,
         3,
         5,
         [](Program& p) { SetPsField(p.Code[0][6], PS_SRC0_SEL, T(4)); }},
        {"a doubled multiply",
         {1, 3, kAllB},
         DRAW_POW_HALF,
         3,
         5,
         [](Program& p) { SetPsField(p.Code[0][4], PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1); }},
        {"a multiply source with another swizzle",
         {1, 3, kAllB},
         DRAW_POW_HALF,
         3,
         5,
         [](Program& p) { SetPsField(p.Code[0][4], PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY); }},
        {"the sequence cut short",
         {1, 3, kAllB},
         DRAW_POW_HALF,
         3,
         5,
         [](Program& p) {
             // Drops the B exponential by pulling the final move over it, so the sequence ends
             // after the exponentials of R and G.
             p.Code[0][7] = p.Code[0][8];
             p.Count[0] = 8;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        Program before = PowProgram(r.Spec);
        if (r.Spoil != nullptr)
            r.Spoil(before);
        auto after = std::make_unique<Program>(before);
        EXPECT_EQ(SimplifyPowSequence(after->Code[0], after->Count[0], r.Bits, r.SlotC0, r.SlotC1), 0u);
        EXPECT_EQ(std::memcmp(after.get(), &before, sizeof before), 0) << opt::Listing(*after);
        EXPECT_TRUE(opt::Equivalent(before, *after, 4).empty());
        EXPECT_TRUE(opt::CheckStructure(before, false).empty()) << opt::CheckStructure(before, false);
    }
}

// The optimiser passes the native slots of c0 and c1 from the constant map: a sequence over c0's slot is
// rewritten, the same sequence over slot 0 (where a driver constant sits) is not.
TEST(PowSequenceShortcut, TheOptimiserTakesTheSlotsFromTheConstantMap) {
    for (uint32_t slot : {2u, 0u}) {
        SCOPED_TRACE(slot);
        // `hal` keeps a plain pointer into this vector, so it has to stay alive and keep its size
        // until the optimiser has run.
        std::vector<uint32_t> settings(DRIVER_SETTINGS_WORDS, 0);
        settings[DS_VKTDW_PPS_PostOptimization] = 1;
        auto hal = std::make_unique<HAL_CONTEXT>();
        auto c = std::make_unique<CONTEXT_3D>();
        auto state = std::make_unique<PS_COMPILE_STATE>();
        auto draw = std::make_unique<SHADER_SUPPORT>();
        hal->Settings = settings.data();
        c->owner = hal.get();
        c->shaderSupport = draw.get();
        draw->powShortcutWord = DRAW_POW_DOUBLE;
        state->Flags = 1u << 11; // the first power pattern
        PS_CONST_ENTRY& c0 = state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + 0];
        c0.Flags = PS_CONST_ENTRY_ALLOCATED;
        c0.Slot = 2;
        const Program before = PowProgram({1, slot, kAllB});
        auto after = std::make_unique<Program>(before);
        PS_LINK_CURSORS cur{};
        cur.Cursor[0] = after->Code[0] + after->Count[0];
        cur.End[0] = after->Code[0] + opt::kPhaseRoom;
        cur.Instructions[0] = after->Count[0];
        EXPECT_EQ(OptimizeNativePixelProgram(c.get(), state.get(), &cur), 0u);
        after->Count[0] = cur.Instructions[0];
        if (slot == 2) {
            // Load, shortcut and final move: the whole optimiser also closes the gaps, so the
            // count itself falls from 9 to 3.
            EXPECT_EQ(after->Count[0], 3u) << opt::Listing(*after);
            ExpectSamePower(before, *after, 2.0f);
        } else {
            EXPECT_EQ(after->Count[0], before.Count[0]) << opt::Listing(*after);
            EXPECT_TRUE(opt::Equivalent(before, *after, 4).empty());
        }
    }
}

// ---- the recognised shader's patterns: c1 = (2, -1, 1) in slot 4, c2.x = 0.5 in slot 6

constexpr uint32_t kSlotC1 = 4, kSlotC2 = 6;

opt::Inputs KnownInputs(uint32_t seed) {
    opt::Inputs in = opt::MakeInputs(seed);
    // Writes one word of a slot at byte 16 * slot + 4 * word; word 2 of slot 4 lies at byte 72.
    // Channels not written here keep seeded values, so a rewrite that relied on the wrong channel
    // would change the colours.
    auto put = [&](uint32_t slot, uint32_t word, float v) {
        const uint32_t w = FloatToPsFloat24(v);
        std::memcpy(in.Image + 16 * slot + 4 * word, &w, 4);
    };
    // Words of a slot in the float format: z, y, x, w.
    put(kSlotC1, 2, 2.0f);
    put(kSlotC1, 1, -1.0f);
    put(kSlotC1, 0, 1.0f);
    put(kSlotC2, 2, 0.5f);
    const float sign = (seed & 1) != 0 ? -1.0f : 1.0f;
    in.Input[0] = {sign * in.Input[0][0], -std::fabs(in.Input[0][1]), in.Input[0][2], in.Input[0][3]};
    return in;
}

// v0 into r1, `body`, then r2 into the colour.
Program KnownProgram(std::initializer_list<NATIVE_PS_INSTR> body) {
    // The body starts at index 2, behind the load of r1 and the copy into r2. The test's table
    // uses these indices, so 4 is the third instruction of the body.
    Program p;
    p.Phases = 1;
    uint32_t j = 0;
    NATIVE_PS_INSTR load = Instr(NPS_MOV, 1, 0xF);
    Source(load, 0, PS_SEL_INPUT, 0, PS_SWIZZLE_IDENTITY);
    p.Code[0][j++] = load;
    // Gives r2 a value in every channel, so a body that writes r2.x only still leaves a defined
    // colour.
    NATIVE_PS_INSTR init = Instr(NPS_MOV, 2, 0xF);
    Source(init, 0, T(1), 0, PS_SWIZZLE_IDENTITY);
    p.Code[0][j++] = init;
    for (const NATIVE_PS_INSTR& i : body)
        p.Code[0][j++] = i;
    NATIVE_PS_INSTR out = Instr(NPS_MOV, 0, 0xF);
    Source(out, 0, T(2), 0, PS_SWIZZLE_IDENTITY);
    p.Code[0][j++] = out;
    p.Count[0] = static_cast<uint16_t>(j);
    return p;
}

// r2 = c1.x * t1 + c1.y, that is 2t - 1, which equals a doubled move of t with a bias of one half:
// t = 0.75 gives 1.5 - 1 = 0.5 and (0.75 - 0.5) * 2 = 0.5.
NATIVE_PS_INSTR DoubledBias() {
    NATIVE_PS_INSTR i = Instr(NPS_MAD, 2, 0xF);
    Source(i, 0, PS_SEL_CONSTANT | kSlotC1, 0, Broadcast(PS_CHANNEL_R));
    Source(i, 1, PS_SEL_TEXTURE | 1, 0, 0x1B); // t1.wzyx
    Source(i, 2, PS_SEL_CONSTANT | kSlotC1, 0, Broadcast(PS_CHANNEL_G));
    return i;
}
// r2 = c2.x * r1 with c2.x = 0.5. A result shift combines with the halving: with code 1, times 2,
// the two cancel and a plain move is left.
NATIVE_PS_INSTR Halving(uint32_t shift = 0, uint32_t saturate = 0) {
    NATIVE_PS_INSTR i = Instr(NPS_MUL, 2, 0xF);
    Source(i, 0, PS_SEL_CONSTANT | kSlotC2, 0, Broadcast(PS_CHANNEL_R));
    Source(i, 1, T(1), 0, PS_SWIZZLE_IDENTITY);
    SetPsField(i, PS_DST_SHIFT, shift);
    SetPsField(i, PS_SATURATE, saturate);
    return i;
}
// Multiplies the logarithm by c1.z = 1, which makes the sequence around it a power of 1, so |x|.
// Channel R would read c1.x = 2 and make a square, which the table expects to stay.
NATIVE_PS_INSTR UnitMul(uint32_t channel = PS_CHANNEL_B) {
    NATIVE_PS_INSTR i = Instr(NPS_MUL, 2, PS_MASK_R);
    Source(i, 0, T(2), 0, Broadcast(PS_CHANNEL_R));
    Source(i, 1, PS_SEL_CONSTANT | kSlotC1, 0, Broadcast(channel));
    return i;
}
NATIVE_PS_INSTR WithField(NATIVE_PS_INSTR i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
    return i;
}

TEST(KnownShaderPatterns, RewritesAndRefusals) {
    // Result-shift codes are three-bit signed powers of two: 7 is -1, 5 is -3 and 1 is +1.
    constexpr uint32_t kDivideBy2 = 7, kDivideBy8 = 5, kTimes2 = 1;
    struct Row {
        const char* Name;
        Program Before;
        uint32_t Rewritten; // instruction index that changes, or kNone
        uint32_t Op;        // its new opcode
        uint32_t Live;      // live instructions after
        float Tolerance;    // 0: exact
    };
    constexpr uint32_t kNone = 99;
    // The log2/exp2 round trip of a power of 1, relative.
    const Row rows[] = {
        {"c1.x * t + c1.y becomes a biased doubled move", KnownProgram({DoubledBias()}), 2, NPS_MOV, 4, 0},
        {"a modified source stays", KnownProgram({WithField(DoubledBias(), PS_SRC2_MOD, PS_MOD_NEGATE)}), kNone, 0, 4,
         0},
        {"a temporary in place of t stays", KnownProgram({WithField(DoubledBias(), PS_SRC1_SEL, T(1))}), kNone, 0, 4,
         0},
        {"c2.x * y becomes a halving move", KnownProgram({Halving()}), 2, NPS_MOV, 4, 0},
        {"a doubled saturated product becomes a saturated move", KnownProgram({Halving(kTimes2, 3)}), 2, NPS_MOV, 4, 0},
        {"a product already divided by 8 stays", KnownProgram({Halving(kDivideBy8)}), kNone, 0, 4, 0},
        {"a negated saturated product stays", KnownProgram({WithField(Halving(kDivideBy2, 3), PS_NEGATE_RESULT, 1)}),
         kNone, 0, 4, 0},
        {"log, multiply by c1.z, exp becomes |x|",
         KnownProgram({Scalar(NPS_LOG, 2, PS_CHANNEL_R), UnitMul(), Scalar(NPS_EXP, 2, PS_CHANNEL_R)}), 4, NPS_CMP, 4,
         kPowTolerance},
        {"a multiply by c1.x stays",
         KnownProgram({Scalar(NPS_LOG, 2, PS_CHANNEL_R), UnitMul(PS_CHANNEL_R), Scalar(NPS_EXP, 2, PS_CHANNEL_R)}),
         kNone, 0, 6, 0},
    };
    auto state = std::make_unique<PS_COMPILE_STATE>();
    state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + 1] = {kSlotC1, 0, PS_CONST_ENTRY_ALLOCATED};
    state->ConstLayout.Entries[PS_DRIVER_CONSTANTS + 2] = {kSlotC2, 0, PS_CONST_ENTRY_ALLOCATED};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        auto after = std::make_unique<Program>(r.Before);
        SimplifyKnownShaderPatterns(state.get(), after->Code[0], after->Count[0]);
        EXPECT_EQ(LiveCount(*after), r.Live) << opt::Listing(*after);
        // A refused row must leave each word of the program as it was; a rewritten one shows its
        // new opcode at the index given in the row.
        if (r.Rewritten == kNone)
            EXPECT_EQ(std::memcmp(after.get(), &r.Before, sizeof r.Before), 0) << opt::Listing(*after);
        else
            EXPECT_EQ(GetPsField(after->Code[0][r.Rewritten], PS_OPCODE), r.Op) << opt::Listing(*after);
        EXPECT_TRUE(opt::CheckStructure(*after, false).empty()) << opt::CheckStructure(*after, false);
        for (uint32_t seed = 0; seed < 8; ++seed) {
            const opt::Inputs in = KnownInputs(seed);
            opt::Outputs a, b;
            std::string error;
            ASSERT_TRUE(opt::Run(r.Before, in, &a, &error)) << error;
            ASSERT_TRUE(opt::Run(*after, in, &b, &error)) << error << "\n" << opt::Listing(*after);
            for (uint32_t c = 0; c < 4; ++c)
                if (r.Tolerance == 0)
                    EXPECT_EQ(b.Color[c], a.Color[c]) << "seed " << seed << " channel " << c;
                else
                    EXPECT_NEAR(b.Color[c], a.Color[c], r.Tolerance * std::max(1.0f, std::fabs(a.Color[c])))
                        << "seed " << seed << " channel " << c;
        }
    }
    // Without the constants' slots nothing is rewritten.
    auto none = std::make_unique<PS_COMPILE_STATE>();
    // The same two shapes as in the accepted rows, at indices 2 and 3, with a state in which
    // neither constant has a slot.
    auto after = std::make_unique<Program>(KnownProgram({DoubledBias(), Halving()}));
    SimplifyKnownShaderPatterns(none.get(), after->Code[0], after->Count[0]);
    EXPECT_EQ(GetPsField(after->Code[0][2], PS_OPCODE), NPS_MAD);
    EXPECT_EQ(GetPsField(after->Code[0][3], PS_OPCODE), NPS_MUL);
}

} // namespace
} // namespace orx_test::ps_opt_patterns_test
