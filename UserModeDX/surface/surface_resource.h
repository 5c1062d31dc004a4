// Resource creation and destruction inside surface management: the constructors of surfaces, texture chains,
// depth buffers and buffers, the chain skeleton, the release forms, the deferred-destruction list, listeners,
// clones and the operation history. What other subsystems call of it is declared in surface_services.h.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_services.h"

// ---- results of the constructors
inline constexpr uint32_t SURFACE_OK = 0;
inline constexpr uint32_t SURFACE_BAD_REQUEST = 1; // no out pointer, a zero extent or a format without bits per pixel
inline constexpr uint32_t SURFACE_REFUSED = 2;     // refused, or a pool without any of bits 0 to 3
inline constexpr uint32_t SURFACE_NO_MEMORY = 3;

// ---- request words
inline constexpr uint32_t SURFACE_CREATE_SKELETON_ONLY = 0x1;          // options: build the chain skeleton only
inline constexpr uint32_t SURFACE_CREATE_LAYOUT_ONLY = 0x2;            // options: lay out an existing skeleton only
inline constexpr uint32_t SURFACE_CREATE_LEVEL_MASK = 0xFFFF;          // level word: the level count
inline constexpr uint32_t SURFACE_FLAG1_NO_ROTATION = 0x4;             // first flag word: never stored turned
inline constexpr uint32_t SURFACE_FLAG1_SEPARATE_STENCIL = 0x20000000; // a separate-stencil companion
inline constexpr uint32_t SURFACE_FLAG3_LINEAR = 0x80;                 // third flag word: forced linear layout
inline constexpr uint32_t SURFACE_FLAG3_KEPT = 0xA00;                  // third flag word bits copied to the surface
inline constexpr uint32_t SURFACE_FLAG3_NO_DEPTH_COMPANIONS = 0x4000;
inline constexpr uint32_t SURFACE_FLAG3_FORMAT_SUBSTITUTED = 0x1000;
inline constexpr uint32_t SURFACE_FLAG3_DEPTH_SUBSTITUTED = 0x10;
inline constexpr uint32_t SURFACE_FLAG2_TILED_TRANSFER_BIT = 0x40000;

// Kind bits that ask for their own alignment rows or rules.
inline constexpr uint32_t SURFACE_KIND_ROTATABLE = 0x204398;
inline constexpr uint32_t SURFACE_KIND_COMPANION_OWNERS = 0x2C0; // render target, resampled, depth
inline constexpr uint32_t SURFACE_KIND_PLACEMENT_DONE = 0x204000;
inline constexpr uint32_t SURFACE_KIND_BUFFERS_AND_DEPTH = 0x800200;

// ---- the placement word (HAL_CONTEXT::CompatibilityFlags) and the patch words creation reads
inline constexpr uint32_t PLACEMENT_SWAP_NONLOCAL = 0x400;
inline constexpr uint32_t PLACEMENT_SWAP_SYSTEM = 0x800;
inline constexpr uint32_t PLACEMENT_SWAP_TEXTURES = 0x1000;
inline constexpr uint32_t PLACEMENT_SWAP_DEPTH = 0x2000;
inline constexpr uint32_t PLACEMENT_SWAP_TARGETS = 0x4000;
inline constexpr uint32_t PLACEMENT_TEXTURES_64MB = 0x10000;
inline constexpr uint32_t PLACEMENT_BUFFER_PAGE_ALIGN = 0x400000;
inline constexpr uint32_t PLACEMENT_FOURCC_111_TO_114 = 0x800000;
inline constexpr uint32_t PLACEMENT_FOURCC_51_TO_26 = 0x80000000;
inline constexpr uint32_t PATCH_2H_D16_TO_D24S8 = 0x10;         // GamePatch[GAME_PATCH_2_HIGH]
inline constexpr uint32_t PATCH_2L_A1R5G5B5_TARGETS = 0x80;     // GamePatch[GAME_PATCH_2_LOW]
inline constexpr uint32_t PATCH_0L_R5G6B5_TARGETS = 0x10000000; // GamePatch[GAME_PATCH_0_LOW]

// ---- the owner word of every surface of a resource, and the finished word
inline constexpr uint32_t SURFACE_STATE_CREATED = 0x2;

// A request whose out pointer can receive the first surface. Every constructor refuses one without it
// (SURFACE_BAD_REQUEST) before anything is allocated: what it built could be neither handed back nor destroyed.
inline bool HasSurfaceSlot(const SURFACE_CREATE_INFO* info) {
    return info && info->ppSurface;
}

// ---- construction (surface_memory.cpp): one surface, and the layout and memory of a texture chain
uint32_t CreateHalSurface(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);
uint32_t LayoutTextureChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);

// ---- creation paths (surface_create.cpp)
uint32_t CreateHalSurfaceChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);
uint32_t CreateTextureResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);
uint32_t ChooseSurfacePlacement(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info, uint32_t format);
void DeriveSurfaceCaps(HAL_SURFACE* surface);
// The level count a request may have: its low 16 bits, limited by the device maximum (type 11); at least 1.
uint32_t LimitedLevelCount(HAL_CONTEXT* hal, const SURFACE_CREATE_INFO* info);

// ---- sub-resource chains (surface_chain.cpp)
uint32_t AllocSurfaceChain(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);
uint32_t AppendSurfaceToChain(HAL_CONTEXT* hal, HAL_SURFACE* last, HAL_SURFACE* added);
HAL_SURFACE* FindLevelBySize(HAL_SURFACE* first, uint32_t shift);
uint32_t GetSurfacePoolValue(HAL_SURFACE* surface, uint32_t* out);

// ---- destruction (surface_destroy.cpp)
uint32_t ReleaseSurfaceWithCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t ReleaseSurfaceFully(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t DestroyBufferResource(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t DeferSurfaceDestroy(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// Frees one surface object with its level layout and plane record (nothing else).
void FreeSurfaceObject(HAL_SURFACE* surface);

// ---- listeners, clones, history (surface_listeners.cpp)
void FreeSurfaceListeners(HAL_SURFACE* surface);
uint32_t FreeSurfaceClone(HAL_CONTEXT* hal, HAL_SURFACE* surface);
inline constexpr uint32_t SURFACE_HISTORY_LIMIT = 1000; // a count above this abandons the history
uint32_t RecordSurfaceOperation(HAL_CONTEXT* hal, HAL_SURFACE* surface, const RENDER_OP_DESC* descriptor);
void FreeSurfaceHistory(HAL_SURFACE* surface);
// The records of a surface's history (0 without one).
uint32_t SurfaceHistoryLength(const HAL_SURFACE* surface);
// Hands every recorded operation to the multi-GPU tracking (TrackSurfaceUse) in order and frees the history;
// the number of records replayed.
uint32_t ReplaySurfaceHistory(HAL_CONTEXT* hal, HAL_SURFACE* surface);

// ---- the deferred-destruction list (process-wide, under its own lock)
void ResetDeferredSurfaceList();
uint32_t DeferredSurfaceCount();
// Stores the address of the process-wide deferred-destruction list record: 0; 1 without out pointer.
uint32_t GetDeferredListRecord(void** out);

// ---- the queue of allocation releases that wait for their owner (process-wide, under its own lock)
// Queues a copy of the record for the owner id: 0; 1 without record; 3 out of memory.
uint32_t QueueAllocationRelease(const VIDMEM_ALLOCATION* record, uint32_t owner);
// Frees the memory of every record queued for the device's owner id (GetOwnerId), by its pool: pool 8 the
// zero-filled block, pool 1 the heap block (FreeVideoMemory when it has none), any other FreeVideoMemory. The
// number of records released.
uint32_t ReleaseQueuedAllocations(HAL_CONTEXT* hal);
uint32_t QueuedAllocationCount();
// Drops every queued node without releasing its memory (the records are forgotten).
void ResetAllocationReleaseQueue();

// ---- what the constructors read of the device, the adapter and the engine
inline constexpr uint32_t SURFACE_DEVICE_KIND_1 = 1;

inline uint32_t SurfaceSetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal && hal->Settings ? hal->Settings[index] : 0;
}
inline uint32_t SurfaceChipType(const HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    return gpu ? gpu->Head.ChipType : 0;
}
inline const RESOURCE_ENGINE_OPS* SurfaceEngineOps(const HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}
inline uint32_t SurfaceTileEntry(const HAL_CONTEXT* hal, uint32_t entry) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    return gpu && entry < HW_TILE_TABLE_WORDS ? gpu->TileTable[entry] : 0;
}
inline uint32_t SurfaceAlignmentRow(const HAL_CONTEXT* hal, uint32_t row) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    return gpu && row < HW_ALIGNMENT_ROWS ? gpu->AlignmentTable[row] : 0;
}
inline bool IsVideoPool(uint32_t pool) {
    return pool == SURFACE_POOL_LOCAL || pool == SURFACE_POOL_NONLOCAL;
}
inline uint64_t RoundUp64(uint64_t value, uint64_t step) {
    return step > 1 ? (value + step - 1) / step * step : value;
}
inline uint64_t CeilDiv64(uint64_t value, uint64_t step) {
    return step > 1 ? (value + step - 1) / step : value;
}

// Runs a release while the device's error is set aside: a runtime allocation the runtime refused leaves that
// error set, and the runtime would then refuse the releases of what the creation had built as well.
template <typename Release> void ReleaseWithErrorAside(HAL_CONTEXT* hal, Release release) {
    const int32_t error = hal ? hal->LastError : 0;
    if (hal)
        hal->LastError = 0;
    release();
    if (hal)
        hal->LastError = error;
}

// The byte companion of a render target or depth surface: one row of format 2053, size / 512 wide. Its failure
// is ignored (the link stays null).
void CreateByteCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface, const SURFACE_CREATE_INFO* info);
// The 8-bit pixel format block of the companions (format 2053).
extern const SURFACE_PIXEL_FORMAT kSurfacePixelFormat8Bit;
