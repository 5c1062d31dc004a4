/*
 * Defines the video module's entry points, plus a few hardware services, as recorders over one
 * shared VideoDoubles object. An entry passes its name and request words to Note, which appends a
 * VideoCall holding the video context current at that moment and then looks the name up in the
 * failing set. Some entries turn that answer into their error code, while others only record.
 * Contexts handed out by CreateVideoContext stay in the live list until DestroyVideoContext or
 * ResetVideoDoubles deletes them, so a reset also frees what a test left behind.
 */
#include "video_doubles.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/surface_services.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(GetVideoParam);

namespace orx_test {

VideoDoubles& Video() {
    static VideoDoubles doubles;
    return doubles;
}

void ResetVideoDoubles() {
    // The contexts go first, because the assignment below drops the only list of them.
    for (VIDEO_CONTEXT* video : Video().live)
        delete video;
    // Assigning in place keeps references from Video() valid but empties the failing set and
    // restores 32 bits per pixel, so a test sets its failures after the reset.
    Video() = VideoDoubles{};
}

std::vector<std::string> VideoCallNames() {
    std::vector<std::string> names;
    for (const VideoCall& call : Video().calls)
        names.push_back(call.name);
    return names;
}

// Returns copies, which stay usable after the test clears the call list; a name not called gives
// an empty vector, so check before indexing.
std::vector<VideoCall> VideoCallsOf(const std::string& name) {
    std::vector<VideoCall> out;
    for (const VideoCall& call : Video().calls)
        if (call.name == name)
            out.push_back(call);
    return out;
}

namespace {

// Notes the call; true when the test made this entry point fail.
bool Note(const char* name, HAL_CONTEXT* hal, std::vector<uintptr_t> words = {}) {
    // Recording comes before the failure lookup, so a call made to fail still shows up in the
    // list.
    Video().calls.push_back({name, hal ? hal->VideoContext : nullptr, std::move(words)});
    return Video().failing.count(name) != 0;
}

uintptr_t W(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

} // namespace

} // namespace orx_test

using namespace orx_test;

// ---- stand-ins of real functions
uint32_t CreateVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT** out) {
    if (Note("CreateVideoContext", hal)) {
        *out = nullptr;
        return VIDEO_NO_CONTEXT;
    }
    auto* video = new VIDEO_CONTEXT{};
    // Value initialisation leaves 0 here, so -1 has to be written explicitly.
    video->PendingSelection = -1;
    Video().live.push_back(video);
    *out = video;
    return VIDEO_OK;
}

uint32_t DestroyVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) {
    Note("DestroyVideoContext", hal, {W(video)});
    auto& live = Video().live;
    // Only contexts made above are deleted. A pointer not in the list, such as the fixture's
    // ownVideo member, is recorded and left alone.
    const auto found = std::find(live.begin(), live.end(), video);
    if (found != live.end()) {
        delete video;
        live.erase(found);
    }
    return 0;
}

// The answer of Note is dropped here, so naming this entry in the failing set changes nothing.
uint32_t SetVideoDecodeKind(HAL_CONTEXT* hal, VIDEO_DECODE_KIND_REQUEST* request) {
    Note("SetVideoDecodeKind", hal, {request->Width, request->Height, request->Format, request->Kind});
    return VIDEO_OK;
}

uint32_t VideoDecodeBeginFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request) {
    return Note("VideoDecodeBeginFrame", hal, {request->SubResourceIndex, W(request->Target)}) ? VIDEO_BAD_ARGUMENT
                                                                                               : VIDEO_OK;
}

uint32_t VideoDecodeEndFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request) {
    return Note("VideoDecodeEndFrame", hal, {request->SubResourceIndex, W(request->Target)}) ? VIDEO_BAD_ARGUMENT
                                                                                             : VIDEO_OK;
}

uint32_t VideoCreateMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request) {
    return Note("VideoCreateMixerBuffers", hal,
                {request->Overlay, request->Width, request->Height, request->Format, request->Last})
               ? VIDEO_NO_MEMORY
               : VIDEO_OK;
}

uint32_t VideoFreeMixerBuffers(HAL_CONTEXT* hal, MIXER_BUFFER_REQUEST* request) {
    // Same word order as VideoCreateMixerBuffers, so a test can compare the freed buffers with the
    // created ones.
    Note("VideoFreeMixerBuffers", hal,
         {request->Overlay, request->Width, request->Height, request->Format, request->Last});
    return VIDEO_OK;
}

// Parameter 19 answers what the test set; the others are the real module's over the test's contexts.
uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param) {
    if (param->Type == VIDEO_PARAM_MIXER_NEEDS) {
        // Recorded under a name of its own; the other parameter types leave no entry in the list.
        Note("GetVideoParam19", hal);
        *reinterpret_cast<VIDEO_MIXER_NEEDS*>(param->Output) = Video().mixerNeeds;
        return VIDEO_OK;
    }
    return orx_real_GetVideoParam(hal, param);
}

uint32_t HalBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    Note("HalBlt", hal,
         {W(request->Source), W(request->SourceRect), W(request->Target), W(request->TargetRect),
          request->Flags ? request->Flags[BLT_FLAGS_MAIN] : 0});
    return 0;
}

uint32_t CmdBufKickoff(HAL_CONTEXT* hal) {
    Note("CmdBufKickoff", hal);
    return 0;
}

uint32_t QueryHwAdapterInfo(HAL_CONTEXT* hal, const HW_INFO_REQUEST* request) {
    Note("QueryHwAdapterInfo", hal, {request->Type, request->ViewSelector});
    // Only the first mode block is written, whichever ViewSelector was asked for.
    if (request->Type == HW_INFO_MODE) {
        auto* modes = static_cast<HW_MODE_BLOCK*>(request->Data);
        modes[0].BitsPerPixel = Video().displayBitsPerPixel;
    }
    return 0;
}

// ---- the video module's entry points that later work builds (placeholders in the driver)
uint32_t VideoDecodeExecute(HAL_CONTEXT* hal, DECODE_BUFFER_REQUEST* request) {
    Video().decodeRequests.push_back(*request);
    // The lock count is sampled now because the caller may unlock after the call. A null surface
    // adds 0, which keeps this list in step with decodeRequests.
    Video().decodeMappings.push_back(request->Surface ? request->Surface->AllocationLockCount : 0);
    return Note("VideoDecodeExecute", hal) ? VIDEO_BAD_ARGUMENT : VIDEO_OK;
}

uint32_t RunVideoProcessBlt(HAL_CONTEXT* hal, VIDEO_PROCESS_BLT_REQUEST* request) {
    Video().bltRequests.push_back(*request);
    return Note("RunVideoProcessBlt", hal) ? VIDEO_BLIT_FAILED : VIDEO_OK;
}

uint32_t UpdateOverlayFromSurface(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_SURFACE_REQUEST*>(request);
    return Note("UpdateOverlayFromSurface", hal, {r->Zero, W(r->Surface)}) ? VIDEO_BAD_ARGUMENT : VIDEO_OK;
}

uint32_t UpdateOverlayUnits(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_MOVE_REQUEST*>(request);
    // Going through uint32_t keeps a negative coordinate at 32 bits: -1 is recorded as 0xFFFFFFFF
    // even where uintptr_t has 64 bits.
    Note("UpdateOverlayUnits", hal,
         {static_cast<uintptr_t>(static_cast<uint32_t>(r->X)), static_cast<uintptr_t>(static_cast<uint32_t>(r->Y)),
          W(r->Surface)});
    return VIDEO_OK;
}

uint32_t FlipOverlayUnits(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_FLIP_REQUEST*>(request);
    Note("FlipOverlayUnits", hal, {W(r->Old), W(r->New), r->FieldFlags, r->Count, r->Zero});
    return VIDEO_OK;
}

uint32_t DestroyOverlayUnit(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_SURFACE_REQUEST*>(request);
    Note("DestroyOverlayUnit", hal, {r->Zero, W(r->Surface)});
    return VIDEO_OK;
}

uint32_t LoadOverlayColorControls(HAL_CONTEXT* hal, void* request) {
    const auto* r = static_cast<const OVERLAY_SURFACE_REQUEST*>(request);
    return Note("LoadOverlayColorControls", hal, {r->Zero, W(r->Surface)}) ? VIDEO_BAD_ARGUMENT : VIDEO_OK;
}
