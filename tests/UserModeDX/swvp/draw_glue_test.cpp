// The draw-time entries with recording buffer maps: what they refuse before touching anything, the vertex
// ranges checked against the vertex buffers, and (where generated code runs) a whole draw through the real
// compiler, stages and output layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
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
// The command backlog the culling weighs its work against.
uint32_t g_backlog = 0xFFFFFFFF;
uint32_t CmdBufFlush(HAL_CONTEXT*, uint32_t) {
    return g_backlog;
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

// vs_3_0: o0 (POSITION) = m4x4(v0, c0), o1 (COLOR) = v1.
const uint32_t kTransform30[] = {
    0xFFFE0300,                                     // vs_3_0
    0x0200001F, 0x80000000, 0x900F0000,             // dcl_position v0
    0x0200001F, 0x8000000A, 0x900F0001,             // dcl_color v1
    0x0200001F, 0x80000000, 0xE00F0000,             // dcl_position o0
    0x0200001F, 0x8000000A, 0xE00F0001,             // dcl_color o1
    0x03000014, 0xE00F0000, 0x90E40000, 0xA0E40000, // m4x4 o0, v0, c0
    0x02000001, 0xE00F0001, 0x90E40001,             // mov o1, v1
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
    // Frees the shader's record and program, the software context and the scratch of the current device.
    void ReleaseDevice() {
        VS_SW_RECORD* r = table_[2].SwRecord;
        if (r) {
            if (r->Program)
                SwvpDestroyProgram(&r->Program);
            FreeTagged(r->OutputFormat);
            FreeTagged(r);
            table_[2].SwRecord = nullptr;
        }
        if (c_->swvpContext)
            SwvpDestroyContext(&c_->swvpContext);
        FreeTagged(c_->vertexScratch);
        c_->vertexScratch = nullptr;
        c_->vertexScratchSize = 0;
    }
    void TearDown() override {
        ReleaseDevice();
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
    // Draws vertices of a four-vertex buffer through both entries and checks what they hand over.
    void DrawATriangle();

    static constexpr uint8_t kFloat3 = 2;
    static constexpr uint8_t kColour = 4;
    std::unique_ptr<HAL_CONTEXT> hal_ = std::make_unique<HAL_CONTEXT>();
    std::unique_ptr<CONTEXT_3D> c_ = std::make_unique<CONTEXT_3D>();
    std::unique_ptr<HW_VERTEX_DECL> decl_ = std::make_unique<HW_VERTEX_DECL>();
    CONTEXT_3D_OPS ops_{};
    VS_OBJECT_ENTRY table_[3]{};
    SWVP_DRAW_RECORD record_{};
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> indexBytes_;
    int surfaceTag_ = 0;
    int indexTag_ = 0;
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
// Both shader models: vs_1_1 writes oPos and oD0, vs_3_0 the outputs it declares POSITION and COLOR.
TEST_F(SwvpDrawGlueTest, ATriangleThroughTheCompiledTransform) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    struct Shader {
        const char* name;
        const uint32_t* tokens;
        uint32_t bytes;
    };
    for (const Shader& sh :
         {Shader{"vs_1_1", kTransform, sizeof kTransform}, Shader{"vs_3_0", kTransform30, sizeof kTransform30}}) {
        SCOPED_TRACE(sh.name);
        ReleaseDevice();
        Reset();
        table_[2].TokenCopy = const_cast<uint32_t*>(sh.tokens);
        table_[2].TokenCopySize = sh.bytes;
        DrawATriangle();
    }
}

void SwvpDrawGlueTest::DrawATriangle() {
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

// The output of the current shader prepared ahead of any draw: the software context, the shader's record and
// its program made and the output vertex laid out; where no code is generated it fails and keeps no scratch.
TEST_F(SwvpDrawGlueTest, PreparedShaderOutput) {
    c_->currentVertexShader = 0;
    EXPECT_EQ(SwvpPrepareShaderOutput(hal_.get()), nullptr) << "no vertex shader";
    EXPECT_EQ(c_->swvpContext, nullptr);
    c_->currentVertexShader = 1;
    if (!SWVP_CAN_EXECUTE) {
        EXPECT_EQ(SwvpPrepareShaderOutput(hal_.get()), nullptr);
        ASSERT_NE(table_[2].SwRecord, nullptr);
        EXPECT_EQ(table_[2].SwRecord->OutputFormat, nullptr) << "the scratch goes with the failure";
        EXPECT_EQ(table_[2].SwRecord->Compiled, 0u);
        return;
    }
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    const SWVP_OUTPUT_FORMAT* format = SwvpPrepareShaderOutput(hal_.get());
    ASSERT_NE(format, nullptr);
    ASSERT_NE(table_[2].SwRecord, nullptr);
    EXPECT_EQ(format, table_[2].SwRecord->OutputFormat);
    EXPECT_EQ(table_[2].SwRecord->Compiled, 1u);
    // A transformed position (four floats) and a colour (four bytes).
    EXPECT_GE(format->VertexSize, 20u);
    // Prepared once: a second call and a draw use the same program.
    const SWVP_PROGRAM* program = table_[2].SwRecord->Program;
    EXPECT_EQ(SwvpPrepareShaderOutput(hal_.get()), format);
    BindBuffer(std::vector<InputVertex>(3));
    ASSERT_EQ(SwvpProcessVerticesForDraw(hal_.get(), &record_), 0u);
    EXPECT_EQ(table_[2].SwRecord->Program, program);
}

// A precompiled run: only a program made before runs (4 otherwise, nothing mapped), into the caller's buffer
// (too small: the size it needs); clip-space depth from -w to w lands on the viewport's depth range, as a
// symmetric depth range maps it: z' = z (MaxZ - MinZ) / 2 + (MaxZ + MinZ) / 2.
TEST_F(SwvpDrawGlueTest, PrecompiledRunIntoTheCallersBuffer) {
    std::vector<uint32_t> buffer(256, 0xCDCDCDCD);
    SWVP_CALLER_OUTPUT output{buffer.data(), static_cast<uint32_t>(buffer.size()), 7};
    BindBuffer(std::vector<InputVertex>(3));
    EXPECT_EQ(SwvpProcessVerticesPrecompiled(hal_.get(), &record_, &output), 4u);
    EXPECT_EQ(output.Status, SWVP_CALLER_STATUS_OK);
    EXPECT_EQ(Buffers().maps, 0u);
    EXPECT_EQ(c_->swvpContext, nullptr) << "nothing is made";
    EXPECT_EQ(table_[2].SwRecord, nullptr);
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    ASSERT_NE(SwvpPrepareShaderOutput(hal_.get()), nullptr);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(c_->vsFloatConstants[0], m, sizeof m);
    c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 640, 480, 0.2f, 0.8f};
    const std::vector<InputVertex> in = {
        {-1.0f, 1.0f, -1.0f, 0xFFFF0000}, {0.0f, 0.0f, 0.0f, 0xFF00FF00}, {0.5f, -0.5f, 1.0f, 0x800000FF}};
    BindBuffer(in);
    record_ = SWVP_DRAW_RECORD{};
    record_.VertexCount = 3;
    const uint32_t stride = table_[2].SwRecord->OutputFormat->VertexSize;
    // Whole groups of four vertices: a buffer one dword short is refused with the size it needs.
    output = SWVP_CALLER_OUTPUT{buffer.data(), 4 * stride / 4 - 1, 0};
    EXPECT_EQ(SwvpProcessVerticesPrecompiled(hal_.get(), &record_, &output), 4u);
    EXPECT_EQ(output.Status, SWVP_CALLER_STATUS_TOO_SMALL);
    EXPECT_EQ(output.CapacityDwords, 4 * stride / 4);
    EXPECT_EQ(buffer[0], 0xCDCDCDCDu);
    output = SWVP_CALLER_OUTPUT{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
    ASSERT_EQ(SwvpProcessVerticesPrecompiled(hal_.get(), &record_, &output), 0u);
    EXPECT_EQ(output.Status, SWVP_CALLER_STATUS_OK);
    EXPECT_EQ(record_.OutputAddress, buffer.data());
    EXPECT_EQ(record_.OutputStride, stride);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto* out = reinterpret_cast<const uint8_t*>(buffer.data()) + i * stride;
        float p[4];
        std::memcpy(p, out, sizeof p);
        EXPECT_FLOAT_EQ(p[0], (in[i].x + 1) * 320) << i;
        EXPECT_FLOAT_EQ(p[1], (1 - in[i].y) * 240) << i;
        EXPECT_NEAR(p[2], in[i].z * 0.3f + 0.5f, 1e-6f) << i;
        uint32_t colour = 0;
        std::memcpy(&colour, out + 16, 4);
        EXPECT_EQ(colour, in[i].colour) << i;
    }
}

// ---- CPU culling of indexed triangle lists

class SwcullTest : public SwvpDrawGlueTest {
public:
    void SetUp() override {
        SwvpDrawGlueTest::SetUp();
        g_backlog = 0xFFFFFFFF;
        Prepare();
    }
    // The software path forced, a workspace, the software context and the shader's record; the draw's indices
    // in application memory; a draw of MinIndex 2, base vertex 1 and 6 vertices (stream vertices 3..8).
    void Prepare() {
        settings_ = DRIVER_SETTINGS{};
        settings_.Words[DS_VKTDW_ForceSWTLPath] = 1;
        settings_.Words[DS_VKTDW_SwCull] = 1;
        settings_.Words[DS_VKTDW_SWCULLRATIOSWVS] = 50;
        settings_.Words[DS_VKTDW_SWCULLCONSTSWVS] = 16;
        hal_->Settings = settings_.Words;
        work_ = std::make_unique<SWCULL_WORKSPACE>();
        c_->swcullRecord = work_.get();
        c_->indices.cpuAddress = indices_;
        c_->indices.indexSize = 2;
        c_->renderStates[22] = 1;
        table_[2].SwMode = 1;
        draw_ = INDEXED_DRAW_ARGS{};
        draw_.BaseVertex = 1;
        draw_.MinIndex = 2;
        draw_.NumVertices = 6;
        draw_.PrimitiveCount = 5;
    }
    void MakeRecords() {
        ASSERT_EQ(SwvpCreateContext(&c_->swvpContext), SWVP_OK);
        void* block = nullptr;
        ASSERT_EQ(AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, sizeof(VS_SW_RECORD));
        table_[2].SwRecord = static_cast<VS_SW_RECORD*>(block);
    }
    // Frees what a run made before the next Reset: the program and records, the context, the scratch and the
    // workspace's survivor list.
    void Release() {
        SwcullReleaseWorkspace(work_.get());
        c_->swcullRecord = nullptr;
        FreeTagged(c_->swcullArea);
        c_->swcullArea = nullptr;
        if (VS_SW_RECORD* r = table_[2].SwRecord) {
            if (r->Program)
                SwvpDestroyProgram(&r->Program);
            FreeTagged(r->OutputFormat);
            FreeTagged(r);
            table_[2].SwRecord = nullptr;
        }
        if (c_->swvpContext)
            SwvpDestroyContext(&c_->swvpContext);
        FreeTagged(c_->vertexScratch);
        c_->vertexScratch = nullptr;
        c_->vertexScratchSize = 0;
    }
    void TearDown() override {
        Release();
        SwvpDrawGlueTest::TearDown();
    }
    uint32_t Cull(SWCULL_INDEX_LIST* out) { return SwcullIndexedTriangles(hal_.get(), 4, &draw_, out); }

    DRIVER_SETTINGS settings_{};
    std::unique_ptr<SWCULL_WORKSPACE> work_;
    INDEXED_DRAW_ARGS draw_{};
    // Triangles A (2 3 4, counter-clockwise on screen), B (2 4 3, its reverse), C (5 6 7, all left of the view),
    // D (2 3 9: 9 lies past the processed range and the buffer), E (1 3 4: 1 lies before the range).
    uint16_t indices_[15] = {2, 3, 4, 2, 4, 3, 5, 6, 7, 2, 3, 9, 1, 3, 4};
};

// Everything refused before a position is transformed: nothing mapped, an empty list, the answer 0.
TEST_F(SwcullTest, DeclinesBeforeTransforming) {
    struct Case {
        const char* name;
        void (*spoil)(SwcullTest&);
    };
    const Case cases[] = {
        {"no workspace", [](SwcullTest& t) { t.c_->swcullRecord = nullptr; }},
        {"no vertices", [](SwcullTest& t) { t.draw_.NumVertices = 0; }},
        {"more vertices than the workspace holds", [](SwcullTest& t) { t.draw_.NumVertices = 65537; }},
        {"unknown smallest index", [](SwcullTest& t) { t.draw_.MinIndex = DRAW_MIN_INDEX_UNKNOWN; }},
        {"no primitives", [](SwcullTest& t) { t.draw_.PrimitiveCount = 0; }},
        {"not worthwhile", [](SwcullTest& t) { t.table_[2].SwMode = 0; }},
        {"vertices past the vertex buffer", [](SwcullTest& t) { t.draw_.NumVertices = 7; }},
        {"32-bit bound indices", [](SwcullTest& t) { t.c_->indices.indexSize = 4; }},
        {"indices past the bound index buffer",
         [](SwcullTest& t) {
             t.c_->indices.cpuAddress = nullptr;
             t.c_->indices.buffer = reinterpret_cast<HAL_SURFACE*>(&t.indexTag_);
             t.indexBytes_.assign(28, 0); // 14 of the 15 indices
             Buffers().blocks.push_back({t.c_->indices.buffer, &t.indexBytes_});
         }},
    };
    for (const Case& k : cases) {
        Release();
        Reset();
        Prepare();
        BindBuffer(std::vector<InputVertex>(9));
        MakeRecords();
        k.spoil(*this);
        SWCULL_INDEX_LIST out{7, indices_};
        EXPECT_EQ(Cull(&out), 0u) << k.name;
        EXPECT_EQ(out.Count, 0u) << k.name;
        EXPECT_EQ(out.Indices, nullptr) << k.name;
        EXPECT_EQ(Buffers().maps, 0u) << k.name;
        EXPECT_EQ(table_[2].SwRecord->Compiled, 0u) << k.name;
        Release();
    }
    EXPECT_EQ(SwcullIndexedTriangles(hal_.get(), 5, &draw_, nullptr), 0u) << "a strip, no answer record";
    SWCULL_INDEX_LIST out{};
    EXPECT_EQ(SwcullIndexedTriangles(hal_.get(), 5, &draw_, &out), 0u) << "a strip";
}

// The culling over positions the program really transforms: a triangle outside one edge goes in every cull
// mode, the facing test follows the mode, a triangle with an index outside the processed range stays and reads
// nothing. The vs_3_0 shader's position-only run delivers the output it declares POSITION.
TEST_F(SwcullTest, TrianglesOverTransformedPositions) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    struct Shader {
        const char* name;
        const uint32_t* tokens;
        uint32_t bytes;
    };
    const Shader shaders[] = {{"vs_1_1", kTransform, sizeof kTransform}, {"vs_3_0", kTransform30, sizeof kTransform30}};
    struct Mode {
        uint32_t mode;
        std::vector<uint16_t> kept;
    };
    const Mode modes[] = {
        {1, {2, 3, 4, 2, 4, 3, 2, 3, 9, 1, 3, 4}},
        {2, {2, 3, 4, 2, 3, 9, 1, 3, 4}},
        {3, {2, 4, 3, 2, 3, 9, 1, 3, 4}},
    };
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Stream vertex 1 + i holds index i; indices 2..7 are the processed range.
    std::vector<InputVertex> in(9, InputVertex{9.0f, 9.0f, 9.0f, 0});
    in[3] = {0.0f, 0.0f, 0.5f, 0};
    in[4] = {0.5f, 0.0f, 0.5f, 0};
    in[5] = {0.0f, 0.5f, 0.5f, 0};
    in[6] = {-3.0f, 0.0f, 0.5f, 0};
    in[7] = {-3.0f, 0.5f, 0.5f, 0};
    in[8] = {-2.0f, -0.5f, 0.5f, 0};
    for (const Shader& sh : shaders) {
        for (const Mode& m : modes) {
            const std::string name = std::string(sh.name) + " mode " + std::to_string(m.mode);
            Release();
            Reset();
            Prepare();
            std::memcpy(c_->vsFloatConstants[0], identity, sizeof identity);
            c_->constMaskVs[0] = 0xF; // with the software path forced only marked registers go across
            table_[2].TokenCopy = const_cast<uint32_t*>(sh.tokens);
            table_[2].TokenCopySize = sh.bytes;
            c_->renderStates[22] = m.mode;
            BindBuffer(in);
            MakeRecords();
            SWCULL_INDEX_LIST out{};
            ASSERT_EQ(Cull(&out), 1u) << name;
            EXPECT_EQ(table_[2].SwRecord->VariantMask, 7u) << name << ": all variants with the software path forced";
            EXPECT_EQ(Buffers().maps, Buffers().unmaps) << name;
            ASSERT_EQ(out.Indices, work_->Survivors) << name;
            EXPECT_EQ(std::vector<uint16_t>(out.Indices, out.Indices + out.Count), m.kept) << name;
            // Positions of the range: divided by w = 1, no viewport; inside codes 0, the left three share a bit.
            const auto* positions = static_cast<const float*>(c_->vertexScratch);
            ASSERT_NE(positions, nullptr);
            for (uint32_t i = 0; i < 6; ++i) {
                EXPECT_FLOAT_EQ(positions[4 * i], in[3 + i].x) << name << " position " << i;
                EXPECT_FLOAT_EQ(positions[4 * i + 1], in[3 + i].y) << name << " position " << i;
            }
            EXPECT_EQ(work_->ClipCodes[0] | work_->ClipCodes[1] | work_->ClipCodes[2], 0u) << name;
            EXPECT_NE(work_->ClipCodes[3] & work_->ClipCodes[4] & work_->ClipCodes[5] & 0x1, 0u) << name;
            // The kept triangles' vertices are marked, with their range and the position base.
            EXPECT_EQ(work_->MinVertex, 1u) << name;
            EXPECT_EQ(work_->MaxVertex, 9u) << name;
            EXPECT_EQ(work_->PositionBase, 2u) << name;
            for (uint32_t v = 0; v < 10; ++v) {
                const bool used = std::find(m.kept.begin(), m.kept.end(), v) != m.kept.end();
                EXPECT_EQ(work_->Referenced[v], used ? 1 : 0) << name << " vertex " << v;
            }
        }
    }
}

// The culling transform makes the context's clip record (already set up from the viewport), sets it up again
// after a viewport change, and hands its guard-band coefficients to the program: the fixed band, or the
// viewport itself for an application that asks for it (coefficients 1, 0, 1, 0).
TEST_F(SwcullTest, TheClipRecordGivesTheGuardBand) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    struct Case {
        const char* name;
        uint32_t patch;
        float factors[4];
    };
    // The fixed band -32677..32676 over 640 x 480: sxg = 640 / 65353, oxg = 32677 / 65353; likewise in y from the
    // bottom edge (32676 - 480 below it).
    const Case cases[] = {
        {"fixed band", 0, {640.0f / 65353, 32677.0f / 65353, 480.0f / 65353, 32196.0f / 65353}},
        {"band is the viewport", 0x200, {1.0f, 0.0f, 1.0f, 0.0f}},
    };
    for (const Case& k : cases) {
        Release();
        Reset();
        Prepare();
        hal_->GamePatch[GAME_PATCH_2_HIGH] = k.patch;
        c_->owner = hal_.get();
        BindBuffer(std::vector<InputVertex>(9));
        MakeRecords();
        c_->viewportChange = 0;
        SWCULL_INDEX_LIST out{};
        ASSERT_EQ(Cull(&out), 1u) << k.name;
        const CLIP_STATE* clip = c_->swcullArea;
        ASSERT_NE(clip, nullptr) << k.name;
        EXPECT_EQ(clip->setUp, 1u) << k.name << ": set up when made";
        EXPECT_EQ(clip->sx, 640.0f) << k.name;
        const float* handed = table_[2].SwRecord->Program->RunState->GuardBand;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(handed[i], (&clip->sxg)[i]) << k.name << " coefficient " << i;
            EXPECT_NEAR(handed[i], k.factors[i], 1e-6) << k.name << " coefficient " << i;
        }
        // A new viewport: the record follows it once the change bit is seen, and the bit is cleared.
        c_->viewport = CONTEXT3D_VIEWPORT{0, 0, 320, 240, 0.0f, 1.0f};
        c_->viewportChange = 0x300;
        ASSERT_EQ(Cull(&out), 1u) << k.name;
        EXPECT_EQ(c_->swcullArea, clip) << k.name << ": the same record";
        EXPECT_EQ(clip->sx, 320.0f) << k.name;
        EXPECT_EQ(c_->viewportChange, 0x100u) << k.name;
        // The band of creation stays; its coefficients follow the viewport.
        EXPECT_EQ(handed[0], clip->sxg) << k.name;
        if (k.patch) {
            EXPECT_EQ(clip->sxg, 0.5f) << k.name << ": the 640-pixel band over a 320-pixel viewport";
        }
    }
}

// The one decision per shader whether culling pays, and the command backlog after a first compilation.
TEST_F(SwcullTest, WhetherCullingPays) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    std::vector<InputVertex> in(9);
    struct Case {
        const char* name;
        uint32_t forced, ratio, constant, maxPosition, backlog;
        uint32_t answer, swMode, compiled;
    };
    const Case cases[] = {
        {"forced, pays with no overhead", 1, 0, 0, 0, 0xFFFFFFFF, 1, 1, 1},
        {"forced, a huge constant never pays", 1, 50, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0, 0, 1},
        {"hardware, position code below the limit", 0, 0, 0, 0x7FFFFFFF, 0xFFFFFFFF, 1, 1, 1},
        {"hardware, position code above the limit: the program goes", 0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0},
        {"no backlog after the first compilation", 1, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& k : cases) {
        Release();
        Reset();
        Prepare();
        settings_.Words[DS_VKTDW_ForceSWTLPath] = k.forced;
        settings_.Words[DS_VKTDW_SWCULLRATIOSWVS] = k.ratio;
        settings_.Words[DS_VKTDW_SWCULLCONSTSWVS] = k.constant;
        settings_.Words[DS_VKTDW_SWCULLMAXOPOSHWVS] = k.maxPosition;
        g_backlog = k.backlog;
        table_[2].SwMode = 2;
        BindBuffer(in);
        MakeRecords();
        SWCULL_INDEX_LIST out{};
        EXPECT_EQ(Cull(&out), k.answer) << k.name;
        EXPECT_EQ(table_[2].SwMode, k.swMode) << k.name;
        EXPECT_EQ(table_[2].SwRecord->Compiled, k.compiled) << k.name;
        if (k.compiled) {
            EXPECT_EQ(table_[2].SwRecord->VariantMask, k.forced ? 7u : 2u) << k.name;
        }
    }
    // Once compiled, the backlog is not weighed again.
    g_backlog = 0;
    table_[2].SwMode = 1;
    SWCULL_INDEX_LIST out{};
    EXPECT_EQ(Cull(&out), 1u);
}

// The compaction of the referenced vertices: ascending, in groups of four (a group's first entry from the
// previous group's first vertex, the others from their own group's first), padded with zeros; the marks
// cleared and the survivor list rewritten through the remap table. No output buffer comes: the answer is 0.
TEST_F(SwcullTest, CompactionOfTheReferencedVertices) {
    const uint16_t referenced[] = {3, 4, 7, 9, 10, 20};
    for (uint16_t v : referenced)
        work_->Referenced[v] = 1;
    work_->MinVertex = 3;
    work_->MaxVertex = 20;
    work_->PositionBase = 2;
    void* block = nullptr;
    ASSERT_EQ(AllocTagged(12, TAG_ENGINE_3D, &block), 0u);
    work_->Survivors = static_cast<uint16_t*>(block);
    work_->SurvivorCapacity = 6;
    const uint16_t list[] = {3, 9, 20, 4, 7, 10};
    std::memcpy(work_->Survivors, list, sizeof list);
    const SWCULL_INDEX_LIST kept{6, work_->Survivors};
    EXPECT_EQ(SwvpProcessIndexedVertices(hal_.get(), &kept, kept.Indices, kept.Count, &draw_, &record_), 0u);
    EXPECT_EQ(work_->CompactedCount, 8u);
    const std::vector<uint16_t> compacted(work_->Compacted, work_->Compacted + 8);
    EXPECT_EQ(compacted, (std::vector<uint16_t>{0, 1, 4, 6, 7, 10, 0, 0}));
    EXPECT_EQ(std::vector<uint16_t>(work_->Survivors, work_->Survivors + 6), (std::vector<uint16_t>{0, 3, 5, 1, 2, 4}));
    for (uint32_t v = 0; v < 32; ++v)
        EXPECT_EQ(work_->Referenced[v], 0) << v;
    // Nothing referenced: an empty compaction.
    work_->MinVertex = work_->MaxVertex = 0;
    EXPECT_EQ(SwvpProcessIndexedVertices(hal_.get(), &kept, kept.Indices, 0, &draw_, &record_), 0u);
    EXPECT_EQ(work_->CompactedCount, 0u);
    EXPECT_EQ(SwvpProcessIndexedVertices(hal_.get(), nullptr, nullptr, 0, &draw_, &record_), 0u);
}

} // namespace
