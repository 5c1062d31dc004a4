// Process-wide state of the hardware layer (the private heap handle, the shared-allocation table, the
// runtime-submission operations table, the current 3D context), and the reset and thread release that also
// reach the registered per-device parts (device_part_services.h).
#pragma once

#include <cstdint>

struct CONTEXT_3D;

// Runs each registered part's process reset (their buffers live in the private heap), destroys the private
// heap (clearing its handle) and releases the shared-allocation table, as a process detach would. Tests call
// the device layer's ResetDriverProcessState, which registers the parts first.
void ResetHalProcessState();

// Frees the calling thread's buffers of the registered parts (the software geometry path's clip-code array,
// cull index buffer and work area); a later draw on the thread makes them again. Run when a thread leaves the
// process and when the process's last 3D context is released.
void ReleaseThreadDrawBuffers();

// The process-wide still-drawing flag that D3DRENDERSTATE_SCENECAPTURE reads and clears; only the legacy
// command-stream blit would set it. ResetHalProcessState clears it.
uint32_t& StillDrawingFlag();

// ---- The process-wide state of the 3D contexts: the current context, and the uses of the software vertex
// path's output ring and vertex scratch buffer (the scratch buffer is a private-heap block; its owner
// allocates it and counts its users here). The 3D engine resets it; the command-buffer manager forgets the
// current context when the runtime hands it new buffers.
struct CONTEXT3D_PROCESS_STATE {
    CONTEXT_3D* current; // CurrentContext3D: the context whose whole state was last emitted
    uint32_t ringUsers;
    uint32_t scratchUsers;
    void* vertexScratch;
    uint32_t vertexScratchSize;
    uint32_t swvpInitialized;
    uint32_t liveContexts; // contexts created and not yet released
};
CONTEXT3D_PROCESS_STATE& Context3DProcessState();
CONTEXT_3D* CurrentContext3D();
void ForgetCurrentContext3D();
