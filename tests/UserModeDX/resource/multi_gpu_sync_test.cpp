// Copies between the memory windows of two GPUs, the per-GPU fence waits before them, and the engine sync that
// restates the front surface after a flip, on a two-GPU adapter record whose fences the test advances.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/command_doubles.h"
#include "doubles/companion_doubles.h"

namespace multi_gpu_sync_test {

namespace {

using MultiGpuSync = orx_test::HalTest;

// The value carries the pixel size in its second byte: 8252 is 0x203C, and 0x20 is 32 bits, which
// agrees with the BitsPerPixel and BytesPerPixel that Surface sets below.
constexpr uint32_t A8R8G8B8 = 8252;
constexpr uint32_t SURFACE_ADDRESS = 0x00100000;
// The same surface is seen by GPU 1 at this base plus its own address, so a copy towards GPU 1
// writes to 0x08000000 + 0x00100000 = 0x08100000.
constexpr uint32_t WINDOW_1 = 0x08000000;
// A slot takes four words of a GPU's slot array, so the fence tests change word SLOT * 4 = 8 to
// move GPU 1's progress.
constexpr uint32_t SLOT = 2;
// The control word of a sync request: the low 16 bits hold a row, bits 16 and 17 the mode. The
// next line adds the GPU written to from bit 18 and the GPU that executes the copy from bit 20.
// From row 700 into GPU 1's window by GPU 0 is thus 0x10000 | 700 | 0x40000.
constexpr uint32_t MODE_FIRST = 0u << 16, MODE_FROM_ROW = 1u << 16, MODE_WHOLE = 2u << 16;
constexpr uint32_t TO_GPU1 = 1u << 18, TO_GPU0 = 0u << 18, BY_GPU0 = 0u << 20, BY_GPU1 = 1u << 20;

// Per engine wait, GPU 1's slot value becomes the value the test gives; a query of the adapter's record answers
// the completed value the test gives (and after a wait, the next one).
uint32_t g_waits = 0;
// Null makes WaitEngine leave the slot arrays alone, so a test that sets no pointer gets a GPU 1
// that makes no progress. It must point into the current rig's slots; the TwoGpus constructor
// clears it.
uint32_t* g_gpu1Slot = nullptr;
uint32_t g_gpu1AfterWait = 0;
uint32_t g_completed = 0, g_completedAfterWait = 0;
// Progress happens only inside this wait, never by time, so the number of waits a fence needs is
// exact and g_waits can be compared with it. Both ways of reading progress advance together here:
// GPU 1's slot and the completed value of the adapter's record.
uint32_t WaitEngine(HAL_CONTEXT*, uint32_t engine) {
    EXPECT_EQ(engine, 7u);
    ++g_waits;
    if (g_gpu1Slot)
        *g_gpu1Slot = g_gpu1AfterWait;
    g_completed = g_completedAfterWait;
    return 0;
}
// Stands in for the query of the adapter's record. It hands out the value current at the time of
// the call, so a caller must query again after a wait to see the advance.
void AnswerCompleted(HAL_CONTEXT*, SYNC_RECORD* record) {
    record->CompletedValue = g_completed;
}

// The adapter, context and HAL records wired to each other by pointers into this same object, so a
// rig must not be copied or moved. The recorder and the g_ variables are shared by the whole test
// program; the constructor resets them, which means that a test must script them after it has
// built its rig.
struct TwoGpus {
    TwoGpus() : gpu(new HW_GPU_INFO[4]()) { // room for a test that counts more GPUs
        gpu[0].Head.ChipType = gpu[1].Head.ChipType = 9;
        gpu[0].WindowBase = 0x00000000 | 0x7FFFF; // low bits below 512 KB are not part of the base
        gpu[1].WindowBase = WINDOW_1 | 0x12345;
        // Small tiles, 32 bytes wide and 4 rows high for every pixel size, so that a panning
        // offset of a few pixels already crosses tile borders and shows the rounding.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = 32;
            gpu[0].TileTable[HW_TILE_ROWS + b] = 4;
        }
        adapterOps.pfnWaitEngine = WaitEngine;
        adapterOps.pfnQuerySyncRecord = AnswerCompleted;
        hw.Ops = &adapterOps;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 2;
        hw.GpuMask = 3;
        record.Marker = SYNC_RECORD_MARKER;
        record.SlotIndex = SLOT;
        hw.AdapterSyncRecord = &record;
        // Each GPU gets its own array of 64 slots of four zeroed words. The adapter keeps raw
        // pointers to them, so the vectors must not be resized while the rig lives.
        for (uint32_t g = 0; g < 2; ++g)
            hw.Progress[g].SyncSlots = slots[g].data();
        context3d = std::make_unique<CONTEXT_3D>();
        // Both GPUs selected. This is the mask that a call must bring back, seen in the tests as a
        // closing \"mask 3\" event.
        context3d->gpuMask = 3;
        hal.HwAdapter = &hw;
        hal.Settings = settings;
        hal.Current3D = context3d.get();
        hal.AdapterShared = &shared;
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        g_waits = 0;
        g_gpu1Slot = nullptr;
        g_completed = g_completedAfterWait = 0;
    }
    ~TwoGpus() { orx_test::Recorder() = {}; }
    // The record lives only for the length of the call. The result is passed on as it is, so that
    // tests can tell a refused reservation from a failed wait.
    uint32_t Sync(HAL_SURFACE* s, uint32_t control) {
        MULTI_GPU_SYNC_RECORD r{s, control};
        return SyncSurfaceBetweenGpus(&hal, &r);
    }
    const std::vector<std::string>& Events() { return orx_test::Recorder().Events; }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER_OPS adapterOps{};
    HW_ADAPTER hw{};
    SYNC_RECORD record{};
    std::vector<uint32_t> slots[2] = {std::vector<uint32_t>(4 * 64, 0), std::vector<uint32_t>(4 * 64, 0)};
    std::unique_ptr<CONTEXT_3D> context3d;
    ADAPTER_SHARED_RECORD shared{};
    HAL_CONTEXT hal{};
    uint32_t settings[DRIVER_SETTINGS_WORDS]{};
};

// A zeroed record with just the fields for a linear 32-bit surface filled in, so its fences and
// GPU bits start at 0 and there is nothing to wait for. The default size gives a pitch of 1024 * 4
// = 4096 bytes and 4096 * 768 = 3 MB, a whole number of copy pieces.
struct Surface {
    Surface(uint32_t width = 1024, uint32_t height = 768) {
        s.Format = A8R8G8B8;
        s.Pool = 2;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = 32;
        s.BytesPerPixel = 4;
        s.Pitch = s.AlignedPitch = width * 4;
        s.Size = s.AlignedPitch * height;
        s.AlignedAddress = SURFACE_ADDRESS;
    }
    HAL_SURFACE s{};
};

// A copy is four words: 0x70000000 with the length in 16-byte units less one, the source address
// with bit 1 set, the target address, and 0. A full piece of 1 MB is 65536 units, hence 0xFFFF in
// the low half. Longer ranges repeat the four words with both addresses 1 MB further on.
TEST_F(MultiGpuSync, CopiesInMegabytesThenTheRemainderAndTheFlush) {
    {
        SCOPED_TRACE("3 MB, the whole surface into GPU 1's window");
        TwoGpus t;
        Surface x; // 4096 x 768 = 3 MB
        ASSERT_EQ(t.Sync(&x.s, MODE_WHOLE | TO_GPU1 | BY_GPU0), RE_OK);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < 3; ++i)
            expected.insert(expected.end(), {0x7000FFFFu, (SURFACE_ADDRESS + i * 0x100000) | 2,
                                             WINDOW_1 + SURFACE_ADDRESS + i * 0x100000, 0u});
        // One flush word ends the whole run, not one per piece. It has to come last so that it
        // follows every copy in the stream.
        expected.push_back(0x69000000);
        EXPECT_EQ(orx_test::Recorder().Stream(), expected);
        EXPECT_EQ(t.Events(), (std::vector<std::string>{"mask 1", "idle", "mask 3"}))
            << "executed by GPU 0, idle without the marker setting, the mask restored";
    }
    {
        SCOPED_TRACE("a buffer of 100 bytes, no flush");
        TwoGpus t;
        Surface x;
        // With this kind bit the surface is treated as a buffer: the length comes from Size, not
        // from rows and pitch, and no flush word follows. The 100 bytes go as 8 units of 16, that
        // is 128 bytes, so the length field reads 7.
        x.s.KindFlags = 0x800;
        x.s.Size = 100;
        x.s.GpuWord = 0x2000000;
        ASSERT_EQ(t.Sync(&x.s, MODE_WHOLE | TO_GPU1 | BY_GPU0), RE_OK);
        EXPECT_EQ(orx_test::Recorder().Stream(),
                  (std::vector<uint32_t>{0x70000007, SURFACE_ADDRESS | 2, WINDOW_1 + SURFACE_ADDRESS, 0}));
    }
    {
        SCOPED_TRACE("from row 700 to the end");
        TwoGpus t;
        Surface x;
        ASSERT_EQ(t.Sync(&x.s, MODE_FROM_ROW | 700 | TO_GPU1 | BY_GPU0), RE_OK);
        // Row 700 starts at 700 * 4096 = 0x2BC000, added to both addresses. The 68 rows left are
        // 278528 bytes or 17408 units, so the length field is 17407; that is below 1 MB and fits
        // in a single copy.
        const uint32_t start = 700 * 4096;
        EXPECT_EQ(orx_test::Recorder().Stream(),
                  (std::vector<uint32_t>{0x70000000 | (68 * 4096 / 16 - 1), (SURFACE_ADDRESS + start) | 2,
                                         WINDOW_1 + SURFACE_ADDRESS + start, 0, 0x69000000}));
    }
}

// An empty range is a success, not an error: zero rows from the top, or a start row equal to the
// height of 768. The missing events show that the answer comes before the GPU mask is switched, so
// there is nothing to restore.
TEST_F(MultiGpuSync, RequestsWithNothingToCopyWriteNothingAndKeepTheMask) {
    struct Case {
        const char* name;
        uint32_t control;
    };
    const Case cases[] = {
        {"first rows, row 0", MODE_FIRST | 0 | TO_GPU1},
        {"from the surface's height", MODE_FROM_ROW | 768 | TO_GPU1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoGpus t;
        Surface x;
        EXPECT_EQ(t.Sync(&x.s, c.control), RE_OK);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_TRUE(t.Events().empty());
    }
    // A GPU the adapter does not have is refused before anything is read or written.
    TwoGpus t;
    Surface x;
    // Target GPU 3 on an adapter that counts two. The rig does have a zeroed fourth GPU record, so
    // it is the adapter's count, not the memory behind it, that must decide.
    EXPECT_EQ(t.Sync(&x.s, MODE_WHOLE | (3u << 18)), RE_BAD_REQUEST);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
}

// With the marker setting on, a copy is followed by a select packet instead of an idle wait, and
// the marker is stored on the surface. For a level with kind bit 0x20 the storage is its FaceFirst
// surface, so all checks of markers look at the parent.
TEST_F(MultiGpuSync, SelectMarkersAreRecordedWithTheMarkerSetting) {
    TwoGpus t;
    t.settings[DS_VKTDW_Use_SmartCPUSync] = 1;
    Surface parent, level;
    level.s.KindFlags = 0x20;
    level.s.FaceFirst = &parent.s;
    // Without bit 0x800000 in GpuWord these marker bits count as stale. The first copy must
    // therefore replace them: 0x0C000000 becomes 0x01000000, not 0x0D000000.
    parent.s.OwnerWord = 0x0C000000; // markers of an earlier round, not marked as recorded
    ASSERT_EQ(t.Sync(&level.s, MODE_WHOLE | TO_GPU1 | BY_GPU0), RE_OK);
    EXPECT_EQ(parent.s.RingPacket[0], 1u) << "the select packet's marker value";
    EXPECT_EQ(parent.s.OwnerWord & 0x0F000000, 0x01000000u);
    EXPECT_NE(parent.s.GpuWord & 0x800000, 0u);
    ASSERT_EQ(t.Sync(&level.s, MODE_WHOLE | TO_GPU0 | BY_GPU1), RE_OK);
    // The index is the GPU that executed the copy, not the one written to: GPU 0's marker went to
    // entry 0, GPU 1's goes to entry 1 with the next value, 2. Bit 0x800000 is set by now, so GPU
    // 1's bit joins GPU 0's: 0x01000000 becomes 0x03000000.
    EXPECT_EQ(parent.s.RingPacket[1], 2u);
    EXPECT_EQ(parent.s.OwnerWord & 0x0F000000, 0x03000000u) << "added to the recorded markers";
    EXPECT_EQ(level.s.GpuWord & 0x800000, 0u) << "the level itself is not marked";
    for (const std::string& e : t.Events())
        EXPECT_NE(e, "idle");
    // The select packet follows each copy: 0x70000000, slot marker, GPU marker, 0.
    const auto& packets = orx_test::Recorder().Packets;
    // Two rounds of copy and select: entries 0 and 2 are the copies, 1 and 3 the select packets.
    // The GPU marker of the last one is 1 * 32 | 1 = 33, for GPU 1 as the executing GPU.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[1].Words.at(0), 0x70000000u);
    EXPECT_EQ(packets[3].Words.at(2), (1u * 32) | 1);
}

// Bits 0x10000000 and 0x20000000 of GpuWord say that a fence of GPU 0 or GPU 1 is still open, and
// GpuFence holds the value to reach. The last argument of the wait is a mask of GPUs, so 0x2 asks
// for GPU 1 alone.
TEST_F(MultiGpuSync, FenceWaitsWrapAndAreBounded) {
    {
        SCOPED_TRACE("GPU 1's fence 0xFFFFFFF0 is reached by 0x10");
        TwoGpus t;
        Surface x;
        x.s.GpuFence[1] = 0xFFFFFFF0u;
        x.s.GpuWord = 0x30000000;
        t.slots[1][SLOT * 4] = 0xFFFFFFE0u;
        g_gpu1Slot = &t.slots[1][SLOT * 4];
        // The comparison has to work on the difference, not on the plain values. 0xFFFFFFE0 is
        // 0x10 short of the fence, so one wait is needed; 0x10 is then 0x20 past it, although it
        // is the smaller number.
        g_gpu1AfterWait = 0x10;
        EXPECT_EQ(WaitSurfaceGpuFences(&t.hal, &x.s, 0x2), RE_OK);
        EXPECT_EQ(g_waits, 1u);
        EXPECT_EQ(x.s.GpuWord, 0x10000000u) << "only GPU 1's bit is cleared";
    }
    {
        SCOPED_TRACE("the adapter-marker path leaves the surface as it was");
        TwoGpus t;
        Surface x;
        // Bit 0x1000000 turns the wait to the adapter's own record: GpuFence[0] is compared with
        // its completed value, not with the GPU slots. 6 is short of 7, one wait brings 7, and the
        // open-fence bits stay set because this path does not work on them.
        x.s.GpuWord = 0x1000000 | 0x30000000;
        x.s.GpuFence[0] = 7;
        g_completed = 6;
        g_completedAfterWait = 7;
        EXPECT_EQ(WaitSurfaceGpuFences(&t.hal, &x.s, 0x3), RE_OK);
        EXPECT_EQ(g_waits, 1u);
        EXPECT_EQ(x.s.GpuWord, 0x1000000u | 0x30000000u);
    }
    {
        SCOPED_TRACE("a fence never reached: 4, the bits kept, and the copy is not written");
        TwoGpus t;
        Surface x;
        // GPU 1's slot stays at 0 since no slot pointer is set, so the fence of 0x100 stays out of
        // reach. The wait gives up after its fixed number of polls and leaves the bit set, which
        // lets a later call wait for the same fence again.
        x.s.GpuFence[1] = 0x100;
        x.s.GpuWord = 0x20000000;
        EXPECT_EQ(WaitSurfaceGpuFences(&t.hal, &x.s, 0x2), RE_FAILURE);
        EXPECT_EQ(g_waits, MULTI_GPU_WAIT_POLLS);
        EXPECT_EQ(x.s.GpuWord, 0x20000000u);
        g_waits = 0;
        // The same wait inside a copy: its failure ends the request before any word is written,
        // yet the mask that was switched for the executing GPU still has to be put back.
        EXPECT_EQ(t.Sync(&x.s, MODE_WHOLE | TO_GPU1 | BY_GPU0), RE_FAILURE);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_EQ(t.Events().back(), "mask 3");
    }
}

// The mask is switched before space is reserved, so the refusal path has its own duty to restore
// it. The exact event lists also show that no idle wait is made for work that was not written.
TEST_F(MultiGpuSync, RefusedReservationsWriteNothingAndRestoreTheMask) {
    {
        SCOPED_TRACE("the copy");
        TwoGpus t;
        Surface x;
        orx_test::Recorder().RefuseReserve = 1;
        EXPECT_EQ(t.Sync(&x.s, MODE_WHOLE | TO_GPU1 | BY_GPU0), RE_NO_SPACE);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_EQ(t.Events(), (std::vector<std::string>{"mask 1", "mask 3"}));
    }
    {
        SCOPED_TRACE("the engine sync");
        TwoGpus t;
        Surface front;
        t.shared.FrontSurface = &front.s;
        orx_test::Recorder().RefuseReserve = 1;
        EXPECT_EQ(ResourceEngineEmitEngineSync(&t.hal), RE_NO_SPACE);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_EQ(t.Events(), (std::vector<std::string>{"mask 1", "mask 3"}));
    }
}

// Dual controller mode writes one packet per controller. The first takes its start address from
// the front surface through a reference entry, so its address word is 0; the second has an active
// override, whose address is written directly and needs no reference.
TEST_F(MultiGpuSync, EngineSyncRestatesTheFrontSurfaceOnGpu0) {
    TwoGpus t;
    Surface front; // linear, yet the panning offset takes the tiled form
    t.shared.FrontSurface = &front.s;
    t.gpu[0].DualController = 2;
    t.gpu[0].Controllers[0].PanX = 20;
    t.gpu[0].Controllers[0].PanY = 6;
    t.gpu[0].Controllers[1].OverrideActive = 1;
    t.gpu[0].Controllers[1].StartOverride = 0x00500000;
    ASSERT_EQ(ResourceEngineEmitEngineSync(&t.hal), RE_OK);
    const auto& packets = orx_test::Recorder().Packets;
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Words, (std::vector<uint32_t>{0x900181C4, 0, 0x900181C0, 0, 0x64000001}));
    EXPECT_EQ(packets[1].Words, (std::vector<uint32_t>{0x900181B4, 0, 0x900181B0, 0x00500000, 0x62000001}));
    ASSERT_EQ(orx_test::Recorder().References.size(), 1u);
    EXPECT_EQ(orx_test::Recorder().References[0].DriverId, 51u);
    // Pixel 20 is byte 80, which lies in column 2 of the 32-byte tiles, and row 6 falls back to
    // row 4, the start of its 4-row tile. Column and row give 2 << 12 and 4 * 4096.
    EXPECT_EQ(orx_test::Recorder().References[0].AllocationOffset, (2u << 12) + 4 * 4096u);
    EXPECT_EQ(t.Events(), (std::vector<std::string>{"mask 1", "mask 3"}));
}

// ---- the multi-GPU flip

std::vector<uint32_t> g_syncControls;
// Takes the place of the surface copy in the engine's operations, so a flip's merge shows up as
// one control word and adds no copy words to the recorded packets. It answers 0, which lets the
// flip go on.
uint32_t RecordSync(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    g_syncControls.push_back(record->Control);
    return 0;
}

// Adds to the two-GPU rig what a flip reads: an engine with its operations row, the frame counter
// and the shared access words. The flip ring index and the companion doubles outlive a rig, so
// both are reset on the way in and out; without that, ring bits would depend on the tests run
// before.
struct FlipRig : TwoGpus {
    FlipRig() {
        // A copy of the row, because the tests replace an entry and a first triple-buffered flip
        // may install another flip function in it. Writing to the shared row would carry over into
        // other tests.
        row = *ResourceEngineOpsRow(1);
        row.pfnMultiGpuSync = RecordSync;
        engine.Ops = &row;
        hal.ResourceEngine = &engine;
        context3d->shaderSupport = &support;
        context3d->multiGpuMode = 1;
        wide.SurfaceAccess[0] = &access;
        shared.AdapterWide = &wide;
        g_syncControls.clear();
        ResetFlipRingIndex();
        orx_test::Companions() = {};
    }
    ~FlipRig() {
        ResetFlipRingIndex();
        orx_test::Companions() = {};
    }
    uint32_t DoFlip(HAL_SURFACE* current, HAL_SURFACE* next, uint32_t flags = 0, uint32_t buffers = 2) {
        FLIP_REQUEST request{current, next, flags, buffers};
        return FlipMultiGpu(&hal, &request);
    }
    RESOURCE_ENGINE_OPS row{};
    RESOURCE_ENGINE engine{};
    SHADER_SUPPORT support{};
    ADAPTER_WIDE_BLOCK wide{};
    uint32_t access = 0x5;
};

// The merge reads the next surface's GpuWord: bit 0x100000 says that there is something to merge,
// 0x10000 and 0x20000 are per-GPU bits, 0x400000 asks for the whole surface, and the low bits hold
// the split row. With split row 300 the request becomes MODE_FROM_ROW | 300 into GPU 1's window.
TEST_F(MultiGpuSync, FlipMergesTheScannedSurfaceFromTheSplitRowOrWhole) {
    struct Case {
        const char* name;
        uint32_t gpuWord, skipMerge;
        std::vector<uint32_t> controls;
        uint32_t after;
    };
    const Case cases[] = {
        // The merge asks for the rows from the split row to the end (mode 1), or the whole surface (mode 2).
        {"from the split row",
         0x100000 | 0x10000 | 0x20000 | 300,
         0,
         {MODE_FROM_ROW | 300 | 1u << 18},
         0x100000 | 0x20000 | 300},
        {"the last GPU bit clears the split", 0x100000 | 0x10000 | 300, 0, {MODE_FROM_ROW | 300 | 1u << 18}, 300},
        {"whole", 0x400000 | 0x100000 | 0x10000 | 0x20000, 0, {MODE_WHOLE | 1u << 18}, 0x400000},
        {"merge skipped", 0x100000 | 0x10000, 1, {}, 0},
        {"nothing to merge", 0x10000, 0, {}, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlipRig t;
        t.settings[DS_VKTDW_MULTIG_Skip_FMerge] = c.skipMerge;
        Surface current, next;
        next.s.GpuWord = c.gpuWord;
        ASSERT_EQ(t.DoFlip(&current.s, &next.s), RE_OK);
        // Both the request and the word left behind matter. A split merge clears one GPU bit and
        // drops 0x100000 only with the last one; a whole merge clears both GPU bits at once. A
        // skipped merge still clears its bits, so the next flip does not find them again.
        EXPECT_EQ(g_syncControls, c.controls);
        EXPECT_EQ(next.s.GpuWord, c.after);
    }
}

// Applications 76 and 287 with a game-profile bit 0x80 or 0x100 get an idle GPU after every flip, on one GPU
// or several; other applications and profiles do not.
TEST_F(MultiGpuSync, FlipWaitsForIdleForTheTwoProfiledApplications) {
    // The third case has the application without a profile bit, the fourth both bits (0x180) with
    // another application, so neither condition is enough alone.
    struct Case {
        uint32_t applicationId, profileBits;
        bool idle;
    };
    const Case cases[] = {{76, 0x80, true}, {287, 0x100, true}, {76, 0, false}, {77, 0x180, false}};
    for (const Case& c : cases) {
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(testing::Message() << c.applicationId << " " << c.profileBits << " variant " << variant);
            FlipRig t;
            t.hal.ApplicationId = c.applicationId;
            t.hal.GamePatch[GAME_PATCH_2_HIGH] = c.profileBits;
            Surface current, next;
            FLIP_REQUEST request{&current.s, &next.s, 0, 2};
            // Both flip functions are called directly on the same two-GPU rig, as each has to make
            // the idle wait by itself. Only the presence of the event is checked, not its place
            // among the others.
            ASSERT_EQ(variant == 0 ? FlipMultiGpu(&t.hal, &request) : ResourceEngineFlip(&t.hal, &request), RE_OK);
            const std::vector<std::string> events = t.Events();
            const bool idled = std::find(events.begin(), events.end(), "idle") != events.end();
            EXPECT_EQ(idled, c.idle);
        }
    }
}

// After a flip the mask stays on the GPU that draws the next frame, unlike a sync, which restores
// it. Frame 0 ends with GPU 1 selected (mask 2), frame 1 with GPU 0 (mask 1).
TEST_F(MultiGpuSync, FlipSelectsTheNextGpuAndMarksTheFrontSurface) {
    for (uint32_t frame : {0u, 1u}) {
        SCOPED_TRACE(frame);
        FlipRig t;
        t.support.frameCounter = frame;
        Surface current, next;
        ASSERT_EQ(t.DoFlip(&current.s, &next.s), RE_OK);
        EXPECT_EQ(t.Events().back(), frame % 2 == 0 ? "mask 2" : "mask 1");
        EXPECT_EQ(t.support.frameCounter, frame + 1);
        EXPECT_NE(current.s.GpuWord & 0x1000000, 0u) << "the front surface awaits the marker";
        // The surface gets the count of the marker that this very flip issued, in entry 0.
        // Together with bit 0x1000000 this is what WaitSurfaceGpuFences compares with the adapter
        // record's completed value.
        EXPECT_EQ(current.s.GpuFence[0], t.record.IssuedCounter);
        EXPECT_EQ(t.record.IssuedCounter, 1u);
        // The first multi-GPU flip opened the shared surfaces to every GPU.
        EXPECT_EQ(t.access, 0xFFFFFFFFu);
        // The old value is kept before the access word is opened to all ones, so that it is not
        // lost; the override field records that the change was made.
        EXPECT_EQ(t.shared.SavedAccessValue, 0x5u);
        EXPECT_EQ(t.engine.AccessOverride, 1u);
        // The packet: plain control word, ring bits off, a pipeline sync after it.
        const auto& packets = orx_test::Recorder().Packets;
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets[0].Words, (std::vector<uint32_t>{0x900181C4, 0x40000000, 0x900181C0, 0, 0x64000001}));
    }
    // Mode 2 selects every GPU of the adapter.
    FlipRig t;
    t.context3d->multiGpuMode = 2;
    Surface current, next;
    ASSERT_EQ(t.DoFlip(&current.s, &next.s), RE_OK);
    EXPECT_EQ(t.Events().back(), "mask 3");
}

// The first block pins the ring bits of a swap pair. The ring index goes from 0 to 1, which gives
// ring value 2; on chip type 11 it sits at bit 28 for controller 1 (0x20000000) and at bit 29 for
// controller 2 (0x40000000).
TEST_F(MultiGpuSync, FlipOfASwapPairAndRefusedSpace) {
    {
        SCOPED_TRACE("swap pair with 3 buffers");
        FlipRig t;
        t.gpu[0].Head.ChipType = 11;
        t.gpu[0].DualController = 2;
        Surface current, next;
        current.s.Flags2 = next.s.Flags2 = 0x4000000;
        ASSERT_EQ(t.DoFlip(&current.s, &next.s, 0, 3), RE_OK);
        const auto& packets = orx_test::Recorder().Packets;
        ASSERT_GE(packets.size(), 2u);
        EXPECT_EQ(packets[0].Words,
                  (std::vector<uint32_t>{0x68000000, 0x900181C4, 0xA0000000, 0x900181C0, 2u << 28, 0x64000001}));
        EXPECT_EQ(packets[1].Words,
                  (std::vector<uint32_t>{0x68000000, 0x900181B4, 0xA0000000, 0x900181B0, 2u << 29, 0x62000001}));
    }
    {
        SCOPED_TRACE("no space: nothing written, the mask restored");
        FlipRig t;
        Surface current, next;
        orx_test::Recorder().RefuseReserve = 1;
        EXPECT_EQ(t.DoFlip(&current.s, &next.s), RE_NO_SPACE);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        EXPECT_EQ(t.Events().back(), "mask 3");
        EXPECT_EQ(t.context3d->gpuMask, 3u);
    }
}

// ---- the triple-buffered flips

using FlipFunction = uint32_t (*)(HAL_CONTEXT*, FLIP_REQUEST*);

// Runs any of the flip functions through one signature, so that a table can set the variants side
// by side. A flip can show its result in two places, as controller packets or as an entry of the
// adapter's direct ring, and the helpers here prepare and tell apart the two.
struct TripleRig : FlipRig {
    uint32_t Flip(FlipFunction f, HAL_SURFACE* current, HAL_SURFACE* next, uint32_t flags = 0, uint32_t buffers = 2) {
        FLIP_REQUEST request{current, next, flags, buffers};
        return f(&hal, &request);
    }
    // The ring settings, and the first flip's set-up already done with two present surfaces.
    void RingReady(HAL_SURFACE* p0, HAL_SURFACE* p1) {
        // The conditions for the ring path in one place. PresentMask has one bit per present
        // surface, so 3 says that both GPUs have theirs. A test that wants one condition missing
        // must change it after this call.
        settings[DS_VKTDW_AFR_Triple_Buffer] = 1;
        settings[DS_VKTDW_Use_SmartCPUSync] = 1;
        engine.MultiGpuFlipFlags = 1;
        engine.PresentSurface[0] = p0;
        engine.PresentSurface[1] = p1;
        engine.PresentMask = 3;
    }
    // Looks for the header words of both controllers at any position, not just at the start,
    // because a packet for a swap pair has another word in front of them.
    bool AnyControllerPacket() const {
        for (const auto& p : orx_test::Recorder().Packets)
            for (uint32_t w : p.Words)
                if (w == 0x900181C4 || w == 0x900181B4)
                    return true;
        return false;
    }
};

// The triple-buffer variants select bit (frame + 1) % GPUs: with three GPUs, frame 7 gives 8 % 3 =
// 2 and mask 4, frame 2 wraps to GPU 0 and mask 1.
TEST_F(MultiGpuSync, TripleFlipsSelectTheGpuAfterTheNextOne) {
    struct Case {
        FlipFunction flip;
        uint32_t gpus, frame, mask;
    };
    // FlipMultiGpu alternates 2, 1 whatever the GPU count; the triple-buffer variants count round the GPUs.
    const Case cases[] = {
        {FlipMultiGpu, 3, 0, 2},
        {FlipMultiGpu, 3, 1, 1},
        {FlipMultiGpu, 3, 2, 2},
        {FlipMultiGpuTripleBuffer, 2, 0, 2},
        {FlipMultiGpuTripleBuffer, 2, 1, 1},
        {FlipMultiGpuTripleBufferSteady, 3, 0, 2},
        {FlipMultiGpuTripleBufferSteady, 3, 1, 4},
        {FlipMultiGpuTripleBufferSteady, 3, 2, 1},
        {FlipMultiGpuTripleBufferSteady, 3, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gpus << " GPUs, frame " << c.frame);
        TripleRig t;
        t.hw.GpuCount = c.gpus;
        t.hw.GpuMask = (1u << c.gpus) - 1;
        // Without this the first flip would do its set-up, and for a long chain hand over to the
        // steady variant, so the row under test would not be the function that runs.
        t.engine.MultiGpuFlipFlags = 1; // set up by an earlier flip
        t.support.frameCounter = c.frame;
        Surface current, next;
        ASSERT_EQ(t.Flip(c.flip, &current.s, &next.s), RE_OK);
        EXPECT_EQ(t.Events().back(), "mask " + std::to_string(c.mask));
        EXPECT_EQ(t.support.frameCounter, c.frame + 1);
    }
}

// The set-up depends on the chain length, the GPU count and the flip flags. With three buffers the
// first flip changes the row's flip entry and also completes through the new function, so the
// frame must be counted once, not once per function.
TEST_F(MultiGpuSync, FirstTripleFlipSetsUpAndInstallsTheSteadyVariantForLongChains) {
    {
        SCOPED_TRACE("3 buffers: the steady variant takes slot 12 and runs this flip");
        TripleRig t;
        Surface current, next;
        ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s, 0, 3), RE_OK);
        EXPECT_EQ(t.row.pfnFlip, FlipMultiGpuTripleBufferSteady);
        EXPECT_EQ(UnservedRequestCodes(), (std::vector<uint32_t>{0x232710}));
        EXPECT_EQ(t.access, 0xFFFFFFFFu);
        EXPECT_EQ(t.engine.AccessOverride, 1u);
        EXPECT_TRUE(orx_test::Companions().Calls.empty()) << "no present surfaces for a long chain";
        EXPECT_EQ(t.support.frameCounter, 1u) << "one flip, counted once";
        const auto& packets = orx_test::Recorder().Packets;
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets[0].Words, (std::vector<uint32_t>{0x900181C4, 0x40000000, 0x900181C0, 0, 0x64000001}));
        // The next flip of the engine is the steady one: no second request.
        ASSERT_EQ(t.Flip(t.row.pfnFlip, &next.s, &current.s, 0, 3), RE_OK);
        // The steady variant does not repeat the set-up, so the list still holds the one request
        // of the first flip.
        EXPECT_EQ(UnservedRequestCodes().size(), 1u);
    }
    {
        SCOPED_TRACE("an immediate first flip sends no request");
        TripleRig t;
        Surface current, next;
        // Counted from here, so that requests recorded by the blocks above do not matter.
        const size_t sent = UnservedRequestCodes().size();
        ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s, 0x8, 3), RE_OK);
        EXPECT_EQ(UnservedRequestCodes().size(), sent);
        EXPECT_EQ(t.row.pfnFlip, FlipMultiGpuTripleBufferSteady);
    }
    {
        SCOPED_TRACE("a single-GPU adapter does no multi-GPU set-up");
        TripleRig t;
        t.hw.GpuCount = 1;
        Surface current, next;
        const size_t sent = UnservedRequestCodes().size();
        ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s, 0, 3), RE_OK);
        EXPECT_NE(t.row.pfnFlip, FlipMultiGpuTripleBufferSteady);
        EXPECT_EQ(UnservedRequestCodes().size(), sent);
        EXPECT_EQ(t.access, 0x5u);
    }
}

// For a chain of two the flip creates its own surfaces, one per GPU, modelled on the next surface.
// The size, format, kind flags and pixel format of each request must equal those of that surface.
TEST_F(MultiGpuSync, FirstTripleFlipOfTwoBuffersMakesOnePresentSurfacePerGpu) {
    for (bool resolve : {false, true}) {
        SCOPED_TRACE(resolve ? "resolving" : "plain");
        TripleRig t;
        Surface current, next, companion, p0, p1;
        next.s.KindFlags = 0x8 | 0x200;
        next.s.PixelFormat.BitCount = 32;
        if (resolve) {
            next.s.Resampled = &companion.s;
            next.s.Flags2 |= 0x2;
        }
        next.s.ResampledRefCount = 2;
        auto& script = orx_test::Companions();
        script.WholeResources = true;
        // Handed out in the order of the requests, so the first becomes entry 0 and the second
        // entry 1. The rig's constructor clears the script, so it has to be filled after the rig
        // is built.
        script.Surfaces = {&p0.s, &p1.s};
        ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s), RE_OK);
        EXPECT_NE(t.row.pfnFlip, FlipMultiGpuTripleBufferSteady) << "the row keeps its flip for a chain of 2";
        ASSERT_EQ(script.Requests.size(), 2u);
        for (const SURFACE_CREATE_INFO& r : script.Requests) {
            EXPECT_EQ(r.Pool, 2u);
            EXPECT_EQ(r.Width, 1024u);
            EXPECT_EQ(r.Height, 768u);
            EXPECT_EQ(r.Format, A8R8G8B8);
            EXPECT_EQ(r.KindFlags, 0x208u);
            EXPECT_EQ(r.PixelFormat, &next.s.PixelFormat);
            EXPECT_EQ(r.SampleInfo != nullptr, resolve) << "a descriptor of zeros only when resolving";
        }
        EXPECT_EQ(t.engine.PresentSurface[0], &p0.s);
        EXPECT_EQ(t.engine.PresentSurface[1], &p1.s);
        EXPECT_EQ(t.engine.PresentMask, 3u);
        for (const Surface* p : {&p0, &p1}) {
            // Each present surface refers to the same companion as the next surface and carries
            // the same count. In the plain round that pointer is null on both sides.
            EXPECT_EQ(p->s.Resampled, next.s.Resampled);
            EXPECT_EQ(p->s.ResampledRefCount, 2u);
        }
    }
    // A creation that fails leaves its entry empty and its bit clear.
    TripleRig t;
    Surface current, next, p1;
    auto& script = orx_test::Companions();
    script.WholeResources = true;
    script.RefusedPools = 2;
    // The failed creations are not passed on: the flip still answers RE_OK. The cleared mask bits
    // are what keeps later flips off the ring path, as the test of a missing present surface below
    // shows.
    ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s), RE_OK);
    EXPECT_EQ(t.engine.PresentMask, 0u);
    EXPECT_EQ(t.engine.PresentSurface[0], nullptr);
    EXPECT_EQ(t.engine.PresentSurface[1], nullptr);
}

// On the ring path the flip is written as one entry with everything needed to carry it out later:
// control word, controllers, start addresses, and the marker and fence to wait for. Controllers is
// a bit mask, 1 for the first and 2 for the second, and an address of an unused controller stays
// 0.
TEST_F(MultiGpuSync, RingPathFillsADirectRingEntryInsteadOfPackets) {
    struct Case {
        const char* name;
        FlipFunction flip;
        uint32_t dual, sourceController, buffers;
        uint32_t controllers;
        bool merged;
    };
    const Case cases[] = {
        {"controller 1, steady", FlipMultiGpuTripleBufferSteady, 0, 0, 3, 1, false},
        {"controller 2, steady", FlipMultiGpuTripleBufferSteady, 0, 1, 3, 2, false},
        {"both controllers, triple of 2", FlipMultiGpuTripleBuffer, 2, 0, 2, 3, false},
        {"merged content: the GPU's marker", FlipMultiGpuTripleBufferSteady, 0, 0, 3, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TripleRig t;
        Surface current, next, p0, p1;
        t.RingReady(&p0.s, &p1.s);
        t.gpu[0].Head.ChipType = 11;
        t.gpu[0].DualController = c.dual;
        t.gpu[0].SourceController[0] = c.sourceController;
        t.gpu[0].Controllers[0].PanX = 8; // linear: 8 pixels of 4 bytes
        t.settings[DS_VKTDW_FlipTripleBufferEnable] = 1;
        t.record.IssuedCounter = 40;
        t.hw.DirectRing.SelectMarker = 9;
        t.support.frameCounter = 3;
        if (c.merged) {
            next.s.GpuWord = 0x400000 | 0x100000 | 0x10000;
            // Placed in entry 1 because frame 3 on two GPUs belongs to GPU 3 % 2 = 1. The ring
            // entry has to pick up this GPU's marker and not the adapter's select marker, 9, which
            // the cases without merged content use.
            next.s.RingPacket[1] = 0x77;
        }
        ASSERT_EQ(t.Flip(c.flip, &current.s, &next.s, 0, c.buffers), RE_OK);
        EXPECT_FALSE(t.AnyControllerPacket());
        ASSERT_EQ(t.hw.DirectRing.Count, 1u);
        const HW_RING_ENTRY& e = t.hw.DirectRing.Entries[0];
        const uint32_t control = c.buffers >= 3 ? 0x60000000u : 0x40000000u;
        EXPECT_EQ(e.ControlWord, control);
        EXPECT_EQ(e.Controllers, c.controllers);
        // Triple buffering moved the ring index from 0 to 1: ring value 2; a plain flip has none.
        const uint32_t bits1 = c.buffers >= 3 ? 2u << 28 : 0, bits2 = c.buffers >= 3 ? 2u << 29 : 0;
        // For three buffers this is 0x00100000 + 8 * 4 + 0x20000000 = 0x20100020. With two buffers
        // the ring bits are off and it is 0x00100020.
        EXPECT_EQ(e.StartAddress[0], c.controllers & 1 ? SURFACE_ADDRESS + 32 + bits1 : 0u);
        EXPECT_EQ(e.StartAddress[1], c.controllers & 2 ? SURFACE_ADDRESS + bits2 : 0u)
            << "chip type 11 shifts controller 2's ring bits to bit 29";
        EXPECT_EQ(e.Fence, 40u) << "the submission marker's count before this flip bumps it";
        if (c.merged) {
            EXPECT_EQ(e.Kind, 1u);
            EXPECT_EQ(e.GpuIndex, 1u) << "frame 3 on two GPUs";
            EXPECT_EQ(e.Marker, 0x77u);
        } else {
            EXPECT_EQ(e.Kind, 2u);
            EXPECT_EQ(e.Marker, 9u);
        }
        EXPECT_EQ(t.record.IssuedCounter, 41u);
        // A ring flip of two buffers exchanges the surface records and leaves saved copies on
        // them. They are put back here, while all four surfaces still exist.
        for (HAL_SURFACE* s : {&current.s, &next.s, &p0.s, &p1.s})
            RestoreSurfaceSavedImage(s);
    }
}

// Each row takes away one condition of the ring path and expects ordinary controller packets and
// an untouched ring. The triple variant uses the ring just for a chain of two, the steady one for
// a long chain, so the same three buffers decide differently for them.
TEST_F(MultiGpuSync, RingPathNeedsItsSettingsAndEveryPresentSurface) {
    struct Case {
        const char* name;
        FlipFunction flip;
        uint32_t buffers, presentMask, smartSync;
    };
    const Case cases[] = {
        {"no marker setting", FlipMultiGpuTripleBufferSteady, 3, 3, 0},
        {"triple variant with a long chain", FlipMultiGpuTripleBuffer, 3, 3, 1},
        {"a present surface missing", FlipMultiGpuTripleBuffer, 2, 1, 1},
        {"FlipMultiGpu never takes it", FlipMultiGpu, 3, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TripleRig t;
        Surface current, next, p0, p1;
        t.RingReady(&p0.s, &p1.s);
        t.engine.PresentMask = c.presentMask;
        t.settings[DS_VKTDW_Use_SmartCPUSync] = c.smartSync;
        ASSERT_EQ(t.Flip(c.flip, &current.s, &next.s, 0, c.buffers), RE_OK);
        EXPECT_TRUE(t.AnyControllerPacket());
        EXPECT_EQ(t.hw.DirectRing.Count, 0u);
        EXPECT_EQ(current.s.SavedImage, nullptr) << "no records exchanged";
    }
    // With every present surface, finished ring entries are retired before the flip takes its entry.
    TripleRig t;
    Surface current, next, p0, p1;
    t.RingReady(&p0.s, &p1.s);
    // The count is at its limit but no entry has a fence to wait for. The flip must first retire
    // all three and then add its own, which leaves a count of 1; without the retiring it would
    // find no room.
    t.hw.DirectRing.Count = 3; // full: all three done (no fence)
    for (HW_RING_ENTRY& e : t.hw.DirectRing.Entries)
        e.Fence = HW_RING_NO_FENCE;
    ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s), RE_OK);
    EXPECT_EQ(t.hw.DirectRing.Count, 1u);
    for (HAL_SURFACE* s : {&current.s, &next.s, &p0.s, &p1.s})
        RestoreSurfaceSavedImage(s);
}

// Instead of copying pixels the flip passes the contents round the four records: current to next,
// next to the first present surface, on to the second, and back to current. Callers hold pointers
// to the records, so links, handles and self-references must stay with each record while
// addresses, pitch and allocation move.
TEST_F(MultiGpuSync, RingFlipOfTwoBuffersTurnsTheRecordsKeepingTheirIdentity) {
    TripleRig t;
    Surface current, next, p0, p1;
    t.RingReady(&p0.s, &p1.s);
    HAL_SURFACE* records[] = {&current.s, &next.s, &p0.s, &p1.s};
    HAL_SURFACE links[4]{};
    for (uint32_t i = 0; i < 4; ++i) {
        HAL_SURFACE& s = *records[i];
        s.AlignedAddress = 0x100000 * (i + 1); // the contents
        s.Pitch = 4096 + i;
        // Points into the record itself, so a plain copy of the contents would leave it aimed at
        // another record's allocation. It has to be set anew after the turn, while
        // Allocation.Size, 1000 + i, moves with the contents.
        s.CurrentAllocation = &s.Allocation;
        s.Allocation.Size = 1000 + i;
        s.NextAttachment = &links[i]; // the identity
        s.PreviousAttachment = &links[(i + 1) % 4];
        s.FaceFirst = &s;
        s.SubResources[0] = &s;
        s.ResourceHandle = 0x10 + i;
        s.AllocationHandle = 0x20 + i;
        s.KernelResourceHandle = 0x30 + i;
    }
    t.hal.ApplicationId = 132; // keeps the ring's start in the adapter-wide block
    ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &current.s, &next.s), RE_OK);
    ASSERT_EQ(t.hw.DirectRing.Count, 1u);
    EXPECT_EQ(t.hw.DirectRing.Entries[0].StartAddress[0], 0x200000u) << "the new surface's start, before the turn";
    EXPECT_EQ(t.wide.FlipStartAddress, 0x200000u);
    // Each record took the contents of the one before it; the current surface those of the last present surface.
    const uint32_t from[4] = {3, 0, 1, 2};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        HAL_SURFACE& s = *records[i];
        EXPECT_EQ(s.AlignedAddress, 0x100000 * (from[i] + 1));
        EXPECT_EQ(s.Pitch, 4096 + from[i]);
        EXPECT_EQ(s.CurrentAllocation, &s.Allocation) << "its own embedded allocation record";
        EXPECT_EQ(s.Allocation.Size, 1000 + from[i]);
        EXPECT_EQ(s.NextAttachment, &links[i]);
        EXPECT_EQ(s.PreviousAttachment, &links[(i + 1) % 4]);
        EXPECT_EQ(s.FaceFirst, &s);
        EXPECT_EQ(s.SubResources[0], &s);
        EXPECT_EQ(s.ResourceHandle, 0x10 + i);
        EXPECT_EQ(s.AllocationHandle, 0x20 + i);
        EXPECT_EQ(s.KernelResourceHandle, 0x30 + i);
        ASSERT_NE(s.SavedImage, nullptr);
        EXPECT_EQ(static_cast<HAL_SURFACE*>(s.SavedImage)->AlignedAddress, 0x100000 * (i + 1)) << "the saved copy";
    }
    // The front surface's mark went with its contents to the new surface's record.
    EXPECT_NE(next.s.GpuWord & 0x1000000, 0u);
    // A second flip keeps the first saved copies; the release puts the records back as they were.
    void* saved = current.s.SavedImage;
    ASSERT_EQ(t.Flip(FlipMultiGpuTripleBuffer, &next.s, &current.s), RE_OK);
    // The saved copy must stay the one from before the first turn. If the second flip saved again,
    // the release would bring back the turned contents and not the original ones.
    EXPECT_EQ(current.s.SavedImage, saved);
    for (uint32_t i = 0; i < 4; ++i) {
        RestoreSurfaceSavedImage(records[i]);
        EXPECT_EQ(records[i]->AlignedAddress, 0x100000 * (i + 1));
        EXPECT_EQ(records[i]->SavedImage, nullptr);
    }
}

// Whichever resource runs out, command space or a ring entry, the flip must not count the frame,
// issue a marker or leave another GPU selected, so the caller can repeat it from the same state.
TEST_F(MultiGpuSync, RefusedSpaceAnswers5ForEveryFlip) {
    struct Case {
        const char* name;
        FlipFunction flip;
        bool ring;
        bool multiGpuVariant;
        uint32_t buffers;
    };
    const Case cases[] = {
        {"row 1", ResourceEngineFlip, false, false, 3},
        {"FlipMultiGpu", FlipMultiGpu, false, true, 3},
        {"triple buffer", FlipMultiGpuTripleBuffer, false, true, 3},
        {"steady", FlipMultiGpuTripleBufferSteady, false, true, 3},
        {"steady, no free ring entry", FlipMultiGpuTripleBufferSteady, true, true, 3},
        {"triple buffer of 2, no free ring entry", FlipMultiGpuTripleBuffer, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TripleRig t;
        // Marks the set-up as done, so that FlipMultiGpuTripleBuffer keeps its own code path for
        // three buffers and does not hand over to the steady variant.
        t.engine.MultiGpuFlipFlags = 1;
        Surface current, next, p0, p1;
        if (c.ring) {
            t.RingReady(&p0.s, &p1.s);
            // All three entries wait for fence 1000 while the completed value stays at 0, so none
            // can be retired. The count must still be 3 afterwards, which shows that no pending
            // entry was dropped to make room.
            t.hw.DirectRing.Count = 3; // every entry pending
            for (HW_RING_ENTRY& e : t.hw.DirectRing.Entries)
                e.Fence = 1000;
        } else {
            orx_test::Recorder().RefuseReserve = 1;
        }
        EXPECT_EQ(t.Flip(c.flip, &current.s, &next.s, 0, c.buffers), RE_NO_SPACE);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty()) << "no words written";
        // The content step ran before the refusal; the frame was not counted.
        EXPECT_NE(std::find(t.Events().begin(), t.Events().end(), "sync 1"), t.Events().end());
        EXPECT_EQ(t.support.frameCounter, 0u);
        EXPECT_EQ(t.record.IssuedCounter, 0u);
        EXPECT_EQ(t.context3d->gpuMask, 3u);
        if (c.multiGpuVariant) {
            EXPECT_EQ(t.Events().back(), "mask 3") << "the GPU mask restored";
        }
        EXPECT_EQ(t.hw.DirectRing.Count, c.ring ? 3u : 0u);
    }
}

} // namespace

} // namespace multi_gpu_sync_test
