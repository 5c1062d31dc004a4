// The tile layout of a view's display surface, as the compatibility rules of the hardware layer read it.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;

// The pitch alignment and row alignment a surface of the view is rounded up to for a pixel size, and the
// bytes of one tile.
struct DISPLAY_TILE_LAYOUT {
    uint32_t PitchAlignment; // bytes
    uint32_t RowAlignment;   // rows
    uint32_t TileBytes;
};
// 0 with the layout filled; HAL_NOT_AVAILABLE while the layout cannot be told.
uint32_t QueryDisplayTileLayout(HAL_CONTEXT* hal, uint32_t view, uint32_t bytesPerPixel, DISPLAY_TILE_LAYOUT* layout);
