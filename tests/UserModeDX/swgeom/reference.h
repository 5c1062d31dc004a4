// Reference arithmetic for the math-routine tests: quad precision (__float128) and the units in the last
// place of float and double. No plain float or double arithmetic is used for references, since the i386
// build may evaluate it in extended precision.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace orx_test {

using quad = __float128;

inline quad QAbs(quad x) {
    return x < 0 ? -x : x;
}

// The spacing of the float (24-bit) or double (53-bit) grid at |x|, denormals included.
inline quad UlpAt(quad x, bool isFloat) {
    long double ax = fabsl(static_cast<long double>(x));
    int e = 0;
    frexpl(ax, &e);
    const int minExp = isFloat ? -125 : -1021;
    if (ax == 0.0L || e < minExp)
        e = minExp;
    return static_cast<quad>(ldexpl(1.0L, e - (isFloat ? 24 : 53)));
}

inline quad Pow2(int e) {
    return static_cast<quad>(ldexpl(1.0L, e));
}

// Inverse of a 4x4 matrix by Gauss-Jordan elimination with partial pivoting, in quad precision.
inline std::array<quad, 16> QuadInverse(const std::array<quad, 16>& m) {
    quad a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[4 * i + j];
            a[i][4 + j] = i == j ? 1 : 0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (QAbs(a[r][col]) > QAbs(a[pivot][col]))
                pivot = r;
        for (int j = 0; j < 8; ++j)
            std::swap(a[col][j], a[pivot][j]);
        quad p = a[col][col];
        for (int j = 0; j < 8; ++j)
            a[col][j] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            quad f = a[r][col];
            for (int j = 0; j < 8; ++j)
                a[r][j] -= f * a[col][j];
        }
    }
    std::array<quad, 16> inv{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            inv[4 * i + j] = a[i][4 + j];
    return inv;
}

// Random values of varied magnitude and sign, exactly representable in float when asked.
class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : gen_(seed) {}

    double Signed(bool asFloat) {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        std::uniform_int_distribution<int> exponent(-8, 8);
        double v = std::ldexp(mantissa(gen_), exponent(gen_));
        return asFloat ? static_cast<double>(static_cast<float>(v)) : v;
    }

    double Uniform(double lo, double hi, bool asFloat) {
        std::uniform_real_distribution<double> d(lo, hi);
        double v = d(gen_);
        return asFloat ? static_cast<double>(static_cast<float>(v)) : v;
    }

    bool Coin() { return std::uniform_int_distribution<int>(0, 1)(gen_) == 1; }

    uint32_t Word() { return static_cast<uint32_t>(gen_()); }

private:
    std::mt19937 gen_;
};

} // namespace orx_test
