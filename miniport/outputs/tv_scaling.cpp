// TV and HDTV scaling: the fit of the desktop mode into the output mode (full, visible and narrowest sizes, the
// pixels per contraction level and the levels), and the registry value names of the TV settings, which carry
// the device, the TV standard and the output mode.
//
// Sizes come from the view's mode and the record's output mode; a size of 0 (a view without a mode, an output
// mode not set) leaves the record as it is, so no fit divides by zero. Rounding adds 0.5 in extended precision
// and truncates.
#include <algorithm>
#include <cstdint>

#include "miniport/core/kernel_services.h"
#include "miniport/outputs/output_services.h"

namespace {

constexpr ULONG kViewFlagFixedSteps = 0x80000; // both steps are 2 pixels
constexpr float kFixedStep = 2.0f;

// Horizontal step search: the step is halved while half of it stays at least this many pixels.
constexpr ULONG kSmallestHalvedStep = 10;
constexpr ULONG kStepDivisionsWide = 16;
constexpr ULONG kStepDivisionsNarrow = 8;
constexpr ULONG kNarrowWidth = 720; // an output this wide divides its step by three
constexpr ULONG kWideWidth = 1920;  // an output this wide with a desktop of at least kWideDesktop keeps 14 steps
constexpr ULONG kWideDesktop = 1600;
constexpr ULONG kWideSteps = 14;

// TV kind: a quarter of the width, in multiples of 32 (96 for 720x480), in eight levels.
constexpr ULONG kTvRangeAlignment = 0x1F;
constexpr ULONG kTv720RangeMultiple = 96;
constexpr ULONG kTvLevels = 8;
constexpr ULONG kTvDefaultLevel = 6;
constexpr ULONG kTv640DefaultLevel = 7;
constexpr ULONG kNtscLast = 1; // standards 0 and 1 are NTSC, 2 to 7 PAL
constexpr ULONG kPalLast = 7;
constexpr ULONG kMode640x480 = 640u << 16 | 480u;
constexpr ULONG kMode720x480 = 720u << 16 | 480u;

ULONG Round(long double x) {
    const long double r = x + 0.5L;
    if (!(r > 0.0L))
        return 0;
    if (r >= 4294967295.0L)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(r);
}

ULONG Trunc(float x) {
    if (!(x > 0.0f))
        return 0;
    if (x >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(x);
}

// The contraction set in use: the shrink set in shrink mode, else the normal one.
TV_CONTRACTION_SET& SetInUse(DEVICE_SETTINGS_RECORD* record) {
    return record->ShrinkFlag ? record->ShrinkContraction : record->Contraction;
}

// Levels of the set the fit fills (maximum and current in each direction) from the sizes and steps.
void LevelsFromSizes(DEVICE_SETTINGS_RECORD* record) {
    TV_CONTRACTION_SET& set = record->ShrinkContraction;
    const long double hs = record->HorizontalStep, vs = record->VerticalStep;
    set.MaximumHorizontalLevel = Round(record->HorizontalRange / hs);
    set.DefaultHorizontalLevel = Round((static_cast<long double>(record->VisibleWidth) - record->HorizontalBase) / hs);
    set.MaximumVerticalLevel = Round(record->VerticalRange / vs);
    set.DefaultVerticalLevel = Round((static_cast<long double>(record->VisibleHeight) - record->VerticalBase) / vs);
}

ULONG Minus(ULONG a, ULONG b) {
    return a > b ? a - b : 0;
}

void FitHdtv(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record, ULONG a, ULONG b, ULONG r, ULONG s) {
    const uint64_t a64 = a, b64 = b;
    // A desktop at least as wide as the output counts as not contracted, also when it is lower than the output.
    if (a < r) {
        if (r >= a && s >= b) {
            record->FullHeight = s;
            record->VisibleHeight = b;
            record->FullWidth = static_cast<ULONG>(std::min<uint64_t>(a64 * s / b64, r));
            record->VisibleWidth = a;
        } else {
            record->FullWidth = r;
            record->VisibleWidth = std::min(r, a);
            record->FullHeight = static_cast<ULONG>(std::min<uint64_t>(b64 * r / a64, 0xFFFFFFFFu));
            record->VisibleHeight = b;
        }
    } else {
        record->FullWidth = record->VisibleWidth = r;
        record->FullHeight = record->VisibleHeight = s;
    }
    TvComputeScaleStep(view, record);
    record->HorizontalRange = Minus(record->FullWidth, record->HorizontalBase);
    record->VerticalRange = static_cast<ULONG>(b64 * record->HorizontalRange / a64);
    record->VerticalBase = Minus(record->FullHeight, record->VerticalRange);
    record->VerticalStep = static_cast<float>(b) * record->HorizontalStep / static_cast<float>(a);
    if (r >= a && s >= b && SetInUse(record).Status == 0) {
        record->FullWidth = r;
        record->HorizontalRange = Minus(r, record->HorizontalBase);
    }
    if (view->ViewFlags & kViewFlagFixedSteps)
        record->HorizontalStep = record->VerticalStep = kFixedStep;
    LevelsFromSizes(record);
    const TV_CONTRACTION_SET& set = record->ShrinkContraction;
    record->HorizontalLevelsLeft = Minus(set.MaximumHorizontalLevel, set.DefaultHorizontalLevel);
    record->VerticalLevelsLeft = Minus(set.MaximumVerticalLevel, set.DefaultVerticalLevel);
    if (a < r && s < b)
        record->VerticalLevelsLeft = 0;
}

void FitTv(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record, ULONG a, ULONG b, ULONG r, ULONG s) {
    record->FullWidth = r;
    ULONG range = (r / 4) & ~kTvRangeAlignment;
    if (record->Resolution == kMode720x480)
        range = (range + kTv720RangeMultiple - 1) / kTv720RangeMultiple * kTv720RangeMultiple;
    record->HorizontalRange = range;
    record->HorizontalBase = Minus(r, range);
    record->HorizontalStep = static_cast<float>(range / kTvLevels);
    record->FullHeight = s;
    record->VerticalRange = static_cast<ULONG>(static_cast<uint64_t>(b) * range / a);
    record->VerticalBase = Minus(s, record->VerticalRange);
    record->VerticalStep = static_cast<float>(record->VerticalRange / kTvLevels);

    TV_CONTRACTION_SET& set = record->ShrinkContraction;
    set.MaximumHorizontalLevel = set.MaximumVerticalLevel = kTvLevels;
    set.DefaultHorizontalLevel = set.DefaultVerticalLevel = kTvDefaultLevel;
    if (record->Resolution == kMode640x480) {
        set.DefaultHorizontalLevel = record->TvType <= kNtscLast ? kTv640DefaultLevel : kTvDefaultLevel;
        set.DefaultVerticalLevel = kTv640DefaultLevel;
    }
    record->VisibleWidth = Trunc(set.DefaultHorizontalLevel * record->HorizontalStep) + record->HorizontalBase;
    record->VisibleHeight = Trunc(set.DefaultVerticalLevel * record->VerticalStep) + record->VerticalBase;
    if (view->ViewFlags & kViewFlagFixedSteps)
        record->HorizontalStep = record->VerticalStep = kFixedStep;
    LevelsFromSizes(record);
}

// Appends text to the name, keeping the terminator inside `capacity` characters; false when it did not fit.
bool Append(WCHAR* name, ULONG capacity, const char* text) {
    ULONG length = 0;
    while (length < capacity && name[length] != 0)
        ++length;
    for (; *text; ++text) {
        if (length + 1 >= capacity)
            return false;
        name[length++] = static_cast<WCHAR>(*text);
    }
    if (length < capacity)
        name[length] = 0;
    return true;
}

bool AppendDecimal(WCHAR* name, ULONG capacity, ULONG value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[12];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = 0;
    return Append(name, capacity, text);
}

bool AppendSize(WCHAR* name, ULONG capacity, ULONG width, ULONG height) {
    return AppendDecimal(name, capacity, width) && Append(name, capacity, ".") && AppendDecimal(name, capacity, height);
}

} // namespace

void TvComputeScaleStep(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    const ULONG a = view->CurrentMode.Request.Width, b = view->CurrentMode.Request.Height;
    const ULONG r = record->ModeWidth, s = record->ModeHeight;
    ULONG step = Minus(record->FullWidth, record->VisibleWidth);
    ULONG limit = kStepDivisionsWide;
    if (step == 0) {
        step = record->FullWidth / 8;
        limit = kStepDivisionsNarrow;
    }
    // A third of a step below 3 would be 0, and no base could be found with it.
    if (r == kNarrowWidth && a >= r && b >= s && step >= 3)
        step /= 3;
    for (ULONG n = 1; step / 2 >= kSmallestHalvedStep && n < limit; n *= 2)
        step /= 2;
    record->HorizontalStep = static_cast<float>(step);
    const ULONG eighth = record->VisibleWidth / 8;
    // The smallest k with k * step at least an eighth of the visible width (the step is a whole number).
    const ULONG k = step == 0 ? 0 : (eighth + step - 1) / step;
    record->HorizontalBase =
        static_cast<ULONG>(std::max<int64_t>(int64_t(record->VisibleWidth) - int64_t(k) * step, 0));
    if (r == kWideWidth && a >= kWideDesktop)
        record->HorizontalBase =
            static_cast<ULONG>(std::max<int64_t>(int64_t(record->VisibleWidth) - int64_t(kWideSteps) * step, 0));
}

void TvFitModeToOutput(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    for (DISPLAY_CONTROLLER_RECORD& c : hw->ControllerRecords)
        c.Output.Flags &= ~OUTPUT_SCALING_BIT27;
    const ULONG r = record->Resolution >> 16, s = record->Resolution & 0xFFFF;
    record->ModeWidth = r;
    record->ModeHeight = s;
    const ULONG a = view->CurrentMode.Request.Width, b = view->CurrentMode.Request.Height;
    if (a == 0 || b == 0 || r == 0 || s == 0)
        return;
    if (record->Kind == DEVICE_SETTINGS_HDTV)
        FitHdtv(view, record, a, b, r, s);
    else if (record->Kind == DEVICE_SETTINGS_TV)
        FitTv(view, record, a, b, r, s);
}

BOOLEAN TvBuildValueName(VIEW_EXTENSION*, const DEVICE_SETTINGS_RECORD* record, WCHAR* name, ULONG capacity) {
    const bool tv = record->Kind == DEVICE_SETTINGS_TV;
    bool fits = Append(name, capacity, tv ? "TV" : "HDTV");
    if (tv && record->TvType <= kNtscLast)
        fits = fits && Append(name, capacity, "NTSC");
    else if (tv && record->TvType <= kPalLast)
        fits = fits && Append(name, capacity, "PAL");
    return fits && AppendSize(name, capacity, record->Resolution >> 16, record->Resolution & 0xFFFF);
}

BOOLEAN TvBuildModeValueName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, WCHAR* name, ULONG capacity) {
    if (!TvBuildValueName(view, record, name, capacity))
        return FALSE;
    if (!record->ShrinkFlag)
        return TRUE;
    return AppendSize(name, capacity, view->CurrentMode.Request.Width, view->CurrentMode.Request.Height);
}

namespace {

// Controller flags of the scaler's modes (set by the display services).
constexpr ULONG kScalerModeA = 0x2000000;
constexpr ULONG kScalerModeB = 0x4000000;
constexpr ULONG kScalerModeC = OUTPUT_SCALING_BIT27;
constexpr ULONG kScalerVerticalFixed = kScalerModeA | kScalerModeB | kScalerModeC;

ULONG ControllerFlags(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    return view->HwDeviceExtension->ControllerRecords[record->Iga & 1].Output.Flags;
}

bool StepsUsable(const DEVICE_SETTINGS_RECORD* record) {
    return record->HorizontalStep > 0.0f && record->VerticalStep > 0.0f;
}

// Truncation toward zero of a finite value, as a signed 64-bit number.
int64_t TruncSigned(long double x) {
    if (!(x > -9.0e18L && x < 9.0e18L))
        return x > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(x);
}

} // namespace

ULONG TvComputePositionLimit(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    const ULONG flags = ControllerFlags(view, record);
    if ((flags & (kScalerModeC | kScalerModeA)) != (kScalerModeC | kScalerModeA))
        return record->ShrinkContraction.MaximumVerticalLevel;
    if (flags & kScalerModeB)
        return 0;
    if (!(record->VerticalStep > 0.0f))
        return 0;
    return Round((static_cast<long double>(record->ModeHeight) - record->VerticalBase) / record->VerticalStep);
}

ULONG TvComputePositionRange(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!StepsUsable(record))
        return 0;
    const TV_CONTRACTION_SET& set = record->ShrinkContraction;
    const int64_t a = 2 * std::max<int64_t>(int64_t(set.MaximumHorizontalLevel) - set.HorizontalLevel, 0);
    const int64_t rawH =
        TruncSigned((2.0L * record->HorizontalCentre - record->ModeWidth + record->FullWidth - record->HorizontalBase) /
                        record->HorizontalStep -
                    set.HorizontalLevel + 0.5L);
    const int64_t c =
        2 * std::max<int64_t>(int64_t(TvComputePositionLimit(view, record)) - int64_t(set.VerticalLevel), 0);
    const int64_t rawV = TruncSigned((2.0L * record->VerticalCentre - record->VerticalBase) / record->VerticalStep -
                                     set.VerticalLevel + 0.5L);
    const int64_t h = std::clamp<int64_t>(rawH, 0, a), v = std::clamp<int64_t>(rawV, 0, c);
    record->HorizontalPositionLevel = static_cast<ULONG>(h);
    record->VerticalPositionLevel = static_cast<ULONG>(v);
    record->HorizontalRemaining = static_cast<ULONG>(a - h);
    record->VerticalRemaining = static_cast<ULONG>(c - v);
    if ((ControllerFlags(view, record) & kScalerVerticalFixed) == kScalerVerticalFixed)
        record->VerticalPositionLevel = record->VerticalRemaining = 0;
    return rawH <= a && rawV <= c ? 1 : 0;
}

void TvPositionFromLevels(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!StepsUsable(record))
        return;
    const TV_CONTRACTION_SET& set = record->ShrinkContraction;
    const int64_t h = int64_t(record->ModeWidth) +
                      Round((static_cast<long double>(record->HorizontalPositionLevel) + set.HorizontalLevel) *
                            record->HorizontalStep) -
                      record->FullWidth + record->HorizontalBase;
    const int64_t v = int64_t(Round((static_cast<long double>(record->VerticalPositionLevel) + set.VerticalLevel) *
                                    record->VerticalStep)) +
                      record->VerticalBase;
    record->HorizontalCentre = static_cast<ULONG>(std::clamp<int64_t>(h, 0, 0x1FFFFFFFEll) / 2);
    record->VerticalCentre = static_cast<ULONG>(std::clamp<int64_t>(v, 0, 0x1FFFFFFFEll) / 2);
    if ((ControllerFlags(view, record) & kScalerVerticalFixed) == kScalerVerticalFixed)
        record->VerticalCentre = record->ModeHeight / 2;
}
