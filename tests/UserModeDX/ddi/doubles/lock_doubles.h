// A surface layer and video module for the lock, unlock and present tests: while switched on, HalLock maps
// the surface's allocation through the device layer's allocation lock (as the surface layer does, submitting
// first unless the lock word asks for Discard or NoOverwrite) and HalUnlock releases it; the other calls
// are recorded in one event list with the number of runtime callbacks made before each, so that the order
// against the runtime's log can be checked. The results of the surface layer can be set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UserModeDX/surface/surface_services.h"

namespace orx_test {

struct LockEvent {
    std::string name;
    std::vector<uintptr_t> words;
    size_t runtimeCallsBefore;
};

struct LockDoubles {
    bool on = false;
    std::vector<LockEvent> events;
    std::vector<SURFACE_LOCK_REQUEST> locks; // as given
    std::vector<RECT> lockRects;             // the area of each lock, zero without one
    uint32_t lockResult = 0;                 // non-zero: HalLock fails with this as the last error
    uint32_t unlockResult = 0;
    uint32_t hasClone = 0;
    uint32_t writtenPitch = 0;           // what a failed lock leaves in the pitch word
    uint32_t videoPrepareResult = 0;     // VideoPrepareResource's answer
    HAL_SURFACE* videoPresent = nullptr; // and the surface it puts in place, when set
    std::vector<std::string> Names() const;
    size_t Count(const std::string& name) const;
    const LockEvent* Last(const std::string& name) const;
};

LockDoubles& LockDbl();
void UseLockDoubles();
void ResetLockDoubles();

} // namespace orx_test
