// Tests that start each case of a table on a new device of one loaded session (tools/lib/loaded_session.h)
// rather than on a new session: the modules loaded and the adapter started once for several cases.
#pragma once

namespace orx_test {

// Each added device keeps a target of the session's size until the session ends, and the adapter's local memory
// holds about seventeen of them beside the session's own device: a test starts a new session after this many.
inline constexpr int kDevicesPerSession = 8;

} // namespace orx_test
