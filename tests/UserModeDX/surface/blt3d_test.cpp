// The blit through the 3D engine: the vertices drawn for each geometry, the blit context made and loaded once,
// the declaration and pixel programs made once, and what every blit puts back on success and failure. The
// context creation, the shader layer and the draw are recording stand-ins; the dirty marks are recorded on their
// way to the real marking.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "doubles/surface_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(MarkStateDirty);

namespace {

struct DrawCall {
    uint32_t Type, Primitives, Stride;
    std::vector<float> Vertices;
    bool BlitDrawing;                   // the hardware context's blit-drawing bit during the draw
    uint32_t SourceKind;                // kind flags of the first source during the draw
    uint32_t SourceWidth, SourceHeight; // of the first source during the draw
    HAL_SURFACE* Target;
    uint32_t TargetTiles; // tiles across of the render target during the draw
};

struct Blt3DDoubles {
    bool On = false;
    uint32_t ContextsCreated = 0;
    uint32_t CreateContextResult = 0;
    uint32_t CreatePixelResult = 0;
    uint32_t DrawResult = 0;
    std::vector<std::unique_ptr<CONTEXT_3D>> Contexts;
    std::vector<SHADER_CREATE_ARGS> PixelCreates;
    std::vector<std::vector<uint32_t>> PixelTokens;
    std::vector<std::vector<D3DDDIVERTEXELEMENT>> Declarations;
    std::vector<int32_t> PixelBinds;
    std::vector<uint32_t> Syncs;
    std::vector<DrawCall> Draws;
    std::vector<std::array<uint32_t, 2>> Addressing; // stage 0's U and V address modes at each draw
    std::vector<std::pair<CONTEXT_3D*, RENDER_STATE_ID>> Marks;
    HAL_SURFACE* FirstSource = nullptr;
};
Blt3DDoubles& D() {
    static Blt3DDoubles d;
    return d;
}

uint32_t RecordSync(HAL_CONTEXT*, uint32_t kind) {
    D().Syncs.push_back(kind);
    return 0;
}
// The sync entry is the sole one filled in; the others stay null, so a blit that called through
// another entry of this table would crash the test.
CONTEXT_3D_OPS& BltOps() {
    static CONTEXT_3D_OPS ops = [] {
        CONTEXT_3D_OPS o{};
        o.pfnEmitSync = RecordSync;
        return o;
    }();
    return ops;
}

} // namespace

// ---- stand-ins
uint32_t CreateContext3D(HAL_CONTEXT*, CONTEXT_3D** out) {
    *out = nullptr;
    // Counted before the failure check, so a count of zero means that creation was not even
    // attempted. The refusal test relies on this.
    ++D().ContextsCreated;
    if (D().CreateContextResult != 0)
        return D().CreateContextResult;
    // make_unique value-initialises the context, so state words that the tests find non-zero
    // afterwards were written by the blit code, apart from the fields set below.
    D().Contexts.push_back(std::make_unique<CONTEXT_3D>());
    CONTEXT_3D* c = D().Contexts.back().get();
    c->ops = &BltOps();
    // The caps block's sampler counts, as the context's creation copies them.
    c->caps1 = 2;
    c->caps2 = 1;
    *out = c;
    return 0;
}
// Recording depends on the switch, forwarding does not: the real dirty state develops as it would
// without the recorder. The context is stored with the id because one blit can mark both the blit
// context and the device's.
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id) {
    if (D().On)
        D().Marks.push_back({context, id});
    orx_real_MarkStateDirty(context, id);
}
uint32_t QueryDrawInfo(HAL_CONTEXT*, DRAW_INFO_RECORD*) {
    return 0;
}
// The elements are copied, since the argument block belongs to the caller and is read by the tests
// after the blit has returned.
uint32_t HalCreateVertexShaderDecl(HAL_CONTEXT*, VS_DECL_CREATE_ARGS* args) {
    D().Declarations.emplace_back(args->Elements, args->Elements + args->ElementCount);
    return 0;
}
uint32_t HalSetVertexShaderDecl(HAL_CONTEXT*, SHADER_HANDLE_ARGS*) {
    return 0;
}
uint32_t HalSetVertexShaderFunc(HAL_CONTEXT*, SHADER_HANDLE_ARGS*) {
    return 0;
}
// The creation is recorded even when the test has asked for it to fail. Copying the argument block
// keeps the token pointer but not the tokens, hence the separate copy.
uint32_t HalCreatePixelShader(HAL_CONTEXT*, SHADER_CREATE_ARGS* args) {
    D().PixelCreates.push_back(*args);
    std::vector<uint32_t> tokens;
    // Copies up to and including the end token 0x0000FFFF. The limit of 64 bounds the walk over a
    // program that lacks one, and a null token pointer records an empty program.
    for (const uint32_t* t = args->Tokens; t && tokens.size() < 64; ++t) {
        tokens.push_back(*t);
        if (*t == 0x0000FFFF)
            break;
    }
    D().PixelTokens.push_back(tokens);
    return D().CreatePixelResult;
}
uint32_t HalSetPixelShader(HAL_CONTEXT*, void* args) {
    D().PixelBinds.push_back(static_cast<SHADER_HANDLE_ARGS*>(args)->Handle);
    return 0;
}
// Stands in for the draw and reads what the blit has bound at that moment, through the current
// context. The draw is recorded before the chosen result is returned, so a failing draw still
// counts as one.
uint32_t HalDrawPrimitive2(HAL_CONTEXT* hal, uint32_t type, DRAW_ARGS* draw) {
    const CONTEXT_3D* c = hal->Current3D;
    const uint32_t stride = c->streams[0].stride;
    // A triangle fan of P primitives has P + 2 vertices: 3 for the single triangle, 4 for the
    // quad.
    const uint32_t vertices = draw->PrimitiveCount + 2;
    const auto* v = static_cast<const float*>(draw->UserVertices);
    // The stride is in bytes and the copy in floats: 3 vertices of 24 bytes give 72 / 4 = 18
    // floats. The three zeros are filled in from the first source below, and stay zero when no
    // source is registered.
    DrawCall call{type,
                  draw->PrimitiveCount,
                  stride,
                  std::vector<float>(v, v + vertices * stride / 4),
                  (hal->OptionWord & HAL_OPTION_BLIT_DRAWING) != 0,
                  0,
                  0,
                  0,
                  c->renderTargets[0],
                  c->renderTargets[0] ? c->renderTargets[0]->TilesAcross : 0};
    if (HAL_SURFACE* s = D().FirstSource) {
        call.SourceKind = s->KindFlags;
        call.SourceWidth = s->Width;
        call.SourceHeight = s->Height;
    }
    D().Draws.push_back(call);
    D().Addressing.push_back({c->stages[0].state[tstage::ADDRESSU], c->stages[0].state[tstage::ADDRESSV]});
    return D().DrawResult;
}

namespace {

using orx_test::SurfaceTest;

// The stage limit given to the adapter. It is below the 16 source entries a request can fill here,
// so that the two limits can be tested apart.
constexpr uint32_t kStages = 8;

// Gives each test a current device context, a 256 x 128 source and a target of the same size. The
// blit context does not exist yet: the first blit that passes the checks makes it through
// CreateContext3D.
class Blt3DTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        // Comes before the contexts and surfaces are set up, so nothing recorded by an earlier
        // test is left and the marks made from here on are kept.
        D() = {};
        D().On = true;
        limits[HW_LIMIT_TEXTURE_STAGES] = kStages;
        limits[HW_LIMIT_RENDER_TARGETS] = 4;
        hal.EngineLimits = limits;
        device = With3D();
        device->gpuMask = 1;
        source = Surface(256, 128);
        target = Surface(256, 128);
        D().FirstSource = source;
    }
    void TearDown() override {
        D() = {};
        SurfaceTest::TearDown();
    }
    // Ids count up from 1, so two surfaces of one test never share an id and none has id 0.
    HAL_SURFACE* Surface(uint32_t w, uint32_t h) {
        HAL_SURFACE* s = NewSurface();
        s->Width = w;
        s->Height = h;
        s->SurfaceId = ++ids;
        return s;
    }
    // The smallest request that draws: one coordinate set, one source, both filters 1 and the
    // built-in program through id 0. The rectangles are kept as pointers, so the caller's RECTs
    // must outlive the Blt3D call. Blt3D writes the program id it settled on back into the
    // request.
    BLT3D_REQUEST Request(uint32_t flags = 0, const RECT* src = nullptr, const RECT* dst = nullptr) {
        BLT3D_REQUEST r{};
        r.Flags = flags;
        r.CoordSets = 1;
        r.SourceCount = 1;
        r.Sources[0] = {source, 0, 1, 1, 0};
        r.Destination = target;
        r.SourceRect = src;
        r.DestinationRect = dst;
        return r;
    }
    CONTEXT_3D* BltContext() { return engine.Blt3DContext; }
    // Marks on the device context are left out, so this can't be used to look for what the blit
    // marks there.
    size_t MarksOf(RENDER_STATE_ID id) const {
        return std::count_if(D().Marks.begin(), D().Marks.end(),
                             [&](const auto& m) { return m.second == id && m.first == engine.Blt3DContext; });
    }

    // hal.EngineLimits points into this array, so a test can change a limit by writing here.
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    CONTEXT_3D* device = nullptr;
    HAL_SURFACE* source = nullptr;
    HAL_SURFACE* target = nullptr;
    uint32_t ids = 0;
};

// Runs one blit per row and compares the recorded vertices. Without quad mode the shape is a
// triangle with legs twice the rectangle's sides, which covers the rectangle; with it, the fan
// follows the four corners exactly.
TEST_F(Blt3DTest, GeometryByFlagsRectanglesAndQuadMode) {
    struct Vertex {
        float x, y, u0, v0;
    };
    struct Case {
        const char* name;
        uint32_t flags;
        RECT src, dst; // right 0: null rectangle
        uint32_t quad, n;
        uint32_t sourceW, sourceH, targetW, targetH;
        // With this set, coordinates stay in texels and the offsets are added to them: a 10-texel
        // side, doubled for the triangle, gives 20 + 0.5 = 20.5. Otherwise they are divided by the
        // source's size.
        uint32_t unnormalised;
        float offU, offV;
        std::vector<Vertex> vertices;
    };
    const float k = 1.0f / 256, q = 1.0f / 128;
    // Destination turns move the positions and leave the coordinates in corner order: on 64 x 32,
    // flag 0x2 sends corner (64, 0) to (32 - 0, 64) = (32, 64). Source turns do the reverse. There
    // a mirrored axis counts from one texel past the size: in the half turn, x = 64 gives u = (65
    // - 64) / 64 = 1/64, and x = 0 gives 65/64. In the quarter turn v is x / 32, so x = 64 gives
    // 2.
    const Case cases[] = {
        {"stretch, quad: D's corners take S's corners over (256, 128)",
         0,
         {0, 0, 200, 100},
         {0, 0, 100, 50},
         1,
         1,
         256,
         128,
         256,
         128,
         0,
         0,
         0,
         {{0, 0, 0, 0}, {100, 0, 200 * k, 0}, {100, 50, 200 * k, 100 * q}, {0, 50, 0, 100 * q}}},
        {"stretch, triangle twice the rectangle",
         0,
         {0, 0, 200, 100},
         {0, 0, 100, 50},
         0,
         1,
         256,
         128,
         256,
         128,
         0,
         0,
         0,
         {{0, 0, 0, 0}, {200, 0, 400 * k, 0}, {0, 100, 0, 200 * q}}},
        {"null rectangles: the whole destination",
         0,
         {},
         {},
         0,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{0, 0, 0, 0}, {128, 0, 2, 0}, {0, 64, 0, 2}}},
        {"flag 0x20 ignores both rectangles",
         0x20,
         {5, 5, 9, 9},
         {1, 1, 3, 3},
         0,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{0, 0, 0, 0}, {128, 0, 2, 0}, {0, 64, 0, 2}}},
        {"offset rectangle, null source takes it",
         0,
         {},
         {8, 4, 24, 12},
         1,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{8, 4, 0.125f, 0.125f}, {24, 4, 0.375f, 0.125f}, {24, 12, 0.375f, 0.375f}, {8, 12, 0.125f, 0.375f}}},
        {"half turn of the destination",
         0x4,
         {},
         {},
         1,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{64, 32, 0, 0}, {0, 32, 1, 0}, {0, 0, 1, 1}, {64, 0, 0, 1}}},
        {"quarter turn 0x2 of the destination: (Ht - y, x)",
         0x2,
         {},
         {},
         1,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{32, 0, 0, 0}, {32, 64, 1, 0}, {0, 64, 1, 1}, {0, 0, 0, 1}}},
        {"quarter turn 0x8 of the destination: (y, Wt - x)",
         0x8,
         {},
         {},
         1,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{0, 64, 0, 0}, {0, 0, 1, 0}, {32, 0, 1, 1}, {32, 64, 0, 1}}},
        // A source stored turned (32 x 64): (H0 - y, x) through the matrix form, scales exchanged (64, 32).
        {"source turned 0x2 | 0x10",
         0x12,
         {},
         {},
         1,
         1,
         32,
         64,
         64,
         32,
         0,
         0,
         0,
         {{0, 0, 65.0f / 64, 0}, {64, 0, 65.0f / 64, 2}, {64, 32, 33.0f / 64, 2}, {0, 32, 33.0f / 64, 0}}},
        {"source turned 0x4 | 0x10 (half): scales kept",
         0x14,
         {},
         {},
         1,
         1,
         64,
         32,
         64,
         32,
         0,
         0,
         0,
         {{0, 0, 65.0f / 64, 33.0f / 32},
          {64, 0, 1.0f / 64, 33.0f / 32},
          {64, 32, 1.0f / 64, 1.0f / 32},
          {0, 32, 65.0f / 64, 1.0f / 32}}},
        {"unnormalised set with offsets",
         0,
         {0, 0, 10, 10},
         {0, 0, 10, 10},
         0,
         1,
         64,
         32,
         64,
         32,
         1,
         0.5f,
         0.25f,
         {{0, 0, 0.5f, 0.25f}, {20, 0, 20.5f, 0.25f}, {0, 20, 0.5f, 20.25f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blit context lives on across the rows, but the recorded draws must be those of this
        // row for the count of one to hold.
        D().Draws.clear();
        source->Width = c.sourceW;
        source->Height = c.sourceH;
        target->Width = c.targetW;
        target->Height = c.targetH;
        // A row whose rectangle has right 0 passes a null pointer, so that the blit's own default
        // is tested and not an empty rectangle.
        BLT3D_REQUEST r = Request(c.flags, c.src.right ? &c.src : nullptr, c.dst.right ? &c.dst : nullptr);
        r.QuadMode = c.quad;
        r.CoordSets = c.n;
        r.Coords[0] = {c.unnormalised, c.offU, c.offV};
        ASSERT_EQ(Blt3D(&hal, &r), 0u);
        ASSERT_EQ(D().Draws.size(), 1u);
        const DrawCall& d = D().Draws[0];
        EXPECT_EQ(d.Type, 6u) << "triangle fan";
        EXPECT_EQ(d.Primitives, c.quad ? 2u : 1u);
        // Four position floats take 16 bytes and each coordinate set two more floats: one set
        // makes 24 bytes, or 6 floats per vertex.
        EXPECT_EQ(d.Stride, 16u + 8 * c.n);
        ASSERT_EQ(d.Vertices.size(), c.vertices.size() * (4 + 2 * c.n));
        for (size_t v = 0; v < c.vertices.size(); ++v) {
            SCOPED_TRACE(v);
            const float* got = &d.Vertices[v * (4 + 2 * c.n)];
            EXPECT_FLOAT_EQ(got[0], c.vertices[v].x);
            EXPECT_FLOAT_EQ(got[1], c.vertices[v].y);
            EXPECT_FLOAT_EQ(got[2], 0.0f);
            EXPECT_FLOAT_EQ(got[3], 1.0f);
            EXPECT_FLOAT_EQ(got[4], c.vertices[v].u0);
            EXPECT_FLOAT_EQ(got[5], c.vertices[v].v0);
        }
        EXPECT_EQ(d.BlitDrawing, (c.flags & 0x20) != 0) << "bit 2 only with flag 0x20";
    }
}

// With two sources and flag 0x100 the two coordinate sets differ in both extent and divisor. The
// doubled triangle turns the 100 x 50 destination into 200 x 100 over 128 x 64, and the 200 x 100
// source rectangle into 400 x 200 over 256 x 256.
TEST_F(Blt3DTest, TwoSourceLayoutUsesEachSourcesFrame) {
    HAL_SURFACE* second = Surface(256, 256);
    source->Width = 128;
    source->Height = 64;
    const RECT src{0, 0, 200, 100}, dst{0, 0, 100, 50};
    BLT3D_REQUEST r = Request(0x100, &src, &dst);
    r.CoordSets = 2;
    r.SourceCount = 2;
    r.Sources[1] = {second, 0, 1, 1, 0};
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    ASSERT_EQ(D().Draws.size(), 1u);
    const std::vector<float>& v = D().Draws[0].Vertices;
    // Set 0 spans the destination's size in source 0's frame, set 1 the source rectangle's in source 1's.
    const float expected[3][4] = {{0, 0, 0, 0}, {200.0f / 128, 0, 400.0f / 256, 0}, {0, 100.0f / 64, 0, 200.0f / 256}};
    // With two sets a vertex is 8 floats, so i * 8 + 4 skips the position and j walks u0, v0, u1,
    // v1.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(v[i * 8 + 4 + j], expected[i][j]) << i << "," << j;
    EXPECT_EQ(D().Syncs, (std::vector<uint32_t>{2, 2, 1})) << "0x100 adds the sync of kind 1";
}

TEST_F(Blt3DTest, AddressModeOfTheSourcesHoldsForOneBlitOnly) {
    // 1 and 2 are wrap and mirror; 0 and anything else keep the context's clamping (3).
    const uint32_t modes[][2] = {{1, 1}, {2, 2}, {0, 3}, {7, 3}};
    for (const auto& m : modes) {
        BLT3D_REQUEST r = Request();
        r.AddressMode = m[0];
        ASSERT_EQ(Blt3D(&hal, &r), 0u);
        ASSERT_FALSE(D().Addressing.empty());
        // The recorder's entry is the value during the draw; the context itself is back at 3 by
        // the time Blt3D returns. The list grows over the loop, so the last entry belongs to this
        // mode.
        EXPECT_EQ(D().Addressing.back(), (std::array<uint32_t, 2>{m[1], m[1]})) << m[0];
        EXPECT_EQ(BltContext()->stages[0].state[tstage::ADDRESSU], 3u) << "clamping again after the blit";
        EXPECT_EQ(BltContext()->stages[0].state[tstage::ADDRESSV], 3u);
    }
}

// The sampler state of one source's stage: its filters, no mip filter, the request's addressing when it is not
// clamping; a stage past the sources or the adapter's stages changes nothing.
TEST_F(Blt3DTest, StageSamplerStateFollowsItsSourceEntry) {
    // SetBlt3DStage writes to whichever context is current, so calling it directly on the device
    // context tests it without a blit.
    hal.Current3D = device;
    BLT3D_REQUEST r = Request();
    r.SourceCount = 2;
    r.Sources[1] = {source, 0, 2, 3, 0}; // magnification linear, minification anisotropic
    r.AddressMode = 2;                   // mirror
    // Seeds values that differ from the expected ones: a mip filter of 2 must become 0 on the
    // stage that is set and must survive on the others.
    for (uint32_t s = 0; s < 3; ++s) {
        device->stages[s].state[tstage::MIPFILTER] = 2;
        device->stages[s].state[tstage::ADDRESSU] = device->stages[s].state[tstage::ADDRESSV] = 3;
    }
    ASSERT_EQ(SetBlt3DStage(&hal, &r, 1), 0u);
    EXPECT_EQ(device->stages[1].state[tstage::MAGFILTER], 2u);
    EXPECT_EQ(device->stages[1].state[tstage::MINFILTER], 3u);
    EXPECT_EQ(device->stages[1].state[tstage::MIPFILTER], 0u);
    EXPECT_EQ(device->stages[1].state[tstage::ADDRESSU], 2u);
    EXPECT_EQ(device->stages[1].state[tstage::ADDRESSV], 2u);
    EXPECT_EQ(device->stages[0].state[tstage::MIPFILTER], 2u) << "another stage is left alone";
    // Clamping is the context's own: the stage keeps what it has.
    r.AddressMode = 0;
    // Wrap is neither the clamping value nor the mirror used before, so finding it unchanged shows
    // that the addressing was not written at all.
    device->stages[0].state[tstage::ADDRESSU] = 1;
    ASSERT_EQ(SetBlt3DStage(&hal, &r, 0), 0u);
    EXPECT_EQ(device->stages[0].state[tstage::MAGFILTER], 1u);
    EXPECT_EQ(device->stages[0].state[tstage::ADDRESSU], 1u);
    // Past the sources, past the adapter's stages, or without a request: 4, nothing changed.
    EXPECT_EQ(SetBlt3DStage(&hal, &r, 2), 4u);
    EXPECT_EQ(device->stages[2].state[tstage::MIPFILTER], 2u);
    // With nine sources, index 8 is a valid source, and the adapter's limit of 8 stages is what
    // refuses it.
    r.SourceCount = kStages + 1;
    EXPECT_EQ(SetBlt3DStage(&hal, &r, kStages), 4u);
    EXPECT_EQ(SetBlt3DStage(&hal, nullptr, 0), 4u);
}

// Flag 0x12 is the quarter turn 0x2 applied to the source by 0x10. The surface record is shared
// with other users, so its 32 x 64 may read as 64 x 32 during the draw and must be back
// afterwards.
TEST_F(Blt3DTest, TurnedSourceExchangesItsSizesOnlyDuringTheDraw) {
    source->Width = 32;
    source->Height = 64;
    BLT3D_REQUEST r = Request(0x12);
    r.QuadMode = 1;
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    ASSERT_EQ(D().Draws.size(), 1u);
    EXPECT_EQ(D().Draws[0].SourceWidth, 64u);
    EXPECT_EQ(D().Draws[0].SourceHeight, 32u);
    EXPECT_EQ(source->Width, 32u);
    EXPECT_EQ(source->Height, 64u);
}

// The first blit builds the context, the vertex declaration for its number of coordinate sets, and
// the program; later blits find them in the engine record. The recorded lists are not cleared
// between the blits here, so their sizes are totals.
TEST_F(Blt3DTest, ContextDeclarationAndProgramAreMadeOnce) {
    BLT3D_REQUEST r = Request();
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    ASSERT_NE(BltContext(), nullptr);
    EXPECT_EQ(BltContext()->classWord, 18u);
    EXPECT_EQ(BltContext()->multiGpuMode, 0u);
    EXPECT_EQ(hal.Current3D, device);
    EXPECT_EQ(r.ProgramId, 72u) << "id 0 is the built-in copy program";
    ASSERT_EQ(D().PixelCreates.size(), 1u);
    EXPECT_EQ(D().PixelCreates[0].Handle, 72);
    EXPECT_EQ(D().PixelCreates[0].CreateFlags, 0u);
    EXPECT_EQ(D().PixelCreates[0].ByteSize, 60u) << "the byte length of its 15 tokens";
    EXPECT_EQ(D().PixelTokens[0], (std::vector<uint32_t>{0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F,
                                                         0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                                                         0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF}));
    ASSERT_EQ(D().Declarations.size(), 1u);
    ASSERT_EQ(D().Declarations[0].size(), 2u);
    EXPECT_EQ(D().Declarations[0][0].Type, 3u);  // FLOAT4
    EXPECT_EQ(D().Declarations[0][0].Usage, 9u); // POSITIONT
    // The FLOAT4 position takes the first 16 bytes, so set 0 starts at 16 and, in the
    // three-element declaration further down, set 1 at 16 + 8 = 24. These offsets must agree with
    // the vertices the geometry test checks.
    EXPECT_EQ(D().Declarations[0][1].Offset, 16u);
    EXPECT_EQ(D().Declarations[0][1].Type, 1u);  // FLOAT2
    EXPECT_EQ(D().Declarations[0][1].Usage, 5u); // TEXCOORD
    // The fixed state was loaded once, into the blit context.
    const size_t fogMarks = MarksOf(RSID_FOGSTART);
    EXPECT_EQ(fogMarks, 1u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_ZFUNC], 8u);
    EXPECT_EQ(BltContext()->stages[1].state[tstage::TEXCOORDINDEX], 1u);
    EXPECT_EQ(BltContext()->stages[16].state[tstage::ADDRESSU], 3u) << "the vertex sampler after the 16";

    // A fresh request, because the first one now carries id 72 in place of 0. This one has to
    // resolve to the same program again.
    BLT3D_REQUEST again = Request();
    ASSERT_EQ(Blt3D(&hal, &again), 0u);
    EXPECT_EQ(D().ContextsCreated, 1u);
    EXPECT_EQ(D().PixelCreates.size(), 1u);
    EXPECT_EQ(D().Declarations.size(), 1u);
    EXPECT_EQ(D().PixelBinds, std::vector<int32_t>{72}) << "the bound program is not bound again";
    EXPECT_EQ(MarksOf(RSID_FOGSTART), fogMarks);
    // Another coordinate-set count makes a new declaration.
    BLT3D_REQUEST two = Request();
    two.CoordSets = 2;
    ASSERT_EQ(Blt3D(&hal, &two), 0u);
    ASSERT_EQ(D().Declarations.size(), 2u);
    EXPECT_EQ(D().Declarations[1].size(), 3u);
    EXPECT_EQ(D().Declarations[1][2].Offset, 24u);
    EXPECT_EQ(D().Declarations[1][2].UsageIndex, 1u);
}

// PrepareBlt3D is called directly, with the device context current. Both words start at 2, so a 3
// shows a write: the render state gets it for either kind, the second word for the shared kind.
TEST_F(Blt3DTest, OnlyAKind8ContextGetsTheSecondFillModeWord) {
    for (uint32_t kind : {HAL_CONTEXT_KIND_DEVICE, HAL_CONTEXT_KIND_SHARED}) {
        SCOPED_TRACE(kind);
        hal.Kind = kind;
        device->renderStates[D3DRS_FILLMODE] = 2;
        device->fillModeSecond = 2;
        EXPECT_EQ(PrepareBlt3D(&hal), 0u);
        EXPECT_EQ(device->renderStates[D3DRS_FILLMODE], 3u); // SOLID
        EXPECT_EQ(device->fillModeSecond, kind == HAL_CONTEXT_KIND_SHARED ? 3u : 2u);
    }
}

// The bound program is recognised by its id and not by its contents. A caller that changes
// constants under the same id must therefore pass flag 0x40, or the blit draws with the old ones.
TEST_F(Blt3DTest, ConstantsAreCopiedWhenTheProgramChangesOrWithFlag0x40) {
    const uint32_t tokens[] = {0xFFFF0200, 0x0000FFFF};
    const float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto blit = [&](uint32_t flags) {
        BLT3D_REQUEST r = Request(flags);
        r.ProgramId = 5;
        r.ProgramTokens = tokens;
        r.ProgramCreationWord = 0x77;
        r.ProgramOption = 1;
        r.Constants = constants;
        r.ConstantCount = 2;
        return Blt3D(&hal, &r);
    };
    ASSERT_EQ(blit(0x800), 0u);
    ASSERT_EQ(D().PixelCreates.size(), 1u);
    // For a caller's own program the creation word is passed on as given, while the built-in one
    // gets its real length of 60 bytes.
    EXPECT_EQ(D().PixelCreates[0].ByteSize, 0x77u);
    EXPECT_EQ(D().PixelCreates[0].CreateFlags, 0x11u) << "option 1 and flag 0x800's 0x10";
    EXPECT_FLOAT_EQ(BltContext()->psFloatConstants[1][3], 8.0f);
    // Zeroes the context's copy of the eighth constant (register 1, component 3) as a marker: it
    // stays 0 when the copy is skipped and returns to 8 when it is made.
    BltContext()->psFloatConstants[1][3] = 0.0f;
    ASSERT_EQ(blit(0), 0u);
    EXPECT_FLOAT_EQ(BltContext()->psFloatConstants[1][3], 0.0f) << "same id: not copied";
    ASSERT_EQ(blit(0x40), 0u);
    EXPECT_FLOAT_EQ(BltContext()->psFloatConstants[1][3], 8.0f);
    // Two binds for three blits: the first on the change of id, the third because 0x40 also binds
    // the program again.
    EXPECT_EQ(D().PixelBinds, (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(D().PixelCreates.size(), 1u);
}

// Blits twice per row, once with a turned source and once with a turned destination, since these
// change different surfaces. A failing program creation ends the blit before the draw and a
// failing draw after it; both must go through the same restoring steps. The draw's own code 7 is
// reported as 4.
TEST_F(Blt3DTest, EveryOutcomePutsBackWhatTheBlitChanged) {
    struct Case {
        const char* name;
        uint32_t pixelResult, drawResult;
        uint32_t result;
        size_t draws;
    };
    const Case cases[] = {{"success", 0, 0, 0, 1}, {"program creation fails", 4, 0, 4, 0}, {"draw fails", 0, 7, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D().Draws.clear();
        D().CreatePixelResult = c.pixelResult;
        D().DrawResult = c.drawResult;
        // Forgets the program made by the row before. Otherwise the blit would find it created and
        // bound, and the failing creation could not be reached.
        engine.Blt3DProgramCreated[72] = 0;
        engine.Blt3DBoundProgram = 0;
        source->KindFlags = 0x100020; // a cube face
        source->Width = 32;
        source->Height = 64;
        target->TilesAcross = 7;
        target->Height = 128;
        // A bit the blit does not own. It has to survive while the blit-drawing bit is set for the
        // draw and taken away again.
        hal.OptionWord = 0x1;
        BLT3D_REQUEST r = Request(0x2 | 0x10 | 0x200 | 0x20);
        r.QuadMode = 1;
        // A destination turned a quarter as well, in another entry of the same source.
        BLT3D_REQUEST t = Request(0x2 | 0x200 | 0x20);
        EXPECT_EQ(Blt3D(&hal, &r), c.result);
        EXPECT_EQ(Blt3D(&hal, &t), c.result);
        EXPECT_EQ(D().Draws.size(), 2 * c.draws);
        for (const DrawCall& d : D().Draws) {
            EXPECT_EQ(d.SourceKind, 0x20u) << "sampled as a plain texture";
            EXPECT_TRUE(d.BlitDrawing);
            EXPECT_EQ(d.Target, target);
        }
        EXPECT_EQ(hal.Current3D, device);
        EXPECT_EQ(hal.OptionWord, 0x1u);
        EXPECT_EQ(source->KindFlags, 0x100020u);
        EXPECT_EQ(source->Width, 32u);
        EXPECT_EQ(source->Height, 64u);
        EXPECT_EQ(target->TilesAcross, 7u);
        CONTEXT_3D* b = BltContext();
        EXPECT_EQ(b->renderStates[D3DRS_SRGBWRITEENABLE], 0u);
        EXPECT_EQ(b->renderStates[D3DRS_SCISSORTESTENABLE], 0u);
        EXPECT_EQ(b->renderTargets[0], nullptr);
        EXPECT_EQ(b->stages[0].texture, nullptr);
        EXPECT_EQ(b->streams[0].cpuAddress, nullptr) << "no pointer into the finished call's stack";
    }
}

// Three draws with the target's 11 tiles across replaced in two ways and then not at all. The
// values 5, 9 and 11 are distinct, so the recorded draws show which rule was used.
TEST_F(Blt3DTest, QuarterTurnedDestinationDrawsWithItsTurnedTileCount) {
    // Height 200 traces as (200 + 63) >> 7 = 2, then 2 x 2 + 1 = 5 tiles.
    target->Height = 200;
    target->TilesAcross = 11;
    BLT3D_REQUEST r = Request(0x8);
    // Family 0: ((200 + 63) >> 7) x 2 + 1 tiles while drawing.
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    EXPECT_EQ(target->TilesAcross, 11u);
    // Family 1: the turned tile count of the level layout.
    WithGpus(1);
    adapter.GpuInfo[0].Head.FamilyIndex = 1;
    SURFACE_LEVEL_LAYOUT layout{};
    layout.TurnedTilesAcross = 9;
    target->LevelLayout = &layout;
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    EXPECT_EQ(target->TilesAcross, 11u);
    // The layout is a local of this test, so the surface must not keep pointing to it.
    target->LevelLayout = nullptr;
    // A source turned (flag 0x10) leaves the destination's tiles alone.
    BLT3D_REQUEST s = Request(0x18);
    ASSERT_EQ(Blt3D(&hal, &s), 0u);
    ASSERT_EQ(D().Draws.size(), 3u);
    // The count is back at 11 after every blit, so the turned values can be seen in the recorded
    // draws and nowhere else.
    EXPECT_EQ(D().Draws[0].TargetTiles, 5u);
    EXPECT_EQ(D().Draws[1].TargetTiles, 9u);
    EXPECT_EQ(D().Draws[2].TargetTiles, 11u);
}

// Unlike the sRGB write and scissor states, the blend states stay in the blit context when a blit
// returns. The next blit therefore has to set them for itself, blending or not.
TEST_F(Blt3DTest, BlendingOfOneBlitDoesNotCarryIntoTheNext) {
    BLT3D_REQUEST blend = Request(0x400);
    ASSERT_EQ(Blt3D(&hal, &blend), 0u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_BLENDOP], 6u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_DITHERENABLE], 0u);
    // Drops the marks of the blending blit, so the counts below belong to the switch back alone.
    D().Marks.clear();
    BLT3D_REQUEST plain = Request();
    ASSERT_EQ(Blt3D(&hal, &plain), 0u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_EQ(BltContext()->renderStates[D3DRS_BLENDOP], 1u);
    EXPECT_EQ(MarksOf(RSID_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(MarksOf(RSID_BLENDOP), 1u);
    D().Marks.clear();
    ASSERT_EQ(Blt3D(&hal, &plain), 0u);
    EXPECT_EQ(MarksOf(RSID_ALPHABLENDENABLE), 0u) << "marked only on a change";
    EXPECT_EQ(MarksOf(RSID_BLENDOP), 0u);
}

// The checks come before anything is built: no blit context is created, no state is marked and the
// device context stays current.
TEST_F(Blt3DTest, RefusedRequestsChangeNothing) {
    struct Case {
        const char* name;
        uint32_t n, sources;
        bool nullSource;
    };
    const Case cases[] = {{"n 0", 0, 1, false},
                          {"n 9", 9, 1, false},
                          {"17 sources", 1, 17, false},
                          {"more sources than stages", 1, kStages + 1, false},
                          {"a missing source surface", 1, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BLT3D_REQUEST r = Request();
        r.CoordSets = c.n;
        r.SourceCount = c.sources;
        // Fills no more than 16 entries, so the row with 17 sources does not write past the
        // request's array. In the last row the second entry is the missing one, which a check of
        // the first source alone would not notice.
        for (uint32_t i = 0; i < std::min(c.sources, 16u); ++i)
            r.Sources[i].Surface = c.nullSource && i == 1 ? nullptr : source;
        EXPECT_EQ(Blt3D(&hal, &r), 4u);
        EXPECT_EQ(D().ContextsCreated, 0u);
        EXPECT_TRUE(D().Marks.empty());
        EXPECT_EQ(hal.Current3D, device);
    }
}

// The creation's own code 3 comes back as the blit's general failure 4, and the engine keeps no
// half-made context.
TEST_F(Blt3DTest, BlitContextThatCannotBeMadeLeavesTheDeviceContextCurrent) {
    D().CreateContextResult = 3;
    BLT3D_REQUEST r = Request();
    EXPECT_EQ(Blt3D(&hal, &r), 4u);
    EXPECT_EQ(hal.Current3D, device);
    EXPECT_EQ(engine.Blt3DContext, nullptr);
    EXPECT_TRUE(D().Draws.empty());
}

TEST_F(Blt3DTest, MultiGpuDeviceContextHasItsTargetsMarkedAfterTheBlit) {
    device->multiGpuMode = 2;
    BLT3D_REQUEST r = Request();
    ASSERT_EQ(Blt3D(&hal, &r), 0u);
    // Looks for the mark on the device context, where drawing goes on after the blit. MarksOf
    // counts the blit context's marks and would not find it.
    const bool marked = std::any_of(D().Marks.begin(), D().Marks.end(), [&](const auto& m) {
        return m.first == device && m.second == RSID_RENDER_TARGETS;
    });
    EXPECT_TRUE(marked);
}

} // namespace

namespace {

// The triangle reaches past the rectangle, so viewport and scissor have to cut it to size; the
// quad fits exactly and gets the whole destination. On a turned destination the rectangle must be
// turned the same way as the vertices, or the two would not meet.
TEST_F(Blt3DTest, ViewportAndScissorFollowTheRectangleAndTheDestinationsTurn) {
    struct Case {
        const char* name;
        uint32_t flags, rotation, quad;
        CONTEXT3D_RECT scissor;
    };
    // Traced on 64 x 32 with the rectangle (4, 2, 20, 10): the half turn gives left 64 - 20 = 44
    // and top 32 - 10 = 22. Flag 0x2 takes x from 32 - y, so 22 to 30, and y from x, so 4 to 20.
    // Flag 0x8 takes x from y, so 2 to 10, and y from 64 - x, so 44 to 60.
    const Case cases[] = {
        {"plain: the rectangle", 0, 0, 0, {4, 2, 20, 10}},
        {"quad mode: the whole destination", 0, 0, 1, {0, 0, 64, 32}},
        {"half turn, code 3", 0x4, 3, 0, {44, 22, 60, 30}},
        {"quarter turn, code 16", 0x2, 16, 0, {22, 4, 30, 20}},
        {"other quarter turn, code 19", 0x8, 19, 0, {2, 44, 10, 60}},
        {"a turned source leaves the scissor", 0x12, 16, 0, {4, 2, 20, 10}},
    };
    const RECT area{4, 2, 20, 10};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target->Width = 64;
        target->Height = 32;
        // The surface's own rotation code is set along with the request's flag. The last row keeps
        // code 16 but turns the source, and its rectangle must stay unturned.
        target->Bits = c.rotation << SURFACE_BITS_ROTATION_SHIFT;
        // Inspect the bindings between binding and drawing: the draw stand-in sees the blit context.
        BLT3D_REQUEST r = Request(c.flags, nullptr, &area);
        r.QuadMode = c.quad;
        D().Draws.clear();
        ASSERT_EQ(Blt3D(&hal, &r), 0u);
        // Both rectangles are still in the blit context after the call, so they can be read here.
        const CONTEXT_3D* b = BltContext();
        EXPECT_EQ(b->scissor.left, c.scissor.left);
        EXPECT_EQ(b->scissor.top, c.scissor.top);
        EXPECT_EQ(b->scissor.right, c.scissor.right);
        EXPECT_EQ(b->scissor.bottom, c.scissor.bottom);
        EXPECT_EQ(b->viewport.x, static_cast<uint32_t>(c.scissor.left));
        EXPECT_EQ(b->viewport.y, static_cast<uint32_t>(c.scissor.top));
        // The viewport holds a size where the scissor holds edges: 20 - 4 = 16 wide and 10 - 2 = 8
        // high, exchanged to 8 x 16 for the quarter turns.
        EXPECT_EQ(b->viewport.width, static_cast<uint32_t>(c.scissor.right - c.scissor.left));
        EXPECT_EQ(b->viewport.height, static_cast<uint32_t>(c.scissor.bottom - c.scissor.top));
        EXPECT_FLOAT_EQ(b->viewport.maxZ, 1.0f);
    }
}

} // namespace
