// Process-wide state of the hardware layer (the private heap handle, the shared-allocation table, the
// runtime-submission operations table).
#pragma once

#include <cstdint>

// Destroys the private heap (clearing its handle) and releases the shared-allocation table, as a process
// detach would; tests call it between cases.
void ResetHalProcessState();

// Frees the calling thread's buffers of the software geometry path (the clip-code array, the cull index
// buffer and the work area); a later draw on the thread makes them again. Run when a thread leaves the
// process and when the process's last 3D context is released.
void ReleaseThreadDrawBuffers();

// The process-wide still-drawing flag that D3DRENDERSTATE_SCENECAPTURE reads and clears; only the legacy
// command-stream blit would set it. ResetHalProcessState clears it.
uint32_t& StillDrawingFlag();
