// Register and constant assignment: vertex programs through the real grammar, fragment programs built as
// trees; the source-conflict moves, the negative-offset rewrite, declaration words, failing allocations.
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_vertex_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmAssignTest = AsmVertexTest;

// One expected literal: its register and its four components. The test compares these by index
// with the program's literal list, so a row must list them in the order the assignment produces,
// built-in c0 first, and xyzw must hold exactly four floats.
struct Constant {
    uint32_t reg;
    std::vector<float> xyzw;
};

// One expected run of consecutive constant registers, starting at regIndex and regCount long,
// together with the state it is loaded from. item is compared as a whole vector with the binding's
// four words, so it needs exactly four entries, zeros included.
struct Binding {
    uint32_t regIndex;
    uint32_t regCount;
    uint32_t code;
    std::vector<uint32_t> item;
};

// reg is signed so that a row can write -1 for a symbol that got no register; the program stores
// the number unsigned, and the test casts it before comparing.
struct SymbolRegister {
    const char* name;
    int32_t reg;
    uint32_t regType;
};

// Vertex constants: literals, arrays addressed with A0, sparse entries sorted and merged, rows merged into
// one binding, the back-colour flag.
TEST_F(AsmAssignTest, VertexConstantsAndRegisters) {
    // bindings and literals are complete lists whose sizes must match, while symbols names just
    // the ones worth checking. Attributes and results used without a declaration are looked up by
    // generated names, such as 00000003v for vertex.color.
    struct Row {
        const char* name;
        std::string text;
        std::vector<Constant> literals;
        std::vector<Binding> bindings;
        std::vector<SymbolRegister> symbols;
        // Registers taken by the bindings alone. Two arrays of four and two registers give 6, and
        // a program with nothing but literals gives 0.
        uint32_t counter;
        uint32_t backColor;
    };
    // The built-in vertex constant. It heads the literals of each row even when the program never
    // mentions it, which is why program constants start at c1.
    const std::vector<float> c0{0.0f, -1.0f, 1.0f, 0.5f};
    // In the sorted row the declarations run m, l, e, u, but the registers do not follow them: the
    // literals come first as u = c1 and l = c2, then the bindings as e = c3 and m = c4. With an
    // array present the array comes first: the projection matrix fills c1 to c4, row[2] falls on 1
    // + 2 = c3 instead of taking a new register, and the scalar 3 becomes {3, 3, 3, 3} in c5.
    const Row rows[] = {
        {"the single literal is c1",
         "PARAM k = {1, 2, 3, 4};\nTEMP R0;\nMOV R0, k;\nEND",
         {{0, c0}, {1, {1, 2, 3, 4}}},
         {},
         {{"k", 1, ASM_VREG_CONST}, {"R0", 0, ASM_VREG_TEMP}},
         0,
         0},
        {"a literal equal to the built-in reuses c0",
         "TEMP R0;\nMOV R0, {0, -1, 1, 0.5};\nEND",
         {{0, c0}},
         {},
         {},
         0,
         0},
        {"arrays addressed with A0 are consecutive from c1",
         "ADDRESS A0;\nPARAM a[] = { program.env[0..3] };\nPARAM b[] = { program.local[0..1] };\nTEMP R0;\n"
         "ARL A0.x, R0.x;\nMOV R0, a[A0.x];\nMOV R0, b[A0.x + 1];\nEND",
         {{0, c0}},
         {{1, 4, 0x51, {0x03000002, 0, 0, 0}}, {5, 2, 0x61, {0x01000002, 0, 0, 0}}},
         {{"a", 1, ASM_VREG_CONST}, {"b", 5, ASM_VREG_CONST}, {"A0", 0, ASM_VREG_ADDR}},
         6,
         0},
        {"sparse entries sorted, literals first",
         "PARAM m = state.matrix.mvp.row[1];\nPARAM l = {5, 6, 7, 8};\nPARAM e = program.env[3];\n"
         "PARAM u = {1, 1, 1, 1};\nTEMP R0;\nMOV R0, m;\nADD R0, R0, l;\nADD R0, R0, e;\nADD R0, R0, u;\nEND",
         {{0, c0}, {1, {1, 1, 1, 1}}, {2, {5, 6, 7, 8}}},
         {{3, 1, 0x51, {0x0301, 0, 0, 0}}, {4, 1, 0x10A130E2, {0, 0, 0, 0x0101}}},
         {{"m", 4, ASM_VREG_CONST}, {"l", 2, ASM_VREG_CONST}, {"e", 3, ASM_VREG_CONST}, {"u", 1, ASM_VREG_CONST}},
         2,
         0},
        {"sparse entries after the arrays; a row inside an array merges with it",
         "ADDRESS A0;\nPARAM m[] = { state.matrix.projection };\nPARAM r = state.matrix.projection.row[2];\n"
         "PARAM k = 3;\nTEMP R0;\nARL A0.x, R0.x;\nMOV R0, m[A0.x];\nADD R0, r, R0;\nADD R0, R0, k;\nEND",
         {{0, c0}, {5, {3, 3, 3, 3}}},
         {{1, 4, 0x10A120E2, {0, 0, 0, 0x03000002}}},
         {{"m", 1, ASM_VREG_CONST}, {"r", 3, ASM_VREG_CONST}, {"k", 5, ASM_VREG_CONST}},
         4,
         0},
        {"rows of one matrix named by two parameters merge",
         "PARAM m0 = state.matrix.modelview.row[0];\nPARAM m[] = { state.matrix.modelview.row[1..3] };\n"
         "TEMP R0;\nDP4 R0.x, m0, R0;\nDP4 R0.y, m[0], R0;\nDP4 R0.z, m[1], R0;\nDP4 R0.w, m[2], R0;\nEND",
         {{0, c0}},
         {{1, 4, 0x10A110E2, {0, 0x0001, 0, 0x03000002}}},
         {{"m0", 1, ASM_VREG_CONST}, {"m", 2, ASM_VREG_CONST}},
         4,
         0},
        {"the back colour",
         "MOV result.color.back, vertex.color;\nEND",
         {{0, c0}},
         {},
         {{"00000003r", 2, ASM_VREG_ATTROUT}, {"00000003v", 0, ASM_VREG_INPUT}},
         0,
         1},
        {"the front colour",
         "MOV result.color, vertex.color;\nMOV result.texcoord[2], vertex.color;\nMOV result.fogcoord, "
         "vertex.color;\nEND",
         {{0, c0}},
         {},
         {{"00000001r", 0, ASM_VREG_ATTROUT}, {"00000009r", 2, ASM_VREG_TEXCRDOUT}, {"00000005r", 1, ASM_VREG_RASTOUT}},
         0,
         0},
        {"an unused temporary takes no number",
         "TEMP a, b;\nMOV b, vertex.position;\nEND",
         {{0, c0}},
         {},
         {{"a", -1, ASM_VREG_TEMP}, {"b", 0, ASM_VREG_TEMP}},
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(ParseAndAssign(row.text), ASM_RESULT_OK) << ErrorCode() << " " << ErrorLine();
        const std::vector<Literal> literals = Literals();
        // The sizes are asserted before the loop because it indexes both lists with one counter; a
        // mismatch ends the test here instead of reading past the shorter list.
        ASSERT_EQ(literals.size(), row.literals.size());
        for (size_t k = 0; k < literals.size(); ++k) {
            EXPECT_EQ(literals[k].reg, row.literals[k].reg) << k;
            EXPECT_EQ(std::vector<float>(literals[k].xyzw, literals[k].xyzw + 4), row.literals[k].xyzw) << k;
        }
        const std::vector<ASM_PARAM_BINDING> bindings = Bindings();
        ASSERT_EQ(bindings.size(), row.bindings.size());
        for (size_t k = 0; k < bindings.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(bindings[k].regIndex, row.bindings[k].regIndex);
            EXPECT_EQ(bindings[k].regCount, row.bindings[k].regCount);
            EXPECT_EQ(bindings[k].code, row.bindings[k].code);
            EXPECT_EQ(std::vector<uint32_t>(bindings[k].item, bindings[k].item + 4), row.bindings[k].item);
        }
        for (const SymbolRegister& s : row.symbols) {
            SCOPED_TRACE(s.name);
            ASM_NODE* symbol = Symbol(s.name);
            ASSERT_NE(symbol, nullptr);
            // An unused symbol holds -1 as an unsigned value, so without the cast it would read as
            // a huge register number and never equal the -1 in the row.
            EXPECT_EQ(static_cast<int32_t>(symbol->regNumber), s.reg);
            EXPECT_EQ(symbol->regType, s.regType);
        }
        EXPECT_EQ(program_->info->constantCounter, row.counter);
        EXPECT_EQ(program_->backColorFlag, row.backColor);
    }
}

// One instruction reads at most one constant and one input register: the others move into internal
// temporaries first.
TEST_F(AsmAssignTest, SourceConflictsMoveIntoInternalTemporaries) {
    // Entry k of a row's list describes instruction k of the rewritten program, so the order of
    // the entries is the expected order of the inserted MOVs.
    struct Move {
        uint32_t source;  // the source of the instruction that now reads the temporary
        const char* temp; // "0internal_temp" or "1internal_temp"
        const char* from; // the symbol the MOV reads
    };
    struct Row {
        const char* name;
        std::string body;
        std::vector<Move> moves;
    };
    // R0 is the one declared temporary and takes register 0, which leaves registers 1 and 2 for
    // the internal temporaries.
    const std::string decl = "PARAM a = program.env[1];\nPARAM b = program.env[2];\nPARAM c = program.env[3];\n"
                             "ATTRIB p = vertex.position;\nATTRIB n = vertex.normal;\nTEMP R0;\n";
    // The choice of source keeps the number of MOVs low. With a, b, a the odd one out moves, so
    // one MOV is enough, and with a, b, c the first stays and the other two move. With a, p, n
    // moving p leaves one constant and one input. When a temporary fills the third place, the
    // earlier of the two conflicting sources moves. A constant in all three places of MAD still
    // costs one MOV, although ADD may read it twice.
    const Row rows[] = {
        {"ADD of two constants", "ADD R0, a, b;", {{1, "0internal_temp", "b"}}},
        {"ADD of one constant twice", "ADD R0, a, a;", {}},
        {"ADD of a constant and an input", "ADD R0, a, p;", {}},
        {"ADD of two inputs", "ADD R0, p, n;", {{1, "0internal_temp", "n"}}},
        {"ADD of a temporary and a constant", "ADD R0, R0, a;", {}},
        {"DP4 of two constants", "DP4 R0, b, c;", {{1, "0internal_temp", "c"}}},
        {"DP4 of one input", "DP4 R0, p, p;", {}},
        {"MAD of three constants", "MAD R0, a, b, c;", {{1, "0internal_temp", "b"}, {2, "1internal_temp", "c"}}},
        {"MAD of one constant three times", "MAD R0, a, a, a;", {{0, "0internal_temp", "a"}}},
        {"MAD of two constants, the first twice", "MAD R0, a, b, a;", {{1, "0internal_temp", "b"}}},
        {"MAD of two constants, the second twice", "MAD R0, a, b, b;", {{0, "0internal_temp", "a"}}},
        {"MAD of two constants, the last different", "MAD R0, a, a, b;", {{2, "0internal_temp", "b"}}},
        {"MAD of a constant and two inputs", "MAD R0, a, p, n;", {{1, "0internal_temp", "p"}}},
        {"MAD of three inputs",
         "MAD R0, p, n, vertex.color;",
         {{1, "0internal_temp", "n"}, {2, "1internal_temp", "00000003v"}}},
        {"MAD of two constants and a temporary", "MAD R0, a, b, R0;", {{0, "0internal_temp", "a"}}},
        {"MAD of a temporary and two constants", "MAD R0, R0, a, b;", {{1, "0internal_temp", "a"}}},
        {"MAD of one input twice and a temporary", "MAD R0, p, R0, p;", {}},
        {"MAD of two temporaries", "MAD R0, R0, a, R0;", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(ParseAndAssign(decl + row.body + "\nEND"), ASM_RESULT_OK);
        const std::vector<ASM_INSTRUCTION*> list = Instructions();
        // The 2 stands for the tested instruction and the closing END entry, which is part of the
        // list. The MOVs come before both, so the tested instruction sits at index moves.size().
        ASSERT_EQ(list.size(), 2 + row.moves.size());
        ASM_INSTRUCTION* in = list[row.moves.size()];
        for (size_t k = 0; k < row.moves.size(); ++k) {
            SCOPED_TRACE(k);
            const Move& m = row.moves[k];
            ASM_INSTRUCTION* move = list[k];
            EXPECT_EQ(move->opcode, 1u);
            ASM_NODE* temp = Symbol(m.temp);
            ASSERT_NE(temp, nullptr);
            EXPECT_EQ(move->dst->symbol, temp);
            EXPECT_EQ(move->dst->writeMask, 15u);
            EXPECT_EQ(move->src[0]->symbol, Symbol(m.from));
            EXPECT_EQ(in->src[m.source]->symbol, temp);
            // The MOV copies the full register, so the rewritten source reads the temporary in
            // plain component order and without an address operand.
            EXPECT_EQ(in->src[m.source]->swizzle, 0x03020100u);
            EXPECT_EQ(in->src[m.source]->relAddress->addressOperand, nullptr);
            EXPECT_EQ(temp->regType, ASM_VREG_TEMP);
            // Internal temporaries are numbered in the order they are needed: the first MOV writes
            // register 1 and the second register 2.
            EXPECT_EQ(temp->regNumber, 1 + k) << "after R0";
        }
        // Afterwards no instruction reads two different constant or input registers.
        for (ASM_INSTRUCTION* i : list) {
            for (uint32_t x = 0; x < i->srcCount; ++x) {
                for (uint32_t y = x + 1; y < i->srcCount; ++y) {
                    const ASM_BINDING_DESC* dx = i->src[x]->symbol->bindingDesc;
                    const ASM_BINDING_DESC* dy = i->src[y]->symbol->bindingDesc;
                    // Only pairs of the same kind can conflict. A constant next to an input is
                    // allowed, temporaries are exempt, and the same register read twice passes
                    // because the registers are compared, not the operands.
                    if (dx->kind == dy->kind && dx->kind != ASM_KIND_TEMPORARY) {
                        EXPECT_EQ(OperandRegister(i->src[x]), OperandRegister(i->src[y]));
                    }
                }
            }
        }
    }
}

// c[A0.x - 2]: four appended instructions fill an internal temporary that the instruction reads instead; the
// sixteenth internal temporary number fails with error 20.
TEST_F(AsmAssignTest, NegativeOffsetsAreRewritten) {
    ASSERT_EQ(ParseAndAssign("ADDRESS A0;\nPARAM c[] = { program.env[0..7] };\nTEMP R0;\nARL A0.x, R0.y;\n"
                             "MOV R0, c[A0.x - 2];\nEND"),
              ASM_RESULT_OK);
    // Opcode 1 is MOV, 2 is ADD, 101 is ARL and 0xFFFF is the end. The first two entries come from
    // the ARL in the text, entries 2 to 5 are the four appended instructions, and entry 6 is the
    // original MOV. Suppose T0 holds 5: the ADD gives TD.x = 3, A0 is loaded with 3, c[3] is read
    // into TD, and A0 is then loaded with 5 again for any later use.
    EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{1, 101, 2, 101, 1, 101, 1, 0xFFFF}));
    const std::vector<ASM_INSTRUCTION*> list = Instructions();
    ASM_NODE* t0 = Symbol("00000000t");
    ASM_NODE* a0 = Symbol("A0");
    ASSERT_NE(t0, nullptr);
    // The test takes TD from the ADD's destination rather than by name, then expects the same
    // symbol in the next two instructions and in the final MOV.
    ASM_NODE* td = list[2]->dst->symbol;
    EXPECT_EQ(td->kind, ASM_KIND_TEMPORARY);
    EXPECT_NE(td, t0);
    // ADD TD.x, T0, {-2, 0, 0, 0}
    EXPECT_EQ(list[2]->dst->writeMask, 1u);
    EXPECT_EQ(list[2]->src[0]->symbol, t0);
    const ASM_NODE* p = list[2]->src[1]->symbol;
    EXPECT_EQ(p->kind, ASM_KIND_PARAMETER);
    // The literal is matched by register number as well as by value, which also proves that the
    // parameter symbol and the literal list agree on the register.
    const std::vector<Literal> literals = Literals();
    bool found = false;
    for (const Literal& l : literals)
        found = found || (l.reg == p->regNumber && l.xyzw[0] == -2.0f && l.xyzw[1] == 0.0f && l.xyzw[3] == 0.0f);
    EXPECT_TRUE(found) << "the offset is a literal constant";
    // ARL A0.x, TD.x; MOV TD, c[A0.x + 0]; ARL A0.x, T0.x
    EXPECT_EQ(list[3]->dst->symbol, a0);
    EXPECT_EQ(list[3]->src[0]->symbol, td);
    EXPECT_EQ(list[3]->src[0]->swizzle, 0u);
    EXPECT_EQ(list[4]->dst->symbol, td);
    EXPECT_EQ(list[4]->dst->writeMask, 15u);
    EXPECT_EQ(list[4]->src[0]->symbol, Symbol("c"));
    // The -2 has already been added into TD.x, so the remaining offset must be 0; leaving it in
    // place would subtract it twice.
    EXPECT_EQ(list[4]->src[0]->relAddress->offset, 0);
    EXPECT_NE(list[4]->src[0]->relAddress->addressOperand, nullptr);
    EXPECT_EQ(list[5]->dst->symbol, a0);
    // Reloading A0 from T0 undoes the change made for this one access, so that later instructions
    // addressing with A0 see the value the program loaded.
    EXPECT_EQ(list[5]->src[0]->symbol, t0);
    // The instruction reads TD.
    EXPECT_EQ(list[6]->src[0]->symbol, td);
    EXPECT_EQ(list[6]->src[0]->swizzle, 0x03020100u);
    EXPECT_EQ(program_->info->negativeOffset, 1u);

    // The internal numbers follow the declared temporaries, up to the most a program may declare.
    struct Row {
        int temps;
        uint32_t result;
        int32_t code;
    };
    // Each row adds one negative offset to a program that declares this many temporaries, and
    // expects the parse to succeed with the error code still at -1.
    for (const Row& row : {Row{14, ASM_RESULT_OK, -1}, Row{15, ASM_RESULT_OK, -1},
                           Row{static_cast<int>(ASM_MAX_DECLARED_TEMPORARIES), ASM_RESULT_OK, -1}}) {
        SCOPED_TRACE(row.temps);
        std::string text = "ADDRESS A0;\nPARAM c[] = { program.env[0..7] };\nTEMP ";
        // Builds "r0, r1, r2" with a comma before every name but the first. The program text below
        // uses r0, so a row needs at least one temporary.
        for (int k = 0; k < row.temps; ++k)
            text += (k ? ", r" : "r") + std::to_string(k);
        text += ";\nARL A0.x, r0.x;\nMOV r0, c[A0.x - 1];\nEND";
        EXPECT_EQ(Parse(text), row.result);
        EXPECT_EQ(ErrorCode(), row.code);
        if (row.code == 20) {
            EXPECT_EQ(ErrorLine(), 4);
            EXPECT_EQ(ErrorColumn(), 19);
        }
    }
}

// Declaration words in input-register order, whatever order the program names its attributes in.
TEST_F(AsmAssignTest, DeclarationWordsInInputOrder) {
    ASSERT_EQ(ParseAndAssign("TEMP R0;\nMOV R0, vertex.texcoord[1];\nADD R0, R0, vertex.position;\n"
                             "ADD R0, R0, vertex.attrib[6];\nATTRIB unused = vertex.normal;\nEND"),
              ASM_RESULT_OK);
    // The program names attributes 9, 0 and 6 in that order, yet the words come out as 0, 6, 9. A
    // register number is the attribute's rank among those used, so attribute 9 gets register 2.
    // The declared but unread normal gets neither a word nor a register, since either would shift
    // the ones after it.
    EXPECT_EQ(DeclWords(),
              (std::vector<uint32_t>{kAsmVertexDeclWords[0], kAsmVertexDeclWords[6], kAsmVertexDeclWords[9]}));
    EXPECT_EQ(Symbol("00000000v")->regNumber, 0u);
    EXPECT_EQ(Symbol("00000006v")->regNumber, 1u);
    EXPECT_EQ(Symbol("00000009v")->regNumber, 2u);
    EXPECT_EQ(static_cast<int32_t>(Symbol("unused")->regNumber), -1);
}

// The constant check counts parameter-binding registers only: literals beyond the constant file pass it, and
// the create operation's refusal is returned with the arrays still copied.
TEST_F(AsmAssignTest, LiteralsDoNotCountTowardsTheConstantLimit) {
    MakeShaderTable(4, 0);
    std::string text = "TEMP R0;\nMOV R0, vertex.position;\n";
    // Starting at 2 and rising by one makes 300 different scalars, none of them equal to c0, so no
    // literal is shared. Together with c0 that makes 301 literals, the last of them in register
    // 300.
    for (int k = 0; k < 300; ++k)
        text += "ADD R0, R0, " + std::to_string(k + 2) + ";\n";
    text += "MOV result.position, R0;\nEND";
    ASSERT_EQ(ParseAndAssign(text), ASM_RESULT_OK);
    EXPECT_EQ(program_->info->constantCounter, 0u);
    EXPECT_EQ(Literals().size(), 301u);
    EXPECT_EQ(Literals().back().reg, 300u);
    // The second half sends the same text through the complete entry point, so the first program
    // is released before a new one is assembled.
    Destroy();
    Doubles().createResult = ASM_RESULT_FAILED; // the compiler refuses a constant beyond its file
    ASM_PROGRAM_REQUEST r = Request(text);
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_FAILED);
    // One create call shows that the limit check let the program through and that the failure came
    // from the create step. The single declaration word, for the position, was copied out all the
    // same.
    EXPECT_EQ(Doubles().vertexCreates, 1u);
    EXPECT_EQ(r.declWordCount, 1u);
    EXPECT_EQ(declWords_[0], kAsmVertexDeclWords[0]);
}

// The assignment chosen by the program's type: a vertex program's first literal follows its one built-in
// constant (c0), so it lands in c1.
TEST_F(AsmAssignTest, ResolveSymbolsAssignsAVertexProgramByTheVertexRules) {
    ASSERT_EQ(Parse("PARAM k = {1, 2, 3, 4};\nTEMP R0;\nMOV R0, k;\nEND"), ASM_RESULT_OK);
    // The resolve functions return 1 for success and 0 for failure, so their return value must not
    // be read as an ASM_RESULT code.
    ASSERT_EQ(AsmResolveSymbols(program_), 1u);
    ASM_NODE* k = Symbol("k");
    ASM_NODE* r0 = Symbol("R0");
    ASSERT_NE(k, nullptr);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(k->regType, ASM_VREG_CONST);
    EXPECT_EQ(k->regNumber, 1u);
    EXPECT_EQ(r0->regType, ASM_VREG_TEMP);
    EXPECT_EQ(r0->regNumber, 0u);
}

// A failing allocation in the assignment: result 1 with error code -1 and no text.
TEST_F(AsmAssignTest, FailingAllocationInTheAssignment) {
    ASSERT_EQ(Parse("PARAM k = {1, 2, 3, 4};\nTEMP R0;\nMOV R0, k;\nMOV R0, vertex.position;\nEND"), ASM_RESULT_OK);
    // Armed after the parse, so that the parser's own allocations succeed and the first one made
    // by AsmCheckLimits is the one that fails.
    plat::win32::HeapFailNth(1); // the attribute array
    EXPECT_EQ(AsmCheckLimits(program_), ASM_RESULT_FAILED);
    // Zero switches the failure off again before the reporting code and the clean-up run.
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(ErrorCode(), -1);
    ASM_PROGRAM_REQUEST r = Request("x");
    AsmReportError(program_, &r);
    EXPECT_EQ(r.errorCode, -1);
}

// ---- fragment programs, built as trees

class AsmFragmentAssignTest : public AsmTest {
protected:
    // The program is created from empty text, so it holds no instructions from a parse; each test
    // adds its symbols by hand and then calls the assignment directly.
    void SetUp() override {
        AsmTest::SetUp();
        Doubles().realAssembler = true;
        program_ = Create(ASM_PROGRAM_FRAGMENT, "");
        ASSERT_NE(program_, nullptr);
    }
    void TearDown() override {
        AsmDestroyProgram(program_);
        AsmTest::TearDown();
    }

    // A symbol of the kind with one element per entry of uses (its use counts).
    ASM_NODE* Add(const char* name, uint32_t kind, std::vector<ASM_PARAM_ELEMENT*> elements,
                  std::vector<uint32_t> uses) {
        ASM_NODE* s = AsmAddSymbol(program_, name);
        s->kind = kind;
        // The register records follow uses, not elements, so a temporary without elements still
        // gets one record to hold its use count. For a parameter the two lists run in parallel: a
        // count of 0 marks the element at that index as unread.
        AsmNewRegInfo(program_, s, static_cast<uint32_t>(uses.size()));
        for (size_t k = 0; k < uses.size(); ++k)
            s->regInfo[k].useCount = uses[k];
        // The test k-- > 0 compares before it decrements, so the index runs from the last element
        // down to 0 and an empty list skips the loop without wrapping the unsigned counter. The
        // last element gets a null next.
        for (size_t k = elements.size(); k-- > 0;) {
            elements[k]->next = k + 1 < elements.size() ? elements[k + 1] : nullptr;
            elements[k]->owner = s;
        }
        s->elements = elements.empty() ? nullptr : elements[0];
        s->elementCount = static_cast<uint32_t>(elements.size());
        return s;
    }

    // A literal differs from a state element in that State sets the state field to 1 and fills
    // value.stateChain, while here the four floats are filled and the state field is left alone.
    ASM_PARAM_ELEMENT* Literal(float x, float y, float z, float w) {
        ASM_PARAM_ELEMENT* e = AsmNewParamElement(program_);
        e->value.xyzw[0] = x;
        e->value.xyzw[1] = y;
        e->value.xyzw[2] = z;
        e->value.xyzw[3] = w;
        return e;
    }

    // A state element whose chain packs into the code word, the second token carrying item.
    ASM_PARAM_ELEMENT* State(std::vector<uint32_t> codes, uint32_t item = 0) {
        ASM_STATE_TOKEN* chain = nullptr;
        // Built from the last token to the first, because each new token is linked in front of the
        // chain made so far. The item goes on index 1, so a chain with a single code would drop
        // it. For example {1, 5} yields the code word 0x51 checked below.
        for (size_t k = codes.size(); k-- > 0;) {
            chain = AsmNewStateTokenLinked(program_, codes[k], chain);
            if (k == 1)
                chain->item = item;
        }
        ASM_PARAM_ELEMENT* e = AsmNewParamElement(program_);
        e->state = 1;
        e->value.stateChain = chain;
        return e;
    }

    ASM_PROGRAM* program_ = nullptr;
};

// The expected constants are c0 and c1 built in, c2 for {2, 3, 4, 5}, c3 for env[4] and c4 for
// env[5]. The literal {9, 9, 9, 9} has a use count of 0 and takes no register, and both repeated
// values, the literal and env[4], share the register of their first use.
TEST_F(AsmFragmentAssignTest, BuiltInsLiteralsBindingsAndTemporaries) {
    ASM_NODE* zero = Add("zero", ASM_KIND_PARAMETER, {Literal(0.0f, -1.0f, 1.0f, 0.5f)}, {1});
    ASM_NODE* k =
        Add("k", ASM_KIND_PARAMETER, {Literal(2, 3, 4, 5), Literal(9, 9, 9, 9), Literal(2, 3, 4, 5)}, {1, 0, 1});
    ASM_NODE* env = Add("env", ASM_KIND_PARAMETER, {State({1, 5}, 0x0401)}, {1});
    ASM_NODE* env2 = Add("env2", ASM_KIND_PARAMETER, {State({1, 5}, 0x0401), State({1, 5}, 0x0501)}, {1, 1});
    ASM_NODE* unused = Add("unused", ASM_KIND_TEMPORARY, {}, {0});
    ASM_NODE* used = Add("used", ASM_KIND_TEMPORARY, {}, {2});
    ASM_NODE* tex = Add("tex", ASM_KIND_ATTRIBUTE, {State({3, 2}, 0x0301)}, {1});
    ASM_NODE* col = Add("col", ASM_KIND_ATTRIBUTE, {State({3, 1, 1})}, {1});
    ASM_NODE* pos = Add("pos", ASM_KIND_ATTRIBUTE, {State({3, 4})}, {1});
    ASM_NODE* out = Add("out", ASM_KIND_OUTPUT, {State({5, 1})}, {1});
    ASM_NODE* depth = Add("depth", ASM_KIND_OUTPUT, {State({5, 13})}, {1});
    ASM_NODE* sampler = Add("s", ASM_KIND_SAMPLER, {}, {1});
    ASM_NODE* address = Add("a", ASM_KIND_ADDRESS, {}, {1});
    ASSERT_EQ(AsmResolveFragmentSymbols(program_), 1u);

    // c0 and c1 first, then the program's literals; equal ones reused.
    ASM_PROGRAM_INFO* info = program_->info;
    ASSERT_EQ(info->constantCount, 3u);
    const uint32_t c1Bits[4] = {0x40490FDBu, 0x3F000000u, 0x40C90FDBu, 0x3E22F983u};
    // memcmp checks the sixteen bytes of the four floats, so a constant that is merely close, or
    // rounded differently, fails.
    EXPECT_EQ(std::memcmp(info->constants[1]->value.xyzw, c1Bits, 16), 0);
    EXPECT_EQ(info->constants[0]->value.xyzw[1], -1.0f);
    EXPECT_EQ(info->constants[0]->reg, 0u);
    EXPECT_EQ(info->constants[1]->reg, 1u);
    EXPECT_EQ(zero->regNumber, 0u) << "reuses c0";
    EXPECT_EQ(k->regNumber, 2u);
    EXPECT_EQ(k->elements->next->next->reg, 2u) << "the equal literal reuses the register";
    EXPECT_EQ(k->regInfo[2].reg, 2u);
    EXPECT_EQ(k->regType, ASM_VREG_CONST);
    // Bindings: env[4] once, shared by both symbols; env[5] new.
    EXPECT_EQ(env->regNumber, 3u);
    EXPECT_EQ(env2->regNumber, 3u);
    EXPECT_EQ(env2->elements->next->reg, 4u);
    // Both pointers are inclusive, so a difference of 1 means two bindings, one for env[4] and one
    // for env[5].
    EXPECT_EQ(info->lastBinding - info->firstBinding, 1);
    EXPECT_EQ(info->firstBinding->code, 0x51u);
    // This count covers c0 to c4, literals included, unlike the vertex assignment, where the
    // counter covers bindings alone.
    EXPECT_EQ(info->constantCounter, 5u);
    // Temporaries: the unused one takes no number.
    EXPECT_EQ(unused->regNumber, 0u);
    // Both temporaries show register number 0, so the number cannot tell them apart. The register
    // type left at 0 and the temporary count of 1 show that the unused one was skipped.
    EXPECT_EQ(unused->regType, 0u);
    EXPECT_EQ(used->regNumber, 0u);
    EXPECT_EQ(info->temporaryCount, 1u);
    // Attributes and outputs by code word.
    EXPECT_EQ(tex->regType, ASM_REGTYPE_TEXTURE);
    // The register comes from the item word: 0x0301 selects texture coordinate 3, which also sets
    // bit 3 of the mask.
    EXPECT_EQ(tex->regNumber, 3u);
    EXPECT_EQ(tex->attributeNumber, 7u);
    EXPECT_EQ(info->texCoordMask, 1u << 3);
    EXPECT_EQ(col->regType, ASM_VREG_INPUT);
    EXPECT_EQ(col->regNumber, 0u);
    EXPECT_EQ(col->attributeNumber, 1u);
    EXPECT_EQ(pos->regType, ASM_FREG_MISCTYPE);
    EXPECT_EQ(out->regType, ASM_FREG_COLOROUT);
    EXPECT_EQ(depth->regType, ASM_FREG_DEPTHOUT);
    EXPECT_EQ(sampler->regType, ASM_FREG_SAMPLER);
    EXPECT_EQ(address->regType, ASM_VREG_ADDR);
}

// The assignment chosen by the program's type: a fragment program has two built-in constants (c0, c1), so its
// first literal lands in c2; an output bound to the colour is a colour output.
TEST_F(AsmFragmentAssignTest, ResolveSymbolsAssignsAFragmentProgramByTheFragmentRules) {
    ASM_NODE* k = Add("k", ASM_KIND_PARAMETER, {Literal(2, 3, 4, 5)}, {1});
    ASM_NODE* out = Add("out", ASM_KIND_OUTPUT, {State({5, 1})}, {1});
    // Goes through the general entry point instead of AsmResolveFragmentSymbols; c2 rather than c1
    // for the first literal shows that the fragment rules were picked.
    ASSERT_EQ(AsmResolveSymbols(program_), 1u);
    EXPECT_EQ(k->regType, ASM_VREG_CONST);
    EXPECT_EQ(k->regNumber, 2u);
    EXPECT_EQ(out->regType, ASM_FREG_COLOROUT);
}

// A state chain of more than five tokens fails the assignment without a code.
TEST_F(AsmFragmentAssignTest, LongStateChainFails) {
    // Six tokens, one more than the limit. The use count of 1 matters, as an element with a count
    // of 0 is given no register.
    Add("p", ASM_KIND_PARAMETER, {State({1, 2, 3, 4, 5, 6})}, {1});
    EXPECT_EQ(AsmResolveFragmentSymbols(program_), 0u);
    EXPECT_EQ(program_->parse->errorCode, -1);
}

} // namespace
} // namespace orx_test
