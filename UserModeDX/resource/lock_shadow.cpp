// Lock shadows and lock views of the resource engine. A surface whose memory cannot be handed to the
// application gets a system-memory shadow at lock time (filled from the surface, written back at unlock); a
// surface stored rotated gets an unrotated view buffer (row 0) or simply its own lock address (row 1).
//
// The private planar 4:2:0 format is stored in 512-byte tiles of 16 x 16 pixels: four 8 x 8 luma blocks of
// 64 bytes (upper left, upper right, lower left, lower right), then the 8 x 8 first and second chroma samples.
// Its shadow holds packed planes instead: the luma rows (stride = width), then the chroma pairs.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__) // the x86-64 build, and the i386 build (built with -msse2)
#include <emmintrin.h>
#endif

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t FORMAT_TILED_420 = 4143;
constexpr uint32_t TILE_420_SIZE = 16;        // pixels across and down a tile
constexpr uint32_t TILE_420_BYTES = 512;      // bytes of a tile
constexpr uint32_t TILE_420_BLOCK = 8;        // luma block and chroma plane edge
constexpr uint32_t TILE_420_BLOCK_BYTES = 64; // bytes of an 8 x 8 block
constexpr uint32_t TILE_420_LUMA_BYTES = 256;
constexpr uint32_t TILE_420_CHROMA_STRIDE = 64; // second chroma follows the first

constexpr uint32_t SHADOW_READ_FLAGS = 0x8000000; // blit flag word of the copy into the shadow
constexpr uint32_t SHADOW_WRITE_FLAGS = BLT_FLAG_PLAIN_COPY;
constexpr uint32_t LOCK_READ_ONLY = 0x10; // lock flags: the application only reads
constexpr uint32_t USE_READ = 0x2000000;  // multi-GPU tracking: the surface is read by the CPU
constexpr int32_t E_OUTOFMEMORY_CODE = static_cast<int32_t>(0x8007000E);
constexpr uint32_t POOL_SYSTEM_BITS = SURFACE_POOL_SYSTEM | SURFACE_POOL_DRIVER_SYSTEM;

const RESOURCE_ENGINE_OPS* Ops(HAL_CONTEXT* hal) {
    return hal && hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
}

uint32_t ChipType(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount && hal->HwAdapter->GpuInfo
               ? hal->HwAdapter->GpuInfo->Head.ChipType
               : 0;
}

bool IsPrimary(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_PRIMARY) != 0;
}

uint32_t Rotation(const HAL_SURFACE* s) {
    return s->Bits & SURFACE_BITS_ROTATION_MASK;
}

// Bytes of one column's worth of rows: bytes per pixel x aligned height in system memory, else the engine's
// pitch of the surface's height (its rows rounded as the layout rounds them).
uint32_t ColumnBytes(HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    if (s->Pool & POOL_SYSTEM_BITS)
        return s->BytesPerPixel * s->AlignedHeight;
    const RESOURCE_ENGINE_OPS* ops = Ops(hal);
    return ops && ops->pfnComputePitch ? ops->pfnComputePitch(hal, s->Height, s->Format, s->KindFlags) : 0;
}

// Geometry of a tiled 4:2:0 surface; false when its tiles do not fit its memory or its planes the shadow's.
struct Tiled420 {
    uint32_t width, height, tilesAcross;
};
bool Tiled420Fits(const HAL_SURFACE* s, const HAL_SURFACE* shadow, Tiled420* g) {
    if (!s->CpuAddress || !shadow->CpuAddress)
        return false;
    const uint64_t tilesAcross = (uint64_t{s->Width} + TILE_420_SIZE - 1) / TILE_420_SIZE;
    const uint64_t tilesDown = (uint64_t{s->Height} + TILE_420_SIZE - 1) / TILE_420_SIZE;
    const uint64_t tileBytes = tilesAcross * tilesDown * TILE_420_BYTES;
    const uint64_t planeBytes = uint64_t{s->Width} * s->Height + uint64_t{s->Width / 2} * (s->Height / 2) * 2;
    if (tileBytes > s->Size || planeBytes > shadow->Size)
        return false;
    *g = {s->Width, s->Height, static_cast<uint32_t>(tilesAcross)};
    return true;
}

uint32_t LumaOffset(const Tiled420& g, uint32_t x, uint32_t y) {
    const uint32_t tile = (y / TILE_420_SIZE) * g.tilesAcross + x / TILE_420_SIZE;
    return tile * TILE_420_BYTES + ((y % TILE_420_SIZE) / TILE_420_BLOCK) * 2 * TILE_420_BLOCK_BYTES +
           ((x % TILE_420_SIZE) / TILE_420_BLOCK) * TILE_420_BLOCK_BYTES + (y % TILE_420_BLOCK) * TILE_420_BLOCK +
           x % TILE_420_BLOCK;
}

uint32_t ChromaOffset(const Tiled420& g, uint32_t u, uint32_t v) {
    const uint32_t tile = (v / TILE_420_BLOCK) * g.tilesAcross + u / TILE_420_BLOCK;
    return tile * TILE_420_BYTES + TILE_420_LUMA_BYTES + (v % TILE_420_BLOCK) * TILE_420_BLOCK + u % TILE_420_BLOCK;
}

// The whole tiles (tilesAcross x tilesDown, from the top left) to packed planes or back, tile by tile: a tile's
// sixteen luma rows are its two blocks' eight-byte rows side by side, its eight chroma rows the rows of its two
// chroma blocks interleaved into pairs.
void ConvertWholeTiles420(const Tiled420& g, uint8_t* tiles, uint8_t* planes, bool toPlanes, uint32_t tilesAcross,
                          uint32_t tilesDown) {
    uint8_t* chroma = planes + size_t{g.width} * g.height;
    const size_t chromaPitch = size_t{g.width / 2} * 2;
    for (uint32_t ty = 0; ty < tilesDown; ++ty)
        for (uint32_t tx = 0; tx < tilesAcross; ++tx) {
            uint8_t* tile = tiles + (size_t{ty} * g.tilesAcross + tx) * TILE_420_BYTES;
            uint8_t* luma = planes + size_t{ty} * TILE_420_SIZE * g.width + size_t{tx} * TILE_420_SIZE;
            uint8_t* pairs = chroma + size_t{ty} * TILE_420_BLOCK * chromaPitch + size_t{tx} * TILE_420_BLOCK * 2;
            for (uint32_t r = 0; r < TILE_420_SIZE; ++r) {
                uint8_t* left = tile + (r / TILE_420_BLOCK) * 2 * TILE_420_BLOCK_BYTES + (r % TILE_420_BLOCK) * 8;
                uint8_t* right = left + TILE_420_BLOCK_BYTES;
                uint8_t* row = luma + size_t{r} * g.width;
#if defined(__SSE2__)
                const __m128i both = toPlanes
                                         ? _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(right)))
                                         : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                if (toPlanes) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), both);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(left), both);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(right), _mm_unpackhi_epi64(both, both));
                }
#else
                toPlanes ? std::memcpy(row, left, TILE_420_BLOCK) : std::memcpy(left, row, TILE_420_BLOCK);
                toPlanes ? std::memcpy(row + TILE_420_BLOCK, right, TILE_420_BLOCK)
                         : std::memcpy(right, row + TILE_420_BLOCK, TILE_420_BLOCK);
#endif
            }
            for (uint32_t r = 0; r < TILE_420_BLOCK; ++r) {
                uint8_t* first = tile + TILE_420_LUMA_BYTES + r * TILE_420_BLOCK;
                uint8_t* second = first + TILE_420_CHROMA_STRIDE;
                uint8_t* pair = pairs + r * chromaPitch;
#if defined(__SSE2__)
                const auto p = reinterpret_cast<__m128i*>(pair);
                if (toPlanes) {
                    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
                    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second));
                    _mm_storeu_si128(p, _mm_unpacklo_epi8(a, b));
                } else {
                    // Even bytes to the first sample, odd bytes to the second.
                    const __m128i both = _mm_loadu_si128(p), low = _mm_set1_epi16(0xFF);
                    const __m128i even = _mm_and_si128(both, low), odd = _mm_srli_epi16(both, 8);
                    const __m128i packed = _mm_packus_epi16(even, odd);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), packed);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(second), _mm_unpackhi_epi64(packed, packed));
                }
#else
                for (uint32_t i = 0; i < TILE_420_BLOCK; ++i) {
                    if (toPlanes) {
                        pair[2 * i] = first[i];
                        pair[2 * i + 1] = second[i];
                    } else {
                        first[i] = pair[2 * i];
                        second[i] = pair[2 * i + 1];
                    }
                }
#endif
            }
        }
}

// Tiles to packed planes (toPlanes) or back. The whole tiles move tile by tile (ConvertWholeTiles420); in the
// tiles at the right and bottom edges, eight pixels of a block row lie one after another, so whole block rows
// move as runs of eight bytes (chroma: eight of each sample, interleaved into pairs) and the pixels of a width
// that is not a multiple of eight one by one.
void Convert420(const Tiled420& g, uint8_t* tiles, uint8_t* planes, bool toPlanes) {
    const uint32_t wholeAcross = g.width / TILE_420_SIZE, wholeDown = g.height / TILE_420_SIZE;
    ConvertWholeTiles420(g, tiles, planes, toPlanes, wholeAcross, wholeDown);
    const uint32_t runs = g.width / TILE_420_BLOCK * TILE_420_BLOCK;
    for (uint32_t y = 0; y < g.height; ++y) {
        uint8_t* row = planes + y * g.width;
        // The rows of the whole tiles start after them.
        const uint32_t start = y < wholeDown * TILE_420_SIZE ? wholeAcross * TILE_420_SIZE : 0;
        for (uint32_t x = start; x < runs; x += TILE_420_BLOCK) {
            uint8_t* tiled = tiles + LumaOffset(g, x, y);
            toPlanes ? std::memcpy(row + x, tiled, TILE_420_BLOCK) : std::memcpy(tiled, row + x, TILE_420_BLOCK);
        }
        for (uint32_t x = std::max(runs, start); x < g.width; ++x) {
            uint8_t* tiled = tiles + LumaOffset(g, x, y);
            toPlanes ? (row[x] = *tiled) : (*tiled = row[x]);
        }
    }
    uint8_t* chroma = planes + g.width * g.height;
    const uint32_t chromaWidth = g.width / 2, chromaRuns = chromaWidth / TILE_420_BLOCK * TILE_420_BLOCK;
    for (uint32_t v = 0; v < g.height / 2; ++v) {
        uint8_t* pairs = chroma + v * chromaWidth * 2;
        const uint32_t start = v < wholeDown * TILE_420_BLOCK ? wholeAcross * TILE_420_BLOCK : 0;
        for (uint32_t u = start; u < chromaWidth; u += u < chromaRuns ? TILE_420_BLOCK : 1) {
            const uint32_t n = u < chromaRuns ? TILE_420_BLOCK : 1;
            uint8_t* first = tiles + ChromaOffset(g, u, v);
            uint8_t* second = first + TILE_420_CHROMA_STRIDE;
            uint8_t* pair = pairs + u * 2;
            if (toPlanes) {
                for (uint32_t i = 0; i < n; ++i) {
                    pair[2 * i] = first[i];
                    pair[2 * i + 1] = second[i];
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    first[i] = pair[2 * i];
                    second[i] = pair[2 * i + 1];
                }
            }
        }
    }
}

void DestroyShadow(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    HAL_SURFACE* shadow = s->LinearShadow;
    s->LinearShadow = nullptr;
    RESOURCE_RELEASE_REQUEST request{shadow, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &request);
}

// Whole-surface copy between a surface and its shadow through the blit path.
uint32_t CopyWhole(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, const HAL_SURFACE* s, uint32_t flags) {
    const RECT rect{0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height)};
    uint32_t flagBlock[BLT_FLAGS_WORDS] = {flags};
    BLT_REQUEST request{};
    request.Source = source;
    request.SourceRect = &rect;
    request.SourceMemory = source->CpuAddress;
    request.Target = target;
    request.TargetRect = &rect;
    request.Flags = flagBlock;
    return HalBlt(hal, &request);
}

uint32_t EngineCopyBack(HAL_CONTEXT* hal, HAL_SURFACE* shadow, HAL_SURFACE* s) {
    const RECT rect{0, 0, static_cast<LONG>(s->Width), static_cast<LONG>(s->Height)};
    uint32_t flagBlock[BLT_FLAGS_WORDS] = {};
    BLT_REQUEST request{};
    request.Source = shadow;
    request.SourceRect = &rect;
    request.SourceMemory = shadow->CpuAddress;
    request.Target = s;
    request.TargetRect = &rect;
    request.Flags = flagBlock;
    return EngineCopyRect(hal, &request);
}

void SetRotation(HAL_SURFACE* shadow, const HAL_SURFACE* s) {
    shadow->Bits = (shadow->Bits & ~SURFACE_BITS_ROTATION_MASK) | Rotation(s);
}

} // namespace

uint32_t ResourceEngineCreateLockShadowFamily0(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s)
        return RE_BAD_REQUEST;
    if (IsPrimary(s)) {
        s->LockBase = s->CpuAddress;
        return RE_OK;
    }
    if (!s->LinearShadow) {
        const uint32_t column = ColumnBytes(hal, s);
        SURFACE_CREATE_INFO info{};
        info.Pool = SURFACE_POOL_DRIVER_SYSTEM;
        info.Width = s->AlignedWidth;
        info.Height = s->BitsPerPixel ? static_cast<uint32_t>(uint64_t{column} * 8 / s->BitsPerPixel) : 0;
        info.Depth = 1;
        info.MipLevels = 1;
        info.Format = s->Format;
        info.PixelFormat = &s->PixelFormat;
        info.OwnerId = s->OwnerId;
        info.ppSurface = &s->LinearShadow;
        const uint32_t result = CreateHalResource(hal, &info);
        if (result != RE_OK || !s->LinearShadow) {
            if (s->LinearShadow)
                DestroyShadow(hal, s);
            if (hal)
                hal->LastError = E_OUTOFMEMORY_CODE;
            return result != RE_OK ? result : RE_OUT_OF_MEMORY;
        }
        HAL_SURFACE* shadow = s->LinearShadow;
        shadow->AlignedWidth = info.Width;
        shadow->AlignedHeight = info.Height;
        shadow->Width = s->Width;
        shadow->Height = s->Height;
    }
    HAL_SURFACE* shadow = s->LinearShadow;
    if (UmdChipTraits(ChipType(hal)).MultiGpuReadTracking) {
        RENDER_OP_DESC use{};
        use.Flags = USE_READ;
        use.Targets[0] = s;
        TrackSurfaceUse(hal, &use);
    }
    s->LockBase = shadow->CpuAddress;
    if (s->Format != FORMAT_TILED_420) {
        SetRotation(shadow, s);
        CopyWhole(hal, s, shadow, s, SHADOW_READ_FLAGS);
    } else if (!(s->Flags2 & SURFACE_FLAG2_VIDEO_SCALE)) {
        if (ConvertTiled420(s, shadow, 1) != RE_OK) {
            DestroyShadow(hal, s);
            s->LockBase = s->CpuAddress;
            return RE_OUT_OF_MEMORY;
        }
    }
    return RE_OK;
}

uint32_t ConvertTiled420(HAL_SURFACE* surface, HAL_SURFACE* shadow, uint32_t toPlanes) {
    Tiled420 g{};
    if (!surface || !shadow || !Tiled420Fits(surface, shadow, &g))
        return RE_OUT_OF_MEMORY;
    Convert420(g, static_cast<uint8_t*>(surface->CpuAddress), static_cast<uint8_t*>(shadow->CpuAddress), toPlanes != 0);
    return RE_OK;
}

uint32_t ResourceEngineCreateLockShadow(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (s && (s->Flags2 & SURFACE_FLAG2_TILED_TRANSFER))
        return RE_OK;
    return ResourceEngineCreateLockShadowFamily0(hal, s);
}

uint32_t ResourceEngineReleaseLockShadowFamily0(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s || IsPrimary(s) || !s->LinearShadow)
        return RE_OK;
    HAL_SURFACE* shadow = s->LinearShadow;
    if (!ProbeWritable(shadow->CpuAddress)) {
        // The memory is gone: nothing can be read from it or given back to the heap.
        shadow->CpuAddress = nullptr;
        shadow->AllocationAddress = 0;
        DestroyShadow(hal, s);
        return RE_OK;
    }
    const bool written = !(s->LockFlags & LOCK_READ_ONLY) && shadow->CpuAddress;
    const bool layered = (s->KindFlags & SURFACE_KIND_TEXTURE) &&
                         ((s->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) || s->LevelCount > 1);
    if (layered) {
        EngineCopyBack(hal, shadow, s);
    } else if (written && s->Format != FORMAT_TILED_420) {
        UnlockSurfaceAllocation(hal, s);
        SetRotation(shadow, s);
        CopyWhole(hal, shadow, s, s, SHADOW_WRITE_FLAGS);
    } else if (written && !(s->Flags2 & SURFACE_FLAG2_VIDEO_SCALE)) {
        // The shadow of the tiled 4:2:0 format holds packed planes: tile them back so the writes are kept.
        ConvertTiled420(s, shadow, 0);
    }
    DestroyShadow(hal, s);
    return RE_OK;
}

uint32_t ResourceEngineReleaseLockShadow(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (s && (s->Flags2 & SURFACE_FLAG2_TILED_TRANSFER))
        return RE_OK;
    return ResourceEngineReleaseLockShadowFamily0(hal, s);
}

// Row 0: an unrotated copy of the surface in a zero-filled buffer the layout record points at. Both steps use
// the lock pointer for a surface in local video memory, else its memory pointer.
namespace {
uint8_t* ViewSurfaceAddress(const HAL_SURFACE* s) {
    return static_cast<uint8_t*>((s->Pool & SURFACE_POOL_LOCAL) ? s->LockBase : s->CpuAddress);
}
} // namespace

uint32_t ResourceEnginePrepareLockViewFamily0(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s || !s->LevelLayout)
        return RE_BAD_REQUEST;
    uint8_t* stored = ViewSurfaceAddress(s);
    if (!stored)
        return RE_BAD_REQUEST;
    const uint64_t size =
        std::max(uint64_t{s->Pitch} * s->AlignedHeight, uint64_t{s->AlignedWidth} * ColumnBytes(hal, s));
    BUFFER_HOLDER holder{};
    if (size == 0 || size > UINT32_MAX ||
        AllocZeroedBuffer(static_cast<uint32_t>(size), TAG_SURFACE, &holder) != HAL_OK || !holder.Block)
        return RE_OUT_OF_MEMORY;
    s->LevelLayout->LockViewAddress = reinterpret_cast<uintptr_t>(holder.Block);
    CopyFromRotatedSurface(hal, s, stored, static_cast<uint8_t*>(holder.Block));
    return RE_OK;
}

uint32_t ResourceEngineCommitLockViewFamily0(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s || !s->LevelLayout || !s->LevelLayout->LockViewAddress)
        return RE_OK;
    auto* view = reinterpret_cast<uint8_t*>(s->LevelLayout->LockViewAddress);
    if (uint8_t* stored = ViewSurfaceAddress(s))
        CopyToRotatedSurface(hal, s, view, stored);
    FreeZeroedBuffer(view);
    s->LevelLayout->LockViewAddress = 0;
    return RE_OK;
}

// Row 1: the view is the surface's own lock address; the lock pointer is already a process address of the
// surface's memory, so no per-segment base is added.
uint32_t ResourceEnginePrepareLockView(HAL_CONTEXT*, HAL_SURFACE* s) {
    if (!s || !s->LevelLayout)
        return RE_BAD_REQUEST;
    s->LevelLayout->LockViewAddress = reinterpret_cast<uintptr_t>(s->LockBase);
    return RE_OK;
}

uint32_t ResourceEngineCommitLockView(HAL_CONTEXT*, HAL_SURFACE*) {
    return RE_OK;
}
