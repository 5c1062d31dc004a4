// Operations of the resource engine that later work builds. Each is weak, so that the real module or a test
// double takes its place; each records its call and answers 4 (failure), or 0 where it returns a number.
// When a module gains the real function, its placeholder leaves this file.
//
//   multi-GPU copy:   SyncSurfaceBetweenGpus
//   flips:            FlipMultiGpu FlipMultiGpuTripleBuffer ResourceEngineFlipFamily0 ResourceEngineFlip
//                     ResourceEngineEmitEngineSync
//   frame counting:   GetQueuedFrameCountMultiGpu (0) ResourceEngineGetQueuedFrameCount (0)
//                     ResourceEngineGetQueuedFrameCountFamily0 (0)
//   blits:            ResourceEngineBlt ResourceEngineBltThroughTemp ResourceEngineSurfaceBlt
//   tiled uploads:    ResourceEngineUploadTiledWord ResourceEngineUploadTiledDword
//   fills, clears:    ResourceEngineColorFill EngineClear
//   transfers:        ResourceEngineTransfer ResourceEngineTransferSlow
//   lock shadows:     ResourceEngineCreateLockShadow(Family0) ResourceEngineReleaseLockShadow(Family0)
//                     ResourceEnginePrepareLockView(Family0) ResourceEngineCommitLockView(Family0)
//   layout:           ResourceEngineAllocLevelStorage ResourceEngineAdjustSurfaceFlags
//                     ResourceEngineComputePitch(Family0) (0) ResourceEngineComputeLevelPitches (the surface)
//                     ResourceEngineComputeLevelTiling ResourceEngineGetBlockAlignment (0)
//                     ResourceEngineGetTiledAddress (0) ResourceEngineGetLevelOffset (0)
//                     ResourceEngineGetCubeFaceOffset (0) ResourceEngineComputeLevelOffset (0)
//                     ResourceEngineGetTileSize ResourceEngineGetBlockAlignment16 (0)
//                     ResourceEngineGetBlockAlignment4 (0) ResourceEngineAdjustBltOrigin (0)
//                     ResourceEngineAdjustBltOriginEx (0) ResourceEngineInitFormatTraits ResourceEngineIsYuy2Special
//                     (0)
//   packing, companions: EngineFormatBlt EngineFormatBltEx ResourceEngineGetResampleSize EngineCreateCompanion
//                     ResourceEngineResolveCompanion
//   3D blits:         ResourceEngineBlt3D ResourceEngineGenerateMipLevels
//   draw preparation: ResourceEnginePrepareDrawSurfaces ResourceEngineEngineConvertBlt
//   buffer writes:    ResourceEngineWriteSurfaceBytes ResourceEngineCopyMipChain
//   CPU copies:       ResourceEngineCopyConvert ResourceEngineCreateAllocation
//
// Surface-management services of the engine's release: DestroyHalResource FreeSurfaceSnapshots
// Surface-management services of the resampled companions: SurfaceCreateMultisample (null) CreateZBufferResource
// CreateSurfaceLayout CreateBufferResource.
//
// Surface-management services the engine reads, until that module lands (accessors read 0 and store
// nothing; the releases answer 4):
//   HalSurfacePendingLock SetHalSurfacePendingLock HalSurfaceResampledRefCount SetHalSurfaceResampledRefCount
//   ReleaseSubResources ReleaseSurfaceAllocations ReleaseSurfaceChain
#include "UserModeDX/resource/resource_pending.h"

#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/surface/surface_services.h"

// Gives the resource engine and its surface-management neighbours something to link against. No
// body here dereferences an argument or touches a surface; a placeholder answers with a fixed
// value. Most of them first append their own name to one vector shared by the whole process, which
// ResourcePendingCalls exposes and ResetResourcePendingCalls empties. A test therefore resets the
// record, runs the code under test, then reads which placeholders were reached and in what order.
// The linker makes the choice between a placeholder and a real function, so nothing is switched at
// run time.
#define ORX_PENDING __attribute__((weak))

namespace {
// Holds one entry per recorded call, in call order, so repeated calls give repeated names. The
// pointers refer to string literals, which live as long as the program and need no freeing.
// Compare entries by content, because equal literals in different source files may have different
// addresses. Appending takes no lock, so recording and reading belong on one thread.
std::vector<const char*> g_pendingCalls;
}

// Returns the live vector, not a snapshot: later calls show up through the same reference. An
// append may reallocate, so iterators and element references taken earlier must not be used after
// another placeholder has run. Copy the vector to compare the record before and after a step.
const std::vector<const char*>& ResourcePendingCalls() {
    return g_pendingCalls;
}
// Empties the record in place, so a reference obtained earlier from ResourcePendingCalls stays
// valid and then sees an empty vector. Without a reset between tests, names left by one test would
// appear in the next one's record.
void ResetResourcePendingCalls() {
    g_pendingCalls.clear();
}

// A strong definition replaces this one only if its object file takes part in the link. With ELF
// linkers, a member of a static archive is not pulled in merely because a weak definition could be
// replaced, so the call would still land here and be recorded.
ORX_PENDING uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD*) {
    g_pendingCalls.push_back("SyncSurfaceBetweenGpus");
    // The failure value 4 differs from RESOURCE_ENGINE_NOTHING_TO_DO, which is 2, so a caller can
    // tell this answer from that of a device with a single GPU.
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpu(HAL_CONTEXT*, FLIP_REQUEST*) {
    g_pendingCalls.push_back("FlipMultiGpu");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT*, FLIP_REQUEST*) {
    g_pendingCalls.push_back("FlipMultiGpuTripleBuffer");
    return RE_FAILURE;
}
// The second argument is left unwritten. A caller that passes the address of a variable finds its
// earlier value there, so the variable has to be initialised before the call.
ORX_PENDING uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT*, uint32_t*) {
    g_pendingCalls.push_back("GetQueuedFrameCountMultiGpu");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT*, uint32_t*) {
    g_pendingCalls.push_back("ResourceEngineGetQueuedFrameCount");
    return 0;
}

// ---- slots of the rows
ORX_PENDING uint32_t ResourceEngineBlt(HAL_CONTEXT*, BLT_REQUEST*) {
    // The recorded name is a hand-written literal, not derived from the function. When a function
    // is renamed, change the literal too, or tests that search the record will look for a name
    // that no longer appears.
    g_pendingCalls.push_back("ResourceEngineBlt");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineUploadTiledWord(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineUploadTiledWord");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineUploadTiledDword(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineUploadTiledDword");
    return RE_FAILURE;
}
// No pixel is written, so after the failure the destination still holds its earlier content.
ORX_PENDING uint32_t ResourceEngineColorFill(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineColorFill");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineTransfer(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineTransfer");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineTransferSlow(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineTransferSlow");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineBltThroughTemp(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineBltThroughTemp");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineSurfaceBlt(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineSurfaceBlt");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineFlipFamily0(HAL_CONTEXT*, FLIP_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineFlipFamily0");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineFlip(HAL_CONTEXT*, FLIP_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineFlip");
    return RE_FAILURE;
}
// The Family0 functions record names of their own, so the record shows which variant a caller
// chose even where both answer alike.
ORX_PENDING uint32_t ResourceEngineGetQueuedFrameCountFamily0(HAL_CONTEXT*, uint32_t*) {
    g_pendingCalls.push_back("ResourceEngineGetQueuedFrameCountFamily0");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineEmitEngineSync(HAL_CONTEXT*) {
    g_pendingCalls.push_back("ResourceEngineEmitEngineSync");
    return RE_FAILURE;
}
// Allocates nothing and leaves the surface as it was, so after this failure there is no new shadow
// for the release functions below to free.
ORX_PENDING uint32_t ResourceEngineCreateLockShadowFamily0(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineCreateLockShadowFamily0");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCreateLockShadow(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineCreateLockShadow");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineReleaseLockShadowFamily0(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineReleaseLockShadowFamily0");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineReleaseLockShadow(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineReleaseLockShadow");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEnginePrepareLockViewFamily0(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEnginePrepareLockViewFamily0");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEnginePrepareLockView(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEnginePrepareLockView");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCommitLockViewFamily0(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineCommitLockViewFamily0");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCommitLockView(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineCommitLockView");
    return RE_FAILURE;
}
ORX_PENDING uint32_t EngineFormatBlt(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("EngineFormatBlt");
    return RE_FAILURE;
}
ORX_PENDING uint32_t EngineFormatBltEx(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("EngineFormatBltEx");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineAllocLevelStorage(HAL_CONTEXT*, HAL_SURFACE*, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineAllocLevelStorage");
    return RE_FAILURE;
}
// The flag word behind the pointer keeps the value the caller put there; test the answer before
// treating it as adjusted.
ORX_PENDING uint32_t ResourceEngineAdjustSurfaceFlags(HAL_CONTEXT*, uint32_t, uint32_t*) {
    g_pendingCalls.push_back("ResourceEngineAdjustSurfaceFlags");
    return RE_FAILURE;
}
// A pitch of 0 carries into sizes computed from it: 480 rows times 0 gives 0 bytes. A caller that
// allocates or divides by the pitch has to handle zero.
ORX_PENDING uint32_t ResourceEngineComputePitchFamily0(HAL_CONTEXT*, uint32_t, uint32_t, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineComputePitchFamily0");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineComputePitch(HAL_CONTEXT*, uint32_t, uint32_t, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineComputePitch");
    return 0;
}
// Hands back the same pointer it received, so null in gives null out. The surface's pitch fields
// keep whatever they held before the call.
ORX_PENDING HAL_SURFACE* ResourceEngineComputeLevelPitches(HAL_SURFACE* surface) {
    g_pendingCalls.push_back("ResourceEngineComputeLevelPitches");
    return surface;
}
// None of the four output words is written; they are meaningful only after an answer other than
// failure.
ORX_PENDING uint32_t ResourceEngineComputeLevelTiling(HAL_CONTEXT*, HAL_SURFACE*, uint32_t*, uint32_t*, uint32_t*,
                                                      uint32_t*) {
    g_pendingCalls.push_back("ResourceEngineComputeLevelTiling");
    return RE_FAILURE;
}
// Zero is not a usable alignment. Rounding up with (x + a - 1) & ~(a - 1) in 32 bits turns x =
// 100, a = 0 into 99 & 0 = 0, and dividing by it is undefined.
ORX_PENDING uint32_t ResourceEngineGetBlockAlignment(uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGetBlockAlignment");
    return 0;
}
// The parameter list is part of the C++ symbol name. A real function must match these two pointers
// and thirteen words exactly; with one word more or fewer it becomes a separate overload, and
// callers using this declaration still arrive here.
ORX_PENDING uint32_t ResourceEngineGetTiledAddress(HAL_CONTEXT*, HAL_SURFACE*, uint32_t, uint32_t, uint32_t, uint32_t,
                                                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                   uint32_t, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGetTiledAddress");
    return 0;
}
// Zero can also be a genuine offset, so the answer alone does not reveal that a placeholder ran;
// the call record does.
ORX_PENDING uint32_t ResourceEngineGetLevelOffset(HAL_CONTEXT*, HAL_SURFACE*, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGetLevelOffset");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetCubeFaceOffset(HAL_CONTEXT*, HAL_SURFACE*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineGetCubeFaceOffset");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineComputeLevelOffset(HAL_CONTEXT*, HAL_SURFACE*, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineComputeLevelOffset");
    return 0;
}
// Has the signature of PFN_RESOURCE_GET_TILE_SIZE, the type of slot 34. Width and height stay
// unwritten, so a caller must check the answer before using them.
ORX_PENDING uint32_t ResourceEngineGetTileSize(HAL_CONTEXT*, uint32_t, uint32_t*, uint32_t*) {
    g_pendingCalls.push_back("ResourceEngineGetTileSize");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineGetBlockAlignment16(uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGetBlockAlignment16");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetBlockAlignment4(uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGetBlockAlignment4");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineAdjustBltOrigin(CPU_SURFACE_VIEW*, int32_t*) {
    g_pendingCalls.push_back("ResourceEngineAdjustBltOrigin");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineAdjustBltOriginEx(int32_t*, uint32_t, CPU_SURFACE_VIEW*, const int32_t*) {
    g_pendingCalls.push_back("ResourceEngineAdjustBltOriginEx");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineInitFormatTraits(HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineInitFormatTraits");
    return RE_FAILURE;
}
// Zero reads as false for every format code, so a caller that branches on it takes the ordinary
// path.
ORX_PENDING uint32_t ResourceEngineIsYuy2Special(HAL_CONTEXT*, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineIsYuy2Special");
    return 0;
}
ORX_PENDING uint32_t ResourceEngineGetResampleSize(HAL_CONTEXT*, RESAMPLE_SIZE_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineGetResampleSize");
    return RE_FAILURE;
}
ORX_PENDING uint32_t EngineCreateCompanion(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("EngineCreateCompanion");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineResolveCompanion(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ResourceEngineResolveCompanion");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineGenerateMipLevels(HAL_CONTEXT*, HAL_SURFACE*, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineGenerateMipLevels");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEnginePrepareDrawSurfaces(HAL_CONTEXT*, uint32_t, uint32_t) {
    g_pendingCalls.push_back("ResourceEnginePrepareDrawSurfaces");
    return RE_FAILURE;
}
// Separate from Blt3D, which takes a BLT3D_REQUEST and does the drawing. This placeholder does not
// forward to it, so nothing is drawn.
ORX_PENDING uint32_t ResourceEngineBlt3D(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineBlt3D");
    return RE_FAILURE;
}
// CLEAR_REQUEST is an alias of RENDER_OP_DESC, so a real definition written with either name has
// the same symbol and replaces this one.
ORX_PENDING uint32_t EngineClear(HAL_CONTEXT*, CLEAR_REQUEST*) {
    g_pendingCalls.push_back("EngineClear");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineWriteSurfaceBytes(HAL_CONTEXT*, SURFACE_WRITE_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineWriteSurfaceBytes");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCopyConvert(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineCopyConvert");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineEngineConvertBlt(HAL_CONTEXT*, BLT_REQUEST*, ENGINE_CONVERT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineEngineConvertBlt");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCopyMipChain(HAL_CONTEXT*, BLT_REQUEST*) {
    g_pendingCalls.push_back("ResourceEngineCopyMipChain");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ResourceEngineCreateAllocation(HAL_CONTEXT*, HAL_SURFACE*, SURFACE_CREATE_INFO*, uint32_t,
                                                    uint32_t, uint32_t, uint32_t) {
    g_pendingCalls.push_back("ResourceEngineCreateAllocation");
    return RE_FAILURE;
}

// ---- surface-management services of the resampled companions
ORX_PENDING MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO*) {
    // This call leaves no entry in the record, so a test cannot detect it through
    // ResourcePendingCalls. Callers have to check for null before reading the description.
    return nullptr;
}
ORX_PENDING uint32_t CreateZBufferResource(HAL_CONTEXT*, SURFACE_CREATE_INFO*) {
    g_pendingCalls.push_back("CreateZBufferResource");
    return RE_FAILURE;
}
ORX_PENDING uint32_t CreateSurfaceLayout(HAL_CONTEXT*, SURFACE_CREATE_INFO*) {
    g_pendingCalls.push_back("CreateSurfaceLayout");
    return RE_FAILURE;
}
ORX_PENDING uint32_t CreateBufferResource(HAL_CONTEXT*, SURFACE_CREATE_INFO*) {
    g_pendingCalls.push_back("CreateBufferResource");
    return RE_FAILURE;
}

// ---- surface-management services of the engine's release
ORX_PENDING uint32_t DestroyHalResource(HAL_CONTEXT*, RESOURCE_RELEASE_REQUEST*) {
    // Nothing is released: whatever the request names still exists after the call, and the failure
    // answer tells the caller so.
    g_pendingCalls.push_back("DestroyHalResource");
    return RE_FAILURE;
}
ORX_PENDING uint32_t FreeSurfaceSnapshots(HAL_CONTEXT*) {
    g_pendingCalls.push_back("FreeSurfaceSnapshots");
    return RE_FAILURE;
}

// Not recorded, and independent of its setter: after SetHalSurfacePendingLock(surface, 1) this
// still reads 0.
ORX_PENDING uint32_t HalSurfacePendingLock(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING void SetHalSurfacePendingLock(HAL_SURFACE*, uint32_t) {}
// The count does not accumulate: read 0, store 1, and the next read gives 0 again. Code that
// subtracts one from this unsigned value without testing for zero gets 0xFFFFFFFF.
ORX_PENDING uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE*) {
    return 0;
}
ORX_PENDING void SetHalSurfaceResampledRefCount(HAL_SURFACE*, uint32_t) {}
// Like the two releases below, frees nothing and leaves the surface's links in place. A teardown
// that calls all three despite the failures leaves three names in the record, in the order it
// called them.
ORX_PENDING uint32_t ReleaseSubResources(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSubResources");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSurfaceAllocations");
    return RE_FAILURE;
}
ORX_PENDING uint32_t ReleaseSurfaceChain(HAL_CONTEXT*, HAL_SURFACE*) {
    g_pendingCalls.push_back("ReleaseSurfaceChain");
    return RE_FAILURE;
}
