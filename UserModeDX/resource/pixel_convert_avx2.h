// Row kernels in 256-bit vectors (AVX2), sixteen pixels a step, for the rows whose SSE2 kernels spend most of their
// work on laying out three-byte pixels or on nibble arithmetic, for the grey one-byte formats into R5G6B5, for
// F6201 into the grey formats and for the four-byte whole-byte layouts into each other. Each
// kernel is compiled for AVX2 by a function attribute and is put in the matrix only when the processor runs AVX2; the
// rest of a row (fewer than sixteen pixels) goes to the row's SSE2 form, Rest. Included by pixel_convert.cpp only.
//
// A byte shuffle (VPSHUFB) works inside each 128-bit half, so every half holds eight pixels: in 16-bit lanes for
// the two-byte formats, and 24 bytes, read or written as bytes 0-15 and 16-23, for the three-byte F6201.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/pixel_convert_kernels.h"

#define ORX_AVX2 __attribute__((target("avx2")))

namespace pixel_avx2 {

// A shuffle control, the same sixteen bytes in both halves.
struct alignas(32) Mask32 {
    int8_t Bytes[32];
};

// Where a pixel's channel lies in a 16-bit pair lane: the lane's low (0) or high (1) byte of the first (0) or the
// second (1) pair vector.
struct ByteAt {
    int Vector;
    int Byte;
};
constexpr int8_t kZero = -128; // a control byte with its top bit set clears the byte

constexpr Mask32 BothHalves(const int8_t (&half)[16]) {
    Mask32 m{};
    for (int i = 0; i < 16; ++i) {
        m.Bytes[i] = half[i];
        m.Bytes[16 + i] = half[i];
    }
    return m;
}

// Storing: the control that takes bytes [16 * part, 16 * part + 16) of eight three-byte pixels (red, green, blue
// bytes; at most 24) from pair vector `vector`, given where each channel lies.
constexpr Mask32 StoreMask(int part, int vector, ByteAt red, ByteAt green, ByteAt blue) {
    const ByteAt channels[3] = {red, green, blue};
    int8_t half[16] = {};
    for (int j = 0; j < 16; ++j) {
        const int k = part * 16 + j;
        half[j] = kZero;
        if (k < 24 && channels[k % 3].Vector == vector) {
            half[j] = static_cast<int8_t>(2 * (k / 3) + channels[k % 3].Byte);
        }
    }
    return BothHalves(half);
}

// Loading: the control that gathers, from bytes [8 * part, 8 * part + 16) of eight three-byte pixels, the channels
// `low` and `high` (0 red, 1 green, 2 blue, -1 none) of each pixel into its 16-bit lane. Part 0 supplies the bytes
// before 16, part 1 the rest.
constexpr Mask32 LoadMask(int part, int low, int high) {
    int8_t half[16] = {};
    for (int j = 0; j < 16; ++j) {
        const int channel = j % 2 == 0 ? low : high;
        const int k = 3 * (j / 2) + channel;
        half[j] = kZero;
        if (channel >= 0 && (k < 16) == (part == 0)) {
            half[j] = static_cast<int8_t>(k - 8 * part);
        }
    }
    return BothHalves(half);
}

// Clears the upper halves of the vector registers before a row's SSE2 rest and the return: legacy SSE code after
// 256-bit code with those halves in use runs several times slower on some processors. The compiler inserts this
// itself on most exits, but not on every tail call (one row measured 3-4x slower SSE2 rows after it without).
ORX_AVX2 inline void FinishWithSse2() {
    _mm256_zeroupper();
}

ORX_AVX2 inline __m256i Control(const Mask32& m) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.Bytes));
}
ORX_AVX2 inline __m256i Lanes16(uint16_t v) {
    return _mm256_set1_epi16(static_cast<short>(v));
}
ORX_AVX2 inline __m256i Load32Bytes(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ORX_AVX2 inline void Store32Bytes(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Sixteen bytes at p in the low half, sixteen at p + 24 (the next eight three-byte pixels) in the high half.
ORX_AVX2 inline __m256i LoadHalves(const uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Sixteen three-byte pixels written exactly as 48 bytes from two pair vectors (pixels 0-7 in the low halves, 8-15
// in the high ones): per half, bytes 0-15 and 16-23 each gathered by two shuffles.
template <ByteAt R, ByteAt G, ByteAt B> ORX_AVX2 inline void StoreThreeBytePixels16(uint8_t* p, __m256i x, __m256i y) {
    static constexpr Mask32 kHeadX = StoreMask(0, 0, R, G, B), kHeadY = StoreMask(0, 1, R, G, B);
    static constexpr Mask32 kTailX = StoreMask(1, 0, R, G, B), kTailY = StoreMask(1, 1, R, G, B);
    const __m256i head =
        _mm256_or_si256(_mm256_shuffle_epi8(x, Control(kHeadX)), _mm256_shuffle_epi8(y, Control(kHeadY)));
    const __m256i tail =
        _mm256_or_si256(_mm256_shuffle_epi8(x, Control(kTailX)), _mm256_shuffle_epi8(y, Control(kTailY)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 40), _mm256_extracti128_si256(tail, 1));
}

// Sixteen three-byte pixels at p (48 bytes, read exactly) as one pair vector holding channels `Low` and `High` of
// each pixel in its 16-bit lane (pixels 0-7 in the low half): per half, one shuffle of bytes 0-15, one of 8-23.
template <int Low, int High> ORX_AVX2 inline __m256i PairsOfThreeBytePixels(__m256i head, __m256i tail) {
    static constexpr Mask32 kHead = LoadMask(0, Low, High), kTail = LoadMask(1, Low, High);
    return _mm256_or_si256(_mm256_shuffle_epi8(head, Control(kHead)), _mm256_shuffle_epi8(tail, Control(kTail)));
}

// ---------------------------------------------------------------------------------------------------------------
// R5G6B5 and A1R5G5B5 into A4R4G4B4: the SSE2 kernels' arithmetic on sixteen pixels. Each field is expanded to its
// byte by one high multiply, red is moved beside blue so that one saturating add of 7 and one shift round both, and
// green's nibble is its rounded byte's top four bits, already at bits 4-7.

ORX_AVX2 inline __m256i NibblesOfRedGreenBlue(__m256i red, __m256i green, __m256i blue) {
    const __m256i seven = _mm256_set1_epi8(7);
    const __m256i redBlue = _mm256_adds_epu8(_mm256_or_si256(_mm256_slli_epi16(red, 8), blue), seven);
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(redBlue, 4), Lanes16(0x0F0F)),
                           _mm256_and_si256(_mm256_adds_epu8(green, seven), Lanes16(0x00F0)));
}

// Blue, bits 0-4, expanded to its byte: moved to bits 11-15, then red's multiply.
ORX_AVX2 inline __m256i ExpandBlue5(__m256i v) {
    return _mm256_mulhi_epu16(_mm256_slli_epi16(v, 11), Lanes16(0x0108));
}

ORX_AVX2 inline __m256i R5G6B5ToA4R4G4B4(__m256i v) {
    const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0xF800)), Lanes16(0x0108));
    const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x07E0)), Lanes16(0x2080));
    return _mm256_or_si256(NibblesOfRedGreenBlue(r, g, ExpandBlue5(v)), Lanes16(0xF000)); // opaque
}

ORX_AVX2 inline __m256i A1R5G5B5ToA4R4G4B4(__m256i v) {
    const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x7C00)), Lanes16(0x0210));
    const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x03E0)), Lanes16(0x4200));
    const __m256i a = _mm256_and_si256(_mm256_srai_epi16(v, 15), Lanes16(0xF000)); // nibble 0 or 15
    return _mm256_or_si256(NibblesOfRedGreenBlue(r, g, ExpandBlue5(v)), a);
}

// A row between 16-bit formats through Sixteen, thirty-two pixels a step, then sixteen, then Rest.
template <__m256i (*Sixteen)(__m256i), PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void Row16BitAvx2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = Sixteen(Load32Bytes(s + i * 2));
        const __m256i b = Sixteen(Load32Bytes(s + i * 2 + 32));
        Store32Bytes(d + i * 2, a);
        Store32Bytes(d + i * 2 + 32, b);
    }
    if (i + 16 <= count) {
        Store32Bytes(d + i * 2, Sixteen(Load32Bytes(s + i * 2)));
        i += 16;
    }
    FinishWithSse2();
    Rest(s + i * 2, d + i * 2, count - i);
}

// A4R4G4B4 into R5G6B5: a channel is 17 times its nibble, so each nibble moved to the bottom of the byte where its
// field's top lies and multiplied by 17 is its channel there (red and blue in one multiply), then masked or shifted.
ORX_AVX2 inline __m256i A4R4G4B4ToR5G6B5(__m256i v) {
    const __m256i times17 = Lanes16(17);
    const __m256i redBlue = _mm256_mullo_epi16(_mm256_and_si256(v, Lanes16(0x0F0F)), times17); // red 8-15, blue 0-7
    const __m256i green = _mm256_mullo_epi16(_mm256_and_si256(v, Lanes16(0x00F0)), times17);   // green 4-11
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(redBlue, Lanes16(0xF800)),
                                           _mm256_and_si256(_mm256_srli_epi16(green, 1), Lanes16(0x07E0))),
                           _mm256_and_si256(_mm256_srli_epi16(redBlue, 3), Lanes16(0x001F)));
}

// ---------------------------------------------------------------------------------------------------------------
// One-byte grey formats into R5G6B5, sixteen pixels a step from one sixteen-byte load widened to 16-bit lanes.

// L8 and F2051: the grey byte's top five, six and five bits in the three fields.
ORX_AVX2 inline __m256i GreyByteToR5G6B5(__m256i grey) {
    const __m256i red = _mm256_slli_epi16(_mm256_and_si256(grey, Lanes16(0xF8)), 8);
    const __m256i green = _mm256_slli_epi16(_mm256_and_si256(grey, Lanes16(0xFC)), 3);
    return _mm256_or_si256(_mm256_or_si256(red, green), _mm256_srli_epi16(grey, 3));
}

// F2052: the pixel follows from the grey nibble (the high one) alone, a sixteen-entry lookup for each byte of the
// target pixel, built from the per-pixel definition.
template <uint32_t Shift> constexpr Mask32 F2052ToR5G6B5Table() {
    int8_t half[16] = {};
    for (uint32_t n = 0; n < 16; ++n) {
        half[n] = static_cast<int8_t>(static_cast<uint8_t>(
            pixel_kernels::ConvertPixel<pixel_kernels::Fmt::F2052, pixel_kernels::Fmt::R5G6B5>(n << 4) >> Shift));
    }
    return BothHalves(half);
}

ORX_AVX2 inline __m256i F2052ToR5G6B5(__m256i pixels) {
    static constexpr Mask32 kLow = F2052ToR5G6B5Table<0>(), kHigh = F2052ToR5G6B5Table<8>();
    // The lanes' high bytes index entry 0, the pixel of grey 0, whose bytes are clear.
    static_assert(kLow.Bytes[0] == 0 && kHigh.Bytes[0] == 0, "grey 0 is not the pixel 0");
    const __m256i grey = _mm256_srli_epi16(pixels, 4); // the grey nibble at bits 0-3 of each lane, alpha cleared
    const __m256i low = _mm256_shuffle_epi8(Control(kLow), grey);
    const __m256i high = _mm256_shuffle_epi8(Control(kHigh), grey);
    return _mm256_or_si256(low, _mm256_slli_epi16(high, 8));
}

template <__m256i (*Sixteen)(__m256i), PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void RowByteTo16BitAvx2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        Store32Bytes(d + i * 2, Sixteen(v));
    }
    FinishWithSse2();
    Rest(s + i, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// The 16-bit formats into F6201: the channels of sixteen pixels in two pair vectors, then the three-byte layout by
// shuffles. Red and green share a lane (red low), blue has one of its own.

constexpr ByteAt kFirstLow{0, 0}, kFirstHigh{0, 1}, kSecondLow{1, 0}, kSecondHigh{1, 1};

ORX_AVX2 inline void R5G6B5Channels(__m256i v, __m256i& redGreen, __m256i& blue) {
    const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0xF800)), Lanes16(0x0108));
    const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x07E0)), Lanes16(0x2080));
    redGreen = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    blue = ExpandBlue5(v);
}

ORX_AVX2 inline void A1R5G5B5Channels(__m256i v, __m256i& redGreen, __m256i& blue) {
    const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x7C00)), Lanes16(0x0210));
    const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, Lanes16(0x03E0)), Lanes16(0x4200));
    redGreen = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    blue = ExpandBlue5(v);
}

// A4R4G4B4: a channel is 17 times its nibble, a sixteen-entry lookup. The low nibbles of a lane's two bytes are
// blue and red, the high ones green and alpha: two lookups give blue and red, green and alpha as byte pairs.
ORX_AVX2 inline void A4R4G4B4Channels(__m256i v, __m256i& blueRed, __m256i& greenAlpha) {
    static constexpr int8_t kTimes17[16] = {0,    17,   34,  51,  68,  85,  102, 119,
                                            -120, -103, -86, -69, -52, -35, -18, -1}; // 136 ... 255
    static constexpr Mask32 kTable = BothHalves(kTimes17);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    blueRed = _mm256_shuffle_epi8(Control(kTable), _mm256_and_si256(v, nibble));
    greenAlpha = _mm256_shuffle_epi8(Control(kTable), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
}

template <void (*Channels)(__m256i, __m256i&, __m256i&), ByteAt R, ByteAt G, ByteAt B, PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void Row16BitToF6201Avx2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i x, y;
        Channels(Load32Bytes(s + i * 2), x, y);
        StoreThreeBytePixels16<R, G, B>(d + i * 3, x, y);
    }
    FinishWithSse2();
    Rest(s + i * 2, d + i * 3, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F6201 into the 16-bit formats: sixteen pixels gathered into a green-red pair vector (green low, red high) and a
// blue one, so that each field is one shift and one mask from its place.

ORX_AVX2 inline __m256i F6201ToR5G6B5(__m256i greenRed, __m256i blue) {
    const __m256i r = _mm256_and_si256(greenRed, Lanes16(0xF800));
    const __m256i g = _mm256_and_si256(_mm256_slli_epi16(greenRed, 3), Lanes16(0x07E0));
    return _mm256_or_si256(_mm256_or_si256(r, g), _mm256_srli_epi16(blue, 3));
}

ORX_AVX2 inline __m256i F6201ToA1R5G5B5(__m256i greenRed, __m256i blue) {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi16(greenRed, 1), Lanes16(0x7C00));
    const __m256i g = _mm256_and_si256(_mm256_slli_epi16(greenRed, 2), Lanes16(0x03E0));
    return _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(_mm256_srli_epi16(blue, 3), Lanes16(0x8000)));
}

// The channels arrive already rounded (plus 7, saturating): each nibble is its byte's top four bits.
ORX_AVX2 inline __m256i F6201ToA4R4G4B4(__m256i greenRed, __m256i blue) {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi16(greenRed, 4), Lanes16(0x0F00));
    const __m256i g = _mm256_and_si256(greenRed, Lanes16(0x00F0));
    return _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(_mm256_srli_epi16(blue, 4), Lanes16(0xF000)));
}

// RoundToNibbles: every source byte takes the saturating add of 7 as loaded (the A4R4G4B4 rounding).
template <__m256i (*Fields)(__m256i, __m256i), bool RoundToNibbles, PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void RowF6201To16BitAvx2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i head = LoadHalves(s + i * 3);     // bytes 0-15 of each eight pixels
        __m256i tail = LoadHalves(s + i * 3 + 8); // bytes 8-23
        if constexpr (RoundToNibbles) {
            head = _mm256_adds_epu8(head, _mm256_set1_epi8(7));
            tail = _mm256_adds_epu8(tail, _mm256_set1_epi8(7));
        }
        const __m256i greenRed = PairsOfThreeBytePixels<1, 0>(head, tail);
        const __m256i blue = PairsOfThreeBytePixels<2, -1>(head, tail);
        Store32Bytes(d + i * 2, Fields(greenRed, blue));
    }
    FinishWithSse2();
    Rest(s + i * 3, d + i * 2, count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// F6201 into the grey formats: the luminance ((R + G + B) * 85) >> 8 of sixteen pixels, red and green gathered as
// byte pairs and summed by one multiply-add of bytes against 1, blue in a lane of its own; (sum * 85) >> 8 is the
// high half of sum * (85 << 8).

ORX_AVX2 inline __m256i LuminanceOfThreeBytePixels16(const uint8_t* p) {
    const __m256i head = LoadHalves(p);     // bytes 0-15 of each eight pixels
    const __m256i tail = LoadHalves(p + 8); // bytes 8-23
    const __m256i redGreen = PairsOfThreeBytePixels<0, 1>(head, tail);
    const __m256i blue = PairsOfThreeBytePixels<2, -1>(head, tail);
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(redGreen, _mm256_set1_epi8(1)), blue);
    return _mm256_mulhi_epu16(sum, Lanes16(85 << 8));
}

// A luminance in 16-bit lanes as the grey target's pixel (F6201 is opaque: F4132's alpha byte is 255).
template <pixel_kernels::Fmt D> ORX_AVX2 inline __m256i GreyPixels(__m256i luminance) {
    using pixel_kernels::Fmt;
    if constexpr (D == Fmt::F2052) {
        return _mm256_or_si256(_mm256_and_si256(luminance, Lanes16(0xF0)), Lanes16(0x0F));
    } else if constexpr (D == Fmt::F4132) {
        return _mm256_or_si256(luminance, Lanes16(0xFF00));
    } else {
        static_assert(D == Fmt::F2051 || D == Fmt::L8, "not a grey target");
        return luminance;
    }
}

// Thirty-two pixels a step (a one-byte target takes one pack and one store), then sixteen, then Rest.
template <pixel_kernels::Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void RowF6201ToGreyAvx2(const void* source, void* target, uint32_t count) {
    constexpr bool twoBytes = D == pixel_kernels::Fmt::F4132;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = GreyPixels<D>(LuminanceOfThreeBytePixels16(s + i * 3));
        const __m256i b = GreyPixels<D>(LuminanceOfThreeBytePixels16(s + i * 3 + 48));
        if constexpr (twoBytes) {
            Store32Bytes(d + i * 2, a);
            Store32Bytes(d + i * 2 + 32, b);
        } else {
            // The pack works by halves (a's pixels 0-7, b's 0-7, a's 8-15, b's 8-15): the quarter swap restores order.
            Store32Bytes(d + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    }
    for (; i + 16 <= count; i += 16) {
        const __m256i a = GreyPixels<D>(LuminanceOfThreeBytePixels16(s + i * 3));
        if constexpr (twoBytes) {
            Store32Bytes(d + i * 2, a);
        } else {
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), bytes);
        }
    }
    FinishWithSse2();
    Rest(s + i * 3, d + i * (twoBytes ? 2 : 1), count - i);
}

// ---------------------------------------------------------------------------------------------------------------
// Four-byte whole-byte layouts into each other: every target byte is a source byte or clear, one shuffle per eight
// pixels, and the opaque alpha of a source without alpha ORed in.

template <pixel_kernels::Fmt S, pixel_kernels::Fmt D> constexpr Mask32 ByteMoveMask() {
    constexpr pixel_kernels::ByteLayout s = pixel_kernels::LayoutOf<S>(), d = pixel_kernels::LayoutOf<D>();
    const int from[4] = {s.R, s.G, s.B, s.A}, to[4] = {d.R, d.G, d.B, d.A};
    int8_t half[16] = {};
    for (int j = 0; j < 16; ++j) {
        half[j] = kZero;
    }
    for (int pixel = 0; pixel < 4; ++pixel) {
        for (int c = 0; c < 4; ++c) {
            if (from[c] >= 0 && to[c] >= 0) {
                half[4 * pixel + to[c]] = static_cast<int8_t>(4 * pixel + from[c]);
            }
        }
    }
    return BothHalves(half);
}

template <pixel_kernels::Fmt S, pixel_kernels::Fmt D, PIXEL_ROW_CONVERTER Rest>
ORX_AVX2 void RowFourByteMoveAvx2(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::FmtBytes(S) == 4 && pixel_kernels::FmtBytes(D) == 4, "not four-byte layouts");
    static constexpr Mask32 kMove = ByteMoveMask<S, D>();
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(pixel_kernels::OpaqueAlpha<S, D>()));
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_shuffle_epi8(Load32Bytes(s + i * 4), Control(kMove));
        const __m256i b = _mm256_shuffle_epi8(Load32Bytes(s + i * 4 + 32), Control(kMove));
        Store32Bytes(d + i * 4, _mm256_or_si256(a, opaque));
        Store32Bytes(d + i * 4 + 32, _mm256_or_si256(b, opaque));
    }
    if (i + 8 <= count) {
        Store32Bytes(d + i * 4, _mm256_or_si256(_mm256_shuffle_epi8(Load32Bytes(s + i * 4), Control(kMove)), opaque));
        i += 8;
    }
    FinishWithSse2();
    Rest(s + i * 4, d + i * 4, count - i);
}

} // namespace pixel_avx2
