// The descriptor of a child output for the graphics kernel: the EDID read over DDC (or built for the panel, TV
// and HDTV), kept in the output's record with its preferred timing; the refresh defaults the EDID sets for the
// CRTs and DVIs; and, when the children run out, the outputs whose EDID offers the largest mode.
//
// The EDID comes from a display: a failed read leaves the output's cache as it was, and no copy leaves the
// descriptor's or the cache's bounds.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "shared/identifiers.h"

namespace {

constexpr ULONG Pack(ULONG width, ULONG height) {
    return width << 16 | height;
}
constexpr ULONG kUnknownMonitorSize = Pack(2048, 1536); // a CRT's preferred mode before its EDID is read
constexpr ULONG kUnknownMonitorRefresh = 60;
constexpr ULONG kDviDefaultLargest = Pack(1024, 768);
constexpr ULONG kCrtDefaultResolution = Pack(640, 480);
constexpr ULONG kCrtDefaultRefresh = 60;

constexpr ULONG kBaseBlock = 128;
constexpr ULONG kCacheBytes = 256; // base block and one extension
constexpr ULONG kMonitorChild = 1;
constexpr ULONG kDviOutputs = DEVICE_DVI | DEVICE_DVI2 | DEVICE_DVI3;
constexpr ULONG kOsWithoutTvEdid = 0x501; // from this version on the TV children carry no EDID
constexpr USHORT kVendorWithCrtDescriptor = 0x10CF;

// ACPI ids of the outputs.
constexpr ULONG kAcpiCrt = 0x100, kAcpiLcd = 0x110, kAcpiDvi = 0x120, kAcpiCrt2 = 0x140, kAcpiDvi2 = 0x160,
                kAcpiDvi3 = 0x180, kAcpiTv = 0x200, kAcpiHdtv = 0x210;

// Child indexes (ChildUidToOutputKind).
enum : ULONG {
    kIndexAcpi = 0,
    kIndexLcd = 1,
    kIndexDvi2 = 2,
    kIndexDvi = 3,
    kIndexCrt = 4,
    kIndexTv = 5,
    kIndexHdtv = 6,
    kIndexHdmi3 = 7,
    kIndexDvi3 = 8,
    kIndexCrt2 = 9,
    kIndexHdmi2 = 13,
    kIndexHdmi1 = 14,
};

OUTPUT_DEVICE_RECORD& RecordOf(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

// The adapter has no LCD child while its board lists no panel.
bool NoPanel(const HW_DEVICE_EXTENSION* hw) {
    return (hw->SupportedDevices & DEVICE_PANEL) == 0;
}

// One DDC read of an output through the display services (slot 3); false without the slot or on a failed read,
// and then the buffer is zero.
bool ReadOutput(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length, ULONG bit) {
    const bool read = view->DisplayHwOps.pfnQueryOutputDevice &&
                      view->DisplayHwOps.pfnQueryOutputDevice(view, buffer, length, bit) != 0;
    if (!read) {
        std::memset(buffer, 0, length);
    }
    return read;
}

// The record's cache: the base block and the extension block behind it (zero past what was read).
void StoreCache(OUTPUT_DEVICE_RECORD& record, const UCHAR* edid, ULONG length) {
    UCHAR block[kCacheBytes] = {};
    std::memcpy(block, edid, std::min(length, kCacheBytes));
    std::memcpy(record.Edid, block, kBaseBlock);
    std::memcpy(record.EdidExtension, block + kBaseBlock, kCacheBytes - kBaseBlock);
}

void ParseCache(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD& record) {
    EdidParseDetailedTimings(view, record.Edid, &record.PreferredResolution, &record.PreferredRefresh,
                             record.DetailedResolutions, record.DetailedRefreshes);
}

void UnknownMonitor(OUTPUT_DEVICE_RECORD& record) {
    record.PreferredResolution = kUnknownMonitorSize;
    record.PreferredRefresh = kUnknownMonitorRefresh;
}

// A CRT or DVI read by ACPI id: 128 bytes into the cache (kept as it was when the read fails), EDID valid, the
// preferred timing of the cache.
bool AcpiReadRecord(VIEW_EXTENSION* view, ULONG bit) {
    OUTPUT_DEVICE_RECORD& record = RecordOf(view->HwDeviceExtension, bit);
    UCHAR block[kBaseBlock];
    const bool read = ReadOutput(view, block, sizeof block, bit);
    if (read) {
        StoreCache(record, block, sizeof block);
    }
    record.DdcReadSucceeded = read ? 1 : 0;
    ParseCache(view, record);
    return read;
}

// A CRT or DVI read by child index into the descriptor; on success the cache, EDID valid and preferred timing.
bool IndexReadRecord(VIEW_EXTENSION* view, ULONG bit, UCHAR* descriptor, ULONG size) {
    OUTPUT_DEVICE_RECORD& record = RecordOf(view->HwDeviceExtension, bit);
    const bool read = ReadOutput(view, descriptor, size, bit);
    record.DdcReadSucceeded = read ? 1 : 0;
    if (read) {
        StoreCache(record, descriptor, size);
        ParseCache(view, record);
    }
    return read;
}

// An HDMI port: the descriptor into the settings record's cache, its extension block also into the device record
// (where the descriptor's second block is served from).
bool IndexReadHdmi(VIEW_EXTENSION* view, ULONG bit, UCHAR* descriptor, ULONG size) {
    if (!ReadOutput(view, descriptor, size, bit)) {
        return false;
    }
    UCHAR block[kCacheBytes] = {};
    std::memcpy(block, descriptor, std::min(size, kCacheBytes));
    if (DEVICE_SETTINGS_RECORD* settings = HdmiSettingsOfDevice(view, bit)) {
        std::memcpy(settings->EdidCache, block, kCacheBytes);
    }
    std::memcpy(RecordOf(view->HwDeviceExtension, bit).EdidExtension, block + kBaseBlock, kCacheBytes - kBaseBlock);
    return true;
}

// The CRT child is reported without a monitor on a desktop adapter that found none while starting.
bool CrtFallback(const VIEW_EXTENSION* view, const HW_DEVICE_EXTENSION* hw) {
    return hw->ConnectedDevices == 0 && view->ModeStateByte == 0 && NoPanel(hw) && hw->RequestedDevices == DEVICE_CRT;
}

ULONG Report(CHILD_EDID_RESULT* result, ULONG* length, ULONG uid, ULONG edidBytes) {
    if (result) {
        result->Kind = kMonitorChild;
        result->Extra = uid;
    }
    if (length) {
        *length = edidBytes;
    }
    return CHILD_EDID_REPORTED;
}

ULONG NoMore(VIEW_EXTENSION* view) {
    EdidSelectLargestDevices(view);
    return CHILD_EDID_NO_MORE;
}

ULONG ByAcpiId(VIEW_EXTENSION* view, const CHILD_EDID_REQUEST* request, CHILD_EDID_RESULT* result, UCHAR* descriptor,
               ULONG size, ULONG* length) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    view->AcpiEnumeration = 1;
    const ULONG id = request->ACPIHwId;
    const ULONG connected = hw->ConnectedDevices;
    ULONG edidBytes = 0;
    switch (id) {
        case kAcpiCrt: {
            OUTPUT_DEVICE_RECORD& crt = RecordOf(hw, DEVICE_CRT);
            if (hw->SupportedDevices & (DEVICE_CRT | DEVICE_CRT2)) {
                ResetCrtRefreshDefaults(view);
                UnknownMonitor(crt);
            }
            if (connected & DEVICE_CRT) {
                UCHAR block[kBaseBlock];
                const bool read = ReadOutput(view, block, sizeof block, DEVICE_CRT);
                if (read) {
                    StoreCache(crt, block, sizeof block);
                }
                crt.DdcReadSucceeded = read ? 1 : 0;
                if (read && hw->SubsystemVendorId == kVendorWithCrtDescriptor) {
                    edidBytes = std::min(size, kBaseBlock);
                    std::memcpy(descriptor, block, edidBytes);
                }
                ParseCache(view, crt);
            }
            break;
        }
        case kAcpiLcd:
            if (connected & DEVICE_PANEL) {
                edidBytes = SynthesizePanelEdid(view, descriptor, size);
            }
            break;
        case kAcpiDvi:
        case kAcpiDvi2:
        case kAcpiDvi3: {
            const ULONG bit = id == kAcpiDvi ? DEVICE_DVI : id == kAcpiDvi2 ? DEVICE_DVI2 : DEVICE_DVI3;
            if (connected & bit) {
                AcpiReadRecord(view, bit);
                EdidUpdateDeviceRefresh(view);
            }
            break;
        }
        case kAcpiCrt2:
            if (connected & DEVICE_CRT2) {
                UnknownMonitor(RecordOf(hw, DEVICE_CRT2));
                AcpiReadRecord(view, DEVICE_CRT2);
            }
            break;
        case kAcpiTv:
            if (connected & DEVICE_TV) {
                edidBytes = SynthesizeTvEdid(view, descriptor, size);
            }
            break;
        case kAcpiHdtv:
            if (connected != DEVICE_HDTV) {
                return CHILD_EDID_NOT_NOW;
            }
            edidBytes = SynthesizeHdtvEdid(view, descriptor, size);
            break;
        default:
            return NoMore(view);
    }
    return Report(result, length, id, edidBytes);
}

ULONG ByIndex(VIEW_EXTENSION* view, ULONG index, CHILD_EDID_RESULT* result, UCHAR* descriptor, ULONG size,
              ULONG* length) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG connected = hw->ConnectedDevices;
    struct ROW {
        ULONG Index, Bit, UidCode;
    };
    static constexpr ROW kRows[] = {
        {kIndexLcd, DEVICE_PANEL, 0x0002},   {kIndexDvi2, DEVICE_DVI2, 0x0010},   {kIndexDvi, DEVICE_DVI, 0x0020},
        {kIndexCrt, DEVICE_CRT, 0x0001},     {kIndexTv, DEVICE_TV, 0x0004},       {kIndexHdtv, DEVICE_HDTV, 0x0008},
        {kIndexHdmi3, DEVICE_HDMI3, 0x0800}, {kIndexDvi3, DEVICE_DVI3, 0x1000},   {kIndexCrt2, DEVICE_CRT2, 0x0040},
        {kIndexHdmi2, DEVICE_HDMI2, 0x4000}, {kIndexHdmi1, DEVICE_HDMI1, 0x2000},
    };
    constexpr ULONG kLastIndex = 14;
    if (view->AcpiEnumeration && index <= kLastIndex) {
        return CHILD_EDID_NOT_NOW; // the children were enumerated by ACPI id
    }
    const ROW* row =
        std::find_if(std::begin(kRows), std::end(kRows), [index](const ROW& r) { return r.Index == index; });
    if (row == std::end(kRows)) {
        return NoMore(view);
    }
    const ULONG uid = MakeChildUid(row->UidCode);
    const bool isConnected = (connected & row->Bit) != 0;
    switch (index) {
        case kIndexLcd: {
            if (NoPanel(hw)) {
                return CHILD_EDID_NOT_NOW;
            }
            const ULONG built = hw->EdidCheck == 0 ? SynthesizePanelEdid(view, descriptor, size) : 0;
            return Report(result, length, uid, built);
        }
        case kIndexDvi2:
        case kIndexDvi:
        case kIndexDvi3:
            if (!isConnected || !IndexReadRecord(view, row->Bit, descriptor, size)) {
                return CHILD_EDID_NOT_NOW;
            }
            EdidUpdateDeviceRefresh(view);
            return Report(result, length, uid, size);
        case kIndexCrt: {
            if (!isConnected && !CrtFallback(view, hw)) {
                return CHILD_EDID_NOT_NOW;
            }
            ResetCrtRefreshDefaults(view);
            UnknownMonitor(RecordOf(hw, DEVICE_CRT));
            const bool read = IndexReadRecord(view, DEVICE_CRT, descriptor, size);
            return Report(result, length, uid, read ? size : 0);
        }
        case kIndexTv:
        case kIndexHdtv: {
            if (!isConnected) {
                return CHILD_EDID_NOT_NOW;
            }
            if (hw->OsVersionCode >= kOsWithoutTvEdid) {
                return Report(result, length, uid, 0);
            }
            if (!NoPanel(hw) || connected != row->Bit) {
                return CHILD_EDID_NOT_NOW;
            }
            const ULONG built = index == kIndexTv ? SynthesizeTvEdid(view, descriptor, size)
                                                  : SynthesizeHdtvEdid(view, descriptor, size);
            return Report(result, length, uid, built);
        }
        case kIndexCrt2:
            if (!isConnected) {
                return CHILD_EDID_NOT_NOW;
            }
            ResetCrtRefreshDefaults(view);
            UnknownMonitor(RecordOf(hw, DEVICE_CRT2));
            if (!IndexReadRecord(view, DEVICE_CRT2, descriptor, size)) {
                return CHILD_EDID_NOT_NOW;
            }
            return Report(result, length, uid, size);
        default: // the HDMI ports
            if (!isConnected || !IndexReadHdmi(view, row->Bit, descriptor, size)) {
                return CHILD_EDID_NOT_NOW;
            }
            return Report(result, length, uid, size);
    }
}

// The devices whose refresh defaults the EDID sets: the view's own in dual view, else the connected ones.
ULONG DviDeviceSet(const VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    return hw->DualViewEnabled ? view->ViewDevices : hw->ConnectedDevices;
}
constexpr ULONG kDviOrder[] = {DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3};

} // namespace

ULONG ReadChildEdid(VIEW_EXTENSION* view, const CHILD_EDID_REQUEST* request, CHILD_EDID_RESULT* result,
                    UCHAR* descriptor, ULONG* length, ULONG_PTR /*callerArgument*/) {
    if (length) {
        *length = 0;
    }
    if (!view || !view->HwDeviceExtension || !request || !descriptor) {
        return CHILD_EDID_NOT_NOW;
    }
    // The buffer holds ChildDescriptorSize bytes; the blocks built need 256 of them, a read any nonzero number.
    const ULONG size = request->ChildDescriptorSize;
    if (request->ChildIndex == kIndexAcpi) {
        return ByAcpiId(view, request, result, descriptor, size, length);
    }
    return ByIndex(view, request->ChildIndex, result, descriptor, size, length);
}

void EdidSelectLargestDevices(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    static constexpr ULONG kOrder[] = {DEVICE_CRT, DEVICE_CRT2, DEVICE_DVI, DEVICE_DVI2, DEVICE_DVI3};
    constexpr UCHAR kPlausibleHeaderByte = 0xFF; // byte 1 of an EDID header
    ULONG largest = 0, winners = 0;
    for (ULONG bit : kOrder) {
        if (!(hw->ConnectedDevices & bit)) {
            continue;
        }
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, bit);
        if (record.Edid[1] != kPlausibleHeaderByte) {
            record.LargestEdidMode = (bit & DEVICE_CRTS) ? record.PreferredResolution : kDviDefaultLargest;
            continue;
        }
        EdidLargestMode(view, record.Edid, &record.LargestEdidMode);
        if (record.LargestEdidMode > largest) {
            largest = record.LargestEdidMode;
            winners = bit;
        } else if (record.LargestEdidMode == largest) {
            winners |= bit;
        }
    }
    const bool kept = ChipBehaviourOf(hw->ChipType).KeepsLargestEdidMode;
    hw->LargestEdidDevices = kept ? winners : 0;
}

void EdidUpdateDeviceRefresh(VIEW_EXTENSION* view) {
    UpdateCandidateDeviceMask(view);
    if (view->HwDeviceExtension->ConnectedDevices & kDviOutputs) {
        ApplyDviRefreshDefaults(view);
        UpdateDviPanelModes(view);
    }
}

void ResetCrtRefreshDefaults(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    for (ULONG bit : {DEVICE_CRT, DEVICE_CRT2}) {
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, bit);
        record.Resolution = record.ResolutionCopy = kCrtDefaultResolution;
        record.CurrentRefresh = kCrtDefaultRefresh;
    }
    ReadCrtRefreshSettings(view);
    for (ULONG bit : {DEVICE_CRT, DEVICE_CRT2}) {
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, bit);
        record.CurrentRefresh = record.RequestedRefresh;
    }
    hw->RefreshInitDevices |= DEVICE_CRT | DEVICE_CRT2;
}

void ApplyDviRefreshDefaults(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG devices = DviDeviceSet(view);
    for (ULONG bit : kDviOrder) {
        if (!(devices & bit)) {
            continue;
        }
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, bit);
        record.Resolution = record.ResolutionCopy = record.PreferredResolution;
        record.RequestedRefresh = record.PreferredRefresh;
        ReadDviRefreshSettings(view, bit);
        record.CurrentRefresh = record.RequestedRefresh;
        SelectDeviceRefresh(view, &record, &view->CurrentMode.Request);
        hw->RefreshInitDevices |= bit;
    }
}

void UpdateDviPanelModes(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG devices = DviDeviceSet(view);
    for (ULONG bit : kDviOrder) {
        if (!(devices & bit)) {
            continue;
        }
        // The DVI's panel-mode fields: its native size is the EDID's preferred mode, nothing scaled yet. (Its
        // refresh rows are the record's own table.)
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, bit);
        record.MaxResolution = record.PreferredResolution;
        record.NeedsScaling = 0;
        record.ScalingDirections = 0;
        if (view->DisplayHwOps.pfnUpdateCenterExpandMode) {
            view->DisplayHwOps.pfnUpdateCenterExpandMode(view, bit);
        }
        CheckPanelModeLimit(view, &record, &view->CurrentMode.Request);
    }
}
