/*
 * Stands in for the modules around the hardware context, so that hardware-layer tests can run
 * without them and check what was called. Most functions append their name to one shared log and
 * give a fixed or settable answer; a few also keep their arguments for the test to inspect. Many
 * hand over to the real function when the real neighbours are on, and then nothing is logged here.
 * Tests should call ResetDoubles first, as it also fills the direct adapter row, then set answers
 * through Doubles(), run the code and read the log.
 */
#include "hal_doubles.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sync_record.h"
#include "UserModeDX/placeholder.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "context3d_doubles.h"
#include "real_neighbours.h"

namespace orx_test {

namespace {

HalDoubles g_halDoubles;

void LogHalCall(const char* name) {
    g_halDoubles.log.emplace_back(name);
}

// The family-1 test row: every slot records its call under a name of its own.
uint32_t DirectStart(HAL_CONTEXT*) {
    LogHalCall("Direct.Start");
    return 0;
}
// Serves both pfnWriteGpuConfig and pfnInitEngineRegisters, so one call of each leaves two
// "Direct.InitEngineRegisters" entries.
uint32_t DirectContext(HAL_CONTEXT*) {
    LogHalCall("Direct.InitEngineRegisters");
    return 0;
}
uint32_t DirectWaitEngine(HAL_CONTEXT*, uint32_t) {
    LogHalCall("Direct.WaitEngine");
    return 0;
}
// Six slots with this signature share the function, among them pfnSyncEngine and pfnWaitIdle. The
// log shows that one of them ran, not which one.
uint32_t DirectArgument(HAL_CONTEXT*, void*) {
    LogHalCall("Direct.Argument");
    return 0;
}
// Reports success without filling the query, so the caller reads back whatever it had put there.
uint32_t DirectQueryStatus(HAL_CONTEXT*, HW_STATUS_QUERY*) {
    LogHalCall("Direct.QueryStatus");
    return 0;
}
// Shared by pfnEngineControl10 and pfnQuerySurfaceFlag. The word behind the pointer is not
// written, so a caller that needs a defined value must set it beforehand.
uint32_t DirectRecord(HAL_CONTEXT*, uint32_t*) {
    LogHalCall("Direct.Record");
    return 0;
}
// Also installed as pfnTeardown, so a start-up followed by a teardown counts as two "Direct.Init"
// entries.
uint32_t DirectInit(HAL_CONTEXT*, HW_ADAPTER*) {
    LogHalCall("Direct.Init");
    return 0;
}

// Value initialisation makes any slot not assigned below null. Functions are matched to slots by
// signature, so a new slot can reuse one of them, at the price of sharing its log name.
HW_ADAPTER_OPS TestDirectRow() {
    HW_ADAPTER_OPS row{};
    row.pfnInit = DirectInit;
    row.pfnTeardown = DirectInit;
    row.pfnStart = DirectStart;
    row.pfnWriteGpuConfig = DirectContext;
    row.pfnInitEngineRegisters = DirectContext;
    row.pfnWaitEngine = DirectWaitEngine;
    row.pfnEngineControl6 = DirectArgument;
    row.pfnEngineControl7 = DirectArgument;
    row.pfnQueryStatus = DirectQueryStatus;
    row.pfnSyncEngine = DirectArgument;
    row.pfnEngineControl10 = DirectRecord;
    row.pfnPrepareSurfaceAccess = DirectArgument;
    row.pfnReleaseSurfaceAccess = DirectArgument;
    row.pfnWaitIdle = DirectArgument;
    row.pfnQuerySurfaceFlag = DirectRecord;
    return row;
}

} // namespace

// Compares whole names, so counting "Direct.Init" does not include "Direct.InitEngineRegisters".
size_t HalDoubles::Count(const std::string& name) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), name));
}

HalDoubles& Doubles() {
    return g_halDoubles;
}

// The row has to be filled after the assignment, which would otherwise overwrite it. This is the
// one place that builds it, so a test that wants the recording slots in directRow must reset
// first.
void ResetDoubles() {
    g_halDoubles = HalDoubles{};
    g_halDoubles.directRow = TestDirectRow();
}

} // namespace orx_test

using orx_test::Doubles;
using orx_test::LogHalCall;

// The command-buffer manager is the real one (tests replace slots of its process-wide row).

ORX_REAL_DECLARE(CreateSyncRecord);
ORX_REAL_DECLARE(DestroySyncRecord);
ORX_REAL_DECLARE(IssueSyncRecord);
ORX_REAL_DECLARE(QuerySyncRecord);
ORX_REAL_DECLARE(Context3DMultiGpuWord);
ORX_REAL_DECLARE(Context3DGpuMask);

// ---- sync records
uint32_t CreateSyncRecord(HAL_CONTEXT* context, SYNC_RECORD** out) {
    ORX_FORWARD_TO_REAL(CreateSyncRecord, context, out);
    LogHalCall("CreateSyncRecord");
    // The output is written only on success. With a failing createSyncRecordResult the caller's
    // pointer keeps its old value, which lets a test check that the failure path does not rely on
    // it.
    if (Doubles().createSyncRecordResult == HAL_OK && out)
        *out = Doubles().createSyncRecordOut;
    return Doubles().createSyncRecordResult;
}
// The pointer is only noted, nothing is freed: a record handed out through createSyncRecordOut
// still belongs to the test.
void DestroySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    ORX_FORWARD_TO_REAL(DestroySyncRecord, context, record);
    LogHalCall("DestroySyncRecord");
    Doubles().destroyedSyncRecords.push_back(record);
}
void IssueSyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    ORX_FORWARD_TO_REAL(IssueSyncRecord, context, record);
    LogHalCall("IssueSyncRecord");
}
void QuerySyncRecord(HAL_CONTEXT* context, SYNC_RECORD* record) {
    ORX_FORWARD_TO_REAL(QuerySyncRecord, context, record);
    LogHalCall("QuerySyncRecord");
}

// ---- 3D context, direct rows, simulator
uint32_t Context3DMultiGpuWord(const CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(Context3DMultiGpuWord, c);
    return Doubles().context3dMultiGpuWord;
}
uint32_t Context3DGpuMask(const CONTEXT_3D* c) {
    ORX_FORWARD_TO_REAL(Context3DGpuMask, c);
    return Doubles().context3dGpuMask;
}
// Returns the address of the stored row, not a copy, so a slot the test replaces in directRow
// takes effect even for callers that already hold the pointer. Other families, or a cleared
// directRowPresent, get null.
const HW_ADAPTER_OPS* DirectHwAdapterOps(uint32_t family) {
    return family == HW_FAMILY_ROW_DEVICE_ID && Doubles().directRowPresent ? &Doubles().directRow : nullptr;
}
uint32_t SimulatorLibraryLoaded() {
    return Doubles().simulatorLoaded ? 1 : 0;
}

// ---- device configuration
void ConfigOneTimeSetup(HAL_CONTEXT*) {
    LogHalCall("ConfigOneTimeSetup");
}
void ConfigNoOp(HAL_CONTEXT*) {
    LogHalCall("ConfigNoOp");
}
void ApplyAppCompatFlags(HAL_CONTEXT* context) {
    LogHalCall("ApplyAppCompatFlags");
    // These values are copied before the hook runs, so they show the context as it was on entry
    // even if the hook changes it.
    Doubles().applyApplicationId = context->ApplicationId;
    Doubles().applyCompatibilityFlags = context->CompatibilityFlags;
    for (uint32_t i = 0; i < HAL_GAME_PATCH_WORDS; ++i)
        Doubles().applyGamePatch[i] = context->GamePatch[i];
    // The hook is optional. It lets a test alter the context at exactly this point in the
    // sequence, as the real step might.
    if (Doubles().applyHook)
        Doubles().applyHook(context);
}
uint64_t QueryDeviceConfig(HAL_CONTEXT*, uint32_t) {
    LogHalCall("QueryDeviceConfig");
    return 0;
}
void CopyConfigSettings(HAL_CONTEXT*, HAL_CONTEXT*) {
    LogHalCall("CopyConfigSettings");
}
ORX_REAL_DECLARE(ReadUserSettings);
uint32_t ReadUserSettings(HAL_CONTEXT* context, void* request) {
    ORX_FORWARD_TO_REAL(ReadUserSettings, context, request);
    LogHalCall("ReadUserSettings");
    return 0;
}

// ---- video
// With the real neighbours on the video module fills the descriptors.
ORX_REAL_DECLARE(InitLayoutDescriptors);
uint32_t InitLayoutDescriptors(HAL_CONTEXT* context, HW_LAYOUT_DESCRIPTOR* descriptors) {
    if (orx_test::RealNeighbours())
        return orx_real_InitLayoutDescriptors(context, descriptors);
    LogHalCall("InitLayoutDescriptors");
    // Keeps the caller's pointer and leaves the descriptors unfilled. It is usable only while the
    // caller's array exists.
    Doubles().layoutDescriptors = descriptors;
    return 0;
}

// The remaining entry points of surface management and video record their name and answer 0 (or null); the
// ones the hardware context reads answers from are in context_doubles.cpp.
#define ORX_RECORD(ret, name, params, answer)                                                                          \
    ret name params {                                                                                                  \
        LogHalCall(#name);                                                                                             \
        return answer;                                                                                                 \
    }
#define ORX_RECORD_VOID(name, params)                                                                                  \
    void name params {                                                                                                 \
        LogHalCall(#name);                                                                                             \
    }
// The same for a real function this program stands in for: with the real neighbours on, the real one answers.
#define ORX_RECORD_REAL(ret, name, params, args, answer)                                                               \
    ORX_REAL_DECLARE(name);                                                                                            \
    ret name params {                                                                                                  \
        ORX_FORWARD_TO_REAL(name, ORX_UNPAREN args);                                                                   \
        LogHalCall(#name);                                                                                             \
        return answer;                                                                                                 \
    }
// Argument lists reach ORX_RECORD_REAL in parentheses so that their commas do not split them. This
// strips the parentheses again: (s, a, v) becomes s, a, v in the forwarded call.
#define ORX_UNPAREN(...) __VA_ARGS__

// Output parameters are left untouched by these one-line doubles, apart from the two video memory
// hooks at the end. Not all of them answer 0 or null: DestroyDeferredSurfaces and
// GetSubResourceByFaceLevel answer 1, and CopySurfacePixelFormat and GetSurfaceCapsEx return the
// buffer they were given.
ORX_RECORD(uint32_t, DestroyOverlayUnit, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, EmitWaitForVBlank, (HAL_CONTEXT*, uint32_t), 0)
ORX_RECORD(uint32_t, FlipOverlayUnits, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, SetVideoParam, (HAL_CONTEXT*, VIDEO_PARAM*), 0)
ORX_RECORD(uint32_t, HideOverlays, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, LoadOverlayColorControls, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, RefreshOverlayAfterUnlock, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, RunVideoProcessBlt, (HAL_CONTEXT*, VIDEO_PROCESS_BLT_REQUEST*), 0)
ORX_RECORD(uint32_t, SetOverlayColorKey, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, SetVideoDecodeKind, (HAL_CONTEXT*, VIDEO_DECODE_KIND_REQUEST*), 0)
ORX_RECORD(uint32_t, UpdateOverlayFromSurface, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, UpdateOverlayUnits, (HAL_CONTEXT*, void*), 0)
ORX_RECORD(uint32_t, VideoCreateMixerBuffers, (HAL_CONTEXT*, MIXER_BUFFER_REQUEST*), 0)
ORX_RECORD(uint32_t, VideoFreeMixerBuffers, (HAL_CONTEXT*, MIXER_BUFFER_REQUEST*), 0)
ORX_RECORD(uint32_t, VideoDecodeBeginFrame, (HAL_CONTEXT*, VIDEO_FRAME_REQUEST*), 0)
ORX_RECORD(uint32_t, VideoDecodeEndFrame, (HAL_CONTEXT*, VIDEO_FRAME_REQUEST*), 0)
ORX_RECORD(uint32_t, VideoDecodeExecute, (HAL_CONTEXT*, DECODE_BUFFER_REQUEST*), 0)
ORX_RECORD(uint32_t, VideoPrepareResource, (HAL_CONTEXT*, HAL_SURFACE*, HAL_SURFACE**), 0)
ORX_RECORD(uint32_t, VideoRefreshSurface, (HAL_CONTEXT*, HAL_SURFACE*, HAL_SURFACE*), 0)

ORX_RECORD_REAL(void*, CopySurfacePixelFormat, (void* buffer, HAL_SURFACE* s), (buffer, s), buffer)
ORX_RECORD(uint32_t, CreateHalPalette, (HAL_CONTEXT*, PALETTE_CREATE_REQUEST*), 0)
ORX_RECORD(uint32_t, CreateHalResource, (HAL_CONTEXT*, SURFACE_CREATE_INFO*), 0)
ORX_RECORD(uint32_t, DestroyDeferredSurfaces, (HAL_CONTEXT*), 1)
ORX_RECORD(uint32_t, DestroyHalPalette, (HAL_CONTEXT*, HAL_PALETTE*), 0)
ORX_RECORD(uint32_t, UpdateHalPalette, (HAL_CONTEXT*, HAL_PALETTE*, uint32_t, uint32_t, const void*), 0)
ORX_RECORD(uint32_t, SetHalPaletteFlags, (HAL_CONTEXT*, HAL_PALETTE*, uint32_t), 0)
ORX_RECORD(uint32_t, DestroyHalResource, (HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST*), 0)
ORX_RECORD(uint32_t, GenerateMipLevelsMultiGpu, (HAL_CONTEXT*, HAL_SURFACE*, uint32_t), 0)
ORX_RECORD_REAL(HAL_SURFACE*, GetNextSubSurface, (HAL_SURFACE * s), (s), nullptr)
ORX_RECORD(uint32_t, GetSubResourceByFaceLevel, (HAL_SURFACE*, uint32_t, int32_t, HAL_SURFACE**), 1)
ORX_RECORD(HAL_SURFACE*, GetSubResourceByIndex, (HAL_SURFACE*, int32_t), nullptr)
ORX_RECORD_REAL(HAL_SURFACE*, GetSubResourceSurface, (HAL_SURFACE * s, uint32_t i), (s, i), nullptr)
ORX_RECORD_REAL(uint32_t, GetSurfaceAttribute, (HAL_SURFACE * s, uint32_t a), (s, a), 0)
ORX_RECORD_REAL(uint32_t, SetSurfaceAttribute, (HAL_SURFACE * s, uint32_t a, uint32_t v), (s, a, v), 0)
ORX_RECORD_REAL(void*, GetSurfaceAttributePtr, (HAL_SURFACE * s, uint32_t a), (s, a), nullptr)
ORX_RECORD_REAL(void*, SetSurfaceAttributePtr, (HAL_SURFACE * s, uint32_t a, void* v), (s, a, v), nullptr)
ORX_RECORD_REAL(void*, GetSurfaceCapsEx, (void* buffer, HAL_SURFACE* s), (buffer, s), buffer)
ORX_RECORD_REAL(uint32_t, GetSurfaceFormat, (HAL_SURFACE * s), (s), 0)
ORX_RECORD_REAL(uint32_t, SetSurfaceFormat, (HAL_SURFACE * s, uint32_t f), (s, f), 0)
ORX_RECORD_REAL(uint32_t, GetSurfacePool, (HAL_SURFACE * s), (s), 0)
ORX_RECORD_REAL(void*, GetSurfaceUserMemory, (HAL_SURFACE * s), (s), nullptr)
ORX_RECORD_REAL(void*, GetSurfaceAltMemory, (HAL_SURFACE * s), (s), nullptr)
ORX_REAL_DECLARE(SetSurfaceUserMemory);
// Written out by hand because the recording macro with forwarding ends in a returned answer, which
// a void function cannot have. The memory pointer is not kept.
void SetSurfaceUserMemory(HAL_SURFACE* s, void* memory) {
    ORX_FORWARD_TO_REAL(SetSurfaceUserMemory, s, memory);
    LogHalCall("SetSurfaceUserMemory");
}
// Records the request before answering, so a blt that is told to fail through bltResult still
// appears in blts.
uint32_t HalBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    LogHalCall("HalBlt");
    // The rectangles start zeroed and are copied by value below, so the entry does not depend on
    // the request's pointers after the call. Only the first flag word is kept, and a null Flags is
    // recorded as 0, the same as a word that is 0.
    orx_test::HalDoubles::BltSeen seen{
        request->Source, request->Target, {}, {}, request->Flags ? request->Flags[0] : 0};
    // A null rectangle stays all zero in the entry, so the test cannot tell it from a zero
    // rectangle that was passed.
    if (request->SourceRect)
        seen.sourceRect = *request->SourceRect;
    if (request->TargetRect)
        seen.targetRect = *request->TargetRect;
    Doubles().blts.push_back(seen);
    return Doubles().bltResult;
}
ORX_RECORD(uint32_t, HalFlip, (HAL_CONTEXT*, FLIP_REQUEST*), 0)
ORX_RECORD(uint32_t, HalLock, (HAL_CONTEXT*, SURFACE_LOCK_REQUEST*), 0)
ORX_RECORD(uint32_t, HalNoteLock, (HAL_CONTEXT*, HAL_SURFACE*, uint32_t), 0)
// Companion resolution: the 3D-context tests (real neighbours on) read the surfaces from C3D().
uint32_t HalResolveCompanion(HAL_CONTEXT*, HAL_SURFACE* surface) {
    // In this mode the surface goes to C3D() and no log entry is made, so
    // Count("HalResolveCompanion") stays unchanged.
    if (orx_test::RealNeighbours()) {
        orx_test::C3D().resolved.push_back(surface);
        return 0;
    }
    LogHalCall("HalResolveCompanion");
    return 0;
}
ORX_RECORD_REAL(uint32_t, HalSyncSurfaceForCpu, (HAL_CONTEXT * c, SURFACE_SYNC_REQUEST* r), (c, r), 0)
ORX_RECORD(uint32_t, HalUnlock, (HAL_CONTEXT*, SURFACE_UNLOCK_REQUEST*), 0)
ORX_RECORD(uint32_t, HasSurfaceClone, (HAL_CONTEXT*, HAL_SURFACE*), 0)
ORX_RECORD(uint32_t, ClearSurfaceClonePending, (HAL_CONTEXT*, HAL_SURFACE*), 0)
ORX_RECORD(uint32_t, LinkResourceSurfaces, (HAL_CONTEXT*, SURFACE_LINK_REQUEST*), 0)
ORX_RECORD_REAL(uint32_t, LockSurfaceAllocation, (HAL_CONTEXT * c, HAL_SURFACE* s, uint32_t f), (c, s, f), 0)
ORX_RECORD_REAL(uint32_t, MapAllocation, (HAL_CONTEXT * c, HAL_SURFACE* s, void** out), (c, s, out), 0)
ORX_RECORD_REAL(uint32_t, MarkSurfaceContentChanged, (HAL_CONTEXT * c, HAL_SURFACE* s), (c, s), 0)
// Listener removals: the 3D-context tests (real neighbours on) read them from C3D(), the hardware-layer tests
// from the log and Doubles().
uint32_t RemoveSurfaceListener(HAL_SURFACE* surface, uint32_t kindMask, uint32_t key, uint32_t index) {
    if (orx_test::RealNeighbours()) {
        orx_test::C3D().listenerRemovals.push_back({surface, kindMask, key, index});
        return 0;
    }
    // Logged by name for order and stored with its arguments for detail; one call adds one entry
    // to each list.
    LogHalCall("RemoveSurfaceListener");
    Doubles().listenerRemovals.push_back({surface, kindMask, key, index});
    return 0;
}
ORX_RECORD(uint32_t, SaveSurfaceSnapshot, (HAL_CONTEXT*), 0)
ORX_RECORD_REAL(uint32_t, SetSubResourceSurface, (HAL_SURFACE * s, uint32_t i, HAL_SURFACE* sub), (s, i, sub), 0)
ORX_RECORD(uint32_t, SetSurfaceColorKey, (HAL_CONTEXT*, HAL_SURFACE*, uint32_t, uint32_t, uint32_t), 0)
ORX_RECORD(uint32_t, SetSurfaceInfoByKind, (HAL_CONTEXT*, SURFACE_KIND_REQUEST*), 0)
ORX_RECORD_REAL(uint32_t, SetSurfaceLockHint, (HAL_SURFACE * s, uint32_t h), (s, h), 0)
ORX_RECORD(uint32_t, SetTexturePalette, (HAL_CONTEXT*, HAL_SURFACE*, HAL_PALETTE*), 0)
ORX_RECORD(uint32_t, SubstituteRenderTarget, (HAL_CONTEXT*, HAL_SURFACE*), 0)
ORX_RECORD(uint32_t, SyncBufferAcrossGpus, (HAL_CONTEXT*, HAL_SURFACE*), 0)
ORX_RECORD(uint32_t, TrackRenderTargetUse, (HAL_CONTEXT*), 0)
uint32_t TrackSurfaceUse(HAL_CONTEXT*, RENDER_OP_DESC* operation) {
    LogHalCall("TrackSurfaceUse");
    // An entry is added even for a null operation, which keeps the list as long as the number of
    // calls. A null entry therefore means either no operation or an operation without a depth
    // surface.
    Doubles().trackedSurfaces.push_back(operation ? operation->DepthStencil : nullptr);
    return 0;
}
// The answer is an expression because the macro places it after return. If field is not null, the
// comma expression clears the pointer behind it and then yields 0; if it is null, nothing is
// written and the answer is still 0. The outer parentheses keep the comma from being taken as a
// macro argument separator. The caller thus ends up with no hook record installed, both on init
// and on term.
ORX_RECORD_REAL(uint32_t, VidMemInitHook, (HAL_CONTEXT * c, VIDMEM_HOOK_RECORD** field), (c, field),
                (field ? (*field = nullptr, 0u) : 0u))
ORX_RECORD_REAL(uint32_t, VidMemTermHook, (HAL_CONTEXT * c, VIDMEM_HOOK_RECORD** field), (c, field),
                (field ? (*field = nullptr, 0u) : 0u))

#undef ORX_RECORD
#undef ORX_RECORD_VOID
#undef ORX_RECORD_REAL
#undef ORX_UNPAREN
