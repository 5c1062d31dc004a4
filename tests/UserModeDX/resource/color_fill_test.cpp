// The colour fill: the choice among processor, 3D-engine and 2D-engine fills, the 2D fill's command words
// against the register tables (plain fills, write masks, the depth fast paths with byte enables and the
// 64-dword pattern), split-frame fills per GPU, the resampled companion and the bad-rectangle answers.
#include <gtest/gtest.h>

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
#include "platform/adapter/command_processor.h"
#include "shared/command_words.h"

namespace color_fill_test {

namespace {

using ColorFill = orx_test::HalTest;

// Bits 8 to 15 of a format number give its bits per pixel: 8252 is 0x203C, so 0x20 or 32 bits, and
// 4124 is 0x101C, so 16.
constexpr uint32_t A8R8G8B8 = 8252, R5G6B5 = 4124, L8 = 2049, D24S8 = 8255, YUY2 = 4135;
// Bit 0 is clear here, so a fill outside local memory can be recognised by the same address with
// bit 0 set.
constexpr uint32_t GPU_ADDRESS = 0x00100000;
// The value each fill is expected to put back into register 0x1D24 after its packet; being
// non-zero, it differs from the 0 written ahead of the packet.
constexpr uint32_t SAVED_1D24 = 0x00000123;

// Two GPU records are always filled in, and GpuCount alone says how many are used, so the
// split-frame tests differ from the rest just by the third argument.
struct Context {
    explicit Context(uint32_t feature = 0, uint32_t chipType = 0, uint32_t gpus = 1) : gpu(new HW_GPU_INFO[2]()) {
        for (uint32_t i = 0; i < 2; ++i) {
            gpu[i].Head.ChipType = chipType;
            gpu[i].Saved1D24 = SAVED_1D24;
            gpu[i].TileTable[HW_TILE_BYTES] = 4096;
            for (uint32_t b = 0; b <= HW_TILE_BYTES_PER_PIXEL_MAX; ++b) {
                // Both shapes hold the 4096 bytes entered above: 64 bytes by 64 rows up to one
                // byte per pixel, 256 bytes by 16 rows beyond.
                gpu[i].TileTable[HW_TILE_WIDTH_BYTES + b] = b <= 1 ? 64 : 256;
                gpu[i].TileTable[HW_TILE_ROWS + b] = b <= 1 ? 64 : 16;
            }
        }
        featureWord = feature;
        hw.GpuInfo = gpu.get();
        hw.GpuCount = gpus;
        hw.FeatureWord = &featureWord;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.HwAdapter = &hw;
        hal.ResourceEngine = &engine;
        hal.Settings = settings;
        hal.EngineLimits = limits;
        settings[DS_VKTDW_OptionACEnable] = 1;
        // The recorder is shared by the whole program. Resetting it here lets each new context
        // start with an empty record, so any refusal or preset result has to be set after the
        // context is built.
        orx_test::Recorder() = {};
        orx_test::Recorder().On = true;
    }
    ~Context() { orx_test::Recorder() = {}; }
    std::unique_ptr<HW_GPU_INFO[]> gpu;
    uint32_t featureWord = 0;
    HW_ADAPTER hw{};
    RESOURCE_ENGINE engine{};
    HAL_CONTEXT hal{};
    uint32_t settings[128]{};
    uint32_t limits[32]{};
};

// A surface over its own zeroed bytes, so processor fills and the adapter model write memory the
// test can read. The pitch has no padding: width times bytes per pixel.
struct Surface {
    Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t kind = 0, uint32_t pool = 2)
        : bytes(size_t(width) * height * std::max(((format >> 8) & 0xFF) / 8, 1u), 0) {
        s.Format = format;
        s.Pool = pool;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = (format >> 8) & 0xFF;
        s.BytesPerPixel = std::max(s.BitsPerPixel / 8, 1u);
        s.Pitch = s.AlignedPitch = width * s.BytesPerPixel;
        s.PixelFormat.BitCount = s.BitsPerPixel;
        s.KindFlags = kind;
        s.Size = static_cast<uint32_t>(bytes.size());
        s.CpuAddress = bytes.data();
        s.AlignedAddress = GPU_ADDRESS;
        // Kept apart from the GPU address: this offset is expected in the allocation reference,
        // while the packet's address word carries the aligned address without it.
        s.LevelOffset = 0x40;
    }
    std::vector<uint8_t> bytes;
    HAL_SURFACE s{};
};

// The header of a register write: the count less one from bit 18 up, the first register below.
// Reg(0x28A0, 2) is 0x900428A0 and is followed by two values for consecutive registers.
constexpr uint32_t Reg(uint32_t address, uint32_t count = 1) {
    return 0x90000000u | (count - 1) << 18 | address;
}

// Runs one fill and returns its result. A fill may be redirected to a companion or cut into rows
// per GPU, so this also checks that the caller's target and rectangle pointers are back in the
// request afterwards, on failure as well.
uint32_t Fill(Context& c, Surface& t, uint32_t value, uint32_t mask, RECT r, uint32_t flags2 = 0) {
    uint32_t flags[5] = {0x80, flags2, 0, 0, 0};
    BLT_REQUEST request{};
    // A fill has no source surface; the colour travels as an integer in the source pointer's
    // field.
    request.Source = reinterpret_cast<HAL_SURFACE*>(uintptr_t{value});
    request.FillMask[0] = mask;
    request.Target = &t.s;
    request.TargetRect = &r;
    request.Flags = flags;
    const uint32_t result = ResourceEngineColorFill(&c.hal, &request);
    EXPECT_EQ(request.Target, &t.s);
    EXPECT_EQ(request.TargetRect, &r);
    return result;
}

// The words of one fill after its fill registers: mask, the 0x1D24 pair around the packet, the restore.
std::vector<uint32_t> Tail(uint32_t mask, uint32_t extra, uint32_t pitchWord, RECT r, uint32_t address = GPU_ADDRESS) {
    // Right and bottom are exclusive. The rectangle {1, 2, 9, 7} is 8 wide and 5 high, giving the
    // position word 0x00020001 and the size word 0x00050008.
    const uint32_t w = static_cast<uint32_t>(r.right - r.left), h = static_cast<uint32_t>(r.bottom - r.top);
    // The address is word 5 of this list, the position word 7 and the size word 8. Tests that
    // index the packet directly add the number of register words in front.
    std::vector<uint32_t> t = {Reg(0x28C0),         mask,
                               Reg(0x1D24),         0,
                               0x44F0027Cu | extra, address,
                               pitchWord,           static_cast<uint32_t>(r.top) << 16 | static_cast<uint32_t>(r.left),
                               h << 16 | w,         Reg(0x1D24),
                               SAVED_1D24};
    // The mask register stays set between packets, so a fill that narrowed it must open it again.
    // A full mask needs no restore, and the two words are then absent.
    if (mask != 0xFFFFFFFF) {
        t.push_back(Reg(0x28C0));
        t.push_back(0xFFFFFFFF);
    }
    return t;
}

// Four equal groups of 16 dwords make up the 64. In each, 12 dwords hold 16 packed 3-byte depths
// and 4 hold 16 stencil bytes. Depth 0x223344 lies in memory as 44 33 22 44 33 22 and so on, which
// read as dwords gives 0x44223344, 0x33442233, 0x22334422.
std::vector<uint32_t> Pattern(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t stencil) {
    std::vector<uint32_t> w = {Reg(0x2300, 64)};
    for (int q = 0; q < 4; ++q) {
        for (int k = 0; k < 4; ++k)
            w.insert(w.end(), {p0, p1, p2});
        for (int k = 0; k < 4; ++k)
            w.push_back(stencil);
    }
    return w;
}

std::vector<uint32_t> Cat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ColorFill, DepthFastPathWordsByMask) {
    const RECT r{0, 0, 64, 32};
    // The low half is the pitch in bytes, 64 pixels of 4 bytes. The 1 in the high half goes with
    // 32-bit pixels; 16-bit fills carry 0 there.
    const uint32_t pitchWord = 1u << 16 | 256;
    // The value decides between two fast forms. When the bytes to be written are equal, one
    // repeated byte in 0x28B0 is enough; when depth bytes differ, as in 0x123456, the pattern is
    // needed. A mask that is neither all, depth nor stencil falls back to the plain fill.
    struct Case {
        const char* name;
        uint32_t value, mask;
        std::vector<uint32_t> registers; // the fill registers ahead of the mask
        // The extra bits join the packet header: bit 0 with the pattern, bit 14 when only depth or
        // only stencil is written. In those cases the mask register stays fully open, since the
        // selection is made by other registers: for equal bytes the 0x28A0 pair holds 0xF0FFF0FF
        // for depth and its complement 0x0F000F00 for stencil.
        uint32_t extra, maskAfter;
    } cases[] = {
        {"all, bytes differ: pattern", 0x11223344, 0xFFFFFFFF, Pattern(0x44223344, 0x33442233, 0x22334422, 0x11111111),
         0x0001, 0xFFFFFFFF},
        {"depth only, equal bytes",
         0x00555555,
         0x00FFFFFF,
         {Reg(0x28B0), 0x55555555, Reg(0x28A0, 2), 0xF0FFF0FF, 0xF0FFF0FF},
         0x4000,
         0xFFFFFFFF},
        {"stencil only",
         0xAB000000,
         0xFF000000,
         {Reg(0x28B0), 0xABABABAB, Reg(0x28A0, 2), 0x0F000F00, 0x0F000F00},
         0x4000,
         0xFFFFFFFF},
        {"all, equal bytes",
         0x77777777,
         0xFFFFFFFF,
         {Reg(0x28B0), 0x77777777, Reg(0x28AC), 0x77777777, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF},
         0,
         0xFFFFFFFF},
        {"depth only, bytes differ: pattern", 0x00123456, 0x00FFFFFF,
         Cat({Reg(0x28B8), 0xFFFFFFFF, Reg(0x28B4), 0xFFFFFFFF},
             Pattern(0x56123456, 0x34561234, 0x12345612, 0xFFFFFFFF)),
         0x4001, 0xFFFFFFFF},
        {"another mask: plain fill under it",
         0x00123456,
         0x00FF00FF,
         {Reg(0x28B0), 0x00123456, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF},
         0,
         0x00FF00FF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The fast path needs four things together: this feature bit, the setting the context
        // turns on, a depth-buffer surface and flag 0x200 in the second flags word.
        Context c(0x40000);
        Surface ds(D24S8, 64, 32, SURFACE_KIND_DEPTH_BUFFER);
        ASSERT_EQ(Fill(c, ds, k.value, k.mask, r, 0x200), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), 1u);
        EXPECT_EQ(rec.Packets[0].PacketClass, 6u);
        EXPECT_EQ(rec.Packets[0].Words, Cat(k.registers, Tail(k.maskAfter, k.extra, pitchWord, r)));
        ASSERT_EQ(rec.References.size(), 1u);
        EXPECT_EQ(rec.References[0].DriverId, 48u);
        EXPECT_EQ(rec.References[0].AllocationOffset, 0x40u);
        // Five words of the tail precede the address: the mask pair, the 0x1D24 pair and the
        // packet header. The reference must point at the address word whatever number of registers
        // came first.
        EXPECT_EQ(rec.References[0].WordIndex, k.registers.size() + 5);
        EXPECT_EQ(rec.Events, std::vector<std::string>{"sync 5"});
    }
    // Mask 0 on the fast path: success, nothing emitted.
    Context c(0x40000);
    Surface ds(D24S8, 64, 32, SURFACE_KIND_DEPTH_BUFFER);
    EXPECT_EQ(Fill(c, ds, 0x11223344, 0, r, 0x200), 0u);
    EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    // Without the allowing flag, the feature or the setting: the plain fill.
    for (int off = 0; off < 3; ++off) {
        // Each round takes away one condition: 0 the flag, 1 the feature bit, 2 the setting.
        Context p(off == 1 ? 0 : 0x40000);
        if (off == 2)
            p.settings[DS_VKTDW_OptionACEnable] = 0;
        Surface d(D24S8, 64, 32, SURFACE_KIND_DEPTH_BUFFER);
        ASSERT_EQ(Fill(p, d, 0x00555555, 0x00FFFFFF, r, off == 0 ? 0 : 0x200), 0u);
        // The plain form shows in two places: the value is 0x00555555 rather than the repeated
        // 0x55555555, and the depth mask itself goes to the mask register.
        EXPECT_EQ(
            orx_test::Recorder().Packets.at(0).Words,
            Cat({Reg(0x28B0), 0x00555555, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF}, Tail(0x00FFFFFF, 0, pitchWord, r)));
    }
}

TEST_F(ColorFill, PlainFillsByPixelSizeLayoutAndPlace) {
    // 16-bit: the mask doubled into both halves and put back afterwards.
    {
        Context c;
        Surface t(R5G6B5, 32, 8);
        // Left, top, width and height all differ, so swapped halves in the position or size word
        // would show.
        const RECT r{1, 2, 9, 7};
        ASSERT_EQ(Fill(c, t, 0x1234, 0x0000F81F, r), 0u);
        // Only the mask is doubled; the value stays 0x1234. The pitch word is just 64, from 32
        // pixels of 2 bytes.
        EXPECT_EQ(orx_test::Recorder().Packets.at(0).Words,
                  Cat({Reg(0x28B0), 0x1234, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF}, Tail(0xF81FF81F, 0, 64, r)));
    }
    // 32-bit with a 2-bit alpha: format code 2; tiled: bit 18 and the pitch of the tiles across.
    {
        Context c;
        Surface t(A8R8G8B8, 128, 32, SURFACE_KIND_TILED);
        // The top two bits alone as alpha mask are what select format code 2 in place of 1; the
        // format number is the same as for an ordinary 32-bit target.
        t.s.PixelFormat.Masks[3] = 0xC0000000;
        t.s.TilesAcross = 2;
        const RECT r{0, 0, 128, 32};
        uint32_t tileWidth = 0, tileHeight = 0;
        ResourceEngineGetTileSize(&c.hal, A8R8G8B8, &tileWidth, &tileHeight);
        // The expected pitch below is built from this width, so a degenerate answer must stop the
        // test here.
        ASSERT_GT(tileWidth, 1u);
        ASSERT_EQ(Fill(c, t, 0xFF336699, 0xFFFFFFFF, r), 0u);
        EXPECT_EQ(orx_test::Recorder().Packets.at(0).Words,
                  Cat({Reg(0x28B0), 0xFF336699, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF},
                      Tail(0xFFFFFFFF, 0, (2u + 4u) << 16 | (2 * 4 * tileWidth), r)));
    }
    // Not in local memory: bit 0 of the address word. Chip type 9 in the aperture: the 0x2040 pair around it.
    {
        Context c(0, 9);
        // The fill packet must write 0x11, this value with bit 0 set, and the closing packet must
        // write 0x10 back. The second register goes through unchanged both times.
        c.gpu[0].Shadow2040 = 0x10;
        c.gpu[0].Shadow2044 = 0x20;
        Surface t(A8R8G8B8, 16, 16, 0, 4);
        const RECT r{0, 0, 16, 16};
        ASSERT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, r), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), 2u);
        EXPECT_EQ(rec.Packets[0].Words,
                  Cat({Reg(0x2040, 2), 0x11, 0x20, Reg(0x28B0), 0x1, Reg(0x28A0, 2), 0xFFFFFFFF, 0xFFFFFFFF},
                      Tail(0xFFFFFFFF, 0, 1u << 16 | 64, r, GPU_ADDRESS | 1)));
        EXPECT_EQ(rec.Packets[1].PacketClass, 1u);
        EXPECT_EQ(rec.Packets[1].Words, (std::vector<uint32_t>{Reg(0x2040, 2), 0x10, 0x20}));
        EXPECT_EQ(rec.Events, (std::vector<std::string>{"sync 5", "sync 1"}));
        // The shadow has to match what the register holds after the closing packet, without the
        // bit that was set just for the fill.
        EXPECT_EQ(c.gpu[0].Shadow2040, 0x10u);
    }
    // The engine set-up ahead of the fill when the feature word asks for it.
    {
        Context c(0x8000);
        Surface t(A8R8G8B8, 16, 16);
        ASSERT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, {0, 0, 1, 1}), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), 2u);
        // The set-up is a packet of its own, ahead of the fill in the second one.
        EXPECT_EQ(rec.Packets[0].Words, (std::vector<uint32_t>{Reg(0x2098), 0xFFFF0000, Reg(0x2090), 0, Reg(0x2084, 3),
                                                               0x0C000000, 0x0C000000, 0x0C000000}));
    }
    // A packed small surface counts as unpacked after a 2D fill.
    {
        Context c;
        Surface t(A8R8G8B8, 16, 16);
        // Of the two bits only 0x800000 is cleared by the fill; 0x400000 has to survive.
        t.s.Bits = 0x400000 | 0x800000;
        ASSERT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, {0, 0, 16, 16}), 0u);
        EXPECT_EQ(t.s.Bits, 0x400000u);
    }
    // Refused space: 5, the packet closed empty.
    {
        Context c;
        orx_test::Recorder().RefuseReserve = 1;
        Surface t(A8R8G8B8, 16, 16);
        EXPECT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, {0, 0, 16, 16}), 5u);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    }
    // Pixel sizes the 2D fill does not take: 2, nothing emitted.
    {
        Context c;
        Surface t(16497, 4, 4); // 64 bits per pixel
        t.s.PixelFormat.BitCount = 64;
        EXPECT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, {0, 0, 4, 4}), 2u);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    }
}

TEST_F(ColorFill, ProcessorAnd3DWays) {
    // 8-bit target and a system-memory target: the processor clear, nothing emitted.
    for (uint32_t k = 0; k < 3; ++k) {
        Context c;
        if (k == 2)
            c.settings[DS_VKTDW_UseCPUBlt] = 1;
        // Three separate reasons for the processor way: an 8-bit format, pool 1, and the setting
        // that forces it on a target the 2D engine could fill.
        Surface t(k == 0 ? L8 : A8R8G8B8, 16, 8, 0, k == 1 ? 1 : 2);
        ASSERT_EQ(Fill(c, t, 0x44332211, 0xFFFFFFFF, {2, 2, 4, 4}), 0u);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
        const uint32_t bpp = t.s.BytesPerPixel;
        // Pixel (2, 2) is the first one inside, (3, 3) the last and (4, 4) the first beyond the
        // exclusive corner. The lowest byte of the value is stored first, so 0x11 is right for
        // both 8-bit and 32-bit pixels.
        EXPECT_EQ(t.bytes[(2 * 16 + 2) * bpp], 0x11);
        EXPECT_EQ(t.bytes[(3 * 16 + 3) * bpp], 0x11);
        EXPECT_EQ(t.bytes[(4 * 16 + 4) * bpp], 0x00);
        // Only the forced way waits for the engine; the 8-bit target is in pool 2 as well, yet
        // records no event.
        EXPECT_EQ(orx_test::Recorder().Events, k == 2 ? std::vector<std::string>{"idle"} : std::vector<std::string>{});
    }
    // YUY2 through the 3D engine: the left edge down to even, the width up to even; colour B0, B1, B3.
    {
        Context c;
        Surface t(YUY2, 16, 4);
        // An error preset for the 3D draw, to show that its result is handed back to the caller
        // unchanged.
        orx_test::Recorder().Result3D = 4;
        EXPECT_EQ(Fill(c, t, 0x90108010, 0xFFFFFFFF, {3, 0, 8, 4}, 0x10), 4u);
        const auto& rects = orx_test::Recorder().Rects3D;
        ASSERT_EQ(rects.size(), 1u);
        // The value 0x90108010 has the bytes 10, 80, 10, 90 from the lowest up. Leaving out the
        // third gives 0x108090.
        EXPECT_EQ(rects[0].Color, 0x108090u);
        // The left edge 3 becomes 2 and the width 5 becomes 6, so the right edge stays at 8.
        EXPECT_EQ((std::vector<int32_t>(rects[0].Rect, rects[0].Rect + 4)), (std::vector<int32_t>{2, 0, 8, 4}));
        EXPECT_FALSE(rects[0].Mapped);
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    }
}

// Each GPU fills only the rows it owns, selected through the GPU mask of the current 3D context.
// The mask has to be 3 again at the end, or later commands would reach one GPU only.
TEST_F(ColorFill, SplitFrameFillsEachGpusRows) {
    struct Case {
        RECT r;
        std::vector<std::pair<uint32_t, uint32_t>> rows; // (first row, rows) per fill
        std::vector<std::string> events;
    } cases[] = {
        {{0, 100, 16, 500}, {{100, 200}, {300, 200}}, {"sync 5", "mask 1", "mask 2", "mask 3"}},
        {{0, 320, 16, 400}, {{320, 80}}, {"sync 5", "mask 2", "mask 3"}},
        {{0, 10, 16, 20}, {{10, 10}}, {"sync 5", "mask 1", "mask 3"}},
    };
    for (const Case& k : cases) {
        Context c(0, 0, 2);
        CONTEXT_3D current{};
        current.gpuMask = 3;
        c.hal.Current3D = &current;
        Surface t(A8R8G8B8, 16, 600);
        // Bit 20 turns the split on and the low bits give its row. Rows 100 to 500 are cut at 300
        // into 200 rows under mask 1 and 200 under mask 2; a rectangle wholly on one side gives a
        // single fill.
        t.s.SplitWord = 0x100000 | 300;
        ASSERT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, k.r), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), k.rows.size());
        for (size_t i = 0; i < k.rows.size(); ++i) {
            const auto& w = rec.Packets[i].Words;
            // Five register words come first, so the tail's position word is number 12 and its
            // size word number 13. The left edge is 0 and leaves the low half empty.
            EXPECT_EQ(w[12], k.rows[i].first << 16);
            EXPECT_EQ(w[13], k.rows[i].second << 16 | 16);
        }
        EXPECT_EQ(rec.Events, k.events);
        EXPECT_EQ(current.gpuMask, 3u);
    }
    // Split off by bit 22: one fill for all rows.
    Context c(0, 0, 2);
    Surface t(A8R8G8B8, 16, 600);
    t.s.SplitWord = 0x100000 | 0x400000 | 300;
    ASSERT_EQ(Fill(c, t, 0x1, 0xFFFFFFFF, {0, 100, 16, 500}), 0u);
    ASSERT_EQ(orx_test::Recorder().Packets.size(), 1u);
    // All 400 rows in one packet, although the rectangle crosses row 300.
    EXPECT_EQ(orx_test::Recorder().Packets[0].Words[13], 400u << 16 | 16);
}

TEST_F(ColorFill, ResampledCompanionAndBadRectangles) {
    // A whole fill of a surface whose pixels live in its companion fills the companion, aligned width, all rows.
    {
        Context c;
        Surface t(A8R8G8B8, 64, 64), companion(A8R8G8B8, 128, 96);
        // Wider than the companion's 128, so the size word shows whether the aligned width was
        // used.
        companion.s.AlignedWidth = 160;
        companion.s.AlignedAddress = 0x00200000;
        t.s.Flags2 = 0x2;
        t.s.Resampled = &companion.s;
        ASSERT_EQ(Fill(c, t, 0x5, 0xFFFFFFFF, {0, 0, 64, 64}), 0u);
        const auto& rec = orx_test::Recorder();
        ASSERT_EQ(rec.Packets.size(), 1u);
        // Word 10 is the address: five register words, then five of the tail. Both it and the
        // reference below must name the companion, or the patched address would belong to the
        // wrong allocation.
        EXPECT_EQ(rec.Packets[0].Words[10], 0x00200000u);
        EXPECT_EQ(rec.Packets[0].Words[13], 96u << 16 | 160);
        EXPECT_EQ(rec.References.at(0).Surface, &companion.s);
    }
    // A part of it is drawn into the companion through the 3D engine, its corners mapped by the transform of the
    // resample mode: mode 2 on 64 x 64 takes (x, y) to (2x - y + 64, x + 2y + 1).
    {
        Context c;
        Surface t(A8R8G8B8, 64, 64), companion(A8R8G8B8, 192, 192);
        t.s.Flags2 = 0x2;
        t.s.Resampled = &companion.s;
        t.s.Attribute27 = 2;
        ASSERT_EQ(Fill(c, t, 0xFF123456, 0xFFFFFFFF, {0, 8, 32, 64}), 0u);
        const auto& rec = orx_test::Recorder();
        EXPECT_TRUE(rec.Packets.empty());
        ASSERT_EQ(rec.Rects3D.size(), 1u);
        const orx_test::RecordedRect3D& d = rec.Rects3D[0];
        EXPECT_EQ(d.Target, &companion.s);
        EXPECT_EQ(d.Color, 0xFF123456u);
        // The rectangle is passed on in the surface's own coordinates; the mapping travels beside
        // it and is not applied beforehand.
        EXPECT_EQ((std::vector<int32_t>{d.Rect, d.Rect + 4}), (std::vector<int32_t>{0, 8, 32, 64}));
        ASSERT_TRUE(d.Mapped);
        // Row by row, with the translation in the fourth column: the first row gives 2x - y + 64,
        // the second x + 2y + 1.
        const float expected[16] = {2, -1, 0, 64, 1, 2, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(d.Mapping[i], expected[i]) << i;
        // The corner (32, 64) lands at (64, 161) of the companion.
        EXPECT_FLOAT_EQ(d.Mapping[0] * 32 + d.Mapping[1] * 64 + d.Mapping[3], 64.0f);
        EXPECT_FLOAT_EQ(d.Mapping[4] * 32 + d.Mapping[5] * 64 + d.Mapping[7], 161.0f);
        // A resample mode the transform does not know: refused, nothing drawn or emitted.
        orx_test::Recorder().Rects3D.clear();
        // The context and its record are still those of the previous fill, hence the clearing
        // above. The rectangle must again be a part of the surface, since a whole fill does not go
        // through the transform.
        t.s.Attribute27 = 9;
        EXPECT_EQ(Fill(c, t, 0x5, 0xFFFFFFFF, {0, 0, 32, 64}), 4u);
        EXPECT_TRUE(orx_test::Recorder().Rects3D.empty());
        EXPECT_TRUE(orx_test::Recorder().Packets.empty());
    }
    // Missing, empty, inverted, outside: 1 and nothing emitted or written, on every way.
    const RECT bad[] = {{5, 5, 5, 9}, {9, 0, 2, 4}, {0, 9, 4, 2}, {-1, 0, 4, 4}, {0, 0, 17, 4}, {0, 0, 4, 17}};
    // Pool 1 takes the processor way and pool 2 the 2D engine, so both must reject the rectangle
    // before touching anything.
    for (uint32_t pool : {1u, 2u}) {
        for (const RECT& r : bad) {
            Context c;
            Surface t(A8R8G8B8, 16, 16, 0, pool);
            EXPECT_EQ(Fill(c, t, 0xFFFFFFFF, 0xFFFFFFFF, r), 1u);
            BLT_REQUEST request{};
            request.Target = &t.s;
            request.TargetRect = &r;
            // The lower entry point is called directly as well, because it has to check the
            // rectangle on its own.
            EXPECT_EQ(EngineFillRect(&c.hal, &request, 0), 1u);
            request.TargetRect = nullptr;
            EXPECT_EQ(ResourceEngineColorFill(&c.hal, &request), 1u);
            EXPECT_TRUE(orx_test::Recorder().Packets.empty());
            // The surface started zeroed and the colour is all ones, so a single stray write would
            // show.
            for (uint8_t b : t.bytes)
                ASSERT_EQ(b, 0);
        }
    }
}

} // namespace

namespace {

// The fill's command words run by the adapter model's 2D engine over the surface's own bytes.
void RunInModel(Surface& t) {
    plat::adapter::RegisterModel model;
    plat::adapter::CommandProcessor engine(model, false);
    // Maps the surface's bytes at the address the packets carry, so the decoded fill writes
    // straight into them and the caller can read the pixels back.
    engine.MapLocalMemory(GPU_ADDRESS, t.bytes.data(), t.bytes.size());
    for (uint32_t w : orx_test::Recorder().Stream())
        engine.Decode(w);
    // Decoding words one at a time, the model must find exactly one complete fill and know every
    // word, which also catches a wrong count in a header.
    ASSERT_EQ(engine.Fills().size(), 1u);
    EXPECT_TRUE(engine.Fills()[0].ok);
    EXPECT_EQ(engine.UnknownWords(), 0u);
}

// Where the other tests compare command words, this one checks their effect on pixels. The depth
// cases use equal bytes, so they run the byte-enable form and not the pattern.
TEST_F(ColorFill, ModelReadBackOfColourAndDepthFills) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t kind, flags2, feature;
        uint32_t value, mask;
        // Masked-out bits keep the old contents. For 16 bits, 0x1234 under 0xF81F leaves 0x1014,
        // the old 0xA5A5 keeps 0x05A0 outside the mask, and together they give 0x15B4.
        uint32_t expected; // of a pixel inside, from 0xA5 bytes
    } cases[] = {
        {"32-bit colour", A8R8G8B8, 0, 0, 0, 0xFF336699, 0xFFFFFFFF, 0xFF336699},
        {"32-bit colour under a mask", A8R8G8B8, 0, 0, 0, 0x11223344, 0x00FF00FF, 0xA522A544},
        {"16-bit colour under a mask", R5G6B5, 0, 0, 0, 0x1234, 0x0000F81F, 0xA5A515B4},
        {"D24S8 depth only", D24S8, SURFACE_KIND_DEPTH_BUFFER, 0x200, 0x40000, 0x00777777, 0x00FFFFFF, 0xA5777777},
        {"D24S8 stencil only", D24S8, SURFACE_KIND_DEPTH_BUFFER, 0x200, 0x40000, 0x3C000000, 0xFF000000, 0x3CA5A5A5},
        {"D24S8 both, equal bytes", D24S8, SURFACE_KIND_DEPTH_BUFFER, 0x200, 0x40000, 0x66666666, 0xFFFFFFFF,
         0x66666666},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Context c(k.feature);
        Surface t(k.format, 32, 16, k.kind);
        std::memset(t.bytes.data(), 0xA5, t.bytes.size());
        const RECT r{4, 2, 12, 9};
        ASSERT_EQ(Fill(c, t, k.value, k.mask, r, k.flags2), 0u);
        RunInModel(t);
        const uint32_t unit = t.s.BytesPerPixel;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                // A 16-bit pixel overwrites only the low half, so the upper half keeps this
                // preset; that is why the 16-bit case expects 0xA5A5 on top.
                uint32_t got = 0xA5A5A5A5;
                std::memcpy(&got, t.bytes.data() + y * t.s.Pitch + x * unit, unit);
                const bool inside = x >= 4 && x < 12 && y >= 2 && y < 9;
                // Every pixel is compared, so a fill that spills past its rectangle fails as
                // surely as one that misses part of it.
                ASSERT_EQ(got, inside ? k.expected : 0xA5A5A5A5u) << x << "," << y;
            }
    }
}

} // namespace

} // namespace color_fill_test
