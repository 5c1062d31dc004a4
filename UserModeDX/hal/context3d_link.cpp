// The neighbours of a 3D context in its owner's list.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"

CONTEXT_3D* Context3DLink(const CONTEXT_3D* context, uint32_t direction) {
    if (!context)
        return nullptr;
    return direction == CONTEXT3D_LINK_FORWARD ? context->next : context->prev;
}
