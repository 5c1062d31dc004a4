#include "tv_doubles.h"

#include <algorithm>

#include "miniport/outputs/output_services.h"

namespace orx_test {
TvDoubles& Tv() {
    static TvDoubles d;
    return d;
}
void ResetTvDoubles() {
    Tv() = TvDoubles{};
}
size_t TvDoubles::Count(const std::string& name) const {
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const TvCall& c) { return c.name == name; }));
}
const TvCall* TvDoubles::Find(const std::string& name) const {
    for (const TvCall& c : calls)
        if (c.name == name)
            return &c;
    return nullptr;
}
} // namespace orx_test

using orx_test::Tv;

namespace {
DEVICE_SETTINGS_RECORD& TvRecordOf(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension->DeviceSettings[DEVICE_SETTINGS_TV];
}
ULONG Note(const char* name, ULONG result, ULONG a = 0, ULONG b = 0, ULONG c = 0) {
    Tv().calls.push_back({name, a, b, c});
    return result;
}
ULONG KindOf(PVOID record) {
    return static_cast<DEVICE_SETTINGS_RECORD*>(record)->Kind;
}
} // namespace

ULONG TvLoadStandard(VIEW_EXTENSION*, PVOID record) {
    return Note("TvLoadStandard", Tv().loadResult, KindOf(record));
}
ULONG TvSaveStandard(VIEW_EXTENSION*, PVOID record) {
    return Note("TvSaveStandard", Tv().saveResult, KindOf(record),
                static_cast<DEVICE_SETTINGS_RECORD*>(record)->TvType);
}
ULONG TvQueryCapabilities(VIEW_EXTENSION*) {
    return Note("TvQueryCapabilities", 0);
}
ULONG TvLoadColorControls(VIEW_EXTENSION*, PVOID record, ULONG subfunction, ULONG kind, ULONG* value) {
    Note("TvLoadColorControls", 0, subfunction, kind, KindOf(record));
    if (Tv().loadColorResult != 0)
        return Tv().loadColorResult;
    *value = kind == 2 ? Tv().maximum : kind == 1 ? Tv().current : Tv().preset;
    return 0;
}
ULONG TvSaveColorControls(VIEW_EXTENSION*, PVOID record, ULONG subfunction, ULONG level) {
    return Note("TvSaveColorControls", Tv().saveResult, subfunction, level, KindOf(record));
}
ULONG TvLoadFlickerFilter(VIEW_EXTENSION*, ULONG kind) {
    return Note("TvLoadFlickerFilter", kind == 1 ? Tv().loadCurrentResult : Tv().loadResult, kind);
}
ULONG TvSaveFlickerFilter(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    return Note("TvSaveFlickerFilter", Tv().saveResult, tv.FlickerEnable, tv.FlickerLevel);
}
ULONG TvLoadSharpness(VIEW_EXTENSION*, ULONG kind) {
    return Note("TvLoadSharpness", kind == 1 ? Tv().loadCurrentResult : Tv().loadResult, kind);
}
ULONG TvLoadContractionFactor(VIEW_EXTENSION*, PVOID record) {
    return Note("TvLoadContractionFactor", Tv().loadResult, KindOf(record));
}
ULONG TvSetContractionFactor(VIEW_EXTENSION*, PVOID record) {
    const auto* r = static_cast<DEVICE_SETTINGS_RECORD*>(record);
    return Note("TvSetContractionFactor", Tv().saveResult, r->Contraction.HorizontalLevel, r->Contraction.VerticalLevel,
                r->OverscanEnable);
}
ULONG TvSetPosition(VIEW_EXTENSION*, PVOID record) {
    const auto* r = static_cast<DEVICE_SETTINGS_RECORD*>(record);
    return Note("TvSetPosition", Tv().saveResult, r->HorizontalPosition, r->VerticalPosition, r->Kind);
}
void TvUpdatePositionRange(VIEW_EXTENSION*, ULONG kind) {
    Note("TvUpdatePositionRange", 0, kind);
}
ULONG TvSaveSharpness(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    return Note("TvSaveSharpness", Tv().saveResult, tv.SharpnessValue, tv.SharpnessEnable);
}
ULONG TvSaveAperture(VIEW_EXTENSION*, ULONG kind) {
    return Note("TvSaveAperture", Tv().loadResult, kind);
}
ULONG TvSaveApertureType(VIEW_EXTENSION* view) {
    const DEVICE_SETTINGS_RECORD& tv = TvRecordOf(view);
    return Note("TvSaveApertureType", Tv().saveResult, tv.ApertureWord, tv.ApertureType);
}
ULONG TvLoadPosition(VIEW_EXTENSION*, PVOID record) {
    return Note("TvLoadPosition", Tv().loadResult, KindOf(record));
}
ULONG TvSetLumaFilter(VIEW_EXTENSION*, ULONG value) {
    return Note("TvSetLumaFilter", Tv().saveResult, value);
}
ULONG TvSetChromaFilter(VIEW_EXTENSION*, ULONG value) {
    return Note("TvSetChromaFilter", Tv().saveResult, value);
}
// The TV restores and timing words of the device configuration, recorded.
ULONG TvReloadContractionStatus(VIEW_EXTENSION*, PVOID) {
    return Note("TvReloadContractionStatus", 0);
}
ULONG TvRefreshContraction(VIEW_EXTENSION*, PVOID) {
    return Note("TvRefreshContraction", 0);
}
ULONG TvRestoreSettings(VIEW_EXTENSION*, PVOID) {
    return Note("TvRestoreSettings", 0);
}
void TvComputeOverscanTiming(VIEW_EXTENSION*, PVOID) {
    Note("TvComputeOverscanTiming", 0);
}
ULONG TvRestoreAllSettings(VIEW_EXTENSION*) {
    return Note("TvRestoreAllSettings", 1);
}
// The contraction and position steps of the TV requests, recorded.
ULONG TvSetContractionStatus(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    return Note("TvSetContractionStatus", Tv().saveResult, record->Contraction.Status, record->ShrinkContraction.Status,
                record->Kind);
}
ULONG TvApplyContractionStatus(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    return Note("TvApplyContractionStatus", Tv().saveResult, record->Kind);
}
ULONG TvApplyContractionFactor(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    return Note("TvApplyContractionFactor", Tv().applyResult, record->Kind,
                view->HwDeviceExtension->AdapterFlags & ADAPTER_FLAG_KEEP_TIMING);
}
ULONG TvCallPositionOp(VIEW_EXTENSION*, ULONG* horizontal, ULONG* vertical, DEVICE_SETTINGS_RECORD* record) {
    *horizontal = Tv().rangeHorizontal;
    *vertical = Tv().rangeVertical;
    return Note("TvCallPositionOp", Tv().loadResult, record->Kind);
}
ULONG TvComputePositionLimit(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    Note("TvComputePositionLimit", 0, record->Kind);
    return Tv().positionLimit;
}
ULONG TvApplyPosition(VIEW_EXTENSION*, DEVICE_SETTINGS_RECORD* record) {
    return Note("TvApplyPosition", 0, record->Kind);
}
ULONG TvAdjustPosition(VIEW_EXTENSION*, const TV_POSITION_AMOUNTS* request, DEVICE_SETTINGS_RECORD* record) {
    Note("TvAdjustPosition", 0, ULONG(request->Horizontal), ULONG(request->Vertical), record->Kind);
    if (Tv().adjustMovesCentre) {
        record->HorizontalCentre += 8;
    }
    return Tv().adjustResult;
}
