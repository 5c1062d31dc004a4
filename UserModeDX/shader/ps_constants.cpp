// Pixel program constants: the constant map that hands out native constant slots (two 8-byte half-slots
// each), the values of the driver constants, the encoding of every constant into a variant's image, and the
// fixed-function program's copy of its already encoded constants.
//
// Every constant is laid out in two halves, the one-slot retry and the fixed-function program through tokens
// included: the slot number is then always the first half-slot / 2, which is where its 16 bytes sit in the
// image. An allocation that would pass slot 63 sets the compile state's overflow flag, so the link attempt
// fails (and retries) instead of letting two constants share a slot.
#include <bit>
#include <cmath>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Stage and sampler state numbers as the context stores them.
constexpr uint32_t kBumpEnvMat00 = 7, kBumpEnvMat01 = 8, kBumpEnvMat10 = 9, kBumpEnvMat11 = 10;
constexpr uint32_t kAddressU = 13, kAddressV = 14, kBorderColor = 15, kMipLodBias = 19;
constexpr uint32_t kLuminanceScale = 22, kLuminanceOffset = 23, kAddressW = 25;
constexpr uint32_t kAddressBorder = 4;

constexpr uint32_t kConstantPatch0LOutputBias = 1u << 29;
constexpr uint32_t kPatch2LSubstitutedMap = 1u << 27;
constexpr uint32_t kAppBumpScaled = 136;
constexpr uint32_t kAppLuminanceA = 94, kAppLuminanceB = 95;
constexpr uint32_t kAppPowA = 268, kAppPowB = 399;
constexpr uint32_t kPs20 = 0xFFFF0200;
constexpr uint32_t kFfFixedConstants = 14; // fixed-function constants 0 to 13 sit in slots 0 to 13
constexpr uint32_t kHalfBytes = 8;
// Two halves per slot, so a layout is full when the half-slot count reaches this value.
constexpr uint32_t kMaxHalfSlots = PS_CONST_SLOTS * 2;

// Without a context the patch word reads as 0, so a test for a patch bit comes out as off instead
// of needing its own null check.
uint32_t ConstantPatch(const HAL_CONTEXT* hal, uint32_t half) {
    return hal != nullptr ? hal->GamePatch[half] : 0;
}

// Both conditions have to hold: the application number matches and the patch bit that enables
// application cases is set. A matching number alone changes nothing.
bool ConstantAppCases(const HAL_CONTEXT* hal, uint32_t app) {
    return hal != nullptr && hal->ApplicationId == app &&
           (ConstantPatch(hal, GAME_PATCH_2_HIGH) & GAME_PATCH_2H_APP_CASES) != 0;
}

// Stage states hold the raw bits of a float, so the bits are copied rather than converted:
// 0x3F800000 gives 1.0, not 1065353216.0.
float StateFloat(uint32_t bits) {
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Takes the Direct3D colour order, alpha in the top byte, and writes r, g, b, a. 0xFF800000
// becomes (128/255, 0, 0, 1), about (0.502, 0, 0, 1).
void Argb(uint32_t argb, float* out) {
    out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void Set(float* out, float x, float y, float z, float w) {
    out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

bool MsFfps(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->Settings != nullptr && hal->Settings[DS_VKTDW_MSFFPS] != 0;
}

PS_OBJECT_ENTRY* CurrentEntry(CONTEXT_3D* c) {
    return c != nullptr ? FindPixelShaderEntry(c, c->currentPixelShader) : nullptr;
}

PS_COMPILE_STATE* CompileStateOf(PS_OBJECT_ENTRY* e) {
    return e != nullptr ? static_cast<PS_COMPILE_STATE*>(e->compileState) : nullptr;
}

// Texture-coordinate dimensions of a texture: volumes and cubes are addressed in three, others in two.
uint32_t TextureDimensions(const HAL_SURFACE* texture) {
    // No bound texture counts as two-dimensional, so the address constant then considers U and V
    // but not W.
    if (texture == nullptr)
        return 2;
    return (texture->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) != 0 ? 3 : 2;
}

// The Direct3D layout of a map: every in-use constant in two halves from the current count. With the
// driver-shader rule a register the driver gives in the fixed format gets format 2. False when a constant
// would pass slot 63.
bool LayOutDirect3DConstants(CONTEXT_3D* c, PS_COMPILE_STATE* q, bool driverRule) {
    PS_CONST_MAP& m = q->ConstLayout;
    // The count continues from what the driver constants already took, so those must be allocated
    // before this runs; otherwise both groups would start at the same slot.
    uint32_t j = m.HalfSlotCount;
    for (uint32_t i = 0; i < PS_CONSTANTS; ++i) {
        PS_CONST_ENTRY& entry = m.Entries[PS_DRIVER_CONSTANTS + i];
        // A register is skipped when it is neither used nor already allocated. ClearDriverPart
        // leaves the flags of these entries alone, so a register laid out earlier gets a slot
        // again, possibly with a new number.
        if ((q->ConstMap[i] & PS_CONST_USED) == 0 && (entry.Flags & PS_CONST_ENTRY_ALLOCATED) == 0)
            continue;
        // With j = 126 the constant takes half-slots 126 and 127, which is slot 63; with j = 128
        // nothing is left. HalfSlotCount is written after the loop, so it keeps its old value on
        // this path and the caller has to record the overflow.
        if (j + 2 > kMaxHalfSlots)
            return false;
        uint16_t format = PS_CONST_FORMAT_FLOAT_ZYXW;
        if (driverRule && q->Handle < 0 && (c->psConstFlags[i] & PS_CONSTFLAG_FIXED_FORMAT) != 0)
            format = PS_CONST_FORMAT_FIXED;
        // The format is also kept per register in the context, next to the copy in the map that
        // the encoder works from.
        c->psConstFormat[i] = format;
        entry.Flags |= PS_CONST_ENTRY_ALLOCATED;
        entry.Slot = static_cast<uint16_t>(j / 2);
        // Owner holds the register number here, without the PS_DRIVER_CONSTANTS offset used for
        // Entries. For driver constants it holds the entry index, so Owner can be read correctly
        // only together with Kind.
        m.Halves.Owner[j] = static_cast<uint16_t>(i);
        m.Halves.Kind[j] = PS_HALF_D3D;
        m.Halves.Format[j] = format;
        m.Halves.Kind[j + 1] = PS_HALF_SECOND;
        // j is even, so both bits belong to one constant: slot 3 has j = 6 and sets bits 6 and 7.
        // Past half-slot 63 the shift count would reach the width of the mask, which is undefined
        // in C++.
        if (j + 1 < 64)
            m.AllocMask |= 3ull << j; // the mask names half-slots 0 to 63
        j += 2;
    }
    m.HalfSlotCount = static_cast<uint8_t>(j);
    return true;
}

// Starts a new layout at slot 0. The Halves arrays need no clearing because they are rewritten as
// the count grows, but the driver entries must lose their allocated flag, or AllocPsConstSlot
// would return slots from the previous layout.
void ClearDriverPart(PS_CONST_MAP& m) {
    m.HalfSlotCount = 0;
    for (uint32_t d = 0; d < PS_DRIVER_CONSTANTS; ++d)
        m.Entries[d] = PS_CONST_ENTRY{};
    m.AllocMask = 0;
}

// The pow-shortcut bits from the stored constants (exact comparisons: a NaN matches nothing).
void SetPowShortcut(CONTEXT_3D* c, const PS_COMPILE_STATE* q) {
    // The engine's draw state is preferred and the shader support state stands in when there is
    // none. SelectPixelConstUploads makes the same choice.
    ENGINE_DRAW_STATE* d = c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
    if (d == nullptr)
        return;
    // The three shortcut bits are cleared first so that they follow the constants stored now; the
    // other bits of the word are kept.
    uint16_t w = d->powShortcutWord & ~(DRAW_POW_HALF | DRAW_POW_DOUBLE | DRAW_POW_SECOND);
    const float(*k)[4] = c->psFloatConstants;
    // The pattern bits become a small number that picks the component to test. For 1 it is c0.z,
    // where 1.0 sets the half bit and 2.0 the double bit; for 2 it is c1.x, where 1.0 sets the
    // second bit. Other numbers set nothing.
    const uint32_t m = (q->Flags & PS_STATE_PATTERNS) >> 11;
    if (m != 0) {
        if (k[0][2] == 1.0f && m == 1)
            w |= DRAW_POW_HALF;
        else if (k[1][0] == 1.0f && m == 2)
            w |= DRAW_POW_SECOND;
        else if (k[0][2] == 2.0f && m == 1)
            w |= DRAW_POW_DOUBLE;
    }
    // This test is independent of the pattern number: it needs c1 to begin with (2, -1, 1) and
    // c2.x to be 0.5.
    if ((q->Flags & PS_STATE_KNOWN_STREAM) != 0 && k[1][0] == 2.0f && k[1][1] == -1.0f && k[1][2] == 1.0f &&
        k[2][0] == 0.5f)
        w |= DRAW_POW_HALF;
    d->powShortcutWord = w;
}

// The position is a half-slot number, so half-slot 28 writes bytes 224 to 239, which is slot 14. A
// write that would run past the end of the image is dropped whole.
void WriteImage(PS_VARIANT* v, uint32_t half, const uint8_t* bytes16) {
    if (static_cast<size_t>(half) * kHalfBytes + 16 <= sizeof v->ConstImage)
        std::memcpy(v->ConstImage + half * kHalfBytes, bytes16, 16);
}

} // namespace

// ---- allocation

uint16_t AllocPsConstSlot(CONTEXT_3D*, PS_COMPILE_STATE* state, uint16_t index, uint16_t kind) {
    if (state == nullptr || index >= PS_CONST_ENTRIES)
        return PS_CONST_SLOT_NONE;
    PS_CONST_MAP& m = state->ConstLayout;
    PS_CONST_ENTRY& entry = m.Entries[index];
    // Asking again for the same constant returns the slot it already has, so callers need not
    // track what they requested. The kind given in the first request stays in force.
    if ((entry.Flags & PS_CONST_ENTRY_ALLOCATED) != 0)
        return entry.Slot;
    const uint32_t j = m.HalfSlotCount;
    // The check comes before any change to the map, so a refused constant leaves its entry
    // unallocated and the count as it was.
    if (j + 2 > kMaxHalfSlots) {
        state->Flags16 |= PS_F16_OVERFLOW;
        return PS_CONST_SLOT_NONE;
    }
    entry.Kind = static_cast<uint8_t>(kind);
    entry.Flags |= PS_CONST_ENTRY_ALLOCATED | PS_CONST_ENTRY_CHANNELS;
    m.Halves.Owner[j] = index;
    m.Halves.Kind[j] = PS_HALF_DRIVER_FIRST;
    // Any kind other than the fixed one gets the float format with components in z, y, x, w order.
    m.Halves.Format[j] = kind == PS_ALLOC_FIXED ? PS_CONST_FORMAT_FIXED : PS_CONST_FORMAT_FLOAT_ZYXW;
    m.Halves.Kind[j + 1] = PS_HALF_SECOND;
    entry.Slot = static_cast<uint16_t>(j / 2);
    m.HalfSlotCount = static_cast<uint8_t>(j + 2);
    return entry.Slot;
}

// The counterpart of AllocPsConstSlot for the fixed-function record. A repeated request again
// returns the first slot, but a full layout is reported through the return value alone, with no
// overflow flag set.
uint16_t AllocFfPsConstSlot(HAL_CONTEXT* hal, uint32_t index, uint32_t kind) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    FFPS_RECORD* f = c != nullptr ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (f == nullptr || index >= FFPS_CONST_INDEXES)
        return PS_CONST_SLOT_NONE;
    FFPS_CONST_ENTRY& entry = f->constEntries[index];
    if ((entry.flags & PS_CONST_ENTRY_ALLOCATED) != 0)
        return entry.slot;
    const uint32_t j = f->constHalfSlotCount;
    if (j + 2 > kMaxHalfSlots)
        return PS_CONST_SLOT_NONE;
    entry.kind = static_cast<uint8_t>(kind);
    entry.flags |= PS_CONST_ENTRY_ALLOCATED | PS_CONST_ENTRY_CHANNELS;
    f->constOwner[j] = static_cast<uint16_t>(index);
    f->constKind[j] = PS_HALF_DRIVER_FIRST;
    // Kinds 1 and 3 are stored as format 0; any other kind is used directly as the format number,
    // so kind 2 gives format 2.
    f->constFormat[j] = static_cast<uint16_t>(kind == 1 || kind == 3 ? 0 : kind);
    f->constKind[j + 1] = PS_HALF_SECOND;
    entry.slot = static_cast<uint16_t>(j / 2);
    f->constHalfSlotCount = static_cast<uint16_t>(j + 2);
    return entry.slot;
}

uint32_t ResetFfPsConstSlots(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    FFPS_RECORD* f = c != nullptr ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (f == nullptr)
        return 0;
    f->constHalfSlotCount = 0;
    // The entries must be cleared before the loop below. An entry still marked as allocated would
    // return its old slot and take no half-slots from the restarted count.
    std::memset(f->constEntries, 0, sizeof f->constEntries);
    // Allocating in index order from an empty layout puts constant i at half-slot 2 * i. Constant
    // 13 takes half-slots 26 and 27, and the next allocation gets slot 14. SelectPixelConstUploads
    // depends on this fixed placement.
    for (uint32_t i = 0; i < kFfFixedConstants; ++i)
        AllocFfPsConstSlot(hal, i, PS_ALLOC_FIXED);
    return 0;
}

uint32_t ResetPixelProgramConstants(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    PS_OBJECT_ENTRY* e = CurrentEntry(c);
    PS_COMPILE_STATE* q = CompileStateOf(e);
    // Built-in entries and those created with this flag keep their layout untouched, as does a
    // shader that has no compile state.
    if (q == nullptr || e->builtIn != 0 || e->createFlag4 != 0)
        return 0;
    // Driver constants: the two colours, the output bias when the patch asks for it, the constant product
    // and the depth constant when the program needs them.
    ClearDriverPart(q->ConstLayout);
    // The count is zero here, so the fog colour gets slot 0 and the blend factor slot 1. If none
    // of the optional constants below is needed, the first Direct3D constant lands in slot 2.
    AllocPsConstSlot(c, q, PS_DCONST_FOG_COLOR, PS_ALLOC_FIXED);
    AllocPsConstSlot(c, q, PS_DCONST_BLEND_FACTOR, PS_ALLOC_FIXED);
    if ((ConstantPatch(hal, GAME_PATCH_0_LOW) & kConstantPatch0LOutputBias) != 0)
        AllocPsConstSlot(c, q, PS_DCONST_OUTPUT_BIAS, PS_ALLOC_FIXED);
    if ((q->Flags & PS_STATE_CONSTANT_PRODUCT) != 0)
        AllocPsConstSlot(c, q, PS_DCONST_PRODUCT, PS_ALLOC_FLOAT);
    if ((q->MoreFlags & PS_MORE_DEPTH_WRITTEN) != 0)
        AllocPsConstSlot(c, q, PS_DCONST_DEPTH, PS_ALLOC_FLOAT);
    // This reads the float constants as stored at this moment, so the shortcut bits can change
    // between calls even when the layout stays the same.
    SetPowShortcut(c, q);
    // AllocPsConstSlot sets the overflow flag itself, while the Direct3D layout reports failure by
    // returning false, so the flag is set here.
    if (!LayOutDirect3DConstants(c, q, true))
        q->Flags16 |= PS_F16_OVERFLOW;
    // The substituted stream's own compile state gets the same Direct3D layout, without driver constants.
    auto* second = static_cast<PS_COMPILE_STATE*>(e->substitutedCompileState);
    if ((q->Flags & PS_STATE_SUBSTITUTED) != 0 &&
        (ConstantPatch(hal, GAME_PATCH_2_LOW) & kPatch2LSubstitutedMap) != 0 && second != nullptr) {
        // Resetting the count without allocating driver constants makes the Direct3D constants of
        // this map begin at slot 0, so their slot numbers can differ from those in the first map.
        ClearDriverPart(second->ConstLayout);
        if (!LayOutDirect3DConstants(c, second, false))
            second->Flags16 |= PS_F16_OVERFLOW;
    }
    return 0;
}

// ---- values

void ComputeDriverPixelConstant(CONTEXT_3D* c, const PS_COMPILE_STATE* q, uint32_t d, float* out) {
    // Zeroing first gives a defined result for an index that no branch handles and for the product
    // constant when there is no compile state.
    Set(out, 0, 0, 0, 0);
    HAL_CONTEXT* hal = c->owner;
    auto stage = [&](uint32_t s, uint32_t n) { return StateFloat(c->stages[s].state[n]); };
    if (d == PS_DCONST_FOG_COLOR) {
        Argb(c->renderStates[D3DRS_FOGCOLOR], out);
    } else if (d == PS_DCONST_BLEND_FACTOR) {
        Argb(c->renderStates[D3DRS_BLENDFACTOR], out);
    } else if (d == PS_DCONST_OUTPUT_BIAS) {
        Set(out, 256.0f, 0.0f, 1.0f / 512.0f, 256.0f / 255.0f);
    } else if (d == PS_DCONST_PRODUCT) {
        if (q == nullptr)
            return;
        // The first register's colour is scaled by the x component of the second. With a = (1, 2,
        // 3, 4) and b.x = 0.5 the result is (0.5, 1, 1.5), with w = 2 when the alpha flag is set
        // and w = 0.5 when it is not. The remainder keeps both register numbers inside the array.
        const float* a = c->psFloatConstants[q->ProductConstants[0] % PS_CONSTANTS];
        const float* b = c->psFloatConstants[q->ProductConstants[1] % PS_CONSTANTS];
        const float w = (q->Flags16 & PS_F16_PRODUCT_ALPHA) != 0 ? b[0] * a[3] : b[0];
        Set(out, a[0] * b[0], a[1] * b[0], a[2] * b[0], w);
    } else if (d >= PS_DCONST_BUMP && d < PS_DCONST_BUMP + 8) {
        const uint32_t s = d - PS_DCONST_BUMP;
        // (M00, M01, M10, M11): texbem and bem read it with selectors x, z, y, w against the perturbation read
        // y, x, y, x in the crosswise two-component dot form, giving u + M00 du + M10 dv and v + M01 du + M11 dv.
        Set(out, stage(s, kBumpEnvMat00), stage(s, kBumpEnvMat01), stage(s, kBumpEnvMat10), stage(s, kBumpEnvMat11));
        // One element beyond 8 in magnitude is enough to scale all four, which keeps their ratios:
        // (16, 0, 0, 16) becomes (0.016, 0, 0, 0.016), while (8, 0, 0, 8) stays as it is.
        if (ConstantAppCases(hal, kAppBumpScaled) && (std::fabs(out[0]) > 8.0f || std::fabs(out[1]) > 8.0f ||
                                                      std::fabs(out[2]) > 8.0f || std::fabs(out[3]) > 8.0f))
            for (uint32_t k = 0; k < 4; ++k)
                out[k] /= 1000.0f;
    } else if (d >= PS_DCONST_LUMINANCE && d < PS_DCONST_LUMINANCE + 8) {
        const uint32_t s = d - PS_DCONST_LUMINANCE;
        Set(out, stage(s, kLuminanceScale), stage(s, kLuminanceOffset), 0.0f, 1.0f);
    } else if (d == 20 || d == PS_DCONST_DEPTH) {
        Set(out, 0.5f, 1.0f / 4096.0f, 2.0f, 4096.0f);
    } else if (d == 21) {
        Set(out, 1.0f / 256.0f, 1.0f, 1.0f, 0.0f);
    } else if (d == 22) {
        if (ConstantAppCases(hal, kAppLuminanceA) || ConstantAppCases(hal, kAppLuminanceB))
            Set(out, 1.0f / 2048.0f, 1.0f / 32.0f, 1.0f, 1.0f);
        else
            Set(out, 0.0f, 1.0f / 64.0f, 1.0f, 0.0f);
    } else if (d == PS_DCONST_YCBCR) {
        // These three constants hold the usual BT.601 limited-range coefficients for red, green
        // and blue: the factors of Y, Cb and Cr, then the offset. For red the offset is -(16 *
        // 1.1643835 + 128 * 1.5960271) / 255, about -0.8742.
        Set(out, 1.1643835f, 0.0f, 1.5960271f, -0.87420243f);
    } else if (d == PS_DCONST_YCBCR + 1) {
        Set(out, 1.1643835f, -0.3917616f, -0.812968f, 0.53166765f);
    } else if (d == PS_DCONST_YCBCR + 2) {
        Set(out, 1.1643835f, 2.017231f, 0.0f, -1.0856302f);
    } else if (d == 27) {
        Set(out, 1.0f / 4096.0f, std::ldexp(1.0f, -23), 0.0f, 0.5f);
    } else if (d == 28) {
        Set(out, std::ldexp(1.0f, -13), std::ldexp(1.0f, -14), 0.0f, 0.0f);
    } else if (d == 29) {
        Set(out, -1.0f / 24576.0f, 3.0f / 16384.0f, 0.0f, 0.0f);
    } else if (d == 30) {
        Set(out, 3072.0f, 2048.0f, 1.0f, 1.0f);
    } else if (d >= PS_DCONST_BORDER && d < PS_DCONST_BORDER + 16) {
        Argb(c->stages[d - PS_DCONST_BORDER].state[kBorderColor], out);
    } else if (d >= PS_DCONST_ADDRESS && d < PS_DCONST_ADDRESS + 16) {
        const CONTEXT3D_STAGE& s = c->stages[d - PS_DCONST_ADDRESS];
        // Each component is 1 when its coordinate uses border addressing and 0 otherwise. W counts
        // just for volumes and cubes, so a leftover W state has no effect on a 2D texture; the
        // fourth component stays 0.
        const uint32_t n = TextureDimensions(s.texture);
        out[0] = n >= 1 && s.state[kAddressU] == kAddressBorder ? 1.0f : 0.0f;
        out[1] = n >= 2 && s.state[kAddressV] == kAddressBorder ? 1.0f : 0.0f;
        out[2] = n >= 3 && s.state[kAddressW] == kAddressBorder ? 1.0f : 0.0f;
    } else if (d == PS_DCONST_LIT_BOUNDS) {
        Set(out, 0.0f, 0.0f, 1.0f, 0.0f);
    } else if (d == PS_DCONST_LIT_POWER) {
        Set(out, 128.0f, 0.0f, 0.0f, 0.0f);
    } else if (d >= PS_DCONST_LOD_BIAS && d < PS_DCONST_LOD_BIAS + 4) {
        // One constant packs the bias of four stages: the second one, PS_DCONST_LOD_BIAS + 1, has
        // first = 4 and carries stages 4 to 7.
        const uint32_t first = 4 * (d - PS_DCONST_LOD_BIAS);
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = stage(first + k, kMipLodBias);
    }
}

void EncodePixelConstant(CONTEXT_3D*, uint32_t format, const float* values, uint8_t* out, uint32_t clamp) {
    // Clamping works on a copy, so the caller's values, which may be stored device constants, are
    // not changed.
    float v[4] = {values[0], values[1], values[2], values[3]};
    if (clamp != 0)
        for (float& x : v)
            x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x); // a NaN stays a NaN and encodes as the converter says
    // Byte order of the engine: B, G, R, A = z, y, x, w (format 1 swaps the first two).
    static constexpr uint8_t kOrder[3][4] = {{2, 1, 0, 3}, {1, 0, 2, 3}, {2, 1, 0, 3}};
    // An unknown format falls back to the order of format 0. In that order (1, 2, 3, 4) is written
    // as 3, 2, 1, 4.
    const uint8_t* order = kOrder[format <= PS_CONST_FORMAT_FIXED ? format : 0];
    for (uint32_t k = 0; k < 4; ++k) {
        // The fixed format fills the first two bytes of each four-byte group, so the caller must
        // pass a buffer that is already initialised.
        if (format == PS_CONST_FORMAT_FIXED) {
            const uint16_t fixed = FloatToPsFixed12(v[order[k]]);
            std::memcpy(out + 4 * k, &fixed, 2); // the other two bytes are left as they are
        } else {
            const uint32_t word = FloatToPsFloat24(v[order[k]]);
            std::memcpy(out + 4 * k, &word, 4);
        }
    }
}

uint32_t ComputePixelProgramConstants(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || v == nullptr)
        return 0;
    // With no current shader and this setting on, non-driver constants come from the fixed pixel
    // program instead of the float registers.
    const bool one = c->currentPixelShader == 0 && MsFfps(hal);
    PS_COMPILE_STATE* q = CompileStateOf(CurrentEntry(c));
    // The POW emitter's adjustment of the device's own constants for two applications.
    if (q != nullptr && (q->Flags16 & PS_F16_POW_CONSTANTS) != 0) {
        // The replacement is written to the device's own constants and so outlasts this call. It
        // has to precede the loop, which encodes from the same array. The new value is below the
        // threshold, so the test fails until a larger one is stored again.
        if (hal->ApplicationId == kAppPowA && c->psFloatConstants[2][3] > 7.0f)
            c->psFloatConstants[2][3] = 2.0f;
        else if (hal->ApplicationId == kAppPowB && c->psFloatConstants[3][3] > 39.0f)
            c->psFloatConstants[3][3] = 10.0f;
    }
    // Version tokens below 2.0 belong to the ps_1_x models, whose constants are limited to -1 to
    // 1. The clamp applies to values read from the float registers below, not to driver or
    // fixed-program constants.
    const bool clamp = q != nullptr && q->VersionToken < kPs20;
    const uint32_t count = v->HalfSlotCount < kMaxHalfSlots ? v->HalfSlotCount : kMaxHalfSlots;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t kind = v->ConstHalves.Kind[i];
        const uint32_t owner = v->ConstHalves.Owner[i];
        const uint32_t format = v->ConstHalves.Format[i];
        // The 16 bytes written for a first half already cover its second half, which has no owner
        // or format of its own to encode.
        if (kind == PS_HALF_SECOND)
            continue;
        float value[4];
        uint32_t clampThis = 0;
        if (kind == PS_HALF_DRIVER_FIRST) {
            ComputeDriverPixelConstant(c, q, owner, value);
        } else if (one) {
            FixedPixelPrograms().GetFixedPixelShaderConstant(c, owner, value);
        } else {
            // An owner outside the float registers is skipped, leaving its bytes in the image as
            // they were.
            if (owner >= PS_FLOAT_CONSTANTS)
                continue;
            std::memcpy(value, c->psFloatConstants[owner], sizeof value);
            clampThis = clamp ? 1 : 0;
        }
        uint8_t bytes[16];
        if (static_cast<size_t>(i) * kHalfBytes + 16 <= sizeof v->ConstImage)
            std::memcpy(bytes, v->ConstImage + i * kHalfBytes, 16); // format 2 keeps the untouched bytes
        else
            std::memset(bytes, 0, sizeof bytes);
        EncodePixelConstant(c, format, value, bytes, clampThis);
        WriteImage(v, i, bytes);
    }
    return 0;
}

uint32_t SelectPixelConstUploads(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    PACKED_CONST_BLOCK* block = c != nullptr ? c->state.constBlock : nullptr;
    FFPS_RECORD* f = FfpsRecordOf(block);
    HW_REG_DIRTY_LIST* list = c != nullptr ? c->state.regDirtyList : nullptr;
    if (f == nullptr || v == nullptr || list == nullptr)
        return 0;
    const uint32_t halves = v->HalfSlotCount < kMaxHalfSlots ? v->HalfSlotCount : kMaxHalfSlots;
    const uint32_t n = halves / 2;
    // One bit for each slot the variant has: n = 16 gives 0xFFFF. The case of 64 is separate
    // because shifting a 64-bit value by 64 is undefined.
    const uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
    constexpr uint64_t kFixedSlots = (1ull << kFfFixedConstants) - 1;
    v->ConstLayout = 0;
    uint64_t slotMask = list->pixelSlotMask[0] | static_cast<uint64_t>(list->pixelSlotMask[1]) << 32;
    if (c->fullEmit != 0)
        slotMask = ~0ull;
    bool full = false;
    ENGINE_DRAW_STATE* d = c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
    const bool loadedLast = d != nullptr && d->lastPixelVariant == v;
    // All bits set means a full upload. The flag has to be recorded before the mask is narrowed to
    // the existing slots, since the narrowed mask no longer tells a full request apart.
    if (slotMask == ~0ull) {
        full = true;
        slotMask = all;
    } else if (!loadedLast || (v->Flags & PS_VARIANT_MUST_LINK) != 0) {
        // A variant that was not the last one loaded, or that must be linked, has all its slots
        // from 14 up requested. The fixed slots are added from the dirty mask below.
        slotMask = all & ~kFixedSlots;
    }
    // Constants 0 to 13 always occupy slots 0 to 13.
    uint64_t& dirty = block->pixel.dirtyMask;
    // The fixed constants are copied on each call whether dirty or not; the dirty mask decides
    // about their upload, not their copy. The second condition stops at the end of a variant with
    // fewer slots.
    for (uint32_t k = 0; k < kFfFixedConstants && 2 * k < halves; ++k)
        std::memcpy(v->ConstImage + 2 * k * kHalfBytes, block->pixel.slots[k], 16);
    // For constants 0 to 13 the constant number equals the slot number, so dirty bits can be
    // merged directly into the slot mask. Clearing them afterwards leaves just the higher
    // constants for the search below.
    slotMask |= dirty & kFixedSlots;
    dirty &= ~kFixedSlots;
    // The dirty mask has 64 bits, so a constant numbered 64 or higher has none. It is never found
    // dirty in the partial path and is copied in the full path alone.
    auto ownerBit = [](uint32_t g) { return g < 64 ? 1ull << g : 0ull; };
    auto copy = [&](uint32_t half, uint32_t g) {
        if (g < PIXEL_CONSTANTS)
            WriteImage(v, half, reinterpret_cast<const uint8_t*>(block->pixel.slots[g]));
    };
    if (!full) {
        if ((dirty & ~kFixedSlots) != 0 && halves >= 2 * kFfFixedConstants + 1) {
            // t counts the constants passed since the fixed ones, so 14 + t is the slot. Half-slot
            // 30 is the second such constant: t = 1 and the slot is 15.
            uint32_t t = 0;
            for (uint32_t i = 2 * kFfFixedConstants; i < halves && dirty != 0; ++i) {
                if (f->constKind[i] == PS_HALF_SECOND)
                    continue;
                const uint32_t g = f->constOwner[i];
                if ((dirty & ownerBit(g)) != 0) {
                    if (kFfFixedConstants + t < 64)
                        slotMask |= 1ull << (kFfFixedConstants + t);
                    copy(i, g); // the whole constant, not only its first half
                    // Clearing each bit as it is handled lets the loop stop early. A dirty
                    // constant for which this program has no slot keeps its bit, so the change is
                    // still pending on a later call.
                    dirty &= ~ownerBit(g);
                }
                // Clean constants are counted too; otherwise a dirty one after them would be given
                // too low a slot number.
                ++t;
            }
        }
    } else if (halves > 2 * kFfFixedConstants) {
        for (uint32_t i = 2 * kFfFixedConstants; i < halves; ++i) {
            if (f->constKind[i] == PS_HALF_SECOND)
                continue;
            // A full upload copies every remaining constant without consulting its dirty bit. The
            // slot mask already covers them all, so no bits need adding here.
            copy(i, f->constOwner[i]);
            dirty &= ~ownerBit(f->constOwner[i]);
        }
    }
    list->pixelSlotMask[0] = static_cast<uint32_t>(slotMask);
    list->pixelSlotMask[1] = static_cast<uint32_t>(slotMask >> 32);
    return 0;
}

// The constants the program reads, in register order, each once: the register lookup marked them as used.
void ListUsedConstants(PS_COMPILE_STATE* state) {
    // Restarting from zero makes a repeated call rebuild the list instead of appending to it.
    state->UsedConstantCount = 0;
    for (uint32_t n = 0; n < PS_CONSTANTS; ++n)
        if (state->ConstMap[n] & PS_CONST_USED)
            state->UsedConstants[state->UsedConstantCount++] = static_cast<uint8_t>(n);
}

// ---- constant bit arrays

void SetConstantBit(uint32_t* bits, uint32_t words, uint32_t n) {
    // The size is given in 32-bit words, and a bit beyond it is ignored. For n = 37 the word is 1
    // and the bit is 5, so at least two words are needed.
    if (bits == nullptr || n / 32 >= words)
        return;
    bits[n / 32] |= 1u << (n % 32);
}

// Bit k of the mask selects the k-th block of PS_CONSTANT_BLOCK_FLOATS floats, so the array must
// reach as far as the highest bit set. Blocks outside the mask are not read, and the first NaN
// ends the search.
uint32_t ConstantsHaveNaN(uint64_t mask, const float* floats) {
    if (floats == nullptr)
        return 0;
    constexpr uint32_t kExponent = 0x7F800000u, kMantissa = 0x007FFFFFu;
    for (uint32_t k = 0; k < 64; ++k) {
        if ((mask >> k & 1) == 0)
            continue;
        for (uint32_t i = 0; i < PS_CONSTANT_BLOCK_FLOATS; ++i) {
            const uint32_t bits = std::bit_cast<uint32_t>(floats[k * PS_CONSTANT_BLOCK_FLOATS + i]);
            // A NaN has all exponent bits set and a mantissa that is not zero: 0x7FC00000 matches,
            // while infinity, 0x7F800000, does not. The sign bit plays no part.
            if ((bits & kExponent) == kExponent && (bits & kMantissa) != 0)
                return 1;
        }
    }
    return 0;
}
