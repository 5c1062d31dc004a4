// Processes, user address ranges, guarded user access, IRQL and spin locks.
#include <algorithm>
#include <cstring>

#include "platform/kernel/guarded.h"
#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

namespace plat::detail {
// The system process is created on first lookup, so asking for it never gives null; another
// unknown pid does. The record stays at one address until the process is erased.
EPROCESS* FindProcess(ProcessId pid) {
    auto& k = K();
    auto it = k.processes.find(pid);
    if (it == k.processes.end()) {
        if (pid != kSystemProcess)
            return nullptr;
        auto p = std::make_unique<EPROCESS>();
        p->pid = pid;
        it = k.processes.emplace(pid, std::move(p)).first;
    }
    return it->second.get();
}

// The whole span must lie inside one registered range: two adjacent ranges are not joined. For a
// range at 0x1000 of 0x1000 bytes, 0x100 bytes at 0x1F00 pass and 0x101 do not.
bool RangeIsUser(ProcessId pid, const void* address, size_t bytes, bool write) {
    EPROCESS* p = FindProcess(pid);
    if (!p || !address)
        return false;
    auto a = reinterpret_cast<uintptr_t>(address);
    // Rejects spans that wrap past the top of the address space. With 32-bit addresses, 0xFFFFF000
    // plus 0x2000 is 0x1000, which could otherwise pass the end check below.
    if (a + bytes < a)
        return false;
    // The first range that contains the span decides. If it is read-only, a write is refused even
    // when a later overlapping range is writable.
    for (auto& r : p->ranges)
        if (a >= r.base && a + bytes <= r.base + r.bytes)
            return !write || r.writable;
    return false;
}
} // namespace plat::detail

namespace plat {
// An existing process is left as it is, ranges included, so the setters below can call this
// freely.
ProcessId CreateProcess(ProcessId pid) {
    auto& k = detail::K();
    if (!k.processes.count(pid)) {
        auto p = std::make_unique<EPROCESS>();
        p->pid = pid;
        k.processes.emplace(pid, std::move(p));
    }
    return pid;
}
void DestroyProcess(ProcessId pid) {
    auto& k = detail::K();
    if (!k.processes.count(pid))
        return;
    // The process-notify routines run in the context of the ending process, while its address space
    // (and what is mapped into it) still exists.
    const ProcessId current = k.current, attached = k.attached;
    // Both ids are switched because they serve different callers: PsGetCurrentProcess reads
    // current, while the guarded copies check the ranges of attached.
    k.current = k.attached = pid;
    FireProcessNotify(nullptr, reinterpret_cast<HANDLE>(pid), false);
    k.current = current;
    k.attached = attached;
    k.processes.erase(pid);
    // Current is repaired first because attached may fall back to it. If the ended process was
    // both, both become the system process; if it was only attached, attached returns to the
    // unchanged current process.
    if (k.current == pid)
        k.current = kSystemProcess;
    if (k.attached == pid)
        k.attached = k.current;
}
// Also drops an attachment in progress, since attached is set to the same pid.
void SetCurrentProcess(ProcessId pid) {
    CreateProcess(pid);
    detail::K().current = pid;
    detail::K().attached = pid;
}
ProcessId CurrentProcessId() {
    return detail::K().current;
}
ProcessId AttachedProcessId() {
    return detail::K().attached;
}
void AddUserRange(ProcessId pid, const void* address, size_t bytes, bool writable) {
    CreateProcess(pid);
    detail::FindProcess(pid)->ranges.push_back({reinterpret_cast<uintptr_t>(address), bytes, writable});
}
// Only the exact base address matches; an address inside the range removes nothing. If several
// ranges share a base, the earliest added goes.
void RemoveUserRange(ProcessId pid, const void* address) {
    EPROCESS* p = detail::FindProcess(pid);
    if (!p)
        return;
    auto a = reinterpret_cast<uintptr_t>(address);
    auto it = std::find_if(p->ranges.begin(), p->ranges.end(), [a](auto& r) { return r.base == a; });
    if (it != p->ranges.end())
        p->ranges.erase(it);
}
bool IsUserRange(ProcessId pid, const void* address, size_t bytes, bool write) {
    return detail::RangeIsUser(pid, address, bytes, write);
}
// One counter serves both copy directions. The probes do not consult it, and zero-byte copies
// return before reaching it.
void GuardedCopyFailNth(size_t n) {
    detail::K().guardedFail = {n, false};
}
void SetCurrentThread(uintptr_t threadId) {
    detail::K().currentThread = threadId;
}
void SetPreviousMode(KPROCESSOR_MODE mode) {
    detail::K().previousMode = mode;
}
void SetIrql(KIRQL level) {
    detail::K().irql = level;
}
} // namespace plat

// Follows current, not attached, so the answer does not change inside a KeStackAttachProcess
// section.
PEPROCESS PsGetCurrentProcess() {
    return FindProcess(K().current);
}
HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(K().current);
}
HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(K().currentThread);
}
KPROCESSOR_MODE ExGetPreviousMode() {
    return K().previousMode;
}

// A successful lookup adds a reference that the caller gives back through ObDereferenceObject. On
// failure the output pointer is not written.
NTSTATUS PsLookupProcessByProcessId(HANDLE pid, PEPROCESS* process) {
    EPROCESS* p = FindProcess(reinterpret_cast<plat::ProcessId>(pid));
    if (!p)
        return STATUS_INVALID_PARAMETER;
    ++p->references;
    *process = p;
    return STATUS_SUCCESS;
}

// The count stops at 0 and reaching it frees nothing; the record lives on in the process table.
// The cast is unchecked, so the object must be an EPROCESS.
void ObDereferenceObject(PVOID object) {
    auto* p = static_cast<EPROCESS*>(object);
    if (p && p->references)
        --p->references;
}

void KeStackAttachProcess(PEPROCESS process, KAPC_STATE* state) {
    auto& k = K();
    // Saving the earlier attachment allows nesting, provided each call has its own state and they
    // are undone in reverse order.
    state->Previous = FindProcess(k.attached);
    k.attached = process->pid;
}

void KeUnstackDetachProcess(KAPC_STATE* state) {
    auto& k = K();
    k.attached = state->Previous ? state->Previous->pid : k.current;
}

// ---------------------------------------------------------------- guarded access
NTSTATUS SafeProbeForRead(const void* address, SIZE_T bytes, ULONG alignment) {
    // Zero bytes succeed before the address is looked at, so even null or a misaligned pointer
    // passes.
    if (bytes == 0)
        return STATUS_SUCCESS;
    // The mask works for powers of two: 0x1006 & 3 is 2, so that address fails a 4-byte alignment.
    // An alignment of 0 or 1 skips the test.
    if (alignment > 1 && (reinterpret_cast<uintptr_t>(address) & (alignment - 1)))
        return STATUS_DATATYPE_MISALIGNMENT;
    // Checks the attached process, so after KeStackAttachProcess the target's ranges apply. The
    // memory itself is not touched.
    return RangeIsUser(K().attached, address, bytes, false) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS SafeProbeForWrite(void* address, SIZE_T bytes, ULONG alignment) {
    if (bytes == 0)
        return STATUS_SUCCESS;
    if (alignment > 1 && (reinterpret_cast<uintptr_t>(address) & (alignment - 1)))
        return STATUS_DATATYPE_MISALIGNMENT;
    return RangeIsUser(K().attached, address, bytes, true) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS SafeCopyFromUser(void* kernelDest, const void* userSource, SIZE_T bytes) {
    if (bytes == 0)
        return STATUS_SUCCESS;
    // The injected failure is tested first, so a copy counts towards it even if its range would be
    // refused. Either way the destination is left unchanged.
    if (K().guardedFail.hit() || !RangeIsUser(K().attached, userSource, bytes, false))
        return STATUS_ACCESS_VIOLATION;
    std::memmove(kernelDest, userSource, bytes);
    return STATUS_SUCCESS;
}

NTSTATUS SafeCopyToUser(void* userDest, const void* kernelSource, SIZE_T bytes) {
    if (bytes == 0)
        return STATUS_SUCCESS;
    if (K().guardedFail.hit() || !RangeIsUser(K().attached, userDest, bytes, true))
        return STATUS_ACCESS_VIOLATION;
    std::memmove(userDest, kernelSource, bytes);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- IRQL and spin locks
KIRQL KeGetCurrentIrql() {
    return K().irql;
}
void KeRaiseIrql(KIRQL level, KIRQL* old) {
    *old = K().irql;
    K().irql = level;
}
void KeLowerIrql(KIRQL level) {
    K().irql = level;
}
void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    *lock = 0;
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* old) {
    // The test comes before any state changes. Aborting turns a deadlock into an immediate,
    // visible test failure.
    if (*lock) {
        // One processor, no threads: a second acquisition would spin for ever.
        std::fprintf(stderr, "kernel stand-in: spin lock %p acquired twice\n", static_cast<void*>(lock));
        std::abort();
    }
    *lock = 1;
    // The old level goes to the caller, who must pass it to KeReleaseSpinLock. With nested locks
    // taken from PASSIVE_LEVEL, the outer saves 0 and the inner saves 2, so releasing in reverse
    // order steps back through 2 to 0.
    KeRaiseIrql(DISPATCH_LEVEL, old);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql) {
    if (!*lock) {
        std::fprintf(stderr, "kernel stand-in: spin lock %p released while free\n", static_cast<void*>(lock));
        std::abort();
    }
    *lock = 0;
    KeLowerIrql(newIrql);
}
