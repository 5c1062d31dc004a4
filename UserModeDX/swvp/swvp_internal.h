// Internal steps of the software vertex processor shared by its modules and reachable from tests:
// initialisation steps, the constant store and run-state builders, the stage-generator interface, the
// template and compile seam, and a reset of the process-wide state.
#pragma once

#include <cstdint>

#include "UserModeDX/swvp/swvp.h"

struct SWVP_CODE_BUFFER;

// ---- initialisation steps of SwvpInitialize
// Probe, internal-opcode switch on, compiler options all ones.
void SwvpInitCpu();
// Template steps: CRC table, kernel addresses patched into the templates, published constant vectors.
void SwvpInitConstTables();

// ---- CPU probe: 0 unusable, 1 SSE, 2 SSE2; fills SwvpCpuInfo.
uint32_t SwvpDetectCpu();

// ---- records built by SwvpCreateProgram
// Creates the context's constant store when it has none. 0, or 4.
SWVP_RESULT SwvpCreateConstStore(SWVP_CONTEXT* context);
// Allocates the program's run state. 0, or 4.
SWVP_RESULT SwvpCreateRunState(SWVP_PROGRAM* program);
// Allocates and zeroes a program record with its info record. 0, or 3.
SWVP_RESULT SwvpAllocateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program);
void SwvpReleaseArena();
// Sets the arena up on the first call of the process; false when its chunk cannot be allocated.
bool SwvpSetUpArenaOnce();

// ---- stage generators (built by their own module; placeholders until then)
SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT* context, uint32_t variant);
SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT* context, SWVP_PROGRAM* program, SWVP_PROGRAM_INFO* info,
                                     uint32_t variant);
void SwvpDeleteFetchGen(SWVP_FETCH_GEN* generator);
void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN* generator);
void SwvpSetFetchRunState(SWVP_FETCH_GEN* generator, SWVP_RUN_STATE* runState);
void SwvpSetOutputRunState(SWVP_OUTPUT_GEN* generator, SWVP_RUN_STATE* runState);
// 1 when the current code and size are valid, 0 when there is nothing to do or generation failed.
uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN* generator);
uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN* generator);
const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN* generator);
uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN* generator);
const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN* generator);
uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN* generator);

// ---- template look-up and compilation, reached through one seam
struct SWVP_COMPILE_SEAM {
    // Template index for the token stream and variant, or -1; fills the template's code size.
    int32_t (*FindTemplate)(uint32_t byteLength, const uint32_t* tokens, uint32_t* codeSize, uint32_t variant);
    // Takes a found template into the program for variant `variant` (code copy, patches, masks, info,
    // stage generators). 0, or 4.
    SWVP_RESULT (*UseTemplate)(int32_t index, SWVP_PROGRAM* program, uint32_t variant);
    // Compiles one variant into `code` (finalised on success) and fills the program's info record.
    // 1 on success, anything else is a failure.
    uint32_t (*CompileVariant)(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                               SWVP_CODE_BUFFER* code);
};
extern SWVP_COMPILE_SEAM SwvpCompileSeam;
// The seam as the module starts with it.
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam();

// ---- process-wide reset (CPU record, switch, arena, offset table, options, seam)
void SwvpResetProcessState();
