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

// The operation-slot rows of the simple texture operations (D3DTOP 0 to 10): each operation as a multiply-add
// A x B + C of slot codes, one table for the colour and one for the alpha operation. Rows whose operation is not
// simple (none, DISABLE, MODULATE4X, ADDSIGNED2X) are all zero; a third slot holding a constant adds nothing to
// a product of the arguments.
inline constexpr uint32_t FFPS_SLOT_ZERO = 0x0;
inline constexpr uint32_t FFPS_SLOT_ARG1 = 0x1;
inline constexpr uint32_t FFPS_SLOT_ARG2 = 0x2;
inline constexpr uint32_t FFPS_SLOT_ALPHA_ONE = 0x3; // the constant one of the alpha table
inline constexpr uint32_t FFPS_SLOT_ONE = 0x80;      // the constant one of the colour table
inline constexpr uint32_t FFPS_SLOT_TIMES_2 = 0x100;
inline constexpr uint32_t FFPS_SLOT_NEGATE = 0x200;
inline constexpr uint32_t FFPS_SLOT_BIAS = 0x400;   // minus one half
inline constexpr uint32_t FFPS_SLOT_ALPHA = 0x1000; // carried by every argument code of the alpha table
inline constexpr uint32_t FFPS_SIMPLE_OPERATIONS = 11;
struct FFPS_OPERATION_SLOTS {
    uint32_t a, b, c;
};
// The row of a colour or alpha operation; null for D3DTOP 11 and up.
const FFPS_OPERATION_SLOTS* FfPsColorOperationSlots(uint32_t op);
const FFPS_OPERATION_SLOTS* FfPsAlphaOperationSlots(uint32_t op);

// 1 for the stage kinds whose stages take the default encoder group (0 and 3 to 7), else 0.
uint32_t IsFfPsDefaultGroupKind(uint32_t kind);

// Every temporary of the current context's fixed-function pixel record free again.
void ResetFfPsTemps(HAL_CONTEXT* hal);
// The fetch count, next dependent-fetch index, texture-register count and carried count back to 0.
void ResetFfPsFetchCounters(FFPS_RECORD* record);
