// The public EDID 1.x layout read in one place: detailed, standard and established timings, the range-limits
// descriptor, the product name, extension blocks by tag, and the real timing of a mode (the monitor's own
// detailed timing, the VESA DMT table, or the CVT and GTF formulas).
#include "miniport/cbios/edid_reader.h"

#include <cmath>
#include <cstring>

namespace {

// Decodes EDID bytes into plain numbers and works out the line rate and pixel clock that a mode
// would run at. EdidModeTiming joins the parts: it tries the detailed descriptors through
// EdidReadDetailed, then the kDmt table, and last a formula picked by the range-limits descriptor.
// Its result can then be held against an EDID_RANGE in EdidTimingInRange, while EdidDeclaresMode
// answers separately whether the base block lists the mode. Nothing is kept between calls; the
// functions share only the constant tables. The field readers don't test the header or checksum
// themselves, so a caller that depends on those calls EdidHeaderOk and EdidChecksumOk first.
constexpr UCHAR kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Detailed timing flags (descriptor byte 17).
constexpr UCHAR kFlagInterlaced = 0x80;
// Bits 4-3 give the kind of sync. The two polarity bits below are read as polarities only when
// both are set, which is digital separate sync.
constexpr UCHAR kSyncKindMask = 0x18;
constexpr UCHAR kSyncDigitalSeparate = 0x18;
constexpr UCHAR kVSyncPositive = 0x04;
constexpr UCHAR kHSyncPositive = 0x02;

// Range-limits descriptor bytes.
constexpr ULONG kRangeOffsetFlags = 4; // EDID 1.4: +255 on a rate
// One flag per limit lets a one-byte rate go past 255: a maximum vertical byte of 45 with its flag
// set reads as 300 Hz.
constexpr UCHAR kOffsetMinVertical = 0x01, kOffsetMaxVertical = 0x02;
constexpr UCHAR kOffsetMinHorizontal = 0x04, kOffsetMaxHorizontal = 0x08;
constexpr ULONG kRateOffset = 255;
constexpr ULONG kRangeMinV = 5, kRangeMaxV = 6, kRangeMinH = 7, kRangeMaxH = 8, kRangeClock = 9;
constexpr ULONG kRangeSupport = 10;
constexpr ULONG kCvtClockPrecision = 12; // bits 7-2: 0.25 MHz steps taken off the maximum clock
constexpr ULONG kCvtBlanking = 15;       // bit 4: reduced blanking supported
constexpr UCHAR kCvtReducedBlanking = 0x10;
constexpr ULONG kClockStepKhz = 250;

// Thirteen characters from byte 5 end at byte 17, the last byte of the 18-byte descriptor.
constexpr ULONG kTextStart = 5, kTextChars = 13;

// Standard timing fields: refresh = bits 5-0 of the second byte + 60.
constexpr UCHAR kStandardRefreshMask = 0x3F;
constexpr ULONG kStandardRefreshBase = 60;
// The VESA DMT gives 1024x768 at 70 Hz (DMT 0x11) the standard timing code 61 4C, whose rate field reads 72 Hz;
// no DMT mode runs 1024x768 at 72 Hz, so a monitor that lists 61 4C declares the 70 Hz mode.
constexpr UCHAR kDmt1024x768At70[2] = {0x61, 0x4C};
constexpr ULONG kDmt1024x768At70Hz = 70;

// The established timings by bit, byte 35 bit 7 first; the reserved bits and the interlaced 1024x768 at 87 Hz
// name no progressive mode.
struct ESTABLISHED {
    USHORT Width, Height;
    UCHAR RefreshHz;
};
// The index is the bit number counted from byte 35 bit 7, so the order is fixed. The zero entry at
// index 11 keeps the 1024x768 modes after it on their bits, and its width of 0 marks it as no
// mode.
constexpr ESTABLISHED kEstablished[17] = {
    {720, 400, 70},  {720, 400, 88},  {640, 480, 60},  {640, 480, 67},   {640, 480, 72},  {640, 480, 75},
    {800, 600, 56},  {800, 600, 60},  {800, 600, 72},  {800, 600, 75},   {832, 624, 75},  {0, 0, 0},
    {1024, 768, 60}, {1024, 768, 70}, {1024, 768, 75}, {1280, 1024, 75}, {1152, 870, 75},
};

// The VESA Display Monitor Timings (and the Apple and IBM modes the established timings name): clock and
// horizontal total. Where the DMT has both, the standard-blanking timing is listed; the modes that exist only
// with reduced blanking carry that one.
struct DMT {
    USHORT Width, Height;
    UCHAR RefreshHz;
    ULONG ClockKhz;
    USHORT HTotal;
};
// Searched from the top for an exact match of width, height and whole-hertz refresh. The vertical
// total is not needed, because the line rate follows from clock and horizontal total alone.
constexpr DMT kDmt[] = {
    {640, 350, 85, 31500, 832},     {640, 400, 85, 31500, 832},     {720, 400, 70, 28320, 900},
    {720, 400, 85, 35500, 936},     {720, 400, 88, 35500, 900},     {640, 480, 60, 25175, 800},
    {640, 480, 67, 30240, 864},     {640, 480, 72, 31500, 832},     {640, 480, 75, 31500, 840},
    {640, 480, 85, 36000, 832},     {800, 600, 56, 36000, 1024},    {800, 600, 60, 40000, 1056},
    {800, 600, 72, 50000, 1040},    {800, 600, 75, 49500, 1056},    {800, 600, 85, 56250, 1048},
    {832, 624, 75, 57284, 1152},    {848, 480, 60, 33750, 1088},    {1024, 768, 60, 65000, 1344},
    {1024, 768, 70, 75000, 1328},   {1024, 768, 75, 78750, 1312},   {1024, 768, 85, 94500, 1376},
    {1152, 864, 75, 108000, 1600},  {1152, 870, 75, 100000, 1456},  {1280, 720, 60, 74250, 1650},
    {1280, 768, 60, 79500, 1664},   {1280, 768, 75, 102250, 1696},  {1280, 768, 85, 117500, 1712},
    {1280, 800, 60, 83500, 1680},   {1280, 800, 75, 106500, 1696},  {1280, 800, 85, 122500, 1712},
    {1280, 960, 60, 108000, 1800},  {1280, 960, 85, 148500, 1728},  {1280, 1024, 60, 108000, 1688},
    {1280, 1024, 75, 135000, 1688}, {1280, 1024, 85, 157500, 1728}, {1360, 768, 60, 85500, 1792},
    {1366, 768, 60, 85500, 1792},   {1400, 1050, 60, 121750, 1864}, {1400, 1050, 75, 156000, 1896},
    {1400, 1050, 85, 179500, 1912}, {1440, 900, 60, 106500, 1904},  {1440, 900, 75, 136750, 1936},
    {1440, 900, 85, 157000, 1952},  {1600, 900, 60, 108000, 1800},  {1600, 1200, 60, 162000, 2160},
    {1600, 1200, 65, 175500, 2160}, {1600, 1200, 70, 189000, 2160}, {1600, 1200, 75, 202500, 2160},
    {1600, 1200, 85, 229500, 2160}, {1680, 1050, 60, 146250, 2240}, {1680, 1050, 75, 187000, 2272},
    {1680, 1050, 85, 214750, 2288}, {1792, 1344, 60, 204750, 2448}, {1792, 1344, 75, 261000, 2456},
    {1856, 1392, 60, 218250, 2528}, {1856, 1392, 75, 288000, 2560}, {1920, 1080, 60, 148500, 2200},
    {1920, 1200, 60, 193250, 2592}, {1920, 1200, 75, 245250, 2608}, {1920, 1440, 60, 234000, 2600},
    {1920, 1440, 75, 297000, 2640}, {2048, 1152, 60, 162000, 2250}, {2560, 1600, 60, 348500, 3504},
    {3840, 2160, 60, 533250, 4000},
};

// Masks first, then shifts down. Callers shift the result up again to join it to a low byte; in
// those expressions << binds tighter than |.
ULONG Bits(UCHAR value, UCHAR mask, int shift) {
    return ULONG(value & mask) >> shift;
}

// The CVT vertical sync width by aspect ratio.
ULONG CvtVSync(ULONG width, ULONG height) {
    // Ratios are compared by cross-multiplying, which stays exact in integers: 1920 * 9 and 1080 *
    // 16 are both 17280, giving 5 lines. A near miss does not count: 1366x768 gives 12294 against
    // 12288 and falls through to 10.
    if (width * 3 == height * 4)
        return 4;
    if (width * 9 == height * 16)
        return 5;
    if (width * 10 == height * 16)
        return 6;
    if (width * 4 == height * 5 || width * 9 == height * 15)
        return 7;
    return 10;
}

// Written so that NaN, infinity, zero and negative results all fail. It must run before the
// rounding in Store, since such values have no meaningful integer form.
bool Plausible(double v) {
    return std::isfinite(v) && v > 0 && v < 4.0e9;
}

// The common exit of the table and the formulas: rounds both values to the nearest unit, or
// returns false and leaves *out untouched.
bool Store(double horizontalHz, double clockKhz, EDID_MODE_TIMING* out) {
    if (!Plausible(horizontalHz) || !Plausible(clockKhz))
        return false;
    out->HorizontalHz = static_cast<ULONG>(std::lround(horizontalHz));
    out->ClockKhz = static_cast<ULONG>(std::lround(clockKhz));
    return true;
}

} // namespace

bool EdidHeaderOk(const UCHAR* block) {
    return block && std::memcmp(block, kHeader, sizeof kHeader) == 0;
}

// The block's last byte is chosen so that all 128 bytes add up to a multiple of 256; the cast
// keeps the sum modulo 256. The caller must hold a whole block.
bool EdidChecksumOk(const UCHAR* block) {
    if (!block)
        return false;
    UCHAR sum = 0;
    for (ULONG i = 0; i < EDID_BLOCK_BYTES; ++i)
        sum = static_cast<UCHAR>(sum + block[i]);
    return sum == 0;
}

// On a zero clock *out is cleared and the result is false; on a null argument *out is not touched.
// The other fields are decoded only once the clock is known to be nonzero.
bool EdidReadDetailed(const UCHAR* d, EDID_DTD* out) {
    if (!d || !out)
        return false;
    EDID_DTD t{};
    // Low byte first, in 10 kHz units: bytes 01 1D give 0x1D01 = 7425, or 74.25 MHz.
    t.Clock10Khz = d[0] | ULONG{d[1]} << 8;
    if (t.Clock10Khz == 0) {
        *out = t;
        return false; // a display descriptor
    }
    // Active and blanking sizes have 12 bits: the low eight in a byte of their own, the high four
    // in a nibble shared by the pair. 1920 is 0x780, so d[2] holds 80 and the upper nibble of d[4]
    // holds 7.
    t.HActive = d[2] | Bits(d[4], 0xF0, 4) << 8;
    t.HBlank = d[3] | Bits(d[4], 0x0F, 0) << 8;
    t.VActive = d[5] | Bits(d[7], 0xF0, 4) << 8;
    t.VBlank = d[6] | Bits(d[7], 0x0F, 0) << 8;
    // Byte 11 holds the top two bits of all four sync values. The horizontal ones have 10 bits,
    // the vertical ones only 6, hence the shift by 4 instead of 8 below.
    t.HSyncOffset = d[8] | Bits(d[11], 0xC0, 6) << 8;
    t.HSyncWidth = d[9] | Bits(d[11], 0x30, 4) << 8;
    t.VSyncOffset = Bits(d[10], 0xF0, 4) | Bits(d[11], 0x0C, 2) << 4;
    t.VSyncWidth = Bits(d[10], 0x0F, 0) | Bits(d[11], 0x03, 0) << 4;
    t.HImageMm = d[12] | Bits(d[14], 0xF0, 4) << 8;
    t.VImageMm = d[13] | Bits(d[14], 0x0F, 0) << 8;
    const UCHAR flags = d[17];
    t.Interlaced = (flags & kFlagInterlaced) != 0;
    t.FrameHeight = t.Interlaced ? t.VActive * 2 : t.VActive;
    // The field rate: a progressive field has the descriptor's vertical active and blanking lines, an interlaced
    // one half a line more (its frame has 2 x (active + blanking) + 1 lines).
    const unsigned long long hTotal = t.HActive + t.HBlank, vLines = t.VActive + t.VBlank;
    // For 1080-line interlace with 2200 pixels per line and 540 + 22 lines per field, this is 2200
    // * 1125 = 2475000 pixels per frame. At 74.25 MHz the doubled clock below then gives 60000
    // mHz, the field rate.
    const unsigned long long total = t.Interlaced ? hTotal * (2 * vLines + 1) : hTotal * vLines;
    // A zero total would divide by zero, so both refresh fields stay 0. The product needs 64 bits:
    // 7425 * 10000 * 1000 is already about 7.4e10.
    if (total) {
        const unsigned long long milli =
            static_cast<unsigned long long>(t.Clock10Khz) * 10000ull * 1000ull * (t.Interlaced ? 2 : 1);
        t.RefreshMilliHz = static_cast<ULONG>((milli + total / 2) / total);
        // Rounding lets a 59.94 Hz timing (59940 mHz) count as 60 Hz, which is what the mode
        // comparisons further down match against.
        t.RefreshHz = (t.RefreshMilliHz + 500) / 1000;
    }
    // With other sync kinds the same flag bits do not give two separate polarities, so both stay
    // unknown.
    t.HPolarity = t.VPolarity = EDID_POLARITY_UNKNOWN;
    if ((flags & kSyncKindMask) == kSyncDigitalSeparate) {
        t.HPolarity = (flags & kHSyncPositive) ? EDID_POLARITY_POSITIVE : EDID_POLARITY_NEGATIVE;
        t.VPolarity = (flags & kVSyncPositive) ? EDID_POLARITY_POSITIVE : EDID_POLARITY_NEGATIVE;
    }
    *out = t;
    return true;
}

bool EdidReadStandard(const UCHAR* base, ULONG i, EDID_STANDARD* out) {
    if (!base || !out || i >= EDID_STANDARD_FIELDS)
        return false;
    const UCHAR first = base[EDID_STANDARD_BYTE + 2 * i];
    const UCHAR second = base[EDID_STANDARD_BYTE + 2 * i + 1];
    // 01 01 marks an unused field; a first byte of 00 is reserved (EDID 1.1 wrote 00 00 for unused fields).
    if (first <= 0x01)
        return false;
    EDID_STANDARD s{};
    // The byte holds width / 8 - 31: 0x61 is 97, and (97 + 31) * 8 = 1024.
    s.Width = (ULONG{first} + 31) * 8;
    s.AspectCode = static_cast<UCHAR>(second >> 6);
    // Aspect code 0 changed its meaning with EDID 1.3, so the same field of width 1280 reads as
    // 1280x800 from then on and as 1280x1280 before.
    const bool sixteenTen = base[EDID_VERSION_BYTE] > 1 || base[EDID_REVISION_BYTE] >= 3;
    switch (s.AspectCode) {
        case 0:
            s.Height = sixteenTen ? s.Width * 10 / 16 : s.Width;
            break;
        case 1:
            s.Height = s.Width * 3 / 4;
            break;
        case 2:
            s.Height = s.Width * 4 / 5;
            break;
        default:
            s.Height = s.Width * 9 / 16;
            break;
    }
    s.RefreshHz = first == kDmt1024x768At70[0] && second == kDmt1024x768At70[1]
                      ? kDmt1024x768At70Hz
                      : (second & kStandardRefreshMask) + kStandardRefreshBase;
    *out = s;
    return true;
}

// Bits 17 to 23 fail the bound test and index 11 fails the width test. The outputs are written
// only on success, and all three pointers must be valid.
bool EdidEstablishedMode(ULONG k, ULONG* width, ULONG* height, ULONG* refreshHz) {
    if (k >= sizeof kEstablished / sizeof kEstablished[0] || kEstablished[k].Width == 0)
        return false;
    *width = kEstablished[k].Width;
    *height = kEstablished[k].Height;
    *refreshHz = kEstablished[k].RefreshHz;
    return true;
}

// The lowest slot that holds a range-limits descriptor wins.
bool EdidReadRangeLimits(const UCHAR* base, EDID_RANGE* out) {
    for (ULONG i = 0; i < EDID_BASE_DESCRIPTORS; ++i)
        if (EdidReadRangeLimitsAt(base, i, out))
            return true;
    return false;
}

bool EdidReadRangeLimitsAt(const UCHAR* base, ULONG slot, EDID_RANGE* out) {
    if (!base || !out || slot >= EDID_BASE_DESCRIPTORS)
        return false;
    // The four slots start at bytes 54, 72, 90 and 108; the last one ends at byte 125, just before
    // the extension count.
    const UCHAR* d = base + EDID_FIRST_DESCRIPTOR + slot * EDID_DESCRIPTOR_SIZE;
    // A zero clock in the first two bytes is what separates a display descriptor from a detailed
    // timing, so the tag in byte 3 means something only after the zero test.
    if (d[0] || d[1] || d[2] || d[3] != EDID_TAG_RANGE_LIMITS)
        return false;
    // The offset flags are EDID 1.4's; earlier versions keep the byte reserved.
    const bool v14 = base[EDID_VERSION_BYTE] > 1 || base[EDID_REVISION_BYTE] >= 4;
    const UCHAR offsets = v14 ? d[kRangeOffsetFlags] : 0;
    EDID_RANGE r{};
    r.MinVerticalHz = d[kRangeMinV] + ((offsets & kOffsetMinVertical) ? kRateOffset : 0);
    r.MaxVerticalHz = d[kRangeMaxV] + ((offsets & kOffsetMaxVertical) ? kRateOffset : 0);
    r.MinHorizontalKhz = d[kRangeMinH] + ((offsets & kOffsetMinHorizontal) ? kRateOffset : 0);
    r.MaxHorizontalKhz = d[kRangeMaxH] + ((offsets & kOffsetMaxHorizontal) ? kRateOffset : 0);
    // The byte counts steps of 10 MHz: 17 becomes 170000 kHz.
    r.MaxClockKhz = d[kRangeClock] * 10000u;
    r.Support = d[kRangeSupport];
    // Bytes 12 and 15 carry the CVT fields only under this support code; with another code they
    // must not be read this way.
    if (r.Support == EDID_RANGE_CVT) {
        // Six bits of 0.25 MHz steps: a byte of 0x18 holds 6 steps, so 170000 kHz becomes 168500.
        // The comparison below keeps the unsigned subtraction from wrapping.
        const ULONG less = Bits(d[kCvtClockPrecision], 0xFC, 2) * kClockStepKhz;
        r.MaxClockKhz = r.MaxClockKhz > less ? r.MaxClockKhz - less : 0;
        r.ReducedBlanking = (d[kCvtBlanking] & kCvtReducedBlanking) != 0;
    }
    *out = r;
    return true;
}

// The first name descriptor is copied byte for byte, padding included. Without one, out is left as
// it was.
bool EdidReadProductName(const UCHAR* base, char out[14]) {
    if (!base || !out)
        return false;
    for (ULONG i = 0; i < EDID_BASE_DESCRIPTORS; ++i) {
        const UCHAR* d = base + EDID_FIRST_DESCRIPTOR + i * EDID_DESCRIPTOR_SIZE;
        if (d[0] || d[1] || d[2] || d[3] != EDID_TAG_PRODUCT_NAME)
            continue;
        ULONG n = 0;
        // The line feed ends the name early. A name that fills all 13 bytes has none, and the
        // terminator then lands in out[13], which is why the buffer needs 14.
        for (; n < kTextChars && d[kTextStart + n] != '\n'; ++n)
            out[n] = static_cast<char>(d[kTextStart + n]);
        out[n] = 0;
        return true;
    }
    return false;
}

LONG EdidFindExtension(const UCHAR* edid, ULONG length, UCHAR tag) {
    if (!edid || length < EDID_BLOCK_BYTES)
        return -1;
    // Counts whole blocks only: 300 bytes hold 2, so just block 1 is searched even if the base
    // block announces more.
    const ULONG held = length / EDID_BLOCK_BYTES;
    const ULONG announced = edid[EDID_EXTENSION_COUNT_BYTE];
    // Every announced block that the bytes hold, found by its own tag: a block map at block 1 only lists the tags
    // of the blocks after it.
    for (ULONG b = 1; b <= announced && b < held; ++b) {
        const UCHAR* block = edid + b * EDID_BLOCK_BYTES;
        // A block with the right tag but a bad checksum is passed over, and a later block with
        // that tag can still be found. The caller gets a block index, to be multiplied by 128 for
        // the byte offset.
        if (block[0] == tag && EdidChecksumOk(block))
            return static_cast<LONG>(b);
    }
    return -1;
}

bool EdidDmtTiming(ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out) {
    if (!out)
        return false;
    for (const DMT& m : kDmt)
        if (m.Width == width && m.Height == height && m.RefreshHz == refreshHz)
            return Store(double(m.ClockKhz) * 1000.0 / m.HTotal, m.ClockKhz, out);
    return false;
}

// Both branches estimate the line period from the time left after the minimum vertical blanking,
// build the totals from it, and cut the clock down to a 0.25 MHz step. The line rate is derived
// from that reduced clock, so the two stored values agree with each other.
bool EdidCvtTiming(ULONG width, ULONG height, ULONG refreshHz, bool reducedBlanking, EDID_MODE_TIMING* out) {
    if (!out || width == 0 || height == 0 || refreshHz == 0)
        return false;
    constexpr double kCell = 8, kMinVPorch = 3, kMinVBackPorch = 6, kClockStepMhz = 0.25;
    // CVT rounds the width down to whole 8-pixel cells, so 1366 is computed as 1360. The sync
    // width below still uses the width that was asked for.
    const double hPixels = std::floor(double(width) / kCell) * kCell;
    const double vLines = height;
    const double vSync = CvtVSync(width, height);
    double totalPixels, totalLines;
    if (reducedBlanking) {
        constexpr double kMinVBlankUs = 460, kHBlank = 160;
        // 1920x1080 at 60 Hz leaves about 15.006 us per line. That makes 31 blanking lines, 1111
        // lines in total and 2080 pixels per line, hence a clock of 138.5 MHz.
        const double hPeriodEst = (1000000.0 / refreshHz - kMinVBlankUs) / vLines;
        // Fails once a frame is no longer than the blanking time, which is from 2174 Hz up. The
        // negated form also stops a NaN.
        if (!(hPeriodEst > 0))
            return false;
        double vbi = std::floor(kMinVBlankUs / hPeriodEst) + 1;
        if (vbi < kMinVPorch + vSync + kMinVBackPorch)
            vbi = kMinVPorch + vSync + kMinVBackPorch;
        totalLines = vLines + vbi;
        totalPixels = hPixels + kHBlank;
    } else {
        constexpr double kMinVSyncBpUs = 550, kDutyOffset = 30, kDutyGradient = 300, kMinDuty = 20;
        // 1920x1080 at 60 Hz gives about 14.88 us per line. The duty is then about 25.5 percent,
        // the blanking 656 pixels and the total 2576, hence a clock of 173 MHz.
        const double hPeriodEst = (1.0 / refreshHz - kMinVSyncBpUs / 1000000.0) / (vLines + kMinVPorch) * 1000000.0;
        if (!(hPeriodEst > 0))
            return false;
        double vSyncBp = std::floor(kMinVSyncBpUs / hPeriodEst) + 1;
        if (vSyncBp < vSync + kMinVBackPorch)
            vSyncBp = vSync + kMinVBackPorch;
        totalLines = vLines + vSyncBp + kMinVPorch;
        double duty = kDutyOffset - kDutyGradient * hPeriodEst / 1000.0;
        // Above a line period of about 33.3 us the formula would drop under 20 percent; the floor
        // keeps enough horizontal blanking at low line rates.
        if (duty < kMinDuty)
            duty = kMinDuty;
        // Blanking is a multiple of two cells, 16 pixels, so that it splits into equal halves of
        // whole cells.
        const double hBlank = std::floor(hPixels * duty / (100 - duty) / (2 * kCell)) * 2 * kCell;
        totalPixels = hPixels + hBlank;
        const double clockMhz = kClockStepMhz * std::floor(totalPixels / hPeriodEst / kClockStepMhz);
        return Store(clockMhz * 1000000.0 / totalPixels, clockMhz * 1000.0, out);
    }
    // Here the horizontal blanking is a fixed 160 pixels, so the clock comes from refresh times
    // both totals and not from the estimated line period.
    const double clockMhz =
        kClockStepMhz * std::floor(double(refreshHz) * totalLines * totalPixels / 1000000.0 / kClockStepMhz);
    return Store(clockMhz * 1000000.0 / totalPixels, clockMhz * 1000.0, out);
}

bool EdidGtfTiming(ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out) {
    if (!out || width == 0 || height == 0 || refreshHz == 0)
        return false;
    constexpr double kCell = 8, kMinPorch = 1, kMinVSyncBpUs = 550, kDutyOffset = 30, kDutyGradient = 300;
    // GTF rounds to the nearest cell where CVT rounds down: 1366 becomes 1368 here.
    const double hPixels = std::round(double(width) / kCell) * kCell;
    const double vLines = height;
    const double hPeriodEst = (1.0 / refreshHz - kMinVSyncBpUs / 1000000.0) / (vLines + kMinPorch) * 1000000.0;
    if (!(hPeriodEst > 0))
        return false;
    const double vSyncBp = std::round(kMinVSyncBpUs / hPeriodEst);
    const double totalLines = vLines + vSyncBp + kMinPorch;
    const double fieldRateEst = 1000000.0 / (hPeriodEst * totalLines);
    // Rounding to whole lines shifts the estimated rate, so the period is scaled until the
    // requested refresh is met exactly. 1024x768 at 60 Hz has 795 lines, and the line rate becomes
    // 60 * 795 = 47700 Hz.
    const double hPeriod = hPeriodEst * fieldRateEst / refreshHz;
    const double duty = kDutyOffset - kDutyGradient * hPeriod / 1000.0;
    // A line period of 100 us or more brings the duty to 0 or below. This formula has no 20
    // percent floor, so such a mode fails.
    if (!(duty > 0 && duty < 100))
        return false;
    const double hBlank = std::round(hPixels * duty / (100 - duty) / (2 * kCell)) * 2 * kCell;
    const double totalPixels = hPixels + hBlank;
    return Store(1000000.0 / hPeriod, totalPixels / hPeriod * 1000.0, out);
}

// The order sets the precedence: the monitor's own timing overrides the table, and the table
// overrides the formulas. A null base skips the descriptors and the CVT choice and so ends at the
// table or GTF.
bool EdidModeTiming(const UCHAR* base, ULONG width, ULONG height, ULONG refreshHz, EDID_MODE_TIMING* out) {
    if (!out)
        return false;
    if (base) {
        for (ULONG i = 0; i < EDID_BASE_DESCRIPTORS; ++i) {
            EDID_DTD t;
            if (!EdidReadDetailed(base + EDID_FIRST_DESCRIPTOR + i * EDID_DESCRIPTOR_SIZE, &t) || t.Interlaced ||
                t.HActive != width || t.FrameHeight != height || t.RefreshHz != refreshHz)
                continue;
            const double clockKhz = double(t.Clock10Khz) * 10.0;
            // The first matching descriptor decides; its result is returned without trying the
            // table or a formula.
            return Store(clockKhz * 1000.0 / double(t.HActive + t.HBlank), clockKhz, out);
        }
    }
    if (EdidDmtTiming(width, height, refreshHz, out))
        return true;
    EDID_RANGE range{};
    // CVT needs a range-limits descriptor that names it; any other support code, or no such
    // descriptor, leads to GTF.
    if (base && EdidReadRangeLimits(base, &range) && range.Support == EDID_RANGE_CVT)
        return EdidCvtTiming(width, height, refreshHz, range.ReducedBlanking, out);
    return EdidGtfTiming(width, height, refreshHz, out);
}

bool EdidDeclaresMode(const UCHAR* base, ULONG width, ULONG height, ULONG refreshHz) {
    if (!base)
        return false;
    // Packs the three bytes so that bit 23 is byte 35 bit 7. Shifting 0x800000 right by k then
    // picks the bit that belongs to kEstablished[k].
    const ULONG established = ULONG{base[EDID_ESTABLISHED_BYTE]} << 16 | ULONG{base[EDID_ESTABLISHED_BYTE + 1]} << 8 |
                              base[EDID_ESTABLISHED_BYTE + 2];
    for (ULONG k = 0; k < 24; ++k) {
        ULONG w, h, r;
        // The order of the tests matters: w, h and r hold values only after EdidEstablishedMode
        // has returned true.
        if ((established & (0x800000u >> k)) && EdidEstablishedMode(k, &w, &h, &r) && w == width && h == height &&
            r == refreshHz)
            return true;
    }
    for (ULONG i = 0; i < EDID_STANDARD_FIELDS; ++i) {
        EDID_STANDARD s;
        if (EdidReadStandard(base, i, &s) && s.Width == width && s.Height == height && s.RefreshHz == refreshHz)
            return true;
    }
    for (ULONG i = 0; i < EDID_BASE_DESCRIPTORS; ++i) {
        EDID_DTD t;
        // Sizes must match exactly, while the refresh is compared after rounding to whole hertz,
        // so a 59.94 Hz descriptor declares the 60 Hz mode.
        if (EdidReadDetailed(base + EDID_FIRST_DESCRIPTOR + i * EDID_DESCRIPTOR_SIZE, &t) && !t.Interlaced &&
            t.HActive == width && t.FrameHeight == height && t.RefreshHz == refreshHz)
            return true;
    }
    return false;
}

// Both ends of each range are inclusive, and the kHz limits are scaled to Hz: a 48 kHz maximum
// rejects a line rate of 48363 Hz. Only the clock treats 0 as no limit; a zero maximum for either
// rate rejects any nonzero rate.
bool EdidTimingInRange(const EDID_RANGE& range, ULONG refreshHz, const EDID_MODE_TIMING& timing) {
    return refreshHz >= range.MinVerticalHz && refreshHz <= range.MaxVerticalHz &&
           timing.HorizontalHz >= range.MinHorizontalKhz * 1000u &&
           timing.HorizontalHz <= range.MaxHorizontalKhz * 1000u &&
           (range.MaxClockKhz == 0 || timing.ClockKhz <= range.MaxClockKhz);
}
