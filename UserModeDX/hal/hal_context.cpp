#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_row_services.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/device_parts.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/surface_row_services.h"

namespace {

// Bound on every walk along links that a later module maintains.
constexpr uint32_t kMaxLinkWalk = 0x10000;

bool HasChipBlock(uint32_t chipType) {
    return UmdChipTraits(chipType).Has3DBlock;
}

bool CountsInAdapter(uint32_t kind) {
    return kind == HAL_CONTEXT_KIND_DEVICE || kind == HAL_CONTEXT_KIND_SHARED;
}

uint32_t* AllocContextPoolBlock(HAL_CONTEXT* context, uint32_t kind, uint32_t bytes) {
    POOL_BLOCK_REQUEST request{kind, bytes, 0, nullptr, nullptr};
    if (AllocPoolBlock(context, &request) != HAL_OK)
        return nullptr;
    return static_cast<uint32_t*>(request.Result);
}

void FreeContextPoolBlock(HAL_CONTEXT* context, uint32_t kind, uint32_t*& block) {
    if (!block)
        return;
    POOL_BLOCK_RELEASE release{kind, block};
    FreePoolBlock(context, &release);
    block = nullptr;
}

// Releases every 3D context of the list: those behind the current one, then the current one and those after
// it. Each neighbour is read before its predecessor is released.
void ReleaseAllContexts3D(HAL_CONTEXT* context) {
    CONTEXT_3D* current = context->Current3D;
    const CONTEXT3D_ROW* row = Context3DRow();
    CONTEXT_3D* c = row ? HalContext3DLink(current, CONTEXT3D_LINK_BACKWARD) : nullptr;
    for (uint32_t guard = 0; c && guard < kMaxLinkWalk; ++guard) {
        CONTEXT_3D* previous = HalContext3DLink(c, CONTEXT3D_LINK_BACKWARD);
        row->Release(context, c);
        c = previous;
    }
    c = row ? current : nullptr;
    for (uint32_t guard = 0; c && guard < kMaxLinkWalk; ++guard) {
        CONTEXT_3D* next = HalContext3DLink(c, CONTEXT3D_LINK_FORWARD);
        row->Release(context, c);
        c = next;
    }
    context->Current3D = nullptr;
}

void UnlinkSharedContext(HAL_CONTEXT* context, HAL_CONTEXT* head) {
    if (!context->OwnerSlot)
        return;
    if (head == context) {
        *context->OwnerSlot = context->NextShared;
        return;
    }
    uint32_t guard = 0;
    for (HAL_CONTEXT* c = head; c && guard < kMaxLinkWalk; c = c->NextShared, ++guard) {
        if (c->NextShared == context) {
            c->NextShared = context->NextShared;
            return;
        }
    }
}

} // namespace

uint32_t AllocHalContext(HAL_CONTEXT** out, const HAL_CONTEXT_DESC* descriptor) {
    if (!out || !descriptor)
        return HAL_NO_MEMORY;
    // Allocate the context.
    void* block = nullptr;
    if (AllocTagged(sizeof(HAL_CONTEXT), TAG_HAL_CONTEXT, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    auto* context = static_cast<HAL_CONTEXT*>(block);
    // The block is zero-filled: the object pointers start null.
    context->Kind = descriptor->Kind & ~HAL_DESC_SKIP_CONFIG;
    context->Marker = HAL_CONTEXT_MARKER;
    context->AdapterShared = context->Kind == HAL_CONTEXT_KIND_SHARED ? descriptor->AdapterShared : nullptr;
    context->SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    context->ViewIndex = 0;
    context->AdapterInfo = descriptor->AdapterInfo;
    context->OwnerSlot = descriptor->OwnerSlot;
    // The creation hook.
    if (ContextCreateHook(context, HAL_CONTEXT_CREATE_HOOK_REQUEST) != HAL_OK) {
        FreeTagged(context);
        return HAL_FAILED;
    }
    // A missing block leaves the context in place for the caller's release, like any later step.
    context->EngineLimits = AllocContextPoolBlock(context, HAL_POOL_ENGINE_LIMITS, HW_ENGINE_LIMIT_WORDS * 4);
    if (context->EngineLimits)
        context->SpareBlock = AllocContextPoolBlock(context, HAL_POOL_SPARE, 4);
    // Publish the context in its owner slot; a shared context may take an overriding application id.
    if (context->OwnerSlot)
        *context->OwnerSlot = context;
    if (context->Kind == HAL_CONTEXT_KIND_SHARED && descriptor->ApplicationIdOverrideFlag == 1)
        context->ApplicationId = descriptor->ApplicationIdOverride;
    // Hand the context out; it fails when a pool block is missing.
    *out = context;
    return context->EngineLimits && context->SpareBlock ? HAL_OK : HAL_NO_MEMORY;
}

uint32_t CreateHalContext(HAL_CONTEXT** out, const HAL_CONTEXT_DESC* descriptor) {
    if (!out || !descriptor)
        return HAL_NO_MEMORY;
    *out = nullptr;
    // Allocate and fill the context.
    if (AllocHalContext(out, descriptor) != HAL_OK)
        return HAL_NO_MEMORY;
    HAL_CONTEXT* context = *out;
    // The video-memory hook.
    VIDMEM_HOOK_RECORD* hookRecord = nullptr;
    VidMemInitHook(context, &hookRecord);
    context->VidMemHookRecord = hookRecord;
    // The hardware adapter, unless the context already has one.
    if (!context->HwAdapter && CreateHwAdapter(context, &context->HwAdapter) != HAL_OK)
        return HAL_NO_MEMORY;
    // LoadGamePatches points the device configuration at the chip family's row first.
    if (!(descriptor->Kind & HAL_DESC_SKIP_CONFIG))
        LoadGamePatches(context, 1);
    // The detection above must not undo an id the creator of a shared context forced.
    if (context->Kind == HAL_CONTEXT_KIND_SHARED && descriptor->ApplicationIdOverrideFlag == 1)
        context->ApplicationId = descriptor->ApplicationIdOverride;
    // The command-buffer manager.
    if (CreateCmdBufManager(context, &context->CmdBufManager) != HAL_OK)
        return HAL_NO_MEMORY;
    // The parts made after the manager (the draw context).
    if (CreateDeviceParts(context, DEVICE_PART_AFTER_MANAGER) != HAL_OK)
        return HAL_NO_MEMORY;
    // The chip block.
    if (AllocChipBlock(context) != HAL_OK)
        return HAL_NO_MEMORY;
    // The first 3D context, entered into the list. Without the device layer's rows (the 3D contexts', the
    // surfaces') no context is made.
    const CONTEXT3D_ROW* row = Context3DRow();
    CONTEXT_3D* context3d = nullptr;
    if (!row || !SurfaceRow() || row->Create(context, &context3d) != HAL_OK || !context3d)
        return HAL_NO_MEMORY;
    row->Insert(context, context3d);
    row->Select(context, context3d);
    // The parts made after the first 3D context (the video context, the resource engine), then the last ones
    // (the math operations).
    if (CreateDeviceParts(context, DEVICE_PART_AFTER_CONTEXT3D) != HAL_OK)
        return HAL_NO_MEMORY;
    if (CreateDeviceParts(context, DEVICE_PART_AFTER_ADAPTER) != HAL_OK)
        return HAL_NO_MEMORY;
    // Count the context in its adapter.
    if (CountsInAdapter(context->Kind) && context->HwAdapter) {
        ++context->HwAdapter->ContextCount;
        context->CountedInAdapter = 1;
    }
    return HAL_OK;
}

uint32_t DestroyHalContext(HAL_CONTEXT** pointer) {
    if (!pointer || !*pointer)
        return HAL_OK;
    HAL_CONTEXT* context = *pointer;
    // The head of the owner chain before this context leaves it.
    HAL_CONTEXT* head = context->OwnerSlot ? *context->OwnerSlot : nullptr;
    // Only a context that was counted gives its count back.
    if (context->HwAdapter && context->CountedInAdapter && context->HwAdapter->ContextCount > 0)
        --context->HwAdapter->ContextCount;
    context->CountedInAdapter = 0;
    // Release the parts that hang off the context: the draw context first, then the resource engine and the
    // video context.
    ReleaseDeviceParts(context, DEVICE_PART_AFTER_MANAGER);
    ReleaseDeviceParts(context, DEVICE_PART_AFTER_CONTEXT3D);
    // Release every 3D context.
    if (context->Current3D)
        ReleaseAllContexts3D(context);
    // Destroy the command-buffer manager and the hardware adapter.
    if (context->CmdBufManager)
        DestroyCmdBufManager(context, &context->CmdBufManager);
    if (context->HwAdapter)
        DestroyHwAdapter(context, &context->HwAdapter);
    VIDMEM_HOOK_RECORD* hookRecord = static_cast<VIDMEM_HOOK_RECORD*>(context->VidMemHookRecord);
    VidMemTermHook(context, &hookRecord);
    context->VidMemHookRecord = nullptr;
    // The last parts (the math operations).
    ReleaseDeviceParts(context, DEVICE_PART_AFTER_ADAPTER);
    // A shared context leaves the owner chain.
    if (context->Kind == HAL_CONTEXT_KIND_SHARED)
        UnlinkSharedContext(context, head);
    // Free the pool blocks.
    FreeContextPoolBlock(context, HAL_POOL_ENGINE_LIMITS, context->EngineLimits);
    FreeContextPoolBlock(context, HAL_POOL_SPARE, context->SpareBlock);
    // Release the device configuration.
    if (context->DeviceConfigOps && context->DeviceConfigOps->pfnReleaseConfig)
        context->DeviceConfigOps->pfnReleaseConfig(context);
    // The caller's pointer may be the owner slot, which the chain may already have handed to a successor.
    if (context->ChipBlock)
        FreeTagged(context->ChipBlock);
    FreeTagged(context);
    if (*pointer == context)
        *pointer = nullptr;
    return HAL_OK;
}

uint32_t AllocChipBlock(HAL_CONTEXT* context) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(context);
    if (!gpu || !HasChipBlock(gpu->Head.ChipType))
        return HAL_FAILED;
    void* block = nullptr;
    if (AllocTagged(HAL_CHIP_BLOCK_BYTES, TAG_HAL_CONTEXT, &block) != HAL_OK || !block)
        return HAL_NO_MEMORY;
    context->ChipBlock = block;
    return HAL_OK;
}

// ---- user settings

uint32_t ReadUserDwordOrDefault(HAL_CONTEXT* context, const char16_t* name, uint32_t* value, const void* defaults,
                                uint32_t byteIndex) {
    if (!value)
        return 1;
    uint32_t word = 0;
    if (ReadRegistryDword(context, context ? context->ViewIndex : 0, name, &word) == HAL_OK)
        *value = word;
    else if (defaults)
        std::memcpy(value, static_cast<const uint8_t*>(defaults) + byteIndex, sizeof *value);
    return 1;
}

int32_t WriteUserDword(HAL_CONTEXT* context, const char16_t* name, uint32_t value, void* table, uint32_t byteIndex) {
    constexpr uint32_t kRegDword = 4;
    if (!name)
        return -1;
    REGISTRY_WRITE_REQUEST request{ViewMask(context ? context->ViewIndex : 0), name, kRegDword, &value, sizeof value};
    if (WriteRegistryValue(context, &request) != HAL_OK)
        return -1;
    if (table)
        std::memcpy(static_cast<uint8_t*>(table) + byteIndex, &value, sizeof value);
    return 1;
}

// ---- accessors

void HalSetCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER* manager) {
    context->CmdBufManager = manager;
}
void HalClearCmdBufManager(HAL_CONTEXT* context) {
    context->CmdBufManager = nullptr;
}
CMDBUF_MANAGER* HalGetCmdBufManager(const HAL_CONTEXT* context) {
    return context->CmdBufManager;
}
void HalSetVidMemHookRecord(HAL_CONTEXT* context, void* record) {
    context->VidMemHookRecord = record;
}
void HalClearVidMemHookRecord(HAL_CONTEXT* context) {
    context->VidMemHookRecord = nullptr;
}
void* HalGetVidMemHookRecord(const HAL_CONTEXT* context) {
    return context->VidMemHookRecord;
}
void HalSetResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE* engine) {
    context->ResourceEngine = engine;
}
RESOURCE_ENGINE* HalGetResourceEngine(const HAL_CONTEXT* context) {
    return context->ResourceEngine;
}
void HalSetHwAdapter(HAL_CONTEXT* context, HW_ADAPTER* adapter) {
    context->HwAdapter = adapter;
}
void HalClearHwAdapter(HAL_CONTEXT* context) {
    context->HwAdapter = nullptr;
}
HW_ADAPTER* HalGetHwAdapter(const HAL_CONTEXT* context) {
    return context->HwAdapter;
}
void HalSetMathRecord(HAL_CONTEXT* context, MATH_CPU_INFO* record) {
    context->MathOps = record;
}
void HalClearMathRecord(HAL_CONTEXT* context) {
    context->MathOps = nullptr;
}
MATH_CPU_INFO* HalGetMathRecord(const HAL_CONTEXT* context) {
    return context->MathOps;
}
CONTEXT_3D* HalGetCurrentContext3D(const HAL_CONTEXT* context) {
    return context->Current3D;
}

uint32_t HalFindContext3D(const HAL_CONTEXT* context, const CONTEXT_3D* context3d) {
    if (!context || !context3d || !context->Current3D)
        return HAL_FAILED;
    for (uint32_t direction : {CONTEXT3D_LINK_BACKWARD, CONTEXT3D_LINK_FORWARD}) {
        const CONTEXT_3D* c = context->Current3D;
        for (uint32_t guard = 0; c && guard < kMaxLinkWalk; ++guard) {
            if (c == context3d)
                return HAL_OK;
            c = HalContext3DLink(c, direction);
        }
    }
    return HAL_FAILED;
}

void HalSetGamePatchWords(HAL_CONTEXT* context, const uint32_t (&words)[HAL_GAME_PATCH_WORDS]) {
    std::memcpy(context->GamePatch, words, sizeof context->GamePatch);
}

HAL_CONTEXT* HalNextSharedContext(const HAL_CONTEXT* context) {
    return context ? context->NextShared : nullptr;
}

uint64_t HalQueryDeviceConfig(HAL_CONTEXT* context, uint32_t kind) {
    const DEVICE_CONFIG_OPS* ops = context ? context->DeviceConfigOps : nullptr;
    return ops && ops->pfnQueryConfig ? ops->pfnQueryConfig(context, kind) : 0;
}

void HalCopyDeviceConfig(HAL_CONTEXT* target, HAL_CONTEXT* source) {
    const DEVICE_CONFIG_OPS* ops = target ? target->DeviceConfigOps : nullptr;
    if (ops && ops->pfnCopyConfig)
        ops->pfnCopyConfig(target, source);
}

uint32_t HalUserSettings(HAL_CONTEXT* context, void* request) {
    const DEVICE_CONFIG_OPS* ops = context ? context->DeviceConfigOps : nullptr;
    return ops && ops->pfnUserSettings ? ops->pfnUserSettings(context, request) : HAL_NOT_AVAILABLE;
}

uint32_t HalContextStub0(HAL_CONTEXT*) {
    return 0;
}
uint32_t HalContextStub1(HAL_CONTEXT*) {
    return 0;
}
uint32_t HalContextStub2(HAL_CONTEXT*) {
    return 0;
}
bool HalContextStubFalse(HAL_CONTEXT*) {
    return false;
}
void HalContextStubVoid0(HAL_CONTEXT*) {}
void HalContextStubVoid1(HAL_CONTEXT*) {}
