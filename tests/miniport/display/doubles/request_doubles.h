// Recording doubles of the steps the video requests run that later modules build: each notes its name and
// answers what the test scripted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

namespace orx_test {

struct RequestDoubles {
    std::vector<std::string> calls;
    // DispatchPrivateVideoRequest: what it saw, and its answer.
    std::function<void(VIEW_EXTENSION*, VIDEO_REQUEST_PACKET*, ULONG*)> privateRequest;
    ULONG applyRefreshOverride = 0;
    ULONG chooseDevices = 0;           // the device set ComputeStartupDeviceSet answers
    bool realStartupDeviceSet = false; // the real ComputeStartupDeviceSet answers instead
    ULONG checkBandwidth = 0;
    // CheckModeBandwidth answers this when set (else the real check runs); the EDID match answers this when set
    // (else 0, as when no EDID offers the timing).
    std::function<ULONG(ULONG resolution, ULONG bytesPerPixel, ULONG refresh)> modeBandwidth;
    std::function<ULONG(const UCHAR* edid, ULONG resolution, ULONG refresh)> edidMatch;
    ULONG setActiveDevices = 0;
    // Mode entries fit while their width is at most this.
    ULONG fitWidth = 0xFFFFFFFF;
    BOOLEAN agpQuery = FALSE;
    size_t Count(const std::string& name) const;
};

RequestDoubles& Requests();
void ResetRequestDoubles();

} // namespace orx_test
