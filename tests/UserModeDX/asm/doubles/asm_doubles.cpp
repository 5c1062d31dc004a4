/*
 * Replaces the assembler's parse, scanner-restart, symbol-resolve, token-emit and parser-stack
 * functions, and supplies shader create and release callbacks, so that tests can steer and observe
 * an assembly. The replacements share one State, reached through Doubles(): they record their
 * calls there, and its flags and callbacks decide whether a call goes to the real function, to a
 * test's callback or to a simple substitute. FillSlots puts the shader callbacks into an
 * operations table. Since the state outlives a test, Reset has to run before settings and counts
 * can be relied on afresh.
 */
#include "tests/UserModeDX/asm/doubles/asm_doubles.h"

#include <cstring>

#include "nesting.tab.h"
#include "tests/support/stand_ins.h"

// A double that forwards calls the real function under the orx_real_ prefix, so each forwarded
// function needs its line here.
ORX_REAL_DECLARE(AsmParserStackAlloc);
ORX_REAL_DECLARE(AsmParseVertexGrammar);
ORX_REAL_DECLARE(AsmRestartVertexScanner);
ORX_REAL_DECLARE(AsmResolveVertexSymbols);
ORX_REAL_DECLARE(AsmResolveFragmentSymbols);
ORX_REAL_DECLARE(AsmParseFragmentGrammar);
ORX_REAL_DECLARE(AsmRestartFragmentScanner);
ORX_REAL_DECLARE(AsmEmitD3DTokens);

namespace asm_doubles {

// Built on the first call and kept until the process ends, at one address, so a reference to it
// stays valid across Reset.
State& Doubles() {
    static State state;
    return state;
}

void Reset() {
    Doubles() = State{};
}

namespace {

// realAssembler wins over a test's callback, but only for vertex programs. A fragment program goes
// to the callback if one is set, otherwise to the nesting parser.
int32_t Parse(ASM_PROGRAM* program) {
    ++Doubles().parseCalls;
    if (Doubles().realAssembler && program->type == ASM_PROGRAM_VERTEX)
        return orx_real_AsmParseVertexGrammar(program);
    if (Doubles().parse)
        return Doubles().parse(program);
    return AsmNestparse(program);
}

void Restart(ASM_PROGRAM* program) {
    ++Doubles().restartCalls;
    if (Doubles().realAssembler && program->type == ASM_PROGRAM_VERTEX)
        return orx_real_AsmRestartVertexScanner(program);
    AsmScanRestart(program);
}

// Unlike Parse, realAssembler covers both program types here. Without it, the callback's effect on
// the program counts, but the value returned is resolveResult.
uint32_t Resolve(ASM_PROGRAM* program) {
    ++Doubles().resolveCalls;
    if (Doubles().realAssembler)
        return program->type == ASM_PROGRAM_VERTEX ? orx_real_AsmResolveVertexSymbols(program)
                                                   : orx_real_AsmResolveFragmentSymbols(program);
    if (Doubles().resolve)
        Doubles().resolve(program);
    return Doubles().resolveResult;
}

// The pointer is kept for identity checks, while the tokens are copied so that a test can read
// them after the call. ByteSize is in bytes: 12 gives 3 tokens.
uint32_t CreateRecord(void* args) {
    const auto* create = static_cast<const SHADER_CREATE_ARGS*>(args);
    State& d = Doubles();
    d.createdHandle = create->Handle;
    d.createdBytes = create->ByteSize;
    d.createdTokenPointer = create->Tokens;
    d.createdTokens.assign(create->Tokens, create->Tokens + create->ByteSize / 4);
    return d.createResult;
}

uint32_t CreateVertex(HAL_CONTEXT* hal, void* args) {
    ++Doubles().vertexCreates;
    // Captures which program the context points to during the call, since the pointer may have
    // changed by the time a test looks.
    Doubles().asmProgramAtCreate = hal->Current3D->asmProgram;
    return CreateRecord(args);
}

uint32_t CreatePixel(HAL_CONTEXT* hal, void* args) {
    ++Doubles().pixelCreates;
    Doubles().asmProgramAtCreate = hal->Current3D->asmProgram;
    return CreateRecord(args);
}

// The handle is taken from the first four bytes of the record. Releasing a vertex shader reports
// 0, while the pixel version returns a result the test can choose.
uint32_t ReleaseVertex(HAL_CONTEXT*, void* record) {
    ++Doubles().vertexReleases;
    std::memcpy(&Doubles().releasedHandle, record, 4);
    return 0;
}

uint32_t ReleasePixel(HAL_CONTEXT*, void* record) {
    ++Doubles().pixelReleases;
    std::memcpy(&Doubles().releasedHandle, record, 4);
    return Doubles().pixelReleaseResult;
}

} // namespace

void FillSlots(CONTEXT_3D_OPS* ops) {
    ops->pfnCreateVertexShaderFunc = CreateVertex;
    ops->pfnCreatePixelShader = CreatePixel;
    // The two release slots are untyped pointers, so a caller has to cast back to exactly the
    // signature of ReleaseVertex or ReleasePixel.
    ops->pfnReleaseVertexShaderFromAsm = reinterpret_cast<void*>(&ReleaseVertex);
    ops->pfnReleasePixelShaderFromAsm = reinterpret_cast<void*>(&ReleasePixel);
}

} // namespace asm_doubles

using asm_doubles::Doubles;

int32_t AsmParseVertexGrammar(ASM_PROGRAM* program) {
    return asm_doubles::Parse(program);
}

// The real path counts the call itself because it bypasses Parse, which does its own counting;
// either way one call adds one.
int32_t AsmParseFragmentGrammar(ASM_PROGRAM* program) {
    if (Doubles().realFragment) {
        ++Doubles().parseCalls;
        return orx_real_AsmParseFragmentGrammar(program);
    }
    return asm_doubles::Parse(program);
}

void AsmRestartVertexScanner(ASM_PROGRAM* program) {
    asm_doubles::Restart(program);
}

void AsmRestartFragmentScanner(ASM_PROGRAM* program) {
    if (Doubles().realFragment) {
        ++Doubles().restartCalls;
        orx_real_AsmRestartFragmentScanner(program);
        return;
    }
    asm_doubles::Restart(program);
}

uint32_t AsmResolveVertexSymbols(ASM_PROGRAM* program) {
    return asm_doubles::Resolve(program);
}

// Shares Resolve with the vertex entry point; the program's type, not the function called, selects
// the real resolver.
uint32_t AsmResolveFragmentSymbols(ASM_PROGRAM* program) {
    return asm_doubles::Resolve(program);
}

// Writes the tokens into the program's contiguous token pool, as the real emission does.
uint32_t AsmEmitD3DTokens(ASM_PROGRAM* program, uint32_t** tokens, uint32_t* byteSize) {
    ++Doubles().emitCalls;
    // Runs before the real emission as well, so a test can inspect or alter the program on either
    // path.
    if (Doubles().beforeEmit)
        Doubles().beforeEmit(program);
    if (Doubles().realEmit)
        return orx_real_AsmEmitD3DTokens(program, tokens, byteSize);
    *tokens = nullptr;
    *byteSize = 0;
    // Each token is a separate pool request, and the result is the pool's base plus a byte count:
    // 3 tokens give 12 bytes. This holds only if the pool was empty before. A failed request
    // returns with a null pointer and size 0.
    for (uint32_t token : Doubles().emitTokens) {
        auto* word = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TOKEN)));
        if (word == nullptr)
            return 0;
        *word = token;
    }
    *tokens = static_cast<uint32_t*>(AsmPoolBase(program, ASM_POOL_TOKEN));
    *byteSize = static_cast<uint32_t>(Doubles().emitTokens.size() * 4);
    program->instructions->tokens = *tokens;
    program->instructions->tokenCount = static_cast<uint32_t>(Doubles().emitTokens.size());
    return 0;
}

void* AsmParserStackAlloc(ASM_PROGRAM* program, size_t bytes) {
    // Recorded before the comparison below, so failStackAt counts from 1: a value of 2 fails the
    // second request, and 0 fails none.
    Doubles().stackBytes.push_back(bytes);
    // The heap refuses the block: the real allocation sees the failure.
    if (Doubles().failStackAt != 0 && Doubles().stackBytes.size() == Doubles().failStackAt)
        PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    return orx_real_AsmParserStackAlloc(program, bytes);
}
