// The render-target binding on a real 3D context: the target and depth registers, the format classes, the
// level-1 companions, the surfaces recorded for the references, and the orientation, compression, feature and
// pipeline-flag handlers with their side effects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/render_targets.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/vidmem.h"
#include "doubles/state_doubles.h"
#include "platform/win32/control.h"
#include "shared/placeholder_calls.h"

namespace {
// Drives the render-target handlers on a context that the fixture assembles from plain structures.
// Functions standing in for the resource engine and the multi-GPU tracking note their calls in the
// globals below, and the fixture clears these before each case. A test sets up surfaces and flags,
// runs a handler, and then reads the register image, the dirty blocks, the recorded surfaces, the
// marked state ids and the noted calls. The image is filled with a fixed pattern beforehand, so a
// register or field the handler should leave alone can be told from one it wrote.
std::vector<uint32_t> g_listenerCalls; // the force argument of each call
uint32_t g_multisampleMode = 0;        // what the listener update leaves in the draw state
// One noted surface use; keeping a byte count instead of the descriptor is enough to show that
// nothing unexpected was set.
struct Use {
    uint32_t operation;
    HAL_SURFACE* target;
    uint32_t restBytes; // non-zero bytes after the operation word and the first target
};
std::vector<Use> g_uses;                  // TrackSurfaceUse
// Requests are stored as copies, so tests can read them after the handler has returned.
std::vector<SYNC_REQUEST> g_syncRequests; // EmitEngineSyncPacket
std::vector<HAL_SURFACE*> g_resolved;     // the resource engine's companion resolve
std::vector<FLIP_REQUEST> g_flips;        // the resource engine's flip
} // namespace

// The listener update of the resource engine: records the call and sets the multisample mode the test chose.
uint32_t UpdateTargetListeners(CONTEXT_3D* context, uint32_t force) {
    g_listenerCalls.push_back(force);
    // The chosen mode reaches the draw state at this point, in the middle of the binding, so what
    // the handler does with it must come after this call.
    if (context && context->shaderSupport)
        context->shaderSupport->multisampleMode = g_multisampleMode;
    return 0;
}

// The multi-GPU tracking of surface uses: records the operation word, the first target, and whether anything
// else of the descriptor is set.
uint32_t TrackSurfaceUse(HAL_CONTEXT*, RENDER_OP_DESC* use) {
    RENDER_OP_DESC rest;
    // Copying the raw bytes and then clearing the two expected fields lets the loop below count
    // whatever else is set, including fields this test doesn't name.
    std::memcpy(&rest, use, sizeof rest);
    rest.Flags = 0;
    rest.Targets[0] = nullptr;
    uint32_t set = 0;
    for (size_t i = 0; i < sizeof rest; ++i)
        set += reinterpret_cast<const uint8_t*>(&rest)[i] != 0;
    // The operation and the target come from the caller's descriptor, because the copy has had
    // both cleared.
    g_uses.push_back({use->Flags, use->Targets[0], set});
    return 0;
}

uint32_t EmitEngineSyncPacket(HAL_CONTEXT*, const SYNC_REQUEST* request) {
    g_syncRequests.push_back(*request);
    return 0;
}

namespace orx_test {
namespace {

// Reached through the engine's operation table, which the fixture fills, and not by name like the
// functions above.
uint32_t RecordResolve(HAL_CONTEXT*, HAL_SURFACE* surface) {
    g_resolved.push_back(surface);
    return 0;
}
uint32_t RecordFlip(HAL_CONTEXT*, FLIP_REQUEST* request) {
    g_flips.push_back(*request);
    return 0;
}

// A mix of set and clear bits, so that a field wrongly cleared or wrongly set is likely to show.
// Expected values for untouched fields are taken from this word with the same shift and mask as
// the field.
constexpr uint32_t kTargetBackground = 0xA5C3E10F;

// Kept together on the heap so that each new setup gives zeroed surfaces, with no companion links
// left from the case before.
struct Surfaces {
    HAL_SURFACE target{};
    HAL_SURFACE depth{};
    HAL_SURFACE depthL1{};
    HAL_SURFACE stencilL1{};
};

class RenderTargetTest : public ::testing::Test {
protected:
    // Table tests call this again at the start of each case, so it must rebuild everything a
    // handler could have changed. The exception is the capability word, a plain member that it
    // leaves alone.
    void SetUp() override {
        plat::win32::ResetWin32();
        // Clearing the doubles also forgets the previous context before it is freed below, so no
        // stale pointer stays registered.
        Doubles() = StateDoubles{};
        g_listenerCalls.clear();
        g_multisampleMode = 0;
        g_uses.clear();
        g_syncRequests.clear();
        g_resolved.clear();
        g_flips.clear();
        ResetPlaceholderCalls();
        c = std::make_unique<CONTEXT_3D>();
        image = std::make_unique<HW_REG_IMAGE>();
        dirty = std::make_unique<HW_REG_DIRTY_LIST>();
        consts = std::make_unique<PACKED_CONST_BLOCK>();
        support = std::make_unique<SHADER_SUPPORT>();
        hal = std::make_unique<HAL_CONTEXT>();
        adapter = std::make_unique<HW_ADAPTER>();
        gpu = std::make_unique<HW_GPU_INFO>();
        engineOps = std::make_unique<RESOURCE_ENGINE_OPS>();
        engine = std::make_unique<RESOURCE_ENGINE>();
        s = std::make_unique<Surfaces>();
        // The size is fixed before the HAL context takes the data pointer further down; a later
        // resize could leave that pointer dangling.
        settings.assign(DRIVER_SETTINGS_WORDS, 0);
        // Registered contexts get their own state record from Context3DState; without this the
        // handlers would treat the context's own memory as the record.
        Doubles().realContexts.push_back(c.get());
        // The context holds plain pointers to parts the fixture owns, so handlers and tests look
        // at the same objects.
        c->state.regImage = image.get();
        c->state.regSurfaces = &c->regSurfaces;
        c->state.regDirtyList = dirty.get();
        c->state.constBlock = consts.get();
        c->shaderSupport = support.get();
        c->owner = hal.get();
        hal->Current3D = c.get();
        hal->Kind = HAL_CONTEXT_KIND_DEVICE;
        hal->HwAdapter = adapter.get();
        hal->Settings = settings.data();
        // The adapter points at the member itself, so a test can change the capability word after
        // setup without wiring it again.
        adapter->FeatureWord = &feature;
        adapter->GpuInfo = gpu.get();
        adapter->GpuCount = 1;
        gpu->TileTable[HW_TILE_TILING] = 1; // a tiled adapter: the surfaces below count their pitch in tiles
        engineOps->pfnResolveCompanion = RecordResolve;
        engineOps->pfnFlip = RecordFlip;
        engine->Ops = engineOps.get();
        hal->ResourceEngine = engine.get();
        // The pattern also covers the words for surface handles, so a handle of 0 in a later check
        // means that the handler wrote it.
        for (uint32_t& w : image->words)
            w = kTargetBackground;
        Surface(s->target, SURFACE_FORMAT_A8R8G8B8, 32, SURFACE_POOL_LOCAL, 0x301);
        s->target.Width = 640;
        s->target.Height = 480;
        s->target.TilesAcross = 20;
        // A 640x480 target in 32 bits with 20 tiles across, so a tile covers 640 * 4 / 20 = 128
        // bytes of a row. Tests that don't care about the target use it as it is.
        c->renderTargets[0] = &s->target;
    }
    void TearDown() override {
        // The doubles live as long as the program, so the pointer to this fixture's context has to
        // go before the context does.
        Doubles() = StateDoubles{};
        plat::win32::ResetWin32();
    }
    // Sets these four fields and leaves the rest, so a test can change the format of the default
    // target and keep its size and tile count.
    static void Surface(HAL_SURFACE& surface, uint32_t format, uint32_t bpp, uint32_t pool, uint32_t handle) {
        surface.Format = format;
        surface.BitsPerPixel = bpp;
        surface.Pool = pool;
        surface.AllocationHandle = handle;
    }
    // A depth surface of the target's size with its level-1 depth and stencil companions.
    void Depth(uint32_t format, uint32_t bpp) {
        Surface(s->depth, format, bpp, SURFACE_POOL_LOCAL, 0x302);
        s->depth.Width = s->target.Width;
        s->depth.Height = s->target.Height;
        s->depth.TilesAcross = 10;
        Surface(s->depthL1, 0, 8, SURFACE_POOL_LOCAL, 0x303);
        // The offset shows up in the register shifted down by 16 bits: 0x120000 becomes the 0x12
        // expected in 0x1FD0, and 0x340000 the 0x34 in 0x1FE8.
        s->depthL1.LevelOffset = 0x120000;
        Surface(s->stencilL1, 0, 8, SURFACE_POOL_LOCAL, 0x304);
        s->stencilL1.LevelOffset = 0x340000;
        // The companions form a chain: the depth surface leads to the level-1 depth, and that one
        // leads to the level-1 stencil.
        s->depth.HizCompanion = &s->depthL1;
        s->depthL1.HizCompanion = &s->stencilL1;
        c->depthStencil = &s->depth;
    }
    // The default value programs target 0, the one the fixture binds; a test passes 2 to see that
    // its registers are then left alone.
    void Run(uint32_t mask = 1) { ApplyRenderTargets(RSID_RENDER_TARGETS, mask, c.get()); }
    uint32_t& Img(uint32_t n) { return image->words[n]; }
    bool Dirty(uint32_t block) { return dirty->entries[block].dirty != 0; }
    // Counts the noted calls for one surface. The surface is the second argument, after the HAL
    // context, and the size check keeps shorter entries of the log from being read past their end.
    static size_t Calls(const char* name, const void* argument) {
        size_t n = 0;
        for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
            n += call.Name == name && call.Arguments.size() >= 2 &&
                 call.Arguments[1] == reinterpret_cast<uintptr_t>(argument);
        return n;
    }
    // Tells whether an id was marked at least once since the marks were last cleared; order and
    // repeats don't matter here.
    bool Marked(uint32_t id) {
        for (uint32_t m : Doubles().marks)
            if (m == id)
                return true;
        return false;
    }

    std::unique_ptr<CONTEXT_3D> c;
    std::unique_ptr<HW_REG_IMAGE> image;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty;
    std::unique_ptr<PACKED_CONST_BLOCK> consts;
    std::unique_ptr<SHADER_SUPPORT> support;
    std::unique_ptr<HAL_CONTEXT> hal;
    std::unique_ptr<HW_ADAPTER> adapter;
    std::unique_ptr<HW_GPU_INFO> gpu;
    std::unique_ptr<RESOURCE_ENGINE_OPS> engineOps;
    std::unique_ptr<RESOURCE_ENGINE> engine;
    std::unique_ptr<Surfaces> s;
    std::vector<uint32_t> settings;
    uint32_t feature = 0;
};

TEST_F(RenderTargetTest, FormatClassOfEveryTargetFormat) {
    // The codes don't map by range: 0x1029 is class 4 although 0x1028 and 0x102A are class 3, and
    // format 0 falls into class 4 as well.
    const struct {
        uint32_t format;
        uint32_t klass;
    } cases[] = {
        {SURFACE_FORMAT_R5G6B5, 0},
        {SURFACE_FORMAT_A1R5G5B5, 1},
        {SURFACE_FORMAT_X1R5G5B5, 1},
        {SURFACE_FORMAT_A4R4G4B4, 2},
        {0x1027, 3},
        {0x1028, 3},
        {0x102A, 3},
        {SURFACE_FORMAT_A8R8G8B8, 4},
        {SURFACE_FORMAT_X4R4G4B4, 4},
        {0x1029, 4},
        {SURFACE_FORMAT_A2R10G10B10, 5},
        {SURFACE_FORMAT_R32F, 6},
        {SURFACE_FORMAT_G16R16F, 7},
        {0, 4},
    };
    for (const auto& k : cases)
        EXPECT_EQ(RenderTargetFormatClass(k.format), k.klass) << std::hex << k.format;
}

TEST_F(RenderTargetTest, TargetAndDepthRegisters) {
    // One row holds the inputs and then the expected words. Where no depth surface is bound, the
    // depth columns repeat the background, because the handler must not touch those fields.
    struct Case {
        const char* name;
        uint32_t format, bpp, pool, rotation;
        bool texture;
        uint32_t depthFormat, depthBpp; // 0: no depth surface
        uint32_t depthFlags;            // draw-state depth flags (bit 0 level-1 depth, bit 6 stencil)
        bool wideL1;                    // capability bit 16
        // expected
        uint32_t r2040, r2044, r2048, r204C;
        uint32_t class2888, layout2888; // 0x2888 bits 25-27 and 24
        uint32_t form288C;              // 0x288C bits 24-25
        uint32_t r1FD0;
        uint32_t d24s8; // 0x1FD4 bit 6
        uint32_t r1FE8; // bits 0-20
    };
    const uint32_t bg = kTargetBackground;
    // 0x204C keeps its other bits: pitch 10 tiles, tile form, 0x80600000.
    const uint32_t depth16 = 0xA5E3E00A, depth32 = 0xA5E7E00A;
    // Pitch 20 is the 0x14 at the low end of 0x2044, and bit 18 there and in 0x204C is set for 32
    // bits per pixel, which is how depth32 differs from depth16. The level-1 field is 5 for a
    // width of 640 and 4 for the turned target, which fits 640 / 128 and 480 / 128 rounded up.
    // With the wide capability that field starts at bit 16 of 0x1FD0 instead of 15, while 0x1FE8
    // keeps it at 15.
    const Case cases[] = {
        {"R5G6B5, 16-bit depth",
         SURFACE_FORMAT_R5G6B5,
         16,
         SURFACE_POOL_LOCAL,
         0,
         false,
         SURFACE_FORMAT_D16,
         16,
         0,
         false,
         0,
         0x80E00014,
         0,
         depth16,
         0,
         0,
         3,
         bg,
         (bg >> 6) & 1,
         bg & 0x1FFFFF},
        {"A1R5G5B5 in AGP memory",
         SURFACE_FORMAT_A1R5G5B5,
         16,
         SURFACE_POOL_NONLOCAL,
         0,
         false,
         0,
         0,
         0,
         false,
         1,
         0x80E00014,
         bg,
         bg,
         1,
         0,
         (bg >> 24) & 3,
         bg,
         (bg >> 6) & 1,
         bg & 0x1FFFFF},
        {"A4R4G4B4 texture",
         SURFACE_FORMAT_A4R4G4B4,
         16,
         SURFACE_POOL_LOCAL,
         0,
         true,
         0,
         0,
         0,
         false,
         0,
         0x80E00014,
         bg,
         bg,
         2,
         0,
         (bg >> 24) & 3,
         bg,
         (bg >> 6) & 1,
         bg & 0x1FFFFF},
        {"video format",
         SURFACE_FORMAT_YUY2,
         16,
         SURFACE_POOL_LOCAL,
         0,
         false,
         0,
         0,
         0,
         false,
         0,
         0x80E00014,
         bg,
         bg,
         3,
         0,
         (bg >> 24) & 3,
         bg,
         (bg >> 6) & 1,
         bg & 0x1FFFFF},
        {"A8R8G8B8, D24S8 with level-1 depth",
         SURFACE_FORMAT_A8R8G8B8,
         32,
         SURFACE_POOL_LOCAL,
         0,
         false,
         SURFACE_FORMAT_D24S8,
         32,
         1,
         false,
         0,
         0x80E40014,
         0,
         depth32,
         4,
         0,
         2,
         0x12 | 5 << 15,
         1,
         bg & 0x1FFFFF},
        {"A2R10G10B10, level-1 depth and stencil, wide",
         SURFACE_FORMAT_A2R10G10B10,
         32,
         SURFACE_POOL_LOCAL,
         0,
         false,
         SURFACE_FORMAT_D24X8,
         32,
         0x41,
         true,
         0,
         0x80E40014,
         0,
         depth32,
         5,
         0,
         2,
         0x12 | 5 << 16,
         0,
         0x34 | 5 << 15},
        {"R32F turned by 90 degrees",
         SURFACE_FORMAT_R32F,
         32,
         SURFACE_POOL_LOCAL,
         16,
         false,
         SURFACE_FORMAT_D24S8,
         32,
         1,
         false,
         0,
         0x80E40014,
         0,
         depth32,
         6,
         0,
         2,
         0x12 | 4 << 15,
         1,
         bg & 0x1FFFFF},
        {"G16R16F",
         SURFACE_FORMAT_G16R16F,
         32,
         SURFACE_POOL_LOCAL,
         0,
         false,
         0,
         0,
         0,
         false,
         0,
         0x80E40014,
         bg,
         bg,
         7,
         0,
         (bg >> 24) & 3,
         bg,
         (bg >> 6) & 1,
         bg & 0x1FFFFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh context for each row; otherwise a depth surface or dirty block of an earlier row
        // would make the checks for rows without one fail.
        SetUp();
        Surface(s->target, k.format, k.bpp, k.pool, 0x301);
        s->target.Bits = k.rotation << SURFACE_BITS_ROTATION_SHIFT;
        s->target.KindFlags = k.texture ? SURFACE_KIND_TEXTURE : 0;
        // Rows with depth format 0 keep the depth pointer null, which is the case without a depth
        // surface.
        if (k.depthFormat)
            Depth(k.depthFormat, k.depthBpp);
        support->depthFlags = k.depthFlags;
        // Written in every row, because the setup does not reset this word.
        feature = k.wideL1 ? 1u << 16 : 0;
        Run();
        EXPECT_EQ(Img(IMG_REG_2040), k.r2040);
        EXPECT_EQ(Img(IMG_REG_2044), k.r2044);
        EXPECT_EQ(Img(IMG_REG_2048), k.r2048);
        EXPECT_EQ(Img(IMG_REG_204C), k.r204C);
        EXPECT_EQ((Img(IMG_REG_2888) >> 25) & 7, k.class2888);
        EXPECT_EQ((Img(IMG_REG_2888) >> 24) & 1, k.layout2888);
        EXPECT_EQ((Img(IMG_REG_288C) >> 24) & 3, k.form288C);
        EXPECT_EQ(Img(IMG_REG_1FD0), k.r1FD0);
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 6) & 1, k.d24s8);
        EXPECT_EQ(Img(IMG_REG_1FE8) & 0x1FFFFF, k.r1FE8);
        // The present path's copy of the pair.
        EXPECT_EQ(gpu->Shadow2040, k.r2040);
        EXPECT_EQ(gpu->Shadow2044, k.r2044);
        // Blocks 21 and 37 always, 22 and 38 with every binding; 17 and 19 only with their companions.
        EXPECT_TRUE(Dirty(21));
        EXPECT_TRUE(Dirty(37));
        EXPECT_TRUE(Dirty(22));
        EXPECT_TRUE(Dirty(38));
        // Each level-1 companion needs its own draw-state bit: bit 0 for the depth in block 17 and
        // bit 6 for the stencil in block 19. Having the companion surface is not enough, as the
        // 16-bit depth row shows.
        EXPECT_EQ(Dirty(17), (k.depthFlags & 1) != 0);
        EXPECT_EQ(Dirty(19), (k.depthFlags & 0x40) != 0);
        // The surfaces the emission references, with their allocation handles.
        EXPECT_EQ(c->regSurfaces.renderTarget, &s->target);
        EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), 0x301u);
        EXPECT_EQ(c->regSurfaces.depth, k.depthFormat ? &s->depth : nullptr);
        // Without a depth surface the word becomes 0 and does not keep the background, so no
        // earlier handle can be referenced.
        EXPECT_EQ(Img(IMG_BIND_DEPTH), k.depthFormat ? 0x302u : 0u);
        EXPECT_EQ(c->regSurfaces.surface1FD0, (k.depthFlags & 1) ? &s->depthL1 : nullptr);
        EXPECT_EQ(Img(IMG_BIND_1FD0), (k.depthFlags & 1) ? 0x303u : 0u);
        EXPECT_EQ(c->regSurfaces.surface1FE8, (k.depthFlags & 0x40) ? &s->stencilL1 : nullptr);
        EXPECT_EQ(Img(IMG_BIND_1FE8), (k.depthFlags & 0x40) ? 0x304u : 0u);
        // The target's format byte, the float-target flags and the texture mark.
        EXPECT_EQ(support->renderTargetFormat, k.format & 0xFF);
        // Bits 12-13 tell the two float formats apart: 1 for G16R16F, 2 for R32F, and 0 for the
        // other formats.
        EXPECT_EQ(FfpsRecordOf(consts.get())->pixelFlags >> 12 & 3, k.format == SURFACE_FORMAT_G16R16F ? 1u
                                                                    : k.format == SURFACE_FORMAT_R32F  ? 2u
                                                                                                       : 0u);
        // Binding a texture also sets bit 2 of its kind flags; other targets keep it clear.
        EXPECT_EQ((s->target.KindFlags >> 2) & 1, k.texture ? 1u : 0u);
        for (uint32_t id : {RSID_VIEWPORT, RSID_COLORWRITEENABLE, RSID_RT_COMPRESSION, RSID_RT_FEATURE})
            EXPECT_TRUE(Marked(id)) << id;
        // The depth-write state depends on the depth surface, so it is marked just when there is
        // one.
        EXPECT_EQ(Marked(RSID_ZWRITEENABLE), k.depthFormat != 0);
        EXPECT_NE(c->vsConstDirtyMask & 0x20, 0u);
        // The listener update must run exactly once per binding, with the force argument set.
        EXPECT_EQ(g_listenerCalls, std::vector<uint32_t>{1});
    }
}

// An adapter without tiling lays surfaces out in rows of bytes and its engine reads the pitch fields of 0x2044 and
// 0x204C as bytes: the pitch is the surface's aligned pitch, whatever tile count it keeps (a texture level counts
// its pixels there).
TEST_F(RenderTargetTest, PitchInBytesOnAnAdapterWithoutTiling) {
    const struct {
        uint32_t format, bpp, width, alignedPitch, depthFormat, depthBpp, depthPitch;
    } cases[] = {
        {SURFACE_FORMAT_A8R8G8B8, 32, 64, 256, SURFACE_FORMAT_D16, 16, 128},
        {SURFACE_FORMAT_R5G6B5, 16, 100, 256, SURFACE_FORMAT_D24S8, 32, 448},
        {SURFACE_FORMAT_A8R8G8B8, 32, 1, 64, 0, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.width);
        SetUp();
        // The setup describes a tiled adapter, so tiling has to be switched off again for each
        // row.
        gpu->TileTable[HW_TILE_TILING] = 0;
        Surface(s->target, k.format, k.bpp, SURFACE_POOL_LOCAL, 0x301);
        s->target.KindFlags = SURFACE_KIND_TEXTURE;
        s->target.Width = s->target.Height = k.width;
        // The tile count is set to a number that differs from the aligned pitch, so a handler that
        // used it by mistake would be caught.
        s->target.TilesAcross = k.width; // one-pixel tiles
        s->target.AlignedPitch = k.alignedPitch;
        if (k.depthFormat) {
            Depth(k.depthFormat, k.depthBpp);
            s->depth.TilesAcross = k.width;
            s->depth.AlignedPitch = k.depthPitch;
        }
        Run();
        // The pitch occupies the low 13 bits; the copy for the present path must agree with the
        // register.
        EXPECT_EQ(Img(IMG_REG_2044) & 0x1FFF, k.alignedPitch);
        EXPECT_EQ(gpu->Shadow2044 & 0x1FFF, k.alignedPitch);
        if (k.depthFormat) {
            EXPECT_EQ(Img(IMG_REG_204C) & 0x1FFF, k.depthPitch);
        }
    }
}

TEST_F(RenderTargetTest, LayoutBitAndMultisampleModeChange) {
    s->target.KindFlags = 1; // layout bit
    Run();
    EXPECT_EQ((Img(IMG_REG_2888) >> 24) & 1, 1u);
    // Bit 25 overrides the layout bit, which is still set here.
    s->target.KindFlags = 1 | 1u << 25; // forced off
    Run();
    EXPECT_EQ((Img(IMG_REG_2888) >> 24) & 1, 0u);

    // A multisample mode that differs from the sample word's low bits: stored, the vertex program reselected,
    // the key's multisample bit follows and id 58 is marked; the same mode again changes nothing.
    Doubles().marks.clear();
    // The earlier bindings may have set this flag already, so it is cleared to show what the next
    // one does.
    c->validateFlags = 0;
    // The low bits hold 3 while the listener update leaves mode 0, so they count as changed: 0xC3
    // becomes 0xC0.
    support->sampleWord = 0xC3; // the rotation class bits stay
    // Bit 11 is the key's multisample bit; with mode 0 it has to be cleared, which changes the key
    // and asks for a new vertex program.
    FfpsRecordOf(consts.get())->vertexKeyWord = 1u << 11;
    Run();
    EXPECT_EQ(support->sampleWord, 0xC0u);
    EXPECT_EQ(c->validateFlags & 4, 4u);
    EXPECT_EQ(FfpsRecordOf(consts.get())->vertexKeyWord, 0u);
    EXPECT_TRUE(Marked(RSID_CLIPPLANES));
    Doubles().marks.clear();
    c->validateFlags = 0;
    // The stored mode now matches, so a binding without a change must not cause another program
    // selection.
    Run();
    EXPECT_EQ(c->validateFlags & 4, 0u);
    EXPECT_FALSE(Marked(RSID_CLIPPLANES));
}

TEST_F(RenderTargetTest, ResampledMultisampleTargetSetsSwapOffAndProgramsNothing) {
    // The mode reaches the context through the listener update, so the binding has to call that
    // first and stop before it writes a register, lists a block or records a surface.
    g_multisampleMode = 2;
    Run();
    EXPECT_EQ(settings[DS_VKTDW_SwapOff], 1u);
    for (uint32_t n : {IMG_REG_2040, IMG_REG_2044, IMG_REG_2048, IMG_REG_204C, IMG_REG_2888, IMG_REG_1FD0})
        EXPECT_EQ(Img(n), kTargetBackground) << n;
    EXPECT_EQ(dirty->count, 0u);
    EXPECT_EQ(c->regSurfaces.renderTarget, nullptr);
}

TEST_F(RenderTargetTest, NoTargetAndOtherIndices) {
    // Without a target the handler still runs the listener update, which the last check counts,
    // but marks no state.
    c->renderTargets[0] = nullptr;
    Run();
    EXPECT_EQ(Img(IMG_REG_2040), kTargetBackground);
    EXPECT_TRUE(Doubles().marks.empty()) << "without a target the binding stops";
    // Only index 0 is programmed; other indices go straight to the marks.
    c->renderTargets[0] = &s->target;
    Run(2);
    EXPECT_EQ(Img(IMG_REG_2040), kTargetBackground);
    EXPECT_TRUE(Marked(RSID_VIEWPORT));
    EXPECT_TRUE(g_listenerCalls.size() == 1) << "the listener update ran for the first call only";
}

TEST_F(RenderTargetTest, UnwrittenTextureTargetKeepsItsMemory) {
    s->target.KindFlags = SURFACE_KIND_TEXTURE;
    s->target.Size = 0x12C000;
    // With all colour writes off and a texture bound, the target is one the application cannot
    // write to, which is the situation this test is about.
    c->renderStates[D3DRS_COLORWRITEENABLE] = 0;
    Depth(SURFACE_FORMAT_D24S8, 32);
    s->depth.KindFlags = SURFACE_KIND_TEXTURE;
    Run();
    EXPECT_EQ(s->target.Size, 0x12C000u);
    // Bit 29 would show the surface as released; it must stay clear, and the handle must still be
    // bound.
    EXPECT_EQ(s->target.KindFlags & (1u << 29), 0u) << "not released";
    EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), 0x301u);
    // Calling the function directly has to leave the size as it is too, not just the path through
    // the binding.
    ReleaseUnwrittenTarget(hal.get(), &s->target);
    EXPECT_EQ(s->target.Size, 0x12C000u);
}

TEST_F(RenderTargetTest, Rotation) {
    // Codes 0, 16, 3 and 19 give the classes 0 to 3; a code outside these, such as 7, counts as
    // not turned.
    const struct { uint32_t code, klass; } cases[] = {{0, 0}, {3, 2}, {16, 1}, {19, 3}, {7, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        s->target.Bits = k.code << SURFACE_BITS_ROTATION_SHIFT;
        FFPS_RECORD* f = FfpsRecordOf(consts.get());
        f->vertexKeyWord = 0x1FE; // the other key fields stay
        // The low bits of the sample word belong to other settings and must survive.
        support->sampleWord = 0xF;
        c->validateFlags = 0;
        c->vsConstDirtyMask = 0;
        ApplyRenderTargetRotation(RSID_RENDER_TARGET_ROTATION, 0, c.get());
        // The class goes to bits 6-7 here and to bits 9-10 of the key. Code 3 is class 2, so the
        // words become 0xF | 0x80 = 0x8F and 0x1FE | 0x400 = 0x5FE.
        EXPECT_EQ(support->sampleWord, 0xFu | k.klass << 6);
        EXPECT_EQ(f->vertexKeyWord, 0x1FEu | k.klass << 9);
        EXPECT_EQ(c->validateFlags & 4, k.klass ? 4u : 0u) << "reselected only when the key changed";
        // The constants are marked dirty for every code, even when the key stays the same.
        EXPECT_EQ(c->vsConstDirtyMask, 0x20u);
    }
}

// The companions of a bound target: the previous target's companion is resolved and forgotten when another
// target is bound; a companion that is not current is created; pending tiled content with a pending ring packet
// is finished; the engine draws into a present companion, and the target is remembered.
TEST_F(RenderTargetTest, CompanionsOfTheBoundTarget) {
    HAL_SURFACE companion{};
    // Placed in the other memory pool and given its own handle, so that the registers show whether
    // the target or its companion was bound.
    Surface(companion, SURFACE_FORMAT_A8R8G8B8, 32, SURFACE_POOL_NONLOCAL, 0x3A1);
    SURFACE_COMPANION_RECORD record{};
    HAL_SURFACE previous{};
    struct Case {
        const char* name;
        bool withRecord;
        uint32_t present;      // the record's present word
        uint32_t state;        // state bits 28-29
        uint32_t pending;      // state bits 22 and 23
        uint32_t kind;         // kind flags
        bool previousIsTarget; // the remembered target is this one
        // expected
        size_t created, finished;
        bool resolvedPrevious, remembered;
    };
    const Case cases[] = {
        {"no companion record", false, 0, 0, 0, 0, false, 0, 0, true, false},
        {"companion not created yet", true, 0, 0, 0, 0, false, 1, 0, true, false},
        {"companion current and present", true, 1, 2, 0, 0, false, 0, 0, true, true},
        {"companion stale but present", true, 1, 1, 0, 0, false, 1, 0, true, true},
        {"same target again", true, 1, 2, 0, 0, true, 0, 0, false, true},
        {"pending tiled content of a render-target kind", false, 0, 0, 3u << 22, 0x80, false, 0, 1, true, false},
        {"pending tiled without the ring bit", false, 0, 0, 1u << 22, 0x80, false, 0, 0, true, false},
        {"pending tiled, not a render-target kind", false, 0, 0, 3u << 22, 0x20, false, 0, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        record = {k.present, &companion};
        s->target.Companion = k.withRecord ? &record : nullptr;
        // The state goes to bits 28-29 beside the pending bits. Finishing a target's tiled content
        // takes both bits 22 and 23 and kind flag 0x80; the last two rows each lack one of these.
        s->target.Bits = k.state << 28 | k.pending;
        s->target.KindFlags = k.kind;
        // Binding a target other than the remembered one must resolve the remembered one first;
        // binding the same one again must not.
        c->companionSurface = k.previousIsTarget ? &s->target : &previous;
        Run();
        EXPECT_EQ(Calls("EngineCreateCompanion", &s->target), k.created);
        EXPECT_EQ(Calls("EngineFormatBltEx", &s->target), k.finished);
        EXPECT_EQ(g_resolved, k.resolvedPrevious ? std::vector<HAL_SURFACE*>{&previous} : std::vector<HAL_SURFACE*>{});
        EXPECT_EQ(c->companionSurface, k.remembered ? &s->target : nullptr);
        // Block 21 references the surface the engine draws into, with its pool.
        const bool drawn = k.withRecord && k.present;
        EXPECT_EQ(c->regSurfaces.renderTarget, drawn ? &companion : &s->target);
        EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), drawn ? 0x3A1u : 0x301u);
        // 0x2040 takes the pool of the surface that is drawn into: 1 for the companion in
        // non-local memory, 0 for the local target.
        EXPECT_EQ(Img(IMG_REG_2040), drawn ? 1u : 0u);
    }
}

// The depth surface's pending tiled content is finished before the binding; a depth surface without it is left.
TEST_F(RenderTargetTest, DepthWithPendingTiledContentIsFinished) {
    // For the depth surface bit 22 alone is enough; the ring bit and kind flag that a colour
    // target needs are not asked for.
    for (const uint32_t bits : {0u, 1u << 22}) {
        SCOPED_TRACE(bits);
        SetUp();
        Depth(SURFACE_FORMAT_D24S8, 32);
        s->depth.Bits = bits;
        Run();
        EXPECT_EQ(Calls("EngineFormatBltEx", &s->depth), bits ? 1u : 0u);
        EXPECT_EQ(c->regSurfaces.depth, &s->depth);
    }
}

// VKTDW_FBRender: a target of the primary's width, height and bits per pixel that is not a texture is flipped
// to (the target as both surfaces of the request); anything else is not.
TEST_F(RenderTargetTest, FullScreenTargetIsFlippedToWithFBRender) {
    const struct {
        const char* name;
        uint32_t setting, hasMode, width, height, bpp, kind;
        bool flipped;
    } cases[] = {
        {"primary's size and depth", 1, 1, 640, 480, 32, 0, true},
        {"setting off", 0, 1, 640, 480, 32, 0, false},
        {"no mode", 1, 0, 640, 480, 32, 0, false},
        {"other width", 1, 1, 800, 480, 32, 0, false},
        {"other height", 1, 1, 640, 400, 32, 0, false},
        {"other depth", 1, 1, 640, 480, 16, 0, false},
        {"a texture", 1, 1, 640, 480, 32, SURFACE_KIND_TEXTURE, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        settings[DS_VKTDW_FBRender] = k.setting;
        gpu->Mode[0] = {k.hasMode, k.width, k.height, k.bpp, {}};
        s->target.KindFlags = k.kind;
        Run();
        // A wrong count ends the test here, since the next lines read the first request.
        ASSERT_EQ(g_flips.size(), k.flipped ? 1u : 0u);
        if (k.flipped) {
            EXPECT_EQ(g_flips[0].Current, &s->target);
            EXPECT_EQ(g_flips[0].Next, &s->target);
        }
        // The flip comes in addition to the binding and does not replace it, so the handle is
        // expected in every row.
        EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), 0x301u) << "the binding goes on";
    }
}

// Two GPUs: application 216 records a new use of a target that is not a texture; in mode 2 the pending signal
// goes out with the kept stamp and its bit clears, and a texture target some GPU holds (not copied per GPU)
// takes a new adapter stamp that the next binding signals.
TEST_F(RenderTargetTest, TwoGpuTargetUseAndSignal) {
    struct Case {
        const char* name;
        uint32_t mode, application, kind, targetStamp, gpuWord;
        uint32_t pending; // draw-state GPU word bit 1 before
        // expected
        bool tracked, signalled, rearmed;
    };
    // The context's stamp is 7, so a target with stamp 1 has a new use and one with stamp 7 has
    // been recorded already. In the GPU word, 0x1 and 0x2 mean that a GPU holds the surface,
    // 0x400000 that it is copied per GPU, and 0x10000 that no GPU holds it.
    const Case cases[] = {
        {"single GPU", 0, 216, 0, 1, 0x1, 1, false, false, false},
        {"mode 1, application 216, new stamp", 1, 216, 0, 1, 0, 1, true, false, false},
        {"mode 1, application 216, same stamp", 1, 216, 0, 7, 0, 0, false, false, false},
        {"mode 1, other application", 1, 215, 0, 1, 0, 0, false, false, false},
        {"mode 1, application 216, texture", 1, 216, SURFACE_KIND_TEXTURE, 1, 0, 0, false, false, false},
        {"mode 2, pending signal", 2, 0, 0, 1, 0, 1, false, true, false},
        {"mode 2, texture held by GPU 0", 2, 0, SURFACE_KIND_TEXTURE, 1, 0x1, 0, false, false, true},
        {"mode 2, signal then a new stamp", 2, 0, SURFACE_KIND_TEXTURE, 1, 0x2, 1, false, true, true},
        {"mode 2, texture copied per GPU", 2, 0, SURFACE_KIND_TEXTURE, 1, 0x400001, 0, false, false, false},
        {"mode 2, texture held by no GPU", 2, 0, SURFACE_KIND_TEXTURE, 1, 0x10000, 0, false, false, false},
        {"mode 2, held target that is not a texture", 2, 0, 0, 1, 0x1, 0, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        c->multiGpuMode = k.mode;
        c->useStamp = 7;
        hal->ApplicationId = k.application;
        s->target.KindFlags = k.kind;
        s->target.UseStamp = k.targetStamp;
        s->target.GpuWord = k.gpuWord;
        // Bit 1 is the pending signal; 0x10 is an unrelated bit that must survive setting and
        // clearing.
        support->gpuWord = k.pending << 1 | 0x10;
        // The kept stamp and the adapter's counter start with different values, so the checks can
        // tell which one was sent.
        support->syncStamp = 0x55;
        adapter->SyncStampCounter = 0x41;
        Run();
        EXPECT_EQ(c->plannedTarget, k.mode ? &s->target : nullptr) << "planned only on a multi-GPU context";
        ASSERT_EQ(g_uses.size(), k.tracked ? 1u : 0u);
        if (k.tracked) {
            EXPECT_EQ(g_uses[0].operation, 0x800000u);
            EXPECT_EQ(g_uses[0].target, &s->target);
            EXPECT_EQ(g_uses[0].restBytes, 0u) << "the rest of the descriptor is zero";
        }
        ASSERT_EQ(g_syncRequests.size(), k.signalled ? 1u : 0u);
        if (k.signalled) {
            // The signal carries the old stamp 0x55 even in the row that also takes a new one, so
            // it has to go out before the new stamp 0x42 is stored.
            EXPECT_EQ(g_syncRequests[0].Value, 0x55u);
            EXPECT_EQ(g_syncRequests[0].Signal, 1u);
            EXPECT_EQ(g_syncRequests[0].Target, 2u);
        }
        // The pending bit: cleared by the signal, set again by a new stamp; the other bits stay.
        EXPECT_EQ(support->gpuWord, (k.rearmed || (k.pending && !k.signalled) ? 0x12u : 0x10u));
        // A new stamp raises the adapter's counter from 0x41 to 0x42, and the same value is kept
        // in the surface and in the draw state.
        EXPECT_EQ(adapter->SyncStampCounter, k.rearmed ? 0x42u : 0x41u);
        EXPECT_EQ(s->target.SyncStamp, k.rearmed ? 0x42u : 0u);
        EXPECT_EQ(support->syncStamp, k.rearmed ? 0x42u : 0x55u);
    }
}

TEST_F(RenderTargetTest, CompressionAndFeatureWords) {
    struct Case {
        const char* name;
        uint32_t depthFlags, inUse;
        bool withDepth;
        // expected
        bool compression, feature;
    };
    // Each word needs both the level-1 depth flag and its own bit on the depth surface. With
    // either missing, or with no depth surface, the enable bits must be off.
    const Case cases[] = {
        {"both in use", 1, SURFACE_DEPTH_COMPRESSION | SURFACE_DEPTH_FEATURE, true, true, true},
        {"compression only", 1, SURFACE_DEPTH_COMPRESSION, true, true, false},
        {"feature only", 1, SURFACE_DEPTH_FEATURE, true, false, true},
        {"no level-1 depth", 0, SURFACE_DEPTH_COMPRESSION | SURFACE_DEPTH_FEATURE, true, false, false},
        {"no depth surface", 1, 0, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        if (k.withDepth) {
            Depth(SURFACE_FORMAT_D24S8, 32);
            s->depth.DepthWordsInUse = k.inUse;
            s->depth.CompressionWord = 0x11223344;
            s->depth.DepthFeatureWord = 0x55667788;
        }
        support->depthFlags = k.depthFlags;
        ApplyRenderTargetCompression(RSID_RT_COMPRESSION, 0, c.get());
        // The background has both of these bits set, so a 0 here means that the handler cleared
        // them and did not just skip them.
        EXPECT_EQ((Img(IMG_REG_288C) >> 16) & 3, k.compression ? 3u : 0u);
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 7) & 3, k.compression ? 3u : 0u);
        // The value word is written just when compression is on; otherwise it keeps the background
        // and its block 36 stays unlisted. Blocks 18 and 38 are listed either way, because the
        // enable bits are written in both cases.
        EXPECT_EQ(Img(IMG_REG_2884), k.compression ? 0x11223344u : kTargetBackground);
        EXPECT_EQ(Dirty(36), k.compression);
        EXPECT_TRUE(Dirty(18));
        EXPECT_TRUE(Dirty(38));

        // Runs on the image the compression handler left behind, so the final check of 0x1FD4 has
        // to mask out the fields of both.
        ApplyRenderTargetFeature207(RSID_RT_FEATURE, 0, c.get());
        EXPECT_EQ((Img(IMG_REG_2044) >> 30) & 1, k.feature ? 1u : 0u);
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 10) & 1, k.feature ? 1u : 0u);
        EXPECT_EQ(Img(IMG_REG_2068), k.feature ? 0x55667788u : kTargetBackground);
        // As with compression, the block of the value word is listed only when the feature is on,
        // and the block of the enable bit each time.
        EXPECT_EQ(Dirty(23), k.feature);
        EXPECT_TRUE(Dirty(21));
        // Bits outside the handlers' fields stay.
        EXPECT_EQ(Img(IMG_REG_288C) & ~(3u << 16), kTargetBackground & ~(3u << 16));
        EXPECT_EQ(Img(IMG_REG_1FD4) & ~(3u << 7 | 1u << 10), kTargetBackground & ~(3u << 7 | 1u << 10));
    }
}

TEST_F(RenderTargetTest, PipelineFlags) {
    const struct {
        uint32_t flags;
        uint32_t bits14_15; // 0x1FD4
        uint32_t field1FE8; // bits 23-24
    } cases[] = {{0, 0, 3}, {0x4, 1, 3}, {0x10, 0, 3}, {0x14, 3, 3}, {0x8, 0, 2}, {0x1C, 3, 2}};
    // The image is not refilled between rows, so each row must also undo what the previous one
    // set; just the dirty list starts empty.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.flags);
        *dirty = HW_REG_DIRTY_LIST{};
        support->pipelineFlags = k.flags;
        ApplyPipelineFlag208(RSID_PIPELINE_FLAG_2, 0, c.get());
        ApplyPipelineFlag209(RSID_PIPELINE_FLAG_3, 0, c.get());
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 14) & 3, k.bits14_15);
        // The background already holds 3 in this field, so the rows expecting 2 are the ones that
        // prove the write, and the dirty checks below cover the others.
        EXPECT_EQ((Img(IMG_REG_1FE8) >> 23) & 3, k.field1FE8);
        EXPECT_EQ(Img(IMG_REG_1FD4) & ~(3u << 14), kTargetBackground & ~(3u << 14));
        EXPECT_EQ(Img(IMG_REG_1FE8) & ~(3u << 23), kTargetBackground & ~(3u << 23));
        EXPECT_TRUE(Dirty(18));
        EXPECT_TRUE(Dirty(19));
    }
}

} // namespace
} // namespace orx_test
