// Recording doubles for what device creation, teardown and the device functions reach in modules built by
// other work: the draw context, 3D context, resource engine and video context a hardware context creates;
// the 3D-context class and default-state loading; the surface attributes (answered by id from a table per
// fake surface); and the handlers whose call order against the runtime's render callback the tests check. The
// device's own texture (made at device creation through the device's resource, lock and unlock functions) is made
// by the real surface layer, and every surface service serves its surface as the real one does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/resource/resource_services.h"

namespace orx_test {

struct DeviceCall {
    std::string name;
    std::vector<uintptr_t> args;
    size_t renderCallsBefore; // pfnRenderCb calls the render stand-in had seen when this call began
};

// A surface of the tests: its attributes by id, and its pointer attributes by id.
struct FakeSurface {
    std::map<uint32_t, uint32_t> attributes;
    std::map<uint32_t, void*> pointers;
    uint32_t syncWord = 0;
    uint32_t capsEx = 0;                 // first word of the extended caps
    FakeSurface* subResource0 = nullptr; // GetSubResourceSurface(surface, 0)
};

struct DeviceDoubles {
    std::vector<DeviceCall> log;
    // The one creation double that fails ("CreateDrawContext", "CreateContext3D", "CreateVideoContext",
    // "CreateResourceEngine"); empty: none.
    std::string failing;
    uint32_t drawResult = 0; // what the draw functions answer
    // The draw functions stand for placeholders: each notes a placeholder call, as a draw that reached one does.
    bool drawsArePlaceholders = false;
    uint32_t skipDraw = 0; // the 3D context's skip-draw word after the make-current step, when not 0
    int32_t liveContexts3D = 0;
    uint32_t forgets = 0;               // ForgetCurrentContext3D calls
    std::vector<FakeSurface*> surfaces; // known surfaces; others read as 0
    // The shader layer: what each of its functions answers (by name; missing: 0).
    std::map<std::string, uint32_t> shaderLayerResults;
    uint32_t substituteResult = 0; // SubstituteRenderTarget
    bool realFillColor = false;    // ConvertFillColor converts for real (it is still logged)
    // The clear requests TrackSurfaceUse received, copied with their rectangle.
    std::vector<std::vector<uint32_t>> trackedUses;
    std::vector<CLEAR_REQUEST> trackedRequests; // whole, their rectangle pointer cleared
    // The surfaces the real surface layer made (the device's own texture for stages without one, made at device
    // creation): every surface service, stood in or not, serves them as the real one does. While a call into the
    // real surface layer runs (realLayerDepth > 0) a surface the tests do not know is taken for one of its own.
    std::vector<HAL_SURFACE*> realSurfaces;
    int32_t realLayerDepth = 0;

    size_t Count(const std::string& name) const;
    const DeviceCall* Last(const std::string& name) const;
    // Whether `surface` belongs to the real surface layer (see realSurfaces).
    bool IsRealSurface(const HAL_SURFACE* surface) const;
};

DeviceDoubles& DevDoubles();
// Appends a call to the log, as the doubles of this folder record theirs.
void RecordDeviceCall(const char* name, std::vector<uintptr_t> args);

// Runs `call` as a call into the real surface layer (see DeviceDoubles::realSurfaces).
template <typename Call> auto InRealSurfaceLayer(Call call) {
    struct Depth {
        Depth() { ++DevDoubles().realLayerDepth; }
        ~Depth() { --DevDoubles().realLayerDepth; }
    } depth;
    return call();
}

// Every id MarkStateDirty was given since the last clear, in order (the real marking runs as well).
std::vector<uint32_t>& MarkLog();
void ResetDeviceDoubles();

inline HAL_SURFACE* AsSurface(FakeSurface* s) {
    return reinterpret_cast<HAL_SURFACE*>(s);
}

} // namespace orx_test
