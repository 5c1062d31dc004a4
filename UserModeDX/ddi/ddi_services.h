// What other subsystems reach of the device layer: the render-state dirty marking, the front end's
// allocation pair, the video-memory allocation calls, the device record and the handlers behind the device
// functions. The device layer calls the hardware layer through hal/hal_services.h, and the hardware layer
// calls back into the device layer's dirty marking (MarkStateDirty) through this header.
#pragma once

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
