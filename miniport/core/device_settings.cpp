// Start-time settings: the BIOS emulation's report, the registry values of the device key, the straps, the
// clocks and mutexes, and the layout of the top of video memory.
#include <cstdio>
#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/startup_registers.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"

namespace {

// The driver-wide application-settings record the display services read through the extension's link.
ULONG g_ApplicationSettings[16];

// The registry string is cut to 60 characters, so its buffer needs one more element for the
// terminator. A token such as 1920_1080 is nine characters long: four digits, the underscore and
// four digits.
constexpr ULONG kShowAdditionalModeChars = 60;
constexpr ULONG kMaxAdditionalModeTokenChars = 9;

bool IsEngineChip(const HW_DEVICE_EXTENSION* hw) {
    return IsEngineChipType(hw->ChipType);
}

// Returns null when the pool is exhausted, and the callers below test for that. The block comes
// from nonpaged pool because a kernel mutex must stay resident while threads wait on it.
KMUTEX* CreateMutexBlock() {
    // A 32-byte block, whatever the size of the kernel's record.
    constexpr SIZE_T bytes = sizeof(KMUTEX) > 32 ? sizeof(KMUTEX) : 32;
    auto* mutex = static_cast<KMUTEX*>(AllocatePool(NonPagedPool, bytes, ORX_POOL_TAG));
    if (mutex) {
        std::memset(mutex, 0, bytes);
        KeInitializeMutex(mutex, 0);
    }
    return mutex;
}

// Moves top down by bytes. When the block does not fit, top is left as it was and the result is
// false, so the unsigned subtraction cannot wrap; a block of exactly top bytes fits and leaves 0.
bool TakeBelow(ULONG& top, ULONG bytes) {
    if (top < bytes)
        return false;
    top -= bytes;
    return true;
}

// Carves the reserves downward from size, so each offset depends on those taken before it and the
// order must not change. *out is written on success alone, which lets the caller retry with
// another size. Example: an engine chip with driver GART, size and BIOS end 0x10000000, table
// 0x40000 and no simulator or HDMI buffer gives the table at 0xFFC0000, the cursor area at
// 0xFF90000 and the scratch area at 0xFE90000.
bool LayOut(const VIDEO_MEMORY_LAYOUT_INPUT& in, ULONG size, VIDEO_MEMORY_LAYOUT* out) {
    VIDEO_MEMORY_LAYOUT l{};
    l.VideoMemorySize = size;
    // The reserve above the BIOS end stays the same whatever size is used.
    ULONG reserve = in.VideoMemorySize > in.BiosEnd ? in.VideoMemorySize - in.BiosEnd : 0;
    ULONG top = size;
    if (!TakeBelow(top, reserve))
        return false;
    if (in.DriverGart && IsEngineChipType(in.ChipType) && in.GartTableSize) {
        if (!TakeBelow(top, in.GartTableSize))
            return false;
        // Rounds down to a multiple of the table's own size, so the table is naturally aligned.
        // The test for a nonzero GartTableSize above also guards this division.
        top = top / in.GartTableSize * in.GartTableSize;
        l.GartTableOffset = top;
    }
    if (in.SimulatorReserve) {
        if (top < 0x800)
            return false;
        // Reserves 2 KB ending at a 2 KB boundary: a top of 0x10000000 becomes 0x0FFFF800. The
        // added 1 matters when top is the last byte of a 2 KB block, which then keeps that block's
        // start.
        top = (top - 0x800 + 1) & ~0x7FFu;
    }
    // The pointer area is 2 KB on a 1 KB boundary for this chip type and 192 KB on a 16 KB
    // boundary for the others.
    if (in.ChipType == CHIP_TYPE_SMALL_POINTER_AREA) {
        if (!TakeBelow(top, 0x800))
            return false;
        top &= ~0x3FFu;
    } else {
        if (!TakeBelow(top, 0x30000))
            return false;
        top &= ~0x3FFFu;
    }
    l.CursorAreaOffset = top;
    if (in.HdmiAudioBuffer) {
        // 12 MB, placed on a 4 KB page boundary. Without the buffer its offset stays 0 from the
        // initialisation of l.
        if (!TakeBelow(top, 0xC00000))
            return false;
        top &= ~0xFFFu;
        l.HdmiAudioBufferOffset = top;
    }
    // Without the driver's GART a further 8 MB is withheld here; no offset is recorded for it.
    if (!in.DriverGart && !TakeBelow(top, 0x800000))
        return false;
    if (!TakeBelow(top, 0x100000))
        return false;
    l.ScratchAreaOffset = top;
    // Rounding down to 16 KB keeps the usable size at or below the scratch area's offset, so the
    // two cannot overlap. A result of 0 counts as a failed layout.
    l.UsableVideoMemorySize = top & ~0x3FFFu;
    if (l.UsableVideoMemorySize == 0)
        return false;
    *out = l;
    return true;
}

} // namespace

// ---------------------------------------------------------------- layout arithmetic
ULONG BiosMemoryEnd(UCHAR sr94, UCHAR sr96, UCHAR sr97, UCHAR sr98) {
    // Builds the last address of the window in 32-byte steps and adds 1 to get the exclusive end.
    // SR94 gives bits 25-27, SR98 bits 17-24, SR97 bits 9-16 and SR96 bits 5-8. With 0xE0, 0xF0,
    // 0xFF and 0xFF for SR94, SR96, SR97 and SR98 the sum is 0x0FFFFFFF + 1 = 0x10000000, or 256
    // MB.
    return ((ULONG(sr94 & 0xE0) << 20) | (ULONG(sr96 & 0xF0) << 1) | (ULONG(sr97) << 9) | (ULONG(sr98) << 17) | 0x1F) +
           1;
}

BOOLEAN ComputeVideoMemoryLayout(const VIDEO_MEMORY_LAYOUT_INPUT& in, VIDEO_MEMORY_LAYOUT* out) {
    // An override beyond the frame-buffer range would map memory that does not exist, and one too small for
    // the reserves would wrap: such a value is ignored.
    bool overrideFits =
        in.SizeOverride != 0 && (in.FrameBufferRangeLength == 0 || in.SizeOverride <= in.FrameBufferRangeLength);
    // An override that is within range but too small for the reserves falls through to the
    // reported size. FALSE therefore means that the reported size could not hold them either.
    if (overrideFits && LayOut(in, in.SizeOverride, out))
        return TRUE;
    return LayOut(in, in.VideoMemorySize, out) ? TRUE : FALSE;
}

// Expects VideoMemorySize, GartTableSize, DriverGartChip and CbiosCapabilities to be settled
// already, which is why LoadStartupSettings calls it late. The size override is read through the
// owner view, the other registry values through the view passed in.
void LayOutVideoMemory(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    VIEW_EXTENSION* view0 = hw->OwnerView ? hw->OwnerView : view;
    UCHAR sr94 = ReadSequencer(hw, SR_94_ADDRESS_WINDOW);
    UCHAR sr96 = ReadSequencer(hw, SR_96_ADDRESS_WINDOW);
    UCHAR sr97 = ReadSequencer(hw, SR_97_ADDRESS_WINDOW);
    UCHAR sr98 = ReadSequencer(hw, SR_98_ADDRESS_WINDOW);

    VIDEO_MEMORY_LAYOUT_INPUT in{};
    in.VideoMemorySize = hw->VideoMemorySize;
    in.BiosEnd = BiosMemoryEnd(sr94, sr96, sr97, sr98);
    in.SizeOverride = ReadRegistryDword(view0, u"VKTDW_VideoMemorySizeOverride", 0);
    in.FrameBufferRangeLength = hw->FrameBufferRangeLength;
    in.ChipType = hw->ChipType;
    in.DriverGart = hw->DriverGartChip;
    in.GartTableSize = hw->GartTableSize;
    in.SimulatorReserve = hw->SimulatorMode == 5;
    in.HdmiAudioBuffer = (hw->CbiosCapabilities & 0x20000000) ? TRUE : FALSE;

    VIDEO_MEMORY_LAYOUT l{};
    bool laidOut = ComputeVideoMemoryLayout(in, &l);
    // The size changes only if a layout was found; otherwise the size from the BIOS is kept and is
    // the one written to the registry below.
    if (laidOut)
        hw->VideoMemorySize = l.VideoMemorySize;
    WriteRegistryNumber(view, u"HardwareInformation.MemorySize", hw->VideoMemorySize);
    hw->MemorySizeWord = hw->VideoMemorySize;

    hw->PanelOverDrive = ReadRegistryDword(view, u"VKTDW_PANELOverDrive", 0);
    const WCHAR* const alphaNames[4] = {u"VKTDW_LCD_AlphaValue", u"VKTDW_LCD2_AlphaValue", u"VKTDW_DVI_AlphaValue",
                                        u"VKTDW_DVI2_AlphaValue"};
    for (int i = 0; i < 4; ++i)
        hw->OutputAlphaValues[i] = ReadRegistryDword(view, alphaNames[i], 0);

    // Bit 2 of the PCI command register is bus-master enable, so the field is 1 when bus mastering
    // was off.
    hw->BusMasterOffAtStart = (hw->AdapterInfo.Command & 0x4) ? 0 : 1;
    if (!hw->DriverGartChip) {
        ReadCrtc(hw, CR_36_BUS_STRAP);
        QueryAgpInterface(view);
    }
    if (!laidOut) {
        // The reserves do not fit: the adapter has no local segment.
        hw->UsableVideoMemorySize = hw->DisplayMemoryLimit = 0;
        return;
    }
    if (l.GartTableOffset) {
        hw->GartTableOffset = l.GartTableOffset;
        // The table offset is relative to the start of video memory, so the frame buffer's
        // physical base is added.
        hw->GartTablePhysical.QuadPart = hw->FrameBufferPhysical.QuadPart + l.GartTableOffset;
    }
    hw->CursorAreaOffset = l.CursorAreaOffset;
    hw->HdmiAudioBufferOffset = l.HdmiAudioBufferOffset;
    hw->ScratchAreaOffset = l.ScratchAreaOffset;
    hw->UsableVideoMemorySize = hw->DisplayMemoryLimit = l.UsableVideoMemorySize;
}

// ---------------------------------------------------------------- BIOS report
ULONG ReadBiosInformation(VIEW_EXTENSION* view) {
    // A failing call gate or BIOS status returns before the extension is touched.
    // LoadStartupSettings ignores the result, so the fields then keep whatever they held before.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    CBIOS_REG_PACKET packet{};
    packet.Eax = 0x4F14;
    packet.Ebx = 0x0000;
    ULONG gate = CallCbios(view, &packet);
    if (gate != 0)
        return gate;
    if ((packet.Eax & 0xFFFF) != CBIOS_SUCCESS)
        return ERROR_INVALID_PARAMETER;

    // The low word of ESI counts 64 KB units: 0x1000 gives 0x10000000, or 256 MB.
    hw->VideoMemorySize = (packet.Esi & 0xFFFF) << 16;
    // A reported size of 64 MB or less is checked by probing on this family, provided the adapter
    // was enabled at start. A probe result of 0 leaves the BIOS value in place.
    if (hw->VideoMemorySize <= 0x4000000 && view->ChipFamily == CHIP_FAMILY_AGP_PROBED_MEMORY &&
        hw->AdapterEnabledAtStart) {
        if (ULONG probed = ProbeVideoMemorySize(view))
            hw->VideoMemorySize = probed;
    }

    ULONG devices = packet.Esi >> 16;
    // Bit 7 is folded into bit 3 before the mask drops bits 7 and 15: 0x0081 becomes 0x0089 and
    // then 0x0009.
    if (devices & 0x80)
        devices |= 0x8;
    hw->SupportedDevices = devices & 0x7F7F;

    const ULONG ebx = packet.Ebx;
    hw->BiosCapabilityFlags = ebx;
    // Twelve bytes hold the text exactly: eight hex digits, three dots and the terminator.
    char text[12];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X", (ebx >> 24) & 0xFF, (ebx >> 16) & 0xFF, (ebx >> 8) & 0xFF,
                  ebx & 0xFF);
    WriteRegistryText(view, u"HardwareInformation.BiosString", text);

    // The BIOS's own code wins; the registry is asked only when that code is 0. Whatever the
    // source, a value other than 2, 4, 5 or 7 ends up as 0.
    ULONG oem = (ebx >> 12) & 0xF;
    if (oem == 0) {
        ULONG overrideValue = 0;
        if (QueryRegistryDword(view, u"OEM_Override", &overrideValue))
            oem = overrideValue & 0xFF;
    }
    hw->OemCode = (oem == 2 || oem == 4 || oem == 5 || oem == 7) ? oem : 0;
    hw->BiosPlatformFlag = (ebx >> 27) & 1;

    if (IsAgpFamily(view->ChipFamily)) {
        // Builds 23 to 32 set flag A, builds from 33 set flag B, and older ones set neither. This
        // function sets the flags but does not clear them.
        ULONG build = ebx & 0xFF;
        if (build >= 23 && build <= 32)
            hw->BiosVersionFlagA = 1;
        if (build >= 33)
            hw->BiosVersionFlagB = 1;
    } else {
        hw->BiosVersionFlagB = 1;
    }

    CBIOS_REG_PACKET tv{};
    tv.Eax = 0x4F14;
    tv.Ebx = 0x0107;
    // When the BIOS answers, it can only take bit 0x4 away; the mask from the first call otherwise
    // stands. When it does not answer, the bit is assumed present except on the small-pointer-area
    // chip.
    if (CallCbios(view, &tv) == 0 && (tv.Eax & 0xFFFF) == CBIOS_SUCCESS) {
        if (tv.Ecx & 0x80)
            hw->SupportedDevices &= ~0x4u;
    } else if (hw->ChipType != CHIP_TYPE_SMALL_POINTER_AREA) {
        hw->SupportedDevices |= 0x4;
    }
    if (hw->OemCode == 5)
        hw->SupportedDevices &= ~0x20u;

    // The straps are applied last, so they can still remove a bit that the BIOS reported or that
    // the fallback above added.
    UCHAR cra1 = ReadCrtc(hw, CR_A1_OUTPUT_STRAPS);
    UCHAR crc4 = ReadCrtc(hw, CR_C4_OUTPUT_STRAPS);
    if (cra1 & 0x40)
        hw->SupportedDevices &= ~0x20u;
    if (cra1 & 0x80)
        hw->SupportedDevices &= ~0x1u;
    if ((cra1 & 0x08) && hw->ChipType == CHIP_TYPE_GART_ENGINE)
        hw->SupportedDevices &= ~0x4u;
    if (crc4 & 0x08)
        hw->SupportedDevices &= ~0x10u;
    if (crc4 & 0x20)
        hw->SupportedDevices &= ~0x8u;
    if (crc4 & 0x80)
        hw->SupportedDevices &= ~0x40u;
    // The outputs the adapter can drive are the ones the start-up device choice may count as usable; nothing
    // else narrows them, and a mask left 0 would make every start-up choice of two connected outputs empty.
    hw->UsableDevices = hw->SupportedDevices;
    return 0;
}

// ---------------------------------------------------------------- additional modes
ULONG ParsePackedResolution(const WCHAR* text, ULONG length) {
    // Accepts exactly digits, an underscore and digits, and packs width into the high word:
    // 1280_1024 gives 0x05000400. Malformed text yields 0, which the caller treats as nothing to
    // add.
    ULONG width = 0, height = 0;
    ULONG i = 0;
    bool digits = false;
    for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        width = width * 10 + (text[i] - u'0');
        digits = true;
        // Testing after each digit keeps width at 0xFFFF or less before the next multiplication,
        // so a long run of digits cannot overflow the ULONG.
        if (width > 0xFFFF)
            return 0;
    }
    if (!digits || i >= length || text[i] != u'_')
        return 0;
    ++i;
    digits = false;
    for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        height = height * 10 + (text[i] - u'0');
        digits = true;
        if (height > 0xFFFF)
            return 0;
    }
    // Characters left after the height make the whole token invalid.
    if (!digits || i != length)
        return 0;
    return width << 16 | height;
}

void LoadAdditionalModeSettings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    VIEW_EXTENSION* view0 = hw->OwnerView ? hw->OwnerView : view;
    ULONG newBios = 0;
    // If the value is absent the flag keeps its state. LoadStartupSettings tests the same bit to
    // choose how the active devices are queried.
    if (QueryRegistryDword(view0, u"VKT_NewCBIOS", &newBios)) {
        if (newBios)
            view->ViewFlags |= 0x1000000;
        else
            view->ViewFlags &= ~0x1000000u;
    }

    WCHAR text[kShowAdditionalModeChars + 1];
    view->AdditionalModeCount = 0;
    // Without the string there are no listed modes, and the platform flag from the BIOS decides
    // whether all additional modes are shown.
    if (!ReadRegistryString(view0, u"VKTWC_ShowAdditionalMode", text, kShowAdditionalModeChars + 1)) {
        view->ShowAllAdditionalModes = hw->BiosPlatformFlag;
        return;
    }
    view->ShowAllAdditionalModes = 0;
    ULONG i = 0;
    // Each pass skips separators and takes one token, so i advances until the terminator. For
    // "1280_768, 1" the first pass stores 0x05000300 and the second sets ShowAllAdditionalModes to
    // 1 and stops.
    while (text[i]) {
        while (text[i] == u',' || text[i] == u' ')
            ++i;
        ULONG start = i;
        while (text[i] && text[i] != u',' && text[i] != u' ')
            ++i;
        ULONG length = i - start;
        if (length == 0)
            break;
        // A one-character token ends the list whatever it is, so entries after it are not read;
        // those stored earlier remain.
        if (length == 1) {
            if (text[start] == u'1')
                view->ShowAllAdditionalModes = 1;
            else if (text[start] == u'0')
                view->ShowAllAdditionalModes = 0;
            break;
        }
        // Ten entries at most; a token longer than any width_height of the adapter is skipped.
        if (length > kMaxAdditionalModeTokenChars || view->AdditionalModeCount >= 10)
            continue;
        if (ULONG packed = ParsePackedResolution(text + start, length))
            view->AdditionalModes[view->AdditionalModeCount++] = packed;
    }
}

// ---------------------------------------------------------------- per-view settings
void LoadStartupSettings(VIEW_EXTENSION* view) {
    // The BIOS report comes first because SupportedDevices, OemCode and BiosPlatformFlag steer the
    // steps below.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    ReadBiosInformation(view);
    view->ModeListStateByte = 0;
    if (view->DisplayHwOps.pfnDetectMemoryConfiguration)
        view->DisplayHwOps.pfnDetectMemoryConfiguration(view);
    DetectConnectedDevices(view);
    UpdateCandidateDeviceMask(view);

    // With the flag set, the per-IGA masks are queried and the active mask is their union.
    // Otherwise the active mask comes first and the per-IGA masks are derived from it; they are
    // zeroed beforehand so that a missing hook leaves 0.
    if (view->ViewFlags & 0x1000000) {
        ULONG iga[2] = {0, 0};
        QueryCbiosInfo(view, iga);
        view->IgaDevices[0] = iga[0];
        view->IgaDevices[1] = iga[1];
        hw->ActiveDevices = iga[0] | iga[1];
        hw->BothIgasActive = (iga[0] && iga[1]) ? 1 : 0;
    } else {
        QueryActiveDevices(view);
        view->IgaDevices[0] = view->IgaDevices[1] = 0;
        if (view->DisplayHwOps.pfnGetDeviceCapability)
            view->DisplayHwOps.pfnGetDeviceCapability(view, hw->ActiveDevices, hw->BothIgasActive, view->IgaDevices);
    }

    // PanelSize is packed as width and height: 0x0578041A is written as 1400 and 1050.
    if (!hw->BiosPlatformFlag) {
        ReadSxgaPlus60Setting(view);
        WriteRegistryNumber(view, u"PanelPhysicalSizeX", hw->PanelSize >> 16);
        WriteRegistryNumber(view, u"PanelPhysicalSizeY", hw->PanelSize & 0xFFFF);
    }

    // These sizes must be set before LayOutVideoMemory runs further down, since it reads
    // GartTableSize: 512 KB with MultiG, 256 KB without, 0 when the driver has no GART of its own.
    hw->ChipReserveSize = (hw->DriverGartChip || IsEngineChip(hw)) ? 0 : 0x100000;
    hw->GartTableSize = hw->DriverGartChip ? (hw->MultiGEnabled ? 0x80000 : 0x40000) : 0;
    if (IsEngineChip(hw))
        hw->SecondReserveSize = 0x20000;
    hw->OemCodeNotTwo = hw->OemCode != 2;

    ReadDisplayPreference(view);
    hw->PreferenceFlag2 = (hw->DisplayPreference >> 2) & 1;
    hw->PreferenceFlag3 = (hw->DisplayPreference >> 3) & 1;

    // A failure ends the load here, so nothing below runs, including the video memory layout. The
    // pointers are cleared after the free so that no stale list can be used or freed again.
    if (BuildModeList(view) != 0) {
        // A list left half-built by a failing BIOS call is not used.
        FreePool(view->ModeList);
        FreePool(view->CurrentModeEntry);
        view->ModeList = nullptr;
        view->CurrentModeEntry = nullptr;
        view->ModeCount = 0;
        return;
    }

    hw->DisplayCapabilities = hw->CbiosCapabilities & 0x8700000;
    SetVideoParametersGuid(view);
    if (hw->SupportedDevices & 0xC) {
        InitTvDefaults(view);
        if (hw->SupportedDevices & 0x4) {
            hw->TvSr97 = ReadSequencer(hw, SR_97_ADDRESS_WINDOW);
            hw->TvSr98 = ReadSequencer(hw, SR_98_ADDRESS_WINDOW);
        }
    }
    if (hw->SupportedDevices & 0x1000)
        HdmiInitDeviceSettings(view, 2);
    if (hw->SupportedDevices & 0x2000)
        HdmiInitDeviceSettings(view, 3);
    if (hw->SupportedDevices & 0x200)
        HdmiInitDeviceSettings(view, 4);
    if (IsEngineChip(hw))
        hw->ModeMemorySize = 0xA0000;

    // The layout is stored in the hardware extension that both views share, so the first view
    // alone computes it.
    if (view->ViewIndex == 0)
        LayOutVideoMemory(view);

    ULONG status = 0;
    // The override value counts only together with its status; without the status both fields are
    // reset.
    if (QueryRegistryDword(view, u"RRateOverRideStatus", &status)) {
        hw->RefreshOverrideStatus = status;
        hw->RefreshOverrideValue = ReadRegistryDword(view, u"RRateOverRideValue", 0);
    } else {
        hw->RefreshOverrideStatus = hw->RefreshOverrideValue = 0;
    }
    if (hw->CbiosCapabilities & 0x80000000)
        HdmiAudioInitI2S(view);

    hw->TransientStateFlags = 0;
    view->ModeStateByte = 1;
    if (hw->ChipType == CHIP_TYPE_GART_ENGINE)
        ReadEngineIdleSettings(view);
}

// ---------------------------------------------------------------- adapter settings
BOOLEAN LoadDeviceSettings(VIEW_EXTENSION* view) {
    // Returns FALSE when a mutex cannot be created or when a MultiG adapter was not enabled at
    // start. SettingsLoaded is set at the very end, so a failed first load is treated as a first
    // load again next time.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    QueryCbiosCapabilities(view);
    // The second view is loaded first, so that shared fields written by both loads end with the
    // first view's values.
    if (hw->OsVersionCode >= 0x501 && hw->SecondView)
        LoadStartupSettings(hw->SecondView);

    // Cleared after the second view's load, so a set bit at the test below was requested while
    // this view was loading.
    hw->RequestWord &= ~1u;
    LoadStartupSettings(view);
    if ((hw->RequestWord & 1) && hw->PortIoOps.pfnWritePortUlong && hw->MmioBase)
        hw->PortIoOps.pfnWritePortUlong(reinterpret_cast<ULONG*>(hw->MmioBase + 0x8574), 0x1E0);

    hw->ApplicationSettings = g_ApplicationSettings;
    hw->ApplicationSettingsByte = 0;

    // Slots 0 and 1 are refreshed on each load. Slots 2 to 4 are filled until a load has succeeded
    // and then kept as the reference values; on the listed machines slots 2 and 4 are fixed at 300
    // and 200 and applied at once.
    ULONG* clocks = hw->ClockSettings;
    QueryClock(view, 0, &clocks[0]);
    QueryClock(view, 4, &clocks[1]);
    if (!hw->SettingsLoaded) {
        if (hw->SubsystemVendorId == 0x10CF || hw->DeviceId == 0x8E11 || hw->DeviceId == 0x8E13) {
            clocks[2] = 300;
            clocks[4] = 200;
            ApplyClock(view, 0, clocks[2]);
            ApplyClock(view, 4, clocks[4]);
        } else {
            QueryClock(view, 0, &clocks[2]);
            QueryClock(view, 5, &clocks[3]);
            QueryClock(view, 4, &clocks[4]);
        }
    }
    // For a 1400 by 1050 panel, a clock that differs from the reference in slot 2 is set back to
    // it.
    if (hw->PanelSize == 0x0578041A && clocks[0] != clocks[2])
        ApplyClock(view, 0, clocks[2]);

    LoadPowerSavingSettings(view);
    if (IsEngineChip(hw))
        ClearEngineControlBit(view);
    WriteVgaPort(hw, 0x3C4, 8);
    hw->EdidCheck = ReadRegistryDword(view, u"EDIDCheck", 0);

    if (hw->OsVersionCode >= 0x501) {
        KeInitializeTimerEx(&view->ViewTimer, SynchronizationTimer);
        if (hw->SecondView)
            KeInitializeTimerEx(&hw->SecondView->ViewTimer, SynchronizationTimer);
    }

    // A missing value reads as 0, so the reentry check is on unless the registry turns it off.
    if (ReadRegistryDword(view, u"DisableReentryCheck", 0) == 0) {
        hw->ReentryOwner = -1;
        hw->ReentryMutex = CreateMutexBlock();
        if (!hw->ReentryMutex)
            return FALSE;
    }
    hw->HardwareMutex = CreateMutexBlock();
    if (!hw->HardwareMutex)
        return FALSE; // hardware access could not be serialised

    // A missing hook and a failing one are handled alike: the driver's GART is given up and the
    // load goes on.
    if (hw->DriverGartChip) {
        auto initAperture = view->DisplayHwOps.pfnInitAperture;
        if (!initAperture || !initAperture(view))
            hw->DriverGartChip = 0;
    }

    // Asks for 12 MB of contiguous memory below 4 GB. If that fails the capability bit is cleared,
    // so later tests of it see the feature as absent, and the load still succeeds.
    if (hw->CbiosCapabilities & 0x20000000) {
        PHYSICAL_ADDRESS low{}, high{}, boundary{};
        high.QuadPart = 0xFFFFFFFF;
        hw->ReserveBlock = AllocateContiguousMemory(view, 0xC00000, low, high, boundary, MmCached);
        if (!hw->ReserveBlock)
            hw->CbiosCapabilities &= ~0x20000000u;
    }

    if (hw->CbiosCapabilities & 0x2000000) {
        UCHAR sr4d = ReadSequencer(hw, SR_4D_MEMORY_PARTITION);
        ULONG share = (sr4d >> 4) & 3;
        ULONG bit3 = (sr4d >> 3) & 1;
        // Share counts quarters, with 0 standing for the whole: for 256 MB a share of 3 gives 192
        // MB. Dividing before multiplying keeps the product within 32 bits. The flag is bit 3 as
        // read, or its inverse when share is 0.
        hw->MemoryPartitionSize = share == 0 ? hw->VideoMemorySize : hw->VideoMemorySize / 4 * share;
        hw->MemoryPartitionFlag = share ? bit3 : (bit3 ^ 1);
    }

    if (hw->MultiGEnabled && !hw->AdapterEnabledAtStart)
        return FALSE;
    hw->SettingsLoaded = 1;
    return TRUE;
}
