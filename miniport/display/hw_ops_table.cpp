// The per-view table of display hardware operations, filled once at start for the chip.
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

// Fills the view's table of function pointers in two passes: first the slots that do not depend on
// the chip, then the TV encoder and aperture slots picked by chip type. A registry value read
// afterwards can swap three aperture slots for software versions, so that step must stay after the
// chip branch or its choice would be overwritten. The bandwidth table of the same view is
// installed last, and its pointer is the result. Request handlers reach the hardware through these
// slots, so the table has to be filled before they run.
constexpr ULONG kSimulatorMode = 5;

// The operations every chip shares (slots 0-19 and 27-59 but 10 and 52-56, which the chip decides).
void FillCommonSlots(DISPLAY_HW_OPS& ops) {
    ops.pfnSetDevicePowerState = SetDevicePowerState;
    ops.pfnSetVbeMode = SetVbeMode;
    ops.pfnSaveDisplayRegisters = SaveDisplayRegisters;
    ops.pfnQueryOutputDevice = QueryOutputDevice;
    ops.pfnQueryChildState = QueryChildState;
    ops.pfnBuildOutputRecords = BuildOutputRecords;
    ops.pfnConfigureDisplayDevices = ConfigureDisplayDevices;
    ops.pfnSetTvType = SetTvType;
    ops.pfnGetTvType = GetTvType;
    ops.pfnGetTvStandardMask = GetTvStandardMask;
    ops.pfnSelectTvTimingParameters = SelectTvTimingParameters;
    ops.pfnRestoreTvEncoderRegisters = RestoreTvEncoderRegisters;
    ops.pfnRestoreTvSequencerState = RestoreTvSequencerState;
    // The reserved slot gets a real function that answers 0, so a call through it does nothing and
    // reports success.
    ops.pfnReserved = ReturnSuccess;
    ops.pfnSaveTvEncoderRegisters = SaveTvEncoderRegisters;
    ops.pfnSaveTvSequencerState = SaveTvSequencerState;
    ops.pfnUpdateActiveDeviceFlags = UpdateActiveDeviceFlags;
    ops.pfnSetVideoParameters = SetVideoParameters;
    ops.pfnGetVideoParameters = GetVideoParameters;
    // These slots are cleared explicitly, so a caller can test them for null whatever the table
    // held before.
    for (auto& unused : ops.pfnUnused)
        unused = nullptr;
    ops.pfnGetRefreshRate = GetRefreshRate;
    ops.pfnSetRefreshRate = SetRefreshRate;
    ops.pfnGetTvOverscan = GetTvOverscan;
    ops.pfnGetTvOverscanFlag = GetTvOverscanFlag;
    ops.pfnSetTvOutput = SetTvOutput;
    ops.pfnGetTvOutput = GetTvOutput;
    ops.pfnGetPanelSize = GetPanelSize;
    ops.pfnQueryPanelScalingSetting = QueryPanelScalingSetting;
    ops.pfnUpdateCenterExpandMode = UpdateCenterExpandMode;
    ops.pfnSetPanelScaling = SetPanelScaling;
    ops.pfnQueryPanelScaling = QueryPanelScaling;
    ops.pfnQueryCbiosSetting = QueryCbiosSetting;
    ops.pfnGetTvFilter = GetTvFilter;
    ops.pfnQueryCbiosDeviceData = QueryCbiosDeviceData;
    ops.pfnSetCbiosSetting = SetCbiosSetting;
    ops.pfnGetTvSharpness = GetTvSharpness;
    ops.pfnGetTvLevelCount = GetTvLevelCount;
    ops.pfnGetTvAdjustmentRange = GetTvAdjustmentRange;
    ops.pfnSetTvFilter = SetTvFilter;
    ops.pfnSetClockFrequency = SetClockFrequency;
    ops.pfnGetClockFrequency = GetClockFrequency;
    ops.pfnSetTvOverscan = SetTvOverscan;
    ops.pfnSetTvSharpness = SetTvSharpness;
    ops.pfnGetTvPictureSetting = GetTvPictureSetting;
    ops.pfnSetTvPictureSetting = SetTvPictureSetting;
    ops.pfnGetDeviceCapability = GetDeviceCapability;
    ops.pfnGetDeviceLimits = GetDeviceLimits;
    ops.pfnDetectMemoryConfiguration = DetectMemoryConfiguration;
}

// The graphics-aperture set (every chip but the simulated engine).
void FillGartAperture(DISPLAY_HW_OPS& ops) {
    ops.pfnInitAperture = InitGartAperture;
    ops.pfnAllocateUserAperturePages = AllocateUserAperturePages;
    ops.pfnFreeUserAperturePages = FreeUserAperturePages;
    ops.pfnMapAperturePages = MapGartPages;
    ops.pfnUnmapAperturePages = UnmapGartPages;
}

// The software-aperture set (the simulated engine).
void FillSoftwareAperture(DISPLAY_HW_OPS& ops) {
    // Only init, map and unmap differ from the graphics-aperture set; the two user-page slots hold
    // the same functions in both.
    ops.pfnInitAperture = InitSoftwareAperture;
    ops.pfnAllocateUserAperturePages = AllocateUserAperturePages;
    ops.pfnFreeUserAperturePages = FreeUserAperturePages;
    ops.pfnMapAperturePages = MapAperturePagesFromMdl;
    ops.pfnUnmapAperturePages = UnmapAperturePages;
}

} // namespace

ULONG ReturnSuccess(VIEW_EXTENSION*) {
    return 0;
}

// Expects a view whose extension is already allocated, and writes the table in place. A chip type
// that matches neither named engine takes the last branch, so a new chip gets the basic TV encoder
// and the graphics aperture unless it is given a case here.
BANDWIDTH_OPS* InstallDisplayHwOps(VIEW_EXTENSION* view, ULONG chipType) {
    DISPLAY_HW_OPS& ops = view->DisplayHwOps;
    FillCommonSlots(ops);
    if (chipType == CHIP_TYPE_GART_ENGINE) {
        ops.pfnProgramTvEncoder = ProgramTvEncoder;
        FillGartAperture(ops);
    } else if (chipType == CHIP_TYPE_SIMULATED_ENGINE) {
        ops.pfnProgramTvEncoder = ProgramTvEncoder;
        FillSoftwareAperture(ops);
    } else {
        ops.pfnProgramTvEncoder = ProgramTvEncoderBasic;
        FillGartAperture(ops);
    }

    // Simulator mode replaces the aperture's set-up and page mapping, whatever the chip. The value is a DWORD;
    // any other length counts as missing.
    ULONG simulator = 0;
    // A nonzero result means the read failed; the variable is then set back to 0, so a failed read
    // cannot switch simulator mode on.
    if (ReadRegistryParameter(view, u"VKTDW_CModelNRQOnPWY", 0, CopyDwordRegistryValue, &simulator) != 0)
        simulator = 0;
    if (simulator == kSimulatorMode) {
        // The user-page slots need no change, since both aperture sets fill them alike. Mapping
        // here goes to the contiguous variant, not the MDL variant that the simulated engine was
        // given above.
        ops.pfnInitAperture = InitSoftwareAperture;
        ops.pfnMapAperturePages = MapAperturePagesContiguous;
        ops.pfnUnmapAperturePages = UnmapAperturePages;
    }

    return InstallBandwidthOps(&view->BandwidthOps);
}
