// Disassembly of generated 32-bit x86 code through binutils' objdump, and a check of the instruction
// set a piece of code uses (plain, MMX, SSE, SSE2, x87).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orx_test {

struct Instruction {
    uint32_t offset = 0;
    uint32_t length = 0;
    std::string mnemonic; // lower case, prefixes such as "rep" kept in front
    std::string operands; // Intel syntax as objdump prints it
    std::string text;     // mnemonic and operands
};

// Decodes `size` bytes as 32-bit code with `objdump -D -b binary -m i386 -M intel`. An empty result with
// a nonzero size means objdump could not be run.
std::vector<Instruction> Disassemble(const uint8_t* code, size_t size);

// Decodes each piece of code as Disassemble does, all with one objdump run (a process start costs far more
// than decoding a piece under an emulator or the sanitizers). Result k is piece k's listing; all are empty when
// objdump could not be run.
std::vector<std::vector<Instruction>> DisassembleEach(const std::vector<std::vector<uint8_t>>& pieces);

// The branch target of a jump or call with an immediate target (as an offset from the code start),
// or -1 when the instruction has none.
int64_t BranchTarget(const Instruction& instruction);

enum class InstructionClass { Plain, Mmx, Sse, Sse2, X87 };

// Classifies one instruction: any instruction with an XMM operand whose mnemonic is not an SSE one counts
// as SSE2, and so do the SSE2 instructions on MMX registers; instructions on MM registers otherwise count
// as MMX; x87 instructions as X87.
InstructionClass Classify(const Instruction& instruction);

// The instructions of `code` that a processor with SSE (and MMX) but without SSE2 could not run, plus
// the x87 instructions when `rejectX87` is set.
std::vector<Instruction> NonSseInstructions(const std::vector<Instruction>& code, bool rejectX87);

// The x87 instructions of `code`.
std::vector<Instruction> X87Instructions(const std::vector<Instruction>& code);

// Parses `objdump -d -M intel` output of a whole binary and returns the instructions of one symbol.
std::vector<Instruction> ParseSymbol(const std::string& objdumpOutput, const std::string& symbol);

} // namespace orx_test
