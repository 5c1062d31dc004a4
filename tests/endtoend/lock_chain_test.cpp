// Locks through the whole chain: resources created through the device functions, locked with a rectangle or a
// range through pfnLock, written through the address the driver handed out and unlocked; the bytes then sit in
// the adapter model's memory of the allocation, at the rectangle's or range's place.
//
// Every step a lock, an unlock or a destruction reaches is built: each device function answers S_OK and reaches
// no placeholder, and the tests check the work itself in every case.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/hal_surface.h"
#include "gpu_fixture.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace {

using orx_test::GpuTest;
using orx_test::kApp;

// What a device function answered: S_OK, with no placeholder reached since the last reset.
::testing::AssertionResult AnsweredForItsWork(HRESULT answer) {
    std::string reached;
    for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
        reached += " " + call.Name;
    if (!reached.empty())
        return ::testing::AssertionFailure() << "reached placeholders:" << reached;
    if (answer != S_OK)
        return ::testing::AssertionFailure() << std::hex << "answered 0x" << uint32_t(answer) << ", expected S_OK";
    return ::testing::AssertionSuccess();
}

class LockChainTest : public GpuTest {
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
    }
    void TearDown() override {
        for (void* r : live_) {
            ResetPlaceholderCalls();
            EXPECT_TRUE(AnsweredForItsWork(funcs_.pfnDestroyResource(create_.hDevice, r)));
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
        EXPECT_EQ(gpu_->LiveAllocations(), 0u) << "every allocation went with its resource";
        runtime_.reset();
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), 0u);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        GpuTest::TearDown();
        plat::win32::ResetWin32();
        ResetPlaceholderCalls();
    }
    LH_RESOURCE* Make(uint32_t format, uint32_t flags, uint32_t width, uint32_t height) {
        D3DDDI_SURFACEINFO info{width, height, 0, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE a{};
        a.Format = format;
        a.Pool = D3DDDIPOOL_VIDEOMEMORY;
        a.pSurfList = &info;
        a.SurfCount = 1;
        a.MipLevels = 1;
        a.hResource = reinterpret_cast<void*>(0x10C0 + live_.size());
        a.Flags = flags;
        ResetPlaceholderCalls();
        const HRESULT created = funcs_.pfnCreateResource(create_.hDevice, &a);
        if (!AnsweredForItsWork(created) || a.hResource == reinterpret_cast<void*>(0x10C0 + live_.size()))
            return nullptr;
        live_.push_back(a.hResource);
        return static_cast<LH_RESOURCE*>(a.hResource);
    }
    // The allocation's memory in the adapter model, or null.
    const plat::dxgk::GpuAllocation* ModelAllocation(const LH_RESOURCE* r) {
        return r && r->Surfaces[0] ? gpu_->Allocation(r->Surfaces[0]->AllocationHandle) : nullptr;
    }
    HRESULT Lock(D3DDDIARG_LOCK* lock) {
        ResetPlaceholderCalls();
        return funcs_.pfnLock(create_.hDevice, lock);
    }
    HRESULT Unlock(void* resource) {
        const D3DDDIARG_UNLOCK unlock{resource, 0, 0};
        ResetPlaceholderCalls();
        return funcs_.pfnUnlock(create_.hDevice, &unlock);
    }

    std::unique_ptr<plat::runtime::KernelRuntime> runtime_;
    plat::runtime::KernelDevice* kernelDevice_ = nullptr;
    D3DDDIARG_OPENADAPTER open_{};
    D3DDDI_ADAPTERFUNCS adapterFuncs_{};
    D3DDDIARG_CREATEDEVICE create_{};
    D3DDDI_DEVICEFUNCS funcs_{};
    std::vector<void*> live_;
};

TEST_F(LockChainTest, VertexBufferRangeWrittenThroughTheLockLandsInTheAdaptersMemory) {
    LH_RESOURCE* vb = Make(D3DFORMAT_VERTEXDATA, D3DDDI_RESOURCE_VERTEXBUFFER, 4096, 1);
    ASSERT_NE(vb, nullptr);
    const HAL_SURFACE* s = vb->Surfaces[0];
    const plat::dxgk::GpuAllocation* allocation = ModelAllocation(vb);
    ASSERT_NE(allocation, nullptr);
    ASSERT_GE(allocation->size, 4096u);
    std::fill(allocation->host, allocation->host + 4096, uint8_t{0xEE});

    // Twice over: the second lock finds the buffer as the first unlock left it.
    for (uint32_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        D3DDDIARG_LOCK lock{};
        lock.hResource = vb;
        lock.Flags = D3DDDI_LOCK_RANGEVALID;
        lock.Range.Offset = 256 + round * 1024;
        lock.Range.Size = 512;
        ASSERT_TRUE(AnsweredForItsWork(Lock(&lock)));
        ASSERT_NE(lock.pSurfData, nullptr);
        EXPECT_EQ(allocation->locks, 1u) << "the runtime's allocation lock is held while the buffer is locked";
        std::vector<uint8_t> pattern(512);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(i * 7 + 3 + round);
        std::memcpy(lock.pSurfData, pattern.data(), pattern.size());
        ASSERT_TRUE(AnsweredForItsWork(Unlock(vb)));

        EXPECT_EQ(std::memcmp(allocation->host + lock.Range.Offset, pattern.data(), pattern.size()), 0);
        EXPECT_EQ(allocation->host[lock.Range.Offset - 1], 0xEE) << "nothing before the range";
        EXPECT_EQ(allocation->host[lock.Range.Offset + 512], 0xEE) << "nothing after the range";
        EXPECT_EQ(allocation->locks, 0u) << "the unlock gave the allocation back";
        EXPECT_EQ(s->LockCount, 0u) << "the buffer counts no lock once it is unlocked";
        EXPECT_EQ(s->AllocationLockCount, 0u);
    }

    // A range beyond the buffer is refused before anything is locked.
    D3DDDIARG_LOCK beyond{};
    beyond.hResource = vb;
    beyond.Flags = D3DDDI_LOCK_RANGEVALID;
    beyond.Range.Offset = 4000;
    beyond.Range.Size = 97;
    EXPECT_EQ(Lock(&beyond), E_INVALIDARG);
    EXPECT_EQ(allocation->locks, 0u);
}

TEST_F(LockChainTest, SurfaceRectangleWrittenThroughTheLockLandsInTheAdaptersMemory) {
    // An 8-bit surface is laid out linearly: the CPU writes the allocation itself.
    LH_RESOURCE* surface = Make(D3DFORMAT_L8, 0, 64, 64);
    ASSERT_NE(surface, nullptr);
    const HAL_SURFACE* s = surface->Surfaces[0];
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->KindFlags & SURFACE_KIND_TILED, 0u);
    ASSERT_EQ(s->Pool, uint32_t{SURFACE_POOL_LOCAL});
    const plat::dxgk::GpuAllocation* allocation = ModelAllocation(surface);
    ASSERT_NE(allocation, nullptr);

    D3DDDIARG_LOCK lock{};
    lock.hResource = surface;
    lock.Flags = D3DDDI_LOCK_AREAVALID;
    lock.Area = RECT{4, 2, 12, 6};
    ASSERT_TRUE(AnsweredForItsWork(Lock(&lock)));
    ASSERT_NE(lock.pSurfData, nullptr);
    ASSERT_GE(lock.Pitch, 64u);
    ASSERT_GE(allocation->size, lock.Pitch * 6);
    EXPECT_EQ(static_cast<uint8_t*>(lock.pSurfData) - allocation->host, 2 * static_cast<ptrdiff_t>(lock.Pitch) + 4)
        << "the address is the rectangle's first pixel in the allocation";
    auto* rows = static_cast<uint8_t*>(lock.pSurfData);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            rows[y * lock.Pitch + x] = static_cast<uint8_t>(0x40 + y * 16 + x);
    ASSERT_TRUE(AnsweredForItsWork(Unlock(surface)));

    for (uint32_t y = 0; y < 4; ++y) {
        const uint8_t* row = allocation->host + (2 + y) * lock.Pitch + 4;
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(row[x], static_cast<uint8_t>(0x40 + y * 16 + x)) << "row " << y << " byte " << x;
        EXPECT_EQ(row[-1], 0) << "nothing left of the rectangle";
        EXPECT_EQ(row[8], 0) << "nothing right of the rectangle";
    }
    EXPECT_EQ(allocation->locks, 0u);

    // A rectangle beyond the surface: refused, nothing handed out, the allocation not held.
    D3DDDIARG_LOCK outside{};
    outside.hResource = surface;
    outside.Flags = D3DDDI_LOCK_AREAVALID;
    outside.Area = RECT{60, 0, 65, 4};
    EXPECT_EQ(Lock(&outside), E_INVALIDARG);
    EXPECT_EQ(outside.pSurfData, nullptr);
    EXPECT_EQ(allocation->locks, 0u);
}

// Block-compressed textures in video memory, on an adapter that reports no tiles: the allocation holds every row of
// 4 x 4 blocks (a level sized below its blocks would be refused by the miniport), and blocks written through a lock
// land at their place in the rows of blocks.
TEST_F(LockChainTest, BlockTextureHoldsEveryRowOfBlocks) {
    constexpr uint32_t kDxt1 = 0x31545844, kDxt5 = 0x35545844; // 'DXT1', 'DXT5'
    const struct {
        uint32_t format, width, height, blockBytes;
    } rows[] = {{kDxt1, 16, 16, 8}, {kDxt5, 20, 12, 16}, {kDxt1, 4, 4, 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.width);
        LH_RESOURCE* texture = Make(r.format, D3DDDI_RESOURCE_TEXTURE, r.width, r.height);
        ASSERT_NE(texture, nullptr);
        const plat::dxgk::GpuAllocation* allocation = ModelAllocation(texture);
        ASSERT_NE(allocation, nullptr);
        const uint32_t across = (r.width + 3) / 4, down = (r.height + 3) / 4;
        D3DDDIARG_LOCK lock{};
        lock.hResource = texture;
        ASSERT_TRUE(AnsweredForItsWork(Lock(&lock)));
        ASSERT_NE(lock.pSurfData, nullptr);
        ASSERT_EQ(lock.Pitch, across * r.blockBytes) << "the lock's pitch is one row of blocks";
        ASSERT_GE(allocation->size, uint64_t{lock.Pitch} * down);
        auto* blocks = static_cast<uint8_t*>(lock.pSurfData);
        for (uint32_t i = 0; i < lock.Pitch * down; ++i)
            blocks[i] = static_cast<uint8_t>(i * 5 + 1);
        ASSERT_TRUE(AnsweredForItsWork(Unlock(texture)));
        const uint8_t* level = allocation->host + (blocks - allocation->host);
        for (uint32_t i = 0; i < lock.Pitch * down; ++i)
            ASSERT_EQ(level[i], static_cast<uint8_t>(i * 5 + 1)) << "byte " << i;
    }
}

TEST_F(LockChainTest, TiledSurfaceLocksThroughTheEnginesLockShadow) {
    // On a GPU whose tile table offers tiles a 32-bit surface is tiled: its CPU view comes from the resource engine's
    // lock-shadow slot. The adapter model's table offers none, so the test gives it one.
    const auto* umd = static_cast<const UMD_DEVICE*>(create_.hDevice);
    HAL_CONTEXT* hal = umd && umd->LhDevice ? umd->LhDevice->Hal : nullptr;
    ASSERT_TRUE(hal && hal->HwAdapter && hal->HwAdapter->GpuInfo);
    HW_GPU_INFO& gpu = hal->HwAdapter->GpuInfo[0];
    gpu.TileTable[HW_TILE_TILING] = 1;
    gpu.TileTable[HW_TILE_BYTES] = 4096;
    for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
        gpu.TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
        gpu.TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
    }
    LH_RESOURCE* surface = Make(D3DFORMAT_A8R8G8B8, 0, 64, 64);
    ASSERT_NE(surface, nullptr);
    HAL_SURFACE* s = surface->Surfaces[0];
    ASSERT_NE(s->KindFlags & SURFACE_KIND_TILED, 0u);
    D3DDDIARG_LOCK lock{};
    lock.hResource = surface;
    lock.Flags = D3DDDI_LOCK_AREAVALID;
    lock.Area = RECT{4, 2, 12, 6};
    const HRESULT locked = Lock(&lock);
    EXPECT_GE(locked, 0) << std::hex << locked;
    ASSERT_NE(s->LockBase, nullptr);
    EXPECT_EQ(lock.pSurfData, static_cast<uint8_t*>(s->LockBase) + 2 * lock.Pitch + 4 * 4);
    EXPECT_EQ(s->LockCount, 1u);
    EXPECT_TRUE(AnsweredForItsWork(Unlock(surface)));
    EXPECT_EQ(s->LinearShadow, nullptr) << "the unlock released the shadow";
    EXPECT_EQ(s->LockCount, 0u);
}

} // namespace

TEST_F(LockChainTest, AnOverlaySurfaceGivesBackEveryAllocationWhenDestroyed) {
    const size_t before = gpu_->LiveAllocations();
    LH_RESOURCE* overlay = Make(D3DFORMAT_YUY2, D3DDDI_RESOURCE_OVERLAY, 320, 240);
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(ModelAllocation(overlay), nullptr);
    EXPECT_GT(gpu_->LiveAllocations(), before);
    ResetPlaceholderCalls();
    EXPECT_TRUE(AnsweredForItsWork(funcs_.pfnDestroyResource(create_.hDevice, overlay)));
    live_.clear();
    EXPECT_EQ(gpu_->LiveAllocations(), before);
}
