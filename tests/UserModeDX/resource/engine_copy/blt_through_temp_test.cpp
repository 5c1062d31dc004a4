// The blit through temporaries (slot 9) and the planar video preparation over recorded surface services.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "../cmdbuf_recorder.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/video/video_services.h"
#include "engine_copy_doubles.h"

namespace {

using engine_copy::Event;

constexpr uint32_t FORMAT_X8R8G8B8 = 8253;
constexpr uint32_t FORMAT_R5G6B5 = 4124;
constexpr uint32_t FORMAT_PACKED_422 = 4138;
constexpr uint32_t FORMAT_TILED_420 = 4143;
constexpr uint32_t FORMAT_PLANAR_VIDEO = 2058;

// What slot 45 saw at each pass.
struct Pass {
    HAL_SURFACE* source;
    HAL_SURFACE* target;
    RECT sourceRect, targetRect;
    uint32_t flags, sourceFormat;
};
std::vector<Pass> g_passes;
std::vector<uint32_t> g_passResults; // answers of the next passes (0 when empty)
uint32_t RecordBlt3D(HAL_CONTEXT*, BLT_REQUEST* r) {
    g_passes.push_back(
        {r->Source, r->Target, *r->SourceRect, *r->TargetRect, r->Flags[BLT_FLAGS_MAIN], r->Source->Format});
    uint32_t result = 0;
    if (!g_passResults.empty()) {
        result = g_passResults.front();
        g_passResults.erase(g_passResults.begin());
    }
    return result;
}
struct Strip {
    RECT from, to;
    HAL_SURFACE* target;
};
std::vector<Strip> g_strips;
uint32_t RecordStrip(HAL_CONTEXT*, BLT_REQUEST* r) {
    EXPECT_EQ(r->Flags[BLT_FLAGS_MAIN], 0x101u);
    EXPECT_EQ(r->Flags[BLT_FLAGS_ROP], 0x00CC0020u);
    EXPECT_EQ(r->SourceMemory, r->Source->CpuAddress);
    g_strips.push_back({*r->SourceRect, *r->TargetRect, r->Target});
    return 0;
}

class BltThroughTemp : public ::testing::Test {
protected:
    void SetUp() override {
        engine_copy::g = &world;
        g_passes.clear();
        g_passResults.clear();
        g_strips.clear();
        ops.pfnBlt3D = RecordBlt3D;
        ops.pfnTransferSlow = RecordStrip;
        engine.Ops = &ops;
        engine.ChipState = &chip;
        rec.hal.ResourceEngine = &engine;
        rec.hal.VideoContext = &video;
        a = Surface(SURFACE_POOL_LOCAL, FORMAT_X8R8G8B8, 64, 64);
        b = Surface(SURFACE_POOL_LOCAL, FORMAT_X8R8G8B8, 128, 128);
    }
    void TearDown() override {
        EXPECT_EQ(world.liveSurfaces, 0) << "every temporary released";
        engine_copy::g = nullptr;
    }
    static HAL_SURFACE Surface(uint32_t pool, uint32_t format, uint32_t width, uint32_t height) {
        HAL_SURFACE s{};
        s.Pool = pool;
        s.Format = format;
        s.Width = width;
        s.Height = height;
        s.Pitch = width * 4;
        return s;
    }
    uint32_t Run(RECT ar, RECT br, uint32_t f) {
        sourceRect = ar;
        targetRect = br;
        flags[BLT_FLAGS_MAIN] = f;
        request = BLT_REQUEST{};
        request.Source = &a;
        request.SourceRect = &sourceRect;
        request.Target = &b;
        request.TargetRect = &targetRect;
        request.Flags = flags;
        const uint32_t result = ResourceEngineBltThroughTemp(&rec.hal, &request);
        // Every exit gives the request back as it came.
        EXPECT_EQ(request.Source, &a);
        EXPECT_EQ(request.Target, &b);
        EXPECT_EQ(request.SourceRect, &sourceRect);
        EXPECT_EQ(request.TargetRect, &targetRect);
        EXPECT_EQ(sourceRect.left, ar.left);
        EXPECT_EQ(sourceRect.bottom, ar.bottom);
        EXPECT_EQ(flags[BLT_FLAGS_MAIN], f);
        return result;
    }
    size_t Count(const char* name) const {
        size_t n = 0;
        for (const Event& e : world.events)
            n += e.name == name;
        return n;
    }

    engine_copy::World world;
    orx_test::RecordingHal rec;
    RESOURCE_ENGINE_OPS ops{};
    RESOURCE_ENGINE engine{};
    ENGINE_CHIP_STATE chip{};
    VIDEO_CONTEXT video{};
    HAL_SURFACE a{}, b{};
    uint32_t flags[BLT_FLAGS_WORDS]{};
    RECT sourceRect{}, targetRect{};
    BLT_REQUEST request{};
};

TEST_F(BltThroughTemp, SystemSourceIsUploadedIntoATiledLocalTemporaryFirst) {
    a.Pool = SURFACE_POOL_SYSTEM;
    a.Bits = 3u << SURFACE_BITS_ROTATION_SHIFT;
    uint8_t pixels[64 * 64 * 4]{};
    a.CpuAddress = pixels;
    ASSERT_EQ(Run({8, 4, 40, 20}, {0, 0, 32, 16}, 0), RE_OK);
    ASSERT_EQ(world.creates.size(), 1u);
    EXPECT_EQ(world.creates[0].Pool, SURFACE_POOL_LOCAL);
    EXPECT_EQ(world.creates[0].KindFlags, 0x80000022u);
    EXPECT_EQ(world.creates[0].Width, 32u);
    EXPECT_EQ(world.creates[0].Height, 16u);
    HAL_SURFACE* temp = world.surfaces[0].get();
    EXPECT_EQ(temp->Bits & SURFACE_BITS_ROTATION_MASK, a.Bits & SURFACE_BITS_ROTATION_MASK);
    // The upload: A's rectangle from its memory into the whole temporary, a plain copy.
    ASSERT_EQ(world.copies.size(), 1u);
    EXPECT_EQ(world.copies[0].Source, &a);
    EXPECT_EQ(world.copies[0].Target, temp);
    EXPECT_EQ(world.copies[0].SourceMemory, pixels);
    EXPECT_EQ(world.copySourceRects[0].left, 8);
    EXPECT_EQ(world.copyTargetRects[0].right, 32);
    // The draw reads the temporary over {0, 0, 32, 16}; then the buffer goes out, the GPU idles, it is released.
    ASSERT_EQ(g_passes.size(), 1u);
    EXPECT_EQ(g_passes[0].source, temp);
    EXPECT_EQ(g_passes[0].sourceRect.left, 0);
    EXPECT_EQ(g_passes[0].sourceRect.bottom, 16);
    const std::vector<Event> tail{{"CmdBufKickoff", 0}, {"WaitForIdle", 0}, {"DestroyHalResource", 1}};
    EXPECT_EQ(std::vector<Event>(world.events.end() - 3, world.events.end()), tail);
}

TEST_F(BltThroughTemp, UploadTriesTheApertureOnlyWhenTheGpuHasIt) {
    a.Pool = SURFACE_POOL_SYSTEM;
    world.createResults = {3, 0};
    rec.gpu[0].HasAgpMemory = 1;
    ASSERT_EQ(Run({0, 0, 16, 16}, {0, 0, 16, 16}, 0), RE_OK);
    ASSERT_EQ(world.creates.size(), 2u);
    EXPECT_EQ(world.creates[1].Pool, SURFACE_POOL_NONLOCAL);
    EXPECT_EQ(g_passes.size(), 1u);
    // Without aperture memory: the first failure, nothing drawn.
    world = engine_copy::World{};
    g_passes.clear();
    rec.gpu[0].HasAgpMemory = 0;
    world.createResults = {3, 4};
    EXPECT_EQ(Run({0, 0, 16, 16}, {0, 0, 16, 16}, 0), RE_OUT_OF_MEMORY);
    EXPECT_EQ(world.creates.size(), 1u);
    EXPECT_TRUE(g_passes.empty());
    // Both tries refused: the first failure code.
    rec.gpu[0].HasAgpMemory = 1;
    world = engine_copy::World{};
    world.createResults = {3, 4};
    EXPECT_EQ(Run({0, 0, 16, 16}, {0, 0, 16, 16}, 0), RE_OUT_OF_MEMORY);
    EXPECT_TRUE(g_passes.empty());
}

TEST_F(BltThroughTemp, MarkedTiled420IsDrawnAsPacked422AndKeepsItsFormat) {
    a.Format = FORMAT_TILED_420;
    a.Flags2 = 0x1000;
    ASSERT_EQ(Run({0, 0, 16, 16}, {0, 0, 16, 16}, 0), RE_OK);
    ASSERT_EQ(g_passes.size(), 1u);
    EXPECT_EQ(g_passes[0].sourceFormat, FORMAT_PACKED_422);
    EXPECT_EQ(a.Format, FORMAT_TILED_420);
}

TEST_F(BltThroughTemp, TwoPassesOnlyWhenSizeTurnOrTheSettingAsks) {
    struct Case {
        const char* what;
        RECT br;
        uint32_t flags, mode;
        size_t passes;
    } cases[] = {
        {"same size", {0, 0, 32, 32}, 0x20, 0, 1}, {"same size, no two-pass flag", {0, 0, 64, 64}, 0x4000, 0, 1},
        {"stretch", {0, 0, 64, 64}, 0x20, 0, 2},   {"turn", {0, 0, 32, 32}, 0x20 | 0x8000, 0, 2},
        {"setting", {0, 0, 32, 32}, 0x20, 1, 2},
    };
    for (const Case& c : cases) {
        g_passes.clear();
        rec.settings.Words[DS_VKTDW_TinzelMode] = c.mode;
        ASSERT_EQ(Run({0, 0, 32, 32}, c.br, c.flags), RE_OK) << c.what;
        EXPECT_EQ(g_passes.size(), c.passes) << c.what;
    }
    // The private 3D context is made once, with its class, and linked in.
    EXPECT_EQ(Count("CreateContext3D"), 1u);
    EXPECT_EQ(chip.Context3D, &world.context3D);
}

TEST_F(BltThroughTemp, SecondPassReadsTheIntermediateOneRowInAndTurns) {
    ASSERT_EQ(Run({4, 10, 36, 50}, {0, 0, 64, 80}, 0x20 | 0x10 | 0x8 | 0x4000 | 0x1000), RE_OK);
    ASSERT_EQ(g_passes.size(), 2u);
    ASSERT_EQ(world.creates.size(), 1u);
    EXPECT_EQ(world.creates[0].Width, 64u) << "A's size";
    EXPECT_EQ(world.creates[0].Format, b.Format) << "B's format";
    HAL_SURFACE* intermediate = world.surfaces[0].get();
    // First pass: A's rectangle into the same place of the intermediate, no turn.
    EXPECT_EQ(g_passes[0].target, intermediate);
    EXPECT_EQ(g_passes[0].targetRect.top, 10);
    EXPECT_EQ(g_passes[0].flags, 0x20u | 0x10 | 0x8);
    // Second pass: rows 11 to 49 of the intermediate into B, turned, without the two-pass and address bits.
    EXPECT_EQ(g_passes[1].source, intermediate);
    EXPECT_EQ(g_passes[1].target, &b);
    EXPECT_EQ(g_passes[1].sourceRect.top, 11);
    EXPECT_EQ(g_passes[1].sourceRect.bottom, 49);
    EXPECT_EQ(g_passes[1].targetRect.bottom, 80);
    EXPECT_EQ(g_passes[1].flags, 0x4000u | 0x1000);
}

TEST_F(BltThroughTemp, ScratchSurfaceIsBorrowedOnlyWhenItHoldsTheRectangle) {
    HAL_SURFACE scratch = Surface(SURFACE_POOL_LOCAL, FORMAT_X8R8G8B8, 40, 40);
    scratch.Bits = 16u << SURFACE_BITS_ROTATION_SHIFT;
    video.Scaler.Scratch = &scratch;
    ASSERT_EQ(Run({0, 0, 40, 40}, {0, 0, 80, 80}, 0x20), RE_OK);
    EXPECT_TRUE(world.creates.empty());
    EXPECT_EQ(g_passes[0].target, &scratch);
    EXPECT_EQ(scratch.Bits & SURFACE_BITS_ROTATION_MASK, 16u << SURFACE_BITS_ROTATION_SHIFT) << "rotation back";
    // A rectangle the scratch surface does not hold (too wide, or offset past its edge): a new intermediate.
    for (RECT ar : {RECT{0, 0, 41, 40}, RECT{10, 10, 40, 45}}) {
        g_passes.clear();
        world.creates.clear();
        ASSERT_EQ(Run(ar, {0, 0, 80, 80}, 0x20), RE_OK);
        EXPECT_EQ(world.creates.size(), 1u);
        EXPECT_NE(g_passes[0].target, &scratch);
    }
}

TEST_F(BltThroughTemp, EveryFailingStepGivesBackTheRequestAndReleasesWhatItMade) {
    a.Pool = SURFACE_POOL_SYSTEM;
    struct Case {
        const char* what;
        std::vector<uint32_t> creates;
        uint32_t copy, context, firstPass;
        uint32_t result;
    } cases[] = {
        {"upload copy", {}, 4, 0, 0, 4},
        {"private context", {}, 0, 3, 0, RE_OUT_OF_MEMORY},
        {"intermediate", {0, 3}, 0, 0, 0, 3},
        {"first pass", {}, 0, 0, 4, 4},
    };
    for (const Case& c : cases) {
        world = engine_copy::World{};
        chip.Context3D = nullptr;
        g_passes.clear();
        world.createResults = c.creates;
        world.copyResult = c.copy;
        world.context3DResult = c.context;
        g_passResults = {c.firstPass};
        EXPECT_EQ(Run({0, 0, 16, 16}, {0, 0, 32, 32}, 0x20), c.result) << c.what;
        EXPECT_EQ(world.liveSurfaces, 0) << c.what;
    }
}

TEST_F(BltThroughTemp, EmptyRectanglesDrawNothing) {
    EXPECT_EQ(Run({8, 8, 8, 16}, {0, 0, 32, 32}, 0x20), RE_OK);
    EXPECT_EQ(Run({0, 0, 16, 16}, {4, 9, 8, 2}, 0x20), RE_OK);
    EXPECT_TRUE(g_passes.empty());
    EXPECT_TRUE(world.events.empty());
}

TEST_F(BltThroughTemp, VideoPlanesGoThroughStripsIntoChromaTexturesMadeOnce) {
    // 128 x 48 rows of A (32 luma rows, 2 x 8 chroma rows): LH 32, CH 8 in view rows, one band, 2 column groups.
    std::vector<uint8_t> memory(128 * 48);
    a = Surface(SURFACE_POOL_LOCAL, FORMAT_PLANAR_VIDEO, 128, 48);
    a.Pitch = 128;
    a.CpuAddress = memory.data();
    a.AlignedAddress = 0x40000;
    ASSERT_EQ(Run({0, 0, 128, 32}, {0, 0, 128, 32}, 0), RE_OK);
    ASSERT_EQ(g_passes.size(), 1u);
    EXPECT_EQ(chip.VideoSource, &a);
    ASSERT_NE(chip.ChromaTexture[0], nullptr);
    ASSERT_NE(chip.ChromaTexture[1], nullptr);
    // The view and two chroma textures: 4124, the view over A's memory at pitch 2P; textures CP x LH / 4.
    ASSERT_EQ(world.creates.size(), 3u);
    EXPECT_EQ(world.creates[0].CallerMemory, memory.data());
    EXPECT_EQ(world.creates[0].Pitch, 256u);
    EXPECT_EQ(world.creates[0].Height, 24u);
    EXPECT_EQ(world.creates[1].Width, 64u);
    EXPECT_EQ(world.creates[1].Height, 8u);
    // 2 planes x 2 passes x 2 column groups x 8 rows.
    ASSERT_EQ(g_strips.size(), 64u);
    struct Expect {
        size_t index;
        RECT from, to;
    } table[] = {
        // plane 1, first pass, group 0, row 0: y = 32: f = 16, g = 0; destination row 0.
        {0, {0, 16, 16, 17}, {0, 0, 16, 1}},
        // row 5: y = 37: f = 21; destination 2r = 10: f = 10 - 8 + ... = (10 & 7) | (0 << 3) = 2, g = 32.
        {5, {0, 21, 16, 22}, {32, 2, 48, 3}},
        // group 1 (x = 32): g(32, 32) = 16.
        {8, {16, 16, 32, 17}, {16, 0, 32, 1}},
        // second pass: x = half (64) + 0: g(32, 64) = 64; destination row 1.
        {16, {64, 16, 80, 17}, {0, 1, 16, 2}},
        // plane 2: y = 32 + 8 = 40: bit 3 set: f(40) = 16 | 0 = 16 ... (40 & 7) | (2 << 3) = 16, g = 32.
        {32, {32, 16, 48, 17}, {0, 0, 16, 1}},
    };
    for (const Expect& e : table) {
        const Strip& s = g_strips[e.index];
        EXPECT_EQ((std::vector<LONG>{s.from.left, s.from.top, s.from.right, s.from.bottom}),
                  (std::vector<LONG>{e.from.left, e.from.top, e.from.right, e.from.bottom}))
            << e.index;
        EXPECT_EQ((std::vector<LONG>{s.to.left, s.to.top, s.to.right, s.to.bottom}),
                  (std::vector<LONG>{e.to.left, e.to.top, e.to.right, e.to.bottom}))
            << e.index;
    }
    EXPECT_EQ(g_strips[0].target, chip.ChromaTexture[0]);
    EXPECT_EQ(g_strips[32].target, chip.ChromaTexture[1]);
    // A second frame reuses the textures: only the view is made again.
    g_strips.clear();
    ASSERT_EQ(Run({0, 0, 128, 32}, {0, 0, 128, 32}, 0), RE_OK);
    EXPECT_EQ(world.creates.size(), 4u);
    // The chroma textures belong to the chip state: released here as its release does.
    for (HAL_SURFACE*& t : chip.ChromaTexture) {
        RESOURCE_RELEASE_REQUEST release{t, 1, 0, 0};
        DestroyHalResource(&rec.hal, &release);
        t = nullptr;
    }
}

} // namespace

namespace {

// The tiled 16-bit view of an 8-bit plane (the layout of the planar-video view and the chroma textures): texel
// row t holds plane rows v and v + 8 of its 16-row group (v = 16 (t / 8) + t mod 8), the first in texels 0-31 of
// each 64-texel column group, the second in texels 32-63; each texel holds two neighbouring bytes of its row.
struct PlanePlace {
    uint32_t row, byte;
};
PlanePlace ViewTexelToPlane(uint32_t tx, uint32_t ty) {
    const uint32_t second = (tx & 63) >= 32 ? 1 : 0;
    return {16 * (ty / 8) + 8 * second + ty % 8, 64 * (tx / 64) + 2 * (tx & 31)};
}

// Strips applied as the engine's copy would: the source view's bytes (A's memory) into a model of each texture's
// plane, keyed by the texture, so that each chroma row can be read back and compared with A's planes.
struct StripCopy {
    const uint8_t* source = nullptr; // A's memory
    uint32_t sourcePitch = 0;
    std::map<const HAL_SURFACE*, std::map<std::pair<uint32_t, uint32_t>, uint8_t>> planes;
    size_t outside = 0; // strips reaching past their texture
};
StripCopy* g_copy = nullptr;
uint32_t CopyStrip(HAL_CONTEXT*, BLT_REQUEST* r) {
    const RECT& from = *r->SourceRect;
    const RECT& to = *r->TargetRect;
    EXPECT_EQ(from.right - from.left, to.right - to.left);
    EXPECT_EQ(from.bottom - from.top, 1);
    if (to.left < 0 || to.top < 0 || uint32_t(to.right) > r->Target->Width || uint32_t(to.bottom) > r->Target->Height) {
        ++g_copy->outside;
        return 1;
    }
    for (LONG i = 0; i < from.right - from.left; ++i) {
        const PlanePlace s = ViewTexelToPlane(uint32_t(from.left + i), uint32_t(from.top));
        const PlanePlace d = ViewTexelToPlane(uint32_t(to.left + i), uint32_t(to.top));
        for (uint32_t k = 0; k < 2; ++k)
            g_copy->planes[r->Target][{d.row, d.byte + k}] = g_copy->source[s.row * g_copy->sourcePitch + s.byte + k];
    }
    return 0;
}

TEST_F(BltThroughTemp, EveryChromaRowOfATallVideoSurfaceReachesItsTexture) {
    // Planar 4:2:0 surfaces: W x L luma, then each chroma plane of L / 2 rows of W / 2 bytes, two chroma rows to a
    // row of A (the left half the even row, the right half the odd one). The tall ones need several 32-row bands;
    // the second run is taller than the first, so its textures must be made anew.
    struct Case {
        uint32_t width, lumaRows;
    } cases[] = {{128, 136}, {128, 272}, {256, 80}, {128, 400}};
    StripCopy copy;
    g_copy = &copy;
    ops.pfnTransferSlow = CopyStrip;
    for (const Case& c : cases) {
        const uint32_t height = c.lumaRows * 3 / 2, half = c.width / 2, chromaRows = c.lumaRows / 2;
        std::vector<uint8_t> memory(size_t(c.width) * height);
        auto chroma = [&](uint32_t plane, uint32_t row, uint32_t x) {
            return uint8_t(plane * 101 + row * 7 + x * 3 + (row >> 5) * 13 + 1);
        };
        for (uint32_t y = 0; y < c.lumaRows; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                memory[y * c.width + x] = uint8_t(x ^ y);
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (uint32_t row = 0; row < chromaRows; ++row)
                for (uint32_t x = 0; x < half; ++x)
                    memory[(c.lumaRows + plane * chromaRows / 2 + row / 2) * c.width + (row & 1) * half + x] =
                        chroma(plane, row, x);
        copy = StripCopy{memory.data(), c.width, {}, 0};
        a = Surface(SURFACE_POOL_LOCAL, FORMAT_PLANAR_VIDEO, c.width, height);
        a.Pitch = c.width;
        a.CpuAddress = memory.data();
        a.AlignedAddress = 0x40000;
        ASSERT_EQ(Run({0, 0, LONG(c.width), LONG(c.lumaRows)}, {0, 0, 128, 128}, 0), RE_OK) << c.lumaRows;
        EXPECT_EQ(copy.outside, 0u) << c.width << " x " << c.lumaRows << ": strips past a chroma texture";
        for (uint32_t plane = 0; plane < 2; ++plane) {
            const HAL_SURFACE* texture = chip.ChromaTexture[plane];
            ASSERT_NE(texture, nullptr);
            const auto& got = copy.planes[texture];
            size_t wrong = 0, missing = 0;
            for (uint32_t row = 0; row < chromaRows; ++row)
                for (uint32_t x = 0; x < half; ++x) {
                    const auto it = got.find({row, x});
                    if (it == got.end())
                        ++missing;
                    else if (it->second != chroma(plane, row, x))
                        ++wrong;
                }
            EXPECT_EQ(missing, 0u) << c.width << " x " << c.lumaRows << " plane " << plane;
            EXPECT_EQ(wrong, 0u) << c.width << " x " << c.lumaRows << " plane " << plane;
            EXPECT_EQ(got.size(), size_t(chromaRows) * half) << "nothing written outside the plane";
        }
    }
    g_copy = nullptr;
    for (HAL_SURFACE*& t : chip.ChromaTexture) {
        RESOURCE_RELEASE_REQUEST release{t, 1, 0, 0};
        DestroyHalResource(&rec.hal, &release);
        t = nullptr;
    }
}

} // namespace
