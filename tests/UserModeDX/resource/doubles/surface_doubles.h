// A stand-in surface record with the fields the resource engine reaches through the surface accessors, and
// a log of the surface releases the engine asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/surface/surface_services.h"

struct HAL_SURFACE {
    uint32_t KindFlags;
    uint32_t LockCount;
    uint32_t PendingLock;
    HAL_SURFACE* ResampledCompanion;
    uint32_t ResampledRefCount;
    uint32_t Pool;
    uint32_t SizeBytes;
    HAL_SURFACE* ZL1Companion;
};

struct SURFACE_CREATE_INFO {
    uint32_t Pool;
    uint32_t Width;
    uint32_t Height;
    uint32_t LevelCount;
    uint32_t Format;
    uint32_t KindFlags;
};

namespace orx_test {
struct SurfaceRelease {
    std::string Operation;
    HAL_SURFACE* Surface;
    bool operator==(const SurfaceRelease&) const = default;
};
std::vector<SurfaceRelease>& SurfaceReleases();
} // namespace orx_test
