// The four-wide gather, scatter and code routines of the cull kernels (soa.h).
#include "UserModeDX/swgeom/soa.h"

#include <bit>
#include <cstring>
#include <xmmintrin.h>

#include "UserModeDX/swgeom/soa_codes_sse.h"

namespace {

// Bit 31 of a float's pattern.
inline uint32_t SignBit(float f) {
    return std::bit_cast<uint32_t>(f) >> 31;
}

// x87 arithmetic: each operation on the extended unit, its result stored as a float. Single operations on
// float inputs round the same as single precision would.
inline float Sub87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) - static_cast<long double>(b));
}
inline float Mul87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) * static_cast<long double>(b));
}
inline float Add87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) + static_cast<long double>(b));
}

} // namespace

// ---- gather and scatter

void SoaGatherVec4Sse(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    __m128 r0 = _mm_loadu_ps(p0), r1 = _mm_loadu_ps(p1), r2 = _mm_loadu_ps(p2), r3 = _mm_loadu_ps(p3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_store_ps(outX->lane, r0);
    _mm_store_ps(outY->lane, r1);
    _mm_store_ps(outZ->lane, r2);
    _mm_store_ps(outW->lane, r3);
}

// Sixteen single-float copies: out[c][i] = in[i][c]. The same transpose serves the gather and the scatter.
// Copies go through 32-bit words so that NaN payloads survive.
namespace {
void Transpose4X87(const float* const in[4], float* const out[4]) {
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i)
            std::memcpy(out[c] + i, in[i] + c, 4);
}
} // namespace

void SoaGatherVec4X87(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const float* const in[4] = {p0, p1, p2, p3};
    float* const out[4] = {outX->lane, outY->lane, outZ->lane, outW->lane};
    Transpose4X87(in, out);
}

void SoaGatherVec3Sse(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    // Records 0 and 2 in 8-byte pieces plus the 4 bytes after their z; records 1 and 3 exactly.
    const __m128 xy0 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p0));
    const __m128 xy1 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p1));
    const __m128 xy2 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p2));
    const __m128 xy3 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p3));
    const __m128 z0 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p0 + 2)); // z0 and the next 4
    const __m128 z2 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p2 + 2));
    const __m128 z1 = _mm_load_ss(p1 + 2);
    const __m128 z3 = _mm_load_ss(p3 + 2);
    const __m128 x01y01 = _mm_unpacklo_ps(xy0, xy1); // x0 x1 y0 y1
    const __m128 x23y23 = _mm_unpacklo_ps(xy2, xy3); // x2 x3 y2 y3
    _mm_store_ps(outX->lane, _mm_movelh_ps(x01y01, x23y23));
    _mm_store_ps(outY->lane, _mm_movehl_ps(x23y23, x01y01));
    const __m128 z01 = _mm_unpacklo_ps(z0, z1); // z0 z1 . .
    const __m128 z23 = _mm_unpacklo_ps(z2, z3);
    _mm_store_ps(outZ->lane, _mm_movelh_ps(z01, z23));
}

void SoaGatherVec3X87(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const float* in[4] = {p0, p1, p2, p3};
    SOA_VECTOR* out[3] = {outX, outY, outZ};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            std::memcpy(&out[c]->lane[i], &in[i][c], 4);
}

void SoaScatterVec4Sse(const SOA_VECTOR* inX, const SOA_VECTOR* inY, const SOA_VECTOR* inZ, const SOA_VECTOR* inW,
                       float* p0, float* p1, float* p2, float* p3) {
    __m128 r0 = _mm_load_ps(inX->lane), r1 = _mm_load_ps(inY->lane), r2 = _mm_load_ps(inZ->lane),
           r3 = _mm_load_ps(inW->lane);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(p0, r0);
    _mm_storeu_ps(p1, r1);
    _mm_storeu_ps(p2, r2);
    _mm_storeu_ps(p3, r3);
}

void SoaScatterVec4X87(const SOA_VECTOR* inX, const SOA_VECTOR* inY, const SOA_VECTOR* inZ, const SOA_VECTOR* inW,
                       float* p0, float* p1, float* p2, float* p3) {
    const float* const in[4] = {inX->lane, inY->lane, inZ->lane, inW->lane};
    float* const out[4] = {p0, p1, p2, p3};
    Transpose4X87(in, out);
}

// ---- codes

void SoaComputeOutcodesSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* w) {
    _mm_store_ps(reinterpret_cast<float*>(codes->code), soa_sse::Outcodes(_mm_load_ps(x->lane), _mm_load_ps(y->lane),
                                                                          _mm_load_ps(z->lane), _mm_load_ps(w->lane)));
}

// Bits assembled from the stored floats' sign bits by shifts, highest bit first.
void SoaComputeOutcodesX87(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* w) {
    for (int i = 0; i < 4; ++i) {
        const float X = x->lane[i], Y = y->lane[i], Z = z->lane[i], W = w->lane[i];
        uint32_t code = SignBit(Sub87(W, Z));
        code = code << 1 | SignBit(Z);
        code = code << 1 | SignBit(Y);
        code = code << 1 | SignBit(Sub87(W, Y));
        code = code << 1 | SignBit(Sub87(W, X));
        code = code << 1 | SignBit(X);
        codes->code[i] = code;
    }
}

void SoaAddGuardBandCodesSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                             const float* g0, const float* g1, const float* g2, const float* g3) {
    const __m128 bits =
        soa_sse::GuardBits(_mm_load_ps(x->lane), _mm_load_ps(y->lane), _mm_load_ps(w->lane), *g0, *g1, *g2, *g3);
    float* words = reinterpret_cast<float*>(codes->code);
    _mm_store_ps(words, _mm_or_ps(_mm_load_ps(words), bits));
}

void SoaAddGuardBandCodesX87(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                             const float* g0, const float* g1, const float* g2, const float* g3) {
    for (int i = 0; i < 4; ++i) {
        if ((codes->code[i] & 0xF) == 0)
            continue; // inside the x and y planes: inside a band that contains them
        const float X = x->lane[i], Y = y->lane[i], W = w->lane[i];
        const float gx = Add87(Mul87(X, *g0), Mul87(W, *g1));
        const float gy = Add87(Mul87(Y, *g2), Mul87(W, *g3));
        uint32_t bits = SignBit(gy);
        bits = bits << 1 | SignBit(Sub87(W, gy));
        bits = bits << 1 | SignBit(Sub87(W, gx));
        bits = bits << 1 | SignBit(gx);
        codes->code[i] |= bits << 12;
    }
}
