// Marking a surface written: its own bit, and the stream and texture bindings of the current 3D context.
#include <gtest/gtest.h>

#include "doubles/surface_doubles.h"

namespace {

using orx_test::Doubles;
using orx_test::SurfaceTest;

class MarkingTest : public SurfaceTest {};

TEST_F(MarkingTest, WithoutA3DContextOnlyTheSurfaceBitIsSet) {
    HAL_SURFACE* s = NewSurface();
    s->KindFlags = SURFACE_KIND_BUFFER | SURFACE_KIND_TEXTURE;
    s->Bits = 0x101;
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, s), HAL_OK);
    EXPECT_EQ(s->Bits, 0x101u | SURFACE_BITS_CONTENT_CHANGED);
    EXPECT_TRUE(Doubles().log.empty());
    EXPECT_EQ(MarkSurfaceContentChanged(&hal, nullptr), HAL_NOTHING_TO_DO);
}

TEST_F(MarkingTest, VertexBufferMarksEachStreamItIsBoundTo) {
    CONTEXT_3D* context = With3D();
    HAL_SURFACE* buffer = NewSurface();
    HAL_SURFACE* other = NewSurface();
    buffer->KindFlags = SURFACE_KIND_BUFFER;
    context->streams[0].buffer = buffer;
    context->streams[1].buffer = other;
    context->streams[2].buffer = buffer;
    context->streamChangeWord = 0x100;

    MarkSurfaceContentChanged(&hal, buffer);
    EXPECT_EQ(Doubles().dirtyIds, (std::vector<uint32_t>{142, 142}));
    EXPECT_EQ(context->streamChangeWord, 0x140u);
    EXPECT_NE(buffer->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u);

    // A buffer that is not tracked as a stream binding marks nothing.
    orx_test::ResetDoubles();
    context->streamChangeWord = 0;
    buffer->Flags2 = SURFACE_FLAG2_UNTRACKED_BUFFER;
    MarkSurfaceContentChanged(&hal, buffer);
    EXPECT_TRUE(Doubles().dirtyIds.empty());
    EXPECT_EQ(context->streamChangeWord, 0u);
}

TEST_F(MarkingTest, TextureMarksPixelStagesAndVertexSamplers) {
    CONTEXT_3D* context = With3D();
    context->samplerCount = 8;
    context->vertexSamplerCount = 4;
    HAL_SURFACE* texture = NewSurface();
    texture->KindFlags = SURFACE_KIND_TEXTURE;
    context->stages[1].texture = texture;
    context->stages[3].texture = texture;
    context->stages[2].texture = NewSurface();
    context->stages[9].texture = texture; // beyond the pixel stages of the context
    context->stages[CONTEXT3D_PIXEL_SAMPLERS].texture = texture;

    MarkSurfaceContentChanged(&hal, texture);
    EXPECT_EQ(Doubles().dirtyIds, (std::vector<uint32_t>{(1 << 16) | 87, (3 << 16) | 87, (16 << 16) | 87}));
    EXPECT_EQ(context->streamChangeWord, 0u);
}

TEST_F(MarkingTest, CountsBeyondTheBindingTablesAreBounded) {
    CONTEXT_3D* context = With3D();
    context->samplerCount = 1000;
    context->vertexSamplerCount = 1000;
    HAL_SURFACE* texture = NewSurface();
    texture->KindFlags = SURFACE_KIND_TEXTURE;
    for (CONTEXT3D_STAGE& stage : context->stages)
        stage.texture = texture;
    MarkSurfaceContentChanged(&hal, texture);
    EXPECT_EQ(Doubles().dirtyIds.size(), size_t{CONTEXT3D_STAGE_RECORDS});
    EXPECT_EQ(Doubles().dirtyIds.back(), ((16u + CONTEXT3D_VERTEX_SAMPLERS - 1) << 16) | 87);
}

} // namespace
