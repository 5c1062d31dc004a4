// The loaded module starts a board through its registered table. Whatever the neighbouring modules of the
// build can do yet, the start either succeeds and stops cleanly, or fails and leaves nothing behind.
#include <gtest/gtest.h>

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

TEST_F(StartModuleTest, StartAndStopThroughTheRegisteredTableLeaveOnlyTheContext) {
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
        NTSTATUS status = t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children);
        if (NT_SUCCESS(status)) {
            EXPECT_GE(sources, 1u);
            t.DxgkDdiResetDevice(context);
        }
        EXPECT_EQ(t.DxgkDdiStopDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
    }
}

} // namespace
