// A textured quad through the loaded modules' device functions: a texture created and filled through a lock,
// bound with SetTexture, sampled by a ps_2_0 texld under the sampler states an application sets, drawn, presented,
// and the frame the display controller shows compared with Direct3D 9's sampling computed here: the viewport maps
// the quad to the 1024 x 768 target (X = (x + 1) W / 2, Y = (1 - y) H / 2), the coordinate is interpolated at each
// pixel centre (integer coordinates; w = 1, so the interpolation is affine), point sampling takes texel
// floor(u width), linear sampling mixes the four texels around u width - 0.5, the address modes wrap, mirror and
// clamp act on texel indices, and channels are stored as round(value x 255). Pixels outside the quad keep the
// clear colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"
#include "support/ps_token_builder.h"
#include "support/s3tc_reference.h"
#include "support/shader_token_builder.h"
#include "support/texture_sampling.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tools/lib/command_stream.h"

namespace {

using namespace orx_test::pixels;

constexpr uint32_t kTextureTriangleList = 4;
// Sampler states as the device function takes them (the stage-state numbers of the sampler states), and their
// values.
constexpr uint32_t kAddressU = 13, kAddressV = 14, kMagFilter = 16, kMinFilter = 17, kMipFilter = 18;
constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3, kPoint = 1, kLinear = 2, kNone = 0;
constexpr uint32_t kTexSize = 16;

using TextureVertex = TexturedVertex;
// The quad x, y in [-0.25, 0.25]: screen X 384-640, Y 288-480. Its coordinates keep every pixel centre's u 16 and
// v 16 at least 1/32 texel away from a texel edge, so point sampling has one answer.
constexpr float kU0 = -0.3f, kU1 = 1.7f, kV0 = -0.45f, kV1 = 1.55f;
constexpr TextureVertex kQuad[6] = {
    {-0.25f, 0.25f, 0.5f, kU0, kV0}, {0.25f, 0.25f, 0.5f, kU1, kV0},  {-0.25f, -0.25f, 0.5f, kU0, kV1},
    {0.25f, 0.25f, 0.5f, kU1, kV0},  {0.25f, -0.25f, 0.5f, kU1, kV1}, {-0.25f, -0.25f, 0.5f, kU0, kV1},
};
constexpr int kLeft = 384, kRight = 640, kTop = 288, kBottom = 480;         // covered: [left, right) x [top, bottom)
constexpr Region kQuadRegion{kLeft - 1, kTop - 1, kRight + 1, kBottom + 1}; // the quad and a pixel around it

uint32_t TexelValue(uint32_t i, uint32_t j) {
    return 0xFF000000u | (16 * i + 5) << 16 | (15 * j + 3) << 8 | ((i * j * 7 + 40 * i) & 0xFF);
}

using Mode = orx_test::sampling::AddressMode;

uint32_t TextureReference(bool linear, Mode m, int x, int y) {
    if (x < kLeft || x >= kRight || y < kTop || y >= kBottom)
        return run::kClearColor;
    const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
    const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
    return orx_test::sampling::Pack(orx_test::sampling::Sample(linear, m, u, v, kTexSize, kTexSize, TexelValue));
}

class DrawTexture : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        pipeline_ = CreateTexturedPipeline();
        ASSERT_FALSE(HasFailure());
        buffer_ = CreateVertexBuffer("quad", sizeof kQuad, 0x7500);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, kQuad, sizeof kQuad));
        texture_ = Create("texture", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, kTexSize, kTexSize, 0x7501);
        ASSERT_NE(texture_, nullptr);
        std::vector<uint32_t> texels(kTexSize * kTexSize);
        for (uint32_t j = 0; j < kTexSize; ++j)
            for (uint32_t i = 0; i < kTexSize; ++i)
                texels[j * kTexSize + i] = TexelValue(i, j);
        ASSERT_TRUE(Write(texture_, texels.data(), 4 * kTexSize, kTexSize));
    }
    void TearDown() override {
        if (!session_)
            return;
        auto& d = Driver();
        EXPECT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        for (D3DDDI_HANDLE h : extraShaders_) {
            EXPECT_EQ(d.funcs.pfnDeletePixelShader(d.handle, h), S_OK);
        }
        DeleteTexturedPipeline(pipeline_);
        session_.reset();
    }
    HRESULT SamplerState(uint32_t state, uint32_t value) {
        auto& d = Driver();
        const D3DDDIARG_TEXTURESTAGESTATE s{0, state, value};
        return d.funcs.pfnSetTextureStageState(d.handle, &s);
    }

    // A pixel shader of the application, deleted at the end.
    D3DDDI_HANDLE PixelShader(const std::vector<uint32_t>& tokens) {
        auto& d = Driver();
        D3DDDIARG_CREATEPIXELSHADER ps{static_cast<uint32_t>(tokens.size() * 4), nullptr};
        EXPECT_EQ(d.funcs.pfnCreatePixelShader(d.handle, &ps, tokens.data()), S_OK);
        if (ps.ShaderHandle)
            extraShaders_.push_back(ps.ShaderHandle);
        return ps.ShaderHandle;
    }

    // A texture of `levels` mip levels (level i: max(1, size >> i) square) whose level i `write` fills through a
    // lock of that sub-resource; null when a call failed.
    D3DDDI_HANDLE MakeTexture(uint32_t format, uint32_t size, uint32_t levels, uintptr_t runtimeHandle,
                              const std::function<void(uint32_t level, uint8_t* data, uint32_t pitch)>& write) {
        auto& d = Driver();
        std::vector<D3DDDI_SURFACEINFO> surfaces;
        for (uint32_t i = 0; i < levels; ++i)
            surfaces.push_back({std::max(size >> i, 1u), std::max(size >> i, 1u), 1, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE create{};
        create.Format = format;
        create.Pool = D3DDDIPOOL_VIDEOMEMORY;
        create.pSurfList = surfaces.data();
        create.SurfCount = levels;
        create.MipLevels = levels;
        create.Flags = D3DDDI_RESOURCE_TEXTURE;
        create.hResource = reinterpret_cast<D3DDDI_HANDLE>(runtimeHandle);
        EXPECT_EQ(d.funcs.pfnCreateResource(d.handle, &create), S_OK);
        if (create.hResource == reinterpret_cast<D3DDDI_HANDLE>(runtimeHandle))
            return nullptr;
        d.resources.push_back(create.hResource);
        for (uint32_t i = 0; i < levels; ++i) {
            D3DDDIARG_LOCK lock{};
            lock.hResource = create.hResource;
            lock.SubResourceIndex = i;
            EXPECT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
            if (!lock.pSurfData)
                return nullptr;
            write(i, static_cast<uint8_t*>(lock.pSurfData), lock.Pitch);
            const D3DDDIARG_UNLOCK unlock{create.hResource, i, 0};
            EXPECT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
        }
        return create.hResource;
    }
    // A vertex buffer of the quad with coordinates (u0, v0)-(u1, v1); it replaces the one drawn.
    void QuadCoordinates(float u0, float u1, float v0, float v1) {
        const TextureVertex quad[6] = {{-0.25f, 0.25f, 0.5f, u0, v0},  {0.25f, 0.25f, 0.5f, u1, v0},
                                       {-0.25f, -0.25f, 0.5f, u0, v1}, {0.25f, 0.25f, 0.5f, u1, v0},
                                       {0.25f, -0.25f, 0.5f, u1, v1},  {-0.25f, -0.25f, 0.5f, u0, v1}};
        buffer_ = CreateVertexBuffer("quad.2", sizeof quad, 0x7502 + quadCount_++);
        ASSERT_NE(buffer_, nullptr);
        ASSERT_TRUE(Write(buffer_, quad, sizeof quad));
    }

    orx_tools::LoadedRunFrame Draw(D3DDDI_HANDLE pixelShader = nullptr) {
        auto& d = Driver();
        EXPECT_EQ(run::ClearTarget(d), S_OK);
        BindTexturedDraw(pipeline_, texture_, buffer_, pixelShader);
        run::DrawStep step = session_->DrawAndPresent({{kTextureTriangleList, 0, 2}});
        EXPECT_TRUE(step.Clean()) << step.Describe();
        return std::move(step.frame);
    }

    TexturedPipeline pipeline_;
    D3DDDI_HANDLE buffer_ = nullptr, texture_ = nullptr;
    std::vector<D3DDDI_HANDLE> extraShaders_;
    uint32_t quadCount_ = 0;
};

TEST_F(DrawTexture, AQuadSampledByTexldShowsDirect3DTexels) {
    struct Case {
        const char* name;
        uint32_t filter, address;
        bool linear;
        Mode mode;
    };
    const Case cases[] = {
        {"point, wrap", kPoint, kWrap, false, Mode::Wrap},     {"point, mirror", kPoint, kMirror, false, Mode::Mirror},
        {"point, clamp", kPoint, kClamp, false, Mode::Clamp},  {"linear, wrap", kLinear, kWrap, true, Mode::Wrap},
        {"linear, clamp", kLinear, kClamp, true, Mode::Clamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SamplerState(kAddressU, c.address), S_OK);
        ASSERT_EQ(SamplerState(kAddressV, c.address), S_OK);
        ASSERT_EQ(SamplerState(kMagFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMinFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
        const orx_tools::LoadedRunFrame frame = Draw();
        CompareFrame(
            frame, [&](int x, int y) { return TextureReference(c.linear, c.mode, x, y); }, c.linear ? 1 : 0,
            kQuadRegion);
    }
    ExpectNoEngineFaults();
}

// A texture whose sizes are not powers of two (Direct3D 9's conditional non-power-of-two textures, allowed only with
// CLAMP) is sampled clamped where the application leaves WRAP or MIRROR: the quad's coordinates run from -0.3 to 1.7,
// so repeating it would show texels that clamping does not. The square texture drawn after it under the same
// states repeats again, and the order is run both ways.
TEST_F(DrawTexture, TexturesOfSizesNotPowersOfTwoAreClamped) {
    constexpr uint32_t kNpotWidth = 12, kNpotHeight = 6; // no pixel centre on a texel edge
    std::vector<uint32_t> texels(kNpotWidth * kNpotHeight);
    for (uint32_t j = 0; j < kNpotHeight; ++j)
        for (uint32_t i = 0; i < kNpotWidth; ++i)
            texels[j * kNpotWidth + i] = TexelValue(i, j);
    const D3DDDI_HANDLE square = texture_;
    const D3DDDI_HANDLE npot =
        Create("texture.npot", D3DDDIFMT_A8R8G8B8, D3DDDI_RESOURCE_TEXTURE, kNpotWidth, kNpotHeight, 0x7510);
    ASSERT_NE(npot, nullptr);
    ASSERT_TRUE(Write(npot, texels.data(), 4 * kNpotWidth, kNpotHeight));
    ASSERT_EQ(SamplerState(kMagFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMinFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
    const auto clamped = [](int x, int y) {
        if (x < kLeft || x >= kRight || y < kTop || y >= kBottom)
            return run::kClearColor;
        const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
        const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
        return orx_test::sampling::Pack(
            orx_test::sampling::Sample(false, Mode::Clamp, u, v, kNpotWidth, kNpotHeight, TexelValue));
    };
    for (const bool npotFirst : {true, false})
        for (const uint32_t address : {kWrap, kMirror}) {
            SCOPED_TRACE(testing::Message() << (npotFirst ? "12 x 6 first" : "16 x 16 first")
                                            << (address == kWrap ? ", wrap" : ", mirror"));
            ASSERT_EQ(SamplerState(kAddressU, address), S_OK);
            ASSERT_EQ(SamplerState(kAddressV, address), S_OK);
            for (const bool isNpot : {npotFirst, !npotFirst}) {
                texture_ = isNpot ? npot : square;
                const orx_tools::LoadedRunFrame frame = Draw();
                if (isNpot)
                    CompareFrame(frame, clamped, 0, kQuadRegion);
                else
                    CompareFrame(
                        frame,
                        [&](int x, int y) {
                            return TextureReference(false, address == kWrap ? Mode::Wrap : Mode::Mirror, x, y);
                        },
                        0, kQuadRegion);
            }
        }
    texture_ = square;
    ExpectNoEngineFaults();
}

// A ps_2_0 CMP and LRP through the compiler and the engine give Direct3D 9's results: cmp d, s0, s1, s2 =
// s0 >= 0 ? s1 : s2 and lrp d, s0, s1, s2 = s0 s1 + (1 - s0) s2 per component. The values are such that reading
// either instruction with its first two operands exchanged gives another colour, which the test checks too.
TEST_F(DrawTexture, CmpAndLrpGiveDirect3DResults) {
    using Vec = std::array<double, 4>;
    const Vec c0 = {0.25, -0.5, 0.75, 0.0}; // cmp's tested operand: one component negative, one zero
    const Vec c1 = {0.8, 0.2, 0.4, 0.6};
    const Vec c2 = {0.1, 0.9, 0.3, 0.5};
    const Vec c3 = {0.3, 0.6, 0.9, 0.2}; // lrp's weight
    auto cmp = [](const Vec& a, const Vec& b, const Vec& c) {
        Vec r{};
        for (int k = 0; k < 4; ++k)
            r[k] = a[k] >= 0 ? b[k] : c[k];
        return r;
    };
    auto lrp = [](const Vec& a, const Vec& b, const Vec& c) {
        Vec r{};
        for (int k = 0; k < 4; ++k)
            r[k] = a[k] * b[k] + (1 - a[k]) * c[k];
        return r;
    };
    auto colour = [](const Vec& v) {
        uint32_t out = 0;
        for (int k = 0; k < 3; ++k) // x, y, z: red, green, blue
            out |= uint32_t(std::lround(std::clamp(v[k], 0.0, 1.0) * 255)) << (16 - 8 * k);
        return out;
    };
    const uint32_t want = colour(lrp(c3, cmp(c0, c1, c2), c2));
    ASSERT_NE(want, colour(lrp(c3, cmp(c1, c0, c2), c2)));
    ASSERT_NE(want, colour(lrp(cmp(c0, c1, c2), c3, c2)));
    using namespace orx_test::ps;
    auto def = [](Stream& st, uint32_t n, const Vec& v) {
        st.def(dc(n), float(v[0]), float(v[1]), float(v[2]), float(v[3]));
    };
    Stream program(2, 0);
    def(program, 0, c0);
    def(program, 1, c1);
    def(program, 2, c2);
    def(program, 3, c3);
    program.op(CMP, dr(0), {c(0), c(1), c(2)}).op(LRP, dr(1), {c(3), r(0), c(2)}).op(MOV, doC(0), {r(1)});
    const D3DDDI_HANDLE shader = PixelShader(program.end());
    ASSERT_NE(shader, nullptr);
    const orx_tools::LoadedRunFrame frame = Draw(shader);
    ASSERT_EQ(frame.width, uint32_t(kWidth));
    uint64_t wrong = 0;
    for (int y = kTop - 2; y < kBottom + 2; ++y)
        for (int x = kLeft - 2; x < kRight + 2; ++x) {
            const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
            const uint32_t expected = inside ? want : run::kClearColor, found = FramePixel(frame, x, y);
            bool same = true;
            for (int shift : {0, 8, 16})
                same = same && std::abs(int(expected >> shift & 0xFF) - int(found >> shift & 0xFF)) <= (inside ? 1 : 0);
            if (!same && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                              << expected;
        }
    EXPECT_EQ(wrong, 0u);
}

// Compares every pixel of the frame with `reference` (the clear colour outside the quad); channels inside may
// differ by `tolerance`. Returns the number of pixels that differ.
template <typename F> uint64_t WrongPixels(const orx_tools::LoadedRunFrame& frame, F reference, int tolerance) {
    return CompareFrame(
               frame,
               [&](int x, int y) {
                   const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
                   return inside ? reference(x, y) : run::kClearColor;
               },
               tolerance, kQuadRegion)
        .wrong;
}

// The bound texture rewritten by a blit between two draws of one command buffer, with nothing else set: Direct3D 9
// samples what the texture holds at the time of each draw, so the frame shows the new texels. Between the two draw
// packets the engine's texture unit 0 (four registers from 0x2180) is programmed again: the driver marks the stage
// of every sampler that reads a written texture, and a driver that counted no samplers would send the second draw
// with nothing said about the texture.
TEST_F(DrawTexture, ATextureRewrittenBetweenTwoDrawsIsSampledAgain) {
    constexpr uint32_t kUnit0 = 0x2180, kUnit0End = 0x2190;
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kMagFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMinFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
    const orx_tools::LoadedRunFrame first = Draw();
    ASSERT_EQ(first.width, uint32_t(kWidth));
    EXPECT_EQ(WrongPixels(
                  first, [](int x, int y) { return TextureReference(false, Mode::Wrap, x, y); }, 0),
              0u);

    // New texels, each channel of the old texel inverted, in a texture of the same size and format.
    auto rewritten = [](uint32_t i, uint32_t j) { return TexelValue(i, j) ^ 0x00FFFFFFu; };
    auto& d = Driver();
    HRESULT created = S_OK;
    D3DDDI_HANDLE replacement = d.CreateResource("replacement", D3DDDIFMT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                                 D3DDDI_RESOURCE_TEXTURE, kTexSize, kTexSize, 0x7630, &created);
    ASSERT_EQ(created, S_OK);
    ASSERT_NE(replacement, nullptr);
    std::string answers;
    ASSERT_TRUE(d.Fill(
        replacement,
        [](uint8_t* data, uint32_t pitch) {
            for (uint32_t j = 0; j < kTexSize; ++j)
                for (uint32_t i = 0; i < kTexSize; ++i) {
                    const uint32_t t = TexelValue(i, j) ^ 0x00FFFFFFu;
                    std::memcpy(data + size_t(j) * pitch + 4 * i, &t, 4);
                }
        },
        &answers))
        << answers;

    const size_t from = session_->Gpu().Submissions().size();
    const D3DDDIARG_DRAWPRIMITIVE draw{kTextureTriangleList, 0, 2};
    ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
    D3DDDIARG_BLT blt{};
    blt.hSrcResource = replacement;
    blt.SrcRect = RECT{0, 0, LONG(kTexSize), LONG(kTexSize)};
    blt.hDstResource = texture_;
    blt.DstRect = blt.SrcRect;
    ASSERT_EQ(d.funcs.pfnBlt(d.handle, &blt), S_OK);
    ASSERT_EQ(d.funcs.pfnDrawPrimitive(d.handle, &draw, nullptr), S_OK);
    run::DrawStep step = session_->DrawAndPresent({});
    ASSERT_EQ(step.presented, S_OK);
    ASSERT_TRUE(step.waited);
    EXPECT_TRUE(step.refusals.empty()) << step.Describe();
    ASSERT_EQ(step.frame.width, uint32_t(kWidth));
    EXPECT_EQ(WrongPixels(
                  step.frame,
                  [&](int x, int y) {
                      const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
                      const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
                      return orx_test::sampling::Pack(
                          orx_test::sampling::Sample(false, Mode::Wrap, u, v, kTexSize, kTexSize, rewritten));
                  },
                  0),
              0u);

    // The register writes the engine received between the two draw packets.
    std::vector<orx_tools::Packet> stream;
    const auto& all = session_->Gpu().Submissions();
    for (size_t i = from; i < all.size(); ++i) {
        const bool trailer = all[i].command.size() >= 3 && orx_tools::CheckTrailerValid(all[i].command);
        for (orx_tools::Packet& p : orx_tools::DecodeCommandStream(all[i].command, trailer))
            stream.push_back(std::move(p));
    }
    uint32_t unitWrites = 0, drawPackets = 0;
    for (const orx_tools::Packet& p : stream) {
        if (p.kind == orx_tools::PacketKind::Draw || p.kind == orx_tools::PacketKind::Split) {
            if (++drawPackets == 2)
                break;
            continue;
        }
        if (drawPackets != 1 || p.kind != orx_tools::PacketKind::Registers)
            continue;
        for (size_t k = 0; k < p.values.size(); ++k) {
            const uint32_t reg = p.reg + 4 * uint32_t(k);
            unitWrites += reg >= kUnit0 && reg < kUnit0End ? 1 : 0;
        }
    }
    EXPECT_EQ(drawPackets, 2u) << "both draws reached the engine";
    EXPECT_GT(unitWrites, 0u) << "texture unit 0 programmed again between the draws";
    ExpectNoEngineFaults();
}

// Block-compressed textures created, written through a lock as rows of 4 x 4 blocks and drawn: every pixel of the
// quad is the texel point sampling picks, decoded by the published S3TC rule (a DXT1 block of each form, DXT3's
// explicit and DXT5's interpolated alpha; the frame shows R, G and B). A lock that handed out the wrong address
// or pitch of the blocks puts other blocks' colours on the screen.
TEST_F(DrawTexture, CompressedTexturesShowTheirDecodedBlocks) {
    using orx_test::s3tc::Kind;
    constexpr uint32_t kDxt1 = 0x31545844, kDxt3 = 0x33545844, kDxt5 = 0x35545844; // 'DXT1', 'DXT3', 'DXT5'
    const struct {
        const char* name;
        uint32_t format;
        Kind kind;
    } cases[] = {{"DXT1", kDxt1, Kind::Dxt1}, {"DXT3", kDxt3, Kind::Dxt3}, {"DXT5", kDxt5, Kind::Dxt5}};
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kMagFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMinFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
    uintptr_t handle = 0x7600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t pitch = kTexSize / 4 * orx_test::s3tc::BlockBytes(c.kind);
        std::vector<uint8_t> blocks(size_t(pitch) * kTexSize / 4);
        uint32_t seed = 0x2545F491u ^ c.format;
        for (uint8_t& b : blocks) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        if (c.kind == Kind::Dxt1) {
            // One block of each form with every index: c0 <= c1 (three colours and transparent), c0 > c1.
            const uint8_t three[8] = {0x10, 0x42, 0x1F, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
            const uint8_t four[8] = {0x1F, 0xF8, 0x10, 0x42, 0x1B, 0x1B, 0x1B, 0x1B};
            std::memcpy(blocks.data(), three, 8);
            std::memcpy(blocks.data() + 8, four, 8);
        }
        texture_ = MakeTexture(c.format, kTexSize, 1, handle++, [&](uint32_t, uint8_t* data, uint32_t lockPitch) {
            for (uint32_t row = 0; row < kTexSize / 4; ++row)
                std::memcpy(data + size_t(row) * lockPitch, blocks.data() + size_t(row) * pitch, pitch);
        });
        ASSERT_NE(texture_, nullptr);
        const orx_tools::LoadedRunFrame frame = Draw();
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        auto reference = [&](int x, int y) {
            const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
            const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
            return orx_test::sampling::Pack(
                orx_test::sampling::Sample(false, Mode::Wrap, u, v, kTexSize, kTexSize, [&](uint32_t i, uint32_t j) {
                    return orx_test::sampling::Pack(orx_test::s3tc::DecodeAt(c.kind, blocks.data(), pitch, i, j));
                }));
        };
        EXPECT_EQ(WrongPixels(frame, reference, 1), 0u);
    }
    ExpectNoEngineFaults();
}

// The same block-compressed textures written through four locks of areas, a quadrant of 8 x 8 texels (2 x 2
// blocks) each: Direct3D 9 hands out the address of the block holding the area's top-left texel, (top / 4) rows of
// blocks and (left / 4) blocks into the level, and the rows of blocks at the level's pitch from there. A lock that
// placed an area by its texel rows or by texels across writes the blocks elsewhere, and the quad shows it.
TEST_F(DrawTexture, CompressedTexturesWrittenByAreaLocksShowTheirBlocks) {
    using orx_test::s3tc::Kind;
    constexpr uint32_t kDxt1 = 0x31545844, kDxt5 = 0x35545844; // 'DXT1', 'DXT5'
    const struct {
        const char* name;
        uint32_t format;
        Kind kind;
    } cases[] = {{"DXT1", kDxt1, Kind::Dxt1}, {"DXT5", kDxt5, Kind::Dxt5}};
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kMagFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMinFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMipFilter, kNone), S_OK);
    auto& d = Driver();
    uintptr_t handle = 0x7620;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t blockBytes = orx_test::s3tc::BlockBytes(c.kind);
        const uint32_t pitch = kTexSize / 4 * blockBytes;
        std::vector<uint8_t> blocks(size_t(pitch) * kTexSize / 4);
        uint32_t seed = 0x6C078965u ^ c.format;
        for (uint8_t& b : blocks) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        texture_ = MakeTexture(c.format, kTexSize, 1, handle++, [](uint32_t, uint8_t*, uint32_t) {});
        ASSERT_NE(texture_, nullptr);
        for (LONG top = 0; top < LONG(kTexSize); top += 8)
            for (LONG left = 0; left < LONG(kTexSize); left += 8) {
                D3DDDIARG_LOCK lock{};
                lock.hResource = texture_;
                lock.Flags = D3DDDI_LOCK_AREAVALID;
                lock.Area = RECT{left, top, left + 8, top + 8};
                ASSERT_EQ(d.funcs.pfnLock(d.handle, &lock), S_OK);
                ASSERT_NE(lock.pSurfData, nullptr);
                auto* data = static_cast<uint8_t*>(lock.pSurfData);
                for (uint32_t row = 0; row < 2; ++row)
                    std::memcpy(data + size_t(row) * lock.Pitch,
                                blocks.data() + size_t(top / 4 + row) * pitch + size_t(left / 4) * blockBytes,
                                2 * blockBytes);
                const D3DDDIARG_UNLOCK unlock{texture_, 0, 0};
                ASSERT_EQ(d.funcs.pfnUnlock(d.handle, &unlock), S_OK);
            }
        const orx_tools::LoadedRunFrame frame = Draw();
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        auto reference = [&](int x, int y) {
            const double u = kU0 + (kU1 - kU0) * (x - kLeft) / double(kRight - kLeft);
            const double v = kV0 + (kV1 - kV0) * (y - kTop) / double(kBottom - kTop);
            return orx_test::sampling::Pack(
                orx_test::sampling::Sample(false, Mode::Wrap, u, v, kTexSize, kTexSize, [&](uint32_t i, uint32_t j) {
                    return orx_test::sampling::Pack(orx_test::s3tc::DecodeAt(c.kind, blocks.data(), pitch, i, j));
                }));
        };
        EXPECT_EQ(WrongPixels(frame, reference, 1), 0u);
    }
    ExpectNoEngineFaults();
}

// A mip-mapped texture of three levels (16, 8 and 4 texels square, each level in colours of its own) on a quad
// whose coordinates run over 409.6 x 192 texels of level 0 across its 256 x 192 pixels: 1.6 and 1 texels a pixel,
// so Direct3D 9's level of detail is log2(1.6) = 0.68. The mip filters pick as Direct3D 9 does: point the nearest
// level (1), linear levels 0 and 1 mixed by 0.68; a MIPMAPLODBIAS of 1 moves both one level coarser (point level
// 2, linear levels 1 and 2), one of -1 makes the quad magnified (level 0), MAXMIPLEVEL 2 keeps the sampler at
// level 2, no mip filter samples level 0. (The engine holds the bias in 1/32 steps; the values chosen are exact.)
TEST_F(DrawTexture, MipLevelsAreChosenAsDirect3DChoosesThem) {
    constexpr uint32_t kLevels = 3;
    auto levelTexel = [](uint32_t level, uint32_t i, uint32_t j) {
        return 0xFF000000u | (70 * level + 9 * i + 7) << 16 | (220 - 80 * level + 3 * j) << 8 | (90 * level + 5 * i);
    };
    texture_ =
        MakeTexture(D3DDDIFMT_A8R8G8B8, kTexSize, kLevels, 0x7610, [&](uint32_t level, uint8_t* data, uint32_t pitch) {
            const uint32_t w = kTexSize >> level;
            for (uint32_t j = 0; j < w; ++j)
                for (uint32_t i = 0; i < w; ++i) {
                    const uint32_t t = levelTexel(level, i, j);
                    std::memcpy(data + size_t(j) * pitch + 4 * i, &t, 4);
                }
        });
    ASSERT_NE(texture_, nullptr);
    constexpr float kUa = 0.02f, kVa = 0.05f;
    constexpr float kUSpan = 1.6f * (kRight - kLeft) / kTexSize, kVSpan = 1.0f * (kBottom - kTop) / kTexSize;
    QuadCoordinates(kUa, kUa + kUSpan, kVa, kVa + kVSpan);
    constexpr uint32_t kMipLodBias = 19, kMaxMipLevel = 20; // D3DSAMP_MIPMAPLODBIAS, D3DSAMP_MAXMIPLEVEL
    const struct {
        const char* name;
        uint32_t mip, filter;
        float bias;
        uint32_t maxMipLevel;
    } cases[] = {
        {"point mip filter", kPoint, kPoint, 0.0f, 0},
        {"linear mip filter", kLinear, kLinear, 0.0f, 0},
        {"bias 1", kPoint, kPoint, 1.0f, 0},
        {"linear, bias 1", kLinear, kLinear, 1.0f, 0},
        {"bias -1: magnified", kPoint, kPoint, -1.0f, 0},
        {"MAXMIPLEVEL 2", kPoint, kPoint, 0.0f, 2},
        {"no mip filter", kNone, kPoint, 0.0f, 0},
    };
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    const double lod0 =
        std::log2(std::max(double(kUSpan) * kTexSize / (kRight - kLeft), double(kVSpan) * kTexSize / (kBottom - kTop)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bias;
        std::memcpy(&bias, &c.bias, 4);
        ASSERT_EQ(SamplerState(kMagFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMinFilter, c.filter), S_OK);
        ASSERT_EQ(SamplerState(kMipFilter, c.mip), S_OK);
        ASSERT_EQ(SamplerState(kMipLodBias, bias), S_OK);
        ASSERT_EQ(SamplerState(kMaxMipLevel, c.maxMipLevel), S_OK);
        const orx_tools::LoadedRunFrame frame = Draw();
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        const bool linear = c.filter == kLinear;
        auto sampleLevel = [&](uint32_t level, double u, double v) {
            const uint32_t w = kTexSize >> level;
            return orx_test::sampling::Sample(linear, Mode::Wrap, u, v, w, w,
                                              [&](uint32_t i, uint32_t j) { return levelTexel(level, i, j); });
        };
        auto reference = [&](int x, int y) {
            const double u = kUa + double(kUSpan) * (x - kLeft) / (kRight - kLeft);
            const double v = kVa + double(kVSpan) * (y - kTop) / (kBottom - kTop);
            if (c.mip == kNone)
                return orx_test::sampling::Pack(sampleLevel(0, u, v));
            const double d = std::clamp(lod0 + c.bias, double(c.maxMipLevel), double(kLevels - 1));
            if (c.mip == kPoint)
                return orx_test::sampling::Pack(sampleLevel(uint32_t(std::floor(d + 0.5)), u, v));
            const uint32_t l0 = uint32_t(std::floor(d));
            const double f = d - l0;
            auto a = sampleLevel(l0, u, v);
            if (f > 0) {
                const auto b = sampleLevel(l0 + 1, u, v);
                for (int k = 0; k < 4; ++k)
                    a[k] = a[k] * (1 - f) + b[k] * f;
            }
            return orx_test::sampling::Pack(a);
        };
        EXPECT_EQ(WrongPixels(frame, reference, linear ? 1 : 0), 0u);
    }
    ExpectNoEngineFaults();
}

// The same kind of chain, five levels (16 texels square down to 1), read by a ps_2_0 texld at a coordinate the
// shader computes, r0 = t0 x c0: Direct3D 9 takes the derivatives of a computed coordinate from its differences
// across the 2 x 2 pixel quad, here c0 times the interpolated coordinate's (one texel of level 0 a pixel along both
// axes), so the level of detail is log2(max(c0.x, c0.y)) plus MIPMAPLODBIAS, clamped to MAXMIPLEVEL: scale 2 reads
// level 1, (1, 4) level 2 by its larger axis, 3 mixes levels 1 and 2 by 0.58 under the linear mip filter, scale 2
// with a bias of 1 reads level 2, scale 1 under MAXMIPLEVEL 1 level 1. The same sampler read at the interpolated
// coordinate itself reads level 0, before the computed reads and after them.
TEST_F(DrawTexture, AComputedCoordinateChoosesItsMipLevelAsDirect3DDoes) {
    constexpr uint32_t kLevels = 5;
    auto levelTexel = [](uint32_t level, uint32_t i, uint32_t j) {
        return 0xFF000000u | (50 * level + 9 * i + 7) << 16 | (220 - 50 * level + 3 * j) << 8 | (55 * level + 5 * i);
    };
    texture_ =
        MakeTexture(D3DDDIFMT_A8R8G8B8, kTexSize, kLevels, 0x7620, [&](uint32_t level, uint8_t* data, uint32_t pitch) {
            const uint32_t w = kTexSize >> level;
            for (uint32_t j = 0; j < w; ++j)
                for (uint32_t i = 0; i < w; ++i) {
                    const uint32_t t = levelTexel(level, i, j);
                    std::memcpy(data + size_t(j) * pitch + 4 * i, &t, 4);
                }
        });
    ASSERT_NE(texture_, nullptr);
    // One texel of level 0 a pixel: 16 texels over the 256 pixels across, 12 over the 192 down.
    constexpr float kUa = 0.02f, kVa = 0.05f;
    constexpr double kUPerPixel = 1.0 / kTexSize, kVPerPixel = 1.0 / kTexSize;
    QuadCoordinates(kUa, kUa + float(kUPerPixel * (kRight - kLeft)), kVa, kVa + float(kVPerPixel * (kBottom - kTop)));
    constexpr uint32_t kMipLodBias = 19, kMaxMipLevel = 20; // D3DSAMP_MIPMAPLODBIAS, D3DSAMP_MAXMIPLEVEL
    using namespace orx_test::ps;
    // texldb (`biased`) adds the coordinate's w to the level of detail: the computed coordinate's w is `w`, the
    // interpolated one's 1 (the vertex shader writes oT0 from a two-component input, whose w reads 1).
    auto shader = [&](bool computed, float scaleU, float scaleV, bool biased, float w) {
        Stream program(2, 0);
        program.dcl(kDclPlain, dt(0)).dcl(DclSampler(2), ds(0));
        const uint32_t control = biased ? kTexldBias : 0;
        if (computed)
            program.def(dc(0), scaleU, scaleV, 0.0f, 0.0f)
                .def(dc(1), 0.0f, 0.0f, 0.0f, w)
                .op(MAD, dr(0), {t(0), c(0), c(1)})
                .op(TEX, dr(1), {r(0), s(0)}, control);
        else
            program.op(TEX, dr(1), {t(0), s(0)}, control);
        return PixelShader(program.op(MOV, doC(0), {r(1)}).end());
    };
    const struct {
        const char* name;
        bool computed;
        float scaleU, scaleV;
        uint32_t mip;
        float bias;
        uint32_t maxMipLevel;
        bool biased = false; // texldb
        float w = 0;         // the computed coordinate's w
    } cases[] = {
        {"interpolated coordinate, first", false, 1, 1, kPoint, 0.0f, 0},
        {"scale 2", true, 2, 2, kPoint, 0.0f, 0},
        {"scale (1, 4): the larger axis", true, 1, 4, kPoint, 0.0f, 0},
        {"scale 3, linear mip filter", true, 3, 3, kLinear, 0.0f, 0},
        {"scale 2, MIPMAPLODBIAS 1", true, 2, 2, kPoint, 1.0f, 0},
        {"scale 1, MAXMIPLEVEL 1", true, 1, 1, kPoint, 0.0f, 1},
        {"scale 2, texldb with w 1", true, 2, 2, kPoint, 0.0f, 0, true, 1.0f},
        {"interpolated coordinate, texldb (w 1)", false, 1, 1, kPoint, 0.0f, 0, true},
        {"interpolated coordinate, last", false, 1, 1, kPoint, 0.0f, 0},
    };
    ASSERT_EQ(SamplerState(kAddressU, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kAddressV, kWrap), S_OK);
    ASSERT_EQ(SamplerState(kMagFilter, kPoint), S_OK);
    ASSERT_EQ(SamplerState(kMinFilter, kPoint), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bias;
        std::memcpy(&bias, &c.bias, 4);
        ASSERT_EQ(SamplerState(kMipFilter, c.mip), S_OK);
        ASSERT_EQ(SamplerState(kMipLodBias, bias), S_OK);
        ASSERT_EQ(SamplerState(kMaxMipLevel, c.maxMipLevel), S_OK);
        const D3DDDI_HANDLE ps = shader(c.computed, c.scaleU, c.scaleV, c.biased, c.w);
        ASSERT_NE(ps, nullptr);
        const orx_tools::LoadedRunFrame frame = Draw(ps);
        ASSERT_EQ(frame.width, uint32_t(kWidth));
        // The coordinate's change a pixel, in level-0 texels: the quad's differences of the computed coordinate.
        const double rho = std::max(c.scaleU * kUPerPixel * kTexSize, c.scaleV * kVPerPixel * kTexSize);
        const double wBias = c.biased ? (c.computed ? c.w : 1.0) : 0.0;
        const double d = std::clamp(std::log2(rho) + c.bias + wBias, double(c.maxMipLevel), double(kLevels - 1));
        auto sampleLevel = [&](uint32_t level, double u, double v) {
            const uint32_t w = kTexSize >> level;
            return orx_test::sampling::Sample(false, Mode::Wrap, u, v, w, w,
                                              [&](uint32_t i, uint32_t j) { return levelTexel(level, i, j); });
        };
        auto reference = [&](int x, int y) {
            const double u = c.scaleU * (kUa + kUPerPixel * (x - kLeft)),
                         v = c.scaleV * (kVa + kVPerPixel * (y - kTop));
            if (c.mip == kPoint)
                return orx_test::sampling::Pack(sampleLevel(uint32_t(std::floor(d + 0.5)), u, v));
            const uint32_t l0 = uint32_t(std::floor(d));
            const double f = d - l0;
            auto a = sampleLevel(l0, u, v);
            const auto b = sampleLevel(std::min(l0 + 1, kLevels - 1), u, v);
            for (int k = 0; k < 4; ++k)
                a[k] = a[k] * (1 - f) + b[k] * f;
            return orx_test::sampling::Pack(a);
        };
        EXPECT_EQ(WrongPixels(frame, reference, c.mip == kLinear ? 1 : 0), 0u);
    }
    ExpectNoEngineFaults();
}

} // namespace
