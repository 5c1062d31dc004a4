// The CPU copies of surface management: rectangle copies between two memory images (straight, with the block
// alignment of the block formats, or converting pixel by pixel), the stretch description the CPU stretch works
// on and its operation key, the resource engine's texel-by-texel copy-convert operation, the colour fill of
// textures, and the copies between a surface stored turned and an unturned image of it.
#include <algorithm>
#include <cstring>

#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

// Moves texels on the CPU between images given as descriptions of address, pitch, size and format.
// CopyRect is the branching point: with no tiling entry for the chip it runs a straight or
// converting row copy, otherwise it builds a stretch description, source side first, and
// CheckBltSupport turns that into an operation key and runs the CPU stretch. The texture copy and
// the CPU colour fill work on surfaces and put their writes between CpuBlt and CpuCopyRect, which
// share one mapping record. Descriptions are both input and output, since several steps rewrite
// the pitch, flags or rectangle they are given.
constexpr uint32_t kCopyBlock4Bytes = 8;
constexpr uint32_t kCopyBlock8Bytes = 16;
constexpr uint32_t kBlockPitchAlign = 32;
constexpr uint32_t kCopySyncBeforeEngine = 5;
constexpr uint32_t kTargetOptionWord = 3;
constexpr uint32_t kCopyOptionSpecial = 0x1;
constexpr uint32_t kKindFlagsBlocks = 0x3000;
// Operation key fields.
constexpr uint32_t kKeySourceFormatShift = 0, kKeyTargetFormatShift = 5, kKeySourceKindShift = 10,
                   kKeyTargetKindShift = 12, kKeySourceTiledShift = 14, kKeyTargetTiledShift = 16;
// These bits go into each key that StretchOperationKey builds, whatever the formats or rectangles.
constexpr uint32_t kKeyFixedBits = (1u << 18) | (1u << 19) | (1u << 22);
constexpr uint32_t kKeyWidthTiles = 1u << 20, kKeyHeightTiles = 1u << 21;
constexpr uint32_t kKeyRepeatMask = 0xF;

// Two flag bits of the format code give the bytes of one 4 x 4 block. An answer of 0 tells the
// callers that the format is not stored in blocks and is to be handled pixel by pixel.
uint32_t BlockBytes(uint32_t format) {
    if (format & 0x10000)
        return kCopyBlock4Bytes;
    if (format & 0x20000)
        return kCopyBlock8Bytes;
    return 0;
}

// The signs are tested first, so the casts to unsigned keep their values and the 64-bit sums
// cannot wrap. The right edge is measured in bytes against the pitch, not against the width, so a
// rectangle may reach into a row's padding: at 4 bytes per pixel and a pitch of 256, a right edge
// of 64 passes and 65 fails.
bool RectInside(const CPU_RECT& r, uint64_t rowBytesPerPixel, const SURFACE_MEM_DESC& d) {
    if (r.Left < 0 || r.Top < 0 || r.Width < 0 || r.Height < 0)
        return false;
    const uint64_t right = uint64_t(uint32_t(r.Left)) + uint32_t(r.Width);
    const uint64_t bottom = uint64_t(uint32_t(r.Top)) + uint32_t(r.Height);
    return right * rowBytesPerPixel <= d.Pitch && bottom <= d.Height;
}

// Stores the lowest byte first whatever the host's byte order, and touches only the unit's own
// bytes: 0x00112233 in three bytes becomes 33 22 11 and the next pixel stays as it was.
void WriteUnit(uint8_t* at, uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// The count must be at most 4, because a larger one would shift a 32-bit value by 32 or more. Both
// callers test this before they read.
uint32_t ReadUnit(const uint8_t* at, uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

// The view shares the described memory, so a write through it changes the described image. Kind is
// not carried over; StretchOperationKey takes it from the description itself.
CPU_SURFACE_VIEW ViewOf(const SURFACE_MEM_DESC& d) {
    CPU_SURFACE_VIEW v{};
    v.Format = d.Format;
    v.Tiled = d.Tiled;
    v.Memory = d.Address;
    v.Width = d.Width;
    v.Height = d.Height;
    v.Pitch = d.Pitch;
    v.KindFlags = d.Flags;
    v.Plane = d.Extra;
    return v;
}

// The resource engine's description of target i of a stretch description: the same copy, its rectangles as
// {x, y, width, height}.
struct EngineStretch {
    CPU_SURFACE_VIEW Target;
    // Held as origin and size, while the stretch description holds edges: {10, 20, 74, 52} becomes
    // {10, 20, 64, 32}.
    int32_t Rect[1][4];
    float ScaleX, ScaleY;
    uint32_t Flags;
    CPU_BLT_DESC Desc{};
    // Reads entry i of the target, rectangle and scale arrays without testing them, so the caller
    // checks those pointers first. Only the option array may be null, which gives flags of 0.
    EngineStretch(const STRETCH_BLT_DESC& d, uint32_t i)
        : Target(ViewOf(d.Targets[i])), Rect{{d.TargetRects[i][0], d.TargetRects[i][1],
                                              d.TargetRects[i][2] - d.TargetRects[i][0],
                                              d.TargetRects[i][3] - d.TargetRects[i][1]}},
          ScaleX(d.ScaleX[i]), ScaleY(d.ScaleY[i]), Flags(d.TargetOptions ? d.TargetOptions[i][0] : 0) {
        Desc.Source = ViewOf(d.Source);
        Desc.SourceX = uint32_t(d.SourceRect[0]);
        Desc.SourceY = uint32_t(d.SourceRect[1]);
        Desc.Width = uint32_t(d.SourceRect[2] - d.SourceRect[0]);
        Desc.Height = uint32_t(d.SourceRect[3] - d.SourceRect[1]);
        Desc.TargetCount = 1;
        // From here on Desc points at members of this same object, so it is valid only while the
        // object lives.
        Desc.Targets = &Target;
        Desc.TargetRects = Rect;
        Desc.ScaleX = &ScaleX;
        Desc.ScaleY = &ScaleY;
        Desc.TargetFlags = &Flags;
    }
    // A copied object would carry a Desc that still points into the first one, so copying is ruled
    // out.
    EngineStretch(const EngineStretch&) = delete;
    EngineStretch& operator=(const EngineStretch&) = delete;
};

} // namespace

void DescribeSurfaceMemory(HAL_SURFACE* s, SURFACE_MEM_DESC* d) {
    *d = SURFACE_MEM_DESC{};
    if (!s)
        return;
    d->Kind = SURFACE_MEM_DESCRIBED;
    d->Format = s->Format;
    d->Tiled = (s->KindFlags & SURFACE_KIND_TILED) ? 1 : 0;
    d->Address = static_cast<uint8_t*>(s->CpuAddress);
    // AlignedAddress is a number cast to a pointer. ResourceEngineCopyConvert adds the same field
    // to a GPU's local memory base, so for a local surface it is an offset and must not be
    // dereferenced as it stands.
    d->SecondAddress = reinterpret_cast<uint8_t*>(s->AlignedAddress);
    d->Width = s->Width;
    d->Height = s->Height;
    // A non-zero aligned pitch wins, because it is the distance between rows in memory; the plain
    // pitch serves when none is set.
    d->Pitch = s->AlignedPitch ? s->AlignedPitch : s->Pitch;
    d->Flags = s->KindFlags;
}

// Copies rows without scaling or converting. The source's format alone sets the unit size for both
// images and the target's format is not compared, so the caller must pass equal formats, as
// CopyRect does. When alphaImage is given it must be laid out like the target, since it is marked
// with 0xFF at the same offsets the target is written at.
uint32_t CopyRectStraight(SURFACE_MEM_DESC* source, const CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                          const CPU_RECT* targetRect, uint8_t* alphaImage) {
    if (!source || !target || !sourceRect || !targetRect || !source->Address || !target->Address)
        return BLT_BAD_ARGUMENT;
    if (sourceRect->Width != targetRect->Width || sourceRect->Height != targetRect->Height)
        return BLT_SIZE_MISMATCH;
    const uint32_t blockBytes = BlockBytes(source->Format);
    if (blockBytes) {
        // Whole 4 x 4 blocks; the images take the block-row pitches.
        auto widen = [](const CPU_RECT& r) {
            // Left and top round down to a multiple of 4, right and bottom round up. Left 5 with
            // width 6 ends at 11, so the block rectangle runs from 4 to 12 and has a width of 8,
            // which is two blocks.
            const int32_t x = r.Left & ~3, y = r.Top & ~3;
            return CPU_RECT{x, y, ((r.Left + r.Width + 3) & ~3) - x, ((r.Top + r.Height + 3) & ~3) - y};
        };
        // Tested before widening because rounding would turn -1 into -4 and the later unsigned
        // casts would make that a huge offset. The target's width and height need no test, as they
        // equal the source's.
        if (sourceRect->Left < 0 || sourceRect->Top < 0 || targetRect->Left < 0 || targetRect->Top < 0 ||
            sourceRect->Width < 0 || sourceRect->Height < 0)
            return BLT_BAD_ARGUMENT;
        const CPU_RECT s = widen(*sourceRect), t = widen(*targetRect);
        // Both pitches are written back into the caller's descriptions, replacing what was there.
        // Only the target's is rounded up to 32 bytes: width 10 with 8-byte blocks is 3 blocks, so
        // the source gets 24 and the target 32.
        target->Pitch = (((target->Width + 3) >> 2) * blockBytes + kBlockPitchAlign - 1) & ~(kBlockPitchAlign - 1);
        source->Pitch = ((source->Width + 3) >> 2) * blockBytes;
        const uint32_t rows = (uint32_t(s.Height) + 3) / 4;
        const uint32_t rowBytes = ((uint32_t(s.Width) + 3) >> 2) * blockBytes;
        // Compares in block units: the end of the row in bytes against the pitch, and the last
        // block row against the image height rounded up to whole blocks. An image 10 pixels high
        // has 3 block rows.
        auto inside = [&](const CPU_RECT& r, const SURFACE_MEM_DESC& d) {
            const uint64_t end = uint64_t(uint32_t(r.Left) / 4) * blockBytes + rowBytes;
            return end <= d.Pitch && uint32_t(r.Top) / 4 + rows <= (d.Height + 3) / 4;
        };
        if (!inside(s, *source) || !inside(t, *target))
            return BLT_BAD_ARGUMENT;
        for (uint32_t row = 0; row < rows; ++row) {
            // A step of one row here is four pixel rows. With top 8, left 4, a pitch of 32 and
            // 8-byte blocks, row 1 starts at (2 + 1) * 32 + 1 * 8 = 104.
            const size_t from = size_t(uint32_t(s.Top) / 4 + row) * source->Pitch + uint32_t(s.Left) / 4 * blockBytes;
            const size_t to = size_t(uint32_t(t.Top) / 4 + row) * target->Pitch + uint32_t(t.Left) / 4 * blockBytes;
            std::memcpy(target->Address + to, source->Address + from, rowBytes);
            if (alphaImage)
                std::memset(alphaImage + to, 0xFF, rowBytes);
        }
        return BLT_OK;
    }
    // Bytes per pixel from the format code: a padded pitch must not lengthen the rows.
    const uint32_t bytes = SurfaceFormatBitsPerPixel(source->Format) / 8;
    // A format of fewer than 8 bits per pixel gives 0 bytes and is refused, because its pixels do
    // not start on byte boundaries.
    if (bytes == 0 || !RectInside(*sourceRect, bytes, *source) || !RectInside(*targetRect, bytes, *target))
        return BLT_BAD_ARGUMENT;
    const size_t rowBytes = size_t(uint32_t(sourceRect->Width)) * bytes;
    for (int32_t row = 0; row < sourceRect->Height; ++row) {
        const size_t from = size_t(uint32_t(sourceRect->Top + row)) * source->Pitch + size_t(sourceRect->Left) * bytes;
        const size_t to = size_t(uint32_t(targetRect->Top + row)) * target->Pitch + size_t(targetRect->Left) * bytes;
        // The memmove keeps a row right when its source and target bytes overlap, as in a short
        // sideways move within one image.
        std::memmove(target->Address + to, source->Address + from, rowBytes);
        if (alphaImage)
            std::memset(alphaImage + to, 0xFF, rowBytes);
    }
    return BLT_OK;
}

uint32_t CopyRectConverted(SURFACE_MEM_DESC* source, const CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                           const CPU_RECT* targetRect, uint8_t* alphaImage) {
    if (!source || !target || !sourceRect || !targetRect || !source->Address || !target->Address)
        return BLT_BAD_ARGUMENT;
    // Looked up before the sizes are compared, so a pair of formats without a converter answers
    // BLT_NO_CONVERTER even when the rectangles differ in size.
    const PIXEL_CONVERTER convert = ResourceCalls().GetPixelConverter(source->Format, target->Format);
    if (!convert)
        return BLT_NO_CONVERTER;
    if (sourceRect->Width != targetRect->Width || sourceRect->Height != targetRect->Height)
        return BLT_SIZE_MISMATCH;
    const uint32_t inBytes = SurfaceFormatBitsPerPixel(source->Format) / 8;
    const uint32_t outBytes = SurfaceFormatBitsPerPixel(target->Format) / 8;
    // A pixel travels as one 32-bit value, hence the limit of 4 source bytes. The target rectangle
    // is checked with at least one byte per pixel, so a target format under 8 bits still gets its
    // edges tested.
    if (inBytes == 0 || inBytes > 4 || !RectInside(*sourceRect, inBytes, *source) ||
        !RectInside(*targetRect, std::max(outBytes, 1u), *target))
        return BLT_BAD_ARGUMENT;
    const bool writes = outBytes >= 1 && outBytes <= 4;
    // The row form of the same converter, where its pixel sizes are the ones read and written here.
    const PIXEL_ROW_CONVERTER convertRow = writes && SurfaceFormatBytesPerPixel(source->Format) == inBytes &&
                                                   SurfaceFormatBytesPerPixel(target->Format) == outBytes
                                               ? ResourceCalls().GetPixelRowConverter(source->Format, target->Format)
                                               : nullptr;
    const auto width = uint32_t(sourceRect->Width);
    for (int32_t row = 0; row < sourceRect->Height; ++row) {
        const uint8_t* in = source->Address + size_t(uint32_t(sourceRect->Top + row)) * source->Pitch +
                            size_t(sourceRect->Left) * inBytes;
        const size_t outOffset =
            size_t(uint32_t(targetRect->Top + row)) * target->Pitch + size_t(targetRect->Left) * outBytes;
        uint8_t* out = target->Address + outOffset;
        // A whole row through the row converter, unless the row's bytes overlap its target's.
        if (convertRow && (in + size_t{width} * inBytes <= out || out + size_t{width} * outBytes <= in)) {
            convertRow(in, out, width);
            if (alphaImage)
                std::memset(alphaImage + outOffset, 0xFF, size_t{width} * outBytes);
            continue;
        }
        for (int32_t x = 0; x < sourceRect->Width; ++x, in += inBytes) {
            // Each pixel is read as exactly its own bytes (three for a 24-bit source).
            const uint32_t pixel = convert(ReadUnit(in, inBytes));
            if (!writes)
                continue;
            WriteUnit(target->Address + outOffset + size_t(x) * outBytes, pixel, outBytes);
            if (alphaImage)
                std::memset(alphaImage + outOffset + size_t(x) * outBytes, 0xFF, outBytes);
        }
    }
    return BLT_OK;
}

// Copies the source into the stretch description and then changes only that copy. For a block
// format the copy's pitch becomes a quarter of a block row: width 64 with 8-byte blocks is 16
// blocks or 128 bytes, so the pitch is 32. Widths below 5 take up one block, so the pitch stops at
// 2 bytes, or at 4 for 16-byte blocks.
void FillStretchSource(HAL_CONTEXT*, STRETCH_BLT_DESC* desc, const SURFACE_MEM_DESC* source, const int32_t* rect) {
    desc->Source = *source;
    desc->Source.Kind = SURFACE_MEM_DESCRIBED;
    desc->Source.Zero9[0] = desc->Source.Zero9[1] = 0;
    std::copy(rect, rect + 4, desc->SourceRect);
    // Block formats: the pitch of one pixel row.
    if (source->Format & 0x10000)
        desc->Source.Pitch = source->Width < 5 ? 2 : source->Width / 2;
    else if (source->Format & 0x20000)
        desc->Source.Pitch = std::max(source->Width, 4u);
}

// Points the description at arrays inside the one-target record, so the record must live as long
// as the description is used. The record is reset before the target and rectangle are read, so
// neither argument may lie inside it.
void SetOneTargetStretch(STRETCH_BLT_DESC* desc, ONE_TARGET_STRETCH* one, const SURFACE_MEM_DESC& target,
                         const int32_t* rect) {
    *one = ONE_TARGET_STRETCH{};
    one->Target = target;
    std::copy(rect, rect + 4, one->Rect[0]);
    one->ScaleX = one->ScaleY = 1.0f;
    desc->TargetCount = 1;
    desc->Targets = &one->Target;
    desc->TargetRects = one->Rect;
    desc->ScaleX = &one->ScaleX;
    desc->ScaleY = &one->ScaleY;
    desc->TargetOptions = one->Options;
}

namespace {

// YUY2 holds two pixels per unit: a copy covers at least two pixels and four bytes a row.
constexpr uint32_t kPairedMinRight = 2, kPairedMinPitch = 4;
constexpr uint32_t kFourBitBytesPerPixel = 2; // bytes per pixel of A4R4G4B4
// BuildStretchTarget treats images with fewer bits per pixel than this as linear.
constexpr uint32_t kMinTiledBitsPerPixel = 16;

// Raises the right edge, not the width, so a rectangle {0, 0, 1, 1} becomes {0, 0, 2, 1}. The
// builders call it once per target; the source half takes a maximum, so repeating it changes
// nothing further.
void ApplyPairedMinimums(STRETCH_BLT_DESC* desc, SURFACE_MEM_DESC* target, int32_t* targetRect) {
    if (desc->Source.Format == SURFACE_FORMAT_YUY2) {
        desc->SourceRect[2] = std::max(desc->SourceRect[2], int32_t(kPairedMinRight));
        desc->Source.Pitch = std::max(desc->Source.Pitch, kPairedMinPitch);
    }
    if (target->Format == SURFACE_FORMAT_YUY2) {
        targetRect[2] = std::max(targetRect[2], int32_t(kPairedMinRight));
        target->Pitch = std::max(target->Pitch, kPairedMinPitch);
    }
}

// The description borrows these arrays and owns none of them. The builders link first and fill
// afterwards, which works because both sides see the same storage; the arrays must stay alive
// until the stretch has run.
void LinkTargets(STRETCH_BLT_DESC* desc, uint32_t (*optionWords)[4], int32_t (*rectBuffer)[4],
                 SURFACE_MEM_DESC* targetBuffer, float* scaleX, float* scaleY, uint32_t count) {
    desc->TargetCount = count;
    desc->Targets = targetBuffer;
    desc->TargetRects = rectBuffer;
    desc->ScaleX = scaleX;
    desc->ScaleY = scaleY;
    desc->TargetOptions = optionWords;
}

} // namespace

// Works on the caller's source and rectangle as well as on the description: the rectangle is moved
// in place and the tiled flag is made to agree with the Tiled field. The origin has to be adjusted
// before FillStretchSource, which copies the rectangle.
void BuildStretchSource(STRETCH_SOURCE_BUILD* build) {
    if (!build || !build->Desc || !build->Source || !build->Rect)
        return;
    SURFACE_MEM_DESC* source = build->Source;
    int32_t* rect = build->Rect;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(build->Hal);
    if (ops && ops->pfnAdjustBltOrigin) {
        // The layout's origin moves the whole rectangle.
        CPU_SURFACE_VIEW view = ViewOf(*source);
        int32_t origin[2] = {rect[0], rect[1]};
        ops->pfnAdjustBltOrigin(&view, origin);
        // The far edges move first, while the old origin is still in the rectangle. If {8, 0, 24,
        // 16} gets the origin 40, 0, the right edge becomes 24 + 32 = 56 and the width stays 16.
        rect[2] += origin[0] - rect[0];
        rect[3] += origin[1] - rect[1];
        rect[0] = origin[0];
        rect[1] = origin[1];
    }
    STRETCH_BLT_DESC* desc = build->Desc;
    // The description now holds its own copy of the source, so the tiled flag below has to be
    // changed in both places.
    FillStretchSource(build->Hal, desc, source, rect);
    if (source->Format == SURFACE_FORMAT_YUY2)
        desc->SourceRect[2] = std::max(desc->SourceRect[2], int32_t(kPairedMinRight));
    if (!source->Tiled) {
        source->Flags &= ~SURFACE_MEM_TILED;
        desc->Source.Flags &= ~SURFACE_MEM_TILED;
        return;
    }
    source->Flags |= SURFACE_MEM_TILED;
    desc->Source.Flags |= SURFACE_MEM_TILED;
    // The tile table is indexed by bytes per pixel, added to the first entry's index; here that is
    // the entry for 2-byte pixels.
    const uint32_t tileRowBytes = SurfaceTileEntry(build->Hal, HW_TILE_WIDTH_BYTES + kFourBitBytesPerPixel);
    if (source->Format != SURFACE_FORMAT_A4R4G4B4 || tileRowBytes == 0 || !ops || !ops->pfnGetTileSize)
        return;
    // Rounds up to whole tiles. Width 100 is 200 bytes, so with 64-byte tile rows it needs 4
    // tiles, and a tile width of 32 pixels gives a pitch of 32 * 4 * 2 = 256. An image one tile
    // across keeps its pitch.
    const uint32_t tilesAcross = (source->Width * kFourBitBytesPerPixel + tileRowBytes - 1) / tileRowBytes;
    uint32_t tileWidth = 0, tileHeight = 0;
    if (tilesAcross > 1 && ops->pfnGetTileSize(build->Hal, source->Format, &tileWidth, &tileHeight) == 0 && tileWidth)
        desc->Source.Pitch = tileWidth * tilesAcross * kFourBitBytesPerPixel;
}

// Fills the caller's buffers with adjusted copies of the targets and leaves the given targets and
// rectangles as they were. A count of 0 is accepted without target arrays and yields a linked
// description with no targets.
void BuildStretchTarget(STRETCH_TARGET_BUILD* build) {
    if (!build || !build->Desc || !build->OptionWords || !build->RectBuffer || !build->TargetBuffer || !build->ScaleX ||
        !build->ScaleY || (build->Count && (!build->Targets || !build->TargetRects)))
        return;
    HAL_CONTEXT* hal = build->Hal;
    STRETCH_BLT_DESC* desc = build->Desc;
    LinkTargets(desc, build->OptionWords, build->RectBuffer, build->TargetBuffer, build->ScaleX, build->ScaleY,
                build->Count);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    for (uint32_t i = 0; i < build->Count; ++i) {
        const SURFACE_MEM_DESC& from = build->Targets[i];
        SURFACE_MEM_DESC& to = build->TargetBuffer[i];
        int32_t* rect = build->RectBuffer[i];
        std::copy(build->TargetRects[i], build->TargetRects[i] + 4, rect);
        CPU_SURFACE_VIEW view = ViewOf(from);
        if (ops && ops->pfnAdjustBltOriginEx) {
            // The slot works on {x, y, width, height}.
            const int32_t given[4] = {rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]};
            // Starts out equal to the given rectangle, so any part the slot does not write keeps
            // its value when the edges are rebuilt below.
            int32_t adjusted[4] = {given[0], given[1], given[2], given[3]};
            ops->pfnAdjustBltOriginEx(adjusted, 0, &view, given);
            rect[0] = adjusted[0];
            rect[1] = adjusted[1];
            rect[2] = adjusted[0] + adjusted[2];
            rect[3] = adjusted[1] + adjusted[3];
        }
        const uint32_t bits = SurfaceFormatBitsPerPixel(from.Format);
        const uint32_t bytes = bits / 8;
        // The test keeps the index within the table's run of entries for pixel sizes. A larger
        // pixel reads 0 instead, which sends the image down the linear path.
        const uint32_t tileRowBytes =
            bytes < HW_TILE_BYTES_PER_PIXEL_MAX ? SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + bytes) : 0;
        const uint32_t tileRows = bytes < HW_TILE_BYTES_PER_PIXEL_MAX ? SurfaceTileEntry(hal, HW_TILE_ROWS + bytes) : 0;
        // An image is linear when it is stored in blocks, is smaller than one tile either way, has
        // pixels that are too small, or has no tile entry. The last term also keeps the division
        // in the tiled branch from dividing by zero.
        const bool linear = SurfaceFormatBlockKind(from.Format) != 0 || from.Pitch < tileRowBytes ||
                            from.Height < tileRows || bits < kMinTiledBitsPerPixel || tileRowBytes == 0;
        const uint32_t minWidth = ops && ops->pfnGetBlockAlignment16 ? ops->pfnGetBlockAlignment16(from.Format) : 0;
        const uint32_t minHeight = ops && ops->pfnGetBlockAlignment4 ? ops->pfnGetBlockAlignment4(from.Format) : 0;
        to = from;
        to.Zero9[0] = to.Zero9[1] = 0;
        // Grows a tiny image to the format's smallest size. A missing slot gives a minimum of 0
        // and so changes nothing.
        to.Width = std::max(from.Width, minWidth);
        to.Height = std::max(from.Height, minHeight);
        if (linear) {
            to.Pitch = std::max(from.Pitch, bits * minWidth / 8);
        } else {
            uint32_t tileWidth = 0, tileHeight = 0;
            if (ops && ops->pfnGetTileSize)
                ops->pfnGetTileSize(hal, from.Format, &tileWidth, &tileHeight);
            // At 32 bits a width of 100 is 400 bytes; with 128-byte tile rows that is 4 tiles, and
            // a tile width of 32 pixels gives 32 * 4 * 32 / 8 = 512. If no tile size was found the
            // product is 0 and the given pitch stands.
            const uint32_t rowBytes = bits * to.Width / 8;
            const uint32_t tilesAcross = (rowBytes + tileRowBytes - 1) / tileRowBytes;
            to.Pitch = std::max(from.Pitch, tileWidth * tilesAcross * bits / 8);
        }
        // Word 0 is the one in which CheckBltSupport and StretchOperationKey look for the
        // size-allowed bit. The others are cleared because the buffer is the caller's and may hold
        // old values.
        build->OptionWords[i][0] = kTargetOptionWord;
        build->OptionWords[i][1] = build->OptionWords[i][2] = build->OptionWords[i][3] = 0;
        build->ScaleX[i] = build->ScaleY[i] = 1.0f;
        // Comes last in the loop, since the pitch and the rectangle it raises are only final at
        // this point.
        ApplyPairedMinimums(desc, &to, rect);
    }
}

// Unlike BuildStretchTarget, takes rectangles as given, with no origin adjustment and no tile
// rounding, and marks each target as not tiled.
void BuildStretchTargetPlain(HAL_CONTEXT* hal, STRETCH_BLT_DESC* desc, uint32_t (*optionWords)[4],
                             int32_t (*rectBuffer)[4], SURFACE_MEM_DESC* targetBuffer, float* scaleX, float* scaleY,
                             const SURFACE_MEM_DESC* targets, const int32_t (*targetRects)[4], uint32_t count) {
    if (!desc || !optionWords || !rectBuffer || !targetBuffer || !scaleX || !scaleY ||
        (count && (!targets || !targetRects)))
        return;
    LinkTargets(desc, optionWords, rectBuffer, targetBuffer, scaleX, scaleY, count);
    for (uint32_t i = 0; i < count; ++i) {
        const SURFACE_MEM_DESC& from = targets[i];
        SURFACE_MEM_DESC& to = targetBuffer[i];
        // Starts from a fresh description and takes over selected fields, so the given target's
        // own flags, second address and extra word do not reach the stretch.
        to = SURFACE_MEM_DESC{};
        to.Kind = SURFACE_MEM_DESCRIBED;
        to.Format = from.Format;
        to.Address = from.Address;
        to.Width = from.Width;
        to.Height = from.Height;
        to.Pitch = from.Pitch;
        to.Tiled = 0;
        // The flags the format would be placed with, never the tiled layout.
        SURFACE_CREATE_INFO placement{};
        placement.Format = from.Format;
        // Run on a scratch record only to learn the kind flags; nothing is created and the other
        // results are dropped.
        ChooseSurfacePlacement(hal, &placement, from.Format);
        to.Flags = placement.KindFlags & ~SURFACE_MEM_TILED;
        std::copy(targetRects[i], targetRects[i] + 4, rectBuffer[i]);
        // With word 0 clear the size-allowed bit is off, so CheckBltSupport requires source and
        // target extents to be equal at scale 1.
        optionWords[i][0] = optionWords[i][1] = optionWords[i][2] = optionWords[i][3] = 0;
        scaleX[i] = scaleY[i] = 1.0f;
        ApplyPairedMinimums(desc, &to, rectBuffer[i]);
    }
}

// Packs formats, kinds and tiling of one source and target pair into the number that selects the
// CPU stretch operation. It does not test the description or its target arrays; CheckBltSupport
// does that before calling.
uint32_t StretchOperationKey(HAL_CONTEXT* hal, const STRETCH_BLT_DESC* desc, uint32_t i, uint32_t* key) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    const SURFACE_MEM_DESC& s = desc->Source;
    const SURFACE_MEM_DESC& t = desc->Targets[i];
    uint32_t tw = 0, th = 0, sw = 0, sh = 0;
    if (ops && ops->pfnGetTileSize) {
        ops->pfnGetTileSize(hal, t.Format, &tw, &th);
        ops->pfnGetTileSize(hal, s.Format, &sw, &sh);
    }
    // The sizes start at 0 and the slot's answers are not looked at, so this catches a missing
    // slot as well as sizes left unset. It also keeps the remainders below from dividing by zero.
    if (!tw || !th || !sw || !sh)
        return BLT_BAD_ARGUMENT;
    const int32_t* tr = desc->TargetRects[i];
    const int32_t* sr = desc->SourceRect;
    // Each field is masked to its width so that it cannot spill into the next. Low format bits 3
    // and 4, both kinds 1, a tiled source and an untiled target give 0x5483, and with the fixed
    // bits 0x4C5483.
    uint32_t k = ((s.Format & 0x1F) << kKeySourceFormatShift) | ((t.Format & 0x1F) << kKeyTargetFormatShift) |
                 ((s.Kind & 3) << kKeySourceKindShift) | ((t.Kind & 3) << kKeyTargetKindShift) |
                 ((s.Tiled & 3) << kKeySourceTiledShift) | ((t.Tiled & 3) << kKeyTargetTiledShift) | kKeyFixedBits;
    // Looks at right edges, not widths, and both sides must end on a multiple of their own tile
    // width. With 32-pixel tiles an edge of 64 qualifies and 48 does not; an edge of 0 is excluded
    // because its remainder would be 0 too.
    if (tr[2] != 0 && tr[2] % int32_t(tw) == 0 && sr[2] != 0 && sr[2] % int32_t(sw) == 0)
        k |= kKeyWidthTiles;
    if (tr[3] != 0 && tr[3] % int32_t(th) == 0 && sr[3] != 0 && sr[3] % int32_t(sh) == 0)
        k |= kKeyHeightTiles;
    if (desc->TargetOptions && (desc->TargetOptions[i][0] & STRETCH_OPTION_SIZE_ALLOWED)) {
        // Counts the further copies after the first one. The target extent is scaled back to
        // source size: 96 at scale 1 over a source extent of 32 gives 96 / 32 - 1 = 2. A source
        // that covers the target, or is empty, gives 0, which also avoids a division by zero.
        auto repeat = [](int32_t targetEdge, float scale, int32_t sourceEdge) -> uint32_t {
            const int32_t w = static_cast<int32_t>(float(targetEdge) / scale);
            if (sourceEdge <= 0 || (w < 0 ? -w : w) <= sourceEdge)
                return 0;
            return uint32_t(w / sourceEdge - 1) & kKeyRepeatMask;
        };
        // Repeats compare the extents: right and bottom edges alone would take a rectangle away from the
        // surface's origin for a stretch and repeat the copy past the target rectangle.
        k |= repeat(tr[2] - tr[0], desc->ScaleX[i], sr[2] - sr[0]) << CPU_STRETCH_HORIZONTAL_REPEAT_SHIFT;
        k |= repeat(tr[3] - tr[1], desc->ScaleY[i], sr[3] - sr[1]) << CPU_STRETCH_VERTICAL_REPEAT_SHIFT;
    }
    *key = k & ~0x80000000u;
    return BLT_OK;
}

// Carries out the stretch as well as checking it. The first loop tests the extents, formats and
// scales of all targets before the second writes anything, so a refusal there leaves the target
// images unchanged. A description without targets answers BLT_OK.
uint32_t CheckBltSupport(HAL_CONTEXT* hal, STRETCH_BLT_DESC* desc, uint8_t* alphaImage) {
    if (!desc || !desc->Targets || !desc->TargetRects || !desc->ScaleX || !desc->ScaleY)
        return BLT_BAD_ARGUMENT;
    // A chip's own check answers for the whole description (no row of the table sets one).
    if (const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal); ops && ops->pfnCheckBltSupport && desc->TargetCount) {
        EngineStretch copy(*desc, 0);
        return ops->pfnCheckBltSupport(hal, &copy.Desc, 0);
    }
    const SURFACE_MEM_DESC& s = desc->Source;
    for (uint32_t i = 0; i < desc->TargetCount; ++i) {
        const SURFACE_MEM_DESC& t = desc->Targets[i];
        const int32_t* tr = desc->TargetRects[i];
        const bool sizeAllowed = desc->TargetOptions && (desc->TargetOptions[i][0] & STRETCH_OPTION_SIZE_ALLOWED);
        const float sx = desc->ScaleX[i], sy = desc->ScaleY[i];
        // The two extents must agree at the scales (right and bottom edges agree only at the origin).
        const int32_t* sr = desc->SourceRect;
        // Target extents are divided by the scale and must match the source exactly: 128 at scale
        // 2 matches a source extent of 64.
        if (!sizeAllowed && (float(sr[2] - sr[0]) != float(tr[2] - tr[0]) * (1.0f / sx) ||
                             float(sr[3] - sr[1]) != float(tr[3] - tr[1]) * (1.0f / sy)))
            return BLT_NOT_SUPPORTED;
        const bool blocks = ((s.Flags | t.Flags) & kKindFlagsBlocks) != 0;
        // P8 pixels and whole blocks can go only to the same format; blocks, tested next, must
        // also stay unscaled.
        if (s.Format != t.Format && (s.Format == SURFACE_FORMAT_P8 || t.Format == SURFACE_FORMAT_P8 || blocks))
            return BLT_NOT_SUPPORTED;
        if ((sx != 1.0f || sy != 1.0f) && blocks)
            return BLT_NOT_SUPPORTED;
    }
    uint32_t result = BLT_OK;
    for (uint32_t i = 0; i < desc->TargetCount; ++i) {
        uint32_t key = 0;
        if (StretchOperationKey(hal, desc, i, &key) != BLT_OK)
            return BLT_BAD_ARGUMENT;
        // Lives on the stack for one target, which is enough because Desc is only used during the
        // call below.
        EngineStretch copy(*desc, i);
        result = ResourceCalls().CpuStretchBlt(hal, key, &copy.Desc, 0, alphaImage);
    }
    return result;
}

// The source and target must not be null, as their formats or rectangles are read before any test.
// On the tiled path the caller's rectangles stay unchanged, but the source description's tiled
// flag may be rewritten.
uint32_t CopyRect(HAL_CONTEXT* hal, SURFACE_MEM_DESC* source, CPU_RECT* sourceRect, SURFACE_MEM_DESC* target,
                  CPU_RECT* targetRect, uint8_t* alphaImage, uint32_t options) {
    if (SurfaceTileEntry(hal, HW_TILE_TILING) == 0) {
        // No tiled layouts: straight for equal formats, converting otherwise.
        if (source->Format == target->Format)
            return CopyRectStraight(source, sourceRect, target, targetRect, alphaImage);
        return CopyRectConverted(source, sourceRect, target, targetRect, alphaImage);
    }
    STRETCH_BLT_DESC desc{};
    int32_t srcRect[4] = {sourceRect->Left, sourceRect->Top, sourceRect->Left + sourceRect->Width,
                          sourceRect->Top + sourceRect->Height};
    STRETCH_SOURCE_BUILD sourceBuild{hal, &desc, source, srcRect};
    // Has to run before the target build, which reads the format of the description's source when
    // it applies the YUY2 minimums.
    BuildStretchSource(&sourceBuild);
    const int32_t given[1][4] = {{targetRect->Left, targetRect->Top, targetRect->Left + targetRect->Width,
                                  targetRect->Top + targetRect->Height}};
    // The description points at these locals, so they have to stay in scope until CheckBltSupport
    // returns.
    SURFACE_MEM_DESC targets[1]{};
    int32_t rects[1][4]{};
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t optionWords[1][4]{};
    STRETCH_TARGET_BUILD targetBuild{hal, &desc, optionWords, rects, targets, &scaleX, &scaleY, target, given, 1};
    BuildStretchTarget(&targetBuild);
    if (options & kCopyOptionSpecial)
        desc.Options = STRETCH_SPECIAL_MODE;
    return CheckBltSupport(hal, &desc, alphaImage);
}

namespace {

// A box {left, top, right, bottom, front, back}: read from a RECT, with the depth only between volumes.
struct CopyBox {
    // 64-bit fields keep the differences of any two 32-bit edges from overflowing and let negative
    // edges be seen by BoxInside.
    int64_t Left, Top, Right, Bottom, Front, Back;
};
// When both surfaces are volumes, the rectangle pointer is read as six 32-bit integers, so the
// caller must supply front and back behind the four edges. Otherwise only the first slice is
// covered. A null rectangle means the whole surface, with a depth of 0 counted as 1.
CopyBox BoxOf(const RECT* rect, const HAL_SURFACE* s, bool volumes) {
    if (!rect)
        return CopyBox{0, 0, s->Width, s->Height, 0, volumes ? int64_t(std::max(s->Depth, 1u)) : 1};
    if (volumes) {
        const auto* box = reinterpret_cast<const int32_t*>(rect);
        return CopyBox{box[0], box[1], box[2], box[3], box[4], box[5]};
    }
    return CopyBox{rect->left, rect->top, rect->right, rect->bottom, 0, 1};
}
// An empty box is accepted: its loops then copy nothing, but the mapping is still opened and
// finished.
bool BoxInside(const CopyBox& b, const HAL_SURFACE* s) {
    const int64_t depth = std::max(s->Depth, 1u);
    return b.Left >= 0 && b.Top >= 0 && b.Front >= 0 && b.Left <= b.Right && b.Top <= b.Bottom && b.Front <= b.Back &&
           b.Right <= int64_t(s->Width) && b.Bottom <= int64_t(s->Height) && b.Back <= depth;
}
// Bytes of a surface's image (the bound every unit is checked against).
uint64_t ImageBytes(const HAL_SURFACE* s) {
    if (s->Size)
        return s->Size;
    const uint64_t rows = std::max(s->AlignedHeight, s->Height);
    return uint64_t(std::max(s->AlignedPitch, s->Pitch)) * rows * std::max(s->Depth, 1u);
}

} // namespace

// Copies unit by unit, asking the layout of each surface for both offsets, which lets linear and
// tiled images be mixed freely. Arguments, formats and boxes are checked before CpuBlt opens the
// mapping, so those early returns have nothing to close.
uint32_t ResourceEngineCopyConvert(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target)
        return BLT_BAD_ARGUMENT;
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    const bool volumes = (src->KindFlags & SURFACE_KIND_VOLUME) && (dst->KindFlags & SURFACE_KIND_VOLUME);
    CopyBox sb = BoxOf(request->SourceRect, src, volumes);
    CopyBox db = BoxOf(request->TargetRect, dst, volumes);
    if (!BoxInside(sb, src) || !BoxInside(db, dst))
        return BLT_BAD_ARGUMENT;
    PIXEL_CONVERTER convert = nullptr;
    if (src->Format != dst->Format) {
        convert = ResourceCalls().GetPixelConverter(src->Format, dst->Format);
        if (!convert)
            return BLT_NO_CONVERTER;
    }
    // Units: YUY2 pixel pairs, whole blocks, or single pixels of each side's size.
    uint32_t step = 1, inBytes = SurfaceFormatBitsPerPixel(src->Format) / 8,
             outBytes = SurfaceFormatBitsPerPixel(dst->Format) / 8;
    const uint32_t blockBytes = BlockBytes(dst->Format);
    bool blocks = false;
    if (dst->Format == SURFACE_FORMAT_YUY2) {
        step = 2;
        inBytes = outBytes = 4;
        // Two YUY2 pixels share 4 bytes, so an odd source column has to start at its pair. Both
        // boxes move left by one: 5 and 9 become 4 and 8, and both widths grow by one. A target
        // already at column 0 has no room and is refused.
        if (sb.Left & 1) {
            --sb.Left;
            --db.Left;
            if (db.Left < 0)
                return BLT_BAD_ARGUMENT;
        }
    } else if (blockBytes) {
        if (convert)
            return BLT_NO_CONVERTER; // blocks are only copied whole
        step = 4;
        inBytes = outBytes = blockBytes;
        blocks = true;
    }
    if (inBytes == 0 || (inBytes > 4 && !blocks) || outBytes == 0)
        return BLT_BAD_ARGUMENT;
    // No scaling: the smaller extent of the two boxes is copied. Taken after the pair adjustment
    // above, so the added column is included.
    const int64_t width = std::min(sb.Right - sb.Left, db.Right - db.Left);
    const int64_t height = std::min(sb.Bottom - sb.Top, db.Bottom - db.Top);
    const int64_t depth = std::min(sb.Back - sb.Front, db.Back - db.Front);

    CPU_BLT_MAP map{};
    // Fills the map with the pointers used below. On failure the function leaves at once, without
    // the closing CpuCopyRect.
    const uint32_t mapped = CpuBlt(hal, request, &map);
    if (mapped != BLT_OK)
        return mapped;
    const uint8_t* from = (src->Pool == SURFACE_POOL_SYSTEM && request->SourceMemory)
                              ? static_cast<const uint8_t*>(request->SourceMemory)
                              : map.SourceData;
    uint8_t* to = map.TargetData;
    // A system target with level copy buffers is written in its copy buffer. In all other cases
    // the write goes past that buffer, so its present mark is cleared.
    if (dst->Pool == SURFACE_POOL_SYSTEM && (dst->KindFlags & SURFACE_KIND_LEVEL_COPY_BUFFERS) && dst->CopyBuffer)
        to = static_cast<uint8_t*>(dst->CopyBuffer);
    else
        dst->CopyBufferPresent = 0;
    const uint64_t fromLimit = ImageBytes(src), toLimit = ImageBytes(dst);
    const bool opaque = (dst->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) != 0;
    // The mapping's written-byte image, when it has one, marks every byte written.
    auto* written = static_cast<uint8_t*>(map.TemporaryBuffer);
    // A local destination of a context rendering on several GPUs is written into every GPU's local window at the
    // same offset, unless the request's fifth flag word is negative.
    const HW_ADAPTER* adapter = hal ? hal->HwAdapter : nullptr;
    const bool everyGpu = adapter && adapter->GpuCount > 1 && adapter->GpuInfo && dst->Pool == SURFACE_POOL_LOCAL &&
                          hal->Current3D && SurfaceContextCalls().MultiGpuMode(hal->Current3D) != 0 &&
                          !(request->Flags && static_cast<int32_t>(request->Flags[BLT_FLAGS_TARGET_KEY]) < 0);
    uint8_t unit[16];
    if (from && to) {
        // Steps are in pixels, even for blocks: a 10 x 6 box of blocks visits columns 0, 4 and 8
        // on rows 0 and 4, six units in all.
        for (int64_t z = 0; z < depth; ++z)
            for (int64_t y = 0; y < height; y += blocks ? 4 : 1)
                for (int64_t x = 0; x < width; x += step) {
                    const uint64_t in = ComputeSurfaceLayout(hal, src, uint32_t(sb.Left + x), uint32_t(sb.Top + y),
                                                             uint32_t(sb.Front + z));
                    const uint64_t out = ComputeSurfaceLayout(hal, dst, uint32_t(db.Left + x), uint32_t(db.Top + y),
                                                              uint32_t(db.Front + z));
                    // Nothing outside either image is read or written.
                    if (in + inBytes > fromLimit || out + outBytes > toLimit)
                        continue;
                    // The unit is staged in a local buffer, so the source bytes are read in full
                    // before the target is written and the same result can go to several GPUs.
                    std::memcpy(unit, from + in, inBytes);
                    if (!blocks) {
                        uint32_t value = ReadUnit(unit, inBytes);
                        if (convert)
                            value = convert(value);
                        // Sets the bits that the X formats leave unused, so that a reader taking
                        // them as alpha sees an opaque pixel: 0x1234 becomes 0x9234.
                        if (opaque && dst->Format == SURFACE_FORMAT_X1R5G5B5)
                            value |= 0x8000;
                        else if (opaque && dst->Format == SURFACE_FORMAT_X8R8G8B8)
                            value |= 0xFF000000;
                        WriteUnit(unit, value, outBytes);
                    }
                    if (everyGpu) {
                        // The surface's aligned address counts from each GPU's own base: base
                        // 0x10000000, surface 0x2000 and unit 0x40 give 0x10002040. A GPU without
                        // a base is passed over.
                        for (uint32_t gpu = 0; gpu < adapter->GpuCount && gpu < HW_MAX_GPUS; ++gpu)
                            if (const uintptr_t base = adapter->GpuInfo[gpu].LocalMemoryBase)
                                std::memcpy(reinterpret_cast<uint8_t*>(base + dst->AlignedAddress + out), unit,
                                            outBytes);
                    } else {
                        std::memcpy(to + out, unit, outBytes);
                    }
                    if (written)
                        std::memset(written + out, 0xFF, outBytes);
                }
    }
    // Runs on each path after a successful CpuBlt, even when nothing was copied, so that the
    // mapping is finished.
    CpuCopyRect(hal, request, &map);
    return BLT_OK;
}

uint32_t HalColorFillTexture(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target)
        return BLT_BAD_ARGUMENT;
    // The request is put back before returning. Without that the caller's request would keep a
    // TargetRect pointing at the local rectangle, which is gone after the return.
    const BLT_REQUEST saved = *request;
    HAL_SURFACE* dst = request->Target;
    RECT whole{0, 0, LONG(dst->Width), LONG(dst->Height)};
    if (!request->TargetRect)
        request->TargetRect = &whole;
    const uint32_t bytes = std::max(dst->BytesPerPixel, 1u);
    const bool reachesTile = dst->AlignedPitch >= SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + bytes) &&
                             dst->AlignedHeight >= SurfaceTileEntry(hal, HW_TILE_ROWS + bytes);
    const bool plain = !(dst->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) && dst->LevelCount < 2;
    uint32_t result;
    // The engine fills a local surface that is at least one tile in size, or that is a single
    // image. Small cubes, volumes and level chains, and all surfaces outside local memory, are
    // filled by the CPU.
    if (dst->Pool == SURFACE_POOL_LOCAL && (reachesTile || plain)) {
        SurfaceContextCalls().EmitSync(hal, kCopySyncBeforeEngine);
        const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
        result = ops && ops->pfnColorFill ? ops->pfnColorFill(hal, request) : BLT_NOT_SUPPORTED;
    } else {
        CPU_BLT_MAP map{};
        result = CpuBlt(hal, request, &map);
        if (result == BLT_OK) {
            // The masked fill takes a surface, not a pointer, so the surface's CPU address is
            // swapped for the mapped one. It is put back only after CpuCopyRect, and no return
            // lies in between.
            void* address = dst->CpuAddress;
            dst->CpuAddress = map.TargetData;
            const RECT& r = *request->TargetRect;
            result = ResourceCalls().CpuMaskedFillRect(
                hal, dst, uint32_t(r.left), uint32_t(r.top), uint32_t(r.right - r.left), uint32_t(r.bottom - r.top),
                dst->KindFlags & SURFACE_KIND_TILED, BltFillValue(request), request->FillMask[0], nullptr);
            // Runs even if the fill failed, to finish the mapping. Its own answer counts only when
            // the fill succeeded, so the first error is the one reported.
            const uint32_t ended = CpuCopyRect(hal, request, &map);
            dst->CpuAddress = address;
            if (result == BLT_OK)
                result = ended;
        }
    }
    *request = saved;
    return result;
}

namespace {

// The stored image's pitch of a turned surface.
uint32_t StoredPitch(HAL_CONTEXT* hal, const HAL_SURFACE* s, uint32_t rotation) {
    // A half turn keeps the row length. After a quarter turn a stored row is as long as the
    // surface is high, so the height takes the width's place: 2 bytes per pixel and an aligned
    // height of 480 give 960 in system memory.
    if (rotation == SURFACE_TURN_HALF)
        return s->Pitch;
    if (s->Pool == SURFACE_POOL_SYSTEM || s->Pool == SURFACE_POOL_DRIVER_SYSTEM)
        return s->BytesPerPixel * s->AlignedHeight;
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    return ops && ops->pfnComputePitch ? ops->pfnComputePitch(hal, s->Height, s->Format, s->KindFlags) : 0;
}
// Moves every pixel between the unturned image U and the stored image S, row by row of U.
template <bool ToStored> uint32_t CopyTurned(HAL_CONTEXT* hal, HAL_SURFACE* s, const uint8_t* from, uint8_t* to) {
    const uint32_t rotation = SurfaceRotation(s);
    const uint32_t bytes = SurfaceFormatBitsPerPixel(s->Format) / 8;
    // Only 1, 2 and 4-byte pixels are handled; a 24-bit surface is refused. The sizes of the two
    // images are not known here, so the caller must supply buffers large enough for both layouts.
    if (!from || !to || (bytes != 1 && bytes != 2 && bytes != 4))
        return BLT_BAD_ARGUMENT;
    if (rotation != SURFACE_TURN_HALF && rotation != SURFACE_TURN_QUARTER_A && rotation != SURFACE_TURN_QUARTER_B)
        return BLT_BAD_ARGUMENT;
    const uint32_t w = s->Width, h = s->Height;
    const size_t unturnedPitch = s->Pitch, storedPitch = StoredPitch(hal, s, rotation);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The stored column and row of unturned pixel x, y. In a 4 x 3 surface pixel (1, 0)
            // goes to (2, 2) for a half turn, to (2, 1) for quarter A and to (0, 2) for quarter B.
            uint32_t sx, sy;
            if (rotation == SURFACE_TURN_HALF) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else if (rotation == SURFACE_TURN_QUARTER_A) {
                sx = h - 1 - y;
                sy = x;
            } else {
                sx = y;
                sy = w - 1 - x;
            }
            // Both directions use the same two offsets and differ only in which side is read, so
            // copying one way and back restores the pixels.
            const size_t u = y * unturnedPitch + size_t(x) * bytes;
            const size_t st = sy * storedPitch + size_t(sx) * bytes;
            if constexpr (ToStored)
                std::memcpy(to + st, from + u, bytes);
            else
                std::memcpy(to + u, from + st, bytes);
        }
    return BLT_OK;
}

} // namespace

// The buffer being read comes first and the one being written last, as in CopyToRotatedSurface, so
// stored and unturned change places between the two.
uint32_t CopyFromRotatedSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, const uint8_t* stored, uint8_t* unturned) {
    return surface ? CopyTurned<false>(hal, surface, stored, unturned) : BLT_BAD_ARGUMENT;
}

uint32_t CopyToRotatedSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface, const uint8_t* unturned, uint8_t* stored) {
    return surface ? CopyTurned<true>(hal, surface, unturned, stored) : BLT_BAD_ARGUMENT;
}
