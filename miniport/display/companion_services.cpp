// Services handed to a companion kernel component through request 0x23207C: a bounded wait on a register, a
// recursive lock of the adapter's re-entry mutex and the driver's global spin lock. The first such request of
// any adapter also measures the AGP aperture.
#include <cstring>

#include "miniport/display/video_request_cases.h"

namespace {

constexpr ULONG kPollStallMicroseconds = 5;
constexpr ULONG kBoundedPolls = 400000;
constexpr LONG kTimerPeriodMs = 10;
constexpr LONGLONG kWaitLimit = 1200000000; // 120 s in 100 ns units
constexpr ULONG kOwnerNone = 0xFFFFFFFF;
constexpr ULONG kOsVersion2000 = 0x500;

// The aperture probe runs for the first request of any adapter only.
bool g_AperturePending = true;

bool Satisfied(volatile ULONG* address, ULONG value, ULONG mask, ULONG compare) {
    return RegisterConditionHolds(*address, value, mask, compare) != 0;
}

LONGLONG Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

ULONG CurrentThread() {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId()));
}

} // namespace

BOOLEAN RegisterConditionHolds(ULONG current, ULONG value, ULONG mask, ULONG compare) {
    current &= mask;
    const ULONG target = value & mask;
    // Tried in the order 0, 3, 1, 2, 4, 5.
    switch (compare) {
        case 0:
            return current == target;
        case 3:
            return current <= target;
        case 1:
            return current != target;
        case 2:
            return current < target;
        case 4:
            return current > target;
        case 5:
            return current >= target;
        default:
            return FALSE;
    }
}

BOOLEAN WaitRegisterCondition(volatile ULONG* address, ULONG value, ULONG mask, ULONG compare, VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->WaitMode == 0) {
        // Untimed mode: poll every 5 microseconds, but never past 120 s.
        const LONGLONG start = Now();
        while (!Satisfied(address, value, mask, compare)) {
            if (Now() - start > kWaitLimit)
                return FALSE;
            KeStallExecutionProcessor(kPollStallMicroseconds);
        }
        return TRUE;
    }
    for (ULONG i = 0; i < kBoundedPolls; ++i) {
        if (Satisfied(address, value, mask, compare))
            return TRUE;
        KeStallExecutionProcessor(kPollStallMicroseconds);
    }
    // Due at once (the shortest relative due time), then every 10 ms.
    LARGE_INTEGER due;
    due.QuadPart = -1;
    if (!view->WaitTimer.Initialized)
        KeInitializeTimerEx(&view->WaitTimer, SynchronizationTimer);
    KeSetTimerEx(&view->WaitTimer, due, kTimerPeriodMs, nullptr);
    view->WaitStartTime = Now();
    for (;;) {
        LARGE_INTEGER period;
        period.QuadPart = -LONGLONG(kTimerPeriodMs) * 10000;
        KeWaitForSingleObject(&view->WaitTimer, Executive, KernelMode, FALSE, &period);
        if (Satisfied(address, value, mask, compare)) {
            KeCancelTimer(&view->WaitTimer);
            return TRUE;
        }
        if (Now() - view->WaitStartTime > kWaitLimit) {
            KeCancelTimer(&view->WaitTimer);
            return FALSE;
        }
    }
}

BOOLEAN LockReentryMutex(HW_DEVICE_EXTENSION* hw, UCHAR acquire) {
    if (!hw->ReentryMutex)
        return TRUE;
    if (acquire) {
        if (static_cast<ULONG>(hw->ReentryOwner) != CurrentThread()) {
            KeWaitForSingleObject(hw->ReentryMutex, Executive, KernelMode, FALSE, nullptr);
            hw->ReentryOwner = static_cast<LONG>(CurrentThread());
        }
        ++hw->ReentryDepth;
        return TRUE;
    }
    // A release without an acquisition changes nothing.
    if (hw->ReentryDepth == 0)
        return TRUE;
    if (--hw->ReentryDepth == 0) {
        hw->ReentryOwner = static_cast<LONG>(kOwnerNone);
        KeReleaseMutex(hw->ReentryMutex, FALSE);
    }
    return TRUE;
}

void LockGlobalSpinLock(UCHAR acquire, ULONG misuse) {
    if (acquire)
        VIPAcquireSpinLock(misuse);
    else
        VIPReleaseSpinLock(misuse);
}

void CompanionServicesRequest(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (g_AperturePending) {
        g_AperturePending = false;
        if (!hw->DriverGartChip)
            ProbeAgpApertureSize(view);
    }
    hw->pfnWaitRegisterCondition = WaitRegisterCondition;
    hw->WaitContext =
        (hw->OsVersionCode > kOsVersion2000 && view->ViewIndex != 0 && hw->OwnerView) ? hw->OwnerView : view;
    hw->pfnLockReentryMutex = LockReentryMutex;
    hw->ReentryMutexCopy = hw->ReentryMutex;
    hw->HardwareMutexCopy = hw->HardwareMutex;
    hw->pfnLockGlobalSpinLock = LockGlobalSpinLock;
    const ULONG_PTR address = reinterpret_cast<ULONG_PTR>(hw);
    std::memcpy(r.packet->OutputBuffer, &address, sizeof address);
    RequestFinish(r, 0, sizeof address);
}

void ResetCompanionAperturePending() {
    g_AperturePending = true;
}
