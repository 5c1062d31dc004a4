// What the software vertex processor uses of its neighbours: the front end's allocation pair, the
// hardware layer's tagged heap, pool blocks and context record, and the services the draw-time glue
// will call that their own modules have not built yet (declared here with the arguments their callers
// pass; nothing in this module calls them).
#pragma once

#include <cstdint>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/swvp/swvp.h"

struct SYNC_RECORD;
struct VS_OBJECT_ENTRY;
struct SWVP_PROGRAM_INFO;
struct SWVP_OUTPUT_FORMAT;

// The hardware context and command buffers (EmitSync3D, SetGpuMask, VertexCountForPrimitives, the sync-record
// operations, CmdBufFlush) are the hardware layer's own declarations, included above.

// ---- the software vertex path's own services that later modules build (placeholders in swvp/pending.cpp)
// Destroys the process-wide output ring of the software vertex path when there is one.
void SwvpRingDestroy(HAL_CONTEXT* hal);

// ---- what the draw bodies of the hardware context call (placeholders in swvp/pending.cpp)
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
