// The adapter model's rasteriser (platform/adapter/raster3d.h) drawing into an A8R8G8B8 target, each figure beside
// memcpy of the target's bytes in the same run on the thread CPU clock (counter "x_memcpy": the memcpy time over
// the draw's; the draw shades, samples and packs every pixel, so it stays well below 1). Counter "pixels_per_s":
// pixels written per second of CPU time.
//
// - TexturedQuad/<width>: a full-target quad of two triangles (width x 3/4 width; 1024 is the frame of
//   scripts/run), each pixel sampling a 256 x 256 texture bilinearly with perspective-correct coordinates.
//   Goal: the 1024 x 768 frame in at most 100 ms of one core (7.9 million pixels per second or more), so that
//   the model draws scripts/run's frame in well under a second.
// - GouraudQuad/<width>: the same quad with an interpolated colour and no texture.
// - Lines/<width>: 256 lines across the target (a fan from its centre) by the diamond-exit rule.
// - Points/<width>: one point of size 1 per 16 pixels of the target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/support/baselines.h"
#include "platform/adapter/raster3d.h"

namespace {

namespace r = plat::adapter::raster;

constexpr uint32_t kTextureSide = 256;
constexpr double kPi = 3.14159265358979323846;

struct Scene {
    explicit Scene(uint32_t width)
        : w(width), h(width * 3 / 4), target(size_t(w) * h * 4), copy(size_t(w) * h * 4),
          texels(size_t(kTextureSide) * kTextureSide * 4) {
        for (uint32_t i = 0; i < kTextureSide * kTextureSide; ++i) {
            const uint32_t v = 0xFF000000u | (i * 2654435761u >> 8);
            std::memcpy(texels.data + 4 * i, &v, 4);
        }
        texture = {texels.data, texels.size, kTextureSide * 4, kTextureSide, kTextureSide, r::Format::A8R8G8B8};
        state.target = {target.data, target.size, w * 4, w, h, r::Format::A8R8G8B8};
        state.cull = r::Cull::None;
        state.varyings = 2;
    }
    uint32_t w, h;
    bench::AlignedBuffer target, copy, texels;
    r::Image texture;
    r::Sampler sampler{r::Filter::Linear, r::Address::Wrap, r::Address::Wrap, 0};
    r::State state;
};

bool Textured(void* context, const r::PixelIn& in, float rgba[4]) {
    const Scene& s = *static_cast<const Scene*>(context);
    r::Sample(s.texture, s.sampler, in.varying[1][0], in.varying[1][1], rgba); // every texel lies inside
    return true;
}
bool Coloured(void*, const r::PixelIn& in, float rgba[4]) {
    std::memcpy(rgba, in.varying[0], 16);
    return true;
}

r::Vertex V(float x, float y, float rhw, float u, float v, float red) {
    r::Vertex out;
    out.x = x, out.y = y, out.z = 0.5f, out.rhw = rhw;
    out.varying[0][0] = red, out.varying[0][1] = 1 - red, out.varying[0][2] = 0.5f, out.varying[0][3] = 1;
    out.varying[1][0] = u, out.varying[1][1] = v;
    return out;
}

void Report(benchmark::State& state, Scene& s, uint64_t written, double drawSeconds) {
    const double copySeconds = bench::MemcpySeconds(s.copy.data, s.target.data, s.target.size, state.iterations());
    bench::ReportAgainstMemcpy(state, s.target.size, drawSeconds, copySeconds);
    state.counters["pixels_per_s"] = drawSeconds > 0 ? double(written) / drawSeconds : 0;
}

void Quad(benchmark::State& state, r::PixelShader shader) {
    Scene s(static_cast<uint32_t>(state.range(0)));
    s.state.shader = shader;
    s.state.shaderContext = &s;
    const float W = float(s.w), H = float(s.h);
    // A quad seen in perspective: the right-hand vertices are twice as far (1/w halved), the texture repeats 4 x 3.
    const r::Vertex a = V(-0.5f, -0.5f, 1.0f, 0, 0, 0), b = V(W, -0.5f, 0.5f, 4, 0, 1), c = V(-0.5f, H, 1.0f, 0, 3, 0),
                    d = V(W, H, 0.5f, 4, 3, 1);
    r::Stats stats;
    const double seconds = bench::StateLoopSeconds(state, [&] {
        r::DrawTriangle(s.state, a, b, c, &stats);
        r::DrawTriangle(s.state, b, d, c, &stats);
    });
    state.SetIterationTime(seconds);
    if (stats.written != uint64_t(s.w) * s.h * state.iterations()) {
        state.SkipWithError("the quad did not write every pixel");
        return;
    }
    Report(state, s, stats.written, seconds);
}

void TexturedQuad(benchmark::State& state) {
    Quad(state, Textured);
}
void GouraudQuad(benchmark::State& state) {
    Quad(state, Coloured);
}

void Lines(benchmark::State& state) {
    Scene s(static_cast<uint32_t>(state.range(0)));
    s.state.shader = Coloured;
    const float cx = float(s.w) / 2 + 0.3f, cy = float(s.h) / 2 + 0.2f, radius = float(s.h) / 2 - 1;
    std::vector<r::Vertex> ends;
    for (int i = 0; i < 256; ++i) {
        const double angle = 2 * kPi * i / 256;
        ends.push_back(V(cx + radius * float(std::cos(angle)), cy + radius * float(std::sin(angle)), 1, 0, 0, 0.5f));
    }
    const r::Vertex centre = V(cx, cy, 1, 0, 0, 0.5f);
    r::Stats stats;
    const double seconds = bench::StateLoopSeconds(state, [&] {
        for (const r::Vertex& e : ends)
            r::DrawLine(s.state, centre, e, false, &stats);
    });
    state.SetIterationTime(seconds);
    if (stats.written == 0) {
        state.SkipWithError("no line pixel written");
        return;
    }
    Report(state, s, stats.written, seconds);
}

void Points(benchmark::State& state) {
    Scene s(static_cast<uint32_t>(state.range(0)));
    s.state.shader = Coloured;
    std::vector<r::Vertex> points;
    for (uint32_t y = 0; y < s.h; y += 4)
        for (uint32_t x = 0; x < s.w; x += 4)
            points.push_back(V(float(x) + 0.3f, float(y) + 0.1f, 1, 0, 0, 0.25f));
    r::Stats stats;
    const double seconds = bench::StateLoopSeconds(state, [&] {
        for (const r::Vertex& p : points)
            r::DrawPoint(s.state, p, 1.0f, &stats);
    });
    state.SetIterationTime(seconds);
    if (stats.written != points.size() * state.iterations()) {
        state.SkipWithError("a point did not write its pixel");
        return;
    }
    Report(state, s, stats.written, seconds);
}

BENCHMARK(TexturedQuad)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GouraudQuad)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Lines)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Points)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
