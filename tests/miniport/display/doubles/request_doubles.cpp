#include "request_doubles.h"

#include <algorithm>

#include "miniport/outputs/output_services.h"
#include "miniport/placeholder.h"
#include "support/stand_ins.h"

// The plain names are defined below, so the real bodies of these two functions are reached through
// their orx_real_ names.
ORX_REAL_DECLARE(ComputeStartupDeviceSet);
ORX_REAL_DECLARE(CheckModeBandwidth);

namespace orx_test {
RequestDoubles& Requests() {
    static RequestDoubles d;
    return d;
}
void ResetRequestDoubles() {
    Requests() = RequestDoubles{};
}
// Matches the whole name, and answers 0 for a step that did not run.
size_t RequestDoubles::Count(const std::string& name) const {
    return size_t(std::count(calls.begin(), calls.end(), name));
}
} // namespace orx_test

using orx_test::Requests;

namespace {
void Note(const char* name) {
    Requests().calls.push_back(name);
}
} // namespace

BOOLEAN DispatchPrivateVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet, ULONG* status) {
    Note("DispatchPrivateVideoRequest");
    // The return value is TRUE either way, so the outcome travels through status alone; a scripted
    // handler has to write it itself.
    if (Requests().privateRequest)
        Requests().privateRequest(view, packet, status);
    else
        *status = ERROR_INVALID_FUNCTION;
    return TRUE;
}
void ValidateModeList(VIEW_EXTENSION*) {
    Note("ValidateModeList");
}
ULONG CheckModeBandwidth(VIEW_EXTENSION* view, ULONG resolution, ULONG bytesPerPixel, ULONG refresh) {
    // Count finds no entry for this function, whichever branch answers.
    if (Requests().modeBandwidth)
        return Requests().modeBandwidth(resolution, bytesPerPixel, refresh);
    return orx_real_CheckModeBandwidth(view, resolution, bytesPerPixel, refresh);
}
ULONG EdidMatchDetailedTiming(VIEW_EXTENSION*, const UCHAR* edid, ULONG resolution, ULONG refresh) {
    Note("EdidMatchDetailedTiming");
    return Requests().edidMatch ? Requests().edidMatch(edid, resolution, refresh) : 0;
}
BOOLEAN ModeFitsVideoMemory(VIEW_EXTENSION* view, ULONG index) {
    Note("ModeFitsVideoMemory");
    // The default limit of 0xFFFFFFFF lets each width pass; with a limit of 1024 an entry 1280
    // wide is refused. The index must lie within the view's ModeList.
    return view->ModeList[index].Info.VisScreenWidth <= Requests().fitWidth;
}
ULONG ApplyRefreshOverride(VIEW_EXTENSION*, const ULONG*) {
    Note("ApplyRefreshOverride");
    return Requests().applyRefreshOverride;
}
ULONG ComputeStartupDeviceSet(VIEW_EXTENSION* view, ULONG full) {
    // Noted before the branch, so runs of the real computation are counted too.
    Note("ComputeStartupDeviceSet");
    if (Requests().realStartupDeviceSet)
        return orx_real_ComputeStartupDeviceSet(view, full);
    return Requests().chooseDevices;
}
ULONG CheckCurrentBandwidth(VIEW_EXTENSION*) {
    Note("CheckCurrentBandwidth");
    return Requests().checkBandwidth;
}
ULONG SetActiveDevices(VIEW_EXTENSION*, ULONG, ULONG, UCHAR, ULONG) {
    Note("SetActiveDevices");
    return Requests().setActiveDevices;
}
void SetDualViewMark(VIEW_EXTENSION*) {
    Note("SetDualViewMark");
}
void ClearDualViewMark(VIEW_EXTENSION*) {
    Note("ClearDualViewMark");
}
ULONG ProgramGammaRamp(VIEW_EXTENSION*, PVOID, ULONG, PVOID, ULONG) {
    Note("ProgramGammaRamp");
    return 0;
}
ULONG ApplyGamma(VIEW_EXTENSION*) {
    Note("ApplyGamma");
    return 0;
}
ULONG SetColorLut(VIEW_EXTENSION*, const VIDEO_CLUT*, ULONG) {
    Note("SetColorLut");
    return 0;
}
ULONG CreateSharedBufferTable(VIEW_EXTENSION*, ULONG) {
    Note("CreateSharedBufferTable");
    return 0;
}
PVOID ReferenceSharedBuffer(VIEW_EXTENSION*, ULONG, ULONG, ULONG) {
    Note("ReferenceSharedBuffer");
    // Static, so the pointer stays valid after the return and is the same for each call, whatever
    // buffer was asked for.
    static ULONG buffer;
    return &buffer;
}
ULONG ReleaseSharedBuffer(VIEW_EXTENSION*, ULONG) {
    Note("ReleaseSharedBuffer");
    return 0;
}
ULONG TvEncoderGetProperty(VIEW_EXTENSION*, ULONG, ULONG* value) {
    Note("TvEncoderGetProperty");
    *value = 7;
    return 1;
}
ULONG TvEncoderSetProperty(VIEW_EXTENSION*, ULONG, ULONG) {
    Note("TvEncoderSetProperty");
    return 1;
}
// The requests and the device switch count the encoder enables among the recorded calls.
void TvEncoderEnable(VIEW_EXTENSION* view) {
    // Goes to the placeholder-call list with the view as argument, so ResetRequestDoubles does not
    // clear it.
    NotePlaceholderCall("TvEncoderEnable", {PlaceholderWord(view)});
}
BOOLEAN HdmiAudioIoctl(VIEW_EXTENSION*, PVOID, ULONG, PVOID, ULONG) {
    Note("HdmiAudioIoctl");
    return TRUE;
}
BOOLEAN QueryAgpInterface(VIEW_EXTENSION*) {
    Note("QueryAgpInterface");
    return Requests().agpQuery;
}
void ProbeAgpApertureSize(VIEW_EXTENSION*) {
    Note("ProbeAgpApertureSize");
}
BOOLEAN FindFreeAperturePages(VIEW_EXTENSION*, ULONG, ULONG* first) {
    // The requested page count is ignored: the search succeeds with first page 3 each time.
    Note("FindFreeAperturePages");
    *first = 3;
    return TRUE;
}
