// The engine convert blit: a rectangle between a tiled surface and a linear temporary surface, moved by the 2D
// engine (processor-staged upload, engine de-tiling) or by the transfer slot, and the masked inline upload that
// writes only the masked bits of chosen dwords of a surface from a CPU buffer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Moves pixels by writing 2D engine packets into the command buffer, or by calling the transfer
// operation when no packet path fits. ResourceEngineEngineConvertBlt chooses: no temporary surface
// means the masked upload, the staging flag a CPU copy followed by an engine copy, a suitable
// tiled download the de-tiling copy. The packet paths share one order: reserve, write the words,
// reference each surface with the address word to patch, commit. A failed reserve or reference is
// closed with a commit of 0 words, so that no partial packet is counted.
constexpr uint32_t kRegisterWriteMask =
    RegisterPacketHeader(R_0028C0_WRITE_MASK, 1); // register 0x28C0: the 2D engine's write mask
constexpr uint32_t kAllBits = 0xFFFFFFFF;
constexpr uint32_t kConvertHostDataCopy = 0x44CC0270; // copy from host data, ROP 0xCC
constexpr uint32_t kSurfaceCopy = 0x44CC0348;         // surface-to-surface copy, ROP 0xCC
constexpr uint32_t kHostDataPitch4096 = 0x11000;      // depth code 1, pitch 4096 bytes
constexpr uint32_t kStagedDescriptor = 0x50000;
constexpr uint32_t kTiledDescriptor = 0x40000;
constexpr uint32_t kConvertAddressNonLocal = 1;
constexpr uint32_t kHeightLast = 0x80000000;
constexpr uint32_t kInlineBaseMask = ~0x3Fu;
constexpr uint32_t kMaxRun = 4032; // dwords of one masked run
constexpr uint32_t kConvertClassEngine = 8;
constexpr uint32_t kPatchTarget = 48, kConvertPatchSource = 49, kPatchStaged = 45;
constexpr uint32_t kInlineExtra = 18, kPacketWords = 12;
constexpr uint32_t kSyncAfter = 2;
constexpr uint32_t kKindTiled = 0x2;
constexpr uint32_t kTransferUpload = 7, kTransferDownload = 6;

// This value closes the bracket at the end of each packet; it is 0 when the adapter or its GPU
// information is missing.
uint32_t Saved1D24(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    return gpu ? gpu->Saved1D24 : 0;
}
uint32_t ConvertChipType(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
    return gpu ? gpu->Head.ChipType : 0;
}

// Gives the write position, or null on failure. Either way the caller must follow with
// ConvertCommit: 0 words after a failure, otherwise the words really written.
uint32_t* ConvertReserve(HAL_CONTEXT* hal, uint32_t words) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{words, kConvertClassEngine, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK)
        return nullptr;
    return at;
}
void ConvertCommit(HAL_CONTEXT* hal, uint32_t words) {
    CmdBufCommit(hal, &words);
}

uint32_t Address(const HAL_SURFACE* s) {
    return static_cast<uint32_t>(s->AlignedAddress);
}
// The lowest bit marks memory outside the local pool, so the surface address must leave that bit
// clear.
uint32_t AddressWord(const HAL_SURFACE* s) {
    return Address(s) | (s->Pool != SURFACE_POOL_LOCAL ? kConvertAddressNonLocal : 0);
}

// Ties an address word in a packet to its surface. The offset must equal the one added to the
// address in that word, because the allocation offset is built from it. On false the packet must
// not be committed.
bool ConvertReference(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t offset, uint32_t id, const uint32_t* packet,
                      const uint32_t* word) {
    CMDBUF_ALLOCATION_REQUEST r{};
    r.IsHandle = 0;
    r.Surface = s;
    r.AllocationOffset = HalSurfaceAllocationOffset(s) + offset;
    r.DriverId = id;
    r.Packet = packet;
    r.PatchWord = word;
    return CmdBufAddAllocation(hal, &r) != CMDBUF_NO_INDEX;
}

// A rectangle that is not empty and lies inside a surface of width x height.
bool Inside(const RECT* r, const HAL_SURFACE* s) {
    return r && s && r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           static_cast<uint32_t>(r->right) <= s->Width && static_cast<uint32_t>(r->bottom) <= s->Height;
}

// The de-tiling copy's format field, or ~0 for formats it does not take.
uint32_t DetileFormatField(uint32_t format) {
    switch (format) {
        case 2:
        case 8263:
            return 0x20000;
        case 4121:
            return 0x30000;
        case 4123:
        case 4124:
        case 4125:
        case 4126:
            // 0 is a valid field here, so callers have to compare with ~0 and not test for zero.
            return 0;
        case 8252:
        case 8253:
        case 8260:
        case 8261:
            return 0x10000;
        default:
            return ~0u;
    }
}

// Splits the buffer into runs of neighbouring dwords with the same mask, because one packet sets
// the write mask once for all its data. If the masks are 0, M, M, N, the first dword is skipped, a
// run of two goes out at byte offset 4 and a run of one at offset 12.
uint32_t MaskedUpload(HAL_CONTEXT* hal, HAL_SURFACE* target, const ENGINE_CONVERT_REQUEST* c) {
    const uint32_t count = c->CountOrValue / 4;
    if (!target || (count && (!c->Buffer || !c->Tags)))
        return RE_BAD_REQUEST;
    if (uint64_t{count} * 4 > target->Size)
        return RE_BAD_REQUEST;
    // The tags are the written-byte mask: 0xFF for every byte written, so the four tag bytes of a dword, read
    // as one word, are its write mask.
    const auto maskAt = [&](uint32_t i) {
        // Copied bytewise because the tags are a byte array with no promise of alignment.
        uint32_t mask;
        std::memcpy(&mask, c->Tags + size_t{i} * 4, 4);
        return mask;
    };
    std::vector<uint32_t> run;
    for (uint32_t i = 0; i < count;) {
        const uint32_t mask = maskAt(i);
        if (mask == 0) {
            ++i;
            continue;
        }
        uint32_t n = 1;
        // Besides a change of mask, the length limit ends a run: 5000 equal masks give runs of
        // 4032 and 968 dwords.
        while (i + n < count && n < kMaxRun && maskAt(i + n) == mask)
            ++n;
        run.resize(n);
        std::memcpy(run.data(), c->Buffer + size_t{i} * 4, size_t{n} * 4);
        // A run that cannot go out would be lost: stop there and report it.
        if (const uint32_t r = EmitInlineMaskedWrite(hal, target, run.data(), i * 4, n, mask); r != RE_OK)
            return r;
        i += n;
    }
    // One sync after the last run covers them all.
    EmitSync3D(hal, kSyncAfter);
    return RE_OK;
}

// The CPU copies the source into c->Buffer, then the engine copies from the temporary surface to
// the target. The buffer is treated as the memory of the temporary, which is why the temporary's
// size limits the copy.
uint32_t StagedUpload(HAL_CONTEXT* hal, BLT_REQUEST* r, ENGINE_CONVERT_REQUEST* c) {
    HAL_SURFACE* source = r->Source;
    HAL_SURFACE* target = r->Target;
    HAL_SURFACE* temporary = c->Temporary;
    const RECT& sr = *r->SourceRect;
    const RECT& tr = *r->TargetRect;
    const uint32_t width = static_cast<uint32_t>(sr.right - sr.left);
    const uint32_t height = static_cast<uint32_t>(sr.bottom - sr.top);
    if (!source->CpuAddress || !c->Buffer)
        return RE_BAD_REQUEST;
    const uint8_t* memory = static_cast<const uint8_t*>(source->CpuAddress);
    uint8_t* buffer = c->Buffer;
    // The byte count never exceeds the temporary or the source.
    if (c->Flags & ENGINE_CONVERT_WHOLE) {
        // Whole mode keeps the source's layout, padding included, so both sizes are checked
        // against the full aligned pitch times height.
        const uint64_t bytes = uint64_t{source->AlignedPitch} * source->Height;
        if (bytes > temporary->Size || bytes > source->Size)
            return RE_BAD_REQUEST;
        std::memcpy(buffer, memory, static_cast<size_t>(bytes));
    } else {
        const uint64_t row = uint64_t{width} * 4;
        const uint64_t left = static_cast<uint32_t>(sr.left), top = static_cast<uint32_t>(sr.top);
        // Rows are packed tightly in the buffer at 4 bytes per pixel, while the source advances by
        // its pitch. For the rectangle 10,5 to 30,15 and pitch 4096, row is 80 and end is 14 *
        // 4096 + 40 + 80 = 57464, the first byte past the last one read. The sums are 64-bit so
        // that they cannot wrap before the test.
        const uint64_t end = (top + height - 1) * source->Pitch + left * 4 + row;
        if (row * height > temporary->Size || end > source->Size)
            return RE_BAD_REQUEST;
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(buffer + y * row, memory + (top + y) * source->Pitch + left * 4, static_cast<size_t>(row));
    }
    uint32_t* at = ConvertReserve(hal, kPacketWords);
    if (!at) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    at[0] = ENGINE2D_BRACKET_HEADER;
    at[1] = 0;
    at[2] = kConvertHostDataCopy;
    at[3] = AddressWord(target);
    at[4] = target->AlignedPitch + kStagedDescriptor;
    at[5] = (static_cast<uint32_t>(tr.top) << 16) + static_cast<uint32_t>(tr.left);
    // Width sits in the low half and height in the high half: 640 x 480 gives 0x01E00280.
    at[6] = width | height << 16;
    at[7] = height | kHeightLast;
    at[8] = AddressWord(temporary);
    at[9] = width | width << 12;
    at[10] = ENGINE2D_BRACKET_HEADER;
    at[11] = Saved1D24(hal);
    // The indices 3 and 8 are the words that hold the two addresses; moving words in the packet
    // means changing them here too.
    if (!ConvertReference(hal, target, 0, kPatchTarget, at, at + 3) ||
        !ConvertReference(hal, temporary, 0, kPatchStaged, at, at + 8)) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    ConvertCommit(hal, kPacketWords);
    EmitSync3D(hal, kSyncAfter);
    return RE_OK;
}

// Accepts only a pure download from a tiled source to a linear target of equal pitch, on a chip
// with this ability and in a listed format. The target rectangle must start at 0,0 and span the
// full pitch: at pitch 2560 and 4 bytes per pixel, right has to be 640.
bool Detiles(HAL_CONTEXT* hal, const BLT_REQUEST* r, const ENGINE_CONVERT_REQUEST* c) {
    const HAL_SURFACE* source = r->Source;
    const HAL_SURFACE* target = r->Target;
    const RECT& tr = *r->TargetRect;
    return UmdChipTraits(ConvertChipType(hal)).EngineDetilesDownloads && (c->Flags & ENGINE_CONVERT_UPLOAD) == 0 &&
           (c->Flags & ENGINE_CONVERT_DOWNLOAD) != 0 && (source->KindFlags & kKindTiled) != 0 &&
           (target->KindFlags & kKindTiled) == 0 && source->Pitch == target->Pitch && tr.left == 0 && tr.top == 0 &&
           source->Pitch == static_cast<uint32_t>(tr.right) * source->BytesPerPixel &&
           DetileFormatField(source->Format) != ~0u;
}

// The pixels land in the temporary surface; r->Target only supplies the pitch and the position.
// The caller learns from the done flag and Size how many bytes are there.
uint32_t Detile(HAL_CONTEXT* hal, BLT_REQUEST* r, ENGINE_CONVERT_REQUEST* c) {
    HAL_SURFACE* source = r->Source;
    HAL_SURFACE* target = r->Target;
    HAL_SURFACE* temporary = c->Temporary;
    const RECT& sr = *r->SourceRect;
    const RECT& tr = *r->TargetRect;
    // Cannot be ~0, because Detiles has already refused such formats.
    const uint32_t field = DetileFormatField(source->Format);
    const uint32_t width = static_cast<uint32_t>(sr.right - sr.left);
    const uint32_t height = static_cast<uint32_t>(sr.bottom - sr.top);
    // The temporary receives height rows of the target's pitch.
    if (uint64_t{height} * target->Pitch > temporary->Size)
        return RE_BAD_REQUEST;
    uint32_t* at = ConvertReserve(hal, kPacketWords);
    if (!at) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    at[0] = ENGINE2D_BRACKET_HEADER;
    at[1] = 0;
    at[2] = kSurfaceCopy;
    at[3] = AddressWord(temporary);
    at[4] = target->Pitch + ((target->KindFlags & kKindTiled) ? kTiledDescriptor : 0) + field;
    at[5] = AddressWord(source);
    at[6] = source->AlignedPitch + ((source->KindFlags & kKindTiled) ? kTiledDescriptor : 0) + field;
    at[7] = (static_cast<uint32_t>(sr.top) << 16) + static_cast<uint32_t>(sr.left);
    at[8] = (static_cast<uint32_t>(tr.top) << 16) + static_cast<uint32_t>(tr.left);
    at[9] = height << 16 | width;
    at[10] = ENGINE2D_BRACKET_HEADER;
    at[11] = Saved1D24(hal);
    if (!ConvertReference(hal, temporary, 0, kPatchTarget, at, at + 3) ||
        !ConvertReference(hal, source, 0, kConvertPatchSource, at, at + 5)) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    ConvertCommit(hal, kPacketWords);
    EmitSync3D(hal, kSyncAfter);
    // Set only after the commit, so a failed reserve or reference leaves the request unmarked.
    c->Flags |= ENGINE_CONVERT_DONE;
    c->Size = height * target->Pitch;
    return RE_OK;
}

} // namespace

// Sends count dwords inside the command buffer itself and changes only the bits set in mask. The
// same packet sets the mask register back to all ones, otherwise later 2D work would be masked as
// well.
uint32_t EmitInlineMaskedWrite(HAL_CONTEXT* hal, HAL_SURFACE* target, const uint32_t* source, uint32_t offset,
                               uint32_t count, uint32_t mask) {
    if (!hal || !target || !source || count == 0)
        return RE_BAD_REQUEST;
    // The packet takes 10 words before the data and 4 after it, which fits in the 18 extra words
    // reserved; the commit passes the true length.
    uint32_t* at = ConvertReserve(hal, count + kInlineExtra);
    if (!at) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    // The address is rounded down to 64 bytes and the rest becomes an x position in dwords. Offset
    // 0x124 gives base 0x100 and x = 0x49 & 0xF = 9, which is 36 bytes, or 0x24, past the base.
    const uint32_t base = offset & kInlineBaseMask;
    uint32_t n = 0;
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = 0;
    at[n++] = kRegisterWriteMask;
    at[n++] = mask;
    at[n++] = kConvertHostDataCopy;
    const uint32_t addressWord = n;
    at[n++] = Address(target) + base;
    at[n++] = kHostDataPitch4096;
    at[n++] = (offset >> 2) & 0xF;
    at[n++] = count + 0x10000; // one row of count dwords
    at[n++] = count;
    std::memcpy(at + n, source, size_t{count} * 4);
    n += count;
    at[n++] = kRegisterWriteMask;
    at[n++] = kAllBits;
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = Saved1D24(hal);
    // The reference takes base and not offset, to match what the address word holds.
    if (!ConvertReference(hal, target, base, kPatchTarget, at, at + addressWord)) {
        ConvertCommit(hal, 0);
        return RE_NO_SPACE;
    }
    ConvertCommit(hal, n);
    return RE_OK;
}

uint32_t ResourceEngineEngineConvertBlt(HAL_CONTEXT* hal, BLT_REQUEST* r, ENGINE_CONVERT_REQUEST* c) {
    if (!hal || !r || !c)
        return RE_BAD_REQUEST;
    // Must come before the checks below, because the masked upload uses neither a source surface
    // nor rectangles.
    if (!c->Temporary)
        return MaskedUpload(hal, r->Target, c);

    // Rectangles come from the application: empty, inverted or outside either surface is nothing to do.
    if (!r->Source || !r->Target || !Inside(r->SourceRect, r->Source) || !Inside(r->TargetRect, r->Target))
        return RE_BAD_REQUEST;
    if (c->Flags & ENGINE_CONVERT_STAGING)
        return StagedUpload(hal, r, c);
    if (Detiles(hal, r, c))
        return Detile(hal, r, c);

    // Any other case goes through the transfer slot with a fresh request; the target rectangle serves both.
    BLT_REQUEST transfer{};
    // The temporary replaces one side of the transfer: the source of an upload or the target of a
    // download. The byte count comes from CountOrValue for an upload and from Size for a download.
    const uint32_t direction = c->Flags & (ENGINE_CONVERT_UPLOAD | ENGINE_CONVERT_DOWNLOAD);
    if (direction == ENGINE_CONVERT_UPLOAD) {
        transfer.Source = c->Temporary;
        transfer.Target = r->Target;
        transfer.TransferKind = kTransferUpload;
        transfer.TransferBytes = c->CountOrValue;
    } else if (direction == ENGINE_CONVERT_DOWNLOAD) {
        transfer.Source = r->Source;
        transfer.Target = c->Temporary;
        transfer.TransferKind = kTransferDownload;
        transfer.TransferBytes = c->Size;
    }
    if (direction == ENGINE_CONVERT_UPLOAD || direction == ENGINE_CONVERT_DOWNLOAD) {
        transfer.SourceRect = r->TargetRect;
        transfer.TargetRect = r->TargetRect;
    }
    // The operation table is optional at each level, so a missing engine, table or entry is
    // reported as not supported.
    const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    if (!ops || !ops->pfnTransfer)
        return RE_NOT_SUPPORTED;
    return ops->pfnTransfer(hal, &transfer);
}
