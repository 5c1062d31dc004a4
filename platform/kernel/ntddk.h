// The kernel and HAL stand-in: the routines the miniport calls, with the behaviour tests rely on.
// Everything is deterministic: no real threads, no real sleeps; time is a virtual clock.
#pragma once

#include <cstdarg>

#include "platform/kernel/interlocked.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/page_protection.h"
#include "platform/registry/reg_types.h"

// ---------------------------------------------------------------- pool
enum POOL_TYPE : int { NonPagedPool = 0, PagedPool = 1, NonPagedPoolCacheAligned = 4 };

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// ---------------------------------------------------------------- physical memory
enum MEMORY_CACHING_TYPE : int {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    MmHardwareCoherentCached = 3,
    MmNonCachedUnordered = 4,
    MmUSWCCached = 5,
    MmMaximumCacheType = 6,
};

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                                             PHYSICAL_ADDRESS boundary, MEMORY_CACHING_TYPE cache);
void MmFreeContiguousMemorySpecifyCache(PVOID base, SIZE_T bytes, MEMORY_CACHING_TYPE cache);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address);
// The kernel address of a physical address inside system memory the stand-in knows, or null.
PVOID MmGetVirtualForPhysical(PHYSICAL_ADDRESS physical);
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T bytes, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID base, SIZE_T bytes);

// ---------------------------------------------------------------- processes
struct EPROCESS;
using PEPROCESS = EPROCESS*;
struct KAPC_STATE {
    PEPROCESS Previous;
};

PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetCurrentThreadId();
// The mode the current request came from: UserMode when a user-mode process sent it.
KPROCESSOR_MODE ExGetPreviousMode();
NTSTATUS PsLookupProcessByProcessId(HANDLE pid, PEPROCESS* process);
void ObDereferenceObject(PVOID object);
void KeStackAttachProcess(PEPROCESS process, KAPC_STATE* state);
void KeUnstackDetachProcess(KAPC_STATE* state);

// ---------------------------------------------------------------- MDLs
struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
using PMDL = MDL*;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MDL) == 28, "MDL header is 28 bytes on the 32-bit target");
#endif

inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_FROM_POOL = 0x0100;

enum LOCK_OPERATION : int { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
inline constexpr ULONG HighPagePriority = 32;

PMDL IoAllocateMdl(PVOID va, ULONG bytes, BOOLEAN secondary, BOOLEAN charge, PVOID irp);
void IoFreeMdl(PMDL mdl);
// Raises (a plat::SehException, caught by __try/__except) when the pages cannot be locked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op);
void MmUnlockPages(PMDL mdl);
// Raises when the mapping fails and bugCheckOnFailure is clear... as the kernel does for user mappings.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID requested,
                                   ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID base, PMDL mdl);
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T bytes);
void MmFreePagesFromMdl(PMDL mdl);

// ---------------------------------------------------------------- IRQL, spin locks
using KSPIN_LOCK = ULONG_PTR;
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL level, KIRQL* old);
void KeLowerIrql(KIRQL level);
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* old);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);

// ---------------------------------------------------------------- dispatcher objects
enum DISPATCHER_TYPE : uint8_t { DispatcherEvent = 1, DispatcherMutex = 2, DispatcherTimer = 3 };
enum EVENT_TYPE : int { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE : int { NotificationTimer = 0, SynchronizationTimer = 1 };
enum KWAIT_REASON : int { Executive = 0 };

struct DISPATCHER_HEADER {
    uint8_t Type;
    uint8_t Flags;
    uint16_t Reserved;
    LONG SignalState;
};

struct KEVENT {
    DISPATCHER_HEADER Header;
    int EventType;
};

struct KMUTEX {
    DISPATCHER_HEADER Header;
    ULONG OwnerCount; // recursive acquisitions by the (single) owner
    ULONG Level;
};

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID context, PVOID arg1, PVOID arg2);
struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    uint8_t Inserted;
    uint8_t Initialized;
    uint16_t Pad;
    ULONG Reserved[3];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KDPC) == 32, "a DPC object is 32 bytes on the 32-bit target");
#endif

struct KTIMER {
    DISPATCHER_HEADER Header;
    LONGLONG DueTime; // absolute virtual time, 100 ns units
    LONG Period;      // ms, 0 for one-shot
    int TimerType;
    KDPC* Dpc;
    uint8_t Inserted;
    uint8_t Initialized;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeResetEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

void KeInitializeMutex(KMUTEX* mutex, ULONG level);
LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN wait);
LONG KeReadStateMutex(KMUTEX* mutex);

// Waits on an event, mutex or timer. A wait that cannot be satisfied advances the virtual clock by its
// timeout and returns STATUS_TIMEOUT; an unbounded wait that cannot be satisfied returns STATUS_TIMEOUT at once
// (and is counted, so tests can flag it).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout);

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID arg1, PVOID arg2);
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);

void KeInitializeTimer(KTIMER* timer);
void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type);
// dueTime < 0: relative (100 ns units); otherwise absolute virtual time.
BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc);
BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc);
BOOLEAN KeCancelTimer(KTIMER* timer);
BOOLEAN KeReadStateTimer(KTIMER* timer);

// ---------------------------------------------------------------- time
void KeQuerySystemTime(LARGE_INTEGER* time);
LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency);
void KeStallExecutionProcessor(ULONG microseconds);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);

// ---------------------------------------------------------------- floating point
struct KFLOATING_SAVE {
    ULONG Words[8];
};
NTSTATUS KeSaveFloatingPointState(KFLOATING_SAVE* save);
NTSTATUS KeRestoreFloatingPointState(KFLOATING_SAVE* save);

// ---------------------------------------------------------------- strings and object attributes
void RtlInitUnicodeString(UNICODE_STRING* dest, const WCHAR* source);
void RtlInitAnsiString(ANSI_STRING* dest, const CHAR* source);
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dest, const ANSI_STRING* source, BOOLEAN allocate);
void RtlFreeUnicodeString(UNICODE_STRING* string);
LONG RtlCompareMemory(const void* a, const void* b, SIZE_T bytes); // bytes equal from the start

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* oa, UNICODE_STRING* name, ULONG attributes, HANDLE root,
                                       PVOID security) {
    oa->Length = sizeof(OBJECT_ATTRIBUTES);
    oa->RootDirectory = root;
    oa->ObjectName = name;
    oa->Attributes = attributes;
    oa->SecurityDescriptor = security;
    oa->SecurityQualityOfService = nullptr;
}

// ---------------------------------------------------------------- callback objects and notify routines
struct CALLBACK_OBJECT;
using PCALLBACK_OBJECT = CALLBACK_OBJECT*;
using PCALLBACK_FUNCTION = void (*)(PVOID context, PVOID arg1, PVOID arg2);
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* object, OBJECT_ATTRIBUTES* attributes, BOOLEAN create,
                          BOOLEAN allowMultiple);
PVOID ExRegisterCallback(PCALLBACK_OBJECT object, PCALLBACK_FUNCTION function, PVOID context);
void ExUnregisterCallback(PVOID registration);
void ExNotifyCallback(PCALLBACK_OBJECT object, PVOID arg1, PVOID arg2);

struct IMAGE_INFO {
    ULONG Properties;
    PVOID ImageBase;
    ULONG ImageSelector;
    SIZE_T ImageSize;
    ULONG ImageSectionNumber;
};
using PLOAD_IMAGE_NOTIFY_ROUTINE = void (*)(UNICODE_STRING* fullImageName, HANDLE processId, IMAGE_INFO* info);
using PCREATE_PROCESS_NOTIFY_ROUTINE = void (*)(HANDLE parentId, HANDLE processId, BOOLEAN create);
NTSTATUS PsSetLoadImageNotifyRoutine(PLOAD_IMAGE_NOTIFY_ROUTINE routine);
NTSTATUS PsRemoveLoadImageNotifyRoutine(PLOAD_IMAGE_NOTIFY_ROUTINE routine);
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove);

// ---------------------------------------------------------------- files (inside the test's sandbox folder)
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000u;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000u;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000u;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000u;
inline constexpr ULONG FILE_SHARE_READ = 1;
inline constexpr ULONG FILE_SHARE_WRITE = 2;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr ULONG FILE_SUPERSEDE = 0, FILE_OPEN = 1, FILE_CREATE = 2, FILE_OPEN_IF = 3, FILE_OVERWRITE = 4,
                       FILE_OVERWRITE_IF = 5;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x2;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
// Information values of a create.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0, FILE_OPENED = 1, FILE_CREATED = 2, FILE_OVERWRITTEN = 3;

enum FILE_INFORMATION_CLASS : int { FileStandardInformation = 5, FilePositionInformation = 14 };
struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};
struct FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
};

NTSTATUS ZwCreateFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* iosb,
                      LARGE_INTEGER* allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                      ULONG options, PVOID eaBuffer, ULONG eaLength);
NTSTATUS ZwOpenFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* iosb,
                    ULONG shareAccess, ULONG options);
NTSTATUS ZwReadFile(HANDLE handle, HANDLE event, PVOID apc, PVOID apcContext, IO_STATUS_BLOCK* iosb, PVOID buffer,
                    ULONG length, LARGE_INTEGER* offset, ULONG* key);
NTSTATUS ZwWriteFile(HANDLE handle, HANDLE event, PVOID apc, PVOID apcContext, IO_STATUS_BLOCK* iosb,
                     const void* buffer, ULONG length, LARGE_INTEGER* offset, ULONG* key);
NTSTATUS ZwQueryInformationFile(HANDLE handle, IO_STATUS_BLOCK* iosb, PVOID info, ULONG length,
                                FILE_INFORMATION_CLASS cls);
NTSTATUS ZwSetInformationFile(HANDLE handle, IO_STATUS_BLOCK* iosb, PVOID info, ULONG length,
                              FILE_INFORMATION_CLASS cls);
NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------- sections (backed by the paging file)
inline constexpr ACCESS_MASK SECTION_ALL_ACCESS = 0x000F001Fu;
inline constexpr ULONG SEC_COMMIT = 0x8000000;
inline constexpr NTSTATUS STATUS_NOT_MAPPED_VIEW = static_cast<NTSTATUS>(0xC0000019);
enum SECTION_INHERIT : int { ViewShare = 1, ViewUnmap = 2 };
inline HANDLE NtCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}
// A section of the paging file (no file handle, PAGE_READWRITE, SEC_COMMIT only). ZwClose closes it.
NTSTATUS ZwCreateSection(HANDLE* section, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, LARGE_INTEGER* maximumSize,
                         ULONG pageProtection, ULONG allocationAttributes, HANDLE file);
// Maps the whole section (offset 0; *viewSize 0 asks for all of it) into the current process, where it is
// user memory of that process until unmapped.
NTSTATUS ZwMapViewOfSection(HANDLE section, HANDLE process, PVOID* baseAddress, ULONG_PTR zeroBits, SIZE_T commitSize,
                            LARGE_INTEGER* sectionOffset, SIZE_T* viewSize, SECTION_INHERIT inherit,
                            ULONG allocationType, ULONG pageProtection);
NTSTATUS ZwUnmapViewOfSection(HANDLE process, PVOID baseAddress);
// Opens "\Device\PhysicalMemory" (the only named section): a view of it maps [offset, offset + size) of
// physical memory into the current process, where the range must lie in one registered physical range.
// STATUS_OBJECT_NAME_NOT_FOUND for any other name. ZwClose closes it.
NTSTATUS ZwOpenSection(HANDLE* section, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
// A named synchronization event (created unsigned, or the existing one of that name) and a new handle to it;
// null on failure. ZwClose closes the handle; the event lives while a handle does.
KEVENT* IoCreateSynchronizationEvent(UNICODE_STRING* name, HANDLE* handle);
// ---------------------------------------------------------------- registry keys
inline constexpr ACCESS_MASK KEY_READ = 0x20019;
inline constexpr ACCESS_MASK KEY_WRITE = 0x20006;
enum KEY_VALUE_INFORMATION_CLASS : int { KeyValueBasicInformation = 0, KeyValueFullInformation = 1 };
struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset; // from the start of the record
    ULONG DataLength;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
// Opens an existing key (a kernel path); STATUS_OBJECT_NAME_NOT_FOUND when it does not exist. ZwClose closes it.
NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
// KeyValueFullInformation only; STATUS_BUFFER_OVERFLOW (header filled, *resultLength the size needed) when the
// record does not fit.
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID information,
                         ULONG length, ULONG* resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type, PVOID data, ULONG size);

// ---------------------------------------------------------------- debugger output
ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- structured exceptions
namespace plat {
// What a kernel routine "raises" in place of a structured exception; driver code catches it where the
// real code has an exception frame.
struct SehException {
    NTSTATUS Code;
};
} // namespace plat

// The exception-frame syntax of a kernel driver, over the exception above:
//     __try { MmProbeAndLockPages(...); } __except (EXCEPTION_EXECUTE_HANDLER) { return GetExceptionCode(); }
// The handler runs for whatever a stand-in routine raises inside the __try block. Only the filter
// EXCEPTION_EXECUTE_HANDLER is supported; any other filter does not compile. GetExceptionCode() is available
// in the handler body (not in the filter).
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;

namespace plat {
template <LONG Filter> struct SehHandler;
template <> struct SehHandler<EXCEPTION_EXECUTE_HANDLER> { using Exception = SehException; };
} // namespace plat

// The formatter reads __except as a keyword and would split the macro's name from its parameter list.
// clang-format off
#ifndef __try
#define __try try
#endif
#define __except(filter) catch (const ::plat::SehHandler<(filter)>::Exception& orxSehException)
#define GetExceptionCode() (orxSehException.Code)
// clang-format on
