// The emission of the register shadow: the common prologue, the dirty pass (listed blocks in list order, in
// one reservation), the full emission (a fixed run of the whole register set after every allocation
// reference), and the epilogue with the per-GPU block 7, the Z sequence, the hang guard, the second-GPU copy
// and the engine sync packets.
#include <algorithm>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/registers.h"

namespace {

// The wait form of the engine sync packet: the emission holds the target GPU until the other one got there.
void EmitEngineSyncWait(HAL_CONTEXT* hal, uint32_t target, uint32_t value) {
    const SYNC_REQUEST request{value, 0, target};
    EmitEngineSyncPacket(hal, &request);
}

constexpr uint32_t kCapsOptionAC = 0x40000;         // capability word 25
constexpr uint32_t kDepthKindMask = 0x203E;         // kind flags of a depth-stencil the option applies to
constexpr uint32_t kDepthKindEmitterBit = 1u << 30; // set on that surface by the emission
constexpr uint32_t kGamePatch2LSync3D = 1u << 24;
// The words of the streams' base pass: the render-target packet (3), the pixel-phase packet (2) and the stream
// packet of every stream a declaration may name.
constexpr uint32_t kStreamBaseStageWords = 3 + 2 + 1 + HW_DECL_MAX_STREAMS;
// The most of the draw's own packets that the stage takes behind them (the index-buffer draw's four words and one
// reference; a draw packet).
constexpr uint32_t kFollowingStageWords = 8, kFollowingStageReferences = 1;
// Block 3, the streams' words: a run of the image that a declaration's streams never make leave it.
constexpr const HW_REG_BLOCK& kStreamBlock = kHwRegBlocks[3];
static_assert(kStreamBlock.firstIndex + HW_DECL_MAX_STREAMS - 1 <= IMG_REG_LAST);
static_assert(kStreamBlock.firstRegister + 4 * HW_DECL_MAX_STREAMS <= HW_REG_ADDRESS_LIMIT);
static_assert(HW_DECL_MAX_STREAMS <= HW_VERTEX_STREAMS && HW_DECL_MAX_STREAMS <= HW_REG_PACKET_MAX_VALUES);

// Feature-word bits of the full emission.
constexpr uint32_t kFeatureBorderColors = 0x40;
constexpr uint32_t kFeature22D0 = 0x100;
constexpr uint32_t kFeature22E0 = 0x800;
constexpr uint32_t kFeature20C0 = 0x200;
constexpr uint32_t kFeature20CC = 0x80000;
constexpr uint32_t kFeatureSecondGpu = 0x20000000;

// The words of the Z state that images 785 to 792 shadow, in order.
constexpr uint32_t kZStateSources[8] = {IMG_REG_288C,     IMG_REG_2890, IMG_REG_2898, IMG_REG_28F4,
                                        IMG_REG_28F4 + 1, IMG_REG_2048, IMG_REG_204C, IMG_REG_2884};

struct Pass {
    HAL_CONTEXT* hal;
    CONTEXT_3D* context;
    SHADER_SUPPORT* support; // may be null
    HW_REG_IMAGE* image;
    HW_REG_SURFACES* surfaces; // may be null
    HW_REG_DIRTY_LIST* list;   // may be null
    uint32_t chip;
    bool zl2;
    uint32_t requests; // EMIT_REQUEST_*
    uint32_t deferred; // EMIT_DEFER_*
};

uint32_t& W(Pass& p, uint32_t n) {
    return p.image->words[n];
}

uint32_t SurfaceOffset(HAL_SURFACE* surface) {
    return surface ? HalSurfaceAllocationOffset(surface) : 0;
}

HAL_SURFACE* SurfaceOf(const Pass& p, HAL_SURFACE* HW_REG_SURFACES::*member) {
    return p.surfaces ? p.surfaces->*member : nullptr;
}

HAL_SURFACE* TextureOf(const Pass& p, uint32_t unit) {
    return p.surfaces && unit < HW_TEXTURE_UNITS ? p.surfaces->texture[unit] : nullptr;
}

uint32_t SplitWord(const Pass& p) {
    return p.support ? p.support->splitWord : 0;
}

// Image 742 as the render-target packet writes it: on a second-BIOS-chip adapter whose GPU 0 reports fewer than
// two units, bit 21 is set for this write when neither it nor bit 22 of image 1274 is set.
uint32_t TargetWord742(Pass& p) {
    uint32_t value = W(p, IMG_REG_2044);
    HW_GPU_INFO* gpu = EmitGpu0(p.hal);
    if (p.chip == HW_CHIP_SECOND_BIOS && gpu && gpu->UnitCount < 2 && !G_002044_COLOUR_WRITES(value) &&
        !G_00288C_LEVEL2_DEPTH(W(p, IMG_REG_288C)))
        value |= S_002044_COLOUR_WRITES(1);
    return value;
}

void Reference(EMIT_WRITER* w, uint32_t handle, uint32_t offset, uint32_t driverId, const uint32_t* packet,
               uint32_t valueIndex) {
    if (packet)
        EmitReference(w, handle, offset, driverId, packet - 1, packet + valueIndex);
}

// ---- block writers

// Block 31: unit 0's first two registers, then every whole unit of the range and the unit it ends in.
void EmitTextureUnits(Pass& p, EMIT_WRITER* w, const HW_REG_DIRTY_ENTRY& entry) {
    const uint32_t* words = p.image->words;
    uint32_t* first = EmitImagePacket(w, p.image, {R_002180_TEXTURE_ADDRESS, 2});
    Reference(w, words[IMG_BIND_TEXTURE], SurfaceOffset(TextureOf(p, 0)), EMIT_ID_TEXTURE, first, 0);
    const uint32_t end = uint32_t{entry.start} + entry.length;
    uint32_t units = end / 4 + (end % 4 ? 1 : 0);
    units = std::min(units, HW_TEXTURE_UNITS);
    for (uint32_t u = 0; u < units; ++u) {
        first = EmitImagePacket(w, p.image, RegTextureUnit(u), ImageTextureUnitWord(u, 0), 4);
        Reference(w, words[IMG_BIND_TEXTURE + u], SurfaceOffset(TextureOf(p, u)), EMIT_ID_TEXTURE + u, first, 0);
    }
}

// Block 3: one reference per bound stream of the range, at the stream's value word.
void EmitStreams(Pass& p, EMIT_WRITER* w, uint32_t start, uint32_t n) {
    const HW_REG_BLOCK& block = kHwRegBlocks[3];
    uint32_t* first = EmitImagePacket(w, p.image, block.firstRegister + 4 * start, block.firstIndex + start, n);
    if (!first)
        return;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t j = start + k;
        if (j >= HW_VERTEX_STREAMS)
            break;
        uint32_t handle = W(p, IMG_BIND_STREAM + j);
        if (handle)
            Reference(w, handle, W(p, IMG_BIND_STREAM_OFFSET + j), EMIT_ID_STREAM + j, first, k);
    }
}

// Block 47: one single-register packet per border colour of the range.
void EmitBorderColors(Pass& p, EMIT_WRITER* w, uint32_t start, uint32_t n) {
    for (uint32_t k = start; k < start + n && k < HW_TEXTURE_UNITS; ++k) {
        uint32_t value = ConvertBorderColor(p.context, k);
        EmitValuePacket(w, R_002920_BORDER_COLOR + 4 * k, &value, 1);
    }
}

void EmitListedBlock(Pass& p, EMIT_WRITER* w, uint32_t number, const HW_REG_DIRTY_ENTRY& entry) {
    const HW_REG_BLOCK& block = kHwRegBlocks[number];
    const EMIT_BLOCK& e = kEmitBlocks[number];
    if (block.form == HW_REG_FORM_NONE)
        return;
    if ((e.flags & EMIT_FULL_ENGINE_ONLY) && !IsFullEngineChip(p.chip))
        return;
    if ((e.flags & EMIT_SPLIT_SKIP) && SplitWord(p)) {
        p.requests |= EMIT_REQUEST_BLOCK7_SKIPPED;
        return;
    }
    if (e.deferred && p.zl2) {
        p.deferred |= e.deferred;
        p.requests |= EMIT_REQUEST_Z;
        return;
    }
    if (e.flags & EMIT_HANG_GUARD)
        p.requests |= EMIT_REQUEST_HANG_GUARD;
    uint32_t start = 0, n = block.registerCount;
    if (block.form != HW_REG_FORM_WHOLE) {
        start = entry.start;
        n = entry.length;
    }
    switch (block.form) {
        case HW_REG_FORM_UNITS:
            EmitTextureUnits(p, w, entry);
            return;
        case HW_REG_FORM_COMPUTED:
            EmitBorderColors(p, w, start, n);
            return;
        default:
            break;
    }
    if (e.flags & EMIT_STREAMS) {
        EmitStreams(p, w, start, n);
        return;
    }
    const uint32_t address = block.firstRegister + 4 * start;
    const uint32_t index = block.firstIndex + start;
    uint32_t* first;
    if (e.flags & EMIT_TARGET_ADJUST) {
        const uint32_t values[2] = {W(p, IMG_REG_2040), TargetWord742(p)};
        first = EmitValuePacket(w, address, values, 2);
        p.requests |= EMIT_REQUEST_Z | EMIT_REQUEST_TARGET_WRITTEN;
    } else {
        first = EmitImagePacket(w, p.image, address, index, n);
    }
    if (e.flags & EMIT_REF) {
        uint32_t handle = W(p, e.binding);
        if (!(e.flags & EMIT_REF_WHEN_BOUND) || handle) {
            uint32_t offset = 0;
            if (e.flags & EMIT_REF_SURFACE_OFFSET)
                offset = SurfaceOffset(SurfaceOf(p, &HW_REG_SURFACES::renderTarget));
            Reference(w, handle, offset, e.driverId, first, 0);
        }
    }
    if (e.flags & EMIT_SYNC_VALUE)
        SetEmitLastSyncValue(p.hal, W(p, IMG_REG_2068));
    if (e.flags & EMIT_FOLLOW_2888 && G_002888_PHASE_FOLLOW(W(p, IMG_REG_2888))) {
        uint32_t value = W(p, IMG_REG_28E0) & ~0x80u;
        EmitValuePacket(w, R_0028E0_PIXEL_PHASE, &value, 1);
        p.context->loadedValid &= ~CONTEXT3D_LOADED_PHASES_WORDS; // the engine's phase word is not the image's

        EmitImagePacket(w, p.image, {R_002888_OUTPUT_CONTROL, 1});
    }
    if (e.flags & EMIT_SECOND_GPU)
        p.requests |= EMIT_REQUEST_SECOND_GPU;
}

// ---- the passes

void Prologue(Pass& p) {
    if ((EmitCapabilities(p.hal) & kCapsOptionAC) && EmitSetting(p.hal, DS_VKTDW_OptionACEnable)) {
        W(p, IMG_REG_1FF8) |= 0x30000;
        HAL_SURFACE* depth = p.context->depthStencil;
        if (depth && (HalSurfaceKindFlags(depth) & kDepthKindMask) == kDepthKindMask) {
            W(p, IMG_REG_204C) |= 0x20000;
            SetHalSurfaceKindFlags(depth, HalSurfaceKindFlags(depth) | kDepthKindEmitterBit);
        } else {
            W(p, IMG_REG_204C) &= ~0x20000u;
            if (depth)
                SetHalSurfaceKindFlags(depth, HalSurfaceKindFlags(depth) & ~kDepthKindEmitterBit);
        }
        MarkRegisterBlockDirty(p.context, 20, 0, 1);
        MarkRegisterBlockDirty(p.context, 22, 0, 2);
    }
    if (p.support && (p.support->syncFlags & SHADER_SYNC_SECOND))
        EmitEngineSyncWait(p.hal, SYNC_TARGET_BOTH, p.support->syncValues[1]);
}

void DirtyPass(Pass& p) {
    HW_REG_DIRTY_LIST* list = p.list;
    const bool target = IsFullEngineChip(p.chip) && (W(p, IMG_REG_2040) & 1);
    EMIT_WRITER w;
    EmitBegin(&w, p.hal, target ? EMIT_DIRTY_PASS_TARGET_DWORDS : EMIT_DIRTY_PASS_DWORDS);
    if (target)
        EmitImagePacket(&w, p.image, {R_002040_RENDER_TARGET, 2});
    EmitImagePacket(&w, p.image, {R_0028E0_PIXEL_PHASE, 1});
    const uint32_t count = std::min<uint32_t>(list->count, HW_REG_BLOCK_COUNT);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number = list->blocks[i];
        if (number == 0 || number > HW_REG_LAST_BLOCK)
            continue;
        HW_REG_DIRTY_ENTRY& entry = list->entries[number];
        EmitListedBlock(p, &w, number, entry);
        entry.dirty = 0;
    }
    EmitEnd(&w);
}

void FullEmission(Pass& p, uint32_t kind) {
    const uint32_t classWord = p.context->classWord;
    uint32_t n = EMIT_FULL_BASE_DWORDS;
    if (classWord & CONTEXT3D_CLASS_EXTRA_1D24)
        n += EMIT_FULL_CLASS_BIT0_DWORDS;
    if (classWord & CONTEXT3D_CLASS_FULL_SET)
        n += EMIT_FULL_CLASS_BIT1_DWORDS;
    if (classWord & CONTEXT3D_CLASS_NO_STREAMS)
        n += EMIT_FULL_CLASS_BIT2_DWORDS;
    EMIT_WRITER w;
    EmitBegin(&w, p.hal, n);
    EmitResourceBindings(p.hal, &w);
    if (kind == EMIT_KIND_BINDINGS) {
        EmitEnd(&w);
        return;
    }
    p.requests |= EMIT_REQUEST_FULL;
    EmitImagePacket(&w, p.image, {R_0028E0_PIXEL_PHASE, 1});
    EmitImagePacket(&w, p.image, {R_002888_OUTPUT_CONTROL, 1});
    if (classWord & CONTEXT3D_CLASS_EXTRA_1D24)
        EmitImagePacket(&w, p.image, {R_001D24_ENGINE2D_BRACKET, 1});
    if (classWord & CONTEXT3D_CLASS_FULL_SET) {
        p.requests |= EMIT_REQUEST_Z | EMIT_REQUEST_HANG_GUARD;
        EmitImagePacket(&w, p.image, {R_0028E0_PIXEL_PHASE, 4});
        EmitImagePacket(&w, p.image, {R_001A00_VERTEX_FETCH, 1});
        EmitImagePacket(&w, p.image, {R_001C00_VERTEX_SETUP, 1});
        EmitImagePacket(&w, p.image, {R_001F98_RESAMPLE, 3});
        EmitImagePacket(&w, p.image, {R_001FF8_MEMORY_CONFIG, 2});
        EmitImagePacket(&w, p.image, {R_002064_SYNC_LEAD, 2});
        if (IsFullEngineChip(p.chip))
            EmitImagePacket(&w, p.image, {R_001A04_VERTEX_FETCH_EXTRA, 1});
        if (SplitWord(p)) {
            EmitImagePacket(&w, p.image, {R_001F00_VS_OUTPUTS, 1});
            EmitImagePacket(&w, p.image, {R_001F14_DEPTH_RANGE_MIN, 31});
            p.requests |= EMIT_REQUEST_BLOCK7_SKIPPED;
        } else {
            EmitImagePacket(&w, p.image, {R_001F00_VS_OUTPUTS, 36});
        }
        EmitImagePacket(&w, p.image, {R_0028F4_DEPTH_RANGE_FIXED_MIN, 2});
        EmitImagePacket(&w, p.image, {R_002100_FILTER_KERNEL, 32});
        if (G_002888_PHASE_FOLLOW(W(p, IMG_REG_2888))) {
            EmitImagePacket(&w, p.image, {R_002800_FOG_TABLE, 35});
            uint32_t value = W(p, IMG_REG_28E0) & ~0x80u;
            EmitValuePacket(&w, R_0028E0_PIXEL_PHASE, &value, 1);
            EmitImagePacket(&w, p.image, {R_002888_OUTPUT_CONTROL, 5});
        } else {
            EmitImagePacket(&w, p.image, {R_002800_FOG_TABLE, 39});
        }
        // The extra constant block of the shader support, and the per-feature registers.
        if (p.support && p.support->extraConstants) {
            uint32_t m = EmitCapabilityWord(p.hal, HW_LIMIT_PS_FLOAT_CONSTANTS);
            EmitValuePacket(&w, R_002A00_PS_CONSTANT_X, p.support->extraConstants, 4 * m);
            if (p.list) {
                p.list->pixelSlotMask[0] = 0;
                p.list->pixelSlotMask[1] = 0;
            }
        }
        const uint32_t feature = EmitFeatureWord(p.hal);
        if (feature & kFeatureBorderColors) {
            uint32_t colors[HW_TEXTURE_UNITS];
            for (uint32_t k = 0; k < HW_TEXTURE_UNITS; ++k)
                colors[k] = ConvertBorderColor(p.context, k);
            EmitValuePacket(&w, R_002920_BORDER_COLOR, colors, HW_TEXTURE_UNITS);
        }
        if (feature & kFeature22D0)
            EmitImagePacket(&w, p.image, {R_0022D0_TEXTURE_FEATURE, 1});
        if (feature & kFeature22E0)
            EmitImagePacket(&w, p.image, {R_0022E0_SAMPLER_SWIZZLE, 8});
        if (feature & kFeature20C0) {
            EmitImagePacket(&w, p.image, {R_0020C0_DEPTH_BOUNDS_MIN, 2});
            EmitImagePacket(&w, p.image, {R_0020CC_BACK_STENCIL_REF, 1});
            EmitImagePacket(&w, p.image, {R_002900_DEPTH_BOUNDS, 3});
        }
        if (feature & kFeature20CC) {
            EmitImagePacket(&w, p.image, {R_0020CC_BACK_STENCIL_REF, 1});
            EmitImagePacket(&w, p.image, {R_002908_BACK_STENCIL_REF_COPY, 1});
        }
        if (feature & kFeatureSecondGpu) {
            EmitImagePacket(&w, p.image, {R_002960_SECOND_GPU, 16});
            p.requests |= EMIT_REQUEST_SECOND_GPU;
        }
    }
    EmitEnd(&w);
    if (p.list)
        for (HW_REG_DIRTY_ENTRY& entry : p.list->entries)
            entry.dirty = 0;
    SetEmitLastSyncValue(p.hal, W(p, IMG_REG_2068));
}

// ---- epilogue

uint32_t Bit(uint32_t word, uint32_t bit) {
    return (word >> bit) & 1;
}

// Bits 29 and 28 of image 793 from bits 21 and 22 of image 742 (bit 28 only with bit 21).
uint32_t TargetBits(uint32_t w742) {
    uint32_t bits = Bit(w742, 21) << 29;
    if (Bit(w742, 21))
        bits |= Bit(w742, 22) << 28;
    return bits;
}

void ZSequence(Pass& p) {
    HW_GPU_INFO* gpu = EmitGpu0(p.hal);
    uint16_t scratch[2] = {0, 0};
    uint16_t* counters = gpu ? gpu->ZCounter : scratch;
    const bool full = (p.requests & EMIT_REQUEST_FULL) != 0;
    const bool refresh = p.support && (p.support->flags & SHADER_FLAG_Z_REFRESH);
    const bool depthBound = W(p, IMG_BIND_DEPTH) != 0;
    EMIT_WRITER w;
    EmitBegin(&w, p.hal, EMIT_Z_SEQUENCE_DWORDS);
    const uint32_t w742 = W(p, IMG_REG_2044);
    if (refresh) {
        counters[0] = static_cast<uint16_t>((counters[0] + 1) % 256);
        W(p, IMG_REG_20FC) = 0x80000000u | TargetBits(w742) | (w742 & 0xC0000000u) |
                             (W(p, IMG_REG_20FC) & 0x0FFFFC00u) | (counters[0] & 0x3FFu);
        EmitWord(&w, EMIT_WORD_REFRESH_WAIT);
        EmitWord(&w, W(p, IMG_REG_2068));
        EmitImagePacket(&w, p.image, {R_0020FC_Z_REFRESH, 1});
        // 0x289C has no image word of its own: it takes the word of 0x20FC.
        EmitImagePacket(&w, p.image, R_00289C_Z_REFRESH_COPY, IMG_REG_20FC, 1);
        W(p, IMG_REG_20DC) = W(p, IMG_REG_288C);
        EmitImagePacket(&w, p.image, {R_00288C_ALPHA_DEPTH_TEST, 1});
        EmitImagePacket(&w, p.image, {R_0020DC_Z_STATE, 1});
        p.requests |= EMIT_REQUEST_HANG_GUARD;
    } else if ((p.requests & (EMIT_REQUEST_TARGET_WRITTEN | EMIT_REQUEST_FULL)) &&
               G_00288C_LEVEL2_DEPTH(W(p, IMG_REG_288C))) {
        W(p, IMG_REG_20FC) = TargetBits(w742) | (w742 & 0x40000000u) | (W(p, IMG_REG_20FC) & 0x8FFFFFFFu);
        EmitImagePacket(&w, p.image, {R_0020FC_Z_REFRESH, 1});
        p.requests |= EMIT_REQUEST_HANG_GUARD;
    }
    bool update = false;
    if (G_00288C_LEVEL2_DEPTH(W(p, IMG_REG_288C))) {
        bool same = true;
        for (uint32_t i = 0; i < 8; ++i)
            same = same && W(p, IMG_REG_20DC + i) == W(p, kZStateSources[i]);
        update = full || !same;
    } else if (full) {
        update = true;
    } else if (refresh) {
        counters[1] = static_cast<uint16_t>((counters[1] + 1) % 1024);
        uint32_t counter = counters[1];
        EmitValuePacket(&w, R_00206C_Z_COUNTER, &counter, 1);
        EmitWord(&w, EMIT_WORD_Z_COUNTER);
        EmitWord(&w, counter);
    }
    if (update) {
        counters[1] = static_cast<uint16_t>((counters[1] + 1) % 1024);
        uint32_t counter = counters[1];
        for (uint32_t i = 0; i < 8; ++i)
            W(p, IMG_REG_20DC + i) = W(p, kZStateSources[i]);
        uint32_t* first = EmitImagePacket(&w, p.image, {R_0020DC_Z_STATE, 8});
        if (depthBound)
            Reference(&w, W(p, IMG_BIND_DEPTH), 0, EMIT_ID_DEPTH, first, 5);
        EmitValuePacket(&w, R_00206C_Z_COUNTER, &counter, 1);
        EmitWord(&w, EMIT_WORD_Z_COUNTER);
        EmitWord(&w, counter);
        p.requests |= EMIT_REQUEST_HANG_GUARD;
    }
    if (p.support)
        p.support->flags &= ~SHADER_FLAG_Z_REFRESH;
    // The deferred registers, in the engine's order.
    if (p.deferred & EMIT_DEFER_288C)
        EmitImagePacket(&w, p.image, {R_00288C_ALPHA_DEPTH_TEST, 1});
    if (p.deferred & EMIT_DEFER_2890)
        EmitImagePacket(&w, p.image, {R_002890_STENCIL_FRONT, 1});
    if (p.deferred & EMIT_DEFER_2898)
        EmitImagePacket(&w, p.image, {R_002898_STENCIL_BACK, 1});
    if (p.deferred & EMIT_DEFER_28F4)
        EmitImagePacket(&w, p.image, {R_0028F4_DEPTH_RANGE_FIXED_MIN, 2});
    if (p.deferred & EMIT_DEFER_2048) {
        uint32_t* first = EmitImagePacket(&w, p.image, {R_002048_DEPTH_BUFFER, 2});
        if (depthBound)
            Reference(&w, W(p, IMG_BIND_DEPTH), 0, EMIT_ID_DEPTH, first, 0);
    }
    if (p.deferred & EMIT_DEFER_2884)
        EmitImagePacket(&w, p.image, {R_002884_DEPTH_COMPRESSION, 1});
    EmitEnd(&w);
}

void Epilogue(Pass& p) {
    CONTEXT_3D* context = p.context;
    // Block 7 per GPU.
    if ((p.requests & EMIT_REQUEST_BLOCK7_SKIPPED) && SplitWord(p)) {
        const uint32_t saved = context->gpuMask;
        for (uint32_t gpu = 0; gpu < 2; ++gpu) {
            if (!(saved & (1u << gpu)))
                continue;
            SetGpuMask(p.hal, 1u << gpu);
            EMIT_WRITER w;
            EmitBegin(&w, p.hal, 5);
            if (gpu == 0 || !p.support)
                EmitImagePacket(&w, p.image, {R_001F04_SCISSOR_TOP_LEFT, 4});
            else
                EmitValuePacket(&w, R_001F04_SCISSOR_TOP_LEFT, p.support->secondGpuBlock7, 4);
            EmitEnd(&w);
        }
        SetGpuMask(p.hal, saved);
    }
    // The 3D sync when bit 22 of image 742 changed.
    if (EmitGamePatch(p.hal, GAME_PATCH_2_LOW) & kGamePatch2LSync3D) {
        const uint32_t b22 = Bit(W(p, IMG_REG_2044), 22);
        if (b22 && b22 != Bit(W(p, IMG_REG_20FC), 28))
            EmitSync3D(p.hal, 1);
        W(p, IMG_REG_20FC) = (W(p, IMG_REG_20FC) & ~(1u << 28)) | b22 << 28;
    }
    // The Z sequence.
    const bool fullSet = (p.requests & EMIT_REQUEST_FULL) && (context->classWord & CONTEXT3D_CLASS_FULL_SET);
    if (p.zl2 && ((p.requests & EMIT_REQUEST_Z) || p.deferred || fullSet))
        ZSequence(p);
    // The hang guard.
    if (EmitSetting(p.hal, DS_VKTDW_PatchZL1Hang) && (p.requests & EMIT_REQUEST_HANG_GUARD)) {
        EMIT_WRITER w;
        EmitBegin(&w, p.hal, 2);
        EmitWord(&w, EMIT_WORD_HANG_GUARD);
        EmitWord(&w, W(p, IMG_REG_2068));
        EmitEnd(&w);
    }
    // The list is empty now; the second-GPU copy.
    if (p.list)
        p.list->count = 0;
    if ((p.requests & EMIT_REQUEST_SECOND_GPU) && context->multiGpuMode == 2) {
        const uint32_t saved = context->gpuMask;
        SetGpuMask(p.hal, 2);
        EMIT_WRITER w;
        EmitBegin(&w, p.hal, 17);
        EmitImagePacket(&w, p.image, {R_002960_SECOND_GPU, 16});
        EmitEnd(&w);
        SetGpuMask(p.hal, saved);
    }
    // Engine sync packets.
    if (p.support && (p.support->syncFlags & (SHADER_SYNC_FIRST | SHADER_SYNC_SECOND))) {
        const uint32_t value =
            (p.support->syncFlags & SHADER_SYNC_SECOND) ? p.support->syncValues[1] : p.support->syncValues[0];
        if (context->multiGpuMode == 2) {
            EmitEngineSyncWait(p.hal, SYNC_TARGET_GPU0, value);
            EmitEngineSyncWait(p.hal, SYNC_TARGET_GPU1, value);
        } else if (context->multiGpuMode == 1) {
            EmitEngineSyncWait(p.hal, context->gpuMask == 1 ? SYNC_TARGET_GPU1 : SYNC_TARGET_GPU0, value);
        }
        p.support->syncFlags &= ~(SHADER_SYNC_FIRST | SHADER_SYNC_SECOND);
    }
}

} // namespace

void EmitResourceBindings(HAL_CONTEXT* hal, EMIT_WRITER* w) {
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    HW_REG_IMAGE* image = EmitImage(hal);
    if (!context || !image || !(context->classWord & CONTEXT3D_CLASS_FULL_SET))
        return;
    CONTEXT_3D_STATE* state = EmitState(hal);
    HW_REG_SURFACES* surfaces = state ? state->regSurfaces : nullptr;
    const uint32_t* words = image->words;
    const uint32_t chip = EmitChipType(hal);
    Pass p{hal, context, context->shaderSupport, image, surfaces, nullptr, chip, false, 0, 0};

    // Render target and depth, then 0x2040 to 0x204C.
    const uint32_t values[4] = {words[IMG_REG_2040], TargetWord742(p), words[IMG_REG_2048], words[IMG_REG_204C]};
    uint32_t* first = EmitValuePacket(w, R_002040_RENDER_TARGET, values, 4);
    Reference(w, words[IMG_BIND_RENDER_TARGET], SurfaceOffset(surfaces ? surfaces->renderTarget : nullptr),
              EMIT_ID_RENDER_TARGET, first, 0);
    if (words[IMG_BIND_DEPTH])
        Reference(w, words[IMG_BIND_DEPTH], 0, EMIT_ID_DEPTH, first, 2);
    // The streams: 0x1C0C to 0x1C7C; stream j is value 1 + j.
    first = EmitImagePacket(w, image, {R_001C0C_STREAM_LEAD, 29});
    for (uint32_t j = 0; j < HW_VERTEX_STREAMS; ++j)
        if (words[IMG_BIND_STREAM + j])
            Reference(w, words[IMG_BIND_STREAM + j], words[IMG_BIND_STREAM_OFFSET + j], EMIT_ID_STREAM + j, first,
                      1 + j);
    first = EmitImagePacket(w, image, {R_001FD0_DEPTH_L1_BUFFER, 6});
    Reference(w, words[IMG_BIND_1FD0], 0, EMIT_ID_1FD0, first, 0);
    // The stencil companion's word is in every full set: the kernel refuses a depth draw whose buffer does not say
    // whether the companion is on, since a word an earlier buffer left may name memory no longer the process's.
    // With "VKTDW_SL1Buffer" 0 the word says off, on the empty allocation entry.
    if (EmitSetting(hal, DS_VKTDW_SL1Buffer)) {
        first = EmitImagePacket(w, image, {R_001FE8_STENCIL_L1_BUFFER, 1});
        Reference(w, words[IMG_BIND_1FE8], 0, EMIT_ID_1FE8, first, 0);
    } else {
        const uint32_t off = words[IMG_REG_1FE8] & C_001FE8_HIER_STENCIL;
        first = EmitValuePacket(w, R_001FE8_STENCIL_L1_BUFFER, &off, 1);
        Reference(w, 0, 0, EMIT_ID_1FE8, first, 0);
    }
    for (uint32_t u = 0; u < HW_TEXTURE_UNITS; ++u) {
        if (!words[IMG_BIND_TEXTURE + u])
            continue;
        first = EmitImagePacket(w, image, RegTextureUnit(u), ImageTextureUnitWord(u, 0), 4);
        Reference(w, words[IMG_BIND_TEXTURE + u], SurfaceOffset(surfaces ? surfaces->texture[u] : nullptr),
                  EMIT_ID_TEXTURE + u, first, 0);
    }
    first = EmitImagePacket(w, image, {R_002180_TEXTURE_ADDRESS, 2});
    Reference(w, words[IMG_BIND_TEXTURE], SurfaceOffset(surfaces ? surfaces->texture[0] : nullptr), EMIT_ID_TEXTURE,
              first, 0);
}

namespace {
// What the streams' base-word writer found when its checks last passed: while the state generation has not moved
// (no device function ran), no draw went the full way and no emission ran since, for the same context and
// declaration, every check that does not depend on the draw's start still holds (the bindings, the declaration,
// the shader support's syncs and what the engine holds of each stream are changed only by those), and only the
// start offsets are worked out again.
struct STREAM_BASE_CHECKS {
    const CONTEXT_3D* context; // null: none kept
    const HW_VERTEX_DECL* decl;
    uint32_t generation;
};
STREAM_BASE_CHECKS g_streamBaseChecks{};

// The checks of the streams' base words that do not depend on the start: nothing beyond the base words to write
// (a fixed stream base, a sync after the stream words, the option-AC prologue, engine syncs, the 3D sync patch),
// and every stream of the declaration bound as the engine holds it (a video-memory stream with its surface and
// allocation handle, any other with none). Kept when they pass. Out of line: every draw but the first after a
// change finds them kept.
[[gnu::noinline]] bool CheckStreamBaseWords(HAL_CONTEXT* hal, CONTEXT_3D* context, const CONTEXT_3D_STATE* state,
                                            const HW_VERTEX_DECL* decl) {
    const SHADER_SUPPORT* support = context->shaderSupport;
    if (!support || !decl || !context->ops || context->ops->pfnEmitDirtyState != EngineEmitDirtyState ||
        context->streamBaseSwitch || UmdChipTraits(state->chipType).SyncAfterStreamStrides ||
        ((EmitCapabilities(hal) & kCapsOptionAC) && EmitSetting(hal, DS_VKTDW_OptionACEnable)) ||
        (support->syncFlags & (SHADER_SYNC_FIRST | SHADER_SYNC_SECOND)) ||
        (EmitGamePatch(hal, GAME_PATCH_2_LOW) & kGamePatch2LSync3D))
        return false;
    const HW_REG_IMAGE& image = *state->regImage;
    const HW_REG_SURFACES& surfaces = *state->regSurfaces;
    const uint32_t count = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = decl->Streams[i].Stream;
        const CONTEXT3D_STREAM* s = n < CONTEXT3D_STREAMS ? &context->streams[n] : nullptr;
        const bool video =
            s && s->buffer && (s->sourcePool == SURFACE_POOL_LOCAL || s->sourcePool == SURFACE_POOL_NONLOCAL);
        if (!video) {
            if (surfaces.stream[i] || image.words[IMG_BIND_STREAM + i])
                return false;
            continue;
        }
        if (surfaces.stream[i] != s->buffer ||
            image.words[IMG_BIND_STREAM + i] != HalSurfaceAllocationHandle(s->buffer))
            return false;
    }
    g_streamBaseChecks = STREAM_BASE_CHECKS{context, decl, DrawStateGeneration()};
    return true;
}
} // namespace

void ForgetStreamBaseChecks() {
    g_streamBaseChecks.context = nullptr;
    ForgetDrawLane();
}

namespace {
// The declaration whose streams' base words may go out alone, with the current context and its emission state: null
// where that state is not whole, anything is listed dirty, or the stream words fail their checks (kept while the
// context, declaration and state generation stand).
const HW_VERTEX_DECL* StreamBaseDeclaration(HAL_CONTEXT* hal, CONTEXT_3D** context, CONTEXT_3D_STATE** state) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    CONTEXT_3D_STATE* s = EmitState(hal);
    *context = c;
    *state = s;
    if (!c || !s || !s->regImage || !s->regSurfaces || !s->regDirtyList || s->regDirtyList->count != 0)
        return nullptr;
    const HW_VERTEX_DECL* decl =
        c->currentHwDecl ? c->currentHwDecl : (c->currentDecl ? &c->currentDecl->Decl : nullptr);
    const STREAM_BASE_CHECKS& kept = g_streamBaseChecks;
    if ((kept.context != c || kept.decl != decl || !decl || kept.generation != DrawStateGeneration()) &&
        !CheckStreamBaseWords(hal, c, s, decl))
        return nullptr;
    return decl;
}
} // namespace

bool EngineEmitStreamBases(HAL_CONTEXT* hal, EMIT_FOLLOWING* following) {
    if (following)
        following->written = false;
    CONTEXT_3D* context = nullptr;
    CONTEXT_3D_STATE* state = nullptr;
    const HW_VERTEX_DECL* decl = StreamBaseDeclaration(hal, &context, &state);
    if (!decl)
        return false;
    SHADER_SUPPORT* support = context->shaderSupport;
    HW_REG_IMAGE& image = *state->regImage;
    const uint32_t count = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    // The new start offsets of the video-memory streams (the others have no base word).
    uint32_t offsets[HW_DECL_MAX_STREAMS] = {};
    bool moved = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = decl->Streams[i].Stream;
        const CONTEXT3D_STREAM* s = n < CONTEXT3D_STREAMS ? &context->streams[n] : nullptr;
        const bool video =
            s && s->buffer && (s->sourcePool == SURFACE_POOL_LOCAL || s->sourcePool == SURFACE_POOL_NONLOCAL);
        if (!video)
            continue;
        const uint32_t start =
            context->startIsByteOffset ? context->startByteOffset : context->startVertexNumber * s->stride;
        offsets[i] = s->offset + start;
        moved |= offsets[i] != image.words[IMG_BIND_STREAM_OFFSET + i];
    }
    if (!moved)
        return true;
    for (uint32_t i = 0; i < count; ++i)
        if (image.words[IMG_BIND_STREAM + i])
            image.words[IMG_BIND_STREAM_OFFSET + i] = offsets[i];
    // The dirty pass of block 3 alone.
    const bool target = IsFullEngineChip(EmitChipType(hal)) && (image.words[IMG_REG_2040] & 1);
    const uint32_t reserved = target ? EMIT_DIRTY_PASS_TARGET_DWORDS : EMIT_DIRTY_PASS_DWORDS;
    // The same words written into a stage of their own and appended with their references in one step, checked
    // once as the pass's reservation would be, with the packets that follow where they fit the stage; where that
    // is refused, reserved and committed as the pass does. The runs are whole (no clipping applies to them).
    uint32_t words[kStreamBaseStageWords + kFollowingStageWords];
    CMDBUF_APPEND_REFERENCE references[HW_DECL_MAX_STREAMS + kFollowingStageReferences];
    uint32_t* at = words;
    auto stage = [&](EMIT_IMAGE_RUN run) {
        *at++ = RegisterPacketHeader(run.address, run.count);
        for (uint32_t i = 0; i < run.count; ++i)
            *at++ = image.words[run.index + i];
    };
    if (target)
        stage({R_002040_RENDER_TARGET, 2});
    stage({R_0028E0_PIXEL_PHASE, 1});
    uint32_t referenceCount = 0;
    if (count != 0) {
        const uint32_t first = static_cast<uint32_t>(at - words) + 1;
        *at++ = RegisterPacketHeader(kStreamBlock.firstRegister, count);
        for (uint32_t i = 0; i < count; ++i) {
            *at++ = image.words[kStreamBlock.firstIndex + i];
            if (const uint32_t handle = image.words[IMG_BIND_STREAM + i])
                references[referenceCount++] = CMDBUF_APPEND_REFERENCE{
                    nullptr, handle, image.words[IMG_BIND_STREAM_OFFSET + i], EMIT_ID_STREAM + i, first + i};
        }
    }
    const auto n = static_cast<uint32_t>(at - words);
    const CMDBUF_APPEND_PART pass{EMIT_PACKET_CLASS, reserved, n};
    const CMDBUF_GROUP_SHAPE* const rest = following ? following->shape : nullptr;
    const bool together = rest && rest->Valid && following->words && rest->Words <= kFollowingStageWords &&
                          following->referenceCount <= kFollowingStageReferences &&
                          (following->referenceCount == 0 || following->references);
    if (together) {
        for (uint32_t i = 0; i < rest->Words; ++i)
            words[n + i] = following->words[i];
        for (uint32_t r = 0; r < following->referenceCount; ++r) {
            references[referenceCount] = following->references[r];
            references[referenceCount++].PatchWord += n;
        }
    }
    if (CmdBufAppendShapedGroup(hal, CmdBufPartThenShape(pass, together ? *rest : CMDBUF_GROUP_SHAPE{}, !together),
                                words, references, referenceCount)) {
        if (together)
            following->written = true;
        return true;
    }
    Pass p{hal,   context, support, state->regImage, state->regSurfaces, state->regDirtyList, EmitChipType(hal),
           false, 0,       0};
    EMIT_WRITER w;
    EmitBegin(&w, hal, reserved);
    if (target)
        EmitImagePacket(&w, p.image, {R_002040_RENDER_TARGET, 2});
    EmitImagePacket(&w, p.image, {R_0028E0_PIXEL_PHASE, 1});
    EmitStreams(p, &w, 0, count);
    EmitEnd(&w);
    return true;
}

bool EngineStageStreamLane(HAL_CONTEXT* hal, EMIT_STREAM_LANE* lane) {
    CONTEXT_3D* context = nullptr;
    CONTEXT_3D_STATE* state = nullptr;
    const HW_VERTEX_DECL* decl = lane ? StreamBaseDeclaration(hal, &context, &state) : nullptr;
    if (!decl)
        return false;
    const HW_REG_IMAGE& image = *state->regImage;
    const uint32_t count = std::min<uint32_t>(decl->StreamCount, HW_DECL_MAX_STREAMS);
    // Every declared stream in video memory, bound as the engine holds it (the checks above): each has its base word
    // and its reference.
    for (uint32_t i = 0; i < count; ++i)
        if (!image.words[IMG_BIND_STREAM + i] || decl->Streams[i].Stream >= CONTEXT3D_STREAMS)
            return false;
    const bool target = IsFullEngineChip(EmitChipType(hal)) && (image.words[IMG_REG_2040] & 1);
    lane->reserved = target ? EMIT_DIRTY_PASS_TARGET_DWORDS : EMIT_DIRTY_PASS_DWORDS;
    // The words of EngineEmitStreamBases, in its order.
    uint32_t* at = lane->words;
    auto stage = [&](EMIT_IMAGE_RUN run) {
        *at++ = RegisterPacketHeader(run.address, run.count);
        for (uint32_t i = 0; i < run.count; ++i)
            *at++ = image.words[run.index + i];
    };
    if (target)
        stage({R_002040_RENDER_TARGET, 2});
    stage({R_0028E0_PIXEL_PHASE, 1});
    lane->streamCount = count;
    if (count != 0) {
        const uint32_t first = static_cast<uint32_t>(at - lane->words) + 1;
        *at++ = RegisterPacketHeader(kStreamBlock.firstRegister, count);
        for (uint32_t i = 0; i < count; ++i) {
            *at++ = image.words[kStreamBlock.firstIndex + i];
            lane->streams[i] = {i, decl->Streams[i].Stream, image.words[IMG_BIND_STREAM + i], first + i};
        }
    }
    lane->wordCount = static_cast<uint32_t>(at - lane->words);
    return true;
}

uint32_t EngineEmitDirtyState(HAL_CONTEXT* hal, uint32_t kind) {
    // The emission writes what the engine holds: the base-word writer checks it again.
    ForgetStreamBaseChecks();
    CONTEXT_3D* context = hal ? hal->Current3D : nullptr;
    CONTEXT_3D_STATE* state = EmitState(hal);
    if (!context || !state || !state->regImage || kind > EMIT_KIND_BINDINGS)
        return 0;
    Pass p{hal,
           context,
           context->shaderSupport,
           state->regImage,
           state->regSurfaces,
           state->regDirtyList,
           EmitChipType(hal),
           EmitSetting(hal, DS_VKTDW_ZL2Enable) != 0,
           0,
           0};
    Prologue(p);
    if (kind == EMIT_KIND_DIRTY) {
        if (!p.list || p.list->count == 0)
            return 0;
        DirtyPass(p);
    } else {
        FullEmission(p, kind);
        if (kind == EMIT_KIND_BINDINGS)
            return 0;
    }
    Epilogue(p);
    return 0;
}
