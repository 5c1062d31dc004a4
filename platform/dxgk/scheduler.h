// The graphics kernel's scheduler for command buffers, as far as the tests need it: a command buffer is
// rendered into a DMA buffer placed in local memory, the aperture or system memory, patched with the
// allocations' places, and submitted with the next fence; interrupts and DPCs run when the test steps them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dxgk/graphics_kernel.h"
#include "platform/dxgk/render_records.h"

namespace plat::dxgk {

struct SchedulerEntryPoints {
    PDXGKDDI_ADAPTER_CALL<DXGKARG_RENDER> Render;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_PATCH> Patch;
    PDXGKDDI_ADAPTER_CALL<const DXGKARG_SUBMITCOMMAND> SubmitCommand;
    PDXGKDDI_INTERRUPT_ROUTINE InterruptRoutine;
    PDXGKDDI_DPC_ROUTINE DpcRoutine;
};

enum class DmaPlacement { Local, Aperture, System };

class Scheduler {
public:
    // device: the driver's device handle (what DxgkDdiRender receives); privateDataSize: what
    // DxgkDdiCreateDevice announced. Segment ids are those the adapter reported.
    Scheduler(const SchedulerEntryPoints& entries, HANDLE adapter, HANDLE device, AdapterCallbacks& callbacks,
              ULONG privateDataSize);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void SetSegments(ULONG system, ULONG local, ULONG aperture);
    // Memory the DMA buffers are placed in: local video memory and the aperture at their bus addresses.
    void SetLocalMemory(uint32_t busAddress, void* host, size_t bytes);
    void SetApertureMemory(uint32_t busAddress, void* host, size_t bytes);

    struct Result {
        NTSTATUS renderStatus = STATUS_UNSUCCESSFUL;
        ULONG fence = 0;    // the fence the submission carried (0 when not submitted)
        ULONG dmaBytes = 0; // bytes DxgkDdiRender wrote
        void* dmaBuffer = nullptr;
    };
    // Render -> patch -> submit of one command buffer (command points at user memory of the current
    // process). The allocation list gives each allocation's place; the patch list is the user's.
    Result Run(const void* command, ULONG commandLength, const std::vector<DXGK_ALLOCATIONLIST>& allocations,
               const std::vector<D3DDDI_PATCHLOCATIONLIST>& patches, DmaPlacement placement);

    // Runs the interrupt routine once and, when it queued the DPC, the DPC. Returns the routine's answer.
    bool Step();
    ULONG LastFence() const { return fence_; }

private:
    SchedulerEntryPoints entries_;
    HANDLE adapter_;
    HANDLE device_;
    AdapterCallbacks& callbacks_;
    std::vector<uint8_t> privateData_;
    ULONG system_ = 0, local_ = 1, aperture_ = 2;
    uint32_t localBus_ = 0, apertureBus_ = 0;
    uint8_t* localHost_ = nullptr;
    uint8_t* apertureHost_ = nullptr;
    size_t localBytes_ = 0, apertureBytes_ = 0;
    void* systemBuffer_ = nullptr;
    ULONG fence_ = 0;
};

} // namespace plat::dxgk
