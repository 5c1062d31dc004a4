// The command-token stream interpreter, fed small streams built by a writer, over recorded handlers.
#include <array>
#include <cstring>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/surface/hal_surface.h"
#include "platform/runtime/d3dhal_dp2.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

// Checks the interpreter that walks a buffer of command tokens and calls a device handler or draw
// function for each. A StreamWriter assembles the bytes, the fixture's Run wraps them in a request
// with vertex data, render states and a surface table, and ExecuteCommandStream walks it. The
// handlers are recorded, so tests compare call names and argument words, then the request's ddrval
// and dwErrorOffset. Buffers, table and device belong to the fixture, and requests hold raw
// pointers into them, so a request is valid only until the next Run.
constexpr uint32_t kFvfXyzDiffuse = 0x42; // 16-byte vertices
constexpr uint32_t kStride = 16;

// Builds a command buffer token by token and remembers where each token starts.
class StreamWriter {
public:
    // Notes the offset before the 4-byte header is written, so offsets[i] is where the i-th token
    // begins, the value expected in dwErrorOffset when that token fails. Bytes added with Raw
    // alone get no offset.
    StreamWriter& Token(uint8_t op, uint16_t count) {
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        D3DHAL_DP2COMMAND header{op, 0, count};
        return Raw(&header, sizeof header);
    }
    // Copies the object's bytes as they lie in memory, so records must be plain data. No padding
    // goes between records; a token that needs alignment must have it added by the test.
    template <typename Record> StreamWriter& Add(const Record& record) { return Raw(&record, sizeof record); }
    StreamWriter& Raw(const void* data, size_t size) {
        const auto* at = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), at, at + size);
        return *this;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
};

class CommandStreamTest : public VideoEntryTest {
protected:
    void SetUp() override {
        VideoEntryTest::SetUp();
        // Surface words 1 to 3: a texture with two levels, a plain surface, a depth buffer.
        table = {NewResource({NewSurface(), NewSurface()}), NewResource({NewSurface()}), NewResource({NewSurface()})};
    }
    // Runs the stream with the vertex data; the command buffer gets `slack` bytes of room beyond the stream.
    D3DHAL_DRAWPRIMITIVES2DATA Run(StreamWriter& writer, uint32_t slack = 64) {
        // Run only prepares the request; the caller executes it, often after changing fields. The
        // bytes are copied into the fixture because the request keeps raw pointers, and At gives
        // addresses in this copy.
        buffer = writer.bytes;
        // The zeroed slack lies beyond dwCommandLength, so it is not part of the walk. It gives
        // query responses room; tests of bad input pass 0 so that the buffer ends exactly where
        // the stream does.
        buffer.resize(writer.bytes.size() + slack);
        D3DHAL_DRAWPRIMITIVES2DATA request{};
        request.hContext = device.get();
        request.dwFlags = D3DHALDP2_USERMEMVERTICES | D3DHALDP2_EXECUTEBUFFER;
        request.dwVertexType = kFvfXyzDiffuse;
        request.pCommands = buffer.data();
        request.CommandBufferSize = static_cast<uint32_t>(buffer.size());
        request.dwCommandLength = static_cast<uint32_t>(writer.bytes.size());
        request.pVertices = vertices.data();
        request.VertexBufferSize = static_cast<uint32_t>(vertices.size());
        request.dwVertexLength = static_cast<uint32_t>(vertices.size());
        request.lpdwRStates = renderStates.data();
        request.RStateCount = static_cast<uint32_t>(renderStates.size());
        // A value no test expects, so a walk that forgets to write its result cannot pass for
        // success.
        request.ddrval = 0x1234;
        request.phSurfaces = table.data();
        request.NumSurfaces = static_cast<uint32_t>(table.size());
        return request;
    }
    // The calls after the stream set-up (the stream-0 binding and the vertex type), without the fixed-function
    // program updates.
    std::vector<std::string> HandlerNames() {
        std::vector<std::string> names;
        const std::vector<std::string> calls = VideoCallNames();
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string& name = calls[i];
            // Only the first two calls can count as set-up. A SetStreamSourceUmHandler further on
            // comes from inline vertices and has to stay in the list.
            const bool setUp = i < 2 && (name == "SetStreamSourceUmHandler" || name == "SetVertexShaderLegacyHandler");
            if (!setUp && name != "UpdateFixedVertexShader" && name != "UpdateFixedPixelShaderDp2")
                names.push_back(name);
        }
        return names;
    }
    // The words of the only call of that name.
    std::vector<uintptr_t> WordsOf(const std::string& name) {
        const auto calls = VideoCallsOf(name);
        EXPECT_EQ(calls.size(), 1u) << name;
        // The count check above does not end the test, so an absent call must yield an empty list
        // here instead of an access to calls[0].
        return calls.empty() ? std::vector<uintptr_t>{} : calls[0].words;
    }
    // Surface words count from 1, so word 1 is table[0]. Word 0 means no surface and must not be
    // passed here.
    uintptr_t Entry(uint32_t word) { return reinterpret_cast<uintptr_t>(table[word - 1]); }
    uintptr_t At(uint32_t offset) { return reinterpret_cast<uintptr_t>(buffer.data() + offset); }

    std::vector<uint8_t> buffer;
    // Twelve vertices of 16 bytes, 192 in all. Vertex 11 is the last valid one, and the range
    // tests are built around that limit.
    std::vector<uint8_t> vertices = std::vector<uint8_t>(kStride * 12);
    std::vector<uint32_t> renderStates = std::vector<uint32_t>(256);
    std::vector<void*> table;
};

using Indices = std::vector<uint16_t>;
// Indices follow without padding, two bytes each, so a token may end, and the next begin, at an
// offset that is not a multiple of 4.
StreamWriter& AddIndices(StreamWriter& w, const Indices& indices) {
    return w.Raw(indices.data(), indices.size() * sizeof(uint16_t));
}
StreamWriter& AddBytes(StreamWriter& w, size_t count, uint8_t value = 0) {
    const std::vector<uint8_t> bytes(count, value);
    return w.Raw(bytes.data(), bytes.size());
}

// The writers are lambdas without captures, which convert to plain function pointers. The handler
// list must match exactly, in order and number, with the set-up calls and fixed-function updates
// left out by HandlerNames.
struct TokenCase {
    const char* name;
    void (*write)(StreamWriter&);
    std::vector<std::string> handlers;
};

TEST_F(CommandStreamTest, EachTokenReachesItsHandler) {
    const TokenCase cases[] = {
        {"render state",
         [](StreamWriter& w) {
             w.Token(8, 1).Add(D3DHAL_DP2RENDERSTATE{7, 1});
         },
         {"SetRenderStateHandler"}},
        {"texture stage state",
         [](StreamWriter& w) {
             w.Token(25, 1).Add(D3DHAL_DP2TEXTURESTAGESTATE{1, 2, 3});
         },
         {"SetTextureStageStateHandler"}},
        {"viewport",
         [](StreamWriter& w) {
             w.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{0, 0, 640, 480});
         },
         {"SetViewportHandler"}},
        {"w range",
         [](StreamWriter& w) {
             w.Token(29, 1).Add(D3DDDIARG_WINFO{0.f, 1.f});
         },
         {"SetWInfoHandler"}},
        {"depth range",
         [](StreamWriter& w) {
             w.Token(32, 1).Add(D3DDDIARG_ZRANGE{0.f, 1.f});
         },
         {"SetZRangeHandler"}},
        {"material", [](StreamWriter& w) { w.Token(33, 1).Add(D3DDDIARG_SETMATERIAL{}); }, {"SetMaterialHandler"}},
        {"light list",
         [](StreamWriter& w) {
             w.Token(34, 1).Add(D3DDDIARG_SETLIGHT{0, 0});
         },
         {"SetLightListHandler"}},
        {"create light",
         [](StreamWriter& w) { w.Token(35, 2).Add(uint32_t{3}).Add(uint32_t{4}); },
         {"CreateLightHandler"}},
        {"transform",
         [](StreamWriter& w) {
             w.Token(36, 1).Add(D3DDDIARG_SETTRANSFORM{256, {}});
         },
         {"SetTransformHandler"}},
        {"clear",
         [](StreamWriter& w) {
             // The token's count is the number of rectangles behind the single clear record, not
             // the number of clear records.
             w.Token(42, 1).Add(D3DHAL_DP2CLEAR{1, 0xFF, 1.f, 0}).Add(RECT{0, 0, 8, 8});
         },
         {"ClearHandler"}},
        {"clip plane",
         [](StreamWriter& w) {
             w.Token(44, 1).Add(D3DDDIARG_SETCLIPPLANE{2, {}});
         },
         {"SetClipPlaneHandler"}},
        {"scissor",
         [](StreamWriter& w) {
             w.Token(79, 1).Add(RECT{0, 0, 32, 16});
         },
         {"SetScissorRectHandler"}},
        {"points",
         [](StreamWriter& w) {
             w.Token(1, 1).Add(D3DHAL_DP2POINTS{3, 0});
         },
         {"HalDrawPrimitive2"}},
        {"triangle list", [](StreamWriter& w) { w.Token(18, 2).Add(D3DHAL_DP2STARTVERTEX{0}); }, {"HalDrawPrimitive2"}},
        {"triangle fan", [](StreamWriter& w) { w.Token(21, 1).Add(D3DHAL_DP2STARTVERTEX{2}); }, {"HalDrawPrimitive2"}},
        {"draw primitive",
         [](StreamWriter& w) {
             // Type, first vertex, primitive count. A strip of 2 triangles from vertex 1 uses
             // vertices 1 to 4.
             w.Token(52, 1).Add(D3DHAL_DP2DRAWPRIMITIVE{5, 1, 2});
         },
         {"HalDrawPrimitive2"}},
        {"draw primitive 2",
         [](StreamWriter& w) {
             // This form gives its start in bytes: 32 is vertex 2 at a stride of 16.
             w.Token(59, 1).Add(D3DHAL_DP2DRAWPRIMITIVE2{4, 32, 1});
         },
         {"HalDrawPrimitive2"}},
        {"queries",
         [](StreamWriter& w) {
             w.Token(84, 1).Add(D3DHAL_DP2CREATEQUERY{5, 8});
             w.Token(91, 1).Add(D3DHAL_DP2ISSUEQUERY{5, 1});
             w.Token(90, 1).Add(D3DHAL_DP2DELETEQUERY{5});
         },
         {"CreateQueryHandler", "IssueQueryHandler", "DestroyQueryHandler"}},
        {"indexed line list",
         [](StreamWriter& w) {
             // Both records go into one indexed draw. The second SetIndicesUmHandler is not for a
             // draw: it clears the index binding when the walk ends.
             w.Token(2, 2).Add(D3DHAL_DP2INDEXEDLINELIST{0, 1}).Add(D3DHAL_DP2INDEXEDLINELIST{1, 2});
         },
         {"SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesUmHandler"}},
        {"indexed triangle list with edge flags",
         [](StreamWriter& w) {
             w.Token(3, 1).Add(D3DHAL_DP2INDEXEDTRIANGLELIST{0, 1, 2, 7});
         },
         {"SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesUmHandler"}},
        {"indexed strips, fans and second lists",
         [](StreamWriter& w) {
             AddIndices(w.Token(17, 1).Add(D3DHAL_DP2STARTVERTEX{0}), {0, 1});
             AddIndices(w.Token(20, 1).Add(D3DHAL_DP2STARTVERTEX{1}), {0, 1, 2});
             AddIndices(w.Token(22, 2).Add(D3DHAL_DP2STARTVERTEX{2}), {0, 1, 2, 3});
             AddIndices(w.Token(26, 1).Add(D3DHAL_DP2STARTVERTEX{3}), {0, 1, 2});
             AddIndices(w.Token(27, 1).Add(D3DHAL_DP2STARTVERTEX{4}), {0, 1});
         },
         {"SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesUmHandler", "HalDrawIndexedPrimitive2",
          "SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesUmHandler", "HalDrawIndexedPrimitive2",
          "SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesUmHandler"}},
        {"inline vertices",
         [](StreamWriter& w) {
             // One fan triangle takes 3 vertices, 48 bytes after the edge-flag record; the line
             // list below has no record, so its 2 vertices follow the header directly. Each draw
             // is preceded by a stream binding of its own, and no index binding is involved.
             AddBytes(w.Token(23, 1).Add(D3DHAL_DP2TRIANGLEFAN_IMM{0}), 3 * kStride);
             AddBytes(w.Token(24, 1), 2 * kStride);
         },
         {"SetStreamSourceUmHandler", "HalDrawPrimitive2", "SetStreamSourceUmHandler", "HalDrawPrimitive2"}},
        {"indexed draws on bound buffers and the clipped fan",
         [](StreamWriter& w) {
             // Tokens 53 and 60 draw with the index buffer already bound, so no
             // SetIndicesUmHandler appears, not even at the end. The first counts base vertex and
             // start index in elements, the last counts both in bytes: 32 is vertex 2 and 12 is
             // index 6.
             w.Token(53, 1).Add(D3DHAL_DP2DRAWINDEXEDPRIMITIVE{4, 1, 0, 3, 6, 1});
             w.Token(58, 1).Add(D3DHAL_CLIPPEDTRIANGLEFAN{16, 0x3, 1});
             w.Token(60, 1).Add(D3DHAL_DP2DRAWINDEXEDPRIMITIVE2{4, 32, 0, 3, 12, 1});
         },
         {"HalDrawIndexedPrimitive", "HalDrawPrimitive2", "HalDrawIndexedPrimitive2"}},
        {"palettes",
         [](StreamWriter& w) {
             w.Token(30, 1).Add(D3DHAL_DP2SETPALETTE{4, 0, 1});
             // The count of colours is in the record, and they follow it as dwords: here 2 entries
             // beginning at entry 2.
             w.Token(31, 1).Add(D3DHAL_DP2UPDATEPALETTE{4, 2, 2}).Add(uint32_t{0xFF0000}).Add(uint32_t{0xFF00});
         },
         {"SetPaletteHandler", "UpdatePaletteHandler"}},
        {"blits, fills and mip generation",
         [](StreamWriter& w) {
             w.Token(38, 1).Add(D3DHAL_DP2TEXBLT{1, 2, 0, 0, {0, 0, 4, 4}, 0});
             w.Token(63, 1).Add(D3DHAL_DP2VOLUMEBLT{1, 2, 0, 0, 0, {0, 0, 1, 1, 0, 1}, 0});
             w.Token(64, 1).Add(D3DHAL_DP2BUFFERBLT{1, 2, 0, 0, 16, 0});
             w.Token(81, 1).Add(D3DHAL_DP2BLT{2, {0, 0, 8, 8}, 0, 1, {0, 0, 4, 4}, 1, 0});
             w.Token(82, 1).Add(D3DHAL_DP2COLORFILL{2, {0, 0, 8, 8}, 0xFF00FF00});
             w.Token(89, 1).Add(D3DHAL_DP2GENERATEMIPSUBLEVELS{1, 2});
             // Both rectangles are 8 by 8. This token copies only between equal sizes, whereas
             // token 81 above goes from 8 by 8 to 4 by 4.
             w.Token(96, 1).Add(D3DHAL_DP2SURFACEBLT{2, {0, 0, 8, 8}, 0, 1, {8, 8, 16, 16}, 1, 0});
         },
         {"TexBltHandler", "VolBltHandler", "BufBltHandler", "LH_Blt", "ColorFillHandler",
          "GenerateMipSubLevelsHandler", "LH_Blt"}},
        {"state sets",
         [](StreamWriter& w) {
             // Begin and end travel as two records of one token and execution as a token of its
             // own, so both the loop over records and the loop over tokens are covered.
             w.Token(39, 2)
                 .Add(D3DHAL_DP2STATESET{D3DHAL_STATESETBEGIN, 3, 0})
                 .Add(D3DHAL_DP2STATESET{D3DHAL_STATESETEND, 3, 0});
             w.Token(39, 1).Add(D3DHAL_DP2STATESET{D3DHAL_STATESETEXECUTE, 3, 0});
         },
         {"BeginStateBlock", "EndStateBlock", "ExecuteStateBlock"}},
        {"render targets and depth",
         [](StreamWriter& w) {
             // One token names the colour target and the depth buffer and so makes two handler
             // calls. Tokens 85 and 86 set one of them each, which gives four calls in total.
             w.Token(41, 1).Add(D3DHAL_DP2SETRENDERTARGET{2, 3});
             w.Token(85, 1).Add(D3DHAL_DP2SETRENDERTARGET2{1, 2});
             w.Token(86, 1).Add(D3DHAL_DP2SETDEPTHSTENCIL{0});
         },
         {"SetRenderTargetHandler", "SetRenderTargetHandler", "SetRenderTargetHandler", "SetRenderTargetHandler"}},
        {"streams, indices, frequency and texture binding",
         [](StreamWriter& w) {
             w.Token(49, 1).Add(D3DHAL_DP2SETSTREAMSOURCE{1, 2, 12});
             w.Token(80, 1).Add(D3DHAL_DP2SETSTREAMSOURCE2{2, 2, 64, 16});
             w.Token(51, 1).Add(D3DHAL_DP2SETINDICES{2, 2});
             // The count of 2 gives two separate LH_SetStreamSourceFreq calls, one for each
             // record.
             w.Token(95, 2).Add(D3DHAL_DP2SETSTREAMSOURCEFREQ{0, 1}).Add(D3DHAL_DP2SETSTREAMSOURCEFREQ{1, 2});
             w.Token(25, 1).Add(D3DHAL_DP2TEXTURESTAGESTATE{0, 0, 1});
         },
         {"SetStreamSourceHandler", "SetStreamSourceHandler", "SetIndicesHandler", "LH_SetStreamSourceFreq",
          "LH_SetStreamSourceFreq", "SetTextureStageStateHandler"}},
        {"a bound index buffer replaces stream indices",
         [](StreamWriter& w) {
             w.Token(2, 1).Add(D3DHAL_DP2INDEXEDLINELIST{0, 1});
             // The bound buffer takes the place of the indices from the stream, so the end of the
             // walk must not clear the binding: that would unbind the buffer just set. Hence no
             // closing SetIndicesUmHandler in the list.
             w.Token(51, 1).Add(D3DHAL_DP2SETINDICES{2, 2});
         },
         {"SetIndicesUmHandler", "HalDrawIndexedPrimitive2", "SetIndicesHandler"}},
        {"legacy shader and its constants",
         [](StreamWriter& w) {
             // The record gives the sizes in bytes: 8 for the declaration, which is one element,
             // and 4 for the code. One token therefore creates two objects, and token 46 deletes
             // both after a kickoff of the command buffer.
             w.Token(45, 1)
                 .Add(D3DHAL_DP2CREATEVERTEXSHADER{5, 8, 4})
                 .Add(D3DDDIVERTEXELEMENT{})
                 .Add(uint32_t{0xFFFE0101});
             w.Token(47, 1).Add(D3DHAL_DP2VERTEXSHADER{5});
             AddBytes(w.Token(48, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{0, 2}), 32);
             w.Token(46, 1).Add(D3DHAL_DP2VERTEXSHADER{5});
         },
         {"CreateVertexShaderDeclHandler", "CreateVertexShaderFuncHandler", "SetVertexShaderLegacyHandler",
          "SetVertexShaderConstHandler", "CmdBufKickoff", "DeleteVertexShaderFuncHandler",
          "DeleteVertexShaderDeclHandler"}},
        {"declarations, functions and their constants",
         [](StreamWriter& w) {
             w.Token(71, 1).Add(D3DHAL_DP2CREATEVERTEXSHADERDECL{3, 1}).Add(D3DDDIVERTEXELEMENT{});
             w.Token(73, 1).Add(D3DHAL_DP2VERTEXSHADER{3});
             w.Token(74, 1).Add(D3DHAL_DP2CREATEVERTEXSHADERFUNC{2, 4}).Add(uint32_t{0xFFFE0200});
             w.Token(76, 1).Add(D3DHAL_DP2VERTEXSHADER{2});
             // An integer register takes 16 bytes and a boolean only 4, so 1 register here is 16
             // bytes and the 3 booleans below are 12. A wrong size would put the walk inside the
             // data, and the deletes behind it would not be reached.
             AddBytes(w.Token(77, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{1, 1}), 16);
             AddBytes(w.Token(83, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{1, 3}), 12);
             w.Token(72, 1).Add(D3DHAL_DP2VERTEXSHADER{3});
             w.Token(75, 1).Add(D3DHAL_DP2VERTEXSHADER{2});
         },
         {"CreateVertexShaderDeclHandler", "SetVertexShaderDeclHandler", "CreateVertexShaderFuncHandler",
          "SetVertexShaderFuncHandler", "SetVertexShaderConstIHandler", "SetVertexShaderConstBHandler", "CmdBufKickoff",
          "DeleteVertexShaderDeclHandler", "CmdBufKickoff", "DeleteVertexShaderFuncHandler"}},
        {"pixel shaders and their constants",
         [](StreamWriter& w) {
             w.Token(54, 1).Add(D3DHAL_DP2CREATEPIXELSHADER{6, 4}).Add(uint32_t{0xFFFF0200});
             w.Token(56, 1).Add(D3DHAL_DP2PIXELSHADER{6});
             // Float and integer constants use 16 bytes a register, and the two booleans below use
             // 4 bytes each. As with vertex shaders, the delete comes only after a kickoff.
             AddBytes(w.Token(57, 1).Add(D3DHAL_DP2SETPIXELSHADERCONST{0, 1}), 16);
             AddBytes(w.Token(93, 1).Add(D3DHAL_DP2SETPIXELSHADERCONST{0, 1}), 16);
             AddBytes(w.Token(94, 1).Add(D3DHAL_DP2SETPIXELSHADERCONST{0, 2}), 8);
             w.Token(55, 1).Add(D3DHAL_DP2PIXELSHADER{6});
         },
         {"CreatePixelShaderHandler", "SetPixelShaderHandler", "SetPixelShaderConstHandler",
          "SetPixelShaderConstIHandler", "SetPixelShaderConstBHandler", "CmdBufKickoff", "DeletePixelShaderHandler"}},
        {"patches and skipped tokens",
         [](StreamWriter& w) {
             // These tokens reach no handler, but the walk must still step over each by its exact
             // length, including the 16 bytes behind the patch records. The viewport at the end
             // proves it: one wrong length and it would not be found.
             w.Token(61, 1).Add(D3DHAL_DP2PATCH{1, D3DHAL_PATCH_SEGS}).Raw(std::vector<uint8_t>(16).data(), 16);
             w.Token(62, 1).Add(D3DHAL_DP2PATCH{1, D3DHAL_PATCH_INFO}).Raw(std::vector<uint8_t>(16).data(), 16);
             w.Token(40, 1).Add(uint64_t{0});
             w.Token(43, 1).Add(uint64_t{0});
             w.Token(65, 1).Add(D3DDDIARG_MULTIPLYTRANSFORM{});
             w.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{0, 0, 1, 1});
         },
         {"SetViewportHandler"}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetVideoDoubles();
        StreamWriter writer;
        c.write(writer);
        D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
        // The return value is 1 here and for the bad streams further down as well, so it does not
        // tell success from failure; ddrval does.
        EXPECT_EQ(ExecuteCommandStream(&request), 1u);
        EXPECT_EQ(request.ddrval, S_OK);
        EXPECT_EQ(HandlerNames(), c.handlers);
    }
}

TEST_F(CommandStreamTest, DrawsPassTheirVertexRangeAndUpdateTheFixedPrograms) {
    StreamWriter writer;
    writer.Token(18, 2).Add(D3DHAL_DP2STARTVERTEX{3});
    writer.Token(52, 1).Add(D3DHAL_DP2DRAWPRIMITIVE{5, 1, 2});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    // The stream set-up binds the vertex data as stream 0 and the vertex type as the shader.
    const auto streams = VideoCallsOf("SetStreamSourceUmHandler");
    ASSERT_EQ(streams.size(), 1u);
    // Stream number, stride, address and length in bytes: the whole 192 bytes are bound once, and
    // each draw moves within them by its own base offset.
    EXPECT_EQ(streams[0].words,
              (std::vector<uintptr_t>{0, kStride, reinterpret_cast<uintptr_t>(vertices.data()), vertices.size()}));
    EXPECT_EQ(VideoCallsOf("SetVertexShaderLegacyHandler")[0].words, std::vector<uintptr_t>{kFvfXyzDiffuse});
    const auto draws = VideoCallsOf("HalDrawPrimitive2");
    ASSERT_EQ(draws.size(), 2u);
    // Type 4 from vertex 3 becomes byte offset 3 * 16 = 48 with 2 triangles; the strip below
    // starts at vertex 1, byte 16. The start vertex is passed on in bytes.
    EXPECT_EQ(draws[0].words, (std::vector<uintptr_t>{4, 3 * kStride, 2, 1}));
    EXPECT_EQ(draws[1].words, (std::vector<uintptr_t>{5, 1 * kStride, 2, 1}));
    // One update for each of the two draws: the fixed programs are brought up to date before a
    // draw, not once per stream.
    EXPECT_EQ(VideoCallsOf("UpdateFixedVertexShader").size(), 2u);
    EXPECT_EQ(VideoCallsOf("UpdateFixedPixelShaderDp2").size(), 2u);
}

// A draw token whose fixed-function program could not be built draws nothing and stops the walk at that token
// with out-of-memory, as the draw functions answer; one skipped on purpose (a NaN matrix under the application's
// patch) draws nothing and the walk goes on; with nothing to skip the token draws.
TEST_F(CommandStreamTest, SkippedFixedFunctionDrawsReachNoDraw) {
    struct DrawToken {
        const char* name;
        void (*write)(StreamWriter&);
        // The draw function this token reaches when nothing is skipped; it is counted on its own
        // because the inline and indexed forms make other calls too.
        const char* reached;
    };
    // The indexed form on the bound index buffer starts past its first index: the recording draw reads no indices.
    const DrawToken tokens[] = {
        {"points",
         [](StreamWriter& w) {
             w.Token(1, 1).Add(D3DHAL_DP2POINTS{2, 1});
         },
         "HalDrawPrimitive2"},
        {"triangle list", [](StreamWriter& w) { w.Token(18, 1).Add(D3DHAL_DP2STARTVERTEX{0}); }, "HalDrawPrimitive2"},
        {"draw primitive",
         [](StreamWriter& w) {
             w.Token(52, 1).Add(D3DHAL_DP2DRAWPRIMITIVE{4, 0, 1});
         },
         "HalDrawPrimitive2"},
        {"draw primitive 2",
         [](StreamWriter& w) {
             w.Token(59, 1).Add(D3DHAL_DP2DRAWPRIMITIVE2{4, 0, 1});
         },
         "HalDrawPrimitive2"},
        {"clipped fan",
         [](StreamWriter& w) {
             w.Token(58, 1).Add(D3DHAL_CLIPPEDTRIANGLEFAN{0, 0, 1});
         },
         "HalDrawPrimitive2"},
        {"inline fan", [](StreamWriter& w) { AddBytes(w.Token(23, 1).Add(D3DHAL_DP2TRIANGLEFAN_IMM{0}), 3 * kStride); },
         "HalDrawPrimitive2"},
        {"token indices",
         [](StreamWriter& w) {
             AddIndices(w.Token(26, 1).Add(D3DHAL_DP2STARTVERTEX{0}), {0, 1, 2});
         },
         "HalDrawIndexedPrimitive2"},
        {"draw indexed primitive 2",
         [](StreamWriter& w) {
             w.Token(60, 1).Add(D3DHAL_DP2DRAWINDEXEDPRIMITIVE2{4, 0, 0, 3, 6, 1});
         },
         "HalDrawIndexedPrimitive2"},
    };
    struct Skip {
        uint32_t word;
        HRESULT answer;
        bool drawn;
    };
    // Only the missing program is an error. Both skip words suppress the draw, so the draw count
    // alone cannot tell them apart; the answer and the viewport after the token do.
    const Skip skips[] = {{CONTEXT3D_SKIP_NO_PROGRAM, E_OUTOFMEMORY, false},
                          {CONTEXT3D_SKIP_NAN_MATRIX, S_OK, false},
                          {CONTEXT3D_SKIP_NONE, S_OK, true}};
    auto context = std::make_unique<CONTEXT_3D>();
    // hal keeps a raw pointer to a context that this test owns, so it is reset to null at the end,
    // before the context goes out of scope and the fixture is torn down.
    hal.Current3D = context.get();
    HAL_SURFACE backBuffer{};
    context->renderTargets[0] = &backBuffer; // render target 0, as the runtime binds it before any draw
    for (const DrawToken& t : tokens) {
        for (const Skip& k : skips) {
            SCOPED_TRACE(std::string(t.name) + ", skip word " + std::to_string(k.word));
            Video().calls.clear();
            Video().skipDraw = k.word;
            StreamWriter writer;
            // The draw stands between two viewports, which makes it offsets[1]. The first shows
            // that the walk began, the second whether it went on past the draw.
            writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
            t.write(writer);
            writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
            D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
            EXPECT_EQ(ExecuteCommandStream(&request), 1u);
            EXPECT_EQ(request.ddrval, k.answer);
            EXPECT_EQ(VideoCallsOf(t.reached).size(), k.drawn ? 1u : 0u);
            // A failed token stops the walk there: the viewport after it is not set.
            if (k.answer != S_OK) {
                EXPECT_EQ(request.dwErrorOffset, writer.offsets[1]);
            }
            EXPECT_EQ(VideoCallsOf("SetViewportHandler").size(), k.answer == S_OK ? 2u : 1u);
        }
    }
    Video().skipDraw = 0;
    hal.Current3D = nullptr;
}

TEST_F(CommandStreamTest, RenderStateOverrideLocksAndUnlocks) {
    StreamWriter writer;
    // State 300 is 256 + 44: the value 1 locks state 44, so the 3 that follows is dropped, and no
    // handler call is made for this token. The next token unlocks it with 0, and the 4 goes
    // through.
    writer.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 1}).Add(D3DHAL_DP2RENDERSTATE{44, 3});
    writer.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 0}).Add(D3DHAL_DP2RENDERSTATE{44, 4});
    writer.Token(8, 3)
        .Add(D3DHAL_DP2RENDERSTATE{0, 9})
        .Add(D3DHAL_DP2RENDERSTATE{513, 9})
        .Add(D3DHAL_DP2RENDERSTATE{255, 6});
    // State 255 must still reach the handler, but it may not be written back, because the array
    // now ends at 199. States 0 and 513 of the same token are dropped altogether.
    renderStates.resize(200); // state 255 lies beyond the array
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    const auto applied = VideoCallsOf("SetRenderStateHandler");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].words, (std::vector<uintptr_t>{44, 4}));
    EXPECT_EQ(applied[1].words, (std::vector<uintptr_t>{255, 6}));
    EXPECT_EQ(renderStates[44], 4u);
    EXPECT_EQ(renderStates[0], 0u);
    EXPECT_EQ(device->RenderStateOverride[1], 0u);

    // Without the execute-buffer flag nothing is written back.
    ResetVideoDoubles();
    StreamWriter lock;
    // The lock is on state 44, so state 45 is still applied. This time the lock is left on so that
    // its bit can be read.
    lock.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 1}).Add(D3DHAL_DP2RENDERSTATE{45, 8});
    request = Run(lock);
    request.dwFlags = D3DHALDP2_USERMEMVERTICES;
    ExecuteCommandStream(&request);
    EXPECT_EQ(renderStates[45], 0u);
    // The bit for state n is n - 1: state 44 gives bit 43, which lies in word 1 at position 43 -
    // 32 = 11.
    EXPECT_EQ(device->RenderStateOverride[1], 1u << (43 - 32));
}

TEST_F(CommandStreamTest, RenderStatesAreHandedOnInBatchesOfTheCollection) {
    std::vector<D3DHAL_DP2RENDERSTATE> records;
    for (uint32_t i = 0; i < 300; ++i)
        records.push_back({1 + i % 200, i});
    // Called directly, without a request; with a null array of length 0 there is nothing to write
    // the states back to.
    SetRenderStatesWithOverride(device.get(), static_cast<uint32_t>(records.size()), records.data(), nullptr, 0);
    const auto applied = VideoCallsOf("SetRenderStateHandler");
    ASSERT_EQ(applied.size(), 2u);
    // Each record is recorded as two words. A collection holds 256 records, so 300 arrive as 256
    // and 44, in order, with the value 299 last.
    EXPECT_EQ(applied[0].words.size(), 2u * 256);
    EXPECT_EQ(applied[1].words.size(), 2u * 44);
    EXPECT_EQ(applied[1].words.back(), 299u);
}

struct BadCase {
    const char* name;
    void (*write)(StreamWriter&);
};

// Each stream is one good viewport followed by a token that breaks a limit. The viewport's handler
// must be the only one reached, so a token with several records has to be checked whole before its
// first record takes effect.
TEST_F(CommandStreamTest, BadInputStopsAtTheTokenWithNothingApplied) {
    const BadCase cases[] = {
        {"header cut short", [](StreamWriter& w) { w.Raw("\x08\x00", 2); }},
        {"render states past the end",
         [](StreamWriter& w) {
             // The header promises two records and only one is present; the good one must not be
             // applied either.
             w.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{7, 1});
         }},
        {"viewport count past the end", [](StreamWriter& w) { w.Token(28, 0xFFFF).Add(D3DDDIARG_VIEWPORTINFO{}); }},
        {"clear rectangles past the end",
         [](StreamWriter& w) { w.Token(42, 3).Add(D3DHAL_DP2CLEAR{}).Add(RECT{}).Add(RECT{}); }},
        {"light data past the end",
         [](StreamWriter& w) {
             // The data flag says that a whole light follows the record, but only 8 bytes are
             // left.
             w.Token(34, 1).Add(D3DDDIARG_SETLIGHT{0, D3DDDI_LIGHT_DATA}).Add(uint64_t{0});
         }},
        {"patch information past the end",
         [](StreamWriter& w) {
             w.Token(61, 1).Add(D3DHAL_DP2PATCH{1, D3DHAL_PATCH_INFO}).Add(uint64_t{0});
         }},
        {"start record missing", [](StreamWriter& w) { w.Token(18, 1); }},
        {"triangles past the vertices", [](StreamWriter& w) { w.Token(18, 4).Add(D3DHAL_DP2STARTVERTEX{1}); }},
        {"points past the vertices",
         [](StreamWriter& w) {
             // Two points from vertex 11 would end at 13, past the 12 that exist.
             w.Token(1, 1).Add(D3DHAL_DP2POINTS{2, 11});
         }},
        {"second draw past the vertices",
         [](StreamWriter& w) {
             // The first draw is valid by itself and still must not run. The second starts at
             // 0xFFFFFFF0, whose byte offset does not fit in 32 bits when multiplied by 16, so the
             // comparison needs more width.
             w.Token(52, 2).Add(D3DHAL_DP2DRAWPRIMITIVE{4, 0, 1}).Add(D3DHAL_DP2DRAWPRIMITIVE{4, 0xFFFFFFF0u, 1});
         }},
        {"byte offset past the vertices",
         [](StreamWriter& w) {
             // The offset 184 lies inside the 192 bytes, but a triangle needs 48 more and would
             // end at 232.
             w.Token(59, 1).Add(D3DHAL_DP2DRAWPRIMITIVE2{4, 12 * kStride - 8, 1});
         }},
        {"unknown token without a parser", [](StreamWriter& w) { w.Token(66, 0); }},
        {"float constants past the end",
         [](StreamWriter& w) {
             AddBytes(w.Token(48, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{0, 2}), 16);
         }},
        {"constant count that wraps in 32 bits",
         [](StreamWriter& w) {
             // 0x10000000 registers of 16 bytes are exactly 2 to the power of 32, which is 0 in 32
             // bits. Computed that way, the size would seem to fit.
             AddBytes(w.Token(57, 1).Add(D3DHAL_DP2SETPIXELSHADERCONST{0, 0x10000000}), 16);
         }},
        {"boolean constants past the end",
         [](StreamWriter& w) {
             AddBytes(w.Token(83, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{0, 3}), 8);
         }},
        {"shader code past the end",
         [](StreamWriter& w) {
             AddBytes(w.Token(74, 1).Add(D3DHAL_DP2CREATEVERTEXSHADERFUNC{1, 64}), 16);
         }},
        {"declaration elements past the end",
         [](StreamWriter& w) {
             w.Token(71, 1).Add(D3DHAL_DP2CREATEVERTEXSHADERDECL{1, 2}).Add(D3DDDIVERTEXELEMENT{});
         }},
        {"legacy declaration of part of an element",
         [](StreamWriter& w) {
             // Four bytes are half of an 8-byte element. The size lies within the stream, so the
             // refusal has to come from its not being a whole number of elements.
             w.Token(45, 1).Add(D3DHAL_DP2CREATEVERTEXSHADER{1, 4, 0}).Add(uint32_t{0});
         }},
        {"second pixel shader past the end",
         [](StreamWriter& w) {
             // The second record asks for 8 bytes of code and 4 remain. Records vary in length
             // here, so the check has to walk them all before the first shader is created.
             w.Token(54, 2)
                 .Add(D3DHAL_DP2CREATEPIXELSHADER{1, 4})
                 .Add(uint32_t{0})
                 .Add(D3DHAL_DP2CREATEPIXELSHADER{2, 8})
                 .Add(uint32_t{0});
         }},
        {"palette entries past the end",
         [](StreamWriter& w) {
             // Four entries of 4 bytes need 16 bytes and only 8 follow.
             w.Token(31, 1).Add(D3DHAL_DP2UPDATEPALETTE{1, 0, 4}).Add(uint64_t{0});
         }},
        {"strip indices past the end",
         [](StreamWriter& w) {
             // A strip of 3 triangles needs 3 + 2 = 5 indices, and the stream holds 3.
             AddIndices(w.Token(20, 3).Add(D3DHAL_DP2STARTVERTEX{0}), {0, 1, 2});
         }},
        {"index past the vertices",
         [](StreamWriter& w) {
             // Index 12 is the first one outside the vertices 0 to 11. The indices lie in the
             // stream, so their values can be checked, not just their number.
             w.Token(2, 1).Add(D3DHAL_DP2INDEXEDLINELIST{0, 12});
         }},
        {"start vertex moves an index past the vertices",
         [](StreamWriter& w) {
             // Both indices are small, but the start vertex is added to them: 11 + 0 is still
             // valid, 11 + 1 = 12 is not.
             w.Token(27, 1).Add(D3DHAL_DP2STARTVERTEX{11}).Add(D3DHAL_DP2INDEXEDLINELIST{0, 1});
         }},
        {"inline vertices past the end", [](StreamWriter& w) { AddBytes(w.Token(24, 1), kStride); }},
        {"inline fan past the end",
         [](StreamWriter& w) { AddBytes(w.Token(23, 2).Add(D3DHAL_DP2TRIANGLEFAN_IMM{0}), 3 * kStride); }},
        {"indexed vertex range past the vertices",
         [](StreamWriter& w) {
             // Base 10, lowest index 0 and 3 vertices end at 13. The indices are in a bound
             // buffer, so the check goes by the range the record states.
             w.Token(53, 1).Add(D3DHAL_DP2DRAWINDEXEDPRIMITIVE{4, 10, 0, 3, 0, 1});
         }},
        {"negative base vertex",
         [](StreamWriter& w) {
             // A base of -16 bytes would start one vertex before the data; it must be refused even
             // though the lowest index is 0.
             w.Token(60, 1).Add(D3DHAL_DP2DRAWINDEXEDPRIMITIVE2{4, -16, 0, 3, 0, 1});
         }},
        {"clipped fan past the vertices",
         [](StreamWriter& w) {
             // Byte offset 176 leaves room for one vertex, while a fan of one triangle needs
             // three.
             w.Token(58, 1).Add(D3DHAL_CLIPPEDTRIANGLEFAN{11 * kStride, 0, 1});
         }},
        {"blit record cut short", [](StreamWriter& w) { AddBytes(w.Token(81, 1), sizeof(D3DHAL_DP2BLT) - 4); }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetVideoDoubles();
        StreamWriter writer;
        writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{0, 0, 8, 8}); // a good token first
        c.write(writer);
        // The stream with the cut header is added with Raw and so has no second offset. Its bad
        // token begins right behind the viewport, 4 bytes of header and 16 of record further on.
        const uint32_t badOffset = writer.offsets.size() > 1 ? writer.offsets[1] : writer.offsets[0] + 20;
        // No slack, so a read past the end of the stream would also leave the buffer.
        D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer, 0);
        EXPECT_EQ(ExecuteCommandStream(&request), 1u);
        EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
        EXPECT_EQ(request.dwErrorOffset, badOffset);
        EXPECT_EQ(HandlerNames(), std::vector<std::string>{"SetViewportHandler"});
    }
}

TEST_F(CommandStreamTest, RequestRangesAreCheckedFirst) {
    StreamWriter writer;
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer, 0);
    request.dwCommandOffset = 8;
    // 8 + 0xFFFFFFFC is 4 in 32 bits, which looks shorter than the 20-byte buffer. The reported
    // error offset is the command offset of the request, since no token has been read.
    request.dwCommandLength = 0xFFFFFFFCu; // the sum wraps in 32 bits
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    EXPECT_EQ(request.dwErrorOffset, 8u);
    request = Run(writer);
    // The length is still the full 192 bytes, so an offset of 16 makes the range end at 208.
    request.dwVertexOffset = 16;
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    request = Run(writer);
    // A missing command buffer has an error code of its own. The check below covers all three
    // requests: none of them may reach a handler, not even the stream set-up.
    request.pCommands = nullptr;
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, static_cast<HRESULT>(0x887601B3u));
    EXPECT_TRUE(Video().calls.empty());
}

// The parse callback of the tests: knows token 66 with one dword after the header; sends other tokens to the
// byte its global says.
const uint8_t* g_parseAnswer = nullptr;
// Gets only the command's address and a place for the next one, which is why the tests steer it
// through a global. Token 66 is 8 bytes long, its 4-byte header and one dword; other tokens are
// refused.
HRESULT ParseUnknown(const void* command, const void** next) {
    const auto* at = static_cast<const uint8_t*>(command);
    if (g_parseAnswer) {
        *next = g_parseAnswer;
        return S_OK;
    }
    if (at[0] != 66)
        return E_FAIL;
    *next = at + 8;
    return S_OK;
}

TEST_F(CommandStreamTest, UnknownTokensGoToTheParseCallback) {
    StreamWriter writer;
    writer.Token(66, 1).Add(uint32_t{0});
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    writer.Token(67, 0);
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    request.pfnParseUnknownCommand = ParseUnknown;
    g_parseAnswer = nullptr;
    ExecuteCommandStream(&request);
    // An error from the callback is passed on unchanged; it does not turn into
    // D3DERR_COMMAND_UNPARSED. The viewport in between shows that the walk went on after token 66.
    EXPECT_EQ(request.ddrval, E_FAIL); // the callback's refusal of token 67
    EXPECT_EQ(request.dwErrorOffset, writer.offsets[2]);
    EXPECT_EQ(HandlerNames(), std::vector<std::string>{"SetViewportHandler"});

    // An answer outside the remaining stream (backwards, or past its end) ends the walk.
    for (const uint8_t* answer : {buffer.data(), buffer.data() + writer.bytes.size() + 1}) {
        // The answers point into the fixture's buffer. Refilling it with the same stream at the
        // same size reuses its storage, so they still refer to the buffer being walked.
        request = Run(writer);
        request.pfnParseUnknownCommand = ParseUnknown;
        g_parseAnswer = answer;
        ExecuteCommandStream(&request);
        EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
        // The unknown token is the first one, at offset 0. The first answer is that token's own
        // address: following it would read the same token again without end. The second lies one
        // byte past the stream.
        EXPECT_EQ(request.dwErrorOffset, 0u);
    }
    g_parseAnswer = nullptr;
}

TEST_F(CommandStreamTest, TokenIndicesAreDrawnFromTheVertexData) {
    StreamWriter writer;
    AddIndices(writer.Token(17, 2).Add(D3DHAL_DP2STARTVERTEX{2}), {0, 1, 3});
    // These records carry an edge-flag word after their three indices. The flags 7 and 0 must not
    // get among the indices, so they are collected without them as 2, 1, 0, 5, 4, 3.
    writer.Token(3, 2).Add(D3DHAL_DP2INDEXEDTRIANGLELIST{2, 1, 0, 7}).Add(D3DHAL_DP2INDEXEDTRIANGLELIST{5, 4, 3, 0});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    const auto draws = VideoCallsOf("HalDrawIndexedPrimitive2");
    ASSERT_EQ(draws.size(), 2u);
    // {type, base bytes, min index, vertices, start offset, primitives, offsets in bytes, then the indices}
    EXPECT_EQ(draws[0].words, (std::vector<uintptr_t>{3, 2 * kStride, 0, 4, 0, 2, 1, 0, 1, 3}));
    EXPECT_EQ(draws[1].words, (std::vector<uintptr_t>{4, 0, 0, 6, 0, 2, 1, 2, 1, 0, 5, 4, 3}));
    // The strip's indices are read in place; the index binding is cleared when the walk ends.
    const auto bindings = VideoCallsOf("SetIndicesUmHandler");
    ASSERT_EQ(bindings.size(), 3u);
    // Two-byte indices at offset 6, right behind the 4-byte header and the 2-byte start vertex, so
    // they are not copied. The last binding has a null address.
    EXPECT_EQ(bindings[0].words, (std::vector<uintptr_t>{2, At(6)}));
    EXPECT_EQ(bindings[2].words, (std::vector<uintptr_t>{2, 0}));
}

TEST_F(CommandStreamTest, InlineVerticesAreBoundForTheirDrawOnly) {
    auto context = std::make_unique<CONTEXT_3D>();
    hal.Current3D = context.get();
    HAL_SURFACE backBuffer{};
    context->renderTargets[0] = &backBuffer; // render target 0, as the runtime binds it before any draw
    // The stride 99 is put into both the context's and the device's copy of stream 0, so that the
    // checks at the end can tell a restored binding from the inline one with stride 16.
    context->streams[0].stride = 99;
    device->Streams[0].Stride = 99;
    StreamWriter writer;
    AddIndices(writer.Token(17, 1).Add(D3DHAL_DP2STARTVERTEX{0}), {0, 1}); // the next token starts at 10
    // This token starts at 10, so its header and edge flags end at 18. The two zero bytes fill up
    // to 20, where the vertices begin; without them the data would be read 2 bytes off.
    AddBytes(writer.Token(23, 1).Add(D3DHAL_DP2TRIANGLEFAN_IMM{0x5}).Raw("\0\0", 2), 3 * kStride);
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    ASSERT_EQ(writer.offsets[1], 10u);
    // The vertices start at the 4-byte boundary after the edge-flag record.
    const auto streams = VideoCallsOf("SetStreamSourceUmHandler");
    // One binding from the set-up and one from the fan. The old stream comes back without a third
    // handler call, so the restored fields and change bits are checked directly.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].words, (std::vector<uintptr_t>{0, kStride, At(20), 3 * kStride}));
    const auto draws = VideoCallsOf("HalDrawPrimitive2");
    ASSERT_EQ(draws.size(), 1u);
    // Offset 0, because the draw counts from the inline vertices just bound and not from the
    // request's vertex data.
    EXPECT_EQ(draws[0].words, (std::vector<uintptr_t>{6, 0, 1, 1}));
    EXPECT_EQ(VideoCallsOf("SetViewportHandler").size(), 1u); // the walk went on after the fan
    // Stream 0 is back as it was, marked changed.
    EXPECT_EQ(context->streams[0].stride, 99u);
    EXPECT_EQ(device->Streams[0].Stride, 99u);
    EXPECT_EQ(context->streamChangeWord & 0xC0u, 0xC0u);
    hal.Current3D = nullptr;
}

TEST_F(CommandStreamTest, SurfaceTokensResolveThroughTheRequestTable) {
    StreamWriter writer;
    writer.Token(81, 1).Add(D3DHAL_DP2BLT{1, {0, 0, 8, 8}, 1, 2, {0, 0, 4, 4}, 0, D3DDDIBLT_LINEAR});
    // Two records in one token. The first goes from 8 by 8 to 16 by 16 and is passed over without
    // an error, so the second is still copied and ddrval stays S_OK.
    writer.Token(96, 2)
        .Add(D3DHAL_DP2SURFACEBLT{2, {0, 0, 8, 8}, 0, 1, {0, 0, 16, 16}, 0, 0}) // sizes differ: not copied
        .Add(D3DHAL_DP2SURFACEBLT{2, {0, 0, 8, 8}, 0, 1, {8, 0, 16, 8}, 1, 0});
    writer.Token(41, 1).Add(D3DHAL_DP2SETRENDERTARGET{2, 0});
    writer.Token(25, 1).Add(D3DHAL_DP2TEXTURESTAGESTATE{3, 0, 1});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    const auto blits = VideoCallsOf("LH_Blt");
    ASSERT_EQ(blits.size(), 2u);
    // Source entry, its level and right edge, the same three for the destination, then the filter.
    // The resource entries are passed on with a level number, so level 1 of the texture stays
    // distinct from its top surface.
    EXPECT_EQ(blits[0].words, (std::vector<uintptr_t>{Entry(1), 1, 8, Entry(2), 0, 4, D3DDDIBLT_LINEAR}));
    EXPECT_EQ(blits[1].words, (std::vector<uintptr_t>{Entry(2), 0, 8, Entry(1), 1, 16, 0}));
    // The colour target, then no depth buffer.
    const auto targets = VideoCallsOf("SetRenderTargetHandler");
    ASSERT_EQ(targets.size(), 2u);
    // Unlike the blits, render targets are passed as surfaces: word 2 becomes the top surface of
    // table[1]. Depth word 0 still makes a call, with a null surface, so that an earlier depth
    // buffer is removed.
    EXPECT_EQ(targets[0].words[1], reinterpret_cast<uintptr_t>(TopSurface(table[1])));
    EXPECT_EQ(targets[1].words[2], 0u);
    // For stage state 0 the value is a surface word, and the handler gets the surface's address in
    // its place.
    EXPECT_EQ(WordsOf("SetTextureStageStateHandler"),
              (std::vector<uintptr_t>{3, 0, reinterpret_cast<uintptr_t>(TopSurface(table[0]))}));
}

TEST_F(CommandStreamTest, UnknownSurfacesAndFailingShadersStopTheWalk) {
    struct Case {
        const char* name;
        void (*write)(StreamWriter&);
        // Null when the interpreter itself must find the error, as with a surface word outside the
        // table; otherwise the handler that is made to fail.
        const char* failing;
        HRESULT result;
    };
    const Case cases[] = {
        {"blit to a surface beyond the table",
         [](StreamWriter& w) {
             // The table has three entries, so word 4 is the first one beyond it.
             w.Token(38, 1).Add(D3DHAL_DP2TEXBLT{4, 1, 0, 0, {0, 0, 1, 1}, 0});
         },
         nullptr, E_INVALIDARG},
        {"texture beyond the table",
         [](StreamWriter& w) {
             w.Token(25, 1).Add(D3DHAL_DP2TEXTURESTAGESTATE{0, 0, 9});
         },
         nullptr, E_INVALIDARG},
        {"fill of no surface",
         [](StreamWriter& w) {
             w.Token(82, 1).Add(D3DHAL_DP2COLORFILL{0, {0, 0, 1, 1}, 0});
         },
         nullptr, E_INVALIDARG},
        {"stream of a surface beyond the table",
         [](StreamWriter& w) {
             w.Token(49, 1).Add(D3DHAL_DP2SETSTREAMSOURCE{0, 7, 16});
         },
         nullptr, E_INVALIDARG},
        {"pixel shader the layer refuses",
         [](StreamWriter& w) {
             // The shader layer's refusal becomes E_FAIL, while the palette handler's
             // E_OUTOFMEMORY in the last case is returned as it is.
             w.Token(54, 1).Add(D3DHAL_DP2CREATEPIXELSHADER{1, 4}).Add(uint32_t{0});
         },
         "CreatePixelShaderHandler", E_FAIL},
        {"pixel shader that cannot be set", [](StreamWriter& w) { w.Token(56, 1).Add(D3DHAL_DP2PIXELSHADER{1}); },
         "SetPixelShaderHandler", E_FAIL},
        {"declaration the layer refuses",
         [](StreamWriter& w) {
             w.Token(71, 1).Add(D3DHAL_DP2CREATEVERTEXSHADERDECL{1, 1}).Add(D3DDDIVERTEXELEMENT{});
         },
         "CreateVertexShaderDeclHandler", E_FAIL},
        {"palette the handler refuses",
         [](StreamWriter& w) {
             w.Token(30, 1).Add(D3DHAL_DP2SETPALETTE{1, 0, 1});
         },
         "SetPaletteHandler", E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetVideoDoubles();
        if (c.failing)
            Video().failing = {c.failing};
        StreamWriter writer;
        writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
        c.write(writer);
        writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
        D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
        ExecuteCommandStream(&request);
        EXPECT_EQ(request.ddrval, c.result);
        // The failing token lies between two viewports, so it is offsets[1], and only the first
        // viewport may be set.
        EXPECT_EQ(request.dwErrorOffset, writer.offsets[1]);
        EXPECT_EQ(VideoCallsOf("SetViewportHandler").size(), 1u);
    }
}

// The vertex data as a buffer resource: read through its CPU address (and noted as locked after the walk), or
// written straight into the stream-0 binding when its surface carries kind flag 0x4000.
TEST_F(CommandStreamTest, VertexBufferResources) {
    auto context = std::make_unique<CONTEXT_3D>();
    hal.Current3D = context.get();
    // This local name hides the fixture's command buffer of the same name. Run, which the lambda
    // below calls, still fills the fixture's one.
    HAL_SURFACE* buffer = NewSurface(0, static_cast<uint32_t>(vertices.size()));
    buffer->CpuAddress = vertices.data();
    void* resource = NewResource({buffer});
    StreamWriter writer;
    writer.Token(18, 1).Add(D3DHAL_DP2STARTVERTEX{8}); // vertices 8 to 10 of the 11 after the offset
    // Takes the request from Run and swaps the vertex pointer for the resource. Clearing the flags
    // matters: with the user-memory flag set, the vertices would be taken from pVertices, which is
    // null here. The offset skips one vertex.
    auto Request = [&](uint32_t length) {
        D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
        request.dwFlags = 0;
        request.pVertices = nullptr;
        request.hVertexBuffer = resource;
        request.dwVertexOffset = kStride;
        request.dwVertexLength = length;
        return request;
    };

    D3DHAL_DRAWPRIMITIVES2DATA request = Request(11 * kStride);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    EXPECT_EQ(
        VideoCallsOf("SetStreamSourceUmHandler")[0].words,
        (std::vector<uintptr_t>{0, kStride, reinterpret_cast<uintptr_t>(vertices.data() + kStride), 11 * kStride}));
    EXPECT_EQ(WordsOf("HalNoteLock"), (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(buffer), 0x2000}));
    // The whole buffer of 192 bytes is reported, not just the 176 bytes the request uses.
    EXPECT_EQ(request.dwLockedVertexBytes, vertices.size());

    // Past the buffer's end: refused before anything is bound.
    ResetVideoDoubles();
    // 16 + 177 is 193, one byte past the 192 of the surface.
    request = Request(11 * kStride + 1);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    EXPECT_EQ(request.dwErrorOffset, 0u);
    EXPECT_TRUE(Video().calls.empty());
    // A draw past the vertex data given.
    request = Request(10 * kStride);
    // With 10 vertices, the triangle from 8 to 10 ends one past the data. The buffer itself would
    // have room, so the limit is the length in the request. The failed walk notes no lock.
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    EXPECT_TRUE(VideoCallsOf("HalNoteLock").empty());

    // Bound directly: no CPU read, no lock.
    ResetVideoDoubles();
    buffer->KindFlags = 0x4000;
    // With the CPU address gone, this path can only work if the vertices are never read through
    // it.
    buffer->CpuAddress = nullptr;
    request = Request(11 * kStride);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    EXPECT_TRUE(VideoCallsOf("SetStreamSourceUmHandler").empty());
    EXPECT_TRUE(VideoCallsOf("HalNoteLock").empty());
    EXPECT_EQ(request.dwLockedVertexBytes, 0u);
    // The binding is written to the device and to the context, and both must agree. The change
    // word is then exactly 0xC0, as nothing else touched the streams.
    EXPECT_EQ(device->Streams[0].Surface, buffer);
    EXPECT_EQ(device->Streams[0].hResource, resource);
    EXPECT_EQ(device->Streams[0].Offset, kStride);
    EXPECT_EQ(context->streams[0].buffer, buffer);
    EXPECT_EQ(context->streams[0].stride, kStride);
    EXPECT_EQ(context->streamChangeWord, 0xC0u);
    EXPECT_EQ(VideoCallsOf("HalDrawPrimitive2").size(), 1u);
    hal.Current3D = nullptr;
}

TEST_F(CommandStreamTest, MarkStreamStateDirtySetsTheChangeBitsOfItsId) {
    struct Case {
        uint32_t id;
        uint32_t changeBits;
        uint32_t marked;
    };
    // Id 197 is recorded as 142 but sets only bit 0x40, while 142 itself sets 0x40 and 0x80
    // together. Id 20 has no stream bit and is still listed as dirty. Each case has a fresh
    // context, so the list starts empty.
    for (const Case& c : {Case{197, 0x40, 142}, Case{142, 0xC0, 142}, Case{143, 0x100, 143}, Case{20, 0, 20}}) {
        SCOPED_TRACE(c.id);
        auto context = std::make_unique<CONTEXT_3D>();
        MarkStreamStateDirty(context.get(), c.id);
        EXPECT_EQ(context->streamChangeWord, c.changeBits);
        EXPECT_EQ(context->anyDirty, 1u);
        EXPECT_EQ(context->dirtyGroups[0].count, 1u);
        EXPECT_EQ(context->dirtyGroups[0].ids[0], c.marked);
    }
}

TEST_F(CommandStreamTest, VariableRecordsReachTheirHandlersWhole) {
    StreamWriter writer;
    writer.Token(31, 1).Add(D3DHAL_DP2UPDATEPALETTE{4, 2, 2}).Add(uint32_t{0xFF0000}).Add(uint32_t{0xFF00});
    // 16 bytes of declaration are two elements. The recorded words are the handle 5, the count 2
    // and the elements' offsets 0 and 12, which shows that the second element arrived as well.
    writer.Token(45, 1)
        .Add(D3DHAL_DP2CREATEVERTEXSHADER{5, 16, 4})
        .Add(D3DDDIVERTEXELEMENT{0, 0, 2, 0, 0, 0})
        .Add(D3DDDIVERTEXELEMENT{0, 12, 4, 0, 10, 0})
        .Add(uint32_t{0xFFFE0101});
    writer.Token(83, 1).Add(D3DHAL_DP2SETVERTEXSHADERCONST{2, 3}).Add(uint32_t{1}).Add(uint32_t{0}).Add(uint32_t{1});
    writer.Token(57, 1).Add(D3DHAL_DP2SETPIXELSHADERCONST{1, 1}).Add(std::array<float, 4>{0, 0, 0, 1});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    EXPECT_EQ(WordsOf("UpdatePaletteHandler"), (std::vector<uintptr_t>{4, 2, 2, 0xFF0000, 0xFF00}));
    // The legacy shader is its declaration and its function under one handle.
    EXPECT_EQ(WordsOf("CreateVertexShaderDeclHandler"), (std::vector<uintptr_t>{5, 2, 0, 12}));
    EXPECT_EQ(WordsOf("CreateVertexShaderFuncHandler"), (std::vector<uintptr_t>{5, 4, 0xFFFE0101}));
    EXPECT_EQ(WordsOf("SetVertexShaderConstBHandler"), (std::vector<uintptr_t>{2, 3, 1}));
    // 0x3F800000 is the float 1.0, the last of the four components, so the register was handed on
    // to its end.
    EXPECT_EQ(WordsOf("SetPixelShaderConstHandler"), (std::vector<uintptr_t>{1, 1, 0x3F800000}));
}

TEST_F(CommandStreamTest, HandlerFailureStopsTheWalkWithItsResult) {
    Video().failing = {"ClearHandler"};
    StreamWriter writer;
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    // A count of 0 means no rectangles follow, which is valid: the handler is still called, and
    // here it fails.
    writer.Token(42, 0).Add(D3DHAL_DP2CLEAR{1, 0, 0.f, 0});
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, E_OUTOFMEMORY);
    EXPECT_EQ(request.dwErrorOffset, writer.offsets[1]);
    // A failing handler is recorded before it answers, so it appears in the list; the viewport
    // after it does not.
    EXPECT_EQ(HandlerNames(), (std::vector<std::string>{"SetViewportHandler", "ClearHandler"}));
}

TEST_F(CommandStreamTest, AfterTheWalkQueryResponsesSubmitAndWait) {
    StreamWriter writer;
    writer.Token(91, 1).Add(D3DHAL_DP2ISSUEQUERY{7, 1});
    // Below interface level 5 nothing is written back.
    device->InterfaceVersion = 4;
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    EXPECT_EQ(request.dwErrorOffset, 0u);
    EXPECT_TRUE(VideoCallsOf("WriteQueryResponses").empty());
    EXPECT_EQ(VideoCallsOf("IssueQueryHandler")[0].words, (std::vector<uintptr_t>{7, 1, 1}));

    device->InterfaceVersion = 5;
    uint32_t settings[128]{};
    // Set for the second walk only, together with the application number below; that is the walk
    // whose calls end in WaitForIdle.
    settings[79] = 1;
    hal.Settings = settings;
    Video() = VideoDoubles{};
    Video().application = 121;
    request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    // After a successful walk this field carries the size of the responses and not an error
    // position, so ddrval has to be read first.
    EXPECT_EQ(request.dwErrorOffset, 24u); // the bytes of responses
    // The responses are written over the commands from the start of the buffer: the first byte was
    // the token 91, which is 0x5B. They may use the whole buffer, slack included, not only the
    // length of the stream.
    EXPECT_EQ(buffer[0], 0x58);
    EXPECT_EQ(VideoCallsOf("WriteQueryResponses")[0].words, std::vector<uintptr_t>{buffer.size()});
    // One query was issued in each of the two walks. The counter belongs to the device, so it goes
    // on counting from one stream to the next.
    EXPECT_EQ(device->QueryIssueCounter, 2u);
    const auto names = HandlerNames();
    ASSERT_GE(names.size(), 3u);
    // Only the last three calls are compared, because their order is the point: responses first,
    // then the kickoff, then the wait.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"WriteQueryResponses", "CmdBufKickoff", "WaitForIdle"}));
    // The settings array is local to this test, so the pointer to it is dropped before the fixture
    // is torn down.
    hal.Settings = nullptr;
}

} // namespace
} // namespace orx_test
