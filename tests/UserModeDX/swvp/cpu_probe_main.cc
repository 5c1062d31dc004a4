// A program that only runs the CPU probe and prints its class, for processor models on which the test
// programs cannot run (no SSE). It is built from the probe's own sources without any SSE code, with
// small stand-ins for what those sources reach beyond the probe.
#include <cstdio>
#include <cstdlib>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/swvp/swvp_internal.h"

uint32_t SwvpAllocSwitch = 0;
SWVP_COMPILE_SEAM SwvpCompileSeam = {};
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam() {
    return SWVP_COMPILE_SEAM{};
}
void SwvpInitConstTables() {}
void* DrvAlloc(uint32_t size) {
    return std::malloc(size);
}
void DrvFree(void* block) {
    std::free(block);
}

int main() {
    const unsigned result = SwvpDetectCpu();
    std::printf("class %u sse %u sse2 %u\n", result, SwvpCpuInfo.Sse, SwvpCpuInfo.Sse2);
    return 0;
}
