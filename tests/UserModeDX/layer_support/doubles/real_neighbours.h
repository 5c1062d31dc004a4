// One switch for every double of a real function this program stands in for (tests.cmake names them): off, the
// doubles record and answer as the hardware-layer tests want; on, each double hands its call to the real
// function, so that tests of the 3D contexts, the sync records and the engine inside a real 3D context run the
// real code with real neighbours everywhere. The hardware-layer fixture turns it off before and after every test;
// fixtures of the real-code tests turn it on in SetUp and off in TearDown.
#pragma once

#include "support/stand_ins.h"

namespace orx_test {

// Header-only, so that other programs whose fixtures build on the hardware-layer fixture need no source of it.
inline bool& RealNeighboursSwitch() {
    static bool on = false;
    return on;
}
inline void UseRealNeighbours(bool on) {
    RealNeighboursSwitch() = on;
}
inline bool RealNeighbours() {
    return RealNeighboursSwitch();
}

} // namespace orx_test

// The first statement of a double of a real function: with the switch on, the real function answers.
//   ORX_REAL_DECLARE(Name);
//   uint32_t Name(A a, B b) { ORX_FORWARD_TO_REAL(Name, a, b); ...the double... }
#define ORX_FORWARD_TO_REAL(name, ...)                                                                                 \
    do {                                                                                                               \
        if (::orx_test::RealNeighbours())                                                                              \
            return orx_real_##name(__VA_ARGS__);                                                                       \
    } while (0)
