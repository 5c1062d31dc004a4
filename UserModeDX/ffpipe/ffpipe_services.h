// What the device layer and the 3D render state call in the fixed-function emulation: the render states of the
// fixed-function vertex pipeline, kept in the device's FFVS_STATE with their change bits, and the native
// fixed-function pixel program generator.
#pragma once

#include <cstdint>

struct LH_DEVICE;

// Keeps the fixed-function vertex render states the device's render-state handler has no case for (48, 137,
// 139 to 143, 145 to 148, 151, 152, 157 to 160, 167 and 170; 140 also marks 46, 152 also marks 57) with their
// change and constant-dirty bits; a value equal to the copy changes nothing; ignores the rest.
void SetFixedVertexRenderState(LH_DEVICE* device, uint32_t state, uint32_t value);
// Make the generated fixed-function vertex and pixel programs current before a command-stream draw of the
// primitive type (D3DPRIMITIVETYPE): the application's vertex shader keeps the application's constants; else the
// cached program of the current key is found or built and bound, its constants uploaded. A failed build sets the
// 3D context's ffSkipDraw and binds nothing.
void UpdateFixedVertexShader(LH_DEVICE* device, uint32_t primitiveType);
// The same for the pixel side: the application's pixel shader gets its own constants once; else the stages
// whose key changed are packed again, the cached ps_2_0 program of the key is found or built and bound, and
// the driver constants that changed are loaded. A failed build sets ffSkipDraw and binds nothing.
void UpdateFixedPixelShaderDp2(LH_DEVICE* device);

// ---- the cached ps_2_0 program of command-stream draws (ff_ps_cached.cpp)
struct FFPS_PROGRAM_NODE;
// Packs the dirty stages (and the stage after each) into the device's key words, stores the specular word and
// clears the stage-dirty byte.
void PackFixedStageKeysDp2(LH_DEVICE* device);
// The node of the current key in the list of the active stage count, moved to the head: 0 when it holds the
// key's program, 1 when it must be built (a failed node, a fresh pool node, or the least recently used node of
// this list or of the lowest non-empty one, whose program is deleted); the key is copied into it.
uint32_t LookupFixedPixelShaderDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE** node);
// Generates the node's program into the token buffer and creates it under the node's handle: 1, or 0 when it
// does not fit or cannot be created.
uint32_t BuildFixedPixelShaderDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE* node);
// After a failed build: the node leaves its list; a fresh node returns to the pool, a reused one waits among
// the failed nodes with its handle until a lookup takes it again.
void DropFixedPixelNodeDp2(LH_DEVICE* device, FFPS_PROGRAM_NODE* node);
// Loads the driver constants whose dirty bits are set (the colour keys only while D3DRS_COLORKEYENABLE is on)
// into the device's table and clears those bits.
void LoadColorKeyConstantsDp2(LH_DEVICE* device);

struct CONTEXT_3D;
struct FFPS_RECORD;

// ---- the fixed-function pixel program in ps_2_0 token form (ff_ps_tokens.cpp), the path taken while
// VKTDW_MSFFPS is set and no application pixel shader is current
// Builds the program of the context's texture stages, creates it as pixel-shader handle 0 and binds it: the
// binding's result (0 bound), 3 when a buffer cannot be allocated, 4 when the program does not fit its buffer
// or cannot be created (the previous pixel shader stays bound).
uint32_t BuildFixedPixelShader(CONTEXT_3D* context);
// Driver constant `kind` (c0 to c34) of that program as four floats: 0, or 1 above 34 (out left as it was).
uint32_t GetFixedPixelShaderConstant(CONTEXT_3D* context, uint32_t kind, float* out);
// A surface's colour key as (red, green, blue, alpha) by its internal format code (L8, R5G6B5, X/A1R5G5B5,
// X/A4R4G4B4, X/A8R8G8B8); (0, 0, 0, 0) for other formats.
void DecodeColorKey(uint32_t format, uint32_t key, float* out);

// Generates the native fixed-function pixel program of the context's texture-stage state into the program
// object the binder pointed the context's FFPS_RECORD at (instruction list, phase words, fetch words,
// program-complete byte). 0, or 4 when the program does not fit its bounds (instruction list, fetch array,
// bump-stage list, temporaries, register numbers) or the record is not set up; the binder then fails the link.
uint32_t GenerateFixedPixelProgram(CONTEXT_3D* context);
// Appends the closing output move to the record's program, sets bit 4 of phase word 0 and marks the program
// complete. halfTemporaries (half the pixel temporary count) does not enter the record.
void EmitFixedPixelProgramEnd(CONTEXT_3D* context, FFPS_RECORD* record, uint32_t halfTemporaries);

// ---- the draw-time fix-up of vertex programs (vs_fixup.cpp, vs_fixup_blocks.cpp)
// The generator copies a program's records into VS_COMPILE_STATE::Fixup.Program and calls these around each
// instruction. Positions are record indices of that program; every emitter reports the records it wrote through
// its count. An emitter that does not fit the program's room, asks for a seventeenth temporary or a fixed
// constant past k29 writes nothing, reports 0 and sets a bit of Fixup.Failed; the generator then ends with 4.
struct HAL_CONTEXT;
struct VS_COMPILE_STATE;
struct NATIVE_VS_INSTR;

// Fixed register slots: 0 1/w, 1 1/w times the depth scale, 2 scratch, 3-6 staged colours, 7 input fix-ups,
// 8 staged position, 9 staged fog, 10-17 staged coordinates 0-7.
inline constexpr uint32_t VS_SLOT_RCPW = 0, VS_SLOT_DEPTH_RCPW = 1, VS_SLOT_SCRATCH = 2, VS_SLOT_COLOR0 = 3,
                          VS_SLOT_INPUT = 7, VS_SLOT_POSITION = 8, VS_SLOT_FOG = 9, VS_SLOT_TEXCOORD0 = 10;
// Output-layout entries.
inline constexpr uint32_t VS_ENTRY_POSITION = 0, VS_ENTRY_FOG = 1, VS_ENTRY_POINT_SIZE = 2, VS_ENTRY_COLOR0 = 3,
                          VS_ENTRY_COLOR1 = 4, VS_ENTRY_TEXCOORD0 = 5, VS_ENTRY_COLOR2 = 13, VS_ENTRY_COLOR3 = 14;

// The temporary of a fixed slot, allocated on first use (reusing a dead temporary in reuse mode).
uint32_t AllocFixedRegister(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot);
// Records that the current instruction uses the slot's register (reuse mode only).
void UpdateFixedRegisterUse(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t slot);
// Lays the program's outputs out in output registers: 0, or 1 (with bits 0 and 2 of drawRestrictions) when
// more than 64 components are needed.
uint32_t BuildVertexProgramHeader(CONTEXT_3D* context, VS_COMPILE_STATE* state);
// 1 when coordinate i with `count` components is wrapped (it then takes the wrapping registers).
uint32_t QueryTexcoordLayout(HAL_CONTEXT* hal, uint32_t i, uint32_t count, uint32_t* wrapU, uint32_t* wrapV,
                             uint32_t* wide);
// Input fix-ups inserted in front of the instruction at `position`, which moves down behind them: the missing-
// input move reports 1 (the move), the input scale 2 (the scale and the instruction behind it).
void EmitMissingInputMove(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                          uint32_t usageBits, uint32_t operand);
void EmitInputScale(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t operand,
                    uint32_t kind);
// Exchanges x and z of every operand of the instruction that reads a UBYTE4N input (chip type 9, patch 0H bit 2).
void ExchangeUbyte4nSelectors(CONTEXT_3D* context, VS_COMPILE_STATE* state, NATIVE_VS_INSTR* instruction);
// 1 when the first operand of the instruction that reads an input is fed by a SHORT2 or SHORT4 element.
uint32_t FindShortFormatOperand(const VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                const NATIVE_VS_INSTR* instruction, uint32_t* operand, uint32_t* format);
uint32_t ContainsShortInputFormat(const VS_COMPILE_STATE* state);
// Default fills: components a coordinate or a staged slot does not write get 0 (and w 1).
void EmitTexcoordDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t mask, uint32_t i);
void EmitSlotDefaultFill(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                         uint32_t present, uint32_t slot);
uint32_t MaskedWordsDiffer(const uint32_t* a, const uint32_t* b, const uint32_t* mask, uint32_t count);
// 1 when the 76-byte vertex-state block differs from the copy a variant keeps.
inline constexpr uint32_t VS_STATE_BLOCK_BYTES = 76;
uint32_t CompareVertexStateBlock(CONTEXT_3D* context, const void* state, const void* variantCopy);
void MarkRegisterUsed(VS_COMPILE_STATE* state, uint32_t n);
void ResetRegisterMask(VS_COMPILE_STATE* state);

// Output blocks.
void EmitPositionWBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                        uint32_t* count);
void EmitWClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* copy, uint32_t position,
                     uint32_t* count, uint32_t slot2Register, uint32_t slot0Register);
// `record` is the instruction written at `position` (rewritten in place), or a staged record whose operand A
// is slot 8 (second flag word bit 9), whose block is appended at `position`.
void EmitPositionOutputBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                             uint32_t position, uint32_t* count);
void EmitResampledPositionBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitPointSizeClampBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                             uint32_t reg, uint32_t mask);
void EmitDefaultPointSizeBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitDefaultFogBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);
void EmitColorOutputMaskBlock(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                              uint32_t position, uint32_t* count);
void EmitTexcoordOutputTransform(CONTEXT_3D* context, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record,
                                 uint32_t position, uint32_t* count, uint32_t sampleKind);
void EmitTexcoordWrapBlock(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, const NATIVE_VS_INSTR* record, uint32_t position,
                           uint32_t* count);
void EmitStagedOutputs(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count,
                       uint32_t stagingWord);
void EmitStagedOutputScale(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count, uint32_t mask,
                           uint32_t slot, uint32_t entry, uint32_t sampleKind, uint32_t reversed);
void EmitStagedColorOutputs(HAL_CONTEXT* hal, VS_COMPILE_STATE* state, uint32_t position, uint32_t* count);

// ---- the constants of the generated fixed-function vertex program (ff_vs_constants.cpp)
// A cached vertex program: the usage mask of its inputs and eye-space values (what the constant upload
// reads), its handle (-1, -2, ...), the key it was built for, its texture-coordinate routing and size words,
// and its links in the circular list of its active stage count.
struct FFVS_PROGRAM_NODE {
    uint32_t UsageMask;
    int32_t Handle = 0;
    uint32_t Key[8] = {};
    uint32_t Routing = 0;
    uint32_t Sizes = 0;
    FFVS_PROGRAM_NODE* Next = nullptr;
    FFVS_PROGRAM_NODE* Previous = nullptr;
};
inline constexpr uint32_t FFVS_PROGRAM_NODES = 512;
inline constexpr uint32_t FFVS_PROGRAM_LISTS = 9;

// Key word K2 bits of indexed vertex blending: the palette transform is on (D3DRS_INDEXEDVERTEXBLENDENABLE with
// blend indices in the declaration and D3DRS_VERTEXBLEND 1 to 3 weights or D3DVBF_0WEIGHTS), and the indices
// arrive as a D3DCOLOR (else as UBYTE4).
inline constexpr uint32_t FFVS_K2_INDEXED_BLEND = 0x2000000, FFVS_K2_INDEXED_COLOR = 0x4000000;
inline constexpr uint32_t FFVS_K2_INDEXED_BITS = FFVS_K2_INDEXED_BLEND | FFVS_K2_INDEXED_COLOR;
// The constant the palette transform reads: (-1, -2, -3, 255), the index offsets and the D3DCOLOR index scale.
inline constexpr uint32_t FFVS_INDEX_CONSTANT_REGISTER = 123;

// ---- the fixed-function vertex state and its program cache (ff_vs_state.cpp)
// Folds the change word into the program key K0 to K7 and clears it.
void UpdateFixedVertexKey(LH_DEVICE* device);
// The K2 indexed-blending bits the state and the declaration ask for (0 when blending is not indexed).
struct FFVS_STATE;
struct HW_VERTEX_DECL;
uint32_t ComputeIndexedBlendBits(const FFVS_STATE* state, const HW_VERTEX_DECL* decl);
// The node of the current key in the list of the active stage count, moved to the list's head: 0 when it holds
// the key's program, 1 when it must be built (a failed node, a fresh pool node, or the least recently used
// node of this list or of the lowest non-empty list, whose program is deleted); the key is copied into it.
uint32_t LookupFixedVertexShader(LH_DEVICE* device, FFVS_PROGRAM_NODE** node);
// 1 when any of the seven compared words K0 to K6 of the two program keys differ, else 0 (K7 travels with a key
// but is not compared).
uint32_t FixedVertexKeyDiffers(const uint32_t* a, const uint32_t* b);
// Builds the node's program into the token buffer and creates it under the node's handle: 1, or 0.
uint32_t CreateFixedVertexShader(LH_DEVICE* device, FFVS_PROGRAM_NODE* node);
// After a failed build: the node leaves its list; a fresh node returns to the pool, a reused one waits among
// the failed nodes with its handle (no program exists under it) until a lookup takes it again.
void DropFixedVertexNode(LH_DEVICE* device, FFVS_PROGRAM_NODE* node);
// Sets bits first to first + count - 1 of the context's fixed-function constant dirty bits (bounded to them).
void MarkConstantRangeDirty(CONTEXT_3D* context, uint32_t first, uint32_t count);
// Nibble i = D3DTSS_TEXCOORDINDEX & 0xF of stage i for the stages the adapter has; other nibbles 0.
uint32_t ComputeTexcoordRouting(LH_DEVICE* device);
// The vs_1_1 program of the key into the token buffer (at most FFVS_TOKEN_BUFFER_BYTES); 1 with the byte count,
// or 0 when it does not fit or asks for indexed vertex blending. The pre-transformed form passes the
// vertex through.
uint32_t BuildFixedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount);
uint32_t BuildPretransformedVertexShader(LH_DEVICE* device, uint32_t* tokens, uint32_t* byteCount);
// Recomputes the groups of the device's constant-dirty mask (TransformLightChanges bits 0-31, ConstantChanges[0]
// bits 32-63) into FFVS_STATE::Constants and flags each register written in the 3D context's ffVsConstDirty.
// Groups whose condition does not hold keep their bits. A null node skips the world-view and normal matrices.
void UploadFixedVertexConstants(LH_DEVICE* device, const FFVS_PROGRAM_NODE* node);
// 1 when one of the 16 floats is a NaN (exponent all ones, mantissa not zero), else 0.
uint32_t MatrixHasNaN(const float* m);
// cos(angle) in single precision.
float FloatCos(float angle);
