// Indexed draws from a bound index buffer at every start index modulo a dword, through the loaded modules. Direct3D 9
// draws vertex base + index[StartIndex + k] for the k-th index of the draw, whatever StartIndex is: a 16-bit list
// that starts at an odd index begins in the upper half of a dword of the buffer. Each case's frame must be the frame
// of a non-indexed draw of a vertex buffer that the test builds from those indices itself (the vertex the index
// names, in the draw's order), and the engine must neither refuse the draw nor reach outside an allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orx_build_paths.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace draw_index_start_test {
namespace {

namespace run = orx_tools::loaded_run;

// D3DPRIMITIVETYPE
constexpr uint32_t kTriangleList = 4, kTriangleStrip = 5;
constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kFormatIndex32 = 102;

struct Vertex {
    float x, y, z;
    uint32_t colour;
};

// A grid of 8 x 5 vertices over the target (vertex c + 8 r at column c, row r), each its own colour.
constexpr uint32_t kColumns = 8, kGridVertices = 40;

Vertex GridVertex(uint32_t j) {
    return {-0.9f + 0.24f * float(j % kColumns), 0.85f - 0.4f * float(j / kColumns), 0.5f,
            0xFF000000u | (j * 0x3Bu & 0xFF) << 16 | ((j * 0x71u + 0x40) & 0xFF) << 8 | ((255 - 5 * j) & 0xFF)};
}

struct Case {
    const char* name;
    uint32_t type, indexSize, start;
    int32_t base;
};

// The draw's indices: for a list two triangles of each square of grid rows 0 to 2 from column 1, for a strip the
// squares of grid row 1; as indices, vertex number - base.
std::vector<uint32_t> DrawIndices(const Case& c) {
    std::vector<uint32_t> v;
    if (c.type == kTriangleList) {
        for (uint32_t a = 1; a + kColumns + 1 < 3 * kColumns; ++a)
            if (a % kColumns != kColumns - 1)
                v.insert(v.end(), {a, a + 1, a + kColumns, a + 1, a + kColumns + 1, a + kColumns});
    } else {
        for (uint32_t a = kColumns; a < 2 * kColumns; ++a)
            v.insert(v.end(), {a, a + kColumns});
    }
    for (uint32_t& i : v)
        i = static_cast<uint32_t>(int64_t{i} - c.base);
    return v;
}

uint32_t PrimitivesOf(uint32_t type, size_t indices) {
    return static_cast<uint32_t>(type == kTriangleList ? indices / 3 : indices - 2);
}

struct Outcome {
    HRESULT drawn = E_FAIL, flushed = E_FAIL;
    run::DrawStep shown;
    bool ok = false;
};

// One session: `vertices` in a vertex buffer; with `indices`, an index buffer of `start` leading indices (the grid's
// last vertices, whose triangles lie apart from the case's) and then `indices`, drawn indexed from `start` at
// `base`; without, a non-indexed draw of the vertices. Then a flush and a present.
Outcome RunDraw(const Case& c, const std::vector<Vertex>& vertices, const std::vector<uint32_t>* indices) {
    Outcome out;
    run::Session session(ORX_MODULE_DIR);
    EXPECT_TRUE(session.Ok());
    if (!session.Ok())
        return out;
    run::Device& d = session.Driver();
    const D3DDDI_HANDLE h = d.handle;
    HRESULT created = S_OK;
    static std::vector<Vertex> vertexData;
    vertexData = vertices;
    const D3DDDI_HANDLE vb =
        d.CreateResource("vertices", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                         static_cast<uint32_t>(vertexData.size() * sizeof(Vertex)), 1, 0x7C01, &created);
    EXPECT_NE(vb, nullptr) << std::hex << created;
    if (!vb)
        return out;
    std::string answers;
    EXPECT_TRUE(d.Fill(
        vb, [](uint8_t* data, uint32_t) { std::memcpy(data, vertexData.data(), vertexData.size() * sizeof(Vertex)); },
        &answers))
        << answers;
    static std::vector<uint8_t> indexBytes;
    D3DDDI_HANDLE ib = nullptr;
    if (indices) {
        indexBytes.assign((c.start + indices->size()) * c.indexSize, 0);
        for (size_t k = 0; k < c.start + indices->size(); ++k) {
            const uint32_t value = k < c.start ? kGridVertices - 1 - uint32_t(k) - c.base : (*indices)[k - c.start];
            if (c.indexSize == 2) {
                const auto narrow = static_cast<uint16_t>(value);
                std::memcpy(&indexBytes[2 * k], &narrow, 2);
            } else {
                std::memcpy(&indexBytes[4 * k], &value, 4);
            }
        }
        ib = d.CreateResource("indices", c.indexSize == 2 ? kFormatIndex16 : kFormatIndex32, D3DDDIPOOL_VIDEOMEMORY,
                              D3DDDI_RESOURCE_INDEXBUFFER, static_cast<uint32_t>(indexBytes.size()), 1, 0x7C02,
                              &created);
        EXPECT_NE(ib, nullptr) << std::hex << created;
        if (!ib)
            return out;
        EXPECT_TRUE(d.Fill(
            ib, [](uint8_t* data, uint32_t) { std::memcpy(data, indexBytes.data(), indexBytes.size()); }, &answers))
            << answers;
        const D3DDDIARG_SETINDICES bound{ib, c.indexSize};
        EXPECT_EQ(d.funcs.pfnSetIndices(h, &bound), S_OK);
    }
    const D3DDDIARG_SETSTREAMSOURCE stream{0, vb, 0, sizeof(Vertex)};
    EXPECT_EQ(d.funcs.pfnSetStreamSource(h, &stream), S_OK);
    EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(h, d.vertexShader), S_OK);
    EXPECT_EQ(d.funcs.pfnSetPixelShader(h, d.pixelShader), S_OK);
    EXPECT_EQ(run::ClearTarget(d), S_OK);
    EXPECT_EQ(d.funcs.pfnFlush(h), S_OK);
    if (indices) {
        const auto [low, high] = std::minmax_element(indices->begin(), indices->end());
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{c.type,           c.base,  *low,
                                                  *high - *low + 1, c.start, PrimitivesOf(c.type, indices->size())};
        out.drawn = d.funcs.pfnDrawIndexedPrimitive(h, &draw);
    } else {
        const D3DDDIARG_DRAWPRIMITIVE draw{c.type, 0, PrimitivesOf(c.type, vertices.size())};
        out.drawn = d.funcs.pfnDrawPrimitive(h, &draw, nullptr);
    }
    out.flushed = d.funcs.pfnFlush(h);
    out.shown = session.DrawAndPresent({});
    out.ok = out.shown.waited;
    return out;
}

uint64_t DrawnPixels(const orx_tools::LoadedRunFrame& f) {
    uint64_t n = 0;
    for (size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &f.pixels[i], 4);
        n += (v & 0xFFFFFFu) != (run::kClearColor & 0xFFFFFFu);
    }
    return n;
}

const Case kCases[] = {
    {"16-bit list from index 0", kTriangleList, 2, 0, 0},
    {"16-bit list from index 1", kTriangleList, 2, 1, 0},
    {"16-bit list from index 2", kTriangleList, 2, 2, 0},
    {"16-bit list from index 3", kTriangleList, 2, 3, 0},
    {"16-bit strip from index 0", kTriangleStrip, 2, 0, 0},
    {"16-bit strip from index 1", kTriangleStrip, 2, 1, 0},
    {"16-bit strip from index 2", kTriangleStrip, 2, 2, 0},
    {"16-bit strip from index 3", kTriangleStrip, 2, 3, 0},
    {"16-bit list from index 5 at base 1", kTriangleList, 2, 5, 1},
    {"32-bit list from index 1", kTriangleList, 4, 1, 0},
    {"32-bit strip from index 3", kTriangleStrip, 4, 3, 0},
};

TEST(DrawIndexStart, PixelsAreThoseOfTheIndexedVerticesDrawnInOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> indices = DrawIndices(c);
        // Direct3D 9: the k-th vertex drawn is vertex base + index[StartIndex + k].
        std::vector<Vertex> expanded;
        for (const uint32_t i : indices) {
            const int64_t number = int64_t{c.base} + i;
            ASSERT_GE(number, 0);
            ASSERT_LT(number, int64_t{kGridVertices});
            expanded.push_back(GridVertex(static_cast<uint32_t>(number)));
        }
        std::vector<Vertex> grid(kGridVertices);
        for (uint32_t j = 0; j < kGridVertices; ++j)
            grid[j] = GridVertex(j);
        const Outcome want = RunDraw(c, expanded, nullptr);
        const Outcome got = RunDraw(c, grid, &indices);
        ASSERT_TRUE(want.ok && got.ok);
        EXPECT_EQ(want.drawn, S_OK);
        EXPECT_TRUE(want.shown.faults.empty() && want.shown.refusals.empty()) << want.shown.DescribeWithFaults();
        EXPECT_GT(DrawnPixels(want.shown.frame), 0u);

        EXPECT_EQ(got.drawn, S_OK);
        EXPECT_EQ(got.flushed, S_OK);
        EXPECT_TRUE(got.shown.faults.empty()) << got.shown.DescribeWithFaults();
        EXPECT_TRUE(got.shown.refusals.empty()) << got.shown.DescribeWithFaults();
        EXPECT_TRUE(got.shown.frame.pixels == want.shown.frame.pixels)
            << run::FrameDifference(got.shown.frame, want.shown.frame);
    }
}

} // namespace
} // namespace draw_index_start_test
