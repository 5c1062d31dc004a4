// Command-buffer submissions of indexed triangle-list draws with the software-culling controller off (range 0)
// and on (range 1, VKTDW_SwCull set before the device is made). With the controller on, every such draw asks the
// command-buffer manager for the GPU's backlog through its flush, which submits what the draw has written so far.
// Each iteration is a batch of draws of 1,000 triangles (3,000 16-bit indices from application memory over 1,000
// pretransformed vertices of a vertex buffer); the batch is timed as one piece and the adapter is waited for
// outside the time.
// Counters: "submissions_per_draw" (the submissions the draws themselves caused, the batch's closing flush not
// counted) and "ns_per_draw".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/baselines.h"
#include "bench/support/driver_device.h"
#include "miniport/core/kernel_services.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"

namespace {

constexpr plat::ProcessId kApp = 0x4D25;
constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kVertexBytes = 20; // POSITIONT float4, COLOR
constexpr uint32_t kFormatVertexData = 100;
constexpr uint32_t kVertices = 1000, kIndices = 3000;
constexpr uint32_t kDrawsPerBatch = 64;
constexpr uint32_t kIndexBytes = 2;

// A device of the user-mode driver on a started adapter, with the pretransformed declaration and a vertex
// buffer bound; `swcull` sets VKTDW_SwCull for its creation.
struct Device : bench::DriverDevice {
    bool ready = false;
    D3DDDI_HANDLE vertexBuffer = nullptr;

    explicit Device(bool swcull) : DriverDevice(kApp, swcull ? SetSwCull : nullptr) {
        if (!hal || !hal->Current3D || !hal->DrawModule)
            return;
        // The controller exists exactly when the switch was on at creation.
        if ((hal->DrawModule->SwcullController != nullptr) != swcull)
            return;
        constexpr uint8_t kFloat4 = 3, kColor = 4, kPositionT = 9, kColour = 10;
        static const D3DDDIVERTEXELEMENT kPretransformed[] = {{0, 0, kFloat4, 0, kPositionT, 0},
                                                              {0, 16, kColor, 0, kColour, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
        ready = funcs.pfnCreateVertexShaderDecl(create.hDevice, &decl, kPretransformed) == S_OK &&
                funcs.pfnSetVertexShaderDecl(create.hDevice, decl.ShaderHandle) == S_OK && BindVertexBuffer();
    }
    ~Device() {
        if (vertexBuffer)
            funcs.pfnDestroyResource(create.hDevice, vertexBuffer);
    }
    static void SetSwCull() { plat::reg::PreloadDword(plat::reg::kAdapterDeviceKey, "VKTDW_SwCull", 1); }
    // Pretransformed vertices spread over a 640 x 480 target in a vertex buffer in video memory, as stream 0.
    bool BindVertexBuffer() {
        std::vector<uint8_t> bytes(size_t{kVertices} * kVertexBytes);
        for (uint32_t i = 0; i < kVertices; ++i) {
            const float v[4] = {float(i % 640), float((i * 7) % 480), 0.5f, 1.0f};
            const uint32_t colour = 0xFF000000u | i * 0x010203u;
            std::memcpy(&bytes[size_t{i} * kVertexBytes], v, sizeof v);
            std::memcpy(&bytes[size_t{i} * kVertexBytes + 16], &colour, 4);
        }
        D3DDDI_SURFACEINFO info{static_cast<uint32_t>(bytes.size()), 1, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE r{};
        r.Format = kFormatVertexData;
        r.Pool = D3DDDIPOOL_VIDEOMEMORY;
        r.pSurfList = &info;
        r.SurfCount = 1;
        r.MipLevels = 1;
        r.Flags = D3DDDI_RESOURCE_VERTEXBUFFER;
        const auto runtimeHandle = reinterpret_cast<D3DDDI_HANDLE>(uintptr_t{0x7302});
        r.hResource = runtimeHandle;
        (void)funcs.pfnCreateResource(create.hDevice, &r);
        if (!r.hResource || r.hResource == runtimeHandle)
            return false;
        vertexBuffer = r.hResource;
        D3DDDIARG_LOCK lock{};
        lock.hResource = r.hResource;
        lock.Flags = D3DDDI_LOCK_RANGEVALID;
        lock.Range.Size = static_cast<uint32_t>(bytes.size());
        (void)funcs.pfnLock(create.hDevice, &lock);
        if (!lock.pSurfData)
            return false;
        std::memcpy(lock.pSurfData, bytes.data(), bytes.size());
        const D3DDDIARG_UNLOCK unlock{r.hResource, 0, 0};
        (void)funcs.pfnUnlock(create.hDevice, &unlock);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, r.hResource, 0, kVertexBytes};
        return funcs.pfnSetStreamSource(create.hDevice, &stream) == S_OK;
    }
};

void BM_IndexedTriangleListSubmissions(benchmark::State& state) {
    const bool swcull = state.range(0) != 0;
    Device d(swcull);
    if (!d.ready || !d.Flush()) {
        state.SkipWithError("no device, controller as asked or vertex buffer");
        return;
    }
    std::vector<uint16_t> indices(kIndices);
    for (uint32_t i = 0; i < kIndices; ++i)
        indices[i] = static_cast<uint16_t>((i * 337) % kVertices);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw{kTriangleList, 0, 0, kVertices, 0, kIndices / 3};
    size_t submissions = 0;
    double seconds = 0;
    for (auto _ : state) {
        const size_t before = d.gpu->Submissions().size();
        const auto t0 = bench::Clock::now();
        for (uint32_t k = 0; k < kDrawsPerBatch; ++k)
            benchmark::DoNotOptimize(
                d.funcs.pfnDrawIndexedPrimitive2(d.create.hDevice, &draw, kIndexBytes, indices.data(), nullptr));
        const double taken = std::chrono::duration<double>(bench::Clock::now() - t0).count();
        state.SetIterationTime(taken);
        seconds += taken;
        submissions += d.gpu->Submissions().size() - before;
        if (!d.Flush()) {
            state.SkipWithError("a flush failed");
            return;
        }
    }
    const double draws = double(state.iterations()) * kDrawsPerBatch;
    state.counters["submissions_per_draw"] = draws > 0 ? double(submissions) / draws : 0;
    state.counters["ns_per_draw"] = draws > 0 ? seconds * 1e9 / draws : 0;
}
BENCHMARK(BM_IndexedTriangleListSubmissions)->DenseRange(0, 1)->UseManualTime();

} // namespace
