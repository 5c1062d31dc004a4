// The 2D engine's copies: a rectangle from system memory (inline in the command buffer) or from the AGP aperture
// (read by the engine) into video memory, in strips as tall as the command buffer allows; and the tiled uploads,
// which pack a whole linear image tile by tile on the CPU and let the engine copy each row of tiles as one
// plain rectangle of 32-bit pixels. Everything the engine cannot move goes to the processor copy.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace {

constexpr uint32_t POOL_SYSTEM_ENGINEBLT = 1;
constexpr uint32_t POOL_LOCAL_ENGINEBLT = 2;
constexpr uint32_t POOL_NONLOCAL_ENGINEBLT = 4;
constexpr uint32_t POOL_SYSTEM_COPY = 8;
constexpr uint32_t KIND_TILED_ENGINEBLT = 0x2;
constexpr uint32_t FORMAT_D24X8_ENGINEBLT = 8254;
constexpr uint32_t FORMAT_D24S8_ENGINEBLT = 8255;
constexpr uint32_t ALPHA_2BIT_ENGINEBLT = 0xC0000000;
constexpr uint32_t FEATURE_ENGINE_SETUP_2D = 0x8000;
constexpr uint32_t LOCK_KIND_ENGINE_READ = 16;
constexpr uint32_t BITS_CONVERT_COMPANION = 0x400000; // the surface is converted before and after an upload

// Request flags: the write-mask pair.
constexpr uint32_t FLAGS_WRITE_MASK = 0x200000;
constexpr uint32_t FLAGS2_WRITE_MASK = 0x1000;
constexpr uint32_t ALL_BITS_ENGINEBLT = 0xFFFFFFFF;

// Syncs.
constexpr uint32_t SYNC_ENGINE_2D_ENGINEBLT = 5;
constexpr uint32_t SYNC_AFTER_APERTURE_ENGINEBLT = 1;
constexpr uint32_t PIPELINE_SYNC_AFTER = 2;

// Reservation classes and sizes.
constexpr uint32_t CLASS_REGISTERS_ENGINEBLT = 1;
constexpr uint32_t CLASS_ENGINE_2D_ENGINEBLT = 8;
constexpr uint32_t PACKET_FIXED_DWORDS = 18; // the 0x1D24 pairs and the packet's words around its data
constexpr uint32_t MEMORY_FORM_DWORDS = 20;
constexpr uint32_t APERTURE_DWORDS_ENGINEBLT = 3;
constexpr uint32_t SPARE_DWORDS = 512; // a strip leaves this much of the command buffer free
constexpr uint32_t TILE_DWORDS = 1024;
constexpr uint32_t TILE_BYTES_ENGINEBLT = 4096;

// Registers.
constexpr uint32_t APERTURE_WRITE_BIT = 0x1; // bit 0 of 0x2040: the engine writes into the aperture

// Packet headers and fields.
constexpr uint32_t HEADER_INLINE = 0x44000E40;
constexpr uint32_t HEADER_MEMORY = 0x44000240;
constexpr uint32_t HEADER_TILE_ROW = 0x44CC0270;
constexpr uint32_t HEADER_KEYED_ENGINEBLT = 0x5000;
constexpr uint32_t ROP_SHIFT_ENGINEBLT = 16;
constexpr uint32_t ROP_BYTE_MASK_ENGINEBLT = 0xFF;
constexpr uint32_t ROP_SOURCE_COPY_ENGINEBLT = 0xCC;
constexpr uint32_t ADDRESS_NOT_LOCAL_ENGINEBLT = 0x1;
constexpr uint32_t SOURCE_PITCH_SHIFT = 10; // (pitch with the low two bits cleared) << 10: dwords from bit 12
constexpr uint32_t TILE_ROW_FORMAT = 1u << ENGINE2D_FORMAT_SHIFT;

HW_GPU_INFO* EngineBltFirstGpu(HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
}

uint32_t EngineBltBpp(const HAL_SURFACE* s) {
    return (s->Format >> 8) & 0xFF;
}

bool IsD24(const HAL_SURFACE* s) {
    return s->Format == FORMAT_D24X8_ENGINEBLT || s->Format == FORMAT_D24S8_ENGINEBLT;
}

uint32_t* EngineBltReserve(HAL_CONTEXT* hal, uint32_t dwords, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != 0)
        return nullptr;
    return at;
}

void EngineBltCommit(HAL_CONTEXT* hal, uint32_t dwords) {
    CmdBufCommit(hal, &dwords);
}

uint32_t SavedValue1D24(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = EngineBltFirstGpu(hal);
    return gpu ? gpu->Saved1D24 : 0;
}

// The destination address word with its class-48 patch entry; false when the entry is refused.
bool WriteDestination(HAL_CONTEXT* hal, HAL_SURFACE* target, uint32_t* packet, uint32_t* word) {
    *word = GetSurfaceAttribute(target, SURFACE_ATTR_ADDRESS) |
            (target->Pool != POOL_LOCAL_ENGINEBLT ? ADDRESS_NOT_LOCAL_ENGINEBLT : 0);
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = target;
    reference.AllocationOffset = HalSurfaceAllocationOffset(target);
    reference.DriverId = PATCH_KIND_BIT0_48;
    reference.Packet = packet;
    reference.PatchWord = word;
    return CmdBufAddAllocation(hal, &reference) != CMDBUF_NO_INDEX;
}

// The restoring words of the engine's between-operations state: the write mask back to all bits and, with a
// GPU record, bit 0 of the shadowed 0x2040 cleared. Returns the words written (at most RESTORE_DWORDS).
constexpr uint32_t RESTORE_DWORDS = 5;
uint32_t WriteRestore(uint32_t* w, HW_GPU_INFO* gpu) {
    w[0] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
    w[1] = ALL_BITS_ENGINEBLT;
    if (!gpu)
        return 2;
    gpu->Shadow2040 &= ~APERTURE_WRITE_BIT;
    w[2] = RENDER_TARGET_PAIR_HEADER;
    w[3] = gpu->Shadow2040;
    w[4] = gpu->Shadow2044;
    return RESTORE_DWORDS;
}

// A rectangle with left < right and top < bottom inside width x height.
bool EngineBltInside(const RECT* r, uint32_t width, uint32_t height) {
    return r && r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           int64_t(r->right) <= int64_t(width) && int64_t(r->bottom) <= int64_t(height);
}

// The source origin and the rectangle's extent inside the source.
bool SourceFits(const BLT_REQUEST* request) {
    const RECT& t = *request->TargetRect;
    const RECT* s = request->SourceRect;
    if (!s)
        return false;
    const int64_t w = int64_t(t.right) - t.left, h = int64_t(t.bottom) - t.top;
    return s->left >= 0 && s->top >= 0 && s->left + w <= int64_t(request->Source->Width) &&
           s->top + h <= int64_t(request->Source->Height);
}

// The first source byte the CPU reads: the request's memory pointer, else the source surface's own memory.
const uint8_t* SourceBase(const BLT_REQUEST* request) {
    if (request->SourceMemory)
        return static_cast<const uint8_t*>(request->SourceMemory);
    return request->Source ? static_cast<const uint8_t*>(request->Source->CpuAddress) : nullptr;
}

// Size code of the header, from the source's bit count (the D24 depth formats as 32 bits).
uint32_t SizeCode(const HAL_SURFACE* source) {
    const uint32_t bits = IsD24(source)                  ? 32
                          : source->PixelFormat.BitCount ? source->PixelFormat.BitCount
                                                         : EngineBltBpp(source);
    switch (bits) {
        case 4:
            return ENGINE2D_SIZE_4;
        case 8:
            return ENGINE2D_SIZE_8;
        case 16:
            return ENGINE2D_SIZE_16;
        default:
            return source->PixelFormat.Masks[3] == ALPHA_2BIT_ENGINEBLT ? ENGINE2D_SIZE_32_ALPHA2 : ENGINE2D_SIZE_32;
    }
}

// ---- the tiled uploads

struct TileUpload {
    uint32_t pixelBytes;     // 1, 2 or 4
    uint32_t tilePixels;     // P: pixels of a tile column
    uint32_t tileRows;       // 64 at 8 bits, 16 otherwise
    uint32_t engineRows;     // engine rows per row of tiles
    uint32_t positionShift;  // the position word of row of tiles m: m << shift
    uint32_t packUnitPixels; // the partial packers count 1 (8 bits) or 4 pixels
};

constexpr TileUpload UPLOAD8{1, 64, 64, 16, 20, 1};
constexpr TileUpload UPLOAD16{2, 128, 16, 8, 19, 4};
constexpr TileUpload UPLOAD32{4, 64, 16, 16, 20, 4};

// The source column at tile position p of row of tiles m: odd rows swap columns as the tiled address does
// (the bank swizzle of full-engine chips: mode 1 with an even count flips bit 0, mode 0 with a multiple of 4
// flips bit 1).
uint32_t SourceColumn(const HW_GPU_INFO* gpu, uint32_t p, uint32_t m, uint32_t across) {
    if (!gpu || !IsFullEngineChip(gpu->Head.ChipType) || !gpu->BankSwizzle || (m & 1) == 0)
        return p;
    if (gpu->BankMode == 1 && across % 2 == 0)
        return p ^ 1;
    if (gpu->BankMode == 0 && across % 4 == 0)
        return p ^ 2;
    return p;
}

// Packs one tile of source column `column` of the row of tiles that starts at `rows`.
void PackTile(const TileUpload& u, uint8_t* tile, const uint8_t* rowStart, uint32_t pitchBytes, uint32_t column,
              uint32_t width, uint32_t rows) {
    const uint32_t first = column * u.tilePixels;
    const uint32_t present = width > first ? std::min(width - first, u.tilePixels) : 0;
    if (present == 0 || rows == 0) {
        std::memset(tile, 0, TILE_BYTES_ENGINEBLT);
        return;
    }
    const uint8_t* source = rowStart + uint64_t(first) * u.pixelBytes;
    const bool full = present == u.tilePixels && rows == u.tileRows;
    const uint32_t units = (present + u.packUnitPixels - 1) / u.packUnitPixels;
    switch (u.pixelBytes) {
        case 1:
            if (full)
                PackTile8(tile, source, pitchBytes);
            else
                PackPartialTile8(tile, source, pitchBytes, present, rows);
            break;
        case 2:
            if (full)
                SwizzleTileWord(tile, source, pitchBytes / 4);
            else
                SwizzleRowWord(tile, source, pitchBytes / 4, units, rows);
            break;
        default:
            if (full)
                SwizzleTileDword(tile, source, pitchBytes / 4);
            else
                SwizzleRowDword(tile, source, pitchBytes / 4, units, rows);
            break;
    }
}

// The rows of tiles of a whole image into the tiled destination: one host-data packet each.
uint32_t UploadTiles(HAL_CONTEXT* hal, HAL_SURFACE* target, const uint8_t* source, uint32_t pitchBytes,
                     const TileUpload& u) {
    HW_GPU_INFO* gpu = EngineBltFirstGpu(hal);
    const uint32_t across = target->TilesAcross;
    const uint32_t down = target->TilesDown;
    const uint32_t width = target->Width, height = target->Height;
    const uint32_t alignedWidth = target->AlignedWidth;
    EmitSync3D(hal, SYNC_ENGINE_2D_ENGINEBLT);
    for (uint32_t m = 0; m < down; ++m) {
        const uint32_t dataDwords = across * TILE_DWORDS;
        uint32_t* const start = EngineBltReserve(hal, dataDwords + PACKET_FIXED_DWORDS, CLASS_ENGINE_2D_ENGINEBLT);
        if (!start) {
            EngineBltCommit(hal, 0);
            return RE_NO_SPACE;
        }
        uint32_t* w = start;
        *w++ = ENGINE2D_BRACKET_HEADER;
        *w++ = 0;
        uint32_t* const packet = w;
        *w++ = HEADER_TILE_ROW;
        if (!WriteDestination(hal, target, packet, w++)) {
            EngineBltCommit(hal, 0);
            return RE_NO_SPACE;
        }
        *w++ = TILE_ROW_FORMAT + alignedWidth * 4;
        *w++ = m << u.positionShift;
        *w++ = (u.engineRows << 16) + alignedWidth;
        *w++ = alignedWidth * u.engineRows;
        // The rows of the image this row of tiles holds (the last one may hold fewer).
        const uint64_t firstRow = uint64_t(m) * u.tileRows;
        const uint32_t rows =
            height > firstRow ? static_cast<uint32_t>(std::min<uint64_t>(height - firstRow, u.tileRows)) : 0;
        const uint8_t* rowStart = source + firstRow * pitchBytes;
        for (uint32_t p = 0; p < across; ++p) {
            const uint32_t column = SourceColumn(gpu, p, m, across);
            PackTile(u, reinterpret_cast<uint8_t*>(w), rowStart, pitchBytes, column, width, rows);
            w += TILE_DWORDS;
        }
        *w++ = ENGINE2D_BRACKET_HEADER;
        *w++ = SavedValue1D24(hal);
        EngineBltCommit(hal, static_cast<uint32_t>(w - start));
    }
    return RE_OK;
}

// The upload's destination must be a tiled layout whose tiles the packet covers exactly: the engine width
// (aligned width) is the tiles' width in 32-bit engine pixels.
bool UploadTargetValid(const HAL_SURFACE* target, const TileUpload& u) {
    if (!target || target->TilesAcross == 0 || target->TilesDown == 0 || target->Width == 0 || target->Height == 0)
        return false;
    const uint64_t engineWidth = uint64_t(target->TilesAcross) * TILE_BYTES_ENGINEBLT / (u.engineRows * 4);
    return engineWidth == target->AlignedWidth && engineWidth <= ENGINE2D_PITCH_MASK / 4;
}

// Locks the source (when the request names no memory of its own) for the length of an upload or copy.
struct SourceLock {
    HAL_CONTEXT* hal;
    HAL_SURFACE* surface = nullptr;
    uint32_t result = 0;
    SourceLock(HAL_CONTEXT* h, HAL_SURFACE* s, bool needed) : hal(h) {
        if (needed && s) {
            result = LockSurfaceAllocation(h, s, LOCK_KIND_ENGINE_READ);
            if (result == 0)
                surface = s;
        }
    }
    ~SourceLock() {
        if (surface)
            UnlockSurfaceAllocation(hal, surface);
    }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;
};

// The 16- and 32-bit uploads: source rows packed one after the other at the width rounded up to 4 pixels.
uint32_t UploadTiledWide(HAL_CONTEXT* hal, BLT_REQUEST* request, const TileUpload& u) {
    if (!request || !request->Target || !UploadTargetValid(request->Target, u))
        return RE_BAD_REQUEST;
    HAL_SURFACE* target = request->Target;
    // A source surface must hold the whole image the rows are read for.
    const HAL_SURFACE* sourceSurface = request->Source;
    if (sourceSurface && (sourceSurface->Width < target->Width || sourceSurface->Height < target->Height))
        return RE_BAD_REQUEST;
    SourceLock lock(hal, request->Source, !request->SourceMemory);
    if (lock.result != 0)
        return lock.result;
    const uint8_t* source = SourceBase(request);
    if (!source)
        return RE_BAD_REQUEST;
    if (EngineRestoreIfDue(hal) != RE_OK)
        return RE_NO_SPACE;
    if (target->Bits & BITS_CONVERT_COMPANION)
        EngineFormatBltEx(hal, target);
    const uint32_t pitchBytes = (target->Width + 3) / 4 * 4 * u.pixelBytes;
    const uint32_t uploaded = UploadTiles(hal, target, source, pitchBytes, u);
    if (uploaded != RE_OK)
        return uploaded;
    const uint32_t result = EngineCalls().EmitPipelineSync(hal, PIPELINE_SYNC_AFTER);
    if (target->Bits & BITS_CONVERT_COMPANION)
        EngineFormatBlt(hal, target);
    return result;
}

} // namespace

uint32_t EngineRestoreIfDue(HAL_CONTEXT* hal) {
    HW_GPU_INFO* gpu = EngineBltFirstGpu(hal);
    if (!gpu || !gpu->EngineRestoreDue)
        return RE_OK;
    uint32_t* w = EngineBltReserve(hal, RESTORE_DWORDS, CLASS_REGISTERS_ENGINEBLT);
    if (!w) {
        EngineBltCommit(hal, 0);
        return RE_NO_SPACE;
    }
    EngineBltCommit(hal, WriteRestore(w, gpu));
    gpu->EngineRestoreDue = 0;
    return RE_OK;
}

uint32_t EngineUploadTiled8(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    if (!request || !request->Target || !request->Source || !UploadTargetValid(request->Target, UPLOAD8))
        return RE_BAD_REQUEST;
    HAL_SURFACE* target = request->Target;
    HAL_SURFACE* source = request->Source;
    // The whole destination from the source's origin: the source must hold width x height from there.
    const RECT* s = request->SourceRect;
    const int64_t left = s ? s->left : 0, top = s ? s->top : 0;
    if (left < 0 || top < 0 || left + target->Width > int64_t(source->Width) ||
        top + target->Height > int64_t(source->Height) || source->Pitch < target->Width)
        return RE_BAD_REQUEST;
    SourceLock lock(hal, source, true);
    if (lock.result != 0)
        return lock.result;
    const uint8_t* base = SourceBase(request);
    if (!base)
        return RE_BAD_REQUEST;
    if (EngineRestoreIfDue(hal) != RE_OK)
        return RE_NO_SPACE;
    const uint8_t* origin = base + uint64_t(top) * source->Pitch + uint64_t(left);
    const uint32_t uploaded = UploadTiles(hal, target, origin, source->Pitch, UPLOAD8);
    if (uploaded != RE_OK)
        return uploaded;
    return EngineCalls().EmitPipelineSync(hal, PIPELINE_SYNC_AFTER);
}

uint32_t ResourceEngineUploadTiledWord(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return UploadTiledWide(hal, request, UPLOAD16);
}

uint32_t ResourceEngineUploadTiledDword(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return UploadTiledWide(hal, request, UPLOAD32);
}

uint32_t ResourceEngineBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    // Rectangles come from the application: empty, inverted or outside either surface answers 1 at once.
    if (!request || !request->Source || !request->Target ||
        !EngineBltInside(request->TargetRect, request->Target->Width, request->Target->Height) || !SourceFits(request))
        return RE_BAD_REQUEST;
    HAL_SURFACE* source = request->Source;
    HAL_SURFACE* target = request->Target;
    const RECT& r = *request->TargetRect;
    const uint32_t width = static_cast<uint32_t>(r.right - r.left);
    const uint32_t height = static_cast<uint32_t>(r.bottom - r.top);

    // ---- choice of path
    // 1.-2. The CPU-blit setting; destinations in system memory; sources in local video memory.
    if (EngineSetting(hal, DS_VKTDW_UseCPUBlt) != 0 || target->Pool == POOL_SYSTEM_ENGINEBLT ||
        target->Pool == POOL_SYSTEM_COPY || source->Pool == POOL_LOCAL_ENGINEBLT)
        return EngineCopyRect(hal, request);
    // 3. 8-bit destinations: a whole tiled one is packed tile by tile; a linear one keeps the linear order a lock
    // reads, so the processor copies it.
    const bool targetTiled = (target->KindFlags & KIND_TILED_ENGINEBLT) != 0;
    const bool sourceTiled = (source->KindFlags & KIND_TILED_ENGINEBLT) != 0;
    const uint32_t targetBpp = IsD24(target) ? 32 : EngineBltBpp(target);
    if (targetBpp == 8) {
        const bool whole = r.left == 0 && r.top == 0 && width == target->Width && height == target->Height;
        return whole && targetTiled ? EngineUploadTiled8(hal, request) : EngineCopyRect(hal, request);
    }
    // The engine moves 16- and 32-bit pixels only.
    if (targetBpp != 16 && targetBpp != 32)
        return EngineCopyRect(hal, request);
    // 4. The source's row stride for the CPU.
    const uint32_t stride = target->LinearShadow == source ? source->AlignedPitch : source->Pitch;
    // 5. Tiling.
    uint32_t pitch = target->Pitch;
    bool placeTiled = false;
    if (sourceTiled && targetTiled) {
        uint32_t tileWidth = 0, tileRows = 0;
        ResourceEngineGetTileSize(hal, source->Format, &tileWidth, &tileRows);
        const bool bytewise = tileWidth && tileRows && source->Width > tileWidth && source->Height > tileRows &&
                              width % tileWidth == 0 && height % tileRows == 0 && width == target->Width;
        if (!bytewise)
            return EngineCopyRect(hal, request);
    } else if (sourceTiled) {
        // A tiled source read row by row would land scrambled in a linear destination: the processor copies it.
        return EngineCopyRect(hal, request);
    } else if (targetTiled) {
        pitch = target->AlignedPitch;
        placeTiled = true;
    }
    // 6. Format code of the destination pitch word.
    const uint32_t format = targetBpp == 16 ? 0 : (target->PixelFormat.Masks[3] == ALPHA_2BIT_ENGINEBLT ? 2 : 1);
    const uint32_t pitchWord =
        (format << ENGINE2D_FORMAT_SHIFT) + (placeTiled ? ENGINE2D_PITCH_TILED : 0) + (pitch & ENGINE2D_PITCH_MASK);
    // 7.-8. Source form and the aperture case.
    const bool memoryForm = source->Pool == POOL_NONLOCAL_ENGINEBLT;
    HW_GPU_INFO* gpu = EngineBltFirstGpu(hal);
    const bool aperture =
        gpu && UmdChipTraits(gpu->Head.ChipType).ApertureWriteFlag && target->Pool == POOL_NONLOCAL_ENGINEBLT;

    // Row geometry: whole dwords per row, and as many rows per strip as the command buffer holds with room spare.
    const uint32_t rowBytes = targetBpp * width / 8;
    const uint32_t rowDwords = (rowBytes + 3) / 4;
    const uint32_t bufferDwords = hal ? hal->CommandBufferSize / 4 : 0;
    const uint32_t stripRows = bufferDwords > SPARE_DWORDS ? (bufferDwords - SPARE_DWORDS) / rowDwords : 0;
    // A row longer than the command buffer can carry goes to the processor.
    if (stripRows == 0)
        return EngineCopyRect(hal, request);

    const uint32_t* flags = request->Flags;
    const uint32_t mainFlags = flags ? flags[BLT_FLAGS_MAIN] : 0;
    const uint32_t secondFlags = flags ? flags[BLT_FLAGS_SECOND] : 0;
    const uint32_t rop =
        flags ? (flags[BLT_FLAGS_ROP] >> ROP_SHIFT_ENGINEBLT) & ROP_BYTE_MASK_ENGINEBLT : ROP_SOURCE_COPY_ENGINEBLT;
    const bool keyed = (mainFlags & BLT_FLAG_SOURCE_KEY) != 0;
    const uint32_t key = keyed ? flags[BLT_FLAGS_SOURCE_KEY] : 0;
    const bool masked = (mainFlags & FLAGS_WRITE_MASK) && (secondFlags & FLAGS2_WRITE_MASK) &&
                        request->FillMask[0] != ALL_BITS_ENGINEBLT;

    // 3. (emission) The inline form reads the source on the CPU: lock it for the copy.
    SourceLock lock(hal, source, !memoryForm);
    if (lock.result != 0)
        return lock.result;
    const uint32_t sourceOffset = ComputeSurfaceLayout(hal, source, static_cast<uint32_t>(request->SourceRect->left),
                                                       static_cast<uint32_t>(request->SourceRect->top), 0);
    const uint8_t* inlineSource = nullptr;
    if (!memoryForm) {
        const uint8_t* base = SourceBase(request);
        if (!base)
            return RE_BAD_REQUEST;
        inlineSource = base + sourceOffset;
    }
    uint32_t memorySource = memoryForm ? GetSurfaceAttribute(source, SURFACE_ATTR_ADDRESS) + sourceOffset : 0;

    if (EngineRestoreIfDue(hal) != RE_OK)
        return RE_NO_SPACE;
    // 1. The write mask.
    if (masked) {
        uint32_t* w = EngineBltReserve(hal, 2, CLASS_REGISTERS_ENGINEBLT);
        if (!w) {
            EngineBltCommit(hal, 0);
            return RE_NO_SPACE;
        }
        w[0] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
        w[1] = request->FillMask[0];
        EngineBltCommit(hal, 2);
    }
    // 2. The 3D engine settles first.
    EmitSync3D(hal, SYNC_ENGINE_2D_ENGINEBLT);
    // 5. The 2D set-up on adapters that need it; a refusal leaves the copy to go on.
    if (EngineFeature(hal) & FEATURE_ENGINE_SETUP_2D)
        EmitEngineSetup2D(hal);

    const uint32_t header = (memoryForm ? HEADER_MEMORY : HEADER_INLINE) | rop << ROP_SHIFT_ENGINEBLT |
                            SizeCode(source) | (keyed ? HEADER_KEYED_ENGINEBLT : 0);
    // 6. The strips, from the rectangle's top down.
    for (uint32_t done = 0; done < height;) {
        const uint32_t rows = std::min(stripRows, height - done);
        const uint32_t dwords = (memoryForm ? MEMORY_FORM_DWORDS : rows * rowDwords + PACKET_FIXED_DWORDS) +
                                (aperture ? APERTURE_DWORDS_ENGINEBLT : 0);
        uint32_t* const start = EngineBltReserve(hal, dwords, CLASS_ENGINE_2D_ENGINEBLT);
        // A refusal closes the open packet empty and puts the engine state back to its between-operations
        // values: in a reservation of its own, or, refused too, first thing in the next 2D packet.
        auto refuse = [&]() {
            EngineBltCommit(hal, 0);
            if (aperture)
                gpu->Shadow2040 &= ~APERTURE_WRITE_BIT;
            if (masked || aperture) {
                if (uint32_t* restore = EngineBltReserve(hal, RESTORE_DWORDS, CLASS_REGISTERS_ENGINEBLT)) {
                    EngineBltCommit(hal, WriteRestore(restore, gpu));
                } else {
                    EngineBltCommit(hal, 0);
                    if (gpu)
                        gpu->EngineRestoreDue = 1;
                }
            }
            return RE_NO_SPACE;
        };
        if (!start)
            return refuse();
        uint32_t* w = start;
        if (aperture) {
            gpu->Shadow2040 |= APERTURE_WRITE_BIT;
            *w++ = RENDER_TARGET_PAIR_HEADER;
            *w++ = gpu->Shadow2040;
            *w++ = gpu->Shadow2044;
        }
        *w++ = ENGINE2D_BRACKET_HEADER;
        *w++ = 0;
        uint32_t* const packet = w;
        *w++ = header;
        if (!WriteDestination(hal, target, packet, w++))
            return refuse();
        *w++ = pitchWord;
        if (!memoryForm) {
            *w++ = static_cast<uint32_t>(r.top) << 16 | static_cast<uint32_t>(r.left);
            *w++ = static_cast<uint32_t>(r.bottom - 1) << 16 | static_cast<uint32_t>(r.right - 1);
        }
        if (keyed)
            *w++ = key;
        *w++ = (static_cast<uint32_t>(r.top) + done) << 16 | static_cast<uint32_t>(r.left);
        *w++ = rows << 16 | (rowDwords * 32 / targetBpp);
        if (!memoryForm) {
            // Each row's whole dwords, then its last one to three bytes in one more dword, upper bytes 0.
            *w++ = rows * rowDwords;
            const uint32_t whole = rowBytes / 4, rest = rowBytes % 4;
            for (uint32_t y = 0; y < rows; ++y) {
                const uint8_t* row = inlineSource + uint64_t(done + y) * stride;
                std::memcpy(w, row, size_t{whole} * 4);
                w += whole;
                if (rest) {
                    uint32_t last = 0;
                    std::memcpy(&last, row + whole * 4, rest);
                    *w++ = last;
                }
            }
        } else {
            *w++ = rows + ENGINE2D_MEMORY_SOURCE;
            uint32_t* const sourceWord = w++;
            *sourceWord = memorySource | ADDRESS_NOT_LOCAL_ENGINEBLT;
            CMDBUF_ALLOCATION_REQUEST reference{};
            reference.Surface = source;
            reference.AllocationOffset = HalSurfaceAllocationOffset(source);
            reference.DriverId = PATCH_ADD_KIND_BITS;
            reference.Packet = packet;
            reference.PatchWord = sourceWord;
            if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX)
                return refuse();
            *w++ = ((source->Pitch & ~3u) << SOURCE_PITCH_SHIFT) + EngineBltBpp(source) * width / 32;
            memorySource += source->Pitch * rows;
        }
        *w++ = ENGINE2D_BRACKET_HEADER;
        *w++ = SavedValue1D24(hal);
        EngineBltCommit(hal, static_cast<uint32_t>(w - start));
        done += rows;
        // The aperture bit back to clear after each strip.
        if (aperture) {
            EmitSync3D(hal, SYNC_AFTER_APERTURE_ENGINEBLT);
            if (uint32_t* c = EngineBltReserve(hal, APERTURE_DWORDS_ENGINEBLT, CLASS_REGISTERS_ENGINEBLT)) {
                gpu->Shadow2040 &= ~APERTURE_WRITE_BIT;
                c[0] = RENDER_TARGET_PAIR_HEADER;
                c[1] = gpu->Shadow2040;
                c[2] = gpu->Shadow2044;
                EngineBltCommit(hal, APERTURE_DWORDS_ENGINEBLT);
            } else {
                EngineBltCommit(hal, 0);
                gpu->EngineRestoreDue = 1;
            }
        }
    }
    // 7. The write mask back to all bits.
    if (masked) {
        if (uint32_t* w = EngineBltReserve(hal, 2, CLASS_REGISTERS_ENGINEBLT)) {
            w[0] = RegisterPacketHeader(R_0028C0_WRITE_MASK, 1);
            w[1] = ALL_BITS_ENGINEBLT;
            EngineBltCommit(hal, 2);
        } else {
            EngineBltCommit(hal, 0);
            if (gpu)
                gpu->EngineRestoreDue = 1;
        }
    }
    return EngineCalls().EmitPipelineSync(hal, PIPELINE_SYNC_AFTER);
}
