// Placeholders of the hardware layer: services of its later modules (direct-hardware rows, simulator
// channel, device configuration, the 3D engine's and the 3D context's remaining steps).
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   what the hardware layer calls, answers null:
//     DirectCmdBufOps
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER const CMDBUF_OPS* DirectCmdBufOps(uint32_t value) {
    NotePlaceholderCall("DirectCmdBufOps", {static_cast<uintptr_t>(value)});
    return nullptr;
}
