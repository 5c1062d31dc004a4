// Dirty marking of render-state ids and the two constant dirty masks of a 3D context.
#pragma once

#include <cstdint>

#include "UserModeDX/state/render_state_ids.h"

struct CONTEXT_3D;

// Marks an id dirty in its class's group: the first mark of a slot lists the id (low 16 bits); every mark ORs
// 1 << (low five bits of the sub-index) into the slot's word and sets the any-dirty flag. Constant time, no
// allocation. An id of 210 or more is misuse: reported, nothing marked.
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id);
// Sets every bit of both constant dirty masks (vertex-shader constants and fixed-function constants).
void SetAllDirtyBits(CONTEXT_3D* context);
// Bit n (0 to 255) of the fixed-function constant mask; and bits n to n + 3 within the word that holds n.
void MarkFfConstantDirty(CONTEXT_3D* context, uint32_t n);
void MarkFfConstantQuadDirty(CONTEXT_3D* context, uint32_t n);
// Sets bits first to first + count - 1 of the 3D context's 256-bit vertex-constant mask (bits beyond 255 are
// not set).
void SetBitRange(CONTEXT_3D* context, uint32_t first, uint32_t count);
