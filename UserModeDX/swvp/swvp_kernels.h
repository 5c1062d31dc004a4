// The four-lane math routines that generated code and templates call. Convention: the argument in
// XMM0 (the exponent of pow and of the lit power in XMM1), the result in XMM0; only XMM1-XMM7, EAX, ECX
// and EDX change; each routine aligns its own stack. The SSE forms use no SSE2 instruction, and no
// routine uses the x87 unit, since generated code may hold MMX state when it calls one.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#if defined(__i386__)
#define SWVP_KERNEL __attribute__((force_align_arg_pointer, used))
#else
#define SWVP_KERNEL __attribute__((used))
#endif

extern "C" {
__m128 SwvpKernelSinPoly(__m128 x);
__m128 SwvpKernelCosPoly(__m128 x);
__m128 SwvpKernelSin(__m128 x);
__m128 SwvpKernelCos(__m128 x);
__m128 SwvpKernelExp2Sse(__m128 x);
__m128 SwvpKernelExp2Sse2(__m128 x);
__m128 SwvpKernelLog2Sse(__m128 x);
__m128 SwvpKernelLog2Sse2(__m128 x);
__m128 SwvpKernelPowSse(__m128 x, __m128 y);
__m128 SwvpKernelPowSse2(__m128 x, __m128 y);
__m128 SwvpKernelLitPower(__m128 x, __m128 y);
}

// The kernel symbols, for tools that inspect them.
inline constexpr const char* SWVP_KERNEL_NAMES[] = {"SwvpKernelSinPoly", "SwvpKernelCosPoly",  "SwvpKernelSin",
                                                    "SwvpKernelCos",     "SwvpKernelExp2Sse",  "SwvpKernelExp2Sse2",
                                                    "SwvpKernelLog2Sse", "SwvpKernelLog2Sse2", "SwvpKernelPowSse",
                                                    "SwvpKernelPowSse2", "SwvpKernelLitPower"};
