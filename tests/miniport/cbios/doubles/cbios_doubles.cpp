// Strong definitions that take the place of the weak stubs of later layers in this test program.
#include "cbios_doubles.h"

#include <cstdio>
#include <memory>
#include <string>

#include "miniport/core/kernel_services.h"

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_modeset.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_power.h"
#include "miniport/cbios/cbios_timing.h"
#include "platform/kernel/ntddk.h"
#include "support/stand_ins.h"

namespace cbios_test {
namespace {
// Replaces CBIOS routines, the physical-memory mapping pair and the stall with doubles that log
// into one shared recorder. A double appends a text line for its call and then answers from a
// scripted field or forwards to the routine reachable under its orx_real_ name, as the recorder's
// flags choose. The mapping pair works on a simulated video memory instead: mapping copies dwords
// out and unmapping writes changed ones back. Tests set flags and answers after Reset() and before
// running the code under test, then read the recorder.
Recorder g_recorder;
VideoMemory g_memory;
// Unused arguments are ignored by the format, so one helper serves entries with zero to three
// numbers: "ScreenOff %u" with 1 gives "ScreenOff 1". Text beyond 95 characters is cut off.
std::string Line(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}
} // namespace
Recorder& Record() {
    return g_recorder;
}
VideoMemory& Memory() {
    return g_memory;
}
// Assigning fresh objects brings back the defaults of the member initializers, such as
// ddcReadResult = 1. The objects themselves stay in place, so references obtained earlier from
// Record() or Memory() remain valid.
void Reset() {
    g_recorder = Recorder{};
    g_memory = VideoMemory{};
}
} // namespace cbios_test

using cbios_test::Line;
using cbios_test::Record;

// Each declaration makes the replaced routine callable as orx_real_ plus its name, which the
// forwarding doubles below rely on.
ORX_REAL_DECLARE(CbiosIgaScreenOff);
ORX_REAL_DECLARE(CbiosIgaScreenOn);
ORX_REAL_DECLARE(CbiosSetTextMode);
ORX_REAL_DECLARE(CbiosSetDevicePowerState);
ORX_REAL_DECLARE(CbiosLinkControlOn_B);
ORX_REAL_DECLARE(CbiosLinkControlOff_B);
ORX_REAL_DECLARE(CbiosLinkControlState_B);
ORX_REAL_DECLARE(CbiosSetDevicesPower);
ORX_REAL_DECLARE(CbiosFindNearestCeaFormat);
ORX_REAL_DECLARE(CbiosLookupCeaFormat);
ORX_REAL_DECLARE(CbiosDdcReadEdid);
ORX_REAL_DECLARE(CbiosDdcReadEdid_B);
ORX_REAL_DECLARE(CbiosDdcReadEdid_C);
ORX_REAL_DECLARE(CbiosGetDviNativeSize);
ORX_REAL_DECLARE(CbiosGetPanelSize);
ORX_REAL_DECLARE(CbiosGetPanelSize_B);
ORX_REAL_DECLARE(CbiosSetHdmiOutput);

namespace {
// Shared recording step of the three EDID reads; name is a format taking the bus and the length.
// The bytes are copied before any real read runs, so bufferAtCall shows what the caller had left
// in the buffer, which must hold at least length bytes. lastBuffer is only the address and may
// outlive the caller's buffer.
ULONG DdcRead(UCHAR bus, UCHAR* buffer, ULONG length, const char* name) {
    auto& r = Record();
    r.calls.push_back(Line(name, bus, length));
    r.lastBuffer = buffer;
    r.lastLength = length;
    r.bufferAtCall.assign(buffer, buffer + length);
    return r.ddcReadResult;
}
} // namespace

ULONG CbiosDdcReadEdid(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    // Recording comes before the choice, so the call is logged in both modes. A scripted answer
    // leaves the buffer's contents alone, and the scripted value is dropped when realDdc is set.
    const ULONG scripted = DdcRead(bus, buffer, length, "DdcReadEdid %u %u");
    return Record().realDdc ? orx_real_CbiosDdcReadEdid(context, bus, buffer, length) : scripted;
}
ULONG CbiosDdcReadEdid_B(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    const ULONG scripted = DdcRead(bus, buffer, length, "DdcReadEdid_B %u %u");
    return Record().realDdc ? orx_real_CbiosDdcReadEdid_B(context, bus, buffer, length) : scripted;
}
ULONG CbiosDdcReadEdid_C(CBIOS_CONTEXT* context, UCHAR bus, UCHAR* buffer, ULONG length) {
    const ULONG scripted = DdcRead(bus, buffer, length, "DdcReadEdid_C %u %u");
    return Record().realDdc ? orx_real_CbiosDdcReadEdid_C(context, bus, buffer, length) : scripted;
}

// This double has no real path: it logs the call and returns the scripted result without filling
// the buffer. The offset is not part of the log line.
ULONG CbiosI2CReadBytes(CBIOS_CONTEXT*, UCHAR bus, UCHAR slave, UCHAR, ULONG length, UCHAR* buffer, ULONG) {
    auto& r = Record();
    r.calls.push_back(Line("I2CReadBytes %u 0x%x %u", bus, slave, length));
    r.lastBuffer = buffer;
    r.lastLength = length;
    r.bufferAtCall.assign(buffer, buffer + length);
    return r.i2cReadResult;
}

ULONG CbiosI2CWriteBytes(CBIOS_CONTEXT*, UCHAR bus, UCHAR slave, UCHAR offset, ULONG length, const UCHAR*) {
    // Line takes three numbers at most, so the length is appended by a second call: bus 1, slave
    // 0x70, offset 0x10 and length 2 give "I2CWriteBytes 1 0x70 0x10 2".
    Record().calls.push_back(Line("I2CWriteBytes %u 0x%x 0x%x", bus, slave, offset) + Line(" %u", length));
    return Record().i2cWriteResult;
}

ULONG CbiosFindNearestCeaFormat(CBIOS_CONTEXT* context, ULONG width, ULONG height, CBIOS_HDMI_SINK* sink,
                                ULONG* format) {
    auto& r = Record();
    // The real search returns before anything is recorded, so with realCea set neither the call
    // list nor the last-seen fields change.
    if (r.realCea) {
        return orx_real_CbiosFindNearestCeaFormat(context, width, height, sink, format);
    }
    r.calls.push_back(Line("FindNearestCeaFormat %u %u", width, height));
    r.lastSink = sink;
    r.lastWidth = width;
    r.lastHeight = height;
    *format = r.nearestFormat;
    // The scripted search reports success even when nearestFormat is 0; tests vary the format, not
    // the return value.
    return 1;
}

void CbiosSetTextMode(CBIOS_CONTEXT* context) {
    // The entry is added before the real routine runs, so calls that routine makes into other
    // doubles come after it in the list. The doubles below keep the same order.
    Record().calls.push_back("TextMode");
    if (Record().realWorkers) {
        orx_real_CbiosSetTextMode(context);
    }
}
void CbiosIgaScreenOff(CBIOS_CONTEXT* context, ULONG iga) {
    Record().calls.push_back(Line("ScreenOff %u", iga));
    // Screen switching has its own flag, so a test can run the real workers while the switches are
    // only recorded, or the reverse.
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
// The output power dispatcher: recorded, and run when a test asks.
void CbiosSetDevicesPower(CBIOS_CONTEXT* context, ULONG devices, ULONG on, ULONG iga) {
    Record().calls.push_back(Line("DevicesPower 0x%x %u %u", devices, on, iga));
    // With realPower set and realWorkers clear, the real dispatcher runs while any power-state or
    // link calls it makes are only recorded, which exposes its decisions without their effects.
    if (Record().realPower) {
        orx_real_CbiosSetDevicesPower(context, devices, on, iga);
    }
}
void CbiosSetDevicePowerState(CBIOS_CONTEXT* context, ULONG state, ULONG device, ULONG iga) {
    Record().calls.push_back(Line("PowerState %u 0x%x %u", state, device, iga));
    if (Record().realWorkers) {
        orx_real_CbiosSetDevicePowerState(context, state, device, iga);
    }
}
void CbiosLinkControlOn_B(CBIOS_CONTEXT* context) {
    Record().calls.push_back("LinkOn");
    if (Record().realWorkers) {
        orx_real_CbiosLinkControlOn_B(context);
    }
}
void CbiosLinkControlOff_B(CBIOS_CONTEXT* context, UCHAR value) {
    Record().calls.push_back(Line("LinkOff %u", value));
    if (Record().realWorkers) {
        orx_real_CbiosLinkControlOff_B(context, value);
    }
}
ULONG CbiosLinkControlState_B(CBIOS_CONTEXT* context) {
    Record().calls.push_back("LinkState");
    return Record().realWorkers ? orx_real_CbiosLinkControlState_B(context) : Record().linkState;
}

// The mapping service over the test's video memory. A mapping is a host copy of the range's dwords (each address
// modulo the memory size) that the unmapping writes back, so accesses beyond the memory alias as on the board.
namespace {
// The start address is kept because unmapping gets only the host pointer and must work out each
// dword's memory offset again.
struct Mapping {
    LONGLONG physical;
    // The address of this storage is both what the caller receives and the key that unmapping
    // searches for, so the vector must not be resized once handed out.
    std::vector<ULONG> copy;
};
std::vector<std::unique_ptr<Mapping>> g_mappings;
// Turns dword i of a mapping into a byte offset in the memory. With the base at 0xD0000000 and a
// size of 0x1000, dword 1 of a mapping at 0xD0000FFC gives 0xFFC + 4 = 0x1000, which wraps to 0.
// The size must not be zero and the address must not lie below the base.
uint64_t AliasOffset(LONGLONG physical, size_t i) {
    auto& m = cbios_test::Memory();
    return (uint64_t(physical - m.physical) + i * 4) % m.size;
}
} // namespace
ULONG cbios_test::MemoryDword(uint64_t offset) {
    auto& m = Memory();
    // A lookup with find adds no entry, so reading never makes a dword count as written.
    auto it = m.dwords.find(offset);
    return it == m.dwords.end() ? Fill(offset) : it->second;
}
PVOID MapPhysicalRange(VIEW_EXTENSION*, PHYSICAL_ADDRESS physical, ULONG length, UCHAR) {
    auto& m = cbios_test::Memory();
    // The number is taken before any check, so refused calls count too: failMaps holding 1 refuses
    // the second call, whatever became of the first.
    const ULONG call = m.mapCalls++;
    m.mapped.emplace_back(physical.QuadPart, length);
    for (ULONG f : m.failMaps) {
        if (f == call) {
            return nullptr;
        }
    }
    // These checks protect AliasOffset from a modulo by zero and a negative distance. There is no
    // upper limit, because addresses past the end wrap around.
    if (m.size == 0 || physical.QuadPart < m.physical) {
        return nullptr;
    }
    auto mapping = std::make_unique<Mapping>();
    mapping->physical = physical.QuadPart;
    // A length that is not a multiple of 4 is rounded down: 10 bytes give two dwords.
    mapping->copy.resize(length / 4);
    for (size_t i = 0; i < mapping->copy.size(); ++i) {
        mapping->copy[i] = cbios_test::MemoryDword(AliasOffset(physical.QuadPart, i));
    }
    g_mappings.push_back(std::move(mapping));
    return g_mappings.back()->copy.data();
}
void UnmapPhysicalRange(VIEW_EXTENSION*, PVOID address) {
    auto& m = cbios_test::Memory();
    ++m.unmaps;
    for (auto it = g_mappings.begin(); it != g_mappings.end(); ++it) {
        if ((*it)->copy.data() == address) {
            for (size_t i = 0; i < (*it)->copy.size(); ++i) {
                const uint64_t offset = AliasOffset((*it)->physical, i);
                // Only dwords that differ from the memory are stored, so writing the value already
                // there leaves no entry in dwords. Writes reach the memory here, not when the
                // caller makes them.
                if ((*it)->copy[i] != cbios_test::MemoryDword(offset)) {
                    m.dwords[offset] = (*it)->copy[i];
                }
            }
            // Erasing frees the host copy and invalidates the iterator, hence the immediate
            // return.
            g_mappings.erase(it);
            return;
        }
    }
}

// The stall recorder: records each call and lets the kernel's virtual clock advance by it.
void StallMicroseconds(ULONG microseconds) {
    Record().stalls.push_back(microseconds);
    KeStallExecutionProcessor(microseconds);
}

// Sizes of the output layers the fetch count reads.
namespace {
// The answer is written even when it is 0, and a null out is allowed; the return value is 1 only
// for a nonzero width.
ULONG AnswerWidth(USHORT width, USHORT* out) {
    if (out) {
        *out = width;
    }
    return width ? 1 : 0;
}
} // namespace
ULONG CbiosGetPanelSize(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    if (Record().realPanel) {
        return orx_real_CbiosGetPanelSize(context, width, height);
    }
    Record().calls.push_back("PanelSize");
    if (height) {
        *height = Record().panelHeight;
    }
    return AnswerWidth(Record().panelWidth, width);
}
ULONG CbiosGetPanelSize_B(CBIOS_CONTEXT* context, USHORT* width, USHORT* height) {
    if (Record().realPanel) {
        return orx_real_CbiosGetPanelSize_B(context, width, height);
    }
    Record().calls.push_back("PanelSize_B");
    return AnswerWidth(Record().panelWidth, width);
}
ULONG CbiosLookupCeaFormat(CBIOS_CONTEXT* context, CBIOS_CEA_FORMAT_RECORD* record) {
    if (Record().realCea) {
        return orx_real_CbiosLookupCeaFormat(context, record);
    }
    // Number is the input that selects the format, and it is only logged here. The scripted answer
    // fills in Width alone.
    Record().calls.push_back(Line("LookupCeaFormat %u", record->Number));
    return AnswerWidth(Record().ceaWidth, &record->Width);
}
ULONG CbiosGetDviNativeSize(CBIOS_CONTEXT* context, ULONG index, USHORT* width, USHORT* height) {
    // The same flag as for the EDID reads, so one switch makes the whole detection path real.
    if (Record().realDdc) {
        return orx_real_CbiosGetDviNativeSize(context, index, width, height);
    }
    Record().calls.push_back(Line("DviNativeSize %u", index));
    if (height) {
        *height = Record().dviHeight;
    }
    return AnswerWidth(Record().dviWidth, width);
}

// B's panel-type rows belong to the panel layer: the delay is scripted.
USHORT CbiosGetPanelOffDelay_B(CBIOS_CONTEXT*, UCHAR type) {
    // The type appears in the log but does not select the delay: every type gets the same scripted
    // value.
    Record().calls.push_back(Line("PanelOffDelay %u", type));
    return Record().panelOffDelay;
}

// The output routines: their name (and the HDMI port) recorded, then the real routine.
#define CBIOS_OUTPUT_STAND_IN(name)                                                                                    \
    ORX_REAL_DECLARE(name);                                                                                            \
    void name(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {                                  \
        cbios_test::Record().calls.push_back(#name);                                                                   \
        orx_real_##name(context, request, iga);                                                                        \
    }
// Unlike the switchable doubles above, these have no flag: the real routine runs on every call.
// The log entry is the routine's exact name, without the request or the iga.
CBIOS_OUTPUT_STAND_IN(CbiosSetCrtOutput)
CBIOS_OUTPUT_STAND_IN(CbiosSetTvOutput)
CBIOS_OUTPUT_STAND_IN(CbiosSetHdtvOutput)
CBIOS_OUTPUT_STAND_IN(CbiosSetPanelOutput)
CBIOS_OUTPUT_STAND_IN(CbiosSetDviOutput)
CBIOS_OUTPUT_STAND_IN(CbiosSetDvi2Output)
CBIOS_OUTPUT_STAND_IN(CbiosSetCrt2Output)
CBIOS_OUTPUT_STAND_IN(CbiosSetDvi3Output)
CBIOS_OUTPUT_STAND_IN(CbiosSetCrtOutput_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetTvOutput_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetHdtvOutput_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetPanelOutput_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetDviOutput_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetDvi2Output_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetCrt2Output_B)
CBIOS_OUTPUT_STAND_IN(CbiosSetDvi3Output_B)
#undef CBIOS_OUTPUT_STAND_IN
void CbiosSetHdmiOutput(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga, ULONG port) {
    cbios_test::Record().calls.push_back("CbiosSetHdmiOutput " + std::to_string(port));
    orx_real_CbiosSetHdmiOutput(context, request, iga, port);
}
