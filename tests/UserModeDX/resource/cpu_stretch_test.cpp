// Processor copies between mapped surfaces: the converting copy, the stretching copy and the block flips.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace cpu_stretch_test {

namespace {

using CpuStretch = orx_test::HalTest;

// Bits 8 to 15 of a format number give its bits per pixel, which Pixel and the tests divide by 8:
// 8252 is 0x203C, so 0x20 = 32 bits or 4 bytes, and 4124 is 0x101C, so 16 bits or 2 bytes.
constexpr uint32_t A8R8G8B8 = 8252, X8R8G8B8 = 8253, R5G6B5 = 4124, A1R5G5B5 = 4125, X1R5G5B5 = 4126;
constexpr uint32_t A4R4G4B4 = 4127, X4R4G4B4 = 4128, X8B8G8R8 = 8261, DXT2 = 133127, DXT4 = 133129;
// Carries the 32-bit size field like the real formats, so the pair fails for want of a conversion
// and not because of its pixel size.
constexpr uint32_t UNKNOWN32 = 0x20FE;
constexpr uint8_t CANARY = 0xC5;
constexpr uint32_t CANARY_BYTES = 32;

// The smallest adapter state the copies run on. The hal member holds the addresses of hw and
// engine in this same object, so a Context has to stay where it was built.
struct Context {
    Context() : gpu(new HW_GPU_INFO[1]()) {
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        // The table is indexed by bytes per pixel. Both shapes fill one 4096-byte tile: 64 bytes x
        // 64 rows for up to one byte per pixel, 256 bytes x 16 rows above that. At 4 bytes per
        // pixel a tile is therefore 64 pixels wide, which the tiled tests rely on for their sizes.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        // Done in the constructor so that each test that copies has it behind it before its first
        // copy or GetPixelConverter call.
        BuildPixelConverterMatrix();
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
};

// A mapped surface with canary bytes after its image, and an optional mirror.
struct Surface {
    // The pitch is in bytes. Both buffers start as zero, so a test can recognise untouched pixels
    // by their value, and both get the canary, so an overrun in the mirror is noticed as well.
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t kind = 0)
        : memory(size_t(pitch) * height + CANARY_BYTES, 0), mirror(memory.size(), 0) {
        std::memset(memory.data() + size_t(pitch) * height, CANARY, CANARY_BYTES);
        std::memset(mirror.data() + size_t(pitch) * height, CANARY, CANARY_BYTES);
        view.Format = format;
        view.Width = width;
        view.Height = height;
        view.Pitch = pitch;
        view.KindFlags = kind;
        // Bit 0x2 of the kind makes the surface tiled; the other bits pass through in KindFlags
        // only.
        view.Tiled = (kind & 0x2) ? 1 : 0;
        // The view keeps a raw pointer into the vector, so the vector must not be resized or
        // replaced while a copy uses the view. Mirror is left unset here; tests that need it set
        // it on the target view inside Copy.
        view.Memory = memory.data();
    }
    // Size of the image alone; the canary begins at this offset.
    uint32_t Bytes() const { return view.Pitch * view.Height; }
    bool CanaryIntact() const {
        for (uint32_t i = 0; i < CANARY_BYTES; ++i)
            if (memory[Bytes() + i] != CANARY || mirror[Bytes() + i] != CANARY)
                return false;
        return true;
    }
    // Reads by linear position, so for a tiled surface it does not find the texel at (x, y); those
    // tests go through GetSurfaceTexelAddress. A 16-bit pixel arrives in the low half with the
    // upper half zero.
    uint32_t Pixel(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        std::memcpy(&v, memory.data() + size_t(y) * view.Pitch + x * ((view.Format >> 8 & 0xFF) / 8),
                    (view.Format >> 8 & 0xFF) / 8);
        return v;
    }
    // Neighbouring bytes differ by 7 modulo 256, so a shifted read shows up. With seed 3 the bytes
    // start 3, 10, 17, 24, which makes the first 32-bit pixel 0x18110A03. The loop stops before
    // the canary.
    void Fill(uint32_t seed) {
        for (uint32_t i = 0; i < Bytes(); ++i)
            memory[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    // The mirror is sized from memory.size() in the constructor, so memory has to stay declared
    // before it.
    std::vector<uint8_t> memory, mirror;
    CPU_SURFACE_VIEW view{};
};

// One copy: source, one target, its rectangle and scales.
struct Copy {
    // The views are copied, while the descriptor points at this object's own target, rect, scales
    // and flags. Later changes to a Surface's view are not seen, changes to copy.target are, and a
    // Copy must not be moved or copied once built.
    Copy(Surface& s, Surface& t, uint32_t sx, uint32_t sy, uint32_t w, uint32_t h, std::array<int32_t, 4> r,
         float scaleX = 1.0f, float scaleY = 1.0f) {
        rect[0][0] = r[0];
        rect[0][1] = r[1];
        rect[0][2] = r[2];
        rect[0][3] = r[3];
        // The parameters sx and sy are the source origin and hide the members of the same name,
        // which hold the scales, hence the explicit this.
        this->sx = scaleX;
        this->sy = scaleY;
        desc.Source = s.view;
        desc.SourceX = sx;
        desc.SourceY = sy;
        desc.Width = w;
        desc.Height = h;
        desc.TargetCount = 1;
        target = t.view;
        desc.Targets = &target;
        desc.TargetRects = rect;
        desc.ScaleX = &this->sx;
        desc.ScaleY = &this->sy;
        desc.TargetFlags = &flags;
    }
    // One row for the single target, in the order x, y, width, height.
    int32_t rect[1][4];
    float sx, sy;
    uint32_t flags = 0;
    CPU_SURFACE_VIEW target;
    CPU_BLT_DESC desc{};
};

// Runs each pair through both entry points, first the whole surface with CpuConvertRect and then a
// part with CpuStretchBlt, and holds both to the same expected value.
TEST_F(CpuStretch, IdentityPairsCopyValuesUnchanged) {
    Context c;
    const uint32_t pairs[][2] = {{X8R8G8B8, A8R8G8B8}, {A8R8G8B8, X8R8G8B8}, {A4R4G4B4, X4R4G4B4},
                                 {X4R4G4B4, A4R4G4B4}, {A1R5G5B5, X1R5G5B5}, {X1R5G5B5, A1R5G5B5}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(::testing::Message() << p[0] << " -> " << p[1]);
        const uint32_t bytes = (p[0] >> 8 & 0xFF) / 8;
        Surface s(p[0], 8, 4, 8 * bytes), t(p[1], 8, 4, 8 * bytes);
        s.Fill(3);
        Copy copy(s, t, 0, 0, 8, 4, {0, 0, 8, 4});
        ASSERT_EQ(CpuConvertRect(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
        // A pair the matrix converts goes through its converter (A8R8G8B8 to X8R8G8B8 clears the X byte); the
        // others fall back to the identity, so the X byte becomes the alpha.
        const PIXEL_CONVERTER cell = GetPixelConverter(p[0], p[1]);
        // A converter returns 32 bits, but a 16-bit target stores only the low half, so the
        // expected value is cut to the pixel size before comparing.
        const uint32_t keep = bytes == 4 ? 0xFFFFFFFF : 0xFFFF;
        auto want = [&](uint32_t v) { return cell ? cell(v) & keep : v; };
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(t.Pixel(x, y), want(s.Pixel(x, y)));
        // For these sources even the X bits must arrive as they were, so the whole images are
        // compared byte for byte.
        if (p[0] == X8R8G8B8 || p[0] == X4R4G4B4 || p[0] == X1R5G5B5) {
            EXPECT_EQ(std::memcmp(s.memory.data(), t.memory.data(), s.Bytes()), 0);
        }
        // The stretching copy of a part of the surface takes the general walk: the same values.
        Surface t2(p[1], 8, 4, 8 * bytes);
        // Five columns and two rows from (1, 1) land at (2, 1), so target pixel (2 + x, 1 + y)
        // must hold source pixel (1 + x, 1 + y).
        Copy part(s, t2, 1, 1, 5, 2, {2, 1, 5, 2});
        ASSERT_EQ(CpuStretchBlt(&c.hal, 0, &part.desc, 0, nullptr), 0u);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                EXPECT_EQ(t2.Pixel(2 + x, 1 + y), want(s.Pixel(1 + x, 1 + y)));
        // Lies on a written row but left of the rectangle, so it must keep the initial zero.
        EXPECT_EQ(t2.Pixel(0, 1), 0u);
        EXPECT_TRUE(t.CanaryIntact());
        EXPECT_TRUE(t2.CanaryIntact());
    }
}

TEST_F(CpuStretch, ConvertsThroughThePairConverter) {
    Context c;
    Surface s(A8R8G8B8, 16, 4, 64), t(R5G6B5, 16, 4, 32);
    s.Fill(1);
    Copy copy(s, t, 0, 0, 16, 4, {0, 0, 16, 4});
    ASSERT_EQ(CpuConvertRect(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
    PIXEL_CONVERTER convert = GetPixelConverter(A8R8G8B8, R5G6B5);
    // Has to stop the test here, since the loop below calls through this pointer.
    ASSERT_NE(convert, nullptr);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(t.Pixel(x, y), convert(s.Pixel(x, y)) & 0xFFFF) << x << "," << y;
    EXPECT_TRUE(t.CanaryIntact());
}

TEST_F(CpuStretch, TiledTargetReadsBackThroughTheTexelAddress) {
    Context c;
    // Just large enough to cross a tile edge both ways: 72 columns pass the 64-pixel tile width
    // and 20 rows pass the 16-row tile height.
    const uint32_t w = 72, h = 20;
    Surface s(A8R8G8B8, w, h, w * 4);
    s.Fill(9);
    // Tiled target: two tile columns (64 pixels each) and two tile rows (16 rows each), 4096 bytes per tile.
    Surface t(A8R8G8B8, w, 32, 512, 0x2);
    Copy copy(s, t, 0, 0, w, h, {0, 0, int32_t(w), int32_t(h)});
    ASSERT_EQ(CpuConvertRect(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The result is a byte offset into the surface memory. Taking it from the shared
            // address function keeps the tile layout out of the test: it only demands that the
            // copy writes where a later reader would look.
            const uint32_t o = GetSurfaceTexelAddress(&c.hal, nullptr, A8R8G8B8, 512, 32, x, y, 0, 6, 4, 7, 5, 2, 2, 2);
            uint32_t v;
            std::memcpy(&v, t.memory.data() + o, 4);
            ASSERT_EQ(v, s.Pixel(x, y)) << x << "," << y;
        }
    EXPECT_TRUE(t.CanaryIntact());
}

// One table for scaling, repeats, wrapping and the refusals. Only target row 0 is compared, column
// by column.
TEST_F(CpuStretch, StretchCases) {
    Context c;
    struct Case {
        const char* name;
        uint32_t sw, sh, sPitchPx;   // source
        uint32_t tw, th;             // target (pitch = width)
        uint32_t cx, cy, cw, ch;     // copy area
        std::array<int32_t, 4> rect; // target rectangle
        // Target size over source size: with 0.5 target column 1 holds source column 2, and with
        // 2.0 target columns 2 and 3 both hold source column 1.
        float scaleX;
        // As the cases use it, the field at bit 27 holds the horizontal repeats minus one: 2 there
        // lays a 4-pixel source three times across a 12-pixel rectangle.
        uint32_t key;
        // Expected return value: 0 for a finished copy, 2 when the rectangle is too large for the
        // target, 4 when the area asks for more than the source has.
        uint32_t result;
        std::vector<int32_t> want; // target row 0: the source column each pixel holds, -1 untouched
    } cases[] = {
        {"shrink 0.5", 4, 1, 8, 8, 1, 0, 0, 4, 1, {0, 0, 2, 1}, 0.5f, 0, 0, {0, 2, -1, -1, -1, -1, -1, -1}},
        {"grow 2.0 fills every column", 4, 1, 8, 8, 1, 0, 0, 4, 1, {0, 0, 8, 1}, 2.0f, 0, 0, {0, 0, 1, 1, 2, 2, 3, 3}},
        {"repeat 3",
         4,
         1,
         8,
         16,
         1,
         0,
         0,
         4,
         1,
         {0, 0, 12, 1},
         1.0f,
         2u << 27,
         0,
         {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, -1, -1, -1, -1}},
        {"source wraps", 4, 2, 4, 8, 1, 0, 0, 8, 1, {0, 0, 8, 1}, 1.0f, 0, 0, {0, 1, 2, 3, 0, 1, 2, 3}},
        {"target too large", 4, 1, 8, 8, 1, 0, 0, 4, 1, {0, 0, 20, 2}, 1.0f, 0, 2, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"area beyond the source",
         4,
         1,
         4,
         8,
         1,
         0,
         0,
         8,
         2,
         {0, 0, 8, 1},
         1.0f,
         0,
         4,
         {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Surface s(A8R8G8B8, k.sw, k.sh, k.sPitchPx * 4), t(A8R8G8B8, k.tw, k.th, k.tw * 4);
        // Each pixel names its own position: column 3 of row 1 is 0x10103. In the wrapping case
        // this tells a return to the start of row 0 (0x100) from running on into row 1 (0x10100).
        // The loop covers the whole pitch, so columns beyond the width hold known values too.
        for (uint32_t y = 0; y < k.sh; ++y)
            for (uint32_t x = 0; x < k.sPitchPx; ++x) {
                const uint32_t v = 0x100 + x + 0x10000 * y;
                std::memcpy(s.memory.data() + y * s.view.Pitch + x * 4, &v, 4);
            }
        // Differs from each value the source holds, so a column that was not written cannot pass
        // for a copied one.
        const uint32_t untouched = 0xDEADBEEF;
        for (uint32_t i = 0; i < t.Bytes() / 4; ++i)
            std::memcpy(t.memory.data() + i * 4, &untouched, 4);
        Copy copy(s, t, k.cx, k.cy, k.cw, k.ch, k.rect, k.scaleX);
        // The columns are checked after a refusal as well, because a refused copy must leave the
        // target as it was.
        EXPECT_EQ(CpuStretchBlt(&c.hal, k.key, &copy.desc, 0, nullptr), k.result);
        for (uint32_t x = 0; x < k.want.size(); ++x)
            EXPECT_EQ(t.Pixel(x, 0), k.want[x] < 0 ? untouched : 0x100 + uint32_t(k.want[x])) << "column " << x;
        EXPECT_TRUE(t.CanaryIntact());
    }
}

// Source and target share memory. Walking forward would store (0, 0) into (1, 1) before (1, 1) had
// been read for (2, 2), and the first pixels would smear down the diagonal.
TEST_F(CpuStretch, OverlappingCopyWalksBackward) {
    Context c;
    Surface s(A8R8G8B8, 16, 4, 64);
    s.Fill(5);
    // The copy changes its own source, so the expected values have to come from a snapshot taken
    // beforehand.
    const std::vector<uint8_t> before = s.memory;
    // Source (0, 0) 6 x 3 into (1, 1) of the same memory: the walk runs right to left and bottom up.
    Copy copy(s, s, 0, 0, 6, 3, {1, 1, 6, 3});
    ASSERT_EQ(CpuStretchBlt(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint32_t want;
            // Rows 1 to 3 and columns 1 to 6 are the rectangle; it reaches the last row, so no
            // lower limit is tested. The other pixels must keep their old value.
            if (y >= 1 && x >= 1 && x < 7)
                std::memcpy(&want, before.data() + (y - 1) * 64 + (x - 1) * 4, 4);
            else
                std::memcpy(&want, before.data() + y * 64 + x * 4, 4);
            ASSERT_EQ(s.Pixel(x, y), want) << x << "," << y;
        }
}

// The two entry points report a missing conversion differently: CpuConvertRect returns 2 and
// CpuStretchBlt returns 4. Callers that compare codes depend on that difference.
TEST_F(CpuStretch, UnconvertiblePairsWriteNothing) {
    Context c;
    Surface s(A8R8G8B8, 4, 4, 16), t(UNKNOWN32, 4, 4, 16);
    s.Fill(2);
    Copy whole(s, t, 0, 0, 4, 4, {0, 0, 4, 4});
    EXPECT_EQ(CpuConvertRect(&c.hal, 0, &whole.desc, 0, nullptr), 2u);
    Copy part(s, t, 0, 0, 2, 2, {0, 0, 2, 2});
    EXPECT_EQ(CpuStretchBlt(&c.hal, 0, &part.desc, 0, nullptr), 4u);
    for (uint32_t i = 0; i < t.Bytes(); ++i)
        ASSERT_EQ(t.memory[i], 0) << i;
    // A rectangle leaving the target: 2, nothing written.
    Surface t2(A8R8G8B8, 4, 4, 16);
    // Column 1 plus width 4 ends at 5, one past the 4-pixel target; the formats are equal here, so
    // only the rectangle can cause the refusal.
    Copy out(s, t2, 0, 0, 4, 4, {1, 0, 4, 4});
    EXPECT_EQ(CpuConvertRect(&c.hal, 0, &out.desc, 0, nullptr), 2u);
    for (uint32_t i = 0; i < t2.Bytes(); ++i)
        ASSERT_EQ(t2.memory[i], 0) << i;
}

TEST_F(CpuStretch, BlockFormatsMoveBlocksUnchanged) {
    Context c;
    // DXT2 to DXT4: 16-byte blocks; 8 x 8 pixels, the pitch counted per pixel row (4 block bytes per column).
    Surface s(DXT2, 8, 8, 8, 0x2000), t(DXT4, 8, 8, 8, 0x2000);
    s.Fill(11);
    Copy copy(s, t, 0, 0, 8, 8, {0, 0, 8, 8});
    ASSERT_EQ(CpuStretchBlt(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
    // 8 x 8 pixels are 2 x 2 blocks of 16 bytes, 64 in all, which equals pitch 8 times 8 rows, so
    // the comparison covers every block.
    EXPECT_EQ(std::memcmp(s.memory.data(), t.memory.data(), s.Bytes()), 0);
    EXPECT_TRUE(t.CanaryIntact());
    // A block target with a pixel source: 4.
    Surface p(A8R8G8B8, 8, 8, 32);
    Copy mixed(p, t, 0, 0, 4, 4, {0, 0, 4, 4});
    EXPECT_EQ(CpuStretchBlt(&c.hal, 0, &mixed.desc, 0, nullptr), 4u);
}

// Checks three outputs of one copy, namely target, mirror and mask, over the whole surface, so a
// stray write outside the rectangle fails too.
TEST_F(CpuStretch, X8B8G8R8ShortcutWritesMaskAndMirror) {
    Context c;
    Surface s(X8B8G8R8, 4, 2, 16), t(A1R5G5B5, 8, 3, 16);
    // Includes a nonzero X byte, which must be ignored, and a black pixel, which becomes 0x8000
    // and so still differs from an untouched 0.
    const uint32_t pixels[8] = {0x00FFFFFF, 0x000000FF, 0x0000FF00, 0x00FF0000, 0x12345678, 0, 0x00808080, 0x00F8F8F8};
    std::memcpy(s.memory.data(), pixels, sizeof(pixels));
    std::vector<uint8_t> mask(t.Bytes() + CANARY_BYTES, 0);
    Copy copy(s, t, 0, 0, 4, 2, {2, 1, 4, 2});
    copy.desc.Flags = CPU_BLT_WRITE_MIRROR;
    // Set on the view inside Copy, since that is the one the descriptor points at.
    copy.target.Mirror = t.mirror.data();
    ASSERT_EQ(CpuStretchBlt(&c.hal, 0, &copy.desc, 0, mask.data()), 0u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool written = y >= 1 && x >= 2 && x < 6;
            uint16_t want = 0;
            if (written) {
                const uint32_t v = pixels[(y - 1) * 4 + (x - 2)];
                // Red sits in the low byte of the source and moves to the top field, and the alpha
                // bit is forced on. For 0x12345678 red is 0x78 >> 3 = 15, green 0x56 >> 3 = 10 and
                // blue 0x34 >> 3 = 6, giving 0xBD46.
                want = uint16_t(0x8000 | ((v >> 3) & 0x1F) << 10 | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F));
            }
            EXPECT_EQ(t.Pixel(x, y), want) << x << "," << y;
            uint16_t mirrored;
            std::memcpy(&mirrored, t.mirror.data() + y * 16 + x * 2, 2);
            EXPECT_EQ(mirrored, want) << x << "," << y;
            // The mask is laid out byte for byte like the target, so a 16-bit pixel has two mask
            // bytes and both must be set.
            EXPECT_EQ(mask[y * 16 + x * 2], written ? 0xFF : 0) << x << "," << y;
            EXPECT_EQ(mask[y * 16 + x * 2 + 1], written ? 0xFF : 0) << x << "," << y;
        }
    EXPECT_TRUE(t.CanaryIntact());
}

// The X8B8G8R8 loop's rectangle must lie inside the target: one reaching past its rows' end is refused and
// nothing is written.
TEST_F(CpuStretch, X8B8G8R8ShortcutRefusesARectanglePastTheTarget) {
    Context c;
    const struct {
        const char* name;
        // Each case breaks one limit of the 8 x 3 target: 6 + 4 = 10 columns, then 2 + 2 = 4 rows.
        std::array<int32_t, 4> rect;
    } cases[] = {{"past the right edge", {6, 1, 4, 2}}, {"past the last row", {0, 2, 4, 2}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Surface s(X8B8G8R8, 4, 2, 16), t(A1R5G5B5, 8, 3, 16);
        s.Fill(4);
        Copy copy(s, t, 0, 0, 4, 2, k.rect);
        EXPECT_EQ(CpuStretchBlt(&c.hal, 0, &copy.desc, 0, nullptr), 2u);
        for (uint32_t i = 0; i < t.Bytes(); ++i)
            ASSERT_EQ(t.memory[i], 0) << i;
        EXPECT_TRUE(t.CanaryIntact());
    }
}

// The converting copy of a linear source starts at the copy's origin in the source.
TEST_F(CpuStretch, ConvertRectReadsALinearSourceFromItsOrigin) {
    Context c;
    Surface s(A8R8G8B8, 8, 4, 32), t(X8R8G8B8, 4, 3, 16);
    s.Fill(6);
    Copy copy(s, t, 2, 1, 3, 2, {1, 1, 3, 2});
    ASSERT_EQ(CpuConvertRect(&c.hal, 0, &copy.desc, 0, nullptr), 0u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const bool written = x >= 1 && y >= 1;
            // A8R8G8B8 to X8R8G8B8 keeps red, green and blue; the X byte is not compared.
            const uint32_t want = written ? s.Pixel(x + 1, y) & 0xFFFFFF : 0;
            // Target (1, 1) comes from source (2, 1), so the column shifts by one and the row
            // stays the same. A copy that ignored the origin would deliver source (0, 0) there.
            EXPECT_EQ(t.Pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
        }
    EXPECT_TRUE(t.CanaryIntact());
}

// A flip reorders the four pixel rows inside one block by moving their index bits; the colour
// endpoints stay in place.
TEST_F(CpuStretch, BlockFlips) {
    using Flip = uint32_t (*)(uint8_t*, uint32_t, uint32_t);
    struct Case {
        Flip flip;
        uint32_t bytes;
        // In the 16-byte block the first 8 bytes are alpha with two bytes per row, so they reverse
        // in pairs, while the last four bytes hold one row each and reverse singly.
        std::vector<uint8_t> flipped; // the block 0, 1, 2, ... after a vertical flip
    } cases[] = {
        {FlipBlockDxt1, 8, {0, 1, 2, 3, 7, 6, 5, 4}},
        {FlipBlockDxt23, 16, {6, 7, 4, 5, 2, 3, 0, 1, 8, 9, 10, 11, 15, 14, 13, 12}},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> block(k.bytes);
        for (uint32_t i = 0; i < k.bytes; ++i)
            block[i] = uint8_t(i);
        const std::vector<uint8_t> original = block;
        // A nonzero second argument is refused with 2 before anything changes, even when the third
        // asks for a flip. With both zero the call succeeds and leaves the block alone; only (0,
        // 1) reorders it.
        EXPECT_EQ(k.flip(block.data(), 1, 1), 2u);
        EXPECT_EQ(block, original);
        EXPECT_EQ(k.flip(block.data(), 0, 0), 0u);
        EXPECT_EQ(block, original);
        EXPECT_EQ(k.flip(block.data(), 0, 1), 0u);
        EXPECT_EQ(block, k.flipped);
    }
    // Interpolated alpha: the four 12-bit index rows reverse; the endpoints stay.
    uint8_t block[16] = {0xA0, 0xB0};
    // A 12-bit row does not end on a byte boundary: these rows are stored as 0x11, 0x21, 0x22 and
    // so on. Swapping whole bytes would mix neighbouring rows, so the flip has to work on the
    // 48-bit value.
    const uint64_t rows = 0x111ull | 0x222ull << 12 | 0x333ull << 24 | 0x444ull << 36;
    for (int i = 0; i < 6; ++i)
        block[2 + i] = uint8_t(rows >> (8 * i));
    block[12] = 1, block[13] = 2, block[14] = 3, block[15] = 4;
    // The refused call comes first on the same block: had it flipped anything, the next call would
    // turn it back and the check below would fail.
    EXPECT_EQ(FlipBlockDxt45(block, 1, 0), 2u);
    EXPECT_EQ(FlipBlockDxt45(block, 0, 1), 0u);
    uint64_t flipped = 0;
    for (int i = 0; i < 6; ++i)
        flipped |= uint64_t(block[2 + i]) << (8 * i);
    EXPECT_EQ(flipped, 0x444ull | 0x333ull << 12 | 0x222ull << 24 | 0x111ull << 36);
    EXPECT_EQ(block[0], 0xA0);
    EXPECT_EQ(block[12], 4);
    EXPECT_EQ(block[15], 1);
    EXPECT_EQ(ConvertIdentity(0x12345678), 0x12345678u);
}

// The general walk's limits, vertical repeats and shrinking, rows past the target's end and rectangles starting
// before the target. Each source pixel holds 0x100 + x + 0x10000 * y; `want` lists the target image row by row
// as the source pixel each position holds (x + 100 * y), -1 where nothing may be written.
TEST_F(CpuStretch, WalkLimitsRepeatsAndClipping) {
    struct View {
        // Width and pitch are separate so that a row can have columns beyond its width field,
        // which the walk must neither read nor write.
        uint32_t width, height, pitchPx;
    };
    struct Area {
        uint32_t x, y, width, height;
    };
    struct Case {
        const char* name;
        View source, target;
        Area copy;
        std::array<int32_t, 4> rect; // target rectangle
        float scaleX, scaleY;
        // The repeat counts are stored minus one: bit 27 starts the horizontal field and bit 23
        // the vertical one, so 1u << 27 | 1u << 23 asks for two of each.
        uint32_t key;
        // Covers the full pitch, including columns past the width, so its size must be pitchPx
        // times height. The x + 100 * y code needs source columns below 100.
        std::vector<int32_t> want;
    };
    // The last case is order dependent: its rectangle is 4 wide in a 3-wide target and starts at
    // -2. Source columns 0 and 1 wrap to target columns 1 and 2, columns 2 and 3 go to 0 and 1,
    // and column 3 overwrites what column 0 left, giving 2, 3, 1.
    const Case cases[] = {
        {"the source width field ends the columns read",
         {10, 2, 16},
         {16, 1, 16},
         {0, 0, 16, 1},
         {0, 0, 16, 1},
         1.0f,
         1.0f,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1}},
        {"the target width field ends the columns written",
         {16, 2, 16},
         {12, 1, 16},
         {0, 0, 16, 1},
         {0, 0, 16, 1},
         1.0f,
         1.0f,
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1}},
        {"two vertical repeats",
         {2, 1, 2},
         {2, 4, 2},
         {0, 0, 2, 1},
         {0, 0, 2, 2},
         1.0f,
         1.0f,
         1u << 23,
         {0, 1, 0, 1, -1, -1, -1, -1}},
        // A horizontal repeat that runs past the target's width field ends that repetition only: the vertical
        // repeat below still gets the whole row.
        {"horizontal repeats past the width, repeated down",
         {8, 1, 8},
         {10, 2, 16},
         {0, 0, 8, 1},
         {0, 0, 16, 2},
         1.0f,
         1.0f,
         1u << 27 | 1u << 23,
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, -1, -1, -1, -1, -1, -1}},
        {"a row past the target's end is skipped",
         {2, 3, 2},
         {2, 2, 2},
         {0, 0, 2, 2},
         {0, 1, 2, 2},
         1.0f,
         1.0f,
         0,
         {-1, -1, 0, 1}},
        {"vertical shrink by one half reads every second row",
         {2, 4, 2},
         {2, 2, 2},
         {0, 0, 2, 4},
         {0, 0, 2, 2},
         1.0f,
         0.5f,
         0,
         {0, 1, 200, 201}},
        {"a rectangle starting left of the target clips its first columns only",
         {4, 1, 4},
         {16, 1, 16},
         {0, 0, 4, 1},
         {-2, 0, 12, 1},
         1.0f,
         1.0f,
         2u << 27,
         {2, 3, 0, 1, 2, 3, 0, 1, 2, 3, -1, -1, -1, -1, -1, -1}},
        {"a wrapped rectangle starting left of the target continues from its right side",
         {4, 1, 4},
         {3, 2, 3},
         {0, 0, 4, 1},
         {-2, 0, 4, 1},
         1.0f,
         1.0f,
         0,
         {2, 3, 1, -1, -1, -1}},
    };
    Context c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Surface s(A8R8G8B8, k.source.width, k.source.height, k.source.pitchPx * 4);
        Surface t(A8R8G8B8, k.target.width, k.target.height, k.target.pitchPx * 4);
        // Filled across the pitch, so reading beyond the width would be visible: in the first case
        // a read of column 10 would leave 0x10A where the untouched value is expected.
        for (uint32_t y = 0; y < k.source.height; ++y)
            for (uint32_t x = 0; x < k.source.pitchPx; ++x) {
                const uint32_t v = 0x100 + x + 0x10000 * y;
                std::memcpy(s.memory.data() + y * s.view.Pitch + x * 4, &v, 4);
            }
        const uint32_t untouched = 0xDEADBEEF;
        for (uint32_t i = 0; i < t.Bytes() / 4; ++i)
            std::memcpy(t.memory.data() + i * 4, &untouched, 4);
        Copy copy(s, t, k.copy.x, k.copy.y, k.copy.width, k.copy.height, k.rect, k.scaleX, k.scaleY);
        // Clipped columns and skipped rows still count as success, so each case here returns 0.
        ASSERT_EQ(CpuStretchBlt(&c.hal, k.key, &copy.desc, 0, nullptr), 0u);
        ASSERT_EQ(k.want.size(), size_t(k.target.pitchPx) * k.target.height);
        for (uint32_t y = 0; y < k.target.height; ++y)
            for (uint32_t x = 0; x < k.target.pitchPx; ++x) {
                const int32_t w = k.want[y * k.target.pitchPx + x];
                // Unpacks the table entry: 201 is column 1 of row 2, hence 0x100 + 1 + 0x20000 =
                // 0x20101.
                const uint32_t expected = w < 0 ? untouched : 0x100 + uint32_t(w % 100) + 0x10000 * uint32_t(w / 100);
                EXPECT_EQ(t.Pixel(x, y), expected) << x << "," << y;
            }
        EXPECT_TRUE(t.CanaryIntact());
    }
}

// Every unit the general walk writes also reaches the mirror copy (only with the descriptor's mirror flag) and
// marks its bytes in the mask plane; nothing else is marked.
TEST_F(CpuStretch, GeneralWalkWritesMirrorAndMask) {
    Context c;
    // The mirror pointer is set in both rounds, so the flag alone decides whether the mirror is
    // written; target and mask must come out the same either way.
    for (const bool mirrorFlag : {true, false}) {
        SCOPED_TRACE(mirrorFlag ? "mirror flag set" : "mirror flag clear");
        Surface s(A8R8G8B8, 4, 2, 16), t(A8R8G8B8, 8, 3, 32);
        s.Fill(7);
        std::vector<uint8_t> mask(t.Bytes(), 0);
        // Source (1, 0) 2 x 2 into (3, 1): a part of the source, so not the plain copy.
        Copy copy(s, t, 1, 0, 2, 2, {3, 1, 2, 2});
        copy.desc.Flags = mirrorFlag ? CPU_BLT_WRITE_MIRROR : 0;
        copy.target.Mirror = t.mirror.data();
        ASSERT_EQ(CpuStretchBlt(&c.hal, 0, &copy.desc, 0, mask.data()), 0u);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const bool written = y >= 1 && x >= 3 && x < 5;
                // Undoes the move from (1, 0) to (3, 1): two columns back and one row up.
                const uint32_t want = written ? s.Pixel(x - 2, y - 1) : 0;
                EXPECT_EQ(t.Pixel(x, y), want) << x << "," << y;
                uint32_t mirrored;
                std::memcpy(&mirrored, t.mirror.data() + y * 32 + x * 4, 4);
                EXPECT_EQ(mirrored, mirrorFlag ? want : 0u) << x << "," << y;
                for (uint32_t b = 0; b < 4; ++b)
                    EXPECT_EQ(mask[y * 32 + x * 4 + b], written ? 0xFF : 0) << x << "," << y;
            }
        EXPECT_TRUE(t.CanaryIntact());
    }
}

// The converting copy reads a tiled source through the texel address, from the copy's origin, converts every
// pixel, and marks the mask plane and the mirror of what it writes.
TEST_F(CpuStretch, ConvertRectReadsATiledSourceFromItsOrigin) {
    Context c;
    // Tiled source: two tile columns (64 pixels each) and two tile rows (16 rows each), 4096 bytes per tile.
    Surface s(A8R8G8B8, 72, 32, 512, 0x2);
    // Used only to place the source pixels; the expected values below are computed from the
    // coordinates, not read back through this address.
    auto sourceAt = [&](uint32_t x, uint32_t y) {
        return GetSurfaceTexelAddress(&c.hal, nullptr, A8R8G8B8, 512, 32, x, y, 0, 6, 4, 7, 5, 2, 2, 2);
    };
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 72; ++x) {
            // Each channel stays within 8 bits at this size: at most 71 * 3 = 213, 31 * 5 = 155
            // and 71 + 31 = 102. Larger surfaces would let red or green spill into the next
            // channel.
            const uint32_t v = 0xFF000000 | (x * 3) << 16 | (y * 5) << 8 | ((x + y) & 0xFF);
            std::memcpy(s.memory.data() + sourceAt(x, y), &v, 4);
        }
    // 10 x 20 from (60, 10): across both tile columns and rows; into (2, 1) of a linear 16-bit target.
    Surface t(R5G6B5, 16, 24, 32);
    std::vector<uint8_t> mask(t.Bytes(), 0);
    // Columns 60 to 69 cross the tile edge at 64, and rows 10 to 29 cross the one at 16.
    Copy copy(s, t, 60, 10, 10, 20, {2, 1, 10, 20});
    copy.desc.Flags = CPU_BLT_WRITE_MIRROR;
    copy.target.Mirror = t.mirror.data();
    ASSERT_EQ(CpuConvertRect(&c.hal, 0, &copy.desc, 0, mask.data()), 0u);
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool written = x >= 2 && x < 12 && y >= 1 && y < 21;
            uint16_t want = 0;
            if (written) {
                // X8R8G8B8 to R5G6B5: the top five, six and five bits of red, green and blue.
                const uint32_t sx = x - 2 + 60, sy = y - 1 + 10;
                const uint32_t red = sx * 3, green = sy * 5, blue = (sx + sy) & 0xFF;
                // For target (2, 1) the source is (60, 10) with red 180, green 50 and blue 70.
                // These shrink to 22, 12 and 8, which pack to 0xB188.
                want = uint16_t((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
            }
            EXPECT_EQ(t.Pixel(x, y), want) << x << "," << y;
            uint16_t mirrored;
            std::memcpy(&mirrored, t.mirror.data() + y * 32 + x * 2, 2);
            EXPECT_EQ(mirrored, want) << x << "," << y;
            EXPECT_EQ(mask[y * 32 + x * 2], written ? 0xFF : 0) << x << "," << y;
        }
    EXPECT_TRUE(t.CanaryIntact());
}

} // namespace

} // namespace cpu_stretch_test
