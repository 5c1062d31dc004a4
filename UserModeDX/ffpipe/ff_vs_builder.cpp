// The generated fixed-function vertex program: the device's program key and FFVS_STATE become a vs_1_1 token
// program (version 0xFFFE0101) that reads the constant map UploadFixedVertexConstants fills. Besides the tokens a
// build leaves the input registers, usage mask, material sources, texture-coordinate routing and size words and
// the used-matrix mask in FFVS_STATE.
//
// Temporaries have fixed roles: r0 eye position, r1 eye normal, r2 (1, d, d^2, 1/d) of the eye distance, r3 the
// diffuse accumulator (also tweened position, fog, coordinate scratch), r4 the specular accumulator (also
// tweened normal, transformed coordinate), r5 the clip position, r6 blend weights and light scratch, r7 scratch.
//
// Every write is bounded by the token buffer; a program that would not fit fails the build, and the cache then
// skips the draw.
//
// Indexed vertex blending: the matrix of blend slot m is the world matrix its index (byte m of the indices)
// names. The program sums the weights of the slots per world matrix (r6 = the weight of world matrix 0 to 3) and
// then blends the four matrices as non-indexed blending does. An index beyond the matrices there are selects
// world matrix 0 (a defined value where the runtime leaves it open).
#include <cstring>

#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/device_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// ---- registers
constexpr uint32_t rEye = 0, rNormal = 1, rDistance = 2, rDiffuse = 3, rSpecular = 4, rClip = 5, rWeights = 6,
                   rScratch = 7;
constexpr uint32_t rTweenPosition = 3, rTweenNormal = 4, rCoord = 3, rCoordOut = 4;
// Constants (values in UploadFixedVertexConstants).
constexpr uint32_t cProjection = 0, cWorldView0 = 4, cEyeZ = 6, cWorldViewProjection0 = 8, cNormal0 = 12,
                   cTexture0 = 16, cTweenPoint = 32, cPointScale = 33, cFog = 34, cMaterialDiffuse = 35,
                   cMaterialSpecular = 36, cMaterialEmissive = 37, cMaterialAmbient = 38, cPower = 39,
                   cSceneAmbient = 40, cAmbientColor = 41, cLightAmbientProduct = 42, cLightDiffuseProduct = 50,
                   cLightSpecularProduct = 58, cLightAmbient = 66, cLightDiffuse = 74, cLightSpecular = 82, cSpot = 90,
                   cLightPosition = 98, cAttenuation = 106, cTexture4 = 112, cLightDirection = 114,
                   cUnits = FFVS_FIXED_CONSTANT_REGISTER, cIndex = FFVS_INDEX_CONSTANT_REGISTER, cWorldViewBlend = 140,
                   cWorldViewProjectionBlend = 152, cNormalBlend = 164;
// Registers of the palette set-up (before the transform writes r0 to r5): r2 the indices, r3 the weight of each
// blend slot, r4 the slots whose index is the matrix in turn.
constexpr uint32_t rIndices = 2, rSlotWeights = 3, rSlotMatch = 4;

// ---- swizzles and masks
constexpr uint32_t Swz(const char* s) {
    uint32_t out = 0;
    uint32_t last = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (s[i] == 0) {
            for (uint32_t j = i; j < 4; ++j)
                out |= last << (2 * j);
            return out;
        }
        last = s[i] == 'x' ? 0 : s[i] == 'y' ? 1 : s[i] == 'z' ? 2 : 3;
        out |= last << (2 * i);
    }
    return out;
}
constexpr uint32_t kXYZW = Swz("xyzw");
constexpr uint32_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXY = 3, kMaskXYZ = 7, kMaskAll = 0xF;
constexpr uint32_t kMaskYZ = kMaskY | kMaskZ, kMaskYW = kMaskY | kMaskW, kMaskYZW = kMaskY | kMaskZ | kMaskW;
constexpr uint32_t kWeightComponent[3] = {0, 1, 2}; // r6.x, r6.y, r6.z; the last matrix takes r6.w

// ---- key words and bits
constexpr uint32_t VsBuilderK0 = 0, VsBuilderK1 = 1, VsBuilderK2 = 2, VsBuilderK3 = 3, VsBuilderK4 = 4, VsBuilderK5 = 5,
                   K6 = 6;
constexpr uint32_t kPositionField = 0x400E, kPositionPretransformed = 4, kPositionBlendFirst = 6,
                   kPositionBlendLast = 14;
constexpr uint32_t kK0Normal = 0x10, kK0PointSize = 0x20, kVsBuilderK0Diffuse = 0x40, kVsBuilderK0Specular = 0x80,
                   kK0Extra = 0x2000;
constexpr uint32_t kK0SetShift = 8, kK0SizeShift = 16;
constexpr uint32_t kK1Position1 = 0x4, kK1Normal1 = 0x8, kK1BlendIndices = 0x10;
constexpr uint32_t kVsBuilderK2Lighting = 0x1, kK2Specular = 0x2, kVsBuilderK2Normalize = 0x4,
                   kVsBuilderK2LocalViewer = 0x8, kVsBuilderK2VertexFog = 0x20, kVsBuilderK2RangeFog = 0x40,
                   kVsBuilderK2PointList = 0x80, kVsBuilderK2PointScale = 0x100, kVsBuilderK2TweenPosition = 0x200,
                   kVsBuilderK2TweenNormal = 0x400, kK2LightCounts = 0x1FFE000;
constexpr uint32_t kVsBuilderK2BlendShift = 11;
constexpr uint32_t kVsBuilderK3FogMode = 0x3, kFogKeyLinear = 1, kFogKeyExp = 2, kFogKeyExp2 = 3;
// Material sources: 0 ambient, 1 diffuse, 2 specular, 3 emissive; their K3 colour-0 bits (colour 1 is twice).
constexpr uint32_t kAmbient = 0, kDiffuse = 1, kSpecular = 2, kEmissive = 3;
constexpr uint32_t kSourceColor0Bit[4] = {0x40, 0x4, 0x10, 0x100};
constexpr uint32_t kSourceRenderState[4] = {2, 0, 1, 3}; // index into FFVS_STATE::MaterialSource
constexpr uint32_t kVsBuilderMcsColor1 = 1, kVsBuilderMcsColor2 = 2;
constexpr uint32_t kMaterialAmbientOrEmissive = 0x3C0;
// Generations of the per-stage texture-processing word (bits 1-3 of a stage's field).
constexpr uint32_t kGenNone = 0, kGenPosition = 1, kGenNormal = 2, kGenReflection = 3, kGenSphere = 4;

// ---- usage mask
constexpr uint32_t kUsageEyePosition = 0x7FF, kUsageEyeNormal = 0xFF800, kUsageEyeDistance = 0x7FF00000,
                   kUsageEyeZ = 0x80000000, kUsageLights = 0x801, kUsagePointScale = 0x20000004,
                   kUsageRangeFog = 0x10000002, kUsageLocalSpecular = 0x40000000;
constexpr uint32_t kSummaryTransform = 0x1, kSummaryGeneration = 0x2, kSummaryNormalize = 0x4;
constexpr uint32_t kGamePatchEyeSpace = 0x40000000;

constexpr uint32_t kVersionVs11 = 0xFFFE0101;
constexpr uint32_t kUsageExtraInput = 17; // the fog-coordinate input of vertex-format bit 0x2000
constexpr uint32_t kVsBuilderIdentityRouting = 0x76543210;
constexpr uint32_t kVsBuilderRsFogEnable = 28;
constexpr uint32_t kTokenCapacity = FFVS_TOKEN_BUFFER_BYTES / 4;

struct Src {
    uint32_t type;
    uint32_t num;
    uint32_t swizzle = kXYZW;
    uint32_t mod = 0;
    Src S(const char* s) const { return {type, num, Swz(s), mod}; }
    Src Neg() const { return {type, num, swizzle, D3DSPSM_NEG}; }
};
struct Dst {
    uint32_t type;
    uint32_t num;
    uint32_t mask = kMaskAll;
    uint32_t mod = 0;
    Dst M(uint32_t m) const { return {type, num, m, mod}; }
    Dst Sat() const { return {type, num, mask, D3DSPDM_SATURATE}; }
};
Src R(uint32_t n) {
    return {D3DSPR_TEMP, n};
}
Src C(uint32_t n) {
    return {D3DSPR_CONST, n};
}
Src V(uint32_t n) {
    return {D3DSPR_INPUT, n};
}
Dst DR(uint32_t n, uint32_t mask = kMaskAll) {
    return {D3DSPR_TEMP, n, mask};
}
Dst OPos() {
    return {D3DSPR_RASTOUT, D3DSRO_POSITION};
}
Dst OFog() {
    return {D3DSPR_RASTOUT, D3DSRO_FOG, kMaskX};
}
Dst OPts() {
    return {D3DSPR_RASTOUT, D3DSRO_POINT_SIZE, kMaskX};
}
Dst OD(uint32_t n) {
    return {D3DSPR_ATTROUT, n};
}
Dst OT(uint32_t n, uint32_t mask) {
    return {D3DSPR_TEXCRDOUT, n, mask};
}
// The component-count mask of a coordinate of 1 to 4 components.
uint32_t CountMask(uint32_t n) {
    return (1u << n) - 1;
}

// The per-build record: the write cursor and what the emitters share.
struct VertexBuild {
    LH_DEVICE* device;
    FFVS_STATE* s;
    CONTEXT_3D* c;
    uint32_t* tokens;
    uint32_t count;
    bool overflow;
    uint32_t k[FFVS_KEY_WORDS];
    uint32_t usage;
    uint32_t sets;        // texture-coordinate sets of the vertex format
    uint32_t declWeights; // blend weights the declaration carries
    uint32_t matrices;    // matrices blended (0 without blending)
    Src position, normal; // the (possibly tweened) position and normal
    bool normalWritten;   // r1 holds a normal
};

void VsBuilderPut(VertexBuild& b, uint32_t token) {
    if (b.count >= kTokenCapacity) {
        b.overflow = true;
        return;
    }
    b.tokens[b.count++] = token;
}

uint32_t DstToken(const Dst& d) {
    return D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(d.type) | (d.num & D3DSP_REGNUM_MASK) |
           (d.mask << D3DSP_WRITEMASK_SHIFT) | d.mod;
}
uint32_t SrcToken(const Src& s) {
    return D3DSP_PARAMETER_TOKEN | D3DSP_REGTYPE_BITS(s.type) | (s.num & D3DSP_REGNUM_MASK) |
           (s.swizzle << D3DSP_SWIZZLE_SHIFT) | s.mod;
}

// One instruction: opcode token without length, destination, sources.
void Op(VertexBuild& b, uint32_t opcode, const Dst& d, std::initializer_list<Src> sources) {
    VsBuilderPut(b, opcode);
    VsBuilderPut(b, DstToken(d));
    for (const Src& s : sources)
        VsBuilderPut(b, SrcToken(s));
}

// DCL with its instruction length (2): usage token and the input register, full mask.
uint32_t Declare(VertexBuild& b, uint32_t usage, uint32_t index, uint32_t& next) {
    const uint32_t reg = next++;
    VsBuilderPut(b, D3DSIO_DCL | (2u << D3DSI_INSTLENGTH_SHIFT));
    VsBuilderPut(b, D3DSP_PARAMETER_TOKEN | usage | (index << D3DSP_DCL_USAGEINDEX_SHIFT));
    VsBuilderPut(b, DstToken({D3DSPR_INPUT, reg}));
    return reg;
}

Src In(const VertexBuild& b, uint32_t input) {
    return V(b.s->InputRegister[input]);
}

// Components of texture-coordinate set i from its size code: 0, 1, 2, 3 mean 2, 3, 4, 1.
uint32_t SetComponents(uint32_t k0, uint32_t set) {
    static constexpr uint32_t kBySizeCode[4] = {2, 3, 4, 1};
    return kBySizeCode[(k0 >> (kK0SizeShift + 2 * set)) & 3];
}

void UseMatrix(VertexBuild& b, uint32_t reg) {
    b.s->UsedMatrixMask |= 1ull << (reg / 4);
}

uint32_t LightingOn(const VertexBuild& b) {
    return b.k[VsBuilderK2] & kVsBuilderK2Lighting;
}

// ---- inputs
uint32_t EmitInputDeclarations(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    const uint32_t k0 = b.k[VsBuilderK0], k1 = b.k[VsBuilderK1];
    std::memset(s->InputRegister, 0, sizeof s->InputRegister);
    uint32_t next = 0;
    const uint32_t field = k0 & kPositionField;
    s->InputRegister[FFVS_INPUT_POSITION] = static_cast<uint8_t>(
        Declare(b, field == kPositionPretransformed ? D3DDECLUSAGE_POSITIONT : D3DDECLUSAGE_POSITION, 0, next));
    // The blend weights follow the position; a declaration that carries weights declares them whatever its
    // position field says, so that the blending below reads a declared input.
    if ((field >= kPositionBlendFirst && field <= kPositionBlendLast) || b.declWeights != 0)
        s->InputRegister[FFVS_INPUT_BLENDWEIGHT] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_BLENDWEIGHT, 0, next));
    if (k1 & kK1Position1)
        s->InputRegister[FFVS_INPUT_POSITION1] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_POSITION, 1, next));
    if (k1 & kK1BlendIndices)
        s->InputRegister[FFVS_INPUT_BLENDINDICES] =
            static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_BLENDINDICES, 0, next));
    if (k0 & kK0Normal)
        s->InputRegister[FFVS_INPUT_NORMAL] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_NORMAL, 0, next));
    if (k1 & kK1Normal1)
        s->InputRegister[FFVS_INPUT_NORMAL1] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_NORMAL, 1, next));
    if (k0 & kK0PointSize)
        s->InputRegister[FFVS_INPUT_PSIZE] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_PSIZE, 0, next));
    if (k0 & kVsBuilderK0Diffuse)
        s->InputRegister[FFVS_INPUT_DIFFUSE] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_COLOR, 0, next));
    if (k0 & kVsBuilderK0Specular)
        s->InputRegister[FFVS_INPUT_SPECULAR] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_COLOR, 1, next));
    if (k0 & kK0Extra)
        s->InputRegister[FFVS_INPUT_EXTRA] = static_cast<uint8_t>(Declare(b, kUsageExtraInput, 0, next));
    for (uint32_t i = 0; i < b.sets; ++i)
        s->InputRegister[FFVS_INPUT_TEXCOORD0 + i] = static_cast<uint8_t>(Declare(b, D3DDECLUSAGE_TEXCOORD, i, next));
    return 1;
}

// ---- usage and material sources
uint32_t ComputeFixedVertexUsage(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    const uint32_t k2 = b.k[VsBuilderK2], k4 = b.k[VsBuilderK4];
    uint32_t u = 0;
    if (LightingOn(b) && (k2 & kK2LightCounts) != 0)
        u |= kUsageLights;
    uint32_t summary = (k2 & kVsBuilderK2Normalize) ? kSummaryNormalize : 0;
    for (uint32_t i = 0; i < FF_STAGES_WITH_FIELDS; ++i) {
        const uint32_t field = (k4 >> (4 * i)) & 0xF;
        if (field & 1)
            summary |= kSummaryTransform;
        const uint32_t gen = (field >> 1) & 7;
        if (gen != kGenNone)
            summary |= kSummaryGeneration;
        if (gen == kGenPosition)
            u |= 0x8u << i;
        else if (gen == kGenNormal)
            u |= 0x1000u << i;
        else if (gen == kGenReflection || gen == kGenSphere)
            u |= ((k2 & kVsBuilderK2LocalViewer) ? 0x101008u : 0x1008u) << i;
    }
    if (k2 & kVsBuilderK2PointScale)
        u |= kUsagePointScale;
    if (k2 & kVsBuilderK2VertexFog) {
        if (k2 & kVsBuilderK2RangeFog)
            u |= kUsageRangeFog;
        else if ((b.k[VsBuilderK3] & kVsBuilderK3FogMode) != 0)
            u |= kUsageEyeZ;
    }
    if (LightingOn(b) && (k2 & kVsBuilderK2LocalViewer) && (k2 & kK2Specular) && (u & kUsageEyePosition))
        u |= kUsageLocalSpecular;
    if (b.device->Hal != nullptr && IsGamePatchEnabled(b.device->Hal, 0, kGamePatchEyeSpace) != 0)
        u |= kUsageEyePosition;
    if ((b.k[VsBuilderK0] & kK0Normal) == 0)
        u &= ~kUsageEyeNormal;
    if ((u & kUsageEyeNormal) == 0)
        summary &= ~kSummaryNormalize;
    s->UsageMask = u;
    s->TexProcessingSummary = summary;
    return u;
}

uint32_t ResolveMaterialSources(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    uint32_t mask = 0;
    std::memset(s->MaterialInput, 0, sizeof s->MaterialInput);
    if (LightingOn(b) && s->ColorVertex != 0) {
        for (uint32_t m = 0; m < 4; ++m) {
            const uint32_t source = s->MaterialSource[kSourceRenderState[m]];
            if (source == kVsBuilderMcsColor1 && (b.k[VsBuilderK0] & kVsBuilderK0Diffuse)) {
                mask |= kSourceColor0Bit[m];
                s->MaterialInput[m] = s->InputRegister[FFVS_INPUT_DIFFUSE];
            } else if (source == kVsBuilderMcsColor2 && (b.k[VsBuilderK0] & kVsBuilderK0Specular)) {
                mask |= kSourceColor0Bit[m] << 1;
                s->MaterialInput[m] = s->InputRegister[FFVS_INPUT_SPECULAR];
            }
        }
    }
    s->MaterialSourceMask = mask;
    return mask;
}

bool FromColor(const VertexBuild& b, uint32_t m) {
    return (b.s->MaterialSourceMask & (kSourceColor0Bit[m] * 3)) != 0;
}
Src Material(const VertexBuild& b, uint32_t m) {
    return V(b.s->MaterialInput[m]);
}

// ---- transform
uint32_t WorldView(uint32_t m) {
    return m == 0 ? cWorldView0 : cWorldViewBlend + 4 * m;
}
uint32_t WorldViewProjection(uint32_t m) {
    return m == 0 ? cWorldViewProjection0 : cWorldViewProjectionBlend + 4 * m;
}
uint32_t NormalMatrix(uint32_t m) {
    return m == 0 ? cNormal0 : cNormalBlend + 4 * m;
}
// The weight of blend matrix m: r6.x, .y, .z in turn, the last one r6.w.
Src Weight(const VertexBuild& b, uint32_t m) {
    static constexpr const char* kReplicate[4] = {"x", "y", "z", "w"};
    return R(rWeights).S(kReplicate[m + 1 == b.matrices ? 3 : kWeightComponent[m]]);
}

// Minus the sum of the first 1, 2 or 3 weights: c122 swizzled to -1 per weight and 0 for the components past
// them, whatever the element holds there (a D3DCOLOR's alpha, a FLOAT4's w).
constexpr const char* kSumSwizzle[4] = {"", "wxx", "wwx", "www"};

// component `mask` of `dst` = 1 - the sum of the first `weights` components of the weight element: the last
// matrix's weight.
void EmitLastWeight(VertexBuild& b, uint32_t dst, uint32_t mask, uint32_t weights) {
    Op(b, D3DSIO_DP3, DR(dst, mask), {In(b, FFVS_INPUT_BLENDWEIGHT), C(cUnits).S(kSumSwizzle[weights])});
    Op(b, D3DSIO_ADD, DR(dst, mask), {R(dst), C(cUnits).S("z")});
}

// The palette's weights: r6 component j = the sum of the weights of the blend slots whose index is j. `slots`
// (1 to 4) is the number of matrices the vertex blends: slots 0 to slots - 2 weigh what the vertex gives, the
// last one minus their sum (all of it when the declaration has no weights).
void EmitPaletteWeights(VertexBuild& b, uint32_t slots) {
    Op(b, D3DSIO_MOV, DR(rSlotWeights), {C(cUnits).S("x")});
    const uint32_t last = 1u << (slots - 1);
    if (slots > 1 && b.declWeights != 0) {
        EmitLastWeight(b, rSlotWeights, last, slots - 1);
        Op(b, D3DSIO_MOV, DR(rSlotWeights, last - 1), {In(b, FFVS_INPUT_BLENDWEIGHT)});
    } else {
        Op(b, D3DSIO_MOV, DR(rSlotWeights, last), {C(cUnits).S("z")});
    }
    // The indices as numbers: a D3DCOLOR arrives as (byte 2, 1, 0, 3) / 255, so that z y x w and a scale by 255
    // give byte m in component m as UBYTE4 does.
    if (b.k[VsBuilderK2] & FFVS_K2_INDEXED_COLOR)
        Op(b, D3DSIO_MUL, DR(rIndices), {In(b, FFVS_INPUT_BLENDINDICES).S("zyxw"), C(cIndex).S("w")});
    else
        Op(b, D3DSIO_MOV, DR(rIndices), {In(b, FFVS_INPUT_BLENDINDICES)});
    static constexpr const char* kReplicate[4] = {"x", "y", "z", "w"};
    for (uint32_t j = 1; j < FF_WORLD_MATRICES; ++j) {
        // |index - j| < 1/2 marks the slots of matrix j; their weights sum into r6.j.
        Op(b, D3DSIO_ADD, DR(rSlotMatch), {R(rIndices), C(cIndex).S(kReplicate[j - 1])});
        Op(b, D3DSIO_MAX, DR(rSlotMatch), {R(rSlotMatch), R(rSlotMatch).Neg()});
        Op(b, D3DSIO_SLT, DR(rSlotMatch), {R(rSlotMatch), C(cUnits).S("y")});
        Op(b, D3DSIO_DP4, DR(rWeights, 1u << j), {R(rSlotMatch), R(rSlotWeights)});
    }
    // Matrix 0 takes the rest of the weights (which sum to 1): the slots of index 0 and those of an index past
    // the matrices there are.
    Op(b, D3DSIO_DP3, DR(rSlotMatch, kMaskX), {R(rWeights).S("yzww"), C(cUnits).S("w")});
    Op(b, D3DSIO_ADD, DR(rWeights, kMaskX), {R(rSlotMatch).S("x"), C(cUnits).S("z")});
}

uint32_t EmitFixedTransformTokens(VertexBuild& b) {
    const uint32_t u = b.usage, k2 = b.k[VsBuilderK2];
    b.position = In(b, FFVS_INPUT_POSITION);
    b.normal = In(b, FFVS_INPUT_NORMAL);
    // 1. Tweening: the two positions and normals are mixed by the tween factor (c32.x, 1 - it in c32.y).
    if (k2 & kVsBuilderK2TweenNormal) {
        Op(b, D3DSIO_MUL, DR(rTweenNormal), {In(b, FFVS_INPUT_NORMAL), C(cTweenPoint).S("y")});
        Op(b, D3DSIO_MAD, DR(rTweenNormal), {In(b, FFVS_INPUT_NORMAL1), C(cTweenPoint).S("x"), R(rTweenNormal)});
        b.normal = R(rTweenNormal);
    }
    if (k2 & kVsBuilderK2TweenPosition) {
        Op(b, D3DSIO_MUL, DR(rTweenPosition), {In(b, FFVS_INPUT_POSITION), C(cTweenPoint).S("y")});
        Op(b, D3DSIO_MAD, DR(rTweenPosition), {In(b, FFVS_INPUT_POSITION1), C(cTweenPoint).S("x"), R(rTweenPosition)});
        b.position = R(rTweenPosition);
    }
    const uint32_t blend = (k2 >> kVsBuilderK2BlendShift) & 3;
    const bool indexed = (k2 & FFVS_K2_INDEXED_BLEND) != 0;
    b.matrices = indexed ? FF_WORLD_MATRICES : blend != 0 && b.declWeights != 0 ? blend + 1 : 0;
    if (b.matrices != 0) {
        // 2. r6.xyz = the weights, r6.w = 1 - their sum; indexed, r6 = the weight of each world matrix.
        if (indexed) {
            EmitPaletteWeights(b, blend + 1);
        } else {
            EmitLastWeight(b, rWeights, kMaskW, blend);
            Op(b, D3DSIO_MOV, DR(rWeights, kMaskXYZ), {In(b, FFVS_INPUT_BLENDWEIGHT)});
        }
        // 3. The weighted sum of the blend matrices' transforms.
        if (u & (kUsageEyePosition | kUsageEyeZ)) {
            Op(b, D3DSIO_MOV, DR(rEye), {C(cUnits).S("xxxz")});
            for (uint32_t m = 0; m < b.matrices; ++m) {
                Op(b, D3DSIO_M4x3, DR(rScratch, kMaskXYZ), {b.position, C(WorldView(m))});
                Op(b, D3DSIO_MAD, DR(rEye, kMaskXYZ), {Weight(b, m), R(rScratch), R(rEye)});
                UseMatrix(b, WorldView(m));
            }
        } else {
            Op(b, D3DSIO_MOV, DR(rClip), {C(cUnits).S("x")});
            for (uint32_t m = 0; m < b.matrices; ++m) {
                Op(b, D3DSIO_M4x4, DR(rScratch), {b.position, C(WorldViewProjection(m))});
                Op(b, D3DSIO_MAD, DR(rClip), {Weight(b, m), R(rScratch), R(rClip)});
                UseMatrix(b, WorldViewProjection(m));
            }
        }
        if (u & kUsageEyeNormal) {
            Op(b, D3DSIO_MOV, DR(rNormal, kMaskXYZ), {C(cUnits).S("x")});
            for (uint32_t m = 0; m < b.matrices; ++m) {
                Op(b, D3DSIO_M3x3, DR(rScratch, kMaskXYZ), {b.normal, C(NormalMatrix(m))});
                Op(b, D3DSIO_MAD, DR(rNormal, kMaskXYZ), {Weight(b, m), R(rScratch), R(rNormal)});
            }
            b.normalWritten = true;
        }
        if (u & (kUsageEyePosition | kUsageEyeZ)) {
            Op(b, D3DSIO_M4x4, DR(rClip), {R(rEye), C(cProjection)});
            UseMatrix(b, cProjection);
        }
    } else {
        // 4. One world matrix: eye position (or eye z alone), clip position, eye normal.
        if (u & kUsageEyePosition) {
            Op(b, D3DSIO_M4x3, DR(rEye, kMaskXYZ), {b.position, C(cWorldView0)});
            UseMatrix(b, cWorldView0);
        } else if (u & kUsageEyeZ) {
            Op(b, D3DSIO_DP4, DR(rEye, kMaskZ), {b.position, C(cEyeZ)});
            UseMatrix(b, cWorldView0);
        }
        Op(b, D3DSIO_M4x4, DR(rClip), {b.position, C(cWorldViewProjection0)});
        UseMatrix(b, cWorldViewProjection0);
        if (u & kUsageEyeNormal) {
            Op(b, D3DSIO_M3x3, DR(rNormal, kMaskXYZ), {b.normal, C(cNormal0)});
            b.normalWritten = true;
        }
    }
    // 5. Eye distance: r2 = (1, d, d^2, 1/d).
    if (u & kUsageEyeDistance) {
        Op(b, D3DSIO_DP3, DR(rDistance, kMaskYZ), {R(rEye), R(rEye)});
        Op(b, D3DSIO_RSQ, DR(rScratch, kMaskYW), {R(rDistance).S("y")});
        Op(b, D3DSIO_DST, DR(rDistance), {R(rDistance), R(rScratch)});
    }
    // 6. Normalised normals.
    if (b.s->TexProcessingSummary & kSummaryNormalize) {
        Op(b, D3DSIO_DP3, DR(rNormal, kMaskW), {R(rNormal), R(rNormal)});
        Op(b, D3DSIO_RSQ, DR(rNormal, kMaskW), {R(rNormal).S("w")});
        Op(b, D3DSIO_MUL, DR(rNormal, kMaskXYZ), {R(rNormal), R(rNormal).S("w")});
    }
    // 7. The clip position.
    Op(b, D3DSIO_MOV, OPos(), {R(rClip)});
    return 1;
}

// ---- point size: Si * Vh * sqrt(1 / (A + B d + C d^2)) with point scale, else the vertex's size.
uint32_t EmitPointSizeTokens(VertexBuild& b) {
    const bool input = (b.k[VsBuilderK0] & kK0PointSize) != 0;
    if ((b.k[VsBuilderK2] & kVsBuilderK2PointScale) == 0) {
        if (input)
            Op(b, D3DSIO_MOV, OPts(), {In(b, FFVS_INPUT_PSIZE).S("x")});
        return 1;
    }
    Op(b, D3DSIO_DP3, DR(rDiffuse, kMaskW), {R(rDistance), C(cPointScale)});
    Op(b, D3DSIO_RSQ, DR(rDiffuse, kMaskW), {R(rDiffuse).S("w")});
    if (input)
        Op(b, D3DSIO_MUL, DR(rDiffuse, kMaskX), {In(b, FFVS_INPUT_PSIZE).S("x"), C(cTweenPoint).S("w")});
    else
        Op(b, D3DSIO_MUL, DR(rDiffuse, kMaskX), {C(cTweenPoint).S("z"), C(cTweenPoint).S("w")});
    Op(b, D3DSIO_MUL, OPts(), {R(rDiffuse).S("x"), R(rDiffuse).S("w")});
    return 1;
}

// ---- lighting
// Directional light k (constants of emission place k).
uint32_t EmitDirectionalLightTokens(VertexBuild& b, uint32_t k) {
    const bool normal = (b.k[VsBuilderK0] & kK0Normal) != 0, specular = (b.k[VsBuilderK2] & kK2Specular) != 0;
    const bool local = (b.k[VsBuilderK2] & kVsBuilderK2LocalViewer) != 0;
    const Src direction = C(cLightDirection + k).Neg();
    if (FromColor(b, kAmbient))
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {Material(b, kAmbient), C(cLightAmbient + k), R(rDiffuse)});
    else
        Op(b, D3DSIO_ADD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rDiffuse), C(cLightAmbientProduct + k)});
    if (!normal)
        return 1;
    if (specular) {
        // The half vector between the light and the viewer (at infinity on -z, or at the eye).
        if (local) {
            Op(b, D3DSIO_MAD, DR(rScratch, kMaskXYZ), {R(rEye).Neg(), R(rDistance).S("w"), direction});
        } else {
            Op(b, D3DSIO_MOV, DR(rScratch, kMaskXYZ), {direction});
            Op(b, D3DSIO_ADD, DR(rScratch, kMaskXYZ), {C(cUnits).S("xxwx"), R(rScratch)});
        }
        Op(b, D3DSIO_DP3, DR(rClip, kMaskX), {R(rScratch), R(rScratch)});
        Op(b, D3DSIO_RSQ, DR(rClip, kMaskX), {R(rClip).S("x")});
    }
    Op(b, D3DSIO_DP3, DR(rWeights, kMaskX), {R(rNormal), direction});
    if (specular) {
        Op(b, D3DSIO_MUL, DR(rScratch, kMaskXYZ), {R(rScratch), R(rClip).S("x")});
        Op(b, D3DSIO_MOV, DR(rWeights, kMaskW), {C(cPower).S("x")});
        Op(b, D3DSIO_DP3, DR(rWeights, kMaskY), {R(rNormal), R(rScratch)});
    }
    Op(b, D3DSIO_LIT, DR(rWeights), {R(rWeights)});
    if (FromColor(b, kDiffuse)) {
        Op(b, D3DSIO_MUL, DR(rClip, kMaskXYZ), {Material(b, kDiffuse), R(rWeights).S("y")});
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rClip), C(cLightDiffuse + k), R(rDiffuse)});
    } else {
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rWeights).S("y"), C(cLightDiffuseProduct + k), R(rDiffuse)});
    }
    if (specular) {
        if (FromColor(b, kSpecular)) {
            Op(b, D3DSIO_MUL, DR(rClip, kMaskXYZ), {Material(b, kSpecular), R(rWeights).S("z")});
            Op(b, D3DSIO_MAD, DR(rSpecular, kMaskXYZ).Sat(), {R(rClip), C(cLightSpecular + k), R(rSpecular)});
        } else {
            Op(b, D3DSIO_MAD, DR(rSpecular, kMaskXYZ).Sat(),
               {R(rWeights).S("z"), C(cLightSpecularProduct + k), R(rSpecular)});
        }
    }
    return 1;
}

// Point or spot light k: attenuation 1 / (a0 + a1 d + a2 d^2), zero beyond the range, times the spot factor.
uint32_t EmitPointSpotLightTokens(VertexBuild& b, uint32_t k, bool spot) {
    const bool normal = (b.k[VsBuilderK0] & kK0Normal) != 0, specular = (b.k[VsBuilderK2] & kK2Specular) != 0;
    const bool local = (b.k[VsBuilderK2] & kVsBuilderK2LocalViewer) != 0;
    Op(b, D3DSIO_ADD, DR(rWeights), {R(rEye).Neg(), C(cLightPosition + k)});
    Op(b, D3DSIO_DP3, DR(rScratch, kMaskYZ), {R(rWeights), R(rWeights)});
    Op(b, D3DSIO_RSQ, DR(rClip, kMaskYW), {R(rScratch).S("y")});
    Op(b, D3DSIO_DST, DR(rScratch), {R(rScratch), R(rClip)});
    Op(b, D3DSIO_DP3, DR(rClip, kMaskW), {R(rScratch), C(cAttenuation + k)});
    Op(b, D3DSIO_MUL, DR(rWeights, kMaskXYZ), {R(rWeights), R(rScratch).S("w")});
    Op(b, D3DSIO_RCP, DR(rWeights, kMaskW), {R(rClip).S("w")});
    Op(b, D3DSIO_SLT, DR(rClip, kMaskW), {R(rScratch).S("z"), C(cAttenuation + k).S("w")});
    Op(b, D3DSIO_MUL, DR(rClip, kMaskW), {R(rClip).S("w"), R(rWeights).S("w")});
    if (spot) {
        // (cos rho - cos(phi/2)) / (cos(theta/2) - cos(phi/2)), saturated, to the falloff power.
        Op(b, D3DSIO_DP3, DR(rWeights, kMaskW), {R(rWeights), C(cLightDirection + k).Neg()});
        Op(b, D3DSIO_MAD, DR(rScratch, kMaskXY).Sat(),
           {R(rWeights).S("w"), C(cSpot + k).S("w"), C(cSpot + k).S("x").Neg()});
        Op(b, D3DSIO_MOV, DR(rScratch, kMaskW), {C(cSpot + k).S("z")});
        Op(b, D3DSIO_LIT, DR(rScratch, kMaskYZW), {R(rScratch)});
    }
    if (normal)
        Op(b, D3DSIO_DP3, DR(rScratch, kMaskX), {R(rNormal), R(rWeights)});
    if (spot)
        Op(b, D3DSIO_MUL, DR(rClip, kMaskW), {R(rClip).S("w"), R(rScratch).S("z")});
    if (FromColor(b, kAmbient)) {
        Op(b, D3DSIO_MUL, DR(rScratch, kMaskYZW), {R(rClip).S("w"), Material(b, kAmbient).S("xxyz")});
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rScratch).S("yzwx"), C(cLightAmbient + k), R(rDiffuse)});
    } else {
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rClip).S("w"), C(cLightAmbientProduct + k), R(rDiffuse)});
    }
    if (!normal)
        return 1;
    if (specular) {
        if (local)
            Op(b, D3DSIO_MAD, DR(rClip, kMaskXYZ), {R(rEye).Neg(), R(rDistance).S("w"), R(rWeights)});
        else
            Op(b, D3DSIO_ADD, DR(rClip, kMaskXYZ), {R(rWeights), C(cUnits).S("xxwx")});
        Op(b, D3DSIO_DP3, DR(rScratch, kMaskW), {R(rClip), R(rClip)});
        Op(b, D3DSIO_RSQ, DR(rScratch, kMaskW), {R(rScratch).S("w")});
        Op(b, D3DSIO_MUL, DR(rClip, kMaskXYZ), {R(rClip), R(rScratch).S("w")});
        Op(b, D3DSIO_DP3, DR(rScratch, kMaskY), {R(rNormal), R(rClip)});
        Op(b, D3DSIO_MOV, DR(rScratch, kMaskW), {C(cPower).S("x")});
    }
    Op(b, D3DSIO_LIT, DR(rScratch), {R(rScratch)});
    Op(b, D3DSIO_MUL, DR(rNormal, kMaskW), {R(rClip).S("w"), R(rScratch).S("y")});
    if (FromColor(b, kDiffuse)) {
        Op(b, D3DSIO_MUL, DR(rClip, kMaskXYZ), {Material(b, kDiffuse), R(rNormal).S("w")});
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rClip), C(cLightDiffuse + k), R(rDiffuse)});
    } else {
        Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rNormal).S("w"), C(cLightDiffuseProduct + k), R(rDiffuse)});
    }
    if (specular) {
        Op(b, D3DSIO_MUL, DR(rNormal, kMaskW), {R(rScratch).S("z"), R(rClip).S("w")});
        if (FromColor(b, kSpecular)) {
            Op(b, D3DSIO_MUL, DR(rScratch), {Material(b, kSpecular), R(rNormal).S("w")});
            Op(b, D3DSIO_MAD, DR(rSpecular, kMaskXYZ).Sat(), {R(rScratch), C(cLightSpecular + k), R(rSpecular)});
        } else {
            Op(b, D3DSIO_MAD, DR(rSpecular, kMaskXYZ).Sat(),
               {R(rNormal).S("w"), C(cLightSpecularProduct + k), R(rSpecular)});
        }
    }
    return 1;
}

uint32_t EmitFixedLightingTokens(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    const bool specular = (b.k[VsBuilderK2] & kK2Specular) != 0;
    // 1. Emissive plus scene ambient.
    if (s->MaterialSourceMask & kMaterialAmbientOrEmissive) {
        if (FromColor(b, kAmbient)) {
            Op(b, D3DSIO_MUL, DR(rDiffuse, kMaskXYZ), {C(cAmbientColor), Material(b, kAmbient)});
            if (FromColor(b, kEmissive))
                Op(b, D3DSIO_ADD, DR(rDiffuse, kMaskXYZ).Sat(), {Material(b, kEmissive), R(rDiffuse)});
            else
                Op(b, D3DSIO_ADD, DR(rDiffuse, kMaskXYZ).Sat(), {C(cMaterialEmissive), R(rDiffuse)});
        } else {
            Op(b, D3DSIO_MOV, DR(rDiffuse, kMaskXYZ), {C(cAmbientColor)});
            Op(b, D3DSIO_MAD, DR(rDiffuse, kMaskXYZ).Sat(), {R(rDiffuse), C(cMaterialAmbient), Material(b, kEmissive)});
        }
    } else {
        Op(b, D3DSIO_MOV, DR(rDiffuse, kMaskXYZ).Sat(), {C(cSceneAmbient)});
    }
    // 2. The specular accumulator.
    if (specular)
        Op(b, D3DSIO_MOV, DR(rSpecular, kMaskXYZ), {C(cUnits).S("x")});
    // 3. The enabled lights: directional, spot, point, each in slot order; k is the emission place.
    uint32_t k = 0;
    if ((b.k[VsBuilderK2] & kK2LightCounts) != 0) {
        static constexpr uint32_t kDirectional = 0, kSpot = 1, kPoint = 2;
        for (uint32_t group : {kDirectional, kSpot, kPoint}) {
            for (uint32_t slot = 0; slot < FF_LIGHT_SLOTS && k < FF_LIGHT_SLOTS; ++slot) {
                if (((s->LightTypeMask[group] >> slot) & 1) == 0)
                    continue;
                const uint32_t ok = group == kDirectional ? EmitDirectionalLightTokens(b, k)
                                                          : EmitPointSpotLightTokens(b, k, group == kSpot);
                if (ok == 0)
                    return 0;
                ++k;
            }
        }
    }
    // 4. Alphas and outputs.
    Op(b, D3DSIO_MOV, DR(rDiffuse, kMaskW).Sat(),
       {FromColor(b, kDiffuse) ? Material(b, kDiffuse).S("w") : C(cMaterialDiffuse).S("w")});
    Op(b, D3DSIO_MOV, OD(0), {R(rDiffuse)});
    if (specular) {
        Op(b, D3DSIO_MOV, DR(rSpecular, kMaskW).Sat(),
           {FromColor(b, kSpecular) ? Material(b, kSpecular).S("w") : C(cMaterialSpecular).S("w")});
        Op(b, D3DSIO_MOV, OD(1), {R(rSpecular)});
    }
    return 1;
}

// Without lighting the vertex colours pass through.
// The vertex's colours, unlit. A vertex without a diffuse colour is opaque white, one without a specular colour
// black with alpha 0 (c122 is (0, 0.5, 1, -1)).
void EmitColorMoves(VertexBuild& b) {
    if (b.k[VsBuilderK0] & kVsBuilderK0Diffuse)
        Op(b, D3DSIO_MOV, OD(0), {In(b, FFVS_INPUT_DIFFUSE)});
    else
        Op(b, D3DSIO_MOV, OD(0), {C(cUnits).S("zzzz")});
    if (b.k[VsBuilderK0] & kVsBuilderK0Specular)
        Op(b, D3DSIO_MOV, OD(1), {In(b, FFVS_INPUT_SPECULAR)});
    else
        Op(b, D3DSIO_MOV, OD(1), {C(cUnits).S("xxxx")});
}

// ---- fog: linear (end - d) / (end - start), e^-(d density), e^-(d density)^2; exp is base 2 and c34.z carries
// the conversion.
uint32_t EmitFogTokens(VertexBuild& b) {
    const uint32_t mode = b.k[VsBuilderK3] & kVsBuilderK3FogMode;
    if (mode == 0) {
        // Fog on without a fog mode: the application's own factor in the specular alpha (0 without a specular
        // colour, as the pretransformed program has it).
        if (b.k[VsBuilderK0] & kVsBuilderK0Specular)
            Op(b, D3DSIO_MOV, OFog(), {In(b, FFVS_INPUT_SPECULAR).S("w")});
        else
            Op(b, D3DSIO_MOV, OFog(), {C(cUnits).S("x")});
        return 1;
    }
    const Src fog = R(rDiffuse).S("w");
    const Dst out = DR(rDiffuse, kMaskW);
    if (b.k[VsBuilderK2] & kVsBuilderK2RangeFog) {
        if (mode == kFogKeyLinear) {
            Op(b, D3DSIO_MAD, out, {R(rDistance).S("y").Neg(), C(cFog).S("w"), C(cFog).S("y")});
        } else {
            Op(b, D3DSIO_MUL, out, {R(rDistance).S("y"), C(cFog).S("z")});
            if (mode == kFogKeyExp2)
                Op(b, D3DSIO_MUL, out, {fog, fog});
            Op(b, D3DSIO_EXP, out, {fog.Neg()});
        }
    } else {
        Op(b, D3DSIO_MAX, out, {R(rEye).S("z"), R(rEye).S("z").Neg()});
        if (mode == kFogKeyLinear) {
            Op(b, D3DSIO_MAD, out, {fog.Neg(), C(cFog).S("w"), C(cFog).S("y")});
        } else if (mode == kFogKeyExp) {
            Op(b, D3DSIO_MUL, out, {fog, C(cFog).S("z")});
            Op(b, D3DSIO_MAX, out, {fog, fog.Neg()});
            Op(b, D3DSIO_EXP, out, {fog.Neg()});
        } else {
            Op(b, D3DSIO_MUL, out, {fog, C(cFog).S("z")});
            Op(b, D3DSIO_MUL, out, {fog, fog});
            Op(b, D3DSIO_EXP, out, {fog.Neg()});
        }
    }
    Op(b, D3DSIO_MOV, OFog(), {fog});
    return 1;
}

// ---- texture coordinates
// Output i of a program whose stages transform or generate coordinates; returns the components written.
uint32_t EmitTexcoordGenTokens(VertexBuild& b, uint32_t i) {
    const uint32_t field = i < FF_STAGES_WITH_FIELDS ? (b.k[VsBuilderK4] >> (4 * i)) & 0xF : 0;
    const uint32_t gen = (field >> 1) & 7;
    const bool transform = (field & 1) != 0;
    const uint32_t set = (b.k[K6] >> (3 * i)) & 7;
    const bool exists = set < b.sets;
    uint32_t n = exists ? SetComponents(b.k[VsBuilderK0], set) : 2;
    const Src input = exists ? In(b, FFVS_INPUT_TEXCOORD0 + set) : C(cUnits).S("xxxz");
    if (gen == kGenNone && !transform) {
        Op(b, D3DSIO_MOV, OT(i, CountMask(n)), {input});
        return n;
    }
    const bool local = (b.k[VsBuilderK2] & kVsBuilderK2LocalViewer) != 0;
    switch (gen) {
        case kGenPosition:
            Op(b, D3DSIO_MOV, DR(rCoord, kMaskXYZ), {R(rEye)});
            n = 3;
            break;
        case kGenNormal:
            Op(b, D3DSIO_MOV, DR(rCoord, kMaskXYZ), {R(rNormal)});
            n = 3;
            break;
        case kGenReflection:
        case kGenSphere:
            // The reflection of the direction to the viewer about the normal.
            if (local) {
                Op(b, D3DSIO_MUL, DR(rCoord, kMaskXYZ), {R(rEye).Neg(), R(rDistance).S("w")});
                Op(b, D3DSIO_DP3, DR(rCoord, kMaskW), {R(rCoord), R(rNormal)});
                Op(b, D3DSIO_ADD, DR(rCoord, kMaskW), {R(rCoord).S("w"), R(rCoord).S("w")});
                Op(b, D3DSIO_MAD, DR(rCoord, kMaskXYZ), {R(rNormal), R(rCoord).S("w"), R(rCoord).Neg()});
            } else {
                Op(b, D3DSIO_ADD, DR(rCoord, kMaskW), {R(rNormal).S("z").Neg(), R(rNormal).S("z").Neg()});
                Op(b, D3DSIO_MUL, DR(rCoord, kMaskXYZ), {R(rNormal), R(rCoord).S("w")});
                Op(b, D3DSIO_ADD, DR(rCoord, kMaskXYZ), {R(rCoord), C(cUnits).S("xxwx").Neg()});
            }
            n = 3;
            if (gen == kGenSphere) {
                Op(b, D3DSIO_ADD, DR(rCoord, kMaskZ), {R(rCoord).S("z"), C(cUnits).S("w")});
                Op(b, D3DSIO_DP3, DR(rCoord, kMaskW), {R(rCoord), R(rCoord)});
                Op(b, D3DSIO_RSQ, DR(rCoord, kMaskW), {R(rCoord).S("w")});
                Op(b, D3DSIO_MUL, DR(rCoord, kMaskW), {R(rCoord).S("w"), C(cUnits).S("y")});
                Op(b, D3DSIO_MAD, DR(rCoord, kMaskXY), {R(rCoord), R(rCoord).S("w"), C(cUnits).S("y")});
                n = 2;
            }
            break;
        default:
            break;
    }
    if (transform) {
        // The homogeneous source: a 1 after the last component, zeros beyond. The sphere map's pair is extended
        // as a vertex's pair is, (u, v, 1, 0); its z and w still hold the intermediates of its scale.
        if (gen != kGenNone) {
            if (n == 3)
                Op(b, D3DSIO_MOV, DR(rCoord, kMaskW), {C(cUnits).S("z")});
            else if (n == 2)
                Op(b, D3DSIO_MOV, DR(rCoord, kMaskZ | kMaskW), {C(cUnits).S("xxzx")});
        } else if (n == 4) {
            Op(b, D3DSIO_MOV, DR(rCoord), {input});
        } else {
            static constexpr const char* kKeep[4] = {"", "zxxx", "zzxx", "zzzx"};
            static constexpr const char* kOne[4] = {"", "xzxx", "xxzx", "xxxz"};
            const Src source = exists ? input : C(cUnits);
            const Src scale = exists ? C(cUnits).S(kKeep[n]) : C(cUnits).S("x");
            Op(b, D3DSIO_MAD, DR(rCoord), {source, scale, C(cUnits).S(kOne[n])});
        }
        const uint32_t outputs = ((b.k[VsBuilderK5] >> (2 * i)) & 3) + 1;
        const uint32_t matrix = i < 4 ? cTexture0 + 4 * i : cTexture4 + 4 * i;
        for (uint32_t c = outputs; c-- > 0;)
            Op(b, D3DSIO_DP4, DR(rCoordOut, 1u << c), {R(rCoord), C(matrix + c)});
        Op(b, D3DSIO_MOV, DR(rCoord), {R(rCoordOut)});
        n = outputs;
    }
    Op(b, D3DSIO_MOV, OT(i, CountMask(n)), {R(rCoord)});
    return n;
}

// The sets of the vertex passed on as they are, output i from set i; then the default coordinates (0, 0) of a
// missing input for each set an active stage names (its coordinate index, K6) that the vertex does not have, so
// that the stage reads coordinates the program wrote.
void EmitPassedSets(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    for (uint32_t i = 0; i < b.sets; ++i) {
        const uint32_t n = SetComponents(b.k[VsBuilderK0], i);
        Op(b, D3DSIO_MOV, OT(i, CountMask(n)), {In(b, FFVS_INPUT_TEXCOORD0 + i)});
        s->TexcoordSizes |= n << (4 * i);
    }
    const uint32_t stages = s->ActiveStageCount < FF_STAGES_WITH_FIELDS ? s->ActiveStageCount : FF_STAGES_WITH_FIELDS;
    uint32_t defaulted = 0;
    for (uint32_t i = 0; i < stages; ++i) {
        const uint32_t set = (b.k[K6] >> (3 * i)) & 7;
        if (set < b.sets || (defaulted & (1u << set)) != 0)
            continue;
        defaulted |= 1u << set;
        Op(b, D3DSIO_MOV, OT(set, CountMask(2)), {C(cUnits).S("xxxz")});
        s->TexcoordSizes |= 2u << (4 * set);
    }
}

uint32_t EmitTexcoordBlock(VertexBuild& b) {
    FFVS_STATE* s = b.s;
    s->TexcoordSizes = 0;
    if (b.k[VsBuilderK4] == 0) {
        s->TexcoordRouting = ComputeTexcoordRouting(b.device);
        EmitPassedSets(b);
        return 1;
    }
    s->TexcoordRouting = kVsBuilderIdentityRouting;
    const uint32_t stages = s->ActiveStageCount < FF_STAGES_WITH_FIELDS ? s->ActiveStageCount : FF_STAGES_WITH_FIELDS;
    const uint32_t outputs = b.sets > stages ? b.sets : stages;
    // A normal or reflection generation without a normal input reads a zero normal.
    bool needsNormal = false;
    for (uint32_t i = 0; i < outputs; ++i) {
        const uint32_t gen = (b.k[VsBuilderK4] >> (4 * i + 1)) & 7;
        needsNormal |= gen == kGenNormal || gen == kGenReflection || gen == kGenSphere;
    }
    if (needsNormal && !b.normalWritten) {
        Op(b, D3DSIO_MOV, DR(rNormal), {C(cUnits).S("x")});
        b.normalWritten = true;
    }
    for (uint32_t i = 0; i < outputs; ++i)
        s->TexcoordSizes |= EmitTexcoordGenTokens(b, i) << (4 * i);
    return 1;
}

// Sets up the per-build record; false when the device has no vertex state or context.
bool Begin(VertexBuild& b, LH_DEVICE* device, uint32_t* tokens) {
    b = VertexBuild{};
    b.device = device;
    b.s = device != nullptr ? device->FfVertexState : nullptr;
    b.c = device != nullptr
              ? (device->Current3D != nullptr ? device->Current3D : (device->Hal ? device->Hal->Current3D : nullptr))
              : nullptr;
    if (b.s == nullptr || b.c == nullptr || tokens == nullptr)
        return false;
    b.tokens = tokens;
    std::memcpy(b.k, b.s->Key, sizeof b.k);
    b.sets = (b.k[VsBuilderK0] >> kK0SetShift) & 0xF;
    if (b.sets > HW_DECL_TEXTURE_SETS)
        b.sets = HW_DECL_TEXTURE_SETS;
    b.declWeights = b.c->currentHwDecl != nullptr ? b.c->currentHwDecl->BlendWeightCount : 0;
    b.s->UsedMatrixMask = 0;
    VsBuilderPut(b, kVersionVs11);
    return true;
}

uint32_t Finish(VertexBuild& b, uint32_t* byteCount) {
    VsBuilderPut(b, D3DVS_END());
    if (b.overflow)
        return 0;
    if (byteCount != nullptr)
        *byteCount = b.count * 4;
    return 1;
}

} // namespace

uint32_t BuildFixedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount) {
    VertexBuild b;
    if (!Begin(b, device, tokens))
        return 0;
    if (EmitInputDeclarations(b) == 0)
        return 0;
    b.usage = ComputeFixedVertexUsage(b);
    ResolveMaterialSources(b);
    if (EmitFixedTransformTokens(b) == 0)
        return 0;
    if ((b.k[VsBuilderK2] & kVsBuilderK2PointList) && EmitPointSizeTokens(b) == 0)
        return 0;
    if (LightingOn(b)) {
        if (EmitFixedLightingTokens(b) == 0)
            return 0;
    } else {
        EmitColorMoves(b);
    }
    if ((b.k[VsBuilderK2] & kVsBuilderK2VertexFog) && EmitFogTokens(b) == 0)
        return 0;
    if (EmitTexcoordBlock(b) == 0)
        return 0;
    return Finish(b, byteCount);
}

uint32_t BuildPretransformedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount) {
    VertexBuild b;
    if (!Begin(b, device, tokens))
        return 0;
    EmitInputDeclarations(b);
    b.s->UsageMask = 0;
    b.s->MaterialSourceMask = 0;
    Op(b, D3DSIO_MOV, OPos(), {In(b, FFVS_INPUT_POSITION)});
    // The vertex's point size, clamped by c32.y and c32.z.
    if ((b.k[VsBuilderK2] & kVsBuilderK2PointList) && (b.k[VsBuilderK0] & kK0PointSize)) {
        Op(b, D3DSIO_MIN, DR(rNormal, kMaskX), {In(b, FFVS_INPUT_PSIZE).S("x"), C(cTweenPoint).S("y")});
        Op(b, D3DSIO_MAX, OPts(), {R(rNormal).S("x"), C(cTweenPoint).S("z")});
    }
    EmitColorMoves(b);
    // Fog from the specular alpha, or zero while fog is on without a fog coordinate; a fog coordinate wins.
    if (b.k[VsBuilderK0] & kVsBuilderK0Specular)
        Op(b, D3DSIO_MOV, OFog(), {In(b, FFVS_INPUT_SPECULAR).S("w")});
    else if (b.c->renderStates[kVsBuilderRsFogEnable] != 0 && (b.k[VsBuilderK0] & kK0Extra) == 0)
        Op(b, D3DSIO_MOV, OFog(), {C(cUnits).S("x")});
    if (b.k[VsBuilderK0] & kK0Extra)
        Op(b, D3DSIO_MOV, OFog(), {In(b, FFVS_INPUT_EXTRA).S("x")});
    b.s->TexcoordRouting = ComputeTexcoordRouting(device);
    b.s->TexcoordSizes = 0;
    EmitPassedSets(b);
    return Finish(b, byteCount);
}
