// Direct3D 9's texture sampling of one mip level, computed from its public rules, for tests to compare a drawn
// frame with: the texture address modes (D3DTADDRESS_WRAP, MIRROR, CLAMP) act on texel indices; point sampling
// takes texel floor(u W), floor(v H); linear sampling mixes the four texels around (u W - 0.5, v H - 0.5) by the
// fractions of those coordinates; a channel in [0, 1] is stored as round(value x 255).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orx_test::sampling {

// D3DTEXTUREADDRESS on a texel index.
enum class AddressMode { Wrap, Mirror, Clamp };

// The texel index that index i of an n-texel axis reads under the address mode.
inline int64_t AddressIndex(AddressMode m, int64_t i, int64_t n) {
    if (m == AddressMode::Wrap)
        return ((i % n) + n) % n;
    if (m == AddressMode::Mirror) {
        const int64_t p = ((i % (2 * n)) + 2 * n) % (2 * n);
        return p < n ? p : 2 * n - 1 - p;
    }
    return std::clamp<int64_t>(i, 0, n - 1);
}

// An A8R8G8B8 value as four channels in [0, 1]: A, R, G, B (shifts 24, 16, 8, 0).
inline std::array<double, 4> Channels(uint32_t argb) {
    return {double(argb >> 24) / 255, double(argb >> 16 & 0xFF) / 255, double(argb >> 8 & 0xFF) / 255,
            double(argb & 0xFF) / 255};
}

// Four channels in [0, 1] (A, R, G, B) stored as A8R8G8B8, each rounded to the nearest of 255 steps.
inline uint32_t Pack(const std::array<double, 4>& argb) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out |= uint32_t(std::lround(std::clamp(argb[k], 0.0, 1.0) * 255)) << (24 - 8 * k);
    return out;
}

// The sample at (u, v) of a width x height texture whose texel (i, j) is texel(i, j) (A8R8G8B8), as four
// channels in [0, 1] (A, R, G, B).
template <typename TexelFn>
std::array<double, 4> Sample(bool linear, AddressMode m, double u, double v, int64_t width, int64_t height,
                             TexelFn texel) {
    auto at = [&](int64_t i, int64_t j) {
        return Channels(texel(uint32_t(AddressIndex(m, i, width)), uint32_t(AddressIndex(m, j, height))));
    };
    if (!linear)
        return at(int64_t(std::floor(u * double(width))), int64_t(std::floor(v * double(height))));
    const double x = u * double(width) - 0.5, y = v * double(height) - 0.5;
    const int64_t i = int64_t(std::floor(x)), j = int64_t(std::floor(y));
    const double a = x - std::floor(x), b = y - std::floor(y);
    const auto t00 = at(i, j), t10 = at(i + 1, j), t01 = at(i, j + 1), t11 = at(i + 1, j + 1);
    std::array<double, 4> out{};
    for (int k = 0; k < 4; ++k)
        out[k] = (t00[k] * (1 - a) + t10[k] * a) * (1 - b) + (t01[k] * (1 - a) + t11[k] * a) * b;
    return out;
}

// Direct3D 9's cube-map rule: the face (D3DCUBEMAP_FACES order +X, -X, +Y, -Y, +Z, -Z) a direction points at, the
// axis of the largest magnitude, and the face coordinates s = (sc / |ma| + 1) / 2, t = (tc / |ma| + 1) / 2 with
//   +X: sc = -z, tc = -y   -X: sc = z, tc = -y   +Y: sc = x, tc = z   -Y: sc = x, tc = -z
//   +Z: sc = x, tc = -y    -Z: sc = -x, tc = -y
// `margin` is how far the two largest magnitudes lie apart (below a rounding step the face is not certain).
struct CubeLookup {
    uint32_t face = 0;
    double s = 0, t = 0, margin = 0;
};
inline CubeLookup CubeDirection(double x, double y, double z) {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    CubeLookup c;
    double sc, tc, ma;
    if (ax >= ay && ax >= az) {
        c.face = x >= 0 ? 0 : 1, sc = x >= 0 ? -z : z, tc = -y, ma = ax, c.margin = ax - std::max(ay, az);
    } else if (ay >= az) {
        c.face = y >= 0 ? 2 : 3, sc = x, tc = y >= 0 ? z : -z, ma = ay, c.margin = ay - std::max(ax, az);
    } else {
        c.face = z >= 0 ? 4 : 5, sc = z >= 0 ? x : -x, tc = -y, ma = az, c.margin = az - std::max(ax, ay);
    }
    c.s = (sc / ma + 1) / 2, c.t = (tc / ma + 1) / 2;
    return c;
}

// The sample at (u, v, w) of a width x height x depth volume whose texel (i, j, k) is texel(i, j, k): slice k covers
// [k, k + 1) of w depth; point sampling takes slice floor(w depth), linear sampling mixes the two slices around
// w depth - 0.5 (each sampled at (u, v) as Sample does), the slice index under the W address mode.
template <typename TexelFn>
std::array<double, 4> SampleVolume(bool linear, AddressMode uv, AddressMode wMode, double u, double v, double w,
                                   int64_t width, int64_t height, int64_t depth, TexelFn texel) {
    auto slice = [&](int64_t k) {
        const uint32_t z = uint32_t(AddressIndex(wMode, k, depth));
        return Sample(linear, uv, u, v, width, height, [&](uint32_t i, uint32_t j) { return texel(i, j, z); });
    };
    if (!linear)
        return slice(int64_t(std::floor(w * double(depth))));
    const double z = w * double(depth) - 0.5;
    const double a = z - std::floor(z);
    const auto lower = slice(int64_t(std::floor(z))), upper = slice(int64_t(std::floor(z)) + 1);
    std::array<double, 4> out{};
    for (int k = 0; k < 4; ++k)
        out[k] = lower[k] * (1 - a) + upper[k] * a;
    return out;
}

} // namespace orx_test::sampling
