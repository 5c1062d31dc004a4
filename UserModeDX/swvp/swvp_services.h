// What the software vertex processor uses of its neighbours: the front end's allocation pair, the
// hardware layer's tagged heap, pool blocks and context record, and the services the draw-time glue
// will call that their own modules have not built yet (declared here with the arguments their callers
// pass; nothing in this module calls them).
#pragma once

#include <cstdint>

#include "UserModeDX/ddi/driver_alloc.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/hw_neighbours.h"
#include "UserModeDX/hal/private_heap.h"
#include "UserModeDX/hal/request_service.h"

struct SYNC_RECORD;
struct VS_OBJECT_ENTRY;
struct SWVP_PROGRAM_INFO;
struct SWVP_OUTPUT_FORMAT;

// ---- hardware context, command buffers (the sync-record operations and CmdBufFlush are the hardware
// layer's own declarations, included above)
uint32_t EmitSync3D(HAL_CONTEXT* context, uint32_t kind);
uint32_t SetGpuMask(HAL_CONTEXT* context, uint32_t mask);
uint32_t VertexCountForPrimitives(uint32_t primitiveType, uint32_t primitiveCount);

// ---- shader compiler
struct SW_VERTEX_LAYOUT_REQUEST {
    VS_OBJECT_ENTRY* Shader;
    SWVP_PROGRAM_INFO* Info;
    SWVP_OUTPUT_FORMAT* Format;
};
void LayoutSwVertexOutput(HAL_CONTEXT* context, SW_VERTEX_LAYOUT_REQUEST* request);
