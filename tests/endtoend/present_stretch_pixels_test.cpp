// Stretched and converting presents through the loaded miniport, checked by their pixels: the graphics kernel's
// present -> patch -> submit, the miniport's textured quad on the adapter model's 3D engine (into the tiled
// destination, or into the tiled scratch area and copied from there into a linear destination), and the pixels
// of the destination compared with Direct3D 9's drawing of that quad computed here.
//
// The quad of a present: its corners are the destination rectangle's, moved by -1/2 pixel for a present of equal
// sizes (a conversion) and not at all for a stretch; the texture coordinates are the source rectangle's corners
// over the source's size. Direct3D 9 covers pixel (x, y) when the point (x, y) lies inside the quad (top-left
// rule) and interpolates the coordinates there, so that the texel position sampled is
//     u = SL + (x - X0) SW / (X1 - X0),  v = ST + (y - Y0) SH / (Y1 - Y0)
// in texels of the source, (X0, Y0) - (X1, Y1) the quad's corners and SW x SH the source rectangle. A stretch
// samples bilinearly (the four texels whose centres i + 1/2 surround u, indices clamped to the surface), a
// conversion takes the nearest texel (floor(u)). Channels are stored as round(value x 255); a 5-bit or 6-bit
// channel c is read as c / (2^n - 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "endtoend/gpu_fixture.h"
#include "miniport/core/allocations.h"
#include "platform/adapter/command_processor.h"
#include "shared/surface_kind_flags.h"

namespace orx_test {
namespace {

constexpr uint32_t kScreenWidth = 1024, kScreenHeight = 768;
constexpr uint32_t kBackground = 0xFF203040u;
// Hardware format codes of the surfaces (the miniport's table of present formats).
constexpr uint32_t kHwA8R8G8B8 = 0x203C, kHwR5G6B5 = 0x101C, kHwYuy2 = 0x1027;
// The model's tiles: 128 bytes across, 32 rows, 4096 bytes.
constexpr uint32_t kTileWidthBytes = 128, kTileRows = 32, kTileBytes = 4096;

// The source: wider than high, two tiles across and two rows of tiles, so that a swap of u and v or a tile read
// as rows shows.
constexpr uint32_t kSourceWidth = 48, kSourceHeight = 40;

// Every texel differs from its neighbours in R, G and B.
uint32_t SourceTexel(uint32_t i, uint32_t j) {
    return 0xFF000000u | (5 * i + 11) << 16 | (6 * j + 7) << 8 | (3 * i + 2 * j);
}
// A 5-6-5 texel, each channel varying along both axes.
uint16_t SourceTexel565(uint32_t i, uint32_t j) {
    return static_cast<uint16_t>(((3 * i + j) & 31) << 11 | ((i + 2 * j) & 63) << 5 | ((7 * i + 3 * j) & 31));
}

struct Rgba {
    double c[4]; // R, G, B, A in [0, 1]
};
Rgba Unpack8888(uint32_t v) {
    return Rgba{{(v >> 16 & 0xFF) / 255.0, (v >> 8 & 0xFF) / 255.0, (v & 0xFF) / 255.0, (v >> 24) / 255.0}};
}
Rgba Unpack565(uint16_t v) {
    return Rgba{{(v >> 11 & 31) / 31.0, (v >> 5 & 63) / 63.0, (v & 31) / 31.0, 1.0}};
}
uint32_t Pack(const Rgba& p) {
    uint32_t out = 0;
    const int shifts[4] = {16, 8, 0, 24};
    for (int k = 0; k < 4; ++k)
        out |= static_cast<uint32_t>(std::lround(std::clamp(p.c[k], 0.0, 1.0) * 255.0)) << shifts[k];
    return out;
}
bool Near(uint32_t a, uint32_t b, int tolerance, bool alpha = true) {
    for (int s = 0; s < (alpha ? 32 : 24); s += 8)
        if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > tolerance)
            return false;
    return true;
}

using TexelFn = std::function<Rgba(uint32_t, uint32_t)>;

// Bilinear at texel position (u, v): the four texels whose centres surround it, indices clamped.
Rgba Bilinear(const TexelFn& texel, double u, double v) {
    const double tu = u - 0.5, tv = v - 0.5;
    const double fu = std::floor(tu), fv = std::floor(tv);
    const double wu = tu - fu, wv = tv - fv;
    auto clampTo = [](double i, uint32_t n) { return static_cast<uint32_t>(std::clamp(i, 0.0, double(n - 1))); };
    const uint32_t i0 = clampTo(fu, kSourceWidth), i1 = clampTo(fu + 1, kSourceWidth);
    const uint32_t j0 = clampTo(fv, kSourceHeight), j1 = clampTo(fv + 1, kSourceHeight);
    const Rgba a = texel(i0, j0), b = texel(i1, j0), c = texel(i0, j1), d = texel(i1, j1);
    Rgba out{};
    for (int k = 0; k < 4; ++k)
        out.c[k] = (a.c[k] * (1 - wu) + b.c[k] * wu) * (1 - wv) + (c.c[k] * (1 - wu) + d.c[k] * wu) * wv;
    return out;
}

// The texel position pixel (x, y) of the destination rectangle `dst` samples, the quad's corners moved by `bias`.
void SamplePoint(const RECT& src, const RECT& dst, double bias, int x, int y, double* u, double* v) {
    const double x0 = dst.left + bias, x1 = dst.right + bias, y0 = dst.top + bias, y1 = dst.bottom + bias;
    *u = src.left + (x - x0) * (src.right - src.left) / (x1 - x0);
    *v = src.top + (y - y0) * (src.bottom - src.top) / (y1 - y0);
}

class PresentStretchPixels : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        auto& gpu = Start();
        static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext())->View[0].HwDeviceExtension->DetectedDevices = 0x1;
        const plat::dxgk::GpuScheduler::DisplayMode mode{kScreenWidth, kScreenHeight, D3DDDIFMT_A8R8G8B8, 60};
        ASSERT_EQ(gpu.StartDisplay(mode), STATUS_SUCCESS) << plat::DebugOutput();
        device_ = NewDevice();
    }

    struct Surface {
        D3DKMT_HANDLE handle = 0;
        uint32_t width = 0, height = 0, bytesPerPixel = 0, pitch = 0;
        bool tiled = false;
        uint8_t* host = nullptr;
        uint32_t bytes = 0;
        uint64_t Offset(uint32_t x, uint32_t y) const {
            return tiled ? plat::adapter::TiledByteOffset(x * bytesPerPixel, y, pitch, bytesPerPixel)
                         : uint64_t(y) * pitch + uint64_t(x) * bytesPerPixel;
        }
        uint32_t Pixel(uint32_t x, uint32_t y) const {
            uint32_t v = 0;
            std::memcpy(&v, host + Offset(x, y), bytesPerPixel);
            return v;
        }
        void SetPixel(uint32_t x, uint32_t y, uint32_t v) { std::memcpy(host + Offset(x, y), &v, bytesPerPixel); }
    };

    // A surface in local memory, described as the user-mode driver describes its surfaces to the miniport.
    Surface Create(uint32_t width, uint32_t height, uint32_t bits, uint32_t hwFormat, bool tiled) {
        Surface s;
        s.width = width;
        s.height = height;
        s.bytesPerPixel = bits / 8;
        s.pitch = (width * s.bytesPerPixel + 127) / 128 * 128;
        s.tiled = tiled;
        const uint32_t tilesAcross = s.pitch / kTileWidthBytes;
        const uint32_t bytes = tiled ? (height + kTileRows - 1) / kTileRows * tilesAcross * kTileBytes
                                     : (s.pitch * height + kTileBytes - 1) / kTileBytes * kTileBytes;
        UMD_SURFACE_DESC desc{};
        desc.KindFlags = SURFACE_KIND_RENDER_TARGET | (tiled ? SURFACE_KIND_TILED : 0);
        desc.Width = desc.AlignedWidth = width;
        desc.Height = height;
        desc.AlignedHeight = tiled ? (height + kTileRows - 1) / kTileRows * kTileRows : height;
        desc.BitsPerPixel = bits;
        desc.AlignedPitch = s.pitch;
        desc.TilesAcross = tilesAcross;
        desc.FormatCode = hwFormat;
        std::memcpy(user_.data() + 0x30000, &desc, sizeof desc);
        plat::dxgk::AllocateCall call = UserAllocationCall(0, bytes);
        UMD_ALLOCATION_PRIVATE_DATA pd;
        std::memcpy(&pd, call.allocationData[0].data(), sizeof pd);
        pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user_.data() + 0x30000);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, call, device_);
        EXPECT_EQ(r.status, STATUS_SUCCESS) << plat::DebugOutput();
        if (r.handles.empty())
            return s;
        s.handle = r.handles[0];
        s.host = gpu_->Allocation(s.handle)->host;
        s.bytes = gpu_->Allocation(s.handle)->size;
        handles_.push_back(s.handle);
        return s;
    }
    Surface Primary() {
        Surface s;
        s.handle = gpu_->PrimaryAllocation();
        const plat::dxgk::GpuAllocation* a = gpu_->Allocation(s.handle);
        const auto* record = static_cast<const DRIVER_ALLOCATION*>(a->driver);
        s.width = kScreenWidth;
        s.height = kScreenHeight;
        s.bytesPerPixel = 4;
        s.pitch = record->PitchBytes;
        s.tiled = record->Tiled != 0;
        s.host = a->host;
        s.bytes = a->size;
        return s;
    }
    // Every pixel of a 32-bit surface, in either layout, and the padding with it.
    static void Fill(const Surface& s, uint32_t value) {
        ASSERT_EQ(s.bytesPerPixel, 4u);
        for (uint32_t at = 0; at + 4 <= s.bytes; at += 4)
            std::memcpy(s.host + at, &value, 4);
    }
    // Presents `src` of `source` into `dst` of `destination` and waits for it; the 3D draws the engine ran.
    std::vector<plat::adapter::CommandProcessor::Draw3D> Present(const Surface& source, const RECT& src,
                                                                 const Surface& destination, const RECT& dst) {
        const size_t before = gpu_->Engine().Draws3D().size();
        plat::dxgk::GpuScheduler::PresentRequest request;
        request.device = device_;
        request.source = source.handle;
        request.destination = destination.handle;
        request.flags.Blt = 1;
        request.srcRect = src;
        request.dstRect = dst;
        const auto result = gpu_->Present(request);
        EXPECT_EQ(result.status, STATUS_SUCCESS) << plat::DebugOutput();
        EXPECT_EQ(result.fences.size(), 1u);
        if (!result.fences.empty()) {
            EXPECT_EQ(gpu_->WaitForFence(result.fences.back()), STATUS_SUCCESS);
        }
        const auto& all = gpu_->Engine().Draws3D();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    // The pixels in and two pixels around `dst` against the reference inside and the background outside.
    // `alpha` false: the alpha of the pixels inside is not compared.
    void Compare(const Surface& s, const RECT& dst, const std::function<uint32_t(int, int)>& want, int tolerance,
                 bool alpha = true) {
        uint64_t wrong = 0;
        for (int y = dst.top - 2; y < dst.bottom + 2; ++y)
            for (int x = dst.left - 2; x < dst.right + 2; ++x) {
                if (x < 0 || y < 0 || x >= int(s.width) || y >= int(s.height))
                    continue;
                const bool inside = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
                const uint32_t expected = inside ? want(x, y) : kBackground;
                const uint32_t found = s.Pixel(x, y);
                if (!Near(found, expected, inside ? tolerance : 0, alpha || !inside) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": found " << std::hex << found << ", expected "
                                  << expected;
                }
            }
        EXPECT_EQ(wrong, 0u);
    }
    void TearDown() override {
        if (gpu_ && !handles_.empty()) {
            EXPECT_EQ(gpu_->DestroyAllocations(handles_, nullptr, false), STATUS_SUCCESS);
        }
        GpuTest::TearDown();
    }

    uint32_t device_ = 0;
    std::vector<D3DKMT_HANDLE> handles_;
};

Rgba Texel8888(uint32_t i, uint32_t j) {
    return Unpack8888(SourceTexel(i, j));
}
Rgba Texel565(uint32_t i, uint32_t j) {
    return Unpack565(SourceTexel565(i, j));
}

// A stretch mixes the four texels around each sample; the engine computes in single precision, so a channel may
// differ from the reference's rounding by one step.
TEST_F(PresentStretchPixels, AStretchShowsTheBilinearSamplesOfTheQuad) {
    Surface source = Create(kSourceWidth, kSourceHeight, 32, kHwA8R8G8B8, true);
    ASSERT_NE(source.handle, 0u);
    for (uint32_t j = 0; j < kSourceHeight; ++j)
        for (uint32_t i = 0; i < kSourceWidth; ++i)
            source.SetPixel(i, j, SourceTexel(i, j));
    const Surface primary = Primary();
    ASSERT_TRUE(primary.tiled);
    const RECT whole{0, 0, LONG(kSourceWidth), LONG(kSourceHeight)};
    const struct {
        const char* name;
        RECT src, dst;
    } cases[] = {
        {"twice as large", whole, RECT{100, 100, 196, 180}},
        {"half as large", whole, RECT{300, 50, 324, 70}},
        {"a sub-rectangle by 5/3 and 5/3", RECT{5, 3, 41, 33}, RECT{500, 200, 560, 250}},
        {"a sub-rectangle by 7/9 and 4/3", RECT{2, 1, 38, 25}, RECT{611, 401, 639, 433}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(primary, kBackground);
        const auto draws = Present(source, c.src, primary, c.dst);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].refused, nullptr) << draws[0].refused;
        EXPECT_EQ(draws[0].pixelsRefused, nullptr) << draws[0].pixelsRefused;
        EXPECT_EQ(draws[0].written, uint64_t(c.dst.right - c.dst.left) * (c.dst.bottom - c.dst.top));
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        Compare(
            primary, c.dst,
            [&](int x, int y) {
                double u, v;
                SamplePoint(c.src, c.dst, 0.0, x, y, &u, &v);
                return Pack(Bilinear(Texel8888, u, v));
            },
            1);
    }
}

// A present of equal sizes between two formats converts: each destination pixel is its source texel (the quad's
// -1/2 shift puts every sample on a texel centre), the 5-6-5 channels widened to eight bits.
TEST_F(PresentStretchPixels, AConversionFromR5G6B5CopiesEachTexelWidened) {
    Surface source = Create(kSourceWidth, kSourceHeight, 16, kHwR5G6B5, true);
    ASSERT_NE(source.handle, 0u);
    for (uint32_t j = 0; j < kSourceHeight; ++j)
        for (uint32_t i = 0; i < kSourceWidth; ++i)
            source.SetPixel(i, j, SourceTexel565(i, j));
    const Surface primary = Primary();
    Fill(primary, kBackground);
    const RECT src{3, 2, 46, 39}, dst{201, 333, 244, 370};
    const auto draws = Present(source, src, primary, dst);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].pixelsRefused, nullptr) << draws[0].pixelsRefused;
    Compare(
        primary, dst,
        [&](int x, int y) {
            double u, v;
            SamplePoint(src, dst, -0.5, x, y, &u, &v);
            return Pack(Texel565(static_cast<uint32_t>(std::floor(u)), static_cast<uint32_t>(std::floor(v))));
        },
        0);
}

// A linear destination: the quad is drawn into the tiled scratch area at its origin and copied from there.
TEST_F(PresentStretchPixels, AStretchIntoALinearSurfaceGoesThroughTheScratchArea) {
    Surface source = Create(kSourceWidth, kSourceHeight, 32, kHwA8R8G8B8, true);
    ASSERT_NE(source.handle, 0u);
    for (uint32_t j = 0; j < kSourceHeight; ++j)
        for (uint32_t i = 0; i < kSourceWidth; ++i)
            source.SetPixel(i, j, SourceTexel(i, j));
    Surface target = Create(200, 120, 32, kHwA8R8G8B8, false);
    ASSERT_NE(target.handle, 0u);
    Fill(target, kBackground);
    const RECT src{0, 0, LONG(kSourceWidth), LONG(kSourceHeight)}, dst{37, 21, 133, 101};
    const auto draws = Present(source, src, target, dst);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].pixelsRefused, nullptr) << draws[0].pixelsRefused;
    EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
    Compare(
        target, dst,
        [&](int x, int y) {
            double u, v;
            SamplePoint(src, dst, 0.0, x, y, &u, &v);
            return Pack(Bilinear(Texel8888, u, v));
        },
        1);
}

// A YUY2 source: the texels are packed 4:2:2 in the FourCC's byte order (texel x's 16-bit word holds its luma in
// the low byte and, beside it, Cb for an even x and Cr for an odd one), and the present converts them to RGB. The
// destination shows each sample converted by the published BT.601 equations for 8-bit studio-range values:
//     R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//     G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//     B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// over 255. The samples stay inside the RGB cube (Y 70-170, Cb and Cr within 24 of 128), so a stretch's bilinear
// mix of the texels is the same whether taken before or after the conversion. The drivers' conversion constants
// round the coefficients to three or four places: a channel may differ by one step. Alpha is not compared inside
// the rectangle: Direct3D 9 gives a converted video sample no alpha of its own, the miniport's converting program
// writes its blue row to alpha too, and the display shows no alpha.
uint32_t SourceLuma(uint32_t i, uint32_t j) {
    return 70 + (7 * i + 5 * j) % 101;
}
uint32_t SourceCb(uint32_t pair, uint32_t j) {
    return 104 + (5 * pair + 3 * j) % 49;
}
uint32_t SourceCr(uint32_t pair, uint32_t j) {
    return 152 - (3 * pair + 7 * j) % 49;
}
// Texel (i, j) in Y, Cb, Cr (over 255), and its BT.601 colour.
Rgba TexelYuv(uint32_t i, uint32_t j) {
    return Rgba{{SourceLuma(i, j) / 255.0, SourceCb(i / 2, j) / 255.0, SourceCr(i / 2, j) / 255.0, 1.0}};
}
Rgba Bt601(const Rgba& yuv) {
    const double y = 1.164 * (yuv.c[0] * 255 - 16), cb = yuv.c[1] * 255 - 128, cr = yuv.c[2] * 255 - 128;
    return Rgba{{(y + 1.596 * cr) / 255, (y - 0.813 * cr - 0.391 * cb) / 255, (y + 2.018 * cb) / 255, 1.0}};
}

TEST_F(PresentStretchPixels, AYuy2SourceShowsItsSamplesConvertedByBt601) {
    Surface source = Create(kSourceWidth, kSourceHeight, 16, kHwYuy2, true);
    ASSERT_NE(source.handle, 0u);
    for (uint32_t j = 0; j < kSourceHeight; ++j)
        for (uint32_t i = 0; i < kSourceWidth; ++i)
            source.SetPixel(i, j, SourceLuma(i, j) | (i % 2 == 0 ? SourceCb(i / 2, j) : SourceCr(i / 2, j)) << 8);
    const Surface primary = Primary();
    const RECT whole{0, 0, LONG(kSourceWidth), LONG(kSourceHeight)};
    const struct {
        const char* name;
        RECT src, dst;
        bool stretch;
    } cases[] = {
        {"equal sizes: each texel converted", RECT{3, 2, 46, 39}, RECT{201, 333, 244, 370}, false},
        {"a stretch by 2 and 2", whole, RECT{100, 100, 196, 180}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(primary, kBackground);
        const auto draws = Present(source, c.src, primary, c.dst);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].pixelsRefused, nullptr) << draws[0].pixelsRefused;
        EXPECT_EQ(draws[0].written, uint64_t(c.dst.right - c.dst.left) * (c.dst.bottom - c.dst.top));
        EXPECT_EQ(gpu_->Engine().FaultCount(), 0u);
        Compare(
            primary, c.dst,
            [&](int x, int y) {
                double u, v;
                SamplePoint(c.src, c.dst, c.stretch ? 0.0 : -0.5, x, y, &u, &v);
                if (c.stretch)
                    return Pack(Bt601(Bilinear(TexelYuv, u, v)));
                return Pack(
                    Bt601(TexelYuv(static_cast<uint32_t>(std::floor(u)), static_cast<uint32_t>(std::floor(v)))));
            },
            1, false);
    }
}

} // namespace
} // namespace orx_test
