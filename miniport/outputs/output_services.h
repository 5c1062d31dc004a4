// The output devices as the rest of the miniport reaches them (HDMI, TV, EDID for children). Until the
// output-device module exists, each function here is a placeholder (miniport/outputs/pending.cpp).
#pragma once

#include "platform/kernel/nt_types.h"

struct VIEW_EXTENSION;

// Request and result of a child's descriptor read.
struct CHILD_EDID_REQUEST {
    ULONG HeaderBytes;     // 20
    ULONG DescriptorBytes; // 256
    ULONG OutputKind;
};
struct CHILD_EDID_RESULT {
    ULONG Kind; // 1: Descriptor holds an EDID of Length bytes; otherwise a wide-character name
    ULONG Length;
    ULONG Extra;
    UCHAR Descriptor[256];
};

void HdmiAudioDpcWork(VIEW_EXTENSION* view);
void HdmiAudioInitI2S(VIEW_EXTENSION* view);
void HdmiInitDeviceSettings(VIEW_EXTENSION* view, ULONG hdmiDeviceKind);
// 123 when the output's descriptor cannot be read, another value otherwise.
ULONG ReadChildEdid(VIEW_EXTENSION* view, const CHILD_EDID_REQUEST* request, CHILD_EDID_RESULT* result,
                    UCHAR* descriptor, ULONG* length, ULONG_PTR callerArgument);

// The timing of a CEA format number on an HDMI device, into a 20-byte record: format (32 bits), width at 2,
// height at 4, interlaced byte at 6, field rate x 100 at 8, second field rate x 100 at 10 (0 when none), aspect
// byte at 12 (0 4:3, 1 16:9). 0, or 3 when the format is unknown.
ULONG HdmiGetFormatTiming(VIEW_EXTENSION* view, ULONG device, ULONG format, UCHAR record[20]);
// The TV encoder's property read and write and the HDMI audio request of the video requests: 0 or 87 for the
// property requests; FALSE when the audio request failed.
ULONG TvEncoderGetProperty(VIEW_EXTENSION* view, ULONG index, ULONG* value);
ULONG TvEncoderSetProperty(VIEW_EXTENSION* view, ULONG index, ULONG value);
BOOLEAN HdmiAudioIoctl(VIEW_EXTENSION* view, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

// The TV and HDMI steps of the display-device configuration. A record is a device record or a display
// controller's output record, as each names.
// The highest refresh of the device's table at the resolution index that is at most `refresh` (hertz).
ULONG PickRefreshAtMost(VIEW_EXTENSION* view, PVOID deviceRecord, ULONG resolutionIndex, ULONG refresh);
ULONG ReadTvOutputSettings(VIEW_EXTENSION* view, PVOID deviceRecord);
void HdmiApplyDeviceSettings(VIEW_EXTENSION* view, PVOID deviceRecord);
void TvReloadContractionStatus(VIEW_EXTENSION* view, PVOID deviceRecord);
void TvFitModeToOutput(VIEW_EXTENSION* view, PVOID deviceRecord);
void TvRefreshContraction(VIEW_EXTENSION* view, PVOID deviceRecord);
void TvRestoreSettings(VIEW_EXTENSION* view, PVOID outputRecord);
void TvComputeOverscanTiming(VIEW_EXTENSION* view, PVOID outputRecord);
void TvRestoreAllSettings(VIEW_EXTENSION* view);
void HdmiAudioResetEngine(VIEW_EXTENSION* view);
void HdmiInitTransmitter(VIEW_EXTENSION* view);
void HdmiAudioSetDefaultFormat(VIEW_EXTENSION* view);
// Turns the TV encoder on for the active TV output after a device switch or detection.
void TvEncoderEnable(VIEW_EXTENSION* view);
// Rebuilds the DVIs' refresh rows from their EDIDs.
void EdidUpdateDeviceRefresh(VIEW_EXTENSION* view);
