// Textured draws through the command processor: a quad whose vertex program passes a texture-coordinate set,
// a pixel program that reads the texel of texture unit 0 (a coordinate descriptor of the first phase, or a fetch
// slot of a first phase read by a second one), and the unit's registers at 0x2180 (address, format, size, the
// sampler word's filters and address modes). Every covered pixel is compared with Direct3D 9's sampling computed
// here: the coordinate interpolated at the pixel centre (integer coordinates; w = 1, so linear), point sampling
// taking texel floor(u W), linear sampling mixing the four texels around u W - 0.5, the address modes wrap, mirror
// and clamp applied to texel indices, channels stored as round(value x 255). The 16 x 16 texture lies as the
// drivers store the textures they fill: untiled, rows of 16 texels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/command_processor.h"
#include "platform/adapter/engine3d_texture.h"
#include "support/kernel_fixture.h"
#include "support/s3tc_reference.h"
#include "support/texture_sampling.h"

namespace {

using orx_test::d3d9::Point;
using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;
using Space = CommandProcessor::Space;

constexpr uint32_t kEngine3dTextureBus = 0x00400000;
constexpr uint32_t kEngine3dTextureMemoryBytes = 0x8000;
constexpr uint32_t kEngine3dTextureVertexBuffer = 0x1000, kTexture = 0x2000, kTarget = 0x4000;
constexpr uint32_t kEngine3dTextureW = 32, kEngine3dTextureH = 32, kTargetPitch = kEngine3dTextureW * 4;
constexpr uint32_t kTexW = 16, kTexH = 16, kTexPitch = kTexW * 4, kTexBytes = kTexPitch * kTexH;
constexpr uint32_t kBackground = 0x11223344;

uint32_t Engine3dTexturePacket(uint32_t reg, uint32_t count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}

// Native vertex instruction (two words): destination 0-3, mask 4-7, output 8; operand A swizzle 44-51, register
// 53-56, file 57-58; opcode 59-63 (3 a move).
std::array<uint32_t, 2> VertexMove(uint32_t outputRegister, uint32_t inputRegister) {
    constexpr uint64_t kIdentity = 0x1B;
    const uint64_t w = outputRegister | 0xFull << 4 | 1ull << 8 | kIdentity << 29 | kIdentity << 44 |
                       uint64_t(inputRegister) << 53 | 3ull << 59;
    return {static_cast<uint32_t>(w), static_cast<uint32_t>(w >> 32)};
}

// Native pixel instruction (four words): destination (0-5), pass-through (6), write mask (9-12) in word 0; source
// A select (0-6) and B select (17-23) with identity swizzles in word 1; source C select (2-8), identity swizzle,
// ScaleControl 8 (no doubling) and the opcode (27-31) in word 2.
enum : uint32_t { kOpMov = 0, kOpMad = 1, kOpAdd = 2 };
constexpr uint32_t kOutColour = 0x10, kEngine3dTextureZero = 0x00, kEngine3dTextureOne = 0x01;
constexpr uint32_t Tex(uint32_t n) {
    return 0x20 + n;
}
constexpr uint32_t Engine3dTextureConst(uint32_t n) {
    return 0x40 + n;
}
constexpr uint32_t kMaskAll = 0xF, kMaskRG = 0x6, kMaskA = 0x8; // channels B 1, G 2, R 4, A 8
std::array<uint32_t, 4> PixelOp(uint32_t opcode, uint32_t dst, uint32_t mask, uint32_t a,
                                uint32_t b = kEngine3dTextureOne, uint32_t c = kEngine3dTextureZero,
                                bool passThrough = false) {
    constexpr uint32_t kIdentity = 0xE4;
    return {dst | uint32_t(passThrough) << 6 | mask << 9, a | kIdentity << 7 | b << 17 | kIdentity << 24,
            c << 2 | kIdentity << 9 | 8u << 19 | opcode << 27, 0};
}

// A 24-bit pixel-constant float: sign 23, exponent 16-22 biased by 63, 16 fraction bits.
uint32_t Float24(double v) {
    if (v == 0)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);
    return (v < 0 ? 1u << 23 : 0u) | uint32_t(e - 1 + 63) << 16 |
           (uint32_t(std::lround((2 * m - 1) * 65536.0)) & 0xFFFF);
}

// Texel (i, j) of the test texture, A8R8G8B8: every texel differs from its neighbours in R, G and B.
uint32_t TexelValue(uint32_t i, uint32_t j) {
    return 0xFF000000u | (16 * i + 5) << 16 | (15 * j + 3) << 8 | ((i * j * 7 + 40 * i) & 0xFF);
}

using Mode = orx_test::sampling::AddressMode;
using orx_test::sampling::Pack;

// Direct3D 9's sample of the test texture at (u, v) as four channels in [0, 1] (A, R, G, B).
std::array<double, 4> Reference(bool linear, Mode m, double u, double v) {
    return orx_test::sampling::Sample(linear, m, u, v, kTexW, kTexH, TexelValue);
}

// The quad: screen (0, 0)-(32, 32), coordinates (u0, v0)-(u1, v1). The ranges keep every pixel centre's u W and
// v H at least 0.05 texel from a texel edge, so point sampling has one answer.
constexpr double kU0 = -0.7, kU1 = 1.8, kV0 = -0.45, kV1 = 1.55;
double UAt(int x) {
    return kU0 + (kU1 - kU0) * x / kEngine3dTextureW;
}
double VAt(int y) {
    return kV0 + (kV1 - kV0) * y / kEngine3dTextureH;
}
// The coordinate at pixel centre x (y) of a quad whose coordinates run from u0 (v0) over `span` across the target.
double UAtSpan(int x, double u0, double span) {
    return u0 + span * x / kEngine3dTextureW;
}
double VAtSpan(int y, double v0, double span) {
    return v0 + span * y / kEngine3dTextureH;
}

class TexturedDraw : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        cp.MapLocalMemory(kEngine3dTextureBus, memory.data(), memory.size());
        // One stream: x, y, z, 1/w, u, v per vertex; descriptors: four floats, then two floats (last).
        Load(0x1C00, {0});
        Load(0x1C10, {kEngine3dTextureBus + kEngine3dTextureVertexBuffer});
        Load(0x1C50, {6});
        Load(0x1C60, {0x03u | 0x81u << 8});
        std::vector<uint32_t> program;
        for (const auto& w : {VertexMove(0, 0), VertexMove(1, 1)})
            program.insert(program.end(), w.begin(), w.end());
        Load(0x1A00, {0x80000000u | 1u << 24 | 1u}); // two elements, instructions 0-1
        Load(0x1000, program);
        Load(0x1F00, {1u << 16}); // one texture-coordinate set, no colours: the set in output register 1
        Load(0x1F04, {0});
        Load(0x1F08, {(kEngine3dTextureH - 1) << 16 | (kEngine3dTextureW - 1)});
        Load(0x1F1C, {0});
        Load(0x2040, {kEngine3dTextureBus + kTarget});
        Load(0x2044, {1u << 21 | 1u << 18 | kTargetPitch});
        Load(0x2888, {4u << 25});
        Quad(kU0, kU1, kV0, kV1);
        for (uint32_t j = 0; j < kTexH; ++j)
            for (uint32_t i = 0; i < kTexW; ++i) {
                const uint32_t t = TexelValue(i, j);
                std::memcpy(memory.data() + kTexture + j * kTexPitch + 4 * i, &t, 4);
            }
    }
    // The quad as a strip, coordinates (u0, v0)-(u1, v1) at the corners.
    void Quad(double u0, double u1, double v0, double v1) {
        const float v[4][6] = {{0, 0, 0.5f, 1, float(u0), float(v0)},
                               {float(kEngine3dTextureW), 0, 0.5f, 1, float(u1), float(v0)},
                               {0, float(kEngine3dTextureH), 0.5f, 1, float(u0), float(v1)},
                               {float(kEngine3dTextureW), float(kEngine3dTextureH), 0.5f, 1, float(u1), float(v1)}};
        std::memcpy(memory.data() + kEngine3dTextureVertexBuffer, v, sizeof v);
    }
    void Load(uint32_t reg, const std::vector<uint32_t>& values) {
        cp.Decode(Engine3dTexturePacket(reg, static_cast<uint32_t>(values.size())));
        for (uint32_t v : values)
            cp.Decode(v);
    }
    // Texture unit 0: A8R8G8B8 (code 0) at the texture, 16 x 16, with a sampler word.
    void Unit0(uint32_t sampler, uint32_t address = kEngine3dTextureBus + kTexture) {
        Load(0x2180, {(address / 128) << 6, kTexH << 12 | kTexW, sampler, 0});
    }
    static uint32_t Sampler(bool linear, uint32_t addressCode) {
        const uint32_t filter = linear ? 1 : 0;
        return filter | filter << 3 | addressCode << 20 | addressCode << 22;
    }
    void Program(const std::vector<std::array<uint32_t, 4>>& phase0,
                 const std::vector<std::array<uint32_t, 4>>& phase1) {
        std::vector<uint32_t> words;
        for (const auto& i : phase0)
            words.insert(words.end(), i.begin(), i.end());
        // The second phase starts at a multiple of four instructions.
        const uint32_t second = phase1.empty() ? 0 : (uint32_t(phase0.size()) + 3) / 4 * 4;
        words.resize(size_t(second) * 4 > words.size() ? size_t(second) * 4 : words.size());
        for (const auto& i : phase1)
            words.insert(words.end(), i.begin(), i.end());
        auto phaseWord = [](uint32_t first, uint32_t last) { return 0x20u | (first / 4) << 26 | last << 18; };
        Load(0x28E0, {phaseWord(0, uint32_t(phase0.size()) - 1),
                      phase1.empty() ? 0u : phaseWord(second, second + uint32_t(phase1.size()) - 1), 0, 0});
        Load(0x3000, words);
    }
    void Draw() {
        for (uint32_t i = 0; i < kEngine3dTextureW * kEngine3dTextureH; ++i)
            std::memcpy(memory.data() + kTarget + 4 * i, &kBackground, 4);
        for (uint32_t w : {0x20800000u | 5u << 25 | 4u}) // a sequential strip of four vertices
            cp.Decode(w);
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const {
        uint32_t v;
        std::memcpy(&v, memory.data() + kTarget + y * kTargetPitch + 4 * x, 4);
        return v;
    }
    // Every pixel against `expected` (covered: the quad covers the whole target); channels may differ by
    // `tolerance`.
    template <typename F> void ExpectPixels(F expected, int tolerance) {
        ASSERT_FALSE(cp.Draws3D().empty());
        const auto& d = cp.Draws3D().back();
        ASSERT_EQ(d.refused, nullptr) << d.refused;
        ASSERT_EQ(d.pixelsRefused, nullptr) << d.pixelsRefused << " (" << std::hex << d.pixelDetail << ")";
        EXPECT_EQ(d.written, uint64_t(kEngine3dTextureW) * kEngine3dTextureH);
        int wrong = 0;
        for (uint32_t y = 0; y < kEngine3dTextureH; ++y)
            for (uint32_t x = 0; x < kEngine3dTextureW; ++x) {
                const uint32_t want = expected(int(x), int(y)), found = Pixel(x, y);
                for (int shift = 0; shift < 32; shift += 8)
                    if (std::abs(int(want >> shift & 0xFF) - int(found >> shift & 0xFF)) > tolerance) {
                        if (wrong++ < 5)
                            ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found
                                          << ", expected " << want;
                        break;
                    }
            }
        EXPECT_EQ(wrong, 0);
    }

    std::vector<uint8_t> memory = std::vector<uint8_t>(kEngine3dTextureMemoryBytes, 0);
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

// Descriptor 0: coordinate set 0, two components (bits 3-4 = 1), unit 0, a texel (bit 13 clear).
constexpr uint32_t kSampledSet0 = 1u << 3;
// Descriptor of the same set delivering the coordinate itself.
constexpr uint32_t kCoordinateSet0 = 1u << 3 | 1u << 13;

// The first phase's texture register 0 holds the texel at the interpolated coordinate; point and linear filtering
// under wrap, mirror and clamp addressing each give Direct3D 9's texel at every pixel.
TEST_F(TexturedDraw, AQuadShowsDirect3DSamplesForEachFilterAndAddressMode) {
    struct Case {
        const char* name;
        bool linear;
        uint32_t code;
        Mode mode;
    };
    const Case cases[] = {
        {"point, wrap", false, 0, Mode::Wrap},     {"point, mirror", false, 1, Mode::Mirror},
        {"point, clamp", false, 2, Mode::Clamp},   {"linear, wrap", true, 0, Mode::Wrap},
        {"linear, mirror", true, 1, Mode::Mirror}, {"linear, clamp", true, 2, Mode::Clamp},
    };
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit0(Sampler(c.linear, c.code));
        Draw();
        // Point samples are exact; a linear mix may differ by one step from the double-precision reference.
        ExpectPixels([&](int x, int y) { return Pack(Reference(c.linear, c.mode, UAt(x), VAt(y))); }, c.linear ? 1 : 0);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// A dependent read in two phases: the first phase reads the coordinate itself (bit 13), computes
// (u', v') = (u, v) x 0.5 + (0.25, 0.125) into fetch slot 0, and carries a constant through fetch slot 1 (the
// pass-through flag); the second phase adds the texel fetched at (u', v') (its texture register 0) to the carried
// value (its texture register 1).
TEST_F(TexturedDraw, ASecondPhaseReadsTheTexelAtACoordinateTheFirstComputedAndAValueItCarried) {
    constexpr double kScale = 0.5, kOffsetU = 0.25, kOffsetV = 0.125;
    constexpr double kCarried[4] = {0.0, 0.125, 0.0625, 0.25}; // A, R, G, B added to the texel
    Load(0x2280, {kCoordinateSet0});
    Load(0x2290, {kSampledSet0}); // descriptor 8 (fetch slot 0): unit 0, two components
    // Constants in the engine's order B, G, R, A: c0 the scale, c1 the offset (u in R, v in G), c2 the carried value.
    Load(0x2A00, {Float24(kScale), Float24(kScale), Float24(kScale), Float24(kScale)});
    Load(0x2A10, {0, Float24(kOffsetV), Float24(kOffsetU), 0});
    Load(0x2A20, {Float24(kCarried[3]), Float24(kCarried[2]), Float24(kCarried[1]), Float24(kCarried[0])});
    Program(
        {PixelOp(kOpMad, Tex(0), kMaskRG, Tex(0), Engine3dTextureConst(0), Engine3dTextureConst(1)),
         PixelOp(kOpMov, Tex(1), kMaskAll, Engine3dTextureConst(2), kEngine3dTextureOne, kEngine3dTextureZero, true)},
        {PixelOp(kOpAdd, kOutColour, kMaskAll, Tex(0), kEngine3dTextureOne, Tex(1))});
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "point");
        Unit0(Sampler(linear, 0));
        Draw();
        ExpectPixels(
            [&](int x, int y) {
                auto t = Reference(linear, Mode::Wrap, UAt(x) * kScale + kOffsetU, VAt(y) * kScale + kOffsetV);
                for (int k = 0; k < 4; ++k)
                    t[k] += kCarried[k];
                return Pack(t);
            },
            1);
    }
}

// A fetch fills the next phase's texture registers in the order of the phase's fetches, beside the values it
// carries: a fetch through the last descriptor (39, fetch slot 31, as the user-mode driver issues a ps_2_0 dependent
// read) is the second phase's texture register 0, and beside a value carried through slot 0 a fetch into slot 5 is
// register 1. A second phase that reads a texture register no slot filled is refused by name and leaves the target
// as it was (before, it read zeros and drew black).
TEST_F(TexturedDraw, FetchesFillTheNextPhasesRegistersInOrderAndAnUnfilledReadIsRefused) {
    constexpr double kScale = 0.5, kOffsetU = 0.25, kOffsetV = 0.125;
    Load(0x2280, {kCoordinateSet0});
    Load(0x22CC, {kSampledSet0 << 16}); // descriptor 39: fetch slot 31
    Load(0x2294, {kSampledSet0 << 16}); // descriptor 13: fetch slot 5
    Load(0x2A00, {Float24(kScale), Float24(kScale), Float24(kScale), Float24(kScale)});
    Load(0x2A10, {0, Float24(kOffsetV), Float24(kOffsetU), 0});
    Load(0x2A20, {Float24(0.25), Float24(0.25), Float24(0.25), Float24(0.25)});
    Unit0(Sampler(false, 0));
    const auto expected = [&](int x, int y, double add) {
        auto t = Reference(false, Mode::Wrap, UAt(x) * kScale + kOffsetU, VAt(y) * kScale + kOffsetV);
        for (double& c : t)
            c += add;
        return Pack(t);
    };
    {
        SCOPED_TRACE("slot 31");
        Program({PixelOp(kOpMad, Tex(31), kMaskRG, Tex(0), Engine3dTextureConst(0), Engine3dTextureConst(1))},
                {PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))});
        Draw();
        ASSERT_FALSE(cp.Draws3D().empty());
        ASSERT_EQ(cp.Draws3D().back().pixelsRefused, nullptr) << cp.Draws3D().back().pixelsRefused;
        ExpectPixels([&](int x, int y) { return expected(x, y, 0); }, 0);
    }
    {
        SCOPED_TRACE("a carried value and slot 5");
        Program({PixelOp(kOpMov, Tex(0), kMaskAll, Engine3dTextureConst(2), kEngine3dTextureOne, kEngine3dTextureZero,
                         true),
                 PixelOp(kOpMad, Tex(5), kMaskRG, Tex(0), Engine3dTextureConst(0), Engine3dTextureConst(1))},
                {PixelOp(kOpAdd, kOutColour, kMaskAll, Tex(1), kEngine3dTextureOne, Tex(0))});
        Draw();
        ASSERT_EQ(cp.Draws3D().back().pixelsRefused, nullptr) << cp.Draws3D().back().pixelsRefused;
        ExpectPixels([&](int x, int y) { return expected(x, y, 0.25); }, 1);
    }
    {
        SCOPED_TRACE("an unfilled register");
        Program({PixelOp(kOpMad, Tex(31), kMaskRG, Tex(0), Engine3dTextureConst(0), Engine3dTextureConst(1))},
                {PixelOp(kOpMov, kOutColour, kMaskAll, Tex(2))});
        Draw();
        EXPECT_STREQ(cp.Draws3D().back().pixelsRefused,
                     "pixel program reads a texture register no fetch slot filled (its instruction)");
        EXPECT_EQ(Pixel(5, 5), kBackground);
    }
}

// A unit whose texels reach past the allocations of the buffer is not sampled: the fault is reported, the draw's
// pixel side refused and the target left as it was. Sampler settings the model does not execute are refused by
// name.
TEST_F(TexturedDraw, TexturesPastTheirAllocationAndUnexecutedSamplersAreRefused) {
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    Unit0(Sampler(false, 0));
    // The texture spans 1024 bytes; the allocation holds one byte less.
    cp.BeginBuffer({{Space::Local, kEngine3dTextureBus + kEngine3dTextureVertexBuffer, 0x100},
                    {Space::Local, kEngine3dTextureBus + kTarget, kTargetPitch * kEngine3dTextureH},
                    {Space::Local, kEngine3dTextureBus + kTexture, kTexBytes - 1}});
    Draw();
    cp.EndBuffer();
    ASSERT_FALSE(cp.Draws3D().empty());
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "texture outside its allocation");
    ASSERT_EQ(cp.FaultCount(), 1u);
    EXPECT_STREQ(cp.Faults()[0].operation, "texture fetch");
    for (uint32_t i = 0; i < kEngine3dTextureW * kEngine3dTextureH; ++i)
        ASSERT_EQ(Pixel(i % kEngine3dTextureW, i / kEngine3dTextureW), kBackground) << "pixel " << i;
    // With the whole texture inside, the same draw runs.
    cp.ClearFaults();
    cp.BeginBuffer({{Space::Local, kEngine3dTextureBus + kEngine3dTextureVertexBuffer, 0x100},
                    {Space::Local, kEngine3dTextureBus + kTarget, kTargetPitch * kEngine3dTextureH},
                    {Space::Local, kEngine3dTextureBus + kTexture, kTexBytes}});
    Draw();
    cp.EndBuffer();
    EXPECT_EQ(cp.Draws3D().back().pixelsRefused, nullptr);
    EXPECT_EQ(cp.FaultCount(), 0u);

    struct Refusal {
        uint32_t sampler;
        uint32_t size;
        const char* why;
    };
    const uint32_t size = kTexH << 12 | kTexW;
    const Refusal refusals[] = {
        {Sampler(false, 3), size, "texture address mode not executed"},            // mirror once
        {4u | 4u << 3, size, "texture filter not executed"},                       // anisotropic
        {1u << 6 | 5u << 24, size, "more mip levels than the texture's size has"}, // six levels of 16 x 16
        {0, size | 2u << 28, "unknown texture type"},
        {1u << 6 | 1u << 24, size | 3u << 28, "mip-mapped volume or cube texture not sampled"},
        {1u << 3, size | 1u << 28, "volume or cube texture of two filters not sampled"}, // linear minification
        {12u << 16, size | 1u << 28, "texture W address mode not executed"},             // mirror once
        {2u << 16, size | 1u << 28, "texture W address mode not executed"},              // no code
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        Load(0x2180, {(kEngine3dTextureBus + kTexture) / 128 << 6, r.size, r.sampler, 0});
        Draw();
        EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, r.why);
        EXPECT_EQ(Pixel(5, 5), kBackground);
    }
    Load(0x2180, {(kEngine3dTextureBus + kTexture) / 128 << 6 | 0x3F, size, 0, 0});
    Draw();
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "texture format code not sampled");
}

// Volume and cube textures, read at a three-component coordinate (x, y, z, 1/w, then u, v, w per vertex).
class VolumeCubeDraw : public TexturedDraw {
protected:
    void SetUp() override {
        TexturedDraw::SetUp();
        Load(0x1C50, {7});
        Load(0x1C60, {0x03u | 0x82u << 8});
        Load(0x1F00, {1u << 16 | 1u}); // the set of four components (WIDE_SETS bit 0)
        Load(0x2280, {kSampledSet0Of3});
        Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    }
    // The quad with the coordinate corner(a, b) at its corners, a and b -1 or 1 (left / right, top / bottom); the
    // coordinate is linear across it, so pixel (x, y) reads corner((2x - 32) / 32, (2y - 32) / 32).
    template <typename Corner> void Quad3(Corner corner) {
        float v[4][7];
        for (int k = 0; k < 4; ++k) {
            const float a = k & 1 ? 1.0f : -1.0f, b = k & 2 ? 1.0f : -1.0f;
            const std::array<double, 3> c = corner(a, b);
            const float row[7] = {k & 1 ? float(kEngine3dTextureW) : 0,
                                  k & 2 ? float(kEngine3dTextureH) : 0,
                                  0.5f,
                                  1,
                                  float(c[0]),
                                  float(c[1]),
                                  float(c[2])};
            std::memcpy(v[k], row, sizeof row);
        }
        std::memcpy(memory.data() + kEngine3dTextureVertexBuffer, v, sizeof v);
    }
    static double At(int p) { return (2.0 * p - 32) / 32; }
    // Descriptor 0: set 0, three components, unit 0.
    static constexpr uint32_t kSampledSet0Of3 = 2u << 3;
};

constexpr uint32_t kFace = 4; // a cube's faces are 4 x 4, 64 bytes: 128 bytes apart
uint32_t CubeTexel(uint32_t face, uint32_t i, uint32_t j) {
    return 0xFF000000u | (40 * face + 10) << 16 | (60 * i + 5) << 8 | (70 * j + 7);
}

// A cube's direction picks the face of its largest component and that face's (s, t) by Direct3D 9's table; the six
// faces lie 128 bytes apart (a 4 x 4 face holds 64). Two quads whose x is +1 and -1 and whose y and z run over
// [-1.5, 1.5] reach every face; point and linear samples (clamped inside the face) show Direct3D 9's texels. A pixel
// whose direction lies within a rounding step of a face's edge, or of a texel edge under point sampling, is not
// judged. The allocation must hold all six faces.
TEST_F(VolumeCubeDraw, ACubeShowsTheFaceItsDirectionPointsAtOnEveryFace) {
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t j = 0; j < kFace; ++j)
            for (uint32_t i = 0; i < kFace; ++i) {
                const uint32_t t = CubeTexel(f, i, j);
                std::memcpy(memory.data() + kTexture + f * 128 + (j * kFace + i) * 4, &t, 4);
            }
    const uint32_t size = 3u << 28 | kFace << 12 | kFace;
    uint32_t facesSeen = 0;
    for (bool linear : {false, true})
        for (double x : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(linear ? "linear" : "point") + (x > 0 ? ", +x" : ", -x"));
            Load(0x2180, {(kEngine3dTextureBus + kTexture) / 128 << 6, size, Sampler(linear, 2), 0});
            Quad3([&](double a, double b) { return std::array<double, 3>{x, 1.5 * b, 1.5 * a}; });
            Draw();
            ASSERT_EQ(cp.Draws3D().back().pixelsRefused, nullptr) << cp.Draws3D().back().pixelsRefused;
            int wrong = 0, judged = 0;
            for (int py = 0; py < int(kEngine3dTextureH); ++py)
                for (int px = 0; px < int(kEngine3dTextureW); ++px) {
                    const auto c = orx_test::sampling::CubeDirection(x, 1.5 * At(py), 1.5 * At(px));
                    const double fs = c.s * kFace, ft = c.t * kFace;
                    if (c.margin < 1e-3 ||
                        (!linear && (std::fabs(fs - std::round(fs)) < 1e-3 || std::fabs(ft - std::round(ft)) < 1e-3)))
                        continue;
                    ++judged;
                    facesSeen |= 1u << c.face;
                    const uint32_t want = Pack(
                        orx_test::sampling::Sample(linear, Mode::Clamp, c.s, c.t, kFace, kFace,
                                                   [&](uint32_t i, uint32_t j) { return CubeTexel(c.face, i, j); }));
                    const uint32_t found = Pixel(uint32_t(px), uint32_t(py));
                    for (int shift = 0; shift < 32; shift += 8)
                        if (std::abs(int(want >> shift & 0xFF) - int(found >> shift & 0xFF)) > 1) {
                            if (wrong++ < 5)
                                ADD_FAILURE() << "pixel " << px << ", " << py << " (face " << c.face << "): found "
                                              << std::hex << found << ", expected " << want;
                            break;
                        }
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(judged, 800);
        }
    EXPECT_EQ(facesSeen, 0x3Fu);
    // The faces reach 5 x 128 + 64 bytes: an allocation a byte short of the last face is refused.
    for (const uint32_t bytes : {5u * 128 + 64 - 1, 5u * 128 + 64}) {
        cp.ClearFaults();
        cp.BeginBuffer({{Space::Local, kEngine3dTextureBus + kEngine3dTextureVertexBuffer, 0x100},
                        {Space::Local, kEngine3dTextureBus + kTarget, kTargetPitch * kEngine3dTextureH},
                        {Space::Local, kEngine3dTextureBus + kTexture, bytes}});
        Draw();
        cp.EndBuffer();
        if (bytes < 5u * 128 + 64) {
            EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "texture outside its allocation");
            EXPECT_EQ(cp.FaultCount(), 1u);
        } else {
            EXPECT_EQ(cp.Draws3D().back().pixelsRefused, nullptr);
            EXPECT_EQ(cp.FaultCount(), 0u);
        }
    }
}

constexpr uint32_t kVolume = 4, kSlices = 4; // 4 x 4 texels a slice, 64 bytes, one after another
uint32_t VolumeTexel(uint32_t i, uint32_t j, uint32_t k) {
    return 0xFF000000u | (60 * k + 9) << 16 | (50 * i + 5) << 8 | (60 * j + 11);
}

// A volume of four slices (depth 2^2 in the size word) read at w on slice centres, between slices and outside
// [0, 1]: point sampling takes slice floor(w depth), linear mixes the two slices around w depth - 1/2, the slice under
// the W address code (bits 16-19, the code times 4) as U and V are under theirs. The allocation must hold every slice.
TEST_F(VolumeCubeDraw, AVolumeShowsItsSlicesByTheCoordinateWAndTheWAddressMode) {
    for (uint32_t k = 0; k < kSlices; ++k)
        for (uint32_t j = 0; j < kVolume; ++j)
            for (uint32_t i = 0; i < kVolume; ++i) {
                const uint32_t t = VolumeTexel(i, j, k);
                std::memcpy(memory.data() + kTexture + ((k * kVolume + j) * kVolume + i) * 4, &t, 4);
            }
    const uint32_t size = 1u << 28 | 2u << 24 | kVolume << 12 | kVolume;
    struct Case {
        uint32_t code;
        Mode mode;
    };
    for (bool linear : {false, true})
        for (const Case& m : {Case{0, Mode::Wrap}, Case{1, Mode::Mirror}, Case{2, Mode::Clamp}})
            for (double w : {0.375, 0.3, 0.55, 1.2, -0.3}) {
                SCOPED_TRACE(std::string(linear ? "linear" : "point") + ", W code " + std::to_string(m.code) + ", w " +
                             std::to_string(w));
                Load(0x2180,
                     {(kEngine3dTextureBus + kTexture) / 128 << 6, size, Sampler(linear, 0) | m.code * 4 << 16, 0});
                // u and v over [-0.29, 1.31] (wrapped), w the same at every corner; pixel centres keep u 4 and v 4
                // 0.04 texel from an edge.
                Quad3([&](double a, double b) { return std::array<double, 3>{0.51 + 0.8 * a, 0.51 + 0.8 * b, w}; });
                Draw();
                ExpectPixels(
                    [&](int x, int y) {
                        return Pack(orx_test::sampling::SampleVolume(linear, Mode::Wrap, m.mode, 0.51 + 0.8 * At(x),
                                                                     0.51 + 0.8 * At(y), w, kVolume, kVolume, kSlices,
                                                                     VolumeTexel));
                    },
                    1);
            }
    // The slices reach 4 x 64 bytes: an allocation a byte short of the last slice is refused.
    cp.BeginBuffer({{Space::Local, kEngine3dTextureBus + kEngine3dTextureVertexBuffer, 0x100},
                    {Space::Local, kEngine3dTextureBus + kTarget, kTargetPitch * kEngine3dTextureH},
                    {Space::Local, kEngine3dTextureBus + kTexture, kSlices * 64 - 1}});
    Draw();
    cp.EndBuffer();
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "texture outside its allocation");
    EXPECT_EQ(cp.FaultCount(), 1u);
    // Read at a coordinate of two components, w is not known: refused.
    Load(0x2280, {kSampledSet0});
    Draw();
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "volume or cube texture sampled at fewer than three coordinates");
}

// Memory the buffer's ranges mark tiled holds its surfaces in the tiled layout (TiledByteOffset): the texture's
// rows lie a tile row (128 bytes) apart there, not 64, and point and linear samples still show Direct3D 9's texels.
// What the engine does not place in tiled memory (a mip-mapped texture, a depth buffer, a target whose pitch in
// tiles is narrower than the pixels drawn) is refused and leaves the target as it was.
TEST_F(TexturedDraw, TiledMemoryIsSampledInTheTiledLayoutOrRefused) {
    constexpr uint32_t kTileRowBytes = 128;
    std::fill(memory.begin() + kTexture, memory.begin() + kTexture + 4096, uint8_t{0});
    for (uint32_t j = 0; j < kTexH; ++j)
        for (uint32_t i = 0; i < kTexW; ++i) {
            const uint32_t t = TexelValue(i, j);
            std::memcpy(memory.data() + kTexture + j * kTileRowBytes + 4 * i, &t, 4);
        }
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    const std::vector<CommandProcessor::AccessRange> ranges = {
        {Space::Local, kEngine3dTextureBus + kEngine3dTextureVertexBuffer, 0x100},
        {Space::Local, kEngine3dTextureBus + kTarget, kTargetPitch * kEngine3dTextureH},
        {Space::Local, kEngine3dTextureBus + kTexture, 4096, true}};
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "point");
        Unit0(Sampler(linear, 0));
        cp.BeginBuffer(ranges);
        Draw();
        cp.EndBuffer();
        ExpectPixels([&](int x, int y) { return Pack(Reference(linear, Mode::Wrap, UAt(x), VAt(y))); }, linear ? 1 : 0);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);

    struct Refusal {
        const char* why;
        std::vector<CommandProcessor::AccessRange> ranges;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> registers;
    };
    auto tiledTarget = ranges;
    tiledTarget[1].tiled = true;
    const Refusal refusals[] = {
        {"tiled texture of mip levels, compressed blocks, slices or faces not sampled",
         ranges,
         {{0x2180, {(kEngine3dTextureBus + kTexture) / 128 << 6, kTexH << 12 | kTexW, 1u << 6 | 1u << 24, 0}}}},
        // A pitch of zero tiles holds none of the pixels drawn.
        {"tiled render target narrower than the pixels drawn", tiledTarget, {{0x2044, {1u << 21 | 1u << 18}}}},
        // The target's range serves as the depth buffer's: depth test on, 32-bit depth.
        {"depth buffer in tiled memory not drawn",
         tiledTarget,
         {{0x2048, {kEngine3dTextureBus + kTarget}}, {0x204C, {1u << 22 | 1u << 18 | kTargetPitch}}}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        Unit0(Sampler(false, 0));
        Load(0x2044, {1u << 21 | 1u << 18 | kTargetPitch});
        Load(0x204C, {0});
        for (const auto& [reg, values] : r.registers)
            Load(reg, values);
        cp.BeginBuffer(r.ranges);
        Draw();
        cp.EndBuffer();
        ASSERT_FALSE(cp.Draws3D().empty());
        EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, r.why);
        for (uint32_t i = 0; i < kEngine3dTextureW * kEngine3dTextureH; ++i)
            ASSERT_EQ(Pixel(i % kEngine3dTextureW, i / kEngine3dTextureW), kBackground) << "pixel " << i;
    }
}

// The mip chain of a 16 x 16 A8R8G8B8 texture of five levels as the user-mode driver places it at the texture: each
// level in whole blocks of 8 x 8 texels (level 0 four blocks, levels 1 and 2 one each, levels 3 and 4 sharing the
// place of level 3), every level in colours of its own.
constexpr uint32_t kMipLevels = 5;
constexpr uint32_t kLevelOffset[kMipLevels] = {0, 1024, 1280, 1536, 1536};
uint32_t LevelTexel(uint32_t level, uint32_t i, uint32_t j) {
    return 0xFF000000u | (40 * level + 9 * i + 7) << 16 | (200 - 45 * level + 3 * j) << 8 | (60 * level + 3 * i);
}
void FillMipChain(std::vector<uint8_t>& memory) {
    for (uint32_t level = 0; level <= 3; ++level) { // level 4 shares level 3's place: its one texel is level 3's first
        const uint32_t w = kTexW >> level;
        for (uint32_t j = 0; j < w; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const uint32_t t = LevelTexel(level, i, j);
                std::memcpy(memory.data() + kTexture + kLevelOffset[level] + (j * w + i) * 4, &t, 4);
            }
    }
}
// Direct3D 9's sample of the chain at (u, v) and level of detail `lod`: point or linear mip filtering (the level
// nearest, or the two around it mixed by the fraction), the levels clamped to [finest, 4], each sampled by the
// magnification filter where the level of detail is 0 or less, else by the minification filter.
std::array<double, 4> MipReference(double u, double v, double lod, bool mipLinear, bool minLinear, bool magLinear,
                                   uint32_t finest = 0) {
    auto sampleLevel = [&](uint32_t level, bool linear) {
        const uint32_t w = kTexW >> level, stored = std::min(level, 3u);
        return orx_test::sampling::Sample(linear, Mode::Wrap, u, v, w, w,
                                          [&](uint32_t i, uint32_t j) { return LevelTexel(stored, i, j); });
    };
    const bool linear = lod <= 0 ? magLinear : minLinear;
    const double d = std::clamp(lod, double(finest), double(kMipLevels - 1));
    if (!mipLinear)
        return sampleLevel(uint32_t(std::floor(d + 0.5)), linear);
    const uint32_t l0 = uint32_t(std::floor(d));
    const double f = d - l0;
    auto a = sampleLevel(l0, linear), b = sampleLevel(std::min(l0 + 1, kMipLevels - 1), linear);
    for (int k = 0; k < 4; ++k)
        a[k] = a[k] * (1 - f) + b[k] * f;
    return a;
}

// A unit that chooses its level by the level of detail, sampled at a coordinate the first phase computed: the
// program runs for whole 2 x 2 quads (the pixels the triangle leaves uncovered as helpers) and the coordinate's
// derivatives are its differences across the quad, along the quad's rows for x and its columns for y, as
// Direct3D 9 takes them; the level of detail is log2 of the longer of the two scaled derivatives plus the bias. A
// coordinate scaled by (2.5, 1.5) changes 2.5 times as fast as the interpolated one (lod 1.32); the squared
// coordinate (u^2, v^2) changes faster to the right, so its level grows from quad column to quad column, and the
// quads along the strip's diagonal hold pixels of both triangles (the other's as helpers). Taking the finest level,
// the interpolated coordinate's derivatives or zeros for the helpers would each draw other levels.
TEST_F(TexturedDraw, AMipmappedUnitAtAComputedCoordinateTakesItsLevelFromTheQuadsDifferences) {
    FillMipChain(memory);
    constexpr double kU = 0.03, kV = 0.06, kUSpan = 3.5, kVSpan = 1.0; // the coordinates over the 32 x 32 quad
    Quad(kU, kU + kUSpan, kV, kV + kVSpan);
    Load(0x2280, {kCoordinateSet0});
    constexpr double kScaleU = 2.5, kScaleV = 1.5;
    Load(0x2A00, {0, Float24(kScaleV), Float24(kScaleU), 0}); // c0: u's scale in R, v's in G
    constexpr double kWBias = 1.0;
    Load(0x2A10, {0, 0, 0, Float24(kWBias)}); // c1: the texldb bias in A (the coordinate's w)
    // Descriptor 8 of a texldb: four components, the last the level-of-detail bias.
    constexpr uint32_t kBiasedSet0 = S_002280_COMPONENTS0(3) | S_002280_LOD_BIAS0(1);
    struct Case {
        const char* name;
        bool squared;
        uint32_t minCode, magCode;
        bool mipLinear, minLinear, magLinear;
        int biasThirtySeconds;
        uint32_t finest;
        bool wBias = false; // the coordinate's w biases the level (a texldb fetch)
    } cases[] = {
        {"scaled, point mip filter", false, 0, 0, false, false, false, 0, 0},
        {"scaled, linear mip filter", false, 3, 3, true, true, true, 0, 0},
        {"scaled, bias +1", false, 0, 0, false, false, false, 32, 0},
        {"scaled, MAXMIPLEVEL 2", false, 0, 0, false, false, false, 0, 2},
        {"scaled, w biases +1 (texldb)", false, 0, 0, false, false, false, 0, 0, true},
        {"scaled, w and the sampler bias +1 each", false, 3, 3, true, true, true, 32, 0, true},
        {"squared, point mip filter", true, 0, 0, false, false, false, 0, 0},
        {"squared, linear mip filter", true, 3, 3, true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Phase 0 writes the coordinate into fetch slot 0 (u in R, v in G); phase 1 shows the texel fetched there.
        const uint32_t factor = c.squared ? Tex(0) : Engine3dTextureConst(0);
        std::vector<std::array<uint32_t, 4>> first = {
            PixelOp(kOpMad, Tex(0), kMaskRG, Tex(0), factor, kEngine3dTextureZero)};
        if (c.wBias)
            first.push_back(PixelOp(kOpMov, Tex(0), kMaskA, Engine3dTextureConst(1)));
        Load(0x2290, {c.wBias ? kBiasedSet0 : kSampledSet0}); // descriptor 8: fetch slot 0
        Program(first, {PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))});
        Unit0(c.magCode | c.minCode << 3 | 1u << 6 | (uint32_t(c.biasThirtySeconds) & 0x1FF) << 7 |
              (kMipLevels - 1) << 24 | c.finest << 28);
        Draw();
        auto computed = [&](int x, int y) {
            const double u = UAtSpan(x, kU, kUSpan), v = VAtSpan(y, kV, kVSpan);
            return c.squared ? std::array<double, 2>{u * u, v * v} : std::array<double, 2>{u * kScaleU, v * kScaleV};
        };
        ExpectPixels(
            [&](int x, int y) {
                const int x0 = x & ~1, y0 = y & ~1;
                const auto at = computed(x, y);
                const auto rowA = computed(x0, y), rowB = computed(x0 + 1, y);
                const auto columnA = computed(x, y0), columnB = computed(x, y0 + 1);
                const double dudx = rowB[0] - rowA[0], dvdx = rowB[1] - rowA[1];
                const double dudy = columnB[0] - columnA[0], dvdy = columnB[1] - columnA[1];
                const double rho =
                    std::max(std::hypot(dudx * kTexW, dvdx * kTexH), std::hypot(dudy * kTexW, dvdy * kTexH));
                const double lod = std::log2(rho) + c.biasThirtySeconds / 32.0 + (c.wBias ? kWBias : 0.0);
                return Pack(MipReference(at[0], at[1], lod, c.mipLinear, c.minLinear, c.magLinear, c.finest));
            },
            1);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// A coordinate set the vertex program leaves unwritten holds no coordinate: sampling it would show one texel over
// the whole primitive, a plausible wrong picture. The draw's pixel side is refused and the target left as it was.
TEST_F(TexturedDraw, ACoordinateSetTheVertexProgramDoesNotWriteIsRefused) {
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    Unit0(Sampler(false, 0));
    Load(0x1A00, {0x80000000u | 1u << 24 | 0u}); // the program ends after the position: set 0 is never written
    Draw();
    ASSERT_FALSE(cp.Draws3D().empty());
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "texture coordinate set not written by the vertex program");
    for (uint32_t i = 0; i < kEngine3dTextureW * kEngine3dTextureH; ++i)
        ASSERT_EQ(Pixel(i % kEngine3dTextureW, i / kEngine3dTextureW), kBackground) << "pixel " << i;
    Load(0x1A00, {0x80000000u | 1u << 24 | 1u}); // both instructions: the set is written and sampled
    Draw();
    EXPECT_EQ(cp.Draws3D().back().pixelsRefused, nullptr);
}

// Block-compressed textures: blocks of pseudo-random bytes (so both DXT1 forms, every index and both DXT5 alpha
// forms occur), stored as the drivers' textures hold them: rows of 4 x 4 blocks, four blocks a row. Every pixel
// is the published S3TC decoding of the texel point sampling picks.
TEST_F(TexturedDraw, CompressedTexturesShowTheTexelsOfTheirDecodedBlocks) {
    using orx_test::s3tc::Kind;
    struct Case {
        const char* name;
        uint32_t code;
        Kind kind;
    } cases[] = {{"DXT1", 0x22, Kind::Dxt1}, {"DXT3", 0x24, Kind::Dxt3}, {"DXT5", 0x26, Kind::Dxt5}};
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t pitch = kTexW / 4 * orx_test::s3tc::BlockBytes(c.kind);
        uint32_t seed = 0x9E3779B9u ^ c.code;
        for (uint32_t i = 0; i < pitch * kTexH / 4; ++i) {
            seed = seed * 1664525u + 1013904223u;
            memory[kTexture + i] = static_cast<uint8_t>(seed >> 24);
        }
        // Block 0 of DXT1 in its three-colour form (c0 <= c1) with every index, and block 1 in the four-colour
        // form, so both occur whatever the random bytes give.
        if (c.kind == Kind::Dxt1) {
            const uint8_t three[8] = {0x10, 0x42, 0x1F, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
            const uint8_t four[8] = {0x1F, 0xF8, 0x10, 0x42, 0x1B, 0x1B, 0x1B, 0x1B};
            std::memcpy(memory.data() + kTexture, three, 8);
            std::memcpy(memory.data() + kTexture + 8, four, 8);
        }
        Load(0x2180, {(kEngine3dTextureBus + kTexture) / 128 << 6 | c.code, kTexH << 12 | kTexW, Sampler(false, 0), 0});
        Draw();
        const uint8_t* blocks = memory.data() + kTexture;
        ExpectPixels(
            [&](int x, int y) {
                return Pack(orx_test::sampling::Sample(
                    false, Mode::Wrap, UAt(x), VAt(y), kTexW, kTexH, [&](uint32_t i, uint32_t j) {
                        return Pack(orx_test::s3tc::DecodeAt(c.kind, blocks, pitch, i, j));
                    }));
            },
            1);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// The video formats' code 0x27 holds packed 4:2:2 texels in the FourCC YUY2's byte order: each pair of texels is
// four bytes Y0, Cb, Y1, Cr. The engine hands the pixel program a texel unconverted, its own Y with its pair's Cb
// and Cr in R, G and B and 1 in A (the drivers' programs convert by BT.601 themselves), and filters those values
// as it filters colours. Every byte of the texture differs from its neighbours, so reading the pairs in another
// byte order (UYVY), taking the other texel's luma or a neighbouring pair's chroma shows. A unit whose width is
// odd leaves its last texel without a place for its pair and is refused by name.
TEST_F(TexturedDraw, PackedVideoTexelsReachTheProgramAsLumaAndTheirPairsChroma) {
    constexpr uint32_t kVideo = 0x27, kPairBytes = 4, kPitch = kTexW / 2 * kPairBytes;
    auto luma = [](uint32_t i, uint32_t j) { return (37 * i + 11 * j + 16) & 0xFF; };
    auto cb = [](uint32_t p, uint32_t j) { return (90 + 23 * p + 7 * j) & 0xFF; };
    auto cr = [](uint32_t p, uint32_t j) { return (200 - 13 * p + 29 * j) & 0xFF; };
    for (uint32_t j = 0; j < kTexH; ++j)
        for (uint32_t p = 0; p < kTexW / 2; ++p) {
            const uint8_t bytes[kPairBytes] = {uint8_t(luma(2 * p, j)), uint8_t(cb(p, j)), uint8_t(luma(2 * p + 1, j)),
                                               uint8_t(cr(p, j))};
            std::memcpy(memory.data() + kTexture + j * kPitch + p * kPairBytes, bytes, kPairBytes);
        }
    // Texel (i, j) as the program receives it, packed A, R, G, B: (1, Y, Cb, Cr).
    auto texel = [&](uint32_t i, uint32_t j) {
        return 0xFF000000u | luma(i, j) << 16 | cb(i / 2, j) << 8 | cr(i / 2, j);
    };
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "point");
        Load(0x2180,
             {(kEngine3dTextureBus + kTexture) / 128 << 6 | kVideo, kTexH << 12 | kTexW, Sampler(linear, 0), 0});
        Draw();
        ExpectPixels(
            [&](int x, int y) {
                return Pack(orx_test::sampling::Sample(linear, Mode::Wrap, UAt(x), VAt(y), kTexW, kTexH, texel));
            },
            linear ? 1 : 0);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);

    // Fifteen texels across: refused, the target left as it was.
    Load(0x2180,
         {(kEngine3dTextureBus + kTexture) / 128 << 6 | kVideo, kTexH << 12 | (kTexW - 1), Sampler(false, 0), 0});
    Draw();
    EXPECT_STREQ(cp.Draws3D().back().pixelsRefused, "4:2:2 texture level of odd width");
    EXPECT_EQ(cp.Draws3D().back().pixelDetail, kTexW - 1);
    EXPECT_EQ(Pixel(5, 5), kBackground);
}

// Mip levels: a 16 x 16 texture with its levels 16, 8, 4, 2 and 1 placed as the user-mode driver places a mip
// chain (each level in whole blocks of 8 x 8 texels: level 0 four blocks, levels 1 and 2 one each, levels 3 and
// 4 sharing the place of level 3), every level in colours of its own. The quad's coordinates change by du/dx
// and dv/dy per pixel, so Direct3D 9's level of detail is log2(max(|du/dx| 16, |dv/dy| 16)) plus the bias;
// the reference picks the level (point: floor(lod + 1/2); linear: the two around it, mixed by the fraction),
// clamped to [MAXMIPLEVEL, 4], and samples it by the magnification filter where the level of detail is 0 or less,
// else by the minification filter.
TEST_F(TexturedDraw, MipLevelsAreChosenByTheLevelOfDetail) {
    FillMipChain(memory);
    struct Case {
        const char* name;
        double uSpan, vSpan; // the quad's coordinate ranges over its 32 pixels
        uint32_t minCode, magCode, mipBit;
        bool mipLinear, minLinear, magLinear;
        int biasThirtySeconds;
        uint32_t finest;
    } cases[] = {
        // 5 / 32 x 16 = 2.5 texels a pixel: lod 1.32
        {"point mip filter", 5.0, 3.0, 0, 0, 1, false, false, false, 0, 0},
        // 6.4 / 32 x 16 = 3.2 texels a pixel: lod 1.68, nearest level 2
        {"point mip filter, the nearer level above", 6.4, 3.0, 0, 0, 1, false, false, false, 0, 0},
        {"linear mip filter at lod 1.68", 6.4, 3.0, 3, 3, 1, true, true, true, 0, 0},
        {"linear mip filter", 5.0, 3.0, 3, 3, 1, true, true, true, 0, 0},
        {"point mip, linear minification", 5.0, 3.0, 1, 0, 1, false, true, false, 0, 0},
        {"bias +1", 5.0, 3.0, 0, 0, 1, false, false, false, 32, 0},
        {"bias -1.5: magnified", 5.0, 3.0, 1, 0, 1, false, true, false, -48, 0},
        {"MAXMIPLEVEL 2", 5.0, 3.0, 0, 0, 1, false, false, false, 0, 2},
        {"no mip filter", 5.0, 3.0, 0, 0, 0, false, false, false, 0, 0},
        // 24 / 32 x 16 = 12 texels a pixel: lod 3.58, levels 3 and 4
        {"linear mip filter at the smallest levels", 24.0, 20.0, 3, 3, 1, true, true, true, 0, 0},
    };
    Load(0x2280, {kSampledSet0});
    Program({PixelOp(kOpMov, kOutColour, kMaskAll, Tex(0))}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double kU = 0.03, kV = 0.06; // the coordinates at the quad's top-left corner
        Quad(kU, kU + c.uSpan, kV, kV + c.vSpan);
        const uint32_t levels = 5;
        const uint32_t sampler = c.magCode | c.minCode << 3 | c.mipBit << 6 |
                                 (uint32_t(c.biasThirtySeconds) & 0x1FF) << 7 |
                                 (c.mipBit ? (levels - 1) << 24 | c.finest << 28 : 0);
        Unit0(sampler);
        Draw();
        const double rho = std::max(c.uSpan / kEngine3dTextureW * kTexW, c.vSpan / kEngine3dTextureH * kTexH);
        const double lod = std::log2(rho) + c.biasThirtySeconds / 32.0;
        ExpectPixels(
            [&](int x, int y) {
                const double u = kU + c.uSpan * x / kEngine3dTextureW, v = kV + c.vSpan * y / kEngine3dTextureH;
                if (!c.mipBit) {
                    const bool linear = lod <= 0 ? c.magLinear : c.minLinear;
                    return Pack(orx_test::sampling::Sample(linear, Mode::Wrap, u, v, kTexW, kTexH,
                                                           [](uint32_t i, uint32_t j) { return LevelTexel(0, i, j); }));
                }
                return Pack(MipReference(u, v, lod, c.mipLinear, c.minLinear, c.magLinear, c.finest));
            },
            1);
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// A descriptor that delivers its coordinate (bit 13) loads it by its LOAD field (bits 14-15): a texcoord load
// (ps_1_1-1_3, whose value is (u, v, w, 1)) reads the fourth component as 1; a texkill's load comes whole, as
// ps_2_0's texkill tests w too (a pixel whose only negative component is w is discarded); so does any other.
TEST(TextureDescriptor, OnlyATexcoordLoadReadsItsFourthComponentAsOne) {
    const struct {
        uint32_t load;
        bool fourthIsOne;
    } rows[] = {{0, false},
                {DESCRIPTOR_LOAD_TEXCOORD, true},
                {DESCRIPTOR_LOAD_FORMAT_FIX, false},
                {DESCRIPTOR_LOAD_KILL, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "load " << row.load);
        const uint32_t word =
            S_002280_SET0(2) | S_002280_COMPONENTS0(3) | S_002280_DIRECT0(1) | S_002280_LOAD0(row.load);
        const plat::adapter::tex3d::Descriptor d = plat::adapter::tex3d::DecodeDescriptor(static_cast<uint16_t>(word));
        EXPECT_TRUE(d.deliversCoordinate);
        EXPECT_EQ(d.components, 4u);
        EXPECT_EQ(d.coordinateSet, 2u);
        EXPECT_EQ(d.fourthIsOne, row.fourthIsOne);
    }
}

} // namespace
