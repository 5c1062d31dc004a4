// Render-target snapshots under surface swapping: which surfaces keep one, substitution into local memory (its
// own or the shared backing), the copy back when the backing changes hands, the budget, a failed copy, and the
// restore when the resource is destroyed. The blits are recorded on their way past the real blit front end.
#include <gtest/gtest.h>

#include <vector>

#include "resource_fixture.h"
#include "support/stand_ins.h"

// Makes the real front end callable as orx_real_HalBlt, to which the HalBlt below forwards while
// recording is off.
ORX_REAL_DECLARE(HalBlt);

namespace {

// One recorded blit. The surfaces are kept as bare addresses for comparison only: a substitute may
// already be released when a test looks at the record, so do not read through them.
struct SnapshotBlt {
    HAL_SURFACE* Source;
    HAL_SURFACE* Target;
    uint32_t Kind;
    uint32_t Flags;
};
// Recorder state: On diverts blits from the real front end, Answer is what a diverted blit
// returns, and Calls keeps them in order of arrival.
struct SnapshotBlts {
    bool On = false;
    uint32_t Answer = 0;
    std::vector<SnapshotBlt> Calls;
};
SnapshotBlts& Blts() {
    static SnapshotBlts b;
    return b;
}

} // namespace

// Takes the place of the front end for callers in the test program. While recording is on, no
// pixels move, so these tests can check which copies were asked for but not what they would have
// copied.
uint32_t HalBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!Blts().On)
        return orx_real_HalBlt(hal, request);
    // A request may come without a flags array; it is then recorded with flags 0.
    Blts().Calls.push_back(
        {request->Source, request->Target, request->TransferKind, request->Flags ? request->Flags[BLT_FLAGS_MAIN] : 0});
    return Blts().Answer;
}

namespace {

using orx_test::Doubles;
using orx_test::ResourceTest;

constexpr uint32_t kSwapTargetsNonLocal = 0x4400; // placement word: render targets outside local memory
constexpr uint32_t kSharedBackingOnly = 0x8000;
constexpr uint32_t kBudget = 0x400000;

class SnapshotTest : public ResourceTest {
protected:
    // The base set-up runs first because it writes the minimum snapshot budget, which is replaced
    // here. Recording is switched on before a test creates its first target.
    void SetUp() override {
        ResourceTest::SetUp();
        Blts() = {};
        Blts().On = true;
        Setting(DS_VKTDW_SurfSwapEnable) = 1;
        hal.CompatibilityFlags = kSwapTargetsNonLocal;
        hal.SnapshotBudget = kBudget;
    }
    // Snapshots are freed before the count, because a backing that is still held would show up as
    // a live allocation. A test must therefore destroy its own surfaces. Clearing the recorder
    // also switches recording off, so blits during the base teardown reach the real front end.
    void TearDown() override {
        FreeSurfaceSnapshots(&hal);
        EXPECT_EQ(Live(), 0u);
        Blts() = {};
        ResourceTest::TearDown();
    }
    HAL_SURFACE* Target(uint32_t w = 64, uint32_t h = 64) {
        SURFACE_CREATE_INFO info =
            Request(SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_SWAP_CANDIDATE, SURFACE_FORMAT_A8R8G8B8, w, h);
        EXPECT_EQ(Create(&info), 0u);
        return result;
    }
    // Reads the mark in the surface's own kind flags, independently of the snapshot record, so
    // tests can check that the two agree.
    static bool Substituted(const HAL_SURFACE* s) { return (HalSurfaceKindFlags(s) & 0x8000000) != 0; }
};

TEST_F(SnapshotTest, OnlyTargetsAndDepthBuffersKeepSnapshots) {
    hal.CompatibilityFlags = 0x1400; // textures outside local memory
    SURFACE_CREATE_INFO info =
        Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_SWAP_CANDIDATE, SURFACE_FORMAT_A8R8G8B8, 64, 64);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* texture = result;
    // The texture is still a swap candidate after creation, so the missing snapshot below comes
    // from its kind and not from a lost flag.
    ASSERT_TRUE(HalSurfaceKindFlags(texture) & SURFACE_KIND_SWAP_CANDIDATE);
    EXPECT_EQ(FindSurfaceSnapshot(&hal, texture), nullptr);
    EXPECT_EQ(engine.SnapshotBacking[0].Allocation, nullptr);
    // Restoring a surface that has no snapshot succeeds and does nothing that this test has to
    // undo.
    EXPECT_EQ(RestoreSurfaceSnapshot(&hal, texture), 0u);
    Destroy(texture);

    hal.CompatibilityFlags = kSwapTargetsNonLocal;
    HAL_SURFACE* target = Target();
    SURFACE_SNAPSHOT* snapshot = FindSurfaceSnapshot(&hal, target);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->Owner, &hal);
    EXPECT_EQ(snapshot->Image.Width, 64u);
    ASSERT_NE(engine.SnapshotBacking[0].Allocation, nullptr) << "the colour backing";
    // The backing is sized by the budget, not by the target: 4 MB here, although a 64 x 64 target
    // at 4 bytes per texel needs only 16 KB.
    EXPECT_EQ(engine.SnapshotBacking[0].Allocation->Size, kBudget);
    EXPECT_EQ(engine.SnapshotBacking[0].Allocation->Alignment, orx_test::kAlignTarget);
    EXPECT_EQ(engine.SnapshotBacking[1].Allocation, nullptr);
    // Snapshots remain: the backings stay.
    EXPECT_EQ(FreeSurfaceSnapshots(&hal), 0u);
    EXPECT_NE(engine.SnapshotBacking[0].Allocation, nullptr);
    Destroy(target);
    EXPECT_EQ(engine.SnapshotList, nullptr);
}

TEST_F(SnapshotTest, SubstitutionThenDestructionFreesTheSurfacesOwnMemory) {
    HAL_SURFACE* target = Target();
    const uint32_t ownPool = GetSurfacePool(target);
    // The target has to start outside local memory, otherwise the change of pool checked below
    // would prove nothing.
    ASSERT_EQ(ownPool, SURFACE_POOL_NONLOCAL);
    const uint32_t liveBefore = Live(); // the surface and the backing
    EXPECT_EQ(SubstituteRenderTarget(&hal, target), 0u);
    SURFACE_SNAPSHOT* snapshot = FindSurfaceSnapshot(&hal, target);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_NE(snapshot->Substitute, nullptr);
    EXPECT_TRUE(Substituted(target));
    EXPECT_EQ(GetSurfacePool(target), SURFACE_POOL_LOCAL) << "the object describes its substitute";
    EXPECT_EQ(Live(), liveBefore + 1);
    ASSERT_EQ(Blts().Calls.size(), 1u);
    EXPECT_EQ(Blts().Calls[0].Source, &snapshot->Image);
    EXPECT_EQ(Blts().Calls[0].Target, snapshot->Substitute);
    EXPECT_EQ(Blts().Calls[0].Kind, 7u);
    EXPECT_EQ(Blts().Calls[0].Flags, 0x400u);
    // Set again: already substituted, nothing more.
    EXPECT_EQ(SubstituteRenderTarget(&hal, target), 0u);
    EXPECT_EQ(Blts().Calls.size(), 1u);
    // Destruction puts the earlier image back first: both the substitute's and the surface's own memory go.
    Destroy(target);
    // From two allocations the count rose to three with the substitute; destruction releases the
    // substitute's and the surface's, which leaves one.
    EXPECT_EQ(Live(), liveBefore - 1) << "only the backing is left";
    EXPECT_EQ(engine.SnapshotList, nullptr);
}

TEST_F(SnapshotTest, SharedBackingChangesHandsThroughACopyBack) {
    hal.CompatibilityFlags = kSwapTargetsNonLocal | kSharedBackingOnly;
    HAL_SURFACE* first = Target();
    HAL_SURFACE* second = Target(32, 32);
    // Counted after both targets exist, so a later change could only come from substitution.
    const uint32_t liveBefore = Live();
    ENGINE_SNAPSHOT_BACKING& slot = engine.SnapshotBacking[0];
    EXPECT_EQ(SubstituteRenderTarget(&hal, first), 0u);
    ASSERT_TRUE(Substituted(first));
    EXPECT_EQ(slot.User, first);
    EXPECT_EQ(GetSurfaceUserMemory(first), nullptr);
    EXPECT_EQ(first->CpuAddress, slot.CpuAddress);
    EXPECT_EQ(Live(), liveBefore) << "a substitute without memory of its own";

    SURFACE_SNAPSHOT* firstSnapshot = FindSurfaceSnapshot(&hal, first);
    // Saved now because the handover clears the snapshot's Substitute, and the copy back is
    // identified by this address.
    HAL_SURFACE* firstSubstitute = firstSnapshot->Substitute;
    EXPECT_EQ(SubstituteRenderTarget(&hal, second), 0u);
    EXPECT_FALSE(Substituted(first)) << "copied back into its own memory";
    EXPECT_EQ(firstSnapshot->Substitute, nullptr);
    EXPECT_EQ(GetSurfacePool(first), SURFACE_POOL_NONLOCAL);
    EXPECT_TRUE(Substituted(second));
    EXPECT_EQ(slot.User, second);
    // In order: the copy into the first substitute, the copy back to the first target's image,
    // then the copy into the second substitute. The copy back has to come before the backing is
    // reused, or the first target's contents would be overwritten.
    ASSERT_EQ(Blts().Calls.size(), 3u);
    EXPECT_EQ(Blts().Calls[1].Source, firstSubstitute);
    EXPECT_EQ(Blts().Calls[1].Target, &firstSnapshot->Image);
    EXPECT_EQ(Blts().Calls[1].Kind, 6u);
    EXPECT_EQ(Blts().Calls[2].Kind, 7u);
    Destroy(first);
    Destroy(second);
    EXPECT_EQ(slot.User, nullptr);
}

TEST_F(SnapshotTest, SubstituteOverTheBudgetIsAbandoned) {
    hal.CompatibilityFlags = kSwapTargetsNonLocal | kSharedBackingOnly;
    HAL_SURFACE* large = Target(2048, 1024); // 8 MB against a 4 MB budget
    const uint32_t liveBefore = Live();
    const size_t blocksBefore = Blocks();
    // Giving up is still reported as 0, so the outcome has to be read from the surface, the
    // backing and the recorded blits.
    EXPECT_EQ(SubstituteRenderTarget(&hal, large), 0u);
    EXPECT_FALSE(Substituted(large));
    EXPECT_EQ(GetSurfacePool(large), SURFACE_POOL_NONLOCAL) << "it keeps drawing into its own memory";
    EXPECT_EQ(engine.SnapshotBacking[0].User, nullptr);
    EXPECT_TRUE(Blts().Calls.empty());
    EXPECT_EQ(Live(), liveBefore);
    EXPECT_EQ(Blocks(), blocksBefore);
    Destroy(large);
}

TEST_F(SnapshotTest, FailedCopyLeavesNothingAllocated) {
    // The first pass gives the substitute memory of its own, the second places it in the shared
    // backing, so both ways of undoing a substitution are covered.
    for (uint32_t placement : {kSwapTargetsNonLocal, kSwapTargetsNonLocal | kSharedBackingOnly}) {
        SCOPED_TRACE(placement);
        hal.CompatibilityFlags = placement;
        HAL_SURFACE* target = Target();
        const uint32_t liveBefore = Live();
        const size_t blocksBefore = Blocks();
        // Set only after the target has been created, so that the failure falls on the
        // substitution's copy.
        Blts().Answer = 4;
        EXPECT_EQ(SubstituteRenderTarget(&hal, target), 0u);
        EXPECT_FALSE(Substituted(target));
        EXPECT_EQ(FindSurfaceSnapshot(&hal, target)->Substitute, nullptr);
        EXPECT_EQ(engine.SnapshotBacking[0].User, nullptr) << "the backing is given back";
        EXPECT_EQ(Live(), liveBefore);
        EXPECT_EQ(Blocks(), blocksBefore);
        // Blits succeed again before the target is destroyed, which keeps the failure out of the
        // destruction path and out of the next pass.
        Blts().Answer = 0;
        Destroy(target);
    }
}

TEST_F(SnapshotTest, BackingsAreFreedWithTheLastSnapshot) {
    SURFACE_CREATE_INFO depth =
        Request(SURFACE_KIND_DEPTH_BUFFER | SURFACE_KIND_SWAP_CANDIDATE, SURFACE_FORMAT_D24X8, 64, 64);
    // Request does not read the context, so the placement may still be set here, but it must be in
    // place before Create.
    hal.CompatibilityFlags = 0x2400; // depth buffers outside local memory
    ASSERT_EQ(Create(&depth), 0u);
    HAL_SURFACE* z = result;
    ASSERT_NE(engine.SnapshotBacking[1].Allocation, nullptr) << "the depth backing";
    EXPECT_EQ(engine.SnapshotBacking[1].Allocation->Alignment, orx_test::kAlignDepth);
    Destroy(z);
    // The same call kept the backing in the first test, where a target still had its snapshot.
    // Here the list is empty after Destroy, so the backing goes too and both counts reach zero.
    EXPECT_EQ(FreeSurfaceSnapshots(&hal), 0u);
    EXPECT_EQ(engine.SnapshotBacking[1].Allocation, nullptr);
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(Blocks(), 0u);
}

} // namespace
