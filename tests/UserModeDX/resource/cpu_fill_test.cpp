// Processor fills and the depth-stencil copy: the depth converters against their format definitions, stencil
// moves, masked fills with the mask plane, block formats, 24-bit pixels and the bad-rectangle answers, on
// surfaces with canary bytes after their images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/cpu_map_doubles.h"
#include "tests/support/byte_compare.h"

namespace cpu_fill_test {

namespace {

using orx_test::FirstByteOtherThan;
using orx_test::FirstDifferingByte;

constexpr uint32_t S8 = 2050, D16 = 4129, D24X8 = 8254, D24S8 = 8255, D32 = 8267, D32F = 8268, A8R8G8B8 = 8252,
                   R8G8B8 = 6165, L8 = 2049, DXT1 = 66560, FORMAT_64 = 16497;
constexpr uint8_t CANARY = 0xC5;
constexpr uint32_t CANARY_BYTES = 32;

struct Context {
    Context() {
        engine.Ops = ResourceEngineOpsRow(1);
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.EngineLimits = limits;
        orx_test::CpuMap() = {};
    }
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    uint32_t limits[32]{};
};

struct Surface {
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t kind = 0,
            uint32_t bytesPerPixel = 0)
        : bytes(size_t(pitch) * height + CANARY_BYTES, 0) {
        s.Format = format;
        s.Pool = 2;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.Pitch = s.AlignedPitch = pitch;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = bytesPerPixel ? bytesPerPixel : s.BitsPerPixel / 8;
        s.KindFlags = kind;
        s.Size = static_cast<uint32_t>(bytes.size() - CANARY_BYTES);
        s.CpuAddress = bytes.data();
        std::memset(bytes.data() + s.Size, CANARY, CANARY_BYTES);
    }
    bool CanaryIntact() const {
        for (uint32_t i = 0; i < CANARY_BYTES; ++i)
            if (bytes[s.Size + i] != CANARY)
                return false;
        return true;
    }
    uint32_t Word(uint32_t offset) const {
        uint32_t w;
        std::memcpy(&w, bytes.data() + offset, 4);
        return w;
    }
    std::vector<uint8_t> bytes;
    HAL_SURFACE s{};
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(CpuDepth, ReadAndWriteByFormat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        uint32_t format;
        uint32_t texel;     // as stored
        uint32_t depth;     // ReadDepthUnorm
        uint32_t writeBack; // WriteDepthUnorm of that depth into a zeroed texel of the same format
    } rows[] = {
        {D16, 0x8000, 0x8000FFFF, 0x8000},
        {D16, 0x7FFF, 0x7FFF0000, 0x7FFF},
        {D24S8, 0x12800000, 0x800000FF, 0x00800000},
        {D24X8, 0x00400000, 0x40000000, 0x00400000},
        {D32, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF},
        {D32F, Bits(0.5f), 0x80000000, Bits(0.5f)},
        {D32F, Bits(1.0f), 0xFFFFFFFF, Bits(1.0f)},
        {D32F, Bits(2.0f), 0xFFFFFFFF, Bits(1.0f)},
        {D32F, Bits(-0.25f), 0, 0},
        {D32F, Bits(nan), 0, 0},
        {A8R8G8B8, 0x12345678, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.format << " " << std::hex << r.texel);
        EXPECT_EQ(ReadDepthUnorm(&r.texel, r.format), r.depth);
        uint32_t out = 0;
        WriteDepthUnorm(&out, r.depth, r.format);
        EXPECT_EQ(out, r.writeBack);
    }
    // D24S8 into D24X8: the top byte becomes 0; into D24S8 the stencil byte stays.
    uint32_t x8 = 0xFFFFFFFF, s8 = 0xAB000000;
    WriteDepthUnorm(&x8, 0x800000FF, D24X8);
    WriteDepthUnorm(&s8, 0x800000FF, D24S8);
    EXPECT_EQ(x8, 0x00800000u);
    EXPECT_EQ(s8, 0xAB800000u);
    // D16 writes two bytes only.
    uint8_t d16[4] = {0, 0, 0x77, 0x77};
    WriteDepthUnorm(d16, 0xFFFF0000, D16);
    EXPECT_EQ(d16[0], 0xFF);
    EXPECT_EQ(d16[2], 0x77);
}

TEST(CpuDepth, CopyMovesDepthAndStencilBetweenFormats) {
    struct Case {
        const char* name;
        uint32_t sourceFormat, targetFormat;
        uint32_t sourceTexel, targetBefore, targetAfter;
    } cases[] = {
        {"S8 into D24S8 keeps depth", S8, D24S8, 0x5A, 0x00123456, 0x5A123456},
        {"S8 into S8", S8, S8, 0x5A, 0x11, 0x5A},
        {"S8 into D16 leaves it", S8, D16, 0x5A, 0x1234, 0x1234},
        {"D24S8 stencil into S8", D24S8, S8, 0x7F00FFFF, 0x00, 0x7F},
        {"D16 stencil into S8 is 0", D16, S8, 0xFFFF, 0x33, 0x00},
        {"D16 into D24S8 keeps stencil", D16, D24S8, 0x8000, 0xEE000000, 0xEE8000FF},
        {"D24S8 into D32F: 0x800000FF is one step above 0.5", D24S8, D32F, 0x00800000, 0, 0x3F000001},
        {"D32 into D32F", D32, D32F, 0x80000000, 0, Bits(0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx.settings[DS_VKTDW_ZL1Buffer] = 1;
        const uint32_t sb = std::max(((c.sourceFormat >> 8) & 0xFF) / 8, 1u);
        const uint32_t tb = std::max(((c.targetFormat >> 8) & 0xFF) / 8, 1u);
        Surface source(c.sourceFormat, 4, 4, 4 * sb), target(c.targetFormat, 4, 4, 4 * tb);
        for (uint32_t i = 0; i < 16; ++i) {
            std::memcpy(source.bytes.data() + i * sb, &c.sourceTexel, sb);
            std::memcpy(target.bytes.data() + i * tb, &c.targetBefore, tb);
        }
        RECT sr{1, 1, 3, 3}, tr{0, 2, 2, 4};
        BLT_REQUEST request{};
        request.Source = &source.s;
        request.Target = &target.s;
        request.SourceRect = &sr;
        request.TargetRect = &tr;
        ASSERT_EQ(CpuDepthStencilCopy(&ctx.hal, &request), 0u);
        EXPECT_EQ(ctx.settings[DS_VKTDW_ZL1Buffer], 0u);
        EXPECT_EQ(orx_test::CpuMap().Ended, 1u);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                uint32_t got = 0;
                std::memcpy(&got, target.bytes.data() + (y * 4 + x) * tb, tb);
                const bool inside = x < 2 && y >= 2;
                EXPECT_EQ(got, inside ? c.targetAfter : c.targetBefore) << x << "," << y;
            }
        EXPECT_TRUE(target.CanaryIntact());
    }
    // A failed begin is answered unchanged and writes nothing.
    Context ctx;
    orx_test::CpuMap().FailBegin = 3;
    Surface source(D16, 2, 2, 4), target(D16, 2, 2, 4);
    RECT r{0, 0, 2, 2};
    BLT_REQUEST request{};
    request.Source = &source.s;
    request.Target = &target.s;
    request.SourceRect = request.TargetRect = &r;
    source.bytes[0] = 0x44;
    EXPECT_EQ(CpuFillRect(&ctx.hal, &request), 3u);
    EXPECT_EQ(target.bytes[0], 0);
}

// CpuClearRect of `rect` with the value in the request's first value word and the mask in its first mask word.
uint32_t ClearRect(Context& ctx, Surface& t, RECT rect, uint32_t value, uint32_t mask) {
    BLT_REQUEST request{};
    request.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{value});
    request.FillMask[0] = mask;
    request.Target = &t.s;
    request.TargetRect = &rect;
    return CpuClearRect(&ctx.hal, &request);
}

TEST(CpuFill, MaskedFillByUnitWithMaskPlane) {
    Context ctx;
    // A8R8G8B8 with mask 0x00FFFFFF: alpha bytes untouched, the mask plane gets the mask per pixel.
    Surface argb(A8R8G8B8, 8, 4, 32);
    std::memset(argb.bytes.data(), 0xAA, argb.s.Size);
    std::vector<uint8_t> plane(argb.s.Size, 0);
    EXPECT_EQ(CpuMaskedFillRect(&ctx.hal, &argb.s, 2, 1, 3, 2, 0, 0x11223344, 0x00FFFFFF, plane.data()), 0u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(argb.Word(y * 32 + x * 4), inside ? 0xAA223344u : 0xAAAAAAAAu) << x << "," << y;
            uint32_t m;
            std::memcpy(&m, plane.data() + y * 32 + x * 4, 4);
            EXPECT_EQ(m, inside ? 0x00FFFFFFu : 0u);
        }
    EXPECT_TRUE(argb.CanaryIntact());

    // 24-bit pixels write their three bytes only.
    Surface rgb(R8G8B8, 8, 1, 24);
    std::memset(rgb.bytes.data(), 0x55, rgb.s.Size);
    CpuMaskedFillRect(&ctx.hal, &rgb.s, 1, 0, 2, 1, 0, 0xFF010203, 0xFFFFFFFF, nullptr);
    const uint8_t want[12] = {0x55, 0x55, 0x55, 3, 2, 1, 3, 2, 1, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(rgb.bytes.data(), want, 12), 0);
    EXPECT_TRUE(rgb.CanaryIntact());

    // DXT1 with value 3: both colour end points 0x3333, the index bytes kept; the mask plane 4 bytes of 0xFF.
    Surface dxt(DXT1, 16, 8, 32, SURFACE_KIND_BLOCK4);
    std::memset(dxt.bytes.data(), 0x9C, dxt.s.Size);
    std::vector<uint8_t> dplane(dxt.s.Size, 0);
    CpuMaskedFillRect(&ctx.hal, &dxt.s, 0, 0, 16, 8, 0, 0x3, 0xFFFFFFFF, dplane.data());
    for (uint32_t block = 0; block < 8; ++block) {
        const uint32_t o = block * 8;
        EXPECT_EQ(dxt.Word(o), 0x33333333u);
        EXPECT_EQ(dxt.Word(o + 4), 0x9C9C9C9Cu);
        EXPECT_EQ(dplane[o], 0xFF);
        EXPECT_EQ(dplane[o + 4], 0);
    }
    EXPECT_TRUE(dxt.CanaryIntact());

    // A rectangle running past the surface writes nothing outside it.
    Surface small(A8R8G8B8, 8, 2, 32);
    CpuMaskedFillRect(&ctx.hal, &small.s, 7, 1, 100, 100, 0, 0xFFFFFFFF, 0xFFFFFFFF, nullptr);
    EXPECT_EQ(small.Word(60), 0xFFFFFFFFu);
    EXPECT_EQ(small.Word(56), 0u);
    EXPECT_EQ(small.Word(28), 0u);
    EXPECT_TRUE(small.CanaryIntact());
}

TEST(CpuFill, ClearRectByPixelSizeAndBadRectangles) {
    struct Case {
        const char* name;
        uint32_t format, bytesPerPixel;
        uint32_t value, mask;
        uint32_t expectLow; // the first word of a filled pixel, from 0xAA bytes
    } cases[] = {
        {"8-bit", L8, 1, 0x12345678, 0xFFFFFFFF, 0xAAAAAA78},
        {"16-bit masked", D16, 2, 0x0000FFFF, 0x0000F00F, 0xAAAAFAAF},
        {"32-bit depth only", D24S8, 4, 0x00123456, 0x00FFFFFF, 0xAA123456},
        {"32-bit stencil only", D24S8, 4, 0x7F000000, 0xFF000000, 0x7FAAAAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        const uint32_t pitch = 16 * c.bytesPerPixel;
        Surface t(c.format, 16, 4, pitch, 0, c.bytesPerPixel);
        std::memset(t.bytes.data(), 0xAA, t.s.Size);
        ASSERT_EQ(ClearRect(ctx, t, RECT{1, 1, 3, 4}, c.value, c.mask), 0u);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                uint32_t got = 0xAAAAAAAA;
                std::memcpy(&got, t.bytes.data() + y * pitch + x * c.bytesPerPixel, c.bytesPerPixel);
                const bool inside = x >= 1 && x < 3 && y >= 1;
                EXPECT_EQ(got, inside ? c.expectLow : 0xAAAAAAAAu) << x << "," << y;
            }
        EXPECT_TRUE(t.CanaryIntact());
    }
    // 64-bit pixels take value words 0 and 1 under mask words 0 and 1.
    {
        Context ctx;
        Surface t(FORMAT_64, 8, 1, 64, 0, 8);
        RECT r{1, 0, 2, 1};
        BLT_REQUEST request{};
        request.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0x11111111});
        request.FillHigh[0] = 0x22222222;
        request.FillMask[0] = request.FillMask[1] = 0xFFFFFFFF;
        request.Target = &t.s;
        request.TargetRect = &r;
        ASSERT_EQ(CpuClearRect(&ctx.hal, &request), 0u);
        EXPECT_EQ(t.Word(8), 0x11111111u);
        EXPECT_EQ(t.Word(12), 0x22222222u);
        EXPECT_EQ(t.Word(0), 0u);
        EXPECT_EQ(t.s.Format, FORMAT_64); // relabelled only under the capability bit
        ctx.limits[HW_LIMIT_CAPS] = 0x20000;
        ASSERT_EQ(CpuClearRect(&ctx.hal, &request), 0u);
        EXPECT_EQ(t.s.Format, D32F);
        EXPECT_TRUE(t.CanaryIntact());
    }
    // Missing, empty, inverted or outside rectangles: 1, nothing written.
    const RECT bad[] = {{2, 2, 2, 3}, {3, 1, 1, 2}, {0, 0, 9, 1}, {-1, 0, 1, 1}, {0, 3, 1, 5}, {0, 0, 1, 1 << 30}};
    for (const RECT& r : bad) {
        Context ctx;
        Surface t(A8R8G8B8, 8, 4, 32);
        BLT_REQUEST request{};
        request.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{0xFFFFFFFF});
        request.FillMask[0] = 0xFFFFFFFF;
        request.Target = &t.s;
        request.TargetRect = &r;
        EXPECT_EQ(CpuClearRect(&ctx.hal, &request), 1u);
        request.TargetRect = nullptr;
        EXPECT_EQ(CpuClearRect(&ctx.hal, &request), 1u);
        for (uint32_t i = 0; i < t.s.Size; ++i)
            ASSERT_EQ(t.bytes[i], 0);
    }
}

// Wide rectangles at odd offsets, for every pixel size with and without a partial mask: each byte of each
// pixel inside becomes (old AND NOT mask) OR (value AND mask), every other byte keeps its pattern, for the
// clear and for the masked fill (whose mask plane gets the mask in every pixel inside).
TEST(CpuFill, WideRectanglesMatchTheByteDefinition) {
    struct Case {
        uint32_t format, bytesPerPixel, value, mask;
    } cases[] = {
        {L8, 1, 0x12345678, 0xFFFFFFFF},       {L8, 1, 0x12345678, 0x0000003C},
        {D16, 2, 0x0000BEEF, 0xFFFFFFFF},      {D16, 2, 0x0000BEEF, 0x0000F00F},
        {R8G8B8, 3, 0x00C0FFEE, 0xFFFFFFFF},   {R8G8B8, 3, 0x00C0FFEE, 0x00FF00F0},
        {A8R8G8B8, 4, 0x89ABCDEF, 0xFFFFFFFF}, {A8R8G8B8, 4, 0x89ABCDEF, 0x00FFFFFF},
    };
    constexpr uint32_t kWidth = 64, kHeight = 5, kLeft = 3, kTop = 1, kRight = 62, kBottom = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bytes " << c.bytesPerPixel << " mask " << std::hex << c.mask);
        const uint32_t pitch = kWidth * c.bytesPerPixel; // rows of whole 16-pixel units, as the fills count them
        uint8_t value[4], mask[4];
        std::memcpy(value, &c.value, 4);
        std::memcpy(mask, &c.mask, 4);
        const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 7 + 1); };
        const auto expected = [&](size_t i, bool inside, uint32_t b) {
            return inside ? static_cast<uint8_t>((pattern(i) & ~mask[b]) | (value[b] & mask[b])) : pattern(i);
        };
        for (int form = 0; form < 2; ++form) {
            Context ctx;
            Surface t(c.format, kWidth, kHeight, pitch, 0, c.bytesPerPixel);
            for (size_t i = 0; i < t.s.Size; ++i)
                t.bytes[i] = pattern(i);
            std::vector<uint8_t> plane(t.s.Size, 0);
            if (form == 0) {
                ASSERT_EQ(ClearRect(ctx, t, RECT{kLeft, kTop, kRight, kBottom}, c.value, c.mask), 0u);
            } else {
                ASSERT_EQ(CpuMaskedFillRect(&ctx.hal, &t.s, kLeft, kTop, kRight - kLeft, kBottom - kTop, 0, c.value,
                                            c.mask, plane.data()),
                          0u);
            }
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const bool inside = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
                    for (uint32_t b = 0; b < c.bytesPerPixel; ++b) {
                        const size_t i = size_t{y} * pitch + x * c.bytesPerPixel + b;
                        ASSERT_EQ(t.bytes[i], expected(i, inside, b)) << (form ? "fill " : "clear ") << x << "," << y;
                        if (form == 1) {
                            ASSERT_EQ(plane[i], inside ? mask[b] : 0) << x << "," << y;
                        }
                    }
                }
            EXPECT_TRUE(t.CanaryIntact());
        }
    }
}

// The engine's tiled address, reached through a function of its own: an operation row that holds it in place of
// ResourceEngineGetTiledAddress makes the fills address every pixel one by one, the reference the fills that
// write whole tiles at once are compared with.
uint32_t g_pixelAddresses = 0;
uint32_t TiledAddressPixelByPixel(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t bpp, uint32_t pitch, uint32_t height,
                                  uint32_t x, uint32_t y, uint32_t z, uint32_t tw, uint32_t th, uint32_t lw,
                                  uint32_t lh, uint32_t nx, uint32_t ny, uint32_t flags) {
    ++g_pixelAddresses;
    return ResourceEngineGetTiledAddress(hal, surface, bpp, pitch, height, x, y, z, tw, th, lw, lh, nx, ny, flags);
}

// Tiled surfaces (tiles of 256 bytes by 16 or 4 rows, 64 x 64 for 8-bit pixels), with and without the bank swizzle
// (which on tiles of 4 rows flips a column bit inside the 8-row blocks of the layout):
// the clear and the masked fill (with its mask plane) of a table of rectangles, whole tiles, partial tiles at
// every edge, single pixels, surfaces smaller than one tile and memory that ends inside the last tiles, give
// the same bytes as the same fill addressed pixel by pixel, and write nothing past the surface.
TEST(CpuFill, TiledFillsMatchThePixelByPixelPath) {
    struct Swizzle {
        const char* name;
        uint32_t on, mode;
        uint32_t rows; // tile rows of 16- and 32-bit pixels
    } swizzles[] = {{"no swizzle", 0, 0, 16},
                    {"swizzle mode 0", 1, 0, 16},
                    {"swizzle mode 1", 1, 1, 16},
                    {"swizzle mode 1 on tiles of 4 rows", 1, 1, 4}};
    struct Shape {
        uint32_t format, bytesPerPixel, width, height;
        uint32_t shortBy; // bytes the memory ends before the tiled image's end
    } shapes[] = {
        {A8R8G8B8, 4, 256, 64, 0}, {A8R8G8B8, 4, 192, 80, 0}, {A8R8G8B8, 4, 16, 8, 0}, {A8R8G8B8, 4, 256, 64, 3000},
        {D16, 2, 384, 48, 0},      {D16, 2, 128, 32, 700},    {L8, 1, 256, 128, 0},    {L8, 1, 64, 64, 100},
    };
    const RECT rects[] = {
        {0, 0, 16, 8},    // the whole of the smallest surface
        {0, 0, 64, 16},   // one tile of 32-bit pixels
        {0, 0, 192, 32},  // whole tiles only
        {3, 1, 190, 47},  // partial tiles on all four sides
        {64, 16, 65, 17}, // one pixel at a tile's corner
        {60, 10, 70, 30}, // across tile edges without a whole tile
        {1, 0, 128, 64},  // partial on the left only
        {0, 5, 16, 6},    // one row
    };
    struct Fill {
        uint32_t value, mask;
    } fills[] = {{0x89ABCDEF, 0xFFFFFFFF}, {0x01234567, 0x00FFF00F}};
    const auto pattern = [](size_t i) { return static_cast<uint8_t>(i * 13 + 5); };
    std::vector<uint8_t> patternBytes(256 * 128 * 4);
    for (size_t i = 0; i < patternBytes.size(); ++i)
        patternBytes[i] = pattern(i);

    for (const Swizzle& sw : swizzles)
        for (const Shape& sh : shapes)
            for (const RECT& r : rects)
                for (const Fill& f : fills)
                    for (int form = 0; form < 2; ++form) {
                        if (static_cast<uint32_t>(r.right) > sh.width || static_cast<uint32_t>(r.bottom) > sh.height)
                            continue;
                        SCOPED_TRACE(::testing::Message()
                                     << sw.name << ", " << sh.bytesPerPixel << " bytes " << sh.width << "x" << sh.height
                                     << " short " << sh.shortBy << ", rect " << r.left << "," << r.top << "-" << r.right
                                     << "," << r.bottom << std::hex << " mask " << f.mask
                                     << (form ? ", masked fill" : ", clear"));
                        std::vector<uint8_t> result[2], plane[2];
                        for (int path = 0; path < 2; ++path) {
                            Context ctx;
                            HW_GPU_INFO gpu{};
                            gpu.Head.ChipType = CHIP_FAMILY_FIRST_BIOS;
                            gpu.BankSwizzle = sw.on;
                            gpu.BankMode = static_cast<uint8_t>(sw.mode);
                            for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
                                gpu.TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
                                gpu.TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : sw.rows;
                            }
                            HW_ADAPTER hw{};
                            hw.GpuInfo = &gpu;
                            hw.GpuCount = 1;
                            ctx.hal.HwAdapter = &hw;
                            RESOURCE_ENGINE_OPS pixelByPixel = *ResourceEngineOpsRow(1);
                            pixelByPixel.pfnGetTiledAddress = TiledAddressPixelByPixel;
                            if (path == 1)
                                ctx.engine.Ops = &pixelByPixel;
                            const uint32_t pitch = sh.width * sh.bytesPerPixel;
                            Surface t(sh.format, sh.width, sh.height, pitch, SURFACE_KIND_TILED);
                            t.s.Size -= sh.shortBy;
                            std::memset(t.bytes.data() + t.s.Size, CANARY, sh.shortBy);
                            ASSERT_LE(t.s.Size, patternBytes.size());
                            std::memcpy(t.bytes.data(), patternBytes.data(), t.s.Size);
                            plane[path].assign(t.s.Size, 0);
                            g_pixelAddresses = 0;
                            if (form == 0) {
                                ASSERT_EQ(ClearRect(ctx, t, r, f.value, f.mask), 0u);
                            } else {
                                ASSERT_EQ(CpuMaskedFillRect(&ctx.hal, &t.s, static_cast<uint32_t>(r.left),
                                                            static_cast<uint32_t>(r.top),
                                                            static_cast<uint32_t>(r.right - r.left),
                                                            static_cast<uint32_t>(r.bottom - r.top), 1, f.value, f.mask,
                                                            plane[path].data()),
                                          0u);
                            }
                            if (path == 1) {
                                // The reference addressed every pixel of the rectangle itself.
                                EXPECT_GE(g_pixelAddresses,
                                          static_cast<uint32_t>((r.right - r.left) * (r.bottom - r.top)));
                            }
                            const size_t past = CANARY_BYTES + sh.shortBy;
                            const size_t written = FirstByteOtherThan(t.bytes.data() + t.s.Size, past, CANARY);
                            ASSERT_EQ(written, past) << "past the surface at " << written;
                            t.bytes.resize(t.s.Size);
                            result[path] = t.bytes;
                        }
                        const size_t size = result[1].size();
                        ASSERT_EQ(result[0].size(), size);
                        // The rectangle holds pixels inside the memory.
                        EXPECT_LT(FirstDifferingByte(result[1].data(), patternBytes.data(), size), size);
                        const size_t byte = FirstDifferingByte(result[0].data(), result[1].data(), size);
                        ASSERT_EQ(byte, size) << "byte " << byte << ": " << int(result[0][byte]) << " instead of "
                                              << int(result[1][byte]);
                        const size_t planeByte = FirstDifferingByte(plane[0].data(), plane[1].data(), size);
                        ASSERT_EQ(planeByte, size) << "mask plane byte " << planeByte;
                    }
}

} // namespace

} // namespace cpu_fill_test
