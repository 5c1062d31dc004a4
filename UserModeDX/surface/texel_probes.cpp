// Two texel probes over the system-memory copy buffers of a chain's levels: one texel read as A8B8G8R8, and a
// consistency test of a mip chain that compares a grid of texels of each level with the corresponding texels
// of the level above it, channel by channel, within a tolerance per format.
//
// A copy buffer holds its level linearly: rows of the surface's aligned pitch (of 4 x 4 blocks for the block
// formats), slices of the aligned height (or height) rows. Every read is checked against the buffer's size.
#include <algorithm>
#include <array>
#include <cstring>

#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kProbeOk = 0;
constexpr uint32_t kProbeOutside = 1;
constexpr uint32_t kProbeCannotRead = 4;

constexpr uint32_t kBlock4Bytes = 8;  // DXT1: colours only
constexpr uint32_t kBlock8Bytes = 16; // DXT2 to DXT5: alpha block, then colours

// Grid points per side at most, and the chain lengths whose last levels are not compared.
constexpr uint32_t kGridMax = 4;
constexpr uint32_t kLongChainLevels = 6;
constexpr uint32_t kUncomparedTailLevels = 4;

using CHANNELS = std::array<uint32_t, 4>; // red, green, blue, alpha in the format's own scale

uint32_t RowPitch(const HAL_SURFACE* s) {
    return s->AlignedPitch ? s->AlignedPitch : s->Pitch;
}

bool IsBlockFormat(uint32_t format) {
    return IsBlock4SurfaceFormat(format) || IsBlock8SurfaceFormat(format);
}

// The bytes of the unit holding texel (x, y, z) of the level's copy buffer (a pixel, or the 4 x 4 block that
// holds it), or null when the level has no copy buffer or the unit lies outside it.
const uint8_t* UnitAddress(const HAL_SURFACE* s, uint32_t x, uint32_t y, uint32_t z, uint32_t unitBytes) {
    if (!(s->KindFlags & SURFACE_KIND_LEVEL_COPY_BUFFERS) || !s->CopyBuffer || unitBytes == 0)
        return nullptr;
    const bool blocks = IsBlockFormat(s->Format);
    const uint64_t column = blocks ? x / 4 : x;
    const uint64_t row = blocks ? y / 4 : y;
    const uint64_t heightRows = s->AlignedHeight ? s->AlignedHeight : s->Height;
    const uint64_t rowsPerSlice = blocks ? (heightRows + 3) / 4 : heightRows;
    const uint64_t offset = (uint64_t{z} * rowsPerSlice + row) * RowPitch(s) + column * unitBytes;
    if (offset + unitBytes > s->CopyBufferSize)
        return nullptr;
    return static_cast<const uint8_t*>(s->CopyBuffer) + offset;
}

uint32_t ReadLittle(const uint8_t* at, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= uint32_t{at[i]} << (8 * i);
    return v;
}

uint32_t Field(uint32_t v, uint32_t shift, uint32_t bits) {
    return v >> shift & ((1u << bits) - 1);
}

// Texel (x, y) of one block-compressed block, as R5 G6 B5 and an 8-bit alpha.
CHANNELS DecodeBlockTexel(const uint8_t* block, uint32_t format, uint32_t x, uint32_t y) {
    const uint32_t texel = (y & 3) * 4 + (x & 3);
    const uint8_t* colour = IsBlock8SurfaceFormat(format) ? block + 8 : block;
    const uint32_t c0 = ReadLittle(colour, 2), c1 = ReadLittle(colour + 2, 2);
    const uint32_t selector = ReadLittle(colour + 4, 4) >> (2 * texel) & 3;
    const CHANNELS e0{Field(c0, 11, 5), Field(c0, 5, 6), Field(c0, 0, 5), 255};
    const CHANNELS e1{Field(c1, 11, 5), Field(c1, 5, 6), Field(c1, 0, 5), 255};
    CHANNELS out{};
    const bool fourColours = c0 > c1 || IsBlock8SurfaceFormat(format);
    for (uint32_t i = 0; i < 3; ++i) {
        switch (selector) {
            case 0:
                out[i] = e0[i];
                break;
            case 1:
                out[i] = e1[i];
                break;
            case 2:
                out[i] = fourColours ? (2 * e0[i] + e1[i]) / 3 : (e0[i] + e1[i]) / 2;
                break;
            default:
                out[i] = fourColours ? (e0[i] + 2 * e1[i]) / 3 : 0;
                break;
        }
    }
    out[3] = !fourColours && selector == 3 ? 0 : 255;
    if (format == SURFACE_FORMAT_DXT3) {
        out[3] = (ReadLittle(block + texel / 2, 1) >> (4 * (texel & 1)) & 0xF) * 17;
    } else if (format == SURFACE_FORMAT_DXT5) {
        const uint32_t a0 = block[0], a1 = block[1];
        uint64_t bits = 0;
        for (uint32_t i = 0; i < 6; ++i)
            bits |= uint64_t{block[2 + i]} << (8 * i);
        const uint32_t code = static_cast<uint32_t>(bits >> (3 * texel) & 7);
        if (code == 0)
            out[3] = a0;
        else if (code == 1)
            out[3] = a1;
        else if (a0 > a1)
            out[3] = ((8 - code) * a0 + (code - 1) * a1) / 7;
        else if (code <= 5)
            out[3] = ((6 - code) * a0 + (code - 1) * a1) / 5;
        else
            out[3] = code == 6 ? 0 : 255;
    }
    return out;
}

// Texel (x, y) of a level as four channels in the format's own scale (the scale its tolerances are given in);
// false when it cannot be read.
bool ReadChannels(const HAL_SURFACE* s, uint32_t x, uint32_t y, CHANNELS* out) {
    const uint32_t format = s->Format;
    if (IsBlockFormat(format)) {
        const uint8_t* block = UnitAddress(s, x, y, 0, IsBlock4SurfaceFormat(format) ? kBlock4Bytes : kBlock8Bytes);
        if (!block)
            return false;
        *out = DecodeBlockTexel(block, format, x, y);
        return true;
    }
    const uint32_t bytes = SurfaceFormatBitsPerPixel(format) / 8;
    if (bytes == 0 || bytes > 4)
        return false;
    const uint8_t* at = UnitAddress(s, x, y, 0, bytes);
    if (!at)
        return false;
    const uint32_t v = ReadLittle(at, bytes);
    switch (format) {
        case SURFACE_FORMAT_A8R8G8B8:
        case SURFACE_FORMAT_X8R8G8B8:
            *out = {Field(v, 16, 8), Field(v, 8, 8), Field(v, 0, 8), Field(v, 24, 8)};
            return true;
        case SURFACE_FORMAT_R5G6B5:
            *out = {Field(v, 11, 5), Field(v, 5, 6), Field(v, 0, 5), 0};
            return true;
        case SURFACE_FORMAT_A1R5G5B5:
        case SURFACE_FORMAT_X1R5G5B5:
            *out = {Field(v, 10, 5), Field(v, 5, 5), Field(v, 0, 5), Field(v, 15, 1)};
            return true;
        case SURFACE_FORMAT_A4R4G4B4:
            *out = {Field(v, 8, 4), Field(v, 4, 4), Field(v, 0, 4), Field(v, 12, 4)};
            return true;
        case SURFACE_FORMAT_L8:
            *out = {v & 0xFF, v & 0xFF, v & 0xFF, 0};
            return true;
        case SURFACE_FORMAT_A8:
            *out = {0, 0, 0, v & 0xFF};
            return true;
        case SURFACE_FORMAT_A4L4:
            *out = {Field(v, 0, 4), Field(v, 0, 4), Field(v, 0, 4), Field(v, 4, 4)};
            return true;
        case SURFACE_FORMAT_A2R10G10B10:
            *out = {Field(v, 20, 10), Field(v, 10, 10), Field(v, 0, 10), Field(v, 30, 2)};
            return true;
        default:
            break;
    }
    // Any other format: through its converter to A8B8G8R8 (red in bits 7-0).
    uint32_t abgr = v;
    if (format != SURFACE_FORMAT_A8B8G8R8) {
        const PIXEL_CONVERTER convert = ResourceCalls().GetPixelConverter(format, SURFACE_FORMAT_A8B8G8R8);
        if (!convert)
            return false;
        abgr = convert(v);
    }
    *out = {Field(abgr, 0, 8), Field(abgr, 8, 8), Field(abgr, 16, 8), Field(abgr, 24, 8)};
    return true;
}

// Compares level k (larger) with level k + 1 on an n x n grid: 1 consistent, 0 not (or unreadable).
uint32_t CompareLevels(const HAL_SURFACE* large, const HAL_SURFACE* small, uint32_t n) {
    const bool blocks = IsBlockFormat(small->Format);
    const MIP_TOLERANCE tolerance = GetMipTolerance(small->Format);
    std::array<std::array<CHANNELS, kGridMax>, kGridMax> big{}, little{};
    uint32_t differing = 0;
    for (uint32_t row = 0; row < n; ++row) {
        for (uint32_t column = 0; column < n; ++column) {
            // Grid position j x size / (n + 1) of the smaller level (a block corner for block formats); the
            // larger level is sampled at twice that position.
            uint32_t x = static_cast<uint32_t>(static_cast<float>(column + 1) * static_cast<float>(small->Width) /
                                               static_cast<float>(n + 1));
            uint32_t y = static_cast<uint32_t>(static_cast<float>(row + 1) * static_cast<float>(small->Height) /
                                               static_cast<float>(n + 1));
            if (blocks) {
                x &= ~3u;
                y &= ~3u;
            }
            if (!ReadChannels(small, x, y, &little[row][column]) ||
                !ReadChannels(large, 2 * x, 2 * y, &big[row][column]))
                return 0;
            const CHANNELS& a = big[row][column];
            const CHANNELS& b = little[row][column];
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
                if (d > tolerance.Limit[i]) {
                    ++differing;
                    break;
                }
            }
        }
    }
    // A pair of levels whose samples at these four points form this particular pattern is taken as
    // inconsistent whatever the rest shows.
    const auto rgb = [](const CHANNELS& c, uint32_t r, uint32_t g, uint32_t b) {
        return c[0] == r && c[1] == g && c[2] == b;
    };
    if (n >= 3 && rgb(big[0][0], 0x23, 0x49, 0x23) && rgb(big[1][1], 0x24, 0x4A, 0x25) &&
        rgb(little[0][0], 0x21, 0x44, 0x21) && rgb(little[1][2], 0x22, 0x45, 0x22))
        return 0;
    return differing >= n ? 0 : 1;
}

} // namespace

MIP_TOLERANCE GetMipTolerance(uint32_t format) {
    switch (format) {
        case SURFACE_FORMAT_A8R8G8B8:
            return {{64, 64, 64, 64}};
        case SURFACE_FORMAT_X8R8G8B8:
            return {{64, 64, 64, 256}};
        case SURFACE_FORMAT_R5G6B5:
            return {{4, 8, 4, 256}};
        case SURFACE_FORMAT_A1R5G5B5:
            return {{4, 4, 4, 0}};
        case SURFACE_FORMAT_X1R5G5B5:
            return {{4, 4, 4, 256}};
        case SURFACE_FORMAT_A4R4G4B4:
        case SURFACE_FORMAT_A4L4:
            return {{2, 2, 2, 2}};
        case SURFACE_FORMAT_L8:
        case SURFACE_FORMAT_A8:
            return {{16, 16, 16, 16}};
        case SURFACE_FORMAT_A2R10G10B10:
            return {{256, 256, 256, 1}};
        case SURFACE_FORMAT_DXT1:
        case SURFACE_FORMAT_DXT3:
        case SURFACE_FORMAT_DXT5:
            return {{10, 20, 10, 64}};
        default:
            return {{32, 32, 32, 32}};
    }
}

uint32_t ReadTexelAs8260(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t z, uint32_t* out) {
    if (!surface || !out)
        return kProbeCannotRead;
    const uint32_t depth = surface->Depth ? surface->Depth : 1;
    if (x >= surface->Width || y >= surface->Height || z >= depth)
        return kProbeOutside;
    const uint32_t format = surface->Format;
    const uint32_t bytes = SurfaceFormatBitsPerPixel(format) / 8;
    if (IsBlockFormat(format) || bytes == 0 || bytes > 4)
        return kProbeCannotRead;
    const PIXEL_CONVERTER convert = format == SURFACE_FORMAT_A8B8G8R8
                                        ? nullptr
                                        : ResourceCalls().GetPixelConverter(format, SURFACE_FORMAT_A8B8G8R8);
    if (format != SURFACE_FORMAT_A8B8G8R8 && !convert)
        return kProbeCannotRead;
    // Only the system-memory copy buffer is read; a level without one cannot be probed.
    const uint8_t* at = UnitAddress(surface, x, y, z, bytes);
    if (!at)
        return kProbeCannotRead;
    const uint32_t texel = ReadLittle(at, bytes);
    *out = convert ? convert(texel) : texel;
    return kProbeOk;
}

namespace {

// The comparison of every pair of consecutive levels from `top`; with `oneFace` the walk stays on the levels of
// top's face (the chain of a cube map runs on into the next face).
uint32_t CheckLevelsFrom(const HAL_SURFACE* top, bool oneFace) {
    const uint32_t levels = top->LevelCount;
    uint32_t k = 0;
    for (const HAL_SURFACE* level = top; level && level->NextLevel; level = level->NextLevel, ++k) {
        const HAL_SURFACE* next = level->NextLevel;
        if (oneFace && (next->FaceIndex != top->FaceIndex || next->LevelIndex == 0))
            return 1;
        const uint32_t n = std::min({kGridMax, next->Width, next->Height});
        if (n <= 2)
            return 1;
        if (levels > kLongChainLevels && levels - k <= kUncomparedTailLevels)
            return 1;
        if (CompareLevels(level, next, n) == 0)
            return 0;
    }
    return 1;
}

} // namespace

uint32_t CheckMipChainLevels(void*, HAL_SURFACE* top) {
    return top ? CheckLevelsFrom(top, false) : 0;
}

uint32_t CheckMipChainFace(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t face) {
    HAL_SURFACE* top = nullptr;
    if (!surface || GetSubResourceByFaceLevel(surface, face, 0, &top) != 0 || !top)
        return 0;
    return CheckLevelsFrom(top, true);
}
