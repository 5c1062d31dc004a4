// The display start of the display driver model against the started adapter: the modes the miniport offers come
// from the mode list the emulated BIOS reports, the requested mode is pinned and committed, and a stop switches
// the display off again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "miniport/core/adapter_context.h"
#include "platform/dxgk/escape_records.h"

namespace {

using orx_test::GpuTest;

std::string Name(const D3DKMDT_VIDPN_SOURCE_MODE& m) {
    return std::to_string(m.Format.Graphics.VisibleRegionSize.cx) + "x" +
           std::to_string(m.Format.Graphics.VisibleRegionSize.cy) + "/" +
           std::to_string(int(m.Format.Graphics.PixelFormat));
}

class DisplayStartTest : public GpuTest {
protected:
    // A started adapter whose last output detection found a monitor on the CRT. (The BIOS back-end of this
    // board refuses the sense call, and a refused detection keeps the last result.)
    plat::dxgk::GpuScheduler& StartWithMonitor() {
        auto& gpu = Start();
        static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0].HwDeviceExtension->DetectedDevices = 0x1;
        return gpu;
    }
};

TEST_F(DisplayStartTest, CommitsTheRequestedModeFromTheOfferedModes) {
    auto& gpu = StartWithMonitor();
    std::vector<D3DKMDT_VIDPN_SOURCE_MODE> offered;
    const plat::dxgk::GpuScheduler::DisplayMode mode{1024, 768, D3DDDIFMT_A8R8G8B8, 60};
    ASSERT_EQ(gpu.StartDisplay(mode, &offered), STATUS_SUCCESS) << plat::DebugOutput();
    std::vector<std::string> names;
    for (const auto& m : offered)
        names.push_back(Name(m));
    // The standard sizes of the emulated BIOS's list, each once per format.
    for (const char* expected : {"800x600/23", "1024x768/21", "640x480/21"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_EQ(gpu.VidPnObjectsLeft(), 0);

    const auto* vidPn = gpu.CommittedVidPn();
    ASSERT_NE(vidPn, nullptr);
    ASSERT_FALSE(vidPn->Paths().empty());
    const auto* pinned = vidPn->PinnedTargetMode(vidPn->Paths().front().VidPnTargetId);
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->VideoSignalInfo.VSyncFreq.Numerator, 60u);

    auto* context = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    const VIEW_EXTENSION& view = context->View[0];
    EXPECT_EQ(view.CommittedResolution, 1024u << 16 | 768u);
    EXPECT_EQ(view.VidPnTargetId, vidPn->Paths().front().VidPnTargetId);
    const HW_DEVICE_EXTENSION* hw = view.HwDeviceExtension;
    EXPECT_EQ(hw->ControllerResolution[view.OnIga2 ? 1 : 0], 1024u << 16 | 768u);
    EXPECT_EQ(view.CurrentMode.Request.Width, 1024u);
    EXPECT_EQ(view.CurrentMode.Request.BitsPerPixel, 32u);

    // The shared primary is what the first controller scans out, with the allocation's pitch word.
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    ASSERT_NE(primary, nullptr);
    EXPECT_GE(primary->size, 1024u * 768u * 4u);
    const auto scanout = gpu.Scanout();
    EXPECT_EQ(scanout.address & 0x7FFFFFFFu, primary->address);
    EXPECT_EQ(scanout.pitch, view.ScanoutPitchWord);
    EXPECT_EQ(hw->ScanoutAddressShadow[0], scanout.address);
    EXPECT_TRUE(scanout.pitch == 4096u || scanout.pitch == (0xC0000000u | 4096u / 128u << 5))
        << std::hex << scanout.pitch;

    gpu.Stop();
    EXPECT_EQ(gpu.CommittedVidPn(), nullptr);
}

// A power cycle whose detection finds no output connected (the monitor is unplugged meanwhile: the CRT's DAC
// senses no load, the TV encoder none) leaves the devices asked for at the start requested, so the display start
// once the monitor is back still commits.
TEST_F(DisplayStartTest, CommitsAfterAPowerCycleThatFoundNothingConnected) {
    constexpr uint8_t kCrtLoad = 0x00, kNoCrtLoad = 0x30; // input status 0: the DAC's sense bit
    auto& gpu = StartWithMonitor();
    auto* context = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    HW_DEVICE_EXTENSION* hw = context->View[0].HwDeviceExtension;
    const ULONG requested = hw->RequestedDevices;
    ASSERT_NE(requested, 0u);
    gpu.Board().Registers().SetInputStatus0(kNoCrtLoad);
    const auto& table = gpu.Table();
    ASSERT_EQ(table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD3, PowerActionSleep),
              STATUS_SUCCESS);
    ASSERT_EQ(table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD0, PowerActionNone),
              STATUS_SUCCESS);
    EXPECT_EQ(hw->ConnectedDevices, 0u);
    EXPECT_EQ(hw->RequestedDevices, requested);
    gpu.Board().Registers().SetInputStatus0(kCrtLoad);
    const plat::dxgk::GpuScheduler::DisplayMode mode{1024, 768, D3DDDIFMT_A8R8G8B8, 60};
    ASSERT_EQ(gpu.StartDisplay(mode), STATUS_SUCCESS) << plat::DebugOutput();
    EXPECT_EQ(context->View[0].CurrentMode.Request.Width, 1024u);
    EXPECT_EQ(gpu.VidPnObjectsLeft(), 0);
}

// What the first controller shows is the shared primary's memory, row by row at the primary's pitch, and a
// change of that memory is what is seen next.
TEST_F(DisplayStartTest, TheVisibleFrameIsThePrimarysMemory) {
    auto& gpu = StartWithMonitor();
    EXPECT_TRUE(gpu.Visible().scanout.pixels.empty()) << "nothing committed yet";
    const plat::dxgk::GpuScheduler::DisplayMode mode{1024, 768, D3DDDIFMT_A8R8G8B8, 60};
    ASSERT_EQ(gpu.StartDisplay(mode), STATUS_SUCCESS) << plat::DebugOutput();
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(primary->host, nullptr);
    for (uint32_t i = 0; i < primary->size; ++i)
        primary->host[i] = uint8_t(i * 7 + (i >> 12));
    auto frame = gpu.Visible();
    EXPECT_EQ(frame.width, 1024u);
    EXPECT_EQ(frame.height, 768u);
    EXPECT_EQ(frame.bytesPerPixel, 4u);
    EXPECT_EQ(frame.scanout.address, primary->address);
    ASSERT_EQ(frame.scanout.pixels.size(), 1024u * 768u * 4u);
    const uint32_t pitch = frame.scanout.pitchBytes;
    ASSERT_GE(pitch, 4096u);
    for (uint32_t y = 0; y < 768; ++y)
        ASSERT_EQ(std::memcmp(frame.scanout.pixels.data() + y * 4096u, primary->host + y * pitch, 4096), 0)
            << "row " << y;
    primary->host[pitch * 767 + 4095] ^= 0xFF;
    frame = gpu.Visible();
    EXPECT_EQ(frame.scanout.pixels.back(), primary->host[pitch * 767 + 4095]);
    EXPECT_TRUE(gpu.Visible(1).scanout.pixels.empty()) << "source 1 has no committed mode";
}

TEST_F(DisplayStartTest, AModeTheListLacksIsRefused) {
    auto& gpu = StartWithMonitor();
    const plat::dxgk::GpuScheduler::DisplayMode mode{1000, 700, D3DDDIFMT_A8R8G8B8, 60};
    EXPECT_EQ(gpu.StartDisplay(mode), STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED);
    EXPECT_EQ(gpu.CommittedVidPn(), nullptr);
    EXPECT_EQ(gpu.VidPnObjectsLeft(), 0);
}

} // namespace
