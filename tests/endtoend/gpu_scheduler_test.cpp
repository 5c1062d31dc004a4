// The graphics kernel's scheduler driving the miniport and the adapter model: command buffers built by hand go
// render -> patch -> submit and their fences come back through the interrupt routine and the DPC.
#include <cstdio>
#include <filesystem>

#include "gpu_fixture.h"
#include "shared/command_parser.h"

namespace {

using orx_test::GpuTest;
using orx_test::kDepthClass;
using orx_test::kDepthRegister;
using orx_test::kTargetClass;
using orx_test::kTargetRegister;
using orx_test::RegisterPacket;
using orx_test::WithCheckTrailer;
using plat::dxgk::GpuOptions;

GpuOptions WithAperture() {
    GpuOptions o;
    o.agpApertureBytes = 0x1000000;
    return o;
}

TEST_F(GpuTest, AHandBuiltBufferRunsAndItsFenceComesBackThroughTheInterrupt) {
    struct Case {
        const char* name;
        GpuOptions options;
        ULONG dmaSegment; // where the device's DMA buffers live (0: system memory, 2: the aperture)
    };
    // The board has a driver-managed GART: once its aperture is set up, the DMA buffers live in the aperture
    // segment whether or not the graphics kernel offers an AGP aperture too.
    GpuOptions stepped;
    stepped.engineWordsPerStep = 8;
    const Case cases[] = {
        {"no AGP aperture", GpuOptions{}, 2}, {"AGP aperture", WithAperture(), 2}, {"stepped", stepped, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::dxgk::GpuScheduler& gpu = Start(c.options);
        ASSERT_TRUE(gpu.Started());
        ASSERT_NE(gpu.Segment(1), nullptr);
        EXPECT_EQ(gpu.Segment(1)->flags & DXGK_SEGMENTFLAGS_CPUVISIBLE, DXGK_SEGMENTFLAGS_CPUVISIBLE);
        const uint32_t device = NewDevice();
        const DXGK_DEVICEINFO* info = gpu.DeviceInfo(device);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->DmaBufferSegmentSet, c.dmaSegment);

        const std::vector<uint32_t> packets = {RegisterPacket(0x1F1C, 3), 0x11, 0x22, 0x33, NOP_COMMAND,
                                               RegisterPacket(0x2888, 1), 0x44};
        const auto r = Render(device, WithCheckTrailer(packets));
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.fence, 1u);
        EXPECT_EQ(r.dmaBytes, packets.size() * 4) << "the trailer stays behind";
        EXPECT_EQ(gpu.WaitForFence(1), STATUS_SUCCESS);
        EXPECT_EQ(gpu.CompletedFence(), 1u);
        EXPECT_GE(gpu.Interrupts(), 1u);
        EXPECT_GE(gpu.Dpcs(), 1u);
        // What DxgkCbNotifyInterrupt received: the completion of fence 1.
        ASSERT_FALSE(gpu.Callbacks().Interrupts.empty());
        EXPECT_EQ(gpu.Callbacks().Interrupts.back().InterruptType, DXGK_INTERRUPT_DMA_COMPLETED);
        EXPECT_EQ(gpu.Callbacks().Interrupts.back().DmaCompleted.SubmissionFenceId, 1u);
        // The engine fetched the buffer (a system-memory buffer goes through the command window instead) and
        // ran it into the 3D register file.
        const auto& engine = gpu.Engine();
        if (c.dmaSegment) {
            ASSERT_FALSE(engine.Fetches().empty());
            EXPECT_TRUE(engine.Fetches()[0].ok);
            EXPECT_EQ(engine.Fetches()[0].command, DMA_COMMAND_APERTURE | packets.size());
        }
        EXPECT_EQ(engine.EngineRegister(0x1F1C), 0x11u);
        EXPECT_EQ(engine.EngineRegister(0x1F24), 0x33u);
        EXPECT_EQ(engine.EngineRegister(0x2888), 0x44u);
        EXPECT_EQ(engine.UnknownWords(), 0u);
        ASSERT_EQ(gpu.Submissions().size(), 1u);
        EXPECT_EQ(gpu.Submissions()[0].dma, packets);
        gpu_.reset();
    }
}

TEST_F(GpuTest, FencesAreFreshAndInOrderAcrossManySubmissions) {
    plat::dxgk::GpuScheduler& gpu = Start(WithAperture());
    const uint32_t device = NewDevice();
    for (uint32_t i = 1; i <= 5; ++i) {
        const auto r = Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), i}));
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.fence, i);
    }
    EXPECT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    EXPECT_EQ(gpu.CompletedFence(), 5u);
    EXPECT_EQ(gpu.Engine().EngineRegister(0x1F1C), 5u) << "the last buffer ran last";
    EXPECT_EQ(gpu.CompletedFences(device), (std::vector<ULONG>{1, 2, 3, 4, 5}));
}

// A long run on one adapter forgets what is over between its steps: the notifications the callbacks logged and
// the retired submissions. The fences after that still come back through the interrupt (no wait runs into the
// timeout, no hang is recorded), and a submission still in flight is kept for its wait.
TEST_F(GpuTest, ForgettingRetiredRecordsKeepsLaterFencesComingBack) {
    plat::dxgk::GpuScheduler& gpu = Start(WithAperture());
    const uint32_t device = NewDevice();
    for (uint32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        for (uint32_t i = 0; i < 2; ++i)
            ASSERT_EQ(Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), round})).status, STATUS_SUCCESS);
        EXPECT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
        EXPECT_FALSE(gpu.LastHang().has_value());
        EXPECT_EQ(gpu.CompletedFence(), 2 * round);
        EXPECT_EQ(gpu.Submissions().size(), 2u);
        gpu.ForgetRetiredRecords();
        EXPECT_TRUE(gpu.Submissions().empty());
        EXPECT_TRUE(gpu.Callbacks().Interrupts.empty());
    }
    // One in flight on a halted engine stays, with its wait and its hang record.
    gpu.Engine().Halt();
    const auto hung = Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x5A5A}));
    ASSERT_EQ(hung.status, STATUS_SUCCESS);
    gpu.ForgetRetiredRecords();
    ASSERT_EQ(gpu.Submissions().size(), 1u);
    EXPECT_EQ(gpu.Submissions()[0].fence, hung.fence);
    EXPECT_EQ(gpu.WaitForFence(hung.fence), STATUS_IO_TIMEOUT);
    ASSERT_TRUE(gpu.LastHang().has_value());
    EXPECT_EQ(gpu.LastHang()->device, device);
    EXPECT_EQ(gpu.RecoverFromTimeout(), STATUS_SUCCESS);
    gpu.ForgetRetiredRecords();
    EXPECT_TRUE(gpu.Submissions().empty()) << "the aborted submission is retired";
    const auto next = Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x6B6B}));
    ASSERT_EQ(next.status, STATUS_SUCCESS);
    EXPECT_EQ(gpu.WaitForFence(next.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(0x1F1C), 0x6B6Bu);
}

TEST_F(GpuTest, AnAllocationIsPatchedWithItsSegmentAddressBeforeTheEngineFetchesIt) {
    for (const GpuOptions& options : {GpuOptions{}, WithAperture()}) {
        plat::dxgk::GpuScheduler& gpu = Start(options);
        const uint32_t device = NewDevice();
        const D3DKMT_HANDLE first = Allocate(UMD_SEGMENT_LOCAL, 0x10000);
        const D3DKMT_HANDLE second = Allocate(UMD_SEGMENT_LOCAL, 0x4000);
        ASSERT_NE(second, 0u);
        const plat::dxgk::GpuAllocation* a = gpu.Allocation(first);
        const plat::dxgk::GpuAllocation* b = gpu.Allocation(second);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a->address, b->address);
        // Placeholders in the buffer; the patch list names the dwords and the allocations (plain addresses).
        // The render target and, two registers on, the depth buffer, with the classes their emitters give them.
        const std::vector<uint32_t> packets = {RegisterPacket(kTargetRegister, 3), 0xAAAAAAA0, 0, 0xBBBBBBB0};
        // Both are written by the engine: both listed for writing.
        const std::vector<D3DDDI_ALLOCATIONLIST> list = {{first, 1, 0, 0}, {second, 1, 0, 0}};
        const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, kTargetClass, 0x100, 4, 0},
                                                               {1, 0, kDepthClass, 0, 12, 0}};
        // Twice: first not resident at render (placed by the patch), then resident at render.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const auto r = Render(device, WithCheckTrailer(packets), list, patches);
            ASSERT_EQ(r.status, STATUS_SUCCESS);
            ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
            EXPECT_EQ(gpu.Engine().EngineRegister(kTargetRegister), a->address + 0x100);
            EXPECT_EQ(gpu.Engine().EngineRegister(kDepthRegister), b->address);
            EXPECT_EQ(a->lastFence, r.fence);
        }
        EXPECT_EQ(gpu.DestroyAllocations({first}, nullptr, false), STATUS_SUCCESS);
        EXPECT_EQ(gpu.DestroyAllocations({second}, nullptr, false), STATUS_SUCCESS);
        EXPECT_EQ(gpu.LiveAllocations(), 0u);
        gpu_.reset();
    }
}

TEST_F(GpuTest, AnEmptyAllocationEntryReachesTheMiniportAsAddressZero) {
    plat::dxgk::GpuScheduler& gpu = Start(WithAperture());
    const uint32_t device = NewDevice();
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{0, 0, 0, 0}};
    // A texture unit with nothing bound: its address word (class 12, the address above the format bits) names
    // the empty entry at offset 0, and its next register takes no memory-kind bit for memory that is neither
    // local nor aperture.
    const uint32_t kTextureUnit = 0x2180;
    const auto r = Render(device, WithCheckTrailer({RegisterPacket(kTextureUnit, 2), 0, 0}), list,
                          {{0, 0, PATCH_SHIFTED_PAIR_FIRST, 0, 4, 0}});
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(r.fence), STATUS_SUCCESS);
    ASSERT_FALSE(gpu.Submissions().empty());
    const std::vector<uint32_t>& dma = gpu.Submissions().back().dma;
    ASSERT_GE(dma.size(), 3u);
    EXPECT_EQ(dma[1], 0u) << "nothing bound: address 0";
    EXPECT_EQ(dma[2], 0u);
    // A memory copy whose two address words name the empty entry at offsets of the process's choosing would
    // reach whatever lies there: the miniport refuses it.
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, PATCH_ALIGNED16_FIRST, 0x40, 4, 0},
                                                           {0, 0, PATCH_ALIGNED16_LAST, 0x80, 8, 0}};
    EXPECT_EQ(Render(device, WithCheckTrailer({DMA_COPY_COMMAND, 0, 0, 0}), list, patches).status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(GpuTest, TwoDevicesSubmitInterleavedAndEachSeesOnlyItsOwnFences) {
    plat::dxgk::GpuScheduler& gpu = Start(WithAperture());
    const uint32_t one = NewDevice();
    const uint32_t two = NewDevice();
    ASSERT_NE(one, two);
    ASSERT_EQ(Render(one, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x101})).fence, 1u);
    ASSERT_EQ(gpu.WaitForFence(1), STATUS_SUCCESS);
    // The engine stalls: device two's buffer and device one's next wait in the FIFO.
    gpu.Engine().Halt();
    ASSERT_EQ(Render(two, WithCheckTrailer({RegisterPacket(0x1F20, 1), 0x202})).fence, 2u);
    ASSERT_EQ(Render(one, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x103})).fence, 3u);
    for (int i = 0; i < 10; ++i)
        gpu.Pump();
    EXPECT_EQ(gpu.CompletedFences(one), (std::vector<ULONG>{1}));
    EXPECT_TRUE(gpu.CompletedFences(two).empty());
    gpu.Engine().Resume();
    ASSERT_EQ(gpu.WaitForFence(2), STATUS_SUCCESS);
    ASSERT_EQ(gpu.WaitForFence(3), STATUS_SUCCESS);
    EXPECT_EQ(gpu.CompletedFences(one), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(gpu.CompletedFences(two), (std::vector<ULONG>{2}));
    EXPECT_EQ(gpu.Engine().EngineRegister(0x1F1C), 0x103u);
    EXPECT_EQ(gpu.Engine().EngineRegister(0x1F20), 0x202u);
    EXPECT_EQ(gpu.DestroyDevice(two), STATUS_SUCCESS);
    EXPECT_EQ(gpu.LiveDevices(), 1u);
}

TEST_F(GpuTest, AHangEndsTheWaitWithinTheBoundAndRecoveryLetsTheNextBufferRun) {
    GpuOptions options = WithAperture();
    options.fenceTimeout = 5000000; // 0.5 s
    plat::dxgk::GpuScheduler& gpu = Start(options);
    const uint32_t device = NewDevice();
    ASSERT_EQ(Render(device, WithCheckTrailer({NOP_COMMAND})).fence, 1u);
    ASSERT_EQ(gpu.WaitForFence(1), STATUS_SUCCESS);

    gpu.Engine().Halt();
    const auto hung = Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x5A5A}));
    ASSERT_EQ(hung.status, STATUS_SUCCESS);
    const int64_t before = plat::Now();
    EXPECT_EQ(gpu.WaitForFence(hung.fence), STATUS_IO_TIMEOUT);
    const int64_t waited = plat::Now() - before;
    EXPECT_GE(waited, options.fenceTimeout);
    EXPECT_LE(waited, options.fenceTimeout + options.stepTime);
    ASSERT_TRUE(gpu.LastHang().has_value());
    EXPECT_EQ(gpu.LastHang()->hungFence, hung.fence);
    EXPECT_EQ(gpu.LastHang()->device, device);
    EXPECT_EQ(gpu.LastHang()->completed, 1u);

    // The timeout recovery of the miniport: the engine is soft-reset and the next submission re-arms it.
    const size_t resets = gpu.Board().EngineResetWords().size();
    EXPECT_EQ(gpu.RecoverFromTimeout(), STATUS_SUCCESS);
    EXPECT_GT(gpu.Board().EngineResetWords().size(), resets);
    EXPECT_FALSE(gpu.Engine().Halted()) << "the soft reset freed the engine";
    EXPECT_TRUE(gpu.Submissions().back().aborted);
    EXPECT_NE(gpu.Engine().EngineRegister(0x1F1C), 0x5A5Au) << "the lost buffer never ran";

    const auto next = Render(device, WithCheckTrailer({RegisterPacket(0x1F1C, 1), 0x6B6B}));
    ASSERT_EQ(next.status, STATUS_SUCCESS);
    EXPECT_EQ(next.fence, hung.fence + 1);
    EXPECT_EQ(gpu.WaitForFence(next.fence), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().EngineRegister(0x1F1C), 0x6B6Bu);
}

TEST_F(GpuTest, ABufferChangedAfterItsTrailerIsRefusedBeforeTheEngine) {
    plat::dxgk::GpuScheduler& gpu = Start();
    const uint32_t device = NewDevice();
    std::vector<uint32_t> words = WithCheckTrailer({RegisterPacket(0x1F1C, 2), 1, 2, NOP_COMMAND});
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> changed = words;
        changed[i] ^= 0x00010000;
        const auto r = Render(device, changed);
        EXPECT_EQ(r.status, STATUS_ILLEGAL_INSTRUCTION);
        EXPECT_EQ(r.fence, 0u);
    }
    EXPECT_EQ(gpu.LastSubmittedFence(), 0u);
    EXPECT_TRUE(gpu.Engine().Fetches().empty());
}

TEST_F(GpuTest, TheGraphicsKernelRefusesWhatTheDeviceDidNotAnnounce) {
    plat::dxgk::GpuScheduler& gpu = Start();
    const uint32_t device = NewDevice();
    const DXGK_DEVICEINFO info = *gpu.DeviceInfo(device);
    const D3DKMT_HANDLE allocation = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    const std::vector<uint32_t> words = WithCheckTrailer({NOP_COMMAND});
    std::vector<uint8_t> big(info.DmaBufferSize + 4, 0);
    std::vector<D3DDDI_ALLOCATIONLIST> longList(info.AllocationListSize + 1,
                                                D3DDDI_ALLOCATIONLIST{allocation, 0, 0, 0});
    std::vector<D3DDDI_PATCHLOCATIONLIST> longPatches(info.PatchLocationListSize + 1, D3DDDI_PATCHLOCATIONLIST{});
    const D3DDDI_ALLOCATIONLIST unknown{0x7777, 0, 0, 0};

    struct Case {
        const char* name;
        plat::dxgk::GpuScheduler::RenderRequest request;
        NTSTATUS status;
    };
    auto base = [&] {
        plat::dxgk::GpuScheduler::RenderRequest r;
        r.device = device;
        r.caller = orx_test::kApp;
        r.command = Place(words);
        r.commandLength = static_cast<ULONG>(words.size() * 4);
        return r;
    };
    std::vector<Case> cases;
    {
        auto r = base();
        r.commandLength = info.DmaBufferSize + 4;
        r.command = big.data();
        cases.push_back({"command longer than the DMA buffer", r, STATUS_INVALID_PARAMETER});
    }
    {
        auto r = base();
        r.allocations = longList.data();
        r.allocationCount = static_cast<ULONG>(longList.size());
        cases.push_back({"allocation list too long", r, STATUS_INVALID_PARAMETER});
    }
    {
        auto r = base();
        r.patches = longPatches.data();
        r.patchCount = static_cast<ULONG>(longPatches.size());
        cases.push_back({"patch list too long", r, STATUS_INVALID_PARAMETER});
    }
    {
        auto r = base();
        r.allocations = &unknown;
        r.allocationCount = 1;
        cases.push_back({"unknown allocation handle", r, STATUS_INVALID_HANDLE});
    }
    {
        auto r = base();
        r.allocationCount = 1;
        cases.push_back({"count without a list", r, STATUS_INVALID_PARAMETER});
    }
    {
        auto r = base();
        r.device = 99;
        cases.push_back({"unknown device", r, STATUS_INVALID_HANDLE});
    }
    {
        auto r = base();
        r.commandLength = 0;
        cases.push_back({"empty command", r, STATUS_INVALID_PARAMETER});
    }
    const size_t streamBefore = gpu.Engine().Stream().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = gpu.Render(c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.fence, 0u);
    }
    EXPECT_EQ(gpu.LastSubmittedFence(), 0u);
    EXPECT_EQ(gpu.Engine().Stream().size(), streamBefore) << "nothing reached the engine";
    EXPECT_EQ(gpu.WaitForFence(1), STATUS_INVALID_PARAMETER) << "a fence never handed out";
}

TEST_F(GpuTest, LockWaitsForTheWorkThatUsesTheAllocation) {
    GpuOptions options = WithAperture();
    options.engineWordsPerStep = 4;
    plat::dxgk::GpuScheduler& gpu = Start(options);
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    const std::vector<D3DDDI_ALLOCATIONLIST> list = {{h, 1, 0, 0}};
    const std::vector<D3DDDI_PATCHLOCATIONLIST> patches = {{0, 0, kTargetClass, 0, 4, 0}};
    const auto r = Render(device, WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0}), list, patches);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_FALSE(gpu.FenceDone(r.fence)) << "the stepped engine has not run it yet";
    void* data = nullptr;
    ASSERT_EQ(gpu.Lock(h, &data), STATUS_SUCCESS);
    EXPECT_TRUE(gpu.FenceDone(r.fence));
    EXPECT_EQ(data, gpu.Allocation(h)->host);
    EXPECT_EQ(gpu.Unlock(h), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Unlock(h), STATUS_INVALID_PARAMETER) << "not locked";
    EXPECT_EQ(gpu.Lock(0x1234, &data), STATUS_INVALID_HANDLE);

    // A hung engine: the lock gives up after the bound.
    gpu.Engine().Halt();
    ASSERT_EQ(Render(device, WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0}), list, patches).status,
              STATUS_SUCCESS);
    EXPECT_EQ(gpu.Lock(h, &data), STATUS_IO_TIMEOUT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(gpu.RecoverFromTimeout(), STATUS_SUCCESS);
}

TEST_F(GpuTest, EverySubmittedBufferCanBeRecordedToAFolder) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orx_record_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    GpuOptions options;
    options.recordFolder = folder.string();
    plat::dxgk::GpuScheduler& gpu = Start(options);
    const uint32_t device = NewDevice();
    const std::vector<std::vector<uint32_t>> buffers = {WithCheckTrailer({NOP_COMMAND}),
                                                        WithCheckTrailer({RegisterPacket(0x1F1C, 2), 7, 8})};
    for (const auto& b : buffers)
        ASSERT_EQ(Render(device, b).status, STATUS_SUCCESS);
    for (size_t i = 0; i < buffers.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "submission-%06u.bin", static_cast<unsigned>(i + 1));
        std::FILE* f = std::fopen((folder / name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        std::vector<uint32_t> words(buffers[i].size() + 1);
        const size_t n = std::fread(words.data(), 4, words.size(), f);
        std::fclose(f);
        words.resize(n);
        EXPECT_EQ(words, buffers[i]);
    }
    EXPECT_EQ(gpu.WaitIdle(), STATUS_SUCCESS);
    std::filesystem::remove_all(folder);
}

// Every device holds its own handle of each allocation it uses: one made with no device is opened on every
// device (and on a device made later), one made through a device on that device alone; the handles go when
// the allocation or the device goes, and nothing of them is left in the miniport's pool.
TEST_F(GpuTest, EachDeviceHoldsItsOwnAllocationHandlesAndTheyGoWithTheAllocationOrTheDevice) {
    plat::dxgk::GpuScheduler& gpu = Start(WithAperture());
    const uint32_t first = NewDevice();
    const size_t beforeAllocations = plat::PoolLiveBlocks();
    const D3DKMT_HANDLE shared = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    const D3DKMT_HANDLE own = Allocate(UMD_SEGMENT_LOCAL, 0x1000, first);
    ASSERT_NE(shared, 0u);
    ASSERT_NE(own, 0u);
    const uint32_t second = NewDevice();
    ASSERT_NE(gpu.DeviceAllocation(first, shared), nullptr);
    ASSERT_NE(gpu.DeviceAllocation(second, shared), nullptr) << "opened on a device made later";
    EXPECT_NE(gpu.DeviceAllocation(first, shared), gpu.DeviceAllocation(second, shared));
    EXPECT_NE(gpu.DeviceAllocation(first, own), nullptr);
    EXPECT_EQ(gpu.DeviceAllocation(second, own), nullptr) << "made through the first device only";
    EXPECT_EQ(gpu.OpenAllocations(second, {0x7777}), STATUS_INVALID_HANDLE);

    // The second device opens the first's allocation and goes: its handles go with it.
    const size_t beforeOpen = plat::PoolLiveBlocks();
    ASSERT_EQ(gpu.OpenAllocations(second, {own}), STATUS_SUCCESS);
    EXPECT_EQ(plat::PoolLiveBlocks(), beforeOpen + 1);
    ASSERT_EQ(gpu.DestroyDevice(second), STATUS_SUCCESS);
    EXPECT_EQ(gpu.DeviceAllocation(second, own), nullptr);

    // The allocations go: the first device's handles go with them.
    ASSERT_EQ(gpu.DestroyAllocations({shared, own}, nullptr, false), STATUS_SUCCESS);
    EXPECT_EQ(gpu.DeviceAllocation(first, shared), nullptr);
    EXPECT_EQ(gpu.DeviceAllocation(first, own), nullptr);
    EXPECT_EQ(plat::PoolLiveBlocks(), beforeAllocations) << "no allocation or per-device record left";
}

} // namespace
