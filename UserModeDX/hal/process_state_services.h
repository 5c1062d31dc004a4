// Process-wide state of the hardware layer (the private heap handle, the shared-allocation table, the
// runtime-submission operations table), and the reset and thread release that also reach the registered
// per-device parts (device_part_services.h).
#pragma once

#include <cstdint>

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
