// Failure injection shared by the platform's stand-ins: says when the n-th call from arming must fail.
#pragma once

#include <cstddef>

namespace plat {

struct FailCounter {
    size_t countdown = 0; // 0: off
    bool from = false;    // fail every call once the countdown reaches it
    bool hit() {
        if (countdown == 0)
            return false;
        if (countdown == 1) {
            if (!from)
                countdown = 0;
            return true;
        }
        --countdown;
        return false;
    }
};

} // namespace plat
