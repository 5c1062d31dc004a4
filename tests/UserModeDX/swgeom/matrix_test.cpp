// Products, inverses, transposes, transforms and normalisation of the math table: exact cases, the
// row-vector convention, bounds on random inputs against quad precision, and bad input.
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "math_fixture.h"
#include "reference.h"

namespace orx_test {
namespace {

using Mat = std::array<double, 16>; // operands and results, widened exactly from their real types

// ---- products

struct ProductCase {
    const char* name;
    // True when the routine stores element [i][j] at [j][i]. `MatrixAt` undoes this, so the tests
    // can always index the mathematical product.
    bool transposed;
    // Chooses whether the error bound uses the spacing of float or of double values.
    bool floatResult;
    // The operand flags make the random inputs representable in the operand's real type, so
    // narrowing them in `RunProduct` loses nothing.
    bool floatA;
    bool floatB;
    void (*run)(double* out, const double* a, const double* b, uint32_t mxcsr);
};

// The routine is a template argument, so routines with different element types all fit the one
// function pointer type in `ProductCase`. Operands are narrowed from double and the result is
// widened back, which is exact.
template <typename TR, typename TA, typename TB, void (*F)(TR*, const TA*, const TB*)>
void RunProduct(double* out, const double* a, const double* b, uint32_t mxcsr = kDefaultMxcsr) {
    TA ta[16];
    TB tb[16];
    TR tr[16];
    for (int k = 0; k < 16; ++k) {
        ta[k] = static_cast<TA>(a[k]);
        tb[k] = static_cast<TB>(b[k]);
    }
    // Only the routine runs in the given mode; the conversions around it are the test's own.
    SetMxcsr(mxcsr);
    F(tr, ta, tb);
    // The sticky exception flags are masked out of the comparison, because ordinary inexact
    // arithmetic may set them.
    EXPECT_EQ(MxcsrControl(), mxcsr) << "the routine changed the SSE modes";
    SetMxcsr(kDefaultMxcsr);
    for (int k = 0; k < 16; ++k)
        out[k] = static_cast<double>(tr[k]);
}

// The letters give the element types of the result, A and B in that order, so FDD is a float
// result from two double operands. The flags repeat by hand what the template arguments say and
// must agree with them, since `MatrixAt` and the error bounds go by the flags.
const ProductCase kProducts[] = {
    {"MultiplyFFF", false, true, true, true, RunProduct<float, float, float, MathMultiplyFFF>},
    {"MultiplyDDD", false, false, false, false, RunProduct<double, double, double, MathMultiplyDDD>},
    {"MultiplyFDD", false, true, false, false, RunProduct<float, double, double, MathMultiplyFDD>},
    {"MultiplyDFF", false, false, true, true, RunProduct<double, float, float, MathMultiplyDFFImpl>},
    {"MultiplyDFD", false, false, true, false, RunProduct<double, float, double, MathMultiplyDFDImpl>},
    {"MultiplyFFD", false, true, true, false, RunProduct<float, float, double, MathMultiplyFFD>},
    {"MultiplyFFFT", true, true, true, true, RunProduct<float, float, float, MathMultiplyFFFT>},
    {"MultiplyDDDT", true, false, false, false, RunProduct<double, double, double, MathMultiplyDDDT>},
    {"MultiplyFDDT", true, true, false, false, RunProduct<float, double, double, MathMultiplyFDDT>},
    {"MultiplyDFFT", true, false, true, true, RunProduct<double, float, float, MathMultiplyDFFT>},
    {"MultiplyDFDT", true, false, true, false, RunProduct<double, float, double, MathMultiplyDFDT>},
    {"MultiplyFFDT", true, true, true, false, RunProduct<float, float, double, MathMultiplyFFDTImpl>},
};

// Element [i][j] of the product as the routine stores it.
double MatrixAt(const ProductCase& c, const Mat& r, int i, int j) {
    // For example, element [1][2] is read from r[6] in the plain forms and from r[9] in the
    // transposed ones.
    return c.transposed ? r[4 * j + i] : r[4 * i + j];
}

TEST_F(MathTest, ProductsKeepTheCancellingTermOfAnExtendedSum) {
    // Row 1 of A is (1, 2^-60, -1, 0) and column 2 of B is all ones: summed in float or double the small
    // term is lost, in extended precision it is exactly the result.
    const double tiny = std::ldexp(1.0, -60);
    Mat a{}, b{};
    for (int k = 0; k < 16; ++k) {
        a[k] = k % 3 + 1;
        b[k] = (k * 7) % 5 - 2;
    }
    // The sum is 1 + 2^-60 - 1 + 0. Holding 1 + 2^-60 takes 61 significant bits, which fits the 64
    // of the extended format but not the 53 of a double.
    a[4] = 1.0;
    a[5] = tiny;
    a[6] = -1.0;
    a[7] = 0.0;
    for (int k = 0; k < 4; ++k)
        b[4 * k + 2] = 1.0;
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.name);
        Mat r{};
        c.run(r.data(), a.data(), b.data(), kDefaultMxcsr);
        // 2^-60 is a power of two within the float range, so the same exact bits are expected for
        // float and double results.
        EXPECT_EQ(Bits(MatrixAt(c, r, 1, 2)), Bits(tiny));
    }
}

TEST_F(MathTest, ProductsUseRowVectorsAndStoreTransposedWhereNamed) {
    // A non-symmetric integer pair: A x B and B x A differ, and so do A x B and its transpose.
    Mat a{}, b{};
    // With these values element [0][1] is 1*2 + 2*2 + 3*2 + 4*2 = 20, while [1][0] is 5*(-3) + 6*4
    // + 7*4 + 8*4 = 69. Storing the result the wrong way round therefore shows. All sums are small
    // integers, exact even in float.
    for (int k = 0; k < 16; ++k) {
        a[k] = k + 1;
        b[k] = (k * 5) % 7 - 3 + (k / 4);
    }
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.name);
        Mat r{};
        c.run(r.data(), a.data(), b.data(), kDefaultMxcsr);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                int64_t sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += static_cast<int64_t>(a[4 * i + k]) * static_cast<int64_t>(b[4 * k + j]);
                EXPECT_EQ(MatrixAt(c, r, i, j), static_cast<double>(sum)) << "[" << i << "][" << j << "]";
            }
    }
}

TEST_F(MathTest, ProductsOfRandomMatricesStayWithinHalfAnUlpPlusTheSummationBound) {
    // A fixed starting value makes a failing trial repeatable. The generator is shared by all
    // cases, so adding or reordering cases changes the matrices the later ones see.
    RandomValues rnd(20261212);
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.name);
        for (int trial = 0; trial < 200; ++trial) {
            Mat a{}, b{};
            for (int k = 0; k < 16; ++k) {
                a[k] = rnd.Signed(c.floatA);
                b[k] = rnd.Signed(c.floatB);
            }
            Mat r{};
            c.run(r.data(), a.data(), b.data(), kDefaultMxcsr);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    quad exact = 0;
                    quad magnitude = 0;
                    for (int k = 0; k < 4; ++k) {
                        quad term = static_cast<quad>(a[4 * i + k]) * static_cast<quad>(b[4 * k + j]);
                        exact += term;
                        // Rounding errors in the sum grow with the size of the terms, not with the
                        // result, which can cancel to almost nothing. The bound therefore needs
                        // the sum of absolute terms.
                        magnitude += QAbs(term);
                    }
                    quad got = static_cast<quad>(MatrixAt(c, r, i, j));
                    // Uses the larger of the two values, so that a result rounded across a power
                    // of two is measured with the wider spacing.
                    quad scale = QAbs(exact) > QAbs(got) ? exact : got;
                    // Half an ulp covers the final store. One extended-precision rounding errs by
                    // at most 2^-64 relative, so 2^-61 leaves room for eight, and an element needs
                    // four products and three additions.
                    quad bound = UlpAt(scale, c.floatResult) / 2 + Pow2(-61) * magnitude;
                    ASSERT_LE(QAbs(got - exact), bound) << "trial " << trial << " [" << i << "][" << j << "]";
                }
        }
    }
}

TEST_F(MathTest, ProductsIgnoreTheSseFlushToZeroMode) {
    // A float denormal operand and a denormal float result survive with flush-to-zero set in MXCSR.
    const double denormal = std::ldexp(1.0, -140);
    Mat a{}, b{};
    // Steps of 5 visit the diagonal elements 0, 5, 10 and 15.
    for (int k = 0; k < 16; k += 5) {
        a[k] = 1.0;
        b[k] = 1.0;
    }
    // 2^-140 lies below the smallest normal float, 2^-126, yet is a multiple of 2^-149 and so
    // exact as a float denormal. An SSE operation producing it as a float in this mode would
    // return 0.
    a[0] = denormal;
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.name);
        Mat r{};
        c.run(r.data(), a.data(), b.data(), kFlushMxcsr);
        EXPECT_EQ(MatrixAt(c, r, 0, 0), denormal);
        EXPECT_EQ(MatrixAt(c, r, 1, 1), 1.0);
    }
}

TEST_F(MathTest, NonFiniteElementsGiveNonFiniteResultsWithoutATrap) {
    Mat a{}, b{};
    for (int k = 0; k < 16; ++k) {
        a[k] = k + 1;
        // B runs from 16 down to 1 and has no zero, so the infinity in row 2 reaches each column
        // as an infinity or a NaN.
        b[k] = 16 - k;
    }
    a[1] = std::numeric_limits<double>::quiet_NaN(); // row 0
    a[9] = std::numeric_limits<double>::infinity();  // row 2
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.name);
        Mat r{};
        c.run(r.data(), a.data(), b.data(), kDefaultMxcsr);
        for (int j = 0; j < 4; ++j) {
            EXPECT_TRUE(std::isnan(MatrixAt(c, r, 0, j)));
            EXPECT_FALSE(std::isfinite(MatrixAt(c, r, 2, j)));
            // Rows 1 and 3 of A hold only finite values, so a non-finite result here would mean
            // that rows were mixed up.
            EXPECT_TRUE(std::isfinite(MatrixAt(c, r, 1, j)));
            EXPECT_TRUE(std::isfinite(MatrixAt(c, r, 3, j)));
        }
    }
    EXPECT_EQ(ReadX87ControlWord(), kDefaultX87ControlWord);
    EXPECT_EQ(MxcsrControl(), kDefaultMxcsr);
}

// ---- inverses

struct InverseKind {
    const char* name;
    bool floatResult;
    bool floatSource;
    // Must be true only where both types match. `RunInverse` quietly uses a separate result for
    // mixed types, so a wrong flag would label an ordinary run as in place.
    bool inPlace; // the types agree, so the result may be the source
    void (*run)(double* out, const double* m, bool inPlace);
};

template <typename TR, typename TM, void (*F)(TR*, const TM*)>
void RunInverse(double* out, const double* m, bool inPlace) {
    TM tm[16];
    for (int k = 0; k < 16; ++k)
        tm[k] = static_cast<TM>(m[k]);
    // This has to be decided at compile time: with different types the call F(tm, tm) would not
    // compile.
    if constexpr (std::is_same_v<TR, TM>) {
        if (inPlace) {
            // Result and source are the same array here, so a routine that stores an element
            // before it has finished reading the source gives wrong values.
            F(tm, tm);
            for (int k = 0; k < 16; ++k)
                out[k] = static_cast<double>(tm[k]);
            return;
        }
    }
    TR tr[16];
    F(tr, tm);
    for (int k = 0; k < 16; ++k)
        out[k] = static_cast<double>(tr[k]);
}

const InverseKind kInverses[] = {
    {"InvertDD", false, false, true, RunInverse<double, double, MathInvertDDImpl>},
    {"InvertFD", true, false, false, RunInverse<float, double, MathInvertFDImpl>},
    {"InvertFF", true, true, true, RunInverse<float, float, MathInvertFF>},
};

Mat Identity() {
    Mat m{};
    for (int k = 0; k < 16; k += 5)
        m[k] = 1.0;
    return m;
}

Mat Diagonal(double a, double b, double c, double d) {
    Mat m{};
    m[0] = a;
    m[5] = b;
    m[10] = c;
    m[15] = d;
    return m;
}

struct InverseCase {
    std::string name;
    Mat m;
    // For a singular matrix this is the identity, which is what the inverse routines store when
    // there is no inverse.
    Mat expected;
    // The entries must match `InverseKind::name` exactly. A misspelt name would skip the case
    // without any failure.
    std::vector<std::string> kinds; // empty: every kind
};

std::vector<InverseCase> InverseCases() {
    Mat zeroRow{}, zeroColumn{}, allEqual{}, permutation{}, permutationT{};
    for (int k = 0; k < 16; ++k) {
        // Row 2 is zero in the first matrix and column 1 in the second, so both determinants are
        // exactly zero and no rounding can hide it.
        zeroRow[k] = k / 4 == 2 ? 0 : k % 7 + 1;
        zeroColumn[k] = k % 4 == 1 ? 0 : k % 5 + 2;
        allEqual[k] = 3.0;
    }
    // Rows 0..3 pick columns 2, 0, 3, 1.
    const int pick[4] = {2, 0, 3, 1};
    // The inverse of a permutation matrix is its transpose. Row 0 picks column 2, so the matrix
    // has a 1 at index 2 and its inverse has one at index 8.
    for (int i = 0; i < 4; ++i) {
        permutation[4 * i + pick[i]] = 1.0;
        permutationT[4 * pick[i] + i] = 1.0;
    }
    // Four factors of 2^-300 give a determinant of 2^-1200, below the smallest double denormal
    // 2^-1074 but well inside the extended range. A float cannot hold 2^-300 itself, so this case
    // is limited to InvertDD.
    const double p300 = std::ldexp(1.0, 300), m300 = std::ldexp(1.0, -300);
    // Here the determinant is 2^-160, below the smallest float denormal 2^-149, while the elements
    // 2^-40 and 2^40 fit in a float. Computing the determinant in float would make the matrix look
    // singular.
    const double p40 = std::ldexp(1.0, 40), m40 = std::ldexp(1.0, -40);
    return {
        {"zero row", zeroRow, Identity(), {}},
        {"zero column", zeroColumn, Identity(), {}},
        {"all elements equal", allEqual, Identity(), {}},
        {"diagonal powers of two", Diagonal(2, 0.25, -8, 0.5), Diagonal(0.5, 4, -0.125, 2), {}},
        {"permutation", permutation, permutationT, {}},
        {"determinant only in the extended range",
         Diagonal(m300, m300, m300, m300),
         Diagonal(p300, p300, p300, p300),
         {"InvertDD"}},
        {"float determinant would underflow",
         Diagonal(m40, m40, m40, m40),
         Diagonal(p40, p40, p40, p40),
         {"InvertFF", "InvertFD"}},
    };
}

TEST_F(MathTest, InversesOfExactCases) {
    for (const InverseCase& c : InverseCases())
        for (const InverseKind& k : kInverses) {
            if (!c.kinds.empty() && std::find(c.kinds.begin(), c.kinds.end(), k.name) == c.kinds.end())
                continue;
            for (bool inPlace : {false, true}) {
                // Mixed-type kinds have only the separate-result form, so the second pass is
                // skipped for them.
                if (inPlace && !k.inPlace)
                    continue;
                SCOPED_TRACE(c.name + " " + k.name + (inPlace ? " in place" : ""));
                Mat r{};
                k.run(r.data(), c.m.data(), inPlace);
                // Exact values; the sign of a zero element is not part of the result.
                for (int e = 0; e < 16; ++e)
                    EXPECT_EQ(r[e], c.expected[e]) << "element " << e;
            }
        }
}

TEST_F(MathTest, InversesOfRandomDiagonallyDominantMatricesStayWithinTheBound) {
    RandomValues rnd(4242);
    for (const InverseKind& k : kInverses)
        for (bool inPlace : {false, true}) {
            if (inPlace && !k.inPlace)
                continue;
            SCOPED_TRACE(std::string(k.name) + (inPlace ? " in place" : ""));
            for (int trial = 0; trial < 200; ++trial) {
                Mat m{};
                std::array<quad, 16> q{};
                for (int e = 0; e < 16; ++e) {
                    bool diagonal = e % 5 == 0;
                    // Each diagonal element has magnitude 4 or more, while the other three in its
                    // row add up to at most 3. Such a matrix is strictly diagonally dominant and
                    // so always invertible, and no trial can fall into the singular case.
                    m[e] = diagonal ? rnd.Uniform(4.0, 5.0, k.floatSource) * (rnd.Coin() ? 1 : -1)
                                    : rnd.Uniform(-1.0, 1.0, k.floatSource);
                    q[e] = static_cast<quad>(m[e]);
                }
                std::array<quad, 16> exact = QuadInverse(q);
                // The error is measured against the largest element of the exact inverse. Small
                // elements come out of cancelling terms and need not be accurate relative to their
                // own size.
                quad largest = 0;
                for (quad v : exact)
                    largest = QAbs(v) > largest ? QAbs(v) : largest;
                Mat r{};
                k.run(r.data(), m.data(), inPlace);
                quad worst = 0;
                for (int e = 0; e < 16; ++e) {
                    quad err = QAbs(static_cast<quad>(r[e]) - exact[e]);
                    worst = err > worst ? err : worst;
                }
                // One rounding is at most 2^-24 relative for float and 2^-53 for double, so the
                // limits equal four and eight such roundings of the largest element.
                ASSERT_LE(worst, largest * Pow2(k.floatResult ? -22 : -50)) << "trial " << trial;
            }
        }
}

TEST_F(MathTest, InverseOfANaNMatrixIsNaN) {
    for (const InverseKind& k : kInverses) {
        SCOPED_TRACE(k.name);
        Mat m = Identity();
        // A single NaN at [1][2] has to spread to all sixteen elements. Returning the identity, as
        // for a singular matrix, would hide the bad input.
        m[6] = std::numeric_limits<double>::quiet_NaN();
        Mat r{};
        k.run(r.data(), m.data(), false);
        for (int e = 0; e < 16; ++e)
            EXPECT_TRUE(std::isnan(r[e])) << e;
    }
}

// ---- transposes

TEST_F(MathTest, TransposeKeepsEveryBitPatternInBothForms) {
    RandomValues rnd(99);
    uint32_t patterns[16];
    for (uint32_t& p : patterns)
        p = rnd.Word();
    patterns[1] = 0x80000000u;  // -0.0
    // Loading this pattern as a float on the x87 stack would quieten it to 0x7FC00001. The check
    // therefore holds only if elements are moved as plain bits.
    patterns[6] = 0x7F800001u;  // signalling NaN
    patterns[11] = 0xFFC12345u; // quiet NaN with a payload
    patterns[12] = 0x00000001u; // smallest denormal
    float m[16];
    // The patterns are copied as bytes, so the test does not alter them by a floating-point load
    // of its own.
    std::memcpy(m, patterns, sizeof(m));
    for (auto [name, fn] :
         {std::pair<const char*, PFN_MATH_TRANSPOSE>{"loop", MathTransposeLoop}, {"unrolled", MathTransposeUnrolled}}) {
        SCOPED_TRACE(name);
        SetMxcsr(kFlushMxcsr);
        float r[16];
        fn(r, m);
        SetMxcsr(kDefaultMxcsr);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(Bits(r[4 * i + j]), patterns[4 * j + i]) << "[" << i << "][" << j << "]";
    }
}

TEST_F(MathTest, ConvertTransposeRoundsEachElementOnceInBothForms) {
    struct Element {
        const char* name;
        double in;
        uint32_t out;
    };
    // 1 + 2^-24 lies halfway between 1 and the next float, 1 + 2^-23, and goes to the even
    // neighbour 1. Adding 2^-50 puts it above the middle, so it must go up; losing that small part
    // first would give 1 again. 3 * 2^-145 is 48 steps of 2^-149, which is the pattern 0x30.
    const Element elements[] = {
        {"tie to even", 1.0 + std::ldexp(1.0, -24), Bits(1.0f)},
        {"above the tie", 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -50), Bits(1.0f) + 1},
        {"beyond the float range", 1e39, Bits(std::numeric_limits<float>::infinity())},
        {"below minus the float range", -1e39, Bits(-std::numeric_limits<float>::infinity())},
        {"float denormal", std::ldexp(3.0, -145), 0x00000030u},
        {"minus zero", -0.0, 0x80000000u},
        {"exact", -2.5, Bits(-2.5f)},
    };
    double m[16];
    for (int k = 0; k < 16; ++k)
        m[k] = k + 0.5;
    // Source index for each entry of `elements`, in the same order. Indices 10 and 11 must stay
    // free, as they are checked separately below.
    const int slots[] = {1, 4, 7, 9, 13, 14, 0};
    static_assert(std::size(slots) == std::size(elements));
    for (size_t e = 0; e < std::size(elements); ++e)
        m[slots[e]] = elements[e].in;
    // Index 10 is on the diagonal, so it stays at [2][2]. Only being a NaN is checked, not its
    // payload.
    m[10] = std::numeric_limits<double>::quiet_NaN();
    for (auto [name, fn] : {std::pair<const char*, PFN_MATH_CONVERT_TRANSPOSE>{"loop", MathConvertTransposeLoop},
                            {"unrolled", MathConvertTransposeUnrolled}}) {
        SCOPED_TRACE(name);
        SetMxcsr(kFlushMxcsr); // the denormal must survive regardless
        float r[16];
        fn(r, m);
        SetMxcsr(kDefaultMxcsr);
        for (size_t e = 0; e < std::size(elements); ++e) {
            int s = slots[e];
            // Source index s is row s / 4, column s % 4, and the result swaps them. For example, 7
            // is [1][3] and lands at [3][1], index 13.
            EXPECT_EQ(Bits(r[4 * (s % 4) + s / 4]), elements[e].out) << elements[e].name;
        }
        EXPECT_TRUE(std::isnan(r[4 * 2 + 2]));
        EXPECT_EQ(r[4 * 3 + 2], 11.5f); // m[11] = [2][3] lands at [3][2]
    }
}

// ---- transforms and normalisation

struct TransformCase {
    const char* name;
    void (*fn)(float*, const float*, const float*);
    int width; // elements written
    // Computes element j in integers, apart from the routine under test, so the expected value has
    // no rounding.
    int (*expect)(const int* v, const int* m, int j);
};

TEST_F(MathTest, TransformsOfANonSymmetricMatrix) {
    int mi[16], vi[4] = {2, -3, 5, 7};
    // For j = 1 the four formulas give 15 for the point, 10 for the normal, 45 for vec4 and 62 for
    // the transposed form, so swapping any two routines is noticed.
    for (int k = 0; k < 16; ++k)
        mi[k] = (k * 3) % 11 - 4 + k / 4;
    const TransformCase cases[] = {
        {"point", MathTransformPointImpl, 3,
         [](const int* v, const int* m, int j) { return v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + m[12 + j]; }},
        {"normal", MathTransformNormalImpl, 3,
         [](const int* v, const int* m, int j) { return v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j]; }},
        {"vec4", MathTransformVec4, 4,
         [](const int* v, const int* m, int j) {
             return v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + v[3] * m[12 + j];
         }},
        {"vec4 by the transpose", MathTransformVec4T, 4,
         [](const int* v, const int* m, int j) {
             return v[0] * m[4 * j] + v[1] * m[4 * j + 1] + v[2] * m[4 * j + 2] + v[3] * m[4 * j + 3];
         }},
    };
    float m[16], v[4];
    for (int k = 0; k < 16; ++k)
        m[k] = static_cast<float>(mi[k]);
    for (int k = 0; k < 4; ++k)
        v[k] = static_cast<float>(vi[k]);
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One element longer than the widest result. The elements past `width` must keep -99,
        // which catches a three-element transform that also writes a fourth.
        float r[5] = {-99.0f, -99.0f, -99.0f, -99.0f, -99.0f};
        c.fn(r, v, m);
        for (int j = 0; j < c.width; ++j)
            EXPECT_EQ(r[j], static_cast<float>(c.expect(vi, mi, j))) << j;
        for (int j = c.width; j < 5; ++j)
            EXPECT_EQ(r[j], -99.0f) << "written past the result at " << j;
    }
}

TEST_F(MathTest, TransformsOfRandomInputsStayWithinTheBound) {
    struct Form {
        const char* name;
        void (*fn)(float*, const float*, const float*);
        int inputs;     // vector elements used
        bool translate; // row 3 added
        bool transposed;
    };
    const Form forms[] = {
        {"point", MathTransformPointImpl, 3, true, false},
        {"normal", MathTransformNormalImpl, 3, false, false},
        {"vec4", MathTransformVec4, 4, false, false},
        {"vec4 by the transpose", MathTransformVec4T, 4, false, true},
    };
    RandomValues rnd(7);
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        for (int trial = 0; trial < 300; ++trial) {
            float m[16], v[4];
            for (float& x : m)
                x = static_cast<float>(rnd.Signed(true));
            for (float& x : v)
                x = static_cast<float>(rnd.Signed(true));
            float r[4];
            f.fn(r, v, m);
            // Point and normal forms use and write three elements, the vec4 forms four.
            const int width = f.translate || f.inputs == 3 ? 3 : 4;
            for (int j = 0; j < width; ++j) {
                quad exact = 0, magnitude = 0;
                for (int i = 0; i < f.inputs; ++i) {
                    // Element j takes column j of the matrix in the plain forms and row j in the
                    // transposed form.
                    quad term = static_cast<quad>(v[i]) * static_cast<quad>(f.transposed ? m[4 * j + i] : m[4 * i + j]);
                    exact += term;
                    magnitude += QAbs(term);
                }
                if (f.translate) {
                    // The translation acts as a fourth term with a vector element of 1, so it
                    // counts towards the magnitude as well.
                    exact += static_cast<quad>(m[12 + j]);
                    magnitude += QAbs(static_cast<quad>(m[12 + j]));
                }
                quad got = static_cast<quad>(r[j]);
                quad bound = UlpAt(QAbs(exact) > QAbs(got) ? exact : got, true) / 2 + Pow2(-61) * magnitude;
                ASSERT_LE(QAbs(got - exact), bound) << "trial " << trial << " element " << j;
            }
        }
    }
}

TEST_F(MathTest, NormaliseCases) {
    struct Case {
        const char* name;
        float in[3];
        float out[3];
    };
    const Case cases[] = {
        {"zero stays zero", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {"signed zeros become zeros", {-0.0f, 0.0f, -0.0f}, {0.0f, 0.0f, 0.0f}},
        {"3, 0, 4", {3.0f, 0.0f, 4.0f}, {0.6f, 0.0f, 0.8f}},
        {"already unit", {0.0f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth element is a guard: the vector has three components and 123 must still be
        // there afterwards.
        float v[4] = {c.in[0], c.in[1], c.in[2], 123.0f};
        MathNormalizeImpl(v);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(Bits(v[k]), Bits(c.out[k])) << k;
        EXPECT_EQ(v[3], 123.0f);
    }
    // One NaN makes the length NaN, so the two finite components must become NaN too and not be
    // treated as a zero vector.
    float nan[3] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
    MathNormalizeImpl(nan);
    for (float x : nan)
        EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(ReadX87ControlWord(), kDefaultX87ControlWord);
    EXPECT_EQ(MxcsrControl(), kDefaultMxcsr);
}

TEST_F(MathTest, NormalisedRandomVectorsHaveUnitLength) {
    RandomValues rnd(31337);
    // Squared length is tested against squared limits, which avoids a quad square root. The length
    // itself may differ from 1 by 2^-22, twice the float spacing just above 1.
    const quad lo = (1 - Pow2(-22)) * (1 - Pow2(-22));
    const quad hi = (1 + Pow2(-22)) * (1 + Pow2(-22));
    for (int trial = 0; trial < 1000; ++trial) {
        float v[3];
        for (float& x : v)
            x = static_cast<float>(rnd.Signed(true));
        MathNormalizeImpl(v);
        quad len2 = 0;
        for (float x : v)
            len2 += static_cast<quad>(x) * static_cast<quad>(x);
        ASSERT_GE(len2, lo) << trial;
        ASSERT_LE(len2, hi) << trial;
    }
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// A result that overlaps an operand would be written while the operand is still being read: a caller fault
// that debug builds stop at.
using MathDeathTest = MathTest;

TEST_F(MathDeathTest, OverlappingResultAndOperandAreRefusedInDebugBuilds) {
    // The threadsafe style runs the test binary again for each death check rather than continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In builds with NDEBUG the statements below simply execute, so each overlapping range must
    // still fit its array. The furthest reach is m + 4 with 16 elements, which ends exactly at 20.
    float m[20] = {};
    double d[16] = {};
    EXPECT_DEBUG_DEATH(MathMultiplyFFF(m, m, m + 4), "");
    EXPECT_DEBUG_DEATH(MathMultiplyDFDT(d, m, d), "");
    EXPECT_DEBUG_DEATH(MathTransposeUnrolled(m + 2, m), "");
    // The three result elements cover indices 14 to 16 and meet the end of the matrix at 14 and
    // 15.
    EXPECT_DEBUG_DEATH(MathTransformPointImpl(m + 14, m, m), "");
}

} // namespace
} // namespace orx_test
