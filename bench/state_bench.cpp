// Marking register blocks dirty and the engine's number formats: constant time per call, no allocation.
#include <benchmark/benchmark.h>

#include <cstring>

#include "UserModeDX/state/state_services.h"

namespace {

// Resets just the entries that blocks names, so the cost follows the number of marked blocks.
// count is zeroed last because it bounds the loop.
void Clear(HW_REG_DIRTY_LIST& list) {
    for (uint32_t i = 0; i < list.count; ++i)
        list.entries[list.blocks[i]].dirty = 0;
    list.count = 0;
}

void BM_MarkFirst(benchmark::State& state) {
    HW_REG_DIRTY_LIST list{};
    for (auto _ : state) {
        // Clear runs inside the timed loop, so its one-entry walk is part of the figure. Without
        // it, later iterations would find block 32 already marked.
        MarkDirtyListBlock(&list, 32, 10, 4);
        benchmark::DoNotOptimize(list);
        Clear(list);
    }
}
BENCHMARK(BM_MarkFirst);

void BM_MarkWiden(benchmark::State& state) {
    HW_REG_DIRTY_LIST list{};
    MarkDirtyListBlock(&list, 32, 100, 4);
    uint32_t start = 99;
    for (auto _ : state) {
        // The last two arguments sum to 200 on each call: 99 and 101 first, then 98 and 102, down
        // to 0 and 200. The list is not cleared, so from the 101st call the same pairs repeat on
        // the state the first round left.
        MarkDirtyListBlock(&list, 32, start, 200 - start);
        benchmark::DoNotOptimize(list);
        // Zero is tested before subtracting, since start is unsigned and would wrap to a huge
        // value.
        start = start == 0 ? 99 : start - 1;
    }
}
BENCHMARK(BM_MarkWiden);

void BM_MarkBurst20Over10Blocks(benchmark::State& state) {
    HW_REG_DIRTY_LIST list{};
    static const uint32_t blocks[10] = {3, 11, 20, 30, 31, 32, 33, 37, 42, 48};
    for (auto _ : state) {
        // The table is walked twice: i = 3 and i = 13 both mark block 30, so the first ten calls
        // meet unmarked blocks and the last ten meet marked ones.
        for (uint32_t i = 0; i < 20; ++i)
            MarkDirtyListBlock(&list, blocks[i % 10], i, 2);
        benchmark::DoNotOptimize(list);
        Clear(list);
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_MarkBurst20Over10Blocks);

const float kValues[8] = {1.0f, -1.0f, 0.5f, 2.5f, -2.5f, -0.0001f, 1e30f, 0.0f};

void BM_FloatToFloat24(benchmark::State& state) {
    uint32_t bits[8];
    // FloatToFloat24 takes the bit pattern, not the value: 1.0f goes in as 0x3F800000.
    std::memcpy(bits, kValues, sizeof(bits));
    for (auto _ : state) {
        for (uint32_t b : bits)
            benchmark::DoNotOptimize(FloatToFloat24(b));
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_FloatToFloat24);

void BM_StateFloatToFixed12(benchmark::State& state) {
    for (auto _ : state) {
        for (float v : kValues)
            benchmark::DoNotOptimize(StateFloatToFixed12(v));
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_StateFloatToFixed12);

void BM_FloatToFixed9(benchmark::State& state) {
    for (auto _ : state) {
        for (float v : kValues)
            benchmark::DoNotOptimize(FloatToFixed9(v));
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_FloatToFixed9);

void BM_ColorChannelToFixed12(benchmark::State& state) {
    uint32_t channel = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ColorChannelToFixed12(channel));
        // Cycles through 0 to 255: 255 + 1 is 256, and the mask brings it back to 0.
        channel = (channel + 1) & 0xFF;
    }
}
BENCHMARK(BM_ColorChannelToFixed12);

} // namespace
