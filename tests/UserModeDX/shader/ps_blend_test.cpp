// In-program blending: the blend-control field, and the blend arithmetic run in program mode against the
// Direct3D 9 blend equation, result = saturate(src * srcFactor OP dst * dstFactor), with the factors and
// operations as the Direct3D 9 reference defines them.
#include <algorithm>
#include <cstring>

#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test::ps_blend_test {
namespace {

// Checks the instructions that do blending inside a pixel program by running them in a software
// machine and comparing the colour with a reference computed here in plain floats. Factor and
// Blend are that reference. Emit stores the blend states in the context and has the sequence
// written into program_ behind one fixed instruction, and Run executes that same buffer, so Emit
// must come first and a second Emit overwrites the earlier sequence. Other tests compare
// instruction text, the end-of-buffer limit and the packed control field. The enumerators are
// stored directly as render-state values and also bound the loops, so their order and the start at
// 1 matter.
enum : uint32_t {
    ZERO = 1,
    ONE,
    SRCCOLOR,
    INVSRCCOLOR,
    SRCALPHA,
    INVSRCALPHA,
    DESTALPHA,
    INVDESTALPHA,
    DESTCOLOR,
    INVDESTCOLOR,
    SRCALPHASAT,
    BOTHSRCALPHA,
    BOTHINVSRCALPHA,
    BLENDFACTOR,
    INVBLENDFACTOR
};
// Must stay consecutive: the exhaustive test loops from ADD to MAX.
enum : uint32_t { ADD = 1, SUBTRACT, REVSUBTRACT, MIN, MAX };

using V = psp::Vec4;

// The Direct3D 9 blend factor of `factor` for the given colours (x y z w = r g b a).
V Factor(uint32_t factor, const V& s, const V& d, const V& k) {
    auto all = [](float f) { return V{f, f, f, f}; };
    auto inv = [](const V& x) { return V{1 - x[0], 1 - x[1], 1 - x[2], 1 - x[3]}; };
    switch (factor) {
        case ZERO:
            return all(0);
        case ONE:
            return all(1);
        case SRCCOLOR:
            return s;
        case INVSRCCOLOR:
            return inv(s);
        case SRCALPHA:
            return all(s[3]);
        case INVSRCALPHA:
            return all(1 - s[3]);
        case DESTALPHA:
            return all(d[3]);
        case INVDESTALPHA:
            return all(1 - d[3]);
        case DESTCOLOR:
            return d;
        case INVDESTCOLOR:
            return inv(d);
        case SRCALPHASAT: {
            // The two sample pairs take different sides of the minimum: alphas 0.6 and 0.35 give
            // min(0.6, 0.65) = 0.6, alphas 0.25 and 0.9 give min(0.25, 0.1) = 0.1. The alpha
            // channel's own factor is 1.
            const float f = std::min(s[3], 1 - d[3]);
            return {f, f, f, 1};
        }
        case BLENDFACTOR:
            return k;
        case INVBLENDFACTOR:
            return inv(k);
        // The BOTH values have no case here, so Blend must replace them before it calls this.
        default:
            return all(0);
    }
}

V Blend(uint32_t sf, uint32_t df, uint32_t op, const V& s, const V& d, const V& k) {
    // A BOTH value in the source state fixes both factors, so whatever df the caller passed is
    // dropped.
    if (sf == BOTHSRCALPHA)
        sf = SRCALPHA, df = INVSRCALPHA;
    else if (sf == BOTHINVSRCALPHA)
        sf = INVSRCALPHA, df = SRCALPHA;
    const V fs = Factor(sf, s, d, k), fd = Factor(df, s, d, k);
    V r{};
    for (uint32_t i = 0; i < 4; ++i) {
        const float a = s[i] * fs[i], b = d[i] * fd[i];
        float x = 0;
        switch (op) {
            case ADD:
                x = a + b;
                break;
            case SUBTRACT:
                x = a - b;
                break;
            case REVSUBTRACT:
                x = b - a;
                break;
            case MIN:
                // MIN and MAX compare the unweighted colours; the factors play no part.
                x = std::min(s[i], d[i]);
                break;
            default:
                x = std::max(s[i], d[i]);
                break;
        }
        // Sums can pass 1 and differences can fall below 0. With ONE and ONE on the first sample's
        // green, ADD gives 0.3 + 0.9 = 1.2, kept as 1, and SUBTRACT gives -0.6, kept as 0.
        r[i] = std::clamp(x, 0.0f, 1.0f);
    }
    return r;
}

class PixelBlendTest : public PixelLinkTest {
protected:
    // The program: t0 = input 0 (the program's colour), then the blend sequence. Returns the sequence's result
    // and leaves the instruction count in *count.
    uint32_t Emit(uint32_t sf, uint32_t df, uint32_t op, uint32_t final, uint32_t* count, uint32_t* flags) {
        c_->renderStates[D3DRS_SRCBLEND] = sf;
        c_->renderStates[D3DRS_DESTBLEND] = df;
        c_->renderStates[D3DRS_BLENDOP] = op;
        program_[0] = {0x1E00, 0x7200 | (PS_SEL_INPUT + 0), PS_DEFAULT_WORD2, 0};
        // The sequence starts in slot 1 because slot 0 holds the fixed instruction, whose result
        // it reads as r0. *count leaves slot 0 out, which is why Run adds one.
        NATIVE_PS_INSTR* cursor = &program_[1];
        const uint32_t result =
            EmitPixelBlendSequence(c_.get(), &cursor, program_.data() + program_.size(), flags, final);
        *count = static_cast<uint32_t>(cursor - &program_[1]);
        return result;
    }
    V Run(uint32_t count, const V& s, const V& d, const V& k, bool linearInT4 = false) {
        psp::Machine m;
        m.Input[0] = s;
        // When the destination is expected in t4, input 3 gets 9s. A sequence that still read v3
        // would then saturate and miss the expected colour.
        m.Input[3] = linearInT4 ? V{9, 9, 9, 9} : d;
        if (linearInT4)
            m.Temp[4] = d;
        const float kf[4] = {k[0], k[1], k[2], k[3]};
        // Byte 16 is the second four-float constant, the c1 that the BLENDFACTOR listing reads.
        EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_ZYXW, kf, image_.data() + 16, 0);
        m.ConstImage = image_.data();
        m.ConstImageBytes = static_cast<uint32_t>(image_.size());
        std::string error;
        // A failed run is reported but does not stop the test, so the colour returned after it
        // means nothing.
        EXPECT_TRUE(psp::RunPsProgram(program_.data(), count + 1, &m, &error)) << error;
        return m.Temp[0];
    }

    std::array<NATIVE_PS_INSTR, 16> program_{};
    std::array<uint8_t, 64> image_{};
};

const V kSrc[2] = {{0.8f, 0.3f, 0.55f, 0.6f}, {0.1f, 0.95f, 0.4f, 0.25f}};
const V kDst[2] = {{0.2f, 0.9f, 0.4f, 0.35f}, {0.7f, 0.05f, 0.6f, 0.9f}};
const V kFactor[2] = {{0.25f, 0.5f, 0.75f, 0.1f}, {0.9f, 0.15f, 0.35f, 0.6f}};

TEST_F(PixelBlendTest, EveryFactorPairAndOperationFollowsTheBlendEquation) {
    // 0xB enables red, green and alpha but not blue. Expecting it back as the result shows that
    // the mask comes from this state; the arithmetic is still compared in all four channels.
    c_->renderStates[D3DRS_COLORWRITEENABLE] = 0xB;
    for (uint32_t op = ADD; op <= MAX; ++op)
        for (uint32_t sf = ZERO; sf <= INVBLENDFACTOR; ++sf)
            for (uint32_t df = ZERO; df <= INVBLENDFACTOR; ++df) {
                if (df == BOTHSRCALPHA || df == BOTHINVSRCALPHA)
                    continue; // source-only values
                SCOPED_TRACE(testing::Message() << "src " << sf << " dst " << df << " op " << op);
                // A bit is set beforehand to show that the call adds to the flags and does not
                // overwrite them.
                uint32_t count = 0, flags = 0x10;
                const uint32_t result = Emit(sf, df, op, 0, &count, &flags);
                const uint32_t effSrc = sf == BOTHSRCALPHA ? SRCALPHA : sf == BOTHINVSRCALPHA ? INVSRCALPHA : sf;
                const uint32_t effDst = sf == BOTHSRCALPHA ? INVSRCALPHA : sf == BOTHINVSRCALPHA ? SRCALPHA : df;
                // 0 * src + 1 * dst leaves the target unchanged, so no instruction, write mask or
                // input flag is expected.
                if (op == ADD && effSrc == ZERO && effDst == ONE) {
                    EXPECT_EQ(result, 0u);
                    EXPECT_EQ(count, 0u);
                    EXPECT_EQ(flags, 0x10u);
                    continue;
                }
                EXPECT_EQ(result, 0xBu);
                // Input 3 is flagged for every other combination, even ONE with ZERO, where the
                // destination has no weight.
                EXPECT_EQ(flags, 0x10u | PS_EPI_INPUT_3);
                EXPECT_GE(count, 1u);
                EXPECT_LE(count, 6u); // SRCALPHASAT on both sides: prefix, product, split product
                for (uint32_t k = 0; k < 2; ++k) {
                    const V got = Run(count, kSrc[k], kDst[k], kFactor[k]);
                    const V want = Blend(sf, df, op, kSrc[k], kDst[k], kFactor[k]);
                    for (uint32_t i = 0; i < 4; ++i)
                        EXPECT_NEAR(got[i], want[i], 1e-4f) << "sample " << k << " channel " << i;
                }
            }
}

struct ShortRow {
    uint32_t sf, df;
    std::vector<std::string> listing;
};

// The pairs of ADD with a sequence of their own, and what their instructions read.
TEST_F(PixelBlendTest, ShortSequencesOfAdd) {
    // Each listing is the equation in reduced form. DESTCOLOR with SRCCOLOR is s*d + d*s, hence
    // one doubled product: 0.8 * 0.2 * 2 = 0.32. For SRCALPHASAT, r5 first holds (1 - dst alpha) -
    // src alpha, and its sign lets cmp pick the smaller of the two; alpha is multiplied by one in
    // a separate instruction because its factor differs.
    const std::vector<ShortRow> rows = {
        {SRCALPHA, INVSRCALPHA, {"lrp_sat r0.rgba, r0, r0.aaaa, v3"}},
        {BOTHSRCALPHA, ZERO, {"lrp_sat r0.rgba, r0, r0.aaaa, v3"}},
        {BOTHINVSRCALPHA, ZERO, {"lrp_sat r0.rgba, r0, 1-r0.aaaa, v3"}},
        {ONE, ONE, {"mad_sat r0.rgba, v3, one, r0"}},
        {ZERO, SRCCOLOR, {"mul_sat r0.rgba, v3, r0"}},
        {DESTCOLOR, ZERO, {"mul_sat r0.rgba, r0, v3"}},
        {DESTCOLOR, SRCCOLOR, {"mul_sat_x2 r0.rgba, r0, v3"}},
        {INVDESTCOLOR, ONE, {"mad_sat r0.rgba, r0, 1-v3, v3"}},
        {BLENDFACTOR, INVBLENDFACTOR, {"lrp_sat r0.rgba, r0, c1, v3"}},
        {SRCALPHASAT,
         ZERO,
         {"add r5.rgba, 1-v3.aaaa, -r0.aaaa", "cmp_sat r5.rgba, r0.aaaa, r5, 1-v3.aaaa", "mul_sat r0.rgb, r0, r5",
          "mul_sat r0.a, r0, one"}},
    };
    for (const ShortRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sf << " " << row.df);
        uint32_t count = 0, flags = 0;
        Emit(row.sf, row.df, ADD, 0, &count, &flags);
        std::vector<std::string> got;
        for (uint32_t k = 0; k < count; ++k)
            got.push_back(PsText(program_[1 + k]));
        EXPECT_EQ(got, row.listing);
    }
}

TEST_F(PixelBlendTest, OtherOperationsUseTheGeneralSequence) {
    uint32_t count = 0, flags = 0;
    // The same factors take a single lrp under ADD. Here the weighted destination goes into r6
    // first and is then subtracted from the weighted source.
    Emit(SRCALPHA, INVSRCALPHA, SUBTRACT, 0, &count, &flags);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(PsText(program_[1]), "mul_sat r6.rgba, v3, 1-r0.aaaa");
    EXPECT_EQ(PsText(program_[2]), "mad_sat r0.rgba, r0, r0.aaaa, -r6");
    // This overwrites the sequence checked above. r6 becomes source minus destination and its sign
    // selects the larger: 0.8 - 0.2 is positive, so red stays 0.8.
    Emit(ONE, ONE, MAX, 0, &count, &flags);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(PsText(program_[1]), "add r6.rgba, r0, -v3");
    EXPECT_EQ(PsText(program_[2]), "cmp_sat r0.rgba, r0, r6, v3");
}

// With the final flag the destination is the linear colour in t4.
TEST_F(PixelBlendTest, TheFinalFlagReadsTheLinearDestination) {
    uint32_t count = 0, flags = 0;
    Emit(SRCALPHA, INVSRCALPHA, ADD, 1, &count, &flags);
    ASSERT_EQ(count, 1u);
    const V got = Run(count, kSrc[0], kDst[0], kFactor[0], true);
    const V want = Blend(SRCALPHA, INVSRCALPHA, ADD, kSrc[0], kDst[0], kFactor[0]);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f);
}

// A1R5G5B5 keeps one bit of alpha: the colour read back has alpha 0 or 1 before it is blended.
TEST_F(PixelBlendTest, A1R5G5B5ReadsOneBitOfAlpha) {
    target_->Format = SURFACE_FORMAT_A1R5G5B5;
    // 0.5 is the boundary and must round up to 1.
    for (float alpha : {0.3f, 0.5f, 0.8f}) {
        SCOPED_TRACE(alpha);
        uint32_t count = 0, flags = 0;
        Emit(DESTALPHA, INVDESTALPHA, ADD, 0, &count, &flags);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(PsText(program_[1]), "mov_sat r3.rgb, v3");
        V d = kDst[0];
        d[3] = alpha;
        const V got = Run(count, kSrc[0], d, kFactor[0]);
        V quantised = d;
        // Without this step, alpha 0.8 would give red 0.8 * 0.8 + 0.2 * 0.2 = 0.68; with alpha
        // taken as 1 the result is the source's 0.8.
        quantised[3] = alpha >= 0.5f ? 1.0f : 0.0f;
        const V want = Blend(DESTALPHA, INVDESTALPHA, ADD, kSrc[0], quantised, kFactor[0]);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
    }
}

TEST_F(PixelBlendTest, NothingIsWrittenPastTheEnd) {
    c_->renderStates[D3DRS_SRCBLEND] = SRCALPHASAT;
    c_->renderStates[D3DRS_DESTBLEND] = INVSRCCOLOR;
    c_->renderStates[D3DRS_BLENDOP] = ADD;
    NATIVE_PS_INSTR* cursor = &program_[0];
    const NATIVE_PS_INSTR sentinel{1, 2, 3, 4};
    program_[3] = sentinel;
    uint32_t flags = 0;
    // Called directly because Emit offers the whole buffer. Only slots 0 to 2 are free here, too
    // few for this pair, so the cursor must stop at the limit and the sentinel in slot 3 must
    // survive.
    const uint32_t result = EmitPixelBlendSequence(c_.get(), &cursor, &program_[3], &flags, 0);
    EXPECT_NE(result & PS_BLEND_NO_ROOM, 0u);
    EXPECT_EQ(cursor, &program_[3]);
    EXPECT_EQ(std::memcmp(&program_[3], &sentinel, sizeof sentinel), 0);
}

// ---- the blend-control field: c in bits 6-8, a in bits 10-11, b in bits 12-13

struct ControlRow {
    uint32_t flags, sf, df;
    // Expected field values, not yet shifted into place.
    uint32_t a, b, c;
};

TEST_F(PixelBlendTest, BlendControlField) {
    // The same factor pair gives different fields under different flags, as the first three rows
    // show. The BOTH rows carry an unrelated destination factor and must still match the SRCALPHA
    // and INVSRCALPHA pairs they stand for.
    const std::vector<ControlRow> rows = {
        {0x0, SRCALPHA, INVSRCALPHA, 2, 0, 0},
        {0x2, SRCALPHA, INVSRCALPHA, 1, 0, 5},
        {0xA, SRCALPHA, INVSRCALPHA, 1, 1, 5},
        {0x8, ZERO, SRCCOLOR, 2, 0, 3},
        {0x8, DESTCOLOR, ZERO, 2, 0, 3},
        {0x8, DESTCOLOR, SRCCOLOR, 2, 0, 3},
        {0x8, ONE, ONE, 2, 1, 0},
        {0x8, DESTCOLOR, ONE, 2, 1, 3},
        {0x8, ONE, SRCCOLOR, 2, 2, 3},
        {0x8, SRCALPHA, ZERO, 2, 0, 1},
        {0x8, SRCALPHA, ONE, 2, 1, 1},
        {0x8, SRCALPHA, INVSRCALPHA, 0, 0, 1},
        {0x8, BOTHSRCALPHA, ZERO, 0, 0, 1},
        {0x8, INVSRCALPHA, ZERO, 2, 0, 2},
        {0x8, INVSRCALPHA, ONE, 2, 1, 2},
        {0x8, INVSRCALPHA, SRCALPHA, 0, 0, 2},
        {0x8, BOTHINVSRCALPHA, ONE, 0, 0, 2},
        {0x8, DESTALPHA, ZERO, 2, 0, 4},
        {0x8, DESTALPHA, ONE, 2, 1, 4},
        {0x8, DESTALPHA, INVDESTALPHA, 0, 0, 4},
        {0x8, DESTCOLOR, INVDESTCOLOR, 0, 0, 3},
        {0x8, BLENDFACTOR, ZERO, 0, 0, 0},
        {0x8, ONE, ZERO, 0, 0, 0},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.flags << " " << row.sf << " " << row.df);
        c_->renderStates[D3DRS_SRCBLEND] = row.sf;
        c_->renderStates[D3DRS_DESTBLEND] = row.df;
        // For SRCALPHA with ONE under flags 0x8, a = 2, b = 1 and c = 1 give 0x800 | 0x1000 | 0x40
        // = 0x1840. Comparing the whole word also requires the bits outside the three fields to be
        // zero.
        EXPECT_EQ(ComputePixelBlendControl(c_.get(), row.flags), row.c << 6 | row.a << 10 | row.b << 12);
    }
}

} // namespace
} // namespace orx_test::ps_blend_test
