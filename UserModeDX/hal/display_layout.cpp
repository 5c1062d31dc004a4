// The tile layout of a view's display surface: the tile size and, for a pixel size, the pitch alignment and
// row alignment the surface is rounded up to. Read from the tile table of the first GPU, which scans out.
#include "UserModeDX/hal/display_layout_services.h"

#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"

uint32_t QueryDisplayTileLayout(HAL_CONTEXT* hal, uint32_t view, uint32_t bytesPerPixel, DISPLAY_TILE_LAYOUT* layout) {
    if (!hal || !layout || view >= HW_VIEW_COUNT || bytesPerPixel > HW_TILE_BYTES_PER_PIXEL_MAX)
        return HAL_NOT_AVAILABLE;
    const HW_GPU_INFO* gpu = hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    if (!gpu)
        return HAL_NOT_AVAILABLE;
    const uint32_t* table = gpu->TileTable;
    // A GPU without tiling lays the surface out linearly: tiles of one byte by one row.
    if (table[HW_TILE_TILING] == 0) {
        *layout = DISPLAY_TILE_LAYOUT{1, 1, 1};
        return HAL_OK;
    }
    const DISPLAY_TILE_LAYOUT found{table[HW_TILE_WIDTH_BYTES + bytesPerPixel], table[HW_TILE_ROWS + bytesPerPixel],
                                    table[HW_TILE_BYTES]};
    // A table not filled for this pixel size cannot tell the layout.
    if (found.PitchAlignment == 0 || found.RowAlignment == 0 || found.TileBytes == 0)
        return HAL_NOT_AVAILABLE;
    *layout = found;
    return HAL_OK;
}
