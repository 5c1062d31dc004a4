// What other subsystems reach of the render state: the render-state ids and their handlers, the 3D context's
// state records, the register image and its constant blocks, and the register-state operations.
#pragma once

#include "UserModeDX/state/const_block.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/reg_image.h"
#include "UserModeDX/state/reg_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/vertex_decl.h"
