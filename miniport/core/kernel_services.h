// The miniport core as the rest of the miniport reaches it: the layer over the kernel, the HAL and the graphics
// kernel's callbacks (each wrapper adds one guarantee: a tag, a guard, a cache-type check, an exception frame, a
// default, and otherwise passes through), the aperture operations, and through the headers below the adapter
// records, registry access, allocations, bandwidth operations, entry points and submission.
//
// The miniport core and the display services call each other both ways: the core runs the display services'
// start-up steps and call gate (miniport/display/display_services.h), and the display services call back into
// the core for the view records, the registry, the bandwidth operations and the aperture operations. The core
// and the emulated BIOS also call each other both ways: the core creates and calls the BIOS
// (miniport/cbios/cbios_services.h), and the BIOS calls back into the memory and mapping wrappers here.
#pragma once

#include "miniport/core/adapter_context.h"
#include "miniport/core/allocations.h"
#include "miniport/core/bandwidth.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/render_patch.h"
#include "miniport/core/submission.h"

// ---------------------------------------------------------------- memory
PVOID AllocatePool(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void FreePool(PVOID block); // null is ignored
PVOID AllocateContiguousMemory(VIEW_EXTENSION* view, SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                               PHYSICAL_ADDRESS boundary, MEMORY_CACHING_TYPE cache);
void FreeContiguousMemory(VIEW_EXTENSION* view, PVOID address, SIZE_T bytes, MEMORY_CACHING_TYPE cache);
PHYSICAL_ADDRESS GetPhysicalAddress(PVOID address);
ULONG RoundUpToPage(ULONG bytes);
PVOID MapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE cache);
void UnmapIoSpace(PVOID address, SIZE_T bytes);

PMDL AllocateMdl(PVOID address, ULONG bytes);
void FreeMdl(PMDL mdl);
void InitMdlHeader(PMDL mdl, PVOID address, ULONG bytes);
// FALSE when the pages could not be locked; the caller must not use the MDL's pages then.
BOOLEAN ProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode);
// The same for the access the caller needs (read-only buffers can be locked for reading).
BOOLEAN ProbeAndLockPagesForAccess(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void UnlockPages(PMDL mdl);
PVOID MapLockedPagesToUser(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache); // null on failure
void UnmapLockedPages(PVOID address, PMDL mdl);
void UnmapLockedPagesInProcess(HANDLE ownerProcessId, PVOID address, PMDL mdl);
PVOID MapBufferToUserSpace(PVOID kernelBuffer, ULONG bytes, PMDL* mdl);
void UnmapBufferFromUserSpace(PVOID userAddress, PMDL mdl);
PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T bytes);
void FreeMdlPages(PMDL mdl);

// The record of a user-memory request: the caller fills the "In" form, a successful map rewrites it into
// the "Out" form, which is what the unmap takes back.
struct USER_MEMORY_REQUEST {
    union {
        struct {
            ULONG CallerWord;
            ULONG IoSpace;
            ULONG Size;
            ULONG PhysicalAddress;
        } In;
        struct {
            PMDL Mdl;
            ULONG Size;
            PVOID KernelAddress;
            ULONG CallerWord;
            ULONG IoSpace;
            PVOID UserAddress;
        } Out;
    };
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(USER_MEMORY_REQUEST) == 24);
#endif

// 0, 87 (no record, size 0, a range the adapter does not own), 8 (no memory), or
// STATUS_INSUFFICIENT_RESOURCES when the mapping into the process fails.
ULONG MapMemoryToUser(VIEW_EXTENSION* view, USER_MEMORY_REQUEST* request);
// 0, or 87 for no record, a caller word of 0, or a record that does not describe a live mapping of this adapter.
ULONG UnmapMemoryFromUser(VIEW_EXTENSION* view, USER_MEMORY_REQUEST* request);
// Releases every user mapping the adapter still has (at stop).
void ReleaseUserMemoryMappings(VIEW_EXTENSION* view);

// ---------------------------------------------------------------- synchronisation and timing
void VIPAcquireSpinLock(ULONG flag);
void VIPReleaseSpinLock(ULONG flag);
void ResetSyncEvent(VIEW_EXTENSION* view, KEVENT* event);
void SignalSyncEvent(VIEW_EXTENSION* view, KEVENT* event);
KDPC* CreateDpcObject(PKDEFERRED_ROUTINE routine);
void DeleteDpcObject(KDPC* dpc);
void QuerySystemTime(LARGE_INTEGER* time);

// The power-source record: byte 0 = 0 on AC, 1 on battery; byte 1 = 1 once a change was reported.
BOOLEAN RegisterPowerStateCallback(PVOID* registration, UCHAR* powerSourceRecord);
void PowerSourceCallback(PVOID record, PVOID argument1, PVOID argument2);
inline constexpr ULONG_PTR PO_CB_AC_STATUS = 1;

// ---------------------------------------------------------------- graphics-kernel callbacks
inline constexpr ULONG MAP_FLAG_IO_SPACE = 0x1;
inline constexpr ULONG MAP_FLAG_USER = 0x2;
inline constexpr ULONG MAP_FLAG_WRITE_COMBINED = 0x8;

BOOLEAN CbQueueDpc(VIEW_EXTENSION* view);
NTSTATUS CbMapMemory(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG* length, ULONG flags, PVOID* address);
NTSTATUS CbUnmapMemory(VIEW_EXTENSION* view, PVOID address);
PVOID MapPhysicalRange(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG length, UCHAR ioSpace);
void UnmapPhysicalRange(VIEW_EXTENSION* view, PVOID address);
NTSTATUS CbQueryServices(VIEW_EXTENSION* view, DXGK_SERVICES service, INTERFACE* iface);
NTSTATUS CbIndicateChildStatus(VIEW_EXTENSION* view, DXGK_CHILD_STATUS* status);
ULONG CbReadDeviceSpace(VIEW_EXTENSION* view, ULONG ignored1, ULONG ignored2, PVOID buffer, ULONG offset, ULONG length);
NTSTATUS CbWriteDeviceSpace(VIEW_EXTENSION* view, PVOID buffer, ULONG offset, ULONG length);

// ---------------------------------------------------------------- kernel file operations
struct KM_FILE_OPS {
    NTSTATUS (*pfnCreateFile)(HANDLE* handle, const char* path, ULONG overwrite, ULONG optionFlag);
    NTSTATUS (*pfnCloseFile)(HANDLE handle);
    NTSTATUS (*pfnOpenFile)(HANDLE* handle, const char* path);
    NTSTATUS (*pfnReadFile)(HANDLE handle, PVOID buffer, ULONG length, ULONG* bytes);
    NTSTATUS (*pfnWriteFile)(HANDLE handle, const void* buffer, ULONG length, ULONG* bytes);
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KM_FILE_OPS) == 20);
#endif
void GetFileOps(KM_FILE_OPS* ops);

// ---------------------------------------------------------------- registry
// Query callback of ReadRegistryParameter: gets the value's data and length and answers 0 when it took them.
using REGISTRY_QUERY_CALLBACK = ULONG (*)(PVOID deviceContext, PVOID destination, const WCHAR* valueName,
                                          const void* data, ULONG length);
// Reads the named value under the view's device key and hands data and length to the callback; 0 when the
// value exists and the callback accepted it, non-zero otherwise (the destination is then unchanged).
ULONG ReadRegistryParameter(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG isFileName,
                            REGISTRY_QUERY_CALLBACK callback, PVOID destination);
// Query callback that copies a value of exactly 4 bytes; any other length answers 87 (read as "missing").
ULONG CopyDwordRegistryValue(PVOID deviceContext, PVOID destination, const WCHAR* valueName, const void* data,
                             ULONG length);
// The destination of CopyRegistryValue: a buffer and its size. A null record is the presence test.
struct REGISTRY_DESTINATION {
    PVOID Buffer;
    ULONG Size;
    ULONG Length; // bytes copied
};
// Query callback that copies a value that fits the destination whole; 87 for a zero length or one too long.
ULONG CopyRegistryValue(PVOID deviceContext, PVOID destination, const WCHAR* valueName, const void* data, ULONG length);
// Writes one value under the view's device key; strings with their terminator, numbers as 4 bytes.
ULONG WriteRegistryParameter(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG type, const void* data, ULONG length);

// ---------------------------------------------------------------- PCI configuration of other devices
// One configuration dword of device 0 on the bus; TRUE when the HAL read it.
BOOLEAN ReadPciConfigDword(VIEW_EXTENSION* view, ULONG bus, ULONG offset, ULONG* value);
// The offset of the AGP capability of device 0 on the bus; TRUE when found.
BOOLEAN FindAgpCapability(VIEW_EXTENSION* view, ULONG bus, ULONG* offset);
// A 4-byte value of the device key, or the default.
ULONG ReadRegistryDword(VIEW_EXTENSION* view, const WCHAR* valueName, ULONG defaultValue);
// A configuration dword of the host bridge (bus 0, device 0); FALSE (the value untouched) on failure.
BOOLEAN ReadHostBridgeConfig(VIEW_EXTENSION* view, ULONG offset, ULONG* value);
// The AGP command of device 0 on the bus := setBits OR (command AND keepMask); TRUE when the capability was found
// and the command holds the value (written only when it changes).
BOOLEAN UpdateAgpCommand(VIEW_EXTENSION* view, ULONG bus, ULONG keepMask, ULONG setBits);

// ---------------------------------------------------------------- aperture operations
// Slots 52 to 56 of the display operations table: the aperture set-up (GART or software), user aperture pages,
// and the mapping of pages into the aperture (aperture.cpp; the records are in aperture.h).
BOOLEAN InitGartAperture(VIEW_EXTENSION* view);
BOOLEAN InitSoftwareAperture(VIEW_EXTENSION* view);
BOOLEAN AllocateUserAperturePages(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request, ULONG mode);
BOOLEAN FreeUserAperturePages(VIEW_EXTENSION* view, AGP_MEMORY_REQUEST* request);
BOOLEAN MapGartPages(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN MapAperturePagesFromMdl(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN MapAperturePagesContiguous(VIEW_EXTENSION* view, PVOID source, ULONG count, ULONG firstEntry);
BOOLEAN UnmapGartPages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry);
BOOLEAN UnmapAperturePages(VIEW_EXTENSION* view, ULONG count, ULONG firstEntry);

// ---------------------------------------------------------------- services of the video requests
// The graphics kernel's AGP services into the adapter (FALSE when it has none); an AGP block reserved and
// committed physically and virtually, and its release; the aperture size probe; a run of free aperture pages.
struct AGP_ALLOCATION {
    PVOID PhysicalContext;
    PVOID VirtualContext;
    PHYSICAL_ADDRESS PhysicalAddress;
    PVOID VirtualAddress;
    ULONG PageCount;
};
BOOLEAN QueryAgpInterface(VIEW_EXTENSION* view);
BOOLEAN AllocateAgpMemory(VIEW_EXTENSION* view, AGP_ALLOCATION* block);
BOOLEAN FreeAgpMemory(VIEW_EXTENSION* view, AGP_ALLOCATION* block);
void ProbeAgpApertureSize(VIEW_EXTENSION* view);
BOOLEAN FindFreeAperturePages(VIEW_EXTENSION* view, ULONG count, ULONG* firstPage);
// The aperture share of a linked pair: `count` pages from `first` on, page i taking the frame of page i of the
// MDL run `own` (chunkPages pages per MDL) in this adapter's table and that of `partner` in the partner's table;
// both GART base registers reprogrammed, the pages counted as mapped. FALSE (nothing written) when the range
// lies outside either table or a page is not covered by its MDL.
BOOLEAN MapSharedGartPages(VIEW_EXTENSION* view, PMDL const* own, PMDL const* partner, ULONG chunkPages, ULONG count,
                           ULONG first);
// Ends the aperture share: the pages leave the aperture, the MDLs are unlocked and freed.
void ReleaseApertureShare(VIEW_EXTENSION* view);
// Reserves the system-memory window: 1024 or 256 kernel-only aperture pages on a driver-GART chip, else a
// 4 MB contiguous block; the window's size and address stay 0 when that fails. 1.
ULONG ReserveSystemMemoryWindow(VIEW_EXTENSION* view);
// Maps [physical, physical + *size) of physical memory into the calling process; an NTSTATUS. Only in simulator
// mode and only inside the adapter's frame buffer or aperture window (else STATUS_ACCESS_DENIED).
NTSTATUS MapShareMemory(VIEW_EXTENSION* view, PHYSICAL_ADDRESS physical, ULONG* size, PVOID* userAddress);
// Unmaps a view MapShareMemory made in the calling process.
NTSTATUS CModelUnmapSection(VIEW_EXTENSION* view, PVOID address);
// The simulator link's named events: create (TRUE; an event that failed is left out), close, signal and wait on
// event 0 to 2 (FALSE when signalled, TRUE after the timeout: an hour for event 0, a second for the others).
BOOLEAN CModelCreateEvents(VIEW_EXTENSION* view);
void CModelCloseSections(VIEW_EXTENSION* view);
void CModelSignalEvent(VIEW_EXTENSION* view, ULONG eventIndex);
BOOLEAN CModelWaitEvent(VIEW_EXTENSION* view, ULONG eventIndex);
// Whether mode entry `index` fits the view's share of video memory.
BOOLEAN ModeFitsVideoMemory(VIEW_EXTENSION* view, ULONG index);
// Loads palette entries: 122 for a short input, 87 for an empty count or an entry beyond 255, 1 for a table
// marked for another depth or dual-view state, else 0.
ULONG SetColorLut(VIEW_EXTENSION* view, const VIDEO_CLUT* clut, ULONG length);
// The shared-buffer table: create (0, or 122), reference (the buffer or null; null for more bytes than the
// entry's first reference recorded), release (0, or 87).
ULONG CreateSharedBufferTable(VIEW_EXTENSION* view, ULONG entryCount);
PVOID ReferenceSharedBuffer(VIEW_EXTENSION* view, ULONG index, ULONG size, ULONG kind);
ULONG ReleaseSharedBuffer(VIEW_EXTENSION* view, ULONG index);
// Frees every buffer of the shared-buffer table and the table (stop).
void FreeSharedBufferTable(HW_DEVICE_EXTENSION* hw);
// The number of set bits of a device mask.
ULONG CountSetBits(ULONG value);
