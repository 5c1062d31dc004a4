// The emission of the register shadow: a dirty pass of ten typical blocks and a full emission of a device's
// context, each from a fresh buffer. The dwords written per pass are reported beside the time.
#include <benchmark/benchmark.h>

#include <memory>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/host_context.h"

namespace {

// A host command buffer that every submission hands back, and the register shadow of one context.
struct Bench : bench::HostCommandContext {
    std::unique_ptr<CONTEXT_3D> context3d = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_REG_IMAGE> image = std::make_unique<HW_REG_IMAGE>();
    std::unique_ptr<HW_REG_SURFACES> surfaces = std::make_unique<HW_REG_SURFACES>();
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty = std::make_unique<HW_REG_DIRTY_LIST>();
    std::unique_ptr<SHADER_SUPPORT> support = std::make_unique<SHADER_SUPPORT>();

    Bench() {
        for (uint32_t i = 0; i < HW_REG_IMAGE_WORDS; ++i)
            image->words[i] = i * 2654435761u;
        for (uint32_t u = 0; u < 4; ++u)
            image->words[IMG_BIND_TEXTURE + u] = 0x100 + u;
        for (uint32_t j = 0; j < 3; ++j)
            image->words[IMG_BIND_STREAM + j] = 0x200 + j;
        image->words[IMG_BIND_RENDER_TARGET] = 0x300;
        image->words[IMG_BIND_DEPTH] = 0x301;
        context3d->classWord = CONTEXT3D_CLASS_DEVICE;
        context3d->gpuMask = 1;
        context3d->shaderSupport = support.get();
        context3d->state.regImage = image.get();
        context3d->state.regSurfaces = surfaces.get();
        context3d->state.regDirtyList = dirty.get();
        context.Current3D = context3d.get();
    }
    uint32_t Position() const { return context.CmdBufManager->SubmitState->Position; }
};

// Ten blocks a draw typically changes: target, depth, streams, a shader range, two texture units, the
// blend and depth words, the constants of a texture stage and two border colours.
void MarkTypicalBlocks(HW_REG_DIRTY_LIST* list) {
    MarkDirtyListBlock(list, 21, 0, 2);
    MarkDirtyListBlock(list, 22, 0, 2);
    MarkDirtyListBlock(list, 3, 0, 3);
    MarkDirtyListBlock(list, 11, 2, 8);
    MarkDirtyListBlock(list, 31, 0, 8);
    MarkDirtyListBlock(list, 20, 0, 1);
    MarkDirtyListBlock(list, 38, 0, 1);
    MarkDirtyListBlock(list, 33, 0, 12);
    MarkDirtyListBlock(list, 42, 0, 4);
    MarkDirtyListBlock(list, 47, 0, 2);
}

void BM_DirtyPassTenBlocks(benchmark::State& state) {
    Bench b;
    uint64_t dwords = 0;
    for (auto _ : state) {
        CmdBufReset(&b.context);
        MarkTypicalBlocks(b.dirty.get());
        EngineEmitDirtyState(&b.context, EMIT_KIND_DIRTY);
        dwords += b.Position();
    }
    benchmark::DoNotOptimize(b.buffer.data());
    state.counters["dwords_per_pass"] =
        benchmark::Counter(static_cast<double>(dwords), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DirtyPassTenBlocks);

void BM_FullEmission(benchmark::State& state) {
    Bench b;
    uint64_t dwords = 0;
    for (auto _ : state) {
        CmdBufReset(&b.context);
        EngineEmitDirtyState(&b.context, EMIT_KIND_FULL);
        dwords += b.Position();
    }
    benchmark::DoNotOptimize(b.buffer.data());
    state.counters["dwords_per_pass"] =
        benchmark::Counter(static_cast<double>(dwords), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullEmission);

} // namespace
