// Creation and destruction of the hardware context, and its small services: the chip block, the user
// settings and the one-line accessors. The video context and the overlay parameters it holds are reached
// through video/video_services.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_context.h"

// The creation record (eleven words).
struct HAL_CONTEXT_DESC {
    uint32_t Kind;       // HAL_CONTEXT_KIND_*; bit 0 skips the device configuration and the game patches
    void* CreatorObject; // the legacy creator's object and owner references; not read by creation
    void* CreatorOwner;
    uint32_t CreatorWord; // not read by creation
    void* AdapterShared;  // kind 8 only
    HAL_CONTEXT** OwnerSlot;
    uint32_t Reserved6;
    const UMD_ADAPTER_INFO* AdapterInfo;
    uint32_t Reserved8;
    uint32_t ApplicationIdOverrideFlag; // kind 8: 1 takes the next word as the application id
    uint32_t ApplicationIdOverride;
};
static_assert(sizeof(void*) != 4 || sizeof(HAL_CONTEXT_DESC) == 44);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT_DESC, OwnerSlot) == 20);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT_DESC, AdapterInfo) == 28);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT_DESC, ApplicationIdOverride) == 40);

inline constexpr uint32_t HAL_DESC_SKIP_CONFIG = 0x1;
inline constexpr uint32_t HAL_CONTEXT_CREATE_HOOK_REQUEST = 22;
inline constexpr uint32_t HAL_POOL_ENGINE_LIMITS = 11;
inline constexpr uint32_t HAL_POOL_SPARE = 12;
inline constexpr uint32_t HAL_VIDEO_PARAM_TWO_PATH = 26;

// The video-memory hooks the hardware context runs when it is made and when it goes: this driver installs no
// allocator of its own, so each clears the record field (when given) and answers 0.
struct VIDMEM_HOOK_RECORD;
uint32_t VidMemInitHook(HAL_CONTEXT* hal, VIDMEM_HOOK_RECORD** field);
uint32_t VidMemTermHook(HAL_CONTEXT* hal, VIDMEM_HOOK_RECORD** field);

// 0; 3 when the context cannot be allocated; 4 when the creation hook refuses.
uint32_t AllocHalContext(HAL_CONTEXT** out, const HAL_CONTEXT_DESC* descriptor);
// 0 or 3. On failure the partly built context stays in *out and in the owner slot: the caller must release
// it with DestroyHalContext.
uint32_t CreateHalContext(HAL_CONTEXT** out, const HAL_CONTEXT_DESC* descriptor);
// Releases whatever the context holds, also a partly built one; clears *pointer. 0.
uint32_t DestroyHalContext(HAL_CONTEXT** pointer);
// 0; 4 when the chip type has no chip block; 3 when it cannot be allocated.
uint32_t AllocChipBlock(HAL_CONTEXT* context);

// A DWORD setting of the display device, or the default at the byte index of the table; 1.
uint32_t ReadUserDwordOrDefault(HAL_CONTEXT* context, const char16_t* name, uint32_t* value, const void* defaults,
                                uint32_t byteIndex);
// Writes a 4-byte setting; on success also stores it at the byte index of the table and answers 1; else -1.
int32_t WriteUserDword(HAL_CONTEXT* context, const char16_t* name, uint32_t value, void* table, uint32_t byteIndex);

// ---- accessors the context offers
void HalSetCmdBufManager(HAL_CONTEXT* context, CMDBUF_MANAGER* manager);
void HalClearCmdBufManager(HAL_CONTEXT* context);
CMDBUF_MANAGER* HalGetCmdBufManager(const HAL_CONTEXT* context);
void HalSetVidMemHookRecord(HAL_CONTEXT* context, void* record);
void HalClearVidMemHookRecord(HAL_CONTEXT* context);
void* HalGetVidMemHookRecord(const HAL_CONTEXT* context);
void HalSetResourceEngine(HAL_CONTEXT* context, RESOURCE_ENGINE* engine);
RESOURCE_ENGINE* HalGetResourceEngine(const HAL_CONTEXT* context);
void HalSetHwAdapter(HAL_CONTEXT* context, HW_ADAPTER* adapter);
void HalClearHwAdapter(HAL_CONTEXT* context);
HW_ADAPTER* HalGetHwAdapter(const HAL_CONTEXT* context);
void HalSetMathRecord(HAL_CONTEXT* context, MATH_CPU_INFO* record);
void HalClearMathRecord(HAL_CONTEXT* context);
MATH_CPU_INFO* HalGetMathRecord(const HAL_CONTEXT* context);
CONTEXT_3D* HalGetCurrentContext3D(const HAL_CONTEXT* context);
// 0 when the 3D context is in the context's list, else 4.
uint32_t HalFindContext3D(const HAL_CONTEXT* context, const CONTEXT_3D* context3d);
void HalSetGamePatchWords(HAL_CONTEXT* context, const uint32_t (&words)[HAL_GAME_PATCH_WORDS]);
HAL_CONTEXT* HalNextSharedContext(const HAL_CONTEXT* context); // null for a null context
uint64_t HalQueryDeviceConfig(HAL_CONTEXT* context, uint32_t kind);
void HalCopyDeviceConfig(HAL_CONTEXT* target, HAL_CONTEXT* source);
uint32_t HalUserSettings(HAL_CONTEXT* context, void* request);
uint32_t HalContextStub0(HAL_CONTEXT* context);
uint32_t HalContextStub1(HAL_CONTEXT* context);
uint32_t HalContextStub2(HAL_CONTEXT* context);
bool HalContextStubFalse(HAL_CONTEXT* context);
void HalContextStubVoid0(HAL_CONTEXT* context);
void HalContextStubVoid1(HAL_CONTEXT* context);
