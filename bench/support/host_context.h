// The user-mode set-ups several benchmark programs share: a fresh user-mode process, and a device HAL
// context whose command-buffer manager submits through a runtime, either a host buffer handed back unchanged
// or a device the kernel runtime stand-in created.
#pragma once

#include <cstdint>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace bench {

// Resets the Win32 stand-in and the user-mode process state and creates the private heap.
void StartUserModeProcess();
// Resets the user-mode process state and the Win32 stand-in.
void EndUserModeProcess();

// Fills the kind, marker and submission fields of a device context that submits through the runtime.
void PrepareRuntimeContext(HAL_CONTEXT* context);

// A device context over a host command buffer whose render callback takes every buffer and hands back the
// same one: each submission fills the buffer again. Starts a fresh user-mode process and creates the
// command-buffer manager; the destructor undoes both.
struct HostCommandContext {
    static constexpr uint32_t kBufferBytes = 0x40000;
    static constexpr uint32_t kAllocations = 3072;
    static constexpr uint32_t kPatches = 8192;

    // `fill` is written to every dword of the command buffer.
    explicit HostCommandContext(uint32_t fill = 0);
    ~HostCommandContext();
    HostCommandContext(const HostCommandContext&) = delete;
    HostCommandContext& operator=(const HostCommandContext&) = delete;

    std::vector<uint32_t> buffer;
    std::vector<D3DDDI_ALLOCATIONLIST> allocations;
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches;
    D3DDDI_DEVICECALLBACKS callbacks{};
    HAL_CONTEXT context{};
};

} // namespace bench
