/*
 * Stands in for the runtime, the allocation locks, the command buffer and the resource engine
 * while surface code is tested. The fakes here write into a single global recorder: each notes its
 * call by name in one ordered log, keeps the arguments a test may want, and answers with values
 * the test has scripted there. The fixture wires these fakes into a hardware context before each
 * test and clears the recorder again before and after it. Scripted answers must therefore be set
 * after the fixture's set-up has run, and pointers into the recorder's lists do not outlive a
 * reset.
 */
#include "surface_doubles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/win32/control.h"

namespace orx_test {

namespace {
// A single instance serves every fake, because the callbacks have fixed signatures and get no
// pointer through which a test could pass its own state.
SurfaceDoubles g_doubles;

void Log(const char* name) {
    g_doubles.log.emplace_back(name);
}

uint32_t FakeLevelTiling(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t* tilesAcross, uint32_t* tilesDown,
                         uint32_t* log2Width, uint32_t* log2Height) {
    Log("Slot27");
    // The caller's pointers are passed on as they are, so a test hook can rewrite the numbers in
    // place. Without a hook they keep the values the caller computed.
    LevelTiling request{surface, tilesAcross, tilesDown, log2Width, log2Height};
    if (g_doubles.tiling)
        g_doubles.tiling(&request);
    return 0;
}
uint32_t FakeTiledAddress(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t bitsPerPixel, uint32_t pitch, uint32_t height,
                          uint32_t x, uint32_t y, uint32_t z, uint32_t log2TileWidth, uint32_t log2TileHeight,
                          uint32_t log2Width, uint32_t log2Height, uint32_t tilesAcross, uint32_t tilesDown,
                          uint32_t layoutFlags) {
    Log("Slot30");
    g_doubles.tiledRequests.push_back({surface, bitsPerPixel, pitch, height, x, y, z, log2TileWidth, log2TileHeight,
                                       log2Width, log2Height, tilesAcross, tilesDown, layoutFlags});
    return g_doubles.tiledAnswer;
}
uint32_t FakeTileSize(HAL_CONTEXT*, uint32_t, uint32_t* width, uint32_t* height) {
    Log("Slot34");
    *width = g_doubles.tileWidth;
    *height = g_doubles.tileHeight;
    return 0;
}
uint32_t FakeWriteSurfaceBytes(HAL_CONTEXT* hal, SURFACE_WRITE_REQUEST* request) {
    Log("Slot48");
    // A mask of 0 is recorded when there is no current 3D context. The allocation lock appends to
    // the same list, so entries of both kinds stand in call order.
    g_doubles.gpuMasks.push_back(hal->Current3D ? hal->Current3D->gpuMask : 0);
    // The request is copied, so a test can still read it after the caller's own record has gone
    // out of scope.
    g_doubles.writeRequests.push_back(*request);
    return g_doubles.writeAnswer;
}

RESOURCE_ENGINE_OPS g_ops{};
} // namespace

uint32_t SurfaceDoubles::LiveAllocations() const {
    uint32_t live = liveWithoutResource;
    for (const auto& [resource, count] : liveByResource)
        live += count;
    return live;
}

size_t SurfaceDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), name));
}

SurfaceDoubles& Doubles() {
    return g_doubles;
}
void ResetDoubles() {
    g_doubles = SurfaceDoubles{};
}

RESOURCE_ENGINE_OPS* FakeEngineOps() {
    // The table is static and tests replace slots in it, so it is emptied first; otherwise a slot
    // changed by one test would still be set in the next.
    g_ops = RESOURCE_ENGINE_OPS{};
    g_ops.pfnComputeLevelTiling = FakeLevelTiling;
    g_ops.pfnGetTiledAddress = FakeTiledAddress;
    g_ops.pfnGetTileSize = FakeTileSize;
    g_ops.pfnWriteSurfaceBytes = FakeWriteSurfaceBytes;
    return &g_ops;
}

HRESULT APIENTRY RecordAllocate(void*, D3DDDICB_ALLOCATE* arguments) {
    Log("pfnAllocateCb");
    ++g_doubles.allocateCalls;
    // Descriptors are recorded before the answer is decided, so a call that is scripted to fail
    // still leaves its entries in allocatedSurfaces.
    for (uint32_t i = 0; i < arguments->NumAllocations; ++i) {
        const D3DDDI_ALLOCATIONINFO& info = arguments->pAllocationInfo[i];
        // An entry with no private data, or with too little to hold the whole record, is skipped,
        // so allocatedSurfaces can be shorter than the number of allocations asked for.
        if (!info.pPrivateDriverData || info.PrivateDriverDataSize < sizeof(UMD_ALLOCATION_DATA))
            continue;
        UMD_ALLOCATION_DATA data;
        std::memcpy(&data, info.pPrivateDriverData, sizeof data);
        SurfaceDoubles::AllocatedSurface made{};
        if (data.SurfaceDesc)
            made.Desc = *data.SurfaceDesc;
        made.Size = data.Size;
        g_doubles.allocatedSurfaces.push_back(made);
    }
    // allocateCalls was already raised above, so allocateFailAt = 1 fails the first call. The
    // return comes before any handle is written or any allocation is counted as live.
    if (g_doubles.allocateFailAt != 0 && g_doubles.allocateCalls == g_doubles.allocateFailAt)
        return static_cast<HRESULT>(0x8007000Eu);
    // Only a request for a single allocation gets the fixed handle 0x300; with several, the handle
    // fields stay as the caller passed them.
    if (g_doubles.createAnswer == 0 && arguments->NumAllocations == 1)
        arguments->pAllocationInfo[0].hAllocation = 0x300;
    if (g_doubles.createAnswer == 0) {
        if (arguments->hResource)
            g_doubles.liveByResource[arguments->hResource] += arguments->NumAllocations;
        else
            g_doubles.liveWithoutResource += arguments->NumAllocations;
    }
    return static_cast<HRESULT>(g_doubles.createAnswer);
}
HRESULT APIENTRY RecordDeallocate(void*, const D3DDDICB_DEALLOCATE* arguments) {
    Log("pfnDeallocateCb");
    for (uint32_t i = 0; i < arguments->NumAllocations; ++i)
        g_doubles.deallocated.push_back(arguments->HandleList[i]);
    // With a resource handle its whole entry goes, whatever NumAllocations says. Without one the
    // count drops by at most what is live: 1 live and 2 freed gives 0 instead of wrapping round.
    if (g_doubles.destroyAnswer == 0) {
        if (arguments->hResource)
            g_doubles.liveByResource.erase(arguments->hResource);
        else
            g_doubles.liveWithoutResource -= std::min(g_doubles.liveWithoutResource, arguments->NumAllocations);
    }
    return static_cast<HRESULT>(g_doubles.destroyAnswer);
}
D3DDDI_DEVICECALLBACKS g_callbacks{};

uint32_t RecordKickoff(HAL_CONTEXT*) {
    Log("CmdBufKickoff");
    return 0;
}

void SurfaceTest::SetUp() {
    plat::ResetKernel();
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    // The heap is created after the resets so that each test counts blocks from an empty heap; a
    // failure here ends the set-up, since nothing later could be trusted.
    ASSERT_NE(CreatePrivateHeap(), 0u);
    ResetDoubles();
    cmdbufOps.pfnKickoff = RecordKickoff;
    cmdbuf.Ops = &cmdbufOps;
    hal.CmdBufManager = &cmdbuf;
    g_callbacks.pfnAllocateCb = RecordAllocate;
    g_callbacks.pfnDeallocateCb = RecordDeallocate;
    hal.RuntimeCallbacks = &g_callbacks;
    engine.Ops = FakeEngineOps();
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal.ResourceEngine = &engine;
    hal.HwAdapter = &adapter;
    adapter.GpuCount = 1;
    adapter.GpuMask = 1;
}

void SurfaceTest::TearDown() {
    // The leak check runs before the resets, while the heap the test used can still be counted.
    EXPECT_EQ(HeapBlocks(), 0u) << "heap blocks left";
    ResetDoubles();
    ResetDriverProcessState();
    plat::win32::ResetWin32();
    plat::ResetKernel();
}

size_t SurfaceTest::HeapBlocks() {
    return plat::win32::HeapLiveBlocks(GetPrivateHeap());
}

HAL_SURFACE* SurfaceTest::NewSurface() {
    // Each surface has its own allocation, so pointers handed out earlier stay valid when the
    // vector grows.
    surfaces_.push_back(std::make_unique<HAL_SURFACE>());
    return surfaces_.back().get();
}

CONTEXT_3D* SurfaceTest::With3D() {
    // A second call destroys the earlier context and points the hardware context at the new one,
    // so an old pointer must not be kept.
    context3d_ = std::make_unique<CONTEXT_3D>();
    hal.Current3D = context3d_.get();
    return context3d_.get();
}

void SurfaceTest::WithGpus(uint32_t n, size_t viewBytes) {
    // Any earlier GPU table and views are replaced, and with them whatever a test had written
    // there; call this before filling a tile table.
    gpus_ = std::make_unique<HW_GPU_INFO[]>(n);
    views_.assign(n, std::vector<uint8_t>(viewBytes, 0));
    for (uint32_t i = 0; i < n; ++i)
        gpus_[i].LocalMemoryBase = viewBytes ? reinterpret_cast<uintptr_t>(views_[i].data()) : 0;
    adapter.GpuInfo = gpus_.get();
    adapter.GpuCount = n;
    // Three GPUs give (1 << 3) - 1 = 7, one bit for each. The shift needs n below 32.
    adapter.GpuMask = (1u << n) - 1;
}

} // namespace orx_test

using orx_test::Doubles;

// ---- allocation locks
int32_t LH_LockAllocation(HAL_CONTEXT* hal, uint32_t* handle, void** address, uint32_t flags) {
    Doubles().log.emplace_back("LH_LockAllocation");
    Doubles().gpuMasks.push_back(hal && hal->Current3D ? hal->Current3D->gpuMask : 0);
    Doubles().lockFlags.push_back(flags);
    // The handle is noted as it came in, before a rename can overwrite it.
    Doubles().lockHandles.push_back(*handle);
    // The check for a nonzero handle keeps the default failHandle of 0 from failing locks of
    // handle 0. The chosen handle fails even when lockAnswer is 0.
    const uint32_t answer = *handle == Doubles().failHandle && *handle != 0 ? 0x8007000Eu : Doubles().lockAnswer;
    if (answer != 0) {
        *address = nullptr;
        return static_cast<int32_t>(answer);
    }
    // The new handle is written back through the caller's pointer, so the unlock that follows is
    // expected to carry the renamed handle.
    if (Doubles().renameTo)
        *handle = Doubles().renameTo;
    *address = Doubles().lockAddress;
    return 0;
}
int32_t LH_UnlockAllocation(HAL_CONTEXT*, uint32_t handle) {
    Doubles().log.emplace_back("LH_UnlockAllocation");
    Doubles().unlockHandles.push_back(handle);
    return static_cast<int32_t>(Doubles().unlockAnswer);
}

// ---- the video hooks of a blit to the primary: noted as calls, so that the blit's gating is seen alone
uint32_t DrawGpuOverlays(HAL_CONTEXT* hal) {
    NotePlaceholderCall("DrawGpuOverlays", {PlaceholderWord(hal)});
    return 0;
}
uint32_t EmitPresentVBlankWait(HAL_CONTEXT* hal) {
    NotePlaceholderCall("EmitPresentVBlankWait", {PlaceholderWord(hal)});
    return 0;
}
