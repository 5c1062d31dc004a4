// Placeholders of the software vertex processor: its stage generators and output ring, until their modules
// exist.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer's draw bodies call, answer their failure (the body then returns 4 before it swaps
//   anything), or decline:
//     SwvpProcessVerticesForHalDraw SwvpProcessIndexedVertices SwcullIndexedTriangles
//   what the draw module's software fallback calls, answers HAL_NOT_AVAILABLE (the fallback then fails with 4
//   before it swaps anything):
//     SwvpProcessVerticesForDraw
//   what the software vertex processor calls, answers null:
//     SwvpCreateFetchGen SwvpCreateOutputGen SwvpFetchCurrentCode SwvpOutputCurrentCode
//   what the software vertex processor calls, do nothing:
//     SwvpDeleteFetchGen SwvpDeleteOutputGen SwvpSetFetchRunState SwvpSetOutputRunState
//   what the software vertex processor calls, answers 0:
//     SwvpGetFetchCode SwvpGetOutputCode SwvpFetchCurrentSize SwvpOutputCurrentSize
#include "UserModeDX/placeholder.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "UserModeDX/swvp/swvp_services.h"

// Not a placeholder: the compile seam looks templates up first and compiles through the compiler
// (SwvpCompileTokens); tests set SwvpCompileSeam.CompileVariant.
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam() {
    return SWVP_COMPILE_SEAM{SwvpFindTemplate, SwvpUseTemplate, SwvpCompileTokens};
}

SWVP_COMPILE_SEAM SwvpCompileSeam = SwvpDefaultCompileSeam();

TAVRUNE_PLACEHOLDER SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT* swvpContext, uint32_t value) {
    NotePlaceholderCall("SwvpCreateFetchGen", {PlaceholderWord(swvpContext), static_cast<uintptr_t>(value)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT* swvpContext, SWVP_PROGRAM* swvpProgram,
                                                         SWVP_PROGRAM_INFO* swvpProgramInfo, uint32_t value) {
    NotePlaceholderCall("SwvpCreateOutputGen", {PlaceholderWord(swvpContext), PlaceholderWord(swvpProgram),
                                                PlaceholderWord(swvpProgramInfo), static_cast<uintptr_t>(value)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER void SwvpDeleteFetchGen(SWVP_FETCH_GEN* swvpFetchGen) {
    NotePlaceholderCall("SwvpDeleteFetchGen", {PlaceholderWord(swvpFetchGen)});
}

TAVRUNE_PLACEHOLDER void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN* swvpOutputGen) {
    NotePlaceholderCall("SwvpDeleteOutputGen", {PlaceholderWord(swvpOutputGen)});
}

TAVRUNE_PLACEHOLDER void SwvpSetFetchRunState(SWVP_FETCH_GEN* swvpFetchGen, SWVP_RUN_STATE* swvpRunState) {
    NotePlaceholderCall("SwvpSetFetchRunState", {PlaceholderWord(swvpFetchGen), PlaceholderWord(swvpRunState)});
}

TAVRUNE_PLACEHOLDER void SwvpSetOutputRunState(SWVP_OUTPUT_GEN* swvpOutputGen, SWVP_RUN_STATE* swvpRunState) {
    NotePlaceholderCall("SwvpSetOutputRunState", {PlaceholderWord(swvpOutputGen), PlaceholderWord(swvpRunState)});
}

TAVRUNE_PLACEHOLDER uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN* swvpFetchGen) {
    NotePlaceholderCall("SwvpGetFetchCode", {PlaceholderWord(swvpFetchGen)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN* swvpOutputGen) {
    NotePlaceholderCall("SwvpGetOutputCode", {PlaceholderWord(swvpOutputGen)});
    return 0;
}

TAVRUNE_PLACEHOLDER const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN* swvpFetchGen) {
    NotePlaceholderCall("SwvpFetchCurrentCode", {PlaceholderWord(swvpFetchGen)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN* swvpFetchGen) {
    NotePlaceholderCall("SwvpFetchCurrentSize", {PlaceholderWord(swvpFetchGen)});
    return 0;
}

TAVRUNE_PLACEHOLDER const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN* swvpOutputGen) {
    NotePlaceholderCall("SwvpOutputCurrentCode", {PlaceholderWord(swvpOutputGen)});
    return nullptr;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN* swvpOutputGen) {
    NotePlaceholderCall("SwvpOutputCurrentSize", {PlaceholderWord(swvpOutputGen)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpProcessVerticesForHalDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwvpProcessVerticesForHalDraw", {PlaceholderWord(hal), PlaceholderWord(record)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpProcessVerticesForDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwvpProcessVerticesForDraw", {PlaceholderWord(hal), PlaceholderWord(record)});
    return HAL_NOT_AVAILABLE;
}

TAVRUNE_PLACEHOLDER uint32_t SwvpProcessIndexedVertices(HAL_CONTEXT* hal, const SWCULL_INDEX_LIST* list,
                                                        const uint16_t* indices, uint32_t indexCount, void* draw,
                                                        SWVP_DRAW_RECORD* record) {
    NotePlaceholderCall("SwvpProcessIndexedVertices",
                        {PlaceholderWord(hal), PlaceholderWord(list), PlaceholderWord(indices),
                         static_cast<uintptr_t>(indexCount), PlaceholderWord(draw), PlaceholderWord(record)});
    return 0;
}

TAVRUNE_PLACEHOLDER uint32_t SwcullIndexedTriangles(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw,
                                                    SWCULL_INDEX_LIST* out) {
    NotePlaceholderCall("SwcullIndexedTriangles",
                        {PlaceholderWord(hal), static_cast<uintptr_t>(primitiveType), PlaceholderWord(draw)});
    if (out)
        *out = SWCULL_INDEX_LIST{};
    return 0;
}
