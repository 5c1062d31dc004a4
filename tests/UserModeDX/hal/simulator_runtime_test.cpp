// The simulator's substitute runtime callbacks (adapter record, allocate with alignment, deallocate, render into
// the model's register call, lock, the callbacks that only answer), its settings file and its list helpers.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/simulator_runtime_services.h"
#include "hal_fixture.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/simulator/simulator.h"
#include "platform/win32/control.h"
#include "platform/win32/library.h"
#include "shared/adapter_info.h"
#include "shared/allocation_data.h"

namespace {

// Fixture for the substitute callbacks. The helpers call through the device callback table as a
// driver would, with a null device, which allocate, lock and deallocate accept.
class SimulatorRuntime : public orx_test::HalTest {
protected:
    void SetUp() override {
        orx_test::HalTest::SetUp();
        plat::sim::ResetSimulator();
    }
    // The block table and the loaded library are process-wide, so each test has to give them back
    // or the next one would start with live blocks or a loaded model.
    void TearDown() override {
        ResetSimulatorRuntime();
        UnloadSimulatorLibrary();
        orx_test::HalTest::TearDown();
    }
    const D3DDDI_DEVICECALLBACKS& D() const { return *SimulatorDeviceCallbacks(); }

    // One allocation of `size` bytes aligned to `alignment`: the result, and the handle and private data.
    HRESULT Allocate(uint32_t size, uint32_t alignment, D3DKMT_HANDLE* handle, UMD_ALLOCATION_PRIVATE_DATA* data) {
        *data = {};
        // Size and alignment travel to the callback inside the private data, and the callback
        // writes the rounded size and the addresses back into the same structure.
        data->Data.Size = size;
        data->Data.Alignment = alignment;
        D3DDDI_ALLOCATIONINFO info{};
        info.pPrivateDriverData = data;
        info.PrivateDriverDataSize = sizeof(*data);
        D3DDDICB_ALLOCATE allocate{};
        allocate.NumAllocations = 1;
        allocate.pAllocationInfo = &info;
        const HRESULT hr = D().pfnAllocateCb(nullptr, &allocate);
        *handle = info.hAllocation;
        // The handle is copied out even when the call failed, so callers have to check the result
        // first.
        return hr;
    }
    // The lock structure starts zeroed, so a refused lock gives a null address unless the callback
    // writes one. The result comes back through hr.
    void* Lock(D3DKMT_HANDLE handle, HRESULT* hr) {
        D3DDDICB_LOCK lock{};
        lock.hAllocation = handle;
        *hr = D().pfnLockCb(nullptr, &lock);
        return lock.pData;
    }
    void Deallocate(std::vector<D3DKMT_HANDLE> handles) {
        // The null first member is the resource handle; without a resource, the handle list names
        // what to free.
        D3DDDICB_DEALLOCATE deallocate{nullptr, static_cast<uint32_t>(handles.size()), handles.data()};
        EXPECT_EQ(D().pfnDeallocateCb(nullptr, &deallocate), S_OK);
    }
};

// The query is answered only for a size of exactly 112 bytes and a non-null buffer. The refusal
// value 87 is positive, so the FAILED macro would not catch it; callers have to compare with S_OK.
TEST_F(SimulatorRuntime, AdapterInformationOnlyForTheRecordsOwnSize) {
    const D3DDDI_ADAPTERCALLBACKS* adapter = SimulatorAdapterCallbacks();
    // The 0xAB fill makes any stray write visible, both after the refusals and just past the 112
    // bytes of the accepted query.
    std::vector<uint8_t> buffer(200, 0xAB);
    // 111 and 113 sit on either side of the accepted size, which shows that a larger buffer is
    // refused as well as a smaller one.
    for (uint32_t size : {0u, 87u, 111u, 113u, 200u}) {
        D3DDDICB_QUERYADAPTERINFO query{buffer.data(), size};
        EXPECT_EQ(adapter->pfnQueryAdapterInfoCb(nullptr, &query), 87) << size;
    }
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), std::vector<uint8_t>(200, 0xAB)) << "nothing copied";
    D3DDDICB_QUERYADAPTERINFO none{nullptr, 112};
    EXPECT_EQ(adapter->pfnQueryAdapterInfoCb(nullptr, &none), 87);

    D3DDDICB_QUERYADAPTERINFO query{buffer.data(), 112};
    EXPECT_EQ(adapter->pfnQueryAdapterInfoCb(nullptr, &query), S_OK);
    UMD_ADAPTER_INFO info;
    // Copied out instead of cast, because a byte buffer promises no alignment for the structure.
    std::memcpy(&info, buffer.data(), sizeof(info));
    EXPECT_EQ(info.DeviceId, HW_DEVICE_SIMULATOR) << "the simulator's own chip";
    EXPECT_EQ(buffer[112], 0xAB) << "exactly 112 bytes";
    EXPECT_EQ(adapter->pfnGetMultisampleMethodListCb(nullptr, nullptr), S_OK);
}

// The block lies at the alignment asked for and holds the size asked for (the whole range is written; the
// sanitizer would see an overrun); the private data names it with the size taken from the heap.
TEST_F(SimulatorRuntime, AllocateAlignsEachBlockAndLockAnswersItsAddress) {
    struct Case {
        uint32_t size, alignment;
    };
    // Alignment 0 counts as 1. Alignment 12 is not a power of two, so rounding with a bit mask
    // would give a wrong address; the callback has to round by division or remainder.
    const Case cases[] = {{1, 1}, {100, 16}, {4096, 4096}, {33, 64}, {7, 0}, {24, 12}};
    std::vector<D3DKMT_HANDLE> handles;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " aligned to " << c.alignment);
        D3DKMT_HANDLE handle = 0;
        UMD_ALLOCATION_PRIVATE_DATA data;
        ASSERT_EQ(Allocate(c.size, c.alignment, &handle, &data), S_OK);
        const uint32_t alignment = c.alignment ? c.alignment : 1;
        // The extra alignment - 1 bytes leave room to move the start up to a boundary. For 100
        // bytes aligned to 16 the heap block is 115 bytes: in the worst case 15 are skipped and
        // 100 remain.
        EXPECT_EQ(data.Data.RoundedSize, c.size + alignment - 1);
        EXPECT_EQ(data.Data.AlignedAddress % alignment, 0u);
        EXPECT_EQ(data.Data.CpuAddress, data.Data.AlignedAddress);
        HRESULT hr = E_FAIL;
        void* p = Lock(handle, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p), data.Data.AlignedAddress);
        std::memset(p, 0x5A, c.size);
        // All blocks are still live at this point, so every new handle has to differ from those
        // handed out before it.
        for (D3DKMT_HANDLE other : handles)
            EXPECT_NE(other, handle);
        handles.push_back(handle);
    }
    EXPECT_EQ(SimulatorLiveBlocks(), std::size(cases));
    D3DDDICB_UNLOCK unlock{1, &handles[0]};
    EXPECT_EQ(D().pfnUnlockCb(nullptr, &unlock), S_OK);
    // Frees all six blocks in one call; unlike allocate, deallocate takes more than one handle at
    // a time.
    Deallocate(handles);
    EXPECT_EQ(SimulatorLiveBlocks(), 0u);
    // The live-block count only covers the runtime's own table. This second count shows that the
    // heap memory behind the entries was released too.
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u) << "every block went back to the heap";
}

// A wrong count or a null argument gives E_FAIL, unusable contents give E_INVALIDARG, and a failed
// heap request gives E_OUTOFMEMORY.
TEST_F(SimulatorRuntime, AllocateRefusesWhatItCannotServe) {
    // Both entries are valid on their own, so the refusal of two can only come from the count.
    UMD_ALLOCATION_PRIVATE_DATA data[2]{};
    data[0].Data.Size = data[1].Data.Size = 16;
    D3DDDI_ALLOCATIONINFO infos[2]{};
    for (int i = 0; i < 2; ++i) {
        infos[i].pPrivateDriverData = &data[i];
        infos[i].PrivateDriverDataSize = sizeof(data[i]);
    }
    D3DDDICB_ALLOCATE two{};
    two.NumAllocations = 2;
    two.pAllocationInfo = infos;
    EXPECT_EQ(D().pfnAllocateCb(nullptr, &two), E_FAIL) << "one allocation at a time";
    two.NumAllocations = 0;
    EXPECT_EQ(D().pfnAllocateCb(nullptr, &two), E_FAIL);
    EXPECT_EQ(D().pfnAllocateCb(nullptr, nullptr), E_FAIL);
    two.NumAllocations = 1;
    // One byte less than the request structure, the largest size that still has to be refused.
    infos[0].PrivateDriverDataSize = sizeof(UMD_ALLOCATION_DATA) - 1;
    EXPECT_EQ(D().pfnAllocateCb(nullptr, &two), E_INVALIDARG) << "no room for the request";

    D3DKMT_HANDLE handle = 0;
    UMD_ALLOCATION_PRIVATE_DATA one;
    // 0xFFFFFFF0 + 0x100 - 1 is 0x1000000EF. Cut to 32 bits it would be 0xEF, and a tiny block
    // would be handed out for a request of almost 4 GB.
    EXPECT_EQ(Allocate(0xFFFFFFF0u, 0x100, &handle, &one), E_INVALIDARG) << "size + alignment - 1 past 32 bits";
    EXPECT_EQ(Allocate(0, 16, &handle, &one), E_INVALIDARG);
    // Makes the next heap request fail, to reach the out-of-memory path with an otherwise valid
    // size and alignment.
    plat::win32::CrtFailNth(1);
    EXPECT_EQ(Allocate(16, 16, &handle, &one), E_OUTOFMEMORY);
    // None of the refused requests may leave an entry in the table or memory on the heap.
    EXPECT_EQ(SimulatorLiveBlocks(), 0u);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
}

// Handles that name no live block: lock answers no address, deallocate frees nothing (and the same handle
// twice frees once).
TEST_F(SimulatorRuntime, UnknownHandlesAreRefusedOrIgnored) {
    D3DKMT_HANDLE handle = 0;
    UMD_ALLOCATION_PRIVATE_DATA data;
    ASSERT_EQ(Allocate(64, 16, &handle, &data), S_OK);
    // The last value is the low 32 bits of the block's own address: a handle is not an address,
    // and passing one must not find the block.
    for (D3DKMT_HANDLE wrong : {0u, handle + 1, 0xFFFFFFFFu, static_cast<D3DKMT_HANDLE>(data.Data.AlignedAddress)}) {
        // The truncated address could happen to equal the real handle, which would then lock
        // correctly.
        if (wrong == handle)
            continue;
        HRESULT hr = S_OK;
        EXPECT_EQ(Lock(wrong, &hr), nullptr) << wrong;
        EXPECT_EQ(hr, E_INVALIDARG);
    }
    // Deallocate answers S_OK even when no handle matches, so the live count is the only sign that
    // nothing was freed.
    Deallocate({handle + 1, 0, 0xFFFFFFFFu});
    EXPECT_EQ(SimulatorLiveBlocks(), 1u);
    // The first entry removes the block and the second then names nothing, so the memory is not
    // freed twice.
    Deallocate({handle, handle});
    EXPECT_EQ(SimulatorLiveBlocks(), 0u);
    HRESULT hr = S_OK;
    EXPECT_EQ(Lock(handle, &hr), nullptr) << "freed";
    // Claims three handles but gives no list; the callback must check the pointer before it walks
    // the count.
    D3DDDICB_DEALLOCATE empty{nullptr, 3, nullptr};
    EXPECT_EQ(D().pfnDeallocateCb(nullptr, &empty), S_OK);
    EXPECT_EQ(D().pfnLockCb(nullptr, nullptr), E_INVALIDARG);
}

// Render hands the model every dword of the submitted range, padded with zeros to whole groups of four, each as
// a 20-byte write request of 4 bytes, and clears the new-buffer description.
TEST_F(SimulatorRuntime, RenderFeedsEachDwordPaddedToGroupsOfFour) {
    // Makes the model library available to the loader; LoadSimulatorLibrary then has to load it
    // before render can pass anything on.
    plat::sim::RegisterSimulatorLibrary(true, true, true);
    ASSERT_EQ(LoadSimulatorLibrary(), 1u);
    // Sixteen dwords, 64 bytes. Each value carries its index, so a dword fed from the wrong offset
    // shows up in the comparison.
    std::vector<uint32_t> buffer(16);
    for (uint32_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0xC0DE0000 + i;
    SIMULATOR_DEVICE device{buffer.data(), static_cast<uint32_t>(buffer.size() * 4)};
    struct Case {
        uint32_t offset, length; // bytes
        uint32_t fed;            // dwords
    };
    // 20 bytes are 5 dwords and are padded to 8; 36 bytes are 9 and become 12. With 6 bytes only
    // the one whole dword counts, the last two bytes are dropped, and three zeros fill the group.
    // An empty range feeds nothing.
    const Case cases[] = {{0, 20, 8}, {8, 16, 4}, {4, 4, 4}, {12, 36, 12}, {0, 64, 16}, {0, 0, 0}, {4, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.length);
        // Clears the calls recorded for the previous case. The library stays loaded, so it need
        // not be registered again.
        plat::sim::ResetSimulator();
        D3DDDI_ALLOCATIONLIST list[1];
        D3DDDI_PATCHLOCATIONLIST patches[1];
        D3DDDICB_RENDER render{};
        render.CommandOffset = c.offset;
        render.CommandLength = c.length;
        // The new-buffer members start out set, so that the checks below can tell a cleared field
        // from one that was never touched.
        render.pNewCommandBuffer = buffer.data();
        render.NewCommandBufferSize = 64;
        render.pNewAllocationList = list;
        render.NewAllocationListSize = 1;
        render.pNewPatchLocationList = patches;
        render.NewPatchLocationListSize = 1;
        EXPECT_EQ(D().pfnRenderCb(&device, &render), S_OK);
        const auto& calls = plat::sim::SimulatorCalls();
        ASSERT_EQ(calls.size(), c.fed);
        for (uint32_t i = 0; i < c.fed; ++i) {
            // Past the whole dwords of the range the model must see zeros, not the dwords that
            // follow in the buffer. For 0 + 20, dwords 5 to 7 are 0 although the buffer holds
            // values there.
            const uint32_t want = i < c.length / 4 ? buffer[c.offset / 4 + i] : 0;
            EXPECT_STREQ(calls[i].name, "CModelMMIO");
            // The request is five words long, which is the 20 in its first word; the dword itself
            // comes last, after its length of 4 bytes.
            EXPECT_EQ(calls[i].words, (std::vector<uint32_t>{20, 1, 0, 4, want})) << "dword " << i;
        }
        EXPECT_EQ(render.pNewCommandBuffer, nullptr);
        EXPECT_EQ(render.NewCommandBufferSize, 0u);
        EXPECT_EQ(render.pNewAllocationList, nullptr);
        EXPECT_EQ(render.NewAllocationListSize, 0u);
        EXPECT_EQ(render.pNewPatchLocationList, nullptr);
        EXPECT_EQ(render.NewPatchLocationListSize, 0u);
    }
    EXPECT_EQ(buffer[15], 0xC0DE000Fu) << "the buffer itself is not written";
}

// A missing model or a null argument gives E_FAIL; a range that does not fit the device's buffer
// gives E_INVALIDARG. In neither case may the model see a call.
TEST_F(SimulatorRuntime, RenderRefusesRangesOutsideItsBufferAndRunsWithoutTheModelNothing) {
    std::vector<uint32_t> buffer(8);
    SIMULATOR_DEVICE device{buffer.data(), 32};
    D3DDDICB_RENDER render{};
    // A valid range of 16 bytes in a 32-byte buffer, so the missing model is the only reason left
    // to refuse.
    render.CommandLength = 16;
    EXPECT_EQ(D().pfnRenderCb(&device, &render), E_FAIL) << "no model loaded";
    plat::sim::RegisterSimulatorLibrary(true, true, true);
    ASSERT_EQ(LoadSimulatorLibrary(), 1u);
    plat::sim::ResetSimulator();
    // 0 + 36 is longer than the buffer and 20 + 16 ends at 36, four bytes past it. Offset 2 is not
    // a multiple of four. 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so comparing the plain sum with
    // the buffer size would let it through.
    for (auto [offset, length] : {std::pair{0u, 36u}, {20u, 16u}, {2u, 4u}, {0xFFFFFFFCu, 8u}}) {
        render.CommandOffset = offset;
        render.CommandLength = length;
        EXPECT_EQ(D().pfnRenderCb(&device, &render), E_INVALIDARG) << offset << " + " << length;
    }
    EXPECT_EQ(D().pfnRenderCb(nullptr, &render), E_FAIL);
    EXPECT_EQ(D().pfnRenderCb(&device, nullptr), E_FAIL);
    // Also covers the refused ranges above: they are turned down before the first dword is fed,
    // not part way through.
    EXPECT_TRUE(plat::sim::SimulatorCalls().empty());
}

// These callbacks get null for both arguments, so they have to answer without reading either.
TEST_F(SimulatorRuntime, EveryOtherCallbackAnswersZero) {
    const D3DDDI_DEVICECALLBACKS& d = D();
    EXPECT_EQ(d.pfnSetPriorityCb(nullptr, nullptr), S_OK);
    const PFND3DDDI_CALLBACK others[] = {d.pfnQueryResidencyCb,
                                         d.pfnSetDisplayModeCb,
                                         d.pfnPresentCb,
                                         d.pfnUnlockCb,
                                         d.pfnEscapeCb,
                                         d.pfnCreateOverlayCb,
                                         d.pfnUpdateOverlayCb,
                                         d.pfnFlipOverlayCb,
                                         d.pfnDestroyOverlayCb,
                                         d.pfnCreateContextCb,
                                         d.pfnDestroyContextCb,
                                         d.pfnCreateSynchronizationObjectCb,
                                         d.pfnDestroySynchronizationObjectCb,
                                         d.pfnWaitForSynchronizationObjectCb,
                                         d.pfnSignalSynchronizationObjectCb,
                                         d.pfnSetAsyncCallbacksCb,
                                         d.pfnSetDisplayPrivateDriverFormatCb};
    for (PFND3DDDI_CALLBACK callback : others) {
        // A driver calls these entries without asking, so an empty slot in the table would crash
        // it; the assertion stops the test before that call.
        ASSERT_NE(callback, nullptr);
        EXPECT_EQ(callback(nullptr, nullptr), S_OK);
    }
}

// ---- settings file

class SimulatorSettings : public SimulatorRuntime {
protected:
    // Gives each test its own temporary folder and points the platform's file access at it, so no
    // settings file from elsewhere is read.
    void SetUp() override {
        SimulatorRuntime::SetUp();
        ASSERT_NE(mkdtemp(folder_), nullptr);
        plat::SetFileSandbox(folder_);
    }
    void TearDown() override {
        // The file has to go first, since rmdir only removes an empty folder. A test that wrote no
        // file makes this call fail, which does no harm.
        std::remove(Path().c_str());
        rmdir(folder_);
        SimulatorRuntime::TearDown();
    }
    std::string Path() const { return std::string(folder_) + "/" + SIMULATOR_SETTINGS_FILE; }
    void Write(const std::string& text) {
        // Binary mode keeps line ends and zero bytes exactly as the case gives them, and opening
        // for write drops the text of the previous case.
        FILE* f = std::fopen(Path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Runs the full sequence of open, read and close and returns the values kept. The structure is
    // filled with 0xCD first, so a member that open forgets to set does not pass for zero.
    std::vector<uint32_t> Read() {
        SIMULATOR_SETTINGS settings;
        std::memset(&settings, 0xCD, sizeof(settings));
        SimulatorSettingsOpen(&settings);
        EXPECT_EQ(settings.Count, 0u) << "the constructor clears the count";
        const uint32_t n = SimulatorSettingsRead(&settings);
        EXPECT_EQ(n, settings.Count);
        // Limits the copy to the array's capacity, so a wrong count fails the comparison and does
        // not read past the array.
        std::vector<uint32_t> values(settings.Values, settings.Values + std::min(n, SIMULATOR_SETTINGS_MAX));
        SimulatorSettingsClose(&settings);
        EXPECT_EQ(settings.File, nullptr);
        return values;
    }
    // Has to be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it chose.
    char folder_[24] = "/tmp/orx_simset_XXXXXX";
};

TEST_F(SimulatorSettings, NumbersAreReadLineByLineAndBadLinesSkipped) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<uint32_t> values;
    };
    // If only the start of this line were dropped, its remaining sevens could be read as a number
    // of their own on the next pass.
    const std::string longLine(200, '7');
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += std::to_string(i) + "\n";
    // A line counts only if all of it is one number, so "12abc", "1 2" and a bare "0x" are
    // skipped, while blanks around it and a carriage return are allowed. 4294967295 is the largest
    // value; larger ones are skipped, not wrapped or clamped. The binary case passes its length of
    // 6 because the text begins with a zero byte.
    const Case cases[] = {
        {"decimal and hexadecimal, comments and blanks", "12\n0x1F\n# note\n; note\n\n  7  \r\n", {12, 0x1F, 7}},
        {"no final newline", "5\n6", {5, 6}},
        {"empty file", "", {}},
        {"not numbers", "abc\n12abc\n0x\n-3\n0xZZ\n1 2\n9\n", {9}},
        {"past 32 bits", "4294967295\n4294967296\n0x100000000\n99999999999999999999\n1\n", {4294967295u, 1}},
        {"a line longer than the buffer is dropped whole", "3\n" + longLine + "\n4\n", {3, 4}},
        {"a long last line", "8\n" + longLine, {8}},
        {"at most sixteen values", many, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"binary bytes", std::string("\x00\x01\xFF\n2\n", 6), {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.text);
        EXPECT_EQ(Read(), c.values);
    }
}

// Closing the settings unloads the model library even when no file was opened. Code that still
// needs the model has to finish with it before the close.
TEST_F(SimulatorSettings, AbsentFileReadsNothingAndTheDestructorUnloadsTheLibrary) {
    plat::sim::RegisterSimulatorLibrary(true, true, true);
    ASSERT_EQ(LoadSimulatorLibrary(), 1u);
    SIMULATOR_SETTINGS settings;
    SimulatorSettingsOpen(&settings);
    EXPECT_EQ(settings.File, nullptr);
    EXPECT_EQ(SimulatorSettingsRead(&settings), 0u);
    SimulatorSettingsClose(&settings);
    EXPECT_EQ(SimulatorLibraryLoaded(), 0u);
    // Checks the platform's own load count as well, so a library that is only marked as unloaded
    // would be noticed.
    EXPECT_EQ(plat::win32::LibraryLoadCount(kSimulatorLibraryName), 0);
    // All three functions accept a null settings pointer, and the read then answers 0 values.
    SimulatorSettingsOpen(nullptr);
    EXPECT_EQ(SimulatorSettingsRead(nullptr), 0u);
    SimulatorSettingsClose(nullptr);
}

// ---- list helpers

TEST(SimulatorList, InsertAtHeadRemoveAtTailAndByAddress) {
    SIMULATOR_LIST list;
    // Stands for uninitialised memory: the list has no constructor to rely on, and
    // SimulatorListClear has to set every member before first use.
    std::memset(&list, 0xCD, sizeof(list));
    SimulatorListClear(&list);
    EXPECT_EQ(list.Head, nullptr);
    EXPECT_EQ(list.Tail, nullptr);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(SimulatorListRemoveTail(&list), nullptr);
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x1000), nullptr);

    // The last two members are start address and size, so the first node covers 0x1000 to 0x10FF
    // and the third 0x1080 to 0x117F. The list links the caller's nodes in place, so they have to
    // outlive their time in it.
    SIMULATOR_LIST_NODE nodes[4] = {{nullptr, nullptr, 0x1000, 0x100},
                                    {nullptr, nullptr, 0x2000, 0x10},
                                    {nullptr, nullptr, 0x1080, 0x100}, // overlaps the first
                                    {nullptr, nullptr, 0x3000, 0}};
    for (SIMULATOR_LIST_NODE& node : nodes)
        SimulatorListInsertHead(&list, &node);
    EXPECT_EQ(list.Count, 4u);
    // Each insert goes in front, so the order from the head is nodes 3, 2, 1, 0 and the oldest
    // node is the tail.
    EXPECT_EQ(list.Head, &nodes[3]);
    EXPECT_EQ(list.Tail, &nodes[0]);

    // Ranges are half open; a node of size 0 contains nothing; the node nearest the head wins an overlap.
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x2010), nullptr);
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x3000), nullptr);
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x0FFF), nullptr);
    // 0x10A0 lies in node 0 and in node 2; node 2 was inserted later, is nearer the head and is
    // found first.
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x10A0), &nodes[2]);
    // 0x200F is the last byte of the node at 0x2000 with size 0x10; 0x2010, tried above, is
    // already outside.
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x200F), &nodes[1]);
    EXPECT_EQ(list.Count, 2u);
    EXPECT_EQ(list.Head, &nodes[3]);
    // With both middle nodes gone, the outer two must point at each other in both directions, or a
    // later walk or tail removal would reach a removed node.
    EXPECT_EQ(nodes[3].Next, &nodes[0]);
    EXPECT_EQ(nodes[0].Previous, &nodes[3]);

    EXPECT_EQ(SimulatorListRemoveTail(&list), &nodes[0]);
    EXPECT_EQ(list.Tail, &nodes[3]);
    EXPECT_EQ(nodes[3].Next, nullptr);
    EXPECT_EQ(SimulatorListRemoveContaining(&list, 0x3000), nullptr);
    // Taking the last node has to clear head and tail together; a stale end would point at a node
    // the list no longer owns.
    EXPECT_EQ(SimulatorListRemoveTail(&list), &nodes[3]);
    EXPECT_EQ(list.Head, nullptr);
    EXPECT_EQ(list.Tail, nullptr);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(SimulatorListRemoveTail(&list), nullptr);

    // A range that ends at the top of the address space.
    SIMULATOR_LIST_NODE top{nullptr, nullptr, UINTPTR_MAX - 0xF, 0x10};
    // Start plus size wraps to 0 here, so a test against the end address would never match.
    // Comparing the distance works: UINTPTR_MAX minus the start is 0xF, which is below 0x10.
    SimulatorListInsertHead(&list, &top);
    EXPECT_EQ(SimulatorListRemoveContaining(&list, UINTPTR_MAX), &top);

    const uint32_t word = 0xFEEDF00D;
    EXPECT_EQ(SimulatorReadWord(&word), 0xFEEDF00Du);
    // A null address reads as 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(SimulatorReadWord(nullptr), 0u);
    SimulatorListInsertHead(nullptr, &top);
    SimulatorListInsertHead(&list, nullptr);
    // The list was already empty, as the lookup above removed its only node, so a null list or a
    // null node must leave the count at 0.
    EXPECT_EQ(list.Count, 0u);
}

} // namespace
