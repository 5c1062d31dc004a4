// The blit path inside surface management: the flag bits HalBlt routes on, the preparation of a request for
// surfaces stored turned, the opaque-alpha fills, the CPU copies between memory images and their descriptions,
// and the texture copies. HalBlt and the operations other modules call are declared in surface_services.h and
// surface_lock.h.
#pragma once

#include <cstdint>

#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/surface/surface_lock.h"

// ---- results of every blit path
inline constexpr uint32_t BLT_OK = 0;
inline constexpr uint32_t BLT_BAD_ARGUMENT = 1;  // nothing to do, or a bad argument
inline constexpr uint32_t BLT_NOT_SUPPORTED = 2; // not by this path
inline constexpr uint32_t BLT_NO_MEMORY = 3;
inline constexpr uint32_t BLT_NO_CONVERTER = 4;
inline constexpr uint32_t BLT_SIZE_MISMATCH = 5;

// ---- flags (first word of the flags block)
inline constexpr uint32_t BLT_FLAG_ROP = 0x1;            // a raster operation is in the third word
inline constexpr uint32_t BLT_FLAG_TRIM_SOURCE = 0x1018; // edge-exclusive source rectangle
inline constexpr uint32_t BLT_FLAG_TRIM_TARGET = 0x20;   // trims the destination rectangle with it
inline constexpr uint32_t BLT_FLAG_MIP_CHAIN = 0x200;    // level by level
inline constexpr uint32_t BLT_FLAG_TRANSFER = 0x400;     // through HalTransfer
inline constexpr uint32_t BLT_FLAG_RESERVED10 = 0x800;   // the engine's reserved operation
inline constexpr uint32_t BLT_FLAG_CONVERT = 0x2000;     // per-texel conversion (HalCopyConvert)
inline constexpr uint32_t BLT_FLAG_TURN_16 = 0x4000;     // turn marks, by rotation code
inline constexpr uint32_t BLT_FLAG_TURN_3 = 0x8000;
inline constexpr uint32_t BLT_FLAG_TURN_19 = 0x10000;
inline constexpr uint32_t BLT_FLAG_RESAMPLED_BACK = 0x80000; // write a resampled companion back
inline constexpr uint32_t BLT_FLAG_TARGET_RESAMPLED = 0x100000;
inline constexpr uint32_t BLT_FLAG_FORMAT_CLASS = 0x200000; // with second flag 0x40: copy by format class
inline constexpr uint32_t BLT_FLAG_TURN_SOURCE = 0x1000000; // the turn marks describe the source
inline constexpr uint32_t BLT_FLAG_NOTIFY = 0x6000000;      // notify the source's listeners
inline constexpr uint32_t BLT_FLAG_NOTIFY_SYNC = 0x2000000;
inline constexpr uint32_t BLT_FLAG_RAW_RECT = 0x8000000; // CPU rectangle copy (CpuStretchCopy)
inline constexpr uint32_t BLT_FLAG_YUV_PAIR = 0x40000000;
// second flags
inline constexpr uint32_t BLT_FLAG2_TRIM = 0x420;
inline constexpr uint32_t BLT_FLAG2_NO_FAST_PATH = 0x400;
inline constexpr uint32_t BLT_FLAG2_FORMAT_CLASS = 0x40;
inline constexpr uint32_t BLT_FLAG2_COPY_BUFFER = 0x80; // the destination's per-level copy buffer is written
inline constexpr uint32_t BLT_FLAG2_MULTI_GPU = 0x800;
inline constexpr uint32_t BLT_ROP_SOURCE_COPY = 0xCC0020;
inline constexpr uint32_t BLT_TRANSFER_TILE_CHECK = 0x20000;

// ---- rotation codes of surfaces stored turned
inline constexpr uint32_t SURFACE_TURN_HALF = 3;
inline constexpr uint32_t SURFACE_TURN_QUARTER_A = 16;
inline constexpr uint32_t SURFACE_TURN_QUARTER_B = 19;
inline constexpr uint32_t SURFACE_FLAG2_SHOWS_STORED = 0x400; // second flag word: dimensions exchanged
uint32_t SurfaceRotation(const HAL_SURFACE* surface);
// The turn mark of a rotation code (0 for none).
uint32_t BltTurnMark(uint32_t rotation);
// The rectangle in the stored orientation of a surface W x H turned by the code.
RECT TurnRect(uint32_t rotation, uint32_t width, uint32_t height, const RECT& rect);
// Word 1 to 6 of a level layout (the other orientation's six layout numbers); null for another word.
uint32_t* LevelLayoutWord(SURFACE_LEVEL_LAYOUT* layout, uint32_t word);
// Width with height, and the six layout numbers with words 1 to 6 of the level layout; sets or clears 0x400.
void ExchangeSurfaceDimensions(HAL_SURFACE* surface, bool toStored);

// ---- preparation and restoration around every blit path
uint32_t PrepareRotatedBlt(HAL_CONTEXT* hal, BLT_REQUEST* request, BLT_REQUEST* saved, RECT* sourceRect,
                           RECT* targetRect);
uint32_t CopyBltRequest(HAL_CONTEXT* hal, BLT_REQUEST* request, const BLT_REQUEST* saved);

// ---- legacy entries and forwarders
uint32_t SetSurfaceColorKeyFromRequest(HAL_CONTEXT* hal, void* record); // {surface, low, high, flags}
uint32_t HasSurfaceColorKey(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t ClearSurfaceColorKey(HAL_CONTEXT* hal, HAL_SURFACE* surface);
struct SURFACE_INFO_QUERY {
    HAL_SURFACE* Surface;
    uint32_t Kind;
    uintptr_t Result;
};
uint32_t QuerySurfaceInfo(HAL_CONTEXT* hal, SURFACE_INFO_QUERY* query);
struct SURFACE_ATTACHMENT_QUERY {
    HAL_SURFACE* Surface;
    HAL_SURFACE* Result;
};
uint32_t GetSurfaceNextAttachment(HAL_CONTEXT* hal, SURFACE_ATTACHMENT_QUERY* query);
// The surface summary of the DirectDraw layer: fifteen words {second CPU address, aligned pitch, width, height,
// format class (0 for 4, 1 for 8 (4 for the 8-bit block formats), 2 for 16, else 3 bits per pixel), rotation in
// degrees, AGP flag (pool 4 with a non-local CPU view), 1, 0, -, -, lock view slot, -, aligned width, aligned
// height}; the words shown as - are not written. 0; 1 for a null surface or record (nothing written).
inline constexpr uint32_t SURFACE_SUMMARY_WORDS = 15;
uint32_t GetSurfaceSummary(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t* summary);
uint32_t HalGetQueuedFrameCount(HAL_CONTEXT* hal, uint32_t* count);
uint32_t HalCallReserved10(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t HalFormatBltEx(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t HalCreateCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface);
uint32_t HalCopyConvert(HAL_CONTEXT* hal, BLT_REQUEST* request);

// ---- the CPU copies between memory images (twelve words each)
// A source and its targets for the stretch path (twenty-three words).
inline constexpr uint32_t STRETCH_OPTION_SIZE_ALLOWED = 0x1; // per-target option: stretch to the target size
inline constexpr uint32_t STRETCH_SPECIAL_MODE = 4;          // option byte
struct STRETCH_BLT_DESC {
    SURFACE_MEM_DESC Source;
    int32_t SourceRect[4]; // left, top, right, bottom
    uint32_t TargetCount;
    SURFACE_MEM_DESC* Targets;
    int32_t (*TargetRects)[4];
    float* ScaleX;
    float* ScaleY;
    uint32_t (*TargetOptions)[4];
    uint8_t Options;
};
static_assert(sizeof(void*) != 4 || sizeof(STRETCH_BLT_DESC) == 92);
uint32_t CopyRect(HAL_CONTEXT* hal, SURFACE_MEM_DESC* source, CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                  CPU_RECT* targetRect, uint8_t* alphaImage, uint32_t options);
void FillStretchSource(HAL_CONTEXT* hal, STRETCH_BLT_DESC* desc, const SURFACE_MEM_DESC* source, const int32_t* rect);
uint32_t CheckBltSupport(HAL_CONTEXT* hal, STRETCH_BLT_DESC* desc, uint8_t* alphaImage);
// One target at scale 1.0, no options: the storage a description's target side points into, filled by
// SetOneTargetStretch (the CPU copy's check and the lock's copy into the caller's buffer use it).
struct ONE_TARGET_STRETCH {
    SURFACE_MEM_DESC Target;
    int32_t Rect[1][4];
    float ScaleX, ScaleY;
    uint32_t Options[1][4];
};
void SetOneTargetStretch(STRETCH_BLT_DESC* desc, ONE_TARGET_STRETCH* one, const SURFACE_MEM_DESC& target,
                         const int32_t* rect);
// The source side of a stretch description: the rectangle moved to the layout's origin, the descriptor's
// tiled bit (SURFACE_MEM_TILED) set or cleared in both the descriptor and the description.
struct STRETCH_SOURCE_BUILD {
    HAL_CONTEXT* Hal;
    STRETCH_BLT_DESC* Desc;
    SURFACE_MEM_DESC* Source;
    int32_t* Rect; // left, top, right, bottom
};
void BuildStretchSource(STRETCH_SOURCE_BUILD* build);
// The target side: Count targets written into the caller's buffers (descriptors, rectangles, scales and
// option words), each from Targets[i] and TargetRects[i].
struct STRETCH_TARGET_BUILD {
    HAL_CONTEXT* Hal;
    STRETCH_BLT_DESC* Desc;
    uint32_t (*OptionWords)[4];
    int32_t (*RectBuffer)[4];
    SURFACE_MEM_DESC* TargetBuffer;
    float* ScaleX;
    float* ScaleY;
    const SURFACE_MEM_DESC* Targets;
    const int32_t (*TargetRects)[4];
    uint32_t Count;
};
void BuildStretchTarget(STRETCH_TARGET_BUILD* build);
void BuildStretchTargetPlain(HAL_CONTEXT* hal, STRETCH_BLT_DESC* desc, uint32_t (*optionWords)[4],
                             int32_t (*rectBuffer)[4], SURFACE_MEM_DESC* targetBuffer, float* scaleX, float* scaleY,
                             const SURFACE_MEM_DESC* targets, const int32_t (*targetRects)[4], uint32_t count);
// The operation key of target i (what CpuStretchBlt receives); 1 and no key when a tile size is 0.
uint32_t StretchOperationKey(HAL_CONTEXT* hal, const STRETCH_BLT_DESC* desc, uint32_t index, uint32_t* key);
uint32_t HalColorFillTexture(HAL_CONTEXT* hal, BLT_REQUEST* request);

// ---- multi-GPU coherence of a source before CPU or blit access:
// the previous GPU mask into *previous; the result of SetGpuMask.
uint32_t SyncSurfaceAcrossGpus(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t* previous);

// ---- CPU_BLT_MAP flags beyond those of surface_services.h
inline constexpr uint32_t CPU_BLT_MAP_ENGINE_WHOLE = 0x4; // the engine moves the whole surface
inline constexpr uint32_t CPU_BLT_MAP_ENGINE_32BPP = 0x8; // ... at 32 bits per pixel
inline constexpr uint32_t CPU_BLT_MAP_FILL = 0x20;
inline constexpr uint32_t CPU_BLT_MAP_KEEP_LOCKED = 0x40; // leave a direct destination locked at the end
inline constexpr uint32_t CPU_BLT_MAP_ONE_PIECE = 0x80;   // the data can be copied in one piece

// ---- the general copy and the texture copies
uint32_t HalGeneralBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
uint32_t HalMipChainBlt(HAL_CONTEXT* hal, BLT_REQUEST* request);
// The same walk, each level copied by BltByFormatClass.
uint32_t HalMipChainBltByFormatClass(HAL_CONTEXT* hal, BLT_REQUEST* request);
// The 16 MB byte buffer of the CPU path, kept in the resource engine.
inline constexpr uint32_t CPU_BLT_TRANSFER_BYTES = 0x1000000;
