// The stored streams of the pixel compiler's per-application cases: none is shipped.
#include "UserModeDX/shader/ps_streams.h"

const PS_STORED_STREAMS* PixelStoredStreams() {
    static constexpr PS_STORED_STREAMS kNone{};
    return &kNone;
}
