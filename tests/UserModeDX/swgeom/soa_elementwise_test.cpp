// The element-wise, mask, length, ramp and direction families through the family harness, and their edge
// cases in one table.
#include <cmath>
#include <cstring>
#include <limits>

#include "UserModeDX/swgeom/soa_elementwise.h"
#include "tests/UserModeDX/swgeom/soa_family_harness.h"

namespace orx_test {
namespace {

using ld = long double;

// Block layout of every row: vector k at float 4k (k = 0..15), scalar n at float 64 + n, outputs from 80.
constexpr int kSoaElementwiseInputs = 72;
// A multiple of four, so OUT(k) starts on a vector boundary. Three output vectors, the largest
// case here, end at float 91.
constexpr int kOut = 80;
#define VS(k) b.V(4 * (k))
// Yields a pointer, since the members take their scalars by address; the references read the same
// slots through Sc.
#define SC(n) (b.f + 64 + (n))
#define OUT(k) b.V(kOut + 4 * (k))

// Widened to long double so that a reference rounds far less than the single-precision members it
// judges.
inline ld Vi(const float* in, int k, int i) {
    return in[4 * k + i];
}
inline ld Sc(const float* in, int n) {
    return in[64 + n];
}

// Describes one member whatever its instruction set; the X87 members go through it too. outAt is
// kOut for members with a separate destination and 0 for those that work in place, whose result is
// then read from vector 0 onwards.
FamilyMember Sse(const char* name, int outAt, int outFloats, void (*call)(ArgBlock&), bool approximate = false) {
    return BlockMember(name, kSoaElementwiseInputs, outAt, outFloats, call, approximate);
}

// A row whose per-lane reference fills outputs[4 c + i] for component c of lane i.
FamilyRow Row(const char* family, int outputs, std::vector<FamilyMember> members,
              std::function<void(const float*, int, Expected*)> lane, Agreement kind, int ulps = 1) {
    // The reference stays null at first because it has to be wrapped from the per-lane function
    // below.
    FamilyRow row{family, kSoaElementwiseInputs, outputs, std::move(members), nullptr, kind, ulps};
    const int components = outputs / 4;
    // Turns a per-lane formula into a block reference: each lane fills e by component, and the
    // loop spreads that over the output vectors. With 12 outputs there are three components, and
    // e[2] of lane 1 lands in out[9]. lane is captured by value because the row outlives this
    // call.
    row.reference = [lane, components](const float* in, Expected* out) {
        for (int i = 0; i < 4; ++i) {
            // Room for four components; lane must fill at least the first `components` of them,
            // since those are copied.
            Expected e[4];
            lane(in, i, e);
            for (int c = 0; c < components; ++c)
                out[4 * c + i] = e[c];
        }
    };
    return row;
}

// Values drawn from a small set so that equalities and boundaries occur.
float Pick(RandomValues& rnd, std::initializer_list<float> values) {
    // The list must not be empty, as its size is the divisor.
    return *(values.begin() + rnd.Word() % values.size());
}

// Divides by the Euclidean length: (3, 0, 4) becomes (0.6, 0, 0.8). The magnitude is 1 for each
// component, so a small component is judged against the unit length and not its own size. A zero
// vector gives 0 / 0, which the edge cases cover separately.
void Normalised(const ld v[3], Expected* e) {
    const ld length = sqrtl(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int c = 0; c < 3; ++c)
        e[c] = {v[c] / length, 1};
}

// One row per family, pairing its members with a formula in long double. Rows that set no input
// use the harness default; the others need values near a boundary or away from a singular point.
// The seeds follow the row order, so inserting a row changes the input of the later ones.
std::vector<FamilyRow> ElementwiseRows() {
    std::vector<FamilyRow> rows;
    // ---- element-wise arithmetic
    rows.push_back(Row(
        "SoaSplat", 4,
        {Sse("SoaSplatSse", kOut, 4, [](ArgBlock& b) { SoaSplatSse(OUT(0), SC(0)); }),
         Sse("SoaSplatX87", kOut, 4, [](ArgBlock& b) { SoaSplatX87(OUT(0), SC(0)); })},
        [](const float* in, int, Expected* e) { e[0] = {Sc(in, 0)}; }, Agreement::Exact));
    // The one family here with a single member; it is checked against its source vector alone.
    rows.push_back(Row(
        "SoaCopy", 4, {Sse("SoaCopySse", kOut, 4, [](ArgBlock& b) { SoaCopySse(OUT(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Vi(in, 0, i)}; }, Agreement::Exact));
    rows.push_back(Row(
        "SoaScalarAdd", 4,
        {Sse("SoaScalarAddSse", kOut, 4, [](ArgBlock& b) { SoaScalarAddSse(OUT(0), SC(0), VS(0)); }),
         Sse("SoaScalarAddX87", kOut, 4, [](ArgBlock& b) { SoaScalarAddX87(OUT(0), SC(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Sc(in, 0) + Vi(in, 0, i)}; }, Agreement::Rounding));
    // The scalar is the minuend: s - V, not V - s.
    rows.push_back(Row(
        "SoaScalarSub", 4,
        {Sse("SoaScalarSubSse", kOut, 4, [](ArgBlock& b) { SoaScalarSubSse(OUT(0), SC(0), VS(0)); }),
         Sse("SoaScalarSubX87", kOut, 4, [](ArgBlock& b) { SoaScalarSubX87(OUT(0), SC(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Sc(in, 0) - Vi(in, 0, i)}; }, Agreement::Rounding));
    rows.push_back(Row(
        "SoaScalarMul", 4,
        {Sse("SoaScalarMulSse", kOut, 4, [](ArgBlock& b) { SoaScalarMulSse(OUT(0), SC(0), VS(0)); }),
         Sse("SoaScalarMulX87", kOut, 4, [](ArgBlock& b) { SoaScalarMulX87(OUT(0), SC(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Sc(in, 0) * Vi(in, 0, i)}; }, Agreement::Rounding));
    // Works in place: vector 0 is both an operand and the result, so the output is read at float 0
    // and there is no OUT argument.
    rows.push_back(Row(
        "SoaScaledAdd", 4,
        {Sse("SoaScaledAddSse", 0, 4, [](ArgBlock& b) { SoaScaledAddSse(VS(0), SC(0), VS(1)); }),
         Sse("SoaScaledAddX87", 0, 4, [](ArgBlock& b) { SoaScaledAddX87(VS(0), SC(0), VS(1)); })},
        [](const float* in, int i, Expected* e) {
            const ld t = Sc(in, 0) * Vi(in, 1, i);
            // When the terms cancel, the error belongs to their size and not to the small result.
            // With V = 1 and t = -0.999 the tolerance is based on 1.999 instead of 0.001.
            e[0] = {Vi(in, 0, i) + t, fabsl(Vi(in, 0, i)) + fabsl(t)};
        },
        Agreement::Rounding, 2));
    // One factor more than SoaScaledAdd, and the tolerance grows by one with it: 2, 3 and 4 for
    // one, two and three vectors.
    rows.push_back(Row(
        "SoaScaledAdd2", 4,
        {Sse("SoaScaledAdd2Sse", 0, 4, [](ArgBlock& b) { SoaScaledAdd2Sse(VS(0), SC(0), VS(1), VS(2)); }),
         Sse("SoaScaledAdd2X87", 0, 4, [](ArgBlock& b) { SoaScaledAdd2X87(VS(0), SC(0), VS(1), VS(2)); })},
        [](const float* in, int i, Expected* e) {
            const ld t = Sc(in, 0) * Vi(in, 1, i) * Vi(in, 2, i);
            e[0] = {Vi(in, 0, i) + t, fabsl(Vi(in, 0, i)) + fabsl(t)};
        },
        Agreement::Rounding, 3));
    rows.push_back(Row(
        "SoaScaledAdd3", 4,
        {Sse("SoaScaledAdd3Sse", 0, 4, [](ArgBlock& b) { SoaScaledAdd3Sse(VS(0), SC(0), VS(1), VS(2), VS(3)); }),
         Sse("SoaScaledAdd3X87", 0, 4, [](ArgBlock& b) { SoaScaledAdd3X87(VS(0), SC(0), VS(1), VS(2), VS(3)); })},
        [](const float* in, int i, Expected* e) {
            // Both members may multiply the four factors in an order of their own; the tolerance
            // of 4 covers three products and the sum.
            const ld t = Sc(in, 0) * Vi(in, 1, i) * Vi(in, 2, i) * Vi(in, 3, i);
            e[0] = {Vi(in, 0, i) + t, fabsl(Vi(in, 0, i)) + fabsl(t)};
        },
        Agreement::Rounding, 4));
    rows.push_back(Row(
        "SoaAdd", 4,
        {Sse("SoaAddSse", kOut, 4, [](ArgBlock& b) { SoaAddSse(OUT(0), VS(0), VS(1)); }),
         Sse("SoaAddX87", kOut, 4, [](ArgBlock& b) { SoaAddX87(OUT(0), VS(0), VS(1)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Vi(in, 0, i) + Vi(in, 1, i)}; }, Agreement::Rounding));
    rows.push_back(Row(
        "SoaSub", 4,
        {Sse("SoaSubSse", kOut, 4, [](ArgBlock& b) { SoaSubSse(OUT(0), VS(0), VS(1)); }),
         Sse("SoaSubX87", kOut, 4, [](ArgBlock& b) { SoaSubX87(OUT(0), VS(0), VS(1)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Vi(in, 0, i) - Vi(in, 1, i)}; }, Agreement::Rounding));
    rows.push_back(Row(
        "SoaMul", 4,
        {Sse("SoaMulSse", kOut, 4, [](ArgBlock& b) { SoaMulSse(OUT(0), VS(0), VS(1)); }),
         Sse("SoaMulX87", kOut, 4, [](ArgBlock& b) { SoaMulX87(OUT(0), VS(0), VS(1)); })},
        [](const float* in, int i, Expected* e) { e[0] = {Vi(in, 0, i) * Vi(in, 1, i)}; }, Agreement::Rounding));
    // In place on vector 0, with two multiplications and therefore a tolerance of 2.
    rows.push_back(Row(
        "SoaMul2", 4,
        {Sse("SoaMul2Sse", 0, 4, [](ArgBlock& b) { SoaMul2Sse(VS(0), VS(1), VS(2)); }),
         Sse("SoaMul2X87", 0, 4, [](ArgBlock& b) { SoaMul2X87(VS(0), VS(1), VS(2)); })},
        [](const float* in, int i, Expected* e) {
            const ld p = Vi(in, 0, i) * Vi(in, 1, i) * Vi(in, 2, i);
            // A pure product has no cancellation, so its own absolute value is a sufficient
            // measure.
            e[0] = {p, fabsl(p)};
        },
        Agreement::Rounding, 2));
    rows.push_back(Row(
        "SoaReciprocal", 4,
        {Sse("SoaReciprocalSse", kOut, 4, [](ArgBlock& b) { SoaReciprocalSse(OUT(0), VS(0)); }),
         Sse("SoaReciprocalX87", kOut, 4, [](ArgBlock& b) { SoaReciprocalX87(OUT(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {1 / Vi(in, 0, i)}; }, Agreement::Rounding));
    {
        FamilyRow row = Row(
            "SoaClamp", 4,
            {Sse("SoaClampSse", 0, 4, [](ArgBlock& b) { SoaClampSse(VS(0), SC(0), SC(1)); }),
             Sse("SoaClampX87", 0, 4, [](ArgBlock& b) { SoaClampX87(VS(0), SC(0), SC(1)); })},
            [](const float* in, int i, Expected* e) {
                ld v = Vi(in, 0, i);
                // Scalar 1 is the lower bound and scalar 0 the upper, applied in that order. Were
                // the bounds reversed, the upper would win.
                v = v < Sc(in, 1) ? Sc(in, 1) : v;
                e[0] = {v > Sc(in, 0) ? Sc(in, 0) : v};
            },
            Agreement::Exact);
        // Draws the upper bound from 0..2 and the lower from -2..0, so they cannot cross. Values
        // from -4 to 4 fall below, between and above them.
        row.input = [](RandomValues& rnd, int a) {
            if (a == 64)
                return static_cast<float>(rnd.Uniform(0.0, 2.0, true)); // hi
            if (a == 65)
                return static_cast<float>(rnd.Uniform(-2.0, 0.0, true)); // lo
            return static_cast<float>(rnd.Uniform(-4.0, 4.0, true));
        };
        rows.push_back(row);
    }
    rows.push_back(Row(
        "SoaSubScale", 4,
        {Sse("SoaSubScaleSse", kOut, 4, [](ArgBlock& b) { SoaSubScaleSse(OUT(0), VS(0), SC(0), SC(1)); }),
         Sse("SoaSubScaleX87", kOut, 4, [](ArgBlock& b) { SoaSubScaleX87(OUT(0), VS(0), SC(0), SC(1)); })},
        [](const float* in, int i, Expected* e) {
            // Subtracts scalar 0, then multiplies by scalar 1. The magnitude uses |V| + |s0|,
            // since the difference may be far smaller than its operands.
            e[0] = {(Vi(in, 0, i) - Sc(in, 0)) * Sc(in, 1),
                    (fabsl(Vi(in, 0, i)) + fabsl(Sc(in, 0))) * fabsl(Sc(in, 1))};
        },
        Agreement::Rounding, 2));

    // ---- masks: B and s from a small set, so that the boundaries occur
    auto boundaryInput = [](RandomValues& rnd, int a) {
        // Floats 0 to 3 are the vector being masked and may be arbitrary. The tested vector and
        // the scalar both come from the short list below, so equal pairs are frequent.
        if (a < 4)
            return static_cast<float>(rnd.Signed(true));
        // Random reals would hardly ever be equal, and then < and <= could not be told apart.
        return Pick(rnd, {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f});
    };
    // The three masks differ in their predicate alone, so one loop can build their rows from this
    // table.
    struct MaskForm {
        const char* family;
        FamilyMember sse, x87;
        // Takes the tested lane of vector 1 first and the scalar second; true means the lane of
        // vector 0 is kept.
        bool (*keep)(ld b, ld s);
    };
    // The forms part at the edges. With a tested value of 2 and s = 2, above clears the lane, at
    // least keeps it and range clears it; range also clears a tested value of 0.
    const MaskForm masks[] = {
        {"SoaMaskAbove", Sse("SoaMaskAboveSse", 0, 4, [](ArgBlock& b) { SoaMaskAboveSse(VS(0), VS(1), SC(0)); }),
         Sse("SoaMaskAboveX87", 0, 4, [](ArgBlock& b) { SoaMaskAboveX87(VS(0), VS(1), SC(0)); }),
         [](ld bv, ld s) { return s < bv; }},
        {"SoaMaskAtLeast", Sse("SoaMaskAtLeastSse", 0, 4, [](ArgBlock& b) { SoaMaskAtLeastSse(VS(0), VS(1), SC(0)); }),
         Sse("SoaMaskAtLeastX87", 0, 4, [](ArgBlock& b) { SoaMaskAtLeastX87(VS(0), VS(1), SC(0)); }),
         [](ld bv, ld s) { return s <= bv; }},
        {"SoaMaskRange", Sse("SoaMaskRangeSse", 0, 4, [](ArgBlock& b) { SoaMaskRangeSse(VS(0), VS(1), SC(0)); }),
         Sse("SoaMaskRangeX87", 0, 4, [](ArgBlock& b) { SoaMaskRangeX87(VS(0), VS(1), SC(0)); }),
         [](ld bv, ld s) { return 0 < bv && bv < s; }},
    };
    for (const MaskForm& m : masks) {
        // A copy of the function pointer, because the lambda lives on in the returned rows while
        // the masks array ends with this function.
        auto keep = m.keep;
        FamilyRow row = Row(
            m.family, 4, {m.sse, m.x87},
            [keep](const float* in, int i, Expected* e) { e[0] = {keep(Vi(in, 1, i), Sc(in, 0)) ? Vi(in, 0, i) : 0}; },
            Agreement::Exact);
        row.input = boundaryInput;
        rows.push_back(row);
    }
    {
        FamilyRow row = Row(
            "SoaScaleByBand", 4,
            {Sse("SoaScaleByBandSse", 0, 4, [](ArgBlock& b) { SoaScaleByBandSse(VS(0), VS(1), VS(2), SC(0), SC(1)); }),
             Sse("SoaScaleByBandX87", 0, 4, [](ArgBlock& b) { SoaScaleByBandX87(VS(0), VS(1), VS(2), SC(0), SC(1)); })},
            [](const float* in, int i, Expected* e) {
                const ld c = Vi(in, 2, i);
                // Three bands: up to and including lo the factor is 0, strictly between the bounds
                // it is the lane of vector 1, and from hi upwards it is 1. With lo = 0.25 and hi =
                // 1, a value of exactly 1 leaves the lane unscaled.
                const ld factor = c <= Sc(in, 0) ? 0 : (c < Sc(in, 1) ? Vi(in, 1, i) : 1);
                e[0] = {Vi(in, 0, i) * factor};
            },
            Agreement::Rounding);
        // The bounds are fixed so that the list for vector 2, floats 8 to 11, can contain both of
        // them exactly, along with values on either side.
        row.input = [](RandomValues& rnd, int a) {
            if (a == 64)
                return 0.25f; // lo
            if (a == 65)
                return 1.0f; // hi
            if (a >= 8 && a < 12)
                return Pick(rnd, {-1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f});
            return static_cast<float>(rnd.Signed(true));
        };
        rows.push_back(row);
    }

    // ---- lengths, distance terms and interpolation
    rows.push_back(Row(
        "SoaLength3", 4,
        {Sse("SoaLength3Sse", kOut, 4, [](ArgBlock& b) { SoaLength3Sse(OUT(0), VS(0), VS(1), VS(2)); }),
         Sse("SoaLength3X87", kOut, 4, [](ArgBlock& b) { SoaLength3X87(OUT(0), VS(0), VS(1), VS(2)); })},
        [](const float* in, int i, Expected* e) {
            const ld x = Vi(in, 0, i), y = Vi(in, 1, i), z = Vi(in, 2, i);
            // Squares do not cancel, so the length itself can be the magnitude.
            const ld l = sqrtl(x * x + y * y + z * z);
            e[0] = {l, l};
        },
        Agreement::Rounding, 2));
    // Three result vectors, so 12 floats. The SSE member is marked approximate and the x87 one is
    // not, which holds for every row that sets the flag.
    rows.push_back(Row(
        "SoaNormalize3", 12,
        {Sse(
             "SoaNormalize3Sse", kOut, 12,
             [](ArgBlock& b) { SoaNormalize3Sse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); }, true),
         Sse("SoaNormalize3X87", kOut, 12,
             [](ArgBlock& b) { SoaNormalize3X87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); })},
        [](const float* in, int i, Expected* e) {
            const ld v[3] = {Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i)};
            Normalised(v, e);
        },
        Agreement::Rounding, 2));
    // Ignores the index, so coefficients and distances are all positive. The quadratics below then
    // stay above 0.14 (0.125 + 0.125² + 0.125³), which rules out division by zero, cancellation
    // and the root of a negative number.
    auto positive = [](RandomValues& rnd, int) { return static_cast<float>(rnd.Uniform(0.125, 8.0, true)); };
    {
        FamilyRow row = Row(
            "SoaReciprocalQuadratic", 4,
            {Sse(
                 "SoaReciprocalQuadraticSse", kOut, 4,
                 [](ArgBlock& b) { SoaReciprocalQuadraticSse(OUT(0), SC(0), SC(1), SC(2), VS(0)); }, true),
             Sse("SoaReciprocalQuadraticX87", kOut, 4,
                 [](ArgBlock& b) { SoaReciprocalQuadraticX87(OUT(0), SC(0), SC(1), SC(2), VS(0)); })},
            [](const float* in, int i, Expected* e) {
                const ld d = Vi(in, 0, i);
                // Scalars 0, 1 and 2 are the constant, linear and quadratic coefficients, and d
                // comes from vector 0.
                const ld r = 1 / (Sc(in, 0) + Sc(in, 1) * d + Sc(in, 2) * d * d);
                e[0] = {r, r};
            },
            Agreement::Rounding, 4);
        row.input = positive;
        rows.push_back(row);
    }
    {
        // In place on vector 0, with the distance in vector 1. Scalar 3 is an extra factor that
        // the members take ahead of the three coefficients.
        FamilyRow row = Row(
            "SoaScaleRsqrtQuadratic", 4,
            {Sse(
                 "SoaScaleRsqrtQuadraticSse", 0, 4,
                 [](ArgBlock& b) { SoaScaleRsqrtQuadraticSse(VS(0), SC(3), SC(0), SC(1), SC(2), VS(1)); }, true),
             Sse("SoaScaleRsqrtQuadraticX87", 0, 4,
                 [](ArgBlock& b) { SoaScaleRsqrtQuadraticX87(VS(0), SC(3), SC(0), SC(1), SC(2), VS(1)); })},
            [](const float* in, int i, Expected* e) {
                const ld d = Vi(in, 1, i);
                // Multiplies by one over the root of the quadratic, where the row above takes one
                // over the quadratic itself.
                const ld r = Vi(in, 0, i) * Sc(in, 3) / sqrtl(Sc(in, 0) + Sc(in, 1) * d + Sc(in, 2) * d * d);
                e[0] = {r, fabsl(r)};
            },
            Agreement::Rounding, 4);
        row.input = positive;
        rows.push_back(row);
    }
    // In place on vectors 0 to 2, moving them towards vectors 3 to 5, so 12 floats are read from
    // float 0.
    rows.push_back(Row(
        "SoaLerp3", 12,
        {Sse("SoaLerp3Sse", 0, 12, [](ArgBlock& b) { SoaLerp3Sse(VS(0), VS(1), VS(2), SC(0), VS(3), VS(4), VS(5)); }),
         Sse("SoaLerp3X87", 0, 12, [](ArgBlock& b) { SoaLerp3X87(VS(0), VS(1), VS(2), SC(0), VS(3), VS(4), VS(5)); })},
        [](const float* in, int i, Expected* e) {
            for (int c = 0; c < 3; ++c) {
                const ld p = Vi(in, c, i), q = Vi(in, 3 + c, i), t = Sc(in, 0);
                // Nothing confines t to 0..1. With p = 2, q = 6 and t = 0.25 the value is 3 and
                // the magnitude 2 + 0.25 * 8 = 4, which allows for cancellation both in q - p and
                // in the final sum.
                e[c] = {p + t * (q - p), fabsl(p) + fabsl(t) * (fabsl(q) + fabsl(p))};
            }
        },
        Agreement::Rounding, 3));
    // Shared by the plane and dot rows, which pass 0 for d if they have no constant term. The
    // magnitude adds up the absolute terms: for 1 * 3 - 1 * 2 the value is 1 but the tolerance is
    // based on 5.
    auto dotOf = [](ld a, ld b, ld c, ld x, ld y, ld z, ld d, Expected* e) {
        e[0] = {a * x + b * y + c * z + d, fabsl(a * x) + fabsl(b * y) + fabsl(c * z) + fabsl(d)};
    };
    rows.push_back(Row(
        "SoaPlane", 4,
        {Sse("SoaPlaneSse", kOut, 4,
             [](ArgBlock& b) { SoaPlaneSse(OUT(0), VS(0), VS(1), VS(2), SC(0), SC(1), SC(2), SC(3)); }),
         Sse("SoaPlaneX87", kOut, 4,
             [](ArgBlock& b) { SoaPlaneX87(OUT(0), VS(0), VS(1), VS(2), SC(0), SC(1), SC(2), SC(3)); })},
        [dotOf](const float* in, int i, Expected* e) {
            // Scalars 0 to 2 are the normal and scalar 3 the constant, which is added, not
            // subtracted.
            dotOf(Sc(in, 0), Sc(in, 1), Sc(in, 2), Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i), Sc(in, 3), e);
        },
        Agreement::Rounding, 4));
    rows.push_back(Row(
        "SoaDotScalar3", 4,
        {Sse("SoaDotScalar3Sse", kOut, 4,
             [](ArgBlock& b) { SoaDotScalar3Sse(OUT(0), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2)); }),
         Sse("SoaDotScalar3X87", kOut, 4,
             [](ArgBlock& b) { SoaDotScalar3X87(OUT(0), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2)); })},
        [dotOf](const float* in, int i, Expected* e) {
            dotOf(Sc(in, 0), Sc(in, 1), Sc(in, 2), Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i), 0, e);
        },
        Agreement::Rounding, 4));
    rows.push_back(Row(
        "SoaDot3", 4,
        {Sse("SoaDot3Sse", kOut, 4, [](ArgBlock& b) { SoaDot3Sse(OUT(0), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); }),
         Sse("SoaDot3X87", kOut, 4, [](ArgBlock& b) { SoaDot3X87(OUT(0), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); })},
        [dotOf](const float* in, int i, Expected* e) {
            // Both factors are vectors here, so each lane has its own pair: vectors 0 to 2 against
            // 3 to 5.
            dotOf(Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i), Vi(in, 3, i), Vi(in, 4, i), Vi(in, 5, i), 0, e);
        },
        Agreement::Rounding, 4));
    rows.push_back(Row(
        "SoaDotScalar3Div", 4,
        {Sse("SoaDotScalar3DivSse", kOut, 4,
             [](ArgBlock& b) { SoaDotScalar3DivSse(OUT(0), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2), VS(3)); }),
         Sse("SoaDotScalar3DivX87", kOut, 4,
             [](ArgBlock& b) { SoaDotScalar3DivX87(OUT(0), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2), VS(3)); })},
        [dotOf](const float* in, int i, Expected* e) {
            // Fills e[0] with the undivided dot product first; the lines below then replace it.
            dotOf(Sc(in, 0), Sc(in, 1), Sc(in, 2), Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i), 0, e);
            const ld d = Vi(in, 3, i);
            // Value and magnitude are both divided, so their ratio, and with it the relative
            // tolerance, stays the same. The new pair is built from the old e[0] before it is
            // assigned. The division accounts for the fifth unit of tolerance.
            e[0] = {e[0].value / d, e[0].magnitude / fabsl(d)};
        },
        Agreement::Rounding, 5));

    // ---- ramp and scale terms
    rows.push_back(Row(
        "SoaLinearRamp", 4,
        {Sse("SoaLinearRampSse", kOut, 4, [](ArgBlock& b) { SoaLinearRampSse(OUT(0), SC(0), SC(1), VS(0)); }),
         Sse("SoaLinearRampX87", kOut, 4, [](ArgBlock& b) { SoaLinearRampX87(OUT(0), SC(0), SC(1), VS(0)); })},
        [](const float* in, int i, Expected* e) {
            const ld a = fabsl(Vi(in, 0, i));
            // Falls linearly with the distance from zero: with s = 0.25 and t = 4, V = -2 gives
            // 0.5. There is no clamp, so |V| above t gives a negative result for a positive s.
            e[0] = {(Sc(in, 1) - a) * Sc(in, 0), (fabsl(Sc(in, 1)) + a) * fabsl(Sc(in, 0))};
        },
        Agreement::Rounding, 2));
    // Just the separate output is compared here; what the members do to V itself is checked in the
    // edge cases.
    rows.push_back(Row(
        "SoaAbsScale", 4,
        {Sse("SoaAbsScaleSse", kOut, 4, [](ArgBlock& b) { SoaAbsScaleSse(OUT(0), SC(0), VS(0)); }),
         Sse("SoaAbsScaleX87", kOut, 4, [](ArgBlock& b) { SoaAbsScaleX87(OUT(0), SC(0), VS(0)); })},
        [](const float* in, int i, Expected* e) { e[0] = {fabsl(Vi(in, 0, i)) * Sc(in, 0)}; }, Agreement::Rounding));
    rows.push_back(Row(
        "SoaScaledSquare", 4,
        {Sse("SoaScaledSquareSse", kOut, 4, [](ArgBlock& b) { SoaScaledSquareSse(OUT(0), SC(0), VS(0)); }),
         Sse("SoaScaledSquareX87", kOut, 4, [](ArgBlock& b) { SoaScaledSquareX87(OUT(0), SC(0), VS(0)); })},
        [](const float* in, int i, Expected* e) {
            // The scalar is squared along with V: s = 3 and V = 2 give 36, not 12.
            const ld sv = Sc(in, 0) * Vi(in, 0, i);
            e[0] = {sv * sv, sv * sv};
        },
        Agreement::Rounding, 2));

    // ---- reflection and directions
    auto reflect = [](const float* in, int i, ld r[3], ld* magnitude) {
        ld k = 0, kAbs = 0, nAbs = 0;
        for (int c = 0; c < 3; ++c) {
            // The factor 2 is folded into k. For I = (0, 0, 1) and N = (0, 0, 1), k is 2 and R is
            // (0, 0, -1).
            k += 2 * Vi(in, 3 + c, i) * Vi(in, c, i);
            // Kept beside k because the terms of the dot product may cancel; the error in k
            // follows these absolute values, and N then scales it up again.
            kAbs += 2 * fabsl(Vi(in, 3 + c, i) * Vi(in, c, i));
            nAbs += fabsl(Vi(in, 3 + c, i));
        }
        ld iAbs = 0;
        for (int c = 0; c < 3; ++c) {
            r[c] = Vi(in, c, i) - k * Vi(in, 3 + c, i);
            iAbs += fabsl(Vi(in, c, i));
        }
        *magnitude = iAbs + kAbs * nAbs;
    };
    rows.push_back(Row(
        "SoaReflect", 12,
        {Sse("SoaReflectSse", kOut, 12,
             [](ArgBlock& b) { SoaReflectSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); }),
         Sse("SoaReflectX87", kOut, 12,
             [](ArgBlock& b) { SoaReflectX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); })},
        [reflect](const float* in, int i, Expected* e) {
            ld r[3], magnitude;
            reflect(in, i, r, &magnitude);
            // All three components share the magnitude, since the error in k reaches each of them
            // through N.
            for (int c = 0; c < 3; ++c)
                e[c] = {r[c], magnitude};
        },
        Agreement::Rounding, 6));
    {
        FamilyRow row = Row(
            "SoaSphereMapCoords", 12,
            {Sse(
                 "SoaSphereMapCoordsSse", kOut, 12,
                 [](ArgBlock& b) {
                     SoaSphereMapCoordsSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5));
                 },
                 true),
             Sse("SoaSphereMapCoordsX87", kOut, 12,
                 [](ArgBlock& b) {
                     SoaSphereMapCoordsX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5));
                 })},
            [reflect](const float* in, int i, Expected* e) {
                ld r[3], magnitude;
                // Starts from the same R as SoaReflect, so a change to that formula affects both
                // rows.
                reflect(in, i, r, &magnitude);
                // The distance of R from (0, 0, 1). It is zero when R points exactly along +z,
                // where the coordinates are undefined.
                const ld m = sqrtl(r[0] * r[0] + r[1] * r[1] + (r[2] - 1) * (r[2] - 1));
                // Rounding in R is magnified by 1 / m.
                const ld scale = 1 + (magnitude + 1) / m;
                // Half of Rx / m lies between -0.5 and 0.5, and adding 0.5 moves it into 0..1.
                e[0] = {r[0] * (0.5L / m) + 0.5L, scale};
                e[1] = {r[1] * (0.5L / m) + 0.5L, scale};
                // The third output does not depend on the inputs, so no magnitude is given.
                e[2] = {1};
            },
            Agreement::Rounding, 8);
        // Components within -1..1 keep |k| at 6 or less and the components of R within -7..7, so
        // the error measure stays bounded apart from the 1 / m term.
        row.input = [](RandomValues& rnd, int) { return static_cast<float>(rnd.Uniform(-1.0, 1.0, true)); };
        rows.push_back(row);
    }
    // Differences of a point or vector of length 3.5 to 7 and a unit vector: well away from zero.
    auto farPoint = [](RandomValues& rnd) {
        // The sign is random, but each component has an absolute value between 2 and 4. Taking
        // away a unit vector therefore leaves a length above 2.
        return static_cast<float>(rnd.Uniform(2.0, 4.0, true) * (rnd.Coin() ? 1 : -1));
    };
    {
        FamilyRow row = Row(
            "SoaNormalizedDifferenceScalar", 12,
            {Sse(
                 "SoaNormalizedDifferenceScalarSse", kOut, 12,
                 [](ArgBlock& b) {
                     SoaNormalizedDifferenceScalarSse(OUT(0), OUT(1), OUT(2), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2));
                 },
                 true),
             Sse("SoaNormalizedDifferenceScalarX87", kOut, 12,
                 [](ArgBlock& b) {
                     SoaNormalizedDifferenceScalarX87(OUT(0), OUT(1), OUT(2), SC(0), SC(1), SC(2), VS(0), VS(1), VS(2));
                 })},
            [](const float* in, int i, Expected* e) {
                const ld v[3] = {Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i)};
                Expected n[3];
                // The vector is normalised first, then subtracted from the scalar point, and the
                // difference is normalised again; the order cannot be swapped.
                Normalised(v, n);
                const ld d[3] = {Sc(in, 0) - n[0].value, Sc(in, 1) - n[1].value, Sc(in, 2) - n[2].value};
                Normalised(d, e);
            },
            Agreement::Rounding, 4);
        // Scalars 0 to 2 are the point and get the large values. The direction in vectors 0 to 2
        // may have an arbitrary length, as it is normalised.
        row.input = [farPoint](RandomValues& rnd, int a) {
            return a >= 64 ? farPoint(rnd) : static_cast<float>(rnd.Signed(true));
        };
        // Two, for the two normalisations in a row: an approximate first result feeds the second.
        row.approximationSteps = 2;
        rows.push_back(row);
    }
    {
        FamilyRow row = Row(
            "SoaNormalizedDifference", 12,
            {Sse(
                 "SoaNormalizedDifferenceSse", kOut, 12,
                 [](ArgBlock& b) {
                     SoaNormalizedDifferenceSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5));
                 },
                 true),
             Sse("SoaNormalizedDifferenceX87", kOut, 12,
                 [](ArgBlock& b) {
                     SoaNormalizedDifferenceX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5));
                 })},
            [](const float* in, int i, Expected* e) {
                // The direction is in vectors 3 to 5 and the point in 0 to 2. Compared with the
                // scalar form, the point now varies by lane and the direction has moved up.
                const ld v[3] = {Vi(in, 3, i), Vi(in, 4, i), Vi(in, 5, i)};
                Expected n[3];
                Normalised(v, n);
                const ld d[3] = {Vi(in, 0, i) - n[0].value, Vi(in, 1, i) - n[1].value, Vi(in, 2, i) - n[2].value};
                Normalised(d, e);
            },
            Agreement::Rounding, 4);
        // Floats 0 to 11 are the point here, so the index test is the reverse of the one in the
        // scalar row.
        row.input = [farPoint](RandomValues& rnd, int a) {
            return a < 12 ? farPoint(rnd) : static_cast<float>(rnd.Signed(true));
        };
        row.approximationSteps = 2;
        rows.push_back(row);
    }
    rows.push_back(Row(
        "SoaNormalizeMinusZ", 12,
        {Sse(
             "SoaNormalizeMinusZSse", kOut, 12,
             [](ArgBlock& b) { SoaNormalizeMinusZSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); }, true),
         Sse("SoaNormalizeMinusZX87", kOut, 12,
             [](ArgBlock& b) { SoaNormalizeMinusZX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); })},
        [](const float* in, int i, Expected* e) {
            // Subtracts the unit z vector before normalising, so the input (0, 0, 1) has no
            // direction left; an edge case covers it.
            const ld v[3] = {Vi(in, 0, i), Vi(in, 1, i), Vi(in, 2, i) - 1};
            Normalised(v, e);
        },
        Agreement::Rounding, 4));
    return rows;
}

class SoaElementwiseTest : public MathTest {};

// Seeds run upwards from 1211, one per row, so each family's random input can be reproduced.
TEST_F(SoaElementwiseTest, EveryFamilyAgreesWithItsFormula) {
    uint32_t seed = 1211;
    for (const FamilyRow& row : ElementwiseRows())
        RunFamilyRow(row, seed++, 400);
}

// Uses the same rows as the test above, so a new family gets both checks without further work.
TEST_F(SoaElementwiseTest, NonFiniteArgumentsNeitherTrapNorChangeTheControlState) {
    uint32_t seed = 8000;
    for (const FamilyRow& row : ElementwiseRows())
        RunFamilyRowNonFinite(row, seed++);
}

// ---- edge cases: each runs one member on a filled block and checks the floats it names

struct SoaElementwiseEdgeCase {
    const char* name;
    void (*fill)(ArgBlock&);
    // Calls a single member, so the members of a family can have different expectations, as the
    // byte ramps do.
    void (*run)(ArgBlock&);
    int at;          // first float checked
    // Compared by bit pattern unless NaN or an integer is expected, so 0.0f and -0.0f are
    // different results.
    float expect[4]; // expected values (NaN: any NaN)
    // The expected floats are then converted to int32_t, which is exact for the small values used
    // here.
    bool integers;   // the four results are 32-bit integers
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Clears the whole of b.f, scalars and output area included, so a case has to set its other values
// after this call.
void FillZeroTriple(ArgBlock& b) {
    std::memset(b.f, 0, sizeof(b.f));
}
// Vector 0 holds a different number in each lane, so a result shows which lanes were kept.
void FillMasks(ArgBlock& b) {
    *VS(0) = SOA_VECTOR{{1, 2, 3, 4}};
    *VS(1) = SOA_VECTOR{{0, 2, 1, 3}}; // B = 0, B = s, inside, above s
    *SC(0) = 2;
}
// With 8 as the value and 0.5 as the factor, the three bands give 0, 4 and 8 and cannot be
// confused.
void FillBand(ArgBlock& b) {
    *VS(0) = SOA_VECTOR{{8, 8, 8, 8}};
    *VS(1) = SOA_VECTOR{{0.5f, 0.5f, 0.5f, 0.5f}};
    *VS(2) = SOA_VECTOR{{0.25f, 1.0f, 0.5f, 2.0f}}; // C = lo, C = hi, between, above
    *SC(0) = 0.25f;
    *SC(1) = 1.0f;
}
// (t - V) s gives 1, 0.5, 0 and -1. Scaled to bytes, lane 1 is 127.5, a tie that separates
// rounding from truncation, and lane 3 lies past the end of the ramp.
void FillRamp(ArgBlock& b) {
    *VS(0) = SOA_VECTOR{{0, 2, 4, 8}}; // V = (0, t/2, t, 2t)
    *SC(0) = 0.25f;                    // s = 1/t
    *SC(1) = 4;                        // t
}
// Lane 3 is -0.0f, so an absolute value that merely compares with zero and negates would be found
// out: the sign bit has to be cleared.
void FillNegatives(ArgBlock& b) {
    *VS(0) = SOA_VECTOR{{-1, 2, -3, -0.0f}};
    *SC(0) = 1;
    *SC(1) = 8;
}
// The sign decides which zero the quadratic adds up to. With three coefficients of -0 and a
// distance of +0 each term is -0, their sum is -0, and the reciprocal is minus infinity.
void FillZeroSum(ArgBlock& b, float sign) {
    *VS(0) = SOA_VECTOR{{0, 0, 0, 0}};
    *SC(0) = sign * 0.0f;
    *SC(1) = sign * 0.0f;
    *SC(2) = sign * 0.0f;
}

// Each entry names the fill, the member, the first float to check and four expected values. Index
// 0 looks at a vector changed in place or at an input that should have survived, while kOut and
// above look at a separate output.
const SoaElementwiseEdgeCase kSoaElementwiseEdgeCases[] = {
    {"normalise zero, SSE",
     FillZeroTriple,
     [](ArgBlock& b) { SoaNormalize3Sse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); },
     kOut,
     {kNaN, kNaN, kNaN, kNaN},
     false},
    {"normalise zero, x87",
     FillZeroTriple,
     [](ArgBlock& b) { SoaNormalize3X87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); },
     kOut + 8,
     {kNaN, kNaN, kNaN, kNaN},
     false},
    {"difference with a zero direction, SSE",
     [](ArgBlock& b) {
         // Has to come first because it wipes the block. Normalising the zero direction gives 0 /
         // 0, and the NaN then spreads through the difference to the outputs.
         FillZeroTriple(b);
         *VS(0) = SOA_VECTOR{{1, 1, 1, 1}}; // B stays zero
     },
     [](ArgBlock& b) { SoaNormalizedDifferenceSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); },
     kOut,
     {kNaN, kNaN, kNaN, kNaN},
     false},
    {"difference with a zero direction, x87",
     [](ArgBlock& b) {
         FillZeroTriple(b);
         *VS(0) = SOA_VECTOR{{1, 1, 1, 1}}; // B stays zero
     },
     [](ArgBlock& b) { SoaNormalizedDifferenceX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); },
     kOut,
     {kNaN, kNaN, kNaN, kNaN},
     false},
    {"minus z of (0, 0, 1), x87",
     [](ArgBlock& b) {
         // z - 1 is zero in every lane, so the length is zero; offset 8 looks at the third
         // component.
         FillZeroTriple(b);
         *VS(2) = SOA_VECTOR{{1, 1, 1, 1}};
     },
     [](ArgBlock& b) { SoaNormalizeMinusZX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2)); },
     kOut + 8,
     {kNaN, kNaN, kNaN, kNaN},
     false},
    {"reciprocal quadratic of +0, SSE",
     [](ArgBlock& b) { FillZeroSum(b, 1); },
     [](ArgBlock& b) { SoaReciprocalQuadraticSse(OUT(0), SC(0), SC(1), SC(2), VS(0)); },
     kOut,
     {kInf, kInf, kInf, kInf},
     false},
    {"reciprocal quadratic of +0, x87",
     [](ArgBlock& b) { FillZeroSum(b, 1); },
     [](ArgBlock& b) { SoaReciprocalQuadraticX87(OUT(0), SC(0), SC(1), SC(2), VS(0)); },
     kOut,
     {kInf, kInf, kInf, kInf},
     false},
    {"reciprocal quadratic of -0, SSE",
     [](ArgBlock& b) { FillZeroSum(b, -1); },
     [](ArgBlock& b) { SoaReciprocalQuadraticSse(OUT(0), SC(0), SC(1), SC(2), VS(0)); },
     kOut,
     {-kInf, -kInf, -kInf, -kInf},
     false},
    {"reciprocal quadratic of -0, x87",
     [](ArgBlock& b) { FillZeroSum(b, -1); },
     [](ArgBlock& b) { SoaReciprocalQuadraticX87(OUT(0), SC(0), SC(1), SC(2), VS(0)); },
     kOut,
     {-kInf, -kInf, -kInf, -kInf},
     false},
    {"mask above, SSE", FillMasks, [](ArgBlock& b) { SoaMaskAboveSse(VS(0), VS(1), SC(0)); }, 0, {0, 0, 0, 4}, false},
    {"mask above, x87", FillMasks, [](ArgBlock& b) { SoaMaskAboveX87(VS(0), VS(1), SC(0)); }, 0, {0, 0, 0, 4}, false},
    {"mask at least, SSE",
     FillMasks,
     [](ArgBlock& b) { SoaMaskAtLeastSse(VS(0), VS(1), SC(0)); },
     0,
     {0, 2, 0, 4},
     false},
    {"mask at least, x87",
     FillMasks,
     [](ArgBlock& b) { SoaMaskAtLeastX87(VS(0), VS(1), SC(0)); },
     0,
     {0, 2, 0, 4},
     false},
    {"mask range, SSE", FillMasks, [](ArgBlock& b) { SoaMaskRangeSse(VS(0), VS(1), SC(0)); }, 0, {0, 0, 3, 0}, false},
    {"mask range, x87", FillMasks, [](ArgBlock& b) { SoaMaskRangeX87(VS(0), VS(1), SC(0)); }, 0, {0, 0, 3, 0}, false},
    {"band, SSE",
     FillBand,
     [](ArgBlock& b) { SoaScaleByBandSse(VS(0), VS(1), VS(2), SC(0), SC(1)); },
     0,
     {0, 8, 4, 8},
     false},
    {"band, x87",
     FillBand,
     [](ArgBlock& b) { SoaScaleByBandX87(VS(0), VS(1), VS(2), SC(0), SC(1)); },
     0,
     {0, 8, 4, 8},
     false},
    // 127.5 is rounded to even by the Sse2 member and truncated by the X87 member.
    {"byte ramp, Sse2",
     FillRamp,
     [](ArgBlock& b) { SoaLinearRampByteSse2(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     kOut,
     {255, 128, 0, 0},
     true},
    {"byte ramp, X87",
     FillRamp,
     [](ArgBlock& b) { SoaLinearRampByteX87(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     kOut,
     {255, 127, 0, 0},
     true},
    // A negative scale: the Sse2 member has no lower bound, the X87 member turns the negative into 255.
    {"byte ramp below zero, Sse2",
     [](ArgBlock& b) {
         // Must precede the new scale, since FillRamp sets scalar 0 itself. Lanes 0 and 1 come to
         // -255 and -127.5, the latter rounded to -128. In lane 3 the plain formula would give +1,
         // yet 0 is expected: beyond t the result is zero whatever the sign of the scale.
         FillRamp(b);
         *SC(0) = -0.25f;
     },
     [](ArgBlock& b) { SoaLinearRampByteSse2(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     kOut,
     {-255, -128, 0, 0},
     true},
    {"byte ramp below zero, X87",
     [](ArgBlock& b) {
         FillRamp(b);
         *SC(0) = -0.25f;
     },
     [](ArgBlock& b) { SoaLinearRampByteX87(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     kOut,
     {255, 255, 0, 0},
     true},
    // abs(V) is written back by the x87 members only.
    {"ramp keeps V, SSE",
     FillNegatives,
     [](ArgBlock& b) { SoaLinearRampSse(OUT(0), SC(0), SC(1), VS(0)); },
     0,
     {-1, 2, -3, -0.0f},
     false},
    {"ramp writes abs(V), x87",
     FillNegatives,
     [](ArgBlock& b) { SoaLinearRampX87(OUT(0), SC(0), SC(1), VS(0)); },
     0,
     {1, 2, 3, 0.0f},
     false},
    {"abs scale keeps V, SSE",
     FillNegatives,
     [](ArgBlock& b) { SoaAbsScaleSse(OUT(0), SC(0), VS(0)); },
     0,
     {-1, 2, -3, -0.0f},
     false},
    {"abs scale writes abs(V), x87",
     FillNegatives,
     [](ArgBlock& b) { SoaAbsScaleX87(OUT(0), SC(0), VS(0)); },
     0,
     {1, 2, 3, 0.0f},
     false},
    {"byte ramp keeps V, Sse2",
     FillNegatives,
     [](ArgBlock& b) { SoaLinearRampByteSse2(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     0,
     {-1, 2, -3, -0.0f},
     false},
    {"byte ramp writes abs(V), X87",
     FillNegatives,
     [](ArgBlock& b) { SoaLinearRampByteX87(reinterpret_cast<int32_t*>(b.f + kOut), SC(0), SC(1), VS(0)); },
     0,
     {1, 2, 3, 0.0f},
     false},
    // The sphere map's third output is 1.0 whatever the inputs.
    {"sphere map w, SSE",
     [](ArgBlock& b) {
         FillZeroTriple(b);
         b.f[0] = kNaN;
         // Float 13 is lane 1 of vector 3, the x component of N. Lanes 2 and 3 stay zero as
         // ordinary neighbours.
         b.f[13] = kInf;
     },
     [](ArgBlock& b) { SoaSphereMapCoordsSse(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); },
     kOut + 8,
     {1, 1, 1, 1},
     false},
    {"sphere map w, x87",
     [](ArgBlock& b) {
         FillZeroTriple(b);
         b.f[0] = kNaN;
         b.f[13] = kInf;
     },
     [](ArgBlock& b) { SoaSphereMapCoordsX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); },
     kOut + 8,
     {1, 1, 1, 1},
     false},
    // A reflection just off +z: I = (0, 0, 1), N = (0, 0, 1e-4) gives R = (0, 0, 1 - 2e-8), so m = 2e-8 and
    // u = v = 0.5. The x87 member forms Rz - 1 before rounding and keeps it.
    {"sphere map close to +z, x87",
     [](ArgBlock& b) {
         for (int i = 0; i < 4; ++i) {
             b.f[8 + i] = 1.0f;
             b.f[20 + i] = 1e-4f;
         }
     },
     [](ArgBlock& b) { SoaSphereMapCoordsX87(OUT(0), OUT(1), OUT(2), VS(0), VS(1), VS(2), VS(3), VS(4), VS(5)); },
     kOut,
     {0.5f, 0.5f, 0.5f, 0.5f},
     false},
};

TEST_F(SoaElementwiseTest, EdgeCases) {
    for (const SoaElementwiseEdgeCase& c : kSoaElementwiseEdgeCases) {
        SCOPED_TRACE(c.name);
        // Starts from a zeroed block each time, so a case depends on its own fill alone.
        ArgBlock b{};
        c.fill(b);
        c.run(b);
        for (int i = 0; i < 4; ++i) {
            // Tested ahead of the float branches because an integer result is no meaningful float:
            // the bits of -255 are a NaN pattern, and 128 reads as a tiny denormal.
            if (c.integers) {
                int32_t got;
                // Copies the bytes because the slot is declared as float, and reading it through
                // an integer pointer would break the aliasing rules.
                std::memcpy(&got, b.f + c.at + i, 4);
                EXPECT_EQ(got, static_cast<int32_t>(c.expect[i])) << "lane " << i;
            } else if (std::isnan(c.expect[i])) {
                // Accepts a NaN of either sign and with whatever payload, as these may differ
                // between the SSE and x87 members.
                EXPECT_TRUE(std::isnan(b.f[c.at + i])) << "lane " << i << " = " << b.f[c.at + i];
            } else {
                // Compares bits rather than values, because 0.0f == -0.0f is true and would hide
                // whether the sign of lane 3 in FillNegatives was kept or cleared.
                EXPECT_EQ(Bits(b.f[c.at + i]), Bits(c.expect[i])) << "lane " << i << " = " << b.f[c.at + i];
            }
        }
    }
}

#undef VS
#undef SC
#undef OUT

} // namespace
} // namespace orx_test
