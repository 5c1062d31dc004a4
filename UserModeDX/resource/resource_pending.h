// The call record of the resource engine's placeholders (see resource_pending.cpp), for tests.
#pragma once

#include <vector>

const std::vector<const char*>& ResourcePendingCalls();
void ResetResourcePendingCalls();
