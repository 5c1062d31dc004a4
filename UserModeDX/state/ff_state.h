// The fixed-function state blocks of a device: the vertex block, whose light array the device layer's light
// functions read, and the pixel block. Both are 64-byte aligned inside a larger heap block and own two buffers
// each; the fixed-function emulation fills the rest of them. The device layer creates and destroys them
// (ddi/umd_device.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct LH_DEVICE;
struct FFVS_PROGRAM_NODE;

inline constexpr uint32_t FFVS_TOKEN_BUFFER_BYTES = 10242;
inline constexpr uint32_t FFVS_WORK_BUFFER_BYTES = 32768;
inline constexpr uint32_t FFPS_TOKEN_BUFFER_BYTES = 12290;
inline constexpr uint32_t FFPS_WORK_BUFFER_BYTES = 77824;
inline constexpr uint32_t FF_STATE_ALIGNMENT = 64;

// One light of the vertex block's light array (FFVS_LIGHT): 29 words, the 104-byte light (D3DLIGHT9), then the created
// (in use), data-set and enabled flags.
struct FF_LIGHT {
    uint32_t Words[26];
    uint32_t InUse;
    uint32_t DataSet;
    uint32_t Enabled;
};
static_assert(sizeof(FF_LIGHT) == 29 * 4);
static_assert(offsetof(FF_LIGHT, InUse) == 26 * 4);
static_assert(offsetof(FF_LIGHT, Enabled) == 28 * 4);

struct FF_LIGHT_ARRAY {
    uint32_t Count;    // entries of the array (the light count LH_DestroyLight checks); equals Capacity
    FF_LIGHT* Lights;  // private-heap block of Capacity records, or null; freed with the vertex block
    uint32_t Capacity; // records the block holds
};

inline constexpr uint32_t FF_WORLD_MATRICES = 4;
inline constexpr uint32_t FF_TEXTURE_MATRICES = 8;
inline constexpr uint32_t FF_LIGHT_SLOTS = 8;
inline constexpr int32_t FF_LIGHT_SLOT_UNUSED = -1;
inline constexpr uint8_t FF_LIGHT_SLOT_TAKEN = 0xFF; // the slot's emission byte when a light takes it
inline constexpr uint32_t FF_MATERIAL_FLOATS = 17;

// Bits of the transform and light change word.
inline constexpr uint32_t FFVS_TL_WORLD0 = 0x11; // world matrix i: 0x11 << i
inline constexpr uint32_t FFVS_TL_VIEW = 0xFFFF | 0x4000000;
inline constexpr uint32_t FFVS_TL_PROJECTION = 0xF0 | 0x2000000;
inline constexpr uint32_t FFVS_TL_MATERIAL = 0x1FF0000;
inline constexpr uint32_t FFVS_TL_LIGHT_SLOT = 0x10100; // light slot s: 0x10100 << s (bits 8 + s and 16 + s)
// Bits of the constant change word beyond the texture matrices (bit i for texture matrix i).
inline constexpr uint32_t FFVS_CONST_MATERIAL = 0x400;
inline constexpr uint32_t FFVS_CONST_LIGHT_SLOT0 = 11; // bit 11 + slot
// Bit 12 + slot of the program-key change word: a light slot's enable or data changed.
inline constexpr uint32_t FFVS_KEY_LIGHT_SLOT0 = 12;

// Bits of the vertex block's change word (program key) and constant change word that the front end sets.
inline constexpr uint32_t FFVS_KEY_SPECULAR = 0x4;
inline constexpr uint32_t FFVS_KEY_FOG = 0x20;
inline constexpr uint32_t FFVS_KEY_TEXCOORD_INDEX = 0x400;
inline constexpr uint32_t FFVS_KEY_TEXTURE_TRANSFORM = 0x800;
inline constexpr uint32_t FFVS_CONST_POINT_SIZE = 0x80000; // also the viewport
inline constexpr uint32_t FFVS_CONST_POINT_SCALE = 0x100000;
inline constexpr uint32_t FFVS_CONST_FOG_RANGE = 0x200000;
inline constexpr uint32_t FFVS_FEATURE_SPECULAR = 0x2; // key word K2
inline constexpr uint32_t FFVS_KEY_WORDS = 8;
inline constexpr uint32_t FFVS_CONSTANT_REGISTERS = 256;
inline constexpr uint32_t FFVS_FIXED_CONSTANT_REGISTER = 122; // (0, 0.5, 1, -1)
inline constexpr uint32_t FFVS_KEY_WORD_FEATURES = 2;         // K2
inline constexpr uint32_t FFVS_KEY_WORD_TEXCOORD_INDEX = 6;   // K6: three bits per stage, the input set
// Stages 0 to 7 own fields of the per-stage words; stages 8 to 15 have none.
inline constexpr uint32_t FF_STAGES_WITH_FIELDS = 8;

// Inputs of the generated vertex program, in the order of FFVS_STATE::InputRegister.
inline constexpr uint32_t FFVS_INPUT_POSITION = 0, FFVS_INPUT_BLENDWEIGHT = 1, FFVS_INPUT_BLENDINDICES = 2,
                          FFVS_INPUT_NORMAL = 3, FFVS_INPUT_PSIZE = 4, FFVS_INPUT_DIFFUSE = 5, FFVS_INPUT_SPECULAR = 6,
                          FFVS_INPUT_TEXCOORD0 = 7, FFVS_INPUT_POSITION1 = 15, FFVS_INPUT_NORMAL1 = 16,
                          FFVS_INPUT_EXTRA = 17, FFVS_INPUTS = 18;

struct alignas(64) FFVS_STATE {
    uint8_t* TokenBuffer;       // FFVS_TOKEN_BUFFER_BYTES
    uint8_t* WorkBuffer;        // FFVS_WORK_BUFFER_BYTES
    uint32_t DriverShaderCount; // driver-owned vertex shaders, handles -1 downwards
    // The fields the front end writes, in the order the fixed-function vertex module lays them out.
    float TextureMatrices[FF_TEXTURE_MATRICES][16]; // stages 0 to 7
    float WorldMatrices[FF_WORLD_MATRICES][16];
    float ViewMatrix[16];
    float ProjectionMatrix[16];
    uint8_t LightSlotEmission[FF_LIGHT_SLOTS]; // per slot: 0xFF when a light takes it
    float Material[FF_MATERIAL_FLOATS];        // diffuse, ambient, specular, emissive, power
    FF_LIGHT_ARRAY LightArray;
    int32_t LightSlots[FF_LIGHT_SLOTS]; // light index per slot, FF_LIGHT_SLOT_UNUSED when never used
    uint32_t ActiveSlotMask;            // bit s: slot s holds an enabled light
    uint32_t ChangedSlotMask;
    uint32_t ActiveLightCount; // 0 to 8
    uint32_t TransformLightChanges;
    uint32_t ConstantChanges[2]; // constant-dirty mask, bits 0-31 in the first word
    // Four bits per stage (stage i at bit 4i): bit 0 texture transform, bits 1-3 the coordinate generation
    // (1 camera-space position, 2 camera-space normal, 3 reflection vector, 4 sphere map).
    uint32_t TexCoordForm;
    uint32_t TransformCounts;     // two bits per stage (stage i at bit 2i): output count minus 1
    uint32_t Key[FFVS_KEY_WORDS]; // program key K0 to K7
    uint32_t ProgramKeyChanges;   // the change word
    // The constant image of the generated vertex program and what its upload reads beyond the fields above.
    float Constants[FFVS_CONSTANT_REGISTERS][4]; // c0 to c255; c122 = (0, 0.5, 1, -1) from creation
    uint64_t NaNMask;                            // bit g: registers 4g to 4g+3 hold a NaN (game patch only)
    double WorldView[FF_WORLD_MATRICES][16];     // world i x view, kept for the normal matrices
    float ClipToTexture[16];
    uint32_t BlendWeightCount; // blend weights of the current declaration (matrices blended minus one)
    // Copies of the render states the fixed-function vertex handler keeps (NaN values never stored).
    uint32_t Lighting;
    uint32_t Ambient; // D3DCOLOR
    uint32_t FogMode; // D3DFOG_* of D3DRS_FOGVERTEXMODE
    float TweenFactor;
    float PointScale[3];                       // D3DRS_POINTSCALE_A, _B, _C
    uint8_t LightSlotPosition[FF_LIGHT_SLOTS]; // per slot: the emission position k at its last upload
    // Further render-state copies of the fixed-function vertex recorder.
    uint32_t ColorVertex;       // 1 from creation
    uint32_t MaterialSource[4]; // D3DRS_DIFFUSE-, SPECULAR-, AMBIENT-, EMISSIVEMATERIALSOURCE (D3DMCS_*)
    uint32_t LocalViewer;       // 1 from creation
    uint32_t NormalizeNormals;
    uint32_t VertexBlend;
    uint32_t IndexedVertexBlend;
    uint32_t PointScaleEnable;
    uint32_t LastPrimitive;    // the primitive type of the last fixed-function draw
    uint32_t ActiveStageCount; // 0 to 8: selects one of the program lists
    uint8_t LightTypeMask[3];  // light slots by type: directional, spot, point
    // The program cache: nodes in WorkBuffer, nine most-recently-used lists by active stage count, nodes whose
    // rebuild failed (they keep their handles and are taken before fresh ones), and the last fresh node.
    FFVS_PROGRAM_NODE* Lists[9];
    FFVS_PROGRAM_NODE* FailedNodes;
    FFVS_PROGRAM_NODE* FreshNode;
    uint32_t NodesTaken;
    // What the last vs_1_1 build derived (the program builder writes them): the input register of each input
    // (FFVS_INPUT_*), the usage mask, the material-source mask (key word K3's bits 2-9) with the input register
    // of each colour-sourced component (ambient, diffuse, specular, emissive), the texture-coordinate routing
    // and size words, the texture-processing summary (bit 0 a transform, bit 1 a generation, bit 2 normalised
    // normals) and the four-register matrix groups the position transform reads.
    uint8_t InputRegister[FFVS_INPUTS];
    uint32_t UsageMask;
    uint32_t MaterialSourceMask;
    uint8_t MaterialInput[4];
    uint32_t TexcoordRouting;
    uint32_t TexcoordSizes;
    uint32_t TexProcessingSummary;
    uint64_t UsedMatrixMask;
    // Make-current state: a generated program for pre-transformed input (never set: such input draws without
    // one) and whether the 3D context's vertex constants are the application's (1) or this record's image (0).
    uint32_t PretransformedProgram;
    uint32_t ConstantSourceIsApplication;
};

inline constexpr uint32_t FFPS_DESCRIPTOR_NO_ALPHA = 1u << 27;
inline constexpr uint32_t FFPS_TOKEN_CONSTANTS = 35;
inline constexpr uint32_t FFPS_STAGE_KEY_WORDS = 4;
inline constexpr uint32_t FFPS_NODE_KEY_WORDS = 34; // 32 stage words, the specular word, the stage count
inline constexpr uint32_t FFPS_PROGRAM_NODES = 512;
inline constexpr uint32_t FFPS_PROGRAM_LISTS = 9;
inline constexpr uint16_t FFPS_NO_NODE = 0xFFFF;

// A cached pixel program: its handle (-1, -2, ...), the key it was built for, its list links (pool indices).
struct FFPS_PROGRAM_NODE {
    int32_t Handle;
    uint32_t Key[FFPS_NODE_KEY_WORDS];
    uint16_t Next;
    uint16_t Previous;
};
static_assert(sizeof(FFPS_PROGRAM_NODE) * FFPS_PROGRAM_NODES <= FFPS_WORK_BUFFER_BYTES,
              "the node pool lives in the pixel block's work buffer");
inline constexpr uint32_t FFPS_REGENERATE_ALL = 0xFF;

struct alignas(64) FFPS_STATE {
    uint8_t* TokenBuffer;       // FFPS_TOKEN_BUFFER_BYTES
    uint8_t* WorkBuffer;        // FFPS_WORK_BUFFER_BYTES
    uint32_t DriverShaderCount; // driver-owned pixel shaders, handles -1 downwards
    uint32_t ConstantRefreshFlag;
    // The build state the front end writes.
    uint32_t ColorKeyEnable;
    uint32_t TextureFactor;
    uint16_t ConstantChanged; // bit per stage
    uint16_t BumpMatrixChanged;
    uint16_t BumpLuminanceChanged;
    uint8_t ColorKeyedStages; // bit per stage 0 to 7
    uint8_t Regenerate;       // stages 0 to 7 whose program part is rebuilt; 0xFF all
    uint32_t TextureFactorChanged;
    uint32_t StageDescriptors[FF_STAGES_WITH_FIELDS]; // bit 27: the stage's texture has no alpha
    uint32_t TexcoordRouting; // the coordinate register of each stage (nibble i), from the vertex side
    // ---- the cached ps_2_0 program of command-stream draws (the token-form state, FFPS_TOKEN_STATE)
    // The 35 driver constants c0 to c34 and, per register, its number and the kind marker the pixel-constant
    // code takes (17 for c0 to c10, 1 for c11 to c34).
    float Constants[FFPS_TOKEN_CONSTANTS][4];
    uint8_t ConstantRegister[FFPS_TOKEN_CONSTANTS];
    uint8_t ConstantMarker[FFPS_TOKEN_CONSTANTS];
    // The program key: four words per stage (two packed, two that carry the sampler kind and zero), then the
    // specular word; a node keeps FFPS_NODE_KEY_WORDS of them.
    uint32_t StageKeys[FF_STAGES_WITH_FIELDS][FFPS_STAGE_KEY_WORDS];
    uint32_t SpecularKey;
    // The cache: nine most-recently-used circular lists of pool nodes (WorkBuffer) by active stage count, the
    // nodes whose rebuild failed (kept with their handles), the last fresh node and the nodes taken; links are
    // pool indices (FFPS_NO_NODE: none).
    uint16_t Lists[FFPS_PROGRAM_LISTS];
    uint16_t FailedNodes;
    uint16_t FreshNode;
    uint32_t NodesTaken;
    // What the last update saw: the declaration's two vertex-format words, the active stage count, per stage
    // whether it samples, its coordinate component count and its sampler kind.
    uint32_t FvfWords[2];
    uint32_t ActiveStageCount;
    uint8_t StageSamples[FF_STAGES_WITH_FIELDS];
    uint8_t StageComponents[FF_STAGES_WITH_FIELDS];
    uint8_t StageSamplerKind[FF_STAGES_WITH_FIELDS];
    // What the last build used: the used-resources word, and whether r0 (current) and r1 (temp) hold results.
    uint32_t UsedResources;
    uint32_t CurrentWritten;
    uint32_t TempWritten;
};
// The record the cached ps_2_0 program of command-stream draws keeps its state in.
using FFPS_TOKEN_STATE = FFPS_STATE;
