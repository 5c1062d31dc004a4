// A stand-in for the processor access of blits, until surface management provides it: both surfaces are
// mapped at their CPU addresses, or the target through a staging copy with its written-byte mask in front.
#pragma once

#include <cstdint>
#include <vector>

namespace orx_test {
struct CpuMapScript {
    bool Staging = false;      // the target is reached through a staging copy
    uint32_t FailBegin = 0;    // non-zero: CpuBlt answers this
    uint32_t EndResult = 0;    // what CpuCopyRect answers
    uint32_t Begun = 0;        // calls
    uint32_t Ended = 0;        //
    std::vector<uint8_t> Mask; // the written-byte mask of the last staging copy
    std::vector<uint8_t> Copy; // the staging copy itself
};
CpuMapScript& CpuMap();
} // namespace orx_test
