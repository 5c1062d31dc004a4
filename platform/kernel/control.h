// Test-side control of the kernel stand-in: accounting, failure injection, the virtual clock, processes,
// the DPC queue, captured debugger output and the file sandbox.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/ntddk.h"

namespace plat {

// Clears every piece of kernel state (pool accounting, processes, clock, DPCs, callbacks, output, files).
// Blocks still allocated are released.
void ResetKernel();

// ---- pool
size_t PoolLiveBlocks();          // all tags
size_t PoolLiveBlocks(ULONG tag); // one tag
size_t PoolLiveBlocks(POOL_TYPE type, ULONG tag);
size_t PoolAllocationCount(); // allocations attempted since reset
bool PoolIsLive(const void* block);
std::string PoolLeakReport(); // one line per live block, empty when none
// Fail the n-th pool allocation from now (1 = the next one); 0 turns injection off.
void PoolFailNth(size_t n);
// Fail every pool allocation from the n-th on.
void PoolFailFrom(size_t n);

// ---- contiguous memory and the simulated physical address space
size_t ContiguousLiveBlocks();
void ContiguousFailNth(size_t n);
// Makes a host range reachable by physical address (MmMapIoSpace, MmGetPhysicalAddress).
void RegisterPhysicalRange(uint64_t physical, void* host, size_t bytes);
void UnregisterPhysicalRange(uint64_t physical);
size_t IoSpaceLiveMappings();
void IoSpaceFailNth(size_t n);
// Every MmMapIoSpace request since reset (physical start, bytes), whether it was granted or not, and whether any
// of them reached outside [start, start + bytes).
const std::vector<std::pair<uint64_t, uint64_t>>& IoSpaceRequests();
bool IoSpaceRequestsOutside(uint64_t start, uint64_t bytes);
// The request log and the stall log keep at most this many recent entries.
inline constexpr size_t kKernelLogLimit = 1u << 16;

// ---- MDLs and mappings
size_t MdlLiveCount();
void MdlAllocateFailNth(size_t n);
void ProbeAndLockFailNth(size_t n); // raises STATUS_ACCESS_VIOLATION
void UserMapFailNth(size_t n);      // raises (as with no bugcheck on failure)
size_t UserMappingCount();          // user mappings alive, all processes
size_t PagesFreedWhileMapped();     // contiguous blocks freed while a user mapping still showed them
size_t LockedMdlCount();

// ---- processes and user address ranges
using ProcessId = uintptr_t;
inline constexpr ProcessId kSystemProcess = 4;
ProcessId CreateProcess(ProcessId pid); // returns pid
// Ends a process: the registered process-notify routines run first, with the process current.
void DestroyProcess(ProcessId pid);
void SetCurrentProcess(ProcessId pid);
ProcessId CurrentProcessId();
// Declares [address, address + bytes) as user memory of the process.
void AddUserRange(ProcessId pid, const void* address, size_t bytes, bool writable = true);
void RemoveUserRange(ProcessId pid, const void* address);
bool IsUserRange(ProcessId pid, const void* address, size_t bytes, bool write);
ProcessId AttachedProcessId(); // the process whose address space is current (attach moves it)
// The current thread's id (PsGetCurrentThreadId) and the mode its request came from (ExGetPreviousMode;
// KernelMode after reset).
void SetCurrentThread(uintptr_t threadId);
void SetPreviousMode(KPROCESSOR_MODE mode);

// ---- sections
size_t OpenSections();
size_t SectionViews();
void SectionCreateFailNth(size_t n);
// Fail the n-th ZwOpenSection from now.
void SectionOpenFailNth(size_t n);
// Fail the n-th IoCreateSynchronizationEvent from now.
void NamedEventCreateFailNth(size_t n);
// The named event of that name (a simulator's side of it), or null; handles open to named events.
KEVENT* NamedEvent(const std::u16string& name);
size_t NamedEventHandles();
void SectionMapFailNth(size_t n);
void SectionUnmapFailNth(size_t n);

// ---- guarded access to user memory of the current address space
// Fail the n-th guarded copy from now.
void GuardedCopyFailNth(size_t n);

// ---- IRQL
void SetIrql(KIRQL level);

// ---- virtual clock (100 ns units)
int64_t Now();
void SetNow(int64_t time);
// Advances the clock; timers that fall due queue their DPCs (run them with RunDpcs).
void AdvanceTime(int64_t units);
int64_t StalledMicroseconds();         // sum of KeStallExecutionProcessor since reset
const std::vector<uint32_t>& Stalls(); // each KeStallExecutionProcessor's microseconds, in order
void ClearStalls();
size_t UnboundedWaitsUnsatisfied(); // waits with no timeout on an object that was not signalled
// Called before a wait is decided, so a test can signal the object "from another thread".
void SetWaitHook(std::function<void(PVOID object)> hook);

// ---- DPCs
size_t DpcQueueLength();
size_t RunDpcs(); // runs queued DPCs (and those they queue); returns count run

// ---- floating point
int FloatingSaveDepth();
size_t FloatingSaveCount();

// ---- callbacks and notify routines
// Creates a callback object as the system does at boot (\Callback\PowerState exists by default after reset).
void CreateSystemCallback(const std::u16string& name);
void DeleteSystemCallback(const std::u16string& name);
void NotifySystemCallback(const std::u16string& name, PVOID arg1, PVOID arg2);
size_t CallbackRegistrations(const std::u16string& name);
size_t LoadImageNotifyCount();
size_t ProcessNotifyCount();
void FireLoadImage(const std::u16string& image, HANDLE pid);
void FireProcessNotify(HANDLE parent, HANDLE pid, bool create);

// ---- debugger output
const std::string& DebugOutput();
std::vector<std::string> DebugLines(); // DbgPrint calls, one entry each
void ClearDebugOutput();

// ---- files
// Folder that stands for drive C:. Kernel paths "\??\C:\x\y" map to <folder>/x/y. Empty: every open fails.
void SetFileSandbox(const std::string& folder);
const std::string& FileSandbox();
size_t OpenFileHandles();
// Registry keys opened with ZwOpenKey and not closed.
size_t OpenKeyHandles();

} // namespace plat
