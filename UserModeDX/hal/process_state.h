// Process-wide state of the hardware layer (the private heap handle, the shared-allocation table, the
// runtime-submission operations table) and of the resource engine (its rows and the converter matrix).
#pragma once

// Destroys the private heap (clearing its handle), releases the shared-allocation table and puts the operation
// tables back as stored, as a process detach would; tests call it between cases.
void ResetHalProcessState();
