/*
 * Functions that the miniport core calls in its neighbours are defined here with bodies that
 * record the call in one shared NeighbourDoubles object and take their answers from fields a test
 * sets beforehand. The BIOS init goes a step further and writes scripted operations into the
 * context, so later calls through those slots land here too. Start-up services also append their
 * name to a common list, which lets a test check order as well as number. The aperture and AGP
 * functions can pass on to the real implementation instead. The state outlives a single test, so
 * ResetDoubles has to run before a test scripts its answers.
 */
#include "neighbour_doubles.h"

#include <algorithm>
#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/dxgk/escape_records.h"
#include "support/stand_ins.h"

namespace orx_test {
// The object is built on first use and has one address for the whole run, so a reference taken
// once stays valid across ResetDoubles.
NeighbourDoubles& Doubles() {
    static NeighbourDoubles d;
    return d;
}
void ResetDoubles() {
    // Assigning a fresh object drops the records and hooks and brings back the default answers
    // declared in the header.
    Doubles() = NeighbourDoubles{};
}
size_t NeighbourDoubles::Count(const std::string& name) const {
    // Compares whole names and returns 0 for a name that was never noted.
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}
} // namespace orx_test

using orx_test::Doubles;

namespace {
void Note(const char* name) {
    Doubles().calls.emplace_back(name);
}

// The scripted BIOS back-end.
ULONG ScriptedInt10(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    auto& d = Doubles();
    Note("Int10");
    // The packet carries both request and answer, so it is copied before the registers are
    // overwritten below.
    d.cbiosCalls.push_back(*packet);
    const orx_test::CbiosAnswer* a = nullptr;
    // Only the low 16 bits select the function: Eax 0x12344F14 with Ebx 0 still gets the OEM
    // information.
    if ((packet->Eax & 0xFFFF) == 0x4F14 && (packet->Ebx & 0xFFFF) == 0x0000)
        a = &d.oemInformation;
    else if ((packet->Eax & 0xFFFF) == 0x4F14 && (packet->Ebx & 0xFFFF) == 0x0107)
        a = &d.tvInformation;
    // An unscripted function changes Eax alone. The return value is 0 here as well, so the caller
    // can tell failure from success only by Eax.
    if (!a) {
        packet->Eax = CBIOS_FAILURE;
        return 0;
    }
    packet->Eax = a->eax;
    packet->Ebx = a->ebx;
    packet->Ecx = a->ecx;
    packet->Esi = a->esi;
    return 0;
}
void ScriptedPost(CBIOS_CONTEXT*) {
    Note("Post");
    ++Doubles().postCalls;
}
ULONG ScriptedDestroy(CBIOS_CONTEXT*) {
    Note("Destroy");
    ++Doubles().destroyCalls;
    return 0;
}
BOOLEAN ScriptedInit(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    auto& d = Doubles();
    Note("CbiosInit");
    // Copied before the slots and bNoPanel are written, so the copy shows the context as the
    // caller prepared it.
    d.cbiosAtInit = *context;
    d.romLength = rom ? rom->Length : 0;
    // Without an image romImage keeps its earlier content, while romLength still takes the length
    // the reference states.
    if (rom && rom->Image)
        d.romImage.assign(rom->Image, rom->Image + rom->Length);
    context->ops.pfnInt10 = ScriptedInt10;
    context->ops.pfnPost = ScriptedPost;
    context->ops.pfnDestroy = ScriptedDestroy;
    context->bNoPanel = d.platformFlag;
    return TRUE;
}
} // namespace

// Fills the same three slots as ScriptedInit but notes no init, keeps no copy of the context and
// leaves bNoPanel alone.
void orx_test::InstallScriptedBios(CBIOS_CONTEXT* context) {
    context->ops.pfnInt10 = ScriptedInt10;
    context->ops.pfnPost = ScriptedPost;
    context->ops.pfnDestroy = ScriptedDestroy;
}

BOOLEAN CallVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet) {
    auto& d = Doubles();
    // The input bytes are copied because the buffer belongs to the caller. With a null buffer the
    // copy is empty, though inputLength still holds the stated length.
    orx_test::VideoRequestCall call{
        view, packet->IoControlCode, packet->InputBufferLength, packet->OutputBufferLength, {}};
    if (packet->InputBuffer)
        call.input.assign(static_cast<const uint8_t*>(packet->InputBuffer),
                          static_cast<const uint8_t*>(packet->InputBuffer) + packet->InputBufferLength);
    d.videoRequests.push_back(std::move(call));
    // Runs after the call is recorded and before the answer is looked up, so a hook can find its
    // own call at the end of videoRequests and can still change what this call returns.
    if (d.videoRequestHook)
        d.videoRequestHook(view, packet->IoControlCode);
    // An entry for the code wins even if its byte list is empty: nothing is written then, and the
    // common output is not used.
    auto byCode = d.videoRequestOutputByCode.find(packet->IoControlCode);
    const std::vector<uint8_t>& output =
        byCode == d.videoRequestOutputByCode.end() ? d.videoRequestOutput : byCode->second;
    // The shorter length wins: 16 scripted bytes into a 4-byte buffer write 4, and 4 bytes into a
    // 16-byte buffer leave the last 12 as they were.
    if (packet->OutputBuffer && !output.empty())
        std::memcpy(packet->OutputBuffer, output.data(), std::min<size_t>(output.size(), packet->OutputBufferLength));
    // Looked up apart from the output, so a code may have its own bytes and still report the
    // common status. TRUE is returned in either case; a scripted failure shows only in the status
    // block.
    auto status = d.videoRequestStatusByCode.find(packet->IoControlCode);
    packet->StatusBlock->Status = status == d.videoRequestStatusByCode.end() ? d.videoRequestStatus : status->second;
    packet->StatusBlock->Information = d.videoRequestInformation;
    return TRUE;
}

ULONG SetPowerStateLocked(VIEW_EXTENSION* view, ULONG deviceUid, VIDEO_POWER_MANAGEMENT* power) {
    auto& d = Doubles();
    // Without an extension or a mutex the state is recorded as 1, the same as a free mutex.
    KMUTEX* mutex = view->HwDeviceExtension ? view->HwDeviceExtension->HardwareMutex : nullptr;
    d.powerCalls.push_back(
        {view, deviceUid, power->Length, power->DPMSVersion, power->PowerState, mutex ? KeReadStateMutex(mutex) : 1});
    if (d.powerHook)
        d.powerHook(view, deviceUid, power->PowerState);
    return d.powerResult;
}

void CollectDebugSnapshot(VIEW_EXTENSION* view, ULONG reason, void* buffer, ULONG size) {
    // Only the pointer is kept, not the bytes, so a test may read the buffer only while its owner
    // keeps it alive.
    Doubles().snapshotCalls.push_back({view, reason, buffer, size});
}

// ---------------------------------------------------------------- BIOS back-ends (their inits and back-end D)
BOOLEAN CbiosInitContext(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    // The three inits share one body and note the same name, so the call list does not tell which
    // of them ran.
    return ScriptedInit(context, rom);
}
BOOLEAN CbiosInitContext_B(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    return ScriptedInit(context, rom);
}
BOOLEAN CbiosInitContext_C(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    return ScriptedInit(context, rom);
}
ULONG CbiosInt10_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    return ScriptedInt10(context, packet);
}
void CbiosPost_D(CBIOS_CONTEXT* context) {
    ScriptedPost(context);
}

// ---------------------------------------------------------------- operations of the hardware operations table
ORX_REAL_DECLARE(InitGartAperture);
BOOLEAN InitGartAperture(VIEW_EXTENSION* view) {
    // Noted before the branch, so the call is counted whether the real function or the scripted
    // answer follows.
    Note("InitGartAperture");
    if (Doubles().realAperture)
        return orx_real_InitGartAperture(view);
    return Doubles().initApertureResult;
}
ORX_REAL_DECLARE(InitSoftwareAperture);
BOOLEAN InitSoftwareAperture(VIEW_EXTENSION* view) {
    Note("InitSoftwareAperture");
    if (Doubles().realAperture)
        return orx_real_InitSoftwareAperture(view);
    return Doubles().initApertureResult;
}
// The answer does not depend on the combination asked, which is only recorded. The caller's array
// must hold two words.
ULONG GetDeviceCapability(VIEW_EXTENSION*, ULONG combination, ULONG, ULONG* devices) {
    Note("GetDeviceCapability");
    Doubles().capabilityRequests.push_back(combination);
    devices[0] = Doubles().capabilityIga[0];
    devices[1] = Doubles().capabilityIga[1];
    return 1;
}
void DetectMemoryConfiguration(VIEW_EXTENSION*) {
    Note("DetectMemoryConfiguration");
}

// ---------------------------------------------------------------- display services
ULONG BuildModeList(VIEW_EXTENSION* view) {
    Note("BuildModeList");
    // A scripted failure leaves ModeList untouched. On success the new pool block belongs to the
    // view, and nothing here frees it.
    if (Doubles().buildModeListResult)
        return Doubles().buildModeListResult;
    view->ModeList = static_cast<MODE_ENTRY*>(AllocatePool(NonPagedPool, sizeof(MODE_ENTRY) * 4, ORX_POOL_TAG));
    return 0;
}
void QueryCbiosCapabilities(VIEW_EXTENSION* view) {
    Note("QueryCbiosCapabilities");
    view->HwDeviceExtension->CbiosCapabilities = Doubles().cbiosCapabilities;
}
ULONG QueryCbiosInfo(VIEW_EXTENSION*, ULONG output[2]) {
    Note("QueryCbiosInfo");
    auto& d = Doubles();
    // On failure the two output words are left unwritten.
    if (d.cbiosInfoResult)
        return d.cbiosInfoResult;
    output[0] = d.igaDevices[0];
    output[1] = d.igaDevices[1];
    return 0;
}
ULONG QueryActiveDevices(VIEW_EXTENSION* view) {
    Note("QueryActiveDevices");
    view->HwDeviceExtension->ActiveDevices = Doubles().activeDevices;
    view->HwDeviceExtension->BothIgasActive = Doubles().bothIgasActive;
    return 0;
}
ULONG DetectConnectedDevices(VIEW_EXTENSION*) {
    Note("DetectConnectedDevices");
    return 0;
}
void InitMemoryClocks(VIEW_EXTENSION* view) {
    Note("InitMemoryClocks");
    // A polling mode of 0 means the view keeps the value it already has.
    if (Doubles().pollingMode)
        view->PollingMode = Doubles().pollingMode;
}
void InitTvDefaults(VIEW_EXTENSION*) {
    Note("InitTvDefaults");
}
void ReadDisplayPreference(VIEW_EXTENSION* view) {
    Note("ReadDisplayPreference");
    view->HwDeviceExtension->DisplayPreference = Doubles().displayPreference;
}
void ReadEngineIdleSettings(VIEW_EXTENSION*) {
    Note("ReadEngineIdleSettings");
}
void ReadMemoryControllerConfig(VIEW_EXTENSION*) {
    Note("ReadMemoryControllerConfig");
}
ULONG ReadSxgaPlus60Setting(VIEW_EXTENSION* view) {
    Note("ReadSxgaPlus60Setting");
    view->HwDeviceExtension->PanelSize = Doubles().panelSize;
    return 0;
}
void LoadPowerSavingSettings(VIEW_EXTENSION*) {
    Note("LoadPowerSavingSettings");
}
void SetVideoParametersGuid(VIEW_EXTENSION*) {
    Note("SetVideoParametersGuid");
}
ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION*) {
    Note("UpdateCandidateDeviceMask");
    return 0;
}
void ClearEngineControlBit(VIEW_EXTENSION*) {
    Note("ClearEngineControlBit");
}
void DisableGartAccess(VIEW_EXTENSION*) {
    Note("DisableGartAccess");
}
void EnableGartAccess(VIEW_EXTENSION*) {
    Note("EnableGartAccess");
}
ULONG ProbeVideoMemorySize(VIEW_EXTENSION*) {
    Note("ProbeVideoMemorySize");
    return Doubles().probedSize;
}
// The kind is masked to 0-7 to stay inside the table of eight: kind 12 reads entry 4, which is 200
// by default.
void QueryClock(VIEW_EXTENSION*, ULONG clockKind, ULONG* value) {
    Note("QueryClock");
    *value = Doubles().clocks[clockKind & 7];
}
void ApplyClock(VIEW_EXTENSION*, ULONG clockKind, ULONG value) {
    Note("ApplyClock");
    // Applying a clock does not change what QueryClock answers; the pair is only recorded, with
    // the kind unmasked.
    Doubles().appliedClocks.emplace_back(clockKind, value);
}
ULONG ReadMultiGEnabled() {
    Note("ReadMultiGEnabled");
    return Doubles().multiG;
}

// ---------------------------------------------------------------- output devices
void HdmiAudioInitI2S(VIEW_EXTENSION*) {
    Note("HdmiAudioInitI2S");
}
void HdmiAudioDpcWork(VIEW_EXTENSION* view) {
    Note("HdmiAudioDpcWork");
    Doubles().hdmiDpcWork.push_back(view);
}
void HdmiInitDeviceSettings(VIEW_EXTENSION*, ULONG kind) {
    Note("HdmiInitDeviceSettings");
    Doubles().hdmiDeviceKinds.push_back(kind);
}

// ---------------------------------------------------------------- AGP
ORX_REAL_DECLARE(QueryAgpInterface);
BOOLEAN QueryAgpInterface(VIEW_EXTENSION* view) {
    Note("QueryAgpInterface");
    ++Doubles().agpQueries;
    // The scripted answer is a fixed TRUE; initApertureResult has no effect on this function.
    if (Doubles().realAperture)
        return orx_real_QueryAgpInterface(view);
    return TRUE;
}
