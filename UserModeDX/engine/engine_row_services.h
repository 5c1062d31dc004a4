// The 3D engine's row for the hardware layer (hal/context3d_row_services.h): the 3D-context operations, the
// fence marker and the draw hook tables. The device layer registers it.
#pragma once

struct CONTEXT3D_ROW;

const CONTEXT3D_ROW* EngineContext3DRow();
