// Builds the adapter identity block the miniport hands to the user-mode driver, field by field.
#pragma once

#include <array>
#include <cstdint>

#include "shared/adapter_info.h"

namespace orx_test {

inline constexpr uint16_t kAdapterVendorId = 0x5A54;

struct AdapterInfoBuilder {
    UMD_ADAPTER_INFO info{};

    // A family-1 adapter of the given device id: vendor, display class, revision 0, no memory part.
    explicit AdapterInfoBuilder(uint16_t deviceId = 0x8E10);

    AdapterInfoBuilder& Vendor(uint16_t vendorId);
    AdapterInfoBuilder& Device(uint16_t deviceId);
    AdapterInfoBuilder& Revision(uint8_t revision);
    AdapterInfoBuilder& Subsystem(uint16_t vendorId, uint16_t subsystemId);
    // The memory part at 0x60-0x6F: layout flag, strap bits, the four code bytes and the memory size.
    AdapterInfoBuilder& Memory(uint32_t layoutFlag, uint32_t strapBits, std::array<uint8_t, 4> codes,
                               uint32_t videoMemorySize);

    const UMD_ADAPTER_INFO& Build() const { return info; }
};

} // namespace orx_test
