// The vertex-program grammar: short programs with their result, error code, line and column; the tree the
// actions build; malformed and hostile texts; out of memory.
#include <cmath>
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_vertex_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmVpGrammarTest = AsmVertexTest;

constexpr uint32_t kOk = ASM_RESULT_OK;
constexpr uint32_t kFailed = ASM_RESULT_FAILED;

std::string Temps(int count, const char* prefix = "t") {
    std::string text = "TEMP ";
    for (int k = 0; k < count; ++k)
        text += (k ? ", " : "") + std::string(prefix) + std::to_string(k);
    return text + ";\n";
}

// One program with what Parse must report. With code -1 the line and column are fillers and are
// not compared.
struct Row {
    const char* name;
    std::string text;
    uint32_t result;
    int32_t code;
    int32_t line;
    int32_t column;
};

// Compares the position only where an error is expected.
void Check(AsmVertexTest& test, const Row& row, uint32_t result, int32_t code, int32_t line, int32_t column) {
    (void)test;
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(code, row.code);
    if (row.code >= 0) {
        EXPECT_EQ(line, row.line);
        EXPECT_EQ(column, row.column);
    }
}

// Edge cases of the grammar: each program's parse result, error code and position (the last line and column
// of the symbol the error names).
TEST_F(AsmVpGrammarTest, ProgramsGiveTheirResultCodeAndPosition) {
    const std::string a0 = "ADDRESS A0;\nPARAM c[] = { program.env[0..9] };\nTEMP R0;\n";
    // The rows show what the codes stand for: 1 a name declared twice, 3 an undeclared name, 4 a
    // number out of range, 5 a falling range, 6 an index beyond the array, 7 a size that differs
    // from the list, 8 generic and conventional attributes mixed, 9 an operand of the wrong kind,
    // 10 a bad swizzle, 11 a bad mask, 12 a scalar source without a single letter. Array sizes 0
    // and 321 give 4, not 7, although they differ from the two listed parameters too.
    const Row rows[] = {
        {"position invariance", "OPTION ARB_position_invariant;\nEND", kOk, -1, 0, 0},
        {"another option", "OPTION ARB_fog_linear;\nEND", kFailed, 20, 0, 21},
        {"a short option name", "OPTION A;\nEND", kFailed, 20, 0, 8},
        {"ARL of .y", "ADDRESS A0;\nTEMP R0;\nARL A0.y, R0.x;\nEND", kFailed, 11, 2, 8},
        {"ARL of .x", "ADDRESS A0;\nTEMP R0;\nARL A0.x, R0.x;\nEND", kOk, -1, 0, 0},
        {"ARL of a temporary", "TEMP R0;\nARL R0.x, R0.x;\nEND", kFailed, 9, 1, 6},
        {"offset +63", a0 + "MOV R0, c[A0.x + 63];\nEND", kOk, -1, 0, 0},
        {"offset +64", a0 + "MOV R0, c[A0.x + 64];\nEND", kFailed, 4, 3, 19},
        {"offset -64", a0 + "MOV R0, c[A0.x - 64];\nEND", kOk, -1, 0, 0},
        {"offset -65", a0 + "MOV R0, c[A0.x - 65];\nEND", kFailed, 4, 3, 19},
        {"the 32nd temporary", Temps(32) + "END", kOk, -1, 0, 0},
        {"the 33rd temporary", Temps(32) + "TEMP t32;\nEND", kFailed, 15, 1, 8},
        {"a second address register", "ADDRESS A0;\nADDRESS A1;\nEND", kFailed, 19, 1, 10},
        {"two address registers in one list", "ADDRESS A0, A1;\nEND", kFailed, 19, 0, 14},
        {"array size differs", "PARAM p[3] = { program.env[0..1] };\nEND", kFailed, 7, 0, 9},
        {"array size matches", "PARAM p[2] = { program.env[0..1] };\nEND", kOk, -1, 0, 0},
        {"array size 0", "PARAM p[0] = { program.env[0..1] };\nEND", kFailed, 4, 0, 9},
        {"array size 321", "PARAM p[321] = { program.env[0..1] };\nEND", kFailed, 4, 0, 11},
        {"a whole matrix has four rows", "PARAM p[] = { state.matrix.mvp };\nTEMP R0;\nMOV R0, p[3];\nEND", kOk, -1, 0,
         0},
        {"index beyond the array", "PARAM p[] = { state.matrix.mvp };\nTEMP R0;\nMOV R0, p[4];\nEND", kFailed, 6, 2,
         11},
        {"a generic attribute after a conventional one", "ATTRIB c = vertex.color;\nATTRIB g = vertex.attrib[3];\nEND",
         kFailed, 8, 1, 17},
        {"a conventional attribute after a generic one", "ATTRIB g = vertex.attrib[2];\nATTRIB n = vertex.normal;\nEND",
         kFailed, 8, 1, 17},
        {"generic attribute 15", "ATTRIB g = vertex.attrib[15];\nEND", kOk, -1, 0, 0},
        {"generic attribute 16", "ATTRIB g = vertex.attrib[16];\nEND", kFailed, 4, 0, 27},
        {"weight[0]", "ATTRIB w = vertex.weight[0];\nEND", kOk, -1, 0, 0},
        {"weight[1]", "ATTRIB w = vertex.weight[1];\nEND", kFailed, 18, 0, 26},
        {"weight[4]", "ATTRIB w = vertex.weight[4];\nEND", kFailed, 20, 0, 26},
        {"matrixindex", "ATTRIB m = vertex.matrixindex[0];\nEND", kFailed, 20, 0, 17},
        {"rows in falling order", "PARAM p[] = { state.matrix.mvp.row[3..2] };\nEND", kFailed, 5, 0, 36},
        {"one row as a range", "PARAM p[] = { state.matrix.mvp.row[2..2] };\nEND", kOk, -1, 0, 0},
        {"environment range falling", "PARAM p[] = { program.env[5..4] };\nEND", kFailed, 5, 0, 27},
        {"a name declared twice", "TEMP a;\nTEMP a;\nEND", kFailed, 1, 1, 6},
        {"an alias of a declared name", "TEMP a;\nALIAS a = a;\nEND", kFailed, 1, 1, 7},
        {"an undeclared name", "MOV R0, R1;\nEND", kFailed, 3, 0, 6},
        {"an alias of an undeclared name", "ALIAS b = a;\nEND", kFailed, 3, 0, 11},
        {"writing an attribute", "ATTRIB v = vertex.position;\nMOV v, v;\nEND", kFailed, 9, 1, 5},
        {"reading an array without index", "PARAM p[] = { program.env[0..1] };\nTEMP R0;\nMOV R0, p;\nEND", kFailed, 9,
         2, 9},
        {"indexing a single parameter", "PARAM p = program.env[0];\nTEMP R0;\nMOV R0, p[0];\nEND", kFailed, 9, 2, 9},
        {"a two-letter swizzle", "TEMP R0;\nMOV R0, R0.xy;\nEND", kFailed, 10, 1, 13},
        {"a mask out of order", "TEMP R0;\nMOV R0.yx, R0;\nEND", kFailed, 11, 1, 9},
        {"a scalar source with two letters", "TEMP R0;\nRCP R0, R0.xy;\nEND", kFailed, 12, 1, 13},
        {"a scalar source with one letter", "TEMP R0;\nRCP R0, R0.w;\nEND", kOk, -1, 0, 0},
        {"an extended swizzle", "TEMP R0;\nSWZ R0, R0, 0, -1, -x, w;\nEND", kOk, -1, 0, 0},
        {"an extended swizzle of 2", "TEMP R0;\nSWZ R0, R0, 2, 1, x, w;\nEND", kFailed, 10, 1, 13},
        {"an extended swizzle letter q", "TEMP R0;\nSWZ R0, R0, q, 1, x, w;\nEND", kFailed, 10, 1, 13},
        {"texgen letter", "PARAM p = state.texgen[1].eye.q;\nEND", kOk, -1, 0, 0},
        {"texgen letter x", "PARAM p = state.texgen.object.x;\nEND", kFailed, 10, 0, 31},
        {"result colours", "MOV result.color.back.secondary, vertex.color.secondary;\nEND", kOk, -1, 0, 0},
        {"an output declaration", "OUTPUT o = result.texcoord[7];\nMOV o, vertex.texcoord[7];\nEND", kOk, -1, 0, 0},
        {"result texture coordinate 8", "MOV result.texcoord[8], vertex.position;\nEND", kFailed, 4, 0, 21},
        {"every opcode",
         "TEMP R0;\nADDRESS A0;\nABS R0, R0; FLR R0, R0; FRC R0, R0; LIT R0, R0; MOV R0, R0;\n"
         "EX2 R0, R0.x; EXP R0, R0.x; LG2 R0, R0.x; LOG R0, R0.x; RCP R0, R0.x; RSQ R0, R0.x;\n"
         "POW R0, R0.x, R0.y; ADD R0, R0, R0; DP3 R0, R0, R0; DP4 R0, R0, R0; DPH R0, R0, R0;\n"
         "DST R0, R0, R0; MAX R0, R0, R0; MIN R0, R0, R0; MUL R0, R0, R0; SGE R0, R0, R0;\n"
         "SLT R0, R0, R0; SUB R0, R0, R0; XPD R0, R0, R0; MAD R0, R0, R0, R0;\n"
         "SWZ R0, R0, x, y, z, w; ARL A0.x, R0.x;\nEND",
         kOk, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Parse stands in a statement of its own because C++ leaves the order of argument
        // evaluation open, and the error accessors must read program_ after Parse has replaced it.
        const uint32_t result = Parse(row.text);
        Check(*this, row, result, ErrorCode(), ErrorLine(), ErrorColumn());
    }
}

// Every index limit at its bound and one above it: error 4 at the integer.
TEST_F(AsmVpGrammarTest, IndexLimitsAtAndAboveTheirBound) {
    // A parameter binding cut in two around its index, so that the test can put any number between
    // the halves.
    struct Limit {
        const char* name;
        const char* before; // the binding up to the index
        const char* after;  // behind the index
        // The highest index accepted; -1 marks the row that tests an integer too large for 32
        // bits.
        int32_t bound;
    };
    const Limit limits[] = {
        {"light", "state.light[", "].diffuse", 7},
        {"light product", "state.lightprod[", "].back.ambient", 7},
        {"texture coordinate", "state.texgen[", "].eye.s", 7},
        {"texture matrix", "state.matrix.texture[", "].row[0]", 7},
        {"clip plane", "state.clip[", "].plane", 31},
        {"environment", "program.env[", "]", 255},
        {"local", "program.local[", "]", 255},
        {"modelview", "state.matrix.modelview[", "].inverse.row[1]", 254},
        {"palette", "state.matrix.palette[", "].row[3]", 7},
        {"program matrix", "state.matrix.program[", "].transpose.row[0]", 31},
        {"matrix row", "state.matrix.mvp.row[", "]", 3},
        {"saturated integer", "program.env[", "]", -1},
    };
    for (const Limit& limit : limits) {
        // For light this gives state.light[7].diffuse, which must parse, and
        // state.light[8].diffuse, which must not.
        for (int32_t value : {limit.bound, limit.bound + 1}) {
            const bool saturated = limit.bound < 0;
            // 1099511627776 is 2^40. Its low 32 bits are zero, so a scanner that wrapped instead
            // of saturating would turn it into the valid index 0 and accept the program.
            const std::string index = saturated ? "1099511627776" : std::to_string(value);
            const std::string head = std::string("PARAM p = ") + limit.before;
            const std::string text = head + index + limit.after + ";\nEND";
            SCOPED_TRACE(text);
            const bool over = saturated || value > limit.bound;
            const uint32_t result = Parse(text);
            EXPECT_EQ(result, over ? kFailed : kOk);
            EXPECT_EQ(ErrorCode(), over ? 4 : -1);
            if (over) {
                EXPECT_EQ(ErrorLine(), 0);
                // The column is the end of the number: "PARAM p = program.env[" has 22 characters,
                // so index 256 is reported at column 25.
                EXPECT_EQ(ErrorColumn(), static_cast<int32_t>(head.size() + index.size()));
            }
            // The saturated text does not depend on value, so a second round would only repeat it.
            if (saturated)
                break;
        }
    }
}

// Position invariance: four DP4 writing result position .x .y .z .w from the rows of the mvp matrix and
// vertex position.
TEST_F(AsmVpGrammarTest, PositionInvarianceExpandsIntoFourDp4) {
    ASSERT_EQ(Parse("OPTION ARB_position_invariant;\nEND"), kOk);
    const std::vector<ASM_INSTRUCTION*> list = Instructions();
    // Four DP4 and the end marker that closes the instruction list.
    ASSERT_EQ(list.size(), 5u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ASM_INSTRUCTION* in = list[i];
        EXPECT_EQ(in->opcode, 9u);
        EXPECT_EQ(in->srcCount, 2u);
        // One mask bit per component, x lowest: the four instructions write 1, 2, 4 and 8.
        EXPECT_EQ(in->dst->writeMask, 1u << i);
        // The result and attribute symbols of the expansion are internal ones. Names in the
        // language do not begin with a digit, so a declaration in the program cannot collide with
        // them.
        EXPECT_EQ(in->dst->symbol, Symbol("00000000r"));
        EXPECT_EQ(in->dst->symbol->kind, ASM_KIND_OUTPUT);
        const ASM_BINDING_DESC* matrix = in->src[0]->symbol->bindingDesc;
        EXPECT_EQ(matrix->kind, ASM_KIND_PARAMETER);
        const ASM_STATE_ITEM* item = AsmStateItemAt(program_, matrix->number);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->codeWord, 0x10A130E2u);
        EXPECT_EQ(item->ref.rowSlot, 4u);
        // Each DP4 refers to a state item of its own whose row range is the single row i, not to
        // one item for the whole matrix.
        EXPECT_EQ(item->ref.firstRow, i);
        EXPECT_EQ(item->ref.lastRow, i);
        EXPECT_EQ(in->src[1]->symbol, Symbol("00000000v"));
        for (const ASM_SRC_OPERAND* src : {in->src[0], in->src[1]}) {
            // One byte per component with x in the lowest, so 0x03020100 reads x, y, z, w
            // unchanged.
            EXPECT_EQ(src->swizzle, 0x03020100u);
            EXPECT_EQ(src->modifier, 0u);
            // A directly read operand has a relative address record too; a null addressOperand and
            // offset 0 mark it as not indexed.
            ASSERT_NE(src->relAddress, nullptr);
            EXPECT_EQ(src->relAddress->addressOperand, nullptr);
            EXPECT_EQ(src->relAddress->offset, 0);
        }
    }
    // 0xFFFF is the end marker; code that walks the list meets it as an ordinary last entry.
    EXPECT_EQ(list[4]->opcode, 0xFFFFu);
    // The text never names vertex.position, yet the expansion has to record the attribute as
    // bound.
    EXPECT_EQ(program_->parse->vpWork->attributeBinding[0], 1u);
}

// ARL keeps its float source in the internal temporary, then loads the address register; SWZ selectors.
TEST_F(AsmVpGrammarTest, AddressLoadAndExtendedSwizzle) {
    ASSERT_EQ(Parse("ADDRESS A0;\nTEMP R0;\nARL A0.x, -R0.z;\nSWZ R0, R0, 0, -1, -x, w;\nEND"), kOk);
    const std::vector<ASM_INSTRUCTION*> list = Instructions();
    // Two statements give three instructions and the end marker: ARL alone takes two, the move
    // into the internal temporary and the address load.
    ASSERT_EQ(Opcodes(), (std::vector<uint32_t>{1, 101, 104, 0xFFFF}));
    EXPECT_EQ(list[0]->dst->symbol, Symbol("00000000t"));
    EXPECT_EQ(list[0]->dst->writeMask, 1u);
    EXPECT_EQ(list[0]->internalMove, 1u);
    EXPECT_EQ(list[0]->src[0]->symbol, Symbol("R0"));
    // .z is selector 2 repeated in all four bytes; the minus sign is kept apart, in modifier.
    EXPECT_EQ(list[0]->src[0]->swizzle, 0x02020202u);
    EXPECT_EQ(list[0]->src[0]->modifier, 1u);
    EXPECT_EQ(list[1]->dst->symbol, Symbol("A0"));
    EXPECT_EQ(list[1]->dst->writeMask, 1u);
    // Compares pointers: both instructions share one source operand, so a change made through one
    // shows in the other.
    EXPECT_EQ(list[1]->src[0], list[0]->src[0]);
    // The lowest byte is the first selector: 0 is 04, -1 is 15, -x is 10 and w is 03. So 4 and 5
    // select the constants 0 and 1, and the bit 0x10 negates.
    EXPECT_EQ(list[2]->src[0]->swizzle, 0x03101504u) << "0, -1, -x, w";
    EXPECT_EQ(program_->info->extendedSwizzle, 1u);
}

// Declarations: symbols, kinds and binding descriptors; state items and their code words.
TEST_F(AsmVpGrammarTest, DeclarationsAndBindingCodeWords) {
    ASSERT_EQ(Parse("ATTRIB w0 = vertex.weight[0];\nATTRIB w = vertex.weight;\nATTRIB t = vertex.texcoord[3];\n"
                    "PARAM l = state.light[2].spot.direction;\nPARAM m = state.material.back.shininess;\n"
                    "PARAM s = state.lightmodel.back.scenecolor;\nPARAM k = -2;\nPARAM v = {1, 2};\n"
                    "PARAM a[] = { program.local[1..3], state.matrix.texture[2].invtrans.row[1..2], 5 };\n"
                    "TEMP R0, R1;\nADDRESS A0;\nOUTPUT o = result.color.front.secondary;\nALIAS z = R1;\nEND"),
              kOk);
    // kind belongs to the symbol and descKind to its binding descriptor; they differ for an alias,
    // which keeps its own kind but carries the descriptor kind of its target.
    struct Expect {
        const char* name;
        uint32_t kind;
        uint32_t descKind;
        uint32_t number;
    };
    // vertex.weight and vertex.weight[0] are the same attribute and share number 1. The declared
    // temporaries count from 1, and z shows the number 2 of R1, the temporary it names.
    const Expect symbols[] = {
        {"w0", ASM_KIND_ATTRIBUTE, ASM_KIND_ATTRIBUTE, 1}, {"w", ASM_KIND_ATTRIBUTE, ASM_KIND_ATTRIBUTE, 1},
        {"t", ASM_KIND_ATTRIBUTE, ASM_KIND_ATTRIBUTE, 11}, {"R0", ASM_KIND_TEMPORARY, ASM_KIND_TEMPORARY, 1},
        {"R1", ASM_KIND_TEMPORARY, ASM_KIND_TEMPORARY, 2}, {"A0", ASM_KIND_ADDRESS, ASM_KIND_ADDRESS, 0},
        {"o", ASM_KIND_OUTPUT, ASM_KIND_OUTPUT, 2},        {"z", ASM_KIND_ALIAS, ASM_KIND_TEMPORARY, 2},
    };
    for (const Expect& e : symbols) {
        SCOPED_TRACE(e.name);
        ASM_NODE* s = Symbol(e.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, e.kind);
        ASSERT_NE(s->bindingDesc, nullptr);
        EXPECT_EQ(s->bindingDesc->kind, e.descKind);
        EXPECT_EQ(s->bindingDesc->number, e.number);
    }
    EXPECT_EQ(Symbol("z")->aliasTarget, Symbol("R1"));

    // The code word identifies the named state, while indices are kept beside it. For l, light[2]
    // gives singleSlot 1 with index 2; for a, the range in program.local[1..3] gives rowSlot 1
    // with rows 1 to 3.
    struct Item {
        const char* name;
        uint32_t code;
        uint16_t singleSlot;
        uint32_t singleIndex;
        uint16_t rowSlot;
        uint32_t first, last;
    };
    const Item items[] = {
        {"l", 0x0080C082u, 1, 2, 0, 0, 0},
        {"m", 0x00709072u, 3, 0, 0, 0, 0},
        {"s", 0x00909092u, 3, 0, 0, 0, 0},
        {"a", 0x00000061u, 0, 0, 1, 1, 3},
    };
    for (const Item& e : items) {
        SCOPED_TRACE(e.name);
        // A parameter's descriptor number is the index of its state item; for the array a it is
        // the index of the first of its items.
        const ASM_STATE_ITEM* item = AsmStateItemAt(program_, Symbol(e.name)->bindingDesc->number);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->codeWord, e.code);
        EXPECT_EQ(item->ref.singleSlot, e.singleSlot);
        EXPECT_EQ(item->ref.singleIndex, e.singleIndex);
        EXPECT_EQ(item->ref.rowSlot, e.rowSlot);
        EXPECT_EQ(item->ref.firstRow, e.first);
        EXPECT_EQ(item->ref.lastRow, e.last);
    }
    // The array: three items, six registers, the array bit.
    const ASM_BINDING_DESC* a = Symbol("a")->bindingDesc;
    // The low bits of flags count list entries, not registers, and share the word with the array
    // bit, so they have to be masked.
    EXPECT_EQ(a->flags & ASM_DESC_COUNT_MASK, 3u);
    EXPECT_NE(a->flags & ASM_DESC_ARRAY, 0u);
    // Three local parameters, two matrix rows and one literal make 3 + 2 + 1 = 6.
    EXPECT_EQ(AsmBindingDescRegisterCount(program_, a), 6u);
    // The items of an array lie one behind the other in list order, so the second entry is at
    // number + 1 and the third at number + 2.
    const ASM_STATE_ITEM* matrix = AsmStateItemAt(program_, a->number + 1);
    EXPECT_EQ(matrix->codeWord, 0x10D140E2u) << "state, matrix, texture, invtrans, row";
    EXPECT_EQ(matrix->ref.singleSlot, 2u);
    EXPECT_EQ(matrix->ref.singleIndex, 2u);
    EXPECT_EQ(matrix->ref.firstRow, 1u);
    EXPECT_EQ(matrix->ref.lastRow, 2u);
    const ASM_STATE_ITEM* five = AsmStateItemAt(program_, a->number + 2);
    // A literal has code word 0 and carries its value in literal; the scalar 5 is replicated, so
    // even w holds it.
    EXPECT_EQ(five->codeWord, 0u);
    EXPECT_EQ(five->literal[3], 5.0f);
    // Constants: a scalar is replicated, a short vector takes y = z = 0 and w = 1 (as the language defines).
    const ASM_STATE_ITEM* k = AsmStateItemAt(program_, Symbol("k")->bindingDesc->number);
    for (float f : k->literal)
        EXPECT_EQ(f, -2.0f);
    const ASM_STATE_ITEM* v = AsmStateItemAt(program_, Symbol("v")->bindingDesc->number);
    EXPECT_EQ(v->literal[0], 1.0f);
    EXPECT_EQ(v->literal[1], 2.0f);
    EXPECT_EQ(v->literal[2], 0.0f);
    EXPECT_EQ(v->literal[3], 1.0f);
}

// Position invariance given twice computes the position once: four DP4 of the mvp rows, as given once.
TEST_F(AsmVpGrammarTest, PositionInvarianceGivenTwiceComputesThePositionOnce) {
    for (const int times : {1, 2, 3}) {
        SCOPED_TRACE(times);
        std::string text;
        for (int k = 0; k < times; ++k)
            text += "OPTION ARB_position_invariant;\n";
        ASSERT_EQ(Parse(text + "MOV result.color, vertex.color;\nEND"), kOk);
        int dp4 = 0;
        // Opcode 9 is DP4, as in the expansion test. The text itself has none, so every one
        // counted comes from the option.
        for (const ASM_INSTRUCTION* in : Instructions())
            dp4 += in->opcode == 9 ? 1 : 0;
        EXPECT_EQ(dp4, 4);
    }
}

// Malformed and hostile texts: each with its code and line; none reads outside its buffers.
TEST_F(AsmVpGrammarTest, MalformedProgramsReportCodeAndLine) {
    // One broken or extreme text and its report. A null token leaves the token text unchecked,
    // while an empty string demands that it be empty.
    struct Malformed {
        const char* name;
        std::string text;
        uint32_t result;
        int32_t code;
        int32_t line;
        const char* token; // the reported token text, or null
    };
    // 300 characters exceed the 256 kept for the error report but still fit the scan buffer, so
    // the name itself is legal.
    const std::string longName(300, 'n');
    // As long as the whole scan buffer, so the scanner cannot hold it in one piece and has to
    // refuse it.
    const std::string hugeName(ASM_VP_SCAN_BUFFER_BYTES, 'h');
    const std::string digits(300, '7');
    const Malformed rows[] = {
        {"no END", "TEMP R0;\nMOV R0, R0;\n", kFailed, 0, 3, ""},
        {"a missing ;", "TEMP R0\nMOV R0, R0;\nEND", kFailed, 0, 1, "MOV"},
        {"an unknown opcode", "TEMP R0;\nFOO R0, R0;\nEND", kFailed, 0, 1, "FOO"},
        {"a 300-character identifier", "TEMP " + longName + ";\nMOV " + longName + ", vertex.position;\nEND", kOk, -1,
         0, nullptr},
        {"an identifier too long for the buffer", "TEMP R0;\nTEMP " + hugeName + ";\nEND", kFailed, 0, 1, nullptr},
        {"a comment line too long for the buffer", "TEMP R0;\n#" + hugeName + "\nEND", kFailed, 0, 1, nullptr},
        {"a 300-digit integer constant", "PARAM p = " + digits + ";\nEND", kOk, -1, 0, nullptr},
        {"a 300-digit float constant", "PARAM p = " + digits + ".5;\nEND", kOk, -1, 0, nullptr},
        {"a 300-digit index", "PARAM p = program.env[" + digits + "];\nEND", kFailed, 4, 0, nullptr},
        {"an integer of 2^40", "PARAM p = program.env[1099511627776];\nEND", kFailed, 4, 0, nullptr},
        {"a stray @ is refused", "TEMP R0;\nMOV R0, R0 @;\nEND", kFailed, 0, 1, "@"},
        {"the text ends inside a comment", "TEMP R0;\n# no end", kFailed, 0, 2, ""},
        {"bytes 0x80 to 0xFF are refused", "TEMP R0;\n\x80\xC3\xA9\xFF MOV R0, R0;\nEND", kFailed, 0, 1, nullptr},
        {"a NUL in the middle ends the text there", std::string("TEMP R0;\nMOV R0,\0 R0;\nEND", 25), kFailed, 0, 1, ""},
        {"an empty text", "", kFailed, 0, 1, ""},
        {"a number that never ends", "PARAM p = 12e;\nEND", kFailed, 0, 2, ""},
    };
    for (const Malformed& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Parse(row.text), row.result);
        EXPECT_EQ(ErrorCode(), row.code);
        if (row.code >= 0) {
            EXPECT_EQ(ErrorLine(), row.line);
        }
        if (row.token != nullptr) {
            EXPECT_EQ(TokenText(), row.token);
        }
    }
    // The refused identifier is reported with its first 256 bytes.
    Parse("TEMP " + hugeName + ";\nEND");
    EXPECT_EQ(TokenText(), hugeName.substr(0, ASM_TOKEN_TEXT_MAX));
    // Only the reported text is cut to its limit; the column still counts the full name behind the
    // five characters of "TEMP ".
    EXPECT_EQ(ErrorColumn(), static_cast<int32_t>(5 + hugeName.size()));
    // The saturated integer becomes 2^31 as a constant; the 300-digit float is infinite.
    ASSERT_EQ(Parse("PARAM p = " + digits + ";\nPARAM q = " + digits + ".5;\nEND"), kOk);
    EXPECT_EQ(AsmStateItemAt(program_, Symbol("p")->bindingDesc->number)->literal[0], 2147483648.0f);
    EXPECT_EQ(AsmStateItemAt(program_, Symbol("q")->bindingDesc->number)->literal[0], HUGE_VALF);
}

// The whole entry over untrusted text: the error code and text reach the caller, nothing is left behind.
TEST_F(AsmVpGrammarTest, TheEntryReportsTheErrorText) {
    MakeShaderTable(4, 0);
    ASM_PROGRAM_REQUEST r = Request("TEMP R0;\nMOV R0, R9;\nEND");
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_FAILED);
    EXPECT_EQ(r.errorCode, 3);
    // The length bounds the search, so the check does not rely on a terminating null.
    EXPECT_NE(std::string(error_, r.errorBufferSize).find("Identifier not defined yet"), std::string::npos);
    // A refused text must not get as far as creating a shader.
    EXPECT_EQ(Doubles().vertexCreates, 0u);
    r = Request("!!ARBvp1.0\nMOV result.position, vertex.position;\nEND");
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK);
    EXPECT_EQ(r.errorCode, -1);
    // The count runs over both calls of this test, so 1 also confirms that the refused program
    // added nothing.
    EXPECT_EQ(Doubles().vertexCreates, 1u);
    // The program reads a single attribute, the position, so one declaration word is written, and
    // it equals entry 0 of the table.
    EXPECT_EQ(r.declWordCount, 1u);
    EXPECT_EQ(declWords_[0], kAsmVertexDeclWords[0]);
}

// Out of memory: in scanning and parsing the entry answers 3, in the register assignment 1 with error code
// -1; never a partial program, never a leak.
TEST_F(AsmVpGrammarTest, OutOfMemoryAtEveryAllocation) {
    MakeShaderTable(4, 0);
    const std::string text = "ADDRESS A0;\nPARAM c[] = { program.env[0..7], state.matrix.mvp };\nTEMP R0, R1;\n"
                             "ARL A0.x, vertex.position.x;\nMAD R0, c[A0.x - 3], c[1], vertex.normal;\n"
                             "ADD R1, c[2], c[3];\nMOV result.position, R0;\nEND";
    // Record which outcomes the sweep reached, so that it cannot pass without having failed an
    // allocation in both stages.
    bool sawParse = false;
    bool sawAssign = false;
    bool sawSuccess = false;
    // Each round lets the failure strike one allocation later. Once n exceeds the number of
    // allocations nothing fails, the program loads and the loop ends; 2000 merely bounds the sweep
    // if that never happens.
    for (uint32_t n = 1; n < 2000 && !sawSuccess; ++n) {
        SCOPED_TRACE(n);
        plat::win32::HeapFailNth(n);
        ASM_PROGRAM_REQUEST r = Request(text);
        const uint32_t result = AssembleVertexProgramText(hal_.get(), &r);
        // Switched off straight after the call, so that a failure still pending cannot strike an
        // allocation outside it.
        plat::win32::HeapFailNth(0);
        ASSERT_TRUE(result == ASM_RESULT_OK || result == ASM_RESULT_FAILED || result == ASM_RESULT_NO_MEMORY) << result;
        if (result == ASM_RESULT_NO_MEMORY) {
            // Answer 3 before any call to the resolve step means that the failure struck while
            // scanning or parsing.
            sawParse = sawParse || Doubles().resolveCalls == 0;
            EXPECT_EQ(r.errorCode, -1);
        } else if (result == ASM_RESULT_FAILED && Doubles().parseCalls != 0) {
            EXPECT_EQ(r.errorCode, -1); // a program that could not be created reports nothing
            // Resolve was called but emit was not, which places the failure in the register
            // assignment. A failure with no parse call at all fits neither case and is let through
            // above without a check of its code.
            sawAssign = sawAssign || (Doubles().resolveCalls != 0 && Doubles().emitCalls == 0);
        } else if (result == ASM_RESULT_OK) {
            sawSuccess = true;
        }
        // The counters add up over calls. Without the reset, a resolve or emit call of an earlier
        // round would make a later failure look as if it had struck in another stage.
        Doubles().parseCalls = 0;
        Doubles().resolveCalls = 0;
        Doubles().emitCalls = 0;
        Doubles().vertexCreates = 0;
    }
    // These fail if the sweep never hit one of the stages or reached its bound before the program
    // loaded.
    EXPECT_TRUE(sawParse);
    EXPECT_TRUE(sawAssign);
    EXPECT_TRUE(sawSuccess);
}

} // namespace
} // namespace orx_test
