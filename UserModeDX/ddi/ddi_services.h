// What the programs built on the driver (tests, benchmarks, tools) reach of the device layer: the front end's
// allocation pair, the device lifecycle and the handlers behind the device functions. No subsystem of the
// driver calls the device layer: it is the top. The device and fixed-function records are the state layer's
// (state/device_record_services.h); the runtime allocation entries are surface management's
// (surface/allocation_services.h).
#pragma once

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
