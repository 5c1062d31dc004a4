// The channel-code and operation-slot tables of the native fixed-function pixel generator, its stage-kind test
// and its small resets.
#include "UserModeDX/ffpipe/ffps_tables.h"

#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

// The channel codes by row and column, the row of each D3DTOP and the column of each combination code.
constexpr uint32_t kChannelRows = 19, kChannelColumns = 4, kNoIndex = 0xFF;
constexpr uint32_t kChannelCodes[kChannelRows][kChannelColumns] = {
    {0x3C, 0x3D, 0x34, 0x1C}, {0x3D, 0x3C, 0x34, 0x1C}, {0x3C, 0x3D, 0x34, 0x1C}, {0x3C, 0x3E, 0x38, 0x2C},
    {0x3C, 0x3E, 0x38, 0x2C}, {0x3C, 0x3D, 0x34, 0x1C}, {0x3C, 0x3D, 0x34, 0x1C}, {0x3E, 0x3D, 0x36, 0x1E},
    {0x3C, 0x3E, 0x38, 0x2C}, {0x3C, 0x3E, 0x38, 0x2C}, {0x3C, 0x3E, 0x38, 0x2C}, {0x3E, 0x3C, 0x32, 0x0E},
    {0x3C, 0x3E, 0x38, 0x2C}, {0x3E, 0x3C, 0x32, 0x0E}, {0x3D, 0x3C, 0x31, 0x0D}, {0x3E, 0x3C, 0x32, 0x0E},
    {0x3E, 0x3C, 0x32, 0x0E}, {0x3D, 0x3C, 0x31, 0x0D}, {0x3C, 0x3E, 0x38, 0x2C},
};
// The size covers more than the D3DTOP values with rows, so unused values need an explicit
// kNoIndex: an entry left out of the initialiser would be 0, which is the valid row of SELECTARG1.
constexpr uint32_t kOperations = 32;
constexpr uint8_t kRowOf[kOperations] = {
    kNoIndex, kNoIndex, 0,        1,  2,  3,        kNoIndex, 4,        5,        kNoIndex, 6,
    7,        8,        9,        10, 11, 12,       kNoIndex, 13,       14,       15,       16,
    kNoIndex, kNoIndex, kNoIndex, 17, 18, kNoIndex, kNoIndex, kNoIndex, kNoIndex, kNoIndex,
};
constexpr uint32_t kCodes = 8;
// Codes 2, 3, 4 and 7 take columns 0 to 3 in that order.
constexpr uint8_t kColumnOf[kCodes] = {kNoIndex, kNoIndex, 0, 1, 2, kNoIndex, kNoIndex, 3};

// The operation slots by D3DTOP: none, DISABLE, SELECTARG1, SELECTARG2, MODULATE, MODULATE2X, MODULATE4X, ADD,
// ADDSIGNED, ADDSIGNED2X, SUBTRACT.
constexpr uint32_t kOne = FFPS_SLOT_ONE, kArg1 = FFPS_SLOT_ARG1, kArg2 = FFPS_SLOT_ARG2, kX2 = FFPS_SLOT_TIMES_2,
                   kNeg = FFPS_SLOT_NEGATE, kBias = FFPS_SLOT_BIAS;
// The position in the array is the D3DTOP value, so rows must stay in order. Modifier bits are
// ORed onto an argument code: SUBTRACT reads ARG1 x 1 + (-ARG2), and ADDSIGNED adds ARG2 minus one
// half.
constexpr FFPS_OPERATION_SLOTS kColorSlots[FFPS_SIMPLE_OPERATIONS] = {
    {0, 0, 0},
    {0, 0, 0},
    {kArg1, kOne, 0},
    {kArg2, kOne, 0},
    {kArg1, kArg2, kOne},
    {kArg1, kX2 | kArg2, kOne},
    {0, 0, 0},
    {kArg1, kOne, kArg2},
    {kArg1, kOne, kBias | kArg2},
    {0, 0, 0},
    {kArg1, kOne, kNeg | kArg2},
};
constexpr uint32_t kAlphaOne = FFPS_SLOT_ALPHA_ONE, kAlpha1 = FFPS_SLOT_ALPHA | kArg1,
                   kAlpha2 = FFPS_SLOT_ALPHA | kArg2;
// Same order and same empty rows as the colour table, but the selects fill their third slot with
// the alpha one where the colour rows hold 0.
constexpr FFPS_OPERATION_SLOTS kAlphaSlots[FFPS_SIMPLE_OPERATIONS] = {
    {0, 0, 0},
    {0, 0, 0},
    {kAlpha1, kAlphaOne, kAlphaOne},
    {kAlpha2, kAlphaOne, kAlphaOne},
    {kAlpha1, kAlpha2, kAlphaOne},
    {kAlpha1, kX2 | kAlpha2, kAlphaOne},
    {0, 0, 0},
    {kAlpha1, kAlphaOne, kAlpha2},
    {kAlpha1, kAlphaOne, kBias | kAlpha2},
    {0, 0, 0},
    {kAlpha1, kAlphaOne, kNeg | kAlpha2},
};

constexpr uint32_t kDefaultGroupKind0 = 0, kDefaultGroupFirst = 3, kDefaultGroupLast = 7;

} // namespace

// Maps the operation to a row and the code to a column, then reads the cell. MODULATE (4) with
// code 3 gives row 2, column 1 and so 0x3D.
uint32_t LookupFfPsChannelCode(uint32_t op, uint32_t code) {
    if (op >= kOperations || code >= kCodes)
        return FFPS_NO_CHANNEL_CODE;
    const uint32_t row = kRowOf[op], column = kColumnOf[code];
    // kNoIndex is 0xFF, far outside the table, so both indices must be tested before the read.
    if (row == kNoIndex || column == kNoIndex)
        return FFPS_NO_CHANNEL_CODE;
    return kChannelCodes[row][column];
}

// A non-null result does not mean a usable row: operations 0, 1, 6 and 9 return rows of zeros.
const FFPS_OPERATION_SLOTS* FfPsColorOperationSlots(uint32_t op) {
    return op < FFPS_SIMPLE_OPERATIONS ? &kColorSlots[op] : nullptr;
}

const FFPS_OPERATION_SLOTS* FfPsAlphaOperationSlots(uint32_t op) {
    return op < FFPS_SIMPLE_OPERATIONS ? &kAlphaSlots[op] : nullptr;
}

uint32_t IsFfPsDefaultGroupKind(uint32_t kind) {
    return kind == kDefaultGroupKind0 || (kind >= kDefaultGroupFirst && kind <= kDefaultGroupLast) ? 1 : 0;
}

// The mask covers only what AllocFfPsTemp hands out, from temporary 5 up. Without a current record
// nothing happens.
void ResetFfPsTemps(HAL_CONTEXT* hal) {
    if (FFPS_RECORD* r = CurrentFfPsRecord(hal))
        r->generation.tempInUseMask = 0;
}

// Leaves tempInUseMask as it is; ResetFfPsTemps clears that one.
void ResetFfPsFetchCounters(FFPS_RECORD* record) {
    if (record == nullptr)
        return;
    FFPS_GENERATION& g = record->generation;
    g.fetchCount = 0;
    g.nextDependentFetch = 0;
    g.textureRegisterCount = 0;
    g.carriedCount = 0;
}
