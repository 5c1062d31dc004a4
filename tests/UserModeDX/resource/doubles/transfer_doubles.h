// Doubles of what the pool transfers use beside the command buffer: the temporary video-memory allocation
// (placed in a test's memory image and counted, or refused with a chosen code), the pinning requests (a chosen
// bus address, or refused) and the buffer kick-off (runs a chosen drain, e.g. the adapter model over the
// recorded words). While off every call goes to the real function.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace orx_test {
struct TransferDoubles {
    bool On = false;
    // The temporary: CPU and GPU address of the next allocation (advancing by its size rounded to 4 KB).
    uint8_t* NextCpu = nullptr;
    uint32_t NextGpu = 0;
    uint32_t Handle = 0x7700; // kernel handle given to each temporary (0: none)
    uint32_t CreateResult = 0;
    uint32_t Live = 0; // temporaries not freed
    uint32_t Created = 0;
    std::vector<uint32_t> Sizes, Alignments;
    // Pinning.
    bool PinWorks = true;
    uint32_t BusPage = 0; // bus address of the first pinned page
    uint32_t Pins = 0, Releases = 0;
    uint32_t PinnedPages = 0, PinnedBytes = 0;
    // Kick-offs.
    uint32_t Kickoffs = 0;
    std::function<void()> Drain; // run at every kick-off and idle wait
};
TransferDoubles& Transfers();
} // namespace orx_test
