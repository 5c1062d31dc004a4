// The hardware context of one device: the record every function below the device layer receives. Its
// operations are built with the hardware context itself; the record is declared here because every service
// of this layer takes it first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/adapter_info.h"

struct CMDBUF_MANAGER;
struct DRAW_CONTEXT;
struct RESOURCE_ENGINE;
struct CONTEXT_3D;
struct HW_ADAPTER;
struct VIDEO_CONTEXT;
struct MATH_CPU_INFO;
struct DEVICE_CONFIG_OPS;
struct D3DDDI_DEVICECALLBACKS;
struct D3DDDI_PATCHLOCATIONLIST;
struct D3DDDI_ALLOCATIONLIST;
struct HAL_CONTEXT;

inline constexpr uint32_t HAL_CONTEXT_KIND_OBJECT = 2;    // per-object context of the legacy surface paths
inline constexpr uint32_t HAL_CONTEXT_KIND_DEVICE = 4;    // Direct3D device context
inline constexpr uint32_t HAL_CONTEXT_KIND_SHARED = 8;    // object context attached to an adapter-shared record
inline constexpr uint32_t HAL_SUBMIT_THROUGH_RUNTIME = 1; // the only submission mode
inline constexpr uint32_t HAL_CONTEXT_MARKER = 0xDEADBEEF;
inline constexpr uint32_t HAL_CHIP_BLOCK_BYTES = 4560;
inline constexpr uint32_t HAL_SNAPSHOT_BUDGET_MIN = 0x400000;
inline constexpr uint32_t HAL_SWCULL_INDEX_THRESHOLD_DEFAULT = 2560;
inline constexpr uint32_t HAL_SWCULL_VERTEX_BUDGET_DEFAULT = 6;
inline constexpr uint32_t HAL_GAME_PATCH_WORDS = 8;
inline constexpr uint32_t HAL_OPTION_VS_LIBRARY_MATCH = 0x1; // created vertex shaders are matched with stored programs
inline constexpr uint32_t HAL_OPTION_LIBRARY_MATCH = 0x2;    // compiled pixel shaders are matched with the library
inline constexpr uint32_t HAL_OPTION_BLIT_DRAWING = 0x4;     // the 3D blit draws a whole surface: fans go in strips

using HAL_DRAW_HOOK = void (*)(HAL_CONTEXT* context, void* draw);

struct HAL_CONTEXT {
    void* ChipBlock;         // zero-filled 4560-byte block for chip types 1, 8, 9 and 11
    uint32_t Kind;           // HAL_CONTEXT_KIND_*
    uint32_t SubmissionMode; // always HAL_SUBMIT_THROUGH_RUNTIME
    uint32_t ViewIndex;      // 0
    uint32_t Marker;         // HAL_CONTEXT_MARKER; the handle of every request
    uint32_t Reserved;
    void* AdapterShared;     // kind 8 only: the adapter-shared record
    HAL_CONTEXT** OwnerSlot; // where the creator holds this context; kind 8: head of the shared chain
    uint32_t* Settings;      // DRIVER_SETTINGS in use
    CMDBUF_MANAGER* CmdBufManager;
    void* VidMemHookRecord; // null in this system
    DRAW_CONTEXT* DrawModule;
    RESOURCE_ENGINE* ResourceEngine;
    CONTEXT_3D* Current3D; // current member of the list of 3D contexts
    HW_ADAPTER* HwAdapter;
    VIDEO_CONTEXT* VideoContext;
    uint32_t* DecodeDeviceCount;
    MATH_CPU_INFO* MathOps; // reference on the process-wide math record
    uint32_t* EngineLimits; // 28 words: the caps block (HW_CAPS_BLOCK)
    const D3DDDI_DEVICECALLBACKS* RuntimeCallbacks;
    uint32_t* CommandBuffer;
    uint32_t CommandBufferSize; // bytes
    D3DDDI_PATCHLOCATIONLIST* PatchLocationList;
    uint32_t PatchLocationListSize; // entries
    D3DDDI_ALLOCATIONLIST* AllocationList;
    uint32_t AllocationListSize; // entries
    void* RuntimeDevice;         // hDevice of the runtime
    void* RuntimeAdapter;        // hAdapter of the runtime
    const UMD_ADAPTER_INFO* AdapterInfo;
    uint32_t SubmitFlags; // bit 0: a buffer was handed to the runtime since validation looked
    int32_t LastError;    // HRESULT or NTSTATUS of the last failed runtime callback
    void* FencePage;      // user-mode address of the fence page, null until the first sync record
    uint32_t ApplicationId;
    uint32_t CompatibilityFlags;
    uint32_t GamePatch[HAL_GAME_PATCH_WORDS];
    HAL_DRAW_HOOK DrawHook;
    uint32_t SnapshotBudget; // bytes, at least HAL_SNAPSHOT_BUDGET_MIN
    const DEVICE_CONFIG_OPS* DeviceConfigOps;
    HAL_CONTEXT* NextShared;       // kind 8: next context of the chain
    uint32_t DrawValidated;        // set by the state validation, tested and cleared by the draw operations
    void* DrawRecord;              // SWVP_DRAW_RECORD of the draw bodies, made with the draw context
    uint32_t SwCullIndexThreshold; // default HAL_SWCULL_INDEX_THRESHOLD_DEFAULT
    uint32_t SwCullVertexBudget;   // default HAL_SWCULL_VERTEX_BUDGET_DEFAULT
    uint32_t EngineFlags;          // per-application bits read when a 3D context is created
    uint32_t* SpareBlock;          // the one-word pool block allocated beside the engine limits
    uint32_t CountedInAdapter;     // 1 while this context counts in its HW_ADAPTER's context count
    void* LastFreedResource;       // the runtime resource handle the allocation path freed last
    uint32_t OptionWord;           // HAL_OPTION_*; the device configuration clears bits 0 and 1 for devices
    void* VertexCacheSim;          // the draw module's vertex-cache simulation (entries and map), per device
};

// Every field is one 32-bit word on the target.
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT, Marker) == 16);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT, Settings) == 32);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT, AdapterInfo) == 112);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT, GamePatch) == 136);
static_assert(sizeof(void*) != 4 || offsetof(HAL_CONTEXT, EngineFlags) == 200);
static_assert(sizeof(void*) != 4 || sizeof(HAL_CONTEXT) == 224);
