// The shader-support record of a 3D context: the chip's program tables, the flag word that the engine, the
// vertex-program binding and the emission share, and the words the engine initialisation sets. It is made by
// the context's shader-support initialisation (EngineInitShaderSupport) and freed by EngineRelease. The draw
// module knows the same record as the context's draw state (ENGINE_DRAW_STATE, CONTEXT_3D::engineDrawState).
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/state/state_services.h"

struct HAL_CONTEXT;
struct VS_VARIANT;

inline constexpr uint32_t SHADER_FF_PIXEL_TABLES = 7; // the fixed-function pixel set
inline constexpr uint32_t SHADER_SECOND_TABLES = 5;
inline constexpr uint32_t SHADER_CHIP_TABLES = 4; // per chip type, with a count

// The program tables of the chip; cleared as one area before the fixed-function set is stored.
struct SHADER_CHIP_TABLE_SET {
    const void* ffPixel[SHADER_FF_PIXEL_TABLES];
    const void* second[SHADER_SECOND_TABLES];
    const void* chip[SHADER_CHIP_TABLES];
    uint32_t chipCount;
};
static_assert(sizeof(void*) != 4 || sizeof(SHADER_CHIP_TABLE_SET) == 68);

// Bits of the flag word.
inline constexpr uint32_t SHADER_FLAG_FF_PIXEL_SET = 0x1;        // game-patch word 0L bit 0x1000 or 0H bit 0x10
inline constexpr uint32_t SHADER_FLAG_SECOND_SET = 0x2;          // game-patch word 2L bit 0x40000
inline constexpr uint32_t SHADER_FLAG_REORDER_VARIANTS = 0x2000; // VKTDW_VSReorder while settings word 79 is 0
inline constexpr uint32_t SHADER_FLAG_INIT_14 = 0x4000;          // set at initialisation
inline constexpr uint32_t SHADER_FLAG_INIT_24 = 0x1000000;       // set at initialisation
inline constexpr uint32_t SHADER_FLAG_PREPARE_2D = 0x20;         // prepare the engine for a 2D operation
inline constexpr uint32_t SHADER_FLAG_PREPARE_DEPTH = 0x40;      // ... on the depth-stencil surface
inline constexpr uint32_t SHADER_FLAG_Z_REFRESH = 0x200000;      // the Z sequence also refreshes its counters
// Bits of the flag word that the vertex binding, the vertex fetch programming and the stream binding share
// (FetchReprogram and StrideCheckSkip are in the change flags, DRAW_CHANGE_*).
inline constexpr uint32_t SHADER_FLAG_DECL_CHANGED = 0x80;         // DeclChanged: load the declaration's descriptors
inline constexpr uint32_t SHADER_FLAG_FETCH_ADJUSTED = 0x100;      // FetchAdjusted: descriptors fitted to strides
inline constexpr uint32_t SHADER_FLAG_STRIDE_CHECK = 0x400;        // StrideCheck: every stream in video memory
inline constexpr uint32_t SHADER_FLAG_SYSTEM_STREAMS = 0x800;      // only system-memory streams are bound
inline constexpr uint32_t SHADER_SYNC_FIRST = 0x8;                 // syncFlags: send the first value
inline constexpr uint32_t SHADER_SYNC_SECOND = 0x10;               // syncFlags: send the second value

// Bits 16 to 25 of the flag word, kept by the output-merger handlers and the derived depth state.
inline constexpr uint32_t DRAW_FLAG_FOG_CHANGED = 1u << 16;   // the fog route changed: pixel-program work
inline constexpr uint32_t DRAW_FLAG_SRGB_CHANGED = 1u << 17;  // sRGB writes changed: pixel-program work
inline constexpr uint32_t DRAW_FLAG_L2_DEPTH = 1u << 20;      // the level-2 depth buffer is on
inline constexpr uint32_t DRAW_FLAG_L2_KNOWN = 1u << 21;      // the level-2 state is known (SHADER_FLAG_Z_REFRESH)
inline constexpr uint32_t DRAW_FLAG_NO_DEPTH_PASS = 1u << 22; // depth-pass counting is not allowed
inline constexpr uint32_t DRAW_FLAG_COUNTING = 1u << 23;      // stencil counting is active
inline constexpr uint32_t DRAW_FLAG_RELINK = 1u << 24;        // relink: the derived depth state runs (INIT_24)
inline constexpr uint32_t DRAW_FLAG_COUNTING_COPY = 1u << 25; // stencil counting is active (second copy)
// Bit 17 is also the fixed-function pixel program generator's request to build the pixel program again.
inline constexpr uint32_t SHADER_FLAG_PIXEL_REBUILD = DRAW_FLAG_SRGB_CHANGED;
// Bit 14 (set at initialisation) runs the native optimiser's passes over a fixed-function pixel program; bit 16
// is also set whenever a fixed-function pixel program was built.
inline constexpr uint32_t SHADER_FLAG_PIXEL_OPTIMISE = SHADER_FLAG_INIT_14;
inline constexpr uint32_t SHADER_FLAG_FF_PIXEL_BUILT = DRAW_FLAG_FOG_CHANGED;
// Bits of the fog word, the depth flags and the pipeline flags.
inline constexpr uint32_t DRAW_FOG_AA_LINES = 1u << 4;
inline constexpr uint32_t DRAW_FOG_POINTS = 1u << 5;
inline constexpr uint32_t DRAW_FOG_ON = 1u << 8;
inline constexpr uint32_t DRAW_DEPTH_L1_COMPANION = 1u << 0; // the depth flag: a level-1 depth companion in use
inline constexpr uint32_t DRAW_DEPTH_HIER_STENCIL = 1u << 6; // the stencil one
inline constexpr uint32_t DRAW_PIPELINE_FLAG_3 = 1u << 3;

inline constexpr uint32_t SHADER_SAVED_APP_VALUE_INITIAL = 0xFFFF0000;
inline constexpr uint32_t SHADER_VS_STATE_KEY_WORDS = 21;
inline constexpr uint32_t SHADER_SUPPORT_SHARED_WORDS = 247 - SHADER_VS_STATE_KEY_WORDS;

// Bits of the draw-state words the draw module and the emitters share.
inline constexpr uint32_t DRAW_RESTRICT_ONE_BY_ONE = 0x1;       // DrawRestrictions: draw triangles one by one
inline constexpr uint32_t DRAW_RESTRICT_SOFTWARE_ONLY = 0x4;    // DrawRestrictions: only software processing
inline constexpr uint32_t DRAW_CHANGE_PIXEL_WRITES_DEPTH = 0x1; // changeFlags: the pixel program writes depth
inline constexpr uint32_t DRAW_CHANGE_FETCH_REPROGRAM = 0x200;  // changeFlags: lay the vertex fetch out again
inline constexpr uint32_t DRAW_CHANGE_STRIDE_CHECK_SKIP = 0x80000; // changeFlags: skip the stride comparison once
inline constexpr uint32_t DRAW_CHANGE_PIXEL_THREADS = 0x8000;   // changeFlags: recompute the pixel thread control
inline constexpr uint32_t DRAW_CHANGE_PIXEL_EPILOGUE = 0x10000; // changeFlags: rebuild the pixel epilogue
inline constexpr uint16_t DRAW_LINK_ALPHA_DEPTH_PASS = 0x8; // pixelLinkWord: depth pass of the two-pass alpha test
inline constexpr uint16_t DRAW_POW_HALF = 0x2;              // powShortcutWord: c0.z is 1 with the first pattern
inline constexpr uint16_t DRAW_POW_DOUBLE = 0x4;            // powShortcutWord: c0.z is 2 with the first pattern
inline constexpr uint16_t DRAW_POW_SECOND = 0x20;           // powShortcutWord: c1.x is 1 with the second pattern
inline constexpr uint32_t DRAW_BIND_REPLACE_OUTPUT = 0x2;   // pixelBindFlags: the output write is replaced
inline constexpr uint32_t DRAW_BIND_ALPHA_ONLY = 0x4;       // pixelBindFlags: shader 60 writes alpha only

// The pixel binding: the variant the draw uses and what its selection compares (the shader compiler's
// variant list keeps the records themselves).
inline constexpr uint32_t PIXEL_FF_BUCKETS = 9; // by the number of active texture stages, 0 to 8
inline constexpr uint32_t PIXEL_BIND_RELINK = 1u << 24; // flags2: set by every bind
inline constexpr uint8_t PIXEL_BIND_EXTRA_DESCRIPTOR = 0x10; // flagsByte: one more coordinate descriptor
struct PIXEL_BIND_STATE {
    void* currentVariant; // PS_VARIANT
    int32_t lastShader;   // the handle the current variant was selected for
    uint32_t flags2;      // PIXEL_BIND_RELINK
    uint32_t programSize; // game-patch word 2L bit 28: the bound shader's size word
    uint32_t perDrawWord; // cleared by every bind
    uint16_t samplerMask; // samplers whose descriptors are shared
    uint8_t flagsByte;    // PIXEL_BIND_EXTRA_DESCRIPTOR
    uint8_t stateChanged; // the pixel state changed since the last selection
    void* ffBuckets[PIXEL_FF_BUCKETS]; // fixed-function variants by stage count (chains)
};

struct SHADER_SUPPORT {
    SHADER_CHIP_TABLE_SET tables;
    uint32_t flags;         // SHADER_FLAG_* and the bits the vertex side and the emission keep here
    uint32_t initWord0;     // cleared at initialisation
    uint32_t frameCounter;  // 0 at initialisation
    uint32_t nearClipBias;  // VKTDW_ClipZNearRHWBias, as read
    uint32_t initWord1;     // cleared at initialisation
    uint32_t savedAppValue; // SHADER_SAVED_APP_VALUE_INITIAL at initialisation
    uint32_t splitWord;     // 0 at initialisation
    // The draw-state words of the output-merger and rasteriser handlers (flag bits DRAW_FLAG_*).
    uint32_t derivedAlphaTest; // 1 while blending stands in as the alpha test NOTEQUAL 0
    uint8_t srgbWrite;         // SRGBWRITEENABLE as last applied
    uint8_t colorWriteChange;  // set by the colour-write, depth and stencil handlers: re-evaluate the depth state
    uint8_t pointsOrLines;     // points or lines drawn without a vertex shader
    uint32_t fogWord;          // DRAW_FOG_*
    uint32_t pointWord;        // bits 13-14 SHADEMODE
    uint32_t wrapMask;         // two bits (U, V) per coordinate set
    uint32_t id187Word;        // copied by id 187
    // The words of the emission and the derived-state step.
    uint32_t syncFlags;             // SHADER_SYNC_*: engine sync packets the emission sends
    uint32_t syncValues[2];         // their values: the first (bit 3) and the second (bit 4)
    const uint32_t* extraConstants; // optional constant block the full emission writes at 0x2A00
    uint32_t savedFloatValue;       // the per-application float adjustment's old value, as an integer
    uint32_t secondGpuBlock7[4];    // the second GPU's words of registers 0x1F04 to 0x1F10
    uint32_t kindWord;              // bit 4: kind-8 state
    uint32_t outputWord;            // bit 0: the pixel shader's extra outputs go through the vertex program
    uint32_t texcoordWord;          // bits 0 to 7 sample kinds, bits 10 to 12 the output count
    uint16_t pointSpriteWord;       // bit 0 point sprites on, bit 2 the alternative 1/w clamp bound
    uint16_t reservedPointSprite;
    uint32_t duplicateMask;         // bits 0-7 a stage per copied coordinate, bits 8+3j to 10+3j its target
    uint32_t conversionMask;        // one input usage per bit the current declaration does not supply
    // The draw state the draw module and its emitters read and write.
    uint16_t pixelLinkWord; // DRAW_LINK_*
    uint16_t reservedLink;
    uint32_t DrawRestrictions; // DRAW_RESTRICT_*
    uint32_t changeFlags;      // DRAW_CHANGE_*
    // The words of the vertex fetch, the render-target binding, the viewport and the clip planes.
    int32_t fetchProgramHandle;  // FetchProgramHandle: the vertex-shader handle the fetch was last validated for
    uint32_t resampleWord;       // ResampleWord: the target's resample parameter while drawn through a companion
    uint32_t splitScissor;       // SplitScissor: 1 while secondGpuBlock7 holds the second GPU's rectangle
    uint32_t clipPlaneCount;     // ClipPlaneCount: planes the last clip-plane load wrote
    uint32_t sampleWord;         // bits 0-3 the multisample mode programmed, bits 6-7 the rotation class
    uint32_t depthFlags;         // bit 0 the depth flag (a level-1 depth companion in use), bit 6 the stencil one
    uint32_t multisampleMode;    // the target's multisample type while it is a resampled surface, else 0
    uint32_t gpuWord;            // bit 1: a sync signal is pending
    uint32_t syncStamp;          // the stamp kept with the GPU word
    uint32_t pipelineFlags;      // bits 2, 3 and 4: the pipeline flags of ids 208 and 209
    uint32_t renderTargetFormat; // the internal format of the bound render target
    // The words of the pixel constants and the pixel epilogue.
    uint16_t powShortcutWord; // DRAW_POW_*: which POW shortcut the constants allow
    uint16_t reservedPow;
    uint32_t alphaTestWord;       // non-zero: the pixel program performs an alpha test
    uint32_t pixelBindFlags;      // DRAW_BIND_*: the bind state's flags word
    const void* lastPixelVariant; // the PS_VARIANT whose constants were loaded last
    int32_t lastLoadedPixelShader; // the pixel-shader handle of the program loaded last
    uint32_t textureStateCounter;  // texture-state changes; a ps_1_3 variant is patched again after one
    VS_VARIANT* currentVertexProgram; // CurrentVertexProgram: the vertex program variant bound last
    // The words of the vertex-program binding.
    uint32_t vsStateKey[SHADER_VS_STATE_KEY_WORDS]; // VS_STATE_KEY: the state a shader's variants are keyed on
    // The fields of the vertex-program binding, the pixel binding and the emission; the modules that give
    // them a meaning name them here.
    uint32_t sharedWords[SHADER_SUPPORT_SHARED_WORDS];
    TEXTURE_DRAW_STATE texture; // the texture binding's and the texture-stage handlers' words
    PIXEL_BIND_STATE pixelBind; // the pixel binding
};
using ENGINE_DRAW_STATE = SHADER_SUPPORT;
static_assert(offsetof(SHADER_SUPPORT, flags) == sizeof(SHADER_CHIP_TABLE_SET));

// One entry of the pixel-shader handle table (148 bytes on the target); the table is addressed by handle from
// an origin, non-negative handles upwards and negative (driver) handles downwards.
inline constexpr uint32_t PS_CONST_BUFFERS = 16;
struct PS_OBJECT_ENTRY {
    void* code;             // copy of the compiled intermediate records
    void* compileState;     // PS_COMPILE_STATE
    uint32_t variantMode;   // 0 one linked variant, else a circular list
    uint32_t variantLimit;  // 16 at create
    uint32_t keyLength;     // second variant setting: key length in dwords
    void* singleVariant;    // the single linked variant
    void* firstVariant;     // first of the circular list
    void* kind8Blocks[3];   // made only by contexts of kind 8
    uint32_t* tokenCopy;    // the stream as the caller passed it
    uint32_t tokenCopySize; // bytes
    void* constBuffers[PS_CONST_BUFFERS];
    uint32_t constBufferSize; // dwords
    uint32_t constBufferUsed; // dwords handed out of the current buffer
    uint32_t currentConstBuffer;
    uint32_t builtIn;         // create flags bit 0
    uint32_t createFlag4;     // create flags bit 4
    uint32_t inUse;           // 1 while the handle names a shader
    uint32_t applicationMark; // 1 for one of the known application streams
    void* substitutedCode;    // the substituted program's code and compile state
    void* substitutedCompileState;
};
static_assert(sizeof(void*) != 4 || sizeof(PS_OBJECT_ENTRY) == 148);
static_assert(sizeof(void*) != 4 || offsetof(PS_OBJECT_ENTRY, constBufferSize) == 112);
static_assert(sizeof(void*) != 4 || offsetof(PS_OBJECT_ENTRY, inUse) == 132);

// Installs the chip's program tables into the record: the fixed-function set with flag bit 0, the second set
// with flag bit 1, then the four tables and count of chip types 1, 8 and 9 to 11 (chip types 2 to 7 none).
void InstallChipTables(HAL_CONTEXT* hal, SHADER_SUPPORT* support, uint32_t chipType);

// The program tables themselves belong to the shader modules; until they exist these answer placeholders.
struct SHADER_CHIP_TABLES_ROW {
    const void* tables[SHADER_CHIP_TABLES];
    uint32_t count;
};
const void* const* FixedFunctionPixelTables(); // SHADER_FF_PIXEL_TABLES pointers
const void* const* SecondProgramTables();      // SHADER_SECOND_TABLES pointers
// The row of a chip type (1, 8, 9, 10 or 11); null for the chip types without tables.
const SHADER_CHIP_TABLES_ROW* ChipProgramTables(uint32_t chipType);
