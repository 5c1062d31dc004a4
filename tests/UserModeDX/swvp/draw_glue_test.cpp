// The draw-time entries with recording buffer maps: what they refuse before touching anything, the vertex
// ranges checked against the vertex buffers, and (where generated code runs) a whole draw through the real
// compiler, stages and output layout.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swvp/swvp_services.h"
#include "doubles/stage_doubles.h"
#include "swvp_fixture.h"

namespace {

// Recording stand-ins of the surface module: every vertex buffer is a plain byte block.
struct FAKE_BUFFERS {
    std::vector<std::pair<HAL_SURFACE*, std::vector<uint8_t>*>> blocks;
    uint32_t maps = 0, unmaps = 0;
};
FAKE_BUFFERS& Buffers() {
    static FAKE_BUFFERS b;
    return b;
}
std::vector<uint8_t>* BlockOf(const HAL_SURFACE* s) {
    for (auto& [surface, block] : Buffers().blocks)
        if (surface == s)
            return block;
    return nullptr;
}

} // namespace

uint32_t MapAllocation(HAL_CONTEXT*, HAL_SURFACE* surface, void** address) {
    ++Buffers().maps;
    std::vector<uint8_t>* block = BlockOf(surface);
    *address = block ? block->data() : nullptr;
    return block ? 0 : 1;
}
uint32_t UnmapAllocation(HAL_CONTEXT*, HAL_SURFACE*) {
    ++Buffers().unmaps;
    return 0;
}
uint32_t HalSurfaceSizeBytes(const HAL_SURFACE* surface) {
    const std::vector<uint8_t>* block = BlockOf(surface);
    return block ? static_cast<uint32_t>(block->size()) : 0;
}

namespace {

#define SKIP_UNLESS_EXECUTABLE()                                                                                       \
    do {                                                                                                               \
        if (!SWVP_CAN_EXECUTE)                                                                                         \
            GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";                    \
    } while (0)

// vs_1_1: oPos = m4x4(v0, c0), oD0 = v1.
const uint32_t kTransform[] = {
    0xFFFE0101,                                     // vs_1_1
    0x0000001F, 0x80000000, 0x900F0000,             // dcl_position v0
    0x0000001F, 0x8000000A, 0x900F0001,             // dcl_color v1
    0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, // m4x4 oPos, v0, c0
    0x00000001, 0xD00F0000, 0x90E40001,             // mov oD0, v1
    0x0000FFFF,
};

struct InputVertex {
    float x, y, z;
    uint32_t colour;
};

class SwvpDrawGlueTest : public orx_test::SwvpTest {
public:
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        swvp_doubles::Install();
        SwvpInitialize();
        Reset();
    }
    // A fresh device: shader 1 is the transform, the declaration reads position and colour from stream 0.
    void Reset() {
        Buffers() = FAKE_BUFFERS{};
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        decl_ = std::make_unique<HW_VERTEX_DECL>();
        ops_ = CONTEXT_3D_OPS{};
        for (VS_OBJECT_ENTRY& e : table_)
            e = VS_OBJECT_ENTRY{};
        record_ = SWVP_DRAW_RECORD{};
        hal_->Current3D = c_.get();
        c_->vsTable = table_ + 1;
        c_->vsPositiveCount = 2;
        c_->vsNegativeCount = 1;
        c_->ops = &ops_;
        ops_.pfnLayoutSwVertexOutput = LayoutSwVertexOutput;
        table_[2].InUse = 1;
        table_[2].TokenCopy = const_cast<uint32_t*>(kTransform);
        table_[2].TokenCopySize = sizeof(kTransform);
        c_->currentVertexShader = 1;
        c_->currentHwDecl = decl_.get();
        // Position (float3) at 0, colour (packed) at 12; one 16-byte vertex in stream 0.
        decl_->Elements[0] = Element(0, 0, 12, kFloat3, 0, 0);
        decl_->Elements[1] = Element(0, 12, 4, kColour, 10, 1);
        decl_->ElementCount = 2;
        decl_->StreamCount = 1;
        decl_->Streams[0] = HW_DECL_STREAM{0, 0, 16};
        decl_->StreamMask = 0x1;
        c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.0f, 1.0f};
        record_.VertexCount = 3;
    }
    void TearDown() override {
        VS_SW_RECORD* r = table_[2].SwRecord;
        if (r) {
            if (r->Program)
                SwvpDestroyProgram(&r->Program);
            FreeTagged(r->OutputFormat);
            FreeTagged(r);
        }
        if (c_->swvpContext)
            SwvpDestroyContext(&c_->swvpContext);
        FreeTagged(c_->vertexScratch);
        SwvpReleaseClipCodeArray();
        orx_test::SwvpTest::TearDown();
    }
    static HW_DECL_ELEMENT Element(uint8_t stream, uint16_t offset, uint16_t size, uint8_t format, uint8_t usage,
                                   uint8_t slot) {
        HW_DECL_ELEMENT e{};
        e.Stream = stream;
        e.Offset = offset;
        e.Size = size;
        e.Format = format;
        e.Usage = usage;
        e.InputSlot = slot;
        return e;
    }
    // Stream 0 from a vertex buffer of the given vertices.
    void BindBuffer(const std::vector<InputVertex>& vertices, uint32_t offset = 0) {
        bytes_.assign(offset + vertices.size() * sizeof(InputVertex), 0);
        std::memcpy(bytes_.data() + offset, vertices.data(), vertices.size() * sizeof(InputVertex));
        Buffers().blocks.push_back({surface(), &bytes_});
        c_->streams[0].buffer = surface();
        c_->streams[0].offset = offset;
        c_->streams[0].stride = sizeof(InputVertex);
    }
    HAL_SURFACE* surface() { return reinterpret_cast<HAL_SURFACE*>(&surfaceTag_); }

    static constexpr uint8_t kFloat3 = 2;
    static constexpr uint8_t kColour = 4;
    std::unique_ptr<HAL_CONTEXT> hal_ = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> c_ = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> decl_ = std::make_unique<HW_VERTEX_DECL>();
    CONTEXT_3D_OPS ops_{};
    VS_OBJECT_ENTRY table_[3]{};
    SWVP_DRAW_RECORD record_{};
    std::vector<uint8_t> bytes_;
    int surfaceTag_ = 0;
};

using ENTRY = uint32_t (*)(HAL_CONTEXT*, SWVP_DRAW_RECORD*);

// What both entries refuse before they compile or map anything, and what they answer for it.
TEST_F(SwvpDrawGlueTest, RefusalsTouchNothing) {
    struct Case {
        const char* name;
        void (*spoil)(SwvpDrawGlueTest&);
        uint32_t draw, halDraw;
    };
    const Case cases[] = {
        {"no vertex shader", [](SwvpDrawGlueTest& t) { t.c_->currentVertexShader = 0; }, 1, 1},
        {"shader entry not in use", [](SwvpDrawGlueTest& t) { t.table_[2].InUse = 0; }, 1, 1},
        {"no vertex declaration", [](SwvpDrawGlueTest& t) { t.c_->currentHwDecl = nullptr; }, 4, 4},
        {"no vertices", [](SwvpDrawGlueTest& t) { t.record_.VertexCount = 0; }, 4, 4},
        {"stream bit above 15", [](SwvpDrawGlueTest& t) { t.decl_->StreamMask = 0x10001; }, 4, 4},
        {"stream without buffer or memory", [](SwvpDrawGlueTest& t) { t.c_->streams[0] = CONTEXT3D_STREAM{}; }, 4, 4},
        {"range past the buffer", [](SwvpDrawGlueTest& t) { t.record_.VertexCount = 4; }, 4, 1},
        {"start past the buffer", [](SwvpDrawGlueTest& t) { t.record_.StartVertex = 1; }, 4, 1},
        {"offset pushes the last element out", [](SwvpDrawGlueTest& t) { t.c_->streams[0].offset = 1; }, 4, 1},
        {"unknown smallest index",
         [](SwvpDrawGlueTest& t) {
             t.record_.IndexCount = 3;
             t.record_.MinIndex = DRAW_MIN_INDEX_UNKNOWN;
         },
         4, 4},
    };
    for (const Case& k : cases) {
        for (const auto& [entry, expected, name] :
             {std::tuple<ENTRY, uint32_t, const char*>{SwvpProcessVerticesForDraw, k.draw, "draw"},
              {SwvpProcessVerticesForHalDraw, k.halDraw, "hal draw"}}) {
            Reset();
            BindBuffer(std::vector<InputVertex>(3));
            k.spoil(*this);
            const SWVP_DRAW_RECORD before = record_;
            EXPECT_EQ(entry(hal_.get(), &record_), expected) << k.name << " / " << name;
            EXPECT_EQ(std::memcmp(&before, &record_, sizeof record_), 0) << k.name << " / " << name;
            EXPECT_EQ(Buffers().maps, 0u) << k.name << " / " << name;
            EXPECT_EQ(c_->swvpContext, nullptr) << k.name << " / " << name;
            EXPECT_EQ(table_[2].SwRecord, nullptr) << k.name << " / " << name;
            EXPECT_EQ(decl_->DeclFlags, 0u) << k.name << " / " << name;
        }
    }
}

// Where no code runs, a draw that gets as far as the program fails with 4 and maps nothing.
TEST_F(SwvpDrawGlueTest, WithoutGeneratedCodeADrawFails) {
    if (SWVP_CAN_EXECUTE)
        GTEST_SKIP() << "this build runs generated code";
    BindBuffer(std::vector<InputVertex>(3));
    EXPECT_EQ(SwvpProcessVerticesForDraw(hal_.get(), &record_), 4u);
    EXPECT_EQ(Buffers().maps, 0u);
    EXPECT_EQ(record_.OutputAddress, nullptr);
}

// A triangle through the compiled transform: positions after the viewport, colours passed on, the output's
// size and address in the record, the buffer mapped once and unmapped once.
TEST_F(SwvpDrawGlueTest, ATriangleThroughTheCompiledTransform) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    // c0..c3: x' = x, y' = y, z' = z, w' = 1 (identity); the viewport maps (-1..1) to 640 x 480.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(c_->vsFloatConstants[0], m, sizeof m);
    const std::vector<InputVertex> in = {
        {-1.0f, 1.0f, 0.0f, 0xFFFF0000},
        {0.0f, 0.0f, 0.5f, 0xFF00FF00},
        {0.5f, -0.5f, 1.0f, 0x800000FF},
        {0.25f, 0.25f, 0.25f, 0x11223344},
    };
    BindBuffer(in, 8);
    struct Case {
        const char* name;
        ENTRY entry;
        uint32_t start, count;
    };
    const Case cases[] = {
        {"draw, vertices 0..2", SwvpProcessVerticesForDraw, 0, 3},
        {"hal draw, vertices 1..3", SwvpProcessVerticesForHalDraw, 1, 3},
        {"draw again, vertices 1..2", SwvpProcessVerticesForDraw, 1, 2},
    };
    for (const Case& k : cases) {
        Buffers().maps = Buffers().unmaps = 0;
        record_ = SWVP_DRAW_RECORD{};
        record_.StartVertex = k.start;
        record_.VertexCount = k.count;
        ASSERT_EQ(k.entry(hal_.get(), &record_), 0u) << k.name;
        EXPECT_EQ(Buffers().maps, 1u) << k.name;
        EXPECT_EQ(Buffers().unmaps, 1u) << k.name;
        const SWVP_OUTPUT_FORMAT* format = table_[2].SwRecord->OutputFormat;
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(record_.OutputStride, format->VertexSize) << k.name;
        EXPECT_EQ(record_.OutputDecl, format->FormatWord) << k.name;
        EXPECT_EQ(record_.RingWord, 0u) << k.name;
        EXPECT_EQ(record_.RingDwords, 4 * format->VertexSize / 4) << k.name << ": whole groups of four";
        EXPECT_EQ(record_.CpuCull, 0u) << k.name;
        ASSERT_GE(record_.OutputStride, 20u) << k.name << ": position and colour " << std::hex << record_.OutputDecl;
        for (uint32_t i = 0; i < k.count; ++i) {
            const InputVertex& v = in[k.start + i];
            const auto* out = static_cast<const uint8_t*>(record_.OutputAddress) + i * record_.OutputStride;
            float p[4];
            std::memcpy(p, out, sizeof p);
            EXPECT_FLOAT_EQ(p[0], (v.x + 1) * 320) << k.name << " vertex " << i;
            EXPECT_FLOAT_EQ(p[1], (1 - v.y) * 240) << k.name << " vertex " << i;
            EXPECT_FLOAT_EQ(p[2], v.z) << k.name << " vertex " << i;
            EXPECT_FLOAT_EQ(p[3], 1.0f) << k.name << " vertex " << i;
            uint32_t colour = 0;
            std::memcpy(&colour, out + 16, 4);
            EXPECT_EQ(colour, v.colour) << k.name << " vertex " << i;
        }
    }
    EXPECT_EQ(decl_->DeclFlags & HW_DECL_FLAG_SW_PREPARED, HW_DECL_FLAG_SW_PREPARED) << "handed over once";
}

// Indexed draws: the hardware-context path takes the range from the indices ({7, 3, 9}: first 3, count 7);
// every index i of the draw then lies at the output address + stride x i.
TEST_F(SwvpDrawGlueTest, IndexedRangeFromTheIndices) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(c_->vsFloatConstants[0], m, sizeof m);
    std::vector<InputVertex> in(12);
    for (uint32_t i = 0; i < 12; ++i)
        in[i] = InputVertex{0.1f * i, 0.0f, 0.0f, i};
    BindBuffer(in);
    const uint16_t indices[] = {7, 3, 9};
    record_.Indices = indices;
    record_.IndexSize = 2;
    record_.IndexCount = 3;
    record_.StartVertex = 2;
    EXPECT_EQ(SwvpProcessVerticesForHalDraw(hal_.get(), &record_), 4u)
        << "this path finds the software context and the shader's record made";
    EXPECT_EQ(c_->swvpContext, nullptr);
    EXPECT_EQ(table_[2].SwRecord, nullptr);
    ASSERT_EQ(SwvpCreateContext(&c_->swvpContext), SWVP_OK);
    void* block = nullptr;
    ASSERT_EQ(AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block), 0u);
    std::memset(block, 0, sizeof(VS_SW_RECORD));
    table_[2].SwRecord = static_cast<VS_SW_RECORD*>(block);
    // The same indices as 16- and 32-bit lists.
    const uint32_t wide[] = {7, 3, 9};
    const std::pair<const void*, uint32_t> lists[] = {{indices, 2}, {wide, 4}};
    for (const auto& [list, size] : lists) {
        record_ = SWVP_DRAW_RECORD{};
        record_.Indices = list;
        record_.IndexSize = size;
        record_.IndexCount = 3;
        record_.StartVertex = 2; // base vertex
        record_.VertexCount = 100;
        ASSERT_EQ(SwvpProcessVerticesForHalDraw(hal_.get(), &record_), 0u) << size;
        const uint32_t stride = record_.OutputStride;
        EXPECT_EQ(record_.RingDwords, 8 * stride / 4) << "seven vertices in two groups of four";
        for (uint32_t index = 3; index <= 9; ++index) {
            const auto* out = static_cast<const uint8_t*>(record_.OutputAddress) + index * stride;
            uint32_t colour = 0;
            std::memcpy(&colour, out + 16, 4);
            EXPECT_EQ(colour, index + 2) << "index " << index << ", " << size << "-byte indices";
        }
    }
    // An index range that would read past the buffer is not processed on this path.
    const uint16_t far[] = {3, 10, 4};
    record_ = SWVP_DRAW_RECORD{};
    record_.Indices = far;
    record_.IndexSize = 2;
    record_.IndexCount = 3;
    record_.StartVertex = 2;
    Buffers().maps = 0;
    EXPECT_EQ(SwvpProcessVerticesForHalDraw(hal_.get(), &record_), 1u);
    EXPECT_EQ(Buffers().maps, 0u);
}

} // namespace
