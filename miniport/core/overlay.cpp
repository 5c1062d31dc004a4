// The overlay switch: the miniport's overlay entry points only turn the streams (overlay) engine of the
// controller that shows the overlay on and off; the user-mode driver programs the overlay itself.
#include "miniport/core/display_control.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/timeout_power.h"
#include "platform/dxgk/display_records.h"

namespace {

// Streams registers: the control word and its companions, the enable bit in CR67 and the busy bit in CR33.
constexpr ULONG STREAMS_KEEP_DUAL = 0xF000FFFF;
constexpr ULONG STREAMS_SET_DUAL = 0x1800000;
constexpr ULONG STREAMS_KEEP_SINGLE = 0xFFFFF000;
constexpr ULONG STREAMS_SET_SINGLE = 0x180;
constexpr UCHAR STREAMS_ENABLED = 0x04;
constexpr UCHAR STREAMS_BUSY = 0x04;

ULONG OverlayController(const HW_DEVICE_EXTENSION* hw) {
    return hw->DualViewEnabled ? CONTROLLER_2 : CONTROLLER_1;
}

// SR26 with the controller's bank in the low nibble, the upper nibble kept.
void SelectOverlayBank(VIEW_EXTENSION* view, ULONG controller) {
    const UCHAR sr26 = ReadSequencerStable(view, SR_26_CRTC_SELECT);
    const UCHAR bank = controller == CONTROLLER_2 ? BANK_SELECT_CONTROLLER_2 : 0;
    WriteSequencerWord(view, SR_26_CRTC_SELECT, static_cast<UCHAR>((sr26 & ~BANK_SELECT_CONTROLLER_MASK) | bank));
}

// Waits (at most STREAMS_IDLE_TIMEOUT of platform time) for the engine and then the streams engine to go idle.
bool WaitStreamsIdle(VIEW_EXTENSION* view) {
    if (!WaitEngineIdle(view))
        return false;
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    while (WaitStreamsStatusClear(view)) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        if (now.QuadPart - start.QuadPart > STREAMS_IDLE_TIMEOUT)
            return false;
        KeStallExecutionProcessor(100);
    }
    return true;
}

VIEW_EXTENSION* OverlayView(HANDLE adapter) {
    VIEW_EXTENSION* view = ViewForSource(adapter, 0);
    return view && view->HwDeviceExtension ? view : nullptr;
}

// Switches the overlay controller's streams engine on or off; a wait that gives up leaves it as it is.
NTSTATUS SwitchStreams(VIEW_EXTENSION* view, bool on) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG controller = OverlayController(hw);
    HardwareMutexGuard lock(hw);
    NTSTATUS status = STATUS_SUCCESS;
    SelectOverlayBank(view, controller);
    const UCHAR enable = ReadCrtcStable(view, CR_67_COLOUR_DEPTH);
    if (((enable & STREAMS_ENABLED) != 0) != on) {
        if (WaitStreamsIdle(view)) {
            SelectOverlayBank(view, controller);
            const UCHAR now = ReadCrtcStable(view, CR_67_COLOUR_DEPTH);
            WriteCrtcWord(view, CR_67_COLOUR_DEPTH,
                          static_cast<UCHAR>(on ? now | STREAMS_ENABLED : now & ~STREAMS_ENABLED));
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    SelectOverlayBank(view, CONTROLLER_1);
    return status;
}

} // namespace

void SetStreamsControl(VIEW_EXTENSION* view) {
    const ULONG value = ReadWindowRegister(view, R_008190_OVERLAY_CONTROL);
    if (view->HwDeviceExtension->DualViewEnabled) {
        WriteWindowRegister(view, R_008190_OVERLAY_CONTROL, (value & STREAMS_KEEP_DUAL) | STREAMS_SET_DUAL);
        WriteWindowRegister(view, R_008210_OVERLAY1_WINDOW_SIZE, 0);
    } else {
        WriteWindowRegister(view, R_008190_OVERLAY_CONTROL, (value & STREAMS_KEEP_SINGLE) | STREAMS_SET_SINGLE);
        WriteWindowRegister(view, R_0081FC_OVERLAY0_WINDOW_SIZE, 0);
    }
}

ULONG WaitStreamsStatusClear(VIEW_EXTENSION* view) {
    SelectControllerBank(view, OverlayController(view->HwDeviceExtension));
    const UCHAR status = ReadCrtcStable(view, CR_33_STREAMS_STATUS);
    SelectControllerBank(view, CONTROLLER_1);
    return (status & STREAMS_BUSY) ? 1 : 0;
}

NTSTATUS DxgkDdiCreateOverlay(HANDLE adapter, DXGKARG_CREATEOVERLAY* args) {
    VIEW_EXTENSION* view = OverlayView(adapter);
    if (!view || !args)
        return STATUS_INVALID_PARAMETER;
    {
        HardwareMutexGuard lock(view->HwDeviceExtension);
        SetStreamsControl(view);
    }
    const NTSTATUS status = SwitchStreams(view, true);
    if (!NT_SUCCESS(status))
        return status;
    args->hOverlay = adapter;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyOverlay(HANDLE overlay) {
    VIEW_EXTENSION* view = OverlayView(overlay);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = SwitchStreams(view, false);
    if (!NT_SUCCESS(status))
        return status;
    HardwareMutexGuard lock(view->HwDeviceExtension);
    SetStreamsControl(view);
    return STATUS_SUCCESS;
}
