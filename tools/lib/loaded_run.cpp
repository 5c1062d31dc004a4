#include "tools/lib/loaded_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/adapter/command_processor.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "tests/platform/adapter/d3d9_coverage.h"

namespace orx_tools::loaded_run {

LoadedRunFrame ReadVisibleFrame(plat::dxgk::GpuScheduler& gpu) {
    constexpr uint32_t kTiledPitch = 0x80000000u;
    LoadedRunFrame out;
    // The registers first: a linear frame is read row by row, a tiled one tile row by tile row.
    const plat::dxgk::GpuScheduler::VisibleFrame geometry = gpu.Visible(0, 0, false);
    if (geometry.bytesPerPixel != 4 || geometry.width == 0 || geometry.height == 0)
        return out;
    if (!(geometry.scanout.pitchWord & kTiledPitch)) {
        plat::dxgk::GpuScheduler::VisibleFrame visible = gpu.Visible();
        if (visible.bytesPerPixel != 4 || visible.scanout.pixels.empty())
            return out;
        out.width = visible.width;
        out.height = visible.height;
        out.pixels = std::move(visible.scanout.pixels);
        return out;
    }
    // The controller walks the tiles: inside a tile a row's bytes lie together, one tile's width at a time.
    const plat::adapter::ScanoutFrame& scanout = geometry.scanout;
    const uint64_t videoBytes = gpu.Board().Spec().VideoMemoryBytes;
    const uint32_t rowBytes = geometry.width * 4;
    // The controller's own bound: the frame at its pitch inside video memory.
    if (rowBytes > scanout.pitchBytes ||
        uint64_t(scanout.address) + uint64_t(scanout.pitchBytes) * (geometry.height - 1) + rowBytes > videoBytes)
        return out;
    const uint8_t* memory = gpu.Board().VideoMemory() + scanout.address;
    const uint64_t limit = videoBytes - scanout.address;
    const uint32_t tileBytes = plat::adapter::TileGeometryFor(4).widthBytes;
    std::vector<uint8_t> pixels(size_t(rowBytes) * geometry.height);
    for (uint32_t y = 0; y < geometry.height; ++y)
        for (uint32_t x = 0; x < rowBytes;) {
            const uint32_t bytes = std::min(tileBytes - x % tileBytes, rowBytes - x);
            const uint64_t at = plat::adapter::TiledByteOffset(x, y, scanout.pitchBytes, 4);
            if (at + bytes > limit)
                return out;
            std::memcpy(pixels.data() + size_t(y) * rowBytes + x, memory + at, bytes);
            x += bytes;
        }
    out.width = geometry.width;
    out.height = geometry.height;
    out.pixels = std::move(pixels);
    return out;
}

// Whether the screen triangle `t` covers pixel (x, y) by Direct3D 9's fill rule, with the pixel's barycentric
// weights of the three corners.
bool CoveredWeights(const orx_test::d3d9::Point (&t)[3], uint32_t x, uint32_t y, double (&w)[3]) {
    using orx_test::d3d9::Point;
    if (!orx_test::d3d9::Covers(t, int(x), int(y)))
        return false;
    const Point p{double(x), double(y)};
    const double area = orx_test::d3d9::Area(t);
    for (int i = 0; i < 3; ++i) {
        const Point q[3] = {p, t[(i + 1) % 3], t[(i + 2) % 3]};
        w[i] = orx_test::d3d9::Area(q) / area;
    }
    return true;
}

bool TrianglePixel(uint32_t x, uint32_t y, uint32_t* colour) {
    using orx_test::d3d9::Point;
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = {(kRunTriangle[i].x + 1.0) * kWidth / 2, (1.0 - kRunTriangle[i].y) * kHeight / 2};
    double w[3];
    if (!CoveredWeights(t, x, y, w))
        return false;
    *colour = 0;
    for (int shift : {0, 8, 16, 24}) {
        double v = 0;
        for (int i = 0; i < 3; ++i)
            v += w[i] * double(kRunTriangle[i].color >> shift & 0xFF) / 255.0;
        *colour |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)) << shift;
    }
    return true;
}

namespace {

// Direct3D 9's vertex lighting of one vertex for the run's light and material: the global ambient times the
// material's ambient, plus the light's diffuse times the material's diffuse times N.L, where L points towards the
// light (the negated direction) and N is the normal in camera space (the world transform only moves, so the
// normal is the model's). Alpha is the material's diffuse alpha; every channel clamped to [0, 1]. Channels A, R,
// G, B.
std::array<double, 4> LitVertexColour(const LitVertex& v) {
    const double nDotL = std::max(0.0, -(double(v.nx) * kLightDirection[0] + double(v.ny) * kLightDirection[1] +
                                         double(v.nz) * kLightDirection[2]));
    std::array<double, 4> out{double(kMaterialDiffuse[3]), 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        const double ambient = double(kAmbient >> (16 - 8 * c) & 0xFF) / 255.0;
        out[1 + c] = std::clamp(ambient * kMaterialAmbient[c] + double(kLightDiffuse[c]) * kMaterialDiffuse[c] * nDotL,
                                0.0, 1.0);
    }
    return out;
}

} // namespace

namespace {

// The lit colour of one vertex of the shader triangle as the run's vertex program computes it by Direct3D 9's
// definitions: the ambient term plus the light's diffuse times the material's diffuse times max(0, N.L), L the
// normalised light direction negated, the output colour saturated to [0, 1]. Channels A, R, G, B.
std::array<double, 4> ShadedVertexColour(const ShadedVertex& v) {
    const double length = std::sqrt(double(kShadedLightDirection[0]) * kShadedLightDirection[0] +
                                    double(kShadedLightDirection[1]) * kShadedLightDirection[1] +
                                    double(kShadedLightDirection[2]) * kShadedLightDirection[2]);
    const double nDotL =
        std::max(0.0, -(double(v.nx) * kShadedLightDirection[0] + double(v.ny) * kShadedLightDirection[1] +
                        double(v.nz) * kShadedLightDirection[2]) /
                          length);
    std::array<double, 4> out{};
    for (int c = 0; c < 4; ++c) {
        const int k = (c + 3) % 4; // A, R, G, B from the constants' R, G, B, A
        out[c] = std::clamp(double(kShadedAmbient[k]) +
                                double(kShadedLightDiffuse[k]) * double(kShadedMaterialDiffuse[k]) * nDotL,
                            0.0, 1.0);
    }
    return out;
}

// Point sampling's texel index along one axis of an n-texel texture at coordinate c, before the address mode;
// *near is the index across the nearest texel edge where c lies within kEdge texels of it (either texel may be
// taken there), else the same.
int64_t TexelIndex(double c, uint32_t n, int64_t* near) {
    constexpr double kEdge = 0.02;
    const double at = c * n;
    const int64_t i = int64_t(std::floor(at));
    const double edge = std::round(at);
    *near = std::abs(at - edge) < kEdge ? (int64_t(edge) == i ? i - 1 : i + 1) : i;
    return i;
}

// TexelIndex under the clamp address mode.
int64_t ClampedIndex(double c, uint32_t n, int64_t* near) {
    int64_t other = 0;
    const int64_t i = TexelIndex(c, n, &other);
    auto clamp = [n](int64_t k) { return std::clamp<int64_t>(k, 0, int64_t(n) - 1); };
    *near = clamp(other);
    return clamp(i);
}

// The MODULATE of a texel (A8R8G8B8) by an interpolated diffuse colour (A, R, G, B in [0, 1]), each channel
// clamped and rounded to 8 bits.
uint32_t Modulated(const std::array<double, 4>& diffuse, uint32_t texel) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const int shift = 24 - 8 * c;
        const double value = std::clamp(diffuse[c] * double(texel >> shift & 0xFF) / 255.0, 0.0, 1.0);
        out |= uint32_t(std::lround(value * 255.0)) << shift;
    }
    return out;
}

} // namespace

bool ShadedTrianglePixel(uint32_t x, uint32_t y, std::array<uint32_t, 4>* colours, bool* hidden) {
    using orx_test::d3d9::Point;
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = {(double(kShadedTriangle[i].x) + 1.0) * kWidth / 2, (1.0 - kShadedTriangle[i].y) * kHeight / 2};
    double w[3];
    if (!CoveredWeights(t, x, y, w))
        return false;
    std::array<double, 4> diffuse{};
    double u = 0, v = 0, z = 0;
    for (int i = 0; i < 3; ++i) {
        const std::array<double, 4> lit = ShadedVertexColour(kShadedTriangle[i]);
        for (int c = 0; c < 4; ++c)
            diffuse[c] += w[i] * lit[c];
        u += w[i] * kShadedTriangle[i].u;
        v += w[i] * kShadedTriangle[i].v;
        z += w[i] * kShadedTriangle[i].z; // w = 1: depth is affine on the screen
    }
    // LESSEQUAL against the cleared depth; within a hair of it the depth buffer's precision decides.
    constexpr double kDepthHair = 1e-4;
    if (z > double(kClearDepth) + kDepthHair)
        return false;
    *hidden = std::abs(z - double(kClearDepth)) <= kDepthHair;
    int64_t uNear = 0, vNear = 0;
    const int64_t ui = ClampedIndex(u, kShadedTextureSize, &uNear), vi = ClampedIndex(v, kShadedTextureSize, &vNear);
    auto modulate = [&](uint32_t texel) { return Modulated(diffuse, texel); };
    *colours = {modulate(ShadedTexel(uint32_t(ui), uint32_t(vi))), modulate(ShadedTexel(uint32_t(uNear), uint32_t(vi))),
                modulate(ShadedTexel(uint32_t(ui), uint32_t(vNear))),
                modulate(ShadedTexel(uint32_t(uNear), uint32_t(vNear)))};
    return true;
}

bool LitTrianglePixel(uint32_t x, uint32_t y, std::array<uint32_t, 4>* colours) {
    using orx_test::d3d9::Point;
    Point t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = {(double(kLitTriangle[i].x) + kLitWorldX + 1.0) * kWidth / 2, (1.0 - kLitTriangle[i].y) * kHeight / 2};
    double w[3];
    if (!CoveredWeights(t, x, y, w))
        return false;
    std::array<double, 4> diffuse{};
    double u = 0, v = 0;
    for (int i = 0; i < 3; ++i) {
        const std::array<double, 4> lit = LitVertexColour(kLitTriangle[i]);
        for (int c = 0; c < 4; ++c)
            diffuse[c] += w[i] * lit[c];
        u += w[i] * kLitTriangle[i].u;
        v += w[i] * kLitTriangle[i].v;
    }
    // Point sampling takes the texel whose square holds the coordinates, under the wrap address mode.
    auto wrap = [](int64_t i) { return uint32_t(((i % kLitTextureSize) + kLitTextureSize) % kLitTextureSize); };
    int64_t uNear = 0, vNear = 0;
    const int64_t ui = TexelIndex(u, kLitTextureSize, &uNear), vi = TexelIndex(v, kLitTextureSize, &vNear);
    auto modulate = [&](uint32_t texel) { return Modulated(diffuse, texel); };
    *colours = {modulate(LitTexel(wrap(ui), wrap(vi))), modulate(LitTexel(wrap(uNear), wrap(vi))),
                modulate(LitTexel(wrap(ui), wrap(vNear))), modulate(LitTexel(wrap(uNear), wrap(vNear)))};
    return true;
}

Mismatch CheckFrame(const LoadedRunFrame& frame, bool litTriangle) {
    Mismatch m;
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            const bool inPattern =
                x >= kPatternX && x < kPatternX + kPatternSize && y >= kPatternY && y < kPatternY + kPatternSize;
            uint32_t expected = inPattern ? PatternPixel(x - kPatternX, y - kPatternY) : kClearColor;
            std::array<uint32_t, 4> shaded{}, lit{};
            bool hidden = false;
            const bool inShaded = !inPattern && ShadedTrianglePixel(x, y, &shaded, &hidden);
            const bool inLit = !inPattern && !inShaded && litTriangle && LitTrianglePixel(x, y, &lit);
            if (inShaded)
                expected = shaded[0];
            if (inLit)
                expected = lit[0];
            uint32_t found;
            std::memcpy(&found, frame.pixels.data() + (size_t(y) * frame.width + x) * 4, 4);
            auto near = [found](uint32_t want, uint32_t tolerance) {
                for (int shift : {0, 8, 16, 24})
                    if (uint32_t(std::abs(int(found >> shift & 0xFF) - int(want >> shift & 0xFF))) > tolerance)
                        return false;
                return true;
            };
            bool same = found == expected;
            if (inShaded)
                same = (hidden && found == kClearColor) ||
                       std::any_of(shaded.begin(), shaded.end(), [&](uint32_t c) { return near(c, kShadedTolerance); });
            if (inLit)
                same = std::any_of(lit.begin(), lit.end(), [&](uint32_t c) { return near(c, kLitTolerance); });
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
