// The 2D engine's copies and the tiled uploads: golden images that the packets put into the adapter model's video
// memory (read back through the tiled address, with and without the bank swizzle), the packets word by word
// for the edge cases of the engine blit, the choice among engine, tiled upload and processor copy, refused
// reservations and the engine state they leave, and rectangles from the application that do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "doubles/command_doubles.h"
#include "doubles/cpu_map_doubles.h"
#include "platform/adapter/command_processor.h"

namespace engine_blt_test {

namespace {

using EngineBlt = orx_test::HalTest;

// Bits 8 to 15 of each format number hold its bits per pixel, which is how BytesOf reads it: 2049
// is 0x0801 and gives 8, 4124 is 0x101C and gives 16, 8252 is 0x203C and gives 32.
constexpr uint32_t L8 = 2049, R5G6B5 = 4124, A8R8G8B8 = 8252;
// The expected packets name these addresses and RunInModel maps the surfaces' bytes at the same
// ones, so both sides must change together.
constexpr uint32_t GPU_ADDRESS = 0x00100000;
constexpr uint32_t APERTURE_ADDRESS = 0x00200000;
// Differs from the 0 that a blit writes first, so the closing pair of a packet shows that the
// value came from Saved1D24.
constexpr uint32_t SAVED_1D24 = 0x00000123;
// Not zero, so that a test can tell where it goes: into the offset of the allocation reference,
// while the address word of the packet stays GPU_ADDRESS.
constexpr uint32_t LEVEL_OFFSET = 0x40;
constexpr uint8_t CANARY = 0xC5;
constexpr uint32_t CANARY_BYTES = 64;
constexpr uint32_t CHIP_SWIZZLE = 9; // chip type with the bank swizzle and the aperture bracket
// In the packets below one value follows REG_1D24 and REG_MASK, and two follow REG_2040.
constexpr uint32_t REG_1D24 = 0x90001D24, REG_MASK = 0x900028C0, REG_2040 = 0x90042040;

// One adapter with one GPU and a context on top of it. The constructor also resets and switches on
// the recorder, which is global, so a second Context wipes the packets of the first. Packets have
// to be read, and replayed, while their Context lives.
struct Context {
    explicit Context(uint32_t chipType = 0, uint32_t feature = 0) : gpu(new HW_GPU_INFO[1]()) {
        gpu[0].Head.ChipType = chipType;
        gpu[0].GpuIdle = 1;
        gpu[0].Saved1D24 = SAVED_1D24;
        // The aperture bracket sends this value with bit 0 set (0x11) before a strip and as it
        // stands (0x10) after it; the 0x2044 goes along unchanged both times.
        gpu[0].Shadow2040 = 0x10;
        gpu[0].Shadow2044 = 0x2044;
        gpu[0].TileTable[HW_TILE_BYTES] = 4096;
        // The index is the bytes per pixel, the maximum included. Both shapes fill the same 4096
        // bytes: 64 bytes by 64 rows, or 256 bytes by 16 rows. The Surface constructor computes
        // its tiles from the same numbers, so the two must agree.
        for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
            gpu[0].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
            gpu[0].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
        }
        featureWord = feature;
        // The adapter and the context point into this very object from here on, so it must stay
        // where it was built; the unique_ptr member keeps it from being copied.
        hw.GpuInfo = gpu.get();
        hw.GpuCount = 1;
        hw.FeatureWord = &featureWord;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        // 0x40000 bytes are 65536 dwords, ample for the small images here. Tests that want a blit
        // cut into strips lower this value after construction.
        hal.CommandBufferSize = 0x40000;
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
        orx_test::Recorder().Buffer.assign(1u << 16, 0);
        orx_test::CpuMap() = {};
    }
    ~Context() { orx_test::Recorder() = {}; }
    // Call this before any packet is made: the driver code, TexelAt and RunInModel all take the
    // bank state from this GPU record, and a change in between would make them disagree about the
    // layout.
    void Swizzle(uint32_t mode) {
        gpu[0].Head.ChipType = CHIP_SWIZZLE;
        gpu[0].BankSwizzle = 1;
        gpu[0].BankMode = static_cast<uint8_t>(mode);
    }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    uint32_t featureWord = 0;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
};

uint32_t BytesOf(uint32_t format) {
    // The lower bound of 1 keeps a format of fewer than 8 bits from giving 0, which the tile width
    // would then divide by.
    return std::max(((format >> 8) & 0xFF) / 8, 1u);
}

// A surface with its bytes and canary bytes after them. Tiled: tile counts and aligned extents of whole tiles.
struct Surface {
    // The pitch argument counts for linear surfaces only, where 0 means rows without a gap. For a
    // tiled one everything follows from whole tiles: 8 bits 200 x 100 gives 4 x 2 tiles, an
    // aligned extent of 256 x 128, a pitch of 256 and a size of 32768.
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t pool, bool tiled, uint32_t pitch = 0) {
        const uint32_t b = BytesOf(format);
        s.Format = format;
        s.Pool = pool;
        s.Width = width;
        s.Height = height;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = b;
        s.PixelFormat.BitCount = s.BitsPerPixel;
        if (tiled) {
            const uint32_t tileWidth = b == 1 ? 64 : 256 / b, tileRows = b == 1 ? 64 : 16;
            s.KindFlags = SURFACE_KIND_TILED;
            s.TilesAcross = (width + tileWidth - 1) / tileWidth;
            s.TilesDown = (height + tileRows - 1) / tileRows;
            s.AlignedWidth = s.TilesAcross * tileWidth;
            s.AlignedHeight = s.TilesDown * tileRows;
            s.Pitch = s.AlignedPitch = s.TilesAcross * (b == 1 ? 64 : 256);
            s.Size = s.TilesAcross * s.TilesDown * 4096;
        } else {
            s.AlignedWidth = width;
            s.AlignedHeight = height;
            s.Pitch = s.AlignedPitch = pitch ? pitch : width * b;
            s.Size = s.Pitch * height;
        }
        // Size leaves the canary out, so code that trusts Size has no reason to touch it.
        bytes.assign(size_t(s.Size) + CANARY_BYTES, 0);
        std::memset(bytes.data() + s.Size, CANARY, CANARY_BYTES);
        // Points into the vector's storage. Resizing the vector, or copying the whole Surface,
        // would leave this address referring to the old bytes.
        s.CpuAddress = bytes.data();
        // Only a linear surface in the non-local pool gets the aperture address; a tiled one in
        // that pool keeps GPU_ADDRESS. The test of the aperture destination relies on this.
        s.AlignedAddress = pool == SURFACE_POOL_NONLOCAL && !tiled ? APERTURE_ADDRESS : GPU_ADDRESS;
        s.LevelOffset = LEVEL_OFFSET;
    }
    void Pattern(uint32_t seed) {
        // Setting the lowest bit keeps each byte away from 0, so image bytes can't pass for zero
        // filling. The term i >> 8 breaks the repetition every 256 bytes, which would hide swapped
        // blocks: with seed 0, byte 1 is 29 and byte 257 is 31.
        for (uint32_t i = 0; i < s.Size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 29 + seed * 7 + (i >> 8)) | 1);
    }
    bool CanaryIntact() const {
        return std::all_of(bytes.begin() + s.Size, bytes.end(), [](uint8_t v) { return v == CANARY; });
    }
    std::vector<uint8_t> bytes;
    HAL_SURFACE s{};
};

// Byte offset of texel (x, y) as the processor addresses the surface.
uint32_t TexelAt(Context& c, HAL_SURFACE& s, uint32_t x, uint32_t y) {
    const bool tiled = (s.KindFlags & SURFACE_KIND_TILED) != 0;
    uint32_t tileWidth = 1, tileRows = 1;
    ResourceEngineGetTileSize(&c.hal, s.Format, &tileWidth, &tileRows);
    const uint32_t tw = static_cast<uint32_t>(CeilLog2(tileWidth)), th = static_cast<uint32_t>(CeilLog2(tileRows));
    // A surface narrower or lower than one tile still counts as one whole tile here, so the
    // logarithm of the extent never falls below that of the tile.
    const uint32_t lw = static_cast<uint32_t>(CeilLog2(std::max(s.AlignedWidth, tileWidth)));
    const uint32_t lh = static_cast<uint32_t>(CeilLog2(std::max(s.AlignedHeight, tileRows)));
    // The address comes from the driver's own function, with the swizzle state of the context. The
    // golden images therefore hold the packets, the model and the processor's addressing against
    // each other.
    return GetSurfaceTexelAddress(&c.hal, &s, s.Format, tiled ? s.AlignedPitch : s.Pitch, s.AlignedHeight, x, y, 0, tw,
                                  th, lw, lh, s.TilesAcross, s.TilesDown, s.KindFlags);
}

// The recorded command words run by the adapter model's engine over the target's (and an aperture source's) bytes.
void RunInModel(Context& c, Surface& target, Surface* apertureSource = nullptr) {
    // A new model for each call, so no register value is left from an earlier one. The whole
    // recorded stream is replayed, including the packets of earlier blits unless the test has
    // cleared them.
    plat::adapter::RegisterModel model;
    plat::adapter::CommandProcessor engine(model, false);
    // The canary lies outside the mapped size.
    engine.MapLocalMemory(GPU_ADDRESS, target.bytes.data(), target.s.Size);
    // A target in the aperture has its bytes mapped a second time at the same address, so that the
    // replay finds them in either address space.
    if (target.s.Pool == SURFACE_POOL_NONLOCAL)
        engine.MapAperture(GPU_ADDRESS, target.bytes.data(), target.s.Size);
    if (apertureSource)
        engine.MapAperture(APERTURE_ADDRESS, apertureSource->bytes.data(), apertureSource->s.Size);
    engine.SetBankSwizzle(c.gpu[0].BankSwizzle != 0, c.gpu[0].BankMode);
    for (uint32_t w : orx_test::Recorder().Stream())
        engine.Decode(w);
    // A wrong count in a packet would make the model take data for commands, which can show up
    // here. When nothing was recorded, as after a processor copy, the loop below has nothing to
    // check and the target keeps what the processor wrote.
    EXPECT_EQ(engine.UnknownWords(), 0u);
    for (const auto& blit : engine.Blits()) {
        EXPECT_TRUE(blit.ok);
        EXPECT_TRUE(blit.supported);
    }
}

// Every texel of the image read back equals the source's; every other byte of the target is `rest`.
void ExpectImage(Context& c, Surface& target, const Surface& source, uint8_t rest, const std::string& what) {
    const uint32_t b = BytesOf(target.s.Format);
    // Marks the bytes that belong to a texel; what stays unmarked is the padding of partial tiles.
    // For 8 bits 200 x 100 that is 32768 - 20000 = 12768 bytes, which must all equal rest.
    std::vector<bool> covered(target.s.Size, false);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < target.s.Height; ++y)
        for (uint32_t x = 0; x < target.s.Width; ++x) {
            const uint32_t at = TexelAt(c, target.s, x, y);
            // Stops before the comparison would read outside the surface. The assertion leaves
            // only this helper; the calling test goes on.
            ASSERT_LE(at + b, target.s.Size) << what;
            const uint8_t* from = source.bytes.data() + uint64_t(y) * source.s.Pitch + uint64_t(x) * b;
            // The counter goes up only on a mismatch, because && skips the right side otherwise.
            // The first four wrong texels are named and the rest are just counted for the check
            // after the loop.
            if (std::memcmp(target.bytes.data() + at, from, b) != 0 && wrong++ < 4)
                ADD_FAILURE() << what << ": texel (" << x << ", " << y << ")";
            for (uint32_t k = 0; k < b; ++k)
                covered[at + k] = true;
        }
    EXPECT_EQ(wrong, 0u) << what;
    uint32_t stray = 0;
    for (uint32_t o = 0; o < target.s.Size; ++o)
        if (!covered[o] && target.bytes[o] != rest)
            ++stray;
    EXPECT_EQ(stray, 0u) << what << ": bytes outside the image";
    EXPECT_TRUE(target.CanaryIntact()) << what;
}

// The request keeps pointers to all its arguments, so the surfaces, both rectangles and the flags
// must outlive it; a temporary RECT would leave it dangling. A null flags pointer is passed on as
// it is.
BLT_REQUEST Request(Surface& source, Surface& target, const RECT& sr, const RECT& tr, uint32_t* flags) {
    BLT_REQUEST request{};
    request.Source = &source.s;
    request.Target = &target.s;
    request.SourceRect = &sr;
    request.TargetRect = &tr;
    request.Flags = flags;
    return request;
}

// ---------------------------------------------------------------- golden images

TEST_F(EngineBlt, GoldenImagesThroughUploadsInlineBlitAndProcessorCopy) {
    // The tiled images need 4 x 2, 3 x 2 and 2 x 2 tiles, and in each the last column and the last
    // row of tiles are only partly covered. That is where filling and addressing go wrong most
    // easily.
    struct Image {
        const char* name;
        uint32_t format, width, height;
        bool tiled;
    } images[] = {
        {"8 bits 200 x 100, partial tile column and row", L8, 200, 100, true},
        {"16 bits 300 x 20", R5G6B5, 300, 20, true},
        {"32 bits 72 x 20 tiled", A8R8G8B8, 72, 20, true},
        {"32 bits 72 x 20 linear", A8R8G8B8, 72, 20, false},
    };
    enum Way { Upload, Inline, Processor };
    // No swizzle; mode 0 (swaps with 4 tile columns); mode 1 (swaps with 2 columns).
    for (int swizzle = -1; swizzle <= 1; ++swizzle) {
        for (const Image& image : images) {
            for (Way way : {Upload, Inline, Processor}) {
                const uint32_t b = BytesOf(image.format);
                if (way == Upload && !image.tiled)
                    continue; // the uploads write tiled layouts only
                if (way == Inline && b == 1)
                    continue; // the engine blit takes a whole 8-bit image through the upload
                const std::string what = std::string(image.name) +
                                         (way == Upload   ? ", upload"
                                          : way == Inline ? ", inline blit"
                                                          : ", processor copy") +
                                         ", swizzle " + std::to_string(swizzle);
                // A new context for each combination also empties the recorder, so the packet
                // checks below see this round only.
                Context c;
                if (swizzle >= 0)
                    c.Swizzle(static_cast<uint32_t>(swizzle));
                // The source: linear system memory, rows at the width rounded up to 4 pixels.
                Surface source(image.format, image.width, image.height, SURFACE_POOL_SYSTEM, false,
                               (image.width + 3) / 4 * 4 * b);
                source.Pattern(image.width);
                Surface target(image.format, image.width, image.height, SURFACE_POOL_LOCAL, image.tiled);
                // An upload must write its tiles completely, so the 0xEE put there before has to
                // be gone even beside the image. The other two ways must touch the image only, so
                // they start from 0 and the padding has to stay 0. Either way ExpectImage can ask
                // for 0.
                const uint8_t before = way == Upload ? 0xEE : 0;
                std::memset(target.bytes.data(), before, target.s.Size);
                const RECT r{0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)};
                uint32_t flags[5] = {0, 0, 0x00CC0020, 0, 0};
                BLT_REQUEST request = Request(source, target, r, r, flags);
                uint32_t result = 0;
                // The upload function must match the bytes per pixel; the 16-bit and 32-bit ones
                // are reached through the operations table, as the blit is.
                if (way == Upload)
                    result = b == 1   ? EngineUploadTiled8(&c.hal, &request)
                             : b == 2 ? c.engine.Ops->pfnUploadTiledWord(&c.hal, &request)
                                      : c.engine.Ops->pfnUploadTiledDword(&c.hal, &request);
                else if (way == Inline)
                    result = c.engine.Ops->pfnBlt(&c.hal, &request);
                else
                    result = EngineCopyRect(&c.hal, &request);
                ASSERT_EQ(result, 0u) << what;
                // Proves that the intended way was taken. Without this, a blit that fell back to
                // the processor would still give the right image.
                if (way == Processor)
                    EXPECT_TRUE(orx_test::Recorder().Packets.empty()) << what;
                else
                    EXPECT_FALSE(orx_test::Recorder().Packets.empty()) << what;
                RunInModel(c, target);
                // Bytes of partial tiles outside the image: the uploads write them 0, the others leave them 0.
                ExpectImage(c, target, source, 0, what);
                EXPECT_TRUE(source.CanaryIntact()) << what;
            }
        }
    }
}

// Looks at the second packet directly, without the model, to pin down the order of the tiles in
// it.
TEST_F(EngineBlt, UploadSwapsTileColumnsOnOddRowsOfTiles) {
    // 8 bits 200 x 100, four tile columns, mode 0: row of tiles 1 holds columns 2, 3, 0, 1; column 3 (8 bytes
    // wide) lands at position 1 and is filled with zeros after its 8 bytes; the last row of tiles carries 36 rows.
    Context c;
    c.Swizzle(0);
    Surface source(L8, 200, 100, SURFACE_POOL_SYSTEM, false);
    source.Pattern(3);
    Surface target(L8, 200, 100, SURFACE_POOL_LOCAL, true);
    const RECT r{0, 0, 200, 100};
    BLT_REQUEST request = Request(source, target, r, r, nullptr);
    ASSERT_EQ(EngineUploadTiled8(&c.hal, &request), 0u);
    const auto& packets = orx_test::Recorder().Packets;
    // One packet for each row of tiles: 100 rows of pixels need two rows of 64.
    ASSERT_EQ(packets.size(), 2u);
    const std::vector<uint32_t>& row1 = packets[1].Words;
    // Four tiles of 1024 dwords, 8 words before them and 2 after. The engine is told of 32-bit
    // pixels, so an 8-bit tile of 64 x 64 bytes counts as 64 x 16 of them. That is why the size
    // below is 256 x 16 and the second row of tiles starts at y = 16.
    ASSERT_EQ(row1.size(), 4u * 1024 + 10);
    EXPECT_EQ(row1[5], 1u << 20);          // position: y = 16
    EXPECT_EQ(row1[6], (16u << 16) + 256); // size
    EXPECT_EQ(row1[7], 256u * 16);         // count
    const uint8_t* tiles = reinterpret_cast<const uint8_t*>(row1.data() + 8);
    const uint32_t order[4] = {2, 3, 0, 1};
    for (uint32_t p = 0; p < 4; ++p) {
        std::vector<uint8_t> expected(4096);
        const uint32_t column = order[p];
        // Columns 0 to 2 are 64 wide; for column 3 it is 200 - 192 = 8.
        const uint32_t width = std::min(64u, 200 - 64 * column);
        // The source offset skips the 64 rows of the first row of tiles; 100 - 64 = 36 rows are
        // left. The expected tile comes from the driver's own packing function, so this loop
        // checks order and extent, and the two single bytes below check the packing by hand.
        PackPartialTile8(expected.data(), source.bytes.data() + 64 * 200 + 64 * column, 200, width, 36);
        EXPECT_EQ(std::memcmp(tiles + 4096 * p, expected.data(), 4096), 0) << p;
    }
    // Column 3 at position 1: byte (8, 0) of the tile is 0, byte (7, 35) holds the image.
    EXPECT_EQ(tiles[4096 + 8], 0);
    EXPECT_EQ(tiles[4096 + (35 / 8) * 512 + (35 % 8) * 16 + 7], source.bytes[(64 + 35) * 200 + 192 + 7]);
}

// ---------------------------------------------------------------- packets word by word

TEST_F(EngineBlt, OddWidth16BitRowsCarryAPaddedDwordTheClipKeepsOut) {
    Context c;
    Surface source(R5G6B5, 4, 2, SURFACE_POOL_SYSTEM, false);
    const uint16_t px[2][4] = {{0x1111, 0x2222, 0x3333, 0x4444}, {0x5555, 0x6666, 0x7777, 0x8888}};
    std::memcpy(source.bytes.data(), px, sizeof px);
    Surface target(R5G6B5, 8, 4, SURFACE_POOL_LOCAL, false);
    std::memset(target.bytes.data(), 0xA5, target.s.Size);
    // Three pixels are 6 bytes, so each row travels as two dwords. The rectangle's right and
    // bottom edges are exclusive, while the clip's last corner in the packet is inclusive: (5, 3)
    // becomes (4, 2).
    const RECT sr{0, 0, 3, 2}, tr{2, 1, 5, 3};
    uint32_t flags[5] = {0, 0, 0x00CC0020, 0, 0};
    BLT_REQUEST request = Request(source, target, sr, tr, flags);
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& r = orx_test::Recorder();
    ASSERT_EQ(r.Packets.size(), 1u);
    EXPECT_EQ(r.Packets[0].PacketClass, 8u);
    // In order: the 1D24 pair, the control word, address, pitch, first and last corner of the
    // clip, position, size, dword count, the pixels, and the 1D24 pair with the saved value. The
    // size says 4 pixels because of the padding, and the clip cuts the fourth off. The padding
    // half is 0, not the neighbouring source pixel 0x4444.
    const std::vector<uint32_t> expected = {
        REG_1D24,       0, 0x44CC0E6C, GPU_ADDRESS, 16,         (1u << 16) | 2, (2u << 16) | 4, (1u << 16) | 2,
        (2u << 16) | 4, 4, 0x22221111, 0x00003333,  0x66665555, 0x00007777,     REG_1D24,       SAVED_1D24};
    EXPECT_EQ(r.Packets[0].Words, expected);
    EXPECT_EQ(r.Events, (std::vector<std::string>{"sync 5", "pipeline 2"}));
    ASSERT_EQ(r.References.size(), 1u);
    EXPECT_EQ(r.References[0].DriverId, 48u);
    EXPECT_EQ(r.References[0].AllocationOffset, LEVEL_OFFSET);
    // Word 3 is the address word, the one this reference belongs to.
    EXPECT_EQ(r.References[0].WordIndex, 3u);
    // A lock taken on the source during the copy must be released again; the other tests check the
    // same on their failing paths.
    EXPECT_EQ(source.s.AllocationLockCount, 0u);
    // The model writes the three pixels of each row and keeps the padding pixel (5, y) out.
    RunInModel(c, target);
    const auto* t = reinterpret_cast<const uint16_t*>(target.bytes.data());
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = y >= 1 && y < 3 && x >= 2 && x < 5;
            EXPECT_EQ(t[y * 8 + x], inside ? px[y - 1][x - 2] : 0xA5A5) << x << ", " << y;
        }
}

TEST_F(EngineBlt, StripsOfASmallCommandBufferEachWithTheirOwn1D24Pair) {
    Context c;
    // 512 of the dwords are not available for pixels, so 520 leave room for 8. Five rows of four
    // dwords are thus cut into strips of 2, 2 and 1 rows.
    c.hal.CommandBufferSize = (512 + 2 * 4) * 4; // two rows of four dwords per strip
    Surface source(A8R8G8B8, 4, 5, SURFACE_POOL_SYSTEM, false);
    source.Pattern(1);
    Surface target(A8R8G8B8, 8, 8, SURFACE_POOL_LOCAL, false);
    const RECT sr{0, 0, 4, 5}, tr{3, 2, 7, 7};
    BLT_REQUEST request = Request(source, target, sr, tr, nullptr);
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& r = orx_test::Recorder();
    ASSERT_EQ(r.Packets.size(), 3u);
    const uint32_t rows[3] = {2, 2, 1};
    for (uint32_t k = 0; k < 3; ++k) {
        const std::vector<uint32_t>& w = r.Packets[k].Words;
        // Ten words stand before the pixels and two after them.
        ASSERT_EQ(w.size(), rows[k] * 4 + 12) << k;
        EXPECT_EQ(w[0], REG_1D24);
        EXPECT_EQ(w[1], 0u);
        EXPECT_EQ(w[2], 0x44CC0E70u);
        EXPECT_EQ(w[5], (2u << 16) | 3); // clip: the whole rectangle
        EXPECT_EQ(w[6], (6u << 16) | 6);
        EXPECT_EQ(w[7], ((2 + 2 * k) << 16) | 3); // the position's y advances by the rows before
        EXPECT_EQ(w[8], (rows[k] << 16) | 4);
        EXPECT_EQ(w[9], rows[k] * 4);
        EXPECT_EQ(w[w.size() - 2], REG_1D24);
        EXPECT_EQ(w[w.size() - 1], SAVED_1D24);
    }
    RunInModel(c, target);
    // Target rows are 8 * 4 = 32 bytes apart and the image starts at x = 3, which is byte 12;
    // source rows are 16 bytes apart.
    for (uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(target.bytes.data() + (2 + y) * 32 + 12, source.bytes.data() + y * 16, 16), 0) << y;
}

TEST_F(EngineBlt, ApertureSourceIsReadByTheEngineStripByStrip) {
    Context c;
    // The packets carry no pixels here, yet the strip height still follows the room that the
    // pixels would need: 32 dwords hold four rows of eight, so six rows become 4 and 2.
    c.hal.CommandBufferSize = (512 + 4 * 8) * 4; // four rows per strip
    Surface source(A8R8G8B8, 8, 6, SURFACE_POOL_NONLOCAL, false);
    source.Pattern(2);
    // Differs from the target's LEVEL_OFFSET, so the two references can't be mistaken for each
    // other.
    source.s.LevelOffset = 0x80;
    Surface target(A8R8G8B8, 8, 6, SURFACE_POOL_LOCAL, false);
    const RECT r{0, 0, 8, 6};
    BLT_REQUEST request = Request(source, target, r, r, nullptr);
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& rec = orx_test::Recorder();
    ASSERT_EQ(rec.Packets.size(), 2u);
    const uint32_t rows[2] = {4, 2};
    for (uint32_t k = 0; k < 2; ++k) {
        // There is no clip and no pixel data. The row count carries the top bit, and the source
        // address follows with bit 0 set. For the second strip the address moves on by 4 * 32
        // bytes, giving 0x00200081. The last word before the closing pair combines the source
        // pitch of 32 with the 8 dwords of a row.
        const std::vector<uint32_t> expected = {REG_1D24,
                                                0,
                                                0x44CC0270,
                                                GPU_ADDRESS,
                                                (1u << 16) | 32,
                                                (4 * k) << 16,
                                                (rows[k] << 16) | 8,
                                                rows[k] | 0x80000000u,
                                                (APERTURE_ADDRESS + 4 * k * 32) | 1,
                                                (32u << 10) + 8,
                                                REG_1D24,
                                                SAVED_1D24};
        EXPECT_EQ(rec.Packets[k].Words, expected) << k;
    }
    // Two references for each packet, the target's first and then the source's.
    ASSERT_EQ(rec.References.size(), 4u);
    EXPECT_EQ(rec.References[1].DriverId, 46u);
    EXPECT_EQ(rec.References[1].AllocationOffset, 0x80u);
    EXPECT_EQ(rec.References[1].WordIndex, 8u);
    // The index counts through the whole stream: the first packet has 12 words, and the source
    // address is word 8 of the second.
    EXPECT_EQ(rec.References[3].WordIndex, 12u + 8u);
    RunInModel(c, target, &source);
    EXPECT_EQ(std::memcmp(target.bytes.data(), source.bytes.data(), target.s.Size), 0);
}

TEST_F(EngineBlt, AgpDestinationOnChipType9IsBracketedStripByStrip) {
    Context c(CHIP_SWIZZLE);
    c.hal.CommandBufferSize = (512 + 2 * 2) * 4; // two rows of two dwords per strip
    Surface source(A8R8G8B8, 2, 3, SURFACE_POOL_SYSTEM, false);
    source.Pattern(4);
    // Built as tiled so that its address becomes GPU_ADDRESS rather than the aperture one; the
    // next two lines then turn it into a linear surface of two 4-byte pixels per row.
    Surface target(A8R8G8B8, 2, 3, SURFACE_POOL_NONLOCAL, true);
    target.s.KindFlags = 0; // linear in the aperture
    target.s.Pitch = 8;
    const RECT r{0, 0, 2, 3};
    BLT_REQUEST request = Request(source, target, r, r, nullptr);
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& rec = orx_test::Recorder();
    // Three rows make two strips, and each strip is followed by its own closing packet. The
    // bracket is therefore never left open from one strip to the next.
    ASSERT_EQ(rec.Packets.size(), 4u);
    for (uint32_t k = 0; k < 2; ++k) {
        const std::vector<uint32_t>& w = rec.Packets[2 * k].Words;
        ASSERT_GE(w.size(), 7u);
        // The bracket opens inside the strip's own packet, ahead of the 1D24 pair. Bit 0 of the
        // address word is set for a target in the aperture.
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 7),
                  (std::vector<uint32_t>{REG_2040, 0x11, 0x2044, REG_1D24, 0, 0x44CC0E70, GPU_ADDRESS | 1}));
        EXPECT_EQ(rec.Packets[2 * k + 1].PacketClass, 1u);
        EXPECT_EQ(rec.Packets[2 * k + 1].Words, (std::vector<uint32_t>{REG_2040, 0x10, 0x2044}));
    }
    // One "sync 1" for each strip, but the first sync and the closing pipeline event come once for
    // the whole blit.
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"sync 5", "sync 1", "sync 1", "pipeline 2"}));
    EXPECT_EQ(c.gpu[0].Shadow2040, 0x10u);
}

TEST_F(EngineBlt, WriteMaskIsSetAroundTheCopyAndRestored) {
    Context c;
    Surface source(A8R8G8B8, 4, 2, SURFACE_POOL_SYSTEM, false);
    source.Pattern(5);
    Surface target(A8R8G8B8, 4, 2, SURFACE_POOL_LOCAL, false);
    std::memset(target.bytes.data(), 0xA5, target.s.Size);
    const RECT r{0, 0, 4, 2};
    // The mask needs 0x200000 in the first word and 0x1000 in the second; the end of this test
    // takes the second one away.
    uint32_t flags[5] = {0x200000, 0x1000, 0x00CC0020, 0, 0};
    BLT_REQUEST request = Request(source, target, r, r, flags);
    request.FillMask[0] = 0x00FF00FF;
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& rec = orx_test::Recorder();
    ASSERT_EQ(rec.Packets.size(), 3u);
    EXPECT_EQ(rec.Packets[0].PacketClass, 1u);
    EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{REG_MASK, 0x00FF00FF}));
    EXPECT_EQ(rec.Packets[2].PacketClass, 1u);
    // All ones must come back after the copy, or later packets would still write through this
    // mask.
    EXPECT_EQ(rec.Packets[2].Words, (std::vector<uint32_t>{REG_MASK, 0xFFFFFFFF}));
    RunInModel(c, target);
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t s = 0, t = 0;
        std::memcpy(&s, source.bytes.data() + 4 * i, 4);
        std::memcpy(&t, target.bytes.data() + 4 * i, 4);
        // Bits under the mask come from the source and the others keep the 0xA5 filling.
        EXPECT_EQ(t, (0xA5A5A5A5u & ~0x00FF00FFu) | (s & 0x00FF00FFu)) << i;
    }
    // Only with both flags: the same copy without the second one writes no mask.
    orx_test::Recorder().Packets.clear();
    // The request points at this array, so the change reaches it without building it again.
    // FillMask stays set and must now be ignored.
    flags[1] = 0;
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    ASSERT_EQ(orx_test::Recorder().Packets.size(), 1u);
    EXPECT_EQ(orx_test::Recorder().Packets[0].PacketClass, 8u);
}

TEST_F(EngineBlt, EngineSetupOnlyUnderItsCapabilityBitAndColourKeyWord) {
    // The feature word must decide about the extra setup packet only; the blit packet and its
    // result are the same for both values.
    for (uint32_t feature : {0u, 0x8000u}) {
        Context c(0, feature);
        Surface source(R5G6B5, 2, 1, SURFACE_POOL_SYSTEM, false);
        const uint16_t px[2] = {0xF800, 0x07E0};
        std::memcpy(source.bytes.data(), px, 4);
        Surface target(R5G6B5, 2, 1, SURFACE_POOL_LOCAL, false);
        const RECT r{0, 0, 2, 1};
        // The fourth word is the colour key, here equal to the first source pixel.
        uint32_t flags[5] = {BLT_FLAG_SOURCE_KEY, 0, 0x00CC0020, 0xF800, 0};
        BLT_REQUEST request = Request(source, target, r, r, flags);
        ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), feature ? 2u : 1u);
        if (feature) {
            EXPECT_EQ(rec.Packets[0].PacketClass, 6u);
            EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{0x90002098, 0xFFFF0000, 0x90002090, 0, 0x90082084,
                                                                   0x0C000000, 0x0C000000, 0x0C000000}));
        }
        // The blit is the last packet with or without the setup packet before it.
        const std::vector<uint32_t>& w = rec.Packets.back().Words;
        // The key changes the control word from 0x44CC0E6C to 0x44CC5E6C and adds a word after the
        // clip, so position, size and count each move one place on.
        EXPECT_EQ(w[2], 0x44CC5E6Cu);
        EXPECT_EQ(w[7], 0xF800u); // the key after the clip words
        RunInModel(c, target);
        const auto* t = reinterpret_cast<const uint16_t*>(target.bytes.data());
        // The target started as zeros, so a 0 here means that this pixel was not written.
        EXPECT_EQ(t[0], 0u);     // the keyed pixel stays
        EXPECT_EQ(t[1], 0x07E0); // the other is copied
    }
}

// ---------------------------------------------------------------- path choice

TEST_F(EngineBlt, PathChoice) {
    struct Case {
        const char* name;
        uint32_t format;
        // As the case names show, 1 is system memory, 2 video memory, 4 the aperture and 8 a
        // driver copy.
        uint32_t sourcePool, targetPool;
        bool sourceTiled, targetTiled;
        // A 32-bit tile is 64 x 16 pixels, so 128 x 32 is 2 x 2 tiles. Between tiled surfaces the
        // cases expect the engine for whole tiles over the full width; half the width of one tile
        // row, 8 of 16 rows, or a source only one tile high go to the processor.
        uint32_t width, height; // surfaces
        RECT rect;
        uint32_t useCpuBlt;
        const char* route;
    } cases[] = {
        {"the CPU-blit setting", A8R8G8B8, 1, 2, false, false, 8, 8, {0, 0, 8, 8}, 1, "copy"},
        {"system-memory destination", A8R8G8B8, 1, 1, false, false, 8, 8, {0, 0, 8, 8}, 0, "copy"},
        {"driver copy destination", A8R8G8B8, 1, 8, false, false, 8, 8, {0, 0, 8, 8}, 0, "copy"},
        {"video-memory source", A8R8G8B8, 2, 2, false, false, 8, 8, {0, 0, 8, 8}, 0, "copy"},
        {"whole 8-bit tiled", L8, 1, 2, false, true, 64, 64, {0, 0, 64, 64}, 0, "upload"},
        {"whole 8-bit linear", L8, 1, 2, false, false, 64, 64, {0, 0, 64, 64}, 0, "copy"},
        {"part of an 8-bit tiled", L8, 1, 2, false, true, 64, 64, {0, 0, 32, 64}, 0, "copy"},
        {"linear to linear", A8R8G8B8, 1, 2, false, false, 8, 8, {1, 1, 5, 5}, 0, "engine"},
        {"linear to tiled", R5G6B5, 1, 2, false, true, 128, 32, {1, 1, 5, 5}, 0, "engine"},
        {"aperture to local", A8R8G8B8, 4, 2, false, false, 8, 8, {0, 0, 8, 8}, 0, "engine"},
        {"tiled to tiled, whole tiles, full width", A8R8G8B8, 4, 2, true, true, 128, 32, {0, 0, 128, 32}, 0, "engine"},
        {"tiled to tiled, one tile row, full width",
         A8R8G8B8,
         4,
         2,
         true,
         true,
         128,
         32,
         {0, 16, 128, 32},
         0,
         "engine"},
        {"tiled to tiled, one tile row, half width", A8R8G8B8, 4, 2, true, true, 128, 32, {0, 0, 64, 16}, 0, "copy"},
        {"tiled to tiled, not whole tiles", A8R8G8B8, 4, 2, true, true, 128, 32, {0, 0, 128, 8}, 0, "copy"},
        {"tiled source, one tile high", A8R8G8B8, 4, 2, true, true, 128, 16, {0, 0, 128, 16}, 0, "copy"},
        {"tiled to linear", A8R8G8B8, 4, 2, true, false, 128, 32, {0, 0, 8, 8}, 0, "copy"},
    };
    for (const Case& k : cases) {
        Context c;
        c.settings[DS_VKTDW_UseCPUBlt] = k.useCpuBlt;
        Surface source(k.format, k.width, k.height, k.sourcePool, k.sourceTiled);
        source.Pattern(9);
        Surface target(k.format, k.width, k.height, k.targetPool, k.targetTiled);
        BLT_REQUEST request = Request(source, target, k.rect, k.rect, nullptr);
        EXPECT_EQ(ResourceEngineBlt(&c.hal, &request), 0u) << k.name;
        const auto& rec = orx_test::Recorder();
        // The default "none" matches no case, so a blit that answers 0 without doing anything
        // fails.
        std::string route = "none";
        // A packet of class 8 means that the engine did the work. The control word 0x44CC0270
        // alone doesn't show an upload, since a blit from an aperture source uses it too; the
        // 8-bit format tells the two apart.
        for (const auto& p : rec.Packets)
            if (p.PacketClass == 8)
                route = p.Words.size() > 2 && p.Words[2] == 0x44CC0270u && k.format == L8 ? "upload" : "engine";
        // The processor copy is recognised by the wait for an idle GPU in the event list, together
        // with the lack of a class 8 packet.
        if (route == "none" && std::find(rec.Events.begin(), rec.Events.end(), "idle") != rec.Events.end())
            route = "copy";
        EXPECT_EQ(route, k.route) << k.name;
        EXPECT_EQ(source.s.AllocationLockCount, 0u) << k.name;
        EXPECT_TRUE(target.CanaryIntact()) << k.name;
    }
}

// ---------------------------------------------------------------- refusals and bad rectangles

TEST_F(EngineBlt, RefusedSecondStripAnswers5AndPutsTheEngineStateBack) {
    Context c(CHIP_SWIZZLE);
    c.hal.CommandBufferSize = (512 + 2 * 4) * 4; // two rows per strip
    Surface source(A8R8G8B8, 4, 4, SURFACE_POOL_SYSTEM, false);
    source.Pattern(6);
    Surface target(A8R8G8B8, 4, 4, SURFACE_POOL_LOCAL, false);
    const RECT r{0, 0, 4, 4};
    uint32_t flags[5] = {0x200000, 0x1000, 0x00CC0020, 0, 0};
    BLT_REQUEST request = Request(source, target, r, r, flags);
    request.FillMask[0] = 0x0000FFFF;
    // Only this one reservation is refused, so there is room again for the packet that puts the
    // state back.
    orx_test::Recorder().RefuseReserve = 3; // the mask, strip 1, then strip 2
    EXPECT_EQ(ResourceEngineBlt(&c.hal, &request), 5u);
    const auto& rec = orx_test::Recorder();
    ASSERT_EQ(rec.Packets.size(), 3u);
    EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{REG_MASK, 0x0000FFFF}));
    EXPECT_EQ(rec.Packets[1].Words[7], 0u << 16); // strip 1 at the top stays
    EXPECT_EQ(rec.Packets[2].PacketClass, 1u);
    // The restore covers the mask and the 2040 pair together, even though this target is in video
    // memory and its strip needed no bracket.
    EXPECT_EQ(rec.Packets[2].Words, (std::vector<uint32_t>{REG_MASK, 0xFFFFFFFF, REG_2040, 0x10, 0x2044}));
    EXPECT_EQ(source.s.AllocationLockCount, 0u);
    // The restore went out, so nothing is left for a later call to do.
    EXPECT_EQ(c.gpu[0].EngineRestoreDue, 0u);
    // The closing event belongs to a finished copy and must not appear after a failed one.
    EXPECT_EQ(std::count(rec.Events.begin(), rec.Events.end(), "pipeline 2"), 0);
}

TEST_F(EngineBlt, ADueRestoreComesBeforeTheNextPacket) {
    Context c;
    c.gpu[0].EngineRestoreDue = 1;
    // The shadow as an open bracket leaves it; the restore must send it with bit 0 cleared, as
    // 0x10.
    c.gpu[0].Shadow2040 = 0x11;
    Surface source(A8R8G8B8, 4, 4, SURFACE_POOL_SYSTEM, false);
    Surface target(A8R8G8B8, 4, 4, SURFACE_POOL_LOCAL, true);
    const RECT r{0, 0, 4, 4};
    BLT_REQUEST request = Request(source, target, r, r, nullptr);
    ASSERT_EQ(ResourceEngineBlt(&c.hal, &request), 0u);
    const auto& rec = orx_test::Recorder();
    // The restore has a packet of its own, followed by the blit.
    ASSERT_EQ(rec.Packets.size(), 2u);
    EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{REG_MASK, 0xFFFFFFFF, REG_2040, 0x10, 0x2044}));
    EXPECT_EQ(c.gpu[0].EngineRestoreDue, 0u);
    // Refused, the flag stays and nothing else is written.
    orx_test::Recorder().Packets.clear();
    // The refusal is counted from this counter, so it has to restart for 1 to mean the next
    // reservation.
    orx_test::Recorder().Reserves = 0;
    orx_test::Recorder().RefuseReserve = 1;
    c.gpu[0].EngineRestoreDue = 1;
    EXPECT_EQ(ResourceEngineBlt(&c.hal, &request), 5u);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    // With the flag still set, the next call gets another chance to restore the state before it
    // draws.
    EXPECT_EQ(c.gpu[0].EngineRestoreDue, 1u);
    EXPECT_EQ(source.s.AllocationLockCount, 0u);
}

TEST_F(EngineBlt, ADueRestoreAlsoPrecedesAColourFillAndATiledUpload) {
    // Round 0 fills a linear target and round 1 uploads to a tiled one, since these two paths do
    // not pass through the blit tested above.
    for (int way = 0; way < 2; ++way) {
        Context c;
        c.gpu[0].EngineRestoreDue = 1;
        Surface source(A8R8G8B8, 72, 20, SURFACE_POOL_SYSTEM, false);
        Surface target(A8R8G8B8, 72, 20, SURFACE_POOL_LOCAL, way == 1);
        const RECT r{0, 0, 72, 20};
        uint32_t flags[5] = {0x80, 0, 0, 0, 0};
        BLT_REQUEST request = Request(source, target, r, r, flags);
        if (way == 0) {
            request.Source = nullptr; // the fill value 0
            request.FillMask[0] = 0xFFFFFFFF;
            ASSERT_EQ(ResourceEngineColorFill(&c.hal, &request), 0u);
        } else {
            ASSERT_EQ(ResourceEngineUploadTiledDword(&c.hal, &request), 0u);
        }
        const auto& rec = orx_test::Recorder();
        // Only the first packet matters here; how many follow differs between the two ways.
        ASSERT_GE(rec.Packets.size(), 2u) << way;
        EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{REG_MASK, 0xFFFFFFFF, REG_2040, 0x10, 0x2044})) << way;
        EXPECT_EQ(c.gpu[0].EngineRestoreDue, 0u) << way;
    }
}

TEST_F(EngineBlt, RefusedRowOfTilesAnswers5AndKeepsTheRowsBefore) {
    Context c;
    Surface source(A8R8G8B8, 72, 20, SURFACE_POOL_SYSTEM, false);
    Surface target(A8R8G8B8, 72, 20, SURFACE_POOL_LOCAL, true);
    const RECT r{0, 0, 72, 20};
    BLT_REQUEST request = Request(source, target, r, r, nullptr);
    // 72 x 20 takes two rows of two tiles, one reservation each, so the second row is refused.
    orx_test::Recorder().RefuseReserve = 2;
    EXPECT_EQ(ResourceEngineUploadTiledDword(&c.hal, &request), 5u);
    // The first row has been submitted and is not taken back, so after a 5 the target may hold
    // part of the image.
    ASSERT_EQ(orx_test::Recorder().Packets.size(), 1u);
    EXPECT_EQ(orx_test::Recorder().Packets[0].Words.size(), 2u * 1024 + 10);
    EXPECT_EQ(source.s.AllocationLockCount, 0u);
}

TEST_F(EngineBlt, RectanglesThatDoNotFitAnswer1BeforeAnythingIsReserved) {
    // In turn: empty, right before left, bottom above top, a negative edge, one pixel too wide and
    // one too high for the 8 x 8 surface.
    const RECT bad[] = {{2, 2, 2, 4}, {4, 0, 2, 4}, {0, 4, 4, 2}, {-1, 0, 4, 4}, {0, 0, 9, 4}, {0, 0, 4, 9}};
    for (const RECT& r : bad) {
        // Pool 1 sends the pixels in the packet and pool 4 lets the engine read them; both must
        // refuse alike.
        for (uint32_t sourcePool : {1u, 4u}) {
            Context c;
            Surface source(A8R8G8B8, 8, 8, sourcePool, false);
            Surface target(A8R8G8B8, 8, 8, SURFACE_POOL_LOCAL, false);
            const RECT whole{0, 0, 8, 8};
            BLT_REQUEST request = Request(source, target, whole, r, nullptr);
            EXPECT_EQ(ResourceEngineBlt(&c.hal, &request), 1u);
            // And a fitting target rectangle whose source would leave the source surface.
            const RECT late{6, 6, 8, 8}, fits{0, 0, 4, 4};
            // The copied extent is the target's: 4 x 4 from (6, 6) would reach (10, 10) in an 8 x
            // 8 source, although the source rectangle itself fits.
            BLT_REQUEST shifted = Request(source, target, late, fits, nullptr);
            EXPECT_EQ(ResourceEngineBlt(&c.hal, &shifted), 1u);
            // The check must come before the first sync, lock or reservation, so that a refused
            // call leaves no trace.
            EXPECT_EQ(orx_test::Recorder().Reserves, 0u);
            EXPECT_TRUE(orx_test::Recorder().Events.empty());
            EXPECT_EQ(source.s.AllocationLockCount, 0u);
        }
    }
    Context c;
    // The uploads of whole images: a source surface smaller than the destination, a destination whose tiles the
    // packet would not cover.
    Surface small(A8R8G8B8, 64, 16, SURFACE_POOL_SYSTEM, false);
    Surface tiled(A8R8G8B8, 72, 20, SURFACE_POOL_LOCAL, true);
    const RECT whole{0, 0, 72, 20};
    BLT_REQUEST upload = Request(small, tiled, whole, whole, nullptr);
    EXPECT_EQ(ResourceEngineUploadTiledDword(&c.hal, &upload), 1u);
    Surface source(A8R8G8B8, 72, 20, SURFACE_POOL_SYSTEM, false);
    // 72 is not a multiple of the 64-pixel tile width, whereas the constructor had set 128. The
    // request points at this surface, so it sees the change.
    tiled.s.AlignedWidth = 72;
    upload.Source = &source.s;
    EXPECT_EQ(ResourceEngineUploadTiledDword(&c.hal, &upload), 1u);
    EXPECT_EQ(orx_test::Recorder().Reserves, 0u);
    // A null request gets the same answer as a bad rectangle.
    EXPECT_EQ(ResourceEngineBlt(&c.hal, nullptr), 1u);
    EXPECT_EQ(ResourceEngineUploadTiledWord(&c.hal, nullptr), 1u);
    EXPECT_EQ(EngineUploadTiled8(&c.hal, nullptr), 1u);
}

} // namespace

} // namespace engine_blt_test
