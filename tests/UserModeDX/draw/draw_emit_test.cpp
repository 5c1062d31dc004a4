// The draw paths and emitters: the packet words, the path choice, the inline batches and their copies, the
// GPU-fetched draws with their index packets and index-buffer references, the reserve that survives a
// submission, the failures of every emitter, and the primitive slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/placeholder_calls.h"
#include "support/stand_ins.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

// Runs the real draw slots, path choice and emitters against recording doubles and compares the
// exact command words they leave behind. A test fills the fixture's context, declaration and
// streams, calls one emitter or slot, then reads committed words and counters from E() and state
// marks from orx_test::draw::S(). The names with the orx_real_ prefix reach the real slot and
// choice bodies, while the slots themselves get their path from the double in S().path. Emitters
// answer 1 for success and 0 for failure, slots answer 0 for success. Cases that share one test
// call Restart between them, because the words and counters accumulate.
ORX_REAL_DECLARE(ChooseDrawPath);
ORX_REAL_DECLARE(DrawTriangleList);
ORX_REAL_DECLARE(DrawTriangleStrip);
ORX_REAL_DECLARE(DrawLineList);
ORX_REAL_DECLARE(DrawLineStrip);
ORX_REAL_DECLARE(DrawTriangleFan);
ORX_REAL_DECLARE(DrawIndexedTriangleStrip);
ORX_REAL_DECLARE(DrawPointList);
ORX_REAL_DECLARE(DrawIndexedTriangleList);

namespace draw_emit_test {

namespace {

using orx_test::emit::E;

// Dwords of the command buffer that give an inline batch limit L for vertices of D dwords.
uint32_t BytesForLimit(uint32_t limit, uint32_t dwords) {
    // The sum is in dwords and the factor 4 turns it into the bytes that Attach takes. Past the
    // state reserve the buffer holds four batches: limit 3 with one-dword vertices leaves 12
    // dwords, and the emitter is then expected to write batches of 3. A test that changes the
    // vertex size has to pass the new dword count, or the limit it gets is another one.
    return 4 * (DRAW_STATE_RESERVE + 4 * limit * dwords);
}

// Owns everything a draw reads: hal_ points at c_ and settings_, and c_ points at support_ and
// decl_, all by raw pointer. These members live as long as the test object, but surfaces, adapters
// and shader records made inside a test body do not, so some tests set such a pointer back to null
// at the end.
class EmitTest : public ::testing::Test {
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
        // With this setting at 0 the path choice sends indexed draws from an index buffer to path
        // 1 instead of path 3, so the fixture turns it on and the path table switches it off only
        // in the rows about it.
        settings_[DS_VKTDW_HWIndexBuffer] = 1;
        hal_.Current3D = c_.get();
        orx_test::emit::Attach(&hal_, 65536 * 4);
        c_->currentHwDecl = &decl_;
        // The context holds the address of decl_, so later UseDecl calls take effect without
        // binding it again: they overwrite the same object.
        UseDecl(1);
        c_->renderStates[D3DRS_FILLMODE] = 3;
    }

    // The doubles' buffer records are keyed by surface address: they go with the test, so that a later test's
    // surface at a reused address is not taken for one of them.
    void TearDown() override {
        // Reset leaves the choice between real and recorded frame steps as it is, so a test that
        // called UseRealFrame(true) would pass the real steps on to the next test without this
        // line.
        orx_test::emit::UseRealFrame(false);
        orx_test::emit::Reset();
    }

    // A fresh command buffer and counts; the buffers stay.
    void Restart() {
        // Reset empties the buffer records along with the rest, so they are copied first and put
        // back, or surfaces made by BufferOf before the restart would be unknown to the mapping
        // double. Injected failures such as failReserveAt have to be set after this call. Marks,
        // sync kinds and the path in orx_test::draw::S() are not handled here, and tests that
        // count them clear them by hand.
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
    }
    // A declaration of one stream whose vertices are `dwords` dwords.
    void UseDecl(uint32_t dwords) {
        // Assigning a fresh declaration drops fields an earlier case set, such as FvfCode or the
        // texture offsets. VertexBytes is not filled in here, so the one-by-one tests set it
        // themselves. The last value of the stream entry is the number of bytes taken from that
        // stream per vertex, and over all streams these add up to TotalBytes, as 12 + 8 = 20 in
        // the two-stream test.
        decl_ = HW_VERTEX_DECL{};
        decl_.TotalBytes = static_cast<uint16_t>(dwords * 4);
        decl_.StreamCount = 1;
        decl_.Streams[0] = {0, 0, static_cast<uint16_t>(dwords * 4)};
    }
    // Stream 0 in application memory.
    void UserStream(const void* vertices, uint32_t stride) {
        // The stream's buffer pointer is left alone. A test that moves a stream from a surface to
        // application memory first assigns an empty CONTEXT3D_STREAM, so that the old surface does
        // not stay bound next to the new address.
        c_->streams[0].cpuAddress = vertices;
        c_->streams[0].stride = stride;
        c_->streams[0].sourcePool = 8;
    }
    // A stream (or the index binding) in a buffer of the emitter doubles.
    HAL_SURFACE* BufferOf(const void* data, uint32_t bytes, uint32_t pool = 2) {
        // The surface is held through a unique_ptr because its address is the key in E().buffers
        // and has to stay the same when the vector grows.
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        // Only the pointer to the data is stored, so the caller's array must outlive the draws and
        // must not be reallocated. The byte count is what the range cases are checked against. GPU
        // address 0x100000 and allocation offset 0x40 are the same for each surface made here and
        // come back in the expected index-buffer words and references.
        E().buffers[s] = {const_cast<void*>(data), bytes, pool, 0x100000, 0x40};
        return s;
    }
    // The committed words without the validation's marker packets.
    std::vector<uint32_t> Packets(const std::vector<uint32_t>& words) const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < words.size(); ++i) {
            // A marker packet is two words, the marker and the number of the validation, so the
            // loop steps over both. From {0x9000FFF0, 1, 0x18080003, 100, 101, 102} the last four
            // remain. A vertex or index word equal to the marker would be swallowed together with
            // its successor, so test data must not use that value.
            if (words[i] == orx_test::emit::kStateMarker) {
                ++i;
                continue;
            }
            out.push_back(words[i]);
        }
        return out;
    }
    // The vertex packets of the words: each one's vertex ids (one-dword vertices).
    std::vector<std::vector<uint32_t>> VertexPackets(uint32_t dwords = 1) const {
        std::vector<std::vector<uint32_t>> out;
        const std::vector<uint32_t> w = Packets(E().words);
        for (size_t i = 0; i < w.size();) {
            // The packets are walked by their own headers: the count is in the low bits, the
            // vertex size in six bits from bit 19, the packet kind in the top nibble. 0x18080003
            // gives 3 vertices of 1 dword, so the next header is 4 words on. The checks are EXPECT
            // because ASSERT cannot be used in a function that returns a value. A buffer with
            // index packets in it fails the top-nibble check.
            const uint32_t n = w[i] & DRAW_COUNT_MASK;
            EXPECT_EQ(w[i] >> 28, 1u);
            EXPECT_EQ((w[i] >> 19) & 0x3F, dwords);
            out.emplace_back(w.begin() + i + 1, w.begin() + i + 1 + n * dwords);
            i += 1 + n * dwords;
        }
        return out;
    }

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    HW_VERTEX_DECL decl_{};
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
};

std::vector<uint32_t> Iota(uint32_t n, uint32_t from = 0) {
    // Starting values such as 100 or 0x7000 make a copied word name its origin: with one-dword
    // vertices from 100, the word 103 in a packet is vertex 3.
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = from + i;
    return v;
}

// ---- the packet words, as the shared parser reads them back
TEST(DrawWords, HeadersAndTheirDecoding) {
    // Each row pairs a built header with the literal word and with what the parser makes of it, so
    // builder and parser cannot drift apart together. A vertex packet's length includes its data:
    // 3 vertices of 5 dwords are 1 + 15 = 16 words, with header 0x18280003.
    struct Row {
        uint32_t header, expected;
        COMMAND_PACKET_KIND kind;
        uint32_t words;
    };
    const uint32_t d = 5;
    const Row rows[] = {
        {DrawVertexHeader(4, d, 3), 0x18000003u | d << 19, COMMAND_PACKET_KIND::DrawVertices, 1 + 3 * d},
        {DrawVertexHeader(1, d, 3), 0x12000003u | d << 19, COMMAND_PACKET_KIND::DrawVertices, 1 + 3 * d},
        {DrawIndexHeader(4, 2, 0), 0x28000000u, COMMAND_PACKET_KIND::DrawIndices, 1},
        {DrawIndexHeader(4, 4, 0), 0x29000000u, COMMAND_PACKET_KIND::DrawIndices, 1},
        {DrawSequentialHeader(3, 0), 0x26800000u, COMMAND_PACKET_KIND::DrawSequential, 1},
        {DrawIndexBufferHeader(0, 4, 0), 0x20400000u | 0x01000000u, COMMAND_PACKET_KIND::DrawIndexBuffer, 2},
        {CMD_NOP_WORD, 0xE0000000u, COMMAND_PACKET_KIND::Nop, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.header, r.expected);
        // The rest of the buffer is zero and longer than the longest packet in the table, 16
        // words, so the parser has the whole packet in range.
        std::vector<uint32_t> words(64, 0);
        words[0] = r.header;
        const COMMAND_PACKET p = ParseCommandPacket(words.data(), static_cast<uint32_t>(words.size()));
        EXPECT_EQ(p.Kind, r.kind) << std::hex << r.header;
        EXPECT_EQ(p.Words, r.words) << std::hex << r.header;
    }
    // Fields never spill into their neighbours.
    EXPECT_EQ(DrawVertexHeader(0xF, 0x7F, 0x7FFFF), 0x1FFBFFFFu);
}

// ---- the path choice
TEST_F(EmitTest, PathChoiceOverPoolsIndicesAndStates) {
    static const uint32_t v[4] = {};
    struct Row {
        const char* what;
        uint16_t pool; // 0: stream unbound
        uint32_t indexed, user;
        uint16_t indexPool;
        bool indexBuffer;
        uint32_t hwIndexSetting, fill, shade, cull, aaLines, edgeFlags, restriction, type, fvf;
        uint32_t path, fallback;
    };
    // A row lists the inputs first and the expected path and fallback flag last. Path 14 is
    // expected where none of the drawing paths fits. The fallback flag is 1 only in the two rows
    // where filled triangles drawn as points or antialiased lines would need pretransformed
    // positions and the FVF does not give them. The other rows with path 14 lack a stream or an
    // index buffer, which the fallback would not supply.
    const Row rows[] = {
        {"local buffer", 2, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"agp buffer", 4, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"system memory", 1, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 0, 0},
        {"application memory", 8, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 0, 0},
        {"unbound stream", 0, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 14, 0},
        {"user vertices skip the streams", 0, 0, 1, 0, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 0, 0},
        {"indexed, index buffer", 2, 1, 0, 2, true, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 3, 0},
        {"indexed, inline vertices", 8, 1, 0, 2, true, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 2, 0},
        {"indices in application memory", 2, 1, 0, 8, true, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"user indices", 2, 1, 1, 2, true, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"setting off", 2, 1, 0, 2, true, 0, 3, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"no index buffer surface", 2, 1, 0, 2, false, 1, 3, 2, 1, 0, ~0u, 0, 4, 0, 14, 0},
        {"no index buffer surface, setting off", 2, 1, 0, 2, false, 0, 3, 2, 1, 0, ~0u, 0, 4, 0, 14, 0},
        {"point fill, gouraud, no cull", 2, 0, 0, 0, false, 1, 1, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"point fill, cull, pretransformed", 2, 0, 0, 0, false, 1, 1, 2, 2, 0, ~0u, 0, 4, 4, 4, 0},
        {"point fill indexed, flat", 2, 1, 0, 2, true, 1, 1, 1, 1, 0, ~0u, 0, 4, 4, 5, 0},
        {"point fill, cull, transformed", 2, 0, 0, 0, false, 1, 1, 2, 2, 0, ~0u, 0, 4, 0, 14, 1},
        {"point fill ignored by lines", 2, 0, 0, 0, false, 1, 1, 1, 2, 0, ~0u, 0, 2, 0, 1, 0},
        {"wireframe", 2, 0, 0, 0, false, 1, 2, 2, 1, 0, ~0u, 0, 4, 0, 1, 0},
        {"wireframe fan with edge flags", 2, 0, 0, 0, false, 1, 2, 2, 1, 1, 5, 0, 6, 0, 10, 0},
        {"antialiased wireframe", 2, 1, 0, 2, true, 1, 2, 2, 1, 1, ~0u, 0, 4, 4, 9, 0},
        {"antialiased wireframe, transformed", 2, 0, 0, 0, false, 1, 2, 2, 1, 1, ~0u, 0, 4, 0, 14, 1},
        {"one by one", 2, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 1, 5, 0, 11, 0},
        {"one by one not for points", 2, 0, 0, 0, false, 1, 3, 2, 1, 0, ~0u, 1, 1, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Stream and index binding start empty in each row, so that a surface or address of the
        // row before cannot decide the path. Pools 1 and 8 get a plain address, other non-zero
        // pools get a surface, and pool 0 gets neither and stands for an unbound stream.
        c_->streams[0] = CONTEXT3D_STREAM{};
        c_->streams[0].sourcePool = r.pool;
        if (r.pool == 8 || r.pool == 1)
            c_->streams[0].cpuAddress = v;
        else if (r.pool != 0)
            c_->streams[0].buffer = BufferOf(v, sizeof v, r.pool);
        c_->indices = CONTEXT3D_INDEX_BINDING{};
        c_->indices.sourcePool = r.indexPool;
        c_->indices.buffer = r.indexBuffer ? BufferOf(v, sizeof v) : nullptr;
        settings_[DS_VKTDW_HWIndexBuffer] = r.hwIndexSetting;
        c_->renderStates[D3DRS_FILLMODE] = r.fill;
        c_->renderStates[D3DRS_SHADEMODE] = r.shade;
        c_->renderStates[D3DRS_CULLMODE] = r.cull;
        c_->renderStates[D3DRS_ANTIALIASEDLINEENABLE] = r.aaLines;
        support_->DrawRestrictions = r.restriction;
        decl_.FvfCode = r.fvf;
        // The flag is cleared before each call because it stays in the context after a draw, and a
        // 1 from the row before would otherwise be read as this row's answer.
        c_->fallbackAllowed = 0;
        EXPECT_EQ(orx_real_ChooseDrawPath(&hal_, r.indexed, r.user, r.edgeFlags, r.type), r.path);
        EXPECT_EQ(c_->fallbackAllowed, r.fallback);
    }
    // No declaration: no path.
    c_->currentHwDecl = nullptr;
    EXPECT_EQ(orx_real_ChooseDrawPath(&hal_, 0, 1, ~0u, 4), DRAW_PATH_NONE);
    // A vertex too large for the packet field goes to software processing when it would be copied.
    c_->currentHwDecl = &decl_;
    // The size field of a vertex packet has six bits, so 63 dwords is the largest vertex that can
    // be sent inline. The call passes 1 for user vertices, which forces the copying path where
    // that limit applies.
    UseDecl(64);
    c_->fallbackAllowed = 0;
    EXPECT_EQ(orx_real_ChooseDrawPath(&hal_, 0, 1, ~0u, 4), DRAW_PATH_NONE);
    EXPECT_EQ(c_->fallbackAllowed, 1u);
}

// The skip flag follows the path: wanted for inline vertices, not wanted for buffers. The
// reprogram flag is added only when the skip flag flips. Starting from 0, an inline draw sets
// both, and a buffer draw after an inline one clears the skip flag and asks for reprogramming.
// When the skip flag already has the right value neither bit is touched, so repeated draws of one
// kind cost nothing.
TEST_F(EmitTest, PathChoiceKeepsTheStrideCheckFlags) {
    static const uint32_t v[4] = {};
    struct Step {
        uint16_t pool;
        uint32_t flagsBefore, flagsAfter;
    };
    const Step steps[] = {
        {8, 0, DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM}, // inline: both set
        {8, DRAW_CHANGE_STRIDE_CHECK_SKIP, DRAW_CHANGE_STRIDE_CHECK_SKIP},   // already wanted: unchanged
        {2, DRAW_CHANGE_STRIDE_CHECK_SKIP, DRAW_CHANGE_FETCH_REPROGRAM},     // back to buffers
        {2, 0, 0},                                                           // nothing to change
    };
    for (const Step& s : steps) {
        c_->streams[0] = CONTEXT3D_STREAM{};
        c_->streams[0].sourcePool = s.pool;
        if (s.pool == 8)
            c_->streams[0].cpuAddress = v;
        else
            c_->streams[0].buffer = BufferOf(v, sizeof v);
        support_->changeFlags = s.flagsBefore;
        orx_real_ChooseDrawPath(&hal_, 0, 0, ~0u, 4);
        EXPECT_EQ(support_->changeFlags, s.flagsAfter) << s.pool << " " << s.flagsBefore;
    }
}

// ---- inline batches
TEST_F(EmitTest, InlineBatchesRepeatWhatTheirPrimitiveNeeds) {
    struct Row {
        const char* what;
        uint32_t type, count, limit;
        std::vector<std::vector<uint32_t>> packets;
    };
    // Packets are written as vertex numbers. A line strip repeats its last vertex, a fan repeats
    // vertex 0 and the last one, and a triangle strip repeats the last two. The limit is first
    // lowered to what the primitive can use: the strip with limit 7 sends 6 so that an even number
    // of new vertices keeps the winding, and the triangle list sends 6 as two whole triangles.
    // Incomplete tails are dropped, as vertex 8 of the line list and vertex 9 of the triangle
    // list.
    const Row rows[] = {
        {"line strip 5, L 3", 3, 5, 3, {{0, 1, 2}, {2, 3, 4}}},
        {"fan 10, L 6", 6, 10, 6, {{0, 1, 2, 3, 4, 5}, {0, 5, 6, 7, 8, 9}}},
        {"strip 10, L 7", 5, 10, 7, {{0, 1, 2, 3, 4, 5}, {4, 5, 6, 7, 8, 9}}},
        {"line list 9, odd L 5", 2, 9, 5, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
        {"triangle list 10, L 7", 4, 10, 7, {{0, 1, 2, 3, 4, 5}, {6, 7, 8}}},
        {"points 5, L 2", 1, 5, 2, {{0, 1}, {2, 3}, {4}}},
    };
    std::vector<uint32_t> vertices = Iota(32, 100);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        // The buffer is attached again for each row since its size is what sets the batch limit,
        // and the rows use different limits.
        orx_test::emit::Attach(&hal_, BytesForLimit(r.limit, 1));
        UserStream(vertices.data(), 4);
        DRAW_ARGS draw{};
        EXPECT_EQ(EmitInlineVertices(&hal_, r.type, &draw, r.count), 1u);
        std::vector<std::vector<uint32_t>> expected;
        for (const auto& p : r.packets) {
            expected.emplace_back();
            for (uint32_t i : p)
                expected.back().push_back(100 + i);
        }
        EXPECT_EQ(VertexPackets(), expected);
        // The state is validated once per draw, however many packets the draw is split into, since
        // nothing changes it between the batches of one buffer.
        EXPECT_EQ(E().validations, 1u);
    }
}

TEST_F(EmitTest, InlineIndexedBatchesDoNotLowerTheLimit) {
    std::vector<uint32_t> vertices = Iota(32, 100);
    // The list runs backwards so that positions and index values differ. The repeated fan vertices
    // are chosen by position in the list: position 0 holds index 9 and gives the word 109,
    // position 5 holds index 4 and gives 104.
    std::vector<uint16_t> indices = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    UserStream(vertices.data(), 4);
    orx_test::emit::Attach(&hal_, BytesForLimit(6, 1));
    INDEXED_DRAW_ARGS draw{};
    draw.UserIndices = indices.data();
    draw.UseUserIndices = 1;
    EXPECT_EQ(EmitInlineIndexedVertices(&hal_, 6, &draw, 10), 1u);
    // Fan: 6 new, then vertex 0 and position 5 repeated ahead of the last 4.
    const std::vector<std::vector<uint32_t>> expected = {{109, 108, 107, 106, 105, 104},
                                                         {109, 104, 103, 102, 101, 100}};
    EXPECT_EQ(VertexPackets(), expected);
}

TEST_F(EmitTest, GatheringTwoStreamsGivesTheInterleavedWords) {
    // Three vertices: position (3 dwords) in stream 0, colour and one texture coordinate (2 dwords) in stream 1.
    const uint32_t positions[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const uint32_t extras[3][2] = {{0xA1, 0xB1}, {0xA2, 0xB2}, {0xA3, 0xB3}};
    decl_ = HW_VERTEX_DECL{};
    decl_.TotalBytes = 20;
    decl_.StreamCount = 2;
    // The declaration's streams are laid out one after the other within each vertex, so the packet
    // alternates three position dwords with two extra dwords. Stream 0 is application memory and
    // stream 1 a mapped buffer, which makes the draw mix both ways of reading.
    decl_.Streams[0] = {0, 0, 12};
    decl_.Streams[1] = {1, 0, 8};
    UserStream(positions, 12);
    c_->streams[1].buffer = BufferOf(extras, sizeof extras);
    c_->streams[1].stride = 8;
    c_->streams[1].sourcePool = 2;
    DRAW_ARGS draw{};
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 3), 1u);
    std::vector<uint32_t> built;
    for (int v = 0; v < 3; ++v) {
        built.insert(built.end(), positions[v], positions[v] + 3);
        built.insert(built.end(), extras[v], extras[v] + 2);
    }
    ASSERT_EQ(VertexPackets(5).size(), 1u);
    EXPECT_EQ(VertexPackets(5)[0], built);
    // The same words from one interleaved stream.
    const std::vector<uint32_t> gathered = E().words;
    // The whole word list is compared, marker packet included, and the marker carries the number
    // of the validation. Without the restart the second draw would write validation 2 behind the
    // first draw's words and could not match.
    Restart();
    UseDecl(5);
    UserStream(built.data(), 20);
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 3), 1u);
    EXPECT_EQ(E().words, gathered);
    EXPECT_EQ(E().openMappings, 0);
}

TEST_F(EmitTest, AStrideZeroStreamGivesItsFirstVertexToEveryVertex) {
    const uint32_t positions[3] = {1, 2, 3};
    const uint32_t colour = 0xFF00FF00;
    decl_ = HW_VERTEX_DECL{};
    decl_.TotalBytes = 8;
    decl_.StreamCount = 2;
    decl_.Streams[0] = {0, 0, 4};
    decl_.Streams[1] = {1, 0, 4};
    UserStream(positions, 4);
    c_->streams[1].buffer = BufferOf(&colour, 4);
    // With a stride of 0 each vertex reads offset 0, so the four-byte buffer is large enough for
    // three vertices. The indices 2, 0, 1 still step through stream 0 and give the positions 3, 1,
    // 2, each followed by the same colour.
    c_->streams[1].stride = 0;
    std::vector<uint16_t> indices = {2, 0, 1};
    INDEXED_DRAW_ARGS draw{};
    draw.UserIndices = indices.data();
    draw.UseUserIndices = 1;
    ASSERT_EQ(EmitInlineIndexedVertices(&hal_, 4, &draw, 3), 1u);
    const std::vector<uint32_t> expected = {3, colour, 1, colour, 2, colour};
    EXPECT_EQ(VertexPackets(2).at(0), expected);
}

// ---- the GPU-fetched draws
TEST_F(EmitTest, HardwareEmittersSplitAsTheFieldsAllow) {
    // 69,999 vertices in a 65,536-dword buffer: 32-bit index packets of 61,434 and 8,565 positions.
    DRAW_ARGS draw{};
    ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, 4, &draw, 69999), 1u);
    std::vector<uint32_t> w = Packets(E().words);
    // The first header is at word 0 and its positions fill words 1 to 61434, so the second header
    // is at 61435. The numbering goes on across the split, from 61433 to 61434. Both counts divide
    // by three, 61434 as 3 x 20478 and 8565 as 3 x 2855, so no triangle is cut in two. Positions
    // past 0xFFFF do not fit 16 bits, hence the 32-bit index form.
    ASSERT_EQ(w.size(), 61434u + 1 + 8565 + 1);
    EXPECT_EQ(w[0], 0x29000000u | 61434);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[61434], 61433u);
    EXPECT_EQ(w[61435], 0x29000000u | 8565);
    EXPECT_EQ(w[61436], 61434u);
    EXPECT_EQ(w.back(), 69998u);

    // Below 0x10000: one sequential packet.
    Restart();
    ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, 3, &draw, 300), 1u);
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{0x26800000u | 300}));

    // 6 16-bit indices at 2 mod 4 in a triangle list: the first index four times, then indices 1 to 5.
    alignas(4) uint16_t storage[8] = {0, 7, 1, 2, 3, 4, 5, 6};
    INDEXED_DRAW_ARGS indexed{};
    indexed.UserIndices = storage + 1;
    indexed.UseUserIndices = 1;
    Restart();
    ASSERT_EQ(EmitHwIndexedDraw(&hal_, 4, &indexed, 6), 1u);
    // The source starts two bytes off a dword boundary. Sending the first index 7 four times fills
    // two whole words and leaves the remaining indices at an aligned address. The list grows from
    // 6 to 9 indices: (7,7,7) has no area, then (7,1,2) and (3,4,5) are the original triangles.
    // The ninth index stands alone in the low half of the last word.
    EXPECT_EQ(Packets(E().words),
              (std::vector<uint32_t>{0x28000000u | 9, 0x00070007, 0x00070007, 0x00020001, 0x00040003, 0x00000005}));
    // An odd 16-bit count at an aligned address: the last index in the low half of one more word.
    indexed.UserIndices = storage + 2;
    Restart();
    ASSERT_EQ(EmitHwIndexedDraw(&hal_, 2, &indexed, 5), 1u);
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{0x24000000u | 5, 0x00020001, 0x00040003, 0x00000005}));

    // 300,000 indices from an index buffer: 262,140 and 37,860, each after a NOP pair, with a class-44
    // reference on its address word and the offset and address advanced.
    std::vector<uint16_t> big(300000);
    c_->indices.buffer = BufferOf(big.data(), 600000, 4);
    c_->indices.indexSize = 2;
    INDEXED_DRAW_ARGS fromBuffer{};
    Restart();
    ASSERT_EQ(EmitHwIndexBufferDraw(&hal_, 4, &fromBuffer, 300000), 1u);
    w = Packets(E().words);
    // 262,140 is divisible by three, so the split falls between triangles. The second packet's
    // address is advanced by 262,140 x 2 = 524,280 bytes. Bit 0 of the address word is set for
    // this buffer of pool 4, while the pool 2 buffer in IndexedSlotsPickTheEmitterOfThePath gives
    // the plain address.
    const std::vector<uint32_t> expected = {CMD_NOP_WORD, CMD_NOP_WORD, 0x28400000u | 262140, 0x100000 | 1,
                                            CMD_NOP_WORD, CMD_NOP_WORD, 0x28400000u | 37860,  (0x100000 + 524280) | 1};
    EXPECT_EQ(w, expected);
    ASSERT_EQ(E().references.size(), 2u);
    EXPECT_EQ(E().references[0].DriverId, uint32_t{PATCH_SPLIT});
    EXPECT_EQ(E().references[0].AllocationOffset, 0x40u);
    EXPECT_EQ(E().references[1].AllocationOffset, 0x40u + 524280);
    // The patch index counts words of the buffer with the marker packet included, so it is looked
    // up in E().words and not in the filtered list w.
    EXPECT_EQ(E().words[E().references[1].PatchWordIndex], (0x100000u + 524280) | 1);
    // The first reservation belongs to the validation, and each of the two index packets then
    // takes one reservation of class 1 and one of class 15.
    EXPECT_EQ(E().classes, (std::vector<uint32_t>{6, 1, 15, 1, 15}));
    // An index count of 0 fails.
    EXPECT_EQ(EmitHwIndexBufferDraw(&hal_, 4, &fromBuffer, 0), 0u);
    EXPECT_EQ(E().openMappings, 0);
}

TEST_F(EmitTest, TheStartVertexIsMarkedOnlyWhenItChanges) {
    struct Step {
        uint32_t byteForm, start;
        bool marked;
    };
    // Both the number and its unit count as the start. Step four keeps the 6 but turns it into a
    // byte offset, which is a change, and the last step returns to vertex numbers with a 6 that
    // was already used in that form and is marked again because the form in force was bytes.
    // Repeating a step marks nothing.
    const Step steps[] = {{0, 5, true},  {0, 5, false}, {0, 6, true}, {1, 6, true},
                          {1, 6, false}, {1, 64, true}, {0, 6, true}};
    DRAW_ARGS draw{};
    for (const Step& s : steps) {
        // The marks are compared with a list of exactly one entry, so those of the previous step
        // have to go first.
        orx_test::draw::S().marks.clear();
        draw.StartIsByteOffset = s.byteForm;
        draw.StartVertex = s.start;
        ASSERT_EQ(EmitHwVertexBufferDraw(&hal_, 4, &draw, 3), 1u);
        EXPECT_EQ(orx_test::draw::S().marks == std::vector<uint32_t>{RSID_STREAM_SOURCES}, s.marked) << s.start;
        EXPECT_EQ(c_->startIsByteOffset, s.byteForm);
        EXPECT_EQ(s.byteForm ? c_->startByteOffset : c_->startVertexNumber, s.start);
    }
}

// ---- the reserve that survives a submission
TEST_F(EmitTest, ASubmissionInsideADrawReservationRevalidatesIntoTheNewBuffer) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    UserStream(vertices.data(), 4);
    E().submitAtReserve = 2; // the validation is reserve 1, the draw packet reserve 2
    DRAW_ARGS draw{};
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 3), 1u);
    ASSERT_EQ(E().submitted.size(), 1u);
    EXPECT_EQ(E().submitted[0], (std::vector<uint32_t>{orx_test::emit::kStateMarker, 1})); // nothing of the draw
    // The cached register state has to be forgotten, because the new buffer holds none of it. A
    // second validation that relied on the cache would leave out whatever had not changed since
    // the first.
    EXPECT_EQ(E().forgets, 1u);
    // The new buffer: the full state, then the packet.
    EXPECT_EQ(E().words, (std::vector<uint32_t>{orx_test::emit::kStateMarker, 2, 0x18080003u, 100, 101, 102}));
    EXPECT_EQ(hal_.SubmitFlags & CMDBUF_SUBMITTED_FLAG, 0u);
}

// ---- failures
TEST_F(EmitTest, FailuresEndTheDrawKeepCommittedBatchesAndUnmap) {
    std::vector<uint32_t> vertices = Iota(16, 100);
    std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    enum Emitter { Inline, InlineIndexed, HwIndexed };
    enum Point { NoSpaceMidDraw, Validation, Range, Fault };
    struct Row {
        const char* what;
        Emitter emitter;
        Point point;
        uint32_t packetsKept;
    };
    // Batches hold 3 vertices, so the inline draw of 6 has two and the indexed draw of 9 has
    // three. The last column tells when a problem is found. The inline emitter checks the whole
    // vertex range before it writes, so its range row keeps nothing. The indexed emitter meets a
    // bad index while it gathers, so its first two batches are already committed. The GPU-fetched
    // draw reads its index list before a packet is committed and keeps none.
    const Row rows[] = {
        {"inline, no space in batch 2", Inline, NoSpaceMidDraw, 1},
        {"inline, validation", Inline, Validation, 0},
        {"inline, range past the buffer", Inline, Range, 0},
        {"inline, fault in batch 2", Inline, Fault, 1},
        {"indexed, no space in batch 3", InlineIndexed, NoSpaceMidDraw, 2},
        {"indexed, validation", InlineIndexed, Validation, 0},
        {"indexed, index past the buffer", InlineIndexed, Range, 2},
        {"indexed, fault in batch 3", InlineIndexed, Fault, 2},
        {"hw indexed, validation", HwIndexed, Validation, 0},
        {"hw indexed, indices past the buffer", HwIndexed, Range, 0},
        {"hw indexed, fault", HwIndexed, Fault, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        plat::win32::ResetWin32();
        orx_test::emit::Attach(&hal_, BytesForLimit(3, 1));
        c_->streams[0] = CONTEXT3D_STREAM{};
        c_->indices = CONTEXT3D_INDEX_BINDING{};
        // Streams and indices in mapped buffers, or application memory for the fault cases.
        if (r.point == Fault) {
            UserStream(vertices.data(), 4);
        } else {
            c_->streams[0].buffer = BufferOf(vertices.data(), r.point == Range && r.emitter == Inline ? 8 : 64);
            c_->streams[0].stride = 4;
            c_->streams[0].sourcePool = 2;
        }
        // The bad index is written into a copy, so that the rows after the range case start from
        // the good list again.
        std::vector<uint16_t> list = indices;
        if (r.emitter == InlineIndexed && r.point == Range)
            list[6] = 16; // one vertex past the 64-byte buffer
        c_->indices.indexSize = 2;
        if (r.point == Fault && r.emitter != Inline) {
            c_->indices.cpuAddress = list.data();
            c_->indices.sourcePool = 8;
            // The faulting element decides the batch: list position 6 opens the third batch of the
            // indexed emitter, and position 4 lies inside the one packet of the GPU-fetched draw.
            // For the inline emitter, vertex 4 is in the second batch.
            plat::win32::GuardedReadFaultRange(r.emitter == HwIndexed ? list.data() + 4 : list.data() + 6, 2);
        } else {
            c_->indices.buffer = BufferOf(list.data(), r.point == Range && r.emitter == HwIndexed ? 6 : 18);
        }
        if (r.point == Fault && r.emitter == Inline)
            plat::win32::GuardedReadFaultRange(vertices.data() + 4, 4);
        if (r.point == NoSpaceMidDraw)
            E().failReserveAt = r.emitter == Inline ? 3 : 4;
        if (r.point == Validation)
            E().failValidationAt = 1;
        uint32_t result = 0;
        if (r.emitter == Inline) {
            DRAW_ARGS draw{};
            result = EmitInlineVertices(&hal_, 1, &draw, 6);
        } else {
            INDEXED_DRAW_ARGS draw{};
            result = r.emitter == InlineIndexed ? EmitInlineIndexedVertices(&hal_, 1, &draw, 9)
                                                : EmitHwIndexedDraw(&hal_, 1, &draw, 9);
        }
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(VertexPackets().size() * (r.emitter == HwIndexed ? 0 : 1), r.packetsKept);
        for (const auto& p : VertexPackets())
            for (size_t i = 0; i < p.size(); ++i)
                EXPECT_EQ(p[i] >= 100 && p[i] < 116, true);
        // A failure may come after the vertex buffer, the index buffer or both have been mapped,
        // and each way out has to release exactly what it took.
        EXPECT_EQ(E().openMappings, 0);
        EXPECT_EQ(E().maps, E().unmaps);
    }
}

// ---- the primitive slots
TEST_F(EmitTest, SlotsCheckTheCountAndMarkTheType) {
    std::vector<uint32_t> vertices = Iota(16, 100);
    UserStream(vertices.data(), 4);
    struct Row {
        DRAW_OP slot;
        uint32_t primitives, result, vertices;
    };
    // The columns after the slot are primitives, return value and vertices in the packet. A count
    // of 0 answers 1 with nothing written, which differs from both success, 0, and HAL_FAILED. The
    // vertex count follows the primitive: two list triangles need 6, one strip triangle needs 3,
    // two lines need 4.
    const Row rows[] = {
        {orx_real_DrawTriangleList, 0, 1, 0},  {orx_real_DrawTriangleList, 2, 0, 6},
        {orx_real_DrawTriangleStrip, 0, 1, 0}, {orx_real_DrawTriangleStrip, 1, 0, 3},
        {orx_real_DrawLineList, 2, 0, 4},      {orx_real_DrawPointList, 3, 0, 3},
    };
    for (const Row& r : rows) {
        Restart();
        DRAW_ARGS draw{};
        draw.PrimitiveCount = r.primitives;
        draw.EdgeFlags = ~0u;
        EXPECT_EQ(r.slot(&hal_, &draw), r.result);
        const auto packets = VertexPackets();
        EXPECT_EQ(packets.empty() ? 0u : packets[0].size(), r.vertices);
    }
    // A vertex count beyond 32 bits is refused.
    DRAW_ARGS huge{};
    // Three vertices for each of 0x60000000 triangles are 0x120000000. Cut to 32 bits that would
    // be 0x20000000, which looks like a valid count, so the overflow has to be found before the
    // emitter is called.
    huge.PrimitiveCount = 0x60000000;
    EXPECT_EQ(orx_real_DrawTriangleList(&hal_, &huge), HAL_FAILED);

    // Id 163 once per change of type.
    c_->primitiveType = 0;
    orx_test::draw::S().marks.clear();
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    orx_real_DrawTriangleList(&hal_, &draw);
    orx_real_DrawTriangleList(&hal_, &draw);
    orx_real_DrawLineList(&hal_, &draw);
    orx_real_DrawTriangleList(&hal_, &draw);
    // The four draws are list, list, line list, list. The type changes from 0 to the list, to the
    // line list and back, which makes three marks, and the second list adds none.
    uint32_t marks = 0;
    for (uint32_t id : orx_test::draw::S().marks)
        marks += id == RSID_PRIMITIVE_TYPE;
    EXPECT_EQ(marks, 3u);
    EXPECT_EQ(c_->drawKind & 0x8, 0x8u);

    // Point fill with Gouraud shading and no culling: the triangles go as points.
    Restart();
    c_->renderStates[D3DRS_FILLMODE] = 1;
    c_->renderStates[D3DRS_SHADEMODE] = 2;
    c_->renderStates[D3DRS_CULLMODE] = 1;
    EXPECT_EQ(orx_real_DrawTriangleList(&hal_, &draw), 0u);
    // The three vertices are sent unchanged and only the type field differs: 0x12080003 is a point
    // list of three one-dword vertices where the triangle list would have been 0x18080003.
    EXPECT_EQ(Packets(E().words).at(0), 0x12080003u);

    // A path without an emitter: 4, nothing written.
    Restart();
    c_->renderStates[D3DRS_CULLMODE] = 2;
    orx_test::draw::S().path = DRAW_PATH_POINT_FILL; // point-fill emulation, not built here
    EXPECT_EQ(orx_real_DrawTriangleList(&hal_, &draw), HAL_FAILED);
    EXPECT_TRUE(E().words.empty());
    c_->renderStates[D3DRS_FILLMODE] = 3;
    orx_test::draw::S().path = DRAW_PATH_INLINE;

    // Application 190 drops the first line list after a frame mark.
    hal_.ApplicationId = 190;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
    c_->frameMark = 1;
    Restart();
    // The dropped draw still answers 0, so the caller cannot tell it from one that was drawn.
    // Dropping it clears the frame mark, which is why the same call right after it is drawn.
    EXPECT_EQ(orx_real_DrawLineList(&hal_, &draw), 0u);
    EXPECT_TRUE(E().words.empty());
    EXPECT_EQ(c_->frameMark, 0u);
    EXPECT_EQ(orx_real_DrawLineList(&hal_, &draw), 0u);
    EXPECT_FALSE(E().words.empty());
}

TEST_F(EmitTest, IndexedSlotsPickTheEmitterOfThePath) {
    std::vector<uint16_t> indices = {0, 1, 2};
    std::vector<uint32_t> vertices = Iota(4, 100);
    c_->streams[0].buffer = BufferOf(vertices.data(), 16);
    c_->streams[0].stride = 4;
    c_->streams[0].sourcePool = 2;
    c_->indices.buffer = BufferOf(indices.data(), 6);
    c_->indices.indexSize = 2;
    c_->indices.sourcePool = 2;
    INDEXED_DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    draw.EdgeFlags = ~0u;
    // The slot stores the path the choice gives (the recording double here) and calls its emitter.
    orx_test::draw::S().path = DRAW_PATH_INDEX_BUFFER;
    ASSERT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
    EXPECT_EQ(c_->drawPath, 3u);
    // The double records what the slot passed to the choice, in the order indexed, user indices,
    // edge flags and primitive type.
    EXPECT_EQ(orx_test::draw::S().pathArgs, (std::vector<uint32_t>{1, 0, ~0u, 4}));
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{CMD_NOP_WORD, CMD_NOP_WORD, 0x28400003u, 0x100000}));
    // Application indices: inline indices.
    Restart();
    draw.UserIndices = indices.data();
    draw.UseUserIndices = 1;
    orx_test::draw::S().path = DRAW_PATH_BUFFERS;
    ASSERT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
    EXPECT_EQ(c_->drawPath, 1u);
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{0x28000003u, 0x00010000, 0x00000002}));
    // Inline vertices: the gathered vertices.
    Restart();
    // The stream is emptied first because UserStream sets only the address, stride and pool, and
    // the surface from the first part of the test would otherwise still be bound.
    c_->streams[0] = CONTEXT3D_STREAM{};
    UserStream(vertices.data(), 4);
    orx_test::draw::S().path = DRAW_PATH_INLINE;
    ASSERT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
    EXPECT_EQ(c_->drawPath, 0u);
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{0x18080003u, 100, 101, 102}));
    EXPECT_EQ(E().openMappings, 0);
}

TEST_F(EmitTest, BatchReserveTable) {
    struct Row {
        uint32_t app, fvf, answer;
    };
    // The answer belongs to the pair of application and FVF and not to either alone: 68 and 250
    // appear in rows that answer 1, yet give 0 with an FVF that is listed for other applications,
    // and application 0 gives 0 with an FVF that three others use.
    const Row rows[] = {{68, 0x242, 1},    {117, 0x242, 1}, {259, 0x242, 1}, {116, 0x212, 1},
                        {116, 0x152, 1},   {119, 0x244, 1}, {158, 0x244, 1}, {136, 0x42, 1},
                        {184, 0x152, 1},   {185, 0x152, 1}, {205, 0x4D2, 1}, {250, 0x212, 1},
                        {277, 0x502D2, 1}, {68, 0x244, 0},  {250, 0x152, 0}, {0, 0x242, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(DrawBatchReserve(r.app, r.fvf), r.answer) << r.app << " " << std::hex << r.fvf;
}

// ---- the frame of a draw: render-target preparation, profile skip, epilogue
TEST_F(EmitTest, APixelProgramWritingDepthReprogramsTheTargetsAndRecordsTheDepthUse) {
    // The frame steps are recorded doubles by default, so a test of the steps themselves has to
    // ask for the real ones. TearDown switches back.
    orx_test::emit::UseRealFrame(true);
    auto variantRecord = std::make_unique<PS_VARIANT>();
    PS_VARIANT& variant = *variantRecord;
    support_->pixelBind.currentVariant = variantRecord.get();
    auto depthSurface = std::make_unique<HAL_SURFACE>();
    HAL_SURFACE& depth = *depthSurface;
    c_->depthStencil = depthSurface.get();
    struct Row {
        const char* what;
        int32_t shader;
        uint8_t writesDepth;
        uint32_t depthFlags;
        bool marked, used;
    };
    // Two decisions are checked apart. The targets are marked and the change flag set when a pixel
    // shader is bound and its variant writes depth. The depth surface use is recorded only if,
    // besides that, the surface carries flag 0x20 or 0x40. With shader 0 the variant's depth flag
    // is ignored, even though the variant is still bound.
    const Row rows[] = {
        {"writes depth, tracked depth surface", 3, 1, 0x20, true, true},
        {"writes depth, the other tracked bit", 3, 1, 0x40, true, true},
        {"writes depth, untracked depth surface", 3, 1, 0x80, true, false},
        {"no depth output", 3, 0, 0x20, false, false},
        {"fixed-function pixels", 0, 1, 0x20, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        orx_test::draw::S().marks.clear();
        support_->changeFlags = 0;
        c_->currentPixelShader = r.shader;
        variant.WritesDepth = r.writesDepth;
        depth.Flags2 = r.depthFlags;
        PrepareDrawRenderTarget(&hal_);
        const auto& marks = orx_test::draw::S().marks;
        EXPECT_EQ(marks == std::vector<uint32_t>{RSID_RENDER_TARGETS}, r.marked);
        EXPECT_EQ(support_->changeFlags, r.marked ? DRAW_CHANGE_PIXEL_WRITES_DEPTH : 0u);
        EXPECT_EQ(E().surfaceUses, r.used ? std::vector<uint32_t>{0x300000} : std::vector<uint32_t>{});
        if (r.used) {
            EXPECT_EQ(E().surfaceUseNames.at(0), c_.get());
        }
    }
}

TEST_F(EmitTest, TheProfileDropsUntexturedTranslucentQuadsOfOneApplication) {
    orx_test::emit::UseRealFrame(true);
    auto textureSurface = std::make_unique<HAL_SURFACE>();
    HAL_SURFACE& texture = *textureSurface;
    // The state every condition holds in; each row changes one thing.
    const auto dropState = [&] {
        hal_.ApplicationId = 136;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
        c_->currentPixelShader = 0;
        c_->pixelConstant4Color = 0x00FFFFFF;
        c_->stages[0].state[tstage::ALPHAOP] = 4;
        c_->stages[0].state[tstage::ALPHAARG2] = 3;
        c_->stages[1].state[tstage::ALPHAOP] = 1;
        c_->renderStates[D3DRS_ZENABLE] = 0;
        c_->renderStates[D3DRS_STENCILENABLE] = 0;
        c_->renderStates[D3DRS_ALPHABLENDENABLE] = 1;
        c_->renderStates[D3DRS_SRCBLEND] = 5;
        c_->renderStates[D3DRS_DESTBLEND] = 6;
        c_->stages[0].texture = textureSurface.get();
        texture.DropMark = 0;
    };
    struct Row {
        const char* what;
        std::function<void()> change;
        uint32_t skip;
    };
    const Row rows[] = {
        {"every condition", [] {}, 1},
        {"another application", [&] { hal_.ApplicationId = 135; }, 0},
        {"profile off", [&] { hal_.GamePatch[GAME_PATCH_2_HIGH] = 0; }, 0},
        {"a pixel shader", [&] { c_->currentPixelShader = 2; }, 0},
        {"constant colour alpha", [&] { c_->pixelConstant4Color = 0x01000000; }, 0},
        {"stage 0 alpha op", [&] { c_->stages[0].state[tstage::ALPHAOP] = 2; }, 0},
        {"stage 0 alpha arg 2", [&] { c_->stages[0].state[tstage::ALPHAARG2] = 2; }, 0},
        {"stage 1 alpha op", [&] { c_->stages[1].state[tstage::ALPHAOP] = 4; }, 0},
        {"depth on", [&] { c_->renderStates[D3DRS_ZENABLE] = 1; }, 0},
        {"stencil on", [&] { c_->renderStates[D3DRS_STENCILENABLE] = 1; }, 0},
        {"blend off", [&] { c_->renderStates[D3DRS_ALPHABLENDENABLE] = 0; }, 0},
        {"source blend", [&] { c_->renderStates[D3DRS_SRCBLEND] = 2; }, 0},
        {"destination blend", [&] { c_->renderStates[D3DRS_DESTBLEND] = 2; }, 0},
        {"no texture", [&] { c_->stages[0].texture = nullptr; }, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        dropState();
        r.change();
        EXPECT_EQ(SkipDrawByProfile(&hal_), r.skip);
        // The mark is put on the texture of stage 0 when a draw is dropped. With no texture bound
        // the draw is still dropped and there is nothing to mark, so the unbound surface must keep
        // its 0.
        EXPECT_EQ(texture.DropMark, r.skip != 0 && c_->stages[0].texture != nullptr ? 1 : 0);
    }
}

TEST_F(EmitTest, TheEpilogueClearsTheApertureBitOfTheKeptRenderTargetPair) {
    orx_test::emit::UseRealFrame(true);
    auto image = std::make_unique<HW_REG_IMAGE>();
    auto gpu = std::make_unique<HW_GPU_INFO>();
    auto adapter = std::make_unique<HW_ADAPTER>();
    adapter->GpuInfo = gpu.get();
    hal_.HwAdapter = adapter.get();
    c_->state.regImage = image.get();
    struct Row {
        uint32_t chip, reg2040;
        bool written;
    };
    // Only chip 9 with bit 0 set in the register image leads to a write. The image is used just
    // for that test. The value written comes from the adapter's kept copy with bit 0 cleared,
    // 0x12340001 becoming 0x12340000, and the second register of the pair is sent unchanged.
    const Row rows[] = {{9, 0x00000601, true}, {9, 0x00000600, false}, {11, 0x00000601, false}, {1, 0x00000601, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.chip);
        Restart();
        orx_test::draw::S().syncKinds.clear();
        c_->chipType = r.chip;
        image->words[IMG_REG_2040] = r.reg2040;
        gpu->Shadow2040 = 0x12340001;
        gpu->Shadow2044 = 0x00C00200;
        EmitDrawEpilogue(&hal_);
        if (r.written) {
            EXPECT_EQ(orx_test::draw::S().syncKinds, std::vector<uint32_t>{1});
            EXPECT_EQ(E().words, (std::vector<uint32_t>{0x90042040, 0x12340000, 0x00C00200}));
            EXPECT_EQ(gpu->Shadow2040, 0x12340000u);
        } else {
            EXPECT_TRUE(orx_test::draw::S().syncKinds.empty());
            EXPECT_TRUE(E().words.empty());
            EXPECT_EQ(gpu->Shadow2040, 0x12340001u);
        }
    }
    // No space: nothing written, the kept copy unchanged.
    Restart();
    c_->chipType = 9;
    image->words[IMG_REG_2040] = 1;
    gpu->Shadow2040 = 0x12340001;
    // The kept copy is changed only once the words are in the buffer. Cleared earlier, it would
    // claim a register value that the hardware was never given.
    E().failReserveAt = 1;
    EmitDrawEpilogue(&hal_);
    EXPECT_TRUE(E().words.empty());
    EXPECT_EQ(gpu->Shadow2040, 0x12340001u);
    // The adapter belongs to this test body and is destroyed before the fixture, so hal_ must not
    // keep its address.
    hal_.HwAdapter = nullptr;
}

// ---- texture-coordinate offsets of FVF vertices
TEST_F(EmitTest, FvfTextureCoordinateOffsets) {
    struct Row {
        uint32_t fvf, limit;
        std::vector<uint32_t> offsets; // the entries written
    };
    // Offsets count dwords from the start of the vertex and a 0 ends the list. For 0x252 the
    // position takes 3, the normal 3 and the diffuse colour 1, so the first set is at 7 and the
    // second, two floats later, at 9. In 0x80302 the second set has four floats, which moves the
    // third from 7 to 9.
    const Row rows[] = {
        {0x142, 8, {4, 0}},                       // XYZ, diffuse, one set
        {0x104, 8, {4, 0}},                       // XYZRHW, one set
        {0x10C, 8, {7, 0}},                       // XYZB4: seven position words
        {0x4102, 8, {4, 0}},                      // XYZW: four floats
        {0x252, 8, {7, 9, 0}},                    // XYZ, normal, diffuse, two sets
        {0x22E2, 8, {7, 9, 0}},                   // XYZ, point size, diffuse, specular, fog, two sets
        {0x80302, 8, {3, 5, 9, 0}},               // three sets: 2, 4 (format 2) and 2 floats
        {0x10302, 8, {3, 6, 8, 0}},               // 3 (format 1), 2 and 2 floats
        {0xC0302, 8, {3, 5, 6, 0}},               // 2, 1 (format 3) and 2 floats
        {0x802, 8, {3, 5, 7, 9, 11, 13, 15, 17}}, // eight sets: no terminator
        {0x302, 2, {3, 5}},                       // the device takes two sets: no terminator
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.fvf);
        c_->caps0 = r.limit;
        // The fill value shows how far the function writes: the entry after the terminator has to
        // be untouched. Where all eight entries are used there is no entry left to check.
        std::vector<uint32_t> offsets(DRAW_TEXCOORD_SETS, 0xAAAA);
        ComputeFvfTexCoordOffsets(&hal_, r.fvf, offsets.data());
        EXPECT_EQ(std::vector<uint32_t>(offsets.begin(), offsets.begin() + r.offsets.size()), r.offsets);
        if (r.offsets.size() < DRAW_TEXCOORD_SETS) {
            EXPECT_EQ(offsets[r.offsets.size()], 0xAAAAu);
        }
    }
}

// ---- one triangle per packet
uint32_t Bits(float f) {
    // The copy through memcpy gives the float's exact bit pattern, so packet words can be compared
    // without rounding and a negative zero differs from a positive one.
    uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(EmitTest, OneByOneSendsEveryTriangleAloneWithOneWinding) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    decl_.VertexBytes = 4;
    UserStream(vertices.data(), 4);
    struct Row {
        uint32_t type, primitives;
        std::vector<std::vector<uint32_t>> packets;
    };
    // In a strip each second triangle has the opposite winding, so its first two corners are
    // swapped: vertices 1, 2, 3 go out as 2, 1, 3. A fan sends vertex 0 again with each triangle,
    // since a packet cannot refer to vertices of another one.
    const Row rows[] = {
        {5, 2, {{100, 101, 102}, {102, 101, 103}}},
        {5, 3, {{100, 101, 102}, {102, 101, 103}, {102, 103, 104}}},
        {4, 2, {{100, 101, 102}, {103, 104, 105}}},
        {6, 3, {{100, 101, 102}, {100, 102, 103}, {100, 103, 104}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        Restart();
        support_->changeFlags = 0;
        support_->DrawRestrictions = DRAW_RESTRICT_ONE_BY_ONE;
        DRAW_ARGS draw{};
        draw.PrimitiveCount = r.primitives;
        // The vertex count passed here is 0 and the triangles are still drawn, because this
        // emitter takes their number from draw.PrimitiveCount.
        ASSERT_EQ(EmitTrianglesOneByOne(&hal_, r.type, &draw, 0), 1u);
        EXPECT_EQ(VertexPackets(), r.packets);
        // A packet is one header and three one-dword vertices, so the second header is at word 4.
        // Each row has at least two triangles, so that word exists.
        for (const uint32_t header : std::vector<uint32_t>{Packets(E().words)[0], Packets(E().words)[4]})
            EXPECT_EQ(header, 0x18080003u); // triangle-list packets of three one-dword vertices
        EXPECT_EQ(support_->changeFlags, DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM);
        // The request for single triangles is used up by the draw that honours it. The point draw
        // further down does not honour it and has to leave it set.
        EXPECT_EQ(support_->DrawRestrictions, 0u);
        EXPECT_EQ(E().validations, 1u);
    }
    // The inline, indexed and GPU-fetched emitters hand triangles over while the flag is set; points go on.
    Restart();
    support_->DrawRestrictions = DRAW_RESTRICT_ONE_BY_ONE;
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 2;
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 6), 1u);
    EXPECT_EQ(VertexPackets(), (std::vector<std::vector<uint32_t>>{{100, 101, 102}, {103, 104, 105}}));
    Restart();
    support_->DrawRestrictions = DRAW_RESTRICT_ONE_BY_ONE;
    ASSERT_EQ(EmitInlineVertices(&hal_, 1, &draw, 6), 1u);
    EXPECT_EQ(VertexPackets(), (std::vector<std::vector<uint32_t>>{{100, 101, 102, 103, 104, 105}}));
    EXPECT_EQ(support_->DrawRestrictions, DRAW_RESTRICT_ONE_BY_ONE);
    Restart();
    std::vector<uint16_t> indices = {3, 2, 1, 0};
    INDEXED_DRAW_ARGS indexed{};
    indexed.PrimitiveCount = 2;
    indexed.UserIndices = indices.data();
    indexed.UseUserIndices = 1;
    for (const auto emitter : {EmitInlineIndexedVertices, EmitHwIndexedDraw}) {
        Restart();
        support_->DrawRestrictions = DRAW_RESTRICT_ONE_BY_ONE;
        // Both emitters end in the same single-triangle code, so the one that normally sends
        // indices also sends vertices here. The list 3, 2, 1, 0 makes the second strip triangle
        // from positions 2, 1, 3, which are the indices 1, 2, 0 and the words 101, 102, 100.
        ASSERT_EQ(emitter(&hal_, 5, &indexed, 4), 1u);
        EXPECT_EQ(VertexPackets(), (std::vector<std::vector<uint32_t>>{{103, 102, 101}, {101, 102, 100}}));
    }
}

TEST_F(EmitTest, OneByOneWrapsTextureCoordinatesOnTheCpu) {
    // XYZRHW with one two-float set: six dwords, the set at dword 4.
    decl_ = HW_VERTEX_DECL{};
    decl_.FvfCode = 0x104;
    decl_.TotalBytes = decl_.VertexBytes = 24;
    decl_.StreamCount = 1;
    decl_.Streams[0] = {0, 0, 24};
    c_->caps0 = 8;
    struct Row {
        const char* what;
        uint32_t wrap0;
        float u[3], v[3];
        float u2[3], v2[3];
    };
    // A coordinate that lies half a texture or more above another corner's is lowered by 1.
    // Exactly half counts: 0.75 against 0.25 becomes -0.25. The third corner 0.5 stays, although
    // it is 0.75 away from the new value, so a corner is not compared again with results. Bit 0 of
    // the wrap state is for U and bit 1 for V. Expected values are written as differences because
    // 0.9f - 1.0f is not the same float as -0.1f.
    const Row rows[] = {
        {"U wrapped", 1, {0.9f, 0.1f, 0.2f}, {0.9f, 0.1f, 0.2f}, {0.9f - 1.0f, 0.1f, 0.2f}, {0.9f, 0.1f, 0.2f}},
        {"exactly half apart", 1, {0.75f, 0.25f, 0.5f}, {0, 0, 0}, {0.75f - 1.0f, 0.25f, 0.5f}, {0, 0, 0}},
        {"the second of a pair", 1, {0.1f, 0.9f, 0.2f}, {0, 0, 0}, {0.1f, 0.9f - 1.0f, 0.2f}, {0, 0, 0}},
        {"V wrapped", 2, {0.9f, 0.1f, 0.2f}, {0.1f, 0.9f, 0.2f}, {0.9f, 0.1f, 0.2f}, {0.1f, 0.9f - 1.0f, 0.2f}},
        {"both", 3, {0.9f, 0.1f, 0.5f}, {0.0f, 0.6f, 0.3f}, {0.9f - 1.0f, 0.1f, 0.5f}, {0.0f, 0.6f - 1.0f, 0.3f}},
        {"wrap 0: unchanged", 0, {0.9f, 0.1f, 0.2f}, {0.1f, 0.9f, 0.2f}, {0.9f, 0.1f, 0.2f}, {0.1f, 0.9f, 0.2f}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        orx_test::draw::S().marks.clear();
        std::vector<uint32_t> vertices;
        for (uint32_t k = 0; k < 3; ++k)
            vertices.insert(vertices.end(), {Bits(10.0f * k), 0, 0, Bits(1.0f), Bits(r.u[k]), Bits(r.v[k])});
        const std::vector<uint32_t> source = vertices;
        UserStream(vertices.data(), 24);
        c_->renderStates[D3DRS_WRAP0] = r.wrap0;
        // The wrap state of a set that the vertex does not hold is given a value as well, to check
        // that it comes back after the draw although no coordinate is touched for it.
        c_->renderStates[D3DRS_WRAP0 + 1] = 3; // a set the FVF does not hold
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 1;
        ASSERT_EQ(EmitTrianglesOneByOne(&hal_, 4, &draw, 3), 1u);
        const auto packets = VertexPackets(6);
        ASSERT_EQ(packets.size(), 1u);
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(packets[0][6 * k], Bits(10.0f * k));
            EXPECT_EQ(packets[0][6 * k + 4], Bits(r.u2[k])) << k;
            EXPECT_EQ(packets[0][6 * k + 5], Bits(r.v2[k])) << k;
        }
        // The application's vertices are not written; the wrap states are back and marked twice each.
        EXPECT_EQ(vertices, source);
        EXPECT_EQ(c_->renderStates[D3DRS_WRAP0], r.wrap0);
        EXPECT_EQ(c_->renderStates[D3DRS_WRAP0 + 1], 3u);
        uint32_t wrapMarks = 0;
        for (uint32_t id : orx_test::draw::S().marks)
            wrapMarks += (id & 0xFFFF) == RSID_WRAP;
        // Eight texture sets, each marked once when its wrap state is switched off for the draw
        // and once when it is put back. The second mark is needed so that the next validation
        // programs the application's value again.
        EXPECT_EQ(wrapMarks, 16u);
    }
}

TEST_F(EmitTest, OneByOneFailuresPutTheWrapStatesBackAndUnmap) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    decl_.VertexBytes = 4;
    c_->caps0 = 2;
    c_->streams[0].buffer = BufferOf(vertices.data(), 32);
    c_->streams[0].stride = 4;
    c_->streams[0].sourcePool = 2;
    struct Row {
        const char* what;
        uint32_t failReserveAt, failValidationAt, primitives, packetsKept;
    };
    // Reservation 1 is the validation and each triangle takes one more, so failing the third
    // leaves one triangle. The 32-byte buffer holds 8 vertices. Three triangles need 9, and the
    // range is checked triangle by triangle, so two are already committed when the third is
    // refused.
    const Row rows[] = {
        {"no space for the second triangle", 3, 0, 2, 1},
        {"validation fails", 0, 1, 2, 0},
        {"a triangle past the buffer", 0, 0, 3, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        c_->renderStates[D3DRS_WRAP0] = 1;
        c_->renderStates[D3DRS_WRAP0 + 1] = 2;
        E().failReserveAt = r.failReserveAt;
        E().failValidationAt = r.failValidationAt;
        DRAW_ARGS draw{};
        draw.PrimitiveCount = r.primitives;
        EXPECT_EQ(EmitTrianglesOneByOne(&hal_, 4, &draw, 3 * r.primitives), 0u);
        EXPECT_EQ(VertexPackets().size(), r.packetsKept);
        EXPECT_EQ(c_->renderStates[D3DRS_WRAP0], 1u);
        EXPECT_EQ(c_->renderStates[D3DRS_WRAP0 + 1], 2u);
        EXPECT_EQ(E().openMappings, 0);
        // The vertex buffer is mapped once for the whole draw and before the validation, as the
        // row with the failing validation shows the same count.
        EXPECT_EQ(E().maps, 1u);
    }
    // The indexed twin: vertices at base + index x stride, an index past the buffer fails the draw.
    std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 9};
    c_->indices.buffer = BufferOf(indices.data(), 12);
    c_->indices.indexSize = 2;
    INDEXED_DRAW_ARGS draw{};
    draw.BaseVertex = 1;
    draw.PrimitiveCount = 1;
    Restart();
    ASSERT_EQ(EmitIndexedTrianglesOneByOne(&hal_, 4, &draw, 3), 1u);
    // The base vertex is added to each index, so 0, 1, 2 read vertices 1, 2, 3. In the second draw
    // the index 9 becomes vertex 10 of 8, which fails the draw after its first triangle. Two
    // mappings are counted there, one for vertices and one for indices.
    EXPECT_EQ(VertexPackets(), (std::vector<std::vector<uint32_t>>{{101, 102, 103}}));
    Restart();
    draw.PrimitiveCount = 2;
    EXPECT_EQ(EmitIndexedTrianglesOneByOne(&hal_, 4, &draw, 6), 0u);
    EXPECT_EQ(VertexPackets().size(), 1u);
    EXPECT_EQ(E().openMappings, 0);
    EXPECT_EQ(E().maps, 2u);
}

// ---- the slots' other paths: one by one, the fill modes, the point-list sync, the CPU culling
TEST_F(EmitTest, SlotsHandPathsToTheirEmitters) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    decl_.VertexBytes = 4;
    UserStream(vertices.data(), 4);
    std::vector<uint16_t> indices = {0, 1, 2, 3};
    struct Row {
        const char* what;
        DRAW_OP slot;
        uint32_t path, result, packets;
        const char* placeholder;
    };
    // The path is forced through the double, so a slot can be given one that the real choice would
    // not return for it. Such a path has to end in HAL_FAILED with no vertex packet, and not in
    // the nearest emitter.
    const Row rows[] = {
        {"strip one by one", orx_real_DrawTriangleStrip, DRAW_PATH_ONE_BY_ONE, 0, 2, nullptr},
        {"indexed list one by one", orx_real_DrawIndexedTriangleList, DRAW_PATH_ONE_BY_ONE, 0, 1, nullptr},
        {"lines have no one-by-one emitter", orx_real_DrawLineList, DRAW_PATH_ONE_BY_ONE, HAL_FAILED, 0, nullptr},
        // The fill-mode emitters refuse one-dword vertices, which hold no pretransformed position.
        {"point fill", orx_real_DrawTriangleList, 4, HAL_FAILED, 0, nullptr},
        {"indexed point fill", orx_real_DrawIndexedTriangleStrip, 5, HAL_FAILED, 0, nullptr},
        {"antialiased wireframe", orx_real_DrawTriangleList, 8, HAL_FAILED, 0, nullptr},
        {"indexed antialiased", orx_real_DrawIndexedTriangleList, 9, HAL_FAILED, 0, nullptr},
        {"wireframe fan in a list slot", orx_real_DrawTriangleList, 10, HAL_FAILED, 0, nullptr},
        {"index buffer path in a plain slot", orx_real_DrawTriangleList, 3, HAL_FAILED, 0, nullptr},
        {"culled path without culling", orx_real_DrawIndexedTriangleList, 12, HAL_FAILED, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        ResetPlaceholderCalls();
        orx_test::draw::S().path = r.path;
        DRAW_ARGS plain{};
        plain.PrimitiveCount = 2;
        INDEXED_DRAW_ARGS indexed{};
        indexed.PrimitiveCount = 1;
        indexed.UserIndices = indices.data();
        indexed.UseUserIndices = 1;
        const bool isIndexed =
            r.slot == orx_real_DrawIndexedTriangleList || r.slot == orx_real_DrawIndexedTriangleStrip;
        // Slots take an untyped pointer and read it as the record of their own kind, so an indexed
        // slot must be handed the indexed record. The compiler cannot catch a mix-up here.
        EXPECT_EQ(r.slot(&hal_, isIndexed ? static_cast<void*>(&indexed) : &plain), r.result);
        EXPECT_EQ(VertexPackets().size(), r.packets);
        const auto& calls = PlaceholderCalls();
        if (r.placeholder != nullptr) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].Name, r.placeholder);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(EmitTest, APointListOnA640By480PrimaryWithMultisamplingSyncsThePipeline) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    UserStream(vertices.data(), 4);
    auto gpu = std::make_unique<HW_GPU_INFO>();
    auto adapter = std::make_unique<HW_ADAPTER>();
    adapter->GpuInfo = gpu.get();
    hal_.HwAdapter = adapter.get();
    struct Row {
        const char* what;
        DRAW_OP slot;
        uint32_t samples, width, height, path;
        bool synced;
    };
    // All the conditions are needed together: a point list, an explicit sample count and both 640
    // and 480 in the first mode entry. The value 0x80000000 is treated like no multisampling. The
    // second row forces a path that has no emitter in this slot and still expects the sync, so it
    // does not depend on the draw's success, and the return value is therefore not checked below.
    const Row rows[] = {
        {"point list", orx_real_DrawPointList, 4, 640, 480, DRAW_PATH_INLINE, true},
        {"point list whose emitter failed", orx_real_DrawPointList, 4, 640, 480, DRAW_PATH_INDEX_BUFFER, true},
        {"no multisampling", orx_real_DrawPointList, 0, 640, 480, DRAW_PATH_INLINE, false},
        {"the default count", orx_real_DrawPointList, 0x80000000, 640, 480, DRAW_PATH_INLINE, false},
        {"another mode", orx_real_DrawPointList, 4, 800, 600, DRAW_PATH_INLINE, false},
        {"640 wide only", orx_real_DrawPointList, 4, 640, 400, DRAW_PATH_INLINE, false},
        {"a line strip", orx_real_DrawLineStrip, 4, 640, 480, DRAW_PATH_INLINE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        settings_[DS_VKTDW_MultiSampleCount] = r.samples;
        gpu->Mode[0].Width = r.width;
        gpu->Mode[0].Height = r.height;
        orx_test::draw::S().path = r.path;
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 3;
        r.slot(&hal_, &draw);
        EXPECT_EQ(E().pipelineSyncs, r.synced ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
    }
    hal_.HwAdapter = nullptr;
}

TEST_F(EmitTest, LargeIndexedListsAreCulledOnTheCpuWhenItPays) {
    std::vector<uint32_t> vertices = Iota(8, 100);
    c_->streams[0].buffer = BufferOf(vertices.data(), 32);
    c_->streams[0].stride = 4;
    c_->streams[0].sourcePool = 2;
    std::vector<uint16_t> application = {0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0};
    c_->indices.buffer = BufferOf(application.data(), 24);
    c_->indices.indexSize = 2;
    c_->indices.sourcePool = 2;
    auto softwareRecord = std::make_unique<VS_SW_RECORD>();
    softwareRecord->CodeSize[1] = 10; // the position-only variant
    auto shaderEntry = std::make_unique<VS_OBJECT_ENTRY>();
    VS_OBJECT_ENTRY& shader = *shaderEntry;
    shader.SwMode = VS_SW_MODE_KEPT;
    shader.SwRecord = softwareRecord.get();
    hal_.SwCullIndexThreshold = 2560;
    hal_.SwCullVertexBudget = 6;
    // The state in which every condition holds; each row changes one thing.
    const auto cullingState = [&] {
        settings_[DS_VKTDW_SwCull] = 1;
        settings_[DS_VKTDW_ForceSWTLPath] = 0;
        c_->currentVertexShader = 7;
        E().vertexShader = shaderEntry.get();
        shader.SwMode = VS_SW_MODE_KEPT;
        c_->currentPixelShader = 1;
        c_->renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
        c_->renderStates[D3DRS_CLIPPING] = 1;
        c_->renderStates[D3DRS_FILLMODE] = 3;
        c_->indices.indexSize = 2;
        orx_test::draw::S().path = DRAW_PATH_BUFFERS;
        // The estimated cost is code size times vertices divided by the budget, 10 x 3000 / 6 =
        // 5000. Culling pays only if the backlog is larger, so 5001 passes here and the row with
        // exactly 5000 does not. The vertex count has to exceed the threshold in the same strict
        // way: 3000 does, 2560 does not.
        E().backlog = 10 * 3000 / 6 + 1;
        E().cullAnswer = 1;
        E().culledIndices = {3, 4, 5};
    };
    INDEXED_DRAW_ARGS draw{};
    const auto record = [&] {
        draw = INDEXED_DRAW_ARGS{};
        draw.NumVertices = 3000;
        draw.PrimitiveCount = 2;
        draw.EdgeFlags = ~0u;
    };
    struct Row {
        const char* what;
        std::function<void()> change;
        bool culled;
    };
    const Row rows[] = {
        {"every condition", [] {}, true},
        {"forced software processing", [&] { settings_[DS_VKTDW_ForceSWTLPath] = 1; }, false},
        {"culling off", [&] { settings_[DS_VKTDW_SwCull] = 0; }, false},
        {"a driver shader", [&] { c_->currentVertexShader = -2; }, false},
        {"no CPU program", [&] { shader.SwMode = VS_SW_MODE_NONE; }, false},
        {"fixed-function pixels writing colour", [&] { c_->currentPixelShader = 0; }, false},
        {"fixed-function pixels, colour writes off",
         [&] {
             c_->currentPixelShader = 0;
             c_->renderStates[D3DRS_COLORWRITEENABLE] = 0;
         },
         true},
        {"clipping off", [&] { c_->renderStates[D3DRS_CLIPPING] = 0; }, false},
        {"wireframe", [&] { c_->renderStates[D3DRS_FILLMODE] = 2; }, false},
        {"no vertex count", [&] { draw.NumVertices = 0; }, false},
        {"offsets in bytes", [&] { draw.OffsetsInBytes = 1; }, false},
        {"32-bit indices", [&] { c_->indices.indexSize = 4; }, false},
        {"index buffer path", [&] { orx_test::draw::S().path = DRAW_PATH_INDEX_BUFFER; }, false},
        {"at the threshold", [&] { draw.NumVertices = 2560; }, false},
        {"a backlog equal to the cost", [&] { E().backlog = 10 * 3000 / 6; }, false},
        {"the culling declines", [&] { E().cullAnswer = 0; }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The order matters: Restart clears the fields of E() that cullingState fills, and the
        // row's change has to come after both helpers or they would undo it.
        Restart();
        cullingState();
        record();
        r.change();
        const auto before = draw;
        ASSERT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
        EXPECT_EQ(E().controllerCalls, 1u);
        // A culled draw changes its path number to show that the indices are now the kept ones:
        // path 1 becomes 13, and path 0 becomes 12 further down. A declined one keeps the path it
        // was given.
        EXPECT_EQ(c_->drawPath, r.culled ? 13u : orx_test::draw::S().path);
        // A culled list draws the kept indices as application indices; the record is put back.
        const std::vector<uint32_t> expected =
            r.culled ? std::vector<uint32_t>{0x28000003, 0x00040003, 0x00000005} : std::vector<uint32_t>{};
        if (r.culled) {
            EXPECT_EQ(Packets(E().words), expected);
        }
        // The slot passes the kept list by writing it into the caller's record as application
        // indices. The record has to be put back, since the caller may draw again with it, and the
        // kept list is not the application's memory.
        EXPECT_EQ(draw.UseUserIndices, before.UseUserIndices);
        EXPECT_EQ(draw.UserIndices, before.UserIndices);
        EXPECT_EQ(draw.StartIndex, before.StartIndex);
        EXPECT_EQ(draw.DrawFlags, before.DrawFlags);
    }
    // Everything culled: nothing drawn, the controller not sampled.
    Restart();
    cullingState();
    record();
    // Culling answers yes with an empty list here. The slot then returns success at once, before
    // the controller call that each row above counts.
    E().culledIndices.clear();
    EXPECT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
    EXPECT_TRUE(E().words.empty());
    EXPECT_EQ(E().controllerCalls, 0u);
    // Path 0 becomes 12: the kept indices gather the vertices inline.
    Restart();
    cullingState();
    record();
    orx_test::draw::S().path = DRAW_PATH_INLINE;
    EXPECT_EQ(orx_real_DrawIndexedTriangleList(&hal_, &draw), 0u);
    EXPECT_EQ(c_->drawPath, 12u);
    EXPECT_EQ(Packets(E().words), (std::vector<uint32_t>{0x18080003, 103, 104, 105}));
    EXPECT_EQ(E().openMappings, 0);
    // Other slots never cull nor sample the controller.
    Restart();
    cullingState();
    record();
    EXPECT_EQ(orx_real_DrawIndexedTriangleStrip(&hal_, &draw), 0u);
    EXPECT_EQ(E().cullCalls + E().controllerCalls, 0u);
}

// ---- rebasing wrapped texture coordinates, and the zero-RHW repair
TEST_F(EmitTest, WrappedTextureCoordinatesAreRebasedIntoRange) {
    // Vertices of two dwords: U and V of set 0.
    HW_VERTEX_DECL decl{};
    decl.FvfCode = 0x100;
    decl.TexCoordOffset[0] = 0;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        uint32_t type, addressU, addressV;
        int32_t shader;
        std::vector<float> u, v;
        std::vector<float> u2, v2;
    };
    const std::vector<float> flat = {1, 2, 3};
    // Values leaving the range are moved so that the smallest, rounded down, lands on -256. For
    // 300.25 the shift is 300 + 256 = 556, which gives -255.75. Rounding down keeps the shift
    // whole, so wrapped texels stay the same. If the spread exceeds 512 the result is also
    // divided: (800 - 556) / 2 = 122. List triangles are moved one by one, while strips and fans
    // share one shift because their triangles share vertices, so 10 in the fan becomes -256 and
    // 301 becomes 35.
    const Row rows[] = {
        {"list beyond 256", 4, 1, 1, 0, {300.25f, 300.5f, 301.5f}, flat, {-255.75f, -255.5f, -254.5f}, flat},
        {"spread 1000: scale 2", 4, 1, 1, 0, {300, 800, 1300}, flat, {-128, 122, 372}, flat},
        {"spread 512: scale 1", 4, 1, 1, 0, {300, 812, 500}, flat, {-256, 256, -56}, flat},
        {"below -256", 4, 1, 1, 0, {-300.5f, -300, -299}, flat, {-255.5f, -255, -254}, flat},
        {"inside the range", 4, 1, 1, 0, {10, 20, 250}, flat, {10, 20, 250}, flat},
        {"V only", 4, 3, 1, 0, {300, 301, 302}, {-400, -401, -399}, {300, 301, 302}, {-255, -256, -254}},
        {"U not wrapped", 4, 3, 3, 0, {300, 301, 302}, flat, {300, 301, 302}, flat},
        {"application vertex shader", 4, 1, 1, 5, {300, 301, 302}, flat, {300, 301, 302}, flat},
        {"line list", 2, 1, 1, 0, {300, 301, 302}, flat, {300, 301, 302}, flat},
        {"a second list triangle alone",
         4,
         1,
         1,
         0,
         {1, 2, 3, 300, 301, 302},
         {1, 2, 3, 1, 2, 3},
         {1, 2, 3, -256, -255, -254},
         {1, 2, 3, 1, 2, 3}},
        {"strip: one base", 5, 1, 1, 0, {300, 301, 302, 303}, {1, 2, 3, 4}, {-256, -255, -254, -253}, {1, 2, 3, 4}},
        {"fan: one base", 6, 1, 1, 0, {10, 301, 302, 303}, {1, 2, 3, 4}, {-256, 35, 36, 37}, {1, 2, 3, 4}},
        {"infinite coordinate", 4, 1, 1, 0, {300, 301, kInf}, flat, {-0.0f, -0.0f, std::nanf("")}, flat},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        c_->currentVertexShader = r.shader;
        c_->stages[0].state[tstage::ADDRESSU] = r.addressU;
        c_->stages[0].state[tstage::ADDRESSV] = r.addressV;
        std::vector<float> source;
        for (size_t i = 0; i < r.u.size(); ++i)
            source.insert(source.end(), {r.u[i], r.v[i]});
        std::vector<uint32_t> destination(source.size());
        // The destination starts as a plain copy, as the rows without rebasing expect the source
        // values back.
        std::memcpy(destination.data(), source.data(), source.size() * 4);
        ConvertInlineVertices(&hal_, destination.data(), source.data(), 8, &decl, static_cast<uint32_t>(r.u.size()),
                              nullptr, r.type);
        for (size_t i = 0; i < r.u.size(); ++i) {
            float u = 0, v = 0;
            std::memcpy(&u, &destination[2 * i], 4);
            std::memcpy(&v, &destination[2 * i + 1], 4);
            // NaN compares unequal to itself, so the result of infinity divided by infinity needs
            // its own check.
            if (std::isnan(r.u2[i]))
                EXPECT_TRUE(std::isnan(u)) << i;
            else
                EXPECT_EQ(u, r.u2[i]) << i;
            EXPECT_EQ(v, r.v2[i]) << i;
        }
    }
    // Through an index list: the source vertex of position i is source[index[i]].
    c_->currentVertexShader = 0;
    c_->stages[0].state[tstage::ADDRESSU] = 1;
    const std::vector<float> source = {301.5f, 0, 300.25f, 0, 300.5f, 0};
    const std::vector<uint16_t> order = {1, 2, 0};
    std::vector<uint32_t> destination(6, 0);
    // The destination is in list order and the source is not. Position 0 reads source vertex 1,
    // 300.25, and becomes -255.75, and position 2 reads source vertex 0, 301.5, and becomes
    // -254.5. The shift is again 556, taken from the smallest value that the list reaches.
    ConvertInlineVertices(&hal_, destination.data(), source.data(), 8, &decl, 3, order.data(), 4);
    EXPECT_EQ(destination[0], Bits(-255.75f));
    EXPECT_EQ(destination[2], Bits(-255.5f));
    EXPECT_EQ(destination[4], Bits(-254.5f));
}

TEST_F(EmitTest, TheInlineEmitterRebasesAndRepairsItsCopiesOnly) {
    // Application 68 with FVF 0x242 (XYZ, diffuse, two sets): its one-block batches are rebased.
    decl_ = HW_VERTEX_DECL{};
    decl_.FvfCode = 0x242;
    decl_.TotalBytes = decl_.VertexBytes = 32;
    decl_.StreamCount = 1;
    decl_.Streams[0] = {0, 0, 32};
    decl_.TexCoordOffset[0] = 16;
    decl_.TexCoordOffset[1] = 24;
    hal_.ApplicationId = 68;
    c_->stages[0].state[tstage::ADDRESSU] = 1;
    std::vector<uint32_t> vertices;
    for (const float u : {300.25f, 300.5f, 301.5f})
        vertices.insert(vertices.end(), {0, 0, 0, 0xFFFFFFFF, Bits(u), Bits(0.5f), 0, 0});
    const std::vector<uint32_t> kept = vertices;
    UserStream(vertices.data(), 32);
    DRAW_ARGS draw{};
    draw.UseUserVertices = 1;
    draw.UserVertices = vertices.data();
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 3), 1u);
    auto packets = VertexPackets(8);
    ASSERT_EQ(packets.size(), 1u);
    // Vertices have 8 dwords and the byte offset 16 puts U of set 0 at dword 4, so the three U
    // values are the words 4, 12 and 20. The application's own array must keep its values, since
    // the rebasing is done on the copy in the packet.
    EXPECT_EQ(packets[0][4], Bits(-255.75f));
    EXPECT_EQ(packets[0][12], Bits(-255.5f));
    EXPECT_EQ(packets[0][20], Bits(-254.5f));
    EXPECT_EQ(vertices, kept);
    // Another application: copied as they are.
    Restart();
    hal_.ApplicationId = 69;
    ASSERT_EQ(EmitInlineVertices(&hal_, 4, &draw, 3), 1u);
    EXPECT_EQ(VertexPackets(8).at(0), kept);

    // Application 74's four-vertex quads: the leading zero RHW values become 1.0 in the packet.
    decl_.FvfCode = 0x144;
    decl_.TotalBytes = decl_.VertexBytes = 28;
    decl_.Streams[0] = {0, 0, 28};
    hal_.ApplicationId = 74;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
    struct Row {
        const char* what;
        std::vector<uint32_t> rhw, expected;
        bool user, texture;
    };
    const uint32_t one = Bits(1.0f), two = Bits(2.0f);
    // The repair runs from the first vertex and stops at the first RHW that is not zero: in 0, 0,
    // 2, 0 the first two become 1.0 and the last stays 0. It applies to vertices from a buffer
    // with no texture at stage 0. The third row differs from the first only in the user-vertices
    // flag and the fourth only in the texture.
    const Row rows[] = {
        {"zero, zero, two, zero", {0, 0, two, 0}, {one, one, two, 0}, false, false},
        {"first not zero", {two, 0, 0, 0}, {two, 0, 0, 0}, false, false},
        {"application memory", {0, 0, two, 0}, {0, 0, two, 0}, true, false},
        {"a texture at stage 0", {0, 0, two, 0}, {0, 0, two, 0}, false, true},
    };
    auto texture = std::make_unique<HAL_SURFACE>();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        std::vector<uint32_t> quad;
        for (uint32_t v = 0; v < 4; ++v)
            quad.insert(quad.end(), {v, 0, 0, r.rhw[v], 0, 0, 0});
        const std::vector<uint32_t> before = quad;
        c_->streams[0] = CONTEXT3D_STREAM{};
        c_->streams[0].buffer = BufferOf(quad.data(), 112);
        c_->streams[0].stride = 28;
        c_->streams[0].sourcePool = 2;
        c_->stages[0].texture = r.texture ? texture.get() : nullptr;
        DRAW_ARGS quadDraw{};
        quadDraw.UseUserVertices = r.user ? 1 : 0;
        quadDraw.UserVertices = quad.data();
        ASSERT_EQ(EmitInlineVertices(&hal_, 6, &quadDraw, 4), 1u);
        packets = VertexPackets(7);
        ASSERT_EQ(packets.size(), 1u);
        for (uint32_t v = 0; v < 4; ++v)
            EXPECT_EQ(packets[0][7 * v + 3], r.expected[v]) << v;
        EXPECT_EQ(quad, before);
    }
    // The texture surface is local to this test, so the context must let go of it before the
    // surface is destroyed.
    c_->stages[0].texture = nullptr;
}

TEST(DrawHelpers, CopyAlignedCopiesExactlyTheWordsAtEveryAlignment) {
    // Destinations at each dword offset of an 8-byte boundary, counts around the block sizes; the words
    // around the copy stay untouched.
    for (const uint32_t offset : {0u, 1u}) {
        // The array is aligned to 8 bytes and the copy starts at index 1 or 2, which is 4 or 0
        // bytes past such a boundary. The counts lie on both sides of 16 and its multiples, where
        // a block copy hands over to its tail. Count 0 must write nothing. The longest copy ends
        // at index 62, inside the 80 words.
        for (const uint32_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 33u, 60u, 61u}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", " << n << " words");
            alignas(8) uint32_t destination[80];
            std::fill(std::begin(destination), std::end(destination), 0xEEEEEEEE);
            std::vector<uint32_t> source = Iota(n + 1, 1000);
            CopyAligned(destination + 1 + offset, source.data() + 1, n);
            for (uint32_t i = 0; i < 80; ++i) {
                const bool inside = i >= 1 + offset && i < 1 + offset + n;
                EXPECT_EQ(destination[i], inside ? 1001 + (i - 1 - offset) : 0xEEEEEEEEu) << i;
            }
        }
    }
}

} // namespace

namespace {

// A group template: head words 0, 1, 6 and 7 and the 60 vertex dwords carry markers; dwords 2 and 3 hold the
// 16-bit values (left, top, right, bottom), dwords 4 and 5 the two floats.
std::vector<uint32_t> GroupTemplate(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, float low,
                                    float high) {
    // Each dword starts as 0x5000 plus its index, so a dword that is lost or moved in the
    // replicated groups shows which one it was.
    std::vector<uint32_t> t = Iota(REPLICATE_GROUP_DWORDS, 0x5000);
    t[2] = left | uint32_t{top} << 16;
    t[3] = right | uint32_t{bottom} << 16;
    std::memcpy(&t[4], &low, 4);
    std::memcpy(&t[5], &high, 4);
    return t;
}

float FloatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t BitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

} // namespace

TEST(DrawHelpers, ReplicateVertexRecordsStepsTheRightEdgeExactlyAcrossBinades) {
    // Strips advancing to the right from each start counter whose table follows the edge: the driven float is
    // the counter plus one in every group (exact whole numbers, computed here by float arithmetic), while the
    // integer scissor values advance by 8 and everything else of the group is the template's.
    constexpr uint32_t kGroups = 250; // counters up to about 2000, inside the binade of 1024
    for (uint32_t s : {4u, 5u, 6u, 8u, 9u, 10u, 11u}) {
        SCOPED_TRACE(::testing::Message() << "start counter " << s);
        const STRIP_TABLE_ROW* table = StripReplicationTable(s);
        // The float is advanced by adding a step to its bit pattern, which is exact only while the
        // value stays between two powers of two. Adding 8 is 0x10000 in bits from 1024 to 2048 and
        // half of that, 0x8000, from 2048 on. The table therefore changes the step as the counter
        // grows. Start counter 7 is not in this loop because its table gives other values at some
        // keys, as ReplicateVertexRecordsTablesAndRefusals shows.
        ASSERT_NE(table, nullptr);
        const std::vector<uint32_t> t = GroupTemplate(static_cast<uint16_t>(s - 1), 2, static_cast<uint16_t>(s), 3,
                                                      static_cast<float>(s + 1), 3.0f);
        REPLICATE_DELTA delta{{8, 0, 8, 0}, {table[0].Step1, 0}};
        // One dword more than the groups need is allocated and filled with a marker, so that a
        // store past the last group is seen.
        std::vector<uint32_t> out(kGroups * REPLICATE_GROUP_DWORDS + 1, 0xEEEEEEEE);
        ASSERT_EQ(ReplicateVertexRecords(out.data(), &delta, t.data(), kGroups, s), 1u);
        EXPECT_EQ(out.back(), 0xEEEEEEEEu); // nothing past the last group
        for (uint32_t g = 0; g < kGroups; ++g) {
            const uint32_t* group = out.data() + g * REPLICATE_GROUP_DWORDS;
            const uint32_t counter = s + 8 * g;
            ASSERT_EQ(FloatOf(group[4]), static_cast<float>(counter) + 1.0f) << "group " << g;
            ASSERT_EQ(group[5], BitsOf(3.0f)) << "group " << g;
            ASSERT_EQ(group[2], (s - 1 + 8 * g) | 2u << 16) << "group " << g;
            ASSERT_EQ(group[3], (s + 8 * g) | 3u << 16) << "group " << g;
            for (uint32_t d : {0u, 1u, 6u, 7u, 8u, 40u, 67u})
                ASSERT_EQ(group[d], t[d]) << "group " << g << " dword " << d;
        }
        // The caller's delta record is left as it was.
        EXPECT_EQ(delta.Words[0], table[0].Step1);
    }
}

TEST(DrawHelpers, ReplicateVertexRecordsDrivesTheHighLaneForDownwardStrips) {
    // A non-zero high delta: the bottom float follows the table; the low 32-bit value steps as an integer, and
    // the 16-bit values wrap on their own.
    const STRIP_TABLE_ROW* table = StripReplicationTable(4);
    ASSERT_NE(table, nullptr);
    const std::vector<uint32_t> t = GroupTemplate(0, 0xFFF0, 7, 0xFFF1, 100.0f, 5.0f);
    // The top value starts at 0xFFF0 and passes 0xFFFF in group 2, where it becomes 0. The carry
    // must not reach a neighbouring 16-bit value, so left has to stay 0. The low step of 1 is
    // added to the bits of 100.0 as a plain integer, without the table.
    const REPLICATE_DELTA delta{{0, 8, 0, 8}, {1, table[0].Step2}};
    std::vector<uint32_t> out(40 * REPLICATE_GROUP_DWORDS);
    ASSERT_EQ(ReplicateVertexRecords(out.data(), &delta, t.data(), 40, 4), 1u);
    for (uint32_t g = 0; g < 40; ++g) {
        const uint32_t* group = out.data() + g * REPLICATE_GROUP_DWORDS;
        EXPECT_EQ(FloatOf(group[5]), 5.0f + 8.0f * g) << g;
        EXPECT_EQ(group[4], BitsOf(100.0f) + g) << g;
        EXPECT_EQ(group[2] >> 16, (0xFFF0u + 8 * g) & 0xFFFF) << g;
        EXPECT_EQ(group[3] >> 16, (0xFFF1u + 8 * g) & 0xFFFF) << g;
        EXPECT_EQ(group[2] & 0xFFFF, 0u) << g;
    }
}

TEST(DrawHelpers, ReplicateVertexRecordsTablesAndRefusals) {
    // The table of counter 7 reloads powers of two at its keys 23, 39 and 71; the other tables end after nine
    // or ten rows with the last row's values two and three above its key.
    const STRIP_TABLE_ROW* seven = StripReplicationTable(7);
    ASSERT_NE(seven, nullptr);
    const std::vector<uint32_t> t = GroupTemplate(6, 0, 7, 1, 8.0f, 0.0f);
    const REPLICATE_DELTA delta{{8, 0, 8, 0}, {seven[0].Step1, 0}};
    std::vector<uint32_t> out(9 * REPLICATE_GROUP_DWORDS);
    ASSERT_EQ(ReplicateVertexRecords(out.data(), &delta, t.data(), 9, 7), 1u);
    EXPECT_EQ(FloatOf(out[0 * REPLICATE_GROUP_DWORDS + 4]), 8.0f);
    EXPECT_EQ(FloatOf(out[1 * REPLICATE_GROUP_DWORDS + 4]), 16.0f);  // counter 15
    // Group g has counter 7 + 8 x g. At counter 23 the table loads 32, where the counter plus one
    // would be 24.
    EXPECT_EQ(FloatOf(out[2 * REPLICATE_GROUP_DWORDS + 4]), 32.0f);  // counter 23
    EXPECT_EQ(FloatOf(out[4 * REPLICATE_GROUP_DWORDS + 4]), 64.0f);  // counter 39
    EXPECT_EQ(FloatOf(out[8 * REPLICATE_GROUP_DWORDS + 4]), 128.0f); // counter 71
    const struct { uint32_t s, rows, lastKey; } shapes[] = {{4, 10, 2050}, {7, 10, 2053}, {8, 9, 2046}, {11, 9, 2049}};
    for (const auto& shape : shapes) {
        const STRIP_TABLE_ROW* table = StripReplicationTable(shape.s);
        ASSERT_NE(table, nullptr);
        // A table has no stored length. A row with the key 0xFFFFFFFF, which no counter used here
        // reaches, ends it.
        EXPECT_EQ(table[shape.rows].Key, 0xFFFFFFFFu) << shape.s;
        const STRIP_TABLE_ROW& last = table[shape.rows - 1];
        EXPECT_EQ(last.Key, shape.lastKey) << shape.s;
        EXPECT_EQ(last.F0, static_cast<float>(shape.lastKey + 2)) << shape.s;
        EXPECT_EQ(last.F1, static_cast<float>(shape.lastKey + 3)) << shape.s;
        EXPECT_EQ(last.Step1, 0x8000u) << shape.s;
    }
    // Counters without a table and missing records write nothing.
    std::vector<uint32_t> untouched(REPLICATE_GROUP_DWORDS, 0xEEEEEEEE);
    for (uint32_t s : {0u, 3u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(StripReplicationTable(s), nullptr) << s;
        EXPECT_EQ(ReplicateVertexRecords(untouched.data(), &delta, t.data(), 1, s), 0u) << s;
    }
    EXPECT_EQ(ReplicateVertexRecords(untouched.data(), nullptr, t.data(), 1, 4), 0u);
    EXPECT_EQ(ReplicateVertexRecords(untouched.data(), &delta, nullptr, 1, 4), 0u);
    EXPECT_EQ(untouched, std::vector<uint32_t>(REPLICATE_GROUP_DWORDS, 0xEEEEEEEE));
}

// ---- the 3D blit's fan in strips
TEST_F(EmitTest, TheBlitFanDrawsItsFirstTriangleOncePerStrip) {
    // Four blit vertices of 20 dwords in the blit's memory; the draw starts at vertex 1.
    const std::vector<uint32_t> vertices = Iota(4 * 20, 0x7000);
    HAL_SURFACE target{};
    c_->renderTargets[0] = &target;
    struct Row {
        const char* what;
        CONTEXT3D_RECT scissor;
        uint32_t width, height;
        uint32_t groups;
        bool down;
    };
    // The strip direction follows the scissor: one column wide moves right, one row high moves
    // down. The group counts agree with (extent - start + 3) / 8 rounded down: (40 - 4 + 3) / 8 is
    // 4, (1000 - 11 + 3) / 8 is 124 and (2052 - 8 + 3) / 8 is 255. With width 6 the result is 0,
    // and the draw still succeeds without writing a group.
    const Row rows[] = {
        {"left 4, width 40: strips to the right", {4, 0, 5, 200}, 40, 300, 4, false},
        {"left 11, width 1000", {11, 2, 12, 9}, 1000, 300, 124, false},
        {"one row high: strips downwards", {0, 6, 640, 7}, 640, 30, 3, true},
        {"top 8, height 2052", {3, 8, 500, 9}, 640, 2052, 255, true},
        {"the target ends before the start", {4, 0, 5, 200}, 6, 300, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        c_->scissor = r.scissor;
        target.Width = r.width;
        target.Height = r.height;
        DRAW_ARGS draw{};
        draw.UseUserVertices = 1;
        draw.UserVertices = vertices.data();
        // Starting at vertex 1 makes the source begin at dword 20, which the comparison of the 60
        // vertex dwords below relies on.
        draw.StartVertex = 1;
        UseDecl(20);
        ASSERT_EQ(EmitReplicatedFan(&hal_, 6, &draw, 3), 1u);
        EXPECT_EQ(E().validations, 1u);
        const std::vector<uint32_t> w = Packets(E().words);
        ASSERT_EQ(w.size(), r.groups * REPLICATE_GROUP_DWORDS);
        const uint32_t step = 8;
        for (uint32_t g = 0; g < r.groups; ++g) {
            const uint32_t* group = w.data() + g * REPLICATE_GROUP_DWORDS;
            const uint32_t move = step * g;
            const uint32_t left = r.scissor.left + (r.down ? 0 : move), right = r.scissor.right + (r.down ? 0 : move);
            const uint32_t top = r.scissor.top + (r.down ? move : 0), bottom = r.scissor.bottom + (r.down ? move : 0);
            ASSERT_EQ(group[0], 0xE0000000u) << g;
            ASSERT_EQ(group[1], 0x900C1F04u) << g;
            ASSERT_EQ(group[2], left | top << 16) << g;
            ASSERT_EQ(group[3], right | bottom << 16) << g;
            // The moving edge's float is the moving integer edge; the other float stays as the scissor gave it.
            ASSERT_EQ(FloatOf(group[4]), static_cast<float>(right)) << g;
            ASSERT_EQ(FloatOf(group[5]), static_cast<float>(bottom)) << g;
            ASSERT_EQ(group[6], 0xE0000000u) << g;
            ASSERT_EQ(group[7], 0x1CA00003u) << g; // triangle fan, 20 dwords per vertex, 3 vertices
            for (uint32_t d = 0; d < 60; ++d)
                ASSERT_EQ(group[8 + d], vertices[20 + d]) << g << " dword " << d;
            // The shared parser reads each group as a NOP, the four scissor registers, a NOP and the triangle.
            const COMMAND_PACKET_KIND kinds[] = {COMMAND_PACKET_KIND::Nop, COMMAND_PACKET_KIND::Registers,
                                                 COMMAND_PACKET_KIND::Nop, COMMAND_PACKET_KIND::DrawVertices};
            uint32_t at = 0;
            for (COMMAND_PACKET_KIND kind : kinds) {
                // The four packets have to fill the group exactly: 1 for the NOP, 5 for the
                // register header and its four values, 1 for the second NOP and 61 for the
                // triangle make 68 dwords.
                const COMMAND_PACKET p = ParseCommandPacket(group + at, REPLICATE_GROUP_DWORDS - at);
                ASSERT_EQ(p.Kind, kind) << g << " at " << at;
                at += p.Words;
            }
            ASSERT_EQ(at, REPLICATE_GROUP_DWORDS);
        }
        EXPECT_EQ(E().openMappings, 0);
        EXPECT_EQ(E().maps, 0u);
    }
}

TEST_F(EmitTest, TheBlitFanFailsWithoutWritingAndTheSlotChoosesIt) {
    std::vector<uint32_t> vertices = Iota(3 * 20, 0x7000);
    HAL_SURFACE target{};
    target.Width = 64;
    target.Height = 64;
    c_->renderTargets[0] = &target;
    UseDecl(20);
    enum Point { None, Fault, Validation, NoSpace, NoTable, NotUser, TwoVertices };
    struct Row {
        const char* what;
        Point point;
        uint32_t result, validations;
    };
    // The number of validations tells how far the emitter came. The vertex count, the source of
    // the vertices, the strip table and the guarded read of the vertices are settled before the
    // state is validated. Fewer than three vertices is the one case that answers 1: there is
    // nothing to draw, which is not an error.
    const Row rows[] = {
        {"a fault reading the vertices", Fault, 0, 0},
        {"validation fails", Validation, 0, 1},
        {"no command space", NoSpace, 0, 1},
        {"a start edge without a strip table", NoTable, 0, 0},
        {"vertices not in the blit's memory", NotUser, 0, 0},
        {"fewer than three vertices", TwoVertices, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        plat::win32::ResetWin32();
        c_->scissor = {4, 0, 5, 64};
        DRAW_ARGS draw{};
        draw.UseUserVertices = r.point == NotUser ? 0 : 1;
        draw.UserVertices = vertices.data();
        if (r.point == Fault)
            plat::win32::GuardedReadFaultRange(vertices.data() + 59, 4);
        if (r.point == Validation)
            E().failValidationAt = 1;
        if (r.point == NoSpace)
            E().failReserveAt = 1;
        // A start edge of 12 is one past the last start that has a strip table, 11.
        if (r.point == NoTable)
            c_->scissor.left = 12;
        EXPECT_EQ(EmitReplicatedFan(&hal_, 6, &draw, r.point == TwoVertices ? 2 : 3), r.result);
        EXPECT_EQ(E().validations, r.validations);
        EXPECT_TRUE(Packets(E().words).empty());
    }
    plat::win32::ResetWin32();

    // The fan slot on the inline path replicates while the blit draws a whole surface, and draws the fan
    // inline otherwise; the list slot never replicates.
    struct SlotRow {
        const char* what;
        DRAW_OP slot;
        uint32_t blit, words;
    };
    // The scissor is still the one from the last row above, left 4 and right 5, and the target is
    // 64 wide, so (64 - 4 + 3) / 8 gives 7 groups. The inline packet is one header and 60 vertex
    // dwords.
    const SlotRow slots[] = {
        // width 64: strips from 4 up to 60, 7 of them
        {"fan while the blit draws", orx_real_DrawTriangleFan, HAL_OPTION_BLIT_DRAWING, 7 * REPLICATE_GROUP_DWORDS},
        {"fan otherwise", orx_real_DrawTriangleFan, 0, 1 + 3 * 20},
        {"list while the blit draws", orx_real_DrawTriangleList, HAL_OPTION_BLIT_DRAWING, 1 + 3 * 20},
    };
    UserStream(vertices.data(), 80);
    for (const SlotRow& s : slots) {
        SCOPED_TRACE(s.what);
        Restart();
        hal_.OptionWord = s.blit;
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 1;
        draw.EdgeFlags = ~0u;
        draw.UseUserVertices = 1;
        draw.UserVertices = vertices.data();
        EXPECT_EQ(s.slot(&hal_, &draw), HAL_OK);
        EXPECT_EQ(Packets(E().words).size(), s.words);
    }
    hal_.OptionWord = 0;
}

} // namespace draw_emit_test
