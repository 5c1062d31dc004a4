// The command-token stream interpreter, fed small streams built by a writer, over recorded handlers.
#include <cstring>

#include "platform/runtime/d3dhal_dp2.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

constexpr uint32_t kFvfXyzDiffuse = 0x42; // 16-byte vertices
constexpr uint32_t kStride = 16;

// Builds a command buffer token by token and remembers where each token starts.
class StreamWriter {
public:
    StreamWriter& Token(uint8_t op, uint16_t count) {
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        D3DHAL_DP2COMMAND header{op, 0, count};
        return Raw(&header, sizeof header);
    }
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
    // Runs the stream with the vertex data; the command buffer gets `slack` bytes of room beyond the stream.
    D3DHAL_DRAWPRIMITIVES2DATA Run(StreamWriter& writer, uint32_t slack = 64) {
        buffer = writer.bytes;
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
        request.ddrval = 0x1234;
        return request;
    }
    std::vector<std::string> HandlerNames() {
        std::vector<std::string> names;
        for (const std::string& name : VideoCallNames())
            if (name != "SetStreamSourceUmHandler" && name != "SetVertexShaderLegacyHandler" &&
                name != "UpdateFixedVertexShader" && name != "UpdateFixedPixelShaderDp2")
                names.push_back(name);
        return names;
    }

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> vertices = std::vector<uint8_t>(kStride * 12);
    std::vector<uint32_t> renderStates = std::vector<uint32_t>(256);
};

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
             w.Token(52, 1).Add(D3DHAL_DP2DRAWPRIMITIVE{5, 1, 2});
         },
         {"HalDrawPrimitive2"}},
        {"draw primitive 2",
         [](StreamWriter& w) {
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
        {"patches and skipped tokens",
         [](StreamWriter& w) {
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
    EXPECT_EQ(streams[0].words,
              (std::vector<uintptr_t>{0, kStride, reinterpret_cast<uintptr_t>(vertices.data()), vertices.size()}));
    EXPECT_EQ(VideoCallsOf("SetVertexShaderLegacyHandler")[0].words, std::vector<uintptr_t>{kFvfXyzDiffuse});
    const auto draws = VideoCallsOf("HalDrawPrimitive2");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].words, (std::vector<uintptr_t>{4, 3 * kStride, 2, 1}));
    EXPECT_EQ(draws[1].words, (std::vector<uintptr_t>{5, 1 * kStride, 2, 1}));
    EXPECT_EQ(VideoCallsOf("UpdateFixedVertexShader").size(), 2u);
    EXPECT_EQ(VideoCallsOf("UpdateFixedPixelShaderDp2").size(), 2u);
}

TEST_F(CommandStreamTest, RenderStateOverrideLocksAndUnlocks) {
    StreamWriter writer;
    writer.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 1}).Add(D3DHAL_DP2RENDERSTATE{44, 3});
    writer.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 0}).Add(D3DHAL_DP2RENDERSTATE{44, 4});
    writer.Token(8, 3)
        .Add(D3DHAL_DP2RENDERSTATE{0, 9})
        .Add(D3DHAL_DP2RENDERSTATE{513, 9})
        .Add(D3DHAL_DP2RENDERSTATE{255, 6});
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
    lock.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{300, 1}).Add(D3DHAL_DP2RENDERSTATE{45, 8});
    request = Run(lock);
    request.dwFlags = D3DHALDP2_USERMEMVERTICES;
    ExecuteCommandStream(&request);
    EXPECT_EQ(renderStates[45], 0u);
    EXPECT_EQ(device->RenderStateOverride[1], 1u << (43 - 32));
}

TEST_F(CommandStreamTest, RenderStatesAreHandedOnInBatchesOfTheCollection) {
    std::vector<D3DHAL_DP2RENDERSTATE> records;
    for (uint32_t i = 0; i < 300; ++i)
        records.push_back({1 + i % 200, i});
    SetRenderStatesWithOverride(device.get(), static_cast<uint32_t>(records.size()), records.data(), nullptr, 0);
    const auto applied = VideoCallsOf("SetRenderStateHandler");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].words.size(), 2u * 256);
    EXPECT_EQ(applied[1].words.size(), 2u * 44);
    EXPECT_EQ(applied[1].words.back(), 299u);
}

struct BadCase {
    const char* name;
    void (*write)(StreamWriter&);
};

TEST_F(CommandStreamTest, BadInputStopsAtTheTokenWithNothingApplied) {
    const BadCase cases[] = {
        {"header cut short", [](StreamWriter& w) { w.Raw("\x08\x00", 2); }},
        {"render states past the end",
         [](StreamWriter& w) {
             w.Token(8, 2).Add(D3DHAL_DP2RENDERSTATE{7, 1});
         }},
        {"viewport count past the end", [](StreamWriter& w) { w.Token(28, 0xFFFF).Add(D3DDDIARG_VIEWPORTINFO{}); }},
        {"clear rectangles past the end",
         [](StreamWriter& w) { w.Token(42, 3).Add(D3DHAL_DP2CLEAR{}).Add(RECT{}).Add(RECT{}); }},
        {"light data past the end",
         [](StreamWriter& w) {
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
             w.Token(1, 1).Add(D3DHAL_DP2POINTS{2, 11});
         }},
        {"second draw past the vertices",
         [](StreamWriter& w) {
             w.Token(52, 2).Add(D3DHAL_DP2DRAWPRIMITIVE{4, 0, 1}).Add(D3DHAL_DP2DRAWPRIMITIVE{4, 0xFFFFFFF0u, 1});
         }},
        {"byte offset past the vertices",
         [](StreamWriter& w) {
             w.Token(59, 1).Add(D3DHAL_DP2DRAWPRIMITIVE2{4, 12 * kStride - 8, 1});
         }},
        {"unknown token without a parser", [](StreamWriter& w) { w.Token(66, 0); }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetVideoDoubles();
        StreamWriter writer;
        writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{0, 0, 8, 8}); // a good token first
        c.write(writer);
        const uint32_t badOffset = writer.offsets.size() > 1 ? writer.offsets[1] : writer.offsets[0] + 20;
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
    request.dwCommandLength = 0xFFFFFFFCu; // the sum wraps in 32 bits
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    EXPECT_EQ(request.dwErrorOffset, 8u);
    request = Run(writer);
    request.dwVertexOffset = 16;
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
    request = Run(writer);
    request.pCommands = nullptr;
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, static_cast<HRESULT>(0x887601B3u));
    EXPECT_TRUE(Video().calls.empty());
}

// The parse callback of the tests: knows token 66 with one dword after the header; sends other tokens to the
// byte its global says.
const uint8_t* g_parseAnswer = nullptr;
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
    EXPECT_EQ(request.ddrval, E_FAIL); // the callback's refusal of token 67
    EXPECT_EQ(request.dwErrorOffset, writer.offsets[2]);
    EXPECT_EQ(HandlerNames(), std::vector<std::string>{"SetViewportHandler"});

    // An answer outside the remaining stream (backwards, or past its end) ends the walk.
    for (const uint8_t* answer : {buffer.data(), buffer.data() + writer.bytes.size() + 1}) {
        request = Run(writer);
        request.pfnParseUnknownCommand = ParseUnknown;
        g_parseAnswer = answer;
        ExecuteCommandStream(&request);
        EXPECT_EQ(request.ddrval, D3DERR_COMMAND_UNPARSED);
        EXPECT_EQ(request.dwErrorOffset, 0u);
    }
    g_parseAnswer = nullptr;
}

TEST_F(CommandStreamTest, TokensNotTakenStopTheWalk) {
    StreamWriter writer;
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    writer.Token(41, 1).Add(uint64_t{0});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, E_NOTIMPL);
    EXPECT_EQ(request.dwErrorOffset, writer.offsets[1]);
    // A texture bound by handle is one of them.
    writer = StreamWriter{};
    writer.Token(25, 2).Add(D3DHAL_DP2TEXTURESTAGESTATE{0, 1, 1}).Add(D3DHAL_DP2TEXTURESTAGESTATE{0, 0, 0x44});
    ResetVideoDoubles();
    request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, E_NOTIMPL);
    EXPECT_TRUE(VideoCallsOf("SetTextureStageStateHandler").empty());
}

TEST_F(CommandStreamTest, HandlerFailureStopsTheWalkWithItsResult) {
    Video().failing = {"ClearHandler"};
    StreamWriter writer;
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    writer.Token(42, 0).Add(D3DHAL_DP2CLEAR{1, 0, 0.f, 0});
    writer.Token(28, 1).Add(D3DDDIARG_VIEWPORTINFO{});
    D3DHAL_DRAWPRIMITIVES2DATA request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, E_OUTOFMEMORY);
    EXPECT_EQ(request.dwErrorOffset, writer.offsets[1]);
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
    settings[79] = 1;
    hal.Settings = settings;
    Video() = VideoDoubles{};
    Video().application = 121;
    request = Run(writer);
    ExecuteCommandStream(&request);
    EXPECT_EQ(request.ddrval, S_OK);
    EXPECT_EQ(request.dwErrorOffset, 24u); // the bytes of responses
    EXPECT_EQ(buffer[0], 0x58);
    EXPECT_EQ(VideoCallsOf("WriteQueryResponses")[0].words, std::vector<uintptr_t>{buffer.size()});
    EXPECT_EQ(device->QueryIssueCounter, 2u);
    const auto names = HandlerNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"WriteQueryResponses", "CmdBufKickoff", "WaitForIdle"}));
    hal.Settings = nullptr;
}

} // namespace
} // namespace orx_test
