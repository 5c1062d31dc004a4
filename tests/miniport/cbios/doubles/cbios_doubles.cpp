// Strong definitions that take the place of the weak stubs of later layers in this test program.
#include "cbios_doubles.h"

#include <cstdio>

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_timing.h"
#include "platform/kernel/ntddk.h"
#include "support/stand_ins.h"

namespace cbios_test {
namespace {
Recorder g_recorder;
std::string Line(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}
} // namespace
Recorder& Record() {
    return g_recorder;
}
void Reset() {
    g_recorder = Recorder{};
}
} // namespace cbios_test

using cbios_test::Line;
using cbios_test::Record;

ORX_REAL_DECLARE(CbiosIgaScreenOff);
ORX_REAL_DECLARE(CbiosIgaScreenOn);

namespace {
ULONG DdcRead(UCHAR bus, UCHAR* buffer, ULONG length, const char* name) {
    auto& r = Record();
    r.calls.push_back(Line(name, bus, length));
    r.lastBuffer = buffer;
    r.lastLength = length;
    r.bufferAtCall.assign(buffer, buffer + length);
    return r.ddcReadResult;
}
} // namespace

ULONG CbiosDdcReadEdid(CBIOS_CONTEXT*, UCHAR bus, UCHAR* buffer, ULONG length) {
    return DdcRead(bus, buffer, length, "DdcReadEdid %u %u");
}
ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT*, UCHAR bus, UCHAR* buffer, ULONG length) {
    return DdcRead(bus, buffer, length, "DdcReadEdid_B %u %u");
}
ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT*, UCHAR bus, UCHAR* buffer, ULONG length) {
    return DdcRead(bus, buffer, length, "DdcReadEdid_C %u %u");
}

ULONG CbiosI2CReadBytes(CBIOS_CONTEXT*, UCHAR bus, UCHAR slave, UCHAR, ULONG length, UCHAR* buffer, ULONG) {
    auto& r = Record();
    r.calls.push_back(Line("I2CReadBytes %u 0x%x %u", bus, slave, length));
    r.lastBuffer = buffer;
    r.lastLength = length;
    r.bufferAtCall.assign(buffer, buffer + length);
    return r.i2cReadResult;
}

ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT*, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, const UCHAR*) {
    Record().calls.push_back(Line("I2CWriteBytes %u 0x%x 0x%x", bus, slave, offset) + Line(" %u", length));
    return Record().i2cWriteResult;
}

ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT*, ULONG width, ULONG height, CBIOS_HDMI_SINK* sink, ULONG* format) {
    auto& r = Record();
    r.calls.push_back(Line("FindNearestCeaFormat %u %u", width, height));
    r.lastSink = sink;
    r.lastWidth = width;
    r.lastHeight = height;
    *format = r.nearestFormat;
    return 1;
}

void CbiosSetTextMode(CBIOS_CONTEXT*) {
    Record().calls.push_back("TextMode");
}
void CbiosIgaScreenOff(CBIOS_CONTEXT* context, ULONG iga) {
    Record().calls.push_back(Line("ScreenOff %u", iga));
    if (Record().realScreenSwitches) {
        orx_real_CbiosIgaScreenOff(context, iga);
    }
}
void CbiosIgaScreenOn(CBIOS_CONTEXT* context, ULONG iga) {
    Record().calls.push_back(Line("ScreenOn %u", iga));
    if (Record().realScreenSwitches) {
        orx_real_CbiosIgaScreenOn(context, iga);
    }
}
// The output power dispatcher is a later layer's: recorded.
void CbiosSetDevicesPower(CBIOS_CONTEXT*, ULONG devices, ULONG on, ULONG iga) {
    Record().calls.push_back(Line("DevicesPower 0x%x %u %u", devices, on, iga));
}
void CbiosSetDevicePowerState(CBIOS_CONTEXT*, ULONG state, ULONG device, ULONG iga) {
    Record().calls.push_back(Line("PowerState %u 0x%x %u", state, device, iga));
}
void CbiosLinkControlOn_B(CBIOS_CONTEXT*) {
    Record().calls.push_back("LinkOn");
}
void CbiosLinkControlOff_B(CBIOS_CONTEXT*, UCHAR value) {
    Record().calls.push_back(Line("LinkOff %u", value));
}
ULONG CbiosLinkControlState_B(CBIOS_CONTEXT*) {
    Record().calls.push_back("LinkState");
    return Record().linkState;
}

// The stall recorder: records each call and lets the kernel's virtual clock advance by it.
void StallMicroseconds(ULONG microseconds) {
    Record().stalls.push_back(microseconds);
    KeStallExecutionProcessor(microseconds);
}

// Sizes of the output layers the fetch count reads.
namespace {
ULONG AnswerWidth(USHORT width, USHORT* out) {
    if (out) {
        *out = width;
    }
    return width ? 1 : 0;
}
} // namespace
ULONG CbiosGetPanelSize(CBIOS_CONTEXT*, USHORT* width, USHORT*) {
    Record().calls.push_back("PanelSize");
    return AnswerWidth(Record().panelWidth, width);
}
ULONG CbiosGetPanelSize_B(CBIOS_CONTEXT*, USHORT* width, USHORT*) {
    Record().calls.push_back("PanelSize_B");
    return AnswerWidth(Record().panelWidth, width);
}
ULONG CbiosLookupCeaFormat(CBIOS_CONTEXT*, CBIOS_CEA_FORMAT_RECORD* record) {
    Record().calls.push_back(Line("LookupCeaFormat %u", record->Number));
    return AnswerWidth(Record().ceaWidth, &record->Width);
}
ULONG CbiosGetDviNativeSize(CBIOS_CONTEXT*, ULONG index, USHORT* width, USHORT*) {
    Record().calls.push_back(Line("DviNativeSize %u", index));
    return AnswerWidth(Record().dviWidth, width);
}
