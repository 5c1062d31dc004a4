// Events, mutexes, timers, DPCs, the virtual clock and floating-point state.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

// ---------------------------------------------------------------- events
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    std::memset(event, 0, sizeof(*event));
    // The type tag must be set, since TrySatisfy uses it to decide what kind of object it was
    // given.
    event->Header.Type = DispatcherEvent;
    event->Header.SignalState = state ? 1 : 0;
    event->EventType = type;
}
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait) {
    (void)increment;
    (void)wait;
    LONG previous = event->Header.SignalState;
    // Setting an event only raises the flag. No waiter runs here; the next wait sees the flag and,
    // for a synchronization event, clears it.
    event->Header.SignalState = 1;
    return previous;
}
void KeClearEvent(KEVENT* event) {
    event->Header.SignalState = 0;
}
LONG KeResetEvent(KEVENT* event) {
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}
LONG KeReadStateEvent(KEVENT* event) {
    return event->Header.SignalState;
}

// ---------------------------------------------------------------- mutexes
void KeInitializeMutex(KMUTEX* mutex, ULONG level) {
    std::memset(mutex, 0, sizeof(*mutex));
    mutex->Header.Type = DispatcherMutex;
    mutex->Header.SignalState = 1;
    mutex->Level = level;
}
LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN wait) {
    (void)wait;
    // Releasing a mutex that nobody holds is a caller error and stops the process instead of
    // letting the count go below zero.
    if (mutex->OwnerCount == 0) {
        std::fprintf(stderr, "kernel stand-in: mutex %p released while not owned\n", static_cast<void*>(mutex));
        std::abort();
    }
    LONG previous = mutex->Header.SignalState;
    // Releases must balance waits. After two waits the count is 2: the first release leaves the
    // mutex unsignalled, and the second sets SignalState back to 1.
    if (--mutex->OwnerCount == 0)
        mutex->Header.SignalState = 1;
    return previous;
}
LONG KeReadStateMutex(KMUTEX* mutex) {
    return mutex->Header.SignalState;
}

// ---------------------------------------------------------------- waits
static bool TrySatisfy(DISPATCHER_HEADER* h) {
    // A successful check also consumes the signal where the object type calls for it, so this must
    // run once per satisfied wait and not as a mere query.
    switch (h->Type) {
        case DispatcherEvent: {
            // The cast from header to object relies on the header being the first member of the
            // structure.
            auto* e = reinterpret_cast<KEVENT*>(h);
            if (!h->SignalState)
                return false;
            // A synchronization event lets one wait through and resets; a notification event stays
            // set until cleared.
            if (e->EventType == SynchronizationEvent)
                h->SignalState = 0;
            return true;
        }
        case DispatcherMutex: {
            // Mutexes are recursive for their owner; with one thread of control the caller is the owner.
            auto* m = reinterpret_cast<KMUTEX*>(h);
            ++m->OwnerCount;
            h->SignalState = 0;
            return true;
        }
        case DispatcherTimer: {
            auto* t = reinterpret_cast<KTIMER*>(h);
            if (!h->SignalState)
                return false;
            if (t->TimerType == SynchronizationTimer)
                h->SignalState = 0;
            return true;
        }
        default:
            std::fprintf(stderr, "kernel stand-in: wait on an object that is not a dispatcher object\n");
            std::abort();
    }
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout) {
    (void)reason;
    (void)mode;
    (void)alertable;
    auto& k = K();
    auto* h = static_cast<DISPATCHER_HEADER*>(object);
    // The hook runs before the first check, so it can signal the object and make this very wait
    // succeed.
    if (k.waitHook)
        k.waitHook(object);
    if (TrySatisfy(h))
        return STATUS_SUCCESS;
    // With a single thread of control nobody could signal the object later, so an endless wait is
    // counted and reported as a timeout instead of hanging.
    if (!timeout) {
        ++k.unboundedWaits;
        return STATUS_TIMEOUT;
    }
    // Negative timeouts are relative and others are absolute, in 100 ns units. -10000 waits 1 ms;
    // an absolute 500 when the clock is at 800 waits 0.
    int64_t wait = timeout->QuadPart < 0 ? -timeout->QuadPart : std::max<int64_t>(0, timeout->QuadPart - k.now);
    // The clock moves by the full wait even if a timer signals the object midway. Timers that come
    // due only queue their DPCs, so effects of a DPC routine are not visible to the second check.
    plat::AdvanceTime(wait);
    if (TrySatisfy(h))
        return STATUS_SUCCESS;
    return STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval) {
    (void)mode;
    (void)alertable;
    auto& k = K();
    // Same rule as for wait timeouts: negative is relative, and an absolute time already past
    // gives no delay.
    int64_t wait = interval->QuadPart < 0 ? -interval->QuadPart : std::max<int64_t>(0, interval->QuadPart - k.now);
    plat::AdvanceTime(wait);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- DPCs
void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    std::memset(dpc, 0, sizeof(*dpc));
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->Initialized = 1;
}
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID arg1, PVOID arg2) {
    // A DPC can be queued once at a time. A second insert is refused and the arguments of the
    // first are kept.
    if (dpc->Inserted)
        return FALSE;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    K().dpcQueue.push_back(dpc);
    return TRUE;
}
BOOLEAN KeRemoveQueueDpc(KDPC* dpc) {
    auto& q = K().dpcQueue;
    for (auto it = q.begin(); it != q.end(); ++it)
        if (*it == dpc) {
            q.erase(it);
            // Clearing the flag is what allows the DPC to be queued again.
            dpc->Inserted = 0;
            return TRUE;
        }
    return FALSE;
}

// ---------------------------------------------------------------- timers
void KeInitializeTimerEx(KTIMER* timer, TIMER_TYPE type) {
    std::memset(timer, 0, sizeof(*timer));
    timer->Header.Type = DispatcherTimer;
    timer->TimerType = type;
    timer->Initialized = 1;
}
void KeInitializeTimer(KTIMER* timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc) {
    auto& k = K();
    BOOLEAN wasSet = timer->Inserted;
    // The due time is stored as absolute: at clock 1000, a relative -500 becomes 1500.
    timer->DueTime = dueTime.QuadPart < 0 ? k.now - dueTime.QuadPart : dueTime.QuadPart;
    timer->Period = periodMs;
    timer->Dpc = dpc;
    timer->Inserted = 1;
    // Setting the timer again withdraws an earlier expiry, so a wait needs the new due time to
    // pass.
    timer->Header.SignalState = 0;
    // The raw pointer stays registered until a one-shot timer fires or the timer is cancelled, so
    // its storage must live that long.
    k.timers.insert(timer);
    return wasSet;
}
BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(KTIMER* timer) {
    BOOLEAN wasSet = timer->Inserted;
    // Cancelling leaves the signal state alone, and a DPC that an earlier expiry queued stays in
    // the queue.
    timer->Inserted = 0;
    K().timers.erase(timer);
    return wasSet;
}
BOOLEAN KeReadStateTimer(KTIMER* timer) {
    return timer->Header.SignalState ? TRUE : FALSE;
}

// ---------------------------------------------------------------- time
void KeQuerySystemTime(LARGE_INTEGER* time) {
    time->QuadPart = K().now;
}
LARGE_INTEGER KeQueryPerformanceCounter(LARGE_INTEGER* frequency) {
    if (frequency)
        frequency->QuadPart = 10000000;
    LARGE_INTEGER v;
    v.QuadPart = K().now;
    return v;
}
void KeStallExecutionProcessor(ULONG microseconds) {
    auto& k = K();
    k.stalledUs += microseconds;
    // At the limit the older half of the log is dropped. The running total in stalledUs still
    // includes the dropped entries.
    if (k.stalls.size() >= plat::kKernelLogLimit)
        k.stalls.erase(k.stalls.begin(), k.stalls.begin() + plat::kKernelLogLimit / 2);
    k.stalls.push_back(microseconds);
    // One microsecond is ten clock units, so a 50 us stall advances 500 units and may fire timers.
    plat::AdvanceTime(int64_t(microseconds) * 10);
}

// ---------------------------------------------------------------- floating point
NTSTATUS KeSaveFloatingPointState(KFLOATING_SAVE* save) {
    auto& k = K();
    std::memset(save, 0, sizeof(*save));
    // The depth is saved as a token so restores must run in reverse order: after saves 1 and 2,
    // restoring 1 first aborts.
    save->Words[0] = static_cast<ULONG>(++k.fpDepth);
    ++k.fpSaves;
    return STATUS_SUCCESS;
}
NTSTATUS KeRestoreFloatingPointState(KFLOATING_SAVE* save) {
    auto& k = K();
    if (save->Words[0] != static_cast<ULONG>(k.fpDepth)) {
        std::fprintf(stderr, "kernel stand-in: floating-point state restored out of order\n");
        std::abort();
    }
    --k.fpDepth;
    return STATUS_SUCCESS;
}

namespace plat {
int64_t Now() {
    return detail::K().now;
}
void SetNow(int64_t time) {
    // Sets the clock without firing timers; any that are now overdue fire at the next AdvanceTime.
    detail::K().now = time;
}
void AdvanceTime(int64_t units) {
    auto& k = detail::K();
    int64_t target = k.now + units;
    // Fire timers in due order; periodic timers re-arm.
    for (;;) {
        KTIMER* next = nullptr;
        // The earliest due timer is picked afresh on each pass, because a periodic timer may come
        // due again before the target.
        for (KTIMER* t : k.timers)
            if (t->DueTime <= target && (!next || t->DueTime < next->DueTime))
                next = t;
        if (!next)
            break;
        // The clock steps to the due time, but never backwards when the timer was already overdue.
        k.now = std::max(k.now, next->DueTime);
        next->Header.SignalState = 1;
        // If the DPC from an earlier expiry is still queued, this insert is refused, so several
        // periods can collapse into one run.
        if (next->Dpc)
            KeInsertQueueDpc(next->Dpc, nullptr, nullptr);
        if (next->Period > 0) {
            // Period is in milliseconds, 10000 units each. With a 5 ms period first due at 50000,
            // advancing from 0 to 120000 fires at 50000 and 100000 and leaves 150000 as the next
            // due time.
            next->DueTime += int64_t(next->Period) * 10000;
        } else {
            next->Inserted = 0;
            k.timers.erase(next);
        }
    }
    k.now = target;
}
int64_t StalledMicroseconds() {
    return detail::K().stalledUs;
}
const std::vector<uint32_t>& Stalls() {
    return detail::K().stalls;
}
void ClearStalls() {
    detail::K().stalls.clear();
}
size_t UnboundedWaitsUnsatisfied() {
    return detail::K().unboundedWaits;
}
void SetWaitHook(std::function<void(PVOID)> hook) {
    detail::K().waitHook = std::move(hook);
}
size_t DpcQueueLength() {
    return detail::K().dpcQueue.size();
}
size_t RunDpcs() {
    auto& k = detail::K();
    size_t n = 0;
    KIRQL old = k.irql;
    while (!k.dpcQueue.empty()) {
        KDPC* dpc = k.dpcQueue.front();
        k.dpcQueue.pop_front();
        // The DPC is unlinked and unmarked before its routine runs, so the routine may queue it
        // again; this same loop then runs it too.
        dpc->Inserted = 0;
        k.irql = DISPATCH_LEVEL;
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
        // The IRQL is put back after each routine, to the level the caller had on entry.
        k.irql = old;
        ++n;
    }
    return n;
}
int FloatingSaveDepth() {
    return detail::K().fpDepth;
}
size_t FloatingSaveCount() {
    return detail::K().fpSaves;
}
} // namespace plat
