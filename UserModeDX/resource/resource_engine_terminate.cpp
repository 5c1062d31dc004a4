// The engine's last operation: gives the adapter's shared surface-access word back, releases the per-GPU present
// surfaces a multi-GPU flip took over, and frees the chip state with its surfaces and 3D context.
#include <cstddef>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

void RestoreSharedAccess(HAL_CONTEXT* context) {
    auto* shared = static_cast<ADAPTER_SHARED_RECORD*>(context->AdapterShared);
    ADAPTER_WIDE_BLOCK* wide = shared != nullptr ? shared->AdapterWide : nullptr;
    if (wide == nullptr) {
        return;
    }
    uint32_t* word = shared->GpuIndex < ADAPTER_WIDE_GPUS ? wide->SurfaceAccess[shared->GpuIndex] : nullptr;
    if (word != nullptr && *word == SURFACE_ACCESS_ALL_GPUS) {
        *word = shared->SavedAccessValue;
        HwPrepareSurfaceAccess(context, word);
    }
    if (wide->KernelNotification != 0) {
        // Not served inside this driver; the answer carries nothing.
        uint32_t input = 0;
        uint32_t output = 0;
        uint32_t returned = 0;
        ServiceVideoIoctl(context->Marker, RE_NOTIFY_ACCESS_REQUEST, &input, sizeof input, &output, sizeof output,
                          &returned);
    }
}

void DestroySurface(HAL_CONTEXT* context, HAL_SURFACE*& surface) {
    if (surface != nullptr) {
        RESOURCE_RELEASE_REQUEST release{surface, 1, 0, 0};
        DestroyHalResource(context, &release);
        surface = nullptr;
    }
}

void ReleasePresentSurfaces(HAL_CONTEXT* context, RESOURCE_ENGINE* engine) {
    const uint32_t gpus = context->HwAdapter != nullptr ? context->HwAdapter->GpuCount : 0;
    for (uint32_t i = 0; i < gpus && i < RESOURCE_ENGINE_MAX_GPUS; ++i) {
        HAL_SURFACE* surface = engine->PresentSurface[i];
        if ((engine->PresentMask & (1u << i)) == 0 || surface == nullptr) {
            continue;
        }
        RestoreSurfaceSavedImage(surface);
        RENDER_OP_DESC use{};
        use.Flags = SURFACE_USE_RENDER_TARGET_CREATED;
        use.Targets[0] = surface;
        TrackSurfaceUse(context, &use);
        SetHalSurfaceResampledCompanion(surface, nullptr);
        DestroySurface(context, engine->PresentSurface[i]);
    }
    engine->PresentMask = 0;
}

} // namespace

uint32_t ResourceEngineTerminate(HAL_CONTEXT* context, RESOURCE_ENGINE* engine) {
    if (context == nullptr || engine == nullptr) {
        return RE_OK;
    }
    // Restore shared access when it was overridden.
    if (engine->AccessOverride != 0) {
        RestoreSharedAccess(context);
        engine->AccessOverride = 0;
    }
    // Release the present surfaces.
    ReleasePresentSurfaces(context, engine);
    // Destroy the chip state's chroma textures and 3D context.
    ENGINE_CHIP_STATE* chip = engine->ChipState;
    if (chip != nullptr) {
        DestroySurface(context, chip->ChromaTexture[0]);
        DestroySurface(context, chip->ChromaTexture[1]);
        if (chip->Context3D != nullptr) {
            EngineCalls().ReleaseContext3D(context, chip->Context3D);
            chip->Context3D = nullptr;
        }
        // Free the chip state.
        FreeTagged(chip);
        engine->ChipState = nullptr;
    }
    return RE_OK;
}
