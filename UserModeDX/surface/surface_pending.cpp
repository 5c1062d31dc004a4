// Services surface management calls that other modules build. Each is weak, so that the real module or a test
// double takes its place, and answers "not implemented" (E_NOTIMPL).
// When a module gains the real function, its placeholder leaves this file.
//
//   device front end, allocations:   LH_LockAllocation LH_UnlockAllocation
#include "UserModeDX/surface/vidmem.h"

#define ORX_PENDING __attribute__((weak))

namespace {
inline constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u); // E_NOTIMPL
}

ORX_PENDING int32_t LH_LockAllocation(HAL_CONTEXT*, uint32_t*, void** address, uint32_t) {
    if (address)
        *address = nullptr;
    return kNotImplemented;
}
ORX_PENDING int32_t LH_UnlockAllocation(HAL_CONTEXT*, uint32_t) {
    return kNotImplemented;
}
