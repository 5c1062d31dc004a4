// Vertex programs through the real scanner, grammar and register assignment: helpers that parse a text,
// run the assignment and read the program tree back.
#pragma once

#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {

// Holds one vertex program at a time, drives it through creation, parsing and the limit check, and
// leaves it in program_ so that a test can read the tree. Parse drops the previous program before
// it builds the next; the accessors then walk the parse record, the instruction list and the info
// tables that hang off program_. They dereference program_ without a check, so a Parse whose
// creation succeeded has to come first. Node pointers taken from one program should not be kept
// across the next Parse or Destroy.
class AsmVertexTest : public AsmTest {
protected:
    void SetUp() override {
        AsmTest::SetUp();
        asm_doubles::Doubles().realAssembler = true;
    }

    // Creates the program and parses it: the entry's parse result (0, 1 or 3).
    uint32_t Parse(const std::string& text) {
        Destroy();
        program_ = Create(ASM_PROGRAM_VERTEX, text);
        // 99 lies outside the parser's 0, 1 and 3, so a failed creation cannot pass for a parse
        // verdict; program_ is null then and the accessors must not be called.
        if (program_ == nullptr)
            return 99;
        return AsmParseProgram(program_);
    }

    // Parses and assigns registers: 0 when both succeed.
    uint32_t ParseAndAssign(const std::string& text) {
        const uint32_t parsed = Parse(text);
        // The limit check needs a completely parsed tree, so a parse failure is returned as it is.
        if (parsed != ASM_RESULT_OK)
            return parsed;
        return AsmCheckLimits(program_);
    }

    void Destroy() {
        // Also reached with a null program_, on the first Parse of a test. Clearing the pointer
        // afterwards keeps TearDown from destroying the same program twice.
        AsmDestroyProgram(program_);
        program_ = nullptr;
    }

    void TearDown() override {
        Destroy();
        AsmTest::TearDown();
    }

    int32_t ErrorCode() const { return program_->parse->errorCode; }
    int32_t ErrorLine() const { return program_->parse->errorLine; }
    int32_t ErrorColumn() const { return program_->parse->errorColumn; }
    std::string TokenText() const { return program_->parse->tokenText; }

    ASM_NODE* Symbol(const char* name) const { return AsmFindSymbol(program_, name); }

    std::vector<ASM_INSTRUCTION*> Instructions() const {
        std::vector<ASM_INSTRUCTION*> list;
        ASM_INSTRUCTION_LIST* l = program_->instructions;
        // An empty list is recognised by a null last; first is not read in that case.
        for (ASM_INSTRUCTION* in = l->last != nullptr ? l->first : nullptr; in != nullptr; in = in->next)
            list.push_back(in);
        return list;
    }

    std::vector<uint32_t> Opcodes() const {
        std::vector<uint32_t> ops;
        for (ASM_INSTRUCTION* in : Instructions())
            ops.push_back(in->opcode);
        return ops;
    }

    std::vector<ASM_PARAM_BINDING> Bindings() const {
        std::vector<ASM_PARAM_BINDING> list;
        const ASM_PROGRAM_INFO* info = program_->info;
        // lastBinding points at the last entry itself, not behind it, hence the + 1; null means no
        // bindings.
        if (info->lastBinding != nullptr)
            list.assign(info->firstBinding, info->lastBinding + 1);
        return list;
    }

    // The literal constants: register and four floats.
    struct Literal {
        uint32_t reg;
        float xyzw[4];
    };
    std::vector<Literal> Literals() const {
        std::vector<Literal> list;
        const ASM_PROGRAM_INFO* info = program_->info;
        for (uint32_t k = 0; k < info->constantCount; ++k) {
            Literal l{info->constants[k]->reg, {}};
            std::memcpy(l.xyzw, info->constants[k]->value.xyzw, sizeof l.xyzw);
            list.push_back(l);
        }
        return list;
    }

    std::vector<uint32_t> DeclWords() const {
        std::vector<uint32_t> words;
        const ASM_PROGRAM_INFO* info = program_->info;
        if (info->lastDeclWord != nullptr)
            words.assign(info->firstDeclWord, info->lastDeclWord + 1);
        return words;
    }

    // The register an operand reads: its symbol's use word at its offset.
    static int32_t OperandRegister(const ASM_SRC_OPERAND* src) {
        const ASM_BINDING_DESC* desc = src->symbol->bindingDesc;
        // Without a relative address the offset counts as 0. For c[A0.x + 3] the answer is the
        // register read when A0.x is 0; a negative offset such as c[A0.x - 2] gives -1. An offset
        // beyond the end of the use array is the caller's to avoid.
        const int32_t offset = src->relAddress != nullptr ? src->relAddress->offset : 0;
        if (desc == nullptr || desc->useArray == nullptr || offset < 0)
            return -1;
        return static_cast<int32_t>(desc->useArray[offset]);
    }

    ASM_PROGRAM* program_ = nullptr;
};

} // namespace orx_test
