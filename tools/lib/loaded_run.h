// The picture of the loaded-module run (tools/orx_run.cpp): what it draws and where, and the frame a display
// controller shows, read from the adapter model as the controller scans it out.
#pragma once

#include <cstdint>
#include <vector>

namespace plat::dxgk {
class GpuScheduler;
}

namespace orx_tools {

// A frame as it appears on the screen: rows of 32-bit pixels (B, G, R, A in memory order), no padding.
struct LoadedRunFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

namespace loaded_run {

inline constexpr uint32_t kWidth = 1024, kHeight = 768, kRefresh = 60;
inline constexpr uint32_t kClearColor = 0xFF204080;
// The checker surface: 64 x 64 pixels of 8 x 8 squares, blitted to (100, 100).
inline constexpr uint32_t kPatternSize = 64, kPatternX = 100, kPatternY = 100, kSquare = 8;
inline constexpr uint32_t kPatternLight = 0xFFE0D0C0, kPatternDark = 0xFF302010;

inline uint32_t PatternPixel(uint32_t x, uint32_t y) {
    return ((x / kSquare + y / kSquare) & 1) ? kPatternDark : kPatternLight;
}

// The frame the first display controller scans out for source 0, in the committed mode's size. A tiled scan-out
// (its pitch word says so) is read tile by tile, as the controller does. Empty when nothing is committed or the
// frame lies outside video memory.
LoadedRunFrame ReadVisibleFrame(plat::dxgk::GpuScheduler& gpu);

// How a frame differs from the expected picture: the clear colour everywhere but the checker.
struct Mismatch {
    uint32_t count = 0;
    uint32_t x = 0, y = 0;
    uint32_t found = 0, expected = 0;
};
Mismatch CheckFrame(const LoadedRunFrame& frame);

} // namespace loaded_run
} // namespace orx_tools
