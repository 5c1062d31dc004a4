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

struct VectorInts {
    SWVP_INLINE void Exp2Parts(__m128 sum, __m128 scaled, const float* table, __m128* power, __m128* entry) {
        const __m128i bits = _mm_castps_si128(sum);
        // The low bits of sum hold x in 64ths, so adding 127 << 6 biases the whole part: x = 1.5
        // gives 96, hence field 128 (2.0) and table index 32.
        __m128i field =
            _mm_srli_epi32(_mm_and_si128(_mm_add_epi32(bits, _mm_set1_epi32(0x1FC0)), _mm_set1_epi32(0x3FC0)), 6);
        // Scaled lanes are all ones and lose 3 here, which Exp2 restores by multiplying by 8;
        // otherwise x just under 128 could round to field 255, an infinity.
        field = _mm_sub_epi32(field, _mm_and_si128(_mm_castps_si128(scaled), _mm_set1_epi32(3)));
        *power = _mm_castsi128_ps(_mm_slli_epi32(field, 23));
        alignas(16) uint32_t index[4];
        // SSE2 has no gather, so the indices go through memory.
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(bits, _mm_set1_epi32(63)));
        alignas(16) float e[4];
        for (int k = 0; k < 4; ++k)
            e[k] = table[index[k]];
        *entry = _mm_load_ps(e);
    }
    SWVP_INLINE __m128 ExponentToFloat(__m128 x) {
        // The mask drops the sign bit, so -8.0 gives 130, as 8.0 does.
        const __m128i field = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 23), _mm_set1_epi32(0xFF));
        return _mm_cvtepi32_ps(field);
    }
};

} // namespace

extern "C" {

SWVP_KERNEL __m128 SwvpKernelExp2Sse2(__m128 x) {
    return swvp_math::Exp2<VectorInts>(x, swvp_math::Exp2Table());
}

SWVP_KERNEL __m128 SwvpKernelLog2Sse2(__m128 x) {
    return swvp_math::Log2<VectorInts>(x);
}

SWVP_KERNEL __m128 SwvpKernelPowSse2(__m128 x, __m128 y) {
    // For x = 0 and y = 2 the product overflows to minus infinity, which Exp2 turns into 0.
    const __m128 t = _mm_mul_ps(swvp_math::Log2<VectorInts>(x), y);
    return swvp_math::Exp2<VectorInts>(t, swvp_math::Exp2Table());
}

} // extern "C"
