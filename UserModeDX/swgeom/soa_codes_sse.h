// Register forms of the SSE clip-code routines (first-generation SSE only), shared by the four-wide library
// and the cull kernels so that a kernel can keep its codes in a register up to the store.
#pragma once

#include <array>
#include <cstdint>
#include <xmmintrin.h>

#include "UserModeDX/swgeom/soa.h"

namespace soa_sse {

// Code bit `bit` in the lanes of a four-bit lane mask (bit i for lane i, as MOVMSKPS gives it): one table per
// code bit, so that a test's sign bits reach their place in every lane with a load and an OR, no transpose.
constexpr std::array<SOA_CODE_ARRAY, 16> LaneBitTable(uint32_t bit) {
    std::array<SOA_CODE_ARRAY, 16> table{};
    for (uint32_t mask = 0; mask < 16; ++mask)
        for (uint32_t i = 0; i < 4; ++i)
            table[mask].code[i] = ((mask >> i) & 1) << bit;
    return table;
}
template <uint32_t Bit> inline constexpr std::array<SOA_CODE_ARRAY, 16> kLaneBit = LaneBitTable(Bit);

// Bit `Bit` set in the lanes of v whose IEEE sign bit is set, clear in the others.
template <uint32_t Bit> inline __m128 SignBitsTo(__m128 v) {
    return _mm_load_ps(reinterpret_cast<const float*>(kLaneBit<Bit>[_mm_movemask_ps(v)].code));
}

// Bits 0-5 of the four outcodes: x, w - x, w - y, y, z, w - z (differences in single precision).
inline __m128 Outcodes(__m128 x, __m128 y, __m128 z, __m128 w) {
    const __m128 xy = _mm_or_ps(_mm_or_ps(SignBitsTo<0>(x), SignBitsTo<1>(_mm_sub_ps(w, x))),
                                _mm_or_ps(SignBitsTo<2>(_mm_sub_ps(w, y)), SignBitsTo<3>(y)));
    return _mm_or_ps(xy, _mm_or_ps(SignBitsTo<4>(z), SignBitsTo<5>(_mm_sub_ps(w, z))));
}

// Bits 12-15 of the four codes: gx, w - gx, w - gy, gy for gx = x g0 + w g1 and gy = y g2 + w g3.
inline __m128 GuardBits(__m128 x, __m128 y, __m128 w, float g0, float g1, float g2, float g3) {
    const __m128 gx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(g0)), _mm_mul_ps(w, _mm_set1_ps(g1)));
    const __m128 gy = _mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(g2)), _mm_mul_ps(w, _mm_set1_ps(g3)));
    return _mm_or_ps(_mm_or_ps(SignBitsTo<12>(gx), SignBitsTo<13>(_mm_sub_ps(w, gx))),
                     _mm_or_ps(SignBitsTo<14>(_mm_sub_ps(w, gy)), SignBitsTo<15>(gy)));
}

} // namespace soa_sse
