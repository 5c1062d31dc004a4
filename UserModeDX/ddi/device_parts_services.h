// The device layer registers, from the top, each subsystem's row of per-device parts with the hardware layer
// (hal/device_part_services.h); the hardware context then creates and releases those objects, and the process
// reset and the thread release reach their buffers, by walking the rows.
#pragma once

// Registers every row, once; later calls change nothing. The loadable module's attach, OpenAdapter and the
// device creation call it; so does anything that builds hardware contexts without them (tests, benchmarks).
void RegisterDeviceParts();

// The process reset of the whole driver, as a process detach would leave it: registers the rows (so that the
// reset reaches every subsystem's process-wide buffers), then resets the hardware layer's process state.
void ResetDriverProcessState();
