// The matrix, transform, viewport and single-vertex routines of the four-wide library (soa_matrix.h).
// SSE members use first-generation SSE instructions only; x87 members compute in long double, the x87 format
// in both builds, and round each stored result once.
#include "UserModeDX/swgeom/soa_matrix.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "UserModeDX/swgeom/math_ops.h"

namespace {

using matrixLd = long double;

inline constexpr int kRows = 4;

inline float At(const float* m, int r, int k) {
    return m[4 * r + k];
}

// ---- the transform core: out_j = sum over r of in_r C[r][j] (+ C[3][j] when translating), lane by lane.
// C[r][j] holds the four lanes' coefficient, so one core serves single matrices and matrix sets.

struct Coefficients {
    __m128 c[4][4];
};

// Coefficient (r, j) of one matrix in every lane; transposed reads M[j][r].
Coefficients Broadcast(const float* m, bool transposed) {
    Coefficients k;
    for (int r = 0; r < kRows; ++r)
        for (int j = 0; j < 4; ++j)
            k.c[r][j] = _mm_set1_ps(transposed ? At(m, j, r) : At(m, r, j));
    return k;
}

// Coefficient (r, j) of matrix i in lane i: row r of the four matrices, transposed into columns.
Coefficients PerLane(const SOA_MATRIX_SET* set, bool transposed) {
    Coefficients k;
    for (int r = 0; r < kRows; ++r) {
        __m128 r0 = _mm_load_ps(set->m[0] + 4 * r), r1 = _mm_load_ps(set->m[1] + 4 * r);
        __m128 r2 = _mm_load_ps(set->m[2] + 4 * r), r3 = _mm_load_ps(set->m[3] + 4 * r);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 cols[4] = {r0, r1, r2, r3};
        for (int j = 0; j < 4; ++j) {
            if (transposed)
                k.c[j][r] = cols[j];
            else
                k.c[r][j] = cols[j];
        }
    }
    return k;
}

// nIn inputs (3 or 4); translate adds row 3 as a constant term (only with 3 inputs).
void TransformSse(const Coefficients& k, const SOA_VECTOR* const* in, int nIn, bool translate, SOA_VECTOR* const* out,
                  int nOut) {
    __m128 v[4];
    for (int r = 0; r < nIn; ++r)
        v[r] = _mm_load_ps(in[r]->lane);
    for (int j = 0; j < nOut; ++j) {
        __m128 sum = _mm_mul_ps(v[0], k.c[0][j]);
        for (int r = 1; r < nIn; ++r)
            sum = _mm_add_ps(sum, _mm_mul_ps(v[r], k.c[r][j]));
        if (translate)
            sum = _mm_add_ps(sum, k.c[3][j]);
        _mm_store_ps(out[j]->lane, sum);
    }
}

// Element k of a register in every lane.
template <int K> inline __m128 Splat(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}

// Output J of a translating transform by one matrix with rows r0-r3, summed in the order of TransformSse:
// x M[0][J] + y M[1][J] + z M[2][J], then + M[3][J].
template <int J> inline __m128 AffineColumn(__m128 x, __m128 y, __m128 z, __m128 r0, __m128 r1, __m128 r2, __m128 r3) {
    const __m128 sum =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, Splat<J>(r0)), _mm_mul_ps(y, Splat<J>(r1))), _mm_mul_ps(z, Splat<J>(r2)));
    return _mm_add_ps(sum, Splat<J>(r3));
}

// x row[0] + y row[1] + z row[2]: one output of the transposed (normal) transform, in TransformSse's order.
inline __m128 RowDot(__m128 x, __m128 y, __m128 z, __m128 row) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, Splat<0>(row)), _mm_mul_ps(y, Splat<1>(row))),
                      _mm_mul_ps(z, Splat<2>(row)));
}

// The x87 form: matrix(lane) gives lane i's matrix; each output is one extended sum rounded to float.
template <typename MatrixOfLane>
void TransformX87(MatrixOfLane matrixOfLane, bool transposed, const SOA_VECTOR* const* in, int nIn, bool translate,
                  SOA_VECTOR* const* out, int nOut) {
    float result[4][4];
    for (int i = 0; i < 4; ++i) {
        const float* m = matrixOfLane(i);
        for (int j = 0; j < nOut; ++j) {
            matrixLd sum = 0;
            for (int r = 0; r < nIn; ++r)
                sum += static_cast<matrixLd>(in[r]->lane[i]) * (transposed ? At(m, j, r) : At(m, r, j));
            if (translate)
                sum += At(m, 3, j);
            result[j][i] = static_cast<float>(sum);
        }
    }
    // Outputs are written after every input is read, so an output may be one of the inputs.
    for (int j = 0; j < nOut; ++j)
        std::memcpy(out[j]->lane, result[j], sizeof(result[j]));
}

void TransformOneX87(const float* m, bool transposed, const SOA_VECTOR* const* in, int nIn, bool translate,
                     SOA_VECTOR* const* out, int nOut) {
    TransformX87([m](int) { return m; }, transposed, in, nIn, translate, out, nOut);
}

void TransformSetX87(const SOA_MATRIX_SET* set, bool transposed, const SOA_VECTOR* const* in, int nIn, bool translate,
                     SOA_VECTOR* const* out, int nOut) {
    TransformX87([set](int i) { return set->m[i]; }, transposed, in, nIn, translate, out, nOut);
}

[[maybe_unused]] bool MatrixDisjoint(const void* a, const void* b) {
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa + 64 <= pb || pb + 64 <= pa;
}

// Product of two 4x4 matrices in extended precision, each element rounded to double.
void ProductDouble(double* out, const double* a, const double* b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            matrixLd sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<matrixLd>(a[4 * i + k]) * b[4 * k + j];
            out[4 * i + j] = static_cast<double>(sum);
        }
}

void Widen(double* out, const float* m) {
    for (int e = 0; e < 16; ++e)
        out[e] = m[e];
}

// The twelve 2x2 minors of the inverse: s_k from rows 0 and 1, c_k from rows 2 and 3, over the column pairs
// (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
inline constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

} // namespace

// ---- matrix arithmetic

void Mat4AddSse(float* out, const float* a, const float* b) {
    for (int r = 0; r < kRows; ++r)
        _mm_store_ps(out + 4 * r, _mm_add_ps(_mm_load_ps(a + 4 * r), _mm_load_ps(b + 4 * r)));
}

void Mat4AddX87(float* out, const float* a, const float* b) {
    for (int e = 0; e < 16; ++e)
        out[e] = static_cast<float>(static_cast<matrixLd>(a[e]) + b[e]);
}

void Mat4ScaleSse(float* out, const float* s, const float* m) {
    const __m128 scale = _mm_set1_ps(*s);
    for (int r = 0; r < kRows; ++r)
        _mm_store_ps(out + 4 * r, _mm_mul_ps(scale, _mm_load_ps(m + 4 * r)));
}

void Mat4ScaleX87(float* out, const float* s, const float* m) {
    const matrixLd scale = *s;
    for (int e = 0; e < 16; ++e)
        out[e] = static_cast<float>(scale * m[e]);
}

void Mat4MulSse(float* out, const float* a, const float* b) {
    // B stays in registers and each output row is formed from one row of A read before the row is stored,
    // so out may be A or B.
    const __m128 b0 = _mm_load_ps(b), b1 = _mm_load_ps(b + 4), b2 = _mm_load_ps(b + 8), b3 = _mm_load_ps(b + 12);
    for (int i = 0; i < kRows; ++i) {
        const __m128 row = _mm_load_ps(a + 4 * i);
        __m128 sum = _mm_mul_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0)), b0);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1)), b1));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2)), b2));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(row, row, _MM_SHUFFLE(3, 3, 3, 3)), b3));
        _mm_store_ps(out + 4 * i, sum);
    }
}

void Mat4MulX87(float* out, const float* a, const float* b) {
    assert((out == b || MatrixDisjoint(out, a)) && "the x87 product cannot write over A");
    // Writing over B: the sixteen products go to a local block first.
    float block[16];
    float* target = out == b ? block : out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            matrixLd sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<matrixLd>(At(a, i, k)) * At(b, k, j);
            target[4 * i + j] = static_cast<float>(sum);
        }
    if (target == block)
        std::memcpy(out, block, sizeof(block));
}

void Mat4Mul3X87(float* out, const float* a, const float* b, const float* c) {
    double da[16], db[16], dc[16], bc[16], abc[16];
    Widen(da, a);
    Widen(db, b);
    Widen(dc, c);
    ProductDouble(bc, db, dc);
    ProductDouble(abc, da, bc);
    for (int e = 0; e < 16; ++e)
        out[e] = static_cast<float>(abc[e]);
}

void Mat4Mul4X87(float* out, const float* a, const float* b, const float* c, const float* d) {
    double da[16], db[16], dc[16], dd[16], cd[16], bcd[16], abcd[16];
    Widen(da, a);
    Widen(db, b);
    Widen(dc, c);
    Widen(dd, d);
    ProductDouble(cd, dc, dd);
    ProductDouble(bcd, db, cd);
    ProductDouble(abcd, da, bcd);
    for (int e = 0; e < 16; ++e)
        out[e] = static_cast<float>(abcd[e]);
}

void Mat4InvertSse(float* out, const float* m) {
    assert(MatrixDisjoint(out, m) && "the inverse cannot be written over its matrix");
    // Minors as (c_k, c_k, s_k, s_k) vectors: c_k of rows 2 and 3, s_k of rows 0 and 1.
    __m128 pair[6];
    for (int k = 0; k < 6; ++k) {
        const int p = kPairs[k][0], q = kPairs[k][1];
        const __m128 left = _mm_setr_ps(At(m, 2, p), At(m, 2, p), At(m, 0, p), At(m, 0, p));
        const __m128 right = _mm_setr_ps(At(m, 3, q), At(m, 3, q), At(m, 1, q), At(m, 1, q));
        const __m128 leftQ = _mm_setr_ps(At(m, 2, q), At(m, 2, q), At(m, 0, q), At(m, 0, q));
        const __m128 rightP = _mm_setr_ps(At(m, 3, p), At(m, 3, p), At(m, 1, p), At(m, 1, p));
        pair[k] = _mm_sub_ps(_mm_mul_ps(left, right), _mm_mul_ps(leftQ, rightP));
    }
    // Column k of M in the order (row 1, row 0, row 3, row 2).
    __m128 col[4];
    for (int k = 0; k < 4; ++k)
        col[k] = _mm_setr_ps(At(m, 1, k), At(m, 0, k), At(m, 3, k), At(m, 2, k));
    // Adjugate row i = sign x (col a x pair x - col b x pair y + col c x pair z), over the three columns
    // other than i, with the sign pattern (+1, -1, +1, -1) negated for odd rows.
    static constexpr int kCols[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    static constexpr int kMinor[4][3] = {{5, 4, 3}, {5, 2, 1}, {4, 2, 0}, {3, 1, 0}};
    const __m128 even = _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f);
    const __m128 odd = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
    __m128 adj[4];
    for (int i = 0; i < 4; ++i) {
        __m128 t = _mm_mul_ps(col[kCols[i][0]], pair[kMinor[i][0]]);
        t = _mm_sub_ps(t, _mm_mul_ps(col[kCols[i][1]], pair[kMinor[i][1]]));
        t = _mm_add_ps(t, _mm_mul_ps(col[kCols[i][2]], pair[kMinor[i][2]]));
        adj[i] = _mm_mul_ps(t, (i & 1) ? odd : even);
    }
    // det = first row of the adjugate . first column of M, then the approximate reciprocal with no
    // refinement. A singular M is not tested for: its zero determinant gives infinities and NaNs (the x87
    // member is the form with the identity fallback).
    const __m128 firstColumn = _mm_setr_ps(At(m, 0, 0), At(m, 1, 0), At(m, 2, 0), At(m, 3, 0));
    __m128 d = _mm_mul_ps(adj[0], firstColumn);
    d = _mm_add_ps(d, _mm_movehl_ps(d, d));
    d = _mm_add_ss(d, _mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128 reciprocal = _mm_shuffle_ps(_mm_rcp_ss(d), _mm_rcp_ss(d), _MM_SHUFFLE(0, 0, 0, 0));
    for (int i = 0; i < 4; ++i)
        _mm_store_ps(out + 4 * i, _mm_mul_ps(adj[i], reciprocal));
}

void Mat4InvertX87(float* out, const float* m) {
    assert(MatrixDisjoint(out, m) && "the inverse cannot be written over its matrix");
    matrixLd s[6], c[6];
    for (int k = 0; k < 6; ++k) {
        const int p = kPairs[k][0], q = kPairs[k][1];
        s[k] = static_cast<matrixLd>(At(m, 0, p)) * At(m, 1, q) - static_cast<matrixLd>(At(m, 0, q)) * At(m, 1, p);
        c[k] = static_cast<matrixLd>(At(m, 2, p)) * At(m, 3, q) - static_cast<matrixLd>(At(m, 2, q)) * At(m, 3, p);
    }
    auto e = [m](int r, int k) { return static_cast<matrixLd>(At(m, r, k)); };
    const matrixLd adj[16] = {
        e(1, 1) * c[5] - e(1, 2) * c[4] + e(1, 3) * c[3],  -e(0, 1) * c[5] + e(0, 2) * c[4] - e(0, 3) * c[3],
        e(3, 1) * s[5] - e(3, 2) * s[4] + e(3, 3) * s[3],  -e(2, 1) * s[5] + e(2, 2) * s[4] - e(2, 3) * s[3],
        -e(1, 0) * c[5] + e(1, 2) * c[2] - e(1, 3) * c[1], e(0, 0) * c[5] - e(0, 2) * c[2] + e(0, 3) * c[1],
        -e(3, 0) * s[5] + e(3, 2) * s[2] - e(3, 3) * s[1], e(2, 0) * s[5] - e(2, 2) * s[2] + e(2, 3) * s[1],
        e(1, 0) * c[4] - e(1, 1) * c[2] + e(1, 3) * c[0],  -e(0, 0) * c[4] + e(0, 1) * c[2] - e(0, 3) * c[0],
        e(3, 0) * s[4] - e(3, 1) * s[2] + e(3, 3) * s[0],  -e(2, 0) * s[4] + e(2, 1) * s[2] - e(2, 3) * s[0],
        -e(1, 0) * c[3] + e(1, 1) * c[1] - e(1, 2) * c[0], e(0, 0) * c[3] - e(0, 1) * c[1] + e(0, 2) * c[0],
        -e(3, 0) * s[3] + e(3, 1) * s[1] - e(3, 2) * s[0], e(2, 0) * s[3] - e(2, 1) * s[1] + e(2, 2) * s[0],
    };
    const matrixLd det = adj[0] * e(0, 0) + adj[1] * e(1, 0) + adj[2] * e(2, 0) + adj[3] * e(3, 0);
    if (det == 0) {
        for (int k = 0; k < 16; ++k)
            out[k] = k % 5 == 0 ? 1.0f : 0.0f;
        return;
    }
    const matrixLd reciprocal = 1 / det;
    for (int k = 0; k < 16; ++k)
        out[k] = static_cast<float>(adj[k] * reciprocal);
}

// ---- transforms of four vertices

void SoaTransform4Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    // Every input read before any output is written: an output may be one of the inputs.
    const __m128 X = _mm_load_ps(x->lane), Y = _mm_load_ps(y->lane), Z = _mm_load_ps(z->lane);
    const __m128 r0 = _mm_loadu_ps(m), r1 = _mm_loadu_ps(m + 4), r2 = _mm_loadu_ps(m + 8), r3 = _mm_loadu_ps(m + 12);
    _mm_store_ps(outX->lane, AffineColumn<0>(X, Y, Z, r0, r1, r2, r3));
    _mm_store_ps(outY->lane, AffineColumn<1>(X, Y, Z, r0, r1, r2, r3));
    _mm_store_ps(outZ->lane, AffineColumn<2>(X, Y, Z, r0, r1, r2, r3));
    _mm_store_ps(outW->lane, AffineColumn<3>(X, Y, Z, r0, r1, r2, r3));
}
void SoaTransform4X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ, outW};
    TransformOneX87(m, false, in, 3, true, out, 4);
}
void SoaTransform4PerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ, outW};
    TransformSse(PerLane(set, false), in, 3, true, out, 4);
}
void SoaTransform4PerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ, outW};
    TransformSetX87(set, false, in, 3, true, out, 4);
}
void SoaTransform3Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformSse(Broadcast(m, false), in, 3, true, out, 3);
}
void SoaTransform3X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformOneX87(m, false, in, 3, true, out, 3);
}
void SoaTransform3PerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformSse(PerLane(set, false), in, 3, true, out, 3);
}
void SoaTransform3PerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformSetX87(set, false, in, 3, true, out, 3);
}
void SoaTransform2Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY};
    TransformSse(Broadcast(m, false), in, 3, true, out, 2);
}
void SoaTransform2X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY};
    TransformOneX87(m, false, in, 3, true, out, 2);
}
void SoaTransform1Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX};
    TransformSse(Broadcast(m, false), in, 3, true, out, 1);
}
void SoaTransform1X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX};
    TransformOneX87(m, false, in, 3, true, out, 1);
}
void SoaTransformVec4Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* w,
                         const float* m, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const SOA_VECTOR* in[] = {x, y, z, w};
    SOA_VECTOR* out[] = {outX, outY, outZ, outW};
    TransformSse(Broadcast(m, false), in, 4, false, out, 4);
}
void SoaTransformVec4X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* w,
                         const float* m, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW) {
    const SOA_VECTOR* in[] = {x, y, z, w};
    SOA_VECTOR* out[] = {outX, outY, outZ, outW};
    TransformOneX87(m, false, in, 4, false, out, 4);
}
void SoaTransformNormalTSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m,
                            SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const __m128 X = _mm_load_ps(x->lane), Y = _mm_load_ps(y->lane), Z = _mm_load_ps(z->lane);
    _mm_store_ps(outX->lane, RowDot(X, Y, Z, _mm_loadu_ps(m)));
    _mm_store_ps(outY->lane, RowDot(X, Y, Z, _mm_loadu_ps(m + 4)));
    _mm_store_ps(outZ->lane, RowDot(X, Y, Z, _mm_loadu_ps(m + 8)));
}
void SoaTransformNormalTX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m,
                            SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformOneX87(m, true, in, 3, false, out, 3);
}
void SoaTransformNormalTPerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                                   const SOA_MATRIX_SET* set, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformSse(PerLane(set, true), in, 3, false, out, 3);
}
void SoaTransformNormalTPerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                                   const SOA_MATRIX_SET* set, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ) {
    const SOA_VECTOR* in[] = {x, y, z};
    SOA_VECTOR* out[] = {outX, outY, outZ};
    TransformSetX87(set, true, in, 3, false, out, 3);
}

// ---- viewport mapping

void SoaViewportScatterSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, SOA_VECTOR* w,
                           const float* sx, const float* sy, const float* sz, const float* ox, const float* oy,
                           const float* oz, float* p0, float* p1, float* p2, float* p3) {
    // Zero lanes (either sign) of W take the replacement; r = 1 / w' by exact division.
    const __m128 wIn = _mm_load_ps(w->lane);
    const __m128 zero = _mm_cmpeq_ps(wIn, _mm_setzero_ps());
    const __m128 wUsed = _mm_or_ps(_mm_and_ps(zero, _mm_set1_ps(SOA_ZERO_W_REPLACEMENT)), _mm_andnot_ps(zero, wIn));
    __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), wUsed);
    __m128 px = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(x->lane), r), _mm_set1_ps(*sx)), _mm_set1_ps(*ox));
    __m128 py = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(y->lane), r), _mm_set1_ps(*sy)), _mm_set1_ps(*oy));
    __m128 pz = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(z->lane), r), _mm_set1_ps(*sz)), _mm_set1_ps(*oz));
    _MM_TRANSPOSE4_PS(px, py, pz, r);
    _mm_storeu_ps(p0, px);
    _mm_storeu_ps(p1, py);
    _mm_storeu_ps(p2, pz);
    _mm_storeu_ps(p3, r);
}

void SoaViewportScatterX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, SOA_VECTOR* w,
                           const float* sx, const float* sy, const float* sz, const float* ox, const float* oy,
                           const float* oz, float* p0, float* p1, float* p2, float* p3) {
    float* const records[4] = {p0, p1, p2, p3};
    for (int i = 0; i < 4; ++i) {
        // The replacement is written back into the caller's W.
        if (w->lane[i] == 0.0f)
            w->lane[i] = SOA_ZERO_W_REPLACEMENT;
        const float r = static_cast<float>(1.0L / w->lane[i]);
        const matrixLd rx = static_cast<matrixLd>(1.0L / w->lane[i]);
        const float record[4] = {static_cast<float>(x->lane[i] * rx * *sx + *ox),
                                 static_cast<float>(y->lane[i] * rx * *sy + *oy),
                                 static_cast<float>(z->lane[i] * rx * *sz + *oz), r};
        std::memcpy(records[i], record, sizeof(record));
    }
}

// ---- single vertices

void TransformPoint3(float* out, const float* m, const float* v) {
    float result[3];
    for (int j = 0; j < 3; ++j)
        result[j] =
            static_cast<float>(static_cast<matrixLd>(v[0]) * At(m, 0, j) + static_cast<matrixLd>(v[1]) * At(m, 1, j) +
                               static_cast<matrixLd>(v[2]) * At(m, 2, j) + At(m, 3, j));
    std::memcpy(out, result, sizeof(result));
}

void TransformNormalNegated3(float* out, const float* m, const float* v) {
    matrixLd n[3];
    for (int j = 0; j < 3; ++j)
        n[j] = -(static_cast<matrixLd>(v[0]) * At(m, 0, j) + static_cast<matrixLd>(v[1]) * At(m, 1, j) +
                 static_cast<matrixLd>(v[2]) * At(m, 2, j));
    // The squared length is rounded to float before its root; a zero length scales by 0 (no division).
    const float squared = static_cast<float>(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const matrixLd length = sqrtl(static_cast<matrixLd>(squared));
    const matrixLd k = length == 0 ? 0.0L : 1.0L / length;
    const float result[3] = {static_cast<float>(n[0] * k), static_cast<float>(n[1] * k), static_cast<float>(n[2] * k)};
    std::memcpy(out, result, sizeof(result));
}

// ---- scalar

float FloatPowZeroSafe(float b, float p) {
    // +0.0 is caught by its pattern; -0.0 and negative bases go on to the power routine (a NaN).
    if (std::bit_cast<uint32_t>(b) == 0)
        return 0.0f;
    return MathPowX87(b, p);
}
