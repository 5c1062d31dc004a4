// The adapter object with its capability device, device creation per chip, failure of every allocation of a
// device creation, teardown, and the device's handle map.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/caps_services.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "device_fixture.h"

namespace {

using orx_test::DevDoubles;
using orx_test::DeviceTest;
using orx_test::kRuntimeAdapter;
using orx_test::kRuntimeDevice;
namespace rt = plat::runtime;

TEST_F(DeviceTest, OpenAdapterFillsTheAdapterFunctionsAndBuildsTheCapabilityDevice) {
    D3DDDIARG_OPENADAPTER open = OpenArgs();
    ASSERT_EQ(OpenAdapter(&open), S_OK);
    adapters.push_back(open.hAdapter);
    auto* adapter = static_cast<UMD_ADAPTER*>(open.hAdapter);
    ASSERT_NE(adapter, nullptr);
    EXPECT_NE(open.hAdapter, orx_test::RuntimeHandle(kRuntimeAdapter));
    EXPECT_EQ(adapterFuncs.pfnGetCaps, &DdiGetCaps);
    EXPECT_EQ(adapterFuncs.pfnCreateDevice, &DdiCreateDevice);
    EXPECT_EQ(adapterFuncs.pfnCloseAdapter, &DdiCloseAdapter);
    EXPECT_EQ(adapter->RuntimeAdapter, orx_test::RuntimeHandle(kRuntimeAdapter));
    EXPECT_EQ(adapter->Interface, 9u);
    EXPECT_EQ(adapter->Version, 1u);
    EXPECT_EQ(adapter->pfnQueryAdapterInfoCb, adapterCallbacks.pfnQueryAdapterInfoCb);
    EXPECT_EQ(adapter->SimulatorState, nullptr);

    // The capability device: runtime handle 1, interface 9, no callbacks, no buffer or lists, its adapter
    // information fetched through the runtime's adapter handle.
    UMD_DEVICE* caps = adapter->CapsDevice;
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->RuntimeDevice, orx_test::RuntimeHandle(1));
    EXPECT_EQ(caps->Interface, 9u);
    EXPECT_EQ(caps->CommandBuffer, nullptr);
    EXPECT_EQ(caps->AllocationList, nullptr);
    EXPECT_EQ(caps->PatchLocationList, nullptr);
    const D3DDDI_DEVICECALLBACKS none{};
    EXPECT_EQ(std::memcmp(&caps->Callbacks, &none, sizeof none), 0);
    EXPECT_EQ(rt::QueryAdapterInfoCalls(), 1u);
    EXPECT_EQ(rt::LastQueryAdapterHandle(), orx_test::RuntimeHandle(kRuntimeAdapter));
    EXPECT_EQ(caps->AdapterInfo.DeviceId, 0x8E10);
    EXPECT_EQ(caps->AdapterInfo.MemoryStrapBits, 0x3u);
    ASSERT_NE(caps->LhDevice, nullptr);
    EXPECT_EQ(caps->LhDevice->InterfaceVersion, 5u);
    EXPECT_EQ(caps->LhDevice->Hal->RuntimeDevice, orx_test::RuntimeHandle(1));

    // Capabilities are answered by the capability device before any device exists.
    uint32_t count = 0;
    D3DDDIARG_GETCAPS query{D3DDDICAPS_GETFORMATCOUNT, nullptr, &count, sizeof count};
    EXPECT_EQ(adapterFuncs.pfnGetCaps(adapter, &query), S_OK);
    EXPECT_EQ(count, CAPS_FORMAT_COUNT);
    D3DDDIARG_GETCAPS unknown{};
    EXPECT_EQ(adapterFuncs.pfnGetCaps(adapter, &unknown), 1);
}

TEST_F(DeviceTest, OpenAdapterAnswersOutOfMemoryWhenTheHeapCouldNotBeCreatedAtLoad) {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    plat::win32::HeapCreateFailNext();
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1); // the library still loads
    EXPECT_EQ(GetPrivateHeap(), nullptr);
    D3DDDIARG_OPENADAPTER open = OpenArgs();
    EXPECT_EQ(OpenAdapter(&open), E_OUTOFMEMORY);
    EXPECT_EQ(open.hAdapter, orx_test::RuntimeHandle(kRuntimeAdapter));
    EXPECT_EQ(adapterFuncs.pfnCreateDevice, nullptr);
}

// A thread that leaves the process frees its own buffers of the software geometry path (clip codes, cull
// indices, work area) and no other thread's; the process detach frees the detaching thread's before the heap
// goes.
TEST_F(DeviceTest, ALeavingThreadFreesItsOwnGeometryBuffers) {
    auto makeBuffers = [] { return SwcullAllocBuffers() == 1 && SwvpEnsureClipCodeArray(100) == 1; };
    const size_t before = plat::win32::HeapLiveBlocks();
    ASSERT_TRUE(makeBuffers());
    const size_t withMine = plat::win32::HeapLiveBlocks();
    EXPECT_EQ(withMine, before + 3);
    size_t withBoth = 0, afterDetach = 0;
    bool made = false, released = false;
    std::thread other([&] {
        made = makeBuffers();
        withBoth = plat::win32::HeapLiveBlocks();
        DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
        afterDetach = plat::win32::HeapLiveBlocks();
        released = SwcullIndexBuffer() == nullptr && SwcullWorkArea() == nullptr && SwvpClipCodeArray() == nullptr;
    });
    other.join();
    EXPECT_TRUE(made);
    EXPECT_EQ(withBoth, withMine + 3);
    EXPECT_EQ(afterDetach, withMine);
    EXPECT_TRUE(released);
    EXPECT_NE(SwcullIndexBuffer(), nullptr); // this thread's stay
    EXPECT_NE(SwvpClipCodeArray(), nullptr);

    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(SwcullIndexBuffer(), nullptr);
    EXPECT_EQ(SwvpClipCodeArray(), nullptr);
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(SwvpClipCodeCapacity(), 0u); // nothing of the old heap is taken for the new one
}

TEST_F(DeviceTest, CloseAdapterAfterDevicesCameAndWentLeavesTheHeapAsBefore) {
    const size_t before = plat::win32::HeapLiveBlocks();
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    const size_t withAdapter = plat::win32::HeapLiveBlocks();
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* first = Create(adapter, &funcs);
    UMD_DEVICE* second = Create(adapter, &funcs);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Destroy(first, funcs);
    // Destroying a device leaves the capability device alone.
    ASSERT_NE(adapter->CapsDevice, nullptr);
    EXPECT_NE(adapter->CapsDevice->LhDevice, nullptr);
    Destroy(second, funcs);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), withAdapter);
    Close(adapter);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

// Device id -> chip type -> whether a device can be created on it.
struct ChipCase {
    uint16_t deviceId;
    uint32_t chipType;
    bool accepted;
};

TEST_F(DeviceTest, DeviceCreationPerChip) {
    const ChipCase cases[] = {
        {0x8E00, 1, true},   {0x8E04, 8, true},  {0x8E10, 9, true},  {0x8E45, 11, true},
        {0x8E20, 10, false}, {0x1234, 0, false}, {0x9002, 2, false},
    };
    for (const ChipCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "device 0x" << c.deviceId);
        // A refused chip refuses the adapter too (its capability device cannot be built); the adapter of an
        // accepted chip is built on it, and one more device on the refused chip fails the same way.
        SetChip(0x8E10);
        UMD_ADAPTER* adapter = Open();
        ASSERT_NE(adapter, nullptr);
        SetChip(c.deviceId);
        const size_t before = plat::win32::HeapLiveBlocks();
        D3DDDI_DEVICEFUNCS funcs{};
        std::memset(&funcs, 0xA5, sizeof funcs);
        D3DDDIARG_CREATEDEVICE create = CreateArgs(&funcs);
        const HRESULT result = adapterFuncs.pfnCreateDevice(adapter, &create);
        if (c.accepted) {
            ASSERT_EQ(result, S_OK);
            auto* device = static_cast<UMD_DEVICE*>(create.hDevice);
            EXPECT_EQ(device->LhDevice->Hal->HwAdapter != nullptr, true);
            EXPECT_EQ(funcs.pfnDestroyDevice, &DdiDestroyDevice);
            Destroy(device, funcs);
        } else {
            EXPECT_EQ(result, E_OUTOFMEMORY);
            EXPECT_EQ(create.hDevice, orx_test::RuntimeHandle(kRuntimeDevice));
            D3DDDI_DEVICEFUNCS untouched{};
            std::memset(&untouched, 0xA5, sizeof untouched);
            EXPECT_EQ(std::memcmp(&funcs, &untouched, sizeof funcs), 0);
        }
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        EXPECT_EQ(DevDoubles().liveContexts3D, 1); // the capability device's
        Close(adapter);

        // OpenAdapter on the chip itself.
        const size_t empty = plat::win32::HeapLiveBlocks();
        D3DDDIARG_OPENADAPTER open = OpenArgs();
        const HRESULT opened = OpenAdapter(&open);
        if (c.accepted) {
            EXPECT_EQ(opened, S_OK);
            adapters.push_back(open.hAdapter);
            Close(static_cast<UMD_ADAPTER*>(open.hAdapter));
        } else {
            EXPECT_EQ(opened, E_OUTOFMEMORY);
            EXPECT_EQ(open.hAdapter, orx_test::RuntimeHandle(kRuntimeAdapter));
        }
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), empty);
    }
}

TEST_F(DeviceTest, CreationStepsInOrder) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    DevDoubles().log.clear();
    const size_t callbacksBefore = rt::DeviceCallbackCalls().size();
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* device = Create(adapter, &funcs);
    ASSERT_NE(device, nullptr);
    LH_DEVICE* lh = device->LhDevice;
    HAL_CONTEXT* hal = lh->Hal;
    std::vector<std::string> order;
    for (const orx_test::DeviceCall& c : DevDoubles().log)
        if (c.name == "SetContext3DClass" || c.name == "ClearContext3DDeviceWord" || c.name == "LoadDefaultState")
            order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"SetContext3DClass", "ClearContext3DDeviceWord", "LoadDefaultState"}));
    EXPECT_EQ(DevDoubles().Last("SetContext3DClass")->args,
              (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(hal->Current3D), 0x22}));
    EXPECT_EQ(hal->Current3D->deviceLevel, 5u); // the interface index as a byte
    EXPECT_EQ(DevDoubles().Last("LoadDefaultState")->args[0], reinterpret_cast<uintptr_t>(lh));

    // Last, the texture every stage without one samples: a 1 x 1 texture made through the device's own resource
    // path, locked, its texel written and unlocked, with one allocation of the runtime mapped once.
    std::vector<std::string> texture;
    for (const orx_test::DeviceCall& c : DevDoubles().log)
        if (c.name == "LoadDefaultState" || c.name == "CreateHalResource" || c.name == "HalLock" ||
            c.name == "HalUnlock")
            texture.push_back(c.name);
    EXPECT_EQ(texture, (std::vector<std::string>{"LoadDefaultState", "CreateHalResource", "HalLock", "HalUnlock"}));
    ASSERT_NE(DevDoubles().Last("CreateHalResource"), nullptr);
    EXPECT_EQ(DevDoubles().Last("CreateHalResource")->args[1], 1u); // width
    EXPECT_EQ(DevDoubles().Last("CreateHalResource")->args[2], 1u); // height
    ASSERT_NE(lh->UnboundTexture, nullptr);
    const auto* resource = static_cast<const LH_RESOURCE*>(lh->UnboundTexture);
    ASSERT_EQ(resource->Count, 1u);
    ASSERT_NE(resource->Surfaces[0], nullptr);
    std::vector<std::string> runtime;
    for (size_t i = callbacksBefore; i < rt::DeviceCallbackCalls().size(); ++i)
        runtime.push_back(rt::DeviceCallbackCalls()[i].name);
    EXPECT_EQ(runtime, (std::vector<std::string>{"pfnAllocateCb", "pfnLockCb", "pfnUnlockCb"}));
    const std::vector<rt::CallbackCall> locks = rt::DeviceCallbackCalls("pfnLockCb");
    ASSERT_EQ(locks.size(), 1u);
    ASSERT_EQ(locks[0].handles.size(), 1u);
    ASSERT_NE(rt::LockedMemory(locks[0].handles[0]), nullptr);
    // Direct3D 9 samples (0, 0, 0, 1) from a stage with no texture: as an A8R8G8B8 texel, alpha 255 in the top
    // byte and no colour.
    const uint32_t opaqueBlack = uint32_t{255} << 24;
    uint32_t texel = 0;
    std::memcpy(&texel, rt::LockedMemory(locks[0].handles[0]), sizeof texel);
    EXPECT_EQ(texel, opaqueBlack);

    // What the device and its hardware context hold afterwards.
    EXPECT_EQ(device->RuntimeDevice, orx_test::RuntimeHandle(kRuntimeDevice));
    EXPECT_EQ(device->SimulatorDevice, orx_test::RuntimeHandle(kRuntimeDevice));
    EXPECT_EQ(device->Adapter, adapter);
    EXPECT_EQ(device->HandleMapSize, UMD_HANDLE_MAP_STEP);
    EXPECT_EQ(std::memcmp(&device->Callbacks, &deviceCallbacks, sizeof deviceCallbacks), 0);
    EXPECT_EQ(std::memcmp(&device->SimulatorCallbacks, &deviceCallbacks, sizeof deviceCallbacks), 0);
    EXPECT_EQ(hal->RuntimeCallbacks, &device->Callbacks);
    EXPECT_EQ(hal->RuntimeDevice, orx_test::RuntimeHandle(kRuntimeDevice));
    EXPECT_EQ(hal->RuntimeAdapter, orx_test::RuntimeHandle(kRuntimeAdapter));
    EXPECT_EQ(hal->CommandBuffer, device->CommandBuffer);
    EXPECT_EQ(hal->CommandBufferSize, rt::kDefaultCommandBufferBytes);
    EXPECT_EQ(hal->AllocationListSize, rt::kDefaultAllocationListEntries);
    EXPECT_EQ(hal->PatchLocationListSize, rt::kDefaultPatchLocationListEntries);
    EXPECT_EQ(hal->OwnerSlot, &lh->Hal);
    EXPECT_EQ(hal->AdapterInfo, &device->AdapterInfo);
    EXPECT_EQ(lh->Current3D, hal->Current3D);
    EXPECT_EQ(lh->InterfaceVersion, 5u);
    ASSERT_NE(lh->CurrentStateBlock, nullptr);
    EXPECT_EQ(lh->CurrentStateBlock->Handle, 0u);
    // 23332 bytes on the target; the pointer field makes the record larger in the native build.
    EXPECT_EQ(lh->CurrentStateBlock->Size, sizeof(void*) == 4 ? 23332u : sizeof(STATE_BLOCK));
    EXPECT_EQ(lh->StateBlockCapacity, 1000u);
    EXPECT_EQ(lh->StateBlocks[0], lh->CurrentStateBlock);
    EXPECT_EQ(lh->QueryList.Next, &lh->QueryList);
    EXPECT_EQ(lh->IssuedQueryList.Previous, &lh->IssuedQueryList);
    ASSERT_NE(lh->FfVertexState, nullptr);
    ASSERT_NE(lh->FfPixelState, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lh->FfVertexState) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lh->FfPixelState) % 64, 0u);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), lh->FfVertexState->TokenBuffer), 10242u);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), lh->FfVertexState->WorkBuffer), 32768u);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), lh->FfPixelState->TokenBuffer), 12290u);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), lh->FfPixelState->WorkBuffer), 77824u);
    for (const LH_STREAM_BINDING& binding : lh->Streams) {
        EXPECT_EQ(binding.hResource, nullptr);
        EXPECT_EQ(binding.Surface, nullptr);
    }
    // The runtime's table is the device-function table, slots 96 to 98 empty.
    EXPECT_EQ(std::memcmp(&funcs, &DeviceFunctionTable(), sizeof funcs), 0);
    EXPECT_EQ(funcs.pfnLockAsync, nullptr);
    EXPECT_EQ(funcs.pfnUnlockAsync, nullptr);
    EXPECT_EQ(funcs.pfnRename, nullptr);
    EXPECT_NE(funcs.pfnCaptureToSysMem, nullptr);
}

TEST_F(DeviceTest, MapInterfaceVersion) {
    const std::pair<uint32_t, uint32_t> cases[] = {{3, 0}, {5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {4, 4}, {12, 12}};
    for (auto [interface, index] : cases)
        EXPECT_EQ(MapInterfaceVersion(interface), index) << interface;
}

TEST_F(DeviceTest, AFailingQueryOfTheAdapterInformationLeavesItZero) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    rt::AdapterCallbackSettings().queryResult = E_FAIL;
    D3DDDI_DEVICEFUNCS funcs{};
    D3DDDIARG_CREATEDEVICE create = CreateArgs(&funcs);
    // With no identity the chip is unknown: the device is refused and nothing stays.
    const size_t before = plat::win32::HeapLiveBlocks();
    EXPECT_EQ(adapterFuncs.pfnCreateDevice(adapter, &create), E_OUTOFMEMORY);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

// Failing the n-th heap allocation of a device creation, for every n the creation reaches.
TEST_F(DeviceTest, FailureOfEveryAllocationOfADeviceCreation) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    const size_t before = plat::win32::HeapLiveBlocks();
    const size_t start = plat::win32::HeapAllocationCount();
    {
        D3DDDI_DEVICEFUNCS funcs{};
        UMD_DEVICE* device = Create(adapter, &funcs);
        ASSERT_NE(device, nullptr);
        Destroy(device, funcs);
    }
    const size_t allocations = plat::win32::HeapAllocationCount() - start;
    ASSERT_GT(allocations, 10u);
    size_t succeeded = 0;
    size_t textureFailures = 0; // failures that came while the device's own texture was being made
    for (size_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        DevDoubles().log.clear();
        plat::win32::HeapFailNth(n);
        D3DDDI_DEVICEFUNCS funcs{};
        D3DDDIARG_CREATEDEVICE create = CreateArgs(&funcs);
        const HRESULT result = adapterFuncs.pfnCreateDevice(adapter, &create);
        plat::win32::HeapFailNth(0);
        if (result == S_OK) {
            // Only the blocks the device can do without: the handle map and the shadow state block.
            ++succeeded;
            auto* device = static_cast<UMD_DEVICE*>(create.hDevice);
            EXPECT_TRUE(device->HandleMap == nullptr || device->LhDevice->CurrentStateBlock == nullptr);
            Destroy(device, funcs);
        } else {
            EXPECT_EQ(result, E_OUTOFMEMORY);
            EXPECT_EQ(create.hDevice, orx_test::RuntimeHandle(kRuntimeDevice));
            if (DevDoubles().Count("CreateHalResource") != 0)
                ++textureFailures;
        }
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        EXPECT_TRUE(DevDoubles().realSurfaces.empty());
    }
    EXPECT_GE(succeeded, 2u);
    EXPECT_GE(textureFailures, 1u); // the texture's surface at least
}

// The runtime refusing a call that the device's own texture needs at creation: the device is not made, and nothing of
// it stays (no heap block, no allocation of the runtime, no surface).
TEST_F(DeviceTest, ARefusedCallOfTheDevicesTextureRefusesTheDevice) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    auto index = [](const std::string& name) {
        for (uint32_t i = 0; i < rt::kDeviceCallbackCount; ++i)
            if (rt::DeviceCallbackName(i) == name)
                return i;
        return rt::kDeviceCallbackCount;
    };
    struct Case {
        const char* callback;
        size_t allocations; // the runtime's allocations made before the refusal
    };
    const Case cases[] = {{"pfnAllocateCb", 0}, {"pfnLockCb", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        const uint32_t refused = index(c.callback);
        ASSERT_LT(refused, rt::kDeviceCallbackCount);
        const size_t before = plat::win32::HeapLiveBlocks();
        const size_t callsBefore = rt::DeviceCallbackCalls().size();
        rt::DeviceCallbackSettings().results[refused] = E_OUTOFMEMORY;
        D3DDDI_DEVICEFUNCS funcs{};
        D3DDDIARG_CREATEDEVICE create = CreateArgs(&funcs);
        EXPECT_EQ(adapterFuncs.pfnCreateDevice(adapter, &create), E_OUTOFMEMORY);
        rt::DeviceCallbackSettings().results[refused] = S_OK;
        EXPECT_EQ(create.hDevice, orx_test::RuntimeHandle(kRuntimeDevice));
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        EXPECT_TRUE(DevDoubles().realSurfaces.empty());
        EXPECT_EQ(DevDoubles().liveContexts3D, 1); // the capability device's
        // Every allocation the runtime made for it was given back.
        std::vector<uint32_t> made, freed;
        for (size_t i = callsBefore; i < rt::DeviceCallbackCalls().size(); ++i) {
            const rt::CallbackCall& call = rt::DeviceCallbackCalls()[i];
            if (call.name == "pfnAllocateCb" && call.result == S_OK)
                made.push_back(call.numAllocations);
            if (call.name == "pfnDeallocateCb")
                freed.insert(freed.end(), call.handles.begin(), call.handles.end());
        }
        EXPECT_EQ(made.size(), c.allocations);
        EXPECT_EQ(freed.size(), c.allocations);
    }
    // The adapter still makes a device afterwards.
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* device = Create(adapter, &funcs);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->LhDevice->UnboundTexture, nullptr);
}

TEST_F(DeviceTest, ADeviceWithoutHandleMapGrowsOneOnFirstUse) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    D3DDDI_DEVICEFUNCS funcs{};
    // The map is the device's second block (after the device record itself).
    plat::win32::HeapFailNth(2);
    UMD_DEVICE* device = Create(adapter, &funcs);
    plat::win32::HeapFailNth(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->HandleMap, nullptr);
    EXPECT_EQ(AllocDeviceHandle(device, false), 1u);
    EXPECT_EQ(device->HandleMapSize, UMD_HANDLE_MAP_STEP);
}

TEST_F(DeviceTest, TeardownSubmitsThePendingPacketAndReleasesEverything) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    const size_t before = plat::win32::HeapLiveBlocks();
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* device = Create(adapter, &funcs);
    ASSERT_NE(device, nullptr);
    LH_DEVICE* lh = device->LhDevice;
    void* const texture = lh->UnboundTexture;
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(rt::DeviceCallbackCalls("pfnLockCb").size(), 1u);
    const uint32_t textureAllocation = rt::DeviceCallbackCalls("pfnLockCb")[0].handles.at(0);
    ASSERT_TRUE(rt::DeviceCallbackCalls("pfnDeallocateCb").empty());
    EmitPacket(device, 0x9ABC0000);
    // A query node with sync records, as the query code leaves them.
    void* block = nullptr;
    ASSERT_EQ(AllocTagged(sizeof(LH_QUERY_NODE), TAG_GENERAL, &block), 0u);
    auto* node = static_cast<LH_QUERY_NODE*>(block);
    node->Link.Next = &lh->QueryList;
    node->Link.Previous = &lh->QueryList;
    lh->QueryList.Next = &node->Link;
    lh->QueryList.Previous = &node->Link;
    DevDoubles().log.clear();
    ASSERT_TRUE(rt::RenderCalls().empty());

    Destroy(device, funcs);
    ASSERT_EQ(rt::RenderCalls().size(), 1u);
    EXPECT_EQ(rt::RenderCalls()[0].device, orx_test::RuntimeHandle(kRuntimeDevice));
    EXPECT_EQ(rt::RenderCalls()[0].Dwords()[0], 0x9ABC0000u);
    std::vector<std::string> order;
    for (const orx_test::DeviceCall& c : DevDoubles().log)
        order.push_back(c.name);
    // The device's own texture goes first, with its surface and the runtime's allocation behind it.
    EXPECT_EQ(order, (std::vector<std::string>{"LH_DestroyResource", "DestroyHalResource", "DestroyDeferredSurfaces",
                                               "DestroyDeviceShaders", "DestroyDrawContext", "DestroyResourceEngine",
                                               "ReleaseContext3D"}));
    EXPECT_EQ(DevDoubles().Last("LH_DestroyResource")->args[1], reinterpret_cast<uintptr_t>(texture));
    EXPECT_TRUE(DevDoubles().realSurfaces.empty());
    std::vector<uint32_t> freed;
    for (const rt::CallbackCall& call : rt::DeviceCallbackCalls("pfnDeallocateCb"))
        freed.insert(freed.end(), call.handles.begin(), call.handles.end());
    EXPECT_EQ(freed, std::vector<uint32_t>{textureAllocation});
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

// The older model's per-object record: its owner's release only marks it while a listed device uses it, and
// the last such device to leave the list frees it; a record not marked stays for its owner. A Direct3D device
// has no record and leaves the list alone.
TEST_F(DeviceTest, ALegacyRecordGoesWithItsLastDeviceOnceItsOwnerAskedForIt) {
    const auto record = [] {
        void* block = nullptr;
        EXPECT_EQ(AllocTagged(sizeof(LH_LEGACY_RECORD), TAG_GENERAL, &block), 0u);
        *static_cast<LH_LEGACY_RECORD*>(block) = LH_LEGACY_RECORD{};
        return static_cast<LH_LEGACY_RECORD*>(block);
    };
    auto a = std::make_unique<LH_DEVICE>(), b = std::make_unique<LH_DEVICE>(), c = std::make_unique<LH_DEVICE>();
    LH_LEGACY_RECORD* shared = record();
    LH_LEGACY_RECORD* own = record();
    a->LegacyRecord = b->LegacyRecord = shared;
    c->LegacyRecord = own;
    LinkLegacyDevice(a.get());
    LinkLegacyDevice(b.get());
    LinkLegacyDevice(c.get());
    LinkLegacyDevice(a.get()); // listed once
    const size_t live = plat::win32::HeapLiveBlocks();

    EXPECT_EQ(ReleaseLegacyRecord(shared), 0u) << "two devices still use it";
    EXPECT_EQ(shared->ReleaseMarked, 1u);
    EXPECT_EQ(UnlinkLegacyDeviceRecord(shared, a.get()), 0u) << "b still uses it";
    EXPECT_EQ(a->NextDevice, nullptr);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live);
    EXPECT_EQ(UnlinkLegacyDeviceRecord(shared, b.get()), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live - 1);

    // Not marked: the last device leaves and the record stays until its owner releases it.
    EXPECT_EQ(UnlinkLegacyDeviceRecord(own, c.get()), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live - 1);
    EXPECT_EQ(ReleaseLegacyRecord(own), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live - 2);

    // A device without a record (as every Direct3D device is) is on no list and frees nothing.
    auto direct = std::make_unique<LH_DEVICE>();
    EXPECT_EQ(UnlinkLegacyDeviceRecord(nullptr, direct.get()), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), live - 2);
}

TEST_F(DeviceTest, DestroyLhDeviceOfNullIsRefused) {
    EXPECT_EQ(DestroyLhDevice(nullptr), E_INVALIDARG);
}

TEST_F(DeviceTest, TheCapabilityDeviceGoesOnlyWithCloseAdapterAndHasNoCallbacks) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    UMD_DEVICE* caps = adapter->CapsDevice;
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* device = Create(adapter, &funcs);
    ASSERT_NE(device, nullptr);
    Destroy(device, funcs);
    EXPECT_EQ(adapter->CapsDevice, caps);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), caps));

    // Its callbacks are all null: set-priority answers E_FAIL and reaches nothing.
    const size_t calls = rt::DeviceCallbackCalls().size();
    D3DDDIARG_SETPRIORITY priority{orx_test::RuntimeHandle(0x55), 3};
    EXPECT_EQ(DeviceFunctionTable().pfnSetPriority(caps, &priority), E_FAIL);
    EXPECT_EQ(rt::DeviceCallbackCalls().size(), calls);

    const size_t live = plat::win32::HeapLiveBlocks();
    Close(adapter);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), caps));
    EXPECT_LT(plat::win32::HeapLiveBlocks(), live);
}

// ---- handles

struct HandleStep {
    enum Kind { Shader, Declaration, Free } kind;
    uint32_t value; // the handle expected, or the handle freed
};

TEST_F(DeviceTest, HandleSequences) {
    struct Sequence {
        const char* name;
        uint32_t prefill;    // entries 1..prefill-1 in use before the steps (0: none)
        bool prefillOddOnly; // only the odd ones of them
        std::vector<HandleStep> steps;
        uint32_t mapSize; // map size afterwards
    };
    const Sequence sequences[] = {
        {"fresh device",
         0,
         false,
         {{HandleStep::Shader, 1}, {HandleStep::Shader, 2}, {HandleStep::Shader, 3}, {HandleStep::Declaration, 5}},
         1024},
        {"freed entries are reused",
         0,
         false,
         {{HandleStep::Shader, 1},
          {HandleStep::Shader, 2},
          {HandleStep::Free, 1},
          {HandleStep::Declaration, 1},
          {HandleStep::Free, 2},
          {HandleStep::Shader, 2}},
         1024},
        {"full map grows", 1024, false, {{HandleStep::Shader, 1024}, {HandleStep::Shader, 1025}}, 2048},
        {"odd entries used", 1024, true, {{HandleStep::Declaration, 1025}, {HandleStep::Shader, 2}}, 2048},
        {"freeing 0 or beyond the map",
         0,
         false,
         {{HandleStep::Shader, 1}, {HandleStep::Free, 0}, {HandleStep::Free, 5000}, {HandleStep::Shader, 2}},
         1024},
    };
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        D3DDDI_DEVICEFUNCS funcs{};
        UMD_DEVICE* device = Create(adapter, &funcs);
        ASSERT_NE(device, nullptr);
        for (uint32_t i = 1; i < s.prefill; ++i) {
            if (!s.prefillOddOnly || i % 2 == 1)
                device->HandleMap[i] = 1;
        }
        std::vector<uint8_t> old(device->HandleMap, device->HandleMap + device->HandleMapSize);
        for (const HandleStep& step : s.steps) {
            if (step.kind == HandleStep::Free) {
                FreeDeviceHandle(device, step.value);
                if (step.value < device->HandleMapSize) {
                    EXPECT_EQ(device->HandleMap[step.value], 0);
                }
                continue;
            }
            EXPECT_EQ(AllocDeviceHandle(device, step.kind == HandleStep::Declaration), step.value);
            EXPECT_EQ(device->HandleMap[step.value], 1);
        }
        ASSERT_EQ(device->HandleMapSize, s.mapSize);
        // Growth keeps every earlier entry.
        for (uint32_t i = 1; i < s.prefill; ++i) {
            if (old[i]) {
                EXPECT_EQ(device->HandleMap[i], 1) << i;
            }
        }
        Destroy(device, funcs);
    }
}

TEST_F(DeviceTest, AFailedMapGrowthRefusesTheCreateSlots) {
    UMD_ADAPTER* adapter = Open();
    ASSERT_NE(adapter, nullptr);
    D3DDDI_DEVICEFUNCS funcs{};
    UMD_DEVICE* device = Create(adapter, &funcs);
    ASSERT_NE(device, nullptr);
    std::memset(device->HandleMap + 1, 1, device->HandleMapSize - 1);
    ResetPlaceholderCalls();
    struct Slot {
        const char* name;
        std::function<HRESULT()> call;
    };
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{};
    D3DDDIARG_CREATEPIXELSHADER ps{};
    D3DHAL_DP2STATESET begin{D3DHAL_STATESETBEGIN, 0, 0};
    D3DHAL_DP2STATESET create{D3DHAL_STATESETCREATE, 0, 1};
    const Slot slots[] = {
        {"pfnStateSet begin", [&] { return funcs.pfnStateSet(device, &begin); }},
        {"pfnStateSet create", [&] { return funcs.pfnStateSet(device, &create); }},
        {"pfnCreateVertexShaderFunc", [&] { return funcs.pfnCreateVertexShaderFunc(device, &vs, nullptr); }},
        {"pfnCreateVertexShaderDecl", [&] { return funcs.pfnCreateVertexShaderDecl(device, &decl, nullptr); }},
        {"pfnCreatePixelShader", [&] { return funcs.pfnCreatePixelShader(device, &ps, nullptr); }},
    };
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        plat::win32::HeapFailFrom(1);
        EXPECT_EQ(slot.call(), E_OUTOFMEMORY);
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(device->HandleMapSize, UMD_HANDLE_MAP_STEP);
    }
    EXPECT_TRUE(PlaceholderCalls().empty()); // no handler ran
    Destroy(device, funcs);
}

} // namespace

namespace {

using AllocationSwitchTest = orx_test::DeviceTest;

TEST_F(AllocationSwitchTest, DrvAllocFollowsTheAllocationSwitch) {
    // Private heap: zero-filled blocks, none for size 0.
    EXPECT_EQ(DrvAlloc(0), nullptr);
    auto* block = static_cast<uint8_t*>(DrvAlloc(64));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), block));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0);
    DrvFree(block);
    DrvFree(nullptr);
    // Switch at 1: the standard library's heap, for as long as the switch stays.
    SwvpAllocSwitch = 1;
    void* crt = DrvAlloc(64);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 1u);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), crt));
    DrvFree(crt);
    DrvFree(nullptr);
    EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
    SwvpAllocSwitch = 0;
}

TEST_F(AllocationSwitchTest, PrintDebugLineWritesTheTextAndANewline) {
    testing::internal::CaptureStdout();
    PrintDebugLine("LH_Lock::Lock Fail...");
    PrintDebugLine("%s %d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_Lock::Lock Fail...\n%s %d\n");
}

} // namespace

namespace {

using StateBlockTableTest = orx_test::DeviceFunctionTest;

STATE_BLOCK* NewBlock(uint32_t handle) {
    STATE_BLOCK* block = AllocDeviceStateBlock();
    if (block)
        block->Handle = handle;
    return block;
}

TEST_F(StateBlockTableTest, TheTableGrowsToTheNextThousandAboveTheHandleAndKeepsItsEntries) {
    STATE_BLOCK* shadow = lh->StateBlocks[0];
    struct Step {
        uint32_t handle;
        uint32_t capacity; // afterwards
    };
    const Step steps[] = {{999, 1000}, {1000, 2000}, {2500, 3000}, {1, 3000}};
    std::vector<std::pair<uint32_t, STATE_BLOCK*>> stored{{0, shadow}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.handle);
        STATE_BLOCK* block = NewBlock(s.handle);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(SetStateBlockEntry(lh, s.handle, block), 0u);
        stored.emplace_back(s.handle, block);
        EXPECT_EQ(lh->StateBlockCapacity, s.capacity);
        for (auto [handle, b] : stored)
            EXPECT_EQ(GetStateBlockEntry(lh, handle), b) << handle;
    }
    EXPECT_EQ(GetStateBlockEntry(lh, 3000), nullptr);
    EXPECT_EQ(GetStateBlockEntry(lh, 0xFFFFFFFF), nullptr);

    // A table that cannot grow stores nothing and keeps what it had.
    STATE_BLOCK* late = NewBlock(5000);
    ASSERT_NE(late, nullptr);
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(SetStateBlockEntry(lh, 5000, late), 3u);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(lh->StateBlockCapacity, 3000u);
    EXPECT_EQ(GetStateBlockEntry(lh, 2500), stored[3].second);
    FreeTagged(late);
    // A handle whose table could not be addressed is refused.
    EXPECT_EQ(SetStateBlockEntry(lh, 0xFFFFFFF0, nullptr), 3u);

    // Teardown frees every block with its light buffer, and the table.
    void* lights = nullptr;
    ASSERT_EQ(AllocTagged(64, TAG_GENERAL, &lights), 0u);
    stored[2].second->LightBuffer = lights;
    DestroyStateBlocks(lh);
    EXPECT_EQ(lh->StateBlocks, nullptr);
    EXPECT_EQ(lh->StateBlockCapacity, 0u);
    EXPECT_EQ(lh->CurrentStateBlock, nullptr);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), lights));
    for (auto [handle, b] : stored)
        EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), b)) << handle;
}

TEST_F(StateBlockTableTest, ABlockBeingRecordedIsFreedAtTeardownToo) {
    STATE_BLOCK* recording = NewBlock(7);
    ASSERT_NE(recording, nullptr);
    lh->CurrentStateBlock = recording;
    lh->Recording = 1;
    DestroyStateBlocks(lh);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), recording));
}

} // namespace
