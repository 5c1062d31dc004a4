// What other subsystems reach of the hardware layer: the hardware context and its operations, the adapter
// object and its requests, the private heap and process state, the driver settings, the command-buffer
// manager, the sync records, the runtime callbacks, the 3D context and the 3D engine operations its rows name.
// The hardware layer calls back into the device layer (MarkStateDirty, through ddi/ddi_services.h at the end of
// context3d.h), and the device layer calls the hardware layer through this header. The hardware context also
// owns the other subsystems' per-device objects, so it and each of them call each other both ways: it creates,
// validates and releases the resource engine, the shader tables, the render-state tables, the surfaces' video
// memory, the software vertex processor, the math routines, the draw context and the video context, and each
// of those works in the hardware context and its 3D context through this header.
#pragma once

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/base/results_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/context3d_engine.h"
#include "UserModeDX/hal/device_config.h"
#include "UserModeDX/hal/draw_entry.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/engine.h"
#include "UserModeDX/hal/engine_emit.h"
#include "UserModeDX/hal/game_profile.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hal_context_ops.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/process_state_services.h"
#include "UserModeDX/hal/request_service.h"
#include "UserModeDX/hal/runtime_callbacks.h"
#include "UserModeDX/hal/shader_support.h"
#include "UserModeDX/hal/sync_record.h"
#include "UserModeDX/hal/vs_program.h"
