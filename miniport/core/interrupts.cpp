// The interrupt routine, the DPC and the vertical-blank interrupt control.
#include <cstring>

#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/submission.h"
#include "miniport/outputs/output_services.h"
#include "platform/kernel/hal_io.h"

namespace {

ULONG ReadRegister(const HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(hw->MmioBase + offset));
}

// Reports a vertical blank of the controller that shows `device`, when that is one known child.
void ReportVsync(VIEW_EXTENSION* view, ULONG device, ULONG scanoutRegister) {
    // With uid 0 there is no target to name, so neither the notification nor its DPC goes out.
    const ULONG target = DeviceBitToChildUid(device);
    if (target == 0)
        return;
    DXGKARGCB_NOTIFY_INTERRUPT_DATA data;
    std::memset(&data, 0, sizeof data);
    data.InterruptType = DXGK_INTERRUPT_CRTC_VSYNC;
    data.CrtcVsync.VidPnTargetId = target;
    // The address comes from the controller's own register, so the report carries what the
    // hardware holds at this moment.
    data.CrtcVsync.PhysicalAddress.QuadPart = ReadRegister(view->HwDeviceExtension, scanoutRegister);
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (cb.DxgkCbNotifyInterrupt)
        cb.DxgkCbNotifyInterrupt(cb.DeviceHandle, &data);
    // Notify first, then queue the DPC: DxgkDdiDpcRoutine follows up with DxgkCbNotifyDpc for the
    // report made here.
    if (cb.DxgkCbQueueDpc)
        cb.DxgkCbQueueDpc(cb.DeviceHandle);
}

} // namespace

BOOLEAN DxgkDdiInterruptRoutine(PVOID context, ULONG messageNumber) {
    (void)messageNumber;
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !view->HwDeviceExtension || !view->HwDeviceExtension->MmioBase)
        return FALSE;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    ULONG status = ReadRegister(hw, R_008504_INTERRUPT_STATUS);
    // The status is written back exactly as read, before the mask is applied, so bits outside
    // InterruptMask are written back too. An interrupt with only such bits ends in FALSE and
    // reaches none of the work below.
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(hw->MmioBase + R_008504_INTERRUPT_STATUS), status);
    status &= view->InterruptMask;
    if (!status)
        return FALSE;

    // VsyncInterruptEnabled gates only the report: while it is 0, a vertical blank that passes the
    // mask is still claimed and still reaches the fence check.
    if ((status & (INTERRUPT_VSYNC_IGA1 | INTERRUPT_VSYNC_IGA2)) && view->VsyncInterruptEnabled) {
        if (status & INTERRUPT_VSYNC_IGA1)
            ReportVsync(view, hw->Iga1Device, R_0081C0_FLIP0_START);
        if ((status & INTERRUPT_VSYNC_IGA2) && hw->BothIgasActive)
            ReportVsync(view, hw->Iga2Device, R_0081B0_FLIP1_START);
    }

    if (status & INTERRUPT_HOT_PLUG) {
        // Child-status queries change the mask outside the interrupt lock: toggle it atomically.
        // InterlockedXor answers the mask as it was before the toggle.
        const LONG before = InterlockedXor(reinterpret_cast<volatile LONG*>(&hw->ConnectedDevices),
                                           static_cast<LONG>(HOT_PLUG_DEVICE_BIT));
        // Example: with the bit clear before, the XOR sets it, so the child is reported connected;
        // with the bit set before, it is reported disconnected.
        const ULONG now = static_cast<ULONG>(before) ^ HOT_PLUG_DEVICE_BIT;
        DXGK_CHILD_STATUS child;
        std::memset(&child, 0, sizeof child);
        child.Type = StatusConnection;
        child.ChildUid = DeviceBitToChildUid(HOT_PLUG_DEVICE_BIT);
        child.HotPlug.Connected = (now & HOT_PLUG_DEVICE_BIT) ? TRUE : FALSE;
        CbIndicateChildStatus(view, &child);
    }

    // Runs for every interrupt that passes the mask, whatever its source.
    CheckFenceProgress(view);
    return TRUE;
}

void DxgkDdiDpcRoutine(PVOID context) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view)
        return;
    if (view->HwDeviceExtension && view->HwDeviceExtension->HdmiWorkPending)
        HdmiAudioDpcWork(view);
    // The graphics kernel is notified whether or not HDMI work was pending.
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (cb.DxgkCbNotifyDpc)
        cb.DxgkCbNotifyDpc(cb.DeviceHandle);
}

// Changes only the flag that DxgkDdiInterruptRoutine tests; no register is touched. The type is
// checked before the adapter, so another type gives STATUS_NOT_IMPLEMENTED even with a null
// adapter.
NTSTATUS DxgkDdiControlInterrupt(HANDLE adapter, DXGK_INTERRUPT_TYPE type, BOOLEAN enable) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (type != DXGK_INTERRUPT_CRTC_VSYNC)
        return STATUS_NOT_IMPLEMENTED;
    if (!view)
        return STATUS_INVALID_PARAMETER;
    view->VsyncInterruptEnabled = enable ? 1 : 0;
    return STATUS_SUCCESS;
}
