/*
 * Carries the Direct3D callbacks of a user-mode driver into the GPU scheduler and turns the
 * NTSTATUS answers back into HRESULTs. A callback recovers its object from the opaque handle, runs
 * the work and logs its name with the result. CreateDevice fills the callback table and lends the
 * driver the first of two sets of command buffer, allocation list and patch list, which Render
 * then alternates. Allocate and Deallocate maintain the resource records and the list of live
 * handles, against which Present and SetDisplayMode check the allocation they are given. A
 * device's handle and buffers are valid from CreateDevice until DestroyDevice.
 */
#include "platform/runtime/kernel_runtime.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

#include "platform/dxgk/display_records.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3d9_states.h"
#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/d3dddi_video.h"

namespace plat::runtime {

namespace {

// The driver's calling thread runs in the driver's process: its stack is user memory of that process while
// the kernel works for the call (the private data and escape records name records on it).
class StackAsUserMemory {
public:
    // Asks pthreads for the bounds of the calling thread's stack and registers that whole range
    // for the process. The object therefore has to be built on the thread that makes the call and
    // live until the kernel call has returned.
    explicit StackAsUserMemory(ProcessId process) : process_(process) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return;
        // pthread_attr_getstack yields the lowest address of the stack and its size, so the pair
        // describes the range directly, whichever way the stack grows.
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
            low_ = low;
            AddUserRange(process_, low_, size, true);
        }
        // pthread_getattr_np fills an attribute object that may own memory, so it is destroyed
        // whether or not the bounds could be read. The early return above has nothing to destroy.
        pthread_attr_destroy(&attr);
    }
    ~StackAsUserMemory() {
        if (low_)
            RemoveUserRange(process_, low_);
    }
    // A copy would remove the same range a second time when it is destroyed, possibly while the
    // first object still relies on it.
    StackAsUserMemory(const StackAsUserMemory&) = delete;
    StackAsUserMemory& operator=(const StackAsUserMemory&) = delete;

private:
    ProcessId process_;
    // Start of the registered range and the key for removing it. It stays null when the bounds
    // could not be read, and the destructor then removes nothing.
    void* low_ = nullptr;
};

// The device handle given to the driver is the KernelDevice pointer itself, so the cast is the
// whole lookup. Nothing here detects a handle whose device was already destroyed; callers test for
// null only.
KernelDevice* AsDevice(void* hDevice) {
    return static_cast<KernelDevice*>(hDevice);
}

// The callbacks whose paths are not built: logged, E_FAIL.
template <int Index> HRESULT APIENTRY NotRouted(void* hDevice, void*) {
    // Runs parallel to kNotRoutedCallbacks: the position of an index here is the position of its
    // name there. Index 14 stands at position 2 and so takes name 2. Index 13 is absent because
    // the overlay destruction is routed. Adding or removing an entry means changing both lists in
    // the same place.
    static constexpr int kIndex[] = {11, 12, 14, 15, 16, 17, 18, 19, 20, 21};
    const char* name = "?";
    for (size_t i = 0; i < std::size(kIndex); ++i)
        if (kIndex[i] == Index)
            name = kNotRoutedCallbacks[i];
    KernelDevice* d = AsDevice(hDevice);
    if (d && d->runtime)
        d->runtime->NoteNotRouted(name);
    DbgPrint("runtime: %s is not routed to the graphics kernel yet\n", name);
    return E_FAIL;
}

// Render states travel as 32-bit integers even when they mean a float, so the bit pattern is
// passed and not a converted number: 1.0f becomes 0x3F800000, where a cast would give 1. memcpy
// does this without breaking the aliasing rules.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// NT_SUCCESS accepts every non-negative status, so informational codes become S_OK as well.
// Failures fall into three groups: out of memory, a bad argument, and E_FAIL for the rest. Callers
// that need a finer answer must look at the status before converting it, as Lock does for a
// timeout.
HRESULT HresultFromStatus(NTSTATUS status) {
    if (NT_SUCCESS(status))
        return S_OK;
    switch (status) {
        case STATUS_NO_MEMORY:
        case STATUS_INSUFFICIENT_RESOURCES:
            return E_OUTOFMEMORY;
        case STATUS_ILLEGAL_INSTRUCTION:
        case STATUS_PRIVILEGED_INSTRUCTION:
        case STATUS_INVALID_PARAMETER:
        case STATUS_INVALID_HANDLE:
        // A DMA buffer that is too small is reported as a bad argument, not as a lack of memory,
        // so a driver cannot take it for an allocation failure.
        case STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER:
            return E_INVALIDARG;
        default:
            return E_FAIL;
    }
}

KernelRuntime::KernelRuntime(plat::dxgk::GpuScheduler& gpu, ProcessId process) : gpu_(gpu), process_(process) {
    adapterCallbacks_.pfnQueryAdapterInfoCb = QueryAdapterInfoCb;
    adapterCallbacks_.pfnGetMultisampleMethodListCb = nullptr;
}

KernelRuntime::~KernelRuntime() {
    // DestroyDevice erases the entry even when the scheduler reports a failure, so each pass
    // shortens the list and the loop ends. Going from the back destroys the newest device first.
    while (!devices_.empty())
        DestroyDevice(devices_.back().get());
}

// Clears both structures before filling them, so anything the caller stored there beforehand is
// lost and the driver finds zeros in the fields not set here. The driver receives a pointer to
// this object's own callback table, so the runtime must stay at its address for as long as the
// driver may call it.
void KernelRuntime::PrepareOpenAdapter(D3DDDIARG_OPENADAPTER* args, D3DDDI_ADAPTERFUNCS* funcs,
                                       uint32_t interfaceVersion, uint32_t version) {
    std::memset(args, 0, sizeof *args);
    std::memset(funcs, 0, sizeof *funcs);
    args->hAdapter = AdapterHandle();
    args->Interface = interfaceVersion;
    args->Version = version;
    args->pAdapterCallbacks = &adapterCallbacks_;
    args->pAdapterFuncs = funcs;
}

// Hands the result straight back so that a callback can log and return in one expression. The work
// is an argument of this call and has finished by the time the entry is added, so a callback's
// entry follows those logged during its work.
HRESULT KernelRuntime::Log(const char* name, HRESULT result) {
    calls_.push_back({name, result});
    return result;
}

void KernelRuntime::NoteNotRouted(const char* name) {
    Log(name, E_FAIL);
}

size_t KernelRuntime::CallCount(const std::string& name) const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

// ---------------------------------------------------------------- devices

KernelDevice* KernelRuntime::CreateDevice(D3DDDIARG_CREATEDEVICE* args) {
    if (!args)
        return nullptr;
    // Owned by the smart pointer until it joins devices_, so a failed kernel creation below frees
    // it and leaves args as they were.
    auto d = std::make_unique<KernelDevice>();
    d->runtime = this;
    if (!NT_SUCCESS(gpu_.CreateDevice(&d->kernelDevice)))
        return nullptr;
    // The sizes come from the scheduler's own description of the device. The buffer size counts
    // bytes, while the two list sizes count entries.
    d->info = *gpu_.DeviceInfo(d->kernelDevice);
    for (int set = 0; set < 2; ++set) {
        // The vectors get their final size here and are not resized later in this code, which
        // keeps the raw pointers lent to the driver valid. Both command buffers are registered as
        // user memory because Render passes their addresses to the scheduler on behalf of this
        // process.
        d->commandBuffers[set].assign(d->info.DmaBufferSize, 0);
        d->allocationLists[set].assign(d->info.AllocationListSize, D3DDDI_ALLOCATIONLIST{});
        d->patchLists[set].assign(d->info.PatchLocationListSize, D3DDDI_PATCHLOCATIONLIST{});
        AddUserRange(process_, d->commandBuffers[set].data(), d->commandBuffers[set].size(), true);
    }
    D3DDDI_DEVICECALLBACKS& cb = d->callbacks;
    cb.pfnAllocateCb = AllocateCb;
    cb.pfnDeallocateCb = DeallocateCb;
    cb.pfnSetPriorityCb = SetPriorityCb;
    cb.pfnQueryResidencyCb = QueryResidencyCb;
    cb.pfnSetDisplayModeCb = SetDisplayModeCb;
    cb.pfnPresentCb = PresentCb;
    cb.pfnRenderCb = RenderCb;
    cb.pfnLockCb = LockCb;
    cb.pfnUnlockCb = UnlockCb;
    cb.pfnEscapeCb = EscapeCb;
    cb.pfnCreateOverlayCb = CreateOverlayCb;
    cb.pfnUpdateOverlayCb = NotRouted<11>;
    cb.pfnFlipOverlayCb = NotRouted<12>;
    cb.pfnDestroyOverlayCb = DestroyOverlayCb;
    cb.pfnCreateContextCb = NotRouted<14>;
    cb.pfnDestroyContextCb = NotRouted<15>;
    cb.pfnCreateSynchronizationObjectCb = NotRouted<16>;
    cb.pfnDestroySynchronizationObjectCb = NotRouted<17>;
    cb.pfnWaitForSynchronizationObjectCb = NotRouted<18>;
    cb.pfnSignalSynchronizationObjectCb = NotRouted<19>;
    cb.pfnSetAsyncCallbacksCb = NotRouted<20>;
    cb.pfnSetDisplayPrivateDriverFormatCb = NotRouted<21>;

    // The raw pointer is taken before the move empties d. The list holds smart pointers, so the
    // device and its callback table keep their addresses when the list grows.
    KernelDevice* device = d.get();
    devices_.push_back(std::move(d));
    args->hDevice = device;
    args->pCallbacks = &device->callbacks;
    args->pCommandBuffer = device->commandBuffers[0].data();
    args->CommandBufferSize = static_cast<uint32_t>(device->commandBuffers[0].size());
    args->pAllocationList = device->allocationLists[0].data();
    args->AllocationListSize = static_cast<uint32_t>(device->allocationLists[0].size());
    args->pPatchLocationList = device->patchLists[0].data();
    args->PatchLocationListSize = static_cast<uint32_t>(device->patchLists[0].size());
    return device;
}

// The pointer is compared with the list before it is followed, so an unknown or already destroyed
// device gives STATUS_INVALID_HANDLE. Otherwise the device is dropped here whatever the scheduler
// answers, and its status is only passed on.
NTSTATUS KernelRuntime::DestroyDevice(KernelDevice* device) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
    if (it == devices_.end())
        return STATUS_INVALID_HANDLE;
    const NTSTATUS status = gpu_.DestroyDevice(device->kernelDevice);
    // The ranges are looked up by buffer address, so they are removed while the vectors still
    // exist; the erase below frees that memory.
    for (auto& buffer : device->commandBuffers)
        RemoveUserRange(process_, buffer.data());
    devices_.erase(it);
    return status;
}

void KernelRuntime::HandOut(KernelDevice* d, int set) {
    d->current = set;
}

// ---------------------------------------------------------------- callbacks

HRESULT APIENTRY KernelRuntime::QueryAdapterInfoCb(void* hAdapter, const D3DDDICB_QUERYADAPTERINFO* arguments) {
    // This callback receives the adapter handle, not a device handle, and the cast takes it for
    // the runtime itself. With a null handle there is no runtime to log to, so the call leaves no
    // entry.
    auto* self = static_cast<KernelRuntime*>(hAdapter);
    if (!self)
        return E_INVALIDARG;
    if (!arguments || !arguments->pPrivateDriverData)
        return self->Log("pfnQueryAdapterInfoCb", E_INVALIDARG);
    const NTSTATUS status = self->gpu_.QueryAdapterInfo(DXGKQAITYPE_UMDRIVERPRIVATE, arguments->pPrivateDriverData,
                                                        arguments->PrivateDriverDataSize);
    return self->Log("pfnQueryAdapterInfoCb", HresultFromStatus(status));
}

HRESULT APIENTRY KernelRuntime::AllocateCb(void* hDevice, D3DDDICB_ALLOCATE* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnAllocateCb", d->runtime->Allocate(d, arguments));
}

HRESULT APIENTRY KernelRuntime::DeallocateCb(void* hDevice, const D3DDDICB_DEALLOCATE* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnDeallocateCb", d->runtime->Deallocate(d, arguments));
}

HRESULT APIENTRY KernelRuntime::SetPriorityCb(void* hDevice, const D3DDDICB_SETPRIORITY* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    KernelRuntime* self = d->runtime;
    // The scheduler never evicts, so a priority changes nothing; the handles must still be live.
    HRESULT result = S_OK;
    // A null list is accepted when the count is zero. One dead handle makes the whole call fail,
    // but the loop still looks at the remaining ones.
    if (!arguments || (arguments->NumAllocations && !arguments->HandleList))
        result = E_INVALIDARG;
    else
        for (uint32_t i = 0; i < arguments->NumAllocations; ++i)
            if (!self->gpu_.Allocation(arguments->HandleList[i]))
                result = E_INVALIDARG;
    return self->Log("pfnSetPriorityCb", result);
}

HRESULT APIENTRY KernelRuntime::QueryResidencyCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    KernelRuntime* self = d->runtime;
    // Nothing is ever evicted: a live allocation is resident in GPU memory.
    const auto* a = static_cast<const D3DDDICB_QUERYRESIDENCY*>(arguments);
    HRESULT result = S_OK;
    if (!a || (a->NumAllocations && (!a->HandleList || !a->pResidencyStatus))) {
        result = E_INVALIDARG;
    } else {
        // A dead handle fails the call but does not stop it: its status entry is left as the
        // driver had it, and the live handles after it are still answered.
        for (uint32_t i = 0; i < a->NumAllocations; ++i) {
            if (!self->gpu_.Allocation(a->HandleList[i]))
                result = E_INVALIDARG;
            else
                a->pResidencyStatus[i] = D3DDDIRESIDENCYSTATUS_RESIDENTINGPUMEMORY;
        }
    }
    return self->Log("pfnQueryResidencyCb", result);
}

HRESULT APIENTRY KernelRuntime::RenderCb(void* hDevice, D3DDDICB_RENDER* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnRenderCb", d->runtime->Render(d, arguments));
}

// Unlike its neighbours in the device table, this callback is called with the adapter handle.
// Casting it to KernelDevice would read the wrong object.
HRESULT APIENTRY KernelRuntime::EscapeCb(void* hAdapter, void* arguments) {
    auto* self = static_cast<KernelRuntime*>(hAdapter);
    if (!self)
        return E_INVALIDARG;
    return self->Log("pfnEscapeCb", self->Escape(static_cast<const D3DDDICB_ESCAPE*>(arguments)));
}

HRESULT APIENTRY KernelRuntime::CreateOverlayCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    auto* a = static_cast<D3DDDICB_CREATEOVERLAY*>(arguments);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    KernelRuntime* self = d->runtime;
    if (!a)
        return self->Log("pfnCreateOverlayCb", E_INVALIDARG);
    DXGKARG_CREATEOVERLAY k{};
    k.VidPnSourceId = a->VidPnSourceId;
    const RECT& src = a->OverlayInfo.SrcRect;
    const RECT& dst = a->OverlayInfo.DstRect;
    k.OverlayInfo.SrcRect = {src.left, src.top, src.right, src.bottom};
    k.OverlayInfo.DstRect = {dst.left, dst.top, dst.right, dst.bottom};
    k.OverlayInfo.pPrivateDriverData = a->OverlayInfo.pPrivateDriverData;
    k.OverlayInfo.PrivateDriverDataSize = a->OverlayInfo.PrivateDriverDataSize;
    const NTSTATUS status = self->gpu_.CreateOverlay(&k);
    if (NT_SUCCESS(status)) {
        self->overlays_.push_back(k.hOverlay);
        // The handle is the position in overlays_ plus one, so the first overlay gets 1 and 0 can
        // mean none. The size is taken after the push for that reason.
        a->hKernelOverlay = static_cast<uint32_t>(self->overlays_.size());
    }
    return self->Log("pfnCreateOverlayCb", HresultFromStatus(status));
}

HRESULT APIENTRY KernelRuntime::DestroyOverlayCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    const auto* a = static_cast<const D3DDDICB_DESTROYOVERLAY*>(arguments);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    KernelRuntime* self = d->runtime;
    // Only a handle this runtime handed out and did not take back reaches the driver.
    if (!a || a->hKernelOverlay == 0 || a->hKernelOverlay > self->overlays_.size() ||
        !self->overlays_[a->hKernelOverlay - 1])
        return self->Log("pfnDestroyOverlayCb", E_INVALIDARG);
    HANDLE& overlay = self->overlays_[a->hKernelOverlay - 1];
    const NTSTATUS status = self->gpu_.DestroyOverlay(overlay);
    // The slot is emptied but not removed, because removing it would shift the handles behind it:
    // after destroying 2 of 3, handle 3 must still find index 2. It is emptied even when the
    // driver reports a failure, so a second destroy of the same handle is refused.
    overlay = nullptr;
    return self->Log("pfnDestroyOverlayCb", HresultFromStatus(status));
}

HRESULT APIENTRY KernelRuntime::PresentCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnPresentCb", d->runtime->Present(d, static_cast<const D3DDDICB_PRESENT*>(arguments)));
}

HRESULT APIENTRY KernelRuntime::SetDisplayModeCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnSetDisplayModeCb",
                           d->runtime->SetDisplayMode(static_cast<const D3DDDICB_SETDISPLAYMODE*>(arguments)));
}

HRESULT APIENTRY KernelRuntime::LockCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnLockCb", d->runtime->Lock(static_cast<D3DDDICB_LOCK*>(arguments)));
}

HRESULT APIENTRY KernelRuntime::UnlockCb(void* hDevice, void* arguments) {
    KernelDevice* d = AsDevice(hDevice);
    if (!d || !d->runtime)
        return E_INVALIDARG;
    return d->runtime->Log("pfnUnlockCb", d->runtime->Unlock(static_cast<const D3DDDICB_UNLOCK*>(arguments)));
}

// ---------------------------------------------------------------- the routed paths

HRESULT KernelRuntime::Allocate(KernelDevice* device, D3DDDICB_ALLOCATE* a) {
    (void)device;
    if (!a || a->NumAllocations == 0 || !a->pAllocationInfo)
        return E_INVALIDARG;
    plat::dxgk::AllocateCall call;
    for (uint32_t i = 0; i < a->NumAllocations; ++i) {
        const D3DDDI_ALLOCATIONINFO& info = a->pAllocationInfo[i];
        const auto* bytes = static_cast<const uint8_t*>(info.pPrivateDriverData);
        // A null pointer gives an empty blob whatever size was announced, so there is still one
        // blob per allocation and the positions match the handles that come back.
        call.allocationData.emplace_back(bytes, bytes ? bytes + info.PrivateDriverDataSize : bytes);
    }
    if (a->pPrivateDriverData && a->PrivateDriverDataSize) {
        const auto* bytes = static_cast<const uint8_t*>(a->pPrivateDriverData);
        call.resourceData.assign(bytes, bytes + a->PrivateDriverDataSize);
    }
    // A runtime resource seen before: the allocations join it; a new one gets a kernel resource.
    auto known = std::find_if(resources_.begin(), resources_.end(),
                              [&](const RuntimeResource& r) { return a->hResource && r.runtime == a->hResource; });
    if (known != resources_.end())
        call.hResource = known->driver;
    else
        call.createResource = a->hResource != nullptr;

    plat::dxgk::AllocateResult result;
    {
        // The private data may point to further records on the driver's stack, so the stack is
        // registered for the length of this one call and released at the end of the block.
        StackAsUserMemory stack(process_);
        result = gpu_.CreateAllocations(process_, call);
    }
    if (!NT_SUCCESS(result.status))
        return HresultFromStatus(result.status);
    // Reached only on success, so a failed call changes neither the driver's array nor the records
    // here. Handles are matched to the driver's entries by position.
    for (uint32_t i = 0; i < a->NumAllocations; ++i) {
        a->pAllocationInfo[i].hAllocation = result.handles[i];
        liveAllocations_.push_back(result.handles[i]);
    }
    if (known != resources_.end()) {
        known->allocations.insert(known->allocations.end(), result.handles.begin(), result.handles.end());
        a->hKMResource = known->kernel;
    } else if (a->hResource) {
        resources_.push_back({a->hResource, result.hResource, result.resourceHandle, result.handles});
        a->hKMResource = result.resourceHandle;
    } else {
        a->hKMResource = D3DDDI_KMRESOURCE_UNSET;
    }
    return S_OK;
}

HRESULT KernelRuntime::Deallocate(KernelDevice* device, const D3DDDICB_DEALLOCATE* a) {
    (void)device;
    if (!a)
        return E_INVALIDARG;
    std::vector<D3DKMT_HANDLE> handles;
    HANDLE driverResource = nullptr;
    bool wholeResource = false;
    // Naming a resource frees all allocations still recorded for it and the kernel resource too.
    // Without one, the listed handles are freed singly, and a resource that loses its last
    // allocation this way keeps its record until it is named itself.
    if (a->hResource) {
        auto it = std::find_if(resources_.begin(), resources_.end(),
                               [&](const RuntimeResource& r) { return r.runtime == a->hResource; });
        if (it == resources_.end())
            return E_INVALIDARG;
        handles = it->allocations;
        driverResource = it->driver;
        wholeResource = true;
        resources_.erase(it);
    } else {
        if (a->NumAllocations == 0 || !a->HandleList)
            return E_INVALIDARG;
        handles.assign(a->HandleList, a->HandleList + a->NumAllocations);
        // All handles are checked before any record changes, so one unknown handle refuses the
        // list as a whole and leaves the state as it was.
        for (D3DKMT_HANDLE h : handles)
            if (std::find(liveAllocations_.begin(), liveAllocations_.end(), h) == liveAllocations_.end())
                return E_INVALIDARG;
        // The freed handles are also taken out of their resources. Otherwise a later release of
        // the resource would hand them to the scheduler a second time.
        for (RuntimeResource& r : resources_)
            for (D3DKMT_HANDLE h : handles)
                r.allocations.erase(std::remove(r.allocations.begin(), r.allocations.end(), h), r.allocations.end());
    }
    for (D3DKMT_HANDLE h : handles)
        liveAllocations_.erase(std::remove(liveAllocations_.begin(), liveAllocations_.end(), h),
                               liveAllocations_.end());
    return HresultFromStatus(gpu_.DestroyAllocations(handles, driverResource, wholeResource));
}

HRESULT KernelRuntime::Render(KernelDevice* d, D3DDDICB_RENDER* a) {
    if (!a)
        return E_INVALIDARG;
    // The driver wrote into the set lent out last, so offset and counts are measured against that
    // set. A request refused by the check below does not switch sets; the driver keeps the same
    // buffer.
    const int set = d->current;
    const std::vector<uint8_t>& buffer = d->commandBuffers[set];
    // What the real graphics kernel refuses before its scheduler sees it.
    if (uint64_t(a->CommandOffset) + a->CommandLength > buffer.size() || a->CommandOffset % 4 != 0 ||
        a->NumAllocations > d->allocationLists[set].size() || a->NumPatchLocations > d->patchLists[set].size())
        return E_INVALIDARG;
    // The request points into the device's own buffer and lists and copies nothing, so they must
    // not change during the scheduler's call.
    plat::dxgk::GpuScheduler::RenderRequest request;
    request.device = d->kernelDevice;
    request.caller = process_;
    request.command = buffer.data() + a->CommandOffset;
    request.commandLength = a->CommandLength;
    request.allocations = d->allocationLists[set].data();
    request.allocationCount = a->NumAllocations;
    request.patches = d->patchLists[set].data();
    request.patchCount = a->NumPatchLocations;
    const plat::dxgk::GpuScheduler::RenderResult r = gpu_.Render(request);
    d->renderStatuses.push_back(r.status);
    // A fence of 0 means that none was issued, so only real ones are kept, while the status is
    // recorded for each request that reaches the scheduler.
    if (r.fence)
        d->fences.push_back(r.fence);
    if (!NT_SUCCESS(r.status))
        DbgPrint("runtime: the graphics kernel refused a command buffer of %u bytes (0x%08X)\n", a->CommandLength,
                 static_cast<unsigned>(r.status));

    // A fresh buffer and lists of the announced sizes, whatever the answer: the driver goes on with them.
    const int next = set ^ 1;
    // The exclusive or flips between the two sets: 0, 1, 0 and so on. A set therefore comes back
    // to the driver after one further submission, still holding its old contents.
    HandOut(d, next);
    a->pNewCommandBuffer = d->commandBuffers[next].data();
    a->NewCommandBufferSize = static_cast<uint32_t>(d->commandBuffers[next].size());
    a->pNewAllocationList = d->allocationLists[next].data();
    a->NewAllocationListSize = static_cast<uint32_t>(d->allocationLists[next].size());
    a->pNewPatchLocationList = d->patchLists[next].data();
    a->NewPatchLocationListSize = static_cast<uint32_t>(d->patchLists[next].size());
    return HresultFromStatus(r.status);
}

HRESULT KernelRuntime::Present(KernelDevice* d, const D3DDDICB_PRESENT* a) {
    // The source must be one of this runtime's allocations; without a destination the primary of source 0 is
    // shown, over the whole of its committed mode.
    if (!a || std::find(liveAllocations_.begin(), liveAllocations_.end(), a->hSrcAllocation) == liveAllocations_.end())
        return E_INVALIDARG;
    // A destination named by the driver changes only where the copy goes; the rectangle below
    // still comes from the visible frame of source 0.
    const D3DKMT_HANDLE destination = a->hDstAllocation ? a->hDstAllocation : gpu_.PrimaryAllocation();
    const plat::dxgk::GpuScheduler::VisibleFrame frame = gpu_.Visible(0, 0, false);
    if (!destination || frame.width == 0 || frame.height == 0)
        return E_FAIL;
    plat::dxgk::GpuScheduler::PresentRequest request;
    request.device = d->kernelDevice;
    request.source = a->hSrcAllocation;
    request.destination = destination;
    request.flags.Blt = 1;
    // Source and destination rectangles are the same, so the picture is copied without scaling.
    // For a frame of 1024 by 768 both are {0, 0, 1024, 768}, with right and bottom lying just
    // outside.
    request.dstRect = RECT{0, 0, int32_t(frame.width), int32_t(frame.height)};
    request.srcRect = request.dstRect;
    const plat::dxgk::GpuScheduler::PresentResult r = gpu_.Present(request);
    // One present can yield several fences. They are appended with the status even when the
    // present failed, so the device's record also covers partial work.
    d->fences.insert(d->fences.end(), r.fences.begin(), r.fences.end());
    d->renderStatuses.push_back(r.status);
    return HresultFromStatus(r.status);
}

HRESULT KernelRuntime::Escape(const D3DDDICB_ESCAPE* a) {
    if (!a)
        return E_INVALIDARG;
    // Declared before the scheduler call and destroyed after its status has been converted, so
    // records on the driver's stack can be reached throughout the escape.
    StackAsUserMemory stack(process_);
    return HresultFromStatus(gpu_.Escape(process_, a->pPrivateDriverData, a->PrivateDriverDataSize));
}

HRESULT KernelRuntime::SetDisplayMode(const D3DDDICB_SETDISPLAYMODE* a) {
    // Only an allocation this runtime created can become the primary of source 0.
    if (!a ||
        std::find(liveAllocations_.begin(), liveAllocations_.end(), a->hPrimaryAllocation) == liveAllocations_.end())
        return E_INVALIDARG;
    return HresultFromStatus(gpu_.SetSourceAddress(a->hPrimaryAllocation, 0, true));
}

HRESULT KernelRuntime::Lock(D3DDDICB_LOCK* a) {
    if (!a)
        return E_INVALIDARG;
    // Cleared first, so that the driver finds a null pointer on each failure below and not a stale
    // address.
    a->pData = nullptr;
    const plat::dxgk::GpuAllocation* allocation = gpu_.Allocation(a->hAllocation);
    if (!allocation)
        return E_INVALIDARG;
    // An allocation with no last fence was never waited on by the GPU's account and counts as
    // idle; otherwise it is busy until that fence is done.
    const bool busy = allocation->lastFence && !gpu_.FenceDone(allocation->lastFence);
    // Only a driver that refuses to wait gets this answer. With IgnoreSync the busy state does not
    // matter, so that flag wins when both are set.
    if (busy && a->Flags.DonotWait && !a->Flags.IgnoreSync)
        return D3DERR_WASSTILLDRAWING;
    void* data = nullptr;
    NTSTATUS status;
    if (a->Flags.IgnoreSync) {
        // Mapped at once; the caller takes care of what the GPU may still do.
        status = gpu_.Lock(a->hAllocation, &data, false);
    } else {
        status = gpu_.Lock(a->hAllocation, &data);
    }
    // A wait the engine never ended: the kernel resets the hung engine and the device's work is lost.
    if (status == STATUS_IO_TIMEOUT)
        return D3DDDIERR_DEVICEREMOVED;
    // The timeout had to be handled before this conversion, which would have turned it into a
    // plain E_FAIL and hidden the lost device from the driver.
    if (!NT_SUCCESS(status))
        return HresultFromStatus(status);
    a->pData = data;
    return S_OK;
}

HRESULT KernelRuntime::Unlock(const D3DDDICB_UNLOCK* a) {
    if (!a || (a->NumAllocations && !a->phAllocations))
        return E_INVALIDARG;
    HRESULT result = S_OK;
    // A failed unlock does not end the loop, so the allocations after it are still unlocked and
    // the failure is reported once at the end.
    for (uint32_t i = 0; i < a->NumAllocations; ++i)
        if (!NT_SUCCESS(gpu_.Unlock(a->phAllocations[i])))
            result = E_INVALIDARG;
    return result;
}

// Sends the point states through the driver's own entry point, so the device must already exist in
// the driver and its function table must be filled. E_FAIL means that the table has no render
// state function.
HRESULT KernelRuntime::SendInitialDeviceState(const D3DDDI_DEVICEFUNCS& funcs, D3DDDI_HANDLE device) {
    if (funcs.pfnSetRenderState == nullptr)
        return E_FAIL;
    // Direct3D 9's defaults: points of size 1 between 1 and 64 (the largest size a device may announce is the
    // default maximum), the scale factors A = 1, B = C = 0.
    const D3DDDIARG_RENDERSTATE states[] = {
        {D3DRS_POINTSIZE, FloatBits(1.0f)},      {D3DRS_POINTSIZE_MIN, FloatBits(1.0f)},
        {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)}, {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
        {D3DRS_POINTSCALE_B, FloatBits(0.0f)},   {D3DRS_POINTSCALE_C, FloatBits(0.0f)},
    };
    // Stops at the first answer other than S_OK, success codes such as S_FALSE included, and
    // returns it. The states sent before that one stay set in the driver.
    for (const D3DDDIARG_RENDERSTATE& s : states)
        if (const HRESULT r = funcs.pfnSetRenderState(device, &s); r != S_OK)
            return r;
    return S_OK;
}

} // namespace plat::runtime
