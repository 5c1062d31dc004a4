// DxgkDdiPresent: 2D blits and fills per destination rectangle, stretches and conversions through the 3D engine,
// and flips of one or both display controllers. Addresses are written as patch locations and patched at once
// for resident allocations; DxgkDdiSubmitCommand sends the buffer.
//
// Everything in the arguments is checked before the first word is written: the allocation list's entries must
// have been opened for the presenting device, every rectangle must lie inside its allocation, and the room of
// the DMA buffer and of the patch list is checked per packet. A stretch or conversion the 3D engine cannot draw is
// refused (STATUS_NOT_SUPPORTED): the 2D engine would copy it 1:1 and unconverted. A flip moves the scan-out only to
// a primary of the mode each controller it flips shows (STATUS_INVALID_PARAMETER otherwise): the controller scans a
// whole frame from the start, which must lie inside the source's allocation.
#include "miniport/core/present.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "miniport/core/entry_points.h"
#include "miniport/core/render_patch.h"
#include "shared/command_words.h"

namespace {

// Formats the present knows by their internal code.
constexpr ULONG HW_FORMAT_565 = 0x101C;
constexpr ULONG HW_FORMAT_X8R8G8B8 = 0x203C;
constexpr ULONG HW_FORMAT_A8R8G8B8 = 0x203D;
constexpr ULONG HW_FORMAT_32_CODE_2 = 0x2046;

// Standard allocation types the shadow rule looks at.
constexpr ULONG STANDARD_TYPE_SHARED_PRIMARY = 1;
constexpr ULONG STANDARD_TYPE_SHADOW = 2;

// Patch classes of the present.
constexpr ULONG CLASS_BLIT_DESTINATION = PATCH_KIND_BIT0_48;
constexpr ULONG CLASS_BLIT_SOURCE = PATCH_KIND_BIT0_49;
constexpr ULONG CLASS_SCANOUT[2] = {PATCH_OR_LOW28_FIRST, PATCH_OR_LOW28_LAST}; // 51, 52

// The largest coordinate the 2D engine's point and size words carry.
constexpr LONG MAX_COORDINATE = 0xFFFF;

// Words a flip writes at most (both controllers), and patches at most per packet.
constexpr ULONG FLIP_MAX_WORDS = 10;
constexpr ULONG PRESENT_2D_MAX_WORDS = 20;

ULONG BitsOf(const DRIVER_ALLOCATION* a) {
    return a->HwFormat >> 8;
}

const DRIVER_ALLOCATION* RecordOf(const DXGK_ALLOCATIONLIST* list, ULONG size, ULONG index) {
    if (!list || index >= size || !list[index].hDeviceSpecificAllocation)
        return nullptr;
    return static_cast<const DEVICE_ALLOCATION*>(list[index].hDeviceSpecificAllocation)->Allocation;
}

// The segment an allocation of the list lies in: where the graphics kernel put it, else where it prefers.
ULONG SegmentOf(const DXGK_ALLOCATIONLIST* list, ULONG index, const DRIVER_ALLOCATION* a) {
    return list[index].SegmentId ? ULONG(list[index].SegmentId) : a->SegmentId;
}

bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Inside [0, width] x [0, height] and the engine's coordinate fields.
bool Inside(const RECT& r, ULONG width, ULONG height) {
    return r.left >= 0 && r.top >= 0 && r.right <= MAX_COORDINATE && r.bottom <= MAX_COORDINATE &&
           ULONG(r.right) <= width && ULONG(r.bottom) <= height;
}

// The bytes of a pixel as the 2D engine addresses the surface: 32-bit formats four, all others two (the surface
// word's format field).
ULONG EngineBytesPerPixel(const DRIVER_ALLOCATION* a) {
    return BitsOf(a) == 32 ? 4 : 2;
}

// Tiles of the engine's tiled placement for 2- and 4-byte pixels: 4 KB, 128 bytes by 32 rows.
constexpr uint64_t kEngineTileBytes = 4096;
constexpr uint64_t kEngineTileWidthBytes = 128;
constexpr uint64_t kEngineTileRows = 32;

// A rectangle inside the allocation's checked surface: within its aligned width and height, and every
// byte the engine touches for it (rows at the pitch, or whole tiles for a tiled surface) inside the allocation's
// size. 64-bit arithmetic, so no product wraps.
bool InsideAllocation(const RECT& r, const DRIVER_ALLOCATION* a) {
    if (!Inside(r, a->PitchPixels, a->AlignedHeight))
        return false;
    if (Empty(r))
        return true; // touches no byte
    const uint64_t unit = EngineBytesPerPixel(a);
    const uint64_t rowEnd = uint64_t(r.right) * unit; // bytes of the last row up to the rectangle's right edge
    const uint64_t lastRow = uint64_t(r.bottom) - 1;
    if (rowEnd > a->PitchBytes)
        return false;
    uint64_t end;
    if (a->Tiled) {
        const uint64_t tilesPerRow = (uint64_t(a->PitchBytes) + kEngineTileWidthBytes - 1) / kEngineTileWidthBytes;
        const uint64_t lastTile = lastRow / kEngineTileRows * tilesPerRow + (rowEnd - 1) / kEngineTileWidthBytes;
        end = lastTile * kEngineTileBytes + (lastRow % kEngineTileRows + 1) * kEngineTileWidthBytes;
    } else {
        end = lastRow * a->PitchBytes + rowEnd;
    }
    return end <= a->AllocationSize;
}

ULONG Point(LONG x, LONG y) {
    return ULONG(y) << 16 | (ULONG(x) & 0xFFFF);
}

class Writer {
public:
    Writer(VIEW_EXTENSION* view, PRESENT_WRITER* w) : view_(view), w_(w) {}
    ULONG* Word(ULONG value) {
        ULONG* at = w_->At++;
        *at = value;
        return at;
    }
    void Words(const ULONG* values, ULONG count) {
        for (ULONG i = 0; i < count; ++i)
            Word(values[i]);
    }
    // A word patched with the address of allocation `index` (plus `offset`) in the encoding of `driverId`.
    void Address(ULONG value, ULONG index, ULONG driverId, ULONG offset = 0) {
        ULONG* at = Word(value);
        D3DDDI_PATCHLOCATIONLIST& e = *w_->Patch++;
        e = D3DDDI_PATCHLOCATIONLIST{};
        e.AllocationIndex = index;
        e.SlotId = driverId;
        e.DriverId = driverId;
        e.AllocationOffset = offset;
        e.PatchOffset = ULONG(reinterpret_cast<UCHAR*>(at) - w_->Start);
        e.SplitOffset = w_->SplitOffset;
        // A resident allocation is patched at once.
        if (w_->Allocations[index].SegmentId != 0) {
            ULONG counter = 0;
            ApplyPatchLocation(view_, w_->Start, nullptr, &counter, &e, &w_->Allocations[index]);
        }
    }
    bool Room(ULONG words, ULONG patches) const {
        const auto left = ULONG(w_->End - reinterpret_cast<const UCHAR*>(w_->At));
        return left >= 4 * words && ULONG(w_->PatchEnd - w_->Patch) >= patches;
    }

private:
    VIEW_EXTENSION* view_;
    PRESENT_WRITER* w_;
};

// The 2D packet of one rectangle: a fill, or a blit from srcX, srcY (with the source colour key).
void WritePresent2D(VIEW_EXTENSION* view, PRESENT_WRITER* pw, const DXGK_PRESENTFLAGS flags, ULONG color,
                    const DRIVER_ALLOCATION* source, const DRIVER_ALLOCATION* destination, LONG srcX, LONG srcY,
                    const RECT& rect) {
    Writer w(view, pw);
    const bool fill = flags.ColorFill != 0;
    const bool keyed = !fill && flags.SrcColorKey;
    ULONG command = PRESENT_BLIT_COMMAND;
    if (fill) {
        w.Word(PRESENT_FILL_COLOR_PACKET);
        w.Word(PresentFillColor(color, destination->HwFormat));
    }
    w.Word(PRESENT_WRITE_MASK_PACKET);
    w.Word(0xFFFFFFFF);
    if (fill) {
        w.Word(PRESENT_BYTE_ENABLE_PACKET);
        w.Word(0xFFFFFFFF);
        w.Word(0xFFFFFFFF);
        command = PRESENT_FILL_COMMAND;
    } else if (keyed) {
        // The key mask: the sum of the source's four colour masks.
        ULONG masks[8];
        std::memcpy(masks, source->PixelFormatBlock, sizeof masks);
        w.Word(PRESENT_KEY_MASK_PACKET);
        w.Word(masks[4] + masks[5] + masks[6] + masks[7]);
        command = PRESENT_KEYED_BLIT_COMMAND;
    }
    w.Word(command);
    w.Address(0, DXGK_PRESENT_DESTINATION_INDEX, CLASS_BLIT_DESTINATION);
    w.Word(PresentSurfaceWord(destination));
    if (!fill) {
        w.Address(0, DXGK_PRESENT_SOURCE_INDEX, CLASS_BLIT_SOURCE);
        w.Word(PresentSurfaceWord(source));
        if (keyed)
            w.Word(color);
        w.Word(Point(srcX, srcY));
    }
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Family 1 blits the first line of a 16-bit tiled destination starting at row 3 of a tile apart when the
    // source starts at row 0 of another tiled allocation.
    const bool split = view->ChipFamily == CHIP_FAMILY_AGP_PROBED_MEMORY && !fill && source != destination &&
                       source->Tiled && destination->Tiled && BitsOf(destination) == 16 && height > 1 && srcY == 0 &&
                       rect.top % 4 == 3;
    w.Word(Point(rect.left, rect.top));
    if (!split) {
        w.Word(Point(width, height));
        return;
    }
    w.Word(Point(width, 1));
    w.Word(command & ~PRESENT_BLIT_NEXT_BITS);
    w.Word(Point(srcX, srcY + 1));
    w.Word(Point(rect.left, rect.top + 1));
    w.Word(Point(width, height - 1));
}

bool IsBlitPair(ULONG a, ULONG b) {
    return (a == HW_FORMAT_X8R8G8B8 || a == HW_FORMAT_A8R8G8B8) && (b == HW_FORMAT_X8R8G8B8 || b == HW_FORMAT_A8R8G8B8);
}

// How a blit between these allocations is drawn.
enum class BlitPath {
    Plain2D, // same size, and the same format or the two 32-bit RGB formats: the 2D engine copies it
    Drawn3D, // a stretch or a conversion the 3D engine draws as a textured quad
    // A stretch or conversion the 3D engine cannot draw (the source is not tiled or lies outside local and aperture
    // memory, or the destination lies where the engine does not render): the 2D engine would copy it 1:1 and
    // unconverted, a picture other than the one asked for, so it is refused.
    NotDrawable,
};

// The path of a blit between these allocations; *stretch says whether it is a stretch.
BlitPath PathOf(const VIEW_EXTENSION* view, const DXGKARG_PRESENT* args, const DRIVER_ALLOCATION* source,
                const DRIVER_ALLOCATION* destination, bool* stretch) {
    const RECT& d = args->DstRect;
    const RECT& s = args->SrcRect;
    // The extents in 64 bits: the rectangles come from the caller and may span more than a LONG holds.
    *stretch = int64_t{d.right} - d.left != int64_t{s.right} - s.left ||
               int64_t{d.bottom} - d.top != int64_t{s.bottom} - s.top;
    const bool convert =
        !*stretch && source->HwFormat != destination->HwFormat && !IsBlitPair(source->HwFormat, destination->HwFormat);
    if (!*stretch && !convert)
        return BlitPath::Plain2D;
    const ULONG local = view->LocalSegmentId, aperture = view->ApertureSegmentId;
    const ULONG srcSegment = SegmentOf(args->pAllocationList, DXGK_PRESENT_SOURCE_INDEX, source);
    const ULONG dstSegment = SegmentOf(args->pAllocationList, DXGK_PRESENT_DESTINATION_INDEX, destination);
    const bool srcOk = source->Tiled && (srcSegment == local || (aperture != 0 && srcSegment == aperture));
    const LONG family = view->ChipFamily;
    const bool dstOk =
        dstSegment == local || (family != CHIP_FAMILY_SECOND_BIOS &&
                                (family != CHIP_FAMILY_FIRST_BIOS || (aperture != 0 && dstSegment == aperture)));
    return srcOk && dstOk ? BlitPath::Drawn3D : BlitPath::NotDrawable;
}

bool HoldsSwizzleRange(const DRIVER_ALLOCATION* a) {
    for (ULONG used : a->SwizzleRangeInUse)
        if (used)
            return true;
    return false;
}

// Whether the source may be shown by display controller `controller`: a primary of the mode committed on it, that
// is a surface of the mode's width and height in local memory (the only memory the controllers scan) whose
// allocation holds the whole frame the controller scans from the flip's start (the mode's lines at the pitch the
// controller scans). Any other surface would have the controller show memory past its allocation; with no mode
// committed there is no frame to bound.
bool ShowsCommittedMode(const VIEW_EXTENSION* view, ULONG controller, const DXGK_ALLOCATIONLIST* list,
                        const DRIVER_ALLOCATION* source) {
    const HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG resolution = hw->ControllerResolution[controller];
    const uint64_t frame = FlipFrameBytes(view, controller);
    return frame != 0 && source->Width == resolution >> 16 && source->Height == (resolution & 0xFFFFu) &&
           SegmentOf(list, DXGK_PRESENT_SOURCE_INDEX, source) == view->LocalSegmentId &&
           uint64_t{hw->ScanoutOffset[controller]} + frame <= source->AllocationSize;
}

// A flip moves the scan-out of the source's controller, and of controller 2 too in clone mode: of a source the adapter
// has, and a primary of the mode each of those controllers shows.
bool FlipAllowed(VIEW_EXTENSION* adapterView, const DXGKARG_PRESENT* args, const DRIVER_ALLOCATION* source) {
    const HW_DEVICE_EXTENSION* hw = adapterView->HwDeviceExtension;
    const VIEW_EXTENSION* view =
        source->SourceId < hw->SourceCount ? ViewForSource(adapterView, source->SourceId) : nullptr;
    if (!view)
        return false;
    const bool clone = hw->BothIgasActive && !hw->DualViewEnabled;
    const ULONG first = view->OnIga2 ? 1 : 0;
    for (ULONG c = first; c < 2; ++c) {
        if (c != first && !clone)
            break;
        if (!ShowsCommittedMode(adapterView, c, args->pAllocationList, source))
            return false;
    }
    return true;
}

// The flip of the source's controller, and of controller 2 too in clone mode.
NTSTATUS WriteFlip(VIEW_EXTENSION* adapterView, PRESENT_WRITER* pw, const DXGKARG_PRESENT* args,
                   const DRIVER_ALLOCATION* source) {
    HW_DEVICE_EXTENSION* hw = adapterView->HwDeviceExtension;
    if (source->SourceId >= hw->SourceCount)
        return STATUS_INVALID_PARAMETER;
    VIEW_EXTENSION* view = ViewForSource(adapterView, source->SourceId);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    Writer w(adapterView, pw);
    if (!w.Room(FLIP_MAX_WORDS, 2))
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    const bool immediate = args->FlipInterval == 0;
    const ULONG control = immediate ? FLIP_IMMEDIATE : 0;
    const ULONG addressWord = immediate ? 0 : FLIP_AT_VSYNC_ADDRESS;
    const bool clone = hw->BothIgasActive && !hw->DualViewEnabled;
    const ULONG first = view->OnIga2 ? 1 : 0;
    for (ULONG c = first; c < 2; ++c) {
        if (c != first && !clone)
            break;
        w.Word(FLIP_CONTROL_PACKET[c]);
        w.Word(control);
        w.Word(FLIP_ADDRESS_PACKET[c]);
        w.Address(addressWord, DXGK_PRESENT_SOURCE_INDEX, CLASS_SCANOUT[c], hw->ScanoutOffset[c]);
        if (!args->Flags.FlipWithNoWait)
            w.Word(FLIP_WAIT[c]);
    }
    return STATUS_SUCCESS;
}

} // namespace

ULONG PresentSurfaceWord(const DRIVER_ALLOCATION* a) {
    ULONG code = 0;
    if (BitsOf(a) == 32)
        code = a->HwFormat == HW_FORMAT_32_CODE_2 ? 2 : 1;
    return a->PitchBytes + (code << 16) + (a->Tiled ? 0x40000 : 0);
}

ULONG PresentFillColor(ULONG color, ULONG hwFormat) {
    if (hwFormat != HW_FORMAT_565)
        return color;
    return ((color >> 19) & 0x1F) << 11 | ((color >> 10) & 0x3F) << 5 | ((color >> 3) & 0x1F);
}

NTSTATUS BuildPresentBlt(DEVICE_NODE* device, DXGKARG_PRESENT* args) {
    if (!device || !args || !device->Adapter || !device->Adapter->HwDeviceExtension)
        return STATUS_INVALID_PARAMETER;
    VIEW_EXTENSION* view = device->Adapter;
    const DXGK_PRESENTFLAGS flags = args->Flags;
    const bool blitOrFill = flags.Blt || flags.ColorFill;
    const bool fill = flags.ColorFill != 0;
    const bool flip = !blitOrFill && flags.Flip;
    if (!args->pDmaBuffer || args->DmaSize == 0)
        return flip ? STATUS_SUCCESS : STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;

    // The list's entries: each must have been opened for this device.
    DXGK_ALLOCATIONLIST* list = args->pAllocationList;
    for (ULONG i : {DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_DESTINATION_INDEX})
        if (list && i < args->AllocationListSize && !OpenedForDevice(list[i].hDeviceSpecificAllocation, device))
            return STATUS_INVALID_PARAMETER;
    const DRIVER_ALLOCATION* source = RecordOf(list, args->AllocationListSize, DXGK_PRESENT_SOURCE_INDEX);
    const DRIVER_ALLOCATION* destination = RecordOf(list, args->AllocationListSize, DXGK_PRESENT_DESTINATION_INDEX);
    // Without a source only a colour fill is possible; a blit or fill needs its destination.
    if (!source && !(fill && blitOrFill))
        return STATUS_INVALID_HANDLE;
    if (blitOrFill && !destination)
        return STATUS_INVALID_HANDLE;
    if (args->pDmaBufferPrivateData && args->DmaBufferPrivateDataSize < PRESENT_PRIVATE_DATA_BYTES)
        return STATUS_INVALID_PARAMETER;

    // The rectangles of this call, checked before anything is written.
    const ULONG count = args->SubRectCnt ? args->SubRectCnt : 1;
    ULONG begin = 0, end = 0;
    bool stretch = false, drawn3D = false;
    if (blitOrFill) {
        if (args->SubRectCnt && !args->pDstSubRects)
            return STATUS_INVALID_PARAMETER;
        if (args->MultipassOffset >= count)
            return STATUS_INVALID_PARAMETER;
        begin = args->MultipassOffset;
        end = count - begin <= PRESENT_RECTS_PER_CALL ? count : begin + PRESENT_RECTS_PER_CALL;
        bool notDrawable = false;
        if (!fill) {
            const BlitPath path = PathOf(view, args, source, destination, &stretch);
            notDrawable = path == BlitPath::NotDrawable;
            drawn3D = path == BlitPath::Drawn3D;
        }
        if (drawn3D && (!source->Width || !source->Height))
            return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
        if ((drawn3D || notDrawable) && !InsideAllocation(args->SrcRect, source))
            return STATUS_INVALID_PARAMETER;
        for (ULONG i = begin; i < end; ++i) {
            const RECT r = args->SubRectCnt ? args->pDstSubRects[i] : args->DstRect;
            if (Empty(r))
                continue;
            if (!InsideAllocation(r, destination))
                return STATUS_INVALID_PARAMETER;
            if (fill || drawn3D || notDrawable)
                continue;
            // The source rectangle is the sub-rectangle moved by the offset between the two rectangles, worked
            // out wide: a destination rectangle far outside the surface must not wrap it back inside.
            const int64_t sx = int64_t{r.left} - args->DstRect.left + args->SrcRect.left;
            const int64_t sy = int64_t{r.top} - args->DstRect.top + args->SrcRect.top;
            const int64_t sr = sx + (int64_t{r.right} - r.left), sb = sy + (int64_t{r.bottom} - r.top);
            constexpr int64_t kLongMin = std::numeric_limits<LONG>::min(), kLongMax = std::numeric_limits<LONG>::max();
            if (std::min({sx, sy, sr, sb}) < kLongMin || std::max({sx, sy, sr, sb}) > kLongMax)
                return STATUS_INVALID_PARAMETER;
            const RECT s{static_cast<LONG>(sx), static_cast<LONG>(sy), static_cast<LONG>(sr), static_cast<LONG>(sb)};
            if (!InsideAllocation(s, source))
                return STATUS_INVALID_PARAMETER;
        }
        // Arguments sound, but a picture the engines cannot draw: refused before a word is written.
        if (notDrawable)
            return STATUS_NOT_SUPPORTED;
        // A shadow presented to a shared primary whose memory the CPU sees through a swizzling range: nothing
        // is drawn.
        if (!fill && source->StandardType == STANDARD_TYPE_SHADOW &&
            destination->StandardType == STANDARD_TYPE_SHARED_PRIMARY && HoldsSwizzleRange(destination))
            return STATUS_SUCCESS;
    }

    if (flip && !FlipAllowed(view, args, source))
        return STATUS_INVALID_PARAMETER;

    // The private data: the DMA buffer's address, the rest zero (the submission reads it as split records).
    if (args->pDmaBufferPrivateData) {
        std::memset(args->pDmaBufferPrivateData, 0, PRESENT_PRIVATE_DATA_BYTES);
        PVOID start = args->pDmaBuffer;
        std::memcpy(args->pDmaBufferPrivateData, &start, sizeof start);
    }
    // The destination is written, the source read.
    if (list) {
        for (ULONG i : {DXGK_PRESENT_SOURCE_INDEX, DXGK_PRESENT_DESTINATION_INDEX}) {
            if (i >= args->AllocationListSize)
                continue;
            list[i].Value &= 0x3F;
            list[i].WriteOperation = i == DXGK_PRESENT_DESTINATION_INDEX ? 1 : 0;
        }
    }

    auto* start = static_cast<UCHAR*>(args->pDmaBuffer);
    PRESENT_WRITER pw{start,
                      reinterpret_cast<ULONG*>(start),
                      start + (args->DmaSize & ~3u),
                      args->pPatchLocationListOut,
                      args->pPatchLocationListOut ? args->pPatchLocationListOut + args->PatchLocationListOutSize
                                                  : nullptr,
                      list,
                      0};
    NTSTATUS status = STATUS_SUCCESS;
    if (!pw.Patch && (blitOrFill || flip))
        return STATUS_INVALID_PARAMETER;
    if (blitOrFill) {
        Writer w(view, &pw);
        ULONG done = begin;
        for (; done < end; ++done) {
            const RECT r = args->SubRectCnt ? args->pDstSubRects[done] : args->DstRect;
            if (Empty(r))
                continue;
            if (!w.Room(PRESENT_RECT_ROOM / 4, 2) || (!drawn3D && !w.Room(PRESENT_2D_MAX_WORDS, 2)))
                break;
            NTSTATUS one = STATUS_SUCCESS;
            if (drawn3D) {
                one = BuildPresentStretchBlt(view, &pw, args->SrcRect, r, source, destination, stretch);
                if (one == STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER)
                    break;
                if (!NT_SUCCESS(one) && one != STATUS_GRAPHICS_CANNOT_COLOR_CONVERT)
                    return one;
                if (one == STATUS_GRAPHICS_CANNOT_COLOR_CONVERT)
                    status = one;
            } else {
                // A fill reads no source (its rectangles' offsets to the source rectangle may not fit a LONG);
                // a blit's source position was checked to fit above, and is worked out as wide as there.
                LONG sx = 0, sy = 0;
                if (!fill) {
                    sx = args->SubRectCnt ? static_cast<LONG>(int64_t{r.left} - args->DstRect.left + args->SrcRect.left)
                                          : args->SrcRect.left;
                    sy = args->SubRectCnt ? static_cast<LONG>(int64_t{r.top} - args->DstRect.top + args->SrcRect.top)
                                          : args->SrcRect.top;
                }
                WritePresent2D(view, &pw, flags, args->Color, source, destination, sx, sy, r);
            }
            pw.SplitOffset = ULONG(reinterpret_cast<UCHAR*>(pw.At) - start);
        }
        if (done < end) {
            args->MultipassOffset = done;
            status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        } else if (end < count) {
            args->MultipassOffset = end;
            status = STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        } else {
            args->MultipassOffset = 0;
        }
    } else if (flip) {
        status = WriteFlip(view, &pw, args, source);
        if (!NT_SUCCESS(status))
            return status;
    }

    args->pDmaBuffer = pw.At;
    args->pPatchLocationListOut = pw.Patch;
    if (args->pDmaBufferPrivateData)
        args->pDmaBufferPrivateData = static_cast<UCHAR*>(args->pDmaBufferPrivateData) + PRESENT_PRIVATE_DATA_BYTES;
    return status;
}

NTSTATUS DxgkDdiPresent(HANDLE context, DXGKARG_PRESENT* args) {
    return BuildPresentBlt(static_cast<DEVICE_NODE*>(context), args);
}
