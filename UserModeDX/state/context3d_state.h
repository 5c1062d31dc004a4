// The render-state fields of a 3D context: the register image with its surfaces, the dirty list, the
// packed-constant block, the handler table in use with the context's own copy of it, and the chip type. The
// 3D context embeds this record and hands it out through Context3DState; the functions of the render state
// reach their fields only that way.
#pragma once

#include <cstdint>

#include "UserModeDX/state/render_state_ids.h"

struct CONTEXT_3D;
struct HW_REG_IMAGE;
struct HW_REG_SURFACES;
struct HW_REG_DIRTY_LIST;
struct PACKED_CONST_BLOCK;

struct CONTEXT_3D_STATE {
    HW_REG_IMAGE* regImage;
    HW_REG_SURFACES* regSurfaces;
    HW_REG_DIRTY_LIST* regDirtyList;
    PACKED_CONST_BLOCK* constBlock;
    RS_HANDLER_ENTRY* handlerTable; // the copy below once a table was selected
    uint32_t chipType;              // copied from the first HW_GPU_INFO when the context is created
    RS_HANDLER_ENTRY handlerCopy[RS_ID_COUNT];
};
static_assert(sizeof(void*) != 4 || sizeof(CONTEXT_3D_STATE::handlerCopy) == 1680);

// The render-state record of a 3D context; null when there is none.
CONTEXT_3D_STATE* Context3DState(CONTEXT_3D* context);
