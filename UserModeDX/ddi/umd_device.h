// The adapter and device objects of the front end: their records are the state layer's
// (state/device_record_services.h); creation, teardown and the device's object handles are declared here; the
// device functions are in device_funcs.h.
#pragma once

#include <cstdint>

#include "UserModeDX/ddi/state_block.h"
#include "UserModeDX/state/device_record_services.h"
#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "shared/adapter_info.h"

// ---- adapter (umd_adapter.cpp)
inline constexpr uint32_t DLL_PROCESS_DETACH = 0;
inline constexpr uint32_t DLL_PROCESS_ATTACH = 1;
inline constexpr uint32_t DLL_THREAD_ATTACH = 2;
inline constexpr uint32_t DLL_THREAD_DETACH = 3;

int32_t APIENTRY DllMain(void* module, uint32_t reason, void* reserved); // always TRUE
extern "C" HRESULT APIENTRY OpenAdapter(D3DDDIARG_OPENADAPTER* arguments);
HRESULT InitUmdAdapter(UMD_ADAPTER* adapter, D3DDDIARG_OPENADAPTER* arguments);
HRESULT APIENTRY DdiGetCaps(void* hAdapter, const D3DDDIARG_GETCAPS* arguments);
HRESULT APIENTRY DdiCreateDevice(void* hAdapter, D3DDDIARG_CREATEDEVICE* arguments);
HRESULT APIENTRY DdiCloseAdapter(void* hAdapter);

// ---- device (umd_device.cpp)
// 0, or E_OUTOFMEMORY when the LH device cannot be created (nothing written back to the runtime).
HRESULT ConstructUmdDevice(UMD_DEVICE* device, UMD_ADAPTER* adapter, D3DDDIARG_CREATEDEVICE* arguments);
HRESULT LH_CreateDevice(LH_DEVICE** out, const D3DDDI_DEVICECALLBACKS* callbacks, void* runtimeDevice,
                        void* runtimeAdapter, void* commandBuffer, uint32_t commandBufferSize,
                        D3DDDI_ALLOCATIONLIST* allocationList, uint32_t allocationListSize,
                        D3DDDI_PATCHLOCATIONLIST* patchLocationList, uint32_t patchLocationListSize,
                        const UMD_ADAPTER_INFO* adapterInfo, uint32_t interface);
uint32_t MapInterfaceVersion(uint32_t interface);
HRESULT CreateLhDevice(uint32_t interfaceVersion, const UMD_ADAPTER_INFO* adapterInfo, LH_DEVICE** out);
LH_DEVICE* AllocLhDevice();
void InitLhDeviceState(LH_DEVICE* device);
// A new handle (odd for declarations), or 0 when the map had to grow and could not.
uint32_t AllocDeviceHandle(UMD_DEVICE* device, bool isDeclaration);
void FreeDeviceHandle(UMD_DEVICE* device, uint32_t handle);
HRESULT APIENTRY DdiDestroyDevice(void* hDevice);
// The simulator's paths (simulator_hooks.cpp): whether the adapter runs under the simulator; its device
// teardown (does nothing); its resource hook (frees the blocks its allocator made for the sub-resources of a
// resource it created); its present (copies source and destination into allocations of its own, then presents
// them); and the release of the remembered source or destination allocation. Each answers 0.
bool SimulatorActive(const UMD_ADAPTER* adapter);
HRESULT SimulatorDeviceTeardown(UMD_DEVICE* device);
HRESULT SimulatorResourceHook(UMD_DEVICE* device, void* hResource);
HRESULT SimulatorPresent(UMD_DEVICE* device, const D3DDDIARG_PRESENT* arguments);
HRESULT SimulatorReleaseSource(UMD_DEVICE* device);
HRESULT SimulatorReleaseDestination(UMD_DEVICE* device);
void DestroyUmdDevice(UMD_DEVICE* device);
HRESULT LH_DestroyDevice(LH_DEVICE** device);
HRESULT DestroyLhDevice(LH_DEVICE* device);

// ---- the older driver model's per-object records (umd_device.cpp)
// The record of a DirectDraw object of the earlier model, as the device layer's list reads it: the object's
// hardware context and whether its owner asked for it to be freed. Direct3D devices never have one.
struct LH_LEGACY_RECORD {
    HAL_CONTEXT* Hal;
    uint32_t ReleaseMarked; // the owner asked for the record while a listed device still used it
};
// Enters a device that uses a legacy record into the process-wide list (its LegacyRecord set by the caller).
void LinkLegacyDevice(LH_DEVICE* device);
// The owner's release: the record is freed when no listed device names it, else only marked. 1 when freed.
uint32_t ReleaseLegacyRecord(LH_LEGACY_RECORD* record);
// Takes the device out of the list; when no other listed device names the record and the record is marked, it
// is freed. 1 when freed; a null record or a device not on the list changes nothing but the list.
uint32_t UnlinkLegacyDeviceRecord(LH_LEGACY_RECORD* record, LH_DEVICE* device);

// ---- the fixed-function state blocks (ff_state.cpp)
// Steps of device creation and teardown: the block with its two buffers (tag "DTz1"), stored in the device
// with the unaligned block beside it. 0, or 3 when any part cannot be allocated (nothing kept).
uint32_t CreateFfVertexState(LH_DEVICE* device);
uint32_t CreateFfPixelState(LH_DEVICE* device);
// Delete the driver-owned shaders the block counts, free its buffers and the block; null fields are skipped.
void DestroyFfVertexState(LH_DEVICE* device);
void DestroyFfPixelState(LH_DEVICE* device);
