// Graphics-kernel devices: the node behind each device handle and the device information reported for it.
#include "miniport/core/allocations.h"
#include "miniport/core/entry_points.h"
#include "miniport/core/kernel_services.h"

NTSTATUS DxgkDdiCreateDevice(HANDLE adapter, DXGKARG_CREATEDEVICE* args) {
    auto* view = static_cast<VIEW_EXTENSION*>(adapter);
    if (!view || !args || !args->pInfo)
        return STATUS_INVALID_PARAMETER;
    auto* node = static_cast<DEVICE_NODE*>(AllocatePool(NonPagedPool, sizeof(DEVICE_NODE), ORX_POOL_TAG));
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    node->hDevice = args->hDevice;
    node->Adapter = view;
    node->OpenAllocations = 0;
    args->hDevice = node;

    DXGK_DEVICEINFO* info = args->pInfo;
    info->DmaBufferSize = DEVICE_DMA_BUFFER_SIZE;
    // DMA buffers live in the aperture when the adapter has one, else in system memory (id 0, which has no
    // segment bit). The field is a set of segment bits, not an id.
    info->DmaBufferSegmentSet = SegmentBit(view->ApertureSegmentId ? view->ApertureSegmentId : view->SystemSegmentId);
    info->DmaBufferPrivateDataSize = DEVICE_DMA_PRIVATE_DATA_SIZE;
    info->AllocationListSize = DEVICE_ALLOCATION_LIST_SIZE;
    info->PatchLocationListSize = DEVICE_PATCH_LOCATION_LIST_SIZE;
    info->Flags.Value = 0;
    info->Flags.GuaranteedDmaBufferContract = 1;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyDevice(HANDLE device) {
    FreePool(device);
    return STATUS_SUCCESS;
}
