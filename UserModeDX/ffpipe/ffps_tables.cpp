// The channel-code table of the native fixed-function pixel generator, its stage-kind test and its small resets.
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
constexpr uint32_t kOperations = 32;
constexpr uint8_t kRowOf[kOperations] = {
    kNoIndex, kNoIndex, 0,        1,  2,  3,        kNoIndex, 4,        5,        kNoIndex, 6,
    7,        8,        9,        10, 11, 12,       kNoIndex, 13,       14,       15,       16,
    kNoIndex, kNoIndex, kNoIndex, 17, 18, kNoIndex, kNoIndex, kNoIndex, kNoIndex, kNoIndex,
};
constexpr uint32_t kCodes = 8;
constexpr uint8_t kColumnOf[kCodes] = {kNoIndex, kNoIndex, 0, 1, 2, kNoIndex, kNoIndex, 3};

constexpr uint32_t kDefaultGroupKind0 = 0, kDefaultGroupFirst = 3, kDefaultGroupLast = 7;

} // namespace

uint32_t LookupFfPsChannelCode(uint32_t op, uint32_t code) {
    if (op >= kOperations || code >= kCodes)
        return FFPS_NO_CHANNEL_CODE;
    const uint32_t row = kRowOf[op], column = kColumnOf[code];
    if (row == kNoIndex || column == kNoIndex)
        return FFPS_NO_CHANNEL_CODE;
    return kChannelCodes[row][column];
}

uint32_t IsFfPsDefaultGroupKind(uint32_t kind) {
    return kind == kDefaultGroupKind0 || (kind >= kDefaultGroupFirst && kind <= kDefaultGroupLast) ? 1 : 0;
}

void ResetFfPsTemps(HAL_CONTEXT* hal) {
    if (FFPS_RECORD* r = CurrentFfPsRecord(hal))
        r->generation.tempInUseMask = 0;
}

void ResetFfPsFetchCounters(FFPS_RECORD* record) {
    if (record == nullptr)
        return;
    FFPS_GENERATION& g = record->generation;
    g.fetchCount = 0;
    g.nextDependentFetch = 0;
    g.textureRegisterCount = 0;
    g.carriedCount = 0;
}
