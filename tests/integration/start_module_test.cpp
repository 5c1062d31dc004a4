// The loaded module starts a board through its registered table, with the mode list built from the emulated
// BIOS's own mode table: the start succeeds, and stop and removal leave nothing behind.
#include <gtest/gtest.h>

#include "orx_build_paths.h"
#include "platform/adapter/pci_board.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace {

class StartModuleTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
    }
};

// What DxgkDdiStartDevice answers when a step of the start fails.
constexpr NTSTATUS kStartFailed = static_cast<NTSTATUS>(0xFFFFFFFF);

TEST_F(StartModuleTest, StartsABoardAndStopLeavesOnlyTheContext) {
    plat::dxgk::MiniportLoader loader;
    ASSERT_TRUE(loader.Load(std::string(ORX_MODULE_DIR) + "/libOrlivex.so")) << loader.Error();
    const DRIVER_INITIALIZATION_DATA& t = loader.Table();
    plat::dxgk::AdapterCallbacks callbacks;
    {
        plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
        board.Registers().Set(plat::adapter::File::Sr, 0x94, 0x20);
        PVOID context = nullptr;
        ASSERT_EQ(t.DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
        ULONG sources = 0, children = 0;
        ASSERT_EQ(t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children), STATUS_SUCCESS);
        EXPECT_GE(sources, 1u);
        EXPECT_GE(children, 1u);
        EXPECT_EQ(t.DxgkDdiStopDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 0u) << plat::PoolLeakReport();
    }
}

// A board whose legacy ROM carries no signed image gives the driver no adapter information: the start fails,
// maps nothing and keeps nothing but the device context, which the removal frees.
TEST_F(StartModuleTest, AStartWithoutAdapterInformationFailsAndLeavesNothing) {
    plat::dxgk::MiniportLoader loader;
    ASSERT_TRUE(loader.Load(std::string(ORX_MODULE_DIR) + "/libOrlivex.so")) << loader.Error();
    const DRIVER_INITIALIZATION_DATA& t = loader.Table();
    plat::dxgk::AdapterCallbacks callbacks;
    {
        plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
        board.LegacyRom()[0] = 0;
        board.LegacyRom()[1] = 0;
        PVOID context = nullptr;
        ASSERT_EQ(t.DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
        ULONG sources = 0, children = 0;
        EXPECT_EQ(t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children), kStartFailed);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 0u) << plat::PoolLeakReport();
    }
}

} // namespace
