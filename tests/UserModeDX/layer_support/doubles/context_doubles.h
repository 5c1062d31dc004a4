// Recording doubles for the modules a hardware context creates and calls that later work builds: the draw
// context, the 3D contexts with their links and marker slot, the resource engine, the video context, the
// surface fields the command-buffer manager reads, and the draw, clip and cull entries. Every call is logged
// into the shared log of hal_doubles.h, so that creation and destruction orders can be checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/video/video_services.h"

namespace orx_test {

// What a test's CONTEXT_3D stands for.
struct FakeContext3D {
    CONTEXT_3D* backward = nullptr;
    CONTEXT_3D* forward = nullptr;
    CONTEXT3D_MARKER_OP marker = nullptr; // slot 55
    uint32_t id = 0;
    bool released = false;
};

// What a test's HAL_SURFACE stands for.
struct FakeSurface {
    uint32_t allocationHandle = 0;
    uint32_t lockCount = 0;
    uint32_t kindFlags = 0;
};

struct ContextDoubles {
    // The name of the one double that fails (CreateDrawContext, CreateContext3D, CreateVideoContext,
    // CreateResourceEngine); empty: none fails.
    std::string failing;
    // The render target and depth surface of each ResolveDeferredColorClear.
    std::vector<std::pair<HAL_SURFACE*, HAL_SURFACE*>> resolvedPairs;

    // 3D contexts: every one ever created, and the marker slot the next one gets.
    std::vector<std::unique_ptr<FakeContext3D>> contexts3d;
    CONTEXT3D_MARKER_OP nextMarker = nullptr;
    uint32_t created3d = 0;
    uint32_t released3d = 0;
    std::vector<uint32_t> releasedIds; // in release order

    // Live objects of the draw, resource-engine and video doubles.
    int32_t liveDrawContexts = 0;
    int32_t liveResourceEngines = 0;

    // Video contexts made by CreateVideoContext: a mixer state (any non-null word), a de-interlace record
    // allocated on the private heap, and the sync record they name.
    bool videoWithMixerState = false;
    bool videoWithDeinterlaceRecord = false;
    SYNC_RECORD* videoSyncRecord = nullptr;
    VIDEO_OPS videoOps{}; // slots 5, 6, 8 and 22 record
    uint32_t videoSlot8Result = 0;
    VIDEO_CONTEXT* currentVideoAtFree = nullptr; // the context's video context while intermediates were freed
    // GetVideoParam: what type 26 writes through the output pointer.
    uint32_t videoParam26Answer = 2;

    // Surfaces the surface-field doubles know; others read as 0.
    std::vector<FakeSurface*> surfaces;
    std::vector<HAL_SURFACE*> unlocked;

    FakeContext3D* Fake(CONTEXT_3D* c) const;
    size_t LiveContexts3D() const { return created3d - released3d; }
};

ContextDoubles& CtxDoubles();
// Frees what the doubles still hold and puts every answer back to its default.
void ResetContextDoubles();

inline HAL_SURFACE* AsSurface(FakeSurface* s) {
    return reinterpret_cast<HAL_SURFACE*>(s);
}
inline CONTEXT_3D* AsContext3D(FakeContext3D* c) {
    return reinterpret_cast<CONTEXT_3D*>(c);
}
// A 3D context made outside CreateHalContext (owned by the doubles).
CONTEXT_3D* NewFakeContext3D(uint32_t id, CONTEXT3D_MARKER_OP marker = nullptr);

} // namespace orx_test
