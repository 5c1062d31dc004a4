// The driver-side wrappers of the emulated BIOS functions: each fills one packet, calls the gate, checks AX and
// moves the outputs into the caller's variables or the hardware extension. None retries (the gate may).
#include <bit>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// FormatBiosVersion also returns this for a buffer that is too short.
constexpr ULONG kBadAnswer = 87;
// GetRefreshRate returns this when its call fails, so a caller can't tell a real 60 Hz from a
// failed query.
constexpr ULONG kDefaultRefreshHz = 60;

// Functions (AX) and OEM subfunctions (BX of 0x4F14).
constexpr ULONG kFnScanLine = 0x4F06;
constexpr ULONG kFnVbePower = 0x4F10;
// The subfunction fills all of BX, and the related ones share a low byte: 0x0005 sets a clock and
// 0x0105 reads it.
constexpr ULONG kCbiosWrappersFnOem = 0x4F14;
constexpr ULONG kFnSetIgaMode = 0x4F80;
constexpr ULONG kFnGetModes = 0x4F82;
constexpr ULONG kFnGetRefresh = 0x4F88;
constexpr ULONG kFnSetDevices = 0x4F90;
constexpr ULONG kFnGetDevices = 0x4F91;
constexpr ULONG kFnDevicePower = 0x4F92;
constexpr ULONG kFnGetDeviceInfo = 0x4F98;
constexpr ULONG kFnDevicesOn = 0x4F60;
constexpr ULONG kFnDevicesOff = 0x4F61;
constexpr ULONG kFnHdmiFormats = 0x4FA0;
constexpr ULONG kFnHdmiFormat = 0x4FA1;
constexpr ULONG kFnHdmiSignal = 0x4FA2;
constexpr ULONG kFnHdmiSignalCaps = 0x4FA3;

constexpr ULONG kOemSetRefresh = 0x0001;
constexpr ULONG kOemGetRefresh = 0x0101;
constexpr ULONG kOemDeviceData = 0x0201;
constexpr ULONG kOemSetClock = 0x0005;
constexpr ULONG kOemGetClock = 0x0105;
constexpr ULONG kOemPanelSize = 0x0006;
constexpr ULONG kOemSetPanelRefresh = 0x0506;
constexpr ULONG kOemGetPanelRefresh = 0x0606;
constexpr ULONG kOemPanelInfo = 0x0706;
constexpr ULONG kOemDdcBusMap = 0x0806;
constexpr ULONG kOemEventBits = 0x8103;
constexpr ULONG kOemEventAck = 0x8203;
constexpr ULONG kOemDeviceMask = 0x8303;

// Sub-function byte BL of the set/get pairs.
constexpr ULONG kBlSet = 0;
constexpr ULONG kBlGet = 1;

// Clocks travel in units of 100 Hz (MHz x 10000); answers round to the nearest MHz.
constexpr ULONG kClockUnitsPerMhz = 10000;
// SetClockFrequency records only these two selectors in the hardware extension.
constexpr ULONG kClockSelectorMemory = 0;
constexpr ULONG kClockSelectorEngine = 4;

// Refresh rates travel in hundredths of a hertz.
constexpr ULONG kRefreshUnitsPerHz = 100;

// Bytes of the format-timing record and where its fields lie.
constexpr size_t kTimingRecordBytes = 20;

ULONG CbiosWrappersAx(const CBIOS_REG_PACKET& p) {
    return p.Eax & 0xFFFF;
}
// Both tests are needed: the gate can return 0 while AX reports a refusal, and without a BIOS
// object the packet comes back unanswered.
bool Succeeded(ULONG gate, const CBIOS_REG_PACKET& p) {
    return gate == 0 && CbiosWrappersAx(p) == CBIOS_SUCCESS;
}
// The status convention: 0, 87 for an answer other than 0x004F, or the gate's own result.
ULONG Status(ULONG gate, const CBIOS_REG_PACKET& p) {
    // The gate's result goes first because AX means nothing when the call never ran. Wrappers that
    // return the gate's result directly don't report a refusal in AX.
    if (gate != 0)
        return gate;
    return CbiosWrappersAx(p) == CBIOS_SUCCESS ? 0 : kBadAnswer;
}

// Registers that a wrapper doesn't set go in as 0, so an output read after a call that never
// reached the BIOS is 0 or the wrapper's own input.
CBIOS_REG_PACKET Packet(ULONG eax, ULONG ebx = 0) {
    CBIOS_REG_PACKET p{};
    p.Eax = eax;
    p.Ebx = ebx;
    return p;
}

// BL and BH in one EBX.
ULONG BlBh(ULONG bl, ULONG bh) {
    // BlBh(1, 4) gives 0x0401. The masks keep a larger value from spilling into the neighbouring
    // byte.
    return (bl & 0xFF) | (bh & 0xFF) << 8;
}

// BH of the device power call for a power state.
ULONG PowerStateCode(ULONG state) {
    // States 4 and 5 share code 4, and an unknown state gets the same code as state 1.
    switch (state) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
        case 5:
            return 4;
        default:
            return 0;
    }
}

// The device record of an output device bit.
OUTPUT_DEVICE_RECORD& DeviceRecord(HW_DEVICE_EXTENSION* hw, ULONG deviceBit) {
    // The index is the number of the lowest set bit, so 0x20 gives 5. For a mask of 0 countr_zero
    // gives 32, and the remainder keeps even that inside the array.
    return hw->DeviceRecords[std::countr_zero(deviceBit) % OUTPUT_DEVICE_RECORDS];
}

// Which outputs each two-bit field of the DDC bus map names (bits 0-1, 2-3, 4-5, 6-7).
constexpr ULONG kDdcBusFields[4] = {
    0x20 | 0x1000,                 // DVI, HDMI1
    0x10 | 0x400 | 0x2000 | 0x200, // DVI2, DVI3, HDMI2, HDMI3
    0x1,                           // CRT
    0x40,                          // CRT2
};

// Runs one 0x4FA0 step: the cursor in, the format number and the next cursor out.
ULONG HdmiFormatStep(VIEW_EXTENSION* view, ULONG device, ULONG cursor, CBIOS_REG_PACKET* p) {
    *p = Packet(kFnHdmiFormats);
    // Each step starts from a fresh packet, so only the cursor carries over: 0 for the first step,
    // then the Edx of the previous answer.
    p->Esi = device;
    p->Edx = cursor;
    return CallCbios(view, p);
}

} // namespace

void SetDisplayPower(VIEW_EXTENSION* view, ULONG state, ULONG deviceIndex) {
    // Only the new interface addresses a single device. The older call ignores deviceIndex and
    // turns any state other than DISPLAY_POWER_ON into off. The result is dropped on both paths.
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        SetOutputPowerState(view, state, deviceIndex);
        return;
    }
    // VBE power management: BL 1 sets the state in BH (0 on, 4 off).
    CBIOS_REG_PACKET p = Packet(kFnVbePower, state == DISPLAY_POWER_ON ? 0x0001 : 0x0401);
    CallCbios(view, &p);
}

ULONG SetOutputPowerState(VIEW_EXTENSION* view, ULONG state, ULONG deviceIndex) {
    CBIOS_REG_PACKET p = Packet(kFnDevicePower, BlBh(1, PowerStateCode(state)));
    p.Ecx = deviceIndex;
    return CallCbios(view, &p);
}

// Returns 1 for success and 0 for failure, the reverse of the status convention most wrappers here
// use.
ULONG SetScanLineLength(VIEW_EXTENSION* view, ULONG pixels) {
    CBIOS_REG_PACKET p = Packet(kFnScanLine, 0);
    p.Ecx = pixels;
    return Succeeded(CallCbios(view, &p), p) ? 1 : 0;
}

ULONG QueryModeRefresh(VIEW_EXTENSION* view, ULONG mode, USHORT pair[2]) {
    CBIOS_REG_PACKET p = Packet(kFnGetRefresh);
    p.Ecx = mode;
    // pair[1] is input and output: it goes in through Edx and is replaced by the answer. The rate
    // in pair[0] is cut to whole hertz, so 5994 becomes 59.
    p.Edx = pair[1];
    const ULONG gate = CallCbios(view, &p);
    if (gate == 0) {
        pair[0] = static_cast<USHORT>(p.Ebx / kRefreshUnitsPerHz);
        pair[1] = static_cast<USHORT>(p.Edx);
    }
    return gate;
}

// record[0] names the device and stays as it is; the other five are outputs and keep their old
// values when the gate fails. An Edi of 0x00780090 puts 0x78 in record[4] and 0x90 in record[5].
ULONG QueryDeviceInfo(VIEW_EXTENSION* view, ULONG record[6]) {
    CBIOS_REG_PACKET p = Packet(kFnGetDeviceInfo);
    p.Ecx = record[0];
    const ULONG gate = CallCbios(view, &p);
    if (gate == 0) {
        record[1] = p.Ebx;
        record[2] = (p.Edx >> 16) & 0xFF;
        record[3] = p.Edx & 0xFF;
        record[4] = p.Edi >> 16;
        record[5] = p.Edi & 0xFFFF;
    }
    return gate;
}

ULONG QueryDdcBusMap(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemDdcBusMap);
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p)) {
        HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
        for (int field = 0; field < 4; ++field) {
            // Each field holds a bus number from 0 to 3. An Edx of 0xE4 gives buses 0, 1, 2 and 3
            // to fields 0 to 3, so CRT gets bus 2 and CRT2 bus 3.
            const UCHAR bus = static_cast<UCHAR>((p.Edx >> (2 * field)) & 3);
            // Visits the set bits from the lowest up: the body isolates the lowest one and the
            // step clears it. Field 0, 0x1020, is handled as 0x20 and then 0x1000.
            for (ULONG devices = kDdcBusFields[field]; devices; devices &= devices - 1)
                DeviceRecord(hw, devices & (~devices + 1)).DdcPort = bus;
        }
    }
    return Status(gate, p);
}

ULONG SetPanelRefreshRate(VIEW_EXTENSION* view, ULONG hz) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemSetPanelRefresh);
    p.Ecx = hz & 0xFF;
    const ULONG gate = CallCbios(view, &p);
    // The recorded rate changes only once the BIOS has accepted the new one; after a refusal it
    // still holds the previous rate.
    if (Succeeded(gate, p))
        view->HwDeviceExtension->PanelRefresh = hz;
    return gate;
}

// The rate is delivered in PanelRefresh, not in the return value. After a failed call PanelRefresh
// keeps its earlier value.
ULONG GetPanelRefreshRate(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemGetPanelRefresh);
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p))
        view->HwDeviceExtension->PanelRefresh = p.Ecx & 0xFF;
    return gate;
}

// Both outputs are cleared first, so the caller reads zeros after a failure.
ULONG QueryPanelInfo(VIEW_EXTENSION* view, ULONG* out1, ULONG* out2) {
    *out1 = 0;
    *out2 = 0;
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemPanelInfo);
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p)) {
        *out1 = p.Ebx & 0xFF;
        *out2 = p.Ecx;
    }
    return gate;
}

ULONG GetClockFrequency(VIEW_EXTENSION* view, ULONG selector, ULONG* mhz) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemGetClock);
    p.Ecx = selector;
    const ULONG gate = CallCbios(view, &p);
    // Adding half a unit before the division rounds to nearest: 1333333 gives 133 and 1335000
    // gives 134. On failure *mhz is left alone.
    if (Succeeded(gate, p))
        *mhz = (p.Edi + kClockUnitsPerMhz / 2) / kClockUnitsPerMhz;
    return Status(gate, p);
}

ULONG SetClockFrequency(VIEW_EXTENSION* view, ULONG selector, ULONG mhz) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemSetClock);
    p.Ecx = selector;
    // 400 MHz is sent as 4000000. The product fits 32 bits up to 429496 MHz.
    p.Edi = mhz * kClockUnitsPerMhz;
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p)) {
        HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
        if (selector == kClockSelectorMemory)
            hw->MemoryClock = mhz;
        else if (selector == kClockSelectorEngine)
            hw->EngineClock = mhz;
    }
    return Status(gate, p);
}

// Goes through the view's operation table instead of calling GetClockFrequency directly. Without
// an entry *value is not written, so the caller must set it beforehand.
void QueryClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG* value) {
    if (view->DisplayHwOps.pfnGetClockFrequency)
        view->DisplayHwOps.pfnGetClockFrequency(view, clockKind, value);
}

void ApplyClock(VIEW_EXTENSION* view, ULONG clockKind, ULONG value) {
    if (view->DisplayHwOps.pfnSetClockFrequency)
        view->DisplayHwOps.pfnSetClockFrequency(view, clockKind, value);
}

ULONG GetRefreshRate(VIEW_EXTENSION* view, ULONG deviceBit) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemGetRefresh);
    p.Ecx = deviceBit;
    if (!Succeeded(CallCbios(view, &p), p))
        return kDefaultRefreshHz;
    // This call and SetRefreshRate pass the rate unscaled, unlike the mode calls, which use
    // hundredths of a hertz.
    return p.Edi & 0xFFFF;
}

ULONG SetRefreshRate(VIEW_EXTENSION* view, ULONG deviceBit, ULONG refreshHz) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemSetRefresh);
    p.Ecx = deviceBit;
    p.Edi = refreshHz;
    return CallCbios(view, &p);
}

ULONG GetPanelSize(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemPanelSize);
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p))
        view->HwDeviceExtension->PanelSize = p.Edi;
    return Status(gate, p);
}

ULONG QueryCbiosDeviceData(VIEW_EXTENSION* view, USHORT query, USHORT* pair) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemDeviceData);
    p.Ecx = query;
    p.Edx = pair[1];
    const ULONG gate = CallCbios(view, &p);
    // pair[0] is overwritten even when the call fails, so it counts only if the status is 0.
    // pair[1] is the second input and changes only on success.
    pair[0] = static_cast<USHORT>(p.Edi);
    if (Succeeded(gate, p))
        pair[1] = static_cast<USHORT>(p.Edx);
    return Status(gate, p);
}

ULONG QueryCbiosSetting(VIEW_EXTENSION* view, ULONG subfunction, ULONG edx, ULONG* result) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, subfunction);
    p.Edx = edx;
    const ULONG gate = CallCbios(view, &p);
    if (Succeeded(gate, p))
        *result = p.Ecx & 0xFF;
    return Status(gate, p);
}

// For a view with VIEW_FLAG_NEW_CBIOS the gate returns 0 for subfunction 0x8003 without calling
// the BIOS. AX then still holds 0x4F14, so the caller gets 87.
ULONG SetCbiosSetting(VIEW_EXTENSION* view, ULONG subfunction, ULONG ecx) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, subfunction);
    p.Ecx = ecx;
    p.Edx = 0;
    return Status(CallCbios(view, &p), p);
}

ULONG QueryDeviceEventBits(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemEventBits);
    // A failed call and a call with no event bits set both give 0.
    return Succeeded(CallCbios(view, &p), p) ? (p.Ecx & 7) : 0;
}

ULONG AcknowledgeDeviceEvent(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemEventAck);
    return CallCbios(view, &p);
}

ULONG QueryCbiosDeviceMask(ULONG mask, VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kCbiosWrappersFnOem, kOemDeviceMask);
    p.Ecx = mask;
    // Bits 7 and 15 are dropped from the answer: 0x1080 becomes 0x1000. A failure looks the same
    // as an empty mask.
    return Succeeded(CallCbios(view, &p), p) ? (p.Ecx & 0x7F7F) : 0;
}

ULONG SetIgaMode(VIEW_EXTENSION* view, ULONG iga, ULONG mode, ULONG depth, ULONG hz) {
    CBIOS_REG_PACKET p = Packet(kFnSetIgaMode, iga);
    p.Ecx = mode;
    // Depth goes in the high half and the rate in the low half: depth 32 at 60 Hz gives
    // 0x00201770. The low half holds rates up to 655 Hz.
    p.Edx = depth << 16 | ((hz * kRefreshUnitsPerHz) & 0xFFFF);
    return CallCbios(view, &p);
}

// The first setting comes from Ecx and Edx, the second from Edi and Esi, with Edx and Esi packed
// as in SetIgaMode. The structures are filled by position, so their field order matters. On gate
// failure neither is written.
ULONG QueryIgaModes(VIEW_EXTENSION* view, IGA_MODE_SETTING* first, IGA_MODE_SETTING* second) {
    CBIOS_REG_PACKET p = Packet(kFnGetModes);
    const ULONG gate = CallCbios(view, &p);
    if (gate == 0) {
        *first = {p.Ecx, (p.Edx >> 16) & 0xFF, (p.Edx & 0xFFFF) / kRefreshUnitsPerHz};
        *second = {p.Edi, (p.Esi >> 16) & 0xFF, (p.Esi & 0xFFFF) / kRefreshUnitsPerHz};
    }
    return gate;
}

// Sends the masks already stored in the view, so IgaDevices must be up to date before the call.
ULONG SetIgaDevices(VIEW_EXTENSION* view) {
    CBIOS_REG_PACKET p = Packet(kFnSetDevices, 0);
    p.Ecx = view->IgaDevices[0];
    p.Edx = view->IgaDevices[1];
    return CallCbios(view, &p);
}

ULONG QueryCbiosInfo(VIEW_EXTENSION* view, ULONG output[2]) {
    CBIOS_REG_PACKET p = Packet(kFnGetDevices, 0);
    const ULONG gate = CallCbios(view, &p);
    if (gate == 0) {
        output[0] = p.Ecx;
        output[1] = p.Edx;
    }
    return gate;
}

ULONG SetIgaDeviceState(VIEW_EXTENSION* view, ULONG on, ULONG iga, ULONG devices) {
    CBIOS_REG_PACKET p = Packet(on ? kFnDevicesOn : kFnDevicesOff, iga);
    p.Ecx = devices;
    return CallCbios(view, &p);
}

// The count is the number of steps made, including one that fails, so it is meaningful only when
// the result is 0. The limit ends a walk whose cursor never returns to 0.
ULONG CountHdmiFormats(VIEW_EXTENSION* view, ULONG device, ULONG* count) {
    ULONG calls = 0, gate = 0, cursor = 0;
    CBIOS_REG_PACKET p{};
    do {
        gate = HdmiFormatStep(view, device, cursor, &p);
        ++calls;
        cursor = p.Edx;
    } while (gate == 0 && cursor != 0 && calls < HDMI_FORMAT_WALK_LIMIT);
    *count = calls;
    return gate;
}

ULONG ListHdmiFormats(VIEW_EXTENSION* view, ULONG device, HDMI_FORMAT_ENTRY* entries, ULONG capacity) {
    ULONG written = 0, gate = 0, cursor = 0;
    CBIOS_REG_PACKET p{};
    // A capacity of 0 makes no call and returns 0. The number of entries written isn't reported,
    // and entries stored before a failing step stay in the array.
    while (written < capacity && written < HDMI_FORMAT_WALK_LIMIT) {
        gate = HdmiFormatStep(view, device, cursor, &p);
        if (gate != 0)
            break;
        // The timing of the format from the format table: width at 2, height at 4, interlaced byte at 6, the
        // two rates at 8 and 10, the aspect byte at 12.
        UCHAR timing[kTimingRecordBytes] = {};
        // The buffer starts zeroed, so any byte this call doesn't write reads as 0 below.
        HdmiGetFormatTiming(view, device, p.Ecx, timing);
        // Words are stored low byte first: 0x80 followed by 0x07 is 0x0780, or 1920.
        auto word = [&](size_t at) { return static_cast<USHORT>(timing[at] | timing[at + 1] << 8); };
        HDMI_FORMAT_ENTRY& e = entries[written++];
        e.Format = p.Ecx;
        e.Width = word(2);
        e.Height = word(4);
        e.Interlaced = timing[6];
        e.FieldRate = word(8);
        e.SecondFieldRate = word(10);
        e.Aspect = timing[12];
        cursor = p.Edx;
        // Tested after the entry is stored, because the last format arrives together with a cursor
        // of 0.
        if (cursor == 0)
            break;
    }
    return gate;
}

ULONG GetHdmiFormat(VIEW_EXTENSION* view, ULONG device, ULONG* format) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiFormat, kBlGet);
    p.Esi = device;
    const ULONG gate = CallCbios(view, &p);
    *format = p.Ecx;
    return gate;
}

ULONG SetHdmiFormat(VIEW_EXTENSION* view, ULONG device, ULONG format) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiFormat, kBlSet);
    p.Ecx = format;
    p.Esi = device;
    return CallCbios(view, &p);
}

ULONG GetHdmiSignal(VIEW_EXTENSION* view, ULONG device, ULONG* signal) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiSignal, kBlGet);
    p.Esi = device;
    const ULONG gate = CallCbios(view, &p);
    *signal = p.Ecx;
    return gate;
}

// The counterpart of GetHdmiSignal: both use function 0x4FA2, and BL selects set or get.
ULONG SetHdmiSetting(VIEW_EXTENSION* view, ULONG device, ULONG signal) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiSignal, kBlSet);
    p.Ecx = signal;
    p.Esi = device;
    return CallCbios(view, &p);
}

ULONG GetHdmiColorFormats(VIEW_EXTENSION* view, ULONG device, ULONG* formats) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiSignalCaps);
    p.Esi = device;
    const ULONG gate = CallCbios(view, &p);
    *formats = p.Ecx & 0xFF;
    return gate;
}

// Counts the bits of the same byte that GetHdmiColorFormats returns: 0x0B gives 3.
ULONG CountHdmiColorFormats(VIEW_EXTENSION* view, ULONG device, ULONG* count) {
    CBIOS_REG_PACKET p = Packet(kFnHdmiSignalCaps);
    p.Esi = device;
    const ULONG gate = CallCbios(view, &p);
    *count = static_cast<ULONG>(std::popcount(p.Ecx & 0xFF));
    return gate;
}

// Calls the BIOS object directly, so the gate's retry and its recording of the calling view don't
// apply. The size asked about is that of the view's current mode.
ULONG QueryCbiosModeSupport(VIEW_EXTENSION* view, ULONG device, ULONG* out) {
    return CbiosCallFindDeviceTiming(view->HwDeviceExtension->CbiosContext, view->CurrentMode.Request.Width,
                                     view->CurrentMode.Request.Height, device, out);
}

ULONG SetAllIgaDeviceStates(VIEW_EXTENSION* view, ULONG on) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    for (ULONG iga = 0; iga < 2; ++iga) {
        // Switching on uses the masks in the controller records, switching off those in the view.
        // An empty mask makes no call, and the results of the calls are ignored.
        const ULONG mask = on ? hw->ControllerRecords[iga].Devices : view->IgaDevices[iga];
        if (mask)
            SetIgaDeviceState(view, on, iga, mask);
    }
    return 0;
}

ULONG UpdateChangedIgaDevices(VIEW_EXTENSION* view, ULONG on) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    for (ULONG iga = 0; iga < 2; ++iga) {
        const ULONG record = hw->ControllerRecords[iga].Devices;
        if (record == view->IgaDevices[iga])
            continue;
        // With 0x01 recorded and 0x20 in the view, a pass with on 0 switches 0x01 off and a pass
        // with on 1 switches 0x20 on. The record isn't updated here; if it were made equal to the
        // view between the passes, the second would find no change.
        const ULONG mask = on == 1 ? view->IgaDevices[iga] : record;
        if (mask)
            SetIgaDeviceState(view, on, iga, mask);
    }
    return 0;
}

ULONG FormatBiosVersion(ULONG version, WCHAR* text, ULONG length) {
    // Eleven characters and the terminating 0.
    constexpr ULONG kChars = 12;
    // This must come before the padding, since length - kChars is unsigned and would wrap for a
    // shorter buffer. Length counts characters, including the terminator.
    if (length < kChars)
        return kBadAnswer;
    auto hexDigit = [](ULONG v) { return static_cast<WCHAR>(v < 10 ? v + 48 : v + 55); };
    WCHAR* out = text;
    // Leading spaces right-align the text: a length of 15 gives three of them.
    for (ULONG i = 0; i < length - kChars; ++i)
        *out++ = u' ';
    // Writes the highest byte first, so 0x01020A1F becomes 01.02.0A.1F.
    for (int pair = 3; pair >= 0; --pair) {
        const ULONG byte = (version >> (8 * pair)) & 0xFF;
        *out++ = hexDigit(byte >> 4);
        *out++ = hexDigit(byte & 0xF);
        if (pair != 0)
            *out++ = u'.';
    }
    *out = 0;
    return 0;
}
