// DxgkDdiStartDevice and the hardware-extension set-up, the driver-wide list of started adapters with the
// partner link, and the release of everything a start made.
#include <cstring>
#include <initializer_list>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/escapes.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/startup_registers.h"
#include "miniport/core/submission.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/output_services.h"
#include "platform/kernel/hal_bus.h"
#include "shared/registers.h"

namespace {

constexpr ULONG ROM_IMAGE_BYTES = 0x10000;
constexpr ULONG INIT_FAILED = 55;
constexpr ULONG INIT_ROM_NOT_MAPPABLE = 87;
constexpr NTSTATUS START_FAILED = static_cast<NTSTATUS>(0xFFFFFFFF);
constexpr char kDefaultDescription[] = "Tzarel Compatible Display Adapter";

// The driver-wide start-up state: started extensions in start order, and the first started view 0.
HW_DEVICE_EXTENSION* g_ExtensionList;
VIEW_EXTENSION* g_FirstView;

PHYSICAL_ADDRESS Physical(ULONGLONG value) {
    PHYSICAL_ADDRESS p{};
    p.QuadPart = static_cast<LONGLONG>(value);
    return p;
}

PVOID AllocateBelow4G(VIEW_EXTENSION* view, SIZE_T bytes, ULONGLONG lowest = 0, ULONGLONG boundary = 0) {
    return AllocateContiguousMemory(view, bytes, Physical(lowest), Physical(0xFFFFFFFFull), Physical(boundary),
                                    MmCached);
}

VIEW_EXTENSION* SecondViewOf(VIEW_EXTENSION* view0) {
    return &reinterpret_cast<ADAPTER_CONTEXT*>(view0)->View[1];
}

void UnmapLegacyRanges(VIEW_EXTENSION* view, HW_DEVICE_EXTENSION* hw) {
    for (PVOID& mapping : hw->LegacyRangeMappings)
        if (mapping) {
            UnmapPhysicalRange(view, mapping);
            mapping = nullptr;
        }
}

// The registry strings of the adapter, written through one view.
void WriteHardwareInformation(VIEW_EXTENSION* view, const char* chipName, bool withMemorySize) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    WriteRegistryText(view, u"HardwareInformation.ChipType", chipName ? chipName : "");
    bool tenBitDac = IsEngineChipType(hw->ChipType);
    WriteRegistryText(view, u"HardwareInformation.DacType", tenBitDac ? "400 MHz 10-bit DAC" : "Tzarel DAC");
    if (withMemorySize)
        WriteRegistryNumber(view, u"HardwareInformation.MemorySize", hw->VideoMemorySize);
    WCHAR description[128];
    if (ReadRegistryString(view, u"DeviceDescription", description, 128))
        WriteRegistryWideText(view, u"HardwareInformation.AdapterString", description);
    else
        WriteRegistryText(view, u"HardwareInformation.AdapterString", kDefaultDescription);
}

// Undoes InitHardwareExtension up to the point it reached; the BIOS back-end has not been created then.
ULONG AbandonHardwareExtension(VIEW_EXTENSION* view, ULONG result) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    UnmapLegacyRanges(view, hw);
    if (hw->MmioBase) {
        UnmapPhysicalRange(view, hw->MmioBase);
        hw->MmioBase = nullptr;
    }
    UnlinkPartnerAdapter(hw);
    if (view->CbiosContext) {
        FreeContiguousMemory(view, view->CbiosContext, sizeof(CBIOS_CONTEXT), MmCached);
        view->CbiosContext = nullptr;
    }
    FreeContiguousMemory(view, hw, sizeof(HW_DEVICE_EXTENSION), MmCached);
    view->HwDeviceExtension = nullptr;
    return result;
}

void SaveCrtcState(HW_DEVICE_EXTENSION* hw) {
    hw->SavedCrtcIndex = ReadVgaPort(hw, VGA_PORT_CR_INDEX);
    hw->SavedCr38 = ReadCrtc(hw, CR_38_EXTENDED_LOCK);
    hw->SavedCr39 = ReadCrtc(hw, CR_39_EXTENDED_LOCK_2);
}

void RestoreCrtcState(HW_DEVICE_EXTENSION* hw) {
    WriteCrtc(hw, CR_38_EXTENDED_LOCK, hw->SavedCr38);
    WriteCrtc(hw, CR_39_EXTENDED_LOCK_2, hw->SavedCr39);
    WriteVgaPort(hw, VGA_PORT_CR_INDEX, hw->SavedCrtcIndex);
}

// The BIOS emulation's inputs, its creation from the ROM image, and the POST of an adapter
// the firmware did not bring up.
bool CreateBiosEmulation(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    CBIOS_CONTEXT* bios = view->CbiosContext;
    bios->pCallingView = view;
    bios->pMmioBase = hw->MmioBase;
    bios->pVgaBase = hw->MmioBase + CBIOS_VGA_WINDOW_OFFSET;
    bios->bPostedByFirmware = hw->AdapterEnabledAtStart;
    bios->ulChipId = hw->ChipType;
    bios->ulPciDeviceId = hw->DeviceId;
    // The BIOS object knows only PCI Express boards (2) and the others (0).
    bios->ulBoardType = hw->BusType == 2 ? 2 : 0;
    bios->ulFamily = static_cast<ULONG>(view->ChipFamily);
    bios->ulChipRevision = hw->HardwareRevision;
    bios->bRegisterGeneration = static_cast<UCHAR>(view->EngineClass);
    bios->bMemoryType = view->EngineSubclass;
    bios->llFrameBufferPhys = hw->FrameBufferPhysical.QuadPart;
    bios->ulFrameBufferLength = hw->FrameBufferRangeLength;
    bios->ulVideoMemorySize = hw->VideoMemorySize;
    bios->pRegisterSave = view->RegisterSaveArea;

    PVOID image = nullptr;
    bool mapped = hw->AdapterEnabledAtStart != 0;
    if (mapped)
        image = MapPhysicalRange(view, Physical(0xC0000), ROM_IMAGE_BYTES, 0);
    else
        image = ReadVideoRom(view, ROM_IMAGE_BYTES);
    if (!image)
        return false;
    const CBIOS_ROM_REF rom{static_cast<const UCHAR*>(image), ROM_IMAGE_BYTES};
    CbiosCreate(bios, &rom);
    hw->CbiosCreated = 1;
    if (mapped)
        UnmapPhysicalRange(view, image);
    else
        FreePool(image);
    hw->BiosPlatformFlag = bios->bNoPanel ? 1 : 0;
    if (!hw->AdapterEnabledAtStart)
        CbiosCallPost(bios, nullptr);
    return true;
}

} // namespace

// ---------------------------------------------------------------- the driver-wide list and the partner link
HW_DEVICE_EXTENSION* StartedExtensionList() {
    return g_ExtensionList;
}

VIEW_EXTENSION* FirstStartedView() {
    return g_FirstView;
}

void ResetStartupState() {
    g_ExtensionList = nullptr;
    g_FirstView = nullptr;
}

void LinkPartnerAdapter(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    hw->ExtensionListNext = nullptr;
    HW_DEVICE_EXTENSION** tail = &g_ExtensionList;
    while (*tail) {
        if (*tail == hw)
            return; // already listed
        tail = &(*tail)->ExtensionListNext;
    }
    *tail = hw;
    if (g_FirstView && g_FirstView != view && g_FirstView->HwDeviceExtension) {
        VIEW_EXTENSION* first = g_FirstView;
        view->PartnerView = first;
        first->PartnerView = view;
        hw->PartnerExtension = first->HwDeviceExtension;
        first->HwDeviceExtension->PartnerExtension = hw;
    } else {
        g_FirstView = view;
    }
}

void UnlinkPartnerAdapter(HW_DEVICE_EXTENSION* hw) {
    if (!hw)
        return;
    for (HW_DEVICE_EXTENSION** link = &g_ExtensionList; *link; link = &(*link)->ExtensionListNext)
        if (*link == hw) {
            *link = hw->ExtensionListNext;
            break;
        }
    hw->ExtensionListNext = nullptr;
    VIEW_EXTENSION* own = hw->OwnerView;
    for (HW_DEVICE_EXTENSION* e = g_ExtensionList; e; e = e->ExtensionListNext) {
        if (e->PartnerExtension == hw)
            e->PartnerExtension = nullptr;
        for (VIEW_EXTENSION* v : {e->OwnerView, e->SecondView})
            if (v && v->PartnerView == own)
                v->PartnerView = nullptr;
    }
    hw->PartnerExtension = nullptr;
    for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView})
        if (v)
            v->PartnerView = nullptr;
    if (g_FirstView == own)
        g_FirstView = g_ExtensionList ? g_ExtensionList->OwnerView : nullptr;
}

// ---------------------------------------------------------------- hardware extension
ULONG InitHardwareExtension(VIEW_EXTENSION* view) {
    // The extension and the BIOS context.
    auto* hw = static_cast<HW_DEVICE_EXTENSION*>(AllocateBelow4G(view, sizeof(HW_DEVICE_EXTENSION)));
    if (!hw)
        return INIT_FAILED;
    std::memset(hw, 0, sizeof *hw);
    hw->OwnerView = view;
    view->HwDeviceExtension = hw;
    if (!view->CbiosContext) {
        view->CbiosContext = static_cast<CBIOS_CONTEXT*>(AllocateBelow4G(view, sizeof(CBIOS_CONTEXT)));
        if (!view->CbiosContext)
            return AbandonHardwareExtension(view, INIT_FAILED);
        std::memset(view->CbiosContext, 0, sizeof(CBIOS_CONTEXT));
    }
    hw->CbiosContext = view->CbiosContext;

    // Identity and memory ranges.
    ACCESS_RANGE ranges[ACCESS_RANGE_ROWS] = {};
    std::memcpy(ranges, g_LegacyAccessRanges, sizeof g_LegacyAccessRanges);
    ULONG rangeCount = ACCESS_RANGE_PCI_ROWS;
    if (!ReadPciIdentity(view, &rangeCount, &ranges[ACCESS_RANGE_LEGACY_ROWS]))
        return AbandonHardwareExtension(view, INIT_FAILED);

    // Bus number and operating-system code.
    hw->OsVersionCode = g_OsVersionCode;
    if (hw->OsVersionCode == 0x600) {
        ULONG bus = 0, bytes = 0;
        NTSTATUS s = IoGetDeviceProperty(view->DeviceInfo.PhysicalDeviceObject, DevicePropertyBusNumber, sizeof bus,
                                         &bus, &bytes);
        hw->AdapterInfo.BusNumber = NT_SUCCESS(s) ? bus : 0xEE;
    }
    hw->MaxMappingSize = hw->OsVersionCode >= 0x501 ? 0x8000000 : 0x4000000;

    // Port mode first.
    InstallPortIoOps(hw, false);
    hw->AccessRangeCount = rangeCount;

    // A posted adapter has its ROM copy at the legacy address.
    if (hw->AdapterEnabledAtStart) {
        const ACCESS_RANGE& rom = ranges[0];
        PVOID mapped = MapPhysicalRange(view, rom.RangeStart, rom.RangeLength, rom.RangeInIoSpace);
        if (!mapped)
            return AbandonHardwareExtension(view, INIT_ROM_NOT_MAPPABLE);
        hw->LegacyRangeMappings[0] = mapped;
        USHORT signature = 0;
        std::memcpy(&signature, mapped, sizeof signature);
        if (signature != 0xAA55)
            return AbandonHardwareExtension(view, INIT_FAILED);
    }

    // Chip, family, display operations.
    const CHIP_ROW* row = FindChipRow(hw->DeviceId);
    hw->ChipType = row ? row->ChipType : CHIP_TYPE_NONE;
    DecodeChipFamily(view);
    InstallDisplayHwOps(view, hw->ChipType);

    // The CRTC index and the lock registers as found.
    SaveCrtcState(hw);

    // The register window; from here on the VGA block is reached through its mirror.
    const ACCESS_RANGE& first = ranges[ACCESS_RANGE_LEGACY_ROWS];
    const ACCESS_RANGE& second = ranges[ACCESS_RANGE_LEGACY_ROWS + 1];
    hw->RegisterRangeStart = first.RangeStart;
    hw->RegisterRangeLength = rangeCount > 1 ? 0x50000 : first.RangeLength;
    hw->RegisterRangeInIoSpace = first.RangeInIoSpace;
    hw->FrameBufferPhysical = second.RangeStart;
    hw->FrameBufferRangeLength = second.RangeLength;

    // An unknown chip, or no register range, ends here with the registers as they were.
    if (!row || hw->RegisterRangeLength == 0) {
        RestoreCrtcState(hw);
        return AbandonHardwareExtension(view, INIT_FAILED);
    }
    hw->MmioBase = static_cast<UCHAR*>(
        MapPhysicalRange(view, hw->RegisterRangeStart, hw->RegisterRangeLength, hw->RegisterRangeInIoSpace));
    if (!hw->MmioBase) {
        // Without the window no register beyond the legacy ports can be reached.
        RestoreCrtcState(hw);
        return AbandonHardwareExtension(view, INIT_FAILED);
    }
    InstallPortIoOps(hw, true);
    if (IsEngineChipType(hw->ChipType) && !(ReadVgaPort(hw, VGA_PORT_ENABLE) & VGA_ENABLE_ON))
        WriteMmio(hw, R_00850C_VGA_ENABLE, 7);

    // The start-up registers of the first-BIOS family, then the bank select cleared.
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS) {
        InitStartupRegisters(view);
        WriteVgaPortUshort(hw, VGA_PORT_SR_INDEX, SR2A_CLEAR_WORD);
    }

    // Display-engine class.
    ComputeEngineClass(hw->ChipType, view->ChipFamily, &view->EngineClass, &view->EngineSubclass);

    // Revision, view flags, multi-adapter operation and the partner link.
    BOOLEAN cr37Flag = FALSE;
    if (hw->ChipType == CHIP_TYPE_GART_ENGINE)
        cr37Flag = (ReadCrtc(hw, CR_37_BOARD_STRAP) & CR37_VIEW_FLAG_STRAP) ? TRUE : FALSE;
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS && hw->RevisionId == 0) {
        hw->RevisionId = ReadIndexedRegister(view, REGISTER_CLASS_CR_SR2A_04, CR4_82_REVISION);
        hw->AdapterInfo.RevisionId = static_cast<uint8_t>(hw->RevisionId);
    }
    hw->HardwareRevision = hw->RevisionId;
    hw->SimulatorMode = ReadRegistryDword(view, u"VKTDW_CModelNRQOnPWY", 0);
    VIEW_FLAGS_RESULT flags = ComputeViewFlags(hw->DeviceId, hw->HardwareRevision, hw->SubsystemId,
                                               hw->SubsystemVendorId, cr37Flag, hw->SimulatorMode != 0);
    view->ViewFlags = flags.ViewFlags;
    USHORT id = hw->DeviceId;
    if (id == 0x8E45 || (id >= 0x8E47 && id <= 0x8E4C) || id == 0x8E4F || id == 0x900F)
        hw->PanelScalingWord = 1;
    hw->MultiGEnabled = ReadMultiGEnabled() ? 1 : 0;
    if (hw->MultiGEnabled)
        view->ViewFlags |= 0x200000;
    LinkPartnerAdapter(view);
    // The registry gets the revision as the chip row reports it; the BIOS emulation keeps the chip's own.
    WriteRegistryNumber(view, u"HardwareRevision", flags.WrittenRevision);

    // Video memory is write-combined unless the chip asks otherwise.
    hw->FrameBufferMapFlags = (view->ViewFlags & 0x200) ? 0 : MAP_FLAG_WRITE_COMBINED;

    // Registry strings; the legacy ROM mapping is no longer needed.
    const char* chipName = ChipAdapterName(row, hw->SubsystemId);
    WriteHardwareInformation(view, chipName, false);
    UnmapLegacyRanges(view, hw);

    // Bus type: a strap on the AGP families, PCI Express on the simulator and the two BIOS families.
    if (IsAgpFamily(view->ChipFamily))
        hw->BusType = (ReadCrtc(hw, CR_36_BUS_STRAP) & CR36_AGP) ? 1 : 0;
    else if (view->ChipFamily == CHIP_FAMILY_SIMULATOR || IsBiosEngineFamily(view->ChipFamily))
        hw->BusType = 2;

    // The BIOS emulation.
    if (!CreateBiosEmulation(view)) {
        RestoreCrtcState(hw);
        return AbandonHardwareExtension(view, INIT_FAILED);
    }

    // Additional modes, memory controller, memory and clocks.
    LoadAdditionalModeSettings(view);
    if (hw->BusType == 2)
        ReadMemoryControllerConfig(view);
    InitMemoryClocks(view);

    // The second-BIOS family: CR71 bits 0 and 1 behind SR2A bit 2.
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
        WriteSequencer(hw, SR_2A_BANK_SELECT, ReadSequencer(hw, SR_2A_BANK_SELECT) | SR2A_CR_BANK_4);
        WriteCrtc(hw, CR_71_OUTPUT_CONTROL, ReadCrtc(hw, CR_71_OUTPUT_CONTROL) | CR71_START_BITS);
        WriteSequencer(hw, SR_2A_BANK_SELECT, ReadSequencer(hw, SR_2A_BANK_SELECT) & ~SR2A_CR_BANK_4);
    }

    // AGP registers and bus mastering.
    if (hw->BusType != 1) {
        view->ViewFlags &= ~0x2000u;
    } else {
        hw->AgpRegisters[0] = ReadMmio(hw, R_008080_AGP_CONFIG);
        hw->AgpRegisters[1] = ReadMmio(hw, R_008080_AGP_CONFIG + 4);
        hw->AgpRegisters[2] = ReadMmio(hw, R_008080_AGP_CONFIG + 8);
        auto* command = reinterpret_cast<USHORT*>(hw->MmioBase + 0x8004);
        USHORT value = READ_REGISTER_USHORT(command);
        if (!(value & 0x4))
            WRITE_REGISTER_USHORT(command, static_cast<USHORT>(value | 0x4));
    }
    WriteRegistryNumber(view, u"XferRateAGP", hw->AgpRegisters[2] & 7);
    WriteRegistryNumber(view, u"VideoBusType", hw->BusType);

    // A posted engine chip leaves GART access off; the CRTC index goes back to what it was.
    if (hw->AdapterEnabledAtStart && IsEngineChipType(hw->ChipType))
        DisableGartAccess(view);
    WriteVgaPort(hw, VGA_PORT_CR_INDEX, hw->SavedCrtcIndex);

    // The second view, a copy of the first.
    if (hw->OsVersionCode >= 0x501) {
        ULONG samm = ReadRegistryDword(view, u"SupportSAMM", 0);
        if (hw->MultiGEnabled)
            samm = 0;
        if (samm) {
            VIEW_EXTENSION* second = SecondViewOf(view);
            std::memcpy(static_cast<void*>(second), view, sizeof *second);
            second->ViewIndex = 1;
            second->HwDeviceExtension = hw;
            second->CbiosContext = view->CbiosContext;
            hw->SecondView = second;
            hw->DualViewEnabled = 1;
            WriteHardwareInformation(second, chipName, true);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- release
void ReleaseAdapterResources(VIEW_EXTENSION* view) {
    VIEW_EXTENSION* second = SecondViewOf(view);
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw) {
        if (hw->ImageNotifyRoutine) {
            PsRemoveLoadImageNotifyRoutine(hw->ImageNotifyRoutine);
            hw->ImageNotifyRoutine = nullptr;
        }
        if (hw->ProcessNotifyRoutine) {
            PsSetCreateProcessNotifyRoutine(hw->ProcessNotifyRoutine, TRUE);
            hw->ProcessNotifyRoutine = nullptr;
        }
        for (VIEW_EXTENSION* v : {view, second})
            if (v->ViewTimer.Initialized)
                KeCancelTimer(&v->ViewTimer);
        ReleaseUserMemoryMappings(view);
        // The aperture's user regions, the system-memory window, the page map and the table mapping.
        ReleaseAperture(view);
        // Every process's mapping of the fence page goes before the page itself.
        ReleaseFencePageMappings(view);

        // The HDMI audio work (its buffer, DPC object and region mapping) before the register window goes.
        HdmiReleaseModule(view);
        FreePool(hw->CachedModeTable);
        hw->CachedModeTable = nullptr;
        FreeSharedBufferTable(hw);
        for (VIEW_EXTENSION* v : {view, second}) {
            if (v == second && v->ModeList == view->ModeList)
                v->ModeList = nullptr;
            if (v == second && v->CurrentModeEntry == view->CurrentModeEntry)
                v->CurrentModeEntry = nullptr;
            FreePool(v->ModeList);
            FreePool(v->CurrentModeEntry);
            v->ModeList = nullptr;
            v->ModeCount = 0;
            v->CurrentModeEntry = nullptr;
        }
        FreePool(hw->ReentryMutex);
        FreePool(hw->HardwareMutex);
        hw->ReentryMutex = hw->HardwareMutex = nullptr;
        for (PVOID& buffer : hw->DisplayWorkBuffers) {
            FreePool(buffer);
            buffer = nullptr;
        }
        FreePool(hw->DisplayTable);
        FreePool(hw->AcpiChildList);
        hw->DisplayTable = hw->AcpiChildList = nullptr;
        if (hw->ReserveBlock) {
            FreeContiguousMemory(view, hw->ReserveBlock, 0xC00000, MmCached);
            hw->ReserveBlock = nullptr;
        }

        if (hw->CbiosCreated && hw->CbiosContext)
            CbiosCallDestroy(hw->CbiosContext);
        hw->CbiosCreated = 0;

        UnmapAdapterRegisters(view);
        // Mappings of a start that failed before (or while) the windows were mapped.
        if (hw->FrameBufferVirtual) {
            UnmapPhysicalRange(view, hw->FrameBufferVirtual);
            hw->FrameBufferVirtual = nullptr;
        }
        if (hw->CursorBuffer[0]) {
            UnmapPhysicalRange(view, hw->CursorBuffer[0]);
            hw->CursorBuffer[0] = hw->CursorBuffer[1] = hw->CursorBuffer[2] = nullptr;
        }
        if (hw->MmioBase) {
            UnmapPhysicalRange(view, hw->MmioBase);
            hw->MmioBase = nullptr;
        }
        UnmapLegacyRanges(view, hw);
        UnlinkPartnerAdapter(hw);
    }

    if (view->FencePageVirtual)
        FreeContiguousMemory(view, view->FencePageVirtual, FENCE_PAGE_BYTES, MmCached);
    for (VIEW_EXTENSION* v : {view, second}) {
        v->FencePageVirtual = nullptr;
        v->FencePagePhysical.QuadPart = 0;
        v->FrameBufferVirtual = nullptr;
    }

    CBIOS_CONTEXT* bios = hw ? hw->CbiosContext : view->CbiosContext;
    if (bios)
        FreeContiguousMemory(view, bios, sizeof(CBIOS_CONTEXT), MmCached);
    if (hw)
        hw->CbiosContext = nullptr;
    view->CbiosContext = second->CbiosContext = nullptr;

    if (hw)
        FreeContiguousMemory(view, hw, sizeof(HW_DEVICE_EXTENSION), MmCached);
    view->HwDeviceExtension = second->HwDeviceExtension = nullptr;
}

// ---------------------------------------------------------------- start
NTSTATUS DxgkDdiStartDevice(PVOID context, DXGK_START_INFO* startInfo, DXGKRNL_INTERFACE* iface, ULONG* sourceCount,
                            ULONG* childCount) {
    (void)startInfo;
    if (!context || !iface || !sourceCount || !childCount)
        return STATUS_INVALID_PARAMETER;
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    VIEW_EXTENSION* second = SecondViewOf(view);
    if (view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER; // started already

    // One source and two children until the children are counted; keep the kernel's interface and the
    // device information.
    *sourceCount = 1;
    *childCount = 2;
    std::memcpy(&view->DxgkInterface, iface, sizeof view->DxgkInterface);
    if (view->DxgkInterface.DxgkCbGetDeviceInformation)
        view->DxgkInterface.DxgkCbGetDeviceInformation(view->DxgkInterface.DeviceHandle, &view->DeviceInfo);

    // The fence page.
    auto* fence = static_cast<UCHAR*>(AllocateBelow4G(view, FENCE_PAGE_BYTES, 0x4000, 0x4000));
    if (!fence)
        return STATUS_INSUFFICIENT_RESOURCES;
    view->FencePageVirtual = fence;
    view->FencePagePhysical = GetPhysicalAddress(fence);
    std::memset(fence, 0, FENCE_PAGE_BYTES);
    const ULONG marker = 0xDEADBEEF;
    std::memcpy(fence + 12, &marker, sizeof marker);
    std::memcpy(fence + 28, &marker, sizeof marker);

    // View 1 shares the kernel interface and the fence page.
    std::memcpy(&second->DxgkInterface, &view->DxgkInterface, sizeof second->DxgkInterface);
    second->FencePageVirtual = view->FencePageVirtual;
    second->FencePagePhysical = view->FencePagePhysical;
    WriteRegistryNumber(view, u"SupportSAMM", 1);

    // The hardware extension; the first submission re-arms fences and interrupts.
    if (InitHardwareExtension(view) != 0) {
        ReleaseAdapterResources(view);
        return START_FAILED;
    }
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    hw->RearmPending = 1;
    ResetFenceTracking(hw);

    // The secondary of a linked pair stays as it is: the primary reaches its registers through it.
    if (!LoadDeviceSettings(view)) {
        if (!(hw->MultiGEnabled && !hw->AdapterEnabledAtStart))
            ReleaseAdapterResources(view);
        return START_FAILED;
    }

    // Map the registers, apply the chip's engine set-up and start the command engine.
    if (!MapAdapterRegisters(view)) {
        ReleaseAdapterResources(view);
        return START_FAILED;
    }
    ApplyChipEngineSetup(view);
    InitCommandEngine(view);

    // Count the children; two sources only with view 1 and two children.
    NTSTATUS status = QueryAcpiChildDevices(view, childCount);
    if (!NT_SUCCESS(status)) {
        ReleaseAdapterResources(view);
        return status;
    }
    hw->ChildCount = *childCount;
    // Source 1 needs a view of its own: two sources only when view 1 was made and there are two children.
    ULONG sources = (hw->SecondView && *childCount > 1) ? 2 : 1;
    *sourceCount = sources;
    hw->SourceCount = sources;
    return status;
}
