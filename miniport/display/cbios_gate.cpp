// The one gate through which the display services call the emulated video BIOS. The adapter has a single BIOS
// object, always reached through view 0; the gate decides whether the calling view is recorded in it, whether
// a failed call runs a second time, and whether a call is refused.
#include "miniport/cbios/cbios_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG kNoBackEnd = 2;
constexpr USHORT kFnSetMode = 0x4F02;
constexpr USHORT kCbiosGateFnOem = 0x4F14;
constexpr USHORT kOemSetActiveDevices = 0x8003;

USHORT Ax(const CBIOS_REG_PACKET* p) {
    return static_cast<USHORT>(p->Eax & 0xFFFF);
}
USHORT Bx(const CBIOS_REG_PACKET* p) {
    return static_cast<USHORT>(p->Ebx & 0xFFFF);
}

// View 0's BIOS object, or null before start-up has made one.
CBIOS_CONTEXT* PrimaryContext(const VIEW_EXTENSION* view) {
    const HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || !hw->OwnerView)
        return nullptr;
    return hw->OwnerView->CbiosContext;
}

} // namespace

BOOLEAN IsLocalCbiosCall(VIEW_EXTENSION* view, const CBIOS_REG_PACKET* packet) {
    if (!view->HwDeviceExtension->AdapterEnabledAtStart)
        return TRUE;
    if (Ax(packet) != kCbiosGateFnOem)
        return FALSE;
    const USHORT sub = Bx(packet);
    return (sub & 0xFF) == 0x07 && sub != 0x0007 && sub != 0x0107 && sub != 0x0207;
}

ULONG CallPrimaryCbios(VIEW_EXTENSION* view, CBIOS_REG_PACKET* packet) {
    CBIOS_CONTEXT* context = PrimaryContext(view);
    if (!context)
        return kNoBackEnd;
    return CbiosCallInt10(context, packet);
}

ULONG CallCbios(VIEW_EXTENSION* view, CBIOS_REG_PACKET* packet) {
    CBIOS_CONTEXT* context = PrimaryContext(view);
    if (!context || !packet)
        return kNoBackEnd;
    CbiosSetModeSetFlag(context, view->ModeSetFlag);

    ULONG retry = 0;
    if (view->ViewFlags & VIEW_FLAG_NEW_CBIOS) {
        // The new interface sets modes and active devices by other means.
        if (Ax(packet) == kFnSetMode || (Ax(packet) == kCbiosGateFnOem && Bx(packet) == kOemSetActiveDevices))
            return 0;
        retry = 1;
    }
    // Read on every call, so that a change takes effect at once. Only an exact DWORD counts.
    ULONG setting = 0;
    if (ReadRegistryParameter(view, u"VKTDW_UsingCBIOS", 0, CopyDwordRegistryValue, &setting) == 0)
        retry = setting;

    if (IsLocalCbiosCall(view, packet)) {
        CbiosSetCallingView(context, view);
        return CbiosCallInt10(context, packet);
    }
    if (retry) {
        // Kept in this frame: the BIOS may call the gate again while it runs.
        const CBIOS_REG_PACKET callerWords = *packet;
        ULONG result = CbiosCallInt10(context, packet);
        if (packet->Eax == CBIOS_FAILURE) {
            *packet = callerWords;
            return CallPrimaryCbios(view, packet);
        }
        return result;
    }
    return CallPrimaryCbios(view, packet);
}
