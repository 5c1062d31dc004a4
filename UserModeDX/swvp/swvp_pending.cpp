// What the software vertex processor reaches of its own later modules, before they exist. Everything
// here answers "not supported" (or does nothing) and leaves this file when the real module arrives.
//
//   template steps of SwvpInitialize (CRC table, kernel patching, constant vectors): nothing to do
//   template look-up: finds nothing (-1); taking a template: 4
//   compile step: 4 (tests set SwvpCompileSeam.CompileVariant)
//   stage generators, weak so that a test double or the real module takes their place:
//     SwvpCreateFetchGen, SwvpCreateOutputGen: null (the creation then fails with 4)
//     SwvpDeleteFetchGen, SwvpDeleteOutputGen, SwvpSetFetchRunState, SwvpSetOutputRunState: nothing
//     SwvpGetFetchCode, SwvpGetOutputCode: 0; the current-code accessors: null and 0
#include "UserModeDX/swvp/swvp_internal.h"

namespace {

int32_t FindNoTemplate(uint32_t, const uint32_t*, uint32_t* codeSize, uint32_t) {
    if (codeSize)
        *codeSize = 0;
    return -1;
}

SWVP_RESULT UseNoTemplate(int32_t, SWVP_PROGRAM*, uint32_t) {
    return SWVP_FAILURE;
}

uint32_t CompileNothing(const uint32_t*, uint32_t, SWVP_PROGRAM*, uint32_t, SWVP_CODE_BUFFER*) {
    return SWVP_FAILURE;
}

} // namespace

void SwvpInitConstTables() {}

SWVP_COMPILE_SEAM SwvpDefaultCompileSeam() {
    return SWVP_COMPILE_SEAM{FindNoTemplate, UseNoTemplate, CompileNothing};
}

SWVP_COMPILE_SEAM SwvpCompileSeam = SwvpDefaultCompileSeam();

__attribute__((weak)) SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT*, uint32_t) {
    return nullptr;
}
__attribute__((weak)) SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT*, SWVP_PROGRAM*, SWVP_PROGRAM_INFO*, uint32_t) {
    return nullptr;
}
__attribute__((weak)) void SwvpDeleteFetchGen(SWVP_FETCH_GEN*) {}
__attribute__((weak)) void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN*) {}
__attribute__((weak)) void SwvpSetFetchRunState(SWVP_FETCH_GEN*, SWVP_RUN_STATE*) {}
__attribute__((weak)) void SwvpSetOutputRunState(SWVP_OUTPUT_GEN*, SWVP_RUN_STATE*) {}
__attribute__((weak)) uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN*) {
    return 0;
}
__attribute__((weak)) uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN*) {
    return 0;
}
__attribute__((weak)) const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN*) {
    return nullptr;
}
__attribute__((weak)) uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN*) {
    return 0;
}
__attribute__((weak)) const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN*) {
    return nullptr;
}
__attribute__((weak)) uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN*) {
    return 0;
}
