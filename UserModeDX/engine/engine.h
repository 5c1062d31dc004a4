// The 3D engine operations that prepare a 3D context for its first emission and release it again: shader
// support, handler table, driver constants and register defaults; and the small operations of the rows
// (hardware 3D-context slots, the family-1 hook and fence marker, the information query). The row slots and
// the CONTEXT_3D record are the 3D context module's (context3d.h).
#pragma once

#include <cstdint>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/state/shader_support_services.h"
#include "shared/command_words.h"

// ---- row operations (signatures as the rows hold them)
// Slot 6: 0; 3 when out of memory (everything it allocated is freed again).
uint32_t EngineInitShaderSupport(HAL_CONTEXT* hal);
// Slot 0: 0; 4 when the fixed-function pixel program or its vertex variant list cannot be made.
uint32_t EngineInit(HAL_CONTEXT* hal);
// Slot 7: frees what slots 6 and 0 made; 0.
uint32_t EngineRelease(HAL_CONTEXT* hal);
// Slot 34: 0 when the hardware restored the current context from its slot; 2 without capability bit 0x200;
// 6 otherwise (the context took a slot and needs a full emission).
uint32_t EngineEmitDrawRegisters(HAL_CONTEXT* hal);
// Slot 54 (row 1): runs the hardware context's per-application draw hook when one is installed; 0.
uint32_t EngineFamilyHook(HAL_CONTEXT* hal);
// Slot 55 (row 1): writes the marker {0x9EE02069, sync value} at out; 2 (dwords written).
uint32_t EngineEmitFenceMarker(HAL_CONTEXT* hal, uint32_t* out);
// Slot 56 (row 1): does nothing; 0.
uint32_t EngineReserved56(HAL_CONTEXT* hal);
// Slot 45: copies one vector of the packed-constant block (type 1: vector 306, 2: 307, 3: 190); 0, or 1 for an
// unknown type or a missing context (nothing written).
uint32_t EngineQueryInfo(HAL_CONTEXT* hal, uint32_t* out, uint32_t type);

// Slot 57 (EngineUploadConstants, declared with the rows in context3d.h): its optional stream packet. Stream j's
// address word goes to register 0x1C10 + 4j; a non-zero handle adds an allocation reference (driver id 28 + j)
// at that word. Without a packet the stream words of the current declaration go out from the register image.
struct ENGINE_STREAM_UPLOAD {
    uint32_t count; // streams in the packet, at most HW_VERTEX_STREAMS
    uint32_t values[HW_VERTEX_STREAMS];
    uint32_t handles[HW_VERTEX_STREAMS]; // allocation of stream j; 0: no reference
    uint32_t offsets[HW_VERTEX_STREAMS]; // offset within that allocation
};

// ---- called by EngineInit and the render-state handlers
// Fills the register image and the packed-constant block of the current context with their power-on values.
void EngineLoadRegisterDefaults(HAL_CONTEXT* hal);
// Rebuilds registers 0x2870 to 0x287C from the context's sample mode and marks block 34; 0.
uint32_t BuildPackedConstants(CONTEXT_3D* context);
// Sets the eight driver vertex constant vectors of a context to their initial values.
void SetDriverVertexConstants(HAL_CONTEXT* hal, CONTEXT_3D* context);

// ---- neighbours
// InitVertexVariantList gives a vertex shader its first variant record (the shader modules:
// shader/shader_services.h).

// ---- constants
inline constexpr uint32_t ENGINE_CAPS_HW_CONTEXT_SLOTS = 0x200; // engine limits word 25
inline constexpr uint32_t ENGINE_SLOT_SAVE_MARK_BYTE = 13116;   // byte offset in a slot's save area
inline constexpr uint32_t ENGINE_SLOT_SAVE_MARK =
    RegisterPacketHeader(R_002A00_PS_CONSTANT_X + 20 * 16, 80); // constants 20 to 39
inline constexpr uint32_t ENGINE_SHARED_WORK_BYTES = 0x67000;   // the FVF declaration cache
static_assert(ENGINE_SHARED_WORK_BYTES == FVF_DECL_CACHE_BYTES);
inline constexpr uint32_t ENGINE_PS_TABLE_ENTRIES = 32; // 16 on each side of handle 0
inline constexpr uint32_t ENGINE_PS_ENTRY_BYTES = 148;
inline constexpr uint32_t ENGINE_DECL_TABLE_ENTRIES = 32;
inline constexpr uint32_t ENGINE_VS_PROGRAM_RECORD_BYTES = 56;

// The process-wide shared work area of the 3D contexts, the FVF declaration cache (null while no context
// exists), and its user count.
void* EngineSharedWorkArea();
uint32_t EngineSharedWorkUsers();
// Forgets the shared work area without freeing it (tests that reset the heap).
void ResetEngineProcessState();
