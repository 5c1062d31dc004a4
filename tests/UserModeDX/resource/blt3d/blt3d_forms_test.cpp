// The engine's copy through the 3D engine (slot 45) over a recorded Blt3D: which form a request takes (program
// or built-in number, textures, coordinate sets and offsets, constants, filter, flag bits), the video colour
// matrix, the packed-YUV and planar sources, and that every surface is as before when the operation answers,
// also when the draw fails.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/resource/blt3d_programs.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

using Vec4 = std::array<float, 4>;

// What the recorded Blt3D saw.
struct Seen {
    // A shallow copy: its pointers still lead to storage of the operation, which may be gone once
    // it answers. What the tests read through such pointers (rectangles, constants, matrix, source
    // geometry) is therefore copied into the fields below at the draw.
    BLT3D_REQUEST request;
    RECT source, target;
    std::vector<Vec4> constants;
    // Two rows of four floats, left all zero when the request has no matrix.
    float matrix[8];
    // State of A and of the destination at the moment of the draw. The operation changes these
    // surfaces for the draw and puts them back before it answers, so looking at the surfaces
    // afterwards would miss the change.
    uint32_t aKind, aFormat, aWidth, aHeight, aShape, bFlags2;
    std::vector<uint32_t> sourceKinds;
    struct Geometry {
        uint32_t width, height, pitch, format;
        void* cpu;
        uintptr_t gpu;
    };
    std::vector<Geometry> sources; // as the draw sees them
};
// State shared by the free functions below, which stand in for the operation's neighbours and get
// no test object; they reach it through g. The tests set the answers here before a run and read
// the records after it.
struct World {
    std::vector<Seen> draws;
    uint32_t answer = 0;
    uint32_t scalerMode = 0, scalerFlags = 0;
    uint8_t sharpness = 0;
    HAL_SURFACE* a = nullptr;
    std::vector<HAL_SURFACE*> views; // live plane views
    int created = 0;
    // Index of the creation that fails, counted from 0 over the whole test, because created is not
    // reset between runs. After a run that made three views, the value 4 fails the second view of
    // the next run.
    uint32_t failCreateAt = ~0u;
};
// Set by the fixture's SetUp and cleared by its TearDown. The doubles dereference it without a
// check, so they may run only between the two.
World* g = nullptr;

// The shape field takes the three bits from 24 upwards of a surface's Bits word, which is the mask
// 0x7000000 used when the restored value is compared.
constexpr uint32_t kShapeShift = 24;

} // namespace

// Stands in for the draw: takes down the request and the surfaces as they are now, then gives the
// answer the test chose. The draw is recorded before a failure is answered too, so a test can look
// at a draw that failed.
uint32_t Blt3D(HAL_CONTEXT*, BLT3D_REQUEST* r) {
    Seen s{};
    s.request = *r;
    s.source = r->SourceRect ? *r->SourceRect : RECT{};
    s.target = r->DestinationRect ? *r->DestinationRect : RECT{};
    // Constant i is the four floats from index 4 * i, so constant 2 is floats 8 to 11. A null
    // pointer records no constants, whatever the count says.
    for (uint32_t i = 0; i < r->ConstantCount && r->Constants; ++i)
        s.constants.push_back(
            {r->Constants[4 * i], r->Constants[4 * i + 1], r->Constants[4 * i + 2], r->Constants[4 * i + 3]});
    if (r->Matrix)
        std::copy(r->Matrix, r->Matrix + 8, s.matrix);
    // Read from the fixture's A and not from the request's sources, since texture 0 can be another
    // surface: the overlay form puts the fourth surface there, a planar source its views, a
    // resampled source the companion.
    s.aKind = g->a->KindFlags;
    s.aFormat = g->a->Format;
    s.aWidth = g->a->Width;
    s.aHeight = g->a->Height;
    s.aShape = (g->a->Bits >> kShapeShift) & 7;
    s.bFlags2 = r->Destination->Flags2;
    // Copied by value for each texture, because a plane view is deleted by the time the test
    // looks; its pointer in the request can then be compared but not followed.
    for (uint32_t i = 0; i < r->SourceCount; ++i) {
        const HAL_SURFACE* x = r->Sources[i].Surface;
        s.sourceKinds.push_back(x->KindFlags);
        s.sources.push_back({x->Width, x->Height, x->Pitch, x->Format, x->CpuAddress, x->AlignedAddress});
    }
    g->draws.push_back(s);
    return g->answer;
}
// The three scaler queries answer from World. Their values are zero except in the eight-tap test,
// so the other tests run without a video override.
uint32_t VideoScalerMode(const HAL_CONTEXT*) {
    return g->scalerMode;
}
uint32_t VideoScalerFlags(const HAL_CONTEXT*) {
    return g->scalerFlags;
}
uint8_t VideoScalerSharpness(const HAL_CONTEXT*) {
    return g->sharpness;
}
// Makes a plain heap surface and lists it in views until DestroyTempSurface takes it out.
// AlignedAddress stays zero and KindFlags is just 0x20 here, so any other address or kind bit seen
// at the draw was put there by the operation.
uint32_t CreateTempSurface(HAL_CONTEXT*, uint32_t format, HAL_SURFACE** out, const TEMP_SURFACE_SIZE* size,
                           uint32_t callerMemory) {
    // The count goes up for a failing creation as well, so one index fails one creation and later
    // ones succeed again. On failure the out pointer is not written.
    if (static_cast<uint32_t>(g->created++) == g->failCreateAt)
        return RE_OUT_OF_MEMORY;
    auto* s = new HAL_SURFACE{};
    s->Format = format;
    s->Width = size->Width;
    s->Height = size->Height;
    s->Pitch = size->Pitch;
    s->CpuAddress = callerMemory ? size->CpuAddress : nullptr;
    s->KindFlags = 0x20;
    s->Pool = 2;
    g->views.push_back(s);
    *out = s;
    return 0;
}
// Null is accepted and answers 0. Any other surface must come from CreateTempSurface and still be
// live, since its entry is looked up in views and erased before the delete.
uint32_t DestroyTempSurface(HAL_CONTEXT*, HAL_SURFACE* s) {
    if (!s)
        return 0;
    g->views.erase(std::find(g->views.begin(), g->views.end(), s));
    delete s;
    return 0;
}

namespace {

// One tile size for every format. The tests' sizes are chosen around it: widths of 40 and 64 are
// wider than a tile, a width of 12 is narrower, a height of 6 is lower.
uint32_t TileSize(HAL_CONTEXT*, uint32_t, uint32_t* w, uint32_t* h) {
    *w = 16;
    *h = 8;
    return 0;
}

// Builds by hand the chain that the operation follows, from context to resource engine to its row
// and chip state. GetTileSize is the one slot filled; the rest of the row is null, so a form that
// calls another slot needs a double for it here. GoogleTest makes a new fixture for each test, so
// the chip state's cached words do not carry over from one test to the next.
class EngineBlt3D : public ::testing::Test {
protected:
    void SetUp() override {
        g = &world;
        world.a = &a;
        ops.pfnGetTileSize = TileSize;
        engine.Ops = &ops;
        engine.ChipState = &chip;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        settings[DS_VKTDW_TinzelColor] = 0x80808080;
        // The value whose tonal constants change nothing: the low byte 0x1E is 30, and 30 - 30 =
        // 0; the next byte 0xE1 is 225, and 225 + 31 = 256, which is 0 as a byte.
        settings[DS_VKTDW_TonalAdjustment] = 0x1EE11E;
        Surface(a, 8253, 64, 32);
        Surface(b, 8253, 64, 32);
        request.Source = &a;
        request.Target = &b;
        // The request points at the fixture's array, so a later write to flags reaches the
        // operation without touching the request. The rectangles stay null until a test sets them.
        request.Flags = flags;
    }
    void TearDown() override {
        // Checked here for every test, so a form that leaves a view behind fails even where the
        // test itself does not look. It must come before g is cleared and the world goes away with
        // the fixture.
        EXPECT_TRUE(world.views.empty()) << "plane views released";
        g = nullptr;
    }
    // Fills in size, alignment and pitch at four bytes per pixel, whatever the format. A width of
    // 40 gives AlignedWidth 64 and Pitch 256; a width of 12 gives 32 and 128. Flags2,
    // AlignedPitch, AlignedAddress and the companion are not touched, so on a second call for the
    // same surface they keep their old values.
    static void Surface(HAL_SURFACE& s, uint32_t format, uint32_t w, uint32_t h) {
        s.Format = format;
        s.Width = w;
        s.Height = h;
        s.AlignedWidth = (w + 31) & ~31u;
        s.AlignedHeight = (h + 15) & ~15u;
        s.Pitch = s.AlignedWidth * 4;
        s.KindFlags = 0x80;
        s.Bits = 4u << kShapeShift;
    }
    // Writes the two flag words and clears the recorded draws, so Last and world.draws speak of
    // this run alone. Other flag words, such as the source key, the settings, the chip state and
    // the creation count carry over from earlier runs in the same test.
    uint32_t Run(uint32_t f, uint32_t g2 = 0) {
        flags[BLT_FLAGS_MAIN] = f;
        flags[BLT_FLAGS_SECOND] = g2;
        world.draws.clear();
        return ResourceEngineBlt3D(&hal, &request);
    }
    // The answer refers into world.draws, so it is good only until the next Run clears them. With
    // no draw the expectation fails and an empty record is returned, which lets the test go on
    // instead of reading the back of an empty vector.
    const Seen& Last() {
        EXPECT_FALSE(world.draws.empty());
        static Seen none{};
        return world.draws.empty() ? none : world.draws.back();
    }
    World world;
    HAL_CONTEXT hal{};
    RESOURCE_ENGINE engine{};
    RESOURCE_ENGINE_OPS ops{};
    ENGINE_CHIP_STATE chip{};
    uint32_t settings[DRIVER_SETTINGS_WORDS]{};
    // Zero-filled until a test shapes them; they take part when a test enters them in MoreSources.
    HAL_SURFACE a{}, b{}, second{}, third{}, fourth{};
    uint32_t flags[BLT_FLAGS_WORDS]{};
    BLT_REQUEST request{};
    RECT from{0, 0, 64, 32}, to{0, 0, 64, 32};
};

// Goes through the choice of form case by case. The rectangles stay null and A and B have the same
// size, so the filter is 1 unless the case's filter byte asks for another.
TEST_F(EngineBlt3D, FormTable) {
    struct Case {
        const char* name;
        uint32_t f, g, fa, fb;
        uint8_t filterByte;
        uint32_t advanced; // VKTDW_AdvancedDeinterlacing
        // expected
        uint32_t program, builtin, textures, sets, filter, flags;
    };
    // The rows also fix which request wins when several are made. 0x40000002 asks for channel
    // rotation and colour key and must give program 2, not 59. The colour key row sets the filter
    // byte to 2 and still expects filter 1. A program of 0 marks a refused request.
    const Case cases[] = {
        {"same size: point, plain copy", 0, 0, 8253, 8253, 0, 0, 5, 0, 1, 1, 1, 0},
        {"filter byte wins", 0, 0, 8253, 8253, 2, 0, 5, 0, 1, 1, 2, 0},
        {"contrast (G 0x100)", 0, 0x100, 8253, 8253, 0, 0, 1, 0, 1, 1, 1, 0},
        {"channel rotation", 0x40000000, 0, 8253, 8253, 0, 0, 2, 0, 1, 1, 1, 0},
        {"rotation beats the colour key", 0x40000002, 0, 8252, 8253, 0, 0, 2, 0, 1, 1, 1, 0},
        {"nonlinear stretch", 0, 0x20, 8253, 8253, 0, 0, 61, 0, 1, 1, 1, 0x40},
        {"tonal range YUY2 to RGB", 0, 0x400, 4135, 8253, 0, 0, 63, 0, 1, 1, 1, 0x840},
        {"tonal range RGB to RGB", 0, 0x400, 4124, 8252, 0, 0, 64, 0, 1, 1, 1, 0x840},
        {"tonal range YUV to YUV", 0, 0x400, 4143, 4135, 0, 0, 62, 0, 1, 1, 1, 0x40},
        {"tonal range, no pair", 0, 0x400, 4142, 4142, 0, 0, 5, 0, 1, 1, 1, 0x40},
        {"overlay blend", 0x10000000, 0, 8253, 8253, 0, 0, 3, 0, 2, 2, 1, 0x100},
        {"two fields", 0, 0x4000, 8253, 8253, 0, 0, 76, 24, 2, 8, 1, 0},
        {"two fields, by source", 0x10, 0x4000, 8253, 8253, 0, 0, 75, 23, 2, 8, 1, 0},
        {"two fields, tiled YUV to RGB", 0x10, 0x4000, 4143, 8253, 0, 0, 77, 25, 2, 8, 1, 0},
        {"three textures (G 0x8000)", 0, 0x8000, 8253, 8253, 0, 0, 80, 19, 3, 2, 1, 0},
        {"three textures, tiled YUV", 0x10, 0x8000, 4143, 8253, 0, 0, 81, 22, 3, 2, 1, 0},
        {"line de-interlacing", 0x20, 0, 8253, 8253, 0, 0, 16, 0, 1, 4, 1, 0xC0},
        {"line de-interlacing, by source", 0x30, 0, 8253, 8253, 0, 0, 15, 0, 1, 4, 1, 0xC0},
        {"advanced de-interlacing 2", 0x30, 0, 8253, 8253, 0, 2, 65, 4, 1, 8, 1, 0},
        {"advanced de-interlacing 3", 0x20, 0, 8253, 8253, 0, 3, 70, 7, 1, 8, 1, 0},
        {"advanced de-interlacing 1", 0x20, 0, 8253, 8253, 0, 1, 68, 5, 1, 8, 1, 0},
        {"three fields", 0x40000, 0, 8253, 8253, 0, 0, 18, 2, 3, 8, 1, 0},
        {"three fields, YUY2 to RGB", 0x40010, 0, 4135, 4124, 0, 0, 19, 17, 3, 8, 1, 0},
        {"colour key", 0x2, 0, 8253, 8253, 2, 0, 59, 0, 1, 1, 1, 0x40},
        {"RGB to YUY2", 0, 0, 4124, 4135, 0, 0, 71, 0, 1, 1, 1, 0},
        {"two triangles", 0x100000, 0, 8253, 8253, 0, 0, 5, 0, 1, 1, 1, 0},
        {"B format outside the list", 0, 0, 8253, 4123, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Set for all cases, so that the forms with two or three textures find their surfaces; the
    // one-texture forms must still report a single source.
    request.MoreSources[0] = &second;
    request.MoreSources[1] = &third;
    request.MoreSources[2] = &fourth;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.Format = c.fa;
        b.Format = c.fb;
        request.LinearFilter = c.filterByte;
        settings[DS_VKTDW_AdvancedDeinterlacing] = c.advanced;
        const uint32_t result = Run(c.f, c.g);
        // A refusal answers 1 and draws nothing; the remaining fields of such a row have no
        // meaning.
        if (c.program == 0) {
            EXPECT_EQ(result, 1u);
            EXPECT_TRUE(world.draws.empty());
            continue;
        }
        EXPECT_EQ(result, 0u);
        const BLT3D_REQUEST& r = Last().request;
        EXPECT_EQ(r.ProgramId, c.program);
        EXPECT_EQ(r.ProgramOption != 0, c.builtin != 0);
        // The creation word has two meanings. With a built-in program it is the built-in number
        // and there are no tokens; otherwise it is the byte length of the token stream, which must
        // be the very one in the program table.
        if (c.builtin) {
            EXPECT_EQ(r.ProgramCreationWord, c.builtin);
            EXPECT_EQ(r.ProgramTokens, nullptr);
        } else {
            const BLT3D_PROGRAM* p = FindBlt3DProgram(c.program);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(r.ProgramTokens, p->Tokens);
            EXPECT_EQ(r.ProgramCreationWord, p->Bytes);
        }
        EXPECT_EQ(r.SourceCount, c.textures);
        EXPECT_EQ(r.CoordSets, c.sets);
        EXPECT_EQ(r.Sources[0].MinFilter, c.filter);
        EXPECT_EQ(r.Sources[0].MagFilter, c.filter);
        // Compares bits 6 to 11 only. The lower bits, which carry the turns, have a test of their
        // own below.
        EXPECT_EQ(r.Flags & 0xFC0, c.flags);
        EXPECT_EQ(r.QuadMode, (c.f & 0x100000) ? 1u : 0u);
        EXPECT_EQ(r.Destination, &b);
    }
}

TEST_F(EngineBlt3D, StretchedCopiesSampleLinearlyAndTurnsReachTheRecord) {
    request.SourceRect = &from;
    const RECT half{0, 0, 32, 16};
    request.TargetRect = &half;
    // Halving 64 x 32 to 32 x 16 makes the sizes differ, which is what turns the filter from 1 to
    // 2. Main flags 0x4000, 0x8000 and 0x10000 must each set one bit of the record, 0x2, 0x4 and
    // 0x8, and the masks show that the other two are clear.
    ASSERT_EQ(Run(0x4000 | 0x1000000), 0u);
    const BLT3D_REQUEST& r = Last().request;
    EXPECT_EQ(r.Sources[0].MinFilter, 2u);
    EXPECT_EQ(r.Flags & 0x3E, 0x2u | 0x10u);
    EXPECT_EQ(Last().source.right, 64);
    EXPECT_EQ(Last().target.right, 32);
    ASSERT_EQ(Run(0x8000), 0u);
    EXPECT_EQ(Last().request.Flags & 0xE, 0x4u);
    ASSERT_EQ(Run(0x10000), 0u);
    EXPECT_EQ(Last().request.Flags & 0xE, 0x8u);
}

// Both rectangles are 37 x 25, so nothing is scaled, and their corners (3, 5) and (7, 2) share no
// number: an offset taken from the wrong surface or the wrong axis shows up at once.
TEST_F(EngineBlt3D, TexturesFormsAndOffsets) {
    request.MoreSources[0] = &second;
    request.MoreSources[1] = &third;
    request.MoreSources[2] = &fourth;
    from = {3, 5, 40, 30};
    to = {7, 2, 44, 27};
    request.SourceRect = &from;
    request.TargetRect = &to;
    // Overlay: texture 0 the fourth surface, texture 1 A; offsets B's and A's corners.
    ASSERT_EQ(Run(0x10000000), 0u);
    const BLT3D_REQUEST& o = Last().request;
    EXPECT_EQ(o.Sources[0].Surface, &fourth);
    EXPECT_EQ(o.Sources[1].Surface, &a);
    EXPECT_FLOAT_EQ(o.Coords[0].OffsetU, 7);
    EXPECT_FLOAT_EQ(o.Coords[0].OffsetV, 2);
    EXPECT_FLOAT_EQ(o.Coords[1].OffsetU, 3);
    EXPECT_FLOAT_EQ(o.Coords[1].OffsetV, 5);
    EXPECT_EQ(Last().sourceKinds[0] & 0x20, 0x20u) << "other surfaces sampled as textures";
    EXPECT_EQ(fourth.KindFlags & 0x20, 0u) << "and put back";
    // Three fields: texture 1 the second surface with F 0x8, else the third; texture 2 the fourth.
    ASSERT_EQ(Run(0x40008), 0u);
    EXPECT_EQ(Last().request.Sources[1].Surface, &second);
    EXPECT_EQ(Last().request.Sources[2].Surface, &fourth);
    EXPECT_EQ(Last().request.AddressMode, 0u) << "no addressing for the field forms";
    ASSERT_EQ(Run(0x40000), 0u);
    EXPECT_EQ(Last().request.Sources[1].Surface, &third);
    // U and V offsets of the eight coordinate sets: 2 and 5 are shifted by -1 on both axes, 3 and
    // 6 by +1, and the other four are not shifted.
    const float fields[8][2] = {{0, 0}, {0, 0}, {-1, -1}, {1, 1}, {0, 0}, {-1, -1}, {1, 1}, {0, 0}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(Last().request.Coords[i].OffsetU, fields[i][0]);
        EXPECT_FLOAT_EQ(Last().request.Coords[i].OffsetV, fields[i][1]);
    }
    // Line de-interlacing: rows 0, 0, -1, +1; set 0 in texels; c1 the last row of A's rectangle.
    ASSERT_EQ(Run(0x20), 0u);
    const Seen& d = Last();
    EXPECT_EQ(d.request.Coords[0].Unnormalised, 1u);
    EXPECT_FLOAT_EQ(d.request.Coords[2].OffsetV, -1);
    EXPECT_FLOAT_EQ(d.request.Coords[3].OffsetV, 1);
    ASSERT_EQ(d.constants.size(), 2u);
    EXPECT_EQ(d.constants[0], (Vec4{0.5f, 0.5f, 0.5f, 0.5f}));
    // The rectangle's bottom is exclusive: 30 - 1 = 29 is the last row that may be read, repeated
    // in all four components.
    EXPECT_EQ(d.constants[1], (Vec4{29, 29, 29, 29}));
    // Addressing: 1 with F 0x8, 2 with F 0x10; A's state word gets bit 1.
    a.Flags2 = 0;
    ASSERT_EQ(Run(0x8), 0u);
    EXPECT_EQ(Last().request.AddressMode, 1u);
    // Unlike A's size, format and kind, this bit is still set after the operation has answered.
    // A's word was cleared just before, so the bit comes from this run.
    EXPECT_EQ(a.Flags2 & 0x2, 0x2u);
    ASSERT_EQ(Run(0x10), 0u);
    EXPECT_EQ(Last().request.AddressMode, 2u);
    // A missing extra surface is refused before anything changes.
    request.MoreSources[2] = nullptr;
    EXPECT_EQ(Run(0x10000000), 1u);
    EXPECT_TRUE(world.draws.empty());
}

// The key reaches the shader as ten-bit channels over 1024, widened by repeating the high bits at
// the bottom. Five bits: 1 becomes (1 << 5) | 1 = 33. Six bits: 1 becomes (1 << 4) | (1 >> 2) =
// 16. Eight bits: 0x41 becomes (0x41 << 2) | 1 = 261. The largest value of each width gives 1023.
TEST_F(EngineBlt3D, ColourKeyWidening) {
    struct Case {
        uint32_t format, key;
        Vec4 c0;
    };
    const Case cases[] = {
        {4124, (31u << 11) | 31u, {1023.0f / 1024, 0, 1023.0f / 1024, 0}},
        {4124, 63u << 5, {0, 1023.0f / 1024, 0, 0}},
        {4124, (1u << 11) | (1u << 5) | 1u, {33.0f / 1024, 16.0f / 1024, 33.0f / 1024, 0}},
        {8253, 0xFF0080, {1023.0f / 1024, 0, ((0x80 << 2) | (0x80 >> 6)) / 1024.0f, 0}},
        {8253, 0x41C101, {((0x41 << 2) | 1) / 1024.0f, ((0xC1 << 2) | 3) / 1024.0f, 4.0f / 1024, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        a.Format = c.format;
        // Run writes just the main and second flag words, so the key set here is still in place
        // when the operation reads it.
        flags[BLT_FLAGS_SOURCE_KEY] = c.key;
        ASSERT_EQ(Run(0x2), 0u);
        ASSERT_EQ(Last().constants.size(), 1u);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(Last().constants[0][i], c.c0[i]);
        EXPECT_EQ(Last().request.Sources[0].MinFilter, 1u);
    }
    a.Format = 8252;
    // The refusal of a format without a key rule answers 2, not the 1 of the other refusals.
    EXPECT_EQ(Run(0x2), 2u) << "a key from another format";
    EXPECT_TRUE(world.draws.empty());
}

TEST_F(EngineBlt3D, PackedYuvRectanglesOnPixelPairs) {
    struct Case {
        uint32_t fa, fb, f;
        RECT from, to;
        RECT wantFrom, wantTo;
        uint32_t filter; // chosen from the rectangles as given: 1 point for the same size, else 2 linear
    };
    // The first source goes from 3..9 to 2..8 by clearing bit 0 of both edges. With a quarter turn
    // the rows are paired as well: 0x4000 rounds the top 3 up to 4, while 0x10000 rounds it down
    // to 2. In the second case the given widths 7 and 6 differ, hence filter 2.
    const Case cases[] = {
        {4135, 8253, 0, {3, 0, 9, 4}, {0, 0, 6, 4}, {2, 0, 8, 4}, {0, 0, 6, 4}, 1},
        {4135, 8253, 0, {3, 0, 10, 4}, {0, 0, 6, 4}, {2, 0, 10, 4}, {0, 0, 6, 4}, 2},
        {4136, 8253, 0x4000, {1, 3, 9, 10}, {0, 0, 6, 4}, {0, 4, 8, 10}, {0, 0, 6, 4}, 2},
        {4136, 8253, 0x10000, {0, 3, 8, 10}, {0, 0, 6, 4}, {0, 2, 8, 10}, {0, 0, 6, 4}, 2},
        // The destination rule adds 1 before the masking.
        {8253, 4135, 0, {0, 0, 6, 4}, {3, 0, 9, 4}, {0, 0, 6, 4}, {2, 0, 10, 4}, 1},
        {8253, 4135, 0, {0, 0, 6, 4}, {3, 0, 10, 4}, {0, 0, 6, 4}, {2, 0, 10, 4}, 2},
        // A same-size copy of odd width: the pairs make the two rectangles differ, the sampling stays point.
        {4135, 4135, 0, {0, 0, 5, 4}, {0, 0, 5, 4}, {0, 0, 4, 4}, {0, 0, 6, 4}, 1},
    };
    for (const Case& c : cases) {
        a.Format = c.fa;
        b.Format = c.fb;
        from = c.from;
        to = c.to;
        request.SourceRect = &from;
        request.TargetRect = &to;
        ASSERT_EQ(Run(c.f), 0u);
        const Seen& s = Last();
        EXPECT_EQ(s.source.left, c.wantFrom.left);
        EXPECT_EQ(s.source.top, c.wantFrom.top);
        EXPECT_EQ(s.source.right, c.wantFrom.right);
        EXPECT_EQ(s.source.bottom, c.wantFrom.bottom);
        EXPECT_EQ(s.target.left, c.wantTo.left);
        EXPECT_EQ(s.target.right, c.wantTo.right);
        EXPECT_EQ(s.request.Sources[0].MinFilter, c.filter);
        EXPECT_EQ(s.request.Sources[0].MagFilter, c.filter);
        // The request points at this very rectangle, so the check shows that the rounding was done
        // on a copy.
        EXPECT_EQ(from.left, c.from.left) << "the caller's rectangle is not changed";
    }
}

// Empty and inverted rectangles on either side answer 0, as a copy with nothing to do, and not an
// error.
TEST_F(EngineBlt3D, EmptyOrInvertedRectanglesDrawNothing) {
    // The last one becomes empty on YUY2 pixel pairs (A's side only).
    const RECT bad[] = {{5, 0, 5, 4}, {6, 0, 5, 4}, {0, 4, 8, 4}, {0, 5, 8, 4}, {2, 0, 3, 4}};
    a.Format = 4135;
    for (const RECT& r : bad) {
        for (bool sourceSide : {true, false}) {
            // Leaves out the one-pixel rectangle 2..3 on the target side. On A's packed format
            // both edges round to 2 and it becomes empty, but B's format has no pixel pairs, so
            // there it stays one pixel wide and would be drawn.
            if (!sourceSide && r.right - r.left == 1)
                continue;
            from = {0, 0, 8, 4};
            to = {0, 0, 8, 4};
            (sourceSide ? from : to) = r;
            request.SourceRect = &from;
            request.TargetRect = &to;
            // The stretch factor is built from ratios of the rectangles' widths and heights, so
            // emptiness must be found before it is worked out.
            for (uint32_t g2 : {0u, 0x20u}) { // also the stretch factor's form
                EXPECT_EQ(Run(0, g2), 0u);
                EXPECT_TRUE(world.draws.empty());
            }
        }
    }
}

// The texture unit reads an untiled source's rows `width` texels apart. A source stored linearly is drawn with the
// width its rows span (pitch / bytes per pixel), also when it is wider than a tile; a tiled one wider than a tile
// keeps its width (its tiles place the rows). Either way it has its own width again afterwards.
TEST_F(EngineBlt3D, ALinearSourceIsSampledOverTheWidthItsRowsSpan) {
    const struct {
        const char* name;
        uint32_t kind, width, height;
    } cases[] = {
        {"linear, wider than a tile", 0x80, 40, 24},
        {"linear, narrower than a tile", 0x80, 12, 24},
        {"tiled, wider than a tile", 0x82, 40, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Surface(a, 8253, c.width, c.height);
        a.KindFlags = c.kind;
        const uint32_t rowTexels = a.Pitch / 4;
        ASSERT_EQ(Run(0), 0u);
        // The linear source 40 wide has a pitch of 256 bytes and is sampled over 64 texels, the
        // one 12 wide over 32. The tiled source 40 wide is wider than the 16-texel tile and stays
        // at 40.
        const uint32_t expected = (c.kind & 0x2) && c.width > 16 ? c.width : rowTexels;
        EXPECT_EQ(Last().aWidth, expected);
        EXPECT_EQ(a.Width, c.width) << "the width is put back";
    }
}

// Runs 21 flag combinations, first with a draw that succeeds and then with one that answers 4. For
// each one it checks that the surfaces were changed during the draw and are back to their old
// values after it.
TEST_F(EngineBlt3D, SurfacesAreAsBeforeAfterEveryFormAlsoWhenTheDrawFails) {
    a.Format = 8272;
    a.Width = 12; // narrower and lower than a tile (16 x 8): sampled over the aligned size
    a.Height = 6;
    a.AlignedWidth = 32;
    a.AlignedHeight = 16;
    a.KindFlags = 0x80;
    b.Format = 8252;
    b.Flags2 = 0x10;
    request.MoreSources[0] = &second;
    request.MoreSources[1] = &third;
    request.MoreSources[2] = &fourth;
    second.KindFlags = 0x100;
    // Copies taken before the first run. The surfaces are not set up again between runs, so a
    // value that one run fails to put back also shows in the runs after it.
    const HAL_SURFACE a0 = a, b0 = b, s0 = second;
    for (uint32_t answer : {0u, 4u}) {
        world.answer = answer;
        for (uint32_t f : {0u, 0x20u, 0x40000u, 0x10000000u, 0x2u, 0x1000u, 0x400000u})
            for (uint32_t g2 : {0u, 0x4000u, 0x8000u}) {
                SCOPED_TRACE(testing::Message() << std::hex << f << " " << g2 << " answer " << answer);
                const uint32_t r = Run(f, g2);
                // A's format has no colour key rule, so the key alone is refused with 2. Together
                // with 0x4000 or 0x8000 in the second word the field or three-texture form is
                // chosen instead, and the draw takes place.
                if (f == 0x2 && g2 == 0) {
                    EXPECT_EQ(r, 2u);
                    continue;
                }
                EXPECT_EQ(r, answer) << "the draw's failure is passed on";
                const Seen& s = Last();
                EXPECT_EQ(s.aKind & 0x20, 0x20u);
                EXPECT_EQ(s.aFormat, 8252u) << "8272 drawn as 8252";
                EXPECT_EQ(s.aWidth, 32u);
                EXPECT_EQ(s.aHeight, 16u);
                // The fixture gave A shape 4; the draw must see 2, and the comparison of Bits
                // below must find 4 again.
                EXPECT_EQ(s.aShape, 2u);
                EXPECT_EQ(s.bFlags2 & 0x2000000, 0x2000000u);
                EXPECT_EQ(a.KindFlags, a0.KindFlags);
                EXPECT_EQ(a.Format, a0.Format);
                EXPECT_EQ(a.Width, a0.Width);
                EXPECT_EQ(a.Height, a0.Height);
                EXPECT_EQ(a.Bits & 0x7000000, a0.Bits & 0x7000000);
                EXPECT_EQ(b.Flags2, b0.Flags2);
                EXPECT_EQ(second.KindFlags, s0.KindFlags);
            }
    }
}

// The planes count as prepared when the chip state names A as its video source and holds both
// chroma textures. The byte arrays serve for their addresses alone; their contents are not read by
// the test.
TEST_F(EngineBlt3D, PlanarSourceDrawsThreeViewsOfItsPlanes) {
    HAL_SURFACE chroma0{}, chroma1{};
    uint8_t luma[64], c0[8], c1[8];
    a.Format = 2058;
    a.Width = 64;
    a.Height = 48;
    a.Pitch = 64;
    a.CpuAddress = luma;
    a.AlignedAddress = 0x40000;
    chroma0.CpuAddress = c0;
    chroma0.AlignedAddress = 0x50000;
    chroma1.CpuAddress = c1;
    chroma1.AlignedAddress = 0x60000;
    chip.VideoSource = &a;
    chip.ChromaTexture[0] = &chroma0;
    chip.ChromaTexture[1] = &chroma1;
    b.Format = 8253;
    ASSERT_EQ(Run(0), 0u);
    const BLT3D_REQUEST& r = Last().request;
    EXPECT_EQ(r.ProgramId, 4u);
    EXPECT_EQ(r.SourceCount, 3u);
    EXPECT_EQ(r.CoordSets, 1u);
    // The chroma views are half of A's 64 x 48 with half its pitch. The first view is 32 rows
    // high, which is the AlignedHeight that SetUp left on A, not the Height of 48 set above.
    const struct {
        uint32_t w, h, pitch;
        void* cpu;
        uintptr_t gpu;
    } want[3] = {{64, 32, 64, luma, 0x40000}, {32, 24, 32, c0, 0x50000}, {32, 24, 32, c1, 0x60000}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The views are released after the draw: their values as recorded at the draw.
        EXPECT_NE(r.Sources[i].Surface, &a);
        // Bit 0x20 comes from the creation double; 0x80000000 and 0x2 have to be added by the
        // operation.
        EXPECT_EQ(Last().sourceKinds[i] & 0x80000022u, 0x80000022u);
        const Seen::Geometry& v = Last().sources[i];
        EXPECT_EQ(v.format, 2053u);
        EXPECT_EQ(v.width, want[i].w);
        EXPECT_EQ(v.height, want[i].h);
        EXPECT_EQ(v.pitch, want[i].pitch);
        EXPECT_EQ(v.cpu, want[i].cpu);
        EXPECT_EQ(v.gpu, want[i].gpu);
    }
    EXPECT_EQ(world.created, 3);
    EXPECT_TRUE(world.views.empty());
    // Without prepared planes, or when a view cannot be made: nothing drawn, nothing left.
    world.failCreateAt = 4;
    // The second run makes view number 3 and fails at number 4. That the first of the two is
    // released again is checked by TearDown, which wants the list of views empty.
    EXPECT_EQ(Run(0), RE_OUT_OF_MEMORY);
    EXPECT_TRUE(world.draws.empty());
    chip.ChromaTexture[1] = nullptr;
    EXPECT_EQ(Run(0), 1u);
}

TEST_F(EngineBlt3D, EightTapSharpnessBandsAndTheVideoOverride) {
    request.FilterPhase = 3;
    struct Case {
        uint32_t width, level, f;
        uint32_t scaler, scalerFlags;
        uint8_t videoSharpness;
        uint32_t fa, fb;
        // expected
        bool adaptive;
        uint32_t program, sharpness;
    };
    // Bit 0x80 of the scaler mode makes the video sharpness of 77 replace the one found from width
    // and level; with 0x40 the level still decides and gives 2. The adaptive programs need scaler
    // flag 0x20 besides the mode: the 0x91 row without it gets the built-in program 34.
    const Case cases[] = {
        {100, 3, 0, 0, 0, 0, 8253, 8253, false, 26, 8},
        {100, 9, 0, 0, 0, 0, 8253, 8253, false, 26, 255}, // level clamped to 7
        {300, 2, 0, 0, 0, 0, 8253, 8253, false, 26, 8},
        {800, 6, 0, 0, 0, 0, 8253, 8253, false, 26, 48},
        {800, 0, 0, 0, 0, 0, 8253, 8253, false, 26, 0},
        {100, 6, 0, 0x80, 0, 77, 8253, 8253, false, 26, 77},
        {100, 6, 0, 0x90, 0x20, 77, 8253, 8253, true, 42, 77},
        {100, 6, 0, 0x91, 0x20, 77, 4135, 8253, true, 50, 77},
        {100, 6, 0, 0x91, 0, 77, 4143, 4124, false, 34, 77},
        {100, 1, 0, 0x40, 0x20, 77, 8253, 8253, false, 26, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        a.Width = c.width;
        a.Format = c.fa;
        b.Format = c.fb;
        settings[DS_VKTDW_TinzelLevel] = c.level;
        world.scalerMode = c.scaler;
        world.scalerFlags = c.scalerFlags;
        world.sharpness = c.videoSharpness;
        ASSERT_EQ(Run(0x400000 | c.f), 0u);
        const Seen& s = Last();
        EXPECT_EQ(s.request.ProgramId, c.program);
        EXPECT_EQ(s.request.ProgramOption != 0, !c.adaptive);
        EXPECT_EQ(s.request.Flags & 0x60, 0x60u) << "whole mark and constants changed";
        EXPECT_EQ(s.request.Sources[0].MinFilter, 1u);
        EXPECT_EQ(s.request.CoordSets, 8u);
        // The phase shifts the row of eight samples: with phase 3 the offsets run from 3 down to
        // -4.
        for (int j = 0; j < 8; ++j)
            EXPECT_FLOAT_EQ(s.request.Coords[j].OffsetU, 3.0f - j);
        if (c.adaptive) {
            ASSERT_EQ(s.constants.size(), 11u);
            // The adaptive programs take twice the sharpness as it is, the built-in ones the same
            // number over 256: for 77 that is 154 here and 0.6015625 in the other branch.
            EXPECT_FLOAT_EQ(s.constants[3][0], 2.0f * c.sharpness);
            EXPECT_FLOAT_EQ(s.constants[5][2], 32.0f) << "A's height";
            EXPECT_FLOAT_EQ(s.constants[9][1], 0.375f);
        } else {
            // The built-in number is 9 plus the phase, so the phase chooses the program as well as
            // the offsets.
            EXPECT_EQ(s.request.ProgramCreationWord, 9u + 3u);
            ASSERT_EQ(s.constants.size(), 2u);
            EXPECT_FLOAT_EQ(s.constants[1][0], 2.0f * c.sharpness / 256.0f);
        }
    }
    // A one-row source filters down; A's height decides the band when the copy turns a quarter.
    from = {0, 4, 64, 5};
    request.SourceRect = &from;
    world.scalerMode = 0;
    a.Width = 100;
    a.Height = 800;
    settings[DS_VKTDW_TinzelLevel] = 6;
    // The offsets move from U to V, since a source one row high is filtered down. The sharpness of
    // 48 is that of the table's row with width 800 and level 6, reached here through A's height,
    // because A's width is 100.
    ASSERT_EQ(Run(0x400000 | 0x4000), 0u);
    EXPECT_FLOAT_EQ(Last().request.Coords[0].OffsetU, 0);
    EXPECT_FLOAT_EQ(Last().request.Coords[0].OffsetV, 3);
    EXPECT_FLOAT_EQ(Last().constants[1][0], 2.0f * 48 / 256.0f);
    // A phase outside 0 to 7 is refused.
    request.FilterPhase = 8;
    EXPECT_EQ(Run(0x400000), 1u);
}

TEST_F(EngineBlt3D, TonalRangeConstantsFromTheSettingAsSignedBytes) {
    a.Format = 4135;
    b.Format = 8253;
    struct Case {
        uint32_t t;
        int lo, hi;
    };
    const Case cases[] = {
        {0x1EE11E, 0, 0}, {0x0010A0 + 0x30, 0x30 + 0xA0 - 30 - 256, 0x10 + 31}, {0x7000, 98 - 128, -127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        settings[DS_VKTDW_TonalAdjustment] = c.t;
        // The bytes wrap before they are read as signed. For 0x10D0 the low byte gives 208 - 30 =
        // 178, which is -78, and the high byte 16 + 31 = 47. The bounds are then 78 / 255 and 208
        // / 255, and the factor is 255 / 130.
        const auto lo = static_cast<int8_t>(static_cast<uint8_t>((c.t & 0xFF) - 30));
        const auto hi = static_cast<int8_t>(static_cast<uint8_t>(((c.t >> 8) & 0xFF) + 31));
        ASSERT_EQ(Run(0, 0x400), 0u);
        const Vec4& c0 = Last().constants.at(0);
        EXPECT_FLOAT_EQ(c0[0], lo / -255.0f);
        EXPECT_FLOAT_EQ(c0[1], (255.0f - hi) / 255.0f);
        EXPECT_FLOAT_EQ(c0[2], 1.0f / (c0[1] - c0[0]));
        EXPECT_EQ(Last().constants.at(1), (Vec4{1, 0, 0, 0}));
    }
    // The default setting maps the luma onto itself.
    settings[DS_VKTDW_TonalAdjustment] = 0x1EE11E;
    ASSERT_EQ(Run(0, 0x400), 0u);
    EXPECT_EQ(Last().constants.at(0), (Vec4{0, 1, 1, 0}));
    // An empty range from the setting divides by nothing.
    settings[DS_VKTDW_TonalAdjustment] = 0x609E; // lo = -128, hi = 127
    // Both bounds come to 128 / 255 here, so their difference is zero; the factor must still be a
    // finite number.
    ASSERT_EQ(Run(0, 0x400), 0u);
    EXPECT_TRUE(std::isfinite(Last().constants.at(0)[2]));
}

TEST_F(EngineBlt3D, NonlinearStretchConstants) {
    from = {0, 0, 64, 32};
    to = {0, 0, 96, 32};
    request.SourceRect = &from;
    request.TargetRect = &to;
    ASSERT_EQ(Run(0, 0x20), 0u);
    // The target's aspect of 3 over the source's aspect of 2 gives k = 1.5, so the constants end
    // in -0.5 and 1.5. These values are exact in binary, which is why the comparison below can be
    // exact.
    const float k = (96.0f / 32) / (64.0f / 32);
    EXPECT_EQ(Last().constants.at(1), (Vec4{1.0f / 64, 1.0f / 32, 1 - k, k}));
    EXPECT_EQ(Last().request.Sources[0].MinFilter, 2u);
}

// ---- video colour controls
using Affine = std::array<Vec4, 3>;
// Joins two 3 x 4 colour transforms into one that applies inner first and outer second. The fourth
// column is the offset: the inner offset goes through the outer weights, and the outer offset is
// added once. Swapping the arguments gives a different matrix.
Affine Then(const Affine& outer, const Affine& inner) {
    Affine m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += double(outer[i][k]) * inner[k][j];
            m[i][j] = float(v + (j == 3 ? outer[i][3] : 0));
        }
    }
    return m;
}
// RGB to luma and two chroma channels. The weights of each chroma row add up to zero, so any grey
// gives 0.5 there.
const Affine kF = {
    {{0.257f, 0.504f, 0.098f, 0.0625f}, {-0.148f, -0.291f, 0.439f, 0.5f}, {0.439f, -0.368f, -0.071f, 0.5f}}};
// X from explicit weights: channel = k Y + u (U - 0.5) + v (V - 0.5) + o.
Affine X(float k, const float uv[3][2], float o) {
    // The centring of U and V is folded into the offset. With u = 2, v = 0 and o = 0 the offset is
    // -1, so U = 0.5 adds nothing to the channel.
    Affine x{};
    for (int i = 0; i < 3; ++i)
        x[i] = {k, uv[i][0], uv[i][1], o - 0.5f * uv[i][0] - 0.5f * uv[i][1]};
    return x;
}
// Compares the first three constants and allows more after them, as the difference form has five.
// The size check leaves just this helper when it fails, which keeps the loop from reading past the
// end.
void ExpectAffine(const std::vector<Vec4>& got, const Affine& want) {
    ASSERT_GE(got.size(), 3u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(got[i][j], want[i][j], 1e-4f) << i << "," << j;
}

TEST_F(EngineBlt3D, ColourControlsNeutralWordBuildsNoMatrix) {
    settings[DS_VKTDW_TinzelColor] = 0x80808080;
    struct Case {
        uint32_t mode, level, fb, fa;
        uint32_t program, filter, sets, textures;
    };
    const Case cases[] = {
        {0x401, 0, 8253, 8253, 7, 2, 8, 1}, {0x408, 1, 8253, 4135, 11, 4, 8, 1}, {0x408, 2, 8253, 8253, 12, 5, 8, 1},
        {0x8, 2, 4135, 8253, 9, 5, 8, 1},   {0x10, 1, 8253, 8253, 5, 5, 1, 1},   {0x20, 3, 8253, 8253, 21, 4, 1, 2},
        {0x2, 0, 8253, 8253, 5, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        settings[DS_VKTDW_TinzelMode] = c.mode;
        settings[DS_VKTDW_TinzelLevel] = c.level;
        a.Format = c.fa;
        b.Format = c.fb;
        ASSERT_EQ(Run(0x1000), 0u);
        const Seen& s = Last();
        EXPECT_EQ(s.request.ProgramId, c.program);
        EXPECT_EQ(s.request.CoordSets, c.sets);
        EXPECT_EQ(s.request.SourceCount, c.textures);
        // Looks at the last texture, which is texture 0 in the one-texture forms. The two-texture
        // form has a filter of its own on texture 0, checked below.
        EXPECT_EQ(s.request.Sources[c.textures - 1].MinFilter, c.filter);
        // A matrix takes three constants, so two at most means that none was built.
        EXPECT_LE(s.constants.size(), 2u) << "no matrix";
        if (c.program == 21) {
            // Grows by one step per level, starting at one step for level 0: level 3 gives 4 *
            // 2.064516 = 8.258064. One constant carries this number and the other carries it plus
            // 1.
            const float m = 2.064516f * 3 + 2.064516f;
            EXPECT_FLOAT_EQ(s.constants.at(0)[0], m + 1);
            EXPECT_FLOAT_EQ(s.constants.at(1)[3], m);
            EXPECT_EQ(s.request.Sources[0].MinFilter, 2u) << "texture 0 of the two-texture form";
        }
        if (c.program == 7) {
            EXPECT_FLOAT_EQ(s.request.Coords[0].OffsetU, -1);
            EXPECT_FLOAT_EQ(s.request.Coords[7].OffsetV, 1);
        }
    }
}

TEST_F(EngineBlt3D, ColourMatrixVariantsAndCachedWords) {
    // Hue and saturation 0x80: angle 0, s = 1; contrast 0x80: k = 1.1479821; brightness 0x90.
    const uint32_t word = 0x80908080;
    settings[DS_VKTDW_TinzelColor] = word;
    const float k = 1.1479821f;
    // Brightness 0x90 is 144, and 144 * 200 / 128 = 225. Then 225 - 200 - 14 * 1.1479821 + 0.5 is
    // about 9.428, and over 256 the offset is about 0.0368.
    const float o = (0x90 * 200.0f / 128 - 200 - 14 * k + 0.5f) / 256;
    // One row per output channel, red, green, blue, with the weights of U and V: red takes V
    // alone, blue U alone, green both.
    const float uv[3][2] = {{0.0f, 1.5738835f}, {-1.1479821f * 0.336f, -1.1479821f * 0.698f}, {1.988305f, 0.0f}};
    const Affine x = X(k, uv, o);
    struct Case {
        uint32_t mode, fb;
        Affine want;
        uint32_t program;
    };
    // The transforms apply from the innermost outwards. The target format changes the matrix and
    // can change the program too: mode 0x408 gives program 10 on 4135 and program 14 on 8253.
    const Case cases[] = {
        {0x410, 8253, Then(x, kF), 6},            // variant 1: RGB target
        {0x408, 4135, Then(kF, Then(x, kF)), 10}, // variant 2: F after X after F
        {0x400, 4135, Then(kF, x), 6},            // variant 3
        {0x401, 8253, Then(x, kF), 8},
        {0x408, 8253, Then(x, kF), 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        settings[DS_VKTDW_TinzelMode] = c.mode;
        b.Format = c.fb;
        ASSERT_EQ(Run(0x1000), 0u);
        ExpectAffine(Last().constants, c.want);
        EXPECT_EQ(Last().request.ProgramId, c.program);
    }
    // The difference form carries two more constants.
    settings[DS_VKTDW_TinzelMode] = 0x420;
    settings[DS_VKTDW_TinzelLevel] = 1;
    ASSERT_EQ(Run(0x1000), 0u);
    EXPECT_EQ(Last().request.ProgramId, 22u);
    // The three matrix rows come first, so the form's own two constants are at 3 and 4; at level 1
    // they hold 2 * 2.064516 with and without the added 1.
    ASSERT_EQ(Last().constants.size(), 5u);
    EXPECT_FLOAT_EQ(Last().constants[3][0], 2 * 2.064516f + 1);
    EXPECT_FLOAT_EQ(Last().constants[4][0], 2 * 2.064516f);
    // The cached words: an identical second call leaves "constants changed" clear; a new word sets it.
    settings[DS_VKTDW_TinzelMode] = 0x410;
    settings[DS_VKTDW_TinzelLevel] = 0; // the level changes since the last call
    // The order of the next three runs matters: the first fills the cached words in the chip
    // state, the second finds them equal, and the third differs in the colour word alone.
    ASSERT_EQ(Run(0x1000), 0u);
    EXPECT_EQ(Last().request.Flags & 0x40, 0x40u);
    ASSERT_EQ(Run(0x1000), 0u);
    EXPECT_EQ(Last().request.Flags & 0x40, 0u);
    settings[DS_VKTDW_TinzelColor] = word + 1;
    ASSERT_EQ(Run(0x1000), 0u);
    EXPECT_EQ(Last().request.Flags & 0x40, 0x40u);
    EXPECT_EQ(chip.VideoColorForm[1], word + 1);
    EXPECT_EQ(chip.VideoColorForm[2], 1u);
}

// The resampled source (F 0x80000): the resolve is drawn from A's companion with the resolve program of A's
// resampling mode, its sample offsets, and the texture coordinates taken through the mode's transform.
// Mode 1 on 64 x 32: a companion of 96 x 96, X = x - y + 31.5, Y = x + y + 0.5, two samples at (0, 0) and
// (-0.5, 0.5), program 0x37 of 37 dwords sampled by points, one pass.
TEST_F(EngineBlt3D, ResampledSourceResolvesFromItsCompanionInOnePass) {
    HAL_SURFACE companion{};
    Surface(companion, 8253, 96, 96);
    companion.AlignedAddress = 0x100000;
    // These two fields select the resolve: the companion is the surface that is sampled, and the
    // attribute is the resampling mode that picks program, offsets and transform.
    a.Resampled = &companion;
    a.Attribute27 = 1;
    ASSERT_EQ(Run(0x80000), 0u);
    ASSERT_EQ(world.draws.size(), 1u);
    const BLT3D_REQUEST& r = Last().request;
    EXPECT_EQ(r.Flags & BLT3D_MATRIX, BLT3D_MATRIX);
    EXPECT_NE(r.QuadMode, 0u);
    EXPECT_EQ(r.ProgramId, 0x37u);
    EXPECT_EQ(r.ProgramCreationWord, 37u * 4);
    ASSERT_NE(r.ProgramTokens, nullptr);
    EXPECT_EQ(r.ProgramTokens[0], 0xFFFF0200u) << "a pixel shader 2.0 stream";
    ASSERT_EQ(r.CoordSets, 2u);
    EXPECT_FLOAT_EQ(r.Coords[0].OffsetU, 0.0f);
    EXPECT_FLOAT_EQ(r.Coords[0].OffsetV, 0.0f);
    EXPECT_FLOAT_EQ(r.Coords[1].OffsetU, -0.5f);
    EXPECT_FLOAT_EQ(r.Coords[1].OffsetV, 0.5f);
    ASSERT_GE(r.SourceCount, 1u);
    EXPECT_EQ(r.Sources[0].Surface, &companion);
    EXPECT_EQ(r.Sources[0].MagFilter, 1u);
    // The rows of X and Y. Pixel (0, 0) goes to (31.5, 0.5) and pixel (63, 31) to (63.5, 94.5).
    // Over the whole 64 x 32 source both coordinates stay between 0.5 and 94.5, inside the 96 x 96
    // companion.
    const float rows[8] = {1, -1, 0, 31.5f, 1, 1, 0, 0.5f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(Last().matrix[i], rows[i]) << "matrix word " << i;
    // As with A when it is sampled directly, this mark stays after the operation has answered.
    EXPECT_EQ(companion.Flags2 & 0x2, 0x2u) << "the companion is marked sampled";
    EXPECT_EQ(companion.Width, 96u);
    EXPECT_EQ(companion.Height, 96u);
    EXPECT_EQ(companion.AlignedAddress, 0x100000u);
}

// The half-size grid (mode 7) of a source wider than half the largest texture: 48 x 16 with a limit of 64 has
// a 16 x 96 companion, drawn in two passes: the upper 64 rows for the left half of the rectangles (x < 32),
// then the remaining 32 rows, 64 rows further on, for the right half, with f moved up by 64. The companion
// gets its size and place back after the last pass, also when a draw fails.
TEST_F(EngineBlt3D, ResampledHalfGridWiderThanTheLimitDrawsTwoPassesAndRestoresTheCompanion) {
    uint32_t limits[28]{}; // the engine limits block
    limits[HW_LIMIT_MAX_TEXTURE_SIZE] = 64;
    hal.EngineLimits = limits;
    for (uint32_t answer : {0u, 4u}) {
        SCOPED_TRACE(answer ? "the draw fails" : "the draws succeed");
        HAL_SURFACE companion{};
        Surface(companion, 8253, 16, 96);
        // Surface does not set this field, and the address of the second pass is worked out from
        // it: 64 rows of 128 bytes are 0x2000, so that pass starts at 0x102000.
        companion.AlignedPitch = companion.Pitch;
        companion.AlignedAddress = 0x100000;
        Surface(a, 8253, 48, 16);
        Surface(b, 8253, 48, 16);
        a.Resampled = &companion;
        a.Attribute27 = 7;
        world.answer = answer;
        ASSERT_EQ(Run(0x80000), answer);
        // A first draw that fails ends the operation, so the second pass is not tried.
        ASSERT_EQ(world.draws.size(), answer ? 1u : 2u);
        const Seen& first = world.draws[0];
        EXPECT_EQ(first.source.right, 32);
        EXPECT_EQ(first.target.right, 32);
        EXPECT_EQ(first.sources[0].height, 64u);
        EXPECT_EQ(first.sources[0].gpu, 0x100000u);
        EXPECT_FLOAT_EQ(first.matrix[3], 15.0625f); // e = H - 0.9375
        EXPECT_FLOAT_EQ(first.matrix[7], 0.5f);
        if (!answer) {
            const Seen& second = world.draws[1];
            EXPECT_EQ(second.source.left, 32);
            EXPECT_EQ(second.source.right, 48);
            EXPECT_EQ(second.target.left, 32);
            EXPECT_EQ(second.sources[0].height, 32u);
            EXPECT_EQ(second.sources[0].gpu, 0x100000u + 64u * companion.AlignedPitch);
            // The second pass starts 64 rows further into the companion, so the same Y must come
            // out 64 lower: 0.5 - 64 = -63.5.
            EXPECT_FLOAT_EQ(second.matrix[7], 0.5f - 64.0f);
        }
        EXPECT_EQ(companion.Width, 16u);
        EXPECT_EQ(companion.Height, 96u);
        EXPECT_EQ(companion.AlignedAddress, 0x100000u);
    }
    // The limits block is a local array, so the context must not keep pointing at it when the test
    // ends.
    hal.EngineLimits = nullptr;
}

TEST_F(EngineBlt3D, SurfaceBltRunsTheCopyWithTheResampledMark) {
    b.Flags2 = 0;
    // Calls the other entry point without Run, so the flag words are still all zero. B has no
    // companion here: bit 0 of its state word must be clear at the draw, and the whole word must
    // be zero afterwards.
    ASSERT_EQ(ResourceEngineSurfaceBlt(&hal, &request), 0u);
    EXPECT_EQ(Last().bFlags2 & 0x1, 0u);
    EXPECT_EQ(b.Flags2, 0u);
}

} // namespace
