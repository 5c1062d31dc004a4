// The pixel programs of the engine's 3D copy forms: Direct3D 9 ps_2_0 token streams kept under the index by
// which the 3D blit compiles them once. Internal to the resource engine.
#pragma once

#include <cstdint>

struct BLT3D_PROGRAM {
    uint32_t Index;         // the pixel-program id of the 3D blit
    const uint32_t* Tokens; // version token first, end token last
    uint32_t Bytes;         // length of the stream in bytes
};

// The program kept under an index, or null for an index without a token program.
const BLT3D_PROGRAM* FindBlt3DProgram(uint32_t index);
// Every token program, in index order (programs kept under two indices appear under both).
const BLT3D_PROGRAM* Blt3DPrograms(uint32_t* count);
