// The 3D-context row: what the hardware context asks of the 3D engine, in one row of functions the device layer
// registers at start (as it registers the per-device parts, device_part_services.h). The hardware context
// creates, enters, selects and releases its 3D contexts through it, the direct-hardware wait writes the
// engine's fence marker through it, and the application patches take the per-application draw hook tables
// from it, so the hardware layer names no function of the engine.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

struct HAL_CONTEXT;
struct CONTEXT_3D;

// An entry of a per-application draw hook table.
inline constexpr int32_t APP_HOOK_TABLE_END = -1;

struct APP_HOOK_ENTRY {
    int32_t ApplicationId; // APP_HOOK_TABLE_END ends the table
    HAL_DRAW_HOOK Hook;
};

// The hook of the first entry whose id equals id; null when none (or for a null table).
HAL_DRAW_HOOK LookupAppHook(const APP_HOOK_ENTRY* table, uint32_t id);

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
};

// Keeps the row (the last one registered counts); false for a null row or one without its four context
// operations. The row stays across the process reset: it describes code, not state.
bool RegisterContext3DRow(const CONTEXT3D_ROW* row);
// The registered row; null before the device layer registered one. Without it no hardware context can be
// made (CreateHalContext fails), the fence marker is left out and no draw hook is chosen.
const CONTEXT3D_ROW* Context3DRow();
