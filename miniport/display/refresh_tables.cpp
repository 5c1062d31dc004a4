// Device refresh tables and mode limits: the refresh each monitor-type output asks for (kept in the registry),
// the refresh rates each offers per resolution, the resolutions the driver offers at all, the refresh a DVI
// output runs at for the current mode (its table row, or its fallback timing), whether the panel-type output
// must scale the mode, which entries of the mode list the current devices can show, the BIOS's mode number of a
// resolution and the driver-specific attribute flags of the current mode.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

constexpr ULONG Packed(ULONG width, ULONG height) {
    return width << 16 | height;
}

// Offered everywhere.
constexpr std::array<ULONG, 29> kAlwaysAccepted = {
    Packed(320, 200),   Packed(320, 240),   Packed(400, 300),   Packed(512, 384),   Packed(640, 400),
    Packed(640, 480),   Packed(720, 480),   Packed(720, 540),   Packed(800, 600),   Packed(848, 480),
    Packed(960, 600),   Packed(1024, 768),  Packed(1152, 864),  Packed(1280, 600),  Packed(1280, 720),
    Packed(1280, 768),  Packed(1280, 800),  Packed(1280, 960),  Packed(1280, 1024), Packed(1360, 768),
    Packed(1366, 768),  Packed(1400, 1050), Packed(1440, 900),  Packed(1600, 1200), Packed(1680, 1050),
    Packed(1920, 1080), Packed(1920, 1200), Packed(1920, 1440), Packed(2048, 1536)};
// Offered on every chip but 0x900F.
constexpr std::array<ULONG, 6> kTvSizes = {Packed(624, 416),  Packed(672, 448),  Packed(1104, 624),
                                           Packed(1200, 672), Packed(1648, 928), Packed(1792, 1008)};
// Offered only on boards of subsystem vendor 0x1940.
constexpr std::array<ULONG, 3> kVendorSizes = {Packed(900, 600), Packed(1088, 612), Packed(1600, 900)};
constexpr USHORT kVendorWithExtraSizes = 0x1940;

// A mode at or above either of these needs no scaling.
constexpr ULONG kNoScalingWidth = 1600, kNoScalingHeight = 1200;
// Scaling-direction bits the panel check recomputes.
constexpr ULONG kPanelDirectionBits = 0x400000 | 0x800000 | 0x8000000;
constexpr ULONG kCentredBit = 0x1;

// The centre/expand word of the output whose record this is (panel, DVI, DVI2, DVI3); 0 for any other.
ULONG CentreExpandWord(const HW_DEVICE_EXTENSION* hw, const OUTPUT_DEVICE_RECORD* record) {
    const ptrdiff_t index = record - hw->DeviceRecords;
    if (index < 0 || index >= OUTPUT_DEVICE_RECORDS)
        return 0;
    switch (1u << index) {
        case DEVICE_PANEL:
            return hw->PanelScalingSetting;
        case DEVICE_DVI:
            return hw->DviScalingSetting;
        case DEVICE_DVI2:
            return hw->Dvi2ScalingSetting;
        case DEVICE_DVI3:
            return hw->Dvi3ScalingSetting;
        default:
            return 0;
    }
}

// The refresh record of an output device bit.
OUTPUT_DEVICE_RECORD& RecordOf(HW_DEVICE_EXTENSION* hw, ULONG bit) {
    return hw->DeviceRecords[std::countr_zero(bit) % OUTPUT_DEVICE_RECORDS];
}

// Refresh rates a table row holds at most; 0 ends a row. Refresh 1 marks the first pair of a mode, no rate.
constexpr ULONG kRowValues = 6;
constexpr ULONG kModeStartMark = 1;
// The depth the tables are built for before the view's first mode set.
constexpr ULONG kDefaultTableDepth = 16;

// The TV resolutions, and the wide and panel resolutions that only some devices show.
constexpr std::array<ULONG, 9> kTvResolutions = {Packed(624, 416),  Packed(672, 448),   Packed(720, 480),
                                                 Packed(1104, 624), Packed(1200, 672),  Packed(1280, 720),
                                                 Packed(1648, 928), Packed(1792, 1008), Packed(1920, 1080)};
constexpr std::array<ULONG, 15> kWideResolutions = {
    Packed(848, 480),   Packed(900, 600),  Packed(960, 600),  Packed(1088, 612),  Packed(1280, 600),
    Packed(1280, 720),  Packed(1280, 768), Packed(1280, 800), Packed(1360, 768),  Packed(1366, 768),
    Packed(1400, 1050), Packed(1440, 900), Packed(1600, 900), Packed(1680, 1050), Packed(1920, 1200)};

// Mode-list validation inputs.
constexpr ULONG kViewFlagNo8Bit = 0x80;      // no 8-bit modes
constexpr ULONG kViewFlagNoLargest32 = 0x40; // no 2048 x 1536 at 32 bits
constexpr ULONG kProfileAllow8Bit = 8;       // an application that needs 8-bit modes
constexpr ULONG kProfileNoSmallOrWide = 357; // an application that refuses small and wide modes
constexpr ULONG kProfileNo900x600 = 9;       // an application that refuses 900 x 600
constexpr ULONG kSmallestForProfile = Packed(640, 480);
constexpr USHORT kWideBoardSubsystem = 0x1150; // a board whose wide modes are always offered
constexpr USHORT kWideBoardVendor = 0x10FC;
constexpr std::array<ULONG, 4> kWideBoardModes = {Packed(1280, 720), Packed(1280, 768), Packed(1400, 1050),
                                                  Packed(1920, 1200)};
constexpr ULONG kOemReportsListChange = 2;

// The BIOS mode walk.
constexpr ULONG kFnOem = 0x4F14;
constexpr ULONG kOemNextMode = 0x0202;
constexpr ULONG kOemModeInfo = 0x0302;
constexpr ULONG kModeNumberBits = 0x3FFF;
constexpr ULONG kModeWalkLimit = 0x10000;

// Attribute bits of the current mode.
constexpr ULONG kCapInterlaceFlag = 0x40000;  // bit 18: the driver reports progressive modes
constexpr ULONG kCapHardwareCursor = 0x10000; // bit 16: the driver reports the hardware cursor
constexpr ULONG kAttrProgressive = 0x40000;
constexpr ULONG kAttrHardwareCursor = 0x10000;
constexpr ULONG kAttrPanelUnaligned = 0x1;
constexpr ULONG kAttrEngineChip = 0x10000000;
constexpr ULONG kModeInterlaced = 0x10; // AttributeFlags of an interlaced mode
constexpr ULONG kSoftwareCursorHeight = 400;
constexpr ULONG kPitchAlignment = 128;

ULONG EntryResolution(const MODE_ENTRY& e) {
    return Packed(e.Info.VisScreenWidth, e.Info.VisScreenHeight);
}
ULONG EntryDepth(const MODE_ENTRY& e) {
    return e.Info.BitsPerPlane * e.Info.NumberOfPlanes;
}

// Adds `refresh` to the row unless it is full.
void AddToRow(ULONG* row, ULONG refresh) {
    for (ULONG i = 0; i < kRowValues; ++i)
        if (row[i] == 0) {
            row[i] = refresh;
            return;
        }
}

// Reads a requested refresh under view 0's device key; FALSE when the value is missing.
bool ReadRefreshValue(VIEW_EXTENSION* owner, const WCHAR* name, ULONG* value) {
    return ReadRegistryParameter(owner, name, 0, CopyDwordRegistryValue, value) == 0;
}

template <size_t N> bool Holds(const std::array<ULONG, N>& list, ULONG value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

BOOLEAN IsAcceptedResolution(VIEW_EXTENSION* view, ULONG resolution) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (Holds(kAlwaysAccepted, resolution))
        return TRUE;
    if (!ChipBehaviourOf(hw->ChipType).NoTvSizes && Holds(kTvSizes, resolution))
        return TRUE;
    return hw->SubsystemVendorId == kVendorWithExtraSizes && Holds(kVendorSizes, resolution);
}

void SelectDeviceRefresh(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    const ULONG resolution = Packed(mode->Width, mode->Height);
    const ULONG index = ResolutionToIndex(resolution);
    // 1. The first of the EDID's detailed timings at this resolution (with a refresh) becomes the fallback.
    for (ULONG i = 0; i < std::size(record->DetailedResolutions); ++i)
        if (record->DetailedResolutions[i] == resolution && record->DetailedRefreshes[i] != 0) {
            record->FallbackResolution = resolution;
            record->FallbackRefresh = record->DetailedRefreshes[i];
            break;
        }
    ULONG* row = index < RESOLUTION_INDEX_COUNT ? record->RefreshTable[index] : nullptr;
    // 2. An empty row below the fallback size offers the fallback refresh.
    if (row && row[0] == 0 && record->FallbackRefresh != 0 && mode->Width < (record->FallbackResolution >> 16) &&
        mode->Height < (record->FallbackResolution & 0xFFFF))
        row[0] = record->FallbackRefresh;
    if (row && row[0] != 0) {
        // 3. The row drives the mode; a requested refresh it does not hold becomes its first value.
        record->ShownResolution = resolution;
        record->FallbackActive = 0;
        if (std::find(row, row + 6, record->RequestedRefresh) == row + 6)
            record->RequestedRefresh = row[0];
    } else {
        // 4. The fallback timing.
        record->ShownResolution = record->FallbackResolution;
        record->RequestedRefresh = record->FallbackRefresh;
        record->FallbackActive = 1;
    }
    // Whether the EDID's detailed timings hold the mode at the current refresh.
    record->EdidMatch =
        static_cast<UCHAR>(EdidMatchDetailedTiming(view, record->Edid, resolution, record->CurrentRefresh));
}

void CheckPanelModeLimit(VIEW_EXTENSION* view, OUTPUT_DEVICE_RECORD* record, const MODE_REQUEST* mode) {
    const ULONG native = record->MaxResolution;
    const ULONG nativeWidth = native >> 16, nativeHeight = native & 0xFFFF;
    const bool large = mode->Width >= kNoScalingWidth || mode->Height >= kNoScalingHeight;
    const bool fits = mode->Width >= nativeWidth && mode->Height >= nativeHeight;
    record->NeedsScaling = (large || fits) ? 0 : 1;
    record->ScalingDirections &= ~kPanelDirectionBits;
    if (!record->NeedsScaling || (CentreExpandWord(view->HwDeviceExtension, record) & kCentredBit))
        record->ScalingDirections |= CompareModeWithDeviceSize(view, native);
}

void BuildCrtRefreshTables(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG depth =
        view->ModeSetFlag && view->CurrentModeEntry ? EntryDepth(*view->CurrentModeEntry) : kDefaultTableDepth;
    OUTPUT_DEVICE_RECORD& crt = RecordOf(hw, DEVICE_CRT);
    OUTPUT_DEVICE_RECORD& crt2 = RecordOf(hw, DEVICE_CRT2);
    std::memset(crt.RefreshTable, 0, sizeof crt.RefreshTable);
    std::memset(crt2.RefreshTable, 0, sizeof crt2.RefreshTable);
    for (ULONG index = 0; index < RESOLUTION_INDEX_COUNT; ++index) {
        const ULONG resolution = IndexToResolution(index);
        for (ULONG i = 0; view->ModeList && i < view->ModeCount; ++i) {
            const MODE_ENTRY& e = view->ModeList[i];
            if (!e.Valid || EntryResolution(e) != resolution || EntryDepth(e) != depth ||
                e.Info.Frequency == kModeStartMark)
                continue;
            AddToRow(crt.RefreshTable[index], e.Info.Frequency);
            AddToRow(crt2.RefreshTable[index], e.Info.Frequency);
        }
    }
}

void ReadCrtRefreshSettings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    VIEW_EXTENSION* owner = hw->OwnerView ? hw->OwnerView : view;
    const struct {
        const WCHAR* name;
        ULONG device;
    } settings[] = {{u"CrtRefresh", DEVICE_CRT}, {u"Crt2Refresh", DEVICE_CRT2}};
    for (const auto& s : settings) {
        OUTPUT_DEVICE_RECORD& record = RecordOf(hw, s.device);
        if (ReadRefreshValue(owner, s.name, &record.RequestedRefresh))
            continue;
        // Missing: the record's own request is kept in the registry; without one the view's refresh stands.
        if (record.RequestedRefresh != 0)
            WriteRegistryParameter(owner, s.name, REG_DWORD, &record.RequestedRefresh, sizeof(ULONG));
        else
            view->RefreshChanged = 0;
    }
    BuildCrtRefreshTables(view);
}

void BuildDviRefreshTable(VIEW_EXTENSION* view, ULONG device) {
    if (device != DEVICE_DVI && device != DEVICE_DVI2 && device != DEVICE_DVI3)
        return;
    OUTPUT_DEVICE_RECORD& record = RecordOf(view->HwDeviceExtension, device);
    std::memset(record.RefreshTable, 0, sizeof record.RefreshTable);
    for (ULONG index = 0; index < RESOLUTION_INDEX_COUNT; ++index) {
        const ULONG resolution = IndexToResolution(index);
        for (ULONG i = 0; view->ModeList && i < view->ModeCount; ++i) {
            const MODE_ENTRY& e = view->ModeList[i];
            if (EntryResolution(e) != resolution || EntryDepth(e) != kDefaultTableDepth ||
                e.Info.Frequency == kModeStartMark)
                continue;
            if (EdidMatchDetailedTiming(view, record.Edid, resolution, e.Info.Frequency))
                AddToRow(record.RefreshTable[index], e.Info.Frequency);
        }
    }
}

void ReadDviRefreshSettings(VIEW_EXTENSION* view, ULONG device) {
    const WCHAR* name = device == DEVICE_DVI    ? u"DVICrtRefresh"
                        : device == DEVICE_DVI2 ? u"DVI2CrtRefresh"
                        : device == DEVICE_DVI3 ? u"DVI3CrtRefresh"
                                                : nullptr;
    if (!name)
        return;
    OUTPUT_DEVICE_RECORD& record = RecordOf(view->HwDeviceExtension, device);
    if (ReadAdapterRegistryParameter(view, name, 0, CopyDwordRegistryValue, &record.RequestedRefresh) != 0) {
        record.RequestedRefresh = record.FallbackRefresh;
        WriteAdapterRegistryParameter(view, name, REG_DWORD, &record.RequestedRefresh, sizeof(ULONG));
    }
    BuildDviRefreshTable(view, device);
}

void ValidateModeList(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // 1. The flags that apply, and whether the wide resolutions stay whatever the devices' sizes.
    ULONG flags = view->ViewFlags;
    if (hw->ApplicationProfileId == kProfileAllow8Bit)
        flags &= ~kViewFlagNo8Bit;
    const ULONG widePanelMode = ReadRegistryDword(view, u"WidePanelMode", 0);
    const bool tvActive = (hw->ActiveDevices & DEVICE_TV) != 0;
    const ULONG dviFallback = RecordOf(hw, DEVICE_DVI).FallbackResolution;
    const ULONG dvi2Fallback = RecordOf(hw, DEVICE_DVI2).FallbackResolution;
    const ULONG crtFallback = RecordOf(hw, DEVICE_CRT).FallbackResolution;
    const ULONG crt2Fallback = RecordOf(hw, DEVICE_CRT2).FallbackResolution;

    bool changed = false;
    ULONG valid = 0;
    for (ULONG i = 0; view->ModeList && i < view->ModeCount; ++i) {
        MODE_ENTRY& e = view->ModeList[i];
        const ULONG r = EntryResolution(e), b = EntryDepth(e), f = e.Info.Frequency;
        bool reject = false, accept = false, hide = false;
        // 2.1-2.2: offered at all, and within the bandwidth of the device combination.
        if (!IsAcceptedResolution(view, r))
            reject = true;
        if (CheckModeBandwidth(view, r, b / 8, f) == 0)
            reject = true;
        else
            accept = true;
        // 2.3: 8-bit modes (none on the first BIOS back-end's family while the TV is active).
        if (b == 8 && ((flags & kViewFlagNo8Bit) || (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && tvActive)))
            reject = true;
        // 2.4: TV and wide resolutions only where a device shows them.
        const bool tvSize = Holds(kTvResolutions, r), wideSize = Holds(kWideResolutions, r);
        if (tvSize || wideSize) {
            accept = (tvSize && hw->HdtvSelected) ||
                     (wideSize && (r == hw->PanelSize || r == dviFallback || r == dvi2Fallback || widePanelMode != 0));
            hide = !accept;
        } else if (r == Packed(2048, 1536) && b == 32 && (view->ViewFlags & kViewFlagNoLargest32)) {
            reject = true;
        }
        // 2.5: application profiles.
        if (hw->ApplicationProfileId == kProfileNoSmallOrWide && (r < kSmallestForProfile || wideSize))
            reject = true;
        if (hw->ApplicationProfileId == kProfileNo900x600 && r == Packed(900, 600))
            reject = true;
        // 2.6: sizes the selected TV cannot show.
        if (hw->TvSelected) {
            if (hw->TvTechnology <= 1 && r == Packed(720, 540))
                reject = true;
            if (hw->TvTechnology == 2 && r == Packed(720, 480))
                reject = true;
            if (r == Packed(848, 480) || r == Packed(624, 416) || r == Packed(672, 448))
                reject = true;
        }
        // 2.7-2.9: sizes a board, a CRT's fallback or the additional-mode settings always offer.
        if (hw->SubsystemId == kWideBoardSubsystem && hw->SubsystemVendorId == kWideBoardVendor &&
            Holds(kWideBoardModes, r))
            accept = true;
        if (((hw->ActiveDevices & DEVICE_CRT) && r == crtFallback) ||
            ((hw->ActiveDevices & DEVICE_CRT2) && r == crt2Fallback))
            accept = true;
        const ULONG additional = std::min<ULONG>(view->AdditionalModeCount, std::size(view->AdditionalModes));
        if (view->ShowAllAdditionalModes || std::find(view->AdditionalModes, view->AdditionalModes + additional, r) !=
                                                view->AdditionalModes + additional)
            accept = true;
        // 2.10: reject wins over accept, accept over hide.
        UCHAR mark = e.Valid;
        if (reject)
            mark = 0;
        else if (accept)
            mark = 1;
        else if (hide)
            mark = 0;
        changed = changed || mark != e.Valid;
        e.Valid = mark;
        valid += mark != 0;
    }
    // 3. What changed and how many stay.
    if (hw->OemCode == kOemReportsListChange)
        hw->ModeListChanged = changed ? 1 : 0;
    view->ValidModeCount = valid;
    // 4. The CRT tables follow the list.
    if (hw->ConnectedDevices & DEVICE_CRTS)
        BuildCrtRefreshTables(view);
}

ULONG FindCbiosModeNumber(VIEW_EXTENSION* view, ULONG resolution, ULONG bitsPerPixel) {
    ULONG cursor = 0;
    for (ULONG asked = 0; asked < kModeWalkLimit; ++asked) {
        CBIOS_REG_PACKET next{};
        next.Eax = kFnOem;
        next.Ebx = kOemNextMode;
        next.Edx = cursor;
        if (CallCbios(view, &next) != 0)
            return 0;
        const ULONG mode = next.Ecx & kModeNumberBits;
        cursor = next.Edx;
        CBIOS_REG_PACKET info{};
        info.Eax = kFnOem;
        info.Ebx = kOemModeInfo;
        info.Ecx = mode;
        if (CallCbios(view, &info) != 0)
            return 0;
        if (info.Edi == resolution && (info.Esi & 0xFF) == bitsPerPixel)
            return mode;
        if (cursor == 0)
            return 0;
    }
    return 0;
}

void UpdateModeAttributeFlags(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    MODE_ENTRY* entry = view->CurrentModeEntry;
    ULONG a = hw->DriverAttributeFlags;
    const ULONG capabilities = hw->CbiosCapabilities;
    // 1. Progressive modes.
    if (capabilities & kCapInterlaceFlag) {
        if (entry && !(entry->Info.AttributeFlags & kModeInterlaced))
            a |= kAttrProgressive;
        else
            a &= ~kAttrProgressive;
    }
    // 2. The hardware cursor, unless the settings or a low mode ask for the software one.
    a &= ~kAttrHardwareCursor;
    if ((capabilities & kCapHardwareCursor) && ReadRegistryDword(view, u"UseSoftwareCursor", 0) != 1 &&
        !(entry && entry->Info.VisScreenHeight <= kSoftwareCursorHeight))
        a |= kAttrHardwareCursor;
    // 3. A panel whose height or pitch the scan-out cannot align.
    const ULONG panelWidth = hw->PanelSize >> 16, panelHeight = hw->PanelSize & 0xFFFF;
    const ULONG heightAlignment = ChipBehaviourOf(hw->ChipType).TallPanelAlignment ? 32 : 16;
    const ULONG pitch = view->CurrentMode.Request.BitsPerPixel / 8 * panelWidth;
    if (panelHeight % heightAlignment != 0 || pitch % kPitchAlignment != 0)
        a |= kAttrPanelUnaligned;
    else
        a &= ~kAttrPanelUnaligned;
    // 4. The engine chip.
    if (ChipBehaviourOf(hw->ChipType).EngineModeAttribute)
        a |= kAttrEngineChip;
    // 5. Kept for the adapter and handed out with the current mode.
    hw->DriverAttributeFlags = a;
    if (entry)
        entry->Info.DriverSpecificAttributeFlags = a;
}
