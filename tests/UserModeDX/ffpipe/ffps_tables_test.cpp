// The channel-code lookup by operation and combination code, the default-group kind test and the resets of the
// temporaries and the fetch counters.
#include "UserModeDX/ffpipe/ffps_tables.h"
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"

namespace orx_test {
namespace ffps_tables_test {
namespace {

using TablesTest = FfPsTest;

// Operations by their Direct3D values; the combination codes 2, 3, 4 and 7 are the four columns.
TEST(FfPsChannelCodes, ByOperationAndCombination) {
    constexpr uint32_t kSelectArg1 = 2, kSelectArg2 = 3, kModulate2x = 5, kModulate4x = 6, kAddSigned2x = 9,
                       kAddSmooth = 11, kBlendTextureAlphaPm = 15, kPremodulate = 17, kModulateColorAddAlpha = 19,
                       kBumpEnvMap = 22, kDotProduct3 = 24, kMultiplyAdd = 25, kLerp = 26;
    struct Case {
        uint32_t op, code, expected;
    };
    const Case cases[] = {
        {kSelectArg1, 2, 0x3C},
        {kSelectArg1, 7, 0x1C},
        {kSelectArg2, 2, 0x3D}, // the two selects differ in their first two columns
        {kSelectArg2, 3, 0x3C},
        {kModulate2x, 4, 0x38},
        {kAddSmooth, 3, 0x3D},
        {kBlendTextureAlphaPm, 4, 0x32},
        {kModulateColorAddAlpha, 7, 0x0D},
        {kMultiplyAdd, 2, 0x3D},
        {kLerp, 7, 0x2C},
        // Operations without a row.
        {kModulate4x, 2, FFPS_NO_CHANNEL_CODE},
        {kAddSigned2x, 2, FFPS_NO_CHANNEL_CODE},
        {kPremodulate, 2, FFPS_NO_CHANNEL_CODE},
        {kBumpEnvMap, 2, FFPS_NO_CHANNEL_CODE},
        {kDotProduct3, 3, FFPS_NO_CHANNEL_CODE},
        {0, 2, FFPS_NO_CHANNEL_CODE},
        {27, 2, FFPS_NO_CHANNEL_CODE},
        {32, 2, FFPS_NO_CHANNEL_CODE},
        {0xFFFFFFFF, 2, FFPS_NO_CHANNEL_CODE},
        // Codes without a column.
        {kSelectArg1, 0, FFPS_NO_CHANNEL_CODE},
        {kSelectArg1, 1, FFPS_NO_CHANNEL_CODE},
        {kSelectArg1, 5, FFPS_NO_CHANNEL_CODE},
        {kSelectArg1, 6, FFPS_NO_CHANNEL_CODE},
        {kSelectArg1, 8, FFPS_NO_CHANNEL_CODE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupFfPsChannelCode(c.op, c.code), c.expected) << c.op << ", " << c.code;
}

TEST(FfPsChannelCodes, DefaultGroupKinds) {
    for (uint32_t kind = 0; kind < 16; ++kind)
        EXPECT_EQ(IsFfPsDefaultGroupKind(kind), kind == 0 || (kind >= 3 && kind <= 7) ? 1u : 0u) << kind;
}

TEST_F(TablesTest, ResetsFreeTheTemporariesAndClearTheFetchCounters) {
    G().tempInUseMask = 0xFFFF;
    ResetFfPsTemps(&w->hal);
    EXPECT_EQ(G().tempInUseMask, 0u);
    ResetFfPsTemps(nullptr); // no context: nothing to do
    G().fetchCount = 5;
    G().nextDependentFetch = 9;
    G().textureRegisterCount = 5;
    G().carriedCount = 2;
    G().instructionCount = 7;
    ResetFfPsFetchCounters(R());
    EXPECT_EQ(G().fetchCount, 0u);
    EXPECT_EQ(G().nextDependentFetch, 0u);
    EXPECT_EQ(G().textureRegisterCount, 0u);
    EXPECT_EQ(G().carriedCount, 0u);
    EXPECT_EQ(G().instructionCount, 7u) << "the instructions are not a fetch counter";
    ResetFfPsFetchCounters(nullptr);
}

} // namespace
} // namespace ffps_tables_test
} // namespace orx_test
