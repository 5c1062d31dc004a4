// The stream handler on a real 3D context: stride bytes, start offsets and references of the streams of the
// current declaration, and the flags it leaves for the fetch programming.
#include <gtest/gtest.h>

#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "doubles/state_doubles.h"
#include "platform/win32/control.h"

namespace orx_test {
namespace {

class StreamSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        Doubles() = StateDoubles{};
        c = std::make_unique<CONTEXT_3D>();
        Doubles().realContexts.push_back(c.get());
        image = std::make_unique<HW_REG_IMAGE>();
        dirty = std::make_unique<HW_REG_DIRTY_LIST>();
        support = std::make_unique<SHADER_SUPPORT>();
        c->state.regImage = image.get();
        c->state.regSurfaces = &c->regSurfaces;
        c->state.regDirtyList = dirty.get();
        c->state.chipType = 1;
        c->shaderSupport = support.get();
        c->currentHwDecl = &decl;
        for (uint32_t i = 0; i < 3; ++i) {
            buffers[i].AllocationHandle = 0x100 + i;
        }
    }
    void TearDown() override {
        Doubles() = StateDoubles{};
        plat::win32::ResetWin32();
    }
    // Declaration stream i reads `bytes` from stream number n, bound to buffer k (-1: application memory).
    void Stream(uint32_t i, uint8_t n, uint16_t bytes, int k, uint32_t stride, uint32_t offset, uint16_t pool) {
        decl.Streams[i] = {n, 0, bytes};
        decl.StreamCount = static_cast<uint8_t>(std::max<uint32_t>(decl.StreamCount, i + 1));
        CONTEXT3D_STREAM& s = c->streams[n];
        s.buffer = k >= 0 ? &buffers[k] : nullptr;
        s.stride = stride;
        s.offset = offset;
        s.sourcePool = k >= 0 ? pool : CONTEXT3D_POOL_USER_MEMORY;
    }
    void Run() { ApplyStreamSources(RSID_STREAM_SOURCES, 0, c.get()); }
    uint32_t& Img(uint32_t n) { return image->words[n]; }

    std::unique_ptr<CONTEXT_3D> c;
    std::unique_ptr<HW_REG_IMAGE> image;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty;
    std::unique_ptr<SHADER_SUPPORT> support;
    HW_VERTEX_DECL decl{};
    HAL_SURFACE buffers[3]{};
};

TEST_F(StreamSourcesTest, VideoMemoryStreamsTakeStridesOffsetsAndReferences) {
    Stream(0, 0, 32, 0, 32, 64, SURFACE_POOL_LOCAL);
    Stream(1, 3, 12, 1, 12, 8, SURFACE_POOL_NONLOCAL);
    c->startVertexNumber = 10; // as the draw emitters store it
    Run();
    EXPECT_EQ(Img(664), 8u | 3u << 8) << "strides 32 and 12 give bytes 8 and 3";
    EXPECT_EQ(Img(648), 0u);
    EXPECT_EQ(Img(649), 1u) << "stream 1 is in AGP memory";
    EXPECT_EQ(c->regSurfaces.stream[0], &buffers[0]);
    EXPECT_EQ(c->regSurfaces.stream[1], &buffers[1]);
    EXPECT_EQ(Img(IMG_BIND_STREAM + 0), 0x100u);
    EXPECT_EQ(Img(IMG_BIND_STREAM + 1), 0x101u);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 0), 64u + 10 * 32) << "offset + start vertex x stride";
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 1), 8u + 10 * 12);
    EXPECT_EQ(dirty->entries[3].length, 2u);
    EXPECT_EQ(dirty->entries[4].length, 1u);
    EXPECT_EQ(support->flags, SHADER_FLAG_STRIDE_CHECK);
    EXPECT_EQ(support->changeFlags, DRAW_CHANGE_FETCH_REPROGRAM);

    // The same strides again: block 4 is not marked and no reprogramming is asked for.
    *dirty = HW_REG_DIRTY_LIST{};
    support->flags = 0;
    support->changeFlags = 0;
    c->streamBaseSwitch = 1;
    c->streamBaseValue = 4096;
    Run();
    EXPECT_EQ(dirty->entries[4].dirty, 0);
    EXPECT_EQ(dirty->entries[3].dirty, 1);
    EXPECT_EQ(support->flags, SHADER_FLAG_STRIDE_CHECK);
    EXPECT_EQ(support->changeFlags, 0u);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 0), 64u + 4096) << "the context's base replaces the start vertex";
}

TEST_F(StreamSourcesTest, ZeroStrideOnChip11UsesTheDeclarationsBytes) {
    struct Case {
        uint32_t chip, stride, strideByte, reg;
    };
    const Case cases[] = {{11, 0, 5, 0x2}, {1, 0, 0, 0}, {11, 16, 4, 0}};
    for (const Case& k : cases) {
        *image = HW_REG_IMAGE{};
        c->state.chipType = k.chip;
        Stream(0, 0, 20, 0, k.stride, 0, SURFACE_POOL_LOCAL);
        Img(648) = 0x2; // a bit of the last binding
        Run();
        EXPECT_EQ(Img(664), k.strideByte) << k.chip << " " << k.stride;
        EXPECT_EQ(Img(648), k.reg) << k.chip << " " << k.stride;
    }
}

TEST_F(StreamSourcesTest, SystemMemoryStreams) {
    // Only application memory: bit 11 set, bit 10 clear, no reference.
    Stream(0, 0, 12, -1, 12, 0, 0);
    support->flags = SHADER_FLAG_STRIDE_CHECK;
    Img(IMG_BIND_STREAM) = 0x55;
    Run();
    EXPECT_EQ(support->flags, SHADER_FLAG_SYSTEM_STREAMS);
    EXPECT_EQ(Img(IMG_BIND_STREAM), 0u);
    EXPECT_EQ(c->regSurfaces.stream[0], nullptr);
    EXPECT_EQ(dirty->count, 0u);

    // One in video memory beside one in application memory: no stride check, the pending system flag becomes
    // a declaration change.
    Stream(1, 1, 12, 2, 12, 0, SURFACE_POOL_LOCAL);
    Run();
    EXPECT_EQ(support->flags & (SHADER_FLAG_SYSTEM_STREAMS | SHADER_FLAG_STRIDE_CHECK), 0u);
    EXPECT_NE(support->flags & SHADER_FLAG_DECL_CHANGED, 0u);
    EXPECT_EQ(Img(664), 3u << 8) << "the application-memory stream has stride byte 0";
    EXPECT_EQ(Img(IMG_BIND_STREAM + 1), 0x102u);
}

// The draw's start in the start-vertex state the draw emitters store: a vertex number advances each stream by its own
// stride, a start in bytes (DrawPrimitive2's FirstVertexOffset) every stream by those bytes.
TEST_F(StreamSourcesTest, TheDrawStartAdvancesEveryStream) {
    Stream(0, 0, 32, 0, 32, 64, SURFACE_POOL_LOCAL);
    Stream(1, 3, 12, 1, 12, 8, SURFACE_POOL_NONLOCAL);
    c->startIsByteOffset = 0;
    c->startVertexNumber = 3;
    Run();
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 0), 64u + 3 * 32);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 1), 8u + 3 * 12);
    c->startIsByteOffset = 1;
    c->startByteOffset = 96;
    Run();
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 0), 64u + 96);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 1), 8u + 96);
}

// The kind-8 handler binds the same streams, strides and references, with the start offsets of its own state:
// the bindings' offsets, the start vertex and the context's base play no part.
TEST_F(StreamSourcesTest, KindEightStreamsTakeTheirOffsetsFromTheKindEightState) {
    Stream(0, 0, 32, 0, 32, 64, SURFACE_POOL_LOCAL);
    Stream(1, 3, 12, 1, 12, 8, SURFACE_POOL_NONLOCAL);
    Stream(2, 5, 16, -1, 16, 0, 0); // application memory: no reference, whatever the kind-8 offset
    c->startVertexNumber = 10;      // as the draw emitters store it
    c->streamBaseSwitch = 1;
    c->streamBaseValue = 4096;
    c->kind8.streamOffsets[0] = 0x1000;
    c->kind8.streamOffsets[3] = 0x2300; // by stream number, not by declaration position
    c->kind8.streamOffsets[5] = 0x5500;
    ApplyStreamSourcesAlt(RSID_STREAM_SOURCES, 0, c.get());
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 0), 0x1000u);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 1), 0x2300u);
    EXPECT_EQ(Img(IMG_BIND_STREAM_OFFSET + 2), 0u);
    EXPECT_EQ(Img(IMG_BIND_STREAM + 1), 0x101u);
    EXPECT_EQ(Img(IMG_BIND_STREAM + 2), 0u);
    EXPECT_EQ(Img(664), 8u | 3u << 8);
    EXPECT_EQ(Img(649), 1u);
    EXPECT_EQ(c->regSurfaces.stream[1], &buffers[1]);
    EXPECT_EQ(dirty->entries[3].length, 3u);
    EXPECT_EQ(support->flags & SHADER_FLAG_STRIDE_CHECK, 0u) << "not every stream is in video memory";
}

TEST_F(StreamSourcesTest, NothingWithoutADeclaration) {
    c->currentHwDecl = nullptr;
    Stream(0, 0, 12, 0, 12, 0, SURFACE_POOL_LOCAL);
    c->currentHwDecl = nullptr;
    Run();
    EXPECT_EQ(dirty->count, 0u);
    EXPECT_EQ(support->flags, 0u);
}

} // namespace
} // namespace orx_test
