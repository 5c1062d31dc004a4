// An interpreter of native pixel instructions for the opcodes whose arithmetic is defined: move, multiply-add,
// add, multiply, linear interpolation, three- and four-component dot products, two-component dot product plus
// add, compare-select, logarithm, exponent, reciprocal, reciprocal square root and fraction (0-5, 7, 11, 12,
// 16-20), with source modifiers, swizzles, the source-doubling group, result scale, saturate and write masks.
// Everything is one float domain: the format fields are not modelled. Channels are native (0 z, 1 y, 2 x, 3 w).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "UserModeDX/shader/ps_native.h"

namespace orx_test {

struct NativePsState {
    float input[8][4] = {};
    float texture[8][4] = {}; // sampled values of t0-t7 (codes 0x20-0x27)
    float temp[16][4] = {};
    float constant[64][4] = {};
    float output[4][4] = {};
};

// Runs the instructions in order. False at the first instruction outside the model (an opcode without defined
// arithmetic, a source or destination register the model has no value for); *failedAt then names it.
bool RunNativePs(std::span<const NATIVE_PS_INSTR> program, NativePsState* state, size_t* failedAt = nullptr);

} // namespace orx_test
