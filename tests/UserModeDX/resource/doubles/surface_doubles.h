// A stand-in surface record with the fields the resource engine reaches through the surface accessors, the
// creation request in a short form, and a log of the surface releases the engine asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/surface/surface_services.h"
#include "shared/allocation_data.h"

struct HAL_SURFACE {
    uint32_t KindFlags;
    uint32_t LockCount;
    uint32_t PendingLock;
    HAL_SURFACE* ResampledCompanion;
    uint32_t ResampledRefCount;
    uint32_t Pool;
    uint32_t SizeBytes;
    HAL_SURFACE* ZL1Companion;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Rotation = 0;      // attribute 23
    void* CpuAddress = nullptr; // while locked
};

namespace orx_test {
// The creation-request fields the engine reads, in a short form for tables.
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

struct SurfaceRelease {
    std::string Operation;
    HAL_SURFACE* Surface;
    bool operator==(const SurfaceRelease&) const = default;
};
std::vector<SurfaceRelease>& SurfaceReleases();
} // namespace orx_test
