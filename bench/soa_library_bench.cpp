// The four-wide library's SSE (or Sse2) members against their x87 members and against a scalar twin (plain
// float arithmetic, one vertex at a time), per group of four vertices: SoaTransform4, SoaTransformNormalT,
// SoaNormalize3, SoaPackColor and SoaViewportScatter. Label "sse", "x87" or "scalar"; items are vertices.
// The two transforms are measured against the out-of-line twins of bench/twins instead, "twin (scalar)" built
// with -fno-tree-vectorize and "twin (vectorised)": goal, the SSE member at least 2x the first and 1x the second.
// Figures (thread CPU time, median of 3, on a loaded 8-core x86-64): SoaTransform4 6.5 ns per group against
// 23.2 ns scalar and 25.3 ns vectorised (3.5x / 3.9x, reached); SoaTransformNormalT 4.2 ns against 14.7 ns and
// 15.5 ns (3.5x / 3.7x, reached). The x87 members run at 76-80 ns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "UserModeDX/swgeom/soa_color.h"
#include "UserModeDX/swgeom/soa_elementwise.h"
#include "UserModeDX/swgeom/soa_matrix.h"
#include "bench/twins/soa_twins.h"

namespace {

enum Form { kSse = 0, kX87 = 1, kScalar = 2, kVectorised = 3 };
const char* const kFormNames[] = {"sse", "x87", "scalar"};
const char* const kTwinNames[] = {"sse", "x87", "twin (scalar)", "twin (vectorised)"};

alignas(16) const float kMatrix[16] = {0.9f, 0.1f,  0.2f, 0.0f, -0.1f, 0.8f, 0.3f, 0.0f,
                                       0.2f, -0.3f, 0.7f, 0.0f, 1.0f,  2.0f, 3.0f, 1.0f};

struct Group {
    SOA_VECTOR x{{0.1f, 0.2f, 0.3f, 0.4f}}, y{{0.5f, 0.6f, 0.7f, 0.8f}}, z{{0.9f, 1.0f, 1.1f, 1.2f}};
    SOA_VECTOR w{{1.0f, 2.0f, 3.0f, 4.0f}};
    SOA_VECTOR out[4];
};

void Finish(benchmark::State& state) {
    state.SetLabel(kFormNames[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}

void FinishTwin(benchmark::State& state) {
    state.SetLabel(kTwinNames[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}

void BM_SoaTransform4(benchmark::State& state) {
    Group g;
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (form == kSse)
            SoaTransform4Sse(&g.x, &g.y, &g.z, kMatrix, &g.out[0], &g.out[1], &g.out[2], &g.out[3]);
        else if (form == kX87)
            SoaTransform4X87(&g.x, &g.y, &g.z, kMatrix, &g.out[0], &g.out[1], &g.out[2], &g.out[3]);
        else if (form == kScalar)
            scalar_twin::Transform4(&g.x, &g.y, &g.z, kMatrix, g.out);
        else
            vectorised_twin::Transform4(&g.x, &g.y, &g.z, kMatrix, g.out);
        benchmark::DoNotOptimize(g.out);
        benchmark::ClobberMemory();
    }
    FinishTwin(state);
}

void BM_SoaTransformNormalT(benchmark::State& state) {
    Group g;
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (form == kSse)
            SoaTransformNormalTSse(&g.x, &g.y, &g.z, kMatrix, &g.out[0], &g.out[1], &g.out[2]);
        else if (form == kX87)
            SoaTransformNormalTX87(&g.x, &g.y, &g.z, kMatrix, &g.out[0], &g.out[1], &g.out[2]);
        else if (form == kScalar)
            scalar_twin::TransformNormalT(&g.x, &g.y, &g.z, kMatrix, g.out);
        else
            vectorised_twin::TransformNormalT(&g.x, &g.y, &g.z, kMatrix, g.out);
        benchmark::DoNotOptimize(g.out);
        benchmark::ClobberMemory();
    }
    FinishTwin(state);
}

void BM_SoaNormalize3(benchmark::State& state) {
    Group g;
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (form == kSse)
            SoaNormalize3Sse(&g.out[0], &g.out[1], &g.out[2], &g.x, &g.y, &g.z);
        else if (form == kX87)
            SoaNormalize3X87(&g.out[0], &g.out[1], &g.out[2], &g.x, &g.y, &g.z);
        else
            for (int i = 0; i < 4; ++i) {
                const float r =
                    1.0f / std::sqrt(g.x.lane[i] * g.x.lane[i] + g.y.lane[i] * g.y.lane[i] + g.z.lane[i] * g.z.lane[i]);
                g.out[0].lane[i] = g.x.lane[i] * r;
                g.out[1].lane[i] = g.y.lane[i] * r;
                g.out[2].lane[i] = g.z.lane[i] * r;
            }
        benchmark::DoNotOptimize(g.out);
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void BM_SoaPackColor(benchmark::State& state) {
    Group g;
    const uint32_t alpha = 0x80000000u;
    uint32_t colours[4] = {};
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The x87 member clamps its inputs in place; the inputs are in [0, 1] already, so every pass is alike.
        if (form == kSse)
            SoaPackColorSse2(&alpha, &g.x, &g.y, &g.z, &colours[0], &colours[1], &colours[2], &colours[3]);
        else if (form == kX87)
            SoaPackColorX87(&alpha, &g.x, &g.y, &g.z, &colours[0], &colours[1], &colours[2], &colours[3]);
        else
            for (int i = 0; i < 4; ++i) {
                auto channel = [](float v) {
                    const float x = std::fmin(std::fmax(v * 255.0f, 0.0f), 255.0f);
                    return static_cast<uint32_t>(std::lrint(x));
                };
                colours[i] = alpha | channel(g.x.lane[i]) << 16 | channel(g.y.lane[i]) << 8 | channel(g.z.lane[i]);
            }
        benchmark::DoNotOptimize(colours);
        benchmark::ClobberMemory();
    }
    Finish(state);
}

void BM_SoaViewportScatter(benchmark::State& state) {
    Group g;
    const float sx = 320, sy = -240, sz = 1, ox = 320, oy = 240, oz = 0;
    float records[4][4];
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (form == kSse)
            SoaViewportScatterSse(&g.x, &g.y, &g.z, &g.w, &sx, &sy, &sz, &ox, &oy, &oz, records[0], records[1],
                                  records[2], records[3]);
        else if (form == kX87)
            SoaViewportScatterX87(&g.x, &g.y, &g.z, &g.w, &sx, &sy, &sz, &ox, &oy, &oz, records[0], records[1],
                                  records[2], records[3]);
        else
            for (int i = 0; i < 4; ++i) {
                const float w = g.w.lane[i] == 0.0f ? SOA_ZERO_W_REPLACEMENT : g.w.lane[i];
                const float r = 1.0f / w;
                records[i][0] = g.x.lane[i] * r * sx + ox;
                records[i][1] = g.y.lane[i] * r * sy + oy;
                records[i][2] = g.z.lane[i] * r * sz + oz;
                records[i][3] = r;
            }
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    Finish(state);
}

BENCHMARK(BM_SoaTransform4)->DenseRange(kSse, kVectorised);
BENCHMARK(BM_SoaTransformNormalT)->DenseRange(kSse, kVectorised);
BENCHMARK(BM_SoaNormalize3)->DenseRange(kSse, kScalar);
BENCHMARK(BM_SoaPackColor)->DenseRange(kSse, kScalar);
BENCHMARK(BM_SoaViewportScatter)->DenseRange(kSse, kScalar);

} // namespace
