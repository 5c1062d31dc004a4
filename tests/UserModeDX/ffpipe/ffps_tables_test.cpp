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

// The operation slots read as a multiply-add A x B + C: each simple operation's colour and alpha rows give what
// Direct3D 9 defines for the operation on two arguments. A slot names ARG1, ARG2 or a constant (colour one 0x80,
// alpha one 3, zero 0) with times-2, negation and minus-one-half modifiers; alpha arguments carry 0x1000. The
// third slot adds its argument; a constant there adds nothing.
struct SlotValue {
    double value;
    bool argument;
    bool valid;
};
SlotValue EvaluateSlot(uint32_t code, bool alpha, double arg1, double arg2) {
    const uint32_t modifiers = FFPS_SLOT_TIMES_2 | FFPS_SLOT_NEGATE | FFPS_SLOT_BIAS | FFPS_SLOT_ALPHA;
    const uint32_t base = code & ~modifiers;
    const bool tagged = (code & FFPS_SLOT_ALPHA) != 0;
    SlotValue v{0, false, true};
    if (base == FFPS_SLOT_ARG1 || base == FFPS_SLOT_ARG2) {
        v = {base == FFPS_SLOT_ARG1 ? arg1 : arg2, true, tagged == alpha};
    } else if (base == (alpha ? FFPS_SLOT_ALPHA_ONE : FFPS_SLOT_ONE)) {
        v = {1.0, false, !tagged};
    } else {
        v = {0.0, false, base == FFPS_SLOT_ZERO && !tagged};
    }
    if (code & FFPS_SLOT_TIMES_2)
        v.value *= 2;
    if (code & FFPS_SLOT_BIAS)
        v.value -= 0.5;
    if (code & FFPS_SLOT_NEGATE)
        v.value = -v.value;
    return v;
}

TEST(FfPsOperationSlots, EachSimpleOperationComputesWhatItNames) {
    constexpr uint32_t kSelectArg1 = 2, kSelectArg2 = 3, kModulate = 4, kModulate2x = 5, kAdd = 7, kAddSigned = 8,
                       kSubtract = 10;
    struct Op {
        uint32_t op;
        double (*d3d)(double, double);
    };
    const Op ops[] = {
        {kSelectArg1, [](double a, double) { return a; }},
        {kSelectArg2, [](double, double b) { return b; }},
        {kModulate, [](double a, double b) { return a * b; }},
        {kModulate2x, [](double a, double b) { return 2 * a * b; }},
        {kAdd, [](double a, double b) { return a + b; }},
        {kAddSigned, [](double a, double b) { return a + b - 0.5; }},
        {kSubtract, [](double a, double b) { return a - b; }},
    };
    const double args[][2] = {{0.25, 0.75}, {1.0, 0.0}, {0.0, 1.0}, {0.6, 0.3}};
    for (const Op& o : ops) {
        for (const bool alpha : {false, true}) {
            const FFPS_OPERATION_SLOTS* row = alpha ? FfPsAlphaOperationSlots(o.op) : FfPsColorOperationSlots(o.op);
            ASSERT_NE(row, nullptr) << o.op;
            for (const auto& arg : args) {
                const SlotValue a = EvaluateSlot(row->a, alpha, arg[0], arg[1]);
                const SlotValue b = EvaluateSlot(row->b, alpha, arg[0], arg[1]);
                const SlotValue c = EvaluateSlot(row->c, alpha, arg[0], arg[1]);
                ASSERT_TRUE(a.valid && b.valid && c.valid) << "op " << o.op << (alpha ? " alpha" : " colour");
                const double result = a.value * b.value + (c.argument ? c.value : 0.0);
                EXPECT_DOUBLE_EQ(result, o.d3d(arg[0], arg[1]))
                    << "op " << o.op << (alpha ? " alpha" : " colour") << " on " << arg[0] << ", " << arg[1];
            }
        }
    }
}

// The operations that are no multiply-add of their arguments have empty rows, and past SUBTRACT there are none.
TEST(FfPsOperationSlots, OtherOperationsHaveNoSlots) {
    for (const uint32_t op : {0u, 1u, 6u, 9u}) {
        for (const FFPS_OPERATION_SLOTS* row : {FfPsColorOperationSlots(op), FfPsAlphaOperationSlots(op)}) {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->a | row->b | row->c, 0u) << op;
        }
    }
    for (const uint32_t op : {11u, 26u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FfPsColorOperationSlots(op), nullptr) << op;
        EXPECT_EQ(FfPsAlphaOperationSlots(op), nullptr) << op;
    }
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
