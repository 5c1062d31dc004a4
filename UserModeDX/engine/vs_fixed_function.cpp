// The fixed-function vertex program's side of the binding: the texture-index nibbles, output size class and
// declaration maps of a new variant, and the fixed program that copies pretransformed vertices to the
// engine's output registers.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kStageTexCoordIndex = 11, kStageTransformFlags = 24; // D3DTSS_TEXCOORDINDEX, _TEXTURETRANSFORMFLAGS
constexpr uint32_t kTransformCountMask = 0xFF, kTransformProjected = 0x100; // D3DTTFF_COUNTn, D3DTTFF_PROJECTED
constexpr uint32_t kStageSetMask = 7;                                       // the set a coordinate index names
constexpr uint32_t kRsFillMode = 8, kRsShadeMode = 9, kRsFogEnable = 28, kRsLighting = 137; // D3DRS_*
constexpr uint32_t kShadeFlat = 1, kFixedFunctionFillPoint = 1;
constexpr uint32_t kPrimPointList = 1, kPrimLineList = 2, kPrimLineStrip = 3, kPrimSeventh = 7;
constexpr uint32_t kFvfPositionMask = 0x400E, kFvfXyzRhw = 0x4;
constexpr uint32_t kFvfPointSize = 0x20, kFvfDiffuse = 0x40, kFvfSpecular = 0x80, kFvfFog = 0x2000;
constexpr uint32_t kFvfColoursOrFog = kFvfDiffuse | kFvfSpecular | kFvfFog;
constexpr uint32_t kFvfSetCountShift = 8;   // bits 8-11: texture-coordinate sets
constexpr uint32_t kFvfSetFormatShift = 16; // two bits per set from bit 16
constexpr uint32_t kApp386 = 386;
constexpr uint32_t kPatchSplitPosition = 0x1000; // game-patch word 2L
constexpr uint32_t kReg1F1CNoSplit = 0x40000;
constexpr uint32_t kFourInstructionPosition = 0x2; // pretransformFlags bit 1
constexpr uint32_t kLastOutputRegister = 15;
constexpr uint32_t kSampleCubeOrVolume = 2; // QueryTexcoordSampleKind
constexpr uint32_t kLayoutKept = 0x07F0C000;
constexpr uint32_t kLayoutPointSize = 0x10000000, kLayoutDiffuse = 0x80000000, kLayoutSpecular = 0x40000000,
                   kLayoutFog = 0x20000000;
constexpr uint32_t kLayoutBackColours = 0x08000000;
constexpr uint32_t kLayoutSetCountShift = 16;
// The bits of 0x1F00 an FVF code leaves as they are (14 to 26), and the wide-set bits of the sets.
constexpr uint32_t kFvfLayoutKept = 0x07FFC000, kFvfLayoutSetBits = 0xFF;
constexpr uint32_t kBlockOutputControl = RegisterBlockOf(R_001F00_VS_OUTPUTS);
constexpr uint32_t kSizeClassMask = 3u << 28, kControlBit30 = 1u << 30;
constexpr uint32_t kVariantConstants = 256;
constexpr uint32_t kSetSize[4] = {2, 3, 4, 1}; // by FVF texture format
// c122 = (0, 0.5, 1, -1): its group in the first word, and the second word's operand A naming it as c122.zzzz.
constexpr uint32_t kConstantUnits = 122;
constexpr uint32_t kConstantGroup122 = (kConstantUnits >> 4) << 15;
constexpr uint32_t kSourceAC122Zzzz = 2u << 25 | (kConstantUnits & 0xF) << 21 | 0xAAu << 12;
// An output write: first word bit 8 (the destination an output register), bits 29-31 the low bits of operand B's
// swizzle; the second word of a multiply (opcode 1) by operand B = r0.wwww, the 1/w the element instruction
// leaves there: of input register tc (.xyzw, shifted in at bit 21), or of c122.xxxz.
constexpr uint32_t kOutputWrite = 0x100, kSourceBSwizzleLow = 0xE0000000u;
constexpr uint32_t kMulInputByRhw = 0x0801B41F;
constexpr uint32_t kMulC122XxxzByRhw = 1u << 27 | 2u << 25 | (kConstantUnits & 0xF) << 21 | 0x02u << 12 | 0x41F;

// The words of the fixed-function key the pretransformed program takes (the first two are the lighting words the
// render states edit): the format code; the input registers of position, colours, point size and fog with the
// shading, fog and point switches; the coordinate sets' input registers; the depth-sampled sets; the target's
// rotation; the transformed sets; the back-face colours (bit 0 on, their input registers in bits 4-7 and 8-11).
// Word 9: the components the program outputs per coordinate set (PretransformedSetSizes).
constexpr uint32_t kPretransformedKeyFirst = 2, kPretransformedKeyFormat = 2, kPretransformedKeyInputs = 3,
                   kPretransformedKeySets = 4, kPretransformedKeySampleKinds = 5, kPretransformedKeyRotation = 6,
                   kPretransformedKeyTransformed = 7, kPretransformedKeyBackColours = 8, kPretransformedKeySetSizes = 9;
static_assert(kPretransformedKeySetSizes < VS_KEY_WORDS_FIXED);
// A coordinate set the vertex lacks: (0, 0) when only the sets after it are read, all four components read
// (0, 0, 0, 1) when a stage reads it.
constexpr uint32_t kGapSetSize = 2, kDefaultSetSize = 4;
constexpr uint32_t kKeyFlat = 1u << 20, kKeyFog = 1u << 21, kKeyPoints = 1u << 22, kKeyDiffuseLast = 1u << 23;

// Two-sided lighting: the back-face colours go out beside the front ones.
bool BackColoursOn(const CONTEXT_3D* c) {
    return c->renderStates[kRsLighting] != 0 && c->twoSidedLighting != 0;
}

uint32_t Limit(const CONTEXT_3D* c, uint32_t word) {
    const HAL_CONTEXT* hal = c->owner;
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[word] : 0;
}

// Nibble s of the variant's texture-index word := TEXCOORDINDEX of stage s, for the device's stages; the context
// keeps a copy of the word.
void StoreTexCoordIndexNibbles(CONTEXT_3D* c, VS_VARIANT* v) {
    const uint32_t stages = std::min<uint32_t>(Limit(c, HW_LIMIT_TEXTURE_STAGES), FFPS_STAGES);
    for (uint32_t s = 0; s < stages; ++s)
        v->OutputSelect = (v->OutputSelect & ~(0xFu << (4 * s))) | (c->stages[s].state[kStageTexCoordIndex] & 0xF)
                                                                       << (4 * s);
    c->outputSelectWord = v->OutputSelect;
}

// The output size class of 0x1A00 (bits 28-29) from the record's output counts F and H, and bit 30 from bit 2
// of its vertex control word; the register's new value.
uint32_t StoreOutputSizeClass(CONTEXT_3D* c) {
    uint32_t& r1a00 = c->state.regImage->words[IMG_REG_1A00];
    if (c->ffpsRecord != nullptr) {
        const FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
        const uint64_t k = (uint64_t{p.halfOutput} + 2 * uint64_t{p.fullOutputs}) * 2;
        const uint32_t cls = k <= 16 ? 0 : (k <= 32 ? 1 : 2);
        r1a00 = (r1a00 & ~(kSizeClassMask | kControlBit30)) | cls << 28 |
                ((p.vertexControl & 0x4) != 0 ? kControlBit30 : 0);
    }
    return r1a00;
}

// The components the program outputs for each coordinate set, nibble i for set i (0: the set is not output). The
// vertex's own sets keep their size unless a stage reading the set projects by a component past it (D3DTTFF_COUNTn
// with D3DTTFF_PROJECTED): that set grows to n components. A set the vertex lacks that a stage in use reads gets
// four, and the sets between it and the vertex's last two: Direct3D 9 gives a missing coordinate (0, 0, 0, 1).
// Transformed sets (pretransformFlags bits 16 + 2i and 17 + 2i) keep their own form.
uint32_t PretransformedSetSizes(const CONTEXT_3D* c, uint32_t fvf) {
    const uint32_t sets = std::min<uint32_t>((fvf >> kFvfSetCountShift) & 0xF, HW_DECL_TEXTURE_SETS);
    const uint32_t transformed = c->ffpsRecord != nullptr ? c->ffpsRecord->vertexProgram.pretransformFlags >> 16 : 0;
    uint32_t sizes = 0;
    for (uint32_t i = 0; i < sets; ++i)
        sizes |= kSetSize[(fvf >> (kFvfSetFormatShift + 2 * i)) & 3] << (4 * i);
    const uint32_t stages =
        std::min<uint32_t>({c->pixelStageCount, static_cast<uint32_t>(FFPS_STAGES), Limit(c, HW_LIMIT_TEXTURE_STAGES)});
    uint32_t last = sets;
    for (uint32_t s = 0; s < stages; ++s) {
        const uint32_t set = c->stages[s].state[kStageTexCoordIndex] & kStageSetMask;
        if (set >= HW_DECL_TEXTURE_SETS)
            continue;
        const uint32_t flags = c->stages[s].state[kStageTransformFlags];
        const uint32_t count =
            (flags & kTransformProjected) != 0 ? std::min<uint32_t>(flags & kTransformCountMask, 4) : 0;
        const uint32_t size = set >= sets ? kDefaultSetSize : std::max((sizes >> (4 * set)) & 0xF, count);
        if (set < sets && (transformed >> (2 * set) & 3) != 0)
            continue;
        sizes = (sizes & ~(0xFu << (4 * set))) | size << (4 * set);
        last = std::max(last, set + 1);
    }
    for (uint32_t i = sets; i < last; ++i)
        if (((sizes >> (4 * i)) & 0xF) == 0)
            sizes |= kGapSetSize << (4 * i);
    return sizes;
}

// The build of one pretransformed program: instruction words, output position and the usage words.
struct PretransformedBuild {
    CONTEXT_3D* c;
    VS_VARIANT* v;
    FFPS_VERTEX_PROGRAM* p;
    uint32_t count = 0;
    uint32_t out = 1;
    uint32_t half = 0;

    uint32_t* Emit(uint32_t w0, uint32_t w1) {
        if (count >= VS_VARIANT_CODE_INSTRUCTIONS)
            return nullptr;
        uint32_t* at = v->Code + 2 * count++;
        at[0] = w0;
        at[1] = w1;
        return at;
    }
    void Uses(uint32_t constant) { p->constUsage[constant / 32] |= 1u << (constant % 32); }
    void NextHalf() {
        if (half == 0) {
            half = 1;
        } else {
            half = 0;
            ++out;
        }
    }
    void NextRegister() {
        ++out;
        half = 0;
    }
};

// Step 2: the position instructions.
void EmitPosition(PretransformedBuild& b, uint32_t pos, uint32_t app) {
    const uint32_t rotation = b.c->renderTargetRotation;
    if ((b.p->pretransformFlags & kFourInstructionPosition) != 0) {
        b.Emit(0x600780F5, pos << 6 | 0x0C41B003);
        b.Uses(242);
        b.Emit(0x6A8780F5, pos << 6 | 0x1461B009);
        b.Uses(243);
        b.Emit(0x600780F5, 0x0481B543);
        b.Uses(244);
        b.Emit(0x600381F0, 0x05C1B543);
        b.Uses(126);
        return;
    }
    if (rotation == 3 || rotation == 16 || rotation == 19) {
        // The 8-bit values b and cc lie in bits 29 to 36 of the 64-bit instruction.
        const uint32_t h = rotation == 3 ? 27 : 75;
        const uint32_t bb = rotation == 3 ? 250 : (rotation == 16 ? 234 : 186);
        const uint32_t cc = rotation == 3 ? 27 : (rotation == 16 ? 123 : 203);
        b.Emit(bb << 29 | 0x380F5, pos << 21 | h << 12 | bb >> 3 | 0x08000A80);
        b.Uses(122);
        b.Emit(cc << 29 | 0x381F0, cc >> 3 | 0x02A1BB80);
        b.Uses(126);
        return;
    }
    if (app == kApp386) {
        b.Emit(0x600380F0, pos << 21 | 0x1BB83);
        b.Emit(0xE0000087, 0x3A0FF43F);
        b.Emit(0xE0038086, 0x45A005DF);
        b.Emit(0xE0038087, 0x4DA005DF);
        b.Emit(0xE0000086, 0x0ACFF41F);
        b.Emit(0x0B3B8080, 0x12EFFB40);
        b.Emit(0x000001F0, 0x1A01B000);
        b.Uses(126);
        b.Uses(125);
        return;
    }
    b.Emit(0x600381F0, pos << 21 | 0x1BB83);
    b.Uses(126);
}

} // namespace

void SetupPretransformedVertexInput(CONTEXT_3D* c, VS_VARIANT* v) {
    if (c == nullptr || v == nullptr || v->Code == nullptr || c->ffpsRecord == nullptr || c->currentDecl == nullptr ||
        c->state.regImage == nullptr)
        return;
    const VS_DECL_RECORD* record = c->currentDecl;
    const uint8_t* reg = record->UsageMap; // input register of each fixed-function slot
    const uint32_t fvf = record->Decl.FvfCode;
    const HAL_CONTEXT* hal = c->owner;
    const uint32_t app = hal != nullptr ? hal->ApplicationId : 0;
    const bool kind8 = hal != nullptr && hal->Kind == HAL_CONTEXT_KIND_SHARED;
    uint32_t* image = c->state.regImage->words;
    PretransformedBuild b{c, v, &c->ffpsRecord->vertexProgram};
    FFPS_VERTEX_PROGRAM& p = *b.p;
    const uint32_t shade = c->renderStates[kRsShadeMode] == kShadeFlat ? 3 : 1;
    const uint32_t pos = reg[HW_DECL_SLOT_POSITION] & 0xF;
    // 1. The usage words, the shade code and the layout word's kept bits.
    std::memset(p.constUsage, 0, sizeof(p.constUsage));
    p.shadeCode = shade;
    uint32_t layout = image[IMG_REG_1F00] & kLayoutKept;
    // 2. The position.
    EmitPosition(b, pos, app);
    // 3. The last position instruction in two halves.
    const uint32_t patch2L = hal != nullptr ? hal->GamePatch[GAME_PATCH_2_LOW] : 0;
    if ((patch2L & kPatchSplitPosition) != 0 && (image[IMG_REG_1F1C] & kReg1F1CNoSplit) == 0 && b.count != 0) {
        uint32_t* last = v->Code + 2 * (b.count - 1);
        const uint32_t w0 = last[0], w1 = last[1];
        last[0] = (w0 & ~0x40u) | 0xB0;
        b.Emit((w0 & ~0xB0u) | 0x40 | 0x800, w1);
    }
    // 4. The position instructions.
    v->PositionIndex = static_cast<uint16_t>(b.count - 1);
    // 5. The element instruction.
    const uint32_t sets = std::min<uint32_t>((fvf >> kFvfSetCountShift) & 0xF, HW_DECL_TEXTURE_SETS);
    // Every program outputs a diffuse colour (step 7), which reads the 1/w this instruction leaves in r0.w.
    if (app != kApp386) {
        b.Emit(0xE0038080, pos << 21 | 0xFFB9F);
        b.Uses(126);
    }
    // 6. The point size.
    const uint32_t prim = c->primitiveType;
    const bool points =
        prim == kPrimPointList || (c->renderStates[kRsFillMode] == kFixedFunctionFillPoint && prim != kPrimLineList &&
                                   prim != kPrimLineStrip && prim != kPrimSeventh);
    if (points) {
        const uint32_t psz = reg[HW_DECL_SLOT_PSIZE] & 0xF;
        if (!kind8) {
            b.Emit(0xA0010011, (fvf & kFvfPointSize) != 0 ? (psz << 21 | 0x3000080A) : 0x3400080A);
            b.Emit(0x40010111, 0x3A200815);
            b.Uses(32);
        } else if ((fvf & kFvfPointSize) != 0) {
            b.Emit(0x111, (psz | 0xC0) << 21);
        } else {
            b.Emit(0x38111, 0x1D4AA000);
            b.Uses(122);
        }
        layout |= kLayoutPointSize;
        b.out = 2;
    }
    // 7. Diffuse; on kind-4 contexts it may go after the other colours.
    p.lateDiffuse = nullptr;
    // A vertex without a diffuse colour has opaque white: the 1 of c122.z in all four components.
    {
        const uint32_t dif = reg[HW_DECL_SLOT_DIFFUSE] & 0xF;
        uint32_t* at = (fvf & kFvfDiffuse) != 0
                           ? b.Emit(b.out | 0xE00001F0, (dif | shade << 6) << 21 | 0x1B41F)
                           : b.Emit(b.out | kConstantGroup122 | 0xE00001F0, shade << 27 | kSourceAC122Zzzz | 0x41F);
        if ((fvf & kFvfDiffuse) == 0)
            b.Uses(kConstantUnits);
        layout |= kLayoutDiffuse;
        if (!kind8 && (p.diffuseLast & 1) != 0)
            p.lateDiffuse = at;
        else
            b.NextRegister();
    }
    // 8. Specular, and the fog from its alpha or from the fog constant.
    if ((fvf & kFvfSpecular) != 0) {
        const uint32_t spe = reg[HW_DECL_SLOT_SPECULAR] & 0xF;
        b.Emit(b.out | 0xE00001F0, (spe | shade << 6) << 21 | 0x1B41F);
        layout |= kLayoutSpecular;
        b.NextRegister();
        if ((fvf & kFvfFog) == 0) {
            b.Emit(b.out | 0xE0000110, spe << 21 | 0x080FF41F);
            b.half = 1;
            layout |= kLayoutFog;
        }
    } else if (c->renderStates[kRsFogEnable] != 0 && (fvf & kFvfFog) == 0) {
        b.Emit(b.out | 0x38110, 0x1D400000);
        b.Uses(122);
        b.half = 1;
        layout |= kLayoutFog;
    }
    // 9. The back-face colours of two-sided lighting, each in a register of its own.
    if (BackColoursOn(c)) {
        const uint32_t back[2][2] = {{kFvfDiffuse, HW_DECL_SLOT_BACK_DIFFUSE},
                                     {kFvfSpecular, HW_DECL_SLOT_BACK_SPECULAR}};
        for (const auto& [bit, slot] : back) {
            if ((fvf & bit) == 0)
                continue;
            b.Emit(b.out | b.half << 10 | 0xE00001F0, ((reg[slot] & 0xF) | shade << 6) << 21 | 0x1B41F);
            b.NextRegister();
            layout |= kLayoutBackColours;
        }
    }
    // 10. The vertex fog.
    if ((fvf & kFvfFog) != 0) {
        const uint32_t fog = reg[HW_DECL_SLOT_FOG] & 0xF;
        b.Emit(b.out | b.half << 10 | 0xE0000110, fog << 21 | 0x0800041F);
        layout |= kLayoutFog;
        b.NextHalf();
    }
    // 11. The diffuse placed after the other colours.
    uint32_t extra = 0;
    if (p.lateDiffuse != nullptr) {
        if (b.half == 1)
            ++b.out;
        p.lateDiffuse[0] = (p.lateDiffuse[0] & ~(0xFu | 0x200u)) | (b.out & 0xF);
        layout = (layout & ~kLayoutDiffuse) | 0x1;
        b.NextRegister();
        v->Flags |= VS_VARIANT_DIFFUSE_MOVED;
        extra = 1;
    } else {
        v->Flags &= ~VS_VARIANT_DIFFUSE_MOVED;
    }
    // 12. The draw goes whole unless the outputs run out below.
    ENGINE_DRAW_STATE* ds = c->engineDrawState;
    if (ds != nullptr)
        ds->DrawRestrictions &= ~DRAW_RESTRICT_ONE_BY_ONE;
    // 13. The texture-coordinate sets: the vertex's own, then the components and sets it lacks at their defaults.
    bool exhausted = false;
    uint32_t done = 0;
    const uint32_t sizes = PretransformedSetSizes(c, fvf);
    for (uint32_t i = 0; i < HW_DECL_TEXTURE_SETS && ((sizes >> (4 * i)) & 0xF) != 0 && !exhausted; ++i) {
        const uint32_t size = (sizes >> (4 * i)) & 0xF;
        const uint32_t own = i < sets ? kSetSize[(fvf >> (kFvfSetFormatShift + 2 * i)) & 3] : 0;
        c->stages[i].coordSize = size - 1;
        v->ComponentCode = (v->ComponentCode & ~(0xFu << (4 * i))) | size << (4 * i);
        const uint32_t tc = i < sets ? reg[HW_DECL_SLOT_TEXCOORD0 + i] & 0xF : 0;
        const bool t16 = (p.pretransformFlags >> (16 + 2 * i) & 1) != 0;
        const bool t17 = (p.pretransformFlags >> (17 + 2 * i) & 1) != 0;
        if (t16 || t17) {
            if (b.half == 1)
                b.NextRegister();
            const uint32_t r = b.out;
            if ((size > 2 ? r + 2 : r + 1) > kLastOutputRegister) {
                exhausted = true;
                break;
            }
            if (t16 && t17) {
                b.Emit(0x32, tc << 21 | 0xD801B000);
            } else {
                b.Emit(0x32, tc << 21 | 0x1801B000);
                b.Emit(t16 ? 0x12 : 0x22, 0xDA41B000);
            }
            b.Emit(r | 0x130, 0x1A41B000);
            b.Emit(r | 0xE0000530, 0x0A41B41F);
            b.Emit((r + 1) | 0xE8780130, 0x1241B41F);
            b.Emit((r + 1) | 0xE8380530, 0x1241B41F);
            b.out = r + 2;
            b.half = 0;
            if (size > 2) {
                b.Emit((r + 2) | 0x130, tc << 21 | 0x180B0000);
                b.half = 1;
            }
        } else if (size != own) {
            // The components the vertex has, times 1/w as every output after the position, then c122.xxxz's
            // (0, 0, 0, 1) for the rest.
            const uint32_t all = (1u << size) - 1, given = (1u << own) - 1;
            if (size > 2 && b.half == 1)
                b.NextRegister();
            const uint32_t at = size > 2 ? b.out : b.out | b.half << 10;
            if (own != 0)
                b.Emit(at | given << 4 | kOutputWrite | kSourceBSwizzleLow, tc << 21 | kMulInputByRhw);
            b.Emit(at | (all & ~given) << 4 | kOutputWrite | kSourceBSwizzleLow | kConstantGroup122, kMulC122XxxzByRhw);
            b.Uses(kConstantUnits);
            if (size > 2)
                b.NextRegister();
            else
                b.NextHalf();
            if (b.out > kLastOutputRegister) {
                exhausted = true;
                break;
            }
        } else {
            if (size > 2) {
                if (b.half == 1)
                    b.NextRegister();
                if (QueryTexcoordSampleKind(c, i) == kSampleCubeOrVolume) {
                    b.Emit(0xE00000F3, tc << 21 | 0x0801B41F);
                    b.Emit(b.out | 0x600381F0, 0x0A61BBDF);
                    b.Uses(127);
                } else {
                    b.Emit(b.out | 0xE00001F0, tc << 21 | 0x0801B41F);
                }
                b.NextRegister();
            } else {
                b.Emit(b.out | b.half << 10 | 0xE0000130, tc << 21 | 0x0801B41F);
                b.NextHalf();
            }
            if (b.out > kLastOutputRegister) {
                exhausted = true;
                break;
            }
        }
        const uint32_t bit = i + extra;
        layout = (layout & ~(1u << bit)) | (size > 2 ? 1u << bit : 0);
        done = i + 1;
    }
    // 14. What the program leaves: the output position, the set count and the layout word. A build that ran
    // out of output registers keeps the instructions it wrote and the sets that fitted.
    p.outputRegister = b.out;
    p.outputHalf = b.half;
    const uint32_t setCount = done + extra;
    v->TexCoordCount = static_cast<uint8_t>(setCount);
    layout = (layout & ~(0xFu << kLayoutSetCountShift)) | (setCount & 0xF) << kLayoutSetCountShift;
    v->InstructionCount = static_cast<uint16_t>(b.count);
    v->LastMain = static_cast<uint16_t>(b.count - 1);
    // The load writes this field into the program control word as the index of the last instruction the engine
    // runs: a program built here ends with its last instruction like any other.
    v->ProgramField = v->LastMain;
    v->OutputControl = layout;
    static_assert(sizeof(v->UsedConstants) == sizeof(p.constUsage));
    std::memcpy(v->UsedConstants, p.constUsage, sizeof(p.constUsage));
    if (layout != image[IMG_REG_1F00]) {
        image[IMG_REG_1F00] = layout;
        MarkRegisterBlockDirty(c, kBlockOutputControl, 0, 1);
    }
    // 15. Out of output registers: the draw goes one triangle at a time.
    if (exhausted) {
        if (ds != nullptr)
            ds->DrawRestrictions |= DRAW_RESTRICT_ONE_BY_ONE;
        v->Flags |= VS_VARIANT_RESTRICTED;
    }
}

uint32_t StorePretransformedVertexKey(CONTEXT_3D* c) {
    if (c == nullptr || c->ffpsRecord == nullptr || c->currentDecl == nullptr)
        return 0;
    const VS_DECL_RECORD* record = c->currentDecl;
    const uint32_t fvf = record->Decl.FvfCode;
    if ((fvf & kFvfPositionMask) != kFvfXyzRhw)
        return 0;
    const uint8_t* reg = record->UsageMap;
    const FFPS_VERTEX_PROGRAM& p = c->ffpsRecord->vertexProgram;
    const uint32_t prim = c->primitiveType;
    const bool points =
        prim == kPrimPointList || (c->renderStates[kRsFillMode] == kFixedFunctionFillPoint && prim != kPrimLineList &&
                                   prim != kPrimLineStrip && prim != kPrimSeventh);
    uint32_t key[VS_KEY_WORDS_FIXED] = {};
    key[kPretransformedKeyFormat] = fvf;
    uint32_t colours = 0;
    const uint32_t slots[] = {HW_DECL_SLOT_POSITION, HW_DECL_SLOT_DIFFUSE, HW_DECL_SLOT_SPECULAR, HW_DECL_SLOT_PSIZE,
                              HW_DECL_SLOT_FOG};
    for (uint32_t k = 0; k < std::size(slots); ++k)
        colours |= (reg[slots[k]] & 0xFu) << (4 * k);
    colours |= c->renderStates[kRsShadeMode] == kShadeFlat ? kKeyFlat : 0;
    colours |= c->renderStates[kRsFogEnable] != 0 ? kKeyFog : 0;
    colours |= points ? kKeyPoints : 0;
    colours |= (p.diffuseLast & 1) != 0 ? kKeyDiffuseLast : 0;
    key[kPretransformedKeyInputs] = colours;
    uint32_t sets = 0, kinds = 0;
    for (uint32_t i = 0; i < HW_DECL_TEXTURE_SETS && i < 8; ++i) {
        sets |= (reg[HW_DECL_SLOT_TEXCOORD0 + i] & 0xFu) << (4 * i);
        kinds |= QueryTexcoordSampleKind(c, i) == kSampleCubeOrVolume ? 1u << i : 0;
    }
    key[kPretransformedKeySets] = sets;
    key[kPretransformedKeySampleKinds] = kinds;
    key[kPretransformedKeyRotation] = c->renderTargetRotation;
    key[kPretransformedKeyTransformed] = p.pretransformFlags;
    key[kPretransformedKeySetSizes] = PretransformedSetSizes(c, fvf);
    if (BackColoursOn(c))
        key[kPretransformedKeyBackColours] =
            1 | (reg[HW_DECL_SLOT_BACK_DIFFUSE] & 0xFu) << 4 | (reg[HW_DECL_SLOT_BACK_SPECULAR] & 0xFu) << 8;
    // The words the last draw stored (a variant in use was chosen under them): a change is to choose again. The
    // variant itself is not read: the draw state's pointer may name one its program has let go.
    FFPS_RECORD& r = *c->ffpsRecord;
    static_assert(VS_KEY_WORDS_FIXED <= FFPS_VERTEX_KEY_WORDS);
    uint32_t changed = 0;
    for (uint32_t w = kPretransformedKeyFirst; w < VS_KEY_WORDS_FIXED; ++w) {
        if (r.ffVertexKey[w] != key[w] || r.ffVertexKeyMask[0][w] != 0xFFFFFFFFu ||
            r.ffVertexKeyMask[1][w] != 0xFFFFFFFFu)
            changed = 1;
        r.ffVertexKey[w] = key[w];
        r.ffVertexKeyMask[0][w] = r.ffVertexKeyMask[1][w] = 0xFFFFFFFFu;
    }
    return changed;
}

void BuildFvfOutputControl(CONTEXT_3D* c, VS_VARIANT* v) {
    if (c == nullptr || v == nullptr || c->state.regImage == nullptr || c->currentDecl == nullptr)
        return;
    const uint32_t fvf = c->currentDecl->Decl.FvfCode;
    uint32_t* image = c->state.regImage->words;
    uint32_t layout = image[IMG_REG_1F00] & kFvfLayoutKept;
    layout |= (fvf & kFvfPointSize) != 0 ? kLayoutPointSize : 0;
    layout |= (fvf & kFvfFog) != 0 ? kLayoutFog : 0;
    layout |= (fvf & kFvfSpecular) != 0 ? kLayoutSpecular : 0;
    layout |= (fvf & kFvfDiffuse) != 0 ? kLayoutDiffuse : 0;
    // The outputs: position, point size and colours whole; the separate fog takes a half, a set of one or two
    // components shares the other half of a register when one is open, any other set a register of its own.
    uint32_t full = 1 + ((fvf & kFvfPointSize) != 0 ? 1 : 0) + ((fvf & kFvfDiffuse) != 0 ? 1 : 0) +
                    ((fvf & kFvfSpecular) != 0 ? 1 : 0);
    uint32_t half = (fvf & kFvfFog) != 0 ? 1 : 0;
    const uint32_t sets = std::min<uint32_t>((fvf >> kFvfSetCountShift) & 0xF, HW_DECL_TEXTURE_SETS);
    for (uint32_t i = 0; i < sets; ++i) {
        const uint32_t size = kSetSize[(fvf >> (kFvfSetFormatShift + 2 * i)) & 3];
        v->ComponentCode = (v->ComponentCode & ~(0xFu << (4 * i))) | size << (4 * i);
        c->stages[i].coordSize = size - 1;
        layout |= size > 2 ? 1u << i : 0;
        if (size <= 2 && half == 0) {
            half = 1;
        } else {
            half = 0;
            ++full;
        }
    }
    if (c->ffpsRecord != nullptr) {
        c->ffpsRecord->vertexProgram.fullOutputs = full;
        c->ffpsRecord->vertexProgram.halfOutput = half;
    }
    v->TexCoordCount = static_cast<uint8_t>(sets);
    // Point sprites make their own texture coordinates: no set is sent to the pixel side as a wide one.
    const uint32_t prim = c->primitiveType;
    if (c->renderStates[D3DRS_POINTSPRITEENABLE] != 0 &&
        (prim == kPrimPointList || (c->renderStates[kRsFillMode] == kFixedFunctionFillPoint && prim != kPrimLineList &&
                                    prim != kPrimLineStrip && prim != kPrimSeventh)))
        layout &= ~kFvfLayoutSetBits;
    v->OutputControl = layout;
    if (layout != image[IMG_REG_1F00]) {
        image[IMG_REG_1F00] = layout;
        MarkRegisterBlockDirty(c, kBlockOutputControl, 0, 1);
    }
}

void SetTexCoordIndexFieldsFvf(CONTEXT_3D* c, VS_VARIANT* v) {
    if (c == nullptr || v == nullptr || c->state.regImage == nullptr)
        return;
    StoreTexCoordIndexNibbles(c, v);
    BuildFvfOutputControl(c, v);
    v->ControlWord = StoreOutputSizeClass(c);
}

void SetTexCoordIndexFields(CONTEXT_3D* c, VS_VARIANT* v) {
    if (c == nullptr || v == nullptr || c->state.regImage == nullptr)
        return;
    // 1. The texture-index nibbles of the device's stages.
    StoreTexCoordIndexNibbles(c, v);
    // 2. The program of pretransformed vertices.
    const VS_DECL_RECORD* record = c->currentDecl;
    if (record != nullptr && (record->Decl.FvfCode & kFvfPositionMask) == kFvfXyzRhw)
        SetupPretransformedVertexInput(c, v);
    // 3. The output size class and bit 30 of 0x1A00; 4. the variant's control word and constant count.
    v->ControlWord = StoreOutputSizeClass(c);
    v->ConstantCount = kVariantConstants;
    // 5. The declaration's maps, once per declaration handle the variant's bitmap can hold.
    const uint32_t handle = c->currentDeclHandle;
    if (record == nullptr || v->DeclArea == nullptr || (handle & 1) == 0 || handle >= VS_DECL_BITMAP_BITS ||
        TestVariantDeclBit(v, handle) != 0)
        return;
    std::memcpy(v->DeclArea->InputMap, record->UsageMap, VS_USAGE_SLOTS);
    const uint32_t elements = std::min<uint32_t>(record->Decl.ElementCount, HW_DECL_MAX_ELEMENTS);
    for (uint32_t k = 0; k < elements; ++k) {
        const HW_DECL_ELEMENT& e = record->Decl.Elements[k];
        if (e.IsFiller == 0 && e.InputSlot < VS_USAGE_SLOTS)
            v->DeclArea->TypeMap[e.InputSlot] = e.Format;
    }
    v->DeclArea->DeclHandle = handle;
    SetVariantDeclBit(v, handle);
}
