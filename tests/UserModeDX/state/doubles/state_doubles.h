// What the render-state program's doubles record and answer.
#pragma once

#include <cstdint>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit_internal.h"

namespace orx_test {
struct StateDoubles {
    std::vector<CONTEXT_3D*> realContexts; // Context3DState answers their own record
    std::vector<uint32_t> marks;           // ids MarkStateDirty was given, in order
    uint32_t pixelShaderFlags = 0;         // bit 0 writes depth, bit 1 discards
    std::vector<uint32_t> variantFieldWords;
};
StateDoubles& Doubles();
} // namespace orx_test
