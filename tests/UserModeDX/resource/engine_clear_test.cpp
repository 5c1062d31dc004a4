// The engine clear: depth-stencil packing against the depth formats' definitions, the special requests, the
// choice of steps by the depth surface's fast-clear state (with and without stencil) and the automatic
// clears, the rule for a clear without usable hierarchical depth, the hierarchical-depth entry encoding and the
// hierarchical fills' command words, and the bad-rectangle answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/clear_doubles.h"
#include "doubles/command_doubles.h"
#include "platform/adapter/command_processor.h"

namespace engine_clear_test {

namespace {

using EngineClearTest = orx_test::HalTest;

// Bits 8 to 15 of a format code hold its bits per pixel, which Surface reads back: 8252 is 0x203C,
// so 0x20 or 32 bits, and 4129 is 0x1021, so 0x10 or 16 bits.
constexpr uint32_t A8R8G8B8 = 8252, D16 = 4129, D24X8 = 8254, D24S8 = 8255;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

struct Surface {
    // The surface has no padding: aligned sizes equal the plain ones and the pitch follows from
    // the format. A 64-wide A8R8G8B8 surface gets 4 bytes per pixel and a pitch of 256, a D16 one
    // 2 bytes and 128.
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t kind = 0) {
        s.Format = format;
        s.Pool = 2;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = s.BitsPerPixel / 8;
        s.Pitch = s.AlignedPitch = width * s.BytesPerPixel;
        s.PixelFormat.BitCount = s.BitsPerPixel;
        s.KindFlags = kind;
    }
    // Zeroed before the constructor body runs, so whatever the body leaves out, such as the
    // companion pointers and Flags2, starts null or zero and a test sets just the state it needs.
    HAL_SURFACE s{};
};

// The HAL context under test, wired to its own members: hw, engine, feature and settings are
// reached by pointer, so a test may change them after construction. Those pointers would go stale
// in a copy; the unique_ptr and the declared destructor rule out copying and moving.
struct Context {
    Context() : gpu(new HW_GPU_INFO[1]()) {
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        // The bound is inclusive because the table is indexed by bytes per pixel itself, up to the
        // maximum. Both shapes multiply to the 4096 bytes set above: 64 bytes by 64 rows for 0 and
        // 1 byte per pixel, 256 bytes by 16 rows for larger pixels.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hw.FeatureWord = &feature;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        settings[DS_VKTDW_OptionACEnable] = 1;
        // Recorder and Capture are shared by the whole test program, so building a Context starts
        // both afresh. A second Context in the same test therefore wipes what the first one
        // recorded, and Capture must be switched on after the Context is built.
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        orx_test::Capture() = {};
    }
    // Capture holds a pointer to the depth surface of a Bound, so it is emptied here before the
    // next test can see that pointer.
    ~Context() {
        orx_test::Recorder() = {};
        orx_test::Capture() = {};
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    uint32_t feature = 0;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
};

// A render target and a depth surface bound in a 3D context, with the depth's companions.
struct Bound {
    // Must be built after the Context, whose constructor resets Capture and would drop the
    // DepthStencil pointer stored below.
    explicit Bound(uint32_t dsFormat)
        : rt(A8R8G8B8, 64, 64), ds(dsFormat, 64, 64, SURFACE_KIND_DEPTH_BUFFER), zl1(D24X8, 64, 64),
          sl1(D24X8, 64, 64) {
        // The companions form a chain: the depth surface leads to zl1, and zl1 leads to sl1. Tests
        // cut the chain at either link to take the hierarchical stencil, or both companions, away.
        ds.s.HizCompanion = &zl1.s;
        zl1.s.HizCompanion = &sl1.s;
        // The automatic clears depend on this bit of the render target; the end of the step test
        // removes it to show that they then stay off.
        rt.s.Flags2 = 0x10;
        context.renderTargets[0] = &rt.s;
        context.depthStencil = &ds.s;
        orx_test::Capture().DepthStencil = &ds.s;
    }
    // Builds a request for both surfaces, with the flags choosing what is cleared: 1 for colour, 2
    // for depth, 4 for stencil. The request points at the Bound's own rect, context and surfaces,
    // so it must not outlive the Bound, and a later change to rect shows through it.
    CLEAR_REQUEST Request(uint32_t flags, float depth = 0.5f, uint32_t stencil = 0) {
        CLEAR_REQUEST r{};
        r.Flags = flags;
        r.Targets[0] = &rt.s;
        r.FillValues[0][0] = 0xFF336699;
        for (auto& m : r.WriteMasks)
            m[0] = m[1] = m[2] = m[3] = 0xFFFFFFFF;
        r.DepthStencil = &ds.s;
        r.Depth = depth;
        r.Stencil = stencil;
        r.Context3D = &context;
        r.Rect = &rect;
        return r;
    }
    Surface rt, ds, zl1, sl1;
    CONTEXT_3D context{};
    CONTEXT3D_RECT rect{0, 0, 64, 64};
};

// Calls the packing step directly, without EngineClear, and reads the packed value and mask that
// it leaves in the request.
TEST_F(EngineClearTest, PackingByFormatDepthStencilAndFlags) {
    // Depth is scaled by the format's largest value and cut, not rounded: 0.1 in D16 is 6553.5 and
    // gives 0x1999, and 0.5 in 24 bits is 8388607.5 and gives 0x7FFFFF. Values outside 0 to 1 are
    // clamped, and NaN becomes 0. Stencil keeps its low 8 bits and moves to the top byte, so 0x1AB
    // gives 0xAB000000. In the 24-bit formats the mask covers the parts being cleared; D16 gets
    // all ones.
    struct Row {
        uint32_t format;
        float depth;
        uint32_t stencil, flags;
        uint32_t value, mask;
    } rows[] = {
        {D16, 0.1f, 0, 2, 0x1999, 0xFFFFFFFF},           {D16, 1.0f, 0, 2, 0xFFFF, 0xFFFFFFFF},
        {D24X8, 0.5f, 0, 2, 0x7FFFFF, 0x00FFFFFF},       {D24S8, -1.0f, 0, 2, 0, 0x00FFFFFF},
        {D24S8, 2.0f, 0, 2, 0xFFFFFF, 0x00FFFFFF},       {D24S8, NaN, 0, 2, 0, 0x00FFFFFF},
        {D24S8, Inf, 0, 2, 0xFFFFFF, 0x00FFFFFF},        {D24S8, -Inf, 0, 2, 0, 0x00FFFFFF},
        {D24S8, 0.0f, 0x1AB, 4, 0xAB000000, 0xFF000000}, {D24S8, 1.0f, 0x12, 6, 0x12FFFFFF, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.format << " " << r.depth << " " << r.flags);
        Context c;
        Surface ds(r.format, 64, 64, SURFACE_KIND_DEPTH_BUFFER);
        CLEAR_REQUEST q{};
        q.Flags = r.flags;
        q.DepthStencil = &ds.s;
        q.Depth = r.depth;
        q.Stencil = r.stencil;
        PackClearDepthStencil(&c.hal, &q);
        EXPECT_EQ(q.PackedDepthStencil, r.value);
        EXPECT_EQ(q.DepthStencilMask, r.mask);
    }
    // A kind-8 context keeps the request's own mask.
    Context c;
    c.hal.Kind = HAL_CONTEXT_KIND_SHARED;
    Surface ds(D24S8, 64, 64, SURFACE_KIND_DEPTH_BUFFER);
    CLEAR_REQUEST q{};
    q.Flags = 2;
    q.DepthStencil = &ds.s;
    // This pattern differs from the 0x00FFFFFF that the rows above expect for a depth clear of a
    // 24-bit format, so finding it unchanged shows that the packing did not overwrite it.
    q.DepthStencilMask = 0x00FF00FF;
    PackClearDepthStencil(&c.hal, &q);
    EXPECT_EQ(q.DepthStencilMask, 0x00FF00FFu);
    // A whole stencil clear is recorded on the surface; a partial one forgets it.
    CONTEXT3D_RECT whole{0, 0, 64, 64}, part{0, 0, 8, 8};
    q.Flags = 4;
    q.Stencil = 0x7F;
    q.Rect = &whole;
    PackClearDepthStencil(&c.hal, &q);
    EXPECT_EQ(ds.s.StencilKnown, 1u);
    EXPECT_EQ(ds.s.StencilValue, 0x7Fu);
    // Only the rectangle changes, to 8 x 8 of the 64 x 64 surface. The surface no longer holds one
    // stencil value throughout as far as the record can tell, so StencilKnown must fall from 1 to
    // 0.
    q.Rect = &part;
    PackClearDepthStencil(&c.hal, &q);
    EXPECT_EQ(ds.s.StencilKnown, 0u);
}

TEST_F(EngineClearTest, NearFarPatchTurnsDepthsAbove099IntoTheFarPlane) {
    // The two depths stand on either side of a strict comparison: 0.995 is above the threshold,
    // while 0.99 equals it and must be left alone.
    for (float depth : {0.995f, 0.99f}) {
        Context c;
        c.settings[DS_VKTDW_GamePatchFlags_0L] = 1u << 15;
        Bound b(D24X8);
        // A whole depth clear with a usable hierarchical depth, of a surface known cleared to 1.0.
        b.context.targetStateWord =
            CONTEXT3D_TARGET_ZL1 | CONTEXT3D_TARGET_DEPTH32 | CONTEXT3D_TARGET_COLOUR32 | CONTEXT3D_TARGET_BOTH;
        b.ds.s.Flags2 = 0x80;
        orx_test::Capture().On = true;
        CLEAR_REQUEST q = b.Request(2, depth);
        EngineClear(&c.hal, &q);
        // The comparison has to stay in single precision. 0.99f is about 0.99000001, so against
        // the double 0.99 it would count as above. The same difference reaches the packed value:
        // 0.99f scales to 16609443, the double 0.99 to 16609442.
        const bool above = depth > 0.99f;
        // 0.99 (as the single-precision value it is) packs by the plain rule.
        EXPECT_EQ(q.PackedDepthStencil, above ? 0xFFFFFFu : static_cast<uint32_t>(double{0.99f} * 16777215.0)) << depth;
        EXPECT_EQ(q.Depth, above ? 1.0f : depth);
        // A depth taken to the far plane is a clear to 1.0 in every step: the hierarchical fill is skipped on a
        // surface already cleared to 1.0, which stays marked so; any other depth fills it and drops the mark.
        EXPECT_EQ(orx_test::Capture().Joined(), above ? "< D MARK >" : "< Z D MARK >") << depth;
        EXPECT_EQ(b.ds.s.Flags2 & 0x80, above ? 0x80u : 0u) << depth;
    }
}

// Each row seeds the depth surface's state, runs one whole clear and compares the captured steps
// as a string. With colour and depth asked for and nothing pending or fast, no automatic clear
// gives "< C Z D MARK >"; autoZ drops the D step and leaves bit 0x40 set; autoZ with autoD also
// replaces C by MARKC and sets bit 0x20 as well.
TEST_F(EngineClearTest, WholeClearStepsByDepthStateAndAutomaticClears) {
    // The hierarchical stencil is usable only beside stencil.
    constexpr uint32_t W_NO_STENCIL =
        CONTEXT3D_TARGET_ZL1 | CONTEXT3D_TARGET_DEPTH32 | CONTEXT3D_TARGET_COLOUR32 | CONTEXT3D_TARGET_BOTH;
    constexpr uint32_t W_STENCIL = W_NO_STENCIL | CONTEXT3D_TARGET_STENCIL | CONTEXT3D_TARGET_SL1;
    struct Row {
        // pending and fast seed bits 0x20 and 0x40 of the depth surface's Flags2 before the clear,
        // and f is the request's flag word. The same two bits are compared with dsFlagsAfter once
        // the clear is done.
        bool stencil, pending, fast;
        uint32_t f;
        bool autoZ, autoD;
        const char* steps;
        uint32_t dsFlagsAfter; // bits 0x20, 0x40 of the depth surface's second flag word
    } rows[] = {
        // Without stencil: only the colour and depth bits count.
        {false, true, true, 1, false, false, "X", 0x60},
        {false, true, false, 2, false, false, "X", 0x20},
        {false, true, true, 3, false, false, "< Z MARK MARKC >", 0x60},
        {false, true, false, 3, false, false, "< MARKC Z D MARK >", 0x20},
        {false, false, true, 1, true, true, "< C >", 0x40},
        {false, false, true, 2, true, false, "< Z MARK >", 0x40},
        {false, false, true, 2, false, false, "< Z D MARK >", 0},
        {false, false, true, 3, true, false, "< C Z MARK >", 0x40},
        {false, false, true, 3, false, false, "< C Z D MARK >", 0},
        {false, false, false, 2, false, false, "< Z D MARK >", 0},
        {false, false, false, 3, true, true, "< MARKC Z MARK >", 0x60},
        {false, false, false, 3, true, false, "< C Z MARK >", 0x40},
        {false, false, false, 3, false, false, "< C Z D MARK >", 0},
        {false, false, false, 7, false, false, "< C Z D MARK >", 0},
        {false, false, false, 0, true, true, "", 0},
        // With stencil: all three bits.
        {true, true, false, 7, false, false, "< MARKC Z S D MARK >", 0x20},
        {true, true, true, 7, false, false, "< Z S MARK MARKC >", 0x60},
        {true, true, true, 6, true, true, "X", 0x60},
        {true, false, true, 1, false, false, "< C >", 0x40},
        {true, false, true, 2, false, false, "X", 0x40},
        {true, false, true, 5, false, false, "X", 0x40},
        {true, false, true, 6, true, false, "< Z S MARK >", 0x40},
        {true, false, true, 6, false, false, "< Z S D MARK >", 0},
        {true, false, true, 7, true, false, "< C Z S MARK >", 0x40},
        {true, false, false, 2, false, false, "< Z D MARK >", 0},
        {true, false, false, 3, false, false, "< C Z D MARK >", 0},
        {true, false, false, 4, false, false, "< S D >", 0},
        {true, false, false, 5, false, false, "< C S D >", 0},
        {true, false, false, 6, true, false, "< Z S MARK >", 0x40},
        {true, false, false, 7, true, true, "< MARKC Z S MARK >", 0x60},
        {true, false, false, 7, false, false, "< C Z S D MARK >", 0},
        {true, false, false, 0, false, false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "stencil " << r.stencil << " pending " << r.pending << " fast " << r.fast
                                        << " F " << r.f << " autoZ " << r.autoZ << " autoD " << r.autoD);
        Context c;
        c.settings[DS_VKTDW_AutoZClear] = r.autoZ;
        c.settings[DS_VKTDW_AutoDClear] = r.autoD;
        Bound b(r.stencil ? D24S8 : D24X8);
        b.context.targetStateWord = r.stencil ? W_STENCIL : W_NO_STENCIL;
        // Bit 0x80, the mark for a surface cleared to 1.0, is set in each row. The requested depth
        // is 0.5, so the check below can tell whether the depth steps dropped it.
        b.ds.s.Flags2 = (r.pending ? 0x20u : 0u) | (r.fast ? 0x40u : 0u) | 0x80u;
        orx_test::Capture().On = true;
        CLEAR_REQUEST q = b.Request(r.f, 0.5f, 3);
        // Success is 0 even when the request asks for nothing, as in the rows with f of 0 and an
        // empty step string.
        EXPECT_EQ(EngineClear(&c.hal, &q), 0u);
        EXPECT_EQ(orx_test::Capture().Joined(), r.steps);
        EXPECT_EQ(b.ds.s.Flags2 & 0x60, r.dsFlagsAfter);
        // Looking for the single letter works because no other step name in this table contains a
        // capital Z. A new step name with that letter would upset the checks that depend on this
        // flag.
        const bool depthStep = std::string(r.steps).find('Z') != std::string::npos;
        // FAR: a clear to 0.5 forgets the far-plane bit wherever the depth steps ran.
        EXPECT_EQ((b.ds.s.Flags2 & 0x80) != 0, !depthStep);
        // The stored clear value is compared just where this clear ran the depth step and left bit
        // 0x40 set. Where the bit merely survived, as in a colour clear of a fast-cleared surface,
        // nothing new was stored to compare with.
        if ((r.dsFlagsAfter & 0x40) && depthStep) {
            EXPECT_EQ(b.ds.s.FastClearValue, q.PackedDepthStencil);
        }
        // True when bit 0x20 was set by this very clear. Then the two surfaces must name each
        // other as partners. Rows that begin with the bit set expect null, since the test seeds
        // the bit without linking the surfaces.
        const bool deferredNow = !r.pending && (r.dsFlagsAfter & 0x20);
        EXPECT_EQ(b.ds.s.ClearPartner, deferredNow ? &b.rt.s : nullptr);
        EXPECT_EQ(b.rt.s.ClearPartner, deferredNow ? &b.ds.s : nullptr);
        // The colour is stored when the clear becomes deferred, and stored again when an already
        // pending surface gets another colour and depth clear. A request handed over whole as "X"
        // is left out.
        if (deferredNow || (r.pending && (r.f & 3) == 3 && std::string(r.steps) != "X")) {
            EXPECT_EQ(b.ds.s.DeferredColor, 0xFF336699u);
        }
        // This limits which ids may be marked but does not require one, so a row that marks
        // nothing passes.
        for (uint32_t id : orx_test::Capture().MarkedIds)
            EXPECT_TRUE(id == 206 || id == 207 || id == 13) << id;
    }
    // A depth clear to 1.0 of a surface known cleared to 1.0 skips the hierarchical fill, and keeps the bit.
    Context c;
    Bound b(D24X8);
    b.context.targetStateWord = W_NO_STENCIL;
    b.ds.s.Flags2 = 0x80;
    orx_test::Capture().On = true;
    // The same clear to 0.5 in the table gives "< Z D MARK >"; going to 1.0 takes away just the Z
    // step.
    CLEAR_REQUEST q = b.Request(2, 1.0f);
    EngineClear(&c.hal, &q);
    EXPECT_EQ(orx_test::Capture().Joined(), "< D MARK >");
    EXPECT_EQ(b.ds.s.Flags2 & 0x80, 0x80u);
    // Without the render target's bit 0x10 the automatic clears stay off.
    Context c2;
    c2.settings[DS_VKTDW_AutoZClear] = c2.settings[DS_VKTDW_AutoDClear] = 1;
    Bound b2(D24X8);
    // With the bit present, the same state and settings give "< MARKC Z MARK >" in the table.
    // Without it the clear falls back to the plain steps, although both settings are on.
    b2.rt.s.Flags2 = 0;
    b2.context.targetStateWord = W_NO_STENCIL;
    // Building c2 has already emptied Capture, so the steps of the clear before it are not part of
    // the string compared below.
    orx_test::Capture().On = true;
    CLEAR_REQUEST q2 = b2.Request(3);
    EngineClear(&c2.hal, &q2);
    EXPECT_EQ(orx_test::Capture().Joined(), "< C Z D MARK >");
}

// Without a usable ZL1, colour and depth are filled in separate bracketed groups, "< C > < D >",
// where the hierarchical path uses one group for the whole clear. Small rectangles, resampling and
// the feature word then decide between these fills and "X".
TEST_F(EngineClearTest, PartialClearsAndClearsWithoutHierarchicalDepth) {
    struct Row {
        const char* name;
        // w is the raw target state word. 0x1D and 0x1C differ in bit 0, which makes ZL1 usable.
        // 0x0C also lacks bit 0x10, and a request for colour and depth then fills colour alone.
        uint32_t w, f;
        CONTEXT3D_RECT rect;
        uint32_t resampleMode, feature;
        uint32_t dsFormat;
        const char* steps;
    } rows[] = {
        {"usable ZL1, part: 3D engine", 0x1D, 3, {0, 0, 32, 32}, 0, 0, D24X8, "X"},
        {"no ZL1, whole: fills", 0x1C, 3, {0, 0, 64, 64}, 0, 0, D24X8, "< C > < D >"},
        {"no ZL1, colour only", 0x1C, 1, {0, 0, 64, 64}, 0, 0, D24X8, "< C >"},
        {"no ZL1, nothing bound beside: colour", 0x0C, 3, {0, 0, 64, 64}, 0, 0, D24X8, "< C >"},
        {"no ZL1, resampled part: 3D engine", 0x1C, 1, {0, 0, 8, 8}, 1, 0, D24X8, "X"},
        {"no ZL1, resampled whole: fills", 0x1C, 1, {0, 0, 64, 64}, 1, 0, D24X8, "< C >"},
        {"no ZL1, part, D24 fast fills: 3D engine", 0x1C, 2, {0, 0, 8, 8}, 0, 0x40000, D24S8, "X"},
        {"no ZL1, part, D16: fills", 0x1C, 2, {0, 0, 8, 8}, 0, 0x40000, D16, "< D >"},
        {"no ZL1, part, no feature: fills", 0x1C, 3, {0, 0, 8, 8}, 0, 0, D24S8, "< C > < D >"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Context c;
        // The hardware description points at this member, so setting it after the Context is built
        // still takes effect. With 0x40000 set, a partial depth clear of D24S8 goes to "X" while
        // D16 is still filled.
        c.feature = r.feature;
        Bound b(r.dsFormat);
        b.context.targetStateWord = r.w;
        b.context.targetResampleMode = r.resampleMode;
        b.rect = r.rect;
        orx_test::Capture().On = true;
        CLEAR_REQUEST q = b.Request(r.f);
        EXPECT_EQ(EngineClear(&c.hal, &q), 0u);
        EXPECT_EQ(orx_test::Capture().Joined(), r.steps);
    }
}

TEST_F(EngineClearTest, SpecialRequestsRunAlone) {
    struct Row {
        uint32_t flags;
        bool sl1;
        const char* steps;
    } rows[] = {
        {0x100000, true, "RESOLVE"},
        {0x200000, true, "RESOLVE"},
        {0x10000000, true, "RESOLVE"},
        {0x20000000, true, "< D Z S >"},
        {0x20000000, false, "< D Z >"},
        {0x8, true, "< S >"},
        {0x8, false, ""},
        {0x40000000, true, "< Z >"},
        {0x800000, true, "BLT"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags);
        Context c;
        Bound b(D24S8);
        // Cutting the chain at zl1 removes the S step: the 0x20000000 request shrinks to "< D Z
        // >", and the 0x8 request has nothing left to do and captures no step, not even the
        // brackets.
        if (!r.sl1)
            b.zl1.s.HizCompanion = nullptr;
        HAL_SURFACE companion{};
        // The render target gets a resampled companion so that the 0x800000 row can watch it. The
        // pointer is detached while the blit runs and must be back afterwards; the other rows must
        // leave it as it was.
        b.rt.s.Resampled = &companion;
        orx_test::Capture().On = true;
        // The colour flag is added to each special request, yet no expected string has a C step:
        // the special bit wins and the ordinary clear does not run beside it.
        CLEAR_REQUEST q = b.Request(r.flags | 1);
        q.Rect = nullptr; // special requests need no rectangle
        EngineClear(&c.hal, &q);
        EXPECT_EQ(orx_test::Capture().Joined(), r.steps);
        EXPECT_EQ(b.rt.s.Resampled, &companion);
        if (r.flags == 0x800000) {
            EXPECT_TRUE(orx_test::Capture().BltSawDetached);
        }
        // The request came in with a depth of 0.5, so these values show that the reset replaces
        // it: depth goes to 1.0, packed as 0xFFFFFF with zero stencil, and the full mask makes the
        // fill write the stencil byte too.
        if (r.flags == 0x20000000) {
            EXPECT_EQ(orx_test::Capture().FillValue, 0xFFFFFFu);
            EXPECT_EQ(orx_test::Capture().FillMask, 0xFFFFFFFFu);
            EXPECT_EQ(q.Depth, 1.0f);
        }
    }
    // The reset without a ZL1 does nothing.
    Context c;
    Bound b(D24S8);
    // Unlike the empty answers above, the brackets are still captured here with nothing between
    // them, and the call reports success.
    b.ds.s.HizCompanion = nullptr;
    orx_test::Capture().On = true;
    CLEAR_REQUEST q = b.Request(0x20000000);
    EXPECT_EQ(EngineClear(&c.hal, &q), 0u);
    EXPECT_EQ(orx_test::Capture().Joined(), "< >");
}

TEST_F(EngineClearTest, BadRectanglesAreRefusedBeforeAnyStep) {
    // Right and bottom are exclusive, so 64 is the largest legal edge and 65 is refused. The rows
    // are an empty width, swapped left and right, swapped top and bottom, a negative left edge,
    // and one unit too far on either axis.
    const CONTEXT3D_RECT bad[] = {{4, 4, 4, 8},  {8, 0, 2, 4},   {0, 8, 4, 2},
                                  {-1, 0, 4, 4}, {0, 0, 65, 64}, {0, 0, 64, 65}};
    for (const CONTEXT3D_RECT& r : bad) {
        Context c;
        Bound b(D24S8);
        // With this word a whole clear would run the fills, so the empty capture shows that the
        // rectangle was checked before the first of them.
        b.context.targetStateWord = 0x1C;
        b.rect = r;
        orx_test::Capture().On = true;
        CLEAR_REQUEST q = b.Request(7);
        EXPECT_EQ(EngineClear(&c.hal, &q), 1u);
        EXPECT_EQ(orx_test::Capture().Joined(), "");
    }
    Context c;
    Bound b(D24S8);
    orx_test::Capture().On = true;
    CLEAR_REQUEST q = b.Request(1);
    // An ordinary colour clear needs its rectangle, so null is answered like a bad one, while the
    // special requests above accept it.
    q.Rect = nullptr;
    EXPECT_EQ(EngineClear(&c.hal, &q), 1u);
    EXPECT_EQ(orx_test::Capture().Joined(), "");
}

// In each row E1 is E0 shifted right by two with the top four bits cleared: 0x3C000000 gives
// 0x0F000000. The inputs out of range take the entry of the nearer end, and NaN takes that of 0.
// For 1e-5 the 24-bit depth is 167.77 cut to 167, or 0xA7, which shows in the low byte of E0.
TEST_F(EngineClearTest, HierarchicalDepthEntries) {
    struct Row {
        float z;
        uint32_t e0, e1;
    } rows[] = {
        {0.0f, 0x1C000000, 0x07000000},  {1.0f, 0x3C000000, 0x0F000000}, {2.0f, 0x3C000000, 0x0F000000},
        {-1.0f, 0x1C000000, 0x07000000}, {NaN, 0x1C000000, 0x07000000},  {0.25f, 0xC3FFDFFF, 0x00FFF7FF},
        {0.75f, 0x20006000, 0x08001800}, // bit 23 set: flipped
        {1e-5f, 0xDC5380A7, 0x0714E029}, // below 2^11: the small form
    };
    for (const Row& r : rows) {
        uint32_t e0 = 0, e1 = 0;
        EncodeHierarchicalDepth(r.z, &e0, &e1);
        EXPECT_EQ(e0, r.e0) << r.z;
        EXPECT_EQ(e1, r.e1) << r.z;
    }
}

TEST_F(EngineClearTest, HierarchicalFillWordsAndProcessorFill) {
    // A 1280 x 1024 ZL1 under a quarter turn is filled 1024 wide and 1280 high: W = 8a, H = 10b.
    Context c;
    Bound b(D24X8);
    b.zl1.s.Width = 1280;
    b.zl1.s.Height = 1024;
    b.zl1.s.AlignedAddress = 0x00300000;
    b.rt.s.Bits = 16u << 8; // rotation code 16
    uint32_t a = 0, rows = 0;
    // The tile size comes from the service itself, so the expected pitch and extent follow the
    // table filled in by Context. Each tile of entries stands for 128 x 128 of the surface: 1024 /
    // 128 gives 8 across and 1280 / 128 gives 10 down.
    ResourceEngineGetTileSize(&c.hal, D24X8, &a, &rows);
    ASSERT_GT(a, 0u);
    CLEAR_REQUEST q = b.Request(2, 1.0f);
    ASSERT_EQ(FillHierarchicalDepth(&c.hal, &q), 0u);
    // This is a reference to the shared recorder, so it also shows the packets of the later calls
    // in this test.
    const auto& rec = orx_test::Recorder();
    ASSERT_EQ(rec.Packets.size(), 1u);
    const auto& w = rec.Packets[0].Words;
    // The 70 words are a header with 64 values, which are sixteen copies of the four-word entry,
    // then a second header with the address, the pitch word, the origin and the extent.
    ASSERT_EQ(w.size(), 70u);
    EXPECT_EQ(w[0], 0x90FC2300u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(w[1 + 4 * i], 0u);
        EXPECT_EQ(w[2 + 4 * i], 0u);
        EXPECT_EQ(w[3 + 4 * i], 0x3C000000u);
        EXPECT_EQ(w[4 + 4 * i], 0x0F000000u);
    }
    EXPECT_EQ(w[65], 0x44F0027Du);
    EXPECT_EQ(w[66], 0x00300000u);
    EXPECT_EQ(w[67], 0x50000u + 4 * 8 * a);
    EXPECT_EQ(w[68], 0u);
    EXPECT_EQ(w[69], (10 * rows) << 16 | 8 * a);
    // The one reference sits on word 66, the address, so that is where the surface's final place
    // gets patched in.
    ASSERT_EQ(rec.References.size(), 1u);
    EXPECT_EQ(rec.References[0].DriverId, 48u);
    EXPECT_EQ(rec.References[0].WordIndex, 66u);
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"pipeline 2", "pipeline 2"}));

    // The stencil companion takes zero entries; without a depth surface: 4.
    orx_test::Recorder().Packets.clear();
    // The request still asks for a depth of 1.0, so zero entries show that the stencil fill does
    // not take its values from the depth.
    ASSERT_EQ(FillHierarchicalStencil(&c.hal, &q), 0u);
    ASSERT_EQ(rec.Packets.size(), 1u);
    for (uint32_t i = 1; i <= 64; ++i)
        EXPECT_EQ(rec.Packets[0].Words[i], 0u);
    q.DepthStencil = nullptr;
    EXPECT_EQ(FillHierarchicalDepth(&c.hal, &q), 4u);
    EXPECT_EQ(FillHierarchicalStencil(&c.hal, &q), 4u);

    // With the CPU-blit setting every entry of the companion's memory holds {0, 0, E0, E1}.
    Context cpu;
    cpu.settings[DS_VKTDW_UseCPUBlt] = 1;
    Bound d(D24X8);
    d.zl1.s.Width = 256;
    d.zl1.s.Height = 128;
    // 256 x 128 covers 2 x 1 tiles, and a 4096-byte tile holds 256 entries of 16 bytes, so 512
    // entries or 8192 bytes. The 8 extra words in the buffer are there to catch a fill that runs
    // past the end.
    const uint32_t entries = 2 * 1 * 256;
    std::vector<uint32_t> memory(entries * 4 + 8, 0xC5C5C5C5);
    d.zl1.s.CpuAddress = memory.data();
    d.zl1.s.Size = entries * 16;
    CLEAR_REQUEST z0 = d.Request(2, 0.0f);
    // The fill must also work without a render target, from which the rotation is read in the
    // first part.
    z0.Targets[0] = nullptr;
    ASSERT_EQ(FillHierarchicalDepth(&cpu.hal, &z0), 0u);
    for (uint32_t i = 0; i < entries; ++i) {
        ASSERT_EQ(memory[4 * i], 0u);
        ASSERT_EQ(memory[4 * i + 1], 0u);
        ASSERT_EQ(memory[4 * i + 2], 0x1C000000u);
        ASSERT_EQ(memory[4 * i + 3], 0x07000000u);
    }
    EXPECT_EQ(memory[entries * 4], 0xC5C5C5C5u);
    // The processor writes the memory itself, so no packet may appear and the recorder holds just
    // the wait for an idle engine.
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    EXPECT_EQ(orx_test::Recorder().Events, std::vector<std::string>{"idle"});
}

// Feeds the recorded words to the command processor model and inspects the memory it fills, so the
// packet is tested by its effect as well as by its layout.
TEST_F(EngineClearTest, HierarchicalDepthFillReadBackFromTheModel) {
    for (float z : {0.0f, 1.0f, 0.25f}) {
        Context c;
        Bound b(D24X8);
        b.zl1.s.Width = 256;
        b.zl1.s.Height = 256;
        b.zl1.s.AlignedAddress = 0x00400000;
        CLEAR_REQUEST q = b.Request(2, z);
        ASSERT_EQ(FillHierarchicalDepth(&c.hal, &q), 0u);
        const std::vector<uint32_t> words = orx_test::Recorder().Stream();
        // The buffer is sized from the packet's own words: the low half of word 67 is the pitch in
        // bytes and the high half of word 69 the row count.
        const uint32_t pitch = words.at(67) & 0xFFFF, rows = words.at(69) >> 16;
        std::vector<uint32_t> memory(pitch / 4 * rows + 4, 0xC5C5C5C5);
        plat::adapter::RegisterModel model;
        plat::adapter::CommandProcessor engine(model, false);
        // The last 16 bytes, the four extra words, stay outside the mapped range. The final check
        // reads the last of them to see that it kept its pattern.
        engine.MapLocalMemory(0x00400000, memory.data(), memory.size() * 4 - 16);
        for (uint32_t w : words)
            engine.Decode(w);
        ASSERT_EQ(engine.Fills().size(), 1u);
        uint32_t e0 = 0, e1 = 0;
        EncodeHierarchicalDepth(z, &e0, &e1);
        // The bound stops before those four extra words, so the loop visits the filled entries and
        // no more.
        for (size_t i = 0; i + 4 < memory.size(); i += 4) {
            ASSERT_EQ(memory[i], 0u) << i;
            ASSERT_EQ(memory[i + 1], 0u) << i;
            ASSERT_EQ(memory[i + 2], e0) << i;
            ASSERT_EQ(memory[i + 3], e1) << i;
        }
        EXPECT_EQ(memory.back(), 0xC5C5C5C5u);
    }
}

} // namespace

} // namespace engine_clear_test
