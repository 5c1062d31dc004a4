// Output side of the four-wide library: 32-bit colours unpacked into SOA_VECTORs, four-wide colours packed
// into 32-bit words, and four-wide components scattered, times a per-vertex scale, into per-vertex records.
// A colour word holds blue in bits 0-7, green in 8-15, red in 16-23 and alpha in 24-31; channel floats stand
// 1.0 for 255. Each routine takes one pointer per colour word or record, so they may lie anywhere at 4-byte
// alignment unless a member says otherwise. Members (Sse2, Sse, X87) change no floating-point control state,
// leave the x87 unit usable and never test the processor.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/soa.h"

// ---- unpacking
// outA[i] holds the pattern c_i & 0xFF000000 (an integer pattern, not a float); outR, outG, outB the
// channels / 255. Sse2 multiplies by the float nearest 1/255, X87 divides by 255: they may differ in the last
// bit.
void SoaUnpackColorAlphaBitsSse2(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3,
                                 SOA_VECTOR* outA, SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB);
void SoaUnpackColorAlphaBitsX87(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3,
                                SOA_VECTOR* outA, SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB);
// All four channels / 255 as floats (x87 only).
void SoaUnpackColorX87(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3, SOA_VECTOR* outA,
                       SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB);

// ---- packing: colour i = alpha word | r << 16 | g << 8 | b
// Sse2 and Sse: x = v 255 clamped to [0, 255], converted under the current rounding mode; R, G, B unchanged.
// X87: v clamped to [0, 1] and written back into R, G, B, then v 255 truncated. The alpha word's bits 0-23
// must be zero (the members differ otherwise).
void SoaPackColorSse2(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                      uint32_t* p2, uint32_t* p3);
void SoaPackColorSse(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                     uint32_t* p2, uint32_t* p3);
void SoaPackColorX87(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                     uint32_t* p2, uint32_t* p3);
// The same with alpha word i for colour i; the Sse2 member reads the four words as one aligned 16-byte block.
void SoaPackColorPerLaneAlphaSse2(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                  uint32_t* p1, uint32_t* p2, uint32_t* p3);
void SoaPackColorPerLaneAlphaSse(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                 uint32_t* p1, uint32_t* p2, uint32_t* p3);
void SoaPackColorPerLaneAlphaX87(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                 uint32_t* p1, uint32_t* p2, uint32_t* p3);

// ---- scaled scatter: record i receives A[i] S[i] (then B[i] S[i], ...)
void SoaScatterScaled1X87(const SOA_VECTOR* a, const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3);
void SoaScatterScaled1Sse2(const SOA_VECTOR* a, const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3);
void SoaScatterScaled2X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* s, float* p0, float* p1,
                          float* p2, float* p3);
void SoaScatterScaled2Sse(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* s, float* p0, float* p1,
                          float* p2, float* p3);
void SoaScatterScaled3X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* s, float* p0,
                          float* p1, float* p2, float* p3);
void SoaScatterScaled3Sse2(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* s,
                           float* p0, float* p1, float* p2, float* p3);
void SoaScatterScaled4X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d,
                          const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3);
void SoaScatterScaled4Sse(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d,
                          const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3);
// Record i = (R' S, G' S, B' S, a S) with R', G', B' the channels clamped to [0, 1] in temporaries (the inputs
// are not modified) and a = alpha / 255 formed in double precision. The Sse members store each record with
// one aligned 16-byte write, so their records must be 16-byte aligned.
void SoaScatterColorScaledX87(const uint32_t* alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b,
                              float* p0, float* p1, float* p2, float* p3, const SOA_VECTOR* s);
void SoaScatterColorScaledSse(const uint32_t* alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b,
                              float* p0, float* p1, float* p2, float* p3, const SOA_VECTOR* s);
// The same with alphas[i] for record i.
void SoaScatterColorScaledPerLaneAlphaX87(const uint32_t* alphas, const SOA_VECTOR* r, const SOA_VECTOR* g,
                                          const SOA_VECTOR* b, float* p0, float* p1, float* p2, float* p3,
                                          const SOA_VECTOR* s);
void SoaScatterColorScaledPerLaneAlphaSse(const uint32_t* alphas, const SOA_VECTOR* r, const SOA_VECTOR* g,
                                          const SOA_VECTOR* b, float* p0, float* p1, float* p2, float* p3,
                                          const SOA_VECTOR* s);
