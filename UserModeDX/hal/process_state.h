// Process-wide state of the hardware layer (the private heap handle, the shared-allocation table, the
// runtime-submission operations table).
#pragma once

// Destroys the private heap (clearing its handle) and releases the shared-allocation table, as a process
// detach would; tests call it between cases.
void ResetHalProcessState();
