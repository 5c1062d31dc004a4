// CPU filters over decoded pictures in the macroblock-tiled layout: the VC-1 in-loop deblocking filter (the
// pixel-pair filter and its per-macroblock and per-picture drivers), intensity compensation of a reference
// picture through two 256-entry tables, and the range-reduction rescaling. They are the CPU counterparts of
// work the decode programs do on the 3D engine; nothing in the system calls them yet.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>

#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kFilterAttrWidth = 6;
constexpr uint32_t kFilterAttrHeight = 7;
constexpr uint32_t kAttrCpuMemory = 0x26;

// Samples of a pixel line, P1..P8; the edge lies between P4 and P5.
constexpr size_t kP1 = 0;
constexpr size_t kP3 = 2;
constexpr size_t kP4 = 3;
constexpr size_t kP5 = 4;
constexpr uint32_t kLineSamples = 8;
constexpr uint32_t kBlockSide = 8;     // rows and columns of an 8 x 8 block
constexpr uint32_t kHalfBlock = 4;     // samples on either side of an edge, lines of a segment
constexpr uint32_t kDecisionLine = 2;  // the segment's third line decides for the other three
constexpr int32_t kChromaBias = 8224;  // 128 * 64 + 32: the chroma table's offset and rounding
constexpr int32_t kTableRounding = 32; // half of the tables' 1/64 steps
constexpr uint32_t kTableShift = 6;
constexpr int32_t kRangeLow = 64;   // expanding: below this everything becomes 0
constexpr int32_t kRangeHigh = 192; // expanding: from this on everything becomes 255
constexpr int32_t kRangeMid = 128;

// A picture as the CPU sees it: its memory and its macroblock grid.
struct TiledPicture {
    uint8_t* data;
    uint32_t columns; // n
    uint32_t rows;    // c
};

// The surface's memory and grid; false without a surface or memory.
bool ReadTiledPicture(HAL_SURFACE* surface, TiledPicture* picture) {
    if (!surface)
        return false;
    picture->data = static_cast<uint8_t*>(GetSurfaceAttributePtr(surface, kAttrCpuMemory));
    picture->columns = GetSurfaceAttribute(surface, kFilterAttrWidth) / MACROBLOCK_PIXELS;
    picture->rows = GetSurfaceAttribute(surface, kFilterAttrHeight) / MACROBLOCK_PIXELS;
    return picture->data != nullptr;
}

// A picture of fewer than five macroblocks either way is left alone.
bool HasInterior(const TiledPicture& picture) {
    return picture.columns >= MACROBLOCK_MIN_FILTERED && picture.rows >= MACROBLOCK_MIN_FILTERED;
}

uint64_t InteriorCount(const TiledPicture& picture) {
    if (!HasInterior(picture))
        return 0;
    return uint64_t{picture.columns - 2 * MACROBLOCK_BORDER} * (picture.rows - 2 * MACROBLOCK_BORDER);
}

uint8_t* MacroblockAt(uint8_t* data, uint32_t column, uint32_t row, uint32_t columns) {
    return data + (static_cast<size_t>(row) * columns + column) * MACROBLOCK_BYTES;
}

// Calls work(macroblock) for every interior macroblock in raster order.
template <typename Work> void ForEachInteriorMacroblock(const TiledPicture& picture, Work work) {
    if (!HasInterior(picture))
        return;
    for (uint32_t y = MACROBLOCK_BORDER; y < picture.rows - MACROBLOCK_BORDER; ++y)
        for (uint32_t x = MACROBLOCK_BORDER; x < picture.columns - MACROBLOCK_BORDER; ++x)
            work(x, y, MacroblockAt(picture.data, x, y, picture.columns));
}

uint8_t ClampToByte(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// The edge activity of four consecutive samples a, b, c, d: (2 (a - d) - 5 (b - c) + 4) >> 3, the shift
// rounding toward minus infinity.
int32_t EdgeActivity(std::span<const uint8_t, kHalfBlock> s) {
    return (2 * (s[0] - s[3]) - 5 * (s[1] - s[2]) + 4) >> 3;
}

// The pixel-pair filter. With decide set, a line whose P4 and P5 are too close to clip (clip 0) stops the
// segment; without it such a line only stays as it is. True when the segment's other lines are to be filtered.
bool FilterLine(std::span<uint8_t, kLineSamples> line, uint32_t pquant, bool decide) {
    const int32_t a0 = EdgeActivity(line.subspan<kP3, kHalfBlock>());
    const uint32_t magnitude0 = static_cast<uint32_t>(std::abs(a0));
    if (magnitude0 >= pquant)
        return false;
    const int32_t a1 = EdgeActivity(line.subspan<kP1, kHalfBlock>());
    const int32_t a2 = EdgeActivity(line.subspan<kP5, kHalfBlock>());
    const uint32_t a3 = static_cast<uint32_t>(std::min(std::abs(a1), std::abs(a2)));
    if (a3 >= magnitude0)
        return false;
    const int32_t clip = (line[kP4] - line[kP5]) / 2; // truncates toward zero
    if (clip == 0 && decide)
        return false;
    const int32_t sign = a0 > 0 ? 1 : -1;
    int32_t d = 5 * (sign * static_cast<int32_t>(a3) - a0) / 8; // truncates toward zero
    // d moves P4 and P5 toward each other, by at most half their distance; a clip of 0 leaves them.
    d = clip >= 0 ? std::clamp(d, 0, clip) : std::clamp(d, clip, 0);
    line[kP4] = static_cast<uint8_t>(line[kP4] - d);
    line[kP5] = static_cast<uint8_t>(line[kP5] + d);
    return true;
}

// Where the blocks across a block's top and left edges lie: in the macroblock above or to the left, or in the
// same macroblock, and which of its blocks.
struct NeighbourBlock {
    bool previousMacroblock; // the macroblock above (for the top edge) or to the left (for the left edge)
    uint32_t block;
};
constexpr NeighbourBlock kAbove[MACROBLOCK_BLOCKS] = {{true, 2},  {true, 3}, {false, 0},
                                                      {false, 1}, {true, 4}, {true, 5}};
constexpr NeighbourBlock kLeft[MACROBLOCK_BLOCKS] = {{true, 1},  {false, 0}, {true, 3},
                                                     {false, 2}, {true, 4},  {true, 5}};

// The four edge fields of a flag byte in the order they are filtered. A horizontal edge's lines run down the
// columns, a vertical edge's along the rows; an outer edge takes P1..P4 from the neighbouring block.
struct EdgeField {
    uint8_t shift;
    bool horizontal;
    bool outer;
};
constexpr EdgeField kEdgeFields[] = {
    {DEBLOCK_FIELD_TOP, true, true},
    {DEBLOCK_FIELD_INNER_HORIZONTAL, true, false},
    {DEBLOCK_FIELD_LEFT, false, true},
    {DEBLOCK_FIELD_INNER_VERTICAL, false, false},
};
constexpr uint8_t kFieldBits = 0x3;
constexpr uint8_t kFieldFirstHalf = 0x2; // the field's high bit: lines 0-3 rather than 4-7

// The address of sample j (0 for P1) of line number `line` across the edge of `block`.
uint8_t* SampleAddress(const EdgeField& field, uint8_t* block, uint8_t* neighbour, uint32_t line, uint32_t j) {
    uint8_t* source = block;
    uint32_t along = j;
    if (field.outer) {
        if (j < kHalfBlock) {
            source = neighbour;
            along = j + kHalfBlock; // rows or columns 4-7 of the neighbour
        } else {
            along = j - kHalfBlock; // rows or columns 0-3 of this block
        }
    }
    return field.horizontal ? source + along * kBlockSide + line : source + line * kBlockSide + along;
}

// Gathers one line, filters it and writes P4 and P5 back.
bool FilterLineAt(const EdgeField& field, uint8_t* block, uint8_t* neighbour, uint32_t line, uint32_t pquant,
                  bool decide) {
    uint8_t* address[kLineSamples];
    uint8_t samples[kLineSamples];
    for (uint32_t j = 0; j < kLineSamples; ++j) {
        address[j] = SampleAddress(field, block, neighbour, line, j);
        samples[j] = *address[j];
    }
    const bool goOn = FilterLine(samples, pquant, decide);
    *address[kP4] = samples[kP4];
    *address[kP5] = samples[kP5];
    return goOn;
}

} // namespace

uint32_t FilterDecisionPair(std::span<uint8_t, 8> line, uint32_t pquant) {
    return FilterLine(line, pquant, true) ? 1 : 0;
}

void FilterPixelPair(std::span<uint8_t, 8> line, uint32_t pquant) {
    FilterLine(line, pquant, false);
}

uint32_t DeblockMacroblock(uint8_t* picture, uint32_t x, uint32_t y, uint32_t n, MACROBLOCK_EDGE_FLAGS flags,
                           uint32_t pquant) {
    assert(x >= 1 && y >= 1 && x < n);
    uint8_t* macroblock = MacroblockAt(picture, x, y, n);
    uint8_t* above = MacroblockAt(picture, x, y - 1, n);
    uint8_t* left = MacroblockAt(picture, x - 1, y, n);
    for (uint32_t k = 0; k < MACROBLOCK_BLOCKS; ++k) {
        uint8_t* block = macroblock + k * MACROBLOCK_BLOCK_BYTES;
        const uint8_t bits = flags[k];
        for (const EdgeField& field : kEdgeFields) {
            const uint8_t value = static_cast<uint8_t>((bits >> field.shift) & kFieldBits);
            if (!value)
                continue;
            const NeighbourBlock& across = field.horizontal ? kAbove[k] : kLeft[k];
            uint8_t* neighbourMacroblock = across.previousMacroblock ? (field.horizontal ? above : left) : macroblock;
            uint8_t* neighbour = neighbourMacroblock + across.block * MACROBLOCK_BLOCK_BYTES;
            const uint32_t first = (value & kFieldFirstHalf) ? 0 : kHalfBlock;
            // The third line decides; the first, second and fourth follow only when it says so.
            if (!FilterLineAt(field, block, neighbour, first + kDecisionLine, pquant, true))
                continue;
            for (uint32_t line = first; line < first + kHalfBlock; ++line)
                if (line != first + kDecisionLine)
                    FilterLineAt(field, block, neighbour, line, pquant, false);
        }
    }
    return VIDEO_OK;
}

uint32_t DeblockPicture(HAL_SURFACE* surface, std::span<const uint8_t> flags, uint32_t pquant) {
    TiledPicture picture{};
    if (!ReadTiledPicture(surface, &picture))
        return VIDEO_BAD_ARGUMENT;
    // The flags come with the compressed data: six bytes for each interior macroblock, and no more are read.
    if (flags.size() / MACROBLOCK_BLOCKS < InteriorCount(picture))
        return VIDEO_BAD_ARGUMENT;
    size_t next = 0;
    ForEachInteriorMacroblock(picture, [&](uint32_t x, uint32_t y, uint8_t*) {
        DeblockMacroblock(picture.data, x, y, picture.columns, flags.subspan(next).first<MACROBLOCK_BLOCKS>(), pquant);
        next += MACROBLOCK_BLOCKS;
    });
    return VIDEO_OK;
}

void BuildIntensityTables(int32_t scale, int32_t shift, std::span<uint8_t, INTENSITY_TABLE_ENTRIES> luma,
                          std::span<uint8_t, INTENSITY_TABLE_ENTRIES> chroma) {
    // Computed step by step, adding the scale per entry; 64-bit sums keep any scale and shift defined.
    int64_t lumaSum = static_cast<int64_t>(shift) + kTableRounding;
    int64_t chromaSum = -static_cast<int64_t>(kRangeMid) * scale + kChromaBias;
    for (uint32_t i = 0; i < INTENSITY_TABLE_ENTRIES; ++i) {
        luma[i] = ClampToByte(lumaSum >> kTableShift);
        chroma[i] = ClampToByte(chromaSum >> kTableShift);
        lumaSum += scale;
        chromaSum += scale;
    }
}

uint32_t CompensateIntensity(HAL_SURFACE* surface, int32_t scale, int32_t shift) {
    TiledPicture picture{};
    if (!ReadTiledPicture(surface, &picture))
        return VIDEO_BAD_ARGUMENT;
    uint8_t luma[INTENSITY_TABLE_ENTRIES];
    uint8_t chroma[INTENSITY_TABLE_ENTRIES];
    BuildIntensityTables(scale, shift, luma, chroma);
    ForEachInteriorMacroblock(picture, [&](uint32_t, uint32_t, uint8_t* macroblock) {
        for (uint32_t i = 0; i < MACROBLOCK_LUMA_BYTES; ++i)
            macroblock[i] = luma[macroblock[i]];
        for (uint32_t i = MACROBLOCK_LUMA_BYTES; i < MACROBLOCK_LUMA_BYTES + MACROBLOCK_CHROMA_BYTES; ++i)
            macroblock[i] = chroma[macroblock[i]];
    });
    return VIDEO_OK;
}

uint32_t ScaleRange(HAL_SURFACE* source, HAL_SURFACE* destination, uint32_t expand) {
    TiledPicture from{};
    TiledPicture to{};
    if (!ReadTiledPicture(source, &from) || !ReadTiledPicture(destination, &to))
        return VIDEO_BAD_ARGUMENT;
    // Bytes land at the source's offsets, so the destination must have the same grid.
    if (from.columns != to.columns || from.rows != to.rows)
        return VIDEO_BAD_ARGUMENT;
    ForEachInteriorMacroblock(from, [&](uint32_t x, uint32_t y, uint8_t* in) {
        uint8_t* out = MacroblockAt(to.data, x, y, to.columns);
        for (uint32_t i = 0; i < MACROBLOCK_LUMA_BYTES + MACROBLOCK_CHROMA_BYTES; ++i) {
            const int32_t f = in[i];
            if (!expand)
                out[i] = static_cast<uint8_t>(f / 2 + kRangeLow);
            else if (f < kRangeLow)
                out[i] = 0;
            else if (f < kRangeHigh)
                out[i] = static_cast<uint8_t>(2 * f - kRangeMid);
            else
                out[i] = 255;
        }
    });
    return VIDEO_OK;
}
