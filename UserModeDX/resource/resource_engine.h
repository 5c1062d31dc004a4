// The per-device resource engine: the object behind which the chip-specific surface work sits, and the
// process-wide table of its operation slots (one row per chip family). The engine's record, the slots' types and
// the surface-size statistics are the surface layer's (surface/engine_record.h), which reaches the engine through
// them; this header holds what the engine does in its slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_words.h"

struct HAL_SURFACE;
struct SYNC_RECORD;
struct SURFACE_SNAPSHOT;
struct SURFACE_CREATE_INFO;

// The adapter's feature word, or 0 without one; a driver setting by index, or 0 without settings.
inline uint32_t EngineFeature(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->FeatureWord ? *hal->HwAdapter->FeatureWord : 0;
}
inline uint32_t EngineSetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal && hal->Settings ? hal->Settings[index] : 0;
}

// The AGP bracket of the 2D engine's writes into the aperture on chip type 9: bit 0 of register 0x2040 (written with
// the 0x2044 shadow) set before the packet, cleared after it behind a 3D sync. OpenAgpBracket writes the three
// opening words at `at` and answers their count; CloseAgpBracket reserves its own three words, and when that
// reservation is refused leaves the restore to the next 2D packet.
inline constexpr uint32_t AGP_BRACKET_WORDS = 3;
uint32_t OpenAgpBracket(HW_GPU_INFO* gpu, uint32_t* at);
void CloseAgpBracket(HAL_CONTEXT* hal, HW_GPU_INFO* gpu);

// ---- the process-wide rows
// Row r of the table (0 to 2), or null for any other index. Row 0 serves chip family 0, row 1 chip family 1;
// row 2 is empty. The rows are writable: the multi-GPU patches change slots 12, 13 and 54 of a row.
RESOURCE_ENGINE_OPS* ResourceEngineOpsRow(uint32_t row);
// The row contents as stored at process start.
const RESOURCE_ENGINE_OPS& StoredResourceEngineOpsRow(uint32_t row);
// The row a context's adapter selects: the chip family index of its first GPU, except family 0 with chip type
// 2, which selects row 2. Null without an adapter or for a family without a row.
RESOURCE_ENGINE_OPS* ChooseResourceEngineOpsRow(const HAL_CONTEXT* context);
// Test reset of the process-wide state: the rows back to their stored contents, the converter matrices null, the
// flip ring index 0.
void ResetResourceEngineProcessState();

// ---- creation and release
inline constexpr uint32_t RE_ENGINE_NOT_ALLOCATED = 5; // CreateResourceEngine: the engine block was refused
inline constexpr uint32_t RE_NOTIFY_ACCESS_REQUEST = 0x232710;
// Releases the chip state and its surfaces, the per-GPU present surfaces and the shared access override; 0.
uint32_t ResourceEngineTerminate(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);

// ---- slots whose bodies come with their own work
uint32_t ResourceEngineBlt(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineUploadTiledWord(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineUploadTiledDword(HAL_CONTEXT* context, BLT_REQUEST* request);
// Slot 6: fills the request's target rectangle with the packed value (Source) under the write mask
// (FillMask[0]): on the processor for system memory, pixels of 8 bits or fewer and the CPU-blit setting;
// through the 3D engine for YUY2 targets; else with the 2D engine, per GPU on a split-frame surface. A whole
// fill of a surface whose pixels live in its resampled companion fills the companion. 0; 1 for a rectangle
// that is missing, empty, inverted or not inside the target (nothing emitted); 2 for a pixel size the 2D fill
// does not take; 4 when a 3D draw fails or a partial fill of a resampled surface is asked; 5 when command
// space is refused; or the processor clear's result.
uint32_t ResourceEngineColorFill(HAL_CONTEXT* context, BLT_REQUEST* request);
// The 2D engine's solid fill of the target rectangle (aperture: write bit 0 of 0x2040 around it). 0; 1 for a
// bad rectangle; 2 for pixels other than 16 or 32 bits (nothing emitted); 5 when space is refused.
uint32_t EngineFillRect(HAL_CONTEXT* context, BLT_REQUEST* request, uint32_t aperture);
// The 2D engine's set-up registers (0x2098, 0x2090, 0x2084 to 0x208C): 0, or 5 when space is refused.
uint32_t EmitEngineSetup2D(HAL_CONTEXT* context);

// ---- the engine clear (slot 46) and its steps
// The clear depth clamped to 0..1, NaN as 0.
float ClampClearDepth(float depth);
// The two encoded words E0 and E1 of a hierarchical-depth entry {0, 0, E0, E1} for a clear to `depth`
// (clamped as ClampClearDepth does).
void EncodeHierarchicalDepth(float depth, uint32_t* e0, uint32_t* e1);
// Every entry of the depth surface's ZL1 (of its resampled companion when the pixels live there) takes
// {0, 0, E0, E1} of the request's depth; FillHierarchicalStencil zeroes every entry of the ZL1's SL1. 0; 4
// without a depth surface or companion; 5 when space is refused.
uint32_t FillHierarchicalDepth(HAL_CONTEXT* context, CLEAR_REQUEST* request);
uint32_t FillHierarchicalStencil(HAL_CONTEXT* context, CLEAR_REQUEST* request);
// Computes the request's packed depth-stencil value and mask from its flags, depth (clamped, NaN as 0) and
// stencil (low 8 bits), and records a whole-surface stencil clear on the depth surface. A kind-8 context
// keeps the request's own mask.
void PackClearDepthStencil(HAL_CONTEXT* context, CLEAR_REQUEST* request);
// One colour fill per bound target slot (whole: the entire surface); the last fill's result.
uint32_t ClearColorTargets(HAL_CONTEXT* context, CLEAR_REQUEST* request, uint32_t whole);
// The depth-stencil surface filled with the packed value under the depth-stencil mask, the depth fast fill
// allowed, between two pipeline syncs; the fill's result (0 without a depth surface).
uint32_t ClearDepthStencilFill(HAL_CONTEXT* context, CLEAR_REQUEST* request, uint32_t whole);
// A depth surface with a ZL1 set to depth 1.0 in its pixels and companions; the last fill's result.
uint32_t ResetDepthSurface(HAL_CONTEXT* context, CLEAR_REQUEST* request);
// The clear drawn as a rectangle through the fill context: 0, or 4 when the draw fails.
uint32_t ClearThrough3D(HAL_CONTEXT* context, CLEAR_REQUEST* request, uint32_t whole);
uint32_t ResolveFastClears(CLEAR_REQUEST* request);
// The listener a device context keeps on its first render target (flag word 4, key a the context, key b 1):
// the release of the target makes the context forget it; a use of its content resolves a deferred clear
// waiting with the bound depth surface (argument: the event mask). The engine clear's answer, else 0.
uint32_t OnRenderTargetEvent(HAL_SURFACE* surface, uint32_t event, uint32_t keyA, uint32_t keyB, void* argument);

// ---- the fill context: rectangles drawn with the 3D engine in the engine's own 3D context
struct FILL_RECT_3D_REQUEST {
    uint32_t Color; // ARGB, the vertices' diffuse colour
    HAL_SURFACE* Target;
    const RECT* Rect;     // left, top, right, bottom
    const float* Mapping; // 4 x 4 row-major: x' = m00 x + m01 y + m03, y' = m10 x + m11 y + m13; null: identity
};
// Draws the rectangle into the target through the fill context, the previous 3D context selected again
// afterwards: 0, or 4 when the fill context cannot be had or the draw fails.
uint32_t FillRectThrough3D(HAL_CONTEXT* context, FILL_RECT_3D_REQUEST* request);
// Makes the resource engine's fill context current (created, with its default state and vertex format, on first
// use), carrying the current context's GPU mask over: 0, or 4 when it cannot be created.
uint32_t SelectFillContext3D(HAL_CONTEXT* context);
// Loads the fill context's fixed default state into the current 3D context, marking each state dirty.
void InitFillContextState(HAL_CONTEXT* context);
// Draws count (3 or 4) pre-transformed vertices (x, y, z, rhw, diffuse) at the corners as a triangle fan in the
// given current context, bound as stream 0 from this call's stack and let go afterwards: the draw's result, or 4
// for a count outside 3-4.
uint32_t DrawPretransformedFan(HAL_CONTEXT* context, CONTEXT_3D* c, const float (*corners)[2], uint32_t count, float z,
                               uint32_t colour);
// Slot 7: moves a rectangle or a byte count between memory pools (kinds 1 to 7 of the request, any other
// kind a plain 2D copy). 0; 1 for a request whose rectangles or byte count do not fit its surfaces; 2 when the
// caller copies on the CPU; 4 when the engine did not finish within the poll bound; 5 when the command buffer
// gives no space; or the code of a failed temporary allocation. The byte count may be written back.
uint32_t ResourceEngineTransfer(HAL_CONTEXT* context, BLT_REQUEST* request);
// The serialisation every DMA transfer packet starts with, written at `at`: its length in words (8, or 10 on
// chip type 9).
inline constexpr uint32_t TRANSFER_SYNC_MAX_WORDS = 10;
uint32_t EmitTransferSync(HAL_CONTEXT* context, uint32_t* at);
// Slot 8: copies B's rectangle from A's origin with the 2D engine (raster operation, source colour key, write
// mask), or hands the request to slot 9 while a video decoder is open (quirk bit 0) or to the processor copy
// (8-bit targets, the CPU-blit setting); a whole depth copy then copies the hierarchical-Z companion, a partial
// one marks it invalid. 0 (also for an empty or inverted rectangle: nothing emitted); 1 for a request without
// its surfaces or a rectangle outside either surface; 5 when space is refused; or the path's result.
uint32_t ResourceEngineTransferSlow(HAL_CONTEXT* context, BLT_REQUEST* request);
// Copies A's hierarchical-Z companion over B's between two pipeline syncs: 0, 1 without both companions, 5 when
// space is refused.
uint32_t CopyHiZCompanion(HAL_CONTEXT* context, BLT_REQUEST* request);
// Slot 9: the 3D copy of slot 45 through temporaries: a system-memory source uploaded first (local memory, the
// aperture as a second try), the planar video format through PrepareVideoPlanes, the two-pass form through an
// intermediate of B's format. The request comes back as it was and every temporary the call made is released.
// 0 (also for an empty or inverted rectangle: nothing drawn); 1 for a request without its surfaces; 3 when the
// private 3D context cannot be made; a creation's or the upload's failure; or slot 45's result.
uint32_t ResourceEngineBltThroughTemp(HAL_CONTEXT* context, BLT_REQUEST* request);
// A one-level texture in local video memory (an R5G6B5 one with its RGB pixel format), over the caller's memory
// and pitch when useCallerMemory is set: CreateHalResource's result.
struct TEMP_SURFACE_SIZE {
    uint32_t Width;
    uint32_t Height;
    uint32_t Pitch;
    void* CpuAddress;
};
uint32_t CreateTempSurface(HAL_CONTEXT* context, uint32_t formatCode, HAL_SURFACE** out, const TEMP_SURFACE_SIZE* size,
                           uint32_t useCallerMemory);
// Releases a temporary (null accepted): 0.
uint32_t DestroyTempSurface(HAL_CONTEXT* context, HAL_SURFACE* surface);
// Rearranges the chroma planes of a planar video source into the chip state's two chroma textures (made once),
// 16-texel strips through slot 8: 0 or a creation's failure.
uint32_t PrepareVideoPlanes(HAL_CONTEXT* context, BLT_REQUEST* request);
// The strips of PrepareVideoPlanes from the view over the source's memory into the chroma textures; the number of
// strips handed to slot 8.
uint32_t CopyChromaStrips(HAL_CONTEXT* context, HAL_SURFACE* view, const HAL_SURFACE* source);
uint32_t ResourceEngineSurfaceBlt(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineFlipFamily0(HAL_CONTEXT* context, FLIP_REQUEST* request);
uint32_t ResourceEngineFlip(HAL_CONTEXT* context, FLIP_REQUEST* request);
uint32_t ResourceEngineGetQueuedFrameCountFamily0(HAL_CONTEXT* context, uint32_t* count);
uint32_t ResourceEngineEmitEngineSync(HAL_CONTEXT* context);
// The tiled 4:2:0 format (4143) and its lock shadow's packed planes (luma rows, then chroma pairs): tiles into
// planes (toPlanes) or back. 0, or 3 when the surface's whole tiles or the planes do not fit their memory (nothing
// touched then).
uint32_t ConvertTiled420(HAL_SURFACE* surface, HAL_SURFACE* shadow, uint32_t toPlanes);
uint32_t ResourceEngineCreateLockShadowFamily0(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineCreateLockShadow(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineReleaseLockShadowFamily0(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineReleaseLockShadow(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEnginePrepareLockViewFamily0(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEnginePrepareLockView(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineCommitLockViewFamily0(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineCommitLockView(HAL_CONTEXT* context, HAL_SURFACE* surface);
// Slots 19 and 20: pack and unpack a small tiled surface marked for the packed layout (state bit 0x400000) in
// its own allocation, tile column by tile column or row group by row group; bit 0x800000 says it is packed.
// 0 (done or nothing to do), 1 outside local memory and the aperture or too large to pack, 5 no space.
uint32_t EngineFormatBlt(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t EngineFormatBltEx(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineAllocLevelStorage(HAL_CONTEXT* context, HAL_SURFACE* level, uint32_t levelIndex);
uint32_t ResourceEngineAdjustSurfaceFlags(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* kindFlags);
uint32_t ResourceEngineComputePitchFamily0(HAL_CONTEXT* context, uint32_t width, uint32_t formatCode,
                                           uint32_t kindFlags);
uint32_t ResourceEngineComputePitch(HAL_CONTEXT* context, uint32_t width, uint32_t formatCode, uint32_t kindFlags);
HAL_SURFACE* ResourceEngineComputeLevelPitches(HAL_SURFACE* surface);
uint32_t ResourceEngineComputeLevelTiling(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t* tilesAcross,
                                          uint32_t* tilesDown, uint32_t* log2Width, uint32_t* log2Height);
uint32_t ResourceEngineGetBlockAlignment(uint32_t formatCode);
uint32_t ResourceEngineGetTiledAddress(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t bitsPerPixel,
                                       uint32_t pitch, uint32_t height, uint32_t x, uint32_t y, uint32_t z,
                                       uint32_t log2TileWidth, uint32_t log2TileHeight, uint32_t log2Width,
                                       uint32_t log2Height, uint32_t tilesAcross, uint32_t tilesDown,
                                       uint32_t layoutFlags);
// One tile of ResourceEngineGetTiledAddress's layout as a block of bytes (log2 of its width and height in
// pixels and of its bytes), for the processor paths that write or read whole tiles at once.
struct TILED_TILE_SHAPE {
    uint32_t Log2Width, Log2Height, Log2Bytes;
};
// True, with the shape, when every tile of the layout for these parameters (those of the address: bits per
// pixel, log2 tile width and height, log2 surface width and height, layout flags) fills one aligned block.
bool ResourceEngineTiledTileShape(uint32_t bitsPerPixel, uint32_t log2TileWidth, uint32_t log2TileHeight,
                                  uint32_t log2Width, uint32_t log2Height, uint32_t layoutFlags,
                                  TILED_TILE_SHAPE* shape);
uint32_t ResourceEngineGetLevelOffset(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t level);
uint32_t ResourceEngineGetCubeFaceOffset(HAL_CONTEXT* context, HAL_SURFACE* subResource, HAL_SURFACE* first);
uint32_t ResourceEngineComputeLevelOffset(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t levelCount);
uint32_t ResourceEngineGetTileSize(HAL_CONTEXT* context, uint32_t formatCode, uint32_t* tileWidth,
                                   uint32_t* tileHeight);
uint32_t ResourceEngineGetBlockAlignment16(uint32_t formatCode);
uint32_t ResourceEngineGetBlockAlignment4(uint32_t formatCode);
uint32_t ResourceEngineAdjustBltOrigin(CPU_SURFACE_VIEW* view, int32_t* origin);
uint32_t ResourceEngineAdjustBltOriginEx(int32_t* rectangles, uint32_t plane, CPU_SURFACE_VIEW* view,
                                         const int32_t* sourceRect);
uint32_t ResourceEngineInitFormatTraits(HAL_SURFACE* surface);
uint32_t ResourceEngineGetResampleSize(HAL_CONTEXT* context, RESAMPLE_SIZE_REQUEST* request);
// Slots 41 and 42: a small tiled surface's companion of at least one tile each way stands in for it (its
// memory, GPU address, pool and allocation) from creation until the next resolution, which copies the content
// back. Create: 0 (active, or none needed; a companion already active is left as it is), 1 no surface, 3 the
// record, 4 the companion surface cannot be had. Resolve: 0 (resolved, or not active), 4 no companion.
uint32_t EngineCreateCompanion(HAL_CONTEXT* context, HAL_SURFACE* surface);
uint32_t ResourceEngineResolveCompanion(HAL_CONTEXT* context, HAL_SURFACE* surface);
// The companion record behind HAL_SURFACE::Companion (its first two words are SURFACE_COMPANION_RECORD's).
struct ENGINE_COMPANION_RECORD {
    uint32_t Active;      // 1 while the companion stands in for the surface
    HAL_SURFACE* Surface; // the companion
    void* SavedMemory;    // the surface's own CPU address, GPU address, pool, allocation and offset
    uintptr_t SavedAddress;
    uint32_t SavedPool;
    uint32_t SavedHandle;
    uint32_t SavedOffset;
    CONTEXT_3D* Context; // current at activation
};
// Whether the surface needs a companion (1) or not (0), decided once and kept in state bits 28-29.
void DecideSurfaceCompanion(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t* needed);
// Copies the common area of two surfaces block by block, each in its own layout (engine memory copies, the 2D
// block copy of small blocks, or the processor); the destination takes the source's GPU ownership. 0; 1 for
// pools the engine cannot reach; 5 when space is refused; or the error of a lock.
uint32_t CopySurfaceBlocks(HAL_CONTEXT* context, HAL_SURFACE* destination, HAL_SURFACE* source);
// Gives a surface back its own memory when its companion stands in (before the surface is released).
void DeactivateSurfaceCompanion(HAL_SURFACE* surface);
// The first word of an engine memory copy of `bytes` (moved in 32-byte steps, counted in 16-byte units less one).
uint32_t EngineMemoryCopyHeader(uint32_t bytes);
uint32_t ResourceEngineGenerateMipLevels(HAL_CONTEXT* context, HAL_SURFACE* top, uint32_t filter);
// Slot 44, before each draw: clears the draw marks of the bound textures, then (unless only flags1 is set) of the
// bound render targets, which on an adapter of several GPUs take the context's GPU mask into their GPU-use
// word, and (flags0 alone) of the depth-stencil surface. 0.
uint32_t ResourceEnginePrepareDrawSurfaces(HAL_CONTEXT* context, uint32_t flags0, uint32_t flags1);
// Slot 45: the copy through the 3D engine (a textured quad drawn by Blt3D, the form chosen by the flag words and
// the formats). 0 (also for an empty or inverted rectangle: nothing drawn); 1 for a render-target format outside
// the list, a request without its surfaces or a filter phase past 7; 2 for a colour key from a source other than
// 4124 and 8253; a plane view's creation failure; or Blt3D's failure (4), after every surface is put back.
uint32_t ResourceEngineBlt3D(HAL_CONTEXT* context, BLT_REQUEST* request);
// Slot 46: clears the request's colour targets and depth-stencil surface inside its rectangle, or runs its
// special request. The status of the last fill or draw step (0 when none ran); 1 for a rectangle that is
// missing, empty, inverted or not inside a surface it clears (nothing emitted).
uint32_t EngineClear(HAL_CONTEXT* context, CLEAR_REQUEST* request);
uint32_t ResourceEngineIsYuy2Special(HAL_CONTEXT* context, uint32_t formatCode);
uint32_t ResourceEngineWriteSurfaceBytes(HAL_CONTEXT* context, SURFACE_WRITE_REQUEST* request);
uint32_t ResourceEngineCopyConvert(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineEngineConvertBlt(HAL_CONTEXT* context, BLT_REQUEST* request, ENGINE_CONVERT_REQUEST* convert);
// Slot 58: copies the request's mip chain level by level (the request comes back as it was): 0, or 1 when the
// levels of chains with generated levels cannot be matched. A system-memory chain going whole into a local
// texture gathers the levels smaller than a tile into one block uploaded by UploadStagedLevels (the request's
// SourceMemory, destination GPU address in SecondAddress, TransferBytes, and Target the first level it fills:
// 0, or 5 once a piece could not be reserved).
uint32_t ResourceEngineCopyMipChain(HAL_CONTEXT* context, BLT_REQUEST* request);
void HalveBltRects(HAL_CONTEXT* context, RECT* sourceRect, RECT* targetRect);
uint32_t IsTileUploadSupported(HAL_CONTEXT* context, const BLT_REQUEST* request);
uint32_t IsFullLevelUpload(HAL_CONTEXT* context, const BLT_REQUEST* request);
uint32_t UploadStagedLevels(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineCreateAllocation(HAL_CONTEXT* context, HAL_SURFACE* head, SURFACE_CREATE_INFO* request,
                                        uint32_t levelsToFill, uint32_t levelCount, uint32_t faceCount,
                                        uint32_t copyFlag);
// Every level of a chain (each face of a cube) up to the level limit (and the adapter's maximum level count) gets
// the CPU address second CPU address + delta. 0; 1 without a surface.
uint32_t RebaseChainAddresses(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t levelLimit, uintptr_t delta);
// The placement of ChangeChainPool: the new pool, and flags (CHAIN_PLACEMENT_KEEP_LOCAL: a pool-4 chain stays in
// the local segment).
inline constexpr uint32_t CHAIN_PLACEMENT_KEEP_LOCAL = 0x4;
struct CHAIN_PLACEMENT {
    uint32_t Pool;
    uint32_t Flags;
};
// Moves a chain to another pool. To system memory (pool 1) the video memory is freed and the levels keep their
// content in their per-level copy buffers (read back first where the video memory alone held it); to a video
// pool one allocation takes every level, the levels with data of their own (at least the format's block size)
// get their copy buffer's content, and the memory held before is freed. 0 (also when nothing changes); 1 for a
// bad request; 3 when the new memory is refused, the chain unchanged.
uint32_t ChangeChainPool(HAL_CONTEXT* context, HAL_SURFACE* surface, const CHAIN_PLACEMENT* placement,
                         uint32_t levelLimit);

// ---- processor copies between mapped surfaces
// The converter that returns its input.
uint32_t ConvertIdentity(uint32_t pixel);
// Vertical flip of one compressed block (its index rows reversed); a horizontal flip is refused with 2.
uint32_t FlipBlockDxt1(uint8_t* block, uint32_t horizontal, uint32_t vertical);
uint32_t FlipBlockDxt23(uint8_t* block, uint32_t horizontal, uint32_t vertical);
uint32_t FlipBlockDxt45(uint8_t* block, uint32_t horizontal, uint32_t vertical);
// Copies the source area into target `index`, converting, scaling, repeating and wrapping; 0, 2 when the
// target rectangle exceeds what the target can wrap, 4 when the pair cannot be converted, the units do not
// match or the area exceeds the source. The mask plane (or null) gets 0xFF over every written byte; nothing
// outside either view's bytes (pitch x rows) is read or written.
uint32_t CpuStretchBlt(HAL_CONTEXT* context, uint32_t key, CPU_BLT_DESC* desc, uint32_t index, uint8_t* maskPlane);
// The converting copy without scaling; 0, or 2 when the pair has no converter or a rectangle leaves a surface.
uint32_t CpuConvertRect(HAL_CONTEXT* context, uint32_t key, CPU_BLT_DESC* desc, uint32_t index, uint8_t* maskPlane);

// Copies the request's target rectangle from the source on the processor, unit by unit in each surface's
// layout (tiled, linear, 4 x 4 blocks; YV12 planes; YUY2 pairs; overlap walked backward; the source colour key;
// the written-byte mask of a staging target). 0, 1 for an empty rectangle or one outside either surface (nothing
// touched), the error of CpuBlt, or the result of CpuCopyRect.
uint32_t EngineCopyRect(HAL_CONTEXT* context, BLT_REQUEST* request);

// ---- processor fills and the depth-stencil copy
// Writes `value` under `mask` into every unit of the rectangle (pixels of 1 to 4 bytes; of 4-bit block formats
// the two colour end points, of 8-bit block formats the whole block), in the surface's layout with its tiled
// bit dropped when layoutFlag is 0; the mask plane (or null) receives the mask at the same offsets. Units
// outside the surface's bytes are skipped. 0.
uint32_t CpuMaskedFillRect(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height, uint32_t layoutFlag, uint32_t value, uint32_t mask, uint8_t* maskPlane);
// The masked clear of a fill request's target rectangle (value word 0 in Source, words 1 to 3 in FillHigh,
// the mask in FillMask): 0; 1 for a rectangle that is missing, empty, inverted or not inside the target
// (nothing written); or the error of LockSurfaceAllocation.
uint32_t CpuClearRect(HAL_CONTEXT* context, BLT_REQUEST* request);
// Moves depth and stencil from the source rectangle into the target rectangle between depth formats (through
// ReadDepthUnorm and WriteDepthUnorm; stencil bytes between S8 and D24S8), and turns the hierarchical depth
// setting off. The result of CpuCopyRect, the error of CpuBlt, or 1 for a request without its surfaces.
uint32_t CpuDepthStencilCopy(HAL_CONTEXT* context, BLT_REQUEST* request);
// The HAL blit's name for the same copy (for surfaces in the rotated or depth layouts): CpuDepthStencilCopy.
uint32_t CpuFillRect(HAL_CONTEXT* context, BLT_REQUEST* request);
// A depth texel as a 32-bit depth (0 near, 0xFFFFFFFF far); 0 for formats that hold no depth.
uint32_t ReadDepthUnorm(const void* texel, uint32_t format);
// Stores a 32-bit depth into a texel of the format; other formats are not written.
void WriteDepthUnorm(void* texel, uint32_t value, uint32_t format);
// The stencil of a texel: the byte of an S8 texel, bits 31-24 of a D24S8 one; other formats read 0 and are
// not written.
uint32_t ReadStencilByte(const void* texel, uint32_t format);
void WriteStencilByte(void* texel, uint32_t value, uint32_t format);
// Clears the operation's render targets (Flags RENDER_OP_TARGETS: each non-null target of the device's slots
// with its value and mask words) and its depth-stencil surface (RENDER_OP_DEPTH, RENDER_OP_STENCIL: depth
// clamped to 0..1 and scaled to 16 or 24 bits, stencil in bits 31-24, the mask keeping what is not cleared)
// over the operation's rectangle through CpuClearRect, each between RotateBltSource and RotateBltDest. 0;
// RE_BAD_REQUEST without a record or rectangle; else the first failure of a CpuClearRect (the others still run).
uint32_t CpuClearSurfaces(HAL_CONTEXT* context, CLEAR_REQUEST* record);

// ---- tile packers of the tiled uploads: one 4096-byte tile, each pixel where the tiled address puts it
// (8 bits: 64 x 64 pixels; 16 bits: 128 x 16; 32 bits: 64 x 16). The partial forms take the present block
// (width in bytes, in 8-byte or in 16-byte units; rows) and zero the rest of the tile; nothing outside the
// tile is written, and widths and rows beyond the tile are cut to it.
void PackTile8(uint8_t* tile, const uint8_t* source, uint32_t pitch);
// The whole linear 8-bit image into a tiled destination, one row of tiles per 2D packet (odd rows of tiles
// swapping tile columns as the tiled address's bank swizzle does): the pipeline sync's result, 1 for a request
// without its surfaces, a destination whose tiles the packet would not cover or a source smaller than the
// destination, 5 when command-buffer space is refused (rows of tiles already committed stay).
uint32_t EngineUploadTiled8(HAL_CONTEXT* context, BLT_REQUEST* request);
// Before a 2D packet: when an earlier engine path could not put back the write mask and the aperture bit of
// 0x2040, writes them now; 0, or 5 when the space is refused (the flag stays).
uint32_t EngineRestoreIfDue(HAL_CONTEXT* context);
void PackPartialTile8(uint8_t* tile, const uint8_t* source, uint32_t pitch, uint32_t width, uint32_t rows);
void SwizzleTileWord(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords);
void SwizzleTileDword(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords);
void SwizzleRowWord(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords, uint32_t units, uint32_t rows);
void SwizzleRowDword(uint8_t* tile, const uint8_t* source, uint32_t pitchDwords, uint32_t units, uint32_t rows);

// ---- fixed answers
uint32_t ResourceEngineReserved5Family0(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineReserved5(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineReserved10Family0(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineReserved10(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineTransferFamily0(HAL_CONTEXT* context, BLT_REQUEST* request);
uint32_t ResourceEngineReleaseLevelStorage(HAL_CONTEXT* context, void* any);
uint32_t ResourceEngineNop25(HAL_CONTEXT* context, void* any);
uint32_t ResourceOpNop(HAL_CONTEXT* context, void* any);
uint32_t ResourceEngineMultiGpuSync(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);

// ---- chip state and the multi-GPU patches
// Creates the chip state; on an adapter of more than one GPU whose first GPU has chip type 9 or 11, patches
// slots 12, 13 and 54 of the engine's row (process-wide: later engines on the row see the patches).
// 0, or 3 when the chip state cannot be allocated (nothing patched then).
uint32_t ResourceEngineInit(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);

// Patch targets, built with the flips and the multi-GPU copy.
uint32_t SyncSurfaceBetweenGpus(HAL_CONTEXT* context, MULTI_GPU_SYNC_RECORD* record);
uint32_t FlipMultiGpu(HAL_CONTEXT* context, FLIP_REQUEST* request);
// The triple-buffered flip on alternate GPUs. Its first flip of a chain of 3 or more buffers puts the steady
// variant into slot 12 of the engine's row and continues there; a chain of 2 gets one present surface per GPU,
// and with the ring settings its flips go to the direct ring and turn the chain's records.
uint32_t FlipMultiGpuTripleBuffer(HAL_CONTEXT* context, FLIP_REQUEST* request);
uint32_t FlipMultiGpuTripleBufferSteady(HAL_CONTEXT* context, FLIP_REQUEST* request);
uint32_t GetQueuedFrameCountMultiGpu(HAL_CONTEXT* context, uint32_t* count);
uint32_t ResourceEngineGetQueuedFrameCount(HAL_CONTEXT* context, uint32_t* count);

// Waits, bounded, until the GPUs of the mask have passed the surface's fences, then clears their outstanding bits
// (GPU-word bits mask << 28); a surface awaiting the adapter marker (GPU-word bit 24) only waits for that and
// keeps its bits. 0, or 4 when a wait ran out (the bits stay).
uint32_t WaitSurfaceGpuFences(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t gpuMask);
inline constexpr uint32_t MULTI_GPU_WAIT_POLLS = 0x10000;
inline constexpr uint32_t MULTI_GPU_COPY_MB = 0x7000FFFF; // memory copy of 1 MB (65,536 units of 16 bytes)
inline constexpr uint32_t MULTI_GPU_COPY = 0x70000000;    // | units - 1
inline constexpr uint32_t MULTI_GPU_COPY_FLUSH = 0x69000000;
inline constexpr uint32_t MULTI_GPU_SOURCE_LOCAL = 0x2;
inline constexpr uint32_t MULTI_GPU_WINDOW_MASK = 0xFFF80000; // a GPU's memory window: 512 KB aligned

// ---- flips
// The flip-control words, the words of a controller's packet and the row-0 start registers.
inline constexpr uint32_t FLIP_CONTROL_IMMEDIATE = 0xC0000000;
inline constexpr uint32_t FLIP_CONTROL_SWAP_PAIR = 0xA0000000;
inline constexpr uint32_t FLIP_CONTROL_TRIPLE = 0x60000000;
inline constexpr uint32_t FLIP_CONTROL_PLAIN = 0x40000000;
inline constexpr uint32_t FLIP_PREFIX = 0x68000000;
inline constexpr uint32_t FLIP_CONTROL_HEADER_1 = DisplayPacketHeader(R_0081C4_FLIP0_CONTROL, 1);
inline constexpr uint32_t FLIP_START_HEADER_1 = DisplayPacketHeader(R_0081C0_FLIP0_START, 1);
inline constexpr uint32_t FLIP_WAIT_1 = 0x64000001;
inline constexpr uint32_t FLIP_CONTROL_HEADER_2 = DisplayPacketHeader(R_0081B4_FLIP1_CONTROL, 1);
inline constexpr uint32_t FLIP_START_HEADER_2 = DisplayPacketHeader(R_0081B0_FLIP1_START, 1);
inline constexpr uint32_t FLIP_WAIT_2 = 0x62000001;
// How a controller packet is written: the 0x68000000 prefix, no wait word, the ring bits added to the start, the
// start's byte offset in the scanned surface, and (multi-GPU flips) the override naming a surface.
struct FLIP_PACKET_OPTIONS {
    uint32_t Prefix;
    uint32_t NoWait;
    uint32_t RingBits;
    uint32_t StartOffset;
    uint32_t OverrideSurfaces;
};
// The process-wide flip ring index (-1, 0 to 2), its reset (process start, between tests) and the bits it adds
// to a start address: (index + 1) << 28, or << 29 when wide is set and the first GPU has chip type 11.
int32_t FlipRingIndex();
void ResetFlipRingIndex();
uint32_t FlipRingBits(HAL_CONTEXT* context, uint32_t wide);
// The byte offset of the display start inside the surface for controller 0 or 1 (the panning origin, in whole
// tiles for a tiled surface, rows of the quarter-turned pitch for a turned one).
uint32_t FlipStartOffset(HAL_CONTEXT* context, const HAL_SURFACE* surface, uint32_t controller);
// The control word for a request: immediate, swap pair (multi-GPU flips), triple buffering or plain.
uint32_t ChooseFlipControlWord(HAL_CONTEXT* context, const FLIP_REQUEST* request, uint32_t swapPair);
// One controller packet (class 1, at most 6 dwords); the start word is covered by a class-51 (controller 0) or
// 52 (controller 1) patch entry of the scanned surface unless a value override is active. 0, or 5 when no space
// was reserved or the reference was refused (an empty packet is committed then).
uint32_t WriteFlipPacket(HAL_CONTEXT* context, HAL_SURFACE* surface, uint32_t controller, uint32_t controlWord,
                         const FLIP_PACKET_OPTIONS& options);
// Frames issued but not completed: issued - completed, less one more when completed is ahead (modulo 2^32).
uint32_t QueuedFrames(uint32_t issued, uint32_t completed);

// ---- slot 55
// The multisample descriptor a creation request carries (RESOURCE_SAMPLE_INFO).
inline constexpr uint32_t MULTISAMPLE_RESAMPLE = 0x1;      // resampling requested
inline constexpr uint32_t MULTISAMPLE_FIRST_OF_CALL = 0x8; // first surface of the creating call
inline constexpr uint32_t MULTISAMPLE_LAST_OF_CALL = 0x10; // last surface of the creating call
struct MULTISAMPLE_DESC {
    float ScaleX; // 1.0 by default
    float ScaleY;
    uint32_t Mode;  // kind in bits 0-4, sub-kind in bits 5-7; 0: no multisampling
    uint32_t Flags; // MULTISAMPLE_*
};
static_assert(sizeof(MULTISAMPLE_DESC) == 16);

// The geometry query of the resampled render targets: word 0 the query kind (RESAMPLE_QUERY_*), word 1 the
// resampling mode (1 to 7), words 2 and 3 the target's width and height; words 4 to 20 the kind's inputs and
// outputs (integers, 32-bit floats by their bits, or pointers).
inline constexpr uint32_t RESAMPLE_QUERY_WORDS = 21;
struct RESAMPLE_QUERY {
    uintptr_t Words[RESAMPLE_QUERY_WORDS];
};
static_assert(sizeof(void*) != 4 || sizeof(RESAMPLE_QUERY) == 84);
inline constexpr uint32_t RESAMPLE_QUERY_CHOOSE_MODE = 1;
inline constexpr uint32_t RESAMPLE_QUERY_SIZE = 2;
inline constexpr uint32_t RESAMPLE_QUERY_SHADER_CONSTANTS = 3;
inline constexpr uint32_t RESAMPLE_QUERY_BOUNDS = 4;
inline constexpr uint32_t RESAMPLE_QUERY_PLANE = 5;
inline constexpr uint32_t RESAMPLE_QUERY_SPLIT = 6;
inline constexpr uint32_t RESAMPLE_QUERY_RESOLVE_PROGRAM = 7;
inline constexpr uint32_t RESAMPLE_QUERY_COEFFICIENTS = 8;
inline constexpr uint32_t RESAMPLE_MODE_ROTATED_HALF = 7; // the half-size rotated grid of two samples

// A mode's companion size and its transform: target pixel (x, y) lands at (a x + b y + e, c x + d y + f).
struct RESAMPLE_TRANSFORM {
    uint32_t Mode, Width, Height;
    uint32_t ResampledWidth, ResampledHeight;
    float A, B, C, D, E, F;
};
uint32_t ResampleTransform(HAL_CONTEXT* context, RESAMPLE_TRANSFORM* transform);
uint32_t QueryResampleGeometry(HAL_CONTEXT* context, RESAMPLE_QUERY* query);
// One masked inline write of `count` dwords at a byte offset of the target: RE_OK or RE_NO_SPACE.
uint32_t EmitInlineMaskedWrite(HAL_CONTEXT* context, HAL_SURFACE* target, const uint32_t* source, uint32_t offset,
                               uint32_t count, uint32_t mask);

inline constexpr uint32_t SURFACE_ATTRIBUTE_ROTATION = 23;
inline constexpr uint32_t SURFACE_LOCK_WRITE = 32;             // lock kind of a CPU write
inline constexpr uint32_t SURFACE_ATTRIBUTE_CPU_ADDRESS = '&'; // pointer attribute: CPU address while locked

// Slot 55 builds on surface management's SurfaceCreateMultisample, CreateZBufferResource, CreateSurfaceLayout
// and CreateBufferResource (surface/surface_services.h).

// Attaches the resampled companion of a new render target: every surface of one creating call shares one
// companion, created by the first surface and handed on through the current 3D context. 0, or 3 when the
// companion cannot be had (nothing changed then).
uint32_t ResourceEngineCreateResource(HAL_CONTEXT* context, SURFACE_CREATE_INFO* info);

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

// ---- the blit through the 3D engine (surface_blt3d.cpp), on a request of surface management's BLT3D_REQUEST
struct BLT3D_REQUEST;
// 0; 4 for a request it refuses (coordinate sets outside 1 to 8, more sources than 16 or than the texture
// stages, a missing surface) before anything changes, when the blit context or a pixel program cannot be made,
// or when the draw fails. The device's 3D context is current again on return.
uint32_t Blt3D(HAL_CONTEXT* hal, BLT3D_REQUEST* request);
// The steps of Blt3D, on the blit context as the current one: its fixed state (0), the bindings (0 or 4), the
// vertices written to `vertices` (four of 16 + 8n bytes at most) and bound as stream 0 (0), the draw (0 or 4),
// and the unbinding of the render target and the sources' kind flags (0).
uint32_t PrepareBlt3D(HAL_CONTEXT* hal);
uint32_t BindBlt3DSurfaces(HAL_CONTEXT* hal, BLT3D_REQUEST* request);
// The sampler state of one bound source's stage (BindBlt3DSurfaces runs it for each): its magnification and
// minification filters, no mip filter, and the request's U and V addressing when it is not clamping. 0, or 4 for
// a stage past the request's sources or the adapter's stages (nothing changed).
uint32_t SetBlt3DStage(HAL_CONTEXT* hal, BLT3D_REQUEST* request, uint32_t stage);
uint32_t ComputeBlt3DQuad(HAL_CONTEXT* hal, BLT3D_REQUEST* request, float* vertices);
uint32_t DrawBlt3DQuad(HAL_CONTEXT* hal, BLT3D_REQUEST* request, float* vertices);
uint32_t UnbindBlt3DSurfaces(HAL_CONTEXT* hal, BLT3D_REQUEST* request);
// Makes the engine's blit context current, creating it on first use (class 18, its fixed state loaded, the draw
// module's entries queried): 0, or 4 with the device's context current again.
uint32_t SelectBlt3DContext(HAL_CONTEXT* hal);
// The built-in copy program's tokens (pixel shader 2.0: sample s0 at t0, write the colour), pixel-program id 72,
// and their byte length (its creation word).
const uint32_t* Blt3DCopyProgramTokens(uint32_t* byteCount);
// Mip generation drawn in the blit context directly, level by level from the top (or one cube face's top) down
// to 1 x 1, without the form choice of slot 45: a plain copy of each whole level into the whole next level with
// the filter (0: linear). 0; 1 without an engine or surface; 2 with nothing drawn when a level below the top is
// one whose quads go to fixed places of a packed small-level layout (a level that takes a companion, or a
// 16-bit level of exactly 32 x 64); 4 when the blit context, a temporary copy of an unaligned level, a binding or
// a draw fails (the levels above it are drawn). The device's context is current again on return.
uint32_t GenerateMipLevelsDirect(HAL_CONTEXT* hal, HAL_SURFACE* top, uint32_t filter);

// The matrix of the blit transforms: m00, m01, (not read), tx, m10, m11, (not read), ty.
struct BLT_MATRIX {
    float M00, M01, Unused2, Tx;
    float M10, M11, Unused6, Ty;
};
void TransformPoint2D(float* outX, float* outY, float x, float y, float offsetX, float offsetY, float extraX,
                      float extraY, const BLT_MATRIX* matrix);
void TransformBltVertex(float* outU, float* outV, float x, float y, float offsetX, float offsetY, float width,
                        float height, const BLT_MATRIX* matrix, uint32_t unnormalised);
