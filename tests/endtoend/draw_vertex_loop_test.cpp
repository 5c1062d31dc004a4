// vs_2_0 loops that index constants by the loop counter, drawn through the loaded modules: `loop aL, i#` with
// `add r0, r0, c[aL + 10]` in its body sums the constants the counter visits, and the quad's colour shows the sum.
// The reference walks the loop as Direct3D 9 defines it (aL starts at the integer constant's y, steps by its z, the
// body runs x times, not at all for x = 0), with the integer constant defined in the shader (defi) or set by the
// application; the same shader drawn again after a change of the application's integer constant shows the new walk.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/pixel_fixture.h"

namespace draw_vertex_loop_test {
namespace {

using namespace orx_test::pixels;
using Vec = std::array<double, 4>;

constexpr uint8_t kFloat3 = 2, kUsagePosition = 0;
constexpr uint32_t kTriangleList = 4;
constexpr int kLeft = 496, kTop = 376, kSize = 16; // the quad's pixels, right and bottom exclusive
constexpr Region kCompared{kLeft - 4, kTop - 4, kLeft + kSize + 4, kTop + kSize + 4};
constexpr int kTolerance = 2;
constexpr uint32_t kStartConstant = 9, kIndexedBase = 10, kIndexedConstants = 24;

struct Position {
    float x, y, z;
};

// The value of constant c[kIndexedBase + j]: small, and different in every channel for every j.
Vec Indexed(int j) {
    return {0.011 * (j + 1), 0.017 * ((j * 7) % 11 + 1), 0.013 * ((j * 5) % 13 + 1), 1.0};
}
constexpr Vec kStart = {0.1, 0.05, 0.2, 1.0};

// Direct3D 9's loop: aL = start, then start + step, ...; `count` passes; c[aL + 10] added in each.
Vec Walk(int count, int start, int step) {
    Vec sum = kStart;
    for (int k = 0, aL = start; k < count; ++k, aL += step)
        for (int c = 0; c < 3; ++c)
            sum[c] += Indexed(aL)[c];
    return sum;
}

uint32_t Pack(const Vec& v) {
    const auto byte = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return 0xFF000000u | byte(v[0]) << 16 | byte(v[1]) << 8 | byte(v[2]);
}

class DrawVertexLoop : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        const D3DDDIVERTEXELEMENT elements[1] = {{0, 0, kFloat3, 0, kUsagePosition, 0}};
        declaration_ = CreateDeclaration(elements);
        {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {v(0)}).end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            EXPECT_EQ(Driver().funcs.pfnCreatePixelShader(Driver().handle, &ps, tokens.data()), S_OK);
            pixelShader_ = ps.ShaderHandle;
        }
        const float x0 = float(kLeft) / 512 - 1, x1 = float(kLeft + kSize) / 512 - 1;
        const float y0 = 1 - float(kTop) / 384, y1 = 1 - float(kTop + kSize) / 384;
        const Position quad[6] = {{x0, y0, 0.5f}, {x1, y0, 0.5f}, {x0, y1, 0.5f},
                                  {x1, y0, 0.5f}, {x1, y1, 0.5f}, {x0, y1, 0.5f}};
        buffer_ = CreateVertexBuffer("quad", sizeof quad, 0x7E00);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, quad, sizeof quad));
        ASSERT_NE(declaration_, nullptr);
        ASSERT_NE(pixelShader_, nullptr);
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, pixelShader_), S_OK);
        for (D3DDDI_HANDLE h : shaders_)
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, h), S_OK);
        EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, declaration_), S_OK);
        session_.reset();
    }

    // The loop shader over integer register i#n, with `defi` values when given.
    D3DDDI_HANDLE LoopShader(uint32_t n, const int* defined) {
        using namespace orx_test::vs;
        Stream st(2, 0);
        st.dcl(kPosition, 0, dv(0));
        if (defined != nullptr)
            st.defi(di(n), defined[0], defined[1], defined[2], 0);
        st.op(MOV, oPos(), {v(0)})
            .op(MOV, r(0), {c(kStartConstant)})
            .op(LOOP, {Src{kLoop, 0}, i(n)})
            .op(ADD, r(0), {t(0), c(kIndexedBase).relLoop()})
            .op(ENDLOOP, {})
            .op(MOV, oD(0), {t(0)});
        shaders_.push_back(CreateVertexShader(st.end()));
        return shaders_.back();
    }
    void IntegerConstant(uint32_t reg, int count, int start, int step) {
        const int32_t data[4] = {count, start, step, 0};
        const D3DDDIARG_SETVERTEXSHADERCONSTI set{reg, 1};
        EXPECT_EQ(Driver().funcs.pfnSetVertexShaderConstI(Driver().handle, &set, data), S_OK);
    }

    // Draws the quad with `shader` and expects Direct3D 9's colour for the loop (count, start, step).
    void ExpectWalk(D3DDDI_HANDLE shader, int count, int start, int step) {
        SCOPED_TRACE(testing::Message() << "loop count " << count << " start " << start << " step " << step);
        auto& d = Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, shader), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixelShader_), S_OK);
        std::vector<float> constants;
        for (double c : kStart)
            constants.push_back(float(c));
        for (uint32_t j = 0; j < kIndexedConstants; ++j)
            for (double c : Indexed(int(j)))
                constants.push_back(float(c));
        const D3DDDIARG_SETVERTEXSHADERCONST set{kStartConstant, 1 + kIndexedConstants};
        EXPECT_EQ(d.funcs.pfnSetVertexShaderConst(d.handle, &set, constants.data()), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer_, 0, sizeof(Position)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        run::DrawStep step_ = session_->DrawAndPresent({{kTriangleList, 0, 2}});
        ASSERT_TRUE(step_.Clean()) << step_.Describe();
        const uint32_t want = Pack(Walk(count, start, step));
        CompareFrame(
            step_.frame,
            [&](int x, int y) {
                return x >= kLeft && x < kLeft + kSize && y >= kTop && y < kTop + kSize ? want : run::kClearColor;
            },
            kTolerance, kCompared);
    }

    D3DDDI_HANDLE declaration_ = nullptr, pixelShader_ = nullptr, buffer_ = nullptr;
    std::vector<D3DDDI_HANDLE> shaders_;
};

TEST_F(DrawVertexLoop, TheLoopCounterIndexesTheConstantsItVisits) {
    const int walkA[3] = {3, 2, 1}, walkB[3] = {4, 0, 3};
    const D3DDDI_HANDLE definedA = LoopShader(0, walkA), definedB = LoopShader(0, walkB);
    const D3DDDI_HANDLE set = LoopShader(1, nullptr);
    ASSERT_FALSE(HasFailure());
    ExpectWalk(definedA, 3, 2, 1);
    ExpectWalk(definedB, 4, 0, 3);
    IntegerConstant(1, 2, 5, 2);
    ExpectWalk(set, 2, 5, 2);
    IntegerConstant(1, 0, 0, 1); // no pass: the body is skipped
    ExpectWalk(set, 0, 0, 1);
    IntegerConstant(1, 5, 18, -4);
    ExpectWalk(set, 5, 18, -4);
    ExpectWalk(definedA, 3, 2, 1);
    ExpectNoEngineFaults();
}

} // namespace
} // namespace draw_vertex_loop_test
