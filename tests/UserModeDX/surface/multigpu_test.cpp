// Multi-GPU coherence: the GPU mask selected before a surface is read and the copies between GPUs that come
// first, and the multi-GPU wrapper of mip-level generation.
#include <gtest/gtest.h>

#include <vector>

#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_lock.h"
#include "doubles/surface_doubles.h"

namespace {

using orx_test::SurfaceTest;

struct SyncCall {
    HAL_SURFACE* Surface;
    uint32_t Control;
    uint32_t MaskDuring; // the current context's GPU mask when the slot ran
};
// The engine slots are plain function pointers with no fixture argument, so the recorders store
// their results in globals. These outlive a test, which is why SetUp empties the lists and the
// table tests empty them again for each row.
std::vector<SyncCall> g_syncs;
std::vector<uint32_t> g_mipMasks; // the GPU mask slot 43 saw
uint32_t g_mipFilter = 0;

// Copies the fields out of the record so that a test can compare them after the synchronising call
// has returned.
uint32_t MultigpuRecordSync(HAL_CONTEXT* hal, MULTI_GPU_SYNC_RECORD* record) {
    g_syncs.push_back({record->Surface, record->Control, hal->Current3D ? hal->Current3D->gpuMask : 0});
    return 0;
}
// The answer 7 is distinct from the 0 of the sync recorder, so a test can tell that the wrapper
// hands back this slot's result.
uint32_t RecordMip(HAL_CONTEXT* hal, HAL_SURFACE*, uint32_t filter) {
    g_mipMasks.push_back(hal->Current3D ? hal->Current3D->gpuMask : 0);
    g_mipFilter = filter;
    return 7;
}

// Each test starts with two GPUs, a current 3D context whose mask selects both, and one fresh
// surface. Calls that reach the engine's sync and mip slots land in the recorders, so a test can
// check the control words, the mask in force and the resulting GpuWord.
class MultiGpuTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        g_syncs.clear();
        g_mipMasks.clear();
        // Working on a copy keeps the two replaced slots local to this fixture. The copy is a
        // member, so the pointer stored in engine.Ops stays valid for the whole test.
        ops = *orx_test::FakeEngineOps();
        ops.pfnMultiGpuSync = MultigpuRecordSync;
        ops.pfnGenerateMipLevels = RecordMip;
        engine.Ops = &ops;
        WithGpus(2);
        context = With3D();
        context->gpuMask = 0x3;
        surface = NewSurface();
    }
    RESOURCE_ENGINE_OPS ops{};
    CONTEXT_3D* context = nullptr;
    HAL_SURFACE* surface = nullptr;
};

TEST_F(MultiGpuTest, SyncSelectsTheMaskByTheGpuWord) {
    struct Case {
        const char* name;
        uint32_t gpus;
        uint32_t gpuWord;
        uint32_t mask;         // selected
        size_t syncs;          // slot-54 calls
        uint32_t control;      // of the call
        uint32_t gpuWordAfter; //
    };
    // Bits 16 and up of the GPU word stand for one GPU each, and the selected mask is the lowest
    // GPU whose bit is clear: 0x510000 has bit 16 set, giving GPU 1 and mask 0x2. If no bit is
    // clear, mask 0x1 is used. Only the 0x131234 row then needs a copy: its control keeps just GPU
    // 0's bit (0x111234), and that bit is cleared afterwards (0x121234).
    const Case cases[] = {
        {"untracked", 2, 0x30000, 0x1, 0, 0, 0x30000},
        {"one GPU, GPU 0 holds it", 2, 0x510000, 0x2, 0, 0, 0x510000},
        {"one GPU, GPU 1 holds it", 2, 0x520000, 0x1, 0, 0, 0x520000},
        {"one GPU, both hold it: none named", 2, 0x530000, 0x1, 0, 0, 0x530000},
        {"one GPU, a third GPU lacks it", 3, 0x530000, 0x4, 0, 0, 0x530000},
        {"both GPUs: copied, GPU 1 marked", 2, 0x131234, 0x1, 1, 0x111234, 0x121234},
        {"GPU 0 alone", 2, 0x110000, 0x2, 0, 0, 0x110000},
        {"tracked, no GPU", 2, 0x100000, 0x1, 0, 0, 0x100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_syncs.clear();
        adapter.GpuCount = c.gpus;
        // The call overwrites the context mask, so it is reset for each row. The old value comes
        // back through previous, which lets a caller restore it.
        context->gpuMask = 0x3;
        surface->GpuWord = c.gpuWord;
        uint32_t previous = 0;
        EXPECT_EQ(SyncSurfaceAcrossGpus(&hal, surface, &previous), 0u);
        EXPECT_EQ(previous, 0x3u);
        EXPECT_EQ(context->gpuMask, c.mask);
        ASSERT_EQ(g_syncs.size(), c.syncs);
        if (c.syncs) {
            EXPECT_EQ(g_syncs[0].Surface, surface);
            EXPECT_EQ(g_syncs[0].Control, c.control);
        }
        EXPECT_EQ(surface->GpuWord, c.gpuWordAfter);
    }
}

TEST_F(MultiGpuTest, SyncWritesTheTexturesPendingRingPacketFromItsTop) {
    // A mip level of a texture: the ring packet pending on the chain's top surface goes out.
    HAL_SURFACE* top = NewSurface();
    top->KindFlags = SURFACE_KIND_TEXTURE;
    top->GpuWord = GPU_WORD_RING_PENDING | 0x30000;
    // The 0x3 stored here reappears as the GpuMask of the adapter's wait, with bits 0 and 1
    // matching the two packet words that become the expected fences.
    top->OwnerWord = 0x3u << SURFACE_OWNER_RING_COUNT_SHIFT;
    top->RingPacket[0] = 11;
    top->RingPacket[1] = 22;
    surface->KindFlags = SURFACE_KIND_TEXTURE;
    surface->FaceFirst = top;
    // Both GPU bits are set, so the surface itself also takes the copying path and loses bit 16,
    // while the pending packet is taken from top and cleared there.
    surface->GpuWord = 0x130000;
    uint32_t previous = 0;
    EXPECT_EQ(SyncSurfaceAcrossGpus(&hal, surface, &previous), 0u);
    EXPECT_EQ(adapter.MultiGpuWait.Pending, 1u);
    EXPECT_EQ(adapter.MultiGpuWait.GpuMask, 0x3u);
    EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[0], 11u);
    EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[1], 22u);
    EXPECT_EQ(top->GpuWord & (GPU_WORD_RING_PENDING | GPU_WORD_VALID_MASK), 0u);
    EXPECT_EQ(surface->GpuWord, 0x120000u);
}

TEST_F(MultiGpuTest, MipGenerationSynchronisesThenRestoresTheMask) {
    // This adapter mask is what mip generation runs under once the surface has been synchronised;
    // rows that need no synchronising keep the context's own mask.
    adapter.GpuMask = 0x3;
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t kind;
        uint32_t contextMask;
        uint32_t gpuWord;
        std::vector<uint32_t> controls; // slot-54 control words, in order
        uint32_t gpuWordAfter;
        uint32_t maskDuringMip;
    };
    // In the rows that synchronise, the GPU bits and 0x100000 are cleared and the rest of the word
    // is kept: 0x31ABCD becomes 0x20ABCD. For the split target, the context mask decides: 0x520000
    // has GPU 1's bit, which misses mask 0x1 but meets mask 0x2. Where two calls are made, their
    // order matters, as the control lists are compared element by element.
    const Case cases[] = {
        {"single GPU mode", 0, 0, 0x1, 0x530000, {}, 0x530000, 0x1},
        {"split target on other GPUs", 1, 0x80, 0x1, 0x520000, {}, 0x520000, 0x1},
        {"split target on this GPU", 1, 0x80, 0x2, 0x520000, {0x60000}, 0x400000, 0x3},
        {"one GPU, both hold it", 2, 0, 0x1, 0x530000, {0x220000, 0x260000}, 0x400000, 0x3},
        {"one GPU, GPU 0 and 2", 2, 0, 0x1, 0x450000, {0x120000, 0x1A0000}, 0x400000, 0x3},
        {"not on one GPU", 1, 0, 0x1, 0x31ABCD, {0x11ABCD, 0x40000}, 0x20ABCD, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_syncs.clear();
        g_mipMasks.clear();
        context->multiGpuMode = c.mode;
        context->gpuMask = c.contextMask;
        surface->KindFlags = c.kind;
        surface->GpuWord = c.gpuWord;
        EXPECT_EQ(GenerateMipLevelsMultiGpu(&hal, surface, 3), 7u) << "slot 43's answer";
        std::vector<uint32_t> controls;
        for (const SyncCall& s : g_syncs)
            controls.push_back(s.Control);
        EXPECT_EQ(controls, c.controls);
        EXPECT_EQ(surface->GpuWord, c.gpuWordAfter);
        // Stops the test before the index below if the mip slot did not run exactly once for this
        // row.
        ASSERT_EQ(g_mipMasks.size(), 1u);
        EXPECT_EQ(g_mipMasks[0], c.maskDuringMip);
        EXPECT_EQ(g_mipFilter, 3u);
        EXPECT_EQ(context->gpuMask, c.contextMask) << "restored";
    }
}

} // namespace
