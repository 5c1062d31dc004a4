// The clipped draw's steps: the user clip planes and the four primitive loops.
#pragma once

#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_state.h"

struct SWVP_DRAW_RECORD;

// The user plane mask from D3DRS_CLIPPLANEENABLE; with the software-user-clip-plane capability the planes are
// transformed and their bits added to the clip codes, else the mask is cleared.
void ClipSetupUserPlanes(HAL_CONTEXT* hal, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
// The enabled planes into clipper space and homogeneous screen space (kept in the clip record).
void ClipTransformUserPlanes(HAL_CONTEXT* hal, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
// Adds the user-plane bits of every processed vertex to its clip code.
void ClipUserPlaneCodes(HAL_CONTEXT* hal, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
// The loops: 1, or 0 when the processed vertices (indexed: the index data) are missing.
uint32_t ClipLoopFlat(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
uint32_t ClipLoopFlatIndexed(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
uint32_t ClipLoopSmooth(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
uint32_t ClipLoopSmoothIndexed(CONTEXT_3D* c, CLIP_STATE* s, SWVP_DRAW_RECORD* record);
