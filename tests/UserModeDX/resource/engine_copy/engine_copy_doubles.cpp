// Recorded doubles of the services the engine surface copy and the blit through temporaries call.
#include "engine_copy_doubles.h"

#include "UserModeDX/engine/engine_services.h"
#include "shared/escape_records.h"

using engine_copy::g;

// These functions take the place of the driver services at link time: each appends an event to the
// World that g points to, so a test can check which services ran and in what order. g must be set
// before the first call, as nothing here tests it for null. Creation, copy and 3D context calls
// return answers the test has set; the other status results are 0.
int32_t CallEscapeCb(HAL_CONTEXT*, ESCAPE_FENCE_REQUEST* request) {
    g->events.push_back({"CallEscapeCb", request->Code << 8 | request->Operation});
    request->Result = g->counter;
    return 0;
}
uint32_t WaitForIdle(HAL_CONTEXT*, void*) {
    g->events.push_back({"WaitForIdle", 0});
    return 0;
}
uint32_t EngineCopyRect(HAL_CONTEXT*, BLT_REQUEST* request) {
    g->events.push_back({"EngineCopyRect", uint32_t(request->TargetRect ? request->TargetRect->right : 0)});
    return 0;
}
void MarkStateDirty(CONTEXT_3D*, RENDER_STATE_ID id) {
    g->events.push_back({"MarkStateDirty", uint32_t(id)});
}
uint32_t EmitPipelineSync(HAL_CONTEXT*, uint32_t kind) {
    g->events.push_back({"EmitPipelineSync", kind});
    return 0;
}
// New surfaces: the request's sizes, format and kind, with memory of width x height x 4 bytes.
uint32_t CreateHalResource(HAL_CONTEXT*, SURFACE_CREATE_INFO* info) {
    // Recorded before the answer is chosen, so refused requests count too: answers {3, 0} leave
    // two entries here but one surface.
    g->creates.push_back(*info);
    uint32_t result = 0;
    if (!g->createResults.empty()) {
        result = g->createResults.front();
        g->createResults.erase(g->createResults.begin());
    }
    g->events.push_back({"CreateHalResource", info->Pool});
    // A refusal leaves the caller's surface pointer and the live count untouched.
    if (result != 0)
        return result;
    auto s = std::make_unique<HAL_SURFACE>();
    s->Pool = info->Pool;
    s->Width = info->Width;
    s->Height = info->Height;
    s->Format = info->Format;
    s->KindFlags = info->KindFlags;
    s->Pitch = info->Pitch ? info->Pitch : info->Width * 4;
    s->Size = s->Pitch * info->Height;
    // Caller memory is only borrowed; otherwise World owns the buffer, with at least one byte even
    // for size 0.
    if (info->CallerMemory) {
        s->CpuAddress = info->CallerMemory;
    } else {
        g->memory.push_back(std::make_unique<uint8_t[]>(s->Size ? s->Size : 1));
        s->CpuAddress = g->memory.back().get();
    }
    *info->ppSurface = s.get();
    // Moving the owner does not move the surface, so the pointer just handed out stays valid while
    // World keeps it.
    g->surfaces.push_back(std::move(s));
    ++g->liveSurfaces;
    return 0;
}
// Only the count drops; the surface itself stays in World, so tests can still inspect a temporary
// after its release. A missing release leaves the count above zero, a double one pushes it too
// low.
uint32_t DestroyHalResource(HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST* request) {
    g->events.push_back({"DestroyHalResource", request->WholeChain});
    --g->liveSurfaces;
    return 0;
}
uint32_t HalCopyBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    g->events.push_back({"HalCopyBlt", request->Flags ? request->Flags[BLT_FLAGS_MAIN] : 0});
    g->copies.push_back(*request);
    // The stored request holds only pointers to its rectangles, so their values are saved
    // separately before the caller changes them or they go out of scope.
    g->copySourceRects.push_back(*request->SourceRect);
    g->copyTargetRects.push_back(*request->TargetRect);
    return g->copyResult;
}
uint32_t CmdBufKickoff(HAL_CONTEXT*) {
    g->events.push_back({"CmdBufKickoff", 0});
    return 0;
}
uint32_t CreateContext3D(HAL_CONTEXT*, CONTEXT_3D** out) {
    g->events.push_back({"CreateContext3D", g->context3DResult});
    if (g->context3DResult != 0)
        return g->context3DResult;
    *out = &g->context3D;
    return 0;
}
uint32_t InsertContext3D(HAL_CONTEXT*, CONTEXT_3D* context) {
    g->events.push_back({"InsertContext3D", context == &g->context3D});
    return 0;
}
uint32_t ReleaseContext3D(HAL_CONTEXT*, CONTEXT_3D*) {
    g->events.push_back({"ReleaseContext3D", 0});
    return 0;
}
uint32_t CopySurfaceBlocks(HAL_CONTEXT*, HAL_SURFACE* destination, HAL_SURFACE*) {
    g->events.push_back({"CopySurfaceBlocks", destination->Width});
    return 0;
}
uint32_t ResourceEngineResolveCompanion(HAL_CONTEXT*, HAL_SURFACE* surface) {
    g->events.push_back({"ResourceEngineResolveCompanion", surface->Width});
    return 0;
}
