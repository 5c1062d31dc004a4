// What the software vertex processor uses of its neighbours: the front end's allocation pair, the
// hardware layer's tagged heap, pool blocks and context record, and the services the draw-time glue
// will call that their own modules have not built yet (declared here with the arguments their callers
// pass; nothing in this module calls them).
#pragma once

#include <cstdint>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/swvp/swvp.h"

struct SYNC_RECORD;
struct VS_OBJECT_ENTRY;
struct SWVP_PROGRAM_INFO;
struct SWVP_OUTPUT_FORMAT;

// The hardware context and command buffers (EmitSync3D, SetGpuMask, VertexCountForPrimitives, the sync-record
// operations, CmdBufFlush) are the hardware layer's own declarations, included above.

// ---- the software vertex path's own services that later modules build (placeholders in swvp/pending.cpp)
// Destroys the process-wide output ring of the software vertex path when there is one.
void SwvpRingDestroy(HAL_CONTEXT* hal);

// ---- shader compiler
struct SW_VERTEX_LAYOUT_REQUEST {
    VS_OBJECT_ENTRY* Shader;
    SWVP_PROGRAM_INFO* Info;
    SWVP_OUTPUT_FORMAT* Format;
};
// Slot 33 of the shader compiler, LayoutSwVertexOutput, is declared with the shader entry points
// (shader/shader_services.h).
