// The guarded read of application memory: the stand-in for a copy under a structured-exception frame. No
// signal handler is involved; a read faults only where a test says it does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/control.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_state.h"

namespace plat::win32 {
namespace {

struct FaultRange {
    uintptr_t begin, end;
};

struct GuardState {
    std::vector<FaultRange> ranges;
    size_t failAfter = 0; // 0: off
    size_t reads = 0;
};

GuardState& GuardedReadG() {
    static GuardState state;
    return state;
}

} // namespace

bool GuardedRead(void* destination, const void* source, size_t bytes) {
    GuardState& g = GuardedReadG();
    ++g.reads;
    if (g.failAfter != 0 && g.reads > g.failAfter)
        return false;
    if (bytes == 0)
        return true;
    if (source == nullptr || destination == nullptr)
        return false; // the null page faults
    const auto begin = reinterpret_cast<uintptr_t>(source);
    if (begin + bytes < begin)
        return false;
    for (const FaultRange& r : g.ranges)
        if (begin < r.end && begin + bytes > r.begin)
            return false;
    std::memmove(destination, source, bytes);
    return true;
}

void GuardedReadFaultRange(const void* begin, size_t bytes) {
    const auto b = reinterpret_cast<uintptr_t>(begin);
    GuardedReadG().ranges.push_back({b, b + bytes});
}

void GuardedReadFailAfter(size_t n) {
    GuardedReadG().failAfter = n == 0 ? 0 : GuardedReadG().reads + n;
}

size_t GuardedReadCount() {
    return GuardedReadG().reads;
}

namespace detail {
void ResetGuardedReads() {
    GuardedReadG() = GuardState{};
}
} // namespace detail

} // namespace plat::win32
