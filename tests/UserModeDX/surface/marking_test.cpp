// Marking a surface written: its own bit, and the stream and texture bindings of the current 3D context,
// observed in the context's dirty groups.
#include <gtest/gtest.h>

#include <vector>

#include "doubles/surface_doubles.h"

namespace {

using orx_test::Doubles;
using orx_test::SurfaceTest;

constexpr uint32_t kTextureSlot = 5; // dirty slots the test gives the texture and stream ids in group 0
constexpr uint32_t kStreamSlot = 6;

// The tests prepare a surface and its bindings, call MarkSurfaceContentChanged, then read back the
// surface's Bits and dirty group 0. A binding id appears in the group's list, while the mask at
// that id's slot tells which sub-indices changed.
class MarkingTest : public SurfaceTest {
protected:
    // Slots must be set before marking, because the expected masks are read at these positions.
    // Two different slots keep texture and stream marks apart.
    CONTEXT_3D* Context() {
        CONTEXT_3D* context = With3D();
        context->dirtyGroups[0].slot[RSID_TEXTURE] = kTextureSlot;
        context->dirtyGroups[0].slot[RSID_STREAM_SOURCES] = kStreamSlot;
        return context;
    }
    // Copies just the first count ids, so an empty vector means that no id was listed.
    static std::vector<uint32_t> Listed(const CONTEXT_3D* context) {
        const RS_DIRTY_GROUP& group = context->dirtyGroups[0];
        return std::vector<uint32_t>(group.ids, group.ids + group.count);
    }
};

TEST_F(MarkingTest, WithoutA3DContextOnlyTheSurfaceBitIsSet) {
    HAL_SURFACE* s = NewSurface();
    s->KindFlags = SURFACE_KIND_BUFFER | SURFACE_KIND_TEXTURE;
    // Bits that are already set must survive: the new bit is combined with 0x101 rather than
    // replacing it.
    s->Bits = 0x101;
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, s), HAL_OK);
    EXPECT_EQ(s->Bits, 0x101u | SURFACE_BITS_CONTENT_CHANGED);
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, nullptr), HAL_NOTHING_TO_DO);
}

TEST_F(MarkingTest, VertexBufferMarksTheStreamsItIsBoundTo) {
    CONTEXT_3D* context = Context();
    HAL_SURFACE* buffer = NewSurface();
    buffer->KindFlags = SURFACE_KIND_BUFFER;
    // A different buffer on stream 1 shows that an occupied stream is not enough; the binding has
    // to be this very surface.
    context->streams[1].buffer = NewSurface();
    context->streamChangeWord = 0x100;

    // Not bound: only the surface's own bit.
    MarkSurfaceContentChanged(&hal, buffer);
    EXPECT_TRUE(Listed(context).empty());
    EXPECT_EQ(context->streamChangeWord, 0x100u);
    EXPECT_NE(buffer->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u);

    context->streams[0].buffer = buffer;
    context->streams[2].buffer = buffer;
    // The surface's own bit is already set by the first call, yet the streams are still examined.
    // Two bindings list the id once and set only sub-index 0, and the change word goes from 0x100
    // to 0x100 | 0x40 = 0x140.
    MarkSurfaceContentChanged(&hal, buffer);
    EXPECT_EQ(Listed(context), std::vector<uint32_t>{RSID_STREAM_SOURCES});
    EXPECT_EQ(context->dirtyGroups[0].mask[kStreamSlot], 1u);
    EXPECT_EQ(context->streamChangeWord, 0x140u);
    EXPECT_EQ(context->anyDirty, 1u);
}

TEST_F(MarkingTest, UntrackedBufferMarksNothing) {
    CONTEXT_3D* context = Context();
    HAL_SURFACE* buffer = NewSurface();
    buffer->KindFlags = SURFACE_KIND_BUFFER;
    // The flag suppresses the stream marks even though the buffer is bound to stream 0; the
    // surface's own bit is set regardless.
    buffer->Flags2 = SURFACE_FLAG2_UNTRACKED_BUFFER;
    context->streams[0].buffer = buffer;
    MarkSurfaceContentChanged(&hal, buffer);
    EXPECT_TRUE(Listed(context).empty());
    EXPECT_EQ(context->streamChangeWord, 0u);
    EXPECT_EQ(context->anyDirty, 0u);
    EXPECT_NE(buffer->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u);
}

TEST_F(MarkingTest, TextureMarksPixelStagesAndVertexSamplers) {
    CONTEXT_3D* context = Context();
    context->samplerCount = 8;
    context->vertexSamplerCount = 4;
    HAL_SURFACE* texture = NewSurface();
    texture->KindFlags = SURFACE_KIND_TEXTURE;
    context->stages[1].texture = texture;
    context->stages[3].texture = texture;
    context->stages[2].texture = NewSurface();
    context->stages[9].texture = texture; // beyond the pixel stages of the context
    // Vertex samplers follow the pixel stages in the same array, so this entry is vertex sampler 0
    // and maps to bit 16. Stage 9 is skipped because samplerCount is 8.
    context->stages[CONTEXT3D_PIXEL_SAMPLERS].texture = texture;

    MarkSurfaceContentChanged(&hal, texture);
    EXPECT_EQ(Listed(context), std::vector<uint32_t>{RSID_TEXTURE});
    // Sub-indices 1 and 3 (pixel stages) and 16 (vertex sampler 0) of the texture binding id.
    EXPECT_EQ(context->dirtyGroups[0].mask[kTextureSlot], (1u << 1) | (1u << 3) | (1u << 16));
    EXPECT_EQ(context->dirtyGroups[0].mask[kStreamSlot], 0u);
    EXPECT_EQ(context->streamChangeWord, 0u);
}

TEST_F(MarkingTest, CountsBeyondTheBindingTablesAreBounded) {
    CONTEXT_3D* context = Context();
    // Both counts exceed the stage array, so the walk has to stop at the table sizes. Otherwise it
    // would read past the array and shift a 32-bit mask too far. With all stages bound, the result
    // is an unbroken run of ones from bit 0 through the last vertex sampler.
    context->samplerCount = 1000;
    context->vertexSamplerCount = 1000;
    HAL_SURFACE* texture = NewSurface();
    texture->KindFlags = SURFACE_KIND_TEXTURE;
    for (CONTEXT3D_STAGE& stage : context->stages)
        stage.texture = texture;
    MarkSurfaceContentChanged(&hal, texture);
    EXPECT_EQ(context->dirtyGroups[0].mask[kTextureSlot], (1u << (16 + CONTEXT3D_VERTEX_SAMPLERS)) - 1);
}

} // namespace
