// The shared user-mode set-ups of the benchmark programs.
#include "bench/support/host_context.h"
#include "UserModeDX/ddi/device_parts_services.h"

#include "platform/win32/control.h"

namespace bench {

namespace {
// The runtime takes every buffer and hands back nothing new.
HRESULT KeepBuffer(void*, D3DDDICB_RENDER*) {
    return S_OK;
}
} // namespace

// The private heap is created last, on top of freshly reset state. EndUserModeProcess runs the two
// resets in the opposite order.
void StartUserModeProcess() {
    plat::win32::ResetWin32();
    ResetDriverProcessState();
    CreatePrivateHeap();
}

void EndUserModeProcess() {
    ResetDriverProcessState();
    plat::win32::ResetWin32();
}

void PrepareRuntimeContext(HAL_CONTEXT* context) {
    context->Kind = HAL_CONTEXT_KIND_DEVICE;
    context->SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    context->Marker = HAL_CONTEXT_MARKER;
}

// CommandBufferSize is in bytes, while the vector holds 0x40000 / 4 = 0x10000 dwords; the two list
// sizes count entries. The context keeps raw pointers into the vectors, so they must not be
// resized while it is in use.
HostCommandContext::HostCommandContext(uint32_t fill)
    : buffer(kBufferBytes / 4, fill), allocations(kAllocations), patches(kPatches) {
    StartUserModeProcess();
    callbacks.pfnRenderCb = KeepBuffer;
    PrepareRuntimeContext(&context);
    context.RuntimeCallbacks = &callbacks;
    context.CommandBuffer = buffer.data();
    context.CommandBufferSize = kBufferBytes;
    context.AllocationList = allocations.data();
    context.AllocationListSize = kAllocations;
    context.PatchLocationList = patches.data();
    context.PatchLocationListSize = kPatches;
    // Comes last, so the manager is created on a context whose callbacks, buffer and lists are in
    // place.
    CreateCmdBufManager(&context, &context.CmdBufManager);
}

HostCommandContext::~HostCommandContext() {
    // This struct does not set Current3D, so a pointer found here is the benchmark's own; it is
    // dropped before the manager is destroyed.
    context.Current3D = nullptr;
    if (context.CmdBufManager)
        DestroyCmdBufManager(&context, &context.CmdBufManager);
    EndUserModeProcess();
}

} // namespace bench
