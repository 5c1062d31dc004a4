// Throughput of the command-buffer manager: the commit folds every dword into the check words in one pass
// and writes the trailer in place, with no copy of the buffer. Reported as dwords folded per second, and as
// the ratio to memcpy of the same bytes (a pass that copied the buffer would cost at least one memcpy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/host_context.h"

namespace {

constexpr uint32_t kBufferBytes = bench::HostCommandContext::kBufferBytes;

// A host command buffer, filled with one value, that every submission hands back to be filled again.
struct Bench : bench::HostCommandContext {
    Bench() : HostCommandContext(0x01020304u) {}
};

// Commits of packets of state.range(0) dwords; the buffer is reset when the next one would not fit.
void BM_Commit(benchmark::State& state) {
    Bench b;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t capacity = kBufferBytes / 4 - CMDBUF_RESERVED_TAIL_DWORDS;
    for (auto _ : state) {
        if (b.context.CmdBufManager->SubmitState->Position + n > capacity)
            CmdBufReset(&b.context);
        CmdBufCommit(&b.context, &n);
    }
    benchmark::DoNotOptimize(b.buffer.data());
    state.counters["dwords_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 4);
}
BENCHMARK(BM_Commit)->Arg(4)->Arg(4096);

// memcpy of the same bytes, for the ratio.
void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint32_t> from(n, 7), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 4);
}
BENCHMARK(BM_MemcpySameBytes)->Arg(4)->Arg(4096);

// A reservation and a commit of a 4-dword packet, submitting whenever the buffer is full.
void BM_ReserveCommit(benchmark::State& state) {
    Bench b;
    uint32_t* at = nullptr;
    const uint32_t n = 4;
    for (auto _ : state) {
        CMDBUF_RESERVE_REQUEST request{n, 3, &at, 0};
        CmdBufReserve(&b.context, &request);
        at[0] = 1;
        at[1] = 2;
        at[2] = 3;
        at[3] = 4;
        CmdBufCommit(&b.context, &n);
    }
    state.counters["dwords_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReserveCommit);

// A reference to an allocation the allocation list already names, among range(0) list entries (the null entry and
// the others, 2, 1,000 or 3,000 in all), the references stepping through them: the look-up's cost per reference,
// flat in the list's length. When the patch list runs out the buffer is emptied and the allocations entered again,
// outside the time.
void BM_ReferenceAmongListed(benchmark::State& state) {
    Bench b;
    const uint32_t others = static_cast<uint32_t>(state.range(0)) - 1;
    constexpr uint32_t kFirstHandle = 0x1000, kHandleStep = 4, kReferenceStep = 7;
    auto reference = [&](uint32_t k) {
        CMDBUF_ALLOCATION_REQUEST r{};
        r.IsHandle = 1;
        r.Handle = kFirstHandle + kHandleStep * k;
        r.PatchWord = b.context.CommandBuffer;
        return CmdBufAddAllocation(&b.context, &r);
    };
    auto enter = [&] {
        CmdBufReset(&b.context);
        for (uint32_t k = 0; k < others; ++k)
            (void)reference(k);
    };
    enter();
    uint32_t k = 0;
    bool listed = true;
    for (auto _ : state) {
        if (b.context.CmdBufManager->SubmitState->PatchCount + 1 >= bench::HostCommandContext::kPatches) {
            state.PauseTiming();
            enter();
            state.ResumeTiming();
        }
        k = k + kReferenceStep < others ? k + kReferenceStep : (k + kReferenceStep) % others;
        listed = (reference(k) & CMDBUF_NEW_ALLOCATION) == 0 && listed;
    }
    if (!listed || b.context.CmdBufManager->SubmitState->AllocationCount != others + 1)
        state.SkipWithError("a reference entered a new allocation");
}
BENCHMARK(BM_ReferenceAmongListed)->Arg(2)->Arg(1000)->Arg(3000);

} // namespace
