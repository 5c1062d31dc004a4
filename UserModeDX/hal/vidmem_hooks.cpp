// The video-memory hooks of the hardware context: this driver installs no allocator of its own.
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/hal_context_ops.h"

uint32_t VidMemInitHook(HAL_CONTEXT*, VIDMEM_HOOK_RECORD** field) {
    if (field)
        *field = nullptr;
    return HAL_OK;
}

uint32_t VidMemTermHook(HAL_CONTEXT*, VIDMEM_HOOK_RECORD** field) {
    if (field)
        *field = nullptr;
    return HAL_OK;
}
