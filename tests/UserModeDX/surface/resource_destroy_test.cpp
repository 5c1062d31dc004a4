// Resource destruction: every kind created and destroyed leaves the heap and the runtime as they were, also
// when any one allocation of its creation fails; listeners, deferred destruction, the history bound and the
// statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "resource_fixture.h"

namespace {

using orx_test::Doubles;
using orx_test::ResourceTest;

struct Kind {
    const char* name;
    std::function<SURFACE_CREATE_INFO(ResourceTest*)> request;
};

// Extends the shared resource fixture with the device capabilities and settings for depth
// companions, so the D24S8 requests below exercise companion creation and teardown as well as the
// main surface.
class DestroyTest : public ResourceTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the values below are laid over whatever it prepares and
        // are not overwritten by it.
        ResourceTest::SetUp();
        // Both capability bits go together with both settings below. The statistics test depends
        // on this: it expects a D24S8 depth buffer to have one companion, and that companion to
        // have another.
        limits[HW_LIMIT_CAPS] = HW_CAPS_HIZ_COMPANION | HW_CAPS_STENCIL_COMPANION;
        Setting(DS_VKTDW_ZL1Buffer) = 1;
        Setting(DS_VKTDW_SL1Buffer) = 1;
    }
    SURFACE_CREATE_INFO Make(uint32_t kind, uint32_t format, uint32_t w, uint32_t h, uint32_t pool, uint32_t levels) {
        return Request(kind, format, w, h, pool, levels);
    }
    // The table of requests that the create/destroy and failure tests walk through, each with a
    // name for the trace output. Callers copy a request before handing its address to Create, so a
    // row stays as written here however creation uses the structure, and can be reused for many
    // rounds.
    std::vector<std::pair<std::string, SURFACE_CREATE_INFO>> Kinds() {
        return {
            {"render target", Make(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 64, 32, 2, 1)},
            {"system-memory surface", Make(0, SURFACE_FORMAT_R5G6B5, 40, 20, 8, 1)},
            {"D24S8 depth buffer with both companions", Make(SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 64, 64, 2, 1)},
            {"texture chain", Make(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 64, 64, 2, 4)},
            {"system-memory texture chain", Make(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 32, 32, 8, 3)},
            {"cube map", Make(SURFACE_KIND_TEXTURE | SURFACE_KIND_CUBE, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2, 3)},
            {"texture with level copy buffers",
             Make(SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2, 3)},
            {"D24S8 depth texture",
             Make(SURFACE_KIND_TEXTURE | SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 32, 32, 2, 1)},
            {"UYVY video surface", Make(SURFACE_KIND_VIDEO, SURFACE_FORMAT_UYVY, 64, 16, 2, 1)},
            {"vertex buffer", Make(SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 65536, 1, 2, 1)},
        };
    }
};

// Runs the ten requests on two device kinds, twenty rounds in all, and compares the state after
// each destruction with the state before its creation.
TEST_F(DestroyTest, CreateThenDestroyLeavesNothing) {
    for (uint32_t deviceKind : {HAL_CONTEXT_KIND_DEVICE, HAL_CONTEXT_KIND_SHARED}) {
        hal.Kind = deviceKind;
        for (auto& [name, request] : Kinds()) {
            SCOPED_TRACE(testing::Message() << name << " on device kind " << deviceKind);
            // The baseline is taken anew for each row, so blocks left behind by an earlier row are
            // not charged to a later one.
            const size_t blocks = Blocks();
            SURFACE_CREATE_INFO info = request;
            ASSERT_EQ(Create(&info), 0u);
            ASSERT_NE(result, nullptr);
            // Shows that the block counter does see this creation; without it the equality after
            // Destroy would also hold if nothing had been counted at all.
            EXPECT_GT(Blocks(), blocks);
            Destroy(result);
            EXPECT_EQ(Blocks(), blocks);
            EXPECT_EQ(Live(), 0u);
            EXPECT_EQ(hal.LastError, 0);
            EXPECT_EQ(engine.VidMemTotal, 0u);
        }
    }
}

// Works in two stages per request: one undisturbed creation counts the heap and runtime
// allocations, then the creation is repeated once per counted allocation with just that one
// failing. If the count were 3, the loop would run with the first, the second and then the third
// allocation refused.
TEST_F(DestroyTest, EveryFailedAllocationLeavesNothingBehind) {
    for (uint32_t deviceKind : {HAL_CONTEXT_KIND_DEVICE, HAL_CONTEXT_KIND_SHARED}) {
        hal.Kind = deviceKind;
        for (auto& [name, request] : Kinds()) {
            SCOPED_TRACE(testing::Message() << name << " on device kind " << deviceKind);
            // How many heap and runtime allocations one creation makes.
            const size_t heapBefore = plat::win32::HeapAllocationCount();
            // The runtime double's counter is restarted here, while the heap count only grows and
            // is therefore read before and after and subtracted.
            Doubles().allocateCalls = 0;
            SURFACE_CREATE_INFO info = request;
            ASSERT_EQ(Create(&info), 0u);
            const size_t heapCalls = plat::win32::HeapAllocationCount() - heapBefore;
            const uint32_t runtimeCalls = Doubles().allocateCalls;
            Destroy(result);
            // A count of zero would leave the heap loop empty and let the test pass without trying
            // anything. The runtime count has no such guard; a zero there just skips the second
            // loop.
            ASSERT_GT(heapCalls, 0u);

            for (size_t n = 1; n <= heapCalls; ++n) {
                SCOPED_TRACE(testing::Message() << "heap allocation " << n << " of " << heapCalls);
                hal.LastError = 0;
                plat::win32::HeapFailNth(n);
                info = request;
                // Starting from a non-null marker, a null result after a failure must have been
                // written during the call and cannot be a leftover.
                result = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
                const uint32_t answer = Create(&info);
                // The failure is switched off before anything else runs, so that Destroy and the
                // checks work with a normal heap. This is why the answer is kept in a variable
                // first.
                plat::win32::HeapFailNth(0);
                if (answer == 0) {
                    // Only an ignored companion failed.
                    ASSERT_NE(result, nullptr);
                    // A creation that succeeded in spite of the failure still owns its surface,
                    // which has to go before the counts are compared with zero.
                    Destroy(result);
                } else {
                    EXPECT_EQ(result, nullptr);
                }
                // Compared with zero, not with a baseline: one leaked block in an early round also
                // shows up in the rounds after it, so the first failing trace is the one to look
                // at.
                EXPECT_EQ(Blocks(), 0u);
                EXPECT_EQ(Live(), 0u);
            }
            for (uint32_t n = 1; n <= runtimeCalls; ++n) {
                SCOPED_TRACE(testing::Message() << "runtime allocation " << n << " of " << runtimeCalls);
                // The device state left by the previous refusal is cleared, so the error checked
                // below can only come from this round.
                hal.LastError = 0;
                hal.LastFreedResource = nullptr;
                // Restarting the counter makes n mean the nth runtime allocation of this creation,
                // not of the whole test.
                Doubles().allocateCalls = 0;
                Doubles().allocateFailAt = n;
                info = request;
                result = reinterpret_cast<HAL_SURFACE*>(uintptr_t{1});
                const uint32_t answer = Create(&info);
                Doubles().allocateFailAt = 0;
                if (answer == 0) {
                    ASSERT_NE(result, nullptr);
                    // A refused allocation that creation tolerated may have left its error on the
                    // device; destruction starts without it.
                    hal.LastError = 0;
                    Destroy(result);
                } else {
                    EXPECT_EQ(result, nullptr);
                    EXPECT_NE(hal.LastError, 0) << "the refused allocation stays the device's error";
                }
                EXPECT_EQ(Blocks(), 0u);
                EXPECT_EQ(Live(), 0u);
            }
            // The last round may end with an error still set. It is cleared so the next request's
            // counting creation starts clean.
            hal.LastError = 0;
            hal.LastFreedResource = nullptr;
        }
    }
}

// Checks the ownership rule for a copy buffer that two levels point to, first by releasing one
// level ahead of the other, then by destroying the whole chain while both still point to it.
TEST_F(DestroyTest, SharedCopyBufferIsFreedOnce) {
    SURFACE_CREATE_INFO info =
        Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2, 3);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* level1 = GetSubResourceByIndex(result, 1);
    HAL_SURFACE* level2 = GetSubResourceByIndex(result, 2);
    // Level 2 shares level 1's buffer (its own is given back first).
    FreeZeroedBuffer(level2->CopyBuffer);
    level2->CopyBuffer = level1->CopyBuffer;
    // Taken after the sharing is set up, so level 2's original buffer is already gone from the
    // count.
    const size_t blocks = Blocks();
    // Releasing level 1 alone hands the buffer to level 2.
    EXPECT_EQ(ReleaseSubResources(&hal, result, 1, 0), 0u);
    // Ownership moves by clearing level 1's pointer. Level 2 is then the one holder left, and the
    // Destroy below frees the buffer through it.
    EXPECT_EQ(level1->CopyBuffer, nullptr);
    EXPECT_NE(level2->CopyBuffer, nullptr);
    EXPECT_EQ(Blocks(), blocks) << "the shared buffer stays with level 2";
    Destroy(result);
    EXPECT_EQ(Blocks(), 0u);

    // The whole chain at once: the buffer is freed once (a second free would be refused by the heap).
    info = Request(SURFACE_KIND_TEXTURE | SURFACE_KIND_LEVEL_COPY_BUFFERS, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2, 3);
    ASSERT_EQ(Create(&info), 0u);
    level1 = GetSubResourceByIndex(result, 1);
    level2 = GetSubResourceByIndex(result, 2);
    // The same sharing as above, but with no partial release in between, so Destroy itself meets
    // the same pointer on two levels.
    FreeZeroedBuffer(level2->CopyBuffer);
    level2->CopyBuffer = level1->CopyBuffer;
    Destroy(result);
    EXPECT_EQ(Blocks(), 0u);
}

// Covers a chain whose surfaces do not all have a block of their own: four levels lie in one block
// and a fifth is added in a separate one. Destruction must free the common block once and the
// separate block as well.
TEST_F(DestroyTest, OneBlockChainIsFreedOnce) {
    hal.Kind = HAL_CONTEXT_KIND_SHARED;
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 32, 32, 8, 4);
    info.Options = SURFACE_CREATE_SKELETON_ONLY;
    // Called directly instead of through Create, so that only the surface chain is allocated and
    // the block count of 1 can be checked exactly.
    ASSERT_EQ(AllocSurfaceChain(&hal, &info), 0u);
    ASSERT_EQ(Blocks(), 1u) << "four surfaces in one block";
    EXPECT_EQ(GetSubResourceByIndex(result, 3)->LevelIndex, 3u);
    // A surface appended later with a block of its own goes on its own.
    void* block = nullptr;
    ASSERT_EQ(AllocTagged(sizeof(HAL_SURFACE), TAG_SURFACE, &block), 0u);
    auto* added = static_cast<HAL_SURFACE*>(block);
    added->KindFlags = SURFACE_KIND_TEXTURE;
    EXPECT_EQ(AppendSurfaceToChain(&hal, GetSubResourceByIndex(result, 3), added), 0u);
    // The append was given the last level, yet the count on the first surface rises from 4 to 5
    // and the new surface points back to that first one.
    EXPECT_EQ(result->LevelCount, 5u);
    EXPECT_EQ(added->FaceFirst, result);
    // Without a chain to append to, the call answers 1. The surface remains in the chain it
    // already joined, and Destroy frees it from there.
    EXPECT_EQ(AppendSurfaceToChain(&hal, nullptr, added), 1u);
    Destroy(result);
    EXPECT_EQ(Blocks(), 0u);
}

// ---- listeners

struct Heard {
    HAL_SURFACE* surface;
    // The last value tells which listener function made the entry: 1 for ListenerOne, 2 for
    // ListenerTwo.
    uint32_t event, keyA, keyB, by;
};
// Shared by both callbacks and by the tests that use them, so it is cleared before each
// notification or destruction whose entries are counted.
std::vector<Heard> g_heard;
// Differs from ListenerTwo only in the mark it records, which lets a test see whether a node was
// called with its own callback or with another node's.
uint32_t ListenerOne(HAL_SURFACE* s, uint32_t event, uint32_t a, uint32_t b, void*) {
    g_heard.push_back({s, event, a, b, 1});
    return 0;
}
uint32_t ListenerTwo(HAL_SURFACE* s, uint32_t event, uint32_t a, uint32_t b, void*) {
    g_heard.push_back({s, event, a, b, 2});
    return 0;
}

// Listeners are identified by their key pair and filtered by event flags. The steps below add,
// join, narrow and remove nodes, and after each change a notification shows who is still reached.
TEST_F(DestroyTest, ListenersKeepTheirOwnCallbacksAndOrder) {
    g_heard.clear();
    HAL_SURFACE* s = NewSurface();
    // These three are refused with 1: no surface, no event flags, and no callback.
    EXPECT_EQ(AddSurfaceListener(nullptr, 4, 1, 1, ListenerOne), 1u);
    EXPECT_EQ(AddSurfaceListener(s, 0, 1, 1, ListenerOne), 1u);
    EXPECT_EQ(AddSurfaceListener(s, 4, 1, 1, nullptr), 1u);
    // Two listeners that differ only in key b are both kept, each with its own callback.
    ASSERT_EQ(AddSurfaceListener(s, 4, 7, 1, ListenerOne), 0u);
    ASSERT_EQ(AddSurfaceListener(s, 4 | 8, 7, 2, ListenerTwo), 0u);
    // Now (7, 1) listens for 4 and (7, 2) for 4 | 8 = 12. This node goes right behind the embedded
    // one, which makes the order (7, 1), (9, 9), (7, 2).
    ASSERT_EQ(AddSurfaceListener(s, 16, 9, 9, ListenerOne), 0u);
    ASSERT_EQ(AddSurfaceListener(s, 32, 7, 1, ListenerOne), 0u) << "same keys: flags joined";
    // Event 4 matches flags 4 | 32 = 36 of (7, 1) and 12 of (7, 2), but not 16 of (9, 9): two
    // entries, in list order.
    EXPECT_EQ(NotifySurfaceListeners(s, 4, nullptr), 0u);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].keyB, 1u);
    EXPECT_EQ(g_heard[0].by, 1u);
    EXPECT_EQ(g_heard[1].keyB, 2u);
    EXPECT_EQ(g_heard[1].by, 2u) << "each node's own callback";
    EXPECT_EQ(g_heard[1].surface, s);
    g_heard.clear();
    // Only (7, 1) carries flag 32, gained by the joining call. One entry also shows that joining
    // did not create a second node for the same keys.
    EXPECT_EQ(NotifySurfaceListeners(s, 32, nullptr), 0u);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].keyA, 7u);

    // A mask that intersects keeps the node with the rest of its flags.
    EXPECT_EQ(RemoveSurfaceListener(s, 8, 7, 2), 0u);
    g_heard.clear();
    // Taking 8 from 12 leaves 4, so (7, 2) still hears this event along with (7, 1).
    NotifySurfaceListeners(s, 4, nullptr);
    EXPECT_EQ(g_heard.size(), 2u);
    // A mask covering all of a node's flags removes it; the nodes behind it are still told.
    EXPECT_EQ(RemoveSurfaceListener(s, 4 | 32, 7, 1), 0u);
    g_heard.clear();
    // The remaining nodes hold flags 16 and 4, and neither contains 1. Event 1 reaches them all
    // the same, as it does in the destruction test below.
    NotifySurfaceListeners(s, 1, nullptr);
    // Nodes join right behind the embedded one: (9, 9) took the embedded place, (7, 2) follows.
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].keyA, 9u);
    EXPECT_EQ(g_heard[1].keyA, 7u);
    EXPECT_EQ(g_heard[1].keyB, 2u);
    EXPECT_EQ(g_heard[1].by, 2u);
    // A zero mask, a missing surface and a zero event are refused with 1, like the bad additions
    // at the start.
    EXPECT_EQ(RemoveSurfaceListener(s, 0, 9, 9), 1u);
    EXPECT_EQ(RemoveSurfaceListener(nullptr, 1, 9, 9), 1u);
    EXPECT_EQ(NotifySurfaceListeners(s, 0, nullptr), 1u);
    // Two nodes are still registered here. The surface from NewSurface does not count in Blocks(),
    // so zero means the listener memory is gone.
    FreeSurfaceListeners(s);
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(DestroyTest, DestructionTellsTheListeners) {
    g_heard.clear();
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* surface = result;
    // Both listeners ask only for event 4, yet destruction reaches them with event 1, so a
    // listener need not register for it.
    ASSERT_EQ(AddSurfaceListener(surface, 4, 1, 0, ListenerOne), 0u);
    ASSERT_EQ(AddSurfaceListener(surface, 4, 2, 0, ListenerTwo), 0u);
    Destroy(surface);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].event, 1u);
    EXPECT_EQ(g_heard[1].event, 1u);
    EXPECT_EQ(Blocks(), 0u);
}

// ---- deferred destruction

TEST_F(DestroyTest, DeferredSurfacesOfAnotherDeviceSurvive) {
    // The copy has the same member values as hal, so the address is what sets the two devices
    // apart.
    HAL_CONTEXT other = hal;
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16, 8);
    HAL_SURFACE* theirs = nullptr;
    info.ppSurface = &theirs;
    // Goes past the fixture's Create, which takes no device argument, to make the surface belong
    // to the other device.
    ASSERT_EQ(CreateHalResource(&other, &info), 0u);
    HAL_SURFACE* mine[2] = {};
    for (HAL_SURFACE*& s : mine) {
        info = Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16, 16, 8, 3);
        info.ppSurface = &s;
        ASSERT_EQ(Create(&info), 0u);
    }
    EXPECT_EQ(DeferSurfaceDestroy(&hal, mine[0]), 0u);
    // Queued between the two surfaces of hal, so destroying those means unlinking both in front of
    // and behind the survivor.
    EXPECT_EQ(DeferSurfaceDestroy(&other, theirs), 0u);
    EXPECT_EQ(DeferSurfaceDestroy(&hal, mine[1]), 0u);
    EXPECT_EQ(theirs->DeferredMark, 1u);
    // The two textures have three levels each but count once each: the list holds whole resources,
    // not levels.
    EXPECT_EQ(DeferredSurfaceCount(), 3u);
    HAL_CONTEXT noEngine{};
    EXPECT_EQ(DeferSurfaceDestroy(&noEngine, theirs), 1u);

    EXPECT_EQ(DestroyDeferredSurfaces(&hal), 1u);
    EXPECT_EQ(DeferredSurfaceCount(), 1u) << "the other device's surface stays";
    // Reading a field shows that the surface itself is still there, not just its place in the
    // count.
    EXPECT_EQ(theirs->Width, 16u);
    // Answers 1 again although nothing of this device is waiting, and the call before it answered
    // 1 after removing two. The answer is not the number of surfaces destroyed.
    EXPECT_EQ(DestroyDeferredSurfaces(&hal), 1u);
    EXPECT_EQ(DeferredSurfaceCount(), 1u);
    // The list still ends right: a new surface appends behind it.
    info = Request(0, SURFACE_FORMAT_A8R8G8B8, 8, 8, 8);
    HAL_SURFACE* late = nullptr;
    info.ppSurface = &late;
    ASSERT_EQ(Create(&info), 0u);
    // The former last entry, mine[1], has been destroyed. A list end still pointing at it would
    // lose this surface or write into freed memory.
    EXPECT_EQ(DeferSurfaceDestroy(&hal, late), 0u);
    EXPECT_EQ(DeferredSurfaceCount(), 2u);
    EXPECT_EQ(DestroyDeferredSurfaces(&other), 1u);
    EXPECT_EQ(DestroyDeferredSurfaces(&hal), 1u);
    EXPECT_EQ(DeferredSurfaceCount(), 0u);
    EXPECT_EQ(Blocks(), 0u);
}

// ---- queued allocation releases

// Records queued for the process's owner id are released by pool: a pool-8 block and a pool-1 heap block go
// back to the heap, a pool-1 record without block and a local record go to the runtime; a record queued for
// another owner stays, and the queue still ends right behind it.
TEST_F(DestroyTest, QueuedReleasesGoByPoolAndOwner) {
    const uint32_t owner = GetOwnerId(&hal);
    HAL_SURFACE* targets[3] = {};
    VIDMEM_ALLOCATION records[3] = {};
    for (int i = 0; i < 3; ++i) {
        SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16, 2);
        info.ppSurface = &targets[i];
        ASSERT_EQ(Create(&info), 0u);
        // The allocation record moves from the surface to the test: it is copied here and wiped in
        // the surface below, so that Destroy at the end does not release it a second time.
        records[i] = targets[i]->Allocation;
        records[i].hAllocation = 0x700 + i; // released one by one, told apart in the runtime's release list
        records[i].hResource = nullptr;
        std::memset(&targets[i]->Allocation, 0, sizeof targets[i]->Allocation); // the queue releases it
    }
    Doubles().deallocated.clear();
    // Counts the three targets but neither the two blocks allocated below nor any queue node,
    // which is what makes the later blocks + 1 come out.
    const size_t blocks = Blocks();
    records[1].Pool = SURFACE_POOL_SYSTEM; // no block of its own: the runtime releases it
    // The two pools get blocks from different allocators, a zeroed buffer for the driver pool and
    // a tagged block for the system pool, so the release has to choose the matching way by pool.
    BUFFER_HOLDER zeroed{};
    ASSERT_EQ(AllocZeroedBuffer(64, TAG_SYSTEM_MEMORY, &zeroed), 0u);
    void* heap = nullptr;
    ASSERT_EQ(AllocTagged(64, TAG_SYSTEM_MEMORY, &heap), 0u);
    VIDMEM_ALLOCATION driverSystem{}, system{};
    driverSystem.Pool = SURFACE_POOL_DRIVER_SYSTEM;
    driverSystem.AddressA = driverSystem.AddressB = reinterpret_cast<uintptr_t>(zeroed.Block);
    system.Pool = SURFACE_POOL_SYSTEM;
    system.AddressA = system.AddressB = reinterpret_cast<uintptr_t>(heap);

    EXPECT_EQ(QueueAllocationRelease(nullptr, owner), 1u);
    EXPECT_EQ(QueueAllocationRelease(&records[0], owner), 0u);
    // The foreign record goes second of five. The pass over the queue must therefore step over it
    // and still reach the three entries behind it.
    EXPECT_EQ(QueueAllocationRelease(&records[2], owner + 1), 0u);
    EXPECT_EQ(QueueAllocationRelease(&driverSystem, owner), 0u);
    EXPECT_EQ(QueueAllocationRelease(&records[1], owner), 0u);
    EXPECT_EQ(QueueAllocationRelease(&system, owner), 0u);
    EXPECT_EQ(QueuedAllocationCount(), 5u);

    // The answer is the number of records released: five queued less the one for owner + 1.
    EXPECT_EQ(ReleaseQueuedAllocations(&hal), 4u);
    EXPECT_EQ(QueuedAllocationCount(), 1u) << "the other owner's record stays";
    // Runtime releases come in queue order, handles 0x700 and then 0x701. The two records with
    // heap blocks leave no entry here.
    EXPECT_EQ(Doubles().deallocated, (std::vector<uint32_t>{records[0].hAllocation, records[1].hAllocation}));
    EXPECT_EQ(Blocks(), blocks + 1) << "both heap blocks and every node but the other owner's freed";
    EXPECT_EQ(ReleaseQueuedAllocations(&hal), 0u);

    // The tail was kept right: a record queued now follows the remaining one.
    EXPECT_EQ(QueueAllocationRelease(&records[2], owner), 0u);
    EXPECT_EQ(QueuedAllocationCount(), 2u);
    EXPECT_EQ(ReleaseQueuedAllocations(&hal), 1u);
    EXPECT_EQ(Doubles().deallocated.back(), records[2].hAllocation);
    EXPECT_EQ(Doubles().deallocated.size(), 3u);
    // The other owner's node held a copy of the same record: it is only dropped.
    EXPECT_EQ(QueuedAllocationCount(), 1u);
    // The queue is not tied to a device or fixture object in these calls, so the remaining node is
    // dropped here and not carried over into another test.
    ResetAllocationReleaseQueue();
    EXPECT_EQ(QueuedAllocationCount(), 0u);
    for (HAL_SURFACE* t : targets)
        Destroy(t);
}

// ---- history

TEST_F(DestroyTest, HistoryIsAbandonedPastItsBound) {
    // Pins the bound from both sides: 1002 calls are kept, and the next one throws the whole list
    // away and marks the surface.
    HAL_SURFACE* s = NewSurface();
    RENDER_OP_DESC use{};
    CONTEXT3D_RECT rect{1, 2, 3, 4};
    use.Rect = &rect;
    for (uint32_t call = 1; call <= 1002; ++call)
        ASSERT_EQ(RecordSurfaceOperation(&hal, s, &use), 0u);
    EXPECT_EQ(SurfaceHistoryLength(s), 1002u);
    // One block per call, although a rectangle is given each time, so a record and its rectangle
    // take a single allocation.
    EXPECT_EQ(Blocks(), 1002u);
    EXPECT_EQ(s->Flags2 & SURFACE_FLAG2_HISTORY_ABANDONED, 0u);
    ASSERT_EQ(RecordSurfaceOperation(&hal, s, &use), 0u) << "the 1003rd call";
    EXPECT_EQ(SurfaceHistoryLength(s), 0u);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_NE(s->Flags2 & SURFACE_FLAG2_HISTORY_ABANDONED, 0u);
    // Without the mark the emptied history would start again at length 1; the mark keeps it at
    // zero.
    ASSERT_EQ(RecordSurfaceOperation(&hal, s, &use), 0u);
    EXPECT_EQ(SurfaceHistoryLength(s), 0u) << "later calls record nothing";
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(DestroyTest, HistoryRecordsKeepTheirOwnRectangle) {
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16, 8);
    ASSERT_EQ(Create(&info), 0u);
    RENDER_OP_DESC use{};
    CONTEXT3D_RECT rect{1, 2, 3, 4};
    use.Rect = &rect;
    ASSERT_EQ(RecordSurfaceOperation(&hal, result, &use), 0u);
    ASSERT_EQ(RecordSurfaceOperation(&hal, result, &use), 0u);
    rect.left = 99;
    EXPECT_EQ(SurfaceHistoryLength(result), 2u);
    // The third record fails to allocate and the call reports it. The two earlier records are
    // still owned by the surface and are freed with it.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(RecordSurfaceOperation(&hal, result, &use), SURFACE_NO_MEMORY);
    plat::win32::HeapFailNth(0);
    Destroy(result); // frees the history
    EXPECT_EQ(Blocks(), 0u);
}

// ---- statistics

TEST_F(DestroyTest, StatisticsOfADepthBufferAreSymmetric) {
    SURFACE_SIZE_STATS stats{};
    ADAPTER_WIDE_BLOCK wide{};
    wide.SurfaceSizeStats = &stats;
    // The counters are reached from the device through the shared record and the adapter-wide
    // block. These are locals, so the surface has to be destroyed before the test returns.
    ADAPTER_SHARED_RECORD shared{};
    shared.AdapterWide = &wide;
    hal.AdapterShared = &shared;
    // Switched on before Create, so that creation and destruction are both counted; turning it on
    // in between would unbalance the sums.
    Setting(DS_VKTDW_DbgMemorySize) = 1;

    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_DEPTH, SURFACE_FORMAT_D24S8, 64, 64);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* hiz = HalSurfaceZL1Companion(result);
    ASSERT_NE(hiz, nullptr);
    // The companions form a line: the same accessor gives the first from the depth buffer and the
    // second from the first.
    HAL_SURFACE* sl1 = HalSurfaceZL1Companion(hiz);
    ASSERT_NE(sl1, nullptr);
    // Added up now because the peak check at the end needs the sum after all three surfaces are
    // gone.
    const uint32_t total = result->Size + hiz->Size + sl1->Size;
    EXPECT_EQ(stats.Current[SURFACE_SIZE_ZL1].Bytes, hiz->Size);
    EXPECT_EQ(stats.Current[SURFACE_SIZE_ZL1].LocalCount, 1u);
    EXPECT_EQ(stats.Current[SURFACE_SIZE_SL1].Bytes, sl1->Size);
    EXPECT_EQ(stats.Current[SURFACE_SIZE_TOTALMEM].Bytes, total);
    EXPECT_EQ(stats.Current[SURFACE_SIZE_TOTALMEM].Count, 3u);
    // A surface is counted under its own index and again in the total. The companions do not add
    // to index 9, or the value would exceed the depth buffer's size.
    EXPECT_EQ(stats.Current[9].Bytes, result->Size) << "the depth kind bit";
    Destroy(result);
    for (uint32_t index : {9u, SURFACE_SIZE_ZL1, SURFACE_SIZE_SL1, SURFACE_SIZE_TOTALMEM}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        EXPECT_EQ(stats.Current[index].Bytes, 0u);
        EXPECT_EQ(stats.Current[index].Count, 0u);
        EXPECT_EQ(stats.Current[index].LocalBytes, 0u);
        EXPECT_NE(stats.Peak[index].Bytes, 0u) << "peaks kept";
    }
    // The current total was highest with all three surfaces alive, so the peak holds their full
    // sum and a count of 3 even after the current values fell to zero.
    EXPECT_EQ(stats.Peak[SURFACE_SIZE_TOTALMEM].Bytes, total);
    EXPECT_EQ(stats.Peak[SURFACE_SIZE_TOTALMEM].Count, 3u);
}

// ---- links and clones

TEST_F(DestroyTest, LinksAndClones) {
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 16, 16, 8, 2);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* texture = result;
    info = Request(SURFACE_KIND_TEXTURE, SURFACE_FORMAT_A8R8G8B8, 4, 4, 8, 1);
    HAL_SURFACE* extra = nullptr;
    info.ppSurface = &extra;
    ASSERT_EQ(Create(&info), 0u);
    // With the first entry set, the surface in the last entry joins that chain. The texture has
    // levels 0 and 1, so the new one gets index 2 and the count becomes 3.
    SURFACE_LINK_REQUEST link{texture, nullptr, 0, extra};
    EXPECT_EQ(LinkResourceSurfaces(&hal, &link), 0u);
    EXPECT_EQ(GetSubResourceByIndex(texture, 2), extra) << "appended to the chain";
    EXPECT_EQ(texture->LevelCount, 3u);

    HAL_SURFACE* clone = nullptr;
    EXPECT_EQ(CloneHalSurface(&hal, texture, &clone), 0u);
    EXPECT_NE(clone, nullptr);
    EXPECT_EQ(HasSurfaceClone(&hal, texture), 1u);
    EXPECT_EQ(SetSurfaceClonePending(&hal, texture), 0u);
    EXPECT_EQ(texture->ClonePending, 1u);
    EXPECT_EQ(ClearSurfaceClonePending(&hal, texture), 0u);
    EXPECT_EQ(texture->ClonePending, 0u);
    // There is no separate Destroy for either of them; one would act on memory already freed here.
    Destroy(texture); // the clone and the appended surface go with it
    EXPECT_EQ(Blocks(), 0u);

    EXPECT_EQ(SetTexturePalette(&hal, nullptr, nullptr), 0u);
}

TEST_F(DestroyTest, ACompanionAttachedWithoutAFirstSurfaceGoesWithItsSurface) {
    SURFACE_CREATE_INFO info = Request(0, SURFACE_FORMAT_A8R8G8B8, 16, 16, 1, 1);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* surface = result;
    HAL_SURFACE* shadow = nullptr;
    // The request is reused with only its destination changed, so both surfaces have the same
    // size, format and pool.
    info.ppSurface = &shadow;
    ASSERT_EQ(Create(&info), 0u);
    // Here the first entry is null and the second is set, so the link attaches a companion to the
    // surface instead of extending a chain.
    SURFACE_LINK_REQUEST link{nullptr, shadow, 0, surface};
    EXPECT_EQ(LinkResourceSurfaces(&hal, &link), 0u);
    EXPECT_EQ(GetSurfaceAttributePtr(surface, 'H'), shadow);
    // The companion is found through the 'H' attribute alone and is not entered in the attachment
    // list, so destruction has to pick it up from there.
    EXPECT_EQ(surface->NextAttachment, nullptr);
    SURFACE_LINK_REQUEST empty{nullptr, nullptr, 0, surface};
    // With neither a chain nor a companion given there is nothing to link, and the request is
    // refused.
    EXPECT_NE(LinkResourceSurfaces(&hal, &empty), 0u);
    Destroy(surface); // the companion goes with it
    EXPECT_EQ(Blocks(), 0u);
}

} // namespace
