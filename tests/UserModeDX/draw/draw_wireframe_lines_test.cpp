// Triangles drawn as lines of generated indices: the packets are decoded into the lines the engine would draw
// and compared with the edges of the triangles the primitive type defines (Direct3D 9's list, strip and fan
// vertex order), computed here; the packet layouts of a few small draws; the batching of long indexed draws;
// the failures and the slots of paths 6 and 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "shared/command_words.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

ORX_REAL_DECLARE(DrawTriangleStrip);
ORX_REAL_DECLARE(DrawIndexedTriangleFan);

namespace draw_wireframe_lines_test {

namespace {

using orx_test::emit::E;
using Edge = std::pair<uint32_t, uint32_t>; // the smaller vertex first

constexpr uint32_t kTriangleList = 4, kTriangleStrip = 5, kTriangleFan = 6;

Edge MakeEdge(uint32_t a, uint32_t b) {
    return a < b ? Edge{a, b} : Edge{b, a};
}

// A set of edges as a sorted vector without repeats. The long draws below give hundreds of thousands of edges:
// inserted one by one into a tree, or sorted by the library's templates (compiled unoptimised with the tests),
// they cost most of the tests' run; the C library's sort of one 64-bit key an edge does not.
using EDGES = std::vector<Edge>;
int CompareEdgeKeys(const void* a, const void* b) {
    const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
    return (x > y) - (x < y);
}
EDGES SortedWithoutRepeats(const EDGES& edges) {
    std::vector<uint64_t> keys(edges.size());
    uint64_t* key = keys.data();
    const Edge* edge = edges.data();
    for (size_t i = 0; i < keys.size(); ++i)
        key[i] = uint64_t{edge[i].first} << 32 | edge[i].second;
    std::qsort(key, keys.size(), sizeof(uint64_t), CompareEdgeKeys);
    EDGES out;
    for (size_t i = 0; i < keys.size(); ++i)
        if (i == 0 || key[i] != key[i - 1])
            out.emplace_back(static_cast<uint32_t>(key[i] >> 32), static_cast<uint32_t>(key[i]));
    return out;
}

// The triangles of a Direct3D 9 draw of n vertices (or index positions): vertex numbers through vertexOf.
template <class VERTEX> EDGES TriangleEdges(uint32_t type, uint32_t n, VERTEX vertexOf) {
    EDGES edges;
    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
        const uint32_t va = vertexOf(a), vb = vertexOf(b), vc = vertexOf(c);
        // A degenerate triangle's edges are drawn too, a zero-length one included.
        edges.push_back(MakeEdge(va, vb));
        edges.push_back(MakeEdge(vb, vc));
        edges.push_back(MakeEdge(va, vc));
    };
    if (type == kTriangleList)
        for (uint32_t t = 0; t + 3 <= n; t += 3)
            add(t, t + 1, t + 2);
    if (type == kTriangleStrip)
        for (uint32_t t = 0; t + 3 <= n; ++t)
            add(t, t + 1, t + 2);
    if (type == kTriangleFan)
        for (uint32_t t = 1; t + 2 <= n; ++t)
            add(0, t, t + 1);
    return SortedWithoutRepeats(edges);
}

// The lines the packets draw: index packets (16-bit two to a dword, the even one low; 32-bit with bit 24)
// of line lists and line strips, and sequential line strips over vertices 0 .. count-1. Anything else, or a
// packet running past the words, fails the test.
struct DECODED {
    EDGES edges;
    uint32_t packets = 0;
};
DECODED DecodeLinesUnsorted(const std::vector<uint32_t>& words) {
    DECODED out;
    for (size_t i = 0; i < words.size();) {
        const uint32_t header = words[i];
        if (header == orx_test::emit::kStateMarker) {
            i += 2;
            continue;
        }
        const uint32_t type = header >> DRAW_TYPE_SHIFT & DRAW_TYPE_MASK;
        const uint32_t count = header & DRAW_COUNT_MASK;
        std::vector<uint32_t> indices;
        size_t next = i + 1;
        if ((header & 0xF0C00000u) == DRAW_SEQUENTIAL_PACKET) {
            for (uint32_t k = 0; k < count; ++k)
                indices.push_back(k);
        } else {
            EXPECT_EQ(header & 0xF0C00000u, DRAW_INDEX_PACKET) << "word " << i;
            const bool wide = (header & DRAW_INDEX_32BIT) != 0;
            const size_t dwords = wide ? count : (count + 1) / 2;
            if (i + 1 + dwords > words.size()) {
                ADD_FAILURE() << "packet at " << i << " runs past the words";
                return out;
            }
            for (uint32_t k = 0; k < count; ++k)
                indices.push_back(wide ? words[i + 1 + k] : (words[i + 1 + k / 2] >> (16 * (k & 1))) & 0xFFFF);
            if (!wide && (count & 1) != 0) {
                EXPECT_EQ(words[i + dwords] >> 16, 0u) << "the pad of an odd 16-bit count";
            }
            next = i + 1 + dwords;
        }
        EXPECT_TRUE(type == 2 || type == 3) << "primitive " << type << " at word " << i;
        if (type == 2) {
            EXPECT_EQ(count % 2, 0u);
            for (uint32_t k = 0; k + 1 < count; k += 2)
                out.edges.push_back(MakeEdge(indices[k], indices[k + 1]));
        } else {
            for (uint32_t k = 0; k + 1 < count; ++k)
                out.edges.push_back(MakeEdge(indices[k], indices[k + 1]));
        }
        ++out.packets;
        i = next;
    }
    return out;
}
DECODED DecodeLines(const std::vector<uint32_t>& words) {
    DECODED out = DecodeLinesUnsorted(words);
    out.edges = SortedWithoutRepeats(out.edges);
    return out;
}

class WireframeLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::win32::ResetWin32();
        orx_test::draw::Reset();
        orx_test::emit::Reset();
        c_ = std::make_unique<CONTEXT_3D>();
        support_ = std::make_unique<ENGINE_DRAW_STATE>();
        c_->engineDrawState = support_.get();
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.Settings = settings_;
        hal_.Current3D = c_.get();
        orx_test::emit::Attach(&hal_, 1u << 22);
        decl_.TotalBytes = 4;
        decl_.StreamCount = 1;
        c_->currentHwDecl = &decl_;
    }
    void TearDown() override { orx_test::emit::Reset(); }
    void Restart() {
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
    }
    // The committed words without the validation's marker packets.
    std::vector<uint32_t> Packets() const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < E().words.size(); ++i) {
            if (E().words[i] == orx_test::emit::kStateMarker) {
                ++i;
                continue;
            }
            out.push_back(E().words[i]);
        }
        return out;
    }
    // Indexed draw of user indices of the size (2 or 4).
    INDEXED_DRAW_ARGS UserIndexed(const void* indices, uint32_t size) {
        INDEXED_DRAW_ARGS draw{};
        draw.UseUserIndices = 1;
        draw.UserIndices = indices;
        draw.UserIndexSize = size;
        draw.DrawFlags = DRAW_ARGS_USER_INDEX_SIZE;
        return draw;
    }

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    HW_VERTEX_DECL decl_{};
};

// Every triangle edge is drawn, and no line that is not one: non-indexed draws over vertex positions.
TEST_F(WireframeLinesTest, NonIndexedDrawsDrawExactlyTheTriangleEdges) {
    struct Row {
        uint32_t type, n;
    };
    const Row rows[] = {{kTriangleList, 3},  {kTriangleList, 6},  {kTriangleList, 8},     {kTriangleStrip, 3},
                        {kTriangleStrip, 5}, {kTriangleStrip, 6}, {kTriangleStrip, 101},  {kTriangleFan, 3},
                        {kTriangleFan, 5},   {kTriangleFan, 64},  {kTriangleList, 65535}, {kTriangleFan, 65536}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << ", " << r.n << " vertices");
        Restart();
        DRAW_ARGS draw{};
        ASSERT_EQ(EmitWireframeAsLines(&hal_, r.type, &draw, r.n), 1u);
        const DECODED lines = DecodeLines(E().words);
        EXPECT_EQ(lines.edges, TriangleEdges(r.type, r.n, [](uint32_t v) { return v; }));
        EXPECT_EQ(E().validations, 1u);
    }
}

// The packet layouts of small draws.
TEST_F(WireframeLinesTest, SmallDrawsGiveTheirPackets) {
    DRAW_ARGS draw{};
    // A 6-vertex list: one 16-bit line list 0,1, 1,2, 0,2, 3,4, 4,5, 3,5 in 7 dwords.
    ASSERT_EQ(EmitWireframeAsLines(&hal_, kTriangleList, &draw, 6), 1u);
    EXPECT_EQ(Packets(), (std::vector<uint32_t>{0x24000000u | 12, 0x00010000, 0x00020001, 0x00020000, 0x00040003,
                                                0x00050004, 0x00050003}));
    // A 5-vertex strip: a sequential line strip of 5, then 0, 2, 4 and 1, 3 as 16-bit line strips.
    Restart();
    ASSERT_EQ(EmitWireframeAsLines(&hal_, kTriangleStrip, &draw, 5), 1u);
    EXPECT_EQ(Packets(), (std::vector<uint32_t>{0x26800000u | 5, 0x26000000u | 3, 0x00020000, 0x00000004,
                                                0x26000000u | 2, 0x00030001}));
    // A 5-vertex fan: spokes (2,0), (3,0), (4,0), then a sequential line strip of 5.
    Restart();
    ASSERT_EQ(EmitWireframeAsLines(&hal_, kTriangleFan, &draw, 5), 1u);
    EXPECT_EQ(Packets(), (std::vector<uint32_t>{0x24000000u | 6, 0x00000002, 0x00000003, 0x00000004, 0x26800000u | 5}));
    // The start vertex is the draw's, as the GPU-fetched draws keep it.
    Restart();
    draw.StartVertex = 40;
    ASSERT_EQ(EmitWireframeAsLines(&hal_, kTriangleList, &draw, 3), 1u);
    EXPECT_EQ(c_->startVertexNumber, 40u);
}

// Indexed draws: the lines join the draw's own index values, 16-bit and 32-bit.
TEST_F(WireframeLinesTest, IndexedDrawsDrawTheEdgesOfTheirIndexedTriangles) {
    // Indices that repeat vertices and share edges between triangles.
    const std::vector<uint32_t> values = {7, 3, 9, 3, 9, 12, 40000, 5, 7, 7, 2, 300, 9, 1};
    for (const uint32_t size : {2u, 4u}) {
        std::vector<uint16_t> narrow(values.begin(), values.end());
        const void* data = size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
        for (const uint32_t type : {kTriangleList, kTriangleStrip, kTriangleFan}) {
            for (uint32_t n = 3; n <= values.size(); ++n) {
                SCOPED_TRACE(testing::Message() << "size " << size << ", type " << type << ", " << n << " indices");
                Restart();
                INDEXED_DRAW_ARGS draw = UserIndexed(data, size);
                ASSERT_EQ(EmitIndexedWireframeAsLines(&hal_, type, &draw, n), 1u);
                const DECODED lines = DecodeLines(E().words);
                EXPECT_EQ(lines.edges, TriangleEdges(type, n, [&](uint32_t p) { return values[p]; }));
                const std::vector<uint32_t> w = Packets();
                ASSERT_FALSE(w.empty());
                EXPECT_EQ(w[0] & DRAW_INDEX_32BIT, size == 4 ? DRAW_INDEX_32BIT : 0u);
            }
        }
    }
    // A start index and the base vertex of the draw.
    Restart();
    INDEXED_DRAW_ARGS draw = UserIndexed(values.data(), 4);
    draw.StartIndex = 3;
    draw.BaseVertex = 11;
    ASSERT_EQ(EmitIndexedWireframeAsLines(&hal_, kTriangleList, &draw, 3), 1u);
    EXPECT_EQ(DecodeLines(E().words).edges, (EDGES{{3, 9}, {3, 12}, {9, 12}}));
    EXPECT_EQ(c_->startVertexNumber, 11u);
}

// Long indexed draws: lists in batches of at most 131,070 indices, fans in batches of at most 0x20000
// positions that keep the centre and join on the rim, strips in one reservation; every edge still drawn.
TEST_F(WireframeLinesTest, LongIndexedDrawsAreBatchedWithoutLosingAnEdge) {
    struct Row {
        uint32_t type, n, packets;
    };
    const Row rows[] = {
        {kTriangleList, 131070, 1},     // 43,690 triangles: one batch
        {kTriangleList, 131073, 2},     // one more triangle: a second batch
        {kTriangleFan, 0x20000, 2},     // spokes and rim of one batch
        {kTriangleFan, 0x20000 + 5, 4}, // a second batch of the same centre
        {kTriangleStrip, 70001, 3},     // one line strip of all, even and odd positions
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << ", " << r.n << " indices");
        // Index p names vertex 7p + 100,000, never p itself: a line of positions in place of index values is
        // seen.
        std::vector<uint32_t> values(r.n);
        for (uint32_t p = 0; p < r.n; ++p)
            values[p] = p * 7u + 100000u;
        Restart();
        INDEXED_DRAW_ARGS draw = UserIndexed(values.data(), 4);
        ASSERT_EQ(EmitIndexedWireframeAsLines(&hal_, r.type, &draw, r.n), 1u);
        const DECODED lines = DecodeLines(E().words);
        EXPECT_EQ(lines.packets, r.packets);
        EXPECT_EQ(lines.edges, TriangleEdges(r.type, r.n, [&](uint32_t p) { return values[p]; }));
    }
}

// What cannot be drawn fails with nothing committed; what draws no triangle succeeds with nothing drawn.
TEST_F(WireframeLinesTest, FailuresCommitNothing) {
    DRAW_ARGS draw{};
    // Vertex positions beyond 16 bits would wrap onto other vertices.
    EXPECT_EQ(EmitWireframeAsLines(&hal_, kTriangleList, &draw, 0x10001), 0u);
    EXPECT_TRUE(Packets().empty());
    // A failed validation.
    Restart();
    E().failValidationAt = 1;
    EXPECT_EQ(EmitWireframeAsLines(&hal_, kTriangleStrip, &draw, 5), 0u);
    EXPECT_TRUE(Packets().empty());
    // No command space.
    Restart();
    E().failReserveAt = 2; // the first reservation is the validation's
    EXPECT_EQ(EmitWireframeAsLines(&hal_, kTriangleFan, &draw, 5), 0u);
    EXPECT_TRUE(Packets().empty());
    // Fewer vertices than a triangle, and primitives without triangles: nothing to draw.
    for (const uint32_t type : {kTriangleList, 1u, 2u, 3u}) {
        Restart();
        EXPECT_EQ(EmitWireframeAsLines(&hal_, type, &draw, type == kTriangleList ? 2 : 9), 1u);
        EXPECT_TRUE(Packets().empty());
    }
    // Indices that cannot be read: no index source, a bad index size, a buffer too short for the draw.
    Restart();
    INDEXED_DRAW_ARGS none = UserIndexed(nullptr, 2);
    EXPECT_EQ(EmitIndexedWireframeAsLines(&hal_, kTriangleList, &none, 3), 0u);
    const uint16_t six[6] = {0, 1, 2, 2, 1, 3};
    INDEXED_DRAW_ARGS odd = UserIndexed(six, 3);
    EXPECT_EQ(EmitIndexedWireframeAsLines(&hal_, kTriangleList, &odd, 3), 0u);
    HAL_SURFACE buffer{};
    E().buffers[&buffer] = {const_cast<uint16_t*>(six), sizeof six, 2, 0x100000, 0};
    c_->indices.buffer = &buffer;
    c_->indices.indexSize = 2;
    for (const uint32_t type : {kTriangleList, kTriangleStrip, kTriangleFan}) {
        Restart();
        INDEXED_DRAW_ARGS fromBuffer{};
        EXPECT_EQ(EmitIndexedWireframeAsLines(&hal_, type, &fromBuffer, 9), 0u);
        EXPECT_TRUE(Packets().empty());
        EXPECT_EQ(E().openMappings, 0);
    }
    // The buffer's own six indices draw, and the buffer is unmapped again.
    Restart();
    INDEXED_DRAW_ARGS fromBuffer{};
    EXPECT_EQ(EmitIndexedWireframeAsLines(&hal_, kTriangleList, &fromBuffer, 6), 1u);
    EXPECT_EQ(DecodeLines(E().words).edges, (EDGES{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(E().openMappings, 0);
}

// Paths 6 and 7 reach the emitters through the triangle slots.
TEST_F(WireframeLinesTest, TheSlotsOfPathsSixAndSevenDrawLines) {
    ResetPlaceholderCalls();
    orx_test::draw::S().path = DRAW_PATH_WIREFRAME_LINES;
    DRAW_ARGS plain{};
    plain.PrimitiveCount = 3; // 5 vertices
    EXPECT_EQ(orx_real_DrawTriangleStrip(&hal_, &plain), uint32_t{HAL_OK});
    EXPECT_EQ(DecodeLines(E().words).edges, TriangleEdges(kTriangleStrip, 5, [](uint32_t v) { return v; }));

    Restart();
    orx_test::draw::S().path = DRAW_PATH_WIREFRAME_LINES + 1;
    const uint16_t indices[5] = {8, 6, 4, 2, 0};
    INDEXED_DRAW_ARGS indexed{};
    indexed.UseUserIndices = 1;
    indexed.UserIndices = indices;
    indexed.PrimitiveCount = 3;
    EXPECT_EQ(orx_real_DrawIndexedTriangleFan(&hal_, &indexed), uint32_t{HAL_OK});
    EXPECT_EQ(DecodeLines(E().words).edges, TriangleEdges(kTriangleFan, 5, [&](uint32_t p) { return indices[p]; }));
    EXPECT_TRUE(PlaceholderCalls().empty());
}

} // namespace

} // namespace draw_wireframe_lines_test
