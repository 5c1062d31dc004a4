// The 3D engine's output stage and its lines and points, through the command processor:
//   - the alpha test an instruction marks (word 0 bit 21) against register 0x288C, by D3DCMPFUNC on
//     round(alpha x 255) and D3DRS_ALPHAREF; without the mark the register does nothing;
//   - the blend unit's mode in register 0x2888 bits 6-13, for each mode the user-mode driver's blend control gives
//     a pair of D3DBLEND factors: the pixels equal Direct3D 9's src x srcFactor + dst x destFactor computed here
//     from the factors' definitions, rounded per 8-bit channel; modes that name no pair are refused by name and
//     leave the target as it was;
//   - point lists, line lists and line strips: the pixels drawn are Direct3D 9's (one pixel at the rounded centre
//     for points of size 1; lines by the diamond-exit rule, the last pixel when 0x1F1C bit 20 asks for it), the
//     lines of a strip joined end to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/command_processor.h"
#include "support/kernel_fixture.h"

namespace {

using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;

constexpr uint32_t kEngine3dOutputBus = 0x00400000;
constexpr uint32_t kEngine3dOutputMemoryBytes = 0x4000;
constexpr uint32_t kEngine3dOutputVertexBuffer = 0x1000, kEngine3dOutputTarget = 0x2000;
constexpr uint32_t kEngine3dOutputW = 16, kEngine3dOutputH = 12, kEngine3dOutputPitch = kEngine3dOutputW * 4;
constexpr uint32_t kEngine3dOutputBackground = 0x80406020; // A8R8G8B8: alpha 0x80, red 0x40, green 0x60, blue 0x20

uint32_t Packet(uint32_t reg, uint32_t count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
// Draw headers: sequential 0x2 | type << 25 (D3DPRIMITIVETYPE numbers).
enum : uint32_t { kPoints = 1, kLines = 2, kLineStrip = 3, kTriangles = 4 };
uint32_t Engine3dOutputSequentialHeader(uint32_t type, uint32_t count) {
    return 0x20800000u | type << 25 | count;
}
// The vertex program: one MOV of input 0 to output 0 (native vertex instruction, see engine3d_test.cpp).
std::vector<uint32_t> MovProgram() {
    constexpr uint32_t kIdentity = 0x1B, kMov = 3;
    const uint64_t w =
        0xFull << 4 | 1ull << 8 | uint64_t(kIdentity) << 29 | uint64_t(kIdentity) << 44 | uint64_t(kMov) << 59;
    return {static_cast<uint32_t>(w), static_cast<uint32_t>(w >> 32)};
}
// A 24-bit float of the pixel constants: sign bit 23, exponent bits 16-22 biased by 63, 16 fraction bits.
uint32_t PixelFloat24(double v) {
    if (v == 0)
        return 0;
    int e = 0;
    const double m = std::frexp(v, &e);
    return uint32_t(e - 1 + 63) << 16 | (uint32_t(std::lround((2 * m - 1) * 65536.0)) & 0xFFFF);
}
// MOV output 0 = constant 0, all channels, with or without the alpha-test mark (word 0 bit 21).
std::array<uint32_t, 4> MovConstant(bool mark) {
    constexpr uint32_t kAllChannels = 0xF << 9, kIdentitySwizzle = 0xE4 << 7, kOutput = 0x10, kConstant0 = 0x40;
    return {kOutput | kAllChannels | (mark ? 1u << 21 : 0), kConstant0 | kIdentitySwizzle, 0, 0};
}

// D3DBLEND factors by their definitions, channel k (0 red, 1 green, 2 blue, 3 alpha).
enum : uint32_t {
    kZero = 1,
    kOne,
    kSrcColor,
    kInvSrcColor,
    kSrcAlpha,
    kInvSrcAlpha,
    kDestAlpha,
    kInvDestAlpha,
    kDestColor,
    kInvDestColor
};
double Factor(uint32_t f, const double s[4], const double d[4], int k) {
    switch (f) {
        case kZero:
            return 0;
        case kOne:
            return 1;
        case kSrcColor:
            return s[k];
        case kInvSrcColor:
            return 1 - s[k];
        case kSrcAlpha:
            return s[3];
        case kInvSrcAlpha:
            return 1 - s[3];
        case kDestAlpha:
            return d[3];
        case kInvDestAlpha:
            return 1 - d[3];
        case kDestColor:
            return d[k];
        default:
            return 1 - d[k];
    }
}

class EngineOutputTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        cp.MapLocalMemory(kEngine3dOutputBus, memory.data(), memory.size());
        Load(0x1C00, {0});
        Load(0x1C10, {kEngine3dOutputBus + kEngine3dOutputVertexBuffer});
        Load(0x1C50, {4});
        Load(0x1C60, {0x83}); // four floats: x, y, z, 1/w on screen
        Load(0x1F04, {0});
        Load(0x1F08, {(kEngine3dOutputH - 1) << 16 | (kEngine3dOutputW - 1)});
        Load(0x1F1C, {0});
        const auto program = MovProgram();
        Load(0x1A00, {0x80000000u});
        Load(0x1000, program);
        Load(0x28E0, {0x20, 0, 0, 0}); // one phase: instruction 0
        Load(0x2040, {kEngine3dOutputBus + kEngine3dOutputTarget});
        Load(0x2044, {0x80600000u | 1u << 18 | kEngine3dOutputPitch});
        Load(0x2888, {4u << 25}); // 32-bit ARGB target, blend mode field 0
        Load(0x288C, {0});
        Program(false);
        Colour(0.8, 0.4, 0.2, 0.5);
    }
    void Load(uint32_t reg, const std::vector<uint32_t>& values) {
        cp.Decode(Packet(reg, static_cast<uint32_t>(values.size())));
        for (uint32_t v : values)
            cp.Decode(v);
    }
    // The program's one instruction, writing the channels of `mask` (the engine's order: blue 1, green 2, red 4,
    // alpha 8).
    void Program(bool mark, uint32_t mask = 0xF) {
        auto w = MovConstant(mark);
        w[0] = (w[0] & ~(0xFu << 9)) | mask << 9;
        Load(0x3000, {w.begin(), w.end()});
    }
    // Constant 0 (the colour the program writes), stored B, G, R, A.
    void Colour(double r, double g, double b, double a) {
        source = {r, g, b, a};
        Load(0x2A00, {PixelFloat24(b), PixelFloat24(g), PixelFloat24(r), PixelFloat24(a)});
    }
    void Vertices(const std::vector<std::array<float, 2>>& points) {
        for (size_t i = 0; i < points.size(); ++i) {
            const float v[4] = {points[i][0], points[i][1], 0.5f, 1.0f};
            std::memcpy(memory.data() + kEngine3dOutputVertexBuffer + 16 * i, v, 16);
        }
    }
    void Clear() {
        for (uint32_t i = 0; i < kEngine3dOutputW * kEngine3dOutputH; ++i)
            std::memcpy(memory.data() + kEngine3dOutputTarget + 4 * i, &kEngine3dOutputBackground, 4);
    }
    uint32_t At(uint32_t x, uint32_t y) const {
        uint32_t v;
        std::memcpy(&v, memory.data() + kEngine3dOutputTarget + y * kEngine3dOutputPitch + 4 * x, 4);
        return v;
    }
    std::set<std::pair<uint32_t, uint32_t>> Changed() const {
        std::set<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t y = 0; y < kEngine3dOutputH; ++y)
            for (uint32_t x = 0; x < kEngine3dOutputW; ++x)
                if (At(x, y) != kEngine3dOutputBackground)
                    out.insert({x, y});
        return out;
    }
    // A rectangle of two triangles over pixels (2, 2) to (9, 7).
    void DrawQuad() {
        Vertices({{1.5f, 1.5f}, {9.5f, 1.5f}, {1.5f, 7.5f}, {9.5f, 1.5f}, {9.5f, 7.5f}, {1.5f, 7.5f}});
        Clear();
        cp.Decode(Engine3dOutputSequentialHeader(kTriangles, 6));
    }
    const CommandProcessor::Draw3D& Last() { return cp.Draws3D().back(); }

    std::array<double, 4> source{};
    std::vector<uint8_t> memory = std::vector<uint8_t>(kEngine3dOutputMemoryBytes, 0);
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

TEST_F(EngineOutputTest, TheMarkedInstructionTestsItsAlphaAgainstTheAlphaRegister) {
    struct Case {
        uint32_t function, reference;
        double alpha;
    };
    const Case cases[] = {{5, 127, 0.5}, {5, 128, 0.5}, {2, 128, 0.5}, {2, 129, 0.5}, {3, 128, 0.5},
                          {6, 128, 0.5}, {7, 255, 1.0}, {4, 0, 0.0},   {1, 0, 1.0},   {8, 255, 0.0}};
    const uint32_t expectedQuad = 8 * 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << ", reference " << c.reference << ", alpha "
                                        << c.alpha);
        Colour(0.8, 0.4, 0.2, c.alpha);
        Load(0x288C, {(c.function - 1) << 26 | c.reference << 8});
        // The marked instruction also with red alone written (a colour write mask): the test takes the alpha it
        // computed, which the mask keeps out of the target only.
        for (const auto& [mark, mask] : {std::pair{false, 0xFu}, std::pair{true, 0xFu}, std::pair{true, 0x4u}}) {
            Program(mark, mask);
            DrawQuad();
            ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
            const bool passes =
                !mark || orx_test::d3d9::PassesCompare(c.function, uint32_t(std::lround(c.alpha * 255)), c.reference);
            EXPECT_EQ(Last().written, passes ? expectedQuad : 0u)
                << (mark ? "marked" : "not marked") << ", mask " << mask;
            EXPECT_EQ(Changed().size(), passes ? expectedQuad : 0u);
        }
    }
}

TEST_F(EngineOutputTest, TheBlendUnitBlendsByTheFactorPairItsModeNames) {
    // The blend control's fields (factor F in bits 6-8, form in 10-11, second term in 12-13) for the pairs the
    // user-mode driver hands to the blend unit, and the Direct3D 9 pair each stands for.
    struct Case {
        uint32_t factor, form, term;
        uint32_t src, dst;
    };
    const Case cases[] = {
        {0, 2, 0, kOne, kZero},
        {0, 0, 0, kOne, kZero},
        {0, 2, 1, kOne, kOne},
        {1, 2, 0, kSrcAlpha, kZero},
        {1, 2, 1, kSrcAlpha, kOne},
        {1, 0, 0, kSrcAlpha, kInvSrcAlpha},
        {2, 2, 0, kInvSrcAlpha, kZero},
        {2, 2, 1, kInvSrcAlpha, kOne},
        {2, 0, 0, kInvSrcAlpha, kSrcAlpha},
        {4, 2, 0, kDestAlpha, kZero},
        {4, 2, 1, kDestAlpha, kOne},
        {4, 0, 0, kDestAlpha, kInvDestAlpha},
        {3, 2, 0, kDestColor, kZero},
        {3, 2, 1, kDestColor, kOne},
        {3, 2, 2, kOne, kSrcColor},
        {3, 0, 0, kDestColor, kInvDestColor},
    };
    Colour(0.8, 0.4, 0.2, 0.25);
    const double d[4] = {0x40 / 255.0, 0x60 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "F " << c.factor << ", form " << c.form << ", term " << c.term);
        Load(0x2888, {4u << 25 | (c.factor | (c.form | c.term << 2) << 4) << 6});
        DrawQuad();
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        const double* s = source.data();
        uint32_t want = 0;
        const int shift[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; ++k) {
            const double v = s[k] * Factor(c.src, s, d, k) + d[k] * Factor(c.dst, s, d, k);
            want |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift[k];
        }
        for (uint32_t y = 2; y <= 7; ++y)
            for (uint32_t x = 2; x <= 9; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(int(At(x, y) >> shift[k] & 0xFF), int(want >> shift[k] & 0xFF), 1)
                        << "pixel " << x << ", " << y << " channel " << k << ": " << std::hex << At(x, y) << " for "
                        << want;
        EXPECT_EQ(At(0, 0), kEngine3dOutputBackground);
    }
}

TEST_F(EngineOutputTest, BlendModesWithoutAPairAreRefusedAndLeaveTheTarget) {
    const uint32_t modes[] = {5, 6, 1 << 4, 3 << 4, 2 << 4 | 3 << 6, 2 << 4 | 2 << 6 | 1}; // fog, forms, terms
    for (uint32_t mode : modes) {
        SCOPED_TRACE(mode);
        Load(0x2888, {4u << 25 | mode << 6});
        DrawQuad();
        EXPECT_NE(Last().pixelsRefused, nullptr);
        EXPECT_EQ(Last().pixelDetail, mode);
        EXPECT_TRUE(Changed().empty());
    }
}

// The blend unit's fog form (F the fog factor, form 1) with the vertex program as the fog source: the program's
// colour is fogged by Direct3D 9's fog blend, f x colour + (1 - f) x the fog colour (alpha kept), f the
// interpolated fog output clamped to [0, 1], then written (no second term) or added to the target (second term 1:
// the D3DBLEND_ONE, D3DBLEND_ONE pair).
TEST_F(EngineOutputTest, TheFogFormBlendsTheFogColourByTheVertexFogValue) {
    constexpr uint32_t kFogColour = 0x00336699, kFogOutput = 1u << 29, kFogFromVertex = 3u << 29;
    struct Case {
        float fog;
        uint32_t term;
    };
    const Case cases[] = {{0.3f, 0}, {0.75f, 1}, {1.0f, 0}, {0.0f, 0}, {-2.0f, 0}, {4.0f, 1}};
    // MOV output 0 = input 0 (the position); MOV output 1 = constant 0 (its x is the fog value).
    std::vector<uint32_t> program = MovProgram();
    constexpr uint64_t kConstantFile = 2, kMov = 3, kIdentity = 0x1B;
    const uint64_t w =
        1 | 0xFull << 4 | 1ull << 8 | kIdentity << 29 | kIdentity << 44 | kConstantFile << 57 | kMov << 59;
    program.push_back(static_cast<uint32_t>(w));
    program.push_back(static_cast<uint32_t>(w >> 32));
    Load(0x1000, program);
    Load(0x1A00, {0x80000000u | 1}); // the last instruction: 1
    Load(0x1F00, {kFogOutput});
    Load(0x2894, {kFogColour});
    Colour(0.8, 0.4, 0.2, 0.25);
    const double d[4] = {0x40 / 255.0, 0x60 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    const double fogColour[3] = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fog " << c.fog << ", term " << c.term);
        uint32_t constant[4];
        const float values[4] = {c.fog, 0, 0, 0};
        std::memcpy(constant, values, sizeof values);
        Load(0x0000, {constant[0], constant[1], constant[2], constant[3]});
        Load(0x2888, {4u << 25 | kFogFromVertex | (5u | (1u | c.term << 2) << 4) << 6});
        DrawQuad();
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        const double f = std::clamp(double(c.fog), 0.0, 1.0);
        uint32_t want = 0;
        const int shift[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; ++k) {
            const double fogged = k < 3 ? f * source[k] + (1 - f) * fogColour[k] : source[k];
            const double v = fogged + (c.term == 1 ? d[k] : 0.0);
            want |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift[k];
        }
        for (uint32_t y = 2; y <= 7; ++y)
            for (uint32_t x = 2; x <= 9; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(int(At(x, y) >> shift[k] & 0xFF), int(want >> shift[k] & 0xFF), 1)
                        << "pixel " << x << ", " << y << " channel " << k << ": " << std::hex << At(x, y) << " for "
                        << want;
        EXPECT_EQ(At(0, 0), kEngine3dOutputBackground);
    }
}

// The fog source "off" (0x2888 bits 29-31 = 5: what the user-mode driver writes when D3DRS_FOGENABLE goes off while
// the blend unit's mode keeps the fog form) is Direct3D 9 without fog: the program's colour written as it is (no
// second term) or added to the target (second term 1), whatever the vertex program's fog value, and whether or not
// it has one.
TEST_F(EngineOutputTest, TheFogFormWithTheFogSourceOffLeavesTheColourUnfogged) {
    constexpr uint32_t kFogColour = 0x00336699, kFogOutput = 1u << 29, kFogOff = 5u << 29;
    struct Case {
        uint32_t term;
        bool fogOutput;
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    // MOV output 0 = input 0 (the position); MOV output 1 = constant 0 (its x, 0.25, the fog value when named).
    std::vector<uint32_t> program = MovProgram();
    constexpr uint64_t kConstantFile = 2, kMov = 3, kIdentity = 0x1B;
    const uint64_t w =
        1 | 0xFull << 4 | 1ull << 8 | kIdentity << 29 | kIdentity << 44 | kConstantFile << 57 | kMov << 59;
    program.push_back(static_cast<uint32_t>(w));
    program.push_back(static_cast<uint32_t>(w >> 32));
    Load(0x1000, program);
    Load(0x1A00, {0x80000000u | 1});
    const float fog[4] = {0.25f, 0, 0, 0};
    uint32_t constant[4];
    std::memcpy(constant, fog, sizeof fog);
    Load(0x0000, {constant[0], constant[1], constant[2], constant[3]});
    Load(0x2894, {kFogColour});
    Colour(0.8, 0.4, 0.2, 0.25);
    const double d[4] = {0x40 / 255.0, 0x60 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "term " << c.term << (c.fogOutput ? ", a fog output" : ", no fog output"));
        Load(0x1F00, {c.fogOutput ? kFogOutput : 0u});
        Load(0x2888, {4u << 25 | kFogOff | (5u | (1u | c.term << 2) << 4) << 6});
        DrawQuad();
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        uint32_t want = 0;
        const int shift[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; ++k) {
            const double v = source[k] + (c.term == 1 ? d[k] : 0.0);
            want |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift[k];
        }
        for (uint32_t y = 2; y <= 7; ++y)
            for (uint32_t x = 2; x <= 9; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(int(At(x, y) >> shift[k] & 0xFF), int(want >> shift[k] & 0xFF), 1)
                        << "pixel " << x << ", " << y << " channel " << k << ": " << std::hex << At(x, y) << " for "
                        << want;
        EXPECT_EQ(At(0, 0), kEngine3dOutputBackground);
    }
}

// Table fog: with the fog source 2 (the fixed range) the fog form reads the 64-entry table of registers
// 0x2800-0x283C at the pixel's depth-buffer z over [0, 1]; with the source 0 (the computed range) at its eye depth w
// (1 over the interpolated 1/w) over [2^n - 2^(n - k), 2^n], k and n from register 0x2880. Entry i stands for the
// depth lo + i / 64 x (hi - lo) and holds f x 255; between entries f is linear, below the first and beyond the last
// it is that entry's. The colour's red, green and blue become f x colour + (1 - f) x the fog colour.
TEST_F(EngineOutputTest, TableFogReadsTheFogTableAtThePixelsDepth) {
    constexpr uint32_t kFogColour = 0x00336699, kFogForm = (5u | 1u << 4) << 6;
    constexpr uint32_t kComputedRange = 0u << 29, kFixedRange = 2u << 29;
    // Entry i holds 4 i (0 to 252), packed as the driver packs it: register 0x2800 + 8j entries 8j, 8j + 2, 8j + 4,
    // 8j + 6 in bytes 0 to 3, register 0x2804 + 8j entries 8j + 1, 8j + 3, 8j + 5, 8j + 7.
    std::vector<uint32_t> table(16, 0);
    for (uint32_t e = 0; e < 64; ++e)
        table[2 * (e / 8) + (e % 2)] |= (4 * e) << (8 * ((e % 8) / 2));
    Load(0x2800, table);
    Load(0x2894, {kFogColour});
    Load(0x1F00, {0});
    Colour(0.8, 0.4, 0.2, 0.25);
    struct Case {
        const char* name;
        uint32_t source, range; // register 0x2880: bits 0-4 k, bits 5-9 n
        float z, rhw;
        double entry; // the table position of the pixel's depth
    };
    const Case cases[] = {
        {"fixed range, z 0.5", kFixedRange, 0, 0.5f, 1.0f, 32},
        {"fixed range, z 0.25 (w is not read)", kFixedRange, 3u << 5, 0.25f, 0.2f, 16},
        {"fixed range, z between two entries", kFixedRange, 0, 0.3f, 1.0f, 0.3 * 64},
        {"computed range [0, 16], w 8", kComputedRange, 4u << 5, 0.5f, 0.125f, 32},
        {"computed range [4, 8], w 5", kComputedRange, 3u << 5 | 1, 0.9f, 0.2f, 16},
        {"computed range [4, 8], w 2: below the table", kComputedRange, 3u << 5 | 1, 0.9f, 0.5f, 0},
        {"computed range [0, 16], w 20: beyond the table", kComputedRange, 4u << 5, 0.9f, 0.05f, 63},
    };
    const double fogColour[3] = {0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(0x2880, {c.range});
        Load(0x2888, {4u << 25 | c.source | kFogForm});
        const std::array<float, 2> corners[6] = {{1.5f, 1.5f}, {9.5f, 1.5f}, {1.5f, 7.5f},
                                                 {9.5f, 1.5f}, {9.5f, 7.5f}, {1.5f, 7.5f}};
        for (size_t i = 0; i < 6; ++i) {
            const float v[4] = {corners[i][0], corners[i][1], c.z, c.rhw};
            std::memcpy(memory.data() + kEngine3dOutputVertexBuffer + 16 * i, v, 16);
        }
        Clear();
        cp.Decode(Engine3dOutputSequentialHeader(kTriangles, 6));
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        const double f = 4 * c.entry / 255.0;
        uint32_t want = 0;
        const int shift[4] = {16, 8, 0, 24};
        for (int k = 0; k < 4; ++k) {
            const double v = k < 3 ? f * source[k] + (1 - f) * fogColour[k] : source[k];
            want |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift[k];
        }
        for (uint32_t y = 2; y <= 7; ++y)
            for (uint32_t x = 2; x <= 9; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(int(At(x, y) >> shift[k] & 0xFF), int(want >> shift[k] & 0xFF), 1)
                        << "pixel " << x << ", " << y << " channel " << k << ": " << std::hex << At(x, y) << " for "
                        << want;
        EXPECT_EQ(At(0, 0), kEngine3dOutputBackground);
    }
}

// The fog form is refused, leaving the target, where it has no fog value: "no vertex fog value", a program without
// a fog output, a second term without a pair.
TEST_F(EngineOutputTest, FogFormsWithoutAFogValueAreRefused) {
    constexpr uint32_t kFogForm = (5u | 1u << 4) << 6;
    struct Case {
        const char* name;
        uint32_t outputWord, setup;
    };
    const Case cases[] = {
        {"no vertex fog value", 1u << 29, 4u << 29 | kFogForm},
        {"no fog output", 0, 3u << 29 | kFogForm},
        {"a second term of the source", 1u << 29, 3u << 29 | kFogForm | 2u << 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        Load(0x1F00, {c.outputWord});
        Load(0x2888, {4u << 25 | c.setup});
        DrawQuad();
        EXPECT_NE(Last().pixelsRefused, nullptr);
        EXPECT_TRUE(Changed().empty());
    }
}

// D3DRS_COLORWRITEENABLE reaches the engine as the write mask of the program's output instruction (0x2044 bit 21
// turns colour writes on or off as a whole): for each mask, on a 32-bit A8R8G8B8 and a 16-bit R5G6B5 target, with
// blending off and with SRCALPHA, INVSRCALPHA, the pixels are Direct3D 9's: a channel the mask leaves out keeps
// the target's value, every other channel is src x srcFactor + dst x destFactor stored in the channel's n bits as
// round(value x (2^n - 1)) (R5G6B5 has no alpha: its destination alpha reads 1).
TEST_F(EngineOutputTest, ChannelsTheOutputInstructionLeavesOutKeepTheTargetsValue) {
    struct Target {
        const char* name;
        uint32_t formatClass, tileForm, bytes;
        std::array<int, 4> bits, shift; // R, G, B, A
        uint32_t background;
    };
    const Target targets[] = {
        {"A8R8G8B8", 4, 1, 4, {8, 8, 8, 8}, {16, 8, 0, 24}, kEngine3dOutputBackground},
        {"R5G6B5", 0, 0, 2, {5, 6, 5, 0}, {11, 5, 0, 0}, 9u << 11 | 40u << 5 | 21u},
    };
    struct Mask {
        const char* name;
        uint32_t colorWriteEnable; // D3DCOLORWRITEENABLE: red 1, green 2, blue 4, alpha 8
    };
    const Mask masks[] = {
        {"red alone", 0x1}, {"green and alpha", 0x2 | 0x8}, {"none", 0x0}, {"blue alone", 0x4}, {"every channel", 0xF}};
    constexpr uint32_t kSrcAlphaInvSrcAlpha = 1; // blend unit mode: F the source alpha, src x F + dst x (1 - F)
    Colour(0.8, 0.4, 0.2, 0.25);
    for (const Target& t : targets) {
        const uint32_t pitch = kEngine3dOutputW * t.bytes;
        Load(0x2044, {0x80600000u | t.tileForm << 18 | pitch});
        for (const Mask& m : masks) {
            for (bool blend : {false, true}) {
                SCOPED_TRACE(testing::Message() << t.name << ", " << m.name << (blend ? ", blended" : ""));
                // The instruction's write mask in the engine's channel order: blue 1, green 2, red 4, alpha 8.
                const uint32_t cwe = m.colorWriteEnable;
                const uint32_t engineMask = (cwe & 1) << 2 | (cwe & 2) | (cwe & 4) >> 2 | (cwe & 8);
                auto w = MovConstant(false);
                w[0] = (w[0] & ~(0xFu << 9)) | engineMask << 9;
                Load(0x3000, {w.begin(), w.end()});
                Load(0x2888, {t.formatClass << 25 | (blend ? kSrcAlphaInvSrcAlpha << 6 : 0u)});
                Vertices({{1.5f, 1.5f}, {9.5f, 1.5f}, {1.5f, 7.5f}, {9.5f, 1.5f}, {9.5f, 7.5f}, {1.5f, 7.5f}});
                for (uint32_t i = 0; i < kEngine3dOutputW * kEngine3dOutputH; ++i)
                    std::memcpy(memory.data() + kEngine3dOutputTarget + t.bytes * i, &t.background, t.bytes);
                cp.Decode(Engine3dOutputSequentialHeader(kTriangles, 6));
                ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
                // The reference pixel, channel by channel.
                double dst[4];
                for (int k = 0; k < 4; ++k) {
                    const uint32_t top = (1u << t.bits[k]) - 1;
                    dst[k] = t.bits[k] == 0 ? 1.0 : double(t.background >> t.shift[k] & top) / top;
                }
                uint32_t want = 0;
                for (int k = 0; k < 4; ++k) {
                    if (t.bits[k] == 0)
                        continue;
                    const uint32_t top = (1u << t.bits[k]) - 1;
                    const double v = blend ? source[k] * source[3] + dst[k] * (1 - source[3]) : source[k];
                    const uint32_t stored = (cwe >> k & 1) != 0 ? uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * top))
                                                                : (t.background >> t.shift[k] & top);
                    want |= stored << t.shift[k];
                }
                for (uint32_t y = 0; y < kEngine3dOutputH; ++y)
                    for (uint32_t x = 0; x < kEngine3dOutputW; ++x) {
                        uint32_t found = 0;
                        std::memcpy(&found, memory.data() + kEngine3dOutputTarget + y * pitch + t.bytes * x, t.bytes);
                        const bool inside = x >= 2 && x <= 9 && y >= 2 && y <= 7;
                        if (!inside) {
                            ASSERT_EQ(found, t.background) << "pixel " << x << ", " << y;
                            continue;
                        }
                        // A kept channel exactly; a written one within a step of the rounding.
                        for (int k = 0; k < 4; ++k) {
                            const uint32_t top = (1u << t.bits[k]) - 1;
                            const int tolerance = (cwe >> k & 1) != 0 ? 1 : 0;
                            ASSERT_NEAR(int(found >> t.shift[k] & top), int(want >> t.shift[k] & top), tolerance)
                                << "pixel " << x << ", " << y << " channel " << k << std::hex << ": found " << found
                                << ", expected " << want;
                        }
                    }
            }
        }
    }
}

// Points and lines drawn by the engine, pixels against Direct3D 9's.
TEST_F(EngineOutputTest, PointListsLineListsAndStripsDrawDirect3DPixels) {
    using Pixels = std::set<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<std::array<float, 2>> vertices;
        bool lastPixel;
        Pixels want;
        uint64_t lines, points;
    };
    const Case cases[] = {
        {"points of size 1 at their rounded centres",
         kPoints,
         {{3, 4}, {6.3f, 2.2f}, {9.7f, 8.8f}, {12.5f, 10.5f}},
         false,
         {{3, 4}, {6, 2}, {10, 9}, {12, 10}},
         0,
         4},
        {"a line list: first pixels, not the last",
         kLines,
         {{2, 3}, {7, 3}, {10, 1}, {10, 4}},
         false,
         {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {10, 1}, {10, 2}, {10, 3}},
         2,
         0},
        {"a line list with the last pixel",
         kLines,
         {{2, 3}, {7, 3}, {10, 1}, {10, 4}},
         true,
         {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {10, 1}, {10, 2}, {10, 3}, {10, 4}},
         2,
         0},
        {"a line strip joins its lines",
         kLineStrip,
         {{1, 1}, {5, 1}, {5, 4}, {2, 4}},
         false,
         {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {4, 4}, {3, 4}},
         3,
         0},
        {"a diagonal line",
         kLines,
         {{1.25f, 2.125f}, {9.25f, 10.125f}},
         false,
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(0x1F1C, {c.lastPixel ? 1u << 20 : 0u});
        Vertices(c.vertices);
        Clear();
        cp.Decode(Engine3dOutputSequentialHeader(c.type, uint32_t(c.vertices.size())));
        ASSERT_EQ(Last().refused, nullptr) << Last().refused;
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        EXPECT_EQ(Changed(), c.want);
        EXPECT_EQ(Last().lines, c.lines);
        EXPECT_EQ(Last().points, c.points);
        EXPECT_EQ(Last().triangles, 0u);
        for (const auto& p : c.want)
            EXPECT_EQ(At(p.first, p.second), 0x80CC6633u); // (0.8, 0.4, 0.2, 0.5) rounded per channel
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

} // namespace
