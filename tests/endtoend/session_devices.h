// Tests that start each case of a table on a new device of one loaded session (tools/lib/loaded_session.h)
// rather than on a new session: the modules loaded and the adapter started once for several cases.
#pragma once

#include <memory>

#include "orx_build_paths.h"
#include "tools/lib/loaded_session.h"

namespace orx_test {

// Each added device keeps a target of the session's size until the session ends, and the adapter's local memory
// holds about seventeen of them beside the session's own device: a test starts a new session after this many.
inline constexpr int kDevicesPerSession = 8;

// The devices the cases of a table start on, each one nothing has drawn with: the session's own device for the
// first case after a session starts (unless the fixture has used it already), then a new device of the same
// session (its own target, the run's state) for each case, and a new session when the session holds
// kDevicesPerSession added devices. The fixture keeps the session; this keeps the count.
class CaseDevices {
public:
    using Session = orx_tools::loaded_run::Session;
    using Device = orx_tools::loaded_run::Device;

    // Where the device of the next case came from: what the fixture still has to prepare on it.
    enum class From { SessionsOwn, Added, NewSession };

    // Ends `session` (one session at a time) and starts a new one. Its own device goes to the next case when
    // `ownDeviceFree`; otherwise the next case gets an added device. False when a step of the set-up failed.
    bool StartSession(std::unique_ptr<Session>& session, bool ownDeviceFree = true) {
        session.reset();
        session = std::make_unique<Session>(ORX_MODULE_DIR);
        ownFree_ = ownDeviceFree;
        added_ = 0;
        return session->Ok();
    }

    // The device for the next case and where it came from; null when a step failed (the session may then be
    // null too).
    Device* Next(std::unique_ptr<Session>& session, From* from) {
        if (!session || (!ownFree_ && added_ == kDevicesPerSession)) {
            *from = From::NewSession;
            const bool started = StartSession(session);
            ownFree_ = false;
            return started ? &session->Driver() : nullptr;
        }
        if (ownFree_) {
            ownFree_ = false;
            *from = From::SessionsOwn;
            return &session->Driver();
        }
        ++added_;
        *from = From::Added;
        return session->AddDevice();
    }

private:
    bool ownFree_ = false;
    int added_ = 0; // devices the session holds besides its own
};

} // namespace orx_test
