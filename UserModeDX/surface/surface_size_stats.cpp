// Surface-size statistics: per record index, the current use and its peaks, in all pools and by pool.
#include <algorithm>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Pool bits tested by the two ByPool functions. A pool with neither bit is left out of the
// statistics altogether, even of the all-pools column.
inline constexpr uint32_t POOL_LOCAL = 0x2;
inline constexpr uint32_t POOL_NONLOCAL = 0x4;

struct NamedIndex {
    uint32_t Index;
    const char16_t* Name;
};

// The written records, in index order.
constexpr NamedIndex kNames[] = {
    {3, u"SurfaceSize\\PRIMARY"},     {5, u"SurfaceSize\\TEXTURE"},
    {6, u"SurfaceSize\\RESAMPLED1"},  {7, u"SurfaceSize\\RT"},
    {8, u"SurfaceSize\\BACKBUF"},     {9, u"SurfaceSize\\ZBUFFER"},
    {11, u"SurfaceSize\\VERTEX"},     {19, u"SurfaceSize\\VOLUME"},
    {20, u"SurfaceSize\\CUBEMAP"},    {23, u"SurfaceSize\\AUTOGENMIPMAP"},
    {32, u"SurfaceSize\\RESAMPLED2"}, {33, u"SurfaceSize\\RT&TEXTURE"},
    {34, u"SurfaceSize\\ZL1BUFFER"},  {35, u"SurfaceSize\\SL1BUFFER"},
    {36, u"SurfaceSize\\TEXNORT"},    {37, u"SurfaceSize\\DEPTHTEX"},
    {38, u"SurfaceSize\\TOTALMEM"},
};

// The bytes and count words of a column of a record.
uint32_t* ColumnWords(SURFACE_SIZE_RECORD& record, uint32_t column) {
    // The result is used as a pair, bytes at [0] and count at [1], so each count field must
    // directly follow its bytes field in the record. The default case relies on callers having
    // checked the column with Valid.
    switch (column) {
        case SURFACE_SIZE_COLUMN_ALL:
            return &record.Bytes;
        case SURFACE_SIZE_COLUMN_LOCAL:
            return &record.LocalBytes;
        default:
            return &record.NonLocalBytes;
    }
}

bool Valid(const SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t column) {
    return stats != nullptr && index < SURFACE_SIZE_INDICES && column <= SURFACE_SIZE_COLUMN_NONLOCAL;
}

} // namespace

// Returns null for an index outside the table, such as 4 or 10, so a caller must expect gaps when
// it runs through the indices.
const char16_t* SurfaceSizeValueName(uint32_t index) {
    for (const NamedIndex& n : kNames) {
        if (n.Index == index) {
            return n.Name;
        }
    }
    return nullptr;
}

void AddSurfaceStatistic(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t column, uint32_t bytes) {
    if (!Valid(stats, index, column)) {
        return;
    }
    uint32_t* current = ColumnWords(stats->Current[index], column);
    uint32_t* peak = ColumnWords(stats->Peak[index], column);
    current[0] += bytes;
    current[1] += 1;
    // Bytes and count are independent maxima.
    peak[0] = std::max(peak[0], current[0]);
    // One 1000-byte surface added and removed, then three of 10 bytes, leaves a peak of 1000 bytes
    // and a peak count of 3, though the two never occurred together.
    peak[1] = std::max(peak[1], current[1]);
}

void RemoveSurfaceStatistic(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t column, uint32_t bytes) {
    if (!Valid(stats, index, column)) {
        return;
    }
    uint32_t* current = ColumnWords(stats->Current[index], column);
    // Clamps at zero: taking 50 from 30 gives 0. A wrapped value would be near 4 GiB, and the next
    // add would record it as the peak. The peaks themselves are never lowered here.
    current[0] = current[0] > bytes ? current[0] - bytes : 0;
    if (current[1] != 0) {
        current[1] -= 1;
    }
}

void AddSurfaceStatisticByPool(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t pool, uint32_t bytes) {
    if ((pool & (POOL_LOCAL | POOL_NONLOCAL)) == 0) {
        return;
    }
    AddSurfaceStatistic(stats, index, SURFACE_SIZE_COLUMN_ALL, bytes);
    // Local wins when both bits are set: pool 0x6 counts in the all-pools and local columns, not
    // in the nonlocal one.
    AddSurfaceStatistic(stats, index, (pool & POOL_LOCAL) ? SURFACE_SIZE_COLUMN_LOCAL : SURFACE_SIZE_COLUMN_NONLOCAL,
                        bytes);
}

// Pass the index, pool and size used for the add; otherwise the columns do not return to their
// earlier values.
void RemoveSurfaceStatisticByPool(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t pool, uint32_t bytes) {
    if ((pool & (POOL_LOCAL | POOL_NONLOCAL)) == 0) {
        return;
    }
    RemoveSurfaceStatistic(stats, index, SURFACE_SIZE_COLUMN_ALL, bytes);
    RemoveSurfaceStatistic(stats, index, (pool & POOL_LOCAL) ? SURFACE_SIZE_COLUMN_LOCAL : SURFACE_SIZE_COLUMN_NONLOCAL,
                           bytes);
}

// Null means statistics are off or not available. The add and remove functions accept that null
// and do nothing, so callers can pass the result straight on.
SURFACE_SIZE_STATS* AdapterSurfaceSizeStats(const HAL_CONTEXT* context) {
    if (context == nullptr || context->Settings == nullptr || context->Settings[DS_VKTDW_DbgMemorySize] == 0 ||
        context->AdapterShared == nullptr) {
        return nullptr;
    }
    const ADAPTER_WIDE_BLOCK* wide = static_cast<const ADAPTER_SHARED_RECORD*>(context->AdapterShared)->AdapterWide;
    return wide != nullptr ? wide->SurfaceSizeStats : nullptr;
}
