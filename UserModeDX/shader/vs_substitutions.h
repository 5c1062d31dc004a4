// Per-application replacements of vertex-shader token streams, applied to a working copy before a
// hardware compile. The entry's own copy and the CPU path keep the stream as the application gave it.
#pragma once

#include <cstdint>
#include <span>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

inline constexpr uint32_t APP_VS_SUBSTITUTE_STREAM = 413;
inline constexpr uint32_t APP_VS_CONSTANT_EDIT = 414;
inline constexpr uint32_t VS_SUBSTITUTE_STREAM_BYTES = 2872;
inline constexpr uint32_t VS_EDIT_OLD_VALUE = 0x443F40A4; // 765.01
inline constexpr uint32_t VS_EDIT_NEW_VALUE = 0x443F60A4; // 765.51

// The stream application 413 is recognised by, and the vs_2_0 stream compiled in its place.
std::span<const uint32_t> VsSubstituteOriginal();
std::span<const uint32_t> VsSubstituteReplacement();

// Points *tokens and *bytes at the stream to compile. When an edit applies, *working receives a copy owned
// by the caller (tag DTz1) that holds it. 0, or 3 when that copy cannot be allocated.
uint32_t ApplyVertexShaderSubstitutions(HAL_CONTEXT* context, const uint32_t** tokens, uint32_t* bytes,
                                        uint32_t** working);
