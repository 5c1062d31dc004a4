// The INT 10h interface of back-ends A, B and C: the dispatcher, its routing tables and the function handlers.
//
// A packet carries the x86 registers of the call. The dispatcher unlocks the extended registers, accepts the
// text-mode call 0x0003 and the range with AH = 0x4F (or AL = 0x03), and routes by AX, then by BL (0x4F06,
// 0x4F92, 0x4FA1, 0x4FA2) or by BX (0x4F14). A handler leaves its outcome in EAX: 0x004F done, 0x014F failed,
// 0 not supported.
#pragma once

#include <span>

#include "miniport/cbios/cbios_context.h"

// Main function codes.
inline constexpr USHORT CBIOS_FN_SET_TEXT_MODE = 0x0003;
inline constexpr USHORT CBIOS_FN_GET_CURRENT_MODE = 0x4F03;
inline constexpr USHORT CBIOS_FN_SCAN_LINE = 0x4F06;
inline constexpr USHORT CBIOS_FN_OEM = 0x4F14;
inline constexpr USHORT CBIOS_FN_DEVICES_ON = 0x4F60;
inline constexpr USHORT CBIOS_FN_DEVICES_OFF = 0x4F61;
inline constexpr USHORT CBIOS_FN_SET_IGA_MODE = 0x4F80;
inline constexpr USHORT CBIOS_FN_SET_BOTH_MODES = 0x4F81;
inline constexpr USHORT CBIOS_FN_GET_MODES = 0x4F82;
inline constexpr USHORT CBIOS_FN_GET_REFRESH = 0x4F88;
inline constexpr USHORT CBIOS_FN_SET_DEVICES = 0x4F90;
inline constexpr USHORT CBIOS_FN_GET_DEVICES = 0x4F91;
inline constexpr USHORT CBIOS_FN_DEVICE_POWER = 0x4F92;
inline constexpr USHORT CBIOS_FN_GET_DEVICE_INFO = 0x4F98;
inline constexpr USHORT CBIOS_FN_HDMI_FORMATS = 0x4FA0;
inline constexpr USHORT CBIOS_FN_HDMI_FORMAT = 0x4FA1;
inline constexpr USHORT CBIOS_FN_HDMI_SIGNAL = 0x4FA2;
inline constexpr USHORT CBIOS_FN_HDMI_SIGNAL_CAPS = 0x4FA3;

// OEM subfunctions (BX of 0x4F14) that this layer answers itself.
inline constexpr USHORT CBIOS_OEM_SET_CLOCK = 0x0005;
inline constexpr USHORT CBIOS_OEM_GET_CLOCK = 0x0105;
inline constexpr USHORT CBIOS_OEM_GET_PANEL_INFO = 0x0006;
inline constexpr USHORT CBIOS_OEM_SET_PANEL_SCALING = 0x0306;
inline constexpr USHORT CBIOS_OEM_GET_PANEL_SCALING = 0x0406;
inline constexpr USHORT CBIOS_OEM_GET_REFRESH = 0x0201;
inline constexpr USHORT CBIOS_OEM_ENUM_MODES = 0x0202;
inline constexpr USHORT CBIOS_OEM_GET_MODE_INFO = 0x0302;
inline constexpr USHORT CBIOS_OEM_LINK_CONTROL = 0x060A;
inline constexpr USHORT CBIOS_OEM_UNSUPPORTED_8006 = 0x8006;
inline constexpr USHORT CBIOS_OEM_REFUSED_8103 = 0x8103;
inline constexpr USHORT CBIOS_OEM_REFUSED_8203 = 0x8203;

// Packet words written by handlers.
inline constexpr ULONG CBIOS_EAX_DONE = 0x0000004F;
inline constexpr ULONG CBIOS_EAX_FAILED = 0x0000014F;
inline constexpr ULONG CBIOS_EAX_UNSUPPORTED = 0;

using CBIOS_INT10_HANDLER = void (*)(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);

// How a function's row picks its subfunction.
enum CBIOS_SUB_KEY : UCHAR {
    CBIOS_SUB_NONE = 0,
    CBIOS_SUB_BY_BL = 1,
    CBIOS_SUB_BY_BX = 2,
};

// A routing row. A row with a sub key routes through its sub rows; an unknown subfunction answers EAX = 0,
// or leaves the packet unchanged when UnknownKeepsPacket is set.
struct CBIOS_INT10_ROW {
    USHORT Code;
    CBIOS_INT10_HANDLER Handler;
    CBIOS_SUB_KEY SubKey = CBIOS_SUB_NONE;
    std::span<CBIOS_INT10_ROW> SubRows = {};
    bool UnknownKeepsPacket = false;
};

// The rows of one back-end. Tests may replace a row's handler (and put it back).
struct CBIOS_INT10_ROUTING {
    std::span<CBIOS_INT10_ROW> Main;
};

extern const CBIOS_INT10_ROUTING g_CbiosRoutingA;
extern const CBIOS_INT10_ROUTING g_CbiosRoutingB;
extern const CBIOS_INT10_ROUTING g_CbiosRoutingC;

// The row of a function (sub = 0 and ignored for functions without subfunctions), or null.
CBIOS_INT10_ROW* CbiosFindInt10Row(const CBIOS_INT10_ROUTING& routing, USHORT code, USHORT sub);

// The dispatchers (pfnInt10 of back-ends A, B, C). They answer 0; the outcome is in the packet.
ULONG CbiosInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
ULONG CbiosInt10_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
ULONG CbiosInt10_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
// The common body.
ULONG CbiosDispatchInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, const CBIOS_INT10_ROUTING& routing);

// ---------------------------------------------------------------- handlers of this layer
void CbiosFnSetTextMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x0003
void CbiosFnGetCurrentMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4F03
void CbiosFnSetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x4F06 BL 0 and 2
void CbiosFnGetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x4F06 BL 1
void CbiosFnGetMaxScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4F06 BL 3
void CbiosFnSetBothModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // 0x4F81 (A)
void CbiosFnSetBothModes_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosFnSetBothModes_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
void CbiosFnGetModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);        // 0x4F82
void CbiosFnGetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F88
void CbiosFnGetDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F91 (A)
void CbiosFnGetDevices_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x4F91 (B and C)
void CbiosFnDevicePowerCaps(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4F92 BL 0
void CbiosFnSetDevicePower(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // 0x4F92 BL 1
void CbiosFnGetDevicePower(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // 0x4F92 BL 2
void CbiosOemSetClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);       // 0x4F14/0x0005
void CbiosOemGetClock(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);       // 0x4F14/0x0105
void CbiosOemGetRefresh(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // 0x4F14/0x0201
void CbiosOemEnumModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F14/0x0202
void CbiosOemGetModeInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x4F14/0x0302
void CbiosOemLinkControl(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // 0x4F14/0x060A (A, C)
void CbiosOemLinkControl_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // 0x4F14/0x060A (B)
void CbiosOemNotSupported(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // 0x4F14/0x8006
void CbiosOemRefused(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);        // 0x4F14/0x8103, 0x8203

// ---------------------------------------------------------------- handlers of later layers (stubs for now)
void CbiosFnDevicesOn(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);       // 0x4F60
void CbiosFnDevicesOff(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F61
void CbiosFnSetIgaMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F80
void CbiosFnSetDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // 0x4F90
void CbiosFnGetDeviceInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // 0x4F98 (A)
void CbiosFnGetDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4F98 (B)
void CbiosFnGetDeviceInfo_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4F98 (C)
void CbiosEnumHdmiFormats(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // 0x4FA0
void CbiosSetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // 0x4FA1 BL 0
void CbiosGetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // 0x4FA1 BL 1
void CbiosSetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // 0x4FA2 BL 0
void CbiosGetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // 0x4FA2 BL 1
void CbiosGetHdmiSignalCaps(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // 0x4FA3
void CbiosGetAdapterInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // OEM 0x0000
void CbiosSetDeviceRegister(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // OEM 0x0001
void CbiosOemDetectDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // OEM 0x0004
void CbiosGetPanelInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // OEM 0x0006
void CbiosGetPanelInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // OEM 0x0006 (B)
void CbiosSetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // OEM 0x0306
void CbiosGetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // OEM 0x0406
void CbiosOemDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // OEM 0x0806 (B)
void CbiosSetTvOutputType(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // OEM 0x0007
void CbiosGetTvState(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);        // OEM 0x0107
void CbiosGetTvStandards(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // OEM 0x0207
void CbiosTvContrastCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // OEM 0x0307
void CbiosTvSaturationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // OEM 0x0407
void CbiosTvHueCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);         // OEM 0x0507
void CbiosTvBrightnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);  // OEM 0x0607
void CbiosTvFlickerCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);     // OEM 0x0707
void CbiosTvSharpnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);   // OEM 0x0807
void CbiosTvPictureWordCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet); // OEM 0x0907
void CbiosTvOverscanCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);    // OEM 0x0A07
void CbiosTvFilterCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);      // OEM 0x0C07
void CbiosEnumTvModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);       // OEM 0x8207
