// The math routines of the SSE2 back end: the same float steps as the SSE forms, with the integer steps
// on XMM registers.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "UserModeDX/swvp/swvp_kernel_math.h"
#include "UserModeDX/swvp/swvp_kernels.h"

namespace {

using swvp_math::Lanes;
using swvp_math::ToLanes;

// A copy of the SSE form's table: T[i] = c x 2^(i/64).
alignas(16) const uint32_t kExp2TableSse2[64] = {
    0x3E75FDD2, 0x3E78AB8F, 0x3E7B60C4, 0x3E7E1D86, 0x3E8070F4, 0x3E81D701, 0x3E8340F4, 0x3E84AED8,
    0x3E8620B8, 0x3E87969F, 0x3E891098, 0x3E8A8EAF, 0x3E8C10EF, 0x3E8D9764, 0x3E8F221A, 0x3E90B11B,
    0x3E924475, 0x3E93DC33, 0x3E957862, 0x3E97190E, 0x3E98BE44, 0x3E9A6810, 0x3E9C167E, 0x3E9DC99D,
    0x3E9F8178, 0x3EA13E1E, 0x3EA2FF9B, 0x3EA4C5FE, 0x3EA69153, 0x3EA861A8, 0x3EAA370C, 0x3EAC118C,
    0x3EADF137, 0x3EAFD61B, 0x3EB1C047, 0x3EB3AFCA, 0x3EB5A4B1, 0x3EB79F0D, 0x3EB99EED, 0x3EBBA45F,
    0x3EBDAF74, 0x3EBFC03B, 0x3EC1D6C4, 0x3EC3F320, 0x3EC6155D, 0x3EC83D8E, 0x3ECA6BC1, 0x3ECCA009,
    0x3ECEDA76, 0x3ED11B19, 0x3ED36203, 0x3ED5AF46, 0x3ED802F4, 0x3EDA5D1F, 0x3EDCBDD8, 0x3EDF2532,
    0x3EE1933F, 0x3EE40813, 0x3EE683BF, 0x3EE90658, 0x3EEB8FF0, 0x3EEE209B, 0x3EF0B86C, 0x3EF35778,
};

struct VectorInts {
    SWVP_INLINE void Exp2Parts(__m128 sum, __m128 scaled, const float* table, __m128* power, __m128* entry) {
        const __m128i bits = _mm_castps_si128(sum);
        __m128i field =
            _mm_srli_epi32(_mm_and_si128(_mm_add_epi32(bits, _mm_set1_epi32(0x1FC0)), _mm_set1_epi32(0x3FC0)), 6);
        field = _mm_sub_epi32(field, _mm_and_si128(_mm_castps_si128(scaled), _mm_set1_epi32(3)));
        *power = _mm_castsi128_ps(_mm_slli_epi32(field, 23));
        alignas(16) uint32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(bits, _mm_set1_epi32(63)));
        alignas(16) float e[4];
        for (int k = 0; k < 4; ++k)
            e[k] = table[index[k]];
        *entry = _mm_load_ps(e);
    }
    SWVP_INLINE __m128 ExponentToFloat(__m128 x) {
        const __m128i field = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 23), _mm_set1_epi32(0xFF));
        return _mm_cvtepi32_ps(field);
    }
};

const float* Exp2Table() {
    return reinterpret_cast<const float*>(kExp2TableSse2);
}

} // namespace

extern "C" {

SWVP_KERNEL __m128 SwvpKernelExp2Sse2(__m128 x) {
    return swvp_math::Exp2<VectorInts>(x, Exp2Table());
}

SWVP_KERNEL __m128 SwvpKernelLog2Sse2(__m128 x) {
    return swvp_math::Log2<VectorInts>(x);
}

SWVP_KERNEL __m128 SwvpKernelPowSse2(__m128 x, __m128 y) {
    const __m128 t = _mm_mul_ps(swvp_math::Log2<VectorInts>(x), y);
    return swvp_math::Exp2<VectorInts>(t, Exp2Table());
}

} // extern "C"
