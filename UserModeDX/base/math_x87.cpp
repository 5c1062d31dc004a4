// Power and exponential on the x87. y = b·log2 a (or x·log2 e) is split into n = floor(y) and the fraction
// y - n in [0, 1), with the rounding field of the control word set to round down for the split; then
// 2^(y - n) = F2XM1 + 1 is scaled by 2^n. The caller's control word is restored before the result is
// rounded to float, and the x87 store ignores the SSE flush-to-zero mode, so small results come out as
// float denormals. No exception is unmasked: a NaN in gives a NaN out, and an infinity gives an infinity,
// a NaN or (for the exponential of minus infinity) 0.
#include <bit>

#include "UserModeDX/base/helpers_services.h"

namespace {

// Takes y on top of the stack, leaves 2^y rounded to float in *result and the stack as it found it.
// Written as one macro body so that the pow and exp forms share the sequence.
#define ORX_X87_EXP2_OF_ST0                                                                                            \
    "fnstcw %[saved]\n\t"                                                                                              \
    "movzwl %[saved], %%eax\n\t"                                                                                       \
    "andl $0xF3FF, %%eax\n\t"                                                                                          \
    "orl $0x0400, %%eax\n\t" /* rounding field 01: toward minus infinity */                                            \
    "movw %%ax, %[down]\n\t"                                                                                           \
    "fldcw %[down]\n\t"                                                                                                \
    "fld %%st(0)\n\t"        /* y, y */                                                                                \
    "frndint\n\t"            /* n, y */                                                                                \
    "fxch %%st(1)\n\t"       /* y, n */                                                                                \
    "fsub %%st(1), %%st\n\t" /* y - n, n */                                                                            \
    "f2xm1\n\t"              /* 2^(y-n) - 1, n */                                                                      \
    "fld1\n\t"                                                                                                         \
    "faddp\n\t"        /* 2^(y-n), n */                                                                                \
    "fscale\n\t"       /* 2^y, n */                                                                                    \
    "fstp %%st(1)\n\t" /* 2^y */                                                                                       \
    "fldcw %[saved]\n\t"                                                                                               \
    "fstps %[result]\n\t"

} // namespace

float MathPowX87(float a, float b) {
    float result;
    uint16_t saved;
    uint16_t down;
    __asm__ volatile("flds %[b]\n\t"
                     "flds %[a]\n\t"
                     "fyl2x\n\t" // b·log2 a
                     ORX_X87_EXP2_OF_ST0
                     : [result] "=m"(result), [saved] "=m"(saved), [down] "=m"(down)
                     : [a] "m"(a), [b] "m"(b)
                     : "eax", "st", "st(1)", "st(2)", "cc");
    return result;
}

float MathExpX87(float x) {
    // At the infinities y - n is undefined (the sequence would give a NaN); their limits are exact.
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits == 0x7F800000u)
        return x;
    if (bits == 0xFF800000u)
        return 0.0f;
    float result;
    uint16_t saved;
    uint16_t down;
    __asm__ volatile("fldl2e\n\t"
                     "fmuls %[x]\n\t" // x·log2 e
                     ORX_X87_EXP2_OF_ST0
                     : [result] "=m"(result), [saved] "=m"(saved), [down] "=m"(down)
                     : [x] "m"(x)
                     : "eax", "st", "st(1)", "st(2)", "cc");
    return result;
}

#undef ORX_X87_EXP2_OF_ST0

float MathPowNone(float, float) {
    return 0.0f;
}
float MathExpNone(float) {
    return 0.0f;
}
