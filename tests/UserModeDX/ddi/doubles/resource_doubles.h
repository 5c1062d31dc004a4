// A surface layer and video module of the tests for the resource entries: while switched on, creation builds
// fake surfaces (a texture request its whole chain of levels and faces, anything else one surface), links,
// face tables, caller memory and destruction are recorded, the mixer buffers are counted and any call can be
// made to fail. Destruction follows the real rules: a texture's release takes its chain, any other surface's
// release takes the surfaces linked after it; releasing a surface twice is counted as a fault.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/surface/surface_services.h"
#include "device_doubles.h"
#include "shared/allocation_data.h"

namespace orx_test {

struct ResourceSurface : FakeSurface {
    ResourceSurface* nextInChain = nullptr; // GetNextSubSurface
    ResourceSurface* nextLinked = nullptr;  // LinkResourceSurfaces
    std::map<uint32_t, HAL_SURFACE*> faceTable;
    void* userMemory = nullptr;
    bool destroyed = false;
};

struct CreateCall {
    SURFACE_CREATE_INFO info;         // as it was given, pointers included
    std::vector<uint32_t> sample;     // the four words of the sample record, empty without one
    SURFACE_PIXEL_FORMAT pixelFormat; // copied, zero without one
};

struct ResourceDoubles {
    bool on = false; // off: every stand-in calls the real function
    std::vector<std::unique_ptr<ResourceSurface>> surfaces;
    std::vector<CreateCall> creates;
    std::vector<RESOURCE_RELEASE_REQUEST> releases;
    std::vector<SURFACE_LINK_REQUEST> links;
    std::vector<BLT_REQUEST> blits;
    std::vector<std::vector<uint32_t>> bltFlags; // the flag block of each blit
    std::vector<RECT> bltRects;
    // The source and target rectangle of each blit (four words, six for a volume copy's boxes; empty when
    // null), copied at the call.
    std::vector<std::vector<int32_t>> bltSourceWords, bltTargetWords;
    std::vector<std::vector<uint32_t>> mixerCreates; // five words each
    std::vector<std::vector<uint32_t>> mixerFrees;
    uint32_t doubleDestroys = 0;
    // Failures, by creation call number (1 = first): the surface layer's error, or no surface at all.
    uint32_t errorOnCall = 0;
    int32_t errorValue = 0;
    uint32_t noSurfaceOnCall = 0;
    uint32_t mixerFailOnCall = 0;
    uint32_t mixerCalls = 0;
    uint32_t decodeMargin = 0; // what the video parameter of the decoder's margin answers

    size_t LiveSurfaces() const;
    int64_t LiveMixerBuffers() const { return int64_t(mixerCreates.size()) - int64_t(mixerFrees.size()); }
};

ResourceDoubles& ResDoubles();
// Switches the fake surface layer on (and clears it).
void UseResourceDoubles();
void ResetResourceDoubles();

inline ResourceSurface* AsResourceSurface(HAL_SURFACE* s) {
    return reinterpret_cast<ResourceSurface*>(static_cast<FakeSurface*>(reinterpret_cast<FakeSurface*>(s)));
}

} // namespace orx_test
