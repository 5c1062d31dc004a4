// The video-request dispatcher: every request of the graphics kernel, of the escape tunnel and of the
// miniport's own VidPN code comes through CallVideoRequest and DispatchVideoRequest.
//
// Requests arrive from user-mode processes (through the graphics kernel and the escape tunnel, as kernel
// copies) and from kernel components. So every case checks the lengths of what it reads and writes before it
// touches either buffer, reads its whole input before it writes any output (input and output may be one
// buffer), and the codes that map memory into a process, hand out kernel addresses or free what a requester
// names answer "not supported" when the request came from user mode.
#include <cstring>

#include "miniport/core/chip_behaviour_services.h"
#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"
#include "miniport/display/video_request_cases.h"
#include "miniport/outputs/output_services.h"

namespace {

// Compared with OsVersionCode: values up to 0x500 take the older paths, values above it the newer
// ones with dual view. AgpRegisters and one branch of SetChildState ask for exactly 0x500.
constexpr ULONG kVideoRequestsOsVersion2000 = 0x500;
constexpr ULONG kViewFlagMultiG = 0x200000;
constexpr ULONG kViewFlagCommandWindowA = 0x1000;
constexpr ULONG kViewFlagCommandWindowB = 0x8;
constexpr ULONG kViewFlagCommandWindowC = 0x10000;
// Byte offset from the register base. QueryPublicAccessRanges publishes the second range there,
// and EngineIdleCounter writes its packets there.
constexpr ULONG kVideoRequestsCommandWindowOffset = 0x10000;
// Panel sizes pack the width in the high 16 bits and the height in the low 16: 0x0578 is 1400 and
// 0x041A is 1050.
constexpr ULONG kVideoRequestsPanel1400x1050 = 0x0578041A;
// The mask joins bits 0x1, 0x10, 0x20, 0x40 and 0x400.
constexpr ULONG kMonitorDevices = 0x471; // CRT, CRT2, DVI, DVI2, DVI3
constexpr ULONG kMaxRegistryNameChars = 255;
constexpr ULONG kVideoParametersBytes = 356;
constexpr ULONG kInterfaceRecordBytes = 92;

// ---------------------------------------------------------------- buffers

ULONG InDword(const VIDEO_REQUEST_PACKET* p, ULONG index) {
    ULONG v = 0;
    // A dword counts only when it lies wholly inside the input: index 3 needs a length of at least
    // 16. memcpy is used because nothing here guarantees the buffer's alignment.
    if (p->InputBuffer && (index + 1) * 4 <= p->InputBufferLength)
        std::memcpy(&v, static_cast<const UCHAR*>(p->InputBuffer) + index * 4, 4);
    return v;
}

// Checks neither the buffer nor its length. The size rule of the case's table row, or a check in
// the body, must already cover offset + length.
void OutBytes(VIDEO_REQUEST_PACKET* p, ULONG offset, const void* bytes, ULONG length) {
    std::memcpy(static_cast<UCHAR*>(p->OutputBuffer) + offset, bytes, length);
}

void OutDword(VIDEO_REQUEST_PACKET* p, ULONG index, ULONG value) {
    OutBytes(p, index * 4, &value, 4);
}

// Writes 4 or 8 bytes depending on the pointer size, so rows whose body uses it must require
// kAddressBytes of output and not a fixed 4.
void OutPointer(VIDEO_REQUEST_PACKET* p, const void* pointer) {
    const ULONG_PTR v = reinterpret_cast<ULONG_PTR>(pointer);
    OutBytes(p, 0, &v, sizeof v);
}

// The status block is optional. Without one the Information is dropped and the request still runs.
void SetInformation(VIDEO_REQUEST_PACKET* p, ULONG_PTR bytes) {
    if (p->StatusBlock)
        p->StatusBlock->Information = bytes;
}

bool HasInput(const VIDEO_REQUEST_PACKET* p) {
    return p->InputBuffer != nullptr;
}
bool HasOutput(const VIDEO_REQUEST_PACKET* p) {
    return p->OutputBuffer != nullptr;
}

// ---------------------------------------------------------------- views

HW_DEVICE_EXTENSION* VideoRequestsHw(VIEW_EXTENSION* view) {
    return view->HwDeviceExtension;
}

bool DualViewOn(const HW_DEVICE_EXTENSION* hw) {
    return hw->DualViewEnabled != 0;
}

// The mode cases work on view 0 when dual view is off on a newer system.
VIEW_EXTENSION* PrimaryRedirect(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // All four conditions must hold. With dual view on, or on an older system, each view answers
    // for its own modes, and an unset OwnerView leaves the request with its own view.
    if (hw->OsVersionCode > kVideoRequestsOsVersion2000 && !DualViewOn(hw) && view->ViewIndex != 0 && hw->OwnerView)
        return hw->OwnerView;
    return view;
}

// The view a MultiG-aware case acts on; null ends the case with 87.
VIEW_EXTENSION* MultiGTarget(VIEW_EXTENSION* view) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    if (!hw->MultiGEnabled)
        return view;
    // Selector 1 returns PartnerView as it stands, which can be null, so callers have to test the
    // result even for a known selector.
    switch (hw->MultiGSelector) {
        case 0:
            return view;
        case 1:
            return view->PartnerView;
        default:
            return nullptr;
    }
}

PVOID Mmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return hw->MmioBase + offset;
}

ULONG VideoRequestsReadMmio(HW_DEVICE_EXTENSION* hw, ULONG offset) {
    return ReadRegisterUlong(static_cast<ULONG*>(Mmio(hw, offset)));
}

void VideoRequestsWriteMmio(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    WriteRegisterUlong(static_cast<ULONG*>(Mmio(hw, offset)), value);
}

} // namespace

// ---------------------------------------------------------------- the request context

void RequestFinish(VideoRequest& r, ULONG status, ULONG_PTR information) {
    // The status is only kept in the request here; DispatchVideoRequest copies it to the status
    // block after the body returns. The Information goes to the status block at once.
    r.status = status;
    SetInformation(r.packet, information);
}

void RequestSetInformation(VideoRequest& r, ULONG_PTR information) {
    SetInformation(r.packet, information);
}

ULONG RequestInDword(const VideoRequest& r, ULONG index) {
    return InDword(r.packet, index);
}

// ---------------------------------------------------------------- small services

ULONG ReadHdmiStatus(VIEW_EXTENSION* view, ULONG unused) {
    (void)unused;
    return VideoRequestsReadMmio(VideoRequestsHw(view), R_008280_HDMI_AUDIO_ENGINE);
}

BOOLEAN HasMonitorOutputActive(VIEW_EXTENSION* view) {
    return (VideoRequestsHw(view)->ActiveDevices & kMonitorDevices) != 0;
}

// Expects a terminated string of digits. "120" builds up as 1, 12, 120, an empty string gives 0,
// and a value beyond 32 bits wraps.
ULONG ParseDecimalString(const WCHAR* text) {
    ULONG value = 0;
    for (; *text; ++text)
        value = value * 10 + static_cast<ULONG>(*text - u'0');
    return value;
}

// Follows the capability pointer of the host bridge to its first entry and accepts that entry only
// if it is AGP. The two outputs are written after all four reads have succeeded, so on FALSE the
// caller's variables are unchanged.
BOOLEAN ReadAgpCapabilityRegisters(VIEW_EXTENSION* view, ULONG* agpStatus, ULONG* agpCommand) {
    constexpr ULONG kCapabilityPointer = 0x34;
    constexpr ULONG kAgpCapabilityId = 2;
    ULONG pointer = 0, header = 0, status = 0, command = 0;
    if (!ReadHostBridgeConfig(view, kCapabilityPointer, &pointer))
        return FALSE;
    // Drops the low two bits so that the offset is dword-aligned. A pointer of 0xA0 puts the
    // header at 0xA0, the status at 0xA4 and the command at 0xA8.
    const ULONG capability = pointer & 0xFC;
    if (!ReadHostBridgeConfig(view, capability, &header) || (header & 0xF) != kAgpCapabilityId)
        return FALSE;
    if (!ReadHostBridgeConfig(view, capability + 4, &status) || !ReadHostBridgeConfig(view, capability + 8, &command))
        return FALSE;
    *agpStatus = status;
    *agpCommand = command;
    return TRUE;
}

namespace {

// ---------------------------------------------------------------- cases: modes

void QueryAvailableModes(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    ValidateModeList(view);
    view = PrimaryRedirect(view);
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    const bool fitting = hw->OsVersionCode > kVideoRequestsOsVersion2000 && DualViewOn(hw);
    // FittingModeCount is stored by QueryModeCount, so with dual view on the size asked for here
    // is the one that request last counted. Without dual view the size follows the full mode
    // count.
    const ULONG count = fitting ? view->FittingModeCount : view->ModeCount;
    const ULONG_PTR required = ULONG_PTR(count) * MODE_INFORMATION_BYTES;
    // The table row of this code checks no sizes because the need depends on the mode count. A
    // count of zero passes without an output buffer.
    if (r.packet->OutputBufferLength < required || (count && !HasOutput(r.packet)))
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    if (!view->ModeList)
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 0);
    ULONG copied = 0;
    // The test against count keeps the copy inside the size checked above, even if more modes fit
    // now than when they were counted.
    for (ULONG i = 0; i < view->ModeCount && copied < count; ++i) {
        const MODE_ENTRY& entry = view->ModeList[i];
        if (!entry.Valid || !ModeFitsVideoMemory(view, i))
            continue;
        OutBytes(r.packet, copied * MODE_INFORMATION_BYTES, &entry.Info, MODE_INFORMATION_BYTES);
        ++copied;
    }
    RequestFinish(r, 0, required);
}

void QueryModeCount(VideoRequest& r) {
    VIEW_EXTENSION* view = PrimaryRedirect(r.view);
    ValidateModeList(view);
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    ULONG count = view->ModeCount;
    if (hw->OsVersionCode > kVideoRequestsOsVersion2000 && DualViewOn(hw)) {
        // With dual view on, each view has its own memory share, so only valid modes that fit it
        // count. The result is kept for QueryAvailableModes, which sizes its answer by it. A
        // missing mode list counts as zero.
        count = 0;
        for (ULONG i = 0; view->ModeList && i < view->ModeCount; ++i)
            if (view->ModeList[i].Valid && ModeFitsVideoMemory(view, i))
                ++count;
        view->FittingModeCount = count;
    }
    OutDword(r.packet, 0, count);
    OutDword(r.packet, 1, MODE_INFORMATION_BYTES);
    RequestFinish(r, 0, 8);
}

// Before a mode has been set there is no current entry, and the request fails without touching the
// output.
void QueryCurrentMode(VideoRequest& r) {
    if (!r.view->CurrentModeEntry)
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 0);
    OutBytes(r.packet, 0, &r.view->CurrentModeEntry->Info, MODE_INFORMATION_BYTES);
    RequestFinish(r, 0, MODE_INFORMATION_BYTES);
}

void SetCurrentMode(VideoRequest& r) {
    // The six dwords are copied out first because the same array serves both this view and,
    // further down, its partner. The row's 24-byte minimum guarantees that all six are present.
    ULONG request[6];
    for (ULONG i = 0; i < 6; ++i)
        request[i] = RequestInDword(r, i);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    r.status = ERROR_INVALID_PARAMETER;
    // After a reset the device set is recomputed; a recomputation that finds no set (fewer than two usable
    // connected devices) keeps the requested devices, which an empty set would leave nothing to configure.
    if (hw->DirectCallFlag == 1)
        if (const ULONG devices = ComputeStartupDeviceSet(view, 1))
            hw->RequestedDevices = devices;
    r.status = ApplyRefreshOverride(view, request);
    // A failure on this view ends the request before the partner is touched.
    if (r.status != 0)
        return;
    // The partner follows only when the registry value is 3, and its default of 0 leaves this off.
    // The device state is copied before the partner's mode is applied. The partner's own result is
    // not reported: the requester sees the status of its own view.
    if (hw->MultiGEnabled && view->PartnerView && ReadRegistryDword(view, u"VKTDW_DEFAULT_MULTIG_MODE", 0) == 3) {
        CopyDeviceStateToPartner(view);
        ApplyRefreshOverride(view->PartnerView, request);
    }
    if (hw->OsVersionCode > kVideoRequestsOsVersion2000 && view->ViewIndex != 0 &&
        view->CurrentMode.Request.BitsPerPixel == 8)
        DisableGamma(view);
}

void ResetDevice(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // (a) Back from a power-down with the configuration of the last commit: recompute the device set.
    if (hw->LastPowerState == 1 && hw->DualViewAtCommit == hw->DualViewEnabled && !hw->SetChildStateFlag &&
        hw->AdapterEnabledAtStart) {
        // The flag makes the next SetCurrentMode compute the device set again, and it is also one
        // of the conditions of step (d) below.
        hw->DirectCallFlag = 1;
        hw->RequestedDevices = ComputeStartupDeviceSet(view, 0);
    }
    // (b) Platform 2 switches its devices again through the BIOS, with the switch bit held.
    if (hw->OemCode == 2) {
        constexpr ULONG kSwitchableDevices = 0x27;
        // The mask stays below 0x100, so its shifted copy in the first call cannot overlap it: a
        // mask of 0x05 is passed as 0x0505.
        const ULONG mask = hw->ActiveDevices & kSwitchableDevices;
        // Bit 1 is set before the BIOS calls and cleared after the last one. Both writes start
        // from the register's present value, so its other bits are kept.
        WriteIndexedRegister(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED,
                             ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED) | 0x02);
        // The calls run in array order: function 0x020A with 0 in its third word, then 0x8003,
        // then 0x020A again with 1. Only the first carries the doubled mask.
        CBIOS_REG_PACKET calls[3] = {
            {0x4F14, 0x020A, 0, mask << 8 | mask, 0, 0, 0},
            {0x4F14, 0x8003, mask, 0, 0, 0, 0},
            {0x4F14, 0x020A, 1, mask, 0, 0, 0},
        };
        for (CBIOS_REG_PACKET& call : calls)
            CallCbios(view, &call);
        WriteIndexedRegister(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED,
                             ReadIndexedRegisterPlain(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED) & ~0x02);
    }
    // (c) Every view sets its mode anew.
    ResetModeSetFlags(view);
    // (d) PowerSaver of a 1400 x 1050 panel on the second BIOS back-end's family goes back to its defaults.
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS && hw->DirectCallFlag && hw->PowerSaverEnabled &&
        hw->PanelSize == kVideoRequestsPanel1400x1050) {
        // Both requests are cleared before the update call, so that the update starts from no
        // pending request.
        hw->PowerSaverIdleRequest = 0;
        hw->PowerSaverBoostRequest = 0;
        UpdatePowerSaverFamily9(view);
    }
    r.status = 0;
}

// The table row has no size rule for this code. The length goes along with the buffer, and the
// judgement of both is left to SetColorLut.
void SetColorRegisters(VideoRequest& r) {
    r.status = SetColorLut(r.view, static_cast<const VIDEO_CLUT*>(r.packet->InputBuffer), r.packet->InputBufferLength);
}

void NotSupported(VideoRequest& r) {
    r.status = ERROR_INVALID_FUNCTION;
}

void Succeed(VideoRequest& r) {
    r.status = 0;
}

// ---------------------------------------------------------------- cases: mappings

// The published access-range record: two of these answer 0x230460.
struct VIDEO_PUBLIC_ACCESS_RANGES {
    // The record takes 12 bytes with 32-bit pointers and 16 with 64-bit ones. The table's size
    // rule uses sizeof and follows this by itself.
    ULONG InIoSpace;
    ULONG MappedInIoSpace;
    PVOID VirtualAddress;
};

void QueryPublicAccessRanges(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // The first dword decides the kind of mapping: nonzero maps into a process, 0 into kernel
    // space. The row checks only the output, so missing input reads as 0 and gives a kernel
    // mapping.
    const ULONG processWord = RequestInDword(r, 0);
    const ULONG registerBase = RequestInDword(r, 1);
    // On a linked adapter a register base other than this adapter's own selects the partner, for
    // the mapping and for the record of it. An input too short to hold the base reads as 0 and is
    // compared like any other value.
    if ((view->ViewFlags & kViewFlagMultiG) && registerBase != hw->RegisterRangeStart.u.LowPart && view->PartnerView &&
        hw->PartnerExtension) {
        view = view->PartnerView;
        hw = hw->PartnerExtension;
    }
    SetInformation(r.packet, 2 * sizeof(VIDEO_PUBLIC_ACCESS_RANGES));
    VIDEO_PUBLIC_ACCESS_RANGES ranges[2] = {};
    ranges[0].InIoSpace = ranges[0].MappedInIoSpace = hw->RegisterRangeInIoSpace;
    // This field works both ways: it carries the process word into CbMapMemory and holds the
    // mapped address afterwards.
    ranges[0].VirtualAddress = reinterpret_cast<PVOID>(ULONG_PTR(processWord));
    ULONG length = hw->RegisterRangeLength;
    const ULONG flags = (hw->RegisterRangeInIoSpace ? MAP_FLAG_IO_SPACE : 0) | (processWord ? MAP_FLAG_USER : 0);
    const NTSTATUS status = CbMapMemory(view, hw->RegisterRangeStart, &length, flags, &ranges[0].VirtualAddress);
    if (NT_SUCCESS(status)) {
        // The second range is not a mapping of its own but an address 0x10000 bytes into the
        // first: a mapping at 0x7F000000 gives 0x7F010000. Unmapping the first address therefore
        // releases both.
        ranges[1] = ranges[0];
        ranges[1].VirtualAddress = static_cast<UCHAR*>(ranges[0].VirtualAddress) + kVideoRequestsCommandWindowOffset;
        hw->MappedRegisters = ranges[0].VirtualAddress;
        OutBytes(r.packet, 0, ranges, sizeof ranges);
    }
    r.status = static_cast<ULONG>(status);
}

void FreePublicAccessRanges(VideoRequest& r) {
    // Input: {process word, ..., ..., mapped address}; only the process word is always there.
    const ULONG_PTR mapped = r.packet->InputBufferLength >= 16 ? RequestInDword(r, 3) : 0;
    // An address of 0 counts as nothing to release and succeeds.
    r.status = 0;
    if (mapped)
        r.status = static_cast<ULONG>(CbUnmapMemory(r.view, reinterpret_cast<PVOID>(mapped)));
}

// The published records of the share request.
struct VIDEO_SHARE_MEMORY {
    HANDLE ProcessHandle;
    ULONG ViewOffset;
    ULONG ViewSize;
    // ShareVideoMemory ignores this field; in UnshareVideoMemory it is the address to unmap and
    // the one field used.
    PVOID RequestedVirtualAddress;
};
struct VIDEO_SHARE_MEMORY_INFORMATION {
    ULONG SharedViewOffset;
    ULONG SharedViewSize;
    PVOID VirtualAddress;
};

void ShareVideoMemory(VideoRequest& r) {
    VIDEO_SHARE_MEMORY in;
    std::memcpy(&in, r.packet->InputBuffer, sizeof in);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    SetInformation(r.packet, sizeof(VIDEO_SHARE_MEMORY_INFORMATION));
    // ViewOffset may be an offset into video memory or a physical address. On a linked adapter the
    // partner is chosen when it is neither. With 0x10000000 bytes at 0xD0000000, 0x00100000 and
    // 0xD0100000 stay here and 0xE0100000 goes to the partner. From then on the partner's base and
    // sizes apply.
    const ULONG frameBase = hw->FrameBufferPhysical.u.LowPart;
    if ((view->ViewFlags & kViewFlagMultiG) && in.ViewOffset > hw->VideoMemorySize &&
        (in.ViewOffset < frameBase || in.ViewOffset > frameBase + hw->VideoMemorySize - 1) && view->PartnerView &&
        hw->PartnerExtension) {
        view = view->PartnerView;
        hw = hw->PartnerExtension;
    }
    PHYSICAL_ADDRESS physical{};
    ULONG size = 0;
    const ULONG base = hw->FrameBufferPhysical.u.LowPart;
    // A physical address within the view's share is used as it is, with its size limited to the
    // frame buffer window. A value below the window length is an offset: with a base of
    // 0xD0000000, 0x1000 maps 0xD0001000. What is left must match a PCI base address below. The
    // order matters, since the first match decides the size too.
    if (in.ViewOffset >= base && in.ViewOffset <= base + hw->PerViewVideoMemory) {
        physical.QuadPart = in.ViewOffset;
        size = in.ViewSize < hw->FrameBufferWindowLength ? in.ViewSize : hw->FrameBufferWindowLength;
    } else if (in.ViewOffset < hw->FrameBufferWindowLength) {
        physical.QuadPart = LONGLONG(base) + in.ViewOffset;
        size = in.ViewSize;
    } else {
        // Only exact start addresses are taken: base addresses 2, 3 and 4, and the points
        // 0x2000000 bytes (32 MB) above 2 and 3. An address inside one of these ranges is refused.
        const ULONG b2 = hw->PciBaseAddresses[2].u.LowPart, b3 = hw->PciBaseAddresses[3].u.LowPart,
                    b4 = hw->PciBaseAddresses[4].u.LowPart;
        const ULONG o = in.ViewOffset;
        if (o != b2 && o != b2 + 0x2000000 && o != b3 && o != b3 + 0x2000000 && o != b4)
            return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
        physical.QuadPart = o;
        size = in.ViewSize;
    }
    const ULONG ioFlag = (hw->FrameBufferMapFlags & MAP_FLAG_IO_SPACE) ? MAP_FLAG_IO_SPACE : 0;
    PVOID mapped = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (!in.ProcessHandle) {
        ULONG length = size;
        status = CbMapMemory(view, physical, &length, ioFlag, &mapped);
    } else {
        // Up to eight mappings into the process, each asked from the handle value; the last one is kept.
        constexpr int kMappingTries = 8;
        // Each new mapping is made before the one before it is released, so at most two are wanted
        // at a time. A failed try ends the loop and leaves the last good mapping in place.
        PVOID last = nullptr;
        for (int i = 0; i < kMappingTries; ++i) {
            // The length and address are set afresh for each try because CbMapMemory receives
            // pointers to both. The size reported at the end stays the one chosen above.
            ULONG length = size;
            PVOID address = in.ProcessHandle;
            status = CbMapMemory(view, physical, &length, ioFlag | MAP_FLAG_USER, &address);
            if (!NT_SUCCESS(status))
                break;
            // A failure to release the earlier mapping does not end the request; it shows only as
            // an Information of 0.
            if (last && !NT_SUCCESS(CbUnmapMemory(view, last)))
                SetInformation(r.packet, 0);
            last = address;
        }
        // One good mapping is enough: if try 1 works and try 2 fails, the request succeeds with
        // the address of try 1.
        if (last)
            status = STATUS_SUCCESS;
        mapped = last;
    }
    if (!NT_SUCCESS(status))
        return RequestFinish(r, static_cast<ULONG>(status), 0);
    // Mapping the reserved area also records where its parts lie, at fixed distances from the
    // mapped start. Without their flag, slots 1 and 2 fall back to the start of the area, while
    // slots 3 and 4 become null. An offset of 0 means that there is no such area.
    if (hw->ReservedAreaOffset && in.ViewOffset == hw->ReservedAreaOffset) {
        auto* area = static_cast<UCHAR*>(mapped);
        const ULONG flags = view->ViewFlags;
        hw->ReservedAreaMapping[0] = area;
        hw->ReservedAreaMapping[1] = (flags & kViewFlagCommandWindowA) ? area + 0x8000 : area;
        hw->ReservedAreaMapping[2] = (flags & kViewFlagCommandWindowA) ? area + 0x10000 : area;
        hw->ReservedAreaMapping[3] = (flags & kViewFlagCommandWindowB) ? area + 0x18000 : nullptr;
        hw->ReservedAreaMapping[4] = (flags & kViewFlagCommandWindowC) ? area + 0x28000 : nullptr;
    }
    const VIDEO_SHARE_MEMORY_INFORMATION out{in.ViewOffset, size, mapped};
    OutBytes(r.packet, 0, &out, sizeof out);
    r.status = 0;
}

// Uses the same input record as the share request. A null address is refused, unlike in
// FreePublicAccessRanges, where it succeeds.
void UnshareVideoMemory(VideoRequest& r) {
    VIDEO_SHARE_MEMORY in;
    std::memcpy(&in, r.packet->InputBuffer, sizeof in);
    r.status = in.RequestedVirtualAddress ? static_cast<ULONG>(CbUnmapMemory(r.view, in.RequestedVirtualAddress))
                                          : ERROR_INVALID_PARAMETER;
}

// ---------------------------------------------------------------- cases: child state and dual view

// The device bit of a child id of a configuration, 0 for an id the request does not take.
ULONG ChildDeviceBit(ULONG childUid, bool setRequest, bool hdmiCapable) {
    // Two families of ids lead to the same device bits: 0x100 and 0x547A0001 both give 0x1. The
    // last two columns limit a row to the set request or to HDMI-capable adapters.
    struct Row {
        ULONG uid;
        ULONG bit;
        UCHAR setOnly;
        UCHAR hdmiOnly;
    };
    static constexpr Row kRows[] = {
        {0x100, 0x1, 0, 0},         {0x547A0001, 0x1, 0, 0},   {0x110, 0x2, 0, 0},         {0x547A0002, 0x2, 0, 0},
        {0x220, 0x100, 0, 0},       {0x547A0400, 0x100, 0, 0}, {0x200, 0x4, 0, 0},         {0x547A0004, 0x4, 0, 0},
        {0x120, 0x20, 0, 0},        {0x210, 0x8, 0, 0},        {0x547A0008, 0x8, 0, 0},    {0x160, 0x10, 0, 0},
        {0x180, 0x400, 0, 0},       {0x260, 0x1000, 0, 0},     {0x547A2000, 0x1000, 1, 0}, {0x280, 0x2000, 0, 0},
        {0x547A4000, 0x2000, 1, 0}, {0x240, 0x200, 0, 0},      {0x547A0800, 0x200, 1, 0},  {0x547A0020, 0x20, 0, 1},
        {0x140, 0x40, 0, 1},        {0x547A0040, 0x40, 0, 1},
    };
    for (const Row& row : kRows)
        if (row.uid == childUid) {
            // An id that does not apply here answers 0, like an unknown one. 0x547A2000 gives
            // 0x1000 to SetChildState but 0 to ValidateChildState, and 0x547A0020 needs HDMI where
            // 0x120 gives the same bit without it.
            if ((row.setOnly && !setRequest) || (row.hdmiOnly && !hdmiCapable))
                return 0;
            return row.bit;
        }
    return 0;
}

// The device mask of a configuration {Count, Count x {ChildUid, State}}; FALSE when the input does not hold
// Count pairs.
bool ReadChildConfiguration(const VideoRequest& r, bool setRequest, ULONG* mask) {
    const ULONG count = RequestInDword(r, 0);
    const ULONG in = r.packet->InputBufferLength;
    // Dividing the length avoids the overflow that multiplying a huge count could cause. The
    // callers' rows require 12 bytes, so the subtraction cannot wrap. An input of 20 bytes holds
    // (20 - 4) / 8 = 2 pairs, and a count of 3 is refused.
    if (count > (in - 4) / 8)
        return false;
    const bool hdmi = VideoRequestsHw(r.view)->HdmiCapable != 0;
    *mask = 0;
    // Pair i has its id at dword 1 + 2i and its state at 2 + 2i. Pairs with state 0 are skipped,
    // unknown ids add no bit, and repeated ids do no harm because the bits are ORed.
    for (ULONG i = 0; i < count; ++i)
        if (RequestInDword(r, 2 + 2 * i) != 0)
            *mask |= ChildDeviceBit(RequestInDword(r, 1 + 2 * i), setRequest, hdmi);
    return true;
}

// The replacement set of a zero device-set choice on a wide panel (VALIDATE and SET on platform 5).
ULONG ReplacementDevices(ULONG mask, ULONG previous) {
    // Each listed mask is a pair of devices, and the answer is one of the two. For mask 3 a
    // previous 1 gives 2 and anything else gives 1. For mask 6 a previous 4 gives 2, otherwise 4.
    // Masks that are not listed have no replacement.
    switch (mask) {
        case 3:
            return previous == 1 ? 2 : 1;
        case 6:
            return previous == 4 ? 2 : 4;
        case 5:
            return previous == 4 ? 1 : 4;
        default:
            return 0;
    }
}

// The id is read before the answer is written because both may occupy the same dword. A chip
// without the query hook answers 0 with success.
void GetChildState(VideoRequest& r) {
    const ULONG uid = RequestInDword(r, 0);
    auto query = r.view->DisplayHwOps.pfnQueryChildState;
    OutDword(r.packet, 0, query ? query(r.view, uid) : 0);
    RequestFinish(r, 0, 4);
}

// Answers 1 for a configuration that can be used and 0 otherwise. It is not a pure test: several
// paths leave a new value in RequestedDevices, which later mode sets and device switches read.
ULONG ValidateChildConfiguration(VIEW_EXTENSION* view, ULONG mask) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    if (!mask)
        return 0;
    if (hw->OsVersionCode > kVideoRequestsOsVersion2000 && DualViewOn(hw))
        return 0;
    if (hw->DualViewMark)
        return 0;
    if (hw->OemCode == 2)
        return CheckCurrentBandwidth(view) ? 1 : 0;
    if (hw->OsVersionCode <= kVideoRequestsOsVersion2000 || hw->OemCode != 5) {
        const ULONG previous = hw->RequestedDevices;
        // The candidate has to be in RequestedDevices before the computation runs; the result then
        // takes its place.
        hw->RequestedDevices = mask;
        hw->RequestedDevices = ComputeStartupDeviceSet(view, 0);
        if (hw->RequestedDevices)
            return 1;
        // No set was found. Without a wide panel the earlier devices come back, so the rejected
        // request leaves no trace.
        if (!hw->WidePanel) {
            hw->RequestedDevices = previous;
            return 0;
        }
        if (CheckCurrentBandwidth(view) == 0) {
            if (!view->ModeSetFlag)
                return 1;
            hw->RequestedDevices = ReplacementDevices(mask, previous);
            return 0;
        }
        // The full mask of 7 is reduced to 6; other masks go back to the devices requested before.
        // The answer is 0 in both cases.
        hw->RequestedDevices = mask == 7 ? 6 : previous;
        return 0;
    }
    // On platform 5 with a newer system the mask is accepted as given, without a computation.
    hw->RequestedDevices = mask;
    return 1;
}

void ValidateChildState(VideoRequest& r) {
    ULONG mask = 0;
    if (!ReadChildConfiguration(r, false, &mask))
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    // A rejected configuration is still a successful request: the verdict is in the output dword
    // and the status is 0.
    const ULONG answer = ValidateChildConfiguration(r.view, mask);
    OutDword(r.packet, 0, answer);
    RequestFinish(r, 0, 4);
}

void SetChildState(VideoRequest& r) {
    ULONG mask = 0;
    if (!ReadChildConfiguration(r, true, &mask))
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    // A mask is empty when every state was 0 or no id was known. It is refused before
    // RequestedDevices changes.
    if (!mask) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    const ULONG previous = hw->RequestedDevices;
    hw->RequestedDevices = mask;
    r.status = 0;
    // Before a mode is set the devices are switched at once. Afterwards the request mostly records
    // the wish: platforms 2 and 5 raise a flag, and other platforms keep just the new
    // RequestedDevices.
    if (!view->ModeSetFlag) {
        // With a wide panel, a request for both bit 0x1 and bit 0x2 is narrowed to 0x2 before the
        // switch.
        if ((mask & 0x3) == 0x3 && hw->WidePanel)
            hw->RequestedDevices = 0x2;
        r.status = SetActiveDevices(view, hw->RequestedDevices, 0, 0, 0);
        if (r.status == 0) {
            // On platform 5 an active device 0x4 is added to the requested set and stays active,
            // and the scaling step is passed over.
            if (hw->OemCode == 5 && (hw->ActiveDevices & 0x4)) {
                hw->RequestedDevices |= 0x4;
                hw->ActiveDevices = hw->RequestedDevices;
            } else {
                hw->ActiveDevices = hw->RequestedDevices;
                // The last argument of the hook is the place of the device: with 0x2 and 0x20 both
                // active they get 0 and 1, while either one alone gets 0. The hook is optional.
                auto scaling = view->DisplayHwOps.pfnSetPanelScaling;
                const ULONG active = hw->ActiveDevices;
                if (scaling && (active & 0x22) == 0x22) {
                    scaling(view, hw->PanelScalingSetting, 0);
                    scaling(view, hw->DviScalingSetting, 1);
                } else if (scaling && (active & 0x2)) {
                    scaling(view, hw->PanelScalingSetting, 0);
                } else if (scaling && (active & 0x20)) {
                    scaling(view, hw->DviScalingSetting, 0);
                }
            }
        }
    } else if (hw->OemCode == 2 && hw->OsVersionCode == kVideoRequestsOsVersion2000) {
        hw->SwitchPending = 1;
        hw->SetChildStateFlag = 1;
    } else if (hw->OemCode == 2) {
        // Scan-out of a controller that is enabled and active (words 0 and 1 of its state record) stops.
        if (hw->IgaState[0][0] && hw->IgaState[0][1]) {
            VideoRequestsWriteMmio(hw, R_0081C4_FLIP0_CONTROL, 0);
            VideoRequestsWriteMmio(hw, R_0081C0_FLIP0_START, 0x80000000);
        }
        if (hw->IgaState[1][0] && hw->IgaState[1][1])
            VideoRequestsWriteMmio(hw, R_0081B0_FLIP1_START, 0x80000000);
        hw->SetChildStateFlag = 1;
    } else if (hw->OemCode == 5) {
        hw->RequestedDevices = ComputeStartupDeviceSet(view, 0);
        // An empty computation is filled in for wide panels only: one device of the pair when the
        // bandwidth check gives 0, otherwise 6 for a mask of 7.
        if (!hw->RequestedDevices && hw->WidePanel) {
            if (CheckCurrentBandwidth(view) == 0)
                hw->RequestedDevices = ReplacementDevices(mask, previous);
            else if (mask == 7)
                hw->RequestedDevices = 6;
        }
        // While this flag is set SwitchDualView refuses its request and ResetDevice leaves out its
        // step (a).
        hw->SetChildStateFlag = 1;
    }
    // The capability record is refreshed after every branch above, even when the switch failed.
    // Chips that centre only after a mode set get 0 until a mode is there.
    const ULONG centring =
        (ChipBehaviourOf(hw->ChipType).CentredOnlyAfterModeSet && !view->ModeSetFlag) ? 0 : hw->CentringByte;
    if (auto capability = view->DisplayHwOps.pfnGetDeviceCapability)
        capability(view, hw->RequestedDevices, centring, view->CapabilityRecord);
}

void SwitchDualView(VideoRequest& r) {
    const ULONG on = RequestInDword(r, 0);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // Each view sends its own request, and the adapter changes only when the two agree. Turning on
    // takes effect when a view other than 0 asks while view 0 has its word set, so view 0 has to
    // ask first.
    VIEW_EXTENSION* view0 = hw->OwnerView ? hw->OwnerView : view;
    if (hw->SetChildStateFlag == 1) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    r.status = 0;
    if (!on) {
        // View 0 only withdraws its own word. The adapter leaves dual view when another view asks
        // while view 0's word is still set; then both words are cleared and each view sees the
        // whole video memory again.
        if (view->ViewIndex == 0) {
            view->DualViewWord = 0;
        } else if (view0->DualViewWord) {
            view->DualViewWord = 0;
            view0->DualViewWord = 0;
            hw->DualViewEnabled = 0;
            hw->PerViewVideoMemory = hw->VideoMemorySize;
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED, 0x00, 0xFE);
            ClearDualViewMark(view);
        }
    } else {
        view->DualViewWord = 1;
        if (view->ViewIndex != 0 && view0->DualViewWord) {
            // If the connected devices have changed, detection runs twice more before the change
            // is indicated, so the indication and the device set below rest on the last result.
            const ULONG before = hw->ConnectedDevices;
            DetectConnectedDevices(view);
            if (hw->ConnectedDevices != before) {
                DetectConnectedDevices(view);
                DetectConnectedDevices(view);
                CbIndicateChildStatus(view, nullptr);
            }
            const ULONG devices = ComputeStartupDeviceSet(view, 1);
            // Without a usable set the request fails before dual view is enabled. This view's word
            // stays set, and the request is still marked as having been made.
            if (!devices) {
                r.status = ERROR_INVALID_PARAMETER;
                view->DualViewSwitched = 1;
                return;
            }
            hw->RememberedDevices = devices;
            hw->RequestedDevices = devices;
            // The same choice is stored under the keys of both views.
            WriteRegistryParameter(view0, u"SAMM_DisplaysActivePreference", REG_DWORD, &devices, 4);
            WriteRegistryParameter(view, u"SAMM_DisplaysActivePreference", REG_DWORD, &devices, 4);
            hw->DualViewEnabled = 1;
            // Each view gets half of the video memory, however often dual view is asked on.
            hw->PerViewVideoMemory = hw->VideoMemorySize / 2;
            WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR, CR_C2_DVI_CONNECTED, 0x01, 0xFE);
            SetDualViewMark(view);
        }
    }
    view->DualViewSwitched = 1;
}

// ---------------------------------------------------------------- cases: private words

void InterfaceRecord(VideoRequest& r) {
    // Only dword 7, at bytes 28 to 31, is written, while the Information names the whole 92-byte
    // record.
    OutDword(r.packet, 7, 1000);
    RequestFinish(r, 0, kInterfaceRecordBytes);
}

// Clock kinds of the clock requests: 1 memory, 2 engine, 4 the third clock.
ULONG ClockKindFromSelector(ULONG selector) {
    // Turns the requester's selector into the kind that QueryClock and ApplyClock use: 2 becomes
    // 4, 4 becomes 5. Every other selector reads kind 0 here, whereas SetClockRequest does nothing
    // for a selector it does not know.
    switch (selector) {
        case 2:
            return 4;
        case 4:
            return 5;
        default:
            return 0;
    }
}

void QueryClockRequest(VideoRequest& r) {
    const ULONG selector = RequestInDword(r, 0);
    VIEW_EXTENSION* target = MultiGTarget(r.view);
    if (!target)
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 4);
    // The value doubles as a failure mark: if QueryClock leaves 0xFFFFFFFF, the request reports an
    // invalid parameter, though the dword is written all the same.
    ULONG value = 0xFFFFFFFF;
    QueryClock(target, ClockKindFromSelector(selector), &value);
    OutDword(r.packet, 0, value);
    RequestFinish(r, value == 0xFFFFFFFF ? ERROR_INVALID_PARAMETER : 0, 4);
}

void SetClockRequest(VideoRequest& r) {
    const ULONG kind = RequestInDword(r, 0);
    ULONG value = RequestInDword(r, 1);
    VIEW_EXTENSION* target = MultiGTarget(r.view);
    if (!target) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    // The defaults come from the target's own record, which is the partner's when the selector
    // picked the partner. A value of 0xFFFFFFFF asks for the default of kinds 1 and 2; kind 4
    // passes it on unchanged. Unknown kinds succeed without effect.
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(target);
    r.status = 0;
    // The start-up targets are the defaults: kind 0 at ClockSettings[2], kind 4 at ClockSettings[4].
    if (kind == 1) {
        ApplyClock(target, 0, value == 0xFFFFFFFF ? hw->ClockSettings[2] : value);
    } else if (kind == 2) {
        ApplyClock(target, 4, value == 0xFFFFFFFF ? hw->ClockSettings[4] : value);
    } else if (kind == 4) {
        ApplyClock(target, 5, value);
    }
}

void AdapterStateReport(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // Zeroed first, because the whole record is copied to the requester, including fields that are
    // not set on this path.
    ADAPTER_STATE_REPORT report{};
    report.DeviceId = hw->DeviceId;
    report.ChipId = hw->ChipType;
    report.ChipRevision = hw->RevisionId;
    report.ViewVideoMemory = DualViewOn(hw) ? hw->PerViewVideoMemory : hw->VideoMemorySize;
    report.ReservedMemory = ChipBehaviourOf(hw->ChipType).NoReservedMemory ? 0 : 0x100000;
    report.BiosInfoHigh = hw->BiosInformation >> 16;
    report.ActiveDevices = hw->ActiveDevices;
    report.OemPlatformCode = hw->OemCode;
    std::memcpy(report.Iga1State, hw->IgaState[0], sizeof report.Iga1State);
    std::memcpy(report.Iga2State, hw->IgaState[1], sizeof report.Iga2State);
    // On older systems both fields stay 0.
    if (hw->OsVersionCode > kVideoRequestsOsVersion2000) {
        report.ViewIndex = view->ViewIndex;
        report.DualViewActive = hw->DualViewEnabled;
    }
    report.HdmiCapable = hw->HdmiCapable;
    // Splits the packed panel size: 0x0578041A reports 1400 by 1050.
    report.PanelWidth = hw->PanelSize >> 16;
    report.PanelHeight = hw->PanelSize & 0xFFFF;
    report.CommittedAgpPages = hw->CommittedAgpPages;
    report.OsVersionCode = hw->OsVersionCode;
    report.ViewFlags = view->ViewFlags;
    report.ServiceTableWord0 = hw->ServiceTable[0];
    const CURRENT_MODE& mode = view->CurrentMode;
    report.CurrentMode[0] = mode.Request.BitsPerPixel;
    report.CurrentMode[1] = mode.Request.Width;
    report.CurrentMode[2] = mode.Request.Height;
    report.CurrentMode[3] = mode.Request.Refresh;
    report.CurrentMode[4] = mode.Pitch;
    for (int i = 0; i < 3; ++i)
        report.ServiceTableWords[i] = hw->ServiceTable[10 + i];
    OutBytes(r.packet, 0, &report, sizeof report);
    RequestFinish(r, 0, sizeof report);
}

// A registry value name of the input: UTF-16, terminated inside the input, at most 255 characters.
bool ReadValueName(const VideoRequest& r, WCHAR (&name)[kMaxRegistryNameChars + 1]) {
    if (!HasInput(r.packet))
        return false;
    // Whole characters only: an odd last byte is ignored.
    const ULONG chars = r.packet->InputBufferLength / sizeof(WCHAR);
    const auto* bytes = static_cast<const UCHAR*>(r.packet->InputBuffer);
    // The array has room for 256 characters, so index 255 may still be read, but it has to be the
    // terminator. A name of 255 characters passes and one of 256 is refused.
    for (ULONG i = 0; i < chars && i <= kMaxRegistryNameChars; ++i) {
        WCHAR c;
        std::memcpy(&c, bytes + i * sizeof(WCHAR), sizeof c);
        name[i] = c;
        // An empty name, with the terminator at index 0, is refused.
        if (c == 0)
            return i > 0;
    }
    return false;
}

// The name is copied to the stack before the output is written, so one buffer can serve for both.
// The output needs 4 bytes, which the table row checks.
void RegistryRead(VideoRequest& r) {
    WCHAR name[kMaxRegistryNameChars + 1];
    if (!ReadValueName(r, name))
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 0);
    ULONG value = 0;
    if (ReadRegistryParameter(r.view, name, 0, CopyDwordRegistryValue, &value) != 0)
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 0);
    OutDword(r.packet, 0, value);
    RequestFinish(r, 0, 4);
}

// Input of 0x232020, from kernel components only: {flags, name, data, length}.
struct REGISTRY_WRITE_REQUEST {
    // On newer systems bit 0 writes under view 0's key and bit 1 under the second view's; both may
    // be set. Older systems know bit 0 alone and use the requesting view's key.
    ULONG Flags;
    // Name and Data are addresses that the driver follows, not bytes inside the input. This is why
    // the table row must stay limited to kernel components.
    const WCHAR* Name;
    const void* Data;
    ULONG Length;
};

void RegistryWrite(VideoRequest& r) {
    REGISTRY_WRITE_REQUEST in;
    std::memcpy(&in, r.packet->InputBuffer, sizeof in);
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(r.view);
    SetInformation(r.packet, sizeof in);
    // This status remains when no flag selects an existing view. When both views are written, the
    // result of the second write is the one reported.
    r.status = ERROR_INVALID_PARAMETER;
    // Missing data is accepted only with a length of 0.
    if (!in.Name || (!in.Data && in.Length))
        return;
    if (hw->OsVersionCode <= kVideoRequestsOsVersion2000) {
        if (in.Flags & 1)
            r.status = WriteRegistryParameter(r.view, in.Name, REG_BINARY, in.Data, in.Length);
        return;
    }
    if ((in.Flags & 1) && hw->OwnerView)
        r.status = WriteRegistryParameter(hw->OwnerView, in.Name, REG_BINARY, in.Data, in.Length);
    if ((in.Flags & 2) && hw->SecondView)
        r.status = WriteRegistryParameter(hw->SecondView, in.Name, REG_BINARY, in.Data, in.Length);
}

void GammaEnable(VideoRequest& r) {
    constexpr ULONG kGammaFeature = 0x100000;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(r.view);
    // The same bit number serves as capability and as enable. Without the capability the enable
    // word is left alone.
    if (!(hw->FeatureCapabilities & kGammaFeature)) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    hw->FeatureEnables |= kGammaFeature;
    ApplyGamma(r.view);
    r.status = 0;
}

void StartViewTimer(VIEW_EXTENSION* view) {
    // Asking again while the timer runs changes nothing, so the first expiry is not pushed back.
    if (view->ViewTimerRunning)
        return;
    view->ViewTimerRunning = 1;
    LARGE_INTEGER due;
    // Negative due times are relative and count in units of 100 ns, so 10,000,000 units make one
    // second.
    due.QuadPart = -10000000; // 1 s, relative
    // After the first second the timer repeats every 50 ms. Without an initialised DPC it runs
    // with none attached.
    KeSetTimerEx(&view->ViewTimer, due, 50, view->ViewTimerDpc.Initialized ? &view->ViewTimerDpc : nullptr);
}

void ViewTimerStart(VideoRequest& r) {
    StartViewTimer(r.view);
    r.status = 0;
}

void ViewTimerStartOld(VideoRequest& r) {
    // On newer systems this code succeeds without starting a timer.
    if (VideoRequestsHw(r.view)->OsVersionCode <= kVideoRequestsOsVersion2000)
        StartViewTimer(r.view);
    r.status = 0;
}

void ViewTimerStop(VideoRequest& r) {
    if (r.view->ViewTimerRunning) {
        // The flag has to be cleared along with the timer, or the next start request would return
        // without arming it.
        r.view->ViewTimerRunning = 0;
        KeCancelTimer(&r.view->ViewTimer);
    }
    // KeCancelTimer does not wait for a DPC that is already queued or running. The pause of 1 ms
    // follows in every case, even if no timer was running.
    StallMicroseconds(1000);
    r.status = 0;
}

void GammaRamp(VideoRequest& r) {
    // Read before the call because the ramp may be written over the command when input and output
    // are one buffer.
    const ULONG command = RequestInDword(r, 0);
    r.status = ProgramGammaRamp(r.view, r.packet->InputBuffer, r.packet->InputBufferLength, r.packet->OutputBuffer,
                                r.packet->OutputBufferLength);
    ULONG written = 0;
    // The Information depends on the command: 1024 bytes for 0 and 3, 4 bytes for 2, and 0 for
    // others or after a failure.
    if (r.status == 0)
        written = (command == 0 || command == 3) ? 1024 : command == 2 ? 4 : 0;
    SetInformation(r.packet, written);
}

void AgpRegisters(VideoRequest& r) {
    if (VideoRequestsHw(r.view)->OsVersionCode != kVideoRequestsOsVersion2000) {
        r.status = ERROR_INVALID_FUNCTION;
        return;
    }
    // Checked here and not in the table, so that a system of another version gets "not supported"
    // whatever the buffer sizes are.
    if (r.packet->OutputBufferLength < 8 || !HasOutput(r.packet))
        return RequestFinish(r, ERROR_INSUFFICIENT_BUFFER, 0);
    ULONG status = 0, command = 0;
    if (!ReadAgpCapabilityRegisters(r.view, &status, &command))
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 0);
    OutDword(r.packet, 0, status);
    OutDword(r.packet, 1, command);
    RequestFinish(r, 0, 8);
}

void FileOperations(VideoRequest& r) {
    KM_FILE_OPS ops;
    GetFileOps(&ops);
    OutBytes(r.packet, 0, &ops, sizeof ops);
    RequestFinish(r, 0, sizeof ops);
}

void ApplicationProfile(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(r.view);
    OutDword(r.packet, 0, hw->ApplicationRunning ? hw->ApplicationProfileId : 0);
    RequestFinish(r, 0, 4);
}

void ProcessId(VideoRequest& r) {
    // Runs in the caller's context, so the id is that of the requesting process, cut to 32 bits.
    OutDword(r.packet, 0, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
    RequestFinish(r, 0, 4);
}

void ThreadId(VideoRequest& r) {
    OutDword(r.packet, 0, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId())));
    RequestFinish(r, 0, 4);
}

void ViewStateAddress(VideoRequest& r) {
    OutPointer(r.packet, r.view->StateArea);
    RequestFinish(r, 0, sizeof(ULONG_PTR));
}

// The identity block with its base-address words refreshed from the PCI base addresses.
UMD_ADAPTER_INFO RefreshedIdentity(HW_DEVICE_EXTENSION* hw) {
    // At most six base addresses are copied, whatever the count says. The refresh also stays in
    // the adapter's own record; the caller gets a copy of it.
    const ULONG count = hw->PciBaseAddressCount < 6 ? hw->PciBaseAddressCount : 6;
    for (ULONG i = 0; i < count; ++i)
        hw->AdapterInfo.BaseAddresses[i] = hw->PciBaseAddresses[i].u.LowPart;
    return hw->AdapterInfo;
}

void AdapterIdentity(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(r.view);
    const UMD_ADAPTER_INFO own = RefreshedIdentity(hw);
    OutBytes(r.packet, 0, &own, sizeof own);
    ULONG_PTR written = sizeof own;
    // The partner's block is optional: an output that holds one block but not two gets this
    // adapter's alone, still with success. The Information tells the requester which of the two it
    // was.
    if ((r.view->ViewFlags & kViewFlagMultiG) && hw->PartnerExtension &&
        r.packet->OutputBufferLength >= 2 * sizeof own) {
        const UMD_ADAPTER_INFO partner = RefreshedIdentity(hw->PartnerExtension);
        OutBytes(r.packet, sizeof own, &partner, sizeof partner);
        written += sizeof partner;
    }
    RequestFinish(r, 0, written);
}

void SharedBufferTable(VideoRequest& r) {
    const ULONG count = RequestInDword(r, 0);
    RequestFinish(r, CreateSharedBufferTable(r.view, count), 4);
}

void SharedBufferReference(VideoRequest& r) {
    const ULONG index = RequestInDword(r, 0), size = RequestInDword(r, 1), kind = RequestInDword(r, 2);
    // The three inputs are already in locals, since the pointer may overwrite them. On failure a
    // null pointer is written and the status tells the requester.
    PVOID buffer = ReferenceSharedBuffer(r.view, index, size, kind);
    OutPointer(r.packet, buffer);
    RequestFinish(r, buffer ? 0 : ERROR_INVALID_PARAMETER, sizeof(ULONG_PTR));
}

void SharedBufferRelease(VideoRequest& r) {
    const ULONG index = RequestInDword(r, 0);
    RequestFinish(r, ReleaseSharedBuffer(r.view, index), 8);
}

void TvPropertyRead(VideoRequest& r) {
    const ULONG index = RequestInDword(r, 0);
    ULONG value = 0;
    const ULONG found = TvEncoderGetProperty(r.view, index, &value);
    r.status = found ? 0 : ERROR_INVALID_PARAMETER;
    // For an unknown property neither the output nor the Information is touched.
    if (found) {
        OutDword(r.packet, 0, value);
        SetInformation(r.packet, 4);
    }
}

void TvPropertyWrite(VideoRequest& r) {
    const ULONG index = RequestInDword(r, 0), value = RequestInDword(r, 1);
    r.status = TvEncoderSetProperty(r.view, index, value) ? 0 : ERROR_INVALID_PARAMETER;
}

void ShowSourceRequest(VideoRequest& r) {
    ShowSource(r.view);
    r.status = 0;
}

void BlankSourceRequest(VideoRequest& r) {
    BlankSource(r.view);
    r.status = 0;
}

void ReservedHook(VideoRequest& r) {
    // The emulated BIOS's request hook does nothing.
    RequestFinish(r, 0, 4);
}

void MultiGUnlink(VideoRequest& r) {
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // Works only when the link is marked on but no partner is attached. Afterwards MultiGTarget
    // answers with the request's own view.
    if (hw->MultiGEnabled && !hw->PartnerExtension) {
        hw->MultiGEnabled = 0;
        view->ViewFlags &= ~kViewFlagMultiG;
        // Address and size both 0 mean that no system memory window has been reserved yet. The
        // aperture setup follows the reservation, and only for one chip family with revisions
        // below 0x10.
        if (hw->SystemWindowAddress == 0 && hw->SystemWindowSize == 0) {
            ReserveSystemMemoryWindow(view);
            if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS && hw->RevisionId < 0x10)
                SetupApertureWindow(view);
        }
    }
    r.status = 0;
}

// Line sense and drive: selector 0 SR35, 1 SR35 of the second SR bank, 2 the CR8 bank's sense line.
void LineSense(VideoRequest& r) {
    const ULONG selector = RequestInDword(r, 0);
    VIEW_EXTENSION* target = MultiGTarget(r.view);
    if (!target)
        return RequestFinish(r, ERROR_INVALID_PARAMETER, 4);
    ULONG bit = 0;
    // The register is written before it is read, and the answer is bit 3 of what comes back: a
    // reading of 0x0A gives 1. A selector other than 0, 1 and 2 answers 0 with success.
    if (selector == 0 || selector == 1) {
        const REGISTER_CLASS cls = selector == 0 ? REGISTER_CLASS_SR : REGISTER_CLASS_SR_BANK1;
        WriteIndexedRegisterMasked(target, cls, 0x35, 0x02, 0xF0);
        bit = (ReadIndexedRegister(target, cls, 0x35) >> 3) & 1;
    } else if (selector == 2) {
        WriteIndexedRegisterMasked(target, REGISTER_CLASS_CR_SR2A_08, CR8_C5_SENSE_LINE, 0x40, 0xBF);
        bit = (ReadIndexedRegister(target, REGISTER_CLASS_CR_SR2A_08, CR8_C5_SENSE_LINE) >> 3) & 1;
    }
    OutDword(r.packet, 0, bit);
    RequestFinish(r, 0, 4);
}

void LineDrive(VideoRequest& r) {
    const ULONG selector = RequestInDword(r, 0), level = RequestInDword(r, 1);
    VIEW_EXTENSION* target = MultiGTarget(r.view);
    if (!target) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    if (selector == 0 || selector == 1) {
        const REGISTER_CLASS cls = selector == 0 ? REGISTER_CLASS_SR : REGISTER_CLASS_SR_BANK1;
        // The two values differ in bit 3, the same bit that LineSense reads back from this
        // register.
        WriteIndexedRegisterMasked(target, cls, 0x35, level ? 9 : 1, 0xF0);
    } else if (selector == 2) {
        // Here the level is carried by bit 4: 0x30 against 0x20. LineSense reads bit 3 of this
        // register.
        WriteIndexedRegisterMasked(target, REGISTER_CLASS_CR_SR2A_08, CR8_C5_SENSE_LINE, level ? 0x30 : 0x20, 0xCF);
    }
    r.status = 0;
}

void MapMemoryToProcess(VideoRequest& r) {
    // The requester supplies only the In part; the rest starts as zero. The whole record goes back
    // on success, and nothing is written on failure.
    USER_MEMORY_REQUEST request{};
    std::memcpy(&request.In, r.packet->InputBuffer, sizeof request.In);
    const ULONG status = MapMemoryToUser(r.view, &request);
    if (status == 0)
        OutBytes(r.packet, 0, &request, sizeof request);
    RequestFinish(r, status, status == 0 ? sizeof request : 0);
}

void UnmapMemoryFromProcess(VideoRequest& r) {
    // Takes the complete record in the size that MapMemoryToProcess returned, not just its In
    // part. The table row requires exactly that length.
    USER_MEMORY_REQUEST request;
    std::memcpy(&request, r.packet->InputBuffer, sizeof request);
    RequestFinish(r, UnmapMemoryFromUser(r.view, &request), 0);
}

const WCHAR* DmaCheckValueName(ULONG selector) {
    switch (selector) {
        case 0:
            return u"EnableDMACheck";
        case 1:
            return u"Ses_BCI";
        case 2:
            return u"Ses_DMA";
        default:
            return nullptr;
    }
}

void DmaCheckRead(VideoRequest& r) {
    const WCHAR* name = DmaCheckValueName(RequestInDword(r, 0));
    ULONG value = 0;
    if (!name || ReadRegistryParameter(r.view, name, 0, CopyDwordRegistryValue, &value) != 0) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    OutDword(r.packet, 0, value);
    RequestFinish(r, 0, 4);
}

void DmaCheckWrite(VideoRequest& r) {
    // The requester names the value by selector, so only the three listed values can be written
    // through this code. A selector without a name leaves the registry alone.
    const WCHAR* name = DmaCheckValueName(RequestInDword(r, 0));
    const ULONG value = RequestInDword(r, 1);
    r.status = name ? WriteRegistryParameter(r.view, name, REG_DWORD, &value, 4) : ERROR_INVALID_PARAMETER;
}

void GammaOff(VideoRequest& r) {
    DisableGamma(r.view);
    r.status = 0;
}

void EngineIdleReload(VideoRequest& r) {
    ReadEngineIdleSettings(r.view);
    r.status = 0;
}

// Two one-register command packets into the command window: the idle counter and the engine's idle control.
void EngineIdleCounter(VideoRequest& r) {
    constexpr ULONG kCounterPacket = RegisterPacketHeader(R_001C84_ENGINE_IDLE_COUNTER, 1);
    constexpr ULONG kIdleControlPacket = RegisterPacketHeader(R_001C08_ENGINE_IDLE_CONTROL, 1);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // The setting is kept under view 0's key whichever view asks.
    VIEW_EXTENSION* keyView = hw->OwnerView ? hw->OwnerView : view;
    ULONG counter = 0;
    // A missing value gives 0x80000000. A stored one keeps its upper half only: 0x12345678 becomes
    // 0x12340000.
    if (ReadRegistryParameter(keyView, u"VKTDW_EngIdleCounter", 0, CopyDwordRegistryValue, &counter) != 0)
        counter = 0x80000000;
    else
        counter &= 0xFFFF0000;
    // Each packet is a header followed by one value. The idle control register is read while the
    // array is filled, before the first packet is sent.
    const ULONG words[4] = {kCounterPacket, counter, kIdleControlPacket,
                            VideoRequestsReadMmio(hw, R_031C08_ENGINE_IDLE_CONTROL) & C_001C08_IDLE_ENABLE};
    // All four words go to the same address in sequence; a header has to be followed directly by
    // its value.
    for (ULONG w : words)
        VideoRequestsWriteMmio(hw, kVideoRequestsCommandWindowOffset, w);
    r.status = 0;
}

bool AnyOverlay(HW_DEVICE_EXTENSION* hw) {
    VIEW_EXTENSION* view0 = hw->OwnerView;
    VIEW_EXTENSION* view1 = hw->SecondView;
    // With dual view off only view 0's overlay counts.
    if (!DualViewOn(hw))
        return view0 && view0->OverlayPresent;
    return (view0 && view0->OverlayPresent) || (view1 && view1->OverlayPresent);
}

void OverlayBandwidth(VideoRequest& r) {
    const ULONG selector = RequestInDword(r, 0);
    const ULONG a = RequestInDword(r, 1), b = RequestInDword(r, 2), c = RequestInDword(r, 3);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    if (selector == 2) {
        // Only this selector returns data, so the output is checked here and not by the table row,
        // which looks at the input alone.
        if (r.packet->OutputBufferLength < 4 || !HasOutput(r.packet)) {
            r.status = ERROR_INSUFFICIENT_BUFFER;
            return;
        }
        OutDword(r.packet, 0, CheckOverlayBandwidth(view, a, b, c));
        SetInformation(r.packet, 4);
    } else if (selector == 4) {
        // Asked before this view is marked, so the registers are overridden for the first overlay
        // and left alone when one is already there.
        if (!AnyOverlay(hw))
            OverrideCr0BCr0F(view);
        view->OverlayPresent = 1;
        view->OverlayWords[0] = a;
        view->OverlayWords[1] = b;
        view->OverlayWords[2] = c;
    } else if (selector == 8) {
        view->OverlayPresent = 0;
        view->OverlayWords[0] = view->OverlayWords[1] = view->OverlayWords[2] = 0;
        // Asked after this view's mark is cleared, so the registers are restored only once no
        // counted overlay remains.
        if (!AnyOverlay(hw))
            RestoreCr0BCr0F(view);
    }
    r.status = 0;
}

void WakeCheck(VideoRequest& r) {
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(r.view);
    // Registers are probed only on an adapter that has slept. If they do not respond, the PCI
    // state and power are restored and the block is probed once more; that second result does not
    // change the status.
    if (hw->AdapterSlept && !IsRegisterBlockResponding(r.view)) {
        RestorePciStateAndPowerUp(r.view);
        IsRegisterBlockResponding(r.view);
    }
    r.status = 0;
}

void MultiGEnable(VideoRequest& r) {
    UCHAR byte = 0;
    std::memcpy(&byte, r.packet->InputBuffer, 1);
    const UCHAR result = WriteMultiGEnabled(byte);
    // The result is one byte, returned only when the output is exactly 4 bytes long; the other
    // three are left as they were. Any other output length does not fail the request.
    if (r.packet->OutputBufferLength == 4 && HasOutput(r.packet))
        OutBytes(r.packet, 0, &result, 1);
    r.status = 0;
}

void InterruptEnable(VideoRequest& r) {
    UCHAR enable = 0;
    std::memcpy(&enable, r.packet->InputBuffer, 1);
    VIEW_EXTENSION* view = r.view;
    HW_DEVICE_EXTENSION* hw = VideoRequestsHw(view);
    // Requests that match the present state do nothing, so enabling twice does not reset the
    // interrupt count. On a real change the count restarts at 0 in both directions.
    if (enable && !hw->InterruptsEnabled) {
        VideoRequestsWriteMmio(hw, R_008508_INTERRUPT_ENABLE, VideoRequestsReadMmio(hw, R_008508_INTERRUPT_ENABLE) | 1);
        VideoRequestsWriteMmio(hw, R_008504_INTERRUPT_STATUS, 0xFF); // acknowledge everything pending
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x01, 0xFE);
        hw->InterruptsEnabled = 1;
        hw->InterruptCount = 0;
    } else if (!enable && hw->InterruptsEnabled) {
        VideoRequestsWriteMmio(hw, R_008508_INTERRUPT_ENABLE,
                               VideoRequestsReadMmio(hw, R_008508_INTERRUPT_ENABLE) & ~1u);
        WriteIndexedRegisterMasked(view, REGISTER_CLASS_CR_SR2A_04, CR4_A0_ENGINE_CONTROL, 0x00, 0xFE);
        hw->InterruptsEnabled = 0;
        hw->InterruptCount = 0;
    }
    r.status = 0;
}

void HdmiAudio(VideoRequest& r) {
    // The table row guarantees only 4 bytes of input, so both lengths are handed on with the
    // buffers.
    const BOOLEAN ok = HdmiAudioIoctl(r.view, r.packet->InputBuffer, r.packet->InputBufferLength,
                                      r.packet->OutputBuffer, r.packet->OutputBufferLength);
    RequestFinish(r, ok ? 0 : ERROR_INVALID_PARAMETER, 1);
}

void VideoParameters(VideoRequest& r) {
    constexpr ULONG kCommandOffset = 20;
    constexpr ULONG kGetParameters = 1;
    constexpr ULONG kSetParameters = 2;
    VIEW_EXTENSION* view = r.view;
    GUID guid;
    std::memcpy(&guid, r.packet->InputBuffer, sizeof guid);
    // The command lies behind the 16-byte GUID and one more dword: byte 20 is dword 5.
    const ULONG command = RequestInDword(r, kCommandOffset / 4);
    SetInformation(r.packet, kVideoParametersBytes);
    // The Information set just above keeps the full record size even when this test or the command
    // fails.
    if (!(guid == VideoRequestsHw(view)->VideoParametersGuid)) {
        r.status = ERROR_INVALID_PARAMETER;
        return;
    }
    auto* input = static_cast<VIDEOPARAMETERS*>(r.packet->InputBuffer);
    auto* output = static_cast<VIDEOPARAMETERS*>(r.packet->OutputBuffer);
    // A missing hook is answered like an unknown command. The get hook receives no length; the
    // table row has already required the full output size.
    if (command == kGetParameters && view->DisplayHwOps.pfnGetVideoParameters)
        r.status = view->DisplayHwOps.pfnGetVideoParameters(view, 0, output);
    else if (command == kSetParameters && view->DisplayHwOps.pfnSetVideoParameters)
        r.status = view->DisplayHwOps.pfnSetVideoParameters(view, input, r.packet->InputBufferLength);
    else
        r.status = ERROR_INVALID_PARAMETER;
}

// ---------------------------------------------------------------- the table

constexpr ULONG kAny = 0;
constexpr LONG kKeep = -1; // Information unchanged by a failed size check

// How a code checks its sizes before its body runs: at least (or exactly) so many bytes of input and output,
// whether either buffer must be present, and the Information a failed check leaves.
struct SizeRule {
    // With the matching exact flag set, this number is the required length and not a minimum.
    ULONG inMin;
    ULONG outMin;
    UCHAR inExact;
    UCHAR outExact;
    LONG infoOnShort;
};

// DispatchVideoRequest applies this before the size check, so a user-mode requester of a
// KernelOnly code gets "not supported" even with wrong lengths.
enum RequesterRule : UCHAR {
    AnyRequester = 0,
    KernelOnly = 1, // maps memory into a process, hands out kernel addresses or frees what a requester names
};

// A body runs with the adapter's mutex held and after its row's checks. It may rely on the sizes
// stated in the row, and must check for itself what the row leaves open.
struct CaseRow {
    ULONG code;
    SizeRule size;
    RequesterRule requester;
    void (*body)(VideoRequest& r);
};

// No check at all: a body with this rule that uses a buffer has to look at the lengths itself, as
// QueryAvailableModes and AgpRegisters do.
constexpr SizeRule None{kAny, kAny, 0, 0, kKeep};
constexpr SizeRule In(ULONG n, LONG info = kKeep) {
    return {n, kAny, 0, 0, info};
}
constexpr SizeRule Out(ULONG n, LONG info = kKeep) {
    return {kAny, n, 0, 0, info};
}
constexpr SizeRule InOut(ULONG in, ULONG out, LONG info = kKeep) {
    return {in, out, 0, 0, info};
}
// Only a side with a number becomes exact. Exact(4, kAny) demands 4 bytes of input and accepts an
// output of any length, including none.
constexpr SizeRule Exact(ULONG in, ULONG out, LONG info = kKeep) {
    return {in, out, UCHAR(in != kAny), UCHAR(out != kAny), info};
}

// These sizes contain pointers and change with the pointer width: two access ranges take 24 bytes
// with 32-bit pointers and 32 with 64-bit ones.
constexpr ULONG kPublicRangesBytes = 2 * sizeof(VIDEO_PUBLIC_ACCESS_RANGES);
constexpr ULONG kShareInBytes = sizeof(VIDEO_SHARE_MEMORY);
constexpr ULONG kShareOutBytes = sizeof(VIDEO_SHARE_MEMORY_INFORMATION);
constexpr ULONG kUserMemoryInBytes = sizeof(USER_MEMORY_REQUEST::In);
constexpr ULONG kUserMemoryOutBytes = sizeof(USER_MEMORY_REQUEST);
constexpr ULONG kAddressBytes = sizeof(ULONG_PTR);
// The input must match exactly while the output may be longer, a mix that the helpers above do not
// produce.
constexpr SizeRule kApertureMapRule{APERTURE_MAP_REQUEST_BYTES, APERTURE_MAP_REQUEST_BYTES, 1, 0, kKeep};

// FindCase takes the first row with a matching code, so a code may appear only once; the rising
// order is not needed for the search. When a body reads or writes more, its row's numbers have to
// grow with it, because the output helpers do not check lengths.
const CaseRow kCases[] = {
    {0x230020, InOut(kVideoParametersBytes, kVideoParametersBytes), AnyRequester, VideoParameters},
    {0x230400, None, AnyRequester, QueryAvailableModes},
    {0x230404, Out(8, 0), AnyRequester, QueryModeCount},
    {0x230408, Out(MODE_INFORMATION_BYTES, 0), AnyRequester, QueryCurrentMode},
    {0x23040C, In(24), AnyRequester, SetCurrentMode},
    {0x230410, None, AnyRequester, ResetDevice},
    {0x23041C, None, AnyRequester, SetColorRegisters},
    {0x230450, None, AnyRequester, NotSupported},
    {0x230460, Out(kPublicRangesBytes), KernelOnly, QueryPublicAccessRanges},
    {0x230464, In(16), KernelOnly, FreePublicAccessRanges},
    {0x230468, None, AnyRequester, NotSupported},
    {0x230474, InOut(kShareInBytes, kShareOutBytes, 0), KernelOnly, ShareVideoMemory},
    {0x230478, In(kShareInBytes), KernelOnly, UnshareVideoMemory},
    {0x230480, InOut(4, 4), AnyRequester, GetChildState},
    {0x230484, InOut(12, 4), AnyRequester, ValidateChildState},
    {0x230488, In(12), AnyRequester, SetChildState},
    {0x23048C, Exact(4, kAny), AnyRequester, SwitchDualView},
    {0x232008, InOut(kInterfaceRecordBytes, kInterfaceRecordBytes), AnyRequester, InterfaceRecord},
    {0x232014, InOut(4, 4), AnyRequester, QueryClockRequest},
    {0x232018, Out(sizeof(ADAPTER_STATE_REPORT)), AnyRequester, AdapterStateReport},
    {0x23201C, Out(4, 0), AnyRequester, RegistryRead},
    {0x232020, In(sizeof(REGISTRY_WRITE_REQUEST)), KernelOnly, RegistryWrite},
    {0x232024, None, AnyRequester, GammaEnable},
    {0x232054, None, AnyRequester, ViewTimerStart},
    {0x232058, None, AnyRequester, ViewTimerStop},
    {0x232060, In(4), AnyRequester, GammaRamp},
    {0x232068, None, AnyRequester, Succeed},
    {0x232070, None, AnyRequester, AgpRegisters},
    {0x232074, Exact(kAny, sizeof(KM_FILE_OPS)), KernelOnly, FileOperations},
    {0x232078, Out(4), AnyRequester, ApplicationProfile},
    {0x23207C, Out(kAddressBytes, kAddressBytes), KernelOnly, CompanionServicesRequest},
    {0x232080, Out(4), AnyRequester, ProcessId},
    {0x232084, Out(kAddressBytes), KernelOnly, ViewStateAddress},
    {0x23208C, In(8), KernelOnly, SetClockRequest},
    {0x232094, Out(sizeof(UMD_ADAPTER_INFO)), AnyRequester, AdapterIdentity},
    {0x232098, In(4), KernelOnly, SharedBufferTable},
    {0x23209C, InOut(12, kAddressBytes), KernelOnly, SharedBufferReference},
    {0x2320A0, In(8), KernelOnly, SharedBufferRelease},
    {0x2320A8, InOut(4, 4), AnyRequester, TvPropertyRead},
    {0x2320AC, In(8), KernelOnly, TvPropertyWrite},
    {0x2320B0, None, AnyRequester, ShowSourceRequest},
    {0x2320B4, None, AnyRequester, BlankSourceRequest},
    {0x2320B8, Out(4), AnyRequester, ThreadId},
    {0x2320C0, In(44), AnyRequester, ReservedHook},
    {0x2320C4, None, KernelOnly, MultiGUnlink},
    {0x2320C8, InOut(4, 4), KernelOnly, LineSense},
    {0x2320CC, In(8), KernelOnly, LineDrive},
    {0x2325C0, None, KernelOnly, AgpMemoryAllocate},
    {0x2325C4, Exact(AGP_MEMORY_REQUEST_BYTES, kAny), KernelOnly, AgpMemoryFree},
    {0x2325C8, None, AnyRequester, ViewTimerStartOld},
    {0x2325E0, Exact(kUserMemoryInBytes, kUserMemoryOutBytes, 0), KernelOnly, MapMemoryToProcess},
    {0x2325E4, Exact(kUserMemoryOutBytes, kAny, 0), KernelOnly, UnmapMemoryFromProcess},
    {0x232620, Exact(AGP_MEMORY_REQUEST_BYTES, AGP_MEMORY_REQUEST_BYTES), KernelOnly, ContiguousMemoryAllocate},
    {0x232624, Exact(AGP_MEMORY_REQUEST_BYTES, kAny), KernelOnly, ContiguousMemoryFree},
    {0x23262C, Exact(CMODEL_SYNC_REQUEST_BYTES, CMODEL_SYNC_REQUEST_BYTES), KernelOnly, SimulatorLink},
    {0x232630, InOut(4, 4), AnyRequester, DmaCheckRead},
    {0x232634, In(8), AnyRequester, DmaCheckWrite},
    {0x232654, kApertureMapRule, KernelOnly, ApertureMapUserPages},
    {0x232658, kApertureMapRule, KernelOnly, ApertureUnmapUserPages},
    {0x232660, InOut(16, 12, 0), KernelOnly, MapPhysicalRangeToProcess},
    {0x232664, None, AnyRequester, GammaOff},
    {0x232670, None, AnyRequester, EngineIdleReload},
    {0x232674, None, KernelOnly, EngineIdleCounter},
    {0x232678, Exact(16, kAny), AnyRequester, OverlayBandwidth},
    {0x23267C, None, AnyRequester, WakeCheck},
    {0x2326DC, Exact(SHARED_SECTION_REQUEST_BYTES, SHARED_SECTION_REQUEST_BYTES), KernelOnly, SharedSectionCreate},
    {0x2326E0, Exact(SHARED_SECTION_REQUEST_BYTES, SHARED_SECTION_REQUEST_BYTES), KernelOnly, SharedSectionClose},
    {0x2326FC, Exact(4, kAny), KernelOnly, MultiGEnable},
    {0x232710, Exact(4, kAny), KernelOnly, InterruptEnable},
    {0x2327C4, In(4), AnyRequester, HdmiAudio},
    {0x2327E0, Exact(kAny, IO_SPACE_MAP_REQUEST_BYTES), KernelOnly, IoSpaceMap},
    {0x232C0C, None, KernelOnly, MultiGApertureShare},
};

const CaseRow* FindCase(ULONG code) {
    for (const CaseRow& row : kCases)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The size check of a row; FALSE (with the status and Information of a short buffer) when it fails. A length
// the row requires also requires its buffer.
bool SizesPass(const CaseRow& row, VideoRequest& r) {
    const VIDEO_REQUEST_PACKET* p = r.packet;
    const SizeRule& s = row.size;
    // An absent buffer counts as length 0 whatever its length field says, so a rule that requires
    // bytes also rejects a null pointer.
    const ULONG in = p->InputBuffer ? p->InputBufferLength : 0;
    const ULONG out = p->OutputBuffer ? p->OutputBufferLength : 0;
    const bool inOk = s.inExact ? in == s.inMin : in >= s.inMin;
    const bool outOk = s.outExact ? out == s.outMin : out >= s.outMin;
    if (inOk && outOk)
        return true;
    // With Out(8, 0) and an output of 4 bytes the request ends here with Information 0. Under
    // kKeep the Information is not touched.
    r.status = ERROR_INSUFFICIENT_BUFFER;
    if (s.infoOnShort != kKeep)
        SetInformation(r.packet, ULONG_PTR(s.infoOnShort));
    return false;
}

} // namespace

// The return value is TRUE on every path. The outcome is in the status block, and a requester that
// passes none cannot learn it.
BOOLEAN DispatchVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet) {
    if (!packet)
        return TRUE;
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || !hw->HardwareMutex) {
        // An adapter that was never started answers nothing.
        if (packet->StatusBlock) {
            packet->StatusBlock->Status = ERROR_INVALID_PARAMETER;
            packet->StatusBlock->Information = 0;
        }
        return TRUE;
    }
    // This status stands if a body or the private dispatcher sets none of its own.
    VideoRequest r{view, packet, ERROR_INVALID_PARAMETER};
    // One request at a time runs on an adapter. The wait has no time limit, so the caller must be
    // at an IRQL where blocking is allowed. A kernel mutex can be taken again by its owner, so a
    // body may send another request on the same thread.
    KeWaitForSingleObject(hw->HardwareMutex, Executive, KernelMode, FALSE, nullptr);
    if (const CaseRow* row = FindCase(packet->IoControlCode)) {
        // ExGetPreviousMode looks at the calling thread. A kernel component acting within a user's
        // system call can therefore still count as a user-mode requester.
        if (row->requester == KernelOnly && ExGetPreviousMode() == UserMode)
            r.status = ERROR_INVALID_FUNCTION;
        else if (SizesPass(*row, r))
            row->body(r);
    } else {
        // Codes that are not in the table go on to the private dispatcher under the same mutex,
        // with the request's status passed by address.
        DispatchPrivateVideoRequest(view, packet, &r.status);
    }
    KeReleaseMutex(hw->HardwareMutex, FALSE);
    if (packet->StatusBlock)
        packet->StatusBlock->Status = r.status;
    return TRUE;
}

// Saves the floating-point state around the dispatcher, because kernel code that uses those
// registers would otherwise disturb the state of the interrupted thread. A direct call of
// DispatchVideoRequest goes without this protection.
BOOLEAN CallVideoRequest(VIEW_EXTENSION* view, VIDEO_REQUEST_PACKET* packet) {
    KFLOATING_SAVE save;
    KeSaveFloatingPointState(&save); // the result is not acted on: the dispatcher runs either way
    const BOOLEAN result = DispatchVideoRequest(view, packet);
    KeRestoreFloatingPointState(&save);
    return result;
}
