// What other subsystems reach of the render state: the render-state ids and their handlers, the 3D context's
// state records and its small operations (context3d_access.h), the register image and its constant blocks, and
// the register-state operations. The engine's sync packets are state/sync_packets_services.h; the render-target
// bookkeeping, the depth-bias and fog output and the viewport and clip-plane loading are used inside state only.
#pragma once

#include "UserModeDX/state/const_block.h"
#include "UserModeDX/state/context3d.h"
#include "UserModeDX/state/context3d_access.h"
#include "UserModeDX/state/context3d_state.h"
#include "UserModeDX/state/ffps_record.h"
#include "UserModeDX/state/reg_image.h"
#include "UserModeDX/state/reg_state.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_marking.h"
#include "UserModeDX/state/texture_state.h"
#include "UserModeDX/state/vertex_decl.h"

struct CONTEXT_3D;
struct PS_OBJECT_ENTRY;
// Exchanges a pixel-shader entry's program and compile state with its alternates when it has them and the
// application asks for them.
void SwapPixelProgramVariant(CONTEXT_3D* context, PS_OBJECT_ENTRY* entry);
