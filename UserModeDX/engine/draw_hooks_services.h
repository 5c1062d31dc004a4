// The per-application draw hooks: two read-only tables pairing an application id with the hook that watches
// that application's draws, and the lookup the compatibility rules use to choose a context's hook.
#pragma once

#include <cstdint>
#include <span>

#include "UserModeDX/hal/hal_services.h"

inline constexpr int32_t APP_HOOK_TABLE_END = -1;

struct APP_HOOK_ENTRY {
    int32_t ApplicationId; // APP_HOOK_TABLE_END ends the table
    HAL_DRAW_HOOK Hook;
};

// The table searched first and the one searched when the first has no entry for the id.
const APP_HOOK_ENTRY* FirstDrawHookTable();
const APP_HOOK_ENTRY* SecondDrawHookTable();
// The hook of the first entry whose id equals id; null when none (or for a null table).
HAL_DRAW_HOOK LookupAppHook(const APP_HOOK_ENTRY* table, uint32_t id);

// The vertex-shader tokens (248 bytes) whose draws the shader-driven depth-bias hook adjusts. The driver ships
// none, so that hook never matches; this replaces the sequence (an empty span removes it).
void SetShaderBiasTokens(std::span<const uint32_t> tokens);
