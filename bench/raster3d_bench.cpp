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
// - VertexProgram/<vertices>: the vertex engine's executor (platform/adapter/native_vs.h) running a program of the
//   engine's final form per vertex (a 4 x 4 transform of the position, a clamped N.L light term scaling a colour,
//   the texture coordinate passed through), beside memcpy of the vertices' input and output bytes. Counter
//   "vertices_per_s": vertices run per second of CPU time. Goal: scripts/run's frame (a few triangles) is far
//   below a millisecond; 100,000 vertices a second or more keeps a scene of thousands of vertices in well under
//   a second.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/baselines.h"
#include "platform/adapter/native_vs.h"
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

// One instruction of the vertex engine's final form (native_vs.h): the two words, low first.
struct Operand {
    uint32_t file, reg, swizzle; // swizzle byte: component c read from selector (swizzle >> (6 - 2c)) & 3
};
constexpr uint32_t kIdentity = 0x1B, kReplicateX = 0x00;
constexpr uint32_t kFileInput = 0, kFileTemp = 1, kFileConstant = 2;
constexpr uint32_t kOpMul = 1, kOpMov = 3, kOpDp3 = 4, kOpDp4 = 5, kOpMax = 7;
constexpr uint32_t kMaskAll = 0xF, kOutputBit = 0x100;

std::array<uint32_t, 2> Instruction(uint32_t op, uint32_t dest, uint32_t mask, bool output, Operand a, Operand b = {}) {
    const uint64_t w = uint64_t(dest & 0xF) | uint64_t(mask & 0xF) << 4 | (output ? kOutputBit : 0) |
                       uint64_t(b.swizzle & 0xFF) << 29 | uint64_t(b.reg & 0xF) << 38 | uint64_t(b.file & 3) << 42 |
                       uint64_t(a.swizzle & 0xFF) << 44 | uint64_t(a.reg & 0xF) << 53 | uint64_t(a.file & 3) << 57 |
                       uint64_t(op & 0x1F) << 59;
    return {uint32_t(w), uint32_t(w >> 32)};
}

void VertexProgram(benchmark::State& state) {
    namespace nvs = plat::adapter::nvs;
    const auto vertices = static_cast<uint32_t>(state.range(0));
    // Inputs v0 position, v1 normal, v2 texture coordinate; constants c0-c3 the matrix rows, c4 the light
    // direction, c5 zero, c6 the light's colour. Outputs: register 0 the position, 1 the colour, 2 the coordinate.
    const Operand v0{kFileInput, 0, kIdentity}, v1{kFileInput, 1, kIdentity}, v2{kFileInput, 2, kIdentity};
    const Operand r0{kFileTemp, 0, kIdentity}, r1x{kFileTemp, 1, kReplicateX};
    auto c = [](uint32_t n) { return Operand{kFileConstant, n, kIdentity}; };
    const std::array<uint32_t, 2> program[] = {
        Instruction(kOpDp4, 0, 0x1, false, v0, c(0)),
        Instruction(kOpDp4, 0, 0x2, false, v0, c(1)),
        Instruction(kOpDp4, 0, 0x4, false, v0, c(2)),
        Instruction(kOpDp4, 0, 0x8, false, v0, c(3)),
        Instruction(kOpDp3, 1, 0x1, false, v1, c(4)),
        Instruction(kOpMax, 1, 0x1, false, r1x, c(5)),
        Instruction(kOpMul, 1, kMaskAll, true, r1x, c(6)),
        Instruction(kOpMov, 0, kMaskAll, true, r0),
        Instruction(kOpMov, 2, 0x3, true, v2),
    };
    constexpr uint32_t kInstructions = sizeof program / sizeof program[0];
    auto in = std::make_unique<nvs::Inputs>();
    const float matrix[4][4] = {{0.9f, 0.1f, 0, 0.2f}, {-0.1f, 0.8f, 0.05f, -0.1f}, {0, 0, 0.5f, 0.5f}, {0, 0, 1, 0}};
    for (int k = 0; k < 4; ++k)
        in->C[k] = {matrix[k][0], matrix[k][1], matrix[k][2], matrix[k][3]};
    in->C[4] = {0, 0, -1, 0};
    in->C[5] = {0, 0, 0, 0};
    in->C[6] = {1.0f, 0.9f, 0.8f, 1.0f};
    // Each vertex's inputs (position, normal, coordinate) and outputs (three registers).
    struct VertexIn {
        nvs::Vec4 position, normal, coordinate;
    };
    std::vector<VertexIn> inputs(vertices);
    for (uint32_t i = 0; i < vertices; ++i) {
        const float t = float(i) / float(vertices);
        inputs[i] = {{t * 2 - 1, 1 - t, 0.5f, 1}, {0, float(i % 3) * 0.3f, -1, 0}, {t, 1 - t, 0, 0}};
    }
    std::vector<nvs::Vec4> results(size_t(vertices) * 3);
    auto out = std::make_unique<nvs::Outputs>();
    std::string error;
    bool ran = true;
    const double seconds = bench::StateLoopSeconds(state, [&] {
        for (uint32_t i = 0; i < vertices; ++i) {
            in->V[0] = inputs[i].position, in->V[1] = inputs[i].normal, in->V[2] = inputs[i].coordinate;
            *out = nvs::Outputs{};
            ran = nvs::Run(program, kInstructions, 2, *in, out.get(), &error, nvs::Form::Final) && ran;
            for (uint32_t k = 0; k < 3; ++k)
                results[size_t(i) * 3 + k] = out->Register[k];
        }
    });
    state.SetIterationTime(seconds);
    if (!ran) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The last vertex's position against the matrix product computed here.
    const VertexIn& last = inputs[vertices - 1];
    for (int k = 0; k < 4; ++k) {
        float want = 0;
        for (int j = 0; j < 4; ++j)
            want += matrix[k][j] * last.position[j];
        if (std::fabs(results[size_t(vertices - 1) * 3][k] - want) > 1e-5f) {
            state.SkipWithError("the program's position is not the matrix product");
            return;
        }
    }
    const size_t bytes = inputs.size() * sizeof(VertexIn) + results.size() * sizeof(nvs::Vec4);
    std::vector<uint8_t> from(bytes), to(bytes);
    const double copySeconds = bench::MemcpySeconds(to.data(), from.data(), bytes, state.iterations());
    bench::ReportAgainstMemcpy(state, bytes, seconds, copySeconds);
    state.counters["vertices_per_s"] = seconds > 0 ? double(vertices) * double(state.iterations()) / seconds : 0;
}

BENCHMARK(TexturedQuad)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GouraudQuad)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Lines)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Points)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VertexProgram)->Arg(64)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
