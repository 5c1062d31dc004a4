// Sampler state: addressing, border colours, filtering, level of detail and sRGB reads of each texture stage.
// They become the unit's sampler word (word 2) and border word (word 3), and where the engine cannot sample a
// way itself, pixel constants and stage-descriptor bits the pixel program emulates it with.
#include <cmath>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/tex_common.h"

namespace {

// Direct3D address modes, filters and mip filters.
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kBorder = 4, kMirrorOnce = 5, kMirrorClampEdge = 6;
// Filter states are compared with these numbers, so anything at or above 2 counts as interpolating
// in StageClampNeedsBorder, the anisotropic and both cubic filters included.
constexpr uint32_t kFilterPoint = 1, kFilterLinear = 2, kFilterAniso = 3, kFilterCubicA = 4, kFilterCubicB = 5;
constexpr uint32_t kMaxAnisotropy = 16, kMaxMipLevel = 15;

// Sampler word fields.
constexpr uint32_t kMagShift = 0, kMinShift = 3, kMipBit = 6, kBiasShift = 7, kLevelShift = 16, kVShift = 20,
                   kUShift = 22, kLevelsShift = 24, kMaxLevelShift = 28;
// Border word bits.
constexpr uint32_t kBorderDepthEnables = 0xC0, kBorderColorShift = 8;
// Bits 28 and 27 of the border word. ApplyTextureFilter rewrites both on each pass, so a stage
// that leaves the trilinear anisotropic form loses them again; engines without capability bit 18
// never have them touched there.
constexpr uint32_t kTrilinearAnisoMin = 1u << 28, kTrilinearAnisoMag = 1u << 27;

constexpr uint32_t kDrawFlagFilter = 1u << 15;
constexpr uint32_t kDrawFlagRelinkPixel = 1u << 17, kDrawFlagSrgb = 1u << 18;
constexpr uint32_t kPatch0HAlignedSize = 5;                                               // game-patch word 0H
constexpr uint32_t kPatch2HProfile7 = 7, kPatch2HMirrorClamp = 0;                         // game-patch word 2H
constexpr uint32_t kPatch0LAnisoApp = 9, kPatch0LAnisoForm = 10, kPatch0LLevelLimit = 11; // game-patch word 0L
constexpr uint32_t kAppAligned = 329, kAppNoAnisoMin = 153, kAppClampNoAniso = 162, kAppAnisoForm = 277,
                   kAppPointMip = 282, kSamplerAppDxtA = 257, kSamplerAppDxtB = 258;
// Both settings need a separate "not set" value because 0 is meaningful: an anisotropy setting of
// 0 turns anisotropic filtering off, and a level-of-detail setting of 0 adds nothing.
constexpr uint32_t kAnisotropyNotSet = 0x80000000, kMipLodNotSet = 0x40000000;
// Compared with the low six bits of unit word 0. A unit holding one of these codes ends up with
// both filter fields at 0, whatever the application asked for.
constexpr uint32_t kCodeR32F = 1, kCodeG16R16F = 7, kCodeV16U16 = 44;

// An application value outside 1 to 6 counts as WRAP.
uint32_t AddressMode(uint32_t v) {
    return v >= kWrap && v <= kMirrorClampEdge ? v : kWrap;
}
// Reads the stage state afresh on each call, so a test on one axis sees the current modes of the
// others. The axis indexes a three-entry table and must be 0, 1 or 2.
uint32_t Mode(const CONTEXT_3D* c, uint32_t s, uint32_t axis) {
    static constexpr uint32_t kStates[3] = {tstage::ADDRESSU, tstage::ADDRESSV, tstage::ADDRESSW};
    return AddressMode(tex::St(c, s, kStates[axis]));
}
bool PowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
// The type field of unit word 1 (3 cube).
uint32_t Word1Type(CONTEXT_3D* c, uint32_t s) {
    // Taken from the register image, not from the bound texture: the answer is as current as the
    // last write of unit word 1.
    return tex::Unit(c, s, tex::kWordSize) >> 28 & 3;
}

// The aligned-size rule: with game-patch word 0H bit 5, a texture narrower (or lower) than its aligned size,
// or for application 329 under the profile test, one whose size is not a power of two.
bool AlignedSizeRule(CONTEXT_3D* c, HAL_SURFACE* t, uint32_t axis, bool chip11) {
    if (!t || !rs::PatchBit(c, GAME_PATCH_0_HIGH, kPatch0HAlignedSize))
        return false;
    // Only the size on the requested axis is compared here, so a texture padded in width alone
    // clamps U and leaves V as it was.
    const bool differs = axis == 0 ? t->Width != t->AlignedWidth : t->Height != t->AlignedHeight;
    const bool profile = chip11 ? (rs::Patch(c, GAME_PATCH_2_HIGH) & GAME_PATCH_2H_APP_CASES) != 0
                                : rs::PatchBit(c, GAME_PATCH_2_HIGH, kPatch2HProfile7);
    // The application 329 half looks at both sizes whatever the axis: a 512 x 300 texture clamps U
    // as well, although 512 is a power of two.
    return differs || (profile && tex::AppId(c) == kAppAligned && (!PowerOfTwo(t->Width) || !PowerOfTwo(t->Height)));
}

// A texture whose size on the axis (0 U, 1 V) is not a power of two: the engine cannot repeat it, so it is sampled
// clamped where the application asks for WRAP or MIRROR (Direct3D 9 allows such a texture, under the conditional
// non-power-of-two caps, only with CLAMP).
bool RepeatsWhole(const HAL_SURFACE* t, uint32_t axis) {
    // No texture, or a size of 0, counts as repeatable, so an empty stage keeps the mode the
    // application set.
    const uint32_t size = t ? (axis == 0 ? t->Width : t->Height) : 0;
    return size == 0 || PowerOfTwo(size);
}
// Works per axis: with a 640 x 512 texture WRAP becomes CLAMP on U and stays WRAP on V. BORDER,
// MIRRORONCE and mode 6 pass through unchanged.
uint32_t WithinNonPowerOfTwo(const HAL_SURFACE* t, uint32_t axis, uint32_t mode) {
    return (mode == kWrap || mode == kMirror) && !RepeatsWhole(t, axis) ? kClamp : mode;
}

// U and V: WRAP 0, MIRROR 1, CLAMP and BORDER 2, MIRRORONCE 3 (mode 6 as CLAMP); W: the same times 4.
uint32_t AxisCode(uint32_t mode) {
    switch (mode) {
        case kWrap:
            return 0;
        case kMirror:
            return 1;
        case kMirrorOnce:
            return 3;
        default:
            return 2;
    }
}

// Addressing of one axis (0 U, 1 V, 2 W) without the chip-11 form.
void AddressAxis(CONTEXT_3D* c, uint32_t s, uint32_t axis) {
    // The bookkeeping looks at all three axes together, so a change on any one of them has to run
    // it again, even for W on a texture that has no third axis.
    tex::BorderBookkeeping(c, s);
    HAL_SURFACE* t = tex::StageTexture(c, s);
    uint32_t& w2 = tex::Unit(c, s, tex::kWordSampler);
    const uint32_t mode = axis == 2 ? Mode(c, s, axis) : WithinNonPowerOfTwo(t, axis, Mode(c, s, axis));
    // The W code sits in bits 16 to 19 of the sampler word, the same four bits ApplyTextureFilter
    // uses for the anisotropy level. For 2D and cube textures the field is therefore left alone;
    // writing W there would overwrite the level. With no texture the type is 0 and W is written.
    if (axis == 2) {
        const uint32_t type = t ? tex::TextureType(t) : 0;
        if ((!t || type != tex::kType2D) && type != tex::kTypeCube) {
            rs::SetField(w2, kLevelShift, 4, 4 * AxisCode(mode));
            tex::MarkUnit(c, s, tex::kWordSampler);
        }
        return;
    }
    // A cube unit takes the clamp code on U and V whatever the application chose, since a face is
    // not repeated across its edge.
    uint32_t code = Word1Type(c, s) == 3 ? 2 : AxisCode(mode);
    if (mode == kBorder && tex::IsDepthTexture(t)) {
        uint32_t& w3 = tex::Unit(c, s, tex::kWordBorder);
        // A depth texture gets its border from the unit itself: the low byte of word 3 is kept,
        // the two enables are added, and the colour without its alpha moves up by 8. BORDERCOLOR
        // 0xFF123456 gives 0x123456 in bits 8 to 31.
        w3 = (w3 & 0xFF) | kBorderDepthEnables | (tex::St(c, s, tstage::BORDERCOLOR) & 0xFFFFFF) << kBorderColorShift;
        code = 0;
        tex::MarkUnit(c, s, tex::kWordBorder);
    }
    // Tested last so that it wins over the codes chosen above, the code 0 of a depth border
    // included.
    if (AlignedSizeRule(c, t, axis, false))
        code = 2;
    rs::SetField(w2, axis == 0 ? kUShift : kVShift, 2, code);
    tex::MarkUnit(c, s, tex::kWordSampler);
}

// The chip-11 form: border enables (bits 9, 8, 7 for U, V, W) and variant flags (29, 30, 31) in word 3.
void AddressAxisChip11(CONTEXT_3D* c, uint32_t s, uint32_t axis) {
    HAL_SURFACE* t = tex::StageTexture(c, s);
    uint32_t mode = Mode(c, s, axis);
    // A cube map turns the repeating and mirroring modes into CLAMP; BORDER and mode 6 are kept,
    // as they are expressed through the enables in word 3.
    if (t && tex::TextureType(t) == tex::kTypeCube && (mode == kWrap || mode == kMirror || mode == kMirrorOnce))
        mode = kClamp;
    if (mode == kMirrorClampEdge && rs::PatchBit(c, GAME_PATCH_2_HIGH, kPatch2HMirrorClamp))
        mode = kClamp;
    if (axis != 2 && AlignedSizeRule(c, t, axis, true))
        mode = kClamp;
    // Runs after the rules that may already have forced CLAMP; CLAMP passes through it unchanged,
    // so the order cannot bring a repeat mode back.
    if (axis != 2)
        mode = WithinNonPowerOfTwo(t, axis, mode);
    // For V (axis 1) the enable is 1 << 8 and the variant 1 << 30, so the three axes never share a
    // bit and each handler can change its own without reading the other two modes.
    const uint32_t enable = 1u << (9 - axis), variant = 1u << (29 + axis);
    const uint32_t shift = axis == 0 ? kUShift : axis == 1 ? kVShift : kLevelShift;
    const uint32_t width = axis == 2 ? 4 : 2, scale = axis == 2 ? 4 : 1;
    uint32_t& w2 = tex::Unit(c, s, tex::kWordSampler);
    uint32_t& w3 = tex::Unit(c, s, tex::kWordBorder);
    // BORDER and mode 6 both go into the sampler word as CLAMP; what tells them apart from a plain
    // clamp, and from each other, is the enable and variant pair in word 3.
    rs::SetField(w2, shift, width, scale * AxisCode(mode == kBorder || mode == kMirrorClampEdge ? kClamp : mode));
    tex::MarkUnit(c, s, tex::kWordSampler);
    if (mode == kBorder || mode == kMirrorClampEdge) {
        // The variant is cleared first, so that going from mode 6 to BORDER does not keep the old
        // one; only mode 6 sets it again.
        w3 = (w3 | enable) & ~variant;
        if (mode == kMirrorClampEdge)
            w3 |= variant;
        tex::MarkUnit(c, s, tex::kWordBorder);
    } else if (w3 & (enable | variant)) {
        // Reached only when one of the axis's bits is still set, which spares the border word a
        // needless dirty mark on each ordinary address change.
        w3 &= ~(enable | variant);
        tex::MarkUnit(c, s, tex::kWordBorder);
    }
}

// Calls f for each set bit of the mask in rising stage order; bits from 16 up are ignored. A
// return inside f ends that stage only, not the loop.
template <typename F> void SamplerForStages(uint32_t mask, F&& f) {
    for (uint32_t s = 0; s < TEXTURE_STAGES; ++s)
        if (mask >> s & 1)
            f(s);
}

// The unread words of a texture the filter rule of applications 257 and 258 recognises.
bool KnownDxtTexture(CONTEXT_3D* c, HAL_SURFACE* t) {
    // Application, format and size are tested before the data, because reading a word takes a lock
    // of the texture's allocation. A read that fails counts as "not recognised", and the stage
    // gets the ordinary trilinear codes.
    const uint32_t app = tex::AppId(c);
    if (!t || (app != kSamplerAppDxtA && app != kSamplerAppDxtB) || t->Format != SURFACE_FORMAT_DXT1)
        return false;
    uint32_t word = 0;
    if (t->Width == 512 && t->Height == 512)
        return tex::ReadTextureWords(c, t, &word, 1) && word == 0x10619B29;
    if (t->Width == 256 && t->Height == 256)
        return tex::ReadTextureWords(c, t, &word, 1) && word == 0x39239308;
    return false;
}

void LoadCubicKernel(CONTEXT_3D* c, uint32_t filter) {
    // The first cubic filter loads the Gaussian kernel (1), the second the cubic one (2). Both
    // land in the same 32 registers of the context, so the last load is the one in effect for all
    // units.
    BuildFilterKernelTable(c, filter, filter == kFilterCubicA ? 1 : 2);
}

} // namespace

namespace tex {

// Decides whether the pixel program has to emulate the border of stage s and records it in three
// places: the stage descriptor, the draw state's border mask and the border-mode constant. It
// recomputes everything from current state, so it may be called in any order and repeatedly.
void BorderBookkeeping(CONTEXT_3D* c, uint32_t s) {
    const bool border = Mode(c, s, 0) == kBorder || Mode(c, s, 1) == kBorder || Mode(c, s, 2) == kBorder;
    const bool clamp = StageClampNeedsBorder(c, s);
    const bool depth = IsDepthTexture(StageTexture(c, s));
    TEXTURE_DRAW_STATE* ds = TexDraw(c);
    uint32_t* d = Descriptor(c, s);
    // Depth textures are left out because AddressAxis gives them their border through unit word 3;
    // emulating it as well would apply it twice.
    const bool on = (border || clamp) && !depth;
    if (d) {
        *d &= ~(FFPS_STAGE_BORDER | FFPS_STAGE_BORDER_CLAMP);
        // The clamp flag is added only when no axis asks for BORDER itself, so it marks stages
        // that need the border path for clamping alone.
        if (on)
            *d |= FFPS_STAGE_BORDER | (border ? 0 : FFPS_STAGE_BORDER_CLAMP);
    }
    if (ds)
        ds->borderMask = static_cast<uint16_t>(on ? ds->borderMask | 1u << s : ds->borderMask & ~(1u << s));
    // Only stages 0 to 7 have a border-mode constant, while the mask above covers all 16.
    if (s < TEXTURE_FF_STAGES)
        LoadBorderModeConstant(c, s);
}

} // namespace tex

// Builds one constant whose first three channels say, per axis, whether the border applies: 255
// for yes, 0 for no. The fourth channel stays 0.
void LoadBorderModeConstant(CONTEXT_3D* c, uint32_t s) {
    if (!c || s >= TEXTURE_FF_STAGES)
        return;
    uint32_t ch[4] = {0, 0, 0, 0};
    // Kind-8 contexts also flag a CLAMP axis when StageClampNeedsBorder holds and the axis has its
    // bit in clampAxes. With BORDER on U and such a clamp on V the channels are 255, 255, 0.
    if (rs::IsKind8(c)) {
        const bool clamp = StageClampNeedsBorder(c, s);
        for (uint32_t axis = 0; axis < 3; ++axis)
            if (Mode(c, s, axis) == kBorder ||
                (clamp && Mode(c, s, axis) == kClamp && (c->stages[s].texturing.clampAxes >> axis & 1)))
                ch[axis] = 255;
    } else {
        HAL_SURFACE* t = tex::StageTexture(c, s);
        // An empty stage is treated as 2D: BORDER on U and V is still flagged, BORDER on W is not,
        // since W needs type 3 or above.
        const uint32_t type = t ? tex::TextureType(t) : tex::kType2D;
        ch[0] = Mode(c, s, 0) == kBorder && type != 0 ? 255 : 0;
        ch[1] = Mode(c, s, 1) == kBorder && type >= 2 ? 255 : 0;
        ch[2] = Mode(c, s, 2) == kBorder && type >= 3 ? 255 : 0;
    }
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_BORDER_MODE + s, ch);
}

// True when clamping alone would let the border colour show: a kind-8 context, CLAMP on an axis
// flagged in clampAxes, a border colour other than 0, and at least one filter above POINT. Because
// it depends on the filters, ApplyTextureFilter repeats the border bookkeeping for these contexts.
bool StageClampNeedsBorder(const CONTEXT_3D* c, uint32_t s) {
    if (!c || !rs::IsKind8(c) || s >= TEXTURE_STAGES)
        return false;
    const uint32_t axes = c->stages[s].texturing.clampAxes;
    bool clampAxis = false;
    for (uint32_t axis = 0; axis < 3; ++axis)
        clampAxis = clampAxis || (Mode(c, s, axis) == kClamp && (axes >> axis & 1));
    return clampAxis && tex::St(c, s, tstage::BORDERCOLOR) != 0 &&
           (tex::St(c, s, tstage::MAGFILTER) >= kFilterLinear || tex::St(c, s, tstage::MINFILTER) >= kFilterLinear);
}

// Turns the forced anisotropy setting into a level by its lowest set bit: 1 gives 2, 4 gives 4, 16
// gives 6, and 12 gives 4 because only the bit of value 4 counts. 0 stays 0, and results above 16
// are cut to 16.
uint32_t AnisotropyLevelCode(uint32_t value) {
    if (value == 0)
        return 0;
    const uint32_t level = 2 + static_cast<uint32_t>(std::countr_zero(value));
    return level < kMaxAnisotropy ? level : kMaxAnisotropy;
}

// ---- the handlers

void IgnoreTextureAddressAll(uint32_t, uint32_t, CONTEXT_3D*) {}
void IgnoreElementIndex(uint32_t, uint32_t, CONTEXT_3D*) {}

// Like the handlers after it, takes a mask with one bit per stage to refresh and ignores a null
// context.
void ApplyAddressU(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxis(c, s, 0); });
}
void ApplyAddressV(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxis(c, s, 1); });
}
void ApplyAddressW(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxis(c, s, 2); });
}
// The chip-11 handlers write the border into unit word 3 and do not run the border bookkeeping
// that the plain handlers start with.
void ApplyAddressUChip11(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxisChip11(c, s, 0); });
}
void ApplyAddressVChip11(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxisChip11(c, s, 1); });
}
void ApplyAddressWChip11(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        SamplerForStages(mask, [&](uint32_t s) { AddressAxisChip11(c, s, 2); });
}

void ApplyBorderColor(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c)
        return;
    // A Direct3D colour is stored as alpha, red, green, blue from the top byte down, while the
    // constant wants red first: 0x80FF4020 becomes 255, 64, 32, 128. The mask is cut to stages 0
    // to 7, which are the ones with such a constant.
    SamplerForStages(mask & 0xFF, [&](uint32_t s) {
        const uint32_t v = tex::St(c, s, tstage::BORDERCOLOR);
        const uint32_t ch[4] = {v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24 & 0xFF};
        SetPixelConstantColor(c->owner, c, PIXEL_CONST_BORDER_COLOR + s, ch);
    });
}

void ApplyBorderColorChip11(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c)
        return;
    SamplerForStages(mask, [&](uint32_t s) {
        // Here the unit has a border colour register of its own, so the colour is written
        // unconverted and for all 16 stages.
        rs::Reg(c, IMG_BORDER_COLOR + s) = tex::St(c, s, tstage::BORDERCOLOR);
        MarkRegisterBlockDirty(c, tex::kBlockBorderColors, s, 1);
    });
}

// Works on local copies of the filter states: application, setting and texture rules adjust them
// in turn, then they are coded into the sampler word. The stored states are never changed, so a
// later pass with another texture starts again from what the application set.
void ApplyTextureFilter(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c)
        return;
    SamplerForStages(mask, [&](uint32_t s) {
        HAL_SURFACE* t = tex::StageTexture(c, s);
        const uint32_t type = t ? tex::TextureType(t) : 0;
        // 1. Stage 0 with a cube map: the level-of-detail bias follows.
        if (s == 0 && t && type == tex::kTypeCube)
            tex::Mark(c, RSID_SAMP_MIPMAPLODBIAS, 0);
        // 2. Effective values.
        uint32_t min = tex::St(c, s, tstage::MINFILTER), mag = tex::St(c, s, tstage::MAGFILTER),
                 mip = tex::St(c, s, tstage::MIPFILTER);
        uint32_t level = tex::St(c, s, tstage::MAXANISOTROPY);
        if (level > kMaxAnisotropy)
            level = kMaxAnisotropy;
        // Level 0 means no anisotropy, so both filters drop to LINEAR before any rule below can
        // look at them.
        if (level == 0) {
            min = min == kFilterAniso ? kFilterLinear : min;
            mag = mag == kFilterAniso ? kFilterLinear : mag;
        }
        if (rs::AppCase(c, kAppNoAnisoMin) && min == kFilterAniso)
            min = kFilterLinear;
        const uint32_t forced = tex::Setting(c, DS_VKTDW_AnisotropicFilter);
        // The override needs both the context's switch and a setting that is set. Without a
        // settings table the value reads as 0, which counts as "anisotropy off" when the switch is
        // on.
        if (c->texturing.forceAnisotropy && forced != kAnisotropyNotSet) {
            if (forced == 0) {
                min = min == kFilterAniso ? kFilterLinear : min;
                mag = mag == kFilterAniso ? kFilterLinear : mag;
            } else {
                level = AnisotropyLevelCode(forced);
                // Only LINEAR and ANISOTROPIC are raised; POINT and the cubic filters stay as
                // chosen. A POINT mip filter becomes LINEAR, but no mip filter at all (0) stays
                // off.
                min = (min == kFilterLinear || min == kFilterAniso) ? kFilterAniso : min;
                mag = (mag == kFilterLinear || mag == kFilterAniso) ? kFilterAniso : mag;
                mip = mip == kFilterPoint ? kFilterLinear : mip;
            }
        }
        // Placed after the forced setting, so it also takes back a minification filter that the
        // setting has just raised.
        if (tex::AppId(c) == kAppClampNoAniso && min == kFilterAniso &&
            (Mode(c, s, 0) == kClamp || Mode(c, s, 1) == kClamp))
            min = kFilterLinear;
        // 3. Border bookkeeping of kind-8 contexts whose chip keeps it.
        if (rs::IsKind8(c) && !UmdChipTraits(c->state.chipType).NoKind8BorderBookkeeping)
            tex::BorderBookkeeping(c, s);
        uint32_t& w2 = tex::Unit(c, s, tex::kWordSampler);
        bool trilinearAnisoMin = false, trilinearAnisoMag = false;
        auto writeLevel = [&]() {
            // The field holds the level less one: 16 is stored as 15, and 0 is treated as 1 and
            // stored as 0. With the game-patch limit, 5 and above become 4, stored as 3. It is
            // called only where an anisotropic code is chosen, because the bits double as the W
            // address field.
            uint32_t l = level == 0 ? 1 : level;
            if (l >= 5 && rs::PatchBit(c, GAME_PATCH_0_LOW, kPatch0LLevelLimit))
                l = 4;
            rs::SetField(w2, kLevelShift, 4, l - 1);
        };
        if (tex::IsDepthTexture(t) && (min == kFilterAniso || mag == kFilterAniso)) {
            // 4. A depth texture samples anisotropic filters as linear.
            rs::SetBit(w2, kMipBit, false);
            if (min == kFilterAniso)
                rs::SetField(w2, kMinShift, 3, 1);
            if (mag == kFilterAniso)
                rs::SetField(w2, kMagShift, 3, 1);
            tex::MarkUnit(c, s, tex::kWordSampler);
            tex::Mark(c, RSID_SAMP_MIPFILTER, s);
        } else {
            // 5. A texture with fewer than two levels takes LINEAR mip as POINT.
            if ((!t || t->LevelCount < 2) && mip == kFilterLinear)
                mip = kFilterPoint;
            const bool volume = t && type == tex::kTypeVolume;
            if (mip != kFilterLinear) {
                // The mip bit separates POINT from no mip filter; MaxMipLevel reads this bit later
                // to decide whether the level limits apply.
                rs::SetBit(w2, kMipBit, mip == kFilterPoint);
                // Codes without blending between levels: 0 point, 1 linear, 4 anisotropic, 5
                // cubic. An anisotropic filter on a volume or an empty stage falls through to
                // linear.
                auto code = [&](uint32_t f) -> uint32_t {
                    if (f == kFilterPoint)
                        return 0;
                    if (f == kFilterAniso && t && !volume) {
                        writeLevel();
                        return 4;
                    }
                    if (f == kFilterCubicA || f == kFilterCubicB) {
                        LoadCubicKernel(c, f);
                        return 5;
                    }
                    return 1;
                };
                rs::SetField(w2, kMinShift, 3, code(min));
                rs::SetField(w2, kMagShift, 3, code(mag));
            } else {
                // 6. Trilinear form.
                rs::SetBit(w2, kMipBit, true);
                const bool known =
                    (tex::AppId(c) == kAppAnisoForm && rs::PatchBit(c, GAME_PATCH_0_LOW, kPatch0LAnisoApp)) ||
                    KnownDxtTexture(c, t);
                const bool fast = tex::Setting(c, DS_VKTDW_FastTriLinear) == 1;
                // Codes with blending between levels. An anisotropic filter normally gives 6, or 4
                // with its game-patch bit, and reports itself through the second argument so that
                // word 3 can be flagged below. A recognised case takes 3 and reports nothing.
                auto code = [&](uint32_t f, bool* aniso) -> uint32_t {
                    if (f == kFilterPoint)
                        return 2;
                    if (f == kFilterAniso) {
                        if (volume)
                            return 2;
                        if (known)
                            return 3;
                        if (t) {
                            writeLevel();
                            *aniso = true;
                            return rs::PatchBit(c, GAME_PATCH_0_LOW, kPatch0LAnisoForm) ? 4 : 6;
                        }
                    }
                    if (f == kFilterCubicA || f == kFilterCubicB) {
                        LoadCubicKernel(c, f);
                        return 5;
                    }
                    return fast ? 7 : 3;
                };
                rs::SetField(w2, kMinShift, 3, code(min, &trilinearAnisoMin));
                rs::SetField(w2, kMagShift, 3, code(mag, &trilinearAnisoMag));
            }
        }
        // 8. Application 282 and the float formats.
        if (rs::AppCase(c, kAppPointMip) && t && t->Width == 16 && t->Height == 128)
            rs::SetBit(w2, kMipBit, false);
        const uint32_t unitCode = tex::Unit(c, s, tex::kWordAddress) & 0x3F;
        // Clears the two three-bit filter fields in one step and leaves the mip bit and the level
        // as they were.
        if (unitCode == kCodeR32F || unitCode == kCodeG16R16F || unitCode == kCodeV16U16)
            w2 &= ~0x3Fu;
        // 9. Pixel-program work, the trilinear anisotropic flags, the level limits.
        rs::SetDrawFlags(c, kDrawFlagFilter);
        if (rs::EngineCapabilities(c) & tex::kCapBit18) {
            uint32_t& w3 = tex::Unit(c, s, tex::kWordBorder);
            const uint32_t before = w3;
            w3 = (w3 & ~(kTrilinearAnisoMin | kTrilinearAnisoMag)) | (trilinearAnisoMin ? kTrilinearAnisoMin : 0) |
                 (trilinearAnisoMag ? kTrilinearAnisoMag : 0);
            if (w3 != before)
                tex::MarkUnit(c, s, tex::kWordBorder);
        }
        tex::MarkUnit(c, s, tex::kWordSampler);
        // MaxMipLevel depends on the mip bit and on the minification filter, both of which may
        // just have changed, so its handler is marked to run again.
        tex::Mark(c, RSID_SAMP_MAXMIPLEVEL, s);
    });
}

// The bias becomes a signed nine-bit number in 1/32 of a level: 1.5 gives 48, and 10 would give
// 320 but is limited to 255.
void ApplyMipLodBias(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c)
        return;
    SamplerForStages(mask, [&](uint32_t s) {
        double bias = tex::StF(c, s, tstage::MIPMAPLODBIAS);
        // A NaN would pass both limit tests below and reach the integer conversion, whose result
        // is then undefined.
        if (std::isnan(bias))
            bias = 0;
        const uint32_t setting = tex::Setting(c, DS_VKTDW_MipmapLOD);
        // The setting is added as a signed count of whole levels, before scaling and limiting.
        // Kind-8 contexts skip it.
        if (!rs::IsKind8(c) && c->owner && c->owner->Settings && setting != kMipLodNotSet)
            bias += static_cast<int32_t>(setting);
        int32_t value = 0;
        if (bias != 0) {
            double scaled = std::trunc(bias * 32 + 0.5);
            scaled = scaled > 255 ? 255 : scaled < -255 ? -255 : scaled;
            value = static_cast<int32_t>(scaled);
        } else if (s == 0 && tex::St(c, s, tstage::MIPFILTER) == kFilterPoint) {
            HAL_SURFACE* t = tex::StageTexture(c, s);
            // With no other bias, a cube map on stage 0 with a POINT mip filter gets 2/32 of a
            // level. This is why ApplyTextureFilter marks the bias handler when stage 0 holds a
            // cube map.
            if (t && tex::TextureType(t) == tex::kTypeCube)
                value = 2;
        }
        rs::SetField(tex::Unit(c, s, tex::kWordSampler), kBiasShift, 9, static_cast<uint32_t>(value));
        tex::MarkUnit(c, s, tex::kWordSampler);
    });
}

namespace {
void MaxMipLevel(uint32_t mask, CONTEXT_3D* c) {
    SamplerForStages(mask, [&](uint32_t s) {
        HAL_SURFACE* t = tex::StageTexture(c, s);
        uint32_t& w2 = tex::Unit(c, s, tex::kWordSampler);
        if (!t || !(w2 >> kMipBit & 1)) {
            // Without a texture or a mip filter, both level fields in the top byte go to 0.
            w2 &= 0x00FFFFFF;
        } else {
            uint32_t limit = tex::St(c, s, tstage::MAXMIPLEVEL);
            limit = limit > kMaxMipLevel ? kMaxMipLevel : limit;
            // A level count of 0 is taken as a single level; without the test the subtraction
            // would wrap to a huge number and end up as 15.
            uint32_t top = t->LevelCount ? t->LevelCount - 1 : 0;
            top = top > kMaxMipLevel ? kMaxMipLevel : top;
            if (tex::St(c, s, tstage::MINFILTER) == kFilterPoint) {
                rs::SetField(w2, kLevelsShift, 4, top);
                rs::SetField(w2, kMaxLevelShift, 4, limit);
            } else {
                const uint32_t size =
                    t->Log2AlignedWidth > t->Log2AlignedHeight ? t->Log2AlignedWidth : t->Log2AlignedHeight;
                // The last level cannot lie beyond the one where the larger side reaches one
                // texel. For an aligned 256 x 64 texture with 10 levels, top is 9 and size 8, so 8
                // is stored, and a MAXMIPLEVEL of 12 is stored as 8 too.
                const uint32_t n = top < size ? top : size;
                rs::SetField(w2, kLevelsShift, 4, n);
                rs::SetField(w2, kMaxLevelShift, 4, limit < n ? limit : n);
            }
        }
        tex::MarkUnit(c, s, tex::kWordSampler);
    });
}
} // namespace

void ApplyMaxMipLevelCompat(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        MaxMipLevel(mask, c);
}
void ApplyMaxMipLevel(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (c)
        MaxMipLevel(mask, c);
}

void ApplySrgbTexture(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    TEXTURE_DRAW_STATE* ds = c ? tex::TexDraw(c) : nullptr;
    if (!c)
        return;
    SamplerForStages(mask, [&](uint32_t s) {
        if (uint32_t* d = tex::Descriptor(c, s))
            rs::SetBit(*d, 29, tex::St(c, s, tstage::SRGBTEXTURE) != 0);
        // The stage's bit is set whether sRGB reads go on or off; the value itself is in bit 29 of
        // the descriptor, for stages 0 to 7.
        if (ds)
            ds->srgbMask = static_cast<uint16_t>(ds->srgbMask | 1u << s);
        rs::SetDrawFlags(c, kDrawFlagRelinkPixel | kDrawFlagSrgb);
    });
}
