#include "platform/runtime/device_callbacks.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime/d3dddi_lock.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/render_standin.h"

namespace plat::runtime {

namespace {

// The position in this table is the callback's index everywhere else: in config.results, in the
// number passed to Record and in the Plain<n> instantiations. Moving an entry means changing all
// of those together, or calls are logged under the wrong name with another callback's result.
constexpr const char* kNames[kDeviceCallbackCount] = {
    "pfnAllocateCb",
    "pfnDeallocateCb",
    "pfnSetPriorityCb",
    "pfnQueryResidencyCb",
    "pfnSetDisplayModeCb",
    "pfnPresentCb",
    "pfnRenderCb",
    "pfnLockCb",
    "pfnUnlockCb",
    "pfnEscapeCb",
    "pfnCreateOverlayCb",
    "pfnUpdateOverlayCb",
    "pfnFlipOverlayCb",
    "pfnDestroyOverlayCb",
    "pfnCreateContextCb",
    "pfnDestroyContextCb",
    "pfnCreateSynchronizationObjectCb",
    "pfnDestroySynchronizationObjectCb",
    "pfnWaitForSynchronizationObjectCb",
    "pfnSignalSynchronizationObjectCb",
    "pfnSetAsyncCallbacksCb",
    "pfnSetDisplayPrivateDriverFormatCb",
};

struct DeviceCallbacksState {
    DeviceCallbackConfig config;
    std::vector<CallbackCall> calls;
    AdapterCallbackConfig adapter;
    size_t queryCalls = 0;
    void* lastQueryAdapter = nullptr;
    std::map<uint32_t, std::vector<uint8_t>> memory; // pfnLockCb's allocations
};

// Built on first use, so it can be reached during static initialisation, and never replaced
// afterwards. References handed out by the settings functions therefore stay valid across a reset.
DeviceCallbacksState& DeviceCallbacksS() {
    static DeviceCallbacksState state;
    return state;
}

// Callers fill in only the fields particular to their callback; name, device and result are
// overwritten here. The index must be below kDeviceCallbackCount, since neither array access
// checks it. The result is read back from the log because the call has been moved into it by then.
HRESULT Record(uint32_t index, void* device, CallbackCall call = {}) {
    call.name = kNames[index];
    call.device = device;
    call.result = DeviceCallbacksS().config.results[index];
    DeviceCallbacksS().calls.push_back(std::move(call));
    return DeviceCallbacksS().calls.back().result;
}

// Serves callbacks whose arguments are not inspected. The callback signature has no room for an
// index, so each index gets its own instantiation: Plain<9> logs "pfnEscapeCb" and answers
// results[9].
template <uint32_t Index> HRESULT APIENTRY Plain(void* device, void*) {
    return Record(Index, device);
}

// Copies the private data by value, since the driver's buffers need not outlive the call, and does
// so before the checker runs. Outputs are written only on S_OK, so a refused call leaves the
// driver's handles untouched and uses up no handle numbers.
HRESULT APIENTRY Allocate(void* device, D3DDDICB_ALLOCATE* arguments) {
    CallbackCall call;
    if (arguments) {
        const auto* resource = static_cast<const uint8_t*>(arguments->pPrivateDriverData);
        if (resource)
            call.resourceData.assign(resource, resource + arguments->PrivateDriverDataSize);
        call.resource = arguments->hResource;
        call.numAllocations = arguments->NumAllocations;
        for (uint32_t i = 0; arguments->pAllocationInfo && i < arguments->NumAllocations; ++i) {
            const D3DDDI_ALLOCATIONINFO& info = arguments->pAllocationInfo[i];
            const auto* data = static_cast<const uint8_t*>(info.pPrivateDriverData);
            // A null data pointer still adds an empty entry, which keeps allocationData,
            // vidPnSourceIds and allocationFlags lined up by allocation index.
            call.allocationData.emplace_back(data ? std::vector<uint8_t>(data, data + info.PrivateDriverDataSize)
                                                  : std::vector<uint8_t>{});
            call.vidPnSourceIds.push_back(info.VidPnSourceId);
            call.allocationFlags.push_back(info.Flags);
        }
        // Runs before Record, so it sees the arguments even when the configured result is a
        // failure, and before any handle is written back.
        if (DeviceCallbacksS().config.allocateChecker)
            DeviceCallbacksS().config.allocateChecker(*arguments);
    }
    const HRESULT result = Record(0, device, std::move(call));
    if (result == S_OK && arguments) {
        // With the default counter of 0x100, three allocations receive 0x100, 0x101 and 0x102, and
        // the next call starts at 0x103. Lock draws from the same counter when it renames, so the
        // two never hand out the same number while the counter is left alone.
        for (uint32_t i = 0; arguments->pAllocationInfo && i < arguments->NumAllocations; ++i)
            arguments->pAllocationInfo[i].hAllocation = DeviceCallbacksS().config.nextAllocationHandle++;
        arguments->hKMResource = DeviceCallbacksS().config.kmResourceAnswer;
    }
    return result;
}

// The count is logged even when HandleList is null, in which case handles stays empty. Simulated
// memory is not released here: LockedMemory still finds the bytes of a deallocated handle until
// the reset.
HRESULT APIENTRY Deallocate(void* device, const D3DDDICB_DEALLOCATE* arguments) {
    CallbackCall call;
    if (arguments) {
        call.resource = arguments->hResource;
        call.numAllocations = arguments->NumAllocations;
        for (uint32_t i = 0; arguments->HandleList && i < arguments->NumAllocations; ++i)
            call.handles.push_back(arguments->HandleList[i]);
    }
    return Record(1, device, std::move(call));
}

// Only the first priority is kept: a call with priorities 5 and 7 is logged as 5.
HRESULT APIENTRY SetPriority(void* device, const D3DDDICB_SETPRIORITY* arguments) {
    CallbackCall call;
    if (arguments) {
        call.resource = arguments->hResource;
        call.numAllocations = arguments->NumAllocations;
        if (arguments->pPriorities)
            call.priority = arguments->pPriorities[0];
    }
    return Record(2, device, std::move(call));
}

// Writes the test-set status of each listed allocation and records the handles.
HRESULT APIENTRY QueryResidency(void* device, void* argumentWords) {
    const auto* arguments = static_cast<const D3DDDICB_QUERYRESIDENCY*>(argumentWords);
    CallbackCall call;
    if (arguments) {
        call.numAllocations = arguments->NumAllocations;
        for (uint32_t i = 0; arguments->HandleList && i < arguments->NumAllocations; ++i)
            call.handles.push_back(arguments->HandleList[i]);
    }
    const HRESULT result = Record(3, device, std::move(call));
    // The statuses are written after the call is logged, so the log holds the handles asked about
    // but not the answers. Any result other than S_OK leaves the driver's status array as it was.
    if (result == S_OK && arguments && arguments->HandleList && arguments->pResidencyStatus) {
        for (uint32_t i = 0; i < arguments->NumAllocations; ++i) {
            const auto found = DeviceCallbacksS().config.residency.find(arguments->HandleList[i]);
            arguments->pResidencyStatus[i] = found == DeviceCallbacksS().config.residency.end()
                                                 ? D3DDDIRESIDENCYSTATUS_RESIDENTINGPUMEMORY
                                                 : found->second;
        }
    }
    return result;
}

// Hands out the allocation's simulated memory; a Discard may be refused once or rename the allocation.
HRESULT APIENTRY Lock(void* device, void* argumentWords) {
    auto* arguments = static_cast<D3DDDICB_LOCK*>(argumentWords);
    CallbackCall call;
    // Read up front because the flag decides two later steps, the one-time refusal and the
    // renaming.
    const bool discard = arguments && arguments->Flags.Discard;
    if (arguments) {
        call.handles.push_back(arguments->hAllocation);
        call.lockFlags = arguments->Flags.Value;
    }
    HRESULT result = Record(7, device, std::move(call));
    DeviceCallbackConfig& config = DeviceCallbacksS().config;
    // The refusal is consumed only when the general result for pfnLockCb is S_OK, so a lock that
    // fails anyway does not use it up. Record has already appended the call with S_OK, hence the
    // correction of the last log entry.
    if (result == S_OK && discard && config.refuseNextDiscard != S_OK) {
        result = config.refuseNextDiscard;
        config.refuseNextDiscard = S_OK;
        DeviceCallbacksS().calls.back().result = result;
    }
    if (!arguments)
        return result;
    // A failed lock clears pData, so the driver cannot go on using a pointer left from an earlier
    // lock.
    if (result != S_OK) {
        arguments->pData = nullptr;
        return result;
    }
    // Must come before the memory lookup, so that the returned pointer belongs to the new handle.
    // If 0x100 is locked with Discard while the counter stands at 0x103, the driver gets 0x103
    // back, the log still shows 0x100, and the bytes of 0x100 stay in place.
    if (discard && config.renameOnDiscard)
        arguments->hAllocation = config.nextAllocationHandle++;
    std::vector<uint8_t>& bytes = DeviceCallbacksS().memory[arguments->hAllocation];
    // Memory is created zeroed on the first lock and kept afterwards, so later locks see earlier
    // writes and a later change of lockBytes does not resize it. Map nodes do not move, so
    // pointers already handed out survive locks of other handles.
    if (bytes.empty())
        bytes.assign(config.lockBytes, 0);
    arguments->pData = bytes.data();
    return result;
}

HRESULT APIENTRY Unlock(void* device, void* argumentWords) {
    const auto* arguments = static_cast<const D3DDDICB_UNLOCK*>(argumentWords);
    CallbackCall call;
    if (arguments) {
        call.numAllocations = arguments->NumAllocations;
        for (uint32_t i = 0; arguments->phAllocations && i < arguments->NumAllocations; ++i)
            call.handles.push_back(arguments->phAllocations[i]);
    }
    return Record(8, device, std::move(call));
}

// With arguments present, handles holds exactly two entries, source at 0 and destination at 1,
// even if one of them is zero.
HRESULT APIENTRY Present(void* device, void* argumentWords) {
    const auto* arguments = static_cast<const D3DDDICB_PRESENT*>(argumentWords);
    CallbackCall call;
    if (arguments)
        call.handles = {arguments->hSrcAllocation, arguments->hDstAllocation};
    return Record(5, device, std::move(call));
}

HRESULT APIENTRY SetDisplayMode(void* device, void* argumentWords) {
    const auto* arguments = static_cast<const D3DDDICB_SETDISPLAYMODE*>(argumentWords);
    CallbackCall call;
    if (arguments)
        call.handles = {arguments->hPrimaryAllocation};
    return Record(4, device, std::move(call));
}

// pfnCreateOverlayCb answers a kernel overlay handle (counting up) when it succeeds; the allocation shown goes
// into handles. pfnDestroyOverlayCb records the handle it was given.
HRESULT APIENTRY CreateOverlay(void* device, void* argumentWords) {
    auto* arguments = static_cast<D3DDDICB_CREATEOVERLAY*>(argumentWords);
    CallbackCall call;
    if (arguments)
        call.handles = {arguments->OverlayInfo.hAllocation, arguments->VidPnSourceId};
    // The overlay handle depends on this result: by default the first success returns 0x700 and
    // the second 0x701, while a failure in between takes no number.
    const HRESULT result = Record(10, device, std::move(call));
    if (result == S_OK && arguments)
        arguments->hKernelOverlay = DeviceCallbacksS().config.nextOverlayHandle++;
    return result;
}

HRESULT APIENTRY DestroyOverlay(void* device, void* argumentWords) {
    const auto* arguments = static_cast<const D3DDDICB_DESTROYOVERLAY*>(argumentWords);
    CallbackCall call;
    if (arguments)
        call.handles = {arguments->hKernelOverlay};
    return Record(13, device, std::move(call));
}

HRESULT APIENTRY Render(void* device, D3DDDICB_RENDER* arguments) {
    const HRESULT result = RenderCb(device, arguments);
    CallbackCall call;
    call.name = kNames[6];
    call.device = device;
    call.result = result;
    DeviceCallbacksS().calls.push_back(std::move(call));
    return result;
}

// The count and the adapter handle are updated before the result is checked, so failing queries
// are counted too.
HRESULT APIENTRY QueryAdapterInfo(void* adapter, const D3DDDICB_QUERYADAPTERINFO* arguments) {
    DeviceCallbacksState& s = DeviceCallbacksS();
    ++s.queryCalls;
    s.lastQueryAdapter = adapter;
    if (s.adapter.queryResult != S_OK)
        return s.adapter.queryResult;
    if (arguments && arguments->pPrivateDriverData) {
        // Copies the smaller of the two sizes: 8 bytes of adapter information into a 16-byte
        // buffer leave the last 8 bytes unchanged. A zero length skips memcpy, as an empty vector
        // may give a null data pointer.
        const size_t bytes = std::min<size_t>(arguments->PrivateDriverDataSize, s.adapter.adapterInfo.size());
        if (bytes)
            std::memcpy(arguments->pPrivateDriverData, s.adapter.adapterInfo.data(), bytes);
    }
    return S_OK;
}

} // namespace

const char* DeviceCallbackName(uint32_t index) {
    return index < kDeviceCallbackCount ? kNames[index] : "";
}

// Frees the simulated memory, so pointers obtained from Lock or LockedMemory are invalid
// afterwards. Handle counters restart at their defaults, which means handle numbers repeat between
// tests.
void ResetDeviceCallbacks() {
    DeviceCallbacksState& s = DeviceCallbacksS();
    s.config = DeviceCallbackConfig{};
    s.calls.clear();
    s.adapter = AdapterCallbackConfig{};
    s.queryCalls = 0;
    s.lastQueryAdapter = nullptr;
    s.memory.clear();
    ResetRenderStandIn();
}

DeviceCallbackConfig& DeviceCallbackSettings() {
    return DeviceCallbacksS().config;
}

// Returns the live log: a further callback may reallocate it, so references to single entries
// should not be held across driver calls. The overload taking a name returns copies, which stay
// valid.
const std::vector<CallbackCall>& DeviceCallbackCalls() {
    return DeviceCallbacksS().calls;
}

std::vector<CallbackCall> DeviceCallbackCalls(const std::string& name) {
    std::vector<CallbackCall> out;
    for (const CallbackCall& c : DeviceCallbacksS().calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

std::vector<std::string> DeviceCallbackNames() {
    std::vector<std::string> out;
    for (const CallbackCall& c : DeviceCallbacksS().calls)
        out.push_back(c.name);
    return out;
}

uint8_t* LockedMemory(uint32_t handle) {
    // Uses find rather than operator[], so asking about a handle that was never locked does not
    // create an entry. After a rename, the new handle has to be passed.
    const auto found = DeviceCallbacksS().memory.find(handle);
    return found == DeviceCallbacksS().memory.end() ? nullptr : found->second.data();
}

// Each Plain number must equal the member's position in kNames; the compiler cannot catch a
// mismatch, because every instantiation has the same signature.
D3DDDI_DEVICECALLBACKS RecordingDeviceCallbacks() {
    D3DDDI_DEVICECALLBACKS t{};
    t.pfnAllocateCb = Allocate;
    t.pfnDeallocateCb = Deallocate;
    t.pfnSetPriorityCb = SetPriority;
    t.pfnQueryResidencyCb = QueryResidency;
    t.pfnSetDisplayModeCb = SetDisplayMode;
    t.pfnPresentCb = Present;
    t.pfnRenderCb = Render;
    t.pfnLockCb = Lock;
    t.pfnUnlockCb = Unlock;
    t.pfnEscapeCb = Plain<9>;
    t.pfnCreateOverlayCb = CreateOverlay;
    t.pfnUpdateOverlayCb = Plain<11>;
    t.pfnFlipOverlayCb = Plain<12>;
    t.pfnDestroyOverlayCb = DestroyOverlay;
    t.pfnCreateContextCb = Plain<14>;
    t.pfnDestroyContextCb = Plain<15>;
    t.pfnCreateSynchronizationObjectCb = Plain<16>;
    t.pfnDestroySynchronizationObjectCb = Plain<17>;
    t.pfnWaitForSynchronizationObjectCb = Plain<18>;
    t.pfnSignalSynchronizationObjectCb = Plain<19>;
    t.pfnSetAsyncCallbacksCb = Plain<20>;
    t.pfnSetDisplayPrivateDriverFormatCb = Plain<21>;
    return t;
}

AdapterCallbackConfig& AdapterCallbackSettings() {
    return DeviceCallbacksS().adapter;
}

size_t QueryAdapterInfoCalls() {
    return DeviceCallbacksS().queryCalls;
}

void* LastQueryAdapterHandle() {
    return DeviceCallbacksS().lastQueryAdapter;
}

D3DDDI_ADAPTERCALLBACKS RecordingAdapterCallbacks() {
    D3DDDI_ADAPTERCALLBACKS t{};
    t.pfnQueryAdapterInfoCb = QueryAdapterInfo;
    // Stays null, so code given this table must not call it.
    t.pfnGetMultisampleMethodListCb = nullptr;
    return t;
}

} // namespace plat::runtime
