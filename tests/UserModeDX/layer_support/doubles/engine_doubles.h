// Recording doubles of the row slots the engine operations call (set and delete the pixel shader, delete the
// vertex shader and declarations, emit sync) and of the shader module's InitVertexVariantList, with settable
// answers. Every call is logged with its handle or kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"

namespace orx_test {

struct EngineDoubles {
    std::vector<std::string> log; // "SetPixelShader 0", "DeletePixelShader -3", "EmitSync 2", ...
    uint32_t setPixelShaderResult = 0;
    uint32_t initVariantListResult = 1;
    uint32_t initEngineRegisters = 0; // calls of the adapter's engine-register initialisation
};

EngineDoubles& EngDoubles();
void ResetEngineDoubles();
// Writes the recording slots into a row: 19, 21, 22, 23 and 28.
void InstallEngineRowDoubles(CONTEXT_3D_OPS* row);
// Points the runtime adapter table's engine-register initialisation at a counting double.
void InstallEngineRegisterInitDouble();

} // namespace orx_test
