// Whether a program text loads, by the rules of the ARB_vertex_program and ARB_fragment_program extension
// texts: valid programs load, invalid ones are refused, and a text with CR LF line ends gets the same verdict
// as with LF. Each rule with a program that breaks it and one beside it that keeps it.
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;

enum Kind { kVertex, kFragment };

struct Case {
    const char* rule;
    Kind kind;
    std::string text;
    bool loads;
};

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

// n temporaries t0 .. t(n-1) declared, the first `used` of them written and summed into the output.
std::string VertexTemps(int declared, int used) {
    std::string text = "!!ARBvp1.0\n";
    for (int k = 0; k < declared; ++k)
        text += "TEMP t" + std::to_string(k) + ";\n";
    for (int k = 0; k < used; ++k)
        text += "MOV t" + std::to_string(k) + ", vertex.position;\n";
    for (int k = 1; k < used; ++k)
        text += "ADD t0, t0, t" + std::to_string(k) + ";\n";
    return text + "MOV result.position, " + (used > 0 ? "t0" : "vertex.position") + ";\nEND\n";
}

std::string FragmentTemps(int declared) {
    std::string text = "!!ARBfp1.0\nTEMP ";
    for (int k = 0; k < declared; ++k)
        text += (k ? ", t" : "t") + std::to_string(k);
    return text + ";\nMOV t0, fragment.color;\nMOV result.color, t0;\nEND\n";
}

std::string Fragment(const std::string& body) {
    return "!!ARBfp1.0\n" + body + "END\n";
}

std::string Vertex(const std::string& body) {
    return "!!ARBvp1.0\n" + body + "END\n";
}

class AsmVerdictTest : public AsmTest {
protected:
    void SetUp() override {
        AsmTest::SetUp();
        Doubles().realAssembler = true;
        Doubles().realFragment = true;
        Doubles().realEmit = true;
        MakeShaderTable(4, 0);
    }

    bool Loads(Kind kind, const std::string& text) {
        ASM_PROGRAM_REQUEST r = Request(text);
        const uint32_t result =
            kind == kVertex ? AssembleVertexProgramText(hal_.get(), &r) : AssembleFragmentProgramText(hal_.get(), &r);
        EXPECT_TRUE(result == ASM_RESULT_OK || result == ASM_RESULT_FAILED) << result;
        if (result == ASM_RESULT_OK && kind == kVertex)
            ReleaseAsmVertexProgram(hal_.get(), &r.handle);
        return result == ASM_RESULT_OK;
    }

    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.rule);
            EXPECT_EQ(Loads(c.kind, c.text), c.loads) << "LF:\n" << c.text;
            EXPECT_EQ(Loads(c.kind, WithCrLf(c.text)), c.loads) << "CR LF";
        }
    }
};

// Characters outside the language, such as the absolute-value bars of the NV options, are refused.
TEST_F(AsmVerdictTest, CharactersOutsideTheLanguageAreRefused) {
    Check({
        {"vertex |R0|", kVertex, Vertex("TEMP R0;\nMOV R0, vertex.position;\nMOV result.position, |R0|;\n"), false},
        {"vertex without bars", kVertex, Vertex("TEMP R0;\nMOV R0, vertex.position;\nMOV result.position, R0;\n"),
         true},
        {"fragment |R0|", kFragment, Fragment("TEMP R0;\nMOV R0, fragment.color;\nMOV result.color, |R0|;\n"), false},
        {"fragment without bars", kFragment, Fragment("TEMP R0;\nMOV R0, fragment.color;\nMOV result.color, R0;\n"),
         true},
        {"a stray @", kFragment, Fragment("MOV result.color, fragment.color @;\n"), false},
        {"a byte above 0x7F", kVertex, Vertex("MOV result.position, \xC3\xA9vertex.position;\n"), false},
        {"a comment may hold anything", kFragment, Fragment("# |x| @ \xC3\xA9\nMOV result.color, fragment.color;\n"),
         true},
    });
}

// Fragment options: the five of the extension, each alone; the same one again changes nothing; two fog modes
// or two precision hints contradict each other; an option the extension does not define is refused.
TEST_F(AsmVerdictTest, FragmentOptionsFollowTheExtension) {
    const std::string body = "MOV result.color, fragment.color;\n";
    std::vector<Case> cases;
    for (const char* option :
         {"ARB_fog_exp", "ARB_fog_exp2", "ARB_fog_linear", "ARB_precision_hint_fastest", "ARB_precision_hint_nicest"}) {
        cases.push_back({option, kFragment, Fragment(std::string("OPTION ") + option + ";\n" + body), true});
        cases.push_back({option, kFragment,
                         Fragment(std::string("OPTION ") + option + ";\nOPTION " + option + ";\n" + body), true});
    }
    cases.push_back(
        {"fog exp with exp2", kFragment, Fragment("OPTION ARB_fog_exp;\nOPTION ARB_fog_exp2;\n" + body), false});
    cases.push_back(
        {"fog linear with exp", kFragment, Fragment("OPTION ARB_fog_linear;\nOPTION ARB_fog_exp;\n" + body), false});
    cases.push_back({"fastest with nicest", kFragment,
                     Fragment("OPTION ARB_precision_hint_fastest;\nOPTION ARB_precision_hint_nicest;\n" + body),
                     false});
    cases.push_back({"a fog mode with a precision hint", kFragment,
                     Fragment("OPTION ARB_fog_exp2;\nOPTION ARB_precision_hint_nicest;\n" + body), true});
    cases.push_back(
        {"an option of another extension", kFragment, Fragment("OPTION NV_fragment_program_option;\n" + body), false});
    cases.push_back({"an unknown option", kFragment, Fragment("OPTION ARB_fog;\n" + body), false});
    Check(cases);
}

// Vertex options: position invariance given twice is the same as once; the program may then not write
// result.position, neither by name nor through an OUTPUT of it.
TEST_F(AsmVerdictTest, PositionInvarianceOwnsThePosition) {
    const std::string invariant = "OPTION ARB_position_invariant;\n";
    Check({
        {"once", kVertex, Vertex(invariant + "MOV result.color, vertex.color;\n"), true},
        {"twice", kVertex, Vertex(invariant + invariant + "MOV result.color, vertex.color;\n"), true},
        {"writing result.position", kVertex, Vertex(invariant + "MOV result.position, vertex.position;\n"), false},
        {"writing it through an OUTPUT", kVertex,
         Vertex(invariant + "OUTPUT pos = result.position;\nMOV pos.xy, vertex.position;\n"), false},
        {"writing it without the option", kVertex, Vertex("MOV result.position, vertex.position;\n"), true},
        {"an unknown vertex option", kVertex, Vertex("OPTION ARB_fog_exp;\nMOV result.position, vertex.position;\n"),
         false},
    });
}

// A parameter array read through the address register binds each state or program parameter once; literal
// constants may repeat, and an array read only at constant indices may bind a parameter twice.
TEST_F(AsmVerdictTest, RelativelyAddressedArraysBindEachParameterOnce) {
    const std::string arl = "ADDRESS A0;\nARL A0.x, vertex.position.x;\n";
    auto relative = [&](const std::string& list) {
        return Vertex("PARAM p[] = { " + list + " };\n" + arl + "MOV result.position, p[A0.x + 1];\n");
    };
    Check({
        {"an env parameter twice, relative", kVertex, relative("program.env[0..3], program.env[2]"), false},
        {"an env parameter twice, constant index", kVertex,
         Vertex("PARAM p[] = { program.env[0..3], program.env[2] };\nMOV result.position, p[4];\n"), true},
        {"a matrix row twice", kVertex, relative("state.matrix.mvp, state.matrix.mvp.row[3]"), false},
        {"a local parameter twice", kVertex, relative("program.local[5], program.local[5]"), false},
        {"env and local of one number", kVertex, relative("program.env[5], program.local[5]"), true},
        {"rows of two matrices", kVertex, relative("state.matrix.mvp, state.matrix.modelview"), true},
        {"a matrix and its inverse", kVertex, relative("state.matrix.mvp, state.matrix.mvp.inverse"), true},
        {"two lights", kVertex, relative("state.light[0].diffuse, state.light[1].diffuse"), true},
        {"one light twice", kVertex, relative("state.light[1].diffuse, state.light[1].diffuse"), false},
        {"a literal twice", kVertex, relative("{1, 2, 3, 4}, {1, 2, 3, 4}"), true},
    });
}

// Colour letters in an extended swizzle: fragment programs take xyzw or rgba, not both in one swizzle; vertex
// programs take only xyzw.
TEST_F(AsmVerdictTest, ExtendedSwizzleLettersComeFromOneSet) {
    auto swz = [](const char* selectors) {
        return Fragment(std::string("TEMP R0;\nSWZ R0, fragment.color, ") + selectors + ";\nMOV result.color, R0;\n");
    };
    Check({
        {"xyzw", kFragment, swz("x, -y, 0, w"), true},
        {"rgba", kFragment, swz("r, g, -1, a"), true},
        {"x y b a", kFragment, swz("x, y, b, a"), false},
        {"a with 0 and x", kFragment, swz("a, 0, 1, -x"), false},
        {"vertex a and b", kVertex,
         Vertex("TEMP R0;\nSWZ R0, vertex.position, x, y, b, a;\nMOV result.position, R0;\n"), false},
        {"vertex xyzw", kVertex, Vertex("TEMP R0;\nSWZ R0, vertex.position, x, y, -z, 1;\nMOV result.position, R0;\n"),
         true},
    });
}

// SCS: the fragment-program language takes any write mask and leaves z and w undefined; only an invalid mask
// is refused.
TEST_F(AsmVerdictTest, SinCosTakesEveryWriteMask) {
    auto scs = [](const char* destination) {
        return Fragment(std::string("TEMP R0;\nMOV R0, fragment.color;\nSCS ") + destination +
                        ", fragment.color.x;\nMOV result.color, R0;\n");
    };
    Check({
        {"xy", kFragment, scs("R0.xy"), true},
        {"full mask", kFragment, scs("R0"), true},
        {"xyz", kFragment, scs("R0.xyz"), true},
        {"zw only", kFragment, scs("R0.zw"), true},
        {"into the colour", kFragment, Fragment("SCS_SAT result.color, fragment.color.x;\n"), true},
        {"mask out of order", kFragment, scs("R0.yx"), false},
    });
}

// Temporaries: a vertex program may declare up to 32 (the program-temporaries limit); 16 may be in use (the
// registers there are); declared but unused ones take no register. Fragment declarations have no limit of
// their own.
TEST_F(AsmVerdictTest, TemporariesAreHeldToTheDeclaredAndTheUsedLimits) {
    Check({
        {"21 declared, 2 used", kVertex, VertexTemps(21, 2), true},
        {"32 declared, 15 used", kVertex, VertexTemps(32, 15), true},
        {"33 declared", kVertex, VertexTemps(33, 1), false},
        {"17 used", kVertex, VertexTemps(17, 17), false},
        {"21 declared in a fragment program", kFragment, FragmentTemps(21), true},
    });
}

} // namespace
} // namespace orx_test
