// The clipped draw: batches of whole primitives, clipped triangles and lines, rejection, the index state, user
// planes without the capability, and the processed-vertex range.
#include <numeric>

#include "UserModeDX/swgeom/clip_state.h"
#include "tests/UserModeDX/swgeom/geometry_draw_fixture.h"

namespace {

using orx_test::RecordedDraws;

class ClipDrawTest : public orx_test::GeometryDrawTest {
protected:
    // n vertices inside the viewport, all with code 0.
    void InsideVertices(uint32_t n, uint32_t first = 0) {
        std::vector<float> v(4 * size_t{n});
        for (uint32_t i = 0; i < n; ++i) {
            v[4 * i] = 10.0f + static_cast<float>(i % 500);
            v[4 * i + 1] = 10.0f + static_cast<float>((i * 7) % 400);
            v[4 * i + 2] = 0.5f;
            v[4 * i + 3] = 1.0f;
        }
        SetVertices(std::move(v), std::vector<uint32_t>(n, 0), first);
    }
    void NonIndexed(uint32_t type, uint32_t vertices) {
        record_.PrimitiveType = type;
        record_.VertexCount = vertices;
    }
};

TEST_F(ClipDrawTest, WholePrimitivesGoOutInIndexBatches) {
    struct Case {
        const char* name;
        uint32_t type, vertices, slot;
        std::vector<uint32_t> primitivesPerDraw;
    };
    const Case cases[] = {
        {"four triangles: one draw of indices 0 to 11", 4, 12, 8, {4}},
        {"100000 triangles: 87381 and 12619", 4, 300000, 8, {87381, 12619}},
        {"131072 lines: 131071 and 1", 2, 262144, 11, {131071, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordedDraws().clear();
        InsideVertices(k.vertices);
        NonIndexed(k.type, k.vertices);
        ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
        ASSERT_EQ(RecordedDraws().size(), k.primitivesPerDraw.size());
        uint32_t next = 0;
        for (size_t i = 0; i < RecordedDraws().size(); ++i) {
            const orx_test::RECORDED_DRAW& d = RecordedDraws()[i];
            EXPECT_EQ(d.slot, k.slot);
            EXPECT_EQ(d.indexed.PrimitiveCount, k.primitivesPerDraw[i]);
            EXPECT_EQ(d.indexSize, 4u);
            // The indices run on from batch to batch: the vertices in their order.
            std::vector<uint32_t> expected(d.indices.size());
            std::iota(expected.begin(), expected.end(), next);
            EXPECT_EQ(d.indices, expected);
            next += static_cast<uint32_t>(d.indices.size());
        }
    }
}

TEST_F(ClipDrawTest, RejectionViewportAndMissingData) {
    // Three vertices all behind the near plane: the AND of their codes rejects the triangle.
    SetVertices({10, 10, -0.5f, 1, 20, 10, -0.5f, 1, 10, 20, -0.5f, 1}, {0x10, 0x10, 0x10});
    NonIndexed(4, 3);
    EXPECT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    EXPECT_TRUE(RecordedDraws().empty());

    // A zero-area viewport: handled, nothing drawn.
    InsideVertices(3);
    c_->viewport.width = 0;
    c_->swcullArea->setUp = 0;
    EXPECT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    EXPECT_TRUE(RecordedDraws().empty());
    c_->viewport.width = 640;
    c_->swcullArea->setUp = 0;

    // No processed vertices: the caller draws, and the index state is untouched.
    const CONTEXT3D_INDEX_BINDING before = c_->indices;
    record_.OutputAddress = nullptr;
    EXPECT_EQ(ClipDraw(hal_.get(), &record_), 0u);
    EXPECT_EQ(c_->indices.indexSize, before.indexSize);
    EXPECT_EQ(c_->indices.cpuAddress, before.cpuAddress);
    EXPECT_EQ(c_->indices.sourcePool, before.sourcePool);
    EXPECT_TRUE(RecordedDraws().empty());

    // A layout wider than the stride, or with more than 32 texture floats, is left to the caller.
    InsideVertices(3);
    record_.OutputDecl = 4 | 0x40;
    EXPECT_EQ(ClipDraw(hal_.get(), &record_), 0u);
    record_.OutputDecl = 4 | (9 << 8);
    EXPECT_EQ(ClipDraw(hal_.get(), &record_), 0u);
    EXPECT_TRUE(RecordedDraws().empty());
}

TEST_F(ClipDrawTest, IndexStateRestoredAndUserPlanesNeedTheCapability) {
    InsideVertices(3);
    NonIndexed(4, 3);
    const int anchor = 7;
    c_->indices.cpuAddress = &anchor;
    c_->indices.indexSize = 2;
    c_->renderStates[d3drs_CLIPPLANEENABLE] = 0x3;
    ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    EXPECT_EQ(RecordedDraws()[0].indexSize, 4u);
    EXPECT_EQ(c_->indices.cpuAddress, &anchor);
    EXPECT_EQ(c_->indices.indexSize, 2u);
    EXPECT_EQ(c_->swcullArea->userPlaneMask, 0u);
}

TEST_F(ClipDrawTest, IndexedDrawReadsFromTheFirstProcessedVertex) {
    // Vertices 100 to 103 processed; index 7 lies outside and makes its triangle invisible.
    InsideVertices(4, 100);
    const uint16_t indices[] = {100, 101, 102, 101, 103, 7};
    record_.PrimitiveType = 4;
    record_.Indices = indices;
    record_.IndexSize = 2;
    record_.IndexCount = 6;
    ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    const orx_test::RECORDED_DRAW& d = RecordedDraws()[0];
    EXPECT_EQ(d.slot, 8u);
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(d.indexed.MinIndex, 0u);
    // Stream 0 starts at vertex 100.
    ASSERT_GE(d.vertices.size(), 4u);
    EXPECT_EQ(d.vertices[0], vertices_[0]);
    EXPECT_EQ(d.vertices[1], vertices_[1]);
}

TEST_F(ClipDrawTest, ClippedTriangles) {
    // One triangle crossing the near plane.
    const std::vector<float> crossing = {100, 100, 0.5f, 1, 300, 100, -0.5f, 1, 100, 300, 0.5f, 1};
    struct Case {
        const char* name;
        uint32_t fill, shade;
        uint32_t slot, primitives;
    };
    const Case cases[] = {
        {"smooth: a triangle list from the work area", 3, 2, 2, 2},
        {"flat: a fan from the work area", 3, 1, 4, 2},
        {"wireframe: a fan at once, inner edges hidden", 2, 2, 4, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordedDraws().clear();
        SetVertices(crossing, {0, 0x10, 0});
        NonIndexed(4, 3);
        c_->renderStates[d3drs_FILLMODE] = k.fill;
        c_->renderStates[d3drs_SHADEMODE] = k.shade;
        ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
        ASSERT_EQ(RecordedDraws().size(), 1u);
        const orx_test::RECORDED_DRAW& d = RecordedDraws()[0];
        EXPECT_EQ(d.slot, k.slot);
        EXPECT_EQ(d.plain.PrimitiveCount, k.primitives);
        EXPECT_EQ(d.plain.UseUserVertices, 1u);
        if (k.fill == 2) {
            // Four vertices; the edge made by the near plane is not drawn.
            EXPECT_NE(d.plain.EdgeFlags, 0xFu);
            EXPECT_EQ(__builtin_popcount(d.plain.EdgeFlags), 3);
        }
        // Every drawn vertex lies at or in front of the near plane.
        for (size_t i = 0; i + 3 < d.vertices.size(); i += 4)
            EXPECT_GE(d.vertices[i + 2], 0.0f);
    }
}

TEST_F(ClipDrawTest, ClippedLines) {
    // A line list: one whole line, one crossing the near plane (drawn at once from the work area), one behind.
    SetVertices({100, 100, 0.5f,  1, 200, 100, 0.5f,  1, 100, 200, 0.5f,  1,
                 300, 200, -0.5f, 1, 10,  10,  -0.5f, 1, 20,  20,  -0.5f, 1},
                {0, 0, 0, 0x10, 0x10, 0x10});
    NonIndexed(2, 6);
    ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    ASSERT_EQ(RecordedDraws().size(), 2u);
    EXPECT_EQ(RecordedDraws()[0].slot, 11u); // the batch before the clip
    EXPECT_EQ(RecordedDraws()[0].indices, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(RecordedDraws()[1].slot, 5u);
    EXPECT_EQ(RecordedDraws()[1].plain.PrimitiveCount, 1u);
    EXPECT_GE(RecordedDraws()[1].vertices[6], 0.0f);
}

TEST_F(ClipDrawTest, PendingClippedTrianglesAreFlushed) {
    // 300 crossing triangles: each leaves two triangles; the list is drawn before a clip once more than 242
    // triangles wait.
    std::vector<float> v;
    std::vector<uint32_t> codes;
    for (int t = 0; t < 300; ++t) {
        v.insert(v.end(), {100, 100, 0.5f, 1, 300, 100, -0.5f, 1, 100, 300, 0.5f, 1});
        codes.insert(codes.end(), {0, 0x10, 0});
    }
    SetVertices(v, codes);
    NonIndexed(4, 900);
    ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    uint32_t total = 0;
    for (const auto& d : RecordedDraws()) {
        EXPECT_EQ(d.slot, 2u);
        EXPECT_LE(d.plain.PrimitiveCount, 255u);
        total += d.plain.PrimitiveCount;
    }
    EXPECT_EQ(total, 600u);
    EXPECT_EQ(RecordedDraws().size(), 3u); // 244, 244 and 112
}

TEST_F(ClipDrawTest, FlatStripIssuesOneFanPerTriangle) {
    InsideVertices(6);
    NonIndexed(5, 6);
    c_->renderStates[d3drs_SHADEMODE] = 1;
    ASSERT_EQ(ClipDraw(hal_.get(), &record_), 1u);
    ASSERT_EQ(RecordedDraws().size(), 4u);
    for (const auto& d : RecordedDraws()) {
        EXPECT_EQ(d.slot, 4u);
        EXPECT_EQ(d.plain.PrimitiveCount, 1u);
    }
}

} // namespace
