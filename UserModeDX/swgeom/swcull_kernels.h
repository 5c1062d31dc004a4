// The four-wide position kernels of software culling: screen-space positions of four vertices back to the clip
// record's homogeneous space, and their clip codes (also the guard-band bits of a run of four-wide groups in one
// call). Nothing in the driver calls them; SwcullSelectKernels stores which pair suits the processor.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/clip_state.h"
#include "UserModeDX/swgeom/soa.h"

// The calling thread's kernel scratch: the gathered X, Y, Z, W, the outputs x', y', z', r and the codes.
struct SWCULL_KERNEL_SCRATCH {
    SOA_VECTOR X, Y, Z, W;
    SOA_VECTOR x, y, z, r;
    SOA_CODE_ARRAY codes;
};
SWCULL_KERNEL_SCRATCH* SwcullKernelScratch();

// Position transform of the four vertices at v, v + s, v + 2s, v + 3s (s the stride in dwords; each vertex
// starts with xs, ys, zs, rhw) into the scratch x', y', z', r. The SSE member prefetches the next two groups
// and runs with MXCSR 0x9F80, restoring the caller's.
void SwcullTransformGroupSse(const CLIP_STATE* state, const float* v, uint32_t s);
void SwcullTransformGroupX87(const CLIP_STATE* state, const float* v, uint32_t s);
// Clip codes (outcodes and guard-band bits) of the scratch x', y', z', r into codes[group * 4 + first ..].
void SwcullClipCodeGroupSse(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first);
void SwcullClipCodeGroupX87(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first);
// Both SSE kernels over `groups` consecutive groups of four (the first at v, each 4s dwords after the last) in
// one call: codes[4g + i] receives the code that SwcullTransformGroupSse followed by SwcullClipCodeGroupSse
// gives vertex i of group g. The positions stay in registers between transform and codes, the scratch is not
// touched, and the kernels' MXCSR mode is read (and entered when the caller's differs) once per call, not twice
// per group. Prefetches like SwcullTransformGroupSse, so the positions of two groups past the last are hinted.
void SwcullTransformCodeGroupsSse(const CLIP_STATE* state, const float* v, uint32_t s, uint32_t* codes,
                                  uint32_t groups);
// The guard-band bits of SoaAddGuardBandCodesSse for `count` vertices of four-wide arrays in one call: the code
// of vertex i (lane i % 4 of codes[i / 4]) gets the bits that function ORs into it from x, y and w of the same
// lane, with factors[0..3] as its g0, g1, g2, g3 (the clip record's sxg, oxg, syg, oyg lie in that order). The
// factors are read once and held in registers across the groups. A partial last group (count not a multiple of
// four) changes only the codes of its first count % 4 lanes; its x, y and w are read whole. Like the one-group
// function it reads and changes no floating-point control state: the caller's mode applies.
void SwcullGuardCodeGroupsSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                              const float* factors, uint32_t count);
// Partial forms for 1 to 4 vertices: only lanes and entries 0 .. count - 1 are touched.
void SwcullTransformPartialX87(const CLIP_STATE* state, const float* v, uint32_t s, uint32_t count);
void SwcullOutcodesPartial(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* r, uint32_t count);
void SwcullGuardCodesPartial(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* r,
                             const float* sxg, const float* oxg, const float* syg, const float* oyg, uint32_t count);
void SwcullClipCodePartialX87(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first, uint32_t count);
float SwcullAbsFloat(float x);

using SWCULL_TRANSFORM_KERNEL = void (*)(const CLIP_STATE*, const float*, uint32_t);
using SWCULL_CODE_KERNEL = void (*)(const CLIP_STATE*, uint32_t*, uint32_t, uint32_t);
// The pair SwcullSelectKernels chose last (null before).
SWCULL_TRANSFORM_KERNEL SwcullChosenTransformKernel();
SWCULL_CODE_KERNEL SwcullChosenCodeKernel();
