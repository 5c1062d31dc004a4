// The adapter and device records of the front end: UMD_ADAPTER, the runtime's hAdapter; UMD_DEVICE, the
// runtime's hDevice, holding what the runtime gave at creation; LH_DEVICE, the device-state object every LH_
// function receives, which owns the device's hardware context; and the fixed-function state blocks it holds
// (ff_state.h). The device layer creates and tears them down (ddi/umd_device.h); the fixed-function
// generators read and write them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/ff_state.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "shared/adapter_info.h"

struct UMD_DEVICE;
struct LH_DEVICE;
struct STATE_BLOCK;
struct SYNC_RECORD;
struct HANDLE_HASH_TABLE;
struct HAL_SURFACE;
struct CONTEXT_3D;
struct HAL_PALETTE;

// ---- the adapter (seven words on the target)
struct UMD_ADAPTER {
    void* RuntimeAdapter; // hAdapter of D3DDDIARG_OPENADAPTER, passed back to pfnQueryAdapterInfoCb
    uint32_t Interface;
    uint32_t Version;
    PFND3DDDI_QUERYADAPTERINFOCB pfnQueryAdapterInfoCb;
    PFND3DDDI_GETMULTISAMPLEMETHODLISTCB pfnGetMultisampleMethodListCb;
    void* SimulatorState;   // the hardware simulator's state; always null in this system
    UMD_DEVICE* CapsDevice; // the capability device, owned by the adapter
};
static_assert(sizeof(void*) != 4 || sizeof(UMD_ADAPTER) == 28);

// ---- the hardware simulator's state of an adapter (UMD_ADAPTER::SimulatorState); nothing in this system makes
// one. While Active is non-zero, device teardown, resource destruction and present take the simulator's paths;
// its present remembers the resources it last showed and the allocations it made for them.
struct UMD_SIMULATOR_STATE {
    uint32_t Active;
    void* LastSource;
    uint32_t SourceAllocation;
    void* LastDestination;
    uint32_t DestinationAllocation;
};
inline constexpr uint32_t SIMULATOR_RESOURCE_MARKER = 0xCAFEBABE; // the resource private data of its allocations

// ---- the device handle given to the runtime (344 bytes on the target)
inline constexpr uint32_t UMD_HANDLE_MAP_STEP = 1024; // initial entries and growth step

struct UMD_DEVICE {
    void* RuntimeDevice; // hDevice as the runtime gave it
    uint32_t Interface;
    uint32_t Version;
    D3DDDI_DEVICECALLBACKS Callbacks; // the HAL_CONTEXT points at this copy
    UMD_ADAPTER_INFO AdapterInfo;     // fetched from the miniport at creation
    uint8_t* HandleMap;               // one byte per handle: 1 in use
    uint32_t HandleMapSize;           // entries
    UMD_ADAPTER* Adapter;
    LH_DEVICE* LhDevice;
    void* CommandBuffer; // the first command buffer and lists, as given at creation
    uint32_t CommandBufferSize;
    D3DDDI_ALLOCATIONLIST* AllocationList;
    uint32_t AllocationListSize;
    D3DDDI_PATCHLOCATIONLIST* PatchLocationList;
    uint32_t PatchLocationListSize;
    D3DDDI_DEVICECALLBACKS SimulatorCallbacks; // read only by the simulator's present path
    void* SimulatorDevice;
};
static_assert(sizeof(void*) != 4 || sizeof(UMD_DEVICE) == 344);
static_assert(sizeof(void*) != 4 || offsetof(UMD_DEVICE, AdapterInfo) == 100);
static_assert(sizeof(void*) != 4 || offsetof(UMD_DEVICE, HandleMap) == 212);
static_assert(sizeof(void*) != 4 || offsetof(UMD_DEVICE, LhDevice) == 224);
static_assert(sizeof(void*) != 4 || offsetof(UMD_DEVICE, SimulatorCallbacks) == 252);

// ---- the device-state object
inline constexpr uint32_t LH_STREAM_BINDINGS = 17; // 16 vertex streams and the index buffer
inline constexpr uint32_t LH_INDEX_BINDING = 16;
inline constexpr uint32_t LH_CLEARED_WORDS = 8;
inline constexpr uint32_t LH_RENDER_STATE_OVERRIDE_WORDS = 8;
inline constexpr uint32_t LH_TEXTURE_STAGES = 16;
inline constexpr uint32_t LH_TEXTURE_STAGE_STATES = 33;

struct LH_STREAM_BINDING {
    uint32_t Stride;
    uint32_t Offset;
    void* hResource; // the runtime's resource handle
    HAL_SURFACE* Surface;
};

// A list head: empty when both links point at the head itself.
struct LH_LIST_ENTRY {
    LH_LIST_ENTRY* Next;
    LH_LIST_ENTRY* Previous;
};

// A query of the device: on the device's query list from creation to destruction, and on its issued list
// (IssuedLink) from an end until its result is reported; IssuedLink points at itself while not issued.
inline constexpr uint32_t LH_QUERY_ENDED = 0x1;
inline constexpr uint32_t LH_QUERY_BEGUN = 0x2;
struct LH_QUERY_NODE {
    LH_LIST_ENTRY Link;
    LH_LIST_ENTRY IssuedLink;
    uint32_t Ready;    // a result is available for the command-stream responses
    uint32_t Reported; // the result was written into a response
    uint32_t DataSize; // 4 for both kinds
    uint32_t State;    // LH_QUERY_*
    uint32_t Id;
    uint32_t Type;              // 8 event, 9 occlusion
    SYNC_RECORD* EndRecord;     // written at the end (event completion, occlusion end)
    SYNC_RECORD* BeginSnapshot; // the pixel counter at begin
    SYNC_RECORD* EndSnapshot;   // the pixel counter at end
    uint32_t IssueCountAtBegin; // the device's issue counter when the query began
    uint32_t Result;
    uint32_t Spare[2];
};
static_assert(sizeof(void*) != 4 || sizeof(LH_QUERY_NODE) == 68); // 17 words

// Per shader kind: handle table, code table, object table.
struct LH_SHADER_ALIAS_TABLES {
    HANDLE_HASH_TABLE* Tables[3];
};

using LH_RESET_HOOK = uint32_t (*)(LH_DEVICE* device);
using LH_RELEASE_HOOK = void (*)(LH_DEVICE* device);

struct LH_DEVICE {
    uint32_t InterfaceVersion; // MapInterfaceVersion of the creation Interface
    void* LegacyRecord;        // null for every Direct3D device
    uint32_t HandleLookupWord;
    uint32_t SpareWord; // cleared by the default loader
    uint32_t ClearedWords[LH_CLEARED_WORDS];
    uint32_t Recording; // nonzero while a state block records
    STATE_BLOCK* CurrentStateBlock;
    STATE_BLOCK** StateBlocks; // indexed by state-block handle
    uint32_t StateBlockCapacity;
    uint32_t TextureStageValues[LH_TEXTURE_STAGES][LH_TEXTURE_STAGE_STATES];
    LH_RESET_HOOK ResetHook;
    LH_RELEASE_HOOK ReleaseHook;
    uint32_t DeclHandleLimit; // one above the highest handle created: declarations
    uint32_t VertexShaderHandleLimit;
    uint32_t PixelShaderHandleLimit;
    HAL_CONTEXT* Hal;
    uint32_t* LegacyShaderBitmap;
    uint32_t LegacyShaderBitmapWords;
    LH_LIST_ENTRY QueryList;
    LH_LIST_ENTRY IssuedQueryList;
    uint32_t ActiveOcclusionQueries;
    uint32_t QueryIssueCounter;
    LH_SHADER_ALIAS_TABLES VertexShaderAlias;
    LH_SHADER_ALIAS_TABLES PixelShaderAlias;
    LH_SHADER_ALIAS_TABLES DeclAlias;
    uint32_t AliasIdCounters[3];
    FFVS_STATE* FfVertexState; // 64-byte aligned inside FfVertexBlock
    void* FfVertexBlock;
    FFPS_STATE* FfPixelState; // 64-byte aligned inside FfPixelBlock
    void* FfPixelBlock;
    CONTEXT_3D* Current3D; // the hardware context's current 3D context, copied at creation
    LH_STREAM_BINDING Streams[LH_STREAM_BINDINGS];
    SYNC_RECORD* DeviceSyncRecord; // released at teardown when present
    // The device's own 1 x 1 texture of (0, 0, 0, 1) (an LH_RESOURCE) that every stage without a texture samples;
    // made with the device, destroyed with it.
    void* UnboundTexture;
    LH_DEVICE* NextDevice; // legacy device list; Direct3D devices never enter it
    // Cube-face counter of LH_GenerateMipSubLevels: the cube resource last seen and its face.
    void* MipCubeResource;
    uint32_t MipCubeFace;
    // Palettes by the runtime's palette handle (entry 0 never used); grows by LH_PALETTE_TABLE_STEP entries.
    HAL_PALETTE** Palettes;
    uint32_t PaletteCount;
    // The id the next query created through the device function takes.
    uint32_t QueryIdCounter;
    // Render states 1 to 256 that the command stream locks (bit s - 1), set and cleared by states 257 to 512.
    uint32_t RenderStateOverride[LH_RENDER_STATE_OVERRIDE_WORDS];
    // Draws the draw module failed (the draw functions answer only their argument checks, 0 otherwise). In the
    // 64-bit build every draw through software vertex processing is counted here: its generated code runs only
    // in the 32-bit build.
    uint32_t FailedDraws;
};
