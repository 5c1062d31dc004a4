// A hardware context for resource creation and destruction: one GPU with a small tile table (2048 bytes per
// tile, 64 bytes by 16 rows) and alignment rows of distinct powers of two, the driver settings, the capability
// words, and the fake engine rows of the surface doubles with a pitch slot and a counted format-traits slot.
#pragma once

#include <gtest/gtest.h>

#include "UserModeDX/surface/surface_resource.h"
#include "doubles/surface_doubles.h"
#include "platform/win32/control.h"

namespace orx_test {

inline constexpr uint32_t kTileBytes = 2048;
inline constexpr uint32_t kTileWidthBytes = 64;
inline constexpr uint32_t kTileRows = 16;

// Alignment row r: a power of two of its own.
inline constexpr uint32_t kAlignBuffer = 32, kAlignVideo = 64, kAlignOverlay = 128, kAlignTexture = 256,
                          kAlignDepth = 512, kAlignCompanion = 1024, kAlign400 = 2048, kAlignBase = 16,
                          kAlignTarget = 4096;

class ResourceTest : public SurfaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    HW_GPU_INFO& Gpu() { return adapter.GpuInfo[0]; }
    uint32_t& Setting(uint32_t index) { return settings.Words[index]; }

    // A request with its own result slot.
    SURFACE_CREATE_INFO Request(uint32_t kind, uint32_t format, uint32_t width, uint32_t height, uint32_t pool = 2,
                                uint32_t levels = 1);
    uint32_t Create(SURFACE_CREATE_INFO* info) { return CreateHalResource(&hal, info); }
    void Destroy(HAL_SURFACE* surface, uint32_t flags = RESOURCE_RELEASE_WHOLE_CHAIN);
    static uint32_t Live() { return Doubles().LiveAllocations(); }
    static size_t Blocks() { return plat::win32::HeapLiveBlocks(GetPrivateHeap()); }

    DRIVER_SETTINGS settings{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_SURFACE* result = nullptr;
    RESOURCE_ENGINE_OPS ops{};
};

// Slot 39 calls since the fixture started.
uint32_t FormatTraitsCalls();

} // namespace orx_test
