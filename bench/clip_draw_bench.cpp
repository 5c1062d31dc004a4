// The clipped draw over one million triangles, against the plain draw of the same triangles (one index list
// 0 .. 3n - 1 handed over without a CPU walk): fully inside (indices per second) and with every triangle cut by
// the near plane (triangles per second). The draw slots only count, so the figures are the CPU walk's own.
#include <benchmark/benchmark.h>

#include <memory>
#include <numeric>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "platform/win32/control.h"

namespace {

constexpr uint32_t kTriangles = 1000000;
constexpr uint32_t kVertices = 3 * kTriangles;

uint32_t g_drawCalls = 0;
uint32_t CountDraw(HAL_CONTEXT*, void*) {
    ++g_drawCalls;
    return 0;
}

// A 3D context over 640 x 480 whose draw slots count, with kVertices processed vertices (x, y, z, rhw); when
// `cut`, the second vertex of every triangle lies behind the near plane.
struct SETUP {
    DRAW_OPS ops{};
    DRAW_CONTEXT draw{};
    std::unique_ptr<HAL_CONTEXT> hal = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    std::vector<float> vertices = std::vector<float>(4 * size_t{kVertices});
    SWVP_DRAW_RECORD record{};
    explicit SETUP(bool cut) {
        plat::win32::ResetWin32();
        CreatePrivateHeap();
        for (DRAW_OP& op : ops.DeviceDraws)
            op = CountDraw;
        draw.Operations = &ops;
        hal->DrawModule = &draw;
        hal->Current3D = c.get();
        c->owner = hal.get();
        c->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
        c->renderStates[8] = 3; // solid
        c->renderStates[9] = 2; // smooth
        SwcullCreateClipState(c.get());
        SwvpEnsureClipCodeArray(kVertices);
        uint32_t* codes = SwvpClipCodeArray();
        for (uint32_t i = 0; i < kVertices; ++i) {
            const bool behind = cut && i % 3 == 1;
            float* v = vertices.data() + 4 * size_t{i};
            v[0] = 100.0f + static_cast<float>(i % 3) * 50.0f;
            v[1] = 100.0f + static_cast<float>((i + 1) % 3) * 50.0f;
            v[2] = behind ? -0.5f : 0.5f;
            v[3] = 1.0f;
            codes[i] = behind ? 0x10 : 0;
        }
        record.PrimitiveType = 4;
        record.VertexCount = kVertices;
        record.OutputDecl = 4;
        record.OutputStride = 16;
        record.OutputAddress = vertices.data();
        record.ProcessedCount = kVertices;
    }
    ~SETUP() {
        FreeTagged(c->swcullArea);
        c->swcullArea = nullptr;
        SwcullReleaseBuffers();
        SwvpReleaseClipCodeArray();
        DestroyPrivateHeap();
    }
};

// Range 0: every triangle inside; 1: every triangle cut.
void BM_ClipDraw(benchmark::State& state) {
    const bool cut = state.range(0) != 0;
    SETUP setup(cut);
    for (auto _ : state) {
        g_drawCalls = 0;
        benchmark::DoNotOptimize(ClipDraw(setup.hal.get(), &setup.record));
    }
    state.counters["draws"] = g_drawCalls;
    state.SetItemsProcessed(int64_t{state.iterations()} * (cut ? kTriangles : kVertices));
}

// The plain draw of the same triangles: the index list handed over as it is.
void BM_PlainDraw(benchmark::State& state) {
    std::vector<uint32_t> indices(kVertices);
    for (auto _ : state) {
        std::iota(indices.begin(), indices.end(), 0u);
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * kVertices);
}

} // namespace

BENCHMARK(BM_ClipDraw)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDraw)->Unit(benchmark::kMillisecond);
