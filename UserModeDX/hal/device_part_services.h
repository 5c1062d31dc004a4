// The per-device parts of the hardware context: each subsystem above the hardware layer that keeps an object
// per hardware context (the draw context, the video context, the resource engine, the math operations) or
// process-wide buffers describes them in one row, and the device layer registers the rows at start. The
// hardware context creates and releases the objects by walking the rows, and the process reset and the
// thread release walk them too, so the hardware layer calls none of those subsystems by name.
#pragma once

#include <cstdint>

struct HAL_CONTEXT;
struct HW_LAYOUT_DESCRIPTOR;

// When a part is made and released, relative to the hardware context's own steps.
enum DEVICE_PART_STAGE : uint32_t {
    // Made after the command-buffer manager, before the chip block and the first 3D context; released first.
    DEVICE_PART_AFTER_MANAGER = 0,
    // Made after the first 3D context, in the order of registration; released before the 3D contexts, last
    // made first.
    DEVICE_PART_AFTER_CONTEXT3D = 1,
    // Made after those of the stage above; released after the hardware adapter and the video-memory hook.
    DEVICE_PART_AFTER_ADAPTER = 2,
};

struct DEVICE_PART_ROW {
    const char* Name;
    uint32_t Stage;                       // DEVICE_PART_STAGE
    uint32_t (*Create)(HAL_CONTEXT* hal); // HAL_OK or a failure; null when the part has no per-context object
    void (*Release)(HAL_CONTEXT* hal);    // releases what Create made, and what a failed Create left
    void (*ResetProcess)();               // process-wide state, run before the private heap goes; may be null
    void (*ReleaseThread)();              // the calling thread's buffers; may be null
};

// The most rows the hardware layer keeps.
inline constexpr uint32_t DEVICE_PART_MAX_ROWS = 16;

// Adds a row once (a row already registered is kept in its place); fails when the table is full or the row
// names an unknown stage. The rows stay across the process reset: they describe code, not state.
bool RegisterDevicePart(const DEVICE_PART_ROW* row);
uint32_t DevicePartCount();

// The fill of the four layout descriptors of the first GPU record (the video pass descriptors,
// InitVideoPassDescriptors) when the hardware adapter starts, on chips that keep them: the video module's,
// registered by the device layer with the rows and kept across the process reset. Without one the descriptors
// stay as they are.
using LAYOUT_DESCRIPTOR_FILL = uint32_t (*)(HAL_CONTEXT* hal, HW_LAYOUT_DESCRIPTOR* descriptors);
void RegisterLayoutDescriptorFill(LAYOUT_DESCRIPTOR_FILL fill);
