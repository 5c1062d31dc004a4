// The software vertex processor's plain-function interface: set-up, contexts, programs, constants,
// per-draw state and the run, with the records that generated code addresses by fixed byte offsets.
//
// Generated code is 32-bit x86 and runs only in the i386 build. Elsewhere SwvpCreateProgram answers 4
// (failure) right after its mask check, so no program, buffer or code exists there.
#pragma once

#include <cstddef>
#include <cstdint>

using SWVP_RESULT = uint32_t;
inline constexpr SWVP_RESULT SWVP_OK = 0;
inline constexpr SWVP_RESULT SWVP_BAD_ARGUMENT = 1; // also "nothing to do"
inline constexpr SWVP_RESULT SWVP_OUT_OF_MEMORY = 3;
inline constexpr SWVP_RESULT SWVP_FAILURE = 4;

#if defined(__i386__)
inline constexpr bool SWVP_CAN_EXECUTE = true;
#else
inline constexpr bool SWVP_CAN_EXECUTE = false;
#endif

// Program variants: mask bits and run flags.
inline constexpr uint32_t SWVP_VARIANT_FULL = 1;         // variant 0
inline constexpr uint32_t SWVP_VARIANT_POSITION = 2;     // variant 1: position only
inline constexpr uint32_t SWVP_VARIANT_NOT_POSITION = 4; // variant 2: everything but the position
inline constexpr uint32_t SWVP_VARIANT_COUNT = 3;

inline constexpr uint32_t SWVP_FLOAT_REGISTERS = 8192;
inline constexpr uint32_t SWVP_INT_REGISTERS = 2048;
inline constexpr uint32_t SWVP_BOOL_REGISTERS = 2048;

inline constexpr uint32_t SWVP_CONTEXT_ALLOCATION = 5060;
inline constexpr uint32_t SWVP_RUN_STATE_ALLOCATION = 1824;
inline constexpr uint32_t SWVP_INITIAL_CODE_BUFFER_SIZE = 65536;
inline constexpr uint32_t SWVP_CODE_BUFFER_STEP = 16384;
inline constexpr uint32_t SWVP_PER_DRAW_BYTES = 5024; // bytes of the context that a reset clears

struct SWVP_CONST_STORE;

// One shader register: four 16-byte component groups x, y, z, w, each holding that component for four
// vertices.
struct alignas(16) SWVP_REGISTER {
    float x[4];
    float y[4];
    float z[4];
    float w[4];
};
static_assert(sizeof(SWVP_REGISTER) == 64);

// The register file of generated code.
struct alignas(16) SWVP_CONTEXT {
    SWVP_REGISTER Temp[32];         // 0
    SWVP_REGISTER Address;          // 2048
    SWVP_REGISTER Input[16];        // 2112; w defaults to 1.0
    SWVP_REGISTER Position;         // 3136; w defaults to 1.0
    SWVP_REGISTER Fog;              // 3200
    SWVP_REGISTER PointSize;        // 3264
    uint32_t CounterSaveIndex;      // 3328: save stack of the loop counter
    uint32_t CounterSave[8];        // 3332
    uint32_t LoopRegisterSaveIndex; // 3364: save stack of the loop register
    uint32_t LoopRegisterSave[8];   // 3368
    uint8_t Unused3400[56];         // 3400
    SWVP_REGISTER Color[4];         // 3456
    SWVP_REGISTER TexCoord[16];     // 3712: 0..7 fixed slots (w defaults to 1.0), then vs_3_0 general outputs
    uint8_t RelativeStaging[64];    // 4736: staging of relative destinations
    SWVP_REGISTER Predicate;        // 4800
    uint8_t Scratch[48];            // 4864
    uint32_t LaneMask[4];           // 4912
    const void* FetchCode;          // 4928: called first by the program's entry sequence
    const void* OutputCode;         // 4932: called last by the exit sequence
    uintptr_t SavedStackPointer;    // 4936
    uint32_t ActiveLaneMask;        // 4940
    uint32_t SavedMask;             // 4944
    uint32_t SubroutineDepth;       // 4948
    uint32_t BranchStackIndex;      // 4952
    uint8_t BranchStack[32];        // 4956
    uint32_t LoopStackIndex;        // 4988
    uint8_t LoopStack[32];          // 4992
    void* Allocation;               // 5024: the context's own allocation
    SWVP_CONST_STORE* Constants;    // 5028
    uint8_t* CodeBuffer;            // 5032: executable buffer
    uint32_t CodeBufferSize;        // 5036: SwvpCodeBufferSize of this context
};

// SWVP_CONST_STORE: one per context, shared by its programs.
struct SWVP_CONST_STORE {
    void* Allocation;
    uint8_t* SplattedBase; // B: float c n splatted at B + 64 n
    uint8_t* IntegerBase;  // integer i n at B - 272 - 16 (n + 1)
    uint8_t* PlainBase;    // float c n plain at B + 524288 + 16 n
    uint32_t TotalSize;
};
inline constexpr uint32_t SWVP_CONST_BLOCK_SIZE = 80 * 8192 + 16 * 2049 + 256 + 31; // 688,431
inline constexpr uint32_t SWVP_CONST_BELOW_BASE = 16 * 2049 + 256;                  // integer and boolean areas
inline constexpr uint32_t SWVP_PLAIN_OFFSET = 524288;

// One input-declaration row.
struct SWVP_INPUT_ELEMENT {
    uint32_t Stream;
    uint32_t Offset;
    uint32_t Size;
    uint32_t Format;
    uint32_t Register;
    uint32_t Skip;
    uint32_t End;
};
struct SWVP_INPUT_DECL {
    SWVP_INPUT_ELEMENT Rows[16];
};
static_assert(sizeof(SWVP_INPUT_DECL) == 448);

// The layout of one processed vertex (made by the 3D context's output layout operation).
struct SWVP_OUTPUT_FORMAT {
    uint32_t FormatWord;
    uint32_t Words[11];
    uint16_t VertexSize; // byte 48
    uint16_t Spare[3];
};
static_assert(sizeof(SWVP_OUTPUT_FORMAT) == 56);
static_assert(offsetof(SWVP_OUTPUT_FORMAT, VertexSize) == 48);

struct SWVP_STREAM {
    const uint8_t* Base;
    uint32_t Stride;
};

struct SWVP_PLANE_SLOT {
    float Plane[4];
    uint32_t Spare[2];
};
static_assert(sizeof(SWVP_PLANE_SLOT) == 24);

struct alignas(16) SWVP_RUN_STATE {
    uint32_t ClipAccumulator[4];   // 0
    uint8_t Staging[848];          // 16
    float Viewport[12];            // 864: six floats, or a 3 x 4 matrix; the z-bias sits at 888
    SWVP_INPUT_DECL InputDecl;     // 912
    SWVP_STREAM Streams[16];       // 1360
    uint32_t InputMask[3];         // 1488
    uint32_t StreamUseMask[3];     // 1500
    const uint8_t* LanePointer[4]; // 1512
    float GuardBand[4];            // 1528
    uint32_t PlaneCount;           // 1544
    uint32_t PlaneMask;            // 1548
    SWVP_PLANE_SLOT Planes[6];     // 1552
    float PointSize;               // 1696
    uint32_t* ClipDestination;     // 1700
    uint32_t DeclStreamMask;       // 1704
    uint32_t VertexCount;          // 1708
    const uint16_t* IndexList;     // 1712
    const uint8_t* PositionArray;  // 1716
    uint8_t* OutputAddress;        // 1720
    uint32_t Spare1724;
    SWVP_OUTPUT_FORMAT OutputFormat; // 1728
    uint32_t TexCoordLimit;          // 1784
    uint32_t TransformFlags;         // 1788
    uint32_t Spare1792;
    void* Allocation; // 1796
};

// Handed to SwvpSetTransformState; only the fields its flag word selects are read.
struct SWVP_TRANSFORM_STATE {
    float Viewport[12];        // 0: six floats (0x4) or a 3 x 4 matrix (0x80); z-bias at 24 (0x1)
    float GuardBand[4];        // 48 (0x40)
    uint32_t PlaneCount;       // 64 (0x400)
    uint32_t PlaneMask;        // 68 (0x800 with 0x40)
    SWVP_PLANE_SLOT Planes[6]; // 72
    float PointSize;           // 216 (0x20)
    uint32_t* ClipDestination; // 220 (0x8, 0x40)
};
static_assert(offsetof(SWVP_TRANSFORM_STATE, GuardBand) == 48);
static_assert(offsetof(SWVP_TRANSFORM_STATE, Planes) == 72);
static_assert(offsetof(SWVP_TRANSFORM_STATE, PointSize) == 216);

inline constexpr uint32_t SWVP_TS_ZBIAS = 0x1;
inline constexpr uint32_t SWVP_TS_VIEWPORT = 0x4;
inline constexpr uint32_t SWVP_TS_CLIP_DEST = 0x8;
inline constexpr uint32_t SWVP_TS_POINT_SIZE = 0x20;
inline constexpr uint32_t SWVP_TS_GUARD_BAND = 0x40;
inline constexpr uint32_t SWVP_TS_VIEWPORT_MATRIX = 0x80;
inline constexpr uint32_t SWVP_TS_SYMMETRIC_Z = 0x200; // clip-space z from -w to w
inline constexpr uint32_t SWVP_TS_PLANES = 0x400;
inline constexpr uint32_t SWVP_TS_PLANE_MASK = 0x800;

// Describes a program's outputs and inputs: 72 words.
struct SWVP_PROGRAM_INFO {
    uint32_t PositionWritten;       // 0
    uint32_t PointSizeWritten;      // 1
    uint32_t ColorWritten[4];       // 2..5
    uint32_t FogWritten;            // 6
    uint32_t TexCoordWritten[8];    // 7..14
    uint32_t TexCoordComponents[8]; // 15..22
    uint32_t InputCount;            // 23
    uint32_t InputUsage[16];        // 24..39
    uint32_t InputUsageIndex[16];   // 40..55
    uint32_t InputRegister[16];     // 56..71
};
static_assert(sizeof(SWVP_PROGRAM_INFO) == 288);

struct SWVP_FLOAT_DEF {
    float Value[4];
    uint32_t Register;
};
struct SWVP_INT_DEF {
    int32_t Value[3]; // already multiplied by 64
    int32_t Zero;
    uint32_t Register;
};
struct SWVP_BOOL_DEF {
    uint8_t Value;
    uint8_t Spare[15];
    uint32_t Register;
};
static_assert(sizeof(SWVP_FLOAT_DEF) == 20 && sizeof(SWVP_INT_DEF) == 20 && sizeof(SWVP_BOOL_DEF) == 20);

// The constant-definition block: the three lists, then the three counts.
struct SWVP_CONST_DEFS {
    SWVP_FLOAT_DEF Float[256];
    SWVP_INT_DEF Int[16];
    SWVP_BOOL_DEF Bool[16];
    uint32_t FloatCount;
    uint32_t IntCount;
    uint32_t BoolCount;
};

struct SWVP_REMAP_NODE {
    uint8_t* OutputComponent;
    uint8_t* FixedSlot;
    SWVP_REMAP_NODE* Next;
};
struct SWVP_REMAP_LIST {
    SWVP_REMAP_NODE* First;
    uint32_t Count;
};

struct SWVP_FETCH_GEN;
struct SWVP_OUTPUT_GEN;

struct SWVP_PROGRAM {
    SWVP_CONTEXT* Context;
    SWVP_PROGRAM_INFO* Info;
    SWVP_CONST_STORE* Constants;
    SWVP_FETCH_GEN* FetchGen[3];
    SWVP_OUTPUT_GEN* OutputGen[3];
    uint8_t* Code[3];
    uint32_t CodeSize[3];
    SWVP_RUN_STATE* RunState;
    SWVP_CONST_DEFS Defs;
    uint32_t VersionToken;
    SWVP_REMAP_LIST* OutputRemap;
};

// SWVP_SHADER_RECORD: kept per software-processed vertex shader by the draw glue.
struct SWVP_SHADER_RECORD {
    SWVP_PROGRAM* Program;
    uint32_t Compiled;
    uint32_t VariantMask;
    SWVP_OUTPUT_FORMAT* OutputFormat; // 64-byte scratch
    uint32_t CodeSize[3];
};

// A process-wide list of 3 MB chunks.
struct SWVP_ARENA_CHUNK {
    uint8_t* Cursor;
    SWVP_ARENA_CHUNK* Next;
    uint32_t BytesLeft;
    uint8_t* CursorCopy;
};
struct SWVP_ARENA {
    SWVP_ARENA_CHUNK* First;
    SWVP_ARENA_CHUNK* Last;
    uint32_t Count;
};
inline constexpr uint32_t SWVP_ARENA_CHUNK_SIZE = 3u << 20;

// The register offsets the compiler addresses the context by (filled by SwvpCreateContext).
struct SWVP_REGISTER_OFFSETS {
    uint32_t Temp;
    uint32_t Address;
    uint32_t Input;
    uint32_t Position;
    uint32_t Fog;
    uint32_t PointSize;
    uint32_t Color;
    uint32_t TexCoord;
    uint32_t OutputEnd;
    uint32_t Predicate;
    uint32_t FetchCode;
    uint32_t OutputCode;
    uint32_t Scratch;
    uint32_t LaneMask;
    uint32_t SavedStackPointer;
    uint32_t ActiveLaneMask;
    uint32_t SavedMask;
    uint32_t SubroutineDepth;
    uint32_t BranchStackIndex;
    uint32_t BranchStack;
    uint32_t LoopStackIndex;
    uint32_t LoopStack;
    uint32_t CounterSaveIndex;
    uint32_t CounterSave;
    uint32_t LoopRegisterSaveIndex;
    uint32_t LoopRegisterSave;
};

// The CPU record: SwvpCompile reads only these two words.
struct SWVP_CPU_INFO {
    uint32_t Sse;
    uint32_t Sse2;
};

// ---- process-wide state
extern SWVP_CPU_INFO SwvpCpuInfo;
extern uint32_t SwvpCompilerOptions;
extern uint32_t SwvpInternalOpcodes;
extern SWVP_ARENA SwvpArena;
extern SWVP_REGISTER_OFFSETS SwvpRegisterOffsets;

// ---- the interface
SWVP_RESULT SwvpInitialize();
SWVP_RESULT SwvpCreateContext(SWVP_CONTEXT** context);
SWVP_RESULT SwvpResetContext(SWVP_CONTEXT* context);
SWVP_RESULT SwvpDestroyContext(SWVP_CONTEXT** context);
SWVP_RESULT SwvpCreateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program, const uint32_t* tokens,
                              uint32_t byteLength, uint32_t variantMask, uint32_t* codeSizes);
SWVP_RESULT SwvpDestroyProgram(SWVP_PROGRAM** program);
SWVP_RESULT SwvpSetFloatConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const float* values);
SWVP_RESULT SwvpLoadFloatConstants(SWVP_PROGRAM* program, uint32_t count, const float* values);
SWVP_RESULT SwvpSetIntConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const int32_t* values);
SWVP_RESULT SwvpSetBoolConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const uint8_t* values);
SWVP_RESULT SwvpApplyProgramConstants(SWVP_PROGRAM* program);
SWVP_RESULT SwvpGetProgramConstantDefs(SWVP_PROGRAM* program, const SWVP_CONST_DEFS** defs);
SWVP_RESULT SwvpGetProgramInfo(SWVP_PROGRAM* program, SWVP_PROGRAM_INFO** info);
SWVP_RESULT SwvpSetTransformState(SWVP_PROGRAM* program, uint32_t flags, const SWVP_TRANSFORM_STATE* state);
SWVP_RESULT SwvpSetVertexCount(SWVP_PROGRAM* program, uint32_t count);
SWVP_RESULT SwvpSetOutputAddress(SWVP_PROGRAM* program, void* address);
SWVP_RESULT SwvpSetOutputFormat(SWVP_PROGRAM* program, const SWVP_OUTPUT_FORMAT* format);
SWVP_RESULT SwvpSetInputDeclaration(SWVP_PROGRAM* program, const SWVP_INPUT_DECL* declaration, uint32_t streamMask);
SWVP_RESULT SwvpSetStream(SWVP_PROGRAM* program, uint32_t index, const SWVP_STREAM* stream);
SWVP_RESULT SwvpSetIndexRange(SWVP_PROGRAM* program, const uint16_t* indices, uint32_t count);
SWVP_RESULT SwvpSetIndexAddress(SWVP_PROGRAM* program, const void* positions);
SWVP_RESULT SwvpRunProgram(SWVP_PROGRAM* program, uint32_t runFlag);
SWVP_RESULT SwvpGetClipFlags(SWVP_PROGRAM* program, uint32_t* flags);
SWVP_RESULT SwvpReleaseVariants(SWVP_PROGRAM* program, uint32_t mask);

// Displacement of a constant's address from the splatted base (negative for integer and boolean registers).
int32_t SwvpConstOffset(const SWVP_CONST_STORE* store, const void* address);
// The 16 bytes of integer register i n (count, start, step, each times 64) below the splatted base; null for a
// register past the file or a store without memory.
uint8_t* SwvpConstInt(const SWVP_CONST_STORE* store, uint32_t n);

// ---- layouts that generated code and templates rely on (pointers are 4 bytes on the target)
static_assert(sizeof(void*) != 4 || sizeof(SWVP_CONTEXT) + 15 <= SWVP_CONTEXT_ALLOCATION);
static_assert(sizeof(void*) != 4 || sizeof(SWVP_RUN_STATE) + 15 <= SWVP_RUN_STATE_ALLOCATION);
static_assert(sizeof(void*) != 4 || sizeof(SWVP_CONST_STORE) == 20);
static_assert(sizeof(void*) != 4 || sizeof(SWVP_ARENA_CHUNK) == 16);
static_assert(sizeof(void*) != 4 ||
              (offsetof(SWVP_CONTEXT, Address) == 2048 && offsetof(SWVP_CONTEXT, Input) == 2112 &&
               offsetof(SWVP_CONTEXT, Position) == 3136 && offsetof(SWVP_CONTEXT, Fog) == 3200 &&
               offsetof(SWVP_CONTEXT, PointSize) == 3264 && offsetof(SWVP_CONTEXT, CounterSaveIndex) == 3328 &&
               offsetof(SWVP_CONTEXT, CounterSave) == 3332 && offsetof(SWVP_CONTEXT, LoopRegisterSaveIndex) == 3364 &&
               offsetof(SWVP_CONTEXT, LoopRegisterSave) == 3368 && offsetof(SWVP_CONTEXT, Color) == 3456 &&
               offsetof(SWVP_CONTEXT, TexCoord) == 3712 && offsetof(SWVP_CONTEXT, RelativeStaging) == 4736 &&
               offsetof(SWVP_CONTEXT, Predicate) == 4800 && offsetof(SWVP_CONTEXT, Scratch) == 4864 &&
               offsetof(SWVP_CONTEXT, LaneMask) == 4912 && offsetof(SWVP_CONTEXT, FetchCode) == 4928 &&
               offsetof(SWVP_CONTEXT, OutputCode) == 4932 && offsetof(SWVP_CONTEXT, SavedStackPointer) == 4936 &&
               offsetof(SWVP_CONTEXT, ActiveLaneMask) == 4940 && offsetof(SWVP_CONTEXT, SavedMask) == 4944 &&
               offsetof(SWVP_CONTEXT, SubroutineDepth) == 4948 && offsetof(SWVP_CONTEXT, BranchStackIndex) == 4952 &&
               offsetof(SWVP_CONTEXT, BranchStack) == 4956 && offsetof(SWVP_CONTEXT, LoopStackIndex) == 4988 &&
               offsetof(SWVP_CONTEXT, LoopStack) == 4992 && offsetof(SWVP_CONTEXT, Allocation) == 5024 &&
               offsetof(SWVP_CONTEXT, Constants) == 5028 && offsetof(SWVP_CONTEXT, CodeBuffer) == 5032));
static_assert(sizeof(void*) != 4 ||
              (offsetof(SWVP_RUN_STATE, Staging) == 16 && offsetof(SWVP_RUN_STATE, Viewport) == 864 &&
               offsetof(SWVP_RUN_STATE, Viewport) + 24 == 888 && offsetof(SWVP_RUN_STATE, InputDecl) == 912 &&
               offsetof(SWVP_RUN_STATE, Streams) == 1360 && offsetof(SWVP_RUN_STATE, InputMask) == 1488 &&
               offsetof(SWVP_RUN_STATE, StreamUseMask) == 1500 && offsetof(SWVP_RUN_STATE, LanePointer) == 1512 &&
               offsetof(SWVP_RUN_STATE, GuardBand) == 1528 && offsetof(SWVP_RUN_STATE, PlaneCount) == 1544 &&
               offsetof(SWVP_RUN_STATE, PlaneMask) == 1548 && offsetof(SWVP_RUN_STATE, Planes) == 1552 &&
               offsetof(SWVP_RUN_STATE, PointSize) == 1696 && offsetof(SWVP_RUN_STATE, ClipDestination) == 1700 &&
               offsetof(SWVP_RUN_STATE, DeclStreamMask) == 1704 && offsetof(SWVP_RUN_STATE, VertexCount) == 1708 &&
               offsetof(SWVP_RUN_STATE, IndexList) == 1712 && offsetof(SWVP_RUN_STATE, PositionArray) == 1716 &&
               offsetof(SWVP_RUN_STATE, OutputAddress) == 1720 && offsetof(SWVP_RUN_STATE, OutputFormat) == 1728 &&
               offsetof(SWVP_RUN_STATE, TexCoordLimit) == 1784 && offsetof(SWVP_RUN_STATE, TransformFlags) == 1788 &&
               offsetof(SWVP_RUN_STATE, Allocation) == 1796));
static_assert(sizeof(void*) != 4 || offsetof(SWVP_TRANSFORM_STATE, ClipDestination) == 220);
