// The render-target binding on a real 3D context: the target and depth registers, the format classes, the
// level-1 companions, the surfaces recorded for the references, and the orientation, compression, feature and
// pipeline-flag handlers with their side effects.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/vidmem.h"
#include "doubles/state_doubles.h"
#include "platform/win32/control.h"

namespace {
std::vector<uint32_t> g_listenerCalls; // the force argument of each call
uint32_t g_multisampleMode = 0;        // what the listener update leaves in the draw state
} // namespace

// The listener update of the resource engine: records the call and sets the multisample mode the test chose.
uint32_t UpdateTargetListeners(CONTEXT_3D* context, uint32_t force) {
    g_listenerCalls.push_back(force);
    if (context && context->shaderSupport)
        context->shaderSupport->multisampleMode = g_multisampleMode;
    return 0;
}

namespace orx_test {
namespace {

constexpr uint32_t kBackground = 0xA5C3E10F;

struct Surfaces {
    HAL_SURFACE target{};
    HAL_SURFACE depth{};
    HAL_SURFACE depthL1{};
    HAL_SURFACE stencilL1{};
};

class RenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::win32::ResetWin32();
        Doubles() = StateDoubles{};
        g_listenerCalls.clear();
        g_multisampleMode = 0;
        c = std::make_unique<CONTEXT_3D>();
        image = std::make_unique<HW_REG_IMAGE>();
        dirty = std::make_unique<HW_REG_DIRTY_LIST>();
        consts = std::make_unique<PACKED_CONST_BLOCK>();
        support = std::make_unique<SHADER_SUPPORT>();
        hal = std::make_unique<HAL_CONTEXT>();
        adapter = std::make_unique<HW_ADAPTER>();
        s = std::make_unique<Surfaces>();
        settings.assign(DRIVER_SETTINGS_WORDS, 0);
        Doubles().realContexts.push_back(c.get());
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
        adapter->FeatureWord = &feature;
        for (uint32_t& w : image->words)
            w = kBackground;
        Surface(s->target, SURFACE_FORMAT_A8R8G8B8, 32, SURFACE_POOL_LOCAL, 0x301);
        s->target.Width = 640;
        s->target.Height = 480;
        s->target.TilesAcross = 20;
        c->renderTargets[0] = &s->target;
    }
    void TearDown() override {
        Doubles() = StateDoubles{};
        plat::win32::ResetWin32();
    }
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
        s->depthL1.LevelOffset = 0x120000;
        Surface(s->stencilL1, 0, 8, SURFACE_POOL_LOCAL, 0x304);
        s->stencilL1.LevelOffset = 0x340000;
        s->depth.HizCompanion = &s->depthL1;
        s->depthL1.HizCompanion = &s->stencilL1;
        c->depthStencil = &s->depth;
    }
    void Run(uint32_t mask = 1) { ApplyRenderTargets(RSID_RENDER_TARGETS, mask, c.get()); }
    uint32_t& Img(uint32_t n) { return image->words[n]; }
    bool Dirty(uint32_t block) { return dirty->entries[block].dirty != 0; }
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
    std::unique_ptr<Surfaces> s;
    std::vector<uint32_t> settings;
    uint32_t feature = 0;
};

TEST_F(RenderTargetTest, FormatClassOfEveryTargetFormat) {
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
    const uint32_t bg = kBackground;
    // 0x204C keeps its other bits: pitch 10 tiles, tile form, 0x80600000.
    const uint32_t depth16 = 0xA5E3E00A, depth32 = 0xA5E7E00A;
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
        SetUp();
        Surface(s->target, k.format, k.bpp, k.pool, 0x301);
        s->target.Bits = k.rotation << SURFACE_BITS_ROTATION_SHIFT;
        s->target.KindFlags = k.texture ? SURFACE_KIND_TEXTURE : 0;
        if (k.depthFormat)
            Depth(k.depthFormat, k.depthBpp);
        support->depthFlags = k.depthFlags;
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
        // Blocks 21 and 37 always, 22 and 38 with every binding; 17 and 19 only with their companions.
        EXPECT_TRUE(Dirty(21));
        EXPECT_TRUE(Dirty(37));
        EXPECT_TRUE(Dirty(22));
        EXPECT_TRUE(Dirty(38));
        EXPECT_EQ(Dirty(17), (k.depthFlags & 1) != 0);
        EXPECT_EQ(Dirty(19), (k.depthFlags & 0x40) != 0);
        // The surfaces the emission references, with their allocation handles.
        EXPECT_EQ(c->regSurfaces.renderTarget, &s->target);
        EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), 0x301u);
        EXPECT_EQ(c->regSurfaces.depth, k.depthFormat ? &s->depth : nullptr);
        EXPECT_EQ(Img(IMG_BIND_DEPTH), k.depthFormat ? 0x302u : 0u);
        EXPECT_EQ(c->regSurfaces.surface1FD0, (k.depthFlags & 1) ? &s->depthL1 : nullptr);
        EXPECT_EQ(Img(IMG_BIND_1FD0), (k.depthFlags & 1) ? 0x303u : 0u);
        EXPECT_EQ(c->regSurfaces.surface1FE8, (k.depthFlags & 0x40) ? &s->stencilL1 : nullptr);
        EXPECT_EQ(Img(IMG_BIND_1FE8), (k.depthFlags & 0x40) ? 0x304u : 0u);
        // The target's format byte, the float-target flags and the texture mark.
        EXPECT_EQ(support->renderTargetFormat, k.format & 0xFF);
        EXPECT_EQ(FfpsRecordOf(consts.get())->pixelFlags >> 12 & 3, k.format == SURFACE_FORMAT_G16R16F ? 1u
                                                                    : k.format == SURFACE_FORMAT_R32F  ? 2u
                                                                                                       : 0u);
        EXPECT_EQ((s->target.KindFlags >> 2) & 1, k.texture ? 1u : 0u);
        for (uint32_t id : {RSID_VIEWPORT, RSID_COLORWRITEENABLE, RSID_RT_COMPRESSION, RSID_RT_FEATURE})
            EXPECT_TRUE(Marked(id)) << id;
        EXPECT_EQ(Marked(RSID_ZWRITEENABLE), k.depthFormat != 0);
        EXPECT_NE(c->vsConstDirtyMask & 0x20, 0u);
        EXPECT_EQ(g_listenerCalls, std::vector<uint32_t>{1});
    }
}

TEST_F(RenderTargetTest, LayoutBitAndMultisampleModeChange) {
    s->target.KindFlags = 1; // layout bit
    Run();
    EXPECT_EQ((Img(IMG_REG_2888) >> 24) & 1, 1u);
    s->target.KindFlags = 1 | 1u << 25; // forced off
    Run();
    EXPECT_EQ((Img(IMG_REG_2888) >> 24) & 1, 0u);

    // A multisample mode that differs from the sample word's low bits: stored, the vertex program reselected,
    // the key's multisample bit follows and id 58 is marked; the same mode again changes nothing.
    Doubles().marks.clear();
    c->validateFlags = 0;
    support->sampleWord = 0xC3; // the rotation class bits stay
    FfpsRecordOf(consts.get())->vertexKeyWord = 1u << 11;
    Run();
    EXPECT_EQ(support->sampleWord, 0xC0u);
    EXPECT_EQ(c->validateFlags & 4, 4u);
    EXPECT_EQ(FfpsRecordOf(consts.get())->vertexKeyWord, 0u);
    EXPECT_TRUE(Marked(RSID_CLIPPLANES));
    Doubles().marks.clear();
    c->validateFlags = 0;
    Run();
    EXPECT_EQ(c->validateFlags & 4, 0u);
    EXPECT_FALSE(Marked(RSID_CLIPPLANES));
}

TEST_F(RenderTargetTest, ResampledMultisampleTargetSetsSwapOffAndProgramsNothing) {
    g_multisampleMode = 2;
    Run();
    EXPECT_EQ(settings[DS_VKTDW_SwapOff], 1u);
    for (uint32_t n : {IMG_REG_2040, IMG_REG_2044, IMG_REG_2048, IMG_REG_204C, IMG_REG_2888, IMG_REG_1FD0})
        EXPECT_EQ(Img(n), kBackground) << n;
    EXPECT_EQ(dirty->count, 0u);
    EXPECT_EQ(c->regSurfaces.renderTarget, nullptr);
}

TEST_F(RenderTargetTest, NoTargetAndOtherIndices) {
    c->renderTargets[0] = nullptr;
    Run();
    EXPECT_EQ(Img(IMG_REG_2040), kBackground);
    EXPECT_TRUE(Doubles().marks.empty()) << "without a target the binding stops";
    // Only index 0 is programmed; other indices go straight to the marks.
    c->renderTargets[0] = &s->target;
    Run(2);
    EXPECT_EQ(Img(IMG_REG_2040), kBackground);
    EXPECT_TRUE(Marked(RSID_VIEWPORT));
    EXPECT_TRUE(g_listenerCalls.size() == 1) << "the listener update ran for the first call only";
}

TEST_F(RenderTargetTest, UnwrittenTextureTargetKeepsItsMemory) {
    s->target.KindFlags = SURFACE_KIND_TEXTURE;
    s->target.Size = 0x12C000;
    c->renderStates[d3drs::COLORWRITEENABLE] = 0;
    Depth(SURFACE_FORMAT_D24S8, 32);
    s->depth.KindFlags = SURFACE_KIND_TEXTURE;
    Run();
    EXPECT_EQ(s->target.Size, 0x12C000u);
    EXPECT_EQ(s->target.KindFlags & (1u << 29), 0u) << "not released";
    EXPECT_EQ(Img(IMG_BIND_RENDER_TARGET), 0x301u);
    ReleaseUnwrittenTarget(hal.get(), &s->target);
    EXPECT_EQ(s->target.Size, 0x12C000u);
}

TEST_F(RenderTargetTest, Rotation) {
    const struct { uint32_t code, klass; } cases[] = {{0, 0}, {3, 2}, {16, 1}, {19, 3}, {7, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        s->target.Bits = k.code << SURFACE_BITS_ROTATION_SHIFT;
        FFPS_RECORD* f = FfpsRecordOf(consts.get());
        f->vertexKeyWord = 0x1FE; // the other key fields stay
        support->sampleWord = 0xF;
        c->validateFlags = 0;
        c->vsConstDirtyMask = 0;
        ApplyRenderTargetRotation(RSID_RENDER_TARGET_ROTATION, 0, c.get());
        EXPECT_EQ(support->sampleWord, 0xFu | k.klass << 6);
        EXPECT_EQ(f->vertexKeyWord, 0x1FEu | k.klass << 9);
        EXPECT_EQ(c->validateFlags & 4, k.klass ? 4u : 0u) << "reselected only when the key changed";
        EXPECT_EQ(c->vsConstDirtyMask, 0x20u);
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
        EXPECT_EQ((Img(IMG_REG_288C) >> 16) & 3, k.compression ? 3u : 0u);
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 7) & 3, k.compression ? 3u : 0u);
        EXPECT_EQ(Img(IMG_REG_2884), k.compression ? 0x11223344u : kBackground);
        EXPECT_EQ(Dirty(36), k.compression);
        EXPECT_TRUE(Dirty(18));
        EXPECT_TRUE(Dirty(38));

        ApplyRenderTargetFeature207(RSID_RT_FEATURE, 0, c.get());
        EXPECT_EQ((Img(IMG_REG_2044) >> 30) & 1, k.feature ? 1u : 0u);
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 10) & 1, k.feature ? 1u : 0u);
        EXPECT_EQ(Img(IMG_REG_2068), k.feature ? 0x55667788u : kBackground);
        EXPECT_EQ(Dirty(23), k.feature);
        EXPECT_TRUE(Dirty(21));
        // Bits outside the handlers' fields stay.
        EXPECT_EQ(Img(IMG_REG_288C) & ~(3u << 16), kBackground & ~(3u << 16));
        EXPECT_EQ(Img(IMG_REG_1FD4) & ~(3u << 7 | 1u << 10), kBackground & ~(3u << 7 | 1u << 10));
    }
}

TEST_F(RenderTargetTest, PipelineFlags) {
    const struct {
        uint32_t flags;
        uint32_t bits14_15; // 0x1FD4
        uint32_t field1FE8; // bits 23-24
    } cases[] = {{0, 0, 3}, {0x4, 1, 3}, {0x10, 0, 3}, {0x14, 3, 3}, {0x8, 0, 2}, {0x1C, 3, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.flags);
        *dirty = HW_REG_DIRTY_LIST{};
        support->pipelineFlags = k.flags;
        ApplyPipelineFlag208(RSID_PIPELINE_FLAG_2, 0, c.get());
        ApplyPipelineFlag209(RSID_PIPELINE_FLAG_3, 0, c.get());
        EXPECT_EQ((Img(IMG_REG_1FD4) >> 14) & 3, k.bits14_15);
        EXPECT_EQ((Img(IMG_REG_1FE8) >> 23) & 3, k.field1FE8);
        EXPECT_EQ(Img(IMG_REG_1FD4) & ~(3u << 14), kBackground & ~(3u << 14));
        EXPECT_EQ(Img(IMG_REG_1FE8) & ~(3u << 23), kBackground & ~(3u << 23));
        EXPECT_TRUE(Dirty(18));
        EXPECT_TRUE(Dirty(19));
    }
}

} // namespace
} // namespace orx_test
