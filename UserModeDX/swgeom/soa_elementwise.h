// Element-wise side of the four-wide library: arithmetic on SOA_VECTORs and scalars, masks, lengths and
// normalisation, the distance and ramp terms of the fixed-function vertex formulas (attenuation, range,
// spot band, point size, fog), reflection, sphere-map coordinates and halfway directions. Capital-letter
// arguments are SOA_VECTORs, small letters scalar pointers broadcast to every lane; "in place" arguments
// are read and written. Members: Sse (first-generation SSE, aligned vectors), Sse2 where named, and X87
// (lane by lane at extended precision, each stored result rounded to float). Members agree up to rounding
// unless a comment says otherwise; they change no floating-point control state and never test the
// processor.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/soa.h"

// ---- element-wise arithmetic
void SoaSplatSse(SOA_VECTOR* out, const float* s);
void SoaSplatX87(SOA_VECTOR* out, const float* s);
void SoaCopySse(SOA_VECTOR* out, const SOA_VECTOR* in);
void SoaScalarAddSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);
void SoaScalarAddX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);
void SoaScalarSubSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v); // s - V
void SoaScalarSubX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);
void SoaScalarMulSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);
void SoaScalarMulX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);
void SoaScaledAddSse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b); // A += s B
void SoaScaledAddX87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b);
void SoaScaledAdd2Sse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c); // A += s B C
void SoaScaledAdd2X87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c);
// A += s B C D: the SSE member forms (s B)(C D), the x87 member ((B s) C) D.
void SoaScaledAdd3Sse(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d);
void SoaScaledAdd3X87(SOA_VECTOR* a, const float* s, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d);
void SoaAddSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaAddX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaSubSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaSubX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaMulSse(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaMulX87(SOA_VECTOR* out, const SOA_VECTOR* a, const SOA_VECTOR* b);
void SoaMul2Sse(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c); // A = A B C
void SoaMul2X87(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c);
void SoaReciprocalSse(SOA_VECTOR* out, const SOA_VECTOR* v); // exact division
void SoaReciprocalX87(SOA_VECTOR* out, const SOA_VECTOR* v);
void SoaClampSse(SOA_VECTOR* v, const float* hi, const float* lo); // V = min(max(V, lo), hi): upper bound first
void SoaClampX87(SOA_VECTOR* v, const float* hi, const float* lo);
void SoaSubScaleSse(SOA_VECTOR* out, const SOA_VECTOR* v, const float* a, const float* b); // (V - a) b
void SoaSubScaleX87(SOA_VECTOR* out, const SOA_VECTOR* v, const float* a, const float* b);

// ---- masks: lanes failing the test become 0.0, the others keep A
void SoaMaskAboveSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s); // kept when s < B
void SoaMaskAboveX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s);
void SoaMaskAtLeastSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s); // kept when s <= B
void SoaMaskAtLeastX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s);
void SoaMaskRangeSse(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s); // kept when 0 < B < s
void SoaMaskRangeX87(SOA_VECTOR* a, const SOA_VECTOR* b, const float* s);
// A times 0 where C <= lo, times B where lo < C < hi, unchanged where C >= hi.
void SoaScaleByBandSse(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const float* lo, const float* hi);
void SoaScaleByBandX87(SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const float* lo, const float* hi);

// ---- lengths, distance terms and interpolation
// sqrt(X^2 + Y^2 + Z^2); the x87 member rounds the sum to float before the root.
void SoaLength3Sse(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z);
void SoaLength3X87(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z);
// (X, Y, Z) / length; the SSE member uses the approximate reciprocal square root (relative error up to
// 1.5 x 2^-12). A zero vector gives NaNs.
void SoaNormalize3Sse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x, const SOA_VECTOR* y,
                      const SOA_VECTOR* z);
void SoaNormalize3X87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x, const SOA_VECTOR* y,
                      const SOA_VECTOR* z);
// 1 / (a0 + a1 D + a2 D^2) (the SSE member by the approximate reciprocal); a zero sum gives an infinity of
// its sign.
void SoaReciprocalQuadraticSse(SOA_VECTOR* out, const float* a0, const float* a1, const float* a2, const SOA_VECTOR* d);
void SoaReciprocalQuadraticX87(SOA_VECTOR* out, const float* a0, const float* a1, const float* a2, const SOA_VECTOR* d);
// V = V s / sqrt(a0 + a1 D + a2 D^2) (the SSE member by the approximate reciprocal square root).
void SoaScaleRsqrtQuadraticSse(SOA_VECTOR* v, const float* s, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d);
void SoaScaleRsqrtQuadraticX87(SOA_VECTOR* v, const float* s, const float* a0, const float* a1, const float* a2,
                               const SOA_VECTOR* d);
// P += t (Q - P) per component.
void SoaLerp3Sse(SOA_VECTOR* px, SOA_VECTOR* py, SOA_VECTOR* pz, const float* t, const SOA_VECTOR* qx,
                 const SOA_VECTOR* qy, const SOA_VECTOR* qz);
void SoaLerp3X87(SOA_VECTOR* px, SOA_VECTOR* py, SOA_VECTOR* pz, const float* t, const SOA_VECTOR* qx,
                 const SOA_VECTOR* qy, const SOA_VECTOR* qz);
// a X + b Y + c Z + d.
void SoaPlaneSse(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* a,
                 const float* b, const float* c, const float* d);
void SoaPlaneX87(SOA_VECTOR* out, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* a,
                 const float* b, const float* c, const float* d);
// a X + b Y + c Z.
void SoaDotScalar3Sse(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                      const SOA_VECTOR* y, const SOA_VECTOR* z);
void SoaDotScalar3X87(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                      const SOA_VECTOR* y, const SOA_VECTOR* z);
void SoaDot3Sse(SOA_VECTOR* out, const SOA_VECTOR* x1, const SOA_VECTOR* y1, const SOA_VECTOR* z1, const SOA_VECTOR* x2,
                const SOA_VECTOR* y2, const SOA_VECTOR* z2);
void SoaDot3X87(SOA_VECTOR* out, const SOA_VECTOR* x1, const SOA_VECTOR* y1, const SOA_VECTOR* z1, const SOA_VECTOR* x2,
                const SOA_VECTOR* y2, const SOA_VECTOR* z2);
// (a X + b Y + c Z) / D, exact division.
void SoaDotScalar3DivSse(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                         const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* d);
void SoaDotScalar3DivX87(SOA_VECTOR* out, const float* a, const float* b, const float* c, const SOA_VECTOR* x,
                         const SOA_VECTOR* y, const SOA_VECTOR* z, const SOA_VECTOR* d);

// ---- ramp and scale terms (abs(V) clears the sign bit; the x87 members write abs(V) back into V)
void SoaLinearRampSse(SOA_VECTOR* out, const float* s, const float* t, SOA_VECTOR* v); // (t - abs(V)) s
void SoaLinearRampX87(SOA_VECTOR* out, const float* s, const float* t, SOA_VECTOR* v);
// Four 32-bit integers from f = (abs(V) < t ? t - abs(V) : 0) s 255. Sse2: min(f, 255) converted under the
// current rounding mode, with no lower bound. X87: truncated, then anything 255 or more as an unsigned number
// (so every negative result too) becomes 255.
void SoaLinearRampByteSse2(int32_t* out, const float* s, const float* t, SOA_VECTOR* v);
void SoaLinearRampByteX87(int32_t* out, const float* s, const float* t, SOA_VECTOR* v);
void SoaAbsScaleSse(SOA_VECTOR* out, const float* s, SOA_VECTOR* v); // abs(V) s
void SoaAbsScaleX87(SOA_VECTOR* out, const float* s, SOA_VECTOR* v);
void SoaScaledSquareSse(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v); // (s V)^2
void SoaScaledSquareX87(SOA_VECTOR* out, const float* s, const SOA_VECTOR* v);

// ---- reflection and directions (vector triples)
// out = I - 2 (N . I) N.
void SoaReflectSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ix, const SOA_VECTOR* iy,
                   const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny, const SOA_VECTOR* nz);
void SoaReflectX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ix, const SOA_VECTOR* iy,
                   const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny, const SOA_VECTOR* nz);
// R = reflect(I, N), m = |(Rx, Ry, Rz - 1)|: U = Rx 0.5 / m + 0.5, V = Ry 0.5 / m + 0.5, W = 1.
void SoaSphereMapCoordsSse(SOA_VECTOR* outU, SOA_VECTOR* outV, SOA_VECTOR* outW, const SOA_VECTOR* ix,
                           const SOA_VECTOR* iy, const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny,
                           const SOA_VECTOR* nz);
void SoaSphereMapCoordsX87(SOA_VECTOR* outU, SOA_VECTOR* outV, SOA_VECTOR* outW, const SOA_VECTOR* ix,
                           const SOA_VECTOR* iy, const SOA_VECTOR* iz, const SOA_VECTOR* nx, const SOA_VECTOR* ny,
                           const SOA_VECTOR* nz);
// normalise(p - normalise(V)) with the point p broadcast.
void SoaNormalizedDifferenceScalarSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const float* px,
                                      const float* py, const float* pz, const SOA_VECTOR* vx, const SOA_VECTOR* vy,
                                      const SOA_VECTOR* vz);
void SoaNormalizedDifferenceScalarX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const float* px,
                                      const float* py, const float* pz, const SOA_VECTOR* vx, const SOA_VECTOR* vy,
                                      const SOA_VECTOR* vz);
// normalise(A - normalise(B)).
void SoaNormalizedDifferenceSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ax,
                                const SOA_VECTOR* ay, const SOA_VECTOR* az, const SOA_VECTOR* bx, const SOA_VECTOR* by,
                                const SOA_VECTOR* bz);
void SoaNormalizedDifferenceX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* ax,
                                const SOA_VECTOR* ay, const SOA_VECTOR* az, const SOA_VECTOR* bx, const SOA_VECTOR* by,
                                const SOA_VECTOR* bz);
// normalise(X, Y, Z - 1).
void SoaNormalizeMinusZSse(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x,
                           const SOA_VECTOR* y, const SOA_VECTOR* z);
void SoaNormalizeMinusZX87(SOA_VECTOR* outX, SOA_VECTOR* outY, SOA_VECTOR* outZ, const SOA_VECTOR* x,
                           const SOA_VECTOR* y, const SOA_VECTOR* z);
