// A mip chain's reference for the end-to-end mip tests: a top level of varied texels and the box filter that gives
// each level of a Direct3D 9 chain generated with a linear filter from the level above.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orx_test::mip {

inline constexpr uint32_t kFilterLinear = 2; // D3DTEXF_LINEAR

// Texels whose channels differ from texel to texel and across the 2 x 2 blocks, alpha included.
inline uint32_t TopTexel(uint32_t i, uint32_t j) {
    const uint32_t a = (200 + 7 * i + 3 * j) & 0xFF, r = (13 * i + 5 * j + 17) & 0xFF;
    const uint32_t g = (29 * j + 3 * i * i + 40) & 0xFF, b = (i * j * 11 + 61) & 0xFF;
    return a << 24 | r << 16 | g << 8 | b;
}

struct Level {
    uint32_t width, height;
    std::vector<uint32_t> texels;
    uint32_t At(uint32_t i, uint32_t j) const { return texels[size_t(j) * width + i]; }
};

// Level n + 1 of `above` by the box filter (sums of the 2 x 2 blocks, an edge of 1 counted twice), per channel as
// a real value in [0, 255], which the stored channel approaches within its rounding.
inline std::vector<double> BoxFilter(const Level& above, uint32_t width, uint32_t height, uint32_t channel) {
    std::vector<double> out(size_t(width) * height);
    for (uint32_t j = 0; j < height; ++j)
        for (uint32_t i = 0; i < width; ++i) {
            double sum = 0;
            for (uint32_t dj = 0; dj < 2; ++dj)
                for (uint32_t di = 0; di < 2; ++di) {
                    const uint32_t x = std::min(2 * i + di, above.width - 1),
                                   y = std::min(2 * j + dj, above.height - 1);
                    sum += above.At(x, y) >> (8 * channel) & 0xFF;
                }
            out[size_t(j) * width + i] = sum / 4;
        }
    return out;
}

} // namespace orx_test::mip
