// The resource engine's record and its row of operation slots, as the surface layer reaches them: the surface
// layer keeps the engine's written-surface set, its video-memory total, its CPU-blit scratch and staging
// buffers, its snapshots and its pending flip, and calls the chip-specific surface work through the slots
// the resource engine fills (one row per chip family, ResourceEngineOpsRow). The records the slots take, the
// processor copies' view of a mapped surface, and the adapter's surface-size statistics, which creation and
// destruction count, are here too. What the engine does in each slot is the resource engine's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/resource_row_services.h"

struct HAL_SURFACE;
struct SYNC_RECORD;
struct CONTEXT_3D;
struct MULTISAMPLE_DESC;

// The draw operations by primitive group that the 3D blit path draws through (filled by the 3D engine's
// QueryDrawInfo when the blit context is made).
inline constexpr uint32_t DRAW_INFO_POSITIONS = 20;
struct DRAW_INFO_RECORD {
    uint32_t (*Draws[DRAW_INFO_POSITIONS])(HAL_CONTEXT* context, void* draw);
};
struct SURFACE_SNAPSHOT;
struct SURFACE_CREATE_INFO;

// One mapped surface as the processor copies see it (built by surface management at the call).
struct CPU_SURFACE_VIEW {
    uint32_t Reserved0;
    uint32_t Format; // internal format code
    uint32_t Tiled;  // non-zero: the memory has the tiled layout
    uint8_t* Memory; // CPU address of the first byte
    uint8_t* Mirror; // a second copy that receives the same writes, or null
    uint32_t Width;  // pixels (an addressing limit)
    uint32_t Height; // rows
    uint32_t Pitch;  // bytes
    uint32_t Reserved8[2];
    uint32_t KindFlags; // 0x1000 / 0x2000 block formats, 0x2 tiled, 0x10000 packed small surface
    uint32_t Plane;     // plane word of a planar video surface
};
static_assert(sizeof(void*) != 4 || sizeof(CPU_SURFACE_VIEW) == 48);

inline constexpr uint32_t RESOURCE_ENGINE_SLOT_COUNT = 60;
inline constexpr uint32_t RESOURCE_ENGINE_ROW_COUNT = 3;
inline constexpr uint32_t RESOURCE_ENGINE_BLT3D_DRAW_ENTRIES = 20;
inline constexpr uint32_t RESOURCE_ENGINE_BLT3D_PROGRAM_IDS = 128; // pixel-program ids of the 3D blit: 1 to 127
inline constexpr uint32_t RESOURCE_ENGINE_MAX_GPUS = 4;

// Results of the slots.
inline constexpr uint32_t RE_OK = 0;
inline constexpr uint32_t RE_BAD_REQUEST = 1;
inline constexpr uint32_t RE_NOT_SUPPORTED = 2;
inline constexpr uint32_t RE_OUT_OF_MEMORY = 3;
inline constexpr uint32_t RE_FAILURE = 4;
inline constexpr uint32_t RE_NO_SPACE = 5;

// A shared backing of render-target snapshots (index 0 colour surfaces, 1 depth buffers): screen-sized local
// memory a substitute without memory of its own draws into.
struct VIDMEM_ALLOCATION;
struct ENGINE_SNAPSHOT_BACKING {
    VIDMEM_ALLOCATION* Allocation; // "DTz " record of the backing's video memory; null until first needed
    uintptr_t AlignedAddress;
    void* CpuAddress;
    HAL_SURFACE* User; // the surface whose substitute uses the backing now, or null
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
using RE_PENDING_SYNC_OP = uint32_t (*)(HAL_CONTEXT* context);

struct RESOURCE_ENGINE {
    RESOURCE_ENGINE_OPS* Ops;
    uint32_t WrittenSetCapacity; // bits
    uint32_t* WrittenSetWords;   // one bit per surface number
    SYNC_RECORD* AdapterFence;
    ENGINE_CHIP_STATE* ChipState;
    CONTEXT_3D* Blt3DContext;
    DRAW_INFO_RECORD Blt3DDrawEntries; // the draw module's entries, filled when the blit context is made
    uint8_t Blt3DProgramCreated[RESOURCE_ENGINE_BLT3D_PROGRAM_IDS]; // 1: the pixel program of that id exists
    uint32_t Blt3DBoundProgram;  // id of the pixel program bound in the blit context (0: none)
    uint32_t Blt3DDeclCoordSets; // texture-coordinate sets of the bound declaration (0: none yet)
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
    uint32_t FlipPending;           // set by every flip, cleared by the engine sync after it
    RE_PENDING_SYNC_OP PendingSync; // run by the next engine sync after a flip, or null
};

// The slot types: each slot takes the argument list of the operation its row entry stands for.
struct BLT_REQUEST;
struct FLIP_REQUEST;
struct RENDER_OP_DESC;
using CLEAR_REQUEST = RENDER_OP_DESC;
struct SURFACE_WRITE_REQUEST;
// What the surface layer's CPU copy hands slot 53: the transfer surface (null: the masked upload), the CPU
// buffer, the written-byte tags, the byte count, a count or value, and the direction flags.
inline constexpr uint32_t ENGINE_CONVERT_UPLOAD = 0x1;
inline constexpr uint32_t ENGINE_CONVERT_DOWNLOAD = 0x2;
inline constexpr uint32_t ENGINE_CONVERT_WHOLE = 0x4;
inline constexpr uint32_t ENGINE_CONVERT_STAGING = 0x8;
inline constexpr uint32_t ENGINE_CONVERT_DONE = 0x80;
struct ENGINE_CONVERT_REQUEST {
    HAL_SURFACE* Temporary;
    uint8_t* Buffer;
    uint8_t* Tags;
    uint32_t Size;
    uint32_t CountOrValue;
    uint32_t Flags;
};
static_assert(sizeof(void*) != 4 || sizeof(ENGINE_CONVERT_REQUEST) == 24);

// A processor copy: one source view and the targets it is copied into, each with its rectangle and scales.
inline constexpr uint32_t CPU_BLT_WRITE_MIRROR = 0x4; // also write every target pixel into the mirror copy
struct CPU_BLT_DESC {
    CPU_SURFACE_VIEW Source;
    uint32_t SourceX, SourceY;
    uint32_t Width, Height; // of the copied area, in source pixels
    uint32_t TargetCount;
    CPU_SURFACE_VIEW* Targets;
    int32_t (*TargetRects)[4]; // {x, y, width, height} per target
    float* ScaleX;             // target size / source size, per target
    float* ScaleY;
    uint32_t* TargetFlags; // bit 0: the target rectangle may repeat the source
    uint32_t Flags;        // CPU_BLT_WRITE_MIRROR
};
static_assert(sizeof(void*) != 4 || sizeof(CPU_BLT_DESC) == 92);

// The request of slot 40: the descriptor, the render target's size and the surface whose resample fields the
// slot sets; it answers the size of the resampled companion.
struct RESAMPLE_SIZE_REQUEST {
    MULTISAMPLE_DESC* Descriptor;
    uint32_t Width;
    uint32_t Height;
    HAL_SURFACE* Surface;
    uint32_t ResampledWidth;
    uint32_t ResampledHeight;
};

using RE_LIFECYCLE_OP = uint32_t (*)(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);
using RE_BLT_OP = uint32_t (*)(HAL_CONTEXT* context, BLT_REQUEST* request);
using RE_FLIP_OP = uint32_t (*)(HAL_CONTEXT* context, FLIP_REQUEST* request);
using RE_FRAME_COUNT_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t* count);
using RE_CONTEXT_OP = uint32_t (*)(HAL_CONTEXT* context);
using RE_SURFACE_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface);
using RE_ANY_OP = uint32_t (*)(HAL_CONTEXT* context, void* any);
using RE_LEVEL_STORAGE_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* level, uint32_t levelIndex);
using RE_ADJUST_FLAGS_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* kindFlags);
using RE_PITCH_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t width, uint32_t formatCode, uint32_t kindFlags);
using RE_LEVEL_PITCHES_OP = HAL_SURFACE* (*)(HAL_SURFACE* surface);
using RE_LEVEL_TILING_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t* tilesAcross,
                                        uint32_t* tilesDown, uint32_t* log2Width, uint32_t* log2Height);
using RE_FORMAT_OP = uint32_t (*)(uint32_t formatCode);
using RE_TILED_ADDRESS_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t bitsPerPixel,
                                         uint32_t pitch, uint32_t height, uint32_t x, uint32_t y, uint32_t z,
                                         uint32_t log2TileWidth, uint32_t log2TileHeight, uint32_t log2Width,
                                         uint32_t log2Height, uint32_t tilesAcross, uint32_t tilesDown,
                                         uint32_t layoutFlags);
using RE_LEVEL_OFFSET_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t level);
using RE_FACE_OFFSET_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* subResource, HAL_SURFACE* first);
using RE_TILE_SIZE_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* tileWidth,
                                     uint32_t* tileHeight);
using RE_BLT_ORIGIN_OP = uint32_t (*)(CPU_SURFACE_VIEW* view, int32_t* origin); // origin {x, y}
// rectangles {x, y, width, height}; source rectangle likewise
using RE_BLT_ORIGIN_EX_OP = uint32_t (*)(int32_t* rectangles, uint32_t plane, CPU_SURFACE_VIEW* view,
                                         const int32_t* sourceRect);
using RE_FORMAT_TRAITS_OP = uint32_t (*)(HAL_SURFACE* surface);
using RE_RESAMPLE_SIZE_OP = uint32_t (*)(HAL_CONTEXT* context, RESAMPLE_SIZE_REQUEST* request);
using RE_MIP_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* top, uint32_t filter);
using RE_DRAW_SURFACES_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t flags0, uint32_t flags1);
using RE_CLEAR_OP = uint32_t (*)(HAL_CONTEXT* context, CLEAR_REQUEST* request);
using RE_FORMAT_QUERY_OP = uint32_t (*)(HAL_CONTEXT* context, uint32_t formatCode);
using RE_WRITE_BYTES_OP = uint32_t (*)(HAL_CONTEXT* context, SURFACE_WRITE_REQUEST* request);
using RE_CREATE_OP = uint32_t (*)(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);
using RE_CHECK_BLT_OP = uint32_t (*)(HAL_CONTEXT* context, CPU_BLT_DESC* desc, uint32_t maskPlane);
using RE_CONVERT_BLT_OP = uint32_t (*)(HAL_CONTEXT* context, BLT_REQUEST* request, ENGINE_CONVERT_REQUEST* convert);
using RE_MULTI_GPU_SYNC_OP = uint32_t (*)(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);
using RE_RELEASE_OP = void (*)(HAL_CONTEXT* context, HAL_SURFACE* surface);
using RE_NOTE_LOCK_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* surface);
using RE_CREATE_ALLOCATION_OP = uint32_t (*)(HAL_CONTEXT* context, HAL_SURFACE* head, SURFACE_CREATE_INFO* request,
                                             uint32_t levelsToFill, uint32_t levelCount, uint32_t faceCount,
                                             uint32_t copyFlag);

struct RESOURCE_ENGINE_OPS {
    RE_LIFECYCLE_OP pfnInit;                     // 0
    RE_LIFECYCLE_OP pfnTerminate;                // 1
    RE_BLT_OP pfnBlt;                            // 2
    RE_BLT_OP pfnUploadTiledWord;                // 3
    RE_BLT_OP pfnUploadTiledDword;               // 4
    RE_BLT_OP pfnReserved5;                      // 5
    RE_BLT_OP pfnColorFill;                      // 6
    RE_BLT_OP pfnTransfer;                       // 7
    RE_BLT_OP pfnTransferSlow;                   // 8
    RE_BLT_OP pfnBltThroughTemp;                 // 9
    RE_BLT_OP pfnReserved10;                     // 10
    RE_BLT_OP pfnSurfaceBlt;                     // 11
    RE_FLIP_OP pfnFlip;                          // 12
    RE_FRAME_COUNT_OP pfnGetQueuedFrameCount;    // 13
    RE_CONTEXT_OP pfnEmitEngineSync;             // 14
    RE_SURFACE_OP pfnCreateLockShadow;           // 15
    RE_SURFACE_OP pfnReleaseLockShadow;          // 16
    RE_SURFACE_OP pfnPrepareLockView;            // 17
    RE_SURFACE_OP pfnCommitLockView;             // 18
    RE_SURFACE_OP pfnFormatBlt;                  // 19
    RE_SURFACE_OP pfnFormatBltEx;                // 20
    RE_LEVEL_STORAGE_OP pfnAllocLevelStorage;    // 21
    RE_ANY_OP pfnReleaseLevelStorage;            // 22
    RE_ADJUST_FLAGS_OP pfnAdjustSurfaceFlags;    // 23
    RE_PITCH_OP pfnComputePitch;                 // 24
    RE_ANY_OP pfnNop25;                          // 25
    RE_LEVEL_PITCHES_OP pfnComputeLevelPitches;  // 26
    RE_LEVEL_TILING_OP pfnComputeLevelTiling;    // 27 (the layout's pfnAlignBltRect)
    RE_FORMAT_OP pfnGetBlockAlignment;           // 28
    RE_FORMAT_OP pfnGetBlockAlignment2;          // 29
    RE_TILED_ADDRESS_OP pfnGetTiledAddress;      // 30
    RE_LEVEL_OFFSET_OP pfnGetLevelOffset;        // 31
    RE_FACE_OFFSET_OP pfnGetCubeFaceOffset;      // 32
    RE_LEVEL_OFFSET_OP pfnComputeLevelOffset;    // 33 (level count)
    RE_TILE_SIZE_OP pfnGetTileSize;              // 34
    RE_FORMAT_OP pfnGetBlockAlignment16;         // 35
    RE_FORMAT_OP pfnGetBlockAlignment4;          // 36
    RE_BLT_ORIGIN_OP pfnAdjustBltOrigin;         // 37
    RE_BLT_ORIGIN_EX_OP pfnAdjustBltOriginEx;    // 38
    RE_FORMAT_TRAITS_OP pfnInitFormatTraits;     // 39
    RE_RESAMPLE_SIZE_OP pfnGetResampleSize;      // 40
    RE_SURFACE_OP pfnCreateCompanion;            // 41
    RE_SURFACE_OP pfnResolveCompanion;           // 42
    RE_MIP_OP pfnGenerateMipLevels;              // 43
    RE_DRAW_SURFACES_OP pfnPrepareDrawSurfaces;  // 44
    RE_BLT_OP pfnBlt3D;                          // 45
    RE_CLEAR_OP pfnClear;                        // 46
    RE_FORMAT_QUERY_OP pfnIsYuy2Special;         // 47
    RE_WRITE_BYTES_OP pfnWriteSurfaceBytes;      // 48
    RE_CREATE_OP pfnPreCreateResource;           // 49
    RE_BLT_OP pfnCopyConvert;                    // 50
    RE_ANY_OP pfnNop51;                          // 51
    RE_CHECK_BLT_OP pfnCheckBltSupport;          // 52
    RE_CONVERT_BLT_OP pfnEngineConvertBlt;       // 53
    RE_MULTI_GPU_SYNC_OP pfnMultiGpuSync;        // 54
    RE_CREATE_OP pfnCreateResource;              // 55
    RE_RELEASE_OP pfnReleaseResampled;           // 56
    RE_NOTE_LOCK_OP pfnNoteLock;                 // 57
    RE_BLT_OP pfnCopyMipChain;                   // 58
    RE_CREATE_ALLOCATION_OP pfnCreateAllocation; // 59
};
static_assert(sizeof(RESOURCE_ENGINE_OPS) == RESOURCE_ENGINE_SLOT_COUNT * sizeof(void*));

// ---- processor copies between mapped surfaces
// The stretch key of CpuStretchBlt: bits 23-26 vertical repeats - 1, bits 27-30 horizontal repeats - 1.
inline constexpr uint32_t CPU_STRETCH_VERTICAL_REPEAT_SHIFT = 23;
inline constexpr uint32_t CPU_STRETCH_HORIZONTAL_REPEAT_SHIFT = 27;

// ---- what the resource engine calls in surface management
// The operation word of a render-operation record (RENDER_OP_DESC) that ends a surface's multi-GPU tracking.
inline constexpr uint32_t SURFACE_USE_RENDER_TARGET_CREATED = 0x800000; // RENDER_OP_WHOLE_TARGET

// Frees the engine's snapshot list and its two shared backings.
uint32_t FreeSurfaceSnapshots(HAL_CONTEXT* context);
// Puts back the surface record a multi-GPU flip saved (a private-heap copy of the whole record) when it took
// the surface over, frees the saved copy and clears the surface's pointer to it; nothing without a saved copy.
void RestoreSurfaceSavedImage(HAL_SURFACE* surface);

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

// The statistics block a context counts into: its adapter's, while the statistics are switched on; else null.
SURFACE_SIZE_STATS* AdapterSurfaceSizeStats(const HAL_CONTEXT* context);

// The walk over one resource, for resource creation (add) and destruction (remove): the first surface into
// the record of every kind bit it has, a depth buffer's ZL1 and SL1 companions into 34 and 35, a 0x40
// surface's resampled companion into 32, a texture into 33 (render target) or 36, and 37 (depth); then the
// surface and its depth companions, or else its resampled companion, into 38. Each by its own pool and size.
void AddResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first);
void RemoveResourceSizeStatistics(SURFACE_SIZE_STATS* stats, HAL_SURFACE* first);
