// Fill colours in a surface's pixel format, and the small arithmetic of the blit front end: 16-bit floats,
// the power function of the sRGB curve and the overlap of two rectangles.
//
// The conversions follow the driver's other colour paths: YUV without a rounding term and half floats truncated.
// Under sRGB writes the colour channels take the sRGB encoding curve with its linear segment near black, as the
// engine applies it to what a draw writes, so that a clear and a draw of one colour store the same value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Pixel-format flags read here.
constexpr uint32_t PF_ALPHA = 0x2; // alpha-only surface
constexpr uint32_t PF_FOURCC = 0x4;

[[maybe_unused]] constexpr uint32_t kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3; // SURFACE_PIXEL_FORMAT::Masks

// The sRGB encoding curve: 12.92 x up to the end of its linear segment, 1.055 x^(1 / 2.4) - 0.055 above it.
constexpr float kSrgbExponent = 0.41666666f; // 1 / 2.4
constexpr double kSrgbLinearEnd = 0.0031308, kSrgbLinearSlope = 12.92, kSrgbScale = 1.055, kSrgbOffset = 0.055;

struct Channels {
    uint32_t A, R, G, B;
};

Channels Split(uint32_t c) {
    return {c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF};
}

uint32_t RoundToUint(double value) {
    return static_cast<uint32_t>(std::lround(value));
}

// The sRGB encoding of an 8-bit linear channel, in [0, 1].
double SrgbEncoded(uint32_t x) {
    const double linear = x / 255.0;
    return linear <= kSrgbLinearEnd ? kSrgbLinearSlope * linear
                                    : kSrgbScale * PowFloat(static_cast<float>(linear), kSrgbExponent) - kSrgbOffset;
}

// g(x): the sRGB curve of an 8-bit channel.
uint32_t Gamma8(uint32_t x) {
    return RoundToUint(255.0 * SrgbEncoded(x));
}

// The sRGB curve of an 8-bit channel onto 16 bits.
uint32_t Gamma16(uint32_t x) {
    return RoundToUint(65535.0 * SrgbEncoded(x));
}

// The sRGB curve of an 8-bit channel onto 10 bits.
uint32_t Gamma10(uint32_t x) {
    return RoundToUint(1023.0 * SrgbEncoded(x));
}

uint32_t Unorm16(uint32_t x) {
    return RoundToUint(65535.0 * x / 255.0);
}

uint32_t Half(uint32_t x) {
    return FloatToHalf(static_cast<float>(x) / 255.0f);
}

uint32_t FloatWord(uint32_t x) {
    return std::bit_cast<uint32_t>(static_cast<float>(x) / 255.0f);
}

// A 10-bit channel from an 8-bit one: the top two bits repeated below, or with sRGB the curve at 10 bits.
uint32_t Ten(uint32_t x, uint32_t srgb) {
    return srgb ? Gamma10(x) : (x << 2) | (x >> 6);
}

Channels WithGamma(Channels c, uint32_t srgb) {
    if (srgb) {
        c.R = Gamma8(c.R);
        c.G = Gamma8(c.G);
        c.B = Gamma8(c.B);
    }
    return c;
}

uint32_t Pack8888(const Channels& c) {
    return c.A << 24 | c.R << 16 | c.G << 8 | c.B;
}

uint32_t Pack8888Swapped(const Channels& c) {
    return c.A << 24 | c.B << 16 | c.G << 8 | c.R;
}

// Y, U and V of an RGB colour, each kept to 8 bits.
void ToYuv(const Channels& c, uint32_t* y, uint32_t* u, uint32_t* v) {
    const int32_t r = static_cast<int32_t>(c.R), g = static_cast<int32_t>(c.G), b = static_cast<int32_t>(c.B);
    *y = static_cast<uint32_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16) & 0xFF;
    *u = static_cast<uint32_t>(((112 * b - 74 * g - 38 * r) >> 8) + 128) & 0xFF;
    *v = static_cast<uint32_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128) & 0xFF;
}

uint32_t Pack2_10_10_10(uint32_t alpha, uint32_t low, uint32_t middle, uint32_t high) {
    return alpha << 30 | high << 20 | middle << 10 | low;
}

// The formats named by their FourCC word; false when the word names none of them.
bool ConvertFourCC(uint32_t fourcc, uint32_t color, uint32_t* words, uint32_t srgb) {
    const Channels c = Split(color);
    switch (fourcc) {
        case D3DFORMAT_R8G8B8:
            words[0] = color & 0xFFFFFF;
            return true;
        case D3DFORMAT_A8R8G8B8:
        case D3DFORMAT_X8R8G8B8:
            words[0] = Pack8888(WithGamma(c, srgb));
            return true;
        case D3DFORMAT_R5G6B5:
            words[0] = (c.R >> 3) << 11 | (c.G >> 2) << 5 | c.B >> 3;
            return true;
        case D3DFORMAT_X1R5G5B5:
        case D3DFORMAT_A1R5G5B5:
            words[0] = (c.A >> 7) << 15 | (c.R >> 3) << 10 | (c.G >> 3) << 5 | c.B >> 3;
            return true;
        case D3DFORMAT_A4R4G4B4:
        case D3DFORMAT_X4R4G4B4:
            words[0] = (c.A >> 4) << 12 | (c.R >> 4) << 8 | (c.G >> 4) << 4 | c.B >> 4;
            return true;
        case 29: // A8R3G3B2
            words[0] = c.A << 8 | (c.R >> 5) << 5 | (c.G >> 5) << 2 | c.B >> 6;
            return true;
        case D3DFORMAT_A2B10G10R10:
            words[0] = Pack2_10_10_10(c.A >> 6, Ten(c.R, srgb), Ten(c.G, srgb), Ten(c.B, srgb));
            return true;
        case D3DFORMAT_A2R10G10B10:
            words[0] = Pack2_10_10_10(c.A >> 6, Ten(c.B, srgb), Ten(c.G, srgb), Ten(c.R, srgb));
            return true;
        case D3DFORMAT_A8B8G8R8:
        case D3DFORMAT_X8B8G8R8:
            words[0] = Pack8888Swapped(WithGamma(c, srgb));
            return true;
        case D3DFORMAT_G16R16:
            words[0] = c.R * 257 | (c.G * 257) << 16;
            return true;
        case D3DFORMAT_A16B16G16R16: {
            const uint32_t r = srgb ? Gamma16(c.R) : Unorm16(c.R);
            const uint32_t g = srgb ? Gamma16(c.G) : Unorm16(c.G);
            const uint32_t b = srgb ? Gamma16(c.B) : Unorm16(c.B);
            words[0] = r | g << 16;
            words[1] = b | Unorm16(c.A) << 16;
            return true;
        }
        case D3DFORMAT_R16F:
            words[0] = Half(c.R);
            return true;
        case D3DFORMAT_G16R16F:
            words[0] = Half(c.R) | Half(c.G) << 16;
            return true;
        case D3DFORMAT_A16B16G16R16F: {
            const Channels k = WithGamma(c, srgb);
            words[0] = Half(k.R) | Half(k.G) << 16;
            words[1] = Half(k.B) | Half(k.A) << 16;
            return true;
        }
        case D3DFORMAT_R32F:
            words[0] = FloatWord(c.R);
            return true;
        case D3DFORMAT_G32R32F:
            words[0] = FloatWord(c.R);
            words[1] = FloatWord(c.G);
            return true;
        case D3DFORMAT_A32B32G32R32F:
            words[0] = FloatWord(c.R);
            words[1] = FloatWord(c.G);
            words[2] = FloatWord(c.B);
            words[3] = FloatWord(c.A);
            return true;
        case D3DFORMAT_YUY2:
        case D3DFORMAT_UYVY: {
            uint32_t y, u, v;
            ToYuv(c, &y, &u, &v);
            words[0] = y | u << 8 | y << 16 | v << 24;
            return true;
        }
        case D3DFORMAT_AYUV: {
            uint32_t y, u, v;
            ToYuv(c, &y, &u, &v);
            words[0] = c.A << 24 | y << 16 | u << 8 | v;
            return true;
        }
        default:
            return false;
    }
}

// The formats known by their RGB layout.
void ConvertLayout(const SURFACE_PIXEL_FORMAT& pf, uint32_t color, uint32_t* words, uint32_t srgb) {
    const Channels c = Split(color);
    const uint32_t* m = pf.Masks;
    switch (pf.BitCount) {
        case 8:
            words[0] = (pf.Flags & PF_ALPHA) ? color >> 24 : color;
            return;
        case 16:
            if (m[kGreen] == 0x7E0)
                ConvertFourCC(D3DFORMAT_R5G6B5, color, words, srgb);
            else if (m[kGreen] == 0x3E0 || m[kAlpha] == 0x8000)
                ConvertFourCC(D3DFORMAT_A1R5G5B5, color, words, srgb);
            else if (m[kGreen] == 0xF0 || m[kAlpha] == 0xF000)
                ConvertFourCC(D3DFORMAT_A4R4G4B4, color, words, srgb);
            else if (m[kAlpha] == 0xFF00)
                ConvertFourCC(29, color, words, srgb);
            else
                words[0] = color;
            return;
        case 24:
            words[0] = color & 0xFFFFFF;
            return;
        case 32:
            if (m[kAlpha] == 0xC0000000 && m[kBlue] == 0x3FF00000)
                ConvertFourCC(D3DFORMAT_A2B10G10R10, color, words, srgb);
            else if (m[kAlpha] == 0xC0000000 && m[kBlue] == 0x3FF)
                ConvertFourCC(D3DFORMAT_A2R10G10B10, color, words, srgb);
            else if (m[kBlue] == 0xFF)
                words[0] = Pack8888(WithGamma(c, srgb));
            else if (m[kBlue] == 0xFF0000)
                words[0] = Pack8888Swapped(c);
            else if (m[kGreen] == 0xFFFF0000 && m[kAlpha] == 0)
                words[0] = c.R << 8 | (c.G << 8) << 16;
            else
                words[0] = color;
            return;
        default:
            words[0] = color;
            return;
    }
}

} // namespace

float PowFloat(float x, float y) {
    const long double power = static_cast<long double>(y) * std::log2(static_cast<long double>(x));
    return static_cast<float>(std::exp2(power));
}

uint32_t RectsOverlap(const RECT* a, const RECT* b) {
    const int64_t widths = int64_t{a->right} - a->left + (int64_t{b->right} - b->left);
    const int64_t heights = int64_t{a->bottom} - a->top + (int64_t{b->bottom} - b->top);
    const int64_t spanX = int64_t{std::max(a->right, b->right)} - std::min(a->left, b->left);
    const int64_t spanY = int64_t{std::max(a->bottom, b->bottom)} - std::min(a->top, b->top);
    return widths >= spanX && heights >= spanY ? 1 : 0;
}

void ConvertFillColor(HAL_SURFACE* surface, uint32_t color, uint32_t* words, uint32_t srgb) {
    const auto* pf =
        surface ? static_cast<const SURFACE_PIXEL_FORMAT*>(GetSurfaceAttributePtr(surface, SURFACE_ATTR_PIXEL_FORMAT))
                : nullptr;
    if (!pf) {
        words[0] = color;
        return;
    }
    if ((pf->Flags & PF_FOURCC) && ConvertFourCC(pf->FourCC, color, words, srgb))
        return;
    ConvertLayout(*pf, color, words, srgb);
}
