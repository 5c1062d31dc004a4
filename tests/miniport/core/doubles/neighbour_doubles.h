// Recording doubles of the services the miniport core calls in other modules.
#pragma once

#include <vector>

#include "miniport/core/entry_points.h"

namespace orx_test {

struct VideoRequestCall {
    VIEW_EXTENSION* view;
    ULONG code;
};

struct NeighbourDoubles {
    // CallVideoRequest: records the call, writes this status into the status block.
    std::vector<VideoRequestCall> videoRequests;
    ULONG videoRequestStatus = 0;
    ULONG_PTR videoRequestInformation = 0;
};

NeighbourDoubles& Doubles();
void ResetDoubles();

} // namespace orx_test
