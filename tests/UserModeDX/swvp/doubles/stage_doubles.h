// Doubles of the stage generators and of the compile step: hand-written machine code through the encoder.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "UserModeDX/swvp/swvp_internal.h"

namespace swvp_doubles {

struct StageControl {
    bool useReal = false; // forward every stage call to the real generators (set before the program exists)
    bool failCreateFetch = false;
    bool throwCreateOutput = false;
    bool failFetchCode = false;
    bool failOutputCode = false;
    uint32_t outputCodeSize = 0; // pad the output code with bytes after its RET up to this size (0: none)
    uint32_t fetchCalls = 0;     // calls of the fetch helper from generated code
    uint32_t outputCalls = 0;
    uint32_t fetchCodeRequests = 0;
    uint32_t generatorsLive = 0;
};
StageControl& Stages();

enum class Body { Transform, DirtyFpu, Empty };

struct CompileControl {
    Body body = Body::Transform;
    int failVariant = -1;     // return 4 on this variant
    int throwVariant = -1;    // throw on this variant
    int overflowVariant = -1; // leave the code buffer overflowed (as after a failed growth) and report success
    uint32_t padding = 0;     // NOPs in the body
    uint32_t calls[3] = {0, 0, 0};
    uint32_t switchSeen = 0xFFFFFFFF;
};
CompileControl& Compiles();

// Installs the compile double into the seam and clears both controls.
void Install();

// The x87 control word the DirtyFpu body loads.
inline constexpr uint16_t kDirtyControlWord = 0x0C7F;

} // namespace swvp_doubles
