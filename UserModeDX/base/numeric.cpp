// Float and bit primitives. The float forms compute in long double, the x87 format in both builds, and round
// to float on return, which is what the x87 code they stand for produces.
#include <bit>
#include <cmath>

#include "UserModeDX/base/helpers_services.h"

float FloatMin(float a, float b) {
    return a < b ? a : b;
}
float FloatMax(float a, float b) {
    return a < b ? b : a;
}

int32_t RoundLog2(int32_t x) {
    if (x <= 0)
        return 0;
    return static_cast<int32_t>(std::lround(std::log2(static_cast<double>(x))));
}

int32_t AbsInt(int32_t a) {
    uint32_t u = static_cast<uint32_t>(a);
    return static_cast<int32_t>(a < 0 ? 0u - u : u);
}

int64_t FloatToInt64Truncate(double x) {
    // 2^63: the first value a signed 64-bit integer cannot hold; -2^63 itself can.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(x) || x >= kTwoTo63 || x < -kTwoTo63)
        return INT64_MIN; // the processor's integer-indefinite value
    return static_cast<int64_t>(x);
}

float FloatAbs(float a) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(a) & 0x7FFFFFFFu);
}

float FloatSin(float a) {
    return static_cast<float>(sinl(static_cast<long double>(a)));
}
float FloatSqrt(float a) {
    return static_cast<float>(sqrtl(static_cast<long double>(a)));
}
float FloatLog2(float a) {
    return static_cast<float>(log2l(static_cast<long double>(a)));
}

// The exponential is the math table's x87 routine: one implementation serves every caller.
float FloatExp(float a) {
    return MathExpX87(a);
}

uint32_t LowestSetBit(uint32_t a) {
    return a ? static_cast<uint32_t>(std::countr_zero(a)) : 32;
}
uint32_t HighestSetBitIndex(uint32_t a) {
    return a ? 31 - static_cast<uint32_t>(std::countl_zero(a)) : 32;
}
uint32_t HighestSetBit(uint32_t a) {
    return 31 - static_cast<uint32_t>(std::countl_zero((a << 1) | 1u));
}
uint32_t LowestClearBit(uint32_t a) {
    return LowestSetBit(~a);
}
uint32_t ClearBit(uint32_t a, uint32_t n) {
    return a & ~(1u << (n & 31));
}
uint32_t SetBit(uint32_t a, uint32_t n) {
    return a | 1u << (n & 31);
}
uint32_t CountLeadingOnes(uint32_t limit, uint32_t mask) {
    uint32_t n = 0;
    while (n < limit && n < 32 && (mask & (1u << n)))
        ++n;
    return n;
}

uint16_t FloatToHalf(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    constexpr uint32_t kHalfBias = 15, kFloatBias = 127, kHalfTopExponent = 31;
    constexpr uint32_t kLowest = kFloatBias - kHalfBias; // the float exponent of half exponent 0
    const uint32_t sign = (bits >> 31) << 15;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t mantissa = (bits >> 13) & 0x3FF; // top 10 of 23 bits
    if (exponent < kLowest)
        return static_cast<uint16_t>(sign); // zero, denormals and values below the range
    if (exponent > kLowest + kHalfTopExponent)
        return static_cast<uint16_t>(sign | (kHalfTopExponent << 10) | 0x3FF);
    return static_cast<uint16_t>(sign | ((exponent - kLowest) << 10) | mantissa);
}

void EmptyRoutine0() {}
void EmptyRoutine1() {}
void EmptyRoutine2() {}
void EmptyRoutine3() {}
void EmptyRoutine4() {}
