// The matrix, transform and viewport families through the family harness, and their edge cases: singular
// and regular inverses, products written over an operand, the zero-w viewport lane, the zero normal and the
// scalar power and exponential.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/swgeom/soa_matrix.h"
#include "tests/UserModeDX/swgeom/soa_family_harness.h"

namespace orx_test {
namespace {

using ld = long double;

// Reference transform from the table's formula: lane i with matrix(i); out index 4 j + i.
template <typename MatrixOfLane>
void ReferenceTransform(const float* in, Expected* out, MatrixOfLane matrix, int nIn, bool translate, bool transposed,
                        int nOut) {
    // The inputs are one vector per component, so component r of lane i is in[4 * r + i]: the
    // second component of lane 2 is in[6]. Results are stored the same way, which lets them be
    // compared directly with the vectors a member leaves at 80.
    for (int i = 0; i < 4; ++i) {
        // A shared matrix gives the same pointer for each lane, while a per-lane set gives a
        // different one.
        const float* m = matrix(i);
        for (int j = 0; j < nOut; ++j) {
            ld sum = 0, mag = 0;
            for (int r = 0; r < nIn; ++r) {
                // Widening before the multiplication keeps the product exact, since two 24-bit
                // significands need at most 48 bits. The plain form takes the vector times column
                // j, and the transposed form takes it times row j.
                const ld term = static_cast<ld>(in[4 * r + i]) * (transposed ? m[4 * j + r] : m[4 * r + j]);
                sum += term;
                mag += fabsl(term);
            }
            // The vector is treated as having a fourth component of 1, so row 3 is added without a
            // multiplication. Its absolute value also goes into the magnitude because the addition
            // can cancel against the sum.
            if (translate) {
                sum += m[12 + j];
                mag += fabsl(static_cast<ld>(m[12 + j]));
            }
            // The magnitude makes Agrees scale its bound by the size of the terms. Terms of 1000
            // and -999.99 leave about 0.01, and an ulp of that would be far too strict for
            // rounding done near 1000.
            out[4 * j + i] = {sum, mag};
        }
    }
}

// Rows of the transforms: vectors at 0, 4, 8 (and 12), the matrix or set after them, outputs at 80.
FamilyRow TransformRow(const char* family, FamilyMember sse, FamilyMember x87, int nIn, bool translate, bool transposed,
                       bool perLane, int nOut) {
    // Three input vectors put the matrix at 12 and four put it at 16. The row then has 28 or 32
    // inputs with one matrix, or 76 with a set of four. The inFloats given to BlockMember must
    // match, because it copies that many floats from a vector sized by the row.
    const int matrixAt = 4 * nIn;
    FamilyRow row{family, matrixAt + (perLane ? 64 : 16), 4 * nOut, {sse, x87}, nullptr, Agreement::Rounding, 4};
    // The outer lambda captures by value because the row outlives this call. The inner ones may
    // capture by reference, as ReferenceTransform uses them before it returns.
    row.reference = [=](const float* in, Expected* out) {
        // Lane i takes the matrix at matrixAt + 16 * i, so after three vectors the four matrices
        // start at 12, 28, 44 and 60.
        if (perLane)
            ReferenceTransform(
                in, out, [&](int i) { return in + matrixAt + 16 * i; }, nIn, translate, transposed, nOut);
        else
            ReferenceTransform(
                in, out, [&](int) { return in + matrixAt; }, nIn, translate, transposed, nOut);
    };
    // With a set, the inputs end at 75, so results starting at 80 never overlap the arguments.
    return row;
}

// Expands to an expression on a variable named b, so it works only inside the lambdas that take an
// ArgBlock called b. Offset 12 is 48 bytes into the block and so keeps its 16-byte alignment.
#define SET(at) reinterpret_cast<const SOA_MATRIX_SET*>(b.f + (at))

// Builds the table afresh on each call. The position of a row decides its seed in the tests below,
// so inserting a row in the middle changes the random inputs of the rows after it.
std::vector<FamilyRow> MatrixRows() {
    std::vector<FamilyRow> rows;
    // ---- matrix arithmetic: A at 0, B at 16 (C at 32, D at 48), the result at 64
    rows.push_back({"Mat4Add",
                    32,
                    16,
                    {BlockMember("Mat4AddSse", 32, 64, 16, [](ArgBlock& b) { Mat4AddSse(b.f + 64, b.f, b.f + 16); }),
                     BlockMember("Mat4AddX87", 32, 64, 16, [](ArgBlock& b) { Mat4AddX87(b.f + 64, b.f, b.f + 16); })},
                    [](const float* in, Expected* out) {
                        // A magnitude of 0 selects the strict bound, one ulp of the result itself,
                        // which suits a single rounded addition.
                        for (int e = 0; e < 16; ++e)
                            out[e] = {static_cast<ld>(in[e]) + in[16 + e], 0};
                    },
                    Agreement::Rounding});
    // Only the first float of A is the scale. The row still declares 32 inputs so that B stays at
    // 16, and the random values at 1 to 15 would expose a member that read them.
    rows.push_back(
        {"Mat4Scale",
         32,
         16,
         {BlockMember("Mat4ScaleSse", 32, 64, 16, [](ArgBlock& b) { Mat4ScaleSse(b.f + 64, b.f, b.f + 16); }),
          BlockMember("Mat4ScaleX87", 32, 64, 16, [](ArgBlock& b) { Mat4ScaleX87(b.f + 64, b.f, b.f + 16); })},
         [](const float* in, Expected* out) {
             for (int e = 0; e < 16; ++e)
                 out[e] = {static_cast<ld>(in[0]) * in[16 + e], 0};
         },
         Agreement::Rounding});
    rows.push_back({"Mat4Mul",
                    32,
                    16,
                    {BlockMember("Mat4MulSse", 32, 64, 16, [](ArgBlock& b) { Mat4MulSse(b.f + 64, b.f, b.f + 16); }),
                     BlockMember("Mat4MulX87", 32, 64, 16, [](ArgBlock& b) { Mat4MulX87(b.f + 64, b.f, b.f + 16); })},
                    [](const float* in, Expected* out) {
                        // Matrices are stored by rows, and element [i][j] is row i of A times
                        // column j of B. For out[6], i is 1 and j is 2, so in[4] to in[7] are
                        // multiplied by in[18], in[22], in[26] and in[30].
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j) {
                                // Four signed products can nearly cancel, so the bound of 4 ulps
                                // is taken from the sum of their absolute values and not from the
                                // result.
                                ld sum = 0, mag = 0;
                                for (int k = 0; k < 4; ++k) {
                                    const ld term = static_cast<ld>(in[4 * i + k]) * in[16 + 4 * k + j];
                                    sum += term;
                                    mag += fabsl(term);
                                }
                                out[4 * i + j] = {sum, mag};
                            }
                    },
                    Agreement::Rounding,
                    4});
    // Products of three and four matrices: right to left, every intermediate element rounded to double.
    auto doubleChain = [](const float* in, Expected* out, int count) {
        // Starts as the last matrix, so a chain of three gives A x (B x C). Grouping from the left
        // would round different intermediates.
        double acc[16];
        for (int e = 0; e < 16; ++e)
            acc[e] = in[16 * (count - 1) + e];
        for (int f = count - 2; f >= 0; --f) {
            double next[16];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    ld sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += static_cast<ld>(in[16 * f + 4 * i + k]) * acc[4 * k + j];
                    // The sum stays in long double and is rounded once per element. Rounding after
                    // each term would give a different intermediate.
                    next[4 * i + j] = static_cast<double>(sum);
                }
            // The copy waits for the whole product, because each new element reads a full column
            // of the old acc.
            std::memcpy(acc, next, sizeof(acc));
        }
        // No magnitude is given, so these chains are held to one ulp of the result even after
        // cancellation. That is stricter than for Mat4Mul, and it is why the reference has to
        // round at the same points as the member.
        for (int e = 0; e < 16; ++e)
            out[e] = {acc[e], 0};
    };
    rows.push_back(
        {"Mat4Mul3",
         48,
         16,
         {BlockMember("Mat4Mul3X87", 48, 64, 16, [](ArgBlock& b) { Mat4Mul3X87(b.f + 64, b.f, b.f + 16, b.f + 32); })},
         [doubleChain](const float* in, Expected* out) { doubleChain(in, out, 3); },
         Agreement::Rounding});
    // Four matrices fill 0 to 63, and this result goes to 80. The outAt argument and the pointer
    // passed to the call must agree, since BlockMember copies the results back from outAt.
    rows.push_back({"Mat4Mul4",
                    64,
                    16,
                    {BlockMember("Mat4Mul4X87", 64, 80, 16,
                                 [](ArgBlock& b) { Mat4Mul4X87(b.f + 80, b.f, b.f + 16, b.f + 32, b.f + 48); })},
                    [doubleChain](const float* in, Expected* out) { doubleChain(in, out, 4); },
                    Agreement::Rounding});

    // ---- transforms of four vertices
    rows.push_back(TransformRow(
        "SoaTransform4",
        BlockMember("SoaTransform4Sse", 28, 80, 16,
                    [](ArgBlock& b) {
                        // The four output vectors sit side by side from 80, which gives the 4 j +
                        // i order of the reference: lane 2 of the second output is b.f[86],
                        // compared as result 6.
                        SoaTransform4Sse(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88), b.V(92));
                    }),
        BlockMember("SoaTransform4X87", 28, 80, 16,
                    [](ArgBlock& b) {
                        SoaTransform4X87(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88), b.V(92));
                    }),
        3, true, false, false, 4));
    rows.push_back(TransformRow(
        "SoaTransform4PerLane",
        BlockMember("SoaTransform4PerLaneSse", 76, 80, 16,
                    [](ArgBlock& b) {
                        // The set occupies 12 to 75, one matrix of 16 floats for each lane.
                        SoaTransform4PerLaneSse(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88), b.V(92));
                    }),
        BlockMember("SoaTransform4PerLaneX87", 76, 80, 16,
                    [](ArgBlock& b) {
                        SoaTransform4PerLaneX87(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88), b.V(92));
                    }),
        3, true, false, true, 4));
    // With three outputs the reference never reads column 3 of the matrix, so those random values
    // must not affect the results. The two-output and one-output rows below drop further columns
    // in the same way.
    rows.push_back(TransformRow(
        "SoaTransform3",
        BlockMember("SoaTransform3Sse", 28, 80, 12,
                    [](ArgBlock& b) { SoaTransform3Sse(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88)); }),
        BlockMember("SoaTransform3X87", 28, 80, 12,
                    [](ArgBlock& b) { SoaTransform3X87(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88)); }),
        3, true, false, false, 3));
    rows.push_back(TransformRow(
        "SoaTransform3PerLane",
        BlockMember(
            "SoaTransform3PerLaneSse", 76, 80, 12,
            [](ArgBlock& b) { SoaTransform3PerLaneSse(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88)); }),
        BlockMember(
            "SoaTransform3PerLaneX87", 76, 80, 12,
            [](ArgBlock& b) { SoaTransform3PerLaneX87(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88)); }),
        3, true, false, true, 3));
    rows.push_back(TransformRow(
        "SoaTransform2",
        BlockMember("SoaTransform2Sse", 28, 80, 8,
                    [](ArgBlock& b) { SoaTransform2Sse(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84)); }),
        BlockMember("SoaTransform2X87", 28, 80, 8,
                    [](ArgBlock& b) { SoaTransform2X87(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84)); }),
        3, true, false, false, 2));
    rows.push_back(
        TransformRow("SoaTransform1",
                     BlockMember("SoaTransform1Sse", 28, 80, 4,
                                 [](ArgBlock& b) { SoaTransform1Sse(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80)); }),
                     BlockMember("SoaTransform1X87", 28, 80, 4,
                                 [](ArgBlock& b) { SoaTransform1X87(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80)); }),
                     3, true, false, false, 1));
    // The fourth component is an input here, at 12 to 15. Row 3 is therefore multiplied as the
    // term r = 3, and translate is false so that it is not added a second time.
    rows.push_back(TransformRow("SoaTransformVec4",
                                BlockMember("SoaTransformVec4Sse", 32, 80, 16,
                                            [](ArgBlock& b) {
                                                SoaTransformVec4Sse(b.V(0), b.V(4), b.V(8), b.V(12), b.f + 16, b.V(80),
                                                                    b.V(84), b.V(88), b.V(92));
                                            }),
                                BlockMember("SoaTransformVec4X87", 32, 80, 16,
                                            [](ArgBlock& b) {
                                                SoaTransformVec4X87(b.V(0), b.V(4), b.V(8), b.V(12), b.f + 16, b.V(80),
                                                                    b.V(84), b.V(88), b.V(92));
                                            }),
                                4, false, false, false, 4));
    // Result j is the vector times row j: the second output is x * m[4] + y * m[5] + z * m[6]. Row
    // 3 and column 3 take no part.
    rows.push_back(TransformRow(
        "SoaTransformNormalT",
        BlockMember(
            "SoaTransformNormalTSse", 28, 80, 12,
            [](ArgBlock& b) { SoaTransformNormalTSse(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88)); }),
        BlockMember(
            "SoaTransformNormalTX87", 28, 80, 12,
            [](ArgBlock& b) { SoaTransformNormalTX87(b.V(0), b.V(4), b.V(8), b.f + 12, b.V(80), b.V(84), b.V(88)); }),
        3, false, true, false, 3));
    rows.push_back(TransformRow(
        "SoaTransformNormalTPerLane",
        BlockMember("SoaTransformNormalTPerLaneSse", 76, 80, 12,
                    [](ArgBlock& b) {
                        SoaTransformNormalTPerLaneSse(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88));
                    }),
        BlockMember("SoaTransformNormalTPerLaneX87", 76, 80, 12,
                    [](ArgBlock& b) {
                        SoaTransformNormalTPerLaneX87(b.V(0), b.V(4), b.V(8), SET(12), b.V(80), b.V(84), b.V(88));
                    }),
        3, false, true, true, 3));

    // ---- viewport: X, Y, Z, W at 0..15, sx sy sz ox oy oz at 16..21, the four records at 32..47
    {
        // The row is built by hand because its results are one record per vertex, not one vector
        // per component as TransformRow expects.
        FamilyRow row{
            "SoaViewportScatter",
            22,
            16,
            {BlockMember("SoaViewportScatterSse", 22, 32, 16,
                         [](ArgBlock& b) {
                             // The scales and offsets are passed as six separate pointers, in the
                             // order sx sy sz ox oy oz, and the reference indexes them as in[16 +
                             // c] and in[19 + c].
                             SoaViewportScatterSse(b.V(0), b.V(4), b.V(8), b.V(12), b.f + 16, b.f + 17, b.f + 18,
                                                   b.f + 19, b.f + 20, b.f + 21, b.f + 32, b.f + 36, b.f + 40,
                                                   b.f + 44);
                         }),
             BlockMember("SoaViewportScatterX87", 22, 32, 16,
                         [](ArgBlock& b) {
                             SoaViewportScatterX87(b.V(0), b.V(4), b.V(8), b.V(12), b.f + 16, b.f + 17, b.f + 18,
                                                   b.f + 19, b.f + 20, b.f + 21, b.f + 32, b.f + 36, b.f + 40,
                                                   b.f + 44);
                         })},
            [](const float* in, Expected* out) {
                for (int i = 0; i < 4; ++i) {
                    // The comparison also matches -0.0, which then takes the positive replacement.
                    // The constant is written as a float and widened, so the reference divides by
                    // the rounded float and not by the decimal value.
                    const ld w = in[12 + i] == 0.0f ? static_cast<ld>(0.00005f) : in[12 + i];
                    const ld r = 1 / w;
                    for (int c = 0; c < 3; ++c) {
                        // Lane i becomes record i, so the layout is transposed on the way out. For
                        // z of lane 2, in[10] * r * in[18] + in[21] goes to out[10].
                        const ld term = in[4 * c + i] * r * in[16 + c];
                        out[4 * i + c] = {term + in[19 + c], fabsl(term) + fabsl(static_cast<ld>(in[19 + c]))};
                    }
                    // The reciprocal itself fills the fourth slot. Giving |r| as the magnitude
                    // allows it the row's 4 ulps instead of the single ulp that a magnitude of 0
                    // would select.
                    out[4 * i + 3] = {r, fabsl(r)};
                }
            },
            Agreement::Rounding,
            4};
        rows.push_back(row);
    }

    // ---- single vertices: M at 0, v at 16, out at 20
    rows.push_back(
        {"TransformPoint3",
         19,
         3,
         {BlockMember("TransformPoint3", 19, 20, 3, [](ArgBlock& b) { TransformPoint3(b.f + 20, b.f, b.f + 16); })},
         [](const float* in, Expected* out) {
             for (int j = 0; j < 3; ++j) {
                 // The sum starts from the translation in row 3, as for a point whose fourth
                 // component is 1.
                 ld sum = in[12 + j], mag = fabsl(static_cast<ld>(in[12 + j]));
                 for (int r = 0; r < 3; ++r) {
                     sum += static_cast<ld>(in[16 + r]) * in[4 * r + j];
                     mag += fabsl(static_cast<ld>(in[16 + r]) * in[4 * r + j]);
                 }
                 out[j] = {sum, mag};
             }
         },
         Agreement::Rounding,
         2});
    rows.push_back({"TransformNormalNegated3",
                    19,
                    3,
                    {BlockMember("TransformNormalNegated3", 19, 20, 3,
                                 [](ArgBlock& b) { TransformNormalNegated3(b.f + 20, b.f, b.f + 16); })},
                    [](const float* in, Expected* out) {
                        // The normal goes through the upper 3 x 3 part, is negated by subtracting
                        // the terms, and is then divided by its length. A zero length would make
                        // this reference 0/0, so that case has its own test below.
                        ld n[3], len2 = 0;
                        for (int j = 0; j < 3; ++j) {
                            n[j] = 0;
                            for (int r = 0; r < 3; ++r)
                                n[j] -= static_cast<ld>(in[16 + r]) * in[4 * r + j];
                            // With a magnitude of 1 and 2 ulps, the bound for each component is 2
                            // x 2^-23 = 2^-22, however small the component is.
                            len2 += n[j] * n[j];
                        }
                        // A unit vector: its components are compared within ulps of 1.
                        for (int j = 0; j < 3; ++j)
                            out[j] = {n[j] / sqrtl(len2), 1};
                    },
                    Agreement::Rounding,
                    2});
    return rows;
}

#undef SET

class SoaMatrixTest : public MathTest {};

// The first row runs with seed 1221, the next with 1222, so a failure can be repeated as long as
// the row order stays the same. A failed assertion leaves only RunFamilyRow, and the later rows
// still run.
TEST_F(SoaMatrixTest, EveryFamilyAgreesWithItsFormula) {
    uint32_t seed = 1221;
    for (const FamilyRow& row : MatrixRows())
        RunFamilyRow(row, seed++, 400);
}

// The results are not compared here, only the control state around each call. No row of this table
// sets skipNonFinite, so none is skipped.
TEST_F(SoaMatrixTest, NonFiniteArgumentsNeitherTrapNorChangeTheControlState) {
    uint32_t seed = 9000;
    for (const FamilyRow& row : MatrixRows())
        RunFamilyRowNonFinite(row, seed++);
}

// ---- inverse

alignas(16) constexpr float kSingular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 2, 1}; // row 1 = 2 row 0

// The entries are small integers with one row exactly twice another, so the determinant can come
// out as exactly zero and not merely close to it.
TEST_F(SoaMatrixTest, InverseOfASingularMatrix) {
    alignas(16) float out[16];
    Mat4InvertX87(out, kSingular);
    // Elements 0, 5, 10 and 15 are the diagonal. Comparing bits also rejects a -0.0 off the
    // diagonal.
    for (int e = 0; e < 16; ++e)
        EXPECT_EQ(Bits(out[e]), Bits(e % 5 == 0 ? 1.0f : 0.0f)) << "x87 identity, element " << e;
    // The SSE member has no singular test: the zero determinant's reciprocal is infinite.
    Mat4InvertSse(out, kSingular);
    // An infinite reciprocal times a nonzero cofactor is infinite and times a zero one is NaN, so
    // the check accepts either.
    for (int e = 0; e < 16; ++e)
        EXPECT_FALSE(std::isfinite(out[e])) << "SSE element " << e << " = " << out[e];
}

TEST_F(SoaMatrixTest, InverseTimesMatrixIsTheIdentity) {
    RandomValues rnd(4444);
    // The two members get separate bounds on the same matrices: 2^-18 is about 0.0000038 and 2^-9
    // about 0.002. Both are absolute, which works because the product is compared with 0 and 1.
    struct Form {
        const char* name;
        void (*invert)(float*, const float*);
        ld bound; // per element of out x M - I
    };
    // Diagonally dominant matrices keep the condition small, so the bound reflects the arithmetic.
    const Form forms[] = {{"x87", &Mat4InvertX87, ldexpl(1.0L, -18)}, {"SSE", &Mat4InvertSse, ldexpl(1.0L, -9)}};
    for (int t = 0; t < 300; ++t) {
        alignas(16) float m[16];
        for (int e = 0; e < 16; ++e)
            m[e] = static_cast<float>(rnd.Uniform(-1.0, 1.0, true));
        // With entries between -1 and 1, the three others in a row sum to at most 3 in absolute
        // value, while the diagonal reaches at least 4. Following its sign matters: adding 4 to -1
        // would leave 3, which no longer dominates.
        for (int d = 0; d < 4; ++d)
            m[5 * d] += m[5 * d] < 0 ? -4.0f : 4.0f;
        for (const Form& f : forms) {
            alignas(16) float out[16];
            f.invert(out, m);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    // The product is formed in long double so that the error measured comes from
                    // the inverse and not from this check.
                    ld sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += static_cast<ld>(out[4 * i + k]) * m[4 * k + j];
                    ASSERT_LE(fabsl(sum - (i == j ? 1 : 0)), f.bound)
                        << f.name << " trial " << t << " [" << i << "][" << j << "]";
                }
        }
    }
}

TEST_F(SoaMatrixTest, ProductWrittenOverAnOperand) {
    RandomValues rnd(77);
    alignas(16) float a[16], b[16], expected[16];
    for (int e = 0; e < 16; ++e) {
        a[e] = static_cast<float>(rnd.Signed(true));
        b[e] = static_cast<float>(rnd.Signed(true));
    }
    struct Case {
        const char* name;
        void (*mul)(float*, const float*, const float*);
        bool overA;
    };
    // The SSE member is run over either operand, the x87 member over B only.
    const Case cases[] = {
        {"SSE out = A", &Mat4MulSse, true}, {"SSE out = B", &Mat4MulSse, false}, {"x87 out = B", &Mat4MulX87, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected product comes from the same member, so the overlapping call must match it
        // bit for bit, with no allowance for rounding.
        c.mul(expected, a, b); // the product into separate storage
        // Each case needs new copies, because the call destroys the operand it writes over.
        alignas(16) float aa[16], bb[16];
        std::memcpy(aa, a, sizeof(a));
        std::memcpy(bb, b, sizeof(b));
        float* out = c.overA ? aa : bb;
        c.mul(out, aa, bb);
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(Bits(out[e]), Bits(expected[e])) << "element " << e;
    }
}

// ---- viewport

TEST_F(SoaMatrixTest, ViewportZeroWTakesTheReplacement) {
    alignas(16) SOA_VECTOR x{{2, 2, 2, 2}}, y{{1, 1, 1, 1}}, z{{0.5f, 0.5f, 0.5f, 0.5f}};
    const float sx = 1, sy = 1, sz = 1, ox = 0, oy = 0, oz = 0;
    for (bool x87 : {false, true}) {
        SCOPED_TRACE(x87 ? "x87" : "SSE");
        // Declared inside the loop so that each member starts with a zero in lane 1, even if the
        // other has written to w.
        alignas(16) SOA_VECTOR w{{1, 0, -2, 4}};
        float rec[4][4];
        (x87 ? SoaViewportScatterX87 : SoaViewportScatterSse)(&x, &y, &z, &w, &sx, &sy, &sz, &ox, &oy, &oz, rec[0],
                                                              rec[1], rec[2], rec[3]);
        EXPECT_EQ(rec[0][3], 1.0f);
        // Lane 1 has w = 0, so its reciprocal is 1 / 0.00005 = 20000.
        EXPECT_EQ(rec[1][3], 20000.0f);
        EXPECT_EQ(rec[2][3], -0.5f);
        EXPECT_EQ(rec[3][3], 0.25f);
        // A negative w is kept as it is: 2 * -0.5 * 1 + 0 = -1.
        EXPECT_EQ(rec[2][0], -1.0f);
        // Only the x87 member writes w' back.
        EXPECT_EQ(Bits(w.lane[1]), Bits(x87 ? 0.00005f : 0.0f));
        // Lanes with a nonzero w must keep their value, whether or not the member writes the
        // vector back.
        EXPECT_EQ(w.lane[0], 1.0f);
        EXPECT_EQ(w.lane[2], -2.0f);
    }
}

// ---- single vertices and scalars

TEST_F(SoaMatrixTest, NormalMappedToZeroStaysNegativeZero) {
    // Only m[0] of the upper 3 x 3 part is nonzero and v[0] is 0, so the 5 and -3 are multiplied
    // by zeros and the mapped normal has no length.
    alignas(16) float m[16] = {};
    m[0] = 1; // only x survives
    m[15] = 1;
    const float v[3] = {0, 5, -3};
    float out[3] = {1, 1, 1};
    // The output starts as ones, so a component left unwritten would fail. The check compares bits
    // because -0.0f == 0.0f is true and would hide the sign.
    TransformNormalNegated3(out, m, v);
    for (float c : out)
        EXPECT_EQ(Bits(c), Bits(-0.0f));
}

TEST_F(SoaMatrixTest, PowerAndExponentialAtKnownValues) {
    struct PowCase {
        float b, p, expected;
    };
    // These powers are exact in float, so the results are compared by bits and not within a bound.
    const PowCase cases[] = {{0.0f, 2.0f, 0.0f}, {4.0f, 0.5f, 2.0f}, {2.0f, 3.0f, 8.0f}, {9.0f, 0.5f, 3.0f}};
    for (const PowCase& c : cases)
        EXPECT_EQ(Bits(FloatPowZeroSafe(c.b, c.p)), Bits(c.expected)) << c.b << "^" << c.p;
    EXPECT_TRUE(std::isnan(FloatPowZeroSafe(-0.0f, 2.0f))) << "-0.0 is not caught by the zero test";
    // A negative base gives NaN, with no fallback to 0 or to the power of its absolute value.
    EXPECT_TRUE(std::isnan(FloatPowZeroSafe(-4.0f, 0.5f)));
    EXPECT_EQ(Bits(FloatExp(0.0f)), Bits(1.0f));
    const long double e = 2.718281828459045235360287471352662498L;
    // One ulp at e is 2^-22, since e lies between 2 and 4.
    EXPECT_LE(fabsl(static_cast<long double>(FloatExp(1.0f)) - e), FloatUlp(e));
    // These scalar calls do not go through RunChecked, so the control word is checked once after
    // them.
    EXPECT_EQ(ReadX87ControlWord(), kDefaultX87ControlWord);
}

} // namespace
} // namespace orx_test
