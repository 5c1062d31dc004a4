// Scalar twins of the four-wide kernels: the same arithmetic one vertex at a time in plain float, one group of
// four per call like the members they are measured against, through the same parameters (the guard-band twin
// takes its four factors through four pointers as the members do, two of them on the stack on x86-64); the
// guard-band codes also over a run of groups in one call (GuardCodeGroups, the factors read once). One
// source, built twice: in namespace scalar_twin with -fno-tree-vectorize (the true scalar twin), in
// vectorised_twin as the compiler makes it.
#pragma once

#include <cstdint>

#include "UserModeDX/swgeom/clip_state.h"
#include "UserModeDX/swgeom/soa.h"

#define ORX_SOA_TWIN_DECLARATIONS                                                                                      \
    void Outcodes(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,                \
                  const SOA_VECTOR* w);                                                                                \
    void GuardCodes(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,              \
                    const float* g0, const float* g1, const float* g2, const float* g3);                               \
    void GuardCodeGroups(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,         \
                         const float* factors, uint32_t groups);                                                       \
    void TransformAndCodes(const CLIP_STATE* s, const float* v, uint32_t stride, uint32_t* codes);                     \
    void Transform4(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m, SOA_VECTOR* out);   \
    void TransformNormalT(const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z, const float* m,               \
                          SOA_VECTOR* out);

namespace scalar_twin {
ORX_SOA_TWIN_DECLARATIONS
}
namespace vectorised_twin {
ORX_SOA_TWIN_DECLARATIONS
}
#undef ORX_SOA_TWIN_DECLARATIONS
