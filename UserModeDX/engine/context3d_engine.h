// The operations of the 3D engine contexts (the record, CONTEXT_3D, is the state layer's: state/context3d.h;
// the process-wide current context, the GPU mask, the forwarders to a context's row and the hardware context's
// view of a context are state/context3d_access.h): creation, the dirty-group handlers, validation and the
// chip-family rows.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// ---- creation, list and release: the HAL_CONTEXT first; 0 success, 3 out of memory or failed engine
// operation, 4 not found / already linked.
uint32_t CreateContext3D(HAL_CONTEXT* hal, CONTEXT_3D** out);
uint32_t InsertContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context);
uint32_t SelectContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context);
uint32_t RemoveContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context);
uint32_t ReleaseContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context);

// Puts the process-wide state (state/context3d_access.h) back to its start (tests); frees a vertex scratch
// buffer left behind and forgets the draw reuse.
void ResetContext3DProcessState();

// ---- dirty groups
// Copies the class of every id from the handler table in use, numbers the dirty slots per class and sets
// dirtyGroupCount.
void BuildDirtyGroupSlots(CONTEXT_3D* context);
// Runs the handler of every listed id of every group in use once and empties the groups.
void RunDirtyStateHandlers(CONTEXT_3D* context);

// ---- validation: 0, or 4 when a step set validateError
uint32_t ValidateDrawState(HAL_CONTEXT* hal);
uint32_t ValidateContext3D(HAL_CONTEXT* hal);
uint32_t ValidateContext3DQuick(HAL_CONTEXT* hal);

// ---- small services
// Marks RSID_RENDER_TARGETS dirty when the surface is render target 0 of the current context.
void InvalidateBoundSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// Plans how the GPUs of a multi-GPU adapter share drawing into the target (before it is bound): stores the
// target in plannedTarget of the current context; with several GPUs in mode 1 (alternate frames) or 2 (split
// frame) also chooses gpuMask and writes the target's split word, copy word and fence values.
void PlanMultiGpuRendering(HAL_CONTEXT* hal, HAL_SURFACE* target);
// A texture surface's partner (the top of its face's chain) when it has one, else the surface itself.
HAL_SURFACE* GetPartnerSurface(HAL_SURFACE* surface);

// ---- rows
// The static row of a chip family (0 or 1; others take row 0).
const CONTEXT_3D_OPS* Context3DFamilyRow(uint32_t family);
// Tests: the rows new contexts copy from (CONTEXT3D_FAMILY_ROWS rows), null for the static ones.
void OverrideContext3DFamilyRows(const CONTEXT_3D_OPS* rows);
// The two run-time choices, made on a context's own row by the engine initialisation: slot 57 =
// EngineUploadConstants; slots 8, 12, 16, 21, 22 and 36 = software variants when softwarePath, else hardware.
void InstallUploadConstantsSlot(CONTEXT_3D_OPS* row);
void SelectVertexPathSlots(CONTEXT_3D_OPS* row, uint32_t softwarePath);

// ---- engine operations the rows name: the 3D engine's initialisation and emission modules declare theirs
// (engine.h, engine_emit.h, included at the end of this header).
// Slot 57: writes the dirty vertex constants, the pending driver constant groups and the stream addresses
// (streams: an ENGINE_STREAM_UPLOAD, or null for the current declaration's) in one reservation. 0; 1 for a
// stream packet longer than the stream registers; 4 when no command space came back (nothing is cleared);
// 5 without a current context with its register state.
uint32_t EngineUploadConstants(HAL_CONTEXT* hal, void* streams);

// ---- render-state services the rows name
uint32_t ValidateDeviceStages(HAL_CONTEXT* hal, uint32_t* record);
uint32_t ValidateVertexProgram(HAL_CONTEXT* hal);
uint32_t ValidateVertexProgramSwTnl(HAL_CONTEXT* hal);
uint32_t ValidatePixelProgram(HAL_CONTEXT* hal);
uint32_t UpdateStreamInputMask(HAL_CONTEXT* hal);
uint32_t ValidateVertexFetch(HAL_CONTEXT* hal);
uint32_t ValidateVertexFetchSwTnl(HAL_CONTEXT* hal);
// Programs the fetch registers from a declaration record, fitted to the bound strides; nothing for null.
void ProgramVertexFetch(HAL_CONTEXT* hal, VS_DECL_RECORD* record);

// ---- shader-compiler services the rows name: shader/ps_compiler.h (the vertex compiler's own are in
// shader/vs_compiler.h)

// ---- neighbours the creation, release and validation call (surface services: HalResolveCompanion,
// RemoveSurfaceListener in surface/surface_services.h; the software vertex path's SwvpRingDestroy in
// swvp/swvp_services.h)
// Sets the 0x2888 field word (bits 6 to 13) of the current pixel-shader variant, so that the pixel-program
// validation takes the register's bits as they are (the draw-time pixel program validation).
void SetPixelVariantFieldWord(CONTEXT_3D* context, uint32_t word);

// The engine operations the rows name build on the records above; the rest of the hardware layer's services
// come with them.
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/engine/engine_emit.h"
