// The render-state and texture-stage-state handlers of a device. Every entry is first kept in the device's
// current state block; while a block records, the entry is only listed there. Otherwise its value is stored
// in the current 3D context and the render-state id the 3D engine re-emits is marked dirty; an unchanged value
// marks nothing (except the few states that mark unconditionally). Register words are built at draw time.
#include <algorithm>
#include <array>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Both limits are inclusive. The stage handler checks them before it indexes the per-stage arrays,
// and a stage of at most 15 also keeps the 16-bit change masks built from 1u << t in range.
inline constexpr uint32_t kLastStage = 15;
inline constexpr uint32_t kLastStageState = 32;
inline constexpr uint32_t kOperationFirst = 1, kOperationLast = 26; // D3DTOP values
inline constexpr uint32_t kBlendLimit = 22;                         // SRCBLEND and DESTBLEND below this
inline constexpr uint32_t kCullNone = 1, kCullLast = 3;
inline constexpr uint32_t kTransformProjected = 0x100; // D3DTTFF_PROJECTED
inline constexpr uint32_t kTexCoordInputMask = 7;
inline constexpr uint32_t kAddressMask = 7;
inline constexpr uint32_t kAddressWrap = 1;
inline constexpr uint32_t kFilterPoint = 1, kFilterLinear = 2;
inline constexpr uint32_t kMipFilterLast = 3;
inline constexpr uint32_t kTopDisable = 1;
inline constexpr uint32_t kLegacyInterfaceMax = 2; // interface level of Direct3D 6 and older
inline constexpr uint32_t kOldFilterInterfaceMax = 3;
inline constexpr uint32_t kColorKeyAttribute = 48;
inline constexpr uint32_t kPixelFormatAttribute = 0x22;
inline constexpr uint32_t kPixelFormatAlpha = 0x1;
inline constexpr uint32_t kPerPixelGammaOff = 0, kPerPixelGammaOn = 1;

// Packs the first character into the lowest byte, so 'D','X','T','1' gives 0x31545844. The
// characters must be 7-bit, because a negative char would sign-extend over the bytes above it.
constexpr uint32_t HandlersFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

// Tests the raw bits of a float held in a state word: exponent all ones and a non-zero fraction.
// 0x7FC00000 is a NaN, while 0x7F800000 (infinity) is not and passes. Callers drop a NaN before
// storing, so the context keeps its last usable number.
bool IsNaN(uint32_t bits) {
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

void HandlersMark(CONTEXT_3D* c, uint32_t id, uint32_t subIndex = 0) {
    MarkStateDirty(c, MakeRenderStateId(id, subIndex));
}

// Stores the value when it differs and marks the id; true when it changed.
bool SetMark(CONTEXT_3D* c, uint32_t& word, uint32_t value, uint32_t id, uint32_t subIndex = 0) {
    if (word == value)
        return false;
    word = value;
    HandlersMark(c, id, subIndex);
    return true;
}

// ---- render states that are only stored and marked
enum RS_KIND : uint8_t { RS_PLAIN, RS_FLOAT };

// One table row: the state number, the id to mark with its sub-index, and whether the value is a
// float. RS_FLOAT makes the handler refuse a NaN; RS_PLAIN stores any bit pattern.
struct RS_ROW {
    uint32_t State;
    uint16_t Id;
    uint8_t SubIndex;
    RS_KIND Kind;
};

// The order of rows is free, since lookup goes through kPlainStateIndex. A state listed here never
// reaches the switch in ApplyRenderState, because the table is consulted first, so a state that
// needs more than store and mark must not be added. RenderStateIsStored also picks up new rows by
// itself.
constexpr RS_ROW kPlainStates[] = {
    {D3DRS_FILLMODE, RSID_FILLMODE, 0, RS_PLAIN},
    {D3DRS_SHADEMODE, RSID_SHADEMODE, 0, RS_PLAIN},
    {D3DRS_LINEPATTERN, RSID_LINEPATTERN, 0, RS_PLAIN},
    {D3DRS_ZWRITEENABLE, RSID_ZWRITEENABLE, 0, RS_PLAIN},
    {D3DRS_ALPHATESTENABLE, RSID_ALPHATESTENABLE, 0, RS_PLAIN},
    {D3DRS_LASTPIXEL, RSID_LASTPIXEL, 0, RS_PLAIN},
    {D3DRS_ZFUNC, RSID_ZFUNC, 0, RS_PLAIN},
    {D3DRS_ALPHAREF, RSID_ALPHAREF, 0, RS_PLAIN},
    {D3DRS_ALPHAFUNC, RSID_ALPHAFUNC, 0, RS_PLAIN},
    {D3DRS_DITHERENABLE, RSID_DITHERENABLE, 0, RS_PLAIN},
    {D3DRS_ALPHABLENDENABLE, RSID_ALPHABLENDENABLE, 0, RS_PLAIN},
    {D3DRS_FOGCOLOR, RSID_FOGCOLOR, 0, RS_PLAIN},
    {D3DRS_EDGEANTIALIAS, RSID_EDGEANTIALIAS, 0, RS_PLAIN},
    {D3DRS_ZBIAS, RSID_ZBIAS, 0, RS_PLAIN},
    {D3DRS_STENCILENABLE, RSID_STENCILENABLE, 0, RS_PLAIN},
    {D3DRS_STENCILFAIL, RSID_STENCILFAIL, 0, RS_PLAIN},
    {D3DRS_STENCILZFAIL, RSID_STENCILZFAIL, 0, RS_PLAIN},
    {D3DRS_STENCILPASS, RSID_STENCILPASS, 0, RS_PLAIN},
    {D3DRS_STENCILFUNC, RSID_STENCILFUNC, 0, RS_PLAIN},
    {D3DRS_STENCILREF, RSID_STENCILREF, 0, RS_PLAIN},
    {D3DRS_STENCILMASK, RSID_STENCILMASK, 0, RS_PLAIN},
    {D3DRS_STENCILWRITEMASK, RSID_STENCILWRITEMASK, 0, RS_PLAIN},
    {D3DRS_CLIPPING, RSID_CLIPPING, 0, RS_PLAIN},
    {D3DRS_POINTSIZE_MIN, RSID_POINTSIZE_MIN, 0, RS_FLOAT},
    {D3DRS_POINTSPRITEENABLE, RSID_POINTSPRITEENABLE, 0, RS_PLAIN},
    {D3DRS_MULTISAMPLEANTIALIAS, RSID_MULTISAMPLEANTIALIAS, 0, RS_PLAIN},
    {D3DRS_MULTISAMPLEMASK, RSID_MULTISAMPLEMASK, 0, RS_PLAIN},
    {D3DRS_POINTSIZE_MAX, RSID_POINTSIZE_MAX, 0, RS_FLOAT},
    {D3DRS_BLENDOP, RSID_BLENDOP, 0, RS_PLAIN},
    {D3DRS_SCISSORTESTENABLE, RSID_SCISSORTESTENABLE, 0, RS_PLAIN},
    {D3DRS_SLOPESCALEDEPTHBIAS, RSID_SLOPESCALEDEPTHBIAS, 0, RS_PLAIN},
    {D3DRS_ANTIALIASEDLINEENABLE, RSID_ANTIALIASEDLINEENABLE, 0, RS_PLAIN},
    {D3DRS_TWOSIDEDSTENCILMODE, RSID_TWOSIDEDSTENCILMODE, 0, RS_PLAIN},
    {D3DRS_CCW_STENCILFAIL, RSID_CCW_STENCILFAIL, 0, RS_PLAIN},
    {D3DRS_CCW_STENCILZFAIL, RSID_CCW_STENCILZFAIL, 0, RS_PLAIN},
    {D3DRS_CCW_STENCILPASS, RSID_CCW_STENCILPASS, 0, RS_PLAIN},
    {D3DRS_CCW_STENCILFUNC, RSID_CCW_STENCILFUNC, 0, RS_PLAIN},
    {D3DRS_BLENDFACTOR, RSID_BLENDFACTOR, 0, RS_PLAIN},
    {D3DRS_DEPTHBIAS, RSID_DEPTHBIAS, 0, RS_PLAIN},
    {D3DRS_SEPARATEALPHABLENDENABLE, RSID_SEPARATEALPHABLENDENABLE, 0, RS_PLAIN},
    {D3DRS_SRCBLENDALPHA, RSID_SRCBLENDALPHA, 0, RS_PLAIN},
    {D3DRS_DESTBLENDALPHA, RSID_DESTBLENDALPHA, 0, RS_PLAIN},
    {D3DRS_BLENDOPALPHA, RSID_BLENDOPALPHA, 0, RS_PLAIN},
};

// States accepted and dropped: kept only in the state block.
constexpr uint32_t kIgnoredStates[] = {D3DRENDERSTATE_TEXTUREPERSPECTIVE,
                                       D3DRENDERSTATE_ROP2,
                                       D3DRENDERSTATE_PLANEMASK,
                                       D3DRENDERSTATE_MONOENABLE,
                                       D3DRS_ZVISIBLE,
                                       D3DRENDERSTATE_SUBPIXEL,
                                       D3DRENDERSTATE_SUBPIXELX,
                                       D3DRENDERSTATE_STIPPLEDALPHA,
                                       D3DRENDERSTATE_STIPPLEENABLE,
                                       D3DRENDERSTATE_EXTENTS,
                                       D3DRS_SOFTWAREVERTEXPROCESSING,
                                       D3DRS_PATCHEDGESTYLE,
                                       D3DRS_PATCHSEGMENTS,
                                       D3DRS_DEBUGMONITORTOKEN};

// kPlainStates by state number: row index + 1, 0 for a state that is not one of them.
constexpr auto kPlainStateIndex = [] {
    // Built at compile time, so a row whose state number lies beyond the array fails to compile
    // instead of writing out of bounds. Storing index + 1 leaves 0 free to mean "no row", and the
    // uint8_t element limits the table to 255 rows. If a state were listed twice, the later row
    // would win.
    std::array<uint8_t, STATE_BLOCK_RENDER_STATES> index{};
    for (size_t i = 0; i < std::size(kPlainStates); ++i)
        index[kPlainStates[i].State] = static_cast<uint8_t>(i + 1);
    return index;
}();

// Constant-time lookup. The range check comes first so that any state number may be passed, and
// the subtraction undoes the + 1 of the index: a stored 1 is row 0.
const RS_ROW* FindPlainState(uint32_t state) {
    if (state >= kPlainStateIndex.size() || kPlainStateIndex[state] == 0)
        return nullptr;
    return &kPlainStates[kPlainStateIndex[state] - 1];
}

HAL_CONTEXT* HalOf(const LH_DEVICE* device) {
    return device ? device->Hal : nullptr;
}

// Null when the device, its HAL context or the current 3D context is absent. The set handlers then
// only keep the value in their own records, and the two "changes nothing" queries answer false.
CONTEXT_3D* HandlersContext3DOf(const LH_DEVICE* device) {
    HAL_CONTEXT* hal = HalOf(device);
    return hal ? hal->Current3D : nullptr;
}

// Stages without fixed-function fields get an empty mask, which makes the OR in Regenerate and in
// the colour-key mask a no-op for them. Callers can therefore pass any stage up to kLastStage
// without testing it first.
uint32_t StageBit(uint32_t stage) {
    return stage < FF_STAGES_WITH_FIELDS ? 1u << stage : 0;
}

// Adds the stage to the fixed-function pixel state's pending set. Bits accumulate over several
// state changes, and a device without that pixel state is left alone.
void Regenerate(LH_DEVICE* device, uint32_t stage) {
    if (device->FfPixelState)
        device->FfPixelState->Regenerate |= static_cast<uint8_t>(StageBit(stage));
}

// A changed operation, argument or result argument of stage t: the command-stream program is rebuilt from the
// regeneration set, the draw-time program from the stage's operation words, which its handler rewrites when the
// state's id is marked.
void RegenerateCascade(LH_DEVICE* device, CONTEXT_3D* c, uint32_t t, uint32_t n) {
    struct StageId {
        uint32_t state, id;
    };
    static constexpr StageId kIds[] = {
        {D3DTSS_COLOROP, RSID_TSS_COLOROP},     {D3DTSS_COLORARG1, RSID_TSS_COLORARG1},
        {D3DTSS_COLORARG2, RSID_TSS_COLORARG2}, {D3DTSS_ALPHAOP, RSID_TSS_ALPHAOP},
        {D3DTSS_ALPHAARG1, RSID_TSS_ALPHAARG1}, {D3DTSS_ALPHAARG2, RSID_TSS_ALPHAARG2},
        {D3DTSS_COLORARG0, RSID_TSS_COLORARG0}, {D3DTSS_ALPHAARG0, RSID_TSS_ALPHAARG0},
        {D3DTSS_RESULTARG, RSID_TSS_RESULTARG},
    };
    // The two programs are tracked separately: the bit set here covers the command-stream program,
    // and the loop marks just the one id that belongs to n, with the stage as sub-index. The
    // caller must already have stored the new word.
    Regenerate(device, t);
    for (const StageId& k : kIds)
        if (k.state == n)
            HandlersMark(c, k.id, t);
}

// Depth on/off lives in depthEnable and the requested mode in the ZENABLE word. Turning depth off
// leaves the word as it was: after 1, 0, 1 the last call marks only RSID_ZENABLE_ON, while after
// 1, 0, 2 it marks RSID_ZENABLE too. The word alone therefore can't tell whether depth is on, and
// RenderStateIsStored does not answer for this state.
void ApplyZEnable(CONTEXT_3D* c, uint32_t value) {
    if (value != 0) {
        if (c->depthEnable == 0) {
            c->depthEnable = 1;
            HandlersMark(c, RSID_ZENABLE_ON);
        }
        SetMark(c, c->renderStates[D3DRS_ZENABLE], value, RSID_ZENABLE);
    } else if (c->depthEnable != 0) {
        c->depthEnable = 0;
        HandlersMark(c, RSID_ZENABLE_ON);
    }
}

// Tries the plain table first, then the numbered ranges, the switch, the ignored list, and last
// SetFixedVertexRenderState for whatever remains. The state must be below
// STATE_BLOCK_RENDER_STATES, as the caller ensures, because it indexes the context's words
// directly. A value refused here is still in the state block, so block and context can differ.
void ApplyRenderState(LH_DEVICE* device, CONTEXT_3D* c, uint32_t state, uint32_t value) {
    uint32_t* words = c->renderStates;
    FFVS_STATE* vertex = device->FfVertexState;
    FFPS_STATE* pixel = device->FfPixelState;
    CONTEXT3D_STAGE& stage0 = c->stages[0];

    if (const RS_ROW* row = FindPlainState(state)) {
        if (row->Kind == RS_FLOAT && IsNaN(value))
            return;
        SetMark(c, words[state], value, row->Id, row->SubIndex);
        return;
    }
    // The eight wrap states share one id and are told apart by sub-index: D3DRS_WRAP3 marks
    // RSID_WRAP with 3. This relies on their numbers being consecutive.
    if (state >= D3DRS_WRAP0 && state <= D3DRS_WRAP7) {
        SetMark(c, words[state], value, RSID_WRAP, state - D3DRS_WRAP0);
        return;
    }
    if (state >= D3DRS_COLORWRITEENABLE1 && state <= D3DRS_COLORWRITEENABLE3) {
        // Target 0 belongs to D3DRS_COLORWRITEENABLE, handled in the switch, so
        // D3DRS_COLORWRITEENABLE1 maps to target 1. The colorWriteEnable copy is written only when
        // the word changes, and so follows the word.
        const uint32_t target = state - D3DRS_COLORWRITEENABLE1 + 1;
        if (SetMark(c, words[state], value, RSID_COLORWRITEENABLE, target))
            c->colorWriteEnable[target] = value;
        return;
    }

    switch (state) {
        case D3DRENDERSTATE_TEXTUREHANDLE:
            // A legacy texture handle: kept as stage 0's handle word; an application number never becomes a
            // surface pointer.
            if (stage0.textureHandle != value) {
                stage0.textureHandle = value;
                HandlersMark(c, RSID_TEXTURE, 0);
            }
            return;
        case D3DRENDERSTATE_ANTIALIAS:
            words[state] = value;
            return;
        case D3DRENDERSTATE_TEXTUREADDRESS:
            // One legacy value drives both directions of stage 0. It lands in the same words that
            // the texture-stage states use, so whichever interface sets them last wins.
            SetMark(c, stage0.state[D3DTSS_ADDRESSU], value & kAddressMask, RSID_SAMP_ADDRESSU, 0);
            SetMark(c, stage0.state[D3DTSS_ADDRESSV], value & kAddressMask, RSID_SAMP_ADDRESSV, 0);
            return;
        case D3DRENDERSTATE_WRAPU:
        case D3DRENDERSTATE_WRAPV: {
            // The old on/off switches edit single bits of the WRAP0 word. With the word at 1, a
            // non-zero WRAPV gives 3, and a following WRAPU of 0 gives 2. The state block keeps
            // these values under their own numbers, so its WRAP0 entry doesn't follow the
            // context's word.
            const uint32_t bit = state == D3DRENDERSTATE_WRAPU ? 0x1 : 0x2;
            words[D3DRS_WRAP0] = value ? words[D3DRS_WRAP0] | bit : words[D3DRS_WRAP0] & ~bit;
            HandlersMark(c, RSID_WRAP, 0);
            return;
        }
        case D3DRS_ZENABLE:
            ApplyZEnable(c, value);
            return;
        case D3DRENDERSTATE_TEXTUREMAG:
            SetLegacyTextureMag(c, value);
            return;
        case D3DRENDERSTATE_TEXTUREMIN:
            SetLegacyTextureMin(c, value);
            return;
        case D3DRENDERSTATE_TEXTUREMAPBLEND:
            SetLegacyTextureMapBlend(c, value);
            return;
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
            // A factor of 22 or more is dropped and the previous factor stays in effect.
            // RenderStateIsStored compares with the word in the context, not with the refused
            // value, so it won't mistake a refused factor for a stored one.
            if (value < kBlendLimit)
                SetMark(c, words[state], value, state == D3DRS_SRCBLEND ? RSID_SRCBLEND : RSID_DESTBLEND);
            return;
        case D3DRS_CULLMODE:
            // Zero and anything above 3 are stored as 1, so setting 7 behaves like setting 1.
            // RenderStateIsStored repeats this reduction, and the two must stay the same or its
            // answer will be wrong for such values.
            SetMark(c, words[state], value == 0 || value > kCullLast ? kCullNone : value, RSID_CULLMODE);
            return;
        case D3DRS_FOGENABLE:
        case D3DRS_FOGTABLEMODE:
            // SetMark stands first in the condition so that the word is stored and the id marked
            // even when the device has no fixed-function vertex state. The program key is flagged
            // only for a real change.
            if (SetMark(c, words[state], value, state == D3DRS_FOGENABLE ? RSID_FOGENABLE : RSID_FOGTABLEMODE) &&
                vertex)
                vertex->ProgramKeyChanges |= FFVS_KEY_FOG;
            return;
        case D3DRS_SPECULARENABLE:
            if (!SetMark(c, words[state], value, RSID_SPECULARENABLE))
                return;
            if (vertex) {
                // Only bit 0 of the value decides the feature bit, so 1 sets it and 2 clears it,
                // although the context word keeps the full value. The early return above keeps an
                // unchanged value from flagging the key or regenerating stage 0.
                uint32_t& features = vertex->Key[FFVS_KEY_WORD_FEATURES];
                features = (features & ~FFVS_FEATURE_SPECULAR) | ((value & 1) ? FFVS_FEATURE_SPECULAR : 0);
                vertex->ProgramKeyChanges |= FFVS_KEY_SPECULAR;
            }
            Regenerate(device, 0);
            return;
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
            if (IsNaN(value))
                return;
            // The id is found by offset, so the ids for fog start, end and density must be
            // consecutive and in the same order as the state numbers. All three share one
            // constant-change flag.
            if (SetMark(c, words[state], value, RSID_FOGSTART + (state - D3DRS_FOGSTART)) && vertex)
                vertex->ConstantChanges[0] |= FFVS_CONST_FOG_RANGE;
            return;
        case D3DRENDERSTATE_COLORKEYENABLE:
            // Colour keying has no context word and marks no id: the fixed-function pixel state
            // holds the only copy used here. A change replaces the pending set with every stage
            // instead of adding one bit.
            if (pixel && pixel->ColorKeyEnable != value) {
                pixel->ColorKeyEnable = value;
                pixel->Regenerate = FFPS_REGENERATE_ALL;
            }
            return;
        case D3DRENDERSTATE_BORDERCOLOR:
            SetMark(c, stage0.state[D3DTSS_BORDERCOLOR], value, RSID_SAMP_BORDERCOLOR, 0);
            return;
        case D3DRENDERSTATE_TEXTUREADDRESSU:
            SetMark(c, stage0.state[D3DTSS_ADDRESSU], value, RSID_SAMP_ADDRESSU, 0);
            return;
        case D3DRENDERSTATE_TEXTUREADDRESSV:
            SetMark(c, stage0.state[D3DTSS_ADDRESSV], value, RSID_SAMP_ADDRESSV, 0);
            return;
        case D3DRENDERSTATE_MIPMAPLODBIAS:
            SetMark(c, stage0.state[D3DTSS_MIPMAPLODBIAS], value, RSID_SAMP_MIPMAPLODBIAS, 0);
            return;
        case D3DRS_TEXTUREFACTOR:
            // The factor has three copies: this word, pixelConstant4Color and the fixed-function
            // pixel state's own. The last two are compared separately, because either may already
            // match while the other is out of date, and each has its own change signal.
            words[state] = value; // the token-form pixel program's c2 reads the context's copy
            // The native program reads the factor as the state colour of pixel constant 4.
            if (c->pixelConstant4Color != value) {
                c->pixelConstant4Color = value;
                HandlersMark(c, RSID_STATE_COLOR);
            }
            if (pixel && pixel->TextureFactor != value) {
                pixel->TextureFactor = value;
                pixel->TextureFactorChanged = 1;
            }
            return;
        case D3DRENDERSTATE_SCENECAPTURE:
            // Nothing is compared here, so a repeated value takes effect again. Non-zero copies
            // the still-drawing flag into the context, and zero clears both the flag and the copy.
            // OnRenderState3D is called in either case, after the words have been updated.
            if (value != 0) {
                c->sceneWord = StillDrawingFlag();
            } else {
                StillDrawingFlag() = 0;
                c->sceneWord = 0;
            }
            OnRenderState3D(HalOf(device), value);
            return;
        case D3DRS_POINTSIZE:
            if (IsNaN(value))
                return;
            if (SetMark(c, words[state], value, RSID_POINTSIZE) && vertex)
                vertex->ConstantChanges[0] |= FFVS_CONST_POINT_SIZE;
            return;
        case D3DRS_COLORWRITEENABLE:
            if (SetMark(c, words[state], value, RSID_COLORWRITEENABLE, 0))
                c->colorWriteEnable[0] = value;
            return;
        case D3DRS_SRGBWRITEENABLE: {
            // The per-pixel gamma setting overrides the application: 0 forces sRGB writes off, 1
            // forces them on, and any other number leaves the value alone. With no settings array,
            // 0x80000000 stands in and matches neither. HalOf can't return null at this point,
            // since the context being changed was reached through it.
            const uint32_t* settings = HalOf(device)->Settings;
            const uint32_t gamma = settings ? settings[DS_VKTDW_PerPixelGamma] : 0x80000000u;
            if (gamma == kPerPixelGammaOff)
                value = 0;
            else if (gamma == kPerPixelGammaOn)
                value = 1;
            SetMark(c, words[state], value, RSID_SRGBWRITEENABLE);
            return;
        }
        default:
            break;
    }
    // The ignored list is checked only after every real handler has declined the state. A match
    // stops here; anything else, known or not, goes on to SetFixedVertexRenderState.
    if (std::find(std::begin(kIgnoredStates), std::end(kIgnoredStates), state) != std::end(kIgnoredStates))
        return;
    SetFixedVertexRenderState(device, state, value);
}

// ---- texture-stage state

bool IsOperation(uint32_t value) {
    return value >= kOperationFirst && value <= kOperationLast;
}

// An argument is refused only when both its modifier part and its selector are out of range.
bool IsArgument(uint32_t value) {
    // For example, 0x47 is refused because 0x40 exceeds 0x30 and 7 exceeds 6, while 0x42 and 0x07
    // each fail only one test and are accepted.
    return !((value & ~0xFu) > 0x30 && (value & 0xFu) > 6);
}

uint32_t ReduceAddress(uint32_t value) {
    // Only the low three bits count, and modes 6 and 7 fall back to wrap: 3 stays 3, 7 becomes 1,
    // and 9 becomes 1 through the mask. StageStateIsStored applies the same reduction before it
    // compares.
    const uint32_t mode = value & kAddressMask;
    return mode == 6 || mode == 7 ? kAddressWrap : mode;
}

// D3DTSS_TCI_* in the upper half of TEXCOORDINDEX → the generation bits of the stage's form field.
uint32_t GenerationBits(uint32_t value) {
    // The results are even because bit 0 of the stage's four-bit form field belongs to the
    // texture-transform flag. Only bits 1 to 3 are replaced when the coordinate source changes.
    switch (value >> 16) {
        case 1: // camera-space normal
            return 4;
        case 2: // camera-space position
            return 2;
        case 3: // camera-space reflection vector
            return 6;
        case 4: // sphere map
            return 8;
        default:
            return 0;
    }
}

bool TextureHasAlpha(HAL_SURFACE* surface) {
    // A surface without a pixel-format attribute counts as having no alpha. The alpha flag is
    // tested first; after that, any of the codes DXT1 to DXT5 counts as alpha, DXT1 included.
    const auto* format =
        static_cast<const SURFACE_PIXEL_FORMAT*>(GetSurfaceAttributePtr(surface, kPixelFormatAttribute));
    if (!format)
        return false;
    if (format->Flags & kPixelFormatAlpha)
        return true;
    for (char n : {'1', '2', '3', '4', '5'})
        if (format->FourCC == HandlersFourCC('D', 'X', 'T', n))
            return true;
    return false;
}

// Only "no texture" on a stage without one changes nothing. Binding the texture a stage already holds runs the whole
// binding again and marks the stage's texture: its contents, levels or place may have changed since it was bound,
// and the binding is where the texture's words are taken again.
bool RebindChangesNothing(const CONTEXT_3D* c, uint32_t t, const HAL_SURFACE* surface) {
    // BindTexture and StageStateIsStored share this test, so the advance query and the binding
    // itself agree on what may be skipped.
    return !surface && !c->stages[t].texture;
}

void BindTexture(LH_DEVICE* device, CONTEXT_3D* c, uint32_t t, HAL_SURFACE* surface) {
    CONTEXT3D_STAGE& stage = c->stages[t];
    if (RebindChangesNothing(c, t, surface))
        return;
    // The old pointer is saved before it is overwritten, because the test further down needs to
    // know whether the stage had a texture before.
    HAL_SURFACE* previous = stage.texture;
    stage.texture = surface;
    FFPS_STATE* pixel = device->FfPixelState;
    // On these old interfaces the pixel program depends on whether the texture has alpha. The new
    // texture is compared with the no-alpha flag in the stage's descriptor, and the stage is
    // regenerated only when they disagree, so swapping one opaque texture for another costs
    // nothing here.
    if (surface && device->InterfaceVersion <= kLegacyInterfaceMax && pixel && t < FF_STAGES_WITH_FIELDS) {
        const bool noAlphaNow = !TextureHasAlpha(surface);
        const bool noAlphaBefore = (pixel->StageDescriptors[t] & FFPS_DESCRIPTOR_NO_ALPHA) != 0;
        if (noAlphaNow != noAlphaBefore)
            Regenerate(device, t);
    }
    if (surface && pixel && GetSurfaceAttribute(surface, kColorKeyAttribute) != 0)
        pixel->ColorKeyedStages |= static_cast<uint8_t>(StageBit(t));
    // True only when the stage gains or loses a texture. Going from none to a texture runs this
    // block; replacing one texture with another skips it and only marks RSID_TEXTURE below.
    if ((previous == nullptr) != (surface == nullptr)) {
        Regenerate(device, t);
        stage.hasTexture = surface ? 1 : 0;
        // Whether the stage takes part in the cascade depends on its texture: its operation handler decides again.
        HandlersMark(c, RSID_TSS_COLOROP, t);
    }
    HandlersMark(c, RSID_TEXTURE, t);
}

// The value arrives at pointer width because D3DTSS_TEXTUREMAP carries a surface pointer; every
// other state uses the low 32 bits. The caller must have checked t and n, which index the
// context's arrays. Refused values return without storing or marking, so the previous setting
// stays in effect.
void ApplyStageState(LH_DEVICE* device, CONTEXT_3D* c, uint32_t t, uint32_t n, uintptr_t fullValue) {
    CONTEXT3D_STAGE& stage = c->stages[t];
    uint32_t* words = stage.state;
    const auto value = static_cast<uint32_t>(fullValue);
    FFVS_STATE* vertex = device->FfVertexState;
    FFPS_STATE* pixel = device->FfPixelState;
    const auto stageBit16 = static_cast<uint16_t>(1u << t);

    switch (n) {
        case D3DTSS_TEXTUREMAP:
            BindTexture(device, c, t, reinterpret_cast<HAL_SURFACE*>(fullValue));
            return;
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
            // An operation outside 1 to 26 is ignored. The word is stored before RegenerateCascade
            // runs, since the marked id's handler works from the stored words.
            if (IsOperation(value) && words[n] != value) {
                words[n] = value;
                RegenerateCascade(device, c, t, n);
            }
            return;
        case D3DTSS_COLORARG1:
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG1:
        case D3DTSS_ALPHAARG2:
        case D3DTSS_COLORARG0:
        case D3DTSS_ALPHAARG0:
            if (IsArgument(value) && words[n] != value) {
                words[n] = value;
                RegenerateCascade(device, c, t, n);
            }
            return;
        case D3DTSS_RESULTARG:
            if (words[n] != value) {
                words[n] = value;
                RegenerateCascade(device, c, t, n);
            }
            return;
        case D3DTSS_BUMPENVMAT00:
        case D3DTSS_BUMPENVMAT00 + 1:
        case D3DTSS_BUMPENVMAT00 + 2:
        case D3DTSS_BUMPENVMAT11:
            // The order of the tests matters: a NaN is rejected before anything is stored, and the
            // pixel state is tested last so that a device without one still gets the word stored
            // and the id marked. The four matrix entries use consecutive state numbers and ids.
            if (!IsNaN(value) && SetMark(c, words[n], value, RSID_TSS_BUMPENVMAT00 + (n - D3DTSS_BUMPENVMAT00), t) &&
                pixel)
                pixel->BumpMatrixChanged |= stageBit16;
            return;
        case D3DTSS_TEXCOORDINDEX:
            if (words[n] == value)
                return;
            words[n] = value;
            if (vertex) {
                if (t < FF_STAGES_WITH_FIELDS) {
                    uint32_t& index = vertex->Key[FFVS_KEY_WORD_TEXCOORD_INDEX];
                    // Each stage owns three bits of the index word and four bits of the form word.
                    // For stage 2 and value 0x20001 (camera-space position, input 1), bits 6 to 8
                    // of the index become 1, adding 0x40, and 0xE00 of the form is cleared and
                    // 0x200 set. Form bit 0x100 is kept, because the transform flags own it.
                    index = (index & ~(kTexCoordInputMask << (3 * t))) | (value & kTexCoordInputMask) << (3 * t);
                    vertex->TexCoordForm = (vertex->TexCoordForm & ~(0xEu << (4 * t))) | GenerationBits(value)
                                                                                             << (4 * t);
                }
                vertex->ProgramKeyChanges |= FFVS_KEY_TEXCOORD_INDEX;
            }
            Regenerate(device, t);
            HandlersMark(c, RSID_TSS_TEXCOORDINDEX, t);
            return;
        case D3DTSS_ADDRESS:
            // The combined legacy state writes the U and V words, not a word of its own, and each
            // direction is marked only if it changed. W is left alone.
            SetMark(c, words[D3DTSS_ADDRESSU], ReduceAddress(value), RSID_SAMP_ADDRESSU, t);
            SetMark(c, words[D3DTSS_ADDRESSV], ReduceAddress(value), RSID_SAMP_ADDRESSV, t);
            return;
        case D3DTSS_ADDRESSU:
            SetMark(c, words[n], ReduceAddress(value), RSID_SAMP_ADDRESSU, t);
            return;
        case D3DTSS_ADDRESSV:
            SetMark(c, words[n], ReduceAddress(value), RSID_SAMP_ADDRESSV, t);
            return;
        case D3DTSS_ADDRESSW:
            SetMark(c, words[n], ReduceAddress(value), RSID_SAMP_ADDRESSW, t);
            return;
        case D3DTSS_BORDERCOLOR:
            SetMark(c, words[n], value, RSID_SAMP_BORDERCOLOR, t);
            return;
        case D3DTSS_MAGFILTER: {
            if (words[n] == value)
                return;
            uint32_t filter = value;
            // Interfaces of Direct3D 7 and older number the anisotropic and the cubic filters differently.
            if (device->InterfaceVersion <= kOldFilterInterfaceMax)
                filter = value == 3 ? 4 : value == 4 ? 5 : value == 5 ? 3 : value;
            words[n] = filter;
            HandlersMark(c, RSID_SAMP_MAGFILTER, t);
            return;
        }
        case D3DTSS_MINFILTER:
            SetMark(c, words[n], value, RSID_SAMP_MINFILTER, t);
            return;
        case D3DTSS_MIPFILTER:
            // Stages beyond the context's sampler count are ignored. Larger values are clamped to
            // 3, so 7 is stored as 3; that is why StageStateIsStored leaves this state to its
            // default answer.
            if (t < std::min(c->caps0, CONTEXT3D_PIXEL_SAMPLERS))
                SetMark(c, words[n], std::min(value, kMipFilterLast), RSID_SAMP_MIPFILTER, t);
            return;
        case D3DTSS_MIPMAPLODBIAS:
            SetMark(c, words[n], value, RSID_SAMP_MIPMAPLODBIAS, t);
            return;
        case D3DTSS_MAXMIPLEVEL:
            SetMark(c, words[n], value, RSID_SAMP_MAXMIPLEVEL, t);
            return;
        case D3DTSS_MAXANISOTROPY:
            SetMark(c, words[n], value, RSID_SAMP_MAXANISOTROPY, t);
            return;
        case D3DTSS_BUMPENVLSCALE:
        case D3DTSS_BUMPENVLOFFSET:
            if (!IsNaN(value) &&
                SetMark(c, words[n], value,
                        n == D3DTSS_BUMPENVLSCALE ? RSID_TSS_BUMPENVLSCALE : RSID_TSS_BUMPENVLOFFSET, t) &&
                pixel)
                pixel->BumpLuminanceChanged |= stageBit16;
            return;
        case D3DTSS_TEXTURETRANSFORMFLAGS: {
            if (words[n] == value)
                return;
            words[n] = value;
            if (vertex) {
                vertex->ProgramKeyChanges |= FFVS_KEY_TEXTURE_TRANSFORM;
                if (t < FF_STAGES_WITH_FIELDS) {
                    // Both of the stage's fields are cleared first, so a count of 0 turns the
                    // transform off. For stage 1 and value 0x103 the projected flag is removed,
                    // leaving 3: form bit 0x10 is set and the count field receives 2 << 2 = 8.
                    // Count 1 is stored as 0, and only the form bit tells it from "no transform".
                    // A count above 4 sets the form bit but leaves the count field 0.
                    vertex->TexCoordForm &= ~(1u << (4 * t));
                    vertex->TransformCounts &= ~(3u << (2 * t));
                    const uint32_t count = value & ~kTransformProjected;
                    if (count != 0) {
                        vertex->TexCoordForm |= 1u << (4 * t);
                        if (count >= 1 && count <= 4)
                            vertex->TransformCounts |= (count - 1) << (2 * t);
                    }
                }
            }
            Regenerate(device, t);
            HandlersMark(c, RSID_TSS_TEXTURETRANSFORMFLAGS, t);
            return;
        }
        case D3DTSS_SRGBTEXTURE:
            SetMark(c, words[n], value, RSID_SAMP_SRGBTEXTURE, t);
            return;
        case D3DTSS_ELEMENTINDEX:
            SetMark(c, words[n], value, RSID_SAMP_ELEMENTINDEX, t);
            return;
        // Nothing in the context uses this state; its value stays only in the device's stage
        // values and the state block.
        case D3DTSS_DMAPOFFSET:
            return;
        case D3DTSS_CONSTANT:
            // The engine's copy of the colour is the stage's constant slot, written by the id's handler.
            if (SetMark(c, words[n], value, RSID_TSS_CONSTANT, t) && pixel)
                pixel->ConstantChanged |= stageBit16;
            return;
        default:
            return;
    }
}

// Whether render state `state` set to `value` in the context changes nothing there: the states whose handler
// only stores a word and marks it when it differs (or reduces the value first).
bool RenderStateIsStored(const CONTEXT_3D* c, uint32_t state, uint32_t value) {
    const uint32_t* words = c->renderStates;
    if (FindPlainState(state) || (state >= D3DRS_WRAP0 && state <= D3DRS_WRAP7) ||
        (state >= D3DRS_COLORWRITEENABLE1 && state <= D3DRS_COLORWRITEENABLE3))
        return words[state] == value;
    switch (state) {
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_FOGENABLE:
        case D3DRS_FOGTABLEMODE:
        case D3DRS_SPECULARENABLE:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_POINTSIZE:
        case D3DRS_COLORWRITEENABLE:
            return words[state] == value;
        case D3DRS_CULLMODE:
            return words[state] == (value == 0 || value > kCullLast ? kCullNone : value);
        default:
            return false;
    }
}

// The same for stage state `n` of stage `t`.
bool StageStateIsStored(const CONTEXT_3D* c, uint32_t t, uint32_t n, uintptr_t fullValue) {
    const uint32_t* words = c->stages[t].state;
    const auto value = static_cast<uint32_t>(fullValue);
    switch (n) {
        case D3DTSS_TEXTUREMAP:
            return RebindChangesNothing(c, t, reinterpret_cast<const HAL_SURFACE*>(fullValue));
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
        case D3DTSS_COLORARG1:
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG1:
        case D3DTSS_ALPHAARG2:
        case D3DTSS_COLORARG0:
        case D3DTSS_ALPHAARG0:
        case D3DTSS_RESULTARG:
        case D3DTSS_BUMPENVMAT00:
        case D3DTSS_BUMPENVMAT00 + 1:
        case D3DTSS_BUMPENVMAT00 + 2:
        case D3DTSS_BUMPENVMAT11:
        case D3DTSS_TEXCOORDINDEX:
        case D3DTSS_BORDERCOLOR:
        case D3DTSS_MAGFILTER:
        case D3DTSS_MINFILTER:
        case D3DTSS_MIPMAPLODBIAS:
        case D3DTSS_MAXMIPLEVEL:
        case D3DTSS_MAXANISOTROPY:
        case D3DTSS_BUMPENVLSCALE:
        case D3DTSS_BUMPENVLOFFSET:
        case D3DTSS_TEXTURETRANSFORMFLAGS:
        case D3DTSS_SRGBTEXTURE:
        case D3DTSS_ELEMENTINDEX:
        case D3DTSS_CONSTANT:
            return words[n] == value;
        case D3DTSS_ADDRESSU:
        case D3DTSS_ADDRESSV:
        case D3DTSS_ADDRESSW:
            return words[n] == ReduceAddress(value);
        default:
            return false;
    }
}

} // namespace

// Predicts, without writing anything, whether SetRenderStateHandler would leave both the state
// block and the context as they are. The block holds the raw value and the context the reduced
// one, so both are checked: a cull mode of 7 matches when the block has 7 and the context 1. While
// a block records the answer is false, because the entry has to be listed.
bool RenderStateSetChangesNothing(const LH_DEVICE* device, uint32_t state, uint32_t value) {
    if (!device || device->Recording || state >= STATE_BLOCK_RENDER_STATES)
        return false;
    const STATE_BLOCK* block = device->CurrentStateBlock;
    if (block && block->RenderStates[state] != value)
        return false;
    const CONTEXT_3D* c = HandlersContext3DOf(device);
    return c && RenderStateIsStored(c, state, value);
}

bool StageStateSetChangesNothing(const LH_DEVICE* device, uint32_t t, uint32_t n, uintptr_t value) {
    if (!device || device->Recording || t > kLastStage || n > kLastStageState)
        return false;
    // The device's stage values and the block keep only the low 32 bits, so a match there doesn't
    // prove that two texture pointers are equal. The untruncated value is passed to
    // StageStateIsStored for that reason; for a texture it answers true only when null is set on
    // an empty stage.
    const auto word = static_cast<uint32_t>(value);
    if (device->TextureStageValues[t][n] != word)
        return false;
    const STATE_BLOCK* block = device->CurrentStateBlock;
    if (block && block->StageStates[t][n] != word)
        return false;
    const CONTEXT_3D* c = HandlersContext3DOf(device);
    return c && StageStateIsStored(c, t, n, value);
}

// Entries are handled in order, so a later entry for the same state wins. Each value goes into the
// state block first and is then either recorded or applied, never both. Without a current 3D
// context the value is still kept in the block.
void SetRenderStateHandler(LH_DEVICE* device, uint32_t count, const LH_STATE_ENTRY* entries) {
    if (!device || !entries)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t state = entries[i].State;
        const uint32_t value = entries[i].Value;
        // Numbers beyond the state block's value array are dropped before anything is kept.
        if (state >= STATE_BLOCK_RENDER_STATES)
            continue;
        STATE_BLOCK* block = device->CurrentStateBlock;
        if (block)
            block->RenderStates[state] = value;
        if (device->Recording) {
            RecordRenderState(block, state, value);
            continue;
        }
        if (CONTEXT_3D* c = HandlersContext3DOf(device))
            ApplyRenderState(device, c, state, value);
    }
}

void SetTextureStageStateHandler(LH_DEVICE* device, uint32_t count, const LH_STAGE_STATE_ENTRY* entries) {
    if (!device || !entries)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t t = entries[i].Stage;
        const uint32_t n = entries[i].State;
        const uintptr_t value = entries[i].Value;
        // This check protects both value arrays below as well as the indexing and shifts inside
        // ApplyStageState. A bad entry is skipped and the rest of the batch goes on.
        if (t > kLastStage || n > kLastStageState)
            continue;
        // Written before the recording test, so these values change even while a block records.
        // StageStateSetChangesNothing compares with them first.
        device->TextureStageValues[t][n] = static_cast<uint32_t>(value);
        STATE_BLOCK* block = device->CurrentStateBlock;
        if (block)
            block->StageStates[t][n] = static_cast<uint32_t>(value);
        // The texture itself is bound even while a block records.
        if (device->Recording && n != D3DTSS_TEXTUREMAP) {
            RecordStageState(block, t, n, static_cast<uint32_t>(value));
            continue;
        }
        if (CONTEXT_3D* c = HandlersContext3DOf(device))
            ApplyStageState(device, c, t, n, value);
    }
}

// Walks the stages that can hold a pixel texture and clears each one bound to the surface, since
// one surface may sit on several stages. The result is 0 on every path, so it doesn't tell whether
// anything was unbound.
uint32_t UnbindTextureFromStages(LH_DEVICE* device, HAL_SURFACE* surface) {
    CONTEXT_3D* c = HandlersContext3DOf(device);
    if (!c || !surface)
        return 0;
    const uint32_t stages = std::min(c->caps0, CONTEXT3D_PIXEL_SAMPLERS);
    for (uint32_t t = 0; t < stages; ++t) {
        if (c->stages[t].texture != surface)
            continue;
        // Goes through the regular handler instead of clearing the pointer directly, so the
        // device's stage values and the state block drop the texture too, and BindTexture marks
        // and regenerates what depends on it. This works while a block records, because texture
        // entries are still applied then.
        const LH_STAGE_STATE_ENTRY entry{t, D3DTSS_TEXTUREMAP, 0};
        SetTextureStageStateHandler(device, 1, &entry);
    }
    return 0;
}

// Only code 1 means point sampling; every other value, 0 included, becomes linear. The id is
// marked even if the word stays the same.
void SetLegacyTextureMag(CONTEXT_3D* c, uint32_t value) {
    c->stages[0].state[D3DTSS_MAGFILTER] = value == kFilterPoint ? kFilterPoint : kFilterLinear;
    HandlersMark(c, RSID_SAMP_MAGFILTER, 0);
}

void SetLegacyTextureMin(CONTEXT_3D* c, uint32_t value) {
    // The old filter codes 1 to 6 as {minification, mip} filters.
    static constexpr uint32_t kFilters[6][2] = {{1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};
    // The code splits into two filters: 5 reads row 4, giving minification 1 and mip 2. A code
    // outside 1 to 6 leaves both words alone, though both ids are still marked below.
    if (value >= 1 && value <= 6) {
        c->stages[0].state[D3DTSS_MINFILTER] = kFilters[value - 1][0];
        c->stages[0].state[D3DTSS_MIPFILTER] = kFilters[value - 1][1];
    }
    HandlersMark(c, RSID_SAMP_MINFILTER, 0);
    HandlersMark(c, RSID_SAMP_MIPFILTER, 0);
}

// Translates one legacy blend mode into texture-stage words. Disabling stage 1's colour operation
// ends the cascade after stage 0, whose six words then describe the whole blend. The words are
// written directly, without the range checks of ApplyStageState, and the state block's stage
// entries aren't touched.
void SetLegacyTextureMapBlend(CONTEXT_3D* c, uint32_t value) {
    c->stages[1].state[D3DTSS_COLOROP] = kTopDisable;
    HandlersMark(c, RSID_TSS_COLOROP, 1);
    // COLOROP, COLORARG1, COLORARG2, ALPHAOP, ALPHAARG1, ALPHAARG2 of stage 0.
    struct Blend {
        uint32_t Words[6];
    };
    // Lies outside the range IsOperation accepts, so an application can't store it through
    // D3DTSS_ALPHAOP. It reaches the word only through the direct write below.
    static constexpr uint32_t kOwnAlphaOperation = 0x7FFFFFFF;
    uint32_t* words = c->stages[0].state;
    static constexpr uint32_t kStates[6] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                            D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    static constexpr uint32_t kIds[6] = {RSID_TSS_COLOROP, RSID_TSS_COLORARG1, RSID_TSS_COLORARG2,
                                         RSID_TSS_ALPHAOP, RSID_TSS_ALPHAARG1, RSID_TSS_ALPHAARG2};
    Blend blend{};
    switch (value) {
        case 2: // modulate
        case 6:
            blend = {{4, 2, 0, kOwnAlphaOperation, 2, 0}};
            break;
        case 3: // decal alpha
            blend = {{13, 2, 0, 3, 2, 0}};
            break;
        case 4: // modulate alpha
            blend = {{4, 2, 0, 4, 2, 0}};
            break;
        case 8: // add
            blend = {{7, 2, 0, 3, 2, 0}};
            break;
        default: {
            // Select the texture: the second arguments stay as they are.
            static constexpr uint32_t kSelect[4] = {0, 1, 3, 4};
            for (uint32_t k : kSelect) {
                words[kStates[k]] = 2;
                HandlersMark(c, kIds[k], 0);
            }
            return;
        }
    }
    // Every id is marked without comparing, so repeating a mode emits the six states again. Index
    // k has to mean the same state in kStates, kIds and the blend rows.
    for (uint32_t k = 0; k < 6; ++k) {
        words[kStates[k]] = blend.Words[k];
        HandlersMark(c, kIds[k], 0);
    }
}
