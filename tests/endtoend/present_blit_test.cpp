// Presents through the loaded miniport: the graphics kernel's present -> patch -> submit, the engine of the
// adapter model running the buffer, and the memory of the shared primary (and the scan-out registers of a flip)
// checked afterwards.
#include <cstring>
#include <gtest/gtest.h>

#include "endtoend/gpu_fixture.h"
#include "miniport/core/allocations.h"
#include "platform/adapter/command_processor.h"
#include "shared/surface_kind_flags.h"

namespace orx_test {
namespace {

constexpr uint32_t kPresentBlitWidth = 1024, kPresentBlitHeight = 768;

// Each test starts the display first, then creates a device, then the back buffer, since
// BackBuffer needs the running adapter and a device handle, and the blit tests take their
// destination from the started display.
class PresentBlitTest : public GpuTest {
protected:
    plat::dxgk::GpuScheduler& StartDisplay() {
        auto& gpu = Start();
        static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0].HwDeviceExtension->DetectedDevices = 0x1;
        const plat::dxgk::GpuScheduler::DisplayMode mode{kPresentBlitWidth, kPresentBlitHeight, D3DDDIFMT_A8R8G8B8, 60};
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
        // returning a reference does not allow. BackBuffer does the same for its handle.
        EXPECT_EQ(gpu.StartDisplay(mode), STATUS_SUCCESS) << plat::DebugOutput();
        return gpu;
    }
    // A linear back buffer of the primary's size and format, created through the device.
    D3DKMT_HANDLE BackBuffer(uint32_t device) {
        UMD_SURFACE_DESC desc{};
        // SURFACE_KIND_TILED is left out, so the rows lie one after another and a test can fill
        // the locked memory by plain row and column.
        desc.KindFlags = SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_RENDER_TARGET;
        desc.Width = desc.AlignedWidth = kPresentBlitWidth;
        desc.Height = desc.AlignedHeight = kPresentBlitHeight;
        desc.BitsPerPixel = 32;
        // 1024 pixels of 4 bytes give a pitch of 4096 bytes with no padding, 32 tiles of 128 bytes
        // across. The fill loop's index y * width + x depends on pitch and width agreeing.
        desc.AlignedPitch = kPresentBlitWidth * 4;
        desc.TilesAcross = kPresentBlitWidth * 4 / 128;
        desc.FormatCode = 0x203C;
        // The private data carries only a pointer to the descriptor, so the descriptor has to be
        // in place in user memory before CreateAllocations runs. Each call reuses the same offset
        // and overwrites the previous descriptor.
        std::memcpy(user_.data() + 0x30000, &desc, sizeof desc);
        plat::dxgk::AllocateCall call = UserAllocationCall(0, kPresentBlitWidth * 4 * kPresentBlitHeight);
        UMD_ALLOCATION_PRIVATE_DATA pd;
        // The private data is a byte buffer, so it is copied out, given the pointer and copied
        // back; the other fields stay as UserAllocationCall set them.
        std::memcpy(&pd, call.allocationData[0].data(), sizeof pd);
        pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user_.data() + 0x30000);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, call, device);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << plat::DebugOutput();
        // 0 stands for a failed creation.
        return r.handles.empty() ? 0 : r.handles[0];
    }
};

TEST_F(PresentBlitTest, ABackBufferPresentLandsInThePrimary) {
    auto& gpu = StartDisplay();
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE back = BackBuffer(device);
    ASSERT_NE(back, 0u);
    void* bits = nullptr;
    ASSERT_EQ(gpu.Lock(back, &bits), STATUS_SUCCESS);
    auto* pixels = static_cast<uint32_t*>(bits);
    // Each pixel encodes its own position: x stays below 0x400 and y << 12 starts above it, so (3,
    // 2) becomes 0xFF002003. No two pixels match, and a misplaced one shows where it came from.
    for (uint32_t y = 0; y < kPresentBlitHeight; ++y)
        for (uint32_t x = 0; x < kPresentBlitWidth; ++x)
            pixels[y * kPresentBlitWidth + x] = 0xFF000000u | y << 12 | x;
    ASSERT_EQ(gpu.Unlock(back), STATUS_SUCCESS);

    plat::dxgk::GpuScheduler::PresentRequest request;
    request.device = device;
    request.source = back;
    request.destination = gpu.PrimaryAllocation();
    request.flags.Blt = 1;
    // Equal rectangles and equal formats make this a plain copy, expected as a single surface blit
    // with one fence.
    request.dstRect = request.srcRect = RECT{0, 0, int32_t(kPresentBlitWidth), int32_t(kPresentBlitHeight)};
    const auto result = gpu.Present(request);
    ASSERT_EQ(result.status, STATUS_SUCCESS) << plat::DebugOutput();
    ASSERT_EQ(result.fences.size(), 1u);
    ASSERT_EQ(gpu.WaitForFence(result.fences[0]), STATUS_SUCCESS);
    ASSERT_EQ(gpu.Engine().SurfaceBlits().size(), 1u);
    EXPECT_TRUE(gpu.Engine().SurfaceBlits()[0].ok);

    // The primary is tiled: every pixel sits at its place in the tiles of its pitch.
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    ASSERT_NE(primary, nullptr);
    const auto* record = static_cast<const DRIVER_ALLOCATION*>(primary->driver);
    ASSERT_TRUE(record->Tiled);
    // The steps 7 and 5 share no factor with a tile's 32 rows and 32 pixels across, so the samples
    // reach every row and column position within a tile without reading every pixel.
    for (uint32_t y = 0; y < kPresentBlitHeight; y += 7)
        for (uint32_t x = 0; x < kPresentBlitWidth; x += 5) {
            uint32_t v;
            const uint64_t at = plat::adapter::TiledByteOffset(x * 4, y, record->PitchBytes, 4);
            std::memcpy(&v, primary->host + at, 4);
            ASSERT_EQ(v, 0xFF000000u | y << 12 | x) << x << "," << y;
        }
    // The first pixel as the display shows it.
    const auto frame = gpu.Visible();
    ASSERT_GE(frame.scanout.pixels.size(), 4u);
    uint32_t first;
    std::memcpy(&first, frame.scanout.pixels.data(), 4);
    EXPECT_EQ(first, 0xFF000000u);
    EXPECT_EQ(gpu.DestroyAllocations({back}, nullptr, false), STATUS_SUCCESS);
}

TEST_F(PresentBlitTest, AFlipMovesTheScanoutToTheBackBuffer) {
    auto& gpu = StartDisplay();
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE back = BackBuffer(device);
    ASSERT_NE(back, 0u);
    plat::dxgk::GpuScheduler::PresentRequest request;
    request.device = device;
    request.source = back;
    // A flip names no destination and no rectangles: nothing is copied, and the scan-out address
    // itself must become the back buffer's.
    request.flags.Flip = 1;
    request.flipInterval = 0;
    const auto result = gpu.Present(request);
    ASSERT_EQ(result.status, STATUS_SUCCESS) << plat::DebugOutput();
    ASSERT_EQ(result.fences.size(), 1u);
    ASSERT_EQ(gpu.WaitForFence(result.fences[0]), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Scanout().address, gpu.Allocation(back)->address);
    EXPECT_EQ(gpu.Board().Registers().MmioGet(0x81C4), 0xC0000000u);
    EXPECT_EQ(gpu.DestroyAllocations({back}, nullptr, false), STATUS_SUCCESS);
}

TEST_F(PresentBlitTest, SeventyRectanglesTakeTwoBuffers) {
    auto& gpu = StartDisplay();
    const uint32_t device = NewDevice();
    const D3DKMT_HANDLE back = BackBuffer(device);
    void* bits = nullptr;
    ASSERT_EQ(gpu.Lock(back, &bits), STATUS_SUCCESS);
    // With all bytes alike, one byte is enough to tell whether a pixel was copied.
    std::memset(bits, 0x5A, kPresentBlitWidth * 4 * kPresentBlitHeight);
    ASSERT_EQ(gpu.Unlock(back), STATUS_SUCCESS);
    plat::dxgk::GpuScheduler::PresentRequest request;
    request.device = device;
    request.source = back;
    request.destination = gpu.PrimaryAllocation();
    request.flags.Blt = 1;
    request.dstRect = request.srcRect = RECT{0, 0, int32_t(kPresentBlitWidth), int32_t(kPresentBlitHeight)};
    // Squares of 4 x 4 pixels every 8 pixels leave gaps of 4; the last spans x 552 to 556, well
    // inside the surface.
    for (int32_t i = 0; i < 70; ++i)
        request.subRects.push_back(RECT{i * 8, 0, i * 8 + 4, 4});
    const auto result = gpu.Present(request);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // The first pass takes rectangles 0 to 63 and the second resumes at 64 with the remaining six,
    // hence two fences.
    EXPECT_EQ(result.passOffsets, (std::vector<ULONG>{0, 64}));
    ASSERT_EQ(result.fences.size(), 2u);
    // Waiting on the last fence alone relies on the passes completing in order.
    ASSERT_EQ(gpu.WaitForFence(result.fences[1]), STATUS_SUCCESS);
    EXPECT_EQ(gpu.Engine().SurfaceBlits().size(), 70u);
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    const auto* record = static_cast<const DRIVER_ALLOCATION*>(primary->driver);
    for (int32_t i = 0; i < 70; ++i) {
        // Offsets are in bytes: rectangle i starts at pixel 8i, byte 32i, and 16 bytes further is
        // the first pixel of the gap. For i = 69 these are 2208 and 2224.
        const uint64_t inside = plat::adapter::TiledByteOffset(i * 32, 0, record->PitchBytes, 4);
        const uint64_t between = plat::adapter::TiledByteOffset(i * 32 + 16, 0, record->PitchBytes, 4);
        EXPECT_EQ(primary->host[inside], 0x5A) << i;
        // The gap must keep what the primary held before the present, so this check needs that
        // earlier content to differ from 0x5A.
        EXPECT_NE(primary->host[between], 0x5A) << i;
    }
    EXPECT_EQ(gpu.DestroyAllocations({back}, nullptr, false), STATUS_SUCCESS);
}

} // namespace
} // namespace orx_test
