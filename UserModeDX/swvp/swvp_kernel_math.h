// The float arithmetic shared by the SSE and SSE2 forms of the math routines. Only the integer steps
// differ: a form supplies them as `Ints` (ExponentField, ExponentToFloat and the exp2 assembly), so that
// both forms run the same float operations in the same order and agree bit for bit. Included by each
// form's source after its target selection, so everything here is compiled for that form.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#define SWVP_INLINE static inline __attribute__((always_inline))

namespace swvp_math {

struct alignas(16) Lanes {
    uint32_t u[4];
};

// The exp2 table both forms read, T[i] = c x 2^(i/64), c = 0.24022606.
alignas(16) inline constexpr uint32_t kExp2Table[64] = {
    0x3E75FDD2, 0x3E78AB8F, 0x3E7B60C4, 0x3E7E1D86, 0x3E8070F4, 0x3E81D701, 0x3E8340F4, 0x3E84AED8,
    0x3E8620B8, 0x3E87969F, 0x3E891098, 0x3E8A8EAF, 0x3E8C10EF, 0x3E8D9764, 0x3E8F221A, 0x3E90B11B,
    0x3E924475, 0x3E93DC33, 0x3E957862, 0x3E97190E, 0x3E98BE44, 0x3E9A6810, 0x3E9C167E, 0x3E9DC99D,
    0x3E9F8178, 0x3EA13E1E, 0x3EA2FF9B, 0x3EA4C5FE, 0x3EA69153, 0x3EA861A8, 0x3EAA370C, 0x3EAC118C,
    0x3EADF137, 0x3EAFD61B, 0x3EB1C047, 0x3EB3AFCA, 0x3EB5A4B1, 0x3EB79F0D, 0x3EB99EED, 0x3EBBA45F,
    0x3EBDAF74, 0x3EBFC03B, 0x3EC1D6C4, 0x3EC3F320, 0x3EC6155D, 0x3EC83D8E, 0x3ECA6BC1, 0x3ECCA009,
    0x3ECEDA76, 0x3ED11B19, 0x3ED36203, 0x3ED5AF46, 0x3ED802F4, 0x3EDA5D1F, 0x3EDCBDD8, 0x3EDF2532,
    0x3EE1933F, 0x3EE40813, 0x3EE683BF, 0x3EE90658, 0x3EEB8FF0, 0x3EEE209B, 0x3EF0B86C, 0x3EF35778,
};

SWVP_INLINE const float* Exp2Table() {
    return reinterpret_cast<const float*>(kExp2Table);
}

SWVP_INLINE __m128 Splat(float v) {
    return _mm_set1_ps(v);
}

SWVP_INLINE __m128 Bits(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return _mm_set1_ps(f);
}

SWVP_INLINE Lanes ToLanes(__m128 v) {
    Lanes l;
    _mm_store_ps(reinterpret_cast<float*>(l.u), v);
    return l;
}

SWVP_INLINE __m128 FromLanes(const Lanes& l) {
    return _mm_load_ps(reinterpret_cast<const float*>(l.u));
}

inline constexpr float kMaxFloat = 3.4028235e38f;
inline constexpr float kExpShift = 196608.0f; // 1.5 x 2^17
inline constexpr float kExpLimit = 125.9921875f;
inline constexpr float kLog2E = 1.44269502f;

// ---- exp2 (the float part; the integer part comes from Ints)
template <typename Ints> SWVP_INLINE __m128 Exp2(__m128 x, const float* table) {
    const __m128 exponentMask = Bits(0x7F800000);
    // Zero and denormal lanes count as 0.
    __m128 tiny = _mm_cmpeq_ps(_mm_and_ps(x, exponentMask), _mm_setzero_ps());
    x = _mm_andnot_ps(tiny, x);
    const __m128 nan = _mm_cmpunord_ps(x, x);
    const __m128 absX = _mm_and_ps(x, Bits(0x7FFFFFFF));
    const bool extreme = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(absX, Splat(kExpLimit)), nan)) != 0;
    __m128 scaled = _mm_setzero_ps(); // lanes built 3 lower and multiplied by 8
    __m128 huge = _mm_setzero_ps();
    __m128 gone = _mm_setzero_ps();
    if (extreme) {
        scaled = _mm_and_ps(_mm_cmpge_ps(x, Splat(kExpLimit)), _mm_cmplt_ps(x, Splat(128.0f)));
        huge = _mm_cmpge_ps(x, Splat(128.0f));
        gone = _mm_cmplt_ps(x, Splat(-126.0f));
        // Keep the arithmetic of the other lanes away from infinities and NaNs.
        x = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(huge, gone), nan), x);
    }
    const __m128 sum = _mm_add_ps(x, Splat(kExpShift));
    const __m128 r = _mm_sub_ps(x, _mm_sub_ps(sum, Splat(kExpShift)));
    __m128 power;
    __m128 entry;
    Ints::Exp2Parts(sum, scaled, table, &power, &entry);
    const __m128 poly = _mm_add_ps(Splat(4.16274548f), _mm_mul_ps(_mm_add_ps(Splat(2.88540602f), r), r));
    __m128 result = _mm_mul_ps(_mm_mul_ps(power, entry), poly);
    if (extreme) {
        result = _mm_or_ps(_mm_andnot_ps(scaled, result), _mm_and_ps(scaled, _mm_mul_ps(result, Splat(8.0f))));
        result = _mm_or_ps(_mm_andnot_ps(huge, result), _mm_and_ps(huge, Splat(kMaxFloat)));
        result = _mm_andnot_ps(gone, result);
        result = _mm_or_ps(result, nan); // all ones
    }
    return result;
}

// ---- log2 of |x|
template <typename Ints> SWVP_INLINE __m128 Log2(__m128 x) {
    const __m128 e = _mm_sub_ps(Ints::ExponentToFloat(x), Splat(127.0f));
    const __m128 m = _mm_sub_ps(_mm_or_ps(_mm_and_ps(x, Bits(0x007FFFFF)), Bits(0x3F800000)), Splat(1.0f));
    __m128 p = Splat(-0.0060066050f);
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(0.034264598f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(-0.092290416f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(0.16499813f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(-0.23943338f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(0.33144665f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(-0.49982551f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(0.99999362f));
    p = _mm_add_ps(_mm_mul_ps(p, m), Splat(3.9109057e-8f));
    __m128 result = _mm_add_ps(_mm_mul_ps(p, Splat(kLog2E)), e);
    const __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
    return _mm_add_ps(result, _mm_and_ps(zero, Splat(-kMaxFloat)));
}

// ---- sine and cosine polynomials
SWVP_INLINE __m128 SinPoly(__m128 x) {
    const __m128 x2 = _mm_mul_ps(x, x);
    __m128 p = Splat(-0.00019841270f);
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(0.0083333338f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(-0.16666667f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(1.0f));
    return _mm_mul_ps(p, x);
}

SWVP_INLINE __m128 CosPoly(__m128 x) {
    const __m128 x2 = _mm_mul_ps(x, x);
    __m128 p = Splat(0.000024801588f);
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(-0.0013888889f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(0.041666668f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(-0.5f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), Splat(1.0f));
    return p;
}

} // namespace swvp_math
