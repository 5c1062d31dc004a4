// The runtime's callbacks routed through the graphics kernel into the miniport: adapter information,
// allocations with their private data, command buffers from the user-mode command-buffer manager, escapes
// reaching the miniport's fence page, and locks after the GPU work.
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/process_state_services.h"
#include "gpu_fixture.h"
#include "miniport/core/adapter_context.h"
#include "miniport/core/allocations.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "shared/adapter_info.h"
#include "shared/escape_records.h"

namespace {

using orx_test::GpuTest;
using orx_test::kApp;
using orx_test::kDepthClass;
using orx_test::kDepthRegister;
using orx_test::kTargetClass;
using orx_test::kTargetRegister;
using orx_test::RegisterPacket;
using orx_test::WithCheckTrailer;
using plat::runtime::KernelDevice;
using plat::runtime::KernelRuntime;

// Puts the runtime's callback layer on top of the scheduler that GpuTest starts, so that a test
// can act as the user-mode driver: it calls through create_.pCallbacks and checks in gpu_ what
// arrived below. Each test calls Open first, which fills create_ with the buffer, the lists and
// the callback table. A render may answer with new buffers, so create_ has to follow the replies
// or the next words go into a buffer that is no longer in use.
class KernelRuntimeTest : public GpuTest {
protected:
    // The order is fixed: Start brings up gpu_, the runtime is built over *gpu_, and CreateDevice
    // then fills create_, which the helpers below write through.
    void Open(const plat::dxgk::GpuOptions& options = {}) {
        Start(options);
        runtime_ = std::make_unique<KernelRuntime>(*gpu_, kApp);
        device_ = runtime_->CreateDevice(&create_);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        // The runtime was built over *gpu_, so it goes first, while the scheduler it works with
        // still exists.
        runtime_.reset();
        GpuTest::TearDown();
    }

    // Fills the buffer in use with the words, the lists with the entries, and calls pfnRenderCb.
    HRESULT RenderWords(const std::vector<uint32_t>& words, const std::vector<D3DDDI_ALLOCATIONLIST>& allocations = {},
                        const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches = {}) {
        // Nothing is checked here: the words and entries must fit the sizes announced in create_.
        // Empty lists copy nothing and are sent with a count of 0.
        std::memcpy(create_.pCommandBuffer, words.data(), words.size() * 4);
        std::copy(allocations.begin(), allocations.end(), create_.pAllocationList);
        std::copy(patches.begin(), patches.end(), create_.pPatchLocationList);
        D3DDDICB_RENDER r{};
        r.CommandLength = static_cast<uint32_t>(words.size() * 4);
        r.NumAllocations = static_cast<uint32_t>(allocations.size());
        r.NumPatchLocations = static_cast<uint32_t>(patches.size());
        // The result is kept until the reply is adopted, so the buffers move on after a refused
        // render as well as after a good one.
        const HRESULT result = create_.pCallbacks->pfnRenderCb(create_.hDevice, &r);
        Adopt(r);
        return result;
    }
    // Takes over the buffer and lists that a render handed back. A null pointer in the reply means
    // that the current one stays in use. The sizes in the reply are not taken over.
    void Adopt(const D3DDDICB_RENDER& r) {
        if (r.pNewCommandBuffer)
            create_.pCommandBuffer = r.pNewCommandBuffer;
        if (r.pNewAllocationList)
            create_.pAllocationList = r.pNewAllocationList;
        if (r.pNewPatchLocationList)
            create_.pPatchLocationList = r.pNewPatchLocationList;
    }

    std::unique_ptr<KernelRuntime> runtime_;
    // Comes from runtime_->CreateDevice and is not deleted here. The tests read the kernel device
    // number, the fences and the render statuses from it.
    KernelDevice* device_ = nullptr;
    D3DDDIARG_CREATEDEVICE create_{};
};

TEST_F(KernelRuntimeTest, TheDriverGetsTheAdapterInformationTheStartedAdapterProduced) {
    Open();
    UMD_ADAPTER_INFO info;
    // The fill pattern keeps a field that the query did not write from passing as a zero or as a
    // real value.
    std::memset(&info, 0xAB, sizeof info);
    D3DDDICB_QUERYADAPTERINFO q{&info, sizeof info};
    const D3DDDI_ADAPTERCALLBACKS* cb = runtime_->AdapterCallbacks();
    ASSERT_EQ(cb->pfnQueryAdapterInfoCb(runtime_->AdapterHandle(), &q), S_OK);
    EXPECT_EQ(info.VendorId, 0x5A54);
    EXPECT_EQ(info.DeviceId, 0x8E10);
    EXPECT_EQ(info.BaseClass, 3);
    EXPECT_EQ(info.VideoMemorySize, 0x4000000u) << "what the start read from the firmware";
    EXPECT_EQ(info.BaseAddresses[0], gpu_->Options().board.RegisterBase);

    // A buffer too small for the record is refused and left as it was.
    std::vector<uint8_t> small(100, 0x5C);
    // With all 100 bytes set to 0x5C beforehand, the comparison below would show even a partial
    // copy into the short buffer.
    D3DDDICB_QUERYADAPTERINFO shortQuery{small.data(), static_cast<uint32_t>(small.size())};
    EXPECT_NE(cb->pfnQueryAdapterInfoCb(runtime_->AdapterHandle(), &shortQuery), S_OK);
    EXPECT_EQ(small, std::vector<uint8_t>(100, 0x5C));
}

TEST_F(KernelRuntimeTest, DeviceCreationHandsOutTheBufferAndListsTheKernelAnnounced) {
    Open();
    // The expected sizes come from the kernel's own device record and not from constants, so the
    // test holds for whatever sizes the miniport announces.
    const DXGK_DEVICEINFO* info = gpu_->DeviceInfo(device_->kernelDevice);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(create_.hDevice, device_);
    EXPECT_EQ(create_.CommandBufferSize, info->DmaBufferSize);
    EXPECT_EQ(create_.AllocationListSize, info->AllocationListSize);
    EXPECT_EQ(create_.PatchLocationListSize, info->PatchLocationListSize);
    EXPECT_TRUE(plat::IsUserRange(kApp, create_.pCommandBuffer, create_.CommandBufferSize, true))
        << "the command buffer is memory of the driver's process";
    // Every render hands back a fresh buffer of the same size.
    D3DDDICB_RENDER r{};
    const std::vector<uint32_t> words = WithCheckTrailer({NOP_COMMAND});
    // The buffer is filled by hand because RenderWords keeps its D3DDDICB_RENDER to itself, and
    // here the reply in r is what gets checked.
    std::memcpy(create_.pCommandBuffer, words.data(), words.size() * 4);
    r.CommandLength = static_cast<uint32_t>(words.size() * 4);
    void* before = create_.pCommandBuffer;
    ASSERT_EQ(create_.pCallbacks->pfnRenderCb(create_.hDevice, &r), S_OK);
    EXPECT_NE(r.pNewCommandBuffer, before);
    EXPECT_EQ(r.NewCommandBufferSize, info->DmaBufferSize);
    EXPECT_EQ(r.NewAllocationListSize, info->AllocationListSize);
    EXPECT_EQ(r.NewPatchLocationListSize, info->PatchLocationListSize);
    // Callbacks whose paths are not built answer a logged failure; a present without its arguments is refused.
    EXPECT_EQ(create_.pCallbacks->pfnFlipOverlayCb(create_.hDevice, nullptr), E_FAIL);
    // The call failed and was still counted, so the count tells how often a callback was entered,
    // not how often it worked.
    EXPECT_EQ(runtime_->CallCount("pfnFlipOverlayCb"), 1u);
    EXPECT_EQ(create_.pCallbacks->pfnPresentCb(create_.hDevice, nullptr), E_INVALIDARG);
    EXPECT_EQ(runtime_->CallCount("pfnPresentCb"), 1u);
}

// Plays six scripts through one command-buffer manager. Each script reserves, fills and commits
// its packets one by one and then kicks off once. Every second script has a word changed after its
// commit, so the test sees both a buffer that runs and one that the kernel turns away.
TEST_F(KernelRuntimeTest, BuffersOfTheCommandBufferManagerPassTheFoldAndAChangedDwordIsRefused) {
    Open();
    // The Win32 and driver state belongs to the process and not to this fixture. It is cleared
    // before the heap is made, and again at the end so that the next test starts from the same
    // point.
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    ASSERT_NE(CreatePrivateHeap(), 0u);
    HAL_CONTEXT context{};
    context.Kind = HAL_CONTEXT_KIND_DEVICE;
    context.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    context.Marker = HAL_CONTEXT_MARKER;
    // The context takes its first buffer and lists from create_. From the first kickoff on,
    // context.CommandBuffer and not create_ tells which buffer is in use.
    context.CommandBuffer = static_cast<uint32_t*>(create_.pCommandBuffer);
    context.CommandBufferSize = create_.CommandBufferSize;
    context.AllocationList = create_.pAllocationList;
    context.AllocationListSize = create_.AllocationListSize;
    context.PatchLocationList = create_.pPatchLocationList;
    context.PatchLocationListSize = create_.PatchLocationListSize;
    context.RuntimeCallbacks = create_.pCallbacks;
    context.RuntimeDevice = create_.hDevice;
    context.RuntimeAdapter = runtime_->AdapterHandle();
    ASSERT_EQ(CreateCmdBufManager(&context, &context.CmdBufManager), HAL_OK);

    // Register packets of these lengths, each reserved and committed on its own, then one kickoff; the
    // engine ends with the last value written to each register.
    const std::vector<std::vector<uint32_t>> scripts = {{1}, {2}, {3}, {1, 2, 3, 4}, {7, 1, 9}, {2, 2, 2, 2, 2}};
    // The value runs on across the scripts, so no two register writes carry the same one and a
    // value left over from an earlier script cannot pass for the expected one.
    uint32_t value = 0x1000;
    for (size_t s = 0; s < scripts.size(); ++s) {
        SCOPED_TRACE(s);
        uint32_t* last = nullptr;
        for (uint32_t n : scripts[s]) {
            uint32_t* at = nullptr;
            // One header dword comes before the n values, so a packet of 3 registers reserves 4
            // dwords.
            const uint32_t dwords = n + 1;
            CMDBUF_RESERVE_REQUEST request{dwords, 3, &at, 0};
            ASSERT_EQ(CmdBufReserve(&context, &request), HAL_OK);
            ASSERT_NE(at, nullptr);
            at[0] = RegisterPacket(0x1F1C, n);
            for (uint32_t k = 0; k < n; ++k)
                at[1 + k] = ++value;
            last = at;
            uint32_t committed = dwords;
            CmdBufCommit(&context, &committed);
        }
        // Scripts 1, 3 and 5 are changed. Scripts 2 and 4 therefore each follow a refused buffer
        // and show that a refusal does not stop the next one.
        const bool corrupt = s % 2 == 1;
        if (corrupt)
            last[1] ^= 0x00000100;         // after its commit: the trailer no longer matches
        // Read before the kickoff, because the buffer is replaced there. For the script {7, 1, 9}
        // the values start at 0x1011, the last packet holds 0x1019 to 0x1021, and register 0x1F1C
        // must end at 0x1019, its first value.
        const uint32_t expected = last[1]; // the first register of the last packet
        const uint32_t* submitted = context.CommandBuffer;
        // The test gets the outcome of the kickoff from LastError alone. Clearing it keeps the
        // error of a refused script from being read as the result of the next one.
        context.LastError = 0;
        const size_t fences = device_->fences.size();
        CmdBufKickoff(&context);
        if (corrupt) {
            EXPECT_EQ(context.LastError, E_INVALIDARG) << "the refusal reaches the driver";
            EXPECT_EQ(device_->fences.size(), fences);
            // The driver sees only E_INVALIDARG. The kernel's own status, which tells that the
            // check of the words failed, is kept on the device.
            EXPECT_EQ(device_->renderStatuses.back(), STATUS_ILLEGAL_INSTRUCTION);
        } else {
            EXPECT_EQ(context.LastError, 0);
            ASSERT_EQ(device_->fences.size(), fences + 1);
            EXPECT_EQ(gpu_->WaitForFence(device_->fences.back()), STATUS_SUCCESS);
            EXPECT_EQ(gpu_->Engine().EngineRegister(0x1F1C), expected);
        }
        EXPECT_NE(context.CommandBuffer, submitted) << "the driver goes on with a fresh buffer";
    }
    // Taken down in the reverse order of the set-up: the manager first, then the driver's process
    // state, then the Win32 layer.
    DestroyCmdBufManager(&context, &context.CmdBufManager);
    ResetDriverProcessState();
    plat::win32::ResetWin32();
}

TEST_F(KernelRuntimeTest, AllocationsArePatchedWithTheirAddressAndFreedByResource) {
    Open();
    // Two allocations of one runtime resource, with the driver's private data (a descriptor on this stack).
    UMD_SURFACE_DESC desc{};
    desc.Width = desc.AlignedWidth = 64;
    desc.Height = desc.AlignedHeight = 64;
    desc.BitsPerPixel = 32;
    // 64 pixels of 4 bytes make a pitch of 256, and 64 such rows make the 0x4000 bytes asked for
    // below.
    desc.AlignedPitch = 256;
    desc.FormatCode = 0x203D; // 32 bits per pixel
    UMD_ALLOCATION_PRIVATE_DATA pd[2]{};
    for (auto& p : pd) {
        p.Data.SegmentKind = UMD_SEGMENT_LOCAL;
        p.Data.Size = 0x4000;
        p.Data.Alignment = 0x1000;
        // Both allocations point at the same descriptor. It has to stay alive until pfnAllocateCb
        // returns, since it is read during that call.
        p.Data.SurfaceDesc = &desc;
    }
    D3DDDI_ALLOCATIONINFO infos[2]{};
    for (int i = 0; i < 2; ++i) {
        infos[i].pPrivateDriverData = &pd[i];
        infos[i].PrivateDriverDataSize = sizeof pd[i];
    }
    uint32_t marker = RESOURCE_MARKER;
    int resourceTag = 0;
    D3DDDICB_ALLOCATE a{};
    a.pPrivateDriverData = &marker;
    a.PrivateDriverDataSize = sizeof marker;
    // Only the address of resourceTag matters. It ties both allocations to one runtime resource,
    // and the deallocation below names them by it.
    a.hResource = &resourceTag;
    a.NumAllocations = 2;
    a.pAllocationInfo = infos;
    ASSERT_EQ(create_.pCallbacks->pfnAllocateCb(create_.hDevice, &a), S_OK);
    ASSERT_NE(infos[0].hAllocation, 0u);
    ASSERT_NE(infos[1].hAllocation, 0u);
    EXPECT_NE(a.hKMResource, 0u);
    EXPECT_NE(a.hKMResource, D3DDDI_KMRESOURCE_UNSET);
    EXPECT_EQ(runtime_->LiveAllocations(), 2u);
    EXPECT_FALSE(plat::IsUserRange(kApp, &desc, sizeof desc, false)) << "the stack is user memory only during the call";

    const plat::dxgk::GpuAllocation* first = gpu_->Allocation(infos[0].hAllocation);
    const plat::dxgk::GpuAllocation* second = gpu_->Allocation(infos[1].hAllocation);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The miniport read the descriptor on this thread's stack through its guarded copy during the call.
    const auto* record = static_cast<const DRIVER_ALLOCATION*>(first->driver);
    EXPECT_EQ(record->Width, 64u);
    EXPECT_EQ(record->Height, 64u);
    EXPECT_EQ(record->PitchBytes, 256u);
    // The patches write at byte offsets 4 and 12, which are dwords 1 and 3. Dword 0 is the header,
    // so they are the first and third values of the packet: the target register and, two registers
    // on, the depth register. The 0x40 in the first patch is added to the allocation's address.
    const std::vector<uint32_t> words = WithCheckTrailer({RegisterPacket(kTargetRegister, 3), 0, 0, 0});
    ASSERT_EQ(RenderWords(words, {{infos[0].hAllocation, 1, 0, 0}, {infos[1].hAllocation, 1, 0, 0}},
                          {{0, 0, kTargetClass, 0x40, 4, 0}, {1, 0, kDepthClass, 0, 12, 0}}),
              S_OK);
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    EXPECT_EQ(gpu_->Engine().EngineRegister(kTargetRegister), first->address + 0x40);
    EXPECT_EQ(gpu_->Engine().EngineRegister(kDepthRegister), second->address);

    // The whole resource goes with one call.
    D3DDDICB_DEALLOCATE d{&resourceTag, 0, nullptr};
    // The count is 0 and no handle is listed, so the resource address alone has to lead the
    // runtime to both allocations.
    EXPECT_EQ(create_.pCallbacks->pfnDeallocateCb(create_.hDevice, &d), S_OK);
    EXPECT_EQ(runtime_->LiveAllocations(), 0u);
    EXPECT_EQ(gpu_->LiveAllocations(), 0u);
    EXPECT_EQ(create_.pCallbacks->pfnDeallocateCb(create_.hDevice, &d), E_INVALIDARG) << "freed already";
}

TEST_F(KernelRuntimeTest, ARenderBeyondWhatWasAnnouncedNeverReachesTheKernel) {
    Open();
    const uint32_t listEntries = create_.AllocationListSize;
    struct Case {
        const char* name;
        D3DDDICB_RENDER render;
    };
    // Each case breaks one limit and keeps the rest valid. An offset 8 bytes before the end with a
    // length of 16 runs 8 bytes past it. The offset 0xFFFFFFF0 plus 16 is 0 in 32 bits, so a check
    // that only compares that sum with the buffer size would let it pass.
    Case cases[] = {
        {"longer than the buffer",
         {create_.CommandBufferSize + 4, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, {}, nullptr}},
        {"offset past the end",
         {16, create_.CommandBufferSize - 8, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, {}, nullptr}},
        {"offset wrapping", {16, 0xFFFFFFF0u, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, {}, nullptr}},
        {"more allocations than the list",
         {16, 0, listEntries + 1, 0, nullptr, 0, nullptr, 0, nullptr, 0, {}, nullptr}},
        {"more patches than the list",
         {16, 0, 0, create_.PatchLocationListSize + 1, nullptr, 0, nullptr, 0, nullptr, 0, {}, nullptr}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_.pCallbacks->pfnRenderCb(create_.hDevice, &c.render), E_INVALIDARG);
    }
    EXPECT_EQ(gpu_->LastSubmittedFence(), 0u);
    EXPECT_TRUE(device_->renderStatuses.empty()) << "the scheduler was never asked";
}

TEST_F(KernelRuntimeTest, TheEscapeMapsTheMiniportsFencePageWhereTheEngineWritesTheDriversFences) {
    Open();
    // The record goes both ways: the request is read from r, and the answer comes back in r.Result
    // of the same record.
    auto escape = [&](ESCAPE_FENCE_REQUEST& r) {
        D3DDDICB_ESCAPE e{};
        e.hDevice = create_.hDevice;
        e.pPrivateDriverData = &r;
        e.PrivateDriverDataSize = sizeof r;
        return create_.pCallbacks->pfnEscapeCb(runtime_->AdapterHandle(), &e);
    };
    ESCAPE_FENCE_REQUEST map{FENCE_ESCAPE_PAGE, FENCE_PAGE_MAP, 0, 0};
    ASSERT_EQ(escape(map), S_OK);
    ASSERT_NE(map.Result, 0u);
    ESCAPE_FENCE_REQUEST slot{FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, 0};
    ASSERT_EQ(escape(slot), S_OK);
    // Asserted and not just expected, because the number is used below as an index into
    // page->Slots.
    ASSERT_GE(slot.Result, FENCE_FIRST_USER_SLOT);
    ASSERT_LT(slot.Result, FENCE_PAGE_SLOTS);
    // The mapping's result is an address in the driver's process. The test only reads the page
    // through it; the fences are written from the engine's side.
    auto* page = reinterpret_cast<const FENCE_PAGE*>(map.Result);
    EXPECT_TRUE(plat::IsUserRange(kApp, page, sizeof *page, false)) << "mapped into the driver's process";

    // A sync record's fence in the driver's command buffer lands in the driver's view of the page.
    const uint32_t s = static_cast<uint32_t>(slot.Result);
    // The slot number is put into the command word itself, and the dword after it is the value
    // that must appear in that slot.
    ASSERT_EQ(RenderWords(WithCheckTrailer({FENCE_COMMAND_POLLING | s, 0x00C0FFEE})), S_OK);
    // The page is read only once the engine is idle. Before that, neither the driver's fence nor
    // the completion fence need have been written.
    ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
    EXPECT_EQ(page->Slots[s].Fence, 0x00C0FFEEu);
    EXPECT_EQ(page->Slots[FENCE_SLOT_COMPLETION].Fence, gpu_->LastSubmittedFence())
        << "the kernel's completion fence is in the same page";
    ESCAPE_FENCE_REQUEST release{FENCE_ESCAPE_PAGE, FENCE_SLOT_FREE, s, 0};
    EXPECT_EQ(escape(release), S_OK);
}

TEST_F(KernelRuntimeTest, LockWaitsForTheGpuUnlessAskedNotTo) {
    plat::dxgk::GpuOptions options;
    // Two words per step leave the four packet words of this render unfinished when the callback
    // returns. Without that, the lock that may not wait would have nothing to be refused for.
    options.engineWordsPerStep = 2;
    Open(options);
    const D3DKMT_HANDLE h = Allocate(UMD_SEGMENT_LOCAL, 0x1000);
    // The allocation list entry for h ties the allocation to this submission, which gives the
    // locks below work to wait for.
    ASSERT_EQ(RenderWords(WithCheckTrailer({RegisterPacket(kTargetRegister, 1), 0, NOP_COMMAND, NOP_COMMAND}),
                          {{h, 1, 0, 0}}, {{0, 0, kTargetClass, 0, 4, 0}}),
              S_OK);
    const ULONG fence = gpu_->LastSubmittedFence();
    ASSERT_FALSE(gpu_->FenceDone(fence));

    D3DDDICB_LOCK lock{};
    lock.hAllocation = h;
    lock.Flags.DonotWait = 1;
    EXPECT_EQ(create_.pCallbacks->pfnLockCb(create_.hDevice, &lock), D3DERR_WASSTILLDRAWING);
    EXPECT_EQ(lock.pData, nullptr);
    // The refused lock must not have carried the engine forward either: the work is as unfinished
    // as before the call.
    EXPECT_FALSE(gpu_->FenceDone(fence));

    // Value covers all the flag bits at once, so this clears DonotWait and the same lock may now
    // wait.
    lock.Flags.Value = 0;
    ASSERT_EQ(create_.pCallbacks->pfnLockCb(create_.hDevice, &lock), S_OK);
    EXPECT_TRUE(gpu_->FenceDone(fence)) << "the lock waited for the work";
    ASSERT_NE(lock.pData, nullptr);
    static_cast<uint8_t*>(lock.pData)[0] = 0x5A;
    EXPECT_EQ(gpu_->Allocation(h)->host[0], 0x5A) << "the CPU sees the allocation's memory";
    D3DDDICB_UNLOCK unlock{1, &h};
    EXPECT_EQ(create_.pCallbacks->pfnUnlockCb(create_.hDevice, &unlock), S_OK);
    EXPECT_EQ(create_.pCallbacks->pfnUnlockCb(create_.hDevice, &unlock), E_INVALIDARG) << "not locked any more";
    D3DDDICB_LOCK unknown{};
    unknown.hAllocation = 0x1234;
    EXPECT_EQ(create_.pCallbacks->pfnLockCb(create_.hDevice, &unknown), E_INVALIDARG);
    // This allocation was made straight through the scheduler and not through pfnAllocateCb, so it
    // is also given back there.
    EXPECT_EQ(gpu_->DestroyAllocations({h}, nullptr, false), STATUS_SUCCESS);
}

// A display-mode switch of the driver makes its allocation what source 0 scans out: the visible frame is then that
// allocation's memory at its pitch. An allocation the runtime did not create is refused and changes nothing.
// The overlay callbacks reach the miniport, which switches the streams engine on and off; the runtime's
// overlay handles are its own, and a handle it did not hand out (or took back) never reaches the driver.
TEST_F(KernelRuntimeTest, OverlaysAreCreatedAndDestroyedThroughTheMiniport) {
    Open();
    D3DDDICB_CREATEOVERLAY create{};
    create.OverlayInfo.DstRect = RECT{100, 50, 300, 150};
    create.OverlayInfo.SrcRect = RECT{0, 0, 200, 100};
    ASSERT_EQ(create_.pCallbacks->pfnCreateOverlayCb(create_.hDevice, &create), S_OK) << plat::DebugOutput();
    EXPECT_EQ(create.hKernelOverlay, 1u);
    // The copy brings along the first overlay's handle, 1. The check for 2 therefore proves that
    // the call wrote a new handle into the record.
    D3DDDICB_CREATEOVERLAY second = create;
    ASSERT_EQ(create_.pCallbacks->pfnCreateOverlayCb(create_.hDevice, &second), S_OK);
    EXPECT_EQ(second.hKernelOverlay, 2u);
    D3DDDICB_DESTROYOVERLAY first{create.hKernelOverlay};
    EXPECT_EQ(create_.pCallbacks->pfnDestroyOverlayCb(create_.hDevice, &first), S_OK);
    EXPECT_EQ(create_.pCallbacks->pfnDestroyOverlayCb(create_.hDevice, &first), E_INVALIDARG) << "taken back";
    D3DDDICB_DESTROYOVERLAY unknown{7};
    EXPECT_EQ(create_.pCallbacks->pfnDestroyOverlayCb(create_.hDevice, &unknown), E_INVALIDARG);
    // Handles start at 1, so 0 names no overlay and is refused like any other unknown number.
    D3DDDICB_DESTROYOVERLAY none{0};
    EXPECT_EQ(create_.pCallbacks->pfnDestroyOverlayCb(create_.hDevice, &none), E_INVALIDARG);
    EXPECT_EQ(create_.pCallbacks->pfnCreateOverlayCb(create_.hDevice, nullptr), E_INVALIDARG);
    D3DDDICB_DESTROYOVERLAY last{second.hKernelOverlay};
    EXPECT_EQ(create_.pCallbacks->pfnDestroyOverlayCb(create_.hDevice, &last), S_OK);
    // Refused calls count too: the first overlay twice, the unknown 7, the 0 and the last overlay
    // make 5. The create call with a null argument is counted under its own name.
    EXPECT_EQ(runtime_->CallCount("pfnDestroyOverlayCb"), 5u);
}

TEST_F(KernelRuntimeTest, SetDisplayModeMakesTheAllocationTheVisibleFrame) {
    Open();
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu_->MiniportContext());
    // Written into the miniport's own state before StartDisplay, so that a display device is
    // already recorded when the mode is set.
    adapter->View[0].HwDeviceExtension->DetectedDevices = 0x1; // a monitor on the CRT
    ASSERT_EQ(gpu_->StartDisplay({1024, 768, D3DDDIFMT_A8R8G8B8, 60}), STATUS_SUCCESS) << plat::DebugOutput();
    // Kept so that the refused calls below can be shown to leave the scanned-out address as it
    // was.
    const auto before = gpu_->Scanout();

    UMD_SURFACE_DESC desc{};
    desc.Width = desc.AlignedWidth = 1024;
    desc.Height = desc.AlignedHeight = 768;
    desc.BitsPerPixel = 32;
    // 1024 pixels of 4 bytes make a pitch of 4096, and 768 such rows give the size of 3145728
    // bytes requested below.
    desc.AlignedPitch = 4096;
    desc.FormatCode = 0x203D; // 32 bits per pixel
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = UMD_SEGMENT_LOCAL;
    pd.Data.Size = 4096 * 768;
    pd.Data.Alignment = 0x1000;
    pd.Data.SurfaceDesc = &desc;
    D3DDDI_ALLOCATIONINFO info{};
    info.pPrivateDriverData = &pd;
    info.PrivateDriverDataSize = sizeof pd;
    uint32_t marker = RESOURCE_MARKER;
    D3DDDICB_ALLOCATE a{};
    a.pPrivateDriverData = &marker;
    a.PrivateDriverDataSize = sizeof marker;
    a.NumAllocations = 1;
    a.pAllocationInfo = &info;
    ASSERT_EQ(create_.pCallbacks->pfnAllocateCb(create_.hDevice, &a), S_OK);

    D3DDDICB_SETDISPLAYMODE unknown{0x7777, 0};
    EXPECT_EQ(create_.pCallbacks->pfnSetDisplayModeCb(create_.hDevice, &unknown), E_INVALIDARG);
    EXPECT_EQ(create_.pCallbacks->pfnSetDisplayModeCb(create_.hDevice, nullptr), E_INVALIDARG);
    EXPECT_EQ(gpu_->Scanout().address, before.address);

    const plat::dxgk::GpuAllocation* allocation = gpu_->Allocation(info.hAllocation);
    ASSERT_NE(allocation, nullptr);
    // The second term is the row number, as a row is 4096 bytes. The first term repeats every 256
    // bytes and would make all rows alike. With both, row 0 starts with 0 and row 1 with 1, so a
    // frame read from a shifted row does not match.
    for (uint32_t i = 0; i < allocation->size; ++i)
        allocation->host[i] = uint8_t(i * 13 + (i >> 12));
    D3DDDICB_SETDISPLAYMODE set{info.hAllocation, 0};
    ASSERT_EQ(create_.pCallbacks->pfnSetDisplayModeCb(create_.hDevice, &set), S_OK);
    // The two refused calls, with the unknown handle and with null, are counted along with the one
    // that worked.
    EXPECT_EQ(runtime_->CallCount("pfnSetDisplayModeCb"), 3u);
    const auto frame = gpu_->Visible();
    EXPECT_EQ(frame.scanout.address, allocation->address);
    EXPECT_EQ(frame.scanout.pitchWord, 4096u) << "a linear allocation's pitch word is its pitch";
    // The size is asserted first because the comparison below reads that many bytes from the
    // frame.
    ASSERT_EQ(frame.scanout.pixels.size(), 4096u * 768u);
    EXPECT_EQ(std::memcmp(frame.scanout.pixels.data(), allocation->host, 4096u * 768u), 0);

    // The allocation was made without a runtime resource, so it is freed by its handle: a null
    // resource and a list of one.
    D3DDDICB_DEALLOCATE free{nullptr, 1, &info.hAllocation};
    EXPECT_EQ(create_.pCallbacks->pfnDeallocateCb(create_.hDevice, &free), S_OK);
}

} // namespace
