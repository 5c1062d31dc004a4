// Creation, the owner's list and release of 3D contexts, and the hardware context's view of one (links, marker
// slot, multi-GPU word, GPU mask).
//
// Every context gets its own copy of its chip family's operations row and works on its own copy of the
// render-state handler table, so that the run-time choices one context's initialisation makes never change
// another context.
#include "UserModeDX/engine/context3d_engine.h"

#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

inline constexpr uint32_t kVsTableEntries = 64; // 32 on each side of handle 0
inline constexpr uint32_t kVsTableSide = 32;
inline constexpr uint32_t kComponentMapIdentity = 0x76543210;
inline constexpr float kInitialSplitRatio = 0.5f;
inline constexpr uint32_t kConstBlockAlignment = 64;

uint32_t Setting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal->Settings ? hal->Settings[index] : 0;
}

const HW_GPU_INFO* FirstGpu(const HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->GpuInfo ? &hal->HwAdapter->GpuInfo[0] : nullptr;
}

uint32_t GpuCount(const HAL_CONTEXT* hal) {
    return hal->HwAdapter ? hal->HwAdapter->GpuCount : 1;
}

// The multi-GPU mode and the first GPU mask of a new context.
void ChooseGpuMask(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    if (GpuCount(hal) <= 1) {
        c->multiGpuMode = 0;
        c->gpuMask = 1;
        return;
    }
    if (hal->Kind != HAL_CONTEXT_KIND_DEVICE && hal->Kind != HAL_CONTEXT_KIND_SHARED) {
        c->multiGpuMode = 0;
        SetGpuMask(hal, 1);
        return;
    }
    // The hardware context's multi-GPU request word: bit 0 asks for mode 1, bit 1 for mode 2.
    if (Setting(hal, DS_VKTDW_FORCE_DEFAULTMODE))
        c->multiGpuMode = Setting(hal, DS_VKTDW_DEFAULT_MULTIG_MODE);
    else if (hal->EngineFlags & 0x1)
        c->multiGpuMode = 1;
    else if (hal->EngineFlags & 0x2)
        c->multiGpuMode = 2;
    else
        c->multiGpuMode = 0;
    uint32_t mask = 1;
    if (c->multiGpuMode == 1)
        mask = 2;
    else if (c->multiGpuMode == 2 || c->multiGpuMode == 3)
        mask = hal->HwAdapter->GpuMask;
    c->gpuMask = mask;
}

// Allocates a zero-filled block of the 3D engine's tag; a size of 0 makes no block and succeeds.
bool Alloc(uint32_t size, void** out) {
    *out = nullptr;
    if (size == 0)
        return true;
    return AllocTagged(size, TAG_ENGINE_3D, out) == HAL_OK && *out;
}

void Free(void** block) {
    if (*block)
        FreeTagged(*block);
    *block = nullptr;
}

template <typename T> void FreeAs(T** block) {
    void* b = *block;
    Free(&b);
    *block = nullptr;
}

// Frees what creation made, in the order of its failure path.
void FreeCreation(CONTEXT_3D* c) {
    if (c->swvpContext)
        SwvpDestroyContext(&c->swvpContext);
    c->swvpContext = nullptr;
    Free(&c->constBlockRaw);
    c->state.constBlock = nullptr;
    c->ffpsRecord = nullptr;
    FreeAs(&c->state.regImage);
    FreeAs(&c->blockFlags);
    FreeAs(&c->blockLengths);
    FreeAs(&c->shaderSupport);
    c->engineDrawState = nullptr;
    if (c->vsTable)
        FreeTagged(c->vsTable - c->vsNegativeCount);
    c->vsTable = nullptr;
    SwcullReleaseWorkspace(static_cast<SWCULL_WORKSPACE*>(c->swcullRecord));
    Free(&c->swcullRecord);
}

// The process-wide software vertex processor is initialised by the first context that is created.
void InitializeSwvpOnce() {
    CONTEXT3D_PROCESS_STATE& p = Context3DProcessState();
    if (!p.swvpInitialized) {
        SwvpInitialize();
        p.swvpInitialized = 1;
    }
}

bool InList(const HAL_CONTEXT* hal, const CONTEXT_3D* context, bool* forward) {
    // Search from the current context forwards, then from its prev backwards; both walks are bounded by the
    // list having no cycles, which Insert and Remove keep.
    for (const CONTEXT_3D* c = hal->Current3D; c; c = c->next) {
        if (c == context) {
            *forward = true;
            return true;
        }
    }
    for (const CONTEXT_3D* c = hal->Current3D ? hal->Current3D->prev : nullptr; c; c = c->prev) {
        if (c == context) {
            *forward = false;
            return true;
        }
    }
    return false;
}

void RemoveListener(HAL_SURFACE** slot, CONTEXT_3D* c, uint32_t bit, uint32_t index) {
    if ((c->listenerMask & bit) && *slot) {
        RemoveSurfaceListener(*slot, 7, Context3DListenerKey(c), index);
        c->listenerMask &= ~bit;
        *slot = nullptr;
    }
}

void DeleteVertexShaderInUse(HAL_CONTEXT* hal, CONTEXT_3D* c, int32_t handle) {
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    if (entry && entry->InUse) {
        SHADER_HANDLE_ARGS args{handle, 0};
        HalDeleteVertexShaderFunc(hal, &args);
    }
}

} // namespace

uint32_t CreateContext3D(HAL_CONTEXT* hal, CONTEXT_3D** out) {
    if (!hal || !out)
        return HAL_NO_MEMORY;
    *out = nullptr;
    // Allocate the context and take chip type and family from GPU 0; it is current while it is built.
    void* block = nullptr;
    if (!Alloc(sizeof(CONTEXT_3D), &block))
        return HAL_NO_MEMORY;
    auto* c = static_cast<CONTEXT_3D*>(block);
    c->owner = hal;
    const HW_GPU_INFO* gpu0 = FirstGpu(hal);
    c->chipType = gpu0 ? gpu0->Head.ChipType : 0;
    c->state.chipType = c->chipType;
    c->familyIndex = gpu0 && gpu0->Head.FamilyIndex < CONTEXT3D_FAMILY_ROWS ? gpu0->Head.FamilyIndex : 0;
    *out = c;
    CONTEXT_3D* remembered = hal->Current3D;
    hal->Current3D = c;

    // The GPU split starts at its initial ratio, with a grown mask so that the first emission is whole.
    c->splitRatio = kInitialSplitRatio;
    c->splitState = 1;
    c->prevGpuMask = 0;
    c->gpuMaskGrew = 1;
    // Choose the GPUs the context draws on.
    ChooseGpuMask(hal, c);
    // Copy the family's operations row and reset the stage cache, the units and the work pointers.
    c->prev = nullptr;
    c->next = nullptr;
    c->opsCopy = *Context3DFamilyRow(c->familyIndex);
    c->ops = &c->opsCopy;
    for (uint32_t& word : c->stageCache)
        word = 0xFFFFFFFF;
    for (CONTEXT3D_UNIT_RECORD& unit : c->units)
        unit.active = 1;
    c->linkerWorkAPtr = c->linkerWorkA;
    c->linkerWorkBPtr = c->linkerWorkB;
    c->state.regSurfaces = &c->regSurfaces;
    c->componentMap = kComponentMapIdentity;
    c->hookSave = CONTEXT3D_HOOK_SAVE_EMPTY;

    bool ok = true;
    // The limits come from the engine; the image and constant block are never smaller than their records.
    if (c->ops->pfnSetLimits)
        c->ops->pfnSetLimits(hal);
    void* lengths = nullptr;
    void* flags = nullptr;
    void* image = nullptr;
    ok = ok && Alloc(2 * c->blockCount, &lengths);
    c->blockLengths = static_cast<uint16_t*>(lengths);
    ok = ok && Alloc(c->blockCount, &flags);
    c->blockFlags = static_cast<uint8_t*>(flags);
    const uint32_t imageBytes =
        c->regImageSize > sizeof(HW_REG_IMAGE) ? c->regImageSize : static_cast<uint32_t>(sizeof(HW_REG_IMAGE));
    ok = ok && Alloc(imageBytes, &image);
    c->state.regImage = static_cast<HW_REG_IMAGE*>(image);
    if (ok && c->constBlockSize != 0) {
        const uint32_t constBytes = c->constBlockSize > sizeof(PACKED_CONST_BLOCK)
                                        ? c->constBlockSize
                                        : static_cast<uint32_t>(sizeof(PACKED_CONST_BLOCK));
        ok = Alloc(constBytes + kConstBlockAlignment - 1, &c->constBlockRaw);
        if (ok) {
            const uintptr_t raw = reinterpret_cast<uintptr_t>(c->constBlockRaw);
            const uintptr_t aligned = (raw + kConstBlockAlignment - 1) & ~uintptr_t{kConstBlockAlignment - 1};
            c->state.constBlock = reinterpret_cast<PACKED_CONST_BLOCK*>(aligned);
            c->ffpsRecord = FfpsRecordOf(c->state.constBlock);
        }
    }
    // The vertex-shader handle table, with room on both sides of handle 0.
    if (ok) {
        void* table = nullptr;
        ok = Alloc(kVsTableEntries * sizeof(VS_OBJECT_ENTRY), &table);
        if (ok) {
            c->vsTable = static_cast<VS_OBJECT_ENTRY*>(table) + kVsTableSide;
            c->vsPositiveCount = kVsTableSide;
            c->vsNegativeCount = kVsTableSide;
        }
    }
    // The software vertex path and the software culling record, when the settings ask for them.
    if (ok) {
        InitializeSwvpOnce();
        if (Setting(hal, DS_VKTDW_ForceSWTLPath) || Setting(hal, DS_VKTDW_SwCull))
            ok = SwvpCreateContext(&c->swvpContext) == SWVP_OK && c->swvpContext;
        c->usesVertexRing = 0;
        c->usesVertexScratch = 0;
        if (ok && Setting(hal, DS_VKTDW_SwCull))
            ok = Alloc(sizeof(SWCULL_WORKSPACE), &c->swcullRecord);
    }
    // Shader support, the dirty-group slots and the engine's own initialisation.
    if (ok)
        ok = c->ops->pfnInitShaderSupport && c->ops->pfnInitShaderSupport(hal) == HAL_OK;
    if (ok) {
        BuildDirtyGroupSlots(c);
        c->fullEmit = 1;
        c->vsConstDirtyMask = 0xFFFFFFFF;
        ok = c->ops->pfnInit && c->ops->pfnInit(hal) == HAL_OK;
        // The shader-support record and what the engine made with it go with the engine's own release.
        if (!ok && c->ops->pfnRelease)
            c->ops->pfnRelease(hal);
    }
    // Restore the current context; a failed creation frees what it made.
    hal->Current3D = remembered;
    if (ok) {
        ++Context3DProcessState().liveContexts;
        return HAL_OK;
    }
    FreeCreation(c);
    FreeTagged(c);
    *out = nullptr;
    return HAL_NO_MEMORY;
}

uint32_t InsertContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    if (!hal || !context || context->prev || context->next)
        return HAL_FAILED;
    CONTEXT_3D* current = hal->Current3D;
    if (!current) {
        hal->Current3D = context;
        context->owner = hal;
        return HAL_OK;
    }
    if (current != context) {
        context->prev = current;
        context->next = current->next;
        if (current->next)
            current->next->prev = context;
        current->next = context;
        context->owner = hal;
    }
    current->owner = hal;
    return HAL_OK;
}

uint32_t SelectContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    bool forward = false;
    if (!hal || !context || !InList(hal, context, &forward))
        return HAL_FAILED;
    hal->Current3D = context;
    return HAL_OK;
}

uint32_t RemoveContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    bool forward = false;
    if (!hal || !context || !InList(hal, context, &forward))
        return HAL_FAILED;
    CONTEXT_3D* current = hal->Current3D;
    CONTEXT_3D* prev = context->prev;
    CONTEXT_3D* next = context->next;
    if (!prev && !next) {
        hal->Current3D = nullptr;
    } else if (context == current) {
        hal->Current3D = prev ? prev : next;
    } else {
        hal->Current3D = forward ? prev : next;
    }
    if (prev)
        prev->next = next;
    if (next)
        next->prev = prev;
    context->prev = nullptr;
    context->next = nullptr;
    return HAL_OK;
}

uint32_t ReleaseContext3D(HAL_CONTEXT* hal, CONTEXT_3D* context) {
    if (!hal || !context)
        return HAL_FAILED;
    // Leave the process's current context and find the context in the list.
    CONTEXT_3D* remembered = hal->Current3D;
    CONTEXT3D_PROCESS_STATE& process = Context3DProcessState();
    process.current = nullptr;
    ForgetDrawReuse(context); // a context made later at the same address starts without a record
    bool forward = false;
    const bool listed = InList(hal, context, &forward);
    // A context outside the list is made current for its release only; it has no list to leave.
    hal->Current3D = context;
    // Stop listening to the render targets and the depth-stencil surface.
    uint32_t targets = hal->EngineLimits ? hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] : 0;
    if (targets > CONTEXT3D_RENDER_TARGETS)
        targets = CONTEXT3D_RENDER_TARGETS;
    for (uint32_t k = 0; k < targets; ++k)
        RemoveListener(&context->renderTargets[k], context, 1u << (k + 1), k + 1);
    RemoveListener(&context->depthStencil, context, 1u, 0);
    // The engine's own release.
    if (context->ops && context->ops->pfnRelease)
        context->ops->pfnRelease(hal);
    // Delete the vertex shaders still in the handle table, then the table.
    if (context->vsTable) {
        for (int32_t h = 1; h < context->vsPositiveCount; ++h)
            DeleteVertexShaderInUse(hal, context, h);
        for (int32_t h = -1; h > -context->vsNegativeCount; --h)
            DeleteVertexShaderInUse(hal, context, h);
        FreeTagged(context->vsTable - context->vsNegativeCount);
        context->vsTable = nullptr;
    }
    // Free the constant block, shader support, register image, block records and software vertex state.
    Free(&context->constBlockRaw);
    context->state.constBlock = nullptr;
    context->ffpsRecord = nullptr;
    FreeAs(&context->shaderSupport);
    context->engineDrawState = nullptr;
    FreeAs(&context->state.regImage);
    FreeAs(&context->blockFlags);
    FreeAs(&context->blockLengths);
    Free(&context->savedStateBuffer);
    if (context->swvpContext)
        SwvpDestroyContext(&context->swvpContext);
    context->swvpContext = nullptr;
    FreeAs(&context->swcullArea);
    // Give back this context's share of the vertex ring and the vertex scratch.
    if (context->usesVertexRing) {
        context->usesVertexRing = 0;
        if (process.ringUsers != 0 && --process.ringUsers == 0)
            SwvpRingDestroy(hal);
    }
    if (context->vertexScratch)
        FreeTagged(context->vertexScratch);
    context->vertexScratch = nullptr;
    context->vertexScratchSize = 0;
    if (context->usesVertexScratch) {
        context->usesVertexScratch = 0;
        if (process.scratchUsers != 0 && --process.scratchUsers == 0) {
            Free(&process.vertexScratch);
            process.vertexScratchSize = 0;
        }
    }
    // Free the software culling record and what it holds.
    SwcullReleaseWorkspace(static_cast<SWCULL_WORKSPACE*>(context->swcullRecord));
    Free(&context->swcullRecord);
    // Leave the list and free the context; restore the current context.
    if (listed) {
        RemoveContext3D(hal, context);
        FreeTagged(context);
        if (remembered && remembered != context)
            SelectContext3D(hal, remembered);
    } else {
        FreeTagged(context);
        hal->Current3D = remembered;
    }
    // With the process's last context gone, nothing draws through the software geometry path: the calling
    // thread's buffers of it go too (a thread that leaves frees its own).
    if (process.liveContexts != 0 && --process.liveContexts == 0)
        ReleaseThreadDrawBuffers();
    return HAL_OK;
}

// ---- The process-wide state of the 3D contexts (state/context3d_access.h) back at its start.
void ResetContext3DProcessState() {
    CONTEXT3D_PROCESS_STATE& process = Context3DProcessState();
    if (process.vertexScratch)
        FreeTagged(process.vertexScratch);
    process = CONTEXT3D_PROCESS_STATE{};
    ForgetAllDrawReuse();
}

// ---- The invalidation of a bound render target.
namespace {
inline constexpr RENDER_STATE_ID kRenderTargetsId = RSID_RENDER_TARGETS;
} // namespace

void InvalidateBoundSurface(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !surface)
        return;
    HAL_SURFACE* bound = c->renderTargets[0];
    if ((c->rtFace != 0 || c->rtLevel != 0) && c->rtResource &&
        GetSubResourceByFaceLevel(c->rtResource, c->rtFace, static_cast<int32_t>(c->rtLevel), &bound) != HAL_OK)
        bound = nullptr;
    if (surface == bound)
        MarkStateDirty(c, kRenderTargetsId);
}
