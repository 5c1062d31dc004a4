// The per-pixel definition every converter and row converter is built from: decode into four 8-bit channels,
// encode into the target, with the pairs whose result is defined directly instead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixel_kernels {

static_assert(std::endian::native == std::endian::little, "pixels are read and written little-endian");

enum class Fmt {
    F2051,
    F2052,
    L8,
    A8,
    R5G6B5,
    A1R5G5B5,
    A4R4G4B4,
    F6201,
    A8R8G8B8,
    A8B8G8R8,
    F8270,
    F4132,
    X8R8G8B8,
    X8B8G8R8,
    R8G8B8,
};

struct Rgba {
    uint32_t R, G, B, A;
};

constexpr uint32_t FmtBytes(Fmt f) {
    switch (f) {
        case Fmt::F2051:
        case Fmt::F2052:
        case Fmt::L8:
        case Fmt::A8:
            return 1;
        case Fmt::R5G6B5:
        case Fmt::A1R5G5B5:
        case Fmt::A4R4G4B4:
        case Fmt::F4132:
            return 2;
        case Fmt::F6201:
        case Fmt::R8G8B8:
            return 3;
        default:
            return 4;
    }
}

constexpr uint32_t Expand5(uint32_t x) {
    return (x << 3) | (x >> 2);
}
constexpr uint32_t Expand6(uint32_t x) {
    return (x << 2) | (x >> 4);
}
constexpr uint32_t Luminance(const Rgba& c) {
    return ((c.R + c.G + c.B) * 85) >> 8;
}
// Channel to nibble: add 7, saturate, keep the top four bits.
constexpr uint32_t Nibble(uint32_t c) {
    return (c + 7 > 255 ? 255 : c + 7) >> 4;
}

template <Fmt S> constexpr Rgba Decode(uint32_t v) {
    if constexpr (S == Fmt::F2051 || S == Fmt::L8) {
        const uint32_t l = v & 0xFF; // luminance formats are opaque
        return {l, l, l, 255};
    } else if constexpr (S == Fmt::F2052) {
        const uint32_t g = 17 * ((v >> 4) & 0xF);
        return {g, g, g, 17 * (v & 0xF)};
    } else if constexpr (S == Fmt::A8) {
        return {0, 0, 0, v & 0xFF};
    } else if constexpr (S == Fmt::R5G6B5) {
        return {Expand5((v >> 11) & 0x1F), Expand6((v >> 5) & 0x3F), Expand5(v & 0x1F), 255};
    } else if constexpr (S == Fmt::A1R5G5B5) {
        return {Expand5((v >> 10) & 0x1F), Expand5((v >> 5) & 0x1F), Expand5(v & 0x1F), (v & 0x8000) ? 255u : 0u};
    } else if constexpr (S == Fmt::A4R4G4B4) {
        return {17 * ((v >> 8) & 0xF), 17 * ((v >> 4) & 0xF), 17 * (v & 0xF), 17 * ((v >> 12) & 0xF)};
    } else if constexpr (S == Fmt::F6201) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 255};
    } else if constexpr (S == Fmt::R8G8B8) {
        return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255};
    } else if constexpr (S == Fmt::A8R8G8B8) {
        return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24};
    } else if constexpr (S == Fmt::A8B8G8R8) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24};
    } else if constexpr (S == Fmt::X8B8G8R8) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 255};
    } else if constexpr (S == Fmt::F8270) {
        return {v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
    } else {
        static_assert(S == Fmt::F4132, "format has no decoder");
        const uint32_t l = v & 0xFF; // luminance low, alpha high
        return {l, l, l, (v >> 8) & 0xFF};
    }
}

template <Fmt D> constexpr uint32_t Encode(const Rgba& c) {
    if constexpr (D == Fmt::F2051 || D == Fmt::L8) {
        return Luminance(c);
    } else if constexpr (D == Fmt::A8) {
        return c.A;
    } else if constexpr (D == Fmt::F2052) {
        return (Luminance(c) & 0xF0) | 0x0F; // alpha is not carried
    } else if constexpr (D == Fmt::R5G6B5) {
        return ((c.R >> 3) << 11) | ((c.G >> 2) << 5) | (c.B >> 3);
    } else if constexpr (D == Fmt::A1R5G5B5) {
        return ((c.A >> 7) << 15) | ((c.R >> 3) << 10) | ((c.G >> 3) << 5) | (c.B >> 3);
    } else if constexpr (D == Fmt::A4R4G4B4) {
        return (Nibble(c.A) << 12) | (Nibble(c.R) << 8) | (Nibble(c.G) << 4) | Nibble(c.B);
    } else if constexpr (D == Fmt::F6201) {
        return c.R | (c.G << 8) | (c.B << 16);
    } else if constexpr (D == Fmt::A8R8G8B8 || D == Fmt::X8R8G8B8) {
        return (c.A << 24) | (c.R << 16) | (c.G << 8) | c.B;
    } else if constexpr (D == Fmt::A8B8G8R8) {
        return (c.A << 24) | (c.B << 16) | (c.G << 8) | c.R;
    } else if constexpr (D == Fmt::F8270) {
        return (c.R << 24) | (c.G << 16) | (c.B << 8) | c.A;
    } else {
        static_assert(D == Fmt::F4132, "format has no encoder");
        return (c.A << 8) | Luminance(c);
    }
}

// The pairs whose result is defined directly rather than as Encode<D>(Decode<S>(v)).
template <Fmt S, Fmt D> constexpr bool IsDefinedDirectly() {
    constexpr bool greySource = S == Fmt::F2051 || S == Fmt::L8;
    constexpr bool greyTarget = D == Fmt::F2051 || D == Fmt::L8;
    return (greySource && (greyTarget || D == Fmt::F2052 || D == Fmt::F4132)) ||
           (S == Fmt::F2052 && (greyTarget || D == Fmt::F4132)) ||
           (S == Fmt::A8 && (greyTarget || D == Fmt::F2052 || D == Fmt::F4132)) || (S == Fmt::F4132 && greyTarget) ||
           (S == Fmt::A8R8G8B8 && D == Fmt::X8R8G8B8);
}

template <Fmt S, Fmt D> constexpr uint32_t ConvertPixel(uint32_t v) {
    constexpr bool greySource = S == Fmt::F2051 || S == Fmt::L8;
    constexpr bool greyTarget = D == Fmt::F2051 || D == Fmt::L8;
    if constexpr (!IsDefinedDirectly<S, D>()) {
        return Encode<D>(Decode<S>(v));
    } else if constexpr (greySource && greyTarget) {
        return v & 0xFF;
    } else if constexpr (greySource && D == Fmt::F2052) {
        return (v & 0xF0) | 0x0F;
    } else if constexpr (greySource && D == Fmt::F4132) {
        return 0xFF00 | (v & 0xFF);
    } else if constexpr (S == Fmt::F2052 && greyTarget) {
        return 17 * ((v >> 4) & 0xF); // the grey nibble expanded, no luminance
    } else if constexpr (S == Fmt::F2052 && D == Fmt::F4132) {
        return (17 * (v & 0xF) << 8) | (17 * ((v >> 4) & 0xF));
    } else if constexpr (S == Fmt::A8 && D == Fmt::F2051) {
        return v & 0xFF;
    } else if constexpr (S == Fmt::A8 && D == Fmt::L8) {
        return 254; // the luminance of white
    } else if constexpr (S == Fmt::A8 && D == Fmt::F2052) {
        return 0xF0 | ((v & 0xFF) >> 4);
    } else if constexpr (S == Fmt::A8 && D == Fmt::F4132) {
        return ((v & 0xFF) << 8) | 0xFF;
    } else if constexpr (S == Fmt::F4132 && greyTarget) {
        return v & 0xFF;
    } else {
        static_assert(S == Fmt::A8R8G8B8 && D == Fmt::X8R8G8B8, "a direct pair without its definition");
        return v & 0x00FFFFFF;
    }
}

// One pixel of Bytes bytes, read little-endian and zero-extended. The byte count is a template argument so that
// every load is one fixed-size access (a three-byte pixel is a two-byte and a one-byte access).
template <uint32_t Bytes> inline uint32_t LoadPixel(const uint8_t* p) {
    static_assert(Bytes >= 1 && Bytes <= 4, "pixels are one to four bytes");
    if constexpr (Bytes == 1) {
        return p[0];
    } else if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    } else if constexpr (Bytes == 3) {
        uint16_t low;
        std::memcpy(&low, p, sizeof(low));
        return low | (static_cast<uint32_t>(p[2]) << 16);
    } else {
        uint32_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
}

// The low Bytes bytes of v, written little-endian with fixed-size accesses.
template <uint32_t Bytes> inline void StorePixel(uint8_t* p, uint32_t v) {
    static_assert(Bytes >= 1 && Bytes <= 4, "pixels are one to four bytes");
    if constexpr (Bytes == 1) {
        p[0] = static_cast<uint8_t>(v);
    } else if constexpr (Bytes == 2) {
        const auto low = static_cast<uint16_t>(v);
        std::memcpy(p, &low, sizeof(low));
    } else if constexpr (Bytes == 3) {
        const auto low = static_cast<uint16_t>(v);
        std::memcpy(p, &low, sizeof(low));
        p[2] = static_cast<uint8_t>(v >> 16);
    } else {
        std::memcpy(p, &v, sizeof(v));
    }
}

template <uint32_t Bytes>
using PixelWord = std::conditional_t<Bytes == 1, uint8_t, std::conditional_t<Bytes == 2, uint16_t, uint32_t>>;

// Pixels per block of the row loop. A block goes through local arrays (load, convert, store: three loops of a
// fixed count over storage nothing else can reach), which the compiler vectorises without alias checks.
inline constexpr uint32_t kRowBlock = 16;

template <uint32_t Bytes> inline void LoadBlock(const uint8_t* s, PixelWord<Bytes>* in) {
#if defined(__SSE2__)
    if constexpr (Bytes == 3) {
        // Four three-byte pixels from each 16-byte load, spread into 32-bit lanes; the last load starts four
        // bytes early so that no load reads past the block.
        const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
        for (uint32_t group = 0; group < kRowBlock / 4; ++group) {
            __m128i v;
            if (group + 1 < kRowBlock / 4) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + group * 12));
            } else {
                v = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + group * 12 - 4)), 4);
            }
            const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
            const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(in + group * 4),
                             _mm_and_si128(_mm_unpacklo_epi64(p01, p23), mask));
        }
        return;
    }
#endif
    for (uint32_t i = 0; i < kRowBlock; ++i) {
        in[i] = static_cast<PixelWord<Bytes>>(LoadPixel<Bytes>(s + i * Bytes));
    }
}

template <uint32_t Bytes> inline void StoreBlock(uint8_t* d, const PixelWord<Bytes>* out) {
#if defined(__SSE2__)
    if constexpr (Bytes == 3) {
        // Four pixels packed into twelve bytes per group: within each 64-bit half the odd pixel moves down next to
        // the even one (48 bits), then the upper half's six bytes follow the lower half's. Each group is stored as
        // sixteen bytes in ascending order, its last four overwritten by the next group; the last group stores
        // exactly its twelve bytes so that nothing is written past the block.
        const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
        const __m128i evenLanes = _mm_set_epi32(0, -1, 0, -1);
        for (uint32_t group = 0; group < kRowBlock / 4; ++group) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + group * 4)), mask);
            const __m128i pairs = _mm_or_si128(_mm_and_si128(v, evenLanes), _mm_slli_epi64(_mm_srli_epi64(v, 32), 24));
            const __m128i packed = _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
            uint8_t* at = d + group * 12;
            if (group + 1 < kRowBlock / 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), packed);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(at), packed);
                const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
                std::memcpy(at + 8, &high, sizeof(high));
            }
        }
        return;
    }
#endif
    if constexpr (Bytes == 3) {
        // Four bytes a pixel in ascending order, each store's fourth byte overwritten by the next pixel; the last
        // pixel is stored exactly so that nothing is written past the block.
        for (uint32_t i = 0; i + 1 < kRowBlock; ++i) {
            const uint32_t v = out[i] & 0x00FFFFFF;
            std::memcpy(d + i * 3, &v, sizeof(v));
        }
        StorePixel<3>(d + (kRowBlock - 1) * 3, out[kRowBlock - 1]);
    } else {
        for (uint32_t i = 0; i < kRowBlock; ++i) {
            StorePixel<Bytes>(d + i * Bytes, out[i]);
        }
    }
}

#if defined(__SSE2__)
// Four A8R8G8B8 lanes to A4R4G4B4 in the low 16 bits of each lane (sign-extended, ready for a saturating pack):
// each channel plus 7 with unsigned saturation, its top nibble, B|G<<4 gathered in byte 0 and R|A<<4 in byte 2.
inline __m128i NibblesOfA8R8G8B8(__m128i v) {
    const __m128i n = _mm_and_si128(_mm_srli_epi32(_mm_adds_epu8(v, _mm_set1_epi8(7)), 4), _mm_set1_epi8(0x0F));
    const __m128i pairs = _mm_or_si128(n, _mm_srli_epi32(n, 4));
    const __m128i r = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi32(0x00FF)),
                                   _mm_and_si128(_mm_srli_epi32(pairs, 8), _mm_set1_epi32(0xFF00)));
    return _mm_srai_epi32(_mm_slli_epi32(r, 16), 16);
}
#endif

template <Fmt S, Fmt D> inline void ConvertBlock(const uint8_t* s, uint8_t* d) {
    constexpr uint32_t sb = FmtBytes(S);
    constexpr uint32_t db = FmtBytes(D);
    // The narrowest word that holds a pixel, so that the compiler may compute narrow pixels in narrow lanes.
    PixelWord<sb> in[kRowBlock];
    PixelWord<db> out[kRowBlock];
    LoadBlock<sb>(s, in);
#if defined(__SSE2__)
    if constexpr (D == Fmt::A4R4G4B4 && sb >= 3) {
        // Every source reaches A4R4G4B4 through its four 8-bit channels: decode them into A8R8G8B8 words, then
        // take the nibbles eight pixels at a time. (Narrower sources compute faster in narrow lanes as they are.)
        alignas(16) uint32_t wide[kRowBlock];
        for (uint32_t i = 0; i < kRowBlock; ++i) {
            wide[i] = Encode<Fmt::A8R8G8B8>(Decode<S>(in[i]));
        }
        for (uint32_t i = 0; i < kRowBlock; i += 8) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + i));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packs_epi32(NibblesOfA8R8G8B8(a), NibblesOfA8R8G8B8(b)));
        }
        StoreBlock<db>(d, out);
        return;
    }
#endif
    for (uint32_t i = 0; i < kRowBlock; ++i) {
        out[i] = static_cast<PixelWord<db>>(ConvertPixel<S, D>(in[i]));
    }
    StoreBlock<db>(d, out);
}

// The plain row loop over the per-pixel definition: whole blocks of a fixed pixel count, then the tail.
template <Fmt S, Fmt D> void ConvertRowScalar(const void* source, void* target, uint32_t count) {
    constexpr uint32_t sb = FmtBytes(S);
    constexpr uint32_t db = FmtBytes(D);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + kRowBlock <= count; i += kRowBlock) {
        ConvertBlock<S, D>(s + i * sb, d + i * db);
    }
    for (; i < count; ++i) {
        StorePixel<db>(d + i * db, ConvertPixel<S, D>(LoadPixel<sb>(s + i * sb)));
    }
}

#if defined(__SSE2__)
// ---------------------------------------------------------------------------------------------------------------
// Eight pixels at a time: Decode8<S> loads eight source pixels into four channel vectors of eight 16-bit lanes
// (each 0-255, exactly the channels Decode<S> gives), Encode8<D> packs four such vectors into eight target pixels
// exactly as Encode<D> would. Every intermediate of the per-pixel definition fits a 16-bit lane: the luminance sum
// times 85 is at most 765 * 85 = 65025.

struct Channels8 {
    __m128i R, G, B, A;
};

inline __m128i Load16Bytes(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16Bytes(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Lanes16(uint16_t v) {
    return _mm_set1_epi16(static_cast<short>(v));
}

// Byte K of every 32-bit lane of low (pixels 0-3) and high (pixels 4-7), as eight 16-bit lanes.
template <int K> inline __m128i ByteOfWords(__m128i low, __m128i high) {
    if constexpr (K == 3) {
        return _mm_packs_epi32(_mm_srli_epi32(low, 24), _mm_srli_epi32(high, 24));
    } else {
        const __m128i mask = _mm_set1_epi32(0xFF);
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, 8 * K), mask),
                               _mm_and_si128(_mm_srli_epi32(high, 8 * K), mask));
    }
}

// Eight three-byte pixels at p (24 bytes, read exactly) as four pairs, each pair at the bottom of a 64-bit lane
// (its six bytes, then two bytes of whatever follows): pixels 0-1 and 2-3 in pairs01, 4-5 and 6-7 in pairs23.
inline void LoadThreeBytePairs8(const uint8_t* p, __m128i& pairs01, __m128i& pairs23) {
    const auto eight = [p](uint32_t at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)); };
    pairs01 = _mm_unpacklo_epi64(eight(0), eight(6));
    // Pixels 6 and 7 lie at bytes 18-23: bytes 16-23 moved down by two.
    pairs23 = _mm_unpacklo_epi64(eight(12), _mm_srli_epi64(eight(16), 16));
}

// Two pairs of three-byte pixels, each pair at the bottom of a 64-bit lane, as four 32-bit lanes in pixel order,
// every byte ANDed with the matching byte of keep (keep's top byte must be clear): the second pixel of each pair
// moved up by one byte into the lane's upper half.
inline __m128i SplitThreeBytePair(__m128i pairs, uint32_t keep) {
    const __m128i first = _mm_set1_epi64x(keep);
    const __m128i second = _mm_set1_epi64x(static_cast<long long>(uint64_t{keep} << 32));
    return _mm_or_si128(_mm_and_si128(pairs, first), _mm_and_si128(_mm_slli_epi64(pairs, 8), second));
}

// Eight three-byte pixels at p (24 bytes, read exactly) in the low three bytes of 32-bit lanes, top bytes clear:
// pixels 0-3 in low, 4-7 in high; shifts and masks, two shuffles in all.
inline void LoadThreeBytePixels8(const uint8_t* p, __m128i& low, __m128i& high) {
    __m128i pairs01, pairs23;
    LoadThreeBytePairs8(p, pairs01, pairs23);
    low = SplitThreeBytePair(pairs01, 0x00FFFFFF);
    high = SplitThreeBytePair(pairs23, 0x00FFFFFF);
}

// Four pairs of three-byte pixels, each pair in the low six bytes of a 64-bit lane (pairs 0 and 1 in `pairs01`, 2 and
// 3 in `pairs23`), stored as 24 bytes at p: eight-byte stores six bytes apart, each over the two junk bytes of the one
// before. While a pixel follows, the last store writes two bytes over its start; at the row's end the last eight
// bytes are the third pair's top two bytes and the fourth pair, so that nothing is written past the row.
inline void StoreSixBytePairs8(uint8_t* p, __m128i pairs01, __m128i pairs23, bool pixelFollows) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pairs01);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 6), _mm_castsi128_ps(pairs01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), pairs23);
    if (pixelFollows) {
        _mm_storeh_pi(reinterpret_cast<__m64*>(p + 18), _mm_castsi128_ps(pairs23));
    } else {
        const __m128i last = _mm_or_si128(_mm_srli_epi64(pairs23, 32), _mm_srli_si128(_mm_slli_epi64(pairs23, 16), 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), last);
    }
}
// Eight pixels in the low three bytes of 32-bit lanes (their top bytes ignored; pixels 0-3 in low, 4-7 in high)
// written as 24 bytes. Each 64-bit lane's pair is joined into its low six bytes, and four eight-byte stores in
// ascending order, each two bytes over the next one's start, write the row. While a pixel follows, the last store
// takes the fourth pair as it lies, two bytes over the next pixel, which is written after it; at the row's end the
// last eight bytes are the third pair's top two bytes and the fourth pair, so that nothing is written past the row.
inline void StoreThreeBytePixels8(uint8_t* p, __m128i low, __m128i high, bool pixelFollows = false) {
    const __m128i first = _mm_set1_epi64x(0x00FFFFFF);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000);
    const __m128i pairs01 = _mm_or_si128(_mm_and_si128(low, first), _mm_and_si128(_mm_srli_epi64(low, 8), second));
    const __m128i pairs23 = _mm_or_si128(_mm_and_si128(high, first), _mm_and_si128(_mm_srli_epi64(high, 8), second));
    StoreSixBytePairs8(p, pairs01, pairs23, pixelFollows);
}

// Expand5 of bits 0-4 of each 16-bit lane: times 33 puts a copy at bit 5 above the field, and the shift by two
// leaves the field at bits 3-7 with its top three bits below.
inline __m128i ExpandLow5(__m128i v) {
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(v, Lanes16(0x1F)), Lanes16(33)), 2);
}

template <Fmt S> inline Channels8 Decode8(const uint8_t* p) {
    const __m128i opaque = Lanes16(255);
    if constexpr (FmtBytes(S) == 1) {
        const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        if constexpr (S == Fmt::F2051 || S == Fmt::L8) {
            return {x, x, x, opaque};
        } else if constexpr (S == Fmt::F2052) {
            const __m128i g = _mm_mullo_epi16(_mm_srli_epi16(x, 4), Lanes16(17));
            return {g, g, g, _mm_mullo_epi16(_mm_and_si128(x, Lanes16(0xF)), Lanes16(17))};
        } else {
            static_assert(S == Fmt::A8, "one-byte format has no decoder");
            const __m128i zero = _mm_setzero_si128();
            return {zero, zero, zero, x};
        }
    } else if constexpr (FmtBytes(S) == 2) {
        const __m128i v = Load16Bytes(p);
        // A field masked in place and multiplied high by two powers of two is the field moved to the top of the
        // byte with its top bits repeated below (Expand5/Expand6): the two shifted copies do not overlap, and the
        // product keeps the bits that fall below the lane's 16 (the repeated ones) out of the result.
        if constexpr (S == Fmt::R5G6B5) {
            const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0xF800)), Lanes16(0x0108)); // >> 8, >> 13
            const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x07E0)), Lanes16(0x2080)); // << 2 >> 4
            return {r, g, ExpandLow5(v), opaque};
        } else if constexpr (S == Fmt::A1R5G5B5) {
            const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x7C00)), Lanes16(0x0210)); // >> 7, >> 12
            const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x03E0)), Lanes16(0x4200)); // >> 2, >> 7
            // The alpha bit copied through the lane by an arithmetic shift, then kept as 0 or 255.
            return {r, g, ExpandLow5(v), _mm_srli_epi16(_mm_srai_epi16(v, 15), 8)};
        } else if constexpr (S == Fmt::A4R4G4B4) {
            const __m128i nibble = Lanes16(0xF);
            const __m128i times17 = Lanes16(17);
            return {_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 8), nibble), times17),
                    _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 4), nibble), times17),
                    _mm_mullo_epi16(_mm_and_si128(v, nibble), times17),
                    _mm_mullo_epi16(_mm_srli_epi16(v, 12), times17)};
        } else {
            static_assert(S == Fmt::F4132, "two-byte format has no decoder");
            const __m128i l = _mm_and_si128(v, Lanes16(0xFF));
            return {l, l, l, _mm_srli_epi16(v, 8)};
        }
    } else if constexpr (FmtBytes(S) == 3) {
        __m128i low, high;
        LoadThreeBytePixels8(p, low, high);
        const __m128i b0 = ByteOfWords<0>(low, high);
        const __m128i b1 = ByteOfWords<1>(low, high);
        const __m128i b2 = _mm_packs_epi32(_mm_srli_epi32(low, 16), _mm_srli_epi32(high, 16)); // top bytes clear
        if constexpr (S == Fmt::F6201) {
            return {b0, b1, b2, opaque};
        } else {
            static_assert(S == Fmt::R8G8B8, "three-byte format has no decoder");
            return {b2, b1, b0, opaque};
        }
    } else {
        const __m128i low = Load16Bytes(p);
        const __m128i high = Load16Bytes(p + 16);
        const __m128i b0 = ByteOfWords<0>(low, high);
        const __m128i b1 = ByteOfWords<1>(low, high);
        const __m128i b2 = ByteOfWords<2>(low, high);
        if constexpr (S == Fmt::A8R8G8B8) {
            return {b2, b1, b0, ByteOfWords<3>(low, high)};
        } else if constexpr (S == Fmt::A8B8G8R8) {
            return {b0, b1, b2, ByteOfWords<3>(low, high)};
        } else if constexpr (S == Fmt::X8B8G8R8) {
            return {b0, b1, b2, opaque};
        } else {
            static_assert(S == Fmt::F8270, "four-byte format has no decoder");
            return {ByteOfWords<3>(low, high), b2, b1, b0};
        }
    }
}

inline __m128i Luminance8(const Channels8& c) {
    return _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(c.R, c.G), c.B), Lanes16(85 << 8)); // (sum * 85) >> 8
}

// Channel to nibble: plus 7 saturating at 255 (the lanes' high bytes stay clear), the top four bits.
inline __m128i Nibble8(__m128i c) {
    return _mm_srli_epi16(_mm_adds_epu8(c, Lanes16(7)), 4);
}

// Eight four-byte pixels from 16-bit lanes holding bytes 0-1 and bytes 2-3 of each.
inline void StoreWords8(uint8_t* p, __m128i low16, __m128i high16) {
    Store16Bytes(p, _mm_unpacklo_epi16(low16, high16));
    Store16Bytes(p + 16, _mm_unpackhi_epi16(low16, high16));
}

// Two bytes (each 0-255) in one 16-bit lane, first in the low byte.
inline __m128i BytePair(__m128i first, __m128i second) {
    return _mm_or_si128(first, _mm_slli_epi16(second, 8));
}

template <Fmt D> constexpr bool IsGreyTarget() {
    return D == Fmt::F2051 || D == Fmt::L8 || D == Fmt::F2052 || D == Fmt::F4132;
}

// Eight pixels of a target made of the luminance (and alpha, for F4132) in 16-bit lanes.
template <Fmt D> inline void EncodeGrey8(__m128i luminance, __m128i alpha, uint8_t* p) {
    static_assert(IsGreyTarget<D>(), "not a luminance target");
    if constexpr (D == Fmt::F4132) {
        Store16Bytes(p, BytePair(luminance, alpha));
    } else {
        __m128i v = luminance;
        if constexpr (D == Fmt::F2052) {
            v = _mm_or_si128(_mm_and_si128(luminance, Lanes16(0xF0)), Lanes16(0x0F));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
}

// The luminance of eight three-byte pixels at p (24 bytes, read exactly) in 16-bit lanes. A pixel's channel sum
// is one byte-sum (PSADBW against zero) of its 64-bit lane with only its three bytes kept: the pairs of pixels
// are loaded into 64-bit lanes, and the first and the second pixel of each pair summed apart, with no spread into
// channels. (sum * 85) >> 8 is the high half of sum * (85 << 8).
inline __m128i LuminanceOfThreeBytePixels8(const uint8_t* p) {
    __m128i pairs01, pairs23;
    LoadThreeBytePairs8(p, pairs01, pairs23);
    const __m128i pixel = _mm_set1_epi64x(0x00FFFFFF);
    const __m128i zero = _mm_setzero_si128();
    const auto sums = [&](__m128i pairs) {
        const __m128i first = _mm_sad_epu8(_mm_and_si128(pairs, pixel), zero);
        const __m128i second = _mm_sad_epu8(_mm_and_si128(_mm_srli_epi64(pairs, 24), pixel), zero);
        return _mm_or_si128(first, _mm_slli_epi64(second, 32)); // the four sums in 32-bit lanes, in pixel order
    };
    const __m128i low = sums(pairs01);
    const __m128i high = sums(pairs23);
    return _mm_mulhi_epu16(_mm_packs_epi32(low, high), Lanes16(85 << 8));
}

// pixelFollows: a pixel follows the eight in the row (a three-byte target may then write two bytes over it).
template <Fmt D> inline void Encode8(const Channels8& c, uint8_t* p, bool pixelFollows = false) {
    if constexpr (IsGreyTarget<D>()) {
        EncodeGrey8<D>(Luminance8(c), c.A, p);
    } else if constexpr (FmtBytes(D) == 1) {
        static_assert(D == Fmt::A8, "one-byte format has no encoder");
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(c.A, c.A));
    } else if constexpr (FmtBytes(D) == 2) {
        __m128i v;
        if constexpr (D == Fmt::R5G6B5) {
            v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(c.R, Lanes16(0xF8)), 8),
                                          _mm_slli_epi16(_mm_and_si128(c.G, Lanes16(0xFC)), 3)),
                             _mm_srli_epi16(c.B, 3));
        } else if constexpr (D == Fmt::A1R5G5B5) {
            const __m128i top5 = Lanes16(0xF8);
            v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(c.A, Lanes16(0x80)), 8),
                                          _mm_slli_epi16(_mm_and_si128(c.R, top5), 7)),
                             _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c.G, top5), 2), _mm_srli_epi16(c.B, 3)));
        } else {
            static_assert(D == Fmt::A4R4G4B4, "two-byte format has no encoder");
            v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(Nibble8(c.A), 12), _mm_slli_epi16(Nibble8(c.R), 8)),
                             _mm_or_si128(_mm_slli_epi16(Nibble8(c.G), 4), Nibble8(c.B)));
        }
        Store16Bytes(p, v);
    } else if constexpr (FmtBytes(D) == 3) {
        static_assert(D == Fmt::F6201, "three-byte format has no encoder");
        const __m128i rg = BytePair(c.R, c.G);
        StoreThreeBytePixels8(p, _mm_unpacklo_epi16(rg, c.B), _mm_unpackhi_epi16(rg, c.B), pixelFollows);
    } else if constexpr (D == Fmt::A8R8G8B8 || D == Fmt::X8R8G8B8) {
        StoreWords8(p, BytePair(c.B, c.G), BytePair(c.R, c.A));
    } else if constexpr (D == Fmt::A8B8G8R8) {
        StoreWords8(p, BytePair(c.R, c.G), BytePair(c.B, c.A));
    } else {
        static_assert(D == Fmt::F8270, "four-byte format has no encoder");
        StoreWords8(p, BytePair(c.A, c.B), BytePair(c.G, c.R));
    }
}

// A row through Decode8/Encode8, eight pixels a step, the plain loop for the rest. Only for pairs that are
// Encode<D>(Decode<S>(v)) by definition.
template <Fmt S, Fmt D> void ConvertRowSse2(const void* source, void* target, uint32_t count) {
    static_assert(!IsDefinedDirectly<S, D>(), "a pair defined directly has no channel form");
    constexpr uint32_t sb = FmtBytes(S);
    constexpr uint32_t db = FmtBytes(D);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    if constexpr (db == 3 && !(sb == 3 && IsGreyTarget<D>())) {
        // Into three-byte pixels, sixteen a step while a pixel follows them: each store may then run over.
        for (; i + 16 < count; i += 16) {
            Encode8<D>(Decode8<S>(s + i * sb), d + i * db, true);
            Encode8<D>(Decode8<S>(s + (i + 8) * sb), d + (i + 8) * db, true);
        }
    }
    for (; i + 8 <= count; i += 8) {
        if constexpr (sb == 3 && IsGreyTarget<D>()) {
            EncodeGrey8<D>(LuminanceOfThreeBytePixels8(s + i * sb), Lanes16(255), d + i * db); // opaque sources
        } else {
            Encode8<D>(Decode8<S>(s + i * sb), d + i * db, i + 8 < count);
        }
    }
    ConvertRowScalar<S, D>(s + i * sb, d + i * db, count - i);
}
// ---------------------------------------------------------------------------------------------------------------
// Pixels of three and four bytes whose channels are whole bytes, converted in 32-bit lanes by moving each channel's
// byte to its place: one shift and one mask for all channels that move by the same distance, the opaque alpha of a
// source without alpha ORed in. No channel form: a three-byte pixel spread into a lane converts as it lies.

// The byte of each channel in the pixel word, -1 when the format has no such channel (its alpha reads as 255).
struct ByteLayout {
    int R, G, B, A;
};

template <Fmt F> constexpr ByteLayout LayoutOf() {
    if constexpr (F == Fmt::F6201 || F == Fmt::X8B8G8R8) {
        return {0, 1, 2, -1};
    } else if constexpr (F == Fmt::R8G8B8) {
        return {2, 1, 0, -1};
    } else if constexpr (F == Fmt::A8R8G8B8 || F == Fmt::X8R8G8B8) {
        return {2, 1, 0, 3}; // X8R8G8B8 as a target carries alpha as A8R8G8B8 does
    } else if constexpr (F == Fmt::A8B8G8R8) {
        return {0, 1, 2, 3};
    } else {
        static_assert(F == Fmt::F8270, "format is not a whole-byte layout");
        return {3, 2, 1, 0};
    }
}

template <Fmt F> constexpr bool IsWholeByteSource() {
    return F == Fmt::F6201 || F == Fmt::R8G8B8 || F == Fmt::A8R8G8B8 || F == Fmt::A8B8G8R8 || F == Fmt::X8B8G8R8 ||
           F == Fmt::F8270;
}
template <Fmt F> constexpr bool IsWholeByteTarget() {
    return F == Fmt::F6201 || F == Fmt::A8R8G8B8 || F == Fmt::X8R8G8B8 || F == Fmt::A8B8G8R8 || F == Fmt::F8270;
}
template <Fmt S, Fmt D> constexpr bool IsByteMove() {
    return IsWholeByteSource<S>() && IsWholeByteTarget<D>() && !IsDefinedDirectly<S, D>();
}

// The mask of the target bits that receive a byte moved by `delta` bytes (positive: towards the high end).
template <Fmt S, Fmt D> constexpr uint32_t MovedBy(int delta) {
    constexpr ByteLayout s = LayoutOf<S>(), d = LayoutOf<D>();
    const int from[4] = {s.R, s.G, s.B, s.A}, to[4] = {d.R, d.G, d.B, d.A};
    uint32_t mask = 0;
    for (int c = 0; c < 4; ++c) {
        if (from[c] >= 0 && to[c] >= 0 && to[c] - from[c] == delta) {
            mask |= 0xFFu << (8 * to[c]);
        }
    }
    return mask;
}

// The byte of the target's alpha when the source has none (it is set), 0 otherwise.
template <Fmt S, Fmt D> constexpr uint32_t OpaqueAlpha() {
    constexpr ByteLayout s = LayoutOf<S>(), d = LayoutOf<D>();
    return s.A < 0 && d.A >= 0 ? 0xFFu << (8 * d.A) : 0;
}

template <Fmt S, Fmt D, int Delta> inline __m128i MoveChannels(__m128i v, __m128i out) {
    constexpr uint32_t mask = MovedBy<S, D>(Delta);
    if constexpr (mask == 0) {
        return out;
    } else {
        __m128i moved = v;
        if constexpr (Delta > 0) {
            moved = _mm_slli_epi32(v, 8 * Delta);
        } else if constexpr (Delta < 0) {
            moved = _mm_srli_epi32(v, -8 * Delta);
        }
        // A shift clears the bytes it moves in; the mask is needed only to drop bytes that are not channels.
        constexpr uint32_t reach = Delta >= 0 ? 0xFFFFFFFFu << (8 * Delta) : 0xFFFFFFFFu >> (-8 * Delta);
        if constexpr (mask != reach) {
            moved = _mm_and_si128(moved, _mm_set1_epi32(static_cast<int>(mask)));
        }
        return _mm_or_si128(out, moved);
    }
}

// Four pixels of S in 32-bit lanes (bytes past a three-byte pixel ignored) as four pixels of D; the top byte of a
// three-byte target is clear.
template <Fmt S, Fmt D> inline __m128i MoveBytes(__m128i v) {
    __m128i out = _mm_set1_epi32(static_cast<int>(OpaqueAlpha<S, D>()));
    out = MoveChannels<S, D, -3>(v, out);
    out = MoveChannels<S, D, -2>(v, out);
    out = MoveChannels<S, D, -1>(v, out);
    out = MoveChannels<S, D, 0>(v, out);
    out = MoveChannels<S, D, 1>(v, out);
    out = MoveChannels<S, D, 2>(v, out);
    return MoveChannels<S, D, 3>(v, out);
}

// Eight pixels of Bytes (three or four) bytes at p, read exactly, as two vectors of four 32-bit lanes.
template <uint32_t Bytes> inline void LoadLanes8(const uint8_t* p, __m128i& low, __m128i& high) {
    if constexpr (Bytes == 3) {
        LoadThreeBytePixels8(p, low, high);
    } else {
        low = Load16Bytes(p);
        high = Load16Bytes(p + 16);
    }
}

// Eight pixels from two vectors of four 32-bit lanes (a three-byte pixel's top byte clear), written exactly.
template <uint32_t Bytes> inline void StoreLanes8(uint8_t* p, __m128i low, __m128i high, bool pixelFollows) {
    if constexpr (Bytes == 3) {
        StoreThreeBytePixels8(p, low, high, pixelFollows);
    } else {
        Store16Bytes(p, low);
        Store16Bytes(p + 16, high);
    }
}

// A row between whole-byte layouts of three and four bytes, eight pixels a step, the plain loop for the rest.
template <Fmt S, Fmt D> void ConvertRowByteMove(const void* source, void* target, uint32_t count) {
    static_assert(IsByteMove<S, D>(), "not a pair of whole-byte layouts");
    constexpr uint32_t sb = FmtBytes(S);
    constexpr uint32_t db = FmtBytes(D);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i low, high;
        LoadLanes8<sb>(s + i * sb, low, high);
        StoreLanes8<db>(d + i * db, MoveBytes<S, D>(low), MoveBytes<S, D>(high), i + 8 < count);
    }
    ConvertRowScalar<S, D>(s + i * sb, d + i * db, count - i);
}
#endif

} // namespace pixel_kernels
