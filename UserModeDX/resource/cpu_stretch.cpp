// Processor copies between mapped surfaces: the converting copy of equal-sized areas, the stretching copy with
// scales, repeats and wrapping, and the vertical flips of compressed blocks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/pixel_convert.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t FORMAT_DXT1 = 66560;
constexpr uint32_t FORMAT_DXT1_ALT = 66561;
constexpr uint32_t FORMAT_DXT23 = 133127;
constexpr uint32_t FORMAT_DXT23_ALT = 133128;
constexpr uint32_t FORMAT_DXT45 = 133129;
constexpr uint32_t FORMAT_YV12 = 2058;
constexpr uint32_t FORMAT_YUY2 = 4135;
constexpr uint32_t FORMAT_A8R8G8B8 = 8252;
constexpr uint32_t FORMAT_X8R8G8B8 = 8253;
constexpr uint32_t FORMAT_A1R5G5B5 = 4125;
constexpr uint32_t FORMAT_X1R5G5B5 = 4126;
constexpr uint32_t FORMAT_A4R4G4B4 = 4127;
constexpr uint32_t FORMAT_X4R4G4B4 = 4128;
constexpr uint32_t FORMAT_X8B8G8R8 = 8261;

constexpr uint32_t KIND_TILED = 0x2;
constexpr uint32_t KIND_BLOCK4 = 0x1000;
constexpr uint32_t KIND_BLOCK8 = 0x2000;
constexpr uint32_t KIND_BLOCKS = KIND_BLOCK4 | KIND_BLOCK8;

constexpr uint32_t KEY_VERTICAL_REPEAT_SHIFT = 23;   // bits 23-26: vertical repeats - 1
constexpr uint32_t KEY_HORIZONTAL_REPEAT_SHIFT = 27; // bits 27-30: horizontal repeats - 1
constexpr uint32_t KEY_REPEAT_FIELD = 0xF;
// Both repeat fields in place: 0xF << 23 is 0x07800000 and 0xF << 27 is 0x78000000. A key with
// none of these bits set asks for a single copy.
constexpr uint32_t KEY_REPEAT_BITS = 0x7F800000;

// Besides being the flips' refusal code, this value reaches the caller of CpuStretchBlt unchanged,
// since that function returns whatever non-zero result a block handler gives.
constexpr uint32_t BLOCK_REFUSED = 2;
// Largest unit in bytes that a copy moves at once, a 16-byte compressed block. It sizes the stack
// buffers in both copies, so unit sizes must be checked against it before any memcpy into them.
constexpr uint32_t MAX_UNIT = 16;

// Bits 8 to 15 of a format identifier hold its bits per pixel: 8252 is 0x203C, giving 0x20 or 32
// bits, and 66560 is 0x10400, giving 4.
uint32_t StretchBpp(uint32_t format) {
    return (format >> 8) & 0xFF;
}

// Bytes of one pixel as the copies move it (24 bits: 3 bytes).
uint32_t PixelBytes(uint32_t format) {
    // The division truncates, so the 4-bit DXT1 formats give 0. Callers treat 0 as "cannot be
    // moved per pixel"; block surfaces take their unit from the kind flags instead.
    return StretchBpp(format) / 8;
}

// Pairs that differ only in whether the top bits count as alpha, accepted in either order. The
// bits pass through unchanged, so an alpha target receives whatever the X bits held.
bool IdentityPair(uint32_t a, uint32_t b) {
    auto pair = [&](uint32_t x, uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
    return pair(FORMAT_X8R8G8B8, FORMAT_A8R8G8B8) || pair(FORMAT_X4R4G4B4, FORMAT_A4R4G4B4) ||
           pair(FORMAT_X1R5G5B5, FORMAT_A1R5G5B5);
}

// The row width of a view: its pitch in pixels (a DXT1 view of pitch 0 counts as one pixel).
uint32_t RowWidth(const CPU_SURFACE_VIEW& v) {
    const uint32_t bpp = StretchBpp(v.Format);
    // A format without a bit count would divide by zero below; a width of 0 makes the callers'
    // range checks fail instead.
    if (bpp == 0)
        return 0;
    if (v.Format == FORMAT_DXT1 && v.Pitch == 0)
        return 1;
    // For example, a pitch of 256 bytes at 32 bits per pixel gives 64 pixels. This counts row
    // padding, so it can exceed the view's Width.
    return static_cast<uint32_t>(uint64_t(v.Pitch) * 8 / bpp);
}

// The engine's operation table takes precedence when it supplies the entry; the built-in function
// serves a null context, a missing engine or an empty slot.
uint32_t TileSize(HAL_CONTEXT* hal, uint32_t format, uint32_t* w, uint32_t* h) {
    const RESOURCE_ENGINE_OPS* ops = hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (ops && ops->pfnGetTileSize)
        return ops->pfnGetTileSize(hal, format, w, h);
    return ResourceEngineGetTileSize(hal, format, w, h);
}

// Same lookup order as TileSize. CpuStretchBlt uses the result as a lower bound for how far right
// a narrow surface may be addressed.
uint32_t MinimumWidth(HAL_CONTEXT* hal, uint32_t format) {
    const RESOURCE_ENGINE_OPS* ops = hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (ops && ops->pfnGetBlockAlignment16)
        return ops->pfnGetBlockAlignment16(format);
    return ResourceEngineGetBlockAlignment16(format);
}

// Exponent of the smallest power of two not below v: 64 gives 6 and 65 gives 7. Values 0 and 1
// both give 0 without calling CeilLog2.
uint32_t Log2Up(uint32_t v) {
    return v > 1 ? static_cast<uint32_t>(CeilLog2(v)) : 0;
}

// A view's addressing: the tile parameters computed once, and the bytes its memory spans.
struct Addressing {
    HAL_CONTEXT* hal;
    // Held by pointer, not copied, so the view must outlive this object.
    const CPU_SURFACE_VIEW* view;
    // tw and th are the rounded-up base-2 logarithms of the tile size, lw and lh those of the row
    // width and height. They are worked out once because Offset runs for every unit.
    uint32_t tw, th, lw, lh, tilesAcross, tilesDown;
    uint64_t bytes; // the bytes addressable through the view: nothing at or beyond is read or written

    Addressing(HAL_CONTEXT* h, const CPU_SURFACE_VIEW& v) : hal(h), view(&v) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TileSize(h, v.Format, &tileWidth, &tileHeight);
        // A tile size left at 0 would divide by zero in the tile counts and in the row rounding
        // below.
        tileWidth = std::max(tileWidth, 1u);
        tileHeight = std::max(tileHeight, 1u);
        const uint32_t rowWidth = RowWidth(v);
        tw = Log2Up(tileWidth);
        th = Log2Up(tileHeight);
        lw = Log2Up(rowWidth);
        lh = Log2Up(v.Height);
        tilesAcross = std::max(rowWidth / tileWidth, 1u);
        tilesDown = std::max(v.Height / tileHeight, 1u);
        // Tiled and block surfaces occupy whole tiles or whole 4-row blocks, so their last partial
        // row still has memory behind it. A tiled height of 100 with tiles of 32 rows spans 128
        // rows; a block height of 30 spans 32.
        uint32_t rows = v.Height;
        if (v.KindFlags & KIND_TILED)
            rows = (rows + tileHeight - 1) / tileHeight * tileHeight;
        else if (v.KindFlags & KIND_BLOCKS)
            rows = (rows + 3) & ~3u;
        bytes = uint64_t(v.Pitch) * rows;
    }
    // Gives the byte offset of a texel from the start of the view's memory. It does no range check
    // itself, so pass the result to Fits before touching memory.
    uint32_t Offset(uint32_t x, uint32_t y) const {
        return GetSurfaceTexelAddress(hal, nullptr, view->Format, view->Pitch, view->Height, x, y, 0, tw, th, lw, lh,
                                      tilesAcross, tilesDown, view->KindFlags);
    }
    // The whole unit must end within the span, not just begin there. The sum is 64-bit, so a large
    // offset cannot wrap round and pass.
    bool Fits(uint64_t offset, uint32_t unit) const { return view->Memory && offset + unit <= bytes; }
};

// Bytes beyond the unit stay zero, so a 16-bit pixel arrives zero-extended. Units over 4 bytes
// yield only their first four.
uint32_t ReadValue(const uint8_t* p, uint32_t unit) {
    uint32_t v = 0;
    std::memcpy(&v, p, std::min(unit, 4u));
    return v;
}

// Writes one unit at an offset of the target, its mirror and the mask plane.
void WriteUnit(const Addressing& t, uint64_t offset, const uint8_t* unit, uint32_t size, bool mirror,
               uint8_t* maskPlane) {
    // A unit outside the target is dropped silently, and the copy goes on. The mirror and mask
    // plane are indexed with the same offset but not checked separately, so each must span at
    // least as many bytes as the target.
    if (!t.Fits(offset, size))
        return;
    std::memcpy(t.view->Memory + offset, unit, size);
    if (mirror && t.view->Mirror)
        std::memcpy(t.view->Mirror + offset, unit, size);
    if (maskPlane)
        std::memset(maskPlane + offset, 0xFF, size);
}

// Prefers a registered converter over plain identity for the X/A pairs. Null means that the pair
// cannot be copied.
PIXEL_CONVERTER PairConverter(uint32_t source, uint32_t target) {
    if (source == target)
        return ConvertIdentity;
    PIXEL_CONVERTER c = GetPixelConverter(source, target);
    if (!c && IdentityPair(source, target))
        c = ConvertIdentity;
    return c;
}

using BLOCK_HANDLER = uint32_t (*)(uint8_t* block, uint32_t horizontal, uint32_t vertical);

// Null for formats that aren't compressed, which the stretching copy takes to mean that no block
// step is needed.
BLOCK_HANDLER BlockHandler(uint32_t format) {
    switch (format) {
        case FORMAT_DXT1:
        case FORMAT_DXT1_ALT:
            return FlipBlockDxt1;
        case FORMAT_DXT23:
        case FORMAT_DXT23_ALT:
            return FlipBlockDxt23;
        case FORMAT_DXT45:
            return FlipBlockDxt45;
        default:
            return nullptr;
    }
}

// A target position taken modulo the wrap, counted from the left or top edge also for a negative origin, so
// that a rectangle starting before the surface continues the repeated pattern from its other side.
int64_t WrapSigned(int64_t position, uint32_t wrap) {
    // C++ remainders take the sign of the dividend, so negatives need the correction: -3 with a
    // wrap of 64 leaves -3, which becomes 61. The wrap must not be 0.
    const int64_t m = position % int64_t{wrap};
    return m < 0 ? m + wrap : m;
}

// Maps a source position to a target position, rounding down: 5 at scale 1.5 is 7.5 and lands on
// 7. Negative products become 0 and large ones saturate, because converting an out-of-range double
// to an integer is undefined.
uint32_t Scaled(uint64_t position, float scale) {
    const double product = static_cast<double>(position) * static_cast<double>(scale);
    return product <= 0 ? 0 : product >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(product);
}

// The X8B8G8R8 to A1R5G5B5 loop over a whole linear source.
uint32_t CopyX8B8G8R8ToA1R5G5B5(const CPU_BLT_DESC& d, const CPU_SURFACE_VIEW& t, const int32_t* r, bool mirror,
                                uint8_t* maskPlane) {
    const CPU_SURFACE_VIEW& s = d.Source;
    // Bounds are settled once here because the loop below writes without a check per pixel.
    if (r[0] < 0 || r[1] < 0 || uint64_t(r[0] + d.Width) * 2 > t.Pitch || uint64_t(r[1]) + d.Height > t.Height ||
        uint64_t(d.Width) * 4 > s.Pitch || d.Height > s.Height)
        return 2;
    for (uint32_t y = 0; y < d.Height; ++y) {
        const uint8_t* in = s.Memory + uint64_t(y) * s.Pitch;
        const uint64_t row = uint64_t(r[1] + y) * t.Pitch + uint64_t(r[0]) * 2;
        for (uint32_t x = 0; x < d.Width; ++x) {
            uint32_t v;
            std::memcpy(&v, in + x * 4, 4);
            // Keeps the top five bits of each channel, moves red from the low byte to bits 10-14
            // and sets the alpha bit. For example, 0x00FF8040 has red 0x40, green 0x80 and blue
            // 0xFF, which become 8, 16 and 31, giving 0xA21F.
            const uint16_t out =
                static_cast<uint16_t>(0x8000 | ((v >> 3) & 0x1F) << 10 | ((v >> 11) & 0x1F) << 5 | ((v >> 19) & 0x1F));
            const uint64_t o = row + x * 2;
            std::memcpy(t.Memory + o, &out, 2);
            if (mirror && t.Mirror)
                std::memcpy(t.Mirror + o, &out, 2);
            if (maskPlane)
                std::memset(maskPlane + o, 0xFF, 2);
        }
    }
    return 0;
}

} // namespace

uint32_t ConvertIdentity(uint32_t pixel) {
    return pixel;
}

// Bytes 0-3 hold the two endpoint colours and bytes 4-7 one row of 2-bit indices each, so
// reversing the last four bytes turns the block upside down. A horizontal flip is refused before
// anything changes.
uint32_t FlipBlockDxt1(uint8_t* block, uint32_t horizontal, uint32_t vertical) {
    if (horizontal)
        return BLOCK_REFUSED;
    if (vertical && block) {
        std::swap(block[4], block[7]);
        std::swap(block[5], block[6]);
    }
    return 0;
}

// Works on 16 bytes: explicit alpha in the first eight, a DXT1-style colour block in the last
// eight, whose index rows are bytes 12-15. Both halves must be flipped together or alpha and
// colour would no longer match.
uint32_t FlipBlockDxt23(uint8_t* block, uint32_t horizontal, uint32_t vertical) {
    if (horizontal)
        return BLOCK_REFUSED;
    if (vertical && block) {
        // Explicit alpha: four rows of two bytes.
        std::swap(block[0], block[6]);
        // Row n of the alpha occupies bytes 2n and 2n+1, so rows 0 and 3 trade bytes 0-1 with 6-7,
        // and rows 1 and 2 trade bytes 2-3 with 4-5.
        std::swap(block[1], block[7]);
        std::swap(block[2], block[4]);
        std::swap(block[3], block[5]);
        std::swap(block[12], block[15]);
        std::swap(block[13], block[14]);
    }
    return 0;
}

// The alpha index rows are 12 bits long and straddle bytes, so they can't be swapped bytewise as
// in the other two flips. The six index bytes are gathered into one 48-bit number and rearranged
// there.
uint32_t FlipBlockDxt45(uint8_t* block, uint32_t horizontal, uint32_t vertical) {
    if (horizontal)
        return BLOCK_REFUSED;
    if (vertical && block) {
        // Interpolated alpha: two endpoints, then four rows of 12 bits of 3-bit indices.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= uint64_t(block[2 + i]) << (8 * i);
        uint64_t flipped = 0;
        // Row 0 moves from bits 0-11 to bits 36-47, row 1 from 12-23 to 24-35, and likewise back.
        // The endpoints in bytes 0 and 1 stay put.
        for (int row = 0; row < 4; ++row)
            flipped |= ((bits >> (12 * row)) & 0xFFF) << (12 * (3 - row));
        for (int i = 0; i < 6; ++i)
            block[2 + i] = static_cast<uint8_t>(flipped >> (8 * i));
        std::swap(block[12], block[15]);
        std::swap(block[13], block[14]);
    }
    return 0;
}

// Copies without scaling: only the origin of the target rectangle is read, and the size comes from
// the descriptor. It returns 2 when it refuses the request before writing, and 0 otherwise, even
// if single units or rows were skipped as out of range.
uint32_t CpuConvertRect(HAL_CONTEXT* hal, uint32_t /*key*/, CPU_BLT_DESC* d, uint32_t index, uint8_t* maskPlane) {
    if (!d || index >= d->TargetCount || !d->Targets || !d->TargetRects)
        return 2;
    const CPU_SURFACE_VIEW& s = d->Source;
    const CPU_SURFACE_VIEW& t = d->Targets[index];
    const int32_t* r = d->TargetRects[index];
    const PIXEL_CONVERTER convert = PairConverter(s.Format, t.Format);
    if (!convert)
        return 2;
    // DXT1 has a pixel size of 0 here and is therefore refused.
    const uint32_t su = PixelBytes(s.Format), tu = PixelBytes(t.Format);
    if (su == 0 || tu == 0 || su > MAX_UNIT || tu > MAX_UNIT || !s.Memory || !t.Memory)
        return 2;
    // The rectangles must lie inside both surfaces.
    if (r[0] < 0 || r[1] < 0 || uint64_t(r[0]) + d->Width > RowWidth(t) || uint64_t(r[1]) + d->Height > t.Height ||
        uint64_t(d->SourceX) + d->Width > RowWidth(s) || uint64_t(d->SourceY) + d->Height > s.Height)
        return 2;
    const bool mirror = (d->Flags & CPU_BLT_WRITE_MIRROR) != 0;
    const Addressing sa(hal, s), ta(hal, t);
    const bool sourceTiled = s.Tiled != 0, targetTiled = t.Tiled != 0;
    // Raw bytes may be moved only if the converter changes nothing and both pixels have the same
    // size.
    const bool identity = convert == ConvertIdentity && su == tu;
    const PIXEL_ROW_CONVERTER rows =
        (!identity && su <= 4 && tu <= 4) ? GetPixelRowConverter(s.Format, t.Format) : nullptr;

    for (uint32_t y = 0; y < d->Height; ++y) {
        // A linear row is contiguous, so it can move in one call. Tiled surfaces, or pairs with no
        // row converter, fall through to the loop per pixel.
        if (!sourceTiled && !targetTiled && (identity || rows)) {
            // A straight run: the row at once.
            const uint64_t so = uint64_t(d->SourceY + y) * s.Pitch + uint64_t(d->SourceX) * su;
            const uint64_t to = uint64_t(r[1] + y) * t.Pitch + uint64_t(r[0]) * tu;
            const uint32_t n = d->Width;
            if (!sa.Fits(so, n * su) || !ta.Fits(to, n * tu))
                continue;
            // memmove, because source and target may be overlapping parts of one surface.
            if (identity)
                std::memmove(t.Memory + to, s.Memory + so, uint64_t(n) * tu);
            else
                rows(s.Memory + so, t.Memory + to, n);
            // Copied from the finished target row, so the mirror gets converted pixels without a
            // second conversion.
            if (mirror && t.Mirror)
                std::memcpy(t.Mirror + to, t.Memory + to, uint64_t(n) * tu);
            if (maskPlane)
                std::memset(maskPlane + to, 0xFF, uint64_t(n) * tu);
            continue;
        }
        for (uint32_t x = 0; x < d->Width; ++x) {
            // Each side picks its own addressing, so tiled to linear and linear to tiled work in
            // the same loop.
            const uint64_t so = sourceTiled ? sa.Offset(d->SourceX + x, d->SourceY + y)
                                            : uint64_t(d->SourceY + y) * s.Pitch + uint64_t(d->SourceX + x) * su;
            const uint64_t to =
                targetTiled ? ta.Offset(r[0] + x, r[1] + y) : uint64_t(r[1] + y) * t.Pitch + uint64_t(r[0] + x) * tu;
            if (!sa.Fits(so, su))
                continue;
            uint8_t unit[MAX_UNIT] = {};
            std::memcpy(unit, s.Memory + so, su);
            // Converters take and return one 32-bit value, so wider units pass through as raw
            // bytes. The buffer holds 16 bytes, which lets all four result bytes be stored even
            // when only tu of them are written out.
            if (su <= 4 && tu <= 4) {
                const uint32_t v = convert(ReadValue(unit, su));
                std::memcpy(unit, &v, 4);
            }
            WriteUnit(ta, to, unit, tu, mirror, maskPlane);
        }
    }
    return 0;
}

// Walks the source in steps and writes each unit to every target position it covers, including
// repeats. Simple cases leave early through the two faster copies. Its own refusals return 4, or 2
// when the target rectangle can't be placed; 0 means the walk ended.
uint32_t CpuStretchBlt(HAL_CONTEXT* hal, uint32_t key, CPU_BLT_DESC* d, uint32_t index, uint8_t* maskPlane) {
    if (!d || index >= d->TargetCount || !d->Targets || !d->TargetRects || !d->ScaleX || !d->ScaleY)
        return 4;
    const CPU_SURFACE_VIEW& s = d->Source;
    const CPU_SURFACE_VIEW& t = d->Targets[index];
    const int32_t* r = d->TargetRects[index];
    const float sxScale = d->ScaleX[index], syScale = d->ScaleY[index];
    const bool mirror = (d->Flags & CPU_BLT_WRITE_MIRROR) != 0;
    if (!s.Memory || !t.Memory)
        return 4;

    // 1. The X8B8G8R8 to A1R5G5B5 loop over a whole linear source.
    if (!s.Tiled && !t.Tiled && s.Format == FORMAT_X8B8G8R8 && t.Format == FORMAT_A1R5G5B5 && d->Width == s.Pitch / 4 &&
        d->Height == s.Height && uint32_t(r[2]) == d->Width && uint32_t(r[3]) == d->Height)
        return CopyX8B8G8R8ToA1R5G5B5(*d, t, r, mirror, maskPlane);

    // 2. A plain copy of equal sizes.
    const uint32_t sourceRow = RowWidth(s), targetRow = RowWidth(t);
    // CpuConvertRect handles neither scales, repeats, wrapping nor blocks, so each of these must
    // be ruled out first. The source must be taken at its full height and, except for very narrow
    // YUY2, its full row width.
    if (r[2] > 0 && r[3] > 0 && uint32_t(r[3]) <= t.Height && uint32_t(r[2]) <= targetRow && d->Height == s.Height &&
        (d->Width == sourceRow || (s.Format == FORMAT_YUY2 && d->Width < 3)) && (key & KEY_REPEAT_BITS) == 0 &&
        !(s.KindFlags & KIND_BLOCKS) && !(t.KindFlags & KIND_BLOCKS) && uint32_t(r[2]) == d->Width &&
        uint32_t(r[3]) == d->Height)
        return CpuConvertRect(hal, key, d, index, maskPlane);

    // 3. Converter.
    PIXEL_CONVERTER convert = nullptr;
    // With equal formats convert stays null and the units move as raw bytes.
    if (s.Format != t.Format) {
        convert = GetPixelConverter(s.Format, t.Format);
        if (!convert && IdentityPair(s.Format, t.Format))
            convert = ConvertIdentity;
        if (!convert)
            return 4;
    }
    // 4. Block handler.
    const BLOCK_HANDLER handler = BlockHandler(t.Format);

    // 5. Units and steps.
    uint32_t sourceUnit, stepX = 1, stepY = 1;
    // A compressed block is one unit of 8 or 16 bytes covering 4x4 texels, so positions advance by
    // 4 in both directions.
    if (s.KindFlags & KIND_BLOCK4) {
        sourceUnit = 8;
        stepX = stepY = 4;
    } else if (s.KindFlags & KIND_BLOCK8) {
        sourceUnit = 16;
        stepX = stepY = 4;
    } else {
        sourceUnit = PixelBytes(s.Format);
    }
    uint32_t targetUnit;
    const bool targetBlocks = (t.KindFlags & KIND_BLOCKS) != 0;
    if (targetBlocks) {
        targetUnit = (t.KindFlags & KIND_BLOCK4) ? 8 : 16;
        // A block target can only be fed with whole blocks, since nothing here compresses pixels.
        if (stepX != 4 || stepY != 4)
            return 4;
    } else if (s.Format != t.Format) {
        targetUnit = PixelBytes(t.Format);
        // Likewise, nothing here decompresses, so converting to a different pixel format needs a
        // source stepped by single pixels.
        if (stepX != 1 || stepY != 1)
            return 4;
    } else {
        targetUnit = sourceUnit;
    }
    if (sourceUnit == 0 || targetUnit == 0 || sourceUnit > MAX_UNIT || targetUnit > MAX_UNIT)
        return 4;
    if (targetBlocks && sourceUnit != targetUnit)
        return 4;

    // 6. Shrink.
    if (sxScale < 1.0f && sxScale > 0.0f)
        stepX = static_cast<uint32_t>(static_cast<float>(stepX) / sxScale);
    // Shrinking skips source units. At scale 0.5 a step of 1 becomes 2, so source rows 0, 2 and 4
    // land on target rows 0, 1 and 2; a block step of 4 becomes 8 and fills block rows 0, 4 and 8
    // from 0, 8 and 16.
    if (syScale < 1.0f && syScale > 0.0f)
        stepY = static_cast<uint32_t>(static_cast<float>(stepY) / syScale);
    // The walks below advance by multiples of the step, so a step of 0 would never end.
    stepX = std::max(stepX, 1u);
    stepY = std::max(stepY, 1u);

    // 7. Target wrap.
    const uint64_t rw = static_cast<uint64_t>(std::llabs(int64_t(r[2])));
    const uint64_t rh = static_cast<uint64_t>(std::llabs(int64_t(r[3])));
    uint32_t targetWrapX = 0, targetWrapY = 0; // 0: no wrap
    if (rh > t.Height || rw > targetRow) {
        // A rectangle may exceed one dimension as long as its area fits the surface. On 64x64,
        // 128x32 covers 4096 pixels and wraps at 64, whereas 128x33 covers 4224 and is refused.
        // Once wrapping is on, it applies to both axes.
        if (rw * rh > uint64_t(t.Height) * targetRow)
            return 2;
        targetWrapX = targetRow;
        targetWrapY = t.Height;
    }
    // 8. Source wrap.
    uint32_t sourceWrapX = 0, sourceWrapY = 0;
    if (d->Height > s.Height || d->Width > sourceRow) {
        // The same area rule for the source, but refused with 4 instead of 2.
        if (uint64_t(d->Width) * d->Height > uint64_t(s.Height) * sourceRow)
            return 4;
        sourceWrapX = sourceRow;
        sourceWrapY = s.Height;
    }
    const bool targetWraps = rh > t.Height || rw > targetRow;
    const bool sourceWraps = d->Height > s.Height || d->Width > sourceRow;
    // An empty rectangle side makes the area 0 and passes the tests above even if the surface has
    // no rows or width. A wrap of 0 would then mean "no wrap" in the loops, so it's refused here.
    if ((targetWraps && (targetWrapX == 0 || targetWrapY == 0)) ||
        (sourceWraps && (sourceWrapX == 0 || sourceWrapY == 0)))
        return targetWraps ? 2 : 4; // nothing to wrap around

    // 9. Direction and walked sizes.
    const int32_t* first = d->TargetRects[0];
    // If the source ends left of the target, walking from the right reads overlapping units before
    // they are overwritten. With the source at 0-9 and the target at 4-13, 10 < 14 selects the
    // reverse walk. The first rectangle decides for every index.
    const bool reverseX = int64_t(d->SourceX) + d->Width < int64_t(first[0]) + first[2];
    const bool reverseY = int64_t(d->SourceY) + d->Height < int64_t(first[1]) + first[3];
    uint32_t walkW = d->Width, walkH = d->Height;
    if (targetBlocks) {
        // Widens the walk to whole blocks: a start of 2 and a width of 5 give (10 & ~3) - 0 = 8,
        // two blocks covering texels 0 to 7.
        walkW = ((d->SourceX + 3 + walkW) & ~3u) - (d->SourceX & ~3u);
        walkH = ((d->SourceY + 3 + walkH) & ~3u) - (d->SourceY & ~3u);
    }
    // Replaces the descriptor's width, and must come before lastX, which is derived from it.
    if (t.Format == FORMAT_YV12)
        walkW = static_cast<uint32_t>(first[2]) / 2 + t.Pitch / 2;
    // Start of the last unit, where a reverse walk begins. For blocks that is 4 before the end, so
    // a walk of 8 starts at 4.
    const uint32_t lastX = targetBlocks ? (walkW >= 4 ? walkW - 4 : 0) : (walkW ? walkW - 1 : 0);
    const uint32_t lastY = targetBlocks ? (walkH >= 4 ? walkH - 4 : 0) : (walkH ? walkH - 1 : 0);

    // 10. Limits.
    const uint32_t sourceLimit = std::max(s.Width, MinimumWidth(hal, s.Format));
    const uint32_t targetLimit = std::max(t.Width, MinimumWidth(hal, t.Format));

    // The key stores the count less one, so a field of 0 means one copy and 15 means sixteen.
    const uint32_t vRepeat = ((key >> KEY_VERTICAL_REPEAT_SHIFT) & KEY_REPEAT_FIELD) + 1;
    const uint32_t hRepeat = ((key >> KEY_HORIZONTAL_REPEAT_SHIFT) & KEY_REPEAT_FIELD) + 1;
    const Addressing sa(hal, s), ta(hal, t);
    const uint32_t targetStep = targetBlocks ? 4 : 1;

    // A scale above 1 fills every target position up to the next source unit's.
    auto span = [](uint32_t position, uint32_t step, float scale) -> uint32_t {
        if (!(scale > 1.0f))
            return 1;
        // Measuring between two scaled positions leaves no gaps or overlaps for fractional scales.
        // At 2.5, positions 0, 1 and 2 scale to 0, 2 and 5, so the first unit fills two places and
        // the second three.
        const uint32_t from = Scaled(position, scale), to = Scaled(uint64_t(position) + step, scale);
        return to > from ? to - from : 1;
    };

    // Without this exit a reverse walk over an empty area would still copy one unit, because lastX
    // and lastY are 0 then.
    if (walkW == 0 || walkH == 0)
        return 0;
    for (uint32_t i = 0;; ++i) {
        const uint64_t ysWide = reverseY ? int64_t(lastY) - int64_t(i) * stepY : uint64_t(i) * stepY;
        // ysWide is unsigned, so going below zero in a reverse walk must be tested on the signed
        // expression.
        if ((reverseY && int64_t(lastY) - int64_t(i) * stepY < 0) || (!reverseY && ysWide >= walkH))
            break;
        const uint32_t ys = static_cast<uint32_t>(ysWide);
        uint32_t sy = d->SourceY + ys;
        if (sourceWrapY)
            sy %= sourceWrapY;
        // Skips the row instead of ending the walk, since in a reverse walk the following rows may
        // lie inside.
        if (sy >= s.Height)
            continue;
        for (uint32_t j = 0;; ++j) {
            const int64_t xsWide = reverseX ? int64_t(lastX) - int64_t(j) * stepX : int64_t(j) * stepX;
            if (xsWide < 0 || (!reverseX && xsWide >= walkW))
                break;
            const uint32_t xs = static_cast<uint32_t>(xsWide);
            uint32_t sx = d->SourceX + xs;
            if (sourceWrapX)
                sx %= sourceWrapX;
            if (sx >= sourceLimit)
                continue;
            const uint64_t so = sa.Offset(sx, sy);
            if (!sa.Fits(so, sourceUnit))
                continue;
            uint8_t unit[MAX_UNIT] = {};
            std::memcpy(unit, s.Memory + so, sourceUnit);
            if (convert && sourceUnit <= 4) {
                const uint32_t v = convert(ReadValue(unit, sourceUnit));
                std::memcpy(unit, &v, 4);
            }
            if (handler) {
                // Both flip arguments are 0, so the handlers leave the block unchanged and return
                // 0.
                const uint32_t result = handler(unit, 0, 0);
                if (result)
                    return result;
            }
            bool rowDone = false;
            for (uint32_t k = 0; k < vRepeat && !rowDone; ++k) {
                // Repeats are laid out in source units before scaling: with a height of 32 and
                // scale 2, row 3 of the second copy is 35 and lands on target row 70.
                const uint64_t vy = ys + uint64_t(k) * d->Height;
                const uint32_t baseY = Scaled(vy, syScale);
                const uint32_t spanY = span(static_cast<uint32_t>(vy), stepY, syScale);
                for (uint32_t dy = 0; dy < spanY && !rowDone; dy += targetStep) {
                    int64_t ty = int64_t{baseY} + dy + r[1];
                    if (targetWrapY)
                        ty = WrapSigned(ty, targetWrapY);
                    if (ty < 0)
                        continue; // above the target: clipped, the next repetition may land inside
                    if (ty >= int64_t{t.Height}) {
                        rowDone = dy == 0;
                        break;
                    }
                    for (uint32_t h = 0; h < hRepeat; ++h) {
                        const uint64_t vx = xs + uint64_t(h) * d->Width;
                        const uint32_t baseX = Scaled(vx, sxScale);
                        const uint32_t spanX = span(static_cast<uint32_t>(vx), stepX, sxScale);
                        bool columnDone = false;
                        for (uint32_t dx = 0; dx < spanX; dx += targetStep) {
                            // Signed 64-bit arithmetic keeps a negative rectangle origin negative,
                            // so it can be wrapped or clipped below.
                            int64_t tx = int64_t{baseX} + dx + r[0];
                            if (targetWrapX)
                                tx = WrapSigned(tx, targetWrapX);
                            if (tx < 0)
                                continue; // left of the target: clipped
                            if (tx >= int64_t{targetLimit}) {
                                // If even the first position of a span is past the limit, the
                                // later repeats lie further right and can be dropped. A span that
                                // crosses the limit midway just ends there.
                                columnDone = dx == 0;
                                break;
                            }
                            WriteUnit(ta, ta.Offset(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty)), unit,
                                      targetUnit, mirror, maskPlane);
                        }
                        if (columnDone)
                            break;
                    }
                }
            }
            if (rowDone)
                break;
        }
    }
    return 0;
}
