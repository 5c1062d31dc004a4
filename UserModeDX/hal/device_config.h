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
// The user-settings request (slot 5): a command with its flags and value in, answer words out, and the result
// (-1 unknown command, 1 most handled commands, else what the registry read or write answered) through the
// result pointer. Input words: 0 command, 1 flags (USER_SETTINGS_DIRECT3D, USER_SETTINGS_OPENGL) or a mode, 2
// the value to set; command 107 reads words 1 to 14. A read answers {kind, value, range words...}. Both
// records hold USER_SETTINGS_WORDS words.
inline constexpr uint32_t USER_SETTINGS_WORDS = 16;
inline constexpr uint32_t USER_SETTINGS_DIRECT3D = 0x1;
inline constexpr uint32_t USER_SETTINGS_OPENGL = 0x2;
struct USER_SETTINGS_REQUEST {
    const uint32_t* Input;
    uint32_t* Output;
    uint32_t Spare;
    int32_t* Result;
};
static_assert(sizeof(void*) != 4 || sizeof(USER_SETTINGS_REQUEST) == 16);
// The request the multi-GPU mode change sends (the in-driver service refuses it).
inline constexpr uint32_t UMD_REQUEST_MULTI_GPU_MODE = 0x2326FC;
// Always 0; the answer goes through the request's result pointer.
uint32_t ReadUserSettings(HAL_CONTEXT* context, void* request);
