// Sampler state: addressing with the border emulation and the chip-11 border enables, filtering, the filter
// kernels (packed words computed once outside the driver), level-of-detail bias and mip levels.
#include <cmath>
#include <limits>

#include "tex_fixture.h"

namespace orx_test {
namespace {

// The tests share one path: shape a surface, bind it to a stage, write the stage values, preload
// the unit's sampler words by hand, call the handler with a mask holding the stage's bit, then
// read back the words and the dirty marks. With stage 1 a missing shift or offset shows up, which
// stage 0 would hide: its mask is 2 and its sampler word 2 is register 4 * 1 + 2 = 6.
constexpr uint32_t kStage = 1;
constexpr uint32_t WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, ONCE = 5, EDGE = 6;

class AddressingTest : public TexTest {};

// Runs the U, V and W handlers in turn on one stage and checks their combined result, since the
// three axes share sampler words 2 and 3. A handler that overwrote a neighbour's bits would fail
// here: in the "chip 11 mode 6" row U sets bits 9 and 29 of word 3, W later adds 7 and 31, and all
// four must be there at the end.
TEST_F(AddressingTest, CodesBorderWordAndEmulation) {
    struct Row {
        const char* what;
        uint32_t u, v, w;
        uint32_t type; // 0 no texture, 2, 3 volume, 4 cube
        uint32_t format;
        uint32_t width, alignedWidth;
        bool alignedRule, app329, chip11;
        uint32_t patch2H;
        // uCode and vCode are two-bit codes, but wField is the whole four-bit field, with the W
        // code in its upper two bits. MIRROR on W is code 1 and gives 1 << 2 = 4, BORDER gives 2
        // << 2 = 8 and ONCE gives 3 << 2 = 12.
        uint32_t uCode, vCode, wField, border; // expected
        uint32_t desc1314;                     // descriptor bits 13 and 14
        bool maskBit;
        // Red stands for U, green for V and blue for W, with 255 where that axis asks for BORDER.
        // The rows off chip 11 expect the constant even when no axis has a border, as {0, 0, 0,
        // 0}; an empty vector means that the constant must stay unwritten, which is the chip-11
        // case.
        std::vector<uint32_t> borderMode; // constant 43 + s; empty: not written
    } rows[] = {
        {"U border",
         BORDER,
         WRAP,
         WRAP,
         2,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         2,
         0,
         0,
         0,
         1,
         true,
         {255, 0, 0, 0}},
        {"U border on D24S8",
         BORDER,
         WRAP,
         WRAP,
         2,
         SURFACE_FORMAT_D24S8,
         64,
         64,
         false,
         false,
         false,
         0,
         0,
         0,
         0,
         0x123456C0,
         0,
         false,
         {255, 0, 0, 0}},
        {"cube keeps U and V clamped",
         MIRROR,
         WRAP,
         MIRROR,
         4,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         2,
         2,
         0,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        {"volume W codes",
         ONCE,
         MIRROR,
         MIRROR,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         3,
         1,
         4,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        {"volume W once, border on W",
         WRAP,
         WRAP,
         BORDER,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         0,
         0,
         8,
         0,
         1,
         true,
         {0, 0, 255, 0}},
        {"no texture: W applies, counts as 2D",
         WRAP,
         BORDER,
         ONCE,
         0,
         0,
         64,
         64,
         false,
         false,
         false,
         0,
         0,
         2,
         12,
         0,
         1,
         true,
         {0, 255, 0, 0}},
        {"out-of-range modes count as WRAP",
         0,
         7,
         0xFFFFFFFF,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         0,
         0,
         0,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        {"mode 6 clamps",
         EDGE,
         EDGE,
         EDGE,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         false,
         0,
         2,
         2,
         8,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        {"aligned width differs",
         WRAP,
         WRAP,
         WRAP,
         2,
         SURFACE_FORMAT_A8R8G8B8,
         60,
         64,
         true,
         false,
         false,
         0,
         2,
         0,
         0,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        {"application 329, not a power of two",
         WRAP,
         WRAP,
         WRAP,
         2,
         SURFACE_FORMAT_A8R8G8B8,
         96,
         96,
         true,
         true,
         false,
         0x80,
         2,
         2,
         0,
         0,
         0,
         false,
         {0, 0, 0, 0}},
        // Chip type 11: border enables U bit 9, V bit 8, W bit 7; variants 29, 30, 31.
        {"chip 11 U border",
         BORDER,
         WRAP,
         WRAP,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         true,
         0,
         2,
         0,
         0,
         1u << 9,
         0,
         false,
         {}},
        {"chip 11 mode 6",
         EDGE,
         WRAP,
         EDGE,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         true,
         0,
         2,
         0,
         8,
         (1u << 9) | (1u << 29) | (1u << 7) | (1u << 31),
         0,
         false,
         {}},
        {"chip 11 mode 6 clamps under 2H bit 0",
         EDGE,
         WRAP,
         WRAP,
         3,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         true,
         1,
         2,
         0,
         0,
         0,
         0,
         false,
         {}},
        {"chip 11 cube map clamps",
         WRAP,
         MIRROR,
         WRAP,
         4,
         SURFACE_FORMAT_A8R8G8B8,
         64,
         64,
         false,
         false,
         true,
         0,
         2,
         2,
         8,
         0,
         0,
         false,
         {}},
        {"chip 11 aligned size clamps",
         MIRROR,
         WRAP,
         WRAP,
         2,
         SURFACE_FORMAT_A8R8G8B8,
         60,
         64,
         true,
         false,
         true,
         0,
         2,
         0,
         0,
         0,
         0,
         false,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new world per row, because the border mask, the dirty marks and the patch bits set by
        // one row would otherwise carry over into the checks of the next.
        Reset();
        // Type 0 leaves the stage without a texture; the handlers must still produce codes then,
        // treating the stage as 2D.
        if (row.type) {
            HAL_SURFACE* s = Texture(0, row.format, row.width);
            s->AlignedWidth = row.alignedWidth;
            // Replaces the 2D shape that Texture() stored, so this has to come after that call.
            s->Bits = row.type << SURFACE_BITS_SHAPE_SHIFT;
            Bind(kStage, s);
        }
        Stage(kStage, tstage::ADDRESSU, row.u);
        Stage(kStage, tstage::ADDRESSV, row.v);
        Stage(kStage, tstage::ADDRESSW, row.w);
        // Only the D24S8 row finds this colour in word 3: the low 24 bits move up by 8 and the low
        // byte is 0xC0, so 0xFF123456 gives 0x123456C0. That row also expects address code 0 and
        // no mask bit, although U asks for BORDER.
        Stage(kStage, tstage::BORDERCOLOR, 0xFF123456);
        if (row.alignedRule)
            Patch(GAME_PATCH_0_HIGH, 1u << 5);
        w->hal.GamePatch[GAME_PATCH_2_HIGH] |= row.patch2H;
        if (row.app329)
            w->hal.ApplicationId = 329;
        UnitWord(kStage, 1) = row.type == 4 ? 3u << 28 : 0; // the binding's type field
        UnitWord(kStage, 2) = 0;
        // The leftovers prove that the V handler clears its own bits. In "chip 11 U border" V is
        // WRAP, so bits 8 and 30 must be gone and 1 << 9 alone remain.
        UnitWord(kStage, 3) = row.chip11 ? (1u << 8) | (1u << 30) : 0; // V enable and variant left from before
        if (row.chip11) {
            ApplyAddressUChip11(RSID_SAMP_ADDRESSU, 1u << kStage, c);
            ApplyAddressVChip11(RSID_SAMP_ADDRESSV, 1u << kStage, c);
            ApplyAddressWChip11(RSID_SAMP_ADDRESSW, 1u << kStage, c);
        } else {
            ApplyAddressU(RSID_SAMP_ADDRESSU, 1u << kStage, c);
            ApplyAddressV(RSID_SAMP_ADDRESSV, 1u << kStage, c);
            ApplyAddressW(RSID_SAMP_ADDRESSW, 1u << kStage, c);
        }
        const uint32_t w2 = UnitWord(kStage, 2);
        // The shift binds tighter than the mask, so this reads (w2 >> 22) & 3; the checks below
        // rely on the same precedence.
        EXPECT_EQ(w2 >> 22 & 3, row.uCode);
        EXPECT_EQ(w2 >> 20 & 3, row.vCode);
        EXPECT_EQ(w2 >> 16 & 0xF, row.wField);
        // Compares the whole word, so a stale enable or variant bit on any axis fails the row.
        EXPECT_EQ(UnitWord(kStage, 3), row.border);
        EXPECT_EQ(Desc(kStage) >> 13 & 3, row.desc1314);
        EXPECT_EQ(Draw().borderMask >> kStage & 1, row.maskBit ? 1u : 0u);
        // A changed word in the image must also lie inside the dirty range of entry 31, or the
        // change would go unnoticed by whatever consumes that range.
        EXPECT_TRUE(UnitDirty(4 * kStage + 2));
        const uint32_t n = PIXEL_CONST_BORDER_MODE + kStage;
        if (row.borderMode.empty()) {
            // Chip 11 has border enables in word 3, so the emulation constant must not even be
            // marked dirty.
            EXPECT_EQ(w->block.pixel.dirtyMask >> n & 1, 0u);
        } else {
            EXPECT_EQ(w->block.pixel.dirtyMask >> n & 1, 1u);
            EXPECT_EQ(Channels(n), row.borderMode);
        }
    }
}

// A texture whose width or height is not a power of two (Direct3D 9's conditional non-power-of-two textures, which
// it allows only with CLAMP) is sampled clamped on that axis where WRAP or MIRROR is asked; an axis whose size is a
// power of two keeps the mode asked, and so do CLAMP, BORDER and MIRRORONCE. Both addressing forms.
TEST_F(AddressingTest, SizesNotAPowerOfTwoAreSampledClamped) {
    // These are the codes read back from word 2, not the modes written to the stage: WRAP is mode
    // 1 but code 0, CLAMP is mode 3 but code 2, and ONCE is mode 5 but code 3.
    constexpr uint32_t kWrapCode = 0, kMirrorCode = 1, kClampCode = 2, kOnceCode = 3;
    struct Row {
        const char* what;
        uint32_t width, height, u, v;
        uint32_t uCode, vCode;
    } rows[] = {
        {"12 x 10, wrap", 12, 10, WRAP, WRAP, kClampCode, kClampCode},
        {"12 x 16, wrap", 12, 16, WRAP, WRAP, kClampCode, kWrapCode},
        {"16 x 10, mirror", 16, 10, MIRROR, MIRROR, kMirrorCode, kClampCode},
        {"12 x 10, clamp and mirror once", 12, 10, CLAMP, ONCE, kClampCode, kOnceCode},
        {"16 x 16, wrap and mirror", 16, 16, WRAP, MIRROR, kWrapCode, kMirrorCode},
        {"1 x 3, wrap", 1, 3, WRAP, WRAP, kWrapCode, kClampCode},
    };
    // Both addressing forms must give the same codes, so one set of expected values serves for the
    // two. In "1 x 3, wrap" U keeps WRAP because 1 is a power of two, while V is clamped.
    for (const bool chip11 : {false, true})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (chip11 ? ", chip 11" : ""));
            Reset();
            // Texture() makes the aligned size equal to the real one, and this test sets no patch
            // bit, so a clamp seen here comes from the size not being a power of two and not from
            // the aligned-size rule.
            HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8, row.width, row.height);
            s->Bits = 2u << SURFACE_BITS_SHAPE_SHIFT;
            Bind(kStage, s);
            Stage(kStage, tstage::ADDRESSU, row.u);
            Stage(kStage, tstage::ADDRESSV, row.v);
            UnitWord(kStage, 1) = 0;
            UnitWord(kStage, 2) = 0;
            if (chip11) {
                ApplyAddressUChip11(RSID_SAMP_ADDRESSU, 1u << kStage, c);
                ApplyAddressVChip11(RSID_SAMP_ADDRESSV, 1u << kStage, c);
            } else {
                ApplyAddressU(RSID_SAMP_ADDRESSU, 1u << kStage, c);
                ApplyAddressV(RSID_SAMP_ADDRESSV, 1u << kStage, c);
            }
            const uint32_t w2 = UnitWord(kStage, 2);
            EXPECT_EQ(w2 >> 22 & 3, row.uCode);
            EXPECT_EQ(w2 >> 20 & 3, row.vCode);
        }
}

// Stage 9 lies past the eight texture stages that the fixture reports. The handler must still
// record the border in the mask, but must leave the stage descriptors and the pixel constants
// alone.
TEST_F(AddressingTest, HighStagesKeepOnlyTheMask) {
    Stage(9, tstage::ADDRESSU, BORDER);
    // Copied before the call so that the comparison covers the whole record, not just the
    // descriptor of one stage.
    const FFPS_RECORD before = *Ffps();
    ApplyAddressU(RSID_SAMP_ADDRESSU, 1u << 9, c);
    EXPECT_EQ(Draw().borderMask, 1u << 9);
    EXPECT_EQ(std::memcmp(&before, Ffps(), sizeof before), 0);
    EXPECT_EQ(w->block.pixel.dirtyMask, 0u);
}

// The colour is packed as alpha, red, green, blue, while Channels() returns red first: 0x80FF4000
// becomes {255, 64, 0, 128}. The emulation needs it as a pixel constant, whereas the chip-11 form
// stores the packed word unchanged in the image and marks block 47.
TEST_F(AddressingTest, BorderColors) {
    Stage(2, tstage::BORDERCOLOR, 0x80FF4000);
    ApplyBorderColor(RSID_SAMP_BORDERCOLOR, 1u << 2, c);
    EXPECT_EQ(Channels(PIXEL_CONST_BORDER_COLOR + 2), (std::vector<uint32_t>{255, 64, 0, 128}));
    ApplyBorderColorChip11(RSID_SAMP_BORDERCOLOR, 1u << 2, c);
    EXPECT_EQ(w->image.words[IMG_BORDER_COLOR + 2], 0x80FF4000u);
    EXPECT_TRUE(BlockDirty(47));
}

// ---- filtering

constexpr uint32_t NONE = 0, POINT = 1, LINEAR = 2, ANISO = 3, CUBIC = 4;

TEST_F(TexTest, FilterTable) {
    struct Row {
        const char* what;
        uint32_t min, mag, mip, maxAniso, levels;
        bool volume, depth;
        // A forced value of 0x80000000 leaves the stage's own anisotropy in effect. Other values
        // replace it: 4 makes a plain linear stage anisotropic, and 0 turns an anisotropic one
        // back to linear.
        uint32_t unitCode, fast, forced, patch0L;
        // Bits 0-2 hold the magnification code, bits 3-5 the minification code, and bit 6 is set
        // when mip levels are used. ANISO with LINEAR magnification gives (4 << 3) | 1 = 0x21. The
        // level is the anisotropy less one, so a request of 100 is first limited to 16 and then
        // stored as 15.
        uint32_t bits0to6, level; // expected sampler bits 0-6 and 16-19
        uint32_t border2728;      // expected border bits 27 and 28 (capability 18)
    } rows[] = {
        {"point", POINT, POINT, NONE, 0, 1, false, false, 0, 0, 0x80000000, 0, 0x00, 0, 0},
        {"bilinear, point mip", LINEAR, LINEAR, POINT, 0, 4, false, false, 0, 0, 0x80000000, 0, 0x49, 0, 0},
        {"trilinear", LINEAR, LINEAR, LINEAR, 0, 4, false, false, 0, 0, 0x80000000, 0, 0x5B, 0, 0},
        {"trilinear, fast", LINEAR, LINEAR, LINEAR, 0, 4, false, false, 0, 1, 0x80000000, 0, 0x7F, 0, 0},
        {"one level: linear mip as point", LINEAR, LINEAR, LINEAR, 0, 1, false, false, 0, 0, 0x80000000, 0, 0x49, 0, 0},
        {"anisotropy 0 is linear", ANISO, ANISO, NONE, 0, 1, false, false, 0, 0, 0x80000000, 0, 0x09, 0, 0},
        {"anisotropic", ANISO, ANISO, NONE, 8, 1, false, false, 0, 0, 0x80000000, 0, 0x24, 7, 0},
        {"anisotropic trilinear", ANISO, ANISO, LINEAR, 8, 4, false, false, 0, 0, 0x80000000, 0, 0x76, 7, 0x18000000},
        {"anisotropic trilinear, 0L bit 10", ANISO, ANISO, LINEAR, 8, 4, false, false, 0, 0, 0x80000000, 1u << 10, 0x64,
         7, 0x18000000},
        {"level limited by 0L bit 11", ANISO, ANISO, NONE, 16, 1, false, false, 0, 0, 0x80000000, 1u << 11, 0x24, 3, 0},
        {"anisotropy above 16 counts as 16", ANISO, LINEAR, NONE, 100, 1, false, false, 0, 0, 0x80000000, 0, 0x21, 15,
         0},
        {"volume anisotropic", ANISO, ANISO, NONE, 8, 1, true, false, 0, 0, 0x80000000, 0, 0x09, 0, 0},
        {"volume anisotropic trilinear", ANISO, ANISO, LINEAR, 8, 4, true, false, 0, 0, 0x80000000, 0, 0x52, 0, 0},
        {"depth texture anisotropic", ANISO, POINT, LINEAR, 8, 4, false, true, 0, 0, 0x80000000, 0, 0x08, 0, 0},
        {"R32F samples with codes 0", LINEAR, LINEAR, POINT, 0, 4, false, false, 1, 0, 0x80000000, 0, 0x40, 0, 0},
        {"forced anisotropy 4", LINEAR, LINEAR, POINT, 0, 4, false, false, 0, 0, 4, 0, 0x76, 3, 0x18000000},
        {"forced anisotropy 0", ANISO, ANISO, NONE, 8, 1, false, false, 0, 0, 0, 0, 0x09, 0, 0},
        {"application 277, 0L bit 9", ANISO, ANISO, LINEAR, 8, 4, false, false, 0, 0, 0x80000000, 1u << 9, 0x5B, 0, 0},
        {"cubic", CUBIC, POINT, NONE, 0, 1, false, false, 0, 0, 0x80000000, 0, 0x28, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        w->feature = 1u << 18;
        // Reset() has replaced the TexWorld, so the pointer must be taken again from the new one.
        // Its settings start at zero, which for the anisotropy setting means "forced to 0", so the
        // neutral value has to be written explicitly.
        w->hal.Settings = t->settings;
        t->settings[DS_VKTDW_FastTriLinear] = row.fast;
        t->settings[DS_VKTDW_AnisotropicFilter] = row.forced;
        t->settings[DS_VKTDW_MipmapLOD] = 0x40000000;
        c->texturing.forceAnisotropy = 1;
        w->hal.GamePatch[GAME_PATCH_0_LOW] = row.patch0L;
        if (row.patch0L & (1u << 9))
            w->hal.ApplicationId = 277;
        HAL_SURFACE* s = Texture(0, row.depth ? SURFACE_FORMAT_D24S8 : SURFACE_FORMAT_A8R8G8B8);
        s->LevelCount = row.levels;
        if (row.volume)
            s->Bits = 3u << SURFACE_BITS_SHAPE_SHIFT;
        Bind(kStage, s);
        Stage(kStage, tstage::MINFILTER, row.min);
        Stage(kStage, tstage::MAGFILTER, row.mag);
        Stage(kStage, tstage::MIPFILTER, row.mip);
        Stage(kStage, tstage::MAXANISOTROPY, row.maxAniso);
        // The R32F row is made by this code alone; its surface is still A8R8G8B8. Code 1 forces
        // both filter codes to 0 but keeps the mip bit, hence 0x40.
        UnitWord(kStage, 0) = row.unitCode;
        UnitWord(kStage, 2) = 0;
        UnitWord(kStage, 3) = 0;
        ApplyTextureFilter(RSID_SAMP_MIPFILTER, 1u << kStage, c);
        const uint32_t w2 = UnitWord(kStage, 2);
        EXPECT_EQ(w2 & 0x7F, row.bits0to6);
        EXPECT_EQ(w2 >> 16 & 0xF, row.level);
        EXPECT_EQ(w2 & 0xFFF00000, 0u); // nothing spills into the address codes
        EXPECT_EQ(UnitWord(kStage, 3), row.border2728);
        // The mip level fields depend on the minification filter and on bit 6 of word 2, both
        // settled here, so the filter handler has to queue the level handler to run again.
        EXPECT_TRUE(MarkedStage(RSID_SAMP_MAXMIPLEVEL, kStage));
        EXPECT_NE(w->support.flags & (1u << 15), 0u);
        EXPECT_EQ(MarkedStage(RSID_SAMP_MIPFILTER, kStage), row.depth);
        // Cubic is the case that loads a kernel table, and block 30 is where
        // BuildFilterKernelTable puts it.
        EXPECT_EQ(BlockDirty(30), row.min == CUBIC);
    }
}

TEST(FilterKernels, PackedPhasesMatchReferenceWords) {
    // Phases 0, 16 and 31 of each kernel, from the kernel formulas evaluated outside the driver.
    const uint32_t expected[3][3] = {
        {0x81060, 0x41060, 0x5060},  // tent
        {0x80FE1, 0x44EE0, 0x1CCE0}, // Gaussian
        {0x80EE3, 0x50CE1, 0x2CA60}, // cubic B-spline
    };
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        uint32_t words[FILTER_KERNEL_WORDS];
        PackFilterKernel(words, k);
        EXPECT_EQ(words[0], expected[k][0]);
        EXPECT_EQ(words[16], expected[k][1]);
        EXPECT_EQ(words[31], expected[k][2]);
    }
    // Values that can be checked by hand: the tent is 1 - |x|, so 0.25 gives 0.75; the cubic
    // B-spline peaks at 4/6 and is zero beyond a distance of 2; the Gaussian's peak equals sqrt(2
    // / pi).
    EXPECT_DOUBLE_EQ(TentKernel(0.25), 0.75);
    EXPECT_DOUBLE_EQ(CubicKernel(0.0), 4.0 / 6);
    EXPECT_DOUBLE_EQ(CubicKernel(2.5), 0.0);
    EXPECT_NEAR(GaussianKernel(0.0), 0.797885, 1e-6);
    double table[FILTER_KERNEL_PHASES][4];
    ComputeKernelWeights(table, 2);
    // The four weights of a phase must add up to 1, or filtering a flat area would change its
    // brightness. The tolerance only absorbs rounding.
    for (const auto& phase : table)
        EXPECT_NEAR(phase[0] + phase[1] + phase[2] + phase[3], 1.0, 1e-12);
}

// The first call builds kernel 2 and loads it, so word 16 matches the cubic reference for phase
// 16. The stored table is then altered: finding 0x1234 in the image after the second call shows
// that the table was loaded again but not recomputed.
TEST_F(TexTest, KernelTableBuiltOnceAndLoaded) {
    BuildFilterKernelTable(c, 5, 2);
    EXPECT_EQ(Draw().kernelBuilt[2], 1u);
    EXPECT_EQ(w->image.words[IMG_REG_2100 + 16], 0x50CE1u);
    EXPECT_TRUE(BlockDirty(30));
    Draw().kernels[2][0] = 0x1234; // a built table is not built again
    BuildFilterKernelTable(c, 5, 2);
    EXPECT_EQ(w->image.words[IMG_REG_2100], 0x1234u);
}

// Only the lowest set bit counts. 0x6000 has bits 13 and 14 set, so the result is 13 + 2 = 15;
// 0x8000 would give 17 and is held at 16.
TEST(AnisotropyLevel, LowestSetBitPlusTwoLimitedTo16) {
    EXPECT_EQ(AnisotropyLevelCode(1), 2u);
    EXPECT_EQ(AnisotropyLevelCode(4), 4u);
    EXPECT_EQ(AnisotropyLevelCode(0x6000), 15u);
    EXPECT_EQ(AnisotropyLevelCode(0x8000), 16u);
    EXPECT_EQ(AnisotropyLevelCode(0x80000000), 16u);
}

// ---- level of detail

TEST_F(TexTest, LodBiasAndMipLevels) {
    // Neither value can be converted to an integer directly in C++ without undefined behaviour, so
    // the handler must deal with them first: NaN counts as no bias, and the infinities stop at the
    // limits of the field.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        float bias;
        uint32_t setting;
        bool cube;
        uint32_t mip;
        // In 1/32 of a level and limited to 255 either way: 1.0 gives 32, and -10.0 would be -320
        // but stops at -255. A setting is added in whole levels before scaling, so 0.5 with
        // setting 2 gives 2.5 * 32 = 80. The setting 0x40000000 adds nothing.
        int32_t expected;
    } rows[] = {
        {"1.0", 1.0f, 0x40000000, false, POINT, 32},
        {"-10.0", -10.0f, 0x40000000, false, POINT, -255},
        {"NaN", nan, 0x40000000, false, POINT, 0},
        {"infinity", inf, 0x40000000, false, POINT, 255},
        {"minus infinity", -inf, 0x40000000, false, POINT, -255},
        {"stage 0 cube, point mip", 0.0f, 0x40000000, true, POINT, 2},
        {"stage 0 cube, linear mip", 0.0f, 0x40000000, true, LINEAR, 0},
        {"setting 2 added", 0.5f, 2, false, POINT, 80},
        {"setting -1 added", 0.0f, 0xFFFFFFFF, false, POINT, -31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Reset();
        w->hal.Settings = t->settings;
        t->settings[DS_VKTDW_MipmapLOD] = row.setting;
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8);
        if (row.cube)
            s->Bits = 4u << SURFACE_BITS_SHAPE_SHIFT;
        Bind(0, s);
        StageF(0, tstage::MIPMAPLODBIAS, row.bias);
        Stage(0, tstage::MIPFILTER, row.mip);
        UnitWord(0, 2) = 0;
        ApplyMipLodBias(RSID_SAMP_MIPMAPLODBIAS, 1, c);
        // The bias is a nine-bit two's complement field at bits 7-15. For -255 the low nine bits
        // are 0x101, which gives 0x8080 in the word.
        EXPECT_EQ(UnitWord(0, 2), (static_cast<uint32_t>(row.expected) & 0x1FF) << 7);
        EXPECT_TRUE(UnitDirty(2));
    }
}

TEST_F(TexTest, MaxMipLevelByMinFilter) {
    struct Row {
        // The top four bits hold MAXMIPLEVEL and the next four the last level. With POINT they are
        // 15 and 8 - 1 = 7, giving 0xF7; with LINEAR both are capped at 6, the larger size word,
        // giving 0x66. Bit 6 is the mip bit of the filter handler, and without it both fields
        // become 0.
        uint32_t min, maxLevel, w2, expected;
    } rows[] = {
        {POINT, 20, 0x40, 0xF7000040},  // levels - 1 and MAXMIPLEVEL (limited to 15)
        {LINEAR, 20, 0x40, 0x66000040}, // the smaller of levels - 1 and the larger size word
        {LINEAR, 3, 0x40, 0x36000040},
        {LINEAR, 3, 0xFF000000, 0x00000000}, // no mipmapping: the levels are cleared
    };
    for (const Row& row : rows) {
        HAL_SURFACE* s = Texture(0, SURFACE_FORMAT_A8R8G8B8, 64, 32);
        // One level more than a 64 x 32 texture can have, so that levels - 1 (7) and the larger
        // size word (6) differ and the rows show which limit was applied.
        s->LevelCount = 8;
        s->Log2AlignedWidth = 6;
        s->Log2AlignedHeight = 5;
        Bind(3, s);
        Stage(3, tstage::MINFILTER, row.min);
        Stage(3, tstage::MAXMIPLEVEL, row.maxLevel);
        UnitWord(3, 2) = row.w2;
        ApplyMaxMipLevel(RSID_SAMP_MAXMIPLEVEL, 1u << 3, c);
        EXPECT_EQ(UnitWord(3, 2), row.expected);
        // The first handler has rewritten the word, so it is put back to give the second form the
        // same starting point.
        UnitWord(3, 2) = row.w2;
        ApplyMaxMipLevelCompat(RSID_SAMP_MAXMIPLEVEL, 1u << 3, c);
        EXPECT_EQ(UnitWord(3, 2), row.expected);
    }
}

// One call covers two stages. Stage 2 gets its descriptor bit and its mask bit, while stage 10,
// past the eight texture stages, is checked through the mask alone. The second call shows that
// switching the value off clears the descriptor bit again.
TEST_F(TexTest, SrgbTexture) {
    Stage(2, tstage::SRGBTEXTURE, 1);
    Stage(10, tstage::SRGBTEXTURE, 1);
    ApplySrgbTexture(RSID_SAMP_SRGBTEXTURE, (1u << 2) | (1u << 10), c);
    EXPECT_EQ(Desc(2) >> 29 & 1, 1u);
    EXPECT_EQ(Draw().srgbMask, (1u << 2) | (1u << 10));
    EXPECT_EQ(w->support.flags & 0x60000, 0x60000u);
    Stage(2, tstage::SRGBTEXTURE, 0);
    ApplySrgbTexture(RSID_SAMP_SRGBTEXTURE, 1u << 2, c);
    EXPECT_EQ(Desc(2) >> 29 & 1, 0u);
}

} // namespace
} // namespace orx_test
