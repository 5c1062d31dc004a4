// Colour blending inside a pixel program, for the epilogue: the blend-control field the load programs, and
// the arithmetic of the Direct3D 9 blend equation
//     result = saturate(src * srcFactor OP dst * dstFactor)
// written as native instructions at the epilogue cursor. The source colour is the program's result in t0;
// the destination colour is the render target's colour (input 3), its linear form in t4 after an sRGB
// conversion, or t3 after the A1R5G5B5 conversion. The arithmetic uses t5 (the SRCALPHASAT factor) and t6
// (the destination term) as scratch registers; the result is left in t0, saturated.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Direct3D blend factors and operations.
enum : uint32_t {
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRCCOLOR = 3,
    BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6,
    BLEND_DESTALPHA = 7,
    BLEND_INVDESTALPHA = 8,
    BLEND_DESTCOLOR = 9,
    BLEND_INVDESTCOLOR = 10,
    BLEND_SRCALPHASAT = 11,
    BLEND_BOTHSRCALPHA = 12,
    BLEND_BOTHINVSRCALPHA = 13,
    BLEND_BLENDFACTOR = 14,
    BLEND_INVBLENDFACTOR = 15,
};
enum : uint32_t { BLENDOP_ADD = 1, BLENDOP_SUBTRACT = 2, BLENDOP_REVSUBTRACT = 3, BLENDOP_MIN = 4, BLENDOP_MAX = 5 };

// Registers: temporaries as their select numbers.
constexpr uint32_t kSource = PS_SEL_TEMP + 0;          // t0: the program's colour
constexpr uint32_t kConverted = PS_SEL_TEMP + 3;       // t3: the A1R5G5B5 destination (19)
constexpr uint32_t kLinearDest = PS_SEL_TEMP + 4;      // t4: the linear destination (20)
constexpr uint32_t kTargetColour = PS_SEL_INPUT + 3;   // input 3: the render target's colour (11)
constexpr uint32_t kSaturatedFactor = PS_SEL_TEMP + 5; // t5
constexpr uint32_t kDestTerm = PS_SEL_TEMP + 6;        // t6
constexpr uint32_t kBlendFactorSlot = 1;               // driver constant 1 sits in slot 1
constexpr uint32_t kSwizzleAAAA = 0xFF;
constexpr uint32_t kSigned = 0; // a difference whose sign is tested is not saturated

struct Src {
    uint32_t Sel = PS_SEL_ZERO;
    uint32_t Swizzle = PS_SWIZZLE_IDENTITY;
    uint32_t Mod = 0;
};

Src Colour(uint32_t sel, uint32_t mod = 0) {
    return {sel, PS_SWIZZLE_IDENTITY, mod};
}
Src Alpha(uint32_t sel, uint32_t mod = 0) {
    return {sel, kSwizzleAAAA, mod};
}

// One instruction: destination a temporary select, a write mask, three sources, saturation and a shift.
NATIVE_PS_INSTR Make(const CONTEXT_3D* c, uint32_t op, uint32_t dst, uint32_t mask, Src s0, Src s1, Src s2,
                     uint32_t shift = 0, uint32_t saturate = 3) {
    const uint32_t fmt2 = c->nativeRegisters[2] & 3;
    NATIVE_PS_INSTR in{};
    SetPsField(in, PS_DST_SEL, dst & 15);
    SetPsField(in, PS_DST_FORMAT, fmt2);
    SetPsField(in, PS_WRITE_MASK, mask);
    SetPsField(in, PS_SATURATE, saturate);
    SetPsField(in, PS_DST_SHIFT, shift);
    const Src s[3] = {s0, s1, s2};
    for (uint32_t k = 0; k < 3; ++k) {
        SetPsField(in, PS_SRC_SEL[k], s[k].Sel);
        SetPsField(in, PS_SRC_SWIZZLE[k], s[k].Swizzle);
        SetPsField(in, PS_SRC_MOD[k], s[k].Mod);
        SetPsField(in, PS_SRC_FORMAT[k], fmt2);
    }
    SetPsField(in, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE);
    SetPsField(in, PS_OPCODE, op);
    return in;
}

struct Writer {
    NATIVE_PS_INSTR** cursor;
    NATIVE_PS_INSTR* end;
    bool noRoom = false;
    void Put(const NATIVE_PS_INSTR& in) {
        if (*cursor >= end) {
            noRoom = true;
            return;
        }
        *(*cursor)++ = in;
    }
};

// The operand of a blend factor; `dest` is the destination colour's register.
Src Factor(uint32_t factor, uint32_t dest) {
    switch (factor) {
        case BLEND_ONE:
            return {PS_SEL_ONE};
        case BLEND_SRCCOLOR:
            return Colour(kSource);
        case BLEND_INVSRCCOLOR:
            return Colour(kSource, PS_MOD_COMPLEMENT);
        case BLEND_SRCALPHA:
            return Alpha(kSource);
        case BLEND_INVSRCALPHA:
            return Alpha(kSource, PS_MOD_COMPLEMENT);
        case BLEND_DESTALPHA:
            return Alpha(dest);
        case BLEND_INVDESTALPHA:
            return Alpha(dest, PS_MOD_COMPLEMENT);
        case BLEND_DESTCOLOR:
            return Colour(dest);
        case BLEND_INVDESTCOLOR:
            return Colour(dest, PS_MOD_COMPLEMENT);
        case BLEND_SRCALPHASAT:
            return Colour(kSaturatedFactor);
        case BLEND_BLENDFACTOR:
            return Colour(PS_SEL_CONSTANT + kBlendFactorSlot);
        case BLEND_INVBLENDFACTOR:
            return Colour(PS_SEL_CONSTANT + kBlendFactorSlot, PS_MOD_COMPLEMENT);
        default:
            return {PS_SEL_ZERO};
    }
}

void SplitBoth(uint32_t* src, uint32_t* dst) {
    if (*src == BLEND_BOTHSRCALPHA)
        *src = BLEND_SRCALPHA, *dst = BLEND_INVSRCALPHA;
    else if (*src == BLEND_BOTHINVSRCALPHA)
        *src = BLEND_INVSRCALPHA, *dst = BLEND_SRCALPHA;
}

uint32_t Inverse(uint32_t factor) {
    switch (factor) {
        case BLEND_SRCCOLOR:
        case BLEND_SRCALPHA:
        case BLEND_DESTALPHA:
        case BLEND_DESTCOLOR:
            return factor + 1;
        case BLEND_INVSRCCOLOR:
        case BLEND_INVSRCALPHA:
        case BLEND_INVDESTALPHA:
        case BLEND_INVDESTCOLOR:
            return factor - 1;
        case BLEND_BLENDFACTOR:
            return BLEND_INVBLENDFACTOR;
        case BLEND_INVBLENDFACTOR:
            return BLEND_BLENDFACTOR;
        default:
            return 0;
    }
}

// The pairs of ADD with a short sequence of their own.
bool HasShortSequence(uint32_t s, uint32_t d) {
    const bool plainDest =
        (d >= BLEND_ZERO && d <= BLEND_SRCALPHASAT) || d == BLEND_BLENDFACTOR || d == BLEND_INVBLENDFACTOR;
    if (s == BLEND_ZERO || s == BLEND_ONE)
        return plainDest;
    if (s == BLEND_SRCALPHASAT)
        return d == BLEND_ZERO;
    if (d == BLEND_ZERO || (Inverse(s) != 0 && d == Inverse(s)))
        return Inverse(s) != 0;
    return (s == BLEND_SRCCOLOR && d == BLEND_INVSRCCOLOR) || (s == BLEND_DESTCOLOR && d == BLEND_SRCCOLOR) ||
           (s == BLEND_INVDESTCOLOR && d == BLEND_ONE);
}

// A product whose factor (source 1) is SRCALPHASAT writes colour only; its alpha (factor 1) follows in a second
// write that reads only the alpha channels, which the first left as they were.
void PutProduct(const CONTEXT_3D* c, Writer& w, uint32_t op, uint32_t dst, uint32_t factor, Src s0, Src s1, Src s2,
                uint32_t shift = 0) {
    if (factor != BLEND_SRCALPHASAT) {
        w.Put(Make(c, op, dst, 0xF, s0, s1, s2, shift));
        return;
    }
    w.Put(Make(c, op, dst, PS_MASK_B | PS_MASK_G | PS_MASK_R, s0, s1, s2, shift));
    w.Put(Make(c, op, dst, PS_MASK_A, s0, {PS_SEL_ONE}, s2, shift));
}

uint32_t DestinationRegister(uint32_t format, uint32_t final) {
    if (format == SURFACE_FORMAT_A1R5G5B5)
        return kConverted;
    return final != 0 ? kLinearDest : kTargetColour;
}

} // namespace

uint32_t ComputePixelBlendControl(CONTEXT_3D* c, uint32_t flags) {
    uint32_t a = 2, b = 0, cc = 0;
    if ((flags & 0x2) != 0) {
        a = 1, cc = 5, b = (flags & 0x8) != 0 ? 1 : 0;
    } else if ((flags & 0x8) != 0 && c != nullptr) {
        cc = 3;
        uint32_t s = c->renderStates[D3DRS_SRCBLEND], d = c->renderStates[D3DRS_DESTBLEND];
        SplitBoth(&s, &d);
        auto is = [&](uint32_t x, uint32_t y) { return s == x && d == y; };
        if (is(BLEND_ZERO, BLEND_SRCCOLOR) || is(BLEND_DESTCOLOR, BLEND_ZERO) || is(BLEND_DESTCOLOR, BLEND_SRCCOLOR)) {
        } else if (is(BLEND_ONE, BLEND_ONE)) {
            cc = 0, b = 1;
        } else if (is(BLEND_DESTCOLOR, BLEND_ONE)) {
            b = 1;
        } else if (is(BLEND_ONE, BLEND_SRCCOLOR)) {
            b = 2;
        } else if (is(BLEND_SRCALPHA, BLEND_ZERO)) {
            cc = 1;
        } else if (is(BLEND_SRCALPHA, BLEND_ONE)) {
            cc = 1, b = 1;
        } else if (is(BLEND_SRCALPHA, BLEND_INVSRCALPHA)) {
            a = 0, cc = 1;
        } else if (is(BLEND_INVSRCALPHA, BLEND_ZERO)) {
            cc = 2;
        } else if (is(BLEND_INVSRCALPHA, BLEND_ONE)) {
            cc = 2, b = 1;
        } else if (is(BLEND_INVSRCALPHA, BLEND_SRCALPHA)) {
            a = 0, cc = 2;
        } else if (is(BLEND_DESTALPHA, BLEND_ZERO)) {
            cc = 4;
        } else if (is(BLEND_DESTALPHA, BLEND_ONE)) {
            cc = 4, b = 1;
        } else if (is(BLEND_DESTALPHA, BLEND_INVDESTALPHA)) {
            a = 0, cc = 4;
        } else if (is(BLEND_DESTCOLOR, BLEND_INVDESTCOLOR)) {
            a = 0;
        } else {
            a = 0, cc = 0;
        }
    }
    return (cc | (a | b << 2) << 4) << 6;
}

uint32_t EmitPixelBlendOperation(CONTEXT_3D* c, uint32_t op, uint32_t dest, NATIVE_PS_INSTR** cursor,
                                 NATIVE_PS_INSTR* end, uint32_t srcFactor, uint32_t dstFactor) {
    Writer w{cursor, end};
    const Src S = Colour(kSource), D = Colour(dest);
    if (op == BLENDOP_MIN || op == BLENDOP_MAX) {
        // t6 = src - dst; then the larger (or smaller) of the two by its sign.
        w.Put(Make(c, NPS_ADD, kDestTerm, 0xF, S, {}, Colour(dest, PS_MOD_NEGATE), 0, kSigned));
        const Src whenSrcLarger = op == BLENDOP_MAX ? S : D, otherwise = op == BLENDOP_MAX ? D : S;
        w.Put(Make(c, NPS_CMP, kSource, 0xF, whenSrcLarger, Colour(kDestTerm), otherwise));
        return w.noRoom ? PS_BLEND_NO_ROOM : 0;
    }
    const uint32_t srcNeg = op == BLENDOP_REVSUBTRACT ? PS_MOD_NEGATE : 0;
    const uint32_t dstNeg = op == BLENDOP_SUBTRACT ? PS_MOD_NEGATE : 0;
    const Src Fs = Factor(srcFactor, dest), Fd = Factor(dstFactor, dest);
    const bool noSrc = srcFactor == BLEND_ZERO, noDst = dstFactor == BLEND_ZERO;
    if (noSrc && noDst) {
        w.Put(Make(c, NPS_MOV, kSource, 0xF, {PS_SEL_ZERO}, {}, {}));
    } else if (noDst) {
        PutProduct(c, w, NPS_MUL, kSource, srcFactor, Colour(kSource, srcNeg), Fs, {});
    } else if (noSrc) {
        PutProduct(c, w, NPS_MUL, kSource, dstFactor, Colour(dest, dstNeg), Fd, {});
    } else {
        PutProduct(c, w, NPS_MUL, kDestTerm, dstFactor, D, Fd, {});
        PutProduct(c, w, NPS_MAD, kSource, srcFactor, Colour(kSource, srcNeg), Fs, Colour(kDestTerm, dstNeg));
    }
    return w.noRoom ? PS_BLEND_NO_ROOM : 0;
}

uint32_t EmitPixelBlendSequence(CONTEXT_3D* c, NATIVE_PS_INSTR** cursor, NATIVE_PS_INSTR* end, uint32_t* flags,
                                uint32_t final) {
    if (c == nullptr || cursor == nullptr || *cursor == nullptr)
        return 0;
    Writer w{cursor, end};
    const HAL_SURFACE* target = c->renderTargets[0];
    const uint32_t format = target != nullptr ? target->Format : 0;
    const uint32_t fromTarget = final != 0 ? kLinearDest : kTargetColour;
    const uint32_t dest = DestinationRegister(format, final);
    uint32_t s = c->renderStates[D3DRS_SRCBLEND], d = c->renderStates[D3DRS_DESTBLEND];
    const uint32_t op = c->renderStates[D3DRS_BLENDOP];
    SplitBoth(&s, &d);
    if (op == BLENDOP_ADD && s == BLEND_ZERO && d == BLEND_ONE)
        return 0;
    // A1R5G5B5: the alpha read back is one bit: t3 = the colour, its alpha 1 when at least one half.
    if (format == SURFACE_FORMAT_A1R5G5B5) {
        w.Put(Make(c, NPS_MOV, kConverted, PS_MASK_B | PS_MASK_G | PS_MASK_R, Colour(fromTarget), {}, {}));
        w.Put(Make(c, NPS_CMP, kConverted, PS_MASK_A, {PS_SEL_ONE}, Alpha(fromTarget, PS_MOD_BIAS), {PS_SEL_ZERO}));
    }
    if (flags != nullptr)
        *flags |= PS_EPI_INPUT_3;
    // SRCALPHASAT: t5 = min(src alpha, 1 - dst alpha) in every channel.
    if (s == BLEND_SRCALPHASAT || d == BLEND_SRCALPHASAT) {
        w.Put(Make(c, NPS_ADD, kSaturatedFactor, 0xF, Alpha(dest, PS_MOD_COMPLEMENT), {}, Alpha(kSource, PS_MOD_NEGATE),
                   0, kSigned));
        w.Put(Make(c, NPS_CMP, kSaturatedFactor, 0xF, Alpha(kSource), Colour(kSaturatedFactor),
                   Alpha(dest, PS_MOD_COMPLEMENT)));
    }
    uint32_t extra = 0;
    if (op == BLENDOP_ADD && HasShortSequence(s, d)) {
        const Src S = Colour(kSource), D = Colour(dest);
        if (s == BLEND_ZERO) {
            PutProduct(c, w, NPS_MUL, kSource, d, D, Factor(d, dest), {});
        } else if (s == BLEND_ONE) {
            PutProduct(c, w, NPS_MAD, kSource, d, D, Factor(d, dest), S);
        } else if (d == BLEND_ZERO) {
            PutProduct(c, w, NPS_MUL, kSource, s, S, Factor(s, dest), {});
        } else if (s == BLEND_DESTCOLOR && d == BLEND_SRCCOLOR) {
            w.Put(Make(c, NPS_MUL, kSource, 0xF, S, D, {}, 1)); // 2 * src * dst
        } else if (s == BLEND_INVDESTCOLOR && d == BLEND_ONE) {
            w.Put(Make(c, NPS_MAD, kSource, 0xF, S, Factor(s, dest), D));
        } else {
            // A factor and its inverse: src * f + dst * (1 - f) is one interpolation.
            w.Put(Make(c, NPS_LRP, kSource, 0xF, S, Factor(s, dest), D));
        }
    } else {
        NATIVE_PS_INSTR* at = *cursor;
        extra = EmitPixelBlendOperation(c, op, dest, &at, end, s, d);
        *cursor = at;
    }
    if (w.noRoom || (extra & PS_BLEND_NO_ROOM) != 0)
        return PS_BLEND_NO_ROOM | (c->renderStates[D3DRS_COLORWRITEENABLE] & 0xF);
    return c->renderStates[D3DRS_COLORWRITEENABLE] & 0xF;
}
