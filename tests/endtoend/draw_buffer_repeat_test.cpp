// Draws from a vertex buffer one after another with no state changed between them, through the loaded modules.
// Such a draw needs nothing but its own draw packet, yet that packet must still carry the draw's own arguments:
// its primitive type and the vertex count Direct3D 9 gives for its primitive count, and a start vertex other
// than the last draw's must reach the engine before the draw.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dxgk/gpu_scheduler.h"
#include "session_devices.h"
#include "shared/command_words.h"
#include "tools/lib/command_stream.h"
#include "tools/lib/loaded_session.h"

namespace {

using orx_tools::Packet;
using orx_tools::PacketKind;
using orx_tools::loaded_run::Session;

// D3DPRIMITIVETYPE
constexpr uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5,
                   kTriangleFan = 6;
constexpr uint32_t kRepeatFormatVertexData = 100; // D3DDDIFMT_VERTEXDATA
constexpr uint32_t kRsFillMode = 8, kFillPoint = 1, kRsShadeMode = 9, kShadeGouraud = 2;
constexpr uint32_t kVertices = 16;

struct Vertex {
    float x, y, z;
    uint32_t colour;
};
constexpr uint32_t kRepeatStride = sizeof(Vertex);

// The vertices a draw of `primitives` primitives reads, as Direct3D 9 defines them.
uint32_t VerticesOf(uint32_t type, uint32_t primitives) {
    switch (type) {
        case kPointList:
            return primitives;
        case kLineList:
            return 2 * primitives;
        case kLineStrip:
            return primitives + 1;
        case kTriangleList:
            return 3 * primitives;
        default: // strips and fans
            return primitives + 2;
    }
}

struct Draw {
    uint32_t type, start, primitives;
};

class BufferDrawsRepeated : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(cases_.StartSession(session_));
        d_ = &session_->Driver();
        PrepareDevice();
    }
    // A case starts on a device nothing has drawn with (orx_test::CaseDevices): the session's own for the test's
    // first case, a new device of the same session, prepared the same way, for each case after it. Starting the
    // modules and the adapter again for every case cost most of the test's time under the emulator.
    void NewDevice() {
        orx_test::CaseDevices::From from;
        d_ = cases_.Next(session_, &from);
        ASSERT_NE(d_, nullptr);
        if (from != orx_test::CaseDevices::From::SessionsOwn)
            PrepareDevice();
    }
    void PrepareDevice() {
        // Fixed function over the session's declaration (position, colour), from a buffer of 16 vertices.
        ASSERT_EQ(d_->funcs.pfnSetVertexShaderFunc(H(), nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnSetPixelShader(H(), nullptr), S_OK);
        HRESULT created = S_OK;
        const D3DDDI_HANDLE buffer =
            d_->CreateResource("repeat vertices", kRepeatFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                               D3DDDI_RESOURCE_VERTEXBUFFER, kVertices * kRepeatStride, 1, 0x7701, &created);
        ASSERT_TRUE(buffer) << std::hex << created;
        std::string answers;
        ASSERT_TRUE(d_->Fill(
            buffer,
            [](uint8_t* data, uint32_t) {
                for (uint32_t i = 0; i < kVertices; ++i) {
                    const Vertex v{float(i % 4) * 0.25f - 0.5f, float(i / 4) * 0.25f - 0.5f, 0.5f, 0xFF000000u | i};
                    std::memcpy(data + i * kRepeatStride, &v, sizeof v);
                }
            },
            &answers))
            << answers;
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, kRepeatStride};
        ASSERT_EQ(d_->funcs.pfnSetStreamSource(H(), &stream), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(H()), S_OK);
    }
    D3DDDI_HANDLE H() const { return d_->handle; }

    // Makes the draws (each preceded by its `before`, when given) and flushes; returns the packets the engine
    // received for them.
    std::vector<Packet> Run(const std::vector<Draw>& draws, const std::function<void(size_t)>& before = nullptr) {
        const size_t from = session_->Gpu().Submissions().size();
        for (size_t i = 0; i < draws.size(); ++i) {
            if (before)
                before(i);
            const D3DDDIARG_DRAWPRIMITIVE draw{draws[i].type, draws[i].start, draws[i].primitives};
            EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &draw, nullptr), S_OK) << "draw " << i;
        }
        EXPECT_EQ(d_->funcs.pfnFlush(H()), S_OK);
        std::vector<Packet> stream;
        const auto& all = session_->Gpu().Submissions();
        for (size_t i = from; i < all.size(); ++i) {
            const bool trailer = all[i].command.size() >= 3 && orx_tools::CheckTrailerValid(all[i].command);
            for (Packet& p : orx_tools::DecodeCommandStream(all[i].command, trailer))
                if (p.kind != PacketKind::Trailer)
                    stream.push_back(std::move(p));
        }
        return stream;
    }

    std::unique_ptr<Session> session_;
    orx_test::CaseDevices cases_;
    orx_tools::loaded_run::Device* d_ = nullptr;
};

// The packets between the draw packets: [k] holds what came after draw k - 1 and before draw k.
std::vector<std::vector<Packet>> SplitAtDraws(const std::vector<Packet>& stream, std::vector<Packet>* draws) {
    std::vector<std::vector<Packet>> between(1);
    for (const Packet& p : stream) {
        if (p.kind == PacketKind::Draw) {
            draws->push_back(p);
            between.emplace_back();
        } else {
            between.back().push_back(p);
        }
    }
    return between;
}

std::string DescribeRepeat(const std::vector<Packet>& packets) {
    std::string s;
    for (const Packet& p : packets)
        s += orx_tools::FormatPacket(p) + "\n";
    return s;
}

bool IsSequential(const Packet& p) {
    return (p.header & 0xF0C00000u) == DRAW_SEQUENTIAL_PACKET;
}
uint32_t TypeOf(const Packet& p) {
    return p.header >> DRAW_TYPE_SHIFT & DRAW_TYPE_MASK;
}
uint32_t CountOf(const Packet& p) {
    return p.header & DRAW_COUNT_MASK;
}

// Each draw of a run without state changes writes one sequential packet of its own type and vertex count; a
// draw of the previous draw's type writes nothing else before it.
TEST_F(BufferDrawsRepeated, EachDrawCarriesItsOwnTypeAndCount) {
    struct Case {
        const char* name;
        std::vector<Draw> draws;
    };
    const Case cases[] = {
        {"the same triangle three times", {{kTriangleList, 0, 1}, {kTriangleList, 0, 1}, {kTriangleList, 0, 1}}},
        {"another primitive count each time", {{kTriangleList, 0, 1}, {kTriangleList, 0, 4}, {kTriangleList, 0, 2}}},
        {"strips and fans",
         {{kTriangleStrip, 0, 3},
          {kTriangleStrip, 0, 3},
          {kTriangleStrip, 0, 6},
          {kTriangleFan, 0, 2},
          {kTriangleFan, 0, 5}}},
        {"lines", {{kLineList, 0, 3}, {kLineList, 0, 3}, {kLineStrip, 0, 4}, {kLineStrip, 0, 7}}},
        {"types alternating", {{kTriangleList, 0, 2}, {kLineStrip, 0, 2}, {kTriangleList, 0, 2}, {kLineStrip, 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        const std::vector<Packet> stream = Run(c.draws);
        std::vector<Packet> draws;
        const std::vector<std::vector<Packet>> between = SplitAtDraws(stream, &draws);
        ASSERT_EQ(draws.size(), c.draws.size()) << DescribeRepeat(stream);
        for (size_t i = 0; i < draws.size(); ++i) {
            SCOPED_TRACE("draw " + std::to_string(i));
            EXPECT_TRUE(IsSequential(draws[i])) << orx_tools::FormatPacket(draws[i]);
            EXPECT_EQ(TypeOf(draws[i]), c.draws[i].type);
            EXPECT_EQ(CountOf(draws[i]), VerticesOf(c.draws[i].type, c.draws[i].primitives));
            if (i > 0 && c.draws[i].type == c.draws[i - 1].type) {
                EXPECT_TRUE(between[i].empty()) << DescribeRepeat(between[i]);
            }
        }
    }
}

// Where the engine fetches stream 0 from, as each submission of a run set it, in stream order beside the draws:
// the stream's address word (0x1C10) carries the buffer's start plus the draw's start offset, the start vertex
// times the stride (Direct3D 9: vertex StartVertex of the stream is the first one drawn). The command buffer
// holds that offset in the word's patch entry; the engine's copy holds the patched address, dword-aligned (the
// fetch steps whole dwords), with the memory kind of the stream in its two low bits.
struct StreamBase {
    bool draw = false;          // a draw packet, not a stream address
    uint32_t patchOffset = 0;   // the patch entry's offset into the allocation
    int64_t fromAllocation = 0; // the engine's word less the address of the allocation the entry names
};
constexpr uint32_t kStream0Address = 0x1C10, kStreamKindBits = 0x3;

std::vector<StreamBase> StreamBasesAndDraws(const std::vector<plat::dxgk::GpuSubmission>& submissions, size_t from) {
    std::vector<StreamBase> out;
    for (size_t i = from; i < submissions.size(); ++i) {
        const plat::dxgk::GpuSubmission& s = submissions[i];
        const bool trailer = s.command.size() >= 3 && orx_tools::CheckTrailerValid(s.command);
        // The engine's copy, decoded the same way: its stream-0 address words in order.
        std::vector<uint32_t> engineWords;
        for (const Packet& p : orx_tools::DecodeCommandStream(s.dma, false))
            if (p.kind == PacketKind::Registers && p.reg <= kStream0Address && kStream0Address < p.reg + 4 * p.count)
                engineWords.push_back(p.values[(kStream0Address - p.reg) / 4]);
        size_t engineIndex = 0;
        for (const Packet& p : orx_tools::DecodeCommandStream(s.command, trailer)) {
            if (p.kind == PacketKind::Draw) {
                out.push_back({true, 0, 0});
                continue;
            }
            if (p.kind != PacketKind::Registers || p.reg > kStream0Address || kStream0Address >= p.reg + 4 * p.count)
                continue;
            const uint32_t byteOffset = 4 * (p.offset + 1 + (kStream0Address - p.reg) / 4);
            StreamBase base;
            base.patchOffset = ~0u;
            for (const D3DDDI_PATCHLOCATIONLIST& entry : s.patches)
                if (entry.PatchOffset == byteOffset) {
                    base.patchOffset = entry.AllocationOffset;
                    if (engineIndex < engineWords.size() && entry.AllocationIndex < s.allocationAddresses.size())
                        base.fromAllocation = int64_t{engineWords[engineIndex] & ~kStreamKindBits} -
                                              s.allocationAddresses[entry.AllocationIndex];
                }
            ++engineIndex;
            out.push_back(base);
        }
    }
    return out;
}

// A draw from another start vertex sends the stream's new start before its packet: the stream address the
// engine fetches from is the buffer's start plus StartVertex x stride. The draw after it from the same start
// writes its packet alone.
TEST_F(BufferDrawsRepeated, AnotherStartVertexIsSent) {
    for (const uint32_t start : {1u, 5u, 10u}) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(NewDevice());
        const size_t from = session_->Gpu().Submissions().size();
        const std::vector<Packet> stream =
            Run({{kTriangleList, 0, 1}, {kTriangleList, 0, 1}, {kTriangleList, start, 1}, {kTriangleList, start, 1}});
        std::vector<Packet> draws;
        const std::vector<std::vector<Packet>> between = SplitAtDraws(stream, &draws);
        ASSERT_EQ(draws.size(), 4u) << DescribeRepeat(stream);
        EXPECT_TRUE(between[1].empty()) << DescribeRepeat(between[1]);
        EXPECT_TRUE(between[3].empty()) << DescribeRepeat(between[3]);
        // The start each draw fetches from: the last stream address set before it.
        const std::vector<StreamBase> events = StreamBasesAndDraws(session_->Gpu().Submissions(), from);
        std::vector<StreamBase> basesAtDraws;
        const StreamBase* last = nullptr;
        for (const StreamBase& e : events) {
            if (!e.draw)
                last = &e;
            else if (last)
                basesAtDraws.push_back(*last);
        }
        ASSERT_EQ(basesAtDraws.size(), 4u) << "a draw without a stream address before it";
        const uint32_t expected[4] = {0, 0, start * kRepeatStride, start * kRepeatStride};
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("draw " + std::to_string(i));
            EXPECT_EQ(basesAtDraws[i].patchOffset, expected[i]);
            EXPECT_EQ(basesAtDraws[i].fromAllocation, int64_t{expected[i]});
        }
    }
}

// A draw that goes the full way between draws of the same arguments with nothing else changed leaves the engine
// fetching from its own start: the draw after it, of the earlier arguments again, must send its own start once
// more, whether the draw between came from another start vertex or from a byte offset (pfnDrawPrimitive2).
TEST_F(BufferDrawsRepeated, ADrawBetweenRepeatsSendsTheStartAgain) {
    struct Case {
        const char* name;
        bool byteOffset;
        uint32_t start; // vertices
    };
    const Case cases[] = {{"another start vertex", false, 5}, {"a byte offset", true, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        const size_t from = session_->Gpu().Submissions().size();
        const D3DDDIARG_DRAWPRIMITIVE repeat{kTriangleList, 0, 2};
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &repeat, nullptr), S_OK);
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &repeat, nullptr), S_OK);
        if (k.byteOffset) {
            const D3DDDIARG_DRAWPRIMITIVE2 other{kTriangleList, k.start * kRepeatStride, 1};
            EXPECT_EQ(d_->funcs.pfnDrawPrimitive2(H(), &other), S_OK);
        } else {
            const D3DDDIARG_DRAWPRIMITIVE other{kTriangleList, k.start, 1};
            EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &other, nullptr), S_OK);
        }
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &repeat, nullptr), S_OK);
        EXPECT_EQ(d_->funcs.pfnDrawPrimitive(H(), &repeat, nullptr), S_OK);
        ASSERT_EQ(d_->funcs.pfnFlush(H()), S_OK);
        std::vector<uint32_t> basesAtDraws;
        const StreamBase* last = nullptr;
        const std::vector<StreamBase> events = StreamBasesAndDraws(session_->Gpu().Submissions(), from);
        for (const StreamBase& e : events) {
            if (!e.draw)
                last = &e;
            else if (last)
                basesAtDraws.push_back(last->patchOffset);
        }
        const std::vector<uint32_t> expected{0, 0, k.start * kRepeatStride, 0, 0};
        EXPECT_EQ(basesAtDraws, expected);
    }
}

// A state changed between two draws of the same arguments still reaches the engine: point fill turns the
// triangles of the next draw into points (with Gouraud shading and no culling the engine draws them as a point
// list), a draw after it with nothing changed stays points, and solid fill turns them back.
TEST_F(BufferDrawsRepeated, FillModeChangeReachesTheDrawPacket) {
    const std::vector<Draw> draws(4, Draw{kTriangleList, 0, 2});
    const uint32_t fill[4] = {3, kFillPoint, kFillPoint, 3}; // D3DFILL_SOLID, point, point, solid
    const D3DDDIARG_RENDERSTATE shade{kRsShadeMode, kShadeGouraud};
    ASSERT_EQ(d_->funcs.pfnSetRenderState(H(), &shade), S_OK);
    const std::vector<Packet> stream = Run(draws, [&](size_t i) {
        if (i > 0 && fill[i] == fill[i - 1])
            return;
        const D3DDDIARG_RENDERSTATE rs{kRsFillMode, fill[i]};
        EXPECT_EQ(d_->funcs.pfnSetRenderState(H(), &rs), S_OK);
    });
    std::vector<Packet> packets;
    SplitAtDraws(stream, &packets);
    ASSERT_EQ(packets.size(), 4u) << DescribeRepeat(stream);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("draw " + std::to_string(i));
        EXPECT_EQ(TypeOf(packets[i]), fill[i] == kFillPoint ? kPointList : kTriangleList);
        EXPECT_EQ(CountOf(packets[i]), 6u);
    }
}

} // namespace
