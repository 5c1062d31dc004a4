// Flow control as records and tables, checked but not run: IF, ELSE and ENDIF with the IF table and stack,
// REP and LOOP records from DEFI values, CALL and CALLNZ with their return points, the three ways a loop's
// end is marked, the key-mask bits, the room in the tables, and the scratch under the largest expansions.
#include <cstdint>

#include "tests/UserModeDX/shader/shader_fixture.h"

namespace {

using namespace orx_test::vs;
using orx_test::ShaderTest;

constexpr uint32_t kFlowMarks = NVS_FLOW_BITS;
constexpr uint32_t kFlowOpcode = 24u << 27;
constexpr uint32_t kLoopOpcode = 25u << 27;

Src l(uint32_t n) {
    return Src{kLabel, n};
}

Src aL() {
    return Src{kLoop, 0};
}

uint32_t Opcode(const NATIVE_VS_INSTR& r) {
    return r.Word[1] >> 27;
}

class FlowTest : public ShaderTest {
protected:
    const VS_COMPILE_STATE* Compile(const std::vector<uint32_t>& tokens) {
        EXPECT_EQ(Create(1, tokens), 0u);
        VS_PROGRAM* p = Program(1);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return nullptr;
        EXPECT_EQ(p->CannotRunOnHardware, 0u) << p->CannotRunReason << " " << p->CannotRunOpcode;
        return p->CompileState;
    }
    const NATIVE_VS_INSTR& R(uint32_t k) { return Record(1, k); }
};

TEST_F(FlowTest, IfElseEndIf) {
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(IF, {b(3)})
                                            .op(MOV, oPos(), {v(0)})
                                            .op(ELSE, {})
                                            .op(MOV, oPos(), {v(1)})
                                            .op(ENDIF, {})
                                            .op(MOV, oD(0), {v(2)})
                                            .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 5u);
    EXPECT_EQ(R(0).Word[0], 0xFFu);
    EXPECT_EQ(R(0).Word[1], kFlowOpcode);
    EXPECT_EQ(R(0).Word[2] & kFlowMarks, 0x4200000u);
    EXPECT_EQ(Opcode(R(1)), NVS_MOV);
    EXPECT_EQ(R(2).Word[0], 0xFFu);
    EXPECT_EQ(R(2).Word[2] & kFlowMarks, 0x4400000u);
    EXPECT_EQ(R(4).Word[2] & kFlowMarks, 0x8800000u);
    EXPECT_EQ(R(4).Word[4], 1u);
    EXPECT_EQ(s->IfTable[0].BoolRegister, 3u);
    EXPECT_EQ(s->IfTable[0].ConditionSense, 1u);
    EXPECT_EQ(s->IfTable[0].InUse, 1u);
    EXPECT_EQ(s->IfTable[1].InUse, 0u);
    EXPECT_EQ(s->IfStack.Depth, 0u);
    EXPECT_EQ(s->FlowCount, 2u);
    EXPECT_EQ(s->VariantKeyMask[0] & 0xFFFF0000u, 1u << 19); // the IF's boolean b3
}

TEST_F(FlowTest, NestedIfsWithNot) {
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(IF, {b(1)})
                                            .op(IF, {b(2).modifier(13)})
                                            .op(MOV, oPos(), {v(0)})
                                            .op(ENDIF, {})
                                            .op(ENDIF, {})
                                            .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 4u);
    EXPECT_EQ(R(0).Word[0], 0xFFu);
    EXPECT_EQ(R(1).Word[0], 0xFFu | 1u << 16);
    EXPECT_EQ(s->IfTable[1].BoolRegister, 2u);
    EXPECT_EQ(s->IfTable[1].ConditionSense, 0u);
    // both ends fall on the flow no-op that ends the program
    EXPECT_EQ(R(3).Word[1], 0xC0000000u);
    EXPECT_EQ(R(3).Word[4], 3u);
    EXPECT_EQ(s->VariantKeyMask[0] >> 16, (1u << 1) | (1u << 2));
}

TEST_F(FlowTest, RepAndLoopRecordsFromDefi) {
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .defi(di(2), 5, 0, 1, 0)
                                            .op(REP, {i(2)})
                                            .op(ADD, r(0), {v(1), v(0)})
                                            .op(ENDREP, {})
                                            .op(MOV, oPos(), {t(0)})
                                            .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 3u);
    EXPECT_EQ(R(0).Word[0], 0u | 5u << 8 | 1u << 16 | 0u << 24); // start 0, count 5, step 1, entry 0
    EXPECT_EQ(R(0).Word[1], kLoopOpcode | 2u << 1);
    EXPECT_EQ(R(0).Word[2] & kFlowMarks, NVS_FLOW_SOURCE);
    // the third way: the last record of the body is the branch target
    EXPECT_EQ(R(1).Word[2] & kFlowMarks, NVS_FLOW_TARGET);
    EXPECT_EQ(R(1).Word[4], 1u);
    EXPECT_EQ(s->Flow[0].Kind, VS_FLOW_LOOP);
    EXPECT_EQ(s->Flow[0].Target, 0xFFFFu);
    EXPECT_EQ(s->Flow[1].InUse, 0u);
    for (uint32_t w = 4; w < 20; ++w)
        EXPECT_EQ(s->VariantKeyMask[w], w == 6 ? 0xFFFFFFFFu : 0u) << w; // bytes 24 to 27 for i2
    EXPECT_EQ(s->Work->FlowFlags & 8, 0u);

    SHADER_HANDLE_ARGS del{1, 0};
    ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    s = Compile(Stream(2, 0)
                    .defi(di(1), 3, 10, 2, 0)
                    .op(CALL, {l(0)})
                    .op(LOOP, {aL(), i(1)})
                    .op(MOV, oT(0), {c(5).relLoop()})
                    .op(ENDLOOP, {})
                    .op(MOV, oPos(), {v(0)})
                    .end());
    ASSERT_NE(s, nullptr);
    // entries: label 0, return point 1, loop 2
    EXPECT_EQ(R(1).Word[0], 10u | 2u << 8 | 2u << 16 | 2u << 24); // start y, count x - 1, step z, entry 2
    EXPECT_EQ(R(1).Word[1], kLoopOpcode | 1u << 1);
    EXPECT_EQ(R(1).Word[2] & kFlowMarks, NVS_FLOW_SOURCE | NVS_FLOW_TARGET); // also the call's return point
    EXPECT_EQ(R(2).Word[2] & kFlowMarks, NVS_FLOW_TARGET);
    EXPECT_EQ(R(2).Word[4], 1u << 2);
    EXPECT_EQ(s->Flow[2].Kind, VS_FLOW_LOOP);
    EXPECT_EQ(s->VariantKeyMask[5], 0xFFFFFFFFu);
    EXPECT_EQ(s->FlowCount, 2u);

    // Extreme DEFI values are the application's: only their low bytes reach the record.
    ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    s = Compile(Stream(2, 0)
                    .defi(di(15), INT32_MIN, INT32_MAX, -1, 0)
                    .op(LOOP, {aL(), i(15)})
                    .op(MOV, r(0), {v(0)})
                    .op(ENDLOOP, {})
                    .op(MOV, oPos(), {t(0)})
                    .end());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(R(0).Word[0], 0xFFu | 0xFFu << 8 | 0xFFu << 16 | 0u << 24);
    EXPECT_EQ(R(0).Word[1], kLoopOpcode | 15u << 1);
    EXPECT_EQ(s->VariantKeyMask[19], 0xFFFFFFFFu);
}

TEST_F(FlowTest, CallsAndReturnPoints) {
    hal_.ApplicationId = 0;
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(CALL, {l(2)})
                                            .op(CALLNZ, {l(5), b(4).modifier(13)})
                                            .op(MOV, oPos(), {v(0)})
                                            .op(RET, {})
                                            .op(LABEL, {l(2)})
                                            .op(MOV, oD(0), {v(1)})
                                            .op(RET, {})
                                            .op(LABEL, {l(5)})
                                            .op(MOV, oD(1), {v(1)})
                                            .op(RET, {})
                                            .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 7u);
    // entries: label 2 (0), its return point (1), label 5 (2), its return point (3)
    EXPECT_EQ(R(0).Word[0], 0xFFu | NVS_FLOW_CALL_BIT | 0u << 16 | 1u << 26);
    EXPECT_EQ(R(0).Word[2] & kFlowMarks, NVS_FLOW_SOURCE);
    EXPECT_EQ(R(1).Word[0], 0xFFu | NVS_FLOW_CALL_BIT | 2u << 16 | 3u << 26);
    EXPECT_EQ(R(1).Word[2] & kFlowMarks, NVS_FLOW_SOURCE | NVS_FLOW_TARGET);
    EXPECT_EQ(R(1).Word[4], 1u << 1);
    EXPECT_EQ(GetFlowSecondIndex(&R(1)), 3u);
    // the return point of the second call; the first RET ends the main program here
    EXPECT_EQ(R(2).Word[2] & kFlowMarks, NVS_FLOW_TARGET | NVS_FLOW_MAIN_END);
    EXPECT_EQ(R(2).Word[4], 1u << 3);
    EXPECT_EQ(R(3).Word[2] & kFlowMarks, NVS_FLOW_TARGET); // label 2
    EXPECT_EQ(R(3).Word[4], 1u << 0);
    EXPECT_EQ(R(4).Word[0], 0xFFu | NVS_FLOW_CALL_BIT); // a return record
    EXPECT_EQ(Opcode(R(4)), NVS_FLOW);
    EXPECT_EQ(R(5).Word[4], 1u << 2); // label 5
    EXPECT_EQ(Opcode(R(6)), NVS_FLOW);
    const VS_FLOW_ENTRY& label2 = s->Flow[0];
    EXPECT_EQ(label2.Kind, VS_FLOW_LABEL);
    EXPECT_EQ(label2.Key, 2u);
    EXPECT_EQ(label2.ConditionRegister, 16u);
    EXPECT_EQ(label2.ConditionSense, 1u);
    EXPECT_EQ(s->Flow[1].Kind, VS_FLOW_RETURN);
    EXPECT_EQ(s->Flow[2].Key, 5u);
    EXPECT_EQ(s->Flow[2].ConditionRegister, 4u);
    EXPECT_EQ(s->Flow[2].ConditionSense, 0u);
    EXPECT_EQ(s->Flow[4].InUse, 0u);
    EXPECT_EQ(s->FlowCount, 2u);
    EXPECT_EQ(s->VariantKeyMask[0] >> 16, 1u << 4);
    // after a RET, CALL before the position's w, outputs written in subroutines
    EXPECT_EQ(s->Work->FlowFlags & 7, 7u);
}

// Marks still waiting when the main program ends (an IF's end, a call's return point) stay in the main
// program on a no-op record that ends it, instead of falling on the first record of a subroutine.
TEST_F(FlowTest, FirstRetKeepsPendingMarksInTheMainProgram) {
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(MOV, oPos(), {v(0)})
                                            .op(IF, {b(1)})
                                            .op(CALL, {l(4)})
                                            .op(ENDIF, {})
                                            .op(RET, {})
                                            .op(LABEL, {l(4)})
                                            .op(MOV, oD(0), {v(1)})
                                            .op(RET, {})
                                            .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 6u);
    EXPECT_EQ(Opcode(R(2)), NVS_FLOW); // the call
    EXPECT_EQ(R(3).Word[0], 0u);
    EXPECT_EQ(R(3).Word[1], kFlowOpcode);
    EXPECT_EQ(R(3).Word[2] & kFlowMarks, NVS_FLOW_TARGET | NVS_FLOW_END_IF | NVS_FLOW_MAIN_END);
    EXPECT_EQ(R(3).Word[4], (1u << 0) | (1u << 1));        // IF 0 and the return point (entry 1)
    EXPECT_EQ(R(4).Word[2] & kFlowMarks, NVS_FLOW_TARGET); // label 4 alone
    EXPECT_EQ(R(4).Word[4], 1u << 0);
    EXPECT_EQ(Opcode(R(4)), NVS_MOV);
    SHADER_HANDLE_ARGS del{1, 0};
    ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    // with nothing waiting, the last record of the main program carries the end
    s = Compile(Stream(2, 0).op(MOV, oPos(), {v(0)}).op(RET, {}).end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 1u);
    EXPECT_EQ(R(0).Word[2] & kFlowMarks, NVS_FLOW_MAIN_END);
}

TEST_F(FlowTest, CallsOfOneLabelShareItsCondition) {
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(MOV, oPos(), {v(0)})
                                            .op(CALLNZ, {l(1), b(6)})
                                            .op(CALL, {l(1)})
                                            .op(RET, {})
                                            .op(LABEL, {l(1)})
                                            .op(MOV, oD(0), {v(1)})
                                            .op(RET, {})
                                            .end());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Flow[0].ConditionRegister, 16u); // the later CALL decided for both
    EXPECT_EQ(s->Flow[1].Kind, VS_FLOW_RETURN);
    EXPECT_EQ(s->Flow[2].Kind, VS_FLOW_RETURN);
    EXPECT_EQ(s->Flow[3].InUse, 0u);
    EXPECT_EQ(R(1).Word[0] & (0x1FFu << 16), 0u); // both calls name entry 0
    EXPECT_EQ(R(2).Word[0] & (0x1FFu << 16), 0u);
    EXPECT_EQ(s->Work->FlowFlags & 2, 0u); // the position was written first
}

// How a loop's end is marked, including the two forms that need the no-op record marked as the target.
TEST_F(FlowTest, LoopEnds) {
    // after a CALL: its second index names the loop, and the return point becomes a no-op target record
    const VS_COMPILE_STATE* s = Compile(Stream(2, 0)
                                            .op(REP, {i(0)})
                                            .op(CALL, {l(1)})
                                            .op(ENDREP, {})
                                            .op(MOV, oPos(), {v(0)})
                                            .op(RET, {})
                                            .op(LABEL, {l(1)})
                                            .op(MOV, r(0), {v(1)})
                                            .op(RET, {})
                                            .end());
    ASSERT_NE(s, nullptr);
    // entries: label 1 (0), return point (1), loop (2)
    EXPECT_EQ(GetLoopEntryIndex(&R(0)), 2u);
    EXPECT_EQ(GetFlowSecondIndex(&R(1)), 2u);
    EXPECT_EQ(R(2).Word[0], 0u);
    EXPECT_EQ(R(2).Word[1], kFlowOpcode);
    EXPECT_EQ(R(2).Word[2] & kFlowMarks, NVS_FLOW_TARGET);
    EXPECT_EQ(R(2).Word[4], (1u << 1) | (1u << 2));
    EXPECT_EQ(Opcode(R(3)), NVS_MOV);
    EXPECT_EQ(R(0).Word[2] & kFlowMarks, NVS_FLOW_SOURCE);
    SHADER_HANDLE_ARGS del{1, 0};
    ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);

    // after a RET inside a loop: nothing marked the record, so the no-op record is marked as the target
    s = Compile(Stream(2, 0)
                    .op(CALL, {l(1)})
                    .op(MOV, oPos(), {v(0)})
                    .op(RET, {})
                    .op(LABEL, {l(1)})
                    .op(REP, {i(0)})
                    .op(MOV, r(0), {v(1)})
                    .op(RET, {})
                    .op(ENDREP, {})
                    .op(RET, {})
                    .end());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->NativeCount, 7u);
    EXPECT_EQ(Opcode(R(2)), NVS_LOOP);
    EXPECT_EQ(R(4).Word[0] & 0xFFFF, 0xFFu); // the return record
    EXPECT_EQ(GetFlowSecondIndex(&R(4)), 2u);
    EXPECT_EQ(R(5).Word[0], 0u);
    EXPECT_EQ(R(5).Word[2] & kFlowMarks, NVS_FLOW_TARGET);
    EXPECT_EQ(R(5).Word[4], 1u << 2);
    ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);

    // the record after the body ends an IF: it stays a no-op with the IF's end, and the loop ends on the next
    for (bool withElse : {false, true}) {
        SCOPED_TRACE(withElse ? "ELSE directly before ENDIF" : "ENDIF");
        Stream st(2, 0);
        st.op(REP, {i(0)}).op(IF, {b(0)}).op(MOV, r(0), {v(0)});
        if (withElse)
            st.op(ELSE, {});
        st.op(ENDIF, {}).op(ENDREP, {}).op(MOV, oPos(), {t(0)});
        s = Compile(st.end());
        ASSERT_NE(s, nullptr);
        const uint32_t k = withElse ? 4 : 3; // the record that ends the IF
        ASSERT_EQ(s->NativeCount, k + 3);
        EXPECT_EQ(R(k).Word[0], 0u);
        EXPECT_EQ(R(k).Word[1], kFlowOpcode);
        EXPECT_EQ(R(k).Word[2] & kFlowMarks, NVS_FLOW_TARGET | NVS_FLOW_END_IF);
        EXPECT_EQ(R(k).Word[4], 1u); // IF 0
        EXPECT_EQ(R(k + 1).Word[1], kFlowOpcode);
        EXPECT_EQ(R(k + 1).Word[2] & kFlowMarks, NVS_FLOW_TARGET);
        EXPECT_EQ(R(k + 1).Word[4], 1u); // loop entry 0
        EXPECT_EQ(Opcode(R(k + 2)), NVS_MOV);
        if (withElse) {
            EXPECT_EQ(GetFlowSecondIndex(&R(3)), 0u); // the ELSE keeps its fields
        }
        ASSERT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

TEST_F(FlowTest, RefusedFlow) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint16_t opcode;
    };
    const Case cases[] = {
        {"ELSE without IF", Stream(2, 0).op(ELSE, {}).end(), ELSE},
        {"ENDIF without IF", Stream(2, 0).op(MOV, oPos(), {v(0)}).op(ENDIF, {}).end(), ENDIF},
        {"a second ELSE", Stream(2, 0).op(IF, {b(0)}).op(ELSE, {}).op(ELSE, {}).op(ENDIF, {}).end(), ELSE},
        {"IF on an input", Stream(2, 0).op(IF, {v(0)}).op(ENDIF, {}).end(), IF},
        {"IF on an integer", Stream(2, 0).op(IF, {i(0)}).op(ENDIF, {}).end(), IF},
        {"IF on a negated boolean", Stream(2, 0).op(IF, {b(0).neg()}).op(ENDIF, {}).end(), IF},
        {"CALLNZ on a constant", Stream(2, 0).op(CALLNZ, {l(0), c(0)}).end(), CALLNZ},
        {"CALL of a constant", Stream(2, 0).op(CALL, {c(0)}).end(), CALL},
        {"LABEL never called", Stream(2, 0).op(MOV, oPos(), {v(0)}).op(RET, {}).op(LABEL, {l(3)}).end(), LABEL},
        {"REP inside REP", Stream(2, 0).op(REP, {i(0)}).op(REP, {i(1)}).op(ENDREP, {}).op(ENDREP, {}).end(), REP},
        {"LOOP inside REP", Stream(2, 0).op(REP, {i(0)}).op(LOOP, {aL(), i(1)}).end(), LOOP},
        {"REP inside LOOP", Stream(2, 0).op(LOOP, {aL(), i(1)}).op(REP, {i(0)}).end(), REP},
        {"REP of a boolean", Stream(2, 0).op(REP, {b(0)}).op(ENDREP, {}).end(), REP},
        {"LOOP of a constant", Stream(2, 0).op(LOOP, {aL(), c(1)}).op(ENDLOOP, {}).end(), LOOP},
        {"ENDREP outside a loop", Stream(2, 0).op(MOV, oPos(), {v(0)}).op(ENDREP, {}).end(), ENDREP},
        {"ENDLOOP outside a loop", Stream(2, 0).op(MOV, oPos(), {v(0)}).op(ENDLOOP, {}).end(), ENDLOOP},
        {"ENDLOOP closing a REP", Stream(2, 0).op(REP, {i(0)}).op(MOV, r(0), {v(0)}).op(ENDLOOP, {}).end(), ENDLOOP},
        {"ENDREP closing a LOOP", Stream(2, 0).op(LOOP, {aL(), i(0)}).op(MOV, r(0), {v(0)}).op(ENDREP, {}).end(),
         ENDREP},
        {"RET before any record", Stream(2, 0).op(RET, {}).end(), RET},
        {"IFC", Stream(2, 0).op(IFC, {v(0), v(1)}).end(), IFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(1, c.tokens), 0u);
        EXPECT_EQ(Program(1)->CannotRunOnHardware, 1u);
        EXPECT_EQ(Program(1)->CannotRunReason, VS_CANNOT_RUN_INSTRUCTION);
        EXPECT_EQ(Program(1)->CannotRunOpcode, c.opcode);
        SHADER_HANDLE_ARGS del{1, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

// Each CALL of a new label takes two flow entries: the seventeenth finds no room in the 32 and is refused
// before anything is written past the table.
TEST_F(FlowTest, CallsStopAtTheFlowTable) {
    for (uint32_t calls : {16u, 17u, 40u}) {
        SCOPED_TRACE(calls);
        Stream s(2, 0);
        for (uint32_t k = 0; k < calls; ++k)
            s.op(CALL, {l(k)});
        s.op(MOV, oPos(), {v(0)});
        ASSERT_EQ(Create(1, s.end()), 0u);
        VS_PROGRAM* p = Program(1);
        const VS_COMPILE_STATE* st = p->CompileState;
        for (const VS_FLOW_ENTRY& e : st->Flow)
            EXPECT_EQ(e.InUse, 1u);
        for (const VS_IF_ENTRY& e : st->IfTable)
            EXPECT_EQ(e.InUse, 0u);
        EXPECT_EQ(st->IfStack.Depth, 0u);
        if (calls == 16) {
            EXPECT_EQ(p->CannotRunOnHardware, 0u);
            EXPECT_EQ(st->Flow[31].Kind, VS_FLOW_RETURN);
        } else {
            EXPECT_EQ(p->CannotRunReason, VS_CANNOT_RUN_INSTRUCTION);
            EXPECT_EQ(p->CannotRunOpcode, CALL);
            EXPECT_EQ(st->FlowCount, 16u); // the refused call was not counted
        }
        SHADER_HANDLE_ARGS del{1, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
    // a known label needs only its return point
    Stream s(2, 0);
    for (uint32_t k = 0; k < 15; ++k)
        s.op(CALL, {l(k)});
    s.op(CALL, {l(0)}).op(MOV, oPos(), {v(0)});
    ASSERT_EQ(Create(2, s.end()), 0u);
    EXPECT_EQ(Program(2)->CannotRunOnHardware, 0u);
    EXPECT_EQ(Program(2)->CompileState->Flow[30].Kind, VS_FLOW_RETURN);
    EXPECT_EQ(Program(2)->CompileState->Flow[31].InUse, 0u);
}

// The largest expansions right at the record limit stay inside the scratch: the compile marks the program
// too long, and the scratch is clean afterwards.
TEST_F(FlowTest, LargestExpansionsAtTheRecordLimit) {
    struct Case {
        const char* what;
        uint32_t before;
        Stream tail;
    };
    Stream sincos(2, 0), logp(1, 1), m4(1, 1);
    sincos.op(SINCOS, r(0).m("xy"), {v(0).s("x"), c(0), c(1)});
    logp.op(LOGP, r(0), {v(0).s("x")});
    m4.op(M4x4, oPos(), {v(0), c(0)});
    const Case cases[] = {
        {"SINCOS after 311 records", 311, sincos},
        {"SINCOS after 312 records", 312, sincos},
        {"LOGP after 312 records", 312, logp},
        {"M4x4 after 308 records: 312 in all", 308, m4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s = c.tail;
        std::vector<uint32_t> tokens = {s.tokens()[0]};
        for (uint32_t k = 0; k < c.before; ++k) {
            const std::vector<uint32_t> mov = Stream::WithVersion(tokens[0]).op(MOV, r(1), {v(1)}).tokens();
            tokens.insert(tokens.end(), mov.begin() + 1, mov.end());
        }
        tokens.insert(tokens.end(), s.tokens().begin() + 1, s.tokens().end());
        tokens.push_back(kEnd);
        ASSERT_EQ(Create(1, tokens), 0u);
        const bool fits = c.before == 308;
        EXPECT_EQ(Program(1)->CannotRunOnHardware, fits ? 0u : 1u);
        EXPECT_EQ(Program(1)->CannotRunReason, fits ? VS_CANNOT_RUN_NONE : VS_CANNOT_RUN_TOO_LONG);
        for (uint32_t k = 0; k < VS_SCRATCH_BYTES / 4; ++k)
            ASSERT_EQ(reinterpret_cast<const uint32_t*>(context_.nativeScratch)[k], 0u);
        SHADER_HANDLE_ARGS del{1, 0};
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    }
}

} // namespace
