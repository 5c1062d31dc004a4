// The cached ps_2_0 fixed-function pixel program of command-stream draws: the texture stages of a device packed
// into key words, up to 512 generated programs in nine most-recently-used lists (one per active stage count),
// the 35 driver constants kept in the device's pixel block and handed to the pixel-constant operation.
//
// The program is generated from the key alone, so a hit is always the program of the current state. It is
// written into the block's 12290-byte token buffer, the body from byte 2048 and the version and input
// declarations right before it; every write is checked and a program that does not fit is refused.
#include <cstring>

#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/ffpipe/ffps_generator.h"
#include "UserModeDX/ffpipe/ffps_token_writer.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/device_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// ---- registers of the program
constexpr uint32_t kCachedCurrent = 0;  // r0: D3DTA_CURRENT once a stage wrote it
constexpr uint32_t kCachedTemp = 1;     // r1: D3DTA_TEMP
constexpr uint32_t kCachedScratch = 2;  // r2: colour-key test, luminance, a moved argument
constexpr uint32_t kCachedScratch2 = 3; // r3: bump offset, a moved argument
constexpr uint32_t kSample0 = 4;        // r4 + i: the sample of stage i
// The register map is packed without gaps: c0, c1 and c2 are single registers, then blocks of
// eight indexed by stage: c3 to c10 stage constants, c11 to c18 bump matrices, c19 to c26
// luminance, c27 to c34 colour keys. A block that grew would run into the next one, and code that
// loads a register and code that reads it must use the same base plus stage.
constexpr uint32_t kCachedConstUnits = 0, kCachedConstSmall = 1, kCachedConstFactor = 2, kCachedConstStage = 3,
                   kCachedConstBumpMatrix = 11, kCachedConstLuminance = 19, kCachedConstColorKey = 27;
constexpr uint32_t kLowRegisters = 11; // c0 to c10 carry the low-register marker
constexpr uint8_t kLowRegisterMarker = 17, kTableMarker = 1;
constexpr uint32_t kConstKindBytes = CONTEXT3D_PS_CONST_KINDS;

// ---- the used-resources word
constexpr uint32_t kCachedUsesUnits = 0x1, kCachedUsesFactor = 0x2, kCachedUsesDiffuse = 0x4, kCachedUsesSpecular = 0x8,
                   kCachedUsesBump = 0x10;
// A bit index, not a mask like the values above: stage i sets bit 8 + i, so stage 2 reading its
// constant sets 0x400.
constexpr uint32_t kCachedUsesStageConstant0 = 8;

// ---- a swizzle only this program uses
constexpr uint32_t kZZZY = 0x6A; // z, z, z, y: (0, 0, 0, 1) of c1

// ---- Direct3D values
constexpr uint32_t kCachedLegacyAlphaOp = 0x7FFFFFFF;
constexpr uint32_t kCachedTtffCountMask = 0xFF, kCachedTtffProjected = 0x100;
constexpr uint32_t kCachedTciGenerationShift = 16;
constexpr uint32_t kCachedTciCameraNormal = 1, kCachedTciCameraPosition = 2, kCachedTciReflection = 3,
                   kCachedTciSphereMap = 4;
constexpr uint32_t kCachedFvfTexSizeShift = 16;
constexpr uint32_t kCachedSamplerType2D = 2;
constexpr uint32_t kCachedDclUsageToken = 0x80000000u;
constexpr uint32_t kCachedSamplerTypeShift = 27;
constexpr uint32_t kCachedTexldProject = 1u << D3DSP_OPCODESPECIFICCONTROL_SHIFT;
constexpr uint32_t kCachedPixelFormatAlpha = 0x1;
constexpr uint32_t kLegacyInterfaceMax = 2; // device interface levels whose textures' alpha enters the key
constexpr uint32_t kAttributeColorKey = 4, kAttributeFormat = 35;
constexpr uint32_t kCreateFlags = 8;

// ---- the packed stage key
constexpr uint32_t kOpMask = 0x1F, kArgMask = 0x3F;
// Bit positions in key word 0: colour operation in bits 0 to 4, ARG1 in 5 to 10, ARG2 in 11 to 16,
// ARG0 in 17 to 22, alpha operation in 23 to 27. PackFixedStageKeysDp2 writes this layout and
// Decode reads it, so the two change together.
constexpr uint32_t kW0ColourArg1 = 5, kW0ColourArg2 = 11, kW0ColourArg0 = 17, kW0AlphaOp = 23;
// Key word 1 starts with alpha ARG1 in bits 0 to 5; ARG2 and ARG0 follow, and the flags and
// texture fields begin at bit 18.
constexpr uint32_t kW1AlphaArg2 = 6, kW1AlphaArg0 = 12;
constexpr uint32_t kW1ResultTemp = 1u << 18, kW1Projected = 1u << 19, kW1CoordShift = 20, kW1ComponentShift = 23;
constexpr uint32_t kW1ColorKey = 1u << 26, kW1NoAlpha = 1u << 27, kW1Bound = 1u << 28;
// The part of word 1 that TextureKeyBits produces. UpdateFixedPixelShaderDp2 compares just these
// bits on a draw; the result-register and projection bits come from stage states and stay outside
// the mask, or the comparison would report a change whenever one of them was set.
constexpr uint32_t kW1TextureBits =
    (7u << kW1CoordShift) | (7u << kW1ComponentShift) | kW1ColorKey | kW1NoAlpha | kW1Bound;
constexpr uint32_t kSamplerKindMask = 0x3; // key word 2: 0 2D, 1 cube, 2 volume
// These words follow the eight stages of four words each, at indices 0 to 31.
constexpr uint32_t kKeySpecular = 32, kKeyStageCount = 33;

// ---- the token buffer
constexpr uint32_t kBufferTokens = FFPS_TOKEN_BUFFER_BYTES / 4;
// The body starts at token 512. The 12290 bytes hold 3072 whole tokens, which leaves room for 2560
// body tokens.
constexpr uint32_t kBodyStart = 2048 / 4;
// One version token plus two declarations of three tokens each. The gap in front of the body must
// hold at least this many.
constexpr uint32_t kCachedHeaderTokens = 7; // version, dcl v0, dcl v1

// One stage as its key describes it.
struct StageKey {
    // The argument index equals the Direct3D argument number, which CachedArgumentsRead relies on
    // when it answers with one bit per argument.
    uint32_t colourOp, colourArgs[3], alphaOp, alphaArgs[3]; // args: ARG0, ARG1, ARG2
    bool toTemp, projected, colorKey, noAlpha, bound;
    uint32_t coord, components, samplerKind;
};

// Unpacks the words PackFixedStageKeysDp2 wrote. Generation works from this result and not from
// the device states, so whatever influences the program has to be part of the key; otherwise two
// states with different programs would share one node.
StageKey Decode(const uint32_t* w) {
    StageKey k{};
    k.colourOp = w[0] & kOpMask;
    k.colourArgs[1] = (w[0] >> kW0ColourArg1) & kArgMask;
    k.colourArgs[2] = (w[0] >> kW0ColourArg2) & kArgMask;
    k.colourArgs[0] = (w[0] >> kW0ColourArg0) & kArgMask;
    k.alphaOp = (w[0] >> kW0AlphaOp) & kOpMask;
    // The legacy operation 0x7FFFFFFF loses its upper bits in the five-bit field and is stored as
    // 31. It is widened again here so that the switches further on can match it.
    if (k.alphaOp == (kCachedLegacyAlphaOp & kOpMask))
        k.alphaOp = kCachedLegacyAlphaOp;
    k.alphaArgs[1] = w[1] & kArgMask;
    k.alphaArgs[2] = (w[1] >> kW1AlphaArg2) & kArgMask;
    k.alphaArgs[0] = (w[1] >> kW1AlphaArg0) & kArgMask;
    k.toTemp = (w[1] & kW1ResultTemp) != 0;
    k.projected = (w[1] & kW1Projected) != 0;
    k.coord = (w[1] >> kW1CoordShift) & 7;
    k.components = (w[1] >> kW1ComponentShift) & 7;
    k.colorKey = (w[1] & kW1ColorKey) != 0;
    k.noAlpha = (w[1] & kW1NoAlpha) != 0;
    k.bound = (w[1] & kW1Bound) != 0;
    k.samplerKind = w[2] & kSamplerKindMask;
    return k;
}

// This operation only selects ARG1 in its own stage. The multiplication by the following sample
// happens in the next stage's combiner, which is why callers test the previous stage.
bool IsPremodulate(uint32_t op) {
    return op == D3DTOP_PREMODULATE_VALUE;
}

// Whether one operation reads the stage's texture; the legacy alpha operation by stage 0's texture alpha.
bool CachedOpReadsTexture(uint32_t op, const uint32_t args[3], bool colour, bool legacyTakesArg1) {
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            return false;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            return ffps_tokens::IsTexture(args[1]);
        case D3DTOP_SELECTARG2_VALUE:
            return ffps_tokens::IsTexture(args[2]);
        case D3DTOP_MULTIPLYADD_VALUE:
        case D3DTOP_LERP_VALUE:
            return ffps_tokens::IsTexture(args[0]) || ffps_tokens::IsTexture(args[1]) ||
                   ffps_tokens::IsTexture(args[2]);
        // These use the sample as a blend weight or as a perturbation, so the texture is needed
        // whatever the arguments name.
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
        case D3DTOP_BUMPENVMAP_VALUE:
        case D3DTOP_BUMPENVMAPLUMINANCE_VALUE:
            return true;
        case kCachedLegacyAlphaOp:
            return !colour && ffps_tokens::IsTexture(legacyTakesArg1 ? args[1] : args[2]);
        default:
            // The alpha pass of a colour-only operation or a dot product emits nothing, so its
            // arguments must not cause a texture to be sampled.
            if ((ffps_tokens::IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && !colour)
                return false;
            return ffps_tokens::IsTexture(args[1]) || ffps_tokens::IsTexture(args[2]);
    }
}

// ---- the build

struct CachedBuild {
    uint32_t* tokens; // the whole token buffer
    uint32_t count;   // body tokens written from kBodyStart
    // Stays set once a token did not fit. Emission carries on without writing, and
    // BuildFixedPixelShaderDp2 tests the flag once at the end, so the emitting functions need no
    // error returns.
    bool overflow;
    // Collects the kCachedUses bits while the body is emitted. The input declarations depend on
    // it, which is why the header can only be made after the body.
    uint32_t used;
    // Zero means that CURRENT is still the diffuse colour, and CurrentSource then answers with v0
    // in place of r0.
    uint32_t currentMask; // components of r0 written
    uint32_t tempMask;    // components of r1 written
    uint32_t stages;
    StageKey key[FF_STAGES_WITH_FIELDS];
    // Whether r(4 + i) has to be loaded for stage i, either for its own operations or because the
    // stage before it premodulates or bumps.
    bool samples[FF_STAGES_WITH_FIELDS];
    bool legacyTakesArg1;
};

// Body tokens go through here, so this one bound protects the end of the buffer. With count at
// 2560 the next token would land at index 3072, and it is dropped.
void CachedPut(CachedBuild& b, uint32_t token) {
    if (kBodyStart + b.count >= kBufferTokens) {
        b.overflow = true;
        return;
    }
    b.tokens[kBodyStart + b.count++] = token;
}

// One instruction with the partial-precision modifier, saturate and a destination shift (1 x2, 2 x4).
void CachedOp(CachedBuild& b, uint32_t opcode, const ffps_tokens::Dst& d,
              std::initializer_list<ffps_tokens::Src> sources, bool sat = false, uint32_t shift = 0,
              uint32_t control = 0) {
    // The length counts the destination and the sources but not the instruction token itself: a
    // multiply with two sources has length 3 and takes four tokens.
    CachedPut(b, ffps_tokens::InstructionToken(opcode, 1 + static_cast<uint32_t>(sources.size()), control));
    CachedPut(b, ffps_tokens::DstToken(d, D3DSPDM_PARTIALPRECISION | (sat ? D3DSPDM_SATURATE : 0) |
                                              (shift << D3DSP_DSTSHIFT_SHIFT)));
    for (const ffps_tokens::Src& s : sources)
        CachedPut(b, SrcToken(s));
    // The write masks are updated after the sources are out, so an instruction that reads CURRENT
    // and writes r0 was still given the earlier source. Emitting a write to r0 or r1 by another
    // route would leave these masks wrong and change what later reads of CURRENT and TEMP return.
    if (d.type == D3DSPR_TEMP && d.num == kCachedCurrent)
        b.currentMask |= d.mask;
    if (d.type == D3DSPR_TEMP && d.num == kCachedTemp)
        b.tempMask |= d.mask;
}

// Declarations bypass CachedOp because their second token is a usage word, not a destination, and
// because they write no register the masks follow.
void CachedDcl(CachedBuild& b, uint32_t usage, const ffps_tokens::Dst& d) {
    CachedPut(b, ffps_tokens::InstructionToken(D3DSIO_DCL, 2));
    CachedPut(b, usage);
    CachedPut(b, ffps_tokens::DstToken(d, D3DSPDM_PARTIALPRECISION));
}

ffps_tokens::Src CurrentSource(CachedBuild& b) {
    // Any written component makes r0 count as CURRENT as a whole. That is why EmitStageCombinerDp2
    // fills the remaining components of r0 before the next stage starts.
    if (b.currentMask != 0)
        return ffps_tokens::R(kCachedCurrent);
    b.used |= kCachedUsesDiffuse;
    return ffps_tokens::V(0);
}

// Resolves an argument to a register and records what it uses. The TEMP case may emit an
// instruction of its own, so call this before emitting the instruction that takes the source,
// never between that instruction's tokens.
ffps_tokens::Src CachedSource(CachedBuild& b, uint32_t arg, uint32_t stage) {
    switch (arg & D3DTA_SELECT_MASK) {
        case D3DTA_CURRENT_VALUE:
            return CurrentSource(b);
        case D3DTA_TEXTURE_VALUE:
            return ffps_tokens::R(kSample0 + stage);
        case D3DTA_TFACTOR_VALUE:
            b.used |= kCachedUsesFactor;
            return ffps_tokens::C(kCachedConstFactor);
        case D3DTA_SPECULAR_VALUE:
            b.used |= kCachedUsesSpecular;
            return ffps_tokens::V(1);
        case D3DTA_TEMP_VALUE:
            // TEMP read before any stage wrote it starts at zero (the components no stage wrote).
            if (b.tempMask != ffps_tokens::kMaskAll) {
                // The fill goes through CachedOp, which adds the missing components to tempMask,
                // so a later TEMP read finds the mask full and emits no second fill. If a stage
                // wrote r1.xyz, only r1.w is filled here.
                b.used |= kCachedUsesUnits;
                CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kCachedTemp, ffps_tokens::kMaskAll & ~b.tempMask),
                         {ffps_tokens::C(kCachedConstSmall).Swz(ffps_tokens::kZZZZ)});
            }
            return ffps_tokens::R(kCachedTemp);
        case D3DTA_CONSTANT_VALUE:
            // The stage constant has one register per stage, so both the bit and the register
            // follow the stage that reads it.
            b.used |= 1u << (kCachedUsesStageConstant0 + stage);
            return ffps_tokens::C(kCachedConstStage + stage);
        default:
            // The diffuse argument and any selector without a case above end here.
            b.used |= kCachedUsesDiffuse;
            return ffps_tokens::V(0);
    }
}

// Colour writes xyz and Alpha writes w, each with its own operation and arguments. Combined writes
// all four components with one instruction when both halves are the same.
enum class CachedPass { Colour, Alpha, Combined };

// An argument as a source: COMPLEMENT as the 1-x modifier, ALPHAREPLICATE as the wwww swizzle (colour pass).
ffps_tokens::Src Argument(CachedBuild& b, uint32_t arg, uint32_t stage, CachedPass pass) {
    ffps_tokens::Src src = CachedSource(b, arg, stage);
    if (arg & D3DTA_COMPLEMENT_BIT)
        src.mod = D3DSPSM_COMP;
    // In the alpha pass the destination is w alone and the source already supplies its own w, so
    // the replicate flag would change nothing there. In a combined pass wwww gives colour the
    // alpha and leaves alpha as it is.
    if ((arg & D3DTA_ALPHAREPLICATE_BIT) && pass != CachedPass::Alpha)
        src.swizzle = ffps_tokens::kWWWW;
    return src;
}

// A source that must take another modifier is first moved into a scratch register with the one it has.
ffps_tokens::Src CachedPlain(CachedBuild& b, const ffps_tokens::Src& s, uint32_t scratch) {
    // A source token has a single modifier field. For ADDSIGNED with a complemented diffuse ARG1
    // this emits mov r2, 1 - v0, and the bias then applies to r2; setting it on v0 directly would
    // replace the complement.
    if (s.mod == 0)
        return s;
    CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(scratch), {s});
    return ffps_tokens::R(scratch);
}

// Returns a bit mask with bit k standing for ARGk: 2 is ARG1, 4 is ARG2, 6 both of them and 7 all
// three. Reporting an argument that is not used could add a needless TEMP fill or mark an input as
// used.
uint32_t CachedArgumentsRead(const CachedBuild& b, uint32_t op) {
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
        case kCachedLegacyAlphaOp:
            return b.legacyTakesArg1 ? 2 : 4;
        default:
            return 6;
    }
}

// One pass of a stage's operation into d; false when the pass writes nothing.
bool CachedEmitOperation(CachedBuild& b, uint32_t stage, uint32_t op, const uint32_t args[3], const ffps_tokens::Dst& d,
                         CachedPass pass) {
    // Operations that write nothing in this pass prepare no argument either.
    const bool silent =
        (op == D3DTOP_DISABLE_VALUE && pass == CachedPass::Colour) ||
        ((ffps_tokens::IsColourOnlyOp(op) || op == D3DTOP_DOTPRODUCT3_VALUE) && pass == CachedPass::Alpha) ||
        (op == kCachedLegacyAlphaOp && pass == CachedPass::Colour);
    if (silent)
        return false;
    const uint32_t read = CachedArgumentsRead(b, op);
    // Slots the operation does not read keep this placeholder. The two operations that call
    // allTemps read all three arguments, so a placeholder does not affect that test.
    ffps_tokens::Src a[3] = {ffps_tokens::R(0), ffps_tokens::R(0), ffps_tokens::R(0)};
    for (uint32_t k = 0; k < 3; ++k)
        if (read & (1u << k))
            a[k] = Argument(b, args[k], stage, pass);
    const ffps_tokens::Src sample = ffps_tokens::R(kSample0 + stage);
    auto allTemps = [&] { return a[0].type == D3DSPR_TEMP && a[1].type == D3DSPR_TEMP && a[2].type == D3DSPR_TEMP; };
    switch (op) {
        case D3DTOP_DISABLE_VALUE:
            // Alpha as the diffuse colour has it.
            b.used |= kCachedUsesDiffuse;
            // In a combined pass d covers all four components, so the mask is narrowed to w here;
            // a disabled operation must leave red, green and blue alone.
            CachedOp(b, D3DSIO_MOV, ffps_tokens::Dst{d.type, d.num, ffps_tokens::kMaskW}, {ffps_tokens::V(0)});
            break;
        case D3DTOP_SELECTARG1_VALUE:
        case D3DTOP_PREMODULATE_VALUE:
            // A premodulate is a plain select at this point; the next stage's combiner multiplies
            // the result by its own sample.
            CachedOp(b, D3DSIO_MOV, d, {a[1]});
            break;
        case D3DTOP_SELECTARG2_VALUE:
            CachedOp(b, D3DSIO_MOV, d, {a[2]});
            break;
        case D3DTOP_MODULATE_VALUE:
            CachedOp(b, D3DSIO_MUL, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_MODULATE2X_VALUE:
            CachedOp(b, D3DSIO_MUL, d, {a[1], a[2]}, true, 1);
            break;
        case D3DTOP_MODULATE4X_VALUE:
            CachedOp(b, D3DSIO_MUL, d, {a[1], a[2]}, true, 2);
            break;
        case D3DTOP_ADD_VALUE:
            CachedOp(b, D3DSIO_ADD, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSIGNED_VALUE:
            // The bias modifier subtracts 0.5, giving ARG1 + ARG2 - 0.5: 0.75 and 0.5 yield 0.75.
            // CachedPlain runs while the source list is being built, so its move lands in the body
            // ahead of this add.
            CachedOp(b, D3DSIO_ADD, d, {CachedPlain(b, a[1], kCachedScratch).Mod(D3DSPSM_BIAS), a[2]}, true);
            break;
        case D3DTOP_ADDSIGNED2X_VALUE:
            CachedOp(b, D3DSIO_ADD, d, {CachedPlain(b, a[1], kCachedScratch).Mod(D3DSPSM_BIAS), a[2]}, true, 1);
            break;
        case D3DTOP_SUBTRACT_VALUE:
            CachedOp(b, D3DSIO_SUB, d, {a[1], a[2]}, true);
            break;
        case D3DTOP_ADDSMOOTH_VALUE: {
            const ffps_tokens::Src a1 = CachedPlain(b, a[1], kCachedScratch);
            // Computes (1 - a1) * a2 + a1, which equals a1 + a2 - a1 * a2: 0.5 and 0.5 give 0.75.
            // ARG1 is used both complemented and as it is, so any modifier it came with must first
            // be resolved into r2.
            CachedOp(b, D3DSIO_MAD, d, {a1.Mod(D3DSPSM_COMP), a[2], a1}, true);
            break;
        }
        case D3DTOP_BLENDDIFFUSEALPHA_VALUE:
            b.used |= kCachedUsesDiffuse;
            // LRP weights its second source by the first and its third by one minus the first, so
            // a diffuse alpha of 1 returns ARG1 and an alpha of 0 returns ARG2.
            CachedOp(b, D3DSIO_LRP, d, {ffps_tokens::V(0).Swz(ffps_tokens::kWWWW), a[1], a[2]}, true);
            break;
        case D3DTOP_BLENDTEXTUREALPHA_VALUE:
            CachedOp(b, D3DSIO_LRP, d, {sample.Swz(ffps_tokens::kWWWW), a[1], a[2]}, true);
            break;
        case D3DTOP_BLENDFACTORALPHA_VALUE:
            b.used |= kCachedUsesFactor;
            CachedOp(b, D3DSIO_LRP, d, {ffps_tokens::C(kCachedConstFactor).Swz(ffps_tokens::kWWWW), a[1], a[2]}, true);
            break;
        case D3DTOP_BLENDCURRENTALPHA_VALUE:
            // Until a stage has written r0 the weight is the diffuse alpha, because CurrentSource
            // then returns v0.
            CachedOp(b, D3DSIO_LRP, d, {CurrentSource(b).Swz(ffps_tokens::kWWWW), a[1], a[2]}, true);
            break;
        case D3DTOP_BLENDTEXTUREALPHAPM_VALUE:
            // ARG1 is taken as already multiplied by its alpha, so only ARG2 is scaled: ARG1 +
            // ARG2 * (1 - sample alpha).
            CachedOp(b, D3DSIO_MAD, d, {sample.Swz(ffps_tokens::kWWWW).Mod(D3DSPSM_COMP), a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATEALPHA_ADDCOLOR_VALUE:
            CachedOp(b, D3DSIO_MAD, d, {a[1].Swz(ffps_tokens::kWWWW), a[2], a[1]}, true);
            break;
        case D3DTOP_MODULATECOLOR_ADDALPHA_VALUE:
            CachedOp(b, D3DSIO_MAD, d, {a[1], a[2], a[1].Swz(ffps_tokens::kWWWW)}, true);
            break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR_VALUE: {
            const ffps_tokens::Src a1 = CachedPlain(b, a[1], kCachedScratch);
            // ARG1 + ARG2 * (1 - ARG1 alpha). The same argument is needed with and without the
            // complement, hence the resolved copy.
            CachedOp(b, D3DSIO_MAD, d, {a1.Swz(ffps_tokens::kWWWW).Mod(D3DSPSM_COMP), a[2], a1}, true);
            break;
        }
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA_VALUE: {
            const ffps_tokens::Src a1 = CachedPlain(b, a[1], kCachedScratch);
            CachedOp(b, D3DSIO_MAD, d, {a1.Mod(D3DSPSM_COMP), a[2], a1.Swz(ffps_tokens::kWWWW)}, true);
            break;
        }
        case D3DTOP_DOTPRODUCT3_VALUE: {
            // Both arguments take the sign modifier, so each may need a scratch register of its
            // own; sharing r2 would overwrite the first with the second.
            const ffps_tokens::Src a1 = CachedPlain(b, a[1], kCachedScratch);
            const ffps_tokens::Src a2 = CachedPlain(b, a[2], kCachedScratch2);
            // The modifier maps 0..1 to -1..1. With both arguments (1, 0.5, 0.5) the vectors
            // become (1, 0, 0) and the result is 1. It goes to all four components, alpha
            // included, and for that reason the caller runs no alpha pass after it.
            CachedOp(b, D3DSIO_DP3, ffps_tokens::Dst{d.type, d.num, ffps_tokens::kMaskAll},
                     {a1.Mod(D3DSPSM_SIGN), a2.Mod(D3DSPSM_SIGN)}, true);
            break;
        }
        case D3DTOP_MULTIPLYADD_VALUE:
            // With three temporary sources the multiply-add is split in two through r2. No
            // argument can live in r2, since Argument returns r0, r1, a sample register, an input
            // or a constant.
            if (allTemps()) {
                CachedOp(b, D3DSIO_MUL, ffps_tokens::DR(kCachedScratch, d.mask), {a[1], a[2]});
                CachedOp(b, D3DSIO_ADD, d, {ffps_tokens::R(kCachedScratch), a[0]}, true);
            } else {
                CachedOp(b, D3DSIO_MAD, d, {a[1], a[2], a[0]}, true);
            }
            break;
        case D3DTOP_LERP_VALUE:
            if (allTemps()) {
                // The split form is (ARG1 - ARG2) * ARG0 + ARG2, saturated only in the last step.
                // With 0.2, 0.8 and weight 0.5 the intermediate values are -0.6 and -0.3 and the
                // result is 0.5; saturating earlier would turn them into 0 and give 0.8.
                CachedOp(b, D3DSIO_SUB, ffps_tokens::DR(kCachedScratch, d.mask), {a[1], a[2]});
                CachedOp(b, D3DSIO_MUL, ffps_tokens::DR(kCachedScratch, d.mask),
                         {ffps_tokens::R(kCachedScratch), a[0]});
                CachedOp(b, D3DSIO_ADD, d, {ffps_tokens::R(kCachedScratch), a[2]}, true);
            } else {
                CachedOp(b, D3DSIO_LRP, d, {a[0], a[1], a[2]}, true);
            }
            break;
        case kCachedLegacyAlphaOp:
            CachedOp(b, D3DSIO_MOV, ffps_tokens::Dst{d.type, d.num, ffps_tokens::kMaskW},
                     {b.legacyTakesArg1 ? a[1] : a[2]});
            break;
        // An operation without a case writes nothing. Its arguments were resolved before the
        // switch, so a TEMP fill may already be in the body.
        default:
            return false;
    }
    return true;
}

// Emits one non-bump stage: first the multiplication owed to a premodulating predecessor, then the
// stage's own operation, then the components of r0 still missing. The multiplication has to come
// first because the stage's arguments may read CURRENT and must see the product.
void EmitStageCombinerDp2(CachedBuild& b, uint32_t i, uint32_t previousColourOp, uint32_t previousAlphaOp) {
    const StageKey& k = b.key[i];
    // 1. The stage after a premodulating one multiplies CURRENT by its own sample.
    const bool premodColour = IsPremodulate(previousColourOp), premodAlpha = IsPremodulate(previousAlphaOp);
    if (premodColour || premodAlpha) {
        // Colour and alpha premodulate independently, so the product covers only the half whose
        // operation asked for it.
        const uint32_t mask = premodColour && premodAlpha ? ffps_tokens::kMaskAll
                              : premodColour              ? ffps_tokens::kMaskXYZ
                                                          : ffps_tokens::kMaskW;
        // Taken before the multiply, which itself marks r0 as written. If stage 0 premodulated
        // only colour into TEMP, r0 is still unwritten: the multiply gives r0.xyz = v0 * sample
        // and the move below supplies r0.w from v0.
        const bool currentBefore = b.currentMask != 0;
        const ffps_tokens::Src current = CurrentSource(b);
        CachedOp(b, D3DSIO_MUL, ffps_tokens::DR(kCachedCurrent, mask), {current, ffps_tokens::R(kSample0 + i)});
        if (!currentBefore && mask != ffps_tokens::kMaskAll) {
            b.used |= kCachedUsesDiffuse;
            CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kCachedCurrent, ffps_tokens::kMaskAll & ~mask),
                     {ffps_tokens::V(0)});
        }
    }
    // 2. The destination.
    const uint32_t dest = k.toTemp ? kCachedTemp : kCachedCurrent;
    // Read again because the premodulate step may have written r0 since. The fill at the end
    // applies only when this stage's own operation was the first to write it.
    const bool currentBefore = b.currentMask != 0;
    // 3. One combined pass when colour and alpha agree, except for the colour-only operations.
    const bool combined = k.colourOp == k.alphaOp && std::memcmp(k.colourArgs, k.alphaArgs, sizeof k.colourArgs) == 0 &&
                          !ffps_tokens::IsColourOnlyOp(k.colourOp);
    // The comparison covers all three arguments, even ones the operation ignores. A difference in
    // an unused argument merely costs a second instruction and does not change the result.
    if (combined) {
        CachedEmitOperation(b, i, k.colourOp, k.colourArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskAll),
                            CachedPass::Combined);
    } else {
        CachedEmitOperation(b, i, k.colourOp, k.colourArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskXYZ),
                            CachedPass::Colour);
        // The dot product has already written alpha, and an alpha pass here would overwrite it.
        if (k.colourOp != D3DTOP_DOTPRODUCT3_VALUE)
            CachedEmitOperation(b, i, k.alphaOp, k.alphaArgs, ffps_tokens::DR(dest, ffps_tokens::kMaskW),
                                CachedPass::Alpha);
    }
    // A stage that wrote only part of r0 before anything else did: the rest is CURRENT as it was, the diffuse
    // colour, so that no later read meets an unwritten component.
    if (dest == kCachedCurrent && !currentBefore && b.currentMask != 0 && b.currentMask != ffps_tokens::kMaskAll) {
        // Example: stage 0 selects the texture for colour and has a dot product as alpha
        // operation. The alpha pass is silent, the mask is xyz, and this moves v0.w into r0.w.
        const uint32_t missing = ffps_tokens::kMaskAll & ~b.currentMask;
        b.used |= kCachedUsesDiffuse;
        CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kCachedCurrent, missing), {ffps_tokens::V(0)});
    }
}

uint32_t CachedComponentMask(uint32_t components) {
    // 1, 2, 3 and 4 components give the masks 1, 3, 7 and 15. Any other count, such as 0, takes
    // the full mask.
    return components >= 1 && components <= 4 ? (1u << components) - 1 : ffps_tokens::kMaskAll;
}

// The sample of a stage into r(4 + stage): texld (texldp when projected), or (0, 0, 0, 1) without a texture.
void CachedEmitSample(CachedBuild& b, uint32_t stage, uint32_t coordSwizzle) {
    const StageKey& k = b.key[stage];
    if (!k.bound) {
        b.used |= kCachedUsesUnits;
        CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kSample0 + stage), {ffps_tokens::C(kCachedConstSmall).Swz(kZZZY)});
        return;
    }
    // The coordinate register is the one the key names for the stage, while the sampler and the
    // result register follow the stage number, so several stages can sample different textures at
    // one coordinate set.
    CachedOp(b, D3DSIO_TEX, ffps_tokens::DR(kSample0 + stage),
             {ffps_tokens::T(k.coord).Swz(coordSwizzle), ffps_tokens::S(stage)}, false, 0,
             k.projected ? kCachedTexldProject : 0);
}

// A pixel whose red, green and blue differences from the stage's key sum to less than 1/512 is discarded.
void CachedEmitColorKeyTest(CachedBuild& b, uint32_t i) {
    b.used |= kCachedUsesUnits;
    CachedOp(b, D3DSIO_SUB, ffps_tokens::DR(kCachedScratch, ffps_tokens::kMaskXYZ),
             {ffps_tokens::R(kSample0 + i), ffps_tokens::C(kCachedConstColorKey + i)});
    // Without the absolute value, differences of opposite sign would cancel: +0.25 in red and
    // -0.25 in green would count as a match.
    CachedOp(b, D3DSIO_ABS, ffps_tokens::DR(kCachedScratch, ffps_tokens::kMaskXYZ), {ffps_tokens::R(kCachedScratch)});
    // A dot product with one replicated constant adds the three differences and writes the sum to
    // every component, so the components tested below agree.
    CachedOp(b, D3DSIO_DP3, ffps_tokens::DR(kCachedScratch),
             {ffps_tokens::R(kCachedScratch), ffps_tokens::C(kCachedConstUnits).Swz(ffps_tokens::kYYYY)}, true);
    CachedOp(b, D3DSIO_SUB, ffps_tokens::DR(kCachedScratch, ffps_tokens::kMaskXYZ),
             {ffps_tokens::R(kCachedScratch), ffps_tokens::C(kCachedConstSmall).Swz(ffps_tokens::kXXXX)});
    // texkill discards the pixel when a tested component is negative, hence the threshold was
    // subtracted first: a sum below it goes negative, a sum equal to it survives.
    CachedPut(b, ffps_tokens::InstructionToken(D3DSIO_TEXKILL, 1));
    CachedPut(b, ffps_tokens::DstToken(ffps_tokens::DR(kCachedScratch), D3DSPDM_PARTIALPRECISION));
}

// Stage i's perturbation moves stage j = i + 1's coordinates; stage j is sampled there.
void CachedEmitBumpBlock(CachedBuild& b, uint32_t i, bool sampled) {
    // The caller guarantees that i + 1 is an active stage; without that the next key would not
    // describe a stage of this program.
    const uint32_t j = i + 1;
    const StageKey& ki = b.key[i];
    const StageKey& kj = b.key[j];
    b.used |= kCachedUsesBump;
    // In a chain of bump stages the preceding block has already put this stage's perturbed sample
    // into r(4 + i). Sampling again here would replace it with an unperturbed one.
    if (!sampled) {
        // A projected lookup divides by w, so the swizzle brings the divisor there: with three
        // components, xyzz puts z into w. Counts above 4 use the last entry.
        static constexpr uint32_t kDivisorSwizzle[5] = {ffps_tokens::kXYZW, ffps_tokens::kXYZY, ffps_tokens::kXYZY,
                                                        ffps_tokens::kXYZZ, ffps_tokens::kXYZW};
        CachedEmitSample(b, i,
                         ki.projected ? kDivisorSwizzle[ki.components <= 4 ? ki.components : 4] : ffps_tokens::kXYZW);
    }
    // The next stage's coordinates, divided first when projected.
    ffps_tokens::Src coords = ffps_tokens::T(kj.coord);
    // The offset has to be added to the divided coordinates, and the lookup below is an
    // unprojected one. So the division is done by hand: with three components, r2.w = 1 / t.z and
    // then r2 = t * r2.w.
    if (kj.projected) {
        static constexpr uint32_t kDivisor[5] = {ffps_tokens::kWWWW, ffps_tokens::kXXXX, ffps_tokens::kYYYY,
                                                 ffps_tokens::kZZZZ, ffps_tokens::kWWWW};
        CachedOp(b, D3DSIO_RCP, ffps_tokens::DR(kCachedScratch, ffps_tokens::kMaskW),
                 {coords.Swz(kDivisor[kj.components <= 4 ? kj.components : 4])});
        CachedOp(b, D3DSIO_MUL, ffps_tokens::DR(kCachedScratch),
                 {coords, ffps_tokens::R(kCachedScratch).Swz(ffps_tokens::kWWWW)});
        coords = ffps_tokens::R(kCachedScratch);
    }
    const ffps_tokens::Src perturbation = ffps_tokens::R(kSample0 + i);
    const ffps_tokens::Src matrix = ffps_tokens::C(kCachedConstBumpMatrix + i);
    const ffps_tokens::Src luminance = ffps_tokens::C(kCachedConstLuminance + i);
    // The matrix register holds (M00, M10, M01, M11), so xy serves the first coordinate and zw the
    // second. With (0.1, 0, 0, 0.1), a perturbation of (0.5, -0.2) and coordinates (0.3, 0.3), the
    // lookup moves to (0.35, 0.28).
    CachedOp(b, D3DSIO_DP2ADD, ffps_tokens::DR(kCachedScratch2, ffps_tokens::kMaskX),
             {perturbation, matrix, coords.Swz(ffps_tokens::kXXXX)});
    CachedOp(b, D3DSIO_DP2ADD, ffps_tokens::DR(kCachedScratch2, ffps_tokens::kMaskY),
             {perturbation, matrix.Swz(ffps_tokens::kZWZW), coords.Swz(ffps_tokens::kYYYY)});
    // The remaining coordinates pass through unperturbed, so a cube or volume texture in the next
    // stage still gets its third one.
    CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kCachedScratch2, ffps_tokens::kMaskZ | ffps_tokens::kMaskW), {coords});
    const bool luminanceVariant = ki.colourOp == D3DTOP_BUMPENVMAPLUMINANCE_VALUE;
    // This writes r2.z, and for a projected stage r2 is also where the coordinates are. It must
    // stay after the three instructions that read them. The result is perturbation z * scale +
    // offset, clamped to 0..1.
    if (luminanceVariant)
        CachedOp(b, D3DSIO_MAD, ffps_tokens::DR(kCachedScratch, ffps_tokens::kMaskZ),
                 {perturbation.Swz(ffps_tokens::kZZZZ), luminance.Swz(ffps_tokens::kXXXX),
                  luminance.Swz(ffps_tokens::kYYYY)},
                 true);
    if (kj.bound) {
        CachedOp(b, D3DSIO_TEX, ffps_tokens::DR(kSample0 + j), {ffps_tokens::R(kCachedScratch2), ffps_tokens::S(j)});
    } else {
        b.used |= kCachedUsesUnits;
        CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kSample0 + j), {ffps_tokens::C(kCachedConstSmall).Swz(kZZZY)});
    }
    // Luminance scales red, green and blue of the next stage's sample and leaves its alpha alone.
    if (luminanceVariant)
        CachedOp(b, D3DSIO_MUL, ffps_tokens::DR(kSample0 + j, ffps_tokens::kMaskXYZ),
                 {ffps_tokens::R(kSample0 + j), ffps_tokens::R(kCachedScratch).Swz(ffps_tokens::kZZZZ)});
}

void EmitFixedStagesDp2(CachedBuild& b) {
    // Declarations come first because a pixel shader must declare its coordinates and samplers
    // before instructions use them. The loop below then emits the stages in order and hands each
    // one the operations of its predecessor.
    const uint32_t n = b.stages;
    // 1-2. dcl t<k> once per coordinate register, dcl s<i> for bound textures of sampling stages.
    uint32_t declared = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!b.samples[i])
            continue;
        const StageKey& k = b.key[i];
        // A coordinate register shared by several stages gets one declaration with the union of
        // their components. If stages 0 and 2 both sample through t0 with two and three
        // components, the mask is 3 | 7 = 7. Scanning from i is enough, since an earlier sampling
        // stage would already have declared the register.
        if ((declared & (1u << k.coord)) == 0) {
            declared |= 1u << k.coord;
            uint32_t mask = 0;
            for (uint32_t m = i; m < n; ++m)
                if (b.samples[m] && b.key[m].coord == k.coord)
                    mask |= CachedComponentMask(b.key[m].components);
            CachedDcl(b, kCachedDclUsageToken, ffps_tokens::Dst{D3DSPR_TEXTURE, k.coord, mask});
        }
        // Kinds 0, 1 and 2 become sampler types 2, 3 and 4, that is 2D, cube and volume. An
        // unbound stage has no sampler to declare, as its sample is a constant.
        if (k.bound)
            CachedDcl(b, kCachedDclUsageToken | ((kCachedSamplerType2D + k.samplerKind) << kCachedSamplerTypeShift),
                      ffps_tokens::Dst{D3DSPR_SAMPLER, i, ffps_tokens::kMaskAll});
    }
    // 3. The stage loop.
    uint32_t previousColourOp = 0, previousAlphaOp = 0;
    // Tells stage i that the bump block of stage i - 1 has already filled its sample register.
    bool sampled = false;
    for (uint32_t i = 0; i < n; ++i) {
        const StageKey& k = b.key[i];
        if (ffps_tokens::IsBumpOp(k.colourOp)) {
            // A bump operation in the last active stage has no following stage to perturb, so it
            // contributes nothing and the loop ends.
            if (i + 1 >= n)
                break;
            CachedEmitBumpBlock(b, i, sampled);
            previousColourOp = k.colourOp;
            previousAlphaOp = k.alphaOp;
            // A bump stage skips the combiner and leaves r0 as it was; its whole effect is the
            // sample it prepared for the next stage.
            sampled = true;
            continue;
        }
        if (b.samples[i] && !sampled) {
            CachedEmitSample(b, i, ffps_tokens::kXYZW);
            if (k.colorKey && k.bound)
                CachedEmitColorKeyTest(b, i);
        }
        // The mark is good for one stage. Left set, it would make the stage after this one skip
        // its own sample.
        sampled = false;
        EmitStageCombinerDp2(b, i, previousColourOp, previousAlphaOp);
        previousColourOp = k.colourOp;
        previousAlphaOp = k.alphaOp;
    }
}

// ---- the cache

CONTEXT_3D* CachedContextOf(LH_DEVICE* device) {
    if (device == nullptr)
        return nullptr;
    // The device's own context takes precedence and the one of its Hal is the fallback. Callers
    // must be ready for null.
    if (device->Current3D != nullptr)
        return device->Current3D;
    return device->Hal != nullptr ? device->Hal->Current3D : nullptr;
}

// The work buffer is used as an array of nodes, and lists, links and the failed chain store 16-bit
// indices into it instead of pointers.
FFPS_PROGRAM_NODE* CachedPool(FFPS_STATE* s) {
    return reinterpret_cast<FFPS_PROGRAM_NODE*>(s->WorkBuffer);
}
uint16_t IndexOf(FFPS_STATE* s, const FFPS_PROGRAM_NODE* node) {
    return static_cast<uint16_t>(node - CachedPool(s));
}
// The active stage count is the list number. KeyMatches leaves the count out because nodes with
// another count are in another list.
uint32_t CachedListOf(const FFPS_STATE* s) {
    return s->ActiveStageCount < FFPS_PROGRAM_LISTS ? s->ActiveStageCount : FFPS_PROGRAM_LISTS - 1;
}

// The list is circular and doubly linked. The caller must pass the list that really holds the
// node, because only that head is corrected when the node was first in it.
void CachedUnlink(FFPS_STATE* s, uint16_t& list, FFPS_PROGRAM_NODE* node) {
    FFPS_PROGRAM_NODE* pool = CachedPool(s);
    const uint16_t at = IndexOf(s, node);
    // A node that follows itself is the last one, so the list becomes empty; the general path
    // would leave the head pointing at a removed node.
    if (node->Next == at) {
        list = FFPS_NO_NODE;
    } else {
        pool[node->Previous].Next = node->Next;
        pool[node->Next].Previous = node->Previous;
        if (list == at)
            list = node->Next;
    }
    node->Next = node->Previous = at;
}

void CachedInsertHead(FFPS_STATE* s, uint16_t& list, FFPS_PROGRAM_NODE* node) {
    FFPS_PROGRAM_NODE* pool = CachedPool(s);
    const uint16_t at = IndexOf(s, node);
    if (list == FFPS_NO_NODE) {
        node->Next = node->Previous = at;
    } else {
        // The new node goes between the tail and the old head. With A at the head and B behind it,
        // inserting C makes B.Next and A.Previous point to C. The head's Previous is therefore the
        // least recently used node, which the eviction depends on.
        FFPS_PROGRAM_NODE& head = pool[list];
        node->Next = list;
        node->Previous = head.Previous;
        pool[head.Previous].Next = at;
        head.Previous = at;
    }
    list = at;
}

// The key words of the current state in node order.
void CurrentKey(const FFPS_STATE* s, uint32_t* key) {
    // Clears the words that are not filled below, so a reused node carries nothing over from its
    // former key.
    std::memset(key, 0, FFPS_NODE_KEY_WORDS * sizeof(uint32_t));
    std::memcpy(key, s->StageKeys, sizeof s->StageKeys);
    key[kKeySpecular] = s->SpecularKey;
    key[kKeyStageCount] = s->ActiveStageCount;
}

bool KeyMatches(const FFPS_STATE* s, const FFPS_PROGRAM_NODE* node) {
    // Only the active stages are compared: with two stages, eight words. Leftover words of higher
    // stages do not influence the program and must not cause a miss.
    const uint32_t words = FFPS_STAGE_KEY_WORDS * (s->ActiveStageCount < 8 ? s->ActiveStageCount : 8);
    return std::memcmp(node->Key, s->StageKeys, words * sizeof(uint32_t)) == 0 &&
           node->Key[kKeySpecular] == s->SpecularKey;
}

// The coordinate component count of stage i (Part of the key): the transform count, the generated kind, or the
// size of the set the routing names.
uint32_t StageComponents(const FFPS_STATE* s, const CONTEXT3D_STAGE& stage, uint32_t i) {
    // A count in the transform flags wins over generated coordinates, and those win over the size
    // in the vertex format.
    const uint32_t count = stage.state[tstage::TEXTURETRANSFORMFLAGS] & kCachedTtffCountMask;
    if (count >= 1 && count <= 4)
        return count;
    const uint32_t generation = stage.state[tstage::TEXCOORDINDEX] >> kCachedTciGenerationShift;
    if (generation == kCachedTciCameraNormal || generation == kCachedTciCameraPosition ||
        generation == kCachedTciReflection)
        return 3;
    if (generation == kCachedTciSphereMap)
        return 2;
    // The vertex format codes the set size in two bits as 0 for two components, 1 for three, 2 for
    // four and 3 for one. The code of set 1 is in bits 18 and 19.
    static constexpr uint32_t kSizeCodeComponents[4] = {2, 3, 4, 1};
    // The routing word has four bits per stage, the lower three of which name the coordinate set.
    const uint32_t set = (s->TexcoordRouting >> (4 * i)) & 7;
    return kSizeCodeComponents[(s->FvfWords[0] >> (kCachedFvfTexSizeShift + 2 * set)) & 3];
}

bool CachedTextureHasAlpha(const HAL_SURFACE* t) {
    if (t->PixelFormat.Flags & kCachedPixelFormatAlpha)
        return true;
    // The compressed formats are recognised by their four-character code and count as having alpha
    // whatever the format flags say. The first character is in the lowest byte.
    for (char n : {'1', '2', '3', '4', '5'}) {
        const uint32_t fourcc = 'D' | ('X' << 8) | ('T' << 16) | (static_cast<uint32_t>(n) << 24);
        if (t->PixelFormat.FourCC == fourcc)
            return true;
    }
    return false;
}

uint32_t SamplerKind(const HAL_SURFACE* t) {
    if (t == nullptr)
        return 0;
    // The cube flag is tested first, so it decides if both are set.
    return (t->KindFlags & SURFACE_KIND_CUBE) ? 1 : (t->KindFlags & SURFACE_KIND_VOLUME) ? 2 : 0;
}

// Whether stage i samples its own texture (its operations read it, or the stage before premodulates or bumps).
bool StageSamples(const CONTEXT_3D* c, uint32_t i) {
    // Works from the raw stage states, before any key exists. BuildFixedPixelShaderDp2 repeats the
    // decision from the decoded key, so a new operation that reads the texture must be handled in
    // CachedOpReadsTexture, which both use.
    auto reads = [&](uint32_t n) {
        const uint32_t* w = c->stages[n].state;
        const uint32_t colourArgs[3] = {w[tstage::COLORARG0], w[tstage::COLORARG1], w[tstage::COLORARG2]};
        const uint32_t alphaArgs[3] = {w[tstage::ALPHAARG0], w[tstage::ALPHAARG1], w[tstage::ALPHAARG2]};
        const HAL_SURFACE* t0 = c->stages[0].texture;
        const bool legacyArg1 = t0 == nullptr || CachedTextureHasAlpha(t0);
        return CachedOpReadsTexture(w[tstage::COLOROP], colourArgs, true, legacyArg1) ||
               CachedOpReadsTexture(w[tstage::ALPHAOP], alphaArgs, false, legacyArg1);
    };
    if (reads(i))
        return true;
    if (i == 0)
        return false;
    const uint32_t* p = c->stages[i - 1].state;
    return IsPremodulate(p[tstage::COLOROP]) || IsPremodulate(p[tstage::ALPHAOP]) ||
           ffps_tokens::IsBumpOp(p[tstage::COLOROP]);
}

// The texture-dependent part of stage i's key: key word 1's coordinate, component, colour-key, no-alpha and
// bound bits, and key word 2 (the sampler kind).
void TextureKeyBits(LH_DEVICE* device, const FFPS_STATE* s, const CONTEXT_3D* c, uint32_t i, uint32_t* word1,
                    uint32_t* word2) {
    // Both the packing and the per-draw change test call this, so the two cannot disagree on how a
    // texture maps to key bits. It stores nothing in the device and can be called just to compare.
    const CONTEXT3D_STAGE& stage = c->stages[i];
    const HAL_SURFACE* t = stage.texture;
    const bool samples = StageSamples(c, i);
    uint32_t w1 = ((s->TexcoordRouting >> (4 * i)) & 7) << kW1CoordShift;
    w1 |= (StageComponents(s, stage, i) & 7) << kW1ComponentShift;
    if (s->ColorKeyEnable != 0 && t != nullptr && (t->Bits & SURFACE_BITS_KEY_BIT17) != 0)
        w1 |= kW1ColorKey;
    if (t != nullptr && device->InterfaceVersion <= kLegacyInterfaceMax && !CachedTextureHasAlpha(t))
        w1 |= kW1NoAlpha;
    // A texture on a stage that does not sample it leaves this bit clear and the sampler kind 0,
    // so setting or removing it does not select another program through them.
    if (samples && t != nullptr)
        w1 |= kW1Bound;
    *word1 = w1;
    *word2 = samples && t != nullptr ? SamplerKind(t) : 0;
}

void SetFloats(float* out, uint32_t colour) {
    // Turns a colour with alpha in its top byte into red, green, blue, alpha order: 0x80FF0000
    // becomes (1, 0, 0, 0.502).
    out[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    out[3] = static_cast<float>(colour >> 24) / 255.0f;
}

float CachedAsFloat(uint32_t bits) {
    float f;
    // The state words hold the bits of a float, so they are copied unchanged; a numeric conversion
    // would give a different value.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The request the pixel-constant operation receives: the register range and the table it reads.
struct PIXEL_CONST_REQUEST {
    uint32_t Register;
    uint32_t Count;
    const void* Data;
};

// Points the context's pixel-constant table at `table`, marks the kind bytes and hands the table on.
void HandOverConstants(LH_DEVICE* device, CONTEXT_3D* c, const float (*table)[4], uint32_t count, bool ownTable) {
    // The context keeps this pointer and not a copy, so the table must outlive the call. Both
    // callers pass arrays that belong to the device's records.
    c->psConstTable = table;
    std::memset(c->psConstKinds, kTableMarker, kConstKindBytes);
    if (ownTable)
        std::memset(c->psConstKinds, kLowRegisterMarker, kLowRegisters);
    PIXEL_CONST_REQUEST request{0, count, table};
    HalSetPixelShaderConst(device->Hal, &request);
}

// Pending colour keys count only while colour keying is on, the same condition under which
// LoadColorKeyConstantsDp2 clears them. Counting them while it is off would upload the constants
// again at every draw.
bool AnyConstantDirty(const FFPS_STATE* s) {
    return s->TextureFactorChanged != 0 || s->ConstantChanged != 0 || s->BumpMatrixChanged != 0 ||
           s->BumpLuminanceChanged != 0 || (s->ColorKeyEnable != 0 && s->ColorKeyedStages != 0);
}

} // namespace

void PackFixedStageKeysDp2(LH_DEVICE* device) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    CONTEXT_3D* c = CachedContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    // With Regenerate at 0x05, stages 0 and 2 changed and the mask becomes 0x0F, so stages 1 and 3
    // are packed as well.
    uint32_t dirty = s->Regenerate;
    // A stage's sampling depends on the stage before it (premodulate, bump): the next stage is packed too.
    dirty |= (dirty << 1) & 0xFF;
    for (uint32_t i = 0; i < FF_STAGES_WITH_FIELDS; ++i) {
        if ((dirty & (1u << i)) == 0)
            continue;
        const uint32_t* w = c->stages[i].state;
        uint32_t* key = s->StageKeys[i];
        // The masks keep an oversized state value from spilling into the neighbouring field.
        key[0] = (w[tstage::COLOROP] & kOpMask) | (w[tstage::COLORARG1] & kArgMask) << kW0ColourArg1 |
                 (w[tstage::COLORARG2] & kArgMask) << kW0ColourArg2 |
                 (w[tstage::COLORARG0] & kArgMask) << kW0ColourArg0 | (w[tstage::ALPHAOP] & kOpMask) << kW0AlphaOp;
        uint32_t textureBits = 0, samplerKind = 0;
        TextureKeyBits(device, s, c, i, &textureBits, &samplerKind);
        key[1] = (w[tstage::ALPHAARG1] & kArgMask) | (w[tstage::ALPHAARG2] & kArgMask) << kW1AlphaArg2 |
                 (w[tstage::ALPHAARG0] & kArgMask) << kW1AlphaArg0 |
                 ((w[tstage::RESULTARG] & D3DTA_SELECT_MASK) == D3DTA_TEMP_VALUE ? kW1ResultTemp : 0) |
                 ((w[tstage::TEXTURETRANSFORMFLAGS] & kCachedTtffProjected) != 0 ? kW1Projected : 0) | textureBits;
        key[2] = samplerKind;
        // The fourth word has no content, but lookups compare it too, so it needs a fixed value.
        key[3] = 0;
        s->StageSamples[i] = StageSamples(c, i) ? 1 : 0;
        s->StageComponents[i] = static_cast<uint8_t>((textureBits >> kW1ComponentShift) & 7);
        s->StageSamplerKind[i] = static_cast<uint8_t>(samplerKind);
    }
    // Specular is a single word for the whole program and is refreshed whichever stages were
    // dirty. Clearing Regenerate afterwards marks the keys as current.
    s->SpecularKey = c->renderStates[D3DRS_SPECULARENABLE] != 0 ? 1 : 0;
    s->Regenerate = 0;
}

// Returns 0 on a hit. A return of 1 with a node means its program must now be built from the key
// stored in it; 1 without a node means none could be provided. Callers have to look at both
// results.
uint32_t LookupFixedPixelShaderDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE** out) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    if (s == nullptr || out == nullptr || s->WorkBuffer == nullptr)
        return 1;
    *out = nullptr;
    FFPS_PROGRAM_NODE* pool = CachedPool(s);
    uint16_t& list = s->Lists[CachedListOf(s)];
    s->FreshNode = FFPS_NO_NODE;
    // 1. A hit moves to the head.
    if (list != FFPS_NO_NODE) {
        uint16_t at = list;
        // The list is circular, so the walk ends when it comes back to the head.
        do {
            FFPS_PROGRAM_NODE* node = &pool[at];
            if (KeyMatches(s, node)) {
                if (at != list) {
                    CachedUnlink(s, list, node);
                    CachedInsertHead(s, list, node);
                }
                *out = node;
                return 0;
            }
            at = node->Next;
        } while (at != list);
    }
    FFPS_PROGRAM_NODE* node = nullptr;
    if (s->FailedNodes != FFPS_NO_NODE) {
        // 2a. A node whose rebuild failed keeps its handle (no program exists under it).
        node = &pool[s->FailedNodes];
        // Failed nodes are chained through Next, and the last one points to itself. Taking it
        // empties the chain.
        s->FailedNodes = node->Next != s->FailedNodes ? node->Next : FFPS_NO_NODE;
    } else if (s->NodesTaken < FFPS_PROGRAM_NODES) {
        // 2b. The next pool node with the next handle.
        node = &pool[s->NodesTaken++];
        std::memset(node, 0, sizeof *node);
        // Cached programs get negative handles, starting at -1 if the counter starts at zero.
        // UpdateFixedPixelShaderDp2 relies on the sign to tell them from the application's
        // shaders, which are positive.
        node->Handle = -static_cast<int32_t>(++s->DriverShaderCount);
        s->FreshNode = IndexOf(s, node);
    } else {
        // 3. The least recently used node of this list, or of the lowest non-empty one; its program goes.
        uint32_t from = CachedListOf(s);
        // The node is taken from the current list if that has one, and other stage counts lose a
        // program only when it is empty.
        if (s->Lists[from] == FFPS_NO_NODE)
            for (from = 0; from < FFPS_PROGRAM_LISTS && s->Lists[from] == FFPS_NO_NODE; ++from) {
            }
        if (from >= FFPS_PROGRAM_LISTS)
            return 1;
        node = &pool[pool[s->Lists[from]].Previous];
        // The program goes but the node keeps its handle, and the replacement is created under the
        // same number.
        SHADER_HANDLE_ARGS release{node->Handle, 0};
        HalDeletePixelShader(device->Hal, &release);
        CachedUnlink(s, s->Lists[from], node);
    }
    node->Next = node->Previous = IndexOf(s, node);
    CachedInsertHead(s, list, node);
    // The key is stored before the program exists because the build reads everything from the
    // node.
    CurrentKey(s, node->Key);
    *out = node;
    return 1;
}

// Undoes a lookup whose build failed, so that the key cannot be found later without a program
// behind it. It takes the node from the list of the current stage count, so that count must not
// change between lookup and drop. A null node is ignored.
void DropFixedPixelNodeDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE* node) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    if (s == nullptr || node == nullptr)
        return;
    CachedUnlink(s, s->Lists[CachedListOf(s)], node);
    const uint16_t at = IndexOf(s, node);
    // Only the node taken last can go back by lowering the counter; any other would release a
    // different slot.
    if (at == s->FreshNode && s->NodesTaken > 0 && at == s->NodesTaken - 1) {
        --s->NodesTaken; // a fresh node returns to the pool; its handle is not given out again
    } else {
        // The end of the chain is marked by a node that points to itself, matching how the lookup
        // takes nodes off.
        node->Next = s->FailedNodes != FFPS_NO_NODE ? s->FailedNodes : at;
        s->FailedNodes = at;
    }
    s->FreshNode = FFPS_NO_NODE;
}

uint32_t BuildFixedPixelShaderDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE* node) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    CONTEXT_3D* c = CachedContextOf(device);
    if (s == nullptr || c == nullptr || node == nullptr || s->TokenBuffer == nullptr)
        return 0;
    CachedBuild b{};
    b.tokens = reinterpret_cast<uint32_t*>(s->TokenBuffer);
    b.stages = node->Key[kKeyStageCount] < FF_STAGES_WITH_FIELDS ? node->Key[kKeyStageCount] : FF_STAGES_WITH_FIELDS;
    for (uint32_t i = 0; i < b.stages; ++i)
        b.key[i] = Decode(&node->Key[FFPS_STAGE_KEY_WORDS * i]);
    // The legacy alpha operation takes ARG1 unless stage 0 samples a texture marked as having no
    // alpha; then it takes ARG2.
    b.legacyTakesArg1 = !(b.key[0].bound && b.key[0].noAlpha);
    for (uint32_t i = 0; i < b.stages; ++i) {
        b.samples[i] = CachedOpReadsTexture(b.key[i].colourOp, b.key[i].colourArgs, true, b.legacyTakesArg1) ||
                       CachedOpReadsTexture(b.key[i].alphaOp, b.key[i].alphaArgs, false, b.legacyTakesArg1);
        if (i > 0 && (IsPremodulate(b.key[i - 1].colourOp) || IsPremodulate(b.key[i - 1].alphaOp) ||
                      ffps_tokens::IsBumpOp(b.key[i - 1].colourOp)))
            b.samples[i] = true;
    }
    if (b.stages > 0)
        EmitFixedStagesDp2(b);
    // The specular colour, whenever D3DRS_SPECULARENABLE is on.
    ffps_tokens::Src final = CurrentSource(b);
    // If no stage wrote r0, final is still v0: the add then puts v0 + v1 into r0.xyz and the move
    // brings v0.w across, so r0 is complete before it is output. Alpha receives no specular.
    if (node->Key[kKeySpecular] != 0) {
        b.used |= kCachedUsesSpecular;
        CachedOp(b, D3DSIO_ADD, ffps_tokens::DR(kCachedCurrent, ffps_tokens::kMaskXYZ), {final, ffps_tokens::V(1)},
                 true);
        CachedOp(b, D3DSIO_MOV, ffps_tokens::DR(kCachedCurrent, ffps_tokens::kMaskW), {final});
        final = ffps_tokens::R(kCachedCurrent);
    }
    CachedOp(b, D3DSIO_MOV, ffps_tokens::Dst{D3DSPR_COLOROUT, 0, ffps_tokens::kMaskAll}, {final});
    CachedPut(b, D3DPS_END());
    s->UsedResources = b.used;
    s->CurrentWritten = b.currentMask != 0 ? 1 : 0;
    s->TempWritten = b.tempMask != 0 ? 1 : 0;
    // Tested before anything is handed to the driver, since a body with dropped tokens has no
    // valid end.
    if (b.overflow)
        return 0;
    // The version and the input declarations end right before the body.
    uint32_t header[kCachedHeaderTokens];
    // The header has 1, 4 or 7 tokens, depending on which of the two input colours the body used.
    uint32_t h = 0;
    header[h++] = D3DPS_VERSION(2, 0);
    for (uint32_t v = 0; v < 2; ++v) {
        if ((b.used & (v == 0 ? kCachedUsesDiffuse : kCachedUsesSpecular)) == 0)
            continue;
        header[h++] = ffps_tokens::InstructionToken(D3DSIO_DCL, 2);
        header[h++] = kCachedDclUsageToken;
        header[h++] =
            ffps_tokens::DstToken(ffps_tokens::Dst{D3DSPR_INPUT, v, ffps_tokens::kMaskAll}, D3DSPDM_PARTIALPRECISION);
    }
    // The header length is known only now, so it is placed backwards from the body: seven tokens
    // start at index 505, one token at 511. Header and body are then contiguous without moving the
    // body.
    uint32_t* program = b.tokens + kBodyStart - h;
    std::memcpy(program, header, h * sizeof(uint32_t));
    // The size is in bytes and covers the header and the body with its end token.
    SHADER_CREATE_ARGS create{node->Handle, program, nullptr, (h + b.count) * 4, kCreateFlags};
    return HalCreatePixelShader(device->Hal, &create) == HAL_OK ? 1 : 0;
}

void LoadColorKeyConstantsDp2(LH_DEVICE* device) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    CONTEXT_3D* c = CachedContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    // Refreshes the changed rows of the constant table and clears their marks; sending the table
    // is left to the caller.
    if (s->TextureFactorChanged != 0)
        SetFloats(s->Constants[kCachedConstFactor], s->TextureFactor);
    s->TextureFactorChanged = 0;
    for (uint32_t i = 0; i < FF_STAGES_WITH_FIELDS; ++i) {
        const uint32_t bit = 1u << i;
        const uint32_t* w = c->stages[i].state;
        if (s->ConstantChanged & bit)
            SetFloats(s->Constants[kCachedConstStage + i], w[tstage::CONSTANT]);
        if (s->BumpMatrixChanged & bit) {
            float* m = s->Constants[kCachedConstBumpMatrix + i];
            // The two middle elements are stored in swapped order so that each coordinate finds
            // its factors side by side, as the two dot products in CachedEmitBumpBlock expect.
            m[0] = CachedAsFloat(w[tstage::BUMPENVMAT00]);
            m[1] = CachedAsFloat(w[tstage::BUMPENVMAT10]);
            m[2] = CachedAsFloat(w[tstage::BUMPENVMAT01]);
            m[3] = CachedAsFloat(w[tstage::BUMPENVMAT11]);
        }
        if (s->BumpLuminanceChanged & bit) {
            float* l = s->Constants[kCachedConstLuminance + i];
            l[0] = CachedAsFloat(w[tstage::BUMPENVLSCALE]);
            l[1] = CachedAsFloat(w[tstage::BUMPENVLOFFSET]);
            l[2] = l[3] = 0.0f;
        }
        // The colour key only while D3DRS_COLORKEYENABLE is on.
        if (s->ColorKeyEnable != 0 && (s->ColorKeyedStages & bit) != 0) {
            HAL_SURFACE* t = c->stages[i].texture;
            float* key = s->Constants[kCachedConstColorKey + i];
            // The key is decoded according to the texture's own format. A stage marked for keying
            // that has lost its texture gets zeros instead of an old key.
            if (t != nullptr)
                DecodeColorKey(GetSurfaceAttribute(t, kAttributeFormat), GetSurfaceAttribute(t, kAttributeColorKey),
                               key);
            else
                key[0] = key[1] = key[2] = key[3] = 0.0f;
        }
    }
    s->ConstantChanged = 0;
    s->BumpMatrixChanged = 0;
    s->BumpLuminanceChanged = 0;
    // While colour keying is off the marks stay pending, and the keys are loaded at the first
    // update after it is switched on.
    if (s->ColorKeyEnable != 0)
        s->ColorKeyedStages = 0;
}

void UpdateFixedPixelShaderDp2(LH_DEVICE* device) {
    FFPS_STATE* s = device != nullptr ? device->FfPixelState : nullptr;
    CONTEXT_3D* c = CachedContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    // 1. Nothing to draw without a declaration.
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr)
        return;
    // 2. The application's pixel shader reads the application's constants.
    if (c->currentPixelShader > 0) {
        // The table is handed over once, when the application's shader takes over; the flag stops
        // later draws from repeating it. Fixed-function changes stay marked during that time and
        // are picked up after the return.
        if (s->ConstantRefreshFlag == 0)
            HandOverConstants(device, c, c->psFloatConstants, kConstKindBytes, false);
        s->ConstantRefreshFlag = 1;
        return;
    }
    // 3. The declaration and the stage count; stages whose texture-dependent key bits changed are packed again.
    s->FvfWords[0] = decl->FvfCode;
    s->FvfWords[1] = decl->ExtraInputs;
    uint32_t stages = device->Hal != nullptr ? HalGetPixelStageCount(device->Hal) : 0;
    stages = stages < FF_STAGES_WITH_FIELDS ? stages : FF_STAGES_WITH_FIELDS;
    // Another count means another list and a different set of active stages, so all the keys are
    // packed again.
    if (stages != s->ActiveStageCount) {
        s->ActiveStageCount = stages;
        s->Regenerate = FFPS_REGENERATE_ALL;
    }
    for (uint32_t i = 0; i < stages; ++i) {
        uint32_t word1 = 0, word2 = 0;
        TextureKeyBits(device, s, c, i, &word1, &word2);
        // Catches changes that come from a texture, the vertex format or the routing. Stage state
        // changes are not looked for here and have to arrive as bits already set in Regenerate.
        if ((s->StageKeys[i][1] & kW1TextureBits) != word1 || s->StageKeys[i][2] != word2)
            s->Regenerate |= static_cast<uint8_t>(1u << i);
    }
    const uint32_t specular = c->renderStates[D3DRS_SPECULARENABLE] != 0 ? 1 : 0;
    // Specular belongs to no stage. Setting bit 0 is just a way to force a new packing and lookup.
    if (specular != s->SpecularKey)
        s->Regenerate |= 1;
    // 4. The program of the key: the current one when nothing changed, else found or built.
    if (s->Regenerate != 0 || c->currentPixelShader >= 0) {
        // This is also reached with clean keys when no cached program is bound, which a handle of
        // 0 or more indicates.
        PackFixedStageKeysDp2(device);
        FFPS_PROGRAM_NODE* node = nullptr;
        // On a hit the build is skipped and node is set. On a miss the inserted node still lacks
        // its program and must be built or dropped before the function returns.
        if (LookupFixedPixelShaderDp2(device, &node) != 0) {
            if (node == nullptr || BuildFixedPixelShaderDp2(device, node) == 0) {
                // The node leaves its list and nothing is bound: the draw is skipped.
                DropFixedPixelNodeDp2(device, node);
                c->ffSkipDraw = CONTEXT3D_SKIP_NO_PROGRAM;
                return;
            }
        }
        // 5. Bind it.
        if (c->currentPixelShader != node->Handle) {
            int32_t handle = node->Handle;
            HalSetPixelShader(device->Hal, &handle);
        }
    }
    // 6. Back from an application shader: this record's table again.
    if (s->ConstantRefreshFlag != 0) {
        // The whole table is sent again because the application's constants were in use until now.
        HandOverConstants(device, c, s->Constants, FFPS_TOKEN_CONSTANTS, true);
        s->ConstantRefreshFlag = 0;
    }
    // 7. Constants that changed.
    if (AnyConstantDirty(s)) {
        LoadColorKeyConstantsDp2(device);
        // Even a single changed constant sends all the registers, so no range has to be tracked.
        PIXEL_CONST_REQUEST request{0, FFPS_TOKEN_CONSTANTS, s->Constants};
        HalSetPixelShaderConst(device->Hal, &request);
    }
}
