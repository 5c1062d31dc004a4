// Recording doubles of the shader side's neighbours: the 3D engine slots of later modules, the software
// vertex processor and the declaration builders.
#pragma once

#include <cstdint>
#include <vector>

#include "UserModeDX/shader/shader_entry.h"

namespace orx_test::doubles {

struct CpuCompile {
    uint32_t mask;
    std::vector<uint32_t> tokens;
};

struct LayoutCall {
    VS_OBJECT_ENTRY* Shader;
    SWVP_PROGRAM_INFO* Info;
    SWVP_OUTPUT_FORMAT* Format;
};

struct State {
    std::vector<int> slotCalls;       // slot numbers in call order
    std::vector<int32_t> slotHandles; // the handle of each call (first word of the arguments)
    uint32_t finalizeResult = 1;
    uint32_t slot11Result = 0;
    uint32_t slot15Result = 0;
    std::vector<LayoutCall> layoutRequests; // slot 33
    // software vertex processor
    std::vector<CpuCompile> cpuCompiles;
    uint32_t codeSizes[3] = {100, 50, 60};
    uint32_t createProgramResult = 0;
    uint32_t createContextResult = 0;
    uint32_t programInfoResult = 0;
    uint32_t applyConstantCalls = 0;
    uint32_t setOutputFormatCalls = 0;
    std::vector<int32_t> releasedPrograms;
    SWVP_CONST_DEFS defs{};
    // declarations
    uint32_t declSlotResult = 0;
    uint32_t buildResult = 0;
    uint32_t buildCalls = 0;
};

State& S();
void Reset();
void InstallRecordingSlots(CONTEXT_3D_OPS* row);
int LiveCpuPrograms();
bool SlotCalled(int slot);

} // namespace orx_test::doubles
