// Aligned buffers and the memcpy baseline of the benchmark programs.
#include "bench/support/baselines.h"

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {
constexpr size_t kAlignment = 64;
}

// aligned_alloc wants a size that is a multiple of the alignment, so the allocation is rounded up:
// 100 bytes become 128. size keeps the 100 asked for.
AlignedBuffer::AlignedBuffer(size_t bytes)
    : size(bytes),
      data(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment))) {
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
}

AlignedBuffer::~AlignedBuffer() {
    std::free(data);
}

bool SmokeRun() {
    // The environment is read on the first call and the answer kept, so later changes have no
    // effect. Only exactly "1" counts.
    static const bool smoke = [] {
        const char* value = std::getenv("ORX_BENCH_SMOKE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return smoke;
}

double MemcpySeconds(void* to, const void* from, size_t bytes, benchmark::IterationCount n) {
    return LoopSeconds(n, [&] {
        std::memcpy(to, from, bytes);
        benchmark::DoNotOptimize(to);
    });
}

void ReportAgainstMemcpy(benchmark::State& state, size_t bytesPerIteration, double bodySeconds,
                         double baselineSeconds) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
    // A baseline of 2 s against a body of 1 s gives 2.0. A body time of zero reports 0.0 instead
    // of dividing by it.
    state.counters["x_memcpy"] = bodySeconds > 0 ? baselineSeconds / bodySeconds : 0.0;
}

} // namespace bench
