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

// Pretransformed vertices spread over a 640 x 480 target.
std::vector<uint8_t> Vertices(uint32_t n) {
    std::vector<uint8_t> bytes(size_t{n} * kVertexBytes);
    for (uint32_t i = 0; i < n; ++i) {
        const float v[4] = {float(i % 640), float((i * 7) % 480), 0.5f, 1.0f};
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
        indices[i] = static_cast<uint16_t>((i * 337) % kVertices);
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
// time of the draws after it, the draws "dwords_per_draw" describes. (Before, "ns_per_draw" was a whole batch over
// all its draws: a row of 896 draws a batch carried some 20 ns of its first draw in each, one of 28,672 under 1 ns.)
// A read of the thread CPU clock costs about 1.6 us on the machines measured, so one read's share in an interval
// is some 1.8 ns a draw in a batch of 896: the clock's share of an interval is measured after each submission (two
// reads back to back, "ns_clock_interval") and taken out of every timed interval. Counters: "dwords_per_draw",
// "draws_per_batch", "ns_first_draw", "ns_per_draw", "ns_words_memcpy" (the copy of one draw's words into one small
// buffer, hot), "ns_words_copy_after_submission" (the same copy into a destination as large as the words of a
// batch's draws after the first, written right after each submission as the draws' buffer is: what the memory the
// words land in costs; per copy), "ns_clock_interval" and "x_words_memcpy" ("ns_per_draw" over "ns_words_memcpy").
// The copy runs between the submission and the next batch, on its own destination only; the draws showed no change
// without it (measured: `BM_IndexedDraw/0/0` 24.75 ns with it, 25.03 ns without, in consecutive runs).
// The goal of a draw that changes nothing but its own arguments, stated beside each such row: at most
// kGoalNsPerDraw ns, and at most twice its words' copy plus the checks a caller is owed. Those checks are timed in
// the same run as the device function answering a draw of the same shape that its checks refuse
// ("owed_checks_ns": the entry and every check, nothing emitted). Since the armed draw lane takes its draws before the
// argument checks, checking them itself against its copy of their limits, such a draw goes through the lane's checks
// first (they refuse it), then the argument checks: the device function's own way for a draw it refuses. Counters
// "goal_ns" (150), "goal_words_ns" (2 x "ns_words_memcpy" + "owed_checks_ns") and "x_goal_words" ("ns_per_draw" over
// "goal_words_ns": at most 1 meets it).
constexpr double kGoalNsPerDraw = 150;

template <typename Draw, typename Refused>
void TimeDrawsAgainstTheirWords(benchmark::State& state, Device& d, Draw one, Refused refused, bool goal) {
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
// recomputed and sent). The goal for range 0: at most 150 ns per draw, its words only the draw packet, and within
// 3x of "ns_words_memcpy". Measured on the shared 8-core machine under load (thread CPU time, median of 3): range 0
// wrote 1 dword per draw before and after the program loads stopped reserving and committing empty space, at
// 391 ns then 399 ns per draw (its words' copy 2.0 ns: about 200x, goal not reached); range 1, 51 dwords, 1,168
// ns then 1,005 ns. The clock's spread under that load hides the change; counted with callgrind, a range-0 draw
// went from 4,598 to 4,226 instructions and from three command-space reserves and commits to one.
// Since a draw with nothing changed skips the validation and the fixed-function program update (the record of
// the last validated draw, engine/draw_reuse_services.h): range 0, 1 dword, 435 ns before and 104 ns after in one
// session (callgrind: 4,186 then 1,582 instructions per draw): the 150 ns goal is reached; "within 3x of
// its words' copy" (about 2 ns) is not. Range 1 validates in full as
// before: 943 ns before (334x its words' copy), 1,574 ns in a later, more loaded run whose copy took 4.4 ns in
// place of 2.4 ns (349x): unchanged within the clock's spread.
// Goal for range 0: within 3x of writing its command words (memcpy of the same bytes, about 2 ns: some 6 ns, a
// few dozen instructions). Not reached. Counted again (callgrind, the draw entry inclusive): 1,622 instructions
// per range-0 draw, 133 ns median of 3 (its words' copy 2.1 ns); range 1, 51 dwords, 1,154 ns (copy 3.2 ns).
// After a new buffer's first draw began to send every constant its program reads: range 0, 1,622
// instructions and 125 ns (copy 2.2 ns, 58x); range 1, 1,211 ns (copy 5.3 ns in that more loaded run): the
// same within the clock's spread, as expected (one such draw per batch; an unchanged draw does not reach it).
// Where a range-0 draw's instructions go: the device-function entry and the checks of the draw's own
// arguments, about 140 (kept: a count past the buffer must still be refused); the no-change decision, about 250
// (the record compare runs twice, before the fixed-function program update and in the validation, since the
// draw slot between them may change the primitive type, path and draw-kind words it compares; the begin and
// confirm of the record); the draw slot, path choice and vertex-range check, about 440; the preparation of the
// surfaces the draw reads and writes, about 240; and the packet write, about 530 (reserve and commit through
// two operation tables, the commit folding the buffer's check trailer, the slot's base path and epilogue). The
// generation compare itself is a few instructions; what keeps the draw above 50x its words' copy is the draw
// slot and the packet write, which run for every draw. Reaching 3x would need a per-context record of the
// prepared draw path and surfaces keyed by the generation, and a packet write that appends to the reserved
// space with the trailer update inline; not attempted here.
// Since such a draw from the bound vertex buffers writes its packet from the draw entry itself
// (DrawUnchangedFromBuffers, engine/draw_entry.cpp: its own argument checks, one record compare, the packet
// appended and committed in one step, no draw slot, path choice, validation or surface preparation), measured in
// one session on the shared machine under heavy load (load average 27 on 8 cores; thread CPU time, median of 3):
// range 0, 173 ns before (its words' copy 3.0 ns, 81x) and 60 ns after (copy 2.3 ns, 26x; a single run 41 ns,
// 9x); callgrind, the draw entry inclusive: 1,622 then 697 instructions per draw. Range 1 validates in full as
// before: 1,490 ns before and 1,534 ns after (362x its copy), the same within the clock's spread.
// Goal for range 0 (within 3x of its words' copy): not reached. Of the 697 instructions, the argument checks
// take about 110 (kept: a count past the buffer must still be refused), the record compare about 85, the
// conditions of the short way about 100, the append about 250 (its room and class checks about 115, the commit
// folding the check trailer about 110), the device-function entry about 80 and the epilogue and target tracking
// about 45. Nearer 3x would need the append's checks kept as one "room left" word per buffer and the trailer
// folded once at submission in place of every commit.
// The append then wrote its packet, folded it into the check words and wrote the trailer in line (no general
// commit, no call for the GPU record); measured in one session under load (thread CPU time, median of 3, the
// program before and after run one after the other): range 0, 43 ns before (its words' copy 1.9 ns, 23x) and
// 34 ns after (copy 1.9 ns, 19x); callgrind, from the device function inclusive: 753 then 649 instructions per
// draw (the append 240 then 150). Range 1: 902 ns before, 872 ns after (346x), the same within the spread.
// Goal for range 0 (within 3x of its words' copy): not reached. What is left per draw: the argument checks and
// vertex range about 145 (kept), the no-change record compare about 85, the conditions of the short way about
// 140, the append about 150 (its checks against the buffer, the lists, the GPU count and the class marker, each
// kept: any one of them sends the draw the full way), the device-function entry about 75 and the target
// tracking and epilogue about 65. A few dozen instructions would need one key checked per draw in place of
// these conditions, with every writer of what they read keeping the key current; not attempted here.
// A draw that repeats the last one to go the short way (same context, type, start and count, the state generation
// unmoved and no draw the full way since) then found its conditions and packet header in one kept key
// (DRAW_REPEAT_KEY, engine/draw_reuse_services.h), checking per draw only what may change without a device
// function: marks, a submission, the current context, the GPU mask and the GPUs' requests. Callgrind, from the
// device function inclusive, in one session: 649 then 571 instructions per range-0 draw (the key's check 64 in
// place of the record compare and the short way's conditions, about 140). Thread CPU time under heavy load
// (load average 50 on 8 cores), the programs before and after run in turn, 3 each: 52, 54 and 57 ns before
// (median 54 ns, 19x its words' copy), 54, 56 and 60 ns after (median 56 ns, 21x; copy 2.1-3.9 ns): the clock's
// spread at that load is larger than the change. Range 1 after: 1,366 ns (406x), as before within the spread. Goal for
// range 0 (within 3x of its words' copy): not reached. What is left, about 570: the argument checks and vertex range
// about 145 (kept), the append about 150, the key's check about 64 (its out-of-line reads of the process state
// and the GPU), the target tracking about 38, the epilogue about 26 and the device-function entry about 75.
// The append then kept the room it found in the command-buffer manager until another writer of the buffer's state
// clears it, checking only the packet's end against it, and left folding its words into the check trailer to the
// next commit or the submission (once per buffer, not per draw). Callgrind, from the device function inclusive, in
// one session: 571 then 494 instructions per range-0 draw (the append 150 then 72: its entry checks, the room
// compare, the word and the position). Thread CPU time under heavy load (load average 25-32 on 8 cores): 45, 50
// and 41 ns, median 45 ns (its words' copy 2.2-5.2 ns: 21x, 10x and 16x); no build of the program before the change ran
// in the same session at that load, so the clock shows no before-and-after. Goal for range 0 (within 3x of its words'
// copy): not reached. What is left, about 494: the argument checks and vertex range about 145 (kept: Direct3D 9 refuses
// a draw outside its buffers), the device-function entry about 75 (two takes of the placeholder mark through a
// function-local log), the key's check about 64, the append about 72, the target tracking about 38, the epilogue about
// 26 and the draw entry's own conditions about 69. Within 3x of a 2 ns copy is a few dozen instructions: below what the
// argument checks alone cost, so the goal is out of reach while they run per draw.
// Range 1 (callgrind, per draw, about 7,400 instructions): the world-dependent constants (world-view product, its
// inverse for the normals, world-view-projection, transposes) about 1,840, their upload packets in the vertex
// program load about 1,420, the pixel program's full validation about 1,075 (its variant, load and constants,
// none of which a world change touches) and the rest of the full-way validation and draw about 2,900. The
// pixel side is revalidated because any device function moves the one state generation; a world change that
// re-emits only its constants would need a generation per part of the state.
// The state then got a generation per part (engine/draw_reuse_services.h): a transform, material, light or vertex
// shader constant moves only the vertex-constants part, and the full validation skips the pixel program while
// the pixel part has not moved and nothing else it reads differs. Callgrind, from the device function inclusive,
// the programs before and after built from the same tree in one session: range 1, 7,263 then 6,598 instructions
// per draw (the pixel program's validation, about 1,080, gone; the check of what it reads costs about 100 in its
// place); range 0, 494.8 then 494.9 (unchanged: it does not validate). Of range 1's 6,598: the world-dependent
// constants and their upload about 2,260 and the vertex program load about 1,420 (owed: every world-dependent
// constant changes), the rest of the validation about 1,200, the draw slot, path choice and surface preparation
// about 800, the argument checks about 140 and the short way tried first about 150. Thread CPU time before, one
// run under load: range 0, 36 ns (its words' copy 2.3 ns, 16x); range 1, 936 ns. Goal for range 0 (within 3x of
// its words' copy): not reached, for the reasons above (the argument checks alone exceed it).
// Range 2 draws from vertex 0 and 3 in turn, nothing else changed: the short way then stores the start, runs the
// stream binding and emits the streams' base words with their patch entries (5 dwords with the draw packet) in
// place of the full validation. Goal: at most 150 ns per draw and about twice its words' copy plus the checks a
// caller is owed. Measured in one session under load (thread CPU time, median of 3): 129 ns per draw (its words'
// copy 2.6 ns, 49x; 521-634 ns before); a single run at a higher load: 221 ns (copy 4.5 ns, 49x). Callgrind, from the
// device function inclusive, one run of the optimised build: 2,167 instructions per draw (4,812 before): the argument
// checks 143, the dirty register emission 1,003 (its prologue, block walk, reservation and patch entries), the
// dirty-handler run 384 (the stream binding among every group), the append after that emission about 300 (its first
// append after another write checks as a reservation does) and the rest of the short way about 270. 150 ns: met by the
// load; twice the words' copy plus the checks: not reached; a dedicated stream-base writer in place of the general
// dirty emission and handler run would be the next step. Ranges 0 and 1 in the same callgrind build: 454 instructions
// per range-0 draw.
// With the stream-base writer, then the base words staged and appended with the draw packet in one step
// (CmdBufAppendGroup: one check of the reservations' room, the patch entries written with the words), callgrind
// from the device function inclusive, both programs in one session: range 2, 1,742 then 1,278 instructions per
// draw (the base-word move and its group about 860, the argument checks 143, the rest of the short way about 270);
// range 0, 451 then 459. Thread CPU time, one run each at a load of 30 on 8 cores: range 2, 123 then 104 ns (its
// words' copy 1.9-2.0 ns: 61x then 55x). 150 ns: met; twice the words' copy plus the checks: not reached.
// The group append then kept its standing checks and the list entries it found by handle, summed its parts once, and
// the base-word writer kept the answer of its checks while the state generation stood; the draw packet's group
// record is built only when the start moves. Callgrind, from the device function inclusive less the submissions, per
// draw (each batch's first, fully validated draw included), both programs in one session: range 2, 1,348 then 1,140;
// range 0, 499 then 489. Twice the words' copy plus the owed checks: still not reached (see docs/measurements.md).
// With the draw lane (engine/draw_entry.cpp: a record prepared once per state generation holds the base words, their
// patch-entry templates, the bindings and the room counted; each draw checks what may move without the generation,
// works out its offsets and appends its words and entries in one step), measured the same way with the refused
// draws of "owed_checks_ns" switched off for the count, programs before (main) and after in one session: range 2,
// 1,127 then 392 instructions per draw (the argument checks 143, the lane 193); range 0, 476 then 353 (143 and 171).
// Thread CPU time at a load of 3-8 on 8 cores: range 2, 58-95 then 32-45 ns; range 0, 29-30 then 27-37 ns. Goals: 150
// ns met; twice the words' copy plus the owed checks (about 18.5 ns): not met, 1.7x and 1.5x that.
// With each batch's first draw timed apart (the timing function), three runs in one session, median: range 0, 18.7 ns
// a draw after the first (the first 35 us, 28,672 draws a batch); range 2, 23.0 ns (38 us, 5,734 draws);
// "x_goal_words" 1.79 and 1.76: not met (docs/measurements.md).
// The lane then was armed once on what may change without the generation (every draw of another way forgets it), and
// its draws from the held start and from another start of a one-stream lane run in line without a call (the count
// from the held start one compare, headers from a kept header of count 0, the copies at sizes known where they are
// compiled, the draw's own words written after the template's copy). Callgrind, the device function inclusive less
// the submissions and less the refused draws of "owed_checks_ns" (about 96 instructions each), each batch's first
// draw included: range 0, about 271 then about 152 instructions per draw (the lane itself 171 then 52); range 2,
// about 305 then about 206. Thread CPU time, draws after a batch's first, median of 3, in one session (partly under a
// parallel build): range 0, 16.3-19.6 ns before, 9.9-10.5 ns after (x_goal_words 1.15); range 2, 23.0-26.8 then
// 14.4-14.8 ns (1.59-1.69). Goals: 150 ns met; twice the words' copy plus the owed checks not met (about 1.15x and
// 1.6x): what is left is about 50 instructions of the lane on the held start, and the base words' copy with its
// entry on a new one.
// The lane then took its draws before the argument checks, checking them against its copy of their limits (the
// device function no longer calls the checks, the state generation or the thread's limits record for them), the draw
// from another start apart from the one from the held start, and a group's append no longer read its position back.
// Callgrind, the device function inclusive per drawn draw, less each batch's first draw and its second (the short
// way, which arms the lane), counted with the refused draws switched off: range 0, 84 instructions; range 2, 151. A
// refused draw (lane, then checks): about 132. Thread CPU time, draws after a batch's first, median of 3, one
// session (callgrind runs on other cores): range 0, 6.5 ns ("x_goal_words" 0.52); range 2, 11.4 ns (0.96). Goals: both
// met.
void BM_FixedFunctionDraw(benchmark::State& state) {
    Device d;
    constexpr uint8_t kFloat3 = 2, kColor = 4, kPosition = 0, kNormal = 3, kColour = 10;
    static const D3DDDIVERTEXELEMENT kLit[] = {
        {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat3, 0, kNormal, 0}, {0, 24, kColor, 0, kColour, 0}};
    constexpr uint32_t kLitBytes = 28, kTsView = 2, kTsProjection = 3, kTsWorld = 256, kRsLighting = 137;
    std::vector<uint8_t> vertices(6 * kLitBytes); // two triangles: range 2 draws from vertex 0 and 3 in turn
    for (uint32_t i = 0; i < 6; ++i) {
        const float v[6] = {float(i % 3) - 1.0f, float(i % 2), 0.5f, 0.0f, 0.0f, -1.0f};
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
// buffer, nothing changed between draws: the goal is at most 150 ns per draw, its words only the draw packet.
// Measured as above: 1 dword per draw, 591 ns before and 463 ns after (4,724 instructions per draw after, one
// reserve and commit): not reached. With the validation skipped for a draw with nothing changed: 359 ns before
// and 133 ns after in one session: reached.
// A draw through a pixel program that writes no depth then went the draw entry's short way as a fixed-function one
// does (range 0), and a draw from another start vertex with its stream base words (range 1). Callgrind, from the
// device function inclusive, one run of the optimised build: range 0, 451 instructions per draw (1,827 before),
// range 1, 2,162 (where the dirty register emission takes 1,003 and the handler run 384, as for the fixed-function
// range 2). Thread CPU time in one session under load (median of 3): range 0, 35 ns (its word's copy 2.4 ns, 13x;
// 183-203 ns before); range 1, 216 ns (its words' copy 4.8 ns in that run, 48x), 127 ns in a single later run. Goal
// (at most 150 ns, about twice the words' copy plus the owed checks): range 0 reaches 150 ns; range 1 only by the
// load, for the emission's cost above.
// With the base words and the draw packet appended in one step (as BM_FixedFunctionDraw range 2), same session:
// range 1, 1,743 then 1,279 instructions per draw, 119 then 87 ns (copy 2.3 ns, 53x then 39x); range 0, 450 then
// 458 instructions, 39 then 36 ns.
// With the group append's kept checks and list entries (as BM_FixedFunctionDraw range 2), measured the same way:
// range 1, 1,349 then 1,141 instructions per draw; range 0, 498 then 488.
// With the draw lane (as BM_FixedFunctionDraw): range 1, 1,128 then 383 instructions per draw, 61-63 then 31-45
// ns; range 0, 475 then 352, 30 then 26-37 ns. 150 ns met; twice the words' copy plus the owed checks (about 18.5 ns)
// not met (1.7x and 1.4x).
// With each batch's first draw timed apart (the timing function), three runs in one session, median: range 0, 25.3 ns
// a draw after the first (the first 47 us, 28,672 draws a batch); range 1, 26.6 ns (47 us, 5,734 draws);
// "x_goal_words" 1.61 and 1.67: not met.
// With the lane before the argument checks (as BM_FixedFunctionDraw), same measures: range 1, 151 instructions per
// drawn draw; 5.2 ns (range 0, "x_goal_words" 0.43) and 10.6 ns (range 1, 0.91). Goals: both met.
void BM_ShaderDraw(benchmark::State& state) {
    using namespace pass_through;
    Device d;
    constexpr uint32_t kBytes = 16;
    std::vector<uint8_t> vertices(6 * kBytes); // two triangles: range 1 draws from vertex 0 and 3 in turn
    for (uint32_t i = 0; i < 6; ++i) {
        const float v[3] = {float(i % 3) * 0.5f - 0.5f, float(i % 2) - 0.5f, 0.5f};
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
// stream words before it. Goal: at most 150 ns per draw and about twice its words' copy plus the checks a caller is
// owed (device, type and count, the index range within the index buffer and the named vertices within every
// stream, in 64 bits).
// Before the indexed short way (callgrind, from the device function inclusive, one run of the optimised build):
// about 2,880 instructions per fixed-function draw, whatever changed. After it and the dedicated stream-base
// writer, same measure: see docs/measurements.md (the figures of the day are kept there and in
// tools/bench_table.py's report of this program's JSON). With the draw's packets and patch entry appended in one
// checked step: about 1,260 instructions per draw whatever changed but the base vertex (2,050 before), 1,750-1,770
// with the base vertex (3,090-3,110 before).
// With the group append's kept checks, its list entries remembered by handle, the groups' parts summed at compile
// time and the base-word writer's checks kept while the state generation stands (callgrind, from the device function
// inclusive less the submissions, per draw with each batch's first draw, both programs in one session): start
// index 1,344 then 1,188 (fixed function), 1,328 then 1,180 (shaders); base vertex 1,845 then 1,557 and 1,835 then
// 1,552; count 1,350 then 1,175 and 1,336 then 1,170. Twice the words' copy plus the owed checks: not reached.
// With the draw lane (as BM_FixedFunctionDraw; the argument checks 180 instructions of each figure), fixed-function
// then shaders: start index 1,172 then 425 and 1,163 then 421; base vertex 1,550 then 467 and 1,544 then 464; count
// 1,168 then 426 and 1,163 then 421. Thread CPU time in the least loaded pair of runs: 75-102 ns before, 43-58 ns
// after (later, more loaded pairs overlap: 62-148 before, 45-99 after). 150 ns met; twice the words'
// copy plus the owed checks (about 19 ns) not met (2.3x to 3.1x).
// Why these rows gave 2-3x the non-indexed rows' time per draw (48.6-54.7 ns against 19.6-33.9) at similar
// instructions: a buffer takes 1,024 indexed draws, so a batch holds 896, and its first draw (the state re-emitted,
// a full validation: 19,130 instructions here, 18,287 for BM_FixedFunctionDraw/0, callgrind, the device function
// inclusive) runs with its code and records cold after the submission: 17-22 us, 38-51 us in a more loaded phase of
// the machine. Over 896 draws that is 19-57 ns a draw, over BM_FixedFunctionDraw/0's 28,672 under 2 ns; one clock
// read per batch added 1.8 ns more. In cache simulation (callgrind: L1 48 KiB, last level 1 MiB as the core's L2, no
// prefetch) that first draw misses 626 instruction and 314 data lines in L1 and 521 lines in the 1 MiB level; with
// a 32 MiB last level none. Timed apart (the timing function's counters), the draws after the first:
// 24.8-25.9 ns against 15.3-17.4 ns for the non-indexed rows at their own batch sizes, and 18.3-21.6 ns for those
// capped to 896 draws a batch, in consecutive runs; in a more loaded phase 29.7-38.4 ns against 29.7-32.6 ns for the
// capped non-indexed rows. Of what is left: the batch's second draw takes about 2,000 instructions (1,250
// non-indexed), the others 294 instructions each (the device function inclusive), and each of row 0/0 writes
// 40 bytes (4 words and a 24-byte patch entry: 0.63 lines a draw missing the simulated 1 MiB level, against 0.03
// for BM_FixedFunctionDraw/0). Reading every line of the command buffer and lists the batch writes before timing it
// gave no gain (25.5-26.9 ns against 24.8-25.9 ns; 26.4-33.4 against 29.7-34.8 in the loaded phase); the words'
// copy into a batch-sized destination after a submission took 1.4-2.8 ns more than into a hot one
// ("ns_words_copy_after_submission"). "x_goal_words": 1.9-2.8 (5.5 for row 0/0 in a run of the former timing).
// With the lane armed once and its draws from the held base and from another base of a one-stream lane in line
// (as BM_FixedFunctionDraw), the draw's index address, header and entry offsets written into the buffer after the
// template's copy: callgrind, the device function inclusive less the submissions and the refused draws, each batch's
// first draw included, row 0/0 about 317 then about 229 instructions per draw, row 1/0 about 358 then about 277.
// Thread CPU time, the draws after the first, median of 3, one session partly under a parallel build: rows */0 and
// */2 17.5-19.1 ns (x_goal_words 2.0-2.2), rows 1/* 24.3-26.7 ns (2.9-3.0). Goal not met.
// With the lane before the argument checks (as BM_FixedFunctionDraw), same measures: rows 0/0 and 0/1, 132
// instructions per drawn draw, row 1/0 191 (a refused draw about 147); 15.1-16.2 ns for rows 0/* and 2/*
// ("x_goal_words" 1.26-1.38), 22.7-23.2 ns for rows 1/* (1.86-1.94). Goal not met. A drawn draw costs fewer
// instructions than a refused one, yet about twice its time: a batch here is 896 draws, and what the lane reads and
// the code it runs come back from memory after each submission's run of the adapter model. Timed apart in a probe
// (not kept), the batch's second draw (the short way, arming the lane) took 1.8-2.5 us, 2-3 ns of each draw after
// the first; the draws from the third on 13.4 ns (row 0/0) and 18.5 ns (row 1/0).
// Most of that was a wait, not a cold cache: the device function read the draw's arguments as an 8-byte and a 16-byte
// block, and the lambda below has just written one of them with a 4-byte store, which the processor does not forward
// into a wider load (the refused draws read an unchanged record). With the arguments read one by one, and the entries'
// offsets no longer read back from the entries just stored (docs/measurements.md, "Lane draws without a stalled
// load"): callgrind as above, row 0/0 132 then 134 instructions per lane call, row 1/0 185 then 193; thread CPU time,
// program before and after one after the other (medians of 3), rows 0/0 and 2/0 16-17 ns then 11-12 ns in the
// machine's faster phase ("x_goal_words" 1.22-1.37 then 0.81-0.89) and 20-22 ns then 16-18 ns in its slower one
// (0.89-0.98 then 0.74-0.81), the shader rows 0/1 and 2/1 0.70-0.71; rows 1/* 23-28 ns then 15-20 ns faster (1.67-1.90
// then 1.14-1.30), 28-31 ns then 20-22 ns slower (1.37-1.50 then 0.98-1.03). Goals met but for the base-vertex rows.
// With the runtime's argument record handed to the lane whole and read a 4-byte field at a time (the draw from another
// base reached by a jump, no arguments on the stack), the one-stream condition in the lane's key, and the append's
// position and entry count read and written as one 8-byte field (docs/measurements.md, "Indexed lane draws reached by
// a jump"): callgrind as above, row 0/0 134 then 122 instructions per lane call (2/0 122), row 1/0 193 then 154
// (1/1 154). Thread CPU time, medians of 3: rows 1/* 1.09-1.30 then 1.07-1.22 "x_goal_words" in the faster phase,
// 0.98-1.09 then 0.92-1.09 in the slower; rows 0/* and 2/* 0.62-0.94 after. The base-vertex rows still miss the goal
// in the faster phase. Measured again on an idle machine (docs/measurements.md, "Indexed draws from another base:
// where the time varies"): row 1/0 0.88-0.94 in the first runs after the machine started, 1.16-1.26 in the faster
// phase later, 0.91-0.97 in the slower. Their lines' cold start accounts for about 1.2 ns of a draw; the rest of the
// spread was not traced to the draw's code. With the draw from another base saving no register (the room keeps where
// its groups go; the room checked and the moved start stored before the append) and the row's choice of argument made
// outside the timed loop (docs/measurements.md, "Indexed draws from another base without saved registers"):
// callgrind as above, row 1/0 about 145 then about 129 instructions per lane call; thread CPU time, faster phase,
// 14.6-16.9 then 13.0-15.5 ns ("x_goal_words" 1.16-1.38 then 1.05-1.25). Still not met there.
// Where that time goes (a probe that timed each batch's second draw apart, not kept): after the first draw's full
// validation, the second goes the short way and arms the lane, 2.1-3.5 us of cold code after the adapter model's
// run (some 2,800 instructions, row 1/0), 3-4 ns of each draw after the first; the draws from the fourth on cost some
// 9.6 ns each. Writing every line of the command buffer and the patch list before the batch changed nothing. With the
// short way arming the lane first and handing it the draw (its own emission only where no lane can be armed), the
// second draw runs about 970 instructions arming and 375 through the lane (its room counted) in place of some 1,100
// moving the start and 150 writing the index packet, and the third no longer falls back to count the room; its time
// (one probe run, 2.4 us) was not told apart from the machine's spread in "ns_per_draw".
// With the room counted on arming, so that the armed lane's own way takes that draw (docs/measurements.md, "The
// re-arming draw on the lane's own way"): in a probe of time-stamp ticks (slower phase), the second draw 6,800-6,980
// then 6,475-6,845 and the third 894-918 then 758-845, about 0.3 ns of each draw after the first; nine tenths of the
// second draw is code and data back from memory after the adapter model's run (575 ticks warm). Rows 1/*, fourteen
// runs in the faster phase: "x_goal_words" 0.89-0.99 (10.65-12.11 ns, the checks 8.0-9.1 ns), and 1.16 in one run
// whose phase changed between its draws and its baselines (the draws 14.1 ns, the checks 8.5 ns); 0.79-0.82 in the
// slower phase. Met but where the phase changes within a row: the baselines run after all of a row's batches.
void BM_IndexedDraw(benchmark::State& state) {
    using namespace pass_through;
    Device d;
    constexpr uint32_t kBytes = 16, kVertices = 9, kIndexCount = 12, kFormatIndex16 = 101, kRsLighting = 137;
    // Triangles of a few pixels: the adapter model rasterises each batch at its submission (outside the time), and
    // the draw's cost in the driver does not depend on its area.
    constexpr float kSpan = 0.01f;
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
