// Recovery from a GPU timeout (soft reset and engine re-initialisation), the debug snapshot, and the power
// entry.
#include "miniport/core/timeout_power.h"

#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/startup_registers.h"
#include "miniport/core/submission.h"
#include "miniport/display/display_services.h"

namespace {

constexpr ULONG SOFT_RESET_WORD = 0x0100FF30;

VIEW_EXTENSION* AdapterView(PVOID handle) {
    auto* view = static_cast<VIEW_EXTENSION*>(handle);
    if (!view || !view->HwDeviceExtension || !view->HwDeviceExtension->MmioBase)
        return nullptr;
    return view;
}

void Spin(ULONG iterations) {
    volatile ULONG counter = 0;
    for (ULONG i = 0; i < iterations; ++i)
        counter = i;
    (void)counter;
}

// Interrupts off and the master interrupt bit (extended register 0xA0 bit 0) cleared.
void DisableEngineInterrupts(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    WriteMmio(hw, R_008508_INTERRUPT_ENABLE, 0);
    WriteMmio(hw, R_008504_INTERRUPT_STATUS, 0xFF);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00,
                               KeepAllBut(CR4A0_MASTER_INTERRUPT));
}

// The engine registers of the two BIOS families after a soft reset: masked register writes, then register
// packets through the command window (empty after the reset).
void ReinitEngineRegisters(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const LONG family = view->ChipFamily;
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, CR4A0_REINIT_SET,
                               KeepAllBut(CR4A0_REINIT_CLEAR));
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_9D_ENGINE_CONFIG, CR49D_REINIT_SET, 0xFF);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_06, CR9_91_ENGINE_CONFIG, CR9_REINIT_SET, 0xFF);
    WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_06, CR9_92_ENGINE_CONFIG, CR9_REINIT_SET, 0xFF);

    auto* window = static_cast<ULONG*>(hw->CommandWindow);
    ULONG next = 0;
    auto word = [&](ULONG value) { WRITE_REGISTER_ULONG(window + next++, value); };
    word(RegisterPacketHeader(R_002050_ENGINE_CONFIG, 4));
    for (int i = 0; i < 4; ++i)
        word(view->EngineInitWords[i]);
    word(RegisterPacketHeader(R_001FF8_MEMORY_CONFIG, 1));
    ULONG config = ULONG(hw->MemoryTypeCode) << (family == CHIP_FAMILY_SECOND_BIOS ? 4 : 3) | hw->MemoryWidthCode;
    if (hw->MemoryLayoutFlag)
        config += 0x200;
    word(config);
    if (family == CHIP_FAMILY_FIRST_BIOS) {
        word(RegisterPacketHeader(R_0020D8_ENGINE_TUNING_A, 1));
        word(0x60000000);
        word(RegisterPacketHeader(R_0028FC_ENGINE_TUNING_B, 1));
        word(0x60000000);
    }
}

} // namespace

NTSTATUS Win32ErrorToNtStatus(ULONG error) {
    switch (error) {
        case 0:
            return STATUS_SUCCESS;
        case 1:
            return STATUS_NOT_IMPLEMENTED;
        case 8:
            return STATUS_INSUFFICIENT_RESOURCES;
        case 55:
            return static_cast<NTSTATUS>(0xC00000C0); // STATUS_DEVICE_DOES_NOT_EXIST
        case 87:
            return STATUS_INVALID_PARAMETER;
        case 122:
            return STATUS_BUFFER_TOO_SMALL;
        case 234:
            return static_cast<NTSTATUS>(0x80000005); // STATUS_BUFFER_OVERFLOW
        case 997:
            return STATUS_PENDING;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

void StopEngine(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (hw->ChipType == CHIP_TYPE_VBE_BIOS)
        return;
    WriteMmio(hw, R_008524_ENGINE_RESET, SOFT_RESET_WORD);
    Spin(0x10000);
    WriteMmio(hw, R_008524_ENGINE_RESET, 0);
    Spin(0x100000);

    // An engine that stays busy after the reset is given up on after the bound; recovery carries on.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const LONGLONG deadline = now.QuadPart + STOP_ENGINE_IDLE_TIMEOUT;
    while (ReadMmio(hw, R_031C90_ENGINE_STATUS) != ENGINE_IDLE_STATUS) {
        KeQuerySystemTime(&now);
        if (now.QuadPart >= deadline) {
            DbgPrint("Orlivex: engine still busy after soft reset (status 0x%08X)\n",
                     ReadMmio(hw, R_031C90_ENGINE_STATUS));
            break;
        }
        KeStallExecutionProcessor(10);
    }

    if (IsBiosEngineFamily(view->ChipFamily))
        ReinitEngineRegisters(view);
}

NTSTATUS DxgkDdiResetFromTimeout(HANDLE adapter) {
    VIEW_EXTENSION* view = AdapterView(adapter);
    if (!view)
        return STATUS_SUCCESS;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // An engine a submission-path wait already gave up on is reset without waiting again; otherwise an
    // engine that goes idle within the bound is left alone.
    const bool timedOut = hw->EngineIdleTimedOut != 0;
    hw->EngineIdleTimedOut = 0;
    if (!timedOut && WaitEngineIdle(view))
        return STATUS_SUCCESS;
    {
        HardwareMutexGuard lock(hw);
        DisableEngineInterrupts(view);
        StopEngine(view);
    }
    // The next submission programs the fence address and the interrupts again.
    hw->RearmPending = 1;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRestartFromTimeout(HANDLE) {
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiCollectDbgInfo(HANDLE adapter, const DXGKARG_COLLECTDBGINFO* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !view->HwDeviceExtension || !args)
        return STATUS_INVALID_PARAMETER;
    // Sizes beyond 32 bits are passed as the largest the snapshot can take; it fills a fixed amount.
    const ULONG size = args->BufferSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(args->BufferSize);
    CollectDebugSnapshot(view, args->Reason, args->pBuffer, args->pBuffer ? size : 0);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiSetPowerState(PVOID context, ULONG deviceUid, DEVICE_POWER_STATE state, POWER_ACTION action) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;

    if (deviceUid == DISPLAY_ADAPTER_HW_ID && state == PowerDeviceD3 && action != PowerActionSleep && hw->MmioBase) {
        // The power change below takes the mutex itself.
        HardwareMutexGuard lock(hw);
        DisableEngineInterrupts(view);
        StopEngine(view);
    }

    ULONG handedOn = static_cast<ULONG>(state);
    if (action == PowerActionHibernate && handedOn > 1)
        handedOn = VideoPowerHibernate;
    else if ((action == PowerActionShutdown || action == PowerActionShutdownReset ||
              action == PowerActionShutdownOff) &&
             handedOn > 1)
        handedOn = VideoPowerShutdown;
    VIDEO_POWER_MANAGEMENT power{sizeof(VIDEO_POWER_MANAGEMENT), 0, handedOn};
    return Win32ErrorToNtStatus(SetPowerStateLocked(view, deviceUid, &power));
}
