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

// ---- registers of the program
constexpr uint32_t kSample = 0;                 // r0: the current stage's texture sample
constexpr uint32_t kCurrent = 1;                // r1: D3DTA_CURRENT once a stage wrote it
constexpr uint32_t kTemp = 2;                   // r2: D3DTA_TEMP
constexpr uint32_t kScratch = 3;                // r3, r4: scratch of multi-instruction operations and bump mapping
constexpr uint32_t kScratch2 = 4;               //
constexpr uint32_t kArgument0 = 5;              // r5, r6, r7: ARG0, ARG1, ARG2 after a modifier
constexpr uint32_t kConstUnits = 0;             // c0 = (0.5, 1, 2, 4)
constexpr uint32_t kConstSmall = 1;             // c1 = (1/512, 0, 0, 0)
constexpr uint32_t kConstFactor = 2;            // c2 = D3DRS_TEXTUREFACTOR
constexpr uint32_t kTokensConstStage = 3;       // c3 + i = D3DTSS_CONSTANT of stage i
constexpr uint32_t kTokensConstBumpMatrix = 11; // c11 + i
constexpr uint32_t kConstLuminance = 19;        // c19 + i
constexpr uint32_t kConstColorKey = 27;         // c27 + i
constexpr uint32_t kLastConstant = 34;

// ---- the used-resource word
constexpr uint32_t kUsesUnits = 0x1, kUsesFactor = 0x2, kUsesDiffuse = 0x4, kUsesSpecular = 0x8, kUsesBump = 0x10;
constexpr uint32_t kUsesStageConstant0 = 8; // bit 8 + stage

constexpr uint32_t kMaskZW = ffps_tokens::kMaskZ | ffps_tokens::kMaskW;

// ---- Direct3D values the program depends on
constexpr uint32_t kLegacyAlphaOp = 0x7FFFFFFF; // stage 0's alpha operation for the legacy texture-map blend
constexpr uint32_t kTtffCountMask = 0xFF, kTokensTtffProjected = 0x100;
constexpr uint32_t kTciGenerationShift = 16;
constexpr uint32_t kTciCameraNormal = 1, kTciCameraPosition = 2, kTokensTciReflection = 3, kTokensTciSphereMap = 4;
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

void TokensPut(PixelBuild& b, uint32_t token) {
    if (b.count >= kBodyTokens) {
        b.overflow = true;
        return;
    }
    b.body[b.count++] = token;
}

// One arithmetic instruction with the partial-precision modifier (and saturate when asked).
void TokensOp(PixelBuild& b, uint32_t opcode, const ffps_tokens::Dst& d,
              std::initializer_list<ffps_tokens::Src> sources, bool sat = false, uint32_t control = 0) {
    TokensPut(b, ffps_tokens::InstructionToken(opcode, 1 + static_cast<uint32_t>(sources.size()), control));
    TokensPut(b, ffps_tokens::DstToken(d, D3DSPDM_PARTIALPRECISION | (sat ? D3DSPDM_SATURATE : 0)));
    for (const ffps_tokens::Src& s : sources)
        TokensPut(b, SrcToken(s));
}

void Dcl(uint32_t*& at, uint32_t usage, const ffps_tokens::Dst& d) {
    *at++ = ffps_tokens::InstructionToken(D3DSIO_DCL, 2);
    *at++ = usage;
    *at++ = ffps_tokens::DstToken(d, D3DSPDM_PARTIALPRECISION);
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
            return ffps_tokens::IsTexture(a1);
        case D3DTOP_SELECTARG2_VALUE:
            return ffps_tokens::IsTexture(a2);
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return ffps_tokens::IsTexture(a0) || ffps_tokens::IsTexture(a1) || ffps_tokens::IsTexture(a2);
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            return true;
        case kLegacyAlphaOp:
            return !colour && ffps_tokens::IsTexture(LegacyAlphaTakesArg1(c) ? a1 : a2);
        default:
            if ((ffps_tokens::IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && !colour)
                return false;
            return ffps_tokens::IsTexture(a1) || ffps_tokens::IsTexture(a2);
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
    if (generation == kTciCameraNormal || generation == kTciCameraPosition || generation == kTokensTciReflection)
        return 3;
    if (generation == kTokensTciSphereMap)
        return 2;
    static constexpr uint32_t kSizeCodeComponents[4] = {2, 3, 4, 1};
    const uint32_t set = (b.routing >> (4 * i)) & 0xF;
    return kSizeCodeComponents[(b.fvf >> (kFvfTexSizeShift + 2 * (set & 7))) & 3];
}

uint32_t CoordRegister(const PixelBuild& b, uint32_t i) {
    return (b.routing >> (4 * i)) & 7; // ps_2_0 has t0 to t7
}

bool Projected(const PixelBuild& b, uint32_t i) {
    return (StageValue(b, i, tstage::TEXTURETRANSFORMFLAGS) & kTokensTtffProjected) != 0;
}

uint32_t ComponentMask(uint32_t components) {
    return (1u << components) - 1;
}

// ---- argument sources and their modifiers

ffps_tokens::Src TokensSource(PixelBuild& b, uint32_t arg, uint32_t stage) {
    switch (arg & D3DTA_SELECT_MASK) {
        case D3DTA_CURRENT_VALUE:
            if (b.r1Written)
                return ffps_tokens::R(kCurrent);
            b.used |= kUsesDiffuse;
            return ffps_tokens::V(0);
        case D3DTA_TEXTURE_VALUE:
            return ffps_tokens::R(kSample);
        case D3DTA_TFACTOR_VALUE:
            b.used |= kUsesFactor;
            return ffps_tokens::C(kConstFactor);
        case D3DTA_SPECULAR_VALUE:
            b.used |= kUsesSpecular;
            return ffps_tokens::V(1);
        case D3DTA_TEMP_VALUE:
            return ffps_tokens::R(kTemp);
        case D3DTA_CONSTANT_VALUE:
            b.used |= 1u << (kUsesStageConstant0 + stage);
            return ffps_tokens::C(kTokensConstStage + stage);
        default: // D3DTA_DIFFUSE; selectors Direct3D does not define read the diffuse colour as well
            b.used |= kUsesDiffuse;
            return ffps_tokens::V(0);
    }
}

enum class Pass { Colour, Alpha, Combined };

// One argument's modifier instructions into r5 + index; the argument as the operation reads it.
ffps_tokens::Src EmitStageArgumentSetup(PixelBuild& b, uint32_t index, uint32_t arg, uint32_t stage, Pass pass) {
    ffps_tokens::Src src = TokensSource(b, arg, stage);
    const uint32_t reg = kArgument0 + index;
    const uint32_t mask = pass == Pass::Alpha ? ffps_tokens::kMaskW : ffps_tokens::kMaskAll;
    if (arg & D3DTA_COMPLEMENT_BIT) {
        b.used |= kUsesUnits;
        TokensOp(b, D3DSIO_SUB, ffps_tokens::DR(reg, mask), {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY), src});
        src = ffps_tokens::R(reg);
    }
    if ((arg & D3DTA_ALPHAREPLICATE_BIT) && pass != Pass::Alpha) {
        TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(reg), {src.Swz(ffps_tokens::kWWWW)});
        src = ffps_tokens::R(reg);
    }
    return src;
}

// Which arguments an operation reads: bit 0 ARG0, bit 1 ARG1, bit 2 ARG2.
uint32_t TokensArgumentsRead(const CONTEXT_3D* c, uint32_t op) {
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
bool EmitOperation(PixelBuild& b, uint32_t stage, uint32_t op, const uint32_t args[3], const ffps_tokens::Dst& d,
                   Pass pass) {
    const uint32_t read = TokensArgumentsRead(b.context, op);
    ffps_tokens::Src a[3] = {ffps_tokens::R(0), ffps_tokens::R(0), ffps_tokens::R(0)};
    // Operations that write nothing in this pass prepare no argument either.
    const bool silent = (op == D3DTOP_DISABLE_VALUE && pass == Pass::Colour) ||
                        ((ffps_tokens::IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && pass == Pass::Alpha) ||
                        (op == kLegacyAlphaOp && pass == Pass::Colour);
    if (silent)
        return false;
    for (uint32_t k = 0; k < 3; ++k)
        if (read & (1u << k))
            a[k] = EmitStageArgumentSetup(b, k, args[k], stage, pass);
    const ffps_tokens::Dst scratch = ffps_tokens::DR(kScratch, d.mask);
    const ffps_tokens::Src r3 = ffps_tokens::R(kScratch);
    auto all_temps = [&] { return a[0].type == D3DSPR_TEMP && a[1].type == D3DSPR_TEMP && a[2].type == D3DSPR_TEMP; };
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            b.used |= kUsesUnits;
            TokensOp(b, D3DSIO_MOV, d, {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY)}, true);
            break;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            TokensOp(b, D3DSIO_MOV, d, {a[1]}, true);
            break;
        case D3DTOP_SELECTARG2_VALUE:
            TokensOp(b, D3DSIO_MOV, d, {a[2]}, true);
            break;
        case D3DTOP_MODULATE_VALUE:
            TokensOp(b, D3DSIO_MUL, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_MODULATE2X_VALUE:
        case D3DTOP_MODULATE4X_VALUE: {
            b.used |= kUsesUnits;
            const ffps_tokens::Src dd = {d.type, d.num, ffps_tokens::kXYZW, 0};
            TokensOp(b, D3DSIO_MUL, d, {a[1], a[2]});
            TokensOp(b, D3DSIO_MUL, d,
                     {dd, ffps_tokens::C(kConstUnits)
                              .Swz(op == D3DTOP_MODULATE2X_VALUE ? ffps_tokens::kZZZZ : ffps_tokens::kWWWW)},
                     true);
            break;
        }
        case D3DTOP_ADD_VALUE:
            TokensOp(b, D3DSIO_ADD, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSIGNED_VALUE: {
            b.used |= kUsesUnits;
            const ffps_tokens::Src dd = {d.type, d.num, ffps_tokens::kXYZW, 0};
            TokensOp(b, D3DSIO_ADD, d, {a[1], a[2]});
            TokensOp(b, D3DSIO_SUB, d, {dd, ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kXXXX)}, true);
            break;
        }
        case D3DTOP_ADDSIGNED2X_VALUE: {
            b.used |= kUsesUnits;
            const ffps_tokens::Src dd = {d.type, d.num, ffps_tokens::kXYZW, 0};
            TokensOp(b, D3DSIO_ADD, d, {a[1], a[2]});
            TokensOp(b, D3DSIO_SUB, d, {dd, ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kXXXX)});
            TokensOp(b, D3DSIO_MUL, d, {dd, ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kZZZZ)}, true);
            break;
        }
        case D3DTOP_SUBTRACT_VALUE:
            TokensOp(b, D3DSIO_SUB, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSMOOTH_VALUE:
            b.used |= kUsesUnits;
            TokensOp(b, D3DSIO_SUB, scratch, {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY), a[1]});
            TokensOp(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDFACTORALPHA_VALUE:
        case D3DTOP_BLENDCURRENTALPHA_VALUE: {
            ffps_tokens::Src weight = ffps_tokens::R(kSample);
            if (op == D3DTOP_BLENDDIFFUSEALPHA_VALUE) {
                b.used |= kUsesDiffuse;
                weight = ffps_tokens::V(0);
            } else if (op == D3DTOP_BLENDFACTORALPHA_VALUE) {
                b.used |= kUsesFactor;
                weight = ffps_tokens::C(kConstFactor);
            } else if (op == D3DTOP_BLENDCURRENTALPHA_VALUE) {
                weight = TokensSource(b, D3DTA_CURRENT_VALUE, stage);
            }
            TokensOp(b, D3DSIO_SUB, scratch, {a[1], a[2]});
            TokensOp(b, D3DSIO_MAD, d, {r3, weight.Swz(ffps_tokens::kWWWW), a[2]}, true);
            break;
        }
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
            b.used |= kUsesUnits;
            TokensOp(
                b, D3DSIO_SUB, scratch,
                {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY), ffps_tokens::R(kSample).Swz(ffps_tokens::kWWWW)});
            TokensOp(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            TokensOp(b, D3DSIO_MAD, d, {a[1].Swz(ffps_tokens::kWWWW), a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            TokensOp(b, D3DSIO_MAD, d, {a[1], a[2], a[1].Swz(ffps_tokens::kWWWW)}, true);
            break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE:
            b.used |= kUsesUnits;
            TokensOp(b, D3DSIO_SUB, scratch,
                     {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY), a[1].Swz(ffps_tokens::kWWWW)});
            TokensOp(b, D3DSIO_MAD, d, {r3, a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE:
            b.used |= kUsesUnits;
            TokensOp(b, D3DSIO_SUB, scratch, {ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY), a[1]});
            TokensOp(b, D3DSIO_MAD, d, {r3, a[2], a[1].Swz(ffps_tokens::kWWWW)}, true);
            break;
        case D3DTOP_DOTPRODUCT3_VALUE:
            b.used |= kUsesUnits;
            TokensOp(b, D3DSIO_SUB, ffps_tokens::DR(kScratch, ffps_tokens::kMaskXYZ),
                     {a[1], ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kXXXX)});
            TokensOp(b, D3DSIO_MUL, ffps_tokens::DR(kScratch, ffps_tokens::kMaskXYZ),
                     {r3, ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kZZZZ)});
            TokensOp(b, D3DSIO_SUB, ffps_tokens::DR(kScratch2, ffps_tokens::kMaskXYZ),
                     {a[2], ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kXXXX)});
            TokensOp(b, D3DSIO_MUL, ffps_tokens::DR(kScratch2, ffps_tokens::kMaskXYZ),
                     {ffps_tokens::R(kScratch2), ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kZZZZ)});
            TokensOp(b, D3DSIO_DP3, ffps_tokens::Dst{d.type, d.num, ffps_tokens::kMaskAll},
                     {r3, ffps_tokens::R(kScratch2)}, true);
            break;
        case D3DTOP_MULTIPLYADD_VALUE:
            if (all_temps()) {
                TokensOp(b, D3DSIO_MUL, scratch, {a[1], a[2]});
                TokensOp(b, D3DSIO_ADD, d, {r3, a[0]}, true);
            } else {
                TokensOp(b, D3DSIO_MAD, d, {a[1], a[2], a[0]}, true);
            }
            break;
        case D3DTOP_LERP_VALUE:
            if (all_temps()) {
                TokensOp(b, D3DSIO_SUB, scratch, {a[1], a[2]});
                TokensOp(b, D3DSIO_MUL, scratch, {r3, a[0]});
                TokensOp(b, D3DSIO_ADD, d, {r3, a[2]}, true);
            } else {
                TokensOp(b, D3DSIO_LRP, d, {a[0], a[1], a[2]}, true);
            }
            break;
        case kLegacyAlphaOp:
            TokensOp(b, D3DSIO_MOV, ffps_tokens::Dst{d.type, d.num, ffps_tokens::kMaskW},
                     {LegacyAlphaTakesArg1(b.context) ? a[1] : a[2]}, true);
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
        const uint32_t mask = premodColour && premodAlpha ? ffps_tokens::kMaskAll
                              : premodColour              ? ffps_tokens::kMaskXYZ
                                                          : ffps_tokens::kMaskW;
        TokensOp(b, D3DSIO_MUL, ffps_tokens::DR(kCurrent, mask),
                 {TokensSource(b, D3DTA_CURRENT_VALUE, i), ffps_tokens::R(kSample)});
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
    const bool combined = colourOp == alphaOp && std::memcmp(colourArgs, alphaArgs, sizeof colourArgs) == 0 &&
                          !ffps_tokens::IsColourOnlyOp(colourOp);
    if (combined) {
        EmitOperation(b, i, colourOp, colourArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskAll), Pass::Combined);
    } else {
        EmitOperation(b, i, colourOp, colourArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskXYZ), Pass::Colour);
        // DOTPRODUCT3 as the colour operation writes all four components and ends the stage.
        if (colourOp != D3DTOP_DOTPRODUCT3_VALUE) {
            const bool wrote =
                EmitOperation(b, i, alphaOp, alphaArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskW), Pass::Alpha);
            // An alpha pass that writes nothing leaves r1.w as CURRENT had it; before any stage wrote r1 that
            // is the diffuse alpha, which r1 must then receive.
            if (!wrote && dest == kCurrent && !currentBefore) {
                b.used |= kUsesDiffuse;
                TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kCurrent, ffps_tokens::kMaskW), {ffps_tokens::V(0)}, true);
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
        TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kSample), {ffps_tokens::V(0)});
        return;
    }
    const uint32_t control = Projected(b, stage) ? kTexldProject : 0;
    TokensOp(b, D3DSIO_TEX, ffps_tokens::DR(kSample),
             {ffps_tokens::T(CoordRegister(b, stage)).Swz(coordSwizzle), ffps_tokens::S(stage)}, false, control);
}

// The colour-key test of stage i's sample: pixels within 1/512 of the key are discarded.
void EmitColorKeyTest(PixelBuild& b, uint32_t i) {
    b.used |= kUsesUnits;
    TokensOp(b, D3DSIO_SUB, ffps_tokens::DR(kScratch, ffps_tokens::kMaskXYZ),
             {ffps_tokens::R(kSample), ffps_tokens::C(kConstColorKey + i)});
    TokensOp(b, D3DSIO_ABS, ffps_tokens::DR(kScratch, ffps_tokens::kMaskXYZ), {ffps_tokens::R(kScratch)});
    TokensOp(b, D3DSIO_DP3, ffps_tokens::DR(kScratch),
             {ffps_tokens::R(kScratch), ffps_tokens::C(kConstUnits).Swz(ffps_tokens::kYYYY)}, true);
    TokensOp(b, D3DSIO_SUB, ffps_tokens::DR(kScratch, ffps_tokens::kMaskXYZ),
             {ffps_tokens::R(kScratch), ffps_tokens::C(kConstSmall).Swz(ffps_tokens::kXXXX)});
    TokensPut(b, ffps_tokens::InstructionToken(D3DSIO_TEXKILL, 1));
    TokensPut(b, ffps_tokens::DstToken(ffps_tokens::DR(kScratch), D3DSPDM_PARTIALPRECISION));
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
        static constexpr uint32_t kDivisorSwizzle[5] = {ffps_tokens::kXYZW, ffps_tokens::kXYZY, ffps_tokens::kXYZY,
                                                        ffps_tokens::kXYZZ, ffps_tokens::kXYZW};
        EmitSample(b, i, Projected(b, i) ? kDivisorSwizzle[StageCoordComponents(b, i)] : ffps_tokens::kXYZW);
    }
    const ffps_tokens::Src matrix = ffps_tokens::C(kTokensConstBumpMatrix + i);
    const ffps_tokens::Src luminance = ffps_tokens::C(kConstLuminance + i);
    TokensOp(b, D3DSIO_DP2ADD, ffps_tokens::DR(kScratch2, ffps_tokens::kMaskX),
             {ffps_tokens::R(kSample), matrix, luminance.Swz(ffps_tokens::kWWWW)});
    TokensOp(b, D3DSIO_DP2ADD, ffps_tokens::DR(kScratch2, ffps_tokens::kMaskY),
             {ffps_tokens::R(kSample), matrix.Swz(ffps_tokens::kZWZW), luminance.Swz(ffps_tokens::kWWWW)});
    TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kScratch2, kMaskZW), {luminance.Swz(ffps_tokens::kWWWW)});
    const ffps_tokens::Src coords = ffps_tokens::T(CoordRegister(b, j));
    if (Projected(b, j)) {
        static constexpr uint32_t kDivisor[5] = {ffps_tokens::kWWWW, ffps_tokens::kXXXX, ffps_tokens::kYYYY,
                                                 ffps_tokens::kZZZZ, ffps_tokens::kWWWW};
        TokensOp(b, D3DSIO_RCP, ffps_tokens::DR(kScratch, ffps_tokens::kMaskW),
                 {coords.Swz(kDivisor[StageCoordComponents(b, j)])});
        TokensOp(b, D3DSIO_MUL, ffps_tokens::DR(kScratch), {coords, ffps_tokens::R(kScratch).Swz(ffps_tokens::kWWWW)});
        TokensOp(b, D3DSIO_ADD, ffps_tokens::DR(kScratch2), {ffps_tokens::R(kScratch2), ffps_tokens::R(kScratch)});
    } else {
        TokensOp(b, D3DSIO_ADD, ffps_tokens::DR(kScratch2), {ffps_tokens::R(kScratch2), coords});
    }
    const bool luminanceVariant = StageValue(b, i, tstage::COLOROP) == D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
    if (luminanceVariant)
        TokensOp(b, D3DSIO_MAD, ffps_tokens::DR(kScratch, ffps_tokens::kMaskZ),
                 {ffps_tokens::R(kSample).Swz(ffps_tokens::kZZZZ), luminance.Swz(ffps_tokens::kXXXX),
                  luminance.Swz(ffps_tokens::kYYYY)},
                 true);
    if (Stage(b, j).texture != nullptr) {
        TokensOp(b, D3DSIO_TEX, ffps_tokens::DR(kSample), {ffps_tokens::R(kScratch2), ffps_tokens::S(j)});
    } else {
        b.used |= kUsesDiffuse;
        TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kSample), {ffps_tokens::V(0)});
    }
    if (luminanceVariant)
        TokensOp(b, D3DSIO_MUL, ffps_tokens::DR(kSample, ffps_tokens::kMaskXYZ),
                 {ffps_tokens::R(kSample), ffps_tokens::R(kScratch).Swz(ffps_tokens::kZZZZ)});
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
                      ffps_tokens::IsBumpOp(StageValue(b, i - 1, tstage::COLOROP))))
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
            TokensPut(b, ffps_tokens::InstructionToken(D3DSIO_DCL, 2));
            TokensPut(b, kDclUsageToken);
            TokensPut(b, ffps_tokens::DstToken(ffps_tokens::Dst{D3DSPR_TEXTURE, k, mask}, D3DSPDM_PARTIALPRECISION));
        }
        if (const HAL_SURFACE* t = Stage(b, i).texture) {
            const uint32_t type = (t->KindFlags & SURFACE_KIND_CUBE)     ? kSamplerTypeCube
                                  : (t->KindFlags & SURFACE_KIND_VOLUME) ? kSamplerTypeVolume
                                                                         : kSamplerType2D;
            TokensPut(b, ffps_tokens::InstructionToken(D3DSIO_DCL, 2));
            TokensPut(b, kDclUsageToken | (type << kSamplerTypeShift));
            TokensPut(b, ffps_tokens::DstToken(ffps_tokens::Dst{D3DSPR_SAMPLER, i, ffps_tokens::kMaskAll},
                                               D3DSPDM_PARTIALPRECISION));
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
            TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kTemp), {ffps_tokens::C(kConstSmall).Swz(ffps_tokens::kYYYY)});
        }
    }
    // The stage loop.
    uint32_t previousColourOp = 0, previousAlphaOp = 0;
    bool sampled = false; // r0 already holds this stage's sample (the bump block before it took it)
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t colourOp = StageValue(b, i, tstage::COLOROP);
        if (ffps_tokens::IsBumpOp(colourOp)) {
            if (i + 1 >= n)
                break; // a bump stage as the last stage ends the program's stages
            EmitBumpBlock(b, i, sampled);
            previousColourOp = colourOp;
            previousAlphaOp = StageValue(b, i, tstage::ALPHAOP);
            sampled = true;
            continue;
        }
        if (b.samples[i] && !sampled) {
            EmitSample(b, i, ffps_tokens::kXYZW);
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
        Dcl(at, kDclUsageToken, ffps_tokens::Dst{D3DSPR_INPUT, 0, ffps_tokens::kMaskAll});
    if (b.used & kUsesSpecular)
        Dcl(at, kDclUsageToken, ffps_tokens::Dst{D3DSPR_INPUT, 1, ffps_tokens::kMaskAll});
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

float TokensAsFloat(uint32_t bits) {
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
    ffps_tokens::Src final = b.r1Written ? ffps_tokens::R(kCurrent) : ffps_tokens::V(0);
    if (!b.r1Written)
        b.used |= kUsesDiffuse;
    // 3. The specular colour on chip type 2.
    if (UmdChipTraits(context->chipType).SpecularInPixelProgram && context->renderStates[D3DRS_SPECULARENABLE] != 0 &&
        context->currentPixelShader <= 0) {
        b.used |= kUsesSpecular;
        TokensOp(b, D3DSIO_MOV, ffps_tokens::DR(kCurrent), {final});
        TokensOp(b, D3DSIO_ADD, ffps_tokens::DR(kCurrent, ffps_tokens::kMaskXYZ),
                 {ffps_tokens::R(kCurrent), ffps_tokens::V(1)});
        final = ffps_tokens::R(kCurrent);
    }
    // 4. The output and the end.
    TokensOp(b, D3DSIO_MOV, ffps_tokens::Dst{D3DSPR_COLOROUT, 0, ffps_tokens::kMaskAll}, {final});
    TokensPut(b, D3DPS_END());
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
    } else if (kind < kTokensConstBumpMatrix) {
        ColourToFloats(context->stages[kind - kTokensConstStage].state[tstage::CONSTANT], out);
    } else if (kind < kConstLuminance) {
        const uint32_t* s = context->stages[kind - kTokensConstBumpMatrix].state;
        out[0] = TokensAsFloat(s[tstage::BUMPENVMAT00]);
        out[1] = TokensAsFloat(s[tstage::BUMPENVMAT10]);
        out[2] = TokensAsFloat(s[tstage::BUMPENVMAT01]);
        out[3] = TokensAsFloat(s[tstage::BUMPENVMAT11]);
    } else if (kind < kConstColorKey) {
        const uint32_t* s = context->stages[kind - kConstLuminance].state;
        out[0] = TokensAsFloat(s[tstage::BUMPENVLSCALE]);
        out[1] = TokensAsFloat(s[tstage::BUMPENVLOFFSET]);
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
