// Records of the escape, debug-information and power calls of the graphics kernel, and the video-port
// power record the display services take.
#pragma once

#include "platform/dxgk/dxgk.h"

struct DXGK_ESCAPEFLAGS {
    ULONG HardwareAccess : 1;
    ULONG Reserved : 31;
};

struct DXGKARG_ESCAPE {
    HANDLE hDevice;
    DXGK_ESCAPEFLAGS Flags;
    PVOID pPrivateDriverData; // a kernel copy of the caller's record
    ULONG PrivateDriverDataSize;
    HANDLE hContext;
};

struct DXGKARG_COLLECTDBGINFO {
    ULONG Reason;
    PVOID pBuffer;
    SIZE_T BufferSize;
};

// Power actions the graphics kernel hands to DxgkDdiSetPowerState.
inline constexpr POWER_ACTION PowerActionReserved = static_cast<POWER_ACTION>(1);
inline constexpr POWER_ACTION PowerActionSleep = static_cast<POWER_ACTION>(2);
inline constexpr POWER_ACTION PowerActionHibernate = static_cast<POWER_ACTION>(3);
inline constexpr POWER_ACTION PowerActionShutdown = static_cast<POWER_ACTION>(4);
inline constexpr POWER_ACTION PowerActionShutdownReset = static_cast<POWER_ACTION>(5);
inline constexpr POWER_ACTION PowerActionShutdownOff = static_cast<POWER_ACTION>(6);
inline constexpr POWER_ACTION PowerActionWarmEject = static_cast<POWER_ACTION>(7);

// The device uid that names the adapter itself in a power request.
inline constexpr ULONG DISPLAY_ADAPTER_HW_ID = 0xFFFFFFFF;

// Power states of the video-port power record: 1 on, 2 standby, 3 suspend, 4 off, 5 hibernate, 6 shutdown.
struct VIDEO_POWER_MANAGEMENT {
    ULONG Length; // 12
    ULONG DPMSVersion;
    ULONG PowerState;
};
static_assert(sizeof(VIDEO_POWER_MANAGEMENT) == 12);
inline constexpr ULONG VideoPowerOn = 1;
inline constexpr ULONG VideoPowerHibernate = 5;
inline constexpr ULONG VideoPowerShutdown = 6;
