// Surfaces that are small against the tile size: the packed small-surface layout (each tile column or row
// group of a small tiled surface occupies only the part of a tile it needs, moved in place by the engine's
// memory copies), and the companion surface of at least one tile each way that stands in for a small tiled
// surface while it is rendered to, resolved back into the surface before anything else reads it.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

static_assert(offsetof(ENGINE_COMPANION_RECORD, Active) == offsetof(SURFACE_COMPANION_RECORD, Present));
static_assert(offsetof(ENGINE_COMPANION_RECORD, Surface) == offsetof(SURFACE_COMPANION_RECORD, Surface));

namespace {

// State-bits word.
constexpr uint32_t kBitsPackedLayout = 0x400000; // packed small-surface layout when at rest
constexpr uint32_t kBitsPackedNow = 0x800000;
constexpr uint32_t kDecisionShift = 28; // bits 28-29: companion decision
constexpr uint32_t kDecisionMask = 3u << kDecisionShift;
constexpr uint32_t kDecisionYes = 1, kDecisionNo = 2;

// Kind flags.
constexpr uint32_t kKindSubLevel = 0x10000;
constexpr uint32_t kKindVolume = 0x80000;
constexpr uint32_t kKindCube = 0x100000;
constexpr uint32_t kKindCompanion = SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED; // 0xA2
constexpr uint32_t kFormatBlocks = 0x30000;

constexpr uint32_t kPackedRowsMinimum = 8;      // rows of the smallest tile the tiled address places
constexpr uint32_t kCompanionBytesLimit = 4096; // surfaces below this many bytes get a companion
constexpr uint32_t kFeatureCompanionRetry = 0x800;
constexpr uint32_t kApplicationEngineCopyA = 132, kApplicationEngineCopyB = 217;

// The engine memory copy and its run terminator.
constexpr uint32_t kMemoryCopy = 0x70000000;
constexpr uint32_t kMemoryCopyEnd = 0x61000000;
constexpr uint32_t kMemoryCopyWords = 4;
constexpr uint32_t kPoolCodeLocal = 2, kPoolCodeAperture = 1;

// The 2D block copy over allocations seen as 32-bit surfaces of 8192 bytes a row.
constexpr uint32_t kRegisterSurfaces = RegisterPacketHeader(
    R_002008_ENGINE2D_DESTINATION, 4);           // 0x2008 to 0x2014: destination and source, address and pitch
constexpr uint32_t kBlockPitchWord = 0x00012000; // depth code 1 (32 bits), 8192 bytes
constexpr uint32_t kBlockCopy = 0x44CC0048;
constexpr uint32_t kRowDwords = 2048;
constexpr uint32_t kAddressNonLocal = 1;
constexpr uint32_t kBlockCopyFixed = 10;

constexpr uint32_t kClassRegisters = 1, kClassEngine = 8;
constexpr uint32_t kPatchSource = 62, kPatchDestination = 63;
constexpr uint32_t kPatchEngineTarget = 48, kPatchEngineSource = 49;
constexpr uint32_t kSyncBefore = 2;
constexpr uint32_t kLockRead = 16, kLockWrite = 32;

uint32_t Bpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

uint32_t CeilLog2u(uint32_t v) {
    const int32_t l = CeilLog2(v);
    return l < 0 ? 0 : static_cast<uint32_t>(l);
}

// The pool code of the engine's copies: 2 local video memory, 1 the aperture, 0 neither.
uint32_t PoolCode(const HAL_SURFACE* s) {
    if (s->Pool == SURFACE_POOL_LOCAL)
        return kPoolCodeLocal;
    if (s->Pool == SURFACE_POOL_NONLOCAL)
        return kPoolCodeAperture;
    return 0;
}

uint32_t* Reserve(HAL_CONTEXT* hal, uint32_t dwords, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK)
        return nullptr;
    return at;
}

void Commit(HAL_CONTEXT* hal, uint32_t dwords) {
    CmdBufCommit(hal, &dwords);
}

void Reference(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t offset, uint32_t id, const uint32_t* packet, uint32_t* word) {
    CMDBUF_ALLOCATION_REQUEST r{};
    r.Surface = s;
    r.AllocationOffset = HalSurfaceAllocationOffset(s) + offset;
    r.DriverId = id;
    r.Packet = packet;
    r.PatchWord = word;
    CmdBufAddAllocation(hal, &r);
}

// The tile geometry of a surface's format: width in pixels, rows, and the bytes of one tile.
struct TileGeometry {
    uint32_t width, rows, bytes;
};
TileGeometry TileOf(HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    TileGeometry t{};
    ResourceEngineGetTileSize(hal, s->Format, &t.width, &t.rows);
    t.bytes = t.width * t.rows * Bpp(s) / 8;
    return t;
}

// One engine memory copy of `bytes` from the source's offset to the destination's offset; four words.
uint32_t* WriteCopy(HAL_CONTEXT* hal, uint32_t* w, const uint32_t* packet, HAL_SURFACE* source, uint32_t from,
                    HAL_SURFACE* destination, uint32_t to, uint32_t bytes) {
    w[0] = EngineMemoryCopyHeader(bytes);
    w[1] = PoolCode(source) | (static_cast<uint32_t>(source->AlignedAddress) + from);
    w[2] = PoolCode(destination) | (static_cast<uint32_t>(destination->AlignedAddress) + to);
    w[3] = 0;
    Reference(hal, source, from, kPatchSource, packet, &w[1]);
    Reference(hal, destination, to, kPatchDestination, packet, &w[2]);
    return w + kMemoryCopyWords;
}

// The copies of one packing or unpacking: full-layout and packed offsets of each tile column or row group,
// and the bytes each copy moves. False when the surface is too large for the packed layout.
struct PackPlan {
    uint32_t count;
    uint32_t bytes;
};
bool PlanPacking(HAL_CONTEXT* hal, HAL_SURFACE* s, PackPlan* plan, uint32_t* full, uint32_t* packed,
                 uint32_t capacity) {
    const TileGeometry tile = TileOf(hal, s);
    const uint32_t bpp = Bpp(s);
    if (tile.width == 0 || tile.rows == 0 || tile.bytes == 0 || s->Width == 0 || s->Height == 0)
        return false;
    const uint32_t minimum = (bpp == 4 || bpp == 8) ? 16 : 8;
    const uint32_t group = bpp == 4 ? 16 : 8;
    const uint32_t extent = std::max(s->Width, minimum);
    const uint32_t tilesPerRow = std::max(extent / tile.width, 1u);
    const uint32_t rowPitch = (s->Format & kFormatBlocks) ? bpp * s->Width / 8 : s->Pitch;
    const uint32_t flags = s->KindFlags | SURFACE_KIND_TILED;
    const auto packedAt = [&](uint32_t x, uint32_t y) {
        return GetSurfaceTexelAddress(hal, s, s->Format, rowPitch, s->Height, x, y, 0, CeilLog2u(tile.width),
                                      CeilLog2u(tile.rows), CeilLog2u(extent), CeilLog2u(s->Height), tilesPerRow, 1,
                                      flags);
    };
    if (tile.width < s->Width) {
        // Wide: one copy per tile column, of the tile's first rows: an eighth, a quarter or half of them by the
        // height, but never fewer than the eight rows a packed tile keeps (the tiled address places at least
        // eight rows, so a column of a lower surface still spans them).
        uint32_t rows;
        if (bpp == 8 && s->Height <= tile.rows / 8)
            rows = tile.rows / 8;
        else if (s->Height <= tile.rows / 4)
            rows = tile.rows / 4;
        else if (s->Height <= tile.rows / 2)
            rows = tile.rows / 2;
        else
            return false;
        rows = std::max(rows, kPackedRowsMinimum);
        const uint32_t bytes = static_cast<uint32_t>(uint64_t{tile.bytes} * rows / tile.rows);
        const uint32_t columns = (s->Width + tile.width - 1) / tile.width;
        if (columns > capacity)
            return false;
        for (uint32_t k = 0; k < columns; ++k) {
            full[k] = k * tile.bytes;
            packed[k] = packedAt(k * tile.width, 0);
        }
        *plan = {columns, bytes};
        return true;
    }
    // Narrow: one copy per row group.
    uint32_t bytes = tile.bytes;
    if ((bpp == 4 || bpp == 16) && s->Width <= tile.width / 8)
        bytes /= 8;
    else if (s->Width <= tile.width / 4)
        bytes /= 4;
    else if (s->Width <= tile.width / 2)
        bytes /= 2;
    else
        return false;
    if (tile.rows < group)
        return false;
    bytes /= tile.rows / group;
    const uint32_t groups = (s->Height + group - 1) / group;
    if (groups > capacity || bytes == 0)
        return false;
    for (uint32_t k = 0; k < groups; ++k) {
        full[k] = tile.bytes * (k * group) / tile.rows;
        packed[k] = packedAt(0, k * group);
    }
    *plan = {groups, bytes};
    return true;
}

constexpr uint32_t kMaxPackCopies = 4096;

uint32_t MovePacking(HAL_CONTEXT* hal, HAL_SURFACE* s, bool pack) {
    if (!hal || !s || !(s->Bits & kBitsPackedLayout))
        return RE_OK;
    if (pack == ((s->Bits & kBitsPackedNow) != 0))
        return RE_OK;
    if (PoolCode(s) == 0)
        return RE_BAD_REQUEST;
    static thread_local uint32_t full[kMaxPackCopies], packed[kMaxPackCopies];
    PackPlan plan{};
    if (!PlanPacking(hal, s, &plan, full, packed, kMaxPackCopies))
        return RE_BAD_REQUEST;
    EmitSync3D(hal, kSyncBefore);
    const uint32_t dwords = plan.count * kMemoryCopyWords + 1;
    uint32_t* packet = Reserve(hal, dwords, kClassRegisters);
    if (!packet) {
        Commit(hal, 0);
        return RE_NO_SPACE;
    }
    uint32_t* w = packet;
    for (uint32_t i = 0; i < plan.count; ++i) {
        // Packing walks up, unpacking down, so that no copy overwrites a part still to be moved.
        const uint32_t k = pack ? i : plan.count - 1 - i;
        w = pack ? WriteCopy(hal, w, packet, s, full[k], s, packed[k], plan.bytes)
                 : WriteCopy(hal, w, packet, s, packed[k], s, full[k], plan.bytes);
    }
    *w++ = kMemoryCopyEnd;
    Commit(hal, static_cast<uint32_t>(w - packet));
    if (pack)
        s->Bits |= kBitsPackedNow;
    else
        s->Bits &= ~kBitsPackedNow;
    return RE_OK;
}

// The byte offset of texel (x, y) in a surface's own layout; surfaces of the 0x10000 kind whose larger aligned
// extent is one or two pixels have their blocks moved right by 6 or 4.
uint32_t BlockOffset(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t x, uint32_t y) {
    if (s->KindFlags & kKindSubLevel) {
        const uint32_t extent = std::max(s->AlignedWidth, s->AlignedHeight);
        if (extent == 1)
            x += 6;
        else if (extent == 2)
            x += 4;
    }
    return ComputeSurfaceLayout(hal, s, x, y, 0);
}

// A block of `bytes` at `offset` lies inside the surface's memory block (of unknown size: taken as inside).
bool Fits(const HAL_SURFACE* s, uint64_t offset, uint32_t bytes) {
    return s->Size == 0 || offset + bytes <= s->Size;
}

struct BlockPlan {
    uint32_t width, height; // pixels of the copied area
    uint32_t blockWidth, blockHeight, blockBytes;
    bool small;
    uint32_t columns() const { return (width + blockWidth - 1) / blockWidth; }
    uint32_t rows() const { return (height + blockHeight - 1) / blockHeight; }
};

uint32_t CopyBlocksByEngine(HAL_CONTEXT* hal, HAL_SURFACE* dst, HAL_SURFACE* src, const BlockPlan& p) {
    EmitSync3D(hal, kSyncBefore);
    uint32_t dwords = p.columns() * p.rows() * kMemoryCopyWords + 1;
    const CONTEXT_3D* c = hal->Current3D;
    if (c && c->multiGpuMode != 0 && dst->Pool == SURFACE_POOL_LOCAL && hal->HwAdapter)
        dwords *= std::max(hal->HwAdapter->GpuCount, 1u);
    uint32_t* packet = Reserve(hal, dwords, kClassRegisters);
    if (!packet) {
        Commit(hal, 0);
        return RE_NO_SPACE;
    }
    uint32_t* w = packet;
    for (uint32_t by = 0; by < p.height; by += p.blockHeight)
        for (uint32_t bx = 0; bx < p.width; bx += p.blockWidth) {
            const uint32_t from = BlockOffset(hal, src, bx, by), to = BlockOffset(hal, dst, bx, by);
            if (Fits(src, from, p.blockBytes) && Fits(dst, to, p.blockBytes))
                w = WriteCopy(hal, w, packet, src, from, dst, to, p.blockBytes);
        }
    *w++ = kMemoryCopyEnd;
    Commit(hal, static_cast<uint32_t>(w - packet));
    return RE_OK;
}

uint32_t PositionWord(uint32_t byteOffset) {
    const uint32_t dword = byteOffset / 4;
    return (dword / kRowDwords) << 16 | (dword % kRowDwords);
}

uint32_t CopyBlocksBy2D(HAL_CONTEXT* hal, HAL_SURFACE* dst, HAL_SURFACE* src, const BlockPlan& p) {
    const uint64_t larger =
        std::max(uint64_t{dst->AlignedPitch} * dst->AlignedHeight, uint64_t{src->AlignedPitch} * src->AlignedHeight);
    const uint64_t wanted = 3 * larger + kBlockCopyFixed;
    uint32_t* packet = wanted <= UINT32_MAX ? Reserve(hal, static_cast<uint32_t>(wanted), kClassEngine) : nullptr;
    if (!packet) {
        Commit(hal, 0);
        return RE_NO_SPACE;
    }
    const HW_GPU_INFO* gpu = hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
    uint32_t* w = packet;
    *w++ = ENGINE2D_BRACKET_HEADER;
    *w++ = 0;
    *w++ = kRegisterSurfaces;
    w[0] = static_cast<uint32_t>(dst->AlignedAddress) | (dst->Pool != SURFACE_POOL_LOCAL ? kAddressNonLocal : 0);
    Reference(hal, dst, 0, kPatchEngineTarget, packet, &w[0]);
    w[1] = kBlockPitchWord;
    w[2] = static_cast<uint32_t>(src->AlignedAddress);
    Reference(hal, src, 0, kPatchEngineSource, packet, &w[2]);
    w[3] = kBlockPitchWord;
    w += 4;
    *w++ = kBlockCopy;
    uint32_t blocks = 0;
    for (uint32_t by = 0; by < p.height; by += p.blockHeight)
        for (uint32_t bx = 0; bx < p.width; bx += p.blockWidth) {
            const uint32_t from = BlockOffset(hal, src, bx, by), to = BlockOffset(hal, dst, bx, by);
            if (!Fits(src, from, p.blockBytes) || !Fits(dst, to, p.blockBytes))
                continue;
            *w++ = PositionWord(from);
            *w++ = PositionWord(to);
            *w++ = 1u << 16 | p.blockBytes / 4;
            ++blocks;
        }
    *w++ = ENGINE2D_BRACKET_HEADER;
    *w++ = gpu ? gpu->Saved1D24 : 0;
    Commit(hal, blocks ? static_cast<uint32_t>(w - packet) : 0);
    return RE_OK;
}

uint32_t CopyBlocksByCpu(HAL_CONTEXT* hal, HAL_SURFACE* dst, HAL_SURFACE* src, const BlockPlan& p) {
    if (const uint32_t r = LockSurfaceAllocation(hal, src, kLockRead); r != HAL_OK)
        return r;
    if (const uint32_t r = LockSurfaceAllocation(hal, dst, kLockWrite); r != HAL_OK) {
        UnlockSurfaceAllocation(hal, src);
        return r;
    }
    const auto* from = static_cast<const uint8_t*>(src->CpuAddress);
    auto* to = static_cast<uint8_t*>(dst->CpuAddress);
    if (from && to)
        for (uint32_t by = 0; by < p.height; by += p.blockHeight)
            for (uint32_t bx = 0; bx < p.width; bx += p.blockWidth) {
                const uint64_t a = BlockOffset(hal, src, bx, by), b = BlockOffset(hal, dst, bx, by);
                // A block outside either surface's bytes is not copied.
                if (a + p.blockBytes <= src->Size && b + p.blockBytes <= dst->Size)
                    std::memmove(to + b, from + a, p.blockBytes);
            }
    UnlockSurfaceAllocation(hal, dst);
    UnlockSurfaceAllocation(hal, src);
    return RE_OK;
}

// The fields that make a surface's memory: what the companion takes over while it stands in.
void SaveOwnMemory(ENGINE_COMPANION_RECORD* r, const HAL_SURFACE* s) {
    r->SavedMemory = s->CpuAddress;
    r->SavedAddress = s->AlignedAddress;
    r->SavedPool = s->Pool;
    r->SavedHandle = s->AllocationHandle;
    r->SavedOffset = s->LevelOffset;
}
void TakeMemoryOf(HAL_SURFACE* s, const HAL_SURFACE* from) {
    s->CpuAddress = from->CpuAddress;
    s->AlignedAddress = from->AlignedAddress;
    s->Pool = from->Pool;
    s->AllocationHandle = from->AllocationHandle;
    s->LevelOffset = from->LevelOffset;
}
void RestoreOwnMemory(HAL_SURFACE* s, const ENGINE_COMPANION_RECORD* r) {
    s->CpuAddress = r->SavedMemory;
    s->AlignedAddress = r->SavedAddress;
    s->Pool = r->SavedPool;
    s->AllocationHandle = r->SavedHandle;
    s->LevelOffset = r->SavedOffset;
}

HAL_SURFACE* CreateCompanionSurface(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t pool) {
    const TileGeometry tile = TileOf(hal, s);
    HAL_SURFACE* built = nullptr;
    SURFACE_CREATE_INFO request{};
    request.Pool = pool;
    request.Width = std::max(s->Width, tile.width);
    request.Height = std::max(s->Height, tile.rows);
    request.Depth = 1;
    request.MipLevels = 1;
    request.Format = s->Format;
    request.PixelFormat = &s->PixelFormat;
    request.KindFlags = kKindCompanion;
    request.OwnerId = s->OwnerId;
    request.ppSurface = &built;
    if (CreateHalResource(hal, &request) != 0)
        return nullptr;
    return built;
}

} // namespace

uint32_t EngineMemoryCopyHeader(uint32_t bytes) {
    const uint32_t units = 2 * ((bytes + 31) / 32);
    return kMemoryCopy + (units ? units - 1 : 0);
}

uint32_t EngineFormatBlt(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    return MovePacking(hal, surface, true);
}

uint32_t EngineFormatBltEx(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    return MovePacking(hal, surface, false);
}

void DecideSurfaceCompanion(HAL_CONTEXT* /*hal*/, HAL_SURFACE* s, uint32_t* needed) {
    if (!s) {
        if (needed)
            *needed = 0;
        return;
    }
    const uint32_t cached = (s->Bits & kDecisionMask) >> kDecisionShift;
    bool yes;
    if (cached == kDecisionYes || cached == kDecisionNo) {
        yes = cached == kDecisionYes;
    } else {
        const uint32_t k = s->KindFlags;
        const bool target = (k & SURFACE_KIND_RENDER_TARGET) != 0;
        if ((s->Bits & kBitsPackedLayout) && target)
            yes = false;
        else if (!(k & SURFACE_KIND_TILED) || (k & SURFACE_KIND_PRIMARY))
            yes = false;
        else if (target && !(k & (kKindSubLevel | kKindVolume | kKindCube)))
            yes = false;
        else
            yes = uint64_t{s->BytesPerPixel} * s->Height * s->Width < kCompanionBytesLimit;
        s->Bits = (s->Bits & ~kDecisionMask) | (yes ? kDecisionYes : kDecisionNo) << kDecisionShift;
    }
    if (needed)
        *needed = yes ? 1 : 0;
}

uint32_t CopySurfaceBlocks(HAL_CONTEXT* hal, HAL_SURFACE* dst, HAL_SURFACE* src) {
    if (!hal || !dst || !src)
        return RE_BAD_REQUEST;
    const uint32_t bpp = Bpp(src);
    BlockPlan p{};
    p.width = std::min(dst->Width, src->Width);
    p.height = std::min(dst->Height, src->Height);
    if (hal->Current3D)
        ProgramTextureUnit(src, 0, EngineFeature(hal), hal->EngineLimits, hal->Current3D);
    p.small = p.width <= 4 && p.height <= 4;
    if (p.small) {
        p.blockWidth = bpp == 32 ? 1 : 2;
        p.blockHeight = 1;
    } else {
        p.blockWidth = (bpp == 4 || bpp == 8) ? 16 : 8;
        p.blockHeight = bpp == 4 ? 16 : 8;
    }
    p.blockBytes = p.blockWidth * p.blockHeight * bpp / 8;
    uint32_t result = RE_OK;
    if (p.width == 0 || p.height == 0 || p.blockBytes == 0) {
        result = RE_OK;
    } else if (!p.small) {
        if (PoolCode(dst) == 0 || PoolCode(src) == 0)
            return RE_BAD_REQUEST;
        result = CopyBlocksByEngine(hal, dst, src, p);
    } else {
        const bool profile =
            (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) &&
            (hal->ApplicationId == kApplicationEngineCopyA || hal->ApplicationId == kApplicationEngineCopyB);
        const bool locked = ((src->KindFlags | dst->KindFlags) & SURFACE_KIND_NOT_LOCKABLE) != 0;
        // The 2D engine moves whole dwords: blocks of fewer bytes go through the processor.
        if (src->Pool == SURFACE_POOL_LOCAL && (locked || profile) && p.blockBytes % 4 == 0)
            result = CopyBlocksBy2D(hal, dst, src, p);
        else
            result = CopyBlocksByCpu(hal, dst, src, p);
    }
    if (result != RE_OK)
        return result;
    // The destination's content is now that of the source: so is its GPU ownership.
    dst->OwnerWord = src->OwnerWord;
    std::memcpy(dst->RingPacket, src->RingPacket, sizeof dst->RingPacket);
    dst->RingStamp = src->RingStamp;
    dst->SplitWord = src->SplitWord;
    return RE_OK;
}

uint32_t EngineCreateCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    if (!surface)
        return RE_BAD_REQUEST;
    uint32_t needed = 0;
    DecideSurfaceCompanion(hal, surface, &needed);
    if (!needed)
        return RE_OK;
    auto* record = reinterpret_cast<ENGINE_COMPANION_RECORD*>(surface->Companion);
    // A companion already standing in is left as it is: saving its memory as the surface's own would lose it.
    if (record && record->Active)
        return RE_OK;
    if (!record || !record->Surface) {
        if (!record) {
            void* block = nullptr;
            if (AllocTagged(sizeof(ENGINE_COMPANION_RECORD), TAG_SURFACE, &block) != 0 || !block)
                return RE_OUT_OF_MEMORY;
            std::memset(block, 0, sizeof(ENGINE_COMPANION_RECORD));
            record = static_cast<ENGINE_COMPANION_RECORD*>(block);
            surface->Companion = reinterpret_cast<SURFACE_COMPANION_RECORD*>(record);
        }
        HAL_SURFACE* companion = CreateCompanionSurface(hal, surface, SURFACE_POOL_LOCAL);
        if (!companion && (EngineFeature(hal) & kFeatureCompanionRetry))
            companion = CreateCompanionSurface(hal, surface, SURFACE_POOL_NONLOCAL);
        if (!companion) {
            surface->Companion = nullptr;
            FreeTagged(record);
            return RE_FAILURE;
        }
        record->Surface = companion;
    }
    if (const uint32_t r = CopySurfaceBlocks(hal, record->Surface, surface); r != RE_OK)
        return r;
    SaveOwnMemory(record, surface);
    record->Active = 1;
    record->Context = hal ? hal->Current3D : nullptr;
    TakeMemoryOf(surface, record->Surface);
    return RE_OK;
}

uint32_t ResourceEngineResolveCompanion(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    auto* record = surface ? reinterpret_cast<ENGINE_COMPANION_RECORD*>(surface->Companion) : nullptr;
    if (!record || !record->Surface)
        return RE_FAILURE;
    if (!record->Active)
        return RE_OK;
    RestoreOwnMemory(surface, record);
    if (const uint32_t r = CopySurfaceBlocks(hal, surface, record->Surface); r != RE_OK) {
        // The content is still only in the companion: it keeps standing in.
        TakeMemoryOf(surface, record->Surface);
        return r;
    }
    record->Active = 0;
    return RE_OK;
}

void DeactivateSurfaceCompanion(HAL_SURFACE* surface) {
    auto* record = surface ? reinterpret_cast<ENGINE_COMPANION_RECORD*>(surface->Companion) : nullptr;
    if (!record || !record->Active)
        return;
    RestoreOwnMemory(surface, record);
    record->Active = 0;
}
