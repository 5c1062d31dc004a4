/*
 * Plays the graphics kernel's part around a miniport's allocation calls. Allocate runs the create
 * routine and gives kernel handles to the records it returns, CbGetHandleData turns such a handle
 * back into the record, and Deallocate passes the records to the destroy routine and closes the
 * handles. All of them share one process-wide table, which lasts until ResetHandles, so tests that
 * count handles or read the log should reset it first.
 */
#include "platform/dxgk/allocation_service.h"

#include <map>

namespace plat::dxgk {
namespace {

struct HandleEntry {
    DXGK_HANDLE_TYPE type;
    PVOID data;
};

struct HandleState {
    std::map<D3DKMT_HANDLE, HandleEntry> handles;
    D3DKMT_HANDLE next = 0x40000000;
    std::vector<DXGKARGCB_GETHANDLEDATA> log;
};
// Built on first use, so it is ready even for callers that run during static initialization.
HandleState& H() {
    static HandleState s;
    return s;
}

} // namespace

D3DKMT_HANDLE CreateHandle(DXGK_HANDLE_TYPE type, PVOID driverData) {
    D3DKMT_HANDLE h = H().next;
    // Handles go 0x40000000, 0x40000004 and so on. A destroyed handle's number is not handed out
    // again at once, so a stale one finds nothing.
    H().next += 4;
    H().handles[h] = {type, driverData};
    return h;
}

void DestroyHandle(D3DKMT_HANDLE handle) {
    H().handles.erase(handle);
}

size_t LiveHandles() {
    return H().handles.size();
}

void ResetHandles() {
    // Empties the log as well and starts the numbering over, so handles kept from before may match
    // new ones.
    H() = HandleState{};
}

PVOID CbGetHandleData(const DXGKARGCB_GETHANDLEDATA* args) {
    // Logged before the lookup, so failed lookups appear too.
    H().log.push_back(*args);
    auto it = H().handles.find(args->hObject);
    if (it == H().handles.end() || it->second.type != args->Type)
        return nullptr;
    return it->second.data;
}

const std::vector<DXGKARGCB_GETHANDLEDATA>& GetHandleDataLog() {
    return H().log;
}

AllocateResult Allocate(PDXGKDDI_ADAPTER_CALL<DXGKARG_CREATEALLOCATION> create, HANDLE adapter, ProcessId caller,
                        const AllocateCall& call) {
    AllocateResult result;
    // Kernel copies of the private data: the miniport never sees the caller's buffers themselves.
    std::vector<std::vector<uint8_t>> data = call.allocationData;
    std::vector<uint8_t> resourceData = call.resourceData;
    result.info.resize(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        result.info[i] = DXGK_ALLOCATIONINFO{};
        // Points into the local copies, which must not be resized until the create routine has
        // returned.
        result.info[i].pPrivateDriverData = data[i].empty() ? nullptr : data[i].data();
        result.info[i].PrivateDriverDataSize = static_cast<ULONG>(data[i].size());
    }
    DXGKARG_CREATEALLOCATION args{};
    args.pPrivateDriverData = resourceData.empty() ? nullptr : resourceData.data();
    args.PrivateDriverDataSize = static_cast<ULONG>(resourceData.size());
    args.NumAllocations = static_cast<ULONG>(result.info.size());
    args.pAllocationInfo = result.info.empty() ? nullptr : result.info.data();
    args.hResource = call.hResource;
    args.Flags.Resource = call.createResource ? 1 : 0;

    const ProcessId previous = CurrentProcessId();
    // The miniport sees the caller as the current process. The previous one is put back before the
    // status is looked at, so a failure restores it too.
    SetCurrentProcess(caller);
    result.status = create(adapter, &args);
    SetCurrentProcess(previous);

    if (!NT_SUCCESS(result.status))
        return result;
    result.hResource = args.hResource;
    // Only a resource new to this call gets a handle. If allocations join a resource and the same
    // driver handle comes back, resourceHandle stays 0.
    if (args.hResource && args.hResource != call.hResource)
        result.resourceHandle = CreateHandle(DXGK_HANDLE_RESOURCE, args.hResource);
    for (auto& info : result.info) {
        info.pPrivateDriverData = nullptr; // the kernel buffers end with the call
        // Handles are added in the order of info, so handles[i] belongs to info[i].
        result.handles.push_back(CreateHandle(DXGK_HANDLE_ALLOCATION, info.hAllocation));
    }
    return result;
}

NTSTATUS Deallocate(PDXGKDDI_ADAPTER_CALL<const DXGKARG_DESTROYALLOCATION> destroy, HANDLE adapter,
                    const std::vector<D3DKMT_HANDLE>& handles, HANDLE hResource, bool destroyResource) {
    std::vector<HANDLE> records;
    for (D3DKMT_HANDLE h : handles) {
        auto it = H().handles.find(h);
        // An unknown handle becomes a null entry, which keeps the list as long as the one passed
        // in.
        records.push_back(it == H().handles.end() ? nullptr : it->second.data);
    }
    DXGKARG_DESTROYALLOCATION args{};
    args.NumAllocations = static_cast<ULONG>(records.size());
    args.pAllocationList = records.empty() ? nullptr : records.data();
    args.hResource = hResource;
    args.Flags.DestroyResource = destroyResource ? 1 : 0;
    NTSTATUS status = destroy(adapter, &args);
    // The handles are closed whatever status the miniport returned.
    for (D3DKMT_HANDLE h : handles)
        DestroyHandle(h);
    if (destroyResource) {
        // The caller passes the driver's resource handle, not the kernel's, so the table is
        // searched by record.
        for (auto it = H().handles.begin(); it != H().handles.end();) {
            if (it->second.type == DXGK_HANDLE_RESOURCE && it->second.data == hResource)
                it = H().handles.erase(it);
            else
                ++it;
        }
    }
    return status;
}

} // namespace plat::dxgk
