// The per-primitive cull: whole primitives in index batches, cut ones in the work area or drawn at once, the
// near-plane cut itself, the winding test and the limits.
#include <array>
#include <bit>
#include <set>

#include "UserModeDX/swgeom/swcull_draw.h"
#include "tests/UserModeDX/swgeom/geometry_draw_fixture.h"

namespace {

using orx_test::RecordedDraws;

constexpr float kIn = 0.5f, kSwcullDrawOut = -0.5f;

class SwcullDrawTest : public orx_test::GeometryDrawTest {
protected:
    // Vertices from (x, y, zs) triples with rhw 1; a negative zs is out (code 0x10).
    void Vertices(const std::vector<std::array<float, 3>>& p, uint32_t first = 0) {
        std::vector<float> v;
        std::vector<uint32_t> codes;
        for (const auto& q : p) {
            v.insert(v.end(), {q[0], q[1], q[2], 1.0f});
            codes.push_back(q[2] < 0.0f ? 0x10 : 0);
        }
        SetVertices(v, codes, first);
    }
    uint32_t Draw(uint32_t type, uint32_t fill) {
        record_.PrimitiveType = type;
        args_.PrimitiveCount = GeomPrimitives(type, record_.VertexCount);
        return SwcullDrawPrimitive(hal_.get(), type, fill, &args_, &record_);
    }
    static uint32_t GeomPrimitives(uint32_t type, uint32_t n) {
        return type == 4 ? n / 3 : type >= 5 ? n - 2 : type == 2 ? n / 2 : type == 3 ? n - 1 : n;
    }
    DRAW_ARGS args_{};
};

TEST_F(SwcullDrawTest, SolidTriangles) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<std::array<float, 3>> v;
        std::vector<uint32_t> slots;        // in order
        std::vector<uint32_t> batchIndices; // of the slot-8 draw
        uint32_t workVertices;              // of the slot-2 draw
    };
    const Case cases[] = {
        {"every vertex in: one batch", 4, {{0, 0, kIn}, {9, 0, kIn}, {0, 9, kIn}}, {8}, {0, 1, 2}, 0},
        {"one out: six work-area vertices after the batch",
         4,
         {{0, 0, kIn}, {9, 0, kIn}, {0, 9, kIn}, {0, 0, kIn}, {9, 0, kSwcullDrawOut}, {0, 9, kIn}},
         {8, 2},
         {0, 1, 2},
         6},
        {"two out: three work-area vertices",
         4,
         {{0, 0, kIn}, {9, 0, kSwcullDrawOut}, {0, 9, kSwcullDrawOut}},
         {2},
         {},
         3},
        {"three out: nothing", 4, {{0, 0, kSwcullDrawOut}, {9, 0, kSwcullDrawOut}, {0, 9, kSwcullDrawOut}}, {}, {}, 0},
        {"strip: odd triangles swapped",
         5,
         {{0, 0, kIn}, {9, 0, kIn}, {0, 9, kIn}, {9, 9, kIn}},
         {8},
         {0, 1, 2, 2, 1, 3},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordedDraws().clear();
        Vertices(k.v);
        record_.VertexCount = static_cast<uint32_t>(k.v.size());
        ASSERT_EQ(Draw(k.type, 3), 0u);
        std::vector<uint32_t> slots;
        for (const auto& d : RecordedDraws()) {
            slots.push_back(d.slot);
            if (d.slot == 8) {
                EXPECT_EQ(d.indices, k.batchIndices);
            }
            if (d.slot == 2) {
                EXPECT_EQ(d.plain.PrimitiveCount * 3, k.workVertices);
                for (size_t i = 0; i + 3 < d.vertices.size(); i += 4)
                    EXPECT_GE(d.vertices[i + 2], 0.0f) << "a cut vertex lies on z = 0, never behind";
            }
        }
        EXPECT_EQ(slots, k.slots);
    }
}

TEST_F(SwcullDrawTest, FanWithItsCentreOutLeavesTheIndexSource) {
    Vertices({{0, 0, kSwcullDrawOut}, {9, 0, kIn}, {0, 9, kIn}, {9, 9, kIn}});
    record_.VertexCount = 4;
    const int anchor = 1;
    c_->indices.cpuAddress = &anchor;
    ASSERT_EQ(Draw(6, 3), 0u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    EXPECT_EQ(RecordedDraws()[0].slot, 2u);
    EXPECT_EQ(RecordedDraws()[0].plain.PrimitiveCount, 4u); // two quads, two triangles each
    EXPECT_EQ(RecordedDraws()[0].indexSize, 2u);            // the source was never switched
    EXPECT_EQ(c_->indices.cpuAddress, &anchor);
}

TEST_F(SwcullDrawTest, WireframeEdgeWords) {
    // Every placement of one or two out vertices: the edge on the plane is the one hidden.
    const std::vector<std::array<bool, 3>> outs = {{true, false, false}, {false, true, false}, {false, false, true},
                                                   {false, true, true},  {true, false, true},  {true, true, false}};
    std::set<uint32_t> words;
    for (const auto& o : outs) {
        RecordedDraws().clear();
        Vertices({{0, 0, o[0] ? kSwcullDrawOut : kIn},
                  {9, 0, o[1] ? kSwcullDrawOut : kIn},
                  {0, 9, o[2] ? kSwcullDrawOut : kIn}});
        record_.VertexCount = 3;
        ASSERT_EQ(Draw(4, 2), 0u);
        ASSERT_EQ(RecordedDraws().size(), 1u);
        EXPECT_EQ(RecordedDraws()[0].slot, 4u);
        words.insert(RecordedDraws()[0].plain.EdgeFlags);
    }
    EXPECT_EQ(words, (std::set<uint32_t>{3, 5, 6, 7, 11, 13}));
}

// Flat-shaded wireframe: Direct3D 9 takes a fan triangle's flat colour from its second vertex, so every vertex
// after the centre of the drawn fan must carry the colour of the list triangle's first vertex, also where
// that vertex is a cut point made from an out vertex of another colour.
TEST_F(SwcullDrawTest, FlatWireframeFanCarriesTheFirstVertexColour) {
    constexpr uint32_t kFirst = 0xFF112233, kOut = 0xFF445566, kThird = 0xFF778899;
    const auto vertex = [](float x, float y, float z, uint32_t colour) {
        return std::array<float, 5>{x, y, z, 1.0f, std::bit_cast<float>(colour)};
    };
    const std::array<std::array<float, 5>, 3> v = {vertex(0, 0, kIn, kFirst), vertex(9, 0, kSwcullDrawOut, kOut),
                                                   vertex(0, 9, kIn, kThird)};
    std::vector<float> floats;
    for (const auto& q : v)
        floats.insert(floats.end(), q.begin(), q.end());
    SetVertices(floats, {0, 0x10, 0}, 0, 5, 0x4 | 0x40);
    record_.VertexCount = 3;
    c_->renderStates[d3drs_SHADEMODE] = 1;
    RecordedDraws().clear();
    ASSERT_EQ(Draw(4, 2), 0u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    const auto& d = RecordedDraws()[0];
    ASSERT_EQ(d.slot, 4u);
    ASSERT_EQ(d.plain.PrimitiveCount, 2u); // the in vertices and two cut points: a fan of two triangles
    ASSERT_GE(d.vertices.size(), 4u * 5u);
    for (uint32_t i = 1; i <= d.plain.PrimitiveCount; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(d.vertices[5 * i + 4]), kFirst) << "fan vertex " << i;
}

TEST_F(SwcullDrawTest, PointFillDropsADegenerateCutTriangleUnderCcw) {
    Vertices({{0, 0, kIn}, {5, 5, kIn}, {10, 10, kSwcullDrawOut}});
    record_.VertexCount = 3;
    c_->renderStates[d3drs_CULLMODE] = 3;
    ASSERT_EQ(Draw(4, 1), 0u);
    EXPECT_TRUE(RecordedDraws().empty());
    c_->renderStates[d3drs_CULLMODE] = 1;
    ASSERT_EQ(Draw(4, 1), 0u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    EXPECT_EQ(RecordedDraws()[0].slot, 7u);
    EXPECT_EQ(RecordedDraws()[0].plain.PrimitiveCount, 2u); // the two in vertices as points
}

TEST_F(SwcullDrawTest, SixteenBitIndicesAreWidenedFromTheFirstProcessedVertex) {
    Vertices({{0, 0, kIn}, {9, 0, kIn}, {0, 9, kIn}, {9, 9, kIn}}, 100);
    const uint16_t indices[] = {100, 101, 102, 103, 102, 101, 100, 101, 7};
    c_->indices.cpuAddress = indices;
    c_->indices.indexSize = 2;
    INDEXED_DRAW_ARGS args{};
    args.PrimitiveCount = 3;
    record_.PrimitiveType = 4;
    ASSERT_EQ(SwcullDrawIndexedPrimitive16(hal_.get(), 4, 3, &args, &record_), 0u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    EXPECT_EQ(RecordedDraws()[0].indices, (std::vector<uint32_t>{0, 1, 2, 3, 2, 1}));
    EXPECT_EQ(c_->indices.cpuAddress, indices);
}

TEST_F(SwcullDrawTest, Limits) {
    // A run of 0x40001 points in: two batches.
    const uint32_t n = SWCULL_BATCH_INDICES + 1;
    SetVertices(std::vector<float>(4 * size_t{n}, 0.5f), std::vector<uint32_t>(n, 0));
    record_.VertexCount = n;
    ASSERT_EQ(Draw(1, 3), 0u);
    ASSERT_EQ(RecordedDraws().size(), 2u);
    EXPECT_EQ(RecordedDraws()[0].indexed.PrimitiveCount, SWCULL_BATCH_INDICES);
    EXPECT_EQ(RecordedDraws()[1].indexed.PrimitiveCount, 1u);
    EXPECT_EQ(RecordedDraws()[0].slot, 13u);

    // A stride above the cut-vertex slot is refused before anything is drawn.
    RecordedDraws().clear();
    SetVertices(std::vector<float>(43 * 3, 0.5f), {0, 0, 0x10}, 0, 43);
    record_.VertexCount = 3;
    EXPECT_EQ(Draw(4, 3), SWCULL_REFUSED);
    EXPECT_TRUE(RecordedDraws().empty());
}

TEST(SwcullHelpers, ClipNearColoursAndPosition) {
    // Position, diffuse, specular: A (out) at z -1 w 1, B (in) at z 1 w 1, so t = 1/2.
    const SWCULL_LAYOUT layout = SwcullLayoutOf(4 | 0x40 | 0x80);
    const auto colour = [](uint32_t c) { return std::bit_cast<float>(c); };
    const float a[6] = {0, 0, -1, 1, colour(0x00000000), colour(0x10FF0000)};
    const float b[6] = {10, 20, 1, 1, colour(0xFF0103FF), colour(0x2000FF00)};
    float smooth[6] = {}, flat[6] = {};
    SwcullClipNear(nullptr, a, b, layout, 0, smooth);
    SwcullClipNear(nullptr, a, b, layout, 1, flat);
    EXPECT_EQ(smooth[0], 5.0f);
    EXPECT_EQ(smooth[1], 10.0f);
    EXPECT_EQ(smooth[2], 0.0f);
    EXPECT_EQ(smooth[3], 1.0f);
    // Bytes interpolated and truncated: 0xFF/2 = 127.5 -> 0x7F, 1/2 -> 0, 3/2 -> 1.
    EXPECT_EQ(std::bit_cast<uint32_t>(smooth[4]), 0x7F00017Fu);
    EXPECT_EQ(std::bit_cast<uint32_t>(smooth[5]), 0x187F7F00u);
    // Flat: A's colours, the specular alpha still interpolated.
    EXPECT_EQ(std::bit_cast<uint32_t>(flat[4]), 0x00000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(flat[5]), 0x18FF0000u);
}

TEST(SwcullHelpers, IsClockwiseWithNegativeRhw) {
    // Clockwise on a y-down screen: (0,0) -> (10,0) -> (0,10).
    for (uint32_t negatives = 0; negatives <= 3; ++negatives) {
        float v[3][4] = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}};
        for (uint32_t i = 0; i < negatives; ++i)
            v[i][3] = -1.0f;
        EXPECT_EQ(SwcullIsClockwise(v[0], v[1], v[2]), (negatives % 2 == 0) ? 1u : 0u) << negatives;
        EXPECT_EQ(SwcullIsClockwise(v[0], v[2], v[1]), (negatives % 2 == 0) ? 0u : 1u) << negatives;
    }
}

} // namespace
