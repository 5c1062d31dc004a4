// Paging buffers: copies by the engine's DMA copy, fills by the 2D engine, tiles swizzled through the scratch
// surface, and aperture maps; and the swizzling ranges through which the CPU sees a tiled allocation linearly.
#pragma once

#include "miniport/core/allocations.h"
#include "platform/dxgk/render_records.h"

// The words of a paging buffer.
inline constexpr ULONG PAGING_WAIT_BEFORE_COPY = 0x68000000; // before every copy, after a swizzling blit
inline constexpr ULONG PAGING_WAIT_AFTER_COPY = 0x61000000;  // after every copy, before an unswizzling blit
inline constexpr ULONG PAGING_COPY_COMMAND = 0x70000000;     // | (bytes / 16 - 1)
inline constexpr ULONG PAGING_COPY_UNIT = 16;
inline constexpr ULONG PAGING_COPY_MAX_BYTES = 0x1000000; // the count field's reach (16 MB)
inline constexpr ULONG PAGING_ADDRESS_LOCAL = 0x2;
inline constexpr ULONG PAGING_ADDRESS_APERTURE = 0x1;
// A fill packet: 12 words of rows of 4096 bytes (1024 32-bit pixels at a pitch of 4096).
inline constexpr ULONG PAGING_FILL_PACKET_BYTES = 48;
inline constexpr ULONG PAGING_FILL_ROW_BYTES = 4096;
inline constexpr ULONG PAGING_FILL_MAX_ROWS = 1024;
inline constexpr ULONG PAGING_FILL_SURFACE_WORD = 0x11000; // pitch 4096, 32-bit pixels
// Room per copy run, and per run with its swizzling blit.
inline constexpr ULONG PAGING_RUN_ROOM = 28;
inline constexpr ULONG PAGING_SWIZZLE_RUN_ROOM = 100;

// Chunk sizes of a transfer by chip family, and of a swizzling transfer.
ULONG PagingChunkBytes(const VIEW_EXTENSION* view, bool swizzling);

// Where a tile of a tiled allocation lies: byte offset o of the allocation is tile o / 4096, at pixel (X, Y),
// Height rows of it inside the allocation.
struct TILE_POSITION {
    ULONG X;
    ULONG Y;
    ULONG WidthPixels;
    ULONG Height;
};
// FALSE when the allocation has no tile geometry (no pixel size or no tiles per row).
BOOLEAN TilePosition(const DRIVER_ALLOCATION* allocation, ULONG offset, TILE_POSITION* position);

// A 2D blit between an allocation and the scratch surface, both at the allocation's pitch and pixel size; the
// side named by tiledDestination (else the source) is the tiled one. Returns the new write position.
ULONG* BuildBlitPacket(const VIEW_EXTENSION* view, bool tiledDestination, ULONG destination, ULONG source,
                       ULONG sourcePoint, ULONG destinationPoint, ULONG size, ULONG pitch, ULONG bitsPerPixel,
                       ULONG* at);
// Words BuildBlitPacket writes at most.
inline constexpr ULONG BLIT_PACKET_MAX_WORDS = 18;

// The three words of a range as DxgkDdiAcquireSwizzlingRange computes them.
struct SWIZZLE_RANGE_WORDS {
    ULONG Start;
    ULONG End;
    ULONG Control;
};
// The k field of a range's control word for a width of w elements: bits 11 to 22 of the single-precision 1 / w,
// 0x1FFF for a width of 8.
ULONG SwizzleRangeReciprocal(ULONG w);
// The words for an allocation at byte offset `offset` of video memory; STATUS_GRAPHICS_UNSUPPORTED_SURFACE for
// an element the ranges do not take, a width or height of 0, or a value beyond its register field.
NTSTATUS ComputeSwizzleRange(const VIEW_EXTENSION* view, const DRIVER_ALLOCATION* allocation, ULONGLONG offset,
                             SWIZZLE_RANGE_WORDS* words);
