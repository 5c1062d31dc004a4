// The draw functions' argument checks at each edge, through the loaded modules' device functions, in one sequence
// of draws and state changes: the last draw a buffer holds and the first it does not, with an offset, with a
// second stream shorter than the first, after the stream is bound again to a smaller buffer, after the declaration
// changes to one reading another stream, at the end of 16- and 32-bit index buffers, with a negative base vertex,
// and with counts whose vertices or index bytes do not fit 32 bits. Each answer is worked out here from the sizes
// the test bound, as Direct3D 9 defines a draw's reach (a stream holds vertex v when offset + v x stride + the bytes
// the declaration reads of it lie inside its buffer; an index buffer holds indices [start, start + count) when
// their bytes do), and each draw follows others that the driver accepted and may have kept state from: a refused
// draw answers D3DERR_INVALIDCALL and writes nothing into the command buffer (the flush after it submits nothing),
// an accepted one reaches the engine, which draws it without refusing it or reaching outside an allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orx_build_paths.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace draw_argument_edges_test {
namespace {

namespace run = orx_tools::loaded_run;

constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
// D3DPRIMITIVETYPE
constexpr uint32_t kPointList = 1, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5;
constexpr uint32_t kFormatVertexData = 100, kFormatIndex16 = 101, kFormatIndex32 = 102;
// D3DDECLTYPE and D3DDECLUSAGE
constexpr uint8_t kFloat2 = 1, kFloat3 = 2, kColor = 4, kPosition = 0, kTexCoord = 5, kColour = 10;
constexpr uint32_t kVertexBytes = 16; // position and colour, as the session's shaders read them
constexpr uint16_t kIndexValue = 2;   // every index: vertex 2 moved by the base vertex

// Direct3D 9's vertex (or index) count of `primitives` primitives.
uint64_t VerticesOf(uint32_t type, uint64_t primitives) {
    if (primitives == 0)
        return 0;
    switch (type) {
        case kPointList:
            return primitives;
        case kLineStrip:
            return primitives + 1;
        case kTriangleList:
            return 3 * primitives;
        default:
            return primitives + 2;
    }
}

// What the test bound, to work out each answer from.
struct Bound {
    uint64_t size = 0, offset = 0, stride = 0;
};
struct StreamRead {
    uint32_t stream, bytes;
};

class DrawArgumentEdges : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
        ASSERT_EQ(D().funcs.pfnFlush(D().handle), S_OK);
        session_->Gpu().WaitIdle();
        session_->Gpu().Engine().ClearFaults();
    }
    run::Device& D() { return session_->Driver(); }

    // A buffer of `bytes`: vertices all at one point (nothing to rasterise), or indices all kIndexValue.
    D3DDDI_HANDLE Buffer(uint32_t format, uint32_t bytes, uintptr_t runtimeHandle) {
        HRESULT created = S_OK;
        const uint32_t flags = format == kFormatVertexData ? D3DDDI_RESOURCE_VERTEXBUFFER : D3DDDI_RESOURCE_INDEXBUFFER;
        D3DDDI_HANDLE h =
            D().CreateResource("edge buffer", format, D3DDDIPOOL_VIDEOMEMORY, flags, bytes, 1, runtimeHandle, &created);
        EXPECT_NE(h, nullptr) << std::hex << created;
        if (!h)
            return nullptr;
        std::string answers;
        bool filled = false;
        if (format == kFormatVertexData) {
            fillBytes_ = bytes;
            filled = D().Fill(
                h,
                [](uint8_t* data, uint32_t) {
                    const run::RunVertex v{0.0f, 0.0f, 0.5f, 0xFFFFFFFFu};
                    for (uint32_t i = 0; i + sizeof v <= fillBytes_; i += sizeof v)
                        std::memcpy(data + i, &v, sizeof v);
                },
                &answers);
        } else if (format == kFormatIndex16) {
            filled = D().Fill(
                h,
                [](uint8_t* data, uint32_t) {
                    for (uint32_t i = 0; i < kIndexBufferIndices; ++i)
                        std::memcpy(data + 2 * i, &kIndexValue, 2);
                },
                &answers);
        } else {
            filled = D().Fill(
                h,
                [](uint8_t* data, uint32_t) {
                    const uint32_t value = kIndexValue;
                    for (uint32_t i = 0; i < kIndexBufferIndices; ++i)
                        std::memcpy(data + 4 * i, &value, 4);
                },
                &answers);
        }
        EXPECT_TRUE(filled) << answers;
        return h;
    }
    D3DDDI_HANDLE Declaration(const std::vector<D3DDDIVERTEXELEMENT>& elements) {
        D3DDDIARG_CREATEVERTEXSHADERDECL decl{static_cast<uint32_t>(elements.size()), nullptr};
        EXPECT_EQ(D().funcs.pfnCreateVertexShaderDecl(D().handle, &decl, elements.data()), S_OK);
        return decl.ShaderHandle;
    }
    void Declare(D3DDDI_HANDLE decl, std::vector<StreamRead> reads) {
        ASSERT_EQ(D().funcs.pfnSetVertexShaderDecl(D().handle, decl), S_OK);
        reads_ = std::move(reads);
    }
    void BindStream(uint32_t stream, D3DDDI_HANDLE buffer, uint32_t bytes, uint32_t offset, uint32_t stride) {
        const D3DDDIARG_SETSTREAMSOURCE s{stream, buffer, offset, stride};
        ASSERT_EQ(D().funcs.pfnSetStreamSource(D().handle, &s), S_OK);
        streams_[stream] = Bound{bytes, offset, stride};
    }
    void BindIndices(D3DDDI_HANDLE buffer, uint32_t bytes, uint32_t indexSize) {
        const D3DDDIARG_SETINDICES s{buffer, indexSize};
        ASSERT_EQ(D().funcs.pfnSetIndices(D().handle, &s), S_OK);
        indexBytes_ = bytes;
        indexSize_ = indexSize;
    }

    // Every stream the declaration reads holds vertices [first, first + count) (Direct3D 9's rule).
    bool StreamsHold(int64_t first, uint64_t count) const {
        if (count == 0)
            return true;
        if (first < 0)
            return false;
        for (const StreamRead& r : reads_) {
            const Bound& b = streams_[r.stream];
            const uint64_t last = uint64_t(first) + count - 1;
            // offset + last x stride + bytes <= size, without a product that could wrap: strides here are small.
            if (b.offset + r.bytes > b.size || last > (b.size - b.offset - r.bytes) / b.stride)
                return false;
        }
        return true;
    }

    // The draw's answer and what it left: nothing written when refused, one clean engine draw when accepted.
    void Expect(const std::string& name, bool accepted, HRESULT answer) {
        SCOPED_TRACE(name);
        auto& gpu = session_->Gpu();
        EXPECT_EQ(answer, accepted ? S_OK : kInvalidCall);
        const size_t submissions = gpu.Submissions().size();
        const size_t draws = gpu.Engine().Draws3D().size();
        EXPECT_EQ(D().funcs.pfnFlush(D().handle), S_OK);
        gpu.WaitIdle();
        if (!accepted) {
            EXPECT_EQ(gpu.Submissions().size(), submissions) << "a refused draw wrote into the command buffer";
            EXPECT_EQ(gpu.Engine().Draws3D().size(), draws);
        } else {
            ASSERT_EQ(gpu.Engine().Draws3D().size(), draws + 1);
            const char* refused = gpu.Engine().Draws3D().back().refused;
            EXPECT_EQ(refused, nullptr) << refused;
        }
        EXPECT_EQ(gpu.Engine().FaultCount(), 0u) << "the engine reached outside an allocation";
    }
    // A non-indexed draw twice (the second may find the first's state kept), each held to the rule.
    void Draw(const std::string& name, uint32_t type, uint32_t start, uint32_t primitives) {
        const bool accepted = StreamsHold(start, VerticesOf(type, primitives));
        for (const char* turn : {", first", ", repeated"}) {
            const D3DDDIARG_DRAWPRIMITIVE draw{type, start, primitives};
            Expect(name + turn, accepted, D().funcs.pfnDrawPrimitive(D().handle, &draw, nullptr));
        }
    }
    // An indexed triangle list twice: the named vertices [base + minIndex, + vertices) and the indices.
    void DrawIndexed(const std::string& name, int32_t base, uint32_t minIndex, uint32_t vertices, uint32_t startIndex,
                     uint32_t triangles) {
        const bool indicesFit =
            (uint64_t{startIndex} + VerticesOf(kTriangleList, triangles)) * indexSize_ <= indexBytes_;
        const bool accepted = indicesFit && StreamsHold(int64_t{base} + minIndex, vertices);
        for (const char* turn : {", first", ", repeated"}) {
            const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kTriangleList, base, minIndex, vertices, startIndex, triangles};
            Expect(name + turn, accepted, D().funcs.pfnDrawIndexedPrimitive(D().handle, &draw));
        }
    }

    static inline uint32_t fillBytes_ = 0; // the vertex buffer being filled (the fill takes no capture)
    static constexpr uint32_t kIndexBufferIndices = 30;
    std::unique_ptr<run::Session> session_;
    Bound streams_[16];
    std::vector<StreamRead> reads_;
    uint64_t indexBytes_ = 0;
    uint32_t indexSize_ = 2;
};

TEST_F(DrawArgumentEdges, EachDrawIsHeldToTheBuffersBoundAtItsTime) {
    const D3DDDI_HANDLE forty = Buffer(kFormatVertexData, 40 * kVertexBytes, 0x7B01);
    const D3DDDI_HANDLE five = Buffer(kFormatVertexData, 5 * kVertexBytes, 0x7B02);
    const D3DDDI_HANDLE three = Buffer(kFormatVertexData, 3 * kVertexBytes, 0x7B03);
    const D3DDDI_HANDLE coords = Buffer(kFormatVertexData, 10 * 8, 0x7B04); // ten texture coordinates
    const D3DDDI_HANDLE indices16 = Buffer(kFormatIndex16, kIndexBufferIndices * 2, 0x7B05);
    const D3DDDI_HANDLE indices32 = Buffer(kFormatIndex32, kIndexBufferIndices * 4, 0x7B06);
    ASSERT_TRUE(forty && five && three && coords && indices16 && indices32);
    const D3DDDI_HANDLE fromStream0 = Declaration({{0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kColor, 0, kColour, 0}});
    const D3DDDI_HANDLE withCoords = Declaration(
        {{0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kColor, 0, kColour, 0}, {1, 0, kFloat2, 0, kTexCoord, 0}});
    const D3DDDI_HANDLE fromStream2 = Declaration({{2, 0, kFloat3, 0, kPosition, 0}, {2, 12, kColor, 0, kColour, 0}});
    ASSERT_TRUE(fromStream0 && withCoords && fromStream2);

    Declare(fromStream0, {{0, kVertexBytes}});
    BindStream(0, forty, 40 * kVertexBytes, 0, kVertexBytes);
    Draw("13 triangles from vertex 0", kTriangleList, 0, 13);
    Draw("13 triangles to the last vertex", kTriangleList, 1, 13);
    Draw("13 triangles one vertex past", kTriangleList, 2, 13);
    Draw("the last point", kPointList, 39, 1);
    Draw("a point past the end", kPointList, 40, 1);
    Draw("a strip to the last vertex", kTriangleStrip, 0, 38);
    Draw("a strip one past", kTriangleStrip, 0, 39);
    Draw("a line strip from the last vertex", kLineStrip, 39, 1);
    Draw("triangles whose vertices overflow 32 bits", kTriangleList, 0, 0x55555556);
    Draw("the last point again, after those", kPointList, 39, 1);

    // An offset takes its bytes off the front: 32 bytes leave 38 vertices, 36 bytes leave 37.
    BindStream(0, forty, 40 * kVertexBytes, 32, kVertexBytes);
    Draw("38 points after an offset of two vertices", kPointList, 0, 38);
    Draw("39 points after it", kPointList, 0, 39);
    BindStream(0, forty, 40 * kVertexBytes, 36, kVertexBytes);
    Draw("37 points after an offset of 36 bytes", kPointList, 0, 37);
    Draw("38 points after it", kPointList, 0, 38);
    BindStream(0, forty, 40 * kVertexBytes, 0, kVertexBytes);

    // A second stream of ten coordinates holds the draw to ten vertices, whatever the first holds.
    Declare(withCoords, {{0, kVertexBytes}, {1, 8}});
    BindStream(1, coords, 10 * 8, 0, 8);
    Draw("ten points over both streams", kPointList, 0, 10);
    Draw("eleven points over both streams", kPointList, 0, 11);
    Draw("the tenth point alone", kPointList, 9, 1);
    Draw("the eleventh point alone", kPointList, 10, 1);

    // Stream 0 bound again to a buffer of five vertices after draws of six from the larger one.
    Declare(fromStream0, {{0, kVertexBytes}});
    Draw("six points from the forty", kPointList, 0, 6);
    BindStream(0, five, 5 * kVertexBytes, 0, kVertexBytes);
    Draw("six points from the five", kPointList, 0, 6);
    Draw("five points from the five", kPointList, 0, 5);
    BindStream(0, forty, 40 * kVertexBytes, 0, kVertexBytes);
    Draw("six points from the forty again", kPointList, 0, 6);

    // The declaration changed to one reading stream 2, bound to three vertices: stream 0 no longer counts.
    BindStream(2, three, 3 * kVertexBytes, 0, kVertexBytes);
    Declare(fromStream2, {{2, kVertexBytes}});
    Draw("four points from stream 2", kPointList, 0, 4);
    Draw("three points from stream 2", kPointList, 0, 3);
    Declare(fromStream0, {{0, kVertexBytes}});
    Draw("four points from stream 0 again", kPointList, 0, 4);

    // Indexed triangle lists: every index is vertex 2 moved by the base vertex, inside the range named.
    for (const uint32_t indexSize : {2u, 4u}) {
        const std::string of = indexSize == 2 ? " (16-bit indices)" : " (32-bit indices)";
        BindIndices(indexSize == 2 ? indices16 : indices32, kIndexBufferIndices * indexSize, indexSize);
        DrawIndexed("the last three indices" + of, 0, 0, 40, 27, 1);
        DrawIndexed("one index past the index buffer" + of, 0, 0, 40, 28, 1);
        DrawIndexed("all thirty indices" + of, 0, 0, 40, 0, 10);
        DrawIndexed("thirty-three indices" + of, 0, 0, 40, 0, 11);
        DrawIndexed("a start index whose bytes overflow 32 bits" + of, 0, 0, 40, 0x7FFFFFFE, 1);
        // A negative base vertex over a stream bound three vertices in (so that the stream's address the engine
        // is given, moved back by the base vertex, still lies inside the buffer): 37 vertices from the offset.
        BindStream(0, forty, 40 * kVertexBytes, 3 * kVertexBytes, kVertexBytes);
        DrawIndexed("a negative base vertex the minimum index brings back to 0" + of, -2, 2, 37, 0, 1);
        DrawIndexed("one more vertex named from it" + of, -2, 2, 38, 0, 1);
        DrawIndexed("a negative base vertex one short of it" + of, -3, 2, 37, 0, 1);
        BindStream(0, forty, 40 * kVertexBytes, 0, kVertexBytes);
        DrawIndexed("named vertices to the last" + of, 1, 2, 37, 0, 1);
        DrawIndexed("named vertices one past the last" + of, 1, 2, 38, 0, 1);
        // Stream 0 bound to five vertices: the same named range no longer fits.
        BindStream(0, five, 5 * kVertexBytes, 0, kVertexBytes);
        DrawIndexed("the five vertices named" + of, 0, 2, 3, 0, 1);
        DrawIndexed("six vertices named from five" + of, 0, 0, 6, 0, 1);
        BindStream(0, forty, 40 * kVertexBytes, 0, kVertexBytes);
        DrawIndexed("six vertices named from forty" + of, 0, 0, 6, 0, 1);
    }
}

} // namespace
} // namespace draw_argument_edges_test
