#include "lock_doubles.h"

#include <algorithm>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/device_callbacks.h"
#include "resource_doubles.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(HalLock);
ORX_REAL_DECLARE(HalUnlock);
ORX_REAL_DECLARE(GetSurfaceUserMemory);
ORX_REAL_DECLARE(HasSurfaceClone);
ORX_REAL_DECLARE(ClearSurfaceClonePending);
ORX_REAL_DECLARE(SetSurfaceLockHint);
ORX_REAL_DECLARE(MarkSurfaceContentChanged);
ORX_REAL_DECLARE(CallVideoLockOp);
ORX_REAL_DECLARE(RefreshOverlayAfterUnlock);
ORX_REAL_DECLARE(HideOverlays);
ORX_REAL_DECLARE(VideoRefreshSurface);
ORX_REAL_DECLARE(VideoPrepareResource);
ORX_REAL_DECLARE(CmdBufKickoff);

namespace orx_test {

namespace {

LockDoubles g_lock;

constexpr uint32_t kAttrAllocation = 56;
// Either bit alone is enough to skip the submit: a lock word of 0x1000 gives 0x1000 & 0x3000 =
// 0x1000, which is not zero.
constexpr uint32_t kLockDiscardOrNoOverwrite = 0x3000;

uintptr_t P(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The callback count is taken at the moment of the call, so an event holding 3 came after the
// first three runtime callbacks and before the fourth.
void Note(const std::string& name, std::vector<uintptr_t> words = {}) {
    g_lock.events.push_back({name, std::move(words), plat::runtime::DeviceCallbackCalls().size()});
}

// Compares addresses only and does not read through the argument. Null, or a surface the resource
// doubles did not create, gives nullptr, which callers must check.
ResourceSurface* Mine(HAL_SURFACE* surface) {
    for (auto& s : ResDoubles().surfaces)
        if (reinterpret_cast<HAL_SURFACE*>(static_cast<FakeSurface*>(s.get())) == surface)
            return s.get();
    return nullptr;
}

} // namespace

std::vector<std::string> LockDoubles::Names() const {
    std::vector<std::string> out;
    for (const LockEvent& e : events)
        out.push_back(e.name);
    return out;
}

size_t LockDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.name == name; }));
}

// Searches from the newest event back. The pointer refers into the events vector, so it must not
// be kept across another recorded call or a reset.
const LockEvent* LockDoubles::Last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

LockDoubles& LockDbl() {
    return g_lock;
}

// Assigning a fresh object drops events and forced results left by an earlier test before the
// switch goes on.
void UseLockDoubles() {
    g_lock = LockDoubles{};
    g_lock.on = true;
}

void ResetLockDoubles() {
    g_lock = LockDoubles{};
}

} // namespace orx_test

using orx_test::g_lock;
using orx_test::Note;
using orx_test::P;

uint32_t HalLock(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request) {
    // Tested before the switch, so a real surface reaches the real layer even while the doubles
    // are on; its call goes to the device log and not to g_lock.events.
    if (orx_test::DevDoubles().IsRealSurface(request->Surface)) {
        orx_test::RecordDeviceCall("HalLock", {P(request->Surface), request->Flags});
        return orx_test::InRealSurfaceLayer([&] { return orx_real_HalLock(hal, request); });
    }
    if (!g_lock.on)
        return orx_real_HalLock(hal, request);
    g_lock.locks.push_back(*request);
    // The stored request keeps only the caller's Rect pointer, so the rectangle is copied by
    // value. One entry is added per lock, which keeps locks and lockRects at matching indexes.
    g_lock.lockRects.push_back(request->Rect ? *request->Rect : RECT{});
    Note("HalLock", {P(request->Surface), request->Flags});
    // A forced failure is already recorded as an event, but returns before any submit or
    // allocation lock.
    if (g_lock.lockResult != 0) {
        *request->Data = nullptr;
        *static_cast<uint32_t*>(request->Pitch) = g_lock.writtenPitch;
        hal->LastError = static_cast<int32_t>(g_lock.lockResult);
        return g_lock.lockResult;
    }
    HAL_SURFACE* s = request->Surface;
    if (!(request->Flags & orx_test::kLockDiscardOrNoOverwrite))
        CmdBufKickoff(hal);
    // The handle is passed by address and stored back after success, so HalUnlock releases
    // whichever handle the lock call left here.
    uint32_t handle = GetSurfaceAttribute(s, orx_test::kAttrAllocation);
    void* address = nullptr;
    if (LH_LockAllocation(hal, &handle, &address, request->Flags) != 0) {
        *request->Data = nullptr;
        return HAL_NO_MEMORY;
    }
    SetSurfaceAttribute(s, orx_test::kAttrAllocation, handle);
    if (orx_test::ResourceSurface* mine = orx_test::Mine(s))
        mine->userMemory = address;
    *request->Data = address;
    *request->Done = 1;
    return 0;
}

uint32_t HalUnlock(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request) {
    if (orx_test::DevDoubles().IsRealSurface(request->Surface)) {
        orx_test::RecordDeviceCall("HalUnlock", {P(request->Surface)});
        return orx_test::InRealSurfaceLayer([&] { return orx_real_HalUnlock(hal, request); });
    }
    if (!g_lock.on)
        return orx_real_HalUnlock(hal, request);
    Note("HalUnlock", {P(request->Surface)});
    // Returns before the release: after a forced unlock failure the allocation stays locked and
    // userMemory keeps its address.
    if (g_lock.unlockResult != 0) {
        hal->LastError = static_cast<int32_t>(g_lock.unlockResult);
        return g_lock.unlockResult;
    }
    LH_UnlockAllocation(hal, GetSurfaceAttribute(request->Surface, orx_test::kAttrAllocation));
    if (orx_test::ResourceSurface* mine = orx_test::Mine(request->Surface))
        mine->userMemory = nullptr;
    return 0;
}

// Gives the address stored by HalLock above or by SetSurfaceUserMemory of the resource doubles,
// and null after a successful HalUnlock.
void* GetSurfaceUserMemory(HAL_SURFACE* surface) {
    if (!g_lock.on || orx_test::DevDoubles().IsRealSurface(surface))
        return orx_real_GetSurfaceUserMemory(surface);
    orx_test::ResourceSurface* mine = orx_test::Mine(surface);
    return mine ? mine->userMemory : nullptr;
}

uint32_t HasSurfaceClone(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!g_lock.on || orx_test::DevDoubles().IsRealSurface(surface))
        return orx_real_HasSurfaceClone(hal, surface);
    // One answer serves every fake surface, and the query leaves no event.
    return g_lock.hasClone;
}

uint32_t ClearSurfaceClonePending(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!g_lock.on || orx_test::DevDoubles().IsRealSurface(surface))
        return orx_real_ClearSurfaceClonePending(hal, surface);
    Note("ClearSurfaceClonePending", {P(surface)});
    return 0;
}

uint32_t SetSurfaceLockHint(HAL_SURFACE* surface, uint32_t bit) {
    if (!g_lock.on || orx_test::DevDoubles().IsRealSurface(surface))
        return orx_real_SetSurfaceLockHint(surface, bit);
    Note("SetSurfaceLockHint", {P(surface), bit});
    return 0;
}

uint32_t MarkSurfaceContentChanged(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!g_lock.on || orx_test::DevDoubles().IsRealSurface(surface))
        return orx_real_MarkSurfaceContentChanged(hal, surface);
    Note("MarkSurfaceContentChanged", {P(surface)});
    return 0;
}

uint32_t CallVideoLockOp(HAL_CONTEXT* hal, void* argument) {
    if (!g_lock.on)
        return orx_real_CallVideoLockOp(hal, argument);
    const auto* words = static_cast<const uintptr_t*>(argument);
    // Copies eight pointer-sized words at the call, so the argument must be at least that long;
    // later changes to the caller's block do not alter the event.
    Note("CallVideoLockOp", std::vector<uintptr_t>(words, words + 8));
    return 0;
}

uint32_t RefreshOverlayAfterUnlock(HAL_CONTEXT* hal, void* request) {
    if (!g_lock.on)
        return orx_real_RefreshOverlayAfterUnlock(hal, request);
    const auto* words = static_cast<const uintptr_t*>(request);
    Note("RefreshOverlayAfterUnlock", std::vector<uintptr_t>(words, words + 3));
    return 0;
}

uint32_t HideOverlays(HAL_CONTEXT* hal, void* request) {
    if (!g_lock.on)
        return orx_real_HideOverlays(hal, request);
    const auto* words = static_cast<const uintptr_t*>(request);
    Note("HideOverlays", std::vector<uintptr_t>(words, words + 8));
    return 0;
}

uint32_t VideoRefreshSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target) {
    // Only the switch decides here: while it is on, calls that name real surfaces are recorded
    // too.
    if (!g_lock.on)
        return orx_real_VideoRefreshSurface(hal, source, target);
    Note("VideoRefreshSurface", {P(source), P(target)});
    return 0;
}

uint32_t VideoPrepareResource(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present) {
    if (!g_lock.on)
        return orx_real_VideoPrepareResource(hal, surface, present);
    Note("VideoPrepareResource", {P(surface)});
    // The replacement surface is written whatever result is set, so a test can combine a failure
    // code with a changed surface. Without one, the caller's value stays untouched.
    if (g_lock.videoPresent)
        *present = g_lock.videoPresent;
    return g_lock.videoPrepareResult;
}

// The real kickoff runs in both modes. Recording comes first, so callbacks made during the submit
// are not in the event's count.
uint32_t CmdBufKickoff(HAL_CONTEXT* context) {
    if (g_lock.on)
        Note("CmdBufKickoff");
    return orx_real_CmdBufKickoff(context);
}
