// The texture binding per stage in its three cases: an unchanged rebind (nothing to do), a rebind programmed
// from the surface's unit cache (its content changed), and a full programming (the cache asks to be
// reprogrammed). The cache exists to make the second case cheap.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

struct BenchContext {
    // Wires up a device context with one local texture on stage 0. The closing call does the first
    // binding, so the timed loops start with the texture already bound and do not measure the
    // initial programming.
    BenchContext() {
        CreatePrivateHeap();
        c->state.regImage = image.get();
        c->state.regSurfaces = surfaces.get();
        c->state.regDirtyList = dirty.get();
        c->state.constBlock = block.get();
        c->ffpsRecord = FfpsRecordOf(block.get());
        c->shaderSupport = support.get();
        c->owner = &hal;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.Current3D = c.get();
        hal.EngineLimits = limits;
        limits[HW_LIMIT_TEXTURE_STAGES] = 8;
        texture->KindFlags = SURFACE_KIND_TEXTURE;
        texture->Format = SURFACE_FORMAT_A8R8G8B8;
        texture->Width = texture->Height = 256;
        // A full mip chain: 256 halves eight times to reach 1, which gives nine levels.
        texture->LevelCount = 9;
        texture->Pool = SURFACE_POOL_LOCAL;
        texture->Bits = 2u << SURFACE_BITS_SHAPE_SHIFT;
        c->stages[0].texture = texture.get();
        ApplyTextureBinding(RSID_TEXTURE, 1, c.get());
    }
    // This body runs before the members are destroyed; they come from the ordinary heap and not
    // the private one, so they outlive it.
    ~BenchContext() { DestroyPrivateHeap(); }
    // Empties the list of dirty registers between iterations, so that entries from one rebind do
    // not carry over into the next. The cost of this copy is part of the timed loop.
    void Clean() { *dirty = HW_REG_DIRTY_LIST{}; }
    std::unique_ptr<CONTEXT_3D> c = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_REG_IMAGE> image = std::make_unique<HW_REG_IMAGE>();
    std::unique_ptr<HW_REG_SURFACES> surfaces = std::make_unique<HW_REG_SURFACES>();
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty = std::make_unique<HW_REG_DIRTY_LIST>();
    std::unique_ptr<PACKED_CONST_BLOCK> block = std::make_unique<PACKED_CONST_BLOCK>();
    std::unique_ptr<SHADER_SUPPORT> support = std::make_unique<SHADER_SUPPORT>();
    std::unique_ptr<HAL_SURFACE> texture = std::make_unique<HAL_SURFACE>();
    uint32_t limits[28] = {};
    HAL_CONTEXT hal{};
};

// The two bits belong to different words of the surface: the first is set in Bits, the second in
// Flags3.
constexpr uint32_t kContentChanged = 1u << 18, kReprogram = 1u << 1;

// Nothing on the surface is touched between calls, so each one repeats the binding the constructor
// already made.
void BM_TextureBindingUnchanged(benchmark::State& state) {
    BenchContext b;
    for (auto _ : state) {
        ApplyTextureBinding(RSID_TEXTURE, 1, b.c.get());
        benchmark::DoNotOptimize(b.image->words[ImageTextureUnitWord(0, 0)]);
    }
}
BENCHMARK(BM_TextureBindingUnchanged);

void BM_TextureBindingFromCache(benchmark::State& state) {
    BenchContext b;
    for (auto _ : state) {
        // Raised anew in each iteration, so the case holds even if the binding consumes the bit.
        b.texture->Bits |= kContentChanged;
        ApplyTextureBindingCompat(RSID_TEXTURE, 1, b.c.get());
        b.Clean();
        benchmark::DoNotOptimize(b.image->words[ImageTextureUnitWord(0, 0)]);
    }
}
BENCHMARK(BM_TextureBindingFromCache);

void BM_TextureBindingFull(benchmark::State& state) {
    BenchContext b;
    for (auto _ : state) {
        // Set each time for the same reason as the content bit; the content bit itself is left
        // alone, so this request alone separates the case from an unchanged rebind.
        b.texture->Flags3 |= kReprogram;
        ApplyTextureBindingCompat(RSID_TEXTURE, 1, b.c.get());
        b.Clean();
        benchmark::DoNotOptimize(b.image->words[ImageTextureUnitWord(0, 0)]);
    }
}
BENCHMARK(BM_TextureBindingFull);

} // namespace
