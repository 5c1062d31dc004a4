// OpenAdapter of the user-mode driver linked into the test, called as the runtime calls it, with the adapter
// information its callback hands out. An accepted chip opens, so the same call with an unknown device id shows
// the refusal of the chip itself, and that it leaves nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "UserModeDX/ddi/umd_device.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/win32/control.h"
#include "shared/adapter_info.h"

namespace {

constexpr uint16_t kAcceptedChip = 0x8E10;
constexpr uint16_t kUnknownChip = 0x1234;
void* const kRuntimeAdapter = reinterpret_cast<void*>(uintptr_t{0xADA0});

class OpenAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        plat::runtime::ResetDeviceCallbacks();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    }
    void TearDown() override {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        plat::runtime::ResetDeviceCallbacks();
        plat::win32::ResetWin32();
    }

    HRESULT Open(uint16_t deviceId) {
        UMD_ADAPTER_INFO info{};
        info.VendorId = 0x5A54;
        info.DeviceId = deviceId;
        auto& bytes = plat::runtime::AdapterCallbackSettings().adapterInfo;
        bytes.assign(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
        funcs = {};
        open = {};
        open.hAdapter = kRuntimeAdapter;
        open.Interface = 9;
        open.Version = 1;
        open.pAdapterCallbacks = &callbacks;
        open.pAdapterFuncs = &funcs;
        return OpenAdapter(&open);
    }

    D3DDDI_ADAPTERCALLBACKS callbacks = plat::runtime::RecordingAdapterCallbacks();
    D3DDDI_ADAPTERFUNCS funcs{};
    D3DDDIARG_OPENADAPTER open{};
};

TEST_F(OpenAdapterTest, AnUnknownChipIsRefusedWhereAnAcceptedChipOpens) {
    // The accepted chip opens and closes.
    ASSERT_EQ(Open(kAcceptedChip), S_OK);
    EXPECT_NE(open.hAdapter, kRuntimeAdapter);
    EXPECT_EQ(funcs.pfnCreateDevice, &DdiCreateDevice);
    EXPECT_EQ(funcs.pfnCloseAdapter(open.hAdapter), S_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);

    // The same call with the unknown chip: refused, no adapter handed out, nothing left.
    const size_t queries = plat::runtime::QueryAdapterInfoCalls();
    EXPECT_EQ(Open(kUnknownChip), E_OUTOFMEMORY);
    EXPECT_EQ(open.hAdapter, kRuntimeAdapter);
    EXPECT_EQ(funcs.pfnCreateDevice, nullptr);
    EXPECT_EQ(plat::runtime::QueryAdapterInfoCalls(), queries + 1);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

} // namespace
