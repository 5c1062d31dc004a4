// The rectangle copy on the processor between two surfaces of one layout: unit by unit, honouring tiled,
// linear and 4 x 4 block layouts, overlap inside one allocation, planar YV12, packed YUY2 pairs, the source
// colour key and the written-byte mask of a staging target.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Copies a rectangle with the processor by working out the byte offset of each unit in both
// surfaces and moving it through a small local buffer. EngineCopyRect checks the request, waits
// for the GPU, opens a map with CpuBlt, builds one Side per surface and drives CopyRectWalk over
// the units. Side holds the addressing values and refuses units outside its memory; the walk
// applies the colour key and records written bytes. Once CpuBlt has succeeded, control must reach
// CpuCopyRect, which receives the same map.
constexpr uint32_t FORMAT_YV12_COPYRECT = 2058;
constexpr uint32_t FORMAT_YUY2_COPYRECT = 4135;

constexpr uint32_t KIND_TILED_COPYRECT = 0x2;
constexpr uint32_t KIND_DEPTH_COPYRECT = 0x200;
constexpr uint32_t KIND_BLOCKS_COPYRECT = 0x1000 | 0x2000;
constexpr uint32_t KIND_SMALL_PACKED_COPYRECT = 0x10000;
constexpr uint32_t KIND_WHOLE_COPY = 0x200000;
constexpr uint32_t KIND_NONLOCAL_TILED_READABLE = 0x80000000;
constexpr uint32_t FLAGS2_TILED_READABLE = 0x800;
constexpr uint32_t CAPS_TILED_NONLOCAL_SOURCES = 0x4000;
constexpr uint32_t POOL_LOCAL_COPYRECT = 2;
constexpr uint32_t POOL_NONLOCAL_COPYRECT = 4;
constexpr uint32_t DEVICE_WHOLE_COPY = 0x90; // bits 15-8 of the PCI device id
constexpr uint32_t CONTEXT_KIND_DIRECTDRAW = 8;
constexpr uint32_t MAX_UNIT_COPYRECT = 16;

// Bits per pixel sit in bits 15-8 of the format number itself: 4135 is 0x1027, which gives 0x10,
// or 16 bits.
uint32_t CopyRectBpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

const HW_GPU_INFO* CopyRectFirstGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}

bool WholeCopyDevice(const HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = CopyRectFirstGpu(hal);
    return gpu && ((gpu->Head.DeviceId >> 8) & 0xFF) == DEVICE_WHOLE_COPY;
}

uint32_t CopyRectChipType(const HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = CopyRectFirstGpu(hal);
    return gpu ? gpu->Head.ChipType : 0;
}

// Null without a context or engine; Side then keeps 1 x 1 tiles and its own level values instead
// of asking the engine.
const RESOURCE_ENGINE_OPS* CopyRectOps(const HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}

// Copy unit by the target's bits per pixel; 0 copies nothing.
uint32_t UnitBytes(const HAL_SURFACE* target) {
    switch (CopyRectBpp(target)) {
        case 4:
            // At 4 bits per pixel the unit is a whole 4 x 4 block: 16 pixels of 4 bits make 8
            // bytes. An 8-bit block format likewise gives 16 bytes, while plain 8-bit pixels move
            // one byte at a time.
            return 8;
        case 8:
            return (target->KindFlags & KIND_BLOCKS_COPYRECT) ? 16 : 1;
        case 16:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        case 64:
            return 8;
        case 128:
            return 16;
        default:
            return 0;
    }
}

// One surface's addressing as the copy uses it: its layout, pitch and tile parameters, its memory and extent.
struct Side {
    HAL_CONTEXT* hal;
    HAL_SURFACE* surface;
    uint8_t* memory;
    uint64_t bytes;
    uint32_t pitch, flags, tw, th, lw, lh, across, down;

    Side(HAL_CONTEXT* h, HAL_SURFACE* s, uint8_t* m, bool tiled) : hal(h), surface(s), memory(m) {
        // The tiled bit follows the caller's decision, not the surface's own flag, because a tiled
        // surface may be reached through a linear view. The pitch below has to match the same
        // choice.
        flags = tiled ? (s->KindFlags | KIND_TILED_COPYRECT) : (s->KindFlags & ~KIND_TILED_COPYRECT);
        const uint32_t bpp = CopyRectBpp(s);
        // For block formats the pitch is bytes per pixel row, not per row of blocks: a linear
        // 4-bit surface 256 wide gives 256 * 4 / 8 = 128, a quarter of its 512-byte block row.
        if (s->KindFlags & KIND_BLOCKS_COPYRECT)
            pitch = tiled ? s->AlignedPitch / 4 : s->Width * bpp / 8;
        else
            pitch = tiled ? s->AlignedPitch : s->Pitch;
        const RESOURCE_ENGINE_OPS* ops = CopyRectOps(h);
        uint32_t tileWidth = 1, tileHeight = 1;
        if (ops && ops->pfnGetTileSize)
            ops->pfnGetTileSize(h, s->Format, &tileWidth, &tileHeight);
        // A tile size of zero would break the divisions below, so both sizes are at least 1.
        tileWidth = std::max(tileWidth, 1u);
        tileHeight = std::max(tileHeight, 1u);
        // The row is never narrower than one tile, nor than the format's alignment when the engine
        // supplies one, so small levels still span a full tile. With an aligned width of 256 and
        // tiles 8 wide, across is 32, tw is 3 and lw is 8.
        uint32_t rowWidth = std::max(s->AlignedWidth, tileWidth);
        if (ops && ops->pfnGetBlockAlignment16)
            rowWidth = std::max(rowWidth, ops->pfnGetBlockAlignment16(s->Format));
        const uint32_t height = std::max(s->AlignedHeight, tileHeight);
        tw = static_cast<uint32_t>(std::max(CeilLog2(tileWidth), 0));
        th = static_cast<uint32_t>(std::max(CeilLog2(tileHeight), 0));
        lw = static_cast<uint32_t>(std::max(CeilLog2(rowWidth), 0));
        lh = static_cast<uint32_t>(std::max(CeilLog2(height), 0));
        across = std::max(rowWidth / tileWidth, 1u);
        down = std::max(height / tileHeight, 1u);
        // Runs last because it takes the four level values by pointer and may replace the ones
        // just derived.
        if (ops && ops->pfnComputeLevelTiling)
            ops->pfnComputeLevelTiling(h, s, &across, &down, &lw, &lh);
        const uint64_t rows = std::max(s->AlignedHeight, s->Height);
        // This is the limit Offset checks against; a surface without a recorded size gets the
        // larger pitch times the larger height.
        bytes = s->Size ? s->Size : uint64_t(std::max(s->AlignedPitch, s->Pitch)) * rows;
    }
    // Byte offset of (x, y), or ~0 when the unit there lies outside the surface.
    uint64_t Offset(int64_t x, int64_t y, uint32_t unit) const {
        // Coordinates are signed 64-bit because aligning to a block or pair can step left of or
        // above the origin. Such a unit is refused here, before the cast to 32 bits could wrap it
        // to a huge column.
        if (x < 0 || y < 0 || x > 0xFFFFFFFF || y > 0xFFFFFFFF || !memory)
            return ~0ull;
        const uint64_t o = GetSurfaceTexelAddress(hal, surface, surface->Format, pitch, surface->AlignedHeight,
                                                  static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, tw, th, lw, lh,
                                                  across, down, flags);
        return o + unit <= bytes ? o : ~0ull;
    }
};

// Carries one unit from source to target under the settings of the request. It holds the two sides
// by reference, so they must outlive it.
struct CopyRectWalk {
    const Side& source;
    const Side& target;
    uint32_t unit;
    bool keyed;
    uint32_t key;
    uint8_t* mask;

    void Move(int64_t sx, int64_t sy, int64_t tx, int64_t ty) const {
        const uint64_t so = source.Offset(sx, sy, unit);
        const uint64_t to = target.Offset(tx, ty, unit);
        // A unit outside either surface is skipped silently and the walk goes on; callers rely on
        // this for the rounded edges of blocks and pairs.
        if (so == ~0ull || to == ~0ull)
            return;
        uint8_t value[MAX_UNIT_COPYRECT];
        std::memcpy(value, source.memory + so, unit);
        // Only units of 2 to 4 bytes are compared, against the low bytes of the key; single bytes
        // and units of 8 or 16 bytes are copied whatever the key says.
        if (keyed && unit >= 2 && unit <= 4 && std::memcmp(value, &key, unit) == 0)
            return; // the source colour key: not copied
        std::memcpy(target.memory + to, value, unit);
        // The mask runs parallel to the target memory, one mask byte per data byte, so the same
        // offset serves both. Keyed-out units returned earlier and stay unmarked.
        if (mask)
            std::memset(mask + to, 0xFF, unit);
    }
};

} // namespace

uint32_t EngineCopyRect(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Source || !request->Target || !request->SourceRect || !request->TargetRect)
        return RE_BAD_REQUEST;
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    const RECT& tr = *request->TargetRect;
    const RECT& sr = *request->SourceRect;
    // Rectangles from the application: inside both surfaces and not empty, or nothing happens.
    const int64_t w = int64_t(tr.right) - tr.left, h = int64_t(tr.bottom) - tr.top;
    if (w <= 0 || h <= 0 || tr.left < 0 || tr.top < 0 || tr.right > int64_t(dst->Width) ||
        tr.bottom > int64_t(dst->Height) || sr.left < 0 || sr.top < 0 || sr.left + w > int64_t(src->Width) ||
        sr.top + h > int64_t(src->Height))
        return RE_BAD_REQUEST;

    // 1. The GPU finishes its queued work first.
    WaitForIdle(hal, nullptr);

    // 2. The whole surface at once, on the devices that copy it so, when the two surfaces are alike.
    const bool wholeDevice = WholeCopyDevice(hal);
    if (wholeDevice && (dst->KindFlags & KIND_WHOLE_COPY) && src->Width == dst->Width && src->Height == dst->Height &&
        src->Pitch == dst->Pitch && src->Size == dst->Size && src->CpuAddress && dst->CpuAddress) {
        // This path returns before CpuBlt, so there is no map to end. memmove also covers two
        // surfaces that share memory.
        std::memmove(dst->CpuAddress, src->CpuAddress, src->Size);
        WaitForIdle(hal, nullptr);
        return RE_OK;
    }

    // 3. Processor access.
    CPU_BLT_MAP map{};
    const uint32_t begun = CpuBlt(hal, request, &map);
    // A failed start returns its code at once, without calling CpuCopyRect.
    if (begun != 0)
        return begun;

    // 4. Source memory and origin.
    uint8_t* sourceMemory =
        request->SourceMemory ? static_cast<uint8_t*>(const_cast<void*>(request->SourceMemory)) : map.SourceData;
    // Memory supplied by the caller is taken to begin at the rectangle's first pixel, so its
    // origin is 0, 0. Mapped surface memory begins at the surface's own corner and needs the
    // source rectangle's offset, as does any source on a context of the DirectDraw kind.
    const bool origin = !request->SourceMemory || request->SourceMemory == map.SourceData ||
                        (hal && hal->Kind == CONTEXT_KIND_DIRECTDRAW);
    const int64_t sx = origin ? sr.left : 0, sy = origin ? sr.top : 0;

    // 5. Layouts.
    bool sourceTiled = (src->KindFlags & KIND_TILED_COPYRECT) != 0;
    // A tiled source in the nonlocal pool is read as tiled only if its kind flag says so, or if
    // its second flag word and the device caps both agree; otherwise it is addressed as linear.
    if (sourceTiled && src->Pool == POOL_NONLOCAL_COPYRECT && !(src->KindFlags & KIND_NONLOCAL_TILED_READABLE)) {
        const uint32_t caps = hal && hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_CAPS] : 0;
        sourceTiled = (src->Flags2 & FLAGS2_TILED_READABLE) && (caps & CAPS_TILED_NONLOCAL_SOURCES);
    }
    const bool targetTiled =
        (dst->KindFlags & KIND_TILED_COPYRECT) &&
        (dst->Pool == POOL_LOCAL_COPYRECT ||
         (dst->Pool == POOL_NONLOCAL_COPYRECT && UmdChipTraits(CopyRectChipType(hal)).TiledNonLocalCopyTargets));
    const Side source(hal, src, sourceMemory, sourceTiled);
    const Side target(hal, dst, map.TargetData, targetTiled);
    // When the map owns its buffer, the mask lies directly before the data and has the same
    // length. With TargetBytes of 4096, the mask byte for data offset 16 is 4080 bytes before
    // TargetData.
    uint8_t* mask =
        (map.Flags & CPU_BLT_MAP_OWNS_BUFFER) && map.TargetData ? map.TargetData - map.TargetBytes : nullptr;
    const uint32_t* flags = request->Flags;
    CopyRectWalk walk{source, target, UnitBytes(dst), flags && (flags[0] & BLT_FLAG_SOURCE_KEY), flags ? flags[3] : 0,
                      mask};

    const int64_t x0 = tr.left, y0 = tr.top;
    if (walk.unit == 0) {
        // Nothing to copy at this depth.
    } else if (src->Format == FORMAT_YV12_COPYRECT) {
        // 6a. Planar YV12: luma, then the four chroma quarters, at the same coordinates in both surfaces.
        walk.unit = std::max(dst->BytesPerPixel, 1u);
        for (int64_t r = 0; r < h; ++r)
            for (int64_t c = 0; c < w; ++c)
                walk.Move(x0 + c, y0 + r, x0 + c, y0 + r);
        const int64_t H = dst->Height;
        for (int pass = 1; pass <= 4; ++pass) {
            // The target height counts luma and chroma together, and two chroma rows share one
            // pitch row, hence y0 / 4. With a height of 720, a pitch of 1024 and a rectangle at
            // 16, 8, the fourth pass starts at row 600 + 2 and column 512 + 8.
            const int64_t row = (pass <= 2 ? 2 * H / 3 : 5 * H / 6) + y0 / 4;
            const int64_t column = (pass % 2 == 1 ? 0 : int64_t(target.pitch) / 2) + x0 / 2;
            for (int64_t r = 0; r < h / 4; ++r)
                for (int64_t c = 0; c < w / 2; ++c)
                    walk.Move(column + c, row + r, column + c, row + r);
        }
    } else {
        // Overlap matters only when the data moves right or down within the same memory; otherwise
        // the plain forward order reads each unit before overwriting it.
        const bool overlap = sourceMemory && sourceMemory == map.TargetData && (sr.left < tr.left || sr.top < tr.top);
        // The walked columns and rows: whole 4 x 4 blocks, whole YUY2 pairs, or the rectangle.
        const bool blocks = ((overlap ? src->KindFlags : dst->KindFlags) & KIND_BLOCKS_COPYRECT) != 0;
        int64_t first = 0, last = w, top = 0, bottom = h, step = 1;
        if (blocks) {
            // The bounds are offsets from x0 and y0, widened to whole blocks. A target from 5 to
            // 10 gives first -1 and last 7, so two steps reach columns 4 and 8. The source is
            // walked with the same offsets.
            first = (x0 & ~3ll) - x0;
            last = ((tr.right + 3) & ~3ll) - x0;
            top = (y0 & ~3ll) - y0;
            bottom = ((tr.bottom + 3) & ~3ll) - y0;
            step = 4;
        } else if (src->Format == FORMAT_YUY2_COPYRECT) {
            // The two pixels of a pair share their chroma, so a pair is never split: a target from
            // 3 to 6 gives offsets -1 to 3 and copies pixels 2 to 5.
            first = (x0 & ~1ll) - x0; // the pair's first pixel
            last = ((tr.right + 1) & ~1ll) - x0;
        }
        int64_t dx = 0, dy = 0;
        // On chips without SmallPackedAtOrigin, the texels of a small packed source start at an
        // offset that depends on its larger side in pixels. A 32-bit source with a pitch of 4 and
        // a height of 1 has a larger side of 1 and is read from column 6. Only the source moves;
        // the target coordinates stay.
        if (!overlap && (src->KindFlags & KIND_SMALL_PACKED_COPYRECT) &&
            !UmdChipTraits(CopyRectChipType(hal)).SmallPackedAtOrigin) {
            const uint32_t bpp = CopyRectBpp(src);
            const uint32_t rowWidth = bpp ? source.pitch * 8 / bpp : 0;
            const uint32_t larger = std::max(rowWidth, src->Height);
            if (bpp < 16) {
                if (larger == 1)
                    dx = 8, dy = 4;
                else if (larger == 2)
                    dx = 12;
                else if (larger == 4)
                    dx = 8;
            } else if (larger == 1) {
                dx = 6;
            } else if (larger == 2) {
                dx = 4;
            }
        }
        // Moving down starts at the last row and moving right at the last column, so source units
        // are read before they are overwritten. Copying 8 rows from row 0 to row 4 fills row 11
        // first, and rows 4 to 7 are read before they are replaced.
        const bool upward = overlap && sr.top < tr.top;
        const bool leftward = overlap && sr.left < tr.left;
        const int64_t rows = (bottom - top + step - 1) / step, columns = (last - first + step - 1) / step;
        for (int64_t ri = 0; ri < rows; ++ri) {
            const int64_t r = top + (upward ? rows - 1 - ri : ri) * step;
            for (int64_t ci = 0; ci < columns; ++ci) {
                const int64_t c = first + (leftward ? columns - 1 - ci : ci) * step;
                walk.Move(sx + dx + c, sy + dy + r, x0 + c, y0 + r);
            }
        }
    }

    // 9. End the access; the devices that copy whole surfaces wait again after depth and whole-copy targets.
    const uint32_t ended = CpuCopyRect(hal, request, &map);
    if (wholeDevice && (dst->KindFlags & (KIND_DEPTH_COPYRECT | KIND_WHOLE_COPY)))
        WaitForIdle(hal, nullptr);
    return ended;
}
