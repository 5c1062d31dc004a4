// The hardware layer's walks over the registered per-device parts (device_part_services.h).
#pragma once

#include <cstdint>

#include "UserModeDX/hal/device_part_services.h"

// Makes the registered parts of one stage in the order of registration; stops at the first failure and
// returns it.
uint32_t CreateDeviceParts(HAL_CONTEXT* hal, uint32_t stage);
// Releases the registered parts of one stage (for DEVICE_PART_AFTER_CONTEXT3D last made first).
void ReleaseDeviceParts(HAL_CONTEXT* hal, uint32_t stage);
// Runs every row's process reset, then every row's thread release, in the order of registration.
void ResetDevicePartsProcessState();
void ReleaseDevicePartsThreadBuffers();
// The registered fill of the layout descriptors, or null.
LAYOUT_DESCRIPTOR_FILL LayoutDescriptorFill();
