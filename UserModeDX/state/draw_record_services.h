// The records of a draw as the device layer builds them and the draw entry (engine/draw_entry.h) takes them, and
// the layout of the draw module's operations table that every draw context points to. The blits that draw, the
// clipper, the culler and the software vertex path fill and read these records without calling the draw module.
#pragma once

#include <cstdint>

#include "UserModeDX/surface/surface_services.h"

struct HAL_CONTEXT;

// The draw slots take (context, draw record) and return a status.
using DRAW_OP = uint32_t (*)(HAL_CONTEXT* context, void* draw);
// Slots 34 to 37 take the Direct3D primitive type as well.
using DRAW_TYPED_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t primitiveType, void* draw);

inline constexpr uint32_t DRAW_OPS_DEVICE_DRAWS = 12; // slots 2 to 13: the draws of a kind-4 context
inline constexpr uint32_t DRAW_OPS_SHARED_DRAWS = 20; // slots 14 to 33: the draws of a kind-8 context

struct DRAW_OPS {
    uint32_t (*pfnInitDrawModule)(HAL_CONTEXT* context); // 0: nonzero fails the draw-context creation
    uint32_t (*pfnDrawModuleNop)(HAL_CONTEXT* context);  // 1: called when the draw context is destroyed
    // 2 triangle list, 3 strip, 4 fan, 5 line list, 6 line strip, 7 point list; 8 to 13 the indexed forms.
    DRAW_OP DeviceDraws[DRAW_OPS_DEVICE_DRAWS];
    DRAW_OP SharedDraws[DRAW_OPS_SHARED_DRAWS]; // 14 to 33
    DRAW_TYPED_OP pfnDrawPrimitiveOp;           // 34
    DRAW_TYPED_OP pfnDrawIndexedPrimitiveOp;    // 35
    DRAW_TYPED_OP pfnDrawPrimitive2Op;          // 36
    DRAW_TYPED_OP pfnDrawIndexedPrimitive2Op;   // 37
    void* Reserved38;                           // 38: null
};
static_assert(sizeof(DRAW_OPS) == 39 * sizeof(void*));

inline constexpr uint32_t DRAW_OPS_DRAW_PRIMITIVE = 34; // slots of the four draw entries
inline constexpr uint32_t DRAW_OPS_SLOTS = 39;
inline constexpr uint32_t DRAW_OPS_FIRST_DEVICE_DRAW = 2;

// ---- the draw records the device layer builds and the draw operations take
// Non-indexed draws (slots 34 and 36, then 2 to 7).
struct DRAW_ARGS {
    uint32_t StartVertex; // bytes when StartIsByteOffset
    uint32_t PrimitiveCount;
    uint32_t EdgeFlags; // first word of the runtime's flag buffer; 0xFFFFFFFF without one
    const void* UserVertices;
    uint32_t StartIsByteOffset;
    uint32_t UseUserVertices;
    uint32_t Word6; // 1
    uint32_t DrawFlags;
    uint32_t Scratch; // cleared by slots 34 and 36 on entry
};
static_assert(sizeof(void*) != 4 || sizeof(DRAW_ARGS) == 9 * 4);

// Indexed draws (slots 35 and 37, then 8 to 13).
inline constexpr uint32_t DRAW_MIN_INDEX_UNKNOWN = 0xFFFFFFFF;
struct INDEXED_DRAW_ARGS {
    int32_t BaseVertex;
    uint32_t StartIndex; // bytes when OffsetsInBytes
    uint32_t NumVertices;
    uint32_t PrimitiveCount;
    uint32_t MinIndex;   // DRAW_MIN_INDEX_UNKNOWN: the vertex count is taken from the bound streams
    uintptr_t EdgeFlags; // 0xFFFFFFFF, or the runtime's flag-buffer pointer value (second form)
    const void* UserIndices;
    uint32_t Word7;
    uint32_t OffsetsInBytes;
    uint32_t UseUserIndices; // set only inside the draw module, with a 16-bit list of its own
    uint32_t Word10;         // 1 for the first form
    uint32_t CulledList;     // the indices are a list the CPU pre-culling made
    uint32_t DrawFlags;
    uint32_t UserIndexSize;
    uint32_t Word14;
    uint32_t Scratch; // cleared by slot 35 on entry
};
static_assert(sizeof(void*) != 4 || sizeof(INDEXED_DRAW_ARGS) == 16 * 4);

// The hardware context's record of the current software-processed draw (SW_DRAW_INFO, 25 words), through which the draw
// bodies and the software vertex processor talk; cleared at the start of every such draw.
inline constexpr uint32_t SWVP_PLANES_FIXED_FUNCTION = 0x80000000;
struct SWVP_DRAW_RECORD {
    uint32_t PrimitiveType;
    const void* Indices; // CPU address of the first index; null for non-indexed draws
    uint32_t MinIndex;
    uint32_t StartIndex;
    uint32_t IndexCount; // 0 for non-indexed draws
    const void* UserVertices;
    uint32_t StartVertex; // or the base vertex
    uint32_t VertexCount;
    uint32_t IndexSize;  // bytes per index behind Indices (2 or 4), set by the hardware context's indexed body
    uint32_t OutputDecl; // written by the software vertex processor from here on
    uint32_t OutputStride;
    void* OutputAddress;
    uint32_t RingWord; // non-zero: the output lies in the vertex ring; its low 16 bits are the stream word
    uint32_t RingDwords;
    uint32_t CpuCull; // the processor asks for CPU culling of this draw
    uint32_t Word15;
    uint32_t DrawFlags; // from the 3D engine (QueryDrawFlags3D)
    // The processed vertex numbers [ProcessedFirst, ProcessedFirst + ProcessedCount), written with the output:
    // vertex number n lies at OutputAddress + n x OutputStride and has clip code n - ProcessedFirst.
    uint32_t ProcessedFirst;
    uint32_t ProcessedCount;
    uint32_t VertexProcessing; // SWVP_PLANES_FIXED_FUNCTION: user planes through the fixed-function plane matrix
    uint32_t Further[5];
};
static_assert(sizeof(void*) != 4 || sizeof(SWVP_DRAW_RECORD) == 25 * 4);

// ---- the draw context the hardware context keeps for the draw module (tag "DTz4", zero-filled): ten words on
// the target. The draw entry makes it (engine/draw_entry.h); the draw paths and the culler read it.
inline constexpr uint32_t DRAW_CPU_FEATURE_WORDS = 5; // extended-CPUID flag, MMX, SSE, SSE2, clock in MHz

// The software-culling controller of a device (tag "DTz4", zero-filled), made with the draw context only while
// the VKTDW_SwCull setting is on; the culling subsystem keeps it.
struct SWCULL_CONTROLLER {
    int32_t Level;         // 0 to 5 above the base row of the level table
    int32_t LastDirection; // -1 after a step down, +1 after a step up, else 0
    uint32_t CallCount;    // updates since initialisation
    uint32_t IdleCount;    // updates after the first 1000 whose backlog sample counted as idle
    uint32_t BacklogSum;   // sum of every backlog sample (wraps)
};
static_assert(sizeof(SWCULL_CONTROLLER) == 20);

struct DRAW_CONTEXT {
    const DRAW_OPS* Operations; // always the draw module's one table
    uint32_t Reserved1;
    uint32_t ChipType; // of the first GPU
    uint32_t CpuFeatures[DRAW_CPU_FEATURE_WORDS];
    uint32_t Reserved8;
    SWCULL_CONTROLLER* SwcullController; // only under the VKTDW_SwCull setting; may stay null
};
static_assert(sizeof(void*) != 4 || sizeof(DRAW_CONTEXT) == 10 * 4);

// Bits of the 3D engine's draw flags (QueryDrawFlags3D).
inline constexpr uint32_t DRAW_FLAG_CPU_CLIP = 0x1;
inline constexpr uint32_t DRAW_FLAG_CPU_CULL = 0x2;

// The draw operations by primitive group that the 3D blit path draws through (DRAW_INFO_RECORD, filled by
// QueryDrawInfo) are defined with the resource engine's record that holds them (surface/engine_record.h).
