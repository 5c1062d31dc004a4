// The fragment-program grammar: results, error codes and positions of short programs, the tree it builds
// (instructions with their fields, parameter elements, state chains, the colour reroute), malformed and
// mutated programs, and memory that runs out during the parse.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/asm/asm_fragment.h"
#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;

// Runs short fragment programs through the grammar and checks both the reported outcome and the
// tree left in the program. Parse builds a fresh program in holder_, restarts the scanner, runs
// the grammar and returns the result with the error fields. The helpers then read the tree of that
// same program, so Parse has to come first, and pointers taken from one tree do not outlive the
// next Parse. Table-driven tests hand their rows to CheckCases. The tests on memory and mutation
// go through AsmParseProgram or AssembleFragmentProgramText and manage their programs without
// holder_.
class FragmentGrammarTest : public AsmTest {
protected:
    // Both switches are false in a fresh State, which would leave the recording doubles in place
    // of the grammar, the scanner and the register assignment.
    void SetUp() override {
        AsmTest::SetUp();
        Doubles().realFragment = true;
        Doubles().realAssembler = true; // the real register assignment after the parse
    }

public:
    // In the case tables, result 0 comes with code -1 for an accepted text, result 1 with code 0
    // where the text does not fit the grammar, and result -1 with a positive code where a rule
    // about names, ranges or use is broken. The type is public because the free function
    // CheckCases names it.
    struct OUTCOME {
        int32_t result;
        int32_t code;
        int32_t line;
        int32_t column;
    };

    // Parses the text into a fresh program (kept until the test ends).
    OUTCOME Parse(const std::string& text) {
        // The new holder is built before reset destroys the old one. From here on, every node,
        // element or instruction pointer obtained from the previous program is dead and must be
        // fetched again.
        holder_.reset(new ProgramHolder{Create(ASM_PROGRAM_FRAGMENT, text)});
        EXPECT_NE(holder_->program, nullptr);
        ASM_PROGRAM* program = holder_->program;
        // The scanner has to be restarted for this program before the grammar asks it for tokens;
        // the two calls cannot be swapped.
        AsmRestartFragmentScanner(program);
        const int32_t result = AsmParseFragmentGrammar(program);
        return {result, program->parse->errorCode, program->parse->errorLine, program->parse->errorColumn};
    }

protected:
    ASM_PROGRAM* Program() { return holder_->program; }

    std::vector<ASM_INSTRUCTION*> Instructions() {
        std::vector<ASM_INSTRUCTION*> out;
        ASM_INSTRUCTION_LIST* list = Program()->instructions;
        // A null last marks the list as empty, so first is read only once last is known to be set.
        for (ASM_INSTRUCTION* in = list->last != nullptr ? list->first : nullptr; in != nullptr; in = in->next)
            out.push_back(in);
        return out;
    }

    // Collects the elements behind a declared name by walking their links, and checks on the way
    // that the symbol's own elementCount agrees with the length of that list.
    std::vector<ASM_PARAM_ELEMENT*> Elements(const char* name) {
        std::vector<ASM_PARAM_ELEMENT*> out;
        ASM_NODE* symbol = AsmFindSymbol(Program(), name);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // vector, so an unknown name is recorded as a failure and then answered with an empty
        // list.
        EXPECT_NE(symbol, nullptr) << name;
        if (symbol == nullptr)
            return out;
        for (ASM_PARAM_ELEMENT* e = symbol->elements; e != nullptr; e = e->next)
            out.push_back(e);
        EXPECT_EQ(symbol->elementCount, out.size());
        return out;
    }

    // The program is released before the base class tears down, so nothing of it is still held
    // when that code runs.
    void TearDown() override {
        holder_.reset();
        AsmTest::TearDown();
    }

    // Sole owner of the program last parsed; Program, Instructions and Elements all read through
    // it.
    std::unique_ptr<ProgramHolder> holder_;
};

// Reads the four floats without looking at the element's state field, so it is meant for elements
// that hold a constant. Elements bound to state or to program parameters are read with ChainOf.
std::vector<float> Values(const ASM_PARAM_ELEMENT* e) {
    return {e->value.xyzw[0], e->value.xyzw[1], e->value.xyzw[2], e->value.xyzw[3]};
}

// A state chain as (code, item) pairs.
std::vector<std::pair<uint32_t, uint32_t>> ChainOf(const ASM_PARAM_ELEMENT* e) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // A state of 0 means that the element holds no chain, so value.stateChain must not be
    // followed. The empty result then fails any comparison with an expected chain.
    if (e->state == 0)
        return out;
    for (const ASM_STATE_TOKEN* t = e->value.stateChain; t != nullptr; t = t->next)
        out.emplace_back(t->code, t->item);
    return out;
}

// Builds the item word of an indexed token: 1 in the low byte and the index from bit 8 up.
// Single(2) is 0x201, and Single(0) is 1, which keeps "index 0" distinct from the plain 0 of a
// token that takes no index.
constexpr uint32_t Single(uint32_t n) {
    return 1 | n << 8;
}

// One row of a table: the text, the expected result and error code, and a piece of the text that
// marks the error position. With a null marker the line and column are not checked at all, even
// for a refused text.
struct CASE {
    const char* name;
    std::string text;
    int32_t result;
    int32_t code;
    const char* at; // the error's token ends where this text (its last occurrence) ends; null: no error
};

// Error code n at a token: the last line and column of the token, here always on line 0.
void CheckCases(FragmentGrammarTest* t, const std::vector<CASE>& cases,
                const std::function<FragmentGrammarTest::OUTCOME(const std::string&)>& parse) {
    (void)t;
    // Cases run in order under their own trace name. A mismatch in an EXPECT lets the next case
    // run, while a marker that is absent from its text ends the whole loop.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse(c.text);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.code, c.code);
        if (c.at != nullptr) {
            // Columns count from 0 and point just past the token. In "TEMP a, b, a; END" the last
            // "a" is at index 11, so column 12 is expected. Searching from the end picks the
            // second declaration, not the first, and a marker may carry leading text such as "[3"
            // to make it unique.
            const size_t position = c.text.rfind(c.at);
            ASSERT_NE(position, std::string::npos);
            EXPECT_EQ(got.line, 0);
            EXPECT_EQ(got.column, static_cast<int32_t>(position + std::strlen(c.at)));
        }
    }
}

// Gives n comma-separated values counting from 0, for example "0, 1, 2" for 3, so that an array
// declaration can be given exactly as many elements as its size says.
std::string Numbers(uint32_t n) {
    std::string out;
    for (uint32_t k = 0; k < n; ++k)
        out += (k != 0 ? ", " : "") + std::to_string(k);
    return out;
}

TEST_F(FragmentGrammarTest, ResultsCodesAndPositions) {
    // Most rows have no header, which the grammar accepts. Where one is present it swallows the
    // rest of its line, so an END on that line is never seen and the text counts as unfinished.
    // Some positions are not where one might look: an index past the array is reported at the
    // array's name, a wrong element count at the declared size, and a unit used with two targets
    // at the second target. Rows that differ in one detail sit together to show both sides of a
    // rule, such as program matrix 31 and 32.
    const std::vector<CASE> cases = {
        {"minimal", "!!ARBfp1.0\nEND", 0, -1, nullptr},
        {"header takes its line", "!!ARBfp1.0 END", 1, 0, nullptr},
        {"mixed letter sets", "TEMP R0, R1; MOV R1, R0.xg; END", 1, 0, "R0."},
        {"array size differs", "PARAM p[2] = {1, 2, 3}; END", -1, 7, "p[2"},
        {"matrix array", "PARAM p[] = {state.matrix.mvp}; END", 0, -1, nullptr},
        {"program matrix 31", "PARAM m = state.matrix.program[31].row[0]; END", 0, -1, nullptr},
        {"program matrix 32", "PARAM m = state.matrix.program[32].row[0]; END", -1, 4, "[32"},
        {"option twice", "OPTION ARB_precision_hint_fastest; OPTION ARB_precision_hint_fastest; END", 0, -1, nullptr},
        {"two precision hints", "OPTION ARB_precision_hint_fastest; OPTION ARB_precision_hint_nicest; END", -1, 2,
         "ARB_precision_hint_nicest"},
        {"two fog modes", "OPTION ARB_fog_exp2; OPTION ARB_fog_linear; END", -1, 2, "ARB_fog_linear"},
        {"an option the language does not have", "OPTION ARB_fog_linear; OPTION anything_at_all; END", -1, 20,
         "anything_at_all"},
        {"a name taken before its option", "TEMP ARB_fog_exp; END", 0, -1, nullptr},
        {"declared twice", "TEMP a; TEMP a; END", -1, 1, "a"},
        {"declared twice in one list", "TEMP a, b, a; END", -1, 1, "a"},
        {"undeclared", "TEMP R0; MOV R0, q; END", -1, 3, "q"},
        {"reversed range", "PARAM p[] = {program.env[3..2]}; END", -1, 5, "[3"},
        {"reversed row range", "PARAM p[] = {state.matrix.mvp.row[3..1]}; END", -1, 5, "[3"},
        {"equal bounds", "PARAM p[1] = {program.local[4..4]}; END", 0, -1, nullptr},
        {"swizzle of two", "TEMP R0; MOV R0, R0.xy; END", -1, 10, "xy"},
        {"extended selector 2", "TEMP R0; SWZ R0, R0, x, y, 2, w; END", -1, 10, ", 2"},
        {"extended selector q", "TEMP R0; SWZ R0, R0, x, q, z, w; END", -1, 10, ", q"},
        {"extended selector of two letters", "TEMP R0; SWZ R0, R0, xy, 0, 1, w; END", -1, 10, "xy"},
        {"mask out of order", "TEMP R0; MOV R0.yx, R0; END", -1, 11, "yx"},
        {"SCS writes z", "TEMP R0; SCS R0.xz, R0.x; END", 0, -1, nullptr},
        {"SCS writes all", "TEMP R0; SCS R0, R0.x; END", 0, -1, nullptr},
        {"SCS writes w", "TEMP R0; SCS R0.w, R0.x; END", 0, -1, nullptr},
        {"SCS with a bad mask", "TEMP R0; SCS R0.yx, R0.x; END", -1, 11, "yx"},
        {"SCS writes xy", "TEMP R0; SCS_SAT R0.xy, R0.w; END", 0, -1, nullptr},
        {"scalar of two", "TEMP R0; RCP R0, R0.xy; END", -1, 12, "xy"},
        {"scalar missing", "TEMP R0; RCP R0, R0; END", 1, 0, "R0;"},
        {"write to a parameter", "PARAM c = 1; MOV c, c; END", -1, 17, "MOV c"},
        {"read an output", "OUTPUT o = result.depth; TEMP R0; MOV R0, o; END", -1, 17, ", o"},
        {"index a temporary", "TEMP R0; MOV R0, R0[0]; END", -1, 17, "R0, R0"},
        {"index past the array", "PARAM p[] = {1, 2}; TEMP R0; MOV R0, p[2]; END", -1, 4, ", p"},
        {"last index", "PARAM p[] = {1, 2}; TEMP R0; MOV R0, p[1]; END", 0, -1, nullptr},
        {"alias of a temporary", "TEMP R0; ALIAS a = R0; MOV a, a; END", 0, -1, nullptr},
        {"unit with two targets",
         "TEMP R0; TEX R0, fragment.texcoord, texture[1], 2D; TXP R0, fragment.texcoord, texture[1], 3D; END", -1, 17,
         "3D"},
        {"unit with one target", "TEMP R0; TEX R0, fragment.texcoord, texture[1], 2D; TXB R0, R0, texture[1], 2D; END",
         0, -1, nullptr},
        {"text after END", "END MOV", 1, 0, "MOV"},
        {"no END", "TEMP R0;", 1, 0, nullptr},
        {"row range is no single item", "PARAM m = state.matrix.mvp.row[0..1]; END", 1, 0, nullptr},
        {"whole matrix inline", "TEMP R0; MOV R0, state.matrix.mvp; END", 1, 0, nullptr},
    };
    CheckCases(this, cases, [this](const std::string& text) { return Parse(text); });
}

// Every index range at its bound and one above (error 4 at the integer).
TEST_F(FragmentGrammarTest, ValueRangesAtTheirBounds) {
    struct RANGE {
        const char* prefix; // text before the index
        const char* suffix; // after it
        int32_t last;       // the largest accepted
    };
    // The limits differ between bindings that look alike: modelview takes indices up to 254,
    // program matrices up to 31, and texture and palette matrices up to 7. A range such as
    // program.env[0..255] is tested at its upper bound.
    const RANGE ranges[] = {
        {"PARAM x = state.light[", "].ambient; END", 7},
        {"PARAM x = state.light[", "].spot.direction; END", 7},
        {"PARAM x = state.lightprod[", "].back.specular; END", 7},
        {"PARAM x = state.texenv[", "].color; END", 7},
        {"PARAM x = state.matrix.mvp.row[", "]; END", 3},
        {"PARAM x = state.matrix.modelview[", "].row[0]; END", 254},
        {"PARAM x = state.matrix.texture[", "].inverse.row[1]; END", 7},
        {"PARAM x = state.matrix.palette[", "].row[2]; END", 7},
        {"PARAM x = state.matrix.program[", "].transpose.row[0]; END", 31},
        {"PARAM x = program.env[", "]; END", 255},
        {"PARAM x = program.local[", "]; END", 255},
        {"PARAM x[] = {program.env[0..", "]}; END", 255},
        {"TEMP R0; MOV R0, fragment.texcoord[", "]; END", 7},
        {"TEMP R0; TEX R0, R0, texture[", "], 2D; END", 7},
    };
    std::vector<CASE> cases;
    for (const RANGE& r : ranges) {
        // The largest accepted index is only queued here and is parsed by CheckCases at the end,
        // whereas the value above it is parsed at once.
        cases.push_back({r.prefix, r.prefix + std::to_string(r.last) + r.suffix, 0, -1, nullptr});
        // One above: error 4 at the integer.
        const std::string above = std::to_string(r.last + 1);
        const std::string text = r.prefix + above + r.suffix;
        const auto got = Parse(text);
        EXPECT_EQ(got.result, -1) << text;
        EXPECT_EQ(got.code, 4) << text;
        // The expected column is the length of the prefix plus the digits. "PARAM x =
        // program.env[" has 22 characters and "256" has 3, so the error is expected at column 25.
        EXPECT_EQ(got.column, static_cast<int32_t>(std::strlen(r.prefix) + above.size())) << text;
    }
    // The number does not fit in 32 bits, yet it must be refused like any other index out of
    // range, with the position after its last digit.
    cases.push_back({"saturated index", "PARAM x = program.env[99999999999]; END", -1, 4, "99999999999"});
    // A sign is not part of an index, so this fails as text the grammar does not match, with code
    // 0, and never reaches the range check with its code 4.
    cases.push_back({"negative index", "PARAM x = program.env[-1]; END", 1, 0, nullptr});
    // Array sizes 1 to 320.
    cases.push_back({"size 320", "PARAM p[320] = {" + Numbers(320) + "}; END", 0, -1, nullptr});
    // The list really has 321 elements, so size and count agree and only the limit on the size can
    // be the cause of the error.
    cases.push_back({"size 321", "PARAM p[321] = {" + Numbers(321) + "}; END", -1, 4, "[321"});
    cases.push_back({"size 1", "PARAM p[1] = {7}; END", 0, -1, nullptr});
    // Size 0 also disagrees with the single element given, but the range error 4 is the one
    // reported, not the count error 7.
    cases.push_back({"size 0", "PARAM p[0] = {7}; END", -1, 4, "[0"});
    CheckCases(this, cases, [this](const std::string& text) { return Parse(text); });
}

TEST_F(FragmentGrammarTest, ErrorPositionsFollowLines) {
    // CR LF, LF alone and CR alone: the error at "q" on the third line.
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol == std::string("\n") ? "LF" : "CR LF");
        const auto got = Parse(std::string("!!ARBfp1.0") + eol + "TEMP R0;" + eol + "  MOV R0, q;" + eol + "END");
        EXPECT_EQ(got.code, 3);
        EXPECT_EQ(got.line, 2);
        EXPECT_EQ(got.column, 11);
    }
    // A lone CR starts the column again but does not advance the line. Without that restart the
    // error would be at column 20: 8 characters of "TEMP R0;", the CR, and the 11 up to the end of
    // "q".
    const auto cr = Parse("TEMP R0;\r  MOV R0, q;\rEND");
    EXPECT_EQ(cr.line, 0);
    EXPECT_EQ(cr.column, 11);
}

// MOV result.color.xyz writes the colour in part: at END the colour is moved whole into "_OUTPUT_C".
TEST_F(FragmentGrammarTest, PartialColourWriteIsRerouted) {
    // No temporary is free of use after the write: the colour symbol itself becomes a temporary.
    ASSERT_EQ(Parse("TEMP R0; MOV R0, fragment.color; MOV result.color.xyz, R0; END").result, 0);
    // This still returns the symbol of result.color after the reroute, although its kind is no
    // longer output. The symbol that is now written as the output has to be looked up by its new
    // name.
    ASM_NODE* color = AsmGetOutputSymbol(Program());
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(Program()->info->colorWrittenPartially, 1u);
    EXPECT_EQ(Program()->info->colorWritten, 1u);
    EXPECT_EQ(color->kind, ASM_KIND_TEMPORARY);
    ASM_NODE* output = AsmFindSymbol(Program(), "_OUTPUT_C");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->kind, ASM_KIND_OUTPUT);
    // Both symbols point at the same element list; the binding is shared, not copied.
    EXPECT_EQ(output->elements, color->elements);
    ASSERT_EQ(ChainOf(output->elements), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}, {1, 0}}));
    std::vector<ASM_INSTRUCTION*> in = Instructions();
    // Two MOVs from the text, the added move, and the end marker with opcode 0xFFFF.
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[1]->dst->symbol, color);
    // Write masks use one bit for each component, x = 1, y = 2, z = 4 and w = 8, so .xyz is 7 and
    // a whole write is 15.
    EXPECT_EQ(in[1]->dst->writeMask, 7u);
    EXPECT_EQ(in[2]->opcode, 1u);
    EXPECT_EQ(in[2]->dst->symbol, output);
    EXPECT_EQ(in[2]->dst->writeMask, 15u);
    ASSERT_EQ(in[2]->srcCount, 1u);
    EXPECT_EQ(in[2]->src[0]->symbol, color);
    // A swizzle has one byte for each component with the first in the lowest byte. 0x03020100
    // therefore reads x, y, z, w in order, which is the unchanged operand.
    EXPECT_EQ(in[2]->src[0]->swizzle, 0x03020100u);
    EXPECT_EQ(in[2]->src[0]->modifier, 0u);
    EXPECT_EQ(in[3]->opcode, 0xFFFFu);
    // The symbol is named by two instructions: the partial write in[1] and the added move in[2].
    EXPECT_EQ(color->regInfo[0].useCount, 2u) << "two uses counted on element 0";

    // A temporary that nothing names after the write: the colour becomes its alias.
    ASSERT_EQ(Parse("TEMP R0, T1, T2; MOV T1, R0; MOV result.color.w, R0; MOV R0, T1; END").result, 0);
    // The symbol is fetched again because the second Parse replaced the program. R0 and T1 are
    // both named by the MOV that follows the colour write, which leaves T2 as the temporary to
    // take.
    color = AsmGetOutputSymbol(Program());
    EXPECT_EQ(color->kind, ASM_KIND_ALIAS);
    EXPECT_EQ(color->aliasTarget, AsmFindSymbol(Program(), "T2"));
    in = Instructions();
    ASSERT_EQ(in.size(), 5u);
    // The move comes after MOV R0, T1, the last instruction of the text, and not directly behind
    // the partial write, so that it would also pick up later writes to the colour.
    EXPECT_EQ(in[3]->dst->symbol, AsmFindSymbol(Program(), "_OUTPUT_C"));
    EXPECT_EQ(in[4]->opcode, 0xFFFFu);

    // A whole write needs no reroute; through an OUTPUT alias the same holds.
    ASSERT_EQ(Parse("OUTPUT o = result.color; TEMP R0; MOV o, R0; END").result, 0);
    EXPECT_EQ(Program()->info->colorWrittenPartially, 0u);
    EXPECT_EQ(Program()->info->colorWritten, 1u);
    // With a whole write the extra symbol must not exist, and the list has just the MOV and the
    // end marker.
    EXPECT_EQ(AsmFindSymbol(Program(), "_OUTPUT_C"), nullptr);
    EXPECT_EQ(Instructions().size(), 2u);
    ASSERT_EQ(Parse("OUTPUT o = result.color; TEMP R0; MOV o.x, R0; END").result, 0);
    EXPECT_NE(AsmFindSymbol(Program(), "_OUTPUT_C"), nullptr);
}

TEST_F(FragmentGrammarTest, InstructionFields) {
    ASSERT_EQ(Parse("TEMP R0, R1;\n"
                    "SIN R0.x, R1.x;\n"
                    "TXB_SAT R0, fragment.texcoord[1], texture[2], CUBE;\n"
                    "SCS R0.xy, -R1.w;\n"
                    "SWZ_SAT R0, R1, -x, 0, +1, -w;\n"
                    "KIL -R1.wzyx;\n"
                    "LRP R0, R1, fragment.color.secondary, {1, 2};\n"
                    "POW R0.z, R1.y, 2.5.x;\n"
                    "TEX R0, R1, texture, 1D;\n"
                    "END")
                  .result,
              0);
    const std::vector<ASM_INSTRUCTION*> in = Instructions();
    // Eight instructions and the end marker; the TEMP line adds none.
    ASSERT_EQ(in.size(), 9u);
    // SIN: three sources, the second and third the two sincos constants.
    EXPECT_EQ(in[0]->opcode, 0x69u);
    ASSERT_EQ(in[0]->srcCount, 3u);
    EXPECT_EQ(in[0]->src[0]->swizzle, 0u) << ".x four times";
    for (uint32_t k = 1; k <= 2; ++k) {
        // The text gives SIN one operand. The other two are parameter symbols that the parser adds
        // itself, each holding one constant read with an unchanged swizzle.
        const ASM_NODE* constant = in[0]->src[k]->symbol;
        EXPECT_EQ(constant->kind, ASM_KIND_PARAMETER);
        EXPECT_EQ(constant->elementCount, 1u);
        EXPECT_EQ(Values(constant->elements),
                  (k == 1 ? std::vector<float>{-1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f}
                          : std::vector<float>{-0.020833334f, -0.125f, 1.0f, 0.5f}));
        EXPECT_EQ(in[0]->src[k]->swizzle, 0x03020100u);
    }
    // TXB_SAT on CUBE.
    EXPECT_EQ(in[1]->opcode, 66u);
    EXPECT_EQ(in[1]->flags, 1u);
    // TEX, TXP and TXB share opcode 66, and control tells them apart: 2 for TXB here, 0 for the
    // plain TEX further down.
    EXPECT_EQ(in[1]->control, 2u);
    EXPECT_EQ(in[1]->textureUnit, 2u);
    EXPECT_EQ(in[1]->textureTarget, 4u);
    ASSERT_EQ(in[1]->srcCount, 2u);
    EXPECT_EQ(in[1]->src[0]->symbol->kind, ASM_KIND_ATTRIBUTE);
    EXPECT_EQ(ChainOf(in[1]->src[0]->symbol->elements),
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}, {2, Single(1)}}));
    EXPECT_STREQ(in[1]->src[1]->symbol->name, "SAMPLER");
    EXPECT_EQ(in[1]->src[1]->symbol->kind, ASM_KIND_SAMPLER);
    // The sampler symbol's register number is the texture unit named in the text.
    EXPECT_EQ(in[1]->src[1]->symbol->regNumber, 2u);
    EXPECT_EQ(in[1]->src[1]->swizzle, 0x03020100u);
    // SCS: three sources, negated .w.
    EXPECT_EQ(in[2]->opcode, 37u);
    EXPECT_EQ(in[2]->srcCount, 3u);
    EXPECT_EQ(in[2]->dst->writeMask, 3u);
    // A scalar operand repeats its component in all four bytes: w is 3, hence 0x03030303. The
    // minus sign goes into modifier and leaves the swizzle alone.
    EXPECT_EQ(in[2]->src[0]->swizzle, 0x03030303u);
    EXPECT_EQ(in[2]->src[0]->modifier, 1u);
    // SWZ: the extended selectors with their sign bits, first in the lowest byte.
    EXPECT_EQ(in[3]->opcode, 0x68u);
    EXPECT_EQ(in[3]->flags, 1u);
    EXPECT_EQ(in[3]->srcCount, 1u);
    // Selectors x to w are 0 to 3, the constants 0 and 1 are 4 and 5, and a minus sign adds 0x10.
    // So -x, 0, +1, -w become 0x10, 0x04, 0x05 and 0x13, from the lowest byte up.
    EXPECT_EQ(in[3]->src[0]->swizzle, 0x13050410u);
    // KIL: no destination.
    EXPECT_EQ(in[4]->opcode, 65u);
    EXPECT_EQ(in[4]->dst, nullptr);
    // .wzyx puts 3 in the lowest byte and then 2, 1 and 0.
    EXPECT_EQ(in[4]->src[0]->swizzle, 0x00010203u);
    EXPECT_EQ(in[4]->src[0]->modifier, 1u);
    // LRP with an inline attribute and a short vector constant (z = 0, w = 1, as the language defines).
    EXPECT_EQ(in[5]->opcode, 18u);
    EXPECT_EQ(ChainOf(in[5]->src[1]->symbol->elements),
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(Values(in[5]->src[2]->symbol->elements), (std::vector<float>{1, 2, 0, 1}));
    // POW with an inline scalar: replicated.
    EXPECT_EQ(in[6]->opcode, 32u);
    EXPECT_EQ(in[6]->srcCount, 2u);
    EXPECT_EQ(Values(in[6]->src[1]->symbol->elements), (std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f}));
    // TEX with the unit absent: unit 0.
    EXPECT_EQ(in[7]->control, 0u);
    EXPECT_EQ(in[7]->textureUnit, 0u);
    EXPECT_EQ(in[7]->textureTarget, 1u);
    EXPECT_EQ(in[8]->opcode, 0xFFFFu);
}

TEST_F(FragmentGrammarTest, EveryOpcodeAndSaturateForm) {
    struct OP {
        const char* name;
        uint32_t opcode;
        const char* operands;
    };
    // Each row gives the least operands its instruction takes: one vector, one scalar with a
    // component, two or three vectors, or the texture and selector forms. The three texture
    // instructions expect the same opcode.
    const OP ops[] = {
        {"ABS", 35, "R0, R1"},
        {"FLR", 103, "R0, R1"},
        {"FRC", 19, "R0, R1"},
        {"LIT", 16, "R0, R1"},
        {"MOV", 1, "R0, R1"},
        {"COS", 106, "R0, R1.x"},
        {"EX2", 14, "R0, R1.x"},
        {"LG2", 15, "R0, R1.x"},
        {"RCP", 6, "R0, R1.x"},
        {"RSQ", 7, "R0, R1.x"},
        {"SIN", 105, "R0, R1.x"},
        {"SCS", 37, "R0.x, R1.x"},
        {"POW", 32, "R0, R1.x, R1.y"},
        {"ADD", 2, "R0, R1, R1"},
        {"DP3", 8, "R0, R1, R1"},
        {"DP4", 9, "R0, R1, R1"},
        {"DPH", 102, "R0, R1, R1"},
        {"DST", 17, "R0, R1, R1"},
        {"MAX", 11, "R0, R1, R1"},
        {"MIN", 10, "R0, R1, R1"},
        {"MUL", 5, "R0, R1, R1"},
        {"SGE", 13, "R0, R1, R1"},
        {"SLT", 107, "R0, R1, R1"},
        {"SUB", 3, "R0, R1, R1"},
        {"XPD", 33, "R0, R1, R1"},
        {"CMP", 88, "R0, R1, R1, R1"},
        {"LRP", 18, "R0, R1, R1, R1"},
        {"MAD", 4, "R0, R1, R1, R1"},
        {"SWZ", 0x68, "R0, R1, x, y, z, w"},
        {"TEX", 66, "R0, R1, texture, 2D"},
        {"TXP", 66, "R0, R1, texture, 2D"},
        {"TXB", 66, "R0, R1, texture, 2D"},
    };
    for (const OP& op : ops) {
        // Both forms must give the same opcode; the suffix shows only in flags, where saturate is
        // 1.
        for (bool saturate : {false, true}) {
            const std::string name = std::string(op.name) + (saturate ? "_SAT" : "");
            SCOPED_TRACE(name);
            ASSERT_EQ(Parse("TEMP R0, R1; " + name + " " + op.operands + "; END").result, 0);
            const std::vector<ASM_INSTRUCTION*> in = Instructions();
            ASSERT_EQ(in.size(), 2u);
            EXPECT_EQ(in[0]->opcode, op.opcode);
            EXPECT_EQ(in[0]->flags, saturate ? 1u : 0u);
        }
    }
    EXPECT_EQ(Parse("TEMP R0; KIL_SAT R0; END").result, 1) << "KIL has no saturate form";
}

TEST_F(FragmentGrammarTest, ParameterElementsAndConstants) {
    ASSERT_EQ(Parse("PARAM c = 2.0;\n"
                    "PARAM v = {1, -2, 3.5};\n"
                    "PARAM p[] = {state.matrix.mvp};\n"
                    "PARAM q[5] = {state.matrix.texture[1].invtrans.row[1..2], -4, program.local[7..8]};\n"
                    "TEMP R0; MOV R0, -2.0; MOV R0, +{3, 4, 5, 6}.x;\n"
                    "END")
                  .result,
              0);
    // As the language defines them: a scalar is (x, x, x, x), a short vector fills y, z with 0 and w with 1.
    EXPECT_EQ(Values(Elements("c")[0]), (std::vector<float>{2, 2, 2, 2}));
    EXPECT_EQ(Values(Elements("v")[0]), (std::vector<float>{1, -2, 3.5f, 1}));
    const std::vector<ASM_PARAM_ELEMENT*> p = Elements("p");
    // An array without a size takes its length from the initializer, and a whole matrix adds one
    // element for each of its four rows.
    ASSERT_EQ(p.size(), 4u);
    for (uint32_t row = 0; row < 4; ++row)
        EXPECT_EQ(ChainOf(p[row]),
                  (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {14, 0}, {19, 0}, {10, 0}, {1, Single(row)}}))
            << row;
    const std::vector<ASM_PARAM_ELEMENT*> q = Elements("q");
    // Rows 1 and 2, the scalar, and locals 7 and 8 make up the five elements, which has to match
    // the declared q[5].
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(ChainOf(q[1]),
              (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {14, 0}, {20, Single(1)}, {13, 0}, {1, Single(2)}}));
    // In a PARAM list the sign is part of the stored number, so the element itself holds -4. For
    // an inline operand the sign is kept apart, as the MOV of -2.0 shows with value 2 and modifier
    // 1.
    EXPECT_EQ(Values(q[2]), (std::vector<float>{-4, -4, -4, -4}));
    EXPECT_EQ(ChainOf(q[4]), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {6, Single(8)}}));
    const std::vector<ASM_INSTRUCTION*> in = Instructions();
    ASSERT_EQ(in.size(), 3u);
    // An inline scalar is replicated; its sign is the operand's.
    EXPECT_EQ(Values(in[0]->src[0]->symbol->elements), (std::vector<float>{2, 2, 2, 2}));
    EXPECT_EQ(in[0]->src[0]->modifier, 1u);
    EXPECT_STREQ(in[0]->src[0]->symbol->name, "CONST");
    // The inline vector is stored whole even though only .x is read; the component choice belongs
    // to the operand, not to the constant.
    EXPECT_EQ(Values(in[1]->src[0]->symbol->elements), (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(in[1]->src[0]->modifier, 0u);
}

// Every binding of the chain table.
TEST_F(FragmentGrammarTest, BindingChains) {
    using CHAIN = std::vector<std::pair<uint32_t, uint32_t>>;
    struct ROW {
        const char* binding;
        CHAIN chain;
    };
    // Leaving out the set or the index gives the default binding, so fragment.color has the chain
    // of fragment.color.primary, and fragment.texcoord has the item of index 0, Single(0).
    const ROW attributes[] = {
        {"fragment.color", {{3, 0}, {1, 0}, {1, 0}}},
        {"fragment.color.primary", {{3, 0}, {1, 0}, {1, 0}}},
        {"fragment.color.secondary", {{3, 0}, {1, 0}, {2, 0}}},
        {"fragment.texcoord", {{3, 0}, {2, Single(0)}}},
        {"fragment.texcoord[5]", {{3, 0}, {2, Single(5)}}},
        {"fragment.fogcoord", {{3, 0}, {3, 0}}},
        {"fragment.position", {{3, 0}, {4, 0}}},
    };
    for (const ROW& r : attributes) {
        SCOPED_TRACE(r.binding);
        ASSERT_EQ(Parse(std::string("ATTRIB a = ") + r.binding + "; END").result, 0);
        EXPECT_EQ(AsmFindSymbol(Program(), "a")->kind, ASM_KIND_ATTRIBUTE);
        EXPECT_EQ(ChainOf(Elements("a").at(0)), r.chain);
    }
    // Defaults appear as explicit tokens. A material, light product or scene colour without a face
    // gets the front token {8, 0}, as if "front" were written, and texenv and modelview without an
    // index get Single(0). A matrix row without a modifier carries {10, 0}, where inverse,
    // transpose and invtrans carry 11, 12 and 13.
    const ROW parameters[] = {
        {"state.material.ambient", {{2, 0}, {7, 0}, {8, 0}, {3, 0}}},
        {"state.material.front.shininess", {{2, 0}, {7, 0}, {8, 0}, {7, 0}}},
        {"state.material.back.emission", {{2, 0}, {7, 0}, {9, 0}, {6, 0}}},
        {"state.light[3].half", {{2, 0}, {8, Single(3)}, {13, 0}}},
        {"state.light[1].position", {{2, 0}, {8, Single(1)}, {10, 0}}},
        {"state.light[1].attenuation", {{2, 0}, {8, Single(1)}, {11, 0}}},
        {"state.light[2].spot.direction", {{2, 0}, {8, Single(2)}, {12, 0}, {8, 0}}},
        {"state.lightmodel.ambient", {{2, 0}, {9, 0}, {3, 0}}},
        {"state.lightmodel.scenecolor", {{2, 0}, {9, 0}, {8, 0}, {9, 0}}},
        {"state.lightmodel.front.scenecolor", {{2, 0}, {9, 0}, {8, 0}, {9, 0}}},
        {"state.lightmodel.back.scenecolor", {{2, 0}, {9, 0}, {9, 0}, {9, 0}}},
        {"state.lightprod[4].diffuse", {{2, 0}, {10, Single(4)}, {8, 0}, {4, 0}}},
        {"state.lightprod[4].back.ambient", {{2, 0}, {10, Single(4)}, {9, 0}, {3, 0}}},
        {"state.texenv.color", {{2, 0}, {11, Single(0)}, {14, 0}}},
        {"state.texenv[6].color", {{2, 0}, {11, Single(6)}, {14, 0}}},
        {"state.fog.color", {{2, 0}, {12, 0}, {14, 0}}},
        {"state.fog.params", {{2, 0}, {12, 0}, {15, 0}}},
        {"state.depth.range", {{2, 0}, {13, 0}, {16, 0}}},
        {"state.matrix.modelview.row[2]", {{2, 0}, {14, 0}, {17, Single(0)}, {10, 0}, {1, Single(2)}}},
        {"state.matrix.projection.inverse.row[0]", {{2, 0}, {14, 0}, {18, 0}, {11, 0}, {1, Single(0)}}},
        {"state.matrix.mvp.transpose.row[3]", {{2, 0}, {14, 0}, {19, 0}, {12, 0}, {1, Single(3)}}},
        {"state.matrix.palette[5].row[1]", {{2, 0}, {14, 0}, {21, Single(5)}, {10, 0}, {1, Single(1)}}},
        {"state.matrix.program[9].invtrans.row[1]", {{2, 0}, {14, 0}, {22, Single(9)}, {13, 0}, {1, Single(1)}}},
        {"program.env[200]", {{1, 0}, {5, Single(200)}}},
        {"program.local[0]", {{1, 0}, {6, Single(0)}}},
    };
    for (const ROW& r : parameters) {
        SCOPED_TRACE(r.binding);
        // One text uses the binding twice, once declared and once inline, so both ways into the
        // chain table are held to the same expected chain.
        ASSERT_EQ(Parse(std::string("PARAM a = ") + r.binding + "; TEMP R0; MOV R0, " + r.binding + "; END").result, 0);
        EXPECT_EQ(AsmFindSymbol(Program(), "a")->kind, ASM_KIND_PARAMETER);
        EXPECT_EQ(ChainOf(Elements("a").at(0)), r.chain);
        // The inline use: a "CONST" symbol with the same chain.
        const ASM_SRC_OPERAND* src = Instructions().at(0)->src[0];
        EXPECT_STREQ(src->symbol->name, "CONST");
        EXPECT_EQ(ChainOf(src->symbol->elements), r.chain);
    }
    // The depth output is likewise reached in two ways, through a declared name and inline; both
    // must end in an output symbol with the same chain.
    ASSERT_EQ(Parse("OUTPUT d = result.depth; MOV d.z, 1; MOV result.depth, 1; END").result, 0);
    EXPECT_EQ(ChainOf(Elements("d").at(0)), (CHAIN{{5, 0}, {13, 0}}));
    EXPECT_EQ(Instructions().at(1)->dst->symbol->kind, ASM_KIND_OUTPUT);
    EXPECT_EQ(ChainOf(Instructions().at(1)->dst->symbol->elements), (CHAIN{{5, 0}, {13, 0}}));
}

TEST_F(FragmentGrammarTest, OptionsAndTemporariesAreRecorded) {
    std::string text = "OPTION ARB_fog_exp; OPTION ARB_precision_hint_nicest; TEMP";
    // Declares t0 to t16 in a single list, so finding t16 later shows that the last of the 17
    // names was recorded.
    for (int k = 0; k < 17; ++k)
        text += (k != 0 ? ", t" : " t") + std::to_string(k);
    ASSERT_EQ(Parse(text + "; END").result, 0) << "TEMP has no limit of its own";
    EXPECT_EQ(AsmFindSymbol(Program(), "ARB_fog_exp")->kind, ASM_KIND_OPTION);
    EXPECT_EQ(AsmFindSymbol(Program(), "ARB_precision_hint_nicest")->kind, ASM_KIND_OPTION);
    EXPECT_EQ(AsmFindSymbol(Program(), "t16")->kind, ASM_KIND_TEMPORARY);
    // An option name is taken: declaring it is error 1.
    EXPECT_EQ(Parse("OPTION ARB_fog_exp; TEMP ARB_fog_exp; END").code, 1);
}

// Texts that are not programs: each is refused with an error code, and nothing is left behind.
TEST_F(FragmentGrammarTest, MalformedPrograms) {
    // The texts break at different stages: no END, missing or doubled separators, empty lists,
    // incomplete or mismatched bindings, wrong selector counts and bytes outside the language.
    const char* texts[] = {
        "",
        "!!ARBfp1.0",
        "END;",
        "MOV R0, R1; END",
        "TEMP R0; MOV R0 R0; END",
        "TEMP R0; MOV R0,, R0; END",
        "TEMP R0; MOV R0, R0 END",
        "TEMP; END",
        "TEMP R0, ; END",
        "PARAM p[] = {}; END",
        "PARAM p[] = {1, 2,}; END",
        "PARAM p = {1, 2, 3, 4, 5}; END",
        "PARAM p = state; END",
        "PARAM p = state.matrix; END",
        "PARAM p = state.light.ambient; END",
        "PARAM p = program.env; END",
        "PARAM p = state.lightprod[0].emission; END",
        "ATTRIB a = fragment.color.tertiary; END",
        "ATTRIB a = result.color; END",
        "OUTPUT o = fragment.color; END",
        "TEMP R0; TEX R0, R0, texture[0], 4D; END",
        "TEMP R0; TEX R0, R0, texture[0]; END",
        "TEMP R0; SWZ R0, R0, x, y, z; END",
        "TEMP R0; SWZ R0, -R0, x, y, z, w; END",
        "TEMP R0; MOV R0.xyzwx, R0; END",
        "TEMP R0; MOV R0, R0.rgbx; END",
        "TEMP R0; MOV R0, R0.; END",
        "ALIAS a = b; END",
        "OPTION; END",
        "{{{{{{{{{{{{{{{{",
        "\x01\x02\x03\xff",
        "TEMP R0; MOV R0, 1.5e; END",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto got = Parse(text);
        EXPECT_NE(got.result, 0);
        EXPECT_GE(got.code, 0);
        // The same text goes a second time through the full entry, which must report failure with
        // an error code and must not get as far as the slot that creates a pixel shader.
        ASM_PROGRAM_REQUEST r = Request(text);
        EXPECT_EQ(AssembleFragmentProgramText(hal_.get(), &r), ASM_RESULT_FAILED);
        EXPECT_GE(r.errorCode, 0);
        EXPECT_EQ(Doubles().pixelCreates, 0u);
    }
}

// Memory that runs out at any allocation of the parse: 3 with error code -1, nothing left behind.
TEST_F(FragmentGrammarTest, OutOfMemoryDuringTheParse) {
    const std::string text = "OPTION ARB_fog_exp2; PARAM p[] = {state.matrix.mvp, 1, {2, 3}}; TEMP R0, R1;\n"
                             "TEX R0, fragment.texcoord[2], texture[3], 2D; SIN R1.x, R0.y;\n"
                             "MOV result.color.xy, p[2]; END";
    size_t needed = 0;
    {
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, text)};
        // The count is taken after Create, so needed covers the allocations of AsmParseProgram
        // alone.
        const size_t before = plat::win32::HeapAllocationCount();
        ASSERT_EQ(AsmParseProgram(holder.program), ASM_RESULT_OK);
        needed = plat::win32::HeapAllocationCount() - before;
    }
    ASSERT_GT(needed, 0u);
    for (size_t k = 1; k <= needed; ++k) {
        // The program is created before the failure is armed. In the other order, small values of
        // k would hit Create and not the parse.
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, text)};
        plat::win32::HeapFailNth(k);
        // Each value of k must end in NO_MEMORY, so a failed allocation may not be passed over and
        // the parse still report success.
        EXPECT_EQ(AsmParseProgram(holder.program), ASM_RESULT_NO_MEMORY) << "allocation " << k;
        // Lack of memory is no error in the text, so the program's error code has to stay unset.
        EXPECT_EQ(holder.program->parse->errorCode, ASM_ERROR_NONE);
        // The failure is disarmed before the holder goes out of scope and before the next round
        // creates its program.
        plat::win32::HeapFailNth(0);
    }
}

// Mutated programs through the entry: every text ends with a result and leaves nothing behind.
TEST_F(FragmentGrammarTest, MutatedProgramsThroughTheEntry) {
    const std::string seeds[] = {
        "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nPARAM p[] = {state.matrix.mvp, program.env[0..3]};\n"
        "TEMP R0, R1;\nTEX R0, fragment.texcoord[0], texture[0], 2D;\nMAD R1, R0, p[1], -p[2].x;\n"
        "SWZ R1, R1, -x, 0, 1, w;\nSCS R0.xy, R1.x;\nMOV result.color.xyz, R1;\nEND",
        "!!ARBfp1.0\nATTRIB c = fragment.color;\nOUTPUT o = result.color;\nALIAS a = c;\n"
        "LRP_SAT o, a, {0.5, 1, 2, 3}, state.fog.color;\nKIL -a.w;\nMOV result.depth.z, a.y;\nEND",
    };
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$.,;:=[]{}+-# \t\r\n!@";
    // A fixed seed makes the generator give the same sequence of numbers in each run.
    std::mt19937 random(98);
    constexpr int kIterations = 3000;
    uint32_t accepted = 0;
    for (int k = 0; k < kIterations; ++k) {
        std::string text = seeds[k % 2];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the text's length. Erasing there removes nothing, and
            // inserting there appends.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 4) {
                case 0: // delete a run
                    text.erase(at, random() % 8);
                    break;
                case 1: // insert a character
                    // The size is reduced by one to leave out the terminating zero of the array.
                    text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
                    break;
                case 2: // duplicate a run
                    text.insert(at, text.substr(random() % (text.size() + 1), random() % 16));
                    break;
                default: // replace a character by any byte
                    // At the very end there is no character to replace, so this edit leaves the
                    // text as it is.
                    if (at < text.size())
                        text[at] = static_cast<char>(random() % 256);
                    break;
            }
        }
        ASM_PROGRAM_REQUEST r = Request(text);
        const uint32_t result = AssembleFragmentProgramText(hal_.get(), &r);
        // An unknown target is a valid outcome because an edit can damage the header that names
        // the language. Any other result, including lack of memory, fails the test.
        ASSERT_TRUE(result == ASM_RESULT_OK || result == ASM_RESULT_FAILED || result == ASM_RESULT_UNKNOWN_TARGET)
            << result << " for " << text;
        if (result == ASM_RESULT_OK)
            ++accepted;
        else
            ASSERT_TRUE(r.errorCode >= 0 || r.errorCode == -1) << text;
        // This holds for accepted texts too: the entry has to free all it allocated for the parse,
        // whatever the result.
        ASSERT_EQ(LiveBlocks(), 0u) << text;
    }
    // The two bounds keep the test meaningful: with no text accepted the success path would go
    // unused, and with all accepted the error paths would.
    EXPECT_GT(accepted, 0u) << "some mutations stay programs";
    EXPECT_LT(accepted, static_cast<uint32_t>(kIterations));
}

} // namespace
} // namespace orx_test
