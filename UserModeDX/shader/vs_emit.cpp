/*
 * Turns decoded shader operands into native vertex instructions. Small helpers build source
 * operands and destination targets, each carrying a register, its selectors or write mask, and
 * marks for fixed registers and driver constants. Emitter::Op merges them into a copy of the
 * current instruction, sets the matching flags in word 3 at the cursor, picks an encoder by source
 * count and then advances the cursor with the opcode. A failure is kept in the emitter, and later
 * calls to Op then do nothing.
 */
#include "UserModeDX/shader/vs_emit.h"

#include <utility>

namespace vs_emit {

namespace {

uint32_t Letter(char c) {
    switch (c) {
        case 'y':
            return 1;
        case 'z':
            return 2;
        case 'w':
            return 3;
        default:
            return 0;
    }
}

// Selector positions named by letters; the last letter repeats.
void Positions(const char* letters, uint32_t (&out)[4]) {
    // "xz" gives 0, 2, 2, 2 and "y" gives 1, 1, 1, 1; null letters give position 0 throughout.
    uint32_t last = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        if (letters != nullptr && letters[0] != '\0') {
            last = Letter(letters[0]);
            ++letters;
        }
        out[c] = last;
    }
}

SHADER_SRC_DECODED Plain(uint32_t type, uint32_t reg, const char* letters) {
    SHADER_SRC_DECODED s{};
    s.Type = type;
    s.Register = reg;
    uint32_t pos[4];
    Positions(letters, pos);
    for (uint32_t c = 0; c < 4; ++c)
        s.Select[c] = pos[c];
    return s;
}

} // namespace

SHADER_SRC_DECODED Swizzled(const SHADER_SRC_DECODED& src, const char* letters) {
    SHADER_SRC_DECODED out = src;
    uint32_t pos[4];
    Positions(letters, pos);
    // The letters select from the source's existing swizzle, not from the register. If the source
    // selects 3, 2, 1, 0, the letter y picks entry 1, so component 2 is read everywhere.
    for (uint32_t c = 0; c < 4; ++c)
        out.Select[c] = src.Select[pos[c]] & 3;
    return out;
}

SHADER_SRC_DECODED Replicated(const SHADER_SRC_DECODED& src, uint32_t c) {
    SHADER_SRC_DECODED out = src;
    for (uint32_t k = 0; k < 4; ++k)
        out.Select[k] = src.Select[c & 3] & 3;
    return out;
}

bool PlainModifier(const SHADER_SRC_DECODED& src) {
    return src.Modifier == kModNone || src.Modifier == kModNeg;
}

// Flips the sign only where the modifier is none or negate. For other modifiers it returns false
// and leaves out untouched, so the result must be checked first.
bool Negated(const SHADER_SRC_DECODED& src, SHADER_SRC_DECODED* out) {
    if (!PlainModifier(src))
        return false;
    *out = src;
    out->Modifier = src.Modifier == kModNeg ? kModNone : kModNeg;
    return true;
}

Operand From(const SHADER_SRC_DECODED& src) {
    return Operand{src, false, false};
}

// Differs from Temp by the Fixed mark, which Op turns into a fix bit for the source's final
// position.
Operand Scratch(const char* letters) {
    return Operand{Plain(D3DSPR_TEMP, VS_SCRATCH_TEMP, letters), true, false};
}

Operand Temp(uint32_t reg, const char* letters) {
    return Operand{Plain(D3DSPR_TEMP, reg, letters), false, false};
}

Operand AppConst(uint32_t reg, const char* letters) {
    return Operand{Plain(D3DSPR_CONST, reg, letters), false, false};
}

// Has the same register type as AppConst; only the Driver mark tells the two apart.
Operand DriverConst(uint32_t reg, const char* letters) {
    return Operand{Plain(D3DSPR_CONST, reg, letters), false, true};
}

Target ScratchDst(uint32_t mask) {
    Target t{};
    t.Dst.Type = D3DSPR_TEMP;
    t.Dst.Register = VS_SCRATCH_TEMP;
    t.Dst.WriteMask = mask & 0xF;
    t.Fixed = true;
    return t;
}

Target Dest(const SHADER_DST_DECODED& dst, uint32_t mask) {
    Target t{};
    t.Dst = dst;
    t.Dst.WriteMask = mask & 0xF;
    return t;
}

Target TempDst(uint32_t reg, uint32_t mask) {
    Target t{};
    t.Dst.Type = D3DSPR_TEMP;
    t.Dst.Register = reg;
    t.Dst.WriteMask = mask & 0xF;
    return t;
}

bool SameRegister(const SHADER_DST_DECODED& d, const SHADER_SRC_DECODED& s) {
    return d.Type == s.Type && d.Register == s.Register;
}

// For count 2 the destination and sources 0 and 1 must all be present.
bool Complete(const SHADER_INSN_DECODED* insn, uint32_t count) {
    uint32_t need = SHADER_HAS_DST;
    for (uint32_t i = 0; i < count; ++i)
        need |= SHADER_HAS_SRC0 << i;
    return (insn->Present & need) == need;
}

// Mask 0xC gives 2. An empty mask gives 0, which cannot be told from a mask that starts at x.
uint32_t FirstComponent(uint32_t mask) {
    for (uint32_t c = 0; c < 4; ++c)
        if ((mask & (1u << c)) != 0)
            return c;
    return 0;
}

void Emitter::Op(uint32_t nativeOpcode, const Target& dst, std::initializer_list<Operand> sources, uint32_t fourth) {
    if (!ok_)
        return;
    Operand s[3];
    uint32_t n = 0;
    for (const Operand& o : sources) {
        if (n == 3) {
            ok_ = false;
            return;
        }
        s[n++] = o;
    }
    // Two-source opcodes in this range are encoded with their sources exchanged. The swap comes
    // before the flags are gathered, so the Fixed and Driver marks move with their operand.
    if (n == 2 && nativeOpcode >= NVS_MIN && nativeOpcode <= NVS_SGE)
        std::swap(s[0], s[1]);
    // Only sources 0 and 1 have a driver-constant flag.
    if (n == 3 && s[2].Driver) {
        ok_ = false;
        return;
    }
    // Work on a copy, so that several native instructions can be emitted from one decoded
    // instruction. Unused sources are cleared to keep the original operands from reaching the
    // encoder.
    SHADER_INSN_DECODED local = *insn_;
    local.Dst = dst.Dst;
    local.Present = SHADER_HAS_DST;
    for (uint32_t i = 0; i < 4; ++i)
        local.Src[i] = i < n ? s[i].Src : SHADER_SRC_DECODED{};
    for (uint32_t i = 0; i < n; ++i)
        local.Present |= SHADER_HAS_SRC0 << i;

    uint32_t w3 = fourth;
    if (dst.Fixed)
        w3 |= NVS_FIX_DST;
    for (uint32_t i = 0; i < n; ++i)
        if (s[i].Fixed)
            w3 |= NVS_FIX_SRC0 << i;
    if (n >= 1 && s[0].Driver)
        w3 |= NVS_DRIVER_CONST_SRC0;
    if (n >= 2 && s[1].Driver)
        w3 |= NVS_DRIVER_CONST_SRC1;
    (*cursor_)->Word[3] |= w3;

    uint32_t encoded = 0;
    if (n <= 1)
        encoded = EncodeOneSource(context_, &local, cursor_);
    else if (n == 2)
        encoded = EncodeTwoSource(context_, &local, cursor_);
    else
        encoded = EncodeThreeSource(context_, &local, cursor_);
    if (encoded == 0) {
        ok_ = false;
        return;
    }
    AdvanceNativeCursor(&local, cursor_, nativeOpcode);
    // This flag is set after the advance, so it goes into the word group that the cursor points to
    // by then.
    if (nativeOpcode == NVS_MUL)
        (*cursor_)->Word[3] |= NVS_AFTER_MUL;
    // Dot products written to output colors 0 and 1 are recorded in the compile state: register 0
    // sets bit 15 of EarlyOutputs, register 1 bit 16.
    if ((nativeOpcode == NVS_DP3 || nativeOpcode == NVS_DP4) && dst.Dst.Type == D3DSPR_ATTROUT &&
        dst.Dst.Register < 2) {
        VS_COMPILE_STATE* state = StateOf(insn_);
        state->WrittenOutputs |= dst.Dst.Register == 0 ? VSW_DOT_COLOR0 : VSW_DOT_COLOR1;
        state->EarlyOutputs |= dst.Dst.Register == 0 ? 0x8000u : 0x10000u;
    }
}

} // namespace vs_emit
