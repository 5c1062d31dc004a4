// Processor fills and the depth-stencil copy: constant values written into a rectangle of a surface under a
// write mask, and depth or stencil values moved between surfaces of different depth formats, each texel at
// the address its surface's layout (linear, tiled, 4 x 4 blocks) gives it.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__) // the x86-64 build, and the i386 build (built with -msse2)
#include <emmintrin.h>
#endif

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t FORMAT_S8_CPUFILL = 2050;
constexpr uint32_t FORMAT_D16_CPUFILL = 4129;
constexpr uint32_t FORMAT_D24X8_CPUFILL = 8254;
constexpr uint32_t FORMAT_D24S8_CPUFILL = 8255;
constexpr uint32_t FORMAT_D32_LOCKABLE = 8267;
constexpr uint32_t FORMAT_D32F_LOCKABLE = 8268;
constexpr uint32_t FORMAT_RELABELLED_64 = 16497; // a 64-bit code cleared as D32F_LOCKABLE under one capability

constexpr uint32_t KIND_TILED_CPUFILL = 0x2;
constexpr uint32_t KIND_BLOCK4_CPUFILL = 0x1000; // 4-bit 4 x 4 blocks: 8 bytes each
constexpr uint32_t KIND_BLOCK8_CPUFILL = 0x2000; // 8-bit 4 x 4 blocks: 16 bytes each
constexpr uint32_t POOL_LOCAL_CPUFILL = 2;
constexpr uint32_t POOL_NONLOCAL_CPUFILL = 4;
constexpr uint32_t CAPS_RELABEL_64_AS_D32F = 0x20000; // capability word 25
constexpr uint32_t LOCK_KIND_WRITE = 0x20;
constexpr uint32_t MAX_UNIT_CPUFILL = 16;

uint32_t CpuFillBpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

const RESOURCE_ENGINE_OPS* CpuFillOps(const HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}

uint32_t BlockAlignment16(const HAL_CONTEXT* hal, uint32_t format) {
    const RESOURCE_ENGINE_OPS* ops = CpuFillOps(hal);
    return ops && ops->pfnGetBlockAlignment16 ? ops->pfnGetBlockAlignment16(format) : 0;
}

// The addressing of one surface: layout flags, pitch, tile parameters and the bytes it may touch.
struct Texels {
    HAL_CONTEXT* hal;
    HAL_SURFACE* s;
    uint8_t* memory;
    uint64_t bytes;
    uint32_t pitch, flags, tw = 0, th = 0, lw = 0, lh = 0, across = 1, down = 1;

    Texels(HAL_CONTEXT* h, HAL_SURFACE* surface, uint8_t* m, uint32_t layout, uint32_t rowWidth)
        : hal(h), s(surface), memory(m), flags(layout) {
        pitch = static_cast<uint32_t>(uint64_t{rowWidth} * CpuFillBpp(s) / 8);
        const RESOURCE_ENGINE_OPS* ops = CpuFillOps(h);
        uint32_t tileWidth = 1, tileHeight = 1;
        if (ops && ops->pfnGetTileSize)
            ops->pfnGetTileSize(h, s->Format, &tileWidth, &tileHeight);
        tileWidth = std::max(tileWidth, 1u);
        tileHeight = std::max(tileHeight, 1u);
        const uint32_t height = std::max(s->AlignedHeight, s->Height);
        tw = static_cast<uint32_t>(std::max(CeilLog2(tileWidth), 0));
        th = static_cast<uint32_t>(std::max(CeilLog2(tileHeight), 0));
        lw = static_cast<uint32_t>(std::max(CeilLog2(std::max(rowWidth, 1u)), 0));
        lh = static_cast<uint32_t>(std::max(CeilLog2(std::max(height, 1u)), 0));
        across = std::max(rowWidth / tileWidth, 1u);
        down = std::max(height / tileHeight, 1u);
        if (ops && ops->pfnComputeLevelTiling)
            ops->pfnComputeLevelTiling(h, s, &across, &down, &lw, &lh);
        const uint64_t rows = std::max(s->AlignedHeight, s->Height);
        bytes = s->Size ? s->Size : uint64_t(std::max({s->AlignedPitch, s->Pitch, pitch})) * rows;
        // Whole tiles are written as blocks only where the address is the engine's tiled layout, whose tiles
        // ResourceEngineTiledTileShape describes; any other address function is asked pixel by pixel.
        wholeTiles = memory && (flags & KIND_TILED_CPUFILL) &&
                     (flags & (KIND_BLOCK4_CPUFILL | KIND_BLOCK8_CPUFILL)) == 0 && ops &&
                     ops->pfnGetTiledAddress == ResourceEngineGetTiledAddress &&
                     ResourceEngineTiledTileShape(CpuFillBpp(s), tw, th, lw, lh, flags, &tile);
    }
    // The block of the whole tile whose first pixel is (x, y), or null when it is not all inside the bytes.
    uint8_t* TileBlock(uint32_t x, uint32_t y) const {
        const uint64_t size = uint64_t{1} << tile.Log2Bytes;
        const uint64_t first = Offset(x, y) & ~(size - 1);
        return first + size <= bytes ? memory + first : nullptr;
    }
    bool wholeTiles = false;
    TILED_TILE_SHAPE tile{};
    // The unit at (x, y), or null when it lies outside the surface's bytes.
    uint8_t* At(uint32_t x, uint32_t y, uint32_t unit) const {
        if (!memory)
            return nullptr;
        const uint64_t o = Offset(x, y);
        return o + unit <= bytes ? memory + o : nullptr;
    }
    // The bytes of pixels x .. x + count - 1 of row y when the layout puts them one after another inside the
    // surface's bytes (a linear layout whose offsets do not wrap), else null: then each pixel has its own At.
    uint8_t* Run(uint32_t x, uint32_t y, uint32_t count, uint32_t unit) const {
        if (!memory || count == 0 || (flags & (KIND_TILED_CPUFILL | KIND_BLOCK4_CPUFILL | KIND_BLOCK8_CPUFILL)) != 0 ||
            CpuFillBpp(s) != unit * 8 || uint64_t{x} + count - 1 > 0xFFFFFFFFu)
            return nullptr;
        const uint64_t first = Offset(x, y), last = Offset(static_cast<uint32_t>(x + (count - 1)), y);
        if (first + uint64_t{count - 1} * unit != last || last + unit > bytes)
            return nullptr;
        return memory + first;
    }

private:
    uint64_t Offset(uint32_t x, uint32_t y) const {
        return GetSurfaceTexelAddress(hal, s, s->Format, pitch, s->AlignedHeight, x, y, 0, tw, th, lw, lh, across, down,
                                      flags);
    }
};

// (old AND NOT mask) OR (value AND mask) over n bytes, the value and mask given lowest byte first.
void MaskedStore(uint8_t* at, const uint8_t* value, const uint8_t* mask, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        at[i] = static_cast<uint8_t>((at[i] & ~mask[i]) | (value[i] & mask[i]));
}

// MaskedStore over count pixels of sizeof(Word) bytes one after another, eight bytes a step (the pixel repeated
// across a 64-bit word), then the pixels left: a plain store where the mask covers the whole pixel.
template <typename Word> void FillWords(uint8_t* at, uint32_t count, const uint8_t* value, const uint8_t* mask) {
    Word v, m;
    std::memcpy(&v, value, sizeof v);
    std::memcpy(&m, mask, sizeof m);
    uint64_t v64 = 0, m64 = 0;
    for (uint32_t k = 0; k < 8 / sizeof(Word); ++k) {
        v64 |= uint64_t{v} << (8 * sizeof(Word) * k);
        m64 |= uint64_t{m} << (8 * sizeof(Word) * k);
    }
    const size_t bytes = size_t{count} * sizeof(Word);
    const uint64_t keep = ~m64, set = v64 & m64;
    size_t first = 0; // the first byte the eight-byte steps write
#if defined(__SSE2__)
    // Sixty-four bytes a step in four 16-byte stores: the eight-byte pattern twice in each.
    const size_t wide = bytes / 64 * 64;
    if (wide != 0) {
        const __m128i v = _mm_set_epi32(static_cast<int>(v64 >> 32), static_cast<int>(v64), static_cast<int>(v64 >> 32),
                                        static_cast<int>(v64));
        if (m64 == ~uint64_t{0}) {
            for (size_t o = 0; o < wide; o += 64) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + o), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + o + 16), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + o + 32), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + o + 48), v);
            }
        } else {
            const __m128i k = _mm_set_epi32(static_cast<int>(keep >> 32), static_cast<int>(keep),
                                            static_cast<int>(keep >> 32), static_cast<int>(keep));
            const __m128i put = _mm_and_si128(v, _mm_xor_si128(k, _mm_set1_epi32(-1)));
            for (size_t o = 0; o < wide; o += 64) {
                auto* p = reinterpret_cast<__m128i*>(at + o);
                const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
                const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
                _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(a, k), put));
                _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(b, k), put));
                _mm_storeu_si128(p + 2, _mm_or_si128(_mm_and_si128(c, k), put));
                _mm_storeu_si128(p + 3, _mm_or_si128(_mm_and_si128(d, k), put));
            }
        }
        first = wide;
    }
#endif
    const size_t steps = bytes / 8;
    if (m64 == ~uint64_t{0}) {
        for (size_t i = first / 8; i < steps; ++i)
            std::memcpy(at + i * 8, &v64, 8);
    } else {
        for (size_t i = first / 8; i < steps; ++i) {
            uint64_t old;
            std::memcpy(&old, at + i * 8, 8);
            old = (old & keep) | set;
            std::memcpy(at + i * 8, &old, 8);
        }
    }
    for (size_t o = steps * 8; o < bytes; o += sizeof(Word)) {
        Word old;
        std::memcpy(&old, at + o, sizeof old);
        old = static_cast<Word>((old & static_cast<Word>(~m)) | (v & m));
        std::memcpy(at + o, &old, sizeof old);
    }
}

// MaskedStore over count pixels of `unit` bytes one after another.
void FillRun(uint8_t* at, uint32_t count, const uint8_t* value, const uint8_t* mask, uint32_t unit) {
    switch (unit) {
        case 1:
            FillWords<uint8_t>(at, count, value, mask);
            break;
        case 2:
            FillWords<uint16_t>(at, count, value, mask);
            break;
        case 4:
            FillWords<uint32_t>(at, count, value, mask);
            break;
        default:
            for (uint32_t i = 0; i < count; ++i)
                MaskedStore(at + size_t{i} * unit, value, mask, unit);
            break;
    }
}

// The whole tiles of a rectangle, in pixels: [x0, x1) x [y0, y1), empty (x0 == x1) when it holds none.
struct TileSpan {
    uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Holds(uint64_t x, uint64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Writes every whole tile of the rectangle [x, x + width) x [y, y + height) of a layout with whole tiles as one
// block (block(at, pixels)), or pixel by pixel (pixel(x, y)) where the block would leave the surface's bytes,
// and returns the span of those tiles: the caller writes the pixels outside it. A fill writes the same value
// into every pixel it covers, so the order in which the pixels are met does not change the result.
template <typename Block, typename Pixel>
TileSpan FillWholeTiles(const Texels& t, uint64_t x, uint64_t y, uint64_t width, uint64_t height, uint32_t unit,
                        Block block, Pixel pixel) {
    TileSpan span;
    if (!t.wholeTiles || CpuFillBpp(t.s) != unit * 8)
        return span;
    const uint64_t tileWidth = uint64_t{1} << t.tile.Log2Width, tileHeight = uint64_t{1} << t.tile.Log2Height;
    const uint64_t right = std::min<uint64_t>(x + width, uint64_t{0xFFFFFFFF} + 1);
    const uint64_t bottom = std::min<uint64_t>(y + height, uint64_t{0xFFFFFFFF} + 1);
    span.x0 = (x + tileWidth - 1) & ~(tileWidth - 1);
    span.y0 = (y + tileHeight - 1) & ~(tileHeight - 1);
    span.x1 = right & ~(tileWidth - 1);
    span.y1 = bottom & ~(tileHeight - 1);
    if (span.x0 >= span.x1 || span.y0 >= span.y1)
        return TileSpan{};
    const uint32_t pixels = static_cast<uint32_t>((uint64_t{1} << t.tile.Log2Bytes) / unit);
    for (uint64_t ty = span.y0; ty < span.y1; ty += tileHeight)
        for (uint64_t tx = span.x0; tx < span.x1; tx += tileWidth) {
            if (uint8_t* at = t.TileBlock(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty))) {
                block(at, pixels);
                continue;
            }
            for (uint64_t py = ty; py < ty + tileHeight; ++py)
                for (uint64_t px = tx; px < tx + tileWidth; ++px)
                    pixel(static_cast<uint32_t>(px), static_cast<uint32_t>(py));
        }
    return span;
}

// A rectangle with left < right and top < bottom inside the surface's aligned extent.
bool CpuFillRectInside(const RECT* r, const HAL_SURFACE* s) {
    return r && r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           static_cast<uint32_t>(r->right) <= std::max(s->Width, s->AlignedWidth) &&
           static_cast<uint32_t>(r->bottom) <= std::max(s->Height, s->AlignedHeight);
}

} // namespace

uint32_t ReadDepthUnorm(const void* texel, uint32_t format) {
    uint32_t t = 0;
    switch (format) {
        case FORMAT_D32_LOCKABLE:
            std::memcpy(&t, texel, 4);
            return t;
        case FORMAT_D16_CPUFILL: {
            uint16_t v;
            std::memcpy(&v, texel, 2);
            return (uint32_t{v} << 16) | ((v & 0x8000) ? 0xFFFFu : 0u);
        }
        case FORMAT_D24X8_CPUFILL:
        case FORMAT_D24S8_CPUFILL: {
            std::memcpy(&t, texel, 4);
            const uint32_t v = t << 8;
            return v | ((v & 0x80000000u) ? 0xFFu : 0u);
        }
        case FORMAT_D32F_LOCKABLE: {
            float f;
            std::memcpy(&f, texel, 4);
            if (std::isnan(f) || f <= 0.0f)
                return 0;
            if (f >= 1.0f)
                return 0xFFFFFFFFu;
            return static_cast<uint32_t>(static_cast<double>(f) * 4294967296.0);
        }
        default:
            return 0;
    }
}

void WriteDepthUnorm(void* texel, uint32_t value, uint32_t format) {
    switch (format) {
        case FORMAT_D24S8_CPUFILL: {
            uint32_t t;
            std::memcpy(&t, texel, 4);
            t = (t & 0xFF000000u) | (value >> 8);
            std::memcpy(texel, &t, 4);
            break;
        }
        case FORMAT_D16_CPUFILL: {
            const uint16_t v = static_cast<uint16_t>(value >> 16);
            std::memcpy(texel, &v, 2);
            break;
        }
        case FORMAT_D24X8_CPUFILL: {
            const uint32_t v = value >> 8;
            std::memcpy(texel, &v, 4);
            break;
        }
        case FORMAT_D32_LOCKABLE:
            std::memcpy(texel, &value, 4);
            break;
        case FORMAT_D32F_LOCKABLE: {
            const float f = static_cast<float>(static_cast<double>(value) * 2.3283064365386963e-10);
            std::memcpy(texel, &f, 4);
            break;
        }
        default:
            break;
    }
}

uint32_t CpuMaskedFillRect(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height, uint32_t layoutFlag, uint32_t value, uint32_t mask, uint8_t* maskPlane) {
    if (!surface)
        return 0;
    const uint32_t layout = layoutFlag ? surface->KindFlags : (surface->KindFlags & ~KIND_TILED_CPUFILL);
    uint32_t unit;
    uint8_t bytes[MAX_UNIT_CPUFILL];
    uint8_t masks[MAX_UNIT_CPUFILL];
    if (surface->KindFlags & KIND_BLOCK4_CPUFILL) {
        unit = 8; // the two colour end points take the nibble byte, the indices stay
        const uint8_t nibble = static_cast<uint8_t>((value & 0xF) * 0x11);
        std::memset(bytes, nibble, 4);
    } else if (surface->KindFlags & KIND_BLOCK8_CPUFILL) {
        unit = 16;
        std::memset(bytes, static_cast<uint8_t>(value), 16);
    } else {
        unit = CpuFillBpp(surface) / 8;
        if (unit == 0 || unit > 4)
            return 0; // a unit the fill value cannot cover: nothing written
        std::memcpy(bytes, &value, 4);
        std::memcpy(masks, &mask, 4);
    }
    const uint32_t rowWidth = std::max(surface->Width, BlockAlignment16(hal, surface->Format));
    const Texels t(hal, surface, static_cast<uint8_t*>(surface->CpuAddress), layout, rowWidth);
    // Blocks cover 4 x 4 pixels: step over one pixel of each.
    const uint32_t step = unit >= 8 ? 4 : 1;
    static constexpr uint8_t kWholePixel[MAX_UNIT_CPUFILL] = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto fillPixel = [&](uint32_t px, uint32_t py) {
        if (uint8_t* at = t.At(px, py, unit)) {
            MaskedStore(at, bytes, masks, unit);
            if (maskPlane)
                std::memcpy(maskPlane + (at - t.memory), masks, unit);
        }
    };
    const TileSpan tiles = FillWholeTiles(
        t, x, y, width, height, unit,
        [&](uint8_t* at, uint32_t count) {
            FillRun(at, count, bytes, masks, unit);
            if (maskPlane)
                FillRun(maskPlane + (at - t.memory), count, masks, kWholePixel, unit);
        },
        fillPixel);
    for (uint64_t row = 0; row < height; row += step) {
        // A row of pixels that lie one after another is filled as one run.
        if (uint8_t* run =
                unit < 8 && y + row <= 0xFFFFFFFFu ? t.Run(x, static_cast<uint32_t>(y + row), width, unit) : nullptr) {
            FillRun(run, width, bytes, masks, unit);
            if (maskPlane)
                FillRun(maskPlane + (run - t.memory), width, masks, kWholePixel, unit);
            continue;
        }
        for (uint64_t column = 0; column < width; column += step) {
            const uint64_t px = x + column, py = y + row;
            if (px > 0xFFFFFFFF || py > 0xFFFFFFFF)
                continue;
            if (tiles.Holds(px, py)) {
                column = tiles.x1 - x - step; // the whole tiles of this row are written
                continue;
            }
            uint8_t* at = t.At(static_cast<uint32_t>(px), static_cast<uint32_t>(py), unit);
            if (!at)
                continue;
            const size_t offset = static_cast<size_t>(at - t.memory);
            if (unit == 8) {
                std::memcpy(at, bytes, 4);
                if (maskPlane)
                    std::memset(maskPlane + offset, 0xFF, 4);
            } else if (unit == 16) {
                std::memcpy(at, bytes, 16);
                if (maskPlane)
                    std::memset(maskPlane + offset, 0xFF, 16);
            } else {
                MaskedStore(at, bytes, masks, unit);
                if (maskPlane)
                    std::memcpy(maskPlane + offset, masks, unit);
            }
        }
    }
    return 0;
}

uint32_t CpuClearRect(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target)
        return RE_BAD_REQUEST;
    HAL_SURFACE* target = request->Target;
    // Under this capability the 64-bit code is kept as D32F_LOCKABLE from here on.
    const uint32_t caps = hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_CAPS] : 0;
    if ((caps & CAPS_RELABEL_64_AS_D32F) && target->Format == FORMAT_RELABELLED_64)
        target->Format = FORMAT_D32F_LOCKABLE;
    const RECT* r = request->TargetRect;
    if (!CpuFillRectInside(r, target))
        return RE_BAD_REQUEST;
    const bool tiledPool = target->Pool == POOL_LOCAL_CPUFILL || target->Pool == POOL_NONLOCAL_CPUFILL;
    const uint32_t layout = tiledPool ? target->KindFlags : (target->KindFlags & ~KIND_TILED_CPUFILL);
    const uint32_t bpp = CpuFillBpp(target);
    const uint32_t rowWidth =
        std::max(bpp ? target->AlignedPitch / bpp * 8 : 0u, BlockAlignment16(hal, target->Format));
    const uint32_t locked = LockSurfaceAllocation(hal, target, LOCK_KIND_WRITE);
    if (locked != 0)
        return locked;
    // The value words 0 to 3 and the mask words, lowest byte first.
    uint32_t valueWords[4] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->Source)), request->FillHigh[0],
                              request->FillHigh[1], request->FillHigh[2]};
    uint8_t value[MAX_UNIT_CPUFILL], mask[MAX_UNIT_CPUFILL];
    std::memcpy(value, valueWords, MAX_UNIT_CPUFILL);
    std::memcpy(mask, request->FillMask, MAX_UNIT_CPUFILL);
    uint32_t unit = target->BytesPerPixel;
    if (unit == 0)
        unit = 1;
    if (unit > 4 && unit != 8 && unit != 16)
        unit = 0; // no write form for this pixel size
    if (target->KindFlags & (KIND_BLOCK4_CPUFILL | KIND_BLOCK8_CPUFILL))
        unit = 1; // the first byte of the block that holds the pixel
    const Texels t(hal, target, static_cast<uint8_t*>(target->CpuAddress), layout, rowWidth);
    const auto width = static_cast<uint32_t>(r->right - r->left);
    const auto fillPixel = [&](uint32_t px, uint32_t py) {
        if (uint8_t* at = t.At(px, py, unit))
            MaskedStore(at, value, mask, unit);
    };
    if (unit != 0) {
        const TileSpan tiles = FillWholeTiles(
            t, static_cast<uint32_t>(r->left), static_cast<uint32_t>(r->top), width,
            static_cast<uint32_t>(r->bottom - r->top), unit,
            [&](uint8_t* at, uint32_t count) { FillRun(at, count, value, mask, unit); }, fillPixel);
        for (int32_t y = r->top; y < r->bottom; ++y) {
            // A row of pixels that lie one after another is filled as one run.
            if (uint8_t* run = t.Run(static_cast<uint32_t>(r->left), static_cast<uint32_t>(y), width, unit)) {
                FillRun(run, width, value, mask, unit);
                continue;
            }
            for (int32_t x = r->left; x < r->right; ++x) {
                if (tiles.Holds(static_cast<uint32_t>(x), static_cast<uint32_t>(y))) {
                    x = static_cast<int32_t>(tiles.x1) - 1; // the whole tiles of this row are written
                    continue;
                }
                fillPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            }
        }
    }
    UnlockSurfaceAllocation(hal, target);
    return 0;
}

uint32_t CpuDepthStencilCopy(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (hal && hal->Settings)
        hal->Settings[DS_VKTDW_ZL1Buffer] = 0; // the hierarchical depth no longer matches: off for good
    if (!request || !request->Source || !request->Target || !request->SourceRect || !request->TargetRect)
        return RE_BAD_REQUEST;
    CPU_BLT_MAP map{};
    const uint32_t begun = CpuBlt(hal, request, &map);
    if (begun != 0)
        return begun;
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    uint8_t* mapped = map.SourceData ? map.SourceData : static_cast<uint8_t*>(source->CpuAddress);
    const uint8_t* given = static_cast<const uint8_t*>(request->SourceMemory);
    uint8_t* sourceMemory = given ? const_cast<uint8_t*>(given) : mapped;
    const bool sourceOrigin = !given || given == mapped;
    const int64_t sx = sourceOrigin ? request->SourceRect->left : 0;
    const int64_t sy = sourceOrigin ? request->SourceRect->top : 0;
    uint8_t* targetMemory = map.TargetData ? map.TargetData : static_cast<uint8_t*>(target->CpuAddress);
    const Texels from(hal, source, sourceMemory, source->KindFlags, std::max(source->AlignedWidth, source->Width));
    const Texels to(hal, target, targetMemory, target->KindFlags, std::max(target->AlignedWidth, target->Width));
    const RECT& tr = *request->TargetRect;
    const uint32_t sourceUnit = std::max(CpuFillBpp(source) / 8, 1u);
    const uint32_t targetUnit = std::max(CpuFillBpp(target) / 8, 1u);
    // Only pixels inside the target are visited (an oversized rectangle does not run on).
    const int64_t rows = std::min<int64_t>(tr.bottom, target->Height) - tr.top;
    const int64_t columns = std::min<int64_t>(tr.right, target->Width) - tr.left;
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < columns; ++i) {
            const int64_t txp = tr.left + i, typ = tr.top + j, sxp = sx + i, syp = sy + j;
            if (txp < 0 || typ < 0 || sxp < 0 || syp < 0 || txp > 0xFFFF || typ > 0xFFFF || sxp > 0xFFFF ||
                syp > 0xFFFF)
                continue;
            uint8_t* t = to.At(static_cast<uint32_t>(txp), static_cast<uint32_t>(typ), targetUnit);
            const uint8_t* s = from.At(static_cast<uint32_t>(sxp), static_cast<uint32_t>(syp), sourceUnit);
            if (!t || !s)
                continue;
            if (source->Format == FORMAT_S8_CPUFILL) {
                if (target->Format == FORMAT_S8_CPUFILL)
                    t[0] = s[0];
                else if (target->Format == FORMAT_D24S8_CPUFILL)
                    t[3] = s[0]; // bits 31-24, the depth bits kept
            } else if (target->Format == FORMAT_S8_CPUFILL) {
                t[0] = source->Format == FORMAT_D24S8_CPUFILL ? s[3] : 0;
            } else {
                WriteDepthUnorm(t, ReadDepthUnorm(s, source->Format), target->Format);
            }
        }
    return CpuCopyRect(hal, request, &map);
}

uint32_t CpuFillRect(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return CpuDepthStencilCopy(hal, request);
}
