// Scan-out: the primary's address and pitch word written to the display controllers on every flip and mode
// change, a source shown or blanked, the scan line, the fixed topology answer, and the gamma ramp of an
// active present path.
#include <cstring>
#include <initializer_list>

#include "miniport/core/allocations.h"
#include "miniport/core/display_control.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/timeout_power.h"
#include "miniport/display/display_services.h"
#include "platform/dxgk/display_records.h"
#include "shared/register_classes.h"

namespace {

// Scan-out registers of the two controllers: address, flip control, pitch word.
struct ScanoutRegisters {
    ULONG address, flipControl, pitch;
};
constexpr ScanoutRegisters kScanout[2] = {{R_0081C0_FLIP0_START, R_0081C4_FLIP0_CONTROL, R_0081C8_SCANOUT0_PITCH},
                                          {R_0081B0_FLIP1_START, R_0081B4_FLIP1_CONTROL, R_0081B8_SCANOUT1_PITCH}};
constexpr ULONG FLIP_IMMEDIATE_CONTROL = 0xC0000000;
constexpr ULONG FLIP_ON_VSYNC_ADDRESS = 0x80000000; // the address takes effect at the next vertical blank
// Pitch word of a tiled primary: the tiled flag, the pitch in 128-byte units from bit 5, the 32-bit flag.
constexpr ULONG PITCH_TILED = 0x80000000;
constexpr ULONG PITCH_32BPP = 0x40000000;
constexpr ULONG PITCH_UNIT_BYTES = 128;
constexpr ULONG PITCH_UNIT_SHIFT = 5;

// Scan line: CR34 bit 3 is the vertical blank; the counters.
constexpr UCHAR DISPLAY_IN_VBLANK = 0x08;
constexpr ULONG SCANLINE_MASK = 0x7FF;

// Gamma.
constexpr ULONG GAMMA_FEATURE = 0x100000;
constexpr NTSTATUS STATUS_GAMMA_NOT_SUPPORTED = NTSTATUS(0xC01E0348);
constexpr NTSTATUS STATUS_NO_RECOMMENDED_TOPOLOGY = NTSTATUS(0xC01E031A);
constexpr ULONG GAMMA_ENTRIES = 256;
// The set-one-controller's-ramp request of the gamma code: command, reserved, depth (-1 current), save flag,
// controller (1 first, other second), then 256 entries 0x00RRGGBB.
constexpr ULONG GAMMA_SET_CONTROLLER_RAMP = 4;
constexpr ULONG GAMMA_CURRENT_DEPTH = 0xFFFFFFFF;
constexpr ULONG GAMMA_FIRST_CONTROLLER = 1;
constexpr ULONG GAMMA_SECOND_CONTROLLER = 2;
struct GAMMA_RAMP_REQUEST {
    ULONG Command;
    ULONG Reserved;
    ULONG Depth;
    ULONG Save;
    ULONG Controller;
    ULONG Entries[GAMMA_ENTRIES];
};
static_assert(sizeof(GAMMA_RAMP_REQUEST) == 1044);

// The view of a source the adapter has, or null (the graphics kernel's source ids are checked here).
VIEW_EXTENSION* SourceView(HANDLE adapter, ULONG sourceId) {
    VIEW_EXTENSION* view = ViewForSource(adapter, sourceId);
    if (!view || !view->HwDeviceExtension || sourceId >= view->HwDeviceExtension->SourceCount)
        return nullptr;
    return view;
}

ULONG ViewController(const VIEW_EXTENSION* view) {
    return view->OnIga2 ? CONTROLLER_2 : CONTROLLER_1;
}

void WriteScanout(VIEW_EXTENSION* view, ULONG controller, ULONG address, ULONG pitch) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    hw->ScanoutAddressShadow[controller] = address;
    hw->ScanoutPitchShadow[controller] = pitch;
    WriteWindowRegister(view, kScanout[controller].address, address);
    WriteWindowRegister(view, kScanout[controller].pitch, pitch);
}

} // namespace

ULONG ScanoutPitchWord(const DRIVER_ALLOCATION* primary) {
    if (!primary->Tiled)
        return primary->PitchBytes;
    const ULONG units = (primary->PitchBytes + PITCH_UNIT_BYTES - 1) / PITCH_UNIT_BYTES;
    return PITCH_TILED | units << PITCH_UNIT_SHIFT | (primary->BitsPerPixel == 32 ? PITCH_32BPP : 0);
}

// The allocation controller `controller` scans from now on (null: none known), from `offset` bytes into it.
void NoteScanned(HW_DEVICE_EXTENSION* hw, ULONG controller, const DRIVER_ALLOCATION* allocation, ULONG offset) {
    KIRQL irql;
    KeAcquireSpinLock(&hw->ScanoutLock, &irql);
    hw->ScannedAllocation[controller] = allocation;
    hw->ScannedOffset[controller] = offset;
    KeReleaseSpinLock(&hw->ScanoutLock, irql);
}

// The bytes a controller reads from its start for a frame of `width` x `height` pixels of `pixelBytes` each at the
// pitch word it holds: its rows (whole rows of tiles when tiled), each at least a row of the mode long, as a row wider
// than the pitch is still read whole.
static uint64_t ModeFrameBytes(ULONG pitchWord, ULONG width, ULONG height, ULONG pixelBytes) {
    if (width == 0 || height == 0)
        return 0;
    const uint64_t pitch = ScanoutPitchBytes(pitchWord);
    const uint64_t row = uint64_t{width} * (pixelBytes ? pixelBytes : SCANOUT_WIDEST_PIXEL_BYTES);
    return ScanoutRowsRead(pitchWord, height) * (pitch > row ? pitch : row);
}

// Whether controller `c` scans, from where its start lies, an allocation that holds the whole frame of `view`'s
// committed mode. A controller whose scanned allocation is not known (none set yet, or it was destroyed) holds
// nothing. Under ScanoutLock.
static bool ScanHoldsFrame(const HW_DEVICE_EXTENSION* hw, ULONG c, const VIEW_EXTENSION* view) {
    const DRIVER_ALLOCATION* scanned = hw->ScannedAllocation[c];
    if (!scanned)
        return false;
    const ULONG resolution = view->CommittedResolution;
    const uint64_t frame =
        ModeFrameBytes(hw->ScanoutPitchShadow[c], resolution >> 16, resolution & 0xFFFFu, view->CommittedPixelBytes);
    return uint64_t{hw->ScannedOffset[c]} + frame <= scanned->AllocationSize;
}

// Whether every controller in `controllers` (bit c: controller c) scans an allocation that holds `view`'s frame.
// Under ScanoutLock.
static bool ScansHoldFrame(const HW_DEVICE_EXTENSION* hw, ULONG controllers, const VIEW_EXTENSION* view) {
    for (ULONG c = 0; c < 2; ++c)
        if ((controllers & (1u << c)) && !ScanHoldsFrame(hw, c, view))
            return false;
    return true;
}

void ReleaseScanoutHolds(VIEW_EXTENSION* adapterView) {
    HW_DEVICE_EXTENSION* hw = adapterView ? adapterView->HwDeviceExtension : nullptr;
    if (!hw)
        return;
    VIEW_EXTENSION* show[2] = {};
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&hw->ScanoutLock, &irql);
    for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView}) {
        if (!v || !v->ScanoutHeldBlank || !v->CommittedResolution ||
            !ScansHoldFrame(hw, ScanoutControllers(v, v->OnIga2 != 0), v))
            continue;
        v->ScanoutHeldBlank = 0;
        if (!v->SourceHidden)
            show[count++] = v;
    }
    KeReleaseSpinLock(&hw->ScanoutLock, irql);
    for (ULONG i = 0; i < count; ++i)
        ShowSource(show[i]);
}

void ProgramScanoutAddress(VIEW_EXTENSION* view, const DXGKARG_SETVIDPNSOURCEADDRESS* args) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // An immediate flip switches at once; any other waits for the vertical blank through the address flag.
    const bool immediate = args->Flags.FlipImmediate != 0;
    for (const ScanoutRegisters& r : kScanout)
        WriteWindowRegister(view, r.flipControl, immediate ? FLIP_IMMEDIATE_CONTROL : 0);
    const ULONG flag = immediate ? 0 : FLIP_ON_VSYNC_ADDRESS;
    view->ScanoutPitchWord = ScanoutPitchWord(static_cast<const DRIVER_ALLOCATION*>(args->hAllocation));

    if (hw->DualViewEnabled) {
        // Each view's controller shows that view's primary.
        for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView}) {
            if (!v || !v->ScanoutAddressSet)
                continue;
            WriteScanout(v, ViewController(v), flag | ULONG(v->ScanoutAddress), v->ScanoutPitchWord);
            NoteScanned(hw, ViewController(v), v->PrimaryAllocation, 0);
        }
        return;
    }
    WriteScanout(view, CONTROLLER_1, flag | ULONG(view->ScanoutAddress), view->ScanoutPitchWord);
    NoteScanned(hw, CONTROLLER_1, view->PrimaryAllocation, 0);
    if (hw->BothIgasActive) { // clone: controller 2 shows the same picture
        WriteScanout(view, CONTROLLER_2, hw->ScanoutAddressShadow[CONTROLLER_1], hw->ScanoutPitchShadow[CONTROLLER_1]);
        NoteScanned(hw, CONTROLLER_2, view->PrimaryAllocation, 0);
    }
}

void NoteFlipPatched(const VIEW_EXTENSION* view, ULONG controller, const DRIVER_ALLOCATION* allocation, ULONG offset) {
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (hw && controller < 2)
        NoteScanned(hw, controller, allocation, offset);
}

ULONG ScanoutControllers(const VIEW_EXTENSION* view, bool onIga2) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->DualViewEnabled)
        return 1u << (onIga2 ? CONTROLLER_2 : CONTROLLER_1);
    return 1u << CONTROLLER_1 | (hw->BothIgasActive ? 1u << CONTROLLER_2 : 0);
}

void HoldScanoutForMode(VIEW_EXTENSION* view, ULONG controllers) {
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || !view->CommittedResolution)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&hw->ScanoutLock, &irql);
    if (!ScansHoldFrame(hw, controllers, view))
        view->ScanoutHeldBlank = 1;
    const bool held = view->ScanoutHeldBlank != 0;
    KeReleaseSpinLock(&hw->ScanoutLock, irql);
    if (held)
        BlankSource(view);
}

void MoveScanoutOff(VIEW_EXTENSION* adapterView, const DRIVER_ALLOCATION* allocation) {
    HW_DEVICE_EXTENSION* hw = adapterView ? adapterView->HwDeviceExtension : nullptr;
    if (!hw || !allocation)
        return;
    // The view whose picture each controller shows: with dual view the view with a mode driving it, else source 0's
    // view (on controller 1, and on controller 2 too in clone mode).
    VIEW_EXTENSION* shows[2] = {};
    if (hw->DualViewEnabled) {
        for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView})
            if (v && v->CommittedResolution)
                shows[ViewController(v)] = v;
    } else {
        shows[CONTROLLER_1] = shows[CONTROLLER_2] = SourceView(adapterView, 0);
    }
    // Under the lock: which controllers scan the allocation, and where each goes instead. A primary being destroyed
    // is no primary to go back to.
    VIEW_EXTENSION* back[2] = {};
    bool blank[2] = {};
    KIRQL irql;
    KeAcquireSpinLock(&hw->ScanoutLock, &irql);
    for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView})
        if (v && v->PrimaryAllocation == allocation)
            v->PrimaryAllocation = nullptr;
    for (ULONG c = 0; c < 2; ++c) {
        if (hw->ScannedAllocation[c] != allocation)
            continue;
        hw->ScannedAllocation[c] = nullptr;
        VIEW_EXTENSION* v = shows[c];
        // A source with no mode committed shows nothing: nothing to move.
        if (!v || !v->CommittedResolution)
            continue;
        if (v->PrimaryAllocation && v->ScanoutAddressSet) {
            back[c] = v;
            hw->ScannedAllocation[c] = v->PrimaryAllocation;
            hw->ScannedOffset[c] = 0;
        } else {
            blank[c] = true;
            v->ScanoutHeldBlank = 1;
        }
    }
    KeReleaseSpinLock(&hw->ScanoutLock, irql);
    // Back to the primary at once (the allocation's memory is freed next), or the source blanked.
    for (ULONG c = 0; c < 2; ++c) {
        if (back[c]) {
            WriteWindowRegister(back[c], kScanout[c].flipControl, FLIP_IMMEDIATE_CONTROL);
            WriteScanout(back[c], c, ULONG(back[c]->ScanoutAddress), back[c]->ScanoutPitchWord);
        } else if (blank[c]) {
            BlankSource(shows[c]);
        }
    }
}

NTSTATUS DxgkDdiSetVidPnSourceAddress(HANDLE adapter, const DXGKARG_SETVIDPNSOURCEADDRESS* args) {
    if (!args || !args->hAllocation)
        return STATUS_INVALID_PARAMETER;
    VIEW_EXTENSION* view = SourceView(adapter, args->VidPnSourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    view->ScanoutAddress = ULONGLONG(args->PrimaryAddress.QuadPart);
    view->PrimarySegmentId = args->PrimarySegment;
    view->ScanoutAddressSet = 1;
    {
        HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
        KIRQL irql;
        KeAcquireSpinLock(&hw->ScanoutLock, &irql);
        view->PrimaryAllocation = static_cast<const DRIVER_ALLOCATION*>(args->hAllocation);
        KeReleaseSpinLock(&hw->ScanoutLock, irql);
    }
    ProgramScanoutAddress(view, args);
    // A primary that cannot hold the frame of the mode committed on the source leaves it blanked; one that can shows a
    // source held blank again.
    HoldScanoutForMode(view, ScanoutControllers(view, view->OnIga2 != 0));
    ReleaseScanoutHolds(view);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiSetVidPnSourceVisibility(HANDLE adapter, const DXGKARG_SETVIDPNSOURCEVISIBILITY* args) {
    if (!args)
        return STATUS_INVALID_PARAMETER;
    VIEW_EXTENSION* view = SourceView(adapter, args->VidPnSourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    // A source held blank stays so until a source address gives it a primary that holds its frame.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    KIRQL irql;
    KeAcquireSpinLock(&hw->ScanoutLock, &irql);
    view->SourceHidden = args->Visible ? 0 : 1;
    const bool held = view->ScanoutHeldBlank != 0;
    KeReleaseSpinLock(&hw->ScanoutLock, irql);
    if (args->Visible && held)
        return STATUS_SUCCESS;
    const ULONG shown = args->Visible ? ShowSource(view) : BlankSource(view);
    return shown ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS DxgkDdiGetScanLine(HANDLE adapter, DXGKARG_GETSCANLINE* args) {
    VIEW_EXTENSION* view = SourceView(adapter, 0);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Without dual view controller 1 shows the picture; with it the target's device picks the controller of
    // the view whose path ends there.
    ULONG controller = CONTROLLER_1;
    if (hw->DualViewEnabled) {
        const ULONG device = ChildUidToDeviceBit(args->VidPnTargetId);
        bool found = false;
        for (VIEW_EXTENSION* v : {hw->OwnerView, hw->SecondView}) {
            if (v && device && v->VidPnTargetDevice == device) {
                controller = ViewController(v);
                found = true;
                break;
            }
        }
        if (!found)
            return STATUS_INVALID_PARAMETER;
    }

    const bool family11 = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS;
    HardwareMutexGuard lock(hw);
    SelectControllerBank(view, controller);
    const UCHAR status = ReadCrtcStable(view, CR_34_DISPLAY_STATUS);
    if (status & DISPLAY_IN_VBLANK) {
        args->InVerticalBlank = TRUE;
        args->ScanLine = 0;
    } else {
        args->InVerticalBlank = FALSE;
        if (controller == CONTROLLER_1) {
            const ULONG counter = G_031B84_FIRST_LINE(ReadWindowRegister(view, R_031B84_SCANLINE));
            args->ScanLine = family11 ? counter : counter & SCANLINE_MASK;
        } else {
            args->ScanLine = family11 ? G_031B80_SECOND_LINE(ReadWindowRegister(view, R_031B80_FIFO_OCCUPANCY))
                                      : G_031B84_SECOND_LINE(ReadWindowRegister(view, R_031B84_SCANLINE));
        }
    }
    SelectControllerBank(view, CONTROLLER_1);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE, const DXGKARG_RECOMMENDVIDPNTOPOLOGY*) {
    return STATUS_NO_RECOMMENDED_TOPOLOGY;
}

NTSTATUS DxgkDdiUpdateActiveVidPnPresentPath(HANDLE adapter, const DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH* args) {
    if (!args)
        return STATUS_INVALID_PARAMETER;
    const D3DKMDT_VIDPN_PRESENT_PATH& path = args->VidPnPresentPathInfo;
    VIEW_EXTENSION* view = SourceView(adapter, path.VidPnSourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const D3DDDI_GAMMARAMP_TYPE type = path.GammaRamp.Type;
    if (type != D3DDDI_GAMMARAMP_DEFAULT && type != D3DDDI_GAMMARAMP_RGB256x3x16)
        return STATUS_SUCCESS;
    // Gamma needs the adapter's support and a mode with a direct-colour look-up table.
    if (!(hw->FeatureCapabilities & GAMMA_FEATURE) || view->CurrentMode.Request.BitsPerPixel == 8)
        return STATUS_GAMMA_NOT_SUPPORTED;

    if (type == D3DDDI_GAMMARAMP_DEFAULT) {
        hw->FeatureEnables |= GAMMA_FEATURE;
        ApplyGamma(view);
        return STATUS_SUCCESS;
    }
    const D3DDDI_GAMMA_RAMP_RGB256x3x16* ramp = path.GammaRamp.Data.pRgb256x3x16;
    if (!ramp || path.GammaRamp.DataSize < sizeof *ramp)
        return STATUS_INVALID_PARAMETER;
    if (!(hw->FeatureEnables & GAMMA_FEATURE)) {
        hw->FeatureEnables |= GAMMA_FEATURE;
        ApplyGamma(view);
    }
    GAMMA_RAMP_REQUEST request{};
    request.Command = GAMMA_SET_CONTROLLER_RAMP;
    request.Depth = GAMMA_CURRENT_DEPTH;
    request.Controller = path.VidPnSourceId == 1 ? GAMMA_SECOND_CONTROLLER : GAMMA_FIRST_CONTROLLER;
    for (ULONG i = 0; i < GAMMA_ENTRIES; ++i)
        request.Entries[i] = ULONG(ramp->Red[i] >> 8) << 16 | ULONG(ramp->Green[i] >> 8) << 8 | ramp->Blue[i] >> 8;
    const ULONG result = ProgramGammaRamp(view, &request, sizeof request, nullptr, 0);
    return result == 0 ? STATUS_SUCCESS : Win32ErrorToNtStatus(result);
}
