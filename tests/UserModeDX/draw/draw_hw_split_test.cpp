// The hardware-buffer draws of a vertex program that asks for split strips: the parts a strip goes out in are
// decoded with the start vertex each one was validated with, and the triangles they draw together must be
// exactly the strip's, each with its winding (a part that began at an odd vertex would flip every triangle of
// it); and the indexed draws one application ends with three 0 indices are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "shared/command_words.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

namespace draw_hw_split_test {
namespace {

using orx_test::emit::E;
using Triangle = std::array<uint32_t, 3>;

constexpr uint32_t kTriangleList = 4, kTriangleStrip = 5;

Triangle Rotated(Triangle t) {
    const auto low = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + low, t.end());
    return t;
}

// The triangles of a Direct3D triangle strip over the values v, in winding order, rotated to compare.
std::vector<Triangle> StripTriangles(const std::vector<uint32_t>& v) {
    std::vector<Triangle> out;
    for (size_t t = 0; t + 3 <= v.size(); ++t)
        out.push_back(Rotated(t % 2 == 0 ? Triangle{v[t], v[t + 1], v[t + 2]} : Triangle{v[t + 1], v[t], v[t + 2]}));
    std::sort(out.begin(), out.end());
    return out;
}

// One drawn part: the start it was validated with (vertex number or bytes) and its vertices or indices.
struct StripPiece {
    uint32_t Start = 0;
    uint32_t Count = 0;
    std::vector<uint32_t> Indices;
};

class HwSplitTest : public ::testing::Test {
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
        orx_test::emit::Attach(&hal_, 65536 * 4);
        shader_.Program = &program_;
        c_->currentVertexShader = 3;
        Restart();
    }
    void TearDown() override { orx_test::emit::Reset(); }
    void Restart() {
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
        E().vertexShader = &shader_;
        starts_.clear();
        orx_test::draw::S().marks.clear();
        E().onValidate = [this](HAL_CONTEXT*) {
            starts_.push_back(c_->startIsByteOffset != 0 ? c_->startByteOffset : c_->startVertexNumber);
        };
    }
    HAL_SURFACE* BufferOf(const void* data, uint32_t bytes) {
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        E().buffers[s] = {const_cast<void*>(data), bytes, 2, 0x100000, 0x40};
        return s;
    }
    // The draw packets with the start of the validation before each.
    std::vector<StripPiece> StripPieces() const {
        std::vector<StripPiece> out;
        const auto& w = E().words;
        uint32_t validation = 0;
        for (size_t i = 0; i < w.size();) {
            if (w[i] == orx_test::emit::kStateMarker) {
                validation = w[i + 1];
                i += 2;
                continue;
            }
            StripPiece p;
            p.Start = validation != 0 && validation <= starts_.size() ? starts_[validation - 1] : ~0u;
            p.Count = w[i] & DRAW_COUNT_MASK;
            if ((w[i] & 0xF0C00000u) == DRAW_SEQUENTIAL_PACKET) {
                i += 1;
            } else {
                EXPECT_EQ(w[i] & 0xF0C00000u, DRAW_INDEX_PACKET);
                const bool wide = (w[i] & DRAW_INDEX_32BIT) != 0;
                for (uint32_t k = 0; k < p.Count; ++k)
                    p.Indices.push_back(wide ? w[i + 1 + k] : w[i + 1 + k / 2] >> (16 * (k & 1)) & 0xFFFF);
                i += 1 + (wide ? p.Count : (p.Count + 1) / 2);
            }
            out.push_back(p);
        }
        return out;
    }

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
    VS_OBJECT_ENTRY shader_{};
    VS_PROGRAM program_{};
    std::vector<uint32_t> starts_;
};

// Sequential strips: the parts' triangles, at the starts they were validated with, are the strip's; strips
// below 8 vertices, other types and programs without the flag go out whole. 100 vertices are parts of 26, 26,
// 26, 26 and 4 from vertices 0, 24, 48, 72 and 96.
TEST_F(HwSplitTest, SequentialStripsGoOutInOverlappingPieces) {
    struct Row {
        uint32_t first, count, type;
        bool flag;
        uint32_t parts;
    };
    const Row rows[] = {{0, 100, kTriangleStrip, true, 5},  {10, 8, kTriangleStrip, true, 3},
                        {3, 9, kTriangleStrip, true, 4},    {0, 7, kTriangleStrip, true, 1},
                        {5, 1001, kTriangleStrip, true, 0}, {0, 100, kTriangleStrip, false, 1},
                        {0, 100, kTriangleList, true, 1},   {0, 65535, kTriangleStrip, true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << " from " << r.first << " type " << r.type << " flag " << r.flag);
        Restart();
        program_.Flags = r.flag ? VS_PROGRAM_SPLIT_STRIPS : 0;
        DRAW_ARGS draw{};
        draw.StartVertex = r.first;
        ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, r.type, &draw, r.count), 1u);
        const auto parts = StripPieces();
        if (r.parts != 0) {
            EXPECT_EQ(parts.size(), r.parts);
        }
        if (r.type != kTriangleStrip) {
            ASSERT_EQ(parts.size(), 1u);
            EXPECT_EQ(parts[0].Count, r.count);
            continue;
        }
        std::vector<uint32_t> strip;
        for (uint32_t k = 0; k < r.count; ++k)
            strip.push_back(r.first + k);
        std::vector<Triangle> triangles;
        for (const StripPiece& p : parts) {
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < p.Count; ++k)
                v.push_back(p.Start + k);
            const auto t = StripTriangles(v);
            triangles.insert(triangles.end(), t.begin(), t.end());
        }
        std::sort(triangles.begin(), triangles.end());
        EXPECT_EQ(triangles, StripTriangles(strip));
        EXPECT_EQ(E().validations, parts.size());
    }
    // The literal case; every part after the first marks the start for the validation before it.
    Restart();
    c_->startIsByteOffset = 0;
    c_->startVertexNumber = 0;
    program_.Flags = VS_PROGRAM_SPLIT_STRIPS;
    DRAW_ARGS draw{};
    ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, kTriangleStrip, &draw, 100), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const StripPiece& p : StripPieces())
        seen.push_back({p.Start, p.Count});
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 26}, {24, 26}, {48, 26}, {72, 26}, {96, 4}}));
    EXPECT_EQ(std::count(orx_test::draw::S().marks.begin(), orx_test::draw::S().marks.end(), RSID_STREAM_SOURCES), 4);
}

// A start given in bytes moves by stream 0's stride for every vertex a part advances.
TEST_F(HwSplitTest, ByteStartsMoveByTheStride) {
    program_.Flags = VS_PROGRAM_SPLIT_STRIPS;
    c_->streams[0].stride = 12;
    DRAW_ARGS draw{};
    draw.StartVertex = 36;
    draw.StartIsByteOffset = 1;
    ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, kTriangleStrip, &draw, 20), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const StripPiece& p : StripPieces())
        seen.push_back({p.Start, p.Count});
    // q = (20 / 8) x 2 = 4: parts of 6 advancing by 4 vertices (48 bytes).
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {36, 6}, {36 + 48, 6}, {36 + 96, 6}, {36 + 144, 6}, {36 + 192, 4}}));
}

// A failed validation between parts ends the draw with 0, the parts drawn kept.
TEST_F(HwSplitTest, AFailedValidationBetweenPartsFails) {
    program_.Flags = VS_PROGRAM_SPLIT_STRIPS;
    E().failValidationAt = 2;
    DRAW_ARGS draw{};
    EXPECT_EQ(EmitHwVertexBufferDraw(&hal_, kTriangleStrip, &draw, 100), 0u);
    EXPECT_EQ(StripPieces().size(), 1u);
    Restart();
    std::vector<uint16_t> list(60);
    c_->indices.indexSize = 2;
    c_->indices.cpuAddress = list.data();
    E().failValidationAt = 3;
    INDEXED_DRAW_ARGS indexed{};
    EXPECT_EQ(EmitHwIndexedDraw(&hal_, kTriangleStrip, &indexed, 60), 0u);
    EXPECT_EQ(StripPieces().size(), 2u);
}

// Indexed strips: parts of the index list, overlapping by two indices, whose triangles are the list's; 60
// indices are parts of 22, 22 and 20 from positions 0, 20 and 40.
TEST_F(HwSplitTest, IndexedStripsGoOutInOverlappingPieces) {
    std::vector<uint32_t> values(300);
    for (uint32_t k = 0; k < values.size(); ++k)
        values[k] = (k * 7919 + 13) % 50000;
    for (const uint32_t size : {2u, 4u}) {
        std::vector<uint16_t> narrow(values.begin(), values.end());
        for (const uint32_t count : {5u, 6u, 7u, 60u, 61u, 299u}) {
            for (const bool buffer : {false, true}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " count " << count << " buffer " << buffer);
                Restart();
                program_.Flags = VS_PROGRAM_SPLIT_STRIPS;
                const void* data = size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
                c_->indices = CONTEXT3D_INDEX_BINDING{};
                c_->indices.indexSize = size;
                if (buffer)
                    c_->indices.buffer = BufferOf(data, static_cast<uint32_t>(values.size() * size));
                else
                    c_->indices.cpuAddress = data;
                INDEXED_DRAW_ARGS draw{};
                draw.StartIndex = 1;
                ASSERT_EQ(EmitHwIndexedDraw(&hal_, kTriangleStrip, &draw, count), 1u);
                const auto parts = StripPieces();
                EXPECT_EQ(parts.size(), count < 6 ? 1u : (count - 2 + (count / 6) * 2 - 1) / ((count / 6) * 2));
                std::vector<Triangle> triangles;
                for (const StripPiece& p : parts) {
                    const auto t = StripTriangles(p.Indices);
                    triangles.insert(triangles.end(), t.begin(), t.end());
                }
                std::sort(triangles.begin(), triangles.end());
                const std::vector<uint32_t> strip(values.begin() + 1, values.begin() + 1 + count);
                EXPECT_EQ(triangles, StripTriangles(strip));
                EXPECT_EQ(E().openMappings, 0);
            }
        }
    }
    Restart();
    program_.Flags = VS_PROGRAM_SPLIT_STRIPS;
    std::vector<uint16_t> list(60);
    for (uint32_t k = 0; k < 60; ++k)
        list[k] = static_cast<uint16_t>(k);
    c_->indices = CONTEXT3D_INDEX_BINDING{};
    c_->indices.indexSize = 2;
    c_->indices.cpuAddress = list.data();
    INDEXED_DRAW_ARGS draw{};
    ASSERT_EQ(EmitHwIndexedDraw(&hal_, kTriangleStrip, &draw, 60), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const StripPiece& p : StripPieces())
        seen.push_back({p.Indices.empty() ? ~0u : p.Indices[0], p.Count});
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 22}, {20, 22}, {40, 20}}));
}

// One application's indexed draws whose last three indices are 0 draw nothing and succeed; another
// application, the profile off or one non-zero index among the three (the first of them included) draw.
TEST_F(HwSplitTest, ZeroTailDrawsOfOneApplicationAreDropped) {
    struct Row {
        uint32_t application, profile;
        std::vector<uint16_t> list;
        bool dropped;
    };
    const Row rows[] = {{74, GAME_PATCH_2H_APP_CASES, {4, 5, 6, 0, 0, 0}, true},
                        {74, 0x80, {1, 2, 3, 7, 8, 9, 0, 0, 0}, true},
                        {74, GAME_PATCH_2H_APP_CASES, {4, 5, 6, 0, 1, 0}, false},
                        {74, GAME_PATCH_2H_APP_CASES, {4, 5, 6, 7, 0, 0}, false},
                        {74, GAME_PATCH_2H_APP_CASES, {4, 5, 6, 0, 0, 1}, false},
                        {74, GAME_PATCH_2H_APP_CASES, {0, 0, 0, 4, 5, 6}, false},
                        {73, GAME_PATCH_2H_APP_CASES, {4, 5, 6, 0, 0, 0}, false},
                        {74, 0, {4, 5, 6, 0, 0, 0}, false}};
    for (const Row& r : rows) {
        for (const bool buffer : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "application " << r.application << " profile " << r.profile << " buffer " << buffer);
            Restart();
            hal_.ApplicationId = r.application;
            hal_.GamePatch[GAME_PATCH_2_HIGH] = r.profile;
            c_->indices = CONTEXT3D_INDEX_BINDING{};
            c_->indices.indexSize = 2;
            if (buffer)
                c_->indices.buffer = BufferOf(r.list.data(), static_cast<uint32_t>(r.list.size() * 2));
            else
                c_->indices.cpuAddress = r.list.data();
            INDEXED_DRAW_ARGS draw{};
            ASSERT_EQ(EmitHwIndexedDraw(&hal_, kTriangleList, &draw, static_cast<uint32_t>(r.list.size())), 1u);
            EXPECT_EQ(StripPieces().empty(), r.dropped);
            EXPECT_EQ(E().validations, r.dropped ? 0u : 1u);
            EXPECT_EQ(E().openMappings, 0);
        }
    }
}

} // namespace
} // namespace draw_hw_split_test
