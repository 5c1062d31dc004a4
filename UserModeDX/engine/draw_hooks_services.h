// The per-application draw hooks: two read-only tables pairing an application id with the hook that watches
// that application's draws (the entry, APP_HOOK_ENTRY, and the lookup the compatibility rules use to choose a
// context's hook are the hardware layer's: hal/context3d_row_services.h).
#pragma once

#include <cstdint>
#include <span>

#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/hal_services.h"

// The table searched first and the one searched when the first has no entry for the id.
const APP_HOOK_ENTRY* FirstDrawHookTable();
const APP_HOOK_ENTRY* SecondDrawHookTable();

// The vertex-shader tokens (248 bytes) whose draws the shader-driven depth-bias hook adjusts. The driver ships
// none, so that hook never matches; this replaces the sequence (an empty span removes it).
void SetShaderBiasTokens(std::span<const uint32_t> tokens);
