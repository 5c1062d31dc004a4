// The fixed-function record (FFPS_RECORD): the area of the packed-constant block after the pixel file. Its
// fields are declared here as the modules that keep them name them; the render-state handlers of blending,
// fog, depth and the rasteriser keep the output and vertex-key words below, and the fixed-function pixel and
// vertex program builders read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/state/const_block.h"

struct HAL_CONTEXT;
struct NATIVE_PS_INSTR;

inline constexpr uint32_t FFPS_RECORD_BYTES = sizeof(PACKED_CONST_BLOCK::fixedFunction);
inline constexpr uint32_t FFPS_STAGES = 8;
inline constexpr uint32_t FFPS_TEXTURE_WORDS = 8; // the words from stageNextWord to stageCountWord

inline constexpr uint32_t FFPS_CONST_INDEXES = 67;
inline constexpr uint32_t FFPS_HALF_SLOTS = 224;
struct FFPS_CONST_ENTRY {
    uint16_t slot;
    uint8_t kind;
    uint8_t flags; // bit 7 allocated, bits 0-3 channel mask
};

// An operand descriptor of the fixed-function pixel program: word bits 0-7 the register base, 8-13 the register
// index (the register is base OR index), 14-15 the operand class (it selects the bank code), 16-23 the swizzle
// in Direct3D order, 24 times two, 25-27 the modifier (1 negate, 2 minus one half, 4 one minus); bits 28-31 are
// the generator's own marks. The second descriptor, when there is one, gives register and lane selectors of the
// XW record of a channel pair.
struct FFPS_OPERAND {
    uint32_t word;
    const FFPS_OPERAND* second;
};
static_assert(sizeof(void*) != 4 || sizeof(FFPS_OPERAND) == 8);

// The argument-fetch operation: the register of a D3DTA argument code of a stage.
using FFPS_ARGUMENT_FETCH = uint32_t (*)(HAL_CONTEXT* hal, uint32_t stage, uint32_t code);

inline constexpr uint32_t FFPS_OPERAND_ENTRIES = 40;
inline constexpr uint32_t FFPS_BUMP_LIST_ENTRIES = 4;

// The generator's working fields of the record, in the record's order. The binder points the four pointers at
// the program object and clears the instruction count, the phase index and the five binder words before every
// generation; the generator rebuilds the rest.
struct FFPS_GENERATION {
    uint32_t* phaseWords;                        // four phase words of the program object
    uint32_t fetchCount;                         // fetch words written so far
    uint32_t nextDependentFetch;                 // index of the next dependent fetch word (used from 8 up)
    uint32_t carriedCount;                       // texture registers of the next phase already filled
    uint32_t textureRegisterCount;               // texture registers the fetches of phase 0 produce
    uint32_t phaseIndex;                         // phase word being filled
    uint32_t instructionCount;                   // records in the instruction list
    uint16_t* fetchWords;                        // the fetch words of the program object
    uint32_t currentState;                       // where D3DTA_CURRENT lives (register-state word)
    uint32_t tempState;                          // where D3DTA_TEMP lives
    uint32_t* resultState;                       // the one of the two that the stage being encoded writes
    uint32_t liveTempMask;                       // bit n: temporary n holds CURRENT or TEMP
    uint32_t tempInUseMask;                      // bit n: temporary n is allocated
    NATIVE_PS_INSTR* instructions;               // the instruction list (the context's shader scratch)
    FFPS_ARGUMENT_FETCH argumentFetch;           // the phase-0 or the phase-1 variant
    uint32_t bumpStageCount;                     // bits 0-2: bump-environment stages recorded
    uint8_t bumpStages[FFPS_BUMP_LIST_ENTRIES];  // the recorded bump-environment stages, in stage order
    uint32_t activeStageCount;                   // copy kept by the stage-count handler
    FFPS_OPERAND operands[FFPS_OPERAND_ENTRIES]; // 0-7 texture results, 16-23 luminance results, 24-39 registers
    uint8_t* programComplete;                    // 1 when the last record writes all four lanes
    uint8_t binderByte0;                         // the five binder words, cleared before each generation;
    uint8_t carriedMoveCount;                    // ... their second byte: values carried over a phase boundary
    uint16_t binderHalf0;
    uint32_t binderWords[4];
    uint32_t secondFetchRegister[FFPS_STAGES]; // texture register (0x20 + n) of the stage's second fetch, or 0
    uint32_t secondFetchFlag[FFPS_STAGES];     // 1 when the stage's fetch was projected when it was added
    uint32_t borderDone[FFPS_STAGES];          // border emulation written for the stage
    // Beside the record's own fields: the number of entries of the program object's fetch array (the binder
    // sets it with the pointer), the mark of a generation that hit a bound (it then answers 4), and the
    // DirectDraw-object context's stage options (bit 0 projected fetch, bit 1 depth comparison) and point
    // coordinate, which that context's stage handlers keep.
    uint32_t fetchCapacity;
    uint32_t limitHit;
    uint32_t kind8StageOptions[FFPS_STAGES];
    uint32_t kind8PointCoordinate;
};
static_assert(sizeof(void*) != 4 || sizeof(FFPS_GENERATION) == 556);

inline constexpr uint32_t FFPS_VERTEX_KEY_WORDS = 11;
// The fixed-function key words render-state id 44 edits: the first takes the lighting switch in bit 0.
inline constexpr uint32_t FFPS_KEY_WORD_LIGHTING = 0;
inline constexpr uint32_t FFPS_KEY_WORD_LIGHTING_2 = 1;
inline constexpr uint32_t FFPS_CONST_USAGE_WORDS = 10;

inline constexpr uint32_t FFPS_WORLD_MATRICES = 4;
// Bits of the view-projection change word.
inline constexpr uint32_t FFPS_VIEW_PROJECTION_CHANGED = 0x1;     // the product is to be recomputed
inline constexpr uint32_t FFPS_VIEW_PROJECTION_NEW_INVERSE = 0x2; // the product changed since its inverse was taken
// Bits of the constant rebuild flags.
inline constexpr uint32_t FFPS_REBUILD_WORLD = 0x1;                 // << i: world matrix i changed
inline constexpr uint32_t FFPS_REBUILD_WORLD_PROJECTION = 0x10;     // << i: its product with the projection
inline constexpr uint32_t FFPS_REBUILD_LIGHT_MOVED = 0x100;         // << k: light slot k moved
inline constexpr uint32_t FFPS_REBUILD_LIGHT_COLOR = 0x10000;       // << k: light slot k's colours changed
inline constexpr uint32_t FFPS_REBUILD_AMBIENT = 0x1000000;         // the ambient colour or the material changed
inline constexpr uint32_t FFPS_OPTION_TRANSFORM_MASK = 0x800FFFFFu; // option word: the transform constants are used

// The words of the draw-time vertex program: the fixed-function texture outputs and output counts, the
// program kind that ran last, the constant rebuild marks, and what the pretransformed program's build keeps.
struct FFPS_VERTEX_PROGRAM {
    uint32_t constRebuildFlags; // bits 0-3 world i, 4-7 its projection product, 8-15 light moved, 16-23 light
                                // colours, 24 ambient or material: the fixed-function constants to rebuild
    uint32_t programmableMode;  // 1 while programmable vertex shaders run
    uint32_t vertexControl;     // bit 2 feeds register 0x1A00 bit 30
    uint32_t texFormatAll;      // 4 bits per coordinate set: its format
    uint32_t texSizeAll;        // 2 bits per coordinate set: its size
    uint32_t texFormat;         // the active copies, trimmed to the stages in use
    uint32_t texSize;           // ... bits 16-19: the stage count
    uint32_t fullOutputs;       // F: outputs that take a whole register
    uint32_t halfOutput;        // H: 1 when a half register is taken
    uint32_t optionWord;        // the fixed-function vertex option word (bits 0 and 11 follow id 44)
    uint32_t pretransformFlags; // bit 1 position in four instructions, bits 16 + 2i and 17 + 2i set i's transform
    uint32_t constUsage[FFPS_CONST_USAGE_WORDS]; // bit n: constant n read by the pretransformed program
    uint32_t shadeCode;                          // 3 flat, 1 Gouraud
    uint32_t outputRegister;                     // the last output register and half the pretransformed build reached
    uint32_t outputHalf;
    uint32_t* lateDiffuse; // the diffuse instruction placed after the other colours, or null
    uint8_t diffuseLast;   // bit 0: place the diffuse instruction after the other colours
    uint8_t reservedProgram[3];
    // The transform products the constant rebuild keeps: the projection (doubles), the view-projection product
    // with its change word (FFPS_VIEW_PROJECTION_*), and world i x view for the four world matrices.
    uint32_t viewProjectionChange;
    uint32_t epilogueControl; // bit 0: the pixel program's last instruction writes the colour
    double projection[16];
    double viewProjection[16];
    double worldView[FFPS_WORLD_MATRICES][16];
};

inline constexpr uint32_t FFPS_FORMAT_SLOT_ORDER_BROKEN = 1u << 15; // vertexFormatFlags

struct FFPS_RECORD {
    uint8_t blendSupport[FFPS_BLEND_FACTORS * FFPS_BLEND_FACTORS]; // see BlendSupportTable
    uint8_t reserved0[28];
    // ---- pixel output
    uint32_t outputWord;  // FFPS_OUT_*
    uint32_t outputFlags; // FFPS_OUTFLAG_*
    // The blend-emulation word: bits 0-1 fog route (bit 0: blend with the fog factor in the program), bit 2
    // blend in the program, bit 3 blend unit; bits 1 and 3 choose the blend control.
    uint32_t outputMode;
    uint32_t lineSmoothing; // 1 while antialiased lines are drawn
    // ---- fixed-function vertex key
    uint32_t vertexKeyWord;  // bits 1-2 SHADEMODE, 3-4 FILLMODE, 5-8 primitive type
    uint32_t vertexKeyFlags; // bit 2 extra coordinate set, bit 4 point rendering with draw-state 3, 16 + 2k wraps
    uint32_t flatShading;    // 1 with SHADEMODE FLAT
    uint32_t fogEnable;      // FOGENABLE bit 0
    uint32_t pointWord;      // bit 7 points are rendered
    uint32_t vertexFlags;    // FFPS_VTX_*
    uint32_t generationInputs;
    uint32_t vertexFogMode;   // 1 LINEAR, 2 EXP, 3 EXP2
    uint32_t projectionScale; // stepped by id 192
    uint32_t generationMode;  // the pixel program mode: 0 by table, 1 two phases, 2 and 3 the general driver
    uint32_t pixelFlags;      // the fixed-function pixel flags word (bits 0-3 stage count, bit 5 extra coordinate set)
    // Three words per texture stage: flags (stage kind in bits 0 to 3; stage 0 bit 26 sRGB writes), colour
    // operation, alpha operation.
    uint32_t stageDescriptors[FFPS_STAGES][3];
    // The texture-stage words: the word after the descriptors takes stage 7's next-stage bits; the coordinate
    // words are read by the fixed-function vertex program generator.
    uint32_t stageNextWord;
    uint32_t coordIndexWord;      // 3 bits per stage: TEXCOORDINDEX & 7
    uint32_t texGenWord;          // 4 bits per stage: FFPS_TEXGEN_* in bits 1 to 3 of the nibble
    uint32_t transformWord;       // bit 4s: stage s is transformed
    uint32_t transformCountWord;  // 2 bits per stage: coordinate count - 1
    uint32_t projectionScaleWord; // bit s: stage s uses a projection scale
    uint32_t stageCount;          // stages the fixed-function programs run
    uint32_t stageCountWord;      // low 4 bits: the same count
    // ---- constant map of the fixed-function pixel program: a 16-bit half-slot count, one entry per constant
    // index, then per half-slot the owning index, the kind word and the format word. The encoded constants
    // themselves are the packed block's pixel file (with its dirty mask by index).
    uint16_t constHalfSlotCount;
    uint16_t reservedMap;
    FFPS_CONST_ENTRY constEntries[FFPS_CONST_INDEXES];
    uint16_t constOwner[FFPS_HALF_SLOTS];
    uint16_t constKind[FFPS_HALF_SLOTS];
    uint16_t constFormat[FFPS_HALF_SLOTS];
    uint32_t auxSequence; // the auxiliary blend sequence is asked for (nothing sets it)
    // The vertex format of the bound declaration and the fixed-function vertex program's variant key: the
    // declaration binding keeps the format words, the fixed-function vertex state the key and its two masks.
    uint32_t vertexFvf;         // FVF word
    uint32_t vertexFvfExtra;    // second word: the inputs without an FVF bit
    uint32_t vertexFormatFlags; // FFPS_FORMAT_*
    uint32_t ffVertexKey[FFPS_VERTEX_KEY_WORDS];
    uint32_t ffVertexKeyMask[2][FFPS_VERTEX_KEY_WORDS]; // [0] positions transformed here, [1] pretransformed
    FFPS_VERTEX_PROGRAM vertexProgram;                  // the draw-time vertex program's words
    uint8_t rest[FFPS_RECORD_BYTES - 512 - 15 * 4 - FFPS_STAGES * 12 - FFPS_TEXTURE_WORDS * 4 - 4 -
                 FFPS_CONST_INDEXES * 4 - 3 * 2 * FFPS_HALF_SLOTS - 4 - 3 * 4 - 3 * FFPS_VERTEX_KEY_WORDS * 4 -
                 sizeof(FFPS_VERTEX_PROGRAM) - sizeof(FFPS_GENERATION)];
    // ---- the pixel program generator's fields, at the end of the area
    FFPS_GENERATION generation;
};
static_assert(sizeof(FFPS_RECORD) == FFPS_RECORD_BYTES);
static_assert(offsetof(FFPS_RECORD, generation) % alignof(FFPS_GENERATION) == 0);
static_assert(offsetof(FFPS_RECORD, outputWord) == 512);
static_assert(offsetof(FFPS_RECORD, blendSupport) == FFPS_BLEND_SUPPORT_OFFSET);
static_assert(offsetof(FFPS_RECORD, stageNextWord) == offsetof(FFPS_RECORD, stageDescriptors) + FFPS_STAGES * 12);
static_assert(offsetof(FFPS_RECORD, stageCountWord) + 4 <= FFPS_RECORD_BYTES);
static_assert(CONST_BLOCK_PIXEL_FILE_OFFSET + sizeof(PIXEL_CONSTANT_FILE) + offsetof(FFPS_RECORD, stageCountWord) + 4 <=
              CONST_BLOCK_BYTES);

// Bits of a stage descriptor's flags word.
inline constexpr uint32_t FFPS_STAGE_KIND_MASK = 0xF;
inline constexpr uint32_t FFPS_STAGE_PROJECTED = 1u << 6;
inline constexpr uint32_t FFPS_STAGE_DOT3 = 1u << 10;
inline constexpr uint32_t FFPS_STAGE_BUMP = 1u << 11;
inline constexpr uint32_t FFPS_STAGE_PREV_BUMP = 1u << 12;
inline constexpr uint32_t FFPS_STAGE_BORDER = 1u << 13;
inline constexpr uint32_t FFPS_STAGE_BORDER_CLAMP = 1u << 14;
inline constexpr uint32_t FFPS_STAGE_PREV_PREMOD_COLOR = 1u << 18;
inline constexpr uint32_t FFPS_STAGE_PREV_PREMOD_ALPHA = 1u << 19;
inline constexpr uint32_t FFPS_STAGE_TYPE_SHIFT = 20; // bits 20-21: 1 two-dimensional, 2 volume, 3 cube
inline constexpr uint32_t FFPS_STAGE_TYPE_MASK = 3u << 20;
inline constexpr uint32_t FFPS_STAGE_CLASS_22 = 1u << 22;
inline constexpr uint32_t FFPS_STAGE_CLASS_23 = 1u << 23;
inline constexpr uint32_t FFPS_STAGE_ACTIVE = 1u << 24;
inline constexpr uint32_t FFPS_STAGE_RESULT_TEMP = 1u << 25;
inline constexpr uint32_t FFPS_STAGE_FORMAT_27 = 1u << 27;
inline constexpr uint32_t FFPS_STAGE_COLOR_KEY = 1u << 28;
inline constexpr uint32_t FFPS_STAGE_SRGB = 1u << 29;
inline constexpr uint32_t FFPS_STAGE_DEPTH_COMPARE = 1u << 30;
// Bits of the colour and alpha operation words.
inline constexpr uint32_t FFPS_OP_SCALED = 1u << 23;
inline constexpr uint32_t FFPS_OP_USE_SHIFT = 24;    // bits 24-27: argument-use mask
inline constexpr uint32_t FFPS_OP_TEXARG_SHIFT = 28; // bits 28-30: ARG0, ARG1, ARG2 read the texture
// Texture-generation codes (bits 1 to 3 of a stage's nibble).
inline constexpr uint32_t FFPS_TEXGEN_POSITION = 2, FFPS_TEXGEN_NORMAL = 4, FFPS_TEXGEN_REFLECTION = 6,
                          FFPS_TEXGEN_SPHEREMAP = 8;
// Generation inputs of stage s.
inline constexpr uint32_t FFPS_GENIN_POSITION_SHIFT = 3, FFPS_GENIN_NORMAL_SHIFT = 12, FFPS_GENIN_REFLECTION_SHIFT = 20;

// Bits of the output word.
inline constexpr uint32_t FFPS_OUT_LAST_WRITES = 1u << 0;   // the last instruction may become the output write
inline constexpr uint32_t FFPS_OUT_MODE_BIT0 = 1u << 1;     // output mode bit 0: fog in the pixel program
inline constexpr uint32_t FFPS_OUT_MODE_BIT2 = 1u << 2;     // blending in the pixel program
inline constexpr uint32_t FFPS_OUT_SPECULAR = 1u << 3;      // SPECULARENABLE
inline constexpr uint32_t FFPS_OUT_ID185 = 1u << 4;         // the id-185 word is set
inline constexpr uint32_t FFPS_OUT_SRGB = 1u << 5;          // SRGBWRITEENABLE
inline constexpr uint32_t FFPS_OUT_AA_LINES = 1u << 6;      // lines are smoothed
inline constexpr uint32_t FFPS_OUT_ALPHA_TEST = 1u << 7;    // ALPHATESTENABLE
inline constexpr uint32_t FFPS_OUT_WRITE_SHIFT = 8;         // bits 8-11: colour-write mask of target 0
inline constexpr uint32_t FFPS_OUT_BLENDOP_SHIFT = 14;      // bits 14-16
inline constexpr uint32_t FFPS_OUT_SRCBLEND_SHIFT = 17;     // bits 17-21
inline constexpr uint32_t FFPS_OUT_DESTBLEND_SHIFT = 22;    // bits 22-26
inline constexpr uint32_t FFPS_OUT_FOG_ON = 1u << 27;       // FOGENABLE
inline constexpr uint32_t FFPS_OUT_BLEND_ON = 1u << 28;     // ALPHABLENDENABLE
inline constexpr uint32_t FFPS_OUT_DERIVED_TEST = 1u << 29; // the derived alpha test is active
// Bits of the output flags.
inline constexpr uint32_t FFPS_OUTFLAG_AA_LINES = 1u << 0;
inline constexpr uint32_t FFPS_OUTFLAG_BLENDING = 1u << 1;
inline constexpr uint32_t FFPS_OUTFLAG_PARTIAL_WRITE = 1u << 2; // partial colour-write mask on a packed format
// Output mode.
inline constexpr uint32_t FFPS_MODE_FOG_ROUTE = 0x3;     // 1 fog in the pixel program, 2 by the blend unit
inline constexpr uint32_t FFPS_MODE_PROGRAM_BLEND = 0x4; // blending in the program, reading the target
inline constexpr uint32_t FFPS_MODE_UNIT_BLEND = 0x8;    // blending by the engine's blend unit
inline constexpr uint32_t FFPS_FOG_ROUTE_PROGRAM = 1;
inline constexpr uint32_t FFPS_FOG_ROUTE_BLEND_UNIT = 2;
// Vertex key flags and vertex flags.
inline constexpr uint32_t FFPS_KEYFLAG_EXTRA_SET = 1u << 2;
inline constexpr uint32_t FFPS_KEYFLAG_POINTS = 1u << 4;
inline constexpr uint32_t FFPS_KEYFLAG_WRAP_SHIFT = 16;
inline constexpr uint32_t FFPS_VTX_SPECULAR = 1u << 1;
inline constexpr uint32_t FFPS_VTX_FOG = 1u << 5;
inline constexpr uint32_t FFPS_VTX_RANGE_FOG = 1u << 6;
inline constexpr uint32_t FFPS_VTX_COLOR = 1u << 15;
inline constexpr uint32_t FFPS_VTX_ID185 = 1u << 19;
inline constexpr uint32_t FFPS_GEN_RANGE_FOG = (1u << 1) | (1u << 28);
inline constexpr uint32_t FFPS_GEN_PLANE_FOG = 1u << 31;
inline constexpr uint32_t FFPS_POINT_RENDERING = 1u << 7;
inline constexpr uint32_t FFPS_PIXEL_EXTRA_SET = 1u << 5;
inline constexpr uint32_t FFPS_PIXEL_STAGE_COUNT = 0xF;     // bits 0-3 of the pixel flags: active texture stages
inline constexpr uint32_t FFPS_STAGE_SRGB_WRITE = 1u << 26; // stage 0's flags word

// The fixed-function record of a packed-constant block.
inline FFPS_RECORD* FfpsRecordOf(PACKED_CONST_BLOCK* block) {
    return block ? reinterpret_cast<FFPS_RECORD*>(block->fixedFunction) : nullptr;
}
