// The engine's inline writes and transfers as ratios to memcpy of the same bytes (counter "x_memcpy"):
//
// - WriteSurfaceBytes: 1 MB of a buffer write into a local buffer, as host data in the command buffer
//   (goal: at least 0.5);
// - MaskedUploadAllTags: a masked upload of 256 KB whose every dword carries a write mask (goal: 0.5);
// - UploadStagedLevels: a gathered 1 MB block of mip levels as host data (goal: 0.5);
// - TransferKind1, TransferKind2: the pool transfer's one-block copies of 4 MB (goal: at least 0.9).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"
#include "bench/support/host_context.h"

namespace {

constexpr uint32_t kMegabyte = 1u << 20;

// Describes a linear buffer as a surface one row high whose width counts dwords: 1 MB becomes
// 262144 pixels of 4 bytes. The size should be a multiple of 4, or the width drops the remainder.
// The memory is borrowed, and each surface made here gets the same AlignedAddress, so two of them
// differ only in pool, size and CPU pointer.
HAL_SURFACE Buffer(uint32_t pool, uint32_t bytes, void* cpu) {
    HAL_SURFACE s{};
    s.Pool = pool;
    s.Width = bytes / 4;
    s.Height = 1;
    s.Pitch = s.AlignedPitch = bytes;
    s.BitsPerPixel = 32;
    s.BytesPerPixel = 4;
    s.Size = bytes;
    s.AlignedAddress = 0x00100000;
    s.CpuAddress = cpu;
    return s;
}

void WriteSurfaceBytes(benchmark::State& state) {
    bench::HostCommandContext host;
    bench::AlignedBuffer data(kMegabyte), other(kMegabyte);
    for (size_t i = 0; i < data.size; ++i)
        data.data[i] = static_cast<uint8_t>(i * 5);
    // The target has no CPU pointer, only an address, so the bytes have to travel through the
    // command buffer of the host context.
    HAL_SURFACE target = Buffer(SURFACE_POOL_LOCAL, kMegabyte, nullptr);
    // The request holds a pointer to the flags, so they live in a local that outlasts the
    // measurement.
    uint32_t flags = 0x40;
    SURFACE_WRITE_REQUEST request{data.data, &target, nullptr, 0, &flags, kMegabyte};
    bench::MeasureAgainstMemcpy(
        state, data.size, [&] { ResourceEngineWriteSurfaceBytes(&host.context, &request); },
        [&] { std::memcpy(other.data, data.data, other.size); });
}

// Data and tags are the same size, which gives each data dword a mask dword of its own: 65536 of
// each for 256 KB.
void MaskedUploadAllTags(benchmark::State& state) {
    constexpr uint32_t kBytes = 256 * 1024;
    bench::HostCommandContext host;
    bench::AlignedBuffer data(kBytes), tags(kBytes), other(kBytes);
    for (size_t i = 0; i < data.size; ++i) {
        data.data[i] = static_cast<uint8_t>(i * 3);
        // With each tag byte at 0xFF, the mask of every dword has all its bits set.
        tags.data[i] = 0xFF;
    }
    HAL_SURFACE target = Buffer(SURFACE_POOL_LOCAL, kBytes, nullptr);
    BLT_REQUEST request{};
    request.Target = &target;
    // The converter takes its pixels and masks from this second request; the blit request supplies
    // only the target.
    ENGINE_CONVERT_REQUEST convert{nullptr, data.data, tags.data, 0, kBytes, 0};
    bench::MeasureAgainstMemcpy(
        state, data.size, [&] { ResourceEngineEngineConvertBlt(&host.context, &request, &convert); },
        [&] { std::memcpy(other.data, data.data, other.size); });
}

void StagedLevels(benchmark::State& state) {
    bench::HostCommandContext host;
    bench::AlignedBuffer block(kMegabyte), other(kMegabyte);
    for (size_t i = 0; i < block.size; ++i)
        block.data[i] = static_cast<uint8_t>(i * 11);
    HAL_SURFACE level = Buffer(SURFACE_POOL_LOCAL, kMegabyte, nullptr);
    BLT_REQUEST request{};
    request.SourceMemory = block.data;
    // Equal to the AlignedAddress that Buffer gives the level, so the address and the target
    // surface name the same place. Change both together.
    request.SecondAddress = 0x00100000;
    request.TransferBytes = kMegabyte;
    request.Target = &level;
    bench::MeasureAgainstMemcpy(
        state, block.size, [&] { UploadStagedLevels(&host.context, &request); },
        [&] { std::memcpy(other.data, block.data, other.size); });
}

// Shared body of the two transfer benchmarks, which differ only in the kind stored in the request.
void TransferKind(benchmark::State& state, uint32_t kind) {
    constexpr uint32_t kBytes = 4 * kMegabyte;
    bench::HostCommandContext host;
    bench::AlignedBuffer from(kBytes), to(kBytes), other(kBytes);
    for (size_t i = 0; i < from.size; ++i)
        from.data[i] = static_cast<uint8_t>(i * 7);
    // Both ends have a CPU pointer here, unlike the upload targets above. Their AlignedAddress
    // values are equal, so the pool and the CPU pointer are what tell source from target.
    HAL_SURFACE a = Buffer(SURFACE_POOL_LOCAL, kBytes, from.data), b = Buffer(SURFACE_POOL_SYSTEM, kBytes, to.data);
    BLT_REQUEST request{};
    request.Source = &a;
    request.Target = &b;
    request.TransferKind = kind;
    request.TransferBytes = kBytes;
    bench::MeasureAgainstMemcpy(
        state, from.size, [&] { ResourceEngineTransfer(&host.context, &request); },
        [&] { std::memcpy(other.data, from.data, other.size); });
}
// A plain wrapper, so that each kind is registered and reported under its own name.
void TransferKind1(benchmark::State& state) {
    TransferKind(state, 1);
}
void TransferKind2(benchmark::State& state) {
    TransferKind(state, 2);
}

} // namespace

// Manual time makes the library report the durations handed to it for each iteration instead of
// timing the loop itself. Nothing in these functions supplies them, so that falls to
// MeasureAgainstMemcpy.
BENCHMARK(WriteSurfaceBytes)->UseManualTime();
BENCHMARK(MaskedUploadAllTags)->UseManualTime();
BENCHMARK(StagedLevels)->UseManualTime();
BENCHMARK(TransferKind1)->UseManualTime();
BENCHMARK(TransferKind2)->UseManualTime();
