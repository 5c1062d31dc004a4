// The passes over a pixel program's records: one before/after fixture per pass, and a random-program
// equivalence test that runs every list on the record interpreter before and after each single pass and
// after all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test::ps_passes_test {
namespace {

using namespace orx_test::ps;

// ---- building records the way the encoders lay them out

struct D {
    uint32_t Kind;
    uint32_t Number;
    // Any subset of the letters in any order. Rec walks the string to its terminator and sets one
    // bit per letter, so "xy" and "yx" give the same mask and an empty string writes no channel.
    const char* Mask = "xyzw";
};
struct S {
    // 0xFFFF marks an absent operand. Rec skips such a slot, so its native fields keep the default
    // words and its source flags stay clear.
    uint32_t Kind = 0xFFFF; // none
    uint32_t Number = 0;
    // Must hold at least four letters: Rec reads positions 0 to 3 without looking for the end of
    // the string.
    const char* Swizzle = "xyzw";
    uint32_t Modifier = 0; // native modifier bits: 1 negate, 2 bias, 4 complement
};
// Fills slot 1 of the ADD records, whose two addends sit in slots 0 and 2. Slots missing at the
// end of a source list need no kNone, because a defaulted S has the same absent kind.
constexpr S kNone{};

uint32_t Component(char c) {
    // Any letter other than x, y or z maps to 3, so a mistyped mask or swizzle letter silently
    // becomes w.
    return c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
}

// Gives the native selector of a source. Only temporaries and literals carry their number in it;
// for inputs, constants and textures the number lives in Src[k].Number alone. That is why the
// expected listings below show c0 for Cst(5) and t0 for Tex(2).
uint32_t SelectOf(uint32_t kind, uint32_t number) {
    switch (kind) {
        case PS_KIND_TEMP:
            // The selector has room for the low four bits; Rec stores the rest in the
            // PS_SRC_TEMP_HIGH field. Temporary 18 becomes selector number 2 with high part 1.
            return PS_SEL_TEMP | (number & 0xF);
        case PS_KIND_INPUT:
            return PS_SEL_INPUT;
        case PS_KIND_CONSTANT:
        case PS_KIND_DRIVER_CONSTANT:
            return PS_SEL_CONSTANT;
        case PS_KIND_LITERAL:
            return number;
        default:
            return PS_SEL_TEXTURE;
    }
}

// Builds one record by writing every operand twice from the same arguments: into the native
// instruction words, which the listings are made from, and into the Kind and Number fields beside
// them. An edit that changes one side must change the other, or the two descriptions of the
// operand disagree.
SHADER_IR_RECORD Rec(uint32_t op, D dst, std::array<S, 3> src, uint32_t phase = 0) {
    SHADER_IR_RECORD r{};
    // Starts from the default words, so that fields not set below, such as those of skipped
    // sources, still hold their defaults instead of zero.
    r.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(r.Instr, PS_OPCODE, op);
    uint32_t mask = 0;
    for (const char* m = dst.Mask; *m != 0; ++m)
        mask |= 1u << PS_COMPONENT_CHANNEL[Component(*m)];
    SetPsField(r.Instr, PS_WRITE_MASK, mask);
    r.DstKind = static_cast<uint16_t>(dst.Kind);
    r.DstNumber = static_cast<uint16_t>(dst.Number);
    r.DstClass = 3;
    // Only a temporary puts its number in the native destination. Colour outputs and fetch slots
    // get one fixed selector each, so fetch slots 2 and 3 both list as fetch0. A driver texture
    // destination matches no branch and is told apart by DstKind alone.
    if (dst.Kind == PS_KIND_TEMP) {
        SetPsField(r.Instr, PS_DST_SEL, dst.Number & 0xF);
        SetPsField(r.Instr, PS_DST_TEMP_HIGH, dst.Number >> 4);
    } else if (dst.Kind == PS_KIND_COLOR_OUT) {
        SetPsField(r.Instr, PS_DST_SEL, PS_DSTSEL_COLOR);
    } else if (dst.Kind == PS_KIND_FETCH_SLOT) {
        SetPsField(r.Instr, PS_DST_SEL, PS_DSTSEL_FETCH);
    }
    // Assigns the flags rather than adding to them, so it has to come before the loop, which ORs
    // in the bits of each source.
    r.Flags = PS_IR_DST | (phase & PS_IR_PHASE_MASK);
    for (uint32_t k = 0; k < 3; ++k) {
        if (src[k].Kind == 0xFFFF)
            continue;
        r.Src[k].Kind = static_cast<uint16_t>(src[k].Kind);
        r.Src[k].Number = static_cast<uint16_t>(src[k].Number);
        r.SrcClass[k] = src[k].Kind == PS_KIND_INPUT ? 2 : (src[k].Kind == PS_KIND_CONSTANT ? 0 : 3);
        SetPsField(r.Instr, PS_SRC_SEL[k], SelectOf(src[k].Kind, src[k].Number));
        SetPsField(r.Instr, PS_SRC_TEMP_HIGH[k], src[k].Kind == PS_KIND_TEMP ? src[k].Number >> 4 : 0);
        SetPsField(r.Instr, PS_SRC_MOD[k], src[k].Modifier);
        // Both the position and the letter go through PS_COMPONENT_CHANNEL, since native channel
        // order is not xyzw order. The listings print a swizzle in blue, green, red, alpha order:
        // "yxzw" appears as brga, because blue takes b, green takes r, red takes g and alpha takes
        // a.
        uint32_t swizzle = 0;
        for (uint32_t c = 0; c < 4; ++c)
            swizzle |= static_cast<uint32_t>(PS_COMPONENT_CHANNEL[Component(src[k].Swizzle[c])])
                       << (2 * PS_COMPONENT_CHANNEL[c]);
        SetPsField(r.Instr, PS_SRC_SWIZZLE[k], swizzle);
        r.Flags |= PS_IR_SRC0 << k;
        // This flag covers the whole record, whichever slot holds the constant; the texture flag
        // below is shifted by k and so belongs to one slot.
        if (src[k].Kind == PS_KIND_CONSTANT || src[k].Kind == PS_KIND_DRIVER_CONSTANT)
            r.Flags |= PS_IR_READS_CONSTANT;
        if (src[k].Kind == PS_KIND_TEXTURE)
            r.Flags |= PS_IR_SRC0_TEXTURE << k;
    }
    return r;
}

S Tmp(uint32_t n, const char* swz = "xyzw", uint32_t mod = 0) {
    return S{PS_KIND_TEMP, n, swz, mod};
}
S In(uint32_t n, const char* swz = "xyzw") {
    return S{PS_KIND_INPUT, n, swz, 0};
}
S Cst(uint32_t n, const char* swz = "xyzw", uint32_t mod = 0) {
    return S{PS_KIND_CONSTANT, n, swz, mod};
}
S Tex(uint32_t n, const char* swz = "xyzw") {
    return S{PS_KIND_TEXTURE, n, swz, 0};
}
D Rt(uint32_t n, const char* mask = "xyzw") {
    return D{PS_KIND_TEMP, n, mask};
}
D OC(uint32_t n, const char* mask = "xyzw") {
    return D{PS_KIND_COLOR_OUT, n, mask};
}

using Records = std::vector<SHADER_IR_RECORD>;
using Pass = void (*)(HAL_CONTEXT*, PS_COMPILE_STATE*, SHADER_IR_RECORD*, SHADER_IR_RECORD*);

// A compile state for the passes alone: the record count and N.
struct PassState {
    std::unique_ptr<PS_COMPILE_STATE> State = std::make_unique<PS_COMPILE_STATE>();
    explicit PassState(uint32_t temps = 32) {
        std::memset(State.get(), 0, sizeof(PS_COMPILE_STATE));
        // The register limit that RenameTemporaries works within. With 4, r1 to r3 are available
        // for renaming and r0 keeps its place.
        State->NativeCount = temps;
    }
};

// Takes the list by value, so the caller's copy remains as the "before" side. The pass edits the
// records in place and reports a shorter program through RecordCount; the vector has no spare room
// promised beyond its size, so a pass must not add records. Supply a state when the test has to
// read what the pass left in it; temps then has no effect, because it sets up only the private
// state.
Records RunPass(Pass pass, Records list, PS_COMPILE_STATE* state = nullptr, uint32_t temps = 32) {
    PassState own(temps);
    PS_COMPILE_STATE* s = state != nullptr ? state : own.State.get();
    s->RecordCount = static_cast<uint16_t>(list.size());
    pass(nullptr, s, list.data(), list.data() + list.size());
    // Cuts off the stale records that remain in the vector behind the new end.
    list.resize(s->RecordCount);
    return list;
}

// Compares well for opcodes, masks, swizzles and temporaries, but the numbers of constants and
// textures do not show in the text. A test that depends on which constant is read has to look at
// Src or run the interpreter.
std::vector<std::string> Text(const Records& list) {
    return NativePsListing(list.data(), static_cast<uint32_t>(list.size()), sizeof(SHADER_IR_RECORD));
}

// ---- before/after fixtures

struct Fixture {
    const char* what;
    Pass pass;
    Records before;
    // Listing lines expected after the pass, compared for equality, so both the number and the
    // order of the remaining records count.
    std::vector<std::string> after;
};

TEST(PsPasses, EachPassRewritesItsEdgeCases) {
    // Two of the cases traced. Merging: the xy half reads c0 unchanged and the zw half reads
    // c0.wzyx, so z takes y and w takes x; in blue, green, red, alpha order that is ggrr. Folding:
    // r1 = r2 * c0 followed by r0 = r1 + c1 becomes r0 = r2 * c0 + c1, listed with c0 twice. The
    // cases that must stay unchanged matter as much: there a later reader, an overwritten operand
    // or the end of the program still needs the value.
    const Fixture fixtures[] = {
        {"an input move propagates into its reader and leaves",
         PropagateInputMoves,
         {Rec(NPS_MOV, Rt(1), {In(0)}), Rec(NPS_ADD, Rt(2), {Tmp(1, "yxzw"), kNone, Cst(0)}),
          Rec(NPS_MOV, OC(0), {Tmp(2)})},
         {"add r2.rgba, v0.brga, c0", "mov oC.rgba, r2"}},
        {"a move into r0 that ends the program stays",
         PropagateInputMoves,
         {Rec(NPS_MOV, Rt(0), {In(0)})},
         {"mov r0.rgba, v0"}},
        {"a reader of channels the move did not write keeps it",
         PropagateInputMoves,
         {Rec(NPS_MOV, Rt(1, "xy"), {In(0)}), Rec(NPS_MOV, Rt(0), {Tmp(1)})},
         {"mov r1.rg, v0", "mov r0.rgba, r1"}},
        {"fetches of the deepest phase leave, the last record stays",
         RemoveDeepestLoads,
         {Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 1}, {Tex(0)}, 1), Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 2}, {Tex(1)}, 0),
          Rec(NPS_MOV, Rt(0), {Tmp(1)}, 1), Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 3}, {Tex(2)}, 1)},
         {"mov fetch0.rgba, t0", "mov r0.rgba, r1", "mov fetch0.rgba, t0"}},
        {"two writes of one register with the same sources merge",
         MergeChannelWrites,
         {Rec(NPS_MUL, Rt(1, "xy"), {Cst(0), Tmp(2)}), Rec(NPS_MUL, Rt(1, "zw"), {Cst(0, "wzyx"), Tmp(2)}),
          Rec(NPS_MOV, Rt(0), {Tmp(1)})},
         {"mul r1.rgba, c0.ggrr, r2", "mov r0.rgba, r1"}},
        {"a product folds into the add that reads it",
         FoldMulIntoAdd,
         {Rec(NPS_MUL, Rt(1), {Tmp(2), Cst(0)}), Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(1)})},
         {"mad r0.rgba, r2, c0, c0"}},
        {"a product whose operand is overwritten first does not fold",
         FoldMulIntoAdd,
         {Rec(NPS_MUL, Rt(1), {Tmp(2), Cst(0)}), Rec(NPS_MOV, Rt(2), {Cst(5)}),
          Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(1)})},
         {"mul r1.rgba, r2, c0", "mov r2.rgba, c0", "add r0.rgba, r1, c0"}},
        {"a product that overwrites its own operand does not fold",
         FoldMulIntoAdd,
         {Rec(NPS_MUL, Rt(1), {Tmp(1), Cst(0)}), Rec(NPS_ADD, Rt(3), {Tmp(1), kNone, Cst(1)}),
          Rec(NPS_MUL, Rt(0), {Cst(2), Tmp(1)})},
         {"mul r1.rgba, r1, c0", "add r3.rgba, r1, c0", "mul r0.rgba, c0, r1"}},
        {"two pair-form writes of R and G merge",
         MergeScalarPairs,
         {Rec(NPS_DP2ADD, Rt(0, "x"), {Cst(0), Cst(1), Cst(2)}), Rec(NPS_DP2ADD, Rt(0, "y"), {Cst(0), Cst(1), Cst(2)}),
          Rec(NPS_MOV, OC(0), {Tmp(0)})},
         {"dp2a r0.rg, c0, c0, c0", "mov oC.rgba, r0"}},
        {"an alpha-only product pairs with the colour product before it",
         PairScalarOps,
         {Rec(NPS_MUL, Rt(1, "xyz"), {Cst(0), Tmp(2)}), Rec(NPS_MUL, Rt(1, "w"), {Tmp(2, "wwww"), Cst(0, "wwww")}),
          Rec(NPS_MOV, Rt(0), {Tmp(1)})},
         {"mul_coissue r1.rgba, c0.bgrg, r2.bgrb", "mov r0.rgba, r1"}},
        {"a texture move propagates into its reader and leaves",
         PropagateTextureMoves,
         {Rec(NPS_MOV, Rt(1), {Tex(0)}), Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(0)})},
         {"add r0.rgba, t0, c0"}},
        {"a program of one record is never shortened",
         PropagateTextureMoves,
         {Rec(NPS_MOV, Rt(1), {Tex(0)})},
         {"mov r1.rgba, t0"}},
        {"a move of a register onto itself leaves",
         PropagateTextureMoves,
         {Rec(NPS_ADD, Rt(0), {Cst(0), kNone, Cst(1)}), Rec(NPS_MOV, Rt(0), {Tmp(0)}), Rec(NPS_MOV, OC(0), {Tmp(0)})},
         {"add r0.rgba, c0, c0", "mov oC.rgba, r0"}},
        {"temporaries are renumbered from the end",
         RenameTemporaries,
         {Rec(NPS_MOV, Rt(7), {Cst(0)}), Rec(NPS_MOV, Rt(9), {Cst(1)}), Rec(NPS_ADD, Rt(0), {Tmp(7), kNone, Tmp(9)})},
         {"mov r1.rgba, c0", "mov r2.rgba, c0", "add r0.rgba, r1, r2"}},
    };
    // Every fixture gets a fresh state from RunPass, so the order of the table has no influence on
    // the results.
    for (const Fixture& f : fixtures)
        EXPECT_EQ(Text(RunPass(f.pass, f.before)), f.after) << f.what;
}

TEST(PsPasses, PassesKeepTheLastRecordFlag) {
    Records list = {Rec(NPS_MOV, Rt(1), {Tex(0)}), Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(0)}),
                    Rec(NPS_MOV, Rt(1), {Tex(1)})};
    // Rec does not set PS_IR_LAST, so the test marks the end of the program by hand.
    list.back().Flags |= PS_IR_LAST;
    // The last record (a dead texture move) is marked but stays; the first leaves.
    const Records out = RunPass(PropagateTextureMoves, list);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out.back().Flags & PS_IR_LAST, 0u);
    // A pass that removes the last record marks the new last one.
    Records loads = {Rec(NPS_MOV, Rt(0), {Cst(0)}, 0), Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 1}, {Tex(0)}, 1),
                     Rec(NPS_MOV, OC(0), {Tmp(0)}, 0)};
    loads.back().Flags |= PS_IR_LAST;
    EXPECT_EQ(RunPass(RemoveDeepestLoads, loads).size(), 2u);
}

TEST(PsPasses, PowerPatternsAreRecognised) {
    // Seven records: a LOG for each of x, y and z, one MUL by the constant under test, then an EXP
    // for each of the three channels. Only the constant's number and swizzle vary, so they alone
    // decide the outcome of a case.
    auto pattern = [](uint32_t constant, const char* swizzle) {
        return Records{
            Rec(NPS_LOG, Rt(1, "x"), {Tmp(1, "xxxx")}), Rec(NPS_LOG, Rt(1, "y"), {Tmp(1, "yyyy")}),
            Rec(NPS_LOG, Rt(1, "z"), {Tmp(1, "zzzz")}), Rec(NPS_MUL, Rt(1, "xyz"), {Tmp(1), Cst(constant, swizzle)}),
            Rec(NPS_EXP, Rt(1, "x"), {Tmp(2, "xxxx")}), Rec(NPS_EXP, Rt(1, "y"), {Tmp(2, "yyyy")}),
            Rec(NPS_EXP, Rt(1, "z"), {Tmp(2, "zzzz")}),
        };
    };
    struct Case {
        Records list;
        uint32_t expected;
    } cases[] = {
        {pattern(0, "zzzz"), 1u},
        {pattern(1, "xxxx"), 2u},
        {pattern(2, "zzzz"), 0u},
        {pattern(0, "xyzw"), 0u},
    };
    for (Case& k : cases) {
        PassState ps;
        // The detector returns a value and so cannot go through RunPass. Its last argument here is
        // null, which leaves RecordCount as the one place the length is given.
        ps.State->RecordCount = static_cast<uint16_t>(k.list.size());
        EXPECT_EQ(DetectPowerPattern(nullptr, ps.State.get(), k.list.data(), nullptr), k.expected);
    }
}

// r1 = 1 / dt2.w and r0 = dt2 * -r1 together are a projected coordinate with its sign flipped. The
// pass turns them into one move of -dt2: the negation moves from the vanished r1 to the texture
// operand, and a bit in slot 2's flags records that the division is now done elsewhere.
TEST(PsPasses, ProjectionDividesMoveToTheTextureUnit) {
    PassState ps;
    const Records before = {
        Rec(NPS_RCP, Rt(1), {S{PS_KIND_DRIVER_TEXTURE, 2, "wwww"}}),
        Rec(NPS_MUL, Rt(0), {S{PS_KIND_DRIVER_TEXTURE, 2}, Tmp(1, "xyzw", PS_MOD_NEGATE)}),
    };
    const Records after = RunPass(RemoveProjectionDivides, before, ps.State.get());
    EXPECT_EQ(Text(after), (std::vector<std::string>{"mov r0.rgba, -t0"}));
    EXPECT_NE(ps.State->TexSlots[2].Flags & 0x2, 0u);
    // Read elsewhere too: the division stays.
    Records shared = before;
    shared.push_back(Rec(NPS_ADD, OC(0), {S{PS_KIND_DRIVER_TEXTURE, 2}, kNone, Tmp(0)}));
    EXPECT_EQ(RunPass(RemoveProjectionDivides, shared).size(), 3u);
}

TEST(PsPasses, LaterPhasesTakeTheWorkBeforeTheirFetches) {
    Records list = {
        Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 1}, {Tex(0)}, 0),
        Rec(NPS_MUL, Rt(2), {Cst(0), Cst(1)}, 0),
        Rec(NPS_ADD, Rt(3), {Tmp(2), kNone, Cst(2)}, 0),
        Rec(NPS_MOV, D{PS_KIND_FETCH_SLOT, 2}, {Tmp(3)}, 1),
        Rec(NPS_MOV, Rt(0), {Tmp(3)}, 1),
    };
    const Records out = RunPass(DeferToLaterPhase, list);
    // The pass is expected to change phase numbers at most, not to drop records, so the indices
    // below match those of the input list.
    ASSERT_EQ(out.size(), 5u);
    // Walking back from the end of phase 1: the fetch notes r3, and the ADD that writes r3 ends the walk.
    EXPECT_EQ(out[4].Flags & PS_IR_PHASE_MASK, 1u);
    EXPECT_EQ(out[3].Flags & PS_IR_PHASE_MASK, 1u);
    EXPECT_EQ(out[2].Flags & PS_IR_PHASE_MASK, 0u);
    // The MUL writes r2, which the ADD in phase 0 reads. Moving it to phase 1 alone would place
    // the value after its reader.
    EXPECT_EQ(out[1].Flags & PS_IR_PHASE_MASK, 0u);
}

// r1.w = c2.x followed by r1.xyz = r1.w * c3 depends on constants only, so the MUL can become a
// move from a driver constant that holds the product.
TEST(PsPasses, ConstantProductBecomesADriverConstantMove) {
    PassState ps;
    const Records before = {
        Rec(NPS_MOV, Rt(1, "w"), {Cst(2, "xxxx")}),
        Rec(NPS_MUL, Rt(1, "xyz"), {Tmp(1, "wwww"), Cst(3)}),
    };
    const Records after = RunPass(MatchConstantProductPattern, before, ps.State.get());
    // The first MOV stays in the list; only the MUL is rewritten.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(GetPsField(after[1].Instr, PS_OPCODE), NPS_MOV);
    EXPECT_EQ(after[1].Src[0].Kind, PS_KIND_DRIVER_CONSTANT);
    EXPECT_EQ(after[1].Src[0].Number, 43u);
    // The move writes all four channels although the MUL wrote three. That is right only because
    // r1.w already held c2.x, and the driver constant carries the same value in w.
    EXPECT_EQ(GetPsField(after[1].Instr, PS_WRITE_MASK), 0xFu);
    EXPECT_NE(ps.State->Flags & PS_STATE_CONSTANT_PRODUCT, 0u);
    // The order matters to whoever fills the driver constant: entry 0 is the MUL's constant, entry
    // 1 the one the MOV read.
    EXPECT_EQ(ps.State->ProductConstants[0], 3u);
    EXPECT_EQ(ps.State->ProductConstants[1], 2u);
}

// At the MAD, r5, r6, r7 and r8 are all live, one more than the three registers available. With N
// = 5 the names are handed out from the end: the ADD gives r9 the name r1 and r8 the name r2; the
// MAD's write frees r1, so r5 takes r1, r6 takes r3 and r7 takes r4.
TEST(PsPasses, RenamingWithEveryRegisterLiveLeavesTheList) {
    // N = 4: r1 to r3 are all the registers; a fourth value live at once leaves no register.
    const Records list = {
        Rec(NPS_MOV, Rt(5), {Cst(0)}),
        Rec(NPS_MOV, Rt(6), {Cst(1)}),
        Rec(NPS_MOV, Rt(7), {Cst(2)}),
        Rec(NPS_MOV, Rt(8), {Cst(3)}),
        Rec(NPS_MAD, Rt(9), {Tmp(5), Tmp(6), Tmp(7)}),
        Rec(NPS_ADD, Rt(0), {Tmp(9), kNone, Tmp(8)}),
    };
    const Records out = RunPass(RenameTemporaries, list, nullptr, 4);
    ASSERT_EQ(out.size(), list.size());
    // Compares bytes rather than listings, so that a pass which gives up halfway and leaves some
    // records renamed is caught too.
    EXPECT_EQ(std::memcmp(out.data(), list.data(), list.size() * sizeof(SHADER_IR_RECORD)), 0);
    // With one more register it fits.
    EXPECT_EQ(Text(RunPass(RenameTemporaries, list, nullptr, 5)),
              (std::vector<std::string>{"mov r1.rgba, c0", "mov r3.rgba, c0", "mov r4.rgba, c0", "mov r2.rgba, c0",
                                        "mad r1.rgba, r1, r3, r4", "add r0.rgba, r1, r2"}));
}

// ---- the random-program equivalence

struct Grammar {
    std::mt19937 rng;
    explicit Grammar(uint32_t seed) : rng(seed) {}
    // Returns 0 to n - 1; n must not be zero. Each call advances the generator, so adding or
    // removing one changes the program that every later choice of the same seed builds.
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

    const char* Mask() {
        static const char* kMasks[] = {"xyzw", "xyzw", "xyzw", "xy", "zw", "x", "y", "w", "xyz", "xz"};
        // The argument has to equal the number of entries in the table. Full masks are repeated to
        // give them three chances in ten; the same scheme is used for the swizzles.
        return kMasks[Pick(10)];
    }
    const char* Swizzle() {
        static const char* kSwizzles[] = {"xyzw", "xyzw", "xyzw", "wwww", "yxzw", "zzzz", "wzyx", "xxyy"};
        return kSwizzles[Pick(8)];
    }
    // Four results in six are temporaries, so the records depend on each other often enough to
    // give the passes work. The range r0 to r5 matches the registers that Program writes at the
    // start, which means no operand reads an unwritten register.
    S Operand() {
        switch (Pick(6)) {
            case 0:
                return In(Pick(2), Swizzle());
            case 1:
                return Cst(Pick(8), Swizzle(), Pick(6) == 0 ? PS_MOD_NEGATE : 0);
            default:
                return Tmp(Pick(6), Swizzle(), Pick(8) == 0 ? PS_MOD_NEGATE : 0);
        }
    }
    Records Program() {
        Records list;
        for (uint32_t t = 0; t < 6; ++t) // every temporary starts written whole
            list.push_back(Rec(NPS_MOV, Rt(t), {Pick(2) ? In(t % 2) : Cst(t)}));
        // Six to fifteen rounds, not records: some rounds add two or three records, so a program
        // has between 13 and 52 including the six opening moves and the final one.
        const uint32_t body = 6 + Pick(10);
        for (uint32_t i = 0; i < body; ++i) {
            const uint32_t dst = Pick(6);
            switch (Pick(9)) {
                case 0:
                    list.push_back(Rec(NPS_MOV, Rt(dst, Mask()), {Operand()}));
                    break;
                case 1:
                    list.push_back(Rec(NPS_ADD, Rt(dst, Mask()), {Operand(), kNone, Operand()}));
                    break;
                case 2: { // a full product and an add that reads it: the fold's pattern
                    // Leaves out r0, which outlives the program. The product register may still
                    // equal dst, in which case the ADD overwrites the product it reads.
                    const uint32_t p = 1 + Pick(5);
                    list.push_back(Rec(NPS_MUL, Rt(p), {Operand(), Operand()}));
                    // In one round of three a move comes between product and add. It may overwrite
                    // an operand of the product or part of the product itself, and in both cases a
                    // careless fold gives a wrong result.
                    if (Pick(3) == 0)
                        list.push_back(Rec(NPS_MOV, Rt(Pick(6), Mask()), {Operand()}));
                    list.push_back(Rec(NPS_ADD, Rt(dst, Mask()), {Tmp(p), kNone, Operand()}));
                    break;
                }
                case 3:
                    list.push_back(Rec(NPS_MAD, Rt(dst, Mask()), {Operand(), Operand(), Operand()}));
                    break;
                case 4:
                    list.push_back(Rec(NPS_DP3, Rt(dst, Mask()), {Operand(), Operand()}));
                    break;
                case 5: { // two halves of one write: the merge's pattern
                    // Both halves share the same operands, which may include dst itself. With dst
                    // 1 and a = r1.xxyy, the zw half reads the y that the xy half just wrote; a
                    // single merged MUL would read the old y, so the pass must not merge there.
                    const S a = Operand(), b = Operand();
                    list.push_back(Rec(NPS_MUL, Rt(dst, "xy"), {a, b}));
                    list.push_back(Rec(NPS_MUL, Rt(dst, "zw"), {a, b}));
                    break;
                }
                case 6: { // a colour write and an alpha-only write of the same opcode: the pairing's pattern
                    list.push_back(Rec(NPS_MUL, Rt(dst, "xyz"), {Operand(), Operand()}));
                    // Keeps the kind and number of the random operands but forces them to read w
                    // without a modifier, the form of the alpha-only product in the pairing
                    // fixture.
                    S a = Operand(), b = Operand();
                    a.Swizzle = b.Swizzle = "wwww";
                    a.Modifier = b.Modifier = 0;
                    list.push_back(Rec(NPS_MUL, Rt(dst, "w"), {a, b}));
                    break;
                }
                case 7: { // pair-form writes of R and G
                    // The three operands are drawn once and used for both records, since the pair
                    // can merge only when the sources are the same.
                    const S a = Operand(), b = Operand(), c = Operand();
                    list.push_back(Rec(NPS_DP2ADD, Rt(dst, "x"), {a, b, c}));
                    list.push_back(Rec(NPS_DP2ADD, Rt(dst, "y"), {a, b, c}));
                    break;
                }
                default:
                    list.push_back(Rec(NPS_MUL, Rt(dst, Mask()), {Operand(), Operand()}));
                    break;
            }
        }
        // Copies a random temporary to the colour output, so that a value outside r0 is also
        // checked at the end. Temporaries that reach neither result may be removed by a pass
        // without a failure.
        list.push_back(Rec(NPS_MOV, OC(0), {Tmp(Pick(6))}));
        return list;
    }
};

psi::Inputs RandomInputs(std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    // Only V and C get random values. A test whose records read a driver constant has to set it
    // itself, as the constant product test does.
    psi::Inputs in{};
    for (auto& v : in.V)
        for (float& x : v)
            x = value(rng);
    for (auto& c : in.C)
        for (float& x : c)
            x = value(rng);
    return in;
}

// r0 and the colour output: what outlives the program.
::testing::AssertionResult SameResult(const Records& a, const Records& b, const psi::Inputs& in) {
    psi::Outputs x, y;
    std::string error;
    // A list that the interpreter cannot run counts as a failure with its message, so a pass that
    // produces an invalid record is not mistaken for one that changed a value.
    if (!psi::RunPsRecords(a.data(), static_cast<uint32_t>(a.size()), in, &x, &error) ||
        !psi::RunPsRecords(b.data(), static_cast<uint32_t>(b.size()), in, &y, &error))
        return ::testing::AssertionFailure() << "interpreter: " << error;
    for (uint32_t k = 0; k < 4; ++k) {
        // The tolerance is absolute near zero and relative for large values: 0.0001 at 0 and 0.01
        // at 99. The scale comes from the first program, so callers pass the unchanged one as a.
        if (std::fabs(x.Temp[0][k] - y.Temp[0][k]) > 1e-4f * (1 + std::fabs(x.Temp[0][k])))
            return ::testing::AssertionFailure() << "r0."
                                                 << "xyzw"[k] << " " << x.Temp[0][k] << " vs " << y.Temp[0][k];
        if (std::fabs(x.Color[0][k] - y.Color[0][k]) > 1e-4f * (1 + std::fabs(x.Color[0][k])))
            return ::testing::AssertionFailure() << "oC0."
                                                 << "xyzw"[k] << " " << x.Color[0][k] << " vs " << y.Color[0][k];
    }
    return ::testing::AssertionSuccess();
}

std::string Dump(const Records& list) {
    std::string s;
    for (const std::string& line : Text(list))
        s += "  " + line + "\n";
    return s;
}

// Runs the passes on one list with one shared state, so each sees what the earlier ones left in
// both. RemoveProjectionDivides and DeferToLaterPhase are not part of this sequence;
// CheckEveryPass runs them singly.
void RunAll(Records& list, PS_COMPILE_STATE* state) {
    const Pass order[] = {PropagateInputMoves, RemoveDeepestLoads, MergeChannelWrites,    FoldMulIntoAdd,
                          MergeScalarPairs,    PairScalarOps,      PropagateTextureMoves, RenameTemporaries};
    state->RecordCount = static_cast<uint16_t>(list.size());
    for (Pass p : order)
        p(nullptr, state, list.data(), list.data() + state->RecordCount);
    list.resize(state->RecordCount);
}

// Gives each pass the original program rather than the output of the one before, so a failure
// names the pass that caused it. The combined run afterwards finds faults that appear only when
// passes follow one another. MatchConstantProductPattern is tested separately, since its result
// reads a driver constant that has to be computed from the inputs.
void CheckEveryPass(const Records& program, const psi::Inputs& in, const std::string& what) {
    const struct {
        const char* name;
        Pass pass;
    } passes[] = {
        {"PropagateInputMoves", PropagateInputMoves},
        {"RemoveDeepestLoads", RemoveDeepestLoads},
        {"MergeChannelWrites", MergeChannelWrites},
        {"FoldMulIntoAdd", FoldMulIntoAdd},
        {"MergeScalarPairs", MergeScalarPairs},
        {"RemoveProjectionDivides", RemoveProjectionDivides},
        {"PairScalarOps", PairScalarOps},
        {"PropagateTextureMoves", PropagateTextureMoves},
        {"DeferToLaterPhase", DeferToLaterPhase},
        {"RenameTemporaries", RenameTemporaries},
    };
    for (const auto& p : passes) {
        const Records out = RunPass(p.pass, program);
        EXPECT_TRUE(SameResult(program, out, in)) << what << " after " << p.name << "\nbefore:\n"
                                                  << Dump(program) << "after:\n"
                                                  << Dump(out);
    }
    PassState ps;
    Records all = program;
    RunAll(all, ps.State.get());
    EXPECT_TRUE(SameResult(program, all, in)) << what << " after every pass\nbefore:\n"
                                              << Dump(program) << "after:\n"
                                              << Dump(all);
}

TEST(PsPasses, RandomProgramsComputeTheSameBeforeAndAfterEveryPass) {
    // One generator serves all the seeds, so the input values of a given seed depend on how many
    // came before it. To repeat a failure with the same values, run the loop from the start.
    std::mt19937 values(17);
    for (uint32_t seed = 0; seed < 300; ++seed) {
        Grammar g(seed);
        const Records program = g.Program();
        CheckEveryPass(program, RandomInputs(values), "seed " + std::to_string(seed));
        // Stops at the first failing seed, as each failed pass prints two whole programs.
        if (HasFailure())
            break;
    }
}

TEST(PsPasses, TheFoldCasesAreAmongThoseChecked) {
    std::mt19937 values(23);
    // The programs end in r0 because SameResult looks at nothing but r0 and the colour output. In
    // the first one the last ADD reads r3 and r2, so both the sum and the overwritten register are
    // checked: a wrong fold would give r3 = c5 * c0 + c1 instead of c4 * c0 + c1.
    const Records cases[] = {
        // MUL r1, r2, c0 / MOV r2, c5 / ADD r3, r1, c1: the MAD must not read the new r2.
        {Rec(NPS_MOV, Rt(2), {Cst(4)}), Rec(NPS_MUL, Rt(1), {Tmp(2), Cst(0)}), Rec(NPS_MOV, Rt(2), {Cst(5)}),
         Rec(NPS_ADD, Rt(3), {Tmp(1), kNone, Cst(1)}), Rec(NPS_ADD, Rt(0), {Tmp(3), kNone, Tmp(2)})},
        // MUL r1, r1, c0 / ADD r3, r1, c1 / MUL r4, c2, r1: the MAD must not read r1 after the MUL wrote it.
        {Rec(NPS_MOV, Rt(1), {Cst(4)}), Rec(NPS_MUL, Rt(1), {Tmp(1), Cst(0)}),
         Rec(NPS_ADD, Rt(3), {Tmp(1), kNone, Cst(1)}), Rec(NPS_MUL, Rt(4), {Cst(2), Tmp(1)}),
         Rec(NPS_ADD, Rt(0), {Tmp(3), kNone, Tmp(4)})},
        // MUL r1, r2, c0 / MOV r1.x, c3 / ADD r0, r1, c1: the ADD's x is c3 + c1, not a product.
        {Rec(NPS_MOV, Rt(2), {Cst(4)}), Rec(NPS_MUL, Rt(1), {Tmp(2), Cst(0)}), Rec(NPS_MOV, Rt(1, "x"), {Cst(3)}),
         Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(1)})},
    };
    for (const Records& program : cases)
        for (int round = 0; round < 4; ++round)
            CheckEveryPass(program, RandomInputs(values), "fold case");
}

TEST(PsPasses, ATextureMoveIsNotPropagatedPastAWriteOfItsSource) {
    // MOV r1, dt2 / MOV dt2, c0 / ADD r0, r1, c1: the ADD must read the value dt2 had before the write.
    std::mt19937 values(31);
    const S driverTexture{PS_KIND_DRIVER_TEXTURE, 2};
    // Propagating the move past the write would turn the ADD into dt2 + c1 after dt2 has become
    // c0, giving c0 + c1.
    const Records program = {Rec(NPS_MOV, Rt(1), {driverTexture}), Rec(NPS_MOV, D{PS_KIND_DRIVER_TEXTURE, 2}, {Cst(0)}),
                             Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(1)})};
    for (int round = 0; round < 4; ++round) {
        psi::Inputs in = RandomInputs(values);
        CheckEveryPass(program, in, "texture move past a write of its source");
    }
    // Without the write in between the move still leaves.
    const Records plain = {Rec(NPS_MOV, Rt(1), {driverTexture}), Rec(NPS_ADD, Rt(0), {Tmp(1), kNone, Cst(1)})};
    // One record is left, the ADD reading the driver texture directly, which shows that the write
    // in between was the reason to keep the move above.
    EXPECT_EQ(RunPass(PropagateTextureMoves, plain).size(), 1u);
}

TEST(PsPasses, ConstantProductComputesWhatTheTwoRecordsComputed) {
    // The driver constant the rewritten move reads holds, by the pattern's meaning, the MUL's constant times
    // the MOV's constant x, and in w the MOV's x (times the MUL's w when the MUL wrote w).
    struct Case {
        const char* what;
        Records list;
        bool rewritten;
    };
    // The third case is refused because the rewritten move writes all four channels: r0.w must
    // remain c5.w, but would become c2.x. The last two are refused because the driver constant
    // holds the plain product, with no place for a negated or biased operand.
    const Case cases[] = {
        {"one register",
         {Rec(NPS_MOV, Rt(0, "w"), {Cst(2, "xxxx")}), Rec(NPS_MUL, Rt(0, "xyz"), {Tmp(0, "wwww"), Cst(3)})},
         true},
        {"the product writes w too",
         {Rec(NPS_MOV, Rt(0), {Cst(5)}), Rec(NPS_MOV, Rt(1, "w"), {Cst(2, "xxxx")}),
          Rec(NPS_MUL, Rt(0), {Tmp(1, "wwww"), Cst(3)})},
         true},
        {"another register keeps its w",
         {Rec(NPS_MOV, Rt(0), {Cst(5)}), Rec(NPS_MOV, Rt(1, "w"), {Cst(2, "xxxx")}),
          Rec(NPS_MUL, Rt(0, "xyz"), {Tmp(1, "wwww"), Cst(3)})},
         false},
        {"a negated constant",
         {Rec(NPS_MOV, Rt(0, "w"), {Cst(2, "xxxx")}),
          Rec(NPS_MUL, Rt(0, "xyz"), {Tmp(0, "wwww"), Cst(3, "xyzw", PS_MOD_NEGATE)})},
         false},
        {"a biased move",
         {Rec(NPS_MOV, Rt(0, "w"), {Cst(2, "xxxx", PS_MOD_BIAS)}),
          Rec(NPS_MUL, Rt(0, "xyz"), {Tmp(0, "wwww"), Cst(3)})},
         false},
    };
    std::mt19937 values(41);
    for (const Case& k : cases) {
        PassState ps;
        const Records after = RunPass(MatchConstantProductPattern, k.list, ps.State.get());
        // Checks the decision itself. Without it, a pass that rewrote nothing would still satisfy
        // the comparison of results below.
        EXPECT_EQ((ps.State->Flags & PS_STATE_CONSTANT_PRODUCT) != 0, k.rewritten) << k.what;
        for (int round = 0; round < 3; ++round) {
            psi::Inputs in = RandomInputs(values);
            const psi::Vec4& a = in.C[3];
            const float b = in.C[2][0];
            const bool alpha = (ps.State->Flags16 & PS_F16_PRODUCT_ALPHA) != 0;
            // Plays the part of whoever fills the driver constant. With c3 = (1, 2, 0.5, -1) and
            // c2.x = 2 it becomes (2, 4, 1, 2), or (2, 4, 1, -2) when the MUL wrote w as well. In
            // the cases that are not rewritten the records do not read it.
            in.DriverConstant[43] = {a[0] * b, a[1] * b, a[2] * b, alpha ? a[3] * b : b};
            EXPECT_TRUE(SameResult(k.list, after, in)) << k.what << "\nafter:\n" << Dump(after);
        }
    }
}

} // namespace
} // namespace orx_test::ps_passes_test
