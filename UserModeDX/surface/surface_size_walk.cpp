// The statistics of one created or destroyed resource: every record its first surface and companions
// count in.
#include "UserModeDX/surface/surface_services.h"

namespace {

// These are bit numbers, not masks, and double as record indices: 5, 6 and 9 are the TEXTURE,
// RESAMPLED1 and ZBUFFER records.
inline constexpr uint32_t KIND_TEXTURE_BIT = 5;
inline constexpr uint32_t KIND_RESAMPLED_BIT = 6;
inline constexpr uint32_t KIND_DEPTH_BIT = 9;

using PoolOp = void (*)(SURFACE_SIZE_STATS*, uint32_t, uint32_t, uint32_t);

// Skips a missing companion, so Walk need not test for one. Pool and size are read from the
// surface passed in, so a companion is counted in its own pool.
void Count(PoolOp op, SURFACE_SIZE_STATS* stats, uint32_t index, HAL_SURFACE* surface) {
    if (surface != nullptr) {
        op(stats, index, GetSurfacePool(surface), HalSurfaceSizeBytes(surface));
    }
}

void Walk(PoolOp op, SURFACE_SIZE_STATS* stats, HAL_SURFACE* surface) {
    if (stats == nullptr || surface == nullptr) {
        return;
    }
    const uint32_t kind = HalSurfaceKindFlags(surface);
    HAL_SURFACE* zl1 = (kind & (1u << KIND_DEPTH_BIT)) ? HalSurfaceZL1Companion(surface) : nullptr;
    HAL_SURFACE* sl1 = zl1 != nullptr ? HalSurfaceZL1Companion(zl1) : nullptr;
    HAL_SURFACE* resampled = (kind & (1u << KIND_RESAMPLED_BIT)) ? HalSurfaceResampledCompanion(surface) : nullptr;

    // Bit k of the kind is also the index of the record it counts in. A kind of 0x220 has bits 5
    // and 9 set, so the surface is counted in records 5 and 9, plus the extra records of each
    // branch.
    for (uint32_t k = 0; k < 32; ++k) {
        if ((kind & (1u << k)) == 0) {
            continue;
        }
        Count(op, stats, k, surface);
        if (k == KIND_DEPTH_BIT) {
            Count(op, stats, SURFACE_SIZE_ZL1, zl1);
            Count(op, stats, SURFACE_SIZE_SL1, sl1);
        } else if (k == KIND_RESAMPLED_BIT) {
            Count(op, stats, SURFACE_SIZE_RESAMPLED2, resampled);
        } else if (k == KIND_TEXTURE_BIT) {
            Count(op, stats, (kind & SURFACE_KIND_RENDER_TARGET) ? SURFACE_SIZE_RT_TEXTURE : SURFACE_SIZE_TEXNORT,
                  surface);
            if (kind & SURFACE_KIND_DEPTH_BUFFER) {
                Count(op, stats, SURFACE_SIZE_DEPTHTEX, surface);
            }
        }
    }
    // The total takes the surface once, however many records it entered above. The resampled
    // companion joins the total only when there is no ZL1 companion.
    Count(op, stats, SURFACE_SIZE_TOTALMEM, surface);
    if (zl1 != nullptr) {
        Count(op, stats, SURFACE_SIZE_TOTALMEM, zl1);
        Count(op, stats, SURFACE_SIZE_TOTALMEM, sl1);
    } else {
        Count(op, stats, SURFACE_SIZE_TOTALMEM, resampled);
    }
}

} // namespace

void AddResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first) {
    Walk(AddSurfaceStatisticByPool, stats, first);
}

// Must run while the surface still has its companions and the kind, pool and size it was added
// with, because Walk reads them all again to find what to subtract.
void RemoveResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first) {
    Walk(RemoveSurfaceStatisticByPool, stats, first);
}
