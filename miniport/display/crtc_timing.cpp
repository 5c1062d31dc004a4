// Timings the miniport computes itself: the generalized timing formula inside the monitor's range limits, written
// straight into a display controller's CRTC registers and pixel clock, and the comparisons and fits of the mode
// size against an output device's size that the device configuration uses.
//
// Everything from the monitor (the EDID's range-limits descriptor) is untrusted: a descriptor counts only with
// all three maxima set, and a formula result that is not a plausible timing is refused before anything is
// converted into the record or written to a register.
#include <bit>
#include <cmath>
#include <initializer_list>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

HW_DEVICE_EXTENSION* CrtcTimingHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// The index is the position of the lowest set bit, so callers pass one device bit; 0x200 gives
// index 9 before the modulo. The modulo keeps the index inside the array, even for 0, where
// countr_zero returns 32.
OUTPUT_DEVICE_RECORD& Record(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

ULONG Width(ULONG packed) {
    return packed >> 16;
}
ULONG Height(ULONG packed) {
    return packed & 0xFFFF;
}
// Width sits in the upper 16 bits and height in the lower: 640 x 480 packs to 0x028001E0. Masking
// the height keeps an oversized one from spilling into the width.
ULONG Pack(ULONG width, ULONG height) {
    return width << 16 | (height & 0xFFFF);
}
ULONG CurrentResolution(VIEW_EXTENSION* view) {
    return Pack(view->CurrentMode.Request.Width, view->CurrentMode.Request.Height);
}

// ---- EDID range limits
constexpr ULONG kEdidBytes = 128;
constexpr ULONG kEdidVersionByte = 18;
constexpr UCHAR kEdidVersion1 = 1;
constexpr ULONG kEdidFeatureByte = 24;
constexpr UCHAR kContinuousFrequency = 0x01;
// Starts of the four 18-byte descriptors in the EDID base block; the first one holds the preferred
// detailed timing when it begins with a pixel clock.
constexpr ULONG kDescriptorOffsets[] = {54, 72, 90, 108};
// The outputs whose EDID carries the monitor's limits, in the order they are looked at.
constexpr ULONG kLimitDevices[] = {DEVICE_CRT,  DEVICE_CRT2,  DEVICE_DVI,   DEVICE_DVI2,
                                   DEVICE_DVI3, DEVICE_HDMI1, DEVICE_HDMI2, DEVICE_HDMI3};

// ---- the formula's constants
constexpr double kCellPixels = 8;
constexpr double kMinFrontPorchLines = 1;
constexpr double kVSyncLines = 3;
constexpr double kHSyncPercent = 8;
constexpr double kMinVSyncBackPorchUs = 550;
// With the formula's default M = 600, C = 40, K = 128 and J = 20, the gradient comes to 300 and
// the offset to 30.
constexpr double kBlankingGradient = 300; // M' = K / 256 x M
constexpr double kBlankingOffset = 30;    // C' = (C - J) x K / 256 + J
// Largest value a USHORT field of the timing record can hold; Plausible applies it to the rates
// and the pixel clock too.
constexpr double kFieldLimit = 65535;
constexpr CHAR kNegative = '-';
constexpr CHAR kPositive = '+';

// Must pass before a double is converted to an integer, because converting a NaN or an
// out-of-range value is undefined in C++. Both ends, 0 and 65535, are accepted.
bool Plausible(double value) {
    return std::isfinite(value) && value >= 0 && value <= kFieldLimit;
}

// ---- CRTC registers (the first CRTC file, or the second behind SR26)
constexpr UCHAR kCr35TimingLocks = 0x30;
constexpr UCHAR kCrtcTimingCr11Protect = 0x80;

// Moves one bit of a count to its place in an overflow register: Bit(0x13F, 8, 1) gives 0x02.
UCHAR Bit(ULONG value, int bit, int to) {
    return static_cast<UCHAR>(((value >> bit) & 1) << to);
}

// Read-modify-write: only `bits` change.
void WriteBits(VIEW_EXTENSION* view, UCHAR index, UCHAR bits, UCHAR value) {
    const UCHAR old = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, index);
    // Bits of the value outside the mask are dropped, so callers can pass a full count and let the
    // mask cut it down.
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index, static_cast<UCHAR>((old & ~bits) | (value & bits)));
}
// The cast keeps only the low 8 bits; callers put the higher bits of a count in the overflow
// registers themselves.
void WriteCr(VIEW_EXTENSION* view, UCHAR index, ULONG value) {
    WriteIndexedRegister(view, REGISTER_CLASS_CR, index, static_cast<UCHAR>(value));
}

// The modes whose horizontal blank end is computed with an offset of 5 character clocks (2 for every other).
bool UsesWideBlankOffset(VIEW_EXTENSION* view) {
    const ULONG mode = CurrentResolution(view);
    return mode == Pack(640, 480) || mode == Pack(1280, 1024);
}
constexpr ULONG kWideBlankOffset = 5, kNarrowBlankOffset = 2;

// The three tests of a timing against the limits: truncated field rate, horizontal frequency and pixel clock / 10.
bool FitsLimits(const GTF_TIMING& t, const MONITOR_LIMITS& limits) {
    // The casts drop fractions, so a field rate of 75.9 Hz passes a 75 Hz limit. The pixel clock
    // is in MHz and the limit in steps of 10 MHz: 119 MHz counts as 11.
    return ULONG(t.FieldRate) <= limits.MaxVerticalRate && ULONG(t.HorizontalFrequency) <= limits.MaxHorizontalRate &&
           ULONG(t.PixelClock) / 10 <= limits.MaxPixelClock;
}

} // namespace

ULONG EdidFirstPixelClock(VIEW_EXTENSION* /*view*/, const UCHAR* edid) {
    if (!edid || edid[kEdidVersionByte] != kEdidVersion1)
        return 0;
    // Little-endian word in units of 10 kHz: bytes 0x64, 0x19 give 6500, which is 65 MHz. A
    // descriptor that holds no timing starts with two zero bytes and so gives 0.
    return ULONG(edid[kDescriptorOffsets[0]] | edid[kDescriptorOffsets[0] + 1] << 8);
}

// One larger axis is enough: 1280 x 720 exceeds 1024 x 768 by its width. Equal sizes do not
// exceed.
BOOLEAN ModeExceedsSize(ULONG a, ULONG b) {
    return Width(a) > Width(b) || Height(a) > Height(b);
}

// Fills the view's limits for FitModeToMonitorLimits and returns 1, or returns 0 when no usable
// descriptor is found. On 0 the three maxima keep their former values, so the result has to be
// checked before they are used.
ULONG ReadMonitorRangeLimits(VIEW_EXTENSION* view, ULONG secondController) {
    HW_DEVICE_EXTENSION* hw = CrtcTimingHw(view);
    MONITOR_LIMITS& limits = view->MonitorLimits;
    // Stored before any early return, because ProgramCrtcTiming picks the register file and the
    // clock from this number, which counts from 1.
    limits.Controller = secondController ? 2 : 1;
    const ULONG devices = hw->ControllerRecords[secondController ? 1 : 0].Devices;
    const UCHAR* edid = nullptr;
    // The search ends at the first listed device the controller drives; a later device is not
    // tried when that one's EDID turns out unusable.
    for (ULONG bit : kLimitDevices)
        if (devices & bit) {
            edid = Record(hw, bit).Edid;
            break;
        }
    if (!edid)
        return 0;
    static_assert(sizeof(OUTPUT_DEVICE_RECORD::Edid) == kEdidBytes);
    // An all-zero record passes the test of the first byte but fails the version test.
    if (edid[0] != 0x00 || edid[kEdidVersionByte] != kEdidVersion1 || !(edid[kEdidFeatureByte] & kContinuousFrequency))
        return 0;
    // The first range-limits descriptor with all three maxima (the formula divides by the horizontal rate), with
    // EDID 1.4's +255 offsets applied. One that says "range limits only" allows no formula timing.
    EDID_RANGE range{};
    for (ULONG slot = 0; slot < EDID_BASE_DESCRIPTORS; ++slot) {
        // A descriptor lacking one of the maxima is skipped and the search goes on, whereas the
        // range-limits-only case below ends it.
        if (!EdidReadRangeLimitsAt(edid, slot, &range) || !range.MaxVerticalHz || !range.MaxHorizontalKhz ||
            !range.MaxClockKhz)
            continue;
        if (range.Support == EDID_RANGE_LIMITS_ONLY)
            return 0;
        limits.MaxVerticalRate = range.MaxVerticalHz;
        limits.MaxHorizontalRate = range.MaxHorizontalKhz;
        // Converts kHz to steps of 10 MHz, the unit FitsLimits compares in: 170000 kHz becomes 17.
        limits.MaxPixelClock = range.MaxClockKhz / 10000;
        return 1;
    }
    return 0;
}

// Takes the rate as a field rate in Hz or a line rate in kHz, depending on rateKind. For 1024 x
// 768 at 60 Hz it gives 1344 pixels by 795 lines at about 64.1 MHz; the comments below follow that
// case. The output is written only on success.
BOOLEAN ComputeGtfTiming(double width, double height, double rate, ULONG rateKind, UCHAR /*margins*/,
                         GTF_TIMING* timing) {
    // The comparisons are written negated so that a NaN fails them as well. An infinite width or
    // height gets through here and is refused by the Plausible loop.
    if (!timing || !(rate > 0) || !(width > 0) || !(height > 0) || !std::isfinite(rate))
        return FALSE;
    // Horizontal timing is counted in cells of 8 pixels, so a width of 1366 becomes 1368.
    const double hPixels = RoundHalfUp(width / kCellPixels) * kCellPixels;
    double vSyncBp, totalLines, fieldRate, hPeriod, duty, horizontalFrequency;
    if (rateKind == GTF_RATE_FIELD) {
        const double hPeriodEst =
            (1 / rate - kMinVSyncBackPorchUs / 1000000) / (height + kMinFrontPorchLines) * 1000000;
        // At about 1818 Hz and above the whole field is no longer than the 550 microseconds set
        // aside for sync and back porch, which leaves no time for lines. The test also protects
        // the division below.
        if (!(hPeriodEst > 0))
            return FALSE;
        // The estimated line period is about 20.96 microseconds, so 550 / 20.96 rounds to 26 lines
        // and the total is 768 + 26 + 1 = 795.
        vSyncBp = RoundHalfUp(kMinVSyncBackPorchUs / hPeriodEst);
        totalLines = height + vSyncBp + kMinFrontPorchLines;
        const double fieldRateEst = 1000000 / (hPeriodEst * totalLines);
        // Rounding to whole lines shifted the field rate to about 60.02 Hz; scaling the line
        // period by that ratio brings it back to the requested 60.
        hPeriod = hPeriodEst * fieldRateEst / rate;
        fieldRate = 1000000 / (hPeriod * totalLines);
        duty = kBlankingOffset - kBlankingGradient * hPeriod / 1000;
        horizontalFrequency = 1000 / hPeriod;
    } else if (rateKind == GTF_RATE_HORIZONTAL) {
        // The line rate is given, so no estimate is needed: 48 kHz gives 26.4, rounded to 26
        // lines, and a field rate of 48 / 795 x 1000, about 60.4 Hz.
        vSyncBp = RoundHalfUp(kMinVSyncBackPorchUs * rate / 1000);
        totalLines = height + vSyncBp + kMinFrontPorchLines;
        fieldRate = rate / totalLines * 1000;
        // Same duty cycle formula as above with 1000 / rate put in for the period. At 10 kHz or
        // less the result is not positive and is refused below.
        duty = kBlankingOffset - kBlankingGradient / rate;
        hPeriod = 1000 / rate;
        horizontalFrequency = rate;
    } else {
        return FALSE;
    }
    // A duty cycle outside (0, 100) gives a blank of no or negative width, or divides by zero below.
    if (!(duty > 0 && duty < 100))
        return FALSE;
    // Rounded to a multiple of 16 pixels so that the back porch, half of the blank, is still whole
    // cells: 320 pixels of blank give 160 of back porch.
    const double hBlank = RoundHalfUp(hPixels * duty / ((100 - duty) * 2 * kCellPixels)) * 2 * kCellPixels;
    const double totalPixels = hPixels + hBlank;
    const double hBackPorch = RoundHalfUp(hBlank / 2 / kCellPixels) * kCellPixels;
    const double hSync = RoundHalfUp(kHSyncPercent / 100 * totalPixels / kCellPixels) * kCellPixels;
    // Pixels per microsecond, hence MHz.
    const double pixelClock = totalPixels / hPeriod;
    const double vBackPorch = vSyncBp - kVSyncLines;

    // The record's fields, each truncated toward zero; every one must be a plausible 16-bit value first.
    const double hTotal = totalPixels / kCellPixels, hActive = hPixels / kCellPixels;
    // Sync positions are counted back from the end of the line: 168 - (160 + 104) / 8 = 135 cells
    // for the start, and 168 - 20 = 148 for the end.
    const double hSyncStart = hTotal - (hBackPorch + hSync) / kCellPixels;
    const double hSyncEnd = hTotal - hBackPorch / kCellPixels;
    const double vSyncStart = totalLines - (kVSyncLines + vBackPorch);
    const double vSyncEnd = totalLines - vBackPorch;
    // The differences are tested as well as the positions, since a negative porch would wrap to a
    // large number in its USHORT field.
    for (double v : {hTotal, hActive, hSyncStart, hSyncEnd, hSyncStart - hActive, hSync / kCellPixels,
                     hBackPorch / kCellPixels, totalLines, height, vSyncStart, vSyncEnd, vSyncStart - height,
                     vBackPorch, fieldRate, horizontalFrequency, pixelClock})
        if (!Plausible(v))
            return FALSE;

    GTF_TIMING t{};
    t.HTotal = USHORT(hTotal);
    t.HActive = USHORT(hActive);
    t.HSyncStart = USHORT(hSyncStart);
    t.HSyncEnd = USHORT(hSyncEnd);
    t.HFrontPorch = USHORT(t.HSyncStart - t.HActive);
    t.HSyncWidth = USHORT(hSync / kCellPixels);
    t.HBackPorch = USHORT(hBackPorch / kCellPixels);
    t.VTotal = USHORT(totalLines);
    t.VActive = USHORT(height);
    t.VSyncStart = USHORT(vSyncStart);
    t.VSyncEnd = USHORT(vSyncEnd);
    t.VFrontPorch = USHORT(t.VSyncStart - t.VActive);
    t.VSyncLines = USHORT(kVSyncLines);
    t.VBackPorch = USHORT(vBackPorch);
    t.HPolarity = kNegative;
    t.VPolarity = kPositive;
    t.FieldRate = fieldRate;
    t.HorizontalFrequency = horizontalFrequency;
    t.PixelClock = pixelClock;
    *timing = t;
    return TRUE;
}

// Needs limits already read by ReadMonitorRangeLimits; a zero rate makes the formula refuse.
// Returns 0 with no register written when neither attempt fits.
ULONG FitModeToMonitorLimits(VIEW_EXTENSION* view, ULONG modeIndex) {
    if (!view->ModeList || modeIndex >= view->ModeCount)
        return 0;
    const VIDEO_MODE_INFORMATION& info = view->ModeList[modeIndex].Info;
    const MONITOR_LIMITS& limits = view->MonitorLimits;
    const double width = info.VisScreenWidth, height = info.VisScreenHeight;
    GTF_TIMING timing{};
    // The highest field rate is tried first. On a monitor limited to 75 Hz and 60 kHz, 1280 x 1024
    // would need about 80 kHz, so the second attempt runs at 60 kHz and ends near 56.7 Hz.
    if (ComputeGtfTiming(width, height, limits.MaxVerticalRate, GTF_RATE_FIELD, 0, &timing) &&
        FitsLimits(timing, limits))
        return ProgramCrtcTiming(view, &timing);
    if (ComputeGtfTiming(width, height, limits.MaxHorizontalRate, GTF_RATE_HORIZONTAL, 0, &timing) &&
        FitsLimits(timing, limits))
        return ProgramCrtcTiming(view, &timing);
    return 0;
}

// Writes the record without checking it, so it must come from a successful ComputeGtfTiming. The
// controller comes from the view's MonitorLimits.
ULONG ProgramCrtcTiming(VIEW_EXTENSION* view, const GTF_TIMING* timing) {
    HW_DEVICE_EXTENSION* hw = CrtcTimingHw(view);
    const GTF_TIMING& t = *timing;
    const bool second = view->MonitorLimits.Controller == 2;
    USHORT* sequencer = static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX));
    // SR26 decides which controller's CRTC file the CR accesses below reach, so it is switched
    // before CR35 is read.
    if (second)
        hw->PortIoOps.pfnWritePortUshort(sequencer, IndexDataWord(SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER));
    const UCHAR cr35 = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_35_TIMING_PROTECT);
    WriteCr(view, CR_35_TIMING_PROTECT, cr35 & ~kCr35TimingLocks);

    // Horizontal total, display end and blank start, with bit 8 of each in CR5D.
    const ULONG hTotal = t.HTotal - 5u, hEnd = t.HActive - 1u, hBlank = t.HActive;
    // The register holds the total less 5 character clocks: 168 is written as 163. Totals of 261
    // and more need the ninth bit in CR5D.
    WriteCr(view, CR_00_HORIZONTAL_TOTAL, hTotal);
    WriteBits(view, CR_5D_HORIZONTAL_OVERFLOW, 0x01, Bit(hTotal, 8, 0));
    WriteCr(view, CR_01_HORIZONTAL_DISPLAY_END, hEnd);
    WriteBits(view, CR_5D_HORIZONTAL_OVERFLOW, 0x02, Bit(hEnd, 8, 1));
    WriteCr(view, CR_02_START_HORIZONTAL_BLANKING, hBlank);
    WriteBits(view, CR_5D_HORIZONTAL_OVERFLOW, 0x04, Bit(hBlank, 8, 2));
    // Horizontal blank end: 6 bits, bits 0-4 in CR03 and bit 5 in CR05 bit 7.
    const ULONG k = UsesWideBlankOffset(view) ? kWideBlankOffset : kNarrowBlankOffset;
    // For the example 168 - 2 = 166 = 0xA6: the low five bits, 0x06, go to CR03 and bit 5, which
    // is set, becomes 0x80 in CR05.
    const ULONG blankEnd = (t.HActive + t.HFrontPorch + t.HSyncWidth + t.HBackPorch - k) & 0xFF;
    WriteBits(view, CR_03_END_HORIZONTAL_BLANKING, 0x1F, static_cast<UCHAR>(blankEnd));
    WriteBits(view, CR_05_END_HORIZONTAL_RETRACE, 0x80, Bit(blankEnd, 5, 7));
    // Horizontal sync start (bit 8 in CR5D bit 4) and end (5 bits).
    WriteCr(view, CR_04_START_HORIZONTAL_RETRACE, t.HSyncStart);
    WriteBits(view, CR_5D_HORIZONTAL_OVERFLOW, 0x10, Bit(t.HSyncStart, 8, 4));
    // The mask leaves bit 7 alone, which already holds bit 5 of the blank end: 148 = 0x94 is
    // stored as 0x14.
    WriteBits(view, CR_05_END_HORIZONTAL_RETRACE, 0x1F, static_cast<UCHAR>(t.HSyncEnd));

    // Vertical total: bits 8 and 9 in CR07, bit 10 in CR5E.
    const ULONG vTotal = t.VTotal - 2u;
    WriteCr(view, CR_06_VERTICAL_TOTAL, vTotal);
    // 795 - 2 = 793 = 0x319 has bits 8 and 9 set, so CR07 receives 0x21.
    WriteBits(view, CR_07_OVERFLOW, 0x21, Bit(vTotal, 8, 0) | Bit(vTotal, 9, 5));
    WriteBits(view, CR_5E_VERTICAL_OVERFLOW, 0x01, Bit(vTotal, 10, 0));
    // Vertical display end and blank start, both the last active line.
    const ULONG vEnd = t.VActive - 1u;
    WriteCr(view, CR_12_VERTICAL_DISPLAY_END, vEnd);
    WriteBits(view, CR_07_OVERFLOW, 0x42, Bit(vEnd, 8, 1) | Bit(vEnd, 9, 6));
    WriteBits(view, CR_5E_VERTICAL_OVERFLOW, 0x02, Bit(vEnd, 10, 1));
    WriteCr(view, CR_15_START_VERTICAL_BLANKING, vEnd);
    WriteBits(view, CR_07_OVERFLOW, 0x08, Bit(vEnd, 8, 3));
    // Bit 9 of the blank start lives in CR09, apart from bit 8 in CR07 and bit 10 in CR5E.
    WriteBits(view, CR_09_MAXIMUM_SCAN_LINE, 0x20, Bit(vEnd, 9, 5));
    WriteBits(view, CR_5E_VERTICAL_OVERFLOW, 0x04, Bit(vEnd, 10, 2));
    WriteCr(view, CR_16_END_VERTICAL_BLANKING, t.VActive + t.VFrontPorch + t.VSyncLines + t.VBackPorch - 2u);
    // Vertical sync start and end (4 bits).
    const ULONG vSync = t.VSyncStart;
    WriteCr(view, CR_10_VERTICAL_RETRACE_START, vSync);
    WriteBits(view, CR_07_OVERFLOW, 0x84, Bit(vSync, 8, 2) | Bit(vSync, 9, 7));
    WriteBits(view, CR_5E_VERTICAL_OVERFLOW, 0x10, Bit(vSync, 10, 4));
    // Only the low nibble is replaced, so the control bits in the upper half of CR11 survive.
    WriteBits(view, CR_11_VERTICAL_RETRACE_END, 0x0F, static_cast<UCHAR>(t.VSyncEnd));

    // The clock is passed in whole MHz, 64 for the example, while the register file of the chosen
    // controller is still selected.
    ApplyClock(view, view->MonitorLimits.Controller, ULONG(t.PixelClock));
    // Put back before SR26 changes, since the saved value belongs to the controller selected now.
    WriteCr(view, CR_35_TIMING_PROTECT, cr35);
    if (second)
        hw->PortIoOps.pfnWritePortUshort(sequencer, IndexDataWord(SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER));
    return 1;
}

// Returns 0 when both sizes agree. 1280 x 720 against 1024 x 768 sets the wider, shorter and
// other-shape flags together.
ULONG CompareModeWithDeviceSize(VIEW_EXTENSION* view, ULONG deviceSize) {
    const ULONG W = view->CurrentMode.Request.Width, H = view->CurrentMode.Request.Height;
    const ULONG w = Width(deviceSize), h = Height(deviceSize);
    ULONG flags = 0;
    if ((W > w && H < h) || (W < w && H > h))
        flags |= MODE_OTHER_SHAPE;
    if (H < h)
        flags |= MODE_SHORTER;
    else if (H > h)
        flags |= MODE_TALLER;
    if (W < w)
        flags |= MODE_NARROWER;
    else if (W > w)
        flags |= MODE_WIDER;
    return flags;
}

// Sets the display size of the controller that drives the device. Bits 23 and 22 of the flags,
// seen here as 0x80 and 0x40, ask for the vertical and the horizontal part. A device without a
// controller or a view changes nothing.
void ApplyDeviceDisplaySize(VIEW_EXTENSION* view, ULONG deviceBit, ULONG flags) {
    HW_DEVICE_EXTENSION* hw = CrtcTimingHw(view);
    ULONG controller = 0;
    while (controller < 2 && !(hw->ControllerRecords[controller].Devices & deviceBit))
        ++controller;
    if (controller == 2)
        return;
    VIEW_EXTENSION* driving = GetViewForDevice(view, deviceBit);
    if (!driving)
        return;
    const MODE_REQUEST& mode = driving->CurrentMode.Request;
    const ULONG bytesPerPixel = mode.BitsPerPixel / 8;
    ULONG W = mode.Width, H = mode.Height;
    UCHAR flagByte = static_cast<UCHAR>(flags >> 16);
    constexpr UCHAR kBothDirections = 0xC0;
    if (deviceBit == DEVICE_HDTV) {
        const ULONG output = Record(hw, DEVICE_HDTV).Resolution;
        const OUTPUT_SCALING_RECORD& o = hw->ControllerRecords[controller].Output;
        if (o.ScaledOutput && !(o.Flags & OUTPUT_SAME_TIMING)) {
            // A scaled output with a timing of its own shows the full output size; otherwise each
            // axis takes the smaller of mode and output.
            W = Width(output);
            H = Height(output);
        } else {
            W = W < Width(output) ? W : Width(output);
            H = H < Height(output) ? H : Height(output);
        }
        if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS)
            flagByte |= kBothDirections;
    } else if (deviceBit & (DEVICE_HDMI1 | DEVICE_HDMI2 | DEVICE_HDMI3)) {
        const ULONG maximum = Record(hw, deviceBit).MaxResolution;
        W = W < Width(maximum) ? W : Width(maximum);
        H = H < Height(maximum) ? H : Height(maximum);
        flagByte |= kBothDirections;
    }

    USHORT* sequencer = static_cast<USHORT*>(VgaRegisterAddress(hw, VGA_PORT_SR_INDEX));
    if (controller == 1)
        hw->PortIoOps.pfnWritePortUshort(sequencer, IndexDataWord(SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER));
    const UCHAR cr35 = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_35_TIMING_PROTECT);
    const UCHAR cr11 = ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_11_VERTICAL_RETRACE_END);
    WriteCr(view, CR_35_TIMING_PROTECT, cr35 & ~kCr35TimingLocks);
    // On VGA-compatible controllers this bit write-protects CR00 to CR07, so it is cleared before
    // the size registers are touched.
    WriteCr(view, CR_11_VERTICAL_RETRACE_END, cr11 & ~kCrtcTimingCr11Protect);
    if (flagByte & 0x80) {
        if (deviceBit == DEVICE_TV)
            SetCrtcVBlankStart(view, H);
        else
            SetCrtcVDisplayEnd(view, H);
    }
    if (flagByte & 0x40) {
        SetCrtcHDisplayEnd(view, W / 8);
        if (ChipBehaviourOf(hw->ChipType).EngineFetchCount) {
            // The fetch count is in units that depend on the depth: a width of 1024 gives 32 at 8
            // bits per pixel and 128 at the other depths. Bits 8 to 10 go to CR90.
            const ULONG m = bytesPerPixel == 1 ? (W + 31) / 32 : W / 8;
            WriteBits(view, CR_90_FETCH_HIGH, 0x07, static_cast<UCHAR>(m >> 8));
            WriteCr(view, CR_91_FETCH_LOW, m);
        }
    }
    // Both registers are restored while their own controller is still selected; the last write
    // then leaves the first file selected.
    WriteCr(view, CR_11_VERTICAL_RETRACE_END, cr11);
    WriteCr(view, CR_35_TIMING_PROTECT, cr35);
    hw->PortIoOps.pfnWritePortUshort(sequencer, IndexDataWord(SR_26_CRTC_SELECT, SR26_FIRST_CONTROLLER));
}

void UpdateDeviceModeSizes(VIEW_EXTENSION* view, ULONG devices) {
    HW_DEVICE_EXTENSION* hw = CrtcTimingHw(view);
    const ULONG mode = CurrentResolution(view);
    // Without a mode and without the mode-set flag there is no size worth recording, so the
    // records keep their old one.
    if (mode == 0 && view->ModeSetFlag == 0)
        return;
    for (ULONG bit : {DEVICE_CRT, DEVICE_CRT2})
        if (devices & bit)
            Record(hw, bit).ShownResolution = mode;
    for (ULONG bit : {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3})
        if (devices & bit) {
            const ULONG maximum = Record(hw, bit).MaxResolution;
            // Packed sizes compare by width first and by height only at equal widths: 1600 x 1200
            // on a 1280 x 1024 device is recorded as 1280 x 1024.
            Record(hw, bit).ShownResolution = mode < maximum ? mode : maximum;
        }
}
