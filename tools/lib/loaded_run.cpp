#include "tools/lib/loaded_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/adapter/command_processor.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "tests/platform/adapter/d3d9_coverage.h"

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

bool TrianglePixel(uint32_t x, uint32_t y, uint32_t* colour) {
    using orx_test::d3d9::Point;
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = {(kRunTriangle[i].x + 1.0) * kWidth / 2, (1.0 - kRunTriangle[i].y) * kHeight / 2};
    if (!orx_test::d3d9::Covers(t, int(x), int(y)))
        return false;
    const Point p{double(x), double(y)};
    const double area = orx_test::d3d9::Area(t);
    double w[3];
    for (int i = 0; i < 3; ++i) {
        const Point q[3] = {p, t[(i + 1) % 3], t[(i + 2) % 3]};
        w[i] = orx_test::d3d9::Area(q) / area;
    }
    *colour = 0;
    for (int shift : {0, 8, 16, 24}) {
        double v = 0;
        for (int i = 0; i < 3; ++i)
            v += w[i] * double(kRunTriangle[i].color >> shift & 0xFF) / 255.0;
        *colour |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)) << shift;
    }
    return true;
}

Mismatch CheckFrame(const LoadedRunFrame& frame) {
    Mismatch m;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            const bool inPattern =
                x >= kPatternX && x < kPatternX + kPatternSize && y >= kPatternY && y < kPatternY + kPatternSize;
            uint32_t expected = inPattern ? PatternPixel(x - kPatternX, y - kPatternY) : kClearColor;
            const bool inTriangle = !inPattern && TrianglePixel(x, y, &expected);
            uint32_t found;
            std::memcpy(&found, frame.pixels.data() + (size_t(y) * frame.width + x) * 4, 4);
            bool same = found == expected;
            if (inTriangle) {
                same = true;
                for (int shift : {0, 8, 16, 24})
                    same = same && uint32_t(std::abs(int(found >> shift & 0xFF) - int(expected >> shift & 0xFF))) <=
                                       kInterpolatedTolerance;
            }
            if (!same && m.count++ == 0) {
                m.x = x;
                m.y = y;
                m.found = found;
                m.expected = expected;
            }
        }
    return m;
}

} // namespace orx_tools::loaded_run
