// Draws from vertex buffers that change nothing but their own arguments (start vertex, primitive count; for
// indexed draws start index, base vertex, primitive count and index range) between them, fixed-function or
// through the application's shaders, with or without a state change between: the driver may write such a draw
// without validating the state again, but what reaches the engine must be what the full validation writes. Every
// sequence runs twice through the loaded modules on a fresh session: once as an application makes it, once with
// every draw sent the full way with the same draw arguments (a non-indexed draw handed an edge-flag word of "no
// flags"; an indexed draw naming no index range, MinIndex all ones, whose vertex count the driver then takes
// from the bound streams); the command buffers, their patch lists and the frame shown after a present must be
// the same. The same sequences run on the driver linked into the test show which draws the draw lane took (a draw
// whose start, base vertex, count or index range alone changed), and that a draw past its buffer is refused before
// anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "miniport/core/kernel_services.h"
#include "orx_build_paths.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace draw_short_way_test {
namespace {

namespace run = orx_tools::loaded_run;

// D3DPRIMITIVETYPE
constexpr uint32_t kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5, kTriangleFan = 6;
constexpr uint32_t kFormatVertexData = 100;              // D3DDDIFMT_VERTEXDATA
constexpr uint32_t kFormatIndex16 = 101;                 // D3DDDIFMT_INDEX16
constexpr uint32_t kNoIndexRange = 0xFFFFFFFFu;          // MinIndex of an indexed draw that names no range
constexpr uint32_t kIndices = 48, kIndexedVertices = 12; // each index buffer names vertices 0 to 11
constexpr uint32_t kRsFillMode = 8, kFillWireframe = 2;  // D3DRS_FILLMODE, D3DFILL_WIREFRAME
constexpr uint32_t kRsLighting = 137;                    // D3DRS_LIGHTING
// D3DRS_ZFUNC, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_CULLMODE, D3DRS_TEXTUREFACTOR
constexpr uint32_t kRsZFunc = 23, kRsAlphaBlend = 27, kRsSrcBlend = 19, kRsDestBlend = 20, kRsCullMode = 22,
                   kRsTextureFactor = 60;
constexpr uint32_t kCmpLessEqual = 4, kCmpAlways = 8, kCullNone = 1;         // D3DCMP_*, D3DCULL_NONE
constexpr uint32_t kBlendOne = 2, kBlendSrcColor = 3, kBlendZero = 1;        // D3DBLEND_*
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssAddressU = 13;    // D3DTSS_*
constexpr uint32_t kTopSelectArg1 = 2, kTopModulate = 4, kTopSelectArg2 = 3; // D3DTOP_*
constexpr uint32_t kTaTFactor = 3, kTaTexture = 2, kAddressClamp = 3;        // D3DTA_*, D3DTADDRESS_CLAMP
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsWorld = 256;           // D3DTS_*
constexpr uint32_t kFormatA8R8G8B8 = 21;                                     // D3DDDIFMT_A8R8G8B8
constexpr uint32_t kNoFlagWord = 0xFFFFFFFFu;                                // an edge-flag word that flags no edge
constexpr uint32_t kVertices = 24;
constexpr uint32_t kSmallVertices = 12; // the third vertex buffer's (Rebind 2)
constexpr uint8_t kDeclFloat3 = 2, kDeclColor = 4, kUsagePosition = 0, kUsageColor = 10;
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL

struct Vertex {
    float x, y, z;
    uint32_t colour;
};

// A zigzag across the target: any three consecutive vertices make a triangle of some area, each vertex its own
// colour.
std::vector<Vertex> Zigzag(float top) {
    std::vector<Vertex> v(kVertices);
    for (uint32_t i = 0; i < kVertices; ++i)
        v[i] = {-0.9f + 0.075f * float(i), (i % 2) ? top : top - 0.5f, 0.5f, 0xFF000000u | (i * 0x0A1F37u & 0xFFFFFFu)};
    return v;
}

// The two index buffers: a run through vertices 0 to 11, and a stride of 5 through them.
uint16_t IndexOf(uint32_t buffer, uint32_t i) {
    return static_cast<uint16_t>(buffer == 0 ? i % kIndexedVertices : (i * 5) % kIndexedVertices);
}

void WriteIndices(uint32_t buffer, uint8_t* data) {
    for (uint32_t i = 0; i < kIndices; ++i) {
        const uint16_t index = IndexOf(buffer, i);
        std::memcpy(data + i * sizeof index, &index, sizeof index);
    }
}

// One step of a sequence: a draw, or a change made before the next draw.
struct Step {
    enum class Kind {
        Draw,
        DrawIndexed,
        FillMode,
        Rebind,
        Indices,
        VertexConstant,
        FixedFunction,
        Shaders,
        Submit,      // the device's buffer flushed: the draws after it go into a new buffer with new lists
        RebindFrom,  // buffer 0 bound again with its first vertex `value` vertices in
        TwoStreams,  // a declaration reading positions from stream 0 and colours from stream 1 (buffer 1)
        LockIndices, // index buffer 0 locked to read (`value` 1) or unlocked (0): no lane stands for indexed draws
        RenderState, // render state `state` set to `value`
        StageState,  // stage state `state` of stage 0 set to `value`
        Texture,     // stage 0 given texture `value` (1 or 2; 0: none)
        Identity     // world, view and projection the identity, culling off: the fixed-function triangles shown
    } kind = Kind::Draw;
    uint32_t type = kTriangleList, start = 0, primitives = 1; // a draw (start: its start vertex or start index)
    uint32_t value = 0;                                       // fill mode, the buffer to bind (0 or 1), ...
    int32_t base = 0;                                         // an indexed draw: base vertex and index range
    uint32_t minIndex = 0, vertices = kIndexedVertices;
    uint32_t state = 0; // RenderState, StageState
};
Step Draw(uint32_t type, uint32_t start, uint32_t primitives) {
    return {Step::Kind::Draw, type, start, primitives, 0};
}
Step DrawIndexed(uint32_t type, int32_t base, uint32_t startIndex, uint32_t primitives, uint32_t minIndex = 0,
                 uint32_t vertices = kIndexedVertices) {
    return {Step::Kind::DrawIndexed, type, startIndex, primitives, 0, base, minIndex, vertices};
}
Step Change(Step::Kind kind, uint32_t value = 0) {
    Step s;
    s.kind = kind;
    s.value = value;
    return s;
}

Step Set(Step::Kind kind, uint32_t state, uint32_t value) {
    Step s = Change(kind, value);
    s.state = state;
    return s;
}

// What a run of a sequence left: the submissions made for it and the frame after a present.
struct Outcome {
    std::vector<std::vector<uint32_t>> commands;
    std::vector<std::vector<D3DDDI_PATCHLOCATIONLIST>> patches;
    orx_tools::LoadedRunFrame frame;
    size_t draws = 0;
    bool ok = false;
};

// The buffers every sequence draws from, made on the device `d` with its shaders (fixed function unless
// `shadersFirst`), the first of each bound and the target cleared: two vertex buffers of kVertices vertices, a third
// of kSmallVertices, two index buffers and a declaration of two streams.
struct Resources {
    D3DDDI_HANDLE buffers[3] = {};
    D3DDDI_HANDLE indexBuffers[2] = {};
    D3DDDI_HANDLE twoStreams = nullptr;
    D3DDDI_HANDLE textures[2] = {}; // 4 x 4, one colour each: texture 1 yellow, texture 2 cyan
};

constexpr uint32_t kYellow = 0xFFFFFF00u, kCyan = 0xFF00FFFFu, kWhite = 0xFFFFFFFFu;

void FillTexels(uint8_t* data, uint32_t pitch, uint32_t texel) {
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            std::memcpy(data + y * pitch + x * 4, &texel, 4);
}

bool Prepare(run::Device& d, bool shadersFirst, Resources* r) {
    const D3DDDI_HANDLE h = d.handle;
    for (uint32_t b = 0; b < 3; ++b) {
        HRESULT created = S_OK;
        const uint32_t n = b == 2 ? kSmallVertices : kVertices;
        r->buffers[b] = d.CreateResource(b == 0 ? "zigzag" : (b == 1 ? "zigzag.2" : "zigzag.small"), kFormatVertexData,
                                         D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                         n * uint32_t{sizeof(Vertex)}, 1, 0x7A01 + b, &created);
        EXPECT_NE(r->buffers[b], nullptr) << std::hex << created;
        if (!r->buffers[b])
            return false;
        std::string answers;
        void (*const write[3])(uint8_t*, uint32_t) = {[](uint8_t* data, uint32_t) {
                                                          const std::vector<Vertex> v = Zigzag(0.8f);
                                                          std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
                                                      },
                                                      [](uint8_t* data, uint32_t) {
                                                          const std::vector<Vertex> v = Zigzag(-0.1f);
                                                          std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
                                                      },
                                                      [](uint8_t* data, uint32_t) {
                                                          const std::vector<Vertex> v = Zigzag(0.8f);
                                                          std::memcpy(data, v.data(), kSmallVertices * sizeof(Vertex));
                                                      }};
        const bool filled = d.Fill(r->buffers[b], write[b], &answers);
        EXPECT_TRUE(filled) << answers;
    }
    for (uint32_t b = 0; b < 2; ++b) {
        HRESULT created = S_OK;
        r->indexBuffers[b] =
            d.CreateResource(b == 0 ? "indices" : "indices.2", kFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                             D3DDDI_RESOURCE_INDEXBUFFER, kIndices * sizeof(uint16_t), 1, 0x7A11 + b, &created);
        EXPECT_NE(r->indexBuffers[b], nullptr) << std::hex << created;
        if (!r->indexBuffers[b])
            return false;
        std::string answers;
        const bool filled =
            b == 0 ? d.Fill(
                         r->indexBuffers[b], [](uint8_t* data, uint32_t) { WriteIndices(0, data); }, &answers)
                   : d.Fill(
                         r->indexBuffers[b], [](uint8_t* data, uint32_t) { WriteIndices(1, data); }, &answers);
        EXPECT_TRUE(filled) << answers;
    }
    for (uint32_t t = 0; t < 2; ++t) {
        HRESULT created = S_OK;
        r->textures[t] = d.CreateResource(t == 0 ? "texture" : "texture.2", kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                          D3DDDI_RESOURCE_TEXTURE, 4, 4, 0x7A21 + t, &created);
        EXPECT_NE(r->textures[t], nullptr) << std::hex << created;
        if (!r->textures[t])
            return false;
        std::string answers;
        const bool filled =
            t == 0
                ? d.Fill(
                      r->textures[t], [](uint8_t* data, uint32_t pitch) { FillTexels(data, pitch, kYellow); }, &answers)
                : d.Fill(
                      r->textures[t], [](uint8_t* data, uint32_t pitch) { FillTexels(data, pitch, kCyan); }, &answers);
        EXPECT_TRUE(filled) << answers;
    }
    const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},
                                             {1, 12, kDeclColor, 0, kUsageColor, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{2, nullptr};
    EXPECT_EQ(d.funcs.pfnCreateVertexShaderDecl(h, &decl, elements), S_OK);
    r->twoStreams = decl.ShaderHandle;
    const D3DDDIARG_SETINDICES indices{r->indexBuffers[0], sizeof(uint16_t)};
    EXPECT_EQ(d.funcs.pfnSetIndices(h, &indices), S_OK);
    const D3DDDIARG_SETSTREAMSOURCE stream{0, r->buffers[0], 0, sizeof(Vertex)};
    EXPECT_EQ(d.funcs.pfnSetStreamSource(h, &stream), S_OK);
    EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(h, shadersFirst ? d.vertexShader : nullptr), S_OK);
    EXPECT_EQ(d.funcs.pfnSetPixelShader(h, shadersFirst ? d.pixelShader : nullptr), S_OK);
    const D3DDDIARG_RENDERSTATE unlit{kRsLighting, 0}; // the fixed-function vertices carry their colour
    EXPECT_EQ(d.funcs.pfnSetRenderState(h, &unlit), S_OK);
    EXPECT_EQ(run::ClearTarget(d), S_OK);
    return r->twoStreams != nullptr;
}

// Runs `steps` on `d`; `forceFull` hands every draw the edge-flag word that flags nothing (an indexed draw no index
// range). `flush` submits the device's buffer. Answers the draws made.
size_t RunSteps(run::Device& d, const Resources& r, const std::vector<Step>& steps, bool forceFull,
                const std::function<void()>& flush) {
    const D3DDDI_HANDLE h = d.handle;
    auto bindIndices = [&](uint32_t b) {
        const D3DDDIARG_SETINDICES indices{r.indexBuffers[b], sizeof(uint16_t)};
        EXPECT_EQ(d.funcs.pfnSetIndices(h, &indices), S_OK);
    };
    auto bind = [&](uint32_t b, uint32_t firstVertex = 0, uint32_t stream = 0) {
        const D3DDDIARG_SETSTREAMSOURCE source{stream, r.buffers[b], firstVertex * uint32_t{sizeof(Vertex)},
                                               sizeof(Vertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(h, &source), S_OK);
    };
    auto shaders = [&](bool on) {
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(h, on ? d.vertexShader : nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(h, on ? d.pixelShader : nullptr), S_OK);
    };
    size_t draws = 0;
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Kind::Draw: {
                const D3DDDIARG_DRAWPRIMITIVE draw{s.type, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawPrimitive(h, &draw, forceFull ? &kNoFlagWord : nullptr), S_OK);
                ++draws;
                break;
            }
            case Step::Kind::DrawIndexed: {
                const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{s.type,     s.base,  forceFull ? kNoIndexRange : s.minIndex,
                                                          s.vertices, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawIndexedPrimitive(h, &draw), S_OK);
                ++draws;
                break;
            }
            case Step::Kind::Indices:
                bindIndices(s.value);
                break;
            case Step::Kind::FillMode: {
                const D3DDDIARG_RENDERSTATE rs{kRsFillMode, s.value};
                EXPECT_EQ(d.funcs.pfnSetRenderState(h, &rs), S_OK);
                break;
            }
            case Step::Kind::Rebind:
                bind(s.value);
                break;
            case Step::Kind::VertexConstant: {
                const float c[4] = {float(s.value), 0.5f, 0.25f, 1.0f};
                const D3DDDIARG_SETVERTEXSHADERCONST set{0, 1};
                EXPECT_EQ(d.funcs.pfnSetVertexShaderConst(h, &set, c), S_OK);
                break;
            }
            case Step::Kind::FixedFunction:
                shaders(false);
                break;
            case Step::Kind::Shaders:
                shaders(true);
                break;
            case Step::Kind::Submit:
                flush();
                break;
            case Step::Kind::RebindFrom:
                bind(0, s.value);
                break;
            case Step::Kind::TwoStreams:
                EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(h, r.twoStreams), S_OK);
                bind(1, 0, 1);
                break;
            case Step::Kind::RenderState: {
                const D3DDDIARG_RENDERSTATE rs{s.state, s.value};
                EXPECT_EQ(d.funcs.pfnSetRenderState(h, &rs), S_OK);
                break;
            }
            case Step::Kind::StageState: {
                const D3DDDIARG_TEXTURESTAGESTATE tss{0, s.state, s.value};
                EXPECT_EQ(d.funcs.pfnSetTextureStageState(h, &tss), S_OK);
                break;
            }
            case Step::Kind::Texture:
                EXPECT_EQ(d.funcs.pfnSetTexture(h, 0, s.value == 0 ? nullptr : r.textures[s.value - 1]), S_OK);
                break;
            case Step::Kind::Identity: {
                for (uint32_t transform : {kTsWorld, kTsView, kTsProjection}) {
                    D3DDDIARG_SETTRANSFORM t{transform, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
                    EXPECT_EQ(d.funcs.pfnSetTransform(h, &t), S_OK);
                }
                const D3DDDIARG_RENDERSTATE cull{kRsCullMode, kCullNone};
                EXPECT_EQ(d.funcs.pfnSetRenderState(h, &cull), S_OK);
                break;
            }
            case Step::Kind::LockIndices:
                if (s.value != 0) {
                    D3DDDIARG_LOCK lock{};
                    lock.hResource = r.indexBuffers[0];
                    lock.Flags = D3DDDI_LOCK_READONLY;
                    EXPECT_EQ(d.funcs.pfnLock(h, &lock), S_OK);
                } else {
                    const D3DDDIARG_UNLOCK unlock{r.indexBuffers[0], 0, 0};
                    EXPECT_EQ(d.funcs.pfnUnlock(h, &unlock), S_OK);
                }
                break;
        }
    }
    return draws;
}

// Runs `steps` on a fresh session (fixed function unless the sequence binds the shaders); `forceFull` hands every
// draw the edge-flag word that flags nothing.
Outcome RunSequence(const std::vector<Step>& steps, bool shadersFirst, bool forceFull) {
    Outcome out;
    run::Session session(ORX_MODULE_DIR);
    EXPECT_TRUE(session.Ok());
    if (!session.Ok())
        return out;
    run::Device& d = session.Driver();
    Resources resources;
    if (!Prepare(d, shadersFirst, &resources))
        return out;
    EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    const size_t from = session.Gpu().Submissions().size();
    out.draws = RunSteps(d, resources, steps, forceFull, [&] { EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK); });
    EXPECT_EQ(d.funcs.pfnFlush(d.handle), S_OK);
    const auto& all = session.Gpu().Submissions();
    for (size_t i = from; i < all.size(); ++i) {
        out.commands.push_back(all[i].command);
        out.patches.push_back(all[i].patches);
    }
    const run::DrawStep shown = session.DrawAndPresent({});
    EXPECT_TRUE(shown.waited);
    EXPECT_TRUE(shown.faults.empty()) << shown.Describe();
    EXPECT_TRUE(shown.refusals.empty()) << shown.Describe();
    out.frame = shown.frame;
    out.ok = true;
    return out;
}

std::string Listing(const std::vector<uint32_t>& command) {
    std::string s;
    const bool trailer = command.size() >= 3 && orx_tools::CheckTrailerValid(command);
    for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(command, trailer))
        s += orx_tools::FormatPacket(p) + "\n";
    return s;
}

// The pixels of the frame other than the clear colour.
uint64_t DrawnPixels(const orx_tools::LoadedRunFrame& f) {
    uint64_t n = 0;
    for (size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &f.pixels[i], 4);
        n += (v & 0xFFFFFFu) != (run::kClearColor & 0xFFFFFFu);
    }
    return n;
}

struct Sequence {
    const char* name;
    bool shaders;
    std::vector<Step> steps;
};

using K = Step::Kind;

const Sequence kSequences[] = {
    {"start vertex 0 and 3 in turn",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1)}},
    {"start vertex and count changing",
     false,
     {Draw(kTriangleList, 0, 2), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 6, 3), Draw(kTriangleList, 1, 2),
      Draw(kTriangleList, 1, 2)}},
    {"strips, fans and line strips from other starts",
     false,
     {Draw(kTriangleStrip, 0, 4), Draw(kTriangleStrip, 9, 4), Draw(kTriangleStrip, 2, 3), Draw(kTriangleFan, 4, 2),
      Draw(kTriangleFan, 12, 3), Draw(kLineStrip, 1, 5), Draw(kLineStrip, 7, 5)}},
    {"through the shaders, start vertex 0 and 3 in turn",
     true,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 2)}},
    {"through the shaders, strips from other starts",
     true,
     {Draw(kTriangleStrip, 0, 3), Draw(kTriangleStrip, 5, 3), Draw(kTriangleStrip, 5, 5), Draw(kTriangleStrip, 11, 2)}},
    {"a fill mode change between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::FillMode, kFillWireframe),
      Draw(kTriangleList, 6, 1), Draw(kTriangleList, 9, 1), Change(K::FillMode, 3), Draw(kTriangleList, 12, 1)}},
    {"the stream rebound to another buffer between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::Rebind, 1), Draw(kTriangleList, 6, 1),
      Draw(kTriangleList, 3, 1), Change(K::Rebind, 0), Draw(kTriangleList, 9, 1)}},
    {"a vertex shader constant set between",
     true,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::VertexConstant, 2), Draw(kTriangleList, 6, 1),
      Draw(kTriangleList, 9, 1)}},
    {"shaders bound and unbound between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::Shaders), Draw(kTriangleList, 6, 1),
      Draw(kTriangleList, 9, 1), Change(K::FixedFunction), Draw(kTriangleList, 12, 1), Draw(kTriangleList, 0, 1)}},
    // Indexed draws from the index buffer.
    {"indexed, start index changing",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1), DrawIndexed(kTriangleList, 0, 6, 2),
      DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 0, 1)}},
    {"indexed, base vertex changing",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 2), DrawIndexed(kTriangleList, 3, 0, 2), DrawIndexed(kTriangleList, 12, 0, 2),
      DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 0, 3, 1)}},
    {"indexed, count changing, strips, fans and line strips",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 0, 3), DrawIndexed(kTriangleStrip, 0, 0, 4),
      DrawIndexed(kTriangleStrip, 2, 1, 9), DrawIndexed(kTriangleFan, 0, 0, 3), DrawIndexed(kTriangleFan, 4, 2, 5),
      DrawIndexed(kLineStrip, 0, 0, 5), DrawIndexed(kLineStrip, 1, 4, 7)}},
    {"indexed, index range changing",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1, 0, 12), DrawIndexed(kTriangleList, 0, 3, 1, 3, 3),
      DrawIndexed(kTriangleList, 2, 6, 2, 6, 6), DrawIndexed(kTriangleList, 2, 6, 2, 0, 12)}},
    {"indexed, a new index buffer between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1), Change(K::Indices, 1),
      DrawIndexed(kTriangleList, 0, 3, 1), DrawIndexed(kTriangleList, 3, 6, 1), Change(K::Indices, 0),
      DrawIndexed(kTriangleList, 3, 6, 1)}},
    {"indexed, the stream rebound between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), Change(K::Rebind, 1),
      DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 6, 3, 1), Change(K::Rebind, 0),
      DrawIndexed(kTriangleList, 0, 3, 1)}},
    {"indexed through the shaders, base vertex and start index changing",
     true,
     {DrawIndexed(kTriangleList, 0, 0, 2), DrawIndexed(kTriangleList, 6, 0, 2), DrawIndexed(kTriangleList, 6, 3, 1),
      DrawIndexed(kTriangleStrip, 0, 0, 6), DrawIndexed(kTriangleStrip, 4, 2, 6)}},
    {"indexed through the shaders, a vertex shader constant between",
     true,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), Change(K::VertexConstant, 2),
      DrawIndexed(kTriangleList, 6, 3, 1), DrawIndexed(kTriangleList, 6, 6, 1)}},
    {"indexed, a fill mode change between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), Change(K::FillMode, kFillWireframe),
      DrawIndexed(kTriangleList, 3, 6, 1), DrawIndexed(kTriangleList, 0, 6, 1), Change(K::FillMode, 3),
      DrawIndexed(kTriangleList, 6, 0, 1)}},
    {"indexed, shaders bound and unbound between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), Change(K::Shaders),
      DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 6, 3, 1), Change(K::FixedFunction),
      DrawIndexed(kTriangleList, 0, 6, 1)}},
    // More index-buffer draws than one command buffer takes (their packets' weight fills it at 1,024): the buffer is
    // submitted among them, with the base vertex and start index moving on every draw.
    {"indexed, more draws than one buffer takes",
     false,
     [] {
         std::vector<Step> steps;
         for (int32_t i = 0; i < 1100; ++i)
             steps.push_back(DrawIndexed(kTriangleList, (i % 2) * 3, static_cast<uint32_t>(i % 3) * 3, 1));
         return steps;
     }()},
    // A submission among the draws: the new buffer's lists name the index buffers in another order than the first
    // buffer's did (the other index buffer is referred to first there), so an entry kept from the first buffer would
    // index the wrong allocation.
    {"indexed, a submission between, then the index buffers in the other order",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 0, 6, 1),
      Change(K::Submit), Change(K::Indices, 1), DrawIndexed(kTriangleList, 0, 0, 1),
      DrawIndexed(kTriangleList, 3, 3, 1), Change(K::Indices, 0), DrawIndexed(kTriangleList, 6, 0, 1),
      DrawIndexed(kTriangleList, 0, 3, 1), DrawIndexed(kTriangleList, 3, 6, 1)}},
    {"a submission between, start vertex moving",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::Submit), Draw(kTriangleList, 6, 1),
      Draw(kTriangleList, 9, 1), Change(K::Rebind, 1), Draw(kTriangleList, 0, 1), Change(K::Submit),
      Change(K::Rebind, 0), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 12, 1)}},
    // The stream bound again, to the same buffer from another vertex, between draws whose start moves: the base
    // words follow the binding's offset.
    {"the stream rebound from another vertex between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Change(K::RebindFrom, 2), Draw(kTriangleList, 3, 1),
      Draw(kTriangleList, 6, 1), Change(K::RebindFrom, 0), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 9, 1)}},
    {"indexed, the stream rebound from another vertex between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), Change(K::RebindFrom, 5),
      DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 0, 3, 1), Change(K::RebindFrom, 0),
      DrawIndexed(kTriangleList, 6, 0, 1), DrawIndexed(kTriangleList, 0, 6, 1)}},
    // The shaders changed between draws whose base vertex moves, through the shaders first.
    {"indexed through the shaders, fixed function and shaders again between",
     true,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), Change(K::FixedFunction),
      DrawIndexed(kTriangleList, 6, 3, 1), DrawIndexed(kTriangleList, 0, 0, 1), Change(K::Shaders),
      DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 6, 6, 1)}},
    {"indexed and non-indexed draws in turn",
     false,
     {Draw(kTriangleList, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 6, 0, 1),
      Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 1), DrawIndexed(kTriangleList, 6, 3, 1),
      DrawIndexed(kTriangleList, 0, 3, 1)}},
    // Runs of draws the draw lane takes: only their own arguments change from one to the next.
    {"many draws, start vertex and count changing",
     false,
     [] {
         std::vector<Step> steps;
         for (uint32_t i = 0; i < 30; ++i)
             steps.push_back(Draw(kTriangleList, (i * 7) % 16, 1 + i % 3));
         return steps;
     }()},
    {"many strips through the shaders, start vertex and count changing",
     true,
     [] {
         std::vector<Step> steps;
         for (uint32_t i = 0; i < 20; ++i)
             steps.push_back(Draw(kTriangleStrip, (i * 5) % 18, 1 + i % 4));
         return steps;
     }()},
    {"many indexed draws, start index, base vertex, count and index range changing",
     false,
     [] {
         std::vector<Step> steps;
         for (uint32_t i = 0; i < 30; ++i)
             steps.push_back(DrawIndexed(kTriangleList, static_cast<int32_t>((i * 5) % 12), (i * 3) % 30, 1 + i % 4,
                                         i % 2, kIndexedVertices - i % 2));
         return steps;
     }()},
    {"a second stream, start vertex moving",
     false,
     {Change(K::TwoStreams), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 9, 2),
      Draw(kTriangleList, 9, 1), Draw(kTriangleList, 1, 3), Draw(kTriangleList, 12, 1)}},
    {"indexed, a second stream, base vertex and start index moving",
     false,
     {Change(K::TwoStreams), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1),
      DrawIndexed(kTriangleList, 6, 3, 2), DrawIndexed(kTriangleList, 6, 9, 1), DrawIndexed(kTriangleList, 12, 0, 3),
      DrawIndexed(kTriangleList, 0, 6, 1)}},
    {"indexed through the shaders, a second stream, base vertex moving",
     true,
     {Change(K::TwoStreams), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1),
      DrawIndexed(kTriangleList, 9, 3, 1), DrawIndexed(kTriangleList, 1, 0, 2), DrawIndexed(kTriangleList, 4, 6, 1)}},
    {"the stream rebound to a smaller buffer between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 9, 1), Draw(kTriangleList, 18, 2), Change(K::Rebind, 2),
      Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 2), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 9, 1)}},
    {"indexed, the stream rebound to a smaller buffer between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 12, 3, 1), DrawIndexed(kTriangleList, 6, 6, 1),
      Change(K::Rebind, 2), DrawIndexed(kTriangleList, 0, 3, 1), DrawIndexed(kTriangleList, 0, 9, 2),
      DrawIndexed(kTriangleList, 0, 0, 1)}},
    {"indexed from a locked index buffer, base vertex and start index moving",
     false,
     {Change(K::LockIndices, 1), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1),
      DrawIndexed(kTriangleList, 6, 3, 1), DrawIndexed(kTriangleList, 6, 0, 2), Change(K::LockIndices, 0),
      DrawIndexed(kTriangleList, 9, 6, 1), DrawIndexed(kTriangleList, 0, 3, 1)}},
    {"point fill, start vertex moving",
     false,
     {Change(K::FillMode, 1), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 2),
      Draw(kTriangleList, 3, 1), Change(K::FillMode, 3), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 0, 1)}},
    {"runs of draws with a submission between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 9, 1),
      Change(K::Submit), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 6, 1),
      DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 6, 6, 1),
      Change(K::Submit), DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1),
      DrawIndexed(kTriangleList, 9, 9, 1)}},
};

// State and texture changes between draws, and sets of the value already set: a set that changes nothing must
// leave the draw after it what the full validation writes, and a set that changes something must reach the draw.
const Sequence kStateSequences[] = {
    {"sets of the values already set; blending, z function, cull mode and stage states changing between",
     false,
     {Draw(kTriangleList, 0, 1),
      Set(K::RenderState, kRsAlphaBlend, 0),
      Draw(kTriangleList, 3, 1),
      Set(K::RenderState, kRsZFunc, kCmpLessEqual),
      Draw(kTriangleList, 6, 1),
      Set(K::StageState, kTssColorOp, kTopModulate),
      Draw(kTriangleList, 9, 1),
      Change(K::Texture, 0),
      Draw(kTriangleList, 12, 1),
      Set(K::RenderState, kRsCullMode, 1),
      Draw(kTriangleList, 3, 2),
      Set(K::RenderState, kRsSrcBlend, kBlendOne),
      Set(K::RenderState, kRsDestBlend, kBlendSrcColor),
      Set(K::RenderState, kRsAlphaBlend, 1),
      Draw(kTriangleList, 3, 2),
      Set(K::RenderState, kRsAlphaBlend, 1),
      Draw(kTriangleList, 6, 2),
      Set(K::RenderState, kRsZFunc, kCmpAlways),
      Draw(kTriangleList, 9, 1),
      Set(K::RenderState, kRsAlphaBlend, 0),
      Draw(kTriangleList, 9, 2),
      Set(K::RenderState, kRsDestBlend, kBlendZero),
      Draw(kTriangleList, 12, 1),
      Set(K::RenderState, kRsCullMode, kCullNone),
      Draw(kTriangleList, 1, 3),
      Change(K::Texture, 1),
      Draw(kTriangleList, 0, 1),
      Set(K::StageState, kTssColorOp, kTopSelectArg1),
      Draw(kTriangleList, 3, 1),
      Set(K::StageState, kTssColorOp, kTopSelectArg1),
      Draw(kTriangleList, 6, 1),
      Set(K::RenderState, kRsTextureFactor, 0xFF30C060u),
      Set(K::StageState, kTssColorArg1, kTaTFactor),
      Draw(kTriangleList, 9, 1),
      Set(K::StageState, kTssColorArg1, kTaTexture),
      Draw(kTriangleList, 12, 1),
      Set(K::StageState, kTssAddressU, kAddressClamp),
      Draw(kTriangleList, 3, 2),
      Set(K::StageState, kTssColorOp, kTopSelectArg2),
      Draw(kTriangleList, 6, 1)}},
    {"textures bound, bound again and changed between; indexed, with blending changing",
     false,
     {Draw(kTriangleList, 0, 1),
      Change(K::Texture, 1),
      Draw(kTriangleList, 3, 1),
      Change(K::Texture, 1),
      Draw(kTriangleList, 6, 1),
      Change(K::Texture, 2),
      Draw(kTriangleList, 9, 1),
      Change(K::Texture, 1),
      Change(K::Texture, 2),
      Draw(kTriangleList, 12, 1),
      Change(K::Texture, 0),
      Draw(kTriangleList, 3, 1),
      Change(K::Texture, 2),
      Draw(kTriangleList, 0, 2),
      DrawIndexed(kTriangleList, 0, 0, 1),
      Change(K::Texture, 1),
      DrawIndexed(kTriangleList, 3, 3, 1),
      Set(K::RenderState, kRsSrcBlend, kBlendOne),
      Set(K::RenderState, kRsAlphaBlend, 1),
      DrawIndexed(kTriangleList, 3, 6, 1),
      Change(K::Texture, 1),
      Set(K::RenderState, kRsAlphaBlend, 1),
      DrawIndexed(kTriangleList, 6, 0, 1),
      Change(K::Texture, 2),
      DrawIndexed(kTriangleList, 0, 3, 2)}},
    // The shaders read no texture and no fixed-function stage: changes to those must still leave the words of the
    // full validation; a blend change still reaches the pixels.
    {"through the shaders, states and textures changing and set again between",
     true,
     {Draw(kTriangleList, 0, 1), Change(K::Texture, 1), Draw(kTriangleList, 3, 1),
      Set(K::StageState, kTssColorOp, kTopSelectArg1), Draw(kTriangleList, 6, 1),
      Set(K::RenderState, kRsSrcBlend, kBlendOne), Set(K::RenderState, kRsDestBlend, kBlendOne),
      Set(K::RenderState, kRsAlphaBlend, 1), Draw(kTriangleList, 9, 1), Set(K::RenderState, kRsAlphaBlend, 1),
      Change(K::Texture, 1), Draw(kTriangleList, 12, 1), Set(K::RenderState, kRsZFunc, kCmpAlways),
      Change(K::Texture, 2), Draw(kTriangleList, 1, 2), Set(K::RenderState, kRsAlphaBlend, 0),
      Draw(kTriangleList, 3, 2)}},
};

TEST(DrawShortWay, WordsAndPixelsAreThoseOfTheFullValidation) {
    std::vector<const Sequence*> all;
    for (const Sequence& s : kSequences)
        all.push_back(&s);
    for (const Sequence& s : kStateSequences)
        all.push_back(&s);
    for (const Sequence* sequence : all) {
        const Sequence& s = *sequence;
        SCOPED_TRACE(s.name);
        const Outcome usual = RunSequence(s.steps, s.shaders, false);
        const Outcome full = RunSequence(s.steps, s.shaders, true);
        EXPECT_TRUE(usual.ok && full.ok);
        EXPECT_EQ(usual.commands.size(), full.commands.size());
        for (size_t i = 0; i < std::min(usual.commands.size(), full.commands.size()); ++i) {
            SCOPED_TRACE("submission " + std::to_string(i));
            EXPECT_EQ(usual.commands[i], full.commands[i]) << "as made:\n"
                                                           << Listing(usual.commands[i]) << "full validation:\n"
                                                           << Listing(full.commands[i]);
            EXPECT_EQ(usual.patches[i].size(), full.patches[i].size());
            for (size_t k = 0; k < std::min(usual.patches[i].size(), full.patches[i].size()); ++k) {
                const D3DDDI_PATCHLOCATIONLIST &a = usual.patches[i][k], &b = full.patches[i][k];
                EXPECT_EQ(a.AllocationIndex, b.AllocationIndex) << "entry " << k;
                EXPECT_EQ(a.PatchOffset, b.PatchOffset) << "entry " << k;
                EXPECT_EQ(a.AllocationOffset, b.AllocationOffset) << "entry " << k;
                EXPECT_EQ(a.DriverId, b.DriverId) << "entry " << k;
                EXPECT_EQ(a.SlotId, b.SlotId) << "entry " << k;
            }
        }
        // The frames: the same pixels; through the shaders, the triangles are on them.
        EXPECT_EQ(usual.frame.pixels.size(), full.frame.pixels.size());
        if (s.shaders) {
            EXPECT_GT(DrawnPixels(full.frame), 0u);
        }
        EXPECT_TRUE(usual.frame.pixels == full.frame.pixels);
    }
}

// The pixels of the frame of colour `rgb` (alpha not compared).
uint64_t PixelsOf(const orx_tools::LoadedRunFrame& f, uint32_t rgb) {
    uint64_t n = 0;
    for (size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &f.pixels[i], 4);
        n += (v & 0xFFFFFFu) == (rgb & 0xFFFFFFu);
    }
    return n;
}

// A set between two draws of the same triangle reaches the second draw's pixels, and a set of the value already set
// changes nothing: stage 0 selects its texture (or the texture factor), so the triangle shows the texel colour of
// the last texture bound, or with one-one blending the sum of the two draws' colours.
TEST(DrawShortWay, SetsBetweenDrawsReachThePixels) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t shown, absent[2];
    };
    const Step draw = Draw(kTriangleList, 0, 2);
    const Step select = Set(K::StageState, kTssColorOp, kTopSelectArg1);
    const Step shown = Change(K::Identity);
    const Case cases[] = {
        {"another texture", {select, Change(K::Texture, 1), draw, Change(K::Texture, 2), draw}, kCyan, {kYellow, 0}},
        {"the same texture again",
         {select, Change(K::Texture, 1), draw, Change(K::Texture, 1), draw},
         kYellow,
         {kCyan, 0}},
        {"another texture and back",
         {select, Change(K::Texture, 2), draw, Change(K::Texture, 1), Change(K::Texture, 2), draw},
         kCyan,
         {kYellow, 0}},
        {"the texture factor selected",
         {select, Change(K::Texture, 1), draw, Set(K::RenderState, kRsTextureFactor, 0xFF30C060u),
          Set(K::StageState, kTssColorArg1, kTaTFactor), draw},
         0xFF30C060u,
         {kYellow, 0}},
        {"blending enabled",
         {select, Change(K::Texture, 1), draw, Set(K::RenderState, kRsSrcBlend, kBlendOne),
          Set(K::RenderState, kRsDestBlend, kBlendOne), Set(K::RenderState, kRsAlphaBlend, 0), Change(K::Texture, 2),
          Set(K::RenderState, kRsAlphaBlend, 1), draw},
         kWhite,
         {kYellow, kCyan}},
        {"blending enabled, then set again and disabled",
         {select, Change(K::Texture, 1), Set(K::RenderState, kRsSrcBlend, kBlendOne),
          Set(K::RenderState, kRsDestBlend, kBlendOne), Set(K::RenderState, kRsAlphaBlend, 1), draw,
          Set(K::RenderState, kRsAlphaBlend, 1), Set(K::RenderState, kRsAlphaBlend, 0), Change(K::Texture, 2), draw},
         kCyan,
         {kYellow, kWhite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps{shown};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        const Outcome out = RunSequence(steps, false, false);
        ASSERT_TRUE(out.ok);
        EXPECT_GT(PixelsOf(out.frame, c.shown), 0u);
        for (uint32_t absent : c.absent)
            if (absent != 0) {
                EXPECT_EQ(PixelsOf(out.frame, absent), 0u) << std::hex << absent;
            }
    }
}

// ---- the draw lane, on the driver linked into the test

constexpr plat::ProcessId kLinkedApplication = 0x4D31;
constexpr uint32_t kInterfaceD3D9 = 9;

// The driver linked into the test program (not loaded as modules, so that the test reads what the draw lane took and
// the device's command-buffer position), started on the adapter model with a target bound and the run's state set.
struct LinkedDevice {
    DRIVER_OBJECT driver{};
    std::unique_ptr<plat::dxgk::GpuScheduler> gpu;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime;
    D3DDDIARG_OPENADAPTER open{};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_CREATEDEVICE create{};
    plat::runtime::KernelDevice* kernelDevice = nullptr;
    run::Device d;
    HAL_CONTEXT* hal = nullptr;
    bool opened = false, created = false, ok = false;

    LinkedDevice() {
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        plat::CreateProcess(kLinkedApplication);
        UNICODE_STRING path{};
        if (DriverEntry(&driver, &path) != STATUS_SUCCESS)
            return;
        gpu = std::make_unique<plat::dxgk::GpuScheduler>(driver.InitData);
        plat::dxgk::GpuOptions options;
        options.agpApertureBytes = 0x1000000;
        if (gpu->Start(options) != STATUS_SUCCESS)
            return;
        runtime = std::make_unique<plat::runtime::KernelRuntime>(*gpu, kLinkedApplication);
        runtime->PrepareOpenAdapter(&open, &adapterFuncs);
        opened = OpenAdapter(&open) == S_OK;
        if (!opened)
            return;
        kernelDevice = runtime->CreateDevice(&create);
        create.Interface = kInterfaceD3D9;
        create.Version = 1;
        create.pDeviceFuncs = &d.funcs;
        created = kernelDevice && adapterFuncs.pfnCreateDevice(open.hAdapter, &create) == S_OK;
        if (!created)
            return;
        d.handle = create.hDevice;
        auto* umd = static_cast<UMD_DEVICE*>(create.hDevice);
        hal = umd->LhDevice ? umd->LhDevice->Hal : nullptr;
        HRESULT made = S_OK;
        const D3DDDI_HANDLE target = d.CreateResource("target", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                      D3DDDI_RESOURCE_RENDERTARGET, 640, 480, 0x7100, &made);
        const D3DDDIARG_SETRENDERTARGET rt{0, target, 0};
        ok = hal && target && d.funcs.pfnSetRenderTarget(d.handle, &rt) == S_OK && run::SetState(d).ok;
    }
    ~LinkedDevice() {
        if (created) {
            d.DestroyAll();
            d.funcs.pfnDestroyDevice(create.hDevice);
        }
        if (kernelDevice)
            runtime->DestroyDevice(kernelDevice);
        if (opened)
            adapterFuncs.pfnCloseAdapter(open.hAdapter);
        runtime.reset();
        gpu.reset();
        if (driver.InitData.DxgkDdiUnload)
            driver.InitData.DxgkDdiUnload();
        plat::DestroyProcess(kLinkedApplication);
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        plat::reg::Reset();
        plat::win32::ResetWin32();
        plat::ResetKernel();
    }
    bool Flush() { return d.funcs.pfnFlush(d.handle) == S_OK && gpu->WaitIdle() == STATUS_SUCCESS; }
    // Started, the sequences' resources made and bound (`shaders`: through the shaders), and flushed.
    bool Prepared(Resources* resources, bool shaders) { return ok && Prepare(d, shaders, resources) && Flush(); }
    uint32_t Position() const { return hal->CmdBufManager->SubmitState->Position; }
};

// A run of draws after a change of state: the first validates in full; the second finds the short way open, which
// arms the lane and hands it the draw; from there the lane takes every draw that changes nothing but its own
// arguments.
struct LaneCase {
    const char* name;
    bool shaders;
    std::vector<Step> steps;
    uint64_t laneDraws; // the draws of the steps the lane must take
};

const LaneCase kLaneCases[] = {
    {"start vertex",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 3, 1),
      Draw(kTriangleList, 0, 1), Draw(kTriangleList, 9, 1)},
     5},
    {"the same draw again",
     false,
     {Draw(kTriangleList, 3, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 3, 1)},
     3},
    {"primitive count",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 0, 2), Draw(kTriangleList, 0, 3), Draw(kTriangleList, 0, 1),
      Draw(kTriangleList, 0, 2)},
     4},
    {"start vertex through the shaders",
     true,
     {Draw(kTriangleStrip, 0, 1), Draw(kTriangleStrip, 3, 2), Draw(kTriangleStrip, 6, 3), Draw(kTriangleStrip, 2, 1),
      Draw(kTriangleStrip, 9, 2)},
     4},
    {"start index",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1), DrawIndexed(kTriangleList, 0, 6, 1),
      DrawIndexed(kTriangleList, 0, 9, 1), DrawIndexed(kTriangleList, 0, 3, 1)},
     4},
    {"base vertex",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 6, 0, 1),
      DrawIndexed(kTriangleList, 12, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1)},
     4},
    {"indexed primitive count",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 0, 2), DrawIndexed(kTriangleList, 0, 0, 4),
      DrawIndexed(kTriangleList, 0, 0, 3), DrawIndexed(kTriangleList, 0, 0, 1)},
     4},
    {"index range",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1, 0, 12), DrawIndexed(kTriangleList, 0, 0, 1, 0, 6),
      DrawIndexed(kTriangleList, 0, 0, 1, 2, 4), DrawIndexed(kTriangleList, 0, 0, 1, 0, 12),
      DrawIndexed(kTriangleList, 0, 0, 1, 1, 11)},
     4},
    {"base vertex and start index through the shaders",
     true,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 3, 1), DrawIndexed(kTriangleList, 6, 0, 2),
      DrawIndexed(kTriangleList, 9, 6, 1), DrawIndexed(kTriangleList, 0, 3, 1)},
     4},
    {"base vertex from two streams",
     false,
     {Change(Step::Kind::TwoStreams), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1),
      DrawIndexed(kTriangleList, 6, 3, 1), DrawIndexed(kTriangleList, 9, 0, 1)},
     3},
    {"start vertex, a state change between",
     false,
     {Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 1),
      Change(Step::Kind::FillMode, kFillWireframe), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1),
      Draw(kTriangleList, 6, 1), Draw(kTriangleList, 9, 1)},
     5},
    {"base vertex, a submission between",
     false,
     {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 6, 0, 1),
      Change(Step::Kind::Submit), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1),
      DrawIndexed(kTriangleList, 6, 0, 1)},
     4},
    // A locked index buffer arms no lane: the short way writes those draws itself; once unlocked, the lane again.
    {"base vertex, the index buffer locked then unlocked",
     false,
     {Change(Step::Kind::LockIndices, 1), DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 3, 0, 1),
      DrawIndexed(kTriangleList, 6, 3, 1), Change(Step::Kind::LockIndices, 0), DrawIndexed(kTriangleList, 0, 0, 1),
      DrawIndexed(kTriangleList, 3, 0, 1), DrawIndexed(kTriangleList, 6, 3, 1)},
     2},
};

TEST(DrawLane, TakesEveryDrawThatChangesOnlyItsOwnArguments) {
    for (const LaneCase& c : kLaneCases) {
        SCOPED_TRACE(c.name);
        LinkedDevice device;
        Resources resources;
        ASSERT_TRUE(device.Prepared(&resources, c.shaders));
        const uint64_t before = DrawLaneDraws();
        RunSteps(device.d, resources, c.steps, false, [&] { EXPECT_TRUE(device.Flush()); });
        EXPECT_EQ(DrawLaneDraws() - before, c.laneDraws);
        EXPECT_TRUE(device.Flush());
    }
}

// After the stream is bound again to a buffer of kSmallVertices, a draw reading past its end is refused
// (D3DERR_INVALIDCALL) with nothing written, though the lane held for the draws of the larger buffer just before; a
// draw inside it is taken. Nor does the lane itself take a start that leaves the buffer.
TEST(DrawLane, RefusesADrawPastTheBufferAfterARebindToASmallerOne) {
    LinkedDevice device;
    Resources resources;
    ASSERT_TRUE(device.Prepared(&resources, false));
    const D3DDDI_HANDLE h = device.d.handle;
    const std::vector<Step> steps = {
        Draw(kTriangleList, 0, 1), Draw(kTriangleList, 6, 1), Draw(kTriangleList, 15, 2), Change(Step::Kind::Rebind, 2),
        Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1), Draw(kTriangleList, 6, 1)};
    const uint64_t before = DrawLaneDraws();
    RunSteps(device.d, resources, steps, false, [] {});
    ASSERT_EQ(DrawLaneDraws() - before, 4u);
    struct Refused {
        uint32_t start, primitives; // from the small buffer's vertex `start`
        bool inside;
    };
    // Vertices start to start + 3 * primitives of kSmallVertices (12).
    for (const Refused r : {Refused{9, 1, true}, Refused{10, 1, false}, Refused{6, 3, false}, Refused{0, 4, true},
                            Refused{0xFFFFFFF0u, 1, false}, Refused{3, 0x55555555u, false}}) {
        SCOPED_TRACE(std::to_string(r.start) + " " + std::to_string(r.primitives));
        const uint32_t position = device.Position();
        const uint64_t lane = DrawLaneDraws();
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, r.start, r.primitives};
        EXPECT_EQ(device.d.funcs.pfnDrawPrimitive(h, &draw, nullptr), r.inside ? S_OK : kInvalidCall);
        EXPECT_EQ(device.Position() != position, r.inside);
        EXPECT_EQ(DrawLaneDraws() - lane, r.inside ? 1u : 0u);
    }
    // Indexed: base vertex 3 names vertices 3 to 14 of the 12.
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE inside{kTriangleList, 0, 0, kIndexedVertices, 3, 1};
    EXPECT_EQ(device.d.funcs.pfnDrawIndexedPrimitive(h, &inside), S_OK);
    EXPECT_EQ(device.d.funcs.pfnDrawIndexedPrimitive(h, &inside), S_OK);
    const uint32_t position = device.Position();
    const uint64_t lane = DrawLaneDraws();
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE past{kTriangleList, 3, 0, kIndexedVertices, 3, 1};
    EXPECT_EQ(device.d.funcs.pfnDrawIndexedPrimitive(h, &past), kInvalidCall);
    EXPECT_EQ(device.Position(), position);
    EXPECT_EQ(DrawLaneDraws(), lane);
    // The lane's own bound, asked directly (the device function checks a draw before): a start whose vertices leave
    // the buffer, or a count past it from the start the lane holds, is not the lane's (the short way behind the lane
    // is the driver's as it was). Vertices 0 to 2, 10 to 12, 0 to 11 and 0 to 14 of the 12, after the lane was armed
    // from vertex 0.
    struct Direct {
        uint32_t start, primitives;
        bool lane;
    };
    const D3DDDIARG_DRAWPRIMITIVE again{kTriangleList, 0, 1};
    for (const Direct r : {Direct{0, 1, true}, Direct{10, 1, false}, Direct{0, 4, true}, Direct{0, 5, false}}) {
        SCOPED_TRACE(std::to_string(r.start) + " " + std::to_string(r.primitives));
        EXPECT_EQ(device.d.funcs.pfnDrawPrimitive(h, &again, nullptr), S_OK);
        EXPECT_EQ(device.d.funcs.pfnDrawPrimitive(h, &again, nullptr), S_OK);
        const uint64_t held = DrawLaneDraws();
        const bool drawn = DrawUnchangedFromBuffers(device.hal, kTriangleList, r.start, r.primitives);
        EXPECT_EQ(DrawLaneDraws() - held, r.lane ? 1u : 0u);
        if (r.lane) {
            EXPECT_TRUE(drawn);
        }
        // What the short way wrote for a draw the lane refused is not submitted. Discarding the buffer behind the
        // driver's back, the test forgets the lane (the short way may have armed it again) as every writer of
        // another way does. The words of a draw the lane took stay: the lane holds on for the next case.
        if (!r.lane) {
            CmdBufReset(device.hal);
            ForgetDrawLane();
        }
    }
    CmdBufReset(device.hal);
    ForgetDrawLane();
}

// The armed lane takes a draw before the draw functions' argument checks: it answers each draw as they would. After
// a run that arms it, each draw of the table gets their answer, and one they refuse writes nothing.
TEST(DrawLane, AnswersEachDrawAsTheArgumentChecks) {
    struct Case {
        const char* name;
        bool indexed; // the lane armed by indexed draws (base 0, start index 0, 3, 6), else by draws from 0, 3, 6
        uint32_t type, start, primitives;
        int32_t base = 0; // an indexed draw: base vertex and the vertices its indices name
        uint32_t minIndex = 0, vertices = kIndexedVertices;
        bool inside = true;
    };
    // kVertices (24) vertices in the bound buffer, kIndices (48) indices in the index buffer.
    const Case cases[] = {
        {"to the buffer's last vertex from the held start", false, kTriangleList, 6, 6},
        {"past the buffer's last vertex from the held start", false, kTriangleList, 6, 7, 0, 0, 0, false},
        {"to the last vertex from another start", false, kTriangleList, 21, 1},
        {"past the last vertex from another start", false, kTriangleList, 22, 1, 0, 0, 0, false},
        {"a start past every vertex", false, kTriangleList, 0xFFFFFFF0u, 1, 0, 0, 0, false},
        {"a count whose vertices wrap 32 bits", false, kTriangleList, 3, 0x55555555u, 0, 0, 0, false},
        {"no primitive", false, kTriangleList, 6, 0},
        {"a type that is none of Direct3D 9's", false, 0x104, 6, 1, 0, 0, 0, false},
        {"a type that is none of Direct3D 9's, after indexed draws", true, 0x104, 3, 1, 0, 0, 0, false},
        {"indices to the index buffer's last", true, kTriangleList, 45, 1},
        {"indices past the index buffer's last", true, kTriangleList, 46, 1, 0, 0, kIndexedVertices, false},
        {"a start index past every index", true, kTriangleList, 0xFFFFFFFEu, 1, 0, 0, kIndexedVertices, false},
        {"named vertices to the buffer's last", true, kTriangleList, 0, 1, 0, 20, 4},
        {"named vertices past the buffer's last", true, kTriangleList, 0, 1, 0, 20, 5, false},
        {"named vertices past the last from another base", true, kTriangleList, 0, 1, 13, 0, kIndexedVertices, false},
        {"named vertices before the buffer", true, kTriangleList, 0, 1, -3, 2, 6, false},
        {"no vertex named", true, kTriangleList, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedDevice device;
        Resources resources;
        ASSERT_TRUE(device.Prepared(&resources, false));
        const uint64_t before = DrawLaneDraws();
        RunSteps(device.d, resources,
                 c.indexed ? std::vector<Step>{DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1),
                                               DrawIndexed(kTriangleList, 0, 6, 1)}
                           : std::vector<Step>{Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1),
                                               Draw(kTriangleList, 6, 1)},
                 false, [] {});
        ASSERT_EQ(DrawLaneDraws() - before, 2u); // armed
        const uint32_t position = device.Position();
        const D3DDDI_HANDLE h = device.d.handle;
        HRESULT answer = S_OK;
        if (c.indexed && c.type == kTriangleList) {
            const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{c.type, c.base, c.minIndex, c.vertices, c.start, c.primitives};
            answer = device.d.funcs.pfnDrawIndexedPrimitive(h, &draw);
        } else {
            const D3DDDIARG_DRAWPRIMITIVE draw{c.type, c.start, c.primitives};
            answer = device.d.funcs.pfnDrawPrimitive(h, &draw, nullptr);
        }
        EXPECT_EQ(answer, c.inside ? S_OK : kInvalidCall);
        // A draw inside of a primitive or more is the lane's; one outside writes nothing.
        EXPECT_EQ(DrawLaneDraws() - before, c.inside && c.primitives != 0 ? 3u : 2u);
        if (!c.inside) {
            EXPECT_EQ(device.Position(), position);
        }
        EXPECT_TRUE(device.Flush());
    }
}

// The packet's count limits hold for a draw from another start whatever lane was armed before: after an indexed lane
// (counts up to the index packet's limit), a non-indexed lane does not take a draw of more vertices than a sequential
// packet carries; the full way draws it.
TEST(DrawLane, KeepsItsOwnPacketsCountLimitAfterAnotherLane) {
    LinkedDevice device;
    Resources resources;
    ASSERT_TRUE(device.Prepared(&resources, false));
    constexpr uint32_t kLongDraw = 0x10000 / 3 + 1; // triangles: 65,538 vertices
    constexpr uint32_t kLarge = 3 * kLongDraw + 6;
    HRESULT created = S_OK;
    const D3DDDI_HANDLE large =
        device.d.CreateResource("zigzag.large", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                kLarge * uint32_t{sizeof(Vertex)}, 1, 0x7A21, &created);
    ASSERT_NE(large, nullptr) << std::hex << created;
    std::string answers;
    ASSERT_TRUE(device.d.Fill(
        large,
        [](uint8_t* data, uint32_t) {
            const std::vector<Vertex> v = Zigzag(0.8f);
            for (uint32_t k = 0; k < kLarge; k += kVertices)
                std::memcpy(data + size_t{k} * sizeof(Vertex), v.data(),
                            std::min(kVertices, kLarge - k) * sizeof(Vertex));
        },
        &answers))
        << answers;
    const D3DDDIARG_SETSTREAMSOURCE stream{0, large, 0, sizeof(Vertex)};
    ASSERT_EQ(device.d.funcs.pfnSetStreamSource(device.d.handle, &stream), S_OK);
    ASSERT_TRUE(device.Flush());
    const uint64_t before = DrawLaneDraws();
    RunSteps(device.d, resources,
             {DrawIndexed(kTriangleList, 0, 0, 1), DrawIndexed(kTriangleList, 0, 3, 1),
              DrawIndexed(kTriangleList, 0, 6, 1), Draw(kTriangleList, 0, 1), Draw(kTriangleList, 3, 1),
              Draw(kTriangleList, 6, 1)},
             false, [] {});
    ASSERT_EQ(DrawLaneDraws() - before, 4u); // the second and third of each run
    const D3DDDIARG_DRAWPRIMITIVE longDraw{kTriangleList, 3, kLongDraw};
    EXPECT_EQ(device.d.funcs.pfnDrawPrimitive(device.d.handle, &longDraw, nullptr), S_OK);
    EXPECT_EQ(DrawLaneDraws() - before, 4u);
    EXPECT_TRUE(device.Flush());
}

} // namespace
} // namespace draw_short_way_test
