// Lock and unlock inside surface management: the CPU views of a surface (its own memory, a lock view of a tiled
// surface, a linear copy, the block-format copy, the buffer mapping), the transfers between a surface and system
// memory, and the copies and blits the lock paths use. HalLock, HalUnlock and the operations other modules call
// are declared in surface_services.h.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/hal_surface.h"

struct ENGINE_CONVERT_REQUEST;

// ---- words of the surface the lock paths keep
inline constexpr uint32_t SURFACE_STATE_BUFFER_LOCKED = 0x1;       // state word: a local buffer is locked
inline constexpr uint32_t SURFACE_STATE_CONVERTING = 0x2;          // state word: a companion conversion runs
inline constexpr uint32_t SURFACE_FLAG2_ADDRESS_GIVEN = 0x4;       // second flag word: a texture lock gave its address
inline constexpr uint32_t SURFACE_FLAG2_RESAMPLED_STALE = 0x2;     // second flag word: resampled companion written
inline constexpr uint32_t SURFACE_FLAG2_VIDEO_CONTENT = 0x8000000; // second flag word: holds a video format
inline constexpr uint32_t SURFACE_FLAG2_COMPANION_STALE = 0x80000000; // second-format companion out of date
inline constexpr uint32_t SURFACE_BITS_VIDEO_CONTENT = 0x8000000;     // bit word: holds a video format
inline constexpr uint32_t SURFACE_BITS_FORMAT_BLT = 0x400000;         // bit word: copies go through slots 19, 20
inline constexpr uint32_t SURFACE_FLAG3_FRONT = 0x100;                // third flag word: the surface shown
inline constexpr uint32_t SURFACE_FLAG3_DIRECT = 0x100;               // third flag word: a direct surface
inline constexpr uint32_t SURFACE_FLAG3_NONLOCAL_VIEW = 0x800;        // third flag word: CPU view of non-local memory
inline constexpr uint32_t SURFACE_CAPS_DIRECT = 0x10;                 // caps word of a direct surface
inline constexpr uint32_t SURFACE_KIND_POOL_VIEW = 0x40000;           // kind: exposes its CPU address as it is

// ---- the GPU word of multi-GPU adapters
inline constexpr uint32_t GPU_WORD_LOW_MASK = 0xFFFF;
inline constexpr uint32_t GPU_WORD_VALID_SHIFT = 16; // bits 16 to 19: per-GPU validity
inline constexpr uint32_t GPU_WORD_VALID_MASK = 0xF0000;
inline constexpr uint32_t GPU_WORD_VALID_OTHER = 0xE0000;    // bits 17 to 19
inline constexpr uint32_t GPU_WORD_SPLIT = 0x100000;         // bit 20
inline constexpr uint32_t GPU_WORD_REFRESH_FIRST = 0x400000; // bit 22
inline constexpr uint32_t GPU_WORD_RING_PENDING = 0x800000;  // bit 23
inline constexpr uint32_t GPU_WORD_LISTENERS = 0x4000000;    // bit 26
inline constexpr uint32_t MULTI_GPU_SYNC_BIT16 = 0x10000;

// ---- the CPU-copy paths of other surface operations
// Each answers 0 on success, 2 when the path is not available (HalSurfaceBlt, FillOpaqueAlpha and
// GetOpaqueFormatKey, which the resource engine calls too, are in surface_services.h).
uint32_t HalTextureBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t HalFormatBlt(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t FillOpaqueAlphaWhole(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// The tiled transfer and the scaled copy of the CPU copy paths.
uint32_t TiledTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t ScaledCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, float scaleX, float scaleY);

// ---- lock paths (surface_lock.cpp)
// 1 when a texture can be locked through a lock view (tiled textures in local memory of tileable formats).
bool IsTileLockable(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// 1 when the rectangle satisfies 0 <= left < right <= width and 0 <= top < bottom <= height; null is whole.
bool IsLockRectInside(const HAL_SURFACE* surface, const RECT* rect);
// The byte offset of the rectangle's first texel in memory of the given pitch (whole 4 x 4 blocks for block
// formats, where the pitch is that of a row of blocks).
uintptr_t LockRectOffset(const HAL_SURFACE* surface, const RECT* rect, uint32_t pitch);
// Bytes of a row of 4 x 4 blocks of a block-format surface (0 for other formats).
uint32_t BlockRowPitch(const HAL_SURFACE* surface);
// The pitch the lock hands out with a surface: its aligned pitch, or the block-row pitch of block formats.
uint32_t LockPitch(const HAL_SURFACE* surface);
uint32_t LockTiledSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, uintptr_t processAddress, const RECT* rect,
                          void** outAddress);
uint32_t LockThroughLinearCopy(HAL_CONTEXT* hal, HAL_SURFACE* surface, const RECT* rect, void** outAddress);
uint32_t UnlockLinearCopy(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t HalTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t CpuTransfer(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t DownloadTiledRect(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t level, const RECT* rect, void* buffer,
                           uint32_t bufferFormat, uint32_t extra1, uint32_t extra2);
// The multi-GPU broadcast after the last release of a lock. With ringAfterLoop the pending ring packet is
// written once after the copies, from ringSurface (the first surface of a texture's face), else after each copy.
void BroadcastSurfaceToGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface, bool ringAfterLoop = false,
                            HAL_SURFACE* ringSurface = nullptr);
// Writes the surface's pending ring packet (GPU-word bit 23) with WriteDirectRing and clears bit 23 and the
// per-GPU validity bits 16 to 19; nothing when none is pending.
void WritePendingRingPacket(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// Releases the adapter's shared-surface table entry at the surface's lock view slot, when there is one: the
// hardware layer's release, then the entry is freed and cleared.
void ReleaseSharedSurfaceSlot(HAL_CONTEXT* hal, HAL_SURFACE* surface);
inline constexpr uint32_t SURFACE_OWNER_RING_COUNT_SHIFT = 24; // owner word bits 24 to 27
inline constexpr uint32_t SURFACE_OWNER_RING_COUNT_MASK = 0xF;

// ---- lock address and engine forwarding (surface_lock_address.cpp)
uint32_t ComputeLockAddress(HAL_CONTEXT* hal, HAL_SURFACE* surface, uintptr_t handle, const RECT* rect,
                            void** outAddress);
uint32_t CpuStretchCopy(HAL_CONTEXT* hal, BLT_REQUEST* request);
// Links two surfaces of an attachment chain both ways: 0; 1 for a null surface, a null next or a surface
// linked to itself.
uint32_t LinkAttachmentPair(HAL_SURFACE* surface, HAL_SURFACE* next);
// Bytes of a tiled surface: the engine's tiled pitch of the width times the height rounded up to the format's
// tile rows. 0; 1 without out word or pitch slot, or for a size beyond 32 bits (out 0).
uint32_t ComputeTiledBufferSize(HAL_CONTEXT* hal, uint32_t width, uint32_t height, uint32_t format, uint32_t* out);
uint32_t GetSurfaceObjectSize(); // bytes of a surface object
// The engine's conversion between a CPU buffer and an indirect surface (slot 53), on chip families 1 and 2; 2 on
// the others.
uint32_t HalEngineConvertBlt(HAL_CONTEXT* hal, BLT_REQUEST* request, ENGINE_CONVERT_REQUEST* convert);
// The CPU copy map of a pair of buffers (request Source read, Target written): the written buffer is mapped
// unless it is local, the read buffer unless it is local without a runtime allocation or address; an unmapped
// target is stood in for by the resource engine's zeroed scratch area (written-byte mask, then the copy), kept
// and grown by the engine. CpuCopyRect ends it. 0; 1 for a request without its buffers; 3 out of memory; or
// the error of a mapping (nothing left mapped).
uint32_t PrepareBufferCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map);

// ---- the adapter's mapped ranges (surface_mapped_ranges.cpp): video memory translated into the process for
// the lock forms that pass a process handle. A handle of SURFACE_HANDLE_PER_OWNER (with placement bit
// PLACEMENT_BUFFER_PAGE_ALIGN) asks for the owner's own mapping of the buffer; any other non-zero handle names
// the mapped address of an existing range.
inline constexpr uintptr_t SURFACE_HANDLE_PER_OWNER = ~uintptr_t{0};
struct MAPPED_RANGE {
    void* MappedAddress;      // where the process sees the range; the key of a lookup by handle
    uintptr_t AlignedAddress; // the buffer's address in the segment
    uint32_t Size;            // bytes translated
    uint32_t OwnerId;
    uint32_t RefCount;
    uint32_t Released; // 1: its translation could not be released; never handed out again
    uint32_t Kind;     // the kind of the device that made it
    MAPPED_RANGE* Next;
};
// The range of the handle (its mapped address); with skipKind8 not one made by a kind-8 device; null when none.
MAPPED_RANGE* FindMappedRangeByHandle(HAL_CONTEXT* hal, uintptr_t handle, uint32_t skipKind8);
// The range of (owner, buffer address) that is not released, or null.
MAPPED_RANGE* FindMappedRange(HAL_CONTEXT* hal, uint32_t owner, uintptr_t address);
MAPPED_RANGE* FindMappedRangeByOwner(HAL_CONTEXT* hal, uint32_t owner);
MAPPED_RANGE* FindMappedRangeByKey(HAL_CONTEXT* hal, uint32_t owner, uintptr_t key);
// At the head of the list: 0; 1 without adapter or node.
uint32_t InsertMappedRange(HAL_CONTEXT* hal, MAPPED_RANGE* node);
// Unlinks and frees the node: 0; 7 while more than one lock shares it; 1 for a node not on the list.
uint32_t RemoveMappedRange(HAL_CONTEXT* hal, MAPPED_RANGE* node);
// Releases the translation of every range of the owner that at most one lock holds and frees it (a range
// whose release fails stays, marked released); the number freed.
uint32_t ReleaseOwnerMappedRanges(HAL_CONTEXT* hal, uint32_t owner, void* argument);
// The owner's range of the surface's memory, counted once more, or made and translated: 0; 1 when the range
// cannot be translated; 3 out of memory. UnmapBufferRange counts it once less (not below 0).
uint32_t MapBufferRange(HAL_CONTEXT* hal, HAL_SURFACE* surface, MAPPED_RANGE** out);
void UnmapBufferRange(HAL_CONTEXT* hal, const HAL_SURFACE* surface);

// ---- buffers (surface_buffer_map.cpp)
uint32_t MapBufferForCpu(HAL_CONTEXT* hal, HAL_SURFACE* surface, void** outAddress, uintptr_t handle);
uint32_t UnmapBufferForCpu(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t CreateReplicationBuffer(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t size);
// Words of a buffer's record (0-based) the lock and the index replication keep.
inline constexpr uint32_t BUFFER_RECORD_PROCESS_ADDRESS = 16;
inline constexpr uint32_t BUFFER_RECORD_REPLICA_COUNT = 20;
inline constexpr uint32_t BUFFER_RECORD_REPLICA_WORDS = 21;
inline constexpr uint32_t BUFFER_RECORD_REPLICA_OFFSET = 22;
