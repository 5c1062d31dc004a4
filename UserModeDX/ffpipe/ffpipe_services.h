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
