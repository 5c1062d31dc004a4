// One table-driven harness for the four-wide library's families. A row names a family, its members (each
// wrapped to read its arguments from one float array and write its results to another), a reference written
// from the family's formula in long double, and the kind of agreement expected:
//   - exact: the bit pattern of the reference rounded to float (NaN matches any NaN);
//   - rounding: within 1 ulp of the reference, or, for sums of products, within a few ulps of the sum of the
//     absolute terms;
//   - approximation: the processor's reciprocal forms, relative error at most 1.5 x 2^-12.
// Seeded random inputs (no denormals) run through every member, which must leave the x87 control word and
// the MXCSR modes as it found them. Non-finite inputs run through every member too: they must return (every
// exception stays masked) and leave the control state alone.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "UserModeDX/swgeom/soa.h"
#include "tests/UserModeDX/swgeom/math_fixture.h"
#include "tests/UserModeDX/swgeom/reference.h"

namespace orx_test {

enum class Agreement { Exact, Rounding, Approximation };

// One expected result: its value and, for sums of products, the sum of the absolute terms (0 otherwise).
struct Expected {
    long double value = 0;
    long double magnitude = 0;
    bool pattern = false; // an integer result: the 32 bits must equal `bits`
    uint32_t bits = 0;
};

inline Expected Pattern(uint32_t bits) {
    return {0, 0, true, bits};
}

struct FamilyMember {
    const char* name;
    std::function<void(const float* in, float* out)> run;
    bool approximate = false; // uses the processor's reciprocal forms: checked as an approximation
    // Where members of a family differ by design (rounding against truncation), the member's own formula.
    std::function<void(const float* in, Expected* out)> reference = nullptr;
};

struct FamilyRow {
    const char* family;
    int inputs;
    int outputs;
    std::vector<FamilyMember> members;
    std::function<void(const float* in, Expected* out)> reference;
    Agreement kind;
    int ulps = 1; // rounding with a magnitude: the bound in ulps of the magnitude
    // Optional input generator (argument index -> value); the default is a signed value of varied magnitude.
    std::function<float(RandomValues&, int)> input = nullptr;
    bool skipNonFinite = false; // NaN behaviour left to each member's comparison
    int approximationSteps = 1; // approximate reciprocals chained in one result
};

// The spacing of the float grid at |x| (normal range).
inline long double FloatUlp(long double x) {
    int e = 0;
    frexpl(fabsl(x), &e);
    if (x == 0 || e < -125)
        e = -125;
    return ldexpl(1.0L, e - 24);
}

// Copies of the member's arguments in 16-byte aligned storage.
struct alignas(16) ArgBlock {
    float f[128];
    const SOA_VECTOR* V(int at) const { return reinterpret_cast<const SOA_VECTOR*>(f + at); }
    SOA_VECTOR* V(int at) { return reinterpret_cast<SOA_VECTOR*>(f + at); }
};

// A member reading its arguments from the first inFloats of an aligned block and leaving its results at
// outAt.
inline FamilyMember BlockMember(const char* name, int inFloats, int outAt, int outFloats, void (*call)(ArgBlock&),
                                bool approximate = false) {
    return {name,
            [=](const float* in, float* out) {
                ArgBlock b{};
                std::memcpy(b.f, in, sizeof(float) * inFloats);
                call(b);
                std::memcpy(out, b.f + outAt, sizeof(float) * outFloats);
            },
            approximate};
}

inline ::testing::AssertionResult Agrees(const FamilyRow& row, Agreement kind, float got, const Expected& e) {
    if (e.pattern) {
        const uint32_t bits = std::bit_cast<uint32_t>(got);
        if (bits == e.bits)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << std::hex << "got 0x" << bits << " expected 0x" << e.bits;
    }
    const long double ref = e.value;
    if (std::isnan(ref))
        return std::isnan(got) ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "expected NaN, got " << got;
    switch (kind) {
        case Agreement::Exact:
            if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(static_cast<float>(ref)))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "got " << got << " expected " << static_cast<double>(ref);
        case Agreement::Rounding: {
            if (std::isinf(ref))
                return got == static_cast<float>(ref)
                           ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure() << "expected infinity, got " << got;
            const long double bound = e.magnitude != 0 ? row.ulps * FloatUlp(e.magnitude) : FloatUlp(ref);
            if (fabsl(static_cast<long double>(got) - ref) <= bound)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "got " << got << " expected " << static_cast<double>(ref)
                                                 << " bound " << static_cast<double>(bound);
        }
        case Agreement::Approximation: {
            const long double bound = 1.5L * ldexpl(1.0L, -12) * (e.magnitude != 0 ? e.magnitude : fabsl(ref));
            if (fabsl(static_cast<long double>(got) - ref) <= bound)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << "got " << got << " expected " << static_cast<double>(ref) << " relative bound 1.5 x 2^-12";
        }
    }
    return ::testing::AssertionFailure() << "unknown agreement";
}

// Runs one member with the control state checked around it.
inline void RunChecked(const FamilyMember& m, const float* in, float* out) {
    const uint16_t cw = ReadX87ControlWord();
    const uint32_t mxcsr = MxcsrControl();
    m.run(in, out);
    EXPECT_EQ(ReadX87ControlWord(), cw) << m.name << " changed the x87 control word";
    EXPECT_EQ(MxcsrControl(), mxcsr) << m.name << " changed the MXCSR modes";
}

inline void RunFamilyRow(const FamilyRow& row, uint32_t seed, int trials) {
    SCOPED_TRACE(row.family);
    RandomValues rnd(seed);
    std::vector<float> in(row.inputs), out(row.outputs);
    std::vector<Expected> common(row.outputs);
    for (int t = 0; t < trials; ++t) {
        for (int a = 0; a < row.inputs; ++a)
            in[a] = row.input ? row.input(rnd, a) : static_cast<float>(rnd.Signed(true));
        row.reference(in.data(), common.data());
        for (const FamilyMember& m : row.members) {
            std::vector<Expected> own(row.outputs);
            if (m.reference)
                m.reference(in.data(), own.data());
            const std::vector<Expected>& expected = m.reference ? own : common;
            std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
            RunChecked(m, in.data(), out.data());
            for (int k = 0; k < row.outputs; ++k)
                ASSERT_TRUE(Agrees(row, m.approximate ? Agreement::Approximation : row.kind, out[k], expected[k]))
                    << m.name << " result " << k << " trial " << t;
        }
    }
}

// Non-finite arguments: every member returns with the control state as it was.
inline void RunFamilyRowNonFinite(const FamilyRow& row, uint32_t seed) {
    SCOPED_TRACE(row.family);
    if (row.skipNonFinite)
        return;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN()};
    RandomValues rnd(seed);
    std::vector<float> in(row.inputs), out(row.outputs);
    for (int t = 0; t < 16; ++t) {
        for (int a = 0; a < row.inputs; ++a)
            in[a] = rnd.Coin() ? specials[rnd.Word() % 4] : static_cast<float>(rnd.Signed(true));
        for (const FamilyMember& m : row.members)
            RunChecked(m, in.data(), out.data());
    }
}

} // namespace orx_test
