// The kernel driver as the graphics kernel meets it: loaded as a module, registered through its one export,
// and driven through the registered table.
#include <gtest/gtest.h>

#include "orx_build_paths.h"
#include "platform/dxgk/graphics_kernel.h"
#include "support/kernel_fixture.h"

namespace {

// Each test makes its own loader, loads the module into the test process and checks what the load
// left behind: entry status, table, symbols or error text. Load also runs the module's entry, so
// whatever shapes the registration must be set before it.
class LoadMiniportTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::dxgk::ResetGraphicsKernel();
    }
    std::string ModulePath() const { return std::string(ORX_MODULE_DIR) + "/libOrlivex.so"; }
};

TEST_F(LoadMiniportTest, RegistersThroughDriverEntryAndRunsAnAdapterContext) {
    plat::dxgk::MiniportLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    ASSERT_EQ(loader.EntryStatus(), STATUS_SUCCESS);
    const DRIVER_INITIALIZATION_DATA& t = loader.Table();
    EXPECT_EQ(t.Version, 0x104Eu);
    int filled = 0;
    // Counts the non-null members, so an entry point added to or dropped from the registered table
    // changes the expected number below.
    for (int i = 0; i < plat::dxgk::kEntryPointMembers; ++i)
        filled += plat::dxgk::EntryPointAt(t, i) != nullptr;
    EXPECT_EQ(filled, 57);

    PVOID context = nullptr;
    ASSERT_EQ(t.DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
    // The test reads this count from its own side: a module bound to a separate copy of the kernel
    // would leave it at 0.
    EXPECT_EQ(plat::PoolLiveBlocks(0x7A54), 1u) << "the module allocates from the same kernel";
    // A request for a source whose view was never started fails inside and is reported in its status block.
    STATUS_BLOCK status{};
    VIDEO_REQUEST_PACKET packet{0x230404, &status, nullptr, 0, nullptr, 0};
    // The call itself returns success; only the status block carries the failure, here 87.
    EXPECT_EQ(t.DxgkDdiDispatchIoRequest(context, 1, &packet), STATUS_SUCCESS);
    EXPECT_EQ(status.Status, 87u);
    EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
    // Without a tag the count covers the whole pool, so a block left under another tag fails here
    // too.
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u);
}

TEST_F(LoadMiniportTest, ExportsOnlyDriverEntry) {
    plat::dxgk::MiniportLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    EXPECT_NE(loader.Symbol("DriverEntry"), nullptr);
    // The last name is the C++ mangled form of DxgkDdiAddDevice(void*, void**), so the function is
    // looked for under both linkages.
    for (const char* hidden : {"DxgkDdiAddDevice", "AllocatePool", "MapMemoryToUser", "_Z16DxgkDdiAddDevicePvPS_"})
        EXPECT_EQ(loader.Symbol(hidden), nullptr) << hidden;
}

TEST_F(LoadMiniportTest, RegistrationRefusedByTheGraphicsKernelIsPassedBack) {
    // Must come before Load, which already runs the registration.
    plat::dxgk::SetInitializeResult(STATUS_INSUFFICIENT_RESOURCES);
    plat::dxgk::MiniportLoader loader;
    ASSERT_TRUE(loader.Load(ModulePath())) << loader.Error();
    // A refused registration does not fail Load; it shows only in the entry status.
    EXPECT_EQ(loader.EntryStatus(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(loader.Driver().Registered);
}

TEST_F(LoadMiniportTest, AMissingModuleIsReported) {
    plat::dxgk::MiniportLoader loader;
    EXPECT_FALSE(loader.Load(ModulePath() + ".missing"));
    EXPECT_FALSE(loader.Error().empty());
}

} // namespace
