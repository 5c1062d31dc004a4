// Triangle strips and fans of pretransformed vertices under D3DCULL_CW and D3DCULL_CCW, drawn through the loaded
// modules' device functions and presented, against Direct3D 9's picture computed here: strip triangle k has the
// vertices k, k + 1, k + 2 and every odd one is taken in reverse order for the facing test; fan triangle k has
// the vertices 0, k + 1, k + 2; a triangle is culled when it runs the way the cull mode names on the screen (y
// down); the pixels whose centres a kept triangle covers (top-left rule, centres at integer coordinates) show the
// scene's flat colour, every other pixel the clear colour.
//
// The same frame is drawn on two roads of the user-mode driver. The plain road sends each strip and fan whole (one
// engine draw per call). The other is the one the driver takes when the program it builds for pretransformed
// vertices runs out of output registers: every triangle goes alone as a one-triangle list, and the driver
// itself puts every odd strip triangle's first two vertices in reverse order so that all keep one winding. The
// registers run out only with the texture-coordinate transform bits of the fixed-function record's flag word set
// (five transformed four-component sets after the two colours), and no device function sets those bits today: the
// test sets them in the device's record, as that state would, and counts one engine draw per triangle to show the
// road was taken.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/state/ffps_record.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "tests/endtoend/pixel_fixture.h"
#include "tests/platform/adapter/d3d9_coverage.h"

// Its own namespace: the folder compiles as one unit.
namespace draw_one_by_one_winding {
namespace {

using orx_test::d3d9::Point;
using namespace orx_test::pixels;

// Direct3D 9's numbers.
constexpr uint32_t kStrip = 5, kFan = 6; // D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN
constexpr uint32_t kRsZEnable = 7, kRsCullMode = 22, kRsLighting = 137;
constexpr uint32_t kCullCw = 2, kCullCcw = 3;
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssAlphaOp = 4, kTssAlphaArg1 = 5;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kArgDiffuse = 0;
constexpr uint8_t kDeclFloat4 = 3, kDeclColor = 4;
constexpr uint8_t kUsageTexcoord = 5, kUsagePositionT = 9, kUsageColor = 10;

// Five four-component coordinate sets: with their transform bits set they need more output registers than the
// engine has. The stages use none of them (stage 0 selects the diffuse colour).
constexpr uint32_t kSets = 5;
struct WindingVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float coordinates[kSets][4];
};
// Bits 16 + 2i and 17 + 2i of the record's flag word: coordinate set i is transformed.
constexpr uint32_t kTransformBitsOfFiveSets = 0x3FFu << 16;

struct WindingScene {
    const char* name;
    uint32_t type;
    uint32_t colour;
    std::vector<Point> vertices; // screen coordinates
};

uint32_t TriangleCount(const WindingScene& s) {
    return uint32_t(s.vertices.size()) - 2;
}

// Triangle k of the scene in the order Direct3D 9's facing test reads it.
std::array<Point, 3> FacingOrder(const WindingScene& s, uint32_t k) {
    const auto& v = s.vertices;
    if (s.type == kFan)
        return {v[0], v[k + 1], v[k + 2]};
    if ((k & 1) != 0)
        return {v[k + 1], v[k], v[k + 2]};
    return {v[k], v[k + 1], v[k + 2]};
}

bool Kept(const std::array<Point, 3>& t, uint32_t cullMode) {
    const bool clockwise = orx_test::d3d9::Area(t.data()) > 0;
    return cullMode == kCullCw ? !clockwise : clockwise;
}

// Four scenes side by side: a strip and a fan whose triangles all face one way, and a strip and a fan folded so
// that their triangles face both ways.
const std::vector<WindingScene>& Scenes() {
    static const std::vector<WindingScene> scenes = {
        {"zigzag strip", kStrip, 0xFF40C080, {{60, 300}, {110, 140}, {160, 300}, {210, 140}, {260, 300}, {310, 140}}},
        {"folded strip",
         kStrip,
         0xFFE0A030,
         {{360, 300}, {410, 140}, {460, 300}, {440, 380}, {540, 330}, {560, 170}, {600, 360}}},
        {"fan", kFan, 0xFF8050E0, {{760, 250}, {880, 250}, {850, 150}, {760, 120}, {670, 150}, {640, 250}}},
        {"folded fan",
         kFan,
         0xFFD04060,
         {{760, 560}, {888, 537}, {852, 468}, {760, 430}, {825, 447}, {668, 468}, {737, 432}}},
    };
    return scenes;
}

// Direct3D 9's colour of pixel (x, y) of the frame under the cull mode.
uint32_t WindingReference(uint32_t cullMode, int x, int y) {
    for (const WindingScene& s : Scenes())
        for (uint32_t k = 0; k < TriangleCount(s); ++k) {
            const std::array<Point, 3> t = FacingOrder(s, k);
            if (Kept(t, cullMode) && orx_test::d3d9::Covers(t.data(), x, y))
                return s.colour;
        }
    return run::kClearColor;
}

Region WindingRegion() {
    std::vector<Point> all;
    for (const WindingScene& s : Scenes())
        all.insert(all.end(), s.vertices.begin(), s.vertices.end());
    return RegionAround(all);
}

class OneByOneWinding : public LoadedPixelTest {
protected:
    void SetUp() override {
        LoadedPixelTest::SetUp();
        if (HasFatalFailure())
            return;
        auto& d = Driver();
        std::vector<WindingVertex> vertices;
        for (const WindingScene& s : Scenes()) {
            starts_.push_back(uint32_t(vertices.size()));
            for (const Point& p : s.vertices) {
                WindingVertex v{};
                v.x = float(p.x), v.y = float(p.y), v.z = 0.5f, v.rhw = 1.0f;
                v.diffuse = s.colour;
                vertices.push_back(v);
            }
        }
        const uint32_t bytes = uint32_t(vertices.size() * sizeof(WindingVertex));
        D3DDDI_HANDLE buffer = CreateVertexBuffer("winding vertices", bytes, 0x7A10);
        ASSERT_NE(buffer, nullptr);
        ASSERT_TRUE(Write(buffer, vertices.data(), bytes));
        std::vector<D3DDDIVERTEXELEMENT> elements = {
            {0, 0, kDeclFloat4, 0, kUsagePositionT, 0},
            {0, 16, kDeclColor, 0, kUsageColor, 0},
            {0, 20, kDeclColor, 0, kUsageColor, 1},
        };
        for (uint8_t i = 0; i < kSets; ++i)
            elements.push_back(
                {0, uint16_t(offsetof(WindingVertex, coordinates) + 16 * i), kDeclFloat4, 0, kUsageTexcoord, i});
        D3DDDI_HANDLE declaration = CreateDeclaration(elements);
        ASSERT_NE(declaration, nullptr);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderFunc(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetPixelShader(d.handle, nullptr), S_OK);
        ASSERT_EQ(d.funcs.pfnSetVertexShaderDecl(d.handle, declaration), S_OK);
        const D3DDDIARG_SETSTREAMSOURCE stream{0, buffer, 0, sizeof(WindingVertex)};
        ASSERT_EQ(d.funcs.pfnSetStreamSource(d.handle, &stream), S_OK);
        Rs(kRsLighting, 0);
        Rs(kRsZEnable, 0);
        Tss(0, kTssColorOp, kTopSelectArg1);
        Tss(0, kTssColorArg1, kArgDiffuse);
        Tss(0, kTssAlphaOp, kTopSelectArg1);
        Tss(0, kTssAlphaArg1, kArgDiffuse);
        Tss(1, kTssColorOp, kTopDisable);
        Tss(1, kTssAlphaOp, kTopDisable);
    }

    // The device's fixed-function record, in the loaded module.
    FFPS_RECORD* Record() {
        const auto* umd = static_cast<const UMD_DEVICE*>(Driver().handle);
        HAL_CONTEXT* hal = umd != nullptr && umd->LhDevice != nullptr ? umd->LhDevice->Hal : nullptr;
        return hal != nullptr && hal->Current3D != nullptr ? hal->Current3D->ffpsRecord : nullptr;
    }

    // Draws every scene under each cull mode, one frame each, and compares the frames with Direct3D 9's; each
    // frame's draws must reach the engine as `enginePerFrame` draws.
    void DrawAndCompare(size_t enginePerFrame) {
        auto& d = Driver();
        std::vector<D3DDDIARG_DRAWPRIMITIVE> draws;
        for (size_t i = 0; i < Scenes().size(); ++i)
            draws.push_back({Scenes()[i].type, starts_[i], TriangleCount(Scenes()[i])});
        for (const uint32_t cullMode : {kCullCw, kCullCcw}) {
            SCOPED_TRACE(cullMode == kCullCw ? "D3DCULL_CW" : "D3DCULL_CCW");
            Rs(kRsCullMode, cullMode);
            ASSERT_EQ(run::ClearTarget(d), S_OK);
            run::DrawStep step = session_->DrawAndPresent(draws);
            EXPECT_TRUE(step.drawn == S_OK && step.presented == S_OK && step.waited && step.refusals.empty())
                << step.Describe();
            EXPECT_EQ(step.engineDraws, enginePerFrame) << step.Describe();
            const FrameDifference diff = CompareFrame(
                step.frame, [&](int x, int y) { return WindingReference(cullMode, x, y); }, 0, WindingRegion());
            EXPECT_GT(diff.expected, 0u);
            EXPECT_EQ(diff.drawn, diff.expected);
        }
        ExpectNoEngineFaults();
    }

    std::vector<uint32_t> starts_;
};

// The scenes test what they claim: the folded ones keep triangles of both windings under either cull mode, the
// others keep all their triangles under one mode and none under the other.
TEST_F(OneByOneWinding, TheScenesFaceAsNamed) {
    for (const WindingScene& s : Scenes()) {
        SCOPED_TRACE(s.name);
        uint32_t keptCw = 0, keptCcw = 0;
        for (uint32_t k = 0; k < TriangleCount(s); ++k) {
            keptCw += Kept(FacingOrder(s, k), kCullCw);
            keptCcw += Kept(FacingOrder(s, k), kCullCcw);
        }
        EXPECT_GE(TriangleCount(s), 4u);
        EXPECT_EQ(keptCw + keptCcw, TriangleCount(s));
        const bool folded = std::strncmp(s.name, "folded", 6) == 0;
        if (folded) {
            EXPECT_TRUE(keptCw >= 2 && keptCcw >= 2) << keptCw << " " << keptCcw;
        } else {
            EXPECT_TRUE(keptCw == 0 || keptCcw == 0) << keptCw << " " << keptCcw;
        }
    }
}

// The plain road: one engine draw per call.
TEST_F(OneByOneWinding, StripsAndFansDrawnWholeCullByTheirWinding) {
    FFPS_RECORD* record = Record();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->vertexProgram.pretransformFlags & kTransformBitsOfFiveSets, 0u);
    DrawAndCompare(Scenes().size());
}

// The road of one triangle per packet: one engine draw per triangle, and the same picture.
TEST_F(OneByOneWinding, StripsAndFansDrawnOneTriangleAtATimeCullByTheirWinding) {
    FFPS_RECORD* record = Record();
    ASSERT_NE(record, nullptr);
    record->vertexProgram.pretransformFlags |= kTransformBitsOfFiveSets;
    size_t triangles = 0;
    for (const WindingScene& s : Scenes())
        triangles += TriangleCount(s);
    DrawAndCompare(triangles);
}

} // namespace
} // namespace draw_one_by_one_winding
