// What the device layer calls in the fixed-function emulation: the render states of the fixed-function
// vertex pipeline, kept in the device's FFVS_STATE with their change bits.
#pragma once

#include <cstdint>

struct LH_DEVICE;

// Keeps the fixed-function vertex render states the device's render-state handler has no case for (48, 137,
// 139 to 143, 145 to 148, 151, 152, 157 to 160, 167 and 170; 140 also marks 46, 152 also marks 57); ignores
// the rest (placeholder in ffpipe/pending.cpp until the module is built).
void SetFixedVertexRenderState(LH_DEVICE* device, uint32_t state, uint32_t value);
