// Draws from vertex buffers that change nothing but their own arguments (start vertex, primitive count; for
// indexed draws start index, base vertex, primitive count and index range) between them, fixed-function or
// through the application's shaders, with or without a state change between: the driver may write such a draw
// without validating the state again, but what reaches the engine must be what the full validation writes. Every
// sequence runs twice through the loaded modules on a fresh session: once as an application makes it, once with
// every draw sent the full way with the same draw arguments (a non-indexed draw handed an edge-flag word of "no
// flags"; an indexed draw naming no index range, MinIndex all ones, whose vertex count the driver then takes
// from the bound streams); the command buffers, their patch lists and the frame shown after a present must be
// the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orx_build_paths.h"
#include "platform/dxgk/gpu_scheduler.h"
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
constexpr uint32_t kNoFlagWord = 0xFFFFFFFFu;            // an edge-flag word that flags no edge
constexpr uint32_t kVertices = 24;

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
        Submit,    // the device's buffer flushed: the draws after it go into a new buffer with new lists
        RebindFrom // buffer 0 bound again with its first vertex `value` vertices in
    } kind = Kind::Draw;
    uint32_t type = kTriangleList, start = 0, primitives = 1; // a draw (start: its start vertex or start index)
    uint32_t value = 0;                                       // fill mode, the buffer to bind (0 or 1), ...
    int32_t base = 0;                                         // an indexed draw: base vertex and index range
    uint32_t minIndex = 0, vertices = kIndexedVertices;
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

// What a run of a sequence left: the submissions made for it and the frame after a present.
struct Outcome {
    std::vector<std::vector<uint32_t>> commands;
    std::vector<std::vector<D3DDDI_PATCHLOCATIONLIST>> patches;
    orx_tools::LoadedRunFrame frame;
    size_t draws = 0;
    bool ok = false;
};

// Runs `steps` on a fresh session (fixed function unless the sequence binds the shaders); `forceFull` hands every
// draw the edge-flag word that flags nothing.
Outcome RunSequence(const std::vector<Step>& steps, bool shadersFirst, bool forceFull) {
    Outcome out;
    run::Session session(ORX_MODULE_DIR);
    EXPECT_TRUE(session.Ok());
    if (!session.Ok())
        return out;
    run::Device& d = session.Driver();
    const D3DDDI_HANDLE h = d.handle;
    D3DDDI_HANDLE buffers[2] = {};
    for (uint32_t b = 0; b < 2; ++b) {
        HRESULT created = S_OK;
        buffers[b] =
            d.CreateResource(b == 0 ? "zigzag" : "zigzag.2", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                             D3DDDI_RESOURCE_VERTEXBUFFER, kVertices * sizeof(Vertex), 1, 0x7A01 + b, &created);
        EXPECT_NE(buffers[b], nullptr) << std::hex << created;
        if (!buffers[b])
            return out;
        std::string answers;
        const bool filled = b == 0 ? d.Fill(
                                         buffers[b],
                                         [](uint8_t* data, uint32_t) {
                                             const std::vector<Vertex> v = Zigzag(0.8f);
                                             std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
                                         },
                                         &answers)
                                   : d.Fill(
                                         buffers[b],
                                         [](uint8_t* data, uint32_t) {
                                             const std::vector<Vertex> v = Zigzag(-0.1f);
                                             std::memcpy(data, v.data(), v.size() * sizeof(Vertex));
                                         },
                                         &answers);
        EXPECT_TRUE(filled) << answers;
    }
    D3DDDI_HANDLE indexBuffers[2] = {};
    for (uint32_t b = 0; b < 2; ++b) {
        HRESULT created = S_OK;
        indexBuffers[b] =
            d.CreateResource(b == 0 ? "indices" : "indices.2", kFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                             D3DDDI_RESOURCE_INDEXBUFFER, kIndices * sizeof(uint16_t), 1, 0x7A11 + b, &created);
        EXPECT_NE(indexBuffers[b], nullptr) << std::hex << created;
        if (!indexBuffers[b])
            return out;
        std::string answers;
        const bool filled =
            b == 0 ? d.Fill(
                         indexBuffers[b], [](uint8_t* data, uint32_t) { WriteIndices(0, data); }, &answers)
                   : d.Fill(
                         indexBuffers[b], [](uint8_t* data, uint32_t) { WriteIndices(1, data); }, &answers);
        EXPECT_TRUE(filled) << answers;
    }
    auto bindIndices = [&](uint32_t b) {
        const D3DDDIARG_SETINDICES indices{indexBuffers[b], sizeof(uint16_t)};
        EXPECT_EQ(d.funcs.pfnSetIndices(h, &indices), S_OK);
    };
    auto bind = [&](uint32_t b, uint32_t firstVertex = 0) {
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffers[b], firstVertex * uint32_t{sizeof(Vertex)}, sizeof(Vertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(h, &stream), S_OK);
    };
    auto shaders = [&](bool on) {
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(h, on ? d.vertexShader : nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(h, on ? d.pixelShader : nullptr), S_OK);
    };
    bind(0);
    bindIndices(0);
    shaders(shadersFirst);
    const D3DDDIARG_RENDERSTATE unlit{kRsLighting, 0}; // the fixed-function vertices carry their colour
    EXPECT_EQ(d.funcs.pfnSetRenderState(h, &unlit), S_OK);
    EXPECT_EQ(run::ClearTarget(d), S_OK);
    EXPECT_EQ(d.funcs.pfnFlush(h), S_OK);
    const size_t from = session.Gpu().Submissions().size();
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Kind::Draw: {
                const D3DDDIARG_DRAWPRIMITIVE draw{s.type, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawPrimitive(h, &draw, forceFull ? &kNoFlagWord : nullptr), S_OK);
                ++out.draws;
                break;
            }
            case Step::Kind::DrawIndexed: {
                const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{s.type,     s.base,  forceFull ? kNoIndexRange : s.minIndex,
                                                          s.vertices, s.start, s.primitives};
                EXPECT_EQ(d.funcs.pfnDrawIndexedPrimitive(h, &draw), S_OK);
                ++out.draws;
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
                EXPECT_EQ(d.funcs.pfnFlush(h), S_OK);
                break;
            case Step::Kind::RebindFrom:
                bind(0, s.value);
                break;
        }
    }
    EXPECT_EQ(d.funcs.pfnFlush(h), S_OK);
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
};

TEST(DrawShortWay, WordsAndPixelsAreThoseOfTheFullValidation) {
    for (const Sequence& s : kSequences) {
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

} // namespace
} // namespace draw_short_way_test
