// TV and HDTV contraction and position: the controller's TV timing words, the contraction status and factor,
// and the picture position, each kept in the registry under a name that carries the device, the TV standard and
// the output mode, and sent through the display hardware operations.
//
// The set in use is the shrink contraction set while the controller's scaler shrinks the desktop (shrink mode),
// else the normal set. Amounts and stored values come from outside: the position arithmetic is done in 64 bits,
// so that sums near the 32-bit limits are refused or clamped, never wrapped, and nothing divides by a step of 0.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// Stands for "nothing done" in this code: the caller's record did not resolve, a value name did
// not fit, or the hardware operation is absent. Callers here test only for zero or non-zero.
constexpr ULONG kNotFound = 87;
// Counts the terminator, so a finished name has at most 95 characters.
constexpr ULONG kNameCapacity = 96;

// Requests of the TV controls: 1 the current value, 3 the encoder's default.
constexpr UCHAR kAskCurrent = 1;
// Both requests return a status. When it is 0, the callers below take the answer from the record's
// OverscanEnable, not from the return value.
constexpr UCHAR kAskDefault = 3;

constexpr ULONG kTvClassDevices = DEVICE_TV | DEVICE_HDTV;
constexpr ULONG kRotations = 4;

// Timing words of the controller record.
enum TimingWord : ULONG {
    // The first eight words must stay in horizontal/vertical pairs at even and odd indexes,
    // because a quarter turn swaps words 0-1, 2-3, 4-5 and 6-7 by index alone.
    kVisibleWidth,
    kVisibleHeight,
    kCentreX,
    kCentreY,
    kModeWidth,
    kModeHeight,
    kOutputTimingHigh,
    kOutputTimingLow,
    // This pair is chosen from a table by rotation, so it stays outside the quarter-turn swap.
    kRotatedX,
    kRotatedY,
};

HW_DEVICE_EXTENSION* PositionHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}
bool IsTv(const DEVICE_SETTINGS_RECORD* record) {
    return record->Kind == DEVICE_SETTINGS_TV;
}
bool Shrink(const DEVICE_SETTINGS_RECORD* record) {
    return record->ShrinkFlag != 0;
}
// Returns a reference into the record, chosen from ShrinkFlag at the time of the call. A reference
// kept across a change of that flag still points at the earlier set.
TV_CONTRACTION_SET& InUse(DEVICE_SETTINGS_RECORD* record) {
    return Shrink(record) ? record->ShrinkContraction : record->Contraction;
}
// The mask keeps the index within the two controller records whatever Iga holds.
DISPLAY_CONTROLLER_RECORD& Controller(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    return PositionHw(view)->ControllerRecords[record->Iga & 1];
}
// Asks the controller's output record, while Shrink asks the settings record. The two are separate
// fields: this one governs the centre values, Shrink chooses the contraction set.
bool ScalerOn(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    return Controller(view, record).Output.ScaledOutput != 0;
}
// The comparisons are false for a NaN step as well as for zero and negative ones, so all of these
// count as unusable.
bool PositionStepsUsable(const DEVICE_SETTINGS_RECORD* record) {
    return record->HorizontalStep > 0.0f && record->VerticalStep > 0.0f;
}

// The caller's variable is written only on success, so its initial value survives a missing or
// unreadable registry value.
ULONG ReadDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG* value) {
    ULONG v = 0;
    const ULONG status = ReadAdapterRegistryParameter(view, name, 0, CopyDwordRegistryValue, &v);
    if (status == 0)
        *value = v;
    return status;
}
ULONG WriteDword(VIEW_EXTENSION* view, const WCHAR* name, ULONG value) {
    return WriteAdapterRegistryParameter(view, name, REG_DWORD, &value, sizeof value);
}

// A value name: a lead text, the TV settings' suffix (with the desktop size in the mode form) and a tail.
struct PositionValueName {
    // The zero fill matters: the first append looks for the terminator and must find it at index
    // 0.
    WCHAR text[kNameCapacity] = {};
    bool fits = true;
};
// Appends at the current terminator, widening each character. When the capacity is reached it
// answers false and may leave part of the text behind, so a name must not be used without testing
// its result.
bool PositionAppendText(PositionValueName& name, const char* text) {
    ULONG length = 0;
    while (length < kNameCapacity && name.text[length] != 0)
        ++length;
    for (; *text; ++text) {
        if (length + 1 >= kNameCapacity)
            return false;
        name.text[length++] = static_cast<WCHAR>(*text);
    }
    name.text[length] = 0;
    return true;
}
// The parts are joined in order and the first failure stops the chain. The outcome is kept in
// `fits`, so a name can be passed straight to ReadNamed or WriteNamed, which do the test.
PositionValueName BuildName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, const char* lead, bool modeForm,
                            const char* tail = "") {
    PositionValueName name;
    name.fits = PositionAppendText(name, lead) &&
                (modeForm ? TvBuildModeValueName(view, record, name.text, kNameCapacity)
                          : TvBuildValueName(view, record, name.text, kNameCapacity)) &&
                PositionAppendText(name, tail);
    return name;
}
// A name that did not fit never reaches the registry, since a shortened one could address a
// different value.
ULONG ReadNamed(VIEW_EXTENSION* view, const PositionValueName& name, ULONG* value) {
    return name.fits ? ReadDword(view, name.text, value) : kNotFound;
}
ULONG WriteNamed(VIEW_EXTENSION* view, const PositionValueName& name, ULONG value) {
    return name.fits ? WriteDword(view, name.text, value) : kNotFound;
}

// Each mode has its own factor value: the tail keeps a shrink factor from overwriting the normal
// one for the same device, standard and desktop size.
PositionValueName FactorName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    return BuildName(view, record, "ContractionFactor", true, Shrink(record) ? "Shrinked" : "");
}
// Here the tail separates two kinds of data: the plain name holds the hardware position, the
// "Shrinked" name holds the scaler's centre. The caller therefore picks it, not ShrinkFlag.
PositionValueName PositionName(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record, bool shrinked) {
    return BuildName(view, record, "Position", true, shrinked ? "Shrinked" : "");
}

// Rounds halves up and saturates: 2.5 gives 3, 2.4 gives 2, a negative value gives 0 and a huge
// one 0xFFFFFFFF.
ULONG PositionRound(long double x) {
    const long double r = x + 0.5L;
    // Written as a negation so that NaN also lands here instead of reaching the cast.
    if (!(r > 0.0L))
        return 0;
    if (r >= 4294967295.0L)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(r);
}
// Truncation toward zero of a finite value, as a signed 64-bit number.
int64_t PositionTruncSigned(long double x) {
    // Converting a floating value outside the 64-bit range is undefined, so the limits are tested
    // first, slightly inside the range. NaN fails the test too and gives INT64_MIN.
    if (!(x > -9.0e18L && x < 9.0e18L))
        return x > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(x);
}
ULONG ClampWord(int64_t x) {
    return static_cast<ULONG>(std::clamp<int64_t>(x, 0, 0xFFFFFFFFll));
}

// The hardware position of the record's device: written from, or read into, its current position.
void WriteHardwarePosition(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    // The restore operations write to the hardware and the save operations read from it: the
    // encoder pair for a TV, the sequencer pair for HDTV. An operation the table lacks is skipped
    // without an error.
    const DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    if (IsTv(record) && ops.pfnRestoreTvEncoderRegisters)
        ops.pfnRestoreTvEncoderRegisters(view);
    else if (!IsTv(record) && ops.pfnRestoreTvSequencerState)
        ops.pfnRestoreTvSequencerState(view);
}
void ReadHardwarePosition(VIEW_EXTENSION* view, const DEVICE_SETTINGS_RECORD* record) {
    const DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    if (IsTv(record) && ops.pfnSaveTvEncoderRegisters)
        ops.pfnSaveTvEncoderRegisters(view);
    else if (!IsTv(record) && ops.pfnSaveTvSequencerState)
        ops.pfnSaveTvSequencerState(view);
}

ULONG OverscanFlag(VIEW_EXTENSION* view, UCHAR request) {
    auto op = view->DisplayHwOps.pfnGetTvOverscanFlag;
    return op ? op(view, request) : kNotFound;
}
ULONG GetOverscan(VIEW_EXTENSION* view, UCHAR request, ULONG kind) {
    auto op = view->DisplayHwOps.pfnGetTvOverscan;
    return op ? op(view, request, kind) : kNotFound;
}
ULONG SetOverscan(VIEW_EXTENSION* view) {
    auto op = view->DisplayHwOps.pfnSetTvOverscan;
    return op ? op(view) : kNotFound;
}

// The position set's ranges as the encoder operations give them, made symmetric about their defaults.
void Symmetric(ULONG& minimum, ULONG& def, ULONG& maximum) {
    // The distance used is the smaller one from the default to either end, at least 0. For example
    // 10, 30, 100 has distances 20 and 70, so the range becomes 10 to 50. A default outside its
    // range collapses the range to the default itself.
    const int64_t d =
        std::max<int64_t>(std::min<int64_t>(int64_t(maximum) - int64_t(def), int64_t(def) - int64_t(minimum)), 0);
    maximum = ClampWord(int64_t(def) + d);
    minimum = ClampWord(int64_t(def) - d);
}

// Declared ahead because SetContractionFactor calls SetPosition, which is defined further down.
ULONG LoadContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG SetContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG LoadPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);
ULONG SetPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record);

} // namespace

// The TV or HDTV settings record a caller's record names (see output_services.h); null for another record.
DEVICE_SETTINGS_RECORD* TvSettingsOfRecord(VIEW_EXTENSION* view, PVOID record) {
    // Accepts a settings record, a device record, a controller record or a controller's output
    // record. The first two leave Iga as it was; the controller forms set it.
    if (!view || !record)
        return nullptr;
    HW_DEVICE_EXTENSION* hw = PositionHw(view);
    for (ULONG kind : {DEVICE_SETTINGS_TV, DEVICE_SETTINGS_HDTV}) {
        DEVICE_SETTINGS_RECORD* settings = &hw->DeviceSettings[kind];
        const ULONG bit = kind == DEVICE_SETTINGS_TV ? DEVICE_TV : DEVICE_HDTV;
        // Device records are indexed by the bit number of the device flag, hence the count of
        // trailing zeros.
        if (record == settings || record == &hw->DeviceRecords[std::countr_zero(bit)]) {
            // Kind is refreshed on every match because IsTv and the operations called later depend
            // on it.
            settings->Kind = kind;
            return settings;
        }
    }
    for (ULONG i = 0; i < 2; ++i) {
        DISPLAY_CONTROLLER_RECORD& c = hw->ControllerRecords[i];
        if (record != &c.Output && record != &c)
            continue;
        // A controller that drives both kinds resolves to the TV. One that drives neither gets the
        // out-of-table value, which the next test turns into null.
        const ULONG kind = (c.Devices & DEVICE_TV)     ? DEVICE_SETTINGS_TV
                           : (c.Devices & DEVICE_HDTV) ? DEVICE_SETTINGS_HDTV
                                                       : DEVICE_SETTINGS_KINDS;
        if (kind == DEVICE_SETTINGS_KINDS)
            return nullptr;
        DEVICE_SETTINGS_RECORD* settings = &hw->DeviceSettings[kind];
        settings->Kind = kind;
        // Ties the settings to the controller the caller named, so that Controller and ScalerOn
        // then look at that one.
        settings->Iga = i;
        return settings;
    }
    return nullptr;
}

// ---------------------------------------------------------------- timing words

void TvComputeOverscanTiming(VIEW_EXTENSION* view, PVOID outputRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, outputRecord);
    if (!r)
        return;
    DISPLAY_CONTROLLER_RECORD& c = Controller(view, r);
    // The words describe the scaled picture, so without scaled output the old words and flags are
    // left alone.
    if (!c.Output.ScaledOutput)
        return;
    const TV_CONTRACTION_SET& set = r->ShrinkContraction;
    const long double hs = r->HorizontalStep, vs = r->VerticalStep;
    // Half the difference between the mode and the full width (signed: the full width may be the larger).
    const int64_t margin = (int64_t(r->ModeWidth) - int64_t(r->FullWidth)) >> 1;
    // Truncates first, then halves with a shift, which rounds down: -5 becomes -3, where a
    // division would give -2.
    auto half = [](long double x) { return PositionTruncSigned(x) >> 1; };
    ULONG w[10];
    // Size is level times step plus the base. With level 10, step 8.5 and base 640 the width is 85
    // + 640 = 725. The height is also held to the mode's height.
    w[kVisibleWidth] = ClampWord(PositionTruncSigned(set.HorizontalLevel * hs) + r->HorizontalBase);
    w[kVisibleHeight] =
        std::min(ClampWord(PositionTruncSigned(set.VerticalLevel * vs) + r->VerticalBase), r->ModeHeight);
    // The centre words may be negative and are deliberately not clamped: the cast keeps the low 32
    // bits. A half offset of 10 with a margin of -40 gives -30, stored as 0xFFFFFFE2.
    w[kCentreX] = static_cast<ULONG>(half(r->HorizontalPositionLevel * hs) + margin);
    w[kCentreY] = static_cast<ULONG>(half(r->VerticalPositionLevel * vs));
    w[kModeWidth] = r->ModeWidth;
    w[kModeHeight] = r->ModeHeight;
    w[kOutputTimingHigh] = r->OutputTiming >> 16;
    w[kOutputTimingLow] = r->OutputTiming & 0xFFFF;
    const ULONG hLevel = static_cast<ULONG>(half(hs * r->HorizontalPositionLevel) + margin);
    const ULONG hRemaining = static_cast<ULONG>(half(hs * r->HorizontalRemaining) + margin);
    const ULONG vLevel = static_cast<ULONG>(half(vs * r->VerticalPositionLevel));
    const ULONG vRemaining = static_cast<ULONG>(half(vs * r->VerticalRemaining));
    // The remainder keeps the table index within its four rows for any rotation value.
    const ULONG rotation = view->Rotation % kRotations;
    // One row per quarter turn. At 1 and 3 the vertical value comes first, and the "remaining"
    // values replace the levels on an axis that is counted from its other end.
    const ULONG rotated[kRotations][2] = {
        {hLevel, vLevel}, {vLevel, hRemaining}, {hRemaining, vRemaining}, {vRemaining, hLevel}};
    w[kRotatedX] = rotated[rotation][0];
    w[kRotatedY] = rotated[rotation][1];
    // A quarter turn exchanges the horizontal and vertical word of each pair.
    if (rotation == 1 || rotation == 3)
        for (ULONG i = 0; i < 8; i += 2)
            std::swap(w[i], w[i + 1]);
    // The words are built locally and copied after the swap, so the controller record never holds
    // a half-rotated set. The flags are raised only once the words are in place.
    std::copy(std::begin(w), std::end(w), c.TvTiming);
    c.Output.Flags |= OUTPUT_TV_TIMING_VALID | OUTPUT_TV_TIMING_SET;
}

// ---------------------------------------------------------------- contraction status

ULONG TvLoadContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    ULONG value = 0;
    // This name has no desktop size and no shrink tail, so one stored status serves every size and
    // both contraction sets. That is why a value read here goes into both.
    const ULONG status = ReadNamed(view, BuildName(view, record, "ContractionStatus", false), &value);
    if (status == 0) {
        record->ShrinkContraction.Status = value;
        record->Contraction.Status = value;
    } else if (IsTv(record) && !Shrink(record)) {
        // The encoder's own state stands while the registry has none.
        if (OverscanFlag(view, kAskCurrent) == 0)
            record->SavedContractionStatus = record->OverscanEnable;
    }
    // The registry's failure is returned even when the encoder supplied its state, which makes
    // TvReloadContractionStatus go on to apply a default.
    return status;
}

ULONG TvSetContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    TV_CONTRACTION_SET& set = InUse(record);
    // The store comes first and its result is what the caller gets; the level changes below do not
    // alter it.
    const ULONG status = WriteNamed(view, BuildName(view, record, "ContractionStatus", false), set.Status);
    // The TV's overscan call sends the normal set's status as its enable bit.
    if (IsTv(record) && !Shrink(record))
        record->OverscanEnable = set.Status ? 1 : 0;
    // While source programming is under way only the status is stored, and the levels stay as they
    // are.
    if (PositionHw(view)->SourceProgramming)
        return status;
    if (Shrink(record))
        TvFitModeToOutput(view, record);
    // The horizontal level follows the vertical one. The normal set copies it; the shrink set
    // scales it by the ratio of the maxima, so maxima 40 and 30 with vertical level 15 give 20. A
    // zero vertical maximum leaves the horizontal level unchanged.
    if (set.Status) {
        if (!Shrink(record))
            set.HorizontalLevel = set.VerticalLevel;
        else if (set.MaximumVerticalLevel != 0)
            set.HorizontalLevel = PositionRound(static_cast<long double>(set.MaximumHorizontalLevel) /
                                                set.MaximumVerticalLevel * set.VerticalLevel);
    }
    return status;
}

ULONG TvApplyContractionStatus(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    ULONG status = 0;
    // Shrink mode always chooses 1. A normal TV takes the encoder's default, or keeps the saved
    // status if the query fails; a normal HDTV gets 0.
    if (Shrink(record)) {
        status = 1;
    } else if (IsTv(record)) {
        if (OverscanFlag(view, kAskDefault) == 0)
            record->SavedContractionStatus = record->OverscanEnable;
        status = record->SavedContractionStatus;
    }
    record->SavedContractionStatus = status;
    record->ShrinkContraction.Status = status;
    return TvSetContractionStatus(view, record);
}

ULONG TvReloadContractionStatus(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    if (!r)
        return kNotFound;
    const ULONG status = TvLoadContractionStatus(view, r);
    // A stored status is only loaded into the record; the default is chosen and written only when
    // the load fails.
    return status == 0 ? 0 : TvApplyContractionStatus(view, r);
}

// ---------------------------------------------------------------- contraction factor

namespace {

ULONG LoadContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    TV_CONTRACTION_SET& set = InUse(record);
    ULONG value = 0;
    ULONG status = ReadNamed(view, FactorName(view, record), &value);
    if (status == 0) {
        // The factor keeps the horizontal level in the low word, the reverse of the position
        // values: 0x00140010 is vertical 20, horizontal 16.
        const ULONG h = value & 0xFFFF, v = value >> 16;
        // One level out of range discards both. The status stays 0, so the caller treats the
        // defaults as loaded and does not apply them again.
        if (v > set.MaximumVerticalLevel || h > set.MaximumHorizontalLevel) {
            // Out of range: the defaults (the shrink set's current levels are its defaults).
            set.HorizontalLevel = set.DefaultHorizontalLevel;
            set.VerticalLevel = set.DefaultVerticalLevel;
        } else {
            set.HorizontalLevel = h;
            set.VerticalLevel = v;
        }
    } else if (IsTv(record) && !Shrink(record)) {
        // The encoder's current overscan replaces a missing value, and its status replaces the
        // registry's, so a successful query counts as a load.
        status = GetOverscan(view, kAskCurrent, record->Kind);
    }
    return status;
}

ULONG SetContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    const bool keepTiming = (PositionHw(view)->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING) != 0;
    if (Shrink(record) && keepTiming) {
        // Order matters: the range is computed, the position is derived from the levels, and only
        // then is the result sent and stored.
        TvComputePositionRange(view, record);
        TvPositionFromLevels(view, record);
        SetPosition(view, record);
    }
    if (IsTv(record) && !Shrink(record)) {
        // If the encoder refuses the overscan, the function leaves before the position is reset or
        // the factor stored.
        if (const ULONG status = SetOverscan(view))
            return status;
        TvApplyPosition(view, record);
    }
    const TV_CONTRACTION_SET& set = InUse(record);
    return WriteNamed(view, FactorName(view, record),
                      (set.VerticalLevel & 0xFFFF) << 16 | (set.HorizontalLevel & 0xFFFF));
}

} // namespace

ULONG TvLoadContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    return r ? LoadContractionFactor(view, r) : kNotFound;
}

ULONG TvSetContractionFactor(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    return r ? SetContractionFactor(view, r) : kNotFound;
}

ULONG TvApplyContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (Shrink(record)) {
        TV_CONTRACTION_SET& set = record->ShrinkContraction;
        set.HorizontalLevel = set.DefaultHorizontalLevel;
        set.VerticalLevel = set.DefaultVerticalLevel;
    }
    ULONG status = 0;
    if (IsTv(record) && !(PositionHw(view)->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING))
        status = GetOverscan(view, kAskDefault, record->Kind);
    // Without a mode state the levels are changed in the record only. With one, the result of
    // sending and storing them replaces the overscan status.
    if (view->ModeStateByte)
        status = SetContractionFactor(view, record);
    return status;
}

ULONG TvRefreshContraction(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    if (!r)
        return kNotFound;
    // Any failed load falls back to the defaults. After a good load an HDTV needs nothing more,
    // while a normal TV has the loaded levels sent to its encoder.
    if (LoadContractionFactor(view, r) != 0)
        return TvApplyContractionFactor(view, r);
    if (!IsTv(r))
        return 0;
    return Shrink(r) ? GetOverscan(view, kAskDefault, r->Kind) : SetOverscan(view);
}

// ---------------------------------------------------------------- position

void TvUpdatePositionRange(VIEW_EXTENSION* view, ULONG kind) {
    HW_DEVICE_EXTENSION* hw = PositionHw(view);
    if (!(hw->ActiveDevices & kTvClassDevices))
        return;
    const DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    // The operation for the kind runs before the ranges are read, since it supplies them. If it is
    // absent, the old ranges and position stay.
    if (kind == DEVICE_SETTINGS_TV && ops.pfnProgramTvEncoder)
        ops.pfnProgramTvEncoder(view);
    else if (kind == DEVICE_SETTINGS_HDTV && ops.pfnSelectTvTimingParameters)
        ops.pfnSelectTvTimingParameters(view);
    else
        return;
    DEVICE_SETTINGS_RECORD& r = hw->DeviceSettings[kind];
    TV_POSITION_RANGE& range = r.PositionRange;
    Symmetric(range.HorizontalMinimum, range.HorizontalDefault, range.HorizontalMaximum);
    Symmetric(range.VerticalMinimum, range.VerticalDefault, range.VerticalMaximum);
    // Each axis is checked separately: a position that left the new range returns to its default
    // without disturbing the other axis.
    if (r.HorizontalPosition < range.HorizontalMinimum || r.HorizontalPosition > range.HorizontalMaximum)
        r.HorizontalPosition = range.HorizontalDefault;
    if (r.VerticalPosition < range.VerticalMinimum || r.VerticalPosition > range.VerticalMaximum)
        r.VerticalPosition = range.VerticalDefault;
}

namespace {

ULONG LoadPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    ULONG value = 0;
    ULONG result = ReadNamed(view, PositionName(view, record, false), &value);
    if (result == 0) {
        // The range is refreshed before the comparison, so the stored position is judged against
        // the present limits and not those of an earlier mode.
        TvUpdatePositionRange(view, record->Kind);
        const TV_POSITION_RANGE& range = record->PositionRange;
        const ULONG h = value >> 16, v = value & 0xFFFF;
        // Unlike the contraction factor, a stored position out of range reports 1 as well as
        // loading the defaults, so TvLoadAndApplyPosition goes on to apply and store them.
        if (h < range.HorizontalMinimum || h > range.HorizontalMaximum || v < range.VerticalMinimum ||
            v > range.VerticalMaximum) {
            record->HorizontalPosition = range.HorizontalDefault;
            record->VerticalPosition = range.VerticalDefault;
            result = 1;
        } else {
            record->HorizontalPosition = h;
            record->VerticalPosition = v;
        }
    } else {
        // The record receives the hardware's position, but the result stays non-zero: callers
        // still see that nothing was stored.
        ReadHardwarePosition(view, record);
    }
    // The centre is read only beside a valid position. A missing centre is no failure and keeps
    // the current one, but a 0 from the range computation makes the whole load fail.
    if (ScalerOn(view, record) && result == 0) {
        ULONG centre = 0;
        if (ReadNamed(view, PositionName(view, record, true), &centre) == 0) {
            record->HorizontalCentre = centre >> 16;
            record->VerticalCentre = centre & 0xFFFF;
            if (TvComputePositionRange(view, record) == 0)
                result = 1;
        }
    }
    return result;
}

ULONG SetPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    // The hardware is written before the registry, so the picture moves even if storing fails.
    // Both values are packed with the horizontal part high: 100 and 50 become 0x00640032.
    WriteHardwarePosition(view, record);
    const ULONG status = WriteNamed(view, PositionName(view, record, false),
                                    (record->HorizontalPosition & 0xFFFF) << 16 | (record->VerticalPosition & 0xFFFF));
    if (status != 0 || !ScalerOn(view, record))
        return status;
    return WriteNamed(view, PositionName(view, record, true),
                      (record->HorizontalCentre & 0xFFFF) << 16 | (record->VerticalCentre & 0xFFFF));
}

} // namespace

ULONG TvLoadPosition(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    return r ? LoadPosition(view, r) : kNotFound;
}

ULONG TvSetPosition(VIEW_EXTENSION* view, PVOID deviceRecord) {
    DEVICE_SETTINGS_RECORD* r = TvSettingsOfRecord(view, deviceRecord);
    return r ? SetPosition(view, r) : kNotFound;
}

ULONG TvApplyPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    // Must come first: the defaults copied next are those of the refreshed range.
    TvUpdatePositionRange(view, record->Kind);
    record->HorizontalPosition = record->PositionRange.HorizontalDefault;
    record->VerticalPosition = record->PositionRange.VerticalDefault;
    if (ScalerOn(view, record)) {
        // The default centre is the middle of the mode, 640 and 360 for 1280 by 720. The range
        // computation follows because it works from the new centre.
        record->HorizontalCentre = record->ModeWidth / 2;
        record->VerticalCentre = record->ModeHeight / 2;
        TvComputePositionRange(view, record);
    }
    // With neither a mode state nor source programming, only the record changes and 0 is returned.
    if (view->ModeStateByte || PositionHw(view)->SourceProgramming)
        return SetPosition(view, record);
    return 0;
}

ULONG TvLoadAndApplyPosition(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (LoadPosition(view, record) != 0)
        return TvApplyPosition(view, record);
    // The position came from the registry, so it is sent to the hardware without being stored
    // again.
    WriteHardwarePosition(view, record);
    return 0;
}

ULONG TvAdjustPosition(VIEW_EXTENSION* view, const TV_POSITION_AMOUNTS* request, DEVICE_SETTINGS_RECORD* record) {
    // Answers 0 when the request is refused and 1 once it is carried out; the result of storing
    // the position is not passed on.
    if (!request || !record || !PositionStepsUsable(record))
        return 0;
    const int64_t H = request->Horizontal, V = request->Vertical;
    const bool scaler = ScalerOn(view, record);
    const TV_CONTRACTION_SET& set = record->ShrinkContraction;
    int64_t g = 0, t = 0;
    if (scaler) {
        // The scaler's spare levels on each side of the picture. They extend the travel beyond the
        // hardware range by g horizontally and t vertically at either end.
        g = int64_t(set.MaximumHorizontalLevel) - int64_t(set.HorizontalLevel);
        t = std::max<int64_t>(int64_t(TvComputePositionLimit(view, record)) - int64_t(set.VerticalLevel), 0);
    }
    const TV_POSITION_RANGE& range = record->PositionRange;
    const int64_t c = int64_t(range.HorizontalMaximum) - int64_t(range.HorizontalMinimum);
    const int64_t e = int64_t(range.VerticalMaximum) - int64_t(range.VerticalMinimum);
    // The full travel is the hardware range plus the spare room at both ends: with c = 20 and g =
    // 5, amounts up to 30 are accepted. An inverted range is refused here too, because the clamps
    // below need a limit of at least 0.
    if (c < 0 || e < 0 || H > c + 2 * g || V > e + 2 * t)
        return 0;
    // The hardware takes the middle of the travel. With c = 20 and g = 5, an amount of 3 gives u =
    // 0, 12 gives 7 and 28 gives 20; the scaler's centre covers the rest.
    const int64_t u = std::clamp<int64_t>(std::min(H - g, c), 0, c);
    const int64_t v = std::clamp<int64_t>(std::min(V - t, e), 0, e);
    // The direction flags work in opposite senses: a set horizontal flag counts down from the
    // maximum, a set vertical flag counts up from the minimum.
    record->HorizontalPosition = ClampWord(record->HorizontalDirection ? int64_t(range.HorizontalMaximum) - u
                                                                       : int64_t(range.HorizontalMinimum) + u);
    record->VerticalPosition =
        ClampWord(record->VerticalDirection ? int64_t(range.VerticalMinimum) + v : int64_t(range.VerticalMaximum) - v);
    if (scaler) {
        // What the hardware did not take, up to both margins. Continuing with g = 5: amount 3
        // leaves 3 and dh = -2, amount 12 leaves 5 and dh = 0, amount 28 leaves 8 and dh = 3.
        const int64_t l = std::min(H - u, 2 * g), m = std::min(V - v, 2 * t);
        const int64_t dh = l < 0 ? -g : l - g;
        // The vertical offset runs the other way, from t at the lowest amount to -t at the
        // highest.
        const int64_t dv = t - std::max<int64_t>(m, 0);
        // Signed halvings: integer division rounds toward zero.
        record->HorizontalCentre = ClampWord(int64_t(record->ModeWidth) / 2 +
                                             PositionTruncSigned(dh * (long double)record->HorizontalStep) / 2);
        record->VerticalCentre = ClampWord(int64_t(record->ModeHeight) / 2 +
                                           PositionTruncSigned(dv * (long double)record->VerticalStep) / 2);
        // Runs after both centres are set and before SetPosition, which sends and stores the
        // result.
        TvComputePositionRange(view, record);
        Controller(view, record).Output.Flags |= OUTPUT_TV_SET_UP;
    }
    SetPosition(view, record);
    return 1;
}

ULONG TvCallPositionOp(VIEW_EXTENSION* view, ULONG* horizontal, ULONG* vertical, DEVICE_SETTINGS_RECORD* record) {
    // A plain pass-through: when the operation is absent, the caller's two values are left
    // untouched.
    auto op = view->DisplayHwOps.pfnGetTvAdjustmentRange;
    return op ? op(view, horizontal, vertical, record) : kNotFound;
}
