// Two float32 interpreters of straight-line vertex programs, written for the tests independently of the
// code under test: one runs Direct3D 9 vs_1_1/vs_2_0 token streams as the public instruction reference
// describes them (plus the driver's text-program opcodes 0x65 to 0x68 and 0x6B), the other runs the driver's native
// six-word records. Comparing the two on the same inputs checks that an expansion computes what the
// instruction means.
//
// The native side is the adapter model's executor of the native vertex instruction format
// (platform/adapter/native_vs.h, which lists what it assumes of the engine); RunNative runs it on these types.
// The reference reads the w component of the swizzled source of RCP, RSQ, EXP, LOG, EXPP and LOGP: the
// vs_1_x instruction set defines these on w when the source has no replicate swizzle (with one, w is the
// replicated component). POW and SINCOS take their first swizzled component; the test programs give those
// sources replicated swizzles, as Direct3D requires.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orx_test::interp {

using Vec4 = std::array<float, 4>;

// Outputs: 0 position, 1 fog, 2 point size, 3 + n colour n, 7 + n texture coordinate n.
inline constexpr uint32_t kOutputs = 15;
inline constexpr uint32_t kOutPosition = 0, kOutColor0 = 3, kOutTex0 = 7;

struct Outputs {
    Vec4 Value[kOutputs]{};
    uint8_t Mask[kOutputs]{}; // components written
    // The temporaries as the program left them: Direct3D numbering for the reference, native numbering
    // for the records (the scratch file apart). Every temporary starts as (0, 0, 0, 0).
    Vec4 Temp[16]{};
    uint16_t TempRead = 0; // reference only: bit n when an instruction reads temporary n
    // Final form: the output registers and the components written in each.
    Vec4 Register[16]{};
    uint8_t RegisterMask[16]{};
};

struct Inputs {
    Vec4 V[16]{};
    Vec4 C[256]{};
    int32_t I[16][4]{}; // integer constants (count, start, step, unused), before the program's defi
    bool B[16]{};       // boolean constants, before the program's defb
    Vec4 K[256]{};      // final form: the fixed-constant file (file 3)
};

enum class NativeForm { Records, Final };

// Runs a token stream: vs_1_1 straight-line programs, and vs_2_0 programs with their flow control (LOOP,
// REP, BREAK, BREAKC, BREAKP, IF b#, IF p0, IFC, ELSE, CALL, CALLNZ, LABEL, RET), SETP and predicated
// instructions, and constants relative to a0 or aL. False with a message for anything it does not run.
bool RunReference(const std::vector<uint32_t>& tokens, const Inputs& in, Outputs* out, std::string* error);

// Runs `count` records of six words: the translator's records, or the final words of the fixed-up program.
bool RunNative(const void* records, uint32_t count, const Inputs& in, Outputs* out, std::string* error,
               NativeForm form = NativeForm::Records);

// The driver-constant file the native interpreter reads.
Vec4 DriverConstant(uint32_t reg);

} // namespace orx_test::interp
