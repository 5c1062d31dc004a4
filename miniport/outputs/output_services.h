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
