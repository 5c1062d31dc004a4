// The emitters and wireframe splitters of a kind-8 context. Their command words are decoded here into packets
// (sequential draws, index lists, index-buffer draws, register packets) and compared with what the primitives
// owe: a line loop closes on its first vertex, a quad strip's quad (2q, 2q+1, 2q+3, 2q+2) is covered by two
// triangles of its winding, a triangle's edge (p, q) in its winding order is drawn when the flag of p is set,
// the edges of a polygon run round it, and every index a packet carries is the one the source holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/reg_image.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "shared/command_words.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

namespace draw_kind8_emit_test {
namespace {

using orx_test::emit::E;
using Edge = std::pair<uint32_t, uint32_t>;
using Triangle = std::array<uint32_t, 3>;

constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kTriangleFan = 6;
constexpr uint32_t kControlRegisterPacket = 0x90001A00; // one value at register 0x1A00

// One decoded packet: its header and its payload (indices decoded, register values, address word).
struct Packet {
    uint32_t Header = 0;
    std::vector<uint32_t> Body;
    uint32_t Type() const { return Header >> 25 & 7; }
    bool Sequential() const { return (Header & 0xF0C00000u) == 0x20800000u; }
    bool Indices() const { return (Header & 0xF0C00000u) == 0x20000000u; }
    bool IndexBuffer() const { return (Header & 0xF0C00000u) == 0x20400000u; }
    bool Register() const { return (Header & 0xF0000000u) == 0x90000000u; }
    bool Vertices() const { return (Header & 0xF0000000u) == 0x10000000u; }
    bool Nop() const { return Header == 0xE0000000u; }
    uint32_t Count() const { return Header & 0x3FFFF; }
};

// The packets of the words, the validation double's markers left out. A line-list or line-strip sequential
// draw carries one more word.
std::vector<Packet> Decode(const std::vector<uint32_t>& words) {
    std::vector<Packet> out;
    for (size_t i = 0; i < words.size();) {
        Packet p;
        p.Header = words[i++];
        if (p.Header == orx_test::emit::kStateMarker) {
            ++i;
            continue;
        }
        size_t body = 0;
        if (p.Register())
            body = (p.Header >> 18 & 0x3FF) + 1;
        else if (p.Sequential())
            body = p.Type() == kLineList || p.Type() == kLineStrip ? 1 : 0;
        else if (p.IndexBuffer())
            body = 1;
        else if (p.Vertices())
            body = size_t{p.Count()} * (p.Header >> 19 & 0x3F);
        if (p.Indices()) {
            const bool wide = (p.Header & DRAW_INDEX_32BIT) != 0;
            const size_t dwords = wide ? p.Count() : (p.Count() + 1) / 2;
            if (i + dwords > words.size()) {
                ADD_FAILURE() << "index packet runs past the words";
                break;
            }
            for (uint32_t k = 0; k < p.Count(); ++k)
                p.Body.push_back(wide ? words[i + k] : words[i + k / 2] >> (16 * (k & 1)) & 0xFFFF);
            i += dwords;
        } else {
            if (i + body > words.size()) {
                ADD_FAILURE() << "packet runs past the words";
                break;
            }
            p.Body.assign(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + body));
            i += body;
        }
        out.push_back(p);
    }
    return out;
}

Triangle Rotated(Triangle t) {
    const auto low = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + low, t.end());
    return t;
}

template <typename T> std::vector<T> Sorted(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<Triangle> TrianglesOf(const std::vector<Packet>& packets) {
    std::vector<Triangle> out;
    for (const Packet& p : packets) {
        EXPECT_TRUE(p.Indices());
        EXPECT_EQ(p.Type(), kTriangleList);
        for (size_t k = 0; k + 3 <= p.Body.size(); k += 3)
            out.push_back(Rotated({p.Body[k], p.Body[k + 1], p.Body[k + 2]}));
    }
    return out;
}

// The fan around the first corner of a convex polygon given in its winding order.
void FanOf(const std::vector<uint32_t>& polygon, std::vector<Triangle>* out) {
    for (size_t k = 1; k + 1 < polygon.size(); ++k)
        out->push_back(Rotated({polygon[0], polygon[k], polygon[k + 1]}));
}

// The Direct3D triangles of a list, strip or fan over the vertex values v, in their winding order.
std::vector<Triangle> D3DTriangles(uint32_t type, const std::vector<uint32_t>& v) {
    std::vector<Triangle> out;
    const size_t n = v.size();
    if (type == kTriangleList)
        for (size_t k = 0; k + 3 <= n; k += 3)
            out.push_back({v[k], v[k + 1], v[k + 2]});
    if (type == kTriangleStrip)
        for (size_t t = 0; t + 3 <= n; ++t)
            out.push_back(t % 2 == 0 ? Triangle{v[t], v[t + 1], v[t + 2]} : Triangle{v[t + 1], v[t], v[t + 2]});
    if (type == kTriangleFan)
        for (size_t t = 0; t + 3 <= n; ++t)
            out.push_back({v[0], v[t + 1], v[t + 2]});
    return out;
}

// The line-list edges of the split packets; every list must come after a register packet of 0x1A00.
std::vector<Edge> EdgesOf(const std::vector<Packet>& packets, uint32_t* lists = nullptr) {
    std::vector<Edge> out;
    uint32_t seen = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (p.Register())
            continue;
        EXPECT_TRUE(p.Indices()) << "packet " << i;
        EXPECT_EQ(p.Type(), kLineList);
        EXPECT_TRUE(i > 0 && packets[i - 1].Header == kControlRegisterPacket) << "list " << i << " without marker";
        EXPECT_EQ(p.Body.size() % 2, 0u);
        for (size_t k = 0; k + 2 <= p.Body.size(); k += 2)
            out.push_back({p.Body[k], p.Body[k + 1]});
        ++seen;
    }
    if (lists != nullptr)
        *lists = seen;
    return out;
}

class Kind8EmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetKernel();
        plat::win32::ResetWin32();
        orx_test::draw::Reset();
        orx_test::emit::Reset();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        c_ = std::make_unique<CONTEXT_3D>();
        support_ = std::make_unique<ENGINE_DRAW_STATE>();
        image_ = std::make_unique<HW_REG_IMAGE>();
        c_->engineDrawState = support_.get();
        c_->state.regImage = image_.get();
        image_->words[IMG_REG_1A00] = 0x00C0FFEE;
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.Settings = settings_;
        hal_.Current3D = c_.get();
        orx_test::emit::Attach(&hal_, 1u << 22);
    }
    void TearDown() override {
        FreeVertexCacheSim(&hal_);
        orx_test::emit::Reset();
        DestroyPrivateHeap();
    }
    void Restart() {
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
        orx_test::draw::S().marks.clear();
    }
    HAL_SURFACE* BufferOf(const void* data, uint32_t bytes, uint32_t pool = 2) {
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        E().buffers[s] = {const_cast<void*>(data), bytes, pool, 0x100000, 0x40};
        return s;
    }
    std::vector<Packet> Packets() const { return Decode(E().words); }

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    std::unique_ptr<HW_REG_IMAGE> image_;
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
};

// ---- the plain emitters

// A sequential draw is one packet of the type and count; lines carry the word 0x68000000 after it; the
// validation runs unless the record says it just ran.
TEST_F(Kind8EmitTest, SequentialDrawsAreOnePacket) {
    for (uint32_t type = kPointList; type <= kTriangleFan; ++type) {
        for (const uint32_t flags : {0u, 0x40u}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " flags " << flags);
            Restart();
            DRAW_ARGS draw{};
            draw.DrawFlags = flags;
            ASSERT_EQ(EmitSequentialDrawKind8(&hal_, type, &draw, 1234), 0u);
            std::vector<uint32_t> expected = {0x20800000u | type << 25 | 1234};
            if (type == kLineList || type == kLineStrip)
                expected.push_back(0x68000000u);
            std::vector<uint32_t> words;
            for (const uint32_t w : E().words)
                words.push_back(w);
            if (flags == 0) {
                ASSERT_GE(words.size(), 2u);
                EXPECT_EQ(words[0], orx_test::emit::kStateMarker);
                words.erase(words.begin(), words.begin() + 2);
            }
            EXPECT_EQ(words, expected);
            EXPECT_EQ(E().validations, flags == 0 ? 1u : 0u);
        }
    }
    // A count the 18-bit field cannot hold is refused, nothing written.
    Restart();
    DRAW_ARGS draw{};
    EXPECT_EQ(EmitSequentialDrawKind8(&hal_, kTriangleList, &draw, 0x40000), 1u);
    EXPECT_TRUE(Packets().empty());
}

// The indices of an indexed draw are the source's, from StartIndex (an index number), in 16 or 32 bits, from
// application memory (2 bytes, or UserIndexSize with 0x400) or from the bound buffer, mapped and unmapped.
TEST_F(Kind8EmitTest, IndexedDrawsCarryTheSourceIndices) {
    const std::vector<uint32_t> values = {7, 70000, 3, 65535, 0, 12, 9, 40000, 5, 6, 1, 2};
    std::vector<uint16_t> narrow(values.begin(), values.end());
    struct Row {
        uint32_t size;
        bool user, sizeFlag;
    };
    const Row rows[] = {{2, true, false}, {4, true, true}, {2, true, true}, {2, false, false}, {4, false, false}};
    for (const Row& r : rows) {
        for (uint32_t start = 0; start < 3; ++start) {
            for (const uint32_t n : {0u, 1u, 5u, 8u}) {
                SCOPED_TRACE(testing::Message() << "size " << r.size << (r.user ? " user" : " buffer") << " start "
                                                << start << " n " << n);
                Restart();
                const void* data = r.size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
                c_->indices = CONTEXT3D_INDEX_BINDING{};
                INDEXED_DRAW_ARGS draw{};
                draw.StartIndex = start;
                if (r.user) {
                    draw.UseUserIndices = 1;
                    draw.UserIndices = data;
                    c_->indices.indexSize = 4; // not the one that counts
                    if (r.sizeFlag) {
                        draw.DrawFlags = 0x400;
                        draw.UserIndexSize = r.size;
                    }
                } else {
                    c_->indices.indexSize = r.size;
                    c_->indices.buffer = BufferOf(data, static_cast<uint32_t>(values.size() * r.size));
                }
                ASSERT_EQ(EmitIndexedDrawKind8(&hal_, kLineStrip, &draw, n), 0u);
                const auto packets = Packets();
                ASSERT_EQ(packets.size(), 1u);
                EXPECT_TRUE(packets[0].Indices());
                EXPECT_EQ(packets[0].Type(), kLineStrip);
                EXPECT_EQ(packets[0].Header & DRAW_INDEX_32BIT, r.size == 4 ? DRAW_INDEX_32BIT : 0u);
                std::vector<uint32_t> expected;
                for (uint32_t k = 0; k < n; ++k)
                    expected.push_back(r.size == 2 ? values[start + k] & 0xFFFF : values[start + k]);
                EXPECT_EQ(packets[0].Body, expected);
                EXPECT_EQ(E().openMappings, 0);
            }
        }
    }
    // Indices past the end of the buffer: nothing committed, the buffer unmapped.
    Restart();
    c_->indices.indexSize = 2;
    c_->indices.buffer = BufferOf(narrow.data(), 8);
    INDEXED_DRAW_ARGS draw{};
    EXPECT_EQ(EmitIndexedDrawKind8(&hal_, kTriangleList, &draw, 6), 1u);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(E().openMappings, 0);
}

// An index-buffer draw: two no-op words, then the packet whose address word is the buffer's address plus the
// first index's offset with bit 0 the aperture bit of the binding's pool, referenced for the patch.
TEST_F(Kind8EmitTest, IndexBufferDrawsAddressTheFirstIndex) {
    std::vector<uint16_t> data(64);
    for (const uint32_t pool : {2u, 4u}) {
        for (const uint32_t size : {2u, 4u}) {
            SCOPED_TRACE(testing::Message() << "pool " << pool << " size " << size);
            Restart();
            c_->indices = CONTEXT3D_INDEX_BINDING{};
            c_->indices.indexSize = size;
            c_->indices.sourcePool = static_cast<uint16_t>(pool);
            c_->indices.buffer = BufferOf(data.data(), 128, pool);
            INDEXED_DRAW_ARGS draw{};
            draw.StartIndex = 5;
            ASSERT_EQ(EmitIndexBufferDrawKind8(&hal_, kTriangleStrip, &draw, 9), 0u);
            const auto packets = Packets();
            ASSERT_EQ(packets.size(), 3u);
            EXPECT_TRUE(packets[0].Nop());
            EXPECT_TRUE(packets[1].Nop());
            EXPECT_EQ(packets[2].Header, 0x20400000u | kTriangleStrip << 25 | (size == 4 ? 0x01000000u : 0u) | 9);
            ASSERT_EQ(packets[2].Body.size(), 1u);
            EXPECT_EQ(packets[2].Body[0], (0x100000u + 5 * size) | (pool == 4 ? 1u : 0u));
            ASSERT_EQ(E().references.size(), 1u);
            EXPECT_EQ(E().references[0].AllocationOffset, 0x40u + 5 * size);
            EXPECT_EQ(E().references[0].Surface, c_->indices.buffer);
            ASSERT_GE(E().classes.size(), 2u);
            EXPECT_EQ(E().classes.back(), DRAW_CLASS_INDEX_BUFFER);
        }
    }
    // Indices beyond the buffer, a count beyond the field, no buffer: refused, nothing written.
    Restart();
    INDEXED_DRAW_ARGS draw{};
    draw.StartIndex = 60;
    EXPECT_EQ(EmitIndexBufferDrawKind8(&hal_, kTriangleList, &draw, 9), 1u);
    draw.StartIndex = 0;
    EXPECT_EQ(EmitIndexBufferDrawKind8(&hal_, kTriangleList, &draw, 0x40000), 1u);
    c_->indices.buffer = nullptr;
    EXPECT_EQ(EmitIndexBufferDrawKind8(&hal_, kTriangleList, &draw, 3), 1u);
    EXPECT_TRUE(Packets().empty());
}

TEST_F(Kind8EmitTest, RegisterMarkerCarriesTheVertexProgramControl) {
    ASSERT_EQ(EmitDrawRegisterMarker(&hal_), 0u);
    EXPECT_EQ(E().words, (std::vector<uint32_t>{0x90001A00u, 0x00C0FFEEu}));
    EXPECT_EQ(E().classes, std::vector<uint32_t>{DRAW_CLASS_SMALL});
}

// ---- the index writers

// Quads and quad strips from a start vertex: exactly two triangles per whole quad, covering the quad with its
// winding; the words of the cases the drawing owes literally.
TEST_F(Kind8EmitTest, QuadsAndQuadStripsAreTwoTrianglesPerQuad) {
    for (const bool strip : {false, true}) {
        for (const uint32_t first : {0u, 10u, 65000u}) {
            for (const uint32_t n : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 33u}) {
                SCOPED_TRACE(testing::Message() << (strip ? "strip" : "quads") << " from " << first << " n " << n);
                Restart();
                DRAW_ARGS draw{};
                draw.StartVertex = first;
                const uint32_t result = strip ? EmitQuadStripIndices(&hal_, kTriangleList, &draw, n)
                                              : EmitQuadIndices(&hal_, kTriangleList, &draw, n);
                ASSERT_EQ(result, 0u);
                std::vector<Triangle> expected;
                if (strip) {
                    for (uint32_t v = 0; v + 3 < n; v += 2)
                        FanOf({first + v, first + v + 1, first + v + 3, first + v + 2}, &expected);
                } else {
                    for (uint32_t v = 0; v + 3 < n; v += 4)
                        FanOf({first + v + 1, first + v + 2, first + v + 3, first + v}, &expected);
                }
                EXPECT_EQ(Sorted(TrianglesOf(Packets())), Sorted(expected));
            }
        }
    }
    Restart();
    DRAW_ARGS draw{};
    ASSERT_EQ(EmitQuadIndices(&hal_, kTriangleList, &draw, 8), 0u);
    ASSERT_EQ(Packets().size(), 1u);
    EXPECT_EQ(Packets()[0].Body, (std::vector<uint32_t>{0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7}));
    Restart();
    ASSERT_EQ(EmitQuadStripIndices(&hal_, kTriangleList, &draw, 6), 0u);
    ASSERT_EQ(Packets().size(), 1u);
    EXPECT_EQ(Packets()[0].Body, (std::vector<uint32_t>{0, 1, 3, 2, 0, 3, 2, 3, 5, 4, 2, 5}));
    // Vertex numbers beyond 16 bits are refused.
    Restart();
    draw.StartVertex = 65534;
    EXPECT_EQ(EmitQuadIndices(&hal_, kTriangleList, &draw, 4), 1u);
    EXPECT_EQ(EmitQuadStripIndices(&hal_, kTriangleList, &draw, 4), 1u);
    EXPECT_TRUE(Packets().empty());
}

// An indexed quad strip reads the bound buffer only, whatever the record says of application indices.
TEST_F(Kind8EmitTest, IndexedQuadStripsReadTheBoundBuffer) {
    const std::vector<uint32_t> values = {9, 4, 70001, 8, 2, 0, 5, 65535, 3};
    const uint16_t decoy[9] = {};
    for (const uint32_t size : {2u, 4u}) {
        std::vector<uint16_t> narrow(values.begin(), values.end());
        const void* data = size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
        for (uint32_t start = 0; start <= 1; ++start) {
            SCOPED_TRACE(testing::Message() << "size " << size << " start " << start);
            Restart();
            c_->indices = CONTEXT3D_INDEX_BINDING{};
            c_->indices.indexSize = size;
            c_->indices.buffer = BufferOf(data, static_cast<uint32_t>(values.size() * size));
            INDEXED_DRAW_ARGS draw{};
            draw.StartIndex = start;
            draw.UseUserIndices = 1;
            draw.UserIndices = decoy;
            const auto n = static_cast<uint32_t>(values.size() - start);
            ASSERT_EQ(EmitIndexedQuadStripIndices(&hal_, kTriangleList, &draw, n), 0u);
            std::vector<Triangle> expected;
            const auto v = [&](uint32_t k) { return size == 2 ? values[start + k] & 0xFFFF : values[start + k]; };
            for (uint32_t k = 0; k + 3 < n; k += 2)
                FanOf({v(k), v(k + 1), v(k + 3), v(k + 2)}, &expected);
            EXPECT_EQ(Sorted(TrianglesOf(Packets())), Sorted(expected));
            EXPECT_EQ(E().openMappings, 0);
        }
    }
}

// ---- the wireframe splitters

// The edges a quad list or strip owes: (corner k, corner k + 1) round the quad, enabled by the flag of corner
// k's position.
std::vector<Edge> QuadEdges(bool strip, const std::vector<uint32_t>& v, const std::vector<uint8_t>& flags) {
    std::vector<Edge> out;
    const size_t step = strip ? 2 : 4;
    for (size_t p = 0; p + 3 < v.size(); p += step) {
        const std::array<size_t, 4> round =
            strip ? std::array<size_t, 4>{p, p + 1, p + 3, p + 2} : std::array<size_t, 4>{p, p + 1, p + 2, p + 3};
        for (size_t k = 0; k < 4; ++k)
            if (flags[round[k]] != 0)
                out.push_back({v[round[k]], v[round[(k + 1) % 4]]});
    }
    return out;
}

TEST_F(Kind8EmitTest, QuadSplittersDrawTheFlaggedEdges) {
    std::vector<uint8_t> flags = {1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0};
    for (const bool strip : {false, true}) {
        for (const uint32_t n : {4u, 7u, 8u, 10u, 16u, 17u}) {
            SCOPED_TRACE(testing::Message() << (strip ? "strip " : "quads ") << n);
            Restart();
            c_->primitiveType = kTriangleList;
            DRAW_ARGS draw{};
            draw.StartVertex = 20;
            ASSERT_EQ(SplitQuadDrawKind8(&hal_, strip ? 0 : 1, &draw, n, flags.data()), 0u);
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < n; ++k)
                v.push_back(20 + k);
            uint32_t lists = 0;
            EXPECT_EQ(EdgesOf(Packets(), &lists), QuadEdges(strip, v, flags));
            EXPECT_EQ(c_->primitiveType, kLineList);
            EXPECT_EQ(orx_test::draw::S().marks, std::vector<uint32_t>{RSID_PRIMITIVE_TYPE});
            // One list per quad that has an edge.
            uint32_t quadsWithEdges = 0;
            for (uint32_t p = 0; p + 3 < n; p += strip ? 2 : 4)
                quadsWithEdges += (flags[p] | flags[p + 1] | flags[p + 2] | flags[p + 3]) != 0 ? 1 : 0;
            EXPECT_EQ(lists, quadsWithEdges);
        }
    }
    // The case drawn literally: flags 1, 0, 1, 1 give (a, a+1), (a+2, a+3), (a+3, a).
    Restart();
    DRAW_ARGS draw{};
    draw.StartVertex = 4;
    ASSERT_EQ(SplitQuadDrawKind8(&hal_, 1, &draw, 4, flags.data()), 0u);
    EXPECT_EQ(EdgesOf(Packets()), (std::vector<Edge>{{4, 5}, {6, 7}, {7, 4}}));
}

// Without flags a quad is a closed outline: a 5-index line strip after the marker.
TEST_F(Kind8EmitTest, QuadsWithoutFlagsAreOutlined) {
    for (const bool strip : {false, true}) {
        Restart();
        DRAW_ARGS draw{};
        draw.StartVertex = 3;
        ASSERT_EQ(SplitQuadDrawKind8(&hal_, strip ? 0 : 1, &draw, 8, nullptr), 0u);
        const auto packets = Packets();
        std::vector<std::vector<uint32_t>> outlines;
        for (size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].Register())
                continue;
            EXPECT_EQ(packets[i].Type(), kLineStrip);
            EXPECT_EQ(packets[i - 1].Header, kControlRegisterPacket);
            outlines.push_back(packets[i].Body);
        }
        const std::vector<std::vector<uint32_t>> expected =
            strip ? std::vector<std::vector<uint32_t>>{{3, 4, 6, 5, 3}, {5, 6, 8, 7, 5}, {7, 8, 10, 9, 7}}
                  : std::vector<std::vector<uint32_t>>{{3, 4, 5, 6, 3}, {7, 8, 9, 10, 7}};
        EXPECT_EQ(outlines, expected);
        EXPECT_EQ(c_->primitiveType, kLineStrip);
    }
}

// A polygon's flagged edges run round it, the closing one included, in lists of at most 32 indices: 20
// vertices all flagged are two lists, of 32 and 8 indices.
TEST_F(Kind8EmitTest, PolygonEdgesGoInListsOfThirtyTwo) {
    for (const uint32_t n : {3u, 5u, 16u, 17u, 20u, 40u}) {
        for (const uint32_t pattern : {0xFFFFFFFFu, 0x5A5A5A5Au}) {
            SCOPED_TRACE(testing::Message() << n << " vertices, pattern " << std::hex << pattern);
            std::vector<uint8_t> flags(n);
            for (uint32_t v = 0; v < n; ++v)
                flags[v] = static_cast<uint8_t>(pattern >> (v % 32) & 1);
            Restart();
            DRAW_ARGS draw{};
            draw.StartVertex = 100;
            ASSERT_EQ(SplitPolygonDrawKind8(&hal_, 0, &draw, n, flags.data()), 0u);
            std::vector<Edge> expected;
            for (uint32_t v = 0; v < n; ++v)
                if (flags[v] != 0)
                    expected.push_back({100 + v, 100 + (v + 1) % n});
            uint32_t lists = 0;
            EXPECT_EQ(EdgesOf(Packets(), &lists), expected);
            EXPECT_EQ(lists, static_cast<uint32_t>((expected.size() * 2 + 31) / 32));
        }
    }
    Restart();
    std::vector<uint8_t> all(20, 1);
    DRAW_ARGS draw{};
    ASSERT_EQ(SplitPolygonDrawKind8(&hal_, 0, &draw, 20, all.data()), 0u);
    std::vector<size_t> sizes;
    for (const Packet& p : Packets())
        if (p.Indices())
            sizes.push_back(p.Body.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{32, 8}));
}

// Without flags a polygon is a sequential line strip of its vertices and its closing line.
TEST_F(Kind8EmitTest, PolygonsWithoutFlagsAreOutlined) {
    DRAW_ARGS draw{};
    draw.StartVertex = 30;
    c_->primitiveType = kTriangleFan;
    ASSERT_EQ(SplitPolygonDrawKind8(&hal_, 0, &draw, 6, nullptr), 0u);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0].Sequential());
    EXPECT_EQ(packets[0].Type(), kLineStrip);
    EXPECT_EQ(packets[0].Count(), 6u);
    EXPECT_TRUE(packets[1].Indices());
    EXPECT_EQ(packets[1].Type(), kLineList);
    EXPECT_EQ(packets[1].Body, (std::vector<uint32_t>{30, 35}));
    EXPECT_EQ(c_->primitiveType, kLineList);
    EXPECT_EQ(orx_test::draw::S().marks, (std::vector<uint32_t>{RSID_PRIMITIVE_TYPE, RSID_PRIMITIVE_TYPE}));
}

// The flagged edges of triangles: each Direct3D triangle's edge (p, q) in winding order when the flag of p is
// set; non-indexed flags by vertex number.
TEST_F(Kind8EmitTest, TriangleSplittersDrawTheFlaggedEdges) {
    std::vector<uint8_t> flags(64);
    for (size_t k = 0; k < flags.size(); ++k)
        flags[k] = static_cast<uint8_t>((k * 7 + k / 3) % 3 != 0);
    for (const uint32_t type : {kTriangleList, kTriangleStrip, kTriangleFan}) {
        for (const uint32_t n : {3u, 4u, 5u, 6u, 9u, 10u}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " n " << n);
            Restart();
            DRAW_ARGS draw{};
            draw.StartVertex = 7;
            ASSERT_EQ(SplitTriangleDrawKind8(&hal_, type, &draw, n, flags.data()), 0u);
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < n; ++k)
                v.push_back(7 + k);
            std::vector<Edge> expected;
            for (const Triangle& t : D3DTriangles(type, v))
                for (size_t k = 0; k < 3; ++k)
                    if (flags[t[k]] != 0)
                        expected.push_back({t[k], t[(k + 1) % 3]});
            EXPECT_EQ(Sorted(EdgesOf(Packets())), Sorted(expected));
        }
    }
    // Other types, and no flags, draw nothing.
    Restart();
    DRAW_ARGS draw{};
    EXPECT_EQ(SplitTriangleDrawKind8(&hal_, kLineList, &draw, 6, flags.data()), 0u);
    EXPECT_EQ(SplitTriangleDrawKind8(&hal_, kTriangleList, &draw, 6, nullptr), 0u);
    EXPECT_TRUE(Packets().empty());
}

// The indexed twins: the draw's indices (low 16 bits, from StartIndex) in place of vertex numbers; quads and
// polygons flagged by position in the draw, strips and fans by index value, an indexed list by index position.
TEST_F(Kind8EmitTest, IndexedSplittersUseTheDrawsIndices) {
    const std::vector<uint32_t> values = {3, 9, 70002, 1, 8, 0, 5, 2, 6, 4, 10, 11, 7};
    std::vector<uint8_t> flags(65536); // strips and fans are flagged by index value
    for (size_t k = 0; k < flags.size(); ++k)
        flags[k] = static_cast<uint8_t>(k % 4 != 1);
    for (const uint32_t size : {2u, 4u}) {
        std::vector<uint16_t> narrow(values.begin(), values.end());
        const void* data = size == 2 ? static_cast<const void*>(narrow.data()) : values.data();
        const uint32_t start = 1, n = 12;
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < n; ++k)
            v.push_back(values[start + k] & 0xFFFF);
        INDEXED_DRAW_ARGS draw{};
        draw.StartIndex = start;
        draw.UseUserIndices = 1;
        draw.UserIndices = data;
        draw.DrawFlags = 0x400;
        draw.UserIndexSize = size;
        draw.EdgeFlags = reinterpret_cast<uintptr_t>(flags.data());
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size " << size << (strip ? " quad strip" : " quads"));
            Restart();
            ASSERT_EQ(SplitIndexedQuadDrawKind8(&hal_, strip ? 0 : 1, &draw, n), 0u);
            EXPECT_EQ(EdgesOf(Packets()), QuadEdges(strip, v, flags));
        }
        {
            SCOPED_TRACE("polygon");
            Restart();
            ASSERT_EQ(SplitIndexedPolygonDrawKind8(&hal_, 0, &draw, n), 0u);
            std::vector<Edge> expected;
            for (uint32_t k = 0; k < n; ++k)
                if (flags[k] != 0)
                    expected.push_back({v[k], v[(k + 1) % n]});
            EXPECT_EQ(EdgesOf(Packets()), expected);
        }
        for (const uint32_t type : {kTriangleList, kTriangleStrip, kTriangleFan}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " type " << type);
            Restart();
            ASSERT_EQ(SplitIndexedTriangleDrawKind8(&hal_, type, &draw, n), 0u);
            std::vector<Edge> expected;
            if (type == kTriangleList) {
                for (uint32_t p = 0; p + 3 <= n; p += 3)
                    for (uint32_t k = 0; k < 3; ++k)
                        if (flags[start + p + k] != 0)
                            expected.push_back({v[p + k], v[p + (k + 1) % 3]});
            } else {
                for (const Triangle& t : D3DTriangles(type, v))
                    for (size_t k = 0; k < 3; ++k)
                        if (flags[t[k]] != 0)
                            expected.push_back({t[k], t[(k + 1) % 3]});
            }
            EXPECT_EQ(Sorted(EdgesOf(Packets())), Sorted(expected));
        }
    }
    // Without flags an indexed polygon is its own indices as a line strip and the closing line.
    Restart();
    std::vector<uint16_t> narrow(values.begin(), values.end());
    INDEXED_DRAW_ARGS draw{};
    draw.StartIndex = 2;
    draw.UseUserIndices = 1;
    draw.UserIndices = narrow.data();
    ASSERT_EQ(SplitIndexedPolygonDrawKind8(&hal_, 0, &draw, 5), 0u);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Type(), kLineStrip);
    EXPECT_EQ(packets[0].Body, (std::vector<uint32_t>{70002 & 0xFFFF, 1, 8, 0, 5}));
    EXPECT_EQ(packets[1].Type(), kLineList);
    EXPECT_EQ(packets[1].Body, (std::vector<uint32_t>{70002 & 0xFFFF, 5}));
}

TEST_F(Kind8EmitTest, CollectTriangleEdgesFollowsTheFlags) {
    const uint8_t flags[8] = {1, 0, 1, 1, 0, 0, 1, 0};
    uint16_t list[6] = {};
    EXPECT_EQ(CollectTriangleEdges(flags, list, 0, 1, 2), 4u);
    EXPECT_EQ((std::vector<uint16_t>(list, list + 4)), (std::vector<uint16_t>{0, 1, 2, 0}));
    EXPECT_EQ(CollectTriangleEdges(flags, list, 4, 5, 7), 0u);
    EXPECT_EQ(CollectTriangleEdges(flags, list, 3, 6, 2), 6u);
    EXPECT_EQ((std::vector<uint16_t>(list, list + 6)), (std::vector<uint16_t>{3, 6, 6, 2, 2, 3}));
    const uint16_t indices[8] = {50, 51, 52, 53, 54, 55, 56, 57};
    EXPECT_EQ(CollectTriangleEdgesFromList(flags, list, indices, 1, 2, 3), 4u);
    EXPECT_EQ((std::vector<uint16_t>(list, list + 4)), (std::vector<uint16_t>{52, 53, 53, 51}));
}

// ---- the line loop and the vertex-cache runs

// A line loop of application vertices on the inline path is a line strip of n + 1 vertices whose last is the
// first again; stream 0's binding is the application's again afterwards.
TEST_F(Kind8EmitTest, LineLoopsCloseOnTheirFirstVertex) {
    HW_VERTEX_DECL decl{};
    decl.TotalBytes = 8;
    decl.StreamCount = 1;
    decl.Streams[0] = {0, 0, 8};
    c_->currentHwDecl = &decl;
    std::vector<uint32_t> vertices(40);
    for (uint32_t k = 0; k < vertices.size(); ++k)
        vertices[k] = 0x1000 + k;
    const uint32_t other[2] = {};
    c_->streams[0].cpuAddress = other;
    c_->streams[0].stride = 64;
    c_->streams[0].sourcePool = 8;
    for (const uint32_t n : {2u, 4u, 7u}) {
        SCOPED_TRACE(n);
        Restart();
        DRAW_ARGS draw{};
        draw.StartVertex = 3;
        draw.PrimitiveCount = n;
        draw.UseUserVertices = 1;
        draw.UserVertices = vertices.data();
        ASSERT_EQ(DrawLineLoopIndices(&hal_, kLineStrip, &draw), 0u);
        const auto packets = Packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_TRUE(packets[0].Vertices());
        EXPECT_EQ(packets[0].Type(), kLineStrip);
        EXPECT_EQ(packets[0].Count(), n + 1);
        std::vector<uint32_t> expected;
        for (uint32_t k = 0; k <= n; ++k) {
            const uint32_t v = 3 + (k == n ? 0 : k);
            expected.push_back(vertices[2 * v]);
            expected.push_back(vertices[2 * v + 1]);
        }
        EXPECT_EQ(packets[0].Body, expected);
        EXPECT_EQ(c_->streams[0].cpuAddress, other);
        EXPECT_EQ(c_->streams[0].stride, 64u);
    }
    // The list cannot be had: nothing drawn, nothing kept.
    Restart();
    const size_t baseline = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    PrivateHeapFailNthOfTag(TAG_DRAW, 1);
    DRAW_ARGS loop{};
    loop.PrimitiveCount = 4;
    loop.UseUserVertices = 1;
    loop.UserVertices = vertices.data();
    EXPECT_EQ(DrawLineLoopIndices(&hal_, kLineStrip, &loop), 1u);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline);
    EXPECT_EQ(c_->streams[0].cpuAddress, other);
    // Vertices in a buffer the GPU reads: an open sequential line strip.
    Restart();
    uint32_t data[16] = {};
    c_->streams[0] = CONTEXT3D_STREAM{};
    c_->streams[0].buffer = BufferOf(data, sizeof data);
    c_->streams[0].stride = 8;
    c_->streams[0].sourcePool = 2;
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 5;
    ASSERT_EQ(DrawLineLoopIndices(&hal_, kLineStrip, &draw), 0u);
    const auto packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].Header, 0x26800000u | 5);
    EXPECT_EQ(packets[0].Body, std::vector<uint32_t>{0x68000000u});
}

// The vertex-cache runs: without the simulation one triangle-list packet of all indices; with it, runs whose
// concatenation is the list, each a whole number of triangles, a validation before every run.
TEST_F(Kind8EmitTest, VertexCacheRunsCarryTheWholeList) {
    // A list on which a four-set, four-way cache thrashes twice (its runs are 18, 15 and 3 indices).
    const std::vector<uint16_t> list = {7, 8, 5,  11, 4, 15, 15, 0,  1,  0, 3,  7,  7,  7,  12, 4, 13, 3,
                                        7, 3, 14, 6,  1, 1,  7,  15, 14, 2, 12, 12, 11, 12, 1,  7, 15, 5};
    for (const bool simulate : {false, true}) {
        SCOPED_TRACE(simulate);
        Restart();
        image_->words[IMG_REG_1C00] = simulate ? 2u << 2 : 0;
        INDEXED_DRAW_ARGS draw{};
        draw.UseUserIndices = 1;
        draw.UserIndices = list.data();
        const auto count = static_cast<uint32_t>(list.size());
        ASSERT_EQ(EmitVertexCacheRunsKind8(&hal_, &draw, count), 1u);
        const auto packets = Packets();
        std::vector<uint32_t> all;
        for (const Packet& p : packets) {
            EXPECT_EQ(p.Header & 0xFF000000u, 0x28000000u);
            EXPECT_EQ(p.Count() % 3, 0u);
            all.insert(all.end(), p.Body.begin(), p.Body.end());
        }
        EXPECT_EQ(all, std::vector<uint32_t>(list.begin(), list.end()));
        EXPECT_EQ(packets.size(), simulate ? 3u : 1u);
        EXPECT_EQ(E().validations, packets.size());
    }
}

} // namespace
} // namespace draw_kind8_emit_test
