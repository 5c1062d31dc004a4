// Fills of a depth surface's hierarchical companions: the level-1 depth companion (ZL1) takes one 16-byte entry
// encoding the clear depth in every 8 x 8 block, the level-1 stencil companion (SL1) zero entries; through the
// 2D engine's pattern fill, or on the processor when the CPU-blit setting is on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace {

// Both public fills check the request, find their companion surface, build a four-word entry and
// pass it to FillLevel1, which does all the writing. That function sizes the fill in blocks, then
// either stores the entries directly after waiting for idle or builds one command packet between
// two pipeline syncs. Every reservation is closed by a commit, with a length of zero when nothing
// is to be sent. The shadowed register pair lives in the first GPU's record and is touched only by
// depth fills.
constexpr uint32_t POOL_LOCAL_HIERARCHICAL = 2;
constexpr uint32_t POOL_NONLOCAL_HIERARCHICAL = 4;
constexpr uint32_t FORMAT_D24X8_HIERARCHICAL = 8254;
constexpr uint32_t FLAGS2_IN_COMPANION = 0x2;
constexpr uint32_t ROTATION_QUARTER_HIERARCHICAL = 16;
constexpr uint32_t ROTATION_THREE_QUARTERS_HIERARCHICAL = 19;
constexpr uint32_t BLOCK_PIXELS = 128;      // one block of 128 x 128 pixels ...
constexpr uint32_t ENTRIES_PER_BLOCK = 256; // ... holds 256 entries of 8 x 8 pixels
constexpr uint32_t ENTRY_WORDS = 4;
constexpr uint32_t PATTERN_DWORDS = 64;
constexpr uint32_t SYNC_PIPELINE_HIERARCHICAL = 2;
constexpr uint32_t SYNC_AFTER_APERTURE = 1;
constexpr uint32_t CLASS_REGISTERS = 1;
constexpr uint32_t CLASS_FILL = 6;
// 1 pattern header + 64 pattern words + 5 words of the fill packet. This must match what
// FillLevel1 writes, because the reservation is sized from it.
constexpr uint32_t FILL_DWORDS = 70;
constexpr uint32_t APERTURE_DWORDS = 3;
constexpr uint32_t PATTERN_FILL_HEADER = 0x44F0027D;
constexpr uint32_t PATTERN_PITCH_BASE = 0x50000; // format code 1, placed by the tiled layout

// Returns null when the reservation fails. Callers still commit zero words in that case.
uint32_t* HierarchicalReserve(HAL_CONTEXT* hal, uint32_t dwords, uint32_t packetClass) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{dwords, packetClass, &at, 0};
    return CmdBufReserve(hal, &request) == 0 ? at : nullptr;
}

void HierarchicalCommit(HAL_CONTEXT* hal, uint32_t dwords) {
    CmdBufCommit(hal, &dwords);
}

HW_GPU_INFO* HierarchicalFirstGpu(const HAL_CONTEXT* hal) {
    return hal && hal->HwAdapter && hal->HwAdapter->GpuCount ? hal->HwAdapter->GpuInfo : nullptr;
}

// The ZL1 of the request's depth surface, or of its resampled companion when the pixels live there.
HAL_SURFACE* DepthLevel1(const CLEAR_REQUEST* request) {
    // Callers must have checked DepthStencil. The result is null when the chosen surface has no
    // companion.
    HAL_SURFACE* ds = request->DepthStencil;
    if ((ds->Flags2 & FLAGS2_IN_COMPANION) && ds->Resampled)
        ds = ds->Resampled;
    return ds->HizCompanion;
}

// Writes `entry` into every entry of the companion: through a pattern fill of the 2D engine, or on the
// processor with the CPU-blit setting.
uint32_t FillLevel1(HAL_CONTEXT* hal, const CLEAR_REQUEST* request, HAL_SURFACE* z, const uint32_t (&entry)[4],
                    bool apertureAllowed) {
    // The rotation of the first render target (or of the companion): a quarter turn swaps the sides.
    HAL_SURFACE* rotated = request->Targets[0] ? request->Targets[0] : z;
    const uint32_t rotation = GetSurfaceAttribute(rotated, SURFACE_ATTRIBUTE_ROTATION);
    uint32_t w = z->Width, h = z->Height;
    // The swap matters to the engine path, which fills a rectangle: 1920 x 1080 gives 15 x 9
    // blocks, but 9 x 15 when turned. The processor path uses only the product, which is the same.
    if (rotation == ROTATION_QUARTER_HIERARCHICAL || rotation == ROTATION_THREE_QUARTERS_HIERARCHICAL)
        std::swap(w, h);
    const uint32_t blocksAcross = (w + BLOCK_PIXELS - 1) / BLOCK_PIXELS;
    const uint32_t blocksDown = (h + BLOCK_PIXELS - 1) / BLOCK_PIXELS;
    if (hal && hal->Settings && hal->Settings[DS_VKTDW_UseCPUBlt] != 0) {
        // The processor writes straight into the surface's memory, so work already queued must
        // finish first.
        WaitForIdle(hal, nullptr);
        const uint64_t entries = uint64_t{blocksAcross} * blocksDown * ENTRIES_PER_BLOCK;
        // Rounding up to whole blocks can ask for more entries than the surface holds, so the loop
        // stops at the smaller count. 1920 x 1080 asks for 135 x 256 = 34560 entries, or 552960
        // bytes.
        const uint64_t room = z->Size / (ENTRY_WORDS * 4);
        auto* at = static_cast<uint8_t*>(z->CpuAddress);
        for (uint64_t i = 0; at && i < std::min(entries, room); ++i)
            std::memcpy(at + i * sizeof entry, entry, sizeof entry);
        return 0;
    }
    EngineCalls().EmitPipelineSync(hal, SYNC_PIPELINE_HIERARCHICAL);
    uint32_t tileWidth = 1, tileRows = 1;
    ResourceEngineGetTileSize(hal, FORMAT_D24X8_HIERARCHICAL, &tileWidth, &tileRows);
    // Both sides go into one packet word, the height in the upper 16 bits and the width in the
    // lower 16.
    const uint32_t across = blocksAcross * tileWidth;
    const uint32_t down = blocksDown * tileRows;
    HW_GPU_INFO* gpu = HierarchicalFirstGpu(hal);
    // When this holds, three extra words go ahead of the pattern, so the reservation grows by the
    // same amount.
    const bool aperture = apertureAllowed && gpu && UmdChipTraits(gpu->Head.ChipType).ApertureWriteFlag &&
                          z->Pool == POOL_NONLOCAL_HIERARCHICAL;
    uint32_t* const start = HierarchicalReserve(hal, FILL_DWORDS + (aperture ? APERTURE_DWORDS : 0), CLASS_FILL);
    if (!start) {
        HierarchicalCommit(hal, 0);
        return HAL_NOT_AVAILABLE;
    }
    uint32_t* p = start;
    if (aperture) {
        // The bit is set in the shadow first, so the packet carries the register's other bits
        // unchanged.
        gpu->Shadow2040 |= 1u;
        *p++ = RENDER_TARGET_PAIR_HEADER;
        *p++ = gpu->Shadow2040;
        *p++ = gpu->Shadow2044;
    }
    *p++ = RegisterPacketHeader(R_002300_FILL_PATTERN, PATTERN_DWORDS);
    // The 64-word pattern is the four-word entry repeated 16 times.
    for (uint32_t i = 0; i < PATTERN_DWORDS / ENTRY_WORDS; ++i)
        for (uint32_t k = 0; k < ENTRY_WORDS; ++k)
            *p++ = entry[k];
    // Kept so the allocation reference can name the packet that holds the address word.
    uint32_t* const packet = p;
    *p++ = PATTERN_FILL_HEADER;
    *p = GetSurfaceAttribute(z, SURFACE_ATTR_ADDRESS) | (z->Pool != POOL_LOCAL_HIERARCHICAL ? 1u : 0u);
    CMDBUF_ALLOCATION_REQUEST reference{};
    reference.Surface = z;
    reference.AllocationOffset = HalSurfaceAllocationOffset(z);
    reference.DriverId = PATCH_KIND_BIT0_48;
    reference.Packet = packet;
    // Records the address word as the one to patch and steps past it.
    reference.PatchWord = p++;
    if (CmdBufAddAllocation(hal, &reference) == CMDBUF_NO_INDEX) {
        HierarchicalCommit(hal, 0);
        return HAL_NOT_AVAILABLE;
    }
    *p++ = PATTERN_PITCH_BASE + 4 * across;
    *p++ = 0;
    *p++ = (down << 16) | (across & 0xFFFF);
    HierarchicalCommit(hal, static_cast<uint32_t>(p - start));
    EngineCalls().EmitPipelineSync(hal, SYNC_PIPELINE_HIERARCHICAL);
    // The bit is cleared only after the fill and a further 3D sync, so the fill itself runs with
    // it set.
    if (aperture) {
        EmitSync3D(hal, SYNC_AFTER_APERTURE);
        if (uint32_t* q = HierarchicalReserve(hal, APERTURE_DWORDS, CLASS_REGISTERS)) {
            gpu->Shadow2040 &= ~1u;
            q[0] = RENDER_TARGET_PAIR_HEADER;
            q[1] = gpu->Shadow2040;
            q[2] = gpu->Shadow2044;
            HierarchicalCommit(hal, APERTURE_DWORDS);
        } else {
            HierarchicalCommit(hal, 0);
        }
    }
    return 0;
}

} // namespace

float ClampClearDepth(float depth) {
    // NaN needs its own test: it fails both comparisons and would reach the integer conversion,
    // which is undefined for it.
    if (std::isnan(depth) || depth < 0.0f)
        return 0.0f;
    return depth > 1.0f ? 1.0f : depth;
}

void EncodeHierarchicalDepth(float depth, uint32_t* e0, uint32_t* e1) {
    // The double product of two 24-bit values is exact, and the conversion truncates: 0.5 gives
    // 8388607 (0x7FFFFF).
    uint32_t v = static_cast<uint32_t>(double{ClampClearDepth(depth)} * 16777215.0);
    v = std::min(v, 0xFFFFFFu);
    uint32_t flip = 0;
    // Values in the upper half are complemented and flagged, so precision is finest near both 0
    // and 1. Bit 23 is clear afterwards.
    if (v & 0x800000) {
        flip = 1;
        v = ~v & 0xFFFFFF;
    }
    uint32_t n = 0;
    // Finds the highest set bit. Values 0 and 1 both leave n at 0, which is harmless as small
    // values are stored whole.
    for (uint32_t bit = 23; bit >= 1; --bit)
        if (v & (1u << bit)) {
            n = bit;
            break;
        }
    uint32_t e, m, d;
    // A small float: the leading one is dropped and the next 11 bits kept. 0x7FFFFF has n = 22, so
    // e = 12 and m = 0x7FF. Below 2048, e is 0 and m holds the value exactly.
    if (n >= 11) {
        e = n - 10;
        m = (v >> (n - 11)) & 0x7FF;
        d = 0;
    } else {
        e = 0;
        m = v & 0x7FF;
        d = 7;
    }
    // The fields fill 30 bits: m at 0, e at 11, m again at 15, and d with the flip bit at 26.
    const uint64_t l = m | e << 11 | uint64_t{m} << 15 | uint64_t{d | flip << 3} << 26;
    // Two copies of the 30-bit value sit side by side. Depth 1.0 flips to v = 0, so l =
    // 0x3C000000, e0 = 0x3C000000 and e1 = 0x0F000000.
    const uint64_t twice = l | l << 30;
    *e0 = static_cast<uint32_t>(twice);
    *e1 = static_cast<uint32_t>(twice >> 32);
}

uint32_t FillHierarchicalDepth(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    if (!request || !request->DepthStencil)
        return RE_FAILURE;
    HAL_SURFACE* z = DepthLevel1(request);
    if (!z)
        return RE_FAILURE;
    uint32_t entry[4] = {0, 0, 0, 0};
    // Only the last two words carry the depth; the first two stay zero.
    EncodeHierarchicalDepth(request->Depth, &entry[2], &entry[3]);
    return FillLevel1(hal, request, z, entry, true);
}

uint32_t FillHierarchicalStencil(HAL_CONTEXT* hal, CLEAR_REQUEST* request) {
    if (!request || !request->DepthStencil)
        return RE_FAILURE;
    HAL_SURFACE* z = DepthLevel1(request);
    // The stencil companion is reached through the depth companion, so without the latter the fill
    // fails.
    HAL_SURFACE* s = z ? HalSurfaceZL1Companion(z) : nullptr;
    if (!s)
        return RE_FAILURE;
    const uint32_t entry[4] = {0, 0, 0, 0};
    return FillLevel1(hal, request, s, entry, false);
}
