// Blending and the alpha test: the output mode, the output word and the destination read of register 0x2044
// from the factors, the operation, separate alpha, the target format, the fog route and the game-patch bits;
// and the derived alpha test that stands in for blending that cannot change the target at alpha 0.
#include "rs_fixture.h"
#include "shared/placeholder_calls.h"

namespace orx_test {
namespace {

constexpr uint32_t ZERO = 1, ONE = 2, SRCCOLOR = 3, SRCALPHA = 5, INVSRCALPHA = 6, DESTALPHA = 7, BOTHSRCALPHA = 12,
                   BOTHINVSRCALPHA = 13;
constexpr uint32_t ADD = 1, SUBTRACT = 2, REVSUBTRACT = 3, MIN = 4, MAX = 5;
constexpr uint32_t kArgb = SURFACE_FORMAT_A4R4G4B4 + 1000; // a format without restrictions (no code of its own)

struct BlendRow {
    const char* what;
    uint32_t blend, src, dst, op, separate, format, route, patch0L, patch2L;
    uint32_t mode;     // output mode after
    uint32_t wordBit1; // output word bit 1 (fog in the program) and bit 2 (blend in the program)
    uint32_t wordBit2;
    uint32_t destRead; // 0x2044 bit 22
};

class BlendTest : public RsTest {};

TEST_F(BlendTest, OutputModeTable) {
    const BlendRow rows[] = {
        {"SRCALPHA / INVSRCALPHA: the blend unit", 1, SRCALPHA, INVSRCALPHA, ADD, 0, kArgb, 0, 0, 0, 8, 0, 0, 1},
        {"BOTHSRCALPHA", 1, BOTHSRCALPHA, ZERO, ADD, 0, kArgb, 0, 0, 0, 8, 0, 0, 1},
        {"BOTHINVSRCALPHA", 1, BOTHINVSRCALPHA, ONE, ADD, 0, kArgb, 0, 0, 0, 8, 0, 0, 1},
        {"ONE / ONE", 1, ONE, ONE, ADD, 0, kArgb, 0, 0, 0, 8, 0, 0, 1},
        {"SUBTRACT: in the program", 1, SRCALPHA, INVSRCALPHA, SUBTRACT, 0, kArgb, 0, 0, 0, 4, 0, 1, 1},
        {"separate alpha: in the program", 1, SRCALPHA, INVSRCALPHA, ADD, 1, kArgb, 0, 0, 0, 4, 0, 1, 1},
        {"A1R5G5B5 with a destination factor", 1, SRCALPHA, INVSRCALPHA, ADD, 0, SURFACE_FORMAT_A1R5G5B5, 0, 0, 0, 4, 0,
         1, 1},
        {"A1R5G5B5 with a destination-reading source", 1, DESTALPHA, ZERO, ADD, 0, SURFACE_FORMAT_A1R5G5B5, 0, 0, 0, 4,
         0, 1, 1},
        {"A1R5G5B5 with SRCALPHA / ZERO", 1, SRCALPHA, ZERO, ADD, 0, SURFACE_FORMAT_A1R5G5B5, 0, 0, 0, 8, 0, 0, 1},
        {"G16R16F target", 1, ONE, ONE, ADD, 0, SURFACE_FORMAT_G16R16F, 0, 0, 0, 4, 0, 1, 1},
        {"pair outside the support table", 1, SRCCOLOR, ONE, ADD, 0, kArgb, 0, 0, 0, 4, 0, 1, 1},
        {"fog by the blend unit, ONE / ONE", 1, ONE, ONE, ADD, 0, kArgb, 2, 0, 0, 10, 0, 0, 1},
        {"fog by the blend unit, ZERO / ONE", 1, ZERO, ONE, ADD, 0, kArgb, 2, 0, 0, 6, 0, 1, 1},
        {"fog moves into the program", 1, SRCALPHA, INVSRCALPHA, ADD, 0, kArgb, 2, 0, 0, 5, 1, 1, 1},
        {"blending off: fog to the blend unit", 0, ONE, ONE, ADD, 0, kArgb, 1, 0, 0, 2, 0, 0, 0},
        {"blending off, 2L bit 6: fog stays", 0, ONE, ONE, ADD, 0, kArgb, 1, 0, 1u << 6, 1, 1, 0, 0},
        {"0L bit 31 forces the program", 1, ONE, ONE, ADD, 0, kArgb, 0, 1u << 31, 0, 4, 0, 1, 1},
        {"BLENDOP 9 masked into its field", 1, ONE, ONE, 9, 0, kArgb, 0, 0, 0, 4, 0, 1, 1},
    };
    for (const BlendRow& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // The support table as the register defaults fill it.
        const uint8_t pairs[][2] = {{1, 3}, {2, 2}, {2, 3}, {5, 1}, {5, 2}, {5, 6}, {6, 1}, {6, 2},
                                    {6, 5}, {7, 1}, {7, 2}, {7, 8}, {9, 1}, {9, 2}, {9, 10}};
        for (const auto& p : pairs)
            Ffps()->blendSupport[p[0] * 22 + p[1]] = 1;
        SetTarget(row.format);
        Ffps()->outputMode = row.route;
        Patch(GAME_PATCH_0_LOW, row.patch0L);
        Patch(GAME_PATCH_2_LOW, row.patch2L);
        Rs(D3DRS_ALPHABLENDENABLE, row.blend);
        Rs(D3DRS_SRCBLEND, row.src);
        Rs(D3DRS_DESTBLEND, row.dst);
        Rs(D3DRS_BLENDOP, row.op);
        Rs(D3DRS_SEPARATEALPHABLENDENABLE, row.separate);
        ApplyBlendState(RSID_SRCBLEND, 1, c);
        EXPECT_EQ(Ffps()->outputMode, row.mode);
        const uint32_t word = Ffps()->outputWord;
        EXPECT_EQ(word >> 1 & 1, row.wordBit1);
        EXPECT_EQ(word >> 2 & 1, row.wordBit2);
        EXPECT_EQ(word >> 14 & 7, row.op & 7);
        EXPECT_EQ(word >> 17 & 31, row.src);
        EXPECT_EQ(word >> 22 & 31, row.dst);
        EXPECT_EQ(word >> 28 & 1, row.blend);
        EXPECT_EQ(Ffps()->outputFlags >> 1 & 1, (row.mode & 12) != 0 ? 1u : 0u);
        EXPECT_TRUE(FieldIs(Reg(0x2044), 1u << 22, row.destRead << 22));
        EXPECT_TRUE(BlockDirty(21));
        EXPECT_TRUE(Marked(RSID_PIXEL_PIPELINE_DERIVED));
    }
}

TEST_F(BlendTest, DerivedAlphaTestSequence) {
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    Rs(D3DRS_SRCBLEND, SRCALPHA);
    Rs(D3DRS_DESTBLEND, INVSRCALPHA);
    Rs(D3DRS_BLENDOP, ADD);
    Rs(D3DRS_ALPHAFUNC, 5); // GREATER
    Rs(D3DRS_ALPHAREF, 0x80);
    const uint32_t fields = (7u << 26) | 0xFF00;
    // Alpha test, depth writes and stencil off: NOTEQUAL 0.
    ApplyPixelPipelineDerived(RSID_PIXEL_PIPELINE_DERIVED, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), fields, 5u << 26));
    EXPECT_EQ(w->support.derivedAlphaTest, 1u);
    EXPECT_EQ(Ffps()->outputWord >> 29 & 1, 1u);
    EXPECT_TRUE(BlockDirty(38));
    // The application's function and reference wait while the derived test is active.
    Rs(D3DRS_ALPHAFUNC, 7);
    ApplyAlphaFunc(RSID_ALPHAFUNC, 1, c);
    ApplyAlphaRef(RSID_ALPHAREF, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), fields, 5u << 26));
    // Nothing happens while the condition keeps its value.
    ClearMarks();
    ApplyPixelPipelineDerived(RSID_PIXEL_PIPELINE_DERIVED, 1, c);
    EXPECT_FALSE(BlockDirty(38));
    // Depth writes on: the application's function and reference come back.
    Rs(D3DRS_ZWRITEENABLE, 1);
    ApplyPixelPipelineDerived(RSID_PIXEL_PIPELINE_DERIVED, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), fields, (6u << 26) | 0x8000));
    EXPECT_EQ(w->support.derivedAlphaTest, 0u);
    EXPECT_EQ(Ffps()->outputWord >> 29 & 1, 0u);
}

TEST_F(BlendTest, DerivedAlphaTestNeedsOneAdditiveBlend) {
    struct Row {
        const char* what;
        uint32_t src, dst, op, separate;
        uint32_t derives;
    } rows[] = {
        {"ADD", SRCALPHA, INVSRCALPHA, ADD, 0, 1},
        {"ZERO / ONE", ZERO, ONE, ADD, 0, 1},
        {"REVSUBTRACT", SRCALPHA, INVSRCALPHA, REVSUBTRACT, 0, 1},
        {"SUBTRACT", SRCALPHA, INVSRCALPHA, SUBTRACT, 0, 0},
        {"MIN", SRCALPHA, INVSRCALPHA, MIN, 0, 0},
        {"MAX", SRCALPHA, INVSRCALPHA, MAX, 0, 0},
        {"separate alpha", SRCALPHA, INVSRCALPHA, ADD, 1, 0},
        {"ONE / INVSRCALPHA", ONE, INVSRCALPHA, ADD, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, row.src);
        Rs(D3DRS_DESTBLEND, row.dst);
        Rs(D3DRS_BLENDOP, row.op);
        Rs(D3DRS_SEPARATEALPHABLENDENABLE, row.separate);
        ApplyPixelPipelineDerived(RSID_PIXEL_PIPELINE_DERIVED, 1, c);
        EXPECT_EQ(w->support.derivedAlphaTest, row.derives);
        EXPECT_TRUE(FieldIs(Reg(0x288C), (7u << 26) | 0xFF00, row.derives ? 5u << 26 : kBackground));
    }
}

TEST_F(BlendTest, Application411AlphaTest) {
    Application(411);
    Rs(D3DRS_ALPHAFUNC, 3); // EQUAL
    Rs(D3DRS_ALPHAREF, 255);
    ApplyAlphaFunc(RSID_ALPHAFUNC, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), (7u << 26) | 0xFF00, (6u << 26) | (254u << 8)));
    Reg(0x288C) = kBackground;
    ApplyAlphaRef(RSID_ALPHAREF, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), (7u << 26) | 0xFF00, (6u << 26) | (254u << 8)));
    // Another application keeps EQUAL 255; so does 411 without its profile bits.
    Reg(0x288C) = kBackground;
    Patch(GAME_PATCH_2_HIGH, 0);
    ApplyAlphaFunc(RSID_ALPHAFUNC, 1, c);
    ApplyAlphaRef(RSID_ALPHAREF, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x288C), (7u << 26) | 0xFF00, (2u << 26) | (255u << 8)));
    EXPECT_TRUE((w->support.flags & ((1u << 16) | (1u << 24))) == ((1u << 16) | (1u << 24)));
}

TEST_F(BlendTest, ColorWritesAndConstants) {
    SetTarget(SURFACE_FORMAT_R5G6B5);
    Rs(D3DRS_COLORWRITEENABLE, 0x7);
    ApplyColorWriteEnable(RSID_COLORWRITEENABLE, 1, c);
    EXPECT_EQ(Ffps()->outputWord >> 8 & 0xF, 0x7u);
    EXPECT_EQ(Ffps()->outputFlags & 4, 4u);
    EXPECT_EQ(w->support.colorWriteChange, 1);
    // Without render target 0 only the change bit is set.
    TearDown();
    SetUp();
    Rs(D3DRS_COLORWRITEENABLE, 0x7);
    ApplyColorWriteEnable(RSID_COLORWRITEENABLE, 1, c);
    EXPECT_EQ(w->support.colorWriteChange, 1);
    EXPECT_EQ(Reg(0x2044), kBackground);
    // sRGB writes, the blend factor and the state colour.
    Rs(D3DRS_SRGBWRITEENABLE, 1);
    ApplySrgbWrite(RSID_SRGBWRITEENABLE, 1, c);
    EXPECT_EQ(Ffps()->outputWord >> 5 & 1, 1u);
    EXPECT_EQ(Ffps()->stageDescriptors[0][0], 1u << 26);
    EXPECT_EQ(w->support.srgbWrite, 1);
    EXPECT_EQ(w->support.flags & (1u << 17), 1u << 17);
    Rs(D3DRS_BLENDFACTOR, 0xFF00FF80); // alpha 255, red 0, green 255, blue 128
    ApplyBlendFactor(RSID_BLENDFACTOR, 1, c);
    const uint32_t* k = w->block.pixel.slots[1];
    EXPECT_EQ(k[PIXEL_SLOT_X] & 0xFFF, 0u);
    EXPECT_EQ(k[PIXEL_SLOT_Y] & 0xFFF, 1024u);
    EXPECT_EQ(k[PIXEL_SLOT_W] & 0xFFF, 1024u);
    EXPECT_EQ(w->block.pixel.dirtyMask & 2, 2u);
    c->pixelConstant4Color = 0x00FF0000;
    ApplyPixelConstant4(RSID_STATE_COLOR, 1, c);
    EXPECT_EQ(w->block.pixel.slots[4][PIXEL_SLOT_X] & 0xFFF, 1024u);
    EXPECT_EQ(w->block.pixel.dirtyMask & 0x10, 0x10u);
}

// The depth surface drawn with the new colour writes: its pending tiled content is finished unless a resampled
// target is drawn (then its multisample companion is in use); a render-target texture keeps its memory.
TEST_F(BlendTest, ColorWritesFinishTheDepthSurface) {
    constexpr uint32_t kPendingTiled = 1u << 22, kRenderTargetKind = 0x80;
    struct Row {
        const char* what;
        uint32_t depthKind, depthBits, multisample;
        bool finished;
    } rows[] = {
        {"pending tiled content of a render-target kind", kRenderTargetKind, kPendingTiled, 0, true},
        {"a depth texture of a render-target kind", SURFACE_KIND_TEXTURE | kRenderTargetKind, kPendingTiled, 0, true},
        {"no pending content", kRenderTargetKind, 0, 0, false},
        {"no render-target kind", SURFACE_KIND_TEXTURE, kPendingTiled, 0, false},
        {"a resampled target: the companion is in use", kRenderTargetKind, kPendingTiled, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        ResetPlaceholderCalls();
        SetTarget(SURFACE_FORMAT_A8R8G8B8);
        w->target.KindFlags = SURFACE_KIND_TEXTURE | kRenderTargetKind;
        w->target.Size = 4096;
        SetDepth(SURFACE_FORMAT_D24S8, 2, row.depthKind);
        w->depth.Bits = row.depthBits;
        HAL_SURFACE companion{};
        companion.KindFlags = SURFACE_KIND_TEXTURE;
        SURFACE_COMPANION_RECORD record{};
        record.Present = 1;
        record.Surface = &companion;
        w->depth.Companion = &record;
        w->support.multisampleMode = row.multisample;
        const HAL_SURFACE targetBefore = w->target;
        Rs(D3DRS_COLORWRITEENABLE, 0);
        ApplyColorWriteEnable(RSID_COLORWRITEENABLE, 1, c);
        size_t finishes = 0;
        for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
            if (call.Name == "EngineFormatBltEx") {
                ++finishes;
                ASSERT_EQ(call.Arguments.size(), 2u);
                EXPECT_EQ(call.Arguments[1], PlaceholderWord(&w->depth));
            }
        EXPECT_EQ(finishes, row.finished ? 1u : 0u);
        // Colour writes off leave the render-target texture with its memory and flags.
        EXPECT_EQ(std::memcmp(&targetBefore, &w->target, sizeof targetBefore), 0);
        EXPECT_TRUE(FieldIs(Reg(0x2044), 3u << 21, 0));
        w->depth.Companion = nullptr;
    }
    ResetPlaceholderCalls();
}

TEST_F(BlendTest, DitherRules) {
    // 0L bit 26: dithering (or 0L bit 25) without blending.
    Patch(GAME_PATCH_0_LOW, 1u << 26 | 1u << 25);
    Rs(D3DRS_ALPHABLENDENABLE, 0);
    ApplyDitherEnable(RSID_DITHERENABLE, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x2888), 1u << 28, 1u << 28));
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    ApplyDitherEnable(RSID_DITHERENABLE, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x2888), 1u << 28, 0));
    // 0L bit 25 alone forces it on an R5G6B5 target.
    Patch(GAME_PATCH_0_LOW, 1u << 25);
    SetTarget(SURFACE_FORMAT_R5G6B5);
    Rs(D3DRS_DITHERENABLE, 0);
    ApplyDitherEnable(RSID_DITHERENABLE, 1, c);
    EXPECT_TRUE(FieldIs(Reg(0x2888), 1u << 28, 1u << 28));
    EXPECT_TRUE(BlockDirty(37));
}

} // namespace
} // namespace orx_test
