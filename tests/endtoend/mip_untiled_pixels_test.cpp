// Mip generation on the adapter as a running system lays surfaces out: the adapter's tile table offers no tiles,
// so a texture in video memory is linear, each level in rows of its own byte pitch. A mip-mapped texture is created
// through the device functions, its top level written into the adapter's memory, the lower levels generated (by the
// device function GenerateMipSubLevels, and by the resource engine's direct walk), run by the adapter model, and
// read back from its memory. Each level of a Direct3D 9 mip chain generated with a linear filter is the box filter
// of the level above: texel (i, j) of level n + 1 is the mean of texels (2i, 2j), (2i + 1, 2j), (2i, 2j + 1) and
// (2i + 1, 2j + 1) of level n. Channels are stored as round(value x 255); the engine's bilinear weights are exact
// at texel midpoints, so a channel may differ from the mean by its rounding only. The chains stop at levels of
// 4 KB, below which a level would take the packed small-level placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"
#include "gpu_fixture.h"
#include "mip_box_filter.h"
#include "platform/adapter/command_processor.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"

namespace mip_untiled_pixels_test {
namespace {

using orx_test::GpuTest;
using orx_test::kApp;

using orx_test::mip::BoxFilter;
using orx_test::mip::kFilterLinear;
using orx_test::mip::Level;
using orx_test::mip::TopTexel;

class MipUntiledPixels : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        plat::win32::ResetWin32();
        ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        Start({});
        runtime_ = std::make_unique<plat::runtime::KernelRuntime>(*gpu_, kApp);
        runtime_->PrepareOpenAdapter(&open_, &adapterFuncs_);
        ASSERT_EQ(::OpenAdapter(&open_), S_OK);
        kernelDevice_ = runtime_->CreateDevice(&create_);
        ASSERT_NE(kernelDevice_, nullptr);
        create_.Interface = 9;
        create_.Version = 1;
        create_.pDeviceFuncs = &funcs_;
        ASSERT_EQ(adapterFuncs_.pfnCreateDevice(open_.hAdapter, &create_), S_OK);
        // The adapter model's tile table offers no tiles, as on a running system.
        HAL_CONTEXT* hal = Hal();
        ASSERT_TRUE(hal && hal->HwAdapter && hal->HwAdapter->GpuInfo);
        ASSERT_EQ(hal->HwAdapter->GpuInfo[0].TileTable[HW_TILE_TILING], 0u);
    }
    void TearDown() override {
        for (void* r : live_) {
            EXPECT_EQ(funcs_.pfnDestroyResource(create_.hDevice, r), S_OK);
        }
        if (create_.hDevice) {
            EXPECT_EQ(funcs_.pfnDestroyDevice(create_.hDevice), S_OK);
        }
        if (kernelDevice_) {
            EXPECT_EQ(runtime_->DestroyDevice(kernelDevice_), STATUS_SUCCESS);
        }
        if (open_.hAdapter) {
            EXPECT_EQ(adapterFuncs_.pfnCloseAdapter(open_.hAdapter), S_OK);
        }
        runtime_.reset();
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        GpuTest::TearDown();
        plat::win32::ResetWin32();
    }
    HAL_CONTEXT* Hal() {
        const auto* umd = static_cast<const UMD_DEVICE*>(create_.hDevice);
        return umd && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
    }
    // An A8R8G8B8 texture of `levels` levels (each half the one above, at least 1), or null.
    LH_RESOURCE* MakeTexture(uint32_t width, uint32_t height, uint32_t levels) {
        std::vector<D3DDDI_SURFACEINFO> info;
        for (uint32_t i = 0; i < levels; ++i)
            info.push_back({std::max(width >> i, 1u), std::max(height >> i, 1u), 0, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE a{};
        a.Format = D3DDDIFMT_A8R8G8B8;
        a.Pool = D3DDDIPOOL_VIDEOMEMORY;
        a.pSurfList = info.data();
        a.SurfCount = levels;
        a.MipLevels = levels;
        a.Flags = D3DDDI_RESOURCE_TEXTURE;
        a.hResource = reinterpret_cast<void*>(0x10D0 + live_.size());
        EXPECT_EQ(funcs_.pfnCreateResource(create_.hDevice, &a), S_OK);
        if (a.hResource == reinterpret_cast<void*>(0x10D0 + live_.size()))
            return nullptr;
        live_.push_back(a.hResource);
        return static_cast<LH_RESOURCE*>(a.hResource);
    }
    // Writes (or reads) level `index` in the adapter's memory: linear rows of the level's pitch, at the level's
    // place in its allocation.
    bool Access(LH_RESOURCE* r, uint32_t index, Level& level, bool write) {
        const HAL_SURFACE* s = index < r->Count ? r->Surfaces[index] : nullptr;
        const plat::dxgk::GpuAllocation* allocation = s ? gpu_->Allocation(s->AllocationHandle) : nullptr;
        constexpr uint32_t kUnit = 4;
        if (!allocation || !allocation->host || s->Width != level.width || s->Height != level.height ||
            s->AlignedPitch < level.width * kUnit)
            return false;
        const uint64_t offset = HalSurfaceAllocationOffset(s);
        for (uint32_t j = 0; j < level.height; ++j)
            for (uint32_t i = 0; i < level.width; ++i) {
                const uint64_t at = offset + uint64_t(j) * s->AlignedPitch + uint64_t(kUnit) * i;
                if (at + kUnit > allocation->size)
                    return false;
                uint32_t& texel = level.texels[size_t(j) * level.width + i];
                if (write)
                    std::memcpy(allocation->host + at, &texel, kUnit);
                else
                    std::memcpy(&texel, allocation->host + at, kUnit);
            }
        return true;
    }

    std::unique_ptr<plat::runtime::KernelRuntime> runtime_;
    plat::runtime::KernelDevice* kernelDevice_ = nullptr;
    D3DDDIARG_OPENADAPTER open_{};
    D3DDDI_ADAPTERFUNCS adapterFuncs_{};
    D3DDDIARG_CREATEDEVICE create_{};
    D3DDDI_DEVICEFUNCS funcs_{};
    std::vector<void*> live_;
};

// Chains square and oblong, through the device function and through the direct walk: every level generated is the
// box filter of the level above it, and the top level is left as written.
TEST_F(MipUntiledPixels, EachLevelIsTheBoxFilterOfTheLevelAbove) {
    const struct {
        uint32_t width, height, levels;
        uint32_t filter; // the filter byte: 0 leaves the choice to the generator (linear: the sizes differ)
        bool device;     // through the device function GenerateMipSubLevels, else the direct walk
    } cases[] = {{128, 128, 4, kFilterLinear, true},
                 {256, 128, 3, kFilterLinear, true},
                 {128, 128, 4, 0, false},
                 {256, 128, 3, kFilterLinear, false}};
    HAL_CONTEXT* hal = Hal();
    ASSERT_NE(hal, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.device ? " device" : " direct"));
        const size_t drawsBefore = gpu_->Engine().Draws3D().size();
        LH_RESOURCE* texture = MakeTexture(c.width, c.height, c.levels);
        ASSERT_NE(texture, nullptr);
        ASSERT_GE(texture->Count, c.levels);
        std::vector<Level> written(c.levels);
        for (uint32_t n = 0; n < c.levels; ++n) {
            Level& l = written[n];
            l.width = std::max(c.width >> n, 1u);
            l.height = std::max(c.height >> n, 1u);
            l.texels.assign(size_t(l.width) * l.height, 0x5A5A5A5A); // lower levels start as filler
            if (n == 0)
                for (uint32_t j = 0; j < l.height; ++j)
                    for (uint32_t i = 0; i < l.width; ++i)
                        l.texels[size_t(j) * l.width + i] = TopTexel(i, j);
            ASSERT_TRUE(Access(texture, n, l, true)) << "level " << n;
        }
        CONTEXT_3D* device = hal->Current3D;
        if (c.device) {
            const D3DDDIARG_GENERATEMIPSUBLEVELS args{texture, c.filter};
            ASSERT_EQ(funcs_.pfnGenerateMipSubLevels(create_.hDevice, &args), S_OK);
        } else {
            ASSERT_EQ(GenerateMipLevelsDirect(hal, texture->Surfaces[0], c.filter), RE_OK);
        }
        EXPECT_EQ(hal->Current3D, device) << "the device's context is current again";
        ASSERT_EQ(funcs_.pfnFlush(create_.hDevice), S_OK);
        ASSERT_EQ(gpu_->WaitIdle(), STATUS_SUCCESS);
        // The levels below the top are drawn, each draw carried out.
        const auto& draws = gpu_->Engine().Draws3D();
        ASSERT_GE(draws.size(), drawsBefore + c.levels - 1);
        for (size_t k = drawsBefore; k < draws.size(); ++k) {
            const auto& d = draws[k];
            EXPECT_EQ(d.refused, nullptr) << d.refused << " 0x" << std::hex << d.detail;
            EXPECT_EQ(d.pixelsRefused, nullptr) << d.pixelsRefused << " 0x" << std::hex << d.pixelDetail;
        }
        for (const auto& f : gpu_->Engine().Faults())
            ADD_FAILURE() << "fault: " << f.operation << " at 0x" << std::hex << f.address;

        std::vector<Level> read = written;
        for (uint32_t n = 0; n < c.levels; ++n)
            ASSERT_TRUE(Access(texture, n, read[n], false)) << "level " << n;
        EXPECT_EQ(read[0].texels, written[0].texels) << "the top level is not drawn";
        for (uint32_t n = 1; n < c.levels; ++n) {
            SCOPED_TRACE(n);
            const Level& l = read[n];
            uint32_t wrong = 0;
            for (uint32_t channel = 0; channel < 4; ++channel) {
                // Each level from the level the engine drew above it, as the engine reads it.
                const std::vector<double> expected = BoxFilter(read[n - 1], l.width, l.height, channel);
                for (uint32_t j = 0; j < l.height; ++j)
                    for (uint32_t i = 0; i < l.width; ++i) {
                        const double got = l.At(i, j) >> (8 * channel) & 0xFF;
                        if (std::abs(got - expected[size_t(j) * l.width + i]) > 1.0 && wrong++ < 8)
                            ADD_FAILURE() << "texel (" << i << ", " << j << ") channel " << channel << ": " << got
                                          << ", box filter " << expected[size_t(j) * l.width + i];
                    }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

} // namespace
} // namespace mip_untiled_pixels_test
