// The loaded module starts a board through its registered table. The module as built today cannot start an
// adapter: the display services' mode list is a placeholder in it, so the start fails; the failure leaves only
// the adapter context. (The same start with the mode list stood in for succeeds:
// tests/endtoend/start_table_test.cpp. When the display services build it, this case becomes that one.)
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

// What DxgkDdiStartDevice answers when a step of the start fails.
constexpr NTSTATUS kStartFailed = static_cast<NTSTATUS>(0xFFFFFFFF);

TEST_F(StartModuleTest, WithPlaceholderNeighboursTheStartFailsAndLeavesOnlyTheContext) {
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
        EXPECT_EQ(t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children), kStartFailed);
        EXPECT_EQ(sources, 1u); // as the start sets them before its first step
        EXPECT_EQ(children, 2u);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiStopDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
    }
}

} // namespace
