#pragma once

#include <vector>

struct HAL_CONTEXT;

namespace orx_test {

// The hardware contexts RefreshDeviceCaps was called with, in order.
std::vector<HAL_CONTEXT*>& RefreshedCaps();

} // namespace orx_test
