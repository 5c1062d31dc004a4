// Indexed draws whose base vertex is negative, through the loaded modules. Direct3D 9 fetches vertex base + i for
// index i, and allows a negative base as long as the vertices the draw names, [base + MinIndex, base + MinIndex +
// NumVertices), lie inside the streams: a stream's first vertex moved back by the base then lies before its buffer
// (or before its offset), which is no reason to refuse the draw. Each case makes a draw before it, the case's draw
// and a draw after it, then one flush; its frame must be the frame of the same three draws in which the case's draw
// is made at base 0 with the indices the test moved by the base itself (Direct3D 9's vertex = base + index), the
// flush must succeed, and the engine must neither refuse a draw nor reach outside an allocation.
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

namespace draw_negative_base_test {
namespace {

namespace run = orx_tools::loaded_run;

// D3DPRIMITIVETYPE
constexpr uint32_t kTriangleList = 4, kTriangleStrip = 5;
constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kFormatIndex32 = 102;
constexpr uint32_t kNoIndexRange = 0xFFFFFFFFu; // MinIndex of a draw that names no range (the runtime's form)

struct Vertex {
    float x, y, z;
    uint32_t colour;
};

// The vertex buffer: a grid of 8 x 5 vertices over the upper part of the target (buffer vertex c + 8 r at column
// c, row r), each its own colour, then the six corners of two triangles in a band at the bottom, which the draws
// before and after each case's draw fill.
constexpr uint32_t kColumns = 8, kGridVertices = 40, kBandVertices = 6, kAllVertices = kGridVertices + kBandVertices;
constexpr uint32_t kBandFirstRow = 600; // screen rows from here on show the band only (the grid ends at 565)

std::vector<Vertex> VertexData() {
    std::vector<Vertex> v(kAllVertices);
    for (uint32_t j = 0; j < kGridVertices; ++j)
        v[j] = {-0.9f + 0.24f * float(j % kColumns), 0.85f - 0.33f * float(j / kColumns), 0.5f,
                0xFF000000u | (j * 0x3Bu & 0xFF) << 16 | ((j * 0x71u + 0x40) & 0xFF) << 8 | ((255 - 5 * j) & 0xFF)};
    const Vertex band[kBandVertices] = {{-0.9f, -0.65f, 0.5f, 0xFFE0A020}, {-0.5f, -0.95f, 0.5f, 0xFF20E0A0},
                                        {-0.9f, -0.95f, 0.5f, 0xFFA020E0}, {0.5f, -0.65f, 0.5f, 0xFF808000},
                                        {0.9f, -0.65f, 0.5f, 0xFF008080},  {0.9f, -0.95f, 0.5f, 0xFF800080}};
    for (uint32_t k = 0; k < kBandVertices; ++k)
        v[kGridVertices + k] = band[k];
    return v;
}

// One case: the draw's type, index size, the stream's offset (in vertices), base vertex and named range, and whether
// the range is passed (else MinIndex is the runtime's "none"). The session's shaders draw every case (they pass the
// clip-space position and the colour on).
struct Case {
    const char* name;
    uint32_t type, indexSize, offset;
    int32_t base;
    uint32_t minIndex, vertices;
    bool named = true;
};

// The case's triangles, as buffer vertices inside the named range [first, first + vertices) of the grid: for a
// list, two triangles of each grid square the range holds; for a strip, the squares of one grid row from `first`.
std::vector<uint32_t> CaseBufferVertices(const Case& c, uint32_t first) {
    const uint32_t end = first + c.vertices;
    std::vector<uint32_t> out;
    if (c.type == kTriangleList) {
        for (uint32_t a = first; a + kColumns + 1 < end; ++a)
            if (a % kColumns != kColumns - 1)
                out.insert(out.end(), {a, a + 1, a + kColumns, a + 1, a + kColumns + 1, a + kColumns});
    } else {
        for (uint32_t a = first; a % kColumns != 0 || a == first; ++a) {
            if (a + kColumns >= end)
                break;
            out.insert(out.end(), {a, a + kColumns});
        }
    }
    return out;
}

uint32_t PrimitivesOf(uint32_t type, size_t indices) {
    return static_cast<uint32_t>(type == kTriangleList ? indices / 3 : indices - 2);
}

// The draw before and the draw after: each a triangle of the band through indices 0, 1, 2 at a base that reaches
// the band's vertices from the stream's offset. The case's indices follow from index 4, so that they start on a
// whole dword of the index buffer in either index size.
constexpr uint32_t kBandIndices = 3, kCaseStart = 4;

struct Outcome {
    HRESULT drawn = E_FAIL, flushed = E_FAIL;
    run::DrawStep shown;
    bool ok = false;
};

// One session: the vertex buffer bound at the case's offset, an index buffer of the band's three indices, one more
// and then `indices`; a draw before, the draw (base, MinIndex as given), a draw after, a flush, a present.
Outcome RunDraws(const Case& c, const std::vector<uint32_t>& indices, int32_t base, uint32_t minIndex) {
    Outcome out;
    run::Session session(ORX_MODULE_DIR);
    EXPECT_TRUE(session.Ok());
    if (!session.Ok())
        return out;
    run::Device& d = session.Driver();
    const D3DDDI_HANDLE h = d.handle;
    HRESULT created = S_OK;
    static std::vector<Vertex> vertexData;
    vertexData = VertexData();
    const D3DDDI_HANDLE vertices =
        d.CreateResource("grid", kFormatVertexData, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                         kAllVertices * sizeof(Vertex), 1, 0x7C01, &created);
    EXPECT_NE(vertices, nullptr) << std::hex << created;
    static std::vector<uint8_t> indexBytes;
    indexBytes.assign((kCaseStart + indices.size()) * c.indexSize, 0);
    for (size_t k = 0; k < kCaseStart + indices.size(); ++k) {
        const uint32_t value = k < kCaseStart ? uint32_t(k % kBandIndices) : indices[k - kCaseStart];
        if (c.indexSize == 2) {
            const auto narrow = static_cast<uint16_t>(value);
            std::memcpy(&indexBytes[2 * k], &narrow, 2);
        } else {
            std::memcpy(&indexBytes[4 * k], &value, 4);
        }
    }
    const D3DDDI_HANDLE indexBuffer =
        d.CreateResource("indices", c.indexSize == 2 ? kFormatIndex16 : kFormatIndex32, D3DDDIPOOL_VIDEOMEMORY,
                         D3DDDI_RESOURCE_INDEXBUFFER, static_cast<uint32_t>(indexBytes.size()), 1, 0x7C02, &created);
    EXPECT_NE(indexBuffer, nullptr) << std::hex << created;
    if (!vertices || !indexBuffer)
        return out;
    std::string answers;
    EXPECT_TRUE(d.Fill(
        vertices,
        [](uint8_t* data, uint32_t) { std::memcpy(data, vertexData.data(), vertexData.size() * sizeof(Vertex)); },
        &answers))
        << answers;
    EXPECT_TRUE(d.Fill(
        indexBuffer, [](uint8_t* data, uint32_t) { std::memcpy(data, indexBytes.data(), indexBytes.size()); },
        &answers))
        << answers;

    const D3DDDIARG_SETSTREAMSOURCE stream{0, vertices, c.offset * uint32_t{sizeof(Vertex)}, sizeof(Vertex)};
    EXPECT_EQ(d.funcs.pfnSetStreamSource(h, &stream), S_OK);
    const D3DDDIARG_SETINDICES bound{indexBuffer, c.indexSize};
    EXPECT_EQ(d.funcs.pfnSetIndices(h, &bound), S_OK);
    EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(h, d.vertexShader), S_OK);
    EXPECT_EQ(d.funcs.pfnSetPixelShader(h, d.pixelShader), S_OK);
    EXPECT_EQ(run::ClearTarget(d), S_OK);
    EXPECT_EQ(d.funcs.pfnFlush(h), S_OK);

    const auto bandBase = static_cast<int32_t>(kGridVertices - c.offset);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE before{c.type, bandBase, 0, kBandIndices, 0, 1};
    EXPECT_EQ(d.funcs.pfnDrawIndexedPrimitive(h, &before), S_OK);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{c.type,     base,       minIndex,
                                              c.vertices, kCaseStart, PrimitivesOf(c.type, indices.size())};
    out.drawn = d.funcs.pfnDrawIndexedPrimitive(h, &draw);
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE after{c.type, bandBase + 3, 0, kBandIndices, 0, 1};
    EXPECT_EQ(d.funcs.pfnDrawIndexedPrimitive(h, &after), S_OK);
    out.flushed = d.funcs.pfnFlush(h);
    out.shown = session.DrawAndPresent({});
    out.ok = out.shown.waited;
    return out;
}

// The pixels of rows [top, bottom) other than the clear colour.
uint64_t DrawnPixels(const orx_tools::LoadedRunFrame& f, uint32_t top, uint32_t bottom) {
    uint64_t n = 0;
    for (uint32_t y = top; y < bottom && y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            uint32_t v;
            std::memcpy(&v, &f.pixels[(size_t(y) * f.width + x) * 4], 4);
            n += (v & 0xFFFFFFu) != (run::kClearColor & 0xFFFFFFu);
        }
    return n;
}

const Case kCases[] = {
    {"base -2, indices [2, 40) of forty vertices at offset 0", kTriangleList, 2, 0, -2, 2, 38},
    {"base -2, 32-bit indices", kTriangleList, 4, 0, -2, 2, 38},
    {"base -1", kTriangleList, 2, 0, -1, 1, 30},
    {"base -MinIndex, 32-bit indices", kTriangleList, 4, 0, -9, 9, 31},
    {"a strip at base -1", kTriangleStrip, 2, 0, -1, 5, 20},
    {"a strip at base -MinIndex, 32-bit indices", kTriangleStrip, 4, 0, -16, 16, 16},
    {"an offset of one vertex, base -3", kTriangleList, 2, 1, -3, 5, 30},
    {"an offset of two vertices, base -2 (the stream's start at the buffer's)", kTriangleList, 4, 2, -2, 2, 30},
    {"an offset of three vertices, a strip at base -7", kTriangleStrip, 2, 3, -7, 12, 20},
    {"a strip at base -4, 32-bit indices", kTriangleStrip, 4, 0, -4, 4, 24},
    {"no index range named, base -2", kTriangleList, 2, 0, -2, 2, 38, false},
};

TEST(DrawNegativeBase, PixelsAreThoseOfTheIndicesMovedByTheBase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The buffer vertices the case names, from the stream's offset: all inside the grid.
        const int64_t first = int64_t{c.offset} + c.base + c.minIndex;
        ASSERT_GE(first, 0);
        ASSERT_LE(first + c.vertices, int64_t{kGridVertices});
        const std::vector<uint32_t> bufferVertices = CaseBufferVertices(c, static_cast<uint32_t>(first));
        ASSERT_GE(bufferVertices.size(), 3u);
        // The application's indices (vertex number - base) and the reference's (the vertex numbers themselves).
        std::vector<uint32_t> indices, moved;
        for (const uint32_t v : bufferVertices) {
            const int64_t number = int64_t{v} - c.offset;
            indices.push_back(static_cast<uint32_t>(number - c.base));
            moved.push_back(static_cast<uint32_t>(number));
        }
        const Outcome want =
            RunDraws(c, moved, 0, c.named ? c.minIndex + static_cast<uint32_t>(c.base) : kNoIndexRange);
        const Outcome got = RunDraws(c, indices, c.base, c.named ? c.minIndex : kNoIndexRange);
        ASSERT_TRUE(want.ok && got.ok);
        EXPECT_EQ(want.drawn, S_OK);
        EXPECT_EQ(want.flushed, S_OK);
        EXPECT_TRUE(want.shown.faults.empty() && want.shown.refusals.empty()) << want.shown.DescribeWithFaults();
        // The reference shows the case's triangles and the band's.
        EXPECT_GT(DrawnPixels(want.shown.frame, 0, kBandFirstRow), 0u);
        EXPECT_GT(DrawnPixels(want.shown.frame, kBandFirstRow, want.shown.frame.height), 0u);

        EXPECT_EQ(got.drawn, S_OK);
        EXPECT_EQ(got.flushed, S_OK) << "the command buffer with the draws before it was lost";
        EXPECT_TRUE(got.shown.faults.empty()) << got.shown.DescribeWithFaults();
        EXPECT_TRUE(got.shown.refusals.empty()) << got.shown.DescribeWithFaults();
        EXPECT_TRUE(got.shown.frame.pixels == want.shown.frame.pixels)
            << run::FrameDifference(got.shown.frame, want.shown.frame);
    }
}

// Indices outside the range a draw names select vertices Direct3D 9 leaves undefined; with a negative base some of
// them would lie before the buffer. The draw must still leave the engine inside the buffer and keep the draws
// around it: the flush succeeds, the engine neither refuses nor faults, and the band shows the draws before and
// after as a draw inside the range leaves them.
TEST(DrawNegativeBase, IndicesOutsideTheNamedRangeStayInsideTheBuffer) {
    struct Outside {
        const char* name;
        Case c;
        std::vector<uint32_t> stray; // indices put in place of the first ones of the case
    };
    const Outside kOutside[] = {
        {"indices below MinIndex", {"", kTriangleList, 2, 0, -2, 2, 20}, {0, 1, 0}},
        {"an index past the range, 16-bit", {"", kTriangleList, 2, 0, -2, 2, 20}, {2, 60000, 3}},
        {"an index past the range, 32-bit", {"", kTriangleList, 4, 0, -2, 2, 20}, {0x7FFFFFF0u, 3, 2}},
        {"a strip with an index below MinIndex", {"", kTriangleStrip, 2, 1, -4, 5, 20}, {0}},
    };
    for (const Outside& o : kOutside) {
        SCOPED_TRACE(o.name);
        const Case& c = o.c;
        const uint32_t first = static_cast<uint32_t>(int64_t{c.offset} + c.base + c.minIndex);
        std::vector<uint32_t> inside;
        for (const uint32_t v : CaseBufferVertices(c, first))
            inside.push_back(static_cast<uint32_t>(int64_t{v} - c.offset - c.base));
        std::vector<uint32_t> stray = inside;
        std::copy(o.stray.begin(), o.stray.end(), stray.begin());
        const Outcome want = RunDraws(c, inside, c.base, c.minIndex);
        const Outcome got = RunDraws(c, stray, c.base, c.minIndex);
        ASSERT_TRUE(want.ok && got.ok);
        EXPECT_EQ(got.drawn, S_OK);
        EXPECT_EQ(got.flushed, S_OK);
        EXPECT_TRUE(got.shown.faults.empty()) << got.shown.DescribeWithFaults();
        EXPECT_TRUE(got.shown.refusals.empty()) << got.shown.DescribeWithFaults();
        const orx_tools::LoadedRunFrame &a = got.shown.frame, &b = want.shown.frame;
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        const size_t bandFrom = size_t(kBandFirstRow) * a.width * 4;
        EXPECT_GT(DrawnPixels(b, kBandFirstRow, b.height), 0u);
        EXPECT_TRUE(std::equal(a.pixels.begin() + bandFrom, a.pixels.end(), b.pixels.begin() + bandFrom))
            << "the draws before and after it are not shown";
    }
}

} // namespace
} // namespace draw_negative_base_test
