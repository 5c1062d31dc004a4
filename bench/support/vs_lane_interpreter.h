// The baseline a vertex-program compiler is measured against: an interpreter that decodes the token stream
// once into a flat list of operations (operands resolved to register files, swizzles to component indices,
// loops to jump targets) and then runs each operation on four vertices at a time, one lane per vertex, as the
// generated code does. Decoding is not part of a run. It runs the vs_2_0 and vs_3_0 arithmetic the benchmarks
// use (MOV, ADD, SUB, MAD, MUL, RCP, RSQ, DP3, DP4, MIN, MAX, LIT, M4x4, M4x3, M3x4, M3x3, NRM) and LOOP /
// ENDLOOP with constants read relative to aL, with the arithmetic of the tests' reference interpreter
// (tests/UserModeDX/shader/vs_interpreters.h), which the benchmark checks it against; anything else is
// refused when decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orx_bench {

// Four lanes of a four-component register: value[component][lane].
struct LANE_REGISTER {
    float value[4][4];
};

inline constexpr uint32_t kLaneOutputs = 15; // 0 position, 1 fog, 2 point size, 3 + n colour n, 7 + n texture n

enum : uint8_t { LANE_FILE_TEMP, LANE_FILE_INPUT, LANE_FILE_CONSTANT, LANE_FILE_OUTPUT };

// One decoded source or destination.
struct LANE_OPERAND {
    uint8_t file;       // LANE_FILE_*
    uint8_t negate;     // sources: 1 for a negated source
    uint8_t relative;   // sources: 1 for a constant read at aL + number
    uint8_t mask;       // destinations: the components written
    uint8_t saturate;   // destinations: clamp to [0, 1]
    uint8_t swizzle[4]; // sources: the component each result component reads
    uint32_t number;
};

struct LANE_OPERATION {
    uint32_t opcode;
    uint32_t sources;
    uint32_t target;  // LOOP: the operation after its ENDLOOP; ENDLOOP: the operation after its LOOP
    uint32_t integer; // LOOP: the integer constant that counts it
    LANE_OPERAND destination;
    LANE_OPERAND source[3];
};

struct LANE_PROGRAM {
    std::vector<LANE_OPERATION> operations;
    bool defined[256];          // the program defines this float constant
    float definedValue[256][4]; // and its value
    bool integerDefined[16];    // the program defines this integer constant
    int32_t integers[16][4];    // (count, start, step, unused)
};

// The machine a run works on: inputs, temporaries and outputs four lanes wide, constants shared by the lanes.
struct LANE_MACHINE {
    LANE_REGISTER input[16];
    LANE_REGISTER temp[16];
    LANE_REGISTER output[kLaneOutputs];
    float constant[256][4];
    int32_t integer[16][4];
};

// Decodes a token stream once. False with a message for a stream or an instruction it does not run.
bool DecodeLaneProgram(const uint32_t* tokens, size_t count, LANE_PROGRAM* program, std::string* error);

// Loads the constants: the caller's float and integer constants, with the program's definitions over them.
void LoadLaneConstants(const LANE_PROGRAM& program, const float (*floats)[4], const int32_t (*integers)[4],
                       LANE_MACHINE* machine);

// Runs the program on the four vertices in the machine's input lanes; temporaries start at zero. False when
// a loop would run past a bound (a program error, not a hang).
bool RunLaneProgram(const LANE_PROGRAM& program, LANE_MACHINE* machine);

} // namespace orx_bench
