// The 3D-context row: what the hardware context asks of the 3D engine, in one row of functions the device layer
// registers at start (as it registers the per-device parts, device_part_services.h). The hardware context
// creates, enters, selects and releases its 3D contexts through it, the direct-hardware wait writes the
// engine's fence marker through it, and the application patches take the per-application draw hook tables
// from it, so the hardware layer names no function of the engine. The row also carries the hardware
// context's view of a 3D context's record (its neighbours, marker slot, multi-GPU word and GPU mask, and the
// register words the direct-hardware start writes), so the hardware layer reads no field of that record.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

struct HAL_CONTEXT;
struct CONTEXT_3D;

// A rectangle of a 3D context (its scissor, a render operation's rectangle): right and bottom exclusive. The
// render operations surface management records hold one.
struct CONTEXT3D_RECT {
    int32_t left, top, right, bottom;
};

// An entry of a per-application draw hook table.
inline constexpr int32_t APP_HOOK_TABLE_END = -1;

struct APP_HOOK_ENTRY {
    int32_t ApplicationId; // APP_HOOK_TABLE_END ends the table
    HAL_DRAW_HOOK Hook;
};

// The hook of the first entry whose id equals id; null when none (or for a null table).
HAL_DRAW_HOOK LookupAppHook(const APP_HOOK_ENTRY* table, uint32_t id);

// The neighbour of a 3D context in its owner's list, as CONTEXT3D_ROW::Link takes it.
inline constexpr uint32_t CONTEXT3D_LINK_BACKWARD = 0;
inline constexpr uint32_t CONTEXT3D_LINK_FORWARD = 1;
// Slot 55 of a 3D context's operations: writes the engine's marker packet at the address and returns its
// length in dwords.
using CONTEXT3D_MARKER_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t* at);

struct CONTEXT3D_ROW {
    // 0 with a new 3D context in *out; another value (nothing made) on failure.
    uint32_t (*Create)(HAL_CONTEXT* hal, CONTEXT_3D** out);
    uint32_t (*Insert)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    uint32_t (*Select)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    uint32_t (*Release)(HAL_CONTEXT* hal, CONTEXT_3D* context);
    // Writes the engine's fence marker at out; the dwords written.
    uint32_t (*EmitFenceMarker)(HAL_CONTEXT* hal, uint32_t* out);
    // The per-application draw hook tables: the one searched first and the one searched after it.
    const APP_HOOK_ENTRY* (*FirstDrawHookTable)();
    const APP_HOOK_ENTRY* (*SecondDrawHookTable)();
    // The view of a 3D context's record; each answers null or 0 for a null context.
    // The neighbour in the owner's list (CONTEXT3D_LINK_BACKWARD / FORWARD).
    CONTEXT_3D* (*Link)(const CONTEXT_3D* context, uint32_t direction);
    // Slot 55 of the context's operations; null when the slot is empty.
    CONTEXT3D_MARKER_OP (*MarkerOp)(const CONTEXT_3D* context);
    uint32_t (*MultiGpuWord)(const CONTEXT_3D* context);
    uint32_t (*GpuMask)(const CONTEXT_3D* context);
    // Stores the mask of the GPUs the following packets go to in the current 3D context (on an adapter with
    // more than one GPU); 0.
    uint32_t (*SetGpuMask)(HAL_CONTEXT* hal, uint32_t mask);
    // The register image's words from register 0x2050 on (those of 0x2050 to 0x2060 follow it); null when the
    // context has no image.
    const uint32_t* (*EngineInitWords)(const CONTEXT_3D* context);
};

// Keeps the row (the last one registered counts); false for a null row or one without its four context
// operations or any entry of the view of a context's record. The row stays across the process reset: it
// describes code, not state.
bool RegisterContext3DRow(const CONTEXT3D_ROW* row);
// The registered row; null before the device layer registered one. Without it no hardware context can be
// made (CreateHalContext fails), the fence marker is left out and no draw hook is chosen.
const CONTEXT3D_ROW* Context3DRow();

// The hardware layer's reads of a 3D context through the registered row. Before a row is registered (when no
// hardware context can exist) they answer as for a null context, and HalSetGpuMask stores nothing.
CONTEXT_3D* HalContext3DLink(const CONTEXT_3D* context, uint32_t direction);
CONTEXT3D_MARKER_OP HalContext3DMarkerOp(const CONTEXT_3D* context);
uint32_t HalContext3DMultiGpuWord(const CONTEXT_3D* context);
uint32_t HalContext3DGpuMask(const CONTEXT_3D* context);
uint32_t HalSetGpuMask(HAL_CONTEXT* hal, uint32_t mask);
const uint32_t* HalContext3DEngineInitWords(const CONTEXT_3D* context);
