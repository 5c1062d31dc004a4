// What the device front end, the draw module and the hardware layer call in surface management. The surface
// record itself stays private to that module: the few fields the callers touch directly have one-field
// accessors. The records the module lays out (creation info, allocation data, blit request) are declared
// here only by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "shared/surface_kind_flags.h"

struct HAL_SURFACE;
struct HAL_PALETTE;
struct SURFACE_CREATE_INFO;
struct MULTISAMPLE_DESC;
struct UMD_ALLOCATION_DATA;
struct VIDMEM_ALLOCATION;
struct VIDMEM_REQUEST;
struct BLT_REQUEST;
struct SURFACE_LOCK_REQUEST;
struct SURFACE_OPERATION;
struct FLIP_REQUEST;
struct CONTEXT_3D;

// ---- the render-operation record: what the device announces to surface management for each rendering
// operation (a clear, a target's creation or release, a read, a draw that writes depth), zeroed by its builder
// and handed to TrackSurfaceUse, which passes it on to the resource engine's clear slot (a clear request is one
// of these). Ninety 32-bit words on the target; word n is at byte 4 (n - 1).
inline constexpr uint32_t RENDER_OP_DESC_WORDS = 90;
inline constexpr uint32_t RENDER_OP_TARGET_SLOTS = 8;
inline constexpr uint32_t RENDER_OP_TARGETS = 0x1;           // the render targets take part
inline constexpr uint32_t RENDER_OP_DEPTH = 0x2;             // the depth-stencil surface takes part (depth)
inline constexpr uint32_t RENDER_OP_STENCIL = 0x4;           // (stencil)
inline constexpr uint32_t RENDER_OP_WHOLE_TARGET = 0x800000; // bit 23: the whole render target is rewritten
inline constexpr uint32_t RENDER_OP_RECORD = 0x8000000;      // bit 27: recorded in the surface histories
struct RENDER_OP_DESC {
    uint32_t Flags;                                 // word 1
    uint32_t Word2;                                 // word 2
    uint32_t FillValues[RENDER_OP_TARGET_SLOTS][4]; // words 3-34: the colour converted to each target's format
    uint32_t WriteMasks[RENDER_OP_TARGET_SLOTS][4]; // words 35-66: all ones when the targets are written
    HAL_SURFACE* Targets[RENDER_OP_TARGET_SLOTS];   // words 67-74: the render targets
    // Words 75 and 76, computed by the engine's clear; the Clear entry leaves the first 0 and puts the
    // render-target count in the second.
    uint32_t PackedDepthStencil;
    uint32_t DepthStencilMask;
    uint32_t Words77To78[2];
    HAL_SURFACE* DepthStencil; // word 79
    uint32_t Color;            // word 80: the application's ARGB colour
    float Depth;               // word 81
    uint32_t Stencil;          // word 82
    CONTEXT_3D* Context3D;     // word 83: the 3D context the operation belongs to (else the current one)
    uint32_t Words84To85[2];
    uint32_t Word86; // cleared by one application's adjustment
    uint32_t Word87;
    CONTEXT3D_RECT* Rect; // word 88: left, top, right, bottom (right and bottom exclusive), or null
    uint32_t Words89To90[2];
};
static_assert(sizeof(void*) != 4 || offsetof(RENDER_OP_DESC, WriteMasks) == 4 * (35 - 1));
static_assert(sizeof(void*) != 4 || offsetof(RENDER_OP_DESC, Targets) == 4 * (67 - 1));
static_assert(sizeof(void*) != 4 || offsetof(RENDER_OP_DESC, DepthStencil) == 4 * (79 - 1));
static_assert(sizeof(void*) != 4 || offsetof(RENDER_OP_DESC, Word86) == 4 * (86 - 1));
static_assert(sizeof(void*) != 4 || offsetof(RENDER_OP_DESC, Rect) == 4 * (88 - 1));
static_assert(sizeof(void*) != 4 || sizeof(RENDER_OP_DESC) == 4 * RENDER_OP_DESC_WORDS);

// ---- kind flags (GetSurfaceAttribute id 1); the ones the miniport reads are in shared/surface_kind_flags.h
inline constexpr uint32_t SURFACE_KIND_TEXTURE = 0x20;
inline constexpr uint32_t SURFACE_KIND_RESAMPLED = 0x40; // render target with a resampled companion
inline constexpr uint32_t SURFACE_KIND_DEPTH_BUFFER = 0x200;
inline constexpr uint32_t SURFACE_KIND_BLT_TARGET = 0x100000;
inline constexpr uint32_t SURFACE_KIND_UNLOCK_EXEMPT = 0x600000;
inline constexpr uint32_t SURFACE_KIND_SWAP_CANDIDATE = 0x4000000;

// ---- blit flags
inline constexpr uint32_t BLT_FLAG_SOURCE_KEY = 0x2;
inline constexpr uint32_t BLT_FLAG_DEST_KEY = 0x4;
inline constexpr uint32_t BLT_FLAG_PLAIN_COPY = 0x40;
inline constexpr uint32_t BLT_FLAG_FILL = 0x80;
inline constexpr uint32_t BLT_FLAG_GENERAL_COPY = 0x100;
inline constexpr uint32_t BLT_FLAG_VOLUME_LEVEL_COPY = 0x2000;
inline constexpr uint32_t BLT_FLAG_TEXTURE_COPY = 0x2200;
inline constexpr uint32_t BLT_FLAG_EIGHT_PHASE_FILTER = 0x400000; // the request's filter words select a phase
// The video modes of the 3D blit: every video copy carries BLT_FLAG_GENERAL_COPY with these bits.
inline constexpr uint32_t BLT_FLAG_EVEN_FIELD = 0x8;             // show the even field
inline constexpr uint32_t BLT_FLAG_ODD_FIELD = 0x10;             // show the odd field
inline constexpr uint32_t BLT_FLAG_BOB = 0x20;                   // build the missing lines of the field shown
inline constexpr uint32_t BLT_FLAG_COLOR_ENHANCE = 0x1000;       // apply the colour-enhancement settings
inline constexpr uint32_t BLT_FLAG_COLOR_ENHANCE_COPY = 0x1100;  // colour-enhance copy
inline constexpr uint32_t BLT_FLAG_THREE_FIELD = 0x40000;        // blend with the previous picture (MoreSources)
inline constexpr uint32_t BLT_FLAG_SUBSTREAM_BLEND = 0x10000100; // blend a sub-stream over the destination
inline constexpr uint32_t BLT_FLAG_COMPANION_COPY = 0x40000100;  // copy a surface's companion into it
// The fill of a video blit: BLT_FLAG_FILL in the first word, this in the second, the value in Source.
inline constexpr uint32_t BLT_FLAG2_VIDEO_FILL = 0x10;
inline constexpr uint32_t BLT_FLAG2_ASPECT = 0x20;          // the cinematic update's aspect flag
inline constexpr uint32_t BLT_FLAG2_DEBLOCKED = 0x100;      // deblocked copy of the decode refresh
inline constexpr uint32_t BLT_FLAG2_TONAL = 0x400;          // tonal adjustment
inline constexpr uint32_t BLT_FLAG2_WEAVE_LARGE = 0x4000;   // weave with the previous picture, large pictures
inline constexpr uint32_t BLT_FLAG2_WEAVE_CADENCE = 0x8000; // weave by the recognised film cadence
// The filter byte (LinearFilter) of a scaling pass.
inline constexpr uint8_t BLT_FILTER_SCALE = 2;

// ---- the fields read directly
uint32_t HalSurfaceAllocationHandle(const HAL_SURFACE* surface);
uint32_t HalSurfaceLockCount(const HAL_SURFACE* surface);
void SetHalSurfaceLockCount(HAL_SURFACE* surface, uint32_t count);
uint32_t HalSurfaceKindFlags(const HAL_SURFACE* surface);
uint32_t HalSurfacePendingLock(const HAL_SURFACE* surface);
void SetHalSurfacePendingLock(HAL_SURFACE* surface, uint32_t word);
HAL_SURFACE* HalSurfaceResampledCompanion(const HAL_SURFACE* surface);
void SetHalSurfaceResampledCompanion(HAL_SURFACE* surface, HAL_SURFACE* companion);
uint32_t HalSurfaceResampledRefCount(const HAL_SURFACE* companion); // references of a resampled companion
void SetHalSurfaceResampledRefCount(HAL_SURFACE* companion, uint32_t count);
uint32_t HalSurfaceSizeBytes(const HAL_SURFACE* surface);
HAL_SURFACE* HalSurfaceZL1Companion(const HAL_SURFACE* surface); // of a ZL1 companion: its SL1 companion
// The whole-surface stencil record of a depth surface: 1 and the value while all of its stencil holds one value.
uint32_t HalSurfaceStencilKnown(const HAL_SURFACE* surface, uint32_t* value);
void SetHalSurfaceStencilKnown(HAL_SURFACE* surface, uint32_t known, uint32_t value);
// Fields the 3D engine's validation and emission read and write.
uint32_t HalSurfaceAllocationOffset(const HAL_SURFACE* surface); // offset inside its allocation, for references
void SetHalSurfaceKindFlags(HAL_SURFACE* surface, uint32_t flags);
uint32_t HalSurfaceFlagWord(const HAL_SURFACE* surface); // the state word (attribute 44)
void SetHalSurfaceFlagWord(HAL_SURFACE* surface, uint32_t word);
uint32_t HalSurfaceWidth(const HAL_SURFACE* surface);
uint32_t HalSurfaceHeight(const HAL_SURFACE* surface);
// The split word of a target two GPUs draw: bits 0-15 the first row the second GPU draws, bit 22 no split.
inline constexpr uint32_t SURFACE_SPLIT_ROW_MASK = 0xFFFF;
inline constexpr uint32_t SURFACE_SPLIT_NONE = 0x400000;
uint32_t HalSurfaceSplitWord(const HAL_SURFACE* surface);
// Non-zero when the surface is stored turned by its rotation code (0 for null).
uint32_t HalSurfaceRotatedStorage(const HAL_SURFACE* surface);
// A depth surface's compression word (0x2884) and depth-feature word (0x2068): 1 and the word while the
// surface has it in use, else 0.
inline constexpr uint32_t SURFACE_DEPTH_FEATURE = 0x20;     // the depth-feature word is in use
inline constexpr uint32_t SURFACE_DEPTH_COMPRESSION = 0x40; // the compression word is in use
uint32_t HalSurfaceDepthCompression(const HAL_SURFACE* surface, uint32_t* word);
uint32_t HalSurfaceDepthFeature(const HAL_SURFACE* surface, uint32_t* word);
uint32_t HalSurfaceFormatCode(const HAL_SURFACE* surface);    // internal format code
uint32_t HalSurfaceFirstDword(const HAL_SURFACE* surface);    // first dword of its locked contents, 0 unknown
HAL_SURFACE* HalSurfaceCompanion(const HAL_SURFACE* surface); // the companion a 2D preparation takes
// Fields the per-application draw hooks read: the depth (1 for flat surfaces), the coordinate dimensions (3 for
// volumes and cube maps, else 2; 0 for none), and the processor address of the contents with the bytes that may
// be read there: null with 0 bytes while the contents are not readable (memory of the runtime that is neither
// locked nor mapped, a surface that is never mapped, or no address).
uint32_t HalSurfaceDepth(const HAL_SURFACE* surface);
uint32_t HalSurfaceDimensionCount(const HAL_SURFACE* surface);
const void* HalSurfaceReadableContents(const HAL_SURFACE* surface, uint32_t* bytes);
// The sync word of a vertex or index buffer: bit 0 (SURFACE_SYNC_PENDING_GPU) asks for SyncBufferAcrossGpus
// before the buffer is bound; the binder clears it.
inline constexpr uint32_t SURFACE_SYNC_PENDING_GPU = 0x1;
uint32_t HalSurfaceSyncWord(const HAL_SURFACE* surface);
void SetHalSurfaceSyncWord(HAL_SURFACE* surface, uint32_t word);
uint32_t SurfaceCreateKindFlags(const SURFACE_CREATE_INFO* info);
void SetSurfaceCreateKindFlags(SURFACE_CREATE_INFO* info, uint32_t flags);
uint32_t SurfaceCreateWidth(const SURFACE_CREATE_INFO* info);
uint32_t SurfaceCreateHeight(const SURFACE_CREATE_INFO* info);
uint32_t SurfaceCreateLevelCount(const SURFACE_CREATE_INFO* info);
uint32_t SurfaceCreateFormat(const SURFACE_CREATE_INFO* info);
void SetSurfaceCreatePool(SURFACE_CREATE_INFO* info, uint32_t pool);

// ---- records passed by the callers
// A blit request: thirty words on the target, zero-filled by every builder before it sets the fields it needs.
struct BLT_REQUEST {
    HAL_SURFACE* Source;    // 1: a fill puts its value here instead (BltFillValue); ignored with BLT_FLAG_FILL
    uint32_t FillHigh[3];   // 2-4: words 1 to 3 of a fill value of 64 or 128 bits per pixel
    const RECT* SourceRect; // 5: RECT, or a box {l, t, r, b, front, back} between volumes; null: whole source
    uint32_t Zero6;
    uint32_t FillMask[4];        // 7-10: per fill-value word, the destination bits a fill or masked copy changes
    HAL_SURFACE* Target;         // 11
    HAL_SURFACE* MoreSources[3]; // 12-14: further sources of the multi-source passes of the 3D blit
    const RECT* TargetRect;      // 15: null: the whole destination
    const void* SourceMemory;    // 16: first source byte of a system-memory image; a transfer's address
    uintptr_t SecondAddress;     // 17: a transfer's second CPU address
    uint32_t* Flags;             // 18: the flags block BLT_FLAGS_*
    uint32_t TransferKind;       // 19: 1 to 7: the transfer path's kind (HalTransfer); bit 0x20000 tile check
    uint32_t Options;            // 20: BLT_OPTION_*
    uint32_t TransferBytes;      // 21: byte count of a transfer
    uint32_t FilterPhase;        // 22: with BLT_FLAG_EIGHT_PHASE_FILTER, the filter phase 0 to 7
    uint32_t FilterStrength;     // 23: with BLT_FLAG_EIGHT_PHASE_FILTER, the filter strength 0 to 255
    uint32_t TargetLevel;        // 24: next-links from the top of the destination's chain to the level written
    uint32_t FilterLine;         // 25: with BLT_FLAG_EIGHT_PHASE_FILTER, the row or column the pass filters
    uint8_t LinearFilter;        // 26: non-zero asks for linear filtering
    uint8_t Zero26[3];
    uint32_t FilterKernel; // 27: row of the 3D blit's filter kernels
    uint32_t Zero28[2];
    uint32_t CommandStreamWord; // 30: set by the command-stream texture blit, read by nobody
};
static_assert(sizeof(void*) != 4 || sizeof(BLT_REQUEST) == 120);
static_assert(sizeof(void*) != 4 || offsetof(BLT_REQUEST, Target) == 40);
static_assert(sizeof(void*) != 4 || offsetof(BLT_REQUEST, Flags) == 68);
static_assert(sizeof(void*) != 4 || offsetof(BLT_REQUEST, LinearFilter) == 100);
// The words of the flags block.
inline constexpr uint32_t BLT_FLAGS_WORDS = 5;
inline constexpr uint32_t BLT_FLAGS_MAIN = 0, BLT_FLAGS_SECOND = 1, BLT_FLAGS_ROP = 2, BLT_FLAGS_SOURCE_KEY = 3,
                          BLT_FLAGS_TARGET_KEY = 4;
inline constexpr uint32_t BLT_OPTION_SYNC_SOURCE = 0x1; // bring the source up to date across GPUs first
inline constexpr uint32_t BLT_OPTION_COUNTED = 0x2;     // the multi-GPU bookkeeping counts the request
inline uint32_t BltFillValue(const BLT_REQUEST* request) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request->Source));
}
inline void SetBltFillValue(BLT_REQUEST* request, uint32_t value) {
    request->Source = reinterpret_cast<HAL_SURFACE*>(static_cast<uintptr_t>(value));
}

// The record CpuBlt fills (zeroed first) and CpuCopyRect consumes: the processor's access to the two surfaces
// of a blit.
inline constexpr uint32_t CPU_BLT_MAP_SOURCE_DIRECT = 0x1;
inline constexpr uint32_t CPU_BLT_MAP_TARGET_DIRECT = 0x2;
inline constexpr uint32_t CPU_BLT_MAP_OWNS_BUFFER = 0x10; // a staging copy stands in for the target
struct CPU_BLT_MAP {
    uint32_t Zero0;
    HAL_SURFACE* TransferBuffer;
    uint8_t* SourceData;
    uint8_t* TargetData;
    void* TemporaryBuffer; // twice the target byte count: the written-byte mask, then the staging copy
    uint32_t SourceBytes;
    uint32_t TargetBytes;
    uint32_t Flags; // CPU_BLT_MAP_*
    uint32_t Zero8;
};
static_assert(sizeof(void*) != 4 || sizeof(CPU_BLT_MAP) == 36);
// Gives the processor access to both surfaces of a blit; 0 or the mapping's error.
uint32_t CpuBlt(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map);
// Ends the access CpuBlt began (unlocks, uploads a staging copy); 0 or the last unlock's or upload's code.
uint32_t CpuCopyRect(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map);
// The same end of access for a caller that keeps what the map holds: no texture signatures are recorded, the
// transfer buffer stays in the map and a temporary buffer the map owns is left to the caller to free
// (FreeZeroedBuffer).
uint32_t CpuCopyRectKeepingBuffers(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map);

// The lock request of HalLock, built by the device front end (eight words on the target).
struct SURFACE_LOCK_REQUEST {
    HAL_SURFACE* Surface;
    uint32_t Flags;           // SURFACE_LOCK_* (vidmem.h)
    uint32_t* Done;           // set to 1 when the lock was produced
    void* Reserved3;          // neither read nor written here
    void* Pitch;              // the caller's pitch word; the front end fills it from the surface
    void** Data;              // receives the CPU address of the rectangle's first byte, null on failure
    uintptr_t ProcessAddress; // 0 from Direct3D devices; anything else is refused
    const RECT* Rect;         // {left, top, right, bottom}, right and bottom exclusive; null: the whole surface
};
static_assert(sizeof(void*) != 4 || sizeof(SURFACE_LOCK_REQUEST) == 32);

// The flip request of HalFlip: the surface shown so far and the one shown next.
struct FLIP_REQUEST {
    HAL_SURFACE* Current;
    HAL_SURFACE* Next;
    uint32_t Flags;
    uint32_t Interval;
};

struct CPU_RECT { // left, top, width, height
    int32_t Left;
    int32_t Top;
    int32_t Width;
    int32_t Height;
};

// One memory image of a surface for the CPU copies (twelve words).
inline constexpr uint32_t SURFACE_MEM_DESCRIBED = 1;
inline constexpr uint32_t SURFACE_MEM_TILED = 0x2; // flags: the tiled layout
struct SURFACE_MEM_DESC {
    uint32_t Kind;   // SURFACE_MEM_DESCRIBED
    uint32_t Format; // internal format code
    uint32_t Tiled;  // non-zero: the tiled layout
    uint8_t* Address;
    uint8_t* SecondAddress;
    uint32_t Width, Height;
    uint32_t Pitch;
    uint32_t Zero9[2];
    uint32_t Flags; // the surface's kind flags; SURFACE_MEM_TILED
    uint32_t Extra;
};
static_assert(sizeof(void*) != 4 || sizeof(SURFACE_MEM_DESC) == 48);

// ---- the blit through the 3D engine: sources bound as textures of the engine's own 3D context, the destination
// its render target, one triangle (or a quad) with pre-transformed positions and texture coordinates drawn.
inline constexpr uint32_t BLT3D_SOURCES = 16;
inline constexpr uint32_t BLT3D_COORD_SETS = 8;
inline constexpr uint32_t BLT3D_COPY_PROGRAM = 72; // the built-in copy program's id (program id 0 asks for it)
// Flags of BLT3D_REQUEST.
inline constexpr uint32_t BLT3D_MATRIX = 0x1;         // texture coordinates go through the request's matrix
inline constexpr uint32_t BLT3D_TURN_QUARTER = 0x2;   // (x, y) becomes (Ht - y, x)
inline constexpr uint32_t BLT3D_TURN_HALF = 0x4;      // (x, y) becomes (Wt - x, Ht - y)
inline constexpr uint32_t BLT3D_TURN_OTHER = 0x8;     // (x, y) becomes (y, Wt - x)
inline constexpr uint32_t BLT3D_TURN_SOURCE = 0x10;   // the turn applies to the texture coordinates
inline constexpr uint32_t BLT3D_WHOLE = 0x20;         // both rectangles ignored: the whole destination
inline constexpr uint32_t BLT3D_REBIND = 0x40;        // bind the pixel program even when it is the bound one
inline constexpr uint32_t BLT3D_SYNC_AFTER = 0x80;    // a further engine sync of kind 1 after drawing
inline constexpr uint32_t BLT3D_TWO_SOURCES = 0x100;  // two coordinate sets each in its own source's frame
inline constexpr uint32_t BLT3D_SRGB_WRITE = 0x200;   // sRGB write during the blit
inline constexpr uint32_t BLT3D_BLEND = 0x400;        // alpha blending with blend operation 6, no dithering
inline constexpr uint32_t BLT3D_PROGRAM_FLAG = 0x800; // pixel-program creation flag 0x10
// Addressing of the sources: 0 keeps the blit context's clamping; 1 and 2 are the Direct3D wrap and mirror modes.
inline constexpr uint32_t BLT3D_ADDRESS_CLAMP = 0;
inline constexpr uint32_t BLT3D_ADDRESS_WRAP = 1;
inline constexpr uint32_t BLT3D_ADDRESS_MIRROR = 2;
struct BLT3D_SOURCE {
    HAL_SURFACE* Surface; // bound to the texture stage of its index
    uint32_t PlaneSelector;
    uint32_t MagFilter; // D3DTEXF
    uint32_t MinFilter;
    uint32_t SavedKindFlags; // written by the blit, restored after drawing
};
struct BLT3D_COORD_SET {
    uint32_t Unnormalised; // non-zero: coordinates stay in texels
    float OffsetU, OffsetV;
};
// The record of a 3D copy (BLT3D_PARAMS): the program, its constants, the textures and their samplers.
struct BLT3D_REQUEST {
    uint32_t Flags;       // BLT3D_*
    uint32_t CoordSets;   // n, 1 to 8: (u, v) pairs per vertex
    uint32_t SourceCount; // at most 16 and the adapter's texture stages
    BLT3D_SOURCE Sources[BLT3D_SOURCES];
    BLT3D_COORD_SET Coords[BLT3D_COORD_SETS];
    HAL_SURFACE* Destination;
    const RECT* SourceRect;      // null: the destination rectangle
    const RECT* DestinationRect; // null: the whole destination
    uint32_t ProgramId;          // 0: the built-in copy program (written back as 72)
    const uint32_t* ProgramTokens;
    uint32_t ProgramCreationWord;
    const float* Constants; // groups of four floats
    uint32_t ConstantCount; // groups
    const float* Matrix;    // 2 x 4 floats, with BLT3D_MATRIX
    uint32_t ProgramOption; // non-zero: creation flag 1
    uint32_t QuadMode;      // non-zero: four vertices of exactly the destination rectangle
    uint32_t AddressMode;   // BLT3D_ADDRESS_*: U and V addressing of every source for this blit
};
static_assert(sizeof(void*) != 4 || sizeof(BLT3D_REQUEST) == 119 * 4);
static_assert(sizeof(void*) != 4 || offsetof(BLT3D_REQUEST, Destination) == 107 * 4);
// The resource engine draws it (Blt3D, resource/resource_services.h).

struct PALETTE_CREATE_REQUEST {
    uint32_t Kind; // 2 and 4 place the palette in video memory
    uint32_t EntryFormat;
    uint32_t Zero;
    HAL_PALETTE** Result;
};

// The destroy request of DestroyHalResource: {first surface, flags, level, a word passed on}.
inline constexpr uint32_t RESOURCE_RELEASE_WHOLE_CHAIN = 0x1; // the whole chain, or the attachment chain
inline constexpr uint32_t RESOURCE_RELEASE_FROM_LEVEL = 0x2;  // only the level of EntryCount
inline constexpr uint32_t RESOURCE_RELEASE_FACE = 0x4;        // only the surfaces of the first surface's face
struct RESOURCE_RELEASE_REQUEST {
    HAL_SURFACE* Surface;
    uint32_t WholeChain; // flags: RESOURCE_RELEASE_*
    uint32_t EntryCount; // level
    uint32_t Zero;       // passed on to the release forms
};

struct SURFACE_LINK_REQUEST {
    HAL_SURFACE* First;
    HAL_SURFACE* Attached;
    uint32_t Zero;
    HAL_SURFACE* Second;
};

struct SURFACE_UNLOCK_REQUEST {
    HAL_SURFACE* Surface;
    uint32_t Zero;
    uint32_t* Result;
};

struct SURFACE_KIND_REQUEST {
    HAL_SURFACE* Surface;
    uint32_t Kind; // 2: OR the value into the kind flags
    uint32_t Value;
};

// The buffer write of HalSyncSurfaceForCpu; the resource engine's slot 48 takes the same record.
struct SURFACE_WRITE_REQUEST {
    const void* SourceAddress;
    HAL_SURFACE* Destination;
    HAL_SURFACE* Source;
    uint32_t DestinationOffset;
    uint32_t* Flags;
    uint32_t Size;
};
using SURFACE_SYNC_REQUEST = SURFACE_WRITE_REQUEST;

// ---- operations
// Rectangle copies between two memory images, same format (straight) or through the pair's pixel converter:
// 0; 1 when a rectangle leaves its image; 4 without a converter (converting copy); 5 when the sizes differ.
// The alpha image (destination layout, or null) gets all-one bytes wherever a pixel is written. Block formats
// are copied in whole 4 x 4 blocks and the descriptors take the block-row pitches.
uint32_t CopyRectStraight(SURFACE_MEM_DESC* source, const CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                          const CPU_RECT* targetRect, uint8_t* alphaImage);
uint32_t CopyRectConverted(SURFACE_MEM_DESC* source, const CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                           const CPU_RECT* targetRect, uint8_t* alphaImage);
// The memory image of a surface at its CPU address (aligned pitch, plain sizes).
void DescribeSurfaceMemory(HAL_SURFACE* surface, SURFACE_MEM_DESC* desc);
// 1 when the request copies a whole surface onto a surface of the same allocation, format and size.
uint32_t IsSameSurfaceArea(HAL_CONTEXT* context, const BLT_REQUEST* request);
// CPU copy of the same-format copy path with both rectangles clipped to their surfaces; the copy's result,
// or 0 when nothing is left to copy.
uint32_t ClipBltRects(HAL_CONTEXT* context, const BLT_REQUEST* request);
void* CopySurfacePixelFormat(void* buffer, HAL_SURFACE* surface);
// Palettes: 0; 2 for a placement kind other than 2 and 4 (creation and destruction), or for an update range
// beyond the 256 entries (nothing written); 3 when out of heap or video memory (nothing left allocated).
uint32_t CreateHalPalette(HAL_CONTEXT* hal, PALETTE_CREATE_REQUEST* request);
// 0, 1 (zero extent or format without bits per pixel), 2 (refused or bad pool), 3 (out of memory) or the error
// of a step; the first surface through the request's out pointer, null on failure with nothing left behind.
uint32_t CreateHalResource(HAL_CONTEXT* hal, SURFACE_CREATE_INFO* info);
// Destroys the deferred surfaces whose owner is this device; 1.
uint32_t DestroyDeferredSurfaces(HAL_CONTEXT* hal);
uint32_t DestroyHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette);
uint32_t UpdateHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette, uint32_t first, uint32_t count, const void* entries);
uint32_t SetHalPaletteFlags(HAL_CONTEXT* hal, HAL_PALETTE* palette, uint32_t format);
// The hardware value of a runtime palette entry (red in bits 0-7, alpha in 24-31) in the palette's entry format;
// 0 for a format the converter does not know.
uint32_t ConvertPaletteEntry(const HAL_PALETTE* palette, uint32_t entry);
uint32_t DestroyHalResource(HAL_CONTEXT* hal, RESOURCE_RELEASE_REQUEST* request);
uint32_t GenerateMipLevelsMultiGpu(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t filter);
HAL_SURFACE* GetNextSubSurface(HAL_SURFACE* surface);
uint32_t GetSubResourceByFaceLevel(HAL_SURFACE* resource, uint32_t face, int32_t level, HAL_SURFACE** out);
HAL_SURFACE* GetSubResourceByIndex(HAL_SURFACE* surface, int32_t n);
// ---- texel probes over the levels' system-memory copy buffers (kind flag SURFACE_KIND_LEVEL_COPY_BUFFERS)
// Per-channel limits (red, green, blue, alpha, in the format's own channel scale) of a mip-chain comparison.
struct MIP_TOLERANCE {
    uint32_t Limit[4];
};
MIP_TOLERANCE GetMipTolerance(uint32_t format);
// Texel (x, y, z) of the surface's copy buffer as A8B8G8R8 (red in bits 7-0): 0; 1 outside the surface; 4 when
// the format has no converter to A8B8G8R8, its texels are wider than four bytes or block-compressed, or the
// surface has no copy buffer holding the texel.
uint32_t ReadTexelAs8260(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t z, uint32_t* out);
// Whether a (non-cube) chain from its top surface looks like a mip chain: each level's texels on a grid of up
// to 4 x 4 points against the texels at twice those positions of the level above, within GetMipTolerance of
// the format; as many differing points as the grid has per side answer 0. 1 consistent; 0 not, or a level
// that cannot be read. The first argument is not read.
uint32_t CheckMipChainLevels(void* unused, HAL_SURFACE* top);
// The same test over the levels of one face of a cube map, from that face's level 0 (a face of one level is
// consistent); 0 for a null surface or a face the chain does not have.
uint32_t CheckMipChainFace(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t face);
// Copies the resource engine asks of the surface layer: the blit front end, the copy by format class, and the
// opaque-alpha key and fill (0 on success, 2 when the path is not available; the key stays when 2).
uint32_t HalSurfaceBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
// Tells the surface's listeners of an event (those whose flags hold it; every listener for the release event)
// with an argument passed through: 0, or 1 for a bad request (no surface, event 0).
uint32_t NotifySurfaceListeners(HAL_SURFACE* surface, uint32_t event, void* argument);
uint32_t BltByFormatClass(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t GetOpaqueFormatKey(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint8_t* key);
uint32_t FillOpaqueAlpha(HAL_CONTEXT* hal, HAL_SURFACE* surface);
HAL_SURFACE* GetSubResourceSurface(HAL_SURFACE* surface, uint32_t index);
// The attribute that holds the surface's address in the engine's memory (what the command words carry).
inline constexpr uint32_t SURFACE_ATTR_ADDRESS = 8;
uint32_t GetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id);
uint32_t SetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id, uint32_t value);
void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id);
void* SetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id, void* pointer);
void* GetSurfaceCapsEx(void* buffer, HAL_SURFACE* surface);
uint32_t GetSurfaceFormat(HAL_SURFACE* surface);
uint32_t SetSurfaceFormat(HAL_SURFACE* surface, uint32_t code);
uint32_t GetSurfacePool(HAL_SURFACE* surface);
void* GetParentUserMemory(HAL_SURFACE* surface); // CPU address of the linear shadow, null without one
void SetSurfaceCapsEx(HAL_SURFACE* surface, const void* source, uint32_t bytes); // at most the three words
void CopySurfaceCapsEx(HAL_SURFACE* target, const HAL_SURFACE* source);
void CopySurfaceCaps(HAL_SURFACE* target, const HAL_SURFACE* source);
void SetSurfaceCaps(HAL_SURFACE* surface, const void* source, uint32_t bytes); // at most the caps word
void* GetSurfaceLegacyRecord(HAL_SURFACE* surface);
void SetSurfaceLegacyHandle(HAL_SURFACE* surface, uintptr_t handle);
void SetSurfaceStateBit1(HAL_SURFACE* surface, uint32_t set);
uint32_t GetSurfaceOwner(HAL_SURFACE* surface);
void SetSurfaceAuxFlag(HAL_SURFACE* surface, uint32_t value); // twelfth word of the buffer record
void* GetSurfaceUserMemory(HAL_SURFACE* surface);
void* GetSurfaceAltMemory(HAL_SURFACE* surface);
void SetSurfaceUserMemory(HAL_SURFACE* surface, void* pointer);
uint32_t HalBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
// ---- the video hooks of a blit that presents to the primary (present_hooks.cpp)
// Makes the command stream wait for the vertical blank of display path 0, or of path 1 for any other value:
// 0, or 4 when the command buffer has no room.
uint32_t EmitWaitForVBlank(HAL_CONTEXT* hal, uint32_t gpuIndex);
// The vertical-blank wait of the path that shows a decoded picture, and the GPUs' overlay images drawn into the
// presented picture (the display-path synchronisations, EmitDisplayPathSyncs): 0.
uint32_t EmitPresentVBlankWait(HAL_CONTEXT* hal);
uint32_t DrawGpuOverlays(HAL_CONTEXT* hal);
// Copy a surface stored turned into an unturned buffer of its size, and back; 0.
uint32_t CopyFromRotatedSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, const uint8_t* stored, uint8_t* unturned);
uint32_t CopyToRotatedSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, const uint8_t* unturned, uint8_t* stored);
// Turn a render operation's rectangle and target sizes for a render target stored turned, and undo it; 0.
uint32_t RotateBltSource(HAL_CONTEXT* hal, RENDER_OP_DESC* operation);
uint32_t RotateBltDest(HAL_CONTEXT* hal, RENDER_OP_DESC* operation);
uint32_t HalFlip(HAL_CONTEXT* hal, FLIP_REQUEST* request);
// The 16-bit scan-out shadow of a surface kept with one (second flag word bit 0x1000000), made a copy of the
// surface in R5G6B5 over the surface's memory; null without a shadow or when the engine gives no pitch.
HAL_SURFACE* PrepareScanOutShadow(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t HalLock(HAL_CONTEXT* hal, SURFACE_LOCK_REQUEST* request);
// The resource engine's note of a buffer lock (slot 57); its answer.
uint32_t HalNoteLock(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t argument);
// The engine copy of a request (slot 2), or the CPU copy for pairs the engine does not take: 0, 4 when the CPU
// copy fails, or the engine's answer.
uint32_t HalCopyBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
// Colour fill of the request's target rectangle (slot 6); 0 without effect when the rectangle does not fit.
uint32_t HalColorFill(HAL_CONTEXT* hal, BLT_REQUEST* request);
// Before each draw: the resource engine's slot 44.
// 1 when the current render target draws into a resampled companion that is not yet resolved.
uint32_t UsesResampledTarget(HAL_CONTEXT* hal);
// The pixel at the adapter's probe offset of the surface (8, 16 or 32 bits), -1 for other sizes or outside.
uint32_t ReadSurfaceProbePixel(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t* out);
// Makes the buffer's index-replication companion hold count copies of size bytes at offset: 0; 1 for a range
// outside the buffer; 3 out of memory.
// After a flip: the engine sync of the adapter's next device; 0.
uint32_t HalEmitEngineSync(HAL_CONTEXT* hal);
// Flips counted by this process since it started (not counted while CorvaneDumpRenderBitmap is set).
uint32_t SurfaceFrameCount();
uint32_t HalResolveCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t HalSyncSurfaceForCpu(HAL_CONTEXT* hal, SURFACE_SYNC_REQUEST* request);
uint32_t HalUnlock(HAL_CONTEXT* hal, SURFACE_UNLOCK_REQUEST* request);
uint32_t HasSurfaceClone(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t ClearSurfaceClonePending(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// A copy of the surface record that lives with the surface (blits read it while it is pending); 0, or 1.
uint32_t CloneHalSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** holder);
uint32_t SetSurfaceClonePending(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t LinkResourceSurfaces(HAL_CONTEXT* hal, SURFACE_LINK_REQUEST* request);
uint32_t LockSurfaceAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t lockFlags);
uint32_t UnlockSurfaceAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t MapAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface, void** address);
uint32_t UnmapAllocation(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t MarkSurfaceContentChanged(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// 0; 1 for a null surface or mask 0. The node of the two keys loses the mask's bits; it leaves the list when
// none remain or when the mask does not touch it.
uint32_t RemoveSurfaceListener(HAL_SURFACE* surface, uint32_t mask, uint32_t keyA, uint32_t keyB);
// Snapshots of swap candidates.
uint32_t SaveSurfaceSnapshot(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t RestoreSurfaceSnapshot(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// Drops one lock of a lock view; the last one writes the lock shadow back and releases it. The engine's answer.
uint32_t ReleaseLockShadow(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t SetSubResourceSurface(HAL_SURFACE* surface, uint32_t index, HAL_SURFACE* entry);
uint32_t SetSurfaceColorKey(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t low, uint32_t high, uint32_t zero);
uint32_t SetSurfaceInfoByKind(HAL_CONTEXT* hal, SURFACE_KIND_REQUEST* request);
uint32_t SetSurfaceLockHint(HAL_SURFACE* surface, uint32_t bit);
uint32_t SetTexturePalette(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_PALETTE* palette);
uint32_t SubstituteRenderTarget(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t SyncBufferAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t TrackRenderTargetUse(HAL_CONTEXT* hal);
// Releases the memory of one level (from the face head, the level fromLevel; a missing level does nothing); 0.
uint32_t ReleaseSubResources(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t fromLevel, uint32_t extra);
// Releases the surface and, with RESOURCE_RELEASE_WHOLE_CHAIN, every following surface of its chain
// (RESOURCE_RELEASE_FACE: only its face); the level-layout release result.
uint32_t ReleaseSurfaceAllocations(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t flags, uint32_t extra);
// Releases one surface with its depth and byte companions, memory, listeners and companion record; 0.
uint32_t ReleaseSurfaceChain(HAL_CONTEXT* hal, HAL_SURFACE* surface);
// Announces a rendering operation: records it where the surfaces keep histories, does the multi-GPU
// bookkeeping of the current 3D context and hands it to the resource engine's clear slot (46); its answer.
uint32_t TrackSurfaceUse(HAL_CONTEXT* hal, RENDER_OP_DESC* operation);
// Pinning CPU pages for the engine (requests 0x232654 and 0x232658 through the adapter-shared record's request
// service): the pin answers 1 with the bus address of the first page and the record marked, else 0; the
// release answers 1 when it was sent for a pinned record (the record is unmarked either way).
struct VIDMEM_PIN_RECORD {
    void* CpuAddress;    // first byte
    uint32_t BusAddress; // out: bus address of the first byte's page
    uint32_t Bytes;
    uint32_t Pages;
    uint32_t Pinned; // 1 between a successful pin and its release
};
uint32_t SendVidMemAllocEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record);
uint32_t SendVidMemFreeEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record);
// An allocator pair another component may install for the fallback path: when the runtime reports that it
// does not implement allocations, the allocate callback answers in place of the heap fallback, and the records it
// filled go back through the free callback. Both null uninstalls. Process-wide; no lock (runtime thread only).
using VIDMEM_ALLOCATE_CALLBACK = uint32_t (*)(HAL_CONTEXT* hal, UMD_ALLOCATION_DATA* request);
using VIDMEM_FREE_CALLBACK = uint32_t (*)(HAL_CONTEXT* hal, VIDMEM_ALLOCATION* record);
// 0; 1 when only one of the two is given (nothing changes).
uint32_t SetVidMemCallbacks(VIDMEM_ALLOCATE_CALLBACK allocate, VIDMEM_FREE_CALLBACK free);

// ---- what the resource engine's resampled companions build on
MULTISAMPLE_DESC* SurfaceCreateMultisample(const SURFACE_CREATE_INFO* info); // null: none
uint32_t CreateZBufferResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);
uint32_t CreateSurfaceLayout(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);
uint32_t CreateBufferResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);

// Engine limit word `word` and GPU 0's record of the context's adapter (0 and null without them): what the
// surface and resource code read of the engine and the adapter.
inline uint32_t SurfaceCaps(const HAL_CONTEXT* hal, uint32_t word) {
    return hal && hal->EngineLimits && word < HW_ENGINE_LIMIT_WORDS ? hal->EngineLimits[word] : 0;
}
inline const HW_GPU_INFO* SurfaceGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}

// The surface records, the surface formats, video memory and the resource engine's record, which build on the
// declarations above.
#include "UserModeDX/surface/engine_record.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_formats.h"
#include "UserModeDX/surface/vidmem.h"

// Adds a listener node (flag word, key a, key b, callback) to the surface's list, or the flag word to the node of
// the same keys: 0; 1 for a null surface or callback or flag word 0; 3 out of memory.
uint32_t AddSurfaceListener(HAL_SURFACE* surface, uint32_t flags, uint32_t keyA, uint32_t keyB,
                            uint32_t (*callback)(HAL_SURFACE* surface, uint32_t event, uint32_t keyA, uint32_t keyB,
                                                 void* argument));
