// Buffers destroyed while the driver still holds them bound, through the loaded modules' device functions. The
// runtime's unbinding (pfnSetStreamSource or pfnSetIndices with a zero handle) changes nothing in the driver, so
// an application that unbinds a buffer and releases it leaves the driver's binding pointing at a resource that
// pfnDestroyResource then takes away. Direct3D 9 draws only from buffers that exist: a draw whose declaration
// reads a stream with no vertex buffer, or an indexed draw with no index buffer, answers D3DERR_INVALIDCALL and
// draws nothing. So after the destroy the draw is refused before anything reaches the engine, the engine reports
// no access outside the allocations of what it ran, and a buffer created later is not drawn from until the
// application binds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "orx_build_paths.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace {

namespace run = orx_tools::loaded_run;

constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu); // D3DERR_INVALIDCALL
constexpr uint32_t kDestroyedBufferBindingFormatVertexData = 100,
                   kFormatIndex16 = 101;                                   // D3DFMT_VERTEXDATA, D3DFMT_INDEX16
constexpr uint32_t kDestroyedBufferBindingTriangleList = 4;                // D3DPT_TRIANGLELIST
constexpr uint32_t kDestroyedBufferBindingStride = sizeof(run::RunVertex); // position (3 floats) and a D3DCOLOR
constexpr uint16_t kIndices[3] = {0, 1, 2};

class DestroyedBufferBinding : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
    }

    run::Device& D() { return session_->Driver(); }

    // A vertex buffer holding the run's triangle, or an index buffer holding 0, 1, 2.
    D3DDDI_HANDLE Vertices(uintptr_t runtimeHandle, uint32_t vertices) {
        HRESULT created = S_OK;
        D3DDDI_HANDLE h = D().CreateResource("bound vertices", kDestroyedBufferBindingFormatVertexData,
                                             D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_VERTEXBUFFER,
                                             vertices * kDestroyedBufferBindingStride, 1, runtimeHandle, &created);
        EXPECT_EQ(created, S_OK);
        std::string answers;
        if (h) {
            EXPECT_TRUE(D().Fill(
                h, [](uint8_t* data, uint32_t) { std::memcpy(data, run::kRunTriangle, sizeof run::kRunTriangle); },
                &answers))
                << answers;
        }
        return h;
    }
    D3DDDI_HANDLE Indices(uintptr_t runtimeHandle) {
        HRESULT created = S_OK;
        D3DDDI_HANDLE h = D().CreateResource("bound indices", kFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                                             D3DDDI_RESOURCE_INDEXBUFFER, sizeof kIndices, 1, runtimeHandle, &created);
        EXPECT_EQ(created, S_OK);
        std::string answers;
        if (h) {
            EXPECT_TRUE(D().Fill(
                h, [](uint8_t* data, uint32_t) { std::memcpy(data, kIndices, sizeof kIndices); }, &answers))
                << answers;
        }
        return h;
    }
    void BindStream(D3DDDI_HANDLE buffer) {
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, kDestroyedBufferBindingStride};
        EXPECT_EQ(D().funcs.pfnSetStreamSource(D().handle, &stream), S_OK);
    }
    void BindIndices(D3DDDI_HANDLE buffer) {
        const D3DDDIARG_SETINDICES indices{buffer, sizeof(uint16_t)};
        EXPECT_EQ(D().funcs.pfnSetIndices(D().handle, &indices), S_OK);
    }
    // What the runtime does when the application unbinds a buffer and releases it: the zero handle, then the
    // destroy.
    void UnbindAndDestroy(D3DDDI_HANDLE buffer, bool indexBuffer) {
        if (indexBuffer)
            BindIndices(nullptr);
        else
            BindStream(nullptr);
        EXPECT_EQ(D().funcs.pfnDestroyResource(D().handle, buffer), S_OK);
        auto& list = D().resources;
        list.erase(std::remove(list.begin(), list.end(), buffer), list.end());
    }

    struct Drawn {
        HRESULT answer;
        size_t engineDraws; // the 3D draws the engine received for it
    };
    // One triangle, indexed or not; flushed and waited for.
    Drawn Draw(bool indexed) {
        auto& engine = session_->Gpu().Engine();
        const size_t before = engine.Draws3D().size();
        HRESULT answer;
        if (indexed) {
            const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kDestroyedBufferBindingTriangleList, 0, 0, 3, 0, 1};
            answer = D().funcs.pfnDrawIndexedPrimitive(D().handle, &draw);
        } else {
            const D3DDDIARG_DRAWPRIMITIVE draw{kDestroyedBufferBindingTriangleList, 0, 1};
            answer = D().funcs.pfnDrawPrimitive(D().handle, &draw, nullptr);
        }
        EXPECT_EQ(D().funcs.pfnFlush(D().handle), S_OK);
        session_->Gpu().WaitForFence(session_->Gpu().LastSubmittedFence());
        return {answer, engine.Draws3D().size() - before};
    }

    // The draw answers D3DERR_INVALIDCALL and nothing reaches the engine.
    void ExpectRefused(bool indexed, const char* when) {
        SCOPED_TRACE(when);
        const Drawn refused = Draw(indexed);
        EXPECT_EQ(refused.answer, kInvalidCall);
        EXPECT_EQ(refused.engineDraws, 0u);
    }

    // The draw answers S_OK and the engine draws it without refusing.
    void ExpectDrawn(bool indexed, const char* when) {
        SCOPED_TRACE(when);
        const Drawn drawn = Draw(indexed);
        EXPECT_EQ(drawn.answer, S_OK);
        ASSERT_EQ(drawn.engineDraws, 1u);
        const auto& last = session_->Gpu().Engine().Draws3D().back();
        EXPECT_EQ(last.refused, nullptr) << last.refused;
    }

    std::unique_ptr<run::Session> session_;
};

TEST_F(DestroyedBufferBinding, ADrawFromADestroyedVertexBufferIsRefusedAndReachesNothing) {
    auto& engine = session_->Gpu().Engine();
    engine.ClearFaults();
    D3DDDI_HANDLE first = Vertices(0x7440, 3);
    ASSERT_NE(first, nullptr);
    BindStream(first);
    const Drawn before = Draw(false);
    ASSERT_EQ(before.answer, S_OK);
    ASSERT_EQ(before.engineDraws, 1u);

    UnbindAndDestroy(first, false);
    ExpectRefused(false, "stream 0's buffer destroyed");
    // A new buffer (it may take the destroyed one's records) is not drawn from before it is bound.
    D3DDDI_HANDLE second = Vertices(0x7441, 6);
    ASSERT_NE(second, nullptr);
    ExpectRefused(false, "a new buffer created, not bound");
    BindStream(second);
    ExpectDrawn(false, "the new buffer bound");
    EXPECT_EQ(engine.FaultCount(), 0u) << "the engine reached outside the allocations of what it ran";
}

TEST_F(DestroyedBufferBinding, AnIndexedDrawFromADestroyedIndexBufferIsRefusedAndReachesNothing) {
    auto& engine = session_->Gpu().Engine();
    engine.ClearFaults();
    D3DDDI_HANDLE vertices = Vertices(0x7450, 3), first = Indices(0x7451);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(first, nullptr);
    BindStream(vertices);
    BindIndices(first);
    const Drawn before = Draw(true);
    ASSERT_EQ(before.answer, S_OK);
    ASSERT_EQ(before.engineDraws, 1u);

    UnbindAndDestroy(first, true);
    ExpectRefused(true, "the index buffer destroyed");
    // The vertex buffer is still bound: the draw that does not read indices goes on.
    {
        SCOPED_TRACE("a draw without indices");
        const Drawn drawn = Draw(false);
        EXPECT_EQ(drawn.answer, S_OK);
        EXPECT_EQ(drawn.engineDraws, 1u);
    }
    D3DDDI_HANDLE second = Indices(0x7452);
    ASSERT_NE(second, nullptr);
    ExpectRefused(true, "a new index buffer created, not bound");
    BindIndices(second);
    ExpectDrawn(true, "the new index buffer bound");
    EXPECT_EQ(engine.FaultCount(), 0u) << "the engine reached outside the allocations of what it ran";
}

} // namespace
