// The user-mode driver as the Direct3D runtime meets it: loaded as a module (process attach creates its private
// heap, detach destroys it), opened through its one export, refusing what it cannot drive without leaving
// anything behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orx_build_paths.h"
#include "platform/runtime/device_callbacks.h"
#include "platform/runtime/umd_loader.h"
#include "platform/win32/control.h"
#include "shared/adapter_info.h"

namespace {

class LoadTavruneTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        plat::runtime::ResetDeviceCallbacks();
    }
    void TearDown() override {
        plat::runtime::ResetDeviceCallbacks();
        plat::win32::ResetWin32();
    }
    static std::string ModulePath() { return std::string(ORX_MODULE_DIR) + "/libTavrune.so"; }

    static void SetDevice(uint16_t deviceId) {
        UMD_ADAPTER_INFO info{};
        info.VendorId = 0x5A54;
        info.DeviceId = deviceId;
        auto& bytes = plat::runtime::AdapterCallbackSettings().adapterInfo;
        bytes.assign(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    }

    HRESULT Open(plat::runtime::UserModeDriverLoader& loader, D3DDDIARG_OPENADAPTER& open) {
        open = {};
        open.hAdapter = reinterpret_cast<void*>(uintptr_t{0xADA0});
        open.Interface = 9;
        open.Version = 1;
        open.pAdapterCallbacks = &callbacks;
        open.pAdapterFuncs = &funcs;
        return loader.OpenAdapter()(&open);
    }

    D3DDDI_ADAPTERCALLBACKS callbacks = plat::runtime::RecordingAdapterCallbacks();
    D3DDDI_ADAPTERFUNCS funcs{};
};

TEST_F(LoadTavruneTest, LoadRunsProcessAttachAndUnloadItsDetach) {
    plat::runtime::UserModeDriverLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    EXPECT_NE(loader.OpenAdapter(), nullptr);
    EXPECT_EQ(plat::win32::HeapCount(), 1u);
    loader.Unload();
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
}

// The module opens an accepted chip on its own: the hardware context and its 3D context are created (the
// fixed-function pixel program binds), and closing the adapter leaves nothing behind.
TEST_F(LoadTavruneTest, AnAcceptedChipOpensAndClosesWithoutLeaks) {
    plat::runtime::UserModeDriverLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    SetDevice(0x8E10);
    D3DDDIARG_OPENADAPTER open{};
    ASSERT_EQ(Open(loader, open), S_OK);
    EXPECT_NE(funcs.pfnCreateDevice, nullptr);
    EXPECT_EQ(plat::runtime::QueryAdapterInfoCalls(), 1u);
    ASSERT_NE(funcs.pfnCloseAdapter, nullptr);
    EXPECT_EQ(funcs.pfnCloseAdapter(open.hAdapter), S_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

// A chip the module does not drive is refused after one adapter-information query: no device functions are
// handed out, and nothing of the attempt stays on the heap. The module then still opens a chip it drives.
TEST_F(LoadTavruneTest, AnUnknownChipIsRefusedAndAKnownOneStillOpens) {
    plat::runtime::UserModeDriverLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    SetDevice(0x1234);
    D3DDDIARG_OPENADAPTER open{};
    EXPECT_EQ(Open(loader, open), static_cast<HRESULT>(0x8007000Eu));
    EXPECT_EQ(funcs.pfnCreateDevice, nullptr);
    EXPECT_EQ(plat::runtime::QueryAdapterInfoCalls(), 1u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);

    SetDevice(0x8E10);
    ASSERT_EQ(Open(loader, open), S_OK);
    EXPECT_NE(funcs.pfnCreateDevice, nullptr);
    ASSERT_NE(funcs.pfnCloseAdapter, nullptr);
    EXPECT_EQ(funcs.pfnCloseAdapter(open.hAdapter), S_OK);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
}

TEST_F(LoadTavruneTest, WithoutItsHeapTheModuleLoadsAndAnswersOutOfMemory) {
    plat::win32::HeapCreateFailNext();
    plat::runtime::UserModeDriverLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    EXPECT_EQ(plat::win32::HeapCount(), 0u);
    SetDevice(0x8E10);
    D3DDDIARG_OPENADAPTER open{};
    EXPECT_EQ(Open(loader, open), static_cast<HRESULT>(0x8007000Eu));
    EXPECT_EQ(plat::runtime::QueryAdapterInfoCalls(), 0u);
}

TEST_F(LoadTavruneTest, AMissingModuleIsReported) {
    plat::runtime::UserModeDriverLoader loader;
    EXPECT_FALSE(loader.Load(std::string(ORX_MODULE_DIR) + "/libNothing.so"));
    EXPECT_FALSE(loader.Error().empty());
    EXPECT_EQ(loader.OpenAdapter(), nullptr);
}

} // namespace
