// Timeout recovery, the debug snapshot and the power entry, with the Win32-to-NTSTATUS translation they and
// the display services use.
#pragma once

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/escape_records.h"

// Win32 result of a request as an NTSTATUS: 0 -> 0, 1 -> 0xC0000002, 8 -> 0xC000009A, 55 -> 0xC00000C0,
// 87 -> 0xC000000D, 122 -> 0xC0000023, 234 -> 0x80000005, 997 -> 0x103; anything else 0xC0000001.
NTSTATUS Win32ErrorToNtStatus(ULONG error);

// Soft reset of the command engine, a bounded wait for idle, and the engine re-initialisation of the two
// BIOS families (CHIP_FAMILY_SECOND_BIOS, CHIP_FAMILY_FIRST_BIOS). Nothing on CHIP_TYPE_VBE_BIOS.
void StopEngine(VIEW_EXTENSION* view);
// The idle wait after the soft reset gives up after this much platform time (100 ns units).
inline constexpr LONGLONG STOP_ENGINE_IDLE_TIMEOUT = 5000000;

// Holds the hardware mutex of the extension for a scope (nothing when the adapter has none).
class HardwareMutexGuard {
public:
    explicit HardwareMutexGuard(HW_DEVICE_EXTENSION* hw) : mutex_(hw->HardwareMutex) {
        if (mutex_)
            KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~HardwareMutexGuard() {
        if (mutex_)
            KeReleaseMutex(mutex_, FALSE);
    }
    HardwareMutexGuard(const HardwareMutexGuard&) = delete;
    HardwareMutexGuard& operator=(const HardwareMutexGuard&) = delete;

private:
    KMUTEX* mutex_;
};
