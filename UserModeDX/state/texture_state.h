// Texturing state: the records the texture binding, the sampler handlers and the texture-stage handlers keep
// beside the register image, and the operations other modules call (the GPU synchronisation of a texture and
// the stage test behind the device validation).
#pragma once

#include <cstddef>
#include <cstdint>

struct CONTEXT_3D;
struct HAL_CONTEXT;
struct HAL_SURFACE;
struct CONTEXT3D_STAGE;

inline constexpr uint32_t TEXTURE_STAGES = 16;    // texture units and stage records of the pixel side
inline constexpr uint32_t TEXTURE_FF_STAGES = 8;  // stages with descriptors, constants and coordinate fields
inline constexpr uint32_t TEXTURE_ATTRIBUTES = 5; // surface attributes copied per stage
inline constexpr uint32_t FILTER_KERNELS = 3;     // 0 tent, 1 Gaussian, 2 cubic B-spline
inline constexpr uint32_t FILTER_KERNEL_WORDS = 32;
inline constexpr uint32_t FILTER_KERNEL_PHASES = 64;

// What a surface keeps of its last programming (private heap, tag DTz1, freed with the surface): the stage
// descriptor bits of TEXTURE_CACHE_DESCRIPTOR_MASK and unit words 0 and 1.
struct TEXTURE_UNIT_CACHE {
    uint32_t descriptorBits;
    uint32_t word0;
    uint32_t word1;
};
static_assert(sizeof(TEXTURE_UNIT_CACHE) == 12);
inline constexpr uint32_t TEXTURE_CACHE_DESCRIPTOR_MASK = 0x59F0000F;

// The pixel-state key (the shader compiler's 48-byte PS_STATE_KEY, kept here as its bytes): bytes 0 to 7 three
// bits of texture type per stage, bytes 8 and 9 the mask of stages with a texture, byte 10 + s the stage kind
// of stage s.
inline constexpr uint32_t PS_STATE_KEY_BYTES = 48;
inline constexpr uint32_t PS_KEY_TYPE_BYTES = 0;
inline constexpr uint32_t PS_KEY_MASK_BYTES = 8;
inline constexpr uint32_t PS_KEY_KIND_BYTES = 10;
struct TEXTURE_STATE_KEY {
    uint8_t bytes[PS_STATE_KEY_BYTES];
};
static_assert(sizeof(TEXTURE_STATE_KEY) == PS_STATE_KEY_BYTES);

// The texturing part of the draw state (ENGINE_DRAW_STATE::texture).
struct TEXTURE_DRAW_STATE {
    HAL_SURFACE* surfaces[TEXTURE_STAGES];                   // the texture recorded for each stage
    uint32_t attributes[TEXTURE_STAGES][TEXTURE_ATTRIBUTES]; // format, width, height, depth, level count
    TEXTURE_STATE_KEY key;                                   // the current pixel-state key
    uint16_t borderMask;                                     // bit s: stage s emulates border addressing
    uint16_t srgbMask;                                       // bit s: SRGBTEXTURE of stage s changed
    uint8_t projectedMask;                                   // bit s: stage s has projected coordinates
    uint8_t projectedDirty;                                  // the projected mask changed
    uint8_t activeStageMask;                                 // bit s: stage s is active and usable (the
                                                             // used-coordinate mask id 201 counts)
    uint8_t reserved;
    uint32_t coordIndexWord; // 3 bits per stage; bits 24 to 31 the projected mask
    uint32_t kernelBuilt[FILTER_KERNELS];
    uint32_t kernels[FILTER_KERNELS][FILTER_KERNEL_WORDS];
};

// Texturing words of a 3D context that the Direct3D state area does not keep.
struct TEXTURE_CONTEXT_WORDS {
    uint32_t activeStageCount;          // stages the fixed-function programs run (id 201)
    uint32_t reflectionWord;            // non-zero: reflection-vector generation also takes the reflection input
    uint32_t fractionWord;              // 1 while a stage fraction control is on
    uint32_t forceAnisotropy;           // non-zero: VKTDW_AnisotropicFilter applies
    const float (*textureMatrices)[16]; // the device's texture matrices of stages 0 to 7; null: none
    uint32_t constantPairs[4][4][5];    // per pair, four records {tag, four float bits}
};

// Per-stage texturing words beside the Direct3D stage values (nothing of the Direct3D device sets them; they
// keep 0 there).
struct TEXTURE_STAGE_WORDS {
    uint32_t planeSelector; // plane of a planar video texture: 1 and 2 select the chroma planes
    float coordScale[2];
    uint32_t scaleKind; // TEXTURE_SCALE_KIND: the scales are in force
    float constantVector[4];
    uint32_t fractionSwitch;
    uint32_t fractionMode; // 1 or 2
    float fraction;        // 0 to 1
    uint32_t clampAxes;    // kind-8 clamp rule: bit 0 U, bit 1 V, bit 2 W
};
inline constexpr uint32_t TEXTURE_SCALE_KIND = 0x8570;

// Stage and sampler values of a stage record, by their state number.
namespace tstage {
inline constexpr uint32_t COLOROP = 1, COLORARG1 = 2, COLORARG2 = 3, ALPHAOP = 4, ALPHAARG1 = 5, ALPHAARG2 = 6,
                          BUMPENVMAT00 = 7, BUMPENVMAT01 = 8, BUMPENVMAT10 = 9, BUMPENVMAT11 = 10, TEXCOORDINDEX = 11,
                          ADDRESSU = 13, ADDRESSV = 14, BORDERCOLOR = 15, MAGFILTER = 16, MINFILTER = 17,
                          MIPFILTER = 18, MIPMAPLODBIAS = 19, MAXMIPLEVEL = 20, MAXANISOTROPY = 21, BUMPENVLSCALE = 22,
                          BUMPENVLOFFSET = 23, TEXTURETRANSFORMFLAGS = 24, ADDRESSW = 25, COLORARG0 = 26,
                          ALPHAARG0 = 27, RESULTARG = 28, SRGBTEXTURE = 29, CONSTANT = 32;
} // namespace tstage

// Programs texture unit `unit` (words 0 and 1) and the stage descriptor from the surface; from the surface's
// TEXTURE_UNIT_CACHE when it has one and does not ask for reprogramming. Marks nothing.
void ProgramTextureUnit(HAL_SURFACE* surface, uint32_t unit, uint32_t engineCaps, const uint32_t* capsBlock,
                        CONTEXT_3D* context);
// Programs again every texture unit the surface is bound to (a blit is about to read it on every GPU).
void ProgramTextureUnit(CONTEXT_3D* context, HAL_SURFACE* surface);
// Makes `texture` (the device's 1 x 1 texture of (0, 0, 0, 1)) the context's texture for stages with none and binds
// it to the unit of every stage that has no texture now; a stage that loses its texture later gets it again.
void SetUnboundTexture(CONTEXT_3D* context, HAL_SURFACE* texture);
// Makes the surface (and a resource's sub-resources) valid on the GPUs of the context's GPU mask.
void SyncSurfaceForGpus(CONTEXT_3D* context, HAL_SURFACE* surface);
// Writes the surface's colour key as pixel constant 6 + stage (stages 0 to 7; formats without a rule write
// nothing).
void LoadColorKeyConstant(CONTEXT_3D* context, HAL_SURFACE* surface, uint32_t stage);

// Border emulation constant 43 + stage.
void LoadBorderModeConstant(CONTEXT_3D* context, uint32_t stage);
// The clamp rule of kind-8 contexts; false on Direct3D contexts.
bool StageClampNeedsBorder(const CONTEXT_3D* context, uint32_t stage);
// The anisotropy level of a forced VKTDW_AnisotropicFilter value: 2 + number of its lowest set bit, at most 16.
uint32_t AnisotropyLevelCode(uint32_t value);
// Builds the kernel of a cubic or tent filter once per context and loads it into block 30.
void BuildFilterKernelTable(CONTEXT_3D* context, uint32_t filter, uint32_t kernel);
double TentKernel(double x);
double GaussianKernel(double x);
double CubicKernel(double x);
double FilterKernelWeight(double x, uint32_t kernel);
// Weights of the 64 phases, four taps each, normalised to sum 1.
void ComputeKernelWeights(double table[FILTER_KERNEL_PHASES][4], uint32_t kernel);
// The 32 packed words of phases 0 to 31.
void PackFilterKernel(uint32_t words[FILTER_KERNEL_WORDS], uint32_t kernel);

// Whether stage s is active and usable: it does something that does not need a missing texture.
bool StageUsesNonTextureArgument(const CONTEXT3D_STAGE* stages, uint32_t stage);
// The argument-use mask of a texture operation (bit 0 ARG0, bit 1 ARG1, bit 2 ARG2, bit 3 texture alpha).
uint32_t TextureOpArgumentUse(uint32_t op);
