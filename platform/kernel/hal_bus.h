// HAL bus data (PCI configuration spaces by bus and slot), the device-property query of a device object,
// the translated resource list a device is started with, and absolute registry writes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/kernel/ntddk.h"

// ---------------------------------------------------------------- PCI configuration through the HAL
enum BUS_DATA_TYPE : int { Cmos = 0, PCIConfiguration = 4 };

// Slot numbers: device in bits 0-4, function in bits 5-7.
inline constexpr ULONG PciSlotNumber(ULONG device, ULONG function) {
    return (device & 0x1F) | (function & 7) << 5;
}

// Bytes read: 0 when the bus does not exist, 2 when no device answers in the slot (the vendor id then reads
// 0xFFFF), otherwise the bytes copied (never past the 256-byte space).
ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length);
// Bytes written; 0 when the bus or the device does not exist.
ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length);

// ---------------------------------------------------------------- device objects and their properties
struct DEVICE_OBJECT {
    ULONG BusNumber;
    BOOLEAN BusNumberKnown; // IoGetDeviceProperty(DevicePropertyBusNumber) fails while clear
};

enum DEVICE_REGISTRY_PROPERTY : int { DevicePropertyBusNumber = 14 };

NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength, PVOID buffer,
                             ULONG* resultLength);

// ---------------------------------------------------------------- translated resources
inline constexpr UCHAR CmResourceTypeMemory = 3;
inline constexpr USHORT CM_RESOURCE_MEMORY_BAR = 0x80;

#pragma pack(push, 4)
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Memory;
        struct {
            ULONG Data[3];
        } Generic;
    } u;
};
struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};
struct CM_FULL_RESOURCE_DESCRIPTOR {
    ULONG InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
#pragma pack(pop)
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);

// ---------------------------------------------------------------- absolute registry writes
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, const WCHAR* path, const WCHAR* valueName, ULONG valueType,
                               const void* valueData, ULONG valueLength);

namespace plat {
// Makes a 256-byte configuration space answer at (bus, slot). A bus exists once any slot on it is set.
void SetPciConfigSpace(ULONG bus, ULONG slot, uint8_t* space);
void RemovePciConfigSpace(ULONG bus, ULONG slot);
// Counts HalSetBusDataByOffset calls that wrote something.
size_t PciConfigWrites();
// Those writes in order (the value holds the first four bytes written), until cleared.
struct PciConfigWrite {
    ULONG bus, slot, offset, length;
    uint32_t value;
    bool operator==(const PciConfigWrite&) const = default;
};
const std::vector<PciConfigWrite>& PciConfigWriteLog();
void ClearPciConfigWriteLog();
// Called before each HalGetBusDataByOffset of an existing space, so a test can change what the read sees (a
// status that moves over time). Empty: none. Survives nothing: set it for one test and clear it after.
using PciConfigReadHook = std::function<void(ULONG bus, ULONG slot, ULONG offset, ULONG length, uint8_t* space)>;
void SetPciConfigReadHook(PciConfigReadHook hook);
} // namespace plat
