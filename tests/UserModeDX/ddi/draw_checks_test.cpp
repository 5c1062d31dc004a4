// The draw functions' argument checks as the runtime meets them: a draw whose vertices or indices lie outside
// the buffers bound to the streams the declaration reads, or whose primitive type is not one of Direct3D 9's,
// answers D3DERR_INVALIDCALL and reaches no draw (nothing is emitted); a draw that fits reaches the draw module
// with the runtime's arguments. The expected answers are computed from the buffer sizes as Direct3D 9 defines
// a vertex's bytes: offset + vertex x stride + the bytes the declaration reads of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/state/vertex_decl.h"
#include "UserModeDX/surface/hal_surface.h"
#include "device_fixture.h"

namespace draw_checks_test {

namespace {

using orx_test::DevDoubles;
using orx_test::DeviceFunctionTest;

constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
constexpr uint32_t kPointList = 1, kLineStrip = 3, kTriangleList = 4, kTriangleStrip = 5, kTriangleFan = 6;

// A buffer resource of one surface of a given size, as the device functions name it.
struct Buffer {
    HAL_SURFACE surface{};
    std::vector<uint8_t> storage;
    explicit Buffer(uint32_t bytes) {
        surface.Size = bytes;
        storage.assign(LhResourceBytes(1), 0);
        Resource()->Count = 1;
        Resource()->Surfaces[0] = &surface;
    }
    LH_RESOURCE* Resource() { return reinterpret_cast<LH_RESOURCE*>(storage.data()); }
};

// The vertices a number of primitives takes (Direct3D 9's count per primitive type).
uint64_t VerticesOf(uint32_t type, uint64_t primitives) {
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

// The first chip type whose row has (or lacks) the engine's zero-stride stream form.
uint32_t ChipTypeWithZeroStrideForm(bool form) {
    for (uint32_t t = 0; t < 64; ++t)
        if (UmdChipTraits(t).ZeroStrideStreamFlag == form)
            return t;
    ADD_FAILURE() << "no chip type " << (form ? "with" : "without") << " the zero-stride form";
    return 0;
}

class DrawCheckTest : public DeviceFunctionTest {
protected:
    void SetUp() override {
        DeviceFunctionTest::SetUp();
        c = lh->Hal->Current3D;
        ASSERT_NE(c, nullptr);
        BindBackBuffer();
    }
    void TearDown() override {
        if (c)
            c->currentHwDecl = nullptr; // the test's declaration is not the device's to free
        DeviceFunctionTest::TearDown();
    }
    // A declaration that reads `bytes` of each vertex from each of the streams.
    void Declare(std::vector<std::pair<uint8_t, uint16_t>> streams) {
        decl = std::make_unique<HW_VERTEX_DECL>();
        decl->StreamCount = static_cast<uint8_t>(streams.size());
        for (size_t i = 0; i < streams.size(); ++i)
            decl->Streams[i] = HW_DECL_STREAM{streams[i].first, 0, streams[i].second};
        c->currentHwDecl = decl.get();
    }
    void Bind(uint32_t stream, Buffer& buffer, uint32_t offset, uint32_t stride) {
        const D3DDDIARG_SETSTREAMSOURCE s{stream, buffer.Resource(), offset, stride};
        ASSERT_EQ(funcs.pfnSetStreamSource(device, &s), S_OK);
    }
    CONTEXT_3D* c = nullptr;
    std::unique_ptr<HW_VERTEX_DECL> decl;
};

// Non-indexed draws from a 4 KB buffer at stride 20 (204 whole vertices): the range [start, start + vertices)
// must end inside the buffer; wider or far-off draws are refused whole, draws of an unknown type too.
TEST_F(DrawCheckTest, NonIndexedDrawsStayInsideTheirVertexBuffer) {
    constexpr uint32_t kBytes = 4096, kStride = 20;
    Buffer vb(kBytes);
    Declare({{0, kStride}});
    Bind(0, vb, 0, kStride);
    struct Case {
        const char* name;
        uint32_t type, start, primitives;
    };
    const Case cases[] = {
        {"204 vertices as a triangle list", kTriangleList, 0, 68},
        {"the same one vertex later", kTriangleList, 1, 68},
        {"100,000 triangles", kTriangleList, 0, 100000},
        {"a start vertex of 0x7FFFFFFF", kTriangleList, 0x7FFFFFFF, 1},
        {"a count whose vertices overflow 32 bits", kTriangleList, 0, 0x55555556},
        {"a strip to the last vertex", kTriangleStrip, 2, 200},
        {"a fan one vertex past", kTriangleFan, 2, 201},
        {"the last point", kPointList, 203, 1},
        {"a point past the end", kPointList, 204, 1},
        {"a line strip to the last vertex", kLineStrip, 100, 103},
        {"no primitives", kTriangleList, 5000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t vertices = VerticesOf(k.type, k.primitives);
        const bool fits = vertices == 0 || (uint64_t{k.start} + vertices) * kStride <= kBytes;
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWPRIMITIVE draw{k.type, k.start, k.primitives};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), fits ? S_OK : kInvalidCall);
        ASSERT_EQ(DevDoubles().Count("HalDrawPrimitive"), fits ? 1u : 0u);
        if (fits) { // the draw module gets the runtime's own start
            EXPECT_EQ(DevDoubles().Last("HalDrawPrimitive")->args[2], k.start);
        }
    }
    // Primitive types outside D3DPT_POINTLIST..D3DPT_TRIANGLEFAN, in every draw function.
    for (uint32_t type : {0u, 7u, 99u}) {
        SCOPED_TRACE(type);
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWPRIMITIVE draw{type, 0, 1};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), kInvalidCall);
        const D3DDDIARG_DRAWPRIMITIVE2 draw2{type, 0, 1};
        EXPECT_EQ(funcs.pfnDrawPrimitive2(device, &draw2), kInvalidCall);
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed{type, 0, 0, 3, 0, 1};
        EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &indexed), kInvalidCall);
        const uint16_t indices[3] = {0, 1, 2};
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 indexed2{type, 0, 0, 3, 0, 1};
        EXPECT_EQ(funcs.pfnDrawIndexedPrimitive2(device, &indexed2, 2, indices, nullptr), kInvalidCall);
        EXPECT_TRUE(DevDoubles().log.empty());
    }
}

// A stride of 2^31 bytes (whole dwords, so the stride itself passes): the last vertex of a draw times it reaches
// past 64 bits for a start and count near their ends, and such a draw must be refused as any other past the buffer,
// not let through by a product that wrapped. The reference compares without a product: last <= (size - offset -
// bytes) / stride.
TEST_F(DrawCheckTest, AStrideWhoseProductWithTheLastVertexWrapsIsStillHeldToTheBuffer) {
    constexpr uint32_t kBytes = 4096, kDeclBytes = 16, kStride = 0x80000000u;
    Buffer vb(kBytes);
    Declare({{0, kDeclBytes}});
    Bind(0, vb, 0, kStride);
    struct Case {
        const char* name;
        uint32_t type, start, primitives;
    };
    const Case cases[] = {
        {"the first vertex", kPointList, 0, 1},
        {"the second vertex", kPointList, 1, 1},
        {"a last vertex of 2^33: the product is 2^64", kTriangleList, 0xFFFFFFFFu, 0x55555556u},
        {"a last vertex of 2^32 + 2^31", kPointList, 0xFFFFFFFFu, 0x80000001u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t last = uint64_t{k.start} + VerticesOf(k.type, k.primitives) - 1;
        const bool fits = last <= (kBytes - kDeclBytes) / kStride;
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWPRIMITIVE draw{k.type, k.start, k.primitives};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), fits ? S_OK : kInvalidCall);
        EXPECT_EQ(DevDoubles().Count("HalDrawPrimitive"), fits ? 1u : 0u);
    }
}

// Every stream the declaration reads holds the range at its own offset and stride: a second, smaller stream
// refuses what the first would hold; a stream of stride 0 (one vertex for all) holds any count on a chip with the
// engine's zero-stride form (the other chips: AStrideZeroStreamHoldsWhatTheEngineFetches); a stream the
// declaration does not read is not consulted; a stride smaller than the declaration's bytes reads a stride.
TEST_F(DrawCheckTest, EveryStreamTheDeclarationReadsHoldsTheRange) {
    const uint32_t originalChip = c->chipType;
    c->chipType = ChipTypeWithZeroStrideForm(true);
    Buffer big(4000), small(100), single(12), unread(4);
    Declare({{0, 16}, {3, 8}, {5, 12}});
    Bind(0, big, 0, 16);    // 250 vertices
    Bind(3, small, 36, 8);  // (100 - 36) / 8 = 8 vertices
    Bind(5, single, 0, 0);  // stride 0: the one vertex for every vertex
    Bind(7, unread, 0, 64); // not in the declaration
    struct Case {
        uint32_t start, points;
        HRESULT answer;
    };
    const Case cases[] = {{0, 8, S_OK}, {0, 9, kInvalidCall}, {7, 1, S_OK}, {8, 1, kInvalidCall}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start * 100 + k.points);
        const D3DDDIARG_DRAWPRIMITIVE draw{kPointList, k.start, k.points};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), k.answer);
    }
    // The single vertex of stride 0 must itself lie inside: 12 bytes at offset 4 do not.
    Bind(5, single, 4, 0);
    const D3DDDIARG_DRAWPRIMITIVE one{kPointList, 0, 1};
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &one, nullptr), kInvalidCall);
    Bind(5, single, 0, 0);
    // Stream 3 bound at stride 4 under 8 declared bytes: the fetch steps 4 bytes and reads 4 of each vertex, so
    // 16 vertices fit in the 64 bytes after the offset.
    Bind(3, small, 36, 4);
    const D3DDDIARG_DRAWPRIMITIVE sixteen{kPointList, 0, 16}, seventeen{kPointList, 0, 17};
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &sixteen, nullptr), S_OK);
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &seventeen, nullptr), kInvalidCall);
    c->chipType = originalChip;
}

// Indexed draws: the vertices [base + MinIndex, base + MinIndex + NumVertices) lie inside every stream and the
// indices [StartIndex, StartIndex + count) inside the index buffer, by the index size it was bound with.
TEST_F(DrawCheckTest, IndexedDrawsStayInsideTheirVertexAndIndexBuffers) {
    constexpr uint32_t kStride = 20, kVertexBytes = 4096, kIndexBytes = 600;
    Buffer vb(kVertexBytes), ib(kIndexBytes);
    Declare({{0, kStride}});
    Bind(0, vb, 0, kStride);
    struct Case {
        const char* name;
        uint32_t indexSize;
        int32_t base;
        uint32_t minIndex, vertices, startIndex, triangles;
    };
    const Case cases[] = {
        {"all of both buffers, 16-bit", 2, 0, 0, 204, 0, 100},
        {"a negative base vertex brought back by the minimum index", 2, -2, 2, 204, 0, 1},
        {"a base vertex of -1,000,000", 2, -1000000, 0, 3, 0, 1},
        {"one vertex past the buffer", 2, 1, 0, 204, 0, 1},
        {"the minimum index past the buffer", 2, 0, 60000, 3, 0, 1},
        {"the last three indices", 2, 0, 0, 3, 297, 1},
        {"one index past the index buffer", 2, 0, 0, 3, 298, 1},
        {"a start index far past it", 2, 0, 0, 3, 0x7FFFFFF0, 1},
        {"32-bit indices: the last three", 4, 0, 0, 3, 147, 1},
        {"32-bit indices: one past", 4, 0, 0, 3, 148, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const D3DDDIARG_SETINDICES bound{ib.Resource(), k.indexSize};
        ASSERT_EQ(funcs.pfnSetIndices(device, &bound), S_OK);
        const int64_t first = int64_t{k.base} + k.minIndex;
        const bool vertexFits = first >= 0 && (first + k.vertices) * kStride <= kVertexBytes;
        const bool indexFits = (uint64_t{k.startIndex} + 3ull * k.triangles) * k.indexSize <= kIndexBytes;
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kTriangleList, k.base,       k.minIndex,
                                                  k.vertices,    k.startIndex, k.triangles};
        EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &draw), vertexFits && indexFits ? S_OK : kInvalidCall);
        EXPECT_EQ(DevDoubles().Count("HalDrawIndexedPrimitive"), vertexFits && indexFits ? 1u : 0u);
    }
}

// The engine fetches a stream at a stride of whole dwords: a stream the declaration reads bound at any other
// stride would be stepped at the wrong distance (garbage geometry), so its draws are refused, indexed or not;
// a stream the declaration does not read may have any stride, and stride 0 (one vertex for all) is whole.
TEST_F(DrawCheckTest, StreamsReadAtStridesOfWholeDwordsOnly) {
    Buffer read(4096), unread(4096), ib(64);
    Declare({{0, 12}});
    const D3DDDIARG_SETINDICES indices{ib.Resource(), 2};
    ASSERT_EQ(funcs.pfnSetIndices(device, &indices), S_OK);
    for (const uint32_t stride : {0u, 12u, 13u, 14u, 15u, 16u, 18u, 20u, 21u}) {
        SCOPED_TRACE(stride);
        Bind(0, read, 0, stride);
        Bind(1, unread, 0, 13);
        const HRESULT expected = stride % 4 == 0 ? S_OK : kInvalidCall;
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 2};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), expected);
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed{kTriangleList, 0, 0, 6, 0, 2};
        EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &indexed), expected);
        const size_t drawn = expected == S_OK ? 1u : 0u;
        EXPECT_EQ(DevDoubles().Count("HalDrawPrimitive"), drawn);
        EXPECT_EQ(DevDoubles().Count("HalDrawIndexedPrimitive"), drawn);
    }
}

// Direct3D 9 draws only from what is bound: a stream the declaration reads with no vertex buffer and no
// application memory, or an indexed draw with no index buffer and no application indices, is refused whole;
// application memory on either has no size to check and passes.
TEST_F(DrawCheckTest, DrawsFromStreamsOrIndicesWithNothingBoundAreRefused) {
    Buffer vb(4096), ib(64);
    const uint8_t memoryVertices[64] = {};
    const uint16_t memoryIndices[3] = {0, 1, 2};
    Declare({{0, 12}, {2, 4}});
    struct Case {
        const char* name;
        bool stream0, stream2Buffer, stream2Memory, indexBuffer, indexMemory;
        bool drawAccepted, indexedAccepted;
    };
    const Case cases[] = {
        {"everything bound", true, true, false, true, false, true, true},
        {"stream 2 never bound", true, false, false, true, false, false, false},
        {"stream 2 from application memory", true, false, true, true, false, true, true},
        {"no index buffer", true, true, false, false, false, true, false},
        {"application indices", true, true, false, false, true, true, true},
        {"stream 0 never bound", false, true, false, true, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Nothing bound on any stream or as indices at the start of each case.
        for (CONTEXT3D_STREAM& s : c->streams) {
            s = CONTEXT3D_STREAM{};
            s.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        }
        c->indices = CONTEXT3D_INDEX_BINDING{};
        c->indices.sourcePool = CONTEXT3D_POOL_USER_MEMORY;
        if (k.stream0)
            Bind(0, vb, 0, 12);
        if (k.stream2Buffer)
            Bind(2, vb, 0, 4);
        if (k.stream2Memory) {
            const D3DDDIARG_SETSTREAMSOURCEUM um{2, 4};
            ASSERT_EQ(funcs.pfnSetStreamSourceUm(device, &um, memoryVertices), S_OK);
        }
        if (k.indexBuffer) {
            const D3DDDIARG_SETINDICES bound{ib.Resource(), 2};
            ASSERT_EQ(funcs.pfnSetIndices(device, &bound), S_OK);
        }
        if (k.indexMemory) {
            ASSERT_EQ(funcs.pfnSetIndicesUm(device, 2, memoryIndices), S_OK);
        }
        DevDoubles().log.clear();
        const D3DDDIARG_DRAWPRIMITIVE draw{kTriangleList, 0, 1};
        EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), k.drawAccepted ? S_OK : kInvalidCall);
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE indexed{kTriangleList, 0, 0, 3, 0, 1};
        EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &indexed), k.indexedAccepted ? S_OK : kInvalidCall);
        EXPECT_EQ(DevDoubles().Count("HalDrawPrimitive"), k.drawAccepted ? 1u : 0u);
        EXPECT_EQ(DevDoubles().Count("HalDrawIndexedPrimitive"), k.indexedAccepted ? 1u : 0u);
    }
}

// A stream bound at stride 0 gives every vertex the same data. A chip with the engine's zero-stride form fetches
// its one vertex for any draw; on the others the vertex fetch steps the declaration's bytes of the stream (16
// here), from the stream's offset, one vertex per vertex the engine fetches: a sequential draw's count, an
// indexed draw's highest named index + 1 (the start and the base vertex move a stream by its stride, 0). A draw
// that would step past the buffer is refused there.
TEST_F(DrawCheckTest, AStrideZeroStreamHoldsWhatTheEngineFetches) {
    constexpr uint32_t kDeclBytes = 16, kBytes = 4 * kDeclBytes; // four vertices of the declaration's size
    Buffer vb(kBytes), ib(600);
    Declare({{0, kDeclBytes}});
    Bind(0, vb, 0, 0);
    const D3DDDIARG_SETINDICES indices{ib.Resource(), 2};
    ASSERT_EQ(funcs.pfnSetIndices(device, &indices), S_OK);
    struct Case {
        const char* name;
        bool indexed;
        uint32_t start;    // start vertex, or base vertex of an indexed draw
        uint32_t vertices; // points, or the indexed draw's NumVertices from MinIndex 0
        uint32_t minIndex;
    };
    const Case cases[] = {
        {"4 points", false, 0, 4, 0},
        {"5 points", false, 0, 5, 0},
        {"4 points from vertex 1000", false, 1000, 4, 0},
        {"indices naming 4 vertices", true, 0, 4, 0},
        {"indices naming 5 vertices", true, 0, 5, 0},
        {"indices naming vertices 2 to 4", true, 0, 3, 2},
        {"indices naming 4 vertices from base vertex 1000", true, 1000, 4, 0},
    };
    const uint32_t originalChip = c->chipType;
    for (const bool form : {true, false}) {
        c->chipType = ChipTypeWithZeroStrideForm(form);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (form ? ", zero-stride form" : ", no zero-stride form"));
            // What the engine fetches: one vertex, or vertices 0 .. last at the declaration's size.
            const uint64_t last = k.indexed ? uint64_t{k.minIndex} + k.vertices - 1 : k.vertices - 1;
            const bool fits = form || (last + 1) * kDeclBytes <= kBytes;
            if (k.indexed) {
                const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{
                    kPointList, static_cast<int32_t>(k.start), k.minIndex, k.vertices, 0, 1};
                EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &draw), fits ? S_OK : kInvalidCall);
            } else {
                const D3DDDIARG_DRAWPRIMITIVE draw{kPointList, k.start, k.vertices};
                EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), fits ? S_OK : kInvalidCall);
            }
        }
    }
    c->chipType = originalChip;
}

// Direct3D 9 never lets render target 0 be null: a draw with nothing bound there (the runtime never sends one)
// is refused by every draw function before anything is emitted, whatever else it names; with the target bound
// again the same draws reach the draw module.
TEST_F(DrawCheckTest, EveryDrawFunctionRefusesADrawWithoutRenderTargetZero) {
    Buffer vb(4096);
    Declare({{0, 16}});
    Bind(0, vb, 0, 16);
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_EQ(funcs.pfnSetIndicesUm(device, 2, indices), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE dp{kTriangleList, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE dip{kTriangleList, 0, 0, 3, 0, 1};
    const D3DDDIARG_DRAWPRIMITIVE2 dp2{kTriangleList, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 dip2{kTriangleList, 0, 0, 3, 0, 1};
    struct Entry {
        const char* reached;
        std::function<HRESULT()> call;
    };
    const Entry entries[] = {
        {"HalDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(device, &dp, nullptr); }},
        {"HalDrawIndexedPrimitive", [&] { return funcs.pfnDrawIndexedPrimitive(device, &dip); }},
        {"HalDrawPrimitive2", [&] { return funcs.pfnDrawPrimitive2(device, &dp2); }},
        {"HalDrawIndexedPrimitive2",
         [&] { return funcs.pfnDrawIndexedPrimitive2(device, &dip2, 2, indices, nullptr); }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.reached);
        c->renderTargets[0] = nullptr;
        DevDoubles().log.clear();
        EXPECT_EQ(e.call(), kInvalidCall);
        EXPECT_EQ(DevDoubles().Count(e.reached), 0u);
        BindBackBuffer();
        EXPECT_EQ(e.call(), S_OK);
        EXPECT_EQ(DevDoubles().Count(e.reached), 1u);
    }
}

} // namespace

} // namespace draw_checks_test
