// Recording stand-ins for the operations of later layers that the tested code calls, and the stall recorder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "miniport/cbios/cbios_context.h"

namespace cbios_test {

struct Recorder {
    // Calls in order, one line each ("ScreenOff 1", "PowerState 4 0x20 1", "TextMode", ...).
    std::vector<std::string> calls;
    // Microseconds of each StallMicroseconds call.
    std::vector<ULONG> stalls;

    // Scripted answers.
    ULONG ddcReadResult = 1;         // CbiosDdcReadEdid*: 1 ok, 0 failed
    ULONG i2cReadResult = 0;         // CbiosI2CReadBytes
    ULONG i2cWriteResult = 1;        // CbiosI2CWriteBytes: 1 ok, 0 failed
    ULONG nearestFormat = 0;         // written by CbiosFindNearestCeaFormat
    ULONG linkState = 0;             // CbiosLinkControlState_B
    bool realScreenSwitches = false; // CbiosIgaScreenOff/On also run the real switch
    bool realWorkers = false;        // the text mode, power and link workers also run the real ones
    bool realPower = false;          // CbiosSetDevicesPower also runs the real dispatcher
    bool realCea = false;            // the CEA look-up and nearest-format search run the real ones
    bool realDdc = false;            // the EDID reads and the DVI native size run the real ones (detection)
    bool realPanel = false;          // the panel size runs the real one (panel tests)
    USHORT panelWidth = 0;           // CbiosGetPanelSize(_B): 0 not known
    USHORT panelHeight = 0;          // and the height it answers with it
    USHORT ceaWidth = 0;             // CbiosLookupCeaFormat: 0 no format
    USHORT dviWidth = 0;             // CbiosGetDviNativeSize: 0 not known
    USHORT dviHeight = 0;            // and the height it answers with it
    USHORT panelOffDelay = 0;        // CbiosGetPanelOffDelay_B: units of 350 us

    // What the transactions saw.
    const UCHAR* lastBuffer = nullptr;
    ULONG lastLength = 0;
    std::vector<UCHAR> bufferAtCall; // the buffer's bytes when the transaction began
    const CBIOS_HDMI_SINK* lastSink = nullptr;
    ULONG lastWidth = 0, lastHeight = 0;
};

// The video memory behind MapPhysicalRange: a board whose aperture at `physical` is larger than its memory, so
// that an address beyond the memory reaches address modulo size. failMaps lists the calls (0 = first) that fail.
struct VideoMemory {
    LONGLONG physical = 0;
    uint64_t size = 0;                // bytes of memory; 0: no memory, every mapping fails
    std::map<uint64_t, ULONG> dwords; // dwords written (by byte offset in the memory); others read as Fill(offset)
    std::vector<ULONG> failMaps;
    ULONG mapCalls = 0;
    std::vector<std::pair<LONGLONG, ULONG>> mapped; // physical address and length of every mapping made
    ULONG unmaps = 0;
};
VideoMemory& Memory();
// What an unwritten dword of the video memory holds.
inline ULONG Fill(uint64_t offset) {
    return static_cast<ULONG>(offset * 2654435761u);
}
ULONG MemoryDword(uint64_t offset);

// Cleared by Reset() (each test's fixture calls it).
Recorder& Record();
void Reset();

} // namespace cbios_test
