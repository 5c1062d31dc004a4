/*
 * Emulates PCI configuration access over caller-supplied 256-byte buffers, and answers the
 * bus-number query and absolute registry writes. SetPciConfigSpace has to register a space before
 * the HalGet/HalSet pair can reach it; both look it up through Find. Reads pass through an
 * optional hook that may alter the space first, while writes are counted and logged. The PCI state
 * lives in one function-local static, so it carries over from one caller to the next.
 */
#include "platform/kernel/hal_bus.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {
struct BusState {
    std::map<std::pair<ULONG, ULONG>, uint8_t*> spaces;
    // Holds one entry per registered slot, not per bus. With two slots on bus 5 it holds 5 twice,
    // so removing one slot leaves the bus present.
    std::multiset<ULONG> buses;
    size_t writes = 0;
    std::vector<plat::PciConfigWrite> writeLog;
    plat::PciConfigReadHook readHook;
};
BusState& B() {
    static BusState state;
    return state;
}

// 0 no bus, 2 no device, else the space.
uint8_t* Find(ULONG bus, ULONG slot, ULONG& missing) {
    // The output is written only on failure, so callers start it at zero.
    auto& b = B();
    auto it = b.spaces.find({bus, slot});
    if (it != b.spaces.end())
        return it->second;
    missing = b.buses.count(bus) ? 2 : 0;
    return nullptr;
}
} // namespace

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    if (type != PCIConfiguration || !buffer)
        return 0;
    ULONG missing = 0;
    uint8_t* space = Find(bus, slot, missing);
    if (!space) {
        // The all-ones vendor id needs two bytes of room; a shorter buffer is left untouched.
        if (missing == 2 && length >= 2) {
            const uint16_t none = 0xFFFF;
            std::memcpy(buffer, &none, 2);
        }
        return missing;
    }
    if (offset >= 256)
        return 0;
    // The hook gets the live space and has to run before the copy, so that its changes show up in
    // this same read. It sees the requested length, not the clamped one.
    if (B().readHook)
        B().readHook(bus, slot, offset, length, space);
    // Clamps at the end of the space: offset 252 with length 8 copies 4 bytes.
    ULONG n = std::min<ULONG>(length, 256 - offset);
    std::memcpy(buffer, space + offset, n);
    return n;
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length) {
    if (type != PCIConfiguration || !buffer)
        return 0;
    ULONG missing = 0;
    uint8_t* space = Find(bus, slot, missing);
    if (!space || offset >= 256)
        return 0;
    ULONG n = std::min<ULONG>(length, 256 - offset);
    std::memcpy(space + offset, buffer, n);
    ++B().writes;
    // Starting from zero leaves the bytes a short write does not supply as zero in the log.
    uint32_t value = 0;
    std::memcpy(&value, buffer, std::min<ULONG>(n, sizeof value));
    B().writeLog.push_back({bus, slot, offset, n, value});
    return n;
}

NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength, PVOID buffer,
                             ULONG* resultLength) {
    if (resultLength)
        *resultLength = 0;
    if (!device || property != DevicePropertyBusNumber || !device->BusNumberKnown)
        return STATUS_INVALID_PARAMETER_2;
    // The size is reported before the buffer check, so a caller can pass a null buffer to learn
    // it.
    if (resultLength)
        *resultLength = sizeof(ULONG);
    if (!buffer || bufferLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &device->BusNumber, sizeof(ULONG));
    return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, const WCHAR* path, const WCHAR* valueName, ULONG valueType,
                               const void* valueData, ULONG valueLength) {
    if (relativeTo != RTL_REGISTRY_ABSOLUTE || !path || !valueName || (valueLength && !valueData))
        return STATUS_INVALID_PARAMETER;
    std::string key = plat::reg::Narrow(path);
    std::string name = plat::reg::Narrow(valueName);
    plat::reg::SetValue(key, name, valueType, valueData, valueLength);
    return STATUS_SUCCESS;
}

namespace plat {
void SetPciConfigSpace(ULONG bus, ULONG slot, uint8_t* space) {
    auto& b = B();
    // Only a new slot adds a bus entry. Replacing the space of a known slot must not, or one
    // removal would leave the bus behind.
    if (b.spaces.emplace(std::make_pair(bus, slot), space).second)
        b.buses.insert(bus);
    else
        b.spaces[{bus, slot}] = space;
}
void RemovePciConfigSpace(ULONG bus, ULONG slot) {
    auto& b = B();
    if (b.spaces.erase({bus, slot})) {
        // Erasing by iterator drops a single entry; erasing by value would drop the bus for its
        // other slots too.
        auto it = b.buses.find(bus);
        if (it != b.buses.end())
            b.buses.erase(it);
    }
}
size_t PciConfigWrites() {
    return B().writes;
}
const std::vector<PciConfigWrite>& PciConfigWriteLog() {
    return B().writeLog;
}
void ClearPciConfigWriteLog() {
    B().writeLog.clear();
}
void SetPciConfigReadHook(PciConfigReadHook hook) {
    B().readHook = std::move(hook);
}
} // namespace plat
