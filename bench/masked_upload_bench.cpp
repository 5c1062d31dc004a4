// The engine convert blit's masked upload of 1 MB with every tag set (runs of 4032 dwords as inline packets
// into a host command buffer that every submission hands back), as a ratio to memcpy of the same bytes
// (counter "x_memcpy"; goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "bench/support/baselines.h"
#include "bench/support/host_context.h"

namespace {

constexpr uint32_t kBytes = 1u << 20;

void MaskedUploadAllTags1MB(benchmark::State& state) {
    bench::HostCommandContext host;
    bench::AlignedBuffer data(kBytes), tags(kBytes), other(kBytes);
    for (size_t i = 0; i < data.size; ++i)
        data.data[i] = static_cast<uint8_t>(i * 5);
    std::memset(tags.data, 0xFF, tags.size);
    HAL_SURFACE target{};
    target.Pool = SURFACE_POOL_LOCAL;
    target.Size = kBytes;
    target.Width = kBytes / 4;
    target.Height = 1;
    target.AllocationHandle = 1;
    ENGINE_CONVERT_REQUEST convert{nullptr, data.data, tags.data, 0, kBytes, 0};
    BLT_REQUEST request{};
    request.Target = &target;
    if (ResourceEngineEngineConvertBlt(&host.context, &request, &convert) != RE_OK) {
        state.SkipWithError("the upload was refused");
        return;
    }
    bench::MeasureAgainstMemcpy(
        state, kBytes, [&] { ResourceEngineEngineConvertBlt(&host.context, &request, &convert); },
        [&] { std::memcpy(other.data, data.data, kBytes); });
}

} // namespace

BENCHMARK(MaskedUploadAllTags1MB)->UseManualTime();
