// Recording doubles of what the assembler calls and later work builds (the grammars and scanners, the
// register assignment, the token emission), of the parser-stack allocation, and of the shader compiler's
// create and release slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

namespace asm_doubles {

struct State {
    // The real vertex grammar and scanner and the real register assignments instead of the doubles below.
    bool realAssembler = false;
    // The grammar bound for both program types: the nested-bracket grammar unless a test sets its own.
    std::function<int32_t(ASM_PROGRAM*)> parse;
    // Fragment programs go to the real fragment grammar and scanner.
    bool realFragment = false;
    uint32_t parseCalls = 0;
    uint32_t restartCalls = 0;
    // Register assignment: its result, and what it does to the program first.
    uint32_t resolveResult = 1;
    std::function<void(ASM_PROGRAM*)> resolve;
    uint32_t resolveCalls = 0;
    // The token emission: these tokens are written into the program's token pool.
    std::vector<uint32_t> emitTokens{0xFFFE0200u, 0x0000FFFFu};
    uint32_t emitCalls = 0;
    bool realEmit = false;                        // the real token emission instead
    std::function<void(ASM_PROGRAM*)> beforeEmit; // runs right before the emission
    // Parser-stack blocks: the sizes asked for; the n-th (1 = first) fails when failStackAt is n.
    std::vector<size_t> stackBytes;
    uint32_t failStackAt = 0;
    // The create slots (12 and 18): the records and a copy of the tokens they received, and their result.
    uint32_t createResult = 0;
    uint32_t vertexCreates = 0;
    uint32_t pixelCreates = 0;
    int32_t createdHandle = 0;
    uint32_t createdBytes = 0;
    std::vector<uint32_t> createdTokens;
    const uint32_t* createdTokenPointer = nullptr;
    void* asmProgramAtCreate = nullptr; // the 3D context's current assembler program during the create
    // The release slots (31 and 32).
    uint32_t vertexReleases = 0;
    uint32_t pixelReleases = 0;
    uint32_t pixelReleaseResult = 0;
    int32_t releasedHandle = 0;
};

State& Doubles();
void Reset();

// Fills a row's create and release slots with the recording doubles.
void FillSlots(CONTEXT_3D_OPS* ops);

} // namespace asm_doubles
