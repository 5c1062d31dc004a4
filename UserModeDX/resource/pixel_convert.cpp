// Pixel converter matrix: the dense format index, the named converters, their row forms and the build.
#include "UserModeDX/resource/pixel_convert.h"

#include <array>
#include <cstring>

#include "UserModeDX/resource/pixel_convert_kernels.h"

#if defined(__SSE2__) // the x86-64 build, and the i386 build (built with -msse2)
#include <emmintrin.h>
#define ORX_PIXEL_ROWS_SSE2 1
#include "UserModeDX/resource/pixel_convert_avx2.h"
#include "UserModeDX/resource/pixel_convert_ssse3.h"
#endif

using pixel_kernels::Fmt;

namespace {

struct IndexEntry {
    uint32_t Code;
    uint8_t Index;
};

// The 73 codes of the index; 4139 and 4143 share index 39.
constexpr std::array<IndexEntry, 73> kIndexTable{{
    {SURFACE_FORMAT_DXT1, 0},
    {SURFACE_FORMAT_F66561, 1},
    {SURFACE_FORMAT_P8, 2},
    {SURFACE_FORMAT_F2051, 3},
    {SURFACE_FORMAT_F2052, 4},
    {SURFACE_FORMAT_L8, 5},
    {SURFACE_FORMAT_A8, 6},
    {SURFACE_FORMAT_DXT2, 7},
    {SURFACE_FORMAT_F133128, 8},
    {SURFACE_FORMAT_DXT4, 9},
    {SURFACE_FORMAT_YV12, 10},
    {SURFACE_FORMAT_NV12, 11},
    {SURFACE_FORMAT_MACROBLOCKDATA, 12},
    {SURFACE_FORMAT_XYUV, 13},
    {SURFACE_FORMAT_AI44, 14},
    {SURFACE_FORMAT_PICTUREPARAMSDATA, 15},
    {SURFACE_FORMAT_ABLD, 16},
    {SURFACE_FORMAT_INVERSEQUANTIZATIONDATA, 17},
    {SURFACE_FORMAT_SLICECONTROLDATA, 18},
    {SURFACE_FORMAT_BITSTREAMDATA, 19},
    {SURFACE_FORMAT_YUV16, 20},
    {SURFACE_FORMAT_VBID, 21},
    {SURFACE_FORMAT_A4L4, 22},
    {SURFACE_FORMAT_F4123, 23},
    {SURFACE_FORMAT_R5G6B5, 24},
    {SURFACE_FORMAT_A1R5G5B5, 25},
    {SURFACE_FORMAT_X1R5G5B5, 26},
    {SURFACE_FORMAT_A4R4G4B4, 27},
    {SURFACE_FORMAT_X4R4G4B4, 28},
    {SURFACE_FORMAT_D16, 29},
    {SURFACE_FORMAT_F4130, 30},
    {SURFACE_FORMAT_F4131, 31},
    {SURFACE_FORMAT_F4132, 32},
    {SURFACE_FORMAT_V8U8, 33},
    {SURFACE_FORMAT_L6V5U5, 34},
    {SURFACE_FORMAT_YUY2, 35},
    {SURFACE_FORMAT_F4136, 36},
    {SURFACE_FORMAT_MCTZ, 37},
    {SURFACE_FORMAT_FLIP, 38},
    {SURFACE_FORMAT_NV21, 39},
    {SURFACE_FORMAT_TZ40, 39},
    {SURFACE_FORMAT_L16, 40},
    {SURFACE_FORMAT_A8L8, 41},
    {SURFACE_FORMAT_UYVY, 42},
    {SURFACE_FORMAT_F6201, 43},
    {SURFACE_FORMAT_RESIDUALDIFFERENCEDATA, 44},
    {SURFACE_FORMAT_A8R8G8B8, 45},
    {SURFACE_FORMAT_X8R8G8B8, 46},
    {SURFACE_FORMAT_D24X8, 47},
    {SURFACE_FORMAT_D24S8, 48},
    {SURFACE_FORMAT_X8L8V8U8, 49},
    {SURFACE_FORMAT_Q8W8V8U8, 50},
    {SURFACE_FORMAT_V16U16, 51},
    {SURFACE_FORMAT_W11V11U10, 52},
    {SURFACE_FORMAT_A8B8G8R8, 53},
    {SURFACE_FORMAT_X8B8G8R8, 54},
    {SURFACE_FORMAT_A2R10G10B10, 55},
    {SURFACE_FORMAT_A2B10G10R10, 56},
    {SURFACE_FORMAT_G16R16, 57},
    {SURFACE_FORMAT_G16R16F, 58},
    {SURFACE_FORMAT_R32F, 59},
    {SURFACE_FORMAT_D32_LOCKABLE, 60},
    {SURFACE_FORMAT_D32F_LOCKABLE, 61},
    {SURFACE_FORMAT_A2W10V10U10, 62},
    {SURFACE_FORMAT_F8270, 63},
    {SURFACE_FORMAT_R16F, 64},
    {SURFACE_FORMAT_F8271, 65},
    {SURFACE_FORMAT_AYUV, 66},
    {SURFACE_FORMAT_R8G8B8, 67},
    {SURFACE_FORMAT_V410, 68},
    {SURFACE_FORMAT_V444, 69},
    {SURFACE_FORMAT_A16B16G16R16F, 70},
    {SURFACE_FORMAT_F16497, 71},
}};

// Format ids (bits 0-7) are unique among all codes, so one slot per id answers a lookup: the slot holds the
// whole code it belongs to and that code's index.
struct IdSlot {
    uint32_t Code;
    int32_t Index;
};

constexpr std::array<IdSlot, 256> BuildIdSlots() {
    std::array<IdSlot, 256> slots{};
    for (IdSlot& slot : slots) {
        slot = {0, -1};
    }
    for (const IndexEntry& e : kIndexTable) {
        slots[e.Code & 0xFF] = {e.Code, e.Index};
    }
    return slots;
}

constexpr std::array<IdSlot, 256> kIdSlots = BuildIdSlots();

constexpr bool IdsAreUnique() {
    for (const IndexEntry& e : kIndexTable) {
        if (kIdSlots[e.Code & 0xFF].Code != e.Code) {
            return false;
        }
    }
    return true;
}
static_assert(IdsAreUnique(), "two codes of the index table share a format id");

// Index of a code, or -1 when the code is not in the table.
constexpr int32_t LookupIndex(uint32_t code) {
    const IdSlot& slot = kIdSlots[code & 0xFF];
    return slot.Code == code ? slot.Index : -1;
}

PIXEL_CONVERTER_MATRIX g_matrix{};
PIXEL_ROW_CONVERTER_MATRIX g_rowMatrix{};

template <uint32_t TargetBytes> void RowUnsupported(const void*, void* target, uint32_t count) {
    if (TargetBytes != 0 && count != 0) {
        std::memset(target, 0, static_cast<size_t>(count) * TargetBytes);
    }
}

PIXEL_ROW_CONVERTER UnsupportedRowFor(uint32_t targetCode) {
    switch (SurfaceFormatBytesPerPixel(targetCode)) {
        case 0:
            return RowUnsupported<0>;
        case 1:
            return RowUnsupported<1>;
        case 2:
            return RowUnsupported<2>;
        case 3:
            return RowUnsupported<3>;
        default:
            return RowUnsupported<4>;
    }
}

#if ORX_PIXEL_ROWS_SSE2
// Eight pixels a step; the scalar loop takes the tail.
void RowA8R8G8B8ToR5G6B5Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    const __m128i maskR = _mm_set1_epi32(0xF800);
    const __m128i maskG = _mm_set1_epi32(0x07E0);
    const __m128i maskB = _mm_set1_epi32(0x001F);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16));
        __m128i ra = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(a, 8), maskR), _mm_and_si128(_mm_srli_epi32(a, 5), maskG)),
            _mm_and_si128(_mm_srli_epi32(a, 3), maskB));
        __m128i rb = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(b, 8), maskR), _mm_and_si128(_mm_srli_epi32(b, 5), maskG)),
            _mm_and_si128(_mm_srli_epi32(b, 3), maskB));
        // Sign-extend the 16-bit results so that the saturating pack keeps them exactly.
        ra = _mm_srai_epi32(_mm_slli_epi32(ra, 16), 16);
        rb = _mm_srai_epi32(_mm_slli_epi32(rb, 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2), _mm_packs_epi32(ra, rb));
    }
    pixel_kernels::ConvertRowScalar<Fmt::A8R8G8B8, Fmt::R5G6B5>(s + i * 4, d + i * 2, count - i);
}

// Eight pixels a step through the shared nibble packing.
void RowA8R8G8B8ToA4R4G4B4Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2),
                         _mm_packs_epi32(pixel_kernels::NibblesOfA8R8G8B8(a), pixel_kernels::NibblesOfA8R8G8B8(b)));
    }
    pixel_kernels::ConvertRowScalar<Fmt::A8R8G8B8, Fmt::A4R4G4B4>(s + i * 4, d + i * 2, count - i);
}

// A8B8G8R8 to A4R4G4B4, eight pixels a step. Each byte plus 7 with unsigned saturation, its top nibble; then the
// red and blue nibbles (the low bytes of the lane's 16-bit halves) and the green and alpha ones (the high bytes, moved
// down) each take one PMADDWD that puts them at their place in the 16-bit pixel. The pixel, below 65536, less 32768
// packs without saturation, and an exclusive or of the top bit restores it.
inline __m128i A8B8G8R8ToA4R4G4B4LessHalf(__m128i v) {
    const __m128i n = _mm_and_si128(_mm_srli_epi32(_mm_adds_epu8(v, _mm_set1_epi8(7)), 4), _mm_set1_epi8(0x0F));
    const __m128i redBlue = _mm_madd_epi16(_mm_and_si128(n, _mm_set1_epi32(0x00FF00FF)), _mm_set1_epi32(0x00010100));
    const __m128i greenAlpha = _mm_madd_epi16(_mm_srli_epi16(n, 8), _mm_set1_epi32(0x10000010));
    return _mm_sub_epi32(_mm_add_epi32(redBlue, greenAlpha), _mm_set1_epi32(0x8000));
}

void RowA8B8G8R8ToA4R4G4B4Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = A8B8G8R8ToA4R4G4B4LessHalf(pixel_kernels::Load16Bytes(s + i * 4));
        const __m128i b = A8B8G8R8ToA4R4G4B4LessHalf(pixel_kernels::Load16Bytes(s + i * 4 + 16));
        pixel_kernels::Store16Bytes(d + i * 2,
                                    _mm_xor_si128(_mm_packs_epi32(a, b), _mm_set1_epi16(static_cast<short>(0x8000))));
    }
    pixel_kernels::ConvertRowScalar<Fmt::A8B8G8R8, Fmt::A4R4G4B4>(s + i * 4, d + i * 2, count - i);
}

// Between the two 5-bit-channel 16-bit formats, eight pixels a step in 16-bit lanes. Expanding a channel to 8 bits
// and keeping its top bits gives the channel back when the widths match, the top five of six bits when green
// narrows, and the five bits with their top bit repeated below when green widens (Expand5(g) >> 2); the 1-bit
// alpha of an opaque source is set.
void RowR5G6B5ToA1R5G5B5Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    const __m128i redGreen = _mm_set1_epi16(0x7FE0); // red to bits 10-14, green's top five bits to 5-9
    const __m128i blue = _mm_set1_epi16(0x001F);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0x8000));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2));
        const __m128i out =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), redGreen), alpha), _mm_and_si128(v, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2), out);
    }
    pixel_kernels::ConvertRowScalar<Fmt::R5G6B5, Fmt::A1R5G5B5>(s + i * 2, d + i * 2, count - i);
}

void RowA1R5G5B5ToR5G6B5Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    const __m128i redGreen = _mm_set1_epi16(static_cast<short>(0xFFC0)); // red to 11-15, green to 6-10
    const __m128i greenTop = _mm_set1_epi16(0x0020);                     // green's top bit repeated in bit 5
    const __m128i blue = _mm_set1_epi16(0x001F);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2));
        const __m128i out = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 1), redGreen), _mm_and_si128(_mm_srli_epi16(v, 4), greenTop)),
            _mm_and_si128(v, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2), out);
    }
    pixel_kernels::ConvertRowScalar<Fmt::A1R5G5B5, Fmt::R5G6B5>(s + i * 2, d + i * 2, count - i);
}

// A row between two 16-bit formats through Eight (eight pixels in 16-bit lanes to eight pixels), sixteen pixels a
// step (two independent vectors, half the loop's own work per pixel), the plain loop for the rest.
template <Fmt S, Fmt D, __m128i (*Eight)(__m128i)> void Row16BitSse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = Eight(pixel_kernels::Load16Bytes(s + i * 2));
        const __m128i b = Eight(pixel_kernels::Load16Bytes(s + i * 2 + 16));
        pixel_kernels::Store16Bytes(d + i * 2, a);
        pixel_kernels::Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        pixel_kernels::Store16Bytes(d + i * 2, Eight(pixel_kernels::Load16Bytes(s + i * 2)));
        i += 8;
    }
    pixel_kernels::ConvertRowScalar<S, D>(s + i * 2, d + i * 2, count - i);
}

// The 16-bit formats to A4R4G4B4: each field expanded to its byte by one high multiply (as the channel decode
// does), then the nibbles in two vectors of byte pairs. A nibble is its channel plus 7 with unsigned saturation, top
// four bits: red moved into the high byte beside blue takes one saturating add and one shift for both (red's nibble
// to bits 8-11, blue's to 0-3); green's channel stays in the low byte, where its nibble is already at bits 4-7, and
// the same add makes the high byte of that lane the alpha nibble at bits 12-15 (an opaque source) or a byte from
// which one exclusive or makes it (a 1-bit alpha).
// Blue, bits 0-4, expanded to its byte: the shift to bits 11-15 drops every other field, and the high multiply is
// then red's (Expand5 at the top of the lane).
inline __m128i ExpandBlue5(__m128i v) {
    return _mm_mulhi_epu16(_mm_slli_epi16(v, 11), pixel_kernels::Lanes16(0x0108));
}
// R5G6B5 and A1R5G5B5: red and green each expanded to its byte (0-255 in 16-bit lanes) by one high multiply.
template <Fmt S> inline void RedGreenBytesOf16Bit(__m128i v, __m128i& red, __m128i& green) {
    using pixel_kernels::Lanes16;
    if constexpr (S == Fmt::R5G6B5) {
        red = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0xF800)), Lanes16(0x0108));
        green = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x07E0)), Lanes16(0x2080));
    } else {
        static_assert(S == Fmt::A1R5G5B5, "a 16-bit format with 5- and 6-bit fields");
        red = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x7C00)), Lanes16(0x0210));
        green = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x03E0)), Lanes16(0x4200));
    }
}

// Red's channel (bits 0-7) and blue's, both plus 7 with unsigned saturation, red's in the high byte.
inline __m128i RedBluePlusSeven(__m128i red, __m128i v) {
    return _mm_adds_epu8(_mm_or_si128(_mm_slli_epi16(red, 8), ExpandBlue5(v)), pixel_kernels::Lanes16(0x0707));
}

// The red and blue nibbles of RedBluePlusSeven and the alpha and green nibbles of a lane whose bytes hold them at
// bits 12-15 and 4-7.
inline __m128i JoinNibbles(__m128i redBlue, __m128i alphaGreen) {
    using pixel_kernels::Lanes16;
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(redBlue, 4), Lanes16(0x0F0F)),
                        _mm_and_si128(alphaGreen, Lanes16(0xF0F0)));
}

// R5G6B5: the saturating add of 0xFF to green's empty high byte is the opaque alpha nibble.
inline __m128i R5G6B5ToA4R4G4B4Eight(__m128i v) {
    using pixel_kernels::Lanes16;
    const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0xF800)), Lanes16(0x0108));
    const __m128i g = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x07E0)), Lanes16(0x2080));
    return JoinNibbles(RedBluePlusSeven(r, v), _mm_adds_epu8(g, Lanes16(0xFF07)));
}

// A1R5G5B5: the alpha bit stays in the lane green is multiplied in. Its product, half the multiplier (0x2100),
// leaves green's byte clear and makes the high byte 0x21 or 0; plus 0x6F that byte is 0x90 or 0x6F, nibbles 9 and 6,
// and 9 ^ 6 = 15: one exclusive or with 6 at bits 12-15 makes the alpha nibble 15 or 0.
inline __m128i A1R5G5B5ToA4R4G4B4Eight(__m128i v) {
    using pixel_kernels::Lanes16;
    const __m128i r = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x7C00)), Lanes16(0x0210));
    const __m128i ag = _mm_mulhi_epu16(_mm_and_si128(v, Lanes16(0x83E0)), Lanes16(0x4200));
    return _mm_xor_si128(JoinNibbles(RedBluePlusSeven(r, v), _mm_adds_epu8(ag, Lanes16(0x6F07))), Lanes16(0x6000));
}

// A4R4G4B4 to A1R5G5B5. A channel 17 * n keeps its top five bits as n << 1 | n >> 3: each nibble moved to the top
// four bits of its 5-bit field (one shift for all, then red and green doubled by adding their bits to themselves,
// then red once more), the field's top bit copied to its bottom by one shift; the 1-bit alpha is set exactly when
// the alpha nibble is 8 or more, which is its own top bit, already at bit 15.
inline __m128i A4R4G4B4ToA1R5G5B5Eight(__m128i v) {
    using pixel_kernels::Lanes16;
    __m128i f = _mm_slli_epi16(_mm_and_si128(v, Lanes16(0x0FFF)), 1); // red 9-12, green 5-8, blue 1-4
    f = _mm_add_epi16(f, _mm_and_si128(f, Lanes16(0x1FE0)));          // red 10-13, green 6-9
    f = _mm_add_epi16(f, _mm_and_si128(f, Lanes16(0x3C00)));          // red 11-14
    const __m128i low = _mm_srli_epi16(_mm_and_si128(f, Lanes16(0x4210)), 4);
    return _mm_or_si128(_mm_or_si128(f, low), _mm_and_si128(v, Lanes16(0x8000)));
}

// A4R4G4B4 to R5G6B5. A channel 17 * n is the nibble repeated in both halves of its byte, so the nibble moved to the
// bottom of the byte the target field's top lies in and multiplied by 17 is the channel at the place its top bits
// belong: red and blue share one multiply (their channels, at bits 8-15 and 0-7, do not overlap), green takes its
// own, and a mask or shift keeps each field's top five or six bits.
inline __m128i A4R4G4B4ToR5G6B5Eight(__m128i v) {
    using pixel_kernels::Lanes16;
    const __m128i times17 = Lanes16(17);
    const __m128i redBlue = _mm_mullo_epi16(_mm_and_si128(v, Lanes16(0x0F0F)), times17); // red 8-15, blue 0-7
    const __m128i green = _mm_mullo_epi16(_mm_and_si128(v, Lanes16(0x00F0)), times17);   // green 4-11
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(redBlue, Lanes16(0xF800)), _mm_and_si128(_mm_srli_epi16(green, 1), Lanes16(0x07E0))),
        _mm_and_si128(_mm_srli_epi16(redBlue, 3), Lanes16(0x001F)));
}

// F4132 (luminance low, alpha high) to A1R5G5B5: the luminance's top five bits in all three fields, one multiply by
// 0x0421 of the five bits at the bottom of the lane; the 1-bit alpha is the alpha byte's top bit, bit 15 as it lies.
inline __m128i F4132ToA1R5G5B5Eight(__m128i v) {
    using pixel_kernels::Lanes16;
    const __m128i five = _mm_srli_epi16(_mm_and_si128(v, Lanes16(0x00F8)), 3);
    return _mm_or_si128(_mm_mullo_epi16(five, Lanes16(0x0421)), _mm_and_si128(v, Lanes16(0x8000)));
}

// The 16-bit formats into F6201, eight pixels a step. Two vectors of eight 16-bit lanes, first and second, hold the
// bytes of the four pairs of pixels so that unpacking them word by word gives each pair's 64-bit lane moved up by one
// byte: x R G B | R G B 0 for the even and the odd pixel (x: any byte). First holds the even pixel's red in its high
// byte and the odd pixel's red and green, second the even pixel's green and blue and the odd pixel's blue alone; no
// pixel's bytes need a word of another's. Shifting each 64-bit lane down by a byte joins the pair, and
// eight-byte stores write the pairs six bytes apart, each over the two junk bytes of the one before.

// Eight pixels from the words of first and second (above) at p, 24 bytes. While a pixel follows, the last store
// writes two bytes over its start; at the row's end the last eight bytes are the third pair's last two (the two bytes
// above them clear) and the fourth pair, so that nothing is written past the row.
inline void StoreThreeBytePairs8(uint8_t* p, __m128i first, __m128i second, bool pixelFollows) {
    pixel_kernels::StoreSixBytePairs8(p, _mm_srli_epi64(_mm_unpacklo_epi16(first, second), 8),
                                      _mm_srli_epi64(_mm_unpackhi_epi16(first, second), 8), pixelFollows);
}

// First and second from the red, green and blue channels (0-255 in 16-bit lanes): red and green joined in one lane,
// then moved up by a byte in the even lanes only by a multiply by 256 (the odd lanes by 1), which drops the even
// pixels' green; blue the same way, with the even pixels' green below it.
inline void ThreeBytePairsOfChannels8(__m128i red, __m128i green, __m128i blue, __m128i& first, __m128i& second) {
    const __m128i evenUp = _mm_set1_epi32(0x00010100); // 256 in the even lanes, 1 in the odd ones
    first = _mm_mullo_epi16(_mm_or_si128(red, _mm_slli_epi16(green, 8)), evenUp);
    second = _mm_or_si128(_mm_mullo_epi16(blue, evenUp), _mm_and_si128(green, _mm_set1_epi32(0xFFFF)));
}

// R5G6B5 and A1R5G5B5: each field expanded to its byte by one high multiply (blue first moved to the top of the
// lane, as red is).
template <Fmt S> inline void ThreeBytePairsOf16Bit8(__m128i v, __m128i& first, __m128i& second) {
    __m128i red, green;
    RedGreenBytesOf16Bit<S>(v, red, green);
    ThreeBytePairsOfChannels8(red, green, ExpandBlue5(v), first, second);
}

// A4R4G4B4: a channel is 17 times its nibble, so a nibble masked in place and multiplied is its channel where it
// belongs, with a constant for each lane. Low multiplies: the even pixels' red by 17 stays in the high byte, the odd
// pixels' green (bits 4-7) by 17 * 16 lands there. High multiplies of the lane moved up by four bits: the even
// pixels' green (then bits 8-11) and the odd pixels' red (12-15) come down to the low byte. First takes both (the
// even lanes' low byte may hold anything); second takes blue by 17 * 256 (even) and 17 (odd) and the even green.
template <> inline void ThreeBytePairsOf16Bit8<Fmt::A4R4G4B4>(__m128i v, __m128i& first, __m128i& second) {
    const __m128i high = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x00F00F00)), _mm_set1_epi32(0x01100011));
    const __m128i low = _mm_mulhi_epu16(
        _mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi32(static_cast<int>(0xF0000F00u))), _mm_set1_epi32(0x01101100));
    first = _mm_or_si128(high, low);
    const __m128i blue = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0x000F)), _mm_set1_epi32(0x00111100));
    second = _mm_or_si128(blue, _mm_and_si128(low, _mm_set1_epi32(0xFFFF)));
}

template <Fmt S> inline void ThreeBytePixelsOf16Bit8(const uint8_t* s, uint8_t* d, bool pixelFollows) {
    __m128i first, second;
    ThreeBytePairsOf16Bit8<S>(pixel_kernels::Load16Bytes(s), first, second);
    StoreThreeBytePairs8(d, first, second, pixelFollows);
}

// Sixteen pixels a step while a pixel follows them (each store may then run over into the next pixel), then eight.
template <Fmt S> void Row16BitToF6201Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 < count; i += 16) {
        ThreeBytePixelsOf16Bit8<S>(s + i * 2, d + i * 3, true);
        ThreeBytePixelsOf16Bit8<S>(s + i * 2 + 16, d + i * 3 + 24, true);
    }
    for (; i + 8 <= count; i += 8) {
        ThreeBytePixelsOf16Bit8<S>(s + i * 2, d + i * 3, i + 8 < count);
    }
    pixel_kernels::ConvertRowScalar<S, Fmt::F6201>(s + i * 2, d + i * 3, count - i);
}

// F6201 into the 16-bit formats, eight pixels a step. Four 16-byte loads starting one byte before a pixel (at the
// pixels 0, 1, 2 and 3 of the eight, less one byte) hold every pixel whole in a 32-bit lane, its red, green and blue
// bytes at bits 8-31 and the byte before it at 0-7: the even pixels in lanes 0 and 3 of the loads before pixels 0
// and 2, the odd ones in those of the loads before pixels 1 and 3. One SHUFPS gathers each half, so the four pixels
// of a vector share one layout and one form of the arithmetic (Lane) without any shift or mask to spread them. Lane
// leaves the 16-bit pixel in the low half of its lane; the odd pixels moved up by 16 join the even ones in one
// vector (Join), whose lanes hold pixels 0-1, 4-5, 2-3 and 6-7, put in order by one PSHUFD.

// The even and the odd pixels of eight at p, in lanes [0, 4, 2, 6] and [1, 5, 3, 7]; before holds the 16 bytes
// from p - 1, so that the row's first step can give them without reading before the row. Reads p - 1 to p + 23.
inline void EvenAndOddThreeBytePixels8(__m128i before, const uint8_t* p, __m128i& even, __m128i& odd) {
    const auto load = [p](int at) { return _mm_castsi128_ps(pixel_kernels::Load16Bytes(p + at)); };
    constexpr int kLanes03 = _MM_SHUFFLE(3, 0, 3, 0);
    even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(before), load(5), kLanes03));
    odd = _mm_castps_si128(_mm_shuffle_ps(load(2), load(8), kLanes03));
}

// R5G6B5 from a lane with red, green and blue at bits 8-31. With red's top five bits masked in place (bits 11-15)
// and green's top six alone in the upper 16 bits, one PMADDWD takes red times 1 plus green times 8, the fields
// joined; the lane's sign follows red's top bit, which Join drops. Blue is the lane's top five bits.
inline __m128i F6201ToR5G6B5Lane(__m128i x) {
    const __m128i redGreen = _mm_madd_epi16(_mm_and_si128(x, _mm_set1_epi32(0x00FCF800)), _mm_set1_epi32(0x00080001));
    return _mm_or_si128(redGreen, _mm_srli_epi32(x, 27));
}
inline __m128i F6201ToR5G6B5Join(__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_and_si128(even, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(odd, 16));
}

// A1R5G5B5: the lane moved down by one puts red's top five bits at 10-14 and green's at 2-6 of the upper half; one
// PMADDWD as for R5G6B5 (red times 1, green times 8). The source is opaque: Join sets both alpha bits.
inline __m128i F6201ToA1R5G5B5Lane(__m128i x) {
    const __m128i fields = _mm_and_si128(_mm_srli_epi32(x, 1), _mm_set1_epi32(0x007C7C00));
    return _mm_or_si128(_mm_madd_epi16(fields, _mm_set1_epi32(0x00080001)), _mm_srli_epi32(x, 27));
}
inline __m128i F6201ToA1R5G5B5Join(__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_or_si128(even, _mm_slli_epi32(odd, 16)), _mm_set1_epi32(static_cast<int>(0x80008000u)));
}

// A4R4G4B4: each byte plus 7 with unsigned saturation, its top four bits the nibble. The lane moved down by four puts
// red's nibble at 8-11 and green's at 0-3 of the upper half; one PMADDWD takes red times 1 plus green times 16, and
// blue's nibble is the lane's top four bits. The source is opaque: Join sets both alpha nibbles.
inline __m128i F6201ToA4R4G4B4Lane(__m128i x) {
    const __m128i t = _mm_adds_epu8(x, _mm_set1_epi8(7));
    const __m128i fields = _mm_and_si128(_mm_srli_epi32(t, 4), _mm_set1_epi32(0x000F0F00));
    return _mm_or_si128(_mm_madd_epi16(fields, _mm_set1_epi32(0x00100001)), _mm_srli_epi32(t, 28));
}
inline __m128i F6201ToA4R4G4B4Join(__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_or_si128(even, _mm_slli_epi32(odd, 16)), _mm_set1_epi32(static_cast<int>(0xF000F000u)));
}

// F4132: the luminance ((red + green + blue) * 85) >> 8 in the low byte, the opaque alpha in the high one. The lane's
// 16-bit halves moved down by eight hold red and blue alone; green masked in place added to the upper half, one
// PMADDWD by 85 in both halves gives the sum times 85 (at most 65025), whose top byte is the luminance. Join takes
// the even ones' top byte down to bits 0-7 and the odd ones' up to 16-23; the byte each leaves below its luminance
// (bits 8-15 of the odd lanes) lies under the alpha bytes, which Join sets.
inline __m128i F6201ToF4132Lane(__m128i x) {
    const __m128i sums = _mm_add_epi16(_mm_srli_epi16(x, 8), _mm_and_si128(x, _mm_set1_epi32(0x00FF0000)));
    return _mm_madd_epi16(sums, _mm_set1_epi16(85));
}
inline __m128i F6201ToF4132Join(__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_or_si128(_mm_srli_epi32(even, 8), _mm_slli_epi32(odd, 8)),
                        _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
}

// Eight pixels at p (before: the 16 bytes from p - 1) as eight 16-bit pixels in order.
template <__m128i (*Lane)(__m128i), __m128i (*Join)(__m128i, __m128i)>
inline __m128i F6201To16Bit8(__m128i before, const uint8_t* p) {
    __m128i even, odd;
    EvenAndOddThreeBytePixels8(before, p, even, odd);
    return _mm_shuffle_epi32(Join(Lane(even), Lane(odd)), _MM_SHUFFLE(3, 1, 2, 0));
}

// A row of F6201 into a 16-bit format: the first eight pixels with the byte before them made up (the first load
// moved up by one byte), then sixteen a step and eight a step, every load inside the row; the plain loop for the rest.
template <Fmt D, __m128i (*Lane)(__m128i), __m128i (*Join)(__m128i, __m128i)>
void RowF6201To16BitSse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    using pixel_kernels::Load16Bytes;
    using pixel_kernels::Store16Bytes;
    uint32_t i = 0;
    if (count >= 8) {
        Store16Bytes(d, F6201To16Bit8<Lane, Join>(_mm_slli_si128(Load16Bytes(s), 1), s));
        i = 8;
    }
    for (; i + 16 <= count; i += 16) {
        const uint8_t* p = s + i * 3;
        const __m128i a = F6201To16Bit8<Lane, Join>(Load16Bytes(p - 1), p);
        const __m128i b = F6201To16Bit8<Lane, Join>(Load16Bytes(p + 23), p + 24);
        Store16Bytes(d + i * 2, a);
        Store16Bytes(d + i * 2 + 16, b);
    }
    if (i + 8 <= count) {
        Store16Bytes(d + i * 2, F6201To16Bit8<Lane, Join>(Load16Bytes(s + i * 3 - 1), s + i * 3));
        i += 8;
    }
    pixel_kernels::ConvertRowScalar<Fmt::F6201, D>(s + i * 3, d + i * 2, count - i);
}

// F6201 into the one-byte grey formats: the luminance of F6201ToF4132Lane, each 16-bit lane's high byte clear for the
// pack to bytes; sixteen pixels a step into one 16-byte store. F2052 keeps the luminance's top four bits and sets
// the alpha nibble below them.
inline __m128i F6201ToGreyByteJoin(__m128i even, __m128i odd) {
    return _mm_or_si128(_mm_srli_epi32(even, 8), _mm_slli_epi32(_mm_srli_epi32(odd, 8), 16));
}

template <Fmt D> inline __m128i GreyBytesOfLuminance(__m128i luminance) {
    if constexpr (D == Fmt::F2052) {
        return _mm_or_si128(_mm_and_si128(luminance, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x0F));
    } else {
        static_assert(D == Fmt::F2051 || D == Fmt::L8, "a one-byte grey format");
        return luminance;
    }
}

template <Fmt D> void RowF6201ToGreyByteSse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    using pixel_kernels::Load16Bytes;
    constexpr auto Eight = F6201To16Bit8<F6201ToF4132Lane, F6201ToGreyByteJoin>;
    const auto sixteen = [](__m128i before, const uint8_t* p) {
        return GreyBytesOfLuminance<D>(_mm_packus_epi16(Eight(before, p), Eight(Load16Bytes(p + 23), p + 24)));
    };
    uint32_t i = 0;
    if (count >= 16) {
        pixel_kernels::Store16Bytes(d, sixteen(_mm_slli_si128(Load16Bytes(s), 1), s));
        i = 16;
    }
    for (; i + 16 <= count; i += 16) {
        pixel_kernels::Store16Bytes(d + i, sixteen(Load16Bytes(s + i * 3 - 1), s + i * 3));
    }
    if (i + 8 <= count) {
        const __m128i before = i == 0 ? _mm_slli_si128(Load16Bytes(s), 1) : Load16Bytes(s + i * 3 - 1);
        const __m128i eight = Eight(before, s + i * 3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), GreyBytesOfLuminance<D>(_mm_packus_epi16(eight, eight)));
        i += 8;
    }
    pixel_kernels::ConvertRowScalar<Fmt::F6201, D>(s + i * 3, d + i, count - i);
}

// F6201 into A8R8G8B8 and F8270 from the even and odd three-byte lanes, put in order by four unpacks. A lane holds
// the byte before the pixel, red, green and blue; its bytes reversed (swapped in each 16-bit half, the halves swapped)
// are blue, green, red and that byte, A8R8G8B8 once the top byte is set, and moved up by one byte F8270 once the low
// byte is set.
template <Fmt D> inline __m128i F6201ToFourByteLanes(__m128i x) {
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    const __m128i reversed = _mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0xB1), 0xB1); // halves swapped
    if constexpr (D == Fmt::A8R8G8B8) {
        return _mm_or_si128(reversed, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    } else {
        static_assert(D == Fmt::F8270, "a four-byte target with the channels in reverse order");
        return _mm_or_si128(_mm_slli_epi32(reversed, 8), _mm_set1_epi32(0xFF));
    }
}

template <Fmt D> inline void StoreF6201AsFourByte8(__m128i before, const uint8_t* p, uint8_t* d) {
    __m128i even, odd;
    EvenAndOddThreeBytePixels8(before, p, even, odd);
    even = F6201ToFourByteLanes<D>(even); // pixels 0, 4, 2, 6
    odd = F6201ToFourByteLanes<D>(odd);   // pixels 1, 5, 3, 7
    const __m128i p0145 = _mm_unpacklo_epi32(even, odd);
    const __m128i p2367 = _mm_unpackhi_epi32(even, odd);
    pixel_kernels::Store16Bytes(d, _mm_unpacklo_epi64(p0145, p2367));
    pixel_kernels::Store16Bytes(d + 16, _mm_unpackhi_epi64(p0145, p2367));
}

template <Fmt D> void RowF6201ToFourByteSse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    using pixel_kernels::Load16Bytes;
    uint32_t i = 0;
    if (count >= 8) {
        StoreF6201AsFourByte8<D>(_mm_slli_si128(Load16Bytes(s), 1), s, d);
        i = 8;
    }
    for (; i + 8 <= count; i += 8) {
        StoreF6201AsFourByte8<D>(Load16Bytes(s + i * 3 - 1), s + i * 3, d + i * 4);
    }
    pixel_kernels::ConvertRowScalar<Fmt::F6201, D>(s + i * 3, d + i * 4, count - i);
}

// F2052 (grey nibble high, alpha nibble low) sixteen pixels a vector, in 8-bit lanes: a nibble's channel is 17 times
// it, the nibble copied into the byte's high half; shifts of 16-bit lanes stay inside each byte with a mask.
inline __m128i F2052Grey(__m128i v) {
    const __m128i grey = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    return _mm_or_si128(grey, _mm_slli_epi16(grey, 4));
}
inline __m128i F2052Alpha(__m128i v) {
    const __m128i alpha = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    return _mm_or_si128(alpha, _mm_slli_epi16(alpha, 4));
}
// A channel's nibble in 8-bit lanes: plus 7 with unsigned saturation, the top four bits.
inline __m128i NibbleOfBytes(__m128i c) {
    return _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(c, _mm_set1_epi8(7)), 4), _mm_set1_epi8(0x0F));
}

// A row of a one-byte format into a two-byte one through Sixteen (sixteen pixels in 8-bit lanes to the low and the
// high bytes of their targets), the plain loop for the rest.
template <Fmt S, Fmt D, void (*Sixteen)(__m128i, __m128i&, __m128i&)>
void RowByteTo16BitSse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i low, high;
        Sixteen(pixel_kernels::Load16Bytes(s + i), low, high);
        pixel_kernels::Store16Bytes(d + i * 2, _mm_unpacklo_epi8(low, high));
        pixel_kernels::Store16Bytes(d + i * 2 + 16, _mm_unpackhi_epi8(low, high));
    }
    pixel_kernels::ConvertRowScalar<S, D>(s + i, d + i * 2, count - i);
}

// F2052 to A4R4G4B4: the grey channel's nibble three times, the alpha channel's on top.
inline void F2052ToA4R4G4B4Sixteen(__m128i v, __m128i& low, __m128i& high) {
    const __m128i grey = NibbleOfBytes(F2052Grey(v));
    low = _mm_or_si128(grey, _mm_slli_epi16(grey, 4));
    high = _mm_or_si128(grey, _mm_slli_epi16(NibbleOfBytes(F2052Alpha(v)), 4));
}

// F2051 and L8 to A4R4G4B4: the grey channel's nibble in all three fields, the alpha nibble 15 (the sources are
// opaque).
inline void GreyByteToA4R4G4B4Sixteen(__m128i v, __m128i& low, __m128i& high) {
    const __m128i grey = NibbleOfBytes(v);
    low = _mm_or_si128(grey, _mm_slli_epi16(grey, 4));
    high = _mm_or_si128(grey, _mm_set1_epi8(static_cast<char>(0xF0)));
}

// F2052 to A1R5G5B5: the grey channel's top five bits in all three fields (bits 0-4, 5-9, 10-14), the alpha
// channel's top bit, which is the alpha nibble's (bit 3 of the byte), in bit 15.
inline void F2052ToA1R5G5B5Sixteen(__m128i v, __m128i& low, __m128i& high) {
    const __m128i five = _mm_and_si128(_mm_srli_epi16(F2052Grey(v), 3), _mm_set1_epi8(0x1F));
    low = _mm_or_si128(five, _mm_and_si128(_mm_slli_epi16(five, 5), _mm_set1_epi8(static_cast<char>(0xE0))));
    const __m128i alpha = _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x08)), 4);
    high = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(five, 3), _mm_set1_epi8(0x03)), _mm_slli_epi16(five, 2)), alpha);
}

// A grey one-byte format into F6201: the grey channel in all three bytes, sixteen pixels a step, each byte spread
// to a 32-bit lane by two unpacks with itself.
template <Fmt S> void RowGreyToF6201Sse2(const void* source, void* target, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i grey = pixel_kernels::Load16Bytes(s + i);
        if constexpr (S == Fmt::F2052) {
            grey = F2052Grey(grey);
        } else {
            static_assert(S == Fmt::F2051 || S == Fmt::L8, "a grey one-byte format");
        }
        const __m128i low = _mm_unpacklo_epi8(grey, grey), high = _mm_unpackhi_epi8(grey, grey);
        pixel_kernels::StoreThreeBytePixels8(d + i * 3, _mm_unpacklo_epi16(low, low), _mm_unpackhi_epi16(low, low),
                                             true);
        pixel_kernels::StoreThreeBytePixels8(d + i * 3 + 24, _mm_unpacklo_epi16(high, high),
                                             _mm_unpackhi_epi16(high, high), i + 16 < count);
    }
    pixel_kernels::ConvertRowScalar<S, Fmt::F6201>(s + i, d + i * 3, count - i);
}

// The 16-bit formats with a field per channel into the grey ones (F2051, L8, F2052, F4132): the luminance
// (R + G + B) * 85 >> 8 of eight pixels in 16-bit lanes straight from their fields, with no channel vectors.
template <Fmt S> inline __m128i LuminanceOf16Bit(__m128i v) {
    using pixel_kernels::Lanes16;
    if constexpr (S == Fmt::A4R4G4B4) {
        // Every channel is 17 times its nibble, so the luminance is (nibble sum * 1445) >> 8: the sum gathered in
        // the low byte (blue, red moved down beside it, green moved down), moved to the high byte, which drops what
        // lay above it, and multiplied high by 1445.
        const __m128i redBlue = _mm_and_si128(v, Lanes16(0x0F0F));
        const __m128i green = _mm_srli_epi16(_mm_and_si128(v, Lanes16(0x00F0)), 4);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(redBlue, _mm_srli_epi16(redBlue, 8)), green);
        return _mm_mulhi_epu16(_mm_slli_epi16(sum, 8), Lanes16(1445));
    } else {
        // Each field expanded to its byte by one high multiply (as the channel decode does, blue first moved to
        // the top of the lane), the three summed and multiplied high by 85 << 8.
        __m128i r, g;
        RedGreenBytesOf16Bit<S>(v, r, g);
        return _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(r, g), ExpandBlue5(v)), Lanes16(85 << 8));
    }
}

// The alpha channel of eight 16-bit pixels in the high byte of each lane, the low byte clear (an F4132 pixel's).
template <Fmt S> inline __m128i AlphaHighOf16Bit(__m128i v) {
    using pixel_kernels::Lanes16;
    if constexpr (S == Fmt::R5G6B5) {
        return Lanes16(0xFF00); // opaque
    } else if constexpr (S == Fmt::A1R5G5B5) {
        return _mm_and_si128(_mm_srai_epi16(v, 15), Lanes16(0xFF00)); // the alpha bit copied through the lane
    } else {
        static_assert(S == Fmt::A4R4G4B4, "a 16-bit format with a field per channel");
        const __m128i alpha = _mm_and_si128(v, Lanes16(0xF000)); // 17 times the nibble: the nibble twice
        return _mm_or_si128(alpha, _mm_srli_epi16(alpha, 4));
    }
}

// Sixteen pixels a step: into a one-byte target the two vectors' luminances take one pack and one store.
template <Fmt S, Fmt D> void Row16BitToGreySse2(const void* source, void* target, uint32_t count) {
    static_assert(pixel_kernels::IsGreyTarget<D>(), "not a luminance target");
    constexpr uint32_t db = pixel_kernels::FmtBytes(D);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = pixel_kernels::Load16Bytes(s + i * 2);
        const __m128i b = pixel_kernels::Load16Bytes(s + i * 2 + 16);
        if constexpr (D == Fmt::F4132) {
            pixel_kernels::Store16Bytes(d + i * 2, _mm_or_si128(LuminanceOf16Bit<S>(a), AlphaHighOf16Bit<S>(a)));
            pixel_kernels::Store16Bytes(d + i * 2 + 16, _mm_or_si128(LuminanceOf16Bit<S>(b), AlphaHighOf16Bit<S>(b)));
        } else {
            __m128i grey = _mm_packus_epi16(LuminanceOf16Bit<S>(a), LuminanceOf16Bit<S>(b));
            if constexpr (D == Fmt::F2052) {
                grey = _mm_or_si128(_mm_and_si128(grey, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x0F));
            }
            pixel_kernels::Store16Bytes(d + i, grey);
        }
    }
    pixel_kernels::ConvertRowScalar<S, D>(s + i * 2, d + i * db, count - i);
}
#endif

// The rows that go through eight-pixel channel vectors. The others measured as fast or faster in the plain block
// loop, which the compiler vectorises in 8-bit lanes: alpha extraction into A8, one-byte sources into A1R5G5B5,
// and R8G8B8, whose block loop already spreads pixels with SSE2 and only sets the alpha byte.
template <Fmt S, Fmt D> constexpr bool UseChannelRow() {
    return !pixel_kernels::IsDefinedDirectly<S, D>() && D != Fmt::A8 && S != Fmt::R8G8B8 &&
           !(pixel_kernels::FmtBytes(S) == 1 && D == Fmt::A1R5G5B5);
}

// The rows from and to a three-byte format between whole-byte layouts move bytes in 32-bit lanes: cheaper than the
// channel form, whose spread into 16-bit lanes costs as much again as the conversion.
template <Fmt S, Fmt D> constexpr bool UseByteMoveRow() {
    return pixel_kernels::IsByteMove<S, D>() && (pixel_kernels::FmtBytes(S) == 3 || pixel_kernels::FmtBytes(D) == 3);
}

template <Fmt S, Fmt D> constexpr PIXEL_ROW_CONVERTER RowFor() {
#if ORX_PIXEL_ROWS_SSE2
    if constexpr (S == Fmt::A8R8G8B8 && D == Fmt::R5G6B5) {
        return RowA8R8G8B8ToR5G6B5Sse2;
    } else if constexpr (S == Fmt::A8R8G8B8 && D == Fmt::A4R4G4B4) {
        return RowA8R8G8B8ToA4R4G4B4Sse2;
    } else if constexpr (S == Fmt::A8B8G8R8 && D == Fmt::A4R4G4B4) {
        return RowA8B8G8R8ToA4R4G4B4Sse2;
    } else if constexpr (S == Fmt::R5G6B5 && D == Fmt::A1R5G5B5) {
        return RowR5G6B5ToA1R5G5B5Sse2;
    } else if constexpr (S == Fmt::A1R5G5B5 && D == Fmt::R5G6B5) {
        return RowA1R5G5B5ToR5G6B5Sse2;
    } else if constexpr (S == Fmt::R5G6B5 && D == Fmt::A4R4G4B4) {
        return Row16BitSse2<S, D, R5G6B5ToA4R4G4B4Eight>;
    } else if constexpr (S == Fmt::A1R5G5B5 && D == Fmt::A4R4G4B4) {
        return Row16BitSse2<S, D, A1R5G5B5ToA4R4G4B4Eight>;
    } else if constexpr (S == Fmt::A4R4G4B4 && D == Fmt::A1R5G5B5) {
        return Row16BitSse2<S, D, A4R4G4B4ToA1R5G5B5Eight>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::A4R4G4B4) {
        return RowF6201To16BitSse2<D, F6201ToA4R4G4B4Lane, F6201ToA4R4G4B4Join>;
    } else if constexpr (S == Fmt::F2052 && D == Fmt::A4R4G4B4) {
        return RowByteTo16BitSse2<S, D, F2052ToA4R4G4B4Sixteen>;
    } else if constexpr (S == Fmt::F2052 && D == Fmt::A1R5G5B5) {
        return RowByteTo16BitSse2<S, D, F2052ToA1R5G5B5Sixteen>;
    } else if constexpr ((S == Fmt::F2051 || S == Fmt::L8) && D == Fmt::A4R4G4B4) {
        return RowByteTo16BitSse2<S, D, GreyByteToA4R4G4B4Sixteen>;
    } else if constexpr ((S == Fmt::F2052 || S == Fmt::F2051 || S == Fmt::L8) && D == Fmt::F6201) {
        return RowGreyToF6201Sse2<S>;
    } else if constexpr (S == Fmt::A4R4G4B4 && D == Fmt::R5G6B5) {
        return Row16BitSse2<S, D, A4R4G4B4ToR5G6B5Eight>;
    } else if constexpr (S == Fmt::F4132 && D == Fmt::A1R5G5B5) {
        return Row16BitSse2<S, D, F4132ToA1R5G5B5Eight>;
    } else if constexpr ((S == Fmt::R5G6B5 || S == Fmt::A1R5G5B5 || S == Fmt::A4R4G4B4) && D == Fmt::F6201) {
        return Row16BitToF6201Sse2<S>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::R5G6B5) {
        return RowF6201To16BitSse2<D, F6201ToR5G6B5Lane, F6201ToR5G6B5Join>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::A1R5G5B5) {
        return RowF6201To16BitSse2<D, F6201ToA1R5G5B5Lane, F6201ToA1R5G5B5Join>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::F4132) {
        return RowF6201To16BitSse2<D, F6201ToF4132Lane, F6201ToF4132Join>;
    } else if constexpr (S == Fmt::F6201 && (D == Fmt::F2051 || D == Fmt::L8 || D == Fmt::F2052)) {
        return RowF6201ToGreyByteSse2<D>;
    } else if constexpr (S == Fmt::F6201 && (D == Fmt::A8R8G8B8 || D == Fmt::F8270)) {
        return RowF6201ToFourByteSse2<D>;
    } else if constexpr ((S == Fmt::R5G6B5 || S == Fmt::A1R5G5B5 || S == Fmt::A4R4G4B4) &&
                         pixel_kernels::IsGreyTarget<D>()) {
        return Row16BitToGreySse2<S, D>;
    } else if constexpr (UseByteMoveRow<S, D>()) {
        return pixel_kernels::ConvertRowByteMove<S, D>;
    } else if constexpr (UseChannelRow<S, D>()) {
        return pixel_kernels::ConvertRowSse2<S, D>;
    }
#endif
    return pixel_kernels::ConvertRowScalar<S, D>;
}

constexpr uint32_t CodeOf(Fmt f) {
    switch (f) {
        case Fmt::F2051:
            return SURFACE_FORMAT_F2051;
        case Fmt::F2052:
            return SURFACE_FORMAT_F2052;
        case Fmt::L8:
            return SURFACE_FORMAT_L8;
        case Fmt::A8:
            return SURFACE_FORMAT_A8;
        case Fmt::R5G6B5:
            return SURFACE_FORMAT_R5G6B5;
        case Fmt::A1R5G5B5:
            return SURFACE_FORMAT_A1R5G5B5;
        case Fmt::A4R4G4B4:
            return SURFACE_FORMAT_A4R4G4B4;
        case Fmt::F6201:
            return SURFACE_FORMAT_F6201;
        case Fmt::A8R8G8B8:
            return SURFACE_FORMAT_A8R8G8B8;
        case Fmt::A8B8G8R8:
            return SURFACE_FORMAT_A8B8G8R8;
        case Fmt::F8270:
            return SURFACE_FORMAT_F8270;
        case Fmt::F4132:
            return SURFACE_FORMAT_F4132;
        case Fmt::X8R8G8B8:
            return SURFACE_FORMAT_X8R8G8B8;
        case Fmt::X8B8G8R8:
            return SURFACE_FORMAT_X8B8G8R8;
        case Fmt::R8G8B8:
            return SURFACE_FORMAT_R8G8B8;
    }
    return 0;
}

struct ConverterCell {
    Fmt Source;
    Fmt Target;
    PIXEL_CONVERTER Pixel;
    PIXEL_ROW_CONVERTER Row;
};

#define ORX_PIXEL_CONVERTER(src, dst) {Fmt::src, Fmt::dst, Convert##src##To##dst, RowFor<Fmt::src, Fmt::dst>()},
const ConverterCell kConverterCells[] = {
#include "UserModeDX/resource/pixel_converters.inc"
    // R5G6B5 into X8R8G8B8 sets the X byte, exactly as into A8R8G8B8.
    {Fmt::R5G6B5, Fmt::X8R8G8B8, ConvertR5G6B5ToA8R8G8B8, RowFor<Fmt::R5G6B5, Fmt::A8R8G8B8>()},
};
#undef ORX_PIXEL_CONVERTER

#if ORX_PIXEL_ROWS_SSE2
// A row with a kernel of a family wider than SSE2 (the cells that family places over the SSE2 rows).
struct WideRowCell {
    Fmt Source;
    Fmt Target;
    PIXEL_ROW_CONVERTER Row;
};

// The rows with a kernel in 256-bit vectors, each finishing a row through its SSE2 form.
template <Fmt S, Fmt D> constexpr PIXEL_ROW_CONVERTER Avx2RowFor() {
    using namespace pixel_avx2;
    constexpr PIXEL_ROW_CONVERTER rest = RowFor<S, D>();
    if constexpr (S == Fmt::R5G6B5 && D == Fmt::A4R4G4B4) {
        return Row16BitAvx2<R5G6B5ToA4R4G4B4, rest>;
    } else if constexpr (S == Fmt::A1R5G5B5 && D == Fmt::A4R4G4B4) {
        return Row16BitAvx2<A1R5G5B5ToA4R4G4B4, rest>;
    } else if constexpr (S == Fmt::A4R4G4B4 && D == Fmt::R5G6B5) {
        return Row16BitAvx2<A4R4G4B4ToR5G6B5, rest>;
    } else if constexpr ((S == Fmt::L8 || S == Fmt::F2051) && D == Fmt::R5G6B5) {
        return RowByteTo16BitAvx2<GreyByteToR5G6B5, rest>;
    } else if constexpr (S == Fmt::F2052 && D == Fmt::R5G6B5) {
        return RowByteTo16BitAvx2<F2052ToR5G6B5, rest>;
    } else if constexpr (S == Fmt::F6201 && pixel_kernels::IsGreyTarget<D>()) {
        return RowF6201ToGreyAvx2<D, rest>;
    } else if constexpr (pixel_kernels::IsByteMove<S, D>() && pixel_kernels::FmtBytes(S) == 4 &&
                         pixel_kernels::FmtBytes(D) == 4) {
        return RowFourByteMoveAvx2<S, D, rest>;
    } else if constexpr (S == Fmt::R5G6B5 && D == Fmt::F6201) {
        return Row16BitToF6201Avx2<R5G6B5Channels, kFirstLow, kFirstHigh, kSecondLow, rest>;
    } else if constexpr (S == Fmt::A1R5G5B5 && D == Fmt::F6201) {
        return Row16BitToF6201Avx2<A1R5G5B5Channels, kFirstLow, kFirstHigh, kSecondLow, rest>;
    } else if constexpr (S == Fmt::A4R4G4B4 && D == Fmt::F6201) {
        return Row16BitToF6201Avx2<A4R4G4B4Channels, kFirstHigh, kSecondLow, kFirstLow, rest>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::R5G6B5) {
        return RowF6201To16BitAvx2<F6201ToR5G6B5, false, rest>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::A1R5G5B5) {
        return RowF6201To16BitAvx2<F6201ToA1R5G5B5, false, rest>;
    } else {
        static_assert(S == Fmt::F6201 && D == Fmt::A4R4G4B4, "a row without a 256-bit kernel");
        return RowF6201To16BitAvx2<F6201ToA4R4G4B4, true, rest>;
    }
}

#define ORX_WIDE_ROW(src, dst)                                                                                         \
    { Fmt::src, Fmt::dst, Avx2RowFor<Fmt::src, Fmt::dst>() }
const WideRowCell kAvx2Rows[] = {
    ORX_WIDE_ROW(R5G6B5, A4R4G4B4),   ORX_WIDE_ROW(A1R5G5B5, A4R4G4B4), ORX_WIDE_ROW(R5G6B5, F6201),
    ORX_WIDE_ROW(A1R5G5B5, F6201),    ORX_WIDE_ROW(A4R4G4B4, F6201),    ORX_WIDE_ROW(F6201, R5G6B5),
    ORX_WIDE_ROW(F6201, A1R5G5B5),    ORX_WIDE_ROW(F6201, A4R4G4B4),    ORX_WIDE_ROW(A4R4G4B4, R5G6B5),
    ORX_WIDE_ROW(L8, R5G6B5),         ORX_WIDE_ROW(F2051, R5G6B5),      ORX_WIDE_ROW(F2052, R5G6B5),
    ORX_WIDE_ROW(F6201, F2051),       ORX_WIDE_ROW(F6201, L8),          ORX_WIDE_ROW(F6201, F2052),
    ORX_WIDE_ROW(F6201, F4132),       ORX_WIDE_ROW(A8R8G8B8, A8B8G8R8), ORX_WIDE_ROW(A8R8G8B8, F8270),
    ORX_WIDE_ROW(A8B8G8R8, A8R8G8B8), ORX_WIDE_ROW(F8270, A8R8G8B8),    ORX_WIDE_ROW(F8270, A8B8G8R8),
    ORX_WIDE_ROW(X8B8G8R8, A8R8G8B8),
};
#undef ORX_WIDE_ROW

// The rows with a kernel with SSSE3 byte shuffles, each finishing a row through its SSE2 form.
template <Fmt S, Fmt D> constexpr PIXEL_ROW_CONVERTER Ssse3RowFor() {
    using namespace pixel_ssse3;
    using pixel_avx2::kFirstHigh;
    using pixel_avx2::kFirstLow;
    using pixel_avx2::kSecondLow;
    constexpr PIXEL_ROW_CONVERTER rest = RowFor<S, D>();
    if constexpr (S == Fmt::R5G6B5 && D == Fmt::F6201) {
        return Row16BitToF6201Ssse3<R5G6B5Channels, kFirstLow, kFirstHigh, kSecondLow, rest>;
    } else if constexpr (S == Fmt::A1R5G5B5 && D == Fmt::F6201) {
        return Row16BitToF6201Ssse3<A1R5G5B5Channels, kFirstLow, kFirstHigh, kSecondLow, rest>;
    } else if constexpr (S == Fmt::A4R4G4B4 && D == Fmt::F6201) {
        return Row16BitToF6201Ssse3<A4R4G4B4Channels, kFirstHigh, kSecondLow, kFirstLow, rest>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::R5G6B5) {
        return RowF6201To16BitSsse3<F6201ToR5G6B5, false, rest>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::A1R5G5B5) {
        return RowF6201To16BitSsse3<F6201ToA1R5G5B5, false, rest>;
    } else if constexpr (S == Fmt::F6201 && D == Fmt::A4R4G4B4) {
        return RowF6201To16BitSsse3<F6201ToA4R4G4B4, true, rest>;
    } else if constexpr (S == Fmt::F6201 && pixel_kernels::IsGreyTarget<D>()) {
        return RowF6201ToGreySsse3<D, rest>;
    } else if constexpr (pixel_kernels::FmtBytes(S) == 4 && D == Fmt::A4R4G4B4) {
        return RowFourByteToA4R4G4B4Ssse3<S, rest>;
    } else if constexpr (S == Fmt::F2052 && D == Fmt::R5G6B5) {
        return RowF2052ToR5G6B5Ssse3<rest>;
    } else if constexpr (pixel_kernels::FmtBytes(S) == 4 && D == Fmt::A1R5G5B5) {
        return RowFourByteToA1R5G5B5Ssse3<S, rest>;
    } else if constexpr (S == Fmt::F4132 && D == Fmt::A4R4G4B4) {
        return RowF4132ToA4R4G4B4Ssse3<rest>;
    } else if constexpr (pixel_kernels::FmtBytes(S) == 4 && pixel_kernels::FmtBytes(D) == 4) {
        static_assert(pixel_kernels::IsByteMove<S, D>(), "no SSSE3 kernel");
        return RowFourByteMoveSsse3<S, D, rest>;
    } else if constexpr (pixel_kernels::FmtBytes(S) == 3) {
        static_assert(pixel_kernels::IsByteMove<S, D>() && pixel_kernels::FmtBytes(D) == 4, "no SSSE3 kernel");
        return RowThreeToFourByteSsse3<S, D, rest>;
    } else {
        static_assert(pixel_kernels::IsByteMove<S, D>() && pixel_kernels::FmtBytes(D) == 3, "no SSSE3 kernel");
        return RowFourToThreeByteSsse3<S, D, rest>;
    }
}

#define ORX_SSSE3_ROW(src, dst)                                                                                        \
    { Fmt::src, Fmt::dst, Ssse3RowFor<Fmt::src, Fmt::dst>() }
const WideRowCell kSsse3Rows[] = {
    ORX_SSSE3_ROW(R5G6B5, F6201),      ORX_SSSE3_ROW(A1R5G5B5, F6201),    ORX_SSSE3_ROW(A4R4G4B4, F6201),
    ORX_SSSE3_ROW(F6201, R5G6B5),      ORX_SSSE3_ROW(F6201, A1R5G5B5),    ORX_SSSE3_ROW(F6201, A4R4G4B4),
    ORX_SSSE3_ROW(F6201, A8R8G8B8),    ORX_SSSE3_ROW(F6201, A8B8G8R8),    ORX_SSSE3_ROW(F6201, F8270),
    ORX_SSSE3_ROW(R8G8B8, A8R8G8B8),   ORX_SSSE3_ROW(A8R8G8B8, F6201),    ORX_SSSE3_ROW(A8B8G8R8, F6201),
    ORX_SSSE3_ROW(F8270, F6201),       ORX_SSSE3_ROW(F6201, F2051),       ORX_SSSE3_ROW(F6201, L8),
    ORX_SSSE3_ROW(F6201, F2052),       ORX_SSSE3_ROW(F6201, F4132),       ORX_SSSE3_ROW(A8R8G8B8, A4R4G4B4),
    ORX_SSSE3_ROW(A8B8G8R8, A4R4G4B4), ORX_SSSE3_ROW(F8270, A4R4G4B4),    ORX_SSSE3_ROW(F2052, R5G6B5),
    ORX_SSSE3_ROW(A8R8G8B8, A8B8G8R8), ORX_SSSE3_ROW(A8R8G8B8, F8270),    ORX_SSSE3_ROW(A8B8G8R8, A8R8G8B8),
    ORX_SSSE3_ROW(F8270, A8R8G8B8),    ORX_SSSE3_ROW(F8270, A8B8G8R8),    ORX_SSSE3_ROW(X8B8G8R8, A8R8G8B8),
    ORX_SSSE3_ROW(A8R8G8B8, A1R5G5B5), ORX_SSSE3_ROW(A8B8G8R8, A1R5G5B5), ORX_SSSE3_ROW(F8270, A1R5G5B5),
    ORX_SSSE3_ROW(X8B8G8R8, A1R5G5B5), ORX_SSSE3_ROW(F4132, A4R4G4B4),
};
#undef ORX_SSSE3_ROW

// SSSE3 adds instructions on the 128-bit registers only, so the processor's support is all it needs.
bool ProcessorRunsSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}

// AVX2 needs the processor's support and the system's (the 256-bit register state saved on a switch), which the
// compiler's feature test checks both.
bool ProcessorRunsAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The grid: 20 source rows, the same 20 formats plus D16 as target columns.
constexpr std::array<uint32_t, 21> kGridCodes{
    SURFACE_FORMAT_DXT1,     SURFACE_FORMAT_F66561, SURFACE_FORMAT_P8,       SURFACE_FORMAT_F2051,
    SURFACE_FORMAT_F2052,    SURFACE_FORMAT_L8,     SURFACE_FORMAT_A8,       SURFACE_FORMAT_DXT2,
    SURFACE_FORMAT_F133128,  SURFACE_FORMAT_DXT4,   SURFACE_FORMAT_R5G6B5,   SURFACE_FORMAT_A1R5G5B5,
    SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_F6201,  SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8,
    SURFACE_FORMAT_D24X8,    SURFACE_FORMAT_D24S8,  SURFACE_FORMAT_F8270,    SURFACE_FORMAT_F4132,
    SURFACE_FORMAT_D16,
};
constexpr uint32_t kGridRows = 20;

} // namespace

uint32_t FormatToConverterIndex(uint32_t code) {
    const int32_t index = LookupIndex(code);
    return index < 0 ? 0 : static_cast<uint32_t>(index);
}

bool IsConverterIndexFormat(uint32_t code) {
    return LookupIndex(code) >= 0;
}

uint32_t ConvertUnsupported(uint32_t) {
    return 0;
}

#define ORX_PIXEL_CONVERTER(src, dst)                                                                                  \
    uint32_t Convert##src##To##dst(uint32_t pixel) {                                                                   \
        return pixel_kernels::ConvertPixel<Fmt::src, Fmt::dst>(pixel);                                                 \
    }
#include "UserModeDX/resource/pixel_converters.inc"
#include "UserModeDX/resource/pixel_converters_unplaced.inc"
#undef ORX_PIXEL_CONVERTER

uint32_t ConvertDXT2ToDXT2(uint32_t) {
    return 0;
}
uint32_t ConvertF133128ToF133128(uint32_t) {
    return 0;
}
uint32_t ConvertDXT4ToDXT4(uint32_t) {
    return 0;
}

PIXEL_ROW_KERNELS WidestPixelRowKernels() {
#if ORX_PIXEL_ROWS_SSE2
    if (ProcessorRunsAvx2()) {
        return PIXEL_ROW_KERNELS::Avx2;
    }
    if (ProcessorRunsSsse3()) {
        return PIXEL_ROW_KERNELS::Ssse3;
    }
#endif
    return PIXEL_ROW_KERNELS::Sse2;
}

void BuildPixelConverterMatrix() {
    BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS::Avx2);
}

void BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS widest) {
    // Grid cells: ConvertUnsupported everywhere off the diagonal, then the real converters over them.
    for (uint32_t row = 0; row < kGridRows; ++row) {
        const uint32_t s = FormatToConverterIndex(kGridCodes[row]);
        for (uint32_t column = 0; column < kGridCodes.size(); ++column) {
            const uint32_t d = FormatToConverterIndex(kGridCodes[column]);
            const bool empty = row == column ||
                               (kGridCodes[row] == SURFACE_FORMAT_F4132 && kGridCodes[column] == SURFACE_FORMAT_F2052);
            g_matrix.Cells[s][d] = empty ? nullptr : ConvertUnsupported;
            g_rowMatrix.Cells[s][d] = empty ? nullptr : UnsupportedRowFor(kGridCodes[column]);
        }
    }
    for (const ConverterCell& cell : kConverterCells) {
        const uint32_t s = FormatToConverterIndex(CodeOf(cell.Source));
        const uint32_t d = FormatToConverterIndex(CodeOf(cell.Target));
        g_matrix.Cells[s][d] = cell.Pixel;
        g_rowMatrix.Cells[s][d] = cell.Row;
    }
#if ORX_PIXEL_ROWS_SSE2
    // Each wider family over the narrower one, so that a pair without a kernel in the widest family takes the
    // next narrower family's.
    const auto place = [](const WideRowCell* cells, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const WideRowCell& cell = cells[i];
            g_rowMatrix
                .Cells[FormatToConverterIndex(CodeOf(cell.Source))][FormatToConverterIndex(CodeOf(cell.Target))] =
                cell.Row;
        }
    };
    if (widest >= PIXEL_ROW_KERNELS::Ssse3 && ProcessorRunsSsse3()) {
        place(kSsse3Rows, std::size(kSsse3Rows));
    }
    if (widest >= PIXEL_ROW_KERNELS::Avx2 && ProcessorRunsAvx2()) {
        place(kAvx2Rows, std::size(kAvx2Rows));
    }
#else
    (void)widest;
#endif
}

PIXEL_CONVERTER GetPixelConverter(uint32_t sourceCode, uint32_t targetCode) {
    const int32_t s = LookupIndex(sourceCode);
    const int32_t d = LookupIndex(targetCode);
    if (s < 0 || d < 0) {
        return nullptr;
    }
    return g_matrix.Cells[s][d];
}

PIXEL_ROW_CONVERTER GetPixelRowConverter(uint32_t sourceCode, uint32_t targetCode) {
    const int32_t s = LookupIndex(sourceCode);
    const int32_t d = LookupIndex(targetCode);
    if (s < 0 || d < 0) {
        return nullptr;
    }
    return g_rowMatrix.Cells[s][d];
}

const PIXEL_CONVERTER_MATRIX& PixelConverterMatrix() {
    return g_matrix;
}

const PIXEL_ROW_CONVERTER_MATRIX& PixelRowConverterMatrix() {
    return g_rowMatrix;
}

void ResetPixelConverterMatrix() {
    g_matrix = PIXEL_CONVERTER_MATRIX{};
    g_rowMatrix = PIXEL_ROW_CONVERTER_MATRIX{};
}
