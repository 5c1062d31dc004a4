// Lowering of texture reads at link time: before a record that reads a texture register is placed, records
// are inserted that bring the texel into the form Direct3D gives for the bound texture's format (signed
// formats expanded, luminance, depth and two-channel formats rebuilt, video formats converted to RGB, sRGB
// textures made linear, an unbound sampler read as zero), the border colour is chosen in the program where
// the texture unit cannot do it, and the record's source is redirected to the converted value.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_decode.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Internal format ids (the low byte of the internal surface format code).
enum : uint32_t {
    kIdDxt1 = 0,
    kIdDxt1Companion = 1,
    kIdL8 = 5,
    kIdA8 = 6,
    kIdDxt23 = 7,
    kIdDxtCompanion = 8,
    kIdDxt45 = 9,
    kIdVideoBuffer = 10,
    kIdA4L4 = 19,
    kIdVideo25 = 25,
    kIdR5G6B5 = 28,
    kIdA1R5G5B5 = 29,
    kIdX1R5G5B5 = 30,
    kIdA4R4G4B4 = 31,
    kIdV8U8 = 37,
    kIdL6V5U5 = 38,
    kIdYuy2 = 39,
    kIdVideo40 = 40,
    kIdVideo42 = 42,
    kIdNv12 = 43,
    kIdL16 = 44,
    kIdVideo47 = 47,
    kIdA8R8G8B8 = 60,
    kIdX8R8G8B8 = 61,
    kIdD24X8 = 62,
    kIdD24S8 = 63,
    kIdX8L8V8U8 = 64,
    kIdQ8W8V8U8 = 65,
    kIdV16U16 = 66,
    kIdW11V11U10 = 67,
    kIdA2R10G10B10 = 70,
    kIdG16R16 = 72,
    kIdG16R16F = 73,
    kIdR32F = 74,
    kIdA2W10V10U10 = 77,
    kIdVideo79 = 79,
};
constexpr uint32_t kCodeA4R4G4B4 = 4127;
constexpr uint32_t kCodeDxt1 = 66560;
constexpr uint32_t kCodeA8R8G8B8 = 8252;
// Render-target formats a video texture is drawn onto unconverted.
constexpr uint32_t kVideoTargets[] = {0, 4135, 4136, 4138, 8271};

constexpr uint32_t kFeatureConverted = 1u << 6; // the texture unit returns most formats converted
constexpr uint32_t kPatch0HCmpScale = 1u << 1;
constexpr uint32_t kPatch2HZeroExempt = 1u << 7;
constexpr uint32_t kPatch2HR5G6B5 = (1u << 7) | (1u << 8);
constexpr uint32_t kPatch2LStoredStream = 1u << 8;
constexpr uint32_t kSurfaceR5G6B5Rebuild = 0x10000;
constexpr uint32_t kSurfaceA4R4G4B4Rebuild = 0x1000;
constexpr uint32_t kAppZeroExempt = 187;
constexpr uint32_t kAppR5G6B5A = 94, kAppR5G6B5B = 95;
constexpr uint32_t kAppBorderStream = 264, kAppBorderTextures = 263;

// Flags of the texture-register record and of the record.
constexpr uint8_t kTexFlagLeaveAlone = 0x8; // the register is never lowered
constexpr uint8_t kTexFlagProjected = 0x2;  // the sampler samples projectively (w)
// Texture slots from 8 on are fetch slots (descriptor 8 + n samples for slot n); a descriptor's bit 6 projects
// and bits 3-4 hold its component count - 1.
constexpr uint32_t kFirstFetchSlot = 8, kDescProjectedBit = 1u << 6, kDescCountShiftBits = 3;
constexpr uint32_t kIrCoordFlag = 1u << 21;   // a projective coordinate record (and bits 22, 23: sources 1, 2)
constexpr uint32_t kIrLoweredSrc0 = 1u << 17; // source k: bit 17 + k

// Driver constants the conversions read.
constexpr uint32_t kDcOutputBias = 2, kDcV16U16 = 20, kDcG16R16 = 21, kDcLuminance = 22, kDcYuvRow0 = 24, kDcDepth = 27,
                   kDcBorderColour = 31, kDcBorderEnable = 47, kDcAlphaBias = 63;

// Direct3D component indexes.
constexpr uint32_t X = 0, Y = 1, Z = 2, W = 3;
// Direct3D write masks.
constexpr uint32_t kMx = 1, kMy = 2, kMz = 4, kMw = 8, kMall = 0xF;

// One operand of an inserted record: its kind and number, the components read and the modifiers.
struct Opnd {
    uint16_t Kind;
    uint16_t Number;
    uint8_t Sel[4];
    uint8_t Mod;    // native modifier field bits
    uint8_t Double; // the per-source doubling (the sign modifier)
    uint32_t Class;
};

Opnd Reg(uint32_t kind, uint32_t number, uint32_t x = X, uint32_t y = Y, uint32_t z = Z, uint32_t w = W) {
    return {static_cast<uint16_t>(kind),
            static_cast<uint16_t>(number),
            {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z), static_cast<uint8_t>(w)},
            0,
            0,
            3};
}
Opnd Rep(Opnd o, uint32_t c) {
    o.Sel[0] = o.Sel[1] = o.Sel[2] = o.Sel[3] = static_cast<uint8_t>(c);
    return o;
}
Opnd Swz(Opnd o, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    o.Sel[0] = static_cast<uint8_t>(x), o.Sel[1] = static_cast<uint8_t>(y), o.Sel[2] = static_cast<uint8_t>(z),
    o.Sel[3] = static_cast<uint8_t>(w);
    return o;
}
Opnd Bx2(Opnd o) {
    o.Mod = PS_MOD_BIAS;
    o.Double = 1;
    return o;
}
Opnd Neg(Opnd o) {
    o.Mod ^= PS_MOD_NEGATE;
    return o;
}
Opnd LowerTemp(uint32_t n) {
    return Reg(PS_KIND_TEMP, n);
}
Opnd Lit(uint32_t select) {
    return Reg(PS_KIND_LITERAL, select);
}
Opnd Dc(uint32_t d) {
    return Reg(PS_KIND_DRIVER_CONSTANT, PS_DRIVER_CONST_REGISTER + d);
}

// What a lowering call works with.
struct Lowering {
    CONTEXT_3D* c;
    PS_COMPILE_STATE* state;
    SHADER_IR_RECORD* record;
    SHADER_IR_RECORD** out;
    SHADER_IR_RECORD* end;
    uint32_t inserted;
    bool failed;
};

uint32_t Phase(const Lowering& l) {
    return l.record->Flags & PS_IR_PHASE_MASK;
}

void SetSource(SHADER_IR_RECORD& r, uint32_t k, const Opnd& o) {
    NATIVE_PS_INSTR& in = r.Instr;
    r.Src[k] = {o.Number, o.Kind};
    r.SrcClass[k] = o.Class;
    r.Flags |= PS_IR_SRC0 << k;
    switch (o.Kind) {
        case PS_KIND_TEMP:
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEMP | (o.Number & 15));
            SetPsField(in, PS_SRC_TEMP_HIGH[k], (o.Number >> 4) & 1);
            break;
        case PS_KIND_INPUT:
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_INPUT);
            break;
        case PS_KIND_CONSTANT:
        case PS_KIND_DRIVER_CONSTANT:
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_CONSTANT);
            r.Flags |= PS_IR_READS_CONSTANT;
            break;
        case PS_KIND_LITERAL:
            SetPsField(in, PS_SRC_SEL[k], o.Number & 0x7F);
            break;
        default: // texture registers, fetch slots, driver texture registers
            SetPsField(in, PS_SRC_SEL[k], PS_SEL_TEXTURE);
            if (o.Kind == PS_KIND_TEXTURE)
                r.Flags |= PS_IR_SRC0_TEXTURE << k;
            break;
    }
    uint32_t swizzle = 0;
    const uint32_t slotOf[4] = {PS_CHANNEL_R, PS_CHANNEL_G, PS_CHANNEL_B, PS_CHANNEL_A};
    for (uint32_t i = 0; i < 4; ++i)
        swizzle |= static_cast<uint32_t>(PS_COMPONENT_CHANNEL[o.Sel[i] & 3]) << (2 * slotOf[i]);
    SetPsField(in, PS_SRC_SWIZZLE[k], swizzle);
    SetPsField(in, PS_SRC_MOD[k], o.Mod);
    if (o.Double != 0)
        SetPsField(in, PS_SCALE_CONTROL, GetPsField(in, PS_SCALE_CONTROL) | PS_SCALE_PER_SOURCE | (1u << k));
}

struct Dst {
    uint32_t Temp;
    uint32_t Mask; // Direct3D write mask
    bool Saturate = false;
    bool Fixup = false;
    uint32_t Shift = 0;
};

// Appends one record at the output cursor: the native opcode with up to three sources (the absent ones take
// the built-in vectors an emitter gives them). Nothing is written past the area; running out of room marks
// the compile state's overflow, which fails the link attempt.
SHADER_IR_RECORD* LowerPut(Lowering& l, uint32_t opcode, const Dst& d, const Opnd* s0, const Opnd* s1 = nullptr,
                           const Opnd* s2 = nullptr) {
    if (l.failed || *l.out >= l.end) {
        l.failed = true;
        l.state->Flags16 |= PS_F16_OVERFLOW;
        return nullptr;
    }
    SHADER_IR_RECORD r{};
    r.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(r.Instr, PS_OPCODE, opcode);
    SetPsField(r.Instr, PS_SRC1_SEL, PS_SEL_ONE);
    SetPsField(r.Instr, PS_SRC2_SEL, PS_SEL_ZERO);
    SetPsField(r.Instr, PS_SCALE_CONTROL, 0);
    const Opnd* ops[3] = {s0, s1, s2};
    for (uint32_t k = 0; k < 3; ++k)
        if (ops[k] != nullptr)
            SetSource(r, k, *ops[k]);
    const uint32_t m = d.Mask;
    SetPsField(r.Instr, PS_WRITE_MASK,
               ((m & kMx) ? PS_MASK_R : 0) | ((m & kMy) ? PS_MASK_G : 0) | ((m & kMz) ? PS_MASK_B : 0) |
                   ((m & kMw) ? PS_MASK_A : 0));
    SetPsField(r.Instr, PS_DST_SEL, d.Temp & 15);
    SetPsField(r.Instr, PS_DST_TEMP_HIGH, (d.Temp >> 4) & 1);
    SetPsField(r.Instr, PS_SATURATE, d.Saturate ? 3 : 0);
    SetPsField(r.Instr, PS_FORMAT_FIXUP, d.Fixup ? 1 : 0);
    SetPsField(r.Instr, PS_DST_SHIFT, d.Shift & 7);
    r.DstKind = PS_KIND_TEMP;
    r.DstNumber = static_cast<uint16_t>(d.Temp);
    r.DstClass = 3;
    r.Flags |= Phase(l) | PS_IR_DST;
    SHADER_IR_RECORD* at = *l.out;
    *at = r;
    ++*l.out;
    ++l.inserted;
    return at;
}

// A fresh temporary of use code `use`, or false (the overflow flag set) when none is left.
bool NewTemp(Lowering& l, uint32_t use, uint32_t* t) {
    const uint32_t n = AllocPixelTempRegister(l.c->owner, l.state, use);
    if (n >= PixelTempNone(l.state)) {
        l.state->Flags16 |= PS_F16_OVERFLOW;
        l.failed = true;
        return false;
    }
    *t = n;
    return true;
}

uint32_t FeatureWord(const CONTEXT_3D* c) {
    const HAL_CONTEXT* hal = c->owner;
    return hal != nullptr && hal->HwAdapter != nullptr && hal->HwAdapter->FeatureWord != nullptr
               ? *hal->HwAdapter->FeatureWord
               : 0;
}
uint32_t Patch(const CONTEXT_3D* c, uint32_t half) {
    return c->owner != nullptr && half < HAL_GAME_PATCH_WORDS ? c->owner->GamePatch[half] : 0;
}
uint32_t AppId(const CONTEXT_3D* c) {
    return c->owner != nullptr ? c->owner->ApplicationId : 0;
}
HAL_SURFACE* BoundTexture(const CONTEXT_3D* c, uint32_t s) {
    return s < CONTEXT3D_STAGE_RECORDS ? c->stages[s].texture : nullptr;
}

bool R5G6B5Admitted(const CONTEXT_3D* c, const HAL_SURFACE* t) {
    const uint32_t app = AppId(c);
    return (app == kAppR5G6B5A || app == kAppR5G6B5B) && (Patch(c, GAME_PATCH_2_HIGH) & kPatch2HR5G6B5) != 0 &&
           (t->KindFlags & kSurfaceR5G6B5Rebuild) != 0;
}

bool IsVideoTarget(uint32_t code) {
    for (uint32_t v : kVideoTargets)
        if (v == code)
            return true;
    return false;
}

// The MOV of an A-only write that a YUY2-class texture on a YUY2-class target only marks.
bool IsPlainAlphaMove(const SHADER_IR_RECORD& r) {
    const NATIVE_PS_INSTR& in = r.Instr;
    const uint32_t alphaSlot = (GetPsField(in, PS_SRC0_SWIZZLE) >> (2 * PS_CHANNEL_A)) & 3;
    return GetPsField(in, PS_OPCODE) == NPS_MOV && GetPsField(in, PS_WRITE_MASK) == PS_MASK_A &&
           alphaSlot == PS_CHANNEL_A && GetPsField(in, PS_DST_SHIFT) == 0 && GetPsField(in, PS_NEGATE_RESULT) == 0 &&
           GetPsField(in, PS_SRC0_MOD) == 0 && (GetPsField(in, PS_SCALE_CONTROL) & 0x7) == 0;
}

// The first dword of a texture's contents, read under the allocation lock; false when it cannot be read.
bool FirstDword(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t* value) {
    constexpr uint32_t kLockRead = 16;
    if (LockSurfaceAllocation(c->owner, t, kLockRead) != HAL_OK)
        return false;
    const bool ok = t->CpuAddress != nullptr && t->Size >= 4;
    if (ok)
        std::memcpy(value, t->CpuAddress, 4);
    UnlockSurfaceAllocation(c->owner, t);
    return ok;
}

bool MarkedDxt1(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t marker) {
    uint32_t first = 0;
    return t != nullptr && t->Format == kCodeDxt1 && t->Width == 64 && t->Height == 64 && FirstDword(c, t, &first) &&
           first == marker;
}

} // namespace

uint32_t MatchAppPixelShaderCase(CONTEXT_3D* c) {
    if (c == nullptr)
        return 0;
    // 1: the texture unit handles the border itself.
    if ((FeatureWord(c) & kFeatureConverted) != 0)
        return 0;
    // 2: one application's shader is emulated only against a stored token stream, which the driver does not
    // carry: that case never matches.
    if ((Patch(c, GAME_PATCH_2_LOW) & kPatch2LStoredStream) != 0)
        return 0;
    (void)kAppBorderStream;
    // 3: one application's marked textures keep their own border handling.
    if (AppId(c) == kAppBorderTextures) {
        const HAL_SURFACE* s1 = BoundTexture(c, 1);
        if (s1 != nullptr && s1->Format == kCodeA8R8G8B8 && s1->Width == 128 && s1->Height == 8)
            return 0;
        constexpr uint32_t kMarkStage0 = 0x2083EF, kMarkStage1 = 0x20;
        if (MarkedDxt1(c, BoundTexture(c, 1), kMarkStage1) && MarkedDxt1(c, BoundTexture(c, 0), kMarkStage0))
            return 0;
    }
    return 1;
}

uint32_t BorderEmulatedSamplers(CONTEXT_3D* c) {
    const uint32_t mask = c != nullptr && c->shaderSupport != nullptr ? c->shaderSupport->texture.borderMask : 0;
    return mask != 0 && MatchAppPixelShaderCase(c) != 0 ? mask : 0;
}

uint32_t SrgbTextureSamplers(CONTEXT_3D* c, const PS_COMPILE_STATE* state) {
    if (c == nullptr || state == nullptr)
        return 0;
    uint32_t read = 0;
    for (const PS_TEX_SLOT& tex : state->TexSlots) {
        const uint32_t s = tex.Texture;
        if (s < PS_SAMPLERS && s < CONTEXT3D_STAGE_RECORDS && c->stages[s].state[tstage::SRGBTEXTURE] != 0)
            read |= 1u << s;
    }
    return read;
}

namespace {

// What the lowering of one texture read carries from step to step.
struct TextureRead {
    uint32_t a;             // the record's source that reads the register
    uint32_t n;             // the texture register
    uint32_t s;             // the sampler the register's record names
    const PS_TEX_SLOT* tex; // the register's record
    HAL_SURFACE* texture;   // what is bound to the sampler, or nullptr
    uint32_t features;      // the adapter's feature word
    Opnd t;                 // the register as an operand
    Opnd current;           // what the slot reads now
    uint32_t o = 0;         // the temporary the conversion writes
    bool converted = false; // records of a conversion were inserted into o
    bool zeroed = false;
    bool toBorder = true; // the conversion table was reached (or the sampler is unbound)
    bool wasA8 = false;
};

// An unbound sampler reads (0, 0, 0, 1), as Direct3D 9 defines it: no colour, opaque.
void ReadUnboundSampler(Lowering& l, TextureRead& r) {
    const CONTEXT_3D* c = l.c;
    const bool exempt = (Patch(c, GAME_PATCH_2_HIGH) & kPatch2HZeroExempt) != 0 && AppId(c) == kAppZeroExempt;
    if (!exempt && NewTemp(l, PS_USE_ONE_INSTRUCTION, &r.o)) {
        const Opnd zero = Lit(PS_SEL_ZERO), one = Lit(PS_SEL_ONE);
        LowerPut(l, NPS_MOV, {r.o, kMx | kMy | kMz, false, true}, &zero);
        LowerPut(l, NPS_MOV, {r.o, kMw, false, true}, &one);
        r.converted = r.zeroed = true;
    }
}

// Whether the program converts a texture of format id `id`: true unless a texture unit that converts most
// formats itself returns this one ready (formats it returns in a wider class also drop the fetch slot's
// format and the source's class).
bool ProgramConverts(Lowering& l, const TextureRead& r, uint32_t id) {
    if ((r.features & kFeatureConverted) == 0)
        return true;
    switch (id) {
        case kIdL16:
        case kIdV16U16:
        case kIdG16R16F:
        case kIdR32F:
            if (Phase(l) != 0)
                l.state->FetchSlot[0][r.n].Format = 0;
            l.record->SrcClass[r.a] = 0;
            return false;
        case kIdR5G6B5:
            return R5G6B5Admitted(l.c, r.texture);
        case kIdVideoBuffer:
        case kIdVideo25:
        case kIdA4R4G4B4:
        case kIdV8U8:
        case kIdL6V5U5:
        case kIdYuy2:
        case kIdVideo40:
        case kIdVideo42:
        case kIdNv12:
        case kIdVideo47:
        case kIdD24X8:
        case kIdD24S8:
        case kIdX8L8V8U8:
        case kIdQ8W8V8U8:
        case kIdW11V11U10:
        case kIdG16R16:
        case kIdA2W10V10U10:
        case kIdVideo79:
            return true;
        default:
            return false;
    }
}

// The MUL by c2.w of programs that compare: a kind-2 temporary written in format class 0.
void ScaleForCompare(Lowering& l, TextureRead& r) {
    if (!NewTemp(l, PS_USE_DEFINED, &r.o))
        return;
    const Opnd c2w = Rep(Dc(kDcOutputBias), W);
    if (SHADER_IR_RECORD* m = LowerPut(l, NPS_MUL, {r.o, kMall}, &r.t, &c2w))
        m->DstClass = 0;
}

// The records that bring a texel of format id `id` into its Direct3D form, written into r.o. Returns whether
// the texture is a video format that stays as stored (drawn onto a video target).
bool ConvertByFormat(Lowering& l, TextureRead& r, uint32_t id, bool cmpScale) {
    CONTEXT_3D* c = l.c;
    const Opnd& t = r.t;
    uint32_t& o = r.o;
    switch (id) {
        case kIdA8:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd ty = Rep(t, Y), zero = Lit(PS_SEL_ZERO);
                LowerPut(l, NPS_MOV, {o, kMw}, &ty);
                LowerPut(l, NPS_MOV, {o, kMx | kMy | kMz}, &zero);
                r.wasA8 = true;
            }
            return false;
        case kIdVideoBuffer:
        case kIdVideo25:
        case kIdYuy2:
        case kIdVideo40:
        case kIdVideo42:
        case kIdVideo47: {
            const uint32_t target = c->renderTargets[0] != nullptr ? c->renderTargets[0]->Format : 0;
            if (IsVideoTarget(target))
                return true;
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd r0 = Dc(kDcYuvRow0), r1 = Dc(kDcYuvRow0 + 1), r2 = Dc(kDcYuvRow0 + 2);
                LowerPut(l, NPS_DP4, {o, kMx, true}, &t, &r0);
                LowerPut(l, NPS_DP4, {o, kMy, true}, &t, &r1);
                LowerPut(l, NPS_DP4, {o, kMz | kMw, true, true}, &t, &r2);
            }
            return false;
        }
        case kIdVideo79:
            return true;
        case kIdR5G6B5:
            if (R5G6B5Admitted(c, r.texture)) {
                if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                    const Opnd tz = Rep(t, Z), tx = Rep(t, X), ty = Rep(t, Y), cx = Rep(Dc(kDcLuminance), X),
                               cy = Rep(Dc(kDcLuminance), Y), ox = Rep(LowerTemp(o), X);
                    LowerPut(l, NPS_MAD, {o, kMall}, &tz, &cx, &tx);
                    LowerPut(l, NPS_MAD, {o, kMall}, &ty, &cy, &ox);
                }
            } else if (cmpScale) {
                ScaleForCompare(l, r);
            }
            return false;
        case kIdDxt1:
        case kIdDxt1Companion:
        case kIdL8:
        case kIdDxt23:
        case kIdDxtCompanion:
        case kIdDxt45:
        case kIdA4L4:
        case kIdA1R5G5B5:
        case kIdX1R5G5B5:
        case kIdA4R4G4B4:
        case kIdA8R8G8B8:
        case kIdX8R8G8B8:
        case kIdA2R10G10B10:
            if (cmpScale) {
                ScaleForCompare(l, r);
            } else if (r.texture->Format == kCodeA4R4G4B4 && (r.texture->KindFlags & kSurfaceA4R4G4B4Rebuild) != 0) {
                // Two 8-bit values from four 4-bit channels: x = y = z = t.y + t.z / 16, w = t.w + t.x / 16.
                if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                    constexpr uint32_t kSixteenth = 4; // DstShift: a three-bit exponent, 4 is / 16
                    const Opnd zzzx = Swz(t, Z, Z, Z, X), yyyw = Swz(t, Y, Y, Y, W), ov = LowerTemp(o);
                    LowerPut(l, NPS_MOV, {o, kMall, false, false, kSixteenth}, &zzzx);
                    LowerPut(l, NPS_ADD, {o, kMall}, &yyyw, nullptr, &ov);
                }
            }
            return false;
        case kIdV8U8:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd sx = Bx2(t), one = Lit(PS_SEL_ONE);
                LowerPut(l, NPS_MOV, {o, kMx | kMy}, &sx);
                LowerPut(l, NPS_MOV, {o, kMz | kMw, false, true}, &one);
            }
            return false;
        case kIdL6V5U5:
        case kIdX8L8V8U8:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd sx = Bx2(t);
                LowerPut(l, NPS_MOV, {o, kMx | kMy}, &sx);
                LowerPut(l, NPS_MOV, {o, kMz | kMw, false, true}, &t);
            }
            return false;
        case kIdL16:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd lum = Dc(kDcLuminance);
                LowerPut(l, NPS_DP4, {o, kMall, false, true}, &t, &lum);
            }
            return false;
        case kIdD24X8:
        case kIdD24S8:
            if (l.state->VersionToken >= D3DPS_VERSION(2, 0) && (r.tex->Flags & kTexFlagProjected) == 0 &&
                NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                if ((r.features & kFeatureConverted) != 0) {
                    const Opnd ty = Rep(t, Y);
                    if (SHADER_IR_RECORD* m = LowerPut(l, NPS_MOV, {o, kMall}, &ty))
                        m->SrcClass[0] = 0;
                } else {
                    const Opnd scale = Dc(kDcDepth);
                    LowerPut(l, NPS_DP4, {o, kMall, false, true}, &t, &scale);
                }
            }
            return false;
        case kIdQ8W8V8U8:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd sx = Bx2(t);
                LowerPut(l, NPS_MOV, {o, kMall}, &sx);
            }
            return false;
        case kIdV16U16:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd cv = Swz(Dc(kDcV16U16), Y, X, Y, X), zero = Lit(PS_SEL_ZERO), one = Lit(PS_SEL_ONE);
                LowerPut(l, NPS_DP2ADD, {o, kMx | kMy}, &cv, &t, &zero);
                LowerPut(l, NPS_MOV, {o, kMz | kMw}, &one);
            }
            return false;
        case kIdG16R16:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd cv = Swz(Dc(kDcG16R16), X, Y, W, W), a0 = Swz(t, Z, Y, W, W), a1 = Swz(t, X, W, W, W),
                           one = Lit(PS_SEL_ONE);
                LowerPut(l, NPS_DP3, {o, kMx}, &cv, &a0);
                LowerPut(l, NPS_DP3, {o, kMy}, &cv, &a1);
                LowerPut(l, NPS_MOV, {o, kMz | kMw}, &one);
            }
            return false;
        case kIdG16R16F:
        case kIdR32F:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd xyzx = Swz(t, X, Y, Z, X);
                if (SHADER_IR_RECORD* m = LowerPut(l, NPS_MOV, {o, kMall, false, true}, &xyzx))
                    m->SrcClass[0] = 0;
                if (Phase(l) != 0)
                    l.state->FetchSlot[0][r.n].Format = 0;
            }
            return false;
        case kIdA2W10V10U10:
            if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &o)) {
                const Opnd sx = Bx2(t);
                LowerPut(l, NPS_MOV, {o, kMx | kMy | kMz}, &sx);
                LowerPut(l, NPS_MOV, {o, kMw}, &t);
            }
            return false;
        default:
            return false;
    }
}

// A video texture drawn onto a video target stays as stored: a plain alpha move only gains the format fix-up,
// anything else reads it through a fixed-up move.
void KeepVideoAsStored(Lowering& l, TextureRead& r) {
    if (IsPlainAlphaMove(*l.record)) {
        SetPsField(l.record->Instr, PS_FORMAT_FIXUP, 1);
    } else if (NewTemp(l, PS_USE_ONE_INSTRUCTION, &r.o)) {
        LowerPut(l, NPS_MOV, {r.o, kMall, false, true}, &r.t);
    }
}

// The conversion of a bound texture's texel into the form Direct3D gives for its format.
void ConvertBoundTexture(Lowering& l, TextureRead& r) {
    const uint32_t id = r.texture->Format & 0xFF;
    const bool go = ProgramConverts(l, r, id);
    r.toBorder = go;
    const bool cmpScale = (l.state->MoreFlags & PS_MORE_CMP) != 0 && (Patch(l.c, GAME_PATCH_0_HIGH) & kPatch0HCmpScale);
    if (go && ConvertByFormat(l, r, id, cmpScale))
        KeepVideoAsStored(l, r);
    r.converted = l.inserted != 0;
}

// The redirection of the record's source to temporary `reg`, which now holds what the slot reads.
void RedirectSource(Lowering& l, TextureRead& r, uint32_t reg) {
    SHADER_IR_RECORD* record = l.record;
    const uint32_t a = r.a;
    record->Src[a] = {static_cast<uint16_t>(reg), PS_KIND_TEMP};
    record->SrcClass[a] = 3;
    record->Flags |= kIrLoweredSrc0 << a;
    SetPsField(record->Instr, PS_SRC_SEL[a], PS_SEL_TEMP | (reg & 15));
    SetPsField(record->Instr, PS_SRC_TEMP_HIGH[a], (reg >> 4) & 1);
    r.current = LowerTemp(reg);
}

// Border emulation where the texture unit cannot apply the border colour. It reads the coordinate from the
// register that delivers it (register n itself holds the texel): an interpolated one through the descriptor
// the link added, a computed one through the pass-through AddBorderCoordinateCarry put before the fetch. A
// read without either keeps the clamp of the unit. False when the attempt fails (the overflow flag is set).
bool EmulateBorder(Lowering& l, TextureRead& r) {
    CONTEXT_3D* c = l.c;
    PS_COMPILE_STATE* state = l.state;
    const uint32_t s = r.s;
    const uint32_t delivered = r.n < PS_TEXTURE_SLOTS ? state->Descriptors.BorderCoordinate[r.n] : PS_BORDER_NONE;
    if (!r.toBorder || delivered == PS_BORDER_NONE || ((BorderEmulatedSamplers(c) >> s) & 1) == 0)
        return true;
    uint32_t R = 0;
    const uint16_t colourSlot = AllocPsConstSlot(c, state, static_cast<uint16_t>(kDcBorderColour + s), PS_ALLOC_FIXED);
    const uint16_t enableSlot = AllocPsConstSlot(c, state, static_cast<uint16_t>(kDcBorderEnable + s), PS_ALLOC_FIXED);
    if (colourSlot >= PS_CONST_SLOTS || enableSlot >= PS_CONST_SLOTS)
        return false; // the overflow flag fails the attempt
    if (!NewTemp(l, PS_USE_DEFINED, &R))
        return false;
    Opnd coord = Reg(PS_KIND_TEXTURE, (delivered & PS_BORDER_INDEX) - 1u);
    bool coordIsTexture = true;
    const uint32_t p = delivered >> PS_BORDER_DIVIDE_SHIFT;
    if (p != 0) {
        // Projective sampling: the coordinate divided by its last component first (w keeps its place
        // only when it is that component).
        const Opnd pw = Rep(coord, p), q = Swz(coord, X, Y, Z, p == W ? W : X), rr = LowerTemp(R);
        if (SHADER_IR_RECORD* m = LowerPut(l, NPS_RCP, {R, kMall}, &pw))
            m->Flags |= kIrCoordFlag;
        if (SHADER_IR_RECORD* m = LowerPut(l, NPS_MUL, {R, kMall}, &q, &rr))
            m->Flags |= kIrCoordFlag;
        coord = LowerTemp(R);
        coordIsTexture = false;
    }
    // R = coord * coord - coord: positive exactly where a component lies outside [0, 1].
    const Opnd negCoord = Neg(coord);
    if (SHADER_IR_RECORD* m = LowerPut(l, NPS_MAD, {R, kMall}, &coord, &coord, &negCoord))
        if (coordIsTexture)
            m->Flags |= kIrCoordFlag | kIrCoordFlag << 1 | kIrCoordFlag << 2;
    // R = 1 for every such component, else 0.
    const Opnd zero = Lit(PS_SEL_ZERO), one = Lit(PS_SEL_ONE), negR = Neg(LowerTemp(R));
    LowerPut(l, NPS_CMP, {R, kMall}, &zero, &negR, &one);
    // R = -(number of enabled components outside).
    const Opnd enable = Dc(kDcBorderEnable + s);
    LowerPut(l, NPS_DP3, {R, kMall}, &negR, &enable);
    // R = the texel when none lies outside, else the border colour.
    const Opnd rz = Rep(LowerTemp(R), Z), colour = Dc(kDcBorderColour + s);
    LowerPut(l, NPS_CMP, {R, kMall}, &r.current, &rz, &colour);
    if (l.failed)
        return false;
    RedirectSource(l, r, R);
    return true;
}

// The sRGB step: a linear value from an sRGB texture, converted in place when records were inserted (their last
// one, and an alpha texture's two conversion records, written in class 2), else into a fresh temporary. False
// when the attempt fails. `conversionRecords` counts the records the conversion inserted.
bool LinearFromSrgb(Lowering& l, TextureRead& r, uint32_t conversionRecords) {
    if (l.inserted != 0) {
        SHADER_IR_RECORD* last = *l.out - 1;
        last->DstClass = 2;
        if (r.wasA8 && l.inserted == conversionRecords && l.inserted >= 2)
            (last - 1)->DstClass = 2;
    }
    uint32_t reg = 0;
    Opnd from = r.current;
    if (l.inserted != 0) {
        reg = r.current.Number;
    } else {
        if (!NewTemp(l, PS_USE_ONE_INSTRUCTION, &reg))
            return false;
        from = r.t;
    }
    SHADER_IR_RECORD* m = LowerPut(l, NPS_SRGB_TO_LINEAR, {reg, kMall}, &from);
    if (m == nullptr)
        return false;
    m->Flags &= ~PS_IR_SRC0_TEXTURE;
    if ((l.record->Flags & (PS_IR_SRC0_TEXTURE << r.a)) != 0)
        m->Flags |= PS_IR_SRC0_TEXTURE;
    RedirectSource(l, r, reg);
    return true;
}

} // namespace

uint32_t LowerPixelInstruction(CONTEXT_3D* c, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record, SHADER_IR_RECORD** out,
                               SHADER_IR_RECORD* outEnd, uint32_t* count, uint32_t a) {
    if (c == nullptr || state == nullptr || record == nullptr || out == nullptr || *out == nullptr ||
        count == nullptr || a > 2)
        return 0;
    const uint32_t n = record->Src[a].Number;
    if (n >= PS_TEXTURE_SLOTS)
        return 0;
    const PS_TEX_SLOT& tex = state->TexSlots[n];
    // A register the lowering leaves alone.
    if ((tex.Flags & kTexFlagLeaveAlone) != 0)
        return 0;
    // A register whose record names no sampler has nothing bound to convert for.
    const uint32_t s = tex.Texture;
    if (s >= PS_SAMPLERS)
        return 0;
    Lowering l{c, state, record, out, outEnd, 0, false};
    const Opnd t = Reg(record->Src[a].Kind, n);
    TextureRead r{a, n, s, &tex, BoundTexture(c, s), FeatureWord(c), t, t};
    const uint32_t srgb = s < CONTEXT3D_STAGE_RECORDS ? c->stages[s].state[tstage::SRGBTEXTURE] : 0;

    if (r.texture == nullptr)
        ReadUnboundSampler(l, r);
    else
        ConvertBoundTexture(l, r);
    if (l.failed)
        return 0;
    if (r.converted)
        RedirectSource(l, r, r.o);
    const uint32_t conversionRecords = l.inserted;
    if (!EmulateBorder(l, r))
        return 0;
    if (srgb != 0 && !r.zeroed && r.texture != nullptr && !LinearFromSrgb(l, r, conversionRecords))
        return 0;
    *count += l.inserted;
    return l.inserted != 0 ? 1 : 0;
}

uint32_t AddBorderCoordinateCarry(CONTEXT_3D* c, PS_COMPILE_STATE* state, const SHADER_IR_RECORD* fetch,
                                  SHADER_IR_RECORD** out, SHADER_IR_RECORD* outEnd, uint32_t* count) {
    if (c == nullptr || state == nullptr || fetch == nullptr || out == nullptr || *out == nullptr || count == nullptr ||
        *out >= outEnd)
        return 0;
    const uint32_t n = fetch->DstNumber, p = fetch->Flags & PS_IR_PHASE_MASK;
    if (fetch->DstKind != PS_KIND_FETCH_SLOT || n < kFirstFetchSlot || n >= PS_TEXTURE_SLOTS || p + 1 >= PS_PHASES ||
        GetPsField(fetch->Instr, PS_PASS_THROUGH) != 0)
        return 0;
    const uint32_t s = state->TexSlots[n].Texture;
    if (s >= PS_SAMPLERS || ((BorderEmulatedSamplers(c) >> s) & 1) == 0)
        return 0;
    // The register the coordinate travels in: the one an earlier attempt of this link chose, else a slot number
    // no texture slot of the program names and no other carried coordinate took.
    const auto takenBy = [&](uint32_t k) {
        for (uint32_t m = 0; m < PS_TEXTURE_SLOTS; ++m)
            if (m != n && (state->Descriptors.BorderCoordinate[m] & PS_BORDER_INDEX) == k + 1)
                return true;
        return false;
    };
    uint32_t j = (state->Descriptors.BorderCoordinate[n] & PS_BORDER_INDEX);
    if (j != 0) {
        j -= 1;
    } else {
        j = PS_TEXTURE_SLOTS;
        for (uint32_t k = kFirstFetchSlot; k < PS_TEXTURE_SLOTS && j == PS_TEXTURE_SLOTS; ++k)
            if (state->TexSlots[k].Texture == PS_SLOT_FREE && !takenBy(k))
                j = k;
        if (j == PS_TEXTURE_SLOTS)
            return 0; // no slot left: the sampler acts as clamp here
    }
    // The pass-through goes first: the fetch stays the last reader of the coordinate's registers.
    SHADER_IR_RECORD carry = *fetch;
    SetPsField(carry.Instr, PS_PASS_THROUGH, 1);
    carry.DstNumber = static_cast<uint16_t>(j);
    carry.Flags &= ~(PS_IR_LAST | PS_IR_LAST_USE_DST | PS_IR_LAST_USE_SRC0 * 7u);
    carry.Flags2 &= ~PS_IR2_BIASED_TEXTURE;
    *(*out)++ = carry;
    ++*count;
    // A projected fetch divides by the component its descriptor's count names last.
    const PS_VARIANT* v = CurrentPixelVariant(c);
    const uint32_t w = v != nullptr && n < PS_VARIANT_DESCRIPTORS ? v->Descriptor[n] : 0;
    const uint32_t divide = (w & kDescProjectedBit) != 0 ? (w >> kDescCountShiftBits) & 3 : 0;
    state->Descriptors.BorderCoordinate[n] = static_cast<uint8_t>((j + 1) | divide << PS_BORDER_DIVIDE_SHIFT);
    return 1;
}

uint32_t AddSamplerAlphaBias(CONTEXT_3D* c, PS_COMPILE_STATE* state, SHADER_IR_RECORD* record, SHADER_IR_RECORD** out,
                             SHADER_IR_RECORD* outEnd, uint32_t* count, uint32_t s) {
    if (c == nullptr || state == nullptr || record == nullptr || out == nullptr || *out == nullptr ||
        count == nullptr || s >= PS_SAMPLERS)
        return 0;
    const uint32_t d = kDcAlphaBias + s / 4;
    if (AllocPsConstSlot(c, state, static_cast<uint16_t>(d), PS_ALLOC_FLOAT) >= PS_CONST_SLOTS)
        return 0;
    Lowering l{c, state, record, out, outEnd, 0, false};
    const Opnd r = Rep(Reg(record->Src[0].Kind, record->Src[0].Number), W);
    const Opnd bias = Rep(Dc(d), s % 4);
    SHADER_IR_RECORD* at = LowerPut(l, NPS_ADD, {record->Src[0].Number, kMw}, &r, nullptr, &bias);
    if (at == nullptr)
        return 0;
    at->DstKind = record->Src[0].Kind;
    *count += 1;
    return 1;
}

namespace {
constexpr uint32_t kNegateModifier = 1; // the source token's negate modifier (D3DSPSM_NEG)
} // namespace

SHADER_INSN_DECODED* BuildAltPixelList(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, uint32_t* count) {
    if (count != nullptr)
        *count = 0;
    if (hal == nullptr || state == nullptr || count == nullptr || state->AltSampler >= PS_SAMPLERS ||
        state->AltCoordinate >= PS_TEXCOORD_INPUTS)
        return nullptr;
    void* block = nullptr;
    if (AllocTagged(sizeof(SHADER_INSN_DECODED) * PS_ALT_LIST_ROOM, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(SHADER_INSN_DECODED) * PS_ALT_LIST_ROOM);
    auto* list = static_cast<SHADER_INSN_DECODED*>(block);
    const uint32_t a = AllocPixelTempRegister(hal, state, PS_USE_DEFINED);
    const uint32_t b = AllocPixelTempRegister(hal, state, PS_USE_DEFINED);
    if (a >= PixelTempNone(state) || b >= PixelTempNone(state)) {
        FreeTagged(block);
        return nullptr;
    }
    constexpr uint32_t kMaskXy = 0x3, kMaskAll = 0xF, kHalf = 2; // the built-in vector of one half
    uint32_t n = 0;
    auto next = [&](uint32_t opcode, uint32_t present) -> SHADER_INSN_DECODED& {
        SHADER_INSN_DECODED& insn = list[n++];
        insn.ShaderKind = SHADER_KIND_PIXEL;
        insn.CompileState = state;
        insn.Opcode = opcode;
        insn.Present = present;
        return insn;
    };
    // The two declarations, mask x, y, flagged as texture operations.
    SHADER_INSN_DECODED& sampler = next(D3DSIO_DCL, SHADER_HAS_DST);
    SetDecodedDst(&sampler.Dst, D3DSPR_SAMPLER, state->AltSampler, 0, 0, kMaskXy, 0);
    sampler.Dst.IrFlags = PS_IR_FETCH;
    SHADER_INSN_DECODED& coordinate = next(D3DSIO_DCL, SHADER_HAS_DST);
    SetDecodedDst(&coordinate.Dst, D3DSPR_TEXTURE, state->AltCoordinate, 0, 0, kMaskXy, 0);
    coordinate.Dst.IrFlags = PS_IR_FETCH;
    // A = the sampler's texel at the coordinate.
    SHADER_INSN_DECODED& tex = next(D3DSIO_TEX, SHADER_HAS_DST | SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1);
    SetDecodedDst(&tex.Dst, D3DSPR_TEMP, a, 0, 0, kMaskAll, 0);
    SetDecodedSrc(&tex.Src[0], D3DSPR_TEXTURE, state->AltCoordinate, 0, 0, 1, 2, 3);
    SetDecodedSrc(&tex.Src[1], D3DSPR_SAMPLER, state->AltSampler, 0, 0, 1, 2, 3);
    // B = A - one half, of its x component.
    SHADER_INSN_DECODED& add = next(D3DSIO_ADD, SHADER_HAS_DST | SHADER_HAS_SRC0 | SHADER_HAS_SRC0 << 1);
    SetDecodedDst(&add.Dst, D3DSPR_TEMP, b, 0, 0, kMaskAll, 0);
    SetDecodedSrc(&add.Src[0], D3DSPR_TEMP, a, 0, 0, 1, 2, 3);
    SetDecodedSrc(&add.Src[1], PS_KIND_LITERAL, kHalf, kNegateModifier, 0, 0, 0, 0);
    // The pixel is killed where B is negative.
    SHADER_INSN_DECODED& kill = next(D3DSIO_TEXKILL, SHADER_HAS_DST);
    SetDecodedDst(&kill.Dst, D3DSPR_TEMP, b, 0, 0, kMaskAll, 0);
    *count = n;
    return list;
}

void FreeAltPixelList(SHADER_INSN_DECODED* list) {
    if (list != nullptr)
        FreeTagged(list);
}
