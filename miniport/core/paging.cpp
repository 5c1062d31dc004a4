// DxgkDdiBuildPagingBuffer, the blit packet of swizzling transfers, and the swizzling ranges.
//
// A transfer or fill may take several paging buffers: MultipassOffset says how far the previous ones got, and
// every buffer ends on a whole run, chunk or fill packet. The scratch surface (the 1 MB area above the local
// segment) carries one tile of a swizzling transfer between the DMA copy and the 2D blit.
#include "miniport/core/paging.h"

#include <cstring>

#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/hal_io.h"

namespace {

// Upper limits of one copy packet in a plain transfer: 16 MB, 4 MB and 1 MB. BuildTransfer starts
// another packet whenever more than this is left.
constexpr ULONG CHUNK_FIRST_BIOS = 0x1000000; // family 11
constexpr ULONG CHUNK_SECOND_BIOS = 0x400000; // family 9
constexpr ULONG CHUNK_DEFAULT = 0x100000;
constexpr ULONG PAGE_BYTES = 4096;
constexpr ULONG SYNC_PACKET = SyncWaitWord(513);
constexpr ULONG ENGINE_MODE_PACKET = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);
constexpr ULONG BLIT_COMMAND = 0x44CC0348;
constexpr ULONG FILL_COMMAND = 0x44F0027C;
constexpr ULONG TILED_SURFACE_BIT = 0x40000;
constexpr ULONG SURFACE_32BPP_BIT = 0x10000;
constexpr ULONG STATUS_MAP_FAILED = 0xFFFFFFFF;

// Whether a size of the graphics kernel fits the 32-bit fields the engine and the aperture take.
bool FitsUlong(SIZE_T value) {
    // In a 32-bit build SIZE_T is no wider than ULONG, so every value fits and no comparison is
    // needed.
    if constexpr (sizeof(SIZE_T) > sizeof(ULONG))
        return value <= SIZE_T(0xFFFFFFFFu);
    else
        return true;
}

// The write cursor of the DMA buffer. Put does not check for space, so the caller asks Room for
// everything a pass may write before its first word. At gives out the pointer itself, so that
// BuildBlitPacket's advanced pointer can be stored back.
class Words {
public:
    Words(ULONG* at, const UCHAR* end) : at_(at), end_(end) {}
    // The gap is measured in bytes although the cursor moves in dwords. It is cast to unsigned, so
    // the cursor must never have passed the end: a negative gap would read as plenty of room.
    bool Room(ULONG bytes) const { return ULONG(end_ - reinterpret_cast<const UCHAR*>(at_)) >= bytes; }
    void Put(ULONG w) { *at_++ = w; }
    ULONG*& At() { return at_; }

private:
    ULONG* at_;
    const UCHAR* end_;
};

// The address of a segment address in a paging copy: bit 0 for the aperture, bit 1 for any other segment.
ULONG CopyAddress(const VIEW_EXTENSION* view, ULONG segment, ULONGLONG address) {
    // An aperture id of 0 means there is no aperture. Segment 0 is system memory, so without the
    // first test it would be taken for the aperture.
    const bool aperture = view->ApertureSegmentId != 0 && segment == view->ApertureSegmentId;
    // The flag shares the low bits with the address, so the address must have those bits clear or
    // the OR would change its meaning.
    return ULONG(address) | (aperture ? PAGING_ADDRESS_APERTURE : PAGING_ADDRESS_LOCAL);
}

// The address of a segment address for the 2D engine: bit 0 for the aperture.
ULONG Address2D(const VIEW_EXTENSION* view, ULONG segment, ULONGLONG address) {
    const bool aperture = view->ApertureSegmentId != 0 && segment == view->ApertureSegmentId;
    return ULONG(address) | (aperture ? 1u : 0u);
}

// Six dwords. The command holds the number of copy units less one: 4096 bytes in units of 16 give
// 255. A length below one unit would wrap that field, which is why BuildTransfer skips the call
// for a length of 0.
void PutCopy(Words& w, ULONG bytes, ULONG source, ULONG destination) {
    w.Put(PAGING_WAIT_BEFORE_COPY);
    w.Put(PAGING_COPY_COMMAND | (bytes / PAGING_COPY_UNIT - 1));
    w.Put(source);
    w.Put(destination);
    w.Put(0);
    w.Put(PAGING_WAIT_AFTER_COPY);
}

// The system page frame of the MDL's byte `offset` (its page's physical address), or 0 past the MDL.
ULONGLONG MdlPhysical(PMDL mdl, ULONGLONG offset) {
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset;
    const ULONG_PTR at = start + ULONG_PTR(offset);
    return ULONGLONG(GetPhysicalAddress(reinterpret_cast<PVOID>(at)).QuadPart);
}

// The blit of one tile between the allocation and the scratch surface, for byte offset `offset` of the
// allocation: unswizzling reads the allocation into the scratch, swizzling writes the scratch into it.
bool PutTileBlit(const VIEW_EXTENSION* view, Words& w, const DRIVER_ALLOCATION* a, ULONG segment,
                 ULONGLONG segmentAddress, ULONG offset, bool intoScratch) {
    // Fails without writing anything when the offset has no tile in the allocation or its pixel
    // size has no tile geometry.
    TILE_POSITION p;
    if (!TilePosition(a, offset, &p))
        return false;
    const ULONG scratch = view->HwDeviceExtension->ScratchAreaOffset;
    const ULONG allocation = Address2D(view, segment, segmentAddress);
    // Vertical values go into the upper 16 bits and horizontal ones into the lower: X 32 and Y 16
    // give 0x00100020.
    const ULONG size = p.Height << 16 | p.WidthPixels;
    const ULONG point = p.Y << 16 | p.X;
    // In both directions the scratch side carries the tiled bit and point 0, while the allocation
    // side carries the tile's pixel position. Only the roles of source and destination change.
    if (intoScratch)
        w.At() =
            BuildBlitPacket(view, true, scratch, allocation, point, 0, size, a->PitchBytes, a->BitsPerPixel, w.At());
    else
        w.At() =
            BuildBlitPacket(view, false, allocation, scratch, 0, point, size, a->PitchBytes, a->BitsPerPixel, w.At());
    return true;
}

// Writes one self-contained packet per block of rows until the fill is done or the buffer holds no
// further packet. An unfinished fill leaves its progress in MultipassOffset and resumes there on
// the next call.
NTSTATUS BuildFill(VIEW_EXTENSION* view, DXGKARG_BUILDPAGINGBUFFER* args) {
    const DXGK_BUILDPAGINGBUFFER_FILL& f = args->Fill;
    if (f.FillSize == 0)
        return STATUS_SUCCESS;
    if (args->MultipassOffset >= f.FillSize)
        return STATUS_INVALID_PARAMETER;
    const ULONGLONG base = ULONGLONG(f.Destination.SegmentAddress.QuadPart);
    // The packet carries a 32-bit address, so the end of the fill must stay below 4 GB. The size
    // is narrowed to ULONG further down on the strength of this bound.
    if (base + f.FillSize > 0xFFFFFFFFull)
        return STATUS_INVALID_PARAMETER;
    // Only whole packets count: with 48 bytes per packet, a 100-byte buffer takes two and leaves 4
    // bytes unused.
    ULONG packets = args->DmaSize / PAGING_FILL_PACKET_BYTES;
    if (packets == 0)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    auto* at = static_cast<ULONG*>(args->pDmaBuffer);
    ULONG offset = args->MultipassOffset;
    const ULONG size = ULONG(f.FillSize);
    for (; packets && offset < size; --packets) {
        const ULONG left = size - offset;
        ULONG rows = left / PAGING_FILL_ROW_BYTES;
        // The width is counted in pixels of 4 bytes, whatever the format of the memory being
        // filled.
        ULONG width = PAGING_FILL_ROW_BYTES / 4;
        ULONG bytes = rows * PAGING_FILL_ROW_BYTES;
        // Rows above the limit stay for the next packet, because offset advances only by the bytes
        // of the rows kept here.
        if (rows > PAGING_FILL_MAX_ROWS) {
            rows = PAGING_FILL_MAX_ROWS;
            bytes = rows * PAGING_FILL_ROW_BYTES;
        } else if (rows == 0) {
            // The remainder below one row: one row of its whole pixels, never past the fill.
            rows = 1;
            // A remainder of 20 bytes becomes one row of 5 pixels. All of the remainder is counted
            // as done, so this is the last packet.
            width = left / 4;
            bytes = left;
            if (width == 0) { // fewer than 4 bytes: nothing the engine can write
                // Marks the fill as finished. Otherwise the code after the loop would ask for
                // another buffer, and the next call would stop at the same few bytes.
                offset = size;
                break;
            }
        }
        // Pattern, write mask and byte enables are set again in every packet, so a packet that
        // opens a new buffer relies on nothing set in the previous one.
        const ULONG words[] = {RegisterPacketHeader(R_0028B0_FILL_VALUE, 1),
                               f.FillPattern,
                               RegisterPacketHeader(R_0028C0_WRITE_MASK, 1),
                               0xFFFFFFFF,
                               RegisterPacketHeader(R_0028A0_BYTE_ENABLES, 2),
                               0xFFFFFFFF,
                               0xFFFFFFFF,
                               FILL_COMMAND,
                               Address2D(view, f.Destination.SegmentId, base + offset),
                               PAGING_FILL_SURFACE_WORD,
                               0,
                               rows << 16 | width};
        // Ties the size used for the packet count to the words really written; adding a word
        // without changing the constant would let the loop run past the buffer.
        static_assert(sizeof words == PAGING_FILL_PACKET_BYTES);
        std::memcpy(at, words, sizeof words);
        at += 12;
        offset += bytes;
    }
    // The advanced pointer tells the graphics kernel how much of the buffer was used.
    args->pDmaBuffer = at;
    // With progress stored, this status asks the graphics kernel to submit what was built and call
    // again with a fresh buffer.
    if (offset < size) {
        args->MultipassOffset = offset;
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    }
    args->MultipassOffset = 0;
    return STATUS_SUCCESS;
}

// The copy length of the last piece of a transfer: rounded up to 32 bytes while that stays inside the
// allocation, else to the copy unit while that does, else down to it.
ULONG TailBytes(ULONG bytes, ULONGLONG end, ULONGLONG allocationEnd) {
    // end - bytes is where the piece starts. A 4-byte piece at 4096 becomes 32 bytes if the
    // allocation reaches 4128, 16 if it ends at 4112, and 0 if it ends at 4100.
    const ULONG up32 = (bytes + 31) & ~31u;
    if (end - bytes + up32 <= allocationEnd)
        return up32;
    const ULONG up16 = (bytes + 15) & ~15u;
    if (end - bytes + up16 <= allocationEnd)
        return up16;
    return bytes & ~15u;
}

// Splits the transfer into pieces, one per loop pass. A plain piece is a single copy packet; a
// swizzling piece also has a tile blit, before the copy when unswizzling and after it when
// swizzling, with the scratch surface between the two. The buffer pointer and MultipassOffset are
// updated only after the loop, so an error inside it reports no progress.
NTSTATUS BuildTransfer(VIEW_EXTENSION* view, DXGKARG_BUILDPAGINGBUFFER* args) {
    const DXGK_BUILDPAGINGBUFFER_TRANSFER& t = args->Transfer;
    if (t.TransferSize == 0)
        return STATUS_SUCCESS;
    const bool swizzle = t.Flags.Swizzle, unswizzle = t.Flags.Unswizzle;
    const bool swizzling = swizzle || unswizzle;
    const auto* a = static_cast<const DRIVER_ALLOCATION*>(t.hAllocation);
    if (swizzle && unswizzle)
        return STATUS_INVALID_PARAMETER;
    // The tile position comes from the allocation's layout and the tile passes through the scratch
    // surface, so both must exist. A missing allocation is reported as a bad handle, a missing
    // scratch surface as a bad parameter.
    if (swizzling && (!a || !view->HwDeviceExtension->ScratchAreaOffset))
        return a ? STATUS_INVALID_PARAMETER : STATUS_INVALID_HANDLE;
    if (args->MultipassOffset >= t.TransferSize || !FitsUlong(t.TransferSize))
        return STATUS_INVALID_PARAMETER;
    const ULONG size = ULONG(t.TransferSize);
    // Without an allocation there is no known end, so TailBytes always rounds up to 32.
    const ULONGLONG allocationSize = a ? a->AllocationSize : ~0ull;
    const ULONG chunk = swizzling ? PAGE_BYTES : PagingChunkBytes(view, false);
    // The space one pass may need, since the writes themselves are unchecked. A plain pass writes
    // 6 dwords; a swizzling pass writes up to 25: 6 for the copy, 18 for the longest blit and 1
    // extra wait.
    const ULONG room = swizzling ? PAGING_SWIZZLE_RUN_ROOM : PAGING_RUN_ROOM;
    // Segment 0 is system memory, which is described by an MDL instead of a segment address.
    const bool systemSource = t.Source.SegmentId == 0, systemDestination = t.Destination.SegmentId == 0;
    if (systemSource && systemDestination)
        return STATUS_INVALID_PARAMETER;
    if ((systemSource && !t.Source.pMdl) || (systemDestination && !t.Destination.pMdl))
        return STATUS_INVALID_PARAMETER;
    // An MDL chained to another is not taken: its pages are not described here.
    if ((systemSource && t.Source.pMdl->Next) || (systemDestination && t.Destination.pMdl->Next))
        return STATUS_INVALID_PARAMETER;
    // Between two video segments either direction is allowed.
    if (swizzling && (systemSource ? systemDestination || unswizzle : systemDestination ? swizzle : false))
        return STATUS_INVALID_PARAMETER; // swizzle goes into video memory, unswizzle out of it

    Words w(static_cast<ULONG*>(args->pDmaBuffer), static_cast<const UCHAR*>(args->pDmaBuffer) + args->DmaSize);
    ULONG offset = args->MultipassOffset;
    const ULONG scratch = swizzling ? view->HwDeviceExtension->ScratchAreaOffset | PAGING_ADDRESS_LOCAL : 0;
    while (offset < size && w.Room(room)) {
        ULONG bytes = size - offset < chunk ? size - offset : chunk;
        ULONG source = 0, destination = 0;
        if (systemSource || systemDestination) {
            // A run of physically consecutive pages of the MDL, at most one chunk and never past a page of the
            // video side when swizzling.
            PMDL mdl = systemSource ? t.Source.pMdl : t.Destination.pMdl;
            // TransferOffset applies to the MDL only; the video side adds just the progress within
            // this transfer.
            const ULONGLONG mdlOffset = ULONGLONG(t.TransferOffset) + offset;
            // Guarantees at least one byte left in the MDL, so that every pass moves forward and
            // the loop ends.
            if (mdlOffset + 1 > mdl->ByteCount)
                return STATUS_INVALID_PARAMETER;
            const ULONGLONG mdlLeft = mdl->ByteCount - mdlOffset;
            if (bytes > mdlLeft)
                bytes = ULONG(mdlLeft);
            const ULONGLONG physical = MdlPhysical(mdl, mdlOffset);
            // The run first reaches to the end of its page, then grows by whole pages. From
            // physical 0x12345F00 it starts as 0x100 bytes and becomes 0x1100 if the next page
            // lies at 0x12346000.
            ULONG run = PAGE_BYTES - ULONG(physical % PAGE_BYTES);
            while (run < bytes && MdlPhysical(mdl, mdlOffset + run) == physical + run)
                run += PAGE_BYTES;
            if (run < bytes)
                bytes = run;
            // When swizzling, the copy's video end is the scratch surface; the tile blit links
            // that to the allocation.
            const ULONG video =
                swizzling
                    ? scratch
                    : CopyAddress(
                          view, systemSource ? t.Destination.SegmentId : t.Source.SegmentId,
                          ULONGLONG((systemSource ? t.Destination.SegmentAddress : t.Source.SegmentAddress).QuadPart) +
                              offset);
            source = systemSource ? ULONG(physical) : video;
            destination = systemSource ? video : ULONG(physical);
        } else {
            // Between video segments the scratch surface replaces the tiled side: the source when
            // unswizzling, the destination when swizzling.
            source = unswizzle
                         ? scratch
                         : CopyAddress(view, t.Source.SegmentId, ULONGLONG(t.Source.SegmentAddress.QuadPart) + offset);
            destination = swizzle ? scratch
                                  : CopyAddress(view, t.Destination.SegmentId,
                                                ULONGLONG(t.Destination.SegmentAddress.QuadPart) + offset);
        }
        // The copy's length: whole units, the last piece rounded inside the allocation.
        ULONG copy = bytes;
        // Only the copy's length is rounded; offset still advances by the unrounded count, so
        // padding is never taken for progress.
        if (copy % PAGING_COPY_UNIT)
            copy = TailBytes(bytes, ULONGLONG(offset) + bytes, allocationSize);
        // The blit must come first, as it fills the scratch surface the copy then reads; in the
        // other order the copy would deliver the previous tile. The wait ahead of it lets an
        // earlier copy finish reading the scratch before it is overwritten.
        if (unswizzle) {
            w.Put(PAGING_WAIT_AFTER_COPY);
            if (!PutTileBlit(view, w, a, t.Source.SegmentId, ULONGLONG(t.Source.SegmentAddress.QuadPart), offset, true))
                return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
        }
        // The length is 0 when TailBytes rounded a short tail down to nothing.
        if (copy)
            PutCopy(w, copy, source, destination);
        // The copy has just filled the scratch surface, and the blit now moves it to its tile. The
        // wait after it holds back the next pass, which writes the same scratch area.
        if (swizzle) {
            if (!PutTileBlit(view, w, a, t.Destination.SegmentId, ULONGLONG(t.Destination.SegmentAddress.QuadPart),
                             offset, false))
                return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
            w.Put(PAGING_WAIT_BEFORE_COPY);
        }
        offset += bytes;
    }
    // Not even one pass fitted. The pointer and MultipassOffset stay as they were, so the same
    // request can be repeated with another buffer.
    if (offset == args->MultipassOffset)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    args->pDmaBuffer = w.At();
    if (offset < size) {
        args->MultipassOffset = offset;
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    }
    args->MultipassOffset = 0;
    return STATUS_SUCCESS;
}

} // namespace

ULONG PagingChunkBytes(const VIEW_EXTENSION* view, bool swizzling) {
    if (swizzling)
        return CHUNK_DEFAULT;
    if (view->ChipFamily == CHIP_FAMILY_FIRST_BIOS)
        return CHUNK_FIRST_BIOS;
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS)
        return CHUNK_SECOND_BIOS;
    return CHUNK_DEFAULT;
}

// Turns a byte offset into the pixel rectangle of the tile containing it; the position inside the
// tile is ignored. With 4 tiles per row, tile 5 is row 1, column 1, so X is one tile width and Y
// one tile height.
BOOLEAN TilePosition(const DRIVER_ALLOCATION* a, ULONG offset, TILE_POSITION* position) {
    const ULONG bytesPerPixel = a->BitsPerPixel / 8;
    // The geometry table is indexed by bytes per pixel less one, and TilesPerRow is a divisor
    // below.
    if (bytesPerPixel < 1 || bytesPerPixel > 4 || a->TilesPerRow == 0)
        return FALSE;
    const TILE_GEOMETRY& g = g_TileGeometry[bytesPerPixel - 1];
    const ULONG tile = offset / TILE_BYTES;
    const ULONG row = tile / a->TilesPerRow, column = tile % a->TilesPerRow;
    position->X = column * (g.WidthBytes / bytesPerPixel);
    position->Y = row * g.Rows;
    position->WidthPixels = g.WidthBytes / bytesPerPixel;
    // The last row of tiles is clipped to the aligned height: a tile starting 8 rows above it gets
    // Height 8. One starting at or below it gets 0, and the function answers FALSE.
    const ULONG rowsLeft = a->AlignedHeight > position->Y ? a->AlignedHeight - position->Y : 0;
    position->Height = rowsLeft < g.Rows ? rowsLeft : g.Rows;
    return position->Height != 0;
}

// Appends 16 dwords, or 18 on the family that takes an extra sync pair, and returns the next free
// position. The caller must have reserved the room. The engine mode set after the blit is
// temporary: the last register write puts back the adapter's own value from EngineInitWords.
ULONG* BuildBlitPacket(const VIEW_EXTENSION* view, bool tiledDestination, ULONG destination, ULONG source,
                       ULONG sourcePoint, ULONG destinationPoint, ULONG size, ULONG pitch, ULONG bitsPerPixel,
                       ULONG* at) {
    // Both sides use the same pitch. It shares its word with the flag bits, so it must stay below
    // 0x10000 or the addition would carry into them.
    const ULONG surface = pitch + (bitsPerPixel == 32 ? SURFACE_32BPP_BIT : 0);
    *at++ = BLIT_COMMAND;
    *at++ = destination;
    *at++ = surface + (tiledDestination ? TILED_SURFACE_BIT : 0);
    *at++ = source;
    *at++ = surface + (tiledDestination ? 0 : TILED_SURFACE_BIT);
    *at++ = sourcePoint;
    *at++ = destinationPoint;
    *at++ = size;
    if (view->ChipFamily == CHIP_FAMILY_SECOND_BIOS) {
        *at++ = SYNC_PACKET;
        *at++ = 0;
    }
    *at++ = ENGINE_MODE_PACKET;
    *at++ = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS ? 0x8000000F : 0x80000007;
    *at++ = SYNC_PACKET;
    *at++ = 0;
    *at++ = ENGINE_MODE_PACKET;
    *at++ = view->EngineInitWords[0];
    *at++ = SYNC_PACKET;
    *at++ = 0;
    return at;
}

// Only transfers and fills put commands into the DMA buffer. Aperture changes are made at once
// through the display operations table, and the operations needing no work succeed with the buffer
// pointer unmoved.
NTSTATUS DxgkDdiBuildPagingBuffer(HANDLE adapter, DXGKARG_BUILDPAGINGBUFFER* args) {
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    switch (args->Operation) {
        case DXGK_OPERATION_DISCARD_CONTENT:
        case DXGK_OPERATION_READ_PHYSICAL:
        case DXGK_OPERATION_WRITE_PHYSICAL:
        case DXGK_OPERATION_SPECIAL_LOCK_TRANSFER:
            return STATUS_SUCCESS;
        case DXGK_OPERATION_MAP_APERTURE_SEGMENT: {
            const DXGK_BUILDPAGINGBUFFER_MAPAPERTURESEGMENT& m = args->MapApertureSegment;
            auto map = view->DisplayHwOps.pfnMapAperturePages;
            // The pages are taken from the MDL's start: a request from inside it is not described here.
            if (!m.pMdl || m.MdlOffset != 0 || !map || !FitsUlong(m.NumberOfPages) || !FitsUlong(m.OffsetInPages))
                return STATUS_INVALID_PARAMETER;
            return map(view, m.pMdl, ULONG(m.NumberOfPages), ULONG(m.OffsetInPages)) ? STATUS_SUCCESS
                                                                                     : NTSTATUS(STATUS_MAP_FAILED);
        }
        case DXGK_OPERATION_UNMAP_APERTURE_SEGMENT: {
            const DXGK_BUILDPAGINGBUFFER_UNMAPAPERTURESEGMENT& u = args->UnmapApertureSegment;
            auto unmap = view->DisplayHwOps.pfnUnmapAperturePages;
            if (unmap && FitsUlong(u.NumberOfPages) && FitsUlong(u.OffsetInPages))
                unmap(view, ULONG(u.NumberOfPages), ULONG(u.OffsetInPages));
            return STATUS_SUCCESS;
        }
        case DXGK_OPERATION_TRANSFER:
        case DXGK_OPERATION_FILL:
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    // Tested before the buffer, so an empty request succeeds even when no DMA space was given.
    const bool empty =
        args->Operation == DXGK_OPERATION_TRANSFER ? args->Transfer.TransferSize == 0 : args->Fill.FillSize == 0;
    if (empty)
        return STATUS_SUCCESS;
    if (args->DmaSize == 0)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    // Commands are written as dwords, so the start must be aligned, and the end of the buffer must
    // not wrap around the address space.
    const auto first = reinterpret_cast<ULONG_PTR>(args->pDmaBuffer);
    if (!first || first % 4 || first + args->DmaSize < first)
        return STATUS_INVALID_PARAMETER;
    return args->Operation == DXGK_OPERATION_TRANSFER ? BuildTransfer(view, args) : BuildFill(view, args);
}

ULONG SwizzleRangeReciprocal(ULONG w) {
    if (w == 8)
        return 0x1FFF;
    const float reciprocal = 1.0f / float(w);
    ULONG bits;
    std::memcpy(&bits, &reciprocal, sizeof bits);
    return (bits >> 11) & 0xFFF;
}

// Works out the three register words for an allocation lying s bytes into the frame buffer. It
// touches no hardware and fills the words only on success.
NTSTATUS ComputeSwizzleRange(const VIEW_EXTENSION* view, const DRIVER_ALLOCATION* a, ULONGLONG s,
                             SWIZZLE_RANGE_WORDS* words) {
    const bool family11 = view->ChipFamily == CHIP_FAMILY_FIRST_BIOS;
    const ULONG shift = family11 ? 10 : 11;
    // Start and end words share one layout: the address in units of 128 bytes above, a size field
    // below. That field has 10 bits on family 11 and 11 bits on the others.
    const ULONG lowMask = (1u << shift) - 1;
    ULONG e = 0, mode = 0;
    bool block = false;
    // e is the element size in bits. The two block flags are tested first and override the size
    // held in bits 8 to 15 of the format.
    if (a->HwFormat & 0x10000) {
        e = 4, mode = 0, block = true;
    } else if (a->HwFormat & 0x20000) {
        e = 8, mode = 5, block = true;
    } else {
        switch ((a->HwFormat >> 8) & 0xFF) {
            case 8:
                e = 8, mode = 1;
                break;
            case 16:
                e = 16, mode = 2;
                break;
            case 32:
                e = 32, mode = 3;
                break;
            default:
                return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
        }
    }
    // Elements of 4 bits have no geometry of their own and use that of one byte.
    const ULONG bytesPerElement = e >= 8 ? e / 8 : 1;
    const ULONG tileWidth = g_TileGeometry[bytesPerElement - 1].WidthBytes;
    if (a->PitchPixels == 0 || a->AlignedHeight == 0 || a->PitchPixels > 0x100000 || a->AlignedHeight > 0x100000)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    // Bytes per row, with a half byte rounded up: 640 pixels of 32 bits give 2560, 5 pixels of 4
    // bits give 3. The next line widens this to whole tiles, and w is the width after that
    // widening.
    ULONGLONG d = (ULONGLONG(e / 4) * a->PitchPixels + 1) >> 1;
    d = (d + tileWidth - 1) / tileWidth * tileWidth;
    ULONGLONG w = d * 8 / e;
    ULONGLONG h = (ULONGLONG(a->AlignedHeight) + 7) & ~7ull;
    // Block formats are described as a strip 16 elements wide with the same total size. At 4 bits
    // a row is 8 bytes, so 65536 bytes become 8192 rows.
    if (block) {
        const ULONGLONG c = d * h;
        w = 16;
        d = ((e / 4) * 16 + 1) >> 1;
        h = c / d;
    }
    if (w == 0 || h == 0 || d == 0)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    // The end is rounded up to the 128-byte unit of its field, so the range always covers the last
    // row.
    const ULONGLONG end = (d * h + s + 127) & ~127ull;
    const ULONGLONG endLow = a->Tiled ? d / tileWidth : w >> 3;
    // Every value must fit its field of the registers.
    const ULONGLONG highLimit = 1ull << (32 - shift);
    // The height field limits a range to 8184 rows on family 11 and 16376 on the others.
    if (s / 128 >= highLimit || end >> 7 >= highLimit || (h >> 3) > lowMask || endLow > lowMask || (w / 8) >= 0x200)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    const ULONG k = SwizzleRangeReciprocal(ULONG(w));
    // A linear 640 by 480 surface of 32 bits at offset 0, with 2560 bytes being whole tiles and
    // 11-bit fields, gives Start 60, End 9600 << 11 | 80 and Control 80 << 23 | 0x999 << 10 | 3.
    words->Start = ULONG(s / 128) << shift | ULONG(h >> 3);
    words->End = ULONG(end >> 7) << shift | ULONG(endLow);
    words->Control = ULONG(w / 8) << 23 | k << 10 | mode;
    if (a->Tiled)
        words->Control += 0x400000 + (family11 ? 0x20 : 0);
    return STATUS_SUCCESS;
}

namespace {
void WriteRangeRegister(HW_DEVICE_EXTENSION* hw, ULONG offset, ULONG value) {
    if (hw->MmioBase)
        WRITE_REGISTER_ULONG(reinterpret_cast<ULONG*>(hw->MmioBase + offset), value);
}
} // namespace

// All checks and the computation come before the first register write, so a refused request leaves
// the hardware and the records unchanged.
NTSTATUS DxgkDdiAcquireSwizzlingRange(HANDLE adapter, DXGKARG_ACQUIRESWIZZLINGRANGE* args) {
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    auto* a = static_cast<DRIVER_ALLOCATION*>(args->hAllocation);
    if (!hw)
        return STATUS_INVALID_PARAMETER;
    if (!a)
        return STATUS_INVALID_HANDLE;
    if (args->RangeId >= DXGK_SWIZZLING_RANGE_COUNT)
        return STATUS_INVALID_PARAMETER;
    if (args->SegmentId != view->LocalSegmentId)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    if (hw->SwizzleRangeUsed[args->RangeId])
        return STATUS_GRAPHICS_RANGE_IN_USE;
    const ULONGLONG base = ULONGLONG(hw->FrameBufferPhysical.QuadPart);
    const ULONGLONG cpu = ULONGLONG(args->CPUTranslatedAddress.QuadPart);
    // Below the frame buffer the subtraction that yields the offset would wrap to a huge value.
    if (cpu < base)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    SWIZZLE_RANGE_WORDS words;
    KFLOATING_SAVE save;
    // Kernel code must save the floating-point state before using it, here for the reciprocal. It
    // is restored only if the save succeeded, and before the computation's status is acted on.
    const NTSTATUS saved = KeSaveFloatingPointState(&save);
    const NTSTATUS status = ComputeSwizzleRange(view, a, cpu - base, &words);
    if (NT_SUCCESS(saved))
        KeRestoreFloatingPointState(&save);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG r = args->RangeId;
    // Start and end registers alternate, 8 bytes per range, while control registers lie 4 bytes
    // apart: for range 3 the offsets are 24 and 12.
    WriteRangeRegister(hw, R_048C00_SWIZZLE_RANGE_START + 8 * r, words.Start);
    WriteRangeRegister(hw, R_048C04_SWIZZLE_RANGE_END + 8 * r, words.End);
    WriteRangeRegister(hw, R_048C80_SWIZZLE_RANGE_CONTROL + 4 * r, words.Control);
    // The adapter's flag blocks other allocations from this range; the allocation's flag lets the
    // release check who holds it.
    hw->SwizzleRangeUsed[r] = 1;
    a->SwizzleRangeInUse[r] = 1;
    a->SwizzleCpuAddress = cpu;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiReleaseSwizzlingRange(HANDLE adapter, const DXGKARG_RELEASESWIZZLINGRANGE* args) {
    if (!adapter || !args)
        return STATUS_INVALID_PARAMETER;
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    auto* a = static_cast<DRIVER_ALLOCATION*>(args->hAllocation);
    if (!hw)
        return STATUS_INVALID_PARAMETER;
    if (!a)
        return STATUS_INVALID_HANDLE;
    if (args->RangeId >= DXGK_SWIZZLING_RANGE_COUNT)
        return STATUS_INVALID_PARAMETER;
    const ULONG r = args->RangeId;
    // An allocation that does not hold the range changes nothing, so a repeated release is
    // harmless and cannot clear a range now held by another allocation.
    if (!a->SwizzleRangeInUse[r])
        return STATUS_SUCCESS;
    a->SwizzleRangeInUse[r] = 0;
    hw->SwizzleRangeUsed[r] = 0;
    WriteRangeRegister(hw, R_048C00_SWIZZLE_RANGE_START + 8 * r, 0);
    WriteRangeRegister(hw, R_048C04_SWIZZLE_RANGE_END + 8 * r, 0);
    WriteRangeRegister(hw, R_048C80_SWIZZLE_RANGE_CONTROL + 4 * r, 0);
    return STATUS_SUCCESS;
}
