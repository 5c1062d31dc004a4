// The fast-clear state of the bound targets: the target-state word and the pending resolves the listener update
// derives, the listener on the render target, and the resolves drawn through the fill context (one triangle over
// twice the target, the pair bound, its channels by what is resolved), with the device's context selected again
// on every way out.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_resource.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/clear_doubles.h"
#include "doubles/command_doubles.h"
#include "doubles/fill_context_doubles.h"

namespace {

using ClearResolve = orx_test::HalTest;

constexpr uint32_t A8R8G8B8 = 8252, R5G6B5 = 4124, D24S8 = 8255, D24X8 = 8254, D16 = 4129;
constexpr uint32_t DEFERRED = 0x20, FAST = 0x40, CLEARED_FAR = 0x80;
constexpr uint32_t RESOLVE_COLOUR = 0x100000, RESOLVE_DEPTH = 0x200000, RESOLVE_PRESENT = 0x10000000;
constexpr uint32_t ENGINE_CHANGED = 0x1000000;

void MakeSurface(HAL_SURFACE& s, uint32_t format, uint32_t width, uint32_t height) {
    s.Format = format;
    s.Width = s.AlignedWidth = width;
    s.Height = s.AlignedHeight = height;
    s.BitsPerPixel = (format >> 8) & 0xFF;
    s.BytesPerPixel = s.BitsPerPixel / 8;
    s.Pool = 2;
}

// A device context with a render target and a depth surface (its hierarchical depth enabled), the resource
// engine's fill context behind recording doubles.
struct Targets {
    Targets() : device(std::make_unique<CONTEXT_3D>()) {
        hw.GpuCount = 1;
        hw.GpuInfo = gpu.data();
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.Current3D = device.get();
        device->owner = &hal;
        device->classWord = CONTEXT3D_CLASS_DEVICE;
        MakeSurface(rt, A8R8G8B8, 64, 48);
        MakeSurface(ds, D24S8, 64, 48);
        MakeSurface(zl1, D24X8, 8, 6);
        ds.HizCompanion = &zl1;
        ds.Bits2 = 0x3;
        rt.SurfaceId = 7;
        device->renderTargets[0] = &rt;
        device->renderTargetHandles[0] = 11;
        device->depthStencil = &ds;
        device->depthStencilHandle = 12;
        settings[DS_VKTDW_ZL1Buffer] = 0x40000000;
        orx_test::FillRecord() = {};
        orx_test::FillRecord().On = true;
        orx_test::Capture() = {};
        orx_test::Capture().On = true;
        orx_test::Capture().RealResolves = true;
    }
    ~Targets() {
        RemoveSurfaceListener(&rt, 0xFFFFFFFF, Context3DListenerKey(device.get()), 1);
        RemoveSurfaceListener(&other, 0xFFFFFFFF, Context3DListenerKey(device.get()), 1);
        engine.FillContext = nullptr;
        orx_test::FillRecord() = {};
        orx_test::Capture() = {};
    }
    bool Marked(uint32_t id) const {
        for (uint32_t m : orx_test::Capture().MarkedIds)
            if (m == id)
                return true;
        return false;
    }
    std::unique_ptr<CONTEXT_3D> device;
    std::array<HW_GPU_INFO, 1> gpu{};
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    HAL_SURFACE rt{}, ds{}, zl1{}, other{};
};

TEST_F(ClearResolve, TargetStateWordFollowsTheBoundPair) {
    struct Case {
        const char* name;
        uint32_t rtFormat, dsFormat;
        uint32_t dsWidth;
        bool bindDs, zl1Setting, zl1Enabled;
        uint32_t engineFlags;
        uint32_t w;
    } cases[] = {
        {"32-bit pair with stencil", A8R8G8B8, D24S8, 64, true, true, true, 0, 0x1 | 0x4 | 0x8 | 0x10 | 0x20},
        {"depth without stencil", A8R8G8B8, D24X8, 64, true, true, true, 0, 0x1 | 0x4 | 0x8 | 0x10},
        {"16-bit colour and depth", R5G6B5, D16, 64, true, true, true, 0, 0x1 | 0x10},
        {"sizes differ", A8R8G8B8, D24S8, 32, true, true, true, 0, 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80},
        {"no hierarchical depth setting", A8R8G8B8, D24S8, 64, true, false, true, 0, 0x4 | 0x8 | 0x10 | 0x20},
        {"hierarchical depth disabled", A8R8G8B8, D24S8, 64, true, true, false, 0, 0x4 | 0x8 | 0x10 | 0x20},
        {"hierarchical depth switched off", A8R8G8B8, D24S8, 64, true, true, true, 0x1, 0x4 | 0x8 | 0x10 | 0x20},
        {"no depth surface", A8R8G8B8, D24S8, 64, false, true, true, 0, 0x8},
    };
    for (const Case& k : cases) {
        Targets t;
        MakeSurface(t.rt, k.rtFormat, 64, 48);
        MakeSurface(t.ds, k.dsFormat, k.dsWidth, 48);
        t.ds.Bits2 = k.zl1Enabled ? 0x3 : 0;
        t.settings[DS_VKTDW_ZL1Buffer] = k.zl1Setting ? 0x40000000 : 0;
        t.device->targetEngineFlags = k.engineFlags;
        if (!k.bindDs)
            t.device->depthStencil = nullptr;
        EXPECT_EQ(UpdateTargetListeners(t.device.get(), 1), 0u);
        EXPECT_EQ(t.device->targetStateWord, k.w) << k.name;
        // Bit 0 came on from 0: the engine and update words say the target state changed.
        const bool changed = (k.w & 1) != 0;
        EXPECT_EQ((t.device->targetEngineFlags & ENGINE_CHANGED) != 0, changed) << k.name;
        EXPECT_EQ((t.device->targetUpdateWord & 1) != 0, changed) << k.name;
    }
}

// A target drawn through its resampled companion hands its resampling mode to the drawing path (the
// scissor, clip planes and position go through the resample transform); any other target hands on 0.
TEST_F(ClearResolve, ResampledTargetHandsItsModeToTheDrawingPath) {
    struct Case {
        const char* name;
        uint32_t kind;
        bool companion, resolved;
        uint32_t mode;
    } cases[] = {
        {"resampled target with its companion", 0x40, true, false, 7},
        {"companion already resolved", 0x40, true, true, 0},
        {"no companion", 0x40, false, false, 0},
        {"plain render target", 0, true, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Targets t;
        SHADER_SUPPORT support{};
        support.resampleWord = 0xEE;
        t.device->shaderSupport = &support;
        HAL_SURFACE companion{};
        companion.Flags2 = k.resolved ? 0x1 : 0;
        t.rt.KindFlags = k.kind;
        t.rt.Resampled = k.companion ? &companion : nullptr;
        t.rt.Attribute27 = 7;
        EXPECT_EQ(UpdateTargetListeners(t.device.get(), 1), 0u);
        EXPECT_EQ(support.resampleWord, k.mode);
        EXPECT_EQ(support.multisampleMode, k.mode);
        t.device->shaderSupport = nullptr;
    }
}

TEST_F(ClearResolve, HierarchicalStencilNeedsItsSettingsCompanionAndNoExcludedApplication) {
    HAL_SURFACE sl1{};
    struct Case {
        bool zl2, sl1Setting, companion;
        uint32_t chipType, application;
        bool sl1;
    } cases[] = {
        {true, true, true, 0, 0, true},   {false, true, true, 0, 0, false},  {true, false, true, 0, 0, false},
        {true, true, false, 0, 0, false}, {true, true, true, 9, 329, false}, {true, true, true, 9, 330, true},
    };
    for (const Case& k : cases) {
        Targets t;
        t.zl1.HizCompanion = k.companion ? &sl1 : nullptr;
        t.settings[DS_VKTDW_ZL2Enable] = k.zl2;
        t.settings[DS_VKTDW_SL1Buffer] = k.sl1Setting;
        t.gpu[0].Head.ChipType = k.chipType;
        t.hal.ApplicationId = k.application;
        UpdateTargetListeners(t.device.get(), 1);
        EXPECT_EQ((t.device->targetStateWord & CONTEXT3D_TARGET_SL1) != 0, k.sl1)
            << k.zl2 << k.sl1Setting << k.companion << " " << k.chipType << " " << k.application;
    }
}

TEST_F(ClearResolve, UnchangedPairIsSkippedUntilTheHierarchicalDepthBitMoves) {
    Targets t;
    UpdateTargetListeners(t.device.get(), 1);
    ASSERT_EQ(t.device->targetStateWord & 1, 1u);
    // Same pair, same enabled bit: the word stays as it is even when it was changed behind the update's back.
    t.device->targetStateWord = 0xABC;
    UpdateTargetListeners(t.device.get(), 0);
    EXPECT_EQ(t.device->targetStateWord, 0xABCu);
    // The enabled bit goes off: the word is recomputed without bit 0, and the seen bit follows.
    t.ds.Bits2 &= ~1u;
    UpdateTargetListeners(t.device.get(), 0);
    EXPECT_EQ(t.device->targetStateWord & 1, 0u);
    EXPECT_EQ(t.ds.Bits2 & 2, 0u);
    // Forced: recomputed whatever changed.
    t.device->targetStateWord = 0xABC;
    UpdateTargetListeners(t.device.get(), 1);
    EXPECT_EQ(t.device->targetStateWord, 0x3Cu);
}

TEST_F(ClearResolve, BrokenDeferredPairWaitsToBeResolvedFromEitherSide) {
    struct Case {
        const char* name;
        bool rtPartnerElsewhere, dsPartnerElsewhere, noResolveFlag;
        uint32_t engine;
    } cases[] = {
        {"render target's partner is another depth surface", true, false, false, 0x20},
        {"depth surface's partner is another target", false, true, false, 0x60},
        {"the target asks for no resolve", true, false, true, 0},
        {"the pair is intact", false, false, false, 0},
    };
    for (const Case& k : cases) {
        Targets t;
        HAL_SURFACE elsewhere{};
        if (k.rtPartnerElsewhere)
            t.rt.ClearPartner = &elsewhere;
        else if (!k.dsPartnerElsewhere) {
            t.rt.ClearPartner = &t.ds;
            t.ds.ClearPartner = &t.rt;
        }
        if (k.dsPartnerElsewhere)
            t.ds.ClearPartner = &elsewhere;
        if (k.noResolveFlag)
            t.rt.Flags2 |= 0x1;
        UpdateTargetListeners(t.device.get(), 1);
        EXPECT_EQ(t.device->targetEngineFlags & 0x60, k.engine) << k.name;
    }
}

TEST_F(ClearResolve, ListenerKeptOnTheRenderTargetWhileBothAreBound) {
    Targets t;
    CONTEXT_3D* c = t.device.get();
    UpdateTargetListeners(c, 1);
    EXPECT_EQ(t.rt.FirstListener.Flags, 4u);
    EXPECT_EQ(t.rt.FirstListener.KeyA, Context3DListenerKey(c));
    EXPECT_EQ(t.rt.FirstListener.KeyB, 1u);
    EXPECT_EQ(t.rt.FirstListener.Callback, &OnRenderTargetEvent);
    EXPECT_EQ(c->listenerMask & 0x2, 0x2u);
    // Without a depth surface the listener goes.
    c->depthStencil = nullptr;
    UpdateTargetListeners(c, 1);
    EXPECT_EQ(t.rt.FirstListener.Flags, 0u);
    EXPECT_EQ(c->listenerMask & 0x2, 0u);
    // A context whose class keeps no listeners adds none.
    c->depthStencil = &t.ds;
    c->classWord = CONTEXT3D_CLASS_BLIT;
    UpdateTargetListeners(c, 1);
    EXPECT_EQ(t.rt.FirstListener.Flags, 0u);
}

// The triangle of a resolve: over twice the target's size from just outside its corner.
void ExpectTriangle(const orx_test::FillDraw& d, float w, float h, float z, uint32_t colour) {
    EXPECT_EQ(d.PrimitiveType, 6u);
    EXPECT_EQ(d.PrimitiveCount, 1u);
    EXPECT_EQ(d.Stride, 20u);
    const float corners[3][2] = {{-0.5f, -0.5f}, {2 * w - 0.5f, -0.5f}, {-0.5f, 2 * h - 0.5f}};
    ASSERT_EQ(d.Positions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(d.Positions[i][0], corners[i][0]) << i;
        EXPECT_FLOAT_EQ(d.Positions[i][1], corners[i][1]) << i;
        EXPECT_FLOAT_EQ(d.Positions[i][2], z) << i;
        EXPECT_FLOAT_EQ(d.Positions[i][3], 1.0f) << i;
        EXPECT_EQ(d.Colours[i], colour) << i;
    }
}

TEST_F(ClearResolve, DeferredColourDrawnIntoTheRenderTargetThroughTheFillContext) {
    Targets t;
    HAL_SURFACE left{};
    t.ds.Flags2 = DEFERRED | FAST;
    t.ds.DeferredColor = 0xFF102030;
    t.rt.ClearPartner = &t.ds;
    t.ds.ClearPartner = &t.rt;
    ASSERT_EQ(ResolveDeferredColorClear(&t.hal, &t.rt, &t.ds), 0u);
    const auto& rec = orx_test::FillRecord();
    ASSERT_EQ(rec.Draws.size(), 1u);
    ExpectTriangle(rec.Draws[0], 64, 48, 0.0f, 0xFF102030);
    CONTEXT_3D* fill = t.engine.FillContext;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(rec.Draws[0].Context, fill);
    EXPECT_EQ(fill->renderTargets[0], &t.rt);
    EXPECT_EQ(fill->depthStencil, &t.ds);
    EXPECT_EQ(fill->renderTargetHandles[0], 0u);
    EXPECT_EQ(fill->colorWriteEnable[0], 15u);
    EXPECT_EQ(fill->renderStates[D3DRS_ZENABLE], 1u);
    EXPECT_EQ(fill->renderStates[D3DRS_ZWRITEENABLE], 0u);
    EXPECT_EQ(fill->stages[0].state[1], 2u);  // colour: select argument 1
    EXPECT_EQ(fill->stages[0].state[4], 2u);  // alpha: select argument 1
    EXPECT_EQ(fill->stages[0].state[16], 1u); // magnification: point
    EXPECT_EQ(fill->stages[0].state[17], 1u); // minification: point
    EXPECT_EQ(fill->stages[0].state[18], 0u); // mip: none
    EXPECT_EQ(fill->viewport.width, 64u);
    EXPECT_EQ(fill->viewport.height, 48u);
    EXPECT_EQ(fill->targetEngineFlags & 0x4, 0u); // on while drawing only
    EXPECT_EQ(fill->streams[0].cpuAddress, nullptr);
    // The pair is over: no partners, no deferred colour or fast depth; the device's context is current again
    // with its depth and colour-clear state marked.
    EXPECT_EQ(t.rt.ClearPartner, nullptr);
    EXPECT_EQ(t.ds.ClearPartner, nullptr);
    EXPECT_EQ(t.ds.Flags2 & (DEFERRED | FAST), 0u);
    EXPECT_EQ(t.hal.Current3D, t.device.get());
    for (uint32_t id : {1u, 193u, 88u, 91u, 103u, 104u, 105u, 140u, 142u, 69u, 2u, 7u, 208u, 206u, 207u, 13u})
        EXPECT_TRUE(t.Marked(id)) << id;
    // A slot a rectangle fill left behind is let go.
    fill->renderTargets[2] = &left;
    ASSERT_EQ(ResolveDeferredColorClear(&t.hal, &t.rt, &t.ds), 0u);
    EXPECT_EQ(fill->renderTargets[2], nullptr);
}

TEST_F(ClearResolve, FailedResolvesSelectTheDevicesContextAgain) {
    {
        Targets t;
        t.ds.Flags2 = DEFERRED;
        orx_test::FillRecord().DrawResult = 4;
        EXPECT_EQ(ResolveDeferredColorClear(&t.hal, &t.rt, &t.ds), 4u);
        EXPECT_EQ(t.hal.Current3D, t.device.get());
        EXPECT_EQ(t.ds.Flags2, 0u); // a failed draw still ends the deferred state
    }
    {
        Targets t;
        t.ds.Flags2 = DEFERRED;
        orx_test::FillRecord().RefuseCreate = true;
        t.rt.ClearPartner = &t.ds;
        t.ds.ClearPartner = &t.rt;
        EXPECT_EQ(ResolveDeferredColorClear(&t.hal, &t.rt, &t.ds), 4u);
        EXPECT_TRUE(orx_test::FillRecord().Draws.empty());
        EXPECT_EQ(t.hal.Current3D, t.device.get());
        // Nothing was drawn: the deferred clear and its pair are kept for a later resolve.
        EXPECT_EQ(t.ds.Flags2, DEFERRED);
        EXPECT_EQ(t.ds.ClearPartner, &t.rt);
        EXPECT_EQ(t.rt.ClearPartner, &t.ds);
        CLEAR_REQUEST request{};
        request.Flags = RESOLVE_COLOUR;
        request.Context3D = t.device.get();
        EXPECT_EQ(ResolveFastClears(&request), 4u);
        EXPECT_EQ(t.hal.Current3D, t.device.get());
    }
    {
        // A missing surface: nothing drawn.
        Targets t;
        EXPECT_EQ(ResolveDeferredColorClear(&t.hal, &t.rt, nullptr), 4u);
        EXPECT_EQ(ResolveDeferredColorClear(&t.hal, nullptr, &t.ds), 4u);
        EXPECT_TRUE(orx_test::FillRecord().Draws.empty());
    }
}

TEST_F(ClearResolve, FastClearsResolvedByRequestAndDepthSurfaceState) {
    struct Case {
        const char* name;
        uint32_t flags, before;
        bool draws;
        uint32_t colourWrite, depthWrite;
        float z;
        uint32_t after;
    } cases[] = {
        {"colour", RESOLVE_COLOUR, DEFERRED | FAST, true, 15, 0, 0.0f, FAST},
        {"depth", RESOLVE_DEPTH, DEFERRED | FAST, true, 0, 1, 0.5f, DEFERRED},
        {"colour and depth", RESOLVE_COLOUR | RESOLVE_DEPTH, DEFERRED | FAST, true, 15, 1, 0.5f, 0},
        {"present", RESOLVE_PRESENT, DEFERRED, true, 15, 0, 0.0f, CLEARED_FAR},
        {"colour, nothing deferred", RESOLVE_COLOUR, FAST, false, 0, 0, 0.0f, FAST},
        {"depth, not fast", RESOLVE_DEPTH, DEFERRED, false, 0, 0, 0.0f, DEFERRED},
    };
    for (const Case& k : cases) {
        Targets t;
        t.ds.Flags2 = k.before;
        t.ds.FastClearValue = 0xAB000000u | (16777215u / 2 + 1); // depth bits: 0.5
        t.ds.DeferredColor = 0xFF445566;
        CLEAR_REQUEST request{};
        request.Flags = k.flags;
        request.Context3D = t.device.get();
        ASSERT_EQ(ResolveFastClears(&request), 0u) << k.name;
        const auto& rec = orx_test::FillRecord();
        ASSERT_EQ(rec.Draws.size(), k.draws ? 1u : 0u) << k.name;
        EXPECT_EQ(t.ds.Flags2, k.after) << k.name;
        if (!k.draws)
            continue;
        ExpectTriangle(rec.Draws[0], 64, 48, k.z, 0xFF445566);
        CONTEXT_3D* fill = t.engine.FillContext;
        EXPECT_EQ(fill->renderTargets[0], &t.rt) << k.name;
        EXPECT_EQ(fill->renderTargetHandles[0], 11u) << k.name;
        EXPECT_EQ(fill->depthStencil, &t.ds) << k.name;
        EXPECT_EQ(fill->depthStencilHandle, 12u) << k.name;
        EXPECT_EQ(fill->colorWriteEnable[0], k.colourWrite) << k.name;
        EXPECT_EQ(fill->renderStates[D3DRS_ZENABLE], k.depthWrite) << k.name;
        EXPECT_EQ(fill->renderStates[D3DRS_ZWRITEENABLE], k.depthWrite) << k.name;
        EXPECT_EQ(fill->targetEngineFlags & 0x14, 0u) << k.name;
        EXPECT_EQ(t.hal.Current3D, t.device.get()) << k.name;
    }
}

// The listener: a present of the render target resolves the deferred colour through the engine clear and leaves
// the depth surface known to be cleared to 1.0; the release of the target makes the context forget it.
TEST_F(ClearResolve, RenderTargetEventsResolveOrForget) {
    Targets t;
    CONTEXT_3D* c = t.device.get();
    UpdateTargetListeners(c, 1);
    ASSERT_EQ(t.rt.FirstListener.Callback, &OnRenderTargetEvent);
    t.ds.Flags2 = DEFERRED | FAST;
    t.ds.DeferredColor = 0xFF0000FF;
    // Another event kind, or no deferred clear: nothing.
    NotifySurfaceListeners(&t.rt, 2, reinterpret_cast<void*>(uintptr_t{0x6000000}));
    EXPECT_TRUE(orx_test::FillRecord().Draws.empty());
    // Content used for a present (mask bits 0x6000000): flag 28, the colour drawn, the depth marked far.
    NotifySurfaceListeners(&t.rt, 4, reinterpret_cast<void*>(uintptr_t{0x6000000}));
    ASSERT_EQ(orx_test::FillRecord().Draws.size(), 1u);
    EXPECT_EQ(orx_test::FillRecord().Draws[0].Colours[0], 0xFF0000FFu);
    EXPECT_EQ(t.ds.Flags2 & (DEFERRED | CLEARED_FAR), CLEARED_FAR);
    // Content used otherwise (a copy): flag 20, the far mark not given.
    t.ds.Flags2 = DEFERRED;
    NotifySurfaceListeners(&t.rt, 4, nullptr);
    ASSERT_EQ(orx_test::FillRecord().Draws.size(), 2u);
    EXPECT_EQ(t.ds.Flags2, 0u);
    // Nothing deferred any more: a further use draws nothing.
    NotifySurfaceListeners(&t.rt, 4, nullptr);
    EXPECT_EQ(orx_test::FillRecord().Draws.size(), 2u);
    // Released: the context forgets its render target.
    NotifySurfaceListeners(&t.rt, 1, nullptr);
    EXPECT_EQ(c->renderTargets[0], nullptr);
    EXPECT_EQ(c->listenerMask & 0x2, 0u);
    // Events of another key b or of a surface that is not the render target change nothing.
    c->renderTargets[0] = &t.rt;
    EXPECT_EQ(OnRenderTargetEvent(&t.rt, 1, Context3DListenerKey(c), 2, nullptr), 0u);
    EXPECT_EQ(OnRenderTargetEvent(&t.other, 1, Context3DListenerKey(c), 1, nullptr), 0u);
    EXPECT_EQ(c->renderTargets[0], &t.rt);
}

// A deferred clear on the pair, then another depth surface bound: the next clear draws the stored colour into
// the old render target before its own work.
TEST_F(ClearResolve, RebindingLeavesAResolveThatTheNextClearDraws) {
    Targets t;
    CONTEXT_3D* c = t.device.get();
    t.ds.Flags2 = DEFERRED | FAST;
    t.ds.DeferredColor = 0xFF778899;
    t.rt.ClearPartner = &t.ds;
    t.ds.ClearPartner = &t.rt;
    HAL_SURFACE second{};
    MakeSurface(second, D24S8, 64, 48);
    c->depthStencil = &second;
    UpdateTargetListeners(c, 0);
    ASSERT_EQ(c->targetEngineFlags & 0x60, 0x20u);
    CONTEXT3D_RECT rect{0, 0, 64, 48};
    CLEAR_REQUEST request{};
    request.Flags = CLEAR_FLAG_TARGET;
    request.Targets[0] = &t.rt;
    request.Context3D = c;
    request.Rect = &rect;
    orx_test::Capture().Steps.clear();
    EngineClear(&t.hal, &request);
    ASSERT_GE(orx_test::FillRecord().Draws.size(), 1u);
    ExpectTriangle(orx_test::FillRecord().Draws[0], 64, 48, 0.0f, 0xFF778899);
    EXPECT_EQ(orx_test::FillRecord().Draws[0].Context, t.engine.FillContext);
    EXPECT_EQ(c->targetEngineFlags & 0x20, 0u);
    EXPECT_EQ(t.rt.ClearPartner, nullptr);
    EXPECT_EQ(t.ds.Flags2 & DEFERRED, 0u);
}

} // namespace
