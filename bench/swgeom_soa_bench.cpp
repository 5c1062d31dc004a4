// The four-wide routines of software culling against scalar twins that do the same arithmetic one vertex at a
// time in plain float, per vertex over 64K vertices of a 32-byte stride, warm. The gathers and scatters are
// measured against twins in this file; the code and transform kernels against the out-of-line twins of
// bench/twins, one group per call like the members: "twin (scalar)" built with -fno-tree-vectorize and
// "twin (vectorised)" as the compiler makes it. Goal: the SSE member at least 2x the scalar twin and at least
// 1x the vectorised one; the x87 member is reported beside. Also ClipPolygon per triangle on its fast path and
// with one near cut.
//
// Figures (thread CPU time, medians of 3 to 5 runs on a loaded 8-core x86-64; SSE member against the scalar /
// the vectorised twin; the table of tools/bench_table.py shows both), before -> after the pair-index code
// tables and the one-call kernel:
//   outcodes            3.0x / 0.80x -> 3.1-3.3x / 0.84-1.01x
//   guard-band codes    2.35x / 0.69x -> 2.8-2.9x / 0.86-0.91x
//   transform + codes   1.25x / 1.31x -> 3.1-3.2x / 3.1-3.2x    reached by SwcullTransformCodeGroupsSse (every
//                                                               group in one call, one MXCSR read); the kernel pair
//                                                               per group stays near 1.2x: each of its calls reads
//                                                               MXCSR, which costs more than a group's arithmetic
// Then the codes with SSE2 (both builds target it): each test's sign bit shifted down and into place, the tests
// ORed, no table load:
//   outcodes            3.7-4.1x / 0.97-1.03x                   reached: the member's instructions are those the
//                                                               compiler makes of the twin
//   guard-band codes    2.55-2.6x / 0.88x, the twin taking the  not reached as measured, though the member's
//                       member's four factor pointers           instructions are the twin's, shift for shift (the
//                                                               gap lies outside the two functions' bodies)
// The guard-band twin took its factors through one pointer before; the member takes four (two on the stack on
// x86-64), which cost it 0.65x against that twin with the same instructions: the twin now takes the member's
// parameters, so that the figure is of the kernels.
// The guard-band member's figure is a matter of where the two functions lie, not of their work. With the same
// source, this program gave 1.02x and 1.03x against the vectorised twin (median of 3, two runs on the shared 8-core
// machine; a third, 0.71x, ran while the machine's load changed between the members). A harness that moved a copy
// of the member and the twin by 16-byte steps (16 placements, rounds in random order, thread CPU time) gave the twin
// over the member 0.74x to 1.35x, median 0.99x: the same instructions, placed differently. Other forms measured in
// that harness and not kept: an integer OR into the codes (no float-domain OR after the integer shifts), and each
// sign copied through its lane by an arithmetic shift and ANDed with its bit (four shifts instead of eight), both
// within the same spread. Every form needs four multiplies, two adds, two subtracts and eleven integer operations
// (four sign bits placed and joined), which is what the compiler makes of the twin.
// Then the guard-band codes of every group in one call (SwcullGuardCodeGroupsSse, member 0 of BM_GuardCodes; the
// one-group member moved to 4): the factors read once, and with them two weight vectors held in registers, so that
// the tests are packed to 16 bits and placed by two multiply-adds (nine integer operations). The table's goals are
// on member 0 against the twins one group per call (2, 3), as the transform row's are; 5 and 6 are the twins'
// own loop over every group, which the compiler makes with the factors hoisted and the eleven shifts and ORs.
// Instructions per group of the benchmark's loop (callgrind): the one-group member per call 55.5 before, the
// kernel 29.2 after; the vectorised twin 59.7 per call, 30.1 as a loop; the scalar twin 166 per call, 145 as a
// loop. Thread CPU time, medians of 3 (2026-12-17, load 4-5 on 8 cores), twin time over the kernel's:
//   rows in order, three runs     kernel 29.2-31.7 us; scalar twin 4.1-5.6x, vectorised twin 1.57-1.78x,
//                                 the vectorised twin's loop 0.97-1.07x
//   rows interleaved, three runs  scalar twin 5.2-5.4x, vectorised twin 1.85-1.93x, its loop 1.02-1.04x
// The program before, interleaved in the same minutes: the one-group member against the vectorised twin 1.09x
// and 1.22x. With 4096 vertices (the arrays, 64 KB, within the second-level cache) the kernel with the shifts
// gave 1.0x the vectorised twin's loop, with the weighed tests 1.11-1.12x. SwcullTransformCodeGroupsSse takes its
// guard bits the same way: 127 -> 119 instructions per group in the kernel; its time, which the divisions lead,
// 104-115 us after against 111-129 us before (interleaved, three runs each, one program after the other).
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include <xmmintrin.h>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swgeom/clipper.h"
#include "UserModeDX/swgeom/swcull_kernels.h"
#include "bench/twins/soa_twins.h"
#include "platform/win32/control.h"

namespace {

constexpr uint32_t kVertices = 65536;
constexpr uint32_t kStride = 8; // dwords

struct DATA {
    std::vector<float> v = std::vector<float>(kVertices * kStride + 16);
    std::vector<SOA_VECTOR> x = std::vector<SOA_VECTOR>(kVertices / 4), y = x, z = x, w = x;
    std::vector<SOA_CODE_ARRAY> codes = std::vector<SOA_CODE_ARRAY>(kVertices / 4);
    std::vector<uint32_t> flat = std::vector<uint32_t>(kVertices + 4);
    DATA() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> c(-2.0f, 3.0f), r(0.25f, 2.0f);
        for (uint32_t i = 0; i < kVertices; ++i) {
            float* p = v.data() + i * kStride;
            p[0] = c(rng) * 640, p[1] = c(rng) * 480, p[2] = c(rng), p[3] = r(rng);
            const uint32_t g = i / 4, l = i % 4;
            x[g].lane[l] = c(rng), y[g].lane[l] = c(rng), z[g].lane[l] = c(rng), w[g].lane[l] = r(rng);
        }
    }
};
DATA& Data() {
    static DATA d;
    return d;
}

// ---- the scalar twins

// One group of four records into x, y, z (and w) vectors, and back.
void TwinGather(DATA& d, uint32_t g, const float* p, uint32_t components) {
    std::vector<SOA_VECTOR>* out[4] = {&d.x, &d.y, &d.z, &d.w};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < components; ++c)
            (*out[c])[g].lane[i] = p[i * kStride + c];
}
void TwinScatter(const DATA& d, uint32_t g, float* p) {
    const std::vector<SOA_VECTOR>* in[4] = {&d.x, &d.y, &d.z, &d.w};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < 4; ++c)
            p[i * kStride + c] = (*in[c])[g].lane[i];
}
const float kGuard[4] = {0.25f, 0.375f, 0.25f, 0.375f};

// Member 0: SSE, 1: x87, 2: the twin of this file (gathers and scatters) or the scalar twin of bench/twins,
// 3: the vectorised twin of bench/twins.
const char* const kNames[] = {"sse", "x87", "twin"};
const char* const kTwinNames[] = {"sse", "x87", "twin (scalar)", "twin (vectorised)"};

void BM_Gather4(benchmark::State& state) {
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    state.SetLabel(kNames[member]);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            const float* p = d.v.data() + g * 4 * kStride;
            if (member == 0)
                SoaGatherVec4Sse(p, p + kStride, p + 2 * kStride, p + 3 * kStride, &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
            else if (member == 1)
                SoaGatherVec4X87(p, p + kStride, p + 2 * kStride, p + 3 * kStride, &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
            else
                TwinGather(d, g, p, 4);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

void BM_Gather3(benchmark::State& state) {
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    state.SetLabel(kNames[member]);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            const float* p = d.v.data() + g * 4 * kStride;
            if (member == 0)
                SoaGatherVec3Sse(p, p + kStride, p + 2 * kStride, p + 3 * kStride, &d.x[g], &d.y[g], &d.z[g]);
            else if (member == 1)
                SoaGatherVec3X87(p, p + kStride, p + 2 * kStride, p + 3 * kStride, &d.x[g], &d.y[g], &d.z[g]);
            else
                TwinGather(d, g, p, 3);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

void BM_Scatter4(benchmark::State& state) {
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    state.SetLabel(kNames[member]);
    std::vector<float> out(kVertices * kStride + 16);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            float* p = out.data() + g * 4 * kStride;
            if (member == 0)
                SoaScatterVec4Sse(&d.x[g], &d.y[g], &d.z[g], &d.w[g], p, p + kStride, p + 2 * kStride, p + 3 * kStride);
            else if (member == 1)
                SoaScatterVec4X87(&d.x[g], &d.y[g], &d.z[g], &d.w[g], p, p + kStride, p + 2 * kStride, p + 3 * kStride);
            else
                TwinScatter(d, g, p);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

void BM_Outcodes(benchmark::State& state) {
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    state.SetLabel(kTwinNames[member]);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            if (member == 0)
                SoaComputeOutcodesSse(&d.codes[g], &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
            else if (member == 1)
                SoaComputeOutcodesX87(&d.codes[g], &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
            else if (member == 2)
                scalar_twin::Outcodes(&d.codes[g], &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
            else
                vectorised_twin::Outcodes(&d.codes[g], &d.x[g], &d.y[g], &d.z[g], &d.w[g]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

// Member 0 the SSE kernel over every group in one call (SwcullGuardCodeGroupsSse: the factors read once and held
// in registers), 4 the one-group SSE function called per group, 1 the x87 one per group; 2 and 3 the scalar and
// vectorised twins one group per call (through the one-group function's parameters), 5 and 6 the same twins
// over every group in one call (GuardCodeGroups, the factors read once). tools/bench_table.py states the goal on
// member 0 against 2 and 3: the driver's callers walk every group of a draw, which the kernel takes in one call
// and the one-group twins in one call each; 5 and 6 show the kernel against the twins' own loop.
void BM_GuardCodes(benchmark::State& state) {
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    static const char* const kLabels[] = {"sse, every group in one call",
                                          "x87",
                                          "twin (scalar)",
                                          "twin (vectorised)",
                                          "sse, one group per call",
                                          "twin (scalar), every group in one call",
                                          "twin (vectorised), every group in one call"};
    state.SetLabel(kLabels[member]);
    for (auto& c : d.codes)
        for (uint32_t& w : c.code)
            w = 0x1; // every vertex outside a frustum plane: the x87 member computes too
    constexpr uint32_t kGroups = kVertices / 4;
    for (auto _ : state) {
        if (member == 0) {
            SwcullGuardCodeGroupsSse(d.codes.data(), d.x.data(), d.y.data(), d.w.data(), kGuard, kVertices);
        } else if (member == 5) {
            scalar_twin::GuardCodeGroups(d.codes.data(), d.x.data(), d.y.data(), d.w.data(), kGuard, kGroups);
        } else if (member == 6) {
            vectorised_twin::GuardCodeGroups(d.codes.data(), d.x.data(), d.y.data(), d.w.data(), kGuard, kGroups);
        } else {
            for (uint32_t g = 0; g < kGroups; ++g) {
                if (member == 4)
                    SoaAddGuardBandCodesSse(&d.codes[g], &d.x[g], &d.y[g], &d.w[g], &kGuard[0], &kGuard[1], &kGuard[2],
                                            &kGuard[3]);
                else if (member == 1)
                    SoaAddGuardBandCodesX87(&d.codes[g], &d.x[g], &d.y[g], &d.w[g], &kGuard[0], &kGuard[1], &kGuard[2],
                                            &kGuard[3]);
                else if (member == 2)
                    scalar_twin::GuardCodes(&d.codes[g], &d.x[g], &d.y[g], &d.w[g], &kGuard[0], &kGuard[1], &kGuard[2],
                                            &kGuard[3]);
                else
                    vectorised_twin::GuardCodes(&d.codes[g], &d.x[g], &d.y[g], &d.w[g], &kGuard[0], &kGuard[1],
                                                &kGuard[2], &kGuard[3]);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

// A clip record over 640 x 480 with the fixed band, made through the real creator.
struct RECORD {
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    RECORD() {
        plat::win32::ResetWin32();
        CreatePrivateHeap();
        c->owner = hal.get();
        c->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
        SwcullCreateClipState(c.get());
        SwcullAllocBuffers();
    }
    ~RECORD() {
        FreeTagged(c->swcullArea);
        c->swcullArea = nullptr;
        SwcullReleaseBuffers();
        DestroyPrivateHeap();
    }
};

// The SSE mode the kernel choice sets for the process (all exceptions masked, flush to zero, round to nearest).
constexpr uint32_t kKernelMxcsr = 0x9F80;

// Sets MXCSR for a benchmark's loop and gives the previous value back.
class MXCSR_FOR_LOOP {
public:
    explicit MXCSR_FOR_LOOP(uint32_t value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
    ~MXCSR_FOR_LOOP() { _mm_setcsr(saved_); }
    MXCSR_FOR_LOOP(const MXCSR_FOR_LOOP&) = delete;
    MXCSR_FOR_LOOP& operator=(const MXCSR_FOR_LOOP&) = delete;

private:
    uint32_t saved_;
};

// The transform and clip-code kernels against the twins of both (2, 3): member 0 the SSE kernels over every
// group in one call (SwcullTransformCodeGroupsSse), 4 the SSE pair called per group, 1 the x87 pair. Every member runs
// in the kernels' own MXCSR mode, as the process runs them after the kernel choice; the SSE kernels load that mode
// themselves, and give the caller's back, only when the caller runs in another: BM_TransformAndCodesOtherMode
// measures that case.
void BM_TransformAndCodes(benchmark::State& state) {
    RECORD record;
    const CLIP_STATE* s = record.c->swcullArea;
    DATA& d = Data();
    const int member = static_cast<int>(state.range(0));
    static const char* const kLabels[] = {"sse, every group in one call", "x87", "twin (scalar)", "twin (vectorised)",
                                          "sse, transform and codes per group"};
    state.SetLabel(kLabels[member]);
    const MXCSR_FOR_LOOP mode(kKernelMxcsr);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            const float* p = d.v.data() + g * 4 * kStride;
            if (member == 0) {
                SwcullTransformCodeGroupsSse(s, p, kStride, d.flat.data(), kVertices / 4);
                break; // every group in one call
            } else if (member == 4) {
                SwcullTransformGroupSse(s, p, kStride);
                SwcullClipCodeGroupSse(s, d.flat.data(), g, 0);
            } else if (member == 1) {
                SwcullTransformGroupX87(s, p, kStride);
                SwcullClipCodeGroupX87(s, d.flat.data(), g, 0);
            } else if (member == 2) {
                scalar_twin::TransformAndCodes(s, p, kStride, &d.flat[g * 4]);
            } else {
                vectorised_twin::TransformAndCodes(s, p, kStride, &d.flat[g * 4]);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

// The SSE kernel pair per group from the default mode (MXCSR 0x1F80): each call loads the kernels' mode and
// the caller's back.
void BM_TransformAndCodesOtherMode(benchmark::State& state) {
    RECORD record;
    const CLIP_STATE* s = record.c->swcullArea;
    DATA& d = Data();
    state.SetLabel("sse pair per group, caller in the default mode");
    const MXCSR_FOR_LOOP mode(0x1F80);
    for (auto _ : state) {
        for (uint32_t g = 0; g < kVertices / 4; ++g) {
            SwcullTransformGroupSse(s, d.v.data() + g * 4 * kStride, kStride);
            SwcullClipCodeGroupSse(s, d.flat.data(), g, 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

// ClipPolygon per triangle: range 0 the fast path, 1 one near cut.
void BM_ClipPolygon(benchmark::State& state) {
    RECORD record;
    CLIP_STATE* s = record.c->swcullArea;
    s->fvf = 0x40 | 0x100; // diffuse, one set of two floats
    const uint32_t stride = 7;
    const bool cut = state.range(0) == 1;
    const float z0 = cut ? -0.5f : 0.5f;
    float t[3][7] = {
        {100, 100, z0, 1, 0, 0.25f, 0.5f}, {300, 120, 0.5f, 1, 0, 0.5f, 0.5f}, {200, 300, 0.5f, 1, 0, 0.75f, 0.5f}};
    const uint32_t colour = 0xFF808080;
    for (auto& v : t)
        std::memcpy(&v[4], &colour, 4);
    const uint32_t code0 = cut ? CLIP_NEAR : 0;
    state.SetLabel(cut ? "one near cut" : "fast path");
    for (auto _ : state) {
        s->writePosition = 0;
        benchmark::DoNotOptimize(ClipPolygon(s, t[0], t[1], t[2], nullptr, code0, 0, 0, stride));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Gather4)->DenseRange(0, 2);
BENCHMARK(BM_Gather3)->DenseRange(0, 2);
BENCHMARK(BM_Scatter4)->DenseRange(0, 2);
BENCHMARK(BM_Outcodes)->DenseRange(0, 3);
BENCHMARK(BM_GuardCodes)->DenseRange(0, 6);
BENCHMARK(BM_TransformAndCodes)->DenseRange(0, 4);
BENCHMARK(BM_TransformAndCodesOtherMode);
BENCHMARK(BM_ClipPolygon)->DenseRange(0, 1);
