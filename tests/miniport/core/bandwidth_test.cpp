// The memory-bandwidth check: pixel clocks, threshold codes, table choice and the demand against capacity.
#include <gtest/gtest.h>

#include "miniport/core/bandwidth.h"

namespace {

// Packs the width into the high half and the height into the low half: 1024x768 becomes
// 0x04000300. Comparing two packed values therefore compares the widths first.
constexpr ULONG Res(ULONG w, ULONG h) {
    return w << 16 | h;
}

// Describes one controller. A clock of 0 asks the check to compute it from the tables or the
// formula, and the overlay fields stay 0 until a test sets them.
BANDWIDTH_IGA Iga(ULONG device, ULONG resolution, ULONG refresh, ULONG bpp = 4, ULONG clock = 0, ULONG tv = 0) {
    BANDWIDTH_IGA iga{};
    iga.DeviceBit = device;
    iga.Resolution = resolution;
    iga.Refresh = refresh;
    iga.BytesPerPixel = bpp;
    iga.PixelClock = clock;
    iga.TvStandard = tv;
    return iga;
}

// Both controllers start zeroed, which means unused. A test fills in Iga[0] and, for a second
// display, Iga[1].
BANDWIDTH_REQUEST Request(ULONG family, ULONG clock = 266, ULONG bus = 64, ULONG mode = 0) {
    BANDWIDTH_REQUEST r{};
    r.ChipFamily = family;
    r.MemoryMode = mode;
    r.MemoryClock = clock;
    r.MemoryBusWidth = bus;
    r.Efficiency = 1;
    return r;
}

TEST(BandwidthTest, PixelClockFromTheTablesOrTheFormula) {
    struct Row {
        const char* name;
        BANDWIDTH_IGA iga;
        // Clocks are in units of 10 kHz. The formula is refresh × (width × height × 127 / 100) /
        // 10000 with integer division: 1024x768 at 100 Hz gives 998768, then 9987. A listed size
        // keeps its table value, such as 18000 for the 1920x1200 panel where the formula would
        // give 21945.
        ULONG expected;
    } rows[] = {
        {"1024x768 panel", Iga(0x2, Res(1024, 768), 60), 6498},
        {"1920x1200 panel", Iga(0x2, Res(1920, 1200), 75), 18000},
        {"monitor at an unlisted refresh", Iga(0x1, Res(1024, 768), 100), 9987},
        {"listed monitor timing", Iga(0x1, Res(1280, 960), 60), 10200},
        {"listed timing on DVI", Iga(0x10, Res(320, 200), 70), 1262},
        {"listed timing on CRT2", Iga(0x400, Res(1440, 900), 60), 10638},
        {"TV standard 2", Iga(0x4, Res(800, 600), 50, 4, 0, 2), 3375},
        {"TV standard 1", Iga(0x4, Res(720, 480), 60, 4, 0, 1), 2794},
        {"TV size not in its standard", Iga(0x4, Res(720, 540), 60, 4, 0, 0), 60 * (720 * 540 * 127 / 100) / 10000},
        {"HDTV standard 32", Iga(0x8, Res(1280, 720), 60, 4, 0, 32), 7425},
        {"HDTV standard 0", Iga(0x8, Res(1920, 1080), 30, 4, 0, 0), 14850},
        {"HDMI takes the formula", Iga(0x200, Res(1920, 1080), 60), 15800},
        {"panel size not in the table", Iga(0x2, Res(1366, 768), 60), 60 * (1366 * 768 * 127 / 100) / 10000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ComputePixelClock(&r.iga), r.expected) << r.name;
    // Large sizes do not overflow the intermediate product.
    BANDWIDTH_IGA huge = Iga(0x1, Res(65535, 65535), 200);
    // 65535 × 65535 × 127 needs more than 32 bits, while the final 109088840 fits in a ULONG. The
    // calculation has to be done in 64 bits and narrowed at the end.
    EXPECT_EQ(ComputePixelClock(&huge), static_cast<ULONG>(200ull * (65535ull * 65535 * 127 / 100) / 10000));
}

TEST(BandwidthTest, ThresholdCodes) {
    struct Row {
        const char* name;
        ULONG family;
        // The clocks are given outright, so these rows do not depend on ComputePixelClock. The
        // upper limit is exclusive: 23000 gives code 3, while 22000 itself already falls into the
        // next band.
        BANDWIDTH_IGA first, second;
        UCHAR a, b;
    } rows[] = {
        {"above 22000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 23000), {}, 3, 3},
        {"22000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 22000), {}, 0x23, 0x27},
        {"19000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 19000), {}, 0x43, 0x4B},
        {"16000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 16000), {}, 0xC3, 0xDB},
        {"12000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 12000), {}, 0xE0, 0xDF},
        {"7500", 2, Iga(0x1, Res(1920, 1440), 75, 4, 7500), {}, 0xE0, 0xFF},
        {"7000", 2, Iga(0x1, Res(1920, 1440), 75, 4, 7000), {}, 0xE0, 0xFF},
        {"the larger clock decides", 2, Iga(0x1, Res(800, 600), 60, 4, 5000), Iga(0x10, Res(1600, 1200), 60, 4, 17000),
         0x43, 0x4B},
        {"a TV on either controller", 2, Iga(0x1, Res(800, 600), 60, 4, 5000), Iga(0x4, Res(640, 480), 60, 4, 2794),
         0xE3, 3},
        {"HDTV keeps the start codes", 2, Iga(0x8, Res(1280, 720), 60, 4, 2000), {}, 3, 3},
        {"family 8 first at 1280x1024", 8, Iga(0x1, Res(1280, 1024), 60, 4, 5000), {}, 0x23, 0x27},
        {"family 1 first at 1280x960", 1, Iga(0x1, Res(1280, 960), 60, 4, 23000), {}, 0x23, 0x27},
        {"family 8 second at 1280x1024 is not forced", 8, Iga(0x1, Res(800, 600), 60, 4, 5000),
         Iga(0x10, Res(1280, 1024), 60, 4, 5000), 0xE0, 0xFF},
        {"family 9 at 1600x1200", 9, Iga(0x1, Res(1600, 1200), 60, 4, 16200), {}, 0x23, 0x27},
        {"family 9 1024x768 at 85 Hz", 9, Iga(0x1, Res(1024, 768), 85, 4, 9450), {}, 0x23, 0x27},
        {"family 9 1024x768 at 60 Hz", 9, Iga(0x1, Res(1024, 768), 60, 4, 6500), {}, 0xE0, 0xFF},
        {"family 2 at 1280x1024 is not forced", 2, Iga(0x1, Res(1280, 1024), 60, 4, 10800), {}, 0xE0, 0xDF},
    };
    for (const Row& r : rows) {
        BANDWIDTH_REQUEST req = Request(r.family);
        // An unused second controller is passed as a zeroed entry and must not influence the
        // codes.
        req.Iga[0] = r.first;
        req.Iga[1] = r.second;
        BANDWIDTH_CODES c = SelectThresholdCodes(&req);
        EXPECT_EQ(c.A, r.a) << r.name;
        EXPECT_EQ(c.B, r.b) << r.name;
        // An overlay on either controller replaces whatever the display configuration gave.
        req.Iga[1].Overlay = 1;
        // With an overlay, a TV on either controller decides the first code and the second is 3 in
        // both cases. The overlay counts even when its controller has no device, as in the rows
        // with an empty second entry.
        const bool tv = ((r.first.DeviceBit | r.second.DeviceBit) & 0x4) != 0;
        c = SelectThresholdCodes(&req);
        EXPECT_EQ(c.A, tv ? 0xE3 : 3) << r.name << " with an overlay";
        EXPECT_EQ(c.B, 3) << r.name << " with an overlay";
    }
}

TEST(BandwidthTest, TableChoiceByFamilyModeBusAndClock) {
    struct Row {
        // The expected value is the clock of the chosen table, or 0 for none. Family 9 on a
        // 128-bit bus rounds down to a table: 349 gives 300 and 350 gives 350. Family 8 in mode 0
        // takes the 250 table at any clock listed here, even at 100.
        ULONG family, mode, bus, clock, expected;
    } rows[] = {
        {8, 0, 64, 100, 250},  {8, 0, 64, 400, 250},  {8, 0, 128, 300, 0},   {8, 1, 64, 249, 200},
        {8, 1, 64, 250, 250},  {8, 1, 64, 500, 250},  {8, 1, 128, 200, 300}, {8, 2, 64, 250, 0},
        {1, 0, 64, 266, 200},  {1, 1, 128, 100, 300}, {9, 0, 64, 299, 250},  {9, 0, 64, 300, 300},
        {9, 0, 128, 299, 250}, {9, 0, 128, 349, 300}, {9, 0, 128, 350, 350}, {9, 0, 128, 420, 400},
        {9, 0, 128, 999, 450}, {9, 0, 32, 300, 0},    {2, 0, 64, 250, 0},    {11, 0, 128, 400, 0},
    };
    for (const Row& r : rows) {
        BANDWIDTH_REQUEST req = Request(r.family, r.clock, r.bus, r.mode);
        EXPECT_EQ(SelectBandwidthTableClock(&req), r.expected)
            << "family " << r.family << " mode " << r.mode << " bus " << r.bus << " clock " << r.clock;
    }
}

TEST(BandwidthTest, QueryReportsTheTableClockAndTheRowsDivisors) {
    BANDWIDTH_REQUEST req = Request(8, 333);
    req.Iga[0] = Iga(0x1, Res(640, 480), 60, 4, 2517);
    ULONG divisors[3] = {};
    ASSERT_EQ(QueryAvailableBandwidth(&req, divisors), 1u);
    // The request's 333 MHz is overwritten with the clock of the table, so a caller that needs the
    // real clock must save it first.
    EXPECT_EQ(req.MemoryClock, 250u);
    // The divisors are fractions scaled by 10^8, so 99000000 means 0.99. The demand test divides
    // by such values after multiplying by 10^8.
    EXPECT_EQ(divisors[0], 99000000u);
    EXPECT_EQ(divisors[1], 26666667u);
    EXPECT_EQ(divisors[2], 19066834u);

    // Two controllers without a TV (key 65) have no row in the known part of the table.
    req.Iga[1] = Iga(0x10, Res(640, 480), 60, 4, 2517);
    EXPECT_EQ(QueryAvailableBandwidth(&req, divisors), 0u);
    // Family 9, 128-bit at 420 MHz: the 400 MHz table is chosen (it has no known rows).
    BANDWIDTH_REQUEST f9 = Request(9, 420, 128);
    f9.Iga[0] = Iga(0x1, Res(640, 480), 60, 4, 2517);
    EXPECT_EQ(QueryAvailableBandwidth(&f9, divisors), 0u);
    // The clock is replaced as soon as a table is chosen, even though the missing row makes the
    // call return 0.
    EXPECT_EQ(f9.MemoryClock, 400u);
    // No table: the clock is left alone.
    BANDWIDTH_REQUEST f2 = Request(2, 333);
    f2.Iga[0] = req.Iga[0];
    EXPECT_EQ(QueryAvailableBandwidth(&f2, divisors), 0u);
    EXPECT_EQ(f2.MemoryClock, 333u);
}

TEST(BandwidthTest, DemandAgainstCapacity) {
    // Family 8, mode 0, 64-bit: capacity = 250 × 8 × efficiency × 100 = 200000 per unit of efficiency.
    struct Row {
        const char* name;
        BANDWIDTH_IGA first, second;
        // The second flag is about an overlay on top of the displays. In the rows without one it
        // is 0, even where the displays alone fit.
        ULONG displayFits, overlayFits;
    } rows[] = {
        // 1280x960 at 60 Hz: clock 10200; 10200 × 4 × 10^8 / 34007491 = 119973.
        {"one monitor fits", Iga(0x1, Res(1280, 960), 60), {}, 1, 0},
        // Demand 20000 × 4 × 10^8 / 34007491 = 235242.
        {"one monitor too fast", Iga(0x1, Res(1280, 960), 60, 4, 20000), {}, 0, 0},
        // Overlay at 2 bytes: 10200 × 2 × 10^8 / 29737171 = 68601; 119973 + 68601 < 200000.
        {"monitor and 2-byte overlay",
         [] {
             // Iga has no overlay parameters, so a lambda called on the spot builds the entry
             // inside the initializer.
             BANDWIDTH_IGA i = Iga(0x1, Res(1280, 960), 60);
             i.Overlay = 1;
             i.OverlayBytesPerPx = 2;
             return i;
         }(),
         {},
         1,
         1},
        // Overlay at 4 bytes: 119973 + 119973 > 200000.
        {"monitor and 4-byte overlay",
         [] {
             BANDWIDTH_IGA i = Iga(0x1, Res(1280, 960), 60);
             i.Overlay = 1;
             i.OverlayBytesPerPx = 4;
             return i;
         }(),
         {},
         1,
         0},
        // Key 5: 1024x768 at 60 Hz by the formula, 5992 × 4 × 10^8 / 33041302 = 72539, and a TV at
        // 2794 × 2 × 10^8 / 22022472 = 25374.
        {"monitor and TV", Iga(0x1, Res(1024, 768), 60), Iga(0x4, Res(640, 480), 60, 2, 0, 0), 1, 0},
    };
    for (const Row& r : rows) {
        // The 266 MHz given here is not what counts: the capacity follows from the 250 MHz table
        // that is chosen for it.
        BANDWIDTH_REQUEST req = Request(8, 266);
        req.Iga[0] = r.first;
        req.Iga[1] = r.second;
        // Passes null for the operations table, which the check does not need for these cases.
        ASSERT_EQ(CheckBandwidthDemand(nullptr, &req), 1u) << r.name;
        EXPECT_EQ(req.DisplayFits, r.displayFits) << r.name;
        EXPECT_EQ(req.DisplayAndOverlayFit, r.overlayFits) << r.name;
        EXPECT_EQ(req.MemoryClock, 250u) << r.name;
    }
    // The computed clock is kept in the request; a given clock is used as it is.
    BANDWIDTH_REQUEST req = Request(8, 266);
    req.Iga[0] = Iga(0x1, Res(1024, 768), 60);
    req.Iga[1] = Iga(0x4, Res(640, 480), 60, 2, 0, 0);
    CheckBandwidthDemand(nullptr, &req);
    // 60 × 998768 / 10000 is 5992 after truncation, the formula's value for a monitor timing that
    // is not listed.
    EXPECT_EQ(req.Iga[0].PixelClock, 5992u);
    EXPECT_EQ(req.Iga[1].PixelClock, 2794u);
    // Efficiency scales the capacity.
    req = Request(8, 266);
    // The capacity is a product with the efficiency, so 0 makes it 0 and even a display that
    // fitted above is refused.
    req.Efficiency = 0;
    req.Iga[0] = Iga(0x1, Res(1280, 960), 60);
    CheckBandwidthDemand(nullptr, &req);
    EXPECT_EQ(req.DisplayFits, 0u) << "nothing fits a capacity of 0";
}

TEST(BandwidthTest, DemandShortcuts) {
    // Neither controller used: 0, flags untouched.
    BANDWIDTH_REQUEST none = Request(8);
    // Marker values, which show that the early return writes neither flag.
    none.DisplayFits = 7;
    none.DisplayAndOverlayFit = 7;
    EXPECT_EQ(CheckBandwidthDemand(nullptr, &none), 0u);
    EXPECT_EQ(none.DisplayFits, 7u);
    EXPECT_EQ(none.DisplayAndOverlayFit, 7u);

    struct Row {
        const char* name;
        BANDWIDTH_REQUEST req;
        // One column serves both flags, because a shortcut sets them to the same value.
        ULONG flags;
    } rows[] = {
        {"family 2 has no tables", Request(2), 1},
        {"a configuration without a row", Request(8), 1},
        {"slow family 1 with a large first display and a TV", Request(1, 225), 0},
        {"family 1 at 226 MHz is checked", Request(1, 226), 1},
    };
    // Without a table or a matching row there is nothing to compare against, and the configuration
    // is reported as fitting.
    rows[0].req.Iga[0] = Iga(0x1, Res(1280, 1024), 60);
    rows[1].req.Iga[0] = Iga(0x1, Res(800, 600), 60);
    rows[1].req.Iga[1] = Iga(0x10, Res(800, 600), 60); // key 65
    // Rows 2 and 3 get the same displays and differ in the memory clock alone: 225 is refused
    // outright, while 226 goes on to the table, finds no row and reports 1.
    for (int i = 2; i < 4; ++i) {
        rows[i].req.Iga[0] = Iga(0x1, Res(1024, 768), 60);
        rows[i].req.Iga[1] = Iga(0x4, Res(640, 480), 60, 2);
    }
    for (Row& r : rows) {
        // Neither 0 nor 1, so a flag that the check fails to write is noticed.
        r.req.DisplayFits = r.req.DisplayAndOverlayFit = 5;
        EXPECT_EQ(CheckBandwidthDemand(nullptr, &r.req), 1u) << r.name;
        EXPECT_EQ(r.req.DisplayFits, r.flags) << r.name;
        EXPECT_EQ(r.req.DisplayAndOverlayFit, r.flags) << r.name;
    }
    // 1024x767 packs to 0x040002FF, the largest size that a slow family-1 board still checks.
    BANDWIDTH_REQUEST edge = Request(1, 200);
    // One line more would pack to 0x04000300 and be refused like the 225 MHz row above, since 200
    // MHz is also slow.
    edge.Iga[0] = Iga(0x1, Res(1024, 767), 60);
    edge.Iga[1] = Iga(0x4, Res(640, 480), 60, 2);
    EXPECT_EQ(CheckBandwidthDemand(nullptr, &edge), 1u);
    EXPECT_EQ(edge.DisplayFits, 1u) << "no row in the family-1 table: both flags 1";
}

TEST(BandwidthTest, InstallFillsBothSlotsAndReturnsTheTable) {
    BANDWIDTH_OPS ops{};
    // Returns the table it was given, so the call can be used in place of the pointer.
    EXPECT_EQ(InstallBandwidthOps(&ops), &ops);
    ASSERT_NE(ops.pfnQueryAvailableBandwidth, nullptr);
    ASSERT_NE(ops.pfnCheckBandwidthDemand, nullptr);
    BANDWIDTH_REQUEST req = Request(8, 266);
    req.Iga[0] = Iga(0x1, Res(1280, 960), 60);
    // Calls through the installed pointer with the arguments of the demand test, so a slot holding
    // the wrong function would give a different result.
    EXPECT_EQ(ops.pfnCheckBandwidthDemand(&ops, &req), 1u);
    EXPECT_EQ(req.DisplayFits, 1u);
    ULONG divisors[3] = {};
    EXPECT_EQ(ops.pfnQueryAvailableBandwidth(&req, divisors), 1u);
    // The third divisor is the one that the demand test uses for a single monitor of this size
    // without an overlay.
    EXPECT_EQ(divisors[2], 34007491u);
}

} // namespace
