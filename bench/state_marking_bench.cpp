// Marking render-state ids dirty: constant time per call, no allocation, whether the slot is new or listed.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Every id in class 0 with a slot of its own: the worst case for the lists.
std::unique_ptr<CONTEXT_3D> MakeContext() {
    auto c = std::make_unique<CONTEXT_3D>();
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id)
        c->dirtyGroups[0].slot[id] = static_cast<uint16_t>(id + 1);
    return c;
}

void Clear(CONTEXT_3D* c) {
    RS_DIRTY_GROUP& g = c->dirtyGroups[0];
    for (uint32_t i = 0; i < g.count; ++i)
        g.mask[g.slot[g.ids[i]]] = 0;
    g.count = 0;
    c->anyDirty = 0;
}

void BM_MarkStateDirtyFirst(benchmark::State& state) {
    auto c = MakeContext();
    uint32_t id = 0;
    for (auto _ : state) {
        MarkStateDirty(c.get(), id | 3u << 16);
        benchmark::DoNotOptimize(c->dirtyGroups[0].count);
        if (++id == RS_ID_COUNT) {
            id = 0;
            Clear(c.get());
        }
    }
}
BENCHMARK(BM_MarkStateDirtyFirst);

void BM_MarkStateDirtyListed(benchmark::State& state) {
    auto c = MakeContext();
    MarkStateDirty(c.get(), 88);
    uint32_t stage = 0;
    for (auto _ : state) {
        MarkStateDirty(c.get(), 88 | stage << 16);
        benchmark::DoNotOptimize(c->dirtyGroups[0].mask[89]);
        stage = (stage + 1) & 7;
    }
}
BENCHMARK(BM_MarkStateDirtyListed);

} // namespace
