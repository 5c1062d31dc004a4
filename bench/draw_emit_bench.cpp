// Draw calls through a device of the user-mode driver, from the device function to the words committed in the
// command buffer, with the draw-time validation of an unchanged state: one triangle inline from application
// memory, a 999-vertex triangle list inline, a sequential draw from a vertex buffer, and 3,000 16-bit indices from
// application memory in an inline-indices packet over a vertex buffer. Each iteration is a batch of draws that
// fits half the command buffer, timed as one piece; the batch is then submitted and waited for outside the time.
// The first draw of a batch re-emits the whole state into the fresh buffer; the others validate an unchanged
// state ("dwords_per_draw" is such a draw's).
// Counters: ns per draw ("ns_per_draw") and per vertex or index ("ns_per_vertex"); the inline copies also report
// bytes per second and "x_memcpy" (memcpy of the same vertex bytes over the time measured; above 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "bench/support/baselines.h"
#include "bench/support/driver_device.h"
#include "bench/support/host_context.h"
#include "miniport/core/kernel_services.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"

namespace {

constexpr plat::ProcessId kApp = 0x4D24;
constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kVertexBytes = 20; // POSITIONT float4, COLOR
constexpr uint32_t kFormatVertexData = 100;

// A device of the user-mode driver on a started adapter, with the pretransformed declaration bound.
struct Device : bench::DriverDevice {
    bool bound = false;
    std::vector<D3DDDI_HANDLE> resources;

    Device() : DriverDevice(kApp) {
        if (!hal || !hal->Current3D || !hal->CmdBufManager || !hal->CmdBufManager->SubmitState)
            return;
        // Render target 0, as the runtime binds its back buffer: the device refuses a draw without one.
        const D3DDDI_HANDLE target =
            CreateResource(D3DDDIFMT_A8R8G8B8, 640, 480, 0, D3DDDI_RESOURCE_RENDERTARGET, 0x7300);
        const D3DDDIARG_SETRENDERTARGET bindTarget{0, target, 0};
        if (!target || funcs.pfnSetRenderTarget(create.hDevice, &bindTarget) != S_OK)
            return;
        constexpr uint8_t kFloat4 = 3, kColor = 4, kPositionT = 9, kColour = 10;
        static const D3DDDIVERTEXELEMENT kPretransformed[] = {{0, 0, kFloat4, 0, kPositionT, 0},
                                                              {0, 16, kColor, 0, kColour, 0}};
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
        bound = funcs.pfnCreateVertexShaderDecl(create.hDevice, &decl, kPretransformed) == S_OK &&
                funcs.pfnSetVertexShaderDecl(create.hDevice, decl.ShaderHandle) == S_OK;
    }
    ~Device() {
        for (D3DDDI_HANDLE r : resources)
            funcs.pfnDestroyResource(create.hDevice, r);
    }
    // A video-memory resource of one surface (`width` x `height`, `depth`), created under the runtime handle
    // `runtimeHandle` and destroyed with the device; null when the device refused it.
    D3DDDI_HANDLE CreateResource(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint32_t flags,
                                 uintptr_t runtimeHandle) {
        D3DDDI_SURFACEINFO info{width, height, depth, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE r{};
        r.Format = format;
        r.Pool = D3DDDIPOOL_VIDEOMEMORY;
        r.pSurfList = &info;
        r.SurfCount = 1;
        r.MipLevels = 1;
        r.Flags = flags;
        const auto given = reinterpret_cast<D3DDDI_HANDLE>(runtimeHandle);
        r.hResource = given;
        (void)funcs.pfnCreateResource(create.hDevice, &r);
        if (!r.hResource || r.hResource == given)
            return nullptr;
        resources.push_back(r.hResource);
        return r.hResource;
    }
    bool Ready() const { return bound; }
    uint32_t Position() const { return hal->CmdBufManager->SubmitState->Position; }
    // Flush() submits what the batch wrote and waits for the adapter, so that the next batch starts in an empty
    // buffer with nothing dirty.
    // A vertex buffer in video memory holding `data`, bound as stream 0 with `stride` bytes per vertex.
    bool BindVertexBuffer(const std::vector<uint8_t>& data, uint32_t stride = kVertexBytes) {
        const D3DDDI_HANDLE buffer = CreateResource(kFormatVertexData, static_cast<uint32_t>(data.size()), 1, 1,
                                                    D3DDDI_RESOURCE_VERTEXBUFFER, 0x7301);
        if (!buffer)
            return false;
        D3DDDIARG_LOCK lock{};
        lock.hResource = buffer;
        lock.Flags = D3DDDI_LOCK_RANGEVALID;
        lock.Range.Size = static_cast<uint32_t>(data.size());
        (void)funcs.pfnLock(create.hDevice, &lock);
        if (!lock.pSurfData)
            return false;
        std::memcpy(lock.pSurfData, data.data(), data.size());
        const D3DDDIARG_UNLOCK unlock{buffer, 0, 0};
        (void)funcs.pfnUnlock(create.hDevice, &unlock);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, stride};
        return funcs.pfnSetStreamSource(create.hDevice, &stream) == S_OK;
    }
};

// Every row draws triangles of a few pixels: the adapter model rasterises each batch at its submission, outside the
// time, and a draw's cost in the driver does not depend on its area (the words it writes are the same).
constexpr float kSpan = 0.01f; // of the viewport, for the rows' untransformed vertices

// Pretransformed vertices in 4 x 4-pixel cells spread over a 640 x 480 target: the three vertices of a triangle in
// one cell, its corners a few pixels apart.
std::vector<uint8_t> Vertices(uint32_t n) {
    std::vector<uint8_t> bytes(size_t{n} * kVertexBytes);
    constexpr uint32_t kCell = 4, kColumns = 640 / kCell, kRows = 480 / kCell;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t cell = i / 3 * 7919; // triangles spread over the target, one cell each
        const float x = float(cell % kColumns * kCell + (i % 3 == 1 ? 3 : 0));
        const float y = float(cell / kColumns % kRows * kCell + (i % 3 == 2 ? 3 : 0));
        const float v[4] = {x, y, 0.5f, 1.0f};
        const uint32_t colour = 0xFF000000u | i * 0x010203u;
        std::memcpy(&bytes[size_t{i} * kVertexBytes], v, sizeof v);
        std::memcpy(&bytes[size_t{i} * kVertexBytes + 16], &colour, 4);
    }
    return bytes;
}

// Draws of `words` command words each that fill half the command buffer (a smoke run: the draw that re-emits the
// state and three that validate an unchanged state).
uint32_t DrawsPerBatch(const Device& d, uint32_t words) {
    const uint32_t fill = std::max<uint32_t>(1, d.create.CommandBufferSize / 8 / words);
    return bench::SmokeRun() ? std::min<uint32_t>(fill, 4) : fill;
}

// Times batches of `draw` (each draw `perDraw` vertices or indices) that fit half the command buffer, flushing
// between batches outside the time. Returns the seconds timed; false in *ok when a draw wrote nothing or a flush
// failed.
template <typename Draw> double TimeBatches(benchmark::State& state, Device& d, uint32_t perDraw, Draw draw, bool* ok) {
    // A draw after the one that re-emits the state into a fresh buffer, to learn its size; then as many as fill
    // half the buffer. The first draw of every batch re-emits the state as well (a submission forgets it).
    *ok = d.Flush();
    (void)draw(); // steps after the emission may answer E_NOTIMPL; the words written decide
    const uint32_t before = d.Position();
    (void)draw();
    const uint32_t words = d.Position() - before;
    *ok = *ok && words != 0 && d.Flush();
    if (!*ok)
        return 0;
    const uint32_t batch = DrawsPerBatch(d, words);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = bench::Clock::now();
        for (uint32_t k = 0; k < batch; ++k)
            benchmark::DoNotOptimize(draw());
        const double taken = std::chrono::duration<double>(bench::Clock::now() - t0).count();
        state.SetIterationTime(taken);
        seconds += taken;
        if (!d.Flush()) {
            *ok = false;
            break;
        }
    }
    const double draws = double(state.iterations()) * batch;
    state.counters["draws_per_iteration"] = batch;
    state.counters["dwords_per_draw"] = words;
    state.counters["ns_per_draw"] = draws > 0 ? seconds * 1e9 / draws : 0;
    state.counters["ns_per_vertex"] = draws > 0 ? seconds * 1e9 / (draws * perDraw) : 0;
    return seconds;
}

// Vertices from application memory, copied inline: one triangle, or a 999-vertex list.
void BM_InlineFromApplicationMemory(benchmark::State& state) {
    Device d;
    if (!d.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    const uint32_t triangles = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> vertices = Vertices(3 * triangles);
    const D3DDDIARG_SETSTREAMSOURCEUM stream{0, kVertexBytes};
    d.funcs.pfnSetStreamSourceUm(d.create.hDevice, &stream, vertices.data());
    const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, triangles};
    bool ok = false;
    const double seconds = TimeBatches(
        state, d, 3 * triangles, [&] { return d.funcs.pfnDrawPrimitive(d.create.hDevice, &draw, nullptr); }, &ok);
    if (!ok) {
        state.SkipWithError("a draw wrote nothing or a flush failed");
        return;
    }
    // memcpy of the vertex bytes of the same number of draws.
    const auto batch = static_cast<benchmark::IterationCount>(state.counters["draws_per_iteration"].value);
    bench::AlignedBuffer to(vertices.size());
    const double baseline = bench::MemcpySeconds(to.data, vertices.data(), vertices.size(), state.iterations() * batch);
    bench::ReportAgainstMemcpy(state, vertices.size() * size_t(batch), seconds, baseline);
}
BENCHMARK(BM_InlineFromApplicationMemory)->Arg(1)->Arg(333)->UseManualTime();

// Three vertices fetched by the GPU from a vertex buffer: the sequential packet.
void BM_SequentialFromVertexBuffer(benchmark::State& state) {
    Device d;
    if (!d.Ready() || !d.BindVertexBuffer(Vertices(3))) {
        state.SkipWithError("no device or no vertex buffer");
        return;
    }
    const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
    bool ok = false;
    TimeBatches(
        state, d, 3, [&] { return d.funcs.pfnDrawPrimitive(d.create.hDevice, &draw, nullptr); }, &ok);
    if (!ok)
        state.SkipWithError("a draw wrote nothing or a flush failed");
}
BENCHMARK(BM_SequentialFromVertexBuffer)->UseManualTime();

// 3,000 16-bit indices from application memory over 1,000 vertices of a vertex buffer: one inline-indices packet.
void BM_IndexedInlineIndices(benchmark::State& state) {
    Device d;
    constexpr uint32_t kVertices = 1000, kIndices = 3000;
    if (!d.Ready() || !d.BindVertexBuffer(Vertices(kVertices))) {
        state.SkipWithError("no device or no vertex buffer");
        return;
    }
    std::vector<uint16_t> indices(kIndices);
    for (uint32_t i = 0; i < kIndices; ++i)
        indices[i] = static_cast<uint16_t>((i / 3 * 337) % (kVertices / 3) * 3 + i % 3); // one cell's three
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 draw{kTriangleList, 0, 0, kVertices, 0, kIndices / 3};
    bool ok = false;
    const double seconds = TimeBatches(
        state, d, kIndices,
        [&] { return d.funcs.pfnDrawIndexedPrimitive2(d.create.hDevice, &draw, 2, indices.data(), nullptr); }, &ok);
    if (!ok) {
        state.SkipWithError("a draw wrote nothing or a flush failed");
        return;
    }
    const auto batch = static_cast<benchmark::IterationCount>(state.counters["draws_per_iteration"].value);
    bench::AlignedBuffer to(kIndices * 2);
    const double baseline = bench::MemcpySeconds(to.data, indices.data(), kIndices * 2, state.iterations() * batch);
    bench::ReportAgainstMemcpy(state, size_t{kIndices} * 2 * size_t(batch), seconds, baseline);
}
BENCHMARK(BM_IndexedInlineIndices)->UseManualTime();

// 10,000 pretransformed triangles from application memory under point fill with flat shading: the CPU-side
// emitter writes one point packet per triangle (the draw crosses command buffers).
void BM_PointFillTriangles(benchmark::State& state) {
    Device d;
    constexpr uint32_t kTriangles = 10000, kFillMode = 8, kShadeMode = 9, kCullMode = 22;
    if (!d.Ready()) {
        state.SkipWithError("no device");
        return;
    }
    const std::vector<uint8_t> vertices = Vertices(3 * kTriangles);
    const D3DDDIARG_SETSTREAMSOURCEUM stream{0, kVertexBytes};
    d.funcs.pfnSetStreamSourceUm(d.create.hDevice, &stream, vertices.data());
    for (const D3DDDIARG_RENDERSTATE rs : {D3DDDIARG_RENDERSTATE{kFillMode, 1}, D3DDDIARG_RENDERSTATE{kShadeMode, 1},
                                           D3DDDIARG_RENDERSTATE{kCullMode, 1}})
        d.funcs.pfnSetRenderState(d.create.hDevice, &rs);
    const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, kTriangles};
    bool ok = false;
    TimeBatches(
        state, d, 3 * kTriangles, [&] { return d.funcs.pfnDrawPrimitive(d.create.hDevice, &draw, nullptr); }, &ok);
    if (!ok)
        state.SkipWithError("a draw wrote nothing or a flush failed");
    state.counters["triangles_per_second"] =
        benchmark::Counter(double(kTriangles) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointFillTriangles)->UseManualTime();

// ---- fixed-function draws

// CPU time of the calling thread: the draw's own cost, whatever else the machine runs.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Draws of `one` (after the first, which re-emits the state) that a fresh command buffer takes before a
// reservation submits it. A buffer is submitted before it is full when one of its limits is reached first (the
// weight of its index-buffer packets, its patch or allocation list): such a submission runs the kernel's intake
// and the adapter model on the calling thread, and a batch that holds one measures it, not the draw. Draws up to
// `cap` are tried; the buffer is flushed afterwards. 0 when a flush failed.
template <typename Draw> uint32_t DrawsBeforeASubmission(Device& d, Draw& one, uint32_t cap) {
    if (!d.Flush())
        return 0;
    const ULONG fence = d.gpu->LastSubmittedFence();
    uint32_t fit = 0;
    (void)one();
    while (fit < cap && d.gpu->LastSubmittedFence() == fence) {
        (void)one();
        if (d.gpu->LastSubmittedFence() == fence)
            ++fit;
    }
    return d.Flush() ? fit : 0;
}

// Times batches of `one` (a draw, with whatever it changes first) on the calling thread's CPU clock, each batch
// held in one command buffer (half a buffer, or fewer draws where another of the buffer's limits would submit it
// first) and submitted between batches outside the time; beside it memcpy of the command words one such draw
// writes, as many times, on the same clock in the same run. A submission inside a timed batch stops the row with
// an error. A batch's first draw re-emits the whole state into the fresh buffer with a full validation, most of its
// code cold after the submission: it is timed on its own ("ns_first_draw", per batch), and "ns_per_draw" is the
// time of the draws after it, the draws "dwords_per_draw" describes.
// A read of the thread CPU clock costs about 1.6 us on the machines measured, so one read's share in an interval
// is some 1.8 ns a draw in a batch of 896: the clock's share of an interval is measured after each submission (two
// reads back to back, "ns_clock_interval") and taken out of every timed interval. Counters: "dwords_per_draw",
// "draws_per_batch", "ns_first_draw", "ns_per_draw", "ns_words_memcpy" (the copy of one draw's words into one small
// buffer, hot), "ns_words_copy_after_submission" (the same copy into a destination as large as the words of a
// batch's draws after the first, written right after each submission as the draws' buffer is: what the memory the
// words land in costs; per copy), "ns_clock_interval" and "x_words_memcpy" ("ns_per_draw" over "ns_words_memcpy").
// The copy runs between the submission and the next batch, on its own destination only; the draws showed no change
// without it.
// The goal of a draw that changes nothing but its own arguments, stated beside each such row: at most
// kGoalNsPerDraw ns, and at most twice its words' copy plus the checks a caller is owed. Those checks are timed in
// the same run as the device function answering a draw of the same shape that its checks refuse
// ("owed_checks_ns": the entry and every check, nothing emitted). Since the armed draw lane takes its draws before the
// argument checks, checking them itself against its copy of their limits, such a draw goes through the lane's checks
// first (they refuse it), then the argument checks: the device function's own way for a draw it refuses. Counters
// "goal_ns" (150), "goal_words_ns" (2 x "ns_words_memcpy" + "owed_checks_ns") and "x_goal_words" ("ns_per_draw" over
// "goal_words_ns": at most 1 meets it).
constexpr double kGoalNsPerDraw = 150;

// `maxBatch` (0: none) caps the draws of a batch: each batch's submission has the adapter model run every draw
// outside the time, and rows of one-dword draws would otherwise hold some 28,000 of them a batch.
template <typename Draw, typename Refused>
void TimeDrawsAgainstTheirWords(benchmark::State& state, Device& d, Draw one, Refused refused, bool goal,
                                uint32_t maxBatch = 0) {
    // Two draws to learn the size of a draw after the first of a buffer.
    bool ok = d.Flush();
    (void)one();
    const uint32_t before = d.Position();
    (void)one();
    const uint32_t words = d.Position() - before;
    ok = ok && words != 0 && d.Flush();
    if (!ok) {
        state.SkipWithError("a draw wrote nothing or a flush failed");
        return;
    }
    uint32_t batch = DrawsPerBatch(d, words);
    if (maxBatch != 0)
        batch = std::min(batch, maxBatch);
    if (!bench::SmokeRun()) {
        // Seven eighths of what one buffer takes, so that the batch's first draw, which re-emits the state, and
        // the draws' alternation leave room to spare.
        const uint32_t fit = DrawsBeforeASubmission(d, one, batch);
        if (fit < 8) {
            state.SkipWithError("a buffer takes too few draws, or a flush failed");
            return;
        }
        batch = std::min(batch, fit - fit / 8);
    }
    if (batch < 2) {
        state.SkipWithError("a batch holds no draw after its first");
        return;
    }
    // Where the words land: the draws after the first of a batch write `words` dwords each into a command buffer
    // the last submission's intake and adapter model ran over; the same words' copy into a destination as large,
    // written right after each submission, is timed beside them.
    const uint32_t after = batch - 1;
    const std::vector<uint32_t> command(words, 0x90001A00u);
    bench::AlignedBuffer landing(size_t{after} * words * 4);
    double seconds = 0, firstSeconds = 0, copyAfterSeconds = 0, clockSeconds = 0;
    for (auto _ : state) {
        const ULONG fence = d.gpu->LastSubmittedFence();
        const double t0 = ThreadSeconds();
        benchmark::DoNotOptimize(one());
        const double t1 = ThreadSeconds();
        for (uint32_t k = 1; k < batch; ++k)
            benchmark::DoNotOptimize(one());
        const double t2 = ThreadSeconds();
        state.SetIterationTime(t2 - t0);
        firstSeconds += t1 - t0;
        seconds += t2 - t1;
        if (d.gpu->LastSubmittedFence() != fence) {
            state.SkipWithError("a submission fell inside a timed batch");
            return;
        }
        if (!d.Flush()) {
            state.SkipWithError("a flush failed");
            return;
        }
        // The first clock read after a submission costs more than the next (its own path is cold): one read
        // untimed, then the copy, then the clock's share of an interval, two reads back to back.
        (void)ThreadSeconds();
        const double c0 = ThreadSeconds();
        for (uint32_t k = 0; k < after; ++k) {
            std::memcpy(landing.data + size_t{k} * words * 4, command.data(), size_t{words} * 4);
            benchmark::ClobberMemory();
        }
        const double c1 = ThreadSeconds();
        copyAfterSeconds += c1 - c0;
        clockSeconds += ThreadSeconds() - c1;
    }
    // memcpy of one draw's command words, as many times, on the same clock, into one small buffer.
    bench::AlignedBuffer to(size_t{words} * 4);
    const auto copies = state.iterations() * after;
    const double c0 = ThreadSeconds();
    for (benchmark::IterationCount i = 0; i < copies; ++i) {
        std::memcpy(to.data, command.data(), size_t{words} * 4);
        benchmark::ClobberMemory();
    }
    const double copySeconds = ThreadSeconds() - c0;
    const double draws = double(copies);
    state.counters["dwords_per_draw"] = words;
    state.counters["draws_per_batch"] = batch;
    const double batches = double(state.iterations());
    state.counters["ns_clock_interval"] = batches > 0 ? clockSeconds * 1e9 / batches : 0;
    firstSeconds -= clockSeconds;
    seconds -= clockSeconds;
    copyAfterSeconds -= clockSeconds;
    state.counters["ns_first_draw"] = batches > 0 ? firstSeconds * 1e9 / batches : 0;
    state.counters["ns_per_draw"] = draws > 0 ? seconds * 1e9 / draws : 0;
    state.counters["ns_words_memcpy"] = draws > 0 ? copySeconds * 1e9 / draws : 0;
    state.counters["ns_words_copy_after_submission"] = draws > 0 ? copyAfterSeconds * 1e9 / draws : 0;
    state.counters["x_words_memcpy"] = copySeconds > 0 ? seconds / copySeconds : 0;
    if (!goal)
        return;
    // The owed checks: as many refused draws of the same shape, on the same clock.
    const double r0 = ThreadSeconds();
    for (benchmark::IterationCount i = 0; i < copies; ++i)
        benchmark::DoNotOptimize(refused());
    const double checkSeconds = ThreadSeconds() - r0;
    const double checksNs = draws > 0 ? checkSeconds * 1e9 / draws : 0;
    const double goalWordsNs = 2 * state.counters["ns_words_memcpy"].value + checksNs;
    state.counters["owed_checks_ns"] = checksNs;
    state.counters["goal_ns"] = kGoalNsPerDraw;
    state.counters["goal_words_ns"] = goalWordsNs;
    state.counters["x_goal_words"] = goalWordsNs > 0 ? state.counters["ns_per_draw"].value / goalWordsNs : 0;
}

// A lit, transformed triangle without a vertex shader: position, normal and colour from a vertex buffer, one
// directional light, world, view and projection set. Range 0 draws with nothing changed in between; range 1
// changes the world matrix before every draw (the generated program stays, its world-dependent constants are
// recomputed and sent: a full validation, its 51 words reported beside their copy); range 2 draws from vertex 0 and
// 3 in turn, so that the stream's base words and their patch entry change with every draw. Ranges 0 and 2 are the
// draws the armed draw lane takes (engine/draw_entry.cpp, DrawThroughArmedLane): its own checks, one compare of the
// counted room and the words appended, with no validation, draw slot or surface preparation. Goals for them: at
// most kGoalNsPerDraw ns and "x_goal_words" at most 1 (twice the words' copy plus the checks a caller is owed); range
// 0 also within 3x the copy of its one command word ("x_words_memcpy"). The refused draw past the buffer times the
// owed checks.
void BM_FixedFunctionDraw(benchmark::State& state) {
    Device d;
    constexpr uint8_t kFloat3 = 2, kColor = 4, kPosition = 0, kNormal = 3, kColour = 10;
    static const D3DDDIVERTEXELEMENT kLit[] = {
        {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat3, 0, kNormal, 0}, {0, 24, kColor, 0, kColour, 0}};
    constexpr uint32_t kLitBytes = 28, kTsView = 2, kTsProjection = 3, kTsWorld = 256, kRsLighting = 137;
    std::vector<uint8_t> vertices(6 * kLitBytes); // two triangles: range 2 draws from vertex 0 and 3 in turn
    for (uint32_t i = 0; i < 6; ++i) {
        const float v[6] = {(float(i % 3) - 1.0f) * kSpan, float(i % 2) * kSpan, 0.5f, 0.0f, 0.0f, -1.0f};
        const uint32_t colour = 0xFF8040C0u;
        std::memcpy(&vertices[i * kLitBytes], v, sizeof v);
        std::memcpy(&vertices[i * kLitBytes + 24], &colour, 4);
    }
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    const D3DDDI_HANDLE h = d.create.hDevice;
    if (!d.Ready() || d.funcs.pfnCreateVertexShaderDecl(h, &decl, kLit) != S_OK ||
        d.funcs.pfnSetVertexShaderDecl(h, decl.ShaderHandle) != S_OK || !d.BindVertexBuffer(vertices, kLitBytes)) {
        state.SkipWithError("no device, declaration or vertex buffer");
        return;
    }
    D3DDDIARG_SETTRANSFORM world{kTsWorld, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 2, 1}};
    const D3DDDIARG_SETTRANSFORM view{kTsView, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1}};
    const D3DDDIARG_SETTRANSFORM projection{kTsProjection, {1.3f, 0, 0, 0, 0, 1.7f, 0, 0, 0, 0, 1, 1, 0, 0, -0.5f, 0}};
    const D3DDDIARG_RENDERSTATE lighting{kRsLighting, 1};
    D3DDDIARG_CREATELIGHT light{0};
    D3DDDI_LIGHT data{};
    data.Type = 3;
    data.Diffuse[0] = data.Diffuse[1] = data.Diffuse[2] = 1;
    data.Direction[2] = 1;
    D3DDDIARG_SETLIGHT set{0, D3DDDI_LIGHT_DATA}, enable{0, D3DDDI_LIGHT_ENABLE};
    d.funcs.pfnSetTransform(h, &world);
    d.funcs.pfnSetTransform(h, &view);
    d.funcs.pfnSetTransform(h, &projection);
    d.funcs.pfnSetRenderState(h, &lighting);
    d.funcs.pfnCreateLight(h, &light);
    d.funcs.pfnSetLight(h, &set, &data);
    d.funcs.pfnSetLight(h, &enable, nullptr);
    const bool changeWorld = state.range(0) == 1;
    const bool newStart = state.range(0) == 2;
    D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
    uint32_t turn = 0;
    auto one = [&] {
        if (changeWorld) {
            world.Matrix[12] = (++turn & 1) ? 0.5f : 0.25f;
            d.funcs.pfnSetTransform(h, &world);
        }
        if (newStart)
            draw.VStart = (++turn & 1) ? 3 : 0;
        return d.funcs.pfnDrawPrimitive(h, &draw, nullptr);
    };
    // Past the buffer's six vertices: refused by the range check.
    const D3DDDIARG_DRAWPRIMITIVE past{kTriangleList, 4, 1};
    TimeDrawsAgainstTheirWords(
        state, d, one, [&] { return d.funcs.pfnDrawPrimitive(h, &past, nullptr); }, !changeWorld);
}
// Outside the smoke run, 50 ms of timed draws a row, as the indexed rows: each batch's submission runs in the adapter
// model outside the time, and at some 20-40 ns a draw the default half second of timed draws takes thousands of
// batches (six minutes for one row).
void ShortRows(benchmark::internal::Benchmark* rows) {
    if (!bench::SmokeRun())
        rows->MinTime(0.05);
}
BENCHMARK(BM_FixedFunctionDraw)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Apply(ShortRows);

// The checks a draw from one vertex buffer is owed, done leanly on the draw's own arguments: the device, the type,
// a count that gives vertices, and the vertices it names within the stream (in 64 bits); with the checks a set
// before it is owed (the state or stage number in range, the value compared with the one held, a texture handle
// taken to its surface). What a lean driver could not skip; the baseline of the state-change rows.
struct LEAN_LIMITS {
    const void* device;
    uint64_t streamVertices; // the vertices the bound buffer holds at its offset and stride
    uint32_t heldValue;      // the value the state set holds
    const void* surfaces[2]; // the surfaces of the two texture handles
};
[[gnu::noinline]] bool LeanDrawChecks(const LEAN_LIMITS& l, const void* device, const D3DDDIARG_DRAWPRIMITIVE& draw) {
    if (!device || device != l.device || draw.PrimitiveType < 1 || draw.PrimitiveType > 6 || draw.PrimitiveCount == 0)
        return false;
    static constexpr uint8_t kPerPrimitive[7] = {0, 1, 2, 1, 3, 1, 1};
    static constexpr uint8_t kExtra[7] = {0, 0, 0, 1, 0, 2, 2};
    const uint64_t vertices =
        uint64_t{draw.PrimitiveCount} * kPerPrimitive[draw.PrimitiveType] + kExtra[draw.PrimitiveType];
    return uint64_t{draw.VStart} + vertices <= l.streamVertices;
}
[[gnu::noinline]] bool LeanSetChecks(LEAN_LIMITS& l, uint32_t stage, uint32_t state, uint32_t value, uint32_t handle) {
    if (stage > 15 || state > 255)
        return false;
    const void* surface = handle < 2 ? l.surfaces[handle] : nullptr;
    benchmark::DoNotOptimize(surface);
    const bool changed = value != l.heldValue;
    l.heldValue = value;
    return changed || surface != nullptr || handle >= 2;
}

// A textured triangle of a few pixels (pre-transformed position, colour and one texture coordinate set) from a
// vertex buffer, stage 0 sampling a 4 x 4 texture, drawn after a set in every iteration: range 0 a render state
// set to the value it holds (D3DRS_ALPHABLENDENABLE 0), 1 a texture-stage state set to the value it holds (stage 0
// COLOROP MODULATE), 2 D3DRS_ALPHABLENDENABLE 0 and 1 in turn, 3 D3DRS_ZFUNC LESSEQUAL and ALWAYS in turn, 4 stage
// 0 ADDRESSU WRAP and CLAMP in turn, 5 SetTexture to one texture and another in turn, 6 SetTexture to the texture
// bound (a binding that marks the stage's texture again). The set is timed with its draw. Goals: ranges 0 and 1 at
// most kGoalRedundantSetNs ns; ranges 2 to 6 at most kGoalStateChangeNs ns and "x_goal_words" at most
// kGoalStateChangeOverWords, where the baseline is the copy of the draw's words plus the lean checks the set and
// the draw are owed (LeanSetChecks, LeanDrawChecks, timed in the same run: "owed_checks_ns").
constexpr double kGoalRedundantSetNs = 40, kGoalStateChangeNs = 250, kGoalStateChangeOverWords = 3;
// Draws a batch, and batches a row (outside the smoke run): the adapter model runs each submitted draw in some
// 140,000 instructions outside the time, so a row's timed draws are counted, not timed to a minimum.
constexpr uint32_t kStateChangeBatch = 1024, kStateChangeBatches = 32;
void BM_StateChangeDraw(benchmark::State& state) {
    Device d;
    constexpr uint8_t kFloat2 = 1, kFloat4 = 3, kColor = 4, kPositionT = 9, kColour = 10, kTexcoord = 5;
    static const D3DDDIVERTEXELEMENT kTextured[] = {
        {0, 0, kFloat4, 0, kPositionT, 0}, {0, 16, kColor, 0, kColour, 0}, {0, 20, kFloat2, 0, kTexcoord, 0}};
    constexpr uint32_t kBytes = 28, kVertices = 3;
    std::vector<uint8_t> vertices(kVertices * kBytes);
    for (uint32_t i = 0; i < kVertices; ++i) {
        const float v[4] = {10.0f + float(i % 2) * 4, 10.0f + float(i / 2) * 4, 0.5f, 1.0f};
        const uint32_t colour = 0xFF8040C0u;
        const float uv[2] = {float(i % 2), float(i / 2)};
        std::memcpy(&vertices[i * kBytes], v, sizeof v);
        std::memcpy(&vertices[i * kBytes + 16], &colour, 4);
        std::memcpy(&vertices[i * kBytes + 20], uv, sizeof uv);
    }
    const D3DDDI_HANDLE h = d.create.hDevice;
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    if (!d.Ready() || d.funcs.pfnCreateVertexShaderDecl(h, &decl, kTextured) != S_OK ||
        d.funcs.pfnSetVertexShaderDecl(h, decl.ShaderHandle) != S_OK || !d.BindVertexBuffer(vertices, kBytes)) {
        state.SkipWithError("no device, declaration or vertex buffer");
        return;
    }
    D3DDDI_HANDLE textures[2] = {};
    for (uint32_t t = 0; t < 2; ++t) {
        textures[t] = d.CreateResource(D3DDDIFMT_A8R8G8B8, 4, 4, 0, D3DDDI_RESOURCE_TEXTURE, 0x7310 + t);
        if (!textures[t]) {
            state.SkipWithError("no texture");
            return;
        }
    }
    constexpr uint32_t kRsZFunc = 23, kRsAlphaBlend = 27, kCmpLessEqual = 4, kCmpAlways = 8;
    constexpr uint32_t kTssColorOp = 1, kTssAddressU = 13, kTopModulate = 4, kWrap = 1, kClamp = 3;
    if (d.funcs.pfnSetTexture(h, 0, textures[0]) != S_OK) {
        state.SkipWithError("the texture was not bound");
        return;
    }
    const auto kind = state.range(0);
    const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
    uint32_t turn = 0;
    LEAN_LIMITS limits{h, kVertices, 0, {textures[0], textures[1]}};
    // The set of each row: (stage, state, value in turn) for the lean checks; the device function called.
    struct Set {
        uint32_t stage, state, values[2];
    };
    Set set{0, kRsAlphaBlend, {0, 0}};
    switch (kind) {
        case 1:
            set = {0, kTssColorOp, {kTopModulate, kTopModulate}};
            break;
        case 2:
            set = {0, kRsAlphaBlend, {1, 0}};
            break;
        case 3:
            set = {0, kRsZFunc, {kCmpAlways, kCmpLessEqual}};
            break;
        case 4:
            set = {0, kTssAddressU, {kClamp, kWrap}};
            break;
        case 5:
            set = {0, 0, {1, 0}};
            break;
        case 6:
            set = {0, 0, {0, 0}};
            break;
        default:
            break;
    }
    const auto setRenderState = d.funcs.pfnSetRenderState;
    const auto setStageState = d.funcs.pfnSetTextureStageState;
    const auto setTexture = d.funcs.pfnSetTexture;
    const auto drawPrimitive = d.funcs.pfnDrawPrimitive;
    auto one = [&] {
        const uint32_t value = set.values[++turn & 1];
        if (kind == 0 || kind == 2 || kind == 3) {
            const D3DDDIARG_RENDERSTATE rs{set.state, value};
            setRenderState(h, &rs);
        } else if (kind == 1 || kind == 4) {
            const D3DDDIARG_TEXTURESTAGESTATE tss{set.stage, set.state, value};
            setStageState(h, &tss);
        } else {
            setTexture(h, set.stage, textures[value]);
        }
        return drawPrimitive(h, &draw, nullptr);
    };
    auto lean = [&] {
        const uint32_t value = set.values[++turn & 1];
        const bool setOk = LeanSetChecks(limits, set.stage, set.state, value, kind >= 5 ? value : 2);
        return LeanDrawChecks(limits, h, draw) && setOk;
    };
    TimeDrawsAgainstTheirWords(state, d, one, lean, true, kStateChangeBatch);
    if (!state.counters.count("ns_per_draw"))
        return;
    const bool redundant = kind <= 1;
    state.counters["goal_ns"] = redundant ? kGoalRedundantSetNs : kGoalStateChangeNs;
    // The draw (with its set) over its words' copy plus the lean checks owed: at most kGoalStateChangeOverWords.
    const double wordsAndChecks = state.counters["ns_words_memcpy"].value + state.counters["owed_checks_ns"].value;
    state.counters["x_words_and_checks"] =
        wordsAndChecks > 0 ? state.counters["ns_per_draw"].value / wordsAndChecks : 0;
}
BENCHMARK(BM_StateChangeDraw)->DenseRange(0, 6)->UseManualTime()->Apply([](benchmark::internal::Benchmark* rows) {
    if (!bench::SmokeRun())
        rows->Iterations(kStateChangeBatches);
});

// The shader rows' vertex (position, colour) and the two pass-through shaders they draw with.
// vs_2_0: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, v1. ps_2_0: dcl v0; mov oC0, v0.
namespace pass_through {
constexpr uint8_t kFloat3 = 2, kColor = 4, kPosition = 0, kColour = 10;
const D3DDDIVERTEXELEMENT kElements[] = {{0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kColor, 0, kColour, 0}};
const uint32_t kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
                                  0x02000001, 0xC00F0000, 0x90E40000, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
const uint32_t kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                                 0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};
} // namespace pass_through

// A triangle through the application's shaders (vs_2_0 and ps_2_0 copying position and colour) from a vertex
// buffer: range 0 with nothing changed between draws, range 1 from vertex 0 and 3 in turn. A pixel program that
// writes no depth lets the draw take the lane as a fixed-function one does; one that writes depth takes the full
// validation. Goals as for BM_FixedFunctionDraw's ranges 0 and 2: at most kGoalNsPerDraw ns and "x_goal_words" at
// most 1.
void BM_ShaderDraw(benchmark::State& state) {
    using namespace pass_through;
    Device d;
    constexpr uint32_t kBytes = 16;
    std::vector<uint8_t> vertices(6 * kBytes); // two triangles: range 1 draws from vertex 0 and 3 in turn
    for (uint32_t i = 0; i < 6; ++i) {
        const float v[3] = {(float(i % 3) * 0.5f - 0.5f) * kSpan, (float(i % 2) - 0.5f) * kSpan, 0.5f};
        const uint32_t colour = 0xFF204080u + i;
        std::memcpy(&vertices[i * kBytes], v, sizeof v);
        std::memcpy(&vertices[i * kBytes + 12], &colour, 4);
    }
    const D3DDDI_HANDLE h = d.create.hDevice;
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kVertexShader, nullptr};
    D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
    if (!d.Ready() || d.funcs.pfnCreateVertexShaderDecl(h, &decl, kElements) != S_OK ||
        d.funcs.pfnSetVertexShaderDecl(h, decl.ShaderHandle) != S_OK || !d.BindVertexBuffer(vertices, kBytes) ||
        d.funcs.pfnCreateVertexShaderFunc(h, &vs, kVertexShader) != S_OK ||
        d.funcs.pfnSetVertexShaderFunc(h, vs.ShaderHandle) != S_OK ||
        d.funcs.pfnCreatePixelShader(h, &ps, kPixelShader) != S_OK ||
        d.funcs.pfnSetPixelShader(h, ps.ShaderHandle) != S_OK) {
        state.SkipWithError("no device, declaration, vertex buffer or shaders");
        return;
    }
    D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
    const bool newStart = state.range(0) != 0;
    uint32_t turn = 0;
    const D3DDDIARG_DRAWPRIMITIVE past{kTriangleList, 4, 1};
    TimeDrawsAgainstTheirWords(
        state, d,
        [&] {
            if (newStart)
                draw.VStart = (++turn & 1) ? 3 : 0;
            return d.funcs.pfnDrawPrimitive(h, &draw, nullptr);
        },
        [&] { return d.funcs.pfnDrawPrimitive(h, &past, nullptr); }, true);
}
BENCHMARK(BM_ShaderDraw)->Arg(0)->Arg(1)->UseManualTime()->Apply(ShortRows);

// Indexed draws from a 16-bit index buffer over a vertex buffer, nothing changed between them but the draw's own
// arguments: range 0 the start index (0 and 3 in turn), 1 the base vertex (0 and 3 in turn: the streams' base words
// with their patch entries as well), 2 the primitive count (1 and 2 in turn); the second argument 0 draws
// fixed-function, 1 through vs_2_0 and ps_2_0 (the shaders of BM_ShaderDraw). Each draw writes its index-buffer
// packet with its patch entry (two no-op words, the header and the address: 4 dwords), and the base-vertex rows the
// stream words before it (8 dwords). Goal: at most kGoalNsPerDraw ns per draw and "x_goal_words" at most 1, where the
// checks a caller is owed are the device, the type and count, the index range within the index buffer and the named
// vertices within every stream, in 64 bits.
// A batch holds 896 draws (the index-buffer packets' weight submits the buffer first), and each batch follows a
// submission that the adapter model runs on this thread: the batch's second draw, which arms the lane, finds most of
// its code and data cold, and its cost is spread over the batch's draws. The machine's speed changes by about half
// between phases that last seconds, so a row reads "x_goal_words" in either phase; the baselines are timed once after
// all of a row's batches (timed beside the draws they read slower, which would make the goal easier), so a row whose
// phase changes within it reads high or low by that change.
void BM_IndexedDraw(benchmark::State& state) {
    using namespace pass_through;
    Device d;
    constexpr uint32_t kBytes = 16, kVertices = 9, kIndexCount = 12, kFormatIndex16 = 101, kRsLighting = 137;
    std::vector<uint8_t> vertices(kVertices * kBytes);
    for (uint32_t i = 0; i < kVertices; ++i) {
        const float v[3] = {(float(i % 3) * 0.5f - 0.5f) * kSpan, (float(i % 2) - 0.5f) * kSpan, 0.5f};
        const uint32_t colour = 0xFF204080u + i;
        std::memcpy(&vertices[i * kBytes], v, sizeof v);
        std::memcpy(&vertices[i * kBytes + 12], &colour, 4);
    }
    const D3DDDI_HANDLE h = d.create.hDevice;
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    if (!d.Ready() || d.funcs.pfnCreateVertexShaderDecl(h, &decl, kElements) != S_OK ||
        d.funcs.pfnSetVertexShaderDecl(h, decl.ShaderHandle) != S_OK || !d.BindVertexBuffer(vertices, kBytes)) {
        state.SkipWithError("no device, declaration or vertex buffer");
        return;
    }
    // The index buffer: 0 to 5 twice.
    const D3DDDI_HANDLE indexBuffer =
        d.CreateResource(kFormatIndex16, kIndexCount * 2, 1, 1, D3DDDI_RESOURCE_INDEXBUFFER, 0x7302);
    D3DDDIARG_LOCK lock{};
    lock.hResource = indexBuffer;
    lock.Flags = D3DDDI_LOCK_RANGEVALID;
    lock.Range.Size = kIndexCount * 2;
    if (indexBuffer)
        (void)d.funcs.pfnLock(h, &lock);
    if (!lock.pSurfData) {
        state.SkipWithError("no index buffer");
        return;
    }
    for (uint32_t i = 0; i < kIndexCount; ++i) {
        const auto index = static_cast<uint16_t>(i % 6);
        std::memcpy(static_cast<uint8_t*>(lock.pSurfData) + 2 * i, &index, 2);
    }
    const D3DDDIARG_UNLOCK unlock{indexBuffer, 0, 0};
    (void)d.funcs.pfnUnlock(h, &unlock);
    const D3DDDIARG_SETINDICES indices{indexBuffer, 2};
    if (d.funcs.pfnSetIndices(h, &indices) != S_OK) {
        state.SkipWithError("the index buffer was not bound");
        return;
    }
    if (state.range(1) != 0) {
        D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof kVertexShader, nullptr};
        D3DDDIARG_CREATEPIXELSHADER ps{sizeof kPixelShader, nullptr};
        if (d.funcs.pfnCreateVertexShaderFunc(h, &vs, kVertexShader) != S_OK ||
            d.funcs.pfnSetVertexShaderFunc(h, vs.ShaderHandle) != S_OK ||
            d.funcs.pfnCreatePixelShader(h, &ps, kPixelShader) != S_OK ||
            d.funcs.pfnSetPixelShader(h, ps.ShaderHandle) != S_OK) {
            state.SkipWithError("no shaders");
            return;
        }
    } else {
        const D3DDDIARG_RENDERSTATE unlit{kRsLighting, 0};
        d.funcs.pfnSetRenderState(h, &unlit);
    }
    // Type, base vertex, MinIndex, NumVertices, start index, primitive count.
    D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kTriangleList, 0, 0, 6, 0, 1};
    // Base vertex 4 names vertices 4 to 9 of the nine: refused by the vertex range check, after the index range's.
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE past{kTriangleList, 4, 0, 6, 0, 1};
    // Which argument a row changes is chosen once, outside the timed loop: only the application's store of the
    // argument is timed with the draw, not the harness's choice of it.
    // Both timed loops hold the device function and the handle themselves, as an application does.
    const auto time = [&](auto changing) {
        const auto drawIndexed = d.funcs.pfnDrawIndexedPrimitive;
        TimeDrawsAgainstTheirWords(
            state, d,
            [&draw, drawIndexed, h, changing, turn = uint32_t{0}]() mutable {
                const bool odd = (++turn & 1) != 0;
                if constexpr (changing() == 0)
                    draw.StartIndex = odd ? 3 : 0;
                else if constexpr (changing() == 1)
                    draw.BaseVertexIndex = odd ? 3 : 0;
                else
                    draw.PrimitiveCount = odd ? 2 : 1;
                return drawIndexed(h, &draw);
            },
            [&past, drawIndexed, h] { return drawIndexed(h, &past); }, true);
    };
    if (state.range(0) == 0)
        time(std::integral_constant<int, 0>{});
    else if (state.range(0) == 1)
        time(std::integral_constant<int, 1>{});
    else
        time(std::integral_constant<int, 2>{});
}
// Outside the smoke run, 50 ms of timed draws a row: some 300 batches, each submitted and run by the adapter model
// in about 12 ms outside the time (the default half second would take minutes a row).
[[maybe_unused]] const bool kIndexedDrawRows = [] {
    benchmark::internal::Benchmark* rows = benchmark::RegisterBenchmark("BM_IndexedDraw", BM_IndexedDraw)
                                               ->Args({0, 0})
                                               ->Args({1, 0})
                                               ->Args({2, 0})
                                               ->Args({0, 1})
                                               ->Args({1, 1})
                                               ->Args({2, 1})
                                               ->UseManualTime();
    if (!bench::SmokeRun())
        rows->MinTime(0.05);
    return true;
}();

} // namespace
