// Matrix side of the four-wide library: 4x4 matrix arithmetic, transforms of four vertices by one matrix or
// by one matrix per vertex, the perspective divide with viewport mapping into four records, two single-vertex
// transforms and the power routine that guards a zero base. The square root, cosine and exponential are the
// shared scalar routines FloatSqrt, FloatCos and FloatExp (FloatExp is MathExpX87).
//
// Matrices are 16 floats, row-major (M[r][k] is float 4r + k), used with row vectors: a point (x, y, z, 1)
// becomes (x, y, z, 1) x M, so row 3 holds the translation. The SSE members need 16-byte aligned matrices and
// SOA_VECTORs; the x87 members compute each result at extended precision and store it as a float. Members
// change no floating-point control state and never test the processor: the caller chooses.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/soa.h"

// Four matrices one after the other; lane i of a four-vertex group goes through matrix i.
struct alignas(16) SOA_MATRIX_SET {
    float m[4][16];
};
static_assert(sizeof(SOA_MATRIX_SET) == 256);

// ---- matrix arithmetic
void Mat4AddSse(float* out, const float* a, const float* b);
void Mat4AddX87(float* out, const float* a, const float* b);
void Mat4ScaleSse(float* out, const float* s, const float* m);
void Mat4ScaleX87(float* out, const float* s, const float* m);
// out = A x B. The SSE member allows out = A or out = B; the x87 member allows out = B (the product goes
// through a temporary) but not out = A.
void Mat4MulSse(float* out, const float* a, const float* b);
void Mat4MulX87(float* out, const float* a, const float* b);
// out = A x B x C and A x B x C x D, formed right to left in double precision and rounded to float when
// stored (x87 only).
void Mat4Mul3X87(float* out, const float* a, const float* b, const float* c);
void Mat4Mul4X87(float* out, const float* a, const float* b, const float* c, const float* d);
// out = inverse of M from the adjugate (out x M = identity), out not M. The SSE member scales by the
// processor's approximate reciprocal of the determinant (relative error up to 1.5 x 2^-12) and has no
// singular test: a singular M gives infinities and NaNs. The x87 member writes the identity for a zero
// determinant.
void Mat4InvertSse(float* out, const float* m);
void Mat4InvertX87(float* out, const float* m);

// ---- transforms of four vertices (out_j per lane; "set" forms take lane i through matrix i)
// out_j = X M[0][j] + Y M[1][j] + Z M[2][j] + M[3][j], j = 0..3 (4), 0..2 (3), 0..1 (2), 0 (1).
void SoaTransform4Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaTransform4X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaTransform4PerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaTransform4PerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaTransform3Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransform3X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransform3PerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransform3PerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_MATRIX_SET* set,
                             SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransform2Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY);
void SoaTransform2X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX,
                      SOA_VECTOR* outY);
void SoaTransform1Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX);
void SoaTransform1X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* outX);
// out_j = X M[0][j] + Y M[1][j] + Z M[2][j] + W M[3][j], j = 0..3.
void SoaTransformVec4Sse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* w,
                         const float* m, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaTransformVec4X87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* w,
                         const float* m, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
// out_j = X M[j][0] + Y M[j][1] + Z M[j][2], j = 0..2: the upper 3x3 read by rows, no translation.
void SoaTransformNormalTSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m,
                            SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransformNormalTX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m,
                            SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransformNormalTPerLaneSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                                   const SOA_MATRIX_SET* set, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaTransformNormalTPerLaneX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                                   const SOA_MATRIX_SET* set, SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ);

// ---- viewport mapping
// Per lane: w' = W (0.00005 when W is +0.0 or -0.0), r = 1 / w', record i = (X r sx + ox, Y r sy + oy,
// Z r sz + oz, r). The x87 member also writes w' back into W.
void SoaViewportScatterSse(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, SOA_VECTOR* w,
                           const float* sx, const float* sy, const float* sz, const float* ox, const float* oy,
                           const float* oz, float* p0, float* p1, float* p2, float* p3);
void SoaViewportScatterX87(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, SOA_VECTOR* w,
                           const float* sx, const float* sy, const float* sz, const float* ox, const float* oy,
                           const float* oz, float* p0, float* p1, float* p2, float* p3);
// The w substituted for a zero w: the float nearest 0.00005.
inline constexpr float SOA_ZERO_W_REPLACEMENT = 0.00005f;

// ---- single vertices (x87; v and out three floats)
// out[j] = v . column j of the upper 3x3 + M[3][j].
void TransformPoint3(float* out, const float* m, const float* v);
// n = -(v x upper 3x3), out = n / |n| with the squared length rounded to float; a zero n stays (-0.0 or 0.0)
// without a division.
void TransformNormalNegated3(float* out, const float* m, const float* v);

// b to the power p (MathPowX87), and 0.0 when the pattern of b is all zero (+0.0; -0.0 gives a NaN).
float FloatPowZeroSafe(float b, float p);
