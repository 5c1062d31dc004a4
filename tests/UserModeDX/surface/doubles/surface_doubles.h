// Recording stand-ins for what surface management calls in other modules: the runtime's allocate and
// deallocate callbacks (reached through the front end's real allocation calls) and the allocation lock pair
// with scripted answers, a command-buffer row whose kickoff records, and a resource-engine table
// with slots 27, 30, 34 and 48. A fixture joins them to a hardware context with one or two GPUs and an optional
// 3D context, on a fresh private heap whose blocks must all be returned.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "shared/allocation_data.h"

namespace orx_test {

// The arguments of one call of slot 30, in the slot's order.
struct TiledAddressCall {
    HAL_SURFACE* Surface;
    uint32_t BitsPerPixel, Pitch, Height, X, Y, Z;
    uint32_t Log2TileWidth, Log2TileHeight, Log2Width, Log2Height, TilesAcross, TilesDown, LayoutFlags;
};

// The out words of slot 27.
struct LevelTiling {
    HAL_SURFACE* Surface;
    uint32_t* TilesAcross;
    uint32_t* TilesDown;
    uint32_t* Log2Width;
    uint32_t* Log2Height;
};

struct SurfaceDoubles {
    std::vector<std::string> log; // runtime callbacks, LH_*, CmdBufKickoff and engine slots, in order

    // ---- runtime callbacks and allocation locks
    uint32_t createAnswer = 0;                // pfnAllocateCb
    uint32_t allocateCalls = 0;               // pfnAllocateCb calls since the reset
    uint32_t allocateFailAt = 0;              // nonzero: that call (1-based) answers E_OUTOFMEMORY
    std::map<void*, uint32_t> liveByResource; // allocations the runtime holds, by resource handle
    // Each allocation's surface descriptor and size as the miniport would read them (no descriptor: zeros).
    struct AllocatedSurface {
        UMD_SURFACE_DESC Desc;
        uint32_t Size;
    };
    std::vector<AllocatedSurface> allocatedSurfaces;
    uint32_t liveWithoutResource = 0;
    uint32_t LiveAllocations() const;
    uint32_t destroyAnswer = 0;        // pfnDeallocateCb
    std::vector<uint32_t> deallocated; // allocation handles pfnDeallocateCb was given
    uint32_t lockAnswer = 0;
    uint32_t failHandle = 0; // a lock of this handle answers E_OUTOFMEMORY
    uint32_t unlockAnswer = 0;
    uint32_t renameTo = 0;       // nonzero: the lock hands back this allocation handle
    void* lockAddress = nullptr; // the address the lock answers
    std::vector<uint32_t> lockFlags;
    std::vector<uint32_t> lockHandles;
    std::vector<uint32_t> unlockHandles;

    // The current 3D context's GPU mask as slot 48 and each allocation lock saw it.
    std::vector<uint32_t> gpuMasks;

    // ---- engine slots
    uint32_t tileWidth = 8, tileHeight = 8;      // slot 34
    std::function<void(LevelTiling*)> tiling;    // slot 27 (may change the numbers)
    std::vector<TiledAddressCall> tiledRequests; // slot 30
    uint32_t tiledAnswer = 0x5A5A;
    uint32_t writeAnswer = 0; // slot 48
    std::vector<SURFACE_WRITE_REQUEST> writeRequests;

    size_t Count(const std::string& name) const;
};

SurfaceDoubles& Doubles();
void ResetDoubles();

// The fake engine row: slots 27, 30, 34 and 48 record into the doubles, every other slot is empty.
RESOURCE_ENGINE_OPS* FakeEngineOps();

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A zero-filled surface that the fixture frees.
    HAL_SURFACE* NewSurface();
    // Gives the hardware context a 3D context (zero-filled) as its current one.
    CONTEXT_3D* With3D();
    // Gives the adapter n GPUs (mask (1 << n) - 1); each GPU's local view is a buffer of viewBytes.
    void WithGpus(uint32_t n, size_t viewBytes = 0);
    std::vector<uint8_t>& GpuView(uint32_t gpu) { return views_[gpu]; }
    // Blocks of the private heap now.
    static size_t HeapBlocks();

    HAL_CONTEXT hal{};
    RESOURCE_ENGINE engine{};
    HW_ADAPTER adapter{};
    CMDBUF_OPS cmdbufOps{};
    CMDBUF_MANAGER cmdbuf{};

private:
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
    std::unique_ptr<CONTEXT_3D> context3d_;
    std::unique_ptr<HW_GPU_INFO[]> gpus_;
    std::vector<std::vector<uint8_t>> views_;
};

} // namespace orx_test
