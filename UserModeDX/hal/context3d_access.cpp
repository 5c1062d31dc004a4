// The render-state record of a 3D context. Kept apart from the rest of the 3D context's module so that a
// program can stand in for it alone.
#include "UserModeDX/hal/context3d.h"

CONTEXT_3D_STATE* Context3DState(CONTEXT_3D* context) {
    return context != nullptr ? &context->state : nullptr;
}
