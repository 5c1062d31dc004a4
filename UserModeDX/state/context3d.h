// The 3D engine context (CONTEXT_3D) of a hardware context and its operations row (CONTEXT_3D_OPS).
//
// A hardware context keeps a doubly linked list of 3D contexts with one current member; every Direct3D device
// has its own, and the blit path, the video module and the resource engine make private ones. The record holds
// the Direct3D state the front end stores, the render-state dirty groups, the register shadow with its dirty
// list (inside the embedded CONTEXT_3D_STATE), the shader handle tables and the context's own copy of its chip
// family's operations row. The process-wide CurrentContext3D names the context whose whole state was last
// written to the command stream; any other context re-emits everything at its next validation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/state/const_block.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/reg_image.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/texture_state.h"

struct HAL_CONTEXT;
struct HAL_SURFACE;
struct SHADER_SUPPORT;
struct FFPS_RECORD;
struct SWVP_CONTEXT;
struct CLIP_STATE;
struct SW_VERTEX_LAYOUT_REQUEST;
struct NATIVE_VS_INSTR;
struct SHADER_OPCODE_ROW;
struct VS_OBJECT_ENTRY;
struct VS_DECL_RECORD;
struct VS_VARIANT;
struct PS_OBJECT_ENTRY;
struct HW_VERTEX_DECL;
struct CONTEXT_3D;

// ---- the operations row: 60 slots, every one receives the hardware context first and works on its current
// 3D context. Slots without a result in their contract return 0 and callers ignore it.
using CTX3D_OP = uint32_t (*)(HAL_CONTEXT* hal);
using CTX3D_KIND_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t kind);
using CTX3D_WORDS_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t* words);
using CTX3D_TRIPLE_OUT_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t* a, uint32_t* b, uint32_t* c);
using CTX3D_TRIPLE_IN_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t a, uint32_t b, uint32_t c);
using CTX3D_QUERY_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t* out, uint32_t type);
using CTX3D_UPLOAD_OP = uint32_t (*)(HAL_CONTEXT* hal, void* streams);
using CTX3D_TARGET_OP = uint32_t (*)(HAL_CONTEXT* hal, uint32_t index, HAL_SURFACE* surface, uint32_t isColour);
// Shader slots: an argument record whose first word is the handle.
using SHADER_ARGS_OP = uint32_t (*)(HAL_CONTEXT* context, void* args);
using SHADER_FINALIZE_OP = uint32_t (*)(HAL_CONTEXT* context, int32_t handle);
using SHADER_LAYOUT_OP = void (*)(HAL_CONTEXT* context, SW_VERTEX_LAYOUT_REQUEST* request);
using SHADER_COUNT_OP = uint32_t (*)(HAL_CONTEXT* context);
using DECL_ALLOC_OP = uint32_t (*)(HAL_CONTEXT* context, VS_DECL_RECORD** out);
using VS_SELECT_OP = uint32_t (*)(HAL_CONTEXT* context, VS_VARIANT** out);
using VS_BUILD_OP = uint32_t (*)(HAL_CONTEXT* context, VS_VARIANT* variant, uint32_t declHandle);

struct CONTEXT_3D_OPS {
    CTX3D_OP pfnInit;                                 // 0
    CTX3D_OP pfnSetLimits;                            // 1
    CTX3D_OP pfnBeginValidate;                        // 2
    CTX3D_KIND_OP pfnEmitDirtyState;                  // 3: 0 dirty blocks, 1 everything, 2 resource bindings only
    CTX3D_OP pfnUpdateDerivedState;                   // 4
    CTX3D_WORDS_OP pfnValidateDevice;                 // 5: {in flag, out result}
    CTX3D_OP pfnInitShaderSupport;                    // 6
    CTX3D_OP pfnRelease;                              // 7
    CTX3D_OP pfnValidateVertexProgram;                // 8: 0 = skip the draw's emission
    CTX3D_OP pfnValidatePixelProgram;                 // 9
    SHADER_ARGS_OP pfnLinkLegacyVertexShader;         // 10
    SHADER_ARGS_OP pfnCreateVertexShaderDecl;         // 11
    SHADER_ARGS_OP pfnCreateVertexShaderFunc;         // 12
    SHADER_ARGS_OP pfnSetVertexShaderLegacy;          // 13
    SHADER_ARGS_OP pfnSetVertexShaderDecl;            // 14
    SHADER_ARGS_OP pfnSetVertexShaderFunc;            // 15
    SHADER_FINALIZE_OP pfnFinalizeVertexShader;       // 16
    VS_BUILD_OP pfnBuildFfVertexProgram;              // 17
    SHADER_ARGS_OP pfnCreatePixelShader;              // 18
    SHADER_ARGS_OP pfnSetPixelShader;                 // 19
    SHADER_ARGS_OP pfnDeleteLegacyVertexShader;       // 20
    SHADER_ARGS_OP pfnDeleteVertexShaderDecl;         // 21
    SHADER_ARGS_OP pfnDeleteVertexShaderFunc;         // 22
    SHADER_ARGS_OP pfnDeletePixelShader;              // 23
    void* pfnMarkFinalPixelRecord;                    // 24: the shader compiler's own signatures
    void* pfnAllocPixelTempRegister;                  // 25
    DECL_ALLOC_OP pfnAllocVertexDeclRecord;           // 26
    CTX3D_KIND_OP pfnRenderStateHook;                 // 27
    CTX3D_KIND_OP pfnEmitSync;                        // 28
    void* pfnCreateVertexShaderFromAsm;               // 29
    void* pfnCreatePixelShaderFromAsm;                // 30
    void* pfnReleaseVertexShaderFromAsm;              // 31
    void* pfnReleasePixelShaderFromAsm;               // 32
    SHADER_LAYOUT_OP pfnLayoutSwVertexOutput;         // 33
    CTX3D_OP pfnEmitDrawRegisters;                    // 34: 0 = the full emission may be skipped
    CTX3D_OP pfnUpdateStreamInputMask;                // 35
    CTX3D_OP pfnValidateVertexFetch;                  // 36
    SHADER_ARGS_OP pfnSetPixelShaderConst;            // 37
    CTX3D_TRIPLE_OUT_OP pfnGetRegisterTripleDefaults; // 38
    CTX3D_TRIPLE_OUT_OP pfnGetRegisterTriple;         // 39
    CTX3D_TRIPLE_IN_OP pfnSetRegisterTriple;          // 40
    CTX3D_WORDS_OP pfnQueryDrawQuirkFlags;            // 41: fills one flag word
    SHADER_COUNT_OP pfnGetPixelStageCount;            // 42
    CTX3D_OP pfnSelectPixelShaderVariant;             // 43: 0 = none
    VS_SELECT_OP pfnSelectVertexShaderVariant;        // 44
    CTX3D_QUERY_OP pfnQueryInfo;                      // 45
    void* Reserved46To53[8];                          // 46-53: empty
    CTX3D_OP pfnFamilyHook;                           // 54: row 1 only
    CTX3D_WORDS_OP pfnEmitFenceMarker;                // 55: row 1 only; writes at the address, returns dwords
    CTX3D_OP pfnReserved56;                           // 56: row 1 only, does nothing
    CTX3D_UPLOAD_OP pfnUploadConstants;               // 57: written at engine initialisation
    CTX3D_TARGET_OP pfnSetRenderTarget;               // 58
    void* Reserved59;                                 // 59: empty
};
static_assert(sizeof(CONTEXT_3D_OPS) == 60 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnValidatePixelProgram) == 9 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnCreateVertexShaderFunc) == 12 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnEmitSync) == 28 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnLayoutSwVertexOutput) == 33 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnEmitDrawRegisters) == 34 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnQueryDrawQuirkFlags) == 41 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnGetPixelStageCount) == 42 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnFamilyHook) == 54 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnUploadConstants) == 57 * sizeof(void*));
static_assert(offsetof(CONTEXT_3D_OPS, pfnSetRenderTarget) == 58 * sizeof(void*));

inline constexpr uint32_t CONTEXT3D_OPS_SLOTS = 60;
inline constexpr uint32_t CONTEXT3D_FAMILY_ROWS = 2; // chip family index 0 or 1

// ---- dirty groups: one per handler class
inline constexpr uint32_t RS_DIRTY_GROUP_COUNT = 8; // room for eight classes; the tables use 0 to 3

struct RS_DIRTY_GROUP {
    uint32_t count;                 // listed ids
    uint32_t ids[RS_ID_COUNT];      // listed ids in the order they became dirty
    uint16_t slot[RS_ID_COUNT];     // slot of each id; 0 for ids whose handler is IgnoreRenderState
    uint32_t mask[RS_ID_COUNT + 1]; // dirty sub-index bits per slot (slots 0 to 210)
};

// ---- the device-state area: what the front end stores before it marks an id dirty. Its members are the
// render-state side's; records whose layout that side has not fixed yet are kept as sized word areas.
inline constexpr uint32_t CONTEXT3D_RENDER_STATES = 256; // by D3DRENDERSTATETYPE
inline constexpr uint32_t CONTEXT3D_STAGE_STATES = 40;   // by D3DTEXTURESTAGESTATETYPE / sampler state number
inline constexpr uint32_t CONTEXT3D_PIXEL_SAMPLERS = 16; // records 0 to 15
inline constexpr uint32_t CONTEXT3D_VERTEX_SAMPLERS = 4; // records 16 to 19 (sampler numbers 257 onward)
inline constexpr uint32_t CONTEXT3D_STAGE_RECORDS = CONTEXT3D_PIXEL_SAMPLERS + CONTEXT3D_VERTEX_SAMPLERS;
inline constexpr uint32_t CONTEXT3D_RENDER_TARGETS = 4;
inline constexpr uint32_t CONTEXT3D_STREAMS = 16;
inline constexpr uint32_t CONTEXT3D_UNIT_RECORDS = 16;
inline constexpr uint32_t CONTEXT3D_UNIT_WORDS = 8;
inline constexpr uint32_t CONTEXT3D_STAGE_CACHE = 8;
inline constexpr uint32_t CONTEXT3D_CONST_MASK_WORDS = 8;     // 256 bits
inline constexpr uint32_t CONTEXT3D_PS_CONST_KINDS = 40;      // kind bytes of the pixel-constant table
inline constexpr uint32_t CONTEXT3D_DRIVER_VS_CONSTANTS = 32; // groups written at 0x1A10 + 16k
inline constexpr uint32_t CONTEXT3D_LINKER_WORK_WORDS = 256;
inline constexpr uint32_t CONTEXT3D_EXTRA_VS_CONSTANTS = 19; // the extra vertex constants' source values
inline constexpr uint32_t CONTEXT3D_WORLD_MATRICES = 4;
inline constexpr uint32_t CONTEXT3D_LIGHT_SLOTS = 8;
inline constexpr uint32_t CONTEXT3D_LIGHTS = 8;

// A light of the fixed-function vertex state, as the constant rebuild reads it.
inline constexpr uint32_t CONTEXT3D_LIGHT_POINT = 1, CONTEXT3D_LIGHT_SPOT = 2, CONTEXT3D_LIGHT_DIRECTIONAL = 3;
struct CONTEXT3D_LIGHT {
    uint32_t type; // CONTEXT3D_LIGHT_*
    float diffuse[4], specular[4], ambient[4];
    float position[3], direction[3];
    float phi;            // a spot light's outer cone: its full angle in degrees
    float attenuation[3]; // constant, linear and quadratic attenuation coefficients
};

// The material of the fixed-function vertex state: four colours of four floats.
struct CONTEXT3D_MATERIAL {
    float diffuse[4], ambient[4], specular[4], emissive[4];
};

struct CONTEXT3D_STAGE {
    uint32_t textureHandle;
    uint32_t hasTexture;
    HAL_SURFACE* texture;                   // the bound texture surface
    uint32_t state[CONTEXT3D_STAGE_STATES]; // stage and sampler values by state number
    uint32_t coordSize;                     // size word of the stage's texture coordinates
    uint32_t samplerWord;
    float defaultScales[4]; // 1.0 each from the register defaults (stages below capability word 3)
    TEXTURE_STAGE_WORDS texturing;
};

inline constexpr uint16_t CONTEXT3D_POOL_USER_MEMORY = 8; // application memory, or no buffer

struct CONTEXT3D_STREAM {
    HAL_SURFACE* buffer; // vertex-buffer surface
    uint32_t offset;     // bytes
    uint32_t stride;
    uint32_t gpuAddress;
    const void* cpuAddress;  // user-memory vertices
    void* resourceValue;     // the resource the device layer named (the same surface), 0 for user memory
    uint32_t userMemorySize; // bytes the user-memory vertices may be read
    uint16_t sourcePool;     // pool of the bound buffer; 8 for application memory or none
    uint16_t reserved;
};

struct CONTEXT3D_INDEX_BINDING {
    HAL_SURFACE* buffer;
    uint32_t indexSize; // bytes
    const void* cpuAddress;
    uint16_t sourcePool;
    uint16_t reserved;
    void* resourceValue;
};

// Bits of the stream-change word.
inline constexpr uint32_t CONTEXT3D_STREAM_CHANGED = 0x40;
inline constexpr uint32_t CONTEXT3D_STREAM_STRIDE_CHANGED = 0x80;
inline constexpr uint32_t CONTEXT3D_INDEX_CHANGED = 0x100;
// Bits of the viewport-change word: the viewport or depth range changed (0x200 is read and cleared by software
// vertex processing and culling).
inline constexpr uint32_t CONTEXT3D_VIEWPORT_CHANGED = 0x300;
inline constexpr uint32_t CONTEXT3D_CLIP_PLANES = 6;

inline constexpr uint32_t CONTEXT3D_FF_VS_CONSTANTS = 256;

struct CONTEXT3D_VIEWPORT {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};

struct CONTEXT3D_UNIT_RECORD {
    uint32_t active; // 1 at creation
    uint32_t words[CONTEXT3D_UNIT_WORDS - 1];
};

// ---- vertex-shader constant files the shader side reads and writes
inline constexpr uint32_t VS_FLOAT_CONSTANTS = 256;
inline constexpr uint32_t VS_INT_CONSTANTS = 16;
inline constexpr uint32_t VS_BOOL_CONSTANTS = 16;
// ---- pixel-shader constant files (the largest limit any chip reports for each kind)
inline constexpr uint32_t PS_FLOAT_CONSTANTS = 224;
inline constexpr uint32_t PS_INT_CONSTANTS = 16;
inline constexpr uint32_t PS_BOOL_CONSTANTS = 16;

// The dirty list of an integer or boolean constant file: each changed register listed once, in the order it
// changed, with its bit in the mask.
struct CONTEXT3D_CONST_LIST {
    uint32_t count;
    uint8_t listed[16];    // per register: 1 while listed
    uint8_t registers[16]; // the listed registers in order
    uint32_t dirtyMask;    // bit r: register r changed
};

// Bits of a pixel constant register's flag word.
inline constexpr uint16_t PS_CONSTFLAG_DEF = 0x3;           // given by a DEF
inline constexpr uint16_t PS_CONSTFLAG_FIXED_FORMAT = 0x10; // a driver shader gives it in the fixed format

// classWord values and bits
inline constexpr uint32_t CONTEXT3D_CLASS_DEVICE = 0x22; // a Direct3D device's own context
inline constexpr uint32_t CONTEXT3D_CLASS_BLIT = 0x12;   // the blit context and one video context
inline constexpr uint32_t CONTEXT3D_CLASS_VIDEO_A = 0x42;
inline constexpr uint32_t CONTEXT3D_CLASS_VIDEO_B = 0x0A;
inline constexpr uint32_t CONTEXT3D_CLASS_DIRECT = 0x02;     // the direct-hardware variant
inline constexpr uint32_t CONTEXT3D_CLASS_EXTRA_1D24 = 0x1;  // full emission writes register 0x1D24
inline constexpr uint32_t CONTEXT3D_CLASS_FULL_SET = 0x2;    // full emission writes the whole register set
inline constexpr uint32_t CONTEXT3D_CLASS_NO_STREAMS = 0x4;  // no stream re-derivation at validation
inline constexpr uint32_t CONTEXT3D_CLASS_NO_FF_PIXEL = 0x8; // fixed-function pixel program limits 0

// hookSave while no value is kept (a NaN pattern no application value takes through the hooks).
inline constexpr uint32_t CONTEXT3D_HOOK_SAVE_EMPTY = 0xFFFF0000;
// Bit 0 of ffVertexChange: the fixed-function vertex record changed.
inline constexpr uint32_t CONTEXT3D_FF_VERTEX_CHANGED = 0x1;

// validateFlags bits
// ffSkipDraw: why the draw entry draws nothing.
inline constexpr uint32_t CONTEXT3D_SKIP_NONE = 0;
inline constexpr uint32_t CONTEXT3D_SKIP_NO_PROGRAM = 1;          // the fixed-function program could not be built
inline constexpr uint32_t CONTEXT3D_SKIP_NAN_MATRIX = 2;          // a matrix the program reads holds a NaN (game patch)
inline constexpr uint32_t CONTEXT3D_LOADED_VERTEX_WORD = 0x1;     // loadedVertexWord
inline constexpr uint32_t CONTEXT3D_LOADED_PHASES_WORDS = 0x2;    // loadedPhaseWords
inline constexpr uint32_t CONTEXT3D_LOADED_PIXEL_CONSTANTS = 0x4; // loadedPixelConstants
inline constexpr uint32_t CONTEXT3D_LOADED_PHASES = 4;
inline constexpr uint32_t CONTEXT3D_LOADED_PS_CONSTANTS = 64;
inline constexpr uint32_t CONTEXT3D_VALIDATE_VERTEX = 0x1;
inline constexpr uint32_t CONTEXT3D_VALIDATE_PIXEL = 0x2;

// The target-state word: what the bound render target and depth surface allow a clear.
inline constexpr uint32_t CONTEXT3D_HIZ_INVALID = 0x1;     // bit of hizStateWord
inline constexpr uint32_t CONTEXT3D_TARGET_ZL1 = 0x1;      // the depth surface's hierarchical depth is usable
inline constexpr uint32_t CONTEXT3D_TARGET_DEPTH32 = 0x4;  // the depth surface has 32 bits per pixel
inline constexpr uint32_t CONTEXT3D_TARGET_COLOUR32 = 0x8; // the render target has 32 bits per pixel
inline constexpr uint32_t CONTEXT3D_TARGET_BOTH = 0x10;    // a render target and a depth surface are bound
inline constexpr uint32_t CONTEXT3D_TARGET_STENCIL = 0x20; // the depth surface has stencil
inline constexpr uint32_t CONTEXT3D_TARGET_SL1 = 0x40;     // the hierarchical stencil is usable
inline constexpr uint32_t CONTEXT3D_TARGET_SIZES_DIFFER = 0x80;
// The engine flag word of the bound targets.
inline constexpr uint32_t CONTEXT3D_ENGINE_RESOLVE_PENDING = 0x20; // a deferred clear waits to be resolved
inline constexpr uint32_t CONTEXT3D_ENGINE_RESOLVE_FROM_DS = 0x40; // ... from the depth surface's side

// The words a hardware context of kind 8 (an object context attached to an adapter-shared record) keeps beside
// the render states, read by its own render-state handlers and its derived state. The system creates no such
// context and no operation stores into them, so they keep the zeros a new context starts with.
inline constexpr uint32_t CONTEXT3D_KIND8_CULL_BACK = 0;           // cullFace: back faces are culled
inline constexpr uint32_t CONTEXT3D_KIND8_CULL_FRONT = 1;          // cullFace: front faces are culled
inline constexpr uint32_t CONTEXT3D_KIND8_FRONT_CW = 0;            // frontFace: clockwise triangles face the viewer
inline constexpr uint32_t CONTEXT3D_KIND8_FRONT_CCW = 1;           // frontFace: counter-clockwise ones do
inline constexpr uint32_t CONTEXT3D_KIND8_VIEWPORT_APPLIED = 0x10; // stateWord: the viewport handler ran
inline constexpr uint32_t CONTEXT3D_KIND8_PIXEL_STATE = 3;         // pixelStateWord: the shader-support kind bit is on
struct CONTEXT3D_KIND8_STATE {
    uint32_t cullEnable;     // non-zero: culling on (register 0x1F1C bit 26)
    uint32_t cullFace;       // CONTEXT3D_KIND8_CULL_*: which faces are culled
    uint32_t frontFace;      // CONTEXT3D_KIND8_FRONT_*: the winding of front faces
    uint32_t cullDirection;  // derived by the cull handler: the winding culled, as a D3DCULL value (2 CW, 3 CCW)
    uint32_t stateWord;      // CONTEXT3D_KIND8_VIEWPORT_APPLIED
    uint32_t pixelStateWord; // CONTEXT3D_KIND8_PIXEL_STATE: the pixel state of these contexts
    uint32_t streamOffsets[CONTEXT3D_STREAMS]; // start offset in bytes of each stream, in place of the bindings'
    uint32_t unrotatedWidth, unrotatedHeight;  // the target's size before rotation (rotated-storage targets)
};

struct CONTEXT_3D {
    // ---- device-state area
    uint32_t renderStates[CONTEXT3D_RENDER_STATES]; // D3DRS values as last set
    uint32_t fillModeSecond;                        // kind-8 hardware contexts: the second fill-mode word
    CONTEXT3D_KIND8_STATE kind8;                    // kind-8 hardware contexts: their further words
    CONTEXT3D_STAGE stages[CONTEXT3D_STAGE_RECORDS];
    CONTEXT3D_STREAM streams[CONTEXT3D_STREAMS];
    CONTEXT3D_INDEX_BINDING indices;
    uint32_t streamChangeWord; // 0x40 a stream binding changed, 0x80 a stride changed, 0x100 the index buffer
    uint32_t startVertex;      // the draw's start vertex: the stream start offsets advance by it
    uint32_t streamBaseSwitch; // non-zero: the start offsets advance by streamBaseValue bytes instead
    uint32_t streamBaseValue;
    CONTEXT3D_VIEWPORT viewport;
    CONTEXT3D_RECT scissor;
    float wNear, wFar;            // W range (RSID_W_RANGE)
    float lineWidth;              // RSID_LINE_WIDTH; 1.0 by default
    uint32_t pixelConstant4Color; // colour of fixed pixel constant 4 (RSID_STATE_COLOR)
    uint32_t stateId44Value;      // RSID_VERTEX_LIGHTING: fixed-function lighting on; 1 in the default state
    uint32_t pointSpriteWords[3]; // RSID_POINTSPRITEENABLE; 1, 1, 0 in the default state
    uint32_t pointWord;           // RSID_POINTSIZE; 0 in the default state
    float pointWords[3];          // RSID_POINTSIZE_MIN; 1.0 each in the default state
    uint32_t depthEnable;         // on/off half of D3DRS_ZENABLE (RSID_ZENABLE_ON); its kind: RSID_ZENABLE
    float clipPlanes[CONTEXT3D_CLIP_PLANES][4];
    uint32_t clipPlaneMasks[2]; // bit i = plane i set; both words are set together
    uint32_t sceneWord;         // D3DRENDERSTATE_SCENECAPTURE: the still-drawing flag when a scene began
    uint32_t viewportMode;      // low two bits: 1 hardware transform, 2 pre-transformed vertices (id 140)
    float viewMatrix[16];
    float projectionMatrix[16];
    // The fixed-function transform and light state the constant rebuild reads.
    float worldMatrices[CONTEXT3D_WORLD_MATRICES][16];
    CONTEXT3D_MATERIAL material;
    CONTEXT3D_MATERIAL secondMaterial; // the back faces' material under two-sided lighting (kind-8 constants)
    uint32_t ambientColor;             // D3DCOLOR
    uint32_t activeLightMask;          // bit k: light slot k is on
    CONTEXT3D_LIGHT lights[CONTEXT3D_LIGHTS];
    uint32_t lightSlotIndex[CONTEXT3D_LIGHT_SLOTS]; // per slot: its light in lights[]
    double clipPlaneMatrix[16];  // kept by the fixed-function constant upload for planes of shaded vertices
    double ffViewProjection[16]; // view x projection, kept by the fixed-function constant upload
    uint32_t ffVsConstDirty[CONTEXT3D_FF_VS_CONSTANTS / 32]; // bit per register of the fixed-function constants
    uint32_t colorWriteEnable[CONTEXT3D_RENDER_TARGETS];     // RSID_COLORWRITEENABLE per target
    uint32_t renderTargetHandles[CONTEXT3D_RENDER_TARGETS];  // runtime handles
    uint32_t depthStencilHandle;
    uint32_t renderTargetWord;     // set to 1 by the default state
    uint32_t renderTargetRotation; // 0, 3, 16 or 19 (RSID_RENDER_TARGET_ROTATION)
    uint32_t viewportChange;       // CONTEXT3D_VIEWPORT_CHANGED bits; 0x300 set by the default state
    uint32_t drawStateWords[4];    // 0, 1, 0, 2 after the default state
    uint32_t defaultStateWords[2]; // 1 and 0 after the default state
    uint32_t backStencilRef, backStencilMask, backStencilWriteMask;
    uint32_t primitiveType; // the value behind RSID_PRIMITIVE_TYPE
    uint32_t drawPath;
    // The draw's start for the vertex fetch (RSID_STREAM_SOURCES): byte-offset form or vertex-number form.
    uint32_t startIsByteOffset;
    uint32_t startByteOffset;
    uint32_t startVertexNumber;
    uint32_t fallbackAllowed; // cleared at the start of every state validation
    uint32_t processingStage;
    uint32_t indexed;
    uint32_t drawKind;         // bit 3: triangle-list mark
    uint32_t frameMark;        // set by slot 27 with a non-zero argument
    uint32_t programChange;    // bit 5: revalidate the pixel program
    uint32_t fixedFunction;    // 1 while no programmable vertex shader is in effect
    uint32_t lighting;         // D3DRS_LIGHTING
    uint32_t twoSidedLighting; // the back faces lit with their own colours (D3DRS_LIGHTING on)
    uint32_t sampleMode;       // non-zero: the packed sample table takes the halved entries
    uint32_t stampWord;
    uint32_t countedBlits;
    uint8_t deviceLevel; // from the device-creation arguments
    uint8_t deviceKind;
    uint8_t shaderWork;    // set by every pixel shader create
    uint8_t configByte;    // bit 3: second variant setting of a new pixel-shader entry
    uint32_t stageCount;   // texture stages of the context
    uint32_t samplerCount; // pixel samplers
    uint32_t vertexSamplerCount;
    uint32_t unitStateWords[CONTEXT3D_LINKER_WORK_WORDS / 4]; // further per-unit words of the render state
    // words the output-merger and rasteriser handlers read beside the render states
    float effectiveDepthBias;   // the hardware depth bias derived by id 30; D3DRS_DEPTHBIAS stays as set
    uint32_t depthBoundsEnable; // the depth-bounds test
    float depthBoundsMin, depthBoundsMax;
    uint32_t drawStateValue;       // 3 asks for point rendering in the vertex key; 0 on Direct3D devices
    uint32_t secondDrawStateWord;  // non-zero: an extra texture-coordinate set
    uint32_t id185Word, id187Word; // words ids 185 and 187 copy
    float extraConstants[5][4];    // values for vertex constants 251 to 255
    uint32_t vertexColorWord;      // vertex flags bit 15 with specular
    uint32_t pointScaleWord;       // w of vertex constant 32's source (a float's bits)
    uint32_t discardWord;          // non-zero: pixels may be discarded
    uint32_t colorKeyBlits;        // colour-keyed blits are on
    uint32_t colorKeyBltWords[2];  // the two further words of the blit colour-key state (all ones in blits)
    uint32_t ffColorKeyTest;       // the token-form fixed-function pixel program tests colour-keyed textures
    uint32_t pretransformed;       // the bound declaration's pretransformed positions take the 0..1 range

    // ---- shader-constant tracking: the linker's two work arrays and a pointer to each
    uint32_t linkerWorkA[CONTEXT3D_LINKER_WORK_WORDS];
    uint32_t linkerWorkB[CONTEXT3D_LINKER_WORK_WORDS];
    uint32_t* linkerWorkAPtr;
    uint32_t* linkerWorkBPtr;

    uint32_t componentMap;                                // eight 4-bit indices; 0x76543210 at creation
    HAL_SURFACE* renderTargets[CONTEXT3D_RENDER_TARGETS]; // index k holds listener bit k + 1
    HAL_SURFACE* plannedTarget;
    HAL_SURFACE* rtResource; // render target 0: the resource whose (face, level) sub-resource is bound
    uint32_t rtFace;
    uint32_t rtLevel;
    HAL_SURFACE* companionSurface;
    HAL_SURFACE* sharedResampledDepth; // resampled companion shared by the depth surfaces of one creating call
    HAL_SURFACE* sharedResampledColor; // likewise for colour render targets and back buffers
    HAL_SURFACE* depthStencil;         // listener bit 0
    // The device's own 1 x 1 texture holding (0, 0, 0, 1): bound to the texture unit of every stage with no
    // texture, so that a stage sampled with none reads what Direct3D 9 defines for it and the engine never gets a
    // unit address without memory behind it. Null on contexts that are not a device's (none is created there).
    HAL_SURFACE* unboundTexture;
    uint32_t listenerMask; // bit 0 depth-stencil, bit k + 1 render target k
    uint32_t patchCompatFlag;
    uint32_t vertexInputWord;
    int32_t currentVertexShader; // 0 fixed function, > 0 application, < 0 driver shader
    uint32_t vsActive;           // VsActive: a programmable vertex shader runs for the draw (engine validation)
    CONTEXT3D_UNIT_RECORD units[CONTEXT3D_UNIT_RECORDS];
    int32_t currentPixelShader; // 0 fixed function
    void* savedStateBuffer;
    uint32_t stageCache[CONTEXT3D_STAGE_CACHE]; // all -1 at creation

    uint8_t anyDirty;        // set by MarkStateDirty
    uint8_t validateStreams; // computed at every validation
    uint8_t pixelShaderBound;
    uint8_t quickRevalidate; // kind-8 contexts: the draw module asks for the shortened validation
    RS_DIRTY_GROUP dirtyGroups[RS_DIRTY_GROUP_COUNT];
    uint16_t stateClass[RS_ID_COUNT]; // class of each id, copied from the handler table
    uint32_t dirtyGroupCount;         // groups in use: highest class + 1

    // capability copies and the stage count of the current draw
    uint32_t caps2;
    uint32_t caps0;
    uint32_t pixelStageCount; // written by pfnBeginValidate
    uint32_t caps1;

    uint16_t* blockLengths;  // blockCount entries
    uint8_t* blockFlags;     // blockCount entries
    void* constBlockRaw;     // as allocated; the aligned block is state.constBlock
    uint32_t constBlockSize; // 12,624 (pfnSetLimits)
    uint32_t regImageSize;   // 9,032
    uint32_t engineLimit;    // 252,616
    uint32_t blockCount;     // 49
    uint32_t validateFlags;  // CONTEXT3D_VALIDATE_*; bit 2 set by the register defaults
    SHADER_SUPPORT* shaderSupport;
    uint32_t classWord; // CONTEXT3D_CLASS_*
    HAL_CONTEXT* owner;
    CONTEXT_3D_OPS* ops;            // this context's own copy of its family's row (opsCopy)
    NATIVE_VS_INSTR* nativeScratch; // 12800 bytes from pool 14
    VS_OBJECT_ENTRY* vsTable;       // entry of handle 0
    VS_DECL_RECORD** declTable;
    uint32_t declCount;
    int32_t vsPositiveCount;
    int32_t vsNegativeCount;
    PS_OBJECT_ENTRY* psTable; // entry of handle 0
    int32_t psPositiveCount;
    int32_t psNegativeCount;
    const SHADER_OPCODE_ROW* opcodeTable;
    SWVP_CONTEXT* swvpContext;
    uint32_t validateError; // turns the validation's result into 4
    CONTEXT_3D* prev;
    CONTEXT_3D* next;
    uint32_t chipType;      // chip type of GPU 0 (also in state.chipType)
    CLIP_STATE* swcullArea; // the software geometry path's clip record (SwcullCreateClipState)
    uint32_t usesVertexRing;
    uint32_t usesVertexScratch;
    void* vertexScratch;        // this context's processed-vertex scratch (tagged block), freed at teardown
    uint32_t vertexScratchSize; // its capacity in dwords plus 16
    float driverVsConstants[CONTEXT3D_DRIVER_VS_CONSTANTS][4];
    uint32_t vsConstDirtyMask; // -1 at creation
    // The per-application draw hooks' save words: a saved depth bias or z-bias (CONTEXT3D_HOOK_SAVE_EMPTY while
    // none is kept) and the depth bias the two shader- and texture-driven bias replacements keep.
    uint32_t hookSave;                 // CONTEXT3D_HOOK_SAVE_EMPTY at creation
    uint32_t hookShaderBiasSave;       // depth bias in place before the recognised shader's replacement
    uint32_t hookLargeTextureBiasSave; // depth bias in place before the recognised large texture's replacement
    // The fixed-function vertex record the context points to and its change word (bit 0: changed).
    const uint32_t* ffVertexRecord;
    uint32_t ffVertexChange;
    // The generated fixed-function vertex program of command-stream draws: the vertex constants in effect (the
    // application's vsFloatConstants with constMaskVs, or the device's generated image with ffVsConstDirty),
    // the skip-draw flag a failed build or a NaN matrix sets, and the program-changed flag.
    const float (*vsConstImage)[4];
    uint32_t* vsConstDirtyBits;
    uint32_t ffSkipDraw;
    uint32_t vsProgramChanged;
    // A range of four-float vertex constants waiting to be copied into vsFloatConstants by the handler of
    // RSID_VERTEX_SHADER_CONST_RANGE (values null: none waits).
    // The pixel constants the pixel-constant operation reads (the application's psFloatConstants or the
    // device's fixed-function table) with a kind byte per register.
    const float (*psConstTable)[4];
    uint8_t psConstKinds[CONTEXT3D_PS_CONST_KINDS];
    const float (*pendingVsConstValues)[4];
    uint32_t pendingVsConstFirst;
    uint32_t pendingVsConstCount;
    uint8_t fullEmit; // the next emission writes every register block
    uint8_t reserved3[3];
    // What the program loads last wrote into the current command buffer, so that a draw with nothing changed
    // writes none of it again: register 0x1A00, the four pixel phase words and the pixel constants. A bit of
    // loadedValid says its copy holds what the engine has; a full emission, and any other writer of those
    // registers, clears it.
    uint32_t loadedValid; // CONTEXT3D_LOADED_*
    uint32_t loadedVertexWord;
    uint32_t loadedPhaseWords[CONTEXT3D_LOADED_PHASES];
    uint32_t loadedPixelConstantCount;
    uint32_t loadedPixelConstants[CONTEXT3D_LOADED_PS_CONSTANTS * 4];
    void* swcullRecord;    // 589,848 bytes when VKTDW_SwCull is set
    uint32_t multiGpuMode; // 0 none, 1, 2, 3
    float splitRatio;      // 0.5 at creation
    uint32_t splitState;   // 1 at creation
    uint32_t gpuMask;      // GPUs the following packets go to
    uint32_t prevGpuMask;
    uint32_t gpuMaskGrew;
    uint32_t useStamp; // the current use stamp: two GPUs record a target's use once per stamp
    // The operand-bank table: the native bank code of operand classes 0 to 3, set by chip type at shader-support
    // initialisation (types 1 and 8: 0, 1, 2; types 9 and 11: 0, 0, 2; class 3 and other types stay 0).
    uint32_t nativeRegisters[4];

    // ---- shader side
    uint32_t currentDeclHandle;
    VS_DECL_RECORD* currentDecl;
    HW_VERTEX_DECL* currentHwDecl;
    float vsFloatConstants[VS_FLOAT_CONSTANTS][4];
    int32_t vsIntConstants[VS_INT_CONSTANTS][4];
    uint8_t vsBoolConstants[VS_BOOL_CONSTANTS];
    uint32_t vsIntFlags;       // bit i: integer constant i was defined by the program
    uint32_t vsShaderFlags;    // bit 2: the vertex program has to be chosen again
    uint32_t vsOptionWord;     // bit 2: no variant keys and no format-change marks
    uint32_t programAbsent;    // 1 while the declaration is declaration-only or no shader is bound
    uint32_t outputLayoutWord; // 4 bits per texture coordinate
    uint32_t outputSelectWord;
    uint32_t vsVersionWord;             // the version word of the program whose first variant was made last
    const VS_DECL_RECORD* heldFvfDecl;  // the FVF cache record whose use this context counts
    uint32_t vsProgramRefused;          // set when a variant's final program could not be built (CPU path)
    const float (*vsConstantSource)[4]; // the bound variant's constant values, read by the constant upload
    uint32_t vsExtraConstFlags;         // which extra vertex constants to upload (nothing sets them)
    float vsExtraConstants[CONTEXT3D_EXTRA_VS_CONSTANTS][4];
    uint32_t constMaskVs[CONTEXT3D_CONST_MASK_WORDS]; // vertex-shader float constants to upload
    uint32_t constMaskFf[CONTEXT3D_CONST_MASK_WORDS]; // fixed-function vertex program constants
    uint32_t registerTriple[3];                       // slots 39 and 40
    void* programLibrary;                             // the pixel compiler's library record
    void* asmProgram;                                 // program tree left by the program-text assembler
    SHADER_SUPPORT* engineDrawState;                  // the draw module's name of shaderSupport: the same record
    FFPS_RECORD* ffpsRecord;                          // the fixed-function area of the packed-constant block
    TEXTURE_CONTEXT_WORDS texturing;

    // ---- constants the device layer stores: the pixel files and the dirty lists of the integer and boolean
    // files (the vertex float constants are marked in constMaskVs)
    float psFloatConstants[PS_FLOAT_CONSTANTS][4];
    uint32_t psFloatDirty[PS_FLOAT_CONSTANTS / 32]; // bit per register
    uint16_t psConstFlags[PS_FLOAT_CONSTANTS];      // PS_CONSTFLAG_*
    uint16_t psConstFormat[PS_FLOAT_CONSTANTS];     // the encoding the constant layout chose for the register
    // What the application last set in each float register. A DEF constant stands in vsFloatConstants or
    // psFloatConstants only while the shader that defines it is bound; at the next bind the register takes the
    // application's value back (its bit in the DEF mask says which registers hold a DEF value now).
    float vsAppFloatConstants[VS_FLOAT_CONSTANTS][4];
    uint32_t vsDefMask[VS_FLOAT_CONSTANTS / 32];
    float psAppFloatConstants[PS_FLOAT_CONSTANTS][4];
    uint32_t psDefMask[PS_FLOAT_CONSTANTS / 32];
    int32_t psIntConstants[PS_INT_CONSTANTS][4];
    uint8_t psBoolConstants[PS_BOOL_CONSTANTS];
    CONTEXT3D_CONST_LIST vsIntDirty;
    CONTEXT3D_CONST_LIST vsBoolDirty;
    CONTEXT3D_CONST_LIST psIntDirty;
    CONTEXT3D_CONST_LIST psBoolDirty;
    uint32_t currentShaderRecord[4]; // {handle or id, 0, 0, 0}: the last vertex shader, declaration or legacy set

    // ---- render-target binding as the device layer keeps it, per index; renderTargets[] are the bound ones
    // (rtResource, rtFace and rtLevel repeat index 0)
    HAL_SURFACE* givenTargets[CONTEXT3D_RENDER_TARGETS]; // the surfaces the runtime named
    HAL_SURFACE* targetRoots[CONTEXT3D_RENDER_TARGETS];
    uint32_t targetFaces[CONTEXT3D_RENDER_TARGETS]; // 0 to 5
    uint32_t targetLevels[CONTEXT3D_RENDER_TARGETS];
    HAL_SURFACE* lastTargetArgument;
    HAL_SURFACE* givenDepthStencil;

    uint32_t familyIndex; // chip family index of GPU 0 (0 or 1): selects the row and the dirty-loop form

    // ---- the bound targets' derived state (of DERIVED_STATE_3D) the engine clear and the target listeners share
    uint32_t targetStateWord;            // CONTEXT3D_TARGET_*
    uint32_t targetEngineFlags;          // CONTEXT3D_ENGINE_*
    uint32_t targetUpdateWord;           // bit 0 state changed; bits 3, 4 and the second byte: the stencil-clear record
    uint32_t targetResampleMode;         // of the first render target; 0 without resampling
    HAL_SURFACE* targetSeenRenderTarget; // the render target and depth surface of the last listener update
    HAL_SURFACE* targetSeenDepthStencil;
    uint32_t hizStateWord; // CONTEXT3D_HIZ_INVALID: the depth surface's hierarchical Z no longer matches it

    // ---- render-state record: register image, surfaces, dirty list, constant block, handler table copy
    CONTEXT_3D_STATE state;
    HW_REG_SURFACES regSurfaces; // state.regSurfaces points here

    // ---- this context's copy of its family's operations row (ops points here)
    CONTEXT_3D_OPS opsCopy;
};
