// The device functions as the runtime calls them: each repacking form reaching its handler, the stubs, the
// entries that flush first, allocate handles or check their arguments, and the LH_ bodies of their own.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/state_block.h"
#include "UserModeDX/engine/engine_services.h"
#include "device_fixture.h"
#include "platform/runtime/d3dddi_stream.h"

namespace {

using orx_test::AsSurface;
using orx_test::DevDoubles;
using orx_test::DeviceFunctionTest;
using orx_test::FakeSurface;
using orx_test::kRuntimeDevice;
namespace rt = plat::runtime;

uintptr_t W(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

uintptr_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A resource record of the tests with its surfaces.
struct TestResource {
    std::vector<std::unique_ptr<FakeSurface>> surfaces;
    std::vector<uint8_t> storage;

    TestResource(uint32_t count, uint32_t flags, bool withSurfaces = true) {
        storage.assign(LhResourceBytes(count), 0);
        LH_RESOURCE* r = Get();
        r->Count = count;
        r->Flags = flags;
        for (uint32_t i = 0; i < count; ++i) {
            surfaces.push_back(std::make_unique<FakeSurface>());
            r->Surfaces[i] = withSurfaces ? AsSurface(surfaces.back().get()) : nullptr;
        }
    }
    LH_RESOURCE* Get() { return reinterpret_cast<LH_RESOURCE*>(storage.data()); }
    HAL_SURFACE* Surface(uint32_t i) { return AsSurface(surfaces[i].get()); }
};

// ---- the repacking forms

struct SlotRow {
    const char* member;
    std::function<HRESULT()> call;
    std::vector<std::pair<std::string, std::vector<uintptr_t>>> reached; // handler, arguments after the device
};

TEST_F(DeviceFunctionTest, EachRepackingFormReachesItsHandler) {
    TestResource buffer(1, 0);
    const float floats[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // three registers
    const int32_t ints[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const RECT rects[2] = {{0, 0, 4, 4}, {8, 8, 16, 16}};
    D3DDDIARG_SETPIXELSHADERCONST psc{4, 2};
    D3DDDIARG_SETVERTEXSHADERCONST vsc{10, 3};
    D3DDDIARG_CLEAR clear{0x7, 0xFF00FF00, 0.5f, 3};
    D3DDDIARG_COLORFILL fill{buffer.Get(), 0, {1, 2, 3, 4}, 0xAABBCCDD, 0};
    D3DDDIARG_DEPTHFILL depth{buffer.Get(), 0, {5, 6, 7, 8}, 0x1234};
    D3DDDIARG_SETDEPTHSTENCIL ds{buffer.Get()};
    D3DDDIARG_CREATELIGHT light{3};
    D3DHAL_DP2STATESET begin{D3DHAL_STATESETBEGIN, 0, 0};
    D3DHAL_DP2STATESET create{D3DHAL_STATESETCREATE, 0, 2};
    const uintptr_t unchanged = W(LhSurfaceUnchanged());
    const uintptr_t hal = W(lh->Hal);
    const uintptr_t surface = W(buffer.Surface(0));

    const SlotRow rows[] = {
        {"pfnSetPixelShaderConst",
         [&] { return funcs.pfnSetPixelShaderConst(device, &psc, floats); },
         {{"SetPixelShaderConstHandler", {4, 2, W(floats)}}}},
        {"pfnSetVertexShaderConst",
         [&] { return funcs.pfnSetVertexShaderConst(device, &vsc, floats); },
         {{"SetVertexShaderConstHandler", {10, 3, W(floats)}}}},
        {"pfnSetVertexShaderConstI",
         [&] { return funcs.pfnSetVertexShaderConstI(device, &vsc, ints); },
         {{"SetVertexShaderConstIHandler", {10, 3, W(ints)}}}},
        {"pfnSetVertexShaderConstB",
         [&] { return funcs.pfnSetVertexShaderConstB(device, &vsc, ints); },
         {{"SetVertexShaderConstBHandler", {10, 3, W(ints)}}}},
        {"pfnSetPixelShaderConstI",
         [&] { return funcs.pfnSetPixelShaderConstI(device, &psc, ints); },
         {{"SetPixelShaderConstIHandler", {4, 2, W(ints)}}}},
        {"pfnSetPixelShaderConstB",
         [&] { return funcs.pfnSetPixelShaderConstB(device, &psc, ints); },
         {{"SetPixelShaderConstBHandler", {4, 2, W(ints)}}}},
        {"pfnClear",
         [&] { return funcs.pfnClear(device, &clear, 2, rects); },
         {{"ClearHandler", {0x7, 0xFF00FF00, FloatBits(0.5f), 3, 2, W(rects)}}}},
        {"pfnColorFill",
         [&] { return funcs.pfnColorFill(device, &fill); },
         {{"ColorFillHandler", {surface, 1, 2, 3, 4, 0xAABBCCDD}}}},
        {"pfnDepthFill",
         [&] { return funcs.pfnDepthFill(device, &depth); },
         {{"ColorFillHandler", {surface, 5, 6, 7, 8, 0x1234}}}},
        {"pfnSetDepthStencil",
         [&] { return funcs.pfnSetDepthStencil(device, &ds); },
         {{"SetRenderTargetHandler", {0, unchanged, surface}}}},
        {"pfnCreateLight", [&] { return funcs.pfnCreateLight(device, &light); }, {{"CreateLightHandler", {1, 3}}}},
        {"pfnStateSet begin", [&] { return funcs.pfnStateSet(device, &begin); }, {{"BeginStateBlock", {1, 0}}}},
        {"pfnStateSet create", [&] { return funcs.pfnStateSet(device, &create); }, {{"CreateStateBlock", {2, 2}}}},
    };
    for (const SlotRow& row : rows) {
        SCOPED_TRACE(row.member);
        ResetPlaceholderCalls();
        DevDoubles().log.clear();
        const HRESULT result = row.call();
        // A built handler is recorded on its way in; a handler still to be built is a placeholder, and its slot
        // answers E_NOTIMPL.
        std::vector<std::pair<std::string, std::vector<uintptr_t>>> calls;
        for (const orx_test::DeviceCall& call : DevDoubles().log)
            if (call.name.find("Handler") != std::string::npos || call.name.find("StateBlock") != std::string::npos)
                calls.push_back({call.name, call.args});
        if (calls.empty()) {
            EXPECT_EQ(result, E_NOTIMPL);
            for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
                calls.push_back({call.Name, call.Arguments});
        }
        ASSERT_EQ(calls.size(), row.reached.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, row.reached[i].first);
            ASSERT_FALSE(calls[i].second.empty());
            // The first argument is the device the handler works on: the LH_DEVICE, or for the draws its
            // hardware context.
            EXPECT_EQ(calls[i].second[0], calls[i].first.rfind("Hal", 0) == 0 ? hal : W(lh));
            EXPECT_EQ(std::vector<uintptr_t>(calls[i].second.begin() + 1, calls[i].second.end()),
                      row.reached[i].second);
        }
    }
    // The state-set entry gave the created blocks handles 1 and 2 and wrote them into the runtime's record.
    EXPECT_EQ(begin.dwParam, 1u);
    EXPECT_EQ(create.dwParam, 2u);
}

TEST_F(DeviceFunctionTest, StubSlotsAnswerTheirFixedResults) {
    struct Stub {
        const char* member;
        std::function<HRESULT()> call;
        HRESULT result;
    };
    const Stub stubs[] = {
        {"pfnDrawRectPatch", [&] { return funcs.pfnDrawRectPatch(device, nullptr, nullptr, nullptr); }, 1},
        {"pfnDrawTriPatch", [&] { return funcs.pfnDrawTriPatch(device, nullptr, nullptr, nullptr); }, 1},
        {"pfnGetInfo", [&] { return funcs.pfnGetInfo(device, 1, nullptr, 0); }, E_NOTIMPL},
        // kept for state blocks (tested with them); a null record is refused
        {"pfnSetStreamSourceFreq", [&] { return funcs.pfnSetStreamSourceFreq(device, nullptr); }, E_INVALIDARG},
        // the runtime's record: Direct3D 9 has streams 0 to 15; an instancing divider is a frequency word like any
        {"pfnSetStreamSourceFreq, stream 16",
         [&] {
             const D3DDDIARG_SETSTREAMSOURCEFREQ record{16, 1};
             return funcs.pfnSetStreamSourceFreq(device, &record);
         },
         E_INVALIDARG},
        {"pfnSetStreamSourceFreq, four instances",
         [&] {
             const D3DDDIARG_SETSTREAMSOURCEFREQ record{0, D3DSTREAMSOURCE_INDEXEDDATA | 4};
             return funcs.pfnSetStreamSourceFreq(device, &record);
         },
         S_OK},
        {"pfnSetConvolutionKernelMono", [&] { return funcs.pfnSetConvolutionKernelMono(device, nullptr); }, 0},
        {"pfnComposeRects", [&] { return funcs.pfnComposeRects(device, nullptr); }, 0},
        {"pfnCreateExtensionDevice", [&] { return funcs.pfnCreateExtensionDevice(device, nullptr); }, 0},
        {"pfnDestroyExtensionDevice", [&] { return funcs.pfnDestroyExtensionDevice(device, nullptr); }, 0},
        {"pfnExtensionExecute", [&] { return funcs.pfnExtensionExecute(device, nullptr); }, 0},
        {"pfnGetOverlayColorControls", [&] { return funcs.pfnGetOverlayColorControls(device, nullptr); }, 0},
        {"pfnSetOverlayColorControls", [&] { return funcs.pfnSetOverlayColorControls(device, nullptr); }, 0},
        {"pfnGetCaptureAllocationHandle", [&] { return funcs.pfnGetCaptureAllocationHandle(device, nullptr); }, 0},
        {"pfnCaptureToSysMem", [&] { return funcs.pfnCaptureToSysMem(device, nullptr); }, 0},
    };
    for (const Stub& stub : stubs) {
        SCOPED_TRACE(stub.member);
        EXPECT_EQ(stub.call(), stub.result);
    }
    EXPECT_TRUE(PlaceholderCalls().empty());
    EXPECT_TRUE(CallbacksSinceSetUp().empty());
}

TEST_F(DeviceFunctionTest, DrawPrimitiveAnswersZeroWhateverTheDrawReports) {
    BindBackBuffer();
    const uint32_t flags[1] = {0x55};
    D3DDDIARG_DRAWPRIMITIVE draw{4, 10, 20};
    DevDoubles().drawResult = 4;
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, flags), S_OK);
    ASSERT_NE(DevDoubles().Last("HalDrawPrimitive"), nullptr);
    // {type, start vertex, count, edge flags, start in bytes, word 6}
    EXPECT_EQ(DevDoubles().Last("HalDrawPrimitive")->args, (std::vector<uintptr_t>{W(lh->Hal), 4, 10, 20, 0x55, 0, 1}));
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), S_OK);
    EXPECT_EQ(DevDoubles().Last("HalDrawPrimitive")->args[4], 0xFFFFFFFFu);
    // Both failed draws are kept in the device's error state; a draw that succeeds adds nothing.
    EXPECT_EQ(lh->FailedDraws, 2u);
    DevDoubles().drawResult = 0;
    EXPECT_EQ(funcs.pfnDrawPrimitive(device, &draw, nullptr), S_OK);
    EXPECT_EQ(lh->FailedDraws, 2u);
}

// A device function answers E_NOTIMPL when something it reached is still a placeholder, and only then: a
// placeholder that ran before it, outside any device function, leaves no mark the function takes for its own, and
// a draw's mark is gone by the next function. Each draw function, with a state function after it.
TEST_F(DeviceFunctionTest, OnlyAPlaceholderReachedInsideMakesAFunctionAnswerNotImplemented) {
    BindBackBuffer();
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_EQ(funcs.pfnSetIndicesUm(device, 2, indices), S_OK);
    const D3DDDIARG_DRAWPRIMITIVE dp{4, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE dip{4, 0, 0, 3, 0, 1};
    const D3DDDIARG_DRAWPRIMITIVE2 dp2{4, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 dip2{4, 0, 0, 3, 0, 1};
    const uint32_t flags[1] = {0}; // an edge-flag word: the draw goes to the draw module
    struct Entry {
        const char* reached;
        std::function<HRESULT()> call;
    };
    const Entry entries[] = {
        {"HalDrawPrimitive", [&] { return funcs.pfnDrawPrimitive(device, &dp, flags); }},
        {"HalDrawIndexedPrimitive", [&] { return funcs.pfnDrawIndexedPrimitive(device, &dip); }},
        {"HalDrawPrimitive2", [&] { return funcs.pfnDrawPrimitive2(device, &dp2); }},
        {"HalDrawIndexedPrimitive2", [&] { return funcs.pfnDrawIndexedPrimitive2(device, &dip2, 2, indices, flags); }},
    };
    struct Case {
        const char* name;
        bool before, inside;
    };
    const Case cases[] = {
        {"no placeholder", false, false},
        {"a placeholder before the function", true, false},
        {"a placeholder reached inside", false, true},
        {"both", true, true},
    };
    const D3DDDIARG_RENDERSTATE state{7, 0};
    for (const Entry& e : entries) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(e.reached) + ", " + k.name);
            ResetPlaceholderCalls();
            DevDoubles().log.clear();
            if (k.before)
                NotePlaceholderCall("BeforeTheFunction");
            DevDoubles().drawsArePlaceholders = k.inside;
            EXPECT_EQ(e.call(), k.inside ? E_NOTIMPL : S_OK);
            DevDoubles().drawsArePlaceholders = false;
            EXPECT_EQ(DevDoubles().Count(e.reached), 1u);
            EXPECT_EQ(funcs.pfnSetRenderState(device, &state), S_OK);
        }
    }
    ResetPlaceholderCalls();
}

// A fixed-function draw whose program could not be built is refused as out of memory, one skipped on purpose
// (a NaN in a matrix under the application's patch) answers success; neither reaches the draw module, and the
// next draw with nothing to skip is drawn.
TEST_F(DeviceFunctionTest, SkippedFixedFunctionDrawsReachNoDraw) {
    BindBackBuffer();
    const D3DDDIARG_DRAWPRIMITIVE dp{4, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE dip{4, 0, 0, 3, 0, 1};
    const D3DDDIARG_DRAWPRIMITIVE2 dp2{4, 0, 1};
    const D3DDDIARG_DRAWINDEXEDPRIMITIVE2 dip2{4, 0, 0, 3, 0, 1};
    const uint16_t indices[3] = {0, 1, 2};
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
    struct Skip {
        uint32_t word;
        HRESULT answer;
        bool drawn;
    };
    const Skip skips[] = {{CONTEXT3D_SKIP_NO_PROGRAM, E_OUTOFMEMORY, false},
                          {CONTEXT3D_SKIP_NAN_MATRIX, S_OK, false},
                          {CONTEXT3D_SKIP_NONE, S_OK, true}};
    // An indexed draw needs indices bound: the application's memory here.
    ASSERT_EQ(funcs.pfnSetIndicesUm(device, 2, indices), S_OK);
    for (const Entry& e : entries) {
        for (const Skip& k : skips) {
            SCOPED_TRACE(std::string(e.reached) + ", skip word " + std::to_string(k.word));
            DevDoubles().skipDraw = k.word;
            const size_t before = DevDoubles().Count(e.reached);
            EXPECT_EQ(e.call(), k.answer);
            EXPECT_EQ(DevDoubles().Count(e.reached) - before, k.drawn ? 1u : 0u);
        }
    }
    DevDoubles().skipDraw = 0;
}

// The draw records of the four draw functions, field by field from the runtime's arguments.
TEST_F(DeviceFunctionTest, DrawFunctionsBuildTheDrawRecords) {
    BindBackBuffer();
    DevDoubles().drawResult = 4;
    D3DDDIARG_DRAWPRIMITIVE2 dp2{5, 96, 7};
    EXPECT_EQ(funcs.pfnDrawPrimitive2(device, &dp2), S_OK);
    ASSERT_NE(DevDoubles().Last("HalDrawPrimitive2"), nullptr);
    EXPECT_EQ(DevDoubles().Last("HalDrawPrimitive2")->args,
              (std::vector<uintptr_t>{W(lh->Hal), 5, 96, 7, 0xFFFFFFFF, 1, 1}));

    // {type, base vertex, start index, vertices, count, min index, edge flags, offsets in bytes, word 10}; an
    // indexed draw needs indices bound (the application's memory here).
    const uint16_t boundIndices[21] = {};
    ASSERT_EQ(funcs.pfnSetIndicesUm(device, 2, boundIndices), S_OK);
    D3DDDIARG_DRAWINDEXEDPRIMITIVE dip{4, -2, 3, 40, 6, 12};
    EXPECT_EQ(funcs.pfnDrawIndexedPrimitive(device, &dip), S_OK);
    ASSERT_NE(DevDoubles().Last("HalDrawIndexedPrimitive"), nullptr);
    EXPECT_EQ(DevDoubles().Last("HalDrawIndexedPrimitive")->args,
              (std::vector<uintptr_t>{W(lh->Hal), 4, 0xFFFFFFFE, 6, 40, 12, 3, 0xFFFFFFFF, 0, 1}));

    // The second form binds the application's indices first and passes its flag buffer by address.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    const uint32_t flagWords[2] = {0x55, 0x66};
    D3DDDIARG_DRAWINDEXEDPRIMITIVE2 dip2{4, 1, 0, 4, 8, 2};
    EXPECT_EQ(funcs.pfnDrawIndexedPrimitive2(device, &dip2, 2, indices, flagWords), S_OK);
    ASSERT_NE(DevDoubles().Last("HalDrawIndexedPrimitive2"), nullptr);
    EXPECT_EQ(DevDoubles().Last("HalDrawIndexedPrimitive2")->args,
              (std::vector<uintptr_t>{W(lh->Hal), 4, 1, 8, 4, 2, 0, W(flagWords), 1, 0}));
    EXPECT_EQ(lh->Hal->Current3D->indices.cpuAddress, indices);
    EXPECT_EQ(lh->Hal->Current3D->indices.indexSize, 2u);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

// The state functions reach their handlers with the runtime's values: the device's copies and the current 3D
// context hold what was set.
TEST_F(DeviceFunctionTest, StateFunctionsStoreTheRuntimeValues) {
    TestResource buffer(1, 0);
    DevDoubles().surfaces.push_back(buffer.surfaces[0].get());
    buffer.surfaces[0]->attributes[54] = 2; // video pool
    CONTEXT_3D* c = lh->Hal->Current3D;
    ASSERT_NE(c, nullptr);
    const uint8_t vertices[64] = {};
    const uint16_t indices[6] = {};
    D3DDDIARG_RENDERSTATE rs{22, 2}; // D3DRS_CULLMODE
    D3DDDIARG_TEXTURESTAGESTATE tss{2, 4, 9};
    D3DDDIARG_SETSTREAMSOURCEUM ssum{1, 32};
    D3DDDIARG_SETINDICES si{buffer.Get(), 2};
    D3DDDIARG_SETSTREAMSOURCE ss{2, buffer.Get(), 64, 12};
    EXPECT_EQ(funcs.pfnSetRenderState(device, &rs), S_OK);
    EXPECT_EQ(c->renderStates[22], 2u);
    EXPECT_EQ(lh->CurrentStateBlock->RenderStates[22], 2u);
    EXPECT_EQ(funcs.pfnSetTextureStageState(device, &tss), S_OK);
    EXPECT_EQ(c->stages[2].state[4], 9u);
    EXPECT_EQ(lh->TextureStageValues[2][4], 9u);
    EXPECT_EQ(funcs.pfnSetTexture(device, 3, buffer.Get()), S_OK);
    EXPECT_EQ(c->stages[3].texture, buffer.Surface(0));
    EXPECT_EQ(funcs.pfnSetTexture(device, 3, nullptr), S_OK);
    EXPECT_EQ(c->stages[3].texture, nullptr);
    // Direct3D 9's stage states start at D3DTSS_COLOROP (1): state 0 through pfnSetTextureStageState is no
    // state, and its value (any number an application passes) never becomes the stage's texture.
    ASSERT_EQ(funcs.pfnSetTexture(device, 3, buffer.Get()), S_OK);
    for (const uint32_t value : {0x0DF50021u, 0x80000000u, 0u}) {
        const D3DDDIARG_TEXTURESTAGESTATE texture{3, 0, value};
        EXPECT_EQ(funcs.pfnSetTextureStageState(device, &texture), static_cast<HRESULT>(0x8876086Cu));
        EXPECT_EQ(c->stages[3].texture, buffer.Surface(0));
    }
    EXPECT_EQ(funcs.pfnSetTexture(device, 3, nullptr), S_OK);
    EXPECT_EQ(funcs.pfnSetStreamSourceUm(device, &ssum, vertices), S_OK);
    EXPECT_EQ(c->streams[1].cpuAddress, vertices);
    EXPECT_EQ(c->streams[1].userMemorySize, LH_USER_BUFFER_LIMIT);
    EXPECT_EQ(c->streams[1].sourcePool, CONTEXT3D_POOL_USER_MEMORY);
    EXPECT_EQ(funcs.pfnSetStreamSource(device, &ss), S_OK);
    EXPECT_EQ(c->streams[2].buffer, buffer.Surface(0));
    EXPECT_EQ(c->streams[2].offset, 64u);
    EXPECT_EQ(c->streams[2].stride, 12u);
    EXPECT_EQ(c->streams[2].sourcePool, 2u);
    EXPECT_EQ(funcs.pfnSetIndices(device, &si), S_OK);
    EXPECT_EQ(c->indices.buffer, buffer.Surface(0));
    EXPECT_EQ(c->indices.indexSize, 2u);
    EXPECT_EQ(funcs.pfnSetIndicesUm(device, 4, indices), S_OK);
    EXPECT_EQ(c->indices.buffer, nullptr);
    EXPECT_EQ(c->indices.cpuAddress, indices);
    EXPECT_EQ(c->indices.indexSize, 4u);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

TEST_F(DeviceFunctionTest, ZeroBufferHandlesChangeNothing) {
    TestResource buffer(1, 0);
    DevDoubles().surfaces.push_back(buffer.surfaces[0].get());
    D3DDDIARG_SETSTREAMSOURCE bound{0, buffer.Get(), 16, 12};
    D3DDDIARG_SETINDICES boundIndices{buffer.Get(), 2};
    ASSERT_EQ(funcs.pfnSetStreamSource(device, &bound), S_OK);
    ASSERT_EQ(funcs.pfnSetIndices(device, &boundIndices), S_OK);
    CONTEXT_3D* c = lh->Hal->Current3D;
    const CONTEXT3D_STREAM stream0 = c->streams[0];
    D3DDDIARG_SETINDICES indices{nullptr, 16};
    D3DDDIARG_SETSTREAMSOURCE stream{0, nullptr, 0, 12};
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(lh->Streams),
                                      reinterpret_cast<uint8_t*>(lh->Streams) + sizeof lh->Streams);
    EXPECT_EQ(funcs.pfnSetIndices(device, &indices), S_OK);
    EXPECT_EQ(funcs.pfnSetStreamSource(device, &stream), S_OK);
    EXPECT_TRUE(PlaceholderCalls().empty());
    EXPECT_EQ(std::memcmp(before.data(), lh->Streams, before.size()), 0);
    EXPECT_EQ(std::memcmp(&stream0, &c->streams[0], sizeof stream0), 0);
    EXPECT_EQ(c->indices.buffer, buffer.Surface(0));
    EXPECT_EQ(c->indices.indexSize, 2u);
}

TEST_F(DeviceFunctionTest, SetPriorityCallsTheRuntimeWithOneResourceAndItsPriority) {
    D3DDDIARG_SETPRIORITY priority{orx_test::RuntimeHandle(0x4321), 0x30000000};
    EXPECT_EQ(funcs.pfnSetPriority(nullptr, &priority), E_INVALIDARG);
    EXPECT_TRUE(CallbacksSinceSetUp().empty());
    rt::DeviceCallbackSettings().results[2] = static_cast<HRESULT>(0x8876086Cu);
    EXPECT_EQ(funcs.pfnSetPriority(device, &priority), static_cast<HRESULT>(0x8876086Cu));
    ASSERT_EQ(CallbacksSinceSetUp().size(), 1u);
    const rt::CallbackCall call = CallbacksSinceSetUp()[0];
    EXPECT_EQ(call.name, "pfnSetPriorityCb");
    EXPECT_EQ(call.device, orx_test::RuntimeHandle(kRuntimeDevice));
    EXPECT_EQ(call.resource, orx_test::RuntimeHandle(0x4321));
    EXPECT_EQ(call.numAllocations, 0u);
    EXPECT_EQ(call.priority, 0x30000000u);
}

TEST_F(DeviceFunctionTest, FlushFirstSlotsSubmitThePendingPacketBeforeTheirHandler) {
    TestResource resource(1, 0);
    // The overlay records are passed through unread: any address stands for them.
    uint32_t overlayRecord[16] = {};
    const auto* update = reinterpret_cast<const D3DDDIARG_UPDATEOVERLAY*>(overlayRecord);
    const auto* flip = reinterpret_cast<const D3DDDIARG_FLIPOVERLAY*>(overlayRecord);
    struct Row {
        const char* member;
        const char* handler;
        std::function<HRESULT()> call;
        uint32_t freedHandle; // a handle the entry frees after its handler (0: none)
    };
    const Row rows[] = {
        {"pfnDestroyResource", "LH_DestroyResource", [&] { return funcs.pfnDestroyResource(device, resource.Get()); },
         0},
        {"pfnDeleteVertexShaderFunc", "DeleteVertexShaderFuncHandler",
         [&] { return funcs.pfnDeleteVertexShaderFunc(device, orx_test::RuntimeHandle(7)); }, 7},
        {"pfnDeleteVertexShaderDecl", "DeleteVertexShaderDeclHandler",
         [&] { return funcs.pfnDeleteVertexShaderDecl(device, orx_test::RuntimeHandle(9)); }, 9},
        {"pfnDeletePixelShader", "DeletePixelShaderHandler",
         [&] { return funcs.pfnDeletePixelShader(device, orx_test::RuntimeHandle(11)); }, 11},
        {"pfnUpdateOverlay", "LH_UpdateOverlay", [&] { return funcs.pfnUpdateOverlay(device, update); }, 0},
        {"pfnFlipOverlay", "LH_FlipOverlay", [&] { return funcs.pfnFlipOverlay(device, flip); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        if (row.freedHandle)
            device->HandleMap[row.freedHandle] = 1;
        EmitPacket(device, 0x90001000);
        const size_t before = rt::RenderCalls().size();
        EXPECT_EQ(row.call(), S_OK);
        const orx_test::DeviceCall* call = DevDoubles().Last(row.handler);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args[0], W(lh));
        EXPECT_EQ(call->renderCallsBefore, before + 1);
        ASSERT_EQ(rt::RenderCalls().size(), before + 1);
        EXPECT_EQ(rt::RenderCalls().back().Dwords()[0], 0x90001000u);
        if (row.freedHandle) {
            EXPECT_EQ(device->HandleMap[row.freedHandle], 0);
        }
    }
}

// A flush answers for the buffer it submits, or for one an entry without an answer submitted before it: the
// runtime's refusal, once (the work of that buffer is lost).
TEST_F(DeviceFunctionTest, FlushClearsTheLastErrorAndAnswersTheSubmissionsResult) {
    constexpr HRESULT kRefused = static_cast<HRESULT>(0xC01E0005u);
    lh->Hal->LastError = E_FAIL;
    EXPECT_EQ(funcs.pfnFlush(device), S_OK);
    EXPECT_EQ(lh->Hal->LastError, 0);
    EmitPacket(device);
    rt::RenderStandInConfig().status = kRefused;
    EXPECT_EQ(funcs.pfnFlush(device), kRefused);
    EXPECT_EQ(rt::RenderCalls().size(), 1u);
    EXPECT_EQ(lh->Hal->LastError, kRefused);
    EXPECT_EQ(funcs.pfnFlush(device), S_OK) << "told once";
    // A deletion submits the pending buffer but has no error to report: the next flush, with nothing to submit,
    // tells of the refusal, once.
    device->HandleMap[11] = 1;
    EmitPacket(device);
    EXPECT_EQ(funcs.pfnDeletePixelShader(device, orx_test::RuntimeHandle(11)), S_OK);
    EXPECT_EQ(rt::RenderCalls().size(), 2u);
    EXPECT_EQ(funcs.pfnFlush(device), kRefused);
    EXPECT_EQ(rt::RenderCalls().size(), 2u);
    EXPECT_EQ(funcs.pfnFlush(device), S_OK) << "told once";
}

// A refused creation spends no handle: the runtime's record keeps what it held and the next creation gets the
// number the refused one had.
TEST_F(DeviceFunctionTest, ARefusedDeclarationWritesNoHandle) {
    const D3DDDIVERTEXELEMENT element{0, 0, 2, 0, 0, 0};
    D3DDDIARG_CREATEVERTEXSHADERDECL empty{0, nullptr};
    EXPECT_EQ(funcs.pfnCreateVertexShaderDecl(device, &empty, &element), E_INVALIDARG);
    EXPECT_EQ(empty.ShaderHandle, nullptr);
    EXPECT_EQ(funcs.pfnCreateVertexShaderDecl(device, &empty, &element), E_INVALIDARG);
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{1, nullptr};
    EXPECT_EQ(funcs.pfnCreateVertexShaderDecl(device, &decl, &element), S_OK);
    EXPECT_EQ(decl.ShaderHandle, orx_test::RuntimeHandle(1)); // declarations take odd handles from 1
}

TEST_F(DeviceFunctionTest, ShaderCreatesStoreANewHandleBeforeTheirHandler) {
    const uint32_t code[2] = {0xFFFE0101, 0x0000FFFF};
    const D3DDDIVERTEXELEMENT element{0, 0, 2, 0, 0, 0};
    D3DDDIARG_CREATEVERTEXSHADERFUNC vs{sizeof code, nullptr};
    D3DDDIARG_CREATEPIXELSHADER ps{sizeof code, nullptr};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{1, nullptr};
    EXPECT_EQ(funcs.pfnCreateVertexShaderFunc(device, &vs, code), S_OK);
    EXPECT_EQ(funcs.pfnCreatePixelShader(device, &ps, code), S_OK);
    EXPECT_EQ(funcs.pfnCreateVertexShaderDecl(device, &decl, &element), S_OK);
    EXPECT_EQ(vs.ShaderHandle, orx_test::RuntimeHandle(1));
    EXPECT_EQ(ps.ShaderHandle, orx_test::RuntimeHandle(2));
    EXPECT_EQ(decl.ShaderHandle, orx_test::RuntimeHandle(3));
    // Each handler saw the handle already in the record.
    const struct {
        const char* handler;
        uintptr_t record;
        uintptr_t handle;
    } expected[] = {{"CreateVertexShaderFuncHandler", W(&vs), 1},
                    {"CreatePixelShaderHandler", W(&ps), 2},
                    {"CreateVertexShaderDeclHandler", W(&decl), 3}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.handler);
        const orx_test::DeviceCall* call = DevDoubles().Last(e.handler);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args[1], e.record);
        EXPECT_EQ(call->args[2], e.handle);
    }
    EXPECT_EQ(DevDoubles().Count("HalCreateVertexShaderFunc"), 1u);
    EXPECT_EQ(DevDoubles().Count("HalCreatePixelShader"), 1u);
    EXPECT_EQ(DevDoubles().Count("HalCreateVertexShaderDecl"), 1u);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

// ---- lock and unlock of resource 0

TEST_F(DeviceFunctionTest, LockAndUnlockOfResourceZero) {
    struct Case {
        bool lock;
        uint32_t flags;
        HRESULT result;
    };
    const Case cases[] = {
        {true, 0, E_INVALIDARG}, {true, D3DDDI_LOCK_NOTIFYONLY, S_OK},    {true, D3DDDI_LOCK_NOTIFYONLY | 0x1, S_OK},
        {false, 0, 1},           {false, D3DDDI_UNLOCK_NOTIFYONLY, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lock ? "lock" : "unlock") << " flags " << c.flags);
        if (c.lock) {
            D3DDDIARG_LOCK lock{};
            lock.Flags = c.flags;
            EXPECT_EQ(funcs.pfnLock(device, &lock), c.result);
            EXPECT_EQ(lock.pSurfData, nullptr);
        } else {
            D3DDDIARG_UNLOCK unlock{nullptr, 0, c.flags};
            EXPECT_EQ(funcs.pfnUnlock(device, &unlock), c.result);
        }
    }
    EXPECT_TRUE(PlaceholderCalls().empty());
    // A real resource goes to the lock body, which refuses a sub-resource it does not have.
    TestResource resource(1, 0);
    D3DDDIARG_LOCK lock{};
    lock.hResource = resource.Get();
    lock.SubResourceIndex = 1;
    EXPECT_EQ(funcs.pfnLock(device, &lock), E_INVALIDARG);
    EXPECT_EQ(lock.pSurfData, nullptr);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

// ---- LH_ bodies of their own

TEST_F(DeviceFunctionTest, GenerateMipSubLevelsCountsCubeFacesPerDevice) {
    TestResource cube(12, LH_RESOURCE_CUBE_MAP | LH_RESOURCE_AUTOGEN_MIPMAP);
    TestResource other(12, LH_RESOURCE_CUBE_MAP);
    TestResource plain(3, 0);
    auto generate = [&](UMD_DEVICE* d, const D3DDDI_DEVICEFUNCS& f, TestResource& r) -> uintptr_t {
        const size_t before = DevDoubles().Count("GenerateMipLevelsMultiGpu");
        D3DDDIARG_GENERATEMIPSUBLEVELS mip{r.Get(), 2};
        EXPECT_EQ(f.pfnGenerateMipSubLevels(d, &mip), S_OK);
        EXPECT_EQ(DevDoubles().Count("GenerateMipLevelsMultiGpu"), before + 1);
        const orx_test::DeviceCall* call = DevDoubles().Last("GenerateMipLevelsMultiGpu");
        if (!call)
            return 0;
        EXPECT_EQ(call->args[2], 2u); // the filter
        return call->args[1];
    };
    // Six calls give faces 0 to 5 (the top level of each face: entry face x 2), a seventh face 0.
    for (uint32_t face : {0u, 1u, 2u, 3u, 4u, 5u, 0u})
        EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(face * 2))) << face;
    // Another resource in between restarts the count.
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(2)));
    EXPECT_EQ(generate(device, funcs, other), W(other.Surface(0)));
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(0)));
    // A texture that is not a cube uses its top level and makes the next cube call start again.
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(2)));
    EXPECT_EQ(generate(device, funcs, plain), W(plain.Surface(0)));
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(0)));

    // Two devices interleaving keep their own counts.
    D3DDDI_DEVICEFUNCS secondFuncs{};
    UMD_DEVICE* second = Create(adapter, &secondFuncs);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(generate(second, secondFuncs, cube), W(cube.Surface(0)));
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(2)));
    EXPECT_EQ(generate(second, secondFuncs, cube), W(cube.Surface(2)));
    EXPECT_EQ(generate(device, funcs, cube), W(cube.Surface(4)));

    // A resource without surfaces is refused before the handler.
    TestResource empty(0, 0);
    D3DDDIARG_GENERATEMIPSUBLEVELS mip{empty.Get(), 0};
    ResetPlaceholderCalls();
    EXPECT_EQ(funcs.pfnGenerateMipSubLevels(device, &mip), E_INVALIDARG);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

TEST_F(DeviceFunctionTest, SetRenderTargetChecksTheSubResource) {
    TestResource cube(12, LH_RESOURCE_CUBE_MAP | LH_RESOURCE_AUTOGEN_MIPMAP);
    TestResource plain(4, 0);
    TestResource holes(2, 0, false);
    struct Case {
        const char* name;
        void* resource;
        uint32_t index;
        HRESULT result;
        HAL_SURFACE* surface;
    };
    const Case cases[] = {
        {"null handle", nullptr, 0, E_INVALIDARG, nullptr},
        {"plain index 3", plain.Get(), 3, S_OK, plain.Surface(3)},
        {"plain index beyond the count", plain.Get(), 4, E_INVALIDARG, nullptr},
        {"index without surface", holes.Get(), 1, E_INVALIDARG, nullptr},
        {"cube face 3", cube.Get(), 3, S_OK, cube.Surface(6)},
        {"cube face 5", cube.Get(), 5, S_OK, cube.Surface(10)},
        {"cube face beyond the faces", cube.Get(), 6, E_INVALIDARG, nullptr},
        {"huge index", plain.Get(), 0xFFFFFFFF, E_INVALIDARG, nullptr},
        {"huge cube index", cube.Get(), 0x80000000, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevDoubles().log.clear();
        D3DDDIARG_SETRENDERTARGET rt{1, c.resource, c.index};
        // The handler's own answer (index 1 is beyond this chip's one target) does not reach the runtime.
        EXPECT_EQ(funcs.pfnSetRenderTarget(device, &rt), c.result);
        const orx_test::DeviceCall* call = DevDoubles().Last("SetRenderTargetHandler");
        if (!c.surface) {
            EXPECT_EQ(call, nullptr);
            continue;
        }
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args, (std::vector<uintptr_t>{W(lh), 1, W(c.surface), W(LhSurfaceUnchanged())}));
    }
}

TEST_F(DeviceFunctionTest, DestroyLight) {
    FF_LIGHT_ARRAY& lights = lh->FfVertexState->LightArray;
    D3DDDIARG_DESTROYLIGHT destroy{0};
    EXPECT_EQ(funcs.pfnDestroyLight(device, &destroy), S_OK); // no lights

    void* block = nullptr;
    ASSERT_EQ(AllocTagged(4 * sizeof(FF_LIGHT), TAG_ENGINE_3D, &block), 0u);
    lights.Lights = static_cast<FF_LIGHT*>(block);
    lights.Capacity = 4;
    lights.Count = 3;
    for (uint32_t i = 0; i < 3; ++i)
        lights.Lights[i].InUse = 1;
    lights.Lights[1].Enabled = 1;
    struct Case {
        uint32_t index;
        HRESULT result;
        uint32_t inUseAfter; // of the light at the index, when it exists
    };
    const Case cases[] = {{3, 1, 0}, {0x7FFFFFFF, 1, 0}, {1, 1, 1}, {2, S_OK, 0}, {0, S_OK, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        destroy.Index = c.index;
        EXPECT_EQ(funcs.pfnDestroyLight(device, &destroy), c.result);
        if (c.index < lights.Count) {
            EXPECT_EQ(lights.Lights[c.index].InUse, c.inUseAfter);
        }
    }
    EXPECT_EQ(lights.Lights[1].Enabled, 1u);
    EXPECT_TRUE(PlaceholderCalls().empty());
}

TEST_F(DeviceFunctionTest, StateSetDeleteFreesTheBlocksHandle) {
    D3DHAL_DP2STATESET create{D3DHAL_STATESETCREATE, 0, 1};
    funcs.pfnStateSet(device, &create);
    ASSERT_EQ(create.dwParam, 1u);
    EXPECT_EQ(device->HandleMap[1], 1);
    D3DHAL_DP2STATESET remove{D3DHAL_STATESETDELETE, 1, 0};
    ASSERT_NE(GetStateBlockEntry(device->LhDevice, 1), nullptr);
    DevDoubles().log.clear();
    EXPECT_EQ(funcs.pfnStateSet(device, &remove), S_OK);
    ASSERT_EQ(DevDoubles().log.size(), 1u);
    EXPECT_EQ(DevDoubles().log[0].name, "DeleteStateBlock");
    EXPECT_EQ(GetStateBlockEntry(device->LhDevice, 1), nullptr);
    EXPECT_EQ(device->HandleMap[1], 0);
}

} // namespace
