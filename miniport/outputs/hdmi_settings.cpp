// The HDMI outputs' settings: Format, AutoMode, Signal and AudioEnabled of HDMI1-3 in the registry (defaults
// written for missing values), pushed to the emulated BIOS, the output's resolution and refresh from the format's
// CEA timing, and the three HDMI settings requests.
//
// Registry values and request buffers come from outside: a stored format the BIOS's table does not hold is
// replaced by format 1 (written and sent), and a request whose buffers are short is refused before they are read.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// Request codes and their record: {reserved, port code, setting, value} in 32-bit words.
constexpr ULONG kQueryPortState = 0x232C34;
constexpr ULONG kGetSetting = 0x232C38;
constexpr ULONG kSetSetting = 0x232C3C;
constexpr ULONG kInputBytes = 16;
constexpr ULONG kOutputBytes = 8;

// Port codes.
constexpr ULONG kPortHdmi1 = 0x800;
constexpr ULONG kPortHdmi2 = 0x8000;
constexpr ULONG kPortHdmi3 = 0x10000;
constexpr ULONG kPortDvi = 0x10;    // the DVI connector HDMI1 shares
constexpr ULONG kPortDvi2 = 0x200;  // DVI2 / HDMI2
constexpr ULONG kPortDvi3 = 0x1000; // DVI3 / HDMI3

constexpr ULONG kSettingAudio = 1;
constexpr ULONG kSettingAutoMode = 2;

// State answers of the port-state query.
constexpr ULONG kStatePresent = 1;
constexpr ULONG kStateSensed = 2;

// Registry defaults.
constexpr ULONG kDefaultFormat = 1;
constexpr ULONG kDefaultAutoMode = 1;
constexpr ULONG kDefaultSignal = 0;
constexpr ULONG kDefaultAudio = 1;

constexpr ULONG kStatusOk = 0;
constexpr ULONG kStatusUnknown = 1;       // ERROR_INVALID_FUNCTION
constexpr ULONG kStatusBadInput = 87;     // ERROR_INVALID_PARAMETER
constexpr ULONG kStatusShortOutput = 122; // ERROR_INSUFFICIENT_BUFFER
constexpr ULONG kRegDword = 4;

constexpr size_t kNameChars = 32;

HW_DEVICE_EXTENSION* HdmiSettingsHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

// "<prefix><suffix>" of a record kind: HDMI1Format, HDMI3AudioEnabled, ...
// The name buffer starts zeroed: the appends write no terminator of their own.
void ValueName(VIEW_EXTENSION* view, ULONG kind, const WCHAR* suffix, WCHAR (&name)[kNameChars]) {
    std::fill(std::begin(name), std::end(name), WCHAR{0});
    PrefixDeviceKeyName(view, kind, name);
    AppendWideString(name, suffix);
}

bool ReadValue(VIEW_EXTENSION* view, ULONG kind, const WCHAR* suffix, ULONG* value) {
    WCHAR name[kNameChars];
    ValueName(view, kind, suffix, name);
    ULONG read = 0;
    if (ReadRegistryParameter(view, name, 0, CopyDwordRegistryValue, &read) != 0) {
        return false;
    }
    *value = read;
    return true;
}

void WriteValue(VIEW_EXTENSION* view, ULONG kind, const WCHAR* suffix, ULONG value) {
    WCHAR name[kNameChars];
    ValueName(view, kind, suffix, name);
    (void)WriteRegistryParameter(view, name, kRegDword, &value, sizeof value);
}

// The HDMI record of a kind (2 to 4) with its kind and device bit, or null.
DEVICE_SETTINGS_RECORD* HdmiRecord(VIEW_EXTENSION* view, ULONG kind) {
    if (kind < DEVICE_SETTINGS_HDMI1 || kind > DEVICE_SETTINGS_HDMI3) {
        return nullptr;
    }
    DEVICE_SETTINGS_RECORD* record = &HdmiSettingsHw(view)->DeviceSettings[kind];
    record->Kind = kind;
    record->DeviceBit = DeviceIndexToBit(kind);
    return record;
}

// The HDMI record of a request's port code, or null.
DEVICE_SETTINGS_RECORD* PortRecord(VIEW_EXTENSION* view, ULONG port) {
    switch (port) {
        case kPortHdmi1:
            return HdmiRecord(view, DEVICE_SETTINGS_HDMI1);
        case kPortHdmi2:
            return HdmiRecord(view, DEVICE_SETTINGS_HDMI2);
        case kPortHdmi3:
            return HdmiRecord(view, DEVICE_SETTINGS_HDMI3);
        default:
            return nullptr;
    }
}

USHORT Word(const UCHAR* record, size_t at) {
    return static_cast<USHORT>(record[at] | record[at + 1] << 8);
}

ULONG PortState(HW_DEVICE_EXTENSION* hw, ULONG port) {
    const ULONG sensed = hw->DetectedDevices;
    const ULONG connected = hw->ConnectedDevices;
    // A DVI connector that carries an HDMI output: its own sense, or its HDMI output connected but not sensed.
    auto shared = [&](ULONG dvi, ULONG hdmi) {
        return (sensed & dvi) || ((connected & hdmi) && !(sensed & hdmi)) ? kStateSensed : 0;
    };
    switch (port) {
        case kPortHdmi1:
            return kStatePresent | ((sensed & DEVICE_HDMI1) ? kStateSensed : 0);
        case kPortHdmi2:
            return kStatePresent | ((sensed & DEVICE_HDMI2) ? kStateSensed : 0);
        case kPortHdmi3:
            return kStatePresent | ((sensed & DEVICE_HDMI3) ? kStateSensed : 0);
        case kPortDvi:
            return shared(DEVICE_DVI, DEVICE_HDMI1);
        case kPortDvi2:
            return shared(DEVICE_DVI2, DEVICE_HDMI2);
        case kPortDvi3:
            return shared(DEVICE_DVI3, DEVICE_HDMI3);
        default:
            return 0;
    }
}

} // namespace

// ---------------------------------------------------------------- the registry values

void ReadHdmiFormat(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!ReadValue(view, record->Kind, u"Format", &record->Format)) {
        record->Format = kDefaultFormat;
        WriteHdmiFormatDefault(view, record);
    }
}
void ReadHdmiAutoMode(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!ReadValue(view, record->Kind, u"AutoMode", &record->AutoMode)) {
        record->AutoMode = kDefaultAutoMode;
        WriteHdmiAutoModeDefault(view, record);
    }
}
void ReadHdmiSignal(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!ReadValue(view, record->Kind, u"Signal", &record->Signal)) {
        record->Signal = kDefaultSignal;
        WriteValue(view, record->Kind, u"Signal", kDefaultSignal);
    }
}
void ReadHdmiAudioEnabled(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    if (!ReadValue(view, record->Kind, u"AudioEnabled", &record->AudioEnabled)) {
        record->AudioEnabled = kDefaultAudio;
        WriteHdmiAudioEnabledDefault(view, record);
    }
}
void WriteHdmiFormatDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    WriteValue(view, record->Kind, u"Format", kDefaultFormat);
}
void WriteHdmiAutoModeDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    WriteValue(view, record->Kind, u"AutoMode", kDefaultAutoMode);
}
void WriteHdmiAudioEnabledDefault(VIEW_EXTENSION* view, DEVICE_SETTINGS_RECORD* record) {
    WriteValue(view, record->Kind, u"AudioEnabled", kDefaultAudio);
}

// ---------------------------------------------------------------- the settings

ULONG HdmiGetFormatTiming(VIEW_EXTENSION* view, ULONG device, ULONG format, UCHAR record[20]) {
    (void)device;
    CBIOS_CEA_FORMAT_RECORD timing{};
    if (!view || !record) {
        return CBIOS_OP_FAILED;
    }
    const ULONG status = CbiosCallGetCeaTiming(HdmiSettingsHw(view)->CbiosContext, format, &timing);
    if (status != CBIOS_OP_OK) {
        return status;
    }
    std::memset(record, 0, CEA_FORMAT_RECORD_BYTES);
    const USHORT number = static_cast<USHORT>(timing.Number);
    std::memcpy(record + 0, &number, 2);
    std::memcpy(record + 2, &timing.Width, 2);
    std::memcpy(record + 4, &timing.Height, 2);
    record[6] = timing.Interlaced;
    std::memcpy(record + 8, &timing.RefreshX100[0], 2);
    std::memcpy(record + 10, &timing.RefreshX100[1], 2);
    record[12] = timing.Aspect;
    std::memcpy(record + 16, &timing.PixelClock, 4);
    return CBIOS_OP_OK;
}

void HdmiApplyDeviceSettings(VIEW_EXTENSION* view, PVOID deviceRecord) {
    auto* record = static_cast<DEVICE_SETTINGS_RECORD*>(deviceRecord);
    if (!view || !record) {
        return;
    }
    ReadHdmiFormat(view, record);
    SetHdmiFormat(view, record->DeviceBit, record->Format);

    ReadHdmiAutoMode(view, record);
    ULONG matched = 0;
    if (record->AutoMode && QueryCbiosModeSupport(view, record->DeviceBit, &matched) == 0) {
        record->Format = matched;
        WriteValue(view, record->Kind, u"Format", record->Format);
        SetHdmiFormat(view, record->DeviceBit, record->Format);
    }

    // A format the table does not hold (a stored value from outside, or the BIOS's answer) becomes format 1. The
    // whole value is checked: cut to 16 bits, 0x10001 would pass as format 1 and stay stored and sent.
    if (HdmiGetFormatTiming(view, record->DeviceBit, record->Format, record->CeaFormat) != CBIOS_OP_OK) {
        record->Format = kDefaultFormat;
        WriteHdmiFormatDefault(view, record);
        (void)HdmiGetFormatTiming(view, record->DeviceBit, record->Format, record->CeaFormat);
        SetHdmiFormat(view, record->DeviceBit, record->Format);
    }

    ReadHdmiSignal(view, record);
    SetHdmiSignal(view, record->DeviceBit, record->Signal);
    ReadHdmiAudioEnabled(view, record);

    record->Resolution = (ULONG{Word(record->CeaFormat, 2)} << 16) | Word(record->CeaFormat, 4);
    record->Refresh = (ULONG{Word(record->CeaFormat, 8)} + 50) / 100;
    // The output runs the format's resolution: the device limits answer it from the output's device record, so
    // the configuration that first makes the output active already finds the size to scan out.
    if (record->DeviceBit != 0) {
        HdmiSettingsHw(view)->DeviceRecords[std::countr_zero(record->DeviceBit) % OUTPUT_DEVICE_RECORDS].Resolution =
            record->Resolution;
    }
}

void HdmiInitDeviceSettings(VIEW_EXTENSION* view, ULONG hdmiDeviceKind) {
    DEVICE_SETTINGS_RECORD* record = view ? HdmiRecord(view, hdmiDeviceKind) : nullptr;
    if (!record) {
        return;
    }
    HdmiApplyDeviceSettings(view, record);
    HdmiSettingsHw(view)->RefreshInitDevices |= record->DeviceBit;
}

DEVICE_SETTINGS_RECORD* HdmiSettingsOfDevice(VIEW_EXTENSION* view, ULONG device) {
    if (!view) {
        return nullptr;
    }
    for (ULONG kind = DEVICE_SETTINGS_HDMI1; kind <= DEVICE_SETTINGS_HDMI3; ++kind) {
        if (DeviceIndexToBit(kind) == device) {
            return HdmiRecord(view, kind);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- the requests

BOOLEAN HdmiSettingsIoctl(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* request, ULONG* outStatus) {
    if (!view || !request) {
        return FALSE;
    }
    ULONG information = 0;
    ULONG status = kStatusOk;
    const ULONG code = request->IoControlCode;
    ULONG in[4] = {};
    const bool known = code == kQueryPortState || code == kGetSetting || code == kSetSetting;
    const bool wantsOutput = code == kQueryPortState || code == kGetSetting;
    if (!known) {
        status = kStatusUnknown;
    } else if (!request->InputBuffer || request->InputBufferLength < kInputBytes) {
        status = kStatusBadInput;
    } else if (wantsOutput && (!request->OutputBuffer || request->OutputBufferLength < kOutputBytes)) {
        status = kStatusShortOutput;
    } else {
        std::memcpy(in, request->InputBuffer, sizeof in);
        const ULONG port = in[1], setting = in[2], value = in[3];
        DEVICE_SETTINGS_RECORD* record = PortRecord(view, port);
        if (code == kQueryPortState || code == kGetSetting) {
            ULONG out[2] = {0, 0};
            if (code == kQueryPortState) {
                out[0] = PortState(HdmiSettingsHw(view), port);
            } else if (record && setting == kSettingAudio) {
                out[0] = record->AudioEnabled;
            } else if (record && setting == kSettingAutoMode) {
                out[0] = record->AutoMode;
            }
            std::memcpy(request->OutputBuffer, out, sizeof out);
            information = kOutputBytes;
        } else if (record && setting == kSettingAudio) {
            record->AudioEnabled = value;
            WriteValue(view, record->Kind, u"AudioEnabled", value);
            (void)ReadHdmiStatus(view, value);
        } else if (record && setting == kSettingAutoMode) {
            // Stored in the registry only; the configuration reads it back when it applies the settings.
            WriteValue(view, record->Kind, u"AutoMode", value);
            if (view->DisplayHwOps.pfnConfigureDisplayDevices) {
                (void)view->DisplayHwOps.pfnConfigureDisplayDevices(view);
            }
        }
    }
    if (outStatus) {
        *outStatus = status;
    }
    if (request->StatusBlock) {
        request->StatusBlock->Status = status;
        request->StatusBlock->Information = information;
    }
    return TRUE;
}
