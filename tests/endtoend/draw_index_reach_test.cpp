// Index values against the vertex buffer, through the loaded modules' device functions: Direct3D 9 does not check
// the index values of DrawIndexedPrimitive against the vertex buffer (only MinIndex and NumVertices, which the
// application names), and the engine's vertex fetch has no maximum index to program. An index far past the
// buffer must therefore be stopped where the engine's memory is checked: the adapter model refuses the fetch
// outside the buffer's allocation, reports it among its faults, and draws nothing from it. The reference is
// computed here: the address of the refused fetch is the stream's address plus index x stride, and a refused draw
// leaves every pixel of the target at the clear colour.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orx_build_paths.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/d3dddi_resource.h"
#include "tools/lib/loaded_run.h"
#include "tools/lib/loaded_session.h"

namespace {

namespace run = orx_tools::loaded_run;

constexpr uint32_t kDrawIndexReachFormatVertexData = 100,
                   kDrawIndexReachFormatIndex16 = 101; // D3DFMT_VERTEXDATA, D3DFMT_INDEX16
constexpr uint32_t kDrawIndexReachTriangleList = 4;    // D3DPT_TRIANGLELIST
constexpr uint32_t kStride = sizeof(run::RunVertex);   // position (3 floats) and a D3DCOLOR
constexpr uint32_t kStreamAddressFlags = 0x3;          // the stream register's memory-kind bits

struct Case {
    const char* name;
    std::array<uint16_t, 3> indices;
    bool faults; // the fetch reaches outside the vertex buffer's allocation
};

class DrawIndexReach : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<run::Session>(ORX_MODULE_DIR);
        ASSERT_TRUE(session_->Ok());
        auto& d = session_->Driver();
        HRESULT created = S_OK;
        vertices_ = d.CreateResource("reach vertices", kDrawIndexReachFormatVertexData, D3DDDIPOOL_VIDEOMEMORY,
                                     D3DDDI_RESOURCE_VERTEXBUFFER, 3 * kStride, 1, 0x7420, &created);
        ASSERT_EQ(created, S_OK);
        indices_ = d.CreateResource("reach indices", kDrawIndexReachFormatIndex16, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_INDEXBUFFER, 3 * sizeof(uint16_t), 1, 0x7421, &created);
        ASSERT_EQ(created, S_OK);
        ASSERT_NE(vertices_, nullptr);
        ASSERT_NE(indices_, nullptr);
        std::string answers;
        ASSERT_TRUE(d.Fill(
            vertices_, [](uint8_t* data, uint32_t) { std::memcpy(data, run::kRunTriangle, sizeof run::kRunTriangle); },
            &answers))
            << answers;
    }

    // Writes the indices, clears, draws one indexed triangle (MinIndex 0, NumVertices 3: what the application
    // names is inside the buffer), presents and waits.
    HRESULT Draw(const Case& c) {
        auto& d = session_->Driver();
        current_ = &c;
        std::string answers;
        EXPECT_TRUE(d.Fill(
            indices_,
            [](uint8_t* data, uint32_t) { std::memcpy(data, current_->indices.data(), 3 * sizeof(uint16_t)); },
            &answers))
            << answers;
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, vertices_, 0, kStride};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        const D3DDDIARG_SETINDICES indices{indices_, sizeof(uint16_t)};
        EXPECT_EQ(d.funcs.pfnSetIndices(d.handle, &indices), S_OK);
        const D3DDDIARG_DRAWINDEXEDPRIMITIVE draw{kDrawIndexReachTriangleList, 0, 0, 3, 0, 1};
        const HRESULT answer = d.funcs.pfnDrawIndexedPrimitive(d.handle, &draw);
        D3DDDIARG_PRESENT present{};
        present.hSrcResource = session_->Target();
        EXPECT_EQ(d.funcs.pfnPresent(d.handle, &present), S_OK);
        session_->Gpu().WaitForFence(session_->Gpu().LastSubmittedFence());
        return answer;
    }

    std::unique_ptr<run::Session> session_;
    D3DDDI_HANDLE vertices_ = nullptr, indices_ = nullptr;
    static inline const Case* current_ = nullptr;
};

TEST_F(DrawIndexReach, AnIndexPastTheVertexBufferIsStoppedAtTheEngineAndReported) {
    const Case cases[] = {
        {"indices inside the buffer", {0, 1, 2}, false},
        {"index 60,000 on a buffer of three vertices", {0, 1, 60000}, true},
        {"the first index past the buffer's allocation", {60000, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& engine = session_->Gpu().Engine();
        engine.ClearFaults();
        const size_t draws = engine.Draws().size(), draws3D = engine.Draws3D().size();
        // Direct3D 9 leaves index values to the driver; the draw is accepted as the application named it.
        EXPECT_EQ(Draw(c), S_OK);

        // The draw the engine received: one index-buffer draw of three indices from the buffer.
        ASSERT_GT(engine.Draws().size(), draws);
        ASSERT_EQ(engine.Draws3D().size(), draws3D + 1);
        const auto& packet = engine.Draws()[engine.Draws().size() - 1];
        EXPECT_EQ(packet.count, 3u);
        const uint64_t stream = packet.streams[0] & ~kStreamAddressFlags;
        const auto& done = engine.Draws3D().back();

        // The frame: with the fetch refused nothing is drawn; inside the buffer, the run's triangle.
        const orx_tools::LoadedRunFrame frame = run::ReadVisibleFrame(session_->Gpu());
        ASSERT_EQ(frame.width, run::kWidth);
        uint64_t changed = 0, covered = 0;
        for (uint32_t y = 0; y < run::kHeight; ++y)
            for (uint32_t x = 0; x < run::kWidth; ++x) {
                uint32_t v = 0, expected = 0;
                std::memcpy(&v, &frame.pixels[(size_t(y) * frame.width + x) * 4], 4);
                changed += (v & 0xFFFFFF) != (run::kClearColor & 0xFFFFFF);
                covered += run::TrianglePixel(x, y, &expected);
            }

        if (!c.faults) {
            EXPECT_EQ(done.refused, nullptr) << done.refused;
            EXPECT_EQ(engine.FaultCount(), 0u);
            EXPECT_EQ(changed, covered);
            continue;
        }
        // The refused fetch: the vertex the index names, at the stream's address plus index x stride, reported
        // once as a fault of this draw; the draw is not carried out, so the target keeps the clear colour.
        uint32_t far = 0;
        for (uint16_t i : c.indices)
            far = i > far ? i : far;
        ASSERT_NE(done.refused, nullptr);
        EXPECT_STREQ(done.refused, "vertex fetch outside its allocation");
        EXPECT_EQ(done.detail, far);
        ASSERT_EQ(engine.Faults().size(), 1u);
        const auto& fault = engine.Faults()[0];
        EXPECT_STREQ(fault.operation, "vertex fetch");
        EXPECT_EQ(fault.address, stream + uint64_t{far} * kStride);
        EXPECT_EQ(changed, 0u);
    }
}

} // namespace
