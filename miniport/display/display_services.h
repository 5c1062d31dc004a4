// What the miniport core uses of the display services: the BIOS call gate, the video-request dispatcher,
// register helpers and start-up steps. Each is implemented by the display services; the records here are
// the ones both sides share.
#pragma once

#include "platform/dxgk/video.h"

struct VIEW_EXTENSION;

// The register block of an emulated BIOS call: AX 0x4Fxx selects the function, BX the subfunction;
// AX 0x004F on return means success, 0x014F failure. Word 6 is reserved and zeroed by callers.
struct CBIOS_REG_PACKET {
    ULONG Eax;
    ULONG Ebx;
    ULONG Ecx;
    ULONG Edx;
    ULONG Esi;
    ULONG Edi;
    ULONG Reserved;
};
static_assert(sizeof(CBIOS_REG_PACKET) == 28);

inline constexpr ULONG CBIOS_SUCCESS = 0x004F;
inline constexpr ULONG CBIOS_FAILURE = 0x014F;

// One entry of a view's mode list: two header words, then the mode information.
struct MODE_ENTRY {
    ULONG Header[2];
    VIDEO_MODE_INFORMATION Info;
};
static_assert(sizeof(MODE_ENTRY) == 88);

// The mode set on a view.
struct CURRENT_MODE {
    ULONG Width;
    ULONG Height;
    ULONG BitsPerPixel;
    ULONG Refresh;
    ULONG Pitch;
};

// The simulator request (request code 0x23262C).
struct CMODEL_SYNC_REQUEST {
    ULONG Operation; // 0 to 7
    ULONG Result;
    ULONG UserAddress;
    ULONG Size;
    ULONG VideoMemoryAddress;
    ULONG VideoMemorySize;
    ULONG AperturePhysicalBase;
    ULONG ApertureSize;
    ULONG State;
    ULONG Reserved;
};
static_assert(sizeof(CMODEL_SYNC_REQUEST) == 40);

// Bytes of a view's register save area: the saved register regions followed by a copy of the PCI header.
inline constexpr size_t REGISTER_SAVE_REGIONS_BYTES = 2591;
inline constexpr size_t REGISTER_SAVE_AREA_BYTES = REGISTER_SAVE_REGIONS_BYTES + 256;

// Runs an emulated BIOS call on the view's BIOS context (or the primary adapter's). 0 when the call ran,
// nonzero when it could not; the call itself succeeded when packet->Eax reads 0x004F afterwards.
ULONG CallCbios(VIEW_EXTENSION* view, CBIOS_REG_PACKET* packet);

// Runs the video-request dispatcher on the packet with the floating-point state saved. TRUE after every
// request; the request's own Win32 result stands in the packet's status block.
BOOLEAN CallVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet);

// Writes value | (old & mask) into an indexed register of a register class, unlocking the extended
// registers first.
void WriteIndexedRegisterMasked(VIEW_EXTENSION* view, ULONG registerClass, UCHAR index, UCHAR value, UCHAR mask);

// Start-up steps of the display services.
void InstallDisplayHwOps(VIEW_EXTENSION* view, ULONG chipType);
void InitStartupRegisters(VIEW_EXTENSION* view);
ULONG BuildModeList(VIEW_EXTENSION* view);
void QueryCbiosCapabilities(VIEW_EXTENSION* view);
ULONG QueryCbiosInfo(VIEW_EXTENSION* view, ULONG output[2]);
ULONG QueryActiveDevices(VIEW_EXTENSION* view);
void DetectConnectedDevices(VIEW_EXTENSION* view);
void InitMemoryClocks(VIEW_EXTENSION* view);
void InitTvDefaults(VIEW_EXTENSION* view);
void ReadDisplayPreference(VIEW_EXTENSION* view);
void ReadEngineIdleSettings(VIEW_EXTENSION* view);
void ReadMemoryControllerConfig(VIEW_EXTENSION* view);
void ReadSxgaPlus60Setting(VIEW_EXTENSION* view);
void LoadPowerSavingSettings(VIEW_EXTENSION* view);
void ApplyApplicationSettings(VIEW_EXTENSION* view);
void ResetModeSetFlags(VIEW_EXTENSION* view);
void SetVideoParametersGuid(VIEW_EXTENSION* view);
ULONG UpdateCandidateDeviceMask(VIEW_EXTENSION* view);
void WritePrimaryDevices(VIEW_EXTENSION* view, ULONG deviceBit);
void ClearEngineControlBit(VIEW_EXTENSION* view);
void EnableGartAccess(VIEW_EXTENSION* view);
void DisableGartAccess(VIEW_EXTENSION* view);
ULONG ProbeVideoMemorySize(VIEW_EXTENSION* view);
void LoadDacPalette(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG iga);
void QueryClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG* value);
void ApplyClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG value);
ULONG SetPowerStateLocked(VIEW_EXTENSION* view, ULONG deviceUid, ULONG powerState);
void CollectDebugSnapshot(VIEW_EXTENSION* view, ULONG reason, void* buffer, ULONG size);
ULONG ShowSource(VIEW_EXTENSION* view);
ULONG BlankSource(VIEW_EXTENSION* view);
