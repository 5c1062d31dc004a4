// Building blocks of the vertex translators that write more than one record: operands made up by the
// translator (the scratch temporary, driver constants, the shader's own registers), swizzles composed on top
// of a source's own, and one-record emission through the operand encoders with every result checked.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "UserModeDX/shader/vs_compiler.h"

namespace vs_emit {

inline constexpr uint32_t kModNone = 0;
inline constexpr uint32_t kModNeg = D3DSPSM_NEG >> D3DSP_SRCMOD_SHIFT;
inline constexpr uint32_t kModNot = D3DSPSM_NOT >> D3DSP_SRCMOD_SHIFT;

inline VS_COMPILE_STATE* StateOf(SHADER_INSN_DECODED* insn) {
    return static_cast<VS_COMPILE_STATE*>(insn->CompileState);
}

// A source operand of an emitted record: fixed (the register number is used as is, the scratch temporary)
// and driver (a constant of the driver's block rather than the application's).
struct Operand {
    SHADER_SRC_DECODED Src;
    bool Fixed = false;
    bool Driver = false;
};

struct Target {
    SHADER_DST_DECODED Dst;
    bool Fixed = false;
};

// Selectors from letters ("xyzw", one to four, the last repeats) applied on top of the source's own swizzle.
SHADER_SRC_DECODED Swizzled(const SHADER_SRC_DECODED& src, const char* letters);
// Every component reads component `c` of the source as it is swizzled.
SHADER_SRC_DECODED Replicated(const SHADER_SRC_DECODED& src, uint32_t c);
// Toggles negation. False for a modifier the engine cannot encode (anything but none and NEG).
bool Negated(const SHADER_SRC_DECODED& src, SHADER_SRC_DECODED* out);
// Modifier the engine can encode (none or NEG).
bool PlainModifier(const SHADER_SRC_DECODED& src);

Operand From(const SHADER_SRC_DECODED& src);
Operand Scratch(const char* letters);
Operand Temp(uint32_t reg, const char* letters);        // a shader temporary, through the map
Operand AppConst(uint32_t reg, const char* letters);    // the shader's own constant
Operand DriverConst(uint32_t reg, const char* letters); // a constant of the driver's block
Target ScratchDst(uint32_t mask);
Target Dest(const SHADER_DST_DECODED& dst, uint32_t mask); // the instruction's destination, another mask
Target TempDst(uint32_t reg, uint32_t mask);               // a shader temporary, through the map

bool SameRegister(const SHADER_DST_DECODED& d, const SHADER_SRC_DECODED& s);
// The instruction has its destination and sources 0 to count - 1 (a vs_2_0 length field may give fewer).
bool Complete(const SHADER_INSN_DECODED* insn, uint32_t count);
uint32_t FirstComponent(uint32_t mask);

// Writes records for one instruction. Each Op encodes one record at the cursor from a copy of the decoded
// instruction; the first failure is remembered and later Ops do nothing, so a translator returns Ok().
class Emitter {
public:
    Emitter(CONTEXT_3D* context, SHADER_INSN_DECODED* insn, NATIVE_VS_INSTR** cursor)
        : context_(context), insn_(insn), cursor_(cursor) {}
    // One record of the native opcode. Sources are given in Direct3D order; for opcodes 6 to 9 they are
    // exchanged as the engine reads them. `fourth` adds fourth-word bits (sequence flags).
    void Op(uint32_t nativeOpcode, const Target& dst, std::initializer_list<Operand> sources, uint32_t fourth = 0);
    void Fail() { ok_ = false; }
    bool Ok() const { return ok_; }
    uint32_t Result() const { return ok_ ? 1 : 0; }

private:
    CONTEXT_3D* context_;
    SHADER_INSN_DECODED* insn_;
    NATIVE_VS_INSTR** cursor_;
    bool ok_ = true;
};

} // namespace vs_emit
