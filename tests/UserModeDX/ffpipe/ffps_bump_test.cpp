// The fetch words of a bump-perturbed stage: the coordinate delivery that replaces its own fetch, and the
// dependent fetches appended from index 8 up to the end of the fetch array.
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"

namespace orx_test {
namespace {

using BumpFetchTest = FfPsTest;

TEST_F(BumpFetchTest, CoordinateDeliveryReplacesTheStageFetch) {
    struct Case {
        const char* what;
        uint32_t stage;
        uint32_t componentMap;
        uint16_t before;
        uint16_t after;
    };
    const Case cases[] = {
        // Stage 1 reading set 0, unprojected: the word of the first bump-mapping sample.
        {"unprojected, set 0", 1, 0x00000000, 0x0281, 0x22A8},
        {"unprojected, set 5", 2, 0x00000500, 0x0481, 0x24AD},
        {"unprojected keeps three bits of the set", 3, 0x0000E000, 0x0681, 0x26AE},
        {"projected keeps four bits of the set", 3, 0x0000E000, 0x06C1, 0x26FE},
        {"projected, set 2", 0, 0x00000002, 0x0042, 0x20F2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->componentMap = k.componentMap;
        w->fetch[k.stage] = k.before;
        EXPECT_EQ(SetDependentFetchWord(c, k.stage), 1u);
        EXPECT_EQ(w->fetch[k.stage], k.after) << std::hex << w->fetch[k.stage];
        EXPECT_EQ(G().limitHit, 0u);
    }
}

TEST_F(BumpFetchTest, DependentFetchesFromIndexEight) {
    c->componentMap = 0x00000010; // stage 1 reads set 1
    Control(1) = 1u << FFPS_CONTROL_SHAPE_SHIFT;
    Control(2) = 3u << FFPS_CONTROL_SHAPE_SHIFT;
    G().nextDependentFetch = 0; // a fresh generation: the area starts at 8
    EXPECT_EQ(AppendDependentFetch(c, 1), 0u);
    EXPECT_EQ(w->fetch[8], 0x0289); // shape 1 << 7 | stage 1 << 9 | 8 | set 1
    EXPECT_EQ(G().nextDependentFetch, 9u);
    EXPECT_EQ(AppendDependentFetch(c, 2), 1u);
    EXPECT_EQ(w->fetch[9], 0x0588); // shape 3, stage 2, set 0
    EXPECT_EQ(G().nextDependentFetch, 10u);
    // Shape 0 and a set above 7: the set keeps three bits.
    c->componentMap = 0x00000D00;
    Control(2) = 0;
    EXPECT_EQ(AppendDependentFetch(c, 2), 2u);
    EXPECT_EQ(w->fetch[10], 0x040D);
    EXPECT_EQ(G().limitHit, 0u);
}

TEST_F(BumpFetchTest, AFullFetchArrayEndsTheGeneration) {
    Bind(10); // room for indices 8 and 9 only
    G().nextDependentFetch = 8;
    EXPECT_EQ(AppendDependentFetch(c, 0), 0u);
    EXPECT_EQ(AppendDependentFetch(c, 0), 1u);
    EXPECT_EQ(G().limitHit, 0u);
    const uint16_t after = w->fetch[10];
    EXPECT_EQ(AppendDependentFetch(c, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(G().nextDependentFetch, 10u);
    EXPECT_EQ(w->fetch[10], after);
    // An array shorter than the stage's own index, a missing array, a stage beyond the eighth.
    G().limitHit = 0;
    Bind(2);
    w->fetch[3] = 0x1234;
    EXPECT_EQ(SetDependentFetchWord(c, 3), 0u);
    EXPECT_EQ(w->fetch[3], 0x1234);
    EXPECT_EQ(G().limitHit, 1u);
    G().fetchWords = nullptr;
    EXPECT_EQ(AppendDependentFetch(c, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_EQ(SetDependentFetchWord(c, 0), 0u);
    EXPECT_EQ(SetDependentFetchWord(c, FFPS_STAGES), 0u);
    EXPECT_EQ(AppendDependentFetch(nullptr, 0), FFPS_NO_DEPENDENT_FETCH);
    EXPECT_TRUE(GuardsIntact());
}

} // namespace
} // namespace orx_test
