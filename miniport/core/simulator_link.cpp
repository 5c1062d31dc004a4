// The kernel side of the hardware-simulator link: three named synchronization events the driver and the
// simulator process hand control back and forth with, and views of physical memory mapped into the simulator.
//
// A view is mapped only in simulator mode and only of the adapter's own frame buffer or aperture window: the
// request comes from a user-mode process, and any other physical range would be memory that is not the
// adapter's.
#include <cstring>

#include "miniport/core/kernel_services.h"

namespace {

constexpr ULONG CMODEL_EVENT_COUNT = 3;
constexpr ULONG SIMULATOR_MODE = 5;
// One second, relative, in 100 ns units; event 0 is waited for up to an hour of such waits.
constexpr LONGLONG CMODEL_WAIT_UNIT = -10000000;
constexpr ULONG CMODEL_EVENT0_WAITS = 3600;
constexpr ULONG VIEW_READWRITE_NOCACHE = 0x404;

const WCHAR* const CMODEL_EVENT_NAMES[CMODEL_EVENT_COUNT] = {
    u"\\BaseNamedObjects\\Tz_CMODEL2Driver",
    u"\\BaseNamedObjects\\Tz_Driver2CMODEL",
    u"\\BaseNamedObjects\\Tz_CMODEL_STOP",
};
const char* const CMODEL_EVENT_SHORT_NAMES[CMODEL_EVENT_COUNT] = {"Tz_CMODEL2Driver", "Tz_Driver2CMODEL",
                                                                  "Tz_CMODEL_STOP"};

// The events, driver-wide: the object and the handle of each.
KEVENT* g_CModelEvents[CMODEL_EVENT_COUNT];
HANDLE g_CModelEventHandles[CMODEL_EVENT_COUNT];

bool SimulatorLinkInside(ULONGLONG first, ULONGLONG bytes, ULONGLONG base, ULONGLONG size) {
    return size != 0 && first >= base && bytes <= size && first - base <= size - bytes;
}

} // namespace

BOOLEAN CModelCreateEvents(VIEW_EXTENSION* view) {
    (void)view;
    for (ULONG i = 0; i < CMODEL_EVENT_COUNT; ++i) {
        // An event the link already holds is kept (its handle would otherwise be lost) and reset.
        if (!g_CModelEvents[i]) {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, CMODEL_EVENT_NAMES[i]);
            HANDLE handle = nullptr;
            g_CModelEvents[i] = IoCreateSynchronizationEvent(&name, &handle);
            g_CModelEventHandles[i] = g_CModelEvents[i] ? handle : nullptr;
        }
        if (g_CModelEvents[i])
            KeClearEvent(g_CModelEvents[i]);
        DbgPrint("%s Event %s\n", CMODEL_EVENT_SHORT_NAMES[i], g_CModelEvents[i] ? "Created" : "Failed");
    }
    return TRUE;
}

void CModelSignalEvent(VIEW_EXTENSION* view, ULONG eventIndex) {
    if (eventIndex >= CMODEL_EVENT_COUNT || !g_CModelEvents[eventIndex])
        return;
    SignalSyncEvent(view, g_CModelEvents[eventIndex]);
}

BOOLEAN CModelWaitEvent(VIEW_EXTENSION* view, ULONG eventIndex) {
    (void)view;
    if (eventIndex >= CMODEL_EVENT_COUNT)
        return FALSE;
    KEVENT* event = g_CModelEvents[eventIndex];
    if (!event) {
        DbgPrint("CModelWaitEvent: Error\n");
        return TRUE;
    }
    const ULONG waits = eventIndex == 0 ? CMODEL_EVENT0_WAITS : 1;
    NTSTATUS status = STATUS_TIMEOUT;
    for (ULONG i = 0; i < waits && status == STATUS_TIMEOUT; ++i) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = CMODEL_WAIT_UNIT;
        status = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
    }
    if (status == STATUS_SUCCESS) {
        KeClearEvent(event);
        return FALSE;
    }
    // A timeout, and a wait that ended in an error, both answer TRUE: the simulator did not signal.
    DbgPrint(status == STATUS_TIMEOUT ? "CModelWaitEvent: Timeout\n" : "CModelWaitEvent: Error\n");
    return TRUE;
}

void CModelCloseSections(VIEW_EXTENSION* view) {
    (void)view;
    for (ULONG i = 0; i < CMODEL_EVENT_COUNT; ++i) {
        if (g_CModelEventHandles[i])
            ZwClose(g_CModelEventHandles[i]);
        g_CModelEventHandles[i] = nullptr;
        g_CModelEvents[i] = nullptr;
    }
}

NTSTATUS MapShareMemory(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG* size, PVOID* userAddress) {
    if (!view || !view->HwDeviceExtension || !size || !userAddress || *size == 0)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    *userAddress = nullptr;
    if (hw->SimulatorMode != SIMULATOR_MODE)
        return STATUS_ACCESS_DENIED;
    // Only the adapter's frame buffer or its aperture window.
    const ULONGLONG first = ULONGLONG(physical.QuadPart);
    const ULONGLONG apertureBytes = ULONGLONG(view->DeviceInfo.AgpApertureSize) > (ULONGLONG(hw->ApertureSizeMb) << 20)
                                        ? ULONGLONG(view->DeviceInfo.AgpApertureSize)
                                        : ULONGLONG(hw->ApertureSizeMb) << 20;
    if (!SimulatorLinkInside(first, *size, ULONGLONG(hw->FrameBufferPhysical.QuadPart), hw->VideoMemorySize) &&
        !SimulatorLinkInside(first, *size, ULONGLONG(view->DeviceInfo.AgpApertureBase.QuadPart), apertureBytes))
        return STATUS_ACCESS_DENIED;

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\PhysicalMemory");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE section = nullptr;
    NTSTATUS status = ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    PVOID base = nullptr;
    SIZE_T viewSize = *size;
    LARGE_INTEGER offset;
    offset.QuadPart = physical.QuadPart;
    status = ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, *size, &offset, &viewSize, ViewUnmap, 0,
                                VIEW_READWRITE_NOCACHE);
    if (NT_SUCCESS(status)) {
        *userAddress = base;
        *size = ULONG(viewSize);
    } else {
        DbgPrint("MapShareMemory: ZwMapViewOfSection failed.\n");
    }
    ZwClose(section);
    return status;
}

NTSTATUS CModelUnmapSection(VIEW_EXTENSION* view, PVOID address) {
    (void)view;
    return ZwUnmapViewOfSection(NtCurrentProcess(), address);
}
