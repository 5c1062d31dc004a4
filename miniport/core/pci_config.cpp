// PCI discovery of the adapter: its configuration header and identity, its memory ranges, its ROM, and the
// configuration-space routines over the HAL that the display services use for the host bridge and AGP.
#include <cstring>

#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/hal_bus.h"

namespace {

// Devices of the second vendor id that the driver takes even when the firmware left them off.
bool IsListedDevice(USHORT id) {
    return (id >= 0x8E00 && id <= 0x8E07) || (id >= 0x8E10 && id <= 0x8E13) || id == 0x8E45 ||
           (id >= 0x8E47 && id <= 0x8E4C) || id == 0x8E4F || id == 0x900F;
}

// Every id here is also accepted by IsListedDevice; only 0x8E00 to 0x8E07 are left out. An id
// added here alone would still fail the listed-device checks in ReadPciIdentity.
bool IsDriverGartDevice(USHORT id) {
    return (id >= 0x8E10 && id <= 0x8E13) || id == 0x8E45 || (id >= 0x8E47 && id <= 0x8E4C) || id == 0x8E4F ||
           id == 0x900F;
}

// Copying through memcpy lets a field be read at any offset without alignment or aliasing trouble.
// The caller must keep offset + sizeof(T) inside the header buffer.
template <class T> T HeaderAt(const UCHAR* header, size_t offset) {
    T v;
    std::memcpy(&v, header + offset, sizeof v);
    return v;
}

// The first dword of the AGP capability in the adapter's configuration space, top byte cleared; 0 without one.
ULONG ReadAgpCapabilityWord(VIEW_EXTENSION* view) {
    UCHAR pointer = 0;
    if (CbReadDeviceSpace(view, 0, 0, &pointer, 0x34, 1) != 1)
        return 0;
    // The limit ends the walk even if the capability list loops back on itself.
    for (int walked = 0; walked < PCI_CAPABILITY_WALK_LIMIT; ++walked) {
        pointer &= 0xFC;
        // Capabilities lie above the 64-byte standard header, so a pointer of 0 or any other value
        // below 0x40 ends the list.
        if (pointer < 0x40)
            return 0;
        ULONG word = 0;
        if (CbReadDeviceSpace(view, 0, 0, &word, pointer, 4) != 4)
            return 0;
        // Id 2 is AGP. For example, 0x1F35C002 has id 0x02 and is returned as 0x0035C002.
        if ((word & 0xFF) == 2)
            return word & 0x00FFFFFF;
        pointer = static_cast<UCHAR>(word >> 8);
    }
    return 0;
}

// Copies the header as it was read, so AdapterInfo.Command keeps the command value from before
// ReadPciIdentity turns on any bits.
void FillIdentity(HW_DEVICE_EXTENSION* hw, const UCHAR* header) {
    UMD_ADAPTER_INFO& info = hw->AdapterInfo;
    info.VendorId = HeaderAt<uint16_t>(header, 0x00);
    info.DeviceId = HeaderAt<uint16_t>(header, 0x02);
    info.Command = HeaderAt<uint16_t>(header, 0x04);
    info.Status = HeaderAt<uint16_t>(header, 0x06);
    info.RevisionId = header[0x08];
    info.ProgIf = header[0x09];
    info.SubClass = header[0x0A];
    info.BaseClass = header[0x0B];
    info.CacheLineSize = header[0x0C];
    info.LatencyTimer = header[0x0D];
    info.HeaderType = header[0x0E];
    info.Bist = header[0x0F];
    std::memcpy(info.BaseAddresses, header + 0x10, sizeof info.BaseAddresses);
    info.SubsystemVendorId = HeaderAt<uint16_t>(header, 0x2C);
    info.SubsystemId = HeaderAt<uint16_t>(header, 0x2E);
    hw->DeviceId = info.DeviceId;
    hw->VendorId = info.VendorId;
    hw->RevisionId = info.RevisionId;
    hw->SubsystemId = info.SubsystemId;
    hw->SubsystemVendorId = info.SubsystemVendorId;
}

} // namespace

// On entry *rangeCount is the capacity of ranges, on success the number found. FALSE comes back
// only when memory decoding is off and the device id is not listed; the ranges are then untouched
// and ResourceWord stays 0xFF. A short read ends there too, since the zeroed header gives command
// 0 and device 0.
BOOLEAN ReadPciIdentity(VIEW_EXTENSION* view, ULONG* rangeCount, ACCESS_RANGE* ranges) {
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    hw->AdapterInfo.ResourceWord = 0xFF;
    UCHAR header[64] = {};
    if (CbReadDeviceSpace(view, 0, 0, header, 0, sizeof header) < sizeof header)
        std::memset(header, 0, sizeof header); // a short read leaves the identity unset

    const USHORT vendor = HeaderAt<uint16_t>(header, 0x00);
    const USHORT device = HeaderAt<uint16_t>(header, 0x02);
    const USHORT command = HeaderAt<uint16_t>(header, 0x04);
    // The first vendor is taken with any device id. The second also needs a listed id and base
    // class 3 (display) or 0 (a device without a defined class).
    const bool accepted =
        vendor == 0x547A || (vendor == 0x5A54 && IsListedDevice(device) && (header[0x0B] == 3 || header[0x0B] == 0));
    auto identify = [&] {
        FillIdentity(hw, header);
        hw->AdapterInfo.AgpCapability = ReadAgpCapabilityWord(view);
        hw->DriverGartChip = IsDriverGartDevice(device) ? 1 : 0;
    };
    if (accepted)
        identify();

    // Bit 1 of the command register is memory decoding.
    if (command & 0x2) {
        hw->AdapterEnabledAtStart = 1;
        hw->AdapterInfo.Enabled = 1;
    } else {
        hw->AdapterEnabledAtStart = 0;
        hw->AdapterInfo.Enabled = 0;
        if (!IsListedDevice(device))
            return FALSE;
        // An accepted device was identified above; this catches a listed id that did not pass that
        // test.
        if (!accepted)
            identify();
        // Turn on memory decoding and bus mastering and write the header back.
        USHORT enabled = command | 0x6;
        std::memcpy(header + 0x04, &enabled, sizeof enabled);
        CbWriteDeviceSpace(view, header, 0, sizeof header);
    }
    // Tests the saved command, not the one just written: a device that started with command 0x0000
    // now has 0x0006 but still counts as having had bus mastering off.
    hw->BusMasterOffAtStart = (hw->AdapterInfo.Command & 0x4) ? 0 : 1;

    FindTranslatedResources(view, rangeCount, ranges);
    hw->AdapterInfo.ResourceWord = 0;
    return TRUE;
}

// Takes BAR memory descriptors from the first full descriptor of the list, in their order, up to
// *count on entry. Without a list the count becomes 0. An empty range between others keeps its
// place: lengths 16, 0, 8, 0 give a count of 3.
void FindTranslatedResources(VIEW_EXTENSION* view, ULONG* count, ACCESS_RANGE* ranges) {
    const ULONG wanted = *count;
    ULONG found = 0;
    const CM_RESOURCE_LIST* list = view->DeviceInfo.TranslatedResourceList;
    if (list && list->Count > 0) {
        const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
        for (ULONG i = 0; i < partial.Count && found < wanted; ++i) {
            const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
            if (d.Type != CmResourceTypeMemory || !(d.Flags & CM_RESOURCE_MEMORY_BAR))
                continue;
            ranges[found] = ACCESS_RANGE{d.u.Memory.Start, d.u.Memory.Length, 0, 0, 0, 0};
            ++found;
        }
    }
    // Empty ranges at the end do not count.
    while (found > 0 && ranges[found - 1].RangeLength == 0)
        --found;
    *count = found;
}

// The caller owns the returned pool block. Null means only that the allocation failed; a ROM read
// that fails still yields an image, so the contents must be checked.
PVOID ReadVideoRom(VIEW_EXTENSION* view, ULONG size) {
    auto* image = static_cast<UCHAR*>(AllocatePool(NonPagedPool, size, ORX_POOL_TAG));
    if (!image)
        return nullptr;
    std::memset(image, 0, size); // a short read leaves the rest of the image zero
    const DXGKRNL_INTERFACE& cb = view->DxgkInterface;
    if (cb.DxgkCbReadDeviceSpace) {
        ULONG bytes = 0;
        cb.DxgkCbReadDeviceSpace(cb.DeviceHandle, DXGK_WHICHSPACE_ROM, image, 0, size, &bytes);
    }
    return image;
}

BOOLEAN ReadPciConfigDword(VIEW_EXTENSION* view, ULONG bus, ULONG offset, ULONG* value) {
    (void)view;
    ULONG v = 0;
    ULONG bytes = HalGetBusDataByOffset(PCIConfiguration, bus, PciSlotNumber(0, 0), &v, offset, sizeof v);
    // The HAL returns 0 when the bus does not exist and 2 when the slot is empty. *value is left
    // alone in both cases.
    if (bytes == 0 || bytes == 2)
        return FALSE;
    *value = v;
    return TRUE;
}

BOOLEAN WritePciConfigDword(VIEW_EXTENSION* view, ULONG bus, ULONG offset, ULONG value) {
    (void)view;
    return HalSetBusDataByOffset(PCIConfiguration, bus, PciSlotNumber(0, 0), &value, offset, sizeof value) ==
           sizeof value;
}

// The host bridge is device 0, function 0 on bus 0, the slot ReadPciConfigDword addresses.
BOOLEAN ReadHostBridgeConfig(VIEW_EXTENSION* view, ULONG offset, ULONG* value) {
    return ReadPciConfigDword(view, 0, offset, value);
}

// Walks the list as ReadAgpCapabilityWord does, but through the HAL for slot 0 of the given bus,
// and yields the capability's offset instead of its first dword. *offset is set only on TRUE.
BOOLEAN FindAgpCapability(VIEW_EXTENSION* view, ULONG bus, ULONG* offset) {
    ULONG word = 0;
    if (!ReadPciConfigDword(view, bus, 0x34, &word))
        return FALSE;
    ULONG pointer = word & 0xFC;
    for (int walked = 0; walked < PCI_CAPABILITY_WALK_LIMIT; ++walked) {
        if (pointer < 0x40)
            return FALSE;
        if (!ReadPciConfigDword(view, bus, pointer, &word))
            return FALSE;
        if ((word & 0xFF) == 2) {
            *offset = pointer;
            return TRUE;
        }
        // Bits 8 to 15 hold the next pointer, and its two low bits are masked off: 0x0020C001
        // leads to 0xC0.
        pointer = (word >> 8) & 0xFC;
    }
    return FALSE;
}

// Bits in neither keepMask nor setBits are cleared, and setBits wins over keepMask. With command
// 0x304, keepMask 0xFFFFFCFF and setBits 0x100, the result is 0x104.
BOOLEAN UpdateAgpCommand(VIEW_EXTENSION* view, ULONG bus, ULONG keepMask, ULONG setBits) {
    ULONG capability = 0;
    if (!FindAgpCapability(view, bus, &capability))
        return FALSE;
    ULONG command = 0;
    // The AGP command register lies 8 bytes into the capability, after its header and status
    // dwords.
    if (!ReadPciConfigDword(view, bus, capability + 8, &command))
        return FALSE;
    ULONG updated = setBits | (keepMask & command);
    // An unchanged value counts as success without touching the register.
    if (updated == command)
        return TRUE;
    return WritePciConfigDword(view, bus, capability + 8, updated);
}
