// The fixed-function pixel programs as the pixel-program binder and the constant loader reach them. The
// fixed-function emulation generates them and registers this row when the driver is loaded, so that the shader
// layer names none of its functions. Before a row is registered the generators refuse (4), the closing move does
// nothing and every driver constant reads as zero.
#pragma once

#include <cstdint>

struct CONTEXT_3D;
struct FFPS_RECORD;

struct FIXED_PIXEL_PROGRAM_ROW {
    // Generates the native program of the context's texture-stage state into the program object the binder
    // pointed the context's FFPS_RECORD at: 0, or 4 when it does not fit its bounds or the record is not set up.
    uint32_t (*GenerateFixedPixelProgram)(CONTEXT_3D* context);
    // Appends the closing output move to the record's program and marks the program complete.
    void (*EmitFixedPixelProgramEnd)(CONTEXT_3D* context, FFPS_RECORD* record, uint32_t halfTemporaries);
    // Builds the ps_2_0 token form of the texture stages, creates it as pixel-shader handle 0 and binds it: the
    // binding's result, 3 when a buffer cannot be allocated, 4 when the program does not fit or cannot be made.
    uint32_t (*BuildFixedPixelShader)(CONTEXT_3D* context);
    // Driver constant `kind` (c0 to c34) of that program as four floats: 0, or 1 above 34.
    uint32_t (*GetFixedPixelShaderConstant)(CONTEXT_3D* context, uint32_t kind, float* out);
};

// Keeps the row (the last one registered counts); false, the row before kept, for a null row or one with an
// empty slot. The row describes code, not state: the process reset leaves it.
bool RegisterFixedPixelProgramRow(const FIXED_PIXEL_PROGRAM_ROW* row);
// The registered row; before one is registered, the refusing row described above.
const FIXED_PIXEL_PROGRAM_ROW& FixedPixelPrograms();
