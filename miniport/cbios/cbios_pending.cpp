// Operations of the emulated BIOS that later layers build. Each is declared with its final signature and sits
// in its slot or routing row already; until its layer exists it answers "not supported" as its kind allows and
// none of them counts as built. When a layer gains the real function, its stub leaves this file.
//
//   slot operations, answering their slot's failure where the slot has one:
//     CbiosInitContext CbiosInitContext_B CbiosInitContext_C (FALSE, so CbiosStart* answer 3)
//     CbiosPost CbiosPost_B CbiosPost_C CbiosPost_D (nothing)     CbiosInt10_D (EAX = 0)
//     CbiosDestroy CbiosDestroy_B (0: the stubs allocate nothing)
//     CbiosSetClock* CbiosGetClock* (0xFFFFFFFF)   CbiosDetectDevice* (0)   CbiosSenseDevice* (0)
//     CbiosSetIgaTiming* (0)   CbiosValidateModePair* (1, refused)   CbiosGetDeviceCeaTiming CbiosGetCeaTiming (3)
//   bus transactions and searches behind the slots:
//     CbiosDdcReadEdid* (0, failed)   CbiosI2CReadBytes (3)   CbiosI2CWriteBytes (0, failed)
//     CbiosFindNearestCeaFormat (0, nothing written)
//   workers of built handlers: CbiosSetTextMode CbiosIgaScreenOff CbiosIgaScreenOn CbiosSetDevicePowerState
//     CbiosLinkControlOn_B CbiosLinkControlOff_B (nothing) CbiosLinkControlState_B (0)
//     CbiosSetScanLine CbiosGetScanLine CbiosGetMaxScanLine (EAX = 0)
//   INT 10h handlers (EAX = 0): CbiosFnDevicesOn CbiosFnDevicesOff CbiosFnSetIgaMode CbiosFnSetDevices
//     CbiosFnGetDeviceInfo* CbiosEnumHdmiFormats CbiosSetHdmiFormat CbiosGetHdmiFormat CbiosSetHdmiSignal
//     CbiosGetHdmiSignal CbiosGetHdmiSignalCaps CbiosGetAdapterInfo CbiosSetDeviceRegister CbiosOemDetectDevices
//     CbiosGetPanelInfo* CbiosSetPanelScaling CbiosGetPanelScaling CbiosOemDeviceInfo_B CbiosSetTvOutputType
//     CbiosGetTvState CbiosGetTvStandards CbiosTv*Call CbiosEnumTvModes
//   the microsecond stall of the display services: StallMicroseconds (a working stand-in: 50-microsecond
//     stalls of the kernel, then the remainder)
//
// All are weak so that a test double or the real function takes their place.
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_neighbours.h"
#include "miniport/cbios/cbios_operations.h"

#define ORX_CBIOS_PENDING __attribute__((weak))

namespace {
constexpr ULONG kClockFailed = 0xFFFFFFFFu;
void Unsupported(CBIOS_REG_PACKET* packet) {
    if (packet) {
        packet->Eax = 0;
    }
}
} // namespace

ORX_CBIOS_PENDING BOOLEAN CbiosInitContext(CBIOS_CONTEXT*, const CBIOS_ROM_REF*) {
    return FALSE;
}
ORX_CBIOS_PENDING BOOLEAN CbiosInitContext_B(CBIOS_CONTEXT*, const CBIOS_ROM_REF*) {
    return FALSE;
}
ORX_CBIOS_PENDING BOOLEAN CbiosInitContext_C(CBIOS_CONTEXT*, const CBIOS_ROM_REF*) {
    return FALSE;
}

ORX_CBIOS_PENDING ULONG CbiosInt10_D(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {
    Unsupported(packet);
    return 0;
}
ORX_CBIOS_PENDING void CbiosPost(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING void CbiosPost_B(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING void CbiosPost_C(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING void CbiosPost_D(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING ULONG CbiosDestroy(CBIOS_CONTEXT*) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosDestroy_B(CBIOS_CONTEXT*) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosSetClock(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosSetClock_B(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosSetClock_C(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosGetClock(CBIOS_CONTEXT*, ULONG*, ULONG) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosGetClock_B(CBIOS_CONTEXT*, ULONG*, ULONG) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosGetClock_C(CBIOS_CONTEXT*, ULONG*, ULONG) {
    return kClockFailed;
}
ORX_CBIOS_PENDING ULONG CbiosDetectDevice(CBIOS_CONTEXT*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosDetectDevice_B(CBIOS_CONTEXT*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING USHORT CbiosSenseDevice(CBIOS_CONTEXT*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING USHORT CbiosSenseDevice_B(CBIOS_CONTEXT*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosSetIgaTiming(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR, UCHAR) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosSetIgaTiming_B(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR, UCHAR) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosSetIgaTiming_C(CBIOS_CONTEXT*, ULONG, ULONG, UCHAR, UCHAR) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosValidateModePair(CBIOS_CONTEXT*, CBIOS_MODE_PAIR_QUERY*) {
    return 1;
}
ORX_CBIOS_PENDING ULONG CbiosValidateModePair_B(CBIOS_CONTEXT*, CBIOS_MODE_PAIR_QUERY*) {
    return 1;
}
ORX_CBIOS_PENDING ULONG CbiosValidateModePair_C(CBIOS_CONTEXT*, CBIOS_MODE_PAIR_QUERY*) {
    return 1;
}
ORX_CBIOS_PENDING ULONG CbiosGetDeviceCeaTiming(CBIOS_CONTEXT*, ULONG, CBIOS_CEA_FORMAT_RECORD*) {
    return 3;
}
ORX_CBIOS_PENDING ULONG CbiosGetCeaTiming(CBIOS_CONTEXT*, ULONG, CBIOS_CEA_FORMAT_RECORD*) {
    return 3;
}

ORX_CBIOS_PENDING ULONG CbiosDdcReadEdid(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosI2CReadBytes(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, ULONG, UCHAR*, ULONG) {
    return 3;
}
ORX_CBIOS_PENDING ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, ULONG, const UCHAR*) {
    return 0;
}
ORX_CBIOS_PENDING ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT*, ULONG, ULONG, CBIOS_HDMI_SINK*, ULONG*) {
    return 0;
}

ORX_CBIOS_PENDING void CbiosSetTextMode(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING void CbiosIgaScreenOff(CBIOS_CONTEXT*, ULONG) {}
ORX_CBIOS_PENDING void CbiosIgaScreenOn(CBIOS_CONTEXT*, ULONG) {}
ORX_CBIOS_PENDING void CbiosSetDevicePowerState(CBIOS_CONTEXT*, ULONG, ULONG, ULONG) {}
ORX_CBIOS_PENDING void CbiosLinkControlOn_B(CBIOS_CONTEXT*) {}
ORX_CBIOS_PENDING void CbiosLinkControlOff_B(CBIOS_CONTEXT*, UCHAR) {}
ORX_CBIOS_PENDING ULONG CbiosLinkControlState_B(CBIOS_CONTEXT*) {
    return 0;
}
ORX_CBIOS_PENDING void CbiosSetScanLine(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet, ULONG) {
    Unsupported(packet);
}
ORX_CBIOS_PENDING void CbiosGetScanLine(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet, ULONG) {
    Unsupported(packet);
}
ORX_CBIOS_PENDING void CbiosGetMaxScanLine(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet, ULONG) {
    Unsupported(packet);
}

#define ORX_CBIOS_PENDING_HANDLER(name)                                                                                \
    ORX_CBIOS_PENDING void name(CBIOS_CONTEXT*, CBIOS_REG_PACKET* packet) {                                            \
        Unsupported(packet);                                                                                           \
    }

ORX_CBIOS_PENDING_HANDLER(CbiosFnDevicesOn)
ORX_CBIOS_PENDING_HANDLER(CbiosFnDevicesOff)
ORX_CBIOS_PENDING_HANDLER(CbiosFnSetIgaMode)
ORX_CBIOS_PENDING_HANDLER(CbiosFnSetDevices)
ORX_CBIOS_PENDING_HANDLER(CbiosFnGetDeviceInfo)
ORX_CBIOS_PENDING_HANDLER(CbiosFnGetDeviceInfo_B)
ORX_CBIOS_PENDING_HANDLER(CbiosFnGetDeviceInfo_C)
ORX_CBIOS_PENDING_HANDLER(CbiosEnumHdmiFormats)
ORX_CBIOS_PENDING_HANDLER(CbiosSetHdmiFormat)
ORX_CBIOS_PENDING_HANDLER(CbiosGetHdmiFormat)
ORX_CBIOS_PENDING_HANDLER(CbiosSetHdmiSignal)
ORX_CBIOS_PENDING_HANDLER(CbiosGetHdmiSignal)
ORX_CBIOS_PENDING_HANDLER(CbiosGetHdmiSignalCaps)
ORX_CBIOS_PENDING_HANDLER(CbiosGetAdapterInfo)
ORX_CBIOS_PENDING_HANDLER(CbiosSetDeviceRegister)
ORX_CBIOS_PENDING_HANDLER(CbiosOemDetectDevices)
ORX_CBIOS_PENDING_HANDLER(CbiosGetPanelInfo)
ORX_CBIOS_PENDING_HANDLER(CbiosGetPanelInfo_B)
ORX_CBIOS_PENDING_HANDLER(CbiosSetPanelScaling)
ORX_CBIOS_PENDING_HANDLER(CbiosGetPanelScaling)
ORX_CBIOS_PENDING_HANDLER(CbiosOemDeviceInfo_B)
ORX_CBIOS_PENDING_HANDLER(CbiosSetTvOutputType)
ORX_CBIOS_PENDING_HANDLER(CbiosGetTvState)
ORX_CBIOS_PENDING_HANDLER(CbiosGetTvStandards)
ORX_CBIOS_PENDING_HANDLER(CbiosTvContrastCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvSaturationCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvHueCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvBrightnessCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvFlickerCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvSharpnessCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvPictureWordCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvOverscanCall)
ORX_CBIOS_PENDING_HANDLER(CbiosTvFilterCall)
ORX_CBIOS_PENDING_HANDLER(CbiosEnumTvModes)

ORX_CBIOS_PENDING void StallMicroseconds(ULONG microseconds) {
    for (ULONG i = 0; i < microseconds / 50; ++i) {
        KeStallExecutionProcessor(50);
    }
    if (microseconds % 50 != 0) {
        KeStallExecutionProcessor(microseconds % 50);
    }
}
