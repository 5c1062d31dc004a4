// The memory-bandwidth check. Demand of a display controller = pixel clock × bytes per pixel × 10^8 / a
// divisor that a fixed table gives for the memory configuration and the display configuration; capacity =
// memory clock × bus bytes × efficiency × 100.
//
// The tables are incomplete: of the monitor timings and of the bandwidth tables only the rows known so far
// are entered. A timing miss falls back to the pixel-clock formula; a bandwidth-table miss makes the check
// report that everything fits.
#include "miniport/core/bandwidth.h"

#include <span>

namespace {

// Output-device bits by timing table.
constexpr ULONG kMonitorBits = 0x1 | 0x10 | 0x20 | 0x40 | 0x400;
constexpr ULONG kPanelBit = 0x2;
constexpr ULONG kTvBit = 0x4;
constexpr ULONG kHdtvBit = 0x8;

struct TIMING_ROW {
    USHORT Width;
    USHORT Height;
    ULONG Key; // refresh (monitor rows), TV standard (TV rows), unused (panel rows)
    ULONG PixelClock;
};

// Monitor timings by width, height and refresh. Incomplete: 3 of 79 rows.
constexpr TIMING_ROW kMonitorTimings[] = {
    {320, 200, 70, 1262},
    {1280, 960, 60, 10200},
    {1440, 900, 60, 10638},
};

// Panel timings by width and height.
constexpr TIMING_ROW kPanelTimings[] = {
    {640, 480, 0, 2517},    {800, 600, 0, 4001},    {1024, 768, 0, 6498},
    {1280, 768, 0, 8013},   {1280, 800, 0, 8338},   {1280, 1024, 0, 10800},
    {1400, 1050, 0, 10800}, {1600, 1200, 0, 16200}, {1920, 1200, 0, 18000},
};

// TV timings by width, height and TV standard.
constexpr TIMING_ROW kTvTimings[] = {
    {640, 480, 0, 2794}, {720, 480, 0, 2794}, {800, 600, 0, 4834}, {1024, 768, 0, 6042},
    {640, 480, 1, 2794}, {720, 480, 1, 2794}, {800, 600, 1, 4834}, {1024, 768, 1, 6042},
    {640, 480, 2, 2625}, {720, 540, 2, 3375}, {800, 600, 2, 3375}, {1024, 768, 2, 6300},
};

// HDTV timings by TV standard code.
struct HDTV_ROW {
    ULONG Standard;
    ULONG PixelClock;
};
constexpr HDTV_ROW kHdtvTimings[] = {{64, 2700}, {48, 2700}, {32, 7425}, {16, 14850}, {0, 14850}};

// Configuration keys of the bandwidth rows.
constexpr ULONG kKeyOneController = 1;
constexpr ULONG kKeyOneOnTv = 4;
constexpr ULONG kKeySecondOnTv = 5;
constexpr ULONG kKeyTwoControllers = 65;

struct BANDWIDTH_ROW {
    ULONG Key;
    UCHAR CodeB;
    UCHAR CodeA;
    ULONG Divisor[3]; // for 1, 2 and 4 bytes per pixel
};

// Family 8, memory mode 0, 64-bit bus, 250 MHz. Incomplete: 4 of 8 rows.
constexpr BANDWIDTH_ROW kFamily8Mode0Rows[] = {
    {kKeyOneController, 0x03, 0x03, {99000000, 29737171, 34007491}},
    {kKeyOneController, 0x27, 0x23, {99000000, 29737171, 34007491}},
    {kKeyOneController, 0xFF, 0xE0, {99000000, 26666667, 19066834}},
    {kKeySecondOnTv, 0x03, 0xE3, {99000000, 22022472, 33041302}},
};

struct BANDWIDTH_TABLE {
    ULONG Family;
    ULONG Mode;      // CHIP_FAMILY_AGP_MEMORY_MODES only
    ULONG BusWidth;  // bits
    ULONG FromClock; // the table serves clocks from this one up to the next table's
    ULONG Clock;     // the table's clock, reported back in MemoryClock
    std::span<const BANDWIDTH_ROW> Rows;
};

// In search order: for one family, mode and bus width the tables are listed from the highest starting clock
// down, so the first whose FromClock the request reaches is the one.
const BANDWIDTH_TABLE kBandwidthTables[] = {
    {CHIP_FAMILY_AGP_MEMORY_MODES, 0, 64, 0, 250, kFamily8Mode0Rows},
    {CHIP_FAMILY_AGP_MEMORY_MODES, 1, 64, 250, 250, {}},
    {CHIP_FAMILY_AGP_MEMORY_MODES, 1, 64, 0, 200, {}},
    {CHIP_FAMILY_AGP_MEMORY_MODES, 1, 128, 0, 300, {}},
    {CHIP_FAMILY_AGP_PROBED_MEMORY, 0, 64, 0, 200, {}},
    {CHIP_FAMILY_AGP_PROBED_MEMORY, 0, 128, 0, 300, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 64, 300, 300, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 64, 0, 250, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 128, 450, 450, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 128, 400, 400, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 128, 350, 350, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 128, 300, 300, {}},
    {CHIP_FAMILY_SECOND_BIOS, 0, 128, 0, 250, {}},
};

const BANDWIDTH_TABLE* SelectBandwidthTable(const BANDWIDTH_REQUEST* request) {
    for (const BANDWIDTH_TABLE& t : kBandwidthTables) {
        if (t.Family != request->ChipFamily || t.BusWidth != request->MemoryBusWidth)
            continue;
        if (t.Family == CHIP_FAMILY_AGP_MEMORY_MODES && t.Mode != request->MemoryMode)
            continue;
        if (request->MemoryClock >= t.FromClock)
            return &t;
    }
    return nullptr;
}

bool Used(const BANDWIDTH_IGA& iga) {
    return iga.DeviceBit != 0;
}
ULONG Width(const BANDWIDTH_IGA& iga) {
    return iga.Resolution >> 16;
}
ULONG Height(const BANDWIDTH_IGA& iga) {
    return iga.Resolution & 0xFFFF;
}
bool IsResolution(const BANDWIDTH_IGA& iga, ULONG width, ULONG height) {
    return iga.Resolution == (width << 16 | height);
}

ULONG DivisorIndex(ULONG bytesPerPixel) {
    return bytesPerPixel <= 1 ? 0 : bytesPerPixel == 2 ? 1 : 2;
}

ULONG FindTiming(std::span<const TIMING_ROW> rows, ULONG width, ULONG height, ULONG key, bool useKey) {
    for (const TIMING_ROW& r : rows)
        if (r.Width == width && r.Height == height && (!useKey || r.Key == key))
            return r.PixelClock;
    return 0;
}

} // namespace

ULONG ComputePixelClock(const BANDWIDTH_IGA* iga) {
    const ULONG width = Width(*iga), height = Height(*iga);
    ULONG clock = 0;
    if (iga->DeviceBit & kMonitorBits)
        clock = FindTiming(kMonitorTimings, width, height, iga->Refresh, true);
    else if (iga->DeviceBit == kPanelBit)
        clock = FindTiming(kPanelTimings, width, height, 0, false);
    else if (iga->DeviceBit == kTvBit)
        clock = FindTiming(kTvTimings, width, height, iga->TvStandard, true);
    else if (iga->DeviceBit == kHdtvBit)
        for (const HDTV_ROW& r : kHdtvTimings)
            if (r.Standard == iga->TvStandard) {
                clock = r.PixelClock;
                break;
            }
    if (clock)
        return clock;
    // No table row: refresh × (pixels × 1.27) in 10 kHz units, in integer steps.
    const uint64_t scaledPixels = uint64_t(width) * height * 127 / 100;
    return static_cast<ULONG>(uint64_t(iga->Refresh) * scaledPixels / 10000);
}

BANDWIDTH_CODES SelectThresholdCodes(const BANDWIDTH_REQUEST* request) {
    const BANDWIDTH_IGA& first = request->Iga[0];
    const BANDWIDTH_IGA& second = request->Iga[1];
    const ULONG devices = first.DeviceBit | second.DeviceBit;
    BANDWIDTH_CODES codes{3, 3};
    if (devices & kTvBit) {
        codes.A = 0xE3;
    } else if (!(devices & kHdtvBit)) {
        // The lowest limit that the larger pixel clock stays within gives the codes.
        struct Step {
            ULONG Limit;
            BANDWIDTH_CODES Codes;
        };
        static constexpr Step kLadder[] = {
            {7500, {0xE0, 0xFF}},  {12000, {0xE0, 0xDF}}, {16000, {0xC3, 0xDB}},
            {19000, {0x43, 0x4B}}, {22000, {0x23, 0x27}},
        };
        const ULONG clock = first.PixelClock > second.PixelClock ? first.PixelClock : second.PixelClock;
        for (const Step& s : kLadder)
            if (clock <= s.Limit) {
                codes = s.Codes;
                break;
            }
        const ULONG family = request->ChipFamily;
        bool forced = false;
        if (IsAgpFamily(static_cast<CHIP_FAMILY_CODE>(family)))
            forced = IsResolution(first, 1280, 1024) || IsResolution(first, 1280, 960);
        else if (family == CHIP_FAMILY_SECOND_BIOS)
            forced = IsResolution(first, 1600, 1200) || IsResolution(first, 1280, 1024) ||
                     IsResolution(first, 1280, 960) || (IsResolution(first, 1024, 768) && first.Refresh == 85);
        if (forced)
            codes = {0x23, 0x27};
    }
    if (first.Overlay || second.Overlay)
        codes = (devices & kTvBit) ? BANDWIDTH_CODES{0xE3, 3} : BANDWIDTH_CODES{3, 3};
    return codes;
}

ULONG SelectBandwidthTableClock(const BANDWIDTH_REQUEST* request) {
    const BANDWIDTH_TABLE* table = SelectBandwidthTable(request);
    return table ? table->Clock : 0;
}

ULONG QueryAvailableBandwidth(BANDWIDTH_REQUEST* request, ULONG divisors[3]) {
    const BANDWIDTH_CODES codes = SelectThresholdCodes(request);
    const BANDWIDTH_TABLE* table = SelectBandwidthTable(request);
    if (!table)
        return 0;
    request->MemoryClock = table->Clock;

    const BANDWIDTH_IGA& first = request->Iga[0];
    const BANDWIDTH_IGA& second = request->Iga[1];
    ULONG key;
    if (Used(first) && Used(second))
        key = (second.DeviceBit & kTvBit) ? kKeySecondOnTv : kKeyTwoControllers;
    else
        key = ((Used(first) ? first : second).DeviceBit & kTvBit) ? kKeyOneOnTv : kKeyOneController;

    for (const BANDWIDTH_ROW& row : table->Rows)
        if (row.Key == key && row.CodeA == codes.A && row.CodeB == codes.B) {
            for (int i = 0; i < 3; ++i)
                divisors[i] = row.Divisor[i];
            return 1;
        }
    return 0;
}

ULONG CheckBandwidthDemand(BANDWIDTH_OPS* ops, BANDWIDTH_REQUEST* request) {
    (void)ops;
    BANDWIDTH_IGA* iga = request->Iga;
    if (!Used(iga[0]) && !Used(iga[1]))
        return 0;
    // A slow family-1 board cannot drive a large first display next to a TV at all.
    if (request->ChipFamily == CHIP_FAMILY_AGP_PROBED_MEMORY && request->MemoryClock <= 225 && Used(iga[0]) &&
        Used(iga[1]) && (iga[1].DeviceBit & kTvBit) && iga[0].Resolution > 0x040002FF) {
        request->DisplayFits = 0;
        request->DisplayAndOverlayFit = 0;
        return 1;
    }
    for (int i = 0; i < 2; ++i)
        if (Used(iga[i]) && iga[i].PixelClock == 0)
            iga[i].PixelClock = ComputePixelClock(&iga[i]);

    ULONG divisors[3];
    if (!QueryAvailableBandwidth(request, divisors)) {
        request->DisplayFits = 1;
        request->DisplayAndOverlayFit = 1;
        return 1;
    }
    const uint64_t capacity = uint64_t(request->MemoryClock) * request->MemoryBusWidth / 8 * request->Efficiency * 100;
    uint64_t display = 0, overlay = 0;
    bool anyOverlay = false;
    for (int i = 0; i < 2; ++i) {
        if (!Used(iga[i]))
            continue;
        const uint64_t clock = iga[i].PixelClock;
        display += clock * iga[i].BytesPerPixel * 100000000ull / divisors[DivisorIndex(iga[i].BytesPerPixel)];
        if (iga[i].Overlay) {
            anyOverlay = true;
            overlay +=
                clock * iga[i].OverlayBytesPerPx * 100000000ull / divisors[DivisorIndex(iga[i].OverlayBytesPerPx)];
        }
    }
    if (display < capacity)
        request->DisplayFits = 1;
    if (anyOverlay && display + overlay < capacity)
        request->DisplayAndOverlayFit = 1;
    return 1;
}

BANDWIDTH_OPS* InstallBandwidthOps(BANDWIDTH_OPS* ops) {
    ops->pfnQueryAvailableBandwidth = QueryAvailableBandwidth;
    ops->pfnCheckBandwidthDemand = CheckBandwidthDemand;
    return ops;
}
