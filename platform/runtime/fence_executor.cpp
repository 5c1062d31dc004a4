#include "platform/runtime/fence_executor.h"

#include <limits>
#include <vector>

#include "platform/runtime/escape_standin.h"
#include "platform/runtime/render_standin.h"

namespace plat::runtime {

namespace {

struct Progress {
    size_t buffer = 0; // the next buffer to read
    size_t dword = 0;  // the next dword of that buffer
};

Progress& At() {
    static Progress progress;
    return progress;
}

// Walks the submitted buffers from where the executor stopped, applying at most `limit` packets and
// reading no buffer past lastBuffer.
size_t Run(size_t lastBuffer, size_t limit) {
    Progress& p = At();
    const std::vector<RenderCall>& calls = RenderCalls();
    if (p.buffer > calls.size()) // the render stand-in was reset
        p = Progress{};
    size_t applied = 0;
    while (p.buffer < calls.size() && p.buffer <= lastBuffer && applied < limit) {
        const std::vector<uint32_t> words = calls[p.buffer].Dwords();
        const size_t end = words.size() >= kSubmittedTrailerDwords ? words.size() - kSubmittedTrailerDwords : 0;
        while (p.dword < end && applied < limit) {
            const uint32_t w = words[p.dword];
            if ((w & 0xF0000000u) == 0x90000000u) {
                p.dword += 2 + ((w >> 18) & 0x3FF);
            } else if ((w & 0xF0000000u) == kFencePacket && p.dword + 1 < end) {
                const uint32_t slot = w & 0x0FFFFFFF;
                if (slot < kFenceSlots)
                    SetFenceSlotValue(slot, words[p.dword + 1]);
                p.dword += 2;
                ++applied;
            } else {
                ++p.dword;
            }
        }
        if (p.dword >= end) {
            ++p.buffer;
            p.dword = 0;
        }
    }
    return applied;
}

} // namespace

size_t ExecuteSubmittedFences() {
    return Run(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
}

size_t ExecuteFencesThroughBuffer(size_t bufferIndex) {
    return Run(bufferIndex, std::numeric_limits<size_t>::max());
}

size_t ExecuteFencePackets(size_t count) {
    return Run(std::numeric_limits<size_t>::max(), count);
}

void ResetFenceExecutor() {
    At() = Progress{};
}

} // namespace plat::runtime
