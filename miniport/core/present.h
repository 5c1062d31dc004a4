// Presents into DMA buffers: 2D blits and colour fills per destination rectangle, stretches and format
// conversions drawn by the 3D engine as one textured quad, and flips of the scan-out address.
#pragma once

#include "miniport/core/allocations.h"
#include "platform/dxgk/render_records.h"
#include "shared/command_words.h"

// The present's 2D command words.
inline constexpr ULONG PRESENT_FILL_COMMAND = 0x44F0027C;
inline constexpr ULONG PRESENT_BLIT_COMMAND = 0x44CC0348;
inline constexpr ULONG PRESENT_KEYED_BLIT_COMMAND = 0x44CC5348;
inline constexpr ULONG PRESENT_BLIT_NEXT_BITS = 0x300; // cleared: a blit on the surfaces of the one before
inline constexpr ULONG PRESENT_FILL_COLOR_PACKET = RegisterPacketHeader(R_0028B0_FILL_VALUE, 1);
inline constexpr ULONG PRESENT_KEY_MASK_PACKET = RegisterPacketHeader(R_0028B8_KEY_MASK, 1);
inline constexpr ULONG PRESENT_WRITE_MASK_PACKET = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
inline constexpr ULONG PRESENT_BYTE_ENABLE_PACKET = RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2);
// Flips: per controller the flip-control packet, the address packet and the wait that follows.
inline constexpr ULONG FLIP_CONTROL_PACKET[2] = {DisplayPacketHeader(R_0081C4_FLIP0_CONTROL, 1),
                                                 DisplayPacketHeader(R_0081B4_FLIP1_CONTROL, 1)};
inline constexpr ULONG FLIP_ADDRESS_PACKET[2] = {DisplayPacketHeader(R_0081C0_FLIP0_START, 1),
                                                 DisplayPacketHeader(R_0081B0_FLIP1_START, 1)};
inline constexpr ULONG FLIP_WAIT[2] = {0x64000000, 0x62000000};
inline constexpr ULONG FLIP_IMMEDIATE = 0xC0000000;
inline constexpr ULONG FLIP_AT_VSYNC_ADDRESS = 0x80000000;

// Rectangles a present call does at most; more go to the next call.
inline constexpr ULONG PRESENT_RECTS_PER_CALL = 64;
// The room a 2D rectangle needs in the DMA buffer, and the private data a present uses.
inline constexpr ULONG PRESENT_RECT_ROOM = 100;
inline constexpr ULONG PRESENT_PRIVATE_DATA_BYTES = 32;

// The surface word of an allocation in a 2D packet: the pitch, the format code in bits 16-17 (2 for 0x2046,
// 1 for other 32-bit formats, 0 below) and bit 18 when tiled.
ULONG PresentSurfaceWord(const DRIVER_ALLOCATION* allocation);
// A colour of a present fill in the destination's format: A8R8G8B8, or 5-6-5 for 0x101C.
ULONG PresentFillColor(ULONG color, ULONG hwFormat);

struct DEVICE_NODE;
// The present of DxgkDdiPresent for the device's adapter.
NTSTATUS BuildPresentBlt(DEVICE_NODE* device, DXGKARG_PRESENT* args);

// Where a present writes: the buffer start, the write position and its end, the patch list and its end, and
// the byte offset at which the previous rectangle's words ended.
struct PRESENT_WRITER {
    UCHAR* Start;
    ULONG* At;
    const UCHAR* End;
    D3DDDI_PATCHLOCATIONLIST* Patch;
    const D3DDDI_PATCHLOCATIONLIST* PatchEnd;
    const DXGK_ALLOCATIONLIST* Allocations;
    ULONG SplitOffset;
};

// The stretch or format conversion of one rectangle through the 3D engine. srcRect and dstRect are the
// rectangle's source and destination; STATUS_GRAPHICS_CANNOT_COLOR_CONVERT for a format the engine does not
// draw (the words are written all the same), STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER without room (nothing
// written), STATUS_GRAPHICS_UNSUPPORTED_SURFACE for a source of no size.
NTSTATUS BuildPresentStretchBlt(VIEW_EXTENSION* view, PRESENT_WRITER* writer, const RECT& srcRect, const RECT& dstRect,
                                const DRIVER_ALLOCATION* source, const DRIVER_ALLOCATION* destination, bool stretch);
// Words BuildPresentStretchBlt writes at most.
inline constexpr ULONG PRESENT_STRETCH_MAX_WORDS = 180;
