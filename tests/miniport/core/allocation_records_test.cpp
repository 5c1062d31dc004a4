// Resource lists, destruction, opening through the graphics kernel's handles, and device nodes.
#include <algorithm>

#include "allocation_fixture.h"

namespace {

using orx_test::AllocationTest;
using orx_test::kCaller;
using orx_test::UserAllocationSpec;
using AllocationRecordTest = AllocationTest;

// The members of a list from first to last, checked against the back links on the way.
std::vector<DRIVER_ALLOCATION*> Members(const RESOURCE_LIST* list) {
    std::vector<DRIVER_ALLOCATION*> out;
    DRIVER_ALLOCATION* prev = nullptr;
    // Walks forward through NextInList and requires each record's PrevInList to name the record
    // just visited, so a half-finished unlink fails here even when the forward chain looks right.
    for (DRIVER_ALLOCATION* r = list->First; r; r = r->NextInList) {
        EXPECT_EQ(r->PrevInList, prev);
        EXPECT_EQ(r->ResourceLink, list);
        out.push_back(r);
        prev = r;
        // Lists in these tests hold at most four records, so reaching a seventeenth means the
        // chain is corrupt or loops back on itself. Without this stop a loop would hang the test
        // instead of failing it.
        if (out.size() > 16)
            break;
    }
    // On an empty list the loop never runs, so prev is still null and out is empty. These two
    // checks then require Last to be null and Count to be 0.
    EXPECT_EQ(list->Last, prev);
    EXPECT_EQ(list->Count, out.size());
    return out;
}

// Adds a builder to the shared fixture that makes a whole resource in one create call, giving the
// tests both the list handle and the member records in request order.
class ResourceListTest : public AllocationTest {
protected:
    // A resource of `count` allocations made in one call.
    HANDLE MakeResource(size_t count, std::vector<DRIVER_ALLOCATION*>* records) {
        std::vector<std::vector<uint8_t>> data;
        // Each allocation gets its own size, 0x1000 for the first, 0x2000 for the second and so
        // on. Spec then fits the rows to the size: at 1 KB per row, 0x1000 bytes give 4 rows and
        // 0x2000 give 8.
        for (size_t i = 0; i < count; ++i)
            data.push_back(PrivateData(Spec(UMD_SEGMENT_LOCAL, 0x1000 * ULONG(i + 1))));
        std::vector<DXGK_ALLOCATIONINFO> info;
        // A null handle going in asks for a new resource. CreateUser writes back whatever the
        // driver left in the arguments, which is the handle returned here.
        HANDLE hResource = nullptr;
        EXPECT_EQ(CreateUser(data, info, true, &hResource), STATUS_SUCCESS);
        // Callers may pass a vector still filled from an earlier resource, so the old pointers,
        // possibly to freed records, are dropped first.
        records->clear();
        for (auto& i : info)
            records->push_back(Record(i.hAllocation));
        return hResource;
    }
};

TEST_F(ResourceListTest, AllocationsJoinTheirResourceInOrderAcrossCalls) {
    std::vector<DRIVER_ALLOCATION*> first;
    HANDLE hResource = MakeResource(2, &first);
    ASSERT_NE(hResource, nullptr);
    auto* list = static_cast<RESOURCE_LIST*>(hResource);
    EXPECT_TRUE(plat::PoolIsLive(list));
    EXPECT_EQ(Members(list), first);

    // A later call adds to the same resource.
    std::vector<std::vector<uint8_t>> data{PrivateData(Spec(UMD_SEGMENT_LOCAL))};
    std::vector<DXGK_ALLOCATIONINFO> info;
    // CreateUser overwrites the handle it is given, so a copy is passed and the original stays
    // available for the comparison.
    HANDLE same = hResource;
    ASSERT_EQ(CreateUser(data, info, true, &same), STATUS_SUCCESS);
    EXPECT_EQ(same, hResource) << "an existing resource is kept";
    std::vector<DRIVER_ALLOCATION*> expected = first;
    expected.push_back(Record(info[0].hAllocation));
    EXPECT_EQ(Members(list), expected);

    // One call has to free the list and all three members, the two from the first call and the one
    // added later, for the block count to return to zero.
    DestroyResource(hResource);
    EXPECT_EQ(NewBlocks(), 0u);
}

TEST_F(ResourceListTest, DestroyingOneAllocationUnlinksItFromAnyPosition) {
    struct Row {
        const char* name;
        // Indexes refer to the original creation order, not to what is left in the list. For {1,
        // 0, 2} the list goes from three records to {0, 2}, then {2}, then empty.
        std::vector<size_t> destroyOrder;
    } rows[] = {
        {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"first then last", {0, 2}}, {"all, middle first", {1, 0, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<DRIVER_ALLOCATION*> records;
        HANDLE hResource = MakeResource(3, &records);
        auto* list = static_cast<RESOURCE_LIST*>(hResource);
        std::vector<DRIVER_ALLOCATION*> remaining = records;
        for (size_t index : r.destroyOrder) {
            Destroy({records[index]});
            // The record has just been freed, so its address is only looked up in the pool's
            // bookkeeping and must not be dereferenced.
            EXPECT_FALSE(plat::PoolIsLive(records[index]));
            // Positions in remaining shift after each erase, so the record is found by its pointer
            // rather than by index.
            remaining.erase(std::find(remaining.begin(), remaining.end(), records[index]));
            EXPECT_EQ(Members(list), remaining);
        }
        // The list may hold two, one or no members by now, depending on the row. Destroying the
        // resource has to work for all of these, including the empty list left by the last row.
        DestroyResource(hResource);
        EXPECT_EQ(NewBlocks(), 0u);
    }
}

TEST_F(ResourceListTest, LoneMemberLeavesAnEmptyListThatTheResourceDestroyFrees) {
    std::vector<DRIVER_ALLOCATION*> records;
    HANDLE hResource = MakeResource(1, &records);
    auto* list = static_cast<RESOURCE_LIST*>(hResource);
    Destroy({records[0]});
    EXPECT_EQ(list->Count, 0u);
    EXPECT_EQ(list->First, nullptr);
    EXPECT_EQ(list->Last, nullptr);
    // The single block still alive is the list itself, since its only record was freed by the
    // destroy above.
    EXPECT_EQ(NewBlocks(), 1u) << "the list stays until its resource is destroyed";
    DestroyResource(hResource);
    EXPECT_EQ(NewBlocks(), 0u);
}

TEST_F(ResourceListTest, DestroyResourceFreesEveryMemberAndNullHandlesAreSkipped) {
    std::vector<DRIVER_ALLOCATION*> records;
    HANDLE hResource = MakeResource(4, &records);
    // Four records plus the list that links them make five blocks.
    EXPECT_EQ(NewTaggedBlocks(), 5u);
    DestroyResource(hResource);
    EXPECT_EQ(NewBlocks(), 0u);

    // Plain destroys skip null entries; without the destroy-resource flag the resource stays.
    HANDLE kept = MakeResource(2, &records);
    DXGKARG_DESTROYALLOCATION args{};
    HANDLE list[] = {nullptr, records[1], nullptr};
    // The count covers the null entries too. Only records[1] is a real handle, so records[0] must
    // be the sole member afterwards.
    args.NumAllocations = 3;
    args.pAllocationList = list;
    args.hResource = kept;
    EXPECT_EQ(DxgkDdiDestroyAllocation(context_, &args), STATUS_SUCCESS);
    EXPECT_EQ(Members(static_cast<RESOURCE_LIST*>(kept)), std::vector<DRIVER_ALLOCATION*>{records[0]});
    DestroyResource(kept);
    EXPECT_EQ(NewBlocks(), 0u);
}

TEST_F(AllocationRecordTest, DeviceNodeCarriesBothHandlesAndTheDeviceInformation) {
    struct Row {
        ULONG aperture;
        // The expected set is 1 << (id - 1), so id 3 gives 4. An aperture id of 0 has no bit and
        // must give an empty set.
        ULONG segmentSet;
    } rows[] = {{2, 2}, {0, 0}, {3, 4}}; // a set of segment bits: id 2 is bit 1, id 3 bit 2
    for (const Row& r : rows) {
        SetAperture(r.aperture);
        DXGK_DEVICEINFO info;
        // Filled with a non-zero pattern so that a field the driver leaves unwritten cannot pass
        // by accident. This matters most for the row that expects a segment set of 0.
        std::memset(&info, 0xEE, sizeof info);
        DXGKARG_CREATEDEVICE args{};
        HANDLE kernelDevice = reinterpret_cast<HANDLE>(uintptr_t(0xD0D0));
        // This field works in both directions: the kernel's device handle goes in, and on success
        // the driver's own node replaces it. The node keeps the kernel handle, as checked below.
        args.hDevice = kernelDevice;
        args.pInfo = &info;
        ASSERT_EQ(DxgkDdiCreateDevice(context_, &args), STATUS_SUCCESS);
        auto* node = static_cast<DEVICE_NODE*>(args.hDevice);
        ASSERT_NE(args.hDevice, kernelDevice);
        EXPECT_TRUE(plat::PoolIsLive(node));
        EXPECT_EQ(NewTaggedBlocks(), 1u);
        EXPECT_EQ(node->hDevice, kernelDevice);
        EXPECT_EQ(node->Adapter, view_);
        EXPECT_EQ(info.DmaBufferSize, 0x40000u);
        EXPECT_EQ(info.DmaBufferSegmentSet, r.segmentSet);
        EXPECT_EQ(info.DmaBufferPrivateDataSize, 0xC00000u);
        EXPECT_EQ(info.AllocationListSize, 3072u);
        EXPECT_EQ(info.PatchLocationListSize, 8192u);
        EXPECT_EQ(info.Flags.Value, 1u);
        EXPECT_EQ(DxgkDdiDestroyDevice(node), STATUS_SUCCESS);
        EXPECT_EQ(NewBlocks(), 0u);
    }
    // Destroying a null device is accepted and reports success.
    EXPECT_EQ(DxgkDdiDestroyDevice(nullptr), STATUS_SUCCESS);
}

TEST_F(AllocationRecordTest, DeviceCreationFailsCleanly) {
    DXGK_DEVICEINFO info{};
    DXGKARG_CREATEDEVICE args{};
    args.hDevice = reinterpret_cast<HANDLE>(uintptr_t(0xD0D0));
    args.pInfo = &info;
    // Makes the next pool allocation fail, which is the one for the device node.
    plat::PoolFailNth(1);
    EXPECT_EQ(DxgkDdiCreateDevice(context_, &args), STATUS_INSUFFICIENT_RESOURCES);
    // On failure the field must still hold the kernel's handle, so the caller never mistakes a
    // leftover value for a driver node.
    EXPECT_EQ(args.hDevice, reinterpret_cast<HANDLE>(uintptr_t(0xD0D0)));
    args.pInfo = nullptr;
    EXPECT_EQ(DxgkDdiCreateDevice(context_, &args), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(NewBlocks(), 0u);
}

// The graphics kernel creates the allocations during a process's allocate call and opens them on another
// device by their kernel handles.
TEST_F(AllocationRecordTest, OpenFindsTheRecordsThroughTheKernelHandles) {
    plat::dxgk::AllocateCall call;
    call.allocationData = {PrivateData(Spec(UMD_SEGMENT_LOCAL, 0x1000)), PrivateData(Spec(UMD_SEGMENT_APERTURE))};
    call.resourceData = {0xBE, 0xBA, 0xFE, 0xCA};
    call.createResource = true;
    // The private data points into user memory that belongs to kCaller. Starting from another
    // process shows that Allocate switches to the caller for the create call and switches back
    // afterwards.
    plat::SetCurrentProcess(plat::kSystemProcess);
    plat::dxgk::AllocateResult made = plat::dxgk::Allocate(&DxgkDdiCreateAllocation, context_, kCaller, call);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    ASSERT_EQ(made.handles.size(), 2u);
    EXPECT_EQ(plat::CurrentProcessId(), plat::kSystemProcess) << "the caller's process only during the call";

    DXGK_DEVICEINFO deviceInfo{};
    DXGKARG_CREATEDEVICE device{};
    device.pInfo = &deviceInfo;
    ASSERT_EQ(DxgkDdiCreateDevice(context_, &device), STATUS_SUCCESS);

    DXGK_OPENALLOCATIONINFO entries[3] = {};
    // The handles are entered in reverse order, so the checks below pass only if records are
    // matched by handle rather than by position.
    entries[0].hAllocation = made.handles[1];
    entries[1].hAllocation = made.handles[0];
    entries[2].hAllocation = 0x12345; // no such handle
    // Starts non-null so that the null expected later proves the driver cleared the field. The
    // unknown handle must not fail the call for the other two entries.
    entries[2].hDeviceSpecificAllocation = reinterpret_cast<HANDLE>(uintptr_t(1));
    DXGKARG_OPENALLOCATION open{};
    open.NumAllocations = 3;
    open.pOpenAllocation = entries;
    ASSERT_EQ(DxgkDdiOpenAllocation(device.hDevice, &open), STATUS_SUCCESS);
    // Each opened entry is the device's own record of the allocation behind the kernel handle.
    ASSERT_NE(entries[0].hDeviceSpecificAllocation, nullptr);
    ASSERT_NE(entries[1].hDeviceSpecificAllocation, nullptr);
    EXPECT_EQ(Opened(entries[0].hDeviceSpecificAllocation)->Allocation, made.info[1].hAllocation);
    EXPECT_EQ(Opened(entries[1].hDeviceSpecificAllocation)->Allocation, made.info[0].hAllocation);
    EXPECT_EQ(entries[2].hDeviceSpecificAllocation, nullptr);
    const auto& log = plat::dxgk::GetHandleDataLog();
    // One lookup is expected per entry, in entry order, including the one for the handle that does
    // not exist.
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].hObject, entries[i].hAllocation);
        EXPECT_EQ(log[i].Type, DXGK_HANDLE_ALLOCATION);
        EXPECT_EQ(log[i].Flags.Value, 0u);
    }

    EXPECT_EQ(DxgkDdiOpenAllocation(nullptr, &open), STATUS_INVALID_PARAMETER) << "no device";
    open.pOpenAllocation = nullptr;
    EXPECT_EQ(DxgkDdiOpenAllocation(device.hDevice, &open), STATUS_INVALID_PARAMETER) << "no entries";
    // Only the two entries that opened are closed. Closing comes before Deallocate because the
    // device's records point at the allocations it destroys.
    const HANDLE opened[] = {entries[0].hDeviceSpecificAllocation, entries[1].hDeviceSpecificAllocation};
    const DXGKARG_CLOSEALLOCATION close{2, opened};
    EXPECT_EQ(DxgkDdiCloseAllocation(device.hDevice, &close), STATUS_SUCCESS);

    EXPECT_EQ(plat::dxgk::Deallocate(&DxgkDdiDestroyAllocation, context_, made.handles, made.hResource, true),
              STATUS_SUCCESS);
    EXPECT_EQ(plat::dxgk::LiveHandles(), 0u);
    DxgkDdiDestroyDevice(device.hDevice);
    EXPECT_EQ(NewBlocks(), 0u);
}

// Each device opens an allocation into a record of its own that names the device; closing releases exactly
// the device's records, and when every device has closed nothing is left behind.
TEST_F(AllocationRecordTest, OpeningAndClosingPerDeviceLeavesNoRecordBehind) {
    plat::dxgk::AllocateCall call;
    call.allocationData = {PrivateData(Spec(UMD_SEGMENT_LOCAL, 0x1000))};
    plat::dxgk::AllocateResult made = plat::dxgk::Allocate(&DxgkDdiCreateAllocation, context_, kCaller, call);
    ASSERT_EQ(made.status, STATUS_SUCCESS);
    ASSERT_EQ(made.handles.size(), 1u);
    // Block counts are taken in layers, first with the allocation alone and later with both
    // devices added, so each teardown step can be compared with the level it should return to.
    const size_t afterAllocation = NewBlocks();

    DXGK_DEVICEINFO info{};
    DXGKARG_CREATEDEVICE a{};
    a.pInfo = &info;
    ASSERT_EQ(DxgkDdiCreateDevice(context_, &a), STATUS_SUCCESS);
    DXGKARG_CREATEDEVICE b{};
    b.pInfo = &info;
    ASSERT_EQ(DxgkDdiCreateDevice(context_, &b), STATUS_SUCCESS);
    const size_t withDevices = NewBlocks();
    auto* nodeA = static_cast<DEVICE_NODE*>(a.hDevice);
    auto* nodeB = static_cast<DEVICE_NODE*>(b.hDevice);

    // Both devices open the same kernel handle, so any difference between the two results comes
    // from the device and not from the allocation.
    DXGK_OPENALLOCATIONINFO forA{made.handles[0], nullptr, 0, nullptr};
    DXGK_OPENALLOCATIONINFO forB{made.handles[0], nullptr, 0, nullptr};
    DXGKARG_OPENALLOCATION openA{1, &forA, nullptr, 0, {}};
    DXGKARG_OPENALLOCATION openB{1, &forB, nullptr, 0, {}};
    ASSERT_EQ(DxgkDdiOpenAllocation(a.hDevice, &openA), STATUS_SUCCESS);
    ASSERT_EQ(DxgkDdiOpenAllocation(b.hDevice, &openB), STATUS_SUCCESS);
    ASSERT_NE(forA.hDeviceSpecificAllocation, nullptr);
    ASSERT_NE(forB.hDeviceSpecificAllocation, nullptr);
    EXPECT_NE(forA.hDeviceSpecificAllocation, forB.hDeviceSpecificAllocation) << "one record per device";
    EXPECT_EQ(Opened(forA.hDeviceSpecificAllocation)->Device, nodeA);
    EXPECT_EQ(Opened(forB.hDeviceSpecificAllocation)->Device, nodeB);
    EXPECT_EQ(Opened(forA.hDeviceSpecificAllocation)->Allocation, made.info[0].hAllocation);
    EXPECT_EQ(Opened(forB.hDeviceSpecificAllocation)->Allocation, made.info[0].hAllocation);
    EXPECT_TRUE(OpenedForDevice(forA.hDeviceSpecificAllocation, nodeA));
    EXPECT_FALSE(OpenedForDevice(forA.hDeviceSpecificAllocation, nodeB));
    EXPECT_EQ(nodeA->OpenAllocations, 1u);
    EXPECT_EQ(nodeB->OpenAllocations, 1u);
    // Two more blocks than with the devices alone: one open record for each device.
    EXPECT_EQ(NewBlocks(), withDevices + 2);

    // Device B handing back A's record releases nothing.
    const HANDLE aHandle[] = {forA.hDeviceSpecificAllocation};
    const HANDLE bHandle[] = {forB.hDeviceSpecificAllocation};
    const DXGKARG_CLOSEALLOCATION foreign{1, aHandle};
    // A record belonging to another device is skipped rather than treated as an error, so the call
    // still succeeds and both open counts stay at 1.
    EXPECT_EQ(DxgkDdiCloseAllocation(b.hDevice, &foreign), STATUS_SUCCESS);
    EXPECT_EQ(nodeA->OpenAllocations, 1u);
    EXPECT_EQ(nodeB->OpenAllocations, 1u);
    EXPECT_EQ(NewBlocks(), withDevices + 2);

    const DXGKARG_CLOSEALLOCATION closeA{1, aHandle};
    const DXGKARG_CLOSEALLOCATION closeB{1, bHandle};
    EXPECT_EQ(DxgkDdiCloseAllocation(a.hDevice, &closeA), STATUS_SUCCESS);
    EXPECT_EQ(nodeA->OpenAllocations, 0u);
    // Closing A's record must not touch B's, even though both refer to the same allocation.
    EXPECT_EQ(nodeB->OpenAllocations, 1u);
    EXPECT_EQ(DxgkDdiCloseAllocation(b.hDevice, &closeB), STATUS_SUCCESS);
    EXPECT_EQ(nodeB->OpenAllocations, 0u);
    EXPECT_EQ(NewBlocks(), withDevices) << "no per-device record left";

    // The handle in closeA was released above, so this relies on the null device being refused
    // before the list is read.
    EXPECT_EQ(DxgkDdiCloseAllocation(nullptr, &closeA), STATUS_INVALID_PARAMETER);
    const DXGKARG_CLOSEALLOCATION noList{1, nullptr};
    EXPECT_EQ(DxgkDdiCloseAllocation(a.hDevice, &noList), STATUS_INVALID_PARAMETER);

    // A failed open keeps nothing: the second record cannot be made, the first is released again.
    DXGK_OPENALLOCATIONINFO two[2] = {{made.handles[0], nullptr, 0, nullptr}, {made.handles[0], nullptr, 0, nullptr}};
    DXGKARG_OPENALLOCATION openTwo{2, two, nullptr, 0, {}};
    // Counts from here, so it must be armed right before the open: the first entry gets its record
    // and the second entry's allocation fails.
    plat::PoolFailNth(2);
    EXPECT_EQ(DxgkDdiOpenAllocation(a.hDevice, &openTwo), STATUS_INSUFFICIENT_RESOURCES);
    // The first entry's handle is cleared as well, so the caller is not left with a pointer to the
    // record that was rolled back.
    EXPECT_EQ(two[0].hDeviceSpecificAllocation, nullptr);
    EXPECT_EQ(nodeA->OpenAllocations, 0u);
    EXPECT_EQ(NewBlocks(), withDevices);

    DxgkDdiDestroyDevice(a.hDevice);
    DxgkDdiDestroyDevice(b.hDevice);
    EXPECT_EQ(NewBlocks(), afterAllocation);
    // This allocation was made without a resource, so it is destroyed through its handle alone,
    // with no resource handle and the resource flag off.
    EXPECT_EQ(plat::dxgk::Deallocate(&DxgkDdiDestroyAllocation, context_, made.handles, nullptr, false),
              STATUS_SUCCESS);
    EXPECT_EQ(NewBlocks(), 0u);
}

} // namespace
