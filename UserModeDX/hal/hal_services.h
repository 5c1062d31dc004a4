// What other subsystems reach of the hardware layer, the adapter part: the hardware context and its
// operations, the adapter object and its requests, the driver settings, the command-buffer manager and the sync
// records, and the private heap their records are allocated on. Parts that only a few callers use have their
// own interface headers: the runtime callbacks (runtime_callbacks_services.h), the simulator channel
// (sim_channel_services.h), the process state (process_state_services.h), the command-buffer append
// (cmdbuf_append_services.h), the per-device rows (device_part_services.h, context3d_row_services.h); the
// numeric and text helpers are base/helpers_services.h. The 3D engine part (the 3D context, its validation and
// emission, the draw entry) is UserModeDX/engine/engine_services.h.
// The hardware context owns the other subsystems' per-device objects through the rows of
// hal/device_part_services.h, without knowing their types.
#pragma once

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/game_profile.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/sync_record.h"
