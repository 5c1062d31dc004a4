// Multi-GPU planning: before a render target is drawn into, decide which GPUs the following packets go to (the
// current 3D context's gpuMask) and record on the surface what each GPU must later copy or wait for.
//
// Surface words written here:
//   split word (SplitWord): bits 0-15 the first row of GPU 1's part (split frame), bits 16-19 a GPU set, bit 20
//     planned for several GPUs, bit 21 a sub-resource was rendered, bit 22 cube faces alternate / no split in
//     force, bit 26 planned, bits 28-31 GPUs whose copy was requested;
//   the pending ring wait: GpuWord bit 23, where the surface module keeps it with the ring packet;
//   copy word (OwnerWord): bits 0-5 cube faces rendered, bits 6-21 mip levels rendered, bits 24-27 the GPUs of a
//     pending ring wait, bits 28-31 the GPUs holding the current content;
//   RingPacket: the fence value recorded per GPU;
//   kind flags bit 0x40000: rendered under a multi-GPU plan.
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t MODE_ALTERNATE_FRAMES = 1;
constexpr uint32_t MODE_SPLIT_FRAME = 2;

constexpr uint32_t KIND_TEXTURE = 0x20;           // kind-flag bit 5: a texture's surface (has a partner)
constexpr uint32_t KIND_MULTI_GPU_PLAN = 0x40000; // rendered under a multi-GPU plan
constexpr uint32_t SHAPE_CUBE = 4;                // shape code of the chain head's bit word

constexpr uint32_t SPLIT_ROW_MASK = 0xFFFF;
constexpr uint32_t SPLIT_GPU_SET_SHIFT = 16;
constexpr uint32_t SPLIT_GPU_SET_MASK = 0xF0000;
constexpr uint32_t SPLIT_PLANNED = 0x100000;         // bit 20
constexpr uint32_t SPLIT_SUB_RENDERED = 0x200000;    // bit 21
constexpr uint32_t SPLIT_ALTERNATE = 0x400000;       // bit 22
constexpr uint32_t SPLIT_KIND = 0x4000000;           // bit 26
constexpr uint32_t SPLIT_REQUESTED_SHIFT = 28;       // bits 28-31
constexpr uint32_t SPLIT_ONE_GPU_KIND = 0x20000;     // drawn by GPU 0 alone
constexpr uint32_t SPLIT_SHARED_KIND = 0x30000;      // split between GPUs 0 and 1
constexpr uint32_t SPLIT_ODD_FACE_KIND = 0x4120000;  // alternate cube faces, GPU 0
constexpr uint32_t SPLIT_EVEN_FACE_KIND = 0x4110000; // alternate cube faces, GPU 1
constexpr uint32_t SPLIT_FRAME_KIND = SPLIT_PLANNED | SPLIT_KIND;

constexpr uint32_t COPY_LEVEL_SHIFT = 6; // bits 6-21: mip levels rendered
constexpr uint32_t COPY_LAST_LEVEL = 15;
constexpr uint32_t COPY_CUBE_FACES = 6;              // bits 0-5
constexpr uint32_t COPY_RING_WAIT_MASK = 0x0F000000; // bits 24-27
constexpr uint32_t COPY_RING_WAIT_SHIFT = 24;
constexpr uint32_t GPU_WORD_RING_WAIT = 0x800000; // GpuWord bit 23: the ring packet is still to be waited on
constexpr uint32_t COPY_CONTENT_SHIFT = 28;       // bits 28-31

constexpr uint32_t SYNC_ONE_GPU = 0x20000; // pfnMultiGpuSync: bring one GPU up to date
constexpr uint32_t SYNC_TARGET_SHIFT = 18; // bits 18-19: the GPU to bring up to date
constexpr uint32_t SYNC_SOURCE_SHIFT = 20; // bits 20-21: the GPU that holds the content
constexpr uint32_t SYNC_SOURCE_LIMIT = 3;

constexpr uint32_t EMIT_SYNC_KIND_GPU_COPY = 5;       // pfnEmitSync kind before another GPU reads
constexpr uint32_t GAME_PATCH_2H_COPY_CONTENT = 0x40; // game-patch word 2H bit 6
constexpr uint32_t APP_ONE_FRAME_AHEAD = 217;         // application counted one frame ahead at 1024 x 1024
constexpr uint32_t APP_ONE_FRAME_AHEAD_SIZE = 1024;
constexpr uint32_t MAX_PLAN_GPUS = 4; // GPU sets are four bits wide
constexpr uint32_t GPUS_0_AND_1 = 0x3;
constexpr uint32_t MAX_CHAIN_SURFACES = 6 * 32; // bound of the walk to a chain's head

// The first surface of a texture chain (face 0, level 0).
HAL_SURFACE* ChainHead(HAL_SURFACE* s) {
    for (uint32_t i = 0; i < MAX_CHAIN_SURFACES && s->PreviousLevel; ++i)
        s = s->PreviousLevel;
    return s;
}

bool IsCubeFace(HAL_SURFACE* s) {
    if (!(s->KindFlags & KIND_TEXTURE))
        return false;
    const HAL_SURFACE* head = ChainHead(s);
    return ((head->Bits & SURFACE_BITS_SHAPE_MASK) >> SURFACE_BITS_SHAPE_SHIFT) == SHAPE_CUBE;
}

// A cube face, or a mip level below the top of a texture.
bool IsSubResource(HAL_SURFACE* s) {
    return (s->KindFlags & KIND_TEXTURE) && (IsCubeFace(s) || s->LevelIndex != 0);
}

bool MultiGpuPlanSetting(const HAL_CONTEXT* hal, uint32_t id) {
    return hal->Settings && hal->Settings[id] != 0;
}

// Issues the adapter's sync record to the GPUs of mask and answers the value they will write.
uint32_t IssueAdapterSync(HAL_CONTEXT* hal, uint32_t mask) {
    SYNC_RECORD* record = hal->HwAdapter->AdapterSyncRecord;
    if (!record)
        return 0;
    SetGpuMask(hal, mask);
    const uint32_t ownMask = record->OwnMaskFlag;
    record->OwnMaskFlag = 1; // the record goes to the mask just selected
    HwIssueSyncRecord(hal, record);
    record->OwnMaskFlag = ownMask;
    return record->IssuedCounter;
}

void RecordFence(HAL_SURFACE* s, uint32_t mask, uint32_t value) {
    for (uint32_t gpu = 0; gpu < MAX_PLAN_GPUS; ++gpu)
        if (mask & (1u << gpu))
            s->RingPacket[gpu] = value;
}

// Selects mask, emits an engine sync of kind 5 there, and selects restore.
void SyncOnGpus(HAL_CONTEXT* hal, uint32_t mask, uint32_t restore) {
    SetGpuMask(hal, mask);
    EmitSync3D(hal, EMIT_SYNC_KIND_GPU_COPY);
    SetGpuMask(hal, restore);
}

// Marks on the chain which face and level were rendered.
void NoteSubResourceRendered(HAL_SURFACE* s) {
    HAL_SURFACE* head = ChainHead(s);
    const uint32_t level = s->LevelIndex;
    if (IsCubeFace(s)) {
        head->SplitWord |= SPLIT_SUB_RENDERED;
        if (s->FaceIndex < COPY_CUBE_FACES)
            head->OwnerWord |= 1u << s->FaceIndex;
        if (level > 0 && level <= COPY_LAST_LEVEL) {
            HAL_SURFACE* faceTop = s->FaceFirst ? s->FaceFirst : head;
            faceTop->OwnerWord |= 1u << (level + COPY_LEVEL_SHIFT);
            s->SplitWord |= SPLIT_SUB_RENDERED;
        }
    } else if (level > 0 && level <= COPY_LAST_LEVEL) {
        head->SplitWord |= SPLIT_SUB_RENDERED;
        head->OwnerWord |= 1u << (level + COPY_LEVEL_SHIFT);
    }
}

// Alternate frames, step 4: copy the content to every GPU that lacks it before GPU gpu draws.
void CopyContentToGpus(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t gpu, uint32_t count) {
    const uint32_t content = s->OwnerWord >> COPY_CONTENT_SHIFT;
    if (content == 0 || (content & (1u << gpu)))
        return;
    const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
    const uint32_t source = CountLeadingOnes(SYNC_SOURCE_LIMIT, ~content);
    for (uint32_t k = 0; k < count && k < MAX_PLAN_GPUS; ++k) {
        if (content & (1u << k))
            continue;
        if (ops && ops->pfnMultiGpuSync) {
            MULTI_GPU_SYNC_RECORD record{s, SYNC_ONE_GPU | k << SYNC_TARGET_SHIFT | source << SYNC_SOURCE_SHIFT};
            ops->pfnMultiGpuSync(hal, &record);
        }
    }
    HAL_SURFACE* partner = GetPartnerSurface(s);
    if (partner->GpuWord & GPU_WORD_RING_WAIT) {
        WriteDirectRing(hal, partner->RingPacket, (partner->OwnerWord & COPY_RING_WAIT_MASK) >> COPY_RING_WAIT_SHIFT);
        partner->GpuWord &= ~GPU_WORD_RING_WAIT;
        partner->OwnerWord &= ~COPY_RING_WAIT_MASK;
    }
    s->OwnerWord &= ~(0xFu << COPY_CONTENT_SHIFT);
}

void PlanAlternateFrames(HAL_CONTEXT* hal, CONTEXT_3D* c, HAL_SURFACE* s, uint32_t count, uint32_t all) {
    const bool sub = IsSubResource(s);
    s->KindFlags |= KIND_MULTI_GPU_PLAN;
    if ((MultiGpuPlanSetting(hal, DS_VKTDW_AFR_RENDER_TEX_BOTH) && sub) ||
        (MultiGpuPlanSetting(hal, DS_VKTDW_AFR_RENDER_MIP_BOTH) && s->LevelIndex != 0)) {
        SetGpuMask(hal, all);
        return;
    }
    const uint32_t ahead = hal->ApplicationId == APP_ONE_FRAME_AHEAD && s->Width == APP_ONE_FRAME_AHEAD_SIZE &&
                                   s->Height == APP_ONE_FRAME_AHEAD_SIZE
                               ? 1
                               : 0;
    const uint32_t gpu = (c->splitState + ahead) % count;
    const uint32_t bit = 1u << gpu;
    const uint32_t others = all & ~bit;
    s->SplitWord = (s->SplitWord & ~SPLIT_GPU_SET_MASK) | (others & 0xF) << SPLIT_GPU_SET_SHIFT | SPLIT_PLANNED |
                   SPLIT_ALTERNATE | SPLIT_KIND;
    if (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_COPY_CONTENT)
        CopyContentToGpus(hal, s, gpu, count);
    if (sub) {
        const uint32_t asked = s->SplitWord >> SPLIT_REQUESTED_SHIFT;
        const uint32_t fresh = others & ~asked & 0xF;
        if (fresh) {
            SetGpuMask(hal, fresh);
            EmitSync3D(hal, EMIT_SYNC_KIND_GPU_COPY);
            const uint32_t value = IssueAdapterSync(hal, fresh);
            s->SplitWord |= fresh << SPLIT_REQUESTED_SHIFT;
            RecordFence(s, fresh, value);
        }
    }
    SetGpuMask(hal, bit);
    if (sub)
        NoteSubResourceRendered(s);
}

void PlanSplitFrame(HAL_CONTEXT* hal, HAL_SURFACE* s, uint32_t all) {
    const bool sub = IsSubResource(s);
    s->SplitWord &= ~SPLIT_ALTERNATE;
    s->KindFlags |= KIND_MULTI_GPU_PLAN;
    if ((sub && !MultiGpuPlanSetting(hal, DS_VKTDW_SFR_SPLIT_TEX)) ||
        (s->LevelIndex > 0 && MultiGpuPlanSetting(hal, DS_VKTDW_SFR_NOT_SPLIT_MIPLEVEL))) {
        SetGpuMask(hal, all);
        return;
    }
    const uint32_t kept = s->SplitWord & ~(SPLIT_ROW_MASK | SPLIT_GPU_SET_MASK);
    if (IsCubeFace(s) && MultiGpuPlanSetting(hal, DS_VKTDW_SFR_ALTERNATE_CUBE)) {
        // Odd faces on GPU 0, even faces on GPU 1; the other GPU first finishes what reads the face.
        const bool odd = (s->FaceIndex & 1) != 0;
        const uint32_t mask = odd ? 0x1 : 0x2;
        SyncOnGpus(hal, mask ^ GPUS_0_AND_1, mask);
        s->SplitWord = kept | SPLIT_ALTERNATE | (odd ? SPLIT_ODD_FACE_KIND : SPLIT_EVEN_FACE_KIND);
    } else {
        const RESOURCE_ENGINE_OPS* ops = hal->ResourceEngine ? hal->ResourceEngine->Ops : nullptr;
        uint32_t tileWidth = 0;
        uint32_t tileHeight = 0;
        if (ops && ops->pfnGetTileSize)
            ops->pfnGetTileSize(hal, s->Format, &tileWidth, &tileHeight);
        if (tileHeight == 0)
            tileHeight = 1; // no tile size known: rows are the unit
        if (s->Height <= tileHeight) {
            if (sub)
                SyncOnGpus(hal, 0x2, 0x1);
            SetGpuMask(hal, 0x1);
            s->SplitWord = kept | SPLIT_FRAME_KIND | SPLIT_ONE_GPU_KIND | (s->Height & SPLIT_ROW_MASK);
        } else {
            const auto first = static_cast<uint32_t>(hal->Current3D->splitRatio * static_cast<float>(s->Height));
            const uint32_t row = (first + tileHeight - 1) / tileHeight * tileHeight;
            SetGpuMask(hal, all);
            if (sub)
                EmitSync3D(hal, EMIT_SYNC_KIND_GPU_COPY);
            s->SplitWord = kept | SPLIT_FRAME_KIND | SPLIT_SHARED_KIND | (row & SPLIT_ROW_MASK);
        }
    }
    if (sub && (s->SplitWord >> SPLIT_REQUESTED_SHIFT) == 0) {
        const uint32_t restore = hal->Current3D->gpuMask;
        s->SplitWord |= GPUS_0_AND_1 << SPLIT_REQUESTED_SHIFT;
        const uint32_t value = IssueAdapterSync(hal, GPUS_0_AND_1);
        RecordFence(s, GPUS_0_AND_1, value);
        SetGpuMask(hal, restore);
    }
    if (sub)
        NoteSubResourceRendered(s);
}

} // namespace

HAL_SURFACE* GetPartnerSurface(HAL_SURFACE* surface) {
    if (surface && (surface->KindFlags & KIND_TEXTURE) && surface->FaceFirst)
        return surface->FaceFirst;
    return surface;
}

void PlanMultiGpuRendering(HAL_CONTEXT* hal, HAL_SURFACE* target) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c)
        return;
    c->plannedTarget = target;
    HW_ADAPTER* adapter = hal->HwAdapter;
    if (!target || !adapter || adapter->GpuCount <= 1)
        return;
    const uint32_t count = adapter->GpuCount < MAX_PLAN_GPUS ? adapter->GpuCount : MAX_PLAN_GPUS;
    const uint32_t all = adapter->GpuMask;
    if (c->multiGpuMode == MODE_ALTERNATE_FRAMES)
        PlanAlternateFrames(hal, c, target, count, all);
    else if (c->multiGpuMode == MODE_SPLIT_FRAME)
        PlanSplitFrame(hal, target, all);
}
