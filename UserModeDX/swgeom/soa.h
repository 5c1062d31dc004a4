// Four-wide values (one lane per vertex of a group of four) and the routines of the cull kernels: gather and
// scatter between per-vertex records and four-wide form, sign-bit outcodes and guard-band codes. Each family
// has an SSE member (SSE registers; the codes shift sign bits with SSE2 where the build targets it; SOA_VECTOR
// arguments 16-byte aligned) and an x87 member (lane by lane on the x87 unit, each result stored as a float).
// Members change no floating-point control state and never test the processor: the caller chooses.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

struct alignas(16) SOA_VECTOR {
    float lane[4];
};
struct alignas(16) SOA_CODE_ARRAY {
    uint32_t code[4];
};

// n prefetch hints (second-level cache and above) at p, p + 32, ..., p + 32 (n - 1); never faults. n >= 1.
// Inline: a kernel that prefetches once per group of four should not pay a call for it.
inline void PrefetchLines(const void* p, uint32_t n) {
    const char* at = static_cast<const char*>(p);
    for (uint32_t i = 0; i < n; ++i, at += 32)
        _mm_prefetch(at, _MM_HINT_T1);
}

// The 4x4 transpose of four four-float records into x, y, z, w vectors.
void SoaGatherVec4Sse(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
void SoaGatherVec4X87(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ, SOA_VECTOR* outW);
// The same for three-float records. The SSE member reads the 4 bytes after the first and third record (not
// used), so they must be readable; the x87 member reads exactly 12 bytes per record.
void SoaGatherVec3Sse(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ);
void SoaGatherVec3X87(const float* p0, const float* p1, const float* p2, const float* p3, SOA_VECTOR* outX,
                      SOA_VECTOR* outY, SOA_VECTOR* outZ);
// The inverse of the four-float gather: record i receives (inX[i], inY[i], inZ[i], inW[i]). The x87 member
// is the x87 gather itself (a transpose serves both directions).
void SoaScatterVec4Sse(const SOA_VECTOR* inX, const SOA_VECTOR* inY, const SOA_VECTOR* inZ, const SOA_VECTOR* inW,
                       float* p0, float* p1, float* p2, float* p3);
void SoaScatterVec4X87(const SOA_VECTOR* inX, const SOA_VECTOR* inY, const SOA_VECTOR* inZ, const SOA_VECTOR* inW,
                       float* p0, float* p1, float* p2, float* p3);
// Bits 0-5 of each lane's code from IEEE sign bits: 0x1 x, 0x2 w - x, 0x4 w - y, 0x8 y, 0x10 z, 0x20 w - z
// (differences in single precision; -0.0 and NaNs with the sign bit count as negative); bits 6-31 are 0.
void SoaComputeOutcodesSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* w);
void SoaComputeOutcodesX87(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* w);
// ORs the guard-band bits of gx = x g0 + w g1 and gy = y g2 + w g3 into each code: 0x1000 gx, 0x2000 w - gx,
// 0x4000 w - gy, 0x8000 gy (sign bits); other bits are kept. The x87 member leaves a code without any of bits
// 0x1-0x8 unchanged (a guard band that contains the viewport gives the same words).
void SoaAddGuardBandCodesSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                             const float* g0, const float* g1, const float* g2, const float* g3);
void SoaAddGuardBandCodesX87(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                             const float* g0, const float* g1, const float* g2, const float* g3);
