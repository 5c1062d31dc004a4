// DMA buffers to the engine: the command FIFO, the sync sequence, fences, and the submission, preemption and
// fence-query entry points.
//
// FIFO occupancy and fence values are kept per adapter in HW_DEVICE_EXTENSION: with two adapters, one
// adapter's count must not govern the other's writes, and a fence reported on one must not hide the same
// value on the other.
#include "miniport/core/submission.h"

#include <cstring>

#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "miniport/core/render_patch.h"
#include "miniport/display/display_services.h"
#include "platform/kernel/hal_io.h"

namespace {

ULONG SubmissionReadRegister(const HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(hw->MmioBase + offset));
}
void WriteRegister(const HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(hw->MmioBase + offset), value);
}

ULONG FenceWord(const VIEW_EXTENSION* view, ULONG slot) {
    ULONG v;
    std::memcpy(&v, static_cast<const UCHAR*>(view->FencePageVirtual) + slot * FENCE_SLOT_BYTES + 12, sizeof v);
    return v;
}
void SetFenceWord(VIEW_EXTENSION* view, ULONG slot, ULONG value) {
    std::memcpy(static_cast<UCHAR*>(view->FencePageVirtual) + slot * FENCE_SLOT_BYTES + 12, &value, sizeof value);
}

// Writes one word into the command window at a dword index (wrapped into the window) and counts the entry.
void WindowWrite(HW_DEVICE_EXTENSION* hw, ULONG index, ULONG word) {
    auto* window = static_cast<ULONG*>(hw->CommandWindow);
    WRITE_REGISTER_ULONG(window + index % (COMMAND_WINDOW_BYTES / 4), word);
    if (hw->CommandFifoFreeEntries)
        --hw->CommandFifoFreeEntries;
}
void Emit(HW_DEVICE_EXTENSION* hw, ULONG word) {
    WindowWrite(hw, 0, word);
}

ULONG ReadOccupancy(const VIEW_EXTENSION* view, const HW_DEVICE_EXTENSION* hw) {
    const ULONG raw = SubmissionReadRegister(hw, R_031B80_FIFO_OCCUPANCY);
    if (IsBiosEngineFamily(view->ChipFamily))
        return (raw & 0x7F) * 4;
    return (raw & 0x3F) * 8;
}

// The masked writes of the re-arm reach the bank-selected register block: they take the hardware mutex
// like every other caller outside start-up and stop.
void MaskedWriteLocked(VIEW_EXTENSION* view, REGISTER_CLASS cls, UCHAR index, UCHAR value, UCHAR mask) {
    KMUTEX* mutex = view->HwDeviceExtension->HardwareMutex;
    if (mutex)
        KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    WriteIndexedRegisterMasked(view, cls, index, value, mask);
    if (mutex)
        KeReleaseMutex(mutex, FALSE);
}

BOOLEAN CheckFenceProgressRoutine(PVOID context) {
    return CheckFenceProgress(static_cast<VIEW_EXTENSION*>(context));
}

void CheckFenceProgressSynchronized(VIEW_EXTENSION* view) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (!cb.DxgkCbSynchronizeExecution)
        return;
    BOOLEAN ret = FALSE;
    cb.DxgkCbSynchronizeExecution(cb.DeviceHandle, CheckFenceProgressRoutine, view, 0, &ret);
}

// The kernel address of a system-memory DMA buffer of `dwords` dwords, when the whole range is known.
const UCHAR* SystemBufferAddress(PHYSICAL_ADDRESS start, ULONG dwords) {
    auto* first = static_cast<const UCHAR*>(MmGetVirtualForPhysical(start));
    if (!first)
        return nullptr;
    PHYSICAL_ADDRESS last = start;
    last.QuadPart += LONGLONG(dwords) * 4 - 1;
    if (static_cast<const UCHAR*>(MmGetVirtualForPhysical(last)) != first + (size_t(dwords) * 4 - 1))
        return nullptr;
    return first;
}

void EmitDmaRun(VIEW_EXTENSION* view, ULONG command, ULONG start, ULONG from, ULONG count) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    WaitCommandFifoSpace(view, 2);
    Emit(hw, command | count);
    Emit(hw, start + 4 * from);
}

// The DMA commands of a buffer in local memory or the aperture, split around the class-44 commands the
// private data records. A record that would run backwards or past the buffer is skipped.
void EmitDmaBuffer(VIEW_EXTENSION* view, const DXGKARG_SUBMITCOMMAND* args, ULONG start, ULONG n, bool walk) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const bool aperture = view->ApertureSegmentId != 0 && args->DmaBufferSegmentId == view->ApertureSegmentId;
    const ULONG command = aperture ? DMA_COMMAND_APERTURE : DMA_COMMAND_LOCAL;
    ULONG r = 0;
    const auto* records = static_cast<const UCHAR*>(args->pDmaBufferPrivateData);
    if (walk && records) {
        const ULONG end = args->DmaBufferPrivateDataSubmissionEndOffset;
        for (ULONG at = DMA_PRIVATE_DATA_HEADER_BYTES; at <= end && end - at >= sizeof(SPLIT_PATCH_RECORD);
             at += sizeof(SPLIT_PATCH_RECORD)) {
            SPLIT_PATCH_RECORD rec;
            std::memcpy(&rec, records + at, sizeof rec);
            if ((rec.CommandWord & COMMAND_TYPE_MASK) != SPLIT_COMMAND_TYPE)
                continue;
            if (rec.Index < r || rec.Index > n || n - rec.Index < 2) {
                DbgPrint("Orlivex: split record at dword %u skipped (run at %u of %u)\n", rec.Index, r, n);
                continue;
            }
            if (rec.Index != r)
                EmitDmaRun(view, command, start, r, rec.Index - r);
            WaitCommandFifoSpace(view, 3);
            if (!(rec.AddressWord & 1))
                Emit(hw, NOP_COMMAND);
            Emit(hw, rec.CommandWord);
            Emit(hw, rec.AddressWord);
            r = rec.Index + 2;
        }
    }
    if (r != n)
        EmitDmaRun(view, command, start, r, n - r);
}

// A wait for the idle engine gave up: recorded for the timeout recovery, and the status for a caller that
// can take one.
NTSTATUS EngineIdleTimeout(VIEW_EXTENSION* view, const char* during) {
    view->HwDeviceExtension->EngineIdleTimedOut = 1;
    DbgPrint("Orlivex: engine not idle within the bound during %s\n", during);
    return ENGINE_IDLE_TIMEOUT_STATUS;
}

} // namespace

void ResetFenceTracking(HW_DEVICE_EXTENSION* hw) {
    hw->CommandFifoFreeEntries = 0;
    hw->LastPreemptionFenceSubmitted = 0;
    hw->LastCompletedFenceReported = FENCE_NOT_WRITTEN;
    hw->LastPreemptionFenceReported = FENCE_NOT_WRITTEN;
}

BOOLEAN WaitCommandFifoSpace(VIEW_EXTENSION* view, ULONG entries) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    ULONG previous = 0;
    ULONG repeats = 0;
    ULONG rememberedStatus = 0;
    while (hw->CommandFifoFreeEntries < entries) {
        ULONG occupancy = ReadOccupancy(view, hw);
        if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
            for (ULONG spin = 0; spin < 1000; ++spin)
                asm volatile("" ::: "memory"); // an empty iteration the compiler keeps
            ULONG again = ReadOccupancy(view, hw);
            if (again > occupancy)
                occupancy = again;
        }
        hw->CommandFifoFreeEntries = occupancy > COMMAND_FIFO_DEPTH ? 0 : COMMAND_FIFO_DEPTH - occupancy;
        if (occupancy == previous && previous != 0) {
            if (++repeats >= FIFO_STALL_READINGS) {
                const ULONG status = SubmissionReadRegister(hw, R_031C90_ENGINE_STATUS);
                if (status == rememberedStatus)
                    return FALSE;
                rememberedStatus = status;
                repeats = 0;
            }
        } else {
            repeats = 0;
        }
        previous = occupancy;
    }
    return TRUE;
}

void EmitEngineSyncSequence(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const LONG family = view->ChipFamily;
    const ULONG n = IsStrappedMemoryFamily(family) ? 513 : 453;
    const ULONG v = family == CHIP_FAMILY_SECOND_BIOS || family == CHIP_FAMILY_NO_BIOS ? 0x80000007
                    : family == CHIP_FAMILY_FIRST_BIOS                                 ? 0x8000000F
                                                                                       : 0x80000000;
    const ULONG wait = SyncWaitWord(n);
    const ULONG config = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);
    const ULONG head[] = {
        ENGINE_FENCE_MARKER,     0, SyncWaitWord(100), 0, config, v, wait, 0, SyncWaitWord(2), 0, config,
        view->EngineInitWords[0]};
    for (ULONG w : head)
        Emit(hw, w);
    if (family == CHIP_FAMILY_FIRST_BIOS) {
        Emit(hw, RegisterPacketHeader(R_002054_ENGINE_CONFIG_EXTRA, 4));
        for (int i = 1; i <= 4; ++i)
            Emit(hw, view->EngineInitWords[i]);
    }
    Emit(hw, wait);
    Emit(hw, 0);
}

void SubmitDmaBuffer(VIEW_EXTENSION* view, const DXGKARG_SUBMITCOMMAND* args, ULONG fence) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw->CommandWindow)
        return;
    const ULONG slot = args ? FENCE_SLOT_COMPLETION : FENCE_SLOT_PREEMPTION;
    ULONG n = 0;
    if (args && args->DmaBufferSubmissionEndOffset > args->DmaBufferSubmissionStartOffset)
        n = (args->DmaBufferSubmissionEndOffset - args->DmaBufferSubmissionStartOffset) / 4;

    if (n > 0) {
        const DXGK_SUBMITCOMMANDFLAGS flags = args->Flags;
        const ULONG start = args->DmaBufferPhysicalAddress.u.LowPart + args->DmaBufferSubmissionStartOffset;
        const bool system = args->DmaBufferSegmentId == view->SystemSegmentId;
        const UCHAR* kernelAddress = nullptr;
        bool run = !flags.Null;
        if (system && run) {
            PHYSICAL_ADDRESS at = args->DmaBufferPhysicalAddress;
            at.QuadPart += args->DmaBufferSubmissionStartOffset;
            kernelAddress = SystemBufferAddress(at, n);
            if (!kernelAddress) {
                // The buffer cannot be run, but its fence still follows so that the scheduler sees it finish.
                DbgPrint("Orlivex: system-memory DMA buffer at 0x%llx has no kernel address; fence %u only\n",
                         static_cast<unsigned long long>(at.QuadPart), fence);
                run = false;
            }
        }
        if (run && !flags.Flip) {
            if (system) {
                for (ULONG i = 0; i < n; ++i) {
                    ULONG word;
                    std::memcpy(&word, kernelAddress + 4 * i, sizeof word);
                    WaitCommandFifoSpace(view, 1);
                    WindowWrite(hw, i % COMMAND_WINDOW_WRAP_DWORDS, word);
                }
            } else {
                EmitDmaBuffer(view, args, start, n, !flags.Paging && !flags.FlipWithNoWait);
            }
        }
        if (run && !flags.FlipWithNoWait) {
            WaitCommandFifoSpace(view, 20);
            EmitEngineSyncSequence(view);
        }
    }
    if (!args)
        hw->LastPreemptionFenceSubmitted = fence;
    WaitCommandFifoSpace(view, 2);
    Emit(hw, (view->PollingMode ? FENCE_COMMAND_POLLING : FENCE_COMMAND) | slot);
    Emit(hw, fence);
}

BOOLEAN WaitEngineIdle(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    bool busySeen = false;
    LARGE_INTEGER first{};
    for (;;) {
        // Idle means the command FIFO has drained and the engine reports idle.
        if (ReadOccupancy(view, hw) == 0 && SubmissionReadRegister(hw, R_031C90_ENGINE_STATUS) == ENGINE_STATUS_IDLE)
            return TRUE;
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        if (!busySeen) {
            busySeen = true;
            first = now;
        } else if (now.QuadPart - first.QuadPart > ENGINE_IDLE_TIMEOUT) {
            return FALSE;
        }
        KeStallExecutionProcessor(100);
    }
}

BOOLEAN CheckFenceProgress(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw || !view->FencePageVirtual)
        return FALSE;
    const ULONG preemption = FenceWord(view, FENCE_SLOT_PREEMPTION);
    const ULONG completion = FenceWord(view, FENCE_SLOT_COMPLETION);
    DXGKARGCB_NOTIFY_INTERRUPT_DATA data;
    std::memset(&data, 0, sizeof data);
    if (preemption != hw->LastPreemptionFenceReported && preemption != FENCE_NOT_WRITTEN) {
        hw->LastPreemptionFenceReported = preemption;
        data.InterruptType = DXGK_INTERRUPT_DMA_PREEMPTED;
        data.DmaPreempted.PreemptionFenceId = preemption;
        data.DmaPreempted.LastCompletedFenceId = completion;
    } else if (completion != hw->LastCompletedFenceReported && completion != FENCE_NOT_WRITTEN) {
        hw->LastCompletedFenceReported = completion;
        data.InterruptType = DXGK_INTERRUPT_DMA_COMPLETED;
        data.DmaCompleted.SubmissionFenceId = completion;
    } else {
        return FALSE;
    }
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (cb.DxgkCbNotifyInterrupt)
        cb.DxgkCbNotifyInterrupt(cb.DeviceHandle, &data);
    if (cb.DxgkCbQueueDpc)
        cb.DxgkCbQueueDpc(cb.DeviceHandle);
    return TRUE;
}

NTSTATUS DxgkDdiSubmitCommand(HANDLE adapter, const DXGKARG_SUBMITCOMMAND* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args || !view->HwDeviceExtension || !view->HwDeviceExtension->MmioBase)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;

    // Back from a power-down: restore the fence words and take the interrupts down before the re-arm.
    if (hw->PowerRearmPending && view->FencePageVirtual) {
        SetFenceWord(view, FENCE_SLOT_COMPLETION, hw->PoweredDown ? hw->LastCompletedFenceReported : FENCE_NOT_WRITTEN);
        SetFenceWord(view, FENCE_SLOT_PREEMPTION, hw->LastPreemptionFenceSubmitted);
        WriteRegister(hw, R_008508_INTERRUPT_ENABLE, 0);
        WriteRegister(hw, R_008504_INTERRUPT_STATUS, 0xFF);
        MaskedWriteLocked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00,
                          KeepAllBut(CR4A0_MASTER_INTERRUPT));
        hw->RearmPending = 1;
        hw->PowerRearmPending = 0;
    }

    // Work on a copy of the arguments.
    DXGKARG_SUBMITCOMMAND copy;
    std::memcpy(&copy, args, sizeof copy);

    // A failed submission tells the graphics kernel the buffer never reached the engine, so a hung engine is
    // not reported here: the submission's fence does not come back, the graphics kernel's fence wait times
    // out, and its timeout recovery finds the timeout recorded and resets the engine.

    // First submission after start, timeout recovery or power-down: program the fence page address and
    // re-arm the interrupts. An engine that does not go idle is neither re-armed (the re-arm stays pending)
    // nor given the buffer.
    if (hw->RearmPending) {
        if (!WaitEngineIdle(view)) {
            EngineIdleTimeout(view, "the re-arm");
            return STATUS_SUCCESS;
        }
        view->VsyncInterruptEnabled = 1;
        WriteRegister(hw, R_008520_FENCE_PAGE_ADDRESS, view->FencePagePhysical.u.LowPart);
        if (view->InterruptMask & INTERRUPT_HOT_PLUG) {
            MaskedWriteLocked(view, REGISTER_CLASS_CR, CR_5C_HOT_PLUG, CR5C_HOT_PLUG_INTERRUPTS,
                              KeepAllBut(CR5C_HOT_PLUG_INTERRUPTS));
            MaskedWriteLocked(view, REGISTER_CLASS_SR, SR_33_HOT_PLUG, SR33_HOT_PLUG_INTERRUPTS,
                              KeepAllBut(SR33_HOT_PLUG_INTERRUPTS));
        }
        WriteRegister(hw, R_008504_INTERRUPT_STATUS, 0xFF);
        WriteRegister(hw, R_008508_INTERRUPT_ENABLE, view->InterruptMask);
        WriteRegister(hw, R_008504_INTERRUPT_STATUS, 0xFF);
        MaskedWriteLocked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, CR4A0_MASTER_INTERRUPT,
                          KeepAllBut(CR4A0_MASTER_INTERRUPT));
        hw->RearmPending = 0;
    }

    // Hand the buffer to the engine; in polling mode wait for it and report the fence at once.
    SubmitDmaBuffer(view, &copy, copy.SubmissionFenceId);
    if (view->PollingMode) {
        if (!WaitEngineIdle(view)) {
            EngineIdleTimeout(view, "the polling fence check");
            return STATUS_SUCCESS;
        }
        CheckFenceProgressSynchronized(view);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiPreemptCommand(HANDLE adapter, const DXGKARG_PREEMPTCOMMAND* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args || !view->HwDeviceExtension || !view->HwDeviceExtension->MmioBase)
        return STATUS_INVALID_PARAMETER;
    if (!WaitEngineIdle(view))
        return EngineIdleTimeout(view, "the preemption fence");
    SubmitDmaBuffer(view, nullptr, args->PreemptionFenceId);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiQueryCurrentFence(HANDLE adapter, DXGKARG_QUERYCURRENTFENCE* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args || !view->HwDeviceExtension || !view->HwDeviceExtension->MmioBase || !view->FencePageVirtual)
        return STATUS_INVALID_PARAMETER;
    if (!WaitEngineIdle(view))
        return EngineIdleTimeout(view, "the fence query");
    CheckFenceProgressSynchronized(view);
    args->CurrentFence = FenceWord(view, FENCE_SLOT_COMPLETION);
    return STATUS_SUCCESS;
}
