// The allocation request the user-mode driver sends for a plain allocation (no surface records): its private
// data in a segment kind with a size, and the resource marker, as the graphics kernel's allocate call takes
// them. Shared by the end-to-end fixture and the fuzz harnesses.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/dxgk/allocation_service.h"
#include "shared/allocation_data.h"
#include "shared/identifiers.h"

namespace orx_test {

inline plat::dxgk::AllocateCall UserAllocationCall(uint32_t segmentKind, uint32_t bytes) {
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = segmentKind;
    pd.Data.Size = bytes;
    pd.Data.Alignment = 0x1000;
    plat::dxgk::AllocateCall call;
    call.allocationData.emplace_back(sizeof pd);
    std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
    const uint32_t marker = RESOURCE_MARKER;
    call.resourceData.resize(sizeof marker);
    std::memcpy(call.resourceData.data(), &marker, sizeof marker);
    return call;
}

} // namespace orx_test
