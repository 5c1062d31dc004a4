// Vertex declarations, per call: the FVF cache lookup of a direct code and of a searched hit at position 200,
// and the element-array builder on a 5-element, 2-stream array.
#include <benchmark/benchmark.h>

#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The private heap is created before the cache is acquired and destroyed after it is released;
// keep this nesting when adding to either side.
struct CacheHolder {
    HAL_CONTEXT hal{};
    CacheHolder() {
        CreatePrivateHeap();
        AcquireFvfDeclCache(&hal);
    }
    ~CacheHolder() {
        ReleaseFvfDeclCache(&hal);
        DestroyPrivateHeap();
    }
};

void BM_LookupDirect(benchmark::State& state) {
    CacheHolder c;
    VS_DECL_RECORD* record = nullptr;
    for (auto _ : state) {
        // 0x142 is the common vertex of position, diffuse colour and one texture coordinate set:
        // 0x002, 0x040 and 0x100.
        benchmark::DoNotOptimize(LookupFvfDeclaration(&c.hal, 0x142, &record, sizeof(VS_DECL_RECORD)));
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_LookupDirect);

void BM_LookupSearchedHitAt200(benchmark::State& state) {
    CacheHolder c;
    VS_DECL_RECORD* record = nullptr;
    // Fills the cache with 201 different codes before timing. The shift leaves the low four bits
    // to the position type, so no two values of k collide; the last, k = 200, gives 0xC86, the
    // code looked up below.
    for (uint32_t k = 0; k <= 200; ++k)
        LookupFvfDeclaration(&c.hal, D3DFVF_XYZB1 | (k << 4), &record, sizeof(VS_DECL_RECORD));
    const uint32_t code = D3DFVF_XYZB1 | (200u << 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupFvfDeclaration(&c.hal, code, &record, sizeof(VS_DECL_RECORD)));
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_LookupSearchedHitAt200);

void BM_BuildFromFiveElementsTwoStreams(benchmark::State& state) {
    HAL_CONTEXT hal{};
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    // Stream 0 holds 12 + 12 + 4 = 28 bytes per vertex and stream 1 holds 8 + 8 = 16. The array
    // has no end marker, so the count of 5 passed below must follow any change here.
    const std::vector<D3DDDIVERTEXELEMENT> elements = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {1, 8, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
    };
    // One record is reused for all iterations, so each build after the first overwrites an already
    // filled one.
    VS_DECL_RECORD record{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildVertexDeclFromElements(&hal, elements.data(), 5, &record));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildFromFiveElementsTwoStreams);

} // namespace
