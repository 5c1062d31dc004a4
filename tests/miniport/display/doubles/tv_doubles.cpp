/*
 * Replaces the TV settings code with functions that log a call and return a scripted or fixed
 * result. Each of them goes through NoteTvCall, which appends to one list in call order, so a test
 * can check the order as well as the arguments. What the three logged numbers mean depends on the
 * function. The loads do not fill in the settings record, so a test has to put the values it needs
 * there first. ResetTvDoubles clears log and script between tests.
 */
#include "tv_doubles.h"

#include <algorithm>

#include "miniport/outputs/output_services.h"

namespace orx_test {
TvDoubles& Tv() {
    static TvDoubles d;
    return d;
}
void ResetTvDoubles() {
    // Sets the scripted results back to their defaults as well: 0 throughout, except adjustResult,
    // which returns to 1.
    Tv() = TvDoubles{};
}
size_t TvDoubles::Count(const std::string& name) const {
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const TvCall& c) { return c.name == name; }));
}
// Returns the first call of that name, or null if there was none. The pointer refers into the log,
// so it must not be used after another TV call is recorded, which may move the entries.
const TvCall* TvDoubles::Find(const std::string& name) const {
    for (const TvCall& c : calls)
        if (c.name == name)
            return &c;
    return nullptr;
}
} // namespace orx_test

using orx_test::Tv;

namespace {
// For the functions that receive no record: they log from the TV entry of the hardware extension's
// settings, so the view's HwDeviceExtension must be set.
DEVICE_SETTINGS_RECORD& TvRecordOf(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension->DeviceSettings[DEVICE_SETTINGS_TV];
}
ULONG NoteTvCall(const char* name, ULONG result, ULONG a = 0, ULONG b = 0, ULONG c = 0) {
    Tv().calls.push_back({name, a, b, c});
    return result;
}
// Reads through the pointer without a check, so the record must not be null and must really be a
// DEVICE_SETTINGS_RECORD.
ULONG KindOf(PVOID record) {
    return static_cast<DEVICE_SETTINGS_RECORD*>(record)->Kind;
}
} // namespace

ULONG TvLoadStandard(VIEW_EXTENSION*, PVOID record) {
    return NoteTvCall("TvLoadStandard", Tv().loadResult, KindOf(record));
}
ULONG TvSaveStandard(VIEW_EXTENSION*, PVOID record) {
    // The record's type is logged next to its kind, so a test can see which standard was in the
    // record at the time of the save.
    return NoteTvCall("TvSaveStandard", Tv().saveResult, KindOf(record),
                      static_cast<DEVICE_SETTINGS_RECORD*>(record)->TvType);
}
ULONG TvQueryCapabilities(VIEW_EXTENSION*) {
    return NoteTvCall("TvQueryCapabilities", 0);
}
ULONG TvLoadColorControls(VIEW_EXTENSION*, PVOID record, ULONG subfunction, ULONG kind, ULONG* value) {
    // Logged before the scripted failure is looked at, so a refused load still shows in the log;
    // in that case the value is left unwritten.
    NoteTvCall("TvLoadColorControls", 0, subfunction, kind, KindOf(record));
    if (Tv().loadColorResult != 0)
        return Tv().loadColorResult;
    *value = kind == 2 ? Tv().maximum : kind == 1 ? Tv().current : Tv().preset;
    return 0;
}
ULONG TvSaveColorControls(VIEW_EXTENSION*, PVOID record, ULONG subfunction, ULONG level) {
    return NoteTvCall("TvSaveColorControls", Tv().saveResult, subfunction, level, KindOf(record));
}
ULONG TvLoadFlickerFilter(VIEW_EXTENSION*, ULONG kind) {
    // Kind 1 has a result of its own, so a test can let the load of the current value fail while
    // the other kinds succeed, or the reverse.
    return NoteTvCall("TvLoadFlickerFilter", kind == 1 ? Tv().loadCurrentResult : Tv().loadResult, kind);
}
ULONG TvSaveFlickerFilter(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    // The filter settings come from the shared record at the moment of the call, so the log shows
    // whether the caller updated the record before saving.
    return NoteTvCall("TvSaveFlickerFilter", Tv().saveResult, tv.FlickerEnable, tv.FlickerLevel);
}
ULONG TvLoadSharpness(VIEW_EXTENSION*, ULONG kind) {
    return NoteTvCall("TvLoadSharpness", kind == 1 ? Tv().loadCurrentResult : Tv().loadResult, kind);
}
ULONG TvLoadContractionFactor(VIEW_EXTENSION*, PVOID record) {
    return NoteTvCall("TvLoadContractionFactor", Tv().loadResult, KindOf(record));
}
ULONG TvSetContractionFactor(VIEW_EXTENSION*, PVOID record) {
    const auto* r = static_cast<DEVICE_SETTINGS_RECORD*>(record);
    // Logs both levels and the overscan switch, but not the record's kind.
    return NoteTvCall("TvSetContractionFactor", Tv().saveResult, r->Contraction.HorizontalLevel,
                      r->Contraction.VerticalLevel, r->OverscanEnable);
}
ULONG TvSetPosition(VIEW_EXTENSION*, PVOID record) {
    const auto* r = static_cast<DEVICE_SETTINGS_RECORD*>(record);
    return NoteTvCall("TvSetPosition", Tv().saveResult, r->HorizontalPosition, r->VerticalPosition, r->Kind);
}
void TvUpdatePositionRange(VIEW_EXTENSION*, ULONG kind) {
    NoteTvCall("TvUpdatePositionRange", 0, kind);
}
ULONG TvSaveSharpness(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    return NoteTvCall("TvSaveSharpness", Tv().saveResult, tv.SharpnessValue, tv.SharpnessEnable);
}
ULONG TvSaveAperture(VIEW_EXTENSION*, ULONG kind) {
    return NoteTvCall("TvSaveAperture", Tv().loadResult, kind);
}
ULONG TvSaveApertureType(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    return NoteTvCall("TvSaveApertureType", Tv().saveResult, tv.ApertureWord, tv.ApertureType);
}
ULONG TvLoadPosition(VIEW_EXTENSION*, PVOID record) {
    return NoteTvCall("TvLoadPosition", Tv().loadResult, KindOf(record));
}
ULONG TvSetLumaFilter(VIEW_EXTENSION*, ULONG value) {
    return NoteTvCall("TvSetLumaFilter", Tv().saveResult, value);
}
ULONG TvSetChromaFilter(VIEW_EXTENSION*, ULONG value) {
    return NoteTvCall("TvSetChromaFilter", Tv().saveResult, value);
}
// The TV restores and timing words of the device configuration, recorded.
ULONG TvReloadContractionStatus(VIEW_EXTENSION*, PVOID) {
    return NoteTvCall("TvReloadContractionStatus", 0);
}
ULONG TvRefreshContraction(VIEW_EXTENSION*, PVOID) {
    return NoteTvCall("TvRefreshContraction", 0);
}
ULONG TvRestoreSettings(VIEW_EXTENSION*, PVOID) {
    return NoteTvCall("TvRestoreSettings", 0);
}
void TvComputeOverscanTiming(VIEW_EXTENSION*, PVOID) {
    NoteTvCall("TvComputeOverscanTiming", 0);
}
ULONG TvRestoreAllSettings(VIEW_EXTENSION*) {
    return NoteTvCall("TvRestoreAllSettings", 1);
}
// The contraction and position steps of the TV requests, recorded.
ULONG TvSetContractionStatus(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    // Both contraction states are logged, the normal one first and the shrink one second, so a
    // test can tell which of them the caller changed.
    return NoteTvCall("TvSetContractionStatus", Tv().saveResult, record->Contraction.Status,
                      record->ShrinkContraction.Status, record->Kind);
}
ULONG TvApplyContractionStatus(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    return NoteTvCall("TvApplyContractionStatus", Tv().saveResult, record->Kind);
}
ULONG TvApplyContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    // The flag is logged as its own bit value, not as 1, so a test should compare it with zero or
    // with the flag. It shows whether the flag was set while the factor was being applied.
    return NoteTvCall("TvApplyContractionFactor", Tv().applyResult, record->Kind,
                      view->HwDeviceExtension->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING);
}
// The two range values are written even when the scripted result reports a failure.
ULONG TvCallPositionOp(VIEW_EXTENSION*, ULONG* horizontal, ULONG* vertical, DEVICE_SETTINGS_RECORD* record) {
    *horizontal = Tv().rangeHorizontal;
    *vertical = Tv().rangeVertical;
    return NoteTvCall("TvCallPositionOp", Tv().loadResult, record->Kind);
}
ULONG TvComputePositionLimit(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    NoteTvCall("TvComputePositionLimit", 0, record->Kind);
    return Tv().positionLimit;
}
ULONG TvApplyPosition(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    return NoteTvCall("TvApplyPosition", 0, record->Kind);
}
ULONG TvAdjustPosition(VIEW_EXTENSION*, const TV_POSITION_AMOUNTS* request, DEVICE_SETTINGS_RECORD* record) {
    // The amounts are logged as ULONG, so a negative one appears wrapped: -1 reads as 0xFFFFFFFF.
    NoteTvCall("TvAdjustPosition", 0, ULONG(request->Horizontal), ULONG(request->Vertical), record->Kind);
    if (Tv().adjustMovesCentre) {
        // The centre moves whatever adjustResult says, and by another 8 on each call, since
        // nothing here puts it back.
        record->HorizontalCentre += 8;
    }
    return Tv().adjustResult;
}
