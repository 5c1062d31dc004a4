// Token preparation and the node list: the filtered copy, declarations and outputs, decoding, the
// per-variant dead-code pass, the builder's node kinds, flags, links, successors and liveness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler_rig.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
using orx_test::SwvpCompilerTest;

// Feeds small shader token streams to the compiler's front half and checks what each step leaves
// behind. Build creates a compiler for program_, after which the filtered TokenCopy, the program's
// Info record and the Builder's node list can be read. Prepare must follow a successful Build,
// because it works on that compiler's Builder: it computes successors, prepares the nodes and,
// when the option is on, computes liveness. Each Build first drops the previous compiler, so
// pointers into an earlier copy or node list end with it. Info and the input masks belong to the
// program instead and stay until NewProgram replaces it.
constexpr uint32_t kV2 = 0xFFFE0200;

// Takes the copy by value, so that it can be compared as a whole with a stream and does not depend
// on the compiler staying alive.
std::vector<uint32_t> Copy(const SWVP_COMPILER* c) {
    return std::vector<uint32_t>(c->TokenCopy, c->TokenCopy + c->TokenCopyWords);
}

// Opcode and first parameter of every instruction of the copy.
std::vector<std::pair<uint32_t, uint32_t>> Instructions(const SWVP_COMPILER* c) {
    // The walk starts one word in, past the version token, and stops at the end token or when
    // SwvpNextToken returns null. Bits 24 to 27 of an instruction token are its length in words;
    // for a length of 0, as on a bare RET, the pair gets 0 instead of the next instruction's
    // token. This works for vs_1_1 too, because the copy has the lengths filled in.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t* end = c->TokenCopy + c->TokenCopyWords;
    for (const uint32_t* p = c->TokenCopy + 1; p && *p != SWVP_END_TOKEN; p = SwvpNextToken(p, end))
        out.emplace_back(*p & 0xFFFF, ((*p >> 24) & 0xF) ? p[1] : 0);
    return out;
}

// Reduces the copy to the first parameter of each instruction. DCL and DEF are left out because
// their first parameter is no destination written at run time, so the variant tests can list just
// the writes they expect to survive.
std::vector<uint32_t> Dests(const SWVP_COMPILER* c) {
    std::vector<uint32_t> out;
    for (auto& [op, dst] : Instructions(c))
        if (op != DCL && op != DEF)
            out.push_back(dst);
    return out;
}

TEST_F(SwvpCompilerTest, TokenCopyDropsCommentsAndGivesVs1xLengths) {
    // A comment leaves no trace.
    const auto withComment = Stream(2, 0).op(MOV, r(0), {v(0)}).comment(3).op(MOV, oPos(), {t(0)}).end();
    const auto without = Stream(2, 0).op(MOV, r(0), {v(0)}).op(MOV, oPos(), {t(0)}).end();
    ASSERT_TRUE(Build(withComment)) << refusal_;
    EXPECT_EQ(Copy(compiler_), without);
    // The stream is eight words: the version, two movs of three words each and the end token.
    // TokenCount is a quarter of that, 2, so it must not be taken for the number of words.
    EXPECT_EQ(compiler_->TokenCount, static_cast<uint32_t>(without.size() / 4));

    // vs_1_1 instruction tokens gain their length field: mov 2 words after the token, sub 3.
    const auto v11 = Stream(1, 1).op(MOV, r(0), {v(0)}).op(SUB, r(1), {v(0), v(1)}).op(MOV, oPos(), {t(1)}).end();
    ASSERT_TRUE(Build(v11)) << refusal_;
    const auto copy = Copy(compiler_);
    // The length goes into bits of the existing instruction token, so no word is added and the
    // offsets stay the same: the first mov is at word 1, the sub at 1 + 3 = 4 and the second mov
    // at 4 + 4 = 8.
    ASSERT_EQ(copy.size(), v11.size());
    EXPECT_EQ(copy[1], 0x02000001u);
    EXPECT_EQ(copy[4], 0x03000003u);
    EXPECT_EQ(copy[8], 0x02000001u);
}

// Variant 1 keeps writes to the position output and variant 2 keeps writes to the other outputs.
// Writes to temporaries stay in both, because either kind of output may be computed from them.
TEST_F(SwvpCompilerTest, VariantsFilterOutputWrites) {
    struct Row {
        const char* name;
        std::vector<uint32_t> tokens;
        std::vector<uint32_t> variant1, variant2; // destinations kept
    };
    const uint32_t pos = DstToken(oPos()), col = DstToken(oD(0)), tex = DstToken(oT(0)), tmp = DstToken(r(0));
    // The same four instructions serve vs_1_1 and vs_2_0, where the register type alone tells
    // position, colour and texture coordinate apart.
    auto writes = [](Stream s) {
        return s.op(MOV, r(0), {v(0)}).op(MOV, oPos(), {t(0)}).op(MOV, oD(0), {v(1)}).op(MOV, oT(0), {v(2)}).end();
    };
    // In vs_3_0 the three outputs share one register type, so the filter has to learn from the
    // declarations which of them is the position. Here that is o0.
    const Dst o0{kTexOut, 0}, o1{kTexOut, 1}, o2{kTexOut, 2};
    Src rel = Src{kTexOut, 1}.rel(0);
    (void)rel;
    const auto v3 = Stream(3, 0)
                        .dcl(kPosition, 0, o0)
                        .dcl(kColor, 0, o1)
                        .dcl(kTexcoord, 0, o2)
                        .op(MOV, r(0), {v(0)})
                        .op(MOV, o0, {t(0)})
                        .op(MOV, o1, {v(1)})
                        .op(MOV, o2, {v(2)})
                        .raw(0x03000001) // mov o[a0.x + 1], v3: relatively addressed output
                        .raw(DstToken(o1) | 0x2000)
                        .raw(0x80000000u | (kAddr << 28))
                        .raw(SrcToken(v(3)))
                        .end();
    // Bit 0x2000 marks a relatively addressed parameter. Which output such a write reaches is
    // known only when a0.x is, so dr is expected in both variants, while d0 goes with variant 1
    // and d1 and d2 with variant 2.
    const uint32_t d0 = DstToken(o0), d1 = DstToken(o1), d2 = DstToken(o2), dr = DstToken(o1) | 0x2000;
    const std::vector<Row> rows = {
        {"vs_1_1", writes(Stream(1, 1)), {tmp, pos}, {tmp, col, tex}},
        {"vs_2_0", writes(Stream(2, 0)), {tmp, pos}, {tmp, col, tex}},
        {"vs_3_0 with declarations", v3, {tmp, d0, dr}, {tmp, d1, d2, dr}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Build(row.tokens, 1)) << refusal_;
        EXPECT_EQ(Dests(compiler_), row.variant1);
        ASSERT_TRUE(Build(row.tokens, 2)) << refusal_;
        EXPECT_EQ(Dests(compiler_), row.variant2);
        // A fresh program per row keeps the Info record and output mappings left by one row's
        // declarations out of the next row.
        NewProgram();
    }
}

// Checks the dead-code pass twice: called directly on hand-decoded records, then through Prepare.
// In both cases the input mask has one bit per input register that a live instruction reads.
TEST_F(SwvpCompilerTest, VariantPassRemovesDeadInstructionsAndSetsInputMasks) {
    // Variant 1 of a vs_1_1 shader: the oPos chain survives, the colour chain is dead.
    const auto tokens = Stream(1, 1)
                            .op(ADD, r(0), {v(0), v(3)})
                            .op(MOV, r(5), {v(1)}) // never read
                            .op(MOV, oPos(), {t(0)})
                            .op(MOV, oD(0), {v(2)})
                            .end();
    // Variant 0 leaves every output write in the copy, so all four instructions are there to
    // decode, and the records have to number exactly four.
    ASSERT_TRUE(Build(tokens, 0)) << refusal_;
    std::vector<SWVP_DECODED> records(4);
    const uint32_t* end = compiler_->TokenCopy + compiler_->TokenCopyWords;
    const uint32_t* p = compiler_->TokenCopy + 1;
    // Each decode returns the address of the next instruction, so the records must be filled in
    // stream order. They all start out live; the pass below clears the flag where a result is not
    // needed.
    for (auto& rec : records) {
        p = SwvpDecodeInstruction(compiler_, &rec, p, end);
        EXPECT_EQ(rec.Live, 1u);
    }
    SwvpSetupVariant(compiler_, records.data(), 4, 1);
    EXPECT_EQ(records[0].Live, 1u);
    EXPECT_EQ(records[1].Live, 0u) << "a temporary written and never read";
    EXPECT_EQ(records[2].Live, 1u);
    // The colour write stays live here even though the pass is called with variant 1. The copy was
    // built for variant 0, which kept the write, and this pass does not remove it.
    EXPECT_EQ(records[3].Live, 1u);
    // 0xD is bits 0, 2 and 3: v0 and v3 from the add, v2 from the colour write. Bit 1 is missing
    // because the one reader of v1 is the dead mov to r5. The mask is found in entry 0, the
    // variant the compiler was built with, and not in entry 1.
    EXPECT_EQ(program_->RunState->InputMask[0], 0xDu);

    // Through the node passes: a straight-line program reading v0 and v3 only.
    const auto straight = Stream(2, 0).op(ADD, r(0), {v(0), v(3)}).op(MOV, oPos(), {t(0)}).end();
    ASSERT_TRUE(Build(straight, 1)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    // The three nodes are the entry, one block holding both instructions, and the return.
    EXPECT_EQ(B()->NodeCount, 3u);
    // Bits 0 and 3 stand for v0 and v3. This compiler was built for variant 1, so the mask is in
    // entry 1.
    EXPECT_EQ(program_->RunState->InputMask[1], 0x9u);
    // A program with a loop keeps every input.
    const auto looped =
        Stream(2, 0).op(REP, {i(0)}).op(ADD, r(0), {t(0), v(3)}).op(ENDREP, {}).op(MOV, oPos(), {t(0)}).end();
    ASSERT_TRUE(Build(looped, 1)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    // The loop body names just v3, yet all sixteen bits are set: with a loop in the program the
    // mask is not narrowed by what the instructions read.
    EXPECT_EQ(program_->RunState->InputMask[1], 0xFFFFu);
}

TEST_F(SwvpCompilerTest, DeclarationsFillTheInfoRecordAndRemap) {
    // The write mask 0xC covers z and w, so this declaration places a two-component texture
    // coordinate in the upper half of o2. The remap checks below depend on that shift.
    const Dst o2{kTexOut, 2, 0xC};
    const auto tokens = Stream(3, 0)
                            .dcl(kPosition, 0, dv(0))
                            .dcl(kTexcoord, 3, dv(5))
                            .dcl(kTexcoord, 1, o2)
                            .dcl(kTexcoord, 0, Dst{kTexOut, 3, 1})
                            .dcl(kTexcoord, 0, Dst{kTexOut, 4, 1}) // the later mapping of slot 0 x wins
                            .op(MOV, Dst{kTexOut, 2}, {v(0)})
                            .end();
    ASSERT_TRUE(Build(tokens)) << refusal_;
    const uint32_t* info = reinterpret_cast<const uint32_t*>(program_->Info);
    // Word 23 counts the declared inputs, and their usages follow from word 24. For the second
    // input, texture coordinate 3 in v5, the usage is in word 25, the index 3 in word 41 and the
    // register number 5 in word 57.
    EXPECT_EQ(info[23], 2u);
    EXPECT_EQ(info[24], kPosition);
    EXPECT_EQ(info[25], kTexcoord);
    EXPECT_EQ(info[41], 3u);
    EXPECT_EQ(info[57], 5u);
    // Texture coordinate 1 with two components gives 1 in word 8 and 2 in word 16. The vs_1_1 half
    // of this test expects the same two values from a write to oT1.xy.
    EXPECT_EQ(info[8], 1u);
    EXPECT_EQ(info[16], 2u);
    // Registers are 64 bytes apart and components 16. Slot 1 is therefore 64 past the first
    // texture output at 3712, and o2 is 128 past it.
    const uint32_t slot1 = 3712 + 64, o2base = 3712 + 128;
    // The first component of the slot maps to the first component of the mask: x of slot 1 goes to
    // z of o2 at +32, and y goes to w at +48.
    EXPECT_EQ(SwvpOutputRemap(program_, slot1), o2base + 32);
    EXPECT_EQ(SwvpOutputRemap(program_, slot1 + 16), o2base + 48);
    // Both o3.x and o4.x are declared for slot 0, and the expected address is that of register 4,
    // 4 * 64 bytes past 3712.
    EXPECT_EQ(SwvpOutputRemap(program_, 3712), 3712u + 4 * 64);
    EXPECT_EQ(SwvpOutputRemap(program_, 3136), 3136u) << "no mapping: the address itself";
    // Below vs_3_0 outputs are recorded from writes.
    NewProgram();
    const auto v11 = Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(1).m("xy"), {v(1)}).op(MOV, oFog(), {v(1)}).end();
    ASSERT_TRUE(Build(v11)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    info = reinterpret_cast<const uint32_t*>(program_->Info);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[6], 1u);
    EXPECT_EQ(info[8], 1u);
    EXPECT_EQ(info[16], 2u);
    EXPECT_EQ(SwvpOutputRemap(program_, 3200), 3200u);
}

TEST_F(SwvpCompilerTest, DecodedRecords) {
    struct Row {
        const char* name;
        std::vector<uint32_t> tokens;
        // The checks are captureless lambdas stored as plain function pointers, so they cannot
        // call the fixture. The location of c0.x, which depends on the context's constant store,
        // is passed in instead.
        void (*check)(const SWVP_DECODED&, uint32_t constBase);
    };
    const std::vector<Row> rows = {
        {"rcp r0, r1.y", Stream(2, 0).op(RCP, r(0), {t(1).s("y")}).end(),
         [](const SWVP_DECODED& d, uint32_t) {
             EXPECT_EQ(d.Opcode, 6u);
             EXPECT_EQ(d.SourceCount, 1u);
             // A replicated swizzle puts the same address in all four components: r1 starts at 64
             // and y is 16 further. In the swizzle byte every two-bit field is 1, which gives
             // 0x55.
             for (uint32_t k = 0; k < 4; ++k)
                 EXPECT_EQ(d.Source[0].Component[k], 64u + 16u);
             EXPECT_EQ(d.Source[0].Swizzle, 0x55u);
             EXPECT_EQ(d.Flags & 0xF, 0xFu);
         }},
        {"vs_1_1 c[a0.x + 3]", Stream(1, 1).op(MOV, r(2).m("xy"), {c(3).s("wzyx").rel()}).end(),
         [](const SWVP_DECODED& d, uint32_t base) {
             // Flag 0x800 goes with a relative first source; the row with a relative second source
             // expects 0x1000 instead.
             EXPECT_EQ(d.Flags & 0x800, 0x800u);
             EXPECT_EQ(d.Source[0].Relative, SWVP_REL_ADDRESS);
             // In vs_1_1 no address token follows the parameter, so the decoder has to supply a0.x
             // itself: address 2048, mask 1 for x.
             EXPECT_EQ(d.Source[0].RelativeAddress, 2048u);
             EXPECT_EQ(d.Source[0].RelativeMask, 1u);
             // Component holds the address after swizzling. With wzyx the first component reads w,
             // so it is 3 * 64 for c3 plus 48 for w. The swizzle byte 0x1B holds 3, 2, 1, 0 from
             // its low bits upward.
             EXPECT_EQ(d.Source[0].Component[0], base + 3 * 64 + 48);
             EXPECT_EQ(d.Source[0].Swizzle, 0x1Bu);
             EXPECT_EQ(d.DestAddress, 128u);
             EXPECT_EQ(d.Flags & 0xF, 3u);
         }},
        {"vs_2_0 c[a0.y + 5] as second source", Stream(2, 0).op(ADD, r(0), {v(1), c(5).rel(1)}).end(),
         [](const SWVP_DECODED& d, uint32_t) {
             EXPECT_EQ(d.Flags & 0x1000, 0x1000u);
             EXPECT_EQ(d.Source[1].Relative, SWVP_REL_ADDRESS);
             // Here the address token names the component: a0.y is 16 bytes past a0.x, and its
             // mask bit is 2.
             EXPECT_EQ(d.Source[1].RelativeAddress, 2048u + 16);
             EXPECT_EQ(d.Source[1].RelativeMask, 2u);
             EXPECT_EQ(d.Source[0].Component[2], 2112u + 64 + 32);
         }},
        {"vs_3_0 v[aL]", Stream(3, 0).op(MOV, r(0), {v(2).relLoop()}).end(),
         [](const SWVP_DECODED& d, uint32_t) {
             // A source indexed by the loop counter has a relative kind of its own and no
             // component mask, unlike one indexed by a0.
             EXPECT_EQ(d.Source[0].Relative, SWVP_REL_LOOP);
             EXPECT_EQ(d.Source[0].RelativeMask, 0u);
             EXPECT_EQ(d.Source[0].RelativeType, kLoop);
         }},
        {"mov_sat with a negated absolute source", Stream(2, 0).op(MOV, r(0).sat(), {t(1).modifier(12)}).end(),
         [](const SWVP_DECODED& d, uint32_t) {
             EXPECT_EQ(d.Flags & SWVP_DEC_SATURATE, SWVP_DEC_SATURATE);
             EXPECT_EQ(d.Source[0].Modifier, SWVP_MOD_NEGATE_ABS);
         }},
        {"mova a0.x", Stream(2, 0).op(MOVA, a0(), {v(0)}).end(),
         [](const SWVP_DECODED& d, uint32_t) {
             EXPECT_EQ(d.Flags & SWVP_DEC_ADDRESS_DEST, SWVP_DEC_ADDRESS_DEST);
             EXPECT_EQ(d.DestAddress, 2048u);
         }},
        {"sub in vs_1_1 has two sources", Stream(1, 1).op(SUB, r(0), {v(0), v(1)}).end(),
         [](const SWVP_DECODED& d, uint32_t) { EXPECT_EQ(d.SourceCount, 2u); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Build(row.tokens)) << refusal_;
        SWVP_DECODED d;
        const uint32_t* end = compiler_->TokenCopy + compiler_->TokenCopyWords;
        const uint32_t* next = SwvpDecodeInstruction(compiler_, &d, compiler_->TokenCopy + 1, end);
        // Each row holds a single instruction, so the returned pointer must stand on the end
        // token. A wrong length for a relative operand, whose address token takes one more word,
        // would show here.
        EXPECT_EQ(*next, SWVP_END_TOKEN);
        EXPECT_EQ(d.Live, 1u);
        // The hash is the xor of all words of the instruction, parameters included, onto this
        // starting value. It is computed over the copy, so in vs_1_1 the filled-in length bits
        // count as well.
        uint32_t hash = 0x5A5A5A5A;
        for (const uint32_t* w = compiler_->TokenCopy + 1; w < next; ++w)
            hash ^= *w;
        EXPECT_EQ(d.Hash, hash);
        row.check(d, ConstLocation(0, 0));
        NewProgram();
    }
}

// ---- the builder

std::vector<uint32_t> Kinds(const SWVP_IR_BUILDER* b) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < b->NodeCount; ++i)
        out.push_back(b->Nodes[i]->GetKind());
    return out;
}

// Checks how the builder cuts a stream into nodes and which nodes it marks as masked. Several
// streams are put together from raw words: the end token is popped, the hand-encoded instructions
// are appended, and an end token closes the stream again.
TEST_F(SwvpCompilerTest, BuilderNodeKindsAndFlags) {
    // Register type 19 is the predicate register, which makes this a call that depends on p0.
    const Src p0{19, 0};
    const auto callnzPred = Stream(2, 0)
                                .op(CALLNZ, {Src{kLabel, 1}, p0})
                                .op(MOV, oPos(), {v(0)})
                                .op(RET, {})
                                .op(LABEL, {Src{kLabel, 1}})
                                .op(MOV, r(0), {v(1)})
                                .op(RET, {})
                                .end();
    std::vector<uint32_t> ifc = Stream(2, 0).end();
    ifc.pop_back();
    // The comparison code sits in bits 16 and up of the ifc token; 4 is less-than. The endif,
    // 0x2B, has length 0 and so no parameters.
    for (uint32_t w : {0x02000000u | (4u << 16) | IFC, SrcToken(v(0)), SrcToken(v(1)), 0x02000001u, DstToken(oPos()),
                       SrcToken(v(2)), 0x0000002Bu, 0x02000001u, DstToken(oD(0)), SrcToken(v(3)), 0x0000FFFFu})
        ifc.push_back(w);
    std::vector<uint32_t> predicated = Stream(2, 0).op(MOV, r(0), {v(0)}).end();
    predicated.pop_back();
    // Bit 28 in 0x13000001 marks the mov as predicated and its length is 3: destination,
    // predicate, source. The register type 19 is split in the predicate token, 3 in bits 28 to 30
    // and 2 from bit 11, since 2 * 8 + 3 = 19. The modifier 0xD negates the predicate.
    for (uint32_t w :
         {0x13000001u, DstToken(oPos()), 0x80000000u | (3u << 28) | (2u << 11) | (0xE4u << 16) | (0xDu << 24),
          SrcToken(t(0)), 0x02000001u, DstToken(oD(0)), SrcToken(v(1)), 0x0000FFFFu})
        predicated.push_back(w);
    struct Row {
        const char* name;
        std::vector<uint32_t> tokens;
        std::vector<uint32_t> kinds;
        std::vector<uint8_t> masked;
    };
    // In the kind lists 19 is the entry, 0 a block, 20 a return, and 21 and 22 enclose an inlined
    // body. A call on b0 becomes an if and endif, 1 and 5, with an unmasked body; a call on p0
    // becomes 2 and 6, and its body is masked. The main program's explicit RET and the subroutine
    // left behind it are masked in both rows.
    const std::vector<Row> rows = {
        {"one block", Stream(2, 0).op(MOV, oPos(), {v(0)}).end(), {19, 0, 20}, {0, 0, 0}},
        {"callnz b0 inlined",
         Stream(2, 0)
             .op(CALLNZ, {Src{kLabel, 1}, b(0)})
             .op(MOV, oPos(), {v(0)})
             .op(RET, {})
             .op(LABEL, {Src{kLabel, 1}})
             .op(MOV, r(0), {v(1)})
             .op(RET, {})
             .end(),
         {19, 1, 21, 0, 22, 5, 0, 20, 13, 0, 20},
         {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
        {"callnz p0 inlined", callnzPred, {19, 2, 21, 0, 22, 6, 0, 20, 13, 0, 20}, {0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1}},
        {"ifc ends masked", ifc, {19, 2, 0, 6, 0, 20}, {0, 0, 1, 0, 0, 0}},
        {"relative destination ends its block",
         Stream(3, 0)
             .raw(0x03000001)
             .raw(DstToken(Dst{kTexOut, 1}) | 0x2000)
             .raw(0x80000000u | (kAddr << 28))
             .raw(SrcToken(v(3)))
             .op(MOV, Dst{kTexOut, 0}, {v(0)})
             .end(),
         {19, 0, 0, 20},
         {0, 0, 0, 0}},
        {"a predicated instruction stands alone", predicated, {19, 0, 0, 0, 20}, {0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Build(row.tokens)) << refusal_;
        EXPECT_EQ(Kinds(B()), row.kinds);
        // The comparison of the kinds is not fatal, so the node count may differ from the table's;
        // the loop stops at the shorter of the two.
        for (uint32_t i = 0; i < B()->NodeCount && i < row.masked.size(); ++i)
            EXPECT_EQ(Node(i)->Masked, row.masked[i]) << "node " << i;
        NewProgram();
    }
    // Details: the relative destination and the predicated block.
    ASSERT_TRUE(Build(rows[4].tokens)) << refusal_;
    // The row is picked by its position, so a row inserted before the relative-destination row
    // would change what is checked here.
    EXPECT_EQ(Block(1)->RelativeDestination, 1u);
    // End is one past the block's last word and equals the start of the next block: neighbouring
    // blocks share a boundary in the stream.
    EXPECT_EQ(Block(1)->End, Block(2)->Instruction);
    EXPECT_EQ(Block(2)->RelativeDestination, 0u);
    ASSERT_TRUE(Build(predicated)) << refusal_;
    // A predicated block reports kind 0 just like a plain one, so the kind list cannot tell them
    // apart. The dynamic_cast is the check that node 2 has the predicated type.
    auto* pb = dynamic_cast<SWVP_PREDICATED_BLOCK_NODE*>(Node(2));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->PredicateNegate, 1u);
    EXPECT_EQ(pb->End, Block(3)->Instruction);
}

TEST_F(SwvpCompilerTest, CallsLeftAfterFourPassesAreLinkedToTheirLabel) {
    Stream s(2, 0);
    for (int k = 0; k < 5; ++k)
        s.op(CALL, {Src{kLabel, 2}});
    s.op(MOV, oPos(), {t(0)}).op(RET, {}).op(LABEL, {Src{kLabel, 2}}).op(ADD, r(0), {t(0), v(0)}).op(RET, {});
    ASSERT_TRUE(Build(s.end())) << refusal_;
    // The five calls share one label and a pass inlines one of them. That leaves four inlined
    // bodies and one real call, although the pass counter reads 5.
    EXPECT_EQ(B()->InlinePasses, 5u);
    uint32_t begins = 0, calls = 0;
    SWVP_CALL_NODE* call = nullptr;
    SWVP_NODE* label = nullptr;
    for (uint32_t i = 0; i < B()->NodeCount; ++i) {
        const uint32_t kind = Node(i)->GetKind();
        begins += kind == SWVP_KIND_SUB_BEGIN;
        if (kind == SWVP_KIND_CALL) {
            ++calls;
            call = static_cast<SWVP_CALL_NODE*>(Node(i));
        }
        if (kind == SWVP_KIND_LABEL)
            label = Node(i);
    }
    EXPECT_EQ(begins, 4u);
    ASSERT_EQ(calls, 1u);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(call->Target, label);
    EXPECT_EQ(call->LabelNumber, 2u);
    // The flag belongs to the place in the stream: the label opens the subroutine and is inside
    // it, while the call to it sits in the main program.
    EXPECT_EQ(label->InSubroutine, 1u);
    EXPECT_EQ(call->InSubroutine, 0u);
}

// The inlining's steps on their own, on the stream the builder ends with (calls of label 2 left after four
// passes): the call list keeps one call per label, the last; the label list one LABEL per number; a subroutine
// counts the words of its LABEL (2), its ADD (4) and its RET (1); a stream without RET is refused. The loop body
// of an ENDLOOP node is every node from its LOOP node up to it.
TEST_F(SwvpCompilerTest, InliningAndSuccessorStepsOnTheirOwn) {
    Stream s(2, 0);
    for (int k = 0; k < 5; ++k)
        s.op(CALL, {Src{kLabel, 2}});
    s.op(MOV, oPos(), {t(0)}).op(RET, {}).op(LABEL, {Src{kLabel, 2}}).op(ADD, r(0), {t(0), v(0)}).op(RET, {});
    ASSERT_TRUE(Build(s.end())) << refusal_;
    // The steps called by hand run with the switch at 1, the setting the fixture uses when it
    // creates and deletes a compiler. Calls on programs and contexts run with 0.
    SwvpAllocSwitch = 1;
    SwvpCollectCalls(B());
    ASSERT_EQ(B()->Calls.Count, 1u);
    EXPECT_EQ(B()->Calls.Head->Item.Number, 2u);
    const uint32_t* lastCall = nullptr;
    // This walk runs over the builder's own Stream, which holds the inlined result, and not over
    // TokenCopy. The pointer comparison below would fail against any other buffer.
    for (const uint32_t* p = B()->Stream + 1; p && *p != 0x0000FFFFu;
         p = SwvpNextToken(p, B()->Stream + B()->StreamWords))
        if ((*p & 0xFFFF) == CALL)
            lastCall = p;
    EXPECT_EQ(B()->Calls.Head->Item.Instruction, lastCall);
    // Building has already filled the label list. It is emptied first so that the count of 1 comes
    // from this call.
    SwvpListClear(&B()->Labels);
    SwvpCollectLabels(B());
    ASSERT_EQ(B()->Labels.Count, 1u);
    const SWVP_LABEL_ENTRY label = B()->Labels.Head->Item;
    EXPECT_EQ(label.Number, 2u);
    EXPECT_EQ(*label.Instruction & 0xFFFF, static_cast<uint32_t>(LABEL));
    const uint32_t* end = B()->Stream + B()->StreamWords;
    EXPECT_EQ(SwvpCountToReturn(label.Instruction, end), 7u);
    const uint32_t noReturn[] = {label.Instruction[0], label.Instruction[1], 0x0000FFFFu};
    EXPECT_THROW(SwvpCountToReturn(noReturn, noReturn + 3), SWVP_REFUSAL);
    SwvpAllocSwitch = 0;

    ASSERT_TRUE(Build(Stream(2, 0)
                          .op(MOV, r(0), {v(0)})
                          .op(LOOP, {Src{kLoop, 0}, i(0)})
                          .op(ADD, r(0), {t(0), c(1)})
                          .op(ENDLOOP, {})
                          .op(MOV, oPos(), {t(0)})
                          .end()))
        << refusal_;
    SwvpAllocSwitch = 1;
    SWVP_NODE* endLoop = nullptr;
    for (uint32_t i = 0; i < B()->NodeCount; ++i)
        if (Node(i)->GetKind() == SWVP_KIND_ENDLOOP)
            endLoop = Node(i);
    ASSERT_NE(endLoop, nullptr);
    // The list is local to the test, so its entries must be released with SwvpListClear before the
    // switch goes back to 0.
    SWVP_LIST<SWVP_NODE*> body;
    SwvpAddLoopBody(B(), &body, endLoop);
    SwvpAddLoopBody(B(), &body, endLoop); // each node once
    SwvpAddLoopBody(B(), &body, Node(0)); // not an end node: nothing
    std::vector<uint32_t> kinds;
    for (auto* c = body.Head; c; c = c->Next)
        kinds.push_back(c->Item->GetKind());
    // Sorting makes the check independent of the order in which nodes are added. The result also
    // shows that the ENDLOOP node does not belong to its own body.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<uint32_t>{SWVP_KIND_PLAIN, SWVP_KIND_LOOP}));
    SwvpListClear(&body);
    SwvpAllocSwitch = 0;
}

// Integer register i n lives at SwvpConstInt(store, n): an upload lands there multiplied by 64, and a LOOP on
// i n reads its count, start and step at that register's displacement from the splatted base. Registers past
// the file have no address.
TEST_F(SwvpCompilerTest, IntegerRegistersWhereUploadsAndLoopsMeetThem) {
    SWVP_CONST_STORE* store = context_->Constants;
    // The values take in both ends of the register file: 0 and 2047 are valid, and 2048 is the
    // first number without an address.
    for (const uint32_t n : {0u, 1u, 15u, 2047u}) {
        SCOPED_TRACE(n);
        const int32_t value[4] = {3, -2, 7, 0};
        ASSERT_EQ(SwvpSetIntConstants(program_, n, 1, value), SWVP_OK);
        const uint8_t* at = SwvpConstInt(store, n);
        ASSERT_NE(at, nullptr);
        int32_t stored[4];
        std::memcpy(stored, at, sizeof stored);
        // For the upload 3, -2, 7 the stored words are 3 * 64 = 192, -2 * 64 = -128 and 7 * 64 =
        // 448; negative values keep their sign.
        EXPECT_EQ(std::vector<int32_t>(stored, stored + 4), (std::vector<int32_t>{192, -128, 448, 0}));
        // Integer registers lie below the splatted base, so their displacement is negative.
        EXPECT_LT(SwvpConstOffset(store, at), 0);
    }
    EXPECT_EQ(SwvpConstInt(store, 2048), nullptr);
    EXPECT_EQ(SwvpConstInt(nullptr, 0), nullptr);

    for (const uint32_t n : {0u, 5u, 15u}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(Build(Stream(2, 0)
                              .op(MOV, r(0), {v(0)})
                              .op(LOOP, {Src{kLoop, 0}, i(n)})
                              .op(ADD, r(0), {t(0), c(1)})
                              .op(ENDLOOP, {})
                              .op(MOV, oPos(), {t(0)})
                              .end()))
            << refusal_;
        const SWVP_LOOP_NODE* loop = nullptr;
        for (uint32_t k = 0; k < B()->NodeCount; ++k)
            if (Node(k)->GetKind() == SWVP_KIND_LOOP)
                loop = static_cast<const SWVP_LOOP_NODE*>(Node(k));
        ASSERT_NE(loop, nullptr);
        // Count, start and step are consecutive 32-bit words of the register, in the order of the
        // upload, hence the steps of 4 bytes. The expected displacement comes from SwvpConstInt,
        // which ties the loop node to the place the upload wrote to.
        const int32_t count = SwvpConstOffset(store, SwvpConstInt(store, n));
        EXPECT_EQ(loop->CountOffset, count);
        EXPECT_EQ(loop->StartOffset, count + 4);
        EXPECT_EQ(loop->StepOffset, count + 8);
    }
}

TEST_F(SwvpCompilerTest, BuilderLinksPartnersAndSuccessors) {
    const auto tokens = Stream(2, 0)
                            .op(MOV, r(0), {v(0)})
                            .op(IF, {b(3).modifier(0xD)})
                            .op(ADD, r(0), {t(0), v(1)})
                            .op(ELSE, {})
                            .op(REP, {i(2)})
                            .op(ADD, r(0), {t(0), v(2)})
                            .op(BREAK, {})
                            .op(ENDREP, {})
                            .op(ENDIF, {})
                            .op(MOV, oPos(), {t(0)})
                            .end();
    ASSERT_TRUE(Build(tokens)) << refusal_;
    // entry, block, if, block, else, rep, block, break, endrep, endif, block, ret
    ASSERT_EQ(Kinds(B()), (std::vector<uint32_t>{19, 0, 1, 0, 3, 9, 0, 11, 10, 5, 0, 20}));
    // The static_casts here and below depend on the fatal check of the kinds just above; if the
    // numbering of the nodes changes, both have to change together.
    auto* ifn = static_cast<SWVP_IF_NODE*>(Node(2));
    auto* elsen = static_cast<SWVP_BRANCH_NODE*>(Node(4));
    auto* endif = static_cast<SWVP_BRANCH_NODE*>(Node(9));
    EXPECT_EQ(ifn->ElseNode, elsen);
    EXPECT_EQ(ifn->EndifNode, endif);
    EXPECT_EQ(elsen->PartnerIf, ifn);
    EXPECT_EQ(elsen->EndifNode, endif);
    EXPECT_EQ(endif->PartnerIf, ifn);
    EXPECT_EQ(endif->ElseNode, elsen);
    EXPECT_EQ(ifn->BoolRegister, 3u);
    // The source modifier 0xD on b3 is the logical not. It is kept apart from the register number,
    // as the Negate flag.
    EXPECT_EQ(ifn->Negate, 1u);
    EXPECT_EQ(ifn->WordOffset, -4);
    auto* rep = static_cast<SWVP_LOOP_NODE*>(Node(5));
    auto* endrep = static_cast<SWVP_ENDLOOP_NODE*>(Node(8));
    auto* brk = static_cast<SWVP_BREAK_NODE*>(Node(7));
    EXPECT_EQ(rep->EndNode, endrep);
    EXPECT_EQ(endrep->LoopNode, rep);
    // The break links to the loop that encloses it and marks that loop, which is what makes the
    // block inside it masked.
    EXPECT_EQ(brk->LoopNode, rep);
    EXPECT_EQ(rep->ContainsBreak, 1u);
    EXPECT_EQ(rep->IntegerRegister, 2u);
    EXPECT_EQ(rep->CountOffset, -272 - 48);
    EXPECT_EQ(Node(6)->InLoop, 1u);
    EXPECT_EQ(Node(6)->Masked, 1u) << "the loop has a break";
    EXPECT_EQ(Node(10)->InLoop, 0u);

    // Build stops before this step and Prepare normally runs it, so the test calls it directly.
    SwvpComputeSuccessors(B());
    auto successors = [](SWVP_NODE* n) {
        std::vector<int32_t> out;
        for (auto* c = n->Successors.Head; c; c = c->Next)
            out.push_back(c->Item->Index);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(successors(Node(11)), std::vector<int32_t>{});
    EXPECT_EQ(successors(Node(10)), (std::vector<int32_t>{11}));
    // Successors are all nodes reachable from a node, not just the next ones. For the ENDREP they
    // are the loop from node 5 up to 7, through the back edge, plus everything after it; the node
    // itself is not listed.
    EXPECT_EQ(successors(Node(8)), (std::vector<int32_t>{5, 6, 7, 9, 10, 11}));
    // The block in the loop is its own successor, because the back edge leads to it again. Without
    // that, a value it reads in the next iteration would look dead.
    EXPECT_EQ(successors(Node(6)), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(successors(Node(0)), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST_F(SwvpCompilerTest, LivenessAcrossTheBackEdge) {
    const auto tokens = Stream(2, 0)
                            .op(MOV, r(0), {v(0)})
                            .op(MOV, r(1), {v(1)}) // never read again
                            .op(REP, {i(0)})
                            .op(ADD, r(0), {t(0), v(1)}) // reads r0 at the loop head
                            .op(ENDREP, {})
                            .op(MOV, oPos(), {t(0)})
                            .end();
    ASSERT_TRUE(Build(tokens)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    SWVP_NODE* first = Node(1);
    SWVP_NODE* body = Node(3);
    // Registers are addressed in bytes: component k of r0 is at 16 * k and that of r1 at 64 + 16 *
    // k. The block at node 1 writes both, and just r0 has a later reader.
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(first->IsRegisterLive(16 * k));
        EXPECT_TRUE(body->IsRegisterLive(16 * k)) << "r0 is read again by the next iteration";
        EXPECT_FALSE(first->IsRegisterLive(64 + 16 * k)) << "r1 is never read";
    }
    EXPECT_TRUE(first->IsRegisterLive(2112)) << "registers outside the temporaries are always live";
    // Without the liveness option every slot is live.
    SwvpCompilerOptions &= ~SWVP_OPT_LIVENESS;
    EXPECT_TRUE(first->IsRegisterLive(64));
    EXPECT_TRUE(Node(5)->IsRegisterLive(0));
}

} // namespace

namespace {

TEST_F(SwvpCompilerTest, BranchOperandsWithModifiersOrIndexingGetTheirOwnBlock) {
    // ifc_lt -v0.y, c[a0.x + 2].z: both operands are moved to the scratch words first; breakc_ge r1.w, c4.x reads
    // its operands where they are.
    std::vector<uint32_t> tokens = Stream(2, 0).op(MOVA, a0(), {v(3)}).end();
    tokens.pop_back();
    const uint32_t a0x = 0x80000000u | (kAddr << 28);
    // The ifc has length 3 because its second operand brings an address token along: v0, c2 with
    // bit 0x2000, then a0.x. The breakc has length 2. Their comparison codes in bits 16 and up, 4
    // and 3, become the predicates 1 and 5 checked below.
    for (uint32_t w : {0x03040029u, SrcToken(v(0).s("y").neg()), SrcToken(c(2).s("z")) | 0x2000, a0x, 0x02000001u,
                       DstToken(oPos()), SrcToken(v(1)), 0x0000002Bu, 0x01000026u, SrcToken(i(0)), 0x0203002Du,
                       SrcToken(t(1).s("w")), SrcToken(c(4).s("x")), 0x00000027u, kEnd})
        tokens.push_back(w);
    ASSERT_TRUE(Build(tokens)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    auto* ifc = dynamic_cast<SWVP_IFC_NODE*>(Node(2));
    ASSERT_NE(ifc, nullptr);
    EXPECT_EQ(ifc->Predicate, 1u) << "less";
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_NE(ifc->Operand[k].Block, nullptr) << k;
        // Each operand gets one 16-byte scratch slot, 4864 for the first and 4880 for the second,
        // and the node's Location points there instead of at the original register.
        EXPECT_EQ(ifc->Operand[k].Location, 4864u + 16 * k);
        // The operand's block hangs on the branch node and is not in the node list, hence index
        // -1. Code that walks the Nodes array does not meet it.
        EXPECT_EQ(ifc->Operand[k].Block->Index, -1);
        SWVP_FRONTEND* fe = ifc->Operand[k].Block->FrontEnd;
        ASSERT_NE(fe, nullptr);
        // Looks up the expression bound to the scratch slot. The negated operand is expected as an
        // xor and the indexed one as a relative address lookup, so each block does just its own
        // operand's work.
        SWVP_EXPR_NODE* n = SwvpFindBinding(fe, 4864 + 16 * k, SWVP_LOC_DESTINATION);
        ASSERT_NE(n, nullptr) << k;
        EXPECT_EQ(n->Operation,
                  k == 0 ? static_cast<uint32_t>(SWVP_OP_XOR) : static_cast<uint32_t>(SWVP_OP_GETRELADDR));
    }
    auto* breakc = dynamic_cast<SWVP_BREAKC_NODE*>(Node(6));
    ASSERT_NE(breakc, nullptr);
    EXPECT_EQ(breakc->Predicate, 5u) << "greater or equal";
    // Plain operands need no block. Their Location is the selected component itself, so for r1.w
    // it is 64 + 48 = 112.
    EXPECT_EQ(breakc->Operand[0].Block, nullptr);
    EXPECT_EQ(breakc->Operand[0].Location, 64u + 48);
    EXPECT_EQ(breakc->Operand[1].Location, ConstLocation(4, 0));
    // The break's operand r1 is read in the loop: live after the first block.
    SWVP_SLOT_SET uses;
    // Slot sets count in units of 16 bytes, so r1.w at 112 is slot 7. The node has to report the
    // use itself, because no operand block does it.
    breakc->CollectUses(&uses);
    EXPECT_TRUE(SwvpSlotSetHas(&uses, (64 + 48) / 16));
}

} // namespace

namespace {

TEST_F(SwvpCompilerTest, ALaterLabelOfTheSameNumberReplacesTheEarlierOne) {
    const auto tokens = Stream(2, 0)
                            .op(CALL, {Src{kLabel, 1}})
                            .op(MOV, oPos(), {t(0)})
                            .op(RET, {})
                            .op(LABEL, {Src{kLabel, 1}})
                            .op(MOV, r(0), {v(0)})
                            .op(RET, {})
                            .op(LABEL, {Src{kLabel, 1}})
                            .op(MOV, r(0), {v(1)})
                            .op(RET, {})
                            .end();
    ASSERT_TRUE(Build(tokens)) << refusal_;
    EXPECT_EQ(B()->Labels.Count, 1u);
    // The inlined call opens right after the entry, so node 2 is the inlined body. Word 2 of its
    // mov follows the token and the destination and is the source, the one word in which the two
    // subroutines differ.
    ASSERT_EQ(Node(1)->GetKind(), static_cast<uint32_t>(SWVP_KIND_SUB_BEGIN));
    // The inlined body is the second subroutine's: mov r0, v1.
    EXPECT_EQ(Block(2)->Instruction[2], SrcToken(v(1)));
}

} // namespace

namespace {

TEST_F(SwvpCompilerTest, Vs30VariantsKeepTheDeclaredOutputsOfTheirKind) {
    const Dst o0{kTexOut, 0}, o1{kTexOut, 1};
    const auto tokens = Stream(3, 0)
                            .dcl(kPosition, 0, o0)
                            .dcl(kTexcoord, 0, o1)
                            .op(ADD, r(0), {v(1), v(2)})
                            .op(MOV, o0, {v(0)})
                            .op(MOV, o1, {t(0)})
                            .end();
    struct Row {
        uint32_t variant;
        uint32_t inputs;
    };
    // Variant 1 keeps the position, so the sum feeding o1 is dead; variant 2 keeps only o1 and what feeds it.
    for (const Row row : {Row{0, 0x7}, Row{1, 0x1}, Row{2, 0x6}}) {
        SCOPED_TRACE(row.variant);
        ASSERT_TRUE(Build(tokens, row.variant)) << refusal_;
        ASSERT_TRUE(Prepare()) << refusal_;
        EXPECT_EQ(program_->RunState->InputMask[row.variant], row.inputs);
    }
    // An input read through the loop counter may be any input.
    const auto relative = Stream(3, 0).dcl(kPosition, 0, o0).op(MOV, o0, {v(2).relLoop()}).end();
    ASSERT_TRUE(Build(relative, 1)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    EXPECT_EQ(program_->RunState->InputMask[1], 0xFFFFu);
}

} // namespace
