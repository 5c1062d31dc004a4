// Row kernels with SSSE3 byte shuffles (PSHUFB) and byte multiply-adds (PMADDUBSW) in 128-bit vectors, for the
// processors that run SSSE3 (where one runs AVX2 too, the 256-bit kernels take the pairs they have): the rows whose
// SSE2 kernels spend most of their work laying out three-byte pixels with shifts and masks (F6201 from and into the
// 16-bit formats and into the grey formats, the three-byte whole-byte layouts from and into the four-byte ones), the
// byte moves between the four-byte layouts, the four-byte layouts into A4R4G4B4 and A1R5G5B5 and F4132 into A4R4G4B4
// (bytes rounded or cut in 8-bit lanes and joined by multiply-adds), and F2052 into R5G6B5 by lookups. Each kernel is
// compiled for SSSE3 by a function attribute and is put in the matrix only when the processor runs SSSE3; the last
// pixels of a row, fewer than one vector step, go to the row's SSE2 form, Rest. Included by pixel_convert.cpp only.
//
// The 256-bit kernels work on eight pixels per 128-bit half with the same shuffle controls; these take one such half
// per vector and build their controls with the same constexpr builders (the low sixteen bytes of each Mask32).
#pragma once

#include <tmmintrin.h>

#include <cstdint>

#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/pixel_convert_avx2.h"
#include "UserModeDX/resource/pixel_convert_kernels.h"

#define ORX_SSSE3 __attribute__((target("ssse3")))

namespace pixel_ssse3 {

using pixel_avx2::ByteAt;
using pixel_avx2::kZero;
using pixel_avx2::Mask32;
using pixel_kernels::Fmt;
using pixel_kernels::Lanes16;
using pixel_kernels::Load16Bytes;
using pixel_kernels::Store16Bytes;

// The control in a mask's first sixteen bytes (a Mask32 is aligned to 32 bytes).
ORX_SSSE3 inline __m128i Control128(const Mask32& m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m.Bytes));
}

constexpr Mask32 FromHalf(const int8_t (&half)[16]) {
    return pixel_avx2::BothHalves(half);
}

// Eight three-byte pixels written exactly as 24 bytes from two pair vectors: bytes 0-15 and 16-23 each gathered by
// two shuffles.
template <ByteAt R, ByteAt G, ByteAt B> ORX_SSSE3 inline void StoreThreeBytePixels8(uint8_t* p, __m128i x, __m128i y) {
    using pixel_avx2::StoreMask;
    static constexpr Mask32 kHeadX = StoreMask(0, 0, R, G, B), kHeadY = StoreMask(0, 1, R, G, B);
    static constexpr Mask32 kTailX = StoreMask(1, 0, R, G, B), kTailY = StoreMask(1, 1, R, G, B);
    const __m128i head = _mm_or_si128(_mm_shuffle_epi8(x, Control128(kHeadX)), _mm_shuffle_epi8(y, Control128(kHeadY)));
    const __m128i tail = _mm_or_si128(_mm_shuffle_epi8(x, Control128(kTailX)), _mm_shuffle_epi8(y, Control128(kTailY)));
    Store16Bytes(p, head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), tail);
}

// Eight three-byte pixels given as their bytes 0-15 (head) and 8-23 (tail) as one pair vector holding channels `Low`
// and `High` of each pixel in its 16-bit lane: one shuffle of each.
template <int Low, int High> ORX_SSSE3 inline __m128i PairsOfThreeBytePixels(__m128i head, __m128i tail) {
    static constexpr Mask32 kHead = pixel_avx2::LoadMask(0, Low, High), kTail = pixel_avx2::LoadMask(1, Low, High);
    return _mm_or_si128(_mm_shuffle_epi8(head, Control128(kHead)), _mm_shuffle_epi8(tail, Control128(kTail)));
}

// ---------------------------------------------------------------------------------------------------------------
// The 16-bit formats into F6201: the channels of eight pixels in two pair vectors, then the three-byte layout by
// shuffles. Red and green share a lane (red low), blue has one of its own.

ORX_SSSE3 inline __m128i ExpandBlue5(__m128i v) {
    return _mm_mulhi_epu16(_mm_slli_epi16(v, 11), Lanes16(0x0108));
}

ORX_SSSE3 inline void R5G6B5Channels(__m128i v, __m128i& redGreen, __m128i& blue) {
    const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0xF800)), Lanes16(0x0108));
    const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x07E0)), Lanes16(0x2080));
    redGreen = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    blue = ExpandBlue5(v);
}

ORX_SSSE3 inline void A1R5G5B5Channels(__m128i v, __m128i& redGreen, __m128i& blue) {
    const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x7C00)), Lanes16(0x0210));
    const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x03E0)), Lanes16(0x4200));
    redGreen = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    blue = ExpandBlue5(v);
}

// A channel is 17 times its nibble, a sixteen-entry lookup: the low nibbles of a lane's two bytes are blue and red,
// the high ones green and alpha.
inline constexpr int8_t kTimes17[16] = {0,    17,   34,  51,  68,  85,  102, 119,
                                        -120, -103, -86, -69, -52, -35, -18, -1}; // 136 ... 255

ORX_SSSE3 inline void A4R4G4B4Channels(__m128i v, __m128i& blueRed, __m128i& greenAlpha) {
    static constexpr Mask32 kTable = FromHalf(kTimes17);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    blueRed = _mm_shuffle_epi8(Control128(kTable), _mm_and_si128(v, nibble));
    greenAlpha = _mm_shuffle_epi8(Control128(kTable), _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
}

// Sixteen pixels a step (two independent groups), then eight, then Rest.
template <void (*Channels)(__m128i, __m128i&, __m128i&), ByteAt R, ByteAt G, ByteAt B, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void Row16BitToF6201Ssse3(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i x0, y0, x1, y1;
        Channels(Load16Bytes(s + i * 2), x0, y0);
        Channels(Load16Bytes(s + i * 2 + 16), x1, y1);
        StoreThreeBytePixels8<R, G, B>(d + i * 3, x0, y0);
        StoreThreeBytePixels8<R, G, B>(d + i * 3 + 24, x1, y1);
    }
    if (i + 8 <= count) {
        __m128i x, y;
        Channels(Load16Bytes(s + i * 2), x, y);
        StoreThreeBytePixels8<R, G, B>(d + i * 3, x, y);
        i += 8;
    }
    Rest(s + i * 2, d + i * 3, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F6201 into the 16-bit formats: eight pixels gathered into a green-red pair vector (green low, red high) and a blue
// one, so that each field is one shift and one mask from its place.

ORX_SSSE3 inline __m128i F6201ToR5G6B5(__m128i greenRed, __m128i blue) {
    const __m128i r = _mm_and_si128(greenRed, Lanes16(0xF800));
    const __m128i g = _mm_and_si128(_mm_slli_epi16(greenRed, 3), Lanes16(0x07E0));
    return _mm_or_si128(_mm_or_si128(r, g), _mm_srli_epi16(blue, 3));
}

ORX_SSSE3 inline __m128i F6201ToA1R5G5B5(__m128i greenRed, __m128i blue) {
    const __m128i r = _mm_and_si128(_mm_srli_epi16(greenRed, 1), Lanes16(0x7C00));
    const __m128i g = _mm_and_si128(_mm_slli_epi16(greenRed, 2), Lanes16(0x03E0));
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(_mm_srli_epi16(blue, 3), Lanes16(0x8000)));
}

// The channels arrive already rounded (plus 7, saturating): each nibble is its byte's top four bits.
ORX_SSSE3 inline __m128i F6201ToA4R4G4B4(__m128i greenRed, __m128i blue) {
    const __m128i r = _mm_and_si128(_mm_srli_epi16(greenRed, 4), Lanes16(0x0F00));
    const __m128i g = _mm_and_si128(greenRed, Lanes16(0x00F0));
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(_mm_srli_epi16(blue, 4), Lanes16(0xF000)));
}

// Eight pixels at p (24 bytes, read exactly) through Fields. RoundToNibbles: every source byte takes the saturating
// add of 7 as loaded (the A4R4G4B4 rounding).
template <__m128i (*Fields)(__m128i, __m128i), bool RoundToNibbles>
ORX_SSSE3 inline __m128i F6201To16BitEight(const uint8_t* p) {
    __m128i head = Load16Bytes(p);     // bytes 0-15
    __m128i tail = Load16Bytes(p + 8); // bytes 8-23
    if constexpr (RoundToNibbles) {
        head = _mm_adds_epu8(head, _mm_set1_epi8(7));
        tail = _mm_adds_epu8(tail, _mm_set1_epi8(7));
    }
    return Fields(PairsOfThreeBytePixels<1, 0>(head, tail), PairsOfThreeBytePixels<2, -1>(head, tail));
}

template <__m128i (*Fields)(__m128i, __m128i), bool RoundToNibbles, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowF6201To16BitSsse3(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = F6201To16BitEight<Fields, RoundToNibbles>(s + i * 3);
        const __m128i b = F6201To16BitEight<Fields, RoundToNibbles>(s + i * 3 + 24);
        Store16Bytes(d + i * 2, a);
        Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 2, F6201To16BitEight<Fields, RoundToNibbles>(s + i * 3));
        i += 8;
    }
    Rest(s + i * 3, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// Between the three-byte whole-byte layouts (F6201, R8G8B8) and the four-byte ones: every target byte is a source
// byte or clear, so each target vector is one shuffle of one or two source vectors, and the opaque alpha of a
// source without alpha is ORed in.

// The source byte of byte `t` of a target pixel, -1 when it is none.
template <Fmt S, Fmt D> constexpr int SourceByteOf(int t) {
    constexpr pixel_kernels::ByteLayout s = pixel_kernels::LayoutOf<S>(), d = pixel_kernels::LayoutOf<D>();
    const int from[4] = {s.R, s.G, s.B, s.A}, to[4] = {d.R, d.G, d.B, d.A};
    for (int c = 0; c < 4; ++c) {
        if (to[c] == t && from[c] >= 0) {
            return from[c];
        }
    }
    return -1;
}

// Four three-byte pixels starting at byte `at` of a vector, as four four-byte pixels.
template <Fmt S, Fmt D> constexpr Mask32 ThreeToFourMask(int at) {
    int8_t half[16] = {};
    for (int j = 0; j < 16; ++j) {
        const int from = SourceByteOf<S, D>(j % 4);
        half[j] = from < 0 ? kZero : static_cast<int8_t>(at + 3 * (j / 4) + from);
    }
    return FromHalf(half);
}

template <Fmt S, Fmt D> ORX_SSSE3 inline __m128i ThreeToFour(__m128i v, const Mask32& mask) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(pixel_kernels::OpaqueAlpha<S, D>()));
    return _mm_or_si128(_mm_shuffle_epi8(v, Control128(mask)), opaque);
}

// Sixteen pixels a step from four loads that cover their 48 bytes exactly (the last one starting four bytes early),
// then eight from two (bytes 0-15 and 8-23), then Rest.
template <Fmt S, Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowThreeToFourByteSsse3(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 3 && pixel_kernels::FmtBytes(D) == 4, "not three into four bytes");
    static constexpr Mask32 kAt0 = ThreeToFourMask<S, D>(0), kAt4 = ThreeToFourMask<S, D>(4);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* p = s + i * 3;
        uint8_t* q = d + i * 4;
        Store16Bytes(q, ThreeToFour<S, D>(Load16Bytes(p), kAt0));
        Store16Bytes(q + 16, ThreeToFour<S, D>(Load16Bytes(p + 12), kAt0));
        Store16Bytes(q + 32, ThreeToFour<S, D>(Load16Bytes(p + 24), kAt0));
        Store16Bytes(q + 48, ThreeToFour<S, D>(Load16Bytes(p + 32), kAt4));
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 4, ThreeToFour<S, D>(Load16Bytes(s + i * 3), kAt0));
        Store16Bytes(d + i * 4 + 16, ThreeToFour<S, D>(Load16Bytes(s + i * 3 + 8), kAt4));
        i += 8;
    }
    Rest(s + i * 3, d + i * 4, count - i);
}

// Bytes [16 * part, 16 * part + 16) of three-byte target pixels taken from the four-byte source pixels
// 4 * vector ... 4 * vector + 3 (one vector); clear where they come from another vector.
template <Fmt S, Fmt D> constexpr Mask32 FourToThreeMask(int part, int vector) {
    int8_t half[16] = {};
    for (int j = 0; j < 16; ++j) {
        const int k = 16 * part + j, pixel = k / 3;
        const int from = SourceByteOf<S, D>(k % 3);
        half[j] = pixel / 4 == vector && from >= 0 ? static_cast<int8_t>(4 * (pixel % 4) + from) : kZero;
    }
    return FromHalf(half);
}

ORX_SSSE3 inline __m128i Shuffle(__m128i v, const Mask32& m) {
    return _mm_shuffle_epi8(v, Control128(m));
}

// Sixteen pixels a step (48 bytes in three stores, each from two shuffles), then eight (24 bytes), then Rest.
template <Fmt S, Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowFourToThreeByteSsse3(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 4 && pixel_kernels::FmtBytes(D) == 3, "not four into three bytes");
    static constexpr Mask32 k00 = FourToThreeMask<S, D>(0, 0), k01 = FourToThreeMask<S, D>(0, 1);
    static constexpr Mask32 k11 = FourToThreeMask<S, D>(1, 1), k12 = FourToThreeMask<S, D>(1, 2);
    static constexpr Mask32 k22 = FourToThreeMask<S, D>(2, 2), k23 = FourToThreeMask<S, D>(2, 3);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* p = s + i * 4;
        uint8_t* q = d + i * 3;
        const __m128i a = Load16Bytes(p), b = Load16Bytes(p + 16), c = Load16Bytes(p + 32), e = Load16Bytes(p + 48);
        Store16Bytes(q, _mm_or_si128(Shuffle(a, k00), Shuffle(b, k01)));
        Store16Bytes(q + 16, _mm_or_si128(Shuffle(b, k11), Shuffle(c, k12)));
        Store16Bytes(q + 32, _mm_or_si128(Shuffle(c, k22), Shuffle(e, k23)));
    }
    if (i + 8 <= count) {
        const __m128i a = Load16Bytes(s + i * 4), b = Load16Bytes(s + i * 4 + 16);
        Store16Bytes(d + i * 3, _mm_or_si128(Shuffle(a, k00), Shuffle(b, k01)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i * 3 + 16), Shuffle(b, k11));
        i += 8;
    }
    Rest(s + i * 4, d + i * 3, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F6201 into the grey formats: the luminance ((R + G + B) * 85) >> 8 of eight pixels, red and green gathered as byte
// pairs and summed by one multiply-add of bytes against 1, blue in a lane of its own; (sum * 85) >> 8 is the high
// half of sum * (85 << 8).

ORX_SSSE3 inline __m128i LuminanceOfThreeBytePixels8(const uint8_t* p) {
    const __m128i head = Load16Bytes(p);     // bytes 0-15
    const __m128i tail = Load16Bytes(p + 8); // bytes 8-23
    const __m128i redGreen = PairsOfThreeBytePixels<0, 1>(head, tail);
    const __m128i blue = PairsOfThreeBytePixels<2, -1>(head, tail);
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(redGreen, _mm_set1_epi8(1)), blue);
    return _mm_mulhi_epu16(sum, Lanes16(85 << 8));
}

// A luminance in 16-bit lanes as the grey target's pixel (F6201 is opaque: F4132's alpha byte is 255).
template <Fmt D> ORX_SSSE3 inline __m128i GreyPixels(__m128i luminance) {
    if constexpr (D == Fmt::F2052) {
        return _mm_or_si128(_mm_and_si128(luminance, Lanes16(0xF0)), Lanes16(0x0F));
    } else if constexpr (D == Fmt::F4132) {
        return _mm_or_si128(luminance, Lanes16(0xFF00));
    } else {
        static_assert(D == Fmt::F2051 || D == Fmt::L8, "not a grey target");
        return luminance;
    }
}

// Sixteen pixels a step (a one-byte target takes one pack and one store), then eight, then Rest.
template <Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowF6201ToGreySsse3(const void* source, void* target, uint32_t count) {
    constexpr bool twoBytes = D == Fmt::F4132;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = GreyPixels<D>(LuminanceOfThreeBytePixels8(s + i * 3));
        const __m128i b = GreyPixels<D>(LuminanceOfThreeBytePixels8(s + i * 3 + 24));
        if constexpr (twoBytes) {
            Store16Bytes(d + i * 2, a);
            Store16Bytes(d + i * 2 + 16, b);
        } else {
            Store16Bytes(d + i, _mm_packus_epi16(a, b));
        }
    }
    if (i + 8 <= count) {
        const __m128i a = GreyPixels<D>(LuminanceOfThreeBytePixels8(s + i * 3));
        if constexpr (twoBytes) {
            Store16Bytes(d + i * 2, a);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, a));
        }
        i += 8;
    }
    Rest(s + i * 3, d + i * (twoBytes ? 2 : 1), count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// The four-byte layouts with alpha into A4R4G4B4: the bytes put in A8R8G8B8's order (blue, green, red, alpha) by one
// shuffle, each rounded to its nibble in 8-bit lanes (plus 7 saturating, the top four bits), and each pair of
// nibbles joined into its target byte by one multiply-add of bytes against 1 and 16; one pack gives eight pixels.

template <Fmt S> ORX_SSSE3 inline __m128i NibbleBytesOfFour(__m128i v) {
    if constexpr (S != Fmt::A8R8G8B8) {
        static constexpr Mask32 kOrder = pixel_avx2::ByteMoveMask<S, Fmt::A8R8G8B8>();
        v = _mm_shuffle_epi8(v, Control128(kOrder));
    }
    const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(v, _mm_set1_epi8(7)), 4), _mm_set1_epi8(0x0F));
    return _mm_maddubs_epi16(nibbles, Lanes16(0x1001)); // low nibble + 16 * high nibble, at most 255
}

template <Fmt S> ORX_SSSE3 inline __m128i FourByteToA4R4G4B4Eight(const uint8_t* p) {
    return _mm_packus_epi16(NibbleBytesOfFour<S>(Load16Bytes(p)), NibbleBytesOfFour<S>(Load16Bytes(p + 16)));
}

// Sixteen pixels a step, then eight, then Rest.
template <Fmt S, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowFourByteToA4R4G4B4Ssse3(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 4 && pixel_kernels::LayoutOf<S>().A >= 0, "a four-byte layout");
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = FourByteToA4R4G4B4Eight<S>(s + i * 4);
        const __m128i b = FourByteToA4R4G4B4Eight<S>(s + i * 4 + 32);
        Store16Bytes(d + i * 2, a);
        Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 2, FourByteToA4R4G4B4Eight<S>(s + i * 4));
        i += 8;
    }
    Rest(s + i * 4, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F2052 into R5G6B5: the pixel follows from the grey nibble (the high one) alone, a sixteen-entry lookup for each
// byte of the target pixel (the 256-bit kernel's tables), sixteen pixels a step in 8-bit lanes.

template <PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowF2052ToR5G6B5Ssse3(const void* source, void* target, uint32_t count) {
    static constexpr Mask32 kLow = pixel_avx2::F2052ToR5G6B5Table<0>(), kHigh = pixel_avx2::F2052ToR5G6B5Table<8>();
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i grey = _mm_and_si128(_mm_srli_epi16(Load16Bytes(s + i), 4), _mm_set1_epi8(0x0F));
        const __m128i low = _mm_shuffle_epi8(Control128(kLow), grey);
        const __m128i high = _mm_shuffle_epi8(Control128(kHigh), grey);
        Store16Bytes(d + i * 2, _mm_unpacklo_epi8(low, high));
        Store16Bytes(d + i * 2 + 16, _mm_unpackhi_epi8(low, high));
    }
    Rest(s + i, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// Four-byte whole-byte layouts into each other: one shuffle per four pixels (the 256-bit kernel's control), the
// opaque alpha of a source without alpha ORed in; sixteen pixels a step, then four, then Rest.

ORX_SSSE3 inline void MoveFourPixels(const uint8_t* s, uint8_t* d, const Mask32& move, __m128i opaque) {
    Store16Bytes(d, _mm_or_si128(_mm_shuffle_epi8(Load16Bytes(s), Control128(move)), opaque));
}

template <Fmt S, Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowFourByteMoveSsse3(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 4 && pixel_kernels::FmtBytes(D) == 4, "not four-byte layouts");
    static constexpr Mask32 kMove = pixel_avx2::ByteMoveMask<S, D>();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(pixel_kernels::OpaqueAlpha<S, D>()));
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        MoveFourPixels(s + i * 4, d + i * 4, kMove, opaque);
        MoveFourPixels(s + i * 4 + 16, d + i * 4 + 16, kMove, opaque);
        MoveFourPixels(s + i * 4 + 32, d + i * 4 + 32, kMove, opaque);
        MoveFourPixels(s + i * 4 + 48, d + i * 4 + 48, kMove, opaque);
    }
    for (; i + 4 <= count; i += 4) {
        MoveFourPixels(s + i * 4, d + i * 4, kMove, opaque);
    }
    Rest(s + i * 4, d + i * 4, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// The four-byte layouts into A1R5G5B5: the bytes put in A8R8G8B8's order by one shuffle (the opaque alpha of a
// source without alpha ORed in), each byte's top five bits moved to its bottom by one shift and mask (alpha's top
// bit to bit 4), then the fields joined by two multiply-adds: bytes against 1, 32, 1, 2 give B5 + 32 * G5 and
// R5 + 32 * A1 in 16-bit lanes, those against 1 and 1024 the pixel in a 32-bit lane; two shuffles pack eight.

template <Fmt S> ORX_SSSE3 inline __m128i A1R5G5B5OfFour(__m128i v) {
    if constexpr (S != Fmt::A8R8G8B8) {
        static constexpr Mask32 kOrder = pixel_avx2::ByteMoveMask<S, Fmt::A8R8G8B8>();
        v = _mm_shuffle_epi8(v, Control128(kOrder));
    }
    if constexpr (pixel_kernels::OpaqueAlpha<S, Fmt::A8R8G8B8>() != 0) {
        v = _mm_or_si128(v, _mm_set1_epi32(static_cast<int>(pixel_kernels::OpaqueAlpha<S, Fmt::A8R8G8B8>())));
    }
    const __m128i top = _mm_and_si128(_mm_srli_epi16(v, 3), _mm_set1_epi32(0x101F1F1F));
    const __m128i pairs = _mm_maddubs_epi16(top, _mm_set1_epi32(0x02012001));
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x04000001));
}

// The low sixteen bits of each 32-bit lane of a (pixels 0-3) and b (4-7) as eight 16-bit lanes.
ORX_SSSE3 inline __m128i LowHalvesOf(__m128i a, __m128i b) {
    static constexpr int8_t kFirst[16] = {0,     1,     4,     5,     8,     9,     12,    13,
                                          kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero};
    static constexpr int8_t kSecond[16] = {kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                           0,     1,     4,     5,     8,     9,     12,    13};
    static constexpr Mask32 kLow = FromHalf(kFirst), kHigh = FromHalf(kSecond);
    return _mm_or_si128(_mm_shuffle_epi8(a, Control128(kLow)), _mm_shuffle_epi8(b, Control128(kHigh)));
}

template <Fmt S> ORX_SSSE3 inline __m128i FourByteToA1R5G5B5Eight(const uint8_t* p) {
    return LowHalvesOf(A1R5G5B5OfFour<S>(Load16Bytes(p)), A1R5G5B5OfFour<S>(Load16Bytes(p + 16)));
}

// Sixteen pixels a step, then eight, then Rest.
template <Fmt S, PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowFourByteToA1R5G5B5Ssse3(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 4, "a four-byte layout");
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = FourByteToA1R5G5B5Eight<S>(s + i * 4);
        const __m128i b = FourByteToA1R5G5B5Eight<S>(s + i * 4 + 32);
        Store16Bytes(d + i * 2, a);
        Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 2, FourByteToA1R5G5B5Eight<S>(s + i * 4));
        i += 8;
    }
    Rest(s + i * 4, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F4132 (luminance low, alpha high) into A4R4G4B4: both bytes rounded to their nibbles in 8-bit lanes; the target's
// low byte is the luminance nibble twice, 17 times it (a sixteen-entry lookup), its high byte the luminance nibble
// and the alpha nibble above it (one multiply-add of the bytes against 1 and 16).

ORX_SSSE3 inline __m128i F4132ToA4R4G4B4Eight(__m128i v) {
    static constexpr Mask32 kTable = FromHalf(kTimes17);
    const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(v, _mm_set1_epi8(7)), 4), _mm_set1_epi8(0x0F));
    const __m128i high = _mm_slli_epi16(_mm_maddubs_epi16(nibbles, Lanes16(0x1001)), 8);
    const __m128i low = _mm_and_si128(_mm_shuffle_epi8(Control128(kTable), nibbles), Lanes16(0x00FF));
    return _mm_or_si128(high, low);
}

template <PIXEL_ROW_CONVERTER Rest>
ORX_SSSE3 void RowF4132ToA4R4G4B4Ssse3(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = F4132ToA4R4G4B4Eight(Load16Bytes(s + i * 2));
        const __m128i b = F4132ToA4R4G4B4Eight(Load16Bytes(s + i * 2 + 16));
        Store16Bytes(d + i * 2, a);
        Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 2, F4132ToA4R4G4B4Eight(Load16Bytes(s + i * 2)));
        i += 8;
    }
    Rest(s + i * 2, d + i * 2, count - i);
}

} // namespace pixel_ssse3
