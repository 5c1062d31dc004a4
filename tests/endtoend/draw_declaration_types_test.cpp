// Every vertex declaration type the caps offer (D3DDTCAPS: UBYTE4 to FLOAT16_4), drawn through the loaded modules:
// two 16 x 16 quads of one draw whose vertices carry one element of the type as TEXCOORD0, a vs_2_0 program that
// maps it by a scale and a bias into a colour (the left quad shows x, y and z in red, green and blue, the right quad
// w, z and y, so that all four components reach the frame), and a pixel program that shows the colour. The reference
// expands the element's bytes as Direct3D 9 defines each type (normalised types by the largest value of their range,
// components a type lacks as 0, 0, 0, 1), written out per case from the type's definition.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/shader_token_builder.h"
#include "tests/endtoend/pixel_fixture.h"

namespace draw_declaration_types_test {
namespace {

using namespace orx_test::pixels;
using Vec = std::array<double, 4>;

// D3DDECLTYPE codes.
enum : uint8_t {
    kFloat3 = 2,
    kD3dColor = 4,
    kUbyte4 = 5,
    kShort2 = 6,
    kShort4 = 7,
    kUbyte4n = 8,
    kShort2n = 9,
    kShort4n = 10,
    kUshort2n = 11,
    kUshort4n = 12,
    kUdec3 = 13,
    kDec3n = 14,
    kFloat16x2 = 15,
    kFloat16x4 = 16,
};
constexpr uint8_t kUsagePosition = 0, kUsageTexcoord = 5;
constexpr uint32_t kTriangleList = 4;
// The quads' pixels, right and bottom exclusive: Direct3D 9 covers [left, right) of a quad whose edges lie on
// whole pixel positions.
constexpr int kLeftQuad = 480, kRightQuad = 528, kQuadSize = 16, kTop = 368;
constexpr Region kCompared{kLeftQuad - 4, kTop - 4, kRightQuad + kQuadSize + 4, kTop + kQuadSize + 4};
constexpr int kTolerance = 2; // an 8-bit step and the engine's rounding

struct Vertex {
    float x, y, z;
    uint32_t element[2];
};

struct TypeCase {
    const char* name;
    uint8_t type;
    std::array<uint32_t, 2> element; // the element's bytes as the application writes them
    Vec expanded;                    // Direct3D 9's value of the element
    Vec scale, bias;                 // the program's colour: expanded * scale + bias
};

uint32_t Bytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}
uint32_t Halves(int first, int second) {
    return (uint32_t(first) & 0xFFFF) | (uint32_t(second) & 0xFFFF) << 16;
}
uint32_t Tens(int x, int y, int z) {
    return (uint32_t(x) & 0x3FF) | (uint32_t(y) & 0x3FF) << 10 | (uint32_t(z) & 0x3FF) << 20;
}

std::vector<TypeCase> Cases() {
    const Vec one{1, 1, 1, 1}, none{0, 0, 0, 0}, half{0.5, 0.5, 0.5, 0.5};
    const Vec shorts{1 / 8000.0, 1 / 8000.0, 1 / 8000.0, 1 / 8000.0};
    // IEEE half precision: 0.25 0x3400, -0.75 0xBA00, 0.125 0x3000, 0.5 0x3800, -0.5 0xB800, 1 0x3C00.
    return {
        {"D3DCOLOR",
         kD3dColor,
         {Bytes(0x20, 0x60, 0xA0, 0xE0), 0},
         {0xA0 / 255., 0x60 / 255., 0x20 / 255., 0xE0 / 255.},
         one,
         none},
        {"UBYTE4",
         kUbyte4,
         {Bytes(10, 60, 120, 200), 0},
         {10, 60, 120, 200},
         {1 / 255., 1 / 255., 1 / 255., 1 / 255.},
         none},
        {"UBYTE4N",
         kUbyte4n,
         {Bytes(0x20, 0x60, 0xA0, 0xE0), 0},
         {0x20 / 255., 0x60 / 255., 0xA0 / 255., 0xE0 / 255.},
         one,
         none},
        {"SHORT2", kShort2, {Halves(-1000, 3000), 0}, {-1000, 3000, 0, 1}, shorts, half},
        {"SHORT4", kShort4, {Halves(-3000, -500), Halves(1500, 3500)}, {-3000, -500, 1500, 3500}, shorts, half},
        {"SHORT2N", kShort2n, {Halves(-16384, 24000), 0}, {-16384 / 32767., 24000 / 32767., 0, 1}, half, half},
        {"SHORT4N",
         kShort4n,
         {Halves(-30000, -5000), Halves(10000, 30000)},
         {-30000 / 32767., -5000 / 32767., 10000 / 32767., 30000 / 32767.},
         half,
         half},
        {"USHORT2N", kUshort2n, {Halves(10000, 50000), 0}, {10000 / 65535., 50000 / 65535., 0, 1}, one, none},
        {"USHORT4N",
         kUshort4n,
         {Halves(5000, 20000), Halves(40000, 60000)},
         {5000 / 65535., 20000 / 65535., 40000 / 65535., 60000 / 65535.},
         one,
         none},
        {"UDEC3", kUdec3, {Tens(100, 500, 900), 0}, {100, 500, 900, 1}, {1 / 1023., 1 / 1023., 1 / 1023., 0.5}, none},
        {"DEC3N", kDec3n, {Tens(-400, 100, 300), 0}, {-400 / 511., 100 / 511., 300 / 511., 1}, half, half},
        {"FLOAT16_2", kFloat16x2, {Halves(0x3400, 0xBA00), 0}, {0.25, -0.75, 0, 1}, half, half},
        {"FLOAT16_4", kFloat16x4, {Halves(0x3000, 0x3800), Halves(0xB800, 0x3C00)}, {0.125, 0.5, -0.5, 1}, half, half},
    };
}

uint32_t Pack(double r, double g, double b) {
    const auto byte = [](double c) { return uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

class DrawDeclarationTypes : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        {
            using namespace orx_test::vs;
            // r0 = v1 * c0 + c1; the right quad (x >= c2.x) shows r0.wzyx: r0 + step * (r0.wzyx - r0).
            vertexShader_ = CreateVertexShader(Stream(2, 0)
                                                   .dcl(kPosition, 0, dv(0))
                                                   .dcl(kTexcoord, 0, dv(1))
                                                   .op(MOV, oPos(), {v(0)})
                                                   .op(MAD, r(0), {v(1), c(0), c(1)})
                                                   .op(SGE, r(1), {v(0).s("x"), c(2).s("x")})
                                                   .op(ADD, r(2), {t(0).s("wzyx"), t(0).neg()})
                                                   .op(MAD, oD(0), {t(1).s("x"), t(2), t(0)})
                                                   .end());
        }
        {
            using namespace orx_test::ps;
            const std::vector<uint32_t> tokens = Stream(2, 0).dcl(kDclPlain, dv(0)).op(MOV, doC(0), {v(0)}).end();
            D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
            EXPECT_EQ(Driver().funcs.pfnCreatePixelShader(Driver().handle, &ps, tokens.data()), S_OK);
            pixelShader_ = ps.ShaderHandle;
        }
        ASSERT_NE(vertexShader_, nullptr);
        ASSERT_NE(pixelShader_, nullptr);
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, pixelShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnDeleteVertexShaderFunc(d.handle, vertexShader_), S_OK);
        for (D3DDDI_HANDLE h : declarations_)
            EXPECT_EQ(d.funcs.pfnDeleteVertexShaderDecl(d.handle, h), S_OK);
        session_.reset();
    }
    void Constant(uint32_t reg, const Vec& v) {
        const float data[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
        const D3DDDIARG_SETVERTEXSHADERCONST set{reg, 1};
        EXPECT_EQ(Driver().funcs.pfnSetVertexShaderConst(Driver().handle, &set, data), S_OK);
    }

    // Clears, draws both quads with every vertex carrying `c`'s element and presents.
    run::DrawStep Draw(const TypeCase& c) {
        auto& d = Driver();
        const D3DDDIVERTEXELEMENT elements[2] = {{0, 0, kFloat3, 0, kUsagePosition, 0},
                                                 {0, 12, c.type, 0, kUsageTexcoord, 0}};
        declarations_.push_back(CreateDeclaration(elements));
        std::vector<Vertex> vertices;
        for (int left : {kLeftQuad, kRightQuad}) {
            const float x0 = float(left) / 512 - 1, x1 = float(left + kQuadSize) / 512 - 1;
            const float y0 = 1 - float(kTop) / 384, y1 = 1 - float(kTop + kQuadSize) / 384;
            for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
                vertices.push_back({x, y, 0.5f, {c.element[0], c.element[1]}});
        }
        D3DDDI_HANDLE buffer =
            CreateVertexBuffer("quads", uint32_t(vertices.size() * sizeof(Vertex)), 0x7D00 + buffers_++);
        EXPECT_NE(buffer, nullptr);
        Write(buffer, vertices.data(), uint32_t(vertices.size() * sizeof(Vertex)));
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declarations_.back()), S_OK);
        EXPECT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, vertexShader_), S_OK);
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, pixelShader_), S_OK);
        Constant(0, c.scale);
        Constant(1, c.bias);
        Constant(2, {0, 0, 0, 0});
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(Vertex)};
        EXPECT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        return session_->DrawAndPresent({{kTriangleList, 0, 4}});
    }

    D3DDDI_HANDLE vertexShader_ = nullptr, pixelShader_ = nullptr;
    std::vector<D3DDDI_HANDLE> declarations_;
    uint32_t buffers_ = 0;
};

// One draw per type in the table's order, then every other type in reverse: the fetch state of one type must not
// outlive its draw.
TEST_F(DrawDeclarationTypes, EachTypeReachesTheProgramAsDirect3DExpandsIt) {
    const std::vector<TypeCase> cases = Cases();
    std::vector<TypeCase> order = cases;
    for (size_t k = cases.size(); k-- > 0;)
        if (k % 2 == 0)
            order.push_back(cases[k]);
    for (const TypeCase& c : order) {
        SCOPED_TRACE(c.name);
        Vec colour;
        for (int k = 0; k < 4; ++k)
            colour[k] = c.expanded[k] * c.scale[k] + c.bias[k];
        const uint32_t left = Pack(colour[0], colour[1], colour[2]);
        const uint32_t right = Pack(colour[3], colour[2], colour[1]);
        run::DrawStep step = Draw(c);
        ASSERT_TRUE(step.Clean()) << step.Describe();
        CompareFrame(
            step.frame,
            [&](int x, int y) {
                if (y < kTop || y >= kTop + kQuadSize)
                    return run::kClearColor;
                if (x >= kLeftQuad && x < kLeftQuad + kQuadSize)
                    return left;
                if (x >= kRightQuad && x < kRightQuad + kQuadSize)
                    return right;
                return run::kClearColor;
            },
            kTolerance, kCompared);
    }
    ExpectNoEngineFaults();
}

} // namespace
} // namespace draw_declaration_types_test
