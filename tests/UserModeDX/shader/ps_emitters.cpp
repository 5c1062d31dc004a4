// The pixel fixture's accepting column and stored streams.
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {

PS_STORED_STREAMS& TestStoredStreams() {
    static PS_STORED_STREAMS streams{};
    return streams;
}

} // namespace orx_test

// Stands in for the driver's (empty) table of stored streams.
const PS_STORED_STREAMS* PixelStoredStreams() {
    return &orx_test::TestStoredStreams();
}

namespace orx_test::pst {

uint32_t Accept(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**) {
    return 1;
}

} // namespace orx_test::pst
