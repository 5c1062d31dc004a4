// Recording double of the capability module's refresh, which the default loader runs first.
#include "state_doubles.h"

#include "UserModeDX/ddi/state_marking.h"

namespace orx_test {

std::vector<HAL_CONTEXT*>& RefreshedCaps() {
    static std::vector<HAL_CONTEXT*> calls;
    return calls;
}

} // namespace orx_test

void RefreshDeviceCaps(HAL_CONTEXT* hal) {
    orx_test::RefreshedCaps().push_back(hal);
}
