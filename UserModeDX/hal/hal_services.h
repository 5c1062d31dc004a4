// What other subsystems reach of the hardware layer, the adapter part: the hardware context and its
// operations, the adapter object and its requests, the simulator channel, the private heap and process state,
// the driver settings, the command-buffer manager, the sync records and the runtime callbacks. The 3D engine
// part (the 3D context, its validation and emission, the draw entry) is UserModeDX/engine/engine_services.h.
// The hardware context owns the other subsystems' per-device objects through the rows of
// hal/device_part_services.h, without knowing their types.
#pragma once

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/game_profile.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/runtime_callbacks.h"
#include "UserModeDX/hal/sim_channel.h"
#include "UserModeDX/hal/sync_record.h"
