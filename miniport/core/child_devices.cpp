// Child devices: enumeration at start, relations, connection status, descriptors and ACPI display events.
#include "miniport/core/child_devices.h"

#include <bit>
#include <cstring>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "miniport/outputs/output_services.h"

// Presents the adapter's outputs as child devices and answers the graphics kernel's questions
// about them. Enumeration at start fills ChildCount and, when the firmware gives a list,
// AcpiChildList; the relations query later builds its descriptors from those same two values, so
// enumeration must come first. Status queries answer from the ConnectedDevices cache or from
// detection through the emulated BIOS, and descriptor queries return EDID data. Both hold the
// hardware mutex while they work. One table converts between child ids, output-device bits and
// firmware display ids.
ULONG g_ChildStatusQueryCount = 0;

namespace {

// The one table behind every conversion.
struct CHILD_DEVICE_ROW {
    USHORT UidCode;    // low half of the ChildUid
    USHORT DeviceBit;  // output-device bit
    UCHAR OutputKind;  // what the EDID reader of the outputs expects
    USHORT LegacyCode; // firmware display id
    UCHAR Technology;  // interface technology of the fallback child list
};
// The first seven rows have equal uid codes and device bits, but the last four do not: uid code
// 0x0800 is device bit 0x0200, and 0x4000 is 0x2000. Always convert between the two through this
// table. Both columns must stay free of duplicates, because the lookups return the first match.
constexpr CHILD_DEVICE_ROW kChildTable[] = {
    {0x0001, 0x0001, 4, 0x100, 1},  {0x0002, 0x0002, 1, 0x110, 12}, {0x0004, 0x0004, 5, 0x200, 5},
    {0x0008, 0x0008, 6, 0x210, 8},  {0x0010, 0x0010, 2, 0x160, 2},  {0x0020, 0x0020, 3, 0x120, 2},
    {0x0040, 0x0040, 9, 0x140, 1},  {0x0800, 0x0200, 7, 0x240, 3},  {0x1000, 0x0400, 8, 0x180, 2},
    {0x2000, 0x1000, 14, 0x260, 3}, {0x4000, 0x2000, 13, 0x280, 3},
};

// Device bits in the order the fallback child list takes them.
constexpr ULONG kFallbackOrder[] = {0x1, 0x2, 0x4, 0x10, 0x20, 0x40, 0x8, 0x200, 0x2000, 0x1000, 0x400};

constexpr ULONG kCrtBit = 0x1;
constexpr ULONG kTvBits = 0x4 | 0x8;
// Covers every bit of the table except 0x2, 0x4 and 0x8; a destructive query decides those three
// by load sensing alone.
constexpr ULONG kDetectedBits = 0x3671; // outputs a destructive query detects over DDC
constexpr ULONG kEdidRequestHeader = 20;
constexpr ULONG kEdidRequestBytes = 256;
constexpr ULONG kEdidExtensionBytes = 128;
constexpr ULONG kReadChildEdidFailed = 123;

const CHILD_DEVICE_ROW* RowByUid(ULONG childUid) {
    // The upper half must carry this driver's prefix, so an id with a matching low half but
    // another prefix finds no row.
    if (childUid >> 16 != ORX_CHILD_UID_PREFIX)
        return nullptr;
    for (const CHILD_DEVICE_ROW& r : kChildTable)
        if (r.UidCode == (childUid & 0xFFFF))
            return &r;
    return nullptr;
}
// Compares for equality, so the argument must be a single bit: a mask such as 0x3 matches no row
// even though 0x1 and 0x2 both have one.
const CHILD_DEVICE_ROW* RowByBit(ULONG deviceBit) {
    for (const CHILD_DEVICE_ROW& r : kChildTable)
        if (r.DeviceBit == deviceBit)
            return &r;
    return nullptr;
}

// Counts only bits listed in kFallbackOrder, the same list the relations query walks, so that the
// count and the filled descriptors agree. For example, 0x213 has the bits 0x1, 0x2, 0x10 and 0x200
// and gives 4.
ULONG FallbackChildCount(ULONG supportedDevices) {
    ULONG n = 0;
    for (ULONG bit : kFallbackOrder)
        n += (supportedDevices & bit) != 0;
    return n;
}

// An ACPI method evaluation on the adapter itself with integer arguments.
NTSTATUS EvalAcpiMethod(VIEW_EXTENSION* view, const char name[4], const ULONG* arguments, ULONG argumentCount,
                        void* output, ULONG outputLength) {
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (!cb.DxgkCbEvalAcpiMethod)
        return STATUS_NOT_SUPPORTED;
    // The ACPI header structure has room for one argument only; More directly behind it takes the
    // second.
    struct {
        ACPI_EVAL_INPUT_BUFFER_COMPLEX Header;
        ACPI_METHOD_ARGUMENT More[1];
    } input{};
    input.Header.Signature = ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE;
    std::memcpy(input.Header.MethodName, name, 4);
    input.Header.ArgumentCount = argumentCount;
    input.Header.Size = argumentCount * sizeof(ACPI_METHOD_ARGUMENT);
    // The buffer holds two arguments, so a caller must not pass an argumentCount above 2.
    for (ULONG i = 0; i < argumentCount && i < 2; ++i) {
        ACPI_METHOD_ARGUMENT& a = i == 0 ? input.Header.Argument[0] : input.More[0];
        a.Type = ACPI_METHOD_ARGUMENT_INTEGER;
        a.DataLength = sizeof(ULONG);
        a.Argument = arguments[i];
    }
    // Even a call without arguments passes the length of one empty record: 16 + 8 = 24 bytes for
    // zero or one argument, 32 for two.
    const ULONG inputLength =
        offsetof(ACPI_EVAL_INPUT_BUFFER_COMPLEX, Argument) + (argumentCount ? argumentCount : 1) * 8;
    return cb.DxgkCbEvalAcpiMethod(cb.DeviceHandle, ACPI_ADAPTER_DEVICE_UID, &input, inputLength, output, outputLength);
}

// Holds the adapter's hardware mutex for the life of a scope, so that every return path releases
// it. Without a mutex it does nothing. The wait has no timeout, so it must not be used at
// DISPATCH_LEVEL or above.
class HardwareLock {
public:
    explicit HardwareLock(HW_DEVICE_EXTENSION* hw) : mutex_(hw->HardwareMutex) {
        if (mutex_)
            KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~HardwareLock() {
        if (mutex_)
            KeReleaseMutex(mutex_, FALSE);
    }
    // A copy would release the mutex a second time.
    HardwareLock(const HardwareLock&) = delete;
    HardwareLock& operator=(const HardwareLock&) = delete;

private:
    KMUTEX* mutex_;
};

// Load sensing of one output; without a sensing operation the cached answer stands.
bool SenseConnected(VIEW_EXTENSION* view, ULONG bit, bool cached) {
    CBIOS_CONTEXT* bios = view->CbiosContext;
    if (!bios || !CbiosHasSenseDevice(bios))
        return cached;
    // The BIOS answers with a mask, from which only the bit of the asked output counts.
    return (CbiosCallSenseDevice(bios, bit) & bit) != 0;
}

// DDC detection of one output. The wrapper's "no such operation" (2) would read as "connected", so a BIOS
// object without detection leaves the cached answer standing.
bool DetectConnected(VIEW_EXTENSION* view, ULONG bit, bool cached) {
    CBIOS_CONTEXT* bios = view->CbiosContext;
    if (!bios || !bios->ops.pfnDetectDevice)
        return cached;
    return CbiosCallDetectDevice(bios, bit) != 0;
}

} // namespace

// ---------------------------------------------------------------- conversions
ULONG DeviceMaskToChildUid(ULONG deviceBit) {
    // Takes exactly one device bit; 0 or a combination of bits gives 0. Bit 0x200, for example,
    // gives the child id with code 0x0800.
    const CHILD_DEVICE_ROW* r = RowByBit(deviceBit);
    return r ? MakeChildUid(r->UidCode) : 0;
}
ULONG DeviceBitToChildUid(ULONG deviceBit) {
    return DeviceMaskToChildUid(deviceBit);
}
ULONG ChildUidToDeviceBit(ULONG childUid) {
    const CHILD_DEVICE_ROW* r = RowByUid(childUid);
    return r ? r->DeviceBit : 0;
}
ULONG ChildUidToTargetDevice(ULONG childUid) {
    return ChildUidToDeviceBit(childUid);
}
ULONG ChildUidToOutputKind(ULONG childUid) {
    const CHILD_DEVICE_ROW* r = RowByUid(childUid);
    return r ? r->OutputKind : 0;
}
ULONG DeviceCodeToChildUid(ULONG legacyCode) {
    for (const CHILD_DEVICE_ROW& r : kChildTable)
        if (r.LegacyCode == legacyCode)
            return MakeChildUid(r.UidCode);
    return 0;
}
ULONG ChildUidToInterfaceTechnology(ULONG childUid) {
    const CHILD_DEVICE_ROW* r = RowByUid(childUid);
    return r ? r->Technology : 0;
}

ULONG ChildUidToCbiosDevice(VIEW_EXTENSION* view, ULONG childUid) {
    const ULONG bit = ChildUidToDeviceBit(childUid);
    // The zero test must come before the index below, since countr_zero of 0 is 32 and not the
    // number of an output.
    if (!bit || (bit & (0x2 | kTvBits)) || !view->HwDeviceExtension)
        return 0;
    // Device records are indexed by bit position: bit 0x200 uses record 9.
    return view->HwDeviceExtension->DeviceRecords[std::countr_zero(bit)].DdcPort;
}

BOOLEAN QueryCbiosObjectDevice(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length) {
    ULONG port;
    // The port register last selected by the view decides the bus number; any other register value
    // still makes the read, with bus 0.
    switch (view->DdcPortRegister) {
        case 0xAA:
            port = 1;
            break;
        case 0xC5:
            port = 2;
            break;
        case 0xC6:
            port = 3;
            break;
        default:
            port = 0;
            break;
    }
    CBIOS_EDID_REQUEST request{};
    request.Bus = static_cast<UCHAR>(port);
    request.Buffer = buffer;
    request.Length = length;
    return view->CbiosContext && CbiosCallReadEdid(view->CbiosContext, &request) == CBIOS_CALL_OK;
}

// ---------------------------------------------------------------- enumeration at start
NTSTATUS QueryAcpiChildDevices(VIEW_EXTENSION* view, ULONG* childCount) {
    if (!view || !childCount || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    *childCount = 0;
    // The old list is dropped and the count zeroed before anything can fail, so an error return
    // leaves an adapter without children and not with a stale list.
    hw->ChildCount = 0;
    FreePool(hw->AcpiChildList);
    hw->AcpiChildList = nullptr;

    // 148 bytes are the 12-byte header plus 17 records of 8 bytes.
    alignas(ACPI_EVAL_OUTPUT_BUFFER) UCHAR output[ACPI_CHILD_LIST_BYTES] = {};
    ULONG count;
    // Any failure of _DOD, a kernel without the evaluation callback included, falls back to the
    // board's supported outputs. AcpiChildList then stays null, which is how the relations query
    // knows which source to use.
    if (!NT_SUCCESS(EvalAcpiMethod(view, "_DOD", nullptr, 0, output, sizeof output))) {
        count = FallbackChildCount(hw->SupportedDevices);
    } else {
        // _DOS is evaluated only when the firmware has a _DOD list. Argument 0 tells the firmware
        // not to switch displays by itself but to notify the system, which arrives as event 0x80
        // in DxgkDdiNotifyAcpiEvent. A failure here fails the whole enumeration.
        const ULONG dosArgument = 0;
        const NTSTATUS dos = EvalAcpiMethod(view, "_DOS", &dosArgument, 1, nullptr, 0);
        if (!NT_SUCCESS(dos))
            return dos;
        auto* list = reinterpret_cast<ACPI_EVAL_OUTPUT_BUFFER*>(output);
        // The firmware's count is clamped to the records the list can hold.
        count = list->Count < ACPI_CHILD_LIST_MAX ? list->Count : ACPI_CHILD_LIST_MAX;
        // The clamped count is written back before the copy, so that the stored list and
        // ChildCount agree.
        list->Count = count;
        // The copy has the full size whatever the count, so all 17 records can be indexed. It is
        // paged memory, readable only below DISPATCH_LEVEL, and belongs to the adapter until the
        // next enumeration frees it.
        void* copy = AllocatePool(PagedPool, ACPI_CHILD_LIST_BYTES, ORX_POOL_TAG);
        if (!copy)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memcpy(copy, output, ACPI_CHILD_LIST_BYTES);
        hw->AcpiChildList = copy;
    }
    hw->ChildCount = count;
    *childCount = count;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- relations
NTSTATUS DxgkDdiQueryChildRelations(PVOID context, DXGK_CHILD_DESCRIPTOR* relations, ULONG size) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !relations || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG count = hw->ChildCount;
    // One descriptor more than there are children is required, because a zeroed one ends the list:
    // three children need room for four. The sum is made in 64 bits so that a large count cannot
    // wrap.
    if (uint64_t(size) < (uint64_t(count) + 1) * sizeof(DXGK_CHILD_DESCRIPTOR))
        return STATUS_BUFFER_TOO_SMALL;
    // Clears the terminator as well as the fields and capability bits that the code below leaves
    // unset.
    std::memset(relations, 0, size);

    if (hw->AcpiChildList) {
        const auto* list = static_cast<const ACPI_EVAL_OUTPUT_BUFFER*>(hw->AcpiChildList);
        const ULONG n = count < ACPI_CHILD_LIST_MAX ? count : ACPI_CHILD_LIST_MAX;
        for (ULONG i = 0; i < n; ++i) {
            DXGK_CHILD_DESCRIPTOR& d = relations[i];
            // The low 16 bits of a record are the firmware display id, and bit 17 marks a device
            // that is not a video output. Id 0x110, for example, leads to the child code 0x0002;
            // an id without a table row gives ChildUid 0.
            const ULONG value = list->Argument[i].Argument;
            d.AcpiUid = value & 0xFFFF;
            d.ChildUid = DeviceCodeToChildUid(d.AcpiUid);
            DXGK_CHILD_CAPABILITIES& caps = d.ChildCapabilities;
            if (value & ACPI_DISPLAY_ID_NOT_VIDEO) {
                d.ChildDeviceType = TypeOther;
                caps.HpdAwareness = HpdAwarenessAlwaysConnected;
                caps.InterfaceTechnology = 0;
                continue;
            }
            d.ChildDeviceType = TypeVideoOutput;
            caps.MonitorOrientationAwareness = 1;
            // The firmware list takes its technology from this switch and not from the table's
            // Technology column, which serves the fallback list only. Code 0x0800 gets 1 here but
            // 3 there, so a change to one does not reach the other.
            switch (d.ChildUid & 0xFFFF) {
                case 0x0002:
                    caps.InterfaceTechnology = 12;
                    break;
                case 0x0004:
                    caps.InterfaceTechnology = 5;
                    break;
                case 0x0008:
                    caps.InterfaceTechnology = 8;
                    break;
                case 0x0010:
                case 0x0020:
                    caps.InterfaceTechnology = 2;
                    break;
                default:
                    caps.InterfaceTechnology = 1;
                    break;
            }
            switch (caps.InterfaceTechnology) {
                case 1:
                case 5:
                case 8:
                    caps.HpdAwareness = HpdAwarenessPolled;
                    break;
                case 12:
                    caps.HpdAwareness = HpdAwarenessAlwaysConnected;
                    break;
                default:
                    break;
            }
        }
        return STATUS_SUCCESS;
    }

    ULONG filled = 0;
    for (ULONG bit : kFallbackOrder) {
        // Stops at the enumerated count, which keeps the last descriptor zeroed as the terminator.
        if (filled >= count)
            break;
        if (!(hw->SupportedDevices & bit))
            continue;
        // Children are packed without gaps in the fallback order: supported bits 0x203 fill
        // entries 0, 1 and 2 with 0x1, 0x2 and 0x200.
        DXGK_CHILD_DESCRIPTOR& d = relations[filled++];
        d.ChildDeviceType = TypeVideoOutput;
        d.ChildUid = DeviceMaskToChildUid(bit);
        d.AcpiUid = 0;
        DXGK_CHILD_CAPABILITIES& caps = d.ChildCapabilities;
        caps.MonitorOrientationAwareness = 1;
        caps.InterfaceTechnology = static_cast<LONG>(ChildUidToInterfaceTechnology(d.ChildUid));
        // Technologies 5 and 8 are those of the two TV outputs, bits 0x4 and 0x8.
        caps.SupportsSdtvModes = caps.InterfaceTechnology == 5 || caps.InterfaceTechnology == 8;
        caps.HpdAwareness = caps.InterfaceTechnology == 12 ? HpdAwarenessAlwaysConnected : HpdAwarenessPolled;
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- connection status
NTSTATUS DxgkDdiQueryChildStatus(PVOID context, DXGK_CHILD_STATUS* status, BOOLEAN nonDestructive) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !status || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    {
        HardwareLock lock(hw);
        // Other status types are left untouched and succeed, yet still advance the query count
        // below.
        if (status->Type == StatusConnection) {
            const ULONG bit = ChildUidToDeviceBit(status->ChildUid);
            // Avoids a division by zero when no child was enumerated.
            const ULONG children = hw->ChildCount ? hw->ChildCount : 1;
            // A round is one query per child. With three children, queries 0 to 2 are round 0 and
            // detect, queries 3 to 29 answer from the cache, and query 30 starts round 0 again.
            const ULONG round = (g_ChildStatusQueryCount / children) % 10;
            const bool cached = (hw->ConnectedDevices & bit) != 0;
            bool connected;
            if (!bit) {
                connected = false; // not one of this adapter's outputs
            } else if (nonDestructive && round != 0) {
                connected = cached;
            } else if (nonDestructive) {
                // Even in a detecting round the TV outputs keep their cached state. A CRT cached
                // as connected stays so when DDC finds nothing; only a destructive query, which
                // can also sense the load, may report it gone.
                if (bit & kTvBits)
                    connected = cached;
                else
                    connected = DetectConnected(view, bit, cached) || (bit == kCrtBit && cached);
            } else if (bit & kDetectedBits) {
                connected = DetectConnected(view, bit, cached);
                // A monitor that does not answer over DDC may still be found by its load, so the
                // CRT gets this second test.
                if (!connected && bit == kCrtBit)
                    connected = SenseConnected(view, bit, cached);
            } else {
                connected = SenseConnected(view, bit, cached);
            }
            status->HotPlug.Connected = connected ? TRUE : FALSE;
            // The cache and the kernel hear of a change only; an unchanged answer is returned in
            // status alone.
            if (bit && connected != cached) {
                if (connected)
                    hw->ConnectedDevices |= bit;
                else
                    hw->ConnectedDevices &= ~bit;
                // Sent after ConnectedDevices is updated and with the hardware mutex still held.
                CbIndicateChildStatus(view, status);
            }
        }
    }
    ++g_ChildStatusQueryCount;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- descriptors
NTSTATUS DxgkDdiQueryDeviceDescriptor(PVOID context, ULONG childUid, DXGK_DEVICE_DESCRIPTOR* descriptor) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view || !descriptor || !descriptor->DescriptorBuffer || !view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    HardwareLock lock(hw);

    const ULONG bit = ChildUidToDeviceBit(childUid);
    // The second EDID block is served from the stored device record, without a new DDC read, and
    // only for these three children. Their ids are all in the table, so bit is nonzero here:
    // 0x0800 is bit 0x200, record 9. The length must be exactly one block of 128 bytes.
    if (descriptor->DescriptorOffset == kEdidExtensionBytes &&
        (childUid == MakeChildUid(0x0800) || childUid == MakeChildUid(0x2000) || childUid == MakeChildUid(0x4000))) {
        if (descriptor->DescriptorLength != kEdidExtensionBytes)
            return STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA;
        std::memcpy(descriptor->DescriptorBuffer, hw->DeviceRecords[std::countr_zero(bit)].EdidExtension,
                    kEdidExtensionBytes);
        return STATUS_SUCCESS;
    }
    if (descriptor->DescriptorOffset != 0)
        return STATUS_MONITOR_NO_MORE_DESCRIPTOR_DATA;
    // These are the children with device bits 0x2, 0x4 and 0x8, for which no EDID is offered.
    if (childUid == MakeChildUid(0x0002) || childUid == MakeChildUid(0x0004) || childUid == MakeChildUid(0x0008))
        return STATUS_GRAPHICS_CHILD_DESCRIPTOR_NOT_SUPPORTED;
    if (!bit)
        return STATUS_INVALID_PARAMETER; // not a child of this adapter

    // From here on every path must reach the FreePool at the end, so failures set status and do
    // not return.
    auto* result = static_cast<CHILD_EDID_RESULT*>(AllocatePool(PagedPool, sizeof(CHILD_EDID_RESULT), ORX_POOL_TAG));
    if (!result)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(result, 0, sizeof *result);
    const CHILD_EDID_REQUEST request{kEdidRequestHeader, kEdidRequestBytes, ChildUidToOutputKind(childUid), 0, nullptr};
    NTSTATUS status;
    if (ReadChildEdid(view, &request, result, result->Descriptor, &result->Length,
                      reinterpret_cast<ULONG_PTR>(descriptor)) == kReadChildEdidFailed) {
        status = STATUS_INVALID_PARAMETER;
    } else if (result->Kind != 1) {
        status = STATUS_MONITOR_NO_DESCRIPTOR; // a name, not an EDID
    } else if (bit == kCrtBit && !hw->DeviceRecords[0].DdcReadSucceeded) {
        status = STATUS_MONITOR_NO_DESCRIPTOR;
    } else {
        // Copies the smaller of the caller's buffer and the result, so a short buffer gets the
        // beginning of the EDID and still succeeds.
        const ULONG bytes = descriptor->DescriptorLength < sizeof result->Descriptor ? descriptor->DescriptorLength
                                                                                     : ULONG(sizeof result->Descriptor);
        std::memcpy(descriptor->DescriptorBuffer, result->Descriptor, bytes);
        status = STATUS_SUCCESS;
    }
    FreePool(result);
    return status;
}

// ---------------------------------------------------------------- ACPI events
NTSTATUS DxgkDdiNotifyAcpiEvent(PVOID context, DXGK_EVENT_TYPE type, ULONG event, PVOID argument, ULONG* acpiFlags) {
    (void)argument;
    if (!context)
        return STATUS_INVALID_PARAMETER;
    // Only this event needs acpiFlags; every other one succeeds without touching it. The flags are
    // added to those already set, and ask the graphics kernel to change the display mode and poll
    // the children again.
    if (type == DxgkAcpiEvent && event == 0x80) {
        if (!acpiFlags)
            return STATUS_INVALID_PARAMETER;
        *acpiFlags |= DXGK_ACPI_CHANGE_DISPLAY_MODE | DXGK_ACPI_POLL_DISPLAY_CHILDREN;
    }
    return STATUS_SUCCESS;
}
