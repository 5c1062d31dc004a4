// Creation and removal of the adapter context, the source-to-view rule and the register access modes.
#include "miniport/core/adapter_context.h"

#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/hal_io.h"

// Allocates and frees the two-view block whose address is the adapter handle, and selects how VGA
// registers are reached. View 0 leads the block, so one pointer serves as handle, view and pool
// address. The accessors InstallPortIoOps installs match only addresses VgaRegisterAddress forms
// in the same mode.
ULONG g_OsVersionCode;

NTSTATUS DxgkDdiAddDevice(PDEVICE_OBJECT physicalDeviceObject, PVOID* miniportDeviceContext) {
    (void)physicalDeviceObject;
    g_OsVersionCode = ORX_OS_VERSION_CODE;
    if (!miniportDeviceContext)
        return STATUS_INVALID_PARAMETER;
    *miniportDeviceContext = nullptr;
    auto* context = static_cast<ADAPTER_CONTEXT*>(AllocatePool(NonPagedPool, sizeof(ADAPTER_CONTEXT), ORX_POOL_TAG));
    if (!context)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing leaves HwDeviceExtension null, which DxgkDdiRemoveDevice takes as no start-up state
    // to release.
    std::memset(context, 0, sizeof(*context));
    context->View[1].ViewIndex = 1;
    *miniportDeviceContext = &context->View[0];
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRemoveDevice(PVOID miniportDeviceContext) {
    // An adapter kept after a refused start (the secondary of a linked pair) still holds its start-up state.
    auto* view = static_cast<VIEW_EXTENSION*>(miniportDeviceContext);
    // The release works through the view, which lies inside the block, so it must precede the
    // free.
    if (view && view->HwDeviceExtension)
        ReleaseAdapterResources(view);
    FreePool(miniportDeviceContext);
    return STATUS_SUCCESS;
}

VIEW_EXTENSION* ViewForSource(PVOID adapterHandle, ULONG sourceId) {
    if (!adapterHandle || sourceId > 1)
        return nullptr;
    return &static_cast<ADAPTER_CONTEXT*>(adapterHandle)->View[sourceId];
}

// MMIO forms with the slot signatures (the register accessors take volatile addresses).
static void MmioWriteUchar(UCHAR* a, UCHAR v) {
    WRITE_REGISTER_UCHAR(a, v);
}
static void MmioWriteUshort(USHORT* a, USHORT v) {
    WRITE_REGISTER_USHORT(a, v);
}
static void MmioWriteUlong(ULONG* a, ULONG v) {
    WRITE_REGISTER_ULONG(a, v);
}
static UCHAR MmioReadUchar(UCHAR* a) {
    return READ_REGISTER_UCHAR(a);
}
static USHORT MmioReadUshort(USHORT* a) {
    return READ_REGISTER_USHORT(a);
}

void InstallPortIoOps(HW_DEVICE_EXTENSION* hw, bool mmio) {
    if (mmio) {
        hw->PortIoOps = PORT_IO_OPS{MmioWriteUchar, MmioWriteUshort, MmioWriteUlong, MmioReadUchar, MmioReadUshort};
        // This base already includes the 0x8000 mirror offset; VgaRegisterAddress adds it itself
        // and takes the plain port number.
        hw->VgaRegisterBase = 0x83C0;
        hw->RegistersInMmio = 1;
    } else {
        // The 32-bit write slot is null here, so callers must not use it in port mode.
        hw->PortIoOps = PORT_IO_OPS{WRITE_PORT_UCHAR, WRITE_PORT_USHORT, nullptr, READ_PORT_UCHAR, READ_PORT_USHORT};
        hw->VgaRegisterBase = 0x3C0;
        hw->RegistersInMmio = 0;
    }
}

void* VgaRegisterAddress(const HW_DEVICE_EXTENSION* hw, ULONG port) {
    // Port 0x3C4 becomes MmioBase + 0x83C4 here; otherwise the pointer merely carries 0x3C4 and
    // must not be dereferenced.
    if (hw->RegistersInMmio)
        return hw->MmioBase + 0x8000 + port;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(port));
}
