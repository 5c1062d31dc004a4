// Slots 56 and 57: the resampled companion's references and the lock count.
#include <gtest/gtest.h>

#include "UserModeDX/resource/resource_engine.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceRelease;
using orx_test::SurfaceReleases;

class EngineSurfaceSlots : public ::testing::Test {
protected:
    void SetUp() override { SurfaceReleases().clear(); }
    void TearDown() override { SurfaceReleases().clear(); }
    HAL_CONTEXT context{};
};

TEST_F(EngineSurfaceSlots, ReleasesFreeTheCompanionAtTheLastReferenceByItsKind) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t references;
        std::vector<std::string> released; // at the call that leaves 0
    } cases[] = {
        {"colour",
         SURFACE_KIND_RESAMPLED | SURFACE_KIND_RENDER_TARGET,
         3,
         {"ReleaseSubResources", "ReleaseSurfaceAllocations"}},
        {"back buffer",
         SURFACE_KIND_RESAMPLED | SURFACE_KIND_BACK_BUFFER,
         1,
         {"ReleaseSubResources", "ReleaseSurfaceAllocations"}},
        {"depth", SURFACE_KIND_RESAMPLED | SURFACE_KIND_DEPTH_BUFFER, 2, {"ReleaseSurfaceChain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceReleases().clear();
        HAL_SURFACE companion{};
        companion.ResampledRefCount = c.references;
        std::vector<HAL_SURFACE> holders(c.references);
        for (HAL_SURFACE& h : holders) {
            h.KindFlags = c.kind;
            h.ResampledCompanion = &companion;
        }
        for (uint32_t i = 0; i + 1 < c.references; ++i) {
            ResourceEngineReleaseResampled(&context, &holders[i]);
            EXPECT_EQ(companion.ResampledRefCount, c.references - 1 - i);
            EXPECT_TRUE(SurfaceReleases().empty());
        }
        ResourceEngineReleaseResampled(&context, &holders.back());
        EXPECT_EQ(companion.ResampledRefCount, 0u);
        std::vector<SurfaceRelease> expect;
        for (const std::string& op : c.released) {
            expect.push_back({op, &companion});
        }
        EXPECT_EQ(SurfaceReleases(), expect);
        // A further release of a holder that still points at it changes nothing.
        ResourceEngineReleaseResampled(&context, &holders.back());
        EXPECT_EQ(SurfaceReleases(), expect);
        EXPECT_EQ(companion.ResampledRefCount, 0u);
    }
}

TEST_F(EngineSurfaceSlots, ReleaseIgnoresSurfacesWithoutTheFlagOrACompanion) {
    HAL_SURFACE companion{};
    companion.ResampledRefCount = 1;
    HAL_SURFACE unflagged{SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_DEPTH_BUFFER, 0, 0, &companion, 0};
    HAL_SURFACE alone{SURFACE_KIND_RESAMPLED, 0, 0, nullptr, 0};
    ResourceEngineReleaseResampled(&context, &unflagged);
    ResourceEngineReleaseResampled(&context, &alone);
    ResourceEngineReleaseResampled(&context, nullptr);
    EXPECT_EQ(companion.ResampledRefCount, 1u);
    EXPECT_TRUE(SurfaceReleases().empty());
}

TEST_F(EngineSurfaceSlots, NoteLockCountsAndClearsThePendingWord) {
    HAL_SURFACE s{};
    s.LockCount = 6;
    s.PendingLock = 0xABCD;
    EXPECT_EQ(ResourceEngineNoteLock(&context, &s), 0u);
    EXPECT_EQ(s.LockCount, 7u);
    EXPECT_EQ(s.PendingLock, 0u);
    EXPECT_EQ(ResourceEngineNoteLock(&context, &s), 0u);
    EXPECT_EQ(s.LockCount, 8u);
}

} // namespace
