// The 3D engine's row for the hardware layer (hal/context3d_row_services.h): the 3D-context operations, the
// fence marker and the draw hook tables. The device layer registers it.
#pragma once

struct CONTEXT3D_ROW;

const CONTEXT3D_ROW* EngineContext3DRow();

struct ENGINE_CALL_ROW;

// The 3D engine's calls for the subsystems below it (state/engine_call_services.h).
const ENGINE_CALL_ROW* EngineCallRow();
