// Internal steps of the software vertex processor shared by its modules and reachable from tests:
// initialisation steps, the constant store and run-state builders, the stage-generator interface, the
// template and compile seam, and a reset of the process-wide state.
#pragma once

#include <cstdint>

#include "UserModeDX/swvp/swvp.h"
#include "shared/allocation_data.h"

struct SYNC_RECORD;

struct SWVP_CODE_BUFFER;

// ---- initialisation steps of SwvpInitialize
// Probe, internal-opcode switch on, compiler options all ones.
void SwvpInitCpu();
// Template steps: CRC table, kernel addresses patched into the templates, published constant vectors.
void SwvpInitConstTables();

// ---- CPU probe: 0 unusable, 1 SSE, 2 SSE2; fills SwvpCpuInfo.
uint32_t SwvpDetectCpu();

// ---- records built by SwvpCreateProgram
// Creates the context's constant store when it has none. 0, or 4.
SWVP_RESULT SwvpCreateConstStore(SWVP_CONTEXT* context);
// Allocates the program's run state. 0, or 4.
SWVP_RESULT SwvpCreateRunState(SWVP_PROGRAM* program);
// Allocates and zeroes a program record with its info record. 0, or 3.
SWVP_RESULT SwvpAllocateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program);
void SwvpReleaseArena();
// Sets the arena up on the first call of the process; false when its chunk cannot be allocated.
bool SwvpSetUpArenaOnce();

// ---- stage generators
SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT* context, uint32_t variant);
SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT* context, SWVP_PROGRAM* program, SWVP_PROGRAM_INFO* info,
                                     uint32_t variant);
void SwvpDeleteFetchGen(SWVP_FETCH_GEN* generator);
void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN* generator);
void SwvpSetFetchRunState(SWVP_FETCH_GEN* generator, SWVP_RUN_STATE* runState);
void SwvpSetOutputRunState(SWVP_OUTPUT_GEN* generator, SWVP_RUN_STATE* runState);
// 1 when the current code and size are valid, 0 when there is nothing to do or generation failed.
uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN* generator);
uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN* generator);
const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN* generator);
uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN* generator);
const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN* generator);
uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN* generator);
// Emit one version of a stage's code for the generator's run state into its code buffer.
void SwvpGenerateFetchCode(SWVP_FETCH_GEN* generator);
void SwvpGenerateOutputCode(SWVP_OUTPUT_GEN* generator);
// How many versions a generator has generated (each cached for the generator's life).
uint32_t SwvpFetchVersionsGenerated(const SWVP_FETCH_GEN* generator);
uint32_t SwvpOutputVersionsGenerated(const SWVP_OUTPUT_GEN* generator);

// ---- template look-up and compilation, reached through one seam
struct SWVP_COMPILE_SEAM {
    // Template index for the token stream and variant, or -1; fills the template's code size.
    int32_t (*FindTemplate)(uint32_t byteLength, const uint32_t* tokens, uint32_t* codeSize, uint32_t variant);
    // Takes a found template into the program for variant `variant` (code copy, patches, masks, info,
    // stage generators). 0, or 4.
    SWVP_RESULT (*UseTemplate)(int32_t index, SWVP_PROGRAM* program, uint32_t variant);
    // Compiles one variant into `code` (finalised on success) and fills the program's info record.
    // 1 on success, anything else is a failure.
    uint32_t (*CompileVariant)(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                               SWVP_CODE_BUFFER* code);
};
extern SWVP_COMPILE_SEAM SwvpCompileSeam;
// The seam as the module starts with it.
SWVP_COMPILE_SEAM SwvpDefaultCompileSeam();

// ---- built-in program templates: ready-made code for frequent token streams, sorted by token length
struct SWVP_TEMPLATE {
    uint32_t TokenBytes;    // version token to end token inclusive
    uint32_t CodeSize;      // bytes of machine code
    uint32_t Crc;           // SwvpCrc32 of the token stream
    uint32_t Variant;       // the program variant the code implements
    uint32_t FixupCount;    // constant-base fields in the code
    uint32_t InputMask[3];  // input registers read, for variants 0, 1 and 2
    const uint32_t* Fixups; // per field: its byte position plus 3
    const uint32_t* Tokens; // the token stream
    uint8_t* Code;          // the machine code (kernel addresses patched in place once)
};
static_assert(sizeof(void*) != 4 || sizeof(SWVP_TEMPLATE) == 44);
struct SWVP_TEMPLATE_TABLE {
    SWVP_TEMPLATE* Entries;
    const SWVP_PROGRAM_INFO* Info; // one per entry, same order
    uint32_t Count;
};
// The process-wide table; the driver ships it empty (every shader is compiled); tests install their own.
extern SWVP_TEMPLATE_TABLE SwvpTemplates;
// First and last placeholder words in template code: constant vectors, then math kernels.
inline constexpr uint32_t SWVP_PLACEHOLDER_VECTOR_FIRST = 0xF4F4F401;
inline constexpr uint32_t SWVP_PLACEHOLDER_VECTOR_LAST = 0xF4F4F40F;
inline constexpr uint32_t SWVP_PLACEHOLDER_KERNEL_FIRST = 0xF4F4F410;
inline constexpr uint32_t SWVP_PLACEHOLDER_KERNEL_LAST = 0xF4F4F419;
// CRC-32 (polynomial 0x04C11DB7, MSB first) over the low byte of every token word; 0 below 4 bytes.
uint32_t SwvpCrc32(const uint32_t* tokens, uint32_t byteLength);
void SwvpBuildCrcTable();
// Template index for the stream and variant, or -1; fills the template's code size.
int32_t SwvpFindTemplate(uint32_t byteLength, const uint32_t* tokens, uint32_t* codeSize, uint32_t variant);
// A heap copy of the template's code; null for a bad index or when out of memory.
uint8_t* SwvpCopyTemplateCode(int32_t index);
// Input-register mask word j (0..2); 0 for a bad index.
uint32_t SwvpGetTemplateFlags(int32_t index, uint32_t j);
// The template's info record; null for a bad index.
const SWVP_PROGRAM_INFO* SwvpGetTemplateInfo(int32_t index);
// Writes the constant base into every fix-up field of a code copy.
void SwvpPatchTemplateConstants(int32_t index, uint8_t* code, uint32_t constantBase);
// Replaces the constant-vector placeholders of a code copy with the vectors' addresses.
void SwvpPatchTemplateData(uint8_t* code, int32_t index);
// Replaces the math-kernel placeholders of the code with the kernels' addresses.
void SwvpPatchTemplateKernels(uint8_t* code, int32_t index);
// The kernel pass over every template's own code (once per SwvpInitialize).
void SwvpPatchAllTemplates();
// Takes a found template into a program variant: code copy, patches, input masks, info, stage generators.
// 0, or 4.
SWVP_RESULT SwvpUseTemplate(int32_t index, SWVP_PROGRAM* program, uint32_t variant);

// ---- output buffers
struct CONTEXT_3D;
struct HAL_CONTEXT;
// 16-byte-aligned room for the dwords in the context's own scratch (grown, never shrunk; freed with the
// context), or null when out of memory.
void* SwvpGetVertexScratch(CONTEXT_3D* context, uint32_t dwords);
struct SWVP_OUTPUT_BUFFER_REQUEST {
    uint32_t Dwords;
    void* Address;       // out: the buffer supplied
    uint32_t RingOffset; // out: nonzero when the buffer lies in the vertex ring
};
// 0 always: no output buffer is supplied from outside.
uint32_t SwvpAcquireOutputBufferHook(HAL_CONTEXT* hal, SWVP_OUTPUT_BUFFER_REQUEST* request);
// The GPU-visible vertex ring (one per process, from SwvpRingCreate to SwvpRingDestroy; no draw path creates
// it). The ring's memory is one video-memory allocation; GpuBase is the GPU address its first byte has in the
// command stream (0: addresses are offsets into the allocation, whose base the kernel patches in).
inline constexpr uint32_t SWVP_RING_POOL_KIND = 15;
inline constexpr uint32_t SWVP_RING_DEFAULT_BYTES = 0x1000000;
inline constexpr uint32_t SWVP_RING_HALVING_FLOOR = 0x400000; // a failed size below this is not halved again
inline constexpr uint32_t SWVP_RING_VIDEO = 2;                // memory word: video memory
inline constexpr uint32_t SWVP_RING_APERTURE = 4;             // memory word: GPU-visible system memory
inline constexpr uint32_t SWVP_RING_FENCES = 256;             // fence history entries
inline constexpr uint32_t SWVP_RING_SYNC_KIND = 4;            // the 3D sync packet after ring output
struct SWVP_VERTEX_RING {
    const uint8_t* CpuBase;
    const uint8_t* End;
    const uint8_t* WriteOffset;
    uint32_t GpuBase;
    uint32_t SizeDwords;
    const uint8_t* ReadOffset; // how far the GPU has consumed, from the fence history
    uint32_t MemoryWord;       // SWVP_RING_VIDEO or SWVP_RING_APERTURE
    VIDMEM_ALLOCATION Allocation;
    SYNC_RECORD* Fence;
};
extern SWVP_VERTEX_RING* SwvpVertexRing;
// The ring's fence history: entry k holds the write offset at the time fence value k (mod 256) was issued.
extern const uint8_t** SwvpRingFenceHistory;
// Records a fence for the ring's write offset; while the history is full it polls the fence and moves the
// read offset up to the oldest completed entry.
void SwvpRingRecordFence(HAL_CONTEXT* hal, const uint8_t* writeOffset);
// Creates the ring (VKTDW_MaxSWVSVBSize bytes, halved while the memory cannot be had and the failed size is at
// least 4 MB; video memory with the force flag or VKTDW_SWVSVBInVideo): 1 created (or already there), 0 not.
uint32_t SwvpRingCreate(HAL_CONTEXT* hal, uint32_t forceVideo);
// Polls the fence and stores the write offset of the last completed fence (null without a ring).
void SwvpRingWaitOldest(HAL_CONTEXT* hal, const uint8_t** offset);
// The CPU address of a GPU address inside the ring (null when it is not inside).
void SwvpRingGpuToCpu(uint32_t gpuAddress, const uint8_t** cpuAddress);

// ---- draw-time glue
struct SWVP_PROGRAM_INFO;
// The vertex-shader constants of the 3D context into the program. With the software path forced only the
// marked float, integer and boolean registers go across and their marks are cleared; otherwise (the hardware
// program runs too and needs the marks) every register goes across and the marks stay.
void SwvpUploadDirtyConstants(HAL_CONTEXT* hal, SWVP_PROGRAM* program, CONTEXT_3D* context);
// Rows of the program's inputs from the context's current vertex declaration: 1 built (an end row follows
// the last row when fewer than 16), 0 more than 16 rows or no declaration.
uint32_t SwvpBuildInputDeclaration(const SWVP_PROGRAM_INFO* info, const CONTEXT_3D* context,
                                   SWVP_INPUT_DECL* declaration);
// Cull modes of the render state and the clip-code bit of a vertex behind the eye.
inline constexpr uint32_t SWCULL_MODE_NONE = 1;
inline constexpr uint32_t SWCULL_MODE_CW = 2;
inline constexpr uint32_t SWCULL_MODE_CCW = 3;
inline constexpr uint32_t SWCULL_CLIP_W = 0x10;
// One indexed triangle list over transformed positions (four floats per vertex) and clip codes, both of
// the processed range [First, First + Count).
struct SWCULL_TRIANGLE_INPUT {
    const uint16_t* Indices;
    uint32_t IndexCount;
    const float* Positions;
    const uint32_t* ClipCodes;
    uint32_t First;
    uint32_t Count;
    uint32_t CullMode;
};
struct SWCULL_RANGE {
    uint32_t Low;
    uint32_t High;
};
// The cull loop: appends the indices of every kept triangle to the survivors (room for IndexCount) and
// answers how many; a triangle with an index outside the processed range is kept and reads nothing.
uint32_t SwcullCullTriangles(const SWCULL_TRIANGLE_INPUT* input, uint16_t* survivors, SWCULL_RANGE* referenced);
// Whether CPU culling pays for a shader with full, position-only and rest code sizes: the rest's size scaled
// by the ratio (percent) plus the constant and the position-only size stays below the full size.
inline constexpr uint32_t SWCULL_DEFAULT_RATIO = 50;
inline constexpr uint32_t SWCULL_DEFAULT_CONSTANT = 16;
bool SwcullWorthwhile(const uint32_t codeSize[3], uint32_t ratioPercent, uint32_t constant);

// ---- the recently-used lists of CPU programs, one per software context
// The handles of the context's list, oldest first (room for SWVP_PROGRAM_MRU_ENTRIES), and their number.
uint32_t SwvpProgramMruList(const SWVP_CONTEXT* context, int32_t* handles);
// Drops the context's list (with the context).
void SwvpForgetProgramMru(const SWVP_CONTEXT* context);

// ---- process-wide reset (CPU record, switch, arena, offset table, options, seam)
void SwvpResetProcessState();
