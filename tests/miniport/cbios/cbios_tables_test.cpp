// The built-in mode, timing and palette tables of back-ends A, B and C. Every timing row is decoded from its
// register encoding (a character clock is 8 pixels; totals are stored as characters - 5 and lines - 2; sync ends
// keep their low 5 or 4 bits) and compared with the published figures of the standard it follows: VESA DMT and
// CEA-861 figures transcribed below, and VESA CVT (standard blanking) computed here from the CVT formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_modes.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_tables.h"

namespace cbios_test {
namespace {

// ---------------------------------------------------------------- published figures

struct Published {
    // Also compared as a whole number of 10 kHz steps, the unit of a row's PixelClock: 31.5 MHz
    // becomes 3150.
    double clockMHz;
    // Porches and sync are lengths laid end to end, not positions, so their sum is the total. 640
    // x 480 at 72 Hz gives 640 + 24 + 40 + 128 = 832 pixels by 480 + 9 + 3 + 28 = 520 lines.
    int hActive, hFront, hSync, hBack;
    int vActive, vFront, vSync, vBack;
    // True means a negative sync pulse. Both values are compared with the row's flags, so a flag
    // that is set without need fails as surely as one that is missing.
    bool negH, negV;
    // Used only in failure messages, to tell which standard a row was measured against.
    const char* source;
};

struct Keyed {
    // The rate is the whole number stored in a row's Refresh, not the exact frequency. The
    // interlaced 1024 x 768 entry works out at 44.9 MHz / (1264 x 817) = 43.48 Hz and is keyed as
    // 43.
    int w, h, rate;
    Published p;
};

// VESA DMT (Display Monitor Timing standard, version 1.0 rev. 13) and CEA-861 (VICs 2, 4, 16, 17, 19, 31).
// 1024 x 768 at 43 Hz is DMT's interlaced mode, given here as the whole frame's lines.
const Keyed kPublished[] = {
    {640, 400, 85, {31.5, 640, 32, 64, 96, 400, 1, 3, 41, true, false, "DMT"}},
    {640, 480, 72, {31.5, 640, 24, 40, 128, 480, 9, 3, 28, true, true, "DMT"}},
    {640, 480, 75, {31.5, 640, 16, 64, 120, 480, 1, 3, 16, true, true, "DMT"}},
    {640, 480, 85, {36.0, 640, 56, 56, 80, 480, 1, 3, 25, true, true, "DMT"}},
    {800, 600, 56, {36.0, 800, 24, 72, 128, 600, 1, 2, 22, false, false, "DMT"}},
    {800, 600, 60, {40.0, 800, 40, 128, 88, 600, 1, 4, 23, false, false, "DMT"}},
    {800, 600, 72, {50.0, 800, 56, 120, 64, 600, 37, 6, 23, false, false, "DMT"}},
    {800, 600, 75, {49.5, 800, 16, 80, 160, 600, 1, 3, 21, false, false, "DMT"}},
    {800, 600, 85, {56.25, 800, 32, 64, 152, 600, 1, 3, 27, false, false, "DMT"}},
    {848, 480, 60, {33.75, 848, 16, 112, 112, 480, 6, 8, 23, false, false, "DMT"}},
    {1024, 768, 43, {44.9, 1024, 8, 176, 56, 768, 1, 8, 40, false, false, "DMT interlaced"}},
    {1024, 768, 60, {65.0, 1024, 24, 136, 160, 768, 3, 6, 29, true, true, "DMT"}},
    {1024, 768, 70, {75.0, 1024, 24, 136, 144, 768, 3, 6, 29, true, true, "DMT"}},
    {1024, 768, 75, {78.75, 1024, 16, 96, 176, 768, 1, 3, 28, false, false, "DMT"}},
    {1024, 768, 85, {94.5, 1024, 48, 96, 208, 768, 1, 3, 36, false, false, "DMT"}},
    {1152, 864, 75, {108.0, 1152, 64, 128, 256, 864, 1, 3, 32, false, false, "DMT"}},
    {1280, 768, 60, {79.5, 1280, 64, 128, 192, 768, 3, 7, 20, true, false, "DMT"}},
    {1280, 768, 75, {102.25, 1280, 80, 128, 208, 768, 3, 7, 27, true, false, "DMT"}},
    {1280, 768, 85, {117.5, 1280, 80, 136, 216, 768, 3, 7, 31, true, false, "DMT"}},
    {1280, 800, 60, {83.5, 1280, 72, 128, 200, 800, 3, 6, 22, true, false, "DMT"}},
    {1280, 800, 75, {106.5, 1280, 80, 128, 208, 800, 3, 6, 29, true, false, "DMT"}},
    {1280, 800, 85, {122.5, 1280, 80, 136, 216, 800, 3, 6, 34, true, false, "DMT"}},
    {1280, 960, 60, {108.0, 1280, 96, 112, 312, 960, 1, 3, 36, false, false, "DMT"}},
    {1280, 960, 85, {148.5, 1280, 64, 160, 224, 960, 1, 3, 47, false, false, "DMT"}},
    {1280, 1024, 60, {108.0, 1280, 48, 112, 248, 1024, 1, 3, 38, false, false, "DMT"}},
    {1280, 1024, 75, {135.0, 1280, 16, 144, 248, 1024, 1, 3, 38, false, false, "DMT"}},
    {1280, 1024, 85, {157.5, 1280, 64, 160, 224, 1024, 1, 3, 44, false, false, "DMT"}},
    {1360, 768, 60, {85.5, 1360, 64, 112, 256, 768, 3, 6, 18, false, false, "DMT"}},
    {1366, 768, 60, {85.5, 1366, 70, 143, 213, 768, 3, 3, 24, false, false, "DMT"}},
    {1400, 1050, 60, {121.75, 1400, 88, 144, 232, 1050, 3, 4, 32, true, false, "DMT"}},
    {1400, 1050, 75, {156.0, 1400, 104, 144, 248, 1050, 3, 4, 42, true, false, "DMT"}},
    {1400, 1050, 85, {179.5, 1400, 104, 152, 256, 1050, 3, 4, 48, true, false, "DMT"}},
    {1440, 900, 60, {106.5, 1440, 80, 152, 232, 900, 3, 6, 25, true, false, "DMT"}},
    {1440, 900, 75, {136.75, 1440, 96, 152, 248, 900, 3, 6, 33, true, false, "DMT"}},
    {1440, 900, 85, {157.0, 1440, 104, 152, 256, 900, 3, 6, 39, true, false, "DMT"}},
    {1600, 900, 60, {108.0, 1600, 24, 80, 96, 900, 1, 3, 96, false, false, "DMT"}},
    {1600, 1200, 60, {162.0, 1600, 64, 192, 304, 1200, 1, 3, 46, false, false, "DMT"}},
    {1600, 1200, 65, {175.5, 1600, 64, 192, 304, 1200, 1, 3, 46, false, false, "DMT"}},
    {1600, 1200, 70, {189.0, 1600, 64, 192, 304, 1200, 1, 3, 46, false, false, "DMT"}},
    {1600, 1200, 75, {202.5, 1600, 64, 192, 304, 1200, 1, 3, 46, false, false, "DMT"}},
    {1600, 1200, 85, {229.5, 1600, 64, 192, 304, 1200, 1, 3, 46, false, false, "DMT"}},
    {1680, 1050, 60, {146.25, 1680, 104, 176, 280, 1050, 3, 6, 30, true, false, "DMT"}},
    {1680, 1050, 75, {187.0, 1680, 120, 176, 296, 1050, 3, 6, 40, true, false, "DMT"}},
    {1680, 1050, 85, {214.75, 1680, 128, 176, 304, 1050, 3, 6, 46, true, false, "DMT"}},
    {1920, 1200, 60, {193.25, 1920, 136, 200, 336, 1200, 3, 6, 36, true, false, "DMT"}},
    {1920, 1200, 75, {245.25, 1920, 136, 208, 344, 1200, 3, 6, 46, true, false, "DMT"}},
    {1920, 1440, 60, {234.0, 1920, 128, 208, 344, 1440, 1, 3, 56, true, false, "DMT"}},
    {1920, 1440, 75, {297.0, 1920, 144, 224, 352, 1440, 1, 3, 56, true, false, "DMT"}},
    {720, 480, 60, {27.0, 720, 16, 62, 60, 480, 9, 6, 30, true, true, "CEA-861 VIC 2"}},
    {720, 576, 50, {27.0, 720, 12, 64, 68, 576, 5, 5, 39, true, true, "CEA-861 VIC 17"}},
    {1280, 720, 50, {74.25, 1280, 440, 40, 220, 720, 5, 5, 20, false, false, "CEA-861 VIC 19"}},
    {1280, 720, 60, {74.25, 1280, 110, 40, 220, 720, 5, 5, 20, false, false, "CEA-861 VIC 4"}},
    {1920, 1080, 50, {148.5, 1920, 528, 44, 148, 1080, 4, 5, 36, false, false, "CEA-861 VIC 31"}},
    {1920, 1080, 60, {148.5, 1920, 88, 44, 148, 1080, 4, 5, 36, false, false, "CEA-861 VIC 16"}},
};

// VESA Coordinated Video Timings 1.1, standard (CRT) blanking, progressive, no margins.
Published Cvt(int width, int height, double rate) {
    // Cells are pixels and the porches are lines. Below, 550 is a time in microseconds, 30 and 300
    // give the blanking share in percent, and 0.25 is the clock step in MHz.
    constexpr int kCell = 8, kMinVPorch = 3, kMinVBackPorch = 6;
    constexpr double kMinVsyncBp = 550.0, kHsyncPercent = 8.0, kCPrime = 30.0, kMPrime = 300.0, kStep = 0.25;
    // Integer division drops the partial character: 1366 becomes 1360. The timing is computed for
    // this width, and the difference is taken out of the front porch at the end.
    const int h = width / kCell * kCell;
    // The sync length in lines identifies the aspect ratio, and 10 stays in place for a shape that
    // is not in the list below.
    int vsync = 10;
    const struct { int a, b, sync; } ratios[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    for (const auto& r : ratios) {
        // Cross-multiplying keeps the comparison exact in integers. 1280 x 768 matches 15:9, since
        // 1280 x 9 = 768 x 15 = 11520, and gets 7 lines of sync.
        if (h * r.b == height * r.a) {
            vsync = r.sync;
            break;
        }
    }
    // Estimated line time in microseconds: the frame time less the 550 reserved for vertical sync
    // and back porch, shared among the active lines and the front porch. For 1024 x 768 at 100 Hz
    // this is (10000 - 550) / 771 = 12.257.
    const double hPeriod = ((1.0 / rate) - kMinVsyncBp / 1e6) / (height + kMinVPorch) * 1e6;
    // Adding one after rounding down makes sync plus back porch last longer than 550 microseconds.
    // At 12.257 per line, 44.87 becomes 45 lines, of which 4 are sync for a 4:3 mode and 41 are
    // back porch.
    int vsyncBp = static_cast<int>(std::floor(kMinVsyncBp / hPeriod)) + 1;
    // Long lines fit few times into 550 microseconds, so the back porch needs a floor of 6 lines.
    // For 320 x 200 at 60 Hz the estimate is 7 lines, which is raised to 6 + 6 = 12.
    if (vsyncBp < vsync + kMinVBackPorch) {
        vsyncBp = vsync + kMinVBackPorch;
    }
    // Percentage of the line spent blanked; it shrinks as lines get longer. A 12.257 microsecond
    // line gives 30 - 3.68 = 26.32.
    double duty = kCPrime - kMPrime * hPeriod / 1000.0;
    // Lines longer than about 33.3 microseconds would fall below 20 percent, so low resolutions
    // end up here.
    if (duty < 20) {
        duty = 20;
    }
    // The duty is a share of the total line, hence the division by 100 - duty to get blanking from
    // active pixels. Rounding down to 16 pixels keeps half of it a whole number of characters:
    // 365.85 becomes 352 in the 1024 x 768 example, for a total of 1376.
    const int hBlank = static_cast<int>(std::floor(h * duty / (100.0 - duty) / (2 * kCell))) * 2 * kCell;
    const int hTotal = h + hBlank;
    // Pixels per microsecond are MHz. 1376 / 12.257 = 112.26 is rounded down to 112.25, so the
    // real refresh lands slightly under the requested one.
    const double clock = kStep * std::floor((hTotal / hPeriod) / kStep);
    // Sync takes 8 percent of the total, rounded down to whole characters: 110.08 pixels become
    // 104.
    const int hSync = static_cast<int>(std::floor(kHsyncPercent / 100.0 * hTotal / kCell)) * kCell;
    // Half the blanking is back porch; sync and front porch share the other half. In the example
    // 352 splits into 72 front, 104 sync and 176 back.
    const int hBack = hBlank / 2;
    // CVT rounds the width down to whole characters; a mode whose width is not one shows all of its pixels in the
    // same total, the front porch giving up the difference.
    return {clock,      width, hBlank - hBack - hSync - (width - h),
            hSync,      hBack, height,
            kMinVPorch, vsync, vsyncBp - vsync,
            true,       false, "CVT"};
}

// All three keys must match exactly. Null is a normal answer: it tells the row test to compute the
// figures with Cvt instead. The pointer refers to the constant table, so it stays valid.
const Published* PublishedFor(int w, int h, int rate) {
    for (const Keyed& k : kPublished) {
        if (k.w == w && k.h == h && k.rate == rate) {
            return &k.p;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- decoding a row

struct Decoded {
    // Positions counted from the start of the active area, horizontally in pixels and vertically
    // in lines, whereas Published holds lengths. A sync end is the position just after the pulse.
    int hTotal, hActive, hSyncStart, hSyncEnd;
    int vTotal, vActive, vSyncStart, vSyncEnd;
    double clockMHz;
};

// The smallest value after `start` whose low bits (mask) equal `low`.
int EndAfter(int start, int low, int mask) {
    // The search starts one past the start, so equal low bits mean a pulse of the full mask + 1
    // and not an empty one. The pulse may therefore be at most 32 characters or 16 lines long, and
    // the low value has to fit in the mask for the loop to end. Start 82 with low bits 30 under
    // mask 0x1F gives 94, a pulse of 12 characters.
    int e = start + 1;
    while ((e & mask) != low) {
        ++e;
    }
    return e;
}

// Undoes the register encoding. The 640 x 480 at 60 Hz row decodes to (95 + 5) x 8 = 800 total,
// (79 + 1) x 8 = 640 active and sync from 656 to 752, with 523 + 2 = 525 lines and sync from 490
// to 492. The blanking fields are not decoded.
Decoded Decode(const CBIOS_TIMING_ENTRY& r) {
    Decoded d{};
    d.hTotal = (r.HTotal + 5) * 8;
    d.hActive = (r.HDisplayEnd + 1) * 8;
    d.hSyncStart = r.HSyncStart * 8;
    // The end is found in characters first and scaled afterwards, because the stored 5 bits count
    // characters and not pixels.
    d.hSyncEnd = EndAfter(r.HSyncStart, r.HSyncEnd, 0x1F) * 8;
    d.vTotal = r.VTotal + 2;
    d.vActive = r.VDisplayEnd + 1;
    d.vSyncStart = r.VSyncStart;
    d.vSyncEnd = EndAfter(r.VSyncStart, r.VSyncEnd, 0x0F);
    d.clockMHz = r.PixelClock / 100.0;
    return d;
}

// Horizontal values: exact where the standard's is a multiple of 8, else within one character.
void ExpectPixels(int actual, int expected, const std::string& what) {
    // Registers hold whole characters, so 858 pixels cannot be stored: 856 and 864 both pass here.
    // The refresh check in ExpectFollows then narrows the choice.
    if (expected % 8 == 0) {
        EXPECT_EQ(actual, expected) << what;
    } else {
        EXPECT_LE(std::abs(actual - expected), 8) << what;
    }
}

// Compares one row with one set of figures. The checks are non-fatal, so a wrong row reports all
// of its differing fields in one run, each labelled with size, rate and source.
void ExpectFollows(const CBIOS_TIMING_ENTRY& row, const Published& p) {
    const std::string what = std::to_string(row.Width) + "x" + std::to_string(row.Height) + "@" +
                             std::to_string(row.Refresh) + " (" + p.source + ")";
    const Decoded d = Decode(row);
    // The published lengths are added up to give totals here and sync positions below, to match
    // the form Decode returns.
    const int hTotal = p.hActive + p.hFront + p.hSync + p.hBack;
    const int vTotal = p.vActive + p.vFront + p.vSync + p.vBack;
    // One unit of slack, 10 kHz, allows for a table that rounded the clock the other way.
    EXPECT_LE(std::labs(static_cast<long>(row.PixelClock) - std::lround(p.clockMHz * 100)), 1) << what;
    ExpectPixels(d.hTotal, hTotal, what + " htotal");
    ExpectPixels(d.hActive, p.hActive, what + " hactive");
    ExpectPixels(d.hSyncStart, p.hActive + p.hFront, what + " hsync start");
    ExpectPixels(d.hSyncEnd, p.hActive + p.hFront + p.hSync, what + " hsync end");
    // Lines are stored singly and not in groups of eight, so the vertical figures get no
    // tolerance.
    EXPECT_EQ(d.vTotal, vTotal) << what;
    EXPECT_EQ(d.vActive, p.vActive) << what;
    EXPECT_EQ(d.vSyncStart, p.vActive + p.vFront) << what;
    EXPECT_EQ(d.vSyncEnd, p.vActive + p.vFront + p.vSync) << what;
    // Catches rounding that passes field by field but shifts the frame rate by more than 0.5
    // percent. For 720 x 480 a total of 864 instead of 858 gives 59.52 Hz against 59.94, which is
    // 0.7 percent off, while 856 gives 60.08 and passes.
    const double rate = d.clockMHz * 1e6 / (double(d.hTotal) * d.vTotal);
    const double published = p.clockMHz * 1e6 / (double(hTotal) * vTotal);
    EXPECT_NEAR(rate, published, published * 0.005) << what;
    EXPECT_EQ((row.Flags & CBIOS_TIMING_NEGATIVE_HSYNC) != 0, p.negH) << what;
    EXPECT_EQ((row.Flags & CBIOS_TIMING_NEGATIVE_VSYNC) != 0, p.negV) << what;
}

// Rows left out of the comparison with the standards because QuotedRowsAreCarriedByteForByte pins
// their raw values. 1360 x 768 at 60 Hz counts as quoted in B and C only; A's row follows DMT and
// goes through both tests.
bool IsQuotedRow(const CBIOS_TIMING_ENTRY& r, bool backEndA) {
    return (r.Width == 640 && r.Height == 480 && r.Refresh == 60) ||
           (!backEndA && r.Width == 1360 && r.Height == 768 && r.Refresh == 60);
}

// Compares the encoded values as stored, in the order total, display end, blank start, blank end,
// sync start, sync end. This also covers the blanking fields, which Decode leaves out.
void ExpectRowValues(const CBIOS_TIMING_ENTRY& r, ULONG clock, std::vector<int> h, std::vector<int> v) {
    EXPECT_EQ(r.PixelClock, clock);
    EXPECT_EQ((std::vector<int>{r.HTotal, r.HDisplayEnd, r.HBlankStart, r.HBlankEnd, r.HSyncStart, r.HSyncEnd}), h);
    EXPECT_EQ((std::vector<int>{r.VTotal, r.VDisplayEnd, r.VBlankStart, r.VBlankEnd, r.VSyncStart, r.VSyncEnd}), v);
}

// Exact match on size and rate, with null when there is none. Unlike CbiosFindTiming it does not
// fall back to another rate of the same size, so the tests can use it to prove that a row is
// absent.
const CBIOS_TIMING_ENTRY* FindRow(const CBIOS_STATIC_TABLES& t, int w, int h, int rate) {
    for (ULONG i = 0; i < t.TimingCount; ++i) {
        if (t.Timings[i].Width == w && t.Timings[i].Height == h && t.Timings[i].Refresh == rate) {
            return &t.Timings[i];
        }
    }
    return nullptr;
}

struct Named {
    const char* name;
    // The address also serves as the back-end's identity: tests compare it with &g_CbiosTablesA
    // where A has its own expectations.
    const CBIOS_STATIC_TABLES* tables;
};
const Named kBackEnds[] = {{"A", &g_CbiosTablesA}, {"B", &g_CbiosTablesB}, {"C", &g_CbiosTablesC}};

// ---------------------------------------------------------------- tests

TEST(CbiosTables, CountsOfEachBackEnd) {
    EXPECT_EQ(g_CbiosTablesA.ModeCount, 115u);
    EXPECT_EQ(g_CbiosTablesA.TimingCount, 85u);
    EXPECT_EQ(g_CbiosTablesA.PaletteEntries, 256u);
    // 97 is A's 115 less the 18 modes that OmissionsOfBAndC lists for B, and C's 111 is 115 less
    // 4. A change to a mode table has to be made in both tests.
    EXPECT_EQ(g_CbiosTablesB.ModeCount, 97u);
    EXPECT_EQ(g_CbiosTablesB.TimingCount, 79u);
    EXPECT_EQ(g_CbiosTablesB.PaletteEntries, 256u);
    EXPECT_EQ(g_CbiosTablesC.ModeCount, 111u);
    EXPECT_EQ(g_CbiosTablesC.TimingCount, 82u);
    // C stops after entry 247, so code that indexes a palette must check this count and not assume
    // 256.
    EXPECT_EQ(g_CbiosTablesC.PaletteEntries, 248u);
}

TEST(CbiosTables, EveryTimingRowFollowsItsPublishedStandard) {
    for (const Named& b : kBackEnds) {
        SCOPED_TRACE(b.name);
        for (ULONG i = 0; i < b.tables->TimingCount; ++i) {
            const CBIOS_TIMING_ENTRY& r = b.tables->Timings[i];
            // The skip depends on the back-end, so A's 1360 x 768 row is still measured here.
            if (IsQuotedRow(r, b.tables == &g_CbiosTablesA)) {
                continue;
            }
            const Published* p = PublishedFor(r.Width, r.Height, r.Refresh);
            // Transcribed figures win over computed ones. Without an entry, as for 1024 x 768 at
            // 100 Hz, the row must match the CVT result for its stored whole-number rate.
            ExpectFollows(r, p ? *p : Cvt(r.Width, r.Height, r.Refresh));
        }
    }
}

TEST(CbiosTables, QuotedRowsAreCarriedByteForByte) {
    for (const Named& b : kBackEnds) {
        SCOPED_TRACE(b.name);
        const CBIOS_TIMING_ENTRY* vga = FindRow(*b.tables, 640, 480, 60);
        ASSERT_NE(vga, nullptr);
        // Bits 7 and 6 set: both sync pulses are negative for this mode.
        EXPECT_EQ(vga->Flags, 0xC0);
        ExpectRowValues(*vga, 2517, {95, 79, 80, 34, 82, 30}, {523, 479, 487, 5, 490, 12});
        const CBIOS_TIMING_ENTRY* wide = FindRow(*b.tables, 1360, 768, 60);
        ASSERT_NE(wide, nullptr);
        // A's row decodes to 1792 pixels by 795 lines at 85.5 MHz. The row of B and C has 1776
        // pixels, the same 795 lines and 84.63 MHz, about 59.94 Hz, with a sync of 3 lines where A
        // has 6.
        if (b.tables == &g_CbiosTablesA) {
            ExpectRowValues(*wide, 8550, {219, 169, 170, 30, 178, 0}, {793, 767, 767, 25, 771, 9});
        } else {
            ExpectRowValues(*wide, 8463, {217, 169, 170, 28, 178, 4}, {793, 767, 767, 25, 769, 4});
        }
    }
}

TEST(CbiosTables, ModeGroupsInOrderWithRisingDepths) {
    const std::vector<std::pair<int, int>> groupsA = {
        {320, 200},  {320, 240},   {400, 300},  {512, 384},   {640, 400},   {640, 480},   {720, 480},   {720, 576},
        {800, 600},  {1024, 768},  {1280, 720}, {1280, 1024}, {1600, 1200}, {1400, 1050}, {1920, 1080}, {1920, 1440},
        {848, 480},  {1152, 864},  {1280, 768}, {1280, 960},  {1360, 768},  {1200, 672},  {1792, 1008}, {1104, 624},
        {1648, 928}, {2048, 1536}, {1280, 800}, {624, 416},   {672, 448},   {1920, 1200}, {720, 540},   {1680, 1050},
        {1440, 900}, {1600, 1000}, {900, 600},  {1088, 612},  {1600, 900},  {960, 600},   {1366, 768}};
    // Sizes in order of appearance, with neighbouring rows of one size collapsed into one entry. A
    // size that came back later in the table would be added a second time and break the final
    // comparison.
    std::vector<std::pair<int, int>> seen;
    int lastDepth = 0;
    for (ULONG i = 0; i < g_CbiosTablesA.ModeCount; ++i) {
        const CBIOS_MODE_ENTRY& m = g_CbiosTablesA.Modes[i];
        if (seen.empty() || seen.back() != std::make_pair<int, int>(m.Width, m.Height)) {
            seen.emplace_back(m.Width, m.Height);
            // Depth order is judged within one size, so the next group may start again at a low
            // depth.
            lastDepth = 0;
        }
        // Strictly greater: a repeated depth within a group fails as well as a falling one.
        EXPECT_GT(m.BitsPerPixel, lastDepth) << m.Width << "x" << m.Height;
        lastDepth = m.BitsPerPixel;
        // The last five groups have 16 and 32 bits only; the 4-bit rows are 800x600, 1024x768, 1280x1024.
        if (m.BitsPerPixel == 4) {
            EXPECT_TRUE(m.Width == 800 || m.Width == 1024 || m.Width == 1280) << m.Width;
        }
    }
    EXPECT_EQ(seen, groupsA);
}

TEST(CbiosTables, InternalNumbersRunInRowOrderWithTwoReusedGroups) {
    std::set<int> used;
    // A's first row has number 0x18, and the numbers go up by one per row outside the reused
    // groups.
    UCHAR expected = 0x18;
    for (ULONG i = 0; i < g_CbiosTablesA.ModeCount; ++i) {
        const CBIOS_MODE_ENTRY& m = g_CbiosTablesA.Modes[i];
        const bool reuse = (m.Width == 1280 && m.Height == 768) || (m.Width == 1280 && m.Height == 800);
        // These two sizes borrow the numbers of 1600 x 1200 and 1400 x 1050. Their rows are passed
        // over without advancing the counter, so the row after each group continues the sequence.
        if (reuse) {
            continue;
        }
        EXPECT_EQ(m.ModeNumber, expected) << m.Width << "x" << m.Height << "x" << int(m.BitsPerPixel);
        ++expected;
    }
    // 640 x 480 x 8 is the mode CR41 reads as when it holds no mode.
    auto numberOf = [](int w, int h, int bpp) {
        // Returns the first row with this size and depth. The -1 for a missing one cannot equal a
        // UCHAR, so an absent mode fails the comparisons below.
        for (ULONG i = 0; i < g_CbiosTablesA.ModeCount; ++i) {
            const CBIOS_MODE_ENTRY& m = g_CbiosTablesA.Modes[i];
            if (m.Width == w && m.Height == h && m.BitsPerPixel == bpp) {
                return int(m.ModeNumber);
            }
        }
        return -1;
    };
    EXPECT_EQ(numberOf(640, 480, 8), CBIOS_DEFAULT_MODE_NUMBER);
    // 0x3F belongs to two rows, 1600 x 1200 x 8 and 1280 x 768 x 8. An internal number alone
    // therefore does not identify a size.
    EXPECT_EQ(numberOf(1600, 1200, 8), 0x3F);
    EXPECT_EQ(numberOf(1280, 768, 8), 0x3F);
    EXPECT_EQ(numberOf(1280, 768, 32), 0x41);
    EXPECT_EQ(numberOf(1400, 1050, 8), 0x42);
    EXPECT_EQ(numberOf(1280, 800, 32), 0x44);
}

TEST(CbiosTables, OmissionsOfBAndC) {
    // Reduces a table to its size and depth triples, so row order and mode numbers play no part in
    // the comparison.
    auto sizes = [](const CBIOS_STATIC_TABLES& t) {
        std::set<std::tuple<int, int, int>> s;
        for (ULONG i = 0; i < t.ModeCount; ++i) {
            s.insert({t.Modes[i].Width, t.Modes[i].Height, t.Modes[i].BitsPerPixel});
        }
        return s;
    };
    const auto a = sizes(g_CbiosTablesA), b = sizes(g_CbiosTablesB), c = sizes(g_CbiosTablesC);
    std::set<std::tuple<int, int, int>> missingB, missingC;
    // Collects what A has and the others lack. Extra modes in B or C would not show here, but the
    // row counts rule them out: 115 - 18 = 97 and 115 - 4 = 111.
    for (const auto& m : a) {
        if (!b.count(m)) {
            missingB.insert(m);
        }
        if (!c.count(m)) {
            missingC.insert(m);
        }
    }
    const std::set<std::tuple<int, int, int>> expectB = {
        {900, 600, 16},  {900, 600, 32},  {960, 600, 16},   {960, 600, 32},   {1088, 612, 16}, {1088, 612, 32},
        {1366, 768, 16}, {1366, 768, 32}, {1440, 900, 8},   {1440, 900, 16},  {1440, 900, 32}, {1600, 900, 16},
        {1600, 900, 32}, {1600, 1000, 8}, {1600, 1000, 16}, {1600, 1000, 32}, {1024, 768, 4},  {1280, 1024, 4}};
    const std::set<std::tuple<int, int, int>> expectC = {
        {960, 600, 16}, {960, 600, 32}, {1366, 768, 16}, {1366, 768, 32}};
    EXPECT_EQ(missingB, expectB);
    EXPECT_EQ(missingC, expectC);
    // Timing rows are left out independently of modes, so they need checks of their own.
    EXPECT_EQ(FindRow(g_CbiosTablesB, 1366, 768, 75), nullptr);
    EXPECT_EQ(FindRow(g_CbiosTablesB, 1600, 900, 60), nullptr);
    EXPECT_NE(FindRow(g_CbiosTablesB, 1440, 900, 60), nullptr); // B keeps the timing rows of 1440 x 900
    EXPECT_EQ(FindRow(g_CbiosTablesC, 960, 600, 60), nullptr);
    EXPECT_NE(FindRow(g_CbiosTablesC, 1600, 900, 60), nullptr);
}

// Every size of a mode table has timing rows, so a mode set always finds one.
TEST(CbiosTables, EveryModeSizeHasTimingRows) {
    // Any refresh rate will do, because a request for a rate the table lacks falls back to the
    // first row of the size. A size with no row at all has no such fallback.
    for (const Named& b : kBackEnds) {
        for (ULONG i = 0; i < b.tables->ModeCount; ++i) {
            const CBIOS_MODE_ENTRY& m = b.tables->Modes[i];
            bool found = false;
            for (ULONG j = 0; j < b.tables->TimingCount && !found; ++j) {
                found = b.tables->Timings[j].Width == m.Width && b.tables->Timings[j].Height == m.Height;
            }
            EXPECT_TRUE(found) << b.name << " " << m.Width << "x" << m.Height;
        }
    }
}

// The published default palette of the VGA's 256-colour mode, at the ends of its blocks.
TEST(CbiosTables, DefaultPaletteIsTheVgaPalette) {
    struct Entry {
        // Components are in the DAC's 6-bit range, 0 to 63, so full white is 63, 63, 63.
        int index, r, g, b;
    } entries[] = {{0, 0, 0, 0},    {1, 0, 0, 42},     {6, 42, 21, 0},   {7, 42, 42, 42},  {15, 63, 63, 63},
                   {16, 0, 0, 0},   {23, 24, 24, 24},  {31, 63, 63, 63}, {32, 0, 0, 63},   {40, 63, 0, 0},
                   {44, 63, 63, 0}, {48, 0, 63, 0},    {52, 0, 63, 63},  {56, 31, 31, 63}, {104, 0, 0, 28},
                   {176, 0, 0, 16}, {247, 11, 12, 16}, {248, 0, 0, 0},   {255, 0, 0, 0}};
    for (const Named& b : kBackEnds) {
        for (const Entry& e : entries) {
            // Skips entries 248 and 255 for C, whose palette has 248 entries; reading them would
            // run past its end.
            if (ULONG(e.index) >= b.tables->PaletteEntries) {
                continue;
            }
            // Three bytes per entry in the order red, green, blue: entry 40 starts at byte 120.
            const UCHAR* rgb = b.tables->Palette + 3 * e.index;
            EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{e.r, e.g, e.b}))
                << b.name << " entry " << e.index;
        }
    }
}

// ---------------------------------------------------------------- look-ups over the tables

class CbiosLookups : public CbiosTest {};

TEST_F(CbiosLookups, StatedRefreshListsAndSearches) {
    Create(BackEnd::A);
    // Collects the refresh list of a VBE mode by raising the cursor from 0 until the service
    // returns 0.
    auto rates = [&](USHORT vbe) {
        std::vector<int> list;
        UCHAR rate = 0;
        for (ULONG cursor = 0; CbiosGetModeRefresh(ctx.get(), vbe, cursor, &rate); ++cursor) {
            list.push_back(rate);
        }
        return list;
    };
    EXPECT_EQ(rates(0x101), (std::vector<int>{60, 72, 75, 85, 100}));
    // 1024 x 768: the interlaced 43 Hz row follows the list without being part of it.
    EXPECT_EQ(rates(0x105), (std::vector<int>{60, 70, 75, 85, 100, 130}));
    ULONG index = 0;
    // The 43 Hz row is missing from the list above but can still be reached by asking for it
    // exactly.
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 1024, 768, 43, &index), 1u);
    EXPECT_EQ(ctx->pTimingTable[index].Refresh, 43);

    // Refresh 0 means no preference: it succeeds with the first row of the size.
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 640, 480, 0, &index), 1u);
    EXPECT_EQ(ctx->pTimingTable[index].Refresh, 60);
    // An unlisted rate returns 0 yet still stores the first row of the size. A caller that only
    // needs a usable timing can take the index, and the return value tells whether the rate was
    // met.
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 640, 480, 73, &index), 0u);
    EXPECT_EQ(ctx->pTimingTable[index].Refresh, 60);
    // The marker value shows that an unknown size leaves the index unwritten, which sets this 0
    // apart from the one above.
    index = 1234;
    EXPECT_EQ(CbiosFindTiming(ctx.get(), 641, 480, 60, &index), 0u);
    EXPECT_EQ(index, 1234u);

    // 0x3F is one of the numbers shared by two sizes, so this pins which VBE mode a search by
    // number answers with.
    UCHAR number = 0x3F;
    USHORT vbe = 0;
    EXPECT_EQ(CbiosLookupMode(ctx.get(), &vbe, &number, nullptr, CBIOS_LOOKUP_BY_NUMBER), 1u);
    EXPECT_EQ(vbe, 0x120);
}

TEST_F(CbiosLookups, FindModeByWidthHeightAndDepth) {
    struct Case {
        BackEnd backEnd;
        ULONG w, h, bpp;
        // Expected return value, 0 or 1. A vbe of 0 on a found mode means that the mode number is
        // not checked, as for 1366 x 768 x 32.
        ULONG found;
        USHORT vbe;
    } cases[] = {
        {BackEnd::A, 800, 600, 4, 1, 0x102}, {BackEnd::A, 1024, 768, 4, 1, 0x104}, {BackEnd::B, 1024, 768, 4, 0, 0},
        {BackEnd::A, 640, 480, 8, 1, 0x101}, {BackEnd::C, 1366, 768, 32, 0, 0},    {BackEnd::A, 1366, 768, 32, 1, 0},
    };
    for (const Case& c : cases) {
        // The same request can have different answers per back-end, as 1024 x 768 x 4 does in A
        // and B, so each case gets a context of its own.
        Create(c.backEnd);
        CBIOS_REG_PACKET packet{};
        // Width goes in the upper half of Ecx and height in the lower half, with the depth in the
        // upper half of Edx. 800 x 600 x 4 is Ecx 0x03200258 and Edx 0x00040000.
        packet.Ecx = c.w << 16 | c.h;
        packet.Edx = c.bpp << 16;
        CBIOS_MODE_MATCH match{};
        EXPECT_EQ(CbiosFindMode(ctx.get(), &packet, &match), c.found) << c.w << "x" << c.h << "x" << c.bpp;
        if (c.found && c.vbe) {
            EXPECT_EQ(match.VbeMode, c.vbe);
            // The row index and the internal number in the answer must describe the same row.
            EXPECT_EQ(ctx->pModeTable[match.RowIndex].ModeNumber, match.ModeNumber);
        }
        // Without a place for the result the search returns 0, even for a mode that exists.
        EXPECT_EQ(CbiosFindMode(ctx.get(), &packet, nullptr), 0u);
        (void)CbiosCallDestroy(ctx.get());
    }
}

} // namespace
} // namespace cbios_test
