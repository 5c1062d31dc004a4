/*
 * Fills an adapter identity block with a usable default and lets a test override groups of its
 * fields. The constructor writes the defaults over a zeroed block, so whatever it leaves out stays
 * zero. The setters change the block in place and return the same builder, so calls can be chained
 * and the last write to a field wins.
 */
#include "support/adapter_info_builder.h"

namespace orx_test {

AdapterInfoBuilder::AdapterInfoBuilder(uint16_t deviceId) {
    info.Enabled = 1;
    info.VendorId = kAdapterVendorId;
    info.DeviceId = deviceId;
    info.Command = 0x0007;
    info.Status = 0x0010;
    info.BaseClass = 3;
    info.BaseAddresses[0] = 0xE0000008;
    info.BaseAddresses[1] = 0xF0000000;
    info.BusNumber = 1;
}

AdapterInfoBuilder& AdapterInfoBuilder::Vendor(uint16_t vendorId) {
    info.VendorId = vendorId;
    return *this;
}
AdapterInfoBuilder& AdapterInfoBuilder::Device(uint16_t deviceId) {
    info.DeviceId = deviceId;
    return *this;
}
AdapterInfoBuilder& AdapterInfoBuilder::Revision(uint8_t revision) {
    info.RevisionId = revision;
    return *this;
}
AdapterInfoBuilder& AdapterInfoBuilder::Subsystem(uint16_t vendorId, uint16_t subsystemId) {
    info.SubsystemVendorId = vendorId;
    info.SubsystemId = subsystemId;
    return *this;
}
// The order of codes matters: {1, 2, 3, 4} sets type 1, width 2, timing index 3 and rank 4.
AdapterInfoBuilder& AdapterInfoBuilder::Memory(uint32_t layoutFlag, uint32_t strapBits, std::array<uint8_t, 4> codes,
                                               uint32_t videoMemorySize) {
    info.MemoryLayoutFlag = layoutFlag;
    info.MemoryStrapBits = strapBits;
    info.MemoryTypeCode = codes[0];
    info.MemoryWidthCode = codes[1];
    info.MemoryTimingIndex = codes[2];
    info.MemoryRankCode = codes[3];
    info.VideoMemorySize = videoMemorySize;
    return *this;
}

} // namespace orx_test
