#include "tools/lib/loaded_run.h"

#include <cstring>

#include "platform/adapter/command_processor.h"
#include "platform/dxgk/gpu_scheduler.h"

namespace orx_tools::loaded_run {

LoadedRunFrame ReadVisibleFrame(plat::dxgk::GpuScheduler& gpu) {
    constexpr uint32_t kTiledPitch = 0x80000000u;
    LoadedRunFrame out;
    const plat::dxgk::GpuScheduler::VisibleFrame visible = gpu.Visible();
    if (visible.bytesPerPixel != 4 || visible.scanout.pixels.empty())
        return out;
    out.width = visible.width;
    out.height = visible.height;
    const size_t rowBytes = size_t(visible.width) * 4;
    if (!(visible.scanout.pitchWord & kTiledPitch)) {
        out.pixels = visible.scanout.pixels;
        return out;
    }
    // The controller walks the tiles: every pixel is read at its place inside its tile.
    const uint8_t* memory = gpu.Board().VideoMemory() + visible.scanout.address;
    const uint64_t limit = gpu.Board().Spec().VideoMemoryBytes - visible.scanout.address;
    out.pixels.resize(rowBytes * visible.height);
    for (uint32_t y = 0; y < visible.height; ++y)
        for (uint32_t x = 0; x < visible.width; ++x) {
            const uint64_t at = plat::adapter::TiledByteOffset(x * 4, y, visible.scanout.pitchBytes, 4);
            if (at + 4 > limit) {
                out.pixels.clear();
                return out;
            }
            std::memcpy(out.pixels.data() + y * rowBytes + x * 4, memory + at, 4);
        }
    return out;
}

Mismatch CheckFrame(const LoadedRunFrame& frame) {
    Mismatch m;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            const bool inPattern =
                x >= kPatternX && x < kPatternX + kPatternSize && y >= kPatternY && y < kPatternY + kPatternSize;
            const uint32_t expected = inPattern ? PatternPixel(x - kPatternX, y - kPatternY) : kClearColor;
            uint32_t found;
            std::memcpy(&found, frame.pixels.data() + (size_t(y) * frame.width + x) * 4, 4);
            if (found != expected && m.count++ == 0) {
                m.x = x;
                m.y = y;
                m.found = found;
                m.expected = expected;
            }
        }
    return m;
}

} // namespace orx_tools::loaded_run
