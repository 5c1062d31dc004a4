// The front end's DAG shapes, the DAG passes (one row per rule group), and numeric equivalence of optimised
// DAGs with the reference interpreter over four lanes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/shader/vs_interpreters.h"
#include "compiler_rig.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
using orx_test::SwvpCompilerTest;
namespace interp = orx_test::interp;

// Indexed by the shared vector number that SwvpVectorLocation takes, so the order has to follow
// the SWVP_VEC_ values. The array length comes from SWVP_VEC_SHARED_COUNT. If that grows and no
// name is added, the last entry is a null pointer, which LeafName would turn into a std::string.
const char* const kVectorNames[SWVP_VEC_SHARED_COUNT] = {"one",    "half", "three", "tiny", "clamp+",
                                                         "clamp-", "zero", "-one",  "mag",  "sign",
                                                         "ones",   "bias", "mag2",  "2^24", "mag3"};

// Helpers that turn a block's DAG into text and look up nodes by location, so that a test can
// compare a whole expression with one string. The lookups come in two kinds: Bound reads what the
// front end has bound and works right after Translate, while RootFor reads the root list and finds
// nothing before SwvpCollectRoots has run.
class SwvpDagTest : public SwvpCompilerTest {
protected:
    // Names leaves: rN and vN components, cN components.
    std::string LeafName(uint32_t loc) const {
        static const char kComp[] = "xyzw";
        // A register takes 64 location units and a component 16, so location 96 is 96 / 64 = 1 and
        // (96 % 64) / 16 = 2, which prints as r1z. The tests below are an ascending chain, and
        // each one relies on the earlier ranges having been ruled out.
        if (loc < 2048)
            return "r" + std::to_string(loc / 64) + kComp[(loc % 64) / 16];
        if (loc < 2112)
            return std::string("a0") + kComp[(loc % 64) / 16];
        if (loc < 3136)
            return "v" + std::to_string((loc - 2112) / 64) + kComp[(loc % 64) / 16];
        if (loc < 65537)
            return "@" + std::to_string(loc);
        // Shared vectors lie above the register range just as the float constants do, so they have
        // to be ruled out first. Otherwise a vector such as "sign" would be printed as some cN
        // component.
        for (uint32_t k = 0; k < SWVP_VEC_SHARED_COUNT; ++k)
            if (loc == SwvpVectorLocation(k))
                return kVectorNames[k];
        // Constants are numbered by component from c0.x. Component number 21 gives 21 / 4 = 5 and
        // 21 % 4 = 1, so it prints as c5y.
        const uint32_t idx = (loc - ConstLocation(0, 0)) / 16;
        return "c" + std::to_string(idx / 4) + kComp[idx % 4];
    }
    // Prints the expression tree under a node by recursion. A node used twice is printed twice, so
    // equal strings do not prove that two results share a node; tests that care about sharing
    // compare pointers or count nodes. A null node prints as "-", which lets a failed RootFor
    // lookup show up as a readable mismatch instead of a crash.
    std::string Show(const SWVP_EXPR_NODE* n) const {
        if (!n)
            return "-";
        switch (n->Operation) {
            case SWVP_OP_LOAD:
            case SWVP_OP_LOADABS:
                return LeafName(n->Immediate);
            case SWVP_OP_LOADADDR:
                // The immediate of a loadaddr is the location of the base constant, so it is
                // printed as a leaf name. That of a getreladdr is a component number counted from
                // 1, so it is printed as a plain number.
                return "loadaddr(" + Show(n->First) + "," + LeafName(n->Immediate) + ")";
            case SWVP_OP_GETRELADDR:
                return "getreladdr(" + Show(n->First) + "," + std::to_string(n->Immediate) + ")";
            default:
                break;
        }
        // The remaining operations take their name from the IR table. Unary ones have no second
        // operand, and none is printed, as in "sin(v0w)".
        std::string s = SwvpIrOpTable[n->Operation].Name;
        s += "(" + Show(n->First);
        if (n->Second)
            s += "," + Show(n->Second);
        return s + ")";
    }
    // Fetched from the block on each call instead of being cached, because a test translates
    // several programs in turn and a kept pointer would refer to an earlier one.
    SWVP_FRONTEND* Fe() const { return Block(1)->FrontEnd; }
    SWVP_EXPR_NODE* Bound(uint32_t loc) const { return SwvpFindBinding(Fe(), loc, SWVP_LOC_DESTINATION); }
    // Searches the destinations of every root, since one node can be the value of several
    // locations. Destinations marked temporary are passed over, so a null result means that no
    // lasting write to the location was kept.
    static SWVP_EXPR_NODE* RootFor(SWVP_FRONTEND* fe, uint32_t loc) {
        for (auto* c = fe->Roots.Head; c; c = c->Next)
            for (auto* d = c->Item->Dests.Head; d; d = d->Next)
                if (d->Item.Location == loc && !d->Item.Temporary)
                    return c->Item;
        return nullptr;
    }
    // Walks the front end's full node list, not only the nodes reachable from a root, so nodes
    // that nothing uses are counted as well.
    static uint32_t CountOps(SWVP_FRONTEND* fe, uint32_t op) {
        uint32_t n = 0;
        for (auto* c = fe->Nodes.Head; c; c = c->Next)
            n += c->Item->Operation == op;
        return n;
    }
    // Stops at the first step that fails. Callers wrap it in ASSERT_TRUE and print refusal_,
    // because the lookups that follow need a finished front end.
    bool Translate(const std::vector<uint32_t>& tokens) { return Build(tokens) && Prepare(); }
    // A vs_2_0 or later program followed by an empty loop: more than one block, so no instruction of the first
    // block is removed as dead.
    bool TranslateAll(std::vector<uint32_t> tokens) {
        // The end token has to come off before the loop is added and go back on last, or the added
        // instructions would lie behind the end of the program. The words appended are rep i0,
        // endrep and the end token.
        tokens.pop_back();
        for (uint32_t w : {0x01000026u, SrcToken(i(0)), 0x00000027u, kEnd})
            tokens.push_back(w);
        return Translate(tokens);
    }
};

// Location of component k of rN, the inverse of LeafName: R(1, 2) is 64 + 32 = 96, or r1.z. V does
// the same for inputs, which start at 2112, so V(1, 0) is 2176.
constexpr uint32_t R(uint32_t n, uint32_t k) {
    return 64 * n + 16 * k;
}
constexpr uint32_t V(uint32_t n, uint32_t k) {
    return 2112 + 64 * n + 16 * k;
}
// Both are the location of the x component; adding 16 moves on to the next one, so kPredicate + 16
// is p0.y.
constexpr uint32_t kPos = 3136, kPredicate = 4800;

TEST_F(SwvpDagTest, FrontEndShapes) {
    // mov makes no node: r1 and oPos are bound to r0's leaf.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(MOV, r(1), {t(0)}).op(MOV, oPos(), {t(1)}).end())) << refusal_;
    EXPECT_EQ(Show(Bound(kPos)), "r0x");
    EXPECT_EQ(Bound(R(1, 2)), Bound(R(0, 2)));
    // Every node being a load is what shows that neither mov created an operation of its own.
    EXPECT_EQ(CountOps(Fe(), SWVP_OP_LOAD), Fe()->Nodes.Count);

    // Commuted add and swapped compare share one node.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(ADD, r(0), {t(1), t(2)}).op(ADD, r(3), {t(2), t(1)}).end())) << refusal_;
    // Compares pointers, since the two sums have to be one node and not merely look alike. The
    // string check after it fixes the operand order that is kept: r1 before r2, although the
    // second add names them the other way round.
    EXPECT_EQ(Bound(R(0, 1)), Bound(R(3, 1)));
    EXPECT_EQ(Show(Bound(R(3, 1))), "add(r1y,r2y)");
    std::vector<uint32_t> setp = Stream(2, 1).end();
    setp.pop_back();
    // The predicate register's type number is split in the token, with its low three bits at bit
    // 28 and the rest at bit 11: 3 + 2 * 8 = 19. The write mask starts at bit 16, so adding 1 <<
    // 16 turns mask x (1) into mask y (2).
    const uint32_t p0x = 0x80000000u | (3u << 28) | (2u << 11) | (1u << 16), p0y = p0x + (1u << 16);
    // Two setp instructions encoded by hand, with the comparison in bits 16 and up: 3 is "greater
    // or equal" and 6 is "less or equal". They ask for r1.x >= r2.x and r2.x <= r1.x, which is the
    // same question, so p0.x and p0.y must end up bound to one cmpge node.
    for (uint32_t w : {0x03000000u | (3u << 16) | 94u, p0x, SrcToken(t(1).s("x")), SrcToken(t(2).s("x")),
                       0x03000000u | (6u << 16) | 94u, p0y, SrcToken(t(2).s("x")), SrcToken(t(1).s("x")), kEnd})
        setp.push_back(w);
    ASSERT_TRUE(TranslateAll(setp)) << refusal_;
    EXPECT_EQ(Bound(kPredicate), Bound(kPredicate + 16));
    EXPECT_EQ(Show(Bound(kPredicate)), "cmpge(r1x,r2x)");

    // DP3 with .xz: one node for both components.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(DP3, r(0).m("xz"), {v(0), c(0)}).end())) << refusal_;
    EXPECT_EQ(Bound(R(0, 0)), Bound(R(0, 2)));
    // A component outside the write mask gets no binding at all, so the lookup gives null and not
    // a leaf for the old value.
    EXPECT_EQ(Bound(R(0, 1)), nullptr);
    EXPECT_EQ(Show(Bound(R(0, 0))), "add(add(mul(v0x,c0x),mul(v0y,c0y)),mul(v0z,c0z))");

    // m4x3 reads c4, c5, c6 row by row and writes x, y, z.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(M4x3, r(0).m("xyz"), {v(0), c(4)}).end())) << refusal_;
    // Four-component products are summed in pairs, (x + y) + (z + w), while the three-component
    // one above is summed from left to right. Float addition is not associative, so the grouping
    // is part of what is checked.
    EXPECT_EQ(Show(Bound(R(0, 1))), "add(add(mul(v0x,c5x),mul(v0y,c5y)),add(mul(v0z,c5z),mul(v0w,c5w)))");
    EXPECT_EQ(Show(Bound(R(0, 2))), "add(add(mul(v0x,c6x),mul(v0y,c6y)),add(mul(v0z,c6z),mul(v0w,c6w)))");
    EXPECT_EQ(Bound(R(0, 3)), nullptr);

    // mov_sat r0, -r1: negation first, then every max, then every min.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(MOV, r(0).sat(), {t(1).neg()}).end())) << refusal_;
    EXPECT_EQ(Show(Bound(R(0, 3))), "min(max(xor(r1w,sign),zero),one)");
    {
        // Lists the operations in the order they were recorded. Four components in three phases
        // give twelve entries; issuing component by component would give xor, max, min, xor and so
        // on, with the same expressions but a different order, which the string check above cannot
        // see.
        std::vector<uint32_t> ops;
        for (uint32_t i = 0; i < Fe()->RecordCount; ++i)
            if (Fe()->Records[i].DestinationKind == SWVP_LOC_DESTINATION)
                ops.push_back(Fe()->Records[i].Operation);
        EXPECT_EQ(
            ops, (std::vector<uint32_t>{SWVP_OP_XOR, SWVP_OP_XOR, SWVP_OP_XOR, SWVP_OP_XOR, SWVP_OP_MAX, SWVP_OP_MAX,
                                        SWVP_OP_MAX, SWVP_OP_MAX, SWVP_OP_MIN, SWVP_OP_MIN, SWVP_OP_MIN, SWVP_OP_MIN}));
    }

    // A relative constant read, twice in one block: one loadaddr, four getreladdr.
    ASSERT_TRUE(TranslateAll(
        Stream(2, 0).op(MOVA, a0(), {v(3)}).op(MOV, r(0), {c(2).rel()}).op(ADD, r(1), {c(2).rel(), v(0)}).end()))
        << refusal_;
    // Both instructions read c[a0.x + 2], so the address is formed once and each of the four
    // components is fetched once. Without sharing, the counts would be 2 and 8.
    EXPECT_EQ(CountOps(Fe(), SWVP_OP_LOADADDR), 1u);
    EXPECT_EQ(CountOps(Fe(), SWVP_OP_GETRELADDR), 4u);
    EXPECT_EQ(Show(Bound(R(0, 1))), "getreladdr(loadaddr(storeaddr(v3x),c2x),2)");

    // sincos .y issues only the sine; nrm scales w too.
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(SINCOS, r(0).m("y"), {v(0).s("w"), c(0), c(1)}).end())) << refusal_;
    EXPECT_EQ(CountOps(Fe(), SWVP_OP_COS), 0u);
    EXPECT_EQ(Show(Bound(R(0, 1))), "sin(v0w)");
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(NRM, r(0), {v(1)}).end())) << refusal_;
    // The scale factor is a long expression, so only the outer multiply and its first operand are
    // checked. That is enough to show that w is scaled and not copied.
    EXPECT_EQ(Bound(R(0, 3))->Operation, static_cast<uint32_t>(SWVP_OP_MUL));
    EXPECT_EQ(Show(Bound(R(0, 3))->First), "v1w");

    // SUB is ADD with the second source negated; a saturated matrix clamps every row.
    ASSERT_TRUE(Translate(Stream(1, 1).op(SUB, oT(0), {v(0), v(1)}).end())) << refusal_;
    EXPECT_EQ(Show(Bound(3712)), "sub(v0x,v1x)");
    // Subtracting a negated source cancels both signs: v0 - (-v1) is v0 + v1, so neither a sub nor
    // an xor may be left.
    ASSERT_TRUE(Translate(Stream(1, 1).op(SUB, oT(0), {v(0), v(1).neg()}).end())) << refusal_;
    EXPECT_EQ(Show(Bound(3712 + 32)), "add(v0z,v1z)");
    ASSERT_TRUE(TranslateAll(Stream(2, 0).op(M4x4, r(0).sat(), {v(0), c(0)}).end())) << refusal_;
    // Every row is checked because each one is a separate dot product with its own clamp, max
    // inside and min outside.
    for (uint32_t k = 0; k < 4; ++k) {
        SWVP_EXPR_NODE* n = Bound(R(0, k));
        ASSERT_EQ(n->Operation, static_cast<uint32_t>(SWVP_OP_MIN)) << k;
        EXPECT_EQ(n->First->Operation, static_cast<uint32_t>(SWVP_OP_MAX)) << k;
    }
}

TEST_F(SwvpDagTest, CounterRelativeFlagFollowsLoopRelativeReads) {
    // Each block's front end reports whether it read a register relative to aL: c[aL + 3] in the loop body, a
    // c[a0.x + 2] read and plain reads outside it.
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;
        uint32_t flaggedBlocks; // blocks with a loadclc leaf
    };
    // The first program reads relative to aL in its loop body alone, so one block is expected to
    // be flagged. The second has a loop as well, but its only relative read goes through a0, which
    // shows that neither a loop nor relative addressing as such raises the flag.
    const Case cases[] = {
        {"c[aL] in a loop body",
         Stream(2, 0)
             .op(MOV, r(0), {v(0)})
             .op(LOOP, {Src{kLoop, 0}, i(0)})
             .op(ADD, r(0), {t(0), c(3).relLoop()})
             .op(ENDLOOP, {})
             .op(MOV, oPos(), {t(0)})
             .end(),
         1},
        {"c[a0.x] and plain reads",
         Stream(2, 0)
             .op(MOVA, a0(), {v(3)})
             .op(MOV, r(0), {c(2).rel()})
             .op(LOOP, {Src{kLoop, 0}, i(0)})
             .op(ADD, r(0), {t(0), c(4)})
             .op(ENDLOOP, {})
             .op(MOV, oPos(), {t(0)})
             .end(),
         0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Translate(row.tokens)) << refusal_;
        uint32_t blocks = 0, flagged = 0;
        for (uint32_t n = 0; n < B()->NodeCount; ++n) {
            // Not every node of the program is a block, and a block may have no front end; both
            // kinds are skipped, so the counts cover translated blocks only.
            auto* block = dynamic_cast<SWVP_BLOCK_NODE*>(Node(n));
            if (!block || !block->FrontEnd)
                continue;
            ++blocks;
            const bool clc = CountOps(block->FrontEnd, SWVP_OP_LOADCLC) != 0;
            // Checks the flag in both directions, block by block, against the presence of a
            // loadclc node. The total compared after the loop would not notice a flag that was
            // raised on the wrong block.
            EXPECT_EQ(SwvpUsesCounterRelative(block->FrontEnd), clc ? 1u : 0u) << "block node " << n;
            flagged += SwvpUsesCounterRelative(block->FrontEnd);
        }
        // Guards against an empty check: if the loop did not split the program, the per-block
        // comparison would say little.
        EXPECT_GE(blocks, 2u);
        EXPECT_EQ(flagged, row.flaggedBlocks);
    }
    EXPECT_EQ(SwvpUsesCounterRelative(nullptr), 0u);
}

TEST_F(SwvpDagTest, PassesOnTranslatedPrograms) {
    struct Row {
        const char* name;
        std::vector<uint32_t> tokens;
        uint32_t location;
        std::string expected;
    };
    // Each program writes all of oPos, but only its x component is compared. In the last row sge
    // yields 1.0 or 0.0 by masking one with a compare; multiplying v2 by that equals masking v2
    // with the compare itself, so the multiply disappears.
    const std::vector<Row> rows = {
        {"abs of a square", Stream(2, 0).op(MUL, r(2), {t(1), t(1)}).op(ABS, oPos(), {t(2)}).end(), kPos,
         "mul(r1x,r1x)"},
        {"x >= x", Stream(2, 0).op(SGE, oPos(), {t(1), t(1)}).end(), kPos, "one"},
        {"x < x", Stream(2, 0).op(SLT, oPos(), {t(1), t(1)}).end(), kPos, "zero"},
        {"add -r1, -r2", Stream(2, 0).op(ADD, oPos(), {t(1).neg(), t(2).neg()}).end(), kPos, "xor(add(r1x,r2x),sign)"},
        {"mul -r1, -r2", Stream(2, 0).op(MUL, oPos(), {t(1).neg(), t(2).neg()}).end(), kPos, "mul(r1x,r2x)"},
        {"sge then mul by it", Stream(2, 0).op(SGE, r(3), {v(0), v(1)}).op(MUL, oPos(), {v(2), t(3)}).end(), kPos,
         "and(v2x,cmpge(v0x,v1x))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Translate(row.tokens)) << refusal_;
        // Roots are collected before the block is optimised, and the result is then looked up
        // among the roots, because a rewrite can replace the node that the front end had bound.
        SwvpCollectRoots(Fe());
        SwvpOptimizeBlock(Fe());
        EXPECT_EQ(Show(RootFor(Fe(), row.location)), row.expected);
        NewProgram();
    }
    // A dead temporary is no root; its computation vanishes.
    ASSERT_TRUE(Translate(Stream(2, 0).op(MUL, r(5), {v(1), v(1)}).op(MOV, oPos(), {v(0)}).end())) << refusal_;
    EXPECT_EQ(SwvpCollectRoots(Fe()), 4u) << "only the position's four leaves are reached";
    EXPECT_EQ(Fe()->Roots.Count, 4u);
    EXPECT_EQ(RootFor(Fe(), R(5, 0)), nullptr);
    // With options 0 only the roots are collected.
    ASSERT_TRUE(Translate(rows[0].tokens)) << refusal_;
    // The options are cleared after translation and before the passes. The expected text is the
    // first row's DAG as the front end made it, with abs still a mask over the product, so it
    // shows both that roots are collected and that no rule was applied.
    SwvpCompilerOptions = 0;
    SwvpCollectRoots(Fe());
    SwvpOptimizeBlock(Fe());
    EXPECT_EQ(Show(RootFor(Fe(), kPos)), "and(mul(r1x,r1x),mag)");
}

// DAG in, DAG out: one row per rule group on hand-built DAGs.
TEST_F(SwvpDagTest, RuleGroups) {
    // Only Build is called, not Prepare. The DAGs are made by hand in front ends of their own,
    // which take nothing from the fixture but compiler_.
    ASSERT_TRUE(Build(Stream(2, 0).op(MOV, oPos(), {v(0)}).end())) << refusal_;
    using Make = std::function<SWVP_EXPR_NODE*(SWVP_FRONTEND*)>;
    struct Row {
        const char* name;
        Make make;
        std::string expected;
    };
    // Asks for an existing binding before making a leaf, so that calling x(fe) twice is meant to
    // give one node. The rows with equal operands, such as max x, x, depend on that. The helper
    // for shared vectors works the same way.
    auto leaf = [](SWVP_FRONTEND* fe, uint32_t loc) {
        SWVP_EXPR_NODE* n = SwvpFindBinding(fe, loc, SWVP_LOC_REGISTER);
        return n ? n : SwvpNewLeaf(fe, loc, SWVP_LOC_REGISTER, 0);
    };
    auto vec = [](SWVP_FRONTEND* fe, uint32_t k) {
        SWVP_EXPR_NODE* n = SwvpFindBinding(fe, SwvpVectorLocation(k), SWVP_LOC_VECTOR);
        return n ? n : SwvpNewLeaf(fe, SwvpVectorLocation(k), SWVP_LOC_VECTOR, 0);
    };
    auto op = [](SWVP_FRONTEND* fe, uint32_t o, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b = nullptr) {
        return SwvpNewOpNode(fe, o, a, b, 0);
    };
    auto x = [leaf](SWVP_FRONTEND* fe) { return leaf(fe, V(0, 0)); };
    auto y = [leaf](SWVP_FRONTEND* fe) { return leaf(fe, V(1, 0)); };
    // Negation in the DAG is an xor with the sign mask, so the rows of group 9 are about moving or
    // cancelling that xor.
    auto neg = [op, vec](SWVP_FRONTEND* fe, SWVP_EXPR_NODE* a) {
        return op(fe, SWVP_OP_XOR, a, vec(fe, SWVP_VEC_SIGN));
    };
    // The number in front of each name is the rule group. Rows marked "stays" are as important as
    // the others, since they pin where a rule must not fire: 0 - x is not x, and x * y may be
    // negative, so its abs has to remain.
    const std::vector<Row> rows = {
        {"1 abs of non-negative",
         [=](SWVP_FRONTEND* fe) {
             return op(fe, SWVP_OP_AND, op(fe, SWVP_OP_MUL, x(fe), x(fe)), vec(fe, SWVP_VEC_MAGNITUDE));
         },
         "mul(v0x,v0x)"},
        {"1 abs of a value of either sign stays",
         [=](SWVP_FRONTEND* fe) {
             return op(fe, SWVP_OP_AND, op(fe, SWVP_OP_MUL, x(fe), y(fe)), vec(fe, SWVP_VEC_MAGNITUDE));
         },
         "and(mul(v0x,v1x),mag)"},
        {"2 cmple x, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_CMPLE, x(fe), x(fe)); }, "ones"},
        {"2 cmpeq x, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_CMPEQ, x(fe), x(fe)); }, "ones"},
        {"3 cmpne x, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_CMPNE, x(fe), x(fe)); }, "zero"},
        {"3 cmpgt x, y stays", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_CMPGT, x(fe), y(fe)); },
         "cmpgt(v0x,v1x)"},
        {"4 max x, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MAX, x(fe), x(fe)); }, "v0x"},
        {"4 or x, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_OR, x(fe), x(fe)); }, "v0x"},
        {"5 mul x, 0", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MUL, x(fe), vec(fe, SWVP_VEC_ZERO)); }, "zero"},
        {"5 sub x, 0", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SUB, x(fe), vec(fe, SWVP_VEC_ZERO)); }, "v0x"},
        {"5 add 0, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_ADD, vec(fe, SWVP_VEC_ZERO), x(fe)); }, "v0x"},
        {"5 and 0, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_AND, vec(fe, SWVP_VEC_ZERO), x(fe)); }, "zero"},
        {"5 sub 0, x stays", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SUB, vec(fe, SWVP_VEC_ZERO), x(fe)); },
         "sub(zero,v0x)"},
        {"6 and ones, x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_AND, vec(fe, SWVP_VEC_ALL_ONES), x(fe)); },
         "v0x"},
        {"7 mul x, 1", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MUL, x(fe), vec(fe, SWVP_VEC_ONE)); }, "v0x"},
        {"8 mul by a masked one",
         [=](SWVP_FRONTEND* fe) {
             // The mask selects between 1.0 and 0.0, so y times it is y or 0, the same as y masked
             // by the compare. The two rows differ in the compare used and in the operand order of
             // the and; the equality one is expected to keep its multiply.
             SWVP_EXPR_NODE* m = op(fe, SWVP_OP_CMPLT, x(fe), y(fe));
             return op(fe, SWVP_OP_MUL, y(fe), op(fe, SWVP_OP_AND, vec(fe, SWVP_VEC_ONE), m));
         },
         "and(v1x,cmplt(v0x,v1x))"},
        {"8 mul by an equality mask stays",
         [=](SWVP_FRONTEND* fe) {
             SWVP_EXPR_NODE* m = op(fe, SWVP_OP_CMPEQ, x(fe), y(fe));
             return op(fe, SWVP_OP_MUL, y(fe), op(fe, SWVP_OP_AND, m, vec(fe, SWVP_VEC_ONE)));
         },
         "mul(v1x,and(cmpeq(v0x,v1x),one))"},
        {"9 add -x, y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_ADD, neg(fe, x(fe)), y(fe)); }, "sub(v1x,v0x)"},
        {"9 sub -x, y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SUB, neg(fe, x(fe)), y(fe)); },
         "xor(add(v0x,v1x),sign)"},
        {"9 sub -x, -y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SUB, neg(fe, x(fe)), neg(fe, y(fe))); },
         "sub(v1x,v0x)"},
        {"9 sub x, -y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SUB, x(fe), neg(fe, y(fe))); }, "add(v0x,v1x)"},
        {"9 mul x, -y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MUL, x(fe), neg(fe, y(fe))); },
         "xor(mul(v0x,v1x),sign)"},
        {"9 max -x, -y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MAX, neg(fe, x(fe)), neg(fe, y(fe))); },
         "xor(min(v0x,v1x),sign)"},
        {"9 min -x, -y", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_MIN, neg(fe, x(fe)), neg(fe, y(fe))); },
         "xor(max(v0x,v1x),sign)"},
        {"9 cos -x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_COS, neg(fe, x(fe))); }, "cos(v0x)"},
        {"9 sin -x", [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_SIN, neg(fe, x(fe))); }, "xor(sin(v0x),sign)"},
        {"9 and mag, -x",
         [=](SWVP_FRONTEND* fe) { return op(fe, SWVP_OP_AND, vec(fe, SWVP_VEC_MAGNITUDE), neg(fe, x(fe))); },
         "and(mag,v0x)"},
        {"9 --x", [=](SWVP_FRONTEND* fe) { return neg(fe, op(fe, SWVP_OP_XOR, vec(fe, SWVP_VEC_SIGN), x(fe))); },
         "v0x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a front end of its own, so no leaf or binding carries over from the
        // previous row. Init and release have to stay paired within the loop body.
        SWVP_FRONTEND fe{};
        SwvpFrontEndInit(&fe, compiler_, nullptr);
        SWVP_EXPR_NODE* n = row.make(&fe);
        // Binding the result to an output is what makes it a root. Without it nothing would be
        // collected and RootFor would return null.
        SwvpBindLocation(&fe, n, kPos, SWVP_LOC_DESTINATION);
        SwvpCollectRoots(&fe);
        SwvpOptimizeBlock(&fe);
        EXPECT_EQ(Show(RootFor(&fe, kPos)), row.expected);
        EXPECT_EQ(fe.Roots.Count, 1u);
        SwvpFrontEndRelease(&fe);
    }
    // 10: an address index read from the float constant file marks the read.
    SWVP_FRONTEND fe{};
    SwvpFrontEndInit(&fe, compiler_, nullptr);
    // Builds two address chains that differ only in where the index comes from, c3.x or v0.x. Both
    // are bound to an output component so that the passes reach both, and only the first may come
    // out marked.
    SWVP_EXPR_NODE* index = SwvpNewOpNode(&fe, SWVP_OP_STOREADDR, leaf(&fe, ConstLocation(3, 0)), nullptr, 0);
    SWVP_EXPR_NODE* rel = SwvpNewOpNode(&fe, SWVP_OP_LOADADDR, index, nullptr, 0);
    rel->Immediate = ConstLocation(7, 0);
    SWVP_EXPR_NODE* fromInput =
        SwvpNewOpNode(&fe, SWVP_OP_LOADADDR, SwvpNewOpNode(&fe, SWVP_OP_STOREADDR, x(&fe), nullptr, 0), nullptr, 0);
    SwvpBindLocation(&fe, SwvpNewOpNode(&fe, SWVP_OP_GETRELADDR, rel, nullptr, 0), kPos, SWVP_LOC_DESTINATION);
    SwvpBindLocation(&fe, SwvpNewOpNode(&fe, SWVP_OP_GETRELADDR, fromInput, nullptr, 0), kPos + 16,
                     SWVP_LOC_DESTINATION);
    SwvpCollectRoots(&fe);
    SwvpOptimizeBlock(&fe);
    EXPECT_EQ(rel->RelativeConstant, 1u);
    EXPECT_EQ(fromInput->RelativeConstant, 0u);
    SwvpFrontEndRelease(&fe);
}

// ---- numeric equivalence

class Evaluator {
public:
    Evaluator(uint32_t constBase, const interp::Inputs* in) : base_(constBase), in_(in) {}
    // Looks the node up first, so a shared subexpression is not worked out again for each use. The
    // result is stored only once all four lanes are done, which is sound because a DAG has no
    // cycles.
    std::array<float, 4> Eval(const SWVP_EXPR_NODE* n) {
        auto it = memo_.find(n);
        if (it != memo_.end())
            return it->second;
        std::array<float, 4> r{};
        for (uint32_t lane = 0; lane < 4; ++lane)
            r[lane] = Lane(n, lane);
        memo_[n] = r;
        return r;
    }

private:
    // Masks and sign flips work on bit patterns, while values travel as floats. Copying the bytes
    // keeps the pattern unchanged, where a cast would convert the number.
    static uint32_t Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    static float Float(uint32_t b) {
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    float Load(uint32_t loc, uint32_t lane) const {
        const uint32_t comp = (loc % 64) / 16;
        if (loc < 2112)
            return 0.0f; // temporaries and the address register start at zero
        if (loc < 3136)
            return in_[lane].V[(loc - 2112) / 64][comp];
        // As in LeafName, shared vectors are ruled out before the location is taken for a
        // constant. Entry 0 of the table row serves all four lanes.
        for (uint32_t k = 0; k < SWVP_VEC_SHARED_COUNT; ++k)
            if (loc == SwvpVectorLocation(k))
                return Float(SwvpConstVectorTable[k][0]);
        // The subtraction is unsigned, so a location below the constant base wraps to a huge
        // index. That fails the 256 limit and reads as 0 instead of running off the array.
        const uint32_t idx = (loc - base_) / 16;
        return idx / 4 < 256 ? in_[lane].C[idx / 4][idx % 4] : 0.0f;
    }
    float Lane(const SWVP_EXPR_NODE* n, uint32_t lane) {
        auto A = [&] { return Eval(n->First)[lane]; };
        auto Bv = [&] { return Eval(n->Second)[lane]; };
        auto bitop = [&](uint32_t (*f)(uint32_t, uint32_t)) { return Float(f(Bits(A()), Bits(Bv()))); };
        // A compare gives all ones or all zeros, not 1.0 or 0.0, so that the and, or and xor cases
        // can use it as a mask.
        auto mask = [](bool b) { return Float(b ? 0xFFFFFFFFu : 0u); };
        switch (n->Operation) {
            case SWVP_OP_LOAD:
            case SWVP_OP_LOADABS:
                return Load(n->Immediate, lane);
            case SWVP_OP_LINK:
            case SWVP_OP_ASSIGN:
                return A();
            case SWVP_OP_ADD:
                return A() + Bv();
            case SWVP_OP_SUB:
                return A() - Bv();
            case SWVP_OP_MUL:
                return A() * Bv();
            case SWVP_OP_MAX:
                return std::max(A(), Bv());
            case SWVP_OP_MIN:
                return std::min(A(), Bv());
            case SWVP_OP_RCP:
                return 1.0f / A();
            case SWVP_OP_RSQ:
                return 1.0f / std::sqrt(A());
            case SWVP_OP_XOR:
                return bitop([](uint32_t a, uint32_t b) { return a ^ b; });
            case SWVP_OP_AND:
                return bitop([](uint32_t a, uint32_t b) { return a & b; });
            case SWVP_OP_OR:
                return bitop([](uint32_t a, uint32_t b) { return a | b; });
            case SWVP_OP_POW:
                return std::pow(A(), Bv());
            case SWVP_OP_CMPGT:
                return mask(A() > Bv());
            case SWVP_OP_CMPLT:
                return mask(A() < Bv());
            case SWVP_OP_CMPGE:
                return mask(A() >= Bv());
            case SWVP_OP_CMPLE:
                return mask(A() <= Bv());
            case SWVP_OP_CMPNE:
                return mask(A() != Bv());
            case SWVP_OP_CMPEQ:
                return mask(A() == Bv());
            case SWVP_OP_EXPPX:
                return std::exp2(std::floor(A()));
            case SWVP_OP_EXPPZ:
            case SWVP_OP_EXP:
                return std::exp2(A());
            case SWVP_OP_LOGPX:
                return std::floor(std::log2(A()));
            case SWVP_OP_LOGPY:
                return A() / std::exp2(std::floor(std::log2(A())));
            case SWVP_OP_LOGPZ:
            case SWVP_OP_LOG:
                return std::log2(A());
            case SWVP_OP_FLOOR:
                return std::floor(A());
            case SWVP_OP_STOREADDR:
                return std::nearbyint(A());
            case SWVP_OP_SIN:
                return std::sin(A());
            case SWVP_OP_COS:
                return std::cos(A());
            case SWVP_OP_LITZ:
                return A() > 0.0f ? std::pow(A(), Bv()) : 0.0f;
            case SWVP_OP_LOADADDR:
                // Gives the register number as a float: base constant plus index. For c2 with an
                // address value of 3 it is 128 / 64 + 3 = 5.
                return static_cast<float>((n->Immediate - base_) / 64) + A();
            case SWVP_OP_GETRELADDR: {
                const SWVP_EXPR_NODE* u = n->First;
                const int32_t reg = static_cast<int32_t>(Eval(u)[lane]);
                // The swizzle is packed in the loadaddr node, two bits per component, and the
                // immediate counts from 1. For .yzwx the packed value is 0x39; immediate 2 gives
                // (0x39 >> 2) & 3 = 2, so the second component reads z.
                const uint32_t sel = (u->Extra >> (2 * (n->Immediate - 1))) & 3;
                // Each lane uses its own register number, and one outside c0 to c255 reads as 0.
                return reg >= 0 && reg < 256 ? in_[lane].C[reg][sel] : 0.0f;
            }
            default:
                // Records a failure but lets the evaluation go on. An operation that starts to
                // appear in these DAGs needs a case of its own above.
                ADD_FAILURE() << "operation " << n->Operation << " in an optimised DAG";
                return 0.0f;
        }
    }

    uint32_t base_;
    const interp::Inputs* in_;
    std::map<const SWVP_EXPR_NODE*, std::array<float, 4>> memo_;
};

// Maps an output location to the reference's output number and component: 3808 is (3808 - 3712) /
// 64 = 1 past kOutTex0, component 32 / 16 = 2, that is oT1.z. Any location outside the three
// ranges gives kOutputs, which callers must treat as "not an output" before indexing; comp is set
// in either case.
uint32_t OutputIndex(uint32_t loc, uint32_t* comp) {
    *comp = (loc % 64) / 16;
    if (loc >= 3136 && loc < 3328)
        return (loc - 3136) / 64;
    if (loc >= 3456 && loc < 3712)
        return interp::kOutColor0 + (loc - 3456) / 64;
    if (loc >= 3712 && loc < 3712 + 8 * 64)
        return interp::kOutTex0 + (loc - 3712) / 64;
    return interp::kOutputs;
}

TEST_F(SwvpDagTest, OptimisedDagsComputeWhatTheReferenceComputes) {
    // Results are collected in temporaries and then moved or combined into outputs, because only
    // outputs are compared. A new instruction whose result never reaches one would go untested.
    const auto vs11 = Stream(1, 1)
                          .op(MOV, r(0), {v(0)})
                          .op(ADD, r(1), {t(0), v(1).neg()})
                          .op(SUB, r(2), {v(2), v(1).s("yzxw")})
                          .op(MAD, r(3), {t(1), c(0), t(2).neg()})
                          .op(MUL, r(4).m("xy"), {t(3), v(3).s("x")})
                          .op(MOV, r(4).m("zw"), {v(2).neg()})
                          .op(DP3, r(5).m("x"), {t(1), c(1)})
                          .op(DP4, r(5).m("y"), {t(2).neg(), c(2)})
                          .op(MIN, r(5).m("z"), {t(1).s("x"), t(2).s("y")})
                          .op(MAX, r(5).m("w"), {t(1).s("z").neg(), t(3).s("w")})
                          .op(SLT, r(6), {t(1), t(2)})
                          .op(SGE, r(7), {t(1), t(2).neg()})
                          .op(RCP, r(8).m("x"), {v(1).s("y")})
                          .op(RSQ, r(8).m("y"), {v(2).s("z")})
                          .op(RCP, r(8).m("zw"), {v(1).neg()})
                          .op(DST, r(9), {t(8), t(5)})
                          .op(FRC, r(10), {t(3)})
                          .op(ADD, oPos(), {t(4), t(5)})
                          .op(MOV, oD(0), {t(6)})
                          .op(MOV, oD(1), {t(7)})
                          .op(MAD, oT(0), {t(9), c(3), t(10)})
                          .op(MOV, oT(1), {t(8)})
                          .end();
    // The address register is loaded from v3.w, which is 2 to 4 in the inputs below, so the
    // relative reads land on c3 to c7 and can differ from lane to lane.
    const auto vs11b = Stream(1, 1)
                           .op(EXP, r(0), {v(0).s("x")})
                           .op(LOG, r(1), {v(1).s("w")})
                           .op(LIT, r(2), {v(2)})
                           .op(EXPP, r(3), {v(0).s("y")})
                           .op(LOGP, r(4), {v(1).s("z")})
                           .op(M4x4, oPos(), {v(0), c(4)})
                           .op(M4x3, r(5).m("xyz"), {v(1), c(8)})
                           .op(M3x4, r(6), {v(2), c(12)})
                           .op(M3x3, r(7).m("xyz"), {v(3), c(16)})
                           .op(M3x2, r(8).m("xy"), {v(0), c(20)})
                           .op(MOV, a0(), {v(3).s("w")})
                           .op(MOV, oT(0), {t(0)})
                           .op(MOV, oT(1), {t(1)})
                           .op(MOV, oT(2), {t(2)})
                           .op(MOV, oT(3), {t(3)})
                           .op(MOV, oT(4), {t(4)})
                           .op(ADD, oT(5), {t(5), t(6)})
                           .op(ADD, oT(6), {t(7), t(8).s("xyxy")})
                           .op(MOV, oT(7), {c(3).rel()})
                           .op(ADD, oD(0), {c(1).s("yzwx").rel(), v(0)})
                           .op(MOV, oFog(), {v(1).s("z").neg()})
                           .end();
    // The mova writes a0.y and a0.z only (mask 0x6); through .wzyx they take v3.z and v3.y. The
    // relative reads then use those two components. The sgn names r4 and r5 as its scratch
    // registers, so abs and nrm have to write them after it.
    const auto vs20 = Stream(2, 0)
                          .op(SINCOS, r(0).m("xy"), {v(0).s("w"), c(0), c(1)})
                          .op(POW, r(1), {v(1).s("x"), v(2).s("y")})
                          .op(CRS, r(2).m("xyz"), {v(0), v(1).neg()})
                          .op(SGN, r(3), {v(2), t(4), t(5)})
                          .op(ABS, r(4), {v(1).neg()})
                          .op(NRM, r(5), {v(2)})
                          .op(LRP, r(6), {v(3).s("x"), v(0), v(1)})
                          .op(MOVA, Dst{kAddr, 0, 0x6}, {v(3).s("wzyx")})
                          .op(MOV, r(7), {c(2).rel(1)})
                          .op(ADD, r(7).m("xz"), {t(7), c(5).s("wwyy").rel(2)})
                          .op(MOV, r(8).sat(), {v(0)})
                          .op(ADD, r(9).sat(), {v(1), v(2).neg()})
                          .op(M4x4, r(10).sat(), {v(0), c(4)})
                          .op(EXPP, r(11).m("x"), {v(0).s("y")})
                          .op(LOGP, r(11).m("y"), {v(1).s("z")})
                          .op(EXP, r(11).m("z"), {v(2).s("x").neg()})
                          .op(LOG, r(11).m("w"), {v(3).s("y")})
                          .op(MAD, oPos(), {t(0).s("xyxy"), t(1), t(2)})
                          .op(MOV, oD(0), {t(3)})
                          .op(MOV, oD(1), {t(4)})
                          .op(MOV, oT(0), {t(5)})
                          .op(MOV, oT(1), {t(6)})
                          .op(MOV, oT(2), {t(7)})
                          .op(MOV, oT(3), {t(8)})
                          .op(MOV, oT(4), {t(9)})
                          .op(MOV, oT(5), {t(10)})
                          .op(MOV, oT(6), {t(11)})
                          .op(DP4, oT(7).m("yw"), {c(2).rel(2), v(1)})
                          .end();
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> programs = {
        {"vs_1_1 arithmetic", vs11}, {"vs_1_1 transcendental, matrices, a0", vs11b}, {"vs_2_0", vs20}};

    // The fixed seed gives the same inputs on each run, so a failure can be repeated. Adding or
    // moving a draw changes all the values after it.
    std::mt19937 rng(71);
    std::uniform_real_distribution<float> any(-2.0f, 2.0f);
    interp::Inputs in[4];
    for (uint32_t lane = 0; lane < 4; ++lane) {
        for (auto& reg : in[lane].V)
            for (float& f : reg)
                f = any(rng);
        for (auto& reg : in[lane].C)
            for (float& f : reg)
                f = any(rng) * 0.5f;
        // Address values are whole numbers, so that rounding and flooring agree; logarithms see no zero.
        in[lane].V[3] = {0.25f * static_cast<float>(lane), 1.0f + static_cast<float>(lane % 2),
                         static_cast<float>(lane), static_cast<float>(2 + lane % 3)};
        // Moves z and w of v1 at least 0.5 away from zero while keeping the sign: 0.1 becomes 0.6
        // and -0.1 becomes -0.6. The log and logp instructions read these components.
        in[lane].V[1][2] += in[lane].V[1][2] >= 0 ? 0.5f : -0.5f;
        in[lane].V[1][3] += in[lane].V[1][3] >= 0 ? 0.5f : -0.5f;
    }
    for (const auto& [name, tokens] : programs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Translate(tokens)) << refusal_;
        // The comparison walks the roots of a single block, the one Fe() returns. With three nodes
        // in the program, all its instructions sit in that block; a split would leave outputs out
        // of the walk.
        ASSERT_EQ(B()->NodeCount, 3u);
        SwvpCollectRoots(Fe());
        SwvpOptimizeBlock(Fe());
        interp::Outputs ref[4];
        // The reference runs the original tokens once per lane, while the DAG is evaluated for all
        // four lanes together.
        for (uint32_t lane = 0; lane < 4; ++lane) {
            std::string error;
            ASSERT_TRUE(interp::RunReference(tokens, in[lane], &ref[lane], &error)) << error;
        }
        // Made anew for each program, after the passes have run, because its stored results are
        // keyed by node address.
        Evaluator eval(ConstLocation(0, 0), in);
        uint8_t produced[interp::kOutputs] = {};
        for (auto* c = Fe()->Roots.Head; c; c = c->Next) {
            const auto values = eval.Eval(c->Item);
            for (auto* d = c->Item->Dests.Head; d; d = d->Next) {
                uint32_t comp = 0;
                const uint32_t out = OutputIndex(d->Item.Location, &comp);
                if (d->Item.Temporary || out >= interp::kOutputs)
                    continue;
                // Notes which components the DAG writes, as one bit each. The value comparison
                // alone cannot tell that an output is missing, since it visits only the
                // destinations that exist.
                produced[out] = static_cast<uint8_t>(produced[out] | (1u << comp));
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    const float want = ref[lane].Value[out][comp];
                    const float got = values[lane];
                    // Relative for large values and absolute for small ones: a wanted value of 10
                    // allows 2e-4, one of 0.1 allows 2e-5. Some slack is needed because rewriting
                    // an expression can change its rounding.
                    const float tolerance = 2e-5f * std::max(1.0f, std::fabs(want));
                    EXPECT_NEAR(got, want, tolerance) << "output " << out << " component " << comp << " lane " << lane;
                }
            }
        }
        // Compares the masks for every output, so a write that is missing and one that is extra
        // both fail. Lane 0 can stand for all lanes, as these programs have no branches or
        // predicates that could make the written components depend on the input.
        for (uint32_t out = 0; out < interp::kOutputs; ++out)
            EXPECT_EQ(produced[out], ref[0].Mask[out]) << "output " << out;
        NewProgram();
    }
}

} // namespace
