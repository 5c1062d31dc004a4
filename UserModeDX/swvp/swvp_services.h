// What the software vertex processor uses of its neighbours: the front end's allocation pair, the
// hardware layer's tagged heap, pool blocks and context record, and the services the draw-time glue
// will call that their own modules have not built yet (declared here with the arguments their callers
// pass; nothing in this module calls them).
#pragma once

#include <cstdint>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp.h"

struct SYNC_RECORD;
struct SWVP_PROGRAM_INFO;
struct SWVP_OUTPUT_FORMAT;

// ---- the vertex-shader handle table of a 3D context (CONTEXT_3D::vsTable): an entry per handle, with the
// shader's token copy, its native program and the record of its CPU program. The shader layer fills and
// binds the entries; the software vertex path reads them and drops CPU programs it no longer keeps.
struct VS_PROGRAM;
struct VS_SW_RECORD {
    SWVP_PROGRAM* Program;
    uint32_t Compiled;
    uint32_t VariantMask;             // 1 full, 2 position only, 4 all outputs but position
    SWVP_OUTPUT_FORMAT* OutputFormat; // 64 bytes
    uint32_t CodeSize[3];             // written by the CPU compiler
};
static_assert(sizeof(void*) != 4 || sizeof(VS_SW_RECORD) == 28);

inline constexpr uint32_t VS_SW_MODE_NONE = 0;
inline constexpr uint32_t VS_SW_MODE_KEPT = 1;
inline constexpr uint32_t VS_SW_MODE_ON_FIRST_USE = 2;

struct VS_OBJECT_ENTRY {
    uint32_t InUse;
    VS_SW_RECORD* SwRecord;
    uint32_t* TokenCopy;
    uint32_t TokenCopySize; // bytes
    VS_PROGRAM* Program;
    uint32_t SwMode;
};
static_assert(sizeof(void*) != 4 || sizeof(VS_OBJECT_ENTRY) == 24);

// The entry of a handle, or null when the handle lies outside the table.
VS_OBJECT_ENTRY* FindVertexShaderEntry(CONTEXT_3D* context, int32_t handle);
// Drops the CPU program of a shader but keeps its record (shader_table.cpp).
void SwvpReleaseShaderProgram(HAL_CONTEXT* context, int32_t handle);

// ---- the clip record of a 3D context (CONTEXT_3D::swcullArea), which the software geometry path owns. The
// vertex path makes it on demand, follows the viewport with its mapping and reads its guard band through this
// row, which the software geometry path registers when the driver is loaded; so this path names nothing of
// that one. Before a row is registered every call answers 0 (no record).
struct SWVP_CLIP_ROW {
    // Makes the context's clip record when it has none (kernels, guard band, viewport mapping): 1, or 0 when
    // out of memory.
    uint32_t (*CreateClipState)(CONTEXT_3D* context);
    // Derives the viewport mapping and the guard-band coefficients from the context's viewport: 1, or 0 when the
    // context has no record.
    uint32_t (*SetupViewport)(CONTEXT_3D* context);
    // The record's guard-band coefficients in the order x scale, x offset, y scale, y offset: 1, or 0 (out left
    // as it was) when the context has no record.
    uint32_t (*GuardBand)(const CONTEXT_3D* context, float out[4]);
};
// Keeps the row (the last one registered counts); false, the row before kept, for a null row or one with an
// empty slot. The row describes code, not state: the process reset leaves it.
bool RegisterSwvpClipRow(const SWVP_CLIP_ROW* row);
// The registered row; before one is registered, a row whose calls answer 0.
const SWVP_CLIP_ROW& SwvpClipCalls();

// The hardware context and command buffers (EmitSync3D, SetGpuMask, VertexCountForPrimitives, the sync-record
// operations, CmdBufFlush) are the hardware layer's own declarations, included above.

// ---- the software vertex path's own services
// Destroys the process-wide output ring of the software vertex path when there is one.
void SwvpRingDestroy(HAL_CONTEXT* hal);

// ---- what the draw bodies of the hardware context call
struct SWVP_DRAW_RECORD;
struct SWCULL_INDEX_LIST {
    uint32_t Count;          // surviving indices (0: everything was culled)
    const uint16_t* Indices; // the reduced 16-bit list
};
// Makes the per-vertex clip-code array hold the vertex count; 0 when out of memory.
uint32_t SwvpEnsureClipCodeArray(uint32_t vertexCount);
// The calling thread's clip-code array (16-byte aligned; null until SwvpEnsureClipCodeArray made it) and the
// number of codes it holds.
uint32_t* SwvpClipCodeArray();
uint32_t SwvpClipCodeCapacity();
// Frees the calling thread's clip-code array; the next SwvpEnsureClipCodeArray makes it again.
void SwvpReleaseClipCodeArray();
// Processes the draw's vertices on the CPU and fills the record's output fields; 0 success, else a failure.
uint32_t SwvpProcessVerticesForHalDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record);
// The same for the draw module's software fallback (which first makes the software context and shader record
// when there are none); 0 success, else a failure.
uint32_t SwvpProcessVerticesForDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record);
// The caller's output buffer of a precompiled run: its address and capacity in dwords; Status tells a buffer
// too small (SWVP_CALLER_STATUS_TOO_SMALL, the dwords needed then in CapacityDwords).
inline constexpr uint32_t SWVP_CALLER_STATUS_OK = 0;
inline constexpr uint32_t SWVP_CALLER_STATUS_TOO_SMALL = 1;
struct SWVP_CALLER_OUTPUT {
    void* Buffer;
    uint32_t CapacityDwords;
    uint32_t Status;
};
// The draw sequence for a shader whose CPU program already exists (4 when it does not, nothing compiled),
// into the caller's buffer, with clip-space depth from -w to w mapped onto the viewport's depth range. 0 done,
// 1 no vertex shader, 4 failure (a buffer too small among them).
uint32_t SwvpProcessVerticesPrecompiled(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record, SWVP_CALLER_OUTPUT* output);
// Makes the current vertex shader's CPU program (the software context and the shader record first when
// missing) and lays its output vertex out: the output format, or null (no shader, or a failure, after which
// the record holds no format scratch and no half-made program).
SWVP_OUTPUT_FORMAT* SwvpPrepareShaderOutput(HAL_CONTEXT* hal);
// The list of recently used CPU programs of the current 3D context's software context (none without one): a
// touched handle becomes the newest; when the list is full (SWVP_PROGRAM_MRU_ENTRIES) the oldest handle's
// program is released and it leaves. Removing drops a handle. Both 0.
inline constexpr uint32_t SWVP_PROGRAM_MRU_ENTRIES = 256;
uint32_t SwvpTouchProgramMru(HAL_CONTEXT* hal, int32_t handle);
uint32_t SwvpRemoveProgramMru(HAL_CONTEXT* hal, int32_t handle);
// Clears the dirty mark of one float vertex-shader constant; registers past the file are ignored.
void SwvpClearFloatDirtyBit(CONTEXT_3D* context, uint32_t reg);
// The same for a reduced 16-bit index list: compacts the referenced vertices and rewrites the list through
// the compaction, then needs an output buffer from outside, which this driver never has: answers 0, and the
// caller draws the draw as it was.
uint32_t SwvpProcessIndexedVertices(HAL_CONTEXT* hal, const SWCULL_INDEX_LIST* list, const uint16_t* indices,
                                    uint32_t indexCount, void* draw, SWVP_DRAW_RECORD* record);
// Culls a 16-bit indexed triangle list on the CPU: non-zero when it produced a list (possibly empty), 0 when
// it declines.
uint32_t SwcullIndexedTriangles(HAL_CONTEXT* hal, uint32_t primitiveType, void* draw, SWCULL_INDEX_LIST* out);
// The CPU culling's workspace of a 3D context (CONTEXT_3D::swcullRecord, allocated zero-filled with the context
// when VKTDW_SwCull is set): the vertices the kept triangles reference, the survivor list, the compaction of
// the referenced vertices and the clip code of every transformed position.
inline constexpr uint32_t SWCULL_MAX_VERTICES = 65536;
struct SWCULL_WORKSPACE {
    uint32_t MinVertex; // smallest and largest vertex the kept triangles reference
    uint32_t MaxVertex;
    uint8_t Referenced[SWCULL_MAX_VERTICES]; // 1: a kept triangle uses the vertex index
    uint16_t* Survivors;                     // the kept triangles' indices (tagged block, grown on demand)
    uint32_t SurvivorCapacity;               // entries
    uint32_t PositionBase;                   // the vertex index of position 0
    uint32_t CompactedCount;                 // entries of the compacted list (a multiple of 4)
    uint16_t Compacted[SWCULL_MAX_VERTICES];
    uint16_t Remap[SWCULL_MAX_VERTICES]; // vertex index -> its place in the compacted list
    uint32_t ClipCodes[SWCULL_MAX_VERTICES];
};
static_assert(sizeof(void*) != 4 || sizeof(SWCULL_WORKSPACE) == 589848);
// Frees what the workspace holds besides itself (the survivor list); the context frees the workspace.
void SwcullReleaseWorkspace(SWCULL_WORKSPACE* workspace);
// Runs the position-only program over the draw's vertex range {first = MinIndex, NumVertices} into 16-byte
// positions, with a clip code per vertex into the workspace: 1 done, 0 not done (culling not worthwhile, or
// a failure).
uint32_t SwcullTransformPositions(HAL_CONTEXT* hal, float* positions, void* draw);
// Advances the vertex ring by the dwords written and fences them.
void SwvpRingAdvance(HAL_CONTEXT* hal, uint32_t dwords);
// The GPU address of a CPU address inside the vertex ring (0 when it is not inside).
void SwvpRingCpuToGpu(const void* cpuAddress, uint32_t* gpuAddress);

// ---- shader compiler
struct SW_VERTEX_LAYOUT_REQUEST {
    VS_OBJECT_ENTRY* Shader;
    SWVP_PROGRAM_INFO* Info;
    SWVP_OUTPUT_FORMAT* Format;
};
// Slot 33 of the shader compiler, LayoutSwVertexOutput, is declared with the shader entry points
// (shader/shader_services.h).

// This subsystem's row of per-device parts (hal/device_part_services.h), which the device layer registers.
struct DEVICE_PART_ROW;
const DEVICE_PART_ROW* SwvpDevicePart();
