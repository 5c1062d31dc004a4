// The executor of the native vertex instruction format: the vertex engine of the adapter model runs the program
// words the drivers load at 0x1000 through it, and the tests run the records the user-mode driver's translator
// and fix-up build. Everything is float32.
//
// The instruction word (two 32-bit words, low first): destination register (bits 0-3), write mask (4-7: x, y,
// z, w), output register (8), upper half (10), saturate (11), relative selector of the constant operand (12-14),
// constant group (15-18), operand C swizzle code (19-21), negate (22), register (23-26), file (27-28); operand B
// swizzle byte (29-36), negate (37), register (38-41), file (42-43); operand A swizzle byte (44-51), negate (52),
// register (53-56), file (57-58); opcode (59-63). Files: 0 inputs, 1 temporaries, 2 shader constants, 3 the
// fixed constants.
//
// Readings where the format leaves an operation's arithmetic open (Direct3D 9's meaning of the named operation):
//  - named opcodes keep their Direct3D meaning (log is log2|x|, rsq is 1/sqrt|x|, and so on);
//  - opcodes 6 to 9 (min, max, slt, sge) read sources 1 and 0 in that order: op(source 1, source 0);
//  - opcode 26 (address load) rounds to nearest, halves up (floor(x + 0.5)): the driver loads a floored
//    address (vs_1_x `mov a0`, ARL) as x - 0.5 and relies on the load's rounding to make the floor, which is
//    exact for every x only when halves go up (with halves to even, 3.0 - 0.5 would load 2);
//  - opcode 27 (fraction) writes only x and y; a z or w it is asked to write becomes NaN;
//  - opcodes 29 and 30 (sine, cosine) take the first selected component;
//  - the scalar operations 10 to 13 (log, exp, rcp, rsq) are given a source whose four selectors name one
//    component, so that it does not matter which selector the engine reads; a record with any other
//    swizzle there is an error;
//  - flow records (opcodes 24 and 25) are not run in the record form.
// The record form (Form::Records, the translator's six-word records) further reads: a fixed register of a record
// (fourth word bits 0 to 3) lives in the scratch file, apart from the program's temporaries; a constant marked as
// the driver's (fourth word bits 4 and 14) is read from the driver-constant file (DriverConstant); outputs are
// named by the record's flag words (Outputs::Value).
// The final form (Form::Final, the words the engine runs) reads:
//  - temporaries are one file, constants are file 2 (Inputs::C) and file 3 (the fixed constants, Inputs::K);
//  - an output destination names output register n (Outputs::Register); bit 10 puts the written x and y into
//    z and w of the register (a z or w written with bit 10 is an error);
//  - opcode 28 (position output) computes A * B + C in x, y and z, and takes B's w into w: the position block
//    gives B as the viewport scale over w with 1/w in its w, so the rasteriser receives 1/w beside the position
//    (kPositionOutputW);
//  - reciprocal (12) reads the w of its swizzled source whatever the swizzle, and ignores the saturate bit;
//  - min, max, slt and sge keep the record form's order op(source 1, source 0);
//  - flow records run: a flow record (24) whose bits 0-15 are non-zero jumps forward to the index in bits 16-24,
//    one whose bits are 0 does nothing; a loop start (25) runs the records after it up to and including the one
//    its bits 24-31 and second-word bit 0 name, byte 1 + 1 times, with the loop counter aL starting at byte 0 and
//    stepping by byte 2 (signed), as Direct3D 9's loop and rep do; a constant read with relative mode 1 reads
//    c[aL + n] of the innermost loop. Loops nest four deep. Calls and returns (bit 25 of a branching flow record),
//    branches backwards or out of the running loop, a counter-relative read outside a loop and a run of more than
//    65536 records are refused.
// Both forms read the w component of the swizzled source of RCP, RSQ, EXP and LOG: the vs_1_x instruction set
// defines these on w when the source has no replicate swizzle (with one, w is the replicated component).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plat::adapter::nvs {

using Vec4 = std::array<float, 4>;

// Outputs of the record form: 0 position, 1 fog, 2 point size, 3 + n colour n, 7 + n texture coordinate n.
inline constexpr uint32_t kOutputs = 15;
inline constexpr uint32_t kOutPosition = 0, kOutColor0 = 3, kOutTex0 = 7;
inline constexpr uint32_t kRegisters = 16;
// What the position output writes into w: operand B's w (see above).
inline constexpr bool kPositionOutputW = true;

struct Inputs {
    Vec4 V[16]{};
    Vec4 C[256]{};
    Vec4 K[256]{}; // final form: the fixed-constant file (file 3)
};

struct Outputs {
    Vec4 Value[kOutputs]{};
    uint8_t Mask[kOutputs]{}; // components written
    // The temporaries as the program left them (the record form's scratch file apart). Every temporary starts as
    // (0, 0, 0, 0).
    Vec4 Temp[16]{};
    // Final form: the output registers and the components written in each.
    Vec4 Register[kRegisters]{};
    uint8_t RegisterMask[kRegisters]{};
};

enum class Form { Records, Final };

// Runs `count` instructions of `strideWords` words each (6 for the records, 2 for the words the engine loads).
// False with a message for an instruction it does not run (its index in *failedAt when given).
bool Run(const void* records, uint32_t count, uint32_t strideWords, const Inputs& in, Outputs* out, std::string* error,
         Form form, uint32_t* failedAt = nullptr);

// The driver-constant file of the record form.
Vec4 DriverConstant(uint32_t reg);

} // namespace plat::adapter::nvs
