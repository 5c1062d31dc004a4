// The element-wise, mask, length, ramp and direction routines of the four-wide library (soa_elementwise.h).
// SSE members use first-generation SSE (the byte ramp's Sse2 member its SSE2 conversion); x87 members compute
// each lane in long double, the x87 format in both builds, and round each stored result once.
#include "UserModeDX/swgeom/soa_elementwise.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

using elementwiseLd = long double;

// The vector must be 16-byte aligned: _mm_load_ps faults on a misaligned address. Store below has
// the same requirement, so it holds for the SSE members throughout.
inline __m128 ElementwiseLoad(const SOA_VECTOR* v) {
    return _mm_load_ps(v->lane);
}
inline void Store(SOA_VECTOR* v, __m128 value) {
    _mm_store_ps(v->lane, value);
}
inline __m128 ElementwiseSplat(const float* s) {
    return _mm_set1_ps(*s);
}
// The sum runs left to right, (a + b) + c, with a float rounding after each addition. Regrouping
// it would change the low bits of the results built on it.
inline __m128 Sum3(__m128 a, __m128 b, __m128 c) {
    return _mm_add_ps(_mm_add_ps(a, b), c);
}
inline __m128 Dot3(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    return Sum3(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by), _mm_mul_ps(az, bz));
}
// The sign bit cleared in every lane (an SSE AND with the mask 0x7FFFFFFF).
inline __m128 Abs(__m128 v) {
    // As a float, 0x7FFFFFFF is a NaN, but it serves purely as a bit pattern here and no
    // arithmetic touches it. Negative zero becomes +0.0, and a NaN stays a NaN.
    return _mm_and_ps(v, _mm_set1_ps(std::bit_cast<float>(0x7FFFFFFFu)));
}
// Working on the integer image gives the same bits as Abs, with no floating-point operation
// involved.
inline float AbsX87(float v) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu);
}

// Results of an x87 member are written after every lane is read, so an output may share storage with an
// input of the same lane.
inline void Put(SOA_VECTOR* out, const float (&lanes)[4]) {
    // Taking the array by reference keeps its size in the type, so sizeof is the full 16 bytes and
    // not the size of a pointer.
    std::memcpy(out->lane, lanes, sizeof(lanes));
}

// (X, Y, Z) times the approximate reciprocal of its length.
void NormalizeSse(__m128& x, __m128& y, __m128& z) {
    // No refinement step follows the estimate, so the result keeps about 12 good bits: (3, 0, 4)
    // has a squared length of 25, r near 0.2, and comes out near (0.6, 0, 0.8). The squared length
    // is a float: components around 1e20 overflow it to infinity, r becomes 0 and the lane
    // collapses to zeros, where the extended-precision members still give a direction.
    const __m128 r = _mm_rsqrt_ps(Dot3(x, y, z, x, y, z));
    // The arguments are overwritten in place, which is why r is complete before the first of them
    // changes.
    x = _mm_mul_ps(x, r);
    y = _mm_mul_ps(y, r);
    z = _mm_mul_ps(z, r);
}

} // namespace

// ---- element-wise arithmetic

void SoaSplatSse(SOA_VECTOR* out, const float* s) {
    Store(out, ElementwiseSplat(s));
}
// The scalar is copied into the buffer before anything is written, so s may point at a lane of
// out.
void SoaSplatX87(SOA_VECTOR* out, const float* s) {
    const float lanes[4] = {*s, *s, *s, *s};
    Put(out, lanes);
}
void SoaCopySse(SOA_VECTOR* out, const SOA_VECTOR* in) {
    Store(out, ElementwiseLoad(in));
}

// The expression is pasted as text and evaluated once per lane with i as the lane index, so it
// must not refer to a caller's variable called i or lanes. Buffering the four results lets out be
// one of the vectors in the expression. The do/while wrapper makes the macro a single statement,
// which the loop without braces in SoaLerp3X87 depends on.
#define ORX_SOA_X87_LANES(out, expression)                                                                             \
    do {                                                                                                               \
        float lanes[4];                                                                                                \
        for (int i = 0; i < 4; ++i)                                                                                    \
            lanes[i] = static_cast<float>(expression);                                                                 \
        Put(out, lanes);                                                                                               \
    } while (0)

void SoaScalarAddSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    Store(out, _mm_add_ps(ElementwiseSplat(s), ElementwiseLoad(v)));
}
void SoaScalarAddX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    // Casting one operand is enough to carry the addition out in long double; the macro's cast
    // back to float is the rounding step. The other x87 members place their casts for the same
    // reason.
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(*s) + v->lane[i]);
}
void SoaScalarSubSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    Store(out, _mm_sub_ps(ElementwiseSplat(s), ElementwiseLoad(v)));
}
void SoaScalarSubX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    // The order matters, scalar minus vector: SoaNormalizedDifferenceScalarX87 uses this to form p
    // - n.
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(*s) - v->lane[i]);
}
void SoaScalarMulSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    Store(out, _mm_mul_ps(ElementwiseSplat(s), ElementwiseLoad(v)));
}
void SoaScalarMulX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(*s) * v->lane[i]);
}
void SoaScaledAddSse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b) {
    // The product is rounded to float before the addition, so this can differ from the x87 member
    // after cancellation. With s = B = 1 + 2^-12 and A = -1, the product rounds to 1 + 2^-11 and
    // the result is 2^-11; the x87 member keeps the last term and gives 2^-11 + 2^-24.
    Store(a, _mm_add_ps(ElementwiseLoad(a), _mm_mul_ps(ElementwiseSplat(s), ElementwiseLoad(b))));
}
void SoaScaledAddX87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b) {
    ORX_SOA_X87_LANES(a, a->lane[i] + static_cast<elementwiseLd>(*s) * b->lane[i]);
}
void SoaScaledAdd2Sse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c) {
    Store(a, _mm_add_ps(ElementwiseLoad(a),
                        _mm_mul_ps(_mm_mul_ps(ElementwiseSplat(s), ElementwiseLoad(b)), ElementwiseLoad(c))));
}
void SoaScaledAdd2X87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c) {
    ORX_SOA_X87_LANES(a, a->lane[i] + static_cast<elementwiseLd>(*s) * b->lane[i] * c->lane[i]);
}
void SoaScaledAdd3Sse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d) {
    // Each pair is a float product and can overflow on its own. With s = 1e-30, B = 1 and C = D =
    // 1e20, C D is already infinite and so is the sum, while the x87 member gets 1e10 for the same
    // product.
    const __m128 sb = _mm_mul_ps(ElementwiseSplat(s), ElementwiseLoad(b));
    const __m128 cd = _mm_mul_ps(ElementwiseLoad(c), ElementwiseLoad(d));
    Store(a, _mm_add_ps(ElementwiseLoad(a), _mm_mul_ps(sb, cd)));
}
void SoaScaledAdd3X87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d) {
    ORX_SOA_X87_LANES(a, a->lane[i] + static_cast<elementwiseLd>(b->lane[i]) * *s * c->lane[i] * d->lane[i]);
}
void SoaAddSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    Store(out, _mm_add_ps(ElementwiseLoad(a), ElementwiseLoad(b)));
}
void SoaAddX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(a->lane[i]) + b->lane[i]);
}
void SoaSubSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    Store(out, _mm_sub_ps(ElementwiseLoad(a), ElementwiseLoad(b)));
}
void SoaSubX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(a->lane[i]) - b->lane[i]);
}
void SoaMulSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    Store(out, _mm_mul_ps(ElementwiseLoad(a), ElementwiseLoad(b)));
}
void SoaMulX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(a->lane[i]) * b->lane[i]);
}
void SoaMul2Sse(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c) {
    // A is a factor as well as the destination, so calling this twice multiplies B and C in twice.
    Store(a, _mm_mul_ps(_mm_mul_ps(ElementwiseLoad(a), ElementwiseLoad(b)), ElementwiseLoad(c)));
}
void SoaMul2X87(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c) {
    ORX_SOA_X87_LANES(a, static_cast<elementwiseLd>(a->lane[i]) * b->lane[i] * c->lane[i]);
}
void SoaReciprocalSse(SOA_VECTOR* out, const SOA_VECTOR* v) {
    // This is a true divide, not the _mm_rcp_ps estimate that SoaReciprocalQuadraticSse uses. A
    // zero lane gives an infinity with the sign of that zero.
    Store(out, _mm_div_ps(_mm_set1_ps(1.0f), ElementwiseLoad(v)));
}
void SoaReciprocalX87(SOA_VECTOR* out, const SOA_VECTOR* v) {
    ORX_SOA_X87_LANES(out, 1.0L / v->lane[i]);
}
void SoaClampSse(SOA_VECTOR* v, const float* hi, const float* lo) {
    // The lower bound is applied first, so the upper one wins if the two are crossed: lo = 2 and
    // hi = 1 give 1 for any V. The operand order also decides what a NaN does, because _mm_max_ps
    // returns its second operand when either is a NaN; such a lane becomes lo and is then limited
    // by hi. Note that hi comes before lo in the parameters.
    Store(v, _mm_min_ps(_mm_max_ps(ElementwiseLoad(v), ElementwiseSplat(lo)), ElementwiseSplat(hi)));
}
void SoaClampX87(SOA_VECTOR* v, const float* hi, const float* lo) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        float x = v->lane[i];
        // A NaN fails both comparisons and passes through unchanged, unlike in the SSE member.
        if (x < *lo)
            x = *lo;
        // This is a separate test and not an else, so a value just raised to lo is still limited
        // by hi: x = 0 with lo = 2 and hi = 1 goes to 2, then to 1.
        if (x > *hi)
            x = *hi;
        lanes[i] = x;
    }
    Put(v, lanes);
}
void SoaSubScaleSse(SOA_VECTOR* out, const SOA_VECTOR* v, const float* a, const float* b) {
    // Subtraction comes before scaling: V = 30, a = 10, b = 0.05 gives 20 * 0.05 = 1. The result
    // is not clamped.
    Store(out, _mm_mul_ps(_mm_sub_ps(ElementwiseLoad(v), ElementwiseSplat(a)), ElementwiseSplat(b)));
}
void SoaSubScaleX87(SOA_VECTOR* out, const SOA_VECTOR* v, const float* a, const float* b) {
    ORX_SOA_X87_LANES(out, (static_cast<elementwiseLd>(v->lane[i]) - *a) * *b);
}

// ---- masks

void SoaMaskAboveSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    // The comparison yields all ones or all zeros per lane, so the AND keeps A bit for bit or
    // leaves +0.0. A NaN in B fails the comparison and clears the lane. With s = 2 and B = (1, 2,
    // 3, NaN), just the third lane survives.
    Store(a, _mm_and_ps(ElementwiseLoad(a), _mm_cmplt_ps(ElementwiseSplat(s), ElementwiseLoad(b))));
}
void SoaMaskAboveX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    ORX_SOA_X87_LANES(a, *s < b->lane[i] ? a->lane[i] : 0.0f);
}
void SoaMaskAtLeastSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    // Equality passes here: with s = 2 and B = (1, 2, 3, NaN), the second and third lanes survive.
    Store(a, _mm_and_ps(ElementwiseLoad(a), _mm_cmple_ps(ElementwiseSplat(s), ElementwiseLoad(b))));
}
void SoaMaskAtLeastX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    ORX_SOA_X87_LANES(a, *s <= b->lane[i] ? a->lane[i] : 0.0f);
}
void SoaMaskRangeSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    const __m128 vb = ElementwiseLoad(b);
    // Both ends are exclusive, so B = 0 and B = s are cleared, and s <= 0 clears the whole vector.
    // Here s is the upper limit, whereas in the two masks above it is the lower one.
    const __m128 inside = _mm_and_ps(_mm_cmplt_ps(_mm_setzero_ps(), vb), _mm_cmplt_ps(vb, ElementwiseSplat(s)));
    Store(a, _mm_and_ps(ElementwiseLoad(a), inside));
}
void SoaMaskRangeX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s) {
    ORX_SOA_X87_LANES(a, 0.0f < b->lane[i] && b->lane[i] < *s ? a->lane[i] : 0.0f);
}
void SoaScaleByBandSse(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const float* lo, const float* hi) {
    // factor = (C < hi ? B : 1), masked to 0 where not lo < C.
    const __m128 vc = ElementwiseLoad(c);
    // This mask selects between B and 1 without a branch. With lo = 0.2, hi = 0.8 and B = 0.5: C =
    // 0.1 selects 0.5, which the lo test then clears to 0; C = 0.5 keeps 0.5; C = 0.9 selects 1.
    const __m128 belowHi = _mm_cmplt_ps(vc, ElementwiseSplat(hi));
    const __m128 factor = _mm_or_ps(_mm_and_ps(belowHi, ElementwiseLoad(b)), _mm_andnot_ps(belowHi, _mm_set1_ps(1.0f)));
    // The factor is masked and A is then multiplied by it, so an infinite or NaN A in a rejected
    // lane gives a NaN, not the plain 0.0 that the mask routines above produce.
    Store(a, _mm_mul_ps(ElementwiseLoad(a), _mm_and_ps(factor, _mm_cmplt_ps(ElementwiseSplat(lo), vc))));
}
void SoaScaleByBandX87(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const float* lo, const float* hi) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        elementwiseLd factor = 1;
        // The negated form sends a NaN in C to the zero factor, matching the SSE mask. Written as
        // c <= lo, the test would let a NaN through with the factor still at 1.
        if (!(*lo < c->lane[i]))
            factor = 0;
        else if (c->lane[i] < *hi)
            factor = b->lane[i];
        lanes[i] = static_cast<float>(a->lane[i] * factor);
    }
    Put(a, lanes);
}

// ---- lengths, distance terms and interpolation

void SoaLength3Sse(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z) {
    const __m128 vx = ElementwiseLoad(x), vy = ElementwiseLoad(y), vz = ElementwiseLoad(z);
    // The root is the full-precision one, not an estimate, so a zero vector gives exactly 0. The
    // squares are floats, and components around 1e20 give an infinite length.
    Store(out, _mm_sqrt_ps(Dot3(vx, vy, vz, vx, vy, vz)));
}
void SoaLength3X87(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        const elementwiseLd vx = x->lane[i], vy = y->lane[i], vz = z->lane[i];
        // The rounding also brings the sum back into float range, so lanes whose squares overflow
        // a float give infinity here just as in the SSE member.
        const float sum = static_cast<float>(vx * vx + vy * vy + vz * vz); // rounded before the root
        lanes[i] = static_cast<float>(sqrtl(sum));
    }
    Put(out, lanes);
}

void SoaNormalize3Sse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x, const SOA_VECTOR* y,
                      const SOA_VECTOR* z) {
    __m128 vx = ElementwiseLoad(x), vy = ElementwiseLoad(y), vz = ElementwiseLoad(z);
    // The inputs are held in registers before the first store, so the outputs may be the input
    // vectors, in any order.
    NormalizeSse(vx, vy, vz);
    Store(outX, vx);
    Store(outY, vy);
    Store(outZ, vz);
}
void SoaNormalize3X87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x, const SOA_VECTOR* y,
                      const SOA_VECTOR* z) {
    // Three separate buffers hold the results until the last lane has been read. The difference
    // routines and SoaNormalizeMinusZX87 rely on this when they pass the same vectors as input and
    // output.
    float rx[4], ry[4], rz[4];
    for (int i = 0; i < 4; ++i) {
        const elementwiseLd vx = x->lane[i], vy = y->lane[i], vz = z->lane[i];
        const elementwiseLd r = 1.0L / sqrtl(vx * vx + vy * vy + vz * vz); // a zero vector: 0 times infinity, a NaN
        rx[i] = static_cast<float>(vx * r);
        ry[i] = static_cast<float>(vy * r);
        rz[i] = static_cast<float>(vz * r);
    }
    Put(outX, rx);
    Put(outY, ry);
    Put(outZ, rz);
}

void SoaReciprocalQuadraticSse(SOA_VECTOR* out, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d) {
    const __m128 vd = ElementwiseLoad(d);
    // With a0 = 1, a1 = 0.5, a2 = 0.25 and D = 2, the three terms are 1 each and q = 3, giving
    // about 0.333.
    const __m128 q = Sum3(ElementwiseSplat(a0), _mm_mul_ps(ElementwiseSplat(a1), vd),
                          _mm_mul_ps(ElementwiseSplat(a2), _mm_mul_ps(vd, vd)));
    // The estimate has a relative error of up to 1.5 x 2^-12, so even q = 1 need not give exactly
    // 1.
    Store(out, _mm_rcp_ps(q));
}
void SoaReciprocalQuadraticX87(SOA_VECTOR* out, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d) {
    ORX_SOA_X87_LANES(out, 1.0L / (*a0 + static_cast<elementwiseLd>(*a1) * d->lane[i] +
                                   static_cast<elementwiseLd>(*a2) * d->lane[i] * d->lane[i]));
}

void SoaScaleRsqrtQuadraticSse(SOA_VECTOR* v, const float* s, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d) {
    const __m128 vd = ElementwiseLoad(d);
    const __m128 q = Sum3(ElementwiseSplat(a0), _mm_mul_ps(ElementwiseSplat(a1), vd),
                          _mm_mul_ps(ElementwiseSplat(a2), _mm_mul_ps(vd, vd)));
    // With V = 6, s = 2 and q = 9 the lane becomes about 12 / 3 = 4. A positive-zero q makes the
    // root factor infinite, so the lane turns infinite, or NaN if V s is 0; a negative q gives a
    // NaN.
    Store(v, _mm_mul_ps(_mm_mul_ps(ElementwiseLoad(v), ElementwiseSplat(s)), _mm_rsqrt_ps(q)));
}
void SoaScaleRsqrtQuadraticX87(SOA_VECTOR* v, const float* s, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        // The polynomial stays in extended precision up to the root, unlike the sum in
        // SoaLength3X87, which is rounded to float first.
        const elementwiseLd q = *a0 + static_cast<elementwiseLd>(*a1) * d->lane[i] +
                                static_cast<elementwiseLd>(*a2) * d->lane[i] * d->lane[i];
        lanes[i] = static_cast<float>(static_cast<elementwiseLd>(v->lane[i]) * *s * sqrtl(1.0L / q));
    }
    Put(v, lanes);
}

void SoaLerp3Sse(SOA_VECTOR* px, SOA_VECTOR* py, SOA_VECTOR* pz, const float* t, const SOA_VECTOR* qx,
                 const SOA_VECTOR* qy, const SOA_VECTOR* qz) {
    const __m128 vt = ElementwiseSplat(t);
    SOA_VECTOR* p[3] = {px, py, pz};
    const SOA_VECTOR* q[3] = {qx, qy, qz};
    // Each component is stored before the next one is loaded. A P vector may be the Q vector of
    // its own component, but if it shared storage with the Q of a later component, that Q would be
    // overwritten before being read.
    for (int c = 0; c < 3; ++c) {
        const __m128 vp = ElementwiseLoad(p[c]);
        // The old P is read once and used for both the difference and the base: P = 10, Q = 20, t
        // = 0.25 gives 12.5. Since Q - P is rounded, t = 1 need not land on Q exactly.
        Store(p[c], _mm_add_ps(vp, _mm_mul_ps(vt, _mm_sub_ps(ElementwiseLoad(q[c]), vp))));
    }
}
void SoaLerp3X87(SOA_VECTOR* px, SOA_VECTOR* py, SOA_VECTOR* pz, const float* t, const SOA_VECTOR* qx,
                 const SOA_VECTOR* qy, const SOA_VECTOR* qz) {
    SOA_VECTOR* p[3] = {px, py, pz};
    const SOA_VECTOR* q[3] = {qx, qy, qz};
    for (int c = 0; c < 3; ++c)
        ORX_SOA_X87_LANES(p[c], p[c]->lane[i] + static_cast<elementwiseLd>(*t) *
                                                    (static_cast<elementwiseLd>(q[c]->lane[i]) - p[c]->lane[i]));
}

void SoaPlaneSse(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* a,
                 const float* b, const float* c, const float* d) {
    // For the plane (0, 1, 0, -5) and the point (3, 7, 2) the result is 7 - 5 = 2. It is a true
    // distance when (a, b, c) has unit length; nothing here normalises it.
    Store(out, _mm_add_ps(Dot3(ElementwiseSplat(a), ElementwiseSplat(b), ElementwiseSplat(c), ElementwiseLoad(x),
                               ElementwiseLoad(y), ElementwiseLoad(z)),
                          ElementwiseSplat(d)));
}
void SoaPlaneX87(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* a,
                 const float* b, const float* c, const float* d) {
    // The offset joins the sum before the rounding to float, so a point near the plane keeps
    // digits that the SSE member loses when its rounded dot product cancels against d.
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(*a) * x->lane[i] + static_cast<elementwiseLd>(*b) * y->lane[i] +
                               static_cast<elementwiseLd>(*c) * z->lane[i] + *d);
}
void SoaDotScalar3Sse(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                      const SOA_VECTOR* y, const SOA_VECTOR* z) {
    Store(out, Dot3(ElementwiseSplat(a), ElementwiseSplat(b), ElementwiseSplat(c), ElementwiseLoad(x),
                    ElementwiseLoad(y), ElementwiseLoad(z)));
}
void SoaDotScalar3X87(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                      const SOA_VECTOR* y, const SOA_VECTOR* z) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(*a) * x->lane[i] + static_cast<elementwiseLd>(*b) * y->lane[i] +
                               static_cast<elementwiseLd>(*c) * z->lane[i]);
}
void SoaDot3Sse(SOA_VECTOR* out, const SOA_VECTOR* x1, const SOA_VECTOR* y1, const SOA_VECTOR* z1, const SOA_VECTOR* x2,
                const SOA_VECTOR* y2, const SOA_VECTOR* z2) {
    Store(out, Dot3(ElementwiseLoad(x1), ElementwiseLoad(y1), ElementwiseLoad(z1), ElementwiseLoad(x2),
                    ElementwiseLoad(y2), ElementwiseLoad(z2)));
}
void SoaDot3X87(SOA_VECTOR* out, const SOA_VECTOR* x1, const SOA_VECTOR* y1, const SOA_VECTOR* z1, const SOA_VECTOR* x2,
                const SOA_VECTOR* y2, const SOA_VECTOR* z2) {
    ORX_SOA_X87_LANES(out, static_cast<elementwiseLd>(x1->lane[i]) * x2->lane[i] +
                               static_cast<elementwiseLd>(y1->lane[i]) * y2->lane[i] +
                               static_cast<elementwiseLd>(z1->lane[i]) * z2->lane[i]);
}
void SoaDotScalar3DivSse(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                         const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* d) {
    // A zero in D gives an infinity, or a NaN when the dot product is zero too; callers wanting
    // something else must handle those lanes themselves.
    Store(out, _mm_div_ps(Dot3(ElementwiseSplat(a), ElementwiseSplat(b), ElementwiseSplat(c), ElementwiseLoad(x),
                               ElementwiseLoad(y), ElementwiseLoad(z)),
                          ElementwiseLoad(d)));
}
void SoaDotScalar3DivX87(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                         const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* d) {
    ORX_SOA_X87_LANES(out, (static_cast<elementwiseLd>(*a) * x->lane[i] + static_cast<elementwiseLd>(*b) * y->lane[i] +
                            static_cast<elementwiseLd>(*c) * z->lane[i]) /
                               d->lane[i]);
}

// ---- ramp and scale terms

void SoaLinearRampSse(SOA_VECTOR* out, const float* s, const float* t, SOA_VECTOR* v) {
    // V is only read here, although the parameter is not const; the x87 member is the one that
    // changes it. Nothing is clamped: with t = 10 and s = 0.1, V = -4 gives 0.6 and V = 12 gives
    // -0.2.
    Store(out, _mm_mul_ps(_mm_sub_ps(ElementwiseSplat(t), Abs(ElementwiseLoad(v))), ElementwiseSplat(s)));
}
void SoaLinearRampX87(SOA_VECTOR* out, const float* s, const float* t, SOA_VECTOR* v) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        // The scalars are read again for each lane, so an s or t stored inside V could be seen
        // after its sign has been cleared. If out is V itself, the ramp written at the end
        // replaces these absolute values.
        v->lane[i] = AbsX87(v->lane[i]); // written back
        lanes[i] = static_cast<float>((static_cast<elementwiseLd>(*t) - v->lane[i]) * *s);
    }
    Put(out, lanes);
}

void SoaLinearRampByteSse2(int32_t* out, const float* s, const float* t, SOA_VECTOR* v) {
    const __m128 a = Abs(ElementwiseLoad(v));
    const __m128 vt = ElementwiseSplat(t);
    // Lanes with abs(V) at or beyond t, or with a NaN, are masked to 0 before scaling. With t =
    // 10, s = 0.1 and V = -4, the lane goes 6, then 0.6, then about 153.
    __m128 f = _mm_and_ps(_mm_cmplt_ps(a, vt), _mm_sub_ps(vt, a));
    f = _mm_mul_ps(_mm_mul_ps(f, ElementwiseSplat(s)), _mm_set1_ps(255.0f));
    // The cap has to come before the conversion: a large positive float outside the 32-bit range
    // would convert to 0x80000000 instead of saturating. A NaN in f becomes 255, because
    // _mm_min_ps returns its second operand.
    f = _mm_min_ps(f, _mm_set1_ps(255.0f)); // no lower bound
    // The unaligned store means out needs no more than int32_t alignment. Under the default
    // round-to-nearest mode 153.7 becomes 154, where the truncating x87 member gives 153.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtps_epi32(f));
}
void SoaLinearRampByteX87(int32_t* out, const float* s, const float* t, SOA_VECTOR* v) {
    constexpr uint32_t kByteMax = 255;
    for (int i = 0; i < 4; ++i) {
        v->lane[i] = AbsX87(v->lane[i]); // written back
        uint32_t result = 0;
        // At or beyond t the result stays 0, and a NaN in V also fails the test, as with the SSE2
        // mask.
        if (v->lane[i] < *t) {
            // Truncated toward zero; a value the 32-bit conversion cannot hold gives the integer
            // indefinite (0x80000000), which the unsigned bound below turns into 255 like any negative.
            const elementwiseLd f = truncl((static_cast<elementwiseLd>(*t) - v->lane[i]) * *s * 255.0L);
            // The range checks come first because converting an out-of-range floating value to an
            // integer is undefined in C++. A product between -1 and 0 has already been truncated
            // to negative zero, which passes f >= 0 and gives 0. A result of -3 takes the second
            // branch, wraps to 0xFFFFFFFD and is capped at 255. A NaN fails every comparison and
            // reaches the last branch, so it gives 255 as well.
            if (f >= 0 && f < 4294967296.0L)
                result = static_cast<uint32_t>(f);
            else if (f < 0 && f >= -2147483648.0L)
                result = static_cast<uint32_t>(static_cast<int32_t>(f));
            else
                result = 0x80000000u;
            if (result >= kByteMax)
                result = kByteMax;
        }
        // The value is within 0 to 255 by now, so the signed cast loses nothing. Unlike the float
        // members, this one writes out inside the loop, so out must not overlap lanes of V that
        // are still to be read.
        out[i] = static_cast<int32_t>(result);
    }
}

void SoaAbsScaleSse(SOA_VECTOR* out, const float* s, SOA_VECTOR* v) {
    Store(out, _mm_mul_ps(Abs(ElementwiseLoad(v)), ElementwiseSplat(s)));
}
void SoaAbsScaleX87(SOA_VECTOR* out, const float* s, SOA_VECTOR* v) {
    float lanes[4];
    for (int i = 0; i < 4; ++i) {
        // Callers that need the sign of V afterwards must keep their own copy.
        v->lane[i] = AbsX87(v->lane[i]); // written back
        lanes[i] = static_cast<float>(static_cast<elementwiseLd>(v->lane[i]) * *s);
    }
    Put(out, lanes);
}
void SoaScaledSquareSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    // The scaled value is formed once and squared, so the sign of V drops out: s = 0.5 and V = -6
    // give -3, then 9.
    const __m128 sv = _mm_mul_ps(ElementwiseSplat(s), ElementwiseLoad(v));
    Store(out, _mm_mul_ps(sv, sv));
}
void SoaScaledSquareX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v) {
    ORX_SOA_X87_LANES(out,
                      (static_cast<elementwiseLd>(*s) * v->lane[i]) * (static_cast<elementwiseLd>(*s) * v->lane[i]));
}

#undef ORX_SOA_X87_LANES

// ---- reflection and directions

void SoaReflectSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ix, const SOA_VECTOR* iy,
                   const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny, const SOA_VECTOR* nz) {
    const __m128 vix = ElementwiseLoad(ix), viy = ElementwiseLoad(iy), viz = ElementwiseLoad(iz),
                 vnx = ElementwiseLoad(nx), vny = ElementwiseLoad(ny), vnz = ElementwiseLoad(nz);
    // The formula is a mirror reflection when N has unit length, which the caller must ensure, as
    // nothing is normalised here. For I = (1, -1, 0) and N = (0, 1, 0), the dot product is -1, k =
    // -2 and the result is (1, 1, 0).
    const __m128 k = _mm_mul_ps(_mm_set1_ps(2.0f), Dot3(vnx, vny, vnz, vix, viy, viz));
    Store(outX, _mm_sub_ps(vix, _mm_mul_ps(k, vnx)));
    Store(outY, _mm_sub_ps(viy, _mm_mul_ps(k, vny)));
    Store(outZ, _mm_sub_ps(viz, _mm_mul_ps(k, vnz)));
}
void SoaReflectX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ix, const SOA_VECTOR* iy,
                   const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny, const SOA_VECTOR* nz) {
    float rx[4], ry[4], rz[4];
    for (int i = 0; i < 4; ++i) {
        const elementwiseLd k = 2.0L * (static_cast<elementwiseLd>(nx->lane[i]) * ix->lane[i] +
                                        static_cast<elementwiseLd>(ny->lane[i]) * iy->lane[i] +
                                        static_cast<elementwiseLd>(nz->lane[i]) * iz->lane[i]);
        rx[i] = static_cast<float>(ix->lane[i] - k * nx->lane[i]);
        ry[i] = static_cast<float>(iy->lane[i] - k * ny->lane[i]);
        rz[i] = static_cast<float>(iz->lane[i] - k * nz->lane[i]);
    }
    Put(outX, rx);
    Put(outY, ry);
    Put(outZ, rz);
}

void SoaSphereMapCoordsSse(SOA_VECTOR* outU, SOA_VECTOR* outV, SOA_VECTOR* outW, const SOA_VECTOR* ix,
                           const SOA_VECTOR* iy, const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny,
                           const SOA_VECTOR* nz) {
    const __m128 vix = ElementwiseLoad(ix), viy = ElementwiseLoad(iy), viz = ElementwiseLoad(iz),
                 vnx = ElementwiseLoad(nx), vny = ElementwiseLoad(ny), vnz = ElementwiseLoad(nz);
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    // Same reflection as SoaReflectSse, kept in registers. For I = (1, 0, 0) and N = (0, 1, 0), k
    // = 0 and R = (1, 0, 0); with Rz - 1 = -1 the length m is the square root of 2, so U is about
    // 0.854 and V is 0.5.
    const __m128 k = _mm_mul_ps(_mm_set1_ps(2.0f), Dot3(vnx, vny, vnz, vix, viy, viz));
    const __m128 rx = _mm_sub_ps(vix, _mm_mul_ps(k, vnx));
    const __m128 ry = _mm_sub_ps(viy, _mm_mul_ps(k, vny));
    const __m128 rz1 = _mm_sub_ps(_mm_sub_ps(viz, _mm_mul_ps(k, vnz)), one);
    // The 0.5 folded into the scale, together with the 0.5 added below, maps components from -1..1
    // to 0..1. If R is exactly (0, 0, 1) the length is 0, the scale is infinite and both
    // coordinates become NaN.
    const __m128 scale = _mm_mul_ps(half, _mm_rsqrt_ps(Dot3(rx, ry, rz1, rx, ry, rz1)));
    Store(outU, _mm_add_ps(_mm_mul_ps(rx, scale), half));
    Store(outV, _mm_add_ps(_mm_mul_ps(ry, scale), half));
    Store(outW, one);
}
void SoaSphereMapCoordsX87(SOA_VECTOR* outU, SOA_VECTOR* outV, SOA_VECTOR* outW, const SOA_VECTOR* ix,
                           const SOA_VECTOR* iy, const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny,
                           const SOA_VECTOR* nz) {
    // Rx, Ry and Rz - 1, each rounded once, go to the three outputs first; the coordinates are formed from
    // there. (Rounding Rz before subtracting 1 would lose a reflection close to +z entirely.)
    float reflected[3][4];
    for (int i = 0; i < 4; ++i) {
        const elementwiseLd k = 2.0L * (static_cast<elementwiseLd>(nx->lane[i]) * ix->lane[i] +
                                        static_cast<elementwiseLd>(ny->lane[i]) * iy->lane[i] +
                                        static_cast<elementwiseLd>(nz->lane[i]) * iz->lane[i]);
        reflected[0][i] = static_cast<float>(ix->lane[i] - k * nx->lane[i]);
        reflected[1][i] = static_cast<float>(iy->lane[i] - k * ny->lane[i]);
        reflected[2][i] = static_cast<float>(iz->lane[i] - k * nz->lane[i] - 1.0L);
    }
    // The inputs are finished with at this point, so the outputs may share their storage. The
    // three outputs must be distinct vectors, since the next loop reads all three back.
    Put(outU, reflected[0]);
    Put(outV, reflected[1]);
    Put(outW, reflected[2]);
    float u[4], v[4];
    for (int i = 0; i < 4; ++i) {
        const elementwiseLd rx = outU->lane[i], ry = outV->lane[i], rz = outW->lane[i];
        const elementwiseLd scale = 0.5L / sqrtl(rx * rx + ry * ry + rz * rz);
        u[i] = static_cast<float>(rx * scale + 0.5L);
        v[i] = static_cast<float>(ry * scale + 0.5L);
    }
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Put(outU, u);
    Put(outV, v);
    // W is overwritten last: until here outW held Rz - 1, which the length needed.
    Put(outW, one);
}

void SoaNormalizedDifferenceScalarSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const float* px,
                                      const float* py, const float* pz, const SOA_VECTOR* vx, const SOA_VECTOR* vy,
                                      const SOA_VECTOR* vz) {
    __m128 nx = ElementwiseLoad(vx), ny = ElementwiseLoad(vy), nz = ElementwiseLoad(vz);
    NormalizeSse(nx, ny, nz);
    // V is reduced to unit length before the subtraction, so its magnitude has no influence. With
    // p = (1, 0, 0) and V = (0, -2, 0), the difference is (1, 1, 0) and the result about (0.707,
    // 0.707, 0).
    __m128 dx = _mm_sub_ps(ElementwiseSplat(px), nx), dy = _mm_sub_ps(ElementwiseSplat(py), ny),
           dz = _mm_sub_ps(ElementwiseSplat(pz), nz);
    // When p equals the normalised V, the difference is zero and gives NaNs, or else a tiny
    // residue of the estimate that is scaled up into a meaningless direction.
    NormalizeSse(dx, dy, dz);
    Store(outX, dx);
    Store(outY, dy);
    Store(outZ, dz);
}
void SoaNormalizedDifferenceScalarX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const float* px,
                                      const float* py, const float* pz, const SOA_VECTOR* vx, const SOA_VECTOR* vy,
                                      const SOA_VECTOR* vz) {
    SOA_VECTOR nx, ny, nz;
    // Normalising into locals consumes V before any output is written, so V may share storage with
    // the outputs. The scalars are read later: py must not lie in outX, nor pz in outX or outY.
    SoaNormalize3X87(&nx, &ny, &nz, vx, vy, vz);
    SoaScalarSubX87(outX, px, &nx);
    SoaScalarSubX87(outY, py, &ny);
    SoaScalarSubX87(outZ, pz, &nz);
    SoaNormalize3X87(outX, outY, outZ, outX, outY, outZ); // in place on the outputs
}

void SoaNormalizedDifferenceSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ax,
                                const SOA_VECTOR* ay, const SOA_VECTOR* az, const SOA_VECTOR* bx, const SOA_VECTOR* by,
                                const SOA_VECTOR* bz) {
    __m128 nx = ElementwiseLoad(bx), ny = ElementwiseLoad(by), nz = ElementwiseLoad(bz);
    // Just B is normalised; A enters the difference at its own length, so its magnitude affects
    // the resulting direction.
    NormalizeSse(nx, ny, nz);
    __m128 dx = _mm_sub_ps(ElementwiseLoad(ax), nx), dy = _mm_sub_ps(ElementwiseLoad(ay), ny),
           dz = _mm_sub_ps(ElementwiseLoad(az), nz);
    NormalizeSse(dx, dy, dz);
    Store(outX, dx);
    Store(outY, dy);
    Store(outZ, dz);
}
void SoaNormalizedDifferenceX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ax,
                                const SOA_VECTOR* ay, const SOA_VECTOR* az, const SOA_VECTOR* bx, const SOA_VECTOR* by,
                                const SOA_VECTOR* bz) {
    SOA_VECTOR nx, ny, nz; // B normalised into a local triple
    SoaNormalize3X87(&nx, &ny, &nz, bx, by, bz);
    // The outputs are filled one component at a time, so outX may be ax but not ay or az, and outY
    // may be ay but not az. B is already in the locals and may overlap any output.
    SoaSubX87(outX, ax, &nx);
    SoaSubX87(outY, ay, &ny);
    SoaSubX87(outZ, az, &nz);
    SoaNormalize3X87(outX, outY, outZ, outX, outY, outZ);
}

void SoaNormalizeMinusZSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x,
                           const SOA_VECTOR* y, const SOA_VECTOR* z) {
    // Just the z component is shifted: (0, 0, -1) becomes (0, 0, -2) and normalises to about (0,
    // 0, -1), while (0, 0, 1) becomes the zero vector and gives NaNs.
    __m128 vx = ElementwiseLoad(x), vy = ElementwiseLoad(y), vz = _mm_sub_ps(ElementwiseLoad(z), _mm_set1_ps(1.0f));
    NormalizeSse(vx, vy, vz);
    Store(outX, vx);
    Store(outY, vy);
    Store(outZ, vz);
}
void SoaNormalizeMinusZX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x,
                           const SOA_VECTOR* y, const SOA_VECTOR* z) {
    // Z - 1 goes to outZ first, then the x87 normalisation works on (X, Y, outZ).
    float zMinusOne[4];
    for (int i = 0; i < 4; ++i)
        zMinusOne[i] = static_cast<float>(static_cast<elementwiseLd>(z->lane[i]) - 1.0L);
    // X and Y have not been read yet, so outZ must be a different vector from both; it may be z,
    // whose lanes are already in the buffer.
    Put(outZ, zMinusOne);
    // outZ is both an input and an output of this call, which works because SoaNormalize3X87
    // stores nothing until it has read the four lanes.
    SoaNormalize3X87(outX, outY, outZ, x, y, outZ);
}
