// The INT 10h dispatcher of back-ends A, B and C and their routing tables. The three back-ends share the body;
// each has its own rows.
#include "miniport/cbios/cbios_int10.h"

#include <array>

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_registers.h"

namespace {

// Only the low 16 bits count as AX, so whatever the caller leaves in the upper half of Eax cannot
// affect the function lookup.
USHORT Ax(const CBIOS_REG_PACKET* p) {
    return static_cast<USHORT>(p->Eax & 0xFFFF);
}
USHORT Bx(const CBIOS_REG_PACKET* p) {
    return static_cast<USHORT>(p->Ebx & 0xFFFF);
}
// BL is the low byte of BX: with Ebx = 0x00010307, Bx gives 0x0307 and Bl gives 0x07.
UCHAR Bl(const CBIOS_REG_PACKET* p) {
    return static_cast<UCHAR>(p->Ebx & 0xFF);
}

// ---------------------------------------------------------------- sub rows

std::array<CBIOS_INT10_ROW, 4> g_ScanLineRows = {{
    {0, CbiosFnSetScanLine},
    {1, CbiosFnGetScanLine},
    {2, CbiosFnSetScanLine},
    {3, CbiosFnGetMaxScanLine},
}};
// B and C get copies rather than references, so changing a row of one back-end leaves the others
// alone. The copies are taken at static initialization and need the source array defined above
// them in this file.
std::array<CBIOS_INT10_ROW, 4> g_ScanLineRowsB = g_ScanLineRows;
std::array<CBIOS_INT10_ROW, 4> g_ScanLineRowsC = g_ScanLineRows;

std::array<CBIOS_INT10_ROW, 3> g_PowerRows = {{
    {0, CbiosFnDevicePowerCaps},
    {1, CbiosFnSetDevicePower},
    {2, CbiosFnGetDevicePower},
}};
// Separate copies again, so a power row can be changed for one back-end only.
std::array<CBIOS_INT10_ROW, 3> g_PowerRowsB = g_PowerRows;
std::array<CBIOS_INT10_ROW, 3> g_PowerRowsC = g_PowerRows;

// Only A's main table refers to the two HDMI sub tables; B and C have no main rows for these
// functions.
std::array<CBIOS_INT10_ROW, 2> g_HdmiFormatRows = {{{0, CbiosSetHdmiFormat}, {1, CbiosGetHdmiFormat}}};
std::array<CBIOS_INT10_ROW, 2> g_HdmiSignalRows = {{{0, CbiosSetHdmiSignal}, {1, CbiosGetHdmiSignal}}};

// OEM rows of back-end A; C has the same set, B differs below.
std::array<CBIOS_INT10_ROW, 28> g_OemRowsA = {{
    {0x0000, CbiosGetAdapterInfo},
    {0x0001, CbiosSetDeviceRegister},
    {0x0004, CbiosOemDetectDevices},
    {CBIOS_OEM_SET_CLOCK, CbiosOemSetClock},
    {CBIOS_OEM_GET_CLOCK, CbiosOemGetClock},
    {CBIOS_OEM_GET_PANEL_INFO, CbiosGetPanelInfo},
    {CBIOS_OEM_SET_PANEL_SCALING, CbiosSetPanelScaling},
    {CBIOS_OEM_GET_PANEL_SCALING, CbiosGetPanelScaling},
    {0x0007, CbiosSetTvOutputType},
    {0x0107, CbiosGetTvState},
    {0x0207, CbiosGetTvStandards},
    {0x0307, CbiosTvContrastCall},
    {0x0407, CbiosTvSaturationCall},
    {0x0507, CbiosTvHueCall},
    {0x0607, CbiosTvBrightnessCall},
    {0x0707, CbiosTvFlickerCall},
    {0x0807, CbiosTvSharpnessCall},
    {0x0907, CbiosTvPictureWordCall},
    {0x0A07, CbiosTvOverscanCall},
    {0x0C07, CbiosTvFilterCall},
    {0x8207, CbiosEnumTvModes},
    {CBIOS_OEM_GET_REFRESH, CbiosOemGetRefresh},
    {CBIOS_OEM_ENUM_MODES, CbiosOemEnumModes},
    {CBIOS_OEM_GET_MODE_INFO, CbiosOemGetModeInfo},
    {CBIOS_OEM_LINK_CONTROL, CbiosOemLinkControl},
    {CBIOS_OEM_UNSUPPORTED_8006, CbiosOemNotSupported},
    {CBIOS_OEM_REFUSED_8103, CbiosOemRefused},
    {CBIOS_OEM_REFUSED_8203, CbiosOemRefused},
}};
// C: A's rows, with the per-device registers of B and C (no device 0x200).
std::array<CBIOS_INT10_ROW, 28> g_OemRowsC = [] {
    // The copy starts from A's finished rows, so g_OemRowsA must stay defined above. A row added
    // to A also appears in C once the array sizes here are raised to match, and only the handler
    // of code 0x0001 is replaced.
    std::array<CBIOS_INT10_ROW, 28> rows = g_OemRowsA;
    for (CBIOS_INT10_ROW& row : rows) {
        if (row.Code == 0x0001) {
            row.Handler = CbiosSetDeviceRegister_B;
        }
    }
    return rows;
}();

// Back-end B: its own panel information, the device information subfunction 0x0806, its link control, and no
// row for 0x8103.
std::array<CBIOS_INT10_ROW, 28> g_OemRowsB = {{
    {0x0000, CbiosGetAdapterInfo_B},
    {0x0001, CbiosSetDeviceRegister_B},
    {0x0004, CbiosOemDetectDevices},
    {CBIOS_OEM_SET_CLOCK, CbiosOemSetClock},
    {CBIOS_OEM_GET_CLOCK, CbiosOemGetClock},
    {CBIOS_OEM_GET_PANEL_INFO, CbiosGetPanelInfo_B},
    {CBIOS_OEM_SET_PANEL_SCALING, CbiosSetPanelScaling},
    {CBIOS_OEM_GET_PANEL_SCALING, CbiosGetPanelScaling},
    {0x0806, CbiosOemDeviceInfo_B},
    {0x0007, CbiosSetTvOutputType},
    {0x0107, CbiosGetTvState},
    {0x0207, CbiosGetTvStandards},
    {0x0307, CbiosTvContrastCall},
    {0x0407, CbiosTvSaturationCall},
    {0x0507, CbiosTvHueCall},
    {0x0607, CbiosTvBrightnessCall},
    {0x0707, CbiosTvFlickerCall},
    {0x0807, CbiosTvSharpnessCall},
    {0x0907, CbiosTvPictureWordCall},
    {0x0A07, CbiosTvOverscanCall},
    {0x0C07, CbiosTvFilterCall},
    {0x8207, CbiosEnumTvModes},
    {CBIOS_OEM_GET_REFRESH, CbiosOemGetRefresh},
    {CBIOS_OEM_ENUM_MODES, CbiosOemEnumModes},
    {CBIOS_OEM_GET_MODE_INFO, CbiosOemGetModeInfo},
    {CBIOS_OEM_LINK_CONTROL, CbiosOemLinkControl_B},
    {CBIOS_OEM_UNSUPPORTED_8006, CbiosOemNotSupported},
    {CBIOS_OEM_REFUSED_8203, CbiosOemRefused},
}};

// ---------------------------------------------------------------- main rows

std::array<CBIOS_INT10_ROW, 18> g_MainRowsA = {{
    {CBIOS_FN_SET_TEXT_MODE, CbiosFnSetTextMode},
    {CBIOS_FN_GET_CURRENT_MODE, CbiosFnGetCurrentMode},
    {CBIOS_FN_SCAN_LINE, nullptr, CBIOS_SUB_BY_BL, g_ScanLineRows},
    {CBIOS_FN_OEM, nullptr, CBIOS_SUB_BY_BX, g_OemRowsA},
    {CBIOS_FN_DEVICES_ON, CbiosFnDevicesOn},
    {CBIOS_FN_DEVICES_OFF, CbiosFnDevicesOff},
    {CBIOS_FN_SET_IGA_MODE, CbiosFnSetIgaMode},
    {CBIOS_FN_SET_BOTH_MODES, CbiosFnSetBothModes},
    {CBIOS_FN_GET_MODES, CbiosFnGetModes},
    {CBIOS_FN_GET_REFRESH, CbiosFnGetRefresh},
    {CBIOS_FN_SET_DEVICES, CbiosFnSetDevices},
    {CBIOS_FN_GET_DEVICES, CbiosFnGetDevices},
    {CBIOS_FN_DEVICE_POWER, nullptr, CBIOS_SUB_BY_BL, g_PowerRows, true},
    {CBIOS_FN_GET_DEVICE_INFO, CbiosFnGetDeviceInfo},
    {CBIOS_FN_HDMI_FORMATS, CbiosEnumHdmiFormats},
    {CBIOS_FN_HDMI_FORMAT, nullptr, CBIOS_SUB_BY_BL, g_HdmiFormatRows, true},
    {CBIOS_FN_HDMI_SIGNAL, nullptr, CBIOS_SUB_BY_BL, g_HdmiSignalRows, true},
    {CBIOS_FN_HDMI_SIGNAL_CAPS, CbiosGetHdmiSignalCaps},
}};

// These are the first 14 functions of A without the four HDMI ones, which therefore end as
// unsupported here. Setting both modes, reading the devices and reading the device information go
// to B's own handlers, and the sub tables are B's copies.
std::array<CBIOS_INT10_ROW, 14> g_MainRowsB = {{
    {CBIOS_FN_SET_TEXT_MODE, CbiosFnSetTextMode},
    {CBIOS_FN_GET_CURRENT_MODE, CbiosFnGetCurrentMode},
    {CBIOS_FN_SCAN_LINE, nullptr, CBIOS_SUB_BY_BL, g_ScanLineRowsB},
    {CBIOS_FN_OEM, nullptr, CBIOS_SUB_BY_BX, g_OemRowsB},
    {CBIOS_FN_DEVICES_ON, CbiosFnDevicesOn},
    {CBIOS_FN_DEVICES_OFF, CbiosFnDevicesOff},
    {CBIOS_FN_SET_IGA_MODE, CbiosFnSetIgaMode},
    {CBIOS_FN_SET_BOTH_MODES, CbiosFnSetBothModes_B},
    {CBIOS_FN_GET_MODES, CbiosFnGetModes},
    {CBIOS_FN_GET_REFRESH, CbiosFnGetRefresh},
    {CBIOS_FN_SET_DEVICES, CbiosFnSetDevices},
    {CBIOS_FN_GET_DEVICES, CbiosFnGetDevices_B},
    {CBIOS_FN_DEVICE_POWER, nullptr, CBIOS_SUB_BY_BL, g_PowerRowsB, true},
    {CBIOS_FN_GET_DEVICE_INFO, CbiosFnGetDeviceInfo_B},
}};

// Differs from B's table in its sub tables and in the handlers for both modes and device
// information; reading the devices uses the same _B handler as back-end B.
std::array<CBIOS_INT10_ROW, 14> g_MainRowsC = {{
    {CBIOS_FN_SET_TEXT_MODE, CbiosFnSetTextMode},
    {CBIOS_FN_GET_CURRENT_MODE, CbiosFnGetCurrentMode},
    {CBIOS_FN_SCAN_LINE, nullptr, CBIOS_SUB_BY_BL, g_ScanLineRowsC},
    {CBIOS_FN_OEM, nullptr, CBIOS_SUB_BY_BX, g_OemRowsC},
    {CBIOS_FN_DEVICES_ON, CbiosFnDevicesOn},
    {CBIOS_FN_DEVICES_OFF, CbiosFnDevicesOff},
    {CBIOS_FN_SET_IGA_MODE, CbiosFnSetIgaMode},
    {CBIOS_FN_SET_BOTH_MODES, CbiosFnSetBothModes_C},
    {CBIOS_FN_GET_MODES, CbiosFnGetModes},
    {CBIOS_FN_GET_REFRESH, CbiosFnGetRefresh},
    {CBIOS_FN_SET_DEVICES, CbiosFnSetDevices},
    {CBIOS_FN_GET_DEVICES, CbiosFnGetDevices_B},
    {CBIOS_FN_DEVICE_POWER, nullptr, CBIOS_SUB_BY_BL, g_PowerRowsC, true},
    {CBIOS_FN_GET_DEVICE_INFO, CbiosFnGetDeviceInfo_C},
}};

// Linear search in which the first matching code wins, so a duplicate further down would never be
// reached. The result points into the table itself, not to a copy, and is null when no row
// matches.
CBIOS_INT10_ROW* FindRow(std::span<CBIOS_INT10_ROW> rows, USHORT code) {
    for (CBIOS_INT10_ROW& row : rows) {
        if (row.Code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Functions whose BL names a display controller, which must be 0 or 1.
bool TakesIgaInBl(USHORT ax) {
    // A new function that takes a controller number in BL must be added here, or the dispatcher
    // passes it on without the range check.
    return ax == CBIOS_FN_DEVICES_ON || ax == CBIOS_FN_DEVICES_OFF || ax == CBIOS_FN_SET_IGA_MODE;
}

} // namespace

// The const covers the routing object, not the rows: CbiosFindInt10Row still hands out writable
// rows of these tables.
const CBIOS_INT10_ROUTING g_CbiosRoutingA{g_MainRowsA};
const CBIOS_INT10_ROUTING g_CbiosRoutingB{g_MainRowsB};
const CBIOS_INT10_ROUTING g_CbiosRoutingC{g_MainRowsC};

// Looks a row up without running it. For a function without sub rows, sub is ignored and the main
// row is returned; otherwise the result is the sub row, or null when the subfunction is unknown.
// With a BL key, sub 0x1202 is reduced to 0x02, while a BX key compares all 16 bits.
CBIOS_INT10_ROW* CbiosFindInt10Row(const CBIOS_INT10_ROUTING& routing, USHORT code, USHORT sub) {
    CBIOS_INT10_ROW* row = FindRow(routing.Main, code);
    if (!row || row->SubKey == CBIOS_SUB_NONE) {
        return row;
    }
    return FindRow(row->SubRows, row->SubKey == CBIOS_SUB_BY_BL ? static_cast<USHORT>(sub & 0xFF) : sub);
}

// The return value is 0 on every path, so callers must read the outcome from packet->Eax. A null
// context or packet returns before any register is touched.
ULONG CbiosDispatchInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, const CBIOS_INT10_ROUTING& routing) {
    if (!context || !packet) {
        return 0;
    }
    // The unlocking comes before the checks, so it also happens for calls that are then refused.
    CbiosUnlockSequencer(context);
    CbiosUnlockCrtc(context);

    // AX is captured before a handler runs, because the handler may overwrite the packet and the
    // link-control test below still needs the original function.
    const USHORT ax = Ax(packet);
    const UCHAR ah = static_cast<UCHAR>(ax >> 8);
    const UCHAR al = static_cast<UCHAR>(ax & 0xFF);
    // AH = 0 is the classic VGA mode set with the mode number in AL, up to 0x13. Only the text
    // mode code gets past this point.
    if (ax <= 0x0013 && ax != CBIOS_FN_SET_TEXT_MODE) {
        packet->Eax = CBIOS_EAX_FAILED;
        return 0;
    }
    // Past this point AX is either a VBE-style call (AH = 0x4F) or has AL = 0x03. AX = 0x0F00
    // fails here, while 0x0F03 goes on to the table lookup.
    if (ah != 0x4F && al != 0x03) {
        packet->Eax = CBIOS_EAX_FAILED;
        return 0;
    }
    // Checked before the lookup, so BL = 2 reports failed rather than unsupported and no handler
    // sees a controller number above 1.
    if (TakesIgaInBl(ax) && Bl(packet) > 1) {
        packet->Eax = CBIOS_EAX_FAILED;
        return 0;
    }

    const CBIOS_INT10_ROW* row = FindRow(routing.Main, ax);
    if (!row) {
        packet->Eax = CBIOS_EAX_UNSUPPORTED;
        return 0;
    }
    if (row->SubKey != CBIOS_SUB_NONE) {
        // The key is widened to 16 bits so that one search serves both kinds of sub table; a BL
        // key leaves BH out of the comparison.
        const USHORT sub = row->SubKey == CBIOS_SUB_BY_BL ? Bl(packet) : Bx(packet);
        const CBIOS_INT10_ROW* subRow = FindRow(row->SubRows, sub);
        if (!subRow || !subRow->Handler) {
            // Rows with UnknownKeepsPacket leave Eax as the caller passed it. Device power with BL
            // = 3 matches none of the rows 0 to 2 and returns with the function code still in Eax,
            // whereas an unknown scan-line subfunction reports unsupported.
            if (!row->UnknownKeepsPacket) {
                packet->Eax = CBIOS_EAX_UNSUPPORTED;
            }
            return 0;
        }
        subRow->Handler(context, packet);
        // The link-control subfunction always reads as unsupported to the caller.
        if (ax == CBIOS_FN_OEM && sub == CBIOS_OEM_LINK_CONTROL) {
            // The handler has already run, so its effects and its changes to other packet fields
            // remain; only Eax is replaced.
            packet->Eax = CBIOS_EAX_UNSUPPORTED;
        }
        return 0;
    }
    // A main row with neither sub rows nor a handler is answered like a missing one instead of
    // calling through a null pointer.
    if (!row->Handler) {
        packet->Eax = CBIOS_EAX_UNSUPPORTED;
        return 0;
    }
    row->Handler(context, packet);
    return 0;
}

// The entry points differ only in the routing they pass; the checks and their order are shared, so
// a change in the dispatcher affects all three back-ends.
ULONG CbiosInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    return CbiosDispatchInt10(context, packet, g_CbiosRoutingA);
}

ULONG CbiosInt10_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    return CbiosDispatchInt10(context, packet, g_CbiosRoutingB);
}

ULONG CbiosInt10_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    return CbiosDispatchInt10(context, packet, g_CbiosRoutingC);
}
