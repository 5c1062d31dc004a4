// The polygon and quad index writers: the triangle-list packets are decoded into triangles and compared with
// the triangulation computed here (a convex polygon fanned around its first vertex, a quad split along its
// 1-3 diagonal), with the winding of each triangle kept; the packed words of small draws; the index sources
// (16-, 32- and 8-bit, application memory and a mapped buffer); and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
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
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

namespace {

using orx_test::emit::E;
using Triangle = std::array<uint32_t, 3>;

constexpr uint32_t kTriangleList = 4;

// A triangle rotated so that its smallest vertex comes first: the same triangle with the same winding compares
// equal whichever corner a writer starts at.
Triangle Rotated(Triangle t) {
    const auto low = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + low, t.end());
    return t;
}

std::vector<Triangle> Sorted(std::vector<Triangle> v) {
    for (Triangle& t : v)
        t = Rotated(t);
    std::sort(v.begin(), v.end());
    return v;
}

// The triangles of a convex polygon of n vertices from `first`, fanned around the first vertex in the
// polygon's own order: (v0, v(k+1), v(k+2)).
std::vector<Triangle> PolygonTriangles(uint32_t first, uint32_t n) {
    std::vector<Triangle> out;
    for (uint32_t k = 0; k + 2 < n; ++k)
        out.push_back({first, first + k + 1, first + k + 2});
    return out;
}

// The two triangles of each quad (a, b, c, d) of a list of vertex numbers, split along b-d with the quad's
// winding: (a, b, d) and (b, c, d).
std::vector<Triangle> QuadTriangles(const std::vector<uint32_t>& v) {
    std::vector<Triangle> out;
    for (size_t q = 0; q + 4 <= v.size(); q += 4) {
        out.push_back({v[q], v[q + 1], v[q + 3]});
        out.push_back({v[q + 1], v[q + 2], v[q + 3]});
    }
    return out;
}

// The triangles of the triangle-list index packets among the words (validation markers skipped); a packet of
// another kind or one running past the words fails the test.
std::vector<Triangle> DecodeTriangles(const std::vector<uint32_t>& words, uint32_t* packets = nullptr) {
    std::vector<Triangle> out;
    uint32_t seen = 0;
    for (size_t i = 0; i < words.size();) {
        if (words[i] == orx_test::emit::kStateMarker) {
            i += 2;
            continue;
        }
        const uint32_t header = words[i];
        EXPECT_EQ(header & 0xF0C00000u, DRAW_INDEX_PACKET) << "word " << i;
        EXPECT_EQ(header >> DRAW_TYPE_SHIFT & DRAW_TYPE_MASK, kTriangleList) << "word " << i;
        const bool wide = (header & DRAW_INDEX_32BIT) != 0;
        const uint32_t count = header & DRAW_COUNT_MASK;
        EXPECT_EQ(count % 3, 0u);
        const size_t dwords = wide ? count : (count + 1) / 2;
        if (i + 1 + dwords > words.size()) {
            ADD_FAILURE() << "packet at " << i << " runs past the words";
            break;
        }
        std::vector<uint32_t> indices;
        for (uint32_t k = 0; k < count; ++k)
            indices.push_back(wide ? words[i + 1 + k] : (words[i + 1 + k / 2] >> (16 * (k & 1))) & 0xFFFF);
        for (size_t k = 0; k + 3 <= indices.size(); k += 3)
            out.push_back({indices[k], indices[k + 1], indices[k + 2]});
        ++seen;
        i += 1 + dwords;
    }
    if (packets)
        *packets = seen;
    return out;
}

class Kind8IndicesTest : public ::testing::Test {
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
    }
    void TearDown() override { orx_test::emit::Reset(); }
    void Restart() {
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
    }
    HAL_SURFACE* BufferOf(const void* data, uint32_t bytes) {
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        E().buffers[s] = {const_cast<void*>(data), bytes, 2, 0x100000, 0x40};
        return s;
    }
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

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
};

// Polygons of every size from a triangle up, at several start vertices: exactly the fan's triangles, each
// with the polygon's winding, in one packet, after one validation.
TEST_F(Kind8IndicesTest, PolygonsAreTheFanOfTheirFirstVertex) {
    struct Row {
        uint32_t first, n;
    };
    const Row rows[] = {{0, 3}, {0, 4}, {10, 5}, {7, 6}, {100, 33}, {0, 1000}, {65533, 3}, {0, 65536}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.n << " vertices from " << r.first);
        Restart();
        DRAW_ARGS draw{};
        draw.StartVertex = r.first;
        ASSERT_EQ(EmitPolygonIndices(&hal_, kTriangleList, &draw, r.n), 0u);
        uint32_t packets = 0;
        EXPECT_EQ(Sorted(DecodeTriangles(E().words, &packets)), Sorted(PolygonTriangles(r.first, r.n)));
        EXPECT_EQ(packets, 1u);
        EXPECT_EQ(E().validations, 1u);
    }
}

// The packed words: a pentagon at 10 is 11, 12, 10, 12, 13, 10, 13, 14, 10 in five dwords, the last one's
// upper half a filler.
TEST_F(Kind8IndicesTest, PolygonWordsPackTwoIndicesToADword) {
    DRAW_ARGS draw{};
    draw.StartVertex = 10;
    ASSERT_EQ(EmitPolygonIndices(&hal_, kTriangleList, &draw, 5), 0u);
    EXPECT_EQ(Packets(), (std::vector<uint32_t>{0x28000000u | 9, 12u << 16 | 11, 12u << 16 | 10, 10u << 16 | 13,
                                                14u << 16 | 13, 10u}));
    ASSERT_FALSE(E().classes.empty());
    EXPECT_EQ(E().classes.back(), DRAW_CLASS_DRAW);
}

// Quads from 16- and 32-bit indices in application memory and from a bound buffer, from a start index; a
// count that is not a multiple of four draws its whole quads only.
TEST_F(Kind8IndicesTest, QuadsAreTwoTrianglesOfTheirDiagonal) {
    const std::vector<uint32_t> values = {5, 9, 70000 & 0xFFFF, 3, 8, 8, 2, 40000, 1, 4, 6, 7, 300, 12, 0, 65535, 11};
    for (const uint32_t size : {2u, 4u}) {
        std::vector<uint16_t> narrow(values.begin(), values.end());
        const void* data = size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
        for (const bool user : {true, false}) {
            for (uint32_t start = 0; start <= 1; ++start) {
                for (uint32_t n = 0; n + start <= values.size(); ++n) {
                    SCOPED_TRACE(testing::Message() << "size " << size << (user ? ", application" : ", buffer")
                                                    << ", start " << start << ", " << n << " indices");
                    Restart();
                    c_->indices = CONTEXT3D_INDEX_BINDING{};
                    c_->indices.indexSize = size;
                    INDEXED_DRAW_ARGS draw{};
                    draw.StartIndex = start;
                    if (user) {
                        draw.UseUserIndices = 1;
                        draw.UserIndices = data;
                    } else {
                        c_->indices.buffer = BufferOf(data, static_cast<uint32_t>(values.size() * size));
                    }
                    ASSERT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, n), 0u);
                    const std::vector<uint32_t> used(values.begin() + start, values.begin() + start + n);
                    EXPECT_EQ(Sorted(DecodeTriangles(E().words)), Sorted(QuadTriangles(used)));
                    const std::vector<uint32_t> w = Packets();
                    if (n >= 4) {
                        ASSERT_FALSE(w.empty());
                        EXPECT_EQ(w[0] & DRAW_INDEX_32BIT, size == 4 ? DRAW_INDEX_32BIT : 0u);
                    } else {
                        EXPECT_TRUE(w.empty());
                    }
                    EXPECT_EQ(E().openMappings, 0);
                }
            }
        }
    }
}

// The words of two quads 0..7 from 16-bit indices: 0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7 in six dwords.
TEST_F(Kind8IndicesTest, QuadWordsOfTwoQuads) {
    const uint16_t list[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    c_->indices.indexSize = 2;
    INDEXED_DRAW_ARGS draw{};
    draw.UseUserIndices = 1;
    draw.UserIndices = list;
    ASSERT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 0u);
    EXPECT_EQ(Packets(), (std::vector<uint32_t>{0x28000000u | 12, 1u << 16 | 0, 1u << 16 | 3, 3u << 16 | 2,
                                                5u << 16 | 4, 5u << 16 | 7, 7u << 16 | 6}));
}

// 8-bit indices are widened into the 16-bit list.
TEST_F(Kind8IndicesTest, ByteIndicesAreWidened) {
    const uint8_t list[8] = {200, 17, 3, 255, 0, 9, 128, 64};
    c_->indices.indexSize = 1;
    INDEXED_DRAW_ARGS draw{};
    draw.UseUserIndices = 1;
    draw.UserIndices = list;
    ASSERT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 0u);
    const std::vector<uint32_t> values(list, list + 8);
    EXPECT_EQ(Sorted(DecodeTriangles(E().words)), Sorted(QuadTriangles(values)));
    ASSERT_FALSE(Packets().empty());
    EXPECT_EQ(Packets()[0] & DRAW_INDEX_32BIT, 0u);
}

// More quads than one packet's count holds go out in several packets, every quad drawn.
TEST_F(Kind8IndicesTest, LongQuadListsAreSplitIntoPackets) {
    const uint32_t quads = DRAW_MAX_COUNT / 6 + 5;
    std::vector<uint32_t> values(quads * 4);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = i * 3 + 1000000;
    c_->indices.indexSize = 4;
    c_->indices.buffer = BufferOf(values.data(), static_cast<uint32_t>(values.size() * 4));
    INDEXED_DRAW_ARGS draw{};
    ASSERT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, static_cast<uint32_t>(values.size())), 0u);
    uint32_t packets = 0;
    EXPECT_EQ(Sorted(DecodeTriangles(E().words, &packets)), Sorted(QuadTriangles(values)));
    EXPECT_EQ(packets, 2u);
}

// Refusals commit nothing: a polygon of fewer than three vertices or past 16-bit vertex numbers, an index
// size the binding cannot have, a buffer shorter than the quads it is asked for, no index source, no space.
TEST_F(Kind8IndicesTest, RefusalsCommitNothing) {
    DRAW_ARGS polygon{};
    EXPECT_EQ(EmitPolygonIndices(&hal_, kTriangleList, &polygon, 2), 1u);
    polygon.StartVertex = 65534;
    EXPECT_EQ(EmitPolygonIndices(&hal_, kTriangleList, &polygon, 3), 1u);
    polygon.StartVertex = 0;
    EXPECT_EQ(EmitPolygonIndices(&hal_, kTriangleList, &polygon, 65537), 1u);
    EXPECT_EQ(EmitPolygonIndices(&hal_, kTriangleList, nullptr, 5), 1u);
    EXPECT_TRUE(Packets().empty());

    const uint16_t list[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    INDEXED_DRAW_ARGS draw{};
    c_->indices.indexSize = 3;
    draw.UseUserIndices = 1;
    draw.UserIndices = list;
    EXPECT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 1u);
    // A buffer of six indices asked for two quads: the open packet is dropped.
    c_->indices.indexSize = 2;
    c_->indices.buffer = BufferOf(list, 12);
    draw.UseUserIndices = 0;
    EXPECT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 1u);
    EXPECT_EQ(E().openMappings, 0);
    c_->indices.buffer = nullptr;
    EXPECT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 1u);
    EXPECT_TRUE(Packets().empty());

    c_->indices.buffer = BufferOf(list, 16);
    // The validation's marker takes the first reservation, the packet the second.
    E().failReserveAt = E().reserves + 2;
    EXPECT_EQ(EmitIndexedQuadIndices(&hal_, kTriangleList, &draw, 8), 1u);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(E().openMappings, 0);
}

} // namespace
