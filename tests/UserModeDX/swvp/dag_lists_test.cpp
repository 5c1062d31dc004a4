// Two hooks of the DAG passes: the known-constant lists (a constant known to be 0 or 1 lets the algebra drop
// x + 0 and 1 * x, as arithmetic says), and the pruning of the block's written and upward-exposed slot sets
// after root collection (a write no live value depends on is no write of the block, a read only dead code makes
// is no read of it).
#include <gtest/gtest.h>

#include <vector>

#include "compiler_rig.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
using orx_test::SwvpCompilerTest;

constexpr uint32_t kPositionSlot = 3136;
constexpr uint32_t TempSlot(uint32_t n, uint32_t k) {
    return 64 * n + 16 * k;
}
constexpr uint32_t InputSlot(uint32_t n, uint32_t k) {
    return 2112 + 64 * n + 16 * k;
}

class SwvpDagListsTest : public SwvpCompilerTest {
protected:
    SWVP_FRONTEND* Fe() const { return Block(1)->FrontEnd; }
    static SWVP_EXPR_NODE* RootFor(SWVP_FRONTEND* fe, uint32_t loc) {
        for (auto* c = fe->Roots.Head; c; c = c->Next)
            for (auto* d = c->Item->Dests.Head; d; d = d->Next)
                if (d->Item.Location == loc && !d->Item.Temporary)
                    return c->Item;
        return nullptr;
    }
    static bool Has(const uint8_t* bits, uint32_t location) {
        const uint32_t slot = location / 16;
        return (bits[slot / 8] >> (slot % 8)) & 1;
    }
};

// c5 known to be 0 and c6 known to be 1: oPos.x = c5.x + v0.x and oPos.y = c6.x * v0.x both store v0.x; without
// the lists (or after they are replaced by empty ones) the arithmetic stays.
TEST_F(SwvpDagListsTest, KnownConstantsSimplifyTheirArithmetic) {
    ASSERT_TRUE(Build(Stream(2, 0).op(MOV, oPos(), {v(0)}).end())) << refusal_;
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "lists set" : "lists emptied");
        SWVP_FRONTEND fe{};
        SwvpFrontEndInit(&fe, compiler_, nullptr);
        const auto leaf = [&](uint32_t loc) { return SwvpNewLeaf(&fe, loc, SWVP_LOC_REGISTER, 0); };
        SWVP_EXPR_NODE* x = leaf(InputSlot(0, 0));
        SWVP_EXPR_NODE* sum = SwvpNewOpNode(&fe, SWVP_OP_ADD, leaf(ConstLocation(5, 0)), x, 0);
        SWVP_EXPR_NODE* product = SwvpNewOpNode(&fe, SWVP_OP_MUL, leaf(ConstLocation(6, 0)), x, 0);
        SwvpBindLocation(&fe, sum, kPositionSlot, SWVP_LOC_DESTINATION);
        SwvpBindLocation(&fe, product, kPositionSlot + 16, SWVP_LOC_DESTINATION);
        const uint32_t zeros[] = {ConstLocation(5, 0), ConstLocation(9, 3)};
        const uint32_t ones[] = {ConstLocation(6, 0)};
        SwvpSetKnownConstantLists(&fe, zeros, 2, ones, 1);
        if (!known)
            SwvpSetKnownConstantLists(&fe, nullptr, 0, nullptr, 0);
        SwvpCollectRoots(&fe);
        SwvpOptimizeBlock(&fe);
        if (known) {
            EXPECT_EQ(RootFor(&fe, kPositionSlot), x);
            EXPECT_EQ(RootFor(&fe, kPositionSlot + 16), x);
        } else {
            EXPECT_EQ(RootFor(&fe, kPositionSlot), sum);
            EXPECT_EQ(RootFor(&fe, kPositionSlot + 16), product);
        }
        SwvpFrontEndRelease(&fe);
    }
}

// A product written to r5 that no live value takes (no destination left that makes it a root) and a move of
// v0 to oPos: after root collection the pruning drops r5 from the written set and v1, which only the product
// reads, from the upward-exposed set; v0 and oPos stay.
TEST_F(SwvpDagListsTest, PruningDropsWhatOnlyDeadCodeTouches) {
    ASSERT_TRUE(Build(Stream(2, 0).op(MOV, oPos(), {v(0)}).end())) << refusal_;
    for (const bool used : {false, true}) {
        SCOPED_TRACE(used ? "the product is used" : "the product is dead");
        SWVP_FRONTEND fe{};
        SwvpFrontEndInit(&fe, compiler_, nullptr);
        const auto leaf = [&](uint32_t loc) { return SwvpNewLeaf(&fe, loc, SWVP_LOC_REGISTER, 0); };
        SWVP_EXPR_NODE* v1 = leaf(InputSlot(1, 0));
        SWVP_EXPR_NODE* product = SwvpNewOpNode(&fe, SWVP_OP_MUL, v1, v1, 0);
        SwvpBindLocation(&fe, product, TempSlot(5, 0), SWVP_LOC_DESTINATION);
        SwvpBindLocation(&fe, leaf(InputSlot(0, 0)), kPositionSlot, SWVP_LOC_DESTINATION);
        if (used)
            SwvpBindLocation(&fe, SwvpNewOpNode(&fe, SWVP_OP_ADD, product, v1, 0), kPositionSlot + 16,
                             SWVP_LOC_DESTINATION);
        else
            SwvpListClear(&product->Dests); // no register takes the product's value
        ASSERT_TRUE(Has(fe.Written, TempSlot(5, 0)));
        ASSERT_TRUE(Has(fe.UpwardExposed, InputSlot(1, 0)));
        SwvpCollectRoots(&fe);
        SwvpPruneSlotSets(&fe);
        EXPECT_EQ(Has(fe.Written, TempSlot(5, 0)), used);
        EXPECT_EQ(Has(fe.UpwardExposed, InputSlot(1, 0)), used);
        EXPECT_TRUE(Has(fe.UpwardExposed, InputSlot(0, 0)));
        EXPECT_TRUE(Has(fe.Written, kPositionSlot));
        SwvpFrontEndRelease(&fe);
    }
    SwvpPruneSlotSets(nullptr);
}

} // namespace
