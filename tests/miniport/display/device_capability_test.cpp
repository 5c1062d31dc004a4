// The device combinations the two display controllers can drive and how each is split between them.
#include <gtest/gtest.h>

#include "miniport/display/display_services.h"

namespace device_capability_test {

namespace {

constexpr ULONG kUntouched = 0xA5A5A5A5;

TEST(DeviceCapability, CombinationsSplitAsTheirKindSays) {
    struct Row {
        ULONG combination;
        ULONG dualView;
        ULONG result;
        ULONG first, second; // kUntouched: not written
    };
    const Row rows[] = {
        // single: the first controller only, whatever dual view says
        {0x1, 0, 1, 0x1, kUntouched},
        {0x1, 1, 1, 0x1, kUntouched},
        {0x2000, 1, 1, 0x2000, kUntouched},
        // both: one controller without dual view, one device each with it
        {0x3, 0, 1, 0x3, kUntouched},
        {0x3, 1, 1, 0x2, 0x1},
        {0x201, 0, 1, 0x201, kUntouched},
        {0x201, 1, 1, 0x1, 0x200},
        {0x420, 1, 1, 0x20, 0x400},
        // split: one device each always
        {0x5, 0, 1, 0x1, 0x4},
        {0x5, 1, 1, 0x1, 0x4},
        {0x7, 0, 1, 0x3, 0x4},
        {0x25, 1, 1, 0x21, 0x4},
        // high bits outside 0x7F7F are ignored
        {0x8001, 0, 1, 0x1, kUntouched},
        {0x8003, 1, 1, 0x2, 0x1},
        // unsupported: 0 and nothing written
        {0x3F, 0, 0, kUntouched, kUntouched},
        {0x3F, 1, 0, kUntouched, kUntouched},
        {0, 0, 0, kUntouched, kUntouched},
        {0x80, 0, 0, kUntouched, kUntouched},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.combination << " dual view " << r.dualView);
        ULONG out[2] = {kUntouched, kUntouched};
        EXPECT_EQ(GetDeviceCapability(nullptr, r.combination, r.dualView, out), r.result);
        EXPECT_EQ(out[0], r.first);
        EXPECT_EQ(out[1], r.second);
    }
}

} // namespace

} // namespace device_capability_test
