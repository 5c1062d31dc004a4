// A stand-in for the runtime's side of a device: the 22 device callbacks, each recording its calls and
// answering with a test-set result, and the adapter callbacks with the adapter information they hand out.
// pfnRenderCb goes to the render stand-in (render_standin.h) and is recorded here as well, so that one log
// shows the order of every callback. Deterministic and process-wide, like the rest of the platform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_device.h"
#include "platform/runtime/d3dddi_resource.h"

namespace plat::runtime {

inline constexpr uint32_t kDeviceCallbackCount = 22;

// The member name of callback n of D3DDDI_DEVICECALLBACKS ("pfnAllocateCb" for 0).
const char* DeviceCallbackName(uint32_t index);

// One recorded callback call.
struct CallbackCall {
    std::string name;       // member name
    void* device = nullptr; // the hDevice it was called with
    // pfnAllocateCb: the resource private data and, per allocation, its private data as it stood during the
    // call, its VidPnSourceId and flags.
    std::vector<uint8_t> resourceData;
    std::vector<std::vector<uint8_t>> allocationData;
    std::vector<uint32_t> vidPnSourceIds;
    std::vector<uint32_t> allocationFlags;
    // pfnAllocateCb, pfnDeallocateCb, pfnSetPriorityCb: the resource handle and allocation count; the handle
    // list of a deallocate; the priority value of a set-priority.
    void* resource = nullptr;
    uint32_t numAllocations = 0;
    std::vector<uint32_t> handles;
    uint32_t priority = 0;
    // pfnLockCb: the handle asked for (in handles) and the flag word; pfnUnlockCb: its handle list;
    // pfnPresentCb: the source and destination allocations; pfnSetDisplayModeCb: the primary allocation;
    // pfnCreateOverlayCb: {allocation shown, VidPnSourceId}; pfnDestroyOverlayCb: {kernel overlay handle}.
    uint32_t lockFlags = 0;
    HRESULT result = S_OK;
};

struct DeviceCallbackConfig {
    std::array<HRESULT, kDeviceCallbackCount> results{}; // answer per callback (pfnRenderCb: the render stand-in)
    // pfnAllocateCb: the handle given to each allocation (counting up from this value) and the kernel resource
    // handle written back (D3DDDI_KMRESOURCE_UNSET: the runtime leaves it).
    uint32_t nextAllocationHandle = 0x100;
    uint32_t kmResourceAnswer = 0x4000;
    // Runs during pfnAllocateCb with the call's arguments, as the graphics kernel hands the private data to
    // the miniport during the call.
    std::function<void(const D3DDDICB_ALLOCATE&)> allocateChecker;
    // pfnQueryResidencyCb: the status written for an allocation handle (not listed: resident in GPU memory).
    std::map<uint32_t, D3DDDI_RESIDENCYSTATUS> residency;
    // pfnLockCb: bytes of the simulated memory behind each allocation handle; the answer to the next lock
    // that asks for Discard (once, then back to S_OK); whether a successful Discard renames the allocation
    // (a new handle from nextAllocationHandle, with memory of its own).
    uint32_t lockBytes = 0x10000;
    HRESULT refuseNextDiscard = S_OK;
    bool renameOnDiscard = false;
    // pfnCreateOverlayCb: the kernel overlay handle a successful call hands out (counting up).
    uint32_t nextOverlayHandle = 0x700;
};

// Forgets every call and puts the configuration back to its defaults (the render stand-in is reset too).
void ResetDeviceCallbacks();
DeviceCallbackConfig& DeviceCallbackSettings();
const std::vector<CallbackCall>& DeviceCallbackCalls();
// Calls of one callback, in order.
std::vector<CallbackCall> DeviceCallbackCalls(const std::string& name);
// Names of every call in order.
std::vector<std::string> DeviceCallbackNames();

// The simulated memory pfnLockCb handed out for an allocation handle (null before its first lock).
uint8_t* LockedMemory(uint32_t handle);

// A table with all 22 callbacks.
D3DDDI_DEVICECALLBACKS RecordingDeviceCallbacks();

// ---- adapter callbacks
struct AdapterCallbackConfig {
    // What pfnQueryAdapterInfoCb copies into the driver's buffer (up to its size).
    std::vector<uint8_t> adapterInfo;
    HRESULT queryResult = S_OK; // a failing query leaves the buffer untouched
};
AdapterCallbackConfig& AdapterCallbackSettings();
size_t QueryAdapterInfoCalls();
void* LastQueryAdapterHandle();
D3DDDI_ADAPTERCALLBACKS RecordingAdapterCallbacks();

} // namespace plat::runtime
