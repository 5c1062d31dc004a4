// Back-end initialisation from the video ROM: the parameter block, register tables with their bank-select
// expansion and relocation, mode records and timing groups, the built-in fallback for unusable images, and the
// lifetime of everything the initialisation allocates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_tables.h"
#include "platform/kernel/control.h"
#include "support/video_rom_builder.h"

// Register entries compare field by field (found by argument-dependent lookup, so at the record's scope).
static bool operator==(const CBIOS_REG_ENTRY& a, const CBIOS_REG_ENTRY& b) {
    return a.Class == b.Class && a.AndMask == b.AndMask && a.Index == b.Index && a.OrValue == b.OrValue;
}

namespace cbios_test {
namespace {

using orx_test::VideoRomBuilder;
using Block = VideoRomBuilder::RegBlock;

std::vector<CBIOS_REG_ENTRY> Entries(const CBIOS_REG_ENTRY* p, ULONG n) {
    return p ? std::vector<CBIOS_REG_ENTRY>(p, p + n) : std::vector<CBIOS_REG_ENTRY>{};
}

VideoRomBuilder::PackedTiming Packed(uint8_t refresh) {
    return {refresh, 2517, 0xC0, 95, 79, 80, 34, 82, 30, 523, 479, 487, 5, 490, 12};
}

// Six mode records (sizes 640x480 three times, then 800x600 three times) and their two timing groups.
void AddModes(VideoRomBuilder& rom) {
    std::vector<VideoRomBuilder::ModeRecord> records;
    for (int i = 0; i < 6; ++i) {
        records.push_back({static_cast<uint16_t>(0x101 + i),
                           static_cast<uint8_t>(0x27 + i),
                           640,
                           8,
                           0xBA,
                           3,
                           static_cast<uint8_t>(i < 3 ? 5 : 9),
                           60,
                           {1, 2, 3, 4, 5, 6}});
    }
    rom.ModeRecords(records);
    rom.TimingGroups({{Packed(60), Packed(72), Packed(75)}, {Packed(56), Packed(60), Packed(72)}});
}

class CbiosRomTest : public CbiosTest {
protected:
    // Creates back-end A (or another) over the image; the built-in tables are what an unusable image leaves.
    void CreateWith(const std::vector<uint8_t>& image, BackEnd backEnd = BackEnd::A) {
        rom_ = image;
        Create(backEnd, &rom_);
    }
    bool UsesBuiltInTables(const CBIOS_STATIC_TABLES& t) const {
        return ctx->pModeTable == t.Modes && ctx->ulModeCount == t.ModeCount && ctx->pTimingTable == t.Timings;
    }
    std::vector<uint8_t> rom_;
};

TEST_F(CbiosRomTest, UnsignedImageGivesTheStaticGroup) {
    VideoRomBuilder rom;
    rom.Signature(0x66BC);
    CreateWith(rom.Image());
    EXPECT_EQ(ctx->pRomParams, nullptr);
    EXPECT_TRUE(UsesBuiltInTables(g_CbiosTablesA));
    EXPECT_EQ(ctx->ulStaticRegCount[0], 4u);
    EXPECT_EQ(ctx->ulStaticRegCount[1], 5u);
    EXPECT_EQ(ctx->ulStaticRegCount[4], 40u);
    EXPECT_EQ(ctx->ulStaticRegCount[CBIOS_STATIC_SLOT_COPY_COUNT], 23u);
    ASSERT_NE(ctx->pStaticRegTable[CBIOS_STATIC_SLOT_COPY], nullptr);
    EXPECT_TRUE((ctx->pStaticRegTable[CBIOS_STATIC_SLOT_COPY][0] == CBIOS_REG_ENTRY{1, 0x9F, 0x1A, 0x00}));
    EXPECT_EQ(ctx->pRomRegTable[0], nullptr);
}

TEST_F(CbiosRomTest, RegisterTableBlocksBecomeEntries) {
    VideoRomBuilder rom;
    // Class 1 with masks and values; then a chained block of ROM class 2 (the GR class) with values only, then a
    // block whose class is beyond the map and keeps the previous one.
    rom.RegTable(1, {Block{0x61, {{0x10, 0x0F, 0x05}, {0x11, 0xF0, 0x0A}}}, Block{0x22, {{0x05, 0, 0x40}}},
                     Block{0x2F, {{0x06, 0, 0x41}}}});
    CreateWith(rom.Image());
    ASSERT_NE(ctx->pRomParams, nullptr);
    const std::vector<CBIOS_REG_ENTRY> expected = {{CBIOS_CLASS_SR, 0xF0, 0x10, 0x05},
                                                   {CBIOS_CLASS_SR, 0x0F, 0x11, 0x0A},
                                                   {CBIOS_CLASS_GR, 0x00, 0x05, 0x40},
                                                   {CBIOS_CLASS_GR, 0x00, 0x06, 0x41}};
    EXPECT_EQ(Entries(ctx->pRomRegTable[0], ctx->ulRomRegCount[0]), expected);
}

// The ROM's class numbers 0 to 11 as the register writer's classes; the banked classes 7, 8 and 9 (ROM 7, 8,
// 11) come out expanded into plain CR entries between bank selects.
TEST_F(CbiosRomTest, RomClassesMapOntoWriterClasses) {
    const struct {
        uint8_t romClass;
        UCHAR classAfterExpansion;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 2}, {5, 10}, {6, 11}, {9, 5}, {10, 6}};
    for (const auto& c : cases) {
        VideoRomBuilder rom;
        rom.RegTable(1, {Block{static_cast<uint8_t>(0x20 | c.romClass), {{0x33, 0, 0x44}}}});
        CreateWith(rom.Image());
        ASSERT_EQ(ctx->ulRomRegCount[0], 1u) << int(c.romClass);
        EXPECT_EQ(ctx->pRomRegTable[0][0].Class, c.classAfterExpansion) << int(c.romClass);
    }
}

TEST_F(CbiosRomTest, BankExpansion) {
    const CBIOS_REG_ENTRY e8a{8, 0x11, 0x80, 1}, e8b{8, 0x22, 0x81, 2}, e0{0, 0x33, 0x40, 3}, e7{7, 0x44, 0xE0, 4},
        e9{9, 0x55, 0x3A, 5};
    const CBIOS_REG_ENTRY sel4{1, 0xF1, 0x2A, 0x04}, sel8{1, 0xF1, 0x2A, 0x08}, sel46{1, 0x81, 0x2A, 0x46},
        sel6B{1, 0xF1, 0x2A, 0x06}, reset{1, 0xF1, 0x2A, 0x00};
    auto plain = [](CBIOS_REG_ENTRY e) {
        e.Class = 0;
        return e;
    };
    struct Case {
        std::vector<CBIOS_REG_ENTRY> in;
        bool backEndB;
        std::vector<CBIOS_REG_ENTRY> out;
    } cases[] = {
        {{e8a, e8b, e0}, false, {sel4, plain(e8a), plain(e8b), reset, e0}},
        {{e7, e8a}, false, {sel8, plain(e7), sel4, plain(e8a), reset}}, // 7 straight to 8: only the new select
        {{e9}, false, {sel46, plain(e9), reset}},
        {{e9}, true, {sel6B, plain(e9), reset}},
        {{e0, e0}, false, {e0, e0}},
        {{}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<CBIOS_REG_ENTRY> out(16);
        const ULONG n =
            CbiosExpandBankedRegTable(c.in.data(), static_cast<ULONG>(c.in.size()), out.data(), 16, c.backEndB);
        out.resize(n);
        EXPECT_EQ(out, c.out);
    }
    // A result that does not fit is refused without a write past the room.
    std::vector<CBIOS_REG_ENTRY> room(3, CBIOS_REG_ENTRY{0xEE, 0xEE, 0xEE, 0xEE});
    const std::vector<CBIOS_REG_ENTRY> in = {e8a, e8b, e0};
    EXPECT_EQ(CbiosExpandBankedRegTable(in.data(), 3, room.data(), 2, false), CBIOS_EXPAND_OVERFLOW);
    EXPECT_TRUE((room[2] == CBIOS_REG_ENTRY{0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(CbiosRomTest, ExpandedTablesShareOneBufferInRelocationOrder) {
    VideoRomBuilder rom;
    // Table t holds t plain entries, so each one's place in the buffer shows the order.
    for (int t = 1; t <= 6; ++t) {
        std::vector<VideoRomBuilder::RegEntry> entries(t, {static_cast<uint8_t>(t), 0, static_cast<uint8_t>(t)});
        rom.RegTable(t, {Block{0x20, entries}});
    }
    CreateWith(rom.Image());
    ASSERT_NE(ctx->pRomParams, nullptr);
    const CBIOS_REG_ENTRY* base = ctx->pRomRegTable[0];
    ASSERT_EQ(base, ctx->pRomParams->ExpandedTables);
    // Order 1, 6, 4, 5, 2, 3.
    const int expectedStart[6] = {0, 1 + 6 + 4 + 5, 1 + 6 + 4 + 5 + 2, 1 + 6, 1 + 6 + 4, 1};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(ctx->pRomRegTable[t] - base, expectedStart[t]) << "table " << t + 1;
        EXPECT_EQ(ctx->ulRomRegCount[t], ULONG(t + 1));
        EXPECT_EQ(ctx->pRomRegTable[t][0].Index, t + 1);
    }
    EXPECT_EQ(ctx->pRomRegTable[CBIOS_STATIC_SLOT_COPY], ctx->pStaticRegTable[CBIOS_STATIC_SLOT_COPY]);
    EXPECT_EQ(ctx->ulRomRegCount[CBIOS_STATIC_SLOT_COPY_COUNT], 23u);
}

TEST_F(CbiosRomTest, ModeRecordsAndTimingGroupsReplaceTheBuiltInRows) {
    VideoRomBuilder rom;
    AddModes(rom);
    CreateWith(rom.Image());
    ASSERT_NE(ctx->pRomParams, nullptr);
    ASSERT_EQ(ctx->ulModeCount, 6u);
    ASSERT_EQ(ctx->ulTimingCount, 6u);
    EXPECT_EQ(ctx->pModeTable, ctx->pRomParams->ModeRows);
    const CBIOS_MODE_ENTRY& m = ctx->pModeTable[4];
    EXPECT_EQ(m.Width, 800);
    EXPECT_EQ(m.Height, 600);
    EXPECT_EQ(m.VbeMode, 0x105);
    EXPECT_EQ(m.ModeNumber, 0x2B);
    EXPECT_EQ(m.BitsPerPixel, 8);
    EXPECT_EQ(m.BitsPerPixel2, 8);
    EXPECT_EQ(m.SizeIndex, 9);
    ASSERT_NE(m.FifoRecord, nullptr);
    EXPECT_EQ(m.FifoRecord[0], 1);
    EXPECT_EQ(m.FifoRecord[5], 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ctx->pTimingTable[i].Width, i < 3 ? 640 : 800) << i;
    }
    const CBIOS_TIMING_ENTRY& t = ctx->pTimingTable[1];
    EXPECT_EQ(t.Refresh, 72);
    EXPECT_EQ(t.PixelClock, 2517u);
    EXPECT_EQ(t.HBlankEnd, 34);
    EXPECT_EQ(t.VSyncStart, 490);
    EXPECT_EQ(t.VSyncEnd, 12);
    EXPECT_EQ(ctx->pTimingTable[3].Refresh, 56);
}

TEST_F(CbiosRomTest, ParameterBlockFieldsAndLayouts) {
    struct Case {
        const char* name;
        BackEnd backEnd;
        uint8_t version;
        uint32_t capabilities;
        uint16_t flags;
        uint16_t expectFlags;
        std::vector<UCHAR> expectBytes; // indexes 0 to 10
        USHORT expectOptions;
    } cases[] = {
        // New layout on A: flag 0x1000 only makes 0x20 follow it (taking the 0x1000 byte, which starts at 0); revision
        // 0x22 reads the options word and the
        // HDMI3 byte from 0xC6.
        {"A new",
         BackEnd::A,
         4,
         0x00000022,
         0x1000,
         0x1020,
         {0xC3, 0xC4, 0xC5, 0xC6, 0, 0xC8, 0xC9, 0, 0, 0, 0},
         0xC9C8},
        // From revision 0x24 HDMI3 shares DVI3's byte, and a set 0x200 makes 0x400 follow it.
        {"A new 0x24",
         BackEnd::A,
         5,
         0x00000024,
         0x0200,
         0x0600,
         {0xC3, 0xC4, 0xC5, 0xC9, 0xC7, 0xC8, 0xC9, 0, 0, 0, 0},
         0xC9C8},
        // Old layout: the flags byte at 0x106, no per-output bytes, default options at revision 0x20.
        {"A old", BackEnd::A, 3, 0x00000020, 0x1234, 0x0034, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0044},
        // B: six bytes and no pair adjustment.
        {"B new",
         BackEnd::B,
         4,
         0x08000021,
         0x1000,
         0x1000,
         {0xC3, 0xC4, 0xC5, 0, 0xB8, 0xC8, 0xC9, 0, 0, 0, 0},
         0xC9C8},
        {"B old", BackEnd::B, 2, 0, 0x00FF, 0x00FF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoRomBuilder rom(c.version);
        rom.Capabilities(c.capabilities).OutputFlags(c.flags);
        for (uint32_t at = 0xC3; at <= 0xC9; ++at) {
            rom.Put8(at, static_cast<uint8_t>(at));
        }
        rom.Put8(0xC7, 0xB8).Put16(0x40, 0x0F0E).Put16(0x42, 0x0D0C).Put32(0xCA, 2000000).Put32(0xCE, 2500000);
        if (std::string(c.name) == "A new 0x24") {
            rom.Put8(0xC7, 0xC7);
        }
        CreateWith(rom.Image(), c.backEnd);
        const CBIOS_ROM_PARAMS* p = ctx->pRomParams;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->LayoutVersion, c.version);
        EXPECT_EQ(p->OutputFlags, c.expectFlags);
        EXPECT_EQ(std::vector<UCHAR>(p->OutputBytes, p->OutputBytes + 11), c.expectBytes);
        EXPECT_EQ(p->OutputOptions, c.expectOptions);
        EXPECT_EQ(p->SubsystemVendorId, 0x0F0E);
        EXPECT_EQ(p->SubsystemId, 0x0D0C);
        EXPECT_EQ(p->MemoryClock, 2000000u);
        EXPECT_EQ(p->EngineClock, 2500000u);
        EXPECT_EQ(ctx->bNoPanel, (c.capabilities >> 27) & 1);
    }
}

// Without a ROM block and not started by firmware, only three device ids have a panel.
TEST_F(CbiosRomTest, PanelPresenceWithoutRomBlock) {
    const struct {
        ULONG deviceId;
        ULONG posted;
        ULONG noPanel;
    } cases[] = {{0x8E01, 0, 0}, {0x8E03, 0, 0}, {0x8E05, 0, 0}, {0x8E02, 0, 1}, {0x8E02, 1, 0}};
    for (const auto& c : cases) {
        ctx->ulPciDeviceId = c.deviceId;
        ctx->bPostedByFirmware = c.posted;
        ctx->bNoPanel = 0;
        Create(BackEnd::A);
        EXPECT_EQ(ctx->bNoPanel, c.noPanel) << std::hex << c.deviceId << " posted " << c.posted;
    }
}

TEST_F(CbiosRomTest, FirmwareDeviceWordAndSinkDefaults) {
    ctx->bPostedByFirmware = 1;
    model.Set(plat::adapter::File::Cr, 0x6B, 0x83);
    model.Set(plat::adapter::File::Cr, 0x6C, 0x12);
    Create(BackEnd::A);
    EXPECT_EQ(ctx->wIgaDevices[0], 0x02);
    EXPECT_EQ(ctx->wIgaDevices[1], 0x01);
    EXPECT_EQ(model.Get(plat::adapter::File::Cr, 0x6C), 0);
    for (int i = 0; i < CBIOS_SINK_RECORDS; ++i) {
        EXPECT_EQ(ctx->Sinks[i].Format, i == CBIOS_SINK_SPARE ? 0 : 4) << i;
        EXPECT_EQ(ctx->Sinks[i].Signal, i == CBIOS_SINK_SPARE ? 0 : 1) << i;
    }
    Create(BackEnd::B);
    EXPECT_EQ(ctx->wIgaDevices[0], 0x02);
}

// Malformed images, one fault each: every read stays inside the image (a heap block of exactly 64 KB, so the
// address sanitizer sees any read past it), and the whole block is given up for the built-in tables.
TEST_F(CbiosRomTest, UnusableImagesFallBackToTheBuiltInTables) {
    struct Case {
        const char* name;
        void (*build)(VideoRomBuilder&);
    } cases[] = {
        {"register chain past the end",
         [](VideoRomBuilder& r) {
             // A chained block (0x70) that ends the image: the next block's header would lie past it.
             r.Put16(0xE6, 0xFFFB).Put8(0xFFFB, 0x70).Put8(0xFFFC, 1).Put8(0xFFFD, 1).Put8(0xFFFE, 2).Put8(0xFFFF, 3);
         }},
        {"block count past the end",
         [](VideoRomBuilder& r) { r.Put16(0xE6, 0xFFFE).Put8(0xFFFE, 0x60).Put8(0xFFFF, 0x10); }},
        {"more entries than the buffer holds",
         [](VideoRomBuilder& r) {
             std::vector<VideoRomBuilder::RegEntry> many(255, {0x80, 0, 1});
             r.RegTable(2, std::vector<Block>(9, Block{0x20, many})); // 2295 entries
         }},
        {"expansion beyond the buffer",
         [](VideoRomBuilder& r) {
             // 1100 entries alternating between a banked and a plain class: each one gains a select or a reset.
             std::vector<Block> blocks;
             for (int i = 0; i < 1100; ++i) {
                 blocks.push_back(Block{static_cast<uint8_t>(i % 2 ? 0x20 : 0x28), {{0x80, 0, 1}}});
             }
             r.RegTable(3, blocks);
         }},
        {"mode list without its end",
         [](VideoRomBuilder& r) {
             r.SetCursor(VideoRomBuilder::kImageBytes - 2 * 6 - 2 * 12); // records end the image
             r.ModeRecords({{0x101, 0x27, 640, 8, 0xBA, 3, 5, 60, {}}, {0x102, 0x28, 640, 8, 0xBA, 3, 5, 60, {}}},
                           false);
         }},
        {"size index of 40",
         [](VideoRomBuilder& r) {
             r.ModeRecords({{0x101, 0x27, 640, 8, 0xBA, 3, 40, 60, {}}});
         }},
        {"side bytes past the end",
         [](VideoRomBuilder& r) {
             r.ModeRecords({{0x101, 0x27, 640, 8, 0xBA, 3, 5, 60, {}}});
             r.Put16(0x200 + 6 + 10, 0xFFFC);
         }},
        {"timing group past the end",
         [](VideoRomBuilder& r) {
             r.ModeRecords({{0x101, 0x27, 640, 8, 0xBA, 3, 5, 60, {}},
                            {0x111, 0x28, 1280, 16, 0xB2, 3, 5, 60, {}},
                            {0x112, 0x29, 2560, 32, 0xB2, 3, 5, 60, {}}});
             r.Put16(0xF8, 0x3000).Put16(0x3000, 0xFFF0).Put8(0xFFF0, 3);
         }},
        {"timing groups naming more rows than the image holds",
         [](VideoRomBuilder& r) {
             // 1500 mode records give 500 groups; every group names the same 255-row group (6120 bytes), 127,500
             // rows in all where a 64 KB image holds at most 2730.
             std::vector<VideoRomBuilder::ModeRecord> records(1500, {0x101, 0x27, 640, 8, 0xBA, 3, 5, 60, {}});
             r.ModeRecords(records);
             const uint32_t group = r.Cursor();
             r.Put8(group, 255);
             const uint32_t list = group + 1 + 255 * 24;
             for (uint32_t g = 0; g < 500; ++g) {
                 r.Put16(list + 2 * g, static_cast<uint16_t>(group));
             }
             r.Put16(0xF8, static_cast<uint16_t>(list));
         }},
        {"parameter area cut short", [](VideoRomBuilder&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoRomBuilder rom;
        c.build(rom);
        std::vector<uint8_t> image = rom.Image();
        if (std::string(c.name) == "parameter area cut short") {
            image.resize(0x100); // signed, but the image ends before the table offsets
        }
        (void)CbiosCallDestroy(ctx.get());
        const size_t live = plat::ContiguousLiveBlocks();
        CreateWith(image);
        EXPECT_EQ(ctx->pRomParams, nullptr);
        EXPECT_TRUE(UsesBuiltInTables(g_CbiosTablesA));
        EXPECT_EQ(ctx->pRomRegTable[0], nullptr);
        EXPECT_EQ(plat::ContiguousLiveBlocks(), live + 1) << "only the private 23-entry copy stays";
    }
}

// Everything the initialisation allocates goes with pfnDestroy; a failed allocation at any step gives up the ROM
// block (or, for the 23-entry copy, the initialisation) with nothing left behind.
TEST_F(CbiosRomTest, LifetimeAndAllocationFailures) {
    VideoRomBuilder rom;
    rom.RegTable(1, {Block{0x61, {{0x10, 0x0F, 0x05}}}});
    rom.RegTable(4, {Block{0x28, {{0x80, 0, 1}}}});
    AddModes(rom);
    const std::vector<uint8_t> image = rom.Image();
    for (const std::vector<uint8_t>* withRom : {static_cast<const std::vector<uint8_t>*>(nullptr), &image}) {
        const size_t before = plat::ContiguousLiveBlocks();
        CreateWith(withRom ? *withRom : std::vector<uint8_t>{});
        EXPECT_EQ(ctx->pRomParams != nullptr, withRom != nullptr);
        EXPECT_EQ(CbiosCallDestroy(ctx.get()), 0u);
        EXPECT_EQ(plat::ContiguousLiveBlocks(), before);
    }
    // The block, two decoded tables, mode rows, side bytes, timing rows, the buffer and the copy: 8 allocations.
    for (size_t nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(nth);
        const size_t before = plat::ContiguousLiveBlocks();
        plat::ContiguousFailNth(nth);
        rom_ = image;
        (void)CbiosCallDestroy(ctx.get());
        ctx->ulChipId = 0x8E00, ctx->ulFamily = 11;
        CBIOS_ROM_REF ref{rom_.data(), static_cast<ULONG>(rom_.size())};
        const ULONG started = CbiosStart(ctx.get(), &ref);
        plat::ContiguousFailNth(0);
        if (nth == 8) {
            EXPECT_EQ(started, CBIOS_OP_FAILED) << "the 23-entry copy is the one failure reported";
            EXPECT_EQ(plat::ContiguousLiveBlocks(), before);
            EXPECT_EQ(ctx->pRomParams, nullptr);
            EXPECT_TRUE(UsesBuiltInTables(g_CbiosTablesA));
        } else {
            EXPECT_EQ(started, CBIOS_OP_OK);
            EXPECT_EQ(ctx->pRomParams, nullptr);
            EXPECT_TRUE(UsesBuiltInTables(g_CbiosTablesA));
            EXPECT_EQ(plat::ContiguousLiveBlocks(), before + 1);
        }
        (void)CbiosCallDestroy(ctx.get());
        EXPECT_EQ(plat::ContiguousLiveBlocks(), before);
    }
}

} // namespace
} // namespace cbios_test
