// The row through which the render-state handlers and the surface layer reach the resource engine: a row
// without one of its calls is refused and the row registered before stays; the row the driver registers when it
// is loaded answers with the engine's own converters; and the multi-GPU copy it carries runs the device's
// slot 54, or answers that there is nothing to do without an engine.
#include <gtest/gtest.h>

#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace resource_row_test {

namespace {

TEST(ResourceRow, AnIncompleteRowIsRefusedAndTheRowBeforeStays) {
    const RESOURCE_CALL_ROW* registered = &ResourceCalls();
    ASSERT_EQ(registered, ResourceCallRow());
    struct Case {
        const char* name;
        void (*clear)(RESOURCE_CALL_ROW& row);
    };
    const Case cases[] = {
        {"no companion", [](RESOURCE_CALL_ROW& r) { r.CreateCompanion = nullptr; }},
        {"no packing", [](RESOURCE_CALL_ROW& r) { r.FormatBlt = nullptr; }},
        {"no unpacking", [](RESOURCE_CALL_ROW& r) { r.FormatBltEx = nullptr; }},
        {"no resample transform", [](RESOURCE_CALL_ROW& r) { r.SetupBltQuad = nullptr; }},
        {"no target listeners", [](RESOURCE_CALL_ROW& r) { r.UpdateTargetListeners = nullptr; }},
        {"no multi-GPU copy", [](RESOURCE_CALL_ROW& r) { r.MultiGpuSync = nullptr; }},
        {"no CPU fill", [](RESOURCE_CALL_ROW& r) { r.CpuFillRect = nullptr; }},
        {"no masked CPU fill", [](RESOURCE_CALL_ROW& r) { r.CpuMaskedFillRect = nullptr; }},
        {"no CPU stretch", [](RESOURCE_CALL_ROW& r) { r.CpuStretchBlt = nullptr; }},
        {"no pixel converter", [](RESOURCE_CALL_ROW& r) { r.GetPixelConverter = nullptr; }},
        {"no row converter", [](RESOURCE_CALL_ROW& r) { r.GetPixelRowConverter = nullptr; }},
        {"no companion release", [](RESOURCE_CALL_ROW& r) { r.DeactivateSurfaceCompanion = nullptr; }},
    };
    EXPECT_FALSE(RegisterResourceCalls(nullptr));
    EXPECT_EQ(&ResourceCalls(), registered);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RESOURCE_CALL_ROW row = *registered;
        c.clear(row);
        EXPECT_FALSE(RegisterResourceCalls(&row));
        EXPECT_EQ(&ResourceCalls(), registered);
    }
}

// A8R8G8B8 holds blue in byte 0 and red in byte 2, A8B8G8R8 red in byte 0 and blue in byte 2: the conversion
// swaps those two bytes and keeps green and alpha. A code outside every format has no converter.
TEST(ResourceRow, TheLoadedRowConvertsAsTheFormatsSay) {
    BuildPixelConverterMatrix(); // as the engine's creation does
    const PIXEL_CONVERTER convert = ResourceCalls().GetPixelConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8);
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert(0x80FF2001u), 0x800120FFu);
    const PIXEL_ROW_CONVERTER row =
        ResourceCalls().GetPixelRowConverter(SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8);
    ASSERT_NE(row, nullptr);
    const uint32_t source[2] = {0x11223344u, 0xAABBCCDDu};
    uint32_t target[2] = {};
    row(source, target, 2);
    EXPECT_EQ(target[0], 0x11443322u);
    EXPECT_EQ(target[1], 0xAADDCCBBu);
    EXPECT_EQ(ResourceCalls().GetPixelConverter(0xFFFFFFFFu, SURFACE_FORMAT_A8B8G8R8), nullptr);
}

std::vector<MULTI_GPU_SYNC_RECORD> g_copies;
uint32_t RecordCopy(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    g_copies.push_back(*record);
    return 0;
}

TEST(ResourceRow, TheMultiGpuCopyRunsTheDevicesSlot) {
    HAL_SURFACE* surface = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x1000});
    MULTI_GPU_SYNC_RECORD record{surface, MULTI_GPU_SYNC_KIND | 1u << MULTI_GPU_SYNC_DEST_SHIFT};
    HAL_CONTEXT hal{};
    // Without an engine, or with one whose slot is empty, nothing is copied.
    EXPECT_EQ(ResourceCalls().MultiGpuSync(nullptr, &record), RESOURCE_ENGINE_NOTHING_TO_DO);
    EXPECT_EQ(ResourceCalls().MultiGpuSync(&hal, &record), RESOURCE_ENGINE_NOTHING_TO_DO);
    RESOURCE_ENGINE_OPS ops{};
    RESOURCE_ENGINE engine{};
    engine.Ops = &ops;
    hal.ResourceEngine = &engine;
    EXPECT_EQ(ResourceCalls().MultiGpuSync(&hal, &record), RESOURCE_ENGINE_NOTHING_TO_DO);
    g_copies.clear();
    ops.pfnMultiGpuSync = &RecordCopy;
    EXPECT_EQ(ResourceCalls().MultiGpuSync(&hal, &record), 0u);
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0].Surface, surface);
    EXPECT_EQ(g_copies[0].Control, MULTI_GPU_SYNC_KIND | 1u << MULTI_GPU_SYNC_DEST_SHIFT);
}

} // namespace

} // namespace resource_row_test
