// Lock paths of surface management.
//
// - NestedBufferLock: a lock and unlock of a dynamic vertex buffer with no-overwrite inside an outer lock of
//   the same buffer (no runtime callback, no engine call): calls per second (items: lock and unlock pairs);
// - CpuTransfer/OnePiece and CpuTransfer/RowByRow: the CPU transfer of 1024 x 768 pixels of 32 bits between
//   equal pitches (one copy) and into a wider target pitch (one copy per row), as "x_memcpy" against memcpy of
//   the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "UserModeDX/surface/surface_lock.h"
#include "bench/support/baselines.h"

namespace {

constexpr uint32_t kWidth = 1024, kHeight = 768, kBytesPerPixel = 4;

void NestedBufferLock(benchmark::State& state) {
    HAL_CONTEXT hal{};
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    bench::AlignedBuffer memory(65536);
    HAL_SURFACE buffer{};
    buffer.Pool = SURFACE_POOL_LOCAL;
    buffer.KindFlags = SURFACE_KIND_BUFFER;
    buffer.Flags2 = SURFACE_FLAG2_DYNAMIC;
    buffer.Width = 65536;
    buffer.Height = 1;
    buffer.Size = 65536;
    buffer.CpuAddress = memory.data;
    void* data = nullptr;
    uint32_t done = 0;
    SURFACE_LOCK_REQUEST lock{&buffer, SURFACE_LOCK_NO_OVERWRITE, &done, nullptr, nullptr, &data, 0, nullptr};
    SURFACE_UNLOCK_REQUEST unlock{&buffer, 0, &done};
    if (HalLock(&hal, &lock) != 0) {
        state.SkipWithError("the outer lock failed");
        return;
    }
    for (auto _ : state) {
        HalLock(&hal, &lock);
        benchmark::DoNotOptimize(data);
        HalUnlock(&hal, &unlock);
    }
    HalUnlock(&hal, &unlock);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NestedBufferLock);

void Transfer(benchmark::State& state, uint32_t targetPitch) {
    HAL_CONTEXT hal{};
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    const uint32_t sourcePitch = kWidth * kBytesPerPixel;
    const size_t bytes = size_t{sourcePitch} * kHeight;
    bench::AlignedBuffer from(bytes), to(size_t{targetPitch} * kHeight), copyFrom(bytes), copyTo(bytes);
    HAL_SURFACE source{}, target{};
    for (HAL_SURFACE* s : {&source, &target}) {
        s->Pool = SURFACE_POOL_SYSTEM;
        s->Format = SURFACE_FORMAT_A8R8G8B8;
        s->Width = s->AlignedWidth = kWidth;
        s->Height = s->AlignedHeight = kHeight;
        s->BitsPerPixel = 32;
    }
    source.AlignedPitch = sourcePitch;
    target.Pitch = targetPitch;
    target.CpuAddress = to.data;
    BLT_REQUEST request{};
    request.Source = &source;
    request.Target = &target;
    request.SourceMemory = from.data;
    request.TransferKind = 4;
    bench::MeasureAgainstMemcpy(
        state, bytes, [&] { CpuTransfer(&hal, &request); }, [&] { std::memcpy(copyTo.data, copyFrom.data, bytes); });
}
BENCHMARK_CAPTURE(Transfer, OnePiece, kWidth* kBytesPerPixel);
BENCHMARK_CAPTURE(Transfer, RowByRow, kWidth* kBytesPerPixel + 64);

} // namespace
