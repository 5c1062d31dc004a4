// The per-device resource engine: the object behind which the chip-specific surface work sits, the
// process-wide table of its operation slots (one row per chip family), and the adapter's surface-size
// statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

struct HAL_SURFACE;
struct SYNC_RECORD;
struct SURFACE_SNAPSHOT;
struct SURFACE_CREATE_INFO;
struct CPU_SURFACE_VIEW;
struct MULTI_GPU_SYNC_RECORD;

inline constexpr uint32_t RESOURCE_ENGINE_SLOT_COUNT = 60;
inline constexpr uint32_t RESOURCE_ENGINE_ROW_COUNT = 3;
inline constexpr uint32_t RESOURCE_ENGINE_BLT3D_DRAW_ENTRIES = 20;
inline constexpr uint32_t RESOURCE_ENGINE_MAX_GPUS = 4;

// Results of the slots.
inline constexpr uint32_t RE_OK = 0;
inline constexpr uint32_t RE_BAD_REQUEST = 1;
inline constexpr uint32_t RE_NOT_SUPPORTED = 2;
inline constexpr uint32_t RE_OUT_OF_MEMORY = 3;
inline constexpr uint32_t RE_FAILURE = 4;
inline constexpr uint32_t RE_NO_SPACE = 5;

struct ENGINE_SNAPSHOT_BACKING {
    uint32_t Allocation; // video-memory allocation handle of a shared backing
    uint32_t Companion[3];
};

struct ENGINE_STAGING_BUFFER {
    void* Buffer;
    uint32_t Size; // bytes
};

struct ENGINE_CHIP_STATE {
    CONTEXT_3D* Context3D;         // created on first use by the blit through a temporary surface
    HAL_SURFACE* VideoSource;      // source of the last planar-video preparation
    HAL_SURFACE* ChromaTexture[2]; // created on first use and kept
    uint32_t VideoColorForm[3];    // colour forms last loaded by the textured-quad blit
};

struct RESOURCE_ENGINE_OPS;

struct RESOURCE_ENGINE {
    RESOURCE_ENGINE_OPS* Ops;
    uint32_t WrittenSetCapacity; // bits
    uint32_t* WrittenSetWords;   // one bit per surface number
    SYNC_RECORD* AdapterFence;
    ENGINE_CHIP_STATE* ChipState;
    CONTEXT_3D* Blt3DContext;
    void* Blt3DDrawEntries[RESOURCE_ENGINE_BLT3D_DRAW_ENTRIES];
    CONTEXT_3D* FillContext;
    SURFACE_SNAPSHOT* SnapshotList;
    ENGINE_SNAPSHOT_BACKING SnapshotBacking[2];
    uint32_t VidMemTotal; // bytes of all live resources of the device
    SYNC_RECORD* FrameSync;
    uint32_t AccessOverride; // 1 once a multi-GPU flip switched the shared surface-access word
    HAL_SURFACE* CpuBltScratch;
    ENGINE_STAGING_BUFFER* Staging;
    HAL_SURFACE* PresentSurface[RESOURCE_ENGINE_MAX_GPUS];
    uint32_t PresentMask;
    uint32_t MultiGpuFlipFlags;
    uint32_t FlippedSinceSync;
};

// Slots whose own Parts are built later take the hardware context and that Part's request record.
using RE_OP = uint32_t (*)(HAL_CONTEXT* context, void* request);
using RE_LIFECYCLE_OP = uint32_t (*)(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);
using RE_FORMAT_OP = uint32_t (*)(uint32_t formatCode);
using RE_SURFACE_OP = uint32_t (*)(HAL_SURFACE* surface);
using RE_VIEW_OP = uint32_t (*)(CPU_SURFACE_VIEW* view);
using RE_TILE_SIZE_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* tileWidth,
                                     uint32_t* tileHeight);
using RE_MULTI_GPU_SYNC_OP = uint32_t (*)(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);
using RE_CREATE_OP = uint32_t (*)(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);
using RE_RELEASE_OP = void (*)(HAL_CONTEXT* context, HAL_SURFACE* surface);
using RE_NOTE_LOCK_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface);

struct RESOURCE_ENGINE_OPS {
    RE_LIFECYCLE_OP pfnInit;              // 0
    RE_LIFECYCLE_OP pfnTerminate;         // 1
    RE_OP pfnBlt;                         // 2
    RE_OP pfnUploadTiledWord;             // 3
    RE_OP pfnUploadTiledDword;            // 4
    RE_OP pfnReserved5;                   // 5
    RE_OP pfnColorFill;                   // 6
    RE_OP pfnTransfer;                    // 7
    RE_OP pfnTransferSlow;                // 8
    RE_OP pfnBltThroughTemp;              // 9
    RE_OP pfnReserved10;                  // 10
    RE_OP pfnSurfaceBlt;                  // 11
    RE_OP pfnFlip;                        // 12
    RE_OP pfnGetQueuedFrameCount;         // 13
    RE_OP pfnEmitEngineSync;              // 14
    RE_OP pfnCreateLockShadow;            // 15
    RE_OP pfnReleaseLockShadow;           // 16
    RE_OP pfnPrepareLockView;             // 17
    RE_OP pfnCommitLockView;              // 18
    RE_OP pfnFormatBlt;                   // 19
    RE_OP pfnFormatBltEx;                 // 20
    RE_OP pfnAllocLevelStorage;           // 21
    RE_OP pfnReleaseLevelStorage;         // 22
    RE_OP pfnAdjustSurfaceFlags;          // 23
    RE_OP pfnComputePitch;                // 24
    RE_OP pfnNop25;                       // 25
    RE_SURFACE_OP pfnComputeLevelPitches; // 26
    RE_OP pfnComputeLevelTiling;          // 27
    RE_FORMAT_OP pfnGetBlockAlignment;    // 28
    RE_FORMAT_OP pfnGetBlockAlignment2;   // 29
    RE_OP pfnGetTiledAddress;             // 30
    RE_OP pfnGetLevelOffset;              // 31
    RE_OP pfnGetCubeFaceOffset;           // 32
    RE_OP pfnComputeLevelOffset;          // 33
    RE_TILE_SIZE_OP pfnGetTileSize;       // 34
    RE_FORMAT_OP pfnGetBlockAlignment16;  // 35
    RE_FORMAT_OP pfnGetBlockAlignment4;   // 36
    RE_VIEW_OP pfnAdjustBltOrigin;        // 37
    RE_VIEW_OP pfnAdjustBltOriginEx;      // 38
    RE_SURFACE_OP pfnInitFormatTraits;    // 39
    RE_OP pfnGetResampleSize;             // 40
    RE_OP pfnCreateCompanion;             // 41
    RE_OP pfnResolveCompanion;            // 42
    RE_OP pfnGenerateMipLevels;           // 43
    RE_OP pfnPrepareDrawSurfaces;         // 44
    RE_OP pfnBlt3D;                       // 45
    RE_OP pfnClear;                       // 46
    RE_OP pfnIsYuy2Special;               // 47
    RE_OP pfnWriteSurfaceBytes;           // 48
    RE_CREATE_OP pfnPreCreateResource;    // 49
    RE_OP pfnCopyConvert;                 // 50
    RE_OP pfnNop51;                       // 51
    RE_OP pfnCheckBltSupport;             // 52
    RE_OP pfnEngineConvertBlt;            // 53
    RE_MULTI_GPU_SYNC_OP pfnMultiGpuSync; // 54
    RE_CREATE_OP pfnCreateResource;       // 55
    RE_RELEASE_OP pfnReleaseResampled;    // 56
    RE_NOTE_LOCK_OP pfnNoteLock;          // 57
    RE_OP pfnCopyMipChain;                // 58
    RE_OP pfnCreateAllocation;            // 59
};
static_assert(sizeof(RESOURCE_ENGINE_OPS) == RESOURCE_ENGINE_SLOT_COUNT * sizeof(void*));

// ---- fixed answers
uint32_t ResourceEngineReserved5Family0(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineReserved5(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineReserved10Family0(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineReserved10(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineTransferFamily0(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineReleaseLevelStorage(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineNop25(HAL_CONTEXT* context, void* request);
uint32_t ResourceOpNop(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineMultiGpuSync(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);

// ---- surface-size statistics
struct SURFACE_SIZE_RECORD {
    uint32_t Bytes;
    uint32_t Count;
    uint32_t LocalBytes;
    uint32_t LocalCount;
    uint32_t NonLocalBytes;
    uint32_t NonLocalCount;
};
static_assert(sizeof(SURFACE_SIZE_RECORD) == 24);

inline constexpr uint32_t SURFACE_SIZE_INDICES = 64;

struct SURFACE_SIZE_STATS {
    SURFACE_SIZE_RECORD Current[SURFACE_SIZE_INDICES];
    SURFACE_SIZE_RECORD Peak[SURFACE_SIZE_INDICES];
};
static_assert(sizeof(SURFACE_SIZE_STATS) == 3072);
static_assert(offsetof(SURFACE_SIZE_STATS, Peak) == 1536);

inline constexpr uint32_t SURFACE_SIZE_COLUMN_ALL = 0;
inline constexpr uint32_t SURFACE_SIZE_COLUMN_LOCAL = 1;
inline constexpr uint32_t SURFACE_SIZE_COLUMN_NONLOCAL = 2;
inline constexpr uint32_t SURFACE_SIZE_RESAMPLED2 = 32;
inline constexpr uint32_t SURFACE_SIZE_RT_TEXTURE = 33;
inline constexpr uint32_t SURFACE_SIZE_ZL1 = 34;
inline constexpr uint32_t SURFACE_SIZE_SL1 = 35;
inline constexpr uint32_t SURFACE_SIZE_TEXNORT = 36;
inline constexpr uint32_t SURFACE_SIZE_DEPTHTEX = 37;
inline constexpr uint32_t SURFACE_SIZE_TOTALMEM = 38;
inline constexpr uint32_t SURFACE_SIZE_LAST_INDEX = 38;

// The registry value name of a record index, or null for an index that is counted but not written.
const char16_t* SurfaceSizeValueName(uint32_t index);

// Primitives: add or remove one surface of n bytes in a column of record k. Out-of-range indices and
// columns are ignored.
void AddSurfaceStatistic(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t column, uint32_t bytes);
void RemoveSurfaceStatistic(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t column, uint32_t bytes);
// By pool: local (pool bit 2) or non-local (pool bit 4) surfaces go into column 0 and their own column;
// system-memory surfaces are not counted.
void AddSurfaceStatisticByPool(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t pool, uint32_t bytes);
void RemoveSurfaceStatisticByPool(SURFACE_SIZE_STATS* stats, uint32_t index, uint32_t pool, uint32_t bytes);

// ---- chip state and the multi-GPU patches
// Creates the chip state; on an adapter of more than one GPU whose first GPU has chip type 9 or 11, patches
// slots 12, 13 and 54 of the engine's row (process-wide: later engines on the row see the patches).
// 0, or 3 when the chip state cannot be allocated (nothing patched then).
uint32_t ResourceEngineInit(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);

// Patch targets, built with the flips and the multi-GPU copy.
uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);
uint32_t FlipMultiGpu(HAL_CONTEXT* context, void* request);
uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT* context, void* request);
uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT* context, void* request);
uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT* context, void* request);

// ---- slots 56 and 57
// Drops a 0x40 surface's reference to its resampled companion; the last reference releases the companion
// (depth surfaces: ReleaseSurfaceChain; others: ReleaseSubResources, then ReleaseSurfaceAllocations).
void ResourceEngineReleaseResampled(HAL_CONTEXT* context, HAL_SURFACE* surface);
// Counts a lock of the surface and clears its pending-lock word; 0.
uint32_t ResourceEngineNoteLock(HAL_CONTEXT* context, HAL_SURFACE* surface);

// ---- slot 49
// For the listed applications with their special cases active: a single-level render-target texture of
// half a tile each way loses the texture flag (and the swap-candidate flag, moving to local video memory);
// 1 when the request changed, else 0.
uint32_t ResourceEnginePreCreateResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);

// The walk over one resource, for resource creation (add) and destruction (remove): the first surface into
// the record of every kind bit it has, a depth buffer's ZL1 and SL1 companions into 34 and 35, a 0x40
// surface's resampled companion into 32, a texture into 33 (render target) or 36, and 37 (depth); then the
// surface and its depth companions, or else its resampled companion, into 38. Each by its own pool and size.
void AddResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first);
void RemoveResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first);
