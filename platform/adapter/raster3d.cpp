// The 3D engine's back end (see raster3d.h).
#include "platform/adapter/raster3d.h"
#include "platform/adapter/raster3d_internal.h"

#include "platform/adapter/command_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace plat::adapter::raster {

namespace {

// One pixel in the units of the snapped positions. Edge functions are computed in these integers,
// so a centre exactly on an edge gives exactly zero.
constexpr int64_t kSubpixel = int64_t(1) << kSubpixelBits;

// Reads up to four bytes from an address of any alignment. The bytes land in the low end of a
// zeroed word, so a two-byte load leaves the upper half 0 on a little-endian host.
uint32_t Load(const uint8_t* p, uint32_t bytes) {
    uint32_t v = 0;
    std::memcpy(&v, p, bytes);
    return v;
}

// Maps the full code to exactly 1: a 5-bit 31 gives 31 / 31. `bits` has to stay below 32 because
// of the shift.
float Unit(uint32_t v, uint32_t bits) {
    return static_cast<float>(v) / static_cast<float>((1u << bits) - 1);
}

// The 16-bit colour of a block-compressed block's colour pair as RGBA.
void Rgb565(uint32_t c, float rgba[4]) {
    rgba[0] = Unit(c >> 11 & 0x1F, 5);
    rgba[1] = Unit(c >> 5 & 0x3F, 6);
    rgba[2] = Unit(c & 0x1F, 5);
    rgba[3] = 1.0f;
}

// The colour of texel (tx, ty) of a 4 x 4 colour block (the format of DXT1 and the colour half of DXT3 and DXT5).
void BlockColour(const uint8_t* block, uint32_t tx, uint32_t ty, bool oneBitAlpha, float rgba[4]) {
    const uint32_t c0 = Load(block, 2), c1 = Load(block + 2, 2);
    // Two bits per texel, row by row from the lowest bits: texel (1, 2) is number 9 and takes bits
    // 18-19.
    const uint32_t code = Load(block + 4, 4) >> (2 * (4 * ty + tx)) & 3;
    float a[4], b[4];
    Rgb565(c0, a);
    Rgb565(c1, b);
    // In DXT1 the order of the two colours selects the palette. With c0 > c1, codes 2 and 3 are
    // the blends at one and two thirds; otherwise code 2 is the midpoint and code 3 transparent
    // black. The DXT3 and DXT5 callers pass false for oneBitAlpha and so get the four-colour
    // palette whatever the order.
    const bool four = !oneBitAlpha || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        switch (code) {
            case 0:
                rgba[k] = a[k];
                break;
            case 1:
                rgba[k] = b[k];
                break;
            case 2:
                rgba[k] = four ? (2 * a[k] + b[k]) / 3 : (a[k] + b[k]) / 2;
                break;
            default:
                rgba[k] = four ? (a[k] + 2 * b[k]) / 3 : 0.0f;
                break;
        }
    }
    rgba[3] = (!four && code == 3) ? 0.0f : 1.0f;
}

// The interpolated alpha of a DXT5 alpha block.
float BlockAlpha5(const uint8_t* block, uint32_t tx, uint32_t ty) {
    const uint32_t a0 = block[0], a1 = block[1];
    uint64_t bits = 0;
    // The sixteen 3-bit codes fill the six bytes after the two end values; texel (3, 3) takes the
    // top three, at shift 45.
    std::memcpy(&bits, block + 2, 6);
    const uint32_t code = static_cast<uint32_t>(bits >> (3 * (4 * ty + tx)) & 7);
    // Codes 0 and 1 are the end values themselves. With a0 > a1 the other six codes are steps of
    // sevenths: for 255 and 0, code 2 gives 6 x 255 / 7, about 218.6. Otherwise codes 2 to 5 are
    // steps of fifths, and 6 and 7 stand for exactly 0 and 255.
    float v;
    if (code == 0)
        v = static_cast<float>(a0);
    else if (code == 1)
        v = static_cast<float>(a1);
    else if (a0 > a1)
        v = (static_cast<float>(8 - code) * a0 + static_cast<float>(code - 1) * a1) / 7.0f;
    else if (code < 6)
        v = (static_cast<float>(6 - code) * a0 + static_cast<float>(code - 1) * a1) / 5.0f;
    else
        v = code == 6 ? 0.0f : 255.0f;
    return v / 255.0f;
}

} // namespace

// `stored` is expected in 0 to 255. The saturating operations stop at the ends while Incr and Decr
// wrap: from 255, IncrSat stays at 255 and Incr gives 0; from 0, Decr gives 255. An operation
// without a case of its own keeps the stored value.
uint32_t StencilResult(StencilOp op, uint32_t stored, uint32_t reference) {
    switch (op) {
        case StencilOp::Zero:
            return 0;
        case StencilOp::Replace:
            return reference & 0xFF;
        case StencilOp::IncrSat:
            return std::min(stored + 1, 0xFFu);
        case StencilOp::DecrSat:
            return stored == 0 ? 0 : stored - 1;
        case StencilOp::Invert:
            return ~stored & 0xFF;
        case StencilOp::Incr:
            return (stored + 1) & 0xFF;
        case StencilOp::Decr:
            return (stored - 1) & 0xFF;
        default:
            return stored;
    }
}

// Zero is a signal as well as a size: ReadTexel takes it as "stored in 4 x 4 blocks", and
// ShadeCoveredPixel refuses a target that has it. A new uncompressed format therefore needs an
// entry here before it can be read or drawn to.
uint32_t BytesPerPixel(Format f) {
    switch (f) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            return 4;
        case Format::X8L8V8U8:
        case Format::Q8W8V8U8:
            return 4;
        case Format::R5G6B5:
        case Format::A1R5G5B5:
        case Format::X1R5G5B5:
        case Format::A4R4G4B4:
        case Format::Yuy2:
        case Format::V8U8:
        case Format::L6V5U5:
            return 2;
        case Format::L8:
        case Format::A8:
            return 1;
        default:
            return 0;
    }
}

float SignedTexel(uint32_t v, uint32_t bits) {
    const int32_t shift = 32 - static_cast<int32_t>(bits);
    // Shifting the field to the top of the word and back extends its sign, and drops bits above
    // the field.
    const int32_t c = static_cast<int32_t>(v << shift) >> shift;
    // The lowest code lies just past -1 (for 8 bits, -128 / 127), so it is raised to -1 and the
    // two lowest codes give the same value.
    const float value = std::max(static_cast<float>(c) / static_cast<float>((1u << (bits - 1)) - 1), -1.0f);
    // The returned value is biased into 0 to 1, so a stored 0 reads as 0.5. The assertion ties
    // this to the shared constant: whoever changes one has to change the other.
    static_assert(kSignedTexelsBiased);
    return (value + 1.0f) / 2.0f;
}

// No conversion to RGB takes place: luma, Cb and Cr are handed on in the red, green and blue
// places.
void Yuy2Texel(uint32_t luma, uint32_t cb, uint32_t cr, float rgba[4]) {
    rgba[0] = Unit(luma, 8);
    rgba[1] = Unit(cb, 8);
    rgba[2] = Unit(cr, 8);
    rgba[3] = 1.0f;
}

namespace {

// Texel x of a 4:2:2 row from the two 16-bit halves of its pair: the even texel's (Y0, Cb), the odd one's (Y1, Cr).
void PairTexel(const uint8_t* even, const uint8_t* odd, uint32_t x, float rgba[4]) {
    Yuy2Texel((x & 1) ? odd[0] : even[0], even[1], odd[1], rgba);
}

} // namespace

// Reads one texel of a linear image. A texel that does not lie wholly inside `bytes` gives zero in
// all four channels and false; the offsets are computed in 64 bits so that a large y times the
// pitch does not wrap.
bool ReadTexel(const uint8_t* base, uint64_t bytes, uint32_t pitch, Format format, uint32_t x, uint32_t y,
               float rgba[4]) {
    const uint32_t unit = BytesPerPixel(format);
    if (format == Format::Yuy2) {
        // Two neighbouring texels share one chroma pair, so the read starts at the even one. Texel
        // 5 starts at byte 8 of its row, takes Cb and Cr from bytes 9 and 11, and its own luma
        // from byte 10.
        const uint64_t pair = uint64_t(y) * pitch + uint64_t(x & ~1u) * unit;
        if (pair + 2 * unit > bytes) {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
            return false;
        }
        PairTexel(base + pair, base + pair + unit, x, rgba);
        return true;
    }
    if (unit == 0) {
        // For block formats the pitch counts bytes per row of blocks. DXT1 texel (5, 6) lies in
        // the second block of the second row, at pitch + 8. A format without a pixel size that is
        // neither Dxt1 nor Dxt3 is decoded as DXT5.
        const uint32_t blockBytes = format == Format::Dxt1 ? 8 : 16;
        const uint64_t at = uint64_t(y / 4) * pitch + uint64_t(x / 4) * blockBytes;
        if (at + blockBytes > bytes) {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
            return false;
        }
        const uint8_t* block = base + at;
        const uint32_t tx = x % 4, ty = y % 4;
        if (format == Format::Dxt1) {
            BlockColour(block, tx, ty, true, rgba);
        } else if (format == Format::Dxt3) {
            // DXT3 and DXT5 blocks hold 8 bytes of alpha first and the colour half after them;
            // BlockColour sets alpha to 1, so the real alpha has to be stored after that call.
            BlockColour(block + 8, tx, ty, false, rgba);
            // One 16-bit word per row of the block, four bits per texel from the low end.
            rgba[3] = Unit(Load(block + 2 * ty, 2) >> (4 * tx) & 0xF, 4);
        } else {
            BlockColour(block + 8, tx, ty, false, rgba);
            rgba[3] = BlockAlpha5(block, tx, ty);
        }
        return true;
    }
    const uint64_t at = uint64_t(y) * pitch + uint64_t(x) * unit;
    if (at + unit > bytes) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
        return false;
    }
    const uint32_t v = Load(base + at, unit);
    switch (format) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            rgba[0] = Unit(v >> 16 & 0xFF, 8);
            rgba[1] = Unit(v >> 8 & 0xFF, 8);
            rgba[2] = Unit(v & 0xFF, 8);
            rgba[3] = format == Format::A8R8G8B8 ? Unit(v >> 24, 8) : 1.0f;
            break;
        case Format::R5G6B5:
            Rgb565(v, rgba);
            break;
        case Format::A1R5G5B5:
        case Format::X1R5G5B5:
            rgba[0] = Unit(v >> 10 & 0x1F, 5);
            rgba[1] = Unit(v >> 5 & 0x1F, 5);
            rgba[2] = Unit(v & 0x1F, 5);
            rgba[3] = format == Format::A1R5G5B5 ? static_cast<float>(v >> 15 & 1) : 1.0f;
            break;
        case Format::A4R4G4B4:
            rgba[0] = Unit(v >> 8 & 0xF, 4);
            rgba[1] = Unit(v >> 4 & 0xF, 4);
            rgba[2] = Unit(v & 0xF, 4);
            rgba[3] = Unit(v >> 12 & 0xF, 4);
            break;
        case Format::L8:
            rgba[0] = rgba[1] = rgba[2] = Unit(v, 8);
            rgba[3] = 1.0f;
            break;
        case Format::A8:
            rgba[0] = rgba[1] = rgba[2] = 0.0f;
            rgba[3] = Unit(v, 8);
            break;
        case Format::V8U8:
            // The low byte goes to red and the next to green, and the channels the format lacks
            // read as 1.
            rgba[0] = SignedTexel(v & 0xFF, 8);
            rgba[1] = SignedTexel(v >> 8 & 0xFF, 8);
            rgba[2] = rgba[3] = 1.0f;
            break;
        case Format::L6V5U5:
            rgba[0] = SignedTexel(v & 0x1F, 5);
            rgba[1] = SignedTexel(v >> 5 & 0x1F, 5);
            rgba[2] = Unit(v >> 10 & 0x3F, 6);
            rgba[3] = 1.0f;
            break;
        case Format::X8L8V8U8:
            rgba[0] = SignedTexel(v & 0xFF, 8);
            rgba[1] = SignedTexel(v >> 8 & 0xFF, 8);
            rgba[2] = Unit(v >> 16 & 0xFF, 8);
            rgba[3] = 1.0f;
            break;
        case Format::Q8W8V8U8:
            for (uint32_t k = 0; k < 4; ++k)
                rgba[k] = SignedTexel(v >> (8 * k) & 0xFF, 8);
            break;
        default:
            return false;
    }
    return true;
}

uint32_t ToChannel(float value, uint32_t bits) {
    const float c = std::clamp(value, 0.0f, 1.0f);
    // Rounds to the nearest code, halves upwards: 0.5 gives 128 in 8 bits, and 1 in a single bit.
    return static_cast<uint32_t>(std::lround(c * static_cast<float>((1u << bits) - 1)));
}

uint32_t DepthUnits(float z, uint32_t bits) {
    // Computed in double because a 24-bit scale uses up a float's precision, and the product would
    // be rounded once before llround. At 24 bits a depth of 0.5 becomes 8388608.
    const double c = std::clamp(static_cast<double>(z), 0.0, 1.0);
    return static_cast<uint32_t>(std::llround(c * static_cast<double>((uint64_t(1) << bits) - 1)));
}

// The order of the operands matters: `value` stands on the left. The depth test passes the
// incoming depth as the value, and the stencil test the masked reference, with the stored stencil
// on the right.
bool Passes(Compare f, uint32_t value, uint32_t reference) {
    switch (f) {
        case Compare::Never:
            return false;
        case Compare::Less:
            return value < reference;
        case Compare::Equal:
            return value == reference;
        case Compare::LessEqual:
            return value <= reference;
        case Compare::Greater:
            return value > reference;
        case Compare::NotEqual:
            return value != reference;
        case Compare::GreaterEqual:
            return value >= reference;
        case Compare::Always:
            return true;
    }
    return false;
}

// The tiled layout is addressed by byte column, so x is scaled by the pixel size first. Nothing is
// checked against the image's size here; callers compare the offset with `bytes`.
uint64_t PixelOffset(const Image& image, uint32_t x, uint32_t y) {
    const uint32_t unit = BytesPerPixel(image.format);
    if (image.tiled)
        return TiledByteOffset(x * unit, y, image.pitch, unit);
    return uint64_t(y) * image.pitch + uint64_t(x) * unit;
}

bool ReadPixel(const Image& image, uint32_t x, uint32_t y, float rgba[4]) {
    if (image.tiled && image.format == Format::Yuy2) {
        // The pair's two halves each at its own place in the tiled layout.
        const uint64_t even = PixelOffset(image, x & ~1u, y), odd = PixelOffset(image, x | 1u, y);
        // Each half is checked on its own, since in the tiled layout the second need not follow
        // the first.
        if (even + 2 > image.bytes || odd + 2 > image.bytes) {
            rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
            return false;
        }
        PairTexel(image.base + even, image.base + odd, x, rgba);
        return true;
    }
    // Block-compressed formats have no pixel size to address tiles with, so they are read as
    // linear even when the image is marked tiled.
    if (!image.tiled || BytesPerPixel(image.format) == 0)
        return ReadTexel(image.base, image.bytes, image.pitch, image.format, x, y, rgba);
    const uint64_t at = PixelOffset(image, x, y);
    if (at >= image.bytes) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
        return false;
    }
    // The texel is read as texel (0, 0) of an image that starts at its own offset. Passing the
    // bytes left from there lets ReadTexel refuse one that straddles the end.
    return ReadTexel(image.base + at, image.bytes - at, 0, image.format, 0, 0, rgba);
}

namespace {

// The texel index a coordinate in texels names under an address mode; -1 for the border.
int32_t Address1(Address mode, int64_t i, uint32_t size) {
    // `size` must not be zero, because the wrapping modes divide by it; Sample and SampleVolume
    // turn away empty images before they come here.
    const int64_t n = size;
    switch (mode) {
        case Address::Wrap:
            // The remainder of a negative number is negative in C++, hence the second step: with
            // size 4, index -1 gives 3.
            return static_cast<int32_t>(((i % n) + n) % n);
        case Address::Mirror: {
            // The pattern repeats after twice the size, the second half running backwards. With
            // size 4, index 4 gives 3 again, and index -1 becomes 7 and then 0.
            const int64_t period = ((i % (2 * n)) + 2 * n) % (2 * n);
            return static_cast<int32_t>(period < n ? period : 2 * n - 1 - period);
        }
        case Address::Clamp:
            return static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1));
        case Address::Border:
            return (i < 0 || i >= n) ? -1 : static_cast<int32_t>(i);
    }
    return 0;
}

void BorderColour(const Sampler& s, float rgba[4]) {
    rgba[0] = Unit(s.border >> 16 & 0xFF, 8);
    rgba[1] = Unit(s.border >> 8 & 0xFF, 8);
    rgba[2] = Unit(s.border & 0xFF, 8);
    rgba[3] = Unit(s.border >> 24, 8);
}

// One axis outside under the border mode is enough to give the border colour. That counts as a
// successful read, unlike a texel outside the image's memory.
bool Texel(const Image& image, const Sampler& s, int64_t x, int64_t y, float rgba[4]) {
    const int32_t tx = Address1(s.u, x, image.width), ty = Address1(s.v, y, image.height);
    if (tx < 0 || ty < 0) {
        BorderColour(s, rgba);
        return true;
    }
    return ReadPixel(image, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), rgba);
}

// A texel coordinate as an integer, finite inputs kept within a range the address modes reduce exactly.
int64_t Floor(double v) {
    // Written so that NaN fails the comparison too. Both NaN and huge values become texel 0, since
    // converting them to an integer would be undefined.
    if (!(v > -1e12 && v < 1e12))
        return 0;
    return static_cast<int64_t>(std::floor(v));
}

} // namespace

bool Sample(const Image& image, const Sampler& s, float u, float v, float rgba[4]) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (image.width == 0 || image.height == 0 || image.base == nullptr)
        return false;
    // Coordinates are normalised, so u = 1 on a 4-texel row is texel 4, one past the end; the
    // address mode decides what that means.
    const double x = static_cast<double>(u) * image.width, y = static_cast<double>(v) * image.height;
    if (s.filter == Filter::Point)
        return Texel(image, s, Floor(x), Floor(y), rgba);
    // Linear: the four texels whose centres surround the point.
    const double fx = x - 0.5, fy = y - 0.5;
    // Texel centres lie at half-integers, hence the 0.5 taken off above. On a 4-texel row u = 0.5
    // gives x = 2 and fx = 1.5: texels 1 and 2, half each.
    const int64_t x0 = Floor(fx), y0 = Floor(fy);
    const float ax = static_cast<float>(fx - std::floor(fx)), ay = static_cast<float>(fy - std::floor(fy));
    float t[4][4];
    bool ok = true;
    // All four texels are read even after one has failed, because the blend below uses them all; a
    // failed one adds zeros and makes the result false.
    ok &= Texel(image, s, x0, y0, t[0]);
    ok &= Texel(image, s, x0 + 1, y0, t[1]);
    ok &= Texel(image, s, x0, y0 + 1, t[2]);
    ok &= Texel(image, s, x0 + 1, y0 + 1, t[3]);
    for (int k = 0; k < 4; ++k)
        rgba[k] = (t[0][k] * (1 - ax) + t[1][k] * ax) * (1 - ay) + (t[2][k] * (1 - ax) + t[3][k] * ax) * ay;
    return ok;
}

bool SampleVolume(const Image& image, const Sampler& s, float u, float v, float w, float rgba[4]) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (image.depth == 0 || image.base == nullptr)
        return false;
    // Slice z of the image, under the W address mode; the border colour for a slice outside the border mode's.
    const auto slice = [&](int64_t z, float out[4]) {
        // -1 is returned under the border mode alone, so the index is a valid slice number once it
        // is known not to be negative.
        const int32_t index = Address1(s.w, z, image.depth);
        if (index < 0) {
            BorderColour(s, out);
            return true;
        }
        const uint64_t at = uint64_t(index) * image.slicePitch;
        if (at >= image.bytes) {
            out[0] = out[1] = out[2] = out[3] = 0.0f;
            return false;
        }
        // A shallow copy of the description whose start is moved to the slice and whose size
        // shrinks by the same amount, so the bounds checks further down still end where the volume
        // ends.
        Image one = image;
        one.base += at;
        one.bytes -= at;
        return Sample(one, s, u, v, out);
    };
    const double z = static_cast<double>(w) * image.depth;
    if (s.filter == Filter::Point)
        return slice(Floor(z), rgba);
    const double fz = z - 0.5;
    const int64_t z0 = Floor(fz);
    const float az = static_cast<float>(fz - std::floor(fz));
    float lower[4], upper[4];
    // The single & is deliberate: && would skip the second slice after a failure and leave `upper`
    // unset for the blend below.
    const bool ok = slice(z0, lower) & slice(z0 + 1, upper);
    for (int k = 0; k < 4; ++k)
        rgba[k] = lower[k] * (1 - az) + upper[k] * az;
    return ok;
}

// The axis of largest magnitude picks the face, in the order +X, -X, +Y, -Y, +Z, -Z; ties go to X,
// then to Y. The other two components over that magnitude give the place on the face. Direction
// (2, 1, -1) takes face 0 with sc = 1 and tc = -1, so s = 0.75 and t = 0.25.
uint32_t CubeFace(float x, float y, float z, float* s, float* t) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    uint32_t face;
    float sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1;
        sc = x >= 0 ? -z : z, tc = -y, ma = ax;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        sc = x, tc = y >= 0 ? z : -z, ma = ay;
    } else {
        face = z >= 0 ? 4 : 5;
        sc = z >= 0 ? x : -x, tc = -y, ma = az;
    }
    // A zero (or not finite) direction names no face: the first face's centre.
    if (!(ma > 0.0f) || !std::isfinite(ma)) {
        *s = *t = 0.5f;
        return face;
    }
    *s = (sc / ma + 1.0f) * 0.5f;
    *t = (tc / ma + 1.0f) * 0.5f;
    return face;
}

float LevelOfDetail(const Texture& t, const Sampler& s, const Gradient* g) {
    // Without derivatives the level depends on the bias alone, which with a zero bias is the top
    // level.
    if (g == nullptr || t.levels == 0)
        return s.lodBias;
    const double w = t.level[0].width, h = t.level[0].height;
    // The distance in top-level texels covered by one pixel step along x and along y; the longer
    // one counts. A dudx of 1/64 on a 256-texel row is 4 texels, so the level is 2 before the
    // bias.
    const double x = std::hypot(g->dudx * w, g->dvdx * h), y = std::hypot(g->dudy * w, g->dvdy * h);
    const double rho = std::max(x, y);
    if (!(rho > 0.0) || !std::isfinite(rho))
        return rho > 0.0 ? static_cast<float>(kMaxLevels) : -static_cast<float>(kMaxLevels); // inf or 0 / NaN
    return static_cast<float>(std::log2(rho)) + s.lodBias;
}

bool SampleLevels(const Texture& t, const Sampler& s, float u, float v, const Gradient* g, float rgba[4]) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (t.levels == 0 || t.levels > kMaxLevels)
        return false;
    const float lod = LevelOfDetail(t, s, g);
    Sampler one = s;
    // A level of zero or less means the texture is magnified, which uses `filter`; `minFilter`
    // applies above that. The same choice holds for both levels of a blend.
    one.filter = lod <= 0.0f ? s.filter : s.minFilter;
    // Limited to the last level present, so that finest does not exceed coarsest: std::clamp below
    // requires that order.
    const float finest = static_cast<float>(std::min(s.finestLevel, t.levels - 1));
    const float coarsest = static_cast<float>(t.levels - 1);
    if (s.mip == MipFilter::None)
        return Sample(t.level[static_cast<uint32_t>(finest)], one, u, v, rgba);
    // The clamp also makes the value non-negative before it is converted to an unsigned level
    // number.
    const float d = std::clamp(lod, finest, coarsest);
    if (s.mip == MipFilter::Point)
        return Sample(t.level[static_cast<uint32_t>(std::floor(d + 0.5f))], one, u, v, rgba);
    const auto l0 = static_cast<uint32_t>(std::floor(d));
    // A level of 2.25 takes three quarters of level 2 and one quarter of level 3. On a whole
    // number the second level is not read.
    const float f = d - static_cast<float>(l0);
    bool ok = Sample(t.level[l0], one, u, v, rgba);
    if (f > 0.0f && l0 + 1 < t.levels) {
        float second[4];
        // Sample stands first so that it runs, and fills `second`, even when the first level
        // failed.
        ok = Sample(t.level[l0 + 1], one, u, v, second) && ok;
        for (int k = 0; k < 4; ++k)
            rgba[k] = rgba[k] * (1.0f - f) + second[k] * f;
    }
    return ok;
}

namespace {

// A screen position in sub-pixel units, after Snap has shifted it so that pixel centres fall on
// whole pixels.
struct Fixed {
    int64_t x, y;
};

// A position snapped to the sub-pixel grid; non-finite or huge positions are refused.
bool Snap(const Vertex& v, Fixed* out) {
    const double limit = double(int64_t(1) << 30);
    // Stated as "not below the limit" so that NaN is refused along with infinities and large
    // values; a plain "above the limit" would let NaN reach llround.
    if (!(std::fabs(v.x) < limit && std::fabs(v.y) < limit))
        return false;
    // Taking off the centre offset puts the centre of pixel n exactly at n x kSubpixel, which is
    // what lets DrawTriangle get a centre by shifting the pixel number.
    out->x = std::llround((static_cast<double>(v.x) - kPixelCentreOffset) * kSubpixel);
    out->y = std::llround((static_cast<double>(v.y) - kPixelCentreOffset) * kSubpixel);
    return true;
}

// The top-left rule for an edge from a to b of a triangle with positive area (clockwise on screen, y down): the
// edge is a top edge when it is horizontal and runs rightwards (the third vertex below it), a left edge when it
// runs upwards. Centres exactly on such an edge are covered.
bool CoversOnEdge(const Fixed& a, const Fixed& b) {
    // Two triangles with the same winding run along their shared edge in opposite directions, so
    // exactly one of them claims the centres on it. Without this, such pixels would be drawn twice
    // or left as gaps.
    const int64_t dy = b.y - a.y, dx = b.x - a.x;
    return (dy == 0 && dx > 0) || dy < 0;
}

// The factor for one channel. The colour factors read the channel they are asked for, so for
// channel 3 SrcColor gives the same as SrcAlpha.
float BlendFactor(Blend f, const float src[4], const float dst[4], const float constant[4], int channel) {
    const bool alpha = channel == 3;
    switch (f) {
        case Blend::Zero:
            return 0.0f;
        case Blend::One:
            return 1.0f;
        case Blend::SrcColor:
            return src[channel];
        case Blend::InvSrcColor:
            return 1.0f - src[channel];
        case Blend::SrcAlpha:
            return src[3];
        case Blend::InvSrcAlpha:
            return 1.0f - src[3];
        case Blend::DestAlpha:
            return dst[3];
        case Blend::InvDestAlpha:
            return 1.0f - dst[3];
        case Blend::DestColor:
            return dst[channel];
        case Blend::InvDestColor:
            return 1.0f - dst[channel];
        case Blend::SrcAlphaSat:
            // The saturating factor is the smaller of the source alpha and the room left in the
            // destination alpha: 0.75 against a destination alpha of 0.5 gives 0.5. The alpha
            // channel itself takes 1.
            return alpha ? 1.0f : std::min(src[3], 1.0f - dst[3]);
        case Blend::BlendFactor:
            return constant[channel];
        case Blend::InvBlendFactor:
            return 1.0f - constant[channel];
    }
    return 0.0f;
}

void Unpack(uint32_t argb, float out[4]) {
    out[0] = Unit(argb >> 16 & 0xFF, 8);
    out[1] = Unit(argb >> 8 & 0xFF, 8);
    out[2] = Unit(argb & 0xFF, 8);
    out[3] = Unit(argb >> 24, 8);
}

// Packs a colour into the target's format (formats without alpha keep their unused bits at 1 for X8 forms).
bool Pack(Format f, const float c[4], uint32_t* out) {
    switch (f) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            *out = ToChannel(c[3], 8) << 24 | ToChannel(c[0], 8) << 16 | ToChannel(c[1], 8) << 8 | ToChannel(c[2], 8);
            return true;
        case Format::R5G6B5:
            *out = ToChannel(c[0], 5) << 11 | ToChannel(c[1], 6) << 5 | ToChannel(c[2], 5);
            return true;
        case Format::A1R5G5B5:
        case Format::X1R5G5B5:
            *out = ToChannel(c[3], 1) << 15 | ToChannel(c[0], 5) << 10 | ToChannel(c[1], 5) << 5 | ToChannel(c[2], 5);
            return true;
        case Format::A4R4G4B4:
            *out = ToChannel(c[3], 4) << 12 | ToChannel(c[0], 4) << 8 | ToChannel(c[1], 4) << 4 | ToChannel(c[2], 4);
            return true;
        default:
            return false;
    }
}

// The bits of a packed pixel that channel k (R, G, B, A) occupies.
uint32_t ChannelBits(Format f, int k) {
    static const uint32_t k8888[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    // This format has no alpha, so its mask is 0 and a write mask without alpha protects nothing
    // extra.
    static const uint32_t k565[4] = {0xF800u, 0x07E0u, 0x001Fu, 0};
    static const uint32_t k1555[4] = {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u};
    static const uint32_t k4444[4] = {0x0F00u, 0x00F0u, 0x000Fu, 0xF000u};
    switch (f) {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
            return k8888[k];
        case Format::R5G6B5:
            return k565[k];
        case Format::A1R5G5B5:
        case Format::X1R5G5B5:
            return k1555[k];
        case Format::A4R4G4B4:
            return k4444[k];
        default:
            return 0;
    }
}

// Takes one covered pixel through clip planes, shader, alpha test, stencil, depth, blending and
// the write mask. `backFace` selects the stencil state, `depthOffset` is the slope bias, and the
// derivative pointers are null when the state does not ask for them.
void ShadeCoveredPixel(const State& s, int32_t px, int32_t py, float depthZ, float depthOffset,
                       const float (*varying)[4], Stats* stats, bool backFace, const float (*ddx)[4] = nullptr,
                       const float (*ddy)[4] = nullptr, const Quad* quad = nullptr) {
    // Coverage is counted before any test can reject the pixel, and the right and bottom extents
    // are one past the last pixel. With no target, this counting is all that happens.
    ++stats->covered;
    stats->coveredRight = std::max(stats->coveredRight, px + 1);
    stats->coveredBottom = std::max(stats->coveredBottom, py + 1);
    if (s.target.base == nullptr)
        return; // coverage only
    for (uint32_t k = 0; k < std::min(s.clipPlanes, kMaxClipPlanes); ++k) {
        const ClipPlane& p = s.clipPlane[k];
        // The plane is evaluated at the pixel's own coordinates with the depth before the slope
        // offset. A distance of exactly 0 is kept for either sign of plane.
        const double d = double(p.x) * px + double(p.y) * py + double(depthZ) + double(p.w);
        if (p.negative ? d > 0 : d < 0)
            return; // on the side the plane clips away
    }
    // Added after the clip planes, which must see the unbiased depth, and before the shader and
    // the depth test, which use the biased one.
    depthZ += depthOffset;
    const uint32_t unit = BytesPerPixel(s.target.format);
    const uint64_t at = PixelOffset(s.target, static_cast<uint32_t>(px), static_cast<uint32_t>(py));
    if (unit == 0 || at + unit > s.target.bytes) {
        ++stats->outside;
        return;
    }
    // The shader first when it may write the depth (the test then takes its value), else the depth test first.
    float colour[4] = {0, 0, 0, 1};
    // The shader gets a pointer to the depth and may replace it. The variant further down passes
    // null there, so exactly one of the two calls runs for a pixel.
    if (s.shaderDepth && s.shader) {
        if (!s.shader(s.shaderContext, PixelIn{px, py, varying, ddx, ddy, &depthZ, quad}, colour))
            return; // discarded
        // Has to come before the clamp, which would let NaN through to the conversion into depth
        // units.
        if (std::isnan(depthZ))
            return; // a depth that compares with nothing: the pixel is not drawn
        depthZ = std::clamp(depthZ, 0.0f, 1.0f);
    }
    uint8_t* depthAt = nullptr;
    uint32_t depthBytes = s.depthBits == 16 ? 2 : 4;
    uint32_t stored = 0, incoming = 0;
    // Stencil lives in the top byte of a 32-bit depth word, so it needs a depth buffer with 24-bit
    // depth; with 16-bit depth the stencil state is ignored.
    const bool stencilOn = s.stencil && s.depth.base != nullptr && s.depthBits == 24;
    // An enabled stencil turns the depth path on even without depth test or write, since the
    // stencil code below needs depthAt.
    const bool depthOn = s.depth.base != nullptr && (s.depthTest || s.depthWrite || stencilOn);
    bool depthPasses = true;
    if (depthOn) {
        const uint64_t dat = uint64_t(py) * s.depth.pitch + uint64_t(px) * depthBytes;
        if (dat + depthBytes > s.depth.bytes) {
            ++stats->outside;
            return;
        }
        depthAt = s.depth.base + dat;
        // Strips the stencil byte, which would otherwise dominate the comparison of a 24-bit
        // depth.
        const uint32_t mask = s.depthBits == 16 ? 0xFFFFu : 0xFFFFFFu;
        stored = Load(depthAt, depthBytes) & mask;
        incoming = DepthUnits(depthZ, s.depthBits == 16 ? 16 : 24);
        depthPasses = !s.depthTest || Passes(s.depthFunc, incoming, stored);
        // Rejecting here spares the shader call. With stencil on the pixel must go on although it
        // is hidden, because its depthFail operation still has to be carried out.
        if (!depthPasses && !stencilOn)
            return;
    }
    // Direct3D 9's order: the shader and the alpha test, then the stencil test, then the depth test; a pixel
    // discarded before the stencil test changes no stencil.
    if (!s.shaderDepth && s.shader &&
        !s.shader(s.shaderContext, PixelIn{px, py, varying, ddx, ddy, nullptr, quad}, colour))
        return; // discarded
    if (s.alphaTest && !Passes(s.alphaFunc, ToChannel(colour[3], 8), s.alphaRef & 0xFF))
        return;
    if (stencilOn) {
        const StencilFace& face = backFace && s.twoSidedStencil ? s.stencilBack : s.stencilFront;
        const uint32_t word = Load(depthAt, 4);
        const uint32_t stencil = word >> 24;
        const uint32_t reference = s.stencilRef & 0xFF;
        // Both sides are masked, and the reference is the left operand: Less passes when the
        // reference is below the stored stencil.
        const bool stencilPasses = Passes(face.func, reference & face.mask, stencil & face.mask);
        // A stencil failure takes precedence over a depth failure, so depthFail applies only to a
        // pixel that passed the stencil test.
        const StencilOp op = !stencilPasses ? face.fail : !depthPasses ? face.depthFail : face.pass;
        const uint32_t result = StencilResult(op, stencil, reference);
        // Bits outside the write mask keep their stored value: stencil 0xF0, result 0x0F and a
        // mask of 0x03 give 0xF3.
        const uint32_t written = (stencil & ~face.writeMask) | (result & face.writeMask);
        const uint32_t updated = (word & 0x00FFFFFFu) | (written & 0xFF) << 24;
        std::memcpy(depthAt, &updated, 4);
        // Leaves only after the stencil is stored, because failing pixels update it too.
        if (!stencilPasses || !depthPasses)
            return;
    }
    if (depthOn && s.depthWrite) {
        // The word is read again instead of reusing the one above, since the stencil byte may just
        // have changed and must survive the depth write.
        const uint32_t keep = s.depthBits == 16 ? 0 : (Load(depthAt, 4) & 0xFF000000u);
        const uint32_t v = keep | incoming;
        std::memcpy(depthAt, &v, depthBytes);
    }
    uint8_t* pixel = s.target.base + at;
    const uint32_t old = Load(pixel, unit);
    float dst[4];
    ReadTexel(pixel, unit, 0, s.target.format, 0, 0, dst);
    float out[4];
    // Shader results are limited to 0 to 1 before blending, so a value beyond that range weighs no
    // more than a fully bright one.
    for (int k = 0; k < 4; ++k)
        out[k] = std::clamp(colour[k], 0.0f, 1.0f);
    if (s.blend) {
        float constant[4];
        Unpack(s.blendFactor, constant);
        for (int k = 0; k < 4; ++k) {
            const float sf = BlendFactor(s.srcBlend, out, dst, constant, k);
            const float df = BlendFactor(s.dstBlend, out, dst, constant, k);
            const float a = out[k] * sf, b = dst[k] * df;
            float r;
            switch (s.blendOp) {
                case BlendOp::Subtract:
                    r = a - b;
                    break;
                case BlendOp::RevSubtract:
                    r = b - a;
                    break;
                case BlendOp::Min:
                    // Min and Max compare the plain colours and ignore both blend factors, as
                    // Direct3D 9 defines them.
                    r = std::min(out[k], dst[k]);
                    break;
                case BlendOp::Max:
                    r = std::max(out[k], dst[k]);
                    break;
                default:
                    r = a + b;
                    break;
            }
            out[k] = std::clamp(r, 0.0f, 1.0f);
        }
    }
    uint32_t packed = 0;
    if (!Pack(s.target.format, out, &packed))
        return;
    uint32_t keep = 0;
    // Bits 0 to 3 of the write mask enable red, green, blue and alpha. The bits of a channel that
    // is off are collected in `keep` and taken from the old pixel.
    for (int k = 0; k < 4; ++k)
        if (!(s.writeMask >> k & 1u))
            keep |= ChannelBits(s.target.format, k);
    if (s.target.format == Format::X8R8G8B8)
        keep |= 0xFF000000u; // the unused byte is left as it was
    const uint32_t written = (old & keep) | (packed & ~keep);
    std::memcpy(pixel, &written, unit);
    ++stats->written;
}

} // namespace

// Shades a single pixel without a triangle around it: no derivatives, no quad, no slope bias, and
// the front face's stencil state. The scissor and the target's width are not checked, so cutting
// to them is left to the caller.
void ShadeFragment(const State& s, int32_t px, int32_t py, float depthZ, const float (*varying)[4], Stats* stats) {
    ShadeCoveredPixel(s, px, py, depthZ, 0.0f, varying, stats, false);
}

// Rasterises one triangle with integer edge functions: snap, cull, bound, then shade the covered
// pixels either one by one or in 2 x 2 quads. A triangle whose position Snap refuses is counted as
// culled, like one of zero area.
void DrawTriangle(const State& s, const Vertex& a, const Vertex& b, const Vertex& c, Stats* stats) {
    ++stats->triangles;
    Fixed p[3];
    if (!Snap(a, &p[0]) || !Snap(b, &p[1]) || !Snap(c, &p[2])) {
        ++stats->culled;
        return;
    }
    const Vertex* v[3] = {&a, &b, &c};
    // Twice the signed area in sub-pixel units squared; positive for a clockwise triangle on screen.
    int64_t area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    // With y pointing down, (0, 0), (4, 0), (0, 4) is clockwise and has a positive area. A zero
    // area is dropped whatever the cull mode, which also keeps the division by the area below
    // defined.
    if (area == 0 || (s.cull == Cull::Clockwise && area > 0) || (s.cull == Cull::CounterClockwise && area < 0)) {
        ++stats->culled;
        return;
    }
    // Set up as a clockwise triangle: swap two vertices of a counter-clockwise one (the first stays first, for
    // flat varyings).
    // A counter-clockwise triangle takes the back face's stencil (two-sided stencil).
    const bool backFace = area < 0;
    int order[3] = {0, 1, 2};
    if (area < 0) {
        // Swapping two vertices flips the sign of the area, so the edge functions are positive
        // inside for both windings, as the coverage test and the top-left rule expect.
        std::swap(order[1], order[2]);
        area = -area;
    }
    const Fixed q[3] = {p[order[0]], p[order[1]], p[order[2]]};
    const Vertex* w[3] = {v[order[0]], v[order[1]], v[order[2]]};
    // The bounding box in whole pixels, cut to the target and the scissor.
    int64_t minX = std::min({q[0].x, q[1].x, q[2].x}), maxX = std::max({q[0].x, q[1].x, q[2].x});
    int64_t minY = std::min({q[0].y, q[1].y, q[2].y}), maxY = std::max({q[0].y, q[1].y, q[2].y});
    // Rounds the start up and the end down to whole pixels, since only centres count: an extent of
    // 2.25 to 5.75 covers columns 3 to 5. The shift rounds negative values down as well.
    int64_t x0 = (minX + kSubpixel - 1) >> kSubpixelBits, x1 = maxX >> kSubpixelBits;
    int64_t y0 = (minY + kSubpixel - 1) >> kSubpixelBits, y1 = maxY >> kSubpixelBits;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    // Widened to 64 bits before the subtraction, so a target of width 0 gives -1 and an empty box
    // instead of a huge limit.
    x1 = std::min<int64_t>(x1, int64_t(s.target.width) - 1);
    y1 = std::min<int64_t>(y1, int64_t(s.target.height) - 1);
    if (s.scissor) {
        x0 = std::max<int64_t>(x0, s.scissorLeft);
        y0 = std::max<int64_t>(y0, s.scissorTop);
        // The scissor's right and bottom are exclusive, so the last column drawn is one less.
        x1 = std::min<int64_t>(x1, int64_t(s.scissorRight) - 1);
        y1 = std::min<int64_t>(y1, int64_t(s.scissorBottom) - 1);
    }
    if (x0 > x1 || y0 > y1)
        return;
    const uint64_t box = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
    // The work limit counts the pixels of the bounding box, not the covered ones, and is checked
    // before any are visited. With a limit of 1000 and 900 used, a box of 150 is refused whole.
    // The flag then stays set and stops later triangles, small ones too. The min keeps the
    // unsigned subtraction from wrapping, and a limit of 0 means none.
    if (s.maxVisits != 0 && (stats->overBudget || box > s.maxVisits - std::min(stats->visited, s.maxVisits))) {
        stats->overBudget = true;
        return;
    }
    stats->visited += box;
    // Entry i belongs to the edge opposite vertex i, the same numbering as the edge functions and
    // weights below.
    const bool inclusive[3] = {CoversOnEdge(q[1], q[2]), CoversOnEdge(q[2], q[0]), CoversOnEdge(q[0], q[1])};
    const uint32_t nv = std::min(s.varyings, kMaxVaryings);
    const double inverseArea = 1.0 / static_cast<double>(area);
    // The barycentric weights' change per pixel along x and y (each weight is its edge function over the area):
    // constant over the triangle; the varyings' derivatives follow from them per pixel (perspective-correct).
    double dldx[3], dldy[3];
    for (int i = 0; i < 3; ++i) {
        const Fixed& from = q[(i + 1) % 3];
        const Fixed& to = q[(i + 2) % 3];
        // The derivative of the edge function used in `edges`, scaled by kSubpixel because one
        // pixel step moves that many units. Both have to change together.
        dldx[i] = -static_cast<double>(to.y - from.y) * kSubpixel * inverseArea;
        dldy[i] = static_cast<double>(to.x - from.x) * kSubpixel * inverseArea;
    }
    // The slope-scaled depth bias: the triangle's largest depth slope along x or y (depth is linear on the screen).
    double depthOffset = 0.0;
    // With slopes of 0.01 along x and -0.02 along y, a scale of 2 gives an offset of 0.04: the
    // steeper slope counts, whatever its sign.
    if (s.slopeScaleDepthBias != 0.0f) {
        const double dzdx = dldx[0] * w[0]->z + dldx[1] * w[1]->z + dldx[2] * w[2]->z;
        const double dzdy = dldy[0] * w[0]->z + dldy[1] * w[1]->z + dldy[2] * w[2]->z;
        depthOffset = double(s.slopeScaleDepthBias) * std::max(std::fabs(dzdx), std::fabs(dzdy));
    }
    // How 1/w changes per pixel, which the quotient rule in `interpolate` needs for the
    // derivatives.
    const double drhwdx = dldx[0] * w[0]->rhw + dldx[1] * w[1]->rhw + dldx[2] * w[2]->rhw;
    const double drhwdy = dldy[0] * w[0]->rhw + dldy[1] * w[1]->rhw + dldy[2] * w[2]->rhw;
    // Each vertex's varyings times its 1/w, the same for every pixel.
    double weighted[kMaxVaryings][4][3];
    for (uint32_t n = 0; n < nv; ++n)
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 3; ++i)
                weighted[n][k][i] = w[i]->varying[n][k] * w[i]->rhw;
    // The edge functions at pixel centre (x, y): e[i] is twice the area of the sub-triangle opposite vertex i; all
    // are positive inside. Whether the centre is covered.
    auto edges = [&](int64_t x, int64_t y, int64_t e[3]) {
        const int64_t sx = x << kSubpixelBits, sy = y << kSubpixelBits;
        bool inside = true;
        for (int i = 0; i < 3; ++i) {
            const Fixed& from = q[(i + 1) % 3];
            const Fixed& to = q[(i + 2) % 3];
            e[i] = (to.x - from.x) * (sy - from.y) - (to.y - from.y) * (sx - from.x);
            // A centre exactly on an edge is inside only if the top-left rule gives that edge to
            // this triangle.
            inside = inside && (e[i] > 0 || (e[i] == 0 && inclusive[i]));
        }
        return inside;
    };
    // The varyings (and their derivatives, when the state asks for them) at the centre of the edge functions e;
    // the depth there.
    auto interpolate = [&](const int64_t e[3], float(*varying)[4], float(*ddx)[4], float(*ddy)[4]) {
        // Edge functions over the whole area are the barycentric weights. Depth and 1/w are linear
        // on the screen and use them directly; the varyings have to be divided by the interpolated
        // 1/w.
        const double l[3] = {e[0] * inverseArea, e[1] * inverseArea, e[2] * inverseArea};
        const double z = l[0] * w[0]->z + l[1] * w[1]->z + l[2] * w[2]->z;
        const double rhw = l[0] * w[0]->rhw + l[1] * w[1]->rhw + l[2] * w[2]->rhw;
        for (uint32_t n = 0; n < nv; ++n) {
            for (int k = 0; k < 4; ++k) {
                if (s.flatVaryings >> n & 1u) {
                    // Taken from the first vertex as passed in, not blended. Its derivatives are
                    // not written at all.
                    varying[n][k] = a.varying[n][k];
                    continue;
                }
                const double a0 = weighted[n][k][0], a1 = weighted[n][k][1], a2 = weighted[n][k][2];
                const double over = l[0] * a0 + l[1] * a1 + l[2] * a2;
                // Halfway between a vertex with w = 1 and value 0 and one with w = 4 and value 1,
                // the sum is 0.125 and 1/w is 0.625, so the value is 0.2, not 0.5. A 1/w of zero
                // gives 0.
                varying[n][k] = rhw != 0.0 ? static_cast<float>(over / rhw) : 0.0f;
                if (s.gradients && rhw != 0.0) {
                    // d(over / rhw) = (d over x rhw - over x d rhw) / rhw^2
                    const double doverdx = dldx[0] * a0 + dldx[1] * a1 + dldx[2] * a2;
                    const double doverdy = dldy[0] * a0 + dldy[1] * a1 + dldy[2] * a2;
                    ddx[n][k] = static_cast<float>((doverdx * rhw - over * drhwdx) / (rhw * rhw));
                    ddy[n][k] = static_cast<float>((doverdy * rhw - over * drhwdy) / (rhw * rhw));
                }
            }
        }
        return static_cast<float>(z);
    };
    if (s.quads) {
        // Quad by quad: every pixel of a quad that holds a covered one is interpolated, the covered ones shaded.
        auto quad = std::make_unique<Quad>();
        // Quads start on even rows and columns of the target, wherever the triangle starts, so the
        // loop may begin one pixel before the box.
        for (int64_t qy = y0 & ~int64_t(1); qy <= y1; qy += 2) {
            for (int64_t qx = x0 & ~int64_t(1); qx <= x1; qx += 2) {
                int64_t e[4][3];
                uint32_t covered = 0;
                for (uint32_t i = 0; i < 4; ++i) {
                    const int64_t x = qx + (i & 1), y = qy + (i >> 1);
                    // The box has to be tested again because an aligned quad can reach past it:
                    // such a pixel may lie inside the triangle yet outside the scissor or the
                    // target.
                    if (edges(x, y, e[i]) && x >= x0 && x <= x1 && y >= y0 && y <= y1)
                        covered |= 1u << i;
                }
                if (covered == 0)
                    continue;
                quad->x = static_cast<int32_t>(qx);
                quad->y = static_cast<int32_t>(qy);
                // Incremented before use, so serials differ from quad to quad for as long as the
                // same Stats is used.
                quad->serial = ++stats->quads;
                quad->covered = covered;
                float z[4];
                // All four pixels are interpolated before the first is shaded, so a shader given
                // the quad finds its neighbours' varyings filled in. Those of an uncovered pixel
                // are extrapolated beyond the triangle's edge.
                for (uint32_t i = 0; i < 4; ++i)
                    z[i] = interpolate(e[i], quad->varying[i], quad->ddx[i], quad->ddy[i]);
                for (uint32_t i = 0; i < 4; ++i)
                    if (covered >> i & 1)
                        ShadeCoveredPixel(s, static_cast<int32_t>(qx + (i & 1)), static_cast<int32_t>(qy + (i >> 1)),
                                          z[i], static_cast<float>(depthOffset), quad->varying[i], stats, backFace,
                                          s.gradients ? quad->ddx[i] : nullptr, s.gradients ? quad->ddy[i] : nullptr,
                                          quad.get());
            }
        }
        return;
    }
    float varying[kMaxVaryings][4];
    // `interpolate` skips flat varyings, so the zeros set here serve as their derivatives for the
    // whole triangle.
    float ddx[kMaxVaryings][4] = {}, ddy[kMaxVaryings][4] = {};
    for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) {
            int64_t e[3];
            if (!edges(x, y, e))
                continue;
            const float z = interpolate(e, varying, ddx, ddy);
            ShadeCoveredPixel(s, static_cast<int32_t>(x), static_cast<int32_t>(y), z, static_cast<float>(depthOffset),
                              varying, stats, backFace, s.gradients ? ddx : nullptr, s.gradients ? ddy : nullptr);
        }
    }
}

// ---------------------------------------------------------------- clipping against the near and far planes
// Primitives are cut in homogeneous space, the screen position and depth times w, so that the part of a primitive
// behind the eye is cut away before it is projected.

namespace {

// A vertex with its homogeneous position (screen position and depth times w, and w) and its distances to the two
// planes (times w: positive inside).
struct ClipHomogeneous {
    // Points at the caller's vertex or at this object's own `made`. Copying the struct copies the
    // pointer, so a copy of a made vertex must be pointed at its own `made` again.
    const Vertex* v = nullptr;
    Vertex made; // a vertex the clip made (v points at it)
    double x = 0, y = 0, z = 0, w = 0;
    double toNear = 0, toFar = 0;
};

// Undoes the projection: w is 1 / rhw, and position and depth are multiplied by it. With near 0,
// far 1, z = 0.25 and rhw = 0.5, w is 2 and the distances are 0.5 and 1.5. A zero or non-finite
// rhw, or a non-finite position, cannot be lifted and gives false.
bool LiftForClip(const DepthClip& clip, const Vertex& v, ClipHomogeneous* h) {
    if (!(v.rhw != 0.0f) || !std::isfinite(v.rhw) || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        return false;
    h->v = &v;
    h->w = 1.0 / double(v.rhw);
    h->x = double(v.x) * h->w;
    h->y = double(v.y) * h->w;
    h->z = double(v.z) * h->w;
    h->toNear = (double(v.z) - double(clip.nearZ)) * h->w;
    h->toFar = (double(clip.farZ) - double(v.z)) * h->w;
    return true;
}

double PlaneDistance(const ClipHomogeneous& h, int plane) {
    return plane == 0 ? h.toNear : h.toFar;
}

// The point a fraction t from a to b, in homogeneous space; the varyings (plain values, linear in clip space)
// likewise, except the flat ones, which keep the provoking vertex's.
void ClipBetween(const DepthClip& clip, const ClipHomogeneous& a, const ClipHomogeneous& b, double t,
                 const Vertex& provoking, uint32_t flatVaryings, ClipHomogeneous* out) {
    // The distances are interpolated along with the position, so a vertex made at the first plane
    // can be tested against the second without being lifted again.
    out->w = a.w + (b.w - a.w) * t;
    out->x = a.x + (b.x - a.x) * t;
    out->y = a.y + (b.y - a.y) * t;
    out->z = a.z + (b.z - a.z) * t;
    out->toNear = a.toNear + (b.toNear - a.toNear) * t;
    out->toFar = a.toFar + (b.toFar - a.toFar) * t;
    Vertex& m = out->made;
    m.rhw = static_cast<float>(1.0 / out->w);
    m.x = static_cast<float>(out->x / out->w);
    m.y = static_cast<float>(out->y / out->w);
    // Keeps rounding from pushing the depth of a cut point just outside the range. Min and max are
    // taken because the near depth may be the larger of the two.
    m.z = static_cast<float>(
        std::clamp(out->z / out->w, double(std::min(clip.nearZ, clip.farZ)), double(std::max(clip.nearZ, clip.farZ))));
    // All varyings are filled, not just those in use, because the clipper does not know how many
    // the state has enabled.
    for (uint32_t n = 0; n < kMaxVaryings; ++n)
        for (int k = 0; k < 4; ++k)
            m.varying[n][k] =
                (flatVaryings >> n & 1u)
                    ? provoking.varying[n][k]
                    : static_cast<float>(a.v->varying[n][k] + (b.v->varying[n][k] - a.v->varying[n][k]) * t);
    out->v = &out->made;
}

} // namespace

// Cuts the triangle against the near plane and then the far plane, walking the outline in order so
// that the winding is kept. Returns the number of corners of the convex polygon left in `out`, or
// 0 when nothing remains or a vertex cannot be lifted. Each plane can add one corner: 3, then 4,
// then 5.
size_t ClipTriangle(const DepthClip& clip, const Vertex& a, const Vertex& b, const Vertex& c, uint32_t flatVaryings,
                    Vertex out[kMaxClipVertices]) {
    // Two passes of at most kMaxClipVertices each; the made vertices live in the lists.
    ClipHomogeneous lists[2][kMaxClipVertices];
    size_t count = 3;
    if (!LiftForClip(clip, a, &lists[0][0]) || !LiftForClip(clip, b, &lists[0][1]) ||
        !LiftForClip(clip, c, &lists[0][2]))
        return 0;
    int from = 0;
    for (int plane = 0; plane < 2; ++plane) {
        ClipHomogeneous* in = lists[from];
        ClipHomogeneous* kept = lists[1 - from];
        size_t n = 0;
        for (size_t i = 0; i < count; ++i) {
            const ClipHomogeneous& p = in[i];
            const ClipHomogeneous& q = in[(i + 1) % count];
            const double dp = PlaneDistance(p, plane), dq = PlaneDistance(q, plane);
            // A corner exactly on the plane has distance 0 and is kept, so a triangle that only
            // touches the plane from inside is not cut.
            if (dp >= 0) {
                kept[n] = p;
                // The copy still points into the other list, which the next pass overwrites, so it
                // is pointed at its own vertex.
                if (p.v == &p.made)
                    kept[n].v = &kept[n].made;
                ++n;
            }
            if ((dp >= 0) != (dq >= 0) && n < kMaxClipVertices) {
                // The cut lies where the distance reaches zero: distances of 3 and -1 give 3 / 4
                // of the way. The signs differ here, so the divisor is not zero.
                ClipBetween(clip, p, q, dp / (dp - dq), a, flatVaryings, &kept[n]);
                kept[n].v = &kept[n].made;
                ++n;
            }
        }
        count = n;
        from = 1 - from;
        if (count < 3)
            return 0;
    }
    // The first corner written carries the flat varyings of `a`: it is either `a` itself or a made
    // vertex, since a list whose first corner is cut away restarts with a made one. Drawing the
    // polygon as a fan from out[0] therefore keeps flat shading right.
    for (size_t i = 0; i < count; ++i)
        out[i] = *lists[from][i].v;
    return count;
}

// Narrows the visible part of the line to the fractions t0 to t1 and then replaces both ends. On
// false, when nothing is visible or an end cannot be lifted, *a and *b are left as they were.
bool ClipLine(const DepthClip& clip, Vertex* a, Vertex* b, uint32_t flatVaryings) {
    ClipHomogeneous p, q;
    if (!LiftForClip(clip, *a, &p) || !LiftForClip(clip, *b, &q))
        return false;
    const Vertex provoking = *a;
    double t0 = 0, t1 = 1;
    // An end outside moves its own limit inwards: distances of -1 and 3 raise t0 to 0.25. The
    // limits of both planes are gathered on the original line before anything is cut.
    for (int plane = 0; plane < 2; ++plane) {
        const double dp = PlaneDistance(p, plane), dq = PlaneDistance(q, plane);
        if (dp < 0 && dq < 0)
            return false;
        if (dp < 0)
            t0 = std::max(t0, dp / (dp - dq));
        else if (dq < 0)
            t1 = std::min(t1, dp / (dp - dq));
    }
    // The line can cross both planes and still miss the space between them; the limits have then
    // passed each other.
    if (t0 > t1)
        return false;
    // Both new ends are built aside first, because p and q still point at *a and *b while the
    // varyings are read.
    ClipHomogeneous start, end;
    ClipBetween(clip, p, q, t0, provoking, flatVaryings, &start);
    ClipBetween(clip, p, q, t1, provoking, flatVaryings, &end);
    *a = start.made;
    *b = end.made;
    return true;
}

// Points are kept or dropped whole. One exactly on either plane is inside; one that cannot be
// lifted counts as outside.
bool PointInside(const DepthClip& clip, const Vertex& v) {
    ClipHomogeneous h;
    return LiftForClip(clip, v, &h) && h.toNear >= 0 && h.toFar >= 0;
}

} // namespace plat::adapter::raster
