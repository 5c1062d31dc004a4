// The fixed-function pixel pipeline as a ps_2_0 token program: the texture-stage combiner state of a 3D context
// becomes Direct3D 9 shader tokens, which the pixel-shader creation path compiles and binds as handle 0, and
// the 35 driver constants c0 to c34 that program reads.
//
// Every build keeps its work area (write cursor, used-resource word, whether r1 holds a result) in a record of
// its own, so that two devices on two threads never share one. Both token buffers are sized for the largest
// program eight stages can give and every write is checked; a program that would not fit is refused.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/ffpipe/ffps_token_writer.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

using namespace ffps_tokens;

// ---- registers of the program
constexpr uint32_t kSample = 0;           // r0: the current stage's texture sample
constexpr uint32_t kCurrent = 1;          // r1: D3DTA_CURRENT once a stage wrote it
constexpr uint32_t kTemp = 2;             // r2: D3DTA_TEMP
constexpr uint32_t kScratch = 3;          // r3, r4: scratch of multi-instruction operations and bump mapping
constexpr uint32_t kScratch2 = 4;         //
constexpr uint32_t kArgument0 = 5;        // r5, r6, r7: ARG0, ARG1, ARG2 after a modifier
constexpr uint32_t kConstUnits = 0;       // c0 = (0.5, 1, 2, 4)
constexpr uint32_t kConstSmall = 1;       // c1 = (1/512, 0, 0, 0)
constexpr uint32_t kConstFactor = 2;      // c2 = D3DRS_TEXTUREFACTOR
constexpr uint32_t kConstStage = 3;       // c3 + i = D3DTSS_CONSTANT of stage i
constexpr uint32_t kConstBumpMatrix = 11; // c11 + i
constexpr uint32_t kConstLuminance = 19;  // c19 + i
constexpr uint32_t kConstColorKey = 27;   // c27 + i
constexpr uint32_t kLastConstant = 34;

// ---- the used-resource word
constexpr uint32_t kUsesUnits = 0x1, kUsesFactor = 0x2, kUsesDiffuse = 0x4, kUsesSpecular = 0x8, kUsesBump = 0x10;
constexpr uint32_t kUsesStageConstant0 = 8; // bit 8 + stage

constexpr uint32_t kMaskZW = kMaskZ | kMaskW;

// ---- Direct3D values the program depends on
constexpr uint32_t kLegacyAlphaOp = 0x7FFFFFFF; // stage 0's alpha operation for the legacy texture-map blend
constexpr uint32_t kTtffCountMask = 0xFF, kTtffProjected = 0x100;
constexpr uint32_t kTciGenerationShift = 16;
constexpr uint32_t kTciCameraNormal = 1, kTciCameraPosition = 2, kTciReflection = 3, kTciSphereMap = 4;
constexpr uint32_t kFvfTexSizeShift = 16; // two bits per coordinate set
constexpr uint32_t kSamplerType2D = 2, kSamplerTypeCube = 3, kSamplerTypeVolume = 4;
constexpr uint32_t kDclUsageToken = 0x80000000u;
constexpr uint32_t kSamplerTypeShift = 27;
constexpr uint32_t kTexldProject = 1u << D3DSP_OPCODESPECIFICCONTROL_SHIFT;
constexpr uint32_t kPixelFormatAlpha = 0x1; // DDPF_ALPHAPIXELS
constexpr uint32_t kRsTextureFactor = 60;   // D3DRS_TEXTUREFACTOR

// ---- buffer sizes
// The largest program: per stage two texture declarations (6 tokens), a bump block (about 40), a sample and
// the colour-key test (21), and two passes that each prepare three arguments (21) and run the longest
// operation (20); with the premodulate multiply and the TEMP clear well under 150 tokens a stage, so under
// 1200 tokens for eight stages. The body gets 2048 tokens, the program the body plus version and declarations.
constexpr uint32_t kBodyTokens = 2048;
constexpr uint32_t kHeaderTokens = 7; // version, dcl v0, dcl v1
constexpr uint32_t kBodyBytes = kBodyTokens * 4;
constexpr uint32_t kProgramBytes = (kBodyTokens + kHeaderTokens) * 4;

// The per-build work area.
struct PixelBuild {
    CONTEXT_3D* context;
    uint32_t* body;
    uint32_t count;
    bool overflow;
    uint32_t used;    // the used-resource word
    bool r1Written;   // a stage has written r1 (D3DTA_CURRENT means r1 from then on)
    uint32_t stages;  // active stages
    uint32_t routing; // texture-coordinate register per stage, one nibble each
    uint32_t fvf;     // vertex-format word of the declaration (coordinate size codes)
    bool samples[TEXTURE_FF_STAGES];
};

void Put(PixelBuild& b, uint32_t token) {
    if (b.count >= kBodyTokens) {
        b.overflow = true;
        return;
    }
    b.body[b.count++] = token;
}

// One arithmetic instruction with the partial-precision modifier (and saturate when asked).
void Op(PixelBuild& b, uint32_t opcode, const Dst& d, std::initializer_list<Src> sources, bool sat = false,
        uint32_t control = 0) {
    Put(b, InstructionToken(opcode, 1 + static_cast<uint32_t>(sources.size()), control));
    Put(b, DstToken(d, D3DSPDM_PARTIALPRECISION | (sat ? D3DSPDM_SATURATE : 0)));
    for (const Src& s : sources)
        Put(b, SrcToken(s));
}

void Dcl(uint32_t*& at, uint32_t usage, const Dst& d) {
    *at++ = InstructionToken(D3DSIO_DCL, 2);
    *at++ = usage;
    *at++ = DstToken(d, D3DSPDM_PARTIALPRECISION);
}

const CONTEXT3D_STAGE& Stage(const PixelBuild& b, uint32_t i) {
    return b.context->stages[i];
}
uint32_t StageValue(const PixelBuild& b, uint32_t i, uint32_t n) {
    return Stage(b, i).state[n];
}

bool TextureHasAlpha(const HAL_SURFACE* t) {
    if (t->PixelFormat.Flags & kPixelFormatAlpha)
        return true;
    for (char n : {'1', '2', '3', '4', '5'}) {
        const uint32_t fourcc = 'D' | ('X' << 8) | ('T' << 16) | (static_cast<uint32_t>(n) << 24);
        if (t->PixelFormat.FourCC == fourcc)
            return true;
    }
    return false;
}

// Whether the legacy alpha operation selects ARG1 (stage 0 without a texture, or with one that has alpha).
bool LegacyAlphaTakesArg1(const CONTEXT_3D* c) {
    const HAL_SURFACE* t = c->stages[0].texture;
    return t == nullptr || TextureHasAlpha(t);
}

// Whether one operation with its three arguments reads the stage's texture; `colour` tells the colour
// operation from the alpha operation.
bool OpReadsTexture(const CONTEXT_3D* c, uint32_t op, uint32_t a0, uint32_t a1, uint32_t a2, bool colour) {
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            return false;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return IsTexture(a1);
        case D3DTOP_SELECTARG2_VALUE:
            return IsTexture(a2);
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return IsTexture(a0) || IsTexture(a1) || IsTexture(a2);
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            return true;
        case kLegacyAlphaOp:
            return !colour && IsTexture(LegacyAlphaTakesArg1(c) ? a1 : a2);
        default:
            if ((IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && !colour)
                return false;
            return IsTexture(a1) || IsTexture(a2);
    }
}

bool StageReadsOwnTexture(const PixelBuild& b, uint32_t i) {
    const CONTEXT_3D* c = b.context;
    return OpReadsTexture(c, StageValue(b, i, tstage::COLOROP), StageValue(b, i, tstage::COLORARG0),
                          StageValue(b, i, tstage::COLORARG1), StageValue(b, i, tstage::COLORARG2), true) ||
           OpReadsTexture(c, StageValue(b, i, tstage::ALPHAOP), StageValue(b, i, tstage::ALPHAARG0),
                          StageValue(b, i, tstage::ALPHAARG1), StageValue(b, i, tstage::ALPHAARG2), false);
}

// Coordinate components of stage i: the transform count, the generated kind, or the size of its input set.
uint32_t StageCoordComponents(const PixelBuild& b, uint32_t i) {
    const uint32_t count = StageValue(b, i, tstage::TEXTURETRANSFORMFLAGS) & kTtffCountMask;
    if (count >= 1 && count <= 4)
        return count;
    const uint32_t generation = StageValue(b, i, tstage::TEXCOORDINDEX) >> kTciGenerationShift;
    if (generation == kTciCameraNormal || generation == kTciCameraPosition || generation == kTciReflection)
        return 3;
    if (generation == kTciSphereMap)
        return 2;
    static constexpr uint32_t kSizeCodeComponents[4] = {2, 3, 4, 1};
    const uint32_t set = (b.routing >> (4 * i)) & 0xF;
    return kSizeCodeComponents[(b.fvf >> (kFvfTexSizeShift + 2 * (set & 7))) & 3];
}

uint32_t CoordRegister(const PixelBuild& b, uint32_t i) {
    return (b.routing >> (4 * i)) & 7; // ps_2_0 has t0 to t7
}

bool Projected(const PixelBuild& b, uint32_t i) {
    return (StageValue(b, i, tstage::TEXTURETRANSFORMFLAGS) & kTtffProjected) != 0;
}

uint32_t ComponentMask(uint32_t components) {
    return (1u << components) - 1;
}

// ---- argument sources and their modifiers

Src Source(PixelBuild& b, uint32_t arg, uint32_t stage) {
    switch (arg & D3DTA_SELECT_MASK) {
        case D3DTA_CURRENT_VALUE:
            if (b.r1Written)
                return R(kCurrent);
            b.used |= kUsesDiffuse;
            return V(0);
        case D3DTA_TEXTURE_VALUE:
            return R(kSample);
        case D3DTA_TFACTOR_VALUE:
            b.used |= kUsesFactor;
            return C(kConstFactor);
        case D3DTA_SPECULAR_VALUE:
            b.used |= kUsesSpecular;
            return V(1);
        case D3DTA_TEMP_VALUE:
            return R(kTemp);
        case D3DTA_CONSTANT_VALUE:
            b.used |= 1u << (kUsesStageConstant0 + stage);
            return C(kConstStage + stage);
        default: // D3DTA_DIFFUSE; selectors Direct3D does not define read the diffuse colour as well
            b.used |= kUsesDiffuse;
            return V(0);
    }
}

enum class Pass { Colour, Alpha, Combined };

// One argument's modifier instructions into r5 + index; the argument as the operation reads it.
Src EmitStageArgumentSetup(PixelBuild& b, uint32_t index, uint32_t arg, uint32_t stage, Pass pass) {
    Src src = Source(b, arg, stage);
    const uint32_t reg = kArgument0 + index;
    const uint32_t mask = pass == Pass::Alpha ? kMaskW : kMaskAll;
    if (arg & D3DTA_COMPLEMENT_BIT) {
        b.used |= kUsesUnits;
        Op(b, D3DSIO_SUB, DR(reg, mask), {C(kConstUnits).Swz(kYYYY), src});
        src = R(reg);
    }
    if ((arg & D3DTA_ALPHAREPLICATE_BIT) && pass != Pass::Alpha) {
        Op(b, D3DSIO_MOV, DR(reg), {src.Swz(kWWWW)});
        src = R(reg);
    }
    return src;
}

// Which arguments an operation reads: bit 0 ARG0, bit 1 ARG1, bit 2 ARG2.
uint32_t ArgumentsRead(const CONTEXT_3D* c, uint32_t op) {
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            return 0;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return 2;
        case D3DTOP_SELECTARG2_VALUE:
            return 4;
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return 7;
        case kLegacyAlphaOp:
            return LegacyAlphaTakesArg1(c) ? 2 : 4;
        default:
            return 6;
    }
}

// One pass of one stage's operation into d. Returns false when the pass wrote nothing.
bool EmitOperation(PixelBuild& b, uint32_t stage, uint32_t op, const uint32_t args[3], const Dst& d, Pass pass) {
    const uint32_t read = ArgumentsRead(b.context, op);
    Src a[3] = {R(0), R(0), R(0)};
    // Operations that write nothing in this pass prepare no argument either.
    const bool silent = (op == D3DTOP_DISABLE_VALUE && pass == Pass::Colour) ||
                        ((IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && pass == Pass::Alpha) ||
                        (op == kLegacyAlphaOp && pass == Pass::Colour);
    if (silent)
        return false;
    for (uint32_t k = 0; k < 3; ++k)
        if (read & (1u << k))
            a[k] = EmitStageArgumentSetup(b, k, args[k], stage, pass);
    const Dst scratch = DR(kScratch, d.mask);
    const Src r3 = R(kScratch);
    auto all_temps = [&] { return a[0].type == D3DSPR_TEMP && a[1].type == D3DSPR_TEMP && a[2].type == D3DSPR_TEMP; };
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_MOV, d, {C(kConstUnits).Swz(kYYYY)}, true);
            break;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            Op(b, D3DSIO_MOV, d, {a[1]}, true);
            break;
        case D3DTOP_SELECTARG2_VALUE:
            Op(b, D3DSIO_MOV, d, {a[2]}, true);
            break;
        case D3DTOP_MODULATE_VALUE:
            Op(b, D3DSIO_MUL, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_MODULATE2X_VALUE:
        case D3DTOP_MODULATE4X_VALUE: {
            b.used |= kUsesUnits;
            const Src dd = {d.type, d.num, kXYZW, 0};
            Op(b, D3DSIO_MUL, d, {a[1], a[2]});
            Op(b, D3DSIO_MUL, d, {dd, C(kConstUnits).Swz(op == D3DTOP_MODULATE2X_VALUE ? kZZZZ : kWWWW)}, true);
            break;
        }
        case D3DTOP_ADD_VALUE:
            Op(b, D3DSIO_ADD, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSIGNED_VALUE: {
            b.used |= kUsesUnits;
            const Src dd = {d.type, d.num, kXYZW, 0};
            Op(b, D3DSIO_ADD, d, {a[1], a[2]});
            Op(b, D3DSIO_SUB, d, {dd, C(kConstUnits).Swz(kXXXX)}, true);
            break;
        }
        case D3DTOP_ADDSIGNED2X_VALUE: {
            b.used |= kUsesUnits;
            const Src dd = {d.type, d.num, kXYZW, 0};
            Op(b, D3DSIO_ADD, d, {a[1], a[2]});
            Op(b, D3DSIO_SUB, d, {dd, C(kConstUnits).Swz(kXXXX)});
            Op(b, D3DSIO_MUL, d, {dd, C(kConstUnits).Swz(kZZZZ)}, true);
            break;
        }
        case D3DTOP_SUBTRACT_VALUE:
            Op(b, D3DSIO_SUB, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSMOOTH_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_SUB, scratch, {C(kConstUnits).Swz(kYYYY), a[1]});
            Op(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDFACTORALPHA_VALUE:
        case D3DTOP_BLENDCURRENTALPHA_VALUE: {
            Src weight = R(kSample);
            if (op == D3DTOP_BLENDDIFFUSEALPHA_VALUE) {
                b.used |= kUsesDiffuse;
                weight = V(0);
            } else if (op == D3DTOP_BLENDFACTORALPHA_VALUE) {
                b.used |= kUsesFactor;
                weight = C(kConstFactor);
            } else if (op == D3DTOP_BLENDCURRENTALPHA_VALUE) {
                weight = Source(b, D3DTA_CURRENT_VALUE, stage);
            }
            Op(b, D3DSIO_SUB, scratch, {a[1], a[2]});
            Op(b, D3DSIO_MAD, d, {r3, weight.Swz(kWWWW), a[2]}, true);
            break;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_SUB, scratch, {C(kConstUnits).Swz(kYYYY), R(kSample).Swz(kWWWW)});
            Op(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            Op(b, D3DSIO_MAD, d, {a[1].Swz(kWWWW), a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            Op(b, D3DSIO_MAD, d, {a[1], a[2], a[1].Swz(kWWWW)}, true);
            break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_SUB, scratch, {C(kConstUnits).Swz(kYYYY), a[1].Swz(kWWWW)});
            Op(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_SUB, scratch, {C(kConstUnits).Swz(kYYYY), a[1]});
            Op(b, D3DSIO_MAD, d, {r3, a[2], a[1].Swz(kWWWW)}, true);
            break;
        case D3DTOP_DOTPRODUCT3_VALUE:
            b.used |= kUsesUnits;
            Op(b, D3DSIO_SUB, DR(kScratch, kMaskXYZ), {a[1], C(kConstUnits).Swz(kXXXX)});
            Op(b, D3DSIO_MUL, DR(kScratch, kMaskXYZ), {r3, C(kConstUnits).Swz(kZZZZ)});
            Op(b, D3DSIO_SUB, DR(kScratch2, kMaskXYZ), {a[2], C(kConstUnits).Swz(kXXXX)});
            Op(b, D3DSIO_MUL, DR(kScratch2, kMaskXYZ), {R(kScratch2), C(kConstUnits).Swz(kZZZZ)});
            Op(b, D3DSIO_DP3, Dst{d.type, d.num, kMaskAll}, {r3, R(kScratch2)}, true);
            break;
        case D3DTOP_MULTIPLYADD_VALUE:
            if (all_temps()) {
                Op(b, D3DSIO_MUL, scratch, {a[1], a[2]});
                Op(b, D3DSIO_ADD, d, {r3, a[0]}, true);
            } else {
                Op(b, D3DSIO_MAD, d, {a[1], a[2], a[0]}, true);
            }
            break;
        case D3DTOP_LERP_VALUE:
            if (all_temps()) {
                Op(b, D3DSIO_SUB, scratch, {a[1], a[2]});
                Op(b, D3DSIO_MUL, scratch, {r3, a[0]});
                Op(b, D3DSIO_ADD, d, {r3, a[2]}, true);
            } else {
                Op(b, D3DSIO_LRP, d, {a[0], a[1], a[2]}, true);
            }
            break;
        case kLegacyAlphaOp:
            Op(b, D3DSIO_MOV, Dst{d.type, d.num, kMaskW}, {LegacyAlphaTakesArg1(b.context) ? a[1] : a[2]}, true);
            break;
        default: // operations Direct3D does not define (and bump operations past their block) write nothing
            return false;
    }
    return true;
}

// One stage's colour and alpha operations.
void EmitStageCombiner(PixelBuild& b, uint32_t i, uint32_t previousColourOp, uint32_t previousAlphaOp) {
    // 1. The stage after a premodulating one multiplies CURRENT by its own sample.
    const bool premodColour = previousColourOp == D3DTOP_PREMODULATE_VALUE;
    const bool premodAlpha = previousAlphaOp == D3DTOP_PREMODULATE_VALUE;
    if (premodColour || premodAlpha) {
        const uint32_t mask = premodColour && premodAlpha ? kMaskAll : premodColour ? kMaskXYZ : kMaskW;
        Op(b, D3DSIO_MUL, DR(kCurrent, mask), {Source(b, D3DTA_CURRENT_VALUE, i), R(kSample)});
    }
    // 2. The destination.
    const bool toTemp = (StageValue(b, i, tstage::RESULTARG) & D3DTA_SELECT_MASK) == D3DTA_TEMP_VALUE;
    const uint32_t dest = toTemp ? kTemp : kCurrent;
    const bool currentBefore = b.r1Written;
    const uint32_t colourOp = StageValue(b, i, tstage::COLOROP);
    const uint32_t alphaOp = StageValue(b, i, tstage::ALPHAOP);
    const uint32_t colourArgs[3] = {StageValue(b, i, tstage::COLORARG0), StageValue(b, i, tstage::COLORARG1),
                                    StageValue(b, i, tstage::COLORARG2)};
    const uint32_t alphaArgs[3] = {StageValue(b, i, tstage::ALPHAARG0), StageValue(b, i, tstage::ALPHAARG1),
                                   StageValue(b, i, tstage::ALPHAARG2)};
    // 3. One combined pass when colour and alpha agree, except for the colour-only operations, whose
    // combined pass would lose the colour.
    const bool combined =
        colourOp == alphaOp && std::memcmp(colourArgs, alphaArgs, sizeof colourArgs) == 0 && !IsColourOnlyOp(colourOp);
    if (combined) {
        EmitOperation(b, i, colourOp, colourArgs, DR(dest, kMaskAll), Pass::Combined);
    } else {
        EmitOperation(b, i, colourOp, colourArgs, DR(dest, kMaskXYZ), Pass::Colour);
        // DOTPRODUCT3 as the colour operation writes all four components and ends the stage.
        if (colourOp != D3DTOP_DOTPRODUCT3_VALUE) {
            const bool wrote = EmitOperation(b, i, alphaOp, alphaArgs, DR(dest, kMaskW), Pass::Alpha);
            // An alpha pass that writes nothing leaves r1.w as CURRENT had it; before any stage wrote r1 that
            // is the diffuse alpha, which r1 must then receive.
            if (!wrote && dest == kCurrent && !currentBefore) {
                b.used |= kUsesDiffuse;
                Op(b, D3DSIO_MOV, DR(kCurrent, kMaskW), {V(0)}, true);
            }
        }
    }
    if (dest == kCurrent)
        b.r1Written = true;
}

// texld (or texldp) r0 from stage `stage`'s coordinates with sampler `stage`, or the diffuse colour when no
// texture is bound.
void EmitSample(PixelBuild& b, uint32_t stage, uint32_t coordSwizzle) {
    if (Stage(b, stage).texture == nullptr) {
        b.used |= kUsesDiffuse;
        Op(b, D3DSIO_MOV, DR(kSample), {V(0)});
        return;
    }
    const uint32_t control = Projected(b, stage) ? kTexldProject : 0;
    Op(b, D3DSIO_TEX, DR(kSample), {T(CoordRegister(b, stage)).Swz(coordSwizzle), S(stage)}, false, control);
}

// The colour-key test of stage i's sample: pixels within 1/512 of the key are discarded.
void EmitColorKeyTest(PixelBuild& b, uint32_t i) {
    b.used |= kUsesUnits;
    Op(b, D3DSIO_SUB, DR(kScratch, kMaskXYZ), {R(kSample), C(kConstColorKey + i)});
    Op(b, D3DSIO_ABS, DR(kScratch, kMaskXYZ), {R(kScratch)});
    Op(b, D3DSIO_DP3, DR(kScratch), {R(kScratch), C(kConstUnits).Swz(kYYYY)}, true);
    Op(b, D3DSIO_SUB, DR(kScratch, kMaskXYZ), {R(kScratch), C(kConstSmall).Swz(kXXXX)});
    Put(b, InstructionToken(D3DSIO_TEXKILL, 1));
    Put(b, DstToken(DR(kScratch), D3DSPDM_PARTIALPRECISION));
}

bool ColorKeyed(const PixelBuild& b, uint32_t i) {
    const HAL_SURFACE* t = Stage(b, i).texture;
    return b.context->ffColorKeyTest != 0 && t != nullptr && (t->Bits & SURFACE_BITS_KEY_BIT17) != 0;
}

// The bump block of stage i: sample its perturbation, offset stage j = i + 1's coordinates and sample stage j.
void EmitBumpBlock(PixelBuild& b, uint32_t i, bool sampled) {
    const uint32_t j = i + 1;
    b.used |= kUsesBump;
    if (!sampled) {
        static constexpr uint32_t kDivisorSwizzle[5] = {kXYZW, kXYZY, kXYZY, kXYZZ, kXYZW};
        EmitSample(b, i, Projected(b, i) ? kDivisorSwizzle[StageCoordComponents(b, i)] : kXYZW);
    }
    const Src matrix = C(kConstBumpMatrix + i);
    const Src luminance = C(kConstLuminance + i);
    Op(b, D3DSIO_DP2ADD, DR(kScratch2, kMaskX), {R(kSample), matrix, luminance.Swz(kWWWW)});
    Op(b, D3DSIO_DP2ADD, DR(kScratch2, kMaskY), {R(kSample), matrix.Swz(kZWZW), luminance.Swz(kWWWW)});
    Op(b, D3DSIO_MOV, DR(kScratch2, kMaskZW), {luminance.Swz(kWWWW)});
    const Src coords = T(CoordRegister(b, j));
    if (Projected(b, j)) {
        static constexpr uint32_t kDivisor[5] = {kWWWW, kXXXX, kYYYY, kZZZZ, kWWWW};
        Op(b, D3DSIO_RCP, DR(kScratch, kMaskW), {coords.Swz(kDivisor[StageCoordComponents(b, j)])});
        Op(b, D3DSIO_MUL, DR(kScratch), {coords, R(kScratch).Swz(kWWWW)});
        Op(b, D3DSIO_ADD, DR(kScratch2), {R(kScratch2), R(kScratch)});
    } else {
        Op(b, D3DSIO_ADD, DR(kScratch2), {R(kScratch2), coords});
    }
    const bool luminanceVariant = StageValue(b, i, tstage::COLOROP) == D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
    if (luminanceVariant)
        Op(b, D3DSIO_MAD, DR(kScratch, kMaskZ), {R(kSample).Swz(kZZZZ), luminance.Swz(kXXXX), luminance.Swz(kYYYY)},
           true);
    if (Stage(b, j).texture != nullptr) {
        Op(b, D3DSIO_TEX, DR(kSample), {R(kScratch2), S(j)});
    } else {
        b.used |= kUsesDiffuse;
        Op(b, D3DSIO_MOV, DR(kSample), {V(0)});
    }
    if (luminanceVariant)
        Op(b, D3DSIO_MUL, DR(kSample, kMaskXYZ), {R(kSample), R(kScratch).Swz(kZZZZ)});
}

// Declarations, the TEMP clear and the stage loop, into the body.
void EmitFixedStages(PixelBuild& b) {
    const uint32_t n = b.stages;
    // Which stages sample: their operations read the texture, or the stage before premodulates or bumps
    // (whose block samples this stage's texture).
    for (uint32_t i = 0; i < n; ++i) {
        b.samples[i] = StageReadsOwnTexture(b, i);
        if (i > 0 && (StageValue(b, i - 1, tstage::COLOROP) == D3DTOP_PREMODULATE_VALUE ||
                      StageValue(b, i - 1, tstage::ALPHAOP) == D3DTOP_PREMODULATE_VALUE ||
                      IsBumpOp(StageValue(b, i - 1, tstage::COLOROP))))
            b.samples[i] = true;
    }
    // 1-2. dcl t<k> once per coordinate register, covering what every stage reading it needs; dcl s<i> for
    // bound textures.
    uint32_t declared = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!b.samples[i])
            continue;
        const uint32_t k = CoordRegister(b, i);
        if ((declared & (1u << k)) == 0) {
            declared |= 1u << k;
            uint32_t mask = 0;
            for (uint32_t m = i; m < n; ++m)
                if (b.samples[m] && CoordRegister(b, m) == k)
                    mask |= ComponentMask(StageCoordComponents(b, m));
            Put(b, InstructionToken(D3DSIO_DCL, 2));
            Put(b, kDclUsageToken);
            Put(b, DstToken(Dst{D3DSPR_TEXTURE, k, mask}, D3DSPDM_PARTIALPRECISION));
        }
        if (const HAL_SURFACE* t = Stage(b, i).texture) {
            const uint32_t type = (t->KindFlags & SURFACE_KIND_CUBE)     ? kSamplerTypeCube
                                  : (t->KindFlags & SURFACE_KIND_VOLUME) ? kSamplerTypeVolume
                                                                         : kSamplerType2D;
            Put(b, InstructionToken(D3DSIO_DCL, 2));
            Put(b, kDclUsageToken | (type << kSamplerTypeShift));
            Put(b, DstToken(Dst{D3DSPR_SAMPLER, i, kMaskAll}, D3DSPDM_PARTIALPRECISION));
        }
    }
    // 3. TEMP read before the first stage writes it starts at zero.
    for (uint32_t i = 0; i < n; ++i) {
        if ((StageValue(b, i, tstage::RESULTARG) & D3DTA_SELECT_MASK) == D3DTA_TEMP_VALUE)
            break;
        bool readsTemp = false;
        for (uint32_t a : {tstage::COLORARG0, tstage::COLORARG1, tstage::COLORARG2, tstage::ALPHAARG0,
                           tstage::ALPHAARG1, tstage::ALPHAARG2})
            readsTemp = readsTemp || (StageValue(b, i, a) & D3DTA_SELECT_MASK) == D3DTA_TEMP_VALUE;
        if (readsTemp) {
            b.used |= kUsesUnits;
            Op(b, D3DSIO_MOV, DR(kTemp), {C(kConstSmall).Swz(kYYYY)});
        }
    }
    // The stage loop.
    uint32_t previousColourOp = 0, previousAlphaOp = 0;
    bool sampled = false; // r0 already holds this stage's sample (the bump block before it took it)
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t colourOp = StageValue(b, i, tstage::COLOROP);
        if (IsBumpOp(colourOp)) {
            if (i + 1 >= n)
                break; // a bump stage as the last stage ends the program's stages
            EmitBumpBlock(b, i, sampled);
            previousColourOp = colourOp;
            previousAlphaOp = StageValue(b, i, tstage::ALPHAOP);
            sampled = true;
            continue;
        }
        if (b.samples[i] && !sampled) {
            EmitSample(b, i, kXYZW);
            if (ColorKeyed(b, i))
                EmitColorKeyTest(b, i);
        }
        sampled = false;
        EmitStageCombiner(b, i, previousColourOp, previousAlphaOp);
        previousColourOp = colourOp;
        previousAlphaOp = StageValue(b, i, tstage::ALPHAOP);
    }
}

// dcl v0 and dcl v1 when the body reads them.
uint32_t* EmitFixedPixelDeclarations(const PixelBuild& b, uint32_t* at) {
    if (b.used & kUsesDiffuse)
        Dcl(at, kDclUsageToken, Dst{D3DSPR_INPUT, 0, kMaskAll});
    if (b.used & kUsesSpecular)
        Dcl(at, kDclUsageToken, Dst{D3DSPR_INPUT, 1, kMaskAll});
    return at;
}

void* Allocate(uint32_t bytes) {
    void* block = nullptr;
    if (AllocTagged(bytes, TAG_ENGINE_3D, &block) != HAL_OK)
        return nullptr;
    return block;
}

float Channel(uint32_t colour, uint32_t shift) {
    return static_cast<float>((colour >> shift) & 0xFF) / 255.0f;
}

void ColourToFloats(uint32_t colour, float* out) {
    out[0] = Channel(colour, 16);
    out[1] = Channel(colour, 8);
    out[2] = Channel(colour, 0);
    out[3] = Channel(colour, 24);
}

float Bits(uint32_t field, uint32_t shift, uint32_t width) {
    return static_cast<float>((field >> shift) & ((1u << width) - 1)) / static_cast<float>((1u << width) - 1);
}

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

uint32_t BuildFixedPixelShader(CONTEXT_3D* context) {
    if (context == nullptr)
        return HAL_FAILED;
    // 1. The body and program buffers.
    auto* body = static_cast<uint32_t*>(Allocate(kBodyBytes));
    auto* program = static_cast<uint32_t*>(body ? Allocate(kProgramBytes) : nullptr);
    if (body == nullptr || program == nullptr) {
        if (body)
            FreeTagged(body);
        return HAL_NO_MEMORY;
    }
    // 2. The body.
    PixelBuild b{};
    b.context = context;
    b.body = body;
    b.routing = context->componentMap;
    b.fvf = context->currentHwDecl != nullptr ? context->currentHwDecl->FvfCode : 0;
    b.stages = context->texturing.activeStageCount < TEXTURE_FF_STAGES ? context->texturing.activeStageCount
                                                                       : TEXTURE_FF_STAGES;
    if (b.stages > 0)
        EmitFixedStages(b);
    Src final = b.r1Written ? R(kCurrent) : V(0);
    if (!b.r1Written)
        b.used |= kUsesDiffuse;
    // 3. The specular colour on chip type 2.
    if (UmdChipTraits(context->chipType).SpecularInPixelProgram && context->renderStates[d3drs::SPECULARENABLE] != 0 &&
        context->currentPixelShader <= 0) {
        b.used |= kUsesSpecular;
        Op(b, D3DSIO_MOV, DR(kCurrent), {final});
        Op(b, D3DSIO_ADD, DR(kCurrent, kMaskXYZ), {R(kCurrent), V(1)});
        final = R(kCurrent);
    }
    // 4. The output and the end.
    Op(b, D3DSIO_MOV, Dst{D3DSPR_COLOROUT, 0, kMaskAll}, {final});
    Put(b, D3DPS_END());
    uint32_t result = HAL_FAILED;
    if (!b.overflow) {
        // 5. Version, v0 and v1 declarations, the body.
        uint32_t* at = program;
        *at++ = D3DPS_VERSION(2, 0);
        at = EmitFixedPixelDeclarations(b, at);
        std::memcpy(at, body, b.count * sizeof(uint32_t));
        at += b.count;
        // 6. Create as handle 0 and bind it.
        SHADER_CREATE_ARGS create{0, program, nullptr, static_cast<uint32_t>((at - program) * sizeof(uint32_t)), 0};
        if (HalCreatePixelShader(context->owner, &create) == HAL_OK) {
            int32_t handle = 0;
            result = HalSetPixelShader(context->owner, &handle);
        }
    }
    FreeTagged(body);
    FreeTagged(program);
    return result;
}

uint32_t GetFixedPixelShaderConstant(CONTEXT_3D* context, uint32_t kind, float* out) {
    if (context == nullptr || out == nullptr || kind > kLastConstant)
        return HAL_NOTHING_TO_DO;
    std::memset(out, 0, 4 * sizeof(float));
    if (kind == kConstUnits) {
        out[0] = 0.5f;
        out[1] = 1.0f;
        out[2] = 2.0f;
        out[3] = 4.0f;
    } else if (kind == kConstSmall) {
        out[0] = 1.0f / 512.0f;
    } else if (kind == kConstFactor) {
        ColourToFloats(context->renderStates[kRsTextureFactor], out);
    } else if (kind < kConstBumpMatrix) {
        ColourToFloats(context->stages[kind - kConstStage].state[tstage::CONSTANT], out);
    } else if (kind < kConstLuminance) {
        const uint32_t* s = context->stages[kind - kConstBumpMatrix].state;
        out[0] = AsFloat(s[tstage::BUMPENVMAT00]);
        out[1] = AsFloat(s[tstage::BUMPENVMAT10]);
        out[2] = AsFloat(s[tstage::BUMPENVMAT01]);
        out[3] = AsFloat(s[tstage::BUMPENVMAT11]);
    } else if (kind < kConstColorKey) {
        const uint32_t* s = context->stages[kind - kConstLuminance].state;
        out[0] = AsFloat(s[tstage::BUMPENVLSCALE]);
        out[1] = AsFloat(s[tstage::BUMPENVLOFFSET]);
    } else if (const HAL_SURFACE* t = context->stages[kind - kConstColorKey].texture) {
        DecodeColorKey(t->Format, t->ColorKeyLow, out);
    }
    return HAL_OK;
}

void DecodeColorKey(uint32_t format, uint32_t key, float* out) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    switch (format) {
        case SURFACE_FORMAT_L8:
            out[0] = out[1] = out[2] = out[3] = Bits(key, 0, 8);
            break;
        case SURFACE_FORMAT_R5G6B5:
            out[0] = Bits(key, 11, 5);
            out[1] = Bits(key, 5, 6);
            out[2] = Bits(key, 0, 5);
            break;
        case SURFACE_FORMAT_A1R5G5B5:
        case SURFACE_FORMAT_X1R5G5B5:
            out[0] = Bits(key, 10, 5);
            out[1] = Bits(key, 5, 5);
            out[2] = Bits(key, 0, 5);
            out[3] = Bits(key, 15, 1);
            break;
        case SURFACE_FORMAT_A4R4G4B4:
        case SURFACE_FORMAT_X4R4G4B4:
            out[0] = Bits(key, 8, 4);
            out[1] = Bits(key, 4, 4);
            out[2] = Bits(key, 0, 4);
            out[3] = Bits(key, 12, 4);
            break;
        case SURFACE_FORMAT_A8R8G8B8:
        case SURFACE_FORMAT_X8R8G8B8:
            out[0] = Bits(key, 16, 8);
            out[1] = Bits(key, 8, 8);
            out[2] = Bits(key, 0, 8);
            out[3] = Bits(key, 24, 8);
            break;
        default:
            break;
    }
}
