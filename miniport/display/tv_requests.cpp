// The TV and HDMI private requests: the TV picture controls, filters and standard, the TV type, the standards
// lists, the luma and chroma filters and the HDMI formats and signal settings. Every buffer comes from a caller
// outside the driver: each row checks its lengths before it reads or writes either buffer, and device bits pass
// through the request-bit map.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/display/video_request_cases.h"
#include "miniport/outputs/output_services.h"

namespace {

// Turns one private request code into calls on the TV, HDMI and display routines and passes their
// results back. DispatchTvPrivateRequest builds a Request with the first active TV-class output
// already picked, then splits the codes: picture ranges with their own order of checks, the codes
// IsTvRequest knows, which TvRequest runs when the adapter supports a TV, and the rest in its own
// switch. Handlers return a status and leave the byte count in the request. Values travel through
// the shared settings records: loads are followed by reads of the record's fields, and several
// setters store there before the save routine runs.
constexpr ULONG kOk = 0;
constexpr ULONG kNotSupported = 1;
constexpr ULONG kBadParameter = ERROR_INVALID_PARAMETER;
constexpr ULONG kTooSmall = ERROR_INSUFFICIENT_BUFFER;

// Kinds of the TV settings loads.
constexpr ULONG kCurrent = 1, kRange = 2, kDefault = 3;

// Picture controls (the TV controls' subfunctions).
constexpr ULONG kContrast = 0x0307, kSaturation = 0x0407, kHue = 0x0507, kBrightness = 0x0607;

// Request bits of the TV and the HDTV in the standard requests.
constexpr ULONG kReqTv = 0x4, kReqHdtv = 0x40;

// Resolutions the TV type cannot leave: 720 x 480 is NTSC only, 720 x 540 PAL only.
constexpr ULONG k720x480 = 0x2D001E0;
// The width sits in the high 16 bits and the height in the low 16: 0x2D0 is 720 and 0x21C is 540.
constexpr ULONG k720x540 = 0x2D0021C;
// SetTvTypeRequest compares these with the whole request word, so a word with higher bits set,
// such as 0x102, matches neither.
constexpr ULONG kTypeWordPal = 2, kTypeWordNtsc = 1;

// Reply word of the set-TV-type request.
constexpr ULONG kReplyBase = 0x200, kReplyDone = 0x1;

// The TV signal value of each standard request word 0-5.
constexpr std::array<ULONG, 6> kSignalOfWord = {0, 0, 1, 0, 3, 2};

// The standards-list bits, in the order the list reports them.
constexpr std::array<ULONG, 8> kStandardsOrder = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x400, 0x800};
// Nine words are demanded although the eight bits above fill at most 32 bytes. What the list does
// not use stays zero from the clearing in StandardsList.
constexpr ULONG kStandardsOutBytes = 36;

// The filter requests of the chips with the luma and chroma filters.
constexpr ULONG kFilterLuma = 0x1000, kFilterChroma = 0x2000, kFilterScaled = 0x4000;

// HDMI: the format numbers of the BIOS's table, the record of a format.
constexpr ULONG kFirstHdmiFormat = 1, kLastHdmiFormat = 36;
// Serves both as the length HdmiGet demands and as the divisor that limits the capacity in
// HdmiList, so both follow the structure when it changes.
constexpr ULONG kHdmiRecordBytes = sizeof(HDMI_FORMAT_ENTRY);
// Must cover the highest offset HdmiGet picks out of the timing, which is byte 12.
constexpr ULONG kTimingBytes = 20;

// Request codes.
enum : ULONG {
    kContrastGet = 0x232450,
    kContrastDefault = 0x232458,
    kContrastRange = 0x232550,
    kContrastSet = 0x232454,
    kSaturationGet = 0x23245C,
    kSaturationDefault = 0x232464,
    kSaturationRange = 0x232554,
    kSaturationSet = 0x232460,
    kHueGet = 0x232480,
    kHueDefault = 0x232488,
    kHueRange = 0x232558,
    kHueSet = 0x232484,
    kBrightnessGet = 0x23248C,
    kBrightnessDefault = 0x232494,
    kBrightnessRange = 0x23255C,
    kBrightnessSet = 0x232490,
    kFlickerGet = 0x23241C,
    kFlickerDefault = 0x232498,
    kFlickerRange = 0x232560,
    kFlickerSet = 0x232420,
    kSharpGet = 0x23249C,
    kSharpDefault = 0x2324A4,
    kSharpRange = 0x232564,
    kSharpSet = 0x2324A0,
    kApertureGet = 0x2324A8,
    kApertureDefault = 0x2324B0,
    kApertureSet = 0x2324AC,
    kPictureRanges = 0x232568,
    kFilterRanges = 0x23256C,
    kReload = 0x232614,
    kEncoderEnable = 0x232618,
    kGetStandard = 0x23242C,
    kSetStandard = 0x232430,
    kGetTvType = 0x232444,
    kSetTvType = 0x232448,
    kStandardsList = 0x232680,
    kGetSignal = 0x232684,
    kSetSignal = 0x232688,
    kStandardMask = 0x23268C,
    // The two requests from here on only have a buffer length checked. 0x232694 still has an
    // effect: a contraction apply that follows it re-applies the status first.
    kNothing690 = 0x232690,
    kNothing694 = 0x232694,
    kGetFilter = 0x232698,
    kSetFilter = 0x23269C,
    kHdmiCount = 0x232C10,
    kHdmiList = 0x232C14,
    kHdmiGet = 0x232C18,
    kHdmiSet = 0x232C1C,
    kHdmiColorCount = 0x232C20,
    kHdmiColors = 0x232C24,
    kHdmiGetSignal = 0x232C28,
    kHdmiSetSignal = 0x232C2C,
    kHdmiIgaState = 0x232C30,
    // The codes ending in Too share the handler of their plain counterpart, so a change to one
    // handler changes both requests.
    kContractionGet = 0x2324B4,
    kContractionGetToo = 0x2324C0,
    kContractionSet = 0x2324B8,
    kContractionSetToo = 0x2324C4,
    kContractionApply = 0x2324BC,
    kContractionApplyToo = 0x2324C8,
    kAdjustmentRange = 0x2324CC,
    kPositionRange = 0x232570,
    kPositionAdjust = 0x232574,
};

// The requests after which a contraction apply first re-applies the contraction status: the flicker, saturation
// and hue defaults and 0x232694.
constexpr std::array<ULONG, 4> kStatusFirstAfter = {kFlickerDefault, kSaturationDefault, kHueDefault, kNothing694};

// View flag: the desktop is scaled onto the TV (proportional contraction from the range words).
constexpr ULONG kViewFlagScaledTv = 0x20000;
// Pixels the TV's horizontal position moves when the contraction of chip family 11 changes.
constexpr ULONG kFamily11PositionShift = 3;

// A picture control row: the control and the load kind (0 for the set).
struct PictureRow {
    ULONG code;
    ULONG control;
    // One of kCurrent, kRange or kDefault, handed on to the load routine as it stands; 0 is none
    // of them and so can mark the set.
    ULONG kind;
};
// Four controls with four operations each. TvRequest and IsTvRequest both search this table, so a
// new row is routed without touching either switch, but the array size must grow with it.
constexpr std::array<PictureRow, 16> kPictureRows = {{
    {kContrastGet, kContrast, kCurrent},
    {kContrastDefault, kContrast, kDefault},
    {kContrastRange, kContrast, kRange},
    {kContrastSet, kContrast, 0},
    {kSaturationGet, kSaturation, kCurrent},
    {kSaturationDefault, kSaturation, kDefault},
    {kSaturationRange, kSaturation, kRange},
    {kSaturationSet, kSaturation, 0},
    {kHueGet, kHue, kCurrent},
    {kHueDefault, kHue, kDefault},
    {kHueRange, kHue, kRange},
    {kHueSet, kHue, 0},
    {kBrightnessGet, kBrightness, kCurrent},
    {kBrightnessDefault, kBrightness, kDefault},
    {kBrightnessRange, kBrightness, kRange},
    {kBrightnessSet, kBrightness, 0},
}};

// Lives for one dispatch. The record is picked once, when the request is built, so a handler that
// changes the active devices still works on the output that was active at entry.
struct Request : PrivateRequest {
    DEVICE_SETTINGS_RECORD* sel; // the first active TV-class output's record, or null
};

// Gives the live record, not a copy, so a write through it is seen by later requests. The kind is
// used as an index without a check; callers pass the settings constants.
DEVICE_SETTINGS_RECORD& Settings(Request& r, ULONG kind) {
    return r.hw->DeviceSettings[kind];
}

// The selected record: the first of TV, HDTV, HDMI1, HDMI2, HDMI3 that is active.
DEVICE_SETTINGS_RECORD* SelectedRecord(HW_DEVICE_EXTENSION* hw) {
    // The position in this array is also the index into DeviceSettings. Reordering it to change
    // the priority would pair outputs with the wrong records.
    constexpr std::array<ULONG, DEVICE_SETTINGS_KINDS> kOrder = {DEVICE_TV, DEVICE_HDTV, DEVICE_HDMI1, DEVICE_HDMI2,
                                                                 DEVICE_HDMI3};
    // The first match wins: with HDTV and HDMI1 active and the TV off, index 1 is returned and
    // HDMI1 is not looked at.
    for (ULONG kind = 0; kind < kOrder.size(); ++kind)
        if (hw->ActiveDevices & kOrder[kind]) {
            // A record's place is its kind (filled in here for records no output code has touched yet).
            hw->DeviceSettings[kind].Kind = kind;
            return &hw->DeviceSettings[kind];
        }
    // No TV-class output is active. Handlers must allow for this null; some answer success without
    // doing anything, others refuse.
    return nullptr;
}

// Registry values are read and written through this one view, so a setting stored by a request on
// one view is found again from another. Without an owner view the requesting view stands in.
VIEW_EXTENSION* ViewZero(Request& r) {
    return r.hw->OwnerView ? r.hw->OwnerView : r.view;
}

// With the cache emptied, the next configuration cannot take the controller's timing as already
// programmed. It has to run before pfnConfigureDisplayDevices. The mask with 1 keeps the index on
// the two controllers.
void ZeroModeCache(Request& r) {
    if (r.sel)
        r.hw->ControllerRecords[r.sel->Iga & 1].ModeCache = IGA_MODE_CACHE{};
}

// Serves all sixteen rows. The test for an active output comes before the length checks, so
// without one even a short buffer is answered with success and no output.
ULONG Picture(Request& r, const PictureRow& row) {
    if (!r.sel)
        return kOk;
    if (row.kind == 0) {
        if (!r.InAtLeast(4))
            return kTooSmall;
        // The set has no output; its status is that of the save routine.
        return TvSaveColorControls(r.view, r.sel, row.control, r.In(0));
    }
    if (!r.OutAtLeast(4))
        return kTooSmall;
    ULONG value = 0;
    // The value goes out only when the load succeeds; on failure the output buffer stays
    // untouched.
    const ULONG answer = TvLoadColorControls(r.view, r.sel, row.control, row.kind, &value);
    if (answer == kOk) {
        r.Out(0, value);
        r.information = 4;
    }
    return answer;
}

// The load returns just a status and the values are picked up from the TV record, whichever output
// is selected. Current, default and range are all read back from the same two fields.
ULONG FlickerGet(Request& r, ULONG kind) {
    if (!r.OutAtLeast(8))
        return kTooSmall;
    const ULONG answer = TvLoadFlickerFilter(r.view, kind);
    if (answer == kOk) {
        DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
        r.Out(0, tv.FlickerLevel);
        r.Out(1, tv.FlickerEnable);
        r.information = 8;
    }
    return answer;
}

// The save routine takes no values, so the new ones must be in the TV record before the call. The
// old pair is kept aside and put back when the save fails, leaving the record in step with what
// was last accepted.
ULONG FlickerSet(Request& r) {
    if (!r.InAtLeast(8))
        return kTooSmall;
    DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
    const ULONG oldLevel = tv.FlickerLevel, oldEnable = tv.FlickerEnable;
    // Just the low byte counts as the level, so 0x105 is stored as 5. The enable word is stored
    // whole.
    tv.FlickerLevel = r.In(0) & 0xFF;
    tv.FlickerEnable = r.In(1);
    const ULONG answer = TvSaveFlickerFilter(r.view);
    if (answer != kOk) {
        tv.FlickerLevel = oldLevel;
        tv.FlickerEnable = oldEnable;
    }
    return answer;
}

// Works like FlickerGet: the load is asked for a kind, then the two sharpness fields of the TV
// record are reported, and only after success.
ULONG SharpnessGet(Request& r, ULONG kind) {
    if (!r.OutAtLeast(8))
        return kTooSmall;
    const ULONG answer = TvLoadSharpness(r.view, kind);
    if (answer == kOk) {
        DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
        r.Out(0, tv.SharpnessValue);
        r.Out(1, tv.SharpnessEnable);
        r.information = 8;
    }
    return answer;
}

// TvSaveSharpness gets nothing but the view, so both fields have to be stored before it is called.
ULONG SharpnessSet(Request& r) {
    if (!r.InAtLeast(8))
        return kTooSmall;
    DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
    tv.SharpnessValue = r.In(0);
    tv.SharpnessEnable = r.In(1);
    return TvSaveSharpness(r.view);
}

// The record packs four byte values into one word, while the request reports each in a word of its
// own, followed by the type; hence five words, 20 bytes.
ULONG ApertureGet(Request& r, ULONG kind) {
    if (!r.OutAtLeast(20))
        return kTooSmall;
    // In spite of its name this call acts as the load here: it is given the kind, and the record
    // is read right after it.
    const ULONG answer = TvSaveAperture(r.view, kind);
    if (answer == kOk) {
        const DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
        // Byte i goes to output word i, lowest first: 0x04030201 is reported as 1, 2, 3, 4.
        for (ULONG i = 0; i < 4; ++i)
            r.Out(i, (tv.ApertureWord >> (8 * i)) & 0xFF);
        r.Out(4, tv.ApertureType);
        r.information = 20;
    }
    return answer;
}

ULONG ApertureSet(Request& r) {
    if (!r.InAtLeast(20))
        return kTooSmall;
    DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
    // The reverse of the unpacking in ApertureGet. Each word is cut to a byte first, since a value
    // such as 0x101 would otherwise spill into its neighbour.
    tv.ApertureWord = (r.In(0) & 0xFF) | (r.In(1) & 0xFF) << 8 | (r.In(2) & 0xFF) << 16 | (r.In(3) & 0xFF) << 24;
    tv.ApertureType = r.In(4);
    return TvSaveApertureType(r.view);
}

// Has no length check of its own: the dispatcher must have made sure of 16 output bytes before
// calling it.
ULONG PictureRanges(Request& r) {
    ULONG answer = kOk;
    const std::array<ULONG, 4> controls = {kBrightness, kContrast, kSaturation, kHue};
    for (ULONG i = 0; i < controls.size(); ++i) {
        ULONG value = 0;
        answer = r.sel ? TvLoadColorControls(r.view, r.sel, controls[i], kRange, &value) : kOk;
        // A control whose load fails is reported as 0 and the loop goes on, so all four words are
        // written in the order brightness, contrast, saturation, hue. Without an active output all
        // four are 0.
        r.Out(i, answer == kOk ? value : 0);
    }
    r.information = 16;
    return answer;
}

// Gathers three maxima in one reply. After the length check it answers success even when one of
// the loads fails; a failed sharpness load shows up as a 0 in its word.
ULONG FilterRanges(Request& r) {
    if (!r.OutAtLeast(12))
        return kTooSmall;
    DEVICE_SETTINGS_RECORD& tv = Settings(r, DEVICE_SETTINGS_TV);
    TvLoadFlickerFilter(r.view, kRange);
    // A maximum of exactly 1 is reported as 0xFFFFFFFF; other values go out unchanged.
    r.Out(0, tv.FlickerMaximum == 1 ? 0xFFFFFFFF : tv.FlickerMaximum);
    if (TvLoadSharpness(r.view, kRange) == kOk) {
        r.Out(1, tv.SharpnessMaximum);
    } else {
        // The record's maximum is cleared too, so that it agrees with the 0 reported here and
        // keeps no value from an earlier load.
        r.Out(1, 0);
        tv.SharpnessMaximum = 0;
    }
    // Starts at 0 because the status of the query is not looked at; if it sets nothing, 0 is
    // reported.
    ULONG levels = 0;
    QueryTvLevelCount(r.view, kRange, &levels);
    r.Out(2, levels);
    r.information = 12;
    return kOk;
}

// Changes the type, saves the standard and configures the devices, in that order. It is dispatched
// outside the TV group because an active HDTV is enough for it.
ULONG SetTvTypeRequest(Request& r) {
    if (!r.InAtLeast(4) || !r.OutAtLeast(4))
        return kTooSmall;
    if (!(r.hw->ActiveDevices & (DEVICE_TV | DEVICE_HDTV)))
        return kNotSupported;
    const ULONG t = r.In(0);
    const ULONG tvResolution = Settings(r, DEVICE_SETTINGS_TV).Resolution;
    // Refuses a type that contradicts the TV's resolution before anything is changed: word 2 at
    // 720 x 480 and word 1 at 720 x 540.
    if ((t & 0xFF) != 0 &&
        ((t == kTypeWordPal && tvResolution == k720x480) || (t == kTypeWordNtsc && tvResolution == k720x540)))
        return kNotSupported;
    // Done before the type changes, so the configuration below programs the controller for the new
    // type.
    ZeroModeCache(r);
    r.information = 4;
    // The reply is written ahead of the call, so a failing type change still hands back 0x200;
    // success replaces it with 0x201 at the end.
    r.Out(0, kReplyBase);
    if (ULONG answer = r.view->DisplayHwOps.pfnSetTvType(r.view, t))
        return answer;
    // The selected record cannot be null here: a TV or HDTV was found active above, and
    // SelectedRecord looks for both.
    TvSaveStandard(r.view, r.sel);
    r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
    r.Out(0, kReplyBase | kReplyDone);
    return kOk;
}

// Expands a bit mask into a list with one word per set bit. The third input word picks the TV's or
// the HDTV's mask.
ULONG StandardsList(Request& r) {
    if (!r.InAtLeast(12) || !r.OutAtLeast(kStandardsOutBytes))
        return kTooSmall;
    // Clears the caller's whole buffer, not just the 36 bytes demanded, so the words after the
    // list read as 0.
    std::memset(r.packet->OutputBuffer, 0, r.packet->OutputBufferLength);
    const ULONG which = r.In(2);
    // Any other selector gives an empty mask, which ends as success with an empty list rather than
    // as an error.
    const ULONG mask = which == kReqTv     ? Settings(r, DEVICE_SETTINGS_TV).StandardsList
                       : which == kReqHdtv ? Settings(r, DEVICE_SETTINGS_HDTV).StandardsList
                                           : 0;
    // Counts the words written as well as placing them: a mask of 0x409 yields 0x1, 0x8 and 0x400,
    // so n is 3 and 12 bytes are reported.
    ULONG n = 0;
    for (ULONG bit : kStandardsOrder)
        if (mask & bit)
            r.Out(n++, bit);
    r.information = 4 * n;
    return kOk;
}

// The third input word selects what is read: the luma or chroma status from the registry, or
// whether the controller is scaling.
ULONG FilterGet(Request& r) {
    if (!r.InAtLeast(12) || !r.OutAtLeast(4))
        return kTooSmall;
    // Chips without these filters answer success and leave the output untouched.
    if (!ChipBehaviourOf(r.hw->ChipType).TvFilters)
        return kOk;
    ULONG value = 0;
    switch (r.In(2)) {
        case kFilterLuma:
        case kFilterChroma: {
            const WCHAR* name = r.In(2) == kFilterLuma ? u"TVLumaFilterStatus" : u"TVChromaFilterStatus";
            // A missing or unreadable value counts as 0, whatever the failed read may have left in
            // the variable.
            if (ReadRegistryParameter(ViewZero(r), name, 0, CopyDwordRegistryValue, &value) != 0)
                value = 0;
            break;
        }
        case kFilterScaled:
            // This state is taken from the controller that drives the selected output, not from
            // the registry; without an active output it is 0.
            value = r.sel ? r.hw->ControllerRecords[r.sel->Iga & 1].Output.ScaledOutput : 0;
            break;
        default:
            // An unknown selector gets a zeroed word together with the refusal, and no byte count
            // is set for it.
            r.Out(0, 0);
            return kNotSupported;
    }
    r.Out(0, value);
    r.information = 4;
    return kOk;
}

// Demands five input words although just the selector in word 2 and the value in word 3 are used.
ULONG FilterSet(Request& r) {
    if (!r.InAtLeast(20))
        return kTooSmall;
    if (!ChipBehaviourOf(r.hw->ChipType).TvFilters)
        return kOk;
    const ULONG which = r.In(2), value = r.In(3);
    // The scaled selector is read-only in this interface: it lands here with the unknown ones and
    // gets the answer of the reject routine.
    if (which != kFilterLuma && which != kFilterChroma)
        return RejectTvFilterRequest(r.view, which, value);
    const ULONG answer = which == kFilterLuma ? TvSetLumaFilter(r.view, value) : TvSetChromaFilter(r.view, value);
    // The registry is written only after the filter call succeeded, so a value it refused is not
    // stored for FilterGet to report.
    if (answer != kOk)
        return answer;
    const WCHAR* name = which == kFilterLuma ? u"TVLumaFilterStatus" : u"TVChromaFilterStatus";
    WriteRegistryParameter(ViewZero(r), name, REG_DWORD, &value, sizeof value);
    return kOk;
}

// ---- HDMI

ULONG HdmiDevice(Request& r) {
    // Reads the second input word, so a caller must have checked at least 8 input bytes. The
    // result is a device mask, not the request's own bits.
    return RequestBitsToDeviceMask(r.view, r.In(1));
}

// The common frame of the HDMI queries that return a single word; the query routine is the only
// thing that differs between them.
ULONG HdmiWord(Request& r, ULONG (*query)(VIEW_EXTENSION*, ULONG, ULONG*)) {
    if (!r.InAtLeast(8) || !r.OutAtLeast(4))
        return kTooSmall;
    // Starts at 0 because the word is written out whatever the query answers.
    ULONG value = 0;
    const ULONG answer = query(r.view, HdmiDevice(r), &value);
    r.Out(0, value);
    r.information = 4;
    return answer;
}

ULONG HdmiList(Request& r) {
    if (!r.InAtLeast(12))
        return kTooSmall;
    // The number of records the caller has room for. It is not trusted as it stands but measured
    // against the real buffer length next.
    const ULONG capacity = r.In(2);
    // Dividing the length avoids the product capacity x record size, which could wrap in 32 bits
    // for a huge capacity and pass the test. The null check is needed on its own, because a
    // capacity of 0 would pass the length test.
    if (!r.packet->OutputBuffer || capacity > r.packet->OutputBufferLength / kHdmiRecordBytes)
        return kTooSmall;
    auto* entries = static_cast<HDMI_FORMAT_ENTRY*>(r.packet->OutputBuffer);
    // Makes Format 0 the end mark the count below relies on, since format numbers start at 1.
    std::memset(entries, 0, size_t(capacity) * kHdmiRecordBytes);
    const ULONG answer = ListHdmiFormats(r.view, HdmiDevice(r), entries, capacity);
    ULONG written = 0;
    // The capacity is tested first, so a completely filled list ends the loop before a record past
    // its end is read.
    while (written < capacity && entries[written].Format != 0)
        ++written;
    r.information = written * kHdmiRecordBytes;
    return answer;
}

// Finds the current format of the output, looks up its raw timing bytes and rebuilds them as a
// list record. If the format cannot be found, nothing is written.
ULONG HdmiGet(Request& r) {
    if (!r.InAtLeast(8) || !r.OutAtLeast(kHdmiRecordBytes))
        return kTooSmall;
    const ULONG device = HdmiDevice(r);
    ULONG format = 0;
    const ULONG answer = GetHdmiFormat(r.view, device, &format);
    if (answer != kOk)
        return answer;
    // Cleared first because the result of the timing lookup is not checked; bytes it does not fill
    // are reported as 0.
    UCHAR timing[kTimingBytes] = {};
    HdmiGetFormatTiming(r.view, device, format, timing);
    // Joins two bytes, low byte first: 0x80 followed by 0x07 gives 0x0780, which is 1920. The
    // offsets used below reach byte 11 at most.
    auto word = [&](size_t at) { return static_cast<USHORT>(timing[at] | timing[at + 1] << 8); };
    // Built in a cleared local record and copied out in one piece, so fields not assigned below
    // are 0.
    HDMI_FORMAT_ENTRY e{};
    e.Format = format;
    e.Width = word(2);
    e.Height = word(4);
    e.Interlaced = timing[6];
    e.FieldRate = word(8);
    e.SecondFieldRate = word(10);
    e.Aspect = timing[12];
    std::memcpy(r.packet->OutputBuffer, &e, sizeof e);
    r.information = kHdmiRecordBytes;
    return kOk;
}

// The format or signal set: on success the value named after the selected output is written under view 0's
// key, the controller programs its timing anew and the devices are configured.
ULONG HdmiSetAndConfigure(Request& r, ULONG (*set)(VIEW_EXTENSION*, ULONG, ULONG), const WCHAR* suffix) {
    // The callers have already checked 12 input bytes, and for a format also its range.
    const ULONG value = r.In(2);
    const ULONG answer = set(r.view, HdmiDevice(r), value);
    if (answer != kOk)
        return answer;
    // Without an active output the value is set but not stored, as there is no output kind to
    // build the name from.
    if (r.sel) {
        WCHAR name[32] = {};
        PrefixDeviceKeyName(r.view, r.sel->Kind, name);
        size_t length = 0;
        while (name[length] != 0)
            ++length;
        // Appends the suffix to the device prefix. Counting length + 1 keeps the last of the 32
        // places free for the terminator, so a name that is too long is cut and not run over.
        for (size_t i = 0; suffix[i] != 0 && length + 1 < std::size(name); ++i)
            name[length++] = suffix[i];
        name[length] = 0;
        WriteRegistryParameter(ViewZero(r), name, REG_DWORD, &value, sizeof value);
    }
    // Has to come before the configuration, which would otherwise find the old timing in the
    // cache. The status returned is that of the configuration, by which time the value is already
    // stored.
    ZeroModeCache(r);
    return r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
}

// ---- TV contraction and position
//
// The contraction set in use (sub) is the record's shrink set while its shrink flag is set, else its normal set:
// its vertical level is the requested factor, its horizontal level the effective one, and its two maximum levels
// are the range words. The scaled set is the shrink set; its position levels are the offsets the scaler adds.

TV_CONTRACTION_SET& InUseSet(DEVICE_SETTINGS_RECORD* sel) {
    // The reference stays bound to the set chosen at the time of the call. After a routine that
    // may change the shrink flag, call this again to get the set then in use.
    return sel->ShrinkFlag ? sel->ShrinkContraction : sel->Contraction;
}

// Follows the selected record without a null check, so it may be used only after NeedTvRecord has
// passed.
OUTPUT_SCALING_RECORD& ControllerOutput(Request& r) {
    return r.hw->ControllerRecords[r.sel->Iga & 1].Output;
}

// Takes a signed 64-bit result back to a request word: -3 becomes 0 instead of a huge number, and
// anything above 0xFFFFFFFF stops there.
ULONG ClampToWord(int64_t x) {
    return static_cast<ULONG>(std::clamp<int64_t>(x, 0, 0xFFFFFFFFll));
}

// While the record's shrink set is in use, the configuration keeps the controllers' programming.
void KeepTimingWhileShrinking(Request& r) {
    // The flag belongs to the whole adapter, so every path that comes through here must reach
    // ReleaseTiming before it returns.
    if (r.sel->ShrinkFlag)
        r.hw->AdapterFlags |= ADAPTER_FLAG_KEEP_TIMING;
}
void ReleaseTiming(Request& r) {
    // Clears the flag whether or not it was set for this request, so handlers can call it without
    // testing the shrink flag again.
    r.hw->AdapterFlags &= ~ADAPTER_FLAG_KEEP_TIMING;
}

// The requested factor, the contraction status and the effective factor of the set in use.
void WriteContraction(Request& r) {
    // The set is chosen here and not by the caller, so a shrink flag changed by the routine that
    // ran before is taken into account. Callers must have checked 12 output bytes.
    const TV_CONTRACTION_SET& set = InUseSet(r.sel);
    r.Out(0, set.VerticalLevel);
    r.Out(1, set.Status);
    r.Out(2, set.HorizontalLevel);
    r.information = 12;
}

// The contraction and position rows act on the TV's or HDTV's record; the routines they call take no other
// record, so with an HDMI output selected they answer 87 and change nothing.
constexpr ULONG kNotTvRecord = 87;
bool TvOrHdtv(const DEVICE_SETTINGS_RECORD* sel) {
    // Needs a record that is not null; NeedTvRecord tests for that first.
    return sel->Kind == DEVICE_SETTINGS_TV || sel->Kind == DEVICE_SETTINGS_HDTV;
}

// The contraction and position rows need a selected record of the TV or HDTV kind.
ULONG NeedTvRecord(const Request& r) {
    // No active TV-class output answers 1, an HDMI output 87. Once this has passed, handlers use
    // the record without further null checks.
    if (!r.sel)
        return kNotSupported;
    return TvOrHdtv(r.sel) ? kOk : kNotTvRecord;
}

// Refreshes the record from the load routine, then reports the set in use. The three words are
// written whatever the load answers, and its status is returned beside them.
ULONG ContractionGet(Request& r) {
    if (!r.OutAtLeast(12))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    const ULONG answer = TvLoadContractionFactor(r.view, r.sel);
    WriteContraction(r);
    return answer;
}

// The effective factor in proportion to the range words: A / B x R, rounded (double precision). With B = 0 the
// requested factor stands, as without a scaled desktop.
ULONG ProportionalFactor(const TV_CONTRACTION_SET& set) {
    // Guards the division below against a vertical maximum of 0.
    if (set.MaximumVerticalLevel == 0)
        return set.VerticalLevel;
    // With maxima of 90 and 120 and a requested 50, this is 90 / 120 x 50 = 37.5, which the added
    // half rounds to 38.
    const double f = static_cast<double>(set.MaximumHorizontalLevel) / set.MaximumVerticalLevel * set.VerticalLevel;
    // The limit is tested before the cast, because converting a double outside the range of ULONG
    // is undefined.
    return f + 0.5 >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<ULONG>(f + 0.5);
}

// Stores the requested factor, settles the status or the effective factor, programs it and then
// lets the picture position and timing follow. The order matters, since each later step reads what
// the earlier ones left in the record.
ULONG ContractionSet(Request& r) {
    if (!r.InAtLeast(12))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    DEVICE_SETTINGS_RECORD* sel = r.sel;
    TV_CONTRACTION_SET& set = InUseSet(sel);
    // The requested factor and the status asked for.
    const ULONG old = set.HorizontalLevel;
    // The effective level was saved just before this, as the position step further down needs to
    // know which way it changed.
    set.VerticalLevel = r.In(0);
    const ULONG status = r.In(1);
    // A status change and a new effective factor exclude each other: while the status differs, the
    // effective level is not computed here.
    if (status != set.Status) {
        // A new status: both sets take it while the controller scales, the normal set always.
        if (ControllerOutput(r).ScaledOutput)
            sel->ShrinkContraction.Status = status;
        sel->Contraction.Status = status;
        TvSetContractionStatus(r.view, sel);
    } else if (status == 0) {
        // With status 0 the caller supplies the effective factor itself in the third word.
        set.HorizontalLevel = r.In(2);
    } else if (r.view->ViewFlags & kViewFlagScaledTv) {
        // The effective factor is derived from the requested one that was stored above, so that
        // store must come first.
        set.HorizontalLevel = ProportionalFactor(set);
    } else {
        // Without a scaled desktop the effective factor is simply the requested one.
        set.HorizontalLevel = set.VerticalLevel;
    }
    // Program the factor and renew the position range.
    KeepTimingWhileShrinking(r);
    ULONG answer = TvSetContractionFactor(r.view, sel);
    // Must come before the position step below, which limits the moved position to the renewed
    // range.
    TvUpdatePositionRange(r.view, sel->Kind);
    // Family 11's TV encoder moves the picture with the contraction: the position follows by 3 pixels.
    if (r.view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && !(r.view->ViewFlags & kViewFlagScaledTv) &&
        sel->Kind == DEVICE_SETTINGS_TV) {
        const ULONG now = set.HorizontalLevel;
        const TV_POSITION_RANGE& range = sel->PositionRange;
        const int64_t position = sel->HorizontalPosition;
        const int64_t hMin = range.HorizontalMinimum, hMax = range.HorizontalMaximum;
        // A smaller factor moves the position up, a larger one down, and never past the range:
        // position 10 with a maximum of 12 would become 13 and is held at 12. The sums are in 64
        // bits so that moving down from a small position cannot wrap.
        if (now < old && position < hMax)
            sel->HorizontalPosition = ClampToWord(std::min<int64_t>(position + kFamily11PositionShift, hMax));
        else if (now > old && position > hMin)
            sel->HorizontalPosition = ClampToWord(std::max<int64_t>(position - kFamily11PositionShift, hMin));
        // The operation is optional, so its pointer is tested before the call.
        if (r.view->DisplayHwOps.pfnRestoreTvEncoderRegisters)
            r.view->DisplayHwOps.pfnRestoreTvEncoderRegisters(r.view);
    }
    // An HDTV is configured as a whole and answers with that status; for the TV the status of the
    // factor call stands and just the overscan timing is computed.
    if (sel->Kind != DEVICE_SETTINGS_TV)
        answer = r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
    else
        TvComputeOverscanTiming(r.view, sel);
    ReleaseTiming(r);
    r.information = 0;
    return answer;
}

// Applies the factor already held in the record and takes nothing from the input; the output then
// shows what is in force.
ULONG ContractionApply(Request& r) {
    if (!r.OutAtLeast(12))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    DEVICE_SETTINGS_RECORD* sel = r.sel;
    // Right after a default was loaded the status is applied again first.
    const ULONG last = LastPrivateRequestCode();
    // Depends on LastPrivateRequestCode still naming the request before this one while this
    // handler runs.
    if (std::find(kStatusFirstAfter.begin(), kStatusFirstAfter.end(), last) != kStatusFirstAfter.end())
        TvApplyContractionStatus(r.view, sel);
    KeepTimingWhileShrinking(r);
    ULONG answer = TvApplyContractionFactor(r.view, sel);
    // When the factor cannot be applied, the range, the timing and the output are left alone and
    // only the timing flag is released.
    if (answer == kOk) {
        TvUpdatePositionRange(r.view, sel->Kind);
        if (sel->Kind == DEVICE_SETTINGS_TV) {
            TvComputeOverscanTiming(r.view, sel);
            // In this branch the selected record is the TV's own, so this tests the same shrink
            // flag that chose the set in use.
            if (!Settings(r, DEVICE_SETTINGS_TV).ShrinkFlag && r.view->DisplayHwOps.pfnRestoreTvEncoderRegisters)
                r.view->DisplayHwOps.pfnRestoreTvEncoderRegisters(r.view);
        } else {
            answer = r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
        }
        WriteContraction(r);
    }
    ReleaseTiming(r);
    return answer;
}

// Reports the two range words and, as a side effect, may renew the maxima that ProportionalFactor
// divides.
ULONG AdjustmentRange(Request& r) {
    if (!r.OutAtLeast(8))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    ULONG h = 0, v = 0;
    const ULONG answer = TvCallPositionOp(r.view, &h, &v, r.sel);
    if (answer == kOk) {
        r.Out(0, h);
        r.Out(1, v);
        r.information = 8;
        // With a scaled desktop the maxima already in the set are kept, since the proportional
        // factor is computed from them.
        if (!(r.view->ViewFlags & kViewFlagScaledTv)) {
            TV_CONTRACTION_SET& set = InUseSet(r.sel);
            set.MaximumHorizontalLevel = h;
            set.MaximumVerticalLevel = v;
        }
    }
    return answer;
}

// The position's ranges and where the picture lies in them, counted in the direction each axis moves; with the
// controller's scaler on, the travel the free contraction levels add.
ULONG PositionRange(Request& r) {
    // Reports four words without changing the record: the horizontal range and position, then the
    // vertical range and position.
    if (!r.OutAtLeast(16))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    const DEVICE_SETTINGS_RECORD* sel = r.sel;
    const TV_POSITION_RANGE& range = sel->PositionRange;
    // Widened to signed 64 bits, because a difference of unsigned words would wrap when the
    // position lies outside its range.
    const int64_t hMin = range.HorizontalMinimum, hMax = range.HorizontalMaximum, hPos = sel->HorizontalPosition;
    const int64_t vMin = range.VerticalMinimum, vMax = range.VerticalMaximum, vPos = sel->VerticalPosition;
    // Both ends count, hence the + 1: a range of 10 to 50 has 41 places. Position 20 is reported
    // as 10 with the horizontal direction clear and as 30 with it set. The vertical flag works the
    // other way round: set counts from the minimum, clear from the maximum.
    int64_t out[4] = {hMax - hMin + 1, sel->HorizontalDirection ? hMax - hPos : hPos - hMin, vMax - vMin + 1,
                      sel->VerticalDirection ? vPos - vMin : vMax - vPos};
    if (ControllerOutput(r).ScaledOutput) {
        const TV_CONTRACTION_SET& scaled = sel->ShrinkContraction;
        // The unused levels count twice: a maximum of 100 with a level of 90 adds 20 to the range.
        out[0] += 2 * (int64_t(scaled.MaximumHorizontalLevel) - int64_t(scaled.HorizontalLevel));
        out[1] += sel->HorizontalPositionLevel;
        // The vertical limit is computed rather than read from the set, and a level above it adds
        // nothing instead of shrinking the range.
        out[2] += 2 * std::max<int64_t>(0, int64_t(TvComputePositionLimit(r.view, r.sel)) - scaled.VerticalLevel);
        out[3] += sel->VerticalPositionLevel;
    }
    // Results stay signed until here, so intermediate negatives are limited once, on the way out.
    for (ULONG i = 0; i < 4; ++i)
        r.Out(i, ClampToWord(out[i]));
    r.information = 16;
    return kOk;
}

// The adjustment record is laid out as the position range reports it: {horizontal range, horizontal position,
// vertical range, vertical position}; ranges of 0 ask for the default position.
ULONG PositionAdjust(Request& r) {
    // Either returns to the default position or moves the picture by the given amounts, then
    // brings the controller and the overscan timing into line.
    if (!r.InAtLeast(16))
        return kTooSmall;
    if (const ULONG refused = NeedTvRecord(r); refused != kOk)
        return refused;
    DEVICE_SETTINGS_RECORD* sel = r.sel;
    OUTPUT_SCALING_RECORD& output = ControllerOutput(r);
    // Taken before any routine runs, so the later steps go by the scaling state found at entry
    // even if a call changes it.
    const bool scaling = output.ScaledOutput != 0;
    const bool tv = sel->Kind == DEVICE_SETTINGS_TV;
    KeepTimingWhileShrinking(r);
    ULONG answer = kOk;
    // Both ranges must be 0 to ask for the default; a single 0 is still an adjustment.
    if (r.In(0) == 0 && r.In(2) == 0) {
        TvApplyPosition(r.view, sel);
        if (scaling && !tv)
            r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
    } else {
        // The range is renewed first so that the adjustment works against current limits.
        TvUpdatePositionRange(r.view, sel->Kind);
        // The amounts are signed although they arrive as plain words: 0xFFFFFFFF means -1.
        const TV_POSITION_AMOUNTS amounts = {static_cast<LONG>(r.In(1)), static_cast<LONG>(r.In(3))};
        // Here 0 means the adjustment was refused, unlike the status codes elsewhere, where 0 is
        // success.
        if (TvAdjustPosition(r.view, &amounts, sel) == 0) {
            answer = kNotSupported;
        } else {
            // An HDMI or HDTV picture moved by the scaler is configured again unless it stays centred with its
            // own timing.
            const bool centred =
                sel->HorizontalCentre == sel->ModeWidth / 2 && sel->VerticalCentre == sel->ModeHeight / 2;
            // The set-up flag is tested here and cleared below, so the order of the two cannot be
            // swapped.
            if (scaling && (output.Flags & OUTPUT_TV_SET_UP) && !tv && ((output.Flags & OUTPUT_SAME_TIMING) || centred))
                r.view->DisplayHwOps.pfnConfigureDisplayDevices(r.view);
            output.Flags &= ~OUTPUT_TV_SET_UP;
        }
    }
    // Runs for the default position, a done adjustment and a refused one alike.
    if (scaling)
        TvComputeOverscanTiming(r.view, sel);
    ReleaseTiming(r);
    r.information = 0;
    return answer;
}

// Requests that need the TV on the board.
ULONG TvRequest(Request& r, ULONG code) {
    // The table is searched first; only codes that are not picture controls reach the switch.
    for (const PictureRow& row : kPictureRows)
        if (row.code == code)
            return Picture(r, row);
    switch (code) {
        case kFlickerGet:
            return FlickerGet(r, kCurrent);
        case kFlickerDefault:
            return FlickerGet(r, kDefault);
        case kFlickerRange:
            return FlickerGet(r, kRange);
        case kFlickerSet:
            return FlickerSet(r);
        case kSharpGet:
            return SharpnessGet(r, kCurrent);
        case kSharpDefault:
            return SharpnessGet(r, kDefault);
        case kSharpRange:
            return SharpnessGet(r, kRange);
        case kSharpSet:
            return SharpnessSet(r);
        case kApertureGet:
            return ApertureGet(r, kCurrent);
        case kApertureDefault:
            return ApertureGet(r, kDefault);
        case kApertureSet:
            return ApertureSet(r);
        case kFilterRanges:
            return FilterRanges(r);
        case kReload: {
            // The word is demanded but not read.
            if (!r.InAtLeast(4))
                return kTooSmall;
            TvLoadFlickerFilter(r.view, kCurrent);
            ULONG answer = kOk;
            // The loads are made for their effect on the record; the values themselves are
            // dropped.
            for (ULONG control : {kBrightness, kContrast, kSaturation, kHue}) {
                ULONG value = 0;
                answer = r.sel ? TvLoadColorControls(r.view, r.sel, control, kCurrent, &value) : kOk;
            }
            // The contraction is loaded before the position, and the position is loaded before it
            // is set, so the last step works on refreshed values.
            if ((r.hw->ActiveDevices & DEVICE_TV) && r.sel) {
                answer = TvLoadContractionFactor(r.view, r.sel);
                TvLoadPosition(r.view, r.sel);
                TvSetPosition(r.view, r.sel);
            }
            return answer;
        }
        case kStandardsList:
            return StandardsList(r);
        case kGetSignal: {
            if (!r.InAtLeast(8) || !r.OutAtLeast(4))
                return kTooSmall;
            // The selector is the second word here but the third in the set request below, where
            // the second carries the value.
            const ULONG which = r.In(1);
            r.Out(0, which == kReqTv     ? Settings(r, DEVICE_SETTINGS_TV).Signal
                     : which == kReqHdtv ? Settings(r, DEVICE_SETTINGS_HDTV).Signal
                                         : 0);
            r.information = 4;
            return kOk;
        }
        case kSetSignal: {
            if (!r.InAtLeast(12))
                return kTooSmall;
            const ULONG which = r.In(2);
            if (which == kReqTv)
                Settings(r, DEVICE_SETTINGS_TV).Signal = r.In(1);
            else if (which == kReqHdtv)
                Settings(r, DEVICE_SETTINGS_HDTV).Signal = r.In(1);
            // Without an active output the signal is kept in its record and the request succeeds
            // without a save.
            return r.sel ? TvSaveStandard(r.view, r.sel) : kOk;
        }
        case kStandardMask: {
            if (!r.OutAtLeast(4))
                return kTooSmall;
            // Starts at 0 so that a routine which sets nothing reports no standards.
            ULONG mask = 0;
            r.view->DisplayHwOps.pfnGetTvStandardMask(r.view, &mask);
            r.Out(0, mask);
            r.information = 4;
            return kOk;
        }
        case kNothing690:
            return r.OutAtLeast(8) ? kOk : kTooSmall;
        case kNothing694:
            return r.InAtLeast(12) ? kOk : kTooSmall;
        case kGetFilter:
            return FilterGet(r);
        case kSetFilter:
            return FilterSet(r);
        case kContractionGet:
        case kContractionGetToo:
            return ContractionGet(r);
        case kContractionSet:
        case kContractionSetToo:
            return ContractionSet(r);
        case kContractionApply:
        case kContractionApplyToo:
            return ContractionApply(r);
        case kAdjustmentRange:
            return AdjustmentRange(r);
        case kPositionRange:
            return PositionRange(r);
        case kPositionAdjust:
            return PositionAdjust(r);
        default:
            // Reached only if IsTvRequest accepts a code that this switch does not handle, so the
            // two lists must be kept in step.
            return kNotSupported;
    }
}

// Lets the dispatcher tell a known request on a board without a TV, which is refused, from a code
// that is not its own. A code added to TvRequest but not here would fall through to the
// dispatcher's switch and count as unknown.
bool IsTvRequest(ULONG code) {
    for (const PictureRow& row : kPictureRows)
        if (row.code == code)
            return true;
    switch (code) {
        case kFlickerGet:
        case kFlickerDefault:
        case kFlickerRange:
        case kFlickerSet:
        case kSharpGet:
        case kSharpDefault:
        case kSharpRange:
        case kSharpSet:
        case kApertureGet:
        case kApertureDefault:
        case kApertureSet:
        case kFilterRanges:
        case kReload:
        case kStandardsList:
        case kGetSignal:
        case kSetSignal:
        case kStandardMask:
        case kNothing690:
        case kNothing694:
        case kGetFilter:
        case kSetFilter:
        case kContractionGet:
        case kContractionGetToo:
        case kContractionSet:
        case kContractionSetToo:
        case kContractionApply:
        case kContractionApplyToo:
        case kAdjustmentRange:
        case kPositionRange:
        case kPositionAdjust:
            return true;
        default:
            return false;
    }
}

} // namespace

// Returns TRUE when the code belongs to this group, even if the request failed; the outcome is in
// result. For a foreign code it returns FALSE and leaves result and information untouched.
BOOLEAN DispatchTvPrivateRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet, ULONG* result,
                                 ULONG* information) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    Request r{{view, hw, packet}, SelectedRecord(hw)};
    const ULONG code = packet->IoControlCode;
    // Tells whether the adapter supports a TV at all. The cases below ask instead whether one is
    // connected or active.
    const bool tvOnBoard = (hw->SupportedDevices & DEVICE_TV) != 0;
    ULONG answer = kNotSupported;
    if (code == kPictureRanges) {
        // The output is checked before the TV.
        answer = !r.OutAtLeast(16) ? kTooSmall : !tvOnBoard ? kNotSupported : PictureRanges(r);
    } else if (IsTvRequest(code)) {
        answer = tvOnBoard ? TvRequest(r, code) : kNotSupported;
    } else {
        switch (code) {
            case kEncoderEnable:
                // With no active TV there is nothing to enable, and the request still succeeds.
                if (hw->ActiveDevices & DEVICE_TV)
                    TvEncoderEnable(view);
                answer = kOk;
                break;
            case kGetStandard:
                if (!r.OutAtLeast(4)) {
                    answer = kTooSmall;
                } else if (!(hw->ConnectedDevices & DEVICE_TV)) {
                    // Reading the standard needs a TV that is connected, whereas setting it below
                    // needs one that is active.
                    answer = kNotSupported;
                } else {
                    // Refreshes the record first, so the signal reported is the loaded one.
                    TvLoadStandard(view, &hw->DeviceSettings[DEVICE_SETTINGS_TV]);
                    r.Out(0, hw->DeviceSettings[DEVICE_SETTINGS_TV].Signal);
                    r.information = 4;
                    answer = kOk;
                }
                break;
            case kSetStandard:
                if (!r.InAtLeast(4)) {
                    answer = kTooSmall;
                } else if (!(hw->ActiveDevices & DEVICE_TV)) {
                    answer = kNotSupported;
                } else if (r.In(0) >= kSignalOfWord.size()) {
                    // Keeps the table lookup below inside its six entries; word 6 and above are
                    // refused.
                    answer = kBadParameter;
                } else {
                    // Request words and signal values differ: word 2 becomes signal 1, word 4
                    // becomes 3 and word 5 becomes 2.
                    hw->DeviceSettings[DEVICE_SETTINGS_TV].Signal = kSignalOfWord[r.In(0)];
                    // An active TV comes first in SelectedRecord, so the selected record is the
                    // TV's, the one just changed.
                    answer = TvSaveStandard(view, r.sel);
                }
                break;
            case kGetTvType:
                if (!r.OutAtLeast(4)) {
                    answer = kTooSmall;
                } else if (!(hw->ConnectedDevices & (DEVICE_TV | DEVICE_HDTV))) {
                    answer = kNotSupported;
                } else {
                    // Both records are loaded before the type is asked for, as either output may
                    // be the connected one.
                    TvLoadStandard(view, &hw->DeviceSettings[DEVICE_SETTINGS_TV]);
                    TvLoadStandard(view, &hw->DeviceSettings[DEVICE_SETTINGS_HDTV]);
                    r.Out(0, view->DisplayHwOps.pfnGetTvType(view));
                    r.information = 4;
                    answer = kOk;
                }
                break;
            case kSetTvType:
                answer = SetTvTypeRequest(r);
                break;
            case kHdmiCount:
                answer = HdmiWord(r, CountHdmiFormats);
                break;
            case kHdmiList:
                answer = HdmiList(r);
                break;
            case kHdmiGet:
                answer = HdmiGet(r);
                break;
            case kHdmiSet:
                // The length is tested before the format word is read, and the range 1 to 36
                // before anything is set.
                if (!r.InAtLeast(12))
                    answer = kTooSmall;
                else if (r.In(2) < kFirstHdmiFormat || r.In(2) > kLastHdmiFormat)
                    answer = kBadParameter;
                else
                    answer = HdmiSetAndConfigure(r, SetHdmiFormat, u"Format");
                break;
            case kHdmiColorCount:
                answer = HdmiWord(r, CountHdmiColorFormats);
                break;
            case kHdmiColors:
                answer = HdmiWord(r, GetHdmiColorFormats);
                break;
            case kHdmiGetSignal:
                answer = HdmiWord(r, GetHdmiSignal);
                break;
            case kHdmiSetSignal:
                answer = r.InAtLeast(12) ? HdmiSetAndConfigure(r, SetHdmiSetting, u"Signal") : kTooSmall;
                break;
            case kHdmiIgaState:
                if (!r.InAtLeast(12)) {
                    answer = kTooSmall;
                } else {
                    // Any word other than 0 switches the state on.
                    SetIgaDeviceState(view, r.In(0) != 0, r.In(1), r.In(2));
                    answer = kOk;
                }
                break;
            default:
                // Leaves before the results are copied, so the caller can offer the code to
                // another handler.
                return FALSE;
        }
    }
    *result = answer;
    *information = r.information;
    return TRUE;
}
