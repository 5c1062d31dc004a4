// The programmable clocks of back-ends A, B and C: divider searches against an exhaustive search, the register
// fields the dividers land in, the latch pulses and their stalls, and the OEM clock functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_clock.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "support/video_rom_builder.h"

namespace cbios_test {
namespace {

using plat::adapter::File;

struct Dividers {
    int n, f, shift; // n = -1: no divider fits
    bool operator==(const Dividers&) const = default;
};

// Every post-divider shift is tried; of those that put the VCO into [limit, 2 x limit] the largest wins, and
// N and F are the integer and 10-bit fractional parts of VCO / ref, N less 2.
Dividers Exhaustive(uint64_t clock, uint64_t limit, uint64_t ref) {
    int best = -1;
    for (int shift = 0; shift <= 7; ++shift) {
        const uint64_t vco = clock << shift;
        if (vco >= limit && vco <= 2 * limit) {
            best = shift;
        }
    }
    if (best < 0) {
        return {-1, 0, 0};
    }
    const uint64_t vco = clock << best;
    return {static_cast<int>((vco / ref - 2) & 0xFF), static_cast<int>(((vco % ref) * 1024) / ref), best};
}

class CbiosClockTest : public CbiosTest {
protected:
    void SetUp() override {
        CbiosTest::SetUp();
        // Retrace toggles, so the latch's retrace waits end at once.
        model.SetRetraceScript({plat::adapter::StatusScript::Toggle, 2, 2, false});
    }
    // A ROM block carrying the three VCO limits (memory or B's rating, display, engine).
    void CreateWithLimits(BackEnd backEnd, uint8_t version, uint32_t memory, uint32_t display, uint32_t engine) {
        orx_test::VideoRomBuilder rom(version);
        rom.Put32(0xD4, memory).Put32(0xD8, display).Put32(0xDC, engine);
        rom_ = rom.Image();
        Create(backEnd, &rom_);
        ASSERT_NE(ctx->pRomParams, nullptr);
    }
    Dividers Search(BackEnd backEnd, ULONG clock, ULONG id) {
        CBIOS_PLL_VALUES v{};
        const ULONG found = backEnd == BackEnd::B ? CbiosComputePllDividers_B(ctx.get(), clock, id, &v)
                                                  : CbiosComputePllDividers(ctx.get(), clock, id, &v);
        return found ? Dividers{v.N, v.F, v.Shift} : Dividers{-1, 0, 0};
    }
    ULONG StallSum() const { return std::accumulate(Record().stalls.begin(), Record().stalls.end(), 0u); }
    std::vector<uint8_t> rom_;
};

TEST_F(CbiosClockTest, DividerSearchAgainstExhaustiveSearch) {
    struct Case {
        BackEnd backEnd;
        uint8_t version;
        ULONG id;
        ULONG clock;
        ULONG limit; // the limit the id must use
        ULONG ref;
    } cases[] = {
        // A, version 5: memory, display and engine limits by id.
        {BackEnd::A, 5, 0, 2000000, 3000000, 270000},
        {BackEnd::A, 5, 1, 251750, 4000000, 270000},
        {BackEnd::A, 5, 2, 1485000, 4000000, 270000},
        {BackEnd::A, 5, 3, 650000, 4000000, 270000},
        {BackEnd::A, 5, 4, 2500000, 5000000, 270000},
        {BackEnd::A, 5, 1, 20000, 4000000, 270000},
        {BackEnd::A, 5, 1, 9000000, 4000000, 270000},
        {BackEnd::A, 5, 1, 4000000, 4000000, 270000},
        // A, version 4: the memory limit for every id.
        {BackEnd::A, 4, 1, 251750, 3000000, 270000},
        {BackEnd::A, 4, 4, 2500000, 3000000, 270000},
        // C reads the same fields.
        {BackEnd::C, 5, 2, 1080000, 4000000, 270000},
        // B: the rating 5,000,000 / 10000 = 500 gives 5,000,000; 4,600,000 gives 4,500,000; 4,000,000 stays.
        {BackEnd::B, 4, 1, 251750, 4000000, 143182},
        {BackEnd::B, 4, 4, 1333333, 4000000, 143182},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " clock " << c.clock);
        if (c.backEnd == BackEnd::B) {
            CreateWithLimits(BackEnd::B, c.version, 4000000, 0, 0);
        } else {
            CreateWithLimits(c.backEnd, c.version, 3000000, 4000000, 5000000);
        }
        const Dividers got = Search(c.backEnd, c.clock, c.id);
        EXPECT_EQ(got, Exhaustive(c.clock, c.limit, c.ref));
        if (got.n >= 0) {
            // The dividers give the request back to within one fraction step.
            CBIOS_PLL_VALUES v{static_cast<UCHAR>(got.n), static_cast<USHORT>(got.f), static_cast<UCHAR>(got.shift), 0};
            ULONG back = 0;
            if (c.backEnd == BackEnd::B) {
                CbiosPllToClock_B(ctx.get(), &back, &v);
            } else {
                CbiosPllToClock(ctx.get(), &back, &v);
            }
            EXPECT_LE(c.clock - back, (c.ref >> 10) + 1);
        }
    }
    // B's rating thresholds.
    const struct {
        ULONG rating;
        ULONG limit;
    } ratings[] = {{5000000, 5000000}, {4600000, 4500000}, {4499999, 4000000}};
    for (const auto& r : ratings) {
        CreateWithLimits(BackEnd::B, 4, r.rating, 0, 0);
        EXPECT_EQ(Search(BackEnd::B, 1000000, 0), Exhaustive(1000000, r.limit, 143182)) << r.rating;
    }
    // Version 5 knows no id above 4.
    CreateWithLimits(BackEnd::A, 5, 3000000, 4000000, 5000000);
    EXPECT_EQ(Search(BackEnd::A, 251750, 5).n, -1);
}

TEST_F(CbiosClockTest, PublishedPixelClockExample) {
    Create(BackEnd::A); // without a ROM block every id searches above 4,000,000
    CBIOS_PLL_VALUES v{};
    ASSERT_EQ(CbiosComputePllDividers(ctx.get(), 251750, 1, &v), 1u);
    EXPECT_EQ(v.N, 12);
    EXPECT_EQ(v.F, 940);
    EXPECT_EQ(v.Shift, 4);
    EXPECT_EQ(v.Range, 0);
    ULONG clock = 0;
    CbiosPllToClock(ctx.get(), &clock, &v);
    EXPECT_EQ(clock, 251740u);
    // Too small for even the largest shift.
    EXPECT_EQ(CbiosComputePllDividers(ctx.get(), 31000, 1, &v), 0u);
}

TEST_F(CbiosClockTest, SetAndGetThroughTheRegisterFields) {
    Create(BackEnd::A);
    model.ClearLog();
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 251750, 1, 0), 1u);
    // IGA1: N = 12 in SR12 bits 0-5 (bit 6 of N in CRE0 bit 2 of the bank SR2A = 0x08 selects), shift 4 in SR12
    // bits 6-7 and SR29 bit 0, F = 940 = 0x3AC in SR13, SR29 bit 1 and CRE0's bank register CREC bit 0.
    EXPECT_EQ(model.Get(File::Sr, 0x12), 0x0C);
    EXPECT_EQ(model.Get(File::Sr, 0x13), 0xAC);
    EXPECT_EQ(model.Get(File::Sr, 0x29) & 0x03, 0x03);
    EXPECT_EQ(model.Get(File::CrBank7, 0xEC) & 0x01, 0x01);
    // The latch: SR15 bit 2, then bit 1, each pulsed high and low, 50 microseconds apart.
    EXPECT_EQ(model.WritesTo(File::Sr, 0x15), (std::vector<uint8_t>{0x04, 0x00, 0x02, 0x00}));
    EXPECT_EQ(StallSum(), 250u);
    ULONG read = 0;
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 1), 1u);
    EXPECT_EQ(read, 251740u);

    // Id 3 with flag 1 programs the second controller and pulses SR15 bits 5 then 3.
    model.ClearLog();
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 1485000, 3, 1), 1u);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x15), (std::vector<uint8_t>{0x20, 0x00, 0x08, 0x00}));
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x12).empty()) << "the first controller's dividers stay";
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 2), 1u);
    ULONG viaThree = 0;
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &viaThree, 3), 1u);
    EXPECT_EQ(read, viaThree);
    EXPECT_NEAR(double(read), 1485000.0, 270000.0 / 1024 + 1);

    // Memory and engine round trips, with the memory latch's stalls. The memory fields are written in the bank
    // SR2A = 0x46 selects and read there on register generation 9; other generations read the bank of 0x04.
    ctx->bRegisterGeneration = 9;
    Record().stalls.clear();
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 2000000, 0, 0), 1u);
    EXPECT_EQ(StallSum(), 100u + 570 + 570);
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 0), 1u);
    EXPECT_NEAR(double(read), 2000000.0, 270000.0 / 1024 + 1);
    ctx->bRegisterGeneration = 8;
    model.Set(File::CrBank8, 0x3A, 10); // N = 10, F = 0, shift 0: (12 x 27 MHz)
    model.Set(File::CrBank8, 0x3B, 0);
    model.Set(File::CrBank8, 0x3C, 0);
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 0), 1u);
    EXPECT_EQ(read, 12u * 270000);
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 2500000, 4, 0), 1u);
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 4), 1u);
    EXPECT_NEAR(double(read), 2500000.0, 270000.0 / 1024 + 1);

    // Id 5 answers -1 from both slots and writes nothing; a clock no shift fits answers -1 too.
    model.ClearLog();
    EXPECT_EQ(ctx->ops.pfnSetClock(ctx.get(), 251750, 5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 5), 0xFFFFFFFFu);
    EXPECT_EQ(ctx->ops.pfnSetClock(ctx.get(), 1000, 1, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x12).empty());
}

TEST_F(CbiosClockTest, BackEndBDoublesTheMemoryClockAndTakesRawDividers) {
    ctx->ulChipRevision = 2; // no read-back loop
    Create(BackEnd::B);
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 2000000, 0, 0), 1u);
    // The memory fields hold dividers for twice the clock; the read halves them again.
    CBIOS_PLL_VALUES written{};
    written.N = static_cast<UCHAR>(model.Get(File::CrBank9a, 0x3A) & 0x7F);
    written.F =
        static_cast<USHORT>(model.Get(File::CrBank9a, 0x3B) | ((model.Get(File::CrBank9a, 0x3C) >> 3) & 3) << 8);
    written.Shift = static_cast<UCHAR>(model.Get(File::CrBank9a, 0x3C) & 7);
    ULONG encoded = 0;
    CbiosPllToClock_B(ctx.get(), &encoded, &written);
    EXPECT_NEAR(double(encoded), 4000000.0, 143182.0 / 1024 + 1);
    ULONG read = 0;
    ASSERT_EQ(ctx->ops.pfnGetClock(ctx.get(), &read, 0), 1u);
    EXPECT_EQ(read, encoded / 2);

    // Id 3 carries raw dividers: F in bits 16-31, N in bits 8-15, the shift in bits 0-7.
    model.ClearLog();
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 0x01230A02, 3, 0), 1u);
    EXPECT_EQ(model.Get(File::Sr, 0x12) & 0x3F, 0x0A);
    EXPECT_EQ(model.Get(File::Sr, 0x13), 0x23);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x15), (std::vector<uint8_t>{0x04, 0x00, 0x02, 0x00}));
}

// Chip revisions before 2 re-write the memory dividers until they read back; a register that never keeps them
// ends after a bounded number of attempts with the failure answer.
TEST_F(CbiosClockTest, BackEndBMemoryReadBackIsBounded) {
    ctx->ulChipRevision = 1;
    Create(BackEnd::B);
    ASSERT_EQ(ctx->ops.pfnSetClock(ctx.get(), 2000000, 0, 0), 1u) << "a model register keeps what was written";
    model.SetEventHook([this](const plat::adapter::RegEvent& e) {
        if (e.reg == plat::adapter::Reg::CrData && e.file == File::CrBank9a && e.index == 0x3A &&
            e.dir == plat::adapter::Dir::Write) {
            model.Set(File::CrBank9a, 0x3A, 0); // the divider never sticks
        }
    });
    Record().stalls.clear();
    EXPECT_EQ(ctx->ops.pfnSetClock(ctx.get(), 2000000, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(std::count(Record().stalls.begin(), Record().stalls.end(), 2500u), 16);
    model.SetEventHook(nullptr);
}

TEST_F(CbiosClockTest, OemClockFunctionsAnswerDoneWhateverTheSlot) {
    Create(BackEnd::A);
    CBIOS_REG_PACKET set{0x4F14, CBIOS_OEM_SET_CLOCK, 5, 0, 0, 251750, 0};
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &set), 0u);
    EXPECT_EQ(set.Eax & 0xFFFF, 0x004Fu);
    CBIOS_REG_PACKET setEngine{0x4F14, CBIOS_OEM_SET_CLOCK, 4, 0, 0, 2500000, 0};
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &setEngine), 0u);
    CBIOS_REG_PACKET get{0x4F14, CBIOS_OEM_GET_CLOCK, 4, 0, 0, 0, 0};
    ASSERT_EQ(CbiosCallInt10(ctx.get(), &get), 0u);
    EXPECT_EQ(get.Eax & 0xFFFF, 0x004Fu);
    EXPECT_NEAR(double(get.Edi), 2500000.0, 270000.0 / 1024 + 1);
}

TEST_F(CbiosClockTest, MemoryResetPulses) {
    Create(BackEnd::A);
    ctx->bRegisterGeneration = 9;
    model.Set(File::Sr, 0x01, 0x01);
    CbiosResetMemory(ctx.get());
    EXPECT_EQ(model.Get(File::Sr, 0x01), 0x01) << "SR01 restored";
    EXPECT_EQ(model.WritesTo(File::Sr, 0x01).front(), 0x21) << "screen off for the pulse";
    EXPECT_EQ(model.WritesTo(File::CrBank8, 0xA3), (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_EQ(model.Get(File::CrBank9a, 0x5C) & 0x07, 0x07);
    EXPECT_EQ(model.WritesTo(File::CrBank9a, 0x36), (std::vector<uint8_t>{0x10, 0x00}));
    EXPECT_EQ(StallSum(), 11400u);
    Record().stalls.clear();
    model.ClearLog();
    CbiosResetMemory_B(ctx.get());
    EXPECT_EQ(model.WritesTo(File::CrBank9a, 0x36), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(StallSum(), 150u);
}

} // namespace
} // namespace cbios_test
