// Power and exponential on the x87: exact results, accuracy against long double, denormal results under
// flush-to-zero, and the caller's control word.
#include <limits>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "math_fixture.h"
#include "reference.h"

namespace orx_test {
namespace {

// Checks MathPowX87 and MathExpX87 at three levels: bit-exact results from a table, random
// arguments held to one ulp of the long double powl and expl, and NaN, infinite or out-of-range
// arguments. The tests share two pieces of per-thread CPU state, the MXCSR and the x87 control
// word. A test that changes either sets the default again before it ends, because the last test
// expects to find both defaults in place. Comparing through Bits instead of as floats makes a
// wrong sign of zero count as a failure.
struct PowCase {
    const char* name;
    float a;
    float b;
    float expected;
};

TEST_F(MathTest, PowAndExpAtExactlyRepresentableResults) {
    const float inf = std::numeric_limits<float>::infinity();
    const PowCase pows[] = {
        {"2^10", 2.0f, 10.0f, 1024.0f},
        {"square root of 4", 4.0f, 0.5f, 2.0f},
        {"2^-3", 2.0f, -3.0f, 0.125f},
        {"power 0", 3.7f, 0.0f, 1.0f},
        {"power 0 of a small base", 1e-30f, 0.0f, 1.0f},
        {"base 1", 1.0f, -17.25f, 1.0f},
        {"power 1", 0.3f, 1.0f, 0.3f},
        {"power 1 of a large base", 12345.678f, 1.0f, 12345.678f},
        {"power 1 of a small base", 1.5e-7f, 1.0f, 1.5e-7f},
        {"2^-140, a float denormal", 2.0f, -140.0f, std::ldexp(1.0f, -140)},
        {"2^200 overflows", 2.0f, 200.0f, inf},
        {"16^-0.25", 16.0f, -0.25f, 0.5f},
    };
    // The denormal must come out with flush-to-zero set, as it is on the device's thread.
    for (uint32_t mxcsr : {kDefaultMxcsr, kFlushMxcsr}) {
        // The whole table runs once per MXCSR value, and the check after the table requires the
        // same value to be still there, so a routine that changes the register for its own work
        // has to put it back.
        SetMxcsr(mxcsr);
        for (const PowCase& c : pows) {
            SCOPED_TRACE(::testing::Message() << c.name << " mxcsr=" << std::hex << mxcsr);
            EXPECT_EQ(Bits(MathPowX87(c.a, c.b)), Bits(c.expected));
        }
        EXPECT_EQ(Bits(MathExpX87(0.0f)), Bits(1.0f));
        EXPECT_EQ(MxcsrControl(), mxcsr);
    }
    SetMxcsr(kDefaultMxcsr);
}

TEST_F(MathTest, PowAndExpOfRandomArgumentsWithinOneUlp) {
    RandomValues rnd(2718);
    for (int trial = 0; trial < 3000; ++trial) {
        float a = static_cast<float>(rnd.Uniform(0.0, 16.0, true));
        // A zero base is replaced because its logarithm is infinite; the comparison is meant for
        // finite positive bases.
        if (a == 0.0f)
            a = 1.0f;
        float b = static_cast<float>(rnd.Uniform(-20.0, 20.0, true));
        long double exact = powl(static_cast<long double>(a), static_cast<long double>(b));
        float got = MathPowX87(a, b);
        // Small bases with negative powers leave the float range: 0.01^-20 is 1e40, while the
        // largest float is about 3.4e38. Either that largest float or infinity is accepted there,
        // and a NaN fails because its comparison is false.
        if (exact > static_cast<long double>(std::numeric_limits<float>::max())) {
            ASSERT_TRUE(got >= std::numeric_limits<float>::max()) << a << "^" << b;
            continue;
        }
        ASSERT_LE(QAbs(static_cast<quad>(got) - static_cast<quad>(exact)), UlpAt(static_cast<quad>(exact), true))
            << a << "^" << b;
    }
    for (int trial = 0; trial < 3000; ++trial) {
        // No overflow branch is needed here: e^80 is about 5.5e34 and e^-80 about 1.8e-35, both
        // inside the normal float range.
        float x = static_cast<float>(rnd.Uniform(-80.0, 80.0, true));
        long double exact = expl(static_cast<long double>(x));
        float got = MathExpX87(x);
        ASSERT_LE(QAbs(static_cast<quad>(got) - static_cast<quad>(exact)), UlpAt(static_cast<quad>(exact), true))
            << "exp " << x;
        // The hardware layer's exponential is the same routine.
        ASSERT_EQ(Bits(FloatExp(x)), Bits(got)) << "exp " << x;
    }
}

TEST_F(MathTest, PowAndExpRestoreTheCallersControlWord) {
    // Round toward zero with 53-bit precision.
    const uint16_t caller = 0x0E7F;
    // The results are kept in variables and judged only after the default word is back, since powl
    // and expl would otherwise compute their reference values under this rounding and precision
    // too.
    SetX87ControlWord(caller);
    float p = MathPowX87(3.0f, 2.5f);
    EXPECT_EQ(ReadX87ControlWord(), caller);
    float e = MathExpX87(1.5f);
    EXPECT_EQ(ReadX87ControlWord(), caller);
    float two = MathPowX87(2.0f, 1.0f);
    EXPECT_EQ(ReadX87ControlWord(), caller);
    SetX87ControlWord(kDefaultX87ControlWord);
    // Still within an ulp of the exact values, and exact where representable.
    EXPECT_LE(QAbs(static_cast<quad>(p) - static_cast<quad>(powl(3.0L, 2.5L))), UlpAt(static_cast<quad>(p), true));
    EXPECT_LE(QAbs(static_cast<quad>(e) - static_cast<quad>(expl(1.5L))), UlpAt(static_cast<quad>(e), true));
    EXPECT_EQ(two, 2.0f);
}

TEST_F(MathTest, NonFiniteArgumentsGiveNonFiniteResultsWithoutATrap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(MathPowX87(nan, 2.0f)));
    EXPECT_TRUE(std::isnan(MathPowX87(2.0f, nan)));
    EXPECT_FALSE(std::isfinite(MathPowX87(2.0f, inf)));
    EXPECT_TRUE(std::isnan(MathExpX87(nan)));
    EXPECT_EQ(MathExpX87(inf), inf);
    EXPECT_EQ(Bits(MathExpX87(-inf)), Bits(0.0f));
    // e^200 is about 7e86, far above the float range, so a finite argument has to give infinity;
    // e^-200 has to give positive zero.
    EXPECT_EQ(MathExpX87(200.0f), inf);
    EXPECT_EQ(Bits(MathExpX87(-200.0f)), Bits(0.0f));
    EXPECT_EQ(ReadX87ControlWord(), kDefaultX87ControlWord);
    EXPECT_EQ(MxcsrControl(), kDefaultMxcsr);
}

} // namespace
} // namespace orx_test
