// A YUY2 texture through the loaded modules' device functions: created, filled through a lock in the FourCC's
// byte order (each pair of texels four bytes Y0, Cb, Y1, Cr), bound with SetTexture and sampled by a ps_2_0 texld
// whose result the shader writes unchanged. Direct3D 9 hands a shader a YUY2 texel as RGB, so the frame must show
// each sample converted by the published BT.601 equations for 8-bit studio-range values:
//     R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//     G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//     B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// over 255, each texel with its own pair's Cb and Cr. The quad covers screen X 384-640, Y 288-480 of the 1024 x 768
// target (X = (x + 1) W / 2, Y = (1 - y) H / 2), its coordinate interpolated at each pixel centre (w = 1: affine),
// point sampling taking texel floor(u width) and linear sampling mixing the four texels around u width - 0.5, with
// wrap addressing. The texels stay inside the RGB cube (Y 70-170, Cb and Cr within 24 of 128), so a linear mix is
// the same taken before or after the conversion. The driver's conversion constants round the coefficients to
// three or four places: a channel may differ by one step. Pixels outside the quad keep the clear colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/texture_sampling.h"
#include "tests/endtoend/pixel_fixture.h"

// Its own namespace: the folder compiles as one unit, and the other files name their states alike.
namespace orx_test::video_texture_pixels {
namespace {

using namespace orx_test::pixels;

constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kYuy2 = 0x32595559; // the FourCC 'YUY2'
// Sampler states as the device function takes them, and their values.
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kWrap = 1, kPoint = 1, kLinear = 2, kNoMip = 0;
constexpr uint32_t kSize = 16, kPairBytes = 4, kRowBytes = kSize / 2 * kPairBytes;

// Coordinates that keep every pixel centre's u 16 and v 16 at least 1/32 texel from a texel edge.
constexpr float kU0 = -0.3f, kU1 = 1.7f, kV0 = -0.45f, kV1 = 1.55f;
constexpr TexturedVertex kQuad[6] = {
    {-0.25f, 0.25f, 0.5f, kU0, kV0}, {0.25f, 0.25f, 0.5f, kU1, kV0},  {-0.25f, -0.25f, 0.5f, kU0, kV1},
    {0.25f, 0.25f, 0.5f, kU1, kV0},  {0.25f, -0.25f, 0.5f, kU1, kV1}, {-0.25f, -0.25f, 0.5f, kU0, kV1},
};
constexpr int kLeft = 384, kRight = 640, kTop = 288, kBottom = 480;
constexpr Region kRegion{kLeft - 1, kTop - 1, kRight + 1, kBottom + 1};

// The texture's bytes: texel i of row j has luma Luma(i, j); pair p of row j has chroma Cb(p, j), Cr(p, j). Every
// byte differs from its neighbours, so another byte order, the other texel's luma or a neighbouring pair's chroma
// shows.
uint32_t Luma(uint32_t i, uint32_t j) {
    return 70 + (13 * i + 7 * j) % 101;
}
uint32_t Cb(uint32_t p, uint32_t j) {
    return 104 + (11 * p + 5 * j) % 49;
}
uint32_t Cr(uint32_t p, uint32_t j) {
    return 152 - (7 * p + 9 * j) % 49;
}

// BT.601 of texel (i, j), packed A, R, G, B with channels in [0, 1] as the sampling reference takes them.
std::array<double, 4> Rgb(uint32_t i, uint32_t j) {
    const double y = 1.164 * (double(Luma(i, j)) - 16), cb = double(Cb(i / 2, j)) - 128,
                 cr = double(Cr(i / 2, j)) - 128;
    return {1.0, (y + 1.596 * cr) / 255, (y - 0.813 * cr - 0.391 * cb) / 255, (y + 2.018 * cb) / 255};
}
// The same mix of unrounded colours: the linear reference mixes the texels' exact BT.601 values.
std::array<double, 4> Mixed(bool linear, double u, double v) {
    if (!linear)
        return Rgb(uint32_t(std::floor(u * kSize)) % kSize, uint32_t(std::floor(v * kSize)) % kSize);
    const double x = u * kSize - 0.5, y = v * kSize - 0.5;
    const double fx = std::floor(x), fy = std::floor(y), ax = x - fx, ay = y - fy;
    auto wrap = [](double i) { return uint32_t((int64_t(i) % int64_t(kSize) + kSize) % kSize); };
    std::array<double, 4> out{};
    for (int k = 0; k < 4; ++k)
        out[k] = (Rgb(wrap(fx), wrap(fy))[k] * (1 - ax) + Rgb(wrap(fx + 1), wrap(fy))[k] * ax) * (1 - ay) +
                 (Rgb(wrap(fx), wrap(fy + 1))[k] * (1 - ax) + Rgb(wrap(fx + 1), wrap(fy + 1))[k] * ax) * ay;
    return out;
}

uint32_t Reference(bool linear, int x, int y) {
    if (x < kLeft || x >= kRight || y < kTop || y >= kBottom)
        return run::kClearColor;
    const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
    const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
    return orx_test::sampling::Pack(Mixed(linear, u, v));
}

class DrawVideoTexture : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        pipeline_ = CreateTexturedPipeline();
        ASSERT_FALSE(HasFailure());
        buffer_ = CreateVertexBuffer("quad", sizeof kQuad, 0x7700);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, kQuad, sizeof kQuad));
        texture_ = Create("yuy2 texture", kYuy2, D3DDDI_RESOURCE_TEXTURE, kSize, kSize, 0x7701);
        ASSERT_NE(texture_, nullptr);
        std::vector<uint8_t> bytes(kRowBytes * kSize);
        for (uint32_t j = 0; j < kSize; ++j)
            for (uint32_t p = 0; p < kSize / 2; ++p) {
                uint8_t* pair = &bytes[j * kRowBytes + p * kPairBytes];
                pair[0] = uint8_t(Luma(2 * p, j));
                pair[1] = uint8_t(Cb(p, j));
                pair[2] = uint8_t(Luma(2 * p + 1, j));
                pair[3] = uint8_t(Cr(p, j));
            }
        ASSERT_TRUE(Write(texture_, bytes.data(), kRowBytes, kSize));
    }
    void TearDown() override {
        if (!session_)
            return;
        DeleteTexturedPipeline(pipeline_);
        session_.reset();
    }
    HRESULT SamplerState(uint32_t state, uint32_t value) {
        const D3DDDIARG_TEXTURESTAGESTATE s{0, state, value};
        return Driver().funcs.pfnSetTextureStageState(Driver().handle, &s);
    }
    orx_tools::LoadedRunFrame Draw() {
        auto& d = Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        BindTexturedDraw(pipeline_, texture_, buffer_);
        run::DrawStep step = session_->DrawAndPresent({{kTriangleList, 0, 2}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    TexturedPipeline pipeline_;
    D3DDDI_HANDLE buffer_ = nullptr, texture_ = nullptr;
};

TEST_F(DrawVideoTexture, AYuy2TextureShowsItsTexelsConvertedByBt601) {
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kMipFilter, kNoMip), S_OK);
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "point");
        ASSERT_EQ(SamplerState(kMagFilter, linear ? kLinear : kPoint), S_OK);
        ASSERT_EQ(SamplerState(kMinFilter, linear ? kLinear : kPoint), S_OK);
        const orx_tools::LoadedRunFrame frame = Draw();
        CompareFrame(
            frame, [&](int x, int y) { return Reference(linear, x, y); }, 1, kRegion);
    }
    ExpectNoEngineFaults();
}

} // namespace
} // namespace orx_test::video_texture_pixels
