// The engine surface copy (slot 8) and the hierarchical-Z companion copy over a recorded command buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../cmdbuf_recorder.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/state/state_services.h"
#include "engine_copy_doubles.h"

namespace engine_surface_copy_test {

namespace {

using engine_copy::Event;
using orx_test::Packet;

// Builds surfaces in plain structs, sends each request through ResourceEngineTransferSlow and
// compares what comes out: packet words, address patches, reservations, recorded events and the
// result code. The fixture wires a recording context to two operation callbacks and publishes a
// world through engine_copy::g, where the doubles log their events. Packets and events pile up
// over the copies of one test, so a test that copies more than once clears them or counts on the
// sum.
constexpr uint32_t FORMAT_X8R8G8B8 = 8253;
constexpr uint32_t FORMAT_A8R8G8B8 = 8252;
constexpr uint32_t FORMAT_R5G6B5 = 4124;
constexpr uint32_t FORMAT_YUY2 = 4135;
constexpr uint32_t FORMAT_L8 = 2053;
constexpr uint32_t FORMAT_D24X8 = 8254;
constexpr uint32_t KIND_TILED = 0x2;
constexpr uint32_t CLASS_2D = 6;
// Starts a two-word pair whose second word is the mask. A copy that masks bits out ends with
// another such pair holding 0xFFFFFFFF, while a copy with a full mask has no closing pair.
constexpr uint32_t WRITE_MASK = 0x900028C0;
constexpr uint32_t KEY_MASK = 0x900028B8;

uint32_t g_blt9Calls = 0;
// Answers 7 so that a test can see the callback's result reach the caller unchanged.
uint32_t RecordThroughTemp(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_blt9Calls;
    return 7;
}
// Tiles of 32 x 32 pixels for every format.
uint32_t TileSize(HAL_CONTEXT*, uint32_t, uint32_t* width, uint32_t* height) {
    *width = 32;
    *height = 32;
    return 0;
}

// Flags keep their values between the copies of one test, while the request is built anew for each
// copy. Only two callbacks are set in the operation table; the others stay null.
class EngineSurfaceCopy : public ::testing::Test {
protected:
    void SetUp() override {
        engine_copy::g = &world;
        g_blt9Calls = 0;
        ops.pfnBltThroughTemp = RecordThroughTemp;
        ops.pfnGetTileSize = TileSize;
        engine.Ops = &ops;
        rec.hal.ResourceEngine = &engine;
        // Bits 16 to 23 select the raster operation: 0xCC here turns up in the packet's command
        // word as 0x44CC0348.
        flags[BLT_FLAGS_ROP] = 0x00CC0020;
    }
    // The world is a member and dies with the fixture, so the global pointer must not outlive the
    // test.
    void TearDown() override { engine_copy::g = nullptr; }

    // A local surface with its pixel format: 32-bit RGB masks (alpha as given) or R5G6B5.
    static HAL_SURFACE Surface(uint32_t format, uint32_t width, uint32_t height, uint32_t kind, uint32_t address) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.Format = format;
        s.Width = width;
        s.Height = height;
        s.KindFlags = kind;
        // Bits 8 to 15 of the format number give the bits per pixel: 8252 is 0x203C, so 0x20 = 32
        // bits or 4 bytes, and 4124 is 0x101C, so 2 bytes.
        const uint32_t bytes = ((format >> 8) & 0xFF) / 8;
        s.Pitch = width * bytes;
        // The aligned pitch rounds the width up to whole tiles of 32 pixels: a width of 40 at 4
        // bytes gives 64 x 4 = 256.
        s.AlignedPitch = (width + 31) / 32 * 32 * bytes;
        s.TilesAcross = (width + 31) / 32;
        s.TilesDown = (height + 31) / 32;
        s.AlignedAddress = address;
        if (format == FORMAT_R5G6B5)
            s.PixelFormat.Masks[0] = 0xF800, s.PixelFormat.Masks[1] = 0x07E0, s.PixelFormat.Masks[2] = 0x001F;
        else if (bytes == 4)
            s.PixelFormat.Masks[0] = 0xFF0000, s.PixelFormat.Masks[1] = 0xFF00, s.PixelFormat.Masks[2] = 0xFF;
        // Other 32-bit formats keep a zero alpha mask, which is why a copy into X8R8G8B8 is
        // expected to write under the mask 0x00FFFFFF.
        if (format == FORMAT_A8R8G8B8)
            s.PixelFormat.Masks[3] = 0xFF000000;
        return s;
    }
    // The rectangles are stored in members because the request, itself a member, keeps pointers to
    // them; pointers to the parameters would dangle after the return.
    uint32_t Copy(HAL_SURFACE* a, RECT ar, HAL_SURFACE* b, RECT br) {
        sourceRect = ar;
        targetRect = br;
        request = BLT_REQUEST{};
        request.Source = a;
        request.SourceRect = &sourceRect;
        request.Target = b;
        request.TargetRect = &targetRect;
        request.Flags = flags;
        return ResourceEngineTransferSlow(&rec.hal, &request);
    }
    // A wrong packet count is reported without ending the test. The reference points into the
    // recorder, so it has to be fetched after the copy and dropped before the packets are cleared.
    const Packet& OnlyPacket() {
        EXPECT_EQ(rec.recorder.packets.size(), 1u);
        return rec.recorder.packets.back();
    }

    engine_copy::World world;
    orx_test::RecordingHal rec;
    RESOURCE_ENGINE_OPS ops{};
    RESOURCE_ENGINE engine{};
    uint32_t flags[BLT_FLAGS_WORDS]{};
    RECT sourceRect{}, targetRect{};
    BLT_REQUEST request{};
};

TEST_F(EngineSurfaceCopy, TiledCopyWritesTheCopyPacketWithItsPatchesAndRestoresTheWriteMask) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, KIND_TILED, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_X8R8G8B8, 64, 64, KIND_TILED, 0x200000);
    b.Pool = SURFACE_POOL_NONLOCAL; // its address word carries bit 0
    ASSERT_EQ(Copy(&a, {3, 4, 13, 9}, &b, {5, 6, 15, 11}), RE_OK);
    // The reservation is an upper bound: 38 words are asked for and 12 are written.
    EXPECT_EQ(rec.recorder.reservations.front(), std::make_pair(38u, CLASS_2D));
    const Packet& p = OnlyPacket();
    // In order: the mask pair, the command, the target's address and descriptor, the source's
    // address and descriptor, the source origin, the target origin, the size, and the pair that
    // restores the mask. Origins and sizes hold y in the high half and x in the low half, so 5 <<
    // 16 | 10 is 10 wide and 5 high. The 256 in each descriptor is the pitch, 64 pixels x 4 bytes.
    const std::vector<uint32_t> expected{WRITE_MASK,     0x00FFFFFF,    0x44CC0348,     0x200001,
                                         5u << 16 | 256, 0x100000,      5u << 16 | 256, 4u << 16 | 3,
                                         6u << 16 | 5,   5u << 16 | 10, WRITE_MASK,     0xFFFFFFFF};
    EXPECT_EQ(p.words, expected);
    // Words 3 and 5 are the two address words, the target's first, and each needs its own patch.
    ASSERT_EQ(p.patches.size(), 2u);
    EXPECT_EQ(p.patches[0].driverId, 48u);
    EXPECT_EQ(p.patches[0].word, 3u);
    EXPECT_EQ(p.patches[1].driverId, 49u);
    EXPECT_EQ(p.patches[1].word, 5u);
    // The 3D work before it was flushed.
    EXPECT_EQ(rec.recorder.syncKinds, std::vector<uint32_t>{5});
}

TEST_F(EngineSurfaceCopy, RopsThatReadNoSourceCarryNoSourceOrigin) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x200000);
    // Of these six operations only 0xCC (copy) and 0x66 (exclusive or) depend on the source; the
    // others use the destination alone or nothing.
    for (uint32_t rop : {0x00u, 0x55u, 0xAAu, 0xFFu, 0xCCu, 0x66u}) {
        rec.recorder.packets.clear();
        flags[BLT_FLAGS_ROP] = rop << 16;
        ASSERT_EQ(Copy(&a, {7, 8, 17, 18}, &b, {1, 2, 11, 12}), RE_OK);
        const std::vector<uint32_t>& w = OnlyPacket().words;
        const bool source = rop == 0xCC || rop == 0x66;
        ASSERT_EQ(w.size(), source ? 10u : 9u) << std::hex << rop;
        EXPECT_EQ(w[2], 0x44000348 | rop << 16);
        if (source) {
            EXPECT_EQ(w[7], 8u << 16 | 7);
        }
        // Counted from the end because the source origin may be absent. With alpha in the target
        // the mask is full, so no restoring pair follows and the size is the last word.
        EXPECT_EQ(w[w.size() - 2], 2u << 16 | 1) << "destination origin";
    }
}

TEST_F(EngineSurfaceCopy, KeyedCopyWritesTheKeyMaskTheKeyFormAndTheKey) {
    HAL_SURFACE a = Surface(FORMAT_R5G6B5, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_R5G6B5, 64, 64, 0, 0x200000);
    flags[BLT_FLAGS_MAIN] = BLT_FLAG_SOURCE_KEY;
    flags[BLT_FLAGS_SOURCE_KEY] = 0xF81F;
    ASSERT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_OK);
    const std::vector<uint32_t>& w = OnlyPacket().words;
    // B's 16-bit mask fills both halves; A's key compare mask is its own.
    const std::vector<uint32_t> head{WRITE_MASK, 0xFFFFFFFF, KEY_MASK, 0xFFFF, 0x44CC5348};
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 5), head);
    // Words 5 to 8 hold the address and descriptor of the target and then of the source, which
    // puts the key at word 9.
    EXPECT_EQ(w[9], 0xF81Fu) << "the key after the two descriptors";
}

TEST_F(EngineSurfaceCopy, EightBitTargetsAndTheCpuSettingTakeTheProcessorCopyAfterAnIdleWait) {
    HAL_SURFACE a = Surface(FORMAT_L8, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_L8, 64, 64, 0, 0x200000);
    ASSERT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_OK);
    HAL_SURFACE c = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x300000);
    HAL_SURFACE d = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x400000);
    // Set only after the first copy, so that the 8-bit format alone sends that one to the
    // processor and the setting alone sends the 32-bit one.
    rec.settings.Words[DS_VKTDW_UseCPUBlt] = 1;
    ASSERT_EQ(Copy(&c, {0, 0, 9, 8}, &d, {0, 0, 9, 8}), RE_OK);
    // Each processor copy must come after its own wait, since the engine may still be working on
    // the same memory. The widths 8 and 9 tell the two copies apart in the log.
    const std::vector<Event> expected{
        {"WaitForIdle", 0}, {"EngineCopyRect", 8}, {"WaitForIdle", 0}, {"EngineCopyRect", 9}};
    EXPECT_EQ(world.events, expected);
    EXPECT_TRUE(rec.recorder.packets.empty());
}

TEST_F(EngineSurfaceCopy, FirstRowIsSplitOffOnlyWhenEveryConditionHolds) {
    // The first two rows split. Every other row differs from the first in a single field, so each
    // condition is shown to be necessary on its own. Target rows 3 and 7 split and row 2 does not.
    struct Case {
        const char* what;
        uint32_t quirks, format, bTop, aTop, height, rop;
        bool bothTiled, same, split;
    } cases[] = {
        {"all conditions", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 0, 5, 0xCC, true, false, true},
        {"B's top 7", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 7, 0, 5, 0xCC, true, false, true},
        {"no quirk", 0, FORMAT_R5G6B5, 3, 0, 5, 0xCC, true, false, false},
        {"32 bits", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_A8R8G8B8, 3, 0, 5, 0xCC, true, false, false},
        {"A's top 1", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 1, 5, 0xCC, true, false, false},
        {"B's top 2", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 2, 0, 5, 0xCC, true, false, false},
        {"linear", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 0, 5, 0xCC, false, false, false},
        {"same surface", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 0, 5, 0xCC, true, true, false},
        {"one row", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 0, 1, 0xCC, true, false, false},
        {"no source", HW_QUIRK_FIRST_ROW_SPLIT, FORMAT_R5G6B5, 3, 0, 5, 0xAA, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty recorder, because OnlyPacket expects exactly one packet
        // however many copies it holds.
        rec.recorder.packets.clear();
        rec.hw.QuirkWord = c.quirks;
        flags[BLT_FLAGS_ROP] = c.rop << 16;
        const uint32_t kind = c.bothTiled ? KIND_TILED : 0;
        HAL_SURFACE a = Surface(c.format, 64, 64, kind, 0x100000);
        HAL_SURFACE b = Surface(c.format, 64, 64, kind, 0x200000);
        HAL_SURFACE* source = c.same ? &b : &a;
        ASSERT_EQ(Copy(source, {2, LONG(c.aTop), 12, LONG(c.aTop + c.height)}, &b,
                       {4, LONG(c.bTop), 14, LONG(c.bTop + c.height)}),
                  RE_OK)
            << c.what;
        const std::vector<uint32_t>& w = OnlyPacket().words;
        // Counts the copies by their command word, which appears once for each copy inside the
        // packet.
        const uint32_t copies = std::count(w.begin(), w.end(), 0x44000348 | c.rop << 16);
        EXPECT_EQ(copies, c.split ? 2u : 1u) << c.what;
        // The first copy takes words 2 to 9 after the mask pair and the second takes words 10 to
        // 17 in the same layout. With a target top of 3 and a height of 5, the first writes row 3
        // with height 1 and the second starts at row 4 with height 4. Each copy repeats both
        // addresses, hence four patches.
        if (c.split) {
            // The row alone, then the rest one row lower in both surfaces, with its source origin.
            EXPECT_EQ(w[7], 2u) << "A's left at row 0";
            EXPECT_EQ(w[8], c.bTop << 16 | 4);
            EXPECT_EQ(w[9], 1u << 16 | 10);
            EXPECT_EQ(w[15], 1u << 16 | 2);
            EXPECT_EQ(w[16], (c.bTop + 1) << 16 | 4);
            EXPECT_EQ(w[17], (c.height - 1) << 16 | 10);
            ASSERT_EQ(OnlyPacket().patches.size(), 4u);
        }
    }
}

TEST_F(EngineSurfaceCopy, AWholeSurfaceNarrowerThanATileIsWidenedToItsTiles) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 16, 16, KIND_TILED, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 16, 16, KIND_TILED, 0x200000);
    ASSERT_EQ(Copy(&a, {0, 0, 16, 16}, &b, {0, 0, 16, 16}), RE_OK);
    // The rectangle covers the whole 16 x 16 surface, so both sizes grow to one tile of 32.
    EXPECT_EQ(OnlyPacket().words.back(), 32u << 16 | 32);
    // A part of the surface keeps its size.
    rec.recorder.packets.clear();
    ASSERT_EQ(Copy(&a, {0, 0, 8, 16}, &b, {0, 0, 8, 16}), RE_OK);
    // Each axis is decided by itself: the width 8 is less than the surface's 16 and stays, while
    // the height 16 is the full height and still grows to 32.
    EXPECT_EQ(OnlyPacket().words.back(), 32u << 16 | 8);
}

TEST_F(EngineSurfaceCopy, PackedYuvStartsAtEvenColumnsAndCoversTheDestinationsLastPair) {
    HAL_SURFACE a = Surface(FORMAT_YUY2, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_YUY2, 64, 64, 0, 0x200000);
    // Two neighbouring pixels share their colour samples, so a copy can't begin in the middle of a
    // pair. Target columns 5 to 8 become 4 to 9, which are three whole pairs.
    ASSERT_EQ(Copy(&a, {3, 0, 7, 2}, &b, {5, 0, 9, 2}), RE_OK);
    const std::vector<uint32_t>& w = OnlyPacket().words;
    EXPECT_EQ(w[7], 2u) << "source from x = 2";
    EXPECT_EQ(w[8], 4u) << "destination from x = 4";
    EXPECT_EQ(w[9], 2u << 16 | 6) << "(9 - 4 + 1) rounded down to even";
}

TEST_F(EngineSurfaceCopy, DecodeCounterRoutesThroughTheTemporaryAndIsReadForEveryCopy) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x200000);
    rec.hw.QuirkWord = HW_QUIRK_DECODE_CHECK;
    world.counter = 1;
    // With a counter that isn't zero the request goes to the callback and no packet is written, so
    // the single packet counted below belongs to the second copy.
    EXPECT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), 7u) << "slot 9's answer";
    EXPECT_EQ(g_blt9Calls, 1u);
    world.counter = 0;
    EXPECT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_OK);
    EXPECT_EQ(g_blt9Calls, 1u);
    EXPECT_EQ(rec.recorder.packets.size(), 1u);
    // The counter is read again for the second copy; a value remembered from the first would leave
    // one escape here.
    const std::vector<Event> escapes{{"CallEscapeCb", 1u << 8}, {"CallEscapeCb", 1u << 8}};
    EXPECT_EQ(world.events, escapes);
    // Quirk bit 7 (or no bit 0) never reads it.
    world.events.clear();
    world.counter = 1;
    // The quirk that forbids the read wins when both are set. The counter is 1 again, so a read
    // would send the copy through the temporary and change the call count.
    for (uint32_t quirks : {HW_QUIRK_DECODE_CHECK | HW_QUIRK_NO_DECODE_CHECK, 0u}) {
        rec.hw.QuirkWord = quirks;
        EXPECT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_OK);
    }
    EXPECT_TRUE(world.events.empty());
    EXPECT_EQ(g_blt9Calls, 1u);
}

TEST_F(EngineSurfaceCopy, DepthCopiesCopyTheCompanionWhenWholeElseInvalidateIt) {
    HAL_SURFACE za = Surface(FORMAT_D24X8, 40, 40, 0, 0x700000), zb = Surface(FORMAT_D24X8, 40, 40, 0, 0x800000);
    HAL_SURFACE a = Surface(FORMAT_D24X8, 300, 200, KIND_TILED | SURFACE_KIND_DEPTH_BUFFER, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_D24X8, 300, 200, KIND_TILED | SURFACE_KIND_DEPTH_BUFFER, 0x200000);
    // The companions are 40 x 40, yet the sizes expected for their copy come from the 300 x 200
    // depth surfaces.
    a.HizCompanion = &za;
    b.HizCompanion = &zb;
    ASSERT_EQ(Copy(&a, {0, 0, 300, 200}, &b, {0, 0, 300, 200}), RE_OK);
    ASSERT_EQ(rec.recorder.packets.size(), 2u);
    // W = 32 x ceil(300 / 128) = 96, H = 32 x ceil(200 / 128) = 64.
    const std::vector<uint32_t> companion{WRITE_MASK, 0xFFFFFFFF,          0x44CC0348, 0x800000, 0x00050000 + 4 * 96,
                                          0x700000,   0x00050000 + 4 * 96, 0,          0,        64u << 16 | 96};
    // The companion's packet follows the depth packet. Its descriptors carry a pitch of 4 x 96 =
    // 384 bytes, both origins are zero, and the size is 96 x 64.
    EXPECT_EQ(rec.recorder.packets[1].words, companion);
    EXPECT_EQ(rec.recorder.packets[1].patches.size(), 2u);
    const std::vector<Event> syncs{{"EmitPipelineSync", 2}, {"EmitPipelineSync", 2}};
    EXPECT_EQ(world.events, syncs);
    EXPECT_EQ(rec.context3d->hizStateWord, 0u);
    // A part: the companion no longer matches.
    world.events.clear();
    ASSERT_EQ(Copy(&a, {0, 0, 100, 200}, &b, {0, 0, 100, 200}), RE_OK);
    // Only 100 of the 300 columns were copied, so the target's companion would describe depth that
    // is partly replaced. The invalid mark stays in the context, and the last copy below depends
    // on it.
    EXPECT_EQ(rec.context3d->hizStateWord, CONTEXT3D_HIZ_INVALID);
    EXPECT_EQ(world.events, (std::vector<Event>{{"MarkStateDirty", uint32_t(RSID_RENDER_TARGETS)}}));
    // Once invalid, a whole copy copies no companion.
    rec.recorder.packets.clear();
    ASSERT_EQ(Copy(&a, {0, 0, 300, 200}, &b, {0, 0, 300, 200}), RE_OK);
    EXPECT_EQ(rec.recorder.packets.size(), 1u);
}

TEST_F(EngineSurfaceCopy, RefusedSpaceCommitsNothingAndAnswersFive) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x200000);
    // Index 0 refuses the very first reservation.
    rec.recorder.refuseAt = 0;
    EXPECT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_NO_SPACE);
    // The recorder may hold a packet entry after a refusal, but it must not contain any words.
    for (const Packet& p : rec.recorder.packets)
        EXPECT_TRUE(p.words.empty());
}

TEST_F(EngineSurfaceCopy, EmptyInvertedOrOutsideRectanglesEmitNothing) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 64, 64, 0, 0x200000);
    // An empty or inverted rectangle on either side is a successful copy of nothing, while one
    // that leaves the 64 x 64 surface, such as 60 to 68 or a left edge of -1, is refused.
    struct Case {
        RECT ar, br;
        uint32_t result;
    } cases[] = {
        {{0, 0, 8, 8}, {4, 4, 4, 8}, RE_OK},
        {{0, 0, 8, 8}, {4, 8, 8, 4}, RE_OK},
        {{8, 0, 0, 8}, {0, 0, 8, 8}, RE_OK},
        {{0, 0, 8, 8}, {60, 0, 68, 8}, RE_BAD_REQUEST},
        {{60, 0, 68, 8}, {0, 0, 8, 8}, RE_BAD_REQUEST},
        {{-1, 0, 7, 8}, {0, 0, 8, 8}, RE_BAD_REQUEST},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Copy(&a, c.ar, &b, c.br), c.result);
    // Both outcomes are settled before any command space is reserved.
    EXPECT_TRUE(rec.recorder.reservations.empty());
    EXPECT_TRUE(world.events.empty());
}

TEST_F(EngineSurfaceCopy, ScreenCopiesIntoATextureAreCountedUpToEight) {
    HAL_SURFACE a = Surface(FORMAT_A8R8G8B8, 64, 64, SURFACE_KIND_PRIMARY, 0x100000);
    HAL_SURFACE b = Surface(FORMAT_A8R8G8B8, 64, 64, SURFACE_KIND_TEXTURE, 0x200000);
    // Ten copies run past the limit, so the count has to stop at 8 and not wrap or go on.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Copy(&a, {0, 0, 8, 8}, &b, {0, 0, 8, 8}), RE_OK);
    EXPECT_EQ(b.ScreenCopyCount, 8u);
}

} // namespace

} // namespace engine_surface_copy_test
