// The surface object of surface management: one HAL_SURFACE per sub-resource (mip level, cube face and
// level, volume, buffer, render target, depth buffer or video surface). It is one zero-filled block of the
// private heap (tag "DTz0"); its fields follow in the order the rest of the driver knows them by. Other
// modules reach it through the attribute interface and the one-field accessors of surface_services.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/surface/vidmem.h"
#include "shared/allocation_data.h"

// The texture binding's record of a surface's last programming, the render-state layer's; the surface keeps it
// and frees it with itself.
struct TEXTURE_UNIT_CACHE;

// The level layout record of a surface ("DTz0"): the layout of the surface turned by a quarter turn, the
// tile-aligned width, and the address the lock view of a shared surface uses.
struct SURFACE_LEVEL_LAYOUT {
    uint32_t TurnedPitch;       // bytes of a row of the surface turned by a quarter turn
    uint32_t AlignedWidth;      // width rounded up to whole tiles
    uint32_t TurnedTilesAcross; // tiles of the turned surface
    uint32_t TurnedTilesDown;
    uint32_t TurnedAlignedHeight; // rows of the turned surface, rounded up to whole tiles
    uint32_t Reserved5;
    uintptr_t LockViewAddress; // seventh word
};

// The plane record of a planar video surface ("DTz0"): up to three planes of {bit count, height, width, pitch}.
inline constexpr uint32_t SURFACE_MAX_PLANES = 3;
struct SURFACE_PLANE {
    uint32_t BitCount;
    uint32_t Height;
    uint32_t Width;
    uint32_t Pitch;
};
struct SURFACE_PLANE_RECORD {
    uint32_t Count;
    SURFACE_PLANE Planes[SURFACE_MAX_PLANES];
};

// ---- kind flags (attribute 1), beyond those of surface_services.h and shared/allocation_data.h
inline constexpr uint32_t SURFACE_KIND_CALLER_MEMORY = 0x1;
inline constexpr uint32_t SURFACE_KIND_OWN_ALIGNMENT_ROW = 0x400;
inline constexpr uint32_t SURFACE_KIND_BLOCKS = SURFACE_KIND_BLOCK4 | SURFACE_KIND_BLOCK8;
inline constexpr uint32_t SURFACE_KIND_STENCIL_L1 = 0x4000;
inline constexpr uint32_t SURFACE_KIND_VIDEO = 0x8000;
inline constexpr uint32_t SURFACE_KIND_SUB_LEVEL = 0x10000;
inline constexpr uint32_t SURFACE_KIND_VOLUME = 0x80000;
inline constexpr uint32_t SURFACE_KIND_CUBE = 0x100000;
inline constexpr uint32_t SURFACE_KIND_HIZ = 0x200000;
inline constexpr uint32_t SURFACE_KIND_AUTO_MIPS = 0x800000;
inline constexpr uint32_t SURFACE_KIND_REFRESH_LINEAR = 0x1000000;
inline constexpr uint32_t SURFACE_KIND_LEVEL_COPY_BUFFERS = 0x2000000;
inline constexpr uint32_t SURFACE_KIND_SUBSTITUTED = 0x8000000;
inline constexpr uint32_t SURFACE_KIND_NO_ALLOCATION = 0x20000000;
inline constexpr uint32_t SURFACE_KIND_CHANGED_SINCE_LINEAR = 0x80000000;

// ---- second flag word (attribute 44)
inline constexpr uint32_t SURFACE_FLAG2_OPAQUE_ALPHA = 0x200; // a format without alpha, kept opaque
inline constexpr uint32_t SURFACE_FLAG2_VIDEO_SCALE = 0x2000;
inline constexpr uint32_t SURFACE_FLAG2_HISTORY_ABANDONED = 0x10000;
inline constexpr uint32_t SURFACE_FLAG2_FORMAT_SHADOW = 0x1000000; // holds a shadow of the requested format
inline constexpr uint32_t SURFACE_FLAG2_VIDEO_EXTRA = 0x4000000;
inline constexpr uint32_t SURFACE_FLAG2_DISCARD_RT = 0x10;
inline constexpr uint32_t SURFACE_FLAG2_TILED_TRANSFER = 0x40000;
inline constexpr uint32_t SURFACE_FLAG2_UNTRACKED_BUFFER = 0x80000; // buffer not tracked as a stream binding
inline constexpr uint32_t SURFACE_FLAG2_DYNAMIC = 0x200000;

// ---- bit word
inline constexpr uint32_t SURFACE_BITS_LOW_BYTE = 0xFF;
inline constexpr uint32_t SURFACE_BITS_COLOR_KEY = 0x30000;
inline constexpr uint32_t SURFACE_BITS_KEY_BIT17 = 0x20000;       // attribute 48
inline constexpr uint32_t SURFACE_BITS_CONTENT_CHANGED = 0x40000; // written since creation
inline constexpr uint32_t SURFACE_BITS_BLT_TARGET = 0x80000;
inline constexpr uint32_t SURFACE_BITS_BIT20 = 0x100000; // attribute 76
inline constexpr uint32_t SURFACE_BITS_LOCK_HINT = 0x200000;
inline constexpr uint32_t SURFACE_BITS_NO_TILED_TRANSFER = 0x400000;
inline constexpr uint32_t SURFACE_BITS_SMALL_LEVEL = 0x800000; // with bit 22: kept out of tiled transfers
inline constexpr uint32_t SURFACE_BITS_SHAPE_SHIFT = 24;       // attribute 41: 2 texture, 3 volume, 4 cube map
inline constexpr uint32_t SURFACE_BITS_SHAPE_MASK = 0x7000000;
inline constexpr uint32_t SURFACE_BITS_VIDEO_FORMAT = 0x8000000; // attribute 53
inline constexpr uint32_t SURFACE_BITS_ROTATION_SHIFT = 8;       // attribute 23
inline constexpr uint32_t SURFACE_BITS_ROTATION_MASK = 0xFF00;

inline constexpr uint32_t SURFACE_SUBRESOURCES = 14;
inline constexpr uint32_t SURFACE_LOCK_VIEW_NONE = 9999;
inline constexpr uint32_t SURFACE_PIXEL_FORMAT_BYTES = 32;

// The pixel format of a surface (the runtime's DDPIXELFORMAT layout).
struct SURFACE_PIXEL_FORMAT {
    uint32_t Size;
    uint32_t Flags; // 0x100000: planar video format
    uint32_t FourCC;
    uint32_t BitCount;
    uint32_t Masks[4];
};
static_assert(sizeof(SURFACE_PIXEL_FORMAT) == SURFACE_PIXEL_FORMAT_BYTES);

// The head of the resource engine's companion record: the companion surface counts only while the present
// word is set. The rest of the record belongs to the resource engine.
struct SURFACE_COMPANION_RECORD {
    uint32_t Present;
    HAL_SURFACE* Surface;
};

// A node of the surface's listener list (the first one is embedded in the surface).
using SURFACE_LISTENER_CALLBACK = uint32_t (*)(HAL_SURFACE* surface, uint32_t event, uint32_t keyA, uint32_t keyB,
                                               void* argument);
struct SURFACE_LISTENER {
    uint32_t KeyA;
    uint32_t KeyB;
    uint32_t Flags; // event mask; 0 ends the list
    SURFACE_LISTENER_CALLBACK Callback;
    SURFACE_LISTENER* Next;
};

// The embedded video plane record: blit flags in the first word, then the two plane pitches of format 2059.
struct SURFACE_VIDEO_PLANE {
    uint32_t BltFlags;
    uint32_t PlanePitch[2];
    // The last background fill of a video-process blit into the surface (valid with BltFlags bit 7).
    uint32_t FillValue;
    int32_t FillRect[4];
};

// Words of a buffer's record (vertex and index buffers only), by their 1-based number.
inline constexpr uint32_t SURFACE_BUFFER_RECORD_WORDS = 36;

struct HAL_SURFACE {
    uint32_t Pool;                                      // 1; attribute 54
    uint32_t State;                                     // 2; bit 1 created, bit 0 buffer locked in local memory
    uint32_t Size;                                      // 3; attribute 79: bytes of the memory block
    uint32_t KindFlags;                                 // 4; attribute 1
    uint32_t Flags2;                                    // 5; attribute 44
    uint32_t Flags3;                                    // 6; attribute 99
    uint32_t Format;                                    // 7; attributes 35 and 77: internal surface format code
    uint32_t SurfaceId;                                 // 8; attribute 28: bit of the resource engine's surface set
    uint32_t OwnerId;                                   // 9
    VIDMEM_ALLOCATION Allocation;                       // 10; pointer attribute 'e'
    VIDMEM_ALLOCATION* CurrentAllocation;               // 11; pointer attributes '4' and 'f'
    uint32_t Alignment;                                 // 12; attribute 85
    uintptr_t AllocationAddress;                        // 13: address A of the allocation record
    void* CpuAddress;                                   // 14; pointer attribute '&'
    uintptr_t AlignedAddress;                           // 15; attribute 8 (low 32 bits): second CPU address
    HAL_SURFACE* LinearShadow;                          // 16; pointer attribute '$'
    SURFACE_COMPANION_RECORD* Companion;                // 17; pointer attribute '+' reaches its surface
    SURFACE_PIXEL_FORMAT PixelFormat;                   // 18; pointer attribute '"'
    uint32_t LockFlags;                                 // 19; attribute 29
    uint32_t Attribute70;                               // 20
    uint32_t Bits;                                      // 21: bit word
    uint32_t Bits2;                                     // 22: bit 0 attribute 74; bits 0 and 1 depth companions
    uint32_t Width, Height, Depth;                      // 23; attributes 6, 7, 15
    uint32_t Pitch;                                     // 24; attribute 16
    uint32_t AlignedWidth, AlignedHeight, AlignedDepth; // 25; attributes 9, 10, 78
    uint32_t AlignedPitch;                              // 26; attributes 22 and 84
    uint32_t BitsPerPixel, BytesPerPixel;               // 27; attributes 12, 13
    uint32_t TilesAcross, TilesDown;                    // 28; attributes 73, 75
    uint32_t ColorKeyLow, ColorKeyHigh;                 // 29; attributes 4, 5
    uint32_t DepthMask;                                 // 30; attribute 50
    uint32_t LockCount;                                 // 31: nested locks
    uint32_t AllocationLockCount;                       //     LockSurfaceAllocation
    uint32_t LockViewSlot;                              //     attribute 49
    void* LockBase;                                     //     CPU address of the locked allocation
    int32_t LockRect[4];                                //     left, top, right, bottom
    HAL_SURFACE* Resampled;                             // 32; pointer attribute '''
    uint32_t ResampledRefCount;                         //     of a resampled companion: the surfaces that hold it
    uint32_t PendingLock;       //     set while the overlay shows the surface; the next lock clears it
    uint32_t Attribute27;       // 33
    uint32_t Log2AlignedWidth;  //     attribute 3
    uint32_t Log2AlignedHeight; //     attribute 69
    uint32_t Log2AlignedDepth;
    HAL_SURFACE* FaceFirst; // 34; pointer attribute '('
    uint32_t LevelCount;    //     attribute 2
    uint32_t LevelIndex;    //     attribute 17
    uint32_t FaceIndex;
    HAL_SURFACE* NextLevel;
    HAL_SURFACE* PreviousLevel;
    uint32_t CopyBufferValid; // 35; attribute 67
    uint32_t CopyBufferSize;  //     attribute 65
    uint32_t CopyBufferPresent;
    void* CopyBuffer;               //     pointer attribute 'B'
    uint32_t* BufferRecord;         // 36: SURFACE_BUFFER_RECORD_WORDS words, buffers only
    SURFACE_LISTENER FirstListener; // 37
    HAL_SURFACE* NextAttachment;    // 38; pointer attribute 'b'
    HAL_SURFACE* PreviousAttachment;
    void* PlaneRecord;              // 39
    SURFACE_VIDEO_PLANE VideoPlane; // 40; pointer attribute '@'
    void* LegacyRecord;             // 41
    uint32_t Caps2, Caps3, Caps4, Caps;
    HAL_SURFACE* SubResources[SURFACE_SUBRESOURCES]; // 42
    HAL_SURFACE* HizCompanion;                       // 43; pointer attributes '%' and 'G'
    HAL_SURFACE* StencilCompanion;
    HAL_SURFACE* ByteCompanion;
    uintptr_t LegacyHandle;
    void* PaddingBuffer;
    HAL_CONTEXT* Owner; // 44
    uint32_t ClonePending;
    HAL_SURFACE* Clone;
    SURFACE_LEVEL_LAYOUT* LevelLayout; // 45
    uint32_t Attribute51;              // 46
    HAL_SURFACE* DeferredNext;         //     pointer attribute 'D'
    HAL_SURFACE* SecondFormat;
    uint16_t DeferredMark;
    void* MovedCallerAddress; // 47
    HAL_SURFACE* FormatShadow;
    void* OperationHistory;
    uint32_t ResourceHandle;       // 48; attribute 55
    uint32_t AllocationHandle;     //     attribute 56
    uint32_t KernelResourceHandle; //     attribute 57
    uint32_t LevelOffset;          //     bytes of this level inside the chain's memory
    HAL_SURFACE* Dependent;        // 49; pointer attribute 'H'
    HAL_SURFACE* IndexReplica;
    uint32_t Finished;   //     attribute 96
    void* StoredPointer; //     pointer attribute 'a'
    void* FreedBlock;    // 50
    uint32_t GpuWord;
    // Multi-GPU ownership: bits 28 to 31 the GPUs that last rendered the whole surface, bits 24 to 27 the GPU
    // mask of the ring packet pending under GPU-word bit 23; the packet (per-GPU fence values) and the stamp
    // word copied from the rendering context.
    uint32_t OwnerWord;
    uint32_t RingPacket[4];
    uint32_t RingStamp;
    void* SavedImage;        // 51
    uint32_t SyncWord;       // SURFACE_SYNC_PENDING_GPU: a buffer not yet made current on every GPU
    HAL_PALETTE* Palette;    // a texture's palette
    uint32_t BlockMember;    // 1: a surface of a one-block chain skeleton (the block goes with its first surface)
    uint32_t SplitWord;      // two GPUs draw it: bits 0-15 the first row of the second GPU, bit 22 no split
    uint32_t RotatedStorage; // non-zero: stored turned by its rotation code (kind-8 contexts' targets)
    // A depth surface's compression and depth-feature words (SURFACE_DEPTH_* says which are in use).
    uint32_t DepthWordsInUse;
    uint32_t CompressionWord;
    uint32_t DepthFeatureWord;

    // The whole-surface stencil record: 1 while all of the stencil holds StencilValue (the last full clear).
    uint32_t StencilKnown;
    uint32_t StencilValue;
    // A depth surface's fast-clear state (second flag word bits 0x20, 0x40, 0x80): the packed depth-stencil value
    // of a fast clear, the colour of a deferred clear and the partner of the deferred pair (render target and
    // depth surface point at each other).
    uint32_t FastClearValue;
    uint32_t DeferredColor;
    HAL_SURFACE* ClearPartner;

    // The texture binding's record of its last programming (TEXTURE_UNIT_CACHE) and the stage it was last
    // bound to.
    TEXTURE_UNIT_CACHE* TextureUnitCache;
    uint32_t RecordedStage;
    // Set to 1 by the per-application draw skip when it drops a draw that samples this texture at stage 0.
    uint8_t DropMark;
    // Two GPUs: the context stamp of the surface's last recorded use as a render target, and the adapter stamp
    // the other GPU waits for before it reads the surface.
    uint32_t UseStamp;
    uint32_t SyncStamp;
    // The auxiliary record: the mark a draw's preparation clears on every bound texture and render target, and
    // the GPUs that have drawn into the surface as a render target.
    uint32_t DrawMark;
    uint32_t GpuUseWord;
    // Copies from a primary or back buffer into this texture since it was last bound (at most 8).
    uint8_t ScreenCopyCount;

    // A decode target used as a reference: the intensity compensation that pictures predicting from it apply
    // (flag, then the scale and shift words of that picture's parameters). The decode programs read them.
    uint32_t IntensityCompensation;
    uint32_t IntensityScale;
    uint32_t IntensityShift;
    // Per GPU the fence value a copy between GPUs waits for (GPU-word bits 28 to 31 say which are outstanding);
    // the first is also the adapter marker's value while GPU-word bit 24 is set.
    uint32_t GpuFence[4];
    // Decode targets: the reference-adjusted flag (SURFACE_DECODE_REFERENCE_ADJUSTED) and the needs-preparation
    // word (set when the picture is decoded, cleared once its reference copy pass ran).
    uint32_t DecodeFlags;
    uint32_t NeedsPreparation;
};
inline constexpr uint32_t SURFACE_DECODE_REFERENCE_ADJUSTED = 0x1;

// The palette of palettised textures (one "DTz0" block): the entries in the hardware's 16-bit layout live in a
// 1,024-byte video-memory allocation; the converted values are kept here as well.
inline constexpr uint32_t PALETTE_ENTRIES = 256;
inline constexpr uint32_t PALETTE_MEMORY_BYTES = 1024;
inline constexpr uint32_t PALETTE_FLAG_CREATED = 0x10;
inline constexpr uint32_t PALETTE_FLAG_UPDATED = 0x20;
inline constexpr uint32_t PALETTE_FLAG_FORMAT_CHANGED = 0x40;
inline constexpr uint32_t PALETTE_FLAG_CURRENT = 0x100; // cleared by every update and format change
struct HAL_PALETTE {
    uint32_t Flags;        // PALETTE_FLAG_*
    uint32_t EntryFormat;  // internal format code of a hardware entry
    uint32_t Placement;    // SURFACE_POOL_LOCAL or SURFACE_POOL_NONLOCAL: where the memory was placed
    uint16_t EntriesInUse; // end of the highest range ever written; never decreases
    uint16_t Unused;
    VIDMEM_ALLOCATION Allocation;
    uintptr_t AllocationAddress; // the allocation record's first word
    uint8_t* CpuAddress;         // the palette memory; null while the allocation gives no CPU address
    uintptr_t AlignedOffset;
    uint32_t Converted[PALETTE_ENTRIES]; // the hardware value last written for each index
    uint32_t Zero;
};
static_assert(sizeof(void*) != 4 || sizeof(HAL_PALETTE) == 1116);
static_assert(sizeof(void*) != 4 || offsetof(HAL_PALETTE, Converted) == 88);

struct ENGINE_SNAPSHOT_BACKING;
// A render-target snapshot ("DTz "): the image of a swap candidate's surface object as it was at creation, and
// the substitute in local memory that the surface object describes while it is substituted. The snapshots of a
// device form a list held by its resource engine (new ones at the tail).
struct SURFACE_SNAPSHOT {
    SURFACE_SNAPSHOT* Next;
    SURFACE_SNAPSHOT* Previous;
    HAL_SURFACE* Surface;
    uint32_t Word;
    HAL_SURFACE Image;
    HAL_SURFACE* Substitute; // null while not substituted
    HAL_CONTEXT* Owner;      // the device the surface belongs to
};
// Snapshot functions beside those of surface_services.h: the copy of a substitute back into its surface (0, 4
// when the copy fails), the substitute's creation (the creation's error, else 0), the snapshot of a surface and
// the backing slot of its kind.
inline constexpr uint32_t SNAPSHOT_OWN_MEMORY = 0x2; // options: the substitute gets local memory of its own
inline constexpr uint32_t SNAPSHOT_NO_MEMORY = 0x10; // options: the substitute gets no memory (the backing's)
uint32_t CopySnapshotContent(HAL_CONTEXT* hal, SURFACE_SNAPSHOT* snapshot);
uint32_t CreateSnapshotSubstitute(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t options, HAL_SURFACE** holder);
SURFACE_SNAPSHOT* FindSurfaceSnapshot(HAL_CONTEXT* hal, const HAL_SURFACE* surface);
ENGINE_SNAPSHOT_BACKING* SelectSnapshotSlot(HAL_CONTEXT* hal, const HAL_SURFACE* surface);

// ---- layout functions
uint32_t IsPowerOfTwo(uint32_t v);
int32_t CeilLog2(uint32_t v); // -1 for 0

// Byte offset of texel (x, y, z). Tiled layouts (flag 0x2) go to the resource engine's slot 30 with every
// argument; linear layouts are addressed here (block formats in 4 x 4 blocks, volumes by slice).
uint32_t GetSurfaceTexelAddress(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t format, uint32_t pitch,
                                uint32_t rowsPerSlice, uint32_t x, uint32_t y, uint32_t z, uint32_t log2TileWidth,
                                uint32_t log2TileHeight, uint32_t log2Width, uint32_t log2Height, uint32_t tilesAcross,
                                uint32_t tilesDown, uint32_t layoutFlags);
// The address of texel (x, y, z) with the surface's full layout.
uint32_t ComputeSurfaceLayout(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t z);

// ---- the resource engine's surface bit set
uint32_t SetSurfaceBit(RESOURCE_ENGINE* engine, uint32_t bit); // 0, 3 out of memory
bool TestSurfaceBit(const RESOURCE_ENGINE* engine, uint32_t bit);
uint32_t ClearSurfaceBit(RESOURCE_ENGINE* engine, uint32_t bit); // 0, 4 out of range
uint32_t ClearSurfaceBitSet(RESOURCE_ENGINE* engine);            // 0, 1 without an array
