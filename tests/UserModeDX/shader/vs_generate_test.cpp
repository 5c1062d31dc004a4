// The build of a vertex program variant (slot 17): compiled shaders through the real finishing step, the
// output layout and the fix-up blocks, read back as final instructions.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace orx_test {
namespace {

using namespace vs;

constexpr uint32_t kPointList = 1, kTriangleList = 4;

class GenerateTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ops_.pfnFinalizeVertexShader = FinalizeVertexShader;
        context_.engineDrawState = &draw_;
        context_.shaderSupport = &draw_;
        context_.programAbsent = 0;
        context_.primitiveType = kTriangleList;
    }

    // Compiles the shader at the handle, makes it current and builds its first variant; the build's answer.
    uint32_t Build(int32_t handle, const std::vector<uint32_t>& tokens) {
        EXPECT_EQ(Create(handle, tokens), 0u);
        context_.currentVertexShader = handle;
        context_.vsProgramRefused = 0;
        VS_PROGRAM* p = Program(handle);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return 0xDEAD;
        EXPECT_EQ(p->CannotRunOnHardware, 0u);
        if (p->FirstVariant == nullptr) {
            EXPECT_NE(InitVertexVariantList(&context_, handle), 0u);
        }
        variant_ = p->FirstVariant;
        return BuildFfVertexProgram(&hal_, variant_, 1);
    }

    // The variant's code as text, one line per final instruction.
    std::vector<std::string> Code() const {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < variant_->InstructionCount; ++k) {
            const std::array<uint32_t, 6> r{variant_->Code[2 * k], variant_->Code[2 * k + 1], 0, 0, 0, 0};
            out.push_back(NativeVsText(std::span<const uint32_t, 6>(r)));
        }
        return out;
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string s;
        for (const std::string& l : lines)
            s += l + "\n";
        return s;
    }

    ENGINE_DRAW_STATE draw_{};
    VS_VARIANT* variant_ = nullptr;
};

// A coordinate written with a mask that leaves gaps gets one fill instruction at the end of the main
// program (0 for y, 1 for w); one written as .xy gets none.
TEST_F(GenerateTest, FillInstructionsOfPartialCoordinates) {
    struct Case {
        const char* mask;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {"xz", {"mul o1.xz, v0.xyzw, r0.wwww", "mov o1.yw, k2.xxxz"}},
        {"xy", {"posout o0.xyzw, r1.xyzw, r0.xyzw, k1.xyzw", "mul o1.xy, v0.xyzw, r0.wwww"}},
    };
    int32_t handle = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        ASSERT_EQ(Build(handle, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0).m(k.mask), {v(1)}).end()), 0u);
        const std::vector<std::string> code = Code();
        ASSERT_GE(code.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(code.end() - 2, code.end()), k.tail);
        handle += 2;
    }
}

// A point list drawn with a shader that does not write the point size gets the default point size (k3.z) as
// the last instruction of the main program; one that writes it gets the clamp to k7.y and k7.z instead.
TEST_F(GenerateTest, PointSizeBlocks) {
    context_.primitiveType = kPointList;
    ASSERT_EQ(Build(1, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0).m("xy"), {v(1)}).end()), 0u);
    std::vector<std::string> code = Code();
    EXPECT_EQ(code.back(), "mov o1.x, k3.zzzz") << Join(code);
    EXPECT_EQ(variant_->LastMain, code.size() - 1);

    ASSERT_EQ(Build(3, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oPts(), {v(1)}).end()), 0u);
    code = Code();
    const std::string text = Join(code);
    EXPECT_EQ(text.find("k3.zzzz"), std::string::npos) << text;
    EXPECT_NE(text.find("min "), std::string::npos) << text;
    EXPECT_NE(text.find("max o1.x"), std::string::npos) << text;

    // Triangles drawn solid need neither.
    context_.primitiveType = kTriangleList;
    ASSERT_EQ(Build(5, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0).m("xy"), {v(1)}).end()), 0u);
    EXPECT_EQ(Join(Code()).find("k3.zzzz"), std::string::npos);
}

// A colour written before the position cannot wait for the position block, and thirteen live temporaries
// leave no register to keep it back in: the code begins with a prologue that computes the position and its
// 1/w, the colour is written where the program writes it, multiplied by that 1/w, and every branch of the main
// stream lands on its target in the combined code.
TEST_F(GenerateTest, PrologueForOutputsBeforeThePosition) {
    Stream tokens(2, 0);
    tokens.op(MOV, oD(0), {v(1)});
    for (uint32_t i = 0; i < 13; ++i)
        tokens.op(MOV, r(i), {v(0)});
    for (uint32_t i = 1; i < 13; ++i)
        tokens.op(ADD, r(0), {t(0), t(i)});
    tokens.op(MOV, oPos(), {t(0)}).op(IF, {b(0)}).op(MOV, oT(0), {v(1)}).op(ENDIF, {});
    ASSERT_EQ(Build(1, tokens.end()), 0u);
    const VS_COMPILE_STATE* s = Program(1)->CompileState;
    EXPECT_EQ(s->ProgramFlags & 0x2, 0); // no outputs kept back
    const uint32_t p = s->PrologueLength;
    const std::vector<std::string> code = Code();
    const std::string text = Join(code);
    ASSERT_GT(p, 25u) << text;
    EXPECT_EQ(variant_->InstructionCount, p + s->MainLength);
    // The prologue: the 25 temporary records, then the 1/w block of the position.
    EXPECT_EQ(code[0], "mov r0.xyzw, v0.xyzw") << text;
    EXPECT_EQ(code[24], "add r0.xyzw, r0.xyzw, r12.xyzw") << text;
    EXPECT_EQ(code[25].rfind("rcp_sat r14.w", 0), 0u) << text;
    EXPECT_EQ(code[p - 1].rfind("mul r14.xyz, r14.wwww, k0", 0), 0u) << text;
    // The main stream starts with the colour, saturated in the scratch register and multiplied by the
    // prologue's 1/w.
    EXPECT_EQ(code[p], "mov_sat r13.xyzw, v0.xyzw") << text;
    EXPECT_EQ(code[p + 1], "mul o1.xyzw, r13.xyzw, r14.wwww") << text;
    EXPECT_EQ(code[p + 2], "mov r0.xyzw, v0.xyzw") << text;
    // The IF branches past its body to the record after the ENDIF, counted with the prologue.
    uint32_t ifAt = 0;
    for (uint32_t k = p; k < code.size(); ++k)
        if (code[k].rfind("flow", 0) == 0 && (variant_->Code[2 * k] & 0xFF) != 0) {
            ifAt = k;
            break;
        }
    ASSERT_GT(ifAt, p) << text;
    const uint32_t target = (variant_->Code[2 * ifAt] >> 16) & 0x1FF;
    EXPECT_EQ(target, ifAt + 2) << text;
    EXPECT_EQ(code[target], "flow 0x00000000") << text;
    EXPECT_EQ(variant_->LastMain, code.size() - 1);
}

// IF and ELSE of a program: the IF never branches when its boolean holds, else it goes past the ELSE; the
// ELSE goes to the end. The coordinate both branches write is kept back and written once at the end.
TEST_F(GenerateTest, IfElseOnTheCurrentBoolean) {
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .op(MOV, oPos(), {v(0)})
                                             .op(IF, {b(0)})
                                             .op(MOV, oT(0), {v(1)})
                                             .op(ELSE, {})
                                             .op(MOV, oT(0), {c(0)})
                                             .op(ENDIF, {})
                                             .end();
    struct Case {
        uint8_t value;
        std::vector<std::string> flow;
    };
    const Case cases[] = {
        {0,
         {"flow 0x000800ff", "mov r2.xyzw, v0.xyzw", "flow 0x000900ff", "mov r2.xyzw, c0.xyzw", "flow 0x00000000",
          "mul o1.xyzw, r2.xyzw, r0.wwww"}},
        {1,
         {"flow 0x00080000", "mov r2.xyzw, v0.xyzw", "flow 0x000900ff", "mov r2.xyzw, c0.xyzw", "flow 0x00000000",
          "mul o1.xyzw, r2.xyzw, r0.wwww"}},
    };
    int32_t handle = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        context_.vsBoolConstants[0] = k.value;
        ASSERT_EQ(Build(handle, tokens), 0u);
        const std::vector<std::string> code = Code();
        ASSERT_EQ(code.size(), 11u) << Join(code);
        EXPECT_EQ(std::vector<std::string>(code.begin() + 5, code.end()), k.flow);
        handle += 2;
    }
}

// A driver constant of a translated macro is read from the fixed-constant file, and the macro's scratch
// temporary from the register the finishing step gave it after the program's own.
TEST_F(GenerateTest, DriverConstantsAndTheScratchTemporary) {
    ASSERT_EQ(Build(1, Stream(1, 1).op(EXPP, r(0), {v(0).s("x")}).op(MOV, oPos(), {t(0)}).end()), 0u);
    const VS_COMPILE_STATE* s = Program(1)->CompileState;
    ASSERT_EQ(s->ScratchUsed, 1u);
    const std::string scratch = "r" + std::to_string(s->NativeTempCount - 1) + ".";
    const std::string text = Join(Code());
    EXPECT_NE(text.find("mov r0.w, k2.zzzz"), std::string::npos) << text;
    EXPECT_EQ(text.find(", c2."), std::string::npos) << text;
    EXPECT_NE(text.find("mov " + scratch + "y, v0.xxxx"), std::string::npos) << text;
}

// ---- the finishing step: temporaries, outputs kept back, output registers

// Live ranges decide whether temporaries are renumbered: a chain whose links die as the next is made fits two
// registers; five temporaries fit the small budget as they are; thirteen live together are kept; fifteen exceed
// the budget and are kept with the budget flag.
TEST_F(GenerateTest, LiveRangesRenumberTemporaries) {
    const auto chain = [](uint32_t n) {
        Stream s(1, 1);
        s.op(MOV, r(0), {v(0)});
        for (uint32_t i = 1; i < n; ++i)
            s.op(ADD, r(i), {t(i - 1), v(0)});
        return s.op(MOV, oPos(), {t(n - 1)}).end();
    };
    const auto together = [](uint32_t n) {
        Stream s(1, 1);
        for (uint32_t i = 0; i < n; ++i)
            s.op(MOV, r(i), {v(0)});
        for (uint32_t i = 1; i < n; ++i)
            s.op(ADD, r(0), {t(0), t(i)});
        return s.op(MOV, oPos(), {t(0)}).end();
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t temps;
        uint32_t flags; // program flags bits 1 and 2
        uint32_t outputs;
        const char* lastAdd;
    };
    const Case cases[] = {
        {"chain of nine", chain(9), 2, 0x6, 3, "add r0.xyzw, r1.xyzw, v0.xyzw"},
        {"five together", together(5), 5, 0x2, 3, "add r0.xyzw, r0.xyzw, r4.xyzw"},
        {"thirteen together", together(13), 13, 0x2, 3, "add r0.xyzw, r0.xyzw, r12.xyzw"},
        {"fifteen together", together(15), 15, 0x6, 3, "add r0.xyzw, r0.xyzw, r14.xyzw"},
    };
    int32_t handle = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(Create(handle, k.tokens), 0u);
        const VS_COMPILE_STATE* s = Program(handle)->CompileState;
        EXPECT_EQ(s->NativeTempCount, k.temps);
        EXPECT_EQ(s->ProgramFlags & 0x6, k.flags);
        EXPECT_EQ(s->OutputRegCount, k.outputs);
        const std::vector<std::string> listing = Listing(handle);
        ASSERT_GE(listing.size(), 2u);
        EXPECT_EQ(listing[listing.size() - 2], k.lastAdd);
        handle += 2;
    }
}

// An output written twice is kept back and counted among the output registers; the position of two
// applications that write its w after its xyz has the w write moved ahead of the xyz run.
TEST_F(GenerateTest, OutputsWrittenTwiceAndThePositionSwap) {
    ASSERT_EQ(Create(1, Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oT(0), {v(1)}).op(ADD, oT(0), {v(1), v(1)}).end()),
              0u);
    const VS_COMPILE_STATE* s = Program(1)->CompileState;
    EXPECT_EQ(s->EarlyOutputs & 0x20, 0x20u);
    EXPECT_EQ(s->OutputRegCount, 4u);

    const std::vector<uint32_t> late =
        Stream(1, 1).op(MOV, oD(0), {v(1)}).op(MOV, oPos().m("xyz"), {v(0)}).op(MOV, oPos().m("w"), {v(0)}).end();
    struct Case {
        uint32_t app;
        uint32_t patch2H;
        bool swapped;
    };
    const Case cases[] = {{303, 0x80, true}, {304, 0x100, true}, {303, 0, false}, {305, 0x80, false}};
    int32_t handle = 3;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.app);
        hal_.ApplicationId = k.app;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = k.patch2H;
        ASSERT_EQ(Create(handle, late), 0u);
        const VS_PROGRAM* p = Program(handle);
        const uint32_t n = p->CompileState->NativeCount;
        ASSERT_EQ(n, 3u);
        EXPECT_EQ((p->NativeCode[1].Word[2] & 0x1000) != 0, k.swapped);
        EXPECT_EQ((p->NativeCode[2].Word[2] & 0x80000) != 0, k.swapped);
        EXPECT_NE(p->NativeCode[n - 1].Word[2] & 0x80000000, 0u); // the end stays on the last record
        EXPECT_EQ(p->NativeCode[1].Word[2] & 0x80000000, 0u);
        if (k.swapped) {
            EXPECT_NE(p->CompileState->ProgramFlags & 0x2, 0);
        }
        handle += 2;
    }
}

// The final code holds 320 instructions: a program of exactly 320 is built, one more refuses the variant and
// sets the refusal flag, so the CPU path draws.
TEST_F(GenerateTest, ThreeHundredTwentyInstructions) {
    // Nine output records of 21 final instructions, then plain moves of one each.
    const auto tokens = [](uint32_t plain) {
        Stream s(2, 0);
        s.op(MOV, oPos(), {v(0)});
        for (uint32_t i = 0; i < 8; ++i)
            s.op(MOV, oT(i).m("xz"), {v(1)});
        for (uint32_t i = 0; i < plain; ++i)
            s.op(ADD, r(i % 8), {v(0), v(1)});
        return s.end();
    };
    ASSERT_EQ(Build(1, tokens(10)), 0u);
    const uint32_t overhead = variant_->InstructionCount - 10u;
    EXPECT_EQ(overhead, 21u);
    const uint32_t plain = 320 - overhead;
    ASSERT_EQ(Build(3, tokens(plain)), 0u);
    EXPECT_EQ(variant_->InstructionCount, 320u);
    EXPECT_EQ(context_.vsProgramRefused, 0u);
    VS_VARIANT* before = variant_;
    const uint16_t count = before->InstructionCount;
    EXPECT_EQ(Build(5, tokens(plain + 1)), VS_BUILD_TOO_LONG);
    EXPECT_EQ(context_.vsProgramRefused, 1u);
    EXPECT_EQ(variant_->InstructionCount, 0u); // nothing was copied into the refused variant
    EXPECT_EQ(before->InstructionCount, count);
}

// An input the declaration does not supply is read from a fixed constant moved into slot 7 in front of the
// instruction; inputs the stream supplies are read as they are.
TEST_F(GenerateTest, MissingInputsReadAFixedConstant) {
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .dcl(kPosition, 0, dv(0))
                                             .dcl(kColor, 0, dv(1))
                                             .op(MOV, oPos(), {v(0)})
                                             .op(MOV, oD(0), {v(1)})
                                             .end();
    ASSERT_EQ(Build(1, tokens), 0u);
    const std::string supplied = Join(Code());
    EXPECT_EQ(supplied.find("k19"), std::string::npos) << supplied;
    const uint32_t colourClass = Program(1)->CompileState->AttributeClass[1];
    ASSERT_NE(colourClass, 0u);
    draw_.conversionMask = colourClass;
    ASSERT_EQ(Build(3, tokens), 0u);
    const std::vector<std::string> code = Code();
    const std::string text = Join(code);
    uint32_t move = 0;
    while (move < code.size() && code[move].find("k19.xyzw") == std::string::npos)
        ++move;
    ASSERT_LT(move + 1, code.size()) << text;
    const std::string temp = code[move].substr(4, 2); // "mov rN.xyzw, k19.xyzw"
    EXPECT_EQ(code[move + 1].find(", v"), std::string::npos) << text;
    EXPECT_NE(code[move + 1].find(temp + ".xyzw"), std::string::npos) << text;
}

// A restricted variant is not built; a program that cannot run on the engine is refused.
TEST_F(GenerateTest, RestrictedVariantsAndRefusedPrograms) {
    ASSERT_EQ(Build(1, Stream(1, 1).op(MOV, oPos(), {v(0)}).end()), 0u);
    const uint16_t count = variant_->InstructionCount;
    variant_->Flags |= VS_VARIANT_RESTRICTED;
    EXPECT_EQ(BuildFfVertexProgram(&hal_, variant_, 1), 1u);
    EXPECT_EQ(variant_->InstructionCount, count);
    variant_->Flags &= ~VS_VARIANT_RESTRICTED;
    Program(1)->CannotRunOnHardware = 1;
    EXPECT_EQ(BuildFfVertexProgram(&hal_, variant_, 1), VS_BUILD_TOO_LONG);
    EXPECT_EQ(context_.vsProgramRefused, 1u);
    Program(1)->CannotRunOnHardware = 0;
    EXPECT_EQ(BuildFfVertexProgram(&hal_, nullptr, 1), VS_BUILD_TOO_LONG);
}

} // namespace
} // namespace orx_test
