// Draw-time vertex program validation: the stream-input mask of the variant key (slot 35) and the two forms of
// slot 8, which bind the vertex program variant for the current state and write registers 0x1A00, 0x1C00 and
// 0x1F00, the program's instruction words and its dirty constants into the command buffer.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "shared/registers.h"

namespace {

// ---- the context's words
constexpr uint32_t kReselect = 0x4;          // validateFlags and vsShaderFlags: choose the vertex program again
constexpr uint32_t kValidateBit3 = 0x8;      // validateFlags: cleared with the reselect bit
constexpr uint32_t kDrawFlagMark = 0x8;      // drawKind: set by every draw operation
constexpr uint32_t kPrimTriangleList = 4;    // D3DPT_TRIANGLELIST
constexpr uint32_t kKeySlotOrder = 1u << 31; // key word 1 (its fourth half-word's bit 15)
constexpr uint32_t kKeyBoolShift = 16;       // key word 0: the boolean constants in its high half
constexpr uint32_t kKeyIntFirst = 4;         // key word 4 + i: integer register i's four low bytes
// Key words the draw state fills: what the variant's generation decides from the draw rather than the program.
// Word 0 bits 2i and 2i + 1: D3DRS_WRAPi's u and v bits of coordinate i. Word 1: bit 0 flat shading, bit 5 points
// drawn, bit 8 vertex fog on, bit 9 point sprites on, bit 10 the sprites' alternative 1/w bound, bits 11-13 the
// sprites' coordinate, bits 16-23 coordinate i feeds a depth texture.
// Word 20: the resample parameter of the target drawn through its companion (the position block maps to it).
constexpr uint32_t kShaderKeyWrapWord = 0, kShaderKeyDrawWord = 1, kShaderKeyResampleWord = 20;
static_assert(kShaderKeyResampleWord < SHADER_VS_STATE_KEY_WORDS);
constexpr uint32_t kShaderKeyWrapMask = 0xFFFF;
constexpr uint32_t kShaderKeyFlat = 1u << 0, kShaderKeyPoints = 1u << 5, kShaderKeyFog = 1u << 8,
                   kShaderKeySprites = 1u << 9, kShaderKeySpriteBound = 1u << 10, kShaderKeySpriteCoordShift = 11,
                   kShaderKeyDepthCoordShift = 16;
constexpr uint32_t kShaderKeyDrawBits = kShaderKeyFlat | kShaderKeyPoints | kShaderKeyFog | kShaderKeySprites |
                                        kShaderKeySpriteBound | 7u << kShaderKeySpriteCoordShift |
                                        0xFFu << kShaderKeyDepthCoordShift;
constexpr uint32_t kShaderKeyShadeFlat = 1; // D3DSHADE_FLAT
constexpr uint32_t kShaderKeyPointList = 1, kShaderKeyTriangleFan = 6, kShaderKeyFillPoint = 1;
constexpr uint32_t kShaderKeySpritesOn = 0x1, kShaderKeySpriteBoundBit = 0x4; // ENGINE_DRAW_STATE::pointSpriteWord
constexpr uint32_t kShaderKeySpriteCoordWordShift = 10; // ENGINE_DRAW_STATE::texcoordWord bits 10-12
constexpr uint32_t kValidateStageTexCoordIndex = 11, kStageAlphaOp = 4, kStageAlphaArg1 = 5; // D3DTSS_*
constexpr uint32_t kRsAlphaTestEnable = 15, kRsAlphaFunc = 25, kValidateRsFillMode = 8;      // D3DRS_*
constexpr uint32_t kRsPointSize = 154, kRsPointSizeMin = 155, kRsPointSizeMax = 166;
constexpr uint32_t kCmpGreater = 5, kTopSelectArg1 = 2, kTaTexture = 1;
constexpr uint32_t kChangeReorder = SHADER_FLAG_REORDER_VARIANTS; // changeFlags 0x2000
constexpr uint32_t kChangeStageDescriptors = 0x20000;             // changeFlags: the stage descriptors changed
constexpr uint32_t kBuildFailed = 0x8; // a variant's flags: its build failed, its code cannot be loaded

// ---- registers
constexpr uint32_t kLoadBit = 1u << 31;              // 0x1A00: a program load
constexpr uint32_t kValidateControlBit30 = 1u << 30; // 0x1A00 bit 30
constexpr uint32_t kSizeClassShift = 28;             // 0x1A00 bits 28-29
constexpr uint32_t kValidateSizeClassMask = 3u << 28;
constexpr uint32_t kProgramFieldMask = 0x1FF;  // 0x1A00 bits 0-8
constexpr uint32_t kClearedHigh = 0xFFu << 16; // 0x1A00 bits 16-23
constexpr uint32_t kClearedLow = 0x7Fu << 9;   // 0x1A00 bits 9-15
constexpr uint32_t kOutputSizeShift = 2;       // 0x1C00 bits 2-3
constexpr uint32_t kOutputSizeMask = 3u << 2;
constexpr uint32_t kOutputModeMask = 0x1 | 0x2 | 0x100 | 0x400 | 0x800; // 0x1C00 bits 0, 1, 8, 10, 11
constexpr uint32_t kProgrammableKept = 0x07FFFF00; // 0x1F00 bits 8-26 stay the register's for a shader
constexpr uint32_t kFixedKept = 0x07F0C000;        // ... bits 14-15 and 20-26 for the fixed-function program
constexpr uint32_t kBlockProgram = RegisterBlockOf(R_001A00_VERTEX_FETCH),
                   kBlockOutputMode = RegisterBlockOf(R_001C00_VERTEX_SETUP),
                   kValidateBlockOutputControl = RegisterBlockOf(R_001F00_VS_OUTPUTS),
                   kValidateBlock288C = RegisterBlockOf(R_00288C_ALPHA_DEPTH_TEST);
constexpr uint32_t kImg1C60 = ImageIndexOf(R_001C60_FETCH_DESCRIPTORS);
constexpr uint32_t kApp162 = 162;
constexpr uint32_t kApp162Profile = 0x180;
constexpr uint32_t kApp162Fog = 0x7u << 26; // 0x288C bits 26-28
constexpr uint32_t kApp162Value = 0x1u << 27;
constexpr uint32_t kApp162Output = 0xC0018000, kApp162Fetch = 0x8C02;
constexpr uint32_t kConstPacketDwords = 5;
// The load's reservation: the fixed words of the load, and the packets the writing can add on top of the program
// (register packet, program header, 32 driver groups and the 17 extra constants).
constexpr uint32_t kLoadFixedDwords = 156, kSoftwareFixedDwords = 155;
constexpr uint32_t kLoadWrittenDwords = 2 + 1 + kConstPacketDwords * (CONTEXT3D_DRIVER_VS_CONSTANTS + 17);
constexpr uint32_t kFfConstantA = 32, kFfConstantB = 126; // always uploaded by the software path
// A load without a program writes its constant packets aside first: every application or fixed-function
// constant and every driver group, or every dirty-word constant and the extra constants.
constexpr uint32_t kLoadedConstantsDwords =
    kConstPacketDwords * (VS_FLOAT_CONSTANTS + CONTEXT3D_DRIVER_VS_CONSTANTS + 17);

CONTEXT_3D* Ctx(HAL_CONTEXT* hal) {
    return hal != nullptr ? hal->Current3D : nullptr;
}
uint32_t& Img(CONTEXT_3D* c, uint32_t index) {
    return c->state.regImage->words[index];
}
uint32_t ValidateLimit(const CONTEXT_3D* c, uint32_t word) {
    const HAL_CONTEXT* hal = c->owner;
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[word] : 0;
}
// A programmable vertex shader runs for the draw: the binding's view, which the variant selection shares.
bool VsActive(const CONTEXT_3D* c) {
    return c->programAbsent == 0 && c->currentVertexShader != 0;
}
bool PsActive(const CONTEXT_3D* c) {
    return c->currentPixelShader != 0;
}
uint32_t StagesInUse(const CONTEXT_3D* c) {
    return std::min<uint32_t>(c->pixelStageCount, FFPS_STAGES);
}
int32_t BoundHandle(const CONTEXT_3D* c) {
    return VsActive(c) ? c->currentVertexShader : 0;
}
void Refuse(CONTEXT_3D* c) {
    c->validateError = 1;
}

// The texture-index word from the stage records: TEXCOORDINDEX & 0xF of each of the device's stages.
uint32_t TexIndexFromStages(const CONTEXT_3D* c, uint32_t word) {
    const uint32_t stages = std::min<uint32_t>(ValidateLimit(c, HW_LIMIT_TEXTURE_STAGES), FFPS_STAGES);
    for (uint32_t s = 0; s < stages; ++s) {
        word &= ~(0xFu << (4 * s));
        word |= (c->stages[s].state[kValidateStageTexCoordIndex] & 0xF) << (4 * s);
    }
    return word;
}

// The restriction rule of a restricted variant: its saved word goes back into the draw state. A word that asks
// for software processing refuses the draw; a variant whose build failed stops the validation. Otherwise the
// variant is bound as it is and the draw goes one triangle at a time.
bool RestrictionAllowsLoad(CONTEXT_3D* c, ENGINE_DRAW_STATE* ds, const VS_VARIANT* v) {
    ds->DrawRestrictions = v->SavedRestrictions;
    if ((v->SavedRestrictions & DRAW_RESTRICT_SOFTWARE_ONLY) != 0) {
        Refuse(c);
        return false;
    }
    return (v->Flags & kBuildFailed) == 0; // no code to load: the validation stops
}

// A new variant that came out restricted keeps the draw-restriction word.
void SaveRestrictions(ENGINE_DRAW_STATE* ds, VS_VARIANT* v) {
    v->Flags |= VS_VARIANT_RESTRICTED;
    v->SavedRestrictions = ds->DrawRestrictions;
}

// 0x1F00 from the fixed-function variant's output control word, and the variant's control bit 30.
void LoadFixedOutputControl(CONTEXT_3D* c, VS_VARIANT* v) {
    uint32_t& reg = Img(c, IMG_REG_1F00);
    reg = (v->OutputControl & ~kFixedKept) | (reg & kFixedKept);
    MarkRegisterBlockDirty(c, kValidateBlockOutputControl, 0, 1);
    const bool bit2 = c->ffpsRecord != nullptr && (c->ffpsRecord->vertexProgram.vertexControl & 0x4) != 0;
    v->ControlWord = (v->ControlWord & ~kValidateControlBit30) | (bit2 ? kValidateControlBit30 : 0);
}

// The fixed-function selection of the binding (step 3); false refuses or stops. Both validation paths use it.
bool SelectFixedFunctionVariant(HAL_CONTEXT* hal, CONTEXT_3D* c, ENGINE_DRAW_STATE* ds, VS_VARIANT** out) {
    // A context without the fixed-function program has nothing to bind: the validation stops before the
    // emission, and no other state's program goes out.
    const VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, 0);
    if (entry == nullptr || entry->Program == nullptr || entry->Program->FirstVariant == nullptr)
        return false;
    ClipTexCoordOutputs(c);
    StorePretransformedVertexKey(c);
    VS_VARIANT* v = nullptr;
    const uint32_t r = c->ops->pfnSelectVertexShaderVariant != nullptr ? c->ops->pfnSelectVertexShaderVariant(hal, &v)
                                                                       : VS_SELECT_NO_MEMORY;
    if (r == VS_SELECT_NO_MEMORY || v == nullptr) {
        Refuse(c);
        return false;
    }
    if (r == VS_SELECT_BUILD) {
        v->Flags &= ~kBuildFailed;
        SetTexCoordIndexFields(c, v);
        if ((v->Flags & VS_VARIANT_RESTRICTED) != 0) {
            v->SavedRestrictions = ds->DrawRestrictions;
            if (!RestrictionAllowsLoad(c, ds, v))
                return false;
        } else if ((ds->changeFlags & kChangeReorder) != 0) {
            ReorderVertexProgram(c, v);
        }
    } else if ((v->Flags & VS_VARIANT_RESTRICTED) != 0) {
        if (!RestrictionAllowsLoad(c, ds, v))
            return false;
    } else {
        v->OutputSelect = TexIndexFromStages(c, v->OutputSelect);
        c->outputSelectWord = v->OutputSelect;
        LoadFixedOutputControl(c, v);
    }
    ds->currentVertexProgram = v;
    *out = v;
    return true;
}

// The key words of the draw state a shader's variant is generated for; a change chooses the variant again even
// when no register changed (a point list after a triangle list of the same state).
void KeyDrawState(CONTEXT_3D* c, ENGINE_DRAW_STATE* ds) {
    uint32_t wraps = 0, depth = 0;
    for (uint32_t i = 0; i < RENDER_STATE_WRAP_COUNT; ++i) {
        wraps |= (c->renderStates[D3DRS_WRAP0 + i] & 3) << (2 * i);
        depth |= QueryTexcoordSampleKind(c, i) != 0 ? 1u << i : 0;
    }
    const uint32_t prim = c->primitiveType;
    const bool points = prim == kShaderKeyPointList || (c->renderStates[kValidateRsFillMode] == kShaderKeyFillPoint &&
                                                        prim >= kPrimTriangleList && prim <= kShaderKeyTriangleFan);
    uint32_t draw = (c->renderStates[D3DRS_SHADEMODE] == kShaderKeyShadeFlat ? kShaderKeyFlat : 0) |
                    (points ? kShaderKeyPoints : 0) | (c->renderStates[D3DRS_FOGENABLE] != 0 ? kShaderKeyFog : 0) |
                    depth << kShaderKeyDepthCoordShift;
    if ((ds->pointSpriteWord & kShaderKeySpritesOn) != 0)
        draw |= kShaderKeySprites |
                ((ds->pointSpriteWord & kShaderKeySpriteBoundBit) != 0 ? kShaderKeySpriteBound : 0) |
                ((ds->texcoordWord >> kShaderKeySpriteCoordWordShift) & 7) << kShaderKeySpriteCoordShift;
    uint32_t* key = ds->vsStateKey;
    const uint32_t word0 = (key[kShaderKeyWrapWord] & ~kShaderKeyWrapMask) | wraps;
    const uint32_t word1 = (key[kShaderKeyDrawWord] & ~kShaderKeyDrawBits) | draw;
    if (word0 != key[kShaderKeyWrapWord] || word1 != key[kShaderKeyDrawWord] ||
        ds->resampleWord != key[kShaderKeyResampleWord])
        c->vsShaderFlags |= kReselect;
    key[kShaderKeyWrapWord] = word0;
    key[kShaderKeyDrawWord] = word1;
    key[kShaderKeyResampleWord] = ds->resampleWord;
}

// The programmable selection of the binding (step 2).
bool SelectShaderVariant(HAL_CONTEXT* hal, CONTEXT_3D* c, ENGINE_DRAW_STATE* ds, int32_t h, VS_VARIANT** out) {
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, h);
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    if (program == nullptr || program->CannotRunOnHardware != 0) {
        Refuse(c);
        return false;
    }
    const bool broken =
        c->currentDecl != nullptr && (c->currentDecl->Decl.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN) != 0;
    ds->vsStateKey[1] = (ds->vsStateKey[1] & ~kKeySlotOrder) | (broken ? kKeySlotOrder : 0);
    KeyDrawState(c, ds);
    VS_VARIANT* v = nullptr;
    const uint32_t r = c->ops->pfnSelectVertexShaderVariant != nullptr ? c->ops->pfnSelectVertexShaderVariant(hal, &v)
                                                                       : VS_SELECT_NO_MEMORY;
    if (r == VS_SELECT_NO_MEMORY || v == nullptr) {
        Refuse(c);
        return false;
    }
    if (r == VS_SELECT_BUILD) {
        v->Flags &= ~kBuildFailed;
        const uint32_t built = c->ops->pfnBuildFfVertexProgram != nullptr
                                   ? c->ops->pfnBuildFfVertexProgram(hal, v, c->currentDeclHandle)
                                   : VS_BUILD_TOO_LONG;
        if (built != 0) {
            // No code to load: the variant stays marked; the validation stops before the emission, and a
            // restriction word that asks for software processing refuses the draw.
            SaveRestrictions(ds, v);
            v->Flags |= kBuildFailed;
            if ((ds->DrawRestrictions & DRAW_RESTRICT_SOFTWARE_ONLY) != 0)
                Refuse(c);
            return false;
        }
        if ((ds->changeFlags & kChangeReorder) != 0)
            ReorderVertexProgram(c, v);
        RecordVariantState(c, v, h, program, c->currentDeclHandle);
    }
    program->DeclarationId = c->currentDeclHandle;
    if ((v->Flags & VS_VARIANT_RESTRICTED) != 0 && !RestrictionAllowsLoad(c, ds, v))
        return false;
    if ((v->Flags & VS_VARIANT_AT_HEAD) == 0)
        SetVertexOutputControl(hal, v);
    ds->currentVertexProgram = v;
    *out = v;
    return true;
}

// 0x1A00 bits 28-30 from the variant's control word and their copy in 0x1C00 bits 2-3.
void LoadControlBits(CONTEXT_3D* c, const VS_VARIANT* v) {
    uint32_t& r1a00 = Img(c, IMG_REG_1A00);
    r1a00 = (r1a00 & ~(kValidateControlBit30 | kValidateSizeClassMask)) |
            (v->ControlWord & (kValidateControlBit30 | kValidateSizeClassMask));
    uint32_t& r1c00 = Img(c, IMG_REG_1C00);
    r1c00 = (r1c00 & ~kOutputSizeMask) | ((r1a00 & kValidateSizeClassMask) >> kSizeClassShift) << kOutputSizeShift;
}

// A load's marks in 0x1A00: bit 31, bits 16-23 cleared and the variant's program field.
void MarkProgramLoad(CONTEXT_3D* c, const VS_VARIANT* v) {
    uint32_t& r1a00 = Img(c, IMG_REG_1A00);
    r1a00 = (r1a00 & ~(kClearedHigh | kProgramFieldMask)) | kLoadBit | (v->ProgramField & kProgramFieldMask);
}

// The output mode of 0x1C00 (load step 1): 4-byte indices lift a size class of 0 to 1; bits 0, 1, 10 and 11
// follow the size class and whether the draw goes as a triangle list.
void SetOutputMode(CONTEXT_3D* c, bool listLike) {
    uint32_t& r1a00 = Img(c, IMG_REG_1A00);
    uint32_t& r1c00 = Img(c, IMG_REG_1C00);
    const uint32_t before1a00 = r1a00, before1c00 = r1c00;
    if (c->indices.indexSize == 4 && (r1a00 & kValidateSizeClassMask) == 0) {
        r1a00 |= 1u << kSizeClassShift;
        r1c00 = (r1c00 & ~kOutputSizeMask) | 1u << kOutputSizeShift;
    }
    const uint32_t cls = (r1c00 & kOutputSizeMask) >> kOutputSizeShift;
    uint32_t mode = 0;
    if (listLike) {
        mode = 0x1;
        if (cls == 1)
            mode |= 0x400;
        else if (cls != 2)
            mode |= 0x2 | 0x800;
    } else if (cls == 1) {
        mode = 0x800;
    } else if (cls != 2) {
        mode = 0x2 | 0x400 | 0x800;
    }
    r1c00 = (r1c00 & ~kOutputModeMask) | mode; // bit 8 is cleared with them
    c->drawKind &= ~kDrawFlagMark;
    // Only a word that changed goes out again: a draw like the last one writes neither.
    if (r1a00 != before1a00)
        MarkRegisterBlockDirty(c, kBlockProgram, 0, 1);
    if (r1c00 != before1c00)
        MarkRegisterBlockDirty(c, kBlockOutputMode, 0, 1);
}

uint32_t ValidateCountBits(const uint32_t* words, uint32_t n) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i)
        k += CountSetBits(words[i]);
    return k;
}

// One constant packet {0x900C0000 | address, four values}.
uint32_t* ConstantPacket(uint32_t* out, uint32_t address, const float* values) {
    out[0] = VS_CONST_PACKET | (address & VS_CONST_PACKET_ADDRESS_MASK);
    std::memcpy(out + 1, values, 16);
    return out + kConstPacketDwords;
}

// Every vertex constant is to be written again (of them, the load writes those its program reads).
void MarkEveryVertexConstant(CONTEXT_3D* c) {
    if (c->state.regDirtyList != nullptr)
        std::memset(c->state.regDirtyList->constantDirty, 0xFF, sizeof c->state.regDirtyList->constantDirty);
}

// The fixed-function constant loop: the dirty constants the variant reads, from bit 0 of word 0 up.
uint32_t* WriteUsedDirtyConstants(CONTEXT_3D* c, const VS_VARIANT* v, uint32_t* out) {
    HW_REG_DIRTY_LIST* list = c->state.regDirtyList;
    if (list == nullptr || c->vsConstantSource == nullptr)
        return out;
    for (uint32_t k = 0; k < HW_CONSTANT_DIRTY_WORDS; ++k) {
        uint32_t m = v->UsedConstants[k] & list->constantDirty[k];
        list->constantDirty[k] &= ~m;
        while (m != 0) {
            const auto b = static_cast<uint32_t>(__builtin_ctz(m));
            m &= m - 1;
            const uint32_t n = 32 * k + b;
            out = ConstantPacket(out, 16 * n, c->vsConstantSource[n]);
        }
    }
    if (c->vsExtraConstFlags != 0)
        out = UploadExtraVertexConstants(c->owner, 0, out);
    return out;
}

// What the programmable constant emission needs of the draw.
void FillBinding(CONTEXT_3D* c, VS_BINDING_RECORD* b) {
    *b = VS_BINDING_RECORD{};
    b->FillMode = c->renderStates[kValidateRsFillMode];
    std::memcpy(&b->PointSize, &c->renderStates[kRsPointSize], 4);
    std::memcpy(&b->PointSizeMin, &c->renderStates[kRsPointSizeMin], 4);
    std::memcpy(&b->PointSizeMax, &c->renderStates[kRsPointSizeMax], 4);
    // The depth bias as the depth-bias handler limited it: the viewport's depth offset of triangles.
    b->DepthOffset = c->effectiveDepthBias;
    b->ProfileMask = c->owner != nullptr ? c->owner->GamePatch[GAME_PATCH_2_HIGH] : 0;
    // A full emission writes every constant the program reads: the engine's may be another context's (its
    // buffer ran in between), whatever this context's dirty bits say.
    b->FullUpload = c->fullEmit != 0 ? 1 : 0;
    ComputeVsOutputControl(c, b);
}

// Load step 7: the application case of register 0x288C.
void ApplyApp162Case(CONTEXT_3D* c) {
    const HAL_CONTEXT* hal = c->owner;
    if (hal == nullptr || (hal->GamePatch[GAME_PATCH_2_HIGH] & kApp162Profile) == 0 || hal->ApplicationId != kApp162 ||
        IsApp162StateMatch(c) == 0)
        return;
    uint32_t& reg = Img(c, IMG_REG_288C);
    reg = (reg & ~kApp162Fog) | kApp162Value;
    MarkRegisterBlockDirty(c, kValidateBlock288C, 0, 1);
    MarkStateDirty(c, static_cast<RENDER_STATE_ID>(15));
}

bool Ready(const CONTEXT_3D* c) {
    return c != nullptr && c->engineDrawState != nullptr && c->ops != nullptr && c->state.regImage != nullptr;
}

} // namespace

uint32_t UpdateStreamInputMask(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = Ctx(hal);
    if (c == nullptr || c->engineDrawState == nullptr)
        return 0;
    uint32_t* key = c->engineDrawState->vsStateKey;
    const uint32_t bools = std::min<uint32_t>(ValidateLimit(c, HW_LIMIT_VS_BOOL_CONSTANTS), VS_BOOL_CONSTANTS);
    for (uint32_t i = 0; i < bools; ++i) {
        if ((c->vsBoolDirty.dirtyMask >> i & 1) == 0)
            continue;
        const uint32_t bit = 1u << (kKeyBoolShift + i);
        key[0] = c->vsBoolConstants[i] != 0 ? key[0] | bit : key[0] & ~bit;
    }
    c->vsBoolDirty.dirtyMask = 0;
    const uint32_t ints = std::min<uint32_t>(ValidateLimit(c, HW_LIMIT_VS_INT_CONSTANTS), VS_INT_CONSTANTS);
    for (uint32_t i = 0; i < ints; ++i) {
        if ((c->vsIntDirty.dirtyMask >> i & 1) == 0)
            continue;
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4; ++k)
            word |= (static_cast<uint32_t>(c->vsIntConstants[i][k]) & 0xFF) << (8 * k);
        key[kKeyIntFirst + i] = word;
    }
    c->vsIntDirty.dirtyMask = 0;
    return 0;
}

uint32_t BindVertexProgramVariant(HAL_CONTEXT* hal, uint32_t* loaded) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c))
        return 1;
    ENGINE_DRAW_STATE* ds = c->engineDrawState;
    // 1. The program: the application's shader while one runs, else the fixed-function program (entry 0).
    const int32_t h = BoundHandle(c);
    VS_VARIANT* v = nullptr;
    if (VsActive(c) ? !SelectShaderVariant(hal, c, ds, h, &v) : !SelectFixedFunctionVariant(hal, c, ds, &v))
        return 0;
    // 4. The variant's control bits, and the load unless its program is in place already.
    if ((v->Flags & VS_VARIANT_AT_HEAD) == 0) {
        LoadControlBits(c, v);
        *loaded = 1;
        MarkProgramLoad(c, v);
    }
    // 5. The fetch was validated for this shader; the program is chosen.
    ds->fetchProgramHandle = h;
    c->validateFlags &= ~(kReselect | kValidateBit3);
    c->vsShaderFlags &= ~kReselect;
    return 1;
}

void SetVertexOutputControl(HAL_CONTEXT* hal, VS_VARIANT* variant) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c) || variant == nullptr)
        return;
    uint32_t& reg = Img(c, IMG_REG_1F00);
    reg = (variant->OutputControl & ~kProgrammableKept) | (reg & kProgrammableKept);
    MarkRegisterBlockDirty(c, kValidateBlockOutputControl, 0, 1);
    c->engineDrawState->currentVertexProgram = variant;
}

void ClipTexCoordOutputs(CONTEXT_3D* c) {
    if (c == nullptr || c->ffpsRecord == nullptr)
        return;
    FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
    const uint32_t n = std::min<uint32_t>(c->pixelStageCount, 15);
    if (n >= FFPS_STAGES) {
        p.texFormat = p.texFormatAll;
        p.texSize = p.texSizeAll;
    } else {
        p.texFormat = p.texFormatAll & ((1u << (4 * n)) - 1);
        p.texSize = p.texSizeAll & ((1u << (2 * n)) - 1);
    }
    if (p.texFormat != 0)
        p.texSize = (p.texSize & ~(0xFu << 16)) | n << 16;
}

void UpdateStageTexCoordFields(CONTEXT_3D* c) {
    if (c == nullptr || c->ffpsRecord == nullptr || c->engineDrawState == nullptr)
        return;
    const VS_VARIANT* v = c->engineDrawState->currentVertexProgram;
    if (v == nullptr)
        return;
    for (uint32_t i = 0; i < StagesInUse(c); ++i) {
        const uint32_t s = (v->OutputSelect >> (4 * i)) & 0x7;
        const uint32_t components = (v->ComponentCode >> (4 * s)) & 0x7;
        uint32_t& desc = c->ffpsRecord->stageDescriptors[i][0];
        const uint32_t next = (desc & ~(0x7u << 7 | 0x3u << 4)) | s << 7 | ((components - 1) & 0x3) << 4;
        if (next != desc) {
            desc = next;
            c->engineDrawState->changeFlags |= kChangeStageDescriptors;
        }
    }
}

uint32_t PrepareVertexProgramLoad(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c) || c->ffpsRecord == nullptr)
        return 1;
    FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
    const bool active = VsActive(c);
    // 1. The fixed-function program: its constants, and the stage cache once after a shader.
    if (!active) {
        if (p.constRebuildFlags != 0)
            BuildFixedFunctionVertexConstants(c);
        SetRegisterDirtyBit(c, kFfConstantA);
        if (p.programmableMode != 0) {
            ResetStageCache(c);
            p.programmableMode = 0;
        }
    }
    // 2. Where the constant upload reads the values.
    c->vsConstantSource =
        active || c->state.constBlock == nullptr ? c->vsFloatConstants : c->state.constBlock->vertex.constants;
    // 3. Entering programmable mode marks everything once.
    if (active && p.programmableMode == 0) {
        SetAllDirtyBits(c);
        p.programmableMode = 1;
    }
    // 4. A full re-emission: the engine's vertex constants may be another context's (its buffer ran in between),
    // so every constant the fixed-function program reads goes out again with the program.
    if (c->fullEmit != 0) {
        SetAllDirtyBits(c);
        if (!active)
            MarkEveryVertexConstant(c);
        ResetStageCache(c);
        for (uint32_t& key : c->stageCache)
            key = 0xFFFFFFFFu;
    }
    // 5. 0x1A00 bits 9-15 cleared, bit 31 set.
    uint32_t& r1a00 = Img(c, IMG_REG_1A00);
    r1a00 = (r1a00 & ~kClearedLow) | kLoadBit;
    return 1;
}

void LoadVertexProgram(HAL_CONTEXT* hal, uint32_t loaded, uint32_t withConstants) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c))
        return;
    const VS_VARIANT* v = c->engineDrawState->currentVertexProgram;
    if (v == nullptr)
        return;
    // A program longer than the engine holds is never loaded.
    const uint32_t n =
        v->Code != nullptr && v->InstructionCount <= VS_VARIANT_CODE_INSTRUCTIONS ? v->InstructionCount : 0;
    const bool active = VsActive(c);
    // 1. The output mode.
    SetOutputMode(c, (c->drawKind & kDrawFlagMark) != 0 || c->primitiveType == kPrimTriangleList);
    // 2. Room for everything written.
    VS_BINDING_RECORD binding{};
    uint32_t constants = 0;
    if (withConstants != 0) {
        if (active) {
            FillBinding(c, &binding);
            constants = ValidateCountBits(binding.UsedConstants, 8);
        } else if (c->state.regDirtyList != nullptr) {
            for (uint32_t k = 0; k < HW_CONSTANT_DIRTY_WORDS; ++k)
                constants += CountSetBits(v->UsedConstants[k] & c->state.regDirtyList->constantDirty[k]);
        }
    }
    const uint32_t r1a00 = Img(c, IMG_REG_1A00);
    const bool withProgram = (loaded != 0 || c->fullEmit != 0) && n != 0;
    const bool wordLoaded =
        c->fullEmit == 0 && (c->loadedValid & CONTEXT3D_LOADED_VERTEX_WORD) != 0 && c->loadedVertexWord == r1a00;
    if (!withProgram && wordLoaded) {
        // The engine has the program and its register word: at most constants go out. They are written aside
        // first, so that a draw that changed none reserves and commits nothing; the rest are copied in at once.
        static_assert(kLoadedConstantsDwords >=
                      kConstPacketDwords * (VS_FLOAT_CONSTANTS + CONTEXT3D_DRIVER_VS_CONSTANTS));
        static_assert(kLoadedConstantsDwords >= kConstPacketDwords * (HW_CONSTANT_DIRTY_WORDS * 32 + 17));
        uint32_t aside[kLoadedConstantsDwords];
        uint32_t* end = aside;
        if (withConstants != 0)
            end = active ? EmitVsConstantPackets(c, &binding, aside) : WriteUsedDirtyConstants(c, v, aside);
        if (end != aside) {
            const auto used = static_cast<uint32_t>(end - aside);
            uint32_t* base = nullptr;
            CMDBUF_RESERVE_REQUEST request{used, EMIT_PACKET_CLASS, &base, 0};
            CmdBufReserve(hal, &request);
            if (base == nullptr) {
                // Nothing reached the engine: every constant is sent again by the next load.
                SetAllDirtyBits(c);
                if (c->vsConstDirtyBits != nullptr)
                    std::memset(c->vsConstDirtyBits, 0xFF, CONTEXT3D_CONST_MASK_WORDS * sizeof(uint32_t));
                MarkEveryVertexConstant(c);
                c->vsConstDirtyMask = ~0u;
                return;
            }
            std::memcpy(base, aside, size_t{used} * 4);
            CmdBufCommit(hal, &used);
        }
        ApplyApp162Case(c);
        return;
    }
    const uint32_t dwords = 2 * n + kConstPacketDwords * constants + std::max(kLoadFixedDwords, kLoadWrittenDwords);
    uint32_t* base = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, EMIT_PACKET_CLASS, &base, 0};
    CmdBufReserve(hal, &request);
    if (base == nullptr)
        return;
    // 3. The register word, unless the engine has it from the last load of this buffer and no program follows.
    uint32_t* out = base;
    if (withProgram || !wordLoaded) {
        out = WriteRegisterPacket(out, R_001A00_VERTEX_FETCH, &r1a00, 1);
        c->loadedVertexWord = r1a00;
        c->loadedValid |= CONTEXT3D_LOADED_VERTEX_WORD;
    }
    // 4. The program, at the instruction registers of its base (the address wraps inside the register window).
    if (withProgram) {
        const uint32_t programBase = c->state.regDirtyList != nullptr ? c->state.regDirtyList->vsProgramBase : 0;
        const uint32_t address = (R_001000_VS_INSTRUCTION_WORD0 + 8 * programBase) & (HW_REG_ADDRESS_LIMIT - 4);
        out = WriteRegisterPacket(out, address, v->Code, 2 * n);
    }
    // 5. The dirty constants.
    if (withConstants != 0)
        out = active ? EmitVsConstantPackets(c, &binding, out) : WriteUsedDirtyConstants(c, v, out);
    // 6. Commit.
    const auto used = static_cast<uint32_t>(out - base);
    CmdBufCommit(hal, &used);
    // 7. The application case.
    ApplyApp162Case(c);
}

uint32_t* UploadExtraVertexConstants(HAL_CONTEXT* hal, uint32_t addressBase, uint32_t* cursor) {
    CONTEXT_3D* c = Ctx(hal);
    if (c == nullptr || cursor == nullptr)
        return cursor;
    uint32_t flags = c->vsExtraConstFlags;
    // Bits 4, 5, 11 and 12 bring the two scaled constants along.
    if ((flags & (0x30 | 0x1800)) != 0)
        flags |= 0xC;
    const float(&e)[CONTEXT3D_EXTRA_VS_CONSTANTS][4] = c->vsExtraConstants;
    auto put = [&](uint32_t constant, const float* values) {
        cursor = ConstantPacket(cursor, addressBase + 16 * constant, values);
    };
    auto one = [&](uint32_t constant, float x) {
        const float values[4] = {x, 0.0f, 0.0f, 0.0f};
        put(constant, values);
    };
    auto withW = [&](uint32_t constant, const float* values) {
        const float v[4] = {values[0], values[1], values[2], 1.0f};
        put(constant, v);
    };
    auto scaled = [&](uint32_t constant, uint32_t first) {
        float v[4] = {0, 0, 0, 1.0f};
        for (uint32_t k = 0; k < 3; ++k)
            v[k] = e[first][k] * e[first + 1][k] + e[first + 2][k];
        put(constant, v);
    };
    struct Row {
        uint32_t bits;
        uint32_t constant;
        uint32_t entry;
    };
    // The fixed set, in its order: constant, selecting bits, entry of the extra block.
    const Row rows[] = {{0x1, 251, 0}, {0x2000, 252, 1}, {0x4000, 253, 2}, {0x30, 37, 4},  {0x40, 35, 5},
                        {0x40, 36, 6}, {0x80, 180, 7},   {0x100, 181, 8},  {0x800, 38, 9}, {0x1000, 183, 10}};
    for (const Row& r : rows)
        if ((flags & r.bits) != 0)
            put(r.constant, e[r.entry]);
    if ((flags & 0x2) != 0)
        withW(41, e[3]);
    if ((flags & 0x200) != 0)
        one(39, e[11][0]);
    if ((flags & 0x400) != 0)
        one(184, e[12][0]);
    if ((flags & 0x4) != 0)
        scaled(40, 13);
    if ((flags & 0x8) != 0)
        scaled(185, 16);
    c->vsExtraConstFlags = 0;
    return cursor;
}

uint32_t IsApp162StateMatch(CONTEXT_3D* c) {
    if (c == nullptr || c->state.regImage == nullptr)
        return 0;
    const bool stages = c->pixelStageCount == 2 && c->stages[0].state[kStageAlphaOp] == kTopSelectArg1 &&
                        c->stages[0].state[kStageAlphaArg1] == kTaTexture &&
                        c->stages[1].state[kStageAlphaOp] == kTopSelectArg1 &&
                        c->stages[1].state[kStageAlphaArg1] == kTaTexture;
    return c->renderStates[kRsAlphaTestEnable] != 0 && c->renderStates[kRsAlphaFunc] == kCmpGreater && !PsActive(c) &&
                   stages && VsActive(c) && Img(c, IMG_REG_1F00) == kApp162Output && Img(c, kImg1C60) == kApp162Fetch
               ? 1
               : 0;
}

uint32_t ValidateVertexProgram(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c))
        return 1;
    // 1. Bind when the program is to be chosen again or a shader runs. The pretransformed program is chosen again
    // when anything it was built from changed.
    if (!VsActive(c) && StorePretransformedVertexKey(c) != 0)
        c->vsShaderFlags |= kReselect;
    uint32_t loaded = 0;
    const bool reselect = ((c->validateFlags | c->vsShaderFlags) & kReselect) != 0;
    if ((reselect || (VsActive(c) && c->currentVertexShader >= 0)) && BindVertexProgramVariant(hal, &loaded) == 0)
        return 0;
    // 2. The stage descriptors follow the fixed-function pixel side.
    if (!PsActive(c))
        UpdateStageTexCoordFields(c);
    // 3. The load.
    PrepareVertexProgramLoad(hal);
    LoadVertexProgram(hal, loaded, 1);
    return 1;
}

uint32_t ValidateVertexProgramSwTnl(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = Ctx(hal);
    if (!Ready(c))
        return 1;
    ENGINE_DRAW_STATE* ds = c->engineDrawState;
    // The engine runs the fixed-function chain's variant; the shader itself runs on the processor.
    VS_VARIANT* v = ds->currentVertexProgram;
    if (StorePretransformedVertexKey(c) != 0)
        c->vsShaderFlags |= kReselect;
    if (((c->validateFlags | c->vsShaderFlags) & kReselect) != 0) {
        if (!SelectFixedFunctionVariant(hal, c, ds, &v))
            return 0;
    } else if (v != nullptr) {
        v->OutputSelect = TexIndexFromStages(c, v->OutputSelect);
    }
    if (v != nullptr) {
        const uint32_t n =
            v->Code != nullptr && v->InstructionCount <= VS_VARIANT_CODE_INSTRUCTIONS ? v->InstructionCount : 0;
        // The control bits and the output mode, which follows the draw flag alone.
        LoadControlBits(c, v);
        SetOutputMode(c, (c->drawKind & kDrawFlagMark) != 0);
        c->vsConstantSource =
            c->state.constBlock != nullptr ? c->state.constBlock->vertex.constants : c->vsFloatConstants;
        uint32_t& r1a00 = Img(c, IMG_REG_1A00);
        r1a00 &= ~kClearedLow;
        MarkProgramLoad(c, v);
        // Constants 32 and 126 always go out with the dirty ones the variant reads; all it reads after another
        // context's buffer ran.
        if (c->fullEmit != 0)
            MarkEveryVertexConstant(c);
        SetRegisterDirtyBit(c, kFfConstantA);
        SetRegisterDirtyBit(c, kFfConstantB);
        uint32_t constants = 0;
        if (c->state.regDirtyList != nullptr)
            for (uint32_t k = 0; k < HW_CONSTANT_DIRTY_WORDS; ++k)
                constants += CountSetBits(v->UsedConstants[k] & c->state.regDirtyList->constantDirty[k]);
        const uint32_t dwords =
            2 * n + kConstPacketDwords * constants + std::max(kSoftwareFixedDwords, kLoadWrittenDwords);
        uint32_t* base = nullptr;
        CMDBUF_RESERVE_REQUEST request{dwords, EMIT_PACKET_CLASS, &base, 0};
        CmdBufReserve(hal, &request);
        if (base != nullptr) {
            uint32_t* out = WriteRegisterPacket(base, R_001A00_VERTEX_FETCH, &r1a00, 1);
            c->loadedValid &= ~CONTEXT3D_LOADED_VERTEX_WORD; // written here, not by the load
            if (n != 0)
                out = WriteRegisterPacket(out, R_001000_VS_INSTRUCTION_WORD0, v->Code, 2 * n);
            if (c->state.regDirtyList != nullptr) {
                c->state.regDirtyList->vsProgramBase = 0;
                c->state.regDirtyList->vsProgramLength = n;
            }
            out = WriteUsedDirtyConstants(c, v, out);
            const auto used = static_cast<uint32_t>(out - base);
            CmdBufCommit(hal, &used);
        }
    }
    if (!PsActive(c))
        UpdateStageTexCoordFields(c);
    ApplyApp162Case(c);
    ds->fetchProgramHandle = BoundHandle(c);
    c->validateFlags &= ~kReselect;
    c->vsShaderFlags &= ~kReselect;
    return 1;
}
