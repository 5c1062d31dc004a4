// Programs written from the published ARB_vertex_program 1.0 grammar, with the verdict the published text
// gives and the verdict of this assembler. Where the two differ, the row names its entry in the reviewed
// list of departures; a departure without a row, or a row without a departure, fails.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_vertex_fixture.h"

namespace orx_test::asm_vp_language_test {
namespace {

using AsmVpLanguageTest = AsmVertexTest;

// The reviewed departures from the published language.
enum Departure {
    // Zero means both verdicts agree; the coverage loop at the end of the test starts one past it.
    kNone,
    kLowerCaseAttrib,    // "attrib" is a statement keyword
    kLetterComponents,   // r, g, b, a in masks and swizzles; a lone q, r, s or t as a component
    kHeaderAnywhere,     // the header is optional and may stand anywhere
    kClipPlanes32,       // the clip-plane index runs 0-31 (published: below the implementation's planes)
    kNoMatrixIndex,      // "vertex.matrixindex" is refused
    kWeightZeroOnly,     // "vertex.weight[n]" with n other than 0 is refused
    kNoDepthRange,       // "state.depth.range" is not part of the language
    kOneAddressRegister, // one address register
    // Sizes kDepartureNames and ends the coverage loop, so a new departure goes above this line.
    kDepartureCount,
};

// Indexed by Departure, so the order must follow the enum. A name left off the end would still
// compile and leave a null pointer, which the failure messages would then stream.
const char* const kDepartureNames[kDepartureCount] = {
    "none",
    "lower-case attrib",
    "r g b a letters, lone q r s t",
    "header optional and anywhere",
    "clip planes 0-31",
    "no matrixindex",
    "weight[0] only",
    "no depth range",
    "one address register",
};

// One program with the two facts the test needs about it. The assembler's own verdict is not
// stored: it is computed in the loop and compared with the published one.
struct Row {
    const char* name;
    std::string text;
    // Compared as a whole string, so a row that binds c to a constant must also spell out its four
    // values, as in "accepted c=2,0,0,1".
    const char* published; // the verdict of the published language
    Departure departure;
};

// A std::string rather than a literal, so that the rows can join further pieces to it with +.
const std::string kHead = "!!ARBvp1.0\n";
// Ends in a line feed so that END or another statement can follow directly. In the
// position-invariant row this same statement is the reason for the refusal.
const std::string kWrite = "MOV result.position, vertex.position;\n";

// Reads exactly four floats. Default stream formatting drops the fraction of whole numbers, so
// 2.0f prints as "2" and the result can match a row's "2,0,0,1".
std::string FloatsOf(const float* f) {
    std::ostringstream out;
    out << f[0] << "," << f[1] << "," << f[2] << "," << f[3];
    return out.str();
}

TEST_F(AsmVpLanguageTest, DeparturesFromThePublishedLanguageAreListed) {
    // Builds "TEMP t0, t1" and so on up to t15: the first pass adds no comma, and the row that
    // uses the text supplies the semicolon.
    std::string temps16 = "TEMP ";
    for (int k = 0; k < 16; ++k)
        temps16 += (k ? ", t" : "t") + std::to_string(k);
    // A row with kNone demands the same verdict from both sides, constant values included; a row
    // with a departure demands that the two strings differ.
    const Row rows[] = {
        // the same verdict
        {"a minimal program", kHead + kWrite + "END", "accepted", kNone},
        {"every opcode",
         kHead +
             "TEMP R0;\nADDRESS A0;\nARL A0.x, vertex.position.x;\nABS R0, R0; FLR R0, R0; FRC R0, R0;\n"
             "LIT R0, R0; EX2 R0, R0.x; EXP R0, R0.y; LG2 R0, R0.z; LOG R0, R0.w; RCP R0, R0.x;\n"
             "RSQ R0, R0.x; POW R0, R0.x, R0.y; ADD R0, R0, R0; DP3 R0, R0, R0; DP4 R0, R0, R0;\n"
             "DPH R0, R0, R0; DST R0, R0, R0; MAX R0, R0, R0; MIN R0, R0, R0; MUL R0, R0, R0;\n"
             "SGE R0, R0, R0; SLT R0, R0, R0; SUB R0, R0, -R0.wzyx; XPD R0, R0, R0; MAD R0, R0, R0, R0;\n"
             "SWZ R0, R0, 0, 1, -x, +w;\n" +
             kWrite + "END",
         "accepted", kNone},
        {"parameters of every kind",
         kHead +
             "PARAM a[] = { state.matrix.mvp, program.env[0..3], program.local[7], 1, {1, 2, 3, 4} };\n"
             "PARAM l = state.light[7].half;\nPARAM m = state.material.back.shininess;\n"
             "PARAM g = state.texgen[3].object.q;\nPARAM f = state.fog.params;\nPARAM p = state.point.size;\n"
             "PARAM t = state.matrix.texture[7].invtrans.row[3];\nPARAM c = state.clip[5].plane;\n"
             "TEMP R0;\nMOV R0, a[5];\n" +
             kWrite + "END",
         "accepted", kNone},
        {"relative addressing at both ends",
         kHead +
             "ADDRESS A0;\nPARAM c[] = { program.env[0..95] };\nTEMP R0;\nARL A0.x, vertex.position.x;\n"
             "ADD R0, c[A0.x + 63], c[A0.x - 64];\n" +
             kWrite + "END",
         "accepted", kNone},
        {"an offset of +64",
         kHead + "ADDRESS A0;\nPARAM c[] = { program.env[0..95] };\nTEMP R0;\n"
                 "MOV R0, c[A0.x + 64];\nEND",
         "refused", kNone},
        {"aliases and outputs",
         kHead +
             "OUTPUT o = result.color.front.secondary;\nALIAS p = o;\n"
             "MOV p, vertex.color;\n" +
             kWrite + "END",
         "accepted", kNone},
        {"a keyword as a name", kHead + "TEMP state;\nEND", "refused", kNone},
        {"a binding word as a name", kHead + "TEMP position;\nMOV position, vertex.position;\nEND", "accepted", kNone},
        {"a declared array size that differs", kHead + "PARAM p[3] = { program.env[0..1] };\nEND", "refused", kNone},
        {"generic and conventional attributes together",
         kHead + "ATTRIB c = vertex.color;\nATTRIB g = vertex.attrib[3];\nEND", "refused", kNone},
        {"an unknown option", kHead + "OPTION ARB_fog_linear;\n" + kWrite + "END", "refused", kNone},
        {"a four-component vector", kHead + "PARAM c = {1, 2, 3, 4};\nMOV result.position, c;\nEND",
         "accepted c=1,2,3,4", kNone},
        {"a scalar constant", kHead + "PARAM c = -2;\nMOV result.position, c;\nEND", "accepted c=-2,-2,-2,-2", kNone},
        {"a write mask of xw", kHead + "TEMP R0;\nMOV R0.xw, vertex.position;\n" + kWrite + "END", "accepted", kNone},
        {"no END", kHead + kWrite, "refused", kNone},
        {"a stray character", kHead + "MOV result.position, vertex.position @;\nEND", "refused", kNone},
        {"sixteen temporaries", kHead + temps16 + ";\n" + kWrite + "END", "accepted", kNone},
        {"a position-invariant program writing the position",
         kHead + "OPTION ARB_position_invariant;\n" + kWrite + "END", "refused", kNone},
        // departures
        {"lower-case attrib", kHead + "attrib p = vertex.position;\nMOV result.position, p;\nEND", "refused",
         kLowerCaseAttrib},
        {"a mask of r", kHead + "TEMP R0;\nMOV R0.r, vertex.position;\n" + kWrite + "END", "refused",
         kLetterComponents},
        {"a short vector", kHead + "PARAM c = {2};\nMOV result.position, c;\nEND", "accepted c=2,0,0,1", kNone},
        {"a vector of three", kHead + "PARAM c = {2, 3, 4};\nMOV result.position, c;\nEND", "accepted c=2,3,4,1",
         kNone},
        {"no header", kWrite + "END", "refused", kHeaderAnywhere},
        {"a header in the middle", kHead + kWrite + "!!ARBvp1.0\nEND", "refused", kHeaderAnywhere},
        {"clip plane 31 (six planes)", kHead + "PARAM c = state.clip[31].plane;\n" + kWrite + "END", "refused",
         kClipPlanes32},
        {"matrixindex (with a matrix palette)", kHead + "ATTRIB m = vertex.matrixindex[0];\n" + kWrite + "END",
         "accepted", kNoMatrixIndex},
        {"weight[1] (with vertex blending)", kHead + "ATTRIB w = vertex.weight[1];\n" + kWrite + "END", "accepted",
         kWeightZeroOnly},
        {"depth range", kHead + "PARAM d = state.depth.range;\n" + kWrite + "END", "accepted", kNoDepthRange},
        {"two address registers (where the implementation has them)", kHead + "ADDRESS A0, A1;\n" + kWrite + "END",
         "accepted", kOneAddressRegister},
    };

    // Holds the departures that a row has really demonstrated, not those merely named in the
    // table.
    std::set<Departure> covered;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Any result other than ASM_RESULT_OK counts as a refusal; the kind of error is not looked
        // at here.
        std::string verdict = ParseAndAssign(row.text) == ASM_RESULT_OK ? "accepted" : "refused";
        // The search text has a space straight after c, so arrays written "PARAM c[] = " do not
        // match. Scalars bound to state, such as state.clip[5].plane, do match and are sorted out
        // by the code word below. Refused programs are skipped because their symbols are not
        // needed.
        if (verdict == "accepted" && row.text.find("PARAM c = ") != std::string::npos) {
            const ASM_NODE* c = Symbol("c");
            // The symbol leads to its binding, and the binding's number selects the item in the
            // program's state list.
            const ASM_STATE_ITEM* item = AsmStateItemAt(program_, c->bindingDesc->number);
            // Only an item with code word 0 has its literal added. The clip-plane rows expect a
            // bare "accepted", so their state bindings must not gain a suffix here.
            if (item->codeWord == 0)
                verdict += " c=" + FloatsOf(item->literal);
        }
        // A wrong constant counts as a difference too: if {2} came out as 2,0,0,0, the verdict
        // would no longer equal "accepted c=2,0,0,1" and the row, marked kNone, would fail.
        const bool differs = verdict != row.published;
        // Fails in both directions: when the verdicts differ without a named departure, and when a
        // named departure no longer shows. Being an EXPECT, it lets the remaining rows run.
        EXPECT_EQ(differs, row.departure != kNone) << "this assembler: " << verdict << ", published: " << row.published
                                                   << ", departure: " << kDepartureNames[row.departure];
        // A row whose departure has disappeared earns no coverage, so the loop below reports that
        // departure as well unless another row still shows it.
        if (differs && row.departure != kNone)
            covered.insert(row.departure);
    }
    // Adding an enum entry without a row that shows it fails here. kHeaderAnywhere has two rows,
    // and either one is enough to cover it.
    for (int d = kNone + 1; d < kDepartureCount; ++d)
        EXPECT_TRUE(covered.count(static_cast<Departure>(d)) != 0) << "no row shows: " << kDepartureNames[d];
}

} // namespace
} // namespace orx_test::asm_vp_language_test
