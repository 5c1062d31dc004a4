// The buffer write through the command stream: a byte range of CPU memory becomes the host data of 2D-engine
// copies into the destination surface, in rows of 2048 bytes at a 128-byte-aligned base, so that a vertex or
// index buffer is filled without locking it.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kRowBytes = 2048;
constexpr uint32_t kWriteRowDwords = kRowBytes / 4;
constexpr uint32_t kBaseAlignment = 128;
constexpr uint32_t kLeadMask = kBaseAlignment - 1;
constexpr uint32_t kFlagsCpuOnly = 0x100; // the caller's flag word exactly this: the caller copies

// Command words.
constexpr uint32_t kWriteHostDataCopy = 0x44CC0270;  // copy from host data, ROP 0xCC
constexpr uint32_t kWriteHostDataPitch = 0x00010800; // depth code 1 (32 bits per pixel), pitch 2048 bytes
constexpr uint32_t kWriteAddressNonLocal = 1;        // address word bit 0: the aperture, not local memory
constexpr uint32_t kAgpWriteBit = 1;                 // register 0x2040 bit 0: the 2D engine writes into the aperture
constexpr uint32_t kPatchHostDataTarget = 48;        // driver id of the destination word's patch entry

// Reservations: the packet's fixed words (the bracket adds three) and the classes.
constexpr uint32_t kPacketExtraWords = 18;
constexpr uint32_t kClassHostData = 8;
constexpr uint32_t kClassBracketClose = 1;
constexpr uint32_t kWriteReserveMarginDwords = 512;

// Engine syncs before and after.
constexpr uint32_t kSyncBeforeTexture = 5;
constexpr uint32_t kSyncBeforeOther = 4;
constexpr uint32_t kSyncBracketClose = 1;
constexpr uint32_t kPipelineSyncAfter = 2;

HW_GPU_INFO* WriteFirstGpu(HAL_CONTEXT* hal) {
    return hal->HwAdapter ? hal->HwAdapter->GpuInfo : nullptr;
}

uint32_t* WriteReserve(HAL_CONTEXT* hal, uint32_t words, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{words, packetClass, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK)
        return nullptr;
    return at;
}

void WriteCommit(HAL_CONTEXT* hal, uint32_t words) {
    CmdBufCommit(hal, &words);
}

struct WriteTarget {
    HAL_CONTEXT* hal;
    HW_GPU_INFO* gpu; // null when there is no adapter: no bracket, 0x1D24 restored to 0
    HAL_SURFACE* surface;
    uint32_t surfaceAddress; // GPU address of the surface's first byte
    bool nonLocal;
    bool bracket;
};

// One host-data packet of `rows` rows of `dwords` dwords each, written at `base` starting at column `origin`
// (dwords); RE_OK, or RE_NO_SPACE with nothing committed.
uint32_t EmitRows(const WriteTarget& t, uint32_t base, uint32_t origin, uint32_t rows, uint32_t dwords,
                  const uint8_t* data) {
    const uint32_t count = rows * dwords;
    uint32_t* at = WriteReserve(t.hal, count + kPacketExtraWords + (t.bracket ? AGP_BRACKET_WORDS : 0), kClassHostData);
    if (!at)
        return RE_NO_SPACE;
    uint32_t n = 0;
    if (t.bracket)
        n += OpenAgpBracket(t.gpu, at);
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = 0;
    at[n++] = kWriteHostDataCopy;
    uint32_t* addressWord = at + n;
    at[n++] = base | (t.nonLocal ? kWriteAddressNonLocal : 0);
    at[n++] = kWriteHostDataPitch;
    at[n++] = origin;
    at[n++] = rows << 16 | dwords;
    at[n++] = count;
    std::memcpy(at + n, data, size_t{count} * 4);
    n += count;
    at[n++] = ENGINE2D_BRACKET_HEADER;
    at[n++] = t.gpu ? t.gpu->Saved1D24 : 0;

    // The miniport writes the final address: offset of the aligned base inside the allocation (modulo 2^32,
    // since the base may lie below the surface's first byte).
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.IsHandle = 0;
    reference.Surface = t.surface;
    reference.AllocationOffset = HalSurfaceAllocationOffset(t.surface) + (base - t.surfaceAddress);
    reference.DriverId = kPatchHostDataTarget;
    reference.Packet = at;
    reference.PatchWord = addressWord;
    if (CmdBufAddAllocation(t.hal, &reference) == CMDBUF_NO_INDEX) {
        // Without its patch entry the packet would write to a stale address: drop it.
        WriteCommit(t.hal, 0);
        if (t.bracket)
            t.gpu->Shadow2040 &= ~kAgpWriteBit;
        return RE_NO_SPACE;
    }
    WriteCommit(t.hal, n);
    if (t.bracket)
        CloseAgpBracket(t.hal, t.gpu);
    return RE_OK;
}

} // namespace

uint32_t OpenAgpBracket(HW_GPU_INFO* gpu, uint32_t* at) {
    gpu->Shadow2040 |= kAgpWriteBit;
    at[0] = RENDER_TARGET_PAIR_HEADER;
    at[1] = gpu->Shadow2040;
    at[2] = gpu->Shadow2044;
    return AGP_BRACKET_WORDS;
}

void CloseAgpBracket(HAL_CONTEXT* hal, HW_GPU_INFO* gpu) {
    EmitSync3D(hal, kSyncBracketClose);
    uint32_t* at = WriteReserve(hal, AGP_BRACKET_WORDS, kClassBracketClose);
    if (!at) {
        gpu->EngineRestoreDue = 1;
        return;
    }
    gpu->Shadow2040 &= ~kAgpWriteBit;
    at[0] = RENDER_TARGET_PAIR_HEADER;
    at[1] = gpu->Shadow2040;
    at[2] = gpu->Shadow2044;
    WriteCommit(hal, AGP_BRACKET_WORDS);
}

uint32_t ResourceEngineWriteSurfaceBytes(HAL_CONTEXT* hal, SURFACE_WRITE_REQUEST* request) {
    if (!hal || !request || !request->Destination)
        return RE_NOT_SUPPORTED;
    if (hal->Settings && hal->Settings[DS_VKTDW_UseCPUBlt] != 0)
        return RE_NOT_SUPPORTED;
    if (request->Flags && *request->Flags == kFlagsCpuOnly)
        return RE_NOT_SUPPORTED;
    // Whole dwords only: the host data carries dwords, and a partial one would move bytes or write past the
    // range. Such ranges go to the caller's CPU copy.
    if ((request->DestinationOffset & 3) != 0 || (request->Size & 3) != 0)
        return RE_NOT_SUPPORTED;
    if (request->Size == 0)
        return RE_OK;
    if (!request->SourceAddress)
        return RE_NOT_SUPPORTED;

    HAL_SURFACE* target = request->Destination;
    HW_GPU_INFO* gpu = WriteFirstGpu(hal);
    WriteTarget t{};
    t.hal = hal;
    t.gpu = gpu;
    t.surface = target;
    t.surfaceAddress = static_cast<uint32_t>(target->AlignedAddress);
    t.nonLocal = target->Pool != SURFACE_POOL_LOCAL;
    t.bracket = gpu && UmdChipTraits(gpu->Head.ChipType).EngineApertureBracket && target->Pool == SURFACE_POOL_NONLOCAL;

    // An object context writing into the aperture without the bracket copies on the CPU once the GPU is idle.
    if (hal->Kind == HAL_CONTEXT_KIND_SHARED && target->Pool == SURFACE_POOL_NONLOCAL && !t.bracket) {
        if (!target->CpuAddress)
            return RE_NOT_SUPPORTED;
        WaitForIdle(hal, nullptr);
        std::memcpy(static_cast<uint8_t*>(target->CpuAddress) + request->DestinationOffset, request->SourceAddress,
                    request->Size);
        return RE_OK;
    }

    // An earlier engine path that could not put back the write mask and the aperture bit: they go first.
    if (EngineRestoreIfDue(hal) != RE_OK)
        return RE_NO_SPACE;
    // Pending 3D work that reads the buffer finishes first.
    EmitSync3D(hal, (target->KindFlags & SURFACE_KIND_TEXTURE) ? kSyncBeforeTexture : kSyncBeforeOther);

    const uint8_t* data = static_cast<const uint8_t*>(request->SourceAddress);
    uint32_t left = request->Size;
    const uint32_t address = t.surfaceAddress + request->DestinationOffset;
    uint32_t base = address & ~kLeadMask;
    const uint32_t lead = address & kLeadMask;

    // A first partial row up to the next 2048-byte row of the base, alone in its packet.
    if (lead != 0) {
        const uint32_t bytes = std::min(kRowBytes - lead, left);
        if (const uint32_t r = EmitRows(t, base, lead >> 2, 1, bytes >> 2, data); r != RE_OK)
            return r;
        base += lead + bytes;
        data += bytes;
        left -= bytes;
    }

    // Whole rows, as many per packet as the command buffer takes; the last row always in a packet of its own.
    const uint32_t bufferDwords = hal->CommandBufferSize / 4;
    const uint32_t rowsPerPacket = std::max<uint32_t>(
        bufferDwords > kWriteReserveMarginDwords ? (bufferDwords - kWriteReserveMarginDwords) >> 9 : 0, 1);
    if (left != 0) {
        uint32_t wholeRows = (left - 1) / kRowBytes; // rows before the last one
        while (wholeRows != 0) {
            const uint32_t rows = std::min(wholeRows, rowsPerPacket);
            if (const uint32_t r = EmitRows(t, base, 0, rows, kWriteRowDwords, data); r != RE_OK)
                return r;
            base += rows * kRowBytes;
            data += rows * kRowBytes;
            left -= rows * kRowBytes;
            wholeRows -= rows;
        }
        if (const uint32_t r = EmitRows(t, base, 0, 1, left >> 2, data); r != RE_OK)
            return r;
    }

    EngineCalls().EmitPipelineSync(hal, kPipelineSyncAfter);
    return RE_OK;
}
