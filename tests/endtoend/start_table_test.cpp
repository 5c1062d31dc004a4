// The miniport linked into the chain starts a board through its registered table: the start succeeds, and
// reset, stop and removal leave nothing but the adapter context until it is removed.
#include "gpu_fixture.h"
#include "platform/adapter/pci_board.h"
#include "platform/dxgk/graphics_kernel.h"

namespace {

using orx_test::GpuTest;

TEST_F(GpuTest, StartAndStopThroughTheRegisteredTableLeaveOnlyTheContext) {
    const DRIVER_INITIALIZATION_DATA& t = driver_.InitData;
    plat::dxgk::AdapterCallbacks callbacks;
    {
        plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
        board.Registers().Set(plat::adapter::File::Sr, 0x94, 0x20);
        PVOID context = nullptr;
        ASSERT_EQ(t.DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
        ULONG sources = 0, children = 0;
        ASSERT_EQ(t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children), STATUS_SUCCESS)
            << plat::DebugOutput();
        EXPECT_GE(sources, 1u);
        EXPECT_GE(children, 1u);
        t.DxgkDdiResetDevice(context);
        EXPECT_EQ(t.DxgkDdiStopDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
        EXPECT_EQ(plat::ContiguousLiveBlocks(), 0u);
        EXPECT_EQ(plat::IoSpaceLiveMappings(), 0u);
        EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
        EXPECT_EQ(plat::PoolLiveBlocks(), 0u) << plat::PoolLeakReport();
    }
}

// The HDMI module state is the adapter's: the first HDMI audio request of any caller makes it, later ones use
// it, and it lives until the adapter stops (so a request leaves one block behind on purpose, never two).
TEST_F(GpuTest, TheHdmiStateARequestMakesIsKeptUntilTheStop) {
    constexpr ULONG kHdmiAudioRequest = 0x2327C4;
    constexpr ULONG kCommandWithoutEffect = 2;
    const DRIVER_INITIALIZATION_DATA& t = driver_.InitData;
    plat::dxgk::AdapterCallbacks callbacks;
    plat::adapter::PciBoard board(callbacks, plat::adapter::StandardBoard(0x8E10));
    board.Registers().Set(plat::adapter::File::Sr, 0x94, 0x20);
    PVOID context = nullptr;
    ASSERT_EQ(t.DxgkDdiAddDevice(nullptr, &context), STATUS_SUCCESS);
    ULONG sources = 0, children = 0;
    ASSERT_EQ(t.DxgkDdiStartDevice(context, nullptr, &callbacks.Interface(), &sources, &children), STATUS_SUCCESS)
        << plat::DebugOutput();
    const size_t started = plat::PoolLiveBlocks();
    for (int request = 0; request < 3; ++request) {
        ULONG buffer = kCommandWithoutEffect;
        STATUS_BLOCK status{};
        status.Status = 0xFFFFFFFF;
        VIDEO_REQUEST_PACKET packet{kHdmiAudioRequest, &status, &buffer, sizeof buffer, &buffer, sizeof buffer};
        EXPECT_EQ(t.DxgkDdiDispatchIoRequest(context, 0, &packet), STATUS_SUCCESS);
        EXPECT_EQ(status.Status, 0u) << request;
        EXPECT_EQ(plat::PoolLiveBlocks(), started + 1) << "request " << request << "\n" << plat::PoolLeakReport();
    }
    EXPECT_EQ(t.DxgkDdiStopDevice(context), STATUS_SUCCESS);
    EXPECT_EQ(plat::PoolLiveBlocks(), 1u) << plat::PoolLeakReport();
    EXPECT_EQ(t.DxgkDdiRemoveDevice(context), STATUS_SUCCESS);
    EXPECT_EQ(plat::PoolLiveBlocks(), 0u) << plat::PoolLeakReport();
}

} // namespace
