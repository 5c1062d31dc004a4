// DxgkDdiEscape and what it serves: the video-request sub-commands, the shared counter, the fence slots and
// the fence page's mappings into processes.
//
// Everything in an escape record comes from an arbitrary user-mode process. The record itself is a kernel
// copy made by the graphics kernel, but its buffers are the caller's: they are copied in once under the
// guard, the sub-command works on the kernel copies, and the answer goes back under the guard.
#include "miniport/core/escapes.h"

#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/guarded.h"

namespace {

constexpr ULONG kFencePageBytes = 0x4000;
constexpr ULONG kFenceSlotBytes = 16;
constexpr ULONG kFenceSlotCount = 1024;
constexpr ULONG kFirstUserSlot = 2;

// ---------------------------------------------------------------- buffers of a video-request escape
ULONG InputDword(const ESCAPE_REQUEST* r, ULONG index) {
    ULONG v = 0;
    std::memcpy(&v, static_cast<const UCHAR*>(r->InputBuffer) + index * 4, sizeof v);
    return v;
}

// Writes the dword and counts it among the bytes that go back to the caller.
void OutputDword(ESCAPE_REQUEST* r, ULONG index, ULONG value) {
    std::memcpy(static_cast<UCHAR*>(r->OutputBuffer) + index * 4, &value, sizeof value);
    auto* status = static_cast<STATUS_BLOCK*>(r->StatusBlock);
    if (status->Information < (index + 1) * 4)
        status->Information = (index + 1) * 4;
}

void OutputBytes(ESCAPE_REQUEST* r, const void* bytes, ULONG length) {
    std::memcpy(r->OutputBuffer, bytes, length);
    auto* status = static_cast<STATUS_BLOCK*>(r->StatusBlock);
    if (status->Information < length)
        status->Information = length;
}

// The answer of a tunnelled request: 0, or its Win32 result translated, with the request's code left in
// the record (also when it went through a copy).
NTSTATUS TunnelResult(ESCAPE_REQUEST* r, ULONG code, ULONG win32) {
    if (win32 == 0)
        return STATUS_SUCCESS;
    r->Code = code;
    return Win32ErrorToNtStatus(win32);
}

// Tunnel the record itself as request `code`. The dispatcher writes the kernel copy of the output and puts
// its result and the bytes written into the status block.
NTSTATUS Tunnel(VIEW_EXTENSION* view, ESCAPE_REQUEST* r, ULONG code) {
    auto* status = static_cast<STATUS_BLOCK*>(r->StatusBlock);
    r->Code = code;
    status->Status = 0;
    status->Information = 0;
    VIDEO_REQUEST_PACKET packet{
        code, status, r->InputBuffer, r->InputBufferLength, r->OutputBuffer, r->OutputBufferLength};
    CallVideoRequest(view, &packet);
    if (status->Information > r->OutputBufferLength)
        status->Information = r->OutputBufferLength;
    return TunnelResult(r, code, status->Status);
}

// Tunnel a copy of the record as request `code`, whose output is a buffer of the miniport's of `outputBytes`
// (and whose input is `input` when given). The record's output is left to the caller of this.
NTSTATUS TunnelCopy(VIEW_EXTENSION* view, ESCAPE_REQUEST* r, ULONG code, ULONG* output, ULONG outputBytes,
                    ULONG* input = nullptr) {
    STATUS_BLOCK status{};
    VIDEO_REQUEST_PACKET packet{code,
                                &status,
                                input ? static_cast<PVOID>(input) : r->InputBuffer,
                                input ? ULONG(sizeof *input) : r->InputBufferLength,
                                output,
                                outputBytes};
    CallVideoRequest(view, &packet);
    return TunnelResult(r, code, status.Status);
}

// The internal output-device bits of a display controller as the escape interface numbers them.
ULONG TranslateDeviceBits(ULONG bits) {
    ULONG out = bits & 0x7;
    if (bits & 0x20)
        out |= 0x10;
    if (bits & 0x40)
        out |= 0x20;
    if (bits & 0x10)
        out |= 0x200;
    if (bits & 0x8)
        out |= 0x40;
    return out;
}

// The PCI identity record of sub-command 106: 16 bytes, 28 with the AGP values.
NTSTATUS WritePciIdentity(VIEW_EXTENSION* view, ESCAPE_REQUEST* r) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const UMD_ADAPTER_INFO& info = hw->AdapterInfo;
    UCHAR record[28] = {};
    auto put16 = [&](ULONG offset, ULONG value) {
        const USHORT v = static_cast<USHORT>(value);
        std::memcpy(record + offset, &v, sizeof v);
    };
    auto put32 = [&](ULONG offset, ULONG value) { std::memcpy(record + offset, &value, sizeof value); };
    // The slot word is kept in PCI slot-number form: device in bits 0-4, function in bits 5-7.
    const ULONG slot = info.ResourceWord;
    put16(0, info.DeviceId);
    put16(4, info.SubsystemVendorId);
    put16(6, info.SubsystemId);
    put16(8, (info.BusNumber & 0x1F) << 8 | (slot & 0x1F) << 3 | ((slot >> 5) & 0x7));
    put16(10, info.RevisionId);
    ULONG busFlags = 0x8000;
    const ULONG agpStatus = hw->AgpRegisters[0];
    if (hw->BusType == 1)
        busFlags |= 0x100 | ((agpStatus >> 16) & 0xF) | ((agpStatus >> 20) & 0xF) << 4;
    if (hw->BusType == 2)
        busFlags |= 0x200;
    put16(12, busFlags);
    put32(16, hw->DriverGartChip ? 0 : hw->AgpRegisters[1]);
    put32(20, hw->DriverGartChip ? 0 : hw->AgpRegisters[2]);
    OutputBytes(r, record, r->OutputBufferLength >= 28 ? 28 : 16);
    return STATUS_SUCCESS;
}

// The output-device record of sub-command 139.
NTSTATUS WriteOutputDeviceRecord(VIEW_EXTENSION* view, ESCAPE_REQUEST* r, ULONG selector) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    int index;    // the device bit's index
    ULONG kind;   // word 2
    ULONG igaBit; // the bit of Iga1Device that makes the state meaningful
    switch (selector) {
        case 0x2:
            index = 1, kind = 1, igaBit = 0;
            break;
        case 0x10:
            index = 5, kind = 2, igaBit = 0x20;
            break;
        case 0x200:
            index = 4, kind = 2, igaBit = 0x10;
            break;
        default:
            return STATUS_UNSUCCESSFUL;
    }
    const OUTPUT_DEVICE_RECORD& device = hw->DeviceRecords[index];
    ULONG state = 1;
    if (selector != 0x2) {
        state = 0;
        if (hw->BiosPlatformFlag && (hw->Iga1Device & igaBit))
            state = (device.ModeValue == 1 || (device.ModeValue == 0 && device.SecondValue == 0)) ? 0 : 1;
    }
    auto* out = static_cast<UCHAR*>(r->OutputBuffer);
    auto put16 = [&](ULONG word, ULONG value) {
        const USHORT v = static_cast<USHORT>(value);
        std::memcpy(out + word * 2, &v, sizeof v);
    };
    put16(0, device.IdentityValue >> 16);
    put16(1, device.IdentityValue & 0xFFFF);
    put16(2, kind);
    put16(3, state);
    // Word 4 keeps what the caller had there.
    put16(5, device.DeviceValue);
    static_cast<STATUS_BLOCK*>(r->StatusBlock)->Information = 12;
    return STATUS_SUCCESS;
}

NTSTATUS SubCommand140(VIEW_EXTENSION* view, ESCAPE_REQUEST* r) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (r->InputBufferLength < 8 || r->OutputBufferLength < 8)
        return STATUS_UNSUCCESSFUL;
    ULONG selector = InputDword(r, 1);
    bool tunnel;
    switch (selector) {
        case 0x2:
        case 0x40:
            tunnel = true;
            break;
        case 0x10:
            tunnel = hw->ChipType == CHIP_TYPE_GART_ENGINE && hw->BiosPlatformFlag && (hw->Iga1Device & 0x20);
            break;
        case 0x200:
            tunnel = hw->ChipType == CHIP_TYPE_GART_ENGINE && hw->BiosPlatformFlag && (hw->Iga1Device & 0x10);
            break;
        default:
            return STATUS_UNSUCCESSFUL;
    }
    if (!tunnel) {
        OutputDword(r, 0, 0);
        return STATUS_SUCCESS;
    }
    // The request answers 8 bytes; both dwords go to the caller.
    ULONG answer[2] = {};
    NTSTATUS status = TunnelCopy(view, r, TUNNEL_CODE_SUBCOMMAND_140, answer, sizeof answer, &selector);
    if (!NT_SUCCESS(status))
        return status;
    OutputDword(r, 0, answer[0]);
    OutputDword(r, 1, answer[1]);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- the video-request escape
// The pool block of an escape's kernel copies, given back on every way out of the request.
struct EscapeCopies {
    UCHAR* Block = nullptr;
    EscapeCopies() = default;
    EscapeCopies(const EscapeCopies&) = delete;
    EscapeCopies& operator=(const EscapeCopies&) = delete;
    ~EscapeCopies() { FreePool(Block); }
};

NTSTATUS HandleEscapeRequest(VIEW_EXTENSION* view, ESCAPE_REQUEST* record) {
    const ESCAPE_REQUEST caller = *record;
    const ULONG inLength = caller.InputBufferLength, outLength = caller.OutputBufferLength;
    if (!caller.InputBuffer || inLength == 0 || (outLength != 0 && !caller.OutputBuffer) ||
        inLength > ESCAPE_MAX_BUFFER_BYTES || outLength > ESCAPE_MAX_BUFFER_BYTES)
        return STATUS_INVALID_PARAMETER;
    if (caller.Code != ESCAPE_CODE_VERSION && caller.Code != ESCAPE_CODE_SUBCOMMAND)
        return STATUS_INVALID_PARAMETER;

    // Kernel copies in one tagged pool block: the input twice (to see whether the sub-command changed it),
    // then the output, so that bytes a sub-command leaves alone go back as they were. The lengths are bounded
    // above, so the sum cannot wrap.
    EscapeCopies copies;
    copies.Block = static_cast<UCHAR*>(AllocatePool(NonPagedPool, SIZE_T(inLength) * 2 + outLength, ORX_POOL_TAG));
    if (!copies.Block)
        return STATUS_NO_MEMORY;
    UCHAR* input = copies.Block;
    UCHAR* original = input + inLength;
    UCHAR* output = original + inLength;
    if (!NT_SUCCESS(SafeCopyFromUser(input, caller.InputBuffer, inLength)) ||
        !NT_SUCCESS(SafeCopyFromUser(output, caller.OutputBuffer, outLength)) ||
        !NT_SUCCESS(SafeProbeForWrite(caller.OutputBuffer, outLength, 1)))
        return STATUS_INVALID_PARAMETER;
    std::memcpy(original, input, inLength);

    STATUS_BLOCK statusBlock{};
    ESCAPE_REQUEST work = caller;
    work.StatusBlock = &statusBlock;
    work.InputBuffer = input;
    work.OutputBuffer = outLength ? output : nullptr;

    NTSTATUS status;
    if (caller.Code == ESCAPE_CODE_VERSION) {
        if (inLength < 4)
            return STATUS_INVALID_PARAMETER;
        status = CheckEscapeVersion(view, InputDword(&work, 0));
        work.Code = NT_SUCCESS(status) ? 1 : 0;
    } else {
        status = HandleVideoRequestEscape(view, &work);
    }
    if (status == STATUS_SUCCESS)
        work.Code = 1;

    // The answer: the bytes the sub-command or the dispatcher wrote, never more than the caller's buffer,
    // and the input when the sub-command changed it.
    SIZE_T answer = statusBlock.Information;
    if (answer > outLength)
        answer = outLength;
    if (!NT_SUCCESS(SafeCopyToUser(caller.OutputBuffer, output, answer)))
        return STATUS_INVALID_PARAMETER;
    if (std::memcmp(input, original, inLength) != 0 && !NT_SUCCESS(SafeCopyToUser(caller.InputBuffer, input, inLength)))
        return STATUS_INVALID_PARAMETER;

    record->Code = work.Code;
    record->OutputBufferLength = work.OutputBufferLength;
    // No kernel address goes back to user mode.
    record->StatusBlock = nullptr;
    return status;
}

// ---------------------------------------------------------------- the fence escape
// The counter and the slot map are ULONG fields; the interlocked routines take them as LONG.
ULONG AtomicLoad(const ULONG* p) {
    return static_cast<ULONG>(ReadAcquire(reinterpret_cast<const volatile LONG*>(p)));
}
bool AtomicSwap(ULONG* p, ULONG expected, ULONG desired) {
    const LONG before = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(p), static_cast<LONG>(desired),
                                                   static_cast<LONG>(expected));
    return static_cast<ULONG>(before) == expected;
}

NTSTATUS HandleCounter(HW_DEVICE_EXTENSION* hw, ESCAPE_FENCE_REQUEST* request) {
    switch (request->Operation) {
        case FENCE_COUNTER_READ:
            request->Result = AtomicLoad(&hw->SharedCounter);
            break;
        case FENCE_COUNTER_INCREMENT:
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(&hw->SharedCounter));
            break;
        case FENCE_COUNTER_DECREMENT:
            for (ULONG v = AtomicLoad(&hw->SharedCounter); v != 0; v = AtomicLoad(&hw->SharedCounter))
                if (AtomicSwap(&hw->SharedCounter, v, v - 1))
                    break;
            break;
        default:
            break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HandleFenceRequest(VIEW_EXTENSION* view, ESCAPE_FENCE_REQUEST* request) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (request->Code == FENCE_ESCAPE_COUNTER)
        return HandleCounter(hw, request);
    if (request->Code != FENCE_ESCAPE_PAGE)
        return STATUS_INVALID_PARAMETER;
    switch (request->Operation) {
        case FENCE_PAGE_MAP:
            request->Result = reinterpret_cast<uintptr_t>(MapFencePage(view));
            return STATUS_SUCCESS;
        case FENCE_SLOT_ALLOCATE: {
            ULONG index = 0;
            NTSTATUS status = AllocateFenceSlot(view, &index);
            if (NT_SUCCESS(status))
                request->Result = index;
            return status;
        }
        case FENCE_SLOT_FREE:
            return FreeFenceSlot(view, request->Argument);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// ---------------------------------------------------------------- the fence page's mappings
// Runs at every process exit; releases what each started adapter keeps for the ending process.
void FenceProcessNotify(HANDLE, HANDLE processId, BOOLEAN create) {
    if (create)
        return;
    for (HW_DEVICE_EXTENSION* hw = StartedExtensionList(); hw; hw = hw->ExtensionListNext)
        if (hw->OwnerView)
            ReleaseProcessFenceResources(hw->OwnerView, processId);
}

// Whether some started adapter other than `self` holds the exit routine.
bool OtherAdapterHoldsNotify(const HW_DEVICE_EXTENSION* self) {
    for (HW_DEVICE_EXTENSION* hw = StartedExtensionList(); hw; hw = hw->ExtensionListNext)
        if (hw != self && hw->FenceNotifyRegistered)
            return true;
    return false;
}

void ReleaseMapping(FENCE_PAGE_MAPPING& m) {
    UnmapLockedPagesInProcess(m.ProcessId, m.UserAddress, m.Mdl);
    UnlockPages(m.Mdl);
    FreeMdl(m.Mdl);
    m = FENCE_PAGE_MAPPING{};
}

} // namespace

NTSTATUS CheckEscapeVersion(VIEW_EXTENSION*, ULONG version) {
    return version == ESCAPE_INTERFACE_VERSION ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS HandleVideoRequestEscape(VIEW_EXTENSION* view, ESCAPE_REQUEST* r) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (r->InputBufferLength < 4)
        return STATUS_INVALID_PARAMETER;
    const ULONG in = r->InputBufferLength, out = r->OutputBufferLength;
    switch (InputDword(r, 0)) {
        case 1:
        case 21:
        case 34: {
            const ULONG sub = InputDword(r, 0);
            const ULONG code = sub == 1    ? TUNNEL_CODE_SUBCOMMAND_1
                               : sub == 21 ? TUNNEL_CODE_SUBCOMMAND_21
                                           : TUNNEL_CODE_SUBCOMMAND_34;
            if (out < 4) {
                r->Code = code;
                return STATUS_UNSUCCESSFUL;
            }
            return Tunnel(view, r, code);
        }
        case 7: {
            ULONG answer = 0;
            NTSTATUS status = TunnelCopy(view, r, TUNNEL_CODE_SUBCOMMAND_7, &answer, sizeof answer);
            if (!NT_SUCCESS(status))
                return status;
            if (out < 4) {
                r->Code = TUNNEL_CODE_SUBCOMMAND_7;
                return STATUS_UNSUCCESSFUL;
            }
            OutputDword(r, 0, answer);
            return STATUS_SUCCESS;
        }
        case 37:
            return STATUS_SUCCESS;
        case 60:
            // The request answers 8 bytes: a smaller buffer is refused rather than enlarged.
            if (out < 8) {
                r->Code = TUNNEL_CODE_SUBCOMMAND_60;
                return STATUS_UNSUCCESSFUL;
            }
            r->OutputBufferLength = 8;
            return Tunnel(view, r, TUNNEL_CODE_SUBCOMMAND_60);
        case 61:
            if (out == 24)
                OutputDword(r, 0, hw->DualViewEnabled ? 2 : 0);
            return STATUS_SUCCESS;
        case 65:
            r->Code = TUNNEL_CODE_SUBCOMMAND_65;
            if (in < 12 || out < 32)
                return STATUS_UNSUCCESSFUL;
            return Tunnel(view, r, TUNNEL_CODE_SUBCOMMAND_65);
        case 95: {
            if (out < 8)
                return STATUS_SUCCESS;
            ULONG answer = 0;
            NTSTATUS status = TunnelCopy(view, r, TUNNEL_CODE_SUBCOMMAND_95, &answer, sizeof answer);
            if (!NT_SUCCESS(status))
                return status;
            OutputDword(r, 0, answer);
            r->OutputBufferLength = 4;
            return STATUS_SUCCESS;
        }
        case 96: {
            if (in < 8 || out < 4)
                return STATUS_UNSUCCESSFUL;
            const ULONG iga = InputDword(r, 1);
            if (iga > 1)
                return STATUS_UNSUCCESSFUL;
            OutputDword(r, 0, TranslateDeviceBits(iga == 0 ? hw->Iga1Device : hw->Iga2Device));
            return STATUS_SUCCESS;
        }
        case 100:
            if (in >= 4 && out >= 4)
                OutputDword(r, 0, (in >= 8 && InputDword(r, 1) == 0x40) ? 0x1C0FC : 0x1FF);
            return STATUS_SUCCESS;
        case 105: {
            if (out < 32)
                return STATUS_UNSUCCESSFUL;
            static const char16_t name[] = u"TAVRUNE";
            OutputBytes(r, name, sizeof name);
            return STATUS_SUCCESS;
        }
        case 106:
            if (out < 16 || in < 8)
                return STATUS_UNSUCCESSFUL;
            return WritePciIdentity(view, r);
        case 122:
            if (in < 8 || out < 4)
                return STATUS_UNSUCCESSFUL;
            OutputDword(r, 0, 0);
            return STATUS_SUCCESS;
        case 124:
            if (in < 8 || out < 4)
                return STATUS_UNSUCCESSFUL;
            std::memset(r->InputBuffer, 0, 4);
            return STATUS_SUCCESS;
        case 131:
        case 132:
            if (hw->ChipType != CHIP_TYPE_VBE_BIOS)
                r->Code = 0xFFFFFFFF;
            return STATUS_SUCCESS;
        case 139:
            if (hw->ChipType != CHIP_TYPE_GART_ENGINE) {
                r->Code = 0xFFFFFFFF;
                return STATUS_UNSUCCESSFUL;
            }
            if (in < 8 || out < 12)
                return STATUS_UNSUCCESSFUL;
            return WriteOutputDeviceRecord(view, r, InputDword(r, 1));
        case 140:
            return SubCommand140(view, r);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS AllocateFenceSlot(VIEW_EXTENSION* view, ULONG* index) {
    if (!view->FencePageVirtual)
        return STATUS_UNSUCCESSFUL;
    // The exit routine gives an ending process's slots back: it must be in place before a process holds a
    // slot, whether or not that process ever maps the page.
    if (HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension) {
        HardwareMutexGuard lock(hw);
        if (!hw->FenceNotifyRegistered) {
            if (!OtherAdapterHoldsNotify(hw) && !NT_SUCCESS(PsSetCreateProcessNotifyRoutine(FenceProcessNotify, FALSE)))
                return STATUS_UNSUCCESSFUL;
            hw->FenceNotifyRegistered = 1;
        }
    }
    for (ULONG i = kFirstUserSlot; i < kFenceSlotCount; ++i) {
        if (AtomicLoad(&view->FenceSlotMap[i]) != 0 || !AtomicSwap(&view->FenceSlotMap[i], 0, 1))
            continue;
        view->FenceSlotOwner[i] = PsGetCurrentProcessId();
        std::memset(static_cast<UCHAR*>(view->FencePageVirtual) + i * kFenceSlotBytes, 0, kFenceSlotBytes);
        *index = i;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS FreeFenceSlot(VIEW_EXTENSION* view, ULONG index) {
    if (index < kFirstUserSlot || index >= kFenceSlotCount)
        return STATUS_INVALID_PARAMETER;
    if (AtomicLoad(&view->FenceSlotMap[index]) != 1 || view->FenceSlotOwner[index] != PsGetCurrentProcessId())
        return STATUS_INVALID_PARAMETER;
    view->FenceSlotOwner[index] = nullptr;
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&view->FenceSlotMap[index]), 0);
    return STATUS_SUCCESS;
}

PVOID MapFencePage(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!view->FencePageVirtual)
        return nullptr;
    const HANDLE process = PsGetCurrentProcessId();
    HardwareMutexGuard lock(hw);
    FENCE_PAGE_MAPPING* free = nullptr;
    for (FENCE_PAGE_MAPPING& m : hw->FencePageMappings) {
        if (m.ProcessId == process)
            return m.UserAddress;
        if (!m.ProcessId && !free)
            free = &m;
    }
    if (!free)
        return nullptr;
    // The exit routine must be in place before a mapping exists that it would have to release.
    if (!hw->FenceNotifyRegistered) {
        if (!OtherAdapterHoldsNotify(hw) && !NT_SUCCESS(PsSetCreateProcessNotifyRoutine(FenceProcessNotify, FALSE)))
            return nullptr;
        hw->FenceNotifyRegistered = 1;
    }
    PMDL mdl = nullptr;
    PVOID user = MapBufferToUserSpace(view->FencePageVirtual, kFencePageBytes, &mdl);
    if (!user)
        return nullptr;
    *free = FENCE_PAGE_MAPPING{process, mdl, user};
    return user;
}

void ReleaseProcessFenceResources(VIEW_EXTENSION* view, HANDLE processId) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw || !processId)
        return;
    {
        HardwareMutexGuard lock(hw);
        for (FENCE_PAGE_MAPPING& m : hw->FencePageMappings)
            if (m.ProcessId == processId)
                ReleaseMapping(m);
    }
    for (ULONG i = kFirstUserSlot; i < kFenceSlotCount; ++i)
        if (AtomicLoad(&view->FenceSlotMap[i]) == 1 && view->FenceSlotOwner[i] == processId) {
            view->FenceSlotOwner[i] = nullptr;
            InterlockedExchange(reinterpret_cast<volatile LONG*>(&view->FenceSlotMap[i]), 0);
        }
}

void ReleaseFencePageMappings(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    if (!hw)
        return;
    for (FENCE_PAGE_MAPPING& m : hw->FencePageMappings)
        if (m.ProcessId)
            ReleaseMapping(m);
    if (hw->FenceNotifyRegistered) {
        hw->FenceNotifyRegistered = 0;
        if (!OtherAdapterHoldsNotify(hw))
            PsSetCreateProcessNotifyRoutine(FenceProcessNotify, TRUE);
    }
}

NTSTATUS DxgkDdiEscape(HANDLE adapter, const DXGKARG_ESCAPE* args) {
    if (!args || !adapter)
        return STATUS_INVALID_PARAMETER;
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    if (args->PrivateDriverDataSize == sizeof(ESCAPE_REQUEST)) {
        if (!args->pPrivateDriverData)
            return STATUS_INVALID_PARAMETER;
        return HandleEscapeRequest(view, static_cast<ESCAPE_REQUEST*>(args->pPrivateDriverData));
    }
    if (args->PrivateDriverDataSize == sizeof(ESCAPE_FENCE_REQUEST)) {
        if (!args->pPrivateDriverData)
            return STATUS_INVALID_PARAMETER;
        return HandleFenceRequest(view, static_cast<ESCAPE_FENCE_REQUEST*>(args->pPrivateDriverData));
    }
    // A record of any other size is accepted and nothing is done; a missing record is refused.
    return args->pPrivateDriverData ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
