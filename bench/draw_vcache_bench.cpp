// The vertex-cache simulation over one million indices of a triangle list, 16-bit and 32-bit: a grid mesh
// walked row by row (the order a mesh exporter writes), whose cache behaviour makes the simulation cut it.
// Counters: indices per second ("items_per_second"), the vertex map's bytes ("map_bytes") and the runs made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/host_context.h"

namespace {

constexpr uint32_t kIndices = 999999; // a multiple of 3
constexpr uint32_t kGridWidth = 256;  // vertices per row

// Two triangles per grid cell, rows of kGridWidth vertices.
std::vector<uint32_t> GridList(uint32_t* vertices) {
    std::vector<uint32_t> list;
    list.reserve(kIndices);
    for (uint32_t cell = 0; list.size() < kIndices; ++cell) {
        const uint32_t row = cell / (kGridWidth - 1), column = cell % (kGridWidth - 1);
        const uint32_t v = row * kGridWidth + column;
        for (const uint32_t i : {v, v + 1, v + kGridWidth, v + 1, v + kGridWidth + 1, v + kGridWidth})
            if (list.size() < kIndices)
                list.push_back(i);
    }
    uint32_t highest = 0;
    for (const uint32_t i : list)
        highest = i > highest ? i : highest;
    *vertices = highest + 1;
    return list;
}

template <class INDEX> void Simulate(benchmark::State& state) {
    bench::StartUserModeProcess();
    HAL_CONTEXT context{};
    uint32_t vertices = 0;
    const std::vector<uint32_t> grid = GridList(&vertices);
    // 16-bit lists wrap every 65,536 vertices, as an application's lists over a reused vertex buffer would.
    std::vector<INDEX> list;
    for (const uint32_t i : grid)
        list.push_back(static_cast<INDEX>(i));
    if (sizeof(INDEX) == 2 && vertices > 0x10000)
        vertices = 0x10000;
    VCACHE_SIM* sim = VertexCacheSimOf(&context);
    if (sim == nullptr) {
        state.SkipWithError("no simulation state");
        bench::EndUserModeProcess();
        return;
    }
    uint32_t runs = 0;
    for (auto _ : state) {
        VCACHE_RUN* list16or32 = nullptr;
        if constexpr (sizeof(INDEX) == 2)
            list16or32 = SimulateVertexCache16(sim, list.data(), kIndices, vertices);
        else
            list16or32 = SimulateVertexCache32(sim, list.data(), kIndices, vertices);
        runs = 0;
        for (const VCACHE_RUN* r = list16or32; r != nullptr; r = r->Next)
            ++runs;
        FreeVertexCacheRuns(list16or32);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kIndices);
    state.counters["map_bytes"] = sim->MapSize;
    state.counters["runs"] = runs;
    FreeVertexCacheSim(&context);
    bench::EndUserModeProcess();
}

void BM_SimulateVertexCache16(benchmark::State& state) {
    Simulate<uint16_t>(state);
}
BENCHMARK(BM_SimulateVertexCache16);

void BM_SimulateVertexCache32(benchmark::State& state) {
    Simulate<uint32_t>(state);
}
BENCHMARK(BM_SimulateVertexCache32);

} // namespace
