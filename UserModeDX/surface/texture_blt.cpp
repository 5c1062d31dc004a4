// Texture copies and the CPU's access to both surfaces of a blit: HalTextureBlt (one level, same size: the
// engine's copy or a CPU copy with conversion), its twin BltByFormatClass, HalMipChainBlt (a whole chain level by
// level), CpuBlt, which maps both surfaces (directly, or through the 16 MB transfer buffer for surfaces the CPU
// cannot lock), and CpuCopyRect, which ends that access.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/surface/context_call_services.h"
#include "UserModeDX/surface/surface_blt.h"
#include "UserModeDX/surface/surface_resource.h"

namespace {

// This family takes the engine path in ChooseTexturePath before its pool, format and tile-size
// tests, provided the DS_CorvaneTiledTexEnable setting is on.
constexpr uint32_t kFamilyTiledTextures = 4;
constexpr uint32_t kAgpTexturesMemoryLimit = 0x8000000;
constexpr uint32_t kTextureSyncBeforeEngine = 5;
// ChooseTexturePath tests these bits on the two format values ORed together, so one such format on
// either side is enough to send the copy to the CPU.
constexpr uint32_t kBlockFormatBits = 0x30000;
constexpr uint32_t kKindSourceViaTiles = 0x80000000;
constexpr uint32_t kTextureKindTiledTexels = 0x400000;
constexpr uint32_t kTextureKindWritten = 0x81000000;
constexpr uint32_t kTextureFlag2FaceWritten = 0x4;
constexpr uint32_t kTextureBitsFormatBlt = 0x400000;
constexpr uint32_t kAppNoEngineWhole = 55;
constexpr uint32_t kPatchHighApp = 0x180;
constexpr uint32_t kLockWrite = 0x20, kLockRead = 0x10;
constexpr uint32_t kTransferBufferKind = 0x800;
constexpr uint32_t kTransferBufferFlags1 = 0x200000;
// Inclusive range of family indices for which EngineConvert will move data; outside it, a surface
// the CPU cannot lock has no way through CpuBlt.
constexpr uint32_t kEngineFamiliesFirst = 1, kEngineFamiliesLast = 2;
constexpr uint32_t kPatchRawMip = 7;
constexpr uint32_t kAppNoMipGrowthA = 351, kAppNoMipGrowthB = 352;
constexpr uint32_t kHeapTag = 0x307A5444; // "DTz0"

// A null context reads as no patch bits, so the application tests that follow it are never reached
// with a null pointer.
uint32_t TextureLowPatch(const HAL_CONTEXT* hal) {
    return hal ? hal->GamePatch[GAME_PATCH_2_LOW] : 0;
}
uint32_t TextureHighPatch(const HAL_CONTEXT* hal) {
    return hal ? hal->GamePatch[GAME_PATCH_2_HIGH] : 0;
}
// Without GPU information the result is 0, which lies below kEngineFamiliesFirst, so EngineConvert
// refuses instead of calling the engine.
uint32_t FamilyIndex(const HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    return gpu ? gpu->Head.FamilyIndex : 0;
}
// The test has a direction: alpha may be dropped into an X format, but not the reverse. A8R8G8B8
// to X8R8G8B8 is one class, while X8R8G8B8 to A8R8G8B8 is not, because the target's alpha would
// then come from undefined bits.
bool TextureSameFormatClass(uint32_t s, uint32_t d) {
    return s == d || (s == SURFACE_FORMAT_A1R5G5B5 && d == SURFACE_FORMAT_X1R5G5B5) ||
           (s == SURFACE_FORMAT_A4R4G4B4 && d == SURFACE_FORMAT_X4R4G4B4) ||
           (s == SURFACE_FORMAT_A8R8G8B8 && d == SURFACE_FORMAT_X8R8G8B8) ||
           (s == SURFACE_FORMAT_A8B8G8R8 && d == SURFACE_FORMAT_X8B8G8R8);
}
bool Layered(const HAL_SURFACE* s) {
    return (s->KindFlags & (SURFACE_KIND_VOLUME | SURFACE_KIND_CUBE)) != 0;
}
// The tile table is indexed by bytes per pixel, held to 1 to 16. A surface that records 0 bytes
// per pixel therefore uses the 1-byte entry and does not read the slot before the group.
uint32_t TileRowBytes(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    return SurfaceTileEntry(hal, HW_TILE_WIDTH_BYTES + std::min(std::max(s->BytesPerPixel, 1u), 16u));
}
uint32_t TileRows(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    return SurfaceTileEntry(hal, HW_TILE_ROWS + std::min(std::max(s->BytesPerPixel, 1u), 16u));
}
// Being short of one tile in either direction is enough. CpuBlt then sets neither engine flag for
// a lockable source, and ChooseTexturePath allows the engine only for simple surfaces.
bool BelowTileMinimum(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    return s->AlignedPitch < TileRowBytes(hal, s) || s->AlignedHeight < TileRows(hal, s);
}
// Both properties are needed to rule out direct access: a local surface without the flag can be
// locked, and so can a flagged surface in another pool.
bool IsDirectSurface(const HAL_SURFACE* s) {
    return !(s->Pool == SURFACE_POOL_LOCAL && (s->KindFlags & SURFACE_KIND_NOT_LOCKABLE));
}
RECT WholeRect(const HAL_SURFACE* s) {
    return RECT{0, 0, LONG(s->Width), LONG(s->Height)};
}
// Bytes of a surface's rectangle in whole tiles (the transfer buffer's share).
uint64_t TiledBytes(const HAL_CONTEXT* hal, const HAL_SURFACE* s) {
    // A volume's stored size already covers its slices, whereas the tile arithmetic below counts a
    // single image.
    if (s->KindFlags & SURFACE_KIND_VOLUME)
        return s->Size;
    const uint32_t bits = SurfaceFormatBitsPerPixel(s->Format);
    // Below 8 bits one pixel is added before the division so that an odd width at 4 bits keeps its
    // last half byte: 5 pixels give 6 * 4 / 8 = 3 bytes, where 5 * 4 / 8 would give 2.
    const uint64_t rowBytes = uint64_t(bits < 8 ? s->Width + 1 : s->Width) * std::max(bits, 1u) / 8;
    // The lower bound of 1 keeps a missing table entry from becoming a division by zero below.
    const uint64_t rows = std::max(TileRows(hal, s), 1u), rowTile = std::max(TileRowBytes(hal, s), 1u);
    const uint64_t tileBytes = std::max(SurfaceTileEntry(hal, HW_TILE_BYTES), 1u);
    // Both directions round up to whole tiles. With tiles of 64 bytes by 8 rows (512 bytes), a 100
    // x 20 surface at 32 bits has 400-byte rows, so it needs 3 tile rows of 7 tiles, or 10752
    // bytes, against 8000 bytes of pixels.
    return CeilDiv64(s->Height, rows) * tileBytes * CeilDiv64(rowBytes, rowTile);
}
// Moves pixels between the map's buffers and the surface the CPU cannot lock. The direction
// selects which half of the map is used: an upload takes the target's pointer and size, a download
// the source's.
uint32_t EngineConvert(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map, uint32_t direction) {
    const uint32_t family = FamilyIndex(hal);
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (family < kEngineFamiliesFirst || family > kEngineFamiliesLast || !ops || !ops->pfnEngineConvertBlt)
        return BLT_NOT_SUPPORTED;
    ENGINE_CONVERT_REQUEST convert{};
    convert.Temporary = map->TransferBuffer;
    const bool upload = direction == ENGINE_CONVERT_UPLOAD;
    convert.Buffer = upload ? map->TargetData : map->SourceData;
    // The tags are the first half of the temporary buffer, so they exist only when CpuBlt
    // allocated one. Without them the pointer is null and the transfer buffer alone carries the
    // data.
    convert.Tags = (map->Flags & CPU_BLT_MAP_OWNS_BUFFER) ? static_cast<uint8_t*>(map->TemporaryBuffer) : nullptr;
    convert.Size = upload ? map->TargetBytes : map->SourceBytes;
    // The bytes moved: the masked upload walks one tag per dword of them, the transfer copies them.
    convert.CountOrValue = convert.Size;
    convert.Flags = direction | (map->Flags & (CPU_BLT_MAP_ENGINE_WHOLE | CPU_BLT_MAP_ENGINE_32BPP));
    return ops->pfnEngineConvertBlt(hal, request, &convert);
}

// Application signatures recorded on a destination from its source's data.
constexpr uint32_t kPatchLowSignature = 0x1;
constexpr uint32_t kAppSignatureA = 275, kAppSignatureB = 276, kAppSignatureC = 263, kAppSignatureD = 264;
// Reads the first dwords of the source through CpuAddress, so it has to run while the source is
// still locked; EndCpuAccess calls it before the unlock for that reason.
void RecordSignatures(HAL_CONTEXT* hal, HAL_SURFACE* src, HAL_SURFACE* dst) {
    if (!hal || !src || !dst || !src->CpuAddress)
        return;
    const auto* data = static_cast<const uint32_t*>(src->CpuAddress);
    // The bit is cleared as well as set, so the destination reflects the latest source copied into
    // it and not an earlier match.
    auto setIf = [&](uint32_t bit, bool on) { dst->Flags3 = on ? dst->Flags3 | bit : dst->Flags3 & ~bit; };
    const bool dxt1 = src->Format == SURFACE_FORMAT_DXT1;
    if ((TextureLowPatch(hal) & kPatchLowSignature) && hal->ApplicationId == kAppSignatureA)
        setIf(0x1, dxt1 && src->Width == 256 && src->Height == 256 && data[0] == 0xFFFF0000 && data[1] == 0x55555555);
    // This test is inverted: the bit is set when the first dword is none of the three values.
    if ((TextureHighPatch(hal) & kPatchHighApp) && hal->ApplicationId == kAppSignatureB)
        setIf(0x4, !(data[0] == 0xFFFF || data[0] == 0x2104 || data[0] == 0x08412903));
    if (hal->ApplicationId == kAppSignatureC)
        setIf(0x8, dxt1 && src->Width == 64 && src->Height == 64 && (data[0] == 0x20 || data[0] == 0x002083EF));
    // Shares bit 0x8 with the test above. The two cannot overwrite each other, since a context has
    // a single application id.
    if (hal->ApplicationId == kAppSignatureD)
        setIf(0x8, dxt1 && src->Width == 64 && src->Height == 64 && data[0] == 0x942EA48F);
}

} // namespace

// Maps both sides of a blit. Size refusals happen before any lock and hand back a cleared map.
// Later transfer and allocation failures first call CpuCopyRect to give up what was already taken.
// After success the caller must end the access with CpuCopyRect or its buffer-keeping twin, which
// is also what uploads an indirect target.
uint32_t CpuBlt(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map) {
    if (!request || !map || !request->Target)
        return BLT_BAD_ARGUMENT;
    const bool fill = request->Flags && (request->Flags[BLT_FLAGS_MAIN] & BLT_FLAG_FILL);
    HAL_SURFACE* dst = request->Target;
    HAL_SURFACE* src = fill ? nullptr : request->Source;
    bool dstDirect = IsDirectSurface(dst);
    // A fill or a missing source counts as direct, so the target alone decides whether a transfer
    // is needed.
    const bool srcDirect = fill || !src || IsDirectSurface(src);
    bool wholeAllowed = true;
    // For this application the target is treated as not lockable and the engine modes are barred.
    // With a direct source no transfer buffer is then obtained, and the target pixels go to the
    // zeroed buffer allocated near the end.
    if ((TextureHighPatch(hal) & kPatchHighApp) && hal->ApplicationId == kAppNoEngineWhole) {
        dstDirect = false;
        wholeAllowed = false;
    }
    *map = CPU_BLT_MAP{};
    map->Flags = (srcDirect ? CPU_BLT_MAP_SOURCE_DIRECT : 0) | (dstDirect ? CPU_BLT_MAP_TARGET_DIRECT : 0) |
                 (fill ? CPU_BLT_MAP_FILL : 0);

    // Decide what the transfer buffer carries before anything is locked.
    if (!(srcDirect && dstDirect)) {
        // A source the CPU cannot lock has to be brought over in full by the engine, whatever the
        // rectangles are.
        if (!srcDirect)
            map->Flags |= CPU_BLT_MAP_ENGINE_WHOLE;
        const RECT sw = src ? WholeRect(src) : RECT{}, dw = WholeRect(dst);
        const RECT& sr = request->SourceRect ? *request->SourceRect : sw;
        const RECT& dr = request->TargetRect ? *request->TargetRect : dw;
        // The engine modes need surfaces of equal size, rectangles of equal size and at least one
        // full tile on both sides. Otherwise a direct source leaves both flags clear and the
        // target is written through the tagged temporary buffer.
        if (!(dst->KindFlags & SURFACE_KIND_VOLUME) && srcDirect && src && src->Width == dst->Width &&
            src->Height == dst->Height && !BelowTileMinimum(hal, src) && !BelowTileMinimum(hal, dst) &&
            sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top) {
            // Whole mode is limited to a rectangle covering the full target, because the upload
            // replaces everything and would otherwise overwrite pixels outside the rectangle.
            if (dr.left == 0 && dr.top == 0 && uint64_t(dr.right) == dst->Width && uint64_t(dr.bottom) == dst->Height)
                map->Flags |= CPU_BLT_MAP_ENGINE_WHOLE;
            if (src->BitsPerPixel == 32 && dst->BitsPerPixel == 32 &&
                !((src->KindFlags | dst->KindFlags) & kTextureKindTiledTexels)) {
                // In this mode the byte counts describe just the rectangle, 4 bytes a pixel: 256 x
                // 128 pixels give 131072 bytes. The product is formed in 64 bits and capped at
                // UINT32_MAX, so an enormous rectangle stays large enough to fail the size check
                // below and cannot wrap to a small number.
                map->Flags |= CPU_BLT_MAP_ENGINE_32BPP;
                map->SourceBytes = map->TargetBytes = uint32_t(
                    std::min<uint64_t>(uint64_t(dr.right - dr.left) * uint64_t(dr.bottom - dr.top) * 4, UINT32_MAX));
            }
        }
        // Comes after the modes are chosen and before the size checks, so the byte counts are then
        // recomputed from whole tiles instead of the 32-bit rectangle.
        if (!wholeAllowed)
            map->Flags &= ~(CPU_BLT_MAP_ENGINE_WHOLE | CPU_BLT_MAP_ENGINE_32BPP);
        if ((map->Flags & CPU_BLT_MAP_ENGINE_32BPP) &&
            (map->SourceBytes > CPU_BLT_TRANSFER_BYTES ||
             uint64_t(sr.right - sr.left) * (sr.bottom - sr.top) * 4 > CPU_BLT_TRANSFER_BYTES)) {
            *map = CPU_BLT_MAP{};
            return BLT_NOT_SUPPORTED; // larger than the transfer buffer: the caller's other route
        }
        if (!(map->Flags & CPU_BLT_MAP_ENGINE_32BPP)) {
            const uint64_t srcBytes = src ? TiledBytes(hal, src) : 0, dstBytes = TiledBytes(hal, dst);
            if ((map->Flags & CPU_BLT_MAP_ENGINE_WHOLE) &&
                (srcBytes > CPU_BLT_TRANSFER_BYTES || dstBytes > CPU_BLT_TRANSFER_BYTES)) {
                *map = CPU_BLT_MAP{};
                return BLT_NOT_SUPPORTED; // larger than the transfer buffer: the caller's other route
            }
            // The temporary buffer is allocated as twice TargetBytes in 32 bits. Half of
            // UINT32_MAX is 0x7FFFFFFF, which doubles to 0xFFFFFFFE and still fits; one byte more
            // would double to 0.
            if (srcBytes > UINT32_MAX / 2 || dstBytes > UINT32_MAX / 2) {
                *map = CPU_BLT_MAP{};
                return BLT_NOT_SUPPORTED;
            }
            map->SourceBytes = uint32_t(srcBytes);
            map->TargetBytes = uint32_t(dstBytes);
        }
    }

    uint32_t result = BLT_OK;
    // The address is taken after the lock, and a direct side goes straight into the map with no
    // copy in between.
    if (dstDirect) {
        result = LockSurfaceAllocation(hal, dst, kLockWrite);
        map->TargetData = static_cast<uint8_t*>(dst->CpuAddress);
    }
    if (srcDirect && src && !fill) {
        result = LockSurfaceAllocation(hal, src, kLockRead);
        map->SourceData = static_cast<uint8_t*>(src->CpuAddress);
    }
    // With both sides mapped directly, neither the transfer buffer nor the temporary buffer is
    // needed.
    if (srcDirect && dstDirect)
        return result;

    if (map->Flags & (CPU_BLT_MAP_ENGINE_WHOLE | CPU_BLT_MAP_ENGINE_32BPP)) {
        RESOURCE_ENGINE* engine = hal ? hal->ResourceEngine : nullptr;
        // The transfer buffer is created on first need and kept in the resource engine, so later
        // blits of the context reuse it. L8 stores one byte per texel, which makes a texture of
        // one row exactly CPU_BLT_TRANSFER_BYTES long.
        if (engine && !engine->CpuBltScratch) {
            HAL_SURFACE* buffer = nullptr;
            SURFACE_CREATE_INFO info{};
            info.Pool = SURFACE_POOL_NONLOCAL;
            info.Width = CPU_BLT_TRANSFER_BYTES;
            info.Height = 1;
            info.Depth = 1;
            info.MipLevels = 1;
            info.Format = SURFACE_FORMAT_L8;
            info.KindFlags = kTransferBufferKind;
            info.FlagWord2 = kTransferBufferFlags1;
            info.ppSurface = &buffer;
            const uint32_t created = CreateHalResource(hal, &info);
            engine->CpuBltScratch = created == BLT_OK ? buffer : nullptr;
            // A failed creation is fatal only when the source depends on the buffer. With a direct
            // source the map goes on without it and the target falls back to the zeroed buffer
            // below.
            if (created != BLT_OK && !srcDirect) {
                CpuCopyRect(hal, request, map);
                return created;
            }
        }
        map->TransferBuffer = engine ? engine->CpuBltScratch : nullptr;
    }
    if (!srcDirect) {
        const uint32_t flags = map->Flags;
        map->Flags |= CPU_BLT_MAP_TARGET_DIRECT;
        // The download has to come before the lock: the engine fills the transfer buffer first,
        // and the CPU reads it afterwards.
        const uint32_t brought = EngineConvert(hal, request, map, ENGINE_CONVERT_DOWNLOAD);
        map->Flags = flags;
        if (brought != BLT_OK) {
            CpuCopyRect(hal, request, map);
            return brought;
        }
        // The modes described the download, which is finished. If the target is indirect too, its
        // later upload must not inherit them, since its pixels will sit in the tagged temporary
        // buffer and not in the transfer buffer.
        map->Flags &= ~(CPU_BLT_MAP_ENGINE_WHOLE | CPU_BLT_MAP_ENGINE_32BPP | CPU_BLT_MAP_OWNS_BUFFER);
    }
    if (map->TransferBuffer) {
        void* address = nullptr;
        uint32_t done = 0;
        SURFACE_LOCK_REQUEST lock{};
        lock.Surface = map->TransferBuffer;
        lock.Done = &done;
        lock.Data = &address;
        const uint32_t locked = HalLock(hal, &lock);
        if (locked != BLT_OK) {
            // The buffer was not locked, so it leaves the map before the cleanup; otherwise
            // EndCpuAccess would unlock it.
            map->TransferBuffer = nullptr;
            CpuCopyRect(hal, request, map);
            return locked;
        }
        // There is one transfer buffer, and an indirect source has first claim on it because its
        // pixels are already there. An indirect target gets it only when the source is direct.
        if (!srcDirect)
            map->SourceData = static_cast<uint8_t*>(address);
        else if (!dstDirect)
            map->TargetData = static_cast<uint8_t*>(address);
    }
    if (!dstDirect && !map->TargetData) {
        BUFFER_HOLDER holder{};
        // One block holds two halves of TargetBytes: tags first, then pixels. For 0x1000 target
        // bytes, 0x2000 are allocated and the pixels begin at offset 0x1000. The zeroed tags mean
        // that nothing counts as written until the copy marks it.
        if (AllocZeroedBuffer(map->TargetBytes * 2, kHeapTag, &holder) != BLT_OK || !holder.Block) {
            CpuCopyRect(hal, request, map);
            return BLT_NO_MEMORY;
        }
        map->TemporaryBuffer = holder.Block;
        map->Flags |= CPU_BLT_MAP_OWNS_BUFFER;
        // TargetData points into the middle of the block, so TemporaryBuffer must be kept as the
        // pointer to free.
        map->TargetData = static_cast<uint8_t*>(holder.Block) + map->TargetBytes;
    }
    return result;
}

namespace {

// Ends the processor's access. keepBuffers: no signatures are recorded, the transfer buffer stays in the map
// and the temporary buffer stays the map's (its owner frees it).
uint32_t EndCpuAccess(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map, bool keepBuffers) {
    if (!request || !map)
        return BLT_BAD_ARGUMENT;
    // The roles come from the flags CpuBlt stored and are not worked out again, so the unlocks
    // match the locks even if a surface's properties changed in between.
    const bool fill = (map->Flags & CPU_BLT_MAP_FILL) != 0;
    HAL_SURFACE* dst = request->Target;
    HAL_SURFACE* src = fill ? nullptr : request->Source;
    const bool srcDirect = (map->Flags & CPU_BLT_MAP_SOURCE_DIRECT) != 0;
    const bool dstDirect = (map->Flags & CPU_BLT_MAP_TARGET_DIRECT) != 0;
    uint32_t result = BLT_OK;
    if (dstDirect) {
        // With the keep-locked flag in the map, the target's lock outlives this call and its
        // release is left to whoever set the flag.
        if (!(map->Flags & CPU_BLT_MAP_KEEP_LOCKED) && dst)
            result = UnlockSurfaceAllocation(hal, dst);
    } else if (srcDirect && !keepBuffers) {
        // Must stay ahead of the source's unlock below, because the signature test reads the
        // source's pixels.
        RecordSignatures(hal, src, dst);
    }
    if (srcDirect && src)
        result = UnlockSurfaceAllocation(hal, src);
    if (srcDirect && dstDirect)
        return result;
    // The CPU's access to the transfer buffer ends before the upload, so the engine reads finished
    // data.
    if (map->TransferBuffer) {
        SURFACE_UNLOCK_REQUEST unlock{map->TransferBuffer, 0, nullptr};
        result = HalUnlock(hal, &unlock);
        // Only the map's pointer is dropped; the surface itself stays with the resource engine for
        // the next blit. After an indirect source the buffer holds source pixels, and without the
        // pointer the upload below works from the tagged temporary buffer.
        if (!srcDirect && !keepBuffers)
            map->TransferBuffer = nullptr;
    }
    // An indirect target receives its pixels here, not during the copy. When CpuBlt calls this
    // after a failure, such a target has no TargetData yet, so nothing is uploaded.
    if (!dstDirect && map->TargetData) {
        const uint32_t flags = map->Flags;
        map->Flags |= CPU_BLT_MAP_SOURCE_DIRECT;
        result = EngineConvert(hal, request, map, ENGINE_CONVERT_UPLOAD);
        map->Flags = flags;
    }
    // Freed after the upload, which reads both the tags and the pixels from this block. TargetData
    // points inside the block and is cleared with it, so a second call neither uploads nor frees
    // again.
    if ((map->Flags & CPU_BLT_MAP_OWNS_BUFFER) && map->TemporaryBuffer && !keepBuffers) {
        FreeZeroedBuffer(map->TemporaryBuffer);
        map->TemporaryBuffer = nullptr;
        map->TargetData = nullptr;
    }
    return result;
}

} // namespace

uint32_t CpuCopyRect(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map) {
    return EndCpuAccess(hal, request, map, false);
}

// The unlocks and the upload run as in CpuCopyRect. The caller must afterwards free the temporary
// buffer if the map owns one.
uint32_t CpuCopyRectKeepingBuffers(HAL_CONTEXT* hal, BLT_REQUEST* request, CPU_BLT_MAP* map) {
    return EndCpuAccess(hal, request, map, true);
}

namespace {

enum class TexturePath { Cpu, Engine };

// The tests run in order and the first match decides, so moving one changes the route of surfaces
// that meet several. Whatever no test claims goes to the CPU.
TexturePath ChooseTexturePath(HAL_CONTEXT* hal, const HAL_SURFACE* src, const HAL_SURFACE* dst, uint32_t f2,
                              bool formatClass) {
    // A target with several levels goes to the CPU, except when the format-class variant runs on a
    // shared context.
    const bool multiLevel = dst->LevelCount > 1 && !(formatClass && hal && hal->Kind == HAL_CONTEXT_KIND_SHARED);
    if (multiLevel || SurfaceSetting(hal, DS_VKTDW_SWTextureUpload))
        return TexturePath::Cpu;
    if (FamilyIndex(hal) == kFamilyTiledTextures && SurfaceSetting(hal, DS_CorvaneTiledTexEnable))
        return TexturePath::Engine;
    const bool copyBuffer = dst->Pool == SURFACE_POOL_SYSTEM && (dst->KindFlags & SURFACE_KIND_LEVEL_COPY_BUFFERS);
    if (UmdChipTraits(SurfaceChipType(hal)).EngineDoesEveryCopy) {
        // Even on chips whose engine does every copy, a system-memory copy buffer is written by
        // the CPU.
        if (copyBuffer || (f2 & BLT_FLAG2_COPY_BUFFER))
            return TexturePath::Cpu;
        return TexturePath::Engine;
    }
    if (dst->Pool == SURFACE_POOL_NONLOCAL || dst->Pool == SURFACE_POOL_SYSTEM || (f2 & BLT_FLAG2_COPY_BUFFER))
        return TexturePath::Cpu;
    if (((src->Format | dst->Format) & kBlockFormatBits) || SurfaceFormatBitsPerPixel(src->Format) < 16 ||
        SurfaceFormatBitsPerPixel(dst->Format) < 16)
        return TexturePath::Cpu;
    // Surfaces smaller than a tile may use the engine only if neither is a volume or cube and they
    // have single levels. The target's level count is checked just for the format-class variant,
    // because for the other one a target with several levels has already returned above.
    if (BelowTileMinimum(hal, src) || BelowTileMinimum(hal, dst)) {
        const bool singleLevel = formatClass ? src->LevelCount <= 1 && dst->LevelCount <= 1 : src->LevelCount <= 1;
        return !Layered(src) && !Layered(dst) && singleLevel ? TexturePath::Engine : TexturePath::Cpu;
    }
    if (TextureSameFormatClass(src->Format, dst->Format))
        return TexturePath::Engine;
    // One of the few conversions left to the engine. As the formats differ in class, TextureCopy
    // sends it through pfnBltThroughTemp and not the straight blit.
    if (src->Format == SURFACE_FORMAT_YUY2 &&
        (dst->Format == SURFACE_FORMAT_A8R8G8B8 || dst->Format == SURFACE_FORMAT_X8R8G8B8 ||
         dst->Format == SURFACE_FORMAT_R5G6B5))
        return TexturePath::Engine;
    return TexturePath::Cpu;
}

void DescribeForCopy(const HAL_CONTEXT* hal, HAL_SURFACE* s, bool tiledTarget, SURFACE_MEM_DESC* d) {
    DescribeSurfaceMemory(s, d);
    const bool plain = (s->Bits & kTextureBitsFormatBlt) != 0;
    // A plain surface is described by its real size and pitch. Others use the larger of the
    // aligned and real sizes, so an alignment that was never filled in cannot shrink the image.
    d->Width = plain ? s->Width : std::max(s->AlignedWidth, s->Width);
    d->Height = plain ? s->Height : std::max(s->AlignedHeight, s->Height);
    // For block formats this is the bytes of one texel row, not of a row of blocks: a DXT1 surface
    // 64 wide gives 4 * 64 / 8 = 32, while its 16 blocks of 8 bytes take 128.
    if (IsBlockSurfaceFormat(s->Format))
        d->Pitch = SurfaceFormatBitsPerPixel(s->Format) * s->Width / 8;
    else
        d->Pitch = plain ? s->Pitch : s->AlignedPitch;
    // A nonzero tile size marks the image as tiled for the copy; 0 describes a linear one.
    d->Extra = tiledTarget ? SurfaceTileEntry(hal, HW_TILE_BYTES) : 0;
}

uint32_t TextureCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, bool formatClass) {
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    if (!src || !dst || !request->Flags)
        return BLT_BAD_ARGUMENT;
    const uint32_t F = request->Flags[BLT_FLAGS_MAIN], F2 = request->Flags[BLT_FLAGS_SECOND];
    // The level is found by following NextLevel from the first level of the face, so a TargetLevel
    // of 2 takes two steps. A chain that ends sooner is refused while the request is still
    // unchanged.
    if (request->TargetLevel) {
        HAL_SURFACE* level = dst->FaceFirst ? dst->FaceFirst : dst;
        for (uint32_t i = 0; i < request->TargetLevel && level; ++i)
            level = level->NextLevel;
        if (!level)
            return BLT_BAD_ARGUMENT;
        dst = level;
    }
    // From here on the request is pointed at locals of this function: rectangles, boxes and flag
    // words. Every later return goes through done, which puts the caller's values back before
    // those locals disappear.
    const BLT_REQUEST saved = *request;
    request->Target = dst;
    auto done = [&](uint32_t code) {
        *request = saved;
        return code;
    };
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if ((src->KindFlags & SURFACE_KIND_VOLUME) && (dst->KindFlags & SURFACE_KIND_VOLUME)) {
        // Volumes take a box of six values: the four of a RECT, then the depth range. A 64 x 32
        // volume of depth 8 gives 0, 0, 64, 32, 0, 8, and a depth of 0 counts as 1.
        int32_t sb[6] = {0, 0, int32_t(src->Width), int32_t(src->Height), 0, int32_t(std::max(src->Depth, 1u))};
        int32_t db[6] = {0, 0, int32_t(dst->Width), int32_t(dst->Height), 0, int32_t(std::max(dst->Depth, 1u))};
        if (!request->SourceRect)
            request->SourceRect = reinterpret_cast<const RECT*>(sb);
        if (!request->TargetRect)
            request->TargetRect = reinterpret_cast<const RECT*>(db);
        return done(ops && ops->pfnCopyConvert ? ops->pfnCopyConvert(hal, request) : BLT_NOT_SUPPORTED);
    }
    const RECT srcWhole = WholeRect(src), dstWhole = WholeRect(dst);
    if (!request->SourceRect)
        request->SourceRect = &srcWhole;
    if (!request->TargetRect)
        request->TargetRect = &dstWhole;
    const bool intoCopyBuffer =
        (dst->Pool == SURFACE_POOL_SYSTEM && (dst->KindFlags & SURFACE_KIND_LEVEL_COPY_BUFFERS)) ||
        (F2 & BLT_FLAG2_COPY_BUFFER);
    // Writing the surface itself makes its copy buffer out of date, so it is marked invalid before
    // either path runs. A copy that goes into the copy buffer leaves the mark alone.
    if (!intoCopyBuffer)
        dst->CopyBufferValid = 0;
    const RECT& sr = *request->SourceRect;
    const RECT& dr = *request->TargetRect;
    const bool same = TextureSameFormatClass(src->Format, dst->Format);
    const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;

    if (ChooseTexturePath(hal, src, dst, F2, formatClass) == TexturePath::Engine) {
        const bool keepsClass = (F & BLT_FLAG_FORMAT_CLASS) != 0;
        // The engine gets fresh flag words. The caller's main flags are reduced to the
        // format-class bit, and the second word is passed on only together with it.
        uint32_t engineFlags[BLT_FLAGS_WORDS] = {keepsClass ? BLT_FLAG_FORMAT_CLASS | BLT_FLAG_ROP : BLT_FLAG_ROP,
                                                 keepsClass ? F2 : 0, BLT_ROP_SOURCE_COPY, 0, 0};
        request->Flags = engineFlags;
        SurfaceContextCalls().EmitSync(hal, kTextureSyncBeforeEngine);
        uint32_t result;
        // A straight copy needs both a matching format class and equal sizes; any scaling or
        // conversion takes the other branch.
        if (same && sameSize) {
            // Surfaces carrying this bit get FormatBltEx before the copy and FormatBlt after it.
            // The two loops have to stay paired around the blit, source first in both.
            for (HAL_SURFACE* s : {src, dst})
                if (s->Bits & kTextureBitsFormatBlt)
                    ResourceCalls().FormatBltEx(hal, s);
            result = src->Pool == SURFACE_POOL_LOCAL
                         ? (ops && ops->pfnTransferSlow ? ops->pfnTransferSlow(hal, request) : BLT_NOT_SUPPORTED)
                         : (ops && ops->pfnBlt ? ops->pfnBlt(hal, request) : BLT_NOT_SUPPORTED);
            if (src->Pool != SURFACE_POOL_LOCAL && (src->KindFlags & kKindSourceViaTiles))
                result = BLT_OK;
            for (HAL_SURFACE* s : {src, dst})
                if (s->Bits & kTextureBitsFormatBlt)
                    ResourceCalls().FormatBlt(hal, s);
            if (hal && hal->ResourceEngine)
                SetSurfaceBit(hal->ResourceEngine, dst->SurfaceId);
        } else {
            // Request->Flags already points at this array, so the added bit reaches the engine
            // without setting the pointer again.
            engineFlags[BLT_FLAGS_MAIN] |= BLT_FLAG_GENERAL_COPY;
            result = ops && ops->pfnBltThroughTemp ? ops->pfnBltThroughTemp(hal, request) : BLT_NOT_SUPPORTED;
        }
        return done(result);
    }

    // CPU path: both images described for the copy dispatcher.
    SURFACE_MEM_DESC from{}, to{};
    DescribeForCopy(hal, src, (src->KindFlags & kKindSourceViaTiles) != 0, &from);
    DescribeForCopy(hal, dst, (dst->KindFlags & SURFACE_KIND_TILED) != 0, &to);
    CPU_BLT_MAP map{};
    const uint32_t mapped = CpuBlt(hal, request, &map);
    if (mapped != BLT_OK)
        return done(mapped);
    // A local source may have come through the transfer buffer, so the request must point at the
    // mapped pixels instead of the memory the caller named.
    if (src->Pool == SURFACE_POOL_LOCAL)
        request->SourceMemory = map.SourceData;
    // The addresses can be filled in only now, since mapping decides whether they lie in the
    // surface, the transfer buffer or the temporary buffer.
    from.Address = map.SourceData;
    // When the copy buffer is the destination it replaces the mapped address; a target that has
    // none falls back to the mapping.
    to.Address = intoCopyBuffer && dst->CopyBuffer ? static_cast<uint8_t*>(dst->CopyBuffer) : map.TargetData;
    if (dst->Pool == SURFACE_POOL_LOCAL && !(F2 & BLT_FLAG2_COPY_BUFFER))
        to.SecondAddress = static_cast<uint8_t*>(dst->CopyBuffer);
    // CPU_RECT holds a position and a size where RECT holds edges: 8, 4, 24, 12 becomes 8, 4, 16,
    // 8.
    CPU_RECT a{sr.left, sr.top, sr.right - sr.left, sr.bottom - sr.top};
    CPU_RECT b{dr.left, dr.top, dr.right - dr.left, dr.bottom - dr.top};
    // The temporary buffer's start is the tag half, and it is null when the target was mapped some
    // other way.
    const uint32_t copied = CopyRect(hal, &from, &a, &to, &b, static_cast<uint8_t*>(map.TemporaryBuffer),
                                     (F & BLT_FLAG_FORMAT_CLASS) ? F2 : 0);
    // Runs whether or not the copy succeeded, and before done: the unlock and upload need
    // request->Target to be the level that was mapped, and done puts back the caller's target.
    CpuCopyRect(hal, request, &map);
    return done(copied);
}

} // namespace

uint32_t HalTextureBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return request ? TextureCopy(hal, request, false) : BLT_BAD_ARGUMENT;
}

// Differs from HalTextureBlt only in the choice of path: a target with several levels may reach
// the engine on a shared context, and small surfaces have the target's level count checked.
uint32_t BltByFormatClass(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return request ? TextureCopy(hal, request, true) : BLT_BAD_ARGUMENT;
}

namespace {

// The texture signatures that ask for non-local texturing (chips of type 9 with little memory).
void RecognizeAgpTextures(HAL_CONTEXT* hal, const HAL_SURFACE* src) {
    // The setting must still be 0, so an explicit value is respected and the search ends after the
    // first match. The 1024 x 1024 size test also comes before the reads, and such a DXT1 or DXT3
    // image reaches far beyond the highest offset compared, 0x208.
    const HW_GPU_INFO* gpu = SurfaceGpu(hal);
    if (!gpu || !UmdChipTraits(gpu->Head.ChipType).AgpTextureUploads ||
        gpu->Head.MemorySize > kAgpTexturesMemoryLimit || !hal->Settings || hal->Settings[DS_VKTDW_AgpTexturing] != 0 ||
        !src->CpuAddress || src->Width != 1024 || src->Height != 1024)
        return;
    const auto* words = static_cast<const uint32_t*>(src->CpuAddress);
    bool known = false;
    if (src->Format == SURFACE_FORMAT_DXT1)
        known = words[0] == 0x52AA7BCE && words[5] == 0x2A0A2FB5 && words[29] == 0x0BABFDFD && words[45] == 0x42424242;
    else if (src->Format == SURFACE_FORMAT_DXT3)
        known = words[0x1A8 / 4] == 0x40E47BAF && words[0x1C8 / 4] == 0x204250A2 && words[0x1EC / 4] == 0xBDADAA00 &&
                words[0x208 / 4] == 0x73AE7BCF;
    if (known)
        hal->Settings[DS_VKTDW_AgpTexturing] = 1;
}

// Accepts null so that the chain walk can step past the end of the shorter chain.
HAL_SURFACE* NextLevel(HAL_SURFACE* s) {
    return s ? s->NextLevel : nullptr;
}

} // namespace

namespace {

// ---- raw level copies through the engine's 3D blit

constexpr uint32_t kRawFormatBlocks = 0xFF10AE, kRawFormat8 = 0x805F, kRawFormat64 = 0x406D;
constexpr uint32_t kKindRawTemporary = 0x80000022;

// The raw format a level is copied as, by its bits per pixel, and its size in that format.
struct RawView {
    // Width and Height count elements of the raw format, which for formats below 16 bits each
    // cover several texels.
    uint32_t Format, Width, Height;
};
bool RawViewOf(const HAL_SURFACE* s, RawView* view) {
    const uint32_t w = s->AlignedWidth, h = s->AlignedHeight;
    switch (SurfaceFormatBitsPerPixel(s->Format)) {
        case 1:
            *view = {kRawFormatBlocks, w / 16, h / 16};
            return true;
        // One element per 4 x 4 block: an aligned level of 256 x 128 texels becomes 64 x 32
        // elements, each standing for 16 texels of 4 bits, or 8 bytes.
        case 4:
            *view = {kRawFormatBlocks, w / 4, h / 4};
            return true;
        // One element covers 8 x 2 texels of one byte, 16 bytes in all, the size of a pixel in the
        // 128-bit case that shares this format. A 256 x 128 level gives 32 x 64 elements, or 32768
        // bytes, which is its full size.
        case 8:
            *view = {kRawFormat8, w / 8, h / 2};
            return true;
        case 16:
            *view = {SURFACE_FORMAT_R5G6B5, s->Width, s->Height};
            return true;
        case 32:
            *view = {SURFACE_FORMAT_A8R8G8B8, s->Width, s->Height};
            return true;
        case 64:
            *view = {kRawFormat64, s->Width, s->Height};
            return true;
        case 128:
            *view = {kRawFormat8, s->Width, s->Height};
            return true;
        // A bit count without a raw equivalent makes CopyLevelRaw report that it is not supported,
        // with both surfaces unchanged.
        default:
            return false;
    }
}

// One level copied bit for bit by the 3D blit: a source outside video memory goes through a temporary local
// texture first; both surfaces take their raw format and size for the call only.
uint32_t CopyLevelRaw(HAL_CONTEXT* hal, BLT_REQUEST* levelRequest) {
    const RESOURCE_ENGINE_OPS* ops = SurfaceEngineOps(hal);
    if (!ops || !ops->pfnBlt3D)
        return BLT_NOT_SUPPORTED;
    HAL_SURFACE* from = levelRequest->Source;
    HAL_SURFACE* into = levelRequest->Target;
    HAL_SURFACE* temporary = nullptr;
    // The temporary takes the source's size, format and owner, so uploading into it needs no
    // conversion and the 3D blit can read it in place of the source.
    if (!IsVideoPool(from->Pool)) {
        SURFACE_CREATE_INFO info{};
        info.Pool = SURFACE_POOL_LOCAL;
        info.Width = from->Width;
        info.Height = from->Height;
        info.Depth = 1;
        info.MipLevels = 1;
        info.Format = from->Format;
        info.PixelFormat = &from->PixelFormat;
        info.OwnerId = from->OwnerId;
        info.KindFlags = kKindRawTemporary;
        info.ppSurface = &temporary;
        if (CreateHalResource(hal, &info) != SURFACE_OK || !temporary)
            return BLT_NO_MEMORY;
        uint32_t flags[BLT_FLAGS_WORDS] = {BLT_FLAG_MIP_CHAIN};
        BLT_REQUEST upload{};
        upload.Source = from;
        upload.Target = temporary;
        upload.SourceMemory = from->CpuAddress;
        upload.Flags = flags;
        HalBlt(hal, &upload);
        levelRequest->Source = temporary;
    }
    HAL_SURFACE* surfaces[] = {levelRequest->Source, into};
    RawView views[2];
    uint32_t result = BLT_NOT_SUPPORTED;
    // Both views are worked out before either surface is altered, so a refusal for one leaves
    // nothing to restore on the other.
    if (RawViewOf(surfaces[0], &views[0]) && RawViewOf(surfaces[1], &views[1])) {
        RawView saved[2];
        for (int i = 0; i < 2; ++i) {
            HAL_SURFACE* s = surfaces[i];
            // The surfaces are live objects that other code uses, so their real format and size
            // are kept here and put back straight after the blit, whatever it returned.
            saved[i] = {s->Format, s->Width, s->Height};
            s->Format = views[i].Format;
            s->Width = views[i].Width;
            s->Height = views[i].Height;
        }
        result = ops->pfnBlt3D(hal, levelRequest);
        for (int i = 0; i < 2; ++i) {
            surfaces[i]->Format = saved[i].Format;
            surfaces[i]->Width = saved[i].Width;
            surfaces[i]->Height = saved[i].Height;
        }
    }
    // Released only after the blit and the restore above. The request gets its original source
    // back, so the caller never sees a pointer to the destroyed temporary.
    if (temporary) {
        RESOURCE_RELEASE_REQUEST release{temporary, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(hal, &release);
        levelRequest->Source = from;
    }
    return result;
}

// The mip-chain walk; each level is copied by HalTextureBlt, or by BltByFormatClass for the twin.
uint32_t MipChainCopy(HAL_CONTEXT* hal, BLT_REQUEST* request, bool byFormatClass) {
    if (!request)
        return BLT_BAD_ARGUMENT;
    HAL_SURFACE* src = request->Source;
    HAL_SURFACE* dst = request->Target;
    if (src)
        RecognizeAgpTextures(hal, src);
    if (!src)
        return BLT_NO_CONVERTER;
    if (!dst)
        return BLT_NOT_SUPPORTED;
    const BLT_REQUEST saved = *request;
    // A count of 0 is raised to 1 in the surface itself, because the walk below would otherwise
    // copy nothing.
    src->LevelCount = std::max(src->LevelCount, 1u);
    dst->LevelCount = std::max(dst->LevelCount, 1u);
    // Working copies, because they are halved for each level while the caller's rectangles must
    // stay as they were.
    RECT sr = request->SourceRect ? *request->SourceRect : WholeRect(src);
    RECT dr = request->TargetRect ? *request->TargetRect : WholeRect(dst);
    uint32_t walk = src->LevelCount;
    // A source with more levels than the target gives up its largest ones: with 10 against 7, the
    // first three are passed over and source level 3 lands in target level 0.
    uint32_t skip = src->LevelCount > dst->LevelCount ? src->LevelCount - dst->LevelCount : 0;
    HAL_SURFACE* from = src;
    HAL_SURFACE* into = dst->FaceFirst ? dst->FaceFirst : dst;
    // With automatic mips a single pair of levels is copied, the first of equal width. A 256-wide
    // source against a 64-wide target moves the source on two levels. A chain that ends without a
    // match is refused.
    if ((src->KindFlags | dst->KindFlags) & SURFACE_KIND_AUTO_MIPS) {
        while (from && into && from->Width != into->Width) {
            if (from->Width > into->Width)
                from = NextLevel(from);
            else
                into = NextLevel(into);
        }
        if (!from || !into) {
            *request = saved;
            return BLT_BAD_ARGUMENT;
        }
        walk = 1;
        skip = 0;
    }
    const bool grow =
        !TestGamePatchFlags(hal, 0, 0x180, kAppNoMipGrowthA) && !TestGamePatchFlags(hal, 0, 0x180, kAppNoMipGrowthB);
    // Raw mode: identical chains of a listed application are copied bit for bit by the engine's 3D blit.
    const uint32_t F = request->Flags ? request->Flags[BLT_FLAGS_MAIN] : 0;
    // The chains must agree in format, size and level count, since a bitwise copy can neither
    // convert nor scale.
    const bool raw = (F & BLT_FLAG_VOLUME_LEVEL_COPY) && LookupPatchFlags(kPatchRawMip) != 0 &&
                     src->Format == dst->Format && src->Width == dst->Width && src->Height == dst->Height &&
                     src->LevelCount == dst->LevelCount;
    // The per-level copy refuses a request without flag words, so a caller that gave none gets an
    // array of zeros instead.
    uint32_t copyFlags[BLT_FLAGS_WORDS] = {};
    if (request->Flags)
        std::copy(request->Flags, request->Flags + BLT_FLAGS_WORDS, copyFlags);
    uint32_t result = BLT_OK;
    for (uint32_t level = 0; level < walk && from; ++level) {
        if (skip) {
            --skip;
        } else if (into) {
            HAL_SURFACE* head = dst->FaceFirst ? dst->FaceFirst : dst;
            head->Flags2 |= kTextureFlag2FaceWritten;
            // Growth is applied to copies, so it is one texel per level and does not build up as
            // sr and dr are halved.
            RECT a = sr, b = dr;
            // Each edge moves out by one texel where the level has room: 10 to 20 becomes 9 to 21,
            // while 0 to 256 on a 256-wide level stays. A right or bottom edge of 2 or less is not
            // moved.
            if (grow) {
                for (RECT* r : {&a, &b}) {
                    const HAL_SURFACE* s = r == &a ? from : into;
                    if (r->left > 0)
                        --r->left;
                    if (r->top > 0)
                        --r->top;
                    if (r->right > 2 && uint64_t(r->right) < s->Width)
                        ++r->right;
                    if (r->bottom > 2 && uint64_t(r->bottom) < s->Height)
                        ++r->bottom;
                }
            }
            // The grown rectangles must still lie inside their levels.
            auto inside = [](const RECT& r, const HAL_SURFACE* s) {
                return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
                       uint64_t(r.right) <= s->Width && uint64_t(r.bottom) <= s->Height;
            };
            // The walk stops at the first bad rectangle. Levels already copied stay copied, and
            // the request is still restored below.
            if (!inside(a, from) || !inside(b, into)) {
                result = BLT_BAD_ARGUMENT;
                break;
            }
            BLT_REQUEST levelRequest = saved;
            levelRequest.Source = from;
            levelRequest.Target = into;
            levelRequest.SourceRect = &a;
            levelRequest.TargetRect = &b;
            levelRequest.SourceMemory = from->CpuAddress;
            // The target is already the wanted level; a leftover index would make the per-level
            // copy walk down the chain a second time.
            levelRequest.TargetLevel = 0;
            levelRequest.Flags = copyFlags;
            // Each level's own outcome is not reported.
            if (raw)
                CopyLevelRaw(hal, &levelRequest);
            else if (byFormatClass)
                BltByFormatClass(hal, &levelRequest);
            else
                HalTextureBlt(hal, &levelRequest);
            // The key is stored in the low byte of Bits before the alpha fill runs on the level.
            // If no key can be found for the source, the previous byte stays.
            if (into->Flags2 & SURFACE_FLAG2_OPAQUE_ALPHA) {
                uint8_t key = 0;
                if (GetOpaqueFormatKey(hal, from, &key) == BLT_OK)
                    into->Bits = (into->Bits & ~SURFACE_BITS_LOW_BYTE) | key;
                FillOpaqueAlpha(hal, into);
            }
            into->KindFlags |= kTextureKindWritten;
            into = NextLevel(into);
        }
        // Halve both rectangles for the next level.
        for (RECT* r : {&sr, &dr}) {
            // The near edges round down and the far edges round up, so the halved rectangle still
            // covers the original: 5 to 11 becomes 2 to 6. At least one texel remains, so 0 to 1
            // stays 0 to 1 down to the smallest levels.
            r->left >>= 1;
            r->top >>= 1;
            r->right = std::max((r->right + 1) / 2, r->left + 1);
            r->bottom = std::max((r->bottom + 1) / 2, r->top + 1);
        }
        from = NextLevel(from);
    }
    *request = saved;
    return result;
}

} // namespace

uint32_t HalMipChainBlt(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return MipChainCopy(hal, request, false);
}

// The walk is the same as in HalMipChainBlt; only the copier used for each level differs, and in
// raw mode not even that.
uint32_t HalMipChainBltByFormatClass(HAL_CONTEXT* hal, BLT_REQUEST* request) {
    return MipChainCopy(hal, request, true);
}
