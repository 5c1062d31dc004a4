// Recording doubles of the services the miniport core calls in other modules.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/display/display_services.h"

namespace orx_test {

struct VideoRequestCall {
    VIEW_EXTENSION* view;
    ULONG code;
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    std::vector<uint8_t> input; // the input bytes as the request saw them
};

// A power change handed to the display services.
struct PowerCall {
    VIEW_EXTENSION* view;
    ULONG deviceUid;
    ULONG length;
    ULONG dpmsVersion;
    ULONG powerState;
    LONG mutexState; // the hardware mutex's signal state during the call (1: free)
};

struct DebugSnapshotCall {
    VIEW_EXTENSION* view;
    ULONG reason;
    void* buffer;
    ULONG size;
};

// The answer of one emulated BIOS function.
struct CbiosAnswer {
    ULONG eax = CBIOS_SUCCESS;
    ULONG ebx = 0;
    ULONG ecx = 0;
    ULONG esi = 0;
};

struct NeighbourDoubles {
    // CallVideoRequest: records the call, writes the scripted output bytes (as many as the output holds) and
    // this status into the status block.
    std::vector<VideoRequestCall> videoRequests;
    ULONG videoRequestStatus = 0;
    ULONG_PTR videoRequestInformation = 0;
    std::vector<uint8_t> videoRequestOutput;
    // Per request code, in place of the two above: the output bytes and the status.
    std::map<ULONG, std::vector<uint8_t>> videoRequestOutputByCode;
    std::map<ULONG, ULONG> videoRequestStatusByCode;
    // Runs inside each call, before it answers (a test looks at what the request found).
    void (*videoRequestHook)(VIEW_EXTENSION* view, ULONG code) = nullptr;

    // SetPowerStateLocked: records the call and answers this Win32 result; the hook runs inside the call
    // (a test lets it do what the display services' power change does to the extension's flags).
    std::vector<PowerCall> powerCalls;
    ULONG powerResult = 0;
    void (*powerHook)(VIEW_EXTENSION* view, ULONG deviceUid, ULONG powerState) = nullptr;
    // CollectDebugSnapshot: records the call.
    std::vector<DebugSnapshotCall> snapshotCalls;

    // Every start-up neighbour call by name, in order.
    std::vector<std::string> calls;

    // The BIOS back-end every chip gets in these tests (its init installs it): 0x4F14/0x0000 (OEM information)
    // and 0x4F14/0x0107 answer as scripted; other calls fail with AX 0x014F.
    std::vector<CBIOS_REG_PACKET> cbiosCalls;
    CbiosAnswer oemInformation{CBIOS_SUCCESS, 0x00002021, 0, 0x00230400}; // 64 MB; CRT, LCD, DVI
    CbiosAnswer tvInformation{CBIOS_SUCCESS, 0, 0, 0};
    // QueryCbiosCapabilities stores this word.
    ULONG cbiosCapabilities = 0x550000;
    // QueryCbiosInfo: result and the two device words.
    ULONG cbiosInfoResult = 0;
    ULONG igaDevices[2] = {0x1, 0x2};
    // QueryActiveDevices: result, ActiveDevices and BothIgasActive.
    ULONG activeDevices = 0x1;
    UCHAR bothIgasActive = 0;
    // ReadSxgaPlus60Setting stores this panel size; ReadDisplayPreference this preference word.
    ULONG panelSize = 0x04000300;
    ULONG displayPreference = 0;
    // BuildModeList: result; on success a pool block becomes the view's mode list.
    ULONG buildModeListResult = 0;
    // ProbeVideoMemorySize answer, ReadMultiGEnabled answer, InitMemoryClocks polling mode.
    ULONG probedSize = 0;
    ULONG multiG = 0;
    ULONG pollingMode = 0;
    // Clocks by kind (QueryClock) and the clocks applied (kind, value).
    ULONG clocks[8] = {250, 0, 0, 0, 200, 150, 0, 0};
    std::vector<std::pair<ULONG, ULONG>> appliedClocks;
    // Operations the hardware operations table holds: aperture, capability, memory detection.
    BOOLEAN initApertureResult = TRUE;
    ULONG capabilityIga[2] = {0x1, 0};
    std::vector<ULONG> capabilityRequests; // devices word of each pfnGetDeviceCapability call
    // The BIOS emulation: the context its init saw, the ROM image, the platform bit it reports.
    CBIOS_CONTEXT cbiosAtInit{};
    std::vector<uint8_t> romImage;
    ULONG romLength = 0;
    ULONG platformFlag = 0;
    int postCalls = 0;
    int destroyCalls = 0;
    // Output devices.
    std::vector<ULONG> hdmiDeviceKinds;
    // Views HdmiAudioDpcWork ran on.
    std::vector<VIEW_EXTENSION*> hdmiDpcWork;
    // Child enumeration: the rig scripts the firmware's display list with this many outputs, and its
    // display-switch method with this status.
    NTSTATUS childStatus = STATUS_SUCCESS;
    ULONG childCount = 2;
    // AGP services.
    int agpQueries = 0;

    // QueryAgpInterface, InitGartAperture, InitSoftwareAperture: the real ones run (after the note) while this
    // is set.
    bool realAperture = false;
    size_t Count(const std::string& name) const;
};

NeighbourDoubles& Doubles();
void ResetDoubles();
// Gives a BIOS object the scripted back-end (for chips whose family has no back-end of its own).
void InstallScriptedBios(CBIOS_CONTEXT* context);

} // namespace orx_test
