// Placeholders of the emulated BIOS: back-end operations, bus transactions, workers and INT 10h handlers that later
// BIOS layers build. Each is marked ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its
// place), notes its call and answers as miniport/placeholder.h states, or the failure its callers handle where the
// list says so. When a module builds the real function, its placeholder leaves this file.
//
//   INT 10h dispatcher of back-end D (EAX = 0, answers 0): CbiosInt10_D
//   POST (does nothing): CbiosPost CbiosPost_B CbiosPost_C CbiosPost_D
//   device detection and load sensing (0, nothing found): CbiosDetectDevice CbiosDetectDevice_B CbiosSenseDevice
//       CbiosSenseDevice_B
//   display-controller timing (0): CbiosSetIgaTiming CbiosSetIgaTiming_B CbiosSetIgaTiming_C
//   mode-pair validation (1, refused: the failure its callers handle): CbiosValidateModePair
//       CbiosValidateModePair_B CbiosValidateModePair_C
//   CEA timings (3, a failed operation: the failure their callers handle): CbiosGetDeviceCeaTiming
//       CbiosGetCeaTiming
//   EDID reads over DDC (0, failed): CbiosDdcReadEdid CbiosDdcReadEdid_B CbiosDdcReadEdid_C
//   I2C read (3, no acknowledge: the failure its callers handle): CbiosI2CReadBytes
//   I2C write (0, failed): CbiosI2CWriteBytes
//   nearest CEA format search (0, nothing written): CbiosFindNearestCeaFormat
//   workers of built handlers (do nothing): CbiosSetTextMode CbiosSetDevicePowerState CbiosLinkControlOn_B
//       CbiosLinkControlOff_B
//   output power dispatcher of devices on and off (does nothing): CbiosSetDevicesPower
//   link state (0): CbiosLinkControlState_B
//   sizes of the output layers (0, not known; the fetch count then skips the rule): CbiosGetPanelSize
//       CbiosGetPanelSize_B CbiosLookupCeaFormat CbiosGetDviNativeSize
//   INT 10h handlers of later layers (EAX = 0): CbiosFnSetIgaMode CbiosFnGetDeviceInfo CbiosFnGetDeviceInfo_B
//       CbiosFnGetDeviceInfo_C CbiosEnumHdmiFormats CbiosSetHdmiFormat CbiosGetHdmiFormat CbiosSetHdmiSignal
//       CbiosGetHdmiSignal CbiosGetHdmiSignalCaps CbiosOemDetectDevices CbiosGetPanelInfo CbiosGetPanelInfo_B
//       CbiosSetPanelScaling CbiosGetPanelScaling CbiosOemDeviceInfo_B CbiosSetTvOutputType CbiosGetTvState
//       CbiosGetTvStandards CbiosTvContrastCall CbiosTvSaturationCall CbiosTvHueCall CbiosTvBrightnessCall
//       CbiosTvFlickerCall CbiosTvSharpnessCall CbiosTvPictureWordCall CbiosTvOverscanCall CbiosTvFilterCall
//       CbiosEnumTvModes
#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_timing.h"
#include "miniport/placeholder.h"

ORLIVEX_PLACEHOLDER void CbiosSetDevicesPower(CBIOS_CONTEXT* context, ULONG devices, ULONG on, ULONG iga) {
    NotePlaceholderCall("CbiosSetDevicesPower", {PlaceholderWord(context), devices, on, iga});
}
ORLIVEX_PLACEHOLDER ULONG CbiosGetPanelSize(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    NotePlaceholderCall("CbiosGetPanelSize",
                        {PlaceholderWord(context), PlaceholderWord(width), PlaceholderWord(height)});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosGetPanelSize_B(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    NotePlaceholderCall("CbiosGetPanelSize_B",
                        {PlaceholderWord(context), PlaceholderWord(width), PlaceholderWord(height)});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosLookupCeaFormat(CBIOS_CONTEXT* context, CBIOS_CEA_FORMAT_RECORD* record) {
    NotePlaceholderCall("CbiosLookupCeaFormat", {PlaceholderWord(context), PlaceholderWord(record)});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosGetDviNativeSize(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    NotePlaceholderCall("CbiosGetDviNativeSize",
                        {PlaceholderWord(context), index, PlaceholderWord(width), PlaceholderWord(height)});
    return 0;
}

ORLIVEX_PLACEHOLDER ULONG CbiosInt10_D(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosInt10_D", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
    return 0;
}
ORLIVEX_PLACEHOLDER void CbiosPost(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosPost", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER void CbiosPost_B(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosPost_B", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER void CbiosPost_C(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosPost_C", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER void CbiosPost_D(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosPost_D", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER ULONG CbiosDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBits) {
    NotePlaceholderCall("CbiosDetectDevice", {PlaceholderWord(context), deviceBits});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosDetectDevice_B(CBIOS_CONTEXT* context, ULONG deviceBits) {
    NotePlaceholderCall("CbiosDetectDevice_B", {PlaceholderWord(context), deviceBits});
    return 0;
}
ORLIVEX_PLACEHOLDER USHORT CbiosSenseDevice(CBIOS_CONTEXT* context, ULONG flags) {
    NotePlaceholderCall("CbiosSenseDevice", {PlaceholderWord(context), flags});
    return 0;
}
ORLIVEX_PLACEHOLDER USHORT CbiosSenseDevice_B(CBIOS_CONTEXT* context, ULONG flags) {
    NotePlaceholderCall("CbiosSenseDevice_B", {PlaceholderWord(context), flags});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosSetIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh,
                                            UCHAR iga) {
    NotePlaceholderCall("CbiosSetIgaTiming", {PlaceholderWord(context), width, height, refresh, iga});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosSetIgaTiming_B(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh,
                                              UCHAR iga) {
    NotePlaceholderCall("CbiosSetIgaTiming_B", {PlaceholderWord(context), width, height, refresh, iga});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosSetIgaTiming_C(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh,
                                              UCHAR iga) {
    NotePlaceholderCall("CbiosSetIgaTiming_C", {PlaceholderWord(context), width, height, refresh, iga});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosValidateModePair(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    NotePlaceholderCall("CbiosValidateModePair", {PlaceholderWord(context), PlaceholderWord(query)});
    return 1;
}
ORLIVEX_PLACEHOLDER ULONG CbiosValidateModePair_B(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    NotePlaceholderCall("CbiosValidateModePair_B", {PlaceholderWord(context), PlaceholderWord(query)});
    return 1;
}
ORLIVEX_PLACEHOLDER ULONG CbiosValidateModePair_C(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query) {
    NotePlaceholderCall("CbiosValidateModePair_C", {PlaceholderWord(context), PlaceholderWord(query)});
    return 1;
}
ORLIVEX_PLACEHOLDER ULONG CbiosGetDeviceCeaTiming(CBIOS_CONTEXT* context, ULONG device, CBIOS_CEA_FORMAT_RECORD* out) {
    NotePlaceholderCall("CbiosGetDeviceCeaTiming", {PlaceholderWord(context), device, PlaceholderWord(out)});
    return 3;
}
ORLIVEX_PLACEHOLDER ULONG CbiosGetCeaTiming(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out) {
    NotePlaceholderCall("CbiosGetCeaTiming", {PlaceholderWord(context), format, PlaceholderWord(out)});
    return 3;
}
ORLIVEX_PLACEHOLDER ULONG CbiosDdcReadEdid(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    NotePlaceholderCall("CbiosDdcReadEdid", {PlaceholderWord(context), bus, PlaceholderWord(buffer), length});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    NotePlaceholderCall("CbiosDdcReadEdid_B", {PlaceholderWord(context), bus, PlaceholderWord(buffer), length});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    NotePlaceholderCall("CbiosDdcReadEdid_C", {PlaceholderWord(context), bus, PlaceholderWord(buffer), length});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosI2CReadBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length,
                                            UCHAR* buffer, ULONG flags) {
    NotePlaceholderCall("CbiosI2CReadBytes",
                        {PlaceholderWord(context), bus, slave, offset, length, PlaceholderWord(buffer), flags});
    return 3;
}
ORLIVEX_PLACEHOLDER ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT* context, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length,
                                             const UCHAR* data) {
    NotePlaceholderCall("CbiosI2CWriteBytes",
                        {PlaceholderWord(context), bus, slave, offset, length, PlaceholderWord(data)});
    return 0;
}
ORLIVEX_PLACEHOLDER ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT* context, ULONG width, ULONG height,
                                                    CBIOS_HDMI_SINK* sink, ULONG* format) {
    NotePlaceholderCall("CbiosFindNearestCeaFormat",
                        {PlaceholderWord(context), width, height, PlaceholderWord(sink), PlaceholderWord(format)});
    return 0;
}
ORLIVEX_PLACEHOLDER void CbiosSetTextMode(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosSetTextMode", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER void CbiosSetDevicePowerState(CBIOS_CONTEXT* context, ULONG state, ULONG deviceBits, ULONG iga) {
    NotePlaceholderCall("CbiosSetDevicePowerState", {PlaceholderWord(context), state, deviceBits, iga});
}
ORLIVEX_PLACEHOLDER void CbiosLinkControlOn_B(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosLinkControlOn_B", {PlaceholderWord(context)});
}
ORLIVEX_PLACEHOLDER void CbiosLinkControlOff_B(CBIOS_CONTEXT* context, UCHAR value) {
    NotePlaceholderCall("CbiosLinkControlOff_B", {PlaceholderWord(context), value});
}
ORLIVEX_PLACEHOLDER ULONG CbiosLinkControlState_B(CBIOS_CONTEXT* context) {
    NotePlaceholderCall("CbiosLinkControlState_B", {PlaceholderWord(context)});
    return 0;
}
ORLIVEX_PLACEHOLDER void CbiosFnSetIgaMode(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosFnSetIgaMode", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosFnGetDeviceInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosFnGetDeviceInfo", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosFnGetDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosFnGetDeviceInfo_B", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosFnGetDeviceInfo_C(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosFnGetDeviceInfo_C", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosEnumHdmiFormats(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosEnumHdmiFormats", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosSetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosSetHdmiFormat", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetHdmiFormat(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetHdmiFormat", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosSetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosSetHdmiSignal", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetHdmiSignal(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetHdmiSignal", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetHdmiSignalCaps(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetHdmiSignalCaps", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosOemDetectDevices(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosOemDetectDevices", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetPanelInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetPanelInfo", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetPanelInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetPanelInfo_B", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosSetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosSetPanelScaling", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetPanelScaling(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetPanelScaling", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosOemDeviceInfo_B(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosOemDeviceInfo_B", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosSetTvOutputType(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosSetTvOutputType", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetTvState(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetTvState", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosGetTvStandards(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosGetTvStandards", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvContrastCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvContrastCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvSaturationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvSaturationCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvHueCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvHueCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvBrightnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvBrightnessCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvFlickerCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvFlickerCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvSharpnessCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvSharpnessCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvPictureWordCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvPictureWordCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvOverscanCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvOverscanCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosTvFilterCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosTvFilterCall", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
ORLIVEX_PLACEHOLDER void CbiosEnumTvModes(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    NotePlaceholderCall("CbiosEnumTvModes", {PlaceholderWord(context), PlaceholderWord(packet)});
    if (packet) {
        packet->Eax = 0;
    }
}
