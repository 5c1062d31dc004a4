// What the device layer and the 3D render state call in the fixed-function emulation: the render states of the
// fixed-function vertex pipeline, kept in the device's FFVS_STATE with their change bits, and the native
// fixed-function pixel program generator.
#pragma once

#include <cstdint>

struct LH_DEVICE;

// Keeps the fixed-function vertex render states the device's render-state handler has no case for (48, 137,
// 139 to 143, 145 to 148, 151, 152, 157 to 160, 167 and 170; 140 also marks 46, 152 also marks 57); ignores
// the rest (placeholder in ffpipe/pending.cpp until the module is built).
void SetFixedVertexRenderState(LH_DEVICE* device, uint32_t state, uint32_t value);

struct CONTEXT_3D;
struct FFPS_RECORD;

// Generates the native fixed-function pixel program of the context's texture-stage state into the program
// object the binder pointed the context's FFPS_RECORD at (instruction list, phase words, fetch words,
// program-complete byte). 0, or 4 when the program does not fit its bounds (instruction list, fetch array,
// bump-stage list, temporaries, register numbers) or the record is not set up; the binder then fails the link.
uint32_t GenerateFixedPixelProgram(CONTEXT_3D* context);
// Appends the closing output move to the record's program, sets bit 4 of phase word 0 and marks the program
// complete. halfTemporaries (half the pixel temporary count) does not enter the record.
void EmitFixedPixelProgramEnd(CONTEXT_3D* context, FFPS_RECORD* record, uint32_t halfTemporaries);
