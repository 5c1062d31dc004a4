// The render-target binding: render target 0 and the depth-stencil surface with its level-1 companions (id 1),
// the target's orientation (193), the depth compression and feature words (206, 207) and the two pipeline flags
// of the draw state (208, 209). The surfaces the emission references are recorded beside the register image;
// the registers carry the flags, pitches and format classes, the addresses come from those references.
#include "UserModeDX/state/render_targets.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/resource_row_services.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/state/sync_packets_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

// Register blocks.
constexpr uint32_t kBlockDepthL1 = RegisterBlockOf(R_001FD0_DEPTH_L1_BUFFER);       // 0x1FD0
constexpr uint32_t kBlockDepthControl = RegisterBlockOf(R_001FD4_DEPTH_CONTROL);    // 0x1FD4
constexpr uint32_t kBlockStencilL1 = RegisterBlockOf(R_001FE8_STENCIL_L1_BUFFER);   // 0x1FE8
constexpr uint32_t kBlockTarget = RegisterBlockOf(R_002040_RENDER_TARGET);          // 0x2040, 0x2044
constexpr uint32_t kBlockDepth = RegisterBlockOf(R_002048_DEPTH_BUFFER);            // 0x2048, 0x204C
constexpr uint32_t kBlockFeature = RegisterBlockOf(R_002068_SYNC);                  // 0x2068
constexpr uint32_t kBlockCompression = RegisterBlockOf(R_002884_DEPTH_COMPRESSION); // 0x2884
constexpr uint32_t kBlockDepthFormat = RegisterBlockOf(R_00288C_ALPHA_DEPTH_TEST);  // 0x288C

// 0x2040 and 0x2048: bit 0 the surface is not in local video memory (bits 7-31 come from the reference).
constexpr uint32_t kNotLocal = 0x1;
// 0x2044 and 0x204C.
constexpr uint32_t kPitchMask = 0x1FFF;       // bits 0-12: pitch in tiles
constexpr uint32_t kTileFormShift = 18;       // bits 18-19
constexpr uint32_t kBindingBits = 0x80600000; // bits 21, 22 and 31 with every binding
constexpr uint32_t kTargetBit23 = 1u << 23;
constexpr uint32_t kTargetBit24 = 1u << 24;
constexpr uint32_t kTargetFeature = 1u << 30; // id 207
// 0x2888 and 0x288C.
constexpr uint32_t kLayoutShift = 24;      // 0x2888 bit 24
constexpr uint32_t kFormatClassShift = 25; // 0x2888 bits 25-27
constexpr uint32_t kDepthFormShift = 24;   // 0x288C bits 24-25: 3 for 16-bit, 2 for 32-bit depth
// 0x1FD0 and 0x1FE8: the level-1 buffers.
constexpr uint32_t kL1NotLocalWide = 1u << 28; // 0x1FD0 on engines with capability bit 16
constexpr uint32_t kCapsWideL1 = 1u << 16;

// The draw state's pipeline flags (ids 208 and 209).
constexpr uint32_t kPipelineFlag2 = 1u << 2;
constexpr uint32_t kPipelineFlag4 = 1u << 4;
// The draw state's GPU word: bit 1 a sync signal is pending.
constexpr uint32_t kGpuSignalPending = 0x2;
// A surface's GPU word: the low 16 bits the GPUs holding its content, bit 22 a copy per GPU.
constexpr uint32_t kGpuHolders = 0xFFFF;
constexpr uint32_t kGpuCopyPerGpu = 1u << 22;
// The application whose render targets record each new use with the multi-GPU tracking.
constexpr uint32_t kAppTrackTargetUse = 216;
// The vertex key word: bits 9-10 the rotation class, bit 11 a multisampled target (the driver's own place).
constexpr uint32_t kKeyRotationShift = 9;
constexpr uint32_t kKeyMultisampleBit = 11;
// The constant-upload mask: bit 5 the target-size constants.
constexpr uint32_t kUploadTarget = 1u << 5;

constexpr uint32_t kGamePatchDither = 1u << 25; // word 0L
constexpr uint32_t kSyncTargetBound = 2;        // pipeline sync after a binding (slot 28)

// Kind flags (the first flag word, also the layout flags) of a target.
constexpr uint32_t kKindLayoutBit = 1u << 0;        // 0x2888 bit 24
constexpr uint32_t kKindBoundTexture = 1u << 2;     // a texture bound as render target
constexpr uint32_t kKindNoLayoutBit = 1u << 25;     // forces 0x2888 bit 24 off
constexpr uint32_t kKindRenderTargets = 0xFFFFFF80; // kind flags from 0x80 up

// State bits of a target.
constexpr uint32_t kStatePendingTiled = 1u << 22; // tiled content still to be finished
constexpr uint32_t kStatePendingRing = 1u << 23;  // a direct-ring packet pending
constexpr uint32_t kCompanionStateShift = 28;     // bits 28-29: the companion's state
constexpr uint32_t kCompanionCurrent = 2;

constexpr uint32_t kAttrKind = 1, kAttrWidth = 6, kAttrHeight = 7, kAttrBitsPerPixel = 12, kAttrRotation = 23,
                   kAttrAlignedPitch = 22, kAttrFormat = 35, kAttrPool = 54, kAttrTilesAcross = 73;
constexpr uint32_t kTargetsRotation180 = 3, kTargetsRotation90 = 16, kTargetsRotation270 = 19;

uint32_t Attr(HAL_SURFACE* s, uint32_t id) {
    return s ? GetSurfaceAttribute(s, id) : 0;
}

bool NotLocal(HAL_SURFACE* s) {
    return Attr(s, kAttrPool) != SURFACE_POOL_LOCAL;
}

bool Turned(uint32_t rotation) {
    return rotation == kTargetsRotation90 || rotation == kTargetsRotation270;
}

// Render target 0, or the face and level of it the context selects; null without one.
HAL_SURFACE* BoundTarget(CONTEXT_3D* c) {
    HAL_SURFACE* target = c->renderTargets[0];
    if ((c->rtFace != 0 || c->rtLevel != 0) && c->rtResource &&
        GetSubResourceByFaceLevel(c->rtResource, c->rtFace, static_cast<int32_t>(c->rtLevel), &target) != 0)
        target = nullptr;
    return target;
}

// The pitch in tiles of a surface; a turned target takes that of its turned companion. An adapter without tiling
// lays every surface out linearly in tiles of one byte by one row, and its engine reads the field as the row's
// bytes: there the pitch is the aligned pitch. The tile count a texture level keeps would not do, as it counts the
// level's pixels (tiles one pixel wide) and a level drawn into would seem narrower than it is.
uint32_t PitchTiles(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t rotation) {
    HAL_SURFACE* measured = s;
    if (Turned(rotation))
        if (HAL_SURFACE* companion = HalSurfaceCompanion(s))
            measured = companion;
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (gpu && gpu->TileTable[HW_TILE_TILING] == 0)
        return Attr(measured, kAttrAlignedPitch) & kPitchMask;
    return Attr(measured, kAttrTilesAcross) & kPitchMask;
}

// Size of a level-1 buffer in 128-pixel units: the width, or the height of a turned target.
uint32_t L1Units(HAL_SURFACE* s, uint32_t rotation) {
    const uint32_t side = Turned(rotation) ? Attr(s, kAttrHeight) : Attr(s, kAttrWidth);
    return ((side + 127) >> 7) & 0x3F;
}

uint32_t L1Address(HAL_SURFACE* s) {
    return HalSurfaceAllocationOffset(s);
}

// The companion surface the engine draws into instead of the target, while its record says it is there.
HAL_SURFACE* DrawnCompanion(const HAL_SURFACE* s) {
    return s && s->Companion && s->Companion->Present ? s->Companion->Surface : nullptr;
}

bool HasPendingTiled(const HAL_SURFACE* s) {
    return (s->Bits & kStatePendingTiled) != 0;
}

// Steps 13 and 14: the depth buffer and its level-1 companions.
void BindDepth(CONTEXT_3D* c, HAL_SURFACE* depth, uint32_t rotation) {
    HW_REG_SURFACES* surfaces = c->state.regSurfaces;
    SHADER_SUPPORT* d = rs::Draw(c);
    uint32_t& r2048 = rs::Reg(c, IMG_REG_2048);
    uint32_t& r204C = rs::Reg(c, IMG_REG_204C);
    uint32_t& r288C = rs::Reg(c, IMG_REG_288C);
    surfaces->depth = nullptr;
    surfaces->surface1FD0 = nullptr;
    surfaces->surface1FE8 = nullptr;
    rs::Reg(c, IMG_BIND_DEPTH) = 0;
    rs::Reg(c, IMG_BIND_1FD0) = 0;
    rs::Reg(c, IMG_BIND_1FE8) = 0;
    if (depth) {
        surfaces->depth = depth;
        rs::Reg(c, IMG_BIND_DEPTH) = HalSurfaceAllocationHandle(depth);
        const uint32_t pitch = PitchTiles(c->owner, depth, rotation);
        if (Attr(depth, kAttrBitsPerPixel) == 32) {
            r204C = (r204C & ~(kPitchMask | 3u << kTileFormShift)) | pitch | 1u << kTileFormShift;
            rs::SetField(r288C, kDepthFormShift, 2, 2);
        } else {
            r204C = (r204C & ~(kPitchMask | 3u << kTileFormShift)) | pitch;
            rs::SetField(r288C, kDepthFormShift, 2, 3);
        }
        r204C |= kBindingBits;
        r2048 = NotLocal(depth) ? kNotLocal : 0;
    }
    rs::MarkBlock(c, kBlockDepth, 2);
    rs::MarkBlock(c, kBlockDepthFormat);

    if (!depth || !d)
        return;
    const bool wide = (rs::EngineCapabilities(c) & kCapsWideL1) != 0;
    if (d->depthFlags & DRAW_DEPTH_L1_COMPANION) {
        HAL_SURFACE* l1 = static_cast<HAL_SURFACE*>(GetSurfaceAttributePtr(depth, '%'));
        surfaces->surface1FD0 = l1;
        rs::Reg(c, IMG_BIND_1FD0) = l1 ? HalSurfaceAllocationHandle(l1) : 0;
        rs::SetBit(rs::Reg(c, IMG_REG_1FD4), 6, Attr(depth, kAttrFormat) == SURFACE_FORMAT_D24S8);
        MarkStateDirty(c, RSID_STENCILENABLE);
        rs::MarkBlock(c, kBlockDepthControl);
        uint32_t& r1FD0 = rs::Reg(c, IMG_REG_1FD0);
        const uint32_t address = l1 ? L1Address(l1) : 0;
        if (wide)
            r1FD0 = (l1 && NotLocal(l1) ? kL1NotLocalWide : 0) | ((address >> 16) & 0xFFFF) |
                    L1Units(depth, rotation) << 16;
        else
            r1FD0 = ((address >> 16) & 0x7FFF) | L1Units(depth, rotation) << 15;
        rs::MarkBlock(c, kBlockDepthL1);
        if ((d->depthFlags & DRAW_DEPTH_HIER_STENCIL) && l1) {
            HAL_SURFACE* sl1 = HalSurfaceZL1Companion(l1);
            surfaces->surface1FE8 = sl1;
            rs::Reg(c, IMG_BIND_1FE8) = sl1 ? HalSurfaceAllocationHandle(sl1) : 0;
            uint32_t& r1FE8 = rs::Reg(c, IMG_REG_1FE8);
            const uint32_t stencilAddress = sl1 ? L1Address(sl1) : 0;
            r1FE8 = (r1FE8 & ~0x1FFFFFu) | ((stencilAddress >> 16) & 0x7FFF) | L1Units(depth, rotation) << 15;
            rs::MarkBlock(c, kBlockStencilL1);
        }
    }
    MarkStateDirty(c, RSID_STENCILENABLE);
    MarkStateDirty(c, RSID_ZWRITEENABLE);
}

// On two GPUs in mode 2, the pending signal goes out to both GPUs with the kept stamp. A texture target whose
// content some GPU holds (and that is not copied per GPU) is given a new adapter stamp, which the next binding
// signals.
void SignalOtherGpu(CONTEXT_3D* c, HAL_SURFACE* target) {
    SHADER_SUPPORT* d = rs::Draw(c);
    HAL_CONTEXT* hal = c->owner;
    if (!d || !hal)
        return;
    if (d->gpuWord & kGpuSignalPending) {
        const SYNC_REQUEST request{d->syncStamp, 1, SYNC_TARGET_BOTH};
        EmitEngineSyncPacket(hal, &request);
        d->gpuWord &= ~kGpuSignalPending;
    }
    if ((target->KindFlags & SURFACE_KIND_TEXTURE) && !(target->GpuWord & kGpuCopyPerGpu) &&
        (target->GpuWord & kGpuHolders) != 0 && hal->HwAdapter) {
        d->gpuWord |= kGpuSignalPending;
        const uint32_t stamp = ++hal->HwAdapter->SyncStampCounter;
        target->SyncStamp = stamp;
        d->syncStamp = stamp;
    }
}

// Application 216 on two GPUs: a render target that is not a texture records its first use under the
// context's current stamp with the multi-GPU tracking.
void TrackTargetUse(CONTEXT_3D* c, HAL_SURFACE* target) {
    HAL_CONTEXT* hal = c->owner;
    if (hal->ApplicationId != kAppTrackTargetUse || (target->KindFlags & SURFACE_KIND_TEXTURE) ||
        target->UseStamp == c->useStamp)
        return;
    RENDER_OP_DESC use{};
    use.Flags = SURFACE_USE_RENDER_TARGET_CREATED;
    use.Targets[0] = target;
    TrackSurfaceUse(hal, &use);
}

// The companions of a newly bound target: the previous target's companion is resolved and forgotten, the new
// target's companion created while it is not current, pending tiled content finished; a target with a
// companion is remembered.
void PrepareCompanions(CONTEXT_3D* c, HAL_SURFACE* target) {
    HAL_CONTEXT* hal = c->owner;
    if (c->companionSurface && c->companionSurface != target) {
        HalResolveCompanion(hal, c->companionSurface);
        c->companionSurface = nullptr;
    }
    if (target->Companion && ((target->Bits >> kCompanionStateShift) & 3) != kCompanionCurrent)
        ResourceCalls().CreateCompanion(hal, target);
    if (HasPendingTiled(target) && (target->KindFlags & kKindRenderTargets) && (target->Bits & kStatePendingRing))
        ResourceCalls().FormatBltEx(hal, target);
    if (DrawnCompanion(target))
        c->companionSurface = target;
}

// With VKTDW_FBRender, a target of the primary's size and depth that is not a texture is flipped to.
void FlipToFullScreenTarget(CONTEXT_3D* c, HAL_SURFACE* target) {
    HAL_CONTEXT* hal = c->owner;
    if (!hal || !hal->Settings || hal->Settings[DS_VKTDW_FBRender] == 0 || (target->KindFlags & SURFACE_KIND_TEXTURE))
        return;
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!gpu || hal->ViewIndex >= HW_VIEW_COUNT)
        return;
    const HW_MODE_BLOCK& primary = gpu->Mode[hal->ViewIndex];
    if (!primary.HasMode || target->Width != primary.Width || target->Height != primary.Height ||
        target->BitsPerPixel != primary.BitsPerPixel)
        return;
    FLIP_REQUEST flip{target, target, 0, 0};
    HalFlip(hal, &flip);
}

} // namespace

uint32_t RenderTargetFormatClass(uint32_t format) {
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            return 0;
        case SURFACE_FORMAT_A1R5G5B5:
        case SURFACE_FORMAT_X1R5G5B5:
            return 1;
        case SURFACE_FORMAT_A4R4G4B4:
            return 2;
        case SURFACE_FORMAT_YUY2: // the video formats 0x1027, 0x1028 and 0x102A
        case SURFACE_FORMAT_F4136:
        case SURFACE_FORMAT_FLIP:
            return 3;
        case SURFACE_FORMAT_A2R10G10B10:
            return 5;
        case SURFACE_FORMAT_R32F:
            return 6;
        case SURFACE_FORMAT_G16R16F:
            return 7;
        default:
            return 4;
    }
}

// Freeing the memory of a render-target texture while colour writes are off would leave queued command
// buffers referencing freed memory, lose the contents and, on a failed re-allocation, leave a surface marked
// restored without memory: the surface keeps its memory and nothing changes.
void ReleaseUnwrittenTarget(HAL_CONTEXT*, HAL_SURFACE*) {}

void ApplyRenderTargets(uint32_t, uint32_t mask, CONTEXT_3D* c) {
    if (!c || !c->state.regImage || !c->state.regSurfaces)
        return;
    if (mask & 1) {
        // 1. The listener entries and the draw-state fields derived from the target and depth surface.
        ResourceCalls().UpdateTargetListeners(c, 1);
        // The bound colour target; on two GPUs, plan how they share it.
        HAL_SURFACE* target = BoundTarget(c);
        if (!target)
            return;
        SHADER_SUPPORT* d = rs::Draw(c);
        HAL_CONTEXT* hal = c->owner;
        if (c->multiGpuMode != 0 && hal) {
            EngineCalls().PlanMultiGpuRendering(hal, target);
            TrackTargetUse(c, target);
            if (c->multiGpuMode == 2)
                SignalOtherGpu(c, target);
        }
        // 3. A resampled multisample target is drawn through its companion: nothing is programmed here.
        if (d && d->multisampleMode != 0) {
            if (hal && hal->Settings)
                hal->Settings[DS_VKTDW_SwapOff] = 1;
            return;
        }
        // The companions of the target.
        PrepareCompanions(c, target);
        // Re-apply dithering where the application asks, and sync the pipeline on the new target.
        if (rs::Patch(c, GAME_PATCH_0_LOW) & kGamePatchDither)
            MarkStateDirty(c, RSID_DITHERENABLE);
        if (hal)
            EmitSync3D(hal, kSyncTargetBound);
        // The depth surface's pending tiled content is finished; a depth texture hands the target to the
        // unwritten-target step (its memory stays, see ReleaseUnwrittenTarget).
        HAL_SURFACE* depth = c->depthStencil;
        if (depth && HasPendingTiled(depth))
            ResourceCalls().FormatBltEx(hal, depth);
        if (depth && (Attr(depth, kAttrKind) & SURFACE_KIND_TEXTURE))
            ReleaseUnwrittenTarget(hal, target);
        // A full-screen target is shown directly.
        FlipToFullScreenTarget(c, target);
        // The target's pitch in tiles and its tile form.
        const uint32_t rotation = Attr(target, kAttrRotation);
        const uint32_t pitch = PitchTiles(hal, target, rotation);
        const uint32_t tileForm = Attr(target, kAttrBitsPerPixel) == 32 ? 1 : 0;
        // The format class and layout bit of 0x2888.
        const uint32_t format = Attr(target, kAttrFormat);
        uint32_t& r2888 = rs::Reg(c, IMG_REG_2888);
        rs::SetField(r2888, kFormatClassShift, 3, RenderTargetFormatClass(format));
        const uint32_t kind = Attr(target, kAttrKind);
        const bool layout = (kind & kKindLayoutBit) && !(kind & kKindNoLayoutBit);
        rs::SetBit(r2888, kLayoutShift, layout);
        // 10. The target (its companion's surface when it has one) for block 21.
        HAL_SURFACE* referenced = DrawnCompanion(target) ? DrawnCompanion(target) : target;
        c->state.regSurfaces->renderTarget = referenced;
        rs::Reg(c, IMG_BIND_RENDER_TARGET) = HalSurfaceAllocationHandle(referenced);
        uint32_t& r2040 = rs::Reg(c, IMG_REG_2040);
        uint32_t& r2044 = rs::Reg(c, IMG_REG_2044);
        r2040 = NotLocal(referenced) ? kNotLocal : 0;
        r2044 = tileForm << kTileFormShift | pitch | kBindingBits;
        r2044 = (r2044 & ~kTargetBit24) | kTargetBit23;
        // The present path's 2D packets write the pair as the binding left it.
        if (HW_GPU_INFO* gpu = FirstGpuInfo(hal)) {
            gpu->Shadow2040 = r2040;
            gpu->Shadow2044 = r2044;
        }
        rs::MarkBlock(c, kBlockTarget, 2);
        rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
        // The target's format in the draw state and the float-target flags of the pixel programs.
        if (d)
            d->renderTargetFormat = format & 0xFF;
        if (c->state.constBlock) {
            uint32_t& flags = rs::Ffps(c)->pixelFlags;
            rs::SetBit(flags, 12, format == SURFACE_FORMAT_G16R16F);
            rs::SetBit(flags, 13, format == SURFACE_FORMAT_R32F);
        }
        if (kind & SURFACE_KIND_TEXTURE)
            SetSurfaceAttribute(target, kAttrKind, kind | kKindBoundTexture);
        // A changed multisample mode reselects the vertex program and its key.
        if (d && (d->sampleWord & 0xF) != d->multisampleMode) {
            d->sampleWord = (d->sampleWord & ~0xFu) | (d->multisampleMode & 0xF);
            rs::ReselectVertexProgram(c);
            if (c->state.constBlock)
                rs::SetBit(rs::Ffps(c)->vertexKeyWord, kKeyMultisampleBit, d->multisampleMode != 0);
            MarkStateDirty(c, RSID_CLIPPLANES);
        }
        // 13-14.
        BindDepth(c, depth, rotation);
    }
    // Everything derived from the target is emitted again.
    MarkStateDirty(c, RSID_VIEWPORT);
    MarkStateDirty(c, RSID_COLORWRITEENABLE);
    MarkStateDirty(c, RSID_RT_COMPRESSION);
    MarkStateDirty(c, RSID_RT_FEATURE);
    c->vsConstDirtyMask |= kUploadTarget;
}

void ApplyRenderTargetRotation(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c)
        return;
    HAL_SURFACE* target = BoundTarget(c);
    const uint32_t code = Attr(target, kAttrRotation);
    const uint32_t rotationClass = code == kTargetsRotation180   ? 2
                                   : code == kTargetsRotation90  ? 1
                                   : code == kTargetsRotation270 ? 3
                                                                 : 0;
    if (SHADER_SUPPORT* d = rs::Draw(c))
        rs::SetField(d->sampleWord, 6, 2, rotationClass);
    if (c->state.constBlock) {
        uint32_t& key = rs::Ffps(c)->vertexKeyWord;
        const uint32_t before = key;
        rs::SetField(key, kKeyRotationShift, 2, rotationClass);
        if (key != before)
            rs::ReselectVertexProgram(c);
    }
    c->vsConstDirtyMask |= kUploadTarget;
}

void ApplyRenderTargetCompression(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c || !c->state.regImage)
        return;
    SHADER_SUPPORT* d = rs::Draw(c);
    HAL_SURFACE* depth = c->depthStencil;
    uint32_t word = 0;
    const bool on = d && (d->depthFlags & DRAW_DEPTH_L1_COMPANION) && depth && HalSurfaceDepthCompression(depth, &word);
    uint32_t& r288C = rs::Reg(c, IMG_REG_288C);
    uint32_t& r1FD4 = rs::Reg(c, IMG_REG_1FD4);
    if (on) {
        r288C |= S_00288C_COMPRESSION(3);
        r1FD4 |= S_001FD4_COMPRESSION(3);
        rs::Reg(c, IMG_REG_2884) = word;
        rs::MarkBlock(c, kBlockCompression);
    } else {
        r288C &= C_00288C_COMPRESSION;
        r1FD4 &= C_001FD4_COMPRESSION;
    }
    rs::MarkBlock(c, kBlockDepthControl);
    rs::MarkBlock(c, kBlockDepthFormat);
}

void ApplyRenderTargetFeature207(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c || !c->state.regImage)
        return;
    SHADER_SUPPORT* d = rs::Draw(c);
    HAL_SURFACE* depth = c->depthStencil;
    uint32_t word = 0;
    const bool on = d && (d->depthFlags & DRAW_DEPTH_L1_COMPANION) && depth && HalSurfaceDepthFeature(depth, &word);
    uint32_t& r2044 = rs::Reg(c, IMG_REG_2044);
    uint32_t& r1FD4 = rs::Reg(c, IMG_REG_1FD4);
    if (on) {
        rs::Reg(c, IMG_REG_2068) = word;
        r2044 |= kTargetFeature;
        r1FD4 |= S_001FD4_FEATURE(1);
        rs::MarkBlock(c, kBlockFeature);
    } else {
        r2044 &= ~kTargetFeature;
        r1FD4 &= C_001FD4_FEATURE;
    }
    rs::MarkBlock(c, kBlockTarget, 2);
    rs::MarkBlock(c, kBlockDepthControl);
}

void ApplyPipelineFlag208(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c || !c->state.regImage)
        return;
    const uint32_t flags = rs::Draw(c) ? rs::Draw(c)->pipelineFlags : 0;
    uint32_t& r1FD4 = rs::Reg(c, IMG_REG_1FD4);
    rs::SetBit(r1FD4, 14, (flags & kPipelineFlag2) != 0);
    rs::SetBit(r1FD4, 15, (flags & kPipelineFlag2) && (flags & kPipelineFlag4));
    rs::MarkBlock(c, kBlockDepthControl);
}

void ApplyPipelineFlag209(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (!c || !c->state.regImage)
        return;
    const uint32_t flags = rs::Draw(c) ? rs::Draw(c)->pipelineFlags : 0;
    rs::SetField(rs::Reg(c, IMG_REG_1FE8), 23, 2, (flags & DRAW_PIPELINE_FLAG_3) ? 2 : 3);
    rs::MarkBlock(c, kBlockStencilL1);
}
