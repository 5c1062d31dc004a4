/*
 * Wraps the kernel and graphics-kernel calls the miniport uses for memory, locking, events, DPCs,
 * callbacks, configuration space and files, turning raised exceptions and absent callbacks into
 * plain failure values. The largest part serves user-memory requests: MapMemoryToUser obtains a
 * kernel range, locks and maps it into the calling process through an MDL, and records it in the
 * adapter's UserMemoryMappings table. That table is the authority for undoing the work, whether
 * one mapping is given back or all are released together. Graphics-kernel calls go through the
 * view's DxgkInterface with its DeviceHandle. The file routines are reached from outside through
 * the table GetFileOps fills.
 */
#include "miniport/core/kernel_services.h"

#include <cstring>

// ---------------------------------------------------------------- memory
PVOID AllocatePool(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
    return ExAllocatePoolWithTag(type, bytes, tag);
}

// Null is ignored. Tag 0 lets a block be freed without knowing the tag it was allocated with.
void FreePool(PVOID block) {
    if (block)
        ExFreePoolWithTag(block, 0);
}

PVOID AllocateContiguousMemory(VIEW_EXTENSION* view, SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                               PHYSICAL_ADDRESS boundary, MEMORY_CACHING_TYPE cache) {
    (void)view;
    if (static_cast<int>(cache) >= MmMaximumCacheType)
        return nullptr;
    return MmAllocateContiguousMemorySpecifyCache(bytes, lowest, highest, boundary, cache);
}

// Size and cache type must be those of the allocation. The type test mirrors
// AllocateContiguousMemory, which hands out nothing for the types refused here.
void FreeContiguousMemory(VIEW_EXTENSION* view, PVOID address, SIZE_T bytes, MEMORY_CACHING_TYPE cache) {
    (void)view;
    if (static_cast<int>(cache) >= MmMaximumCacheType)
        return;
    MmFreeContiguousMemorySpecifyCache(address, bytes, cache);
}

PHYSICAL_ADDRESS GetPhysicalAddress(PVOID address) {
    return MmGetPhysicalAddress(address);
}

// Subtracting 1 first keeps exact multiples unchanged: 1 and 4096 give 4096, 4097 gives 8192. Zero
// and values above 0xFFFFF000 wrap to 0, so callers must exclude them beforehand.
ULONG RoundUpToPage(ULONG bytes) {
    return ((bytes - 1) & ~0xFFFu) + 4096;
}

PVOID MapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE cache) {
    return MmMapIoSpace(physical, bytes, cache);
}

void UnmapIoSpace(PVOID address, SIZE_T bytes) {
    MmUnmapIoSpace(address, bytes);
}

// The MDL stands alone, tied to no IRP. It only describes the range until its pages are locked.
PMDL AllocateMdl(PVOID address, ULONG bytes) {
    return IoAllocateMdl(address, bytes, FALSE, FALSE, nullptr);
}

void FreeMdl(PMDL mdl) {
    IoFreeMdl(mdl);
}

// Fills in only the header; the page-frame entries behind it are left to the caller, whose block
// must have room for them.
void InitMdlHeader(PMDL mdl, PVOID address, ULONG bytes) {
    auto a = reinterpret_cast<uintptr_t>(address);
    ULONG offset = static_cast<ULONG>(a & 0xFFF);
    // Counts the pages touched, not just the bytes: address 0x1FF0 with 0x20 bytes has offset
    // 0xFF0 and gives (0xFF0 + 0x20 + 0xFFF) >> 12 = 2, because the range crosses a page boundary.
    ULONG pages = (offset + bytes + 4095) >> 12;
    mdl->Next = nullptr;
    mdl->Size = static_cast<CSHORT>(pages * sizeof(ULONG_PTR) + sizeof(MDL));
    mdl->MdlFlags = 0;
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~uintptr_t(0xFFF));
    mdl->ByteOffset = offset;
    mdl->ByteCount = bytes;
}

// MmProbeAndLockPages reports failure by raising an exception, not by a return value. Without the
// handler a bad range would bring the system down; here it becomes FALSE, and the pages are not
// locked.
BOOLEAN ProbeAndLockPagesForAccess(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
    __try {
        MmProbeAndLockPages(mdl, mode, operation);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return FALSE;
    }
    return TRUE;
}

// IoModifyAccess locks the pages for both reading and writing.
BOOLEAN ProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode) {
    return ProbeAndLockPagesForAccess(mdl, mode, IoModifyAccess);
}

void UnlockPages(PMDL mdl) {
    MmUnlockPages(mdl);
}

// A failed user-mode mapping raises an exception, while a failed kernel-mode one returns null;
// callers see null for both. A user-mode mapping lands in the process that is current at the call.
PVOID MapLockedPagesToUser(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache) {
    __try {
        return MmMapLockedPagesSpecifyCache(mdl, mode, cache, nullptr, FALSE, HighPagePriority);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return nullptr;
    }
}

void UnmapLockedPages(PVOID address, PMDL mdl) {
    MmUnmapLockedPages(address, mdl);
}

// A user address means something only in the process it was mapped in, so the unmapping has to run
// in that address space: directly when the owner is current, otherwise attached to it.
void UnmapLockedPagesInProcess(HANDLE ownerProcessId, PVOID address, PMDL mdl) {
    if (ownerProcessId == PsGetCurrentProcessId()) {
        MmUnmapLockedPages(address, mdl);
        return;
    }
    PEPROCESS process = nullptr;
    // An owner that can no longer be found leaves no address space to attach to, so the call does
    // nothing.
    if (!NT_SUCCESS(PsLookupProcessByProcessId(ownerProcessId, &process)))
        return;
    KAPC_STATE state;
    KeStackAttachProcess(process, &state);
    MmUnmapLockedPages(address, mdl);
    KeUnstackDetachProcess(&state);
    // Drops the reference PsLookupProcessByProcessId took; it must last until the thread has
    // detached.
    ObDereferenceObject(process);
}

// Describes, locks, then maps the buffer into the current process. Each failure undoes the earlier
// steps in reverse order and leaves *mdlOut null. On success the caller owns the MDL and needs it
// to undo the mapping.
PVOID MapBufferToUserSpace(PVOID kernelBuffer, ULONG bytes, PMDL* mdlOut) {
    *mdlOut = nullptr;
    PMDL mdl = AllocateMdl(kernelBuffer, bytes);
    if (!mdl) {
        DbgPrint("MapBufferToUserSpace failed to allocate MDL!\n");
        return nullptr;
    }
    if (!ProbeAndLockPages(mdl, KernelMode)) {
        FreeMdl(mdl);
        return nullptr;
    }
    PVOID user = MapLockedPagesToUser(mdl, UserMode, MmCached);
    if (!user) {
        UnlockPages(mdl);
        FreeMdl(mdl);
        return nullptr;
    }
    *mdlOut = mdl;
    return user;
}

// Undoes MapBufferToUserSpace in reverse order. It does not attach to another process, so it must
// run in the one that holds the mapping. With a null address the MDL is left alone as well.
void UnmapBufferFromUserSpace(PVOID userAddress, PMDL mdl) {
    if (!userAddress)
        return;
    MmUnmapLockedPages(userAddress, mdl);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// The result may describe fewer bytes than asked for, so callers must check the MDL's byte count
// as well as null. The pages are not mapped anywhere yet.
PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T bytes) {
    return MmAllocatePagesForMdl(low, high, skip, bytes);
}

// MmFreePagesFromMdl gives back the pages but not the MDL that describes them, hence the second
// call.
void FreeMdlPages(PMDL mdl) {
    MmFreePagesFromMdl(mdl);
    ExFreePoolWithTag(mdl, 0);
}

// ---------------------------------------------------------------- user-memory requests
// A physical range a request may name: inside the adapter's register window or its video memory.
static bool AdapterOwnsRange(const HW_DEVICE_EXTENSION* hw, uint64_t start, uint64_t bytes) {
    // The test subtracts instead of adding start and bytes, so it cannot wrap. With base
    // 0xE0000000 and length 0x1000000, start 0xE0FFF000 with 0x1000 bytes fits (0xFFF000 <=
    // 0xFFF000), but with 0x2000 bytes it does not (0xFFF000 > 0xFFE000). A range of length 0
    // matches nothing.
    auto inside = [&](uint64_t base, uint64_t length) {
        return length != 0 && start >= base && bytes <= length && start - base <= length - bytes;
    };
    return inside(static_cast<uint64_t>(hw->RegisterRangeStart.QuadPart), hw->RegisterRangeLength) ||
           inside(static_cast<uint64_t>(hw->FrameBufferPhysical.QuadPart), hw->VideoMemorySize);
}

// Finds a slot without claiming it. MapMemoryToUser fills it only after everything has succeeded,
// so its failure paths have no slot to give back.
static USER_MEMORY_MAPPING* FreeMappingSlot(HW_DEVICE_EXTENSION* hw) {
    for (auto& m : hw->UserMemoryMappings)
        if (!m.InUse)
            return &m;
    return nullptr;
}

// The flag must tell how the kernel address was obtained, as the two sources have different
// release calls. MmCached matches the type MapMemoryToUser allocates with.
static void ReleaseKernelSide(VIEW_EXTENSION* view, PVOID kernel, ULONG size, bool contiguous) {
    if (contiguous)
        FreeContiguousMemory(view, kernel, size, MmCached);
    else
        UnmapIoSpace(kernel, size);
}

// Maps fresh memory (physical address 0) or part of the adapter's own ranges into the calling
// process. NO_ERROR means the slot is recorded and the Out fields are filled; on failure nothing
// stays mapped and Out is not written.
ULONG MapMemoryToUser(VIEW_EXTENSION* view, USER_MEMORY_REQUEST* request) {
    if (!request || request->In.Size == 0)
        return ERROR_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw)
        return ERROR_INVALID_PARAMETER;
    // The inputs are taken before any Out field is written, so they hold even if the two halves
    // share storage.
    ULONG callerWord = request->In.CallerWord;
    ULONG ioSpace = request->In.IoSpace;
    ULONG physical = request->In.PhysicalAddress;
    // Larger sizes would wrap to 0 in RoundUpToPage: 0xFFFFF001 becomes 0xFFFFF000 + 0x1000. The
    // rounded size is used from here on, for the range check, the mapping, the record and the
    // answer.
    if (request->In.Size > 0xFFFFF000u)
        return ERROR_INVALID_PARAMETER;
    ULONG size = RoundUpToPage(request->In.Size);
    USER_MEMORY_MAPPING* slot = FreeMappingSlot(hw);
    if (!slot)
        return ERROR_NOT_ENOUGH_MEMORY;

    PVOID kernel = nullptr;
    bool contiguous = physical == 0;
    if (contiguous) {
        PHYSICAL_ADDRESS low{}, high{}, boundary{};
        // Keeps the fresh block below 4 GB.
        high.QuadPart = 0xFFFFFFFF;
        kernel = AllocateContiguousMemory(view, size, low, high, boundary, MmCached);
        if (!kernel)
            return ERROR_NOT_ENOUGH_MEMORY;
    } else {
        // Only the adapter's own ranges are ever mapped for a request.
        if (!AdapterOwnsRange(hw, physical, size))
            return ERROR_INVALID_PARAMETER;
        PHYSICAL_ADDRESS pa{};
        pa.QuadPart = physical;
        // A nonzero IoSpace selects an uncached mapping, zero a cached one.
        kernel = MapIoSpace(pa, size, ioSpace ? MmNonCached : MmCached);
        if (!kernel)
            return ERROR_NOT_ENOUGH_MEMORY;
    }

    PMDL mdl = nullptr;
    PVOID user = MapBufferToUserSpace(kernel, size, &mdl);
    if (!user) {
        // Only the kernel side is left to undo, as MapBufferToUserSpace has cleaned up after
        // itself. This exit returns an NTSTATUS value where the others return Win32 codes, so
        // callers should compare with NO_ERROR.
        ReleaseKernelSide(view, kernel, size, contiguous);
        return static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES);
    }
    *slot = USER_MEMORY_MAPPING{mdl, kernel, user, size, 1, static_cast<UCHAR>(contiguous), PsGetCurrentProcessId()};
    request->Out.Mdl = mdl;
    request->Out.Size = size;
    request->Out.KernelAddress = kernel;
    request->Out.CallerWord = callerWord;
    request->Out.IoSpace = ioSpace;
    request->Out.UserAddress = user;
    return NO_ERROR;
}

// The user mapping goes first, in its owner's address space, then the lock and the MDL, and last
// the memory itself, so no user address outlives the pages behind it. Clearing the record makes
// the slot free again.
static void ReleaseMapping(VIEW_EXTENSION* view, USER_MEMORY_MAPPING* m) {
    if (m->UserAddress) {
        UnmapLockedPagesInProcess(m->ProcessId, m->UserAddress, m->Mdl);
        UnlockPages(m->Mdl);
        FreeMdl(m->Mdl);
    }
    ReleaseKernelSide(view, m->KernelAddress, m->Size, m->Contiguous != 0);
    *m = USER_MEMORY_MAPPING{};
}

// Expects the Out fields as MapMemoryToUser filled them. CallerWord must be nonzero, though it is
// not compared with anything; the MDL and both addresses must match one slot in use.
ULONG UnmapMemoryFromUser(VIEW_EXTENSION* view, USER_MEMORY_REQUEST* request) {
    if (!request || request->Out.CallerWord == 0)
        return ERROR_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw)
        return ERROR_INVALID_PARAMETER;
    // The record comes back from the caller: act only on a mapping this adapter made, as it made it.
    for (auto& m : hw->UserMemoryMappings)
        if (m.InUse && m.Mdl == request->Out.Mdl && m.KernelAddress == request->Out.KernelAddress &&
            m.UserAddress == request->Out.UserAddress) {
            // Size, kind of memory and owning process come from the slot, not from the request.
            // The return must follow at once, as the slot is now cleared.
            ReleaseMapping(view, &m);
            return NO_ERROR;
        }
    return ERROR_INVALID_PARAMETER;
}

// Can run in any process, because ReleaseMapping attaches to each mapping's owner.
void ReleaseUserMemoryMappings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw)
        return;
    for (auto& m : hw->UserMemoryMappings)
        if (m.InUse)
            ReleaseMapping(view, &m);
}

// ---------------------------------------------------------------- synchronisation and timing
// One spin lock for the whole driver; the IRQL of its holder is kept in one variable, so it never nests.
static KSPIN_LOCK g_GlobalSpinLock;
// Belongs to the current holder of the lock: written on acquire and read on release. A second
// acquire by the holder would wait forever.
static KIRQL g_GlobalSpinLockIrql;

// Only flag 0 takes the lock. Another value prints a message and returns without it, and the
// caller is not told, so acquire and release must both pass 0.
void VIPAcquireSpinLock(ULONG flag) {
    if (flag != 0) {
        DbgPrint("VIPAcquireSpinLock wrong !!! \n");
        return;
    }
    // The holder runs at DISPATCH_LEVEL until the release, so it must not wait or touch pageable
    // memory.
    KeAcquireSpinLock(&g_GlobalSpinLock, &g_GlobalSpinLockIrql);
}

void VIPReleaseSpinLock(ULONG flag) {
    if (flag != 0) {
        DbgPrint("VIPReleaseSpinLock wrong !!! \n");
        return;
    }
    KeReleaseSpinLock(&g_GlobalSpinLock, g_GlobalSpinLockIrql);
}

// The operating-system code is 0x600 under this driver model, so the events are always the kernel's own.
void ResetSyncEvent(VIEW_EXTENSION* view, KEVENT* event) {
    (void)view;
    KeClearEvent(event);
}

void SignalSyncEvent(VIEW_EXTENSION* view, KEVENT* event) {
    (void)view;
    // No priority boost for the waiters, and no wait follows directly on this call.
    KeSetEvent(event, 0, FALSE);
}

// A KDPC must lie in nonpaged memory, which contiguous memory is; the upper limit of -1 allows any
// physical address. The routine is given a null context.
KDPC* CreateDpcObject(PKDEFERRED_ROUTINE routine) {
    PHYSICAL_ADDRESS low{}, high{}, boundary{};
    high.QuadPart = -1;
    auto* dpc = static_cast<KDPC*>(MmAllocateContiguousMemorySpecifyCache(sizeof(KDPC), low, high, boundary, MmCached));
    if (!dpc)
        return nullptr;
    KeInitializeDpc(dpc, routine, nullptr);
    return dpc;
}

void DeleteDpcObject(KDPC* dpc) {
    if (!dpc)
        return;
    // A DPC still queued is taken off before its memory goes, since the queue links through the
    // object itself. This does not wait for a routine that is already running.
    KeRemoveQueueDpc(dpc);
    MmFreeContiguousMemorySpecifyCache(dpc, sizeof(KDPC), MmCached);
}

void QuerySystemTime(LARGE_INTEGER* time) {
    KeQuerySystemTime(time);
}

// Other power events are ignored. For a power-source change, byte 0 becomes 0 on AC power and 1
// otherwise, and byte 1 becomes 1 to mark that the record has been written.
void PowerSourceCallback(PVOID record, PVOID argument1, PVOID argument2) {
    if (reinterpret_cast<ULONG_PTR>(argument1) != PO_CB_AC_STATUS)
        return;
    auto* bytes = static_cast<UCHAR*>(record);
    bytes[0] = argument2 ? 0 : 1;
    bytes[1] = 1;
}

// The record is handed to PowerSourceCallback as its context, so it must stay valid as long as the
// registration does.
BOOLEAN RegisterPowerStateCallback(PVOID* registration, UCHAR* powerSourceRecord) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT object = nullptr;
    // Create is FALSE: this opens the system's existing callback object and fails if there is
    // none. In that case *registration is left untouched.
    if (!NT_SUCCESS(ExCreateCallback(&object, &oa, FALSE, TRUE)))
        return FALSE;
    *registration = ExRegisterCallback(object, PowerSourceCallback, powerSourceRecord);
    return *registration != nullptr;
}

// ---------------------------------------------------------------- graphics-kernel callbacks
BOOLEAN CbQueueDpc(VIEW_EXTENSION* view) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return cb.DxgkCbQueueDpc ? cb.DxgkCbQueueDpc(cb.DeviceHandle) : FALSE;
}

NTSTATUS CbMapMemory(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG* length, ULONG flags, PVOID* address) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (!cb.DxgkCbMapMemory)
        return STATUS_UNSUCCESSFUL;
    // Without the write-combined flag the mapping is requested as cached. The length is only read,
    // never updated.
    MEMORY_CACHING_TYPE cache = (flags & MAP_FLAG_WRITE_COMBINED) ? MmWriteCombined : MmCached;
    return cb.DxgkCbMapMemory(cb.DeviceHandle, physical, *length, (flags & MAP_FLAG_IO_SPACE) ? TRUE : FALSE,
                              (flags & MAP_FLAG_USER) ? TRUE : FALSE, cache, address);
}

NTSTATUS CbUnmapMemory(VIEW_EXTENSION* view, PVOID address) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return cb.DxgkCbUnmapMemory ? cb.DxgkCbUnmapMemory(cb.DeviceHandle, address) : STATUS_UNSUCCESSFUL;
}

// Maps for kernel use, as the user flag is not passed. Failure becomes null, and the status is
// lost.
PVOID MapPhysicalRange(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG length, UCHAR ioSpace) {
    PVOID address = nullptr;
    if (!NT_SUCCESS(CbMapMemory(view, physical, &length, ioSpace ? MAP_FLAG_IO_SPACE : 0, &address)))
        return nullptr;
    return address;
}

void UnmapPhysicalRange(VIEW_EXTENSION* view, PVOID address) {
    CbUnmapMemory(view, address);
}

NTSTATUS CbQueryServices(VIEW_EXTENSION* view, DXGK_SERVICES service, INTERFACE* iface) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return cb.DxgkCbQueryServices ? cb.DxgkCbQueryServices(cb.DeviceHandle, service, iface) : STATUS_UNSUCCESSFUL;
}

NTSTATUS CbIndicateChildStatus(VIEW_EXTENSION* view, DXGK_CHILD_STATUS* status) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    return cb.DxgkCbIndicateChildStatus ? cb.DxgkCbIndicateChildStatus(cb.DeviceHandle, status) : STATUS_UNSUCCESSFUL;
}

// Answers the number of configuration-space bytes read. An absent callback and a failed read both
// give 0, so a caller should compare the result with the length it asked for.
ULONG CbReadDeviceSpace(VIEW_EXTENSION* view, ULONG ignored1, ULONG ignored2, PVOID buffer, ULONG offset,
                        ULONG length) {
    (void)ignored1;
    (void)ignored2;
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (!cb.DxgkCbReadDeviceSpace)
        return 0;
    ULONG bytes = 0;
    if (!NT_SUCCESS(cb.DxgkCbReadDeviceSpace(cb.DeviceHandle, DXGK_WHICHSPACE_CONFIG, buffer, offset, length, &bytes)))
        return 0;
    return bytes;
}

NTSTATUS CbWriteDeviceSpace(VIEW_EXTENSION* view, PVOID buffer, ULONG offset, ULONG length) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (!cb.DxgkCbWriteDeviceSpace)
        return STATUS_UNSUCCESSFUL;
    // The count of bytes written is dropped; only the status reaches the caller.
    ULONG bytes = 0;
    return cb.DxgkCbWriteDeviceSpace(cb.DeviceHandle, DXGK_WHICHSPACE_CONFIG, buffer, offset, length, &bytes);
}

// ---------------------------------------------------------------- kernel file operations
// Runs an operation on the path converted to a counted wide string (opened without regard to case).
template <class Fn> static NTSTATUS WithWidePath(const char* path, Fn&& fn) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, path);
    UNICODE_STRING wide{};
    // TRUE makes the conversion allocate the wide buffer, which is freed below whatever fn
    // answers. The object attributes point into it, so fn must not keep them.
    NTSTATUS status = RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE);
    if (!NT_SUCCESS(status))
        return status;
    OBJECT_ATTRIBUTES oa;
    // A kernel handle works in any process context and cannot be used from user mode.
    InitializeObjectAttributes(&oa, &wide, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    status = fn(&oa);
    RtlFreeUnicodeString(&wide);
    return status;
}

static NTSTATUS KmCreateFile(HANDLE* handle, const char* path, ULONG overwrite, ULONG optionFlag) {
    if (!handle || !path)
        return STATUS_INVALID_PARAMETER;
    return WithWidePath(path, [&](OBJECT_ATTRIBUTES* oa) -> NTSTATUS {
        IO_STATUS_BLOCK iosb{};
        ULONG options = optionFlag ? 0x21 : 0x20;
        // Both dispositions create a missing file. An existing one is emptied with overwrite set
        // and kept without it.
        NTSTATUS status =
            ZwCreateFile(handle, GENERIC_WRITE | SYNCHRONIZE, oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
                         FILE_SHARE_WRITE, overwrite ? FILE_OVERWRITE_IF : FILE_OPEN_IF, options, nullptr, 0);
        if (!NT_SUCCESS(status))
            return status;
        // Writes go behind whatever the file already holds.
        FILE_STANDARD_INFORMATION standard{};
        IO_STATUS_BLOCK queried{};
        if (NT_SUCCESS(
                ZwQueryInformationFile(*handle, &queried, &standard, sizeof standard, FileStandardInformation))) {
            // After an overwrite the end is 0, so writing starts at the beginning. If the query
            // fails the file stays open and the position is not moved.
            FILE_POSITION_INFORMATION position{};
            position.CurrentByteOffset = standard.EndOfFile;
            IO_STATUS_BLOCK moved{};
            ZwSetInformationFile(*handle, &moved, &position, sizeof position, FilePositionInformation);
        }
        // Success answers how the file was reached, such as FILE_OPENED (1) or FILE_CREATED (2).
        // These pass NT_SUCCESS but do not equal STATUS_SUCCESS, so test with the macro.
        return static_cast<NTSTATUS>(iosb.Information);
    });
}

static NTSTATUS KmCloseFile(HANDLE handle) {
    return ZwClose(handle);
}

static NTSTATUS KmOpenFile(HANDLE* handle, const char* path) {
    if (!handle || !path)
        return STATUS_INVALID_PARAMETER;
    return WithWidePath(path, [&](OBJECT_ATTRIBUTES* oa) -> NTSTATUS {
        IO_STATUS_BLOCK iosb{};
        NTSTATUS status =
            ZwOpenFile(handle, GENERIC_READ | SYNCHRONIZE, oa, &iosb, FILE_SHARE_READ, FILE_SYNCHRONOUS_IO_NONALERT);
        if (!NT_SUCCESS(status))
            return status;
        // As in KmCreateFile, success is the Information value, FILE_OPENED (1), not 0.
        return static_cast<NTSTATUS>(iosb.Information);
    });
}

static NTSTATUS KmReadFile(HANDLE handle, PVOID buffer, ULONG length, ULONG* bytes) {
    if (!handle || !buffer || !length || !bytes)
        return STATUS_INVALID_PARAMETER;
    IO_STATUS_BLOCK iosb{};
    // With no offset given, the read starts at the handle's current position and moves it on, so
    // repeated calls walk through the file. The status block starts zeroed, so *bytes is 0 if the
    // call fails before filling it.
    NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, length, nullptr, nullptr);
    *bytes = static_cast<ULONG>(iosb.Information);
    return status;
}

static NTSTATUS KmWriteFile(HANDLE handle, const void* buffer, ULONG length, ULONG* bytes) {
    if (!handle || !buffer || !length || !bytes)
        return STATUS_INVALID_PARAMETER;
    IO_STATUS_BLOCK iosb{};
    // Also writes at the current position, which KmCreateFile has set to the end of the file;
    // successive writes follow one another.
    NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, length, nullptr, nullptr);
    *bytes = static_cast<ULONG>(iosb.Information);
    return status;
}

// The initialiser is positional, so its order must follow the fields of KM_FILE_OPS.
void GetFileOps(KM_FILE_OPS* ops) {
    *ops = KM_FILE_OPS{KmCreateFile, KmCloseFile, KmOpenFile, KmReadFile, KmWriteFile};
}
