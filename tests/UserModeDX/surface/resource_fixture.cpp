/*
 * Builds a one-GPU context in which surface creation and destruction run against known tile,
 * alignment and pitch values, so tests can predict the results. SetUp fills the GPU tables, then
 * points the engine at a patched copy of its operation table. Tests build a request, create
 * through it and read the surface from the shared result slot. TearDown drops snapshots and the
 * deferred list before the base fixture goes.
 */
#include "resource_fixture.h"

namespace orx_test {

namespace {

uint32_t g_traitsCalls = 0;

// Tiled rows of whole 64 bytes; linear rows of 32 pixels.
uint32_t FakePitch(HAL_CONTEXT*, uint32_t width, uint32_t format, uint32_t kind) {
    const uint32_t bpp = SurfaceFormatBitsPerPixel(format);
    // For 40 pixels at 32 bits, a tiled row is 160 bytes rounded up to 192, while a linear row is
    // padded to 64 pixels and takes 256 bytes.
    if (kind & SURFACE_KIND_TILED)
        return (bpp * width / 8 + 63) / 64 * 64;
    return (width + 31) / 32 * 32 * bpp / 8;
}

uint32_t FakeTraits(HAL_SURFACE*) {
    ++g_traitsCalls;
    return 0;
}

uint32_t FakeResample(HAL_CONTEXT*, RESAMPLE_SIZE_REQUEST* request) {
    request->ResampledWidth = request->Width * 2;
    request->ResampledHeight = request->Height * 2;
    return 0;
}

} // namespace

uint32_t FormatTraitsCalls() {
    return g_traitsCalls;
}

void ResourceTest::SetUp() {
    SurfaceTest::SetUp();
    // The counter outlives a fixture, so without this reset a test would also see the calls of
    // earlier tests.
    g_traitsCalls = 0;
    WithGpus(1);
    HW_GPU_INFO& gpu = Gpu();
    gpu.Head.ChipType = 3;
    gpu.Head.MemorySize = 256u << 20;
    gpu.MaxMipLevels = 12;
    gpu.TileTable[HW_TILE_TILING] = 1;
    gpu.TileTable[HW_TILE_BYTES] = kTileBytes;
    gpu.TileTable[HW_TILE_HIZ_BLOCK_WIDTH] = 128;
    gpu.TileTable[HW_TILE_HIZ_BLOCK_ROWS] = 2;
    gpu.TileTable[HW_TILE_HIZ_BLOCK] = 2;
    for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
        gpu.TileTable[HW_TILE_WIDTH_BYTES + b] = kTileWidthBytes;
        gpu.TileTable[HW_TILE_ROWS + b] = kTileRows;
    }
    gpu.AlignmentTable[HW_ALIGN_BUFFER] = kAlignBuffer;
    gpu.AlignmentTable[HW_ALIGN_VIDEO] = kAlignVideo;
    gpu.AlignmentTable[HW_ALIGN_OVERLAY] = kAlignOverlay;
    gpu.AlignmentTable[HW_ALIGN_TEXTURE] = kAlignTexture;
    gpu.AlignmentTable[HW_ALIGN_DEPTH] = kAlignDepth;
    gpu.AlignmentTable[HW_ALIGN_DEPTH_COMPANION] = kAlignCompanion;
    gpu.AlignmentTable[HW_ALIGN_KIND_400] = kAlign400;
    gpu.AlignmentTable[HW_ALIGN_BASE] = kAlignBase;
    gpu.AlignmentTable[HW_ALIGN_RENDER_TARGET] = kAlignTarget;
    gpu.StartWord = 1; // with the head's second engine word: the hardware start reported its aperture
    gpu.Head.EngineWord1 = 1;
    hal.Settings = settings.Words;
    hal.EngineLimits = limits;
    hal.SnapshotBudget = HAL_SNAPSHOT_BUDGET_MIN;
    // The table is copied before three slots are replaced, so the one the base fixture installed
    // keeps its own entries.
    ops = *engine.Ops;
    ops.pfnComputePitch = FakePitch;
    ops.pfnInitFormatTraits = FakeTraits;
    ops.pfnGetResampleSize = FakeResample;
    engine.Ops = &ops;
    ResetDeferredSurfaceList();
}

void ResourceTest::TearDown() {
    FreeSurfaceSnapshots(&hal); // the shared backings of swapped render targets
    ResetDeferredSurfaceList();
    SurfaceTest::TearDown();
}

SURFACE_CREATE_INFO ResourceTest::Request(uint32_t kind, uint32_t format, uint32_t width, uint32_t height,
                                          uint32_t pool, uint32_t levels) {
    SURFACE_CREATE_INFO info{};
    info.Pool = pool;
    info.Width = width;
    info.Height = height;
    info.Depth = 1;
    info.MipLevels = levels;
    info.Format = format;
    info.KindFlags = kind;
    info.hResource = reinterpret_cast<void*>(uintptr_t{0x7000});
    // Requests share this one slot, so a second creation overwrites the first surface's pointer;
    // save it before creating again.
    info.ppSurface = &result;
    return info;
}

void ResourceTest::Destroy(HAL_SURFACE* surface, uint32_t flags) {
    RESOURCE_RELEASE_REQUEST request{surface, flags, 0, 0};
    DestroyHalResource(&hal, &request);
}

} // namespace orx_test
