// A clean platform for every test of the device layer: process attach of the driver (its private heap), the
// runtime's recording callbacks, an adapter information block of a chip-9 adapter with a filled memory part,
// and helpers that open adapters and create devices as the runtime does. Leaked heap blocks fail the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/context3d.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "doubles/device_doubles.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/runtime/render_standin.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"
#include "support/adapter_info_builder.h"

namespace orx_test {

inline void* RuntimeHandle(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

inline constexpr uintptr_t kRuntimeAdapter = 0xADA0;
inline constexpr uintptr_t kRuntimeDevice = 0xDE70;

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        ResetMathOpsState();
        ResetCmdBufOps();
        ResetDeviceDoubles();
        ResetPlaceholderCalls();
        plat::runtime::ResetDeviceCallbacks();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        ASSERT_NE(GetPrivateHeap(), nullptr);
        SetChip(0x8E10);
        adapterCallbacks = plat::runtime::RecordingAdapterCallbacks();
        deviceCallbacks = plat::runtime::RecordingDeviceCallbacks();
    }
    void TearDown() override {
        for (void* device : devices)
            DdiDestroyDevice(device);
        for (void* adapter : adapters)
            DdiCloseAdapter(adapter);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        ResetRequestServiceState();
        ResetMathOpsState();
        ResetCmdBufOps();
        ResetDriverProcessState();
        plat::runtime::ResetDeviceCallbacks();
        plat::win32::ResetWin32();
        plat::reg::Reset();
        plat::ResetKernel();
    }

    // The adapter information the runtime's query answers with: the device id and a memory part that is not
    // zero (the miniport fills it).
    static void SetChip(uint16_t deviceId) {
        UMD_ADAPTER_INFO info = AdapterInfoBuilder(deviceId).Memory(0, 0x3, {2, 1, 4, 1}, 0x8000000).Build();
        std::vector<uint8_t>& bytes = plat::runtime::AdapterCallbackSettings().adapterInfo;
        bytes.assign(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    }

    D3DDDIARG_OPENADAPTER OpenArgs() {
        D3DDDIARG_OPENADAPTER open{};
        open.hAdapter = RuntimeHandle(kRuntimeAdapter);
        open.Interface = 9;
        open.Version = 1;
        open.pAdapterCallbacks = &adapterCallbacks;
        open.pAdapterFuncs = &adapterFuncs;
        return open;
    }
    // Opens an adapter that TearDown closes; null on failure.
    UMD_ADAPTER* Open() {
        D3DDDIARG_OPENADAPTER open = OpenArgs();
        if (OpenAdapter(&open) != S_OK)
            return nullptr;
        adapters.push_back(open.hAdapter);
        return static_cast<UMD_ADAPTER*>(open.hAdapter);
    }
    void Close(UMD_ADAPTER* adapter) {
        std::erase(adapters, static_cast<void*>(adapter));
        EXPECT_EQ(adapterFuncs.pfnCloseAdapter(adapter), S_OK);
    }

    D3DDDIARG_CREATEDEVICE CreateArgs(D3DDDI_DEVICEFUNCS* funcs) {
        plat::runtime::RenderBuffers b = plat::runtime::TakeInitialRenderBuffers();
        D3DDDIARG_CREATEDEVICE create{};
        create.hDevice = RuntimeHandle(kRuntimeDevice);
        create.Interface = 9;
        create.Version = 1;
        create.pCallbacks = &deviceCallbacks;
        create.pCommandBuffer = b.commandBuffer;
        create.CommandBufferSize = b.commandBufferSize;
        create.pAllocationList = b.allocationList;
        create.AllocationListSize = b.allocationListSize;
        create.pPatchLocationList = b.patchLocationList;
        create.PatchLocationListSize = b.patchLocationListSize;
        create.pDeviceFuncs = funcs;
        return create;
    }
    // Creates a device that TearDown destroys; null on failure. Its functions land in `funcs`.
    UMD_DEVICE* Create(UMD_ADAPTER* adapter, D3DDDI_DEVICEFUNCS* funcs) {
        D3DDDIARG_CREATEDEVICE create = CreateArgs(funcs);
        if (adapterFuncs.pfnCreateDevice(adapter, &create) != S_OK)
            return nullptr;
        devices.push_back(create.hDevice);
        return static_cast<UMD_DEVICE*>(create.hDevice);
    }
    void Destroy(UMD_DEVICE* device, const D3DDDI_DEVICEFUNCS& funcs) {
        std::erase(devices, static_cast<void*>(device));
        EXPECT_EQ(funcs.pfnDestroyDevice(device), S_OK);
    }

    // Writes and commits one packet into the device's command buffer, so that a flush has something to send.
    static void EmitPacket(UMD_DEVICE* device, uint32_t word = 0x90000000) {
        HAL_CONTEXT* hal = device->LhDevice->Hal;
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST request{2, 3, &at, 0};
        ASSERT_EQ(CmdBufReserve(hal, &request), 0u);
        ASSERT_NE(at, nullptr);
        at[0] = word;
        at[1] = 0x12345678;
        const uint32_t count = 2;
        CmdBufCommit(hal, &count);
    }

    D3DDDI_ADAPTERCALLBACKS adapterCallbacks{};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDI_DEVICECALLBACKS deviceCallbacks{};
    std::vector<void*> adapters;
    std::vector<void*> devices;
};

// An adapter with one device, ready for the device-function tests.
class DeviceFunctionTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        adapter = Open();
        ASSERT_NE(adapter, nullptr);
        device = Create(adapter, &funcs);
        ASSERT_NE(device, nullptr);
        lh = device->LhDevice;
        ResetPlaceholderCalls();
        DevDoubles().log.clear();
        // The device's creation made its own texture through the runtime (allocate, lock, unlock): the tests of the
        // device functions count the runtime's calls from here.
        setUpCallbacks = plat::runtime::DeviceCallbackCalls().size();
    }
    void TearDown() override {
        if (lh && lh->Hal && lh->Hal->Current3D && lh->Hal->Current3D->renderTargets[0] == &backBuffer)
            lh->Hal->Current3D->renderTargets[0] = nullptr;
        DeviceTest::TearDown();
    }
    // Render target 0 bound, as the runtime binds the swap chain's back buffer before any draw (Direct3D 9 never
    // lets it be null): the draw functions refuse a draw without it.
    void BindBackBuffer() {
        ASSERT_TRUE(lh && lh->Hal && lh->Hal->Current3D);
        lh->Hal->Current3D->renderTargets[0] = &backBuffer;
    }

    // The runtime's calls since the set-up, all or those of one callback.
    std::vector<plat::runtime::CallbackCall> CallbacksSinceSetUp(const std::string& name = {}) const {
        const std::vector<plat::runtime::CallbackCall>& all = plat::runtime::DeviceCallbackCalls();
        std::vector<plat::runtime::CallbackCall> out;
        for (size_t i = std::min(setUpCallbacks, all.size()); i < all.size(); ++i)
            if (name.empty() || all[i].name == name)
                out.push_back(all[i]);
        return out;
    }

    HAL_SURFACE backBuffer{};
    size_t setUpCallbacks = 0; // the runtime's calls the set-up made
    UMD_ADAPTER* adapter = nullptr;
    UMD_DEVICE* device = nullptr;
    LH_DEVICE* lh = nullptr;
    D3DDDI_DEVICEFUNCS funcs{};
};

} // namespace orx_test
