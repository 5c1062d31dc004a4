// The channel-code table of the native fixed-function pixel generator (the channel codes of an operation by the
// 3-bit code of what it combines, for the stage encoders' merged forms), its stage-kind test and its small resets.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct FFPS_RECORD;

// The channel code (three 2-bit fields) of an operation for a 3-bit combination code (2, 3, 4 or 7); all ones
// when the operation has no row (MODULATE4X, ADDSIGNED2X, PREMODULATE, the bump operations, DOTPRODUCT3, values
// outside D3DTOP) or the code no column.
inline constexpr uint32_t FFPS_NO_CHANNEL_CODE = 0xFFFFFFFF;
uint32_t LookupFfPsChannelCode(uint32_t op, uint32_t code);

// 1 for the stage kinds whose stages take the default encoder group (0 and 3 to 7), else 0.
uint32_t IsFfPsDefaultGroupKind(uint32_t kind);

// Every temporary of the current context's fixed-function pixel record free again.
void ResetFfPsTemps(HAL_CONTEXT* hal);
// The fetch count, next dependent-fetch index, texture-register count and carried count back to 0.
void ResetFfPsFetchCounters(FFPS_RECORD* record);
