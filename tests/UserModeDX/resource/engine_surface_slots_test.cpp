// Slots 56 and 57: the resampled companion's references and the lock count.
#include <gtest/gtest.h>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceRelease;
using orx_test::SurfaceReleases;

// Each test starts from an empty release log, because the doubles keep their records outside the
// fixture and a leftover entry would break the exact comparisons below. The same reset runs after
// each test, so nothing recorded here reaches a later suite.
class EngineSurfaceSlots : public ::testing::Test {
protected:
    void SetUp() override { orx_test::ResetSurfaceDoubles(); }
    void TearDown() override { orx_test::ResetSurfaceDoubles(); }
    // GoogleTest builds a new fixture object for each test, so the context starts zeroed: no
    // resource engine, no application id and no patch masks unless the test sets them.
    HAL_CONTEXT context{};
};

// The count lives in the companion, not in the surfaces that point at it. Releases before the last
// one must lower it and do nothing else; the last one frees the companion along a path chosen by
// the holder's kind flags.
TEST_F(EngineSurfaceSlots, ReleasesFreeTheCompanionAtTheLastReferenceByItsKind) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t references;
        // The order matters, since the whole log is compared: render targets and back buffers give
        // up sub-resources before allocations, while a depth buffer goes through the single chain
        // release.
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
        orx_test::RefCount(&companion) = c.references;
        // One holder stands for each reference. With 3 references the loop releases holders 0 and
        // 1, leaving counts of 2 and 1, and the last holder then takes the count to 0.
        std::vector<HAL_SURFACE> holders(c.references);
        for (HAL_SURFACE& h : holders) {
            h.KindFlags = c.kind;
            h.Resampled = &companion;
        }
        // Writing the bound as i + 1 keeps the last holder out of the loop; with 1 reference the
        // body does not run at all.
        for (uint32_t i = 0; i + 1 < c.references; ++i) {
            ResourceEngineReleaseResampled(&context, &holders[i]);
            EXPECT_EQ(orx_test::RefCount(&companion), c.references - 1 - i);
            EXPECT_TRUE(SurfaceReleases().empty());
        }
        ResourceEngineReleaseResampled(&context, &holders.back());
        EXPECT_EQ(orx_test::RefCount(&companion), 0u);
        std::vector<SurfaceRelease> expect;
        for (const std::string& op : c.released) {
            // The logged surface must be the companion; an entry naming the holder would mean the
            // wrong surface was freed.
            expect.push_back({op, &companion});
        }
        EXPECT_EQ(SurfaceReleases(), expect);
        // A further release of a holder that still points at it changes nothing.
        ResourceEngineReleaseResampled(&context, &holders.back());
        EXPECT_EQ(SurfaceReleases(), expect);
        // The count has to stay at 0 rather than step below it, or a later release could no longer
        // recognise the last reference.
        EXPECT_EQ(orx_test::RefCount(&companion), 0u);
    }
}

TEST_F(EngineSurfaceSlots, ReleaseIgnoresSurfacesWithoutTheFlagOrACompanion) {
    HAL_SURFACE companion{};
    // With a single reference, one release that wrongly got through would show twice: as a count
    // of 0 and as an entry in the log.
    orx_test::RefCount(&companion) = 1;
    HAL_SURFACE unflagged{};
    // This surface has a companion and both a colour and a depth kind, so the missing resampled
    // flag is the one thing that can stop the release.
    unflagged.KindFlags = SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_DEPTH_BUFFER;
    unflagged.Resampled = &companion;
    HAL_SURFACE alone{};
    // The opposite case: the flag is set but the companion pointer is null, so the flag alone must
    // not lead to a dereference.
    alone.KindFlags = SURFACE_KIND_RESAMPLED;
    ResourceEngineReleaseResampled(&context, &unflagged);
    ResourceEngineReleaseResampled(&context, &alone);
    ResourceEngineReleaseResampled(&context, nullptr);
    EXPECT_EQ(orx_test::RefCount(&companion), 1u);
    EXPECT_TRUE(SurfaceReleases().empty());
}

TEST_F(EngineSurfaceSlots, NoteLockCountsAndClearsThePendingWord) {
    HAL_SURFACE s{};
    // Starting at 6 tells an increment from a plain store of 1.
    s.LockCount = 6;
    orx_test::PendingLock(&s) = 0xABCD;
    EXPECT_EQ(ResourceEngineNoteLock(&context, &s), 0u);
    EXPECT_EQ(s.LockCount, 7u);
    EXPECT_EQ(orx_test::PendingLock(&s), 0u);
    // The pending word is already 0 here, yet the count still rises from 7 to 8, so counting does
    // not depend on a lock being pending.
    EXPECT_EQ(ResourceEngineNoteLock(&context, &s), 0u);
    EXPECT_EQ(s.LockCount, 8u);
}

// Slot 34 of the test row: 128 x 64 tiles for A8R8G8B8, 64 x 64 for the rest; records the format asked.
uint32_t g_askedFormat = 0;
uint32_t TileSize(HAL_CONTEXT*, uint32_t format, uint32_t* width, uint32_t* height) {
    // The engine row holds a plain function pointer, which cannot carry state, so the format seen
    // is passed out through a global.
    g_askedFormat = format;
    *width = format == SURFACE_FORMAT_A8R8G8B8 ? 128 : 64;
    *height = 64;
    return 0;
}

// The accepted cases have both sides at half the tile: 64 x 32 against 128 x 64, or 32 x 32
// against 64 x 64. The refused ones each spoil one condition of the first case, which shows that
// the conditions must hold together.
TEST_F(EngineSurfaceSlots, PreCreateDropsTheTextureFlagOfHalfTileRenderTargetTextures) {
    constexpr uint32_t kRtTex = SURFACE_KIND_TEXTURE | SURFACE_KIND_RENDER_TARGET;
    struct Case {
        const char* name;
        // Either of the mask bits 0x80 and 0x100 is enough, as the first two cases show; the mask
        // 0x7F | 0x200 sets neighbouring bits on both sides and must not count.
        uint32_t app, mask;
        orx_test::CreateRequest in;
        uint32_t answer;
        // The pool normally comes back as requested. The swap candidate is the exception: it moves
        // from pool 1 to pool 2 and loses its candidate flag along with the texture flag.
        uint32_t kindOut, poolOut;
    } cases[] = {
        {"64 x 32 half tile",
         57,
         0x80,
         {1, 64, 32, 1, SURFACE_FORMAT_A8R8G8B8, kRtTex | 0x1},
         1,
         SURFACE_KIND_RENDER_TARGET | 0x1,
         1},
        {"swap candidate",
         58,
         0x100,
         {1, 64, 32, 0, SURFACE_FORMAT_A8R8G8B8, kRtTex | SURFACE_KIND_SWAP_CANDIDATE},
         1,
         SURFACE_KIND_RENDER_TARGET,
         2},
        {"app 145, other tile",
         145,
         0x180,
         {4, 32, 32, 1, SURFACE_FORMAT_R5G6B5, kRtTex},
         1,
         SURFACE_KIND_RENDER_TARGET,
         4},
        {"64 x 64 full tile", 57, 0x80, {1, 64, 64, 1, SURFACE_FORMAT_A8R8G8B8, kRtTex}, 0, kRtTex, 1},
        {"application 56", 56, 0x180, {1, 64, 32, 1, SURFACE_FORMAT_A8R8G8B8, kRtTex}, 0, kRtTex, 1},
        {"mask without 0x180", 57, 0x7F | 0x200, {1, 64, 32, 1, SURFACE_FORMAT_A8R8G8B8, kRtTex}, 0, kRtTex, 1},
        {"two levels", 57, 0x80, {1, 64, 32, 2, SURFACE_FORMAT_A8R8G8B8, kRtTex}, 0, kRtTex, 1},
        {"no render target",
         57,
         0x80,
         {1, 64, 32, 1, SURFACE_FORMAT_A8R8G8B8, SURFACE_KIND_TEXTURE},
         0,
         SURFACE_KIND_TEXTURE,
         1},
        {"no texture",
         57,
         0x80,
         {1, 64, 32, 1, SURFACE_FORMAT_A8R8G8B8, SURFACE_KIND_RENDER_TARGET},
         0,
         SURFACE_KIND_RENDER_TARGET,
         1},
    };
    RESOURCE_ENGINE_OPS row{};
    row.pfnGetTileSize = TileSize;
    RESOURCE_ENGINE engine{};
    engine.Ops = &row;
    // The tile size is reached through context, engine and row, and the end of the test breaks
    // this chain at two of its links.
    context.ResourceEngine = &engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is shared by the cases, so both the application and the mask are written
        // anew for each one.
        context.ApplicationId = c.app;
        context.GamePatch[GAME_PATCH_2_HIGH] = c.mask;
        SURFACE_CREATE_INFO info = orx_test::MakeCreateInfo(c.in);
        EXPECT_EQ(ResourceEnginePreCreateResource(&context, &info), c.answer);
        EXPECT_EQ(info.KindFlags, c.kindOut);
        EXPECT_EQ(info.Pool, c.poolOut);
        EXPECT_EQ(info.Width, c.in.Width);
        EXPECT_EQ(info.Height, c.in.Height);
    }
    // The tile size is asked for the request's own format.
    context.ApplicationId = 57;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    // 32 x 32 is half of the 64 x 64 tile but only a quarter of the 128 wide one, so asking for
    // the wrong format would also change the answer.
    SURFACE_CREATE_INFO info = orx_test::MakeCreateInfo({1, 32, 32, 1, SURFACE_FORMAT_R5G6B5, kRtTex});
    // Cleared first, so that a format recorded by an earlier case cannot satisfy the check.
    g_askedFormat = 0;
    EXPECT_EQ(ResourceEnginePreCreateResource(&context, &info), 1u);
    EXPECT_EQ(g_askedFormat, SURFACE_FORMAT_R5G6B5);

    // Without an engine row to ask, nothing changes.
    row.pfnGetTileSize = nullptr;
    // The request is rebuilt because the call above took its texture flag away; reusing it would
    // give 0 for that reason instead of for the missing function.
    info = orx_test::MakeCreateInfo({1, 32, 32, 1, SURFACE_FORMAT_R5G6B5, kRtTex});
    EXPECT_EQ(ResourceEnginePreCreateResource(&context, &info), 0u);
    EXPECT_EQ(info.KindFlags, kRtTex);
    // The request still carries both flags after the previous call, so the null engine alone
    // accounts for this 0.
    context.ResourceEngine = nullptr;
    EXPECT_EQ(ResourceEnginePreCreateResource(&context, &info), 0u);
}

} // namespace
