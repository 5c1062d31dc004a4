// The mip-chain copy: a texture's levels copied one by one with the surface layer's copy by format class, and,
// when a system-memory chain goes whole into a local texture, the levels smaller than one tile gathered in one
// linear block that goes up as the host data of 2D-engine copies.
#include <algorithm>
#include <cstring>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Applications whose rectangles are halved rounding up and never widened (game-profile bits 0x180).
constexpr uint32_t kProfileMask = 0x180;
constexpr uint32_t kAppRoundUpA = 0x15F, kAppRoundUpB = 0x160;

constexpr uint32_t kKindWritten = 0x81000000; // kind flags of a level the copy wrote
constexpr uint32_t kWidenFrom = 3;            // right and bottom widen only beyond this
constexpr uint32_t kBlockTag = 0x307A5444;    // "DTz0"
constexpr uint32_t kBlockRound = 4096;

// Formats a tiled upload may change between (from, to); YUY2 goes to three.
struct FormatPair {
    uint32_t from, to;
};
constexpr FormatPair kUploadFormatChanges[] = {
    {4125, 4126},
    {4127, 4128},
    {8252, 8253},
    {8260, 8261},
    {SURFACE_FORMAT_YUY2, 8252},
    {SURFACE_FORMAT_YUY2, 8253},
    {SURFACE_FORMAT_YUY2, 4124},
};
constexpr uint32_t kBlockFormatBits = 0x30000; // 0x10000, 0x20000: block-compressed formats
constexpr uint32_t kFlag2NoTileUpload = 0x80;  // second flag word bit 7
constexpr uint32_t kMinimumSide = 4;
constexpr uint32_t kMinimumBits = 16;

// Host-data packet of the gathered upload: rows of 1024 pixels of 32 bits.
constexpr uint32_t kHostDataCopy = 0x44CC0270;
constexpr uint32_t kHostDataPitch = 0x00011000; // depth code 1, pitch 4096 bytes
constexpr uint32_t kHostRowBytes = 4096;
// Shifting a byte count by this gives the rows of a piece, one row being 1 << 12 = 4096 bytes.
constexpr uint32_t kHostRowShift = 12;
constexpr uint32_t kHostRowPixels = 0x400;
constexpr uint32_t kUploadPieceBytes = 0x80000;
// The six packet words at[0] to at[5] go ahead of the data, so both the reservation and the commit
// count them on top of the data dwords.
constexpr uint32_t kUploadExtraWords = 6;
constexpr uint32_t kReserveMarginDwords = 512;
constexpr uint32_t kClassUpload = 1;
constexpr uint32_t kPatchUploadTarget = 48;
constexpr uint32_t kSyncAfterUpload = 2;
constexpr uint32_t kSyncBeforeUpload = 2;

// Either application is enough. Halving and the widening in the level loop ask this same question,
// so a rectangle is rounded up or widened, not both.
bool RoundsUp(HAL_CONTEXT* hal) {
    return TestGamePatchFlags(hal, 0, kProfileMask, kAppRoundUpA) ||
           TestGamePatchFlags(hal, 0, kProfileMask, kAppRoundUpB);
}

// A context without a settings table reads every setting as 0, which the callers take as not set.
uint32_t SettingOf(HAL_CONTEXT* hal, uint32_t id) {
    return hal->Settings ? hal->Settings[id] : 0;
}

bool Volume(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_VOLUME) != 0;
}
bool AutoMips(const HAL_SURFACE* s) {
    return (s->KindFlags & SURFACE_KIND_AUTO_MIPS) != 0;
}

// Left and top round down in both modes; only right and bottom follow roundUp. {2, 2, 7, 5}
// becomes {1, 1, 3, 2} rounding down and {1, 1, 4, 3} rounding up.
void HalveOne(RECT* r, bool roundUp) {
    const int32_t add = roundUp ? 1 : 0;
    r->left >>= 1;
    r->top >>= 1;
    r->right = (r->right + add) >> 1;
    r->bottom = (r->bottom + add) >> 1;
    // A side that collapses keeps one texel, so small levels still have something to copy: right 1
    // with left 0 halves to 0 and is put back to 1.
    if (r->right <= r->left)
        r->right = r->left + 1;
    if (r->bottom <= r->top)
        r->bottom = r->top + 1;
}

// One texel more on each side where the rectangle stays inside its surface.
void Widen(RECT* r, const HAL_SURFACE* s) {
    if (r->left > 0)
        --r->left;
    if (r->top > 0)
        --r->top;
    // On a surface 8 wide, right 5 becomes 6, while 3 stays because it is not beyond the limit and
    // 8 stays because it is already the edge.
    if (r->right > static_cast<LONG>(kWidenFrom) && r->right < static_cast<LONG>(s->Width))
        ++r->right;
    if (r->bottom > static_cast<LONG>(kWidenFrom) && r->bottom < static_cast<LONG>(s->Height))
        ++r->bottom;
}

// True when the surface is at least one tile wide and high. Bytes per pixel index the tile table,
// so the bound on b has to be tested before either lookup.
bool TileFitsSurface(HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    HW_GPU_INFO* gpu = hal->HwAdapter && hal->HwAdapter->GpuInfo ? hal->HwAdapter->GpuInfo : nullptr;
    const uint32_t b = s->BitsPerPixel / 8;
    if (!gpu || b > HW_TILE_BYTES_PER_PIXEL_MAX)
        return false;
    return s->Pitch >= gpu->TileTable[HW_TILE_WIDTH_BYTES + b] && s->Height >= gpu->TileTable[HW_TILE_ROWS + b] &&
           s->BitsPerPixel >= kMinimumBits;
}

// A gathered level: where its CPU address and pool were before the block took them.
struct GatheredLevel {
    HAL_SURFACE* surface;
    void* cpu;
    uint32_t pool;
};

} // namespace

// Either rectangle may be null: matching widths steps down one chain at a time and halves only
// that chain's rectangle. Without a context the halving rounds down.
void HalveBltRects(HAL_CONTEXT* hal, RECT* sourceRect, RECT* targetRect) {
    const bool roundUp = hal && RoundsUp(hal);
    if (sourceRect)
        HalveOne(sourceRect, roundUp);
    if (targetRect)
        HalveOne(targetRect, roundUp);
}

// Answers 1 for a copy from system memory over the whole of a local, power-of-two target level.
// ResourceEngineCopyMipChain gathers levels only after this says yes.
uint32_t IsFullLevelUpload(HAL_CONTEXT* hal, const BLT_REQUEST* r) {
    const HAL_SURFACE* a = r->Source;
    const HAL_SURFACE* b = r->Target;
    if (!a || !b)
        return 0;
    if ((Volume(a) && Volume(b)) || (b->KindFlags & SURFACE_KIND_CUBE) || SettingOf(hal, DS_VKTDW_SWTextureUpload))
        return 0;
    if (AutoMips(a) || AutoMips(b))
        return 0;
    // A missing target rectangle counts as the whole level; one that is given must match the
    // target's size exactly.
    if (r->TargetRect &&
        (r->TargetRect->left != 0 || r->TargetRect->top != 0 || r->TargetRect->right != static_cast<LONG>(b->Width) ||
         r->TargetRect->bottom != static_cast<LONG>(b->Height)))
        return 0;
    return IsPowerOfTwo(b->Width) && IsPowerOfTwo(b->Height) && b->Pool == SURFACE_POOL_LOCAL &&
                   a->Pool == SURFACE_POOL_SYSTEM
               ? 1
               : 0;
}

// Decides whether the larger levels may stay out of the gathered block. A 0 here makes
// ResourceEngineCopyMipChain gather the chain from level 0.
uint32_t IsTileUploadSupported(HAL_CONTEXT* hal, const BLT_REQUEST* r) {
    const HAL_SURFACE* a = r->Source;
    const HAL_SURFACE* b = r->Target;
    if (!a || !b || (Volume(a) && Volume(b)))
        return 0;
    // Equal formats pass without the table. The pairs have a direction: 4125 to 4126 is accepted,
    // 4126 to 4125 is not.
    if (a->Format != b->Format &&
        std::none_of(std::begin(kUploadFormatChanges), std::end(kUploadFormatChanges),
                     [&](const FormatPair& p) { return p.from == a->Format && p.to == b->Format; }))
        return 0;
    if (SettingOf(hal, DS_VKTDW_SWTextureUpload) || b->Pool == SURFACE_POOL_NONLOCAL || b->Pool == SURFACE_POOL_SYSTEM)
        return 0;
    if ((b->Flags2 & kFlag2NoTileUpload) || ((a->Format | b->Format) & kBlockFormatBits))
        return 0;
    // Each side must be longer than 4: a 4 x 64 surface is refused, a 5 x 64 one goes on to the
    // tile test.
    if (a->Width <= kMinimumSide || a->Height <= kMinimumSide || b->Width <= kMinimumSide || b->Height <= kMinimumSide)
        return 0;
    return TileFitsSurface(hal, a) && TileFitsSurface(hal, b) ? 1 : 0;
}

// Sends TransferBytes of linear memory at SourceMemory to the GPU address in SecondAddress, cut
// into pieces that each take one packet. A piece that finds no space ends the loop with
// RE_NO_SPACE; pieces committed before it stay committed.
uint32_t UploadStagedLevels(HAL_CONTEXT* hal, BLT_REQUEST* r) {
    if (!hal || !r || !r->SourceMemory)
        return RE_BAD_REQUEST;
    HW_ADAPTER* hw = hal->HwAdapter;
    CONTEXT_3D* c = hal->Current3D;
    // With several GPUs in use the upload goes out under the adapter's whole mask, so that each
    // gets the levels; the earlier mask is put back after the loop, also when the loop broke off.
    const bool allGpus = hw && hw->GpuCount > 1 && c && c->multiGpuMode != 0;
    const uint32_t previousMask = c ? c->gpuMask : 0;
    if (allGpus)
        SetGpuMask(hal, hw->GpuMask);

    const auto* data = static_cast<const uint8_t*>(r->SourceMemory);
    uint32_t target = static_cast<uint32_t>(r->SecondAddress);
    HAL_SURFACE* first = r->Target;
    // Base for the allocation offsets of later pieces. Target may be null, and then no allocation
    // is referenced.
    const uint32_t firstAddress = first ? static_cast<uint32_t>(first->AlignedAddress) : target;
    // A tail shorter than one row is dropped: 10000 bytes send 8192. The gathered block is at
    // least its level data rounded up to 4096, so the cut loses no level data.
    uint32_t left = r->TransferBytes & ~(kHostRowBytes - 1); // whole rows of the block
    // Pieces of at most 0x80000 bytes, and no larger than one command buffer holds: a piece no buffer can take
    // would be refused every time and the levels never uploaded.
    const uint32_t bufferDwords = hal->CommandBufferSize / 4;
    // A buffer of 0x10000 bytes has 16384 dwords; less the margin of 512 that is 63488 bytes, cut
    // to 61440, or 15 rows. The margin also leaves room for the six packet words.
    const uint32_t bufferPiece =
        bufferDwords > kReserveMarginDwords ? ((bufferDwords - kReserveMarginDwords) * 4) & ~(kHostRowBytes - 1) : 0;
    // A zero piece would never reduce the bytes left and the loop would not end, so zero falls
    // back to the fixed size.
    const uint32_t pieceBytes = bufferPiece != 0 ? std::min(kUploadPieceBytes, bufferPiece) : kUploadPieceBytes;
    uint32_t result = RE_OK;
    while (left != 0) {
        // Both operands are multiples of 4096, so each piece is made of whole rows and the count
        // reaches exactly zero.
        const uint32_t bytes = std::min(left, pieceBytes);
        const uint32_t dwords = bytes >> 2;
        uint32_t* at = nullptr;
        CMDBUF_RESERVE_REQUEST reserve{dwords + kUploadExtraWords, kClassUpload, &at, 0};
        if (CmdBufReserve(hal, &reserve) != HAL_OK || !at) {
            result = RE_NO_SPACE;
            break;
        }
        at[0] = kHostDataCopy;
        at[1] = target;
        at[2] = kHostDataPitch;
        at[3] = 0;
        // Rows in the high half, pixels per row in the low half: a piece of 0x80000 bytes has 128
        // rows and gives 0x00800400.
        at[4] = (bytes >> kHostRowShift) << 16 | kHostRowPixels;
        at[5] = dwords;
        std::memcpy(at + kUploadExtraWords, data, bytes);
        // The destination word names the level's allocation, so that a moved allocation gets the new address.
        if (first) {
            CMDBUF_ALLOCATION_REQUEST reference{};
            reference.Surface = first;
            // The offset moves with the piece: the second one, after a first of 0x80000 bytes,
            // lies 0x80000 further into the allocation.
            reference.AllocationOffset = HalSurfaceAllocationOffset(first) + (target - firstAddress);
            reference.DriverId = kPatchUploadTarget;
            reference.Packet = at;
            reference.PatchWord = at + 1;
            if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
                // The open reservation is closed with a count of zero, so the packet without its
                // allocation reference is not counted in.
                uint32_t none = 0;
                CmdBufCommit(hal, &none);
                result = RE_NO_SPACE;
                break;
            }
        }
        uint32_t n = dwords + kUploadExtraWords;
        CmdBufCommit(hal, &n);
        target += bytes;
        data += bytes;
        left -= bytes;
    }
    if (allGpus)
        SetGpuMask(hal, previousMask);
    EmitSync3D(hal, kSyncAfterUpload);
    return result;
}

// Copies the source chain into the target chain in steps: match the levels, redirect the small
// target levels into a system-memory block where that applies, copy level by level, then upload
// the block and undo the redirection. The request is changed along the way and put back before
// returning.
uint32_t ResourceEngineCopyMipChain(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!hal || !request || !request->Source || !request->Target)
        return RE_BAD_REQUEST;
    // 1. What is restored at the end: the request and both rectangles.
    const BLT_REQUEST saved = *request;
    HAL_SURFACE* a = request->Source;
    HAL_SURFACE* b = request->Target;
    RECT sourceRect = request->SourceRect ? *request->SourceRect
                                          : RECT{0, 0, static_cast<LONG>(a->Width), static_cast<LONG>(a->Height)};
    RECT targetRect = request->TargetRect ? *request->TargetRect
                                          : RECT{0, 0, static_cast<LONG>(b->Width), static_cast<LONG>(b->Height)};
    // From here the request points at local rectangles, so halving and widening leave the caller's
    // untouched. Each later return must call restore first, or the caller keeps pointers into a
    // dead stack frame.
    request->SourceRect = &sourceRect;
    request->TargetRect = &targetRect;
    auto restore = [&] { *request = saved; };
    uint32_t tileWidth = 0, tileHeight = 0;
    const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (ops && ops->pfnGetTileSize)
        ops->pfnGetTileSize(hal, b->Format, &tileWidth, &tileHeight);
    else
        ResourceEngineGetTileSize(hal, b->Format, &tileWidth, &tileHeight);

    // 2. Level match.
    uint32_t levels = 1;
    if (!AutoMips(a) && !AutoMips(b)) {
        // Level counts of zero are read as one. With 10 source and 8 target levels extra is 2: the
        // source starts two levels down and eight levels are copied.
        uint32_t count = std::max(a->LevelCount, 1u);
        for (uint32_t extra = count > b->LevelCount ? count - std::max(b->LevelCount, 1u) : 0;
             extra != 0 && a->NextLevel; --extra, --count) {
            a = a->NextLevel;
            HalveBltRects(hal, &sourceRect, &targetRect);
        }
        levels = count;
    } else {
        // One level: down the wider chain until the widths agree.
        while (a && b && a->Width != b->Width) {
            if (a->Width > b->Width) {
                a = a->NextLevel;
                HalveBltRects(hal, &sourceRect, nullptr);
            } else {
                b = b->NextLevel;
                HalveBltRects(hal, nullptr, &targetRect);
            }
        }
        if (!a || !b) {
            restore();
            return RE_BAD_REQUEST;
        }
    }
    // The upload tests below read the levels from the request, so the matched ones must be stored
    // first.
    request->Source = a;
    request->Target = b;

    // 3. The gathered levels: those smaller than a tile (all of them without the tiled upload) in one block.
    std::vector<GatheredLevel> gathered;
    void* block = nullptr;
    uint32_t blockBytes = 0;
    HAL_SURFACE* firstGathered = nullptr;
    if (IsFullLevelUpload(hal, request)) {
        uint32_t first = 0;
        if (IsTileUploadSupported(hal, request)) {
            uint32_t w = b->Width, h = b->Height;
            // Finds the first level smaller than a tile. With 64 x 64 tiles a 256 x 256 target
            // passes at 256, 128 and 64, so first is 3 and gathering starts at the 32 x 32 level.
            // A tile width of zero gathers them all.
            while (first < b->LevelCount && tileWidth != 0 && w >= tileWidth && h >= tileHeight) {
                ++first;
                w = std::max(w >> 1, 1u);
                h = std::max(h >> 1, 1u);
            }
        }
        if (first < b->LevelCount) {
            firstGathered = GetSubResourceByIndex(b, static_cast<int32_t>(first));
            HAL_SURFACE* last = GetSubResourceByIndex(b, static_cast<int32_t>(b->LevelCount - 1));
            // The order of the offsets is checked because the subtraction below is unsigned and
            // would wrap.
            if (firstGathered && last && last->LevelOffset >= firstGathered->LevelOffset) {
                const uint64_t span = uint64_t{last->LevelOffset} + last->Size - firstGathered->LevelOffset;
                const uint64_t levelTotal = uint64_t(ResourceEngineGetLevelOffset(hal, b, b->LevelCount)) -
                                            ResourceEngineGetLevelOffset(hal, b, first);
                const uint64_t tiles = uint64_t{hal->HwAdapter && hal->HwAdapter->GpuInfo
                                                    ? hal->HwAdapter->GpuInfo[0].TileTable[HW_TILE_BYTES]
                                                    : 0} *
                                       firstGathered->TilesAcross * firstGathered->TilesDown;
                // The larger of the two size estimates is rounded up to 4096, 5000 giving 8192,
                // and raised to the tile footprint if that is bigger. The sums are 64-bit so that
                // an oversized chain is noticed instead of wrapping.
                const uint64_t total =
                    std::max((std::max(span, levelTotal) + kBlockRound - 1) / kBlockRound * kBlockRound, tiles);
                if (total <= UINT32_MAX)
                    block = PrivateHeapAlloc(0, static_cast<uint32_t>(total), kBlockTag);
                // Without a block, because the size passes 32 bits or the allocation failed,
                // nothing is redirected and the level loop copies into the levels' own memory.
                if (block) {
                    blockBytes = static_cast<uint32_t>(total);
                    for (uint32_t i = first; i < b->LevelCount; ++i) {
                        HAL_SURFACE* level = GetSubResourceByIndex(b, static_cast<int32_t>(i));
                        if (!level)
                            break;
                        // The address and pool must be saved before the next two assignments
                        // replace them.
                        gathered.push_back({level, level->CpuAddress, level->Pool});
                        // Levels keep their distances from the first gathered one, so a single
                        // linear upload puts each at its place in the target.
                        level->CpuAddress =
                            static_cast<uint8_t*>(block) + (level->LevelOffset - firstGathered->LevelOffset);
                        level->Pool = SURFACE_POOL_SYSTEM;
                    }
                }
            }
        }
    }

    // 4. Level by level.
    const bool widen = !RoundsUp(hal);
    HAL_SURFACE* top = b;
    for (uint32_t i = 0; i < levels && a; ++i) {
        // Target levels are looked up by index from the matched top, while the source follows its
        // next-level links; both move one level per pass.
        HAL_SURFACE* level = GetSubResourceByIndex(top, static_cast<int32_t>(i));
        if (!level)
            break;
        request->Source = a;
        request->Target = level;
        request->SourceMemory = a->CpuAddress;
        // Widening comes before the copy and halving after it, so the next level's rectangles
        // derive from the widened ones.
        if (widen) {
            Widen(&sourceRect, a);
            Widen(&targetRect, level);
        }
        BltByFormatClass(hal, request);
        if (level->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
            uint8_t key = 0;
            // The low byte of the level's bits is replaced only when the source yields a key; the
            // alpha fill runs either way.
            if (GetOpaqueFormatKey(hal, a, &key) == RE_OK)
                level->Bits = (level->Bits & ~SURFACE_BITS_LOW_BYTE) | key;
            FillOpaqueAlpha(hal, level);
        }
        level->KindFlags |= kKindWritten;
        HalveBltRects(hal, &sourceRect, &targetRect);
        a = a->NextLevel;
    }

    // 5. The gathered block goes up in one linear upload; the levels get their own memory back.
    if (block) {
        // A copy of the request carries the upload, with the block as source and the first
        // gathered level's address as destination.
        BLT_REQUEST upload = *request;
        upload.SourceMemory = block;
        upload.SecondAddress = static_cast<uint32_t>(firstGathered->AlignedAddress);
        upload.TransferBytes = blockBytes;
        upload.Target = firstGathered;
        EmitSync3D(hal, kSyncBeforeUpload);
        UploadStagedLevels(hal, &upload);
        // The levels must get their saved address and pool back before the block is freed, or they
        // would point into released memory.
        for (const GatheredLevel& g : gathered) {
            g.surface->CpuAddress = g.cpu;
            g.surface->Pool = g.pool;
        }
        // The block can go at once, since UploadStagedLevels copied its bytes into the command
        // buffer.
        PrivateHeapFree(block);
    }

    // 6. The request and both rectangles as the caller gave them.
    restore();
    return RE_OK;
}
