// The 3D context's module is not built yet: its render-state record is the test's stand-in.
#include "UserModeDX/state/context3d_state.h"

CONTEXT_3D_STATE* Context3DState(CONTEXT_3D* context) {
    return reinterpret_cast<CONTEXT_3D_STATE*>(context);
}
