// The four-wide position and clip-code kernels of software culling (swcull_kernels.h).
#include "UserModeDX/swgeom/swcull_kernels.h"

#include <bit>
#include <cstring>
#include <xmmintrin.h>

#include "UserModeDX/swgeom/soa_codes_sse.h"

namespace {

constexpr uint32_t kKernelMxcsr = 0x9F80; // all exceptions masked, flush to zero, round to nearest
constexpr uint32_t kMxcsrFlags = 0x3F;    // the sticky exception flags, not part of the mode

thread_local SWCULL_KERNEL_SCRATCH t_scratch{};

// Runs with the kernels' SSE mode and gives the caller's back. Loading MXCSR costs more than a group's
// arithmetic, so a caller already in the kernels' mode (a batch that sets it once) pays only the read.
class MXCSR_SCOPE {
public:
    MXCSR_SCOPE() : saved_(_mm_getcsr()), load_((saved_ & ~kMxcsrFlags) != kKernelMxcsr) {
        if (load_)
            _mm_setcsr(kKernelMxcsr);
    }
    ~MXCSR_SCOPE() {
        if (load_)
            _mm_setcsr(saved_);
    }
    MXCSR_SCOPE(const MXCSR_SCOPE&) = delete;
    MXCSR_SCOPE& operator=(const MXCSR_SCOPE&) = delete;

private:
    uint32_t saved_;
    bool load_;
};

inline float Recip87(float a) {
    return static_cast<float>(1.0L / static_cast<long double>(a));
}
inline float KernelsSub87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) - static_cast<long double>(b));
}
inline float KernelsMul87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) * static_cast<long double>(b));
}
inline float KernelsAdd87(float a, float b) {
    return static_cast<float>(static_cast<long double>(a) + static_cast<long double>(b));
}
inline uint32_t KernelsSignBit(float f) {
    return std::bit_cast<uint32_t>(f) >> 31;
}

// Lane i of the x87 transform: r = 1/w, x' = (xs - ox)(1/sx) r and likewise y', z'.
void TransformLaneX87(const CLIP_STATE* state, SWCULL_KERNEL_SCRATCH& k, int i, float isx, float isy, float isz) {
    const float r = Recip87(k.W.lane[i]);
    k.x.lane[i] = KernelsMul87(KernelsMul87(KernelsSub87(k.X.lane[i], state->ox), isx), r);
    k.y.lane[i] = KernelsMul87(KernelsMul87(KernelsSub87(k.Y.lane[i], state->oy), isy), r);
    k.z.lane[i] = KernelsMul87(KernelsMul87(KernelsSub87(k.Z.lane[i], state->oz), isz), r);
    k.r.lane[i] = r;
}

} // namespace

SWCULL_KERNEL_SCRATCH* SwcullKernelScratch() {
    return &t_scratch;
}

namespace {

// x', y', z' and r of four gathered positions in registers.
struct TRANSFORMED_SSE {
    __m128 x, y, z, r;
};

// The SSE position transform of the four vertices at v (stride s dwords): gather into X, Y, Z, W (kept in the
// scratch, whose vectors are the kernels' contract), prefetch the next two groups, r = 1/W and
// x' = (X - ox)(1/sx) r and likewise y', z', each reciprocal rounded to a float. Runs in the kernels' mode.
inline TRANSFORMED_SSE KernelsTransformSse(const CLIP_STATE* state, const float* v, uint32_t s,
                                           SWCULL_KERNEL_SCRATCH& k) {
    SoaGatherVec4Sse(v, v + s, v + 2 * s, v + 3 * s, &k.X, &k.Y, &k.Z, &k.W);
    PrefetchLines(v + 4 * s, s); // the next two groups
    const __m128 one = _mm_set1_ps(1.0f);
    // The reciprocal scales once per call, each rounded to a float.
    const __m128 inverse = _mm_div_ps(one, _mm_setr_ps(state->sx, state->sy, state->sz, 1.0f));
    const __m128 r = _mm_div_ps(one, _mm_load_ps(k.W.lane));
    const auto map = [&r](const SOA_VECTOR& in, float offset, __m128 scale) {
        const __m128 d = _mm_sub_ps(_mm_load_ps(in.lane), _mm_set1_ps(offset));
        return _mm_mul_ps(_mm_mul_ps(d, scale), r);
    };
    return {map(k.X, state->ox, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(0, 0, 0, 0))),
            map(k.Y, state->oy, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(1, 1, 1, 1))),
            map(k.Z, state->oz, _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(2, 2, 2, 2))), r};
}

// The four clip codes (outcodes and guard bits) of transformed positions.
inline __m128 ClipCodesSse(const CLIP_STATE* state, const TRANSFORMED_SSE& t) {
    return _mm_or_ps(soa_sse::Outcodes(t.x, t.y, t.z, t.r),
                     soa_sse::GuardBits(t.x, t.y, t.r, state->sxg, state->oxg, state->syg, state->oyg));
}

} // namespace

void SwcullTransformGroupSse(const CLIP_STATE* state, const float* v, uint32_t s) {
    MXCSR_SCOPE mode;
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    const TRANSFORMED_SSE t = KernelsTransformSse(state, v, s, k);
    _mm_store_ps(k.x.lane, t.x);
    _mm_store_ps(k.y.lane, t.y);
    _mm_store_ps(k.z.lane, t.z);
    _mm_store_ps(k.r.lane, t.r);
}

void SwcullTransformCodeGroupsSse(const CLIP_STATE* state, const float* v, uint32_t s, uint32_t* codes,
                                  uint32_t groups) {
    MXCSR_SCOPE mode;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 inverse = _mm_div_ps(one, _mm_setr_ps(state->sx, state->sy, state->sz, 1.0f));
    const __m128 isx = _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 isy = _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 isz = _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 ox = _mm_set1_ps(state->ox), oy = _mm_set1_ps(state->oy), oz = _mm_set1_ps(state->oz);
    const __m128 sxg = _mm_set1_ps(state->sxg), oxg = _mm_set1_ps(state->oxg);
    const __m128 syg = _mm_set1_ps(state->syg), oyg = _mm_set1_ps(state->oyg);
    const soa_sse::GUARD_WEIGHTS weights; // held in registers with the factors
    for (uint32_t g = 0; g < groups; ++g, v += 4 * s) {
        __m128 X = _mm_loadu_ps(v), Y = _mm_loadu_ps(v + s), Z = _mm_loadu_ps(v + 2 * s), W = _mm_loadu_ps(v + 3 * s);
        _MM_TRANSPOSE4_PS(X, Y, Z, W);
        PrefetchLines(v + 4 * s, s); // the next two groups
        const __m128 r = _mm_div_ps(one, W);
        const TRANSFORMED_SSE t = {_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(X, ox), isx), r),
                                   _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(Y, oy), isy), r),
                                   _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(Z, oz), isz), r), r};
        const __m128 words = _mm_or_ps(soa_sse::Outcodes(t.x, t.y, t.z, t.r),
                                       soa_sse::GuardBitsWeighed(t.x, t.y, t.r, sxg, oxg, syg, oyg, weights));
        _mm_storeu_ps(reinterpret_cast<float*>(codes + 4 * g), words);
    }
}

void SwcullGuardCodeGroupsSse(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* w,
                              const float* factors, uint32_t count) {
    const __m128 g0 = _mm_set1_ps(factors[0]), g1 = _mm_set1_ps(factors[1]);
    const __m128 g2 = _mm_set1_ps(factors[2]), g3 = _mm_set1_ps(factors[3]);
    const soa_sse::GUARD_WEIGHTS weights; // held in registers with the factors
    const auto bitsOf = [&](uint32_t g) {
        return soa_sse::GuardBitsWeighed(_mm_load_ps(x[g].lane), _mm_load_ps(y[g].lane), _mm_load_ps(w[g].lane), g0, g1,
                                         g2, g3, weights);
    };
    const uint32_t groups = count / 4;
    for (uint32_t g = 0; g < groups; ++g) {
        float* words = reinterpret_cast<float*>(codes[g].code);
        _mm_store_ps(words, _mm_or_ps(_mm_load_ps(words), bitsOf(g)));
    }
    if (const uint32_t rest = count % 4; rest != 0) {
        SOA_CODE_ARRAY bits;
        _mm_store_ps(reinterpret_cast<float*>(bits.code), bitsOf(groups));
        for (uint32_t i = 0; i < rest; ++i)
            codes[groups].code[i] |= bits.code[i];
    }
}

void SwcullTransformGroupX87(const CLIP_STATE* state, const float* v, uint32_t s) {
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    SoaGatherVec4X87(v, v + s, v + 2 * s, v + 3 * s, &k.X, &k.Y, &k.Z, &k.W);
    const float isx = Recip87(state->sx), isy = Recip87(state->sy), isz = Recip87(state->sz);
    for (int i = 0; i < 4; ++i)
        TransformLaneX87(state, k, i, isx, isy, isz);
}

void SwcullClipCodeGroupSse(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first) {
    MXCSR_SCOPE mode;
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    // The outcodes and guard bits stay in one register from the tests to the clip-code array.
    const __m128 words = ClipCodesSse(
        state, {_mm_load_ps(k.x.lane), _mm_load_ps(k.y.lane), _mm_load_ps(k.z.lane), _mm_load_ps(k.r.lane)});
    _mm_store_ps(reinterpret_cast<float*>(k.codes.code), words);
    _mm_storeu_ps(reinterpret_cast<float*>(codes + group * 4 + first), words);
}

void SwcullClipCodeGroupX87(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first) {
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    SoaComputeOutcodesX87(&k.codes, &k.x, &k.y, &k.z, &k.r);
    SoaAddGuardBandCodesX87(&k.codes, &k.x, &k.y, &k.r, &state->sxg, &state->oxg, &state->syg, &state->oyg);
    std::memcpy(codes + group * 4 + first, k.codes.code, sizeof k.codes.code);
}

void SwcullTransformPartialX87(const CLIP_STATE* state, const float* v, uint32_t s, uint32_t count) {
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    const uint32_t n = count < 4 ? count : 4;
    const float isx = Recip87(state->sx), isy = Recip87(state->sy), isz = Recip87(state->sz);
    for (uint32_t i = 0; i < n; ++i) {
        const float* p = v + i * s;
        std::memcpy(&k.X.lane[i], p, 4);
        std::memcpy(&k.Y.lane[i], p + 1, 4);
        std::memcpy(&k.Z.lane[i], p + 2, 4);
        std::memcpy(&k.W.lane[i], p + 3, 4);
        TransformLaneX87(state, k, static_cast<int>(i), isx, isy, isz);
    }
}

void SwcullOutcodesPartial(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* z,
                           const SOA_VECTOR* r, uint32_t count) {
    const uint32_t n = count < 4 ? count : 4;
    for (uint32_t i = 0; i < n; ++i) {
        const float X = x->lane[i], Y = y->lane[i], Z = z->lane[i], W = r->lane[i];
        codes->code[i] = KernelsSignBit(X) | KernelsSignBit(KernelsSub87(W, X)) << 1 |
                         KernelsSignBit(KernelsSub87(W, Y)) << 2 | KernelsSignBit(Y) << 3 | KernelsSignBit(Z) << 4 |
                         KernelsSignBit(KernelsSub87(W, Z)) << 5;
    }
}

void SwcullGuardCodesPartial(SOA_CODE_ARRAY* codes, const SOA_VECTOR* x, const SOA_VECTOR* y, const SOA_VECTOR* r,
                             const float* sxg, const float* oxg, const float* syg, const float* oyg, uint32_t count) {
    const uint32_t n = count < 4 ? count : 4;
    for (uint32_t i = 0; i < n; ++i) {
        if ((codes->code[i] & 0xF) == 0)
            continue;
        const float X = x->lane[i], Y = y->lane[i], W = r->lane[i];
        const float gx = KernelsAdd87(KernelsMul87(X, *sxg), KernelsMul87(W, *oxg));
        const float gy = KernelsAdd87(KernelsMul87(Y, *syg), KernelsMul87(W, *oyg));
        codes->code[i] |= (KernelsSignBit(gx) | KernelsSignBit(KernelsSub87(W, gx)) << 1 |
                           KernelsSignBit(KernelsSub87(W, gy)) << 2 | KernelsSignBit(gy) << 3)
                          << 12;
    }
}

void SwcullClipCodePartialX87(const CLIP_STATE* state, uint32_t* codes, uint32_t group, uint32_t first,
                              uint32_t count) {
    SWCULL_KERNEL_SCRATCH& k = t_scratch;
    const uint32_t n = count < 4 ? count : 4;
    SwcullOutcodesPartial(&k.codes, &k.x, &k.y, &k.z, &k.r, n);
    SwcullGuardCodesPartial(&k.codes, &k.x, &k.y, &k.r, &state->sxg, &state->oxg, &state->syg, &state->oyg, n);
    std::memcpy(codes + group * 4 + first, k.codes.code, 4 * n);
}

float SwcullAbsFloat(float x) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu);
}
