// Register forms of the SSE clip-code routines, shared by the four-wide library and the cull kernels so that a
// kernel can keep its codes in a register up to the store. Where the build targets SSE2 (both of the project's
// builds) each test's sign bit is shifted into its place and the tests ORed (a loop over groups, which can hold two
// constant vectors, packs the guard tests and weighs them instead); a build for first-generation SSE, which has
// no integer shift on its registers, joins two tests' sign masks into a table index instead.
#pragma once

#include <array>
#include <cstdint>
#include <xmmintrin.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "UserModeDX/swgeom/soa.h"

namespace soa_sse {

#if defined(__SSE2__) // both builds: x86-64, and the 32-bit build, which is compiled for SSE2 throughout

// Bit `Bit` set in the lanes of v whose IEEE sign bit is set, others clear: the sign bit shifted down to bit 0
// and up into place (two shifts, no mask to load).
template <uint32_t Bit> inline __m128i SignBitTo(__m128 v) {
    static_assert(Bit < 32, "a code bit of the word");
    const __m128i sign = _mm_srli_epi32(_mm_castps_si128(v), 31);
    if constexpr (Bit == 0)
        return sign;
    else
        return _mm_slli_epi32(sign, Bit);
}

// Bits 0-5 of the four outcodes: x, w - x, w - y, y, z, w - z (differences in single precision).
inline __m128 Outcodes(__m128 x, __m128 y, __m128 z, __m128 w) {
    const __m128i xBits = _mm_or_si128(SignBitTo<0>(x), SignBitTo<1>(_mm_sub_ps(w, x)));
    const __m128i yBits = _mm_or_si128(SignBitTo<2>(_mm_sub_ps(w, y)), SignBitTo<3>(y));
    const __m128i zBits = _mm_or_si128(SignBitTo<4>(z), SignBitTo<5>(_mm_sub_ps(w, z)));
    return _mm_castsi128_ps(_mm_or_si128(_mm_or_si128(xBits, yBits), zBits));
}

// Bits 12-15 of the four codes: gx, w - gx, w - gy, gy for gx = x g0 + w g1 and gy = y g2 + w g3, the factors
// given in every lane (a loop over groups holds them in registers). The four tests are joined in bits 0-3 and
// moved up together.
inline __m128 GuardBits(__m128 x, __m128 y, __m128 w, __m128 g0, __m128 g1, __m128 g2, __m128 g3) {
    const __m128 gx = _mm_add_ps(_mm_mul_ps(x, g0), _mm_mul_ps(w, g1));
    const __m128 gy = _mm_add_ps(_mm_mul_ps(y, g2), _mm_mul_ps(w, g3));
    const __m128i xBits = _mm_or_si128(SignBitTo<0>(gx), SignBitTo<1>(_mm_sub_ps(w, gx)));
    const __m128i yBits = _mm_or_si128(SignBitTo<2>(_mm_sub_ps(w, gy)), SignBitTo<3>(gy));
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_or_si128(xBits, yBits), 12));
}

// The two constant vectors of GuardBitsWeighed, for a loop to hold in registers: per lane, the low word weighs
// gx's test by -0x1000 and the high word w - gy's by -0x4000; in the other, w - gx's by -0x2000 and gy's by -0x8000.
struct GUARD_WEIGHTS {
    __m128i gxAndWgy = _mm_set1_epi32(static_cast<int>(0xC000F000u));
    __m128i wgxAndGy = _mm_set1_epi32(static_cast<int>(0x8000E000u));
};

// Bits 12-15 as GuardBits gives them, in nine integer operations where the shifts take eleven, given the weights
// in registers: each test's sign is kept through a signed pack to 16 bits (saturation keeps it, -0.0 included) and
// spread to 0 or -1 by an arithmetic shift; gx's and w - gy's words, and w - gx's and gy's, are interleaved into one
// dword per lane, and one multiply-add each against the weights places the bits.
inline __m128 GuardBitsWeighed(__m128 x, __m128 y, __m128 w, __m128 g0, __m128 g1, __m128 g2, __m128 g3,
                               const GUARD_WEIGHTS& k) {
    const __m128 gx = _mm_add_ps(_mm_mul_ps(x, g0), _mm_mul_ps(w, g1));
    const __m128 gy = _mm_add_ps(_mm_mul_ps(y, g2), _mm_mul_ps(w, g3));
    const __m128i xTests = _mm_packs_epi32(_mm_castps_si128(gx), _mm_castps_si128(_mm_sub_ps(w, gx)));
    const __m128i yTests = _mm_packs_epi32(_mm_castps_si128(_mm_sub_ps(w, gy)), _mm_castps_si128(gy));
    const __m128i xMasks = _mm_srai_epi16(xTests, 15), yMasks = _mm_srai_epi16(yTests, 15);
    return _mm_castsi128_ps(_mm_or_si128(_mm_madd_epi16(_mm_unpacklo_epi16(xMasks, yMasks), k.gxAndWgy),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(xMasks, yMasks), k.wgxAndGy)));
}

#else // a build for processors with first-generation SSE only

// Code bits `low` and `low + 1` in the lanes of two four-bit lane masks (bit i for lane i, as MOVMSKPS gives
// it) joined into one index: index bits 0-3 the test of bit `low`, bits 4-7 that of `low + 1`. One table per
// pair of code bits, so that two tests' sign bits reach their place in every lane with one load, no transpose
// and no shift (first-generation SSE has no integer shift on its registers).
constexpr std::array<SOA_CODE_ARRAY, 256> LanePairTable(uint32_t low) {
    std::array<SOA_CODE_ARRAY, 256> table{};
    for (uint32_t index = 0; index < 256; ++index)
        for (uint32_t i = 0; i < 4; ++i)
            table[index].code[i] = ((index >> i) & 1) << low | ((index >> (4 + i)) & 1) << (low + 1);
    return table;
}
template <uint32_t Low> inline constexpr std::array<SOA_CODE_ARRAY, 256> kLanePair = LanePairTable(Low);

// Bit `Low` set in the lanes of a whose IEEE sign bit is set and bit `Low + 1` in those of b, others clear.
template <uint32_t Low> inline __m128 SignBitPairTo(__m128 a, __m128 b) {
    const uint32_t index = static_cast<uint32_t>(_mm_movemask_ps(a) | _mm_movemask_ps(b) << 4);
    return _mm_load_ps(reinterpret_cast<const float*>(kLanePair<Low>[index].code));
}

// Bits 0-5 of the four outcodes: x, w - x, w - y, y, z, w - z (differences in single precision).
inline __m128 Outcodes(__m128 x, __m128 y, __m128 z, __m128 w) {
    return _mm_or_ps(_mm_or_ps(SignBitPairTo<0>(x, _mm_sub_ps(w, x)), SignBitPairTo<2>(_mm_sub_ps(w, y), y)),
                     SignBitPairTo<4>(z, _mm_sub_ps(w, z)));
}

// Bits 12-15 of the four codes: gx, w - gx, w - gy, gy for gx = x g0 + w g1 and gy = y g2 + w g3, the factors
// given in every lane.
inline __m128 GuardBits(__m128 x, __m128 y, __m128 w, __m128 g0, __m128 g1, __m128 g2, __m128 g3) {
    const __m128 gx = _mm_add_ps(_mm_mul_ps(x, g0), _mm_mul_ps(w, g1));
    const __m128 gy = _mm_add_ps(_mm_mul_ps(y, g2), _mm_mul_ps(w, g3));
    return _mm_or_ps(SignBitPairTo<12>(gx, _mm_sub_ps(w, gx)), SignBitPairTo<14>(_mm_sub_ps(w, gy), gy));
}

// No weights: GuardBitsWeighed is GuardBits.
struct GUARD_WEIGHTS {};
inline __m128 GuardBitsWeighed(__m128 x, __m128 y, __m128 w, __m128 g0, __m128 g1, __m128 g2, __m128 g3,
                               const GUARD_WEIGHTS&) {
    return GuardBits(x, y, w, g0, g1, g2, g3);
}

#endif

// The same with each factor given once.
inline __m128 GuardBits(__m128 x, __m128 y, __m128 w, float g0, float g1, float g2, float g3) {
    return GuardBits(x, y, w, _mm_set1_ps(g0), _mm_set1_ps(g1), _mm_set1_ps(g2), _mm_set1_ps(g3));
}

} // namespace soa_sse
