// The math routines of the SSE back end, and those both back ends share (sine, cosine, lit power).
// Compiled without SSE2 on the target: integer steps run in general registers, one lane at a time.
// The target selection comes before every include, so that the intrinsics are compiled for it too.
#if defined(__i386__)
#pragma GCC target("no-sse2")
#endif

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "UserModeDX/swvp/swvp_kernel_math.h"
#include "UserModeDX/swvp/swvp_kernels.h"

namespace {

using swvp_math::Bits;
using swvp_math::FromLanes;
using swvp_math::Lanes;
using swvp_math::Splat;
using swvp_math::ToLanes;

struct ScalarInts {
    SWVP_INLINE void Exp2Parts(__m128 sum, __m128 scaled, const float* table, __m128* power, __m128* entry) {
        const Lanes s = ToLanes(sum);
        const Lanes sc = ToLanes(scaled);
        Lanes p;
        Lanes e;
        for (int k = 0; k < 4; ++k) {
            const uint32_t field = (((s.u[k] + 0x1FC0u) & 0x3FC0u) >> 6) - (sc.u[k] & 3u);
            p.u[k] = field << 23;
            std::memcpy(&e.u[k], table + (s.u[k] & 63u), 4);
        }
        *power = FromLanes(p);
        *entry = FromLanes(e);
    }
    SWVP_INLINE __m128 ExponentToFloat(__m128 x) {
        const Lanes l = ToLanes(x);
        alignas(16) float f[4];
        for (int k = 0; k < 4; ++k)
            f[k] = static_cast<float>(static_cast<int32_t>((l.u[k] >> 23) & 0xFFu));
        return _mm_load_ps(f);
    }
};

// The approximate reciprocal refined by one Newton step (the bare approximation is good to 12 bits, too
// coarse for the lit power's bound on every processor).
static inline __attribute__((always_inline)) __m128 Reciprocal(__m128 a) {
    const __m128 r = _mm_rcp_ps(a);
    return _mm_mul_ps(r, _mm_sub_ps(Splat(2.0f), _mm_mul_ps(a, r)));
}

} // namespace

extern "C" {

SWVP_KERNEL __m128 SwvpKernelSinPoly(__m128 x) {
    return swvp_math::SinPoly(x);
}

SWVP_KERNEL __m128 SwvpKernelCosPoly(__m128 x) {
    return swvp_math::CosPoly(x);
}

SWVP_KERNEL __m128 SwvpKernelSin(__m128 x) {
    const __m128 h = _mm_mul_ps(x, Splat(0.5f));
    return _mm_mul_ps(Splat(2.0f), _mm_mul_ps(swvp_math::SinPoly(h), swvp_math::CosPoly(h)));
}

SWVP_KERNEL __m128 SwvpKernelCos(__m128 x) {
    const __m128 s = swvp_math::SinPoly(_mm_mul_ps(x, Splat(0.5f)));
    return _mm_sub_ps(Splat(1.0f), _mm_mul_ps(Splat(2.0f), _mm_mul_ps(s, s)));
}

SWVP_KERNEL __m128 SwvpKernelExp2Sse(__m128 x) {
    return swvp_math::Exp2<ScalarInts>(x, swvp_math::Exp2Table());
}

SWVP_KERNEL __m128 SwvpKernelLog2Sse(__m128 x) {
    return swvp_math::Log2<ScalarInts>(x);
}

SWVP_KERNEL __m128 SwvpKernelPowSse(__m128 x, __m128 y) {
    const __m128 t = _mm_mul_ps(swvp_math::Log2<ScalarInts>(x), y);
    return swvp_math::Exp2<ScalarInts>(t, swvp_math::Exp2Table());
}

SWVP_KERNEL __m128 SwvpKernelLitPower(__m128 x, __m128 y) {
    x = _mm_max_ps(x, _mm_setzero_ps()); // a NaN lane becomes 0 as well
    const __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
    if (_mm_movemask_ps(zero) == 0xF)
        return _mm_setzero_ps();
    // log2 x = e + log2 m, with z = 2 (m - 1) / (m + 1).
    const __m128 one = Splat(1.0f);
    const __m128 m = _mm_or_ps(_mm_and_ps(x, Bits(0x007FFFFF)), Bits(0x3F800000));
    const __m128 e = _mm_sub_ps(ScalarInts::ExponentToFloat(x), Splat(127.0f));
    const __m128 a = _mm_add_ps(m, one);
    const __m128 r = Reciprocal(a);
    const __m128 z = _mm_mul_ps(_mm_mul_ps(Splat(2.0f), _mm_sub_ps(m, one)), r);
    const __m128 w = _mm_mul_ps(z, z);
    __m128 p = _mm_add_ps(_mm_mul_ps(Splat(-0.78958029f), w), Splat(16.386665f));
    p = _mm_sub_ps(_mm_mul_ps(p, w), Splat(64.140999f));
    p = _mm_mul_ps(p, w);
    __m128 q = _mm_add_ps(_mm_mul_ps(Splat(-35.672279f), w), Splat(312.09378f));
    q = _mm_sub_ps(_mm_mul_ps(q, w), Splat(769.69196f));
    const __m128 lnRatio = _mm_add_ps(z, _mm_mul_ps(_mm_mul_ps(z, p), Reciprocal(q)));
    const __m128 log2x = _mm_add_ps(_mm_mul_ps(lnRatio, Splat(swvp_math::kLog2E)), e);
    // t = y log2 x = n + f with n = round(t); bounded so that the integer steps stay defined.
    __m128 t = _mm_mul_ps(y, log2x);
    t = _mm_min_ps(_mm_max_ps(t, Splat(-300.0f)), Splat(300.0f));
    const Lanes half = ToLanes(_mm_add_ps(t, Splat(0.5f)));
    alignas(16) float nf[4];
    Lanes power;
    for (int k = 0; k < 4; ++k) {
        float h;
        std::memcpy(&h, &half.u[k], 4);
        int32_t n = static_cast<int32_t>(h);
        n -= (h < 0.0f) ? 1 : 0;
        nf[k] = static_cast<float>(n);
        int32_t field = n + 127;
        field = field < 0 ? 0 : (field > 255 ? 255 : field);
        power.u[k] = static_cast<uint32_t>(field) << 23;
    }
    const __m128 f = _mm_sub_ps(t, _mm_load_ps(nf));
    const __m128 v = _mm_mul_ps(f, f);
    __m128 big = _mm_add_ps(_mm_mul_ps(Splat(0.023093348f), v), Splat(20.202066f));
    big = _mm_add_ps(_mm_mul_ps(big, v), Splat(1513.9069f));
    big = _mm_mul_ps(big, f);
    const __m128 b = _mm_add_ps(_mm_mul_ps(Splat(233.18420f), v), Splat(4368.2114f));
    const __m128 twoF = _mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(Splat(2.0f), big), Reciprocal(_mm_sub_ps(b, big))));
    const __m128 result = _mm_mul_ps(FromLanes(power), twoF);
    return _mm_andnot_ps(zero, result);
}

} // extern "C"
