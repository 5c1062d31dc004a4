// Doubles of the stage routines the fixed-function pixel program frame calls, and of the pixel constant
// allocator. Each records its call; the drivers, encoders and sequences append one marked record per call
// (opcode 29, word 3 FFPS_MARK | routine << 16 | first argument << 8 | second argument), so a test sees where
// the frame called them among its own records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/ffpipe/ffps_generator.h"

namespace orx_test {

inline constexpr uint32_t FFPS_MARK = 0xD5000000;

enum FfPsRoutine : uint32_t {
    ROUTINE_BY_TABLE = 1,
    ROUTINE_BUMP_PAIR = 2,
    ROUTINE_BUMP_GENERAL = 3,
    ROUTINE_BORDER = 4,
    ROUTINE_BEGIN_GENERAL = 5,
    ROUTINE_BEGIN_PAIRED = 6,
    ROUTINE_SINGLE = 7,
    ROUTINE_PAIRED = 8,
};

struct FfPsCall {
    std::string name;
    std::vector<int64_t> args;
};

struct FfPsDoubles {
    std::vector<FfPsCall> calls;
    std::vector<FFPS_ARGUMENT_FETCH> fetchAtByTable; // the argument-fetch operation at each by-table call
    uint32_t nextSlot = 20;                          // AllocFfPsConstSlot hands out 20, 21, 22, ...
    bool noSlots = false;                            // ... or all ones
    uint32_t temporaryAnswer = 5;                    // AllocFfPsTemp
    uint32_t components[FFPS_STAGES] = {2, 2, 2, 2, 2, 2, 2, 2};
    uint32_t transformSeen[FFPS_STAGES] = {}; // the stage's TEXTURETRANSFORMFLAGS at the count's call
    uint32_t readsTexture = 0;                // bit n: stage n reads its texture
    uint32_t forms[FFPS_STAGES] = {};         // SelectStageFormBump
    uint32_t marksPerCall = 1;
    uint32_t currentAfterByTable = 0; // CURRENT state a by-table call leaves, when not 0
    std::function<void(CONTEXT_3D*, uint32_t)> onSingle;
    bool borderSetsDone = false; // EmitBorderColorEmulation marks the stage's border done
    // Whole-program tests: the doubles of real routines pass on to them, and a constant index keeps its slot.
    bool real = false;
    std::map<uint32_t, uint32_t> slotOfIndex;
    std::vector<uint32_t> temporariesHanded; // what the real AllocFfPsTemp answered
};

FfPsDoubles& FfDoubles();
// The marked record of a routine with its first two arguments.
NATIVE_PS_INSTR FfPsMark(uint32_t routine, uint32_t first, uint32_t second);
bool IsFfPsMark(const NATIVE_PS_INSTR& instr, uint32_t routine, uint32_t first, uint32_t second);
uint32_t CallCount(const std::string& name);

} // namespace orx_test
