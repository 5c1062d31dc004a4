// The device object: creation of the UMD_DEVICE and its LH_DEVICE with the hardware context, the device's
// object handles, and teardown.
#include <cstring>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

inline constexpr uint32_t kContext3DClassDevice = 0x22;

uint32_t ResetHook(LH_DEVICE* device) {
    if (device && device->Hal)
        ClearContext3DDeviceWord(device->Hal->Current3D);
    return 1;
}

void ReleaseHook(LH_DEVICE*) {}

bool AcceptedChip(uint32_t chipType) {
    switch (chipType) {
        case HW_CHIP_AGP_PROBED_MEMORY:
        case HW_CHIP_AGP_MEMORY_MODES:
        case HW_CHIP_SECOND_BIOS:
        case HW_CHIP_NO_BIOS:
        case HW_CHIP_FIRST_BIOS:
            return true;
        default:
            return false;
    }
}

void MakeEmpty(LH_LIST_ENTRY* head) {
    head->Next = head;
    head->Previous = head;
}

// Releases what a device holds, in teardown order; every step skips what does not exist, so that a device
// that failed half-way is released by the same code.
void ReleaseLhDeviceParts(LH_DEVICE* device) {
    DestroyFfVertexState(device);
    DestroyFfPixelState(device);
    if (device->Hal)
        DestroyHalContext(&device->Hal);
    DestroyStateBlocks(device);
}

} // namespace

uint32_t MapInterfaceVersion(uint32_t interface) {
    switch (interface) {
        case 3:
            return 0;
        case 5:
            return 1;
        case 6:
            return 2;
        case 7:
            return 3;
        case 8:
            return 4;
        case 9:
            return 5;
        default:
            return interface;
    }
}

LH_DEVICE* AllocLhDevice() {
    void* block = nullptr;
    if (AllocTagged(sizeof(LH_DEVICE), TAG_GENERAL, &block) != HAL_OK || !block)
        return nullptr;
    auto* device = static_cast<LH_DEVICE*>(block);
    device->ResetHook = ResetHook;
    device->ReleaseHook = ReleaseHook;
    device->UnboundTexture = nullptr;
    return device;
}

void InitLhDeviceState(LH_DEVICE* device) {
    for (LH_STREAM_BINDING& binding : device->Streams) {
        binding.hResource = nullptr;
        binding.Surface = nullptr;
    }
    // The shadow block is optional: a device without it records nothing into it.
    if (STATE_BLOCK* shadow = AllocDeviceStateBlock()) {
        if (SetStateBlockEntry(device, 0, shadow) == HAL_OK)
            device->CurrentStateBlock = shadow;
        else
            FreeTagged(shadow);
    }
    std::memset(device->ClearedWords, 0, sizeof device->ClearedWords);
    device->ResetHook(device);
    LoadDefaultState(device);
}

HRESULT CreateLhDevice(uint32_t interfaceVersion, const UMD_ADAPTER_INFO* adapterInfo, LH_DEVICE** out) {
    *out = nullptr;
    // The context's owner slot is this local until the device exists.
    HAL_CONTEXT* hal = nullptr;
    HAL_CONTEXT_DESC desc{};
    desc.Kind = HAL_CONTEXT_KIND_DEVICE;
    desc.OwnerSlot = &hal;
    desc.AdapterInfo = adapterInfo;
    HAL_CONTEXT* created = nullptr;
    // The subsystems' per-device parts the hardware context makes (registered once per process).
    RegisterDeviceParts();
    if (CreateHalContext(&created, &desc) != HAL_OK) {
        // A partly built context stays allocated: release it (a refused chip fails here too).
        DestroyHalContext(&created);
        return E_OUTOFMEMORY;
    }
    // The 3D context serves a device.
    SetContext3DClass(created->Current3D, kContext3DClassDevice);
    // Refuse a chip that the driver does not accept.
    HW_GPU_HEAD head{};
    HW_INFO_REQUEST request{};
    request.Type = HW_INFO_HEAD;
    request.Data = &head;
    QueryHwAdapterInfo(created, &request);
    if (!AcceptedChip(head.ChipType)) {
        DestroyHalContext(&created);
        return E_OUTOFMEMORY;
    }
    // Allocate the LH device.
    LH_DEVICE* device = AllocLhDevice();
    if (!device) {
        DestroyHalContext(&created);
        return E_OUTOFMEMORY;
    }
    // From here the device's own field is the context's owner slot.
    device->Hal = created;
    created->OwnerSlot = &device->Hal;
    if (created->Current3D)
        created->Current3D->deviceLevel = static_cast<uint8_t>(interfaceVersion);
    // The device's default state.
    InitLhDeviceState(device);
    // Empty query lists.
    MakeEmpty(&device->QueryList);
    MakeEmpty(&device->IssuedQueryList);
    // The fixed-function vertex and pixel state.
    bool ok = CreateFfVertexState(device) == HAL_OK;
    device->Current3D = device->Hal->Current3D;
    ok = ok && CreateFfPixelState(device) == HAL_OK;
    if (!ok) {
        ReleaseLhDeviceParts(device);
        device->ReleaseHook(device);
        FreeTagged(device);
        return E_OUTOFMEMORY;
    }
    *out = device;
    return S_OK;
}

// The device's 1 x 1 A8R8G8B8 texture holding (0, 0, 0, 1), what Direct3D 9 samples from a stage with no texture:
// created through the device's own resource and lock functions, so its allocation reaches the command buffer's
// allocation list like any texture's, and bound to every stage that has none.
constexpr uint32_t kUnboundTexel = 0xFF000000u; // A8R8G8B8: alpha 1, no colour

HRESULT CreateUnboundTexture(LH_DEVICE* device) {
    D3DDDI_SURFACEINFO level{1, 1, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE create{};
    create.Format = D3DFORMAT_A8R8G8B8;
    create.Pool = D3DDDIPOOL_VIDEOMEMORY;
    create.pSurfList = &level;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = D3DDDI_RESOURCE_TEXTURE;
    if (LH_CreateResource(device, &create) != S_OK || !create.hResource)
        return E_OUTOFMEMORY;
    device->UnboundTexture = create.hResource;
    D3DDDIARG_LOCK lock{};
    lock.hResource = create.hResource;
    HRESULT result = LH_Lock(device, &lock);
    if (result == S_OK && lock.pSurfData) {
        std::memcpy(lock.pSurfData, &kUnboundTexel, sizeof kUnboundTexel);
        const D3DDDIARG_UNLOCK unlock{create.hResource, 0, 0};
        result = LH_Unlock(device, &unlock);
    } else if (result == S_OK) {
        result = E_FAIL;
    }
    const auto* resource = static_cast<const LH_RESOURCE*>(create.hResource);
    HAL_SURFACE* surface = resource->Count ? resource->Surfaces[0] : nullptr;
    if (result != S_OK || !surface)
        return result != S_OK ? result : E_FAIL;
    SetUnboundTexture(device->Hal->Current3D, surface);
    return S_OK;
}

void DestroyUnboundTexture(LH_DEVICE* device) {
    if (!device->UnboundTexture)
        return;
    if (device->Hal)
        SetUnboundTexture(device->Hal->Current3D, nullptr);
    LH_DestroyResource(device, device->UnboundTexture);
    device->UnboundTexture = nullptr;
}

HRESULT LH_CreateDevice(LH_DEVICE** out, const D3DDDI_DEVICECALLBACKS* callbacks, void* runtimeDevice,
                        void* runtimeAdapter, void* commandBuffer, uint32_t commandBufferSize,
                        D3DDDI_ALLOCATIONLIST* allocationList, uint32_t allocationListSize,
                        D3DDDI_PATCHLOCATIONLIST* patchLocationList, uint32_t patchLocationListSize,
                        const UMD_ADAPTER_INFO* adapterInfo, uint32_t interface) {
    const uint32_t version = MapInterfaceVersion(interface);
    LH_DEVICE* device = nullptr;
    const HRESULT result = CreateLhDevice(version, adapterInfo, &device);
    if (result != S_OK)
        return result;
    *out = device;
    HAL_CONTEXT* hal = device->Hal;
    hal->RuntimeCallbacks = callbacks;
    hal->RuntimeDevice = runtimeDevice;
    hal->RuntimeAdapter = runtimeAdapter;
    hal->CommandBuffer = static_cast<uint32_t*>(commandBuffer);
    hal->CommandBufferSize = commandBufferSize;
    hal->AllocationList = allocationList;
    hal->AllocationListSize = allocationListSize;
    hal->PatchLocationList = patchLocationList;
    hal->PatchLocationListSize = patchLocationListSize;
    hal->OwnerSlot = &device->Hal;
    device->InterfaceVersion = version;
    // With the runtime's callbacks in place, the texture every stage without one samples. Without it a stage
    // sampled with no texture would give the engine a unit address with no memory behind it, which the kernel
    // refuses: the device is not made. A device the runtime gives no allocation callback (the adapter's own
    // device for its capabilities) allocates nothing and draws nothing: it gets none.
    const HRESULT unbound = callbacks && callbacks->pfnAllocateCb ? CreateUnboundTexture(device) : S_OK;
    if (unbound != S_OK) {
        DestroyUnboundTexture(device);
        DestroyLhDevice(device);
        *out = nullptr;
        return unbound == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
    }
    return S_OK;
}

HRESULT ConstructUmdDevice(UMD_DEVICE* device, UMD_ADAPTER* adapter, D3DDDIARG_CREATEDEVICE* arguments) {
    // Keep the runtime's device handle, interface, version, command buffer and lists.
    device->Adapter = adapter;
    device->RuntimeDevice = arguments->hDevice;
    device->Interface = arguments->Interface;
    device->Version = arguments->Version;
    device->CommandBuffer = arguments->pCommandBuffer;
    device->CommandBufferSize = arguments->CommandBufferSize;
    device->AllocationList = arguments->pAllocationList;
    device->AllocationListSize = arguments->AllocationListSize;
    device->PatchLocationList = arguments->pPatchLocationList;
    device->PatchLocationListSize = arguments->PatchLocationListSize;
    // A runtime that passes no callback table gets an empty copy: every callback then answers E_FAIL.
    D3DDDI_DEVICECALLBACKS callbacks{};
    if (arguments->pCallbacks)
        callbacks = *arguments->pCallbacks;
    device->SimulatorCallbacks = callbacks;
    device->SimulatorDevice = arguments->hDevice;
    device->Callbacks = callbacks;
    // Without a map the first handle request grows one.
    device->HandleMap = nullptr;
    device->HandleMapSize = 0;
    device->LhDevice = nullptr;
    if (auto* map = static_cast<uint8_t*>(DrvAlloc(UMD_HANDLE_MAP_STEP))) {
        std::memset(map, 0, UMD_HANDLE_MAP_STEP);
        device->HandleMap = map;
        device->HandleMapSize = UMD_HANDLE_MAP_STEP;
    }
    // The answer is not checked: a failing query leaves the information zero.
    std::memset(&device->AdapterInfo, 0, sizeof device->AdapterInfo);
    if (adapter && adapter->pfnQueryAdapterInfoCb) {
        D3DDDICB_QUERYADAPTERINFO query{&device->AdapterInfo, sizeof(UMD_ADAPTER_INFO)};
        adapter->pfnQueryAdapterInfoCb(adapter->RuntimeAdapter, &query);
    }
    // Create the LH device.
    const HRESULT result = LH_CreateDevice(
        &device->LhDevice, &device->Callbacks, device->RuntimeDevice, adapter ? adapter->RuntimeAdapter : nullptr,
        device->CommandBuffer, device->CommandBufferSize, device->AllocationList, device->AllocationListSize,
        device->PatchLocationList, device->PatchLocationListSize, &device->AdapterInfo, device->Interface);
    if (result != S_OK) {
        DrvFree(device->HandleMap);
        device->HandleMap = nullptr;
        device->HandleMapSize = 0;
        return E_OUTOFMEMORY;
    }
    // Hand the device and its functions to the runtime.
    arguments->hDevice = device;
    if (arguments->pDeviceFuncs)
        *arguments->pDeviceFuncs = DeviceFunctionTable();
    return S_OK;
}

uint32_t AllocDeviceHandle(UMD_DEVICE* device, bool isDeclaration) {
    const uint32_t step = isDeclaration ? 2 : 1;
    uint32_t index = 1;
    for (; index < device->HandleMapSize; index += step) {
        if (device->HandleMap[index] == 0) {
            device->HandleMap[index] = 1;
            return index;
        }
    }
    // The scan stopped at the old size (or one above it): grow by one step and take that entry.
    const uint32_t newSize = device->HandleMapSize + UMD_HANDLE_MAP_STEP;
    auto* map = static_cast<uint8_t*>(DrvAlloc(newSize));
    if (!map)
        return 0;
    std::memset(map, 0, newSize);
    if (device->HandleMap) {
        std::memcpy(map, device->HandleMap, device->HandleMapSize);
        DrvFree(device->HandleMap);
    }
    device->HandleMap = map;
    device->HandleMapSize = newSize;
    device->HandleMap[index] = 1;
    return index;
}

void FreeDeviceHandle(UMD_DEVICE* device, uint32_t handle) {
    if (handle < device->HandleMapSize)
        device->HandleMap[handle] = 0;
}

namespace {
// The process-wide list of devices that use a legacy record, linked through NextDevice.
LH_DEVICE* g_legacyDevices = nullptr;

bool LegacyRecordListed(const LH_LEGACY_RECORD* record) {
    for (const LH_DEVICE* d = g_legacyDevices; d; d = d->NextDevice)
        if (d->LegacyRecord == record)
            return true;
    return false;
}
} // namespace

void LinkLegacyDevice(LH_DEVICE* device) {
    if (!device || !device->LegacyRecord)
        return;
    for (const LH_DEVICE* d = g_legacyDevices; d; d = d->NextDevice)
        if (d == device)
            return; // listed once
    device->NextDevice = g_legacyDevices;
    g_legacyDevices = device;
}

uint32_t ReleaseLegacyRecord(LH_LEGACY_RECORD* record) {
    if (!record)
        return 0;
    if (LegacyRecordListed(record)) {
        record->ReleaseMarked = 1;
        return 0;
    }
    FreeTagged(record);
    return 1;
}

uint32_t UnlinkLegacyDeviceRecord(LH_LEGACY_RECORD* record, LH_DEVICE* device) {
    for (LH_DEVICE** at = &g_legacyDevices; *at; at = &(*at)->NextDevice)
        if (*at == device) {
            *at = device->NextDevice;
            device->NextDevice = nullptr;
            break;
        }
    if (!record || !record->ReleaseMarked || LegacyRecordListed(record))
        return 0;
    FreeTagged(record);
    return 1;
}

HRESULT DestroyLhDevice(LH_DEVICE* device) {
    if (!device)
        return E_INVALIDARG;
    // A device of the earlier model lets its object's engine finish first (Direct3D devices have no record).
    auto* legacy = static_cast<LH_LEGACY_RECORD*>(device->LegacyRecord);
    if (legacy && legacy->Hal)
        WaitForIdle(legacy->Hal, nullptr);
    // Destroy the queries and their sync records.
    LH_LIST_ENTRY* head = &device->QueryList;
    if (head->Next) {
        uint32_t guard = 0;
        while (head->Next != head && guard++ < 0x100000) {
            auto* node = reinterpret_cast<LH_QUERY_NODE*>(head->Next);
            head->Next = node->Link.Next;
            node->Link.Next->Previous = head;
            for (SYNC_RECORD* record : {node->EndRecord, node->BeginSnapshot, node->EndSnapshot})
                if (record)
                    HwDestroySyncRecord(device->Hal, record);
            FreeTagged(node);
        }
    }
    MakeEmpty(&device->QueryList);
    MakeEmpty(&device->IssuedQueryList);
    // The device's texture for stages without one (before the deferred surfaces go).
    DestroyUnboundTexture(device);
    // Destroy the fixed-function vertex and pixel state.
    DestroyFfVertexState(device);
    DestroyFfPixelState(device);
    // Out of the legacy device list (Direct3D devices never enter it: nothing to unlink for them).
    UnlinkLegacyDeviceRecord(legacy, device);
    // Destroy the surfaces whose destruction was deferred.
    if (device->Hal)
        DestroyDeferredSurfaces(device->Hal);
    // Destroy the device's shaders.
    DestroyDeviceShaders(device);
    // Destroy the device's sync record.
    if (device->DeviceSyncRecord) {
        HwDestroySyncRecord(device->Hal, device->DeviceSyncRecord);
        device->DeviceSyncRecord = nullptr;
    }
    // Destroy the palettes.
    DestroyPalettes(device);
    // Destroy the HAL context.
    if (device->Hal)
        DestroyHalContext(&device->Hal);
    // Destroy the state blocks.
    DestroyStateBlocks(device);
    // The release hook, then the device itself.
    if (device->ReleaseHook)
        device->ReleaseHook(device);
    FreeTagged(device);
    return S_OK;
}

HRESULT LH_DestroyDevice(LH_DEVICE** device) {
    DestroyLhDevice(*device);
    return S_OK;
}

void DestroyUmdDevice(UMD_DEVICE* device) {
    if (SimulatorActive(device->Adapter))
        SimulatorDeviceTeardown(device);
    if (device->LhDevice) {
        LH_Flush(device->LhDevice);
        LH_DestroyDevice(&device->LhDevice);
        device->LhDevice = nullptr;
    }
    DrvFree(device->HandleMap);
    device->HandleMap = nullptr;
    device->HandleMapSize = 0;
}

HRESULT APIENTRY DdiDestroyDevice(void* hDevice) {
    auto* device = static_cast<UMD_DEVICE*>(hDevice);
    if (!device)
        return E_INVALIDARG;
    DestroyUmdDevice(device);
    DrvFree(device);
    // A change like any other device function's: what a draw kept of this device's state (the draw checks' limits,
    // keyed by its 3D context) is not taken for a device made later whose context lands at the same address.
    NoteDeviceStateChange();
    return S_OK;
}
