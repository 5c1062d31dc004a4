// The rectangle copy on the processor: walks, overlap, blocks, planar and packed video, the colour key, the
// written-byte mask and the whole-surface copy, against surfaces with canary bytes after their images.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/cpu_map_doubles.h"

namespace engine_copy_rect_test {

namespace {

using CopyRect = orx_test::HalTest;

// Runs EngineCopyRect on surfaces backed by ordinary byte vectors and compares every byte of the
// result with an expectation worked out separately. Context supplies the device tables and Surface
// the pixels with guard bytes behind them, and Copy joins them into a request. The mapping doubles
// keep their state in the global CpuMap, which the Context constructor resets. A test therefore
// creates its Context first, then sets options such as Staging or FailBegin, and copies last.
constexpr uint32_t R5G6B5 = 4124, A8R8G8B8 = 8252, DXT1 = 66560, YV12 = 2058, YUY2 = 4135;
constexpr uint8_t CANARY = 0xC5;
constexpr uint32_t CANARY_BYTES = 32;

// The context points at the adapter and engine members of the same object, so it must stay where
// it was built.
struct Context {
    explicit Context(uint32_t deviceId = 0x1234) : gpu(new HW_GPU_INFO[1]()) {
        gpu[0].Head.DeviceId = deviceId;
        gpu[0].GpuIdle = 1;
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            // Both shapes fill the 4096-byte tile: 64 bytes x 64 rows for up to one byte per
            // pixel, and 256 bytes x 16 rows above that.
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        // Clears options and counters left by an earlier case, so anything set before this point
        // is lost.
        orx_test::CpuMap() = {};
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
};

// A surface in local video memory with its bytes, canary bytes after them.
struct Surface {
    // The surface keeps a raw pointer into the vector, so the bytes must not be resized. The
    // optional aligned sizes describe a tiled surface whose storage is larger than its image.
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t kind = 0,
            uint32_t alignedWidth = 0, uint32_t alignedHeight = 0)
        : bytes(size_t(pitch) * (alignedHeight ? alignedHeight : height) + CANARY_BYTES, 0) {
        s.Format = format;
        s.Pool = 2;
        s.Width = width;
        s.Height = height;
        s.AlignedWidth = alignedWidth ? alignedWidth : width;
        s.AlignedHeight = alignedHeight ? alignedHeight : height;
        s.Pitch = s.AlignedPitch = pitch;
        // Taken from bits 8 to 15 of the format: DXT1 gives 4 bits, which leaves BytesPerPixel at
        // 0, and YV12 gives 8.
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = s.BitsPerPixel / 8;
        s.KindFlags = kind;
        // The size leaves out the guard bytes, so the code under test sees the image alone.
        s.Size = static_cast<uint32_t>(bytes.size() - CANARY_BYTES);
        s.CpuAddress = bytes.data();
        std::memset(bytes.data() + s.Size, CANARY, CANARY_BYTES);
    }
    void Fill(uint32_t seed) {
        // Since 13 is odd, any 256 bytes in a row are all different, and a copy shifted by a few
        // bytes can't go unnoticed.
        for (uint32_t i = 0; i < s.Size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    bool CanaryIntact() const {
        for (uint32_t i = 0; i < CANARY_BYTES; ++i)
            if (bytes[s.Size + i] != CANARY)
                return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    HAL_SURFACE s{};
};

// Null flags stand for a plain copy without a key.
uint32_t Copy(Context& c, Surface& source, Surface& target, RECT sr, RECT tr, uint32_t* flags = nullptr) {
    BLT_REQUEST request{};
    request.Source = &source.s;
    request.Target = &target.s;
    request.SourceRect = &sr;
    request.TargetRect = &tr;
    request.Flags = flags;
    return EngineCopyRect(&c.hal, &request);
}

// The expected target: the bytes before, with every byte that `copied(offset)` names taken from the source.
std::vector<uint8_t> Expect(const std::vector<uint8_t>& before, const std::vector<uint8_t>& source, uint32_t size,
                            const std::function<bool(uint32_t)>& copied) {
    // Source and target are read at the same offset, so this fits only copies with equal
    // rectangles and equal pitches.
    std::vector<uint8_t> want = before;
    for (uint32_t o = 0; o < size; ++o)
        if (copied(o))
            want[o] = source[o];
    return want;
}

TEST_F(CopyRect, OverlapEqualsACopyThroughATemporary) {
    for (uint32_t key : {0u, 1u}) {
        SCOPED_TRACE(key ? "keyed" : "plain");
        Context c;
        Surface s(R5G6B5, 8, 8, 16);
        s.Fill(1);
        // Some pure red pixels in the source area.
        const uint16_t red = 0xF800;
        // The red pixels lie on the diagonal: index 9 is row 1, column 1, at byte 18. Moved by one
        // pixel each way, the four would land on (1, 1) to (4, 4), and in the keyed pass those
        // pixels keep their earlier values.
        for (uint32_t i : {0u, 9u, 18u, 27u})
            std::memcpy(s.bytes.data() + (i / 8) * 16 + (i % 8) * 2, &red, 2);
        const std::vector<uint8_t> before = s.bytes;
        // The key value is present in both passes; without the flag it must have no effect.
        uint32_t flags[5] = {key ? BLT_FLAG_SOURCE_KEY : 0, 0, 0, 0xF800, 0};
        // Target and source share most of their pixels, so a walk from the top left would read
        // pixels it has already overwritten.
        ASSERT_EQ(Copy(c, s, s, {0, 0, 7, 7}, {1, 1, 8, 8}, flags), 0u);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                uint16_t got, want, from;
                std::memcpy(&got, s.bytes.data() + y * 16 + x * 2, 2);
                std::memcpy(&want, before.data() + y * 16 + x * 2, 2);
                // Row 0 and column 0 lie outside the target and keep their old values.
                if (x >= 1 && y >= 1) {
                    std::memcpy(&from, before.data() + (y - 1) * 16 + (x - 1) * 2, 2);
                    if (!(key && from == red))
                        want = from;
                }
                ASSERT_EQ(got, want) << x << "," << y;
            }
        EXPECT_TRUE(s.CanaryIntact());
        // Source and target are the same surface, and a single mapping serves both.
        EXPECT_EQ(orx_test::CpuMap().Begun, 1u);
        EXPECT_EQ(orx_test::CpuMap().Ended, 1u);
    }
}

TEST_F(CopyRect, Walks) {
    // The predicates follow from rounding out to whole units. DXT1 blocks are 8 bytes, so a row of
    // four takes 32 bytes, and two blocks in two rows are the first 16 bytes of each 32 below
    // offset 64. YUY2 pixels 1 to 4 touch the pairs 0-1, 2-3 and 4-5, which are 6 pixels x 2 = 12
    // bytes.
    struct Case {
        const char* name;
        uint32_t format, width, height, pitch, kind;
        RECT sr, tr;
        uint32_t key; // 0: no key
        std::function<bool(uint32_t offset)> copied;
    } cases[] = {
        {"forward key skips pure red", R5G6B5, 8, 4, 16, 0, {0, 0, 8, 4}, {0, 0, 8, 4}, 0xF800, nullptr},
        {"DXT1 (1, 1)-(6, 6) copies the four blocks of (0, 0)-(8, 8)",
         DXT1,
         16,
         16,
         8,
         0x1000,
         {1, 1, 6, 6},
         {1, 1, 6, 6},
         0,
         [](uint32_t o) { return (o % 32) < 16 && o < 64; }},
        {"YUY2 x 1-5 writes pixels 0-5",
         YUY2,
         8,
         2,
         16,
         0,
         {1, 0, 5, 1},
         {1, 0, 5, 1},
         0,
         [](uint32_t o) { return o < 12; }},
        {"YV12 (0, 0)-(64, 32) on height 48",
         YV12,
         64,
         48,
         64,
         0,
         {0, 0, 64, 32},
         {0, 0, 64, 32},
         0,
         [](uint32_t o) { return o < 64 * 48; }},
        {"YV12 (8, 8)-(40, 24)",
         YV12,
         64,
         48,
         64,
         0,
         {8, 8, 40, 24},
         {8, 8, 40, 24},
         0,
         [](uint32_t o) {
             // The 48 rows are 32 rows of brightness followed by 16 rows of colour, so the
             // brightness part of the rectangle is rows 8 to 23.
             const uint32_t x = o % 64, y = o / 64;
             if (y >= 8 && y < 24)
                 return x >= 8 && x < 40;
             // Each colour plane is 32 x 16 and takes 8 rows of 64 bytes, two plane rows side by
             // side, starting at rows 32 and 40. Halving the rectangle gives columns 4 to 19 and
             // plane rows 4 to 11, so the rows are 34 to 37 and 42 to 45. The second plane row in
             // each adds 32 to the columns, giving 36 to 51.
             const bool chromaRows = (y >= 34 && y < 38) || (y >= 42 && y < 46);
             return chromaRows && ((x >= 4 && x < 20) || (x >= 36 && x < 52));
         }},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        Context c;
        Surface s(k.format, k.width, k.height, k.pitch, k.kind), t(k.format, k.width, k.height, k.pitch, k.kind);
        s.Fill(3);
        if (k.key) {
            // A step of 6 bytes makes every third 16-bit pixel equal to the key.
            for (uint32_t o = 0; o < s.s.Size; o += 6)
                std::memcpy(s.bytes.data() + o, &k.key, 2);
            const uint32_t key = k.key;
            const std::vector<uint8_t>& src = s.bytes;
            // The predicate depends on the filled source, so it can only be made here. Clearing
            // the lowest bit of the offset makes both bytes of a pixel give the same answer. It
            // refers to this pass's surface and must not be called after it.
            k.copied = [&src, key](uint32_t o) {
                uint16_t v;
                std::memcpy(&v, src.data() + (o & ~1u), 2);
                return v != key;
            };
        }
        const std::vector<uint8_t> before = t.bytes;
        uint32_t flags[5] = {k.key ? BLT_FLAG_SOURCE_KEY : 0, 0, 0, k.key, 0};
        ASSERT_EQ(Copy(c, s, t, k.sr, k.tr, flags), 0u);
        const std::vector<uint8_t> want = Expect(before, s.bytes, s.s.Size, k.copied);
        for (uint32_t o = 0; o < s.s.Size; ++o)
            ASSERT_EQ(t.bytes[o], want[o]) << "byte " << o;
        EXPECT_TRUE(t.CanaryIntact());
    }
}

TEST_F(CopyRect, StagingMaskCoversExactlyTheCopiedBytes) {
    Context c;
    orx_test::CpuMap().Staging = true;
    Surface s(A8R8G8B8, 8, 4, 32), t(A8R8G8B8, 8, 4, 32);
    s.Fill(7);
    // The target lies two columns right of the source and one row down: the pixel at (3, 1),
    // offset 44, comes from (1, 0), offset 4.
    ASSERT_EQ(Copy(c, s, t, {1, 0, 4, 2}, {3, 1, 6, 3}), 0u);
    const auto& mask = orx_test::CpuMap().Mask;
    const auto& copy = orx_test::CpuMap().Copy;
    ASSERT_EQ(mask.size(), t.s.Size);
    for (uint32_t o = 0; o < t.s.Size; ++o) {
        const uint32_t x = (o % 32) / 4, y = o / 32;
        const bool copied = x >= 3 && x < 6 && y >= 1 && y < 3;
        // The mask marks single bytes, 0xFF where the copy wrote and 0 elsewhere, and the staging
        // bytes outside the rectangle stay zero.
        ASSERT_EQ(mask[o], copied ? 0xFF : 0) << o;
        ASSERT_EQ(copy[o], copied ? s.bytes[(y - 1) * 32 + (x - 2) * 4 + o % 4] : 0) << o;
    }
    EXPECT_TRUE(t.CanaryIntact());
}

TEST_F(CopyRect, TiledTargetReadsBackThroughTheTexelAddress) {
    Context c;
    // At 4 bytes per pixel a tile is 64 pixels x 16 rows, so a 72 x 20 image needs two tiles each
    // way. That gives 128 x 32 aligned pixels, a pitch of 512 and 16384 bytes.
    Surface s(A8R8G8B8, 72, 20, 72 * 4), t(A8R8G8B8, 72, 20, 512, 0x2, 128, 32);
    s.Fill(5);
    ASSERT_EQ(Copy(c, s, t, {0, 0, 72, 20}, {0, 0, 72, 20}), 0u);
    std::vector<bool> used(t.s.Size, false);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 72; ++x) {
            // The offset comes from the layout function and not from a formula repeated here, so
            // the copy is checked against the address the rest of the code would use for that
            // pixel.
            const uint32_t o = ComputeSurfaceLayout(&c.hal, &t.s, x, y, 0);
            ASSERT_LE(o + 4, t.s.Size);
            ASSERT_EQ(std::memcmp(t.bytes.data() + o, s.bytes.data() + y * 288 + x * 4, 4), 0) << x << "," << y;
            for (uint32_t b = 0; b < 4; ++b)
                used[o + b] = true;
        }
    // The padding in the partly used tiles must stay zero, which catches a copy that writes whole
    // tiles.
    for (uint32_t o = 0; o < t.s.Size; ++o) {
        if (!used[o]) {
            ASSERT_EQ(t.bytes[o], 0) << "byte " << o << " outside the image";
        }
    }
    EXPECT_TRUE(t.CanaryIntact());
}

TEST_F(CopyRect, WholeSurfaceCopyOnlyForEqualSurfaces) {
    {
        Context c(0x9012);
        Surface s(A8R8G8B8, 8, 4, 32), t(A8R8G8B8, 8, 4, 32, 0x200000);
        s.Fill(1);
        // Only 2 x 2 pixels are requested, yet the two surfaces match in format, size and pitch,
        // so all 128 bytes arrive and no mapping is begun.
        ASSERT_EQ(Copy(c, s, t, {0, 0, 2, 2}, {0, 0, 2, 2}), 0u);
        EXPECT_EQ(std::memcmp(s.bytes.data(), t.bytes.data(), s.s.Size), 0); // all of it
        EXPECT_EQ(orx_test::CpuMap().Begun, 0u);
    }
    {
        Context c(0x9012);
        Surface s(A8R8G8B8, 16, 8, 64), t(A8R8G8B8, 8, 4, 32, 0x200000);
        s.Fill(1);
        ASSERT_EQ(Copy(c, s, t, {0, 0, 2, 2}, {0, 0, 2, 2}), 0u);
        EXPECT_EQ(orx_test::CpuMap().Begun, 1u); // the walk, not the whole source into the smaller target
        for (uint32_t o = 0; o < t.s.Size; ++o) {
            const uint32_t x = (o % 32) / 4, y = o / 32;
            // The pitches differ, 64 in the source and 32 in the target, so the source offset is
            // rebuilt from the row and the byte within it.
            ASSERT_EQ(t.bytes[o], (x < 2 && y < 2) ? s.bytes[y * 64 + (o % 32)] : 0) << o;
        }
        EXPECT_TRUE(t.CanaryIntact());
    }
}

TEST_F(CopyRect, BadRectanglesTouchNothing) {
    const RECT bad[][2] = {
        {{0, 0, 0, 4}, {0, 0, 0, 4}},  // empty
        {{4, 0, 2, 2}, {4, 0, 2, 2}},  // inverted
        {{0, 0, 9, 2}, {0, 0, 9, 2}},  // past the right edge
        {{0, 0, 2, 2}, {7, 3, 9, 5}},  // target past both edges
        {{7, 3, 9, 5}, {0, 0, 2, 2}},  // source past both edges
        {{-1, 0, 1, 1}, {0, 0, 2, 1}}, // negative source
        {{0, 0, 2, 1}, {0, -1, 2, 0}}, // negative target
    };
    // A new context for each case resets the mapping counters, so a mapping begun by one case
    // can't be charged to the next.
    for (const auto& r : bad) {
        Context c;
        Surface s(A8R8G8B8, 8, 4, 32), t(A8R8G8B8, 8, 4, 32);
        s.Fill(2);
        EXPECT_EQ(Copy(c, s, t, r[0], r[1]), RE_BAD_REQUEST);
        EXPECT_EQ(orx_test::CpuMap().Begun, 0u);
        for (uint32_t o = 0; o < t.s.Size; ++o)
            ASSERT_EQ(t.bytes[o], 0);
    }
    // A failed mapping is returned; nothing is copied.
    Context c;
    // Has to follow the Context, whose constructor would clear it.
    orx_test::CpuMap().FailBegin = 3;
    Surface s(A8R8G8B8, 8, 4, 32), t(A8R8G8B8, 8, 4, 32);
    s.Fill(2);
    EXPECT_EQ(Copy(c, s, t, {0, 0, 8, 4}, {0, 0, 8, 4}), 3u);
    // A mapping that never began must not be ended.
    EXPECT_EQ(orx_test::CpuMap().Ended, 0u);
    for (uint32_t o = 0; o < t.s.Size; ++o)
        ASSERT_EQ(t.bytes[o], 0);
}

} // namespace

} // namespace engine_copy_rect_test
