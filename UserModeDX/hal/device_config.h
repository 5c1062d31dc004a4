// The per-chip-family device-configuration operations of a hardware context. Rows 0 and 1 hold the same six
// operations; rows 2 to 4 are empty, and a context whose family selects one of them has no device
// configuration (calls through the table are skipped).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

struct DEVICE_CONFIG_OPS {
    void (*pfnOneTimeSetup)(HAL_CONTEXT* context);
    void (*pfnReleaseConfig)(HAL_CONTEXT* context);
    void (*pfnApplyAppCompat)(HAL_CONTEXT* context);
    uint64_t (*pfnQueryConfig)(HAL_CONTEXT* context, uint32_t kind);
    void (*pfnCopyConfig)(HAL_CONTEXT* target, HAL_CONTEXT* source);
    uint32_t (*pfnUserSettings)(HAL_CONTEXT* context, void* request);
};
static_assert(sizeof(void*) != 4 || sizeof(DEVICE_CONFIG_OPS) == 24);

inline constexpr uint32_t DEVICE_CONFIG_ROWS = 5;

// Row by family index; null beyond the last row.
const DEVICE_CONFIG_OPS* DeviceConfigOpsRow(uint32_t family);

// The operations of rows 0 and 1.
void ConfigOneTimeSetup(HAL_CONTEXT* context);
void ConfigNoOp(HAL_CONTEXT* context);
void ApplyAppCompatFlags(HAL_CONTEXT* context);
uint64_t QueryDeviceConfig(HAL_CONTEXT* context, uint32_t kind);
void CopyConfigSettings(HAL_CONTEXT* target, HAL_CONTEXT* source);
uint32_t ReadUserSettings(HAL_CONTEXT* context, void* request);
