// Power-on initialisation of back-ends A, B and C: the slots, clocks, memory size and windows, the restore paths,
// B's table lookup and video-memory probe, and the whole POST as a sum of stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_post.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/display/display_services.h"
#include "support/iga_decoder.h"

namespace cbios_test::cbios_post_test {
namespace {

using plat::adapter::File;

struct ClockCall {
    ULONG frequency, id;
};
std::vector<ClockCall> g_clocks;
ULONG RecordingSetClock(CBIOS_CONTEXT*, ULONG frequency, ULONG id, UCHAR) {
    g_clocks.push_back({frequency, id});
    return 1;
}

class CbiosPostTest : public CbiosTest {
protected:
    std::vector<UCHAR> save = std::vector<UCHAR>(REGISTER_SAVE_REGIONS_BYTES);

    void SetUp() override {
        CbiosTest::SetUp();
        g_clocks.clear();
    }
    void CreatePosting(BackEnd b) {
        Create(b);
        ctx->bNoPanel = 1;
        ctx->bRegisterGeneration = 9;
        ctx->pRegisterSave = save.data();
        model.PortWrite(0x3C3, 0x01); // VGA decoding already on: no early clock step
    }
    // The position of the first write of a register after the hook was set, or npos.
    struct Writes {
        std::vector<std::pair<File, uint32_t>> order;
        std::vector<uint32_t> values;
        size_t First(File f, uint32_t index, int value = -1) const {
            for (size_t i = 0; i < order.size(); ++i) {
                if (order[i].first == f && order[i].second == index && (value < 0 || values[i] == uint32_t(value))) {
                    return i;
                }
            }
            return std::string::npos;
        }
    };
    void Watch(Writes& w) {
        model.SetEventHook([&w](const plat::adapter::RegEvent& e) {
            if (e.dir == plat::adapter::Dir::Write &&
                (e.reg == plat::adapter::Reg::SrData || e.reg == plat::adapter::Reg::CrData)) {
                w.order.emplace_back(e.file, e.index);
                w.values.push_back(e.value);
            }
        });
    }
    ULONG StallSum() const { return std::accumulate(Record().stalls.begin(), Record().stalls.end(), 0u); }
};

// ---------------------------------------------------------------- back-end A

TEST_F(CbiosPostTest, WithoutARomBlockTheStaticSlotsRunInOrderAndBothClocksAre250MHz) {
    CreatePosting(BackEnd::A);
    ASSERT_EQ(ctx->pRomParams, nullptr);
    Writes w;
    Watch(w);
    ctx->ops.pfnPost(ctx.get());
    model.SetEventHook(nullptr);
    // Slot 4 (SR09 first), slot 3 (CR32 = 0x40 ...), slot 1 (CR34), slot 8 (CR3C = 0x10 ...).
    const size_t slot4 = w.First(File::Sr, 0x09);
    const size_t slot3 = w.First(File::Cr, 0x32, 0x40);
    const size_t slot1 = w.First(File::Cr, 0x34);
    const size_t slot8 = w.First(File::Cr, 0x3C, 0x10);
    EXPECT_LT(slot4, slot3);
    EXPECT_LT(slot3, slot1);
    EXPECT_LT(slot1, slot8);
    EXPECT_NE(slot8, std::string::npos);
    // Slot 0 only with ROM feature byte 0 bit 0.
    EXPECT_EQ(w.First(File::Cr, 0x36, 0x01), std::string::npos);
    EXPECT_EQ(model.Get(File::Cr, 0xC9), 0x44);
    // Both clocks from their divider fields.
    EXPECT_NEAR(orx_test::DecodeMemoryClockMhz(model), 250.0, 1.25);
    EXPECT_NEAR(orx_test::DecodeEngineClockMhz(model), 250.0, 1.25);
}

TEST_F(CbiosPostTest, MemorySizeFromTheStraps) {
    struct Case {
        UCHAR cr6f, cr68;
        UCHAR access; // class-9 CR00 bits 0-5
        bool large;   // class-9 CR00 bit 7
        UCHAR crc7;
    };
    const Case cases[] = {
        {0x2A, 0x00, 0x13, false, 7}, // t 2, 0x28 set: 64 x 2 = 128 MB
        {0x00, 0x00, 0x02, false, 5}, // t 0: 32 MB
        {0x06, 0x00, 0x01, false, 4}, // t 6: 16 MB
        {0x0B, 0x00, 0x2A, false, 6}, // t 3 (a 10), 0x08: a | 0x20, 64 MB
        {0x22, 0x00, 0x03, true, 8},  // t 2, 0x20: 64 x 4 = 256 MB
        {0x22, 0x40, 0x03, true, 9},  // doubled again by CR68 bit 6: 512 MB
        {0x07, 0x40, 0x0F, false, 5}, // t 7: 16 x 2 = 32 MB
    };
    for (const Case& c : cases) {
        CreatePosting(BackEnd::A);
        model.Set(File::Cr, 0x6F, c.cr6f);
        model.Set(File::Cr, 0x68, c.cr68);
        model.Set(plat::adapter::CrBank9(0), 0x00, 0xC0);
        CbiosSizeMemory(ctx.get());
        const UCHAR cr00 = model.Get(plat::adapter::CrBank9(0), 0x00);
        EXPECT_EQ(cr00 & 0x3F, c.access) << std::hex << int(c.cr6f);
        EXPECT_EQ((cr00 & 0x80) != 0, c.large) << std::hex << int(c.cr6f);
        EXPECT_EQ(cr00 & 0x40, 0x40) << "bit 6 kept";
        EXPECT_EQ(model.Get(File::Cr, 0xC7), c.crc7) << std::hex << int(c.cr6f);
    }
}

TEST_F(CbiosPostTest, WindowsOf32Megabytes) {
    CreatePosting(BackEnd::A);
    for (UCHAR r : {0x94, 0x95, 0x96, 0x99}) {
        model.Set(File::Sr, r, 0xFF);
    }
    CbiosProgramMemoryWindows(ctx.get(), 0x2000000, false);
    EXPECT_EQ(model.Get(File::Sr, 0x99) & 0xF0, 0xF0);
    EXPECT_EQ(model.Get(File::Sr, 0x9A), 0xFF);
    EXPECT_EQ(model.Get(File::Sr, 0x9B), 0xFE);
    EXPECT_EQ(model.Get(File::Sr, 0x95) & 0xE0, 0x00);
    EXPECT_EQ(model.Get(File::Sr, 0x96) & 0xF0, 0xF0);
    EXPECT_EQ(model.Get(File::Sr, 0x97), 0xFF);
    EXPECT_EQ(model.Get(File::Sr, 0x98), 0xFD);
    EXPECT_EQ(model.Get(File::Sr, 0x94) & 0xE0, 0x00);
    // w1 = 0xFEFFF and w2 = 0xFDFFF: bits 23 and above are 0.
    EXPECT_EQ(model.Get(File::Sr, 0x99) & 0x0F, 0x00);
    EXPECT_EQ(model.Get(File::Sr, 0x96) & 0x0F, 0x00);
}

TEST_F(CbiosPostTest, RestorePathsWithAndWithoutTheFirmwarePost) {
    struct Case {
        ULONG restore, posted;
        bool high; // SR70-SR EF
        bool link; // SR54-57, SR60-6F of both banks, CRF0-CRF3
    };
    const Case cases[] = {{1, 1, true, true}, {1, 0, false, true}, {0, 1, false, false}};
    for (const Case& c : cases) {
        CreatePosting(BackEnd::A);
        for (size_t i = 0; i < save.size(); ++i) {
            save[i] = static_cast<UCHAR>(0x5A ^ i);
        }
        ctx->bRestoreRegisters = c.restore;
        ctx->bPostedByFirmware = c.posted;
        model.Set(File::Sr, 0x80, 0x00);
        model.Set(File::Sr, 0x55, 0x00);
        model.Set(File::Sr2, 0x61, 0x00);
        model.Set(File::Cr, 0xF2, 0x00);
        ctx->ops.pfnPost(ctx.get());
        SCOPED_TRACE(testing::Message() << c.restore << " " << c.posted);
        EXPECT_EQ(model.Get(File::Sr, 0x80), c.high ? save[0x880] : 0x00);
        EXPECT_EQ(model.Get(File::Sr, 0x55), c.link ? save[0x855] : 0x00);
        EXPECT_EQ(model.Get(File::Sr2, 0x61), c.link ? save[0x961] : 0x00);
        EXPECT_EQ(model.Get(File::Cr, 0xF2), c.link ? save[0x0F2] : 0x00);
    }
}

TEST_F(CbiosPostTest, OutputsOffTextModeAndTheDeviceWords) {
    CreatePosting(BackEnd::A);
    ctx->wIgaDevices[0] = CBIOS_DEV_DVI;
    Record().realWorkers = true;
    ctx->ops.pfnPost(ctx.get());
    const std::vector<std::string> expected = {"DevicesPower 0xff 0 0", "DevicesPower 0xff 0 1", "TextMode"};
    EXPECT_EQ(Record().calls, expected);
    EXPECT_EQ(model.Get(File::Cr, 0x41), 0x03);
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x20);
    EXPECT_EQ(model.MiscOutput(), 0x67);
    // The final table leaves CR6B = 0x01 (the CRT), which the split ORs into the first controller's word.
    EXPECT_EQ(ctx->wIgaDevices[0], CBIOS_DEV_DVI | CBIOS_DEV_CRT);
}

TEST_F(CbiosPostTest, BackEndCRunsItsClocksAfterTheSizing) {
    for (BackEnd b : {BackEnd::A, BackEnd::C}) {
        CreatePosting(b);
        Writes w;
        Watch(w);
        ctx->ops.pfnPost(ctx.get());
        model.SetEventHook(nullptr);
        const size_t sizing = w.First(File::Cr, 0xC7, 8);
        const size_t memoryClock = w.First(plat::adapter::CrBank9(0), 0x3A);
        ASSERT_NE(sizing, std::string::npos);
        ASSERT_NE(memoryClock, std::string::npos);
        EXPECT_EQ(memoryClock > sizing, b == BackEnd::C) << int(b);
    }
}

TEST_F(CbiosPostTest, TheWholePostAsASumOfStalls) {
    // The clocks' own waits, measured on their own.
    CreatePosting(BackEnd::A);
    Record().stalls.clear();
    (void)CbiosCallSetClock(ctx.get(), CBIOS_DEFAULT_POST_CLOCK, CBIOS_CLOCK_MEMORY, 0);
    (void)CbiosCallSetClock(ctx.get(), CBIOS_DEFAULT_POST_CLOCK, CBIOS_CLOCK_ENGINE, 0);
    const ULONG clocks = StallSum();
    CreatePosting(BackEnd::A);
    Record().stalls.clear();
    ctx->ops.pfnPost(ctx.get());
    // Memory reset 2 x 5700, slot 5 200, controller 4 x 570, sizing 2 x 570, the clocks.
    EXPECT_EQ(StallSum(), 2 * 5700u + 200 + 4 * 570 + 2 * 570 + clocks);
    // C has no memory reset.
    CreatePosting(BackEnd::C);
    Record().stalls.clear();
    ctx->ops.pfnPost(ctx.get());
    const ULONG sumC = StallSum();
    EXPECT_EQ(sumC, 200u + 4 * 570 + 2 * 570 + clocks);
}

// ---------------------------------------------------------------- back-end B

TEST_F(CbiosPostTest, BackEndBWithoutARegisterWindowDoesNothing) {
    CreatePosting(BackEnd::B);
    ctx->pMmioBase = nullptr;
    model.ClearLog();
    ctx->ops.pfnPost(ctx.get());
    EXPECT_TRUE(model.Log().empty());
    EXPECT_EQ(model.LogDropped(), 0u);
    EXPECT_TRUE(Record().stalls.empty());
}

TEST_F(CbiosPostTest, BackEndBClockOverrides) {
    struct Case {
        ULONG memory, engine;
        std::vector<std::pair<ULONG, ULONG>> calls; // frequency, id
    };
    const Case cases[] = {
        {200, 0, {{2500000, 4}, {2500000, 0}}},
        {0, 300, {{2500000, 4}, {2500000, 0}}},
        {200, 300, {{3000000, 4}, {2000000, 0}}},
    };
    for (const Case& c : cases) {
        CreatePosting(BackEnd::B);
        ctx->ulChipRevision = 2;
        ctx->ulMemClockOverride = c.memory;
        ctx->ulEngineClockOverride = c.engine;
        ctx->ops.pfnSetClock = RecordingSetClock;
        g_clocks.clear();
        ctx->ops.pfnPost(ctx.get());
        std::vector<std::pair<ULONG, ULONG>> seen;
        for (const ClockCall& k : g_clocks) {
            seen.emplace_back(k.frequency, k.id);
        }
        EXPECT_EQ(seen, c.calls) << c.memory << " " << c.engine;
    }
}

TEST_F(CbiosPostTest, BackEndBMemoryTypeTable) {
    struct Case {
        UCHAR generation, cr6f, value;
    };
    const Case cases[] = {{9, 0x03, 0x09}, {9, 0x07, 0x0F}, {9, 0x0F, 0x1F}, {8, 0x0F, 0xDF}, {8, 0x0C, 0xD2}};
    for (const Case& c : cases) {
        CreatePosting(BackEnd::B);
        ctx->bRegisterGeneration = c.generation;
        model.Set(File::Cr, 0x6F, c.cr6f);
        ctx->ops.pfnPost(ctx.get());
        const File f = c.generation == 9 ? plat::adapter::CrBank9(0) : File::CrBank8;
        EXPECT_EQ(model.Get(f, 0x00), c.value) << int(c.generation) << " " << int(c.cr6f);
        EXPECT_EQ(model.Get(f, 0x8F), (c.value & 0x10) ? 0xFF : 0x00);
    }
}

TEST_F(CbiosPostTest, BackEndBProbesVideoMemoryInsideTheAperture) {
    constexpr LONGLONG kPhys = 0xD0000000;
    constexpr ULONG MB = 1u << 20;
    struct Case {
        ULONG memoryMB, apertureMB;
        std::vector<ULONG> failMaps;
        UCHAR crc7;
    };
    const Case cases[] = {
        {256, 256, {}, 3},        {128, 128, {}, 2},
        {64, 64, {}, 1},          {64, 256, {}, 3}, // beyond 64 MB the accesses alias: the probe cannot tell
        {256, 256, {0, 1, 2}, 0},                   // every mapping fails
        {256, 256, {0}, 2},                         // the first candidate cannot be mapped
        {32, 32, {}, 0},                            // no candidate inside the aperture: nothing mapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memoryMB << " MB in " << c.apertureMB << " MB");
        CreatePosting(BackEnd::B);
        Memory() = VideoMemory{};
        Memory().physical = kPhys;
        Memory().size = uint64_t{c.memoryMB} * MB;
        Memory().failMaps = c.failMaps;
        ctx->llFrameBufferPhys = kPhys;
        ctx->ulFrameBufferLength = c.apertureMB * MB;
        EXPECT_EQ(CbiosProbeVideoMemory_B(ctx.get()), c.crc7);
        // Nothing outside the aperture was mapped, every mapping went again, and the memory is as it was.
        for (const auto& [physical, length] : Memory().mapped) {
            EXPECT_GE(physical, kPhys);
            EXPECT_LE(uint64_t(physical - kPhys) + length, uint64_t{c.apertureMB} * MB);
        }
        EXPECT_EQ(Memory().unmaps, Memory().mapCalls - c.failMaps.size() * (Memory().mapCalls > 0));
        EXPECT_TRUE(Memory().dwords.empty());
    }
}

TEST_F(CbiosPostTest, BackEndBPostSizesMemoryThroughTheProbe) {
    constexpr LONGLONG kPhys = 0xD0000000;
    struct Case {
        ULONG memoryMB;
        std::vector<ULONG> failMaps;
        UCHAR crc7;
    };
    const Case cases[] = {{128, {}, 2}, {256, {0, 1, 2}, 0}};
    for (const Case& c : cases) {
        CreatePosting(BackEnd::B);
        Memory() = VideoMemory{};
        Memory().physical = kPhys;
        Memory().size = uint64_t{c.memoryMB} << 20;
        Memory().failMaps = c.failMaps;
        ctx->llFrameBufferPhys = kPhys;
        ctx->ulFrameBufferLength = c.memoryMB << 20;
        model.Set(File::Sr, 0x94, 0xFF);
        ctx->ops.pfnPost(ctx.get());
        EXPECT_EQ(model.Get(File::Cr, 0xC7), c.crc7) << c.memoryMB;
        // The windows follow (0x200 << code) 64-KB units: w2 = (S - 0x40001) >> 5, its bits 12-19 in SR98.
        const ULONG size = (0x200u << c.crc7) << 16;
        EXPECT_EQ(model.Get(File::Sr, 0x98), ((size - 0x40001u) >> 17) & 0xFF) << c.memoryMB;
        EXPECT_EQ(model.Get(File::Sr, 0x94) & 0x10, 0x00); // SR94 bit 4 cleared at the end
        EXPECT_TRUE(Memory().dwords.empty());
    }
}

TEST_F(CbiosPostTest, BackEndBRestoresTablesTrackingTheBank) {
    CreatePosting(BackEnd::B);
    for (size_t i = 0; i < save.size(); ++i) {
        save[i] = static_cast<UCHAR>(i * 7 + 1);
    }
    const CBIOS_REG_ENTRY table[] = {
        {CBIOS_CLASS_CR, 0x00, 0x30, 0x11},        // main bank: restored
        {CBIOS_CLASS_SR, 0xF9, 0x2A, 0x06},        // class-9 bank, keeps its own value
        {CBIOS_CLASS_CR, 0x00, 0xC8, 0x02},        // sub-bank 2, not restored
        {CBIOS_CLASS_CR, 0x00, 0x10, 0x22},        // class 9 sub-bank 2: restored
        {CBIOS_CLASS_SR, 0xF9, 0x2A, 0x04},        // bank 4
        {CBIOS_CLASS_CR, 0x00, 0x40, 0x33},        // restored from bank 4
        {0x80 | CBIOS_CLASS_CR, 0x00, 0x41, 0x44}, // bit 7: keeps its value
        {CBIOS_CLASS_SR, 0xF9, 0x2A, 0x00},        // main bank
        {CBIOS_CLASS_SR, 0x00, 0x70, 0x55},        // SR: restored
    };
    for (ULONG posted : {0u, 1u}) {
        CreatePosting(BackEnd::B);
        ctx->bPostedByFirmware = posted;
        ctx->bRestoreRegisters = 1;
        CbiosApplyPostTable_B(ctx.get(), table, sizeof table / sizeof table[0]);
        SCOPED_TRACE(posted);
        EXPECT_EQ(model.Get(File::Cr, 0x30), posted ? save[0x030] : 0x11);
        EXPECT_EQ(model.Get(plat::adapter::CrBank9(2), 0x10), posted ? save[0x300 + 0x200 + 0x10] : 0x22);
        EXPECT_EQ(model.Get(File::CrBank8, 0x40), posted ? save[0x140] : 0x33);
        EXPECT_EQ(model.Get(File::CrBank8, 0x41), 0x44);
        EXPECT_EQ(model.Get(File::Sr, 0x70), posted ? save[0x870] : 0x55);
        EXPECT_EQ(model.Get(File::Sr, 0x2A), 0x00);
    }
}

} // namespace
} // namespace cbios_test::cbios_post_test
