// Forgetting the process-wide current 3D context: the next validation of any context emits its whole state.
#include "UserModeDX/hal/context3d.h"
#include "UserModeDX/hal/hal_results.h"

void ForgetCurrentContext3D() {
    Context3DProcessState().current = nullptr;
}
