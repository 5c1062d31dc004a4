// What other subsystems reach of the 3D engine: the 3D context and its operations (creation, selection,
// validation, the sync and multi-GPU steps), the engine's initialisation and emission, the draw entry with the
// draw context it keeps for the draw module, and the draw-time vertex program. The engine's draw-state record
// that the render-state handlers and the draw paths fill is state/shader_support_services.h; the draw with
// nothing changed is engine/draw_reuse_services.h.
#pragma once

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/draw_entry.h"
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/vs_program.h"
