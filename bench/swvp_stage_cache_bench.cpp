// The fetch stage's cache of generated versions: a request whose key (input rows, stream strides, stream-mask
// word) has a version already takes it; a new key generates one. Code generation needs no 32-bit build.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "platform/win32/control.h"

namespace {

constexpr uint32_t kFloat3 = 2, kColour = 4;

// A context and run state with a position and colour row from stream 0 and a normal from stream 1.
struct RIG {
    std::unique_ptr<SWVP_CONTEXT> context = std::make_unique<SWVP_CONTEXT>();
    std::unique_ptr<SWVP_RUN_STATE> rs = std::make_unique<SWVP_RUN_STATE>();
    float data[64][8] = {};

    RIG() {
        plat::win32::ResetWin32();
        CreatePrivateHeap();
        std::memset(context.get(), 0, sizeof(SWVP_CONTEXT));
        std::memset(rs.get(), 0, sizeof(SWVP_RUN_STATE));
        rs->InputMask[0] = 0xFFFF;
        rs->InputDecl.Rows[0] = SWVP_INPUT_ELEMENT{0, 0, 12, kFloat3, 0, 0, 0};
        rs->InputDecl.Rows[1] = SWVP_INPUT_ELEMENT{0, 12, 4, kColour, 1, 0, 0};
        rs->InputDecl.Rows[2] = SWVP_INPUT_ELEMENT{1, 0, 12, kFloat3, 2, 0, 0};
        rs->InputDecl.Rows[3].End = 1;
        rs->Streams[0] = SWVP_STREAM{reinterpret_cast<const uint8_t*>(data), 32};
        rs->Streams[1] = SWVP_STREAM{reinterpret_cast<const uint8_t*>(data), 16};
        rs->DeclStreamMask = 0x3;
        rs->VertexCount = 64;
    }
    ~RIG() {
        DestroyPrivateHeap();
        plat::win32::ResetWin32();
    }
};

// The same key again: the version found in the cache.
void BM_FetchStageCacheHit(benchmark::State& state) {
    RIG rig;
    SWVP_FETCH_GEN* gen = SwvpCreateFetchGen(rig.context.get(), 0);
    SwvpSetFetchRunState(gen, rig.rs.get());
    if (SwvpGetFetchCode(gen) != 1) {
        state.SkipWithError("no fetch code");
        SwvpDeleteFetchGen(gen);
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SwvpGetFetchCode(gen));
    state.counters["versions"] = SwvpFetchVersionsGenerated(gen);
    SwvpDeleteFetchGen(gen);
}

// A key the cache has not seen: a fresh generator each time, so every request generates its version.
void BM_FetchStageRegeneration(benchmark::State& state) {
    RIG rig;
    for (auto _ : state) {
        SWVP_FETCH_GEN* gen = SwvpCreateFetchGen(rig.context.get(), 0);
        SwvpSetFetchRunState(gen, rig.rs.get());
        benchmark::DoNotOptimize(SwvpGetFetchCode(gen));
        SwvpDeleteFetchGen(gen);
    }
}

} // namespace

BENCHMARK(BM_FetchStageCacheHit);
BENCHMARK(BM_FetchStageRegeneration);
