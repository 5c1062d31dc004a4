// Matrix and vector routines of the math table. All arithmetic is done in long double, which is the x87
// extended format in both builds, with sums taken in index order; every stored element is rounded once to
// its destination type. Conversions to and from long double are x87 loads and stores, so the processor's
// SSE flush-to-zero and denormals-are-zero modes never touch these results.
#include <cassert>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/math_ops.h"

namespace {

using ld = long double;

[[maybe_unused]] bool Disjoint(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    return pa + aBytes <= pb || pb + bBytes <= pa;
}

// One element of A x B: A[i][0]·B[0][j] + ... + A[i][3]·B[3][j], in that order.
template <typename TA, typename TB> ld ProductElement(const TA* a, const TB* b, int i, int j) {
    ld sum = static_cast<ld>(a[4 * i]) * static_cast<ld>(b[j]);
    sum += static_cast<ld>(a[4 * i + 1]) * static_cast<ld>(b[4 + j]);
    sum += static_cast<ld>(a[4 * i + 2]) * static_cast<ld>(b[8 + j]);
    sum += static_cast<ld>(a[4 * i + 3]) * static_cast<ld>(b[12 + j]);
    return sum;
}

template <bool Transposed, typename TR, typename TA, typename TB> void Multiply(TR* result, const TA* a, const TB* b) {
    assert(Disjoint(result, 16 * sizeof(TR), a, 16 * sizeof(TA)));
    assert(Disjoint(result, 16 * sizeof(TR), b, 16 * sizeof(TB)));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            result[Transposed ? 4 * j + i : 4 * i + j] = static_cast<TR>(ProductElement(a, b, i, j));
}

// Inverse by cofactors. The twelve 2x2 minors of rows 0-1 and rows 2-3 give the determinant and every
// cofactor; the whole source is read before the first store, so result may be the source.
template <typename TR, typename TM> void Invert(TR* result, const TM* m) {
    ld e[16];
    for (int k = 0; k < 16; ++k)
        e[k] = static_cast<ld>(m[k]);

    // Minors of rows 0 and 1 (s) and of rows 2 and 3 (c), over the column pairs 01, 02, 03, 12, 13, 23.
    ld s0 = e[0] * e[5] - e[4] * e[1];
    ld s1 = e[0] * e[6] - e[4] * e[2];
    ld s2 = e[0] * e[7] - e[4] * e[3];
    ld s3 = e[1] * e[6] - e[5] * e[2];
    ld s4 = e[1] * e[7] - e[5] * e[3];
    ld s5 = e[2] * e[7] - e[6] * e[3];
    ld c5 = e[10] * e[15] - e[14] * e[11];
    ld c4 = e[9] * e[15] - e[13] * e[11];
    ld c3 = e[9] * e[14] - e[13] * e[10];
    ld c2 = e[8] * e[15] - e[12] * e[11];
    ld c1 = e[8] * e[14] - e[12] * e[10];
    ld c0 = e[8] * e[13] - e[12] * e[9];

    ld det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (det == 0.0L) {
        for (int k = 0; k < 16; ++k)
            result[k] = static_cast<TR>(k % 5 == 0 ? 1 : 0);
        return;
    }
    ld inv = 1.0L / det;

    ld r[16];
    r[0] = (e[5] * c5 - e[6] * c4 + e[7] * c3) * inv;
    r[1] = (-e[1] * c5 + e[2] * c4 - e[3] * c3) * inv;
    r[2] = (e[13] * s5 - e[14] * s4 + e[15] * s3) * inv;
    r[3] = (-e[9] * s5 + e[10] * s4 - e[11] * s3) * inv;
    r[4] = (-e[4] * c5 + e[6] * c2 - e[7] * c1) * inv;
    r[5] = (e[0] * c5 - e[2] * c2 + e[3] * c1) * inv;
    r[6] = (-e[12] * s5 + e[14] * s2 - e[15] * s1) * inv;
    r[7] = (e[8] * s5 - e[10] * s2 + e[11] * s1) * inv;
    r[8] = (e[4] * c4 - e[5] * c2 + e[7] * c0) * inv;
    r[9] = (-e[0] * c4 + e[1] * c2 - e[3] * c0) * inv;
    r[10] = (e[12] * s4 - e[13] * s2 + e[15] * s0) * inv;
    r[11] = (-e[8] * s4 + e[9] * s2 - e[11] * s0) * inv;
    r[12] = (-e[4] * c3 + e[5] * c1 - e[6] * c0) * inv;
    r[13] = (e[0] * c3 - e[1] * c1 + e[2] * c0) * inv;
    r[14] = (-e[12] * s3 + e[13] * s1 - e[14] * s0) * inv;
    r[15] = (e[8] * s3 - e[9] * s1 + e[10] * s0) * inv;
    for (int k = 0; k < 16; ++k)
        result[k] = static_cast<TR>(r[k]);
}

// Rounds a double to float through the x87 (its rounding control, no flush to zero). A plain conversion
// may be compiled to an SSE instruction, which honours the SSE flush-to-zero mode.
float NarrowX87(double d) {
    float f;
    __asm__("fldl %1\n\t"
            "fstps %0"
            : "=m"(f)
            : "m"(d)
            : "st");
    return f;
}

void CopyElement(float* dst, const float* src) {
    std::memcpy(dst, src, sizeof(float));
}

} // namespace

void MathMultiplyFFF(float* r, const float* a, const float* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyDDD(double* r, const double* a, const double* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyFDD(float* r, const double* a, const double* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyDFFImpl(double* r, const float* a, const float* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyDFDImpl(double* r, const float* a, const double* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyFFD(float* r, const float* a, const double* b) {
    Multiply<false>(r, a, b);
}
void MathMultiplyFFFT(float* r, const float* a, const float* b) {
    Multiply<true>(r, a, b);
}
void MathMultiplyDDDT(double* r, const double* a, const double* b) {
    Multiply<true>(r, a, b);
}
void MathMultiplyFDDT(float* r, const double* a, const double* b) {
    Multiply<true>(r, a, b);
}
void MathMultiplyDFFT(double* r, const float* a, const float* b) {
    Multiply<true>(r, a, b);
}
void MathMultiplyDFDT(double* r, const float* a, const double* b) {
    Multiply<true>(r, a, b);
}
void MathMultiplyFFDTImpl(float* r, const float* a, const double* b) {
    Multiply<true>(r, a, b);
}

void MathInvertDDImpl(double* r, const double* m) {
    Invert(r, m);
}
void MathInvertFDImpl(float* r, const double* m) {
    Invert(r, m);
}
void MathInvertFF(float* r, const float* m) {
    Invert(r, m);
}

// The transposes copy bit patterns, so every NaN payload and the sign of zero survive.
void MathTransposeLoop(float* r, const float* m) {
    assert(Disjoint(r, 64, m, 64));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            CopyElement(&r[4 * i + j], &m[4 * j + i]);
}

void MathTransposeUnrolled(float* r, const float* m) {
    assert(Disjoint(r, 64, m, 64));
    CopyElement(&r[0], &m[0]);
    CopyElement(&r[1], &m[4]);
    CopyElement(&r[2], &m[8]);
    CopyElement(&r[3], &m[12]);
    CopyElement(&r[4], &m[1]);
    CopyElement(&r[5], &m[5]);
    CopyElement(&r[6], &m[9]);
    CopyElement(&r[7], &m[13]);
    CopyElement(&r[8], &m[2]);
    CopyElement(&r[9], &m[6]);
    CopyElement(&r[10], &m[10]);
    CopyElement(&r[11], &m[14]);
    CopyElement(&r[12], &m[3]);
    CopyElement(&r[13], &m[7]);
    CopyElement(&r[14], &m[11]);
    CopyElement(&r[15], &m[15]);
}

void MathConvertTransposeLoop(float* r, const double* m) {
    assert(Disjoint(r, 64, m, 128));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = NarrowX87(m[4 * j + i]);
}

void MathConvertTransposeUnrolled(float* r, const double* m) {
    assert(Disjoint(r, 64, m, 128));
    r[0] = NarrowX87(m[0]);
    r[1] = NarrowX87(m[4]);
    r[2] = NarrowX87(m[8]);
    r[3] = NarrowX87(m[12]);
    r[4] = NarrowX87(m[1]);
    r[5] = NarrowX87(m[5]);
    r[6] = NarrowX87(m[9]);
    r[7] = NarrowX87(m[13]);
    r[8] = NarrowX87(m[2]);
    r[9] = NarrowX87(m[6]);
    r[10] = NarrowX87(m[10]);
    r[11] = NarrowX87(m[14]);
    r[12] = NarrowX87(m[3]);
    r[13] = NarrowX87(m[7]);
    r[14] = NarrowX87(m[11]);
    r[15] = NarrowX87(m[15]);
}

void MathTransformNormalImpl(float* r, const float* v, const float* m) {
    assert(Disjoint(r, 12, v, 12) && Disjoint(r, 12, m, 64));
    for (int j = 0; j < 3; ++j) {
        ld sum = static_cast<ld>(v[0]) * static_cast<ld>(m[j]);
        sum += static_cast<ld>(v[1]) * static_cast<ld>(m[4 + j]);
        sum += static_cast<ld>(v[2]) * static_cast<ld>(m[8 + j]);
        r[j] = static_cast<float>(sum);
    }
}

void MathTransformPointImpl(float* r, const float* v, const float* m) {
    assert(Disjoint(r, 12, v, 12) && Disjoint(r, 12, m, 64));
    for (int j = 0; j < 3; ++j) {
        ld sum = static_cast<ld>(v[0]) * static_cast<ld>(m[j]);
        sum += static_cast<ld>(v[1]) * static_cast<ld>(m[4 + j]);
        sum += static_cast<ld>(v[2]) * static_cast<ld>(m[8 + j]);
        sum += static_cast<ld>(m[12 + j]);
        r[j] = static_cast<float>(sum);
    }
}

void MathTransformVec4(float* r, const float* v, const float* m) {
    assert(Disjoint(r, 16, v, 16) && Disjoint(r, 16, m, 64));
    for (int j = 0; j < 4; ++j) {
        ld sum = static_cast<ld>(v[0]) * static_cast<ld>(m[j]);
        sum += static_cast<ld>(v[1]) * static_cast<ld>(m[4 + j]);
        sum += static_cast<ld>(v[2]) * static_cast<ld>(m[8 + j]);
        sum += static_cast<ld>(v[3]) * static_cast<ld>(m[12 + j]);
        r[j] = static_cast<float>(sum);
    }
}

void MathTransformVec4T(float* r, const float* v, const float* m) {
    assert(Disjoint(r, 16, v, 16) && Disjoint(r, 16, m, 64));
    for (int j = 0; j < 4; ++j) {
        ld sum = static_cast<ld>(v[0]) * static_cast<ld>(m[4 * j]);
        sum += static_cast<ld>(v[1]) * static_cast<ld>(m[4 * j + 1]);
        sum += static_cast<ld>(v[2]) * static_cast<ld>(m[4 * j + 2]);
        sum += static_cast<ld>(v[3]) * static_cast<ld>(m[4 * j + 3]);
        r[j] = static_cast<float>(sum);
    }
}

void MathNormalizeImpl(float* v) {
    ld x = v[0];
    ld y = v[1];
    ld z = v[2];
    float s = static_cast<float>(x * x + y * y + z * z);
    if (s == 0.0f) {
        v[0] = v[1] = v[2] = 0.0f;
        return;
    }
    // The float square root, then one extended division per component.
    float root = FloatSqrt(s);
    v[0] = static_cast<float>(x / static_cast<ld>(root));
    v[1] = static_cast<float>(y / static_cast<ld>(root));
    v[2] = static_cast<float>(z / static_cast<ld>(root));
}
