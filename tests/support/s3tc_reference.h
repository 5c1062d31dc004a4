// The block-compressed texture formats DXT1, DXT3 and DXT5 (S3TC) decoded from their public definition, for tests
// to compare a drawn frame with. A 4 x 4 block holds two R5G6B5 colours c0 and c1 (little-endian words) and 32
// bits of 2-bit indices, texel (x, y) at bit 2 (4y + x). DXT1: c0 > c1 gives the colours c0, c1, 2/3 c0 + 1/3 c1,
// 1/3 c0 + 2/3 c1; c0 <= c1 gives c0, c1, 1/2 (c0 + c1) and transparent black, every other texel opaque. DXT3:
// 64 bits of 4-bit alpha (texel (x, y) at bit 4 (4y + x)) before a colour block read in the four-colour form. DXT5:
// two alpha bytes a0, a1 and 48 bits of 3-bit indices before the colour block; a0 > a1 gives a0, a1 and six
// steps between them (index i of 2 to 7: ((8 - i) a0 + (i - 1) a1) / 7), a0 <= a1 gives four steps
// (((6 - i) a0 + (i - 1) a1) / 5 for i of 2 to 5), then 0 and 255. Channels are returned in [0, 1] without
// rounding: the five- and six-bit colour fields as c / 31 and c / 63.
#pragma once

#include <array>
#include <cstdint>

namespace orx_test::s3tc {

enum class Kind { Dxt1, Dxt3, Dxt5 };

inline uint32_t BlockBytes(Kind k) {
    return k == Kind::Dxt1 ? 8 : 16;
}

inline uint64_t LoadLittle(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A, R, G, B in [0, 1] of texel (x, y), 0 <= x, y < 4, of one block.
inline std::array<double, 4> DecodeTexel(Kind kind, const uint8_t* block, uint32_t x, uint32_t y) {
    const uint8_t* colour = kind == Kind::Dxt1 ? block : block + 8;
    const auto c0 = static_cast<uint32_t>(LoadLittle(colour, 2)), c1 = static_cast<uint32_t>(LoadLittle(colour + 2, 2));
    const auto indices = static_cast<uint32_t>(LoadLittle(colour + 4, 4));
    const uint32_t index = indices >> (2 * (4 * y + x)) & 3;
    auto rgb = [](uint32_t c) {
        return std::array<double, 3>{(c >> 11 & 31) / 31.0, (c >> 5 & 63) / 63.0, (c & 31) / 31.0};
    };
    const auto a = rgb(c0), b = rgb(c1);
    std::array<double, 4> out{1.0, 0, 0, 0};
    const bool fourColours = kind != Kind::Dxt1 || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        double v = 0;
        switch (index) {
            case 0:
                v = a[k];
                break;
            case 1:
                v = b[k];
                break;
            case 2:
                v = fourColours ? (2 * a[k] + b[k]) / 3 : (a[k] + b[k]) / 2;
                break;
            default:
                v = fourColours ? (a[k] + 2 * b[k]) / 3 : 0.0;
                break;
        }
        out[1 + k] = v;
    }
    if (kind == Kind::Dxt1 && !fourColours && index == 3)
        out[0] = 0.0;
    if (kind == Kind::Dxt3) {
        out[0] = (LoadLittle(block, 8) >> (4 * (4 * y + x)) & 0xF) / 15.0;
    } else if (kind == Kind::Dxt5) {
        const double a0 = block[0], a1 = block[1];
        const uint32_t i = static_cast<uint32_t>(LoadLittle(block + 2, 6) >> (3 * (4 * y + x)) & 7);
        double alpha;
        if (i == 0)
            alpha = a0;
        else if (i == 1)
            alpha = a1;
        else if (a0 > a1)
            alpha = ((8 - i) * a0 + (i - 1) * a1) / 7;
        else if (i <= 5)
            alpha = ((6 - i) * a0 + (i - 1) * a1) / 5;
        else
            alpha = i == 6 ? 0.0 : 255.0;
        out[0] = alpha / 255.0;
    }
    return out;
}

// A, R, G, B of texel (x, y) of a texture stored as rows of blocks `pitch` bytes apart.
inline std::array<double, 4> DecodeAt(Kind kind, const uint8_t* blocks, uint32_t pitch, uint32_t x, uint32_t y) {
    return DecodeTexel(kind, blocks + size_t(y / 4) * pitch + size_t(x / 4) * BlockBytes(kind), x % 4, y % 4);
}

} // namespace orx_test::s3tc
