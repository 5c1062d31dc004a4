// Stand-ins for the surface-management accessors and releases that are not built yet, on the surface record
// itself: words the record has no field for yet (the pending-lock word, a resampled companion's reference
// count) live in side tables. Also the creation request in a short form for tables, and a log of the surface
// releases the engine asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/surface/surface_services.h"
#include "shared/allocation_data.h"

namespace orx_test {
// The creation-request fields the engine reads.
struct CreateRequest {
    uint32_t Pool;
    uint32_t Width;
    uint32_t Height;
    uint32_t LevelCount;
    uint32_t Format;
    uint32_t KindFlags;
};
inline SURFACE_CREATE_INFO MakeCreateInfo(const CreateRequest& r) {
    SURFACE_CREATE_INFO info{};
    info.Pool = r.Pool;
    info.Width = r.Width;
    info.Height = r.Height;
    info.MipLevels = r.LevelCount;
    info.Format = r.Format;
    info.KindFlags = r.KindFlags;
    return info;
}

inline HAL_SURFACE MakeSurface(uint32_t kind, uint32_t pool, uint32_t bytes, HAL_SURFACE* hiz = nullptr) {
    HAL_SURFACE s{};
    s.KindFlags = kind;
    s.Pool = pool;
    s.Size = bytes;
    s.HizCompanion = hiz;
    return s;
}

uint32_t& PendingLock(const HAL_SURFACE* surface);
uint32_t& RefCount(const HAL_SURFACE* companion);

struct SurfaceRelease {
    std::string Operation;
    HAL_SURFACE* Surface;
    bool operator==(const SurfaceRelease&) const = default;
};
std::vector<SurfaceRelease>& SurfaceReleases();
// Clears the release log and the side tables.
void ResetSurfaceDoubles();
} // namespace orx_test
