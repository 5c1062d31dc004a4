// The math routines: the stated edge values, grids against the C library, agreement of the SSE and SSE2
// forms, independence of lanes, calls from generated code, and the instruction sets the routines use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_kernels.h"
#include "orx_build_paths.h"
#include "support/disasm.h"
#include "swvp_fixture.h"

namespace {

using SwvpKernels = orx_test::SwvpTest;

// Holds one value per lane in ordinary memory, aligned only as a float is, which is why the
// callers below use the unaligned load and store.
struct Quad {
    float v[4];
};

Quad Call1(__m128 (*f)(__m128), Quad x) {
    Quad out;
    _mm_storeu_ps(out.v, f(_mm_loadu_ps(x.v)));
    return out;
}

Quad Call2(__m128 (*f)(__m128, __m128), Quad x, Quad y) {
    Quad out;
    _mm_storeu_ps(out.v, f(_mm_loadu_ps(x.v), _mm_loadu_ps(y.v)));
    return out;
}

// Puts x in all four lanes and reads back lane 0 alone, so a special value never has ordinary
// neighbours here; mixed lanes are left to the tests that build a Quad themselves.
float One(__m128 (*f)(__m128), float x) {
    return Call1(f, Quad{{x, x, x, x}}).v[0];
}

float One2(__m128 (*f)(__m128, __m128), float x, float y) {
    return Call2(f, Quad{{x, x, x, x}}, Quad{{y, y, y, y}}).v[0];
}

// Copies the representation, so a test can tell one NaN pattern from another and -0 from 0, which
// a float comparison cannot.
uint32_t BitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Distance in units in the last place between two finite floats of the same sign.
int64_t Ulps(float a, float b) {
    // Neighbouring floats of one sign have neighbouring bit patterns, so the integer difference
    // counts the steps between them: 0x3F800000 (1.0) and 0x3F800001 are 1 apart. The subtraction
    // is done in 64 bits so it cannot overflow. With mixed signs the count means nothing: 0 and -0
    // would be 2^31 apart.
    return std::llabs(static_cast<int64_t>(BitsOf(a)) - static_cast<int64_t>(BitsOf(b)));
}

// One instruction-set variant of the three routines that exist twice; looping over kForms holds
// both variants to the same expectations.
struct Form {
    const char* name;
    __m128 (*exp2)(__m128);
    __m128 (*log2)(__m128);
    __m128 (*pow)(__m128, __m128);
};
const Form kForms[] = {{"SSE", SwvpKernelExp2Sse, SwvpKernelLog2Sse, SwvpKernelPowSse},
                       {"SSE2", SwvpKernelExp2Sse2, SwvpKernelLog2Sse2, SwvpKernelPowSse2}};

// The largest finite float. The routines saturate to it instead of returning infinity, as the
// exp2(128) and log2(0) checks below require.
constexpr float kMax = 3.4028235e38f;
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(SwvpKernels, Exp2AndLog2EdgeValues) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        struct Near {
            float x;
            float expected;
        };
        for (Near n : {Near{0, 1}, Near{1, 2}, Near{0.5f, 1.4142135f}, Near{-1, 0.5f}})
            EXPECT_LE(Ulps(One(form.exp2, n.x), n.expected), 2) << "exp2(" << n.x << ") = " << One(form.exp2, n.x);
        // 2^127.5 is about 2.4e38, still below the largest float, so the result must be finite
        // although the exponent is at the top of its range.
        const float big = One(form.exp2, 127.5f);
        EXPECT_TRUE(std::isfinite(big));
        EXPECT_NEAR(big / std::ldexp(1.4142135f, 127), 1.0f, 1e-6f);
        // Dividing by a power of two is exact here, so plain equality demands that the large
        // result has the very mantissa of exp2 of the fraction: 127.5 is compared with 0.5, 126.25
        // with 0.25.
        EXPECT_EQ(One(form.exp2, 127.5f) / std::ldexp(1.0f, 127), One(form.exp2, 0.5f)) << "scaled path";
        EXPECT_EQ(One(form.exp2, 126.25f) / std::ldexp(1.0f, 126), One(form.exp2, 0.25f)) << "scaled path";
        // 2^128 is the first power of two that a float cannot hold, so saturation has to begin
        // exactly here.
        EXPECT_EQ(One(form.exp2, 128.0f), kMax);
        EXPECT_EQ(One(form.exp2, kInf), kMax);
        EXPECT_EQ(One(form.exp2, 1e30f), kMax);
        // 2^-127 could be stored as a denormal, but the routine is expected to give a true 0 from
        // here down.
        EXPECT_EQ(One(form.exp2, -127.0f), 0.0f);
        EXPECT_EQ(One(form.exp2, -kInf), 0.0f);
        // A NaN compares unequal even to itself, so the result is checked as bits: all ones,
        // whatever the payload of the input.
        EXPECT_EQ(BitsOf(One(form.exp2, kNaN)), 0xFFFFFFFFu);
        // The reference is the routine's own exp2(0) and not 1, because the check above lets that
        // value be up to 2 units off. The next line does the same with a negative denormal.
        EXPECT_EQ(One(form.exp2, FromBits(0x00000123)), One(form.exp2, 0.0f)) << "a denormal counts as 0";
        EXPECT_EQ(One(form.exp2, FromBits(0x80400000)), One(form.exp2, 0.0f));
        EXPECT_EQ(One(form.log2, 8.0f), 3.0f);
        // The sign of the operand is dropped: log2 of -8 is log2 of 8.
        EXPECT_EQ(One(form.log2, -8.0f), 3.0f);
        EXPECT_EQ(One(form.log2, 0.0f), -kMax);
        // log2(1) is not 0 but a small residue, about 5.64e-8, and the comparison is exact. A
        // change to the routine's constants or its order of operations can show up here first.
        EXPECT_EQ(One(form.log2, 1.0f), 0.0f + 3.9109057e-8f * 1.44269502f);
        EXPECT_NEAR(One2(form.pow, 2.0f, 10.0f), 1024.0f, 1024.0f * 3e-7f);
        EXPECT_NEAR(One2(form.pow, 9.0f, 0.5f), 3.0f, 3.0f * 3e-7f);
    }
}

TEST_F(SwvpKernels, LitPowerEdgeValues) {
    // A zero base gives 0 for every exponent in the list, unlike std::pow, which returns 1 for
    // exponent 0 and infinity for -3.
    for (float y : {0.0f, 1.0f, 10.0f, -3.0f, 100.0f})
        EXPECT_EQ(One2(SwvpKernelLitPower, 0.0f, y), 0.0f) << "y " << y;
    // A negative base counts as zero too, where std::pow(-2, 3) would be -8.
    EXPECT_EQ(One2(SwvpKernelLitPower, -2.0f, 3.0f), 0.0f);
    // The tolerance is relative and much wider than the one for the pow routines: 1e-5 of 1024 is
    // about 0.01, against 0.0003 there.
    EXPECT_NEAR(One2(SwvpKernelLitPower, 2.0f, 10.0f), 1024.0f, 1024.0f * 1e-5f);
    const float expected = std::pow(0.9f, 32.0f);
    EXPECT_NEAR(One2(SwvpKernelLitPower, 0.9f, 32.0f) / expected, 1.0f, 3e-5f);
    // A zero lane stays 0 beside lanes that are not.
    Quad r = Call2(SwvpKernelLitPower, Quad{{0.0f, 2.0f, 0.5f, 0.0f}}, Quad{{2, 2, 2, 2}});
    EXPECT_EQ(r.v[0], 0.0f);
    EXPECT_NEAR(r.v[1], 4.0f, 4e-4f);
    EXPECT_NEAR(r.v[2], 0.25f, 1e-4f);
    EXPECT_EQ(r.v[3], 0.0f);
}

TEST_F(SwvpKernels, GridsAgainstTheCLibrary) {
    const double pi = 3.14159265358979323846;
    double worstSin = 0;
    double worstCos = 0;
    // 4001 points from -pi to pi. The reference is taken at the rounded float x, not at the ideal
    // grid point, so the rounding of the argument is not charged to the routine.
    for (int k = -2000; k <= 2000; ++k) {
        const float x = static_cast<float>(pi * k / 2000.0);
        worstSin = std::max(worstSin, std::fabs(One(SwvpKernelSin, x) - std::sin(static_cast<double>(x))));
        worstCos = std::max(worstCos, std::fabs(One(SwvpKernelCos, x) - std::cos(static_cast<double>(x))));
    }
    EXPECT_LE(worstSin, 5e-5);
    EXPECT_LE(worstCos, 7e-4);
    // The cosine is least exact near the ends of its range. At pi it misses -1 by about 6.3e-4,
    // which is why its bound above is 7e-4 while the sine's is 5e-5; this line pins the deviation
    // itself.
    EXPECT_NEAR(One(SwvpKernelCos, static_cast<float>(pi)), -0.99937, 1e-4);
    // The polynomials themselves.
    EXPECT_NEAR(One(SwvpKernelSinPoly, 0.5f), std::sin(0.5), 1e-6);
    EXPECT_NEAR(One(SwvpKernelCosPoly, 0.5f), std::cos(0.5), 1e-6);
    // log2: the polynomial's error below 1e-7, plus the rounding of the float steps.
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        double worst = 0;
        for (int k = 0; k < 4096; ++k) {
            // The inner factor sweeps [1, 2) in 4096 exact steps. Scales 0.125 and 1024 change
            // only the exponent; 3.0e-20 is no power of two, so it moves the mantissas as well.
            for (float scale : {1.0f, 0.125f, 1024.0f, 3.0e-20f}) {
                const float x = scale * (1.0f + k / 4096.0f);
                const double ref = std::log2(static_cast<double>(x));
                const double got = One(form.log2, x);
                // Takes off an allowance of about half a unit in the last place of the reference
                // before comparing. For x near 3e-20 the logarithm is about -64.85 and the
                // allowance 3.9e-6; near x = 1 it vanishes and the 1.6e-7 bound applies in full.
                worst = std::max(worst, std::fabs(got - ref) - std::fabs(ref) * 6e-8);
            }
        }
        EXPECT_LE(worst, 1.6e-7);
        double worstExp = 0;
        // Runs from -120 to 120 in steps of 0.01, short of the inputs that saturate or flush to 0.
        // The error is relative because the results span 2^-120 to 2^120.
        for (int k = -12000; k <= 12000; ++k) {
            const float x = k / 100.0f;
            const double ref = std::exp2(static_cast<double>(x));
            worstExp = std::max(worstExp, std::fabs(One(form.exp2, x) / ref - 1.0));
        }
        EXPECT_LE(worstExp, 3e-7);
    }
}

// Inputs for the bitwise comparison and the lane tests.
std::vector<float> Samples() {
    // The values crowd the places where exp2 changes behaviour: just below and above 126, up to
    // 128, and down to -127. Zeros of both signs, a denormal, infinities and two NaN patterns
    // follow, then 101 evenly spaced ordinary values, 129 in all.
    std::vector<float> s = {0.0f,         -0.0f,    1.0f,   -1.0f,   0.5f,   8.0f,    -8.0f,   125.9f,
                            125.9921875f, 126.0f,   126.5f, 127.99f, 128.0f, -125.9f, -126.0f, -126.5f,
                            -127.0f,      3.0e-39f, 1e-30f, 1e30f,   kInf,   -kInf,   kNaN,    FromBits(0x7F800001),
                            0.3333f,      -17.25f,  63.75f, 1e-3f};
    for (int k = -50; k <= 50; ++k)
        s.push_back(k * 0.731f);
    return s;
}

TEST_F(SwvpKernels, SseAndSse2FormsAgreeBitwise) {
    const std::vector<float> s = Samples();
    for (size_t i = 0; i < s.size(); ++i) {
        for (size_t j = 0; j < s.size(); j += 7) {
            // The modulo keeps the derived indices inside the list, and drawing the lanes from
            // different places puts special and ordinary values side by side.
            Quad x{{s[i], s[j], s[(i + j) % s.size()], s[(i * 3) % s.size()]}};
            Quad y{{s[j], s[i], 2.0f, -0.5f}};
            Quad a = Call1(SwvpKernelExp2Sse, x);
            Quad b = Call1(SwvpKernelExp2Sse2, x);
            // Comparing bytes lets equal NaN patterns match and tells 0 from -0; comparing floats
            // would do neither.
            ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "exp2 " << s[i] << " " << s[j];
            a = Call1(SwvpKernelLog2Sse, x);
            b = Call1(SwvpKernelLog2Sse2, x);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "log2 " << s[i] << " " << s[j];
            a = Call2(SwvpKernelPowSse, x, y);
            b = Call2(SwvpKernelPowSse2, x, y);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "pow " << s[i] << " " << s[j];
        }
    }
}

// Whatever one lane holds, the other lanes give what they give on their own.
TEST_F(SwvpKernels, SpecialLanesLeaveTheirNeighboursAlone) {
    const float normal[4] = {0.25f, -3.5f, 7.0f, 1.5f};
    const float specials[] = {kNaN, kInf, -kInf, 126.0f, 127.5f, 128.5f, -126.5f, 0.0f, 3.0e-39f, -1e30f};
    // Exactly one of the two pointers is set, and the null one tells the loop how many operands to
    // pass.
    struct Kernel {
        const char* name;
        __m128 (*one)(__m128);
        __m128 (*two)(__m128, __m128);
    };
    const Kernel kernels[] = {{"exp2 sse", SwvpKernelExp2Sse, nullptr}, {"exp2 sse2", SwvpKernelExp2Sse2, nullptr},
                              {"log2 sse", SwvpKernelLog2Sse, nullptr}, {"log2 sse2", SwvpKernelLog2Sse2, nullptr},
                              {"sin", SwvpKernelSin, nullptr},          {"cos", SwvpKernelCos, nullptr},
                              {"pow sse", nullptr, SwvpKernelPowSse},   {"pow sse2", nullptr, SwvpKernelPowSse2},
                              {"lit", nullptr, SwvpKernelLitPower}};
    const Quad exponent{{2.0f, 3.0f, 0.5f, 4.0f}};
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        Quad base{{normal[0], normal[1], normal[2], normal[3]}};
        // The reference run, with ordinary values in all four lanes; each later run changes a
        // single lane of it.
        Quad alone = k.one ? Call1(k.one, base) : Call2(k.two, base, exponent);
        for (float special : specials) {
            for (int lane = 0; lane < 4; ++lane) {
                Quad x = base;
                x.v[lane] = special;
                Quad got = k.one ? Call1(k.one, x) : Call2(k.two, x, exponent);
                // The changed lane is skipped, since its result is expected to differ. The other
                // three must match bit for bit, so even a last-place change caused by a
                // neighbour's special path fails.
                for (int other = 0; other < 4; ++other) {
                    if (other != lane) {
                        ASSERT_EQ(BitsOf(got.v[other]), BitsOf(alone.v[other]))
                            << "special " << special << " in lane " << lane << ", lane " << other;
                    }
                }
            }
        }
    }
}

// ---- called from generated code

#if defined(__i386__)
struct CallFrame {
    // The three vectors need 16-byte alignment because the generated code moves them with MOVAPS,
    // which faults on a misaligned address.
    alignas(16) float in[4];
    alignas(16) float in2[4];
    alignas(16) float out[4];
    uint32_t savedEsp;
    uint32_t regs[4]; // EBX, ESI, EDI, EBP after the call
};
// Global because the generated code has the addresses of its members built in as 32-bit constants.
// Each kernel's run refills it.
CallFrame g_frame;

uint32_t Abs(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Loads XMM0 and XMM1, puts sentinels in EBX, ESI, EDI and EBP, calls the kernel with ESP = 4 (mod 16)
// at its entry, and records XMM0 and the four registers.
void EmitKernelCall(SWVP_CODE_BUFFER* b, const void* kernel) {
    // These four belong to the caller under the i386 calling convention, and the code below
    // overwrites them. The pops at the end must mirror this order.
    SwvpEmitPush(b, SWVP_EBX);
    SwvpEmitPush(b, SWVP_ESI);
    SwvpEmitPush(b, SWVP_EDI);
    SwvpEmitPush(b, SWVP_EBP);
    // ESP must be saved before the AND, which drops low bits that cannot be recovered. It goes to
    // memory because the registers that survive a call are about to hold sentinels.
    SwvpEmitAbsNoEscape(b, 0x89, SWVP_ESP, Abs(&g_frame.savedEsp));           // MOV [saved], ESP
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ESP), 0xFFFFFFF0); // AND ESP, -16
    // After the AND, ESP is 0 (mod 16); subtracting 8 makes it 8, and the return address pushed by
    // the call makes it 4. A compiled caller would arrive with 12, so a kernel that relied on the
    // usual alignment for its spills would fail here.
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 5, SWVP_ESP), 8);          // SUB ESP, 8
    SwvpEmitAbs(b, 0x28, 0, Abs(g_frame.in));                                 // MOVAPS XMM0, in
    SwvpEmitAbs(b, 0x28, 1, Abs(g_frame.in2));                                // MOVAPS XMM1, in2
    // Four different values, so that registers swapped by the call are noticed as well as
    // registers lost.
    SwvpEmitMovImm32(b, SWVP_EBX, 0x11111111);
    SwvpEmitMovImm32(b, SWVP_ESI, 0x22222222);
    SwvpEmitMovImm32(b, SWVP_EDI, 0x33333333);
    SwvpEmitMovImm32(b, SWVP_EBP, 0x44444444);
    SwvpEmitCallAbs(b, kernel);
    SwvpEmitAbs(b, 0x29, 0, Abs(g_frame.out)); // MOVAPS out, XMM0
    SwvpEmitAbsNoEscape(b, 0x89, SWVP_EBX, Abs(&g_frame.regs[0]));
    SwvpEmitAbsNoEscape(b, 0x89, SWVP_ESI, Abs(&g_frame.regs[1]));
    SwvpEmitAbsNoEscape(b, 0x89, SWVP_EDI, Abs(&g_frame.regs[2]));
    SwvpEmitAbsNoEscape(b, 0x89, SWVP_EBP, Abs(&g_frame.regs[3]));
    // Undoes the AND and the SUB together, so that the pops find the four pushed registers.
    SwvpEmitAbsNoEscape(b, 0x8B, SWVP_ESP, Abs(&g_frame.savedEsp)); // MOV ESP, [saved]
    SwvpEmitPop(b, SWVP_EBP);
    SwvpEmitPop(b, SWVP_EDI);
    SwvpEmitPop(b, SWVP_ESI);
    SwvpEmitPop(b, SWVP_EBX);
    SwvpEmitByteChecked(b, 0xC3);
}

// Reads the x87 tag word, which sits at byte 8 of the 28-byte environment and has two bits per
// register, 11 meaning empty; 0xFFFF is therefore an empty stack. An MMX instruction without a
// later EMMS would show up here too. FNSTENV masks the floating-point exceptions as it stores, and
// FLDENV puts the environment back.
uint16_t TagWord() {
    uint8_t env[28] = {};
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
    uint16_t tag;
    std::memcpy(&tag, env + 8, 2);
    return tag;
}
#endif

TEST_F(SwvpKernels, CalledFromGeneratedCode) {
#if !defined(__i386__)
    GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";
#else
    // The address is what the generated code calls; the typed pointer, set in just one of the two
    // fields, gives the direct call to compare with.
    struct Kernel {
        const char* name;
        const void* address;
        __m128 (*one)(__m128);
        __m128 (*two)(__m128, __m128);
    };
    const Kernel kernels[] = {
        {"sin", reinterpret_cast<const void*>(&SwvpKernelSin), SwvpKernelSin, nullptr},
        {"cos", reinterpret_cast<const void*>(&SwvpKernelCos), SwvpKernelCos, nullptr},
        {"sinpoly", reinterpret_cast<const void*>(&SwvpKernelSinPoly), SwvpKernelSinPoly, nullptr},
        {"cospoly", reinterpret_cast<const void*>(&SwvpKernelCosPoly), SwvpKernelCosPoly, nullptr},
        {"exp2 sse", reinterpret_cast<const void*>(&SwvpKernelExp2Sse), SwvpKernelExp2Sse, nullptr},
        {"exp2 sse2", reinterpret_cast<const void*>(&SwvpKernelExp2Sse2), SwvpKernelExp2Sse2, nullptr},
        {"log2 sse", reinterpret_cast<const void*>(&SwvpKernelLog2Sse), SwvpKernelLog2Sse, nullptr},
        {"log2 sse2", reinterpret_cast<const void*>(&SwvpKernelLog2Sse2), SwvpKernelLog2Sse2, nullptr},
        {"pow sse", reinterpret_cast<const void*>(&SwvpKernelPowSse), nullptr, SwvpKernelPowSse},
        {"pow sse2", reinterpret_cast<const void*>(&SwvpKernelPowSse2), nullptr, SwvpKernelPowSse2},
        {"lit", reinterpret_cast<const void*>(&SwvpKernelLitPower), nullptr, SwvpKernelLitPower},
    };
    // Some values lie outside the range of the accuracy grids, which does not matter: the same
    // routine is compared with itself, so only the way it is called is under test.
    const Quad x{{0.7f, -2.25f, 3.5f, 10.0f}};
    const Quad y{{2.0f, 3.0f, 0.5f, 1.5f}};
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        SWVP_CODE_BUFFER b;
        EmitKernelCall(&b, k.address);
        ASSERT_EQ(SwvpFinalizeCode(&b, 0), 1u);
        void* code = VirtualAlloc(nullptr, SwvpCodeSize(&b), MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        ASSERT_NE(code, nullptr);
        // The code runs from this copy and not from the buffer, so it must not depend on the
        // buffer's own address.
        std::memcpy(code, SwvpCodePointer(&b), SwvpCodeSize(&b));
        std::memcpy(g_frame.in, x.v, 16);
        std::memcpy(g_frame.in2, y.v, 16);
        // Cleared so that results left by the previous kernel cannot pass for this one's.
        std::memset(g_frame.out, 0, 16);
        std::memset(g_frame.regs, 0, sizeof(g_frame.regs));
        reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(code))();
        // MEM_RELEASE requires a size of 0 and frees the whole allocation.
        VirtualFree(code, 0, MEM_RELEASE);
        Quad direct = k.one ? Call1(k.one, x) : Call2(k.two, x, y);
        EXPECT_EQ(std::memcmp(g_frame.out, direct.v, 16), 0);
        EXPECT_EQ(g_frame.regs[0], 0x11111111u);
        EXPECT_EQ(g_frame.regs[1], 0x22222222u);
        EXPECT_EQ(g_frame.regs[2], 0x33333333u);
        EXPECT_EQ(g_frame.regs[3], 0x44444444u);
        EXPECT_EQ(TagWord(), 0xFFFF) << "no x87 or MMX state left behind";
    }
#endif
}

// The SSE forms run on a processor without SSE2, and no routine touches the x87 unit.
TEST_F(SwvpKernels, InstructionSetsOfTheKernelSymbols) {
#if !defined(__i386__)
    GTEST_SKIP() << "the 32-bit code is inspected in the i386 build; this is the x86-64 build";
#else
    const std::string library = std::string(ORX_MODULE_DIR) + "/libTavrune.so";
    // An x86 instruction has at most 15 bytes, so a width of 16 keeps each on one line of the
    // listing. Error output is dropped; a failed run shows as an empty listing, which the
    // assertion below catches.
    const std::string command = "objdump -d -M intel --insn-width=16 " + library + " 2>/dev/null";
    std::string listing;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            listing.append(chunk, n);
        pclose(pipe);
    }
    ASSERT_FALSE(listing.empty()) << "objdump of " << library;
    // The SSE2 forms are left out here and so are checked for x87 instructions only.
    const std::vector<std::string> sseOnly = {"SwvpKernelSinPoly", "SwvpKernelCosPoly", "SwvpKernelSin",
                                              "SwvpKernelCos",     "SwvpKernelExp2Sse", "SwvpKernelLog2Sse",
                                              "SwvpKernelPowSse",  "SwvpKernelLitPower"};
    for (const char* name : SWVP_KERNEL_NAMES) {
        SCOPED_TRACE(name);
        auto code = orx_test::ParseSymbol(listing, name);
        ASSERT_FALSE(code.empty());
        // Guards against a listing cut short, which would let the checks below pass on half a
        // routine. Besides a return, the last instruction may be a jump, a call or padding.
        EXPECT_TRUE(code.back().mnemonic == "ret" || code.back().mnemonic.find("j") == 0 ||
                    code.back().mnemonic == "nop" || code.back().mnemonic == "call")
            << "symbol listed to its end";
        for (const auto& ins : orx_test::X87Instructions(code))
            ADD_FAILURE() << "x87: " << ins.text;
        bool sse = false;
        for (const std::string& s : sseOnly)
            sse = sse || s == name;
        if (sse) {
            for (const auto& ins : orx_test::NonSseInstructions(code, true))
                ADD_FAILURE() << "not SSE: " << ins.text;
        }
    }
#endif
}

// The checker itself: what counts as SSE2 and what as plain SSE.
TEST(SwvpInstructionSets, ClassifierTable) {
    struct Row {
        std::vector<uint8_t> bytes;
        orx_test::InstructionClass expected;
    };
    using IC = orx_test::InstructionClass;
    // The rows sit on the borders between classes. Register names do not decide: cvtps2pi writes
    // an MMX register but is SSE, while paddq on MMX registers arrived with SSE2 and paddd is
    // plain MMX. A prefix can decide: 0F 5B with F3 in front is SSE2.
    const Row rows[] = {
        {{0x0F, 0x28, 0xC1}, IC::Sse},        // movaps xmm0,xmm1
        {{0x0F, 0x53, 0xC1}, IC::Sse},        // rcpps
        {{0x0F, 0xC6, 0xC1, 0x00}, IC::Sse},  // shufps
        {{0x0F, 0x2D, 0xC1}, IC::Sse},        // cvtps2pi mm0,xmm1
        {{0x0F, 0xC2, 0xC1, 0x01}, IC::Sse},  // cmpltps
        {{0x66, 0x0F, 0xEF, 0xC0}, IC::Sse2}, // pxor xmm0,xmm0
        {{0xF3, 0x0F, 0x7E, 0xC1}, IC::Sse2}, // movq xmm0,xmm1
        {{0xF3, 0x0F, 0xD6, 0xC1}, IC::Sse2}, // movq2dq xmm0,mm1
        {{0xF3, 0x0F, 0x5B, 0xC1}, IC::Sse2}, // cvttps2dq
        {{0x0F, 0xD4, 0xC1}, IC::Sse2},       // paddq mm0,mm1
        {{0x0F, 0xFB, 0xC1}, IC::Sse2},       // psubq mm0,mm1
        {{0x0F, 0xF4, 0xC1}, IC::Sse2},       // pmuludq mm0,mm1
        {{0x0F, 0xFE, 0xC1}, IC::Mmx},        // paddd mm0,mm1
        {{0x0F, 0x77}, IC::Mmx},              // emms
        {{0xD9, 0xE8}, IC::X87},              // fld1
        {{0xD9, 0x2D, 0, 0, 0, 0}, IC::X87},  // fldcw
        {{0x8B, 0xC8}, IC::Plain},            // mov ecx,eax
    };
    std::vector<std::vector<uint8_t>> pieces;
    for (const Row& r : rows)
        pieces.push_back(r.bytes);
    const auto listings = orx_test::DisassembleEach(pieces); // one objdump run for the table
    // Listings are matched to rows by position, so a missing one would shift every comparison
    // after it.
    ASSERT_EQ(listings.size(), pieces.size());
    for (size_t n = 0; n < pieces.size(); ++n) {
        const Row& r = rows[n];
        const auto& code = listings[n];
        // Each row must decode to a single instruction; bytes that split into two would leave the
        // second unclassified.
        ASSERT_EQ(code.size(), 1u);
        EXPECT_EQ(static_cast<int>(orx_test::Classify(code[0])), static_cast<int>(r.expected)) << code[0].text;
    }
}

} // namespace
