// Colour unpacking, packing and the scaled scatters through the family harness, their edge cases in one
// table, and the x87 unit after the Sse2 members.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "UserModeDX/swgeom/math_ops.h"
#include "UserModeDX/swgeom/soa_color.h"
#include "tests/UserModeDX/swgeom/soa_family_harness.h"

namespace orx_test {
namespace {

using ld = long double;

// Block layout: colour words at floats 0..3, vector k at float 4k, the alpha word at 64, four per-lane alpha
// words at 68 (16-byte aligned), outputs (vectors, colour words or records of four floats) from 80.
constexpr int kInputs = 72;
// Starts at 80 rather than straight after the 72 inputs so that OUT(k) stays on a four-float
// boundary; floats 72 to 79 belong to neither side. Sixteen output floats end at 95.
constexpr int kSoaColorOut = 80;
// Like the macros below, this needs an ArgBlock named b in scope, which is why the lambdas name
// their parameter b. It counts single floats, while VS counts vectors of four.
#define WORD(n) reinterpret_cast<uint32_t*>(b.f + (n))
#define VS(k) b.V(4 * (k))
// Component k of four lanes side by side, as the unpackers write it. OUT(2) and REC(2) both start
// at float 88; they are two readings of one area.
#define OUT(k) b.V(kSoaColorOut + 4 * (k))
#define REC(i) (b.f + kSoaColorOut + 4 * (i))
// Steps by one float, so four packed words fill 80 to 83, the space of OUT(0).
#define OUTWORD(i) reinterpret_cast<uint32_t*>(b.f + kSoaColorOut + (i))

// Takes the bits of the slot, not its value. As a float, 0x80FF4020 is a tiny negative number, so
// a numeric conversion would lose the colour.
inline uint32_t SoaColorWordAt(const float* in, int n) {
    return std::bit_cast<uint32_t>(in[n]);
}
// Lane i of vector k, widened so that the references compute in long double and round late. Lane 2
// of vector 5, for example, is float 22.
inline ld SoaColorVi(const float* in, int k, int i) {
    return in[4 * k + i];
}

// Gives each member of this file the same layout with 16 output floats, even those that write
// fewer. The references must therefore state a value for the untouched floats as well.
FamilyMember M(const char* name, void (*call)(ArgBlock&)) {
    return BlockMember(name, kInputs, kSoaColorOut, 16, call);
}

// The shift binds tighter than the mask, so the byte is moved down first and then isolated. For
// 0x80FF4020, a shift of 8 gives 0x40, hence 64 / 255.
ld Channel(uint32_t word, int shift) {
    return static_cast<ld>(word >> shift & 0xFF) / 255;
}

// Packing references per lane: the SSE conversion (v 255 in single precision, clamped, rounded to nearest
// even) and the x87 one (v clamped to [0, 1], v 255 truncated).
uint32_t PackedSse(ld v) {
    // The product is rounded to single precision before the clamp because the integer conversion
    // that follows sees that rounded value.
    ld x = static_cast<float>(v * 255);
    // Clamping comes after scaling here: -0.25 becomes -63.75 and then 0, and 1.25 becomes 318.75
    // and then 255.
    x = x < 0 ? 0 : (x > 255 ? 255 : x);
    // nearbyintl follows the current rounding mode, so the reference relies on the default,
    // nearest even. 63.75 gives 64 and 254.49 gives 254.
    return static_cast<uint32_t>(nearbyintl(x));
}
// Clamps before scaling and drops the fraction, so 0.25 gives 63 where PackedSse gives 64. The
// product stays in long double: rounding it to single could lift a value just below an integer
// onto it and change the truncated result.
uint32_t PackedX87(ld v) {
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return static_cast<uint32_t>(truncl(v * 255));
}
// Convert selects the rounding rule and perLane the source of alpha. Vectors 1, 2 and 3 go to bits
// 16-23, 8-15 and 0-7.
template <uint32_t (*Convert)(ld)> void PackReference(const float* in, Expected* out, bool perLane) {
    for (int i = 0; i < 4; ++i) {
        // The alpha word is merged as it stands, without shift or mask. Its low 24 bits must be
        // zero, or they would mix with the colour channels.
        const uint32_t alpha = SoaColorWordAt(in, perLane ? 68 + i : 64);
        out[i] = Pattern(alpha | Convert(SoaColorVi(in, 1, i)) << 16 | Convert(SoaColorVi(in, 2, i)) << 8 |
                         Convert(SoaColorVi(in, 3, i)));
    }
    // Holds only if the output area starts out as zero; a member that writes past its fourth word
    // then shows up as a mismatch.
    for (int k = 4; k < 16; ++k)
        out[k] = Pattern(0); // nothing written after the four words
}

// The float is just a carrier for 32 random bits and may be a NaN pattern. It has to be read back
// through SoaColorWordAt or WORD.
float RandomWord(RandomValues& rnd) {
    return std::bit_cast<float>(rnd.Word());
}

// Records of N scaled components: record i at 4 i, components past N untouched (zero).
template <int N> void ScatterReference(const float* in, Expected* out) {
    // Lane i of the component vectors becomes record i, multiplied by lane i of the scale in
    // vector 5. With N = 2, floats 2 and 3 of each record are expected to be bitwise zero.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = c < N ? Expected{SoaColorVi(in, 1 + c, i) * SoaColorVi(in, 5, i)} : Pattern(0);
}

// Colour is clamped to [0, 1] before the scale is applied, so the result itself may leave that
// range: 1.25 with scale 2 gives 2, not 2.5. Alpha is not clamped.
void ColorScatterReference(const float* in, Expected* out, bool perLane) {
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            ld v = SoaColorVi(in, 1 + c, i);
            v = v < 0 ? 0 : (v > 1 ? 1 : v);
            out[4 * i + c] = {v * SoaColorVi(in, 5, i)};
        }
        // Unlike the packing families, the whole word is the alpha integer here, so 128 means 128
        // / 255.
        const uint32_t alpha = SoaColorWordAt(in, perLane ? 68 + i : 64);
        // Alpha is rounded to single before it meets the scale, so the reference contains that
        // intermediate rounding and the tolerance has just the final product left to cover.
        const float a = static_cast<float>(static_cast<double>(alpha) / 255.0);
        out[4 * i + 3] = {static_cast<ld>(a) * SoaColorVi(in, 5, i)};
    }
}

// Builds one row per family: its members, the reference they are held to, the kind of agreement
// and, where the default input does not fit, a generator. The tests count seeds up row by row, so
// a row inserted in the middle changes the random input of those after it.
std::vector<FamilyRow> ColorRows() {
    std::vector<FamilyRow> rows;
    // The argument a is the index of the input float. Indices 0 to 3 get raw bit patterns as
    // colour words, the others ordinary signed numbers.
    auto words = [](RandomValues& rnd, int a) {
        return a < 4 ? RandomWord(rnd) : static_cast<float>(rnd.Signed(true));
    };
    {
        FamilyRow row{
            "SoaUnpackColorAlphaBits",
            kInputs,
            16,
            {M("SoaUnpackColorAlphaBitsSse2",
               [](ArgBlock& b) {
                   SoaUnpackColorAlphaBitsSse2(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
               }),
             M("SoaUnpackColorAlphaBitsX87",
               [](ArgBlock& b) {
                   SoaUnpackColorAlphaBitsX87(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
               })},
            [](const float* in, Expected* out) {
                // Vector 0 receives the alpha byte left in place at bits 24-31, so it is compared
                // as a pattern; vectors 1 to 3 receive red, green and blue as fractions.
                for (int i = 0; i < 4; ++i) {
                    const uint32_t w = SoaColorWordAt(in, i);
                    out[i] = Pattern(w & 0xFF000000u);
                    for (int c = 1; c < 4; ++c) {
                        // c = 1, 2, 3 gives shifts 16, 8 and 0, that is red, green and blue.
                        const ld v = Channel(w, 24 - 8 * c);
                        // The second value is the magnitude the rounding tolerance is measured
                        // against; with no subtraction involved, the channel itself serves.
                        out[4 * c + i] = {v, v};
                    }
                }
            },
            Agreement::Rounding,
            2};
        row.input = words;
        rows.push_back(row);
    }
    {
        // Has a single member, so it is checked against the formula alone. Here alpha is a
        // fraction too: c = 0 gives shift 24, and 0x80 becomes 128 / 255 instead of staying a bit
        // pattern.
        FamilyRow row{"SoaUnpackColor",
                      kInputs,
                      16,
                      {M("SoaUnpackColorX87",
                         [](ArgBlock& b) {
                             SoaUnpackColorX87(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
                         })},
                      [](const float* in, Expected* out) {
                          for (int i = 0; i < 4; ++i)
                              for (int c = 0; c < 4; ++c)
                                  out[4 * c + i] = {Channel(SoaColorWordAt(in, i), 24 - 8 * c)};
                      },
                      Agreement::Rounding};
        row.input = words;
        rows.push_back(row);
    }
    // Channels a little outside [0, 1] so that both clamps occur; alpha words with bits 0-23 zero.
    auto colours = [](RandomValues& rnd, int a) {
        // Covers the shared word at 64 and the per-lane words from 68. PackReference merges alpha
        // unmasked, hence the cleared low bits.
        if (a == 64 || a >= 68)
            return std::bit_cast<float>(rnd.Word() & 0xFF000000u);
        return static_cast<float>(rnd.Uniform(-0.25, 1.25, true));
    };
    // One pass for the shared alpha word at 64, one for the four words from 68. Colours, outputs
    // and rounding rules are the same in both.
    for (bool perLane : {false, true}) {
        FamilyMember sse2 = perLane ? M("SoaPackColorPerLaneAlphaSse2",
                                        [](ArgBlock& b) {
                                            // A pointer to the first of four consecutive words;
                                            // lane i takes word 68 + i.
                                            SoaPackColorPerLaneAlphaSse2(WORD(68), VS(1), VS(2), VS(3), OUTWORD(0),
                                                                         OUTWORD(1), OUTWORD(2), OUTWORD(3));
                                        })
                                    : M("SoaPackColorSse2", [](ArgBlock& b) {
                                          SoaPackColorSse2(WORD(64), VS(1), VS(2), VS(3), OUTWORD(0), OUTWORD(1),
                                                           OUTWORD(2), OUTWORD(3));
                                      });
        FamilyMember sse = perLane ? M("SoaPackColorPerLaneAlphaSse",
                                       [](ArgBlock& b) {
                                           SoaPackColorPerLaneAlphaSse(WORD(68), VS(1), VS(2), VS(3), OUTWORD(0),
                                                                       OUTWORD(1), OUTWORD(2), OUTWORD(3));
                                       })
                                   : M("SoaPackColorSse", [](ArgBlock& b) {
                                         SoaPackColorSse(WORD(64), VS(1), VS(2), VS(3), OUTWORD(0), OUTWORD(1),
                                                         OUTWORD(2), OUTWORD(3));
                                     });
        FamilyMember x87 = perLane ? M("SoaPackColorPerLaneAlphaX87",
                                       [](ArgBlock& b) {
                                           SoaPackColorPerLaneAlphaX87(WORD(68), VS(1), VS(2), VS(3), OUTWORD(0),
                                                                       OUTWORD(1), OUTWORD(2), OUTWORD(3));
                                       })
                                   : M("SoaPackColorX87", [](ArgBlock& b) {
                                         SoaPackColorX87(WORD(64), VS(1), VS(2), VS(3), OUTWORD(0), OUTWORD(1),
                                                         OUTWORD(2), OUTWORD(3));
                                     });
        // Overrides the row's rounding reference for this member, since truncation gives different
        // words and the row demands exact ones. perLane is captured by value because the function
        // outlives this loop pass.
        x87.reference = [perLane](const float* in, Expected* out) { PackReference<PackedX87>(in, out, perLane); };
        // Agreement is exact because a packed word has no useful tolerance: one step in red
        // already changes the word by 0x10000.
        FamilyRow row{perLane ? "SoaPackColorPerLaneAlpha" : "SoaPackColor",
                      kInputs,
                      16,
                      {sse2, sse, x87},
                      [perLane](const float* in, Expected* out) { PackReference<PackedSse>(in, out, perLane); },
                      Agreement::Exact};
        row.input = colours;
        rows.push_back(row);
    }
    // The scale comes from vector 5 in all four plain scatters. This one writes just the first
    // float of each record, so floats 81 to 83, for instance, must stay zero.
    rows.push_back({"SoaScatterScaled1",
                    kInputs,
                    16,
                    {M("SoaScatterScaled1X87",
                       [](ArgBlock& b) { SoaScatterScaled1X87(VS(1), VS(5), REC(0), REC(1), REC(2), REC(3)); }),
                     M("SoaScatterScaled1Sse2",
                       [](ArgBlock& b) { SoaScatterScaled1Sse2(VS(1), VS(5), REC(0), REC(1), REC(2), REC(3)); })},
                    ScatterReference<1>,
                    Agreement::Rounding});
    rows.push_back({"SoaScatterScaled2",
                    kInputs,
                    16,
                    {M("SoaScatterScaled2X87",
                       [](ArgBlock& b) { SoaScatterScaled2X87(VS(1), VS(2), VS(5), REC(0), REC(1), REC(2), REC(3)); }),
                     M("SoaScatterScaled2Sse",
                       [](ArgBlock& b) { SoaScatterScaled2Sse(VS(1), VS(2), VS(5), REC(0), REC(1), REC(2), REC(3)); })},
                    ScatterReference<2>,
                    Agreement::Rounding});
    // The fourth float of each record must remain zero, which catches a member that stores a whole
    // four-float vector per record.
    rows.push_back(
        {"SoaScatterScaled3",
         kInputs,
         16,
         {M("SoaScatterScaled3X87",
            [](ArgBlock& b) { SoaScatterScaled3X87(VS(1), VS(2), VS(3), VS(5), REC(0), REC(1), REC(2), REC(3)); }),
          M("SoaScatterScaled3Sse2",
            [](ArgBlock& b) { SoaScatterScaled3Sse2(VS(1), VS(2), VS(3), VS(5), REC(0), REC(1), REC(2), REC(3)); })},
         ScatterReference<3>,
         Agreement::Rounding});
    // All 16 output floats are written here, so this row has no untouched gap to check.
    rows.push_back({"SoaScatterScaled4",
                    kInputs,
                    16,
                    {M("SoaScatterScaled4X87",
                       [](ArgBlock& b) {
                           SoaScatterScaled4X87(VS(1), VS(2), VS(3), VS(4), VS(5), REC(0), REC(1), REC(2), REC(3));
                       }),
                     M("SoaScatterScaled4Sse",
                       [](ArgBlock& b) {
                           SoaScatterScaled4Sse(VS(1), VS(2), VS(3), VS(4), VS(5), REC(0), REC(1), REC(2), REC(3));
                       })},
                    ScatterReference<4>,
                    Agreement::Rounding});
    // Alpha integers 0..255 in their words.
    auto scatterColours = [](RandomValues& rnd, int a) {
        // The scatter divides the whole word by 255, so it is limited to 0..255 here; the packers'
        // alpha in the top byte would give a huge factor.
        if (a == 64 || a >= 68)
            return std::bit_cast<float>(rnd.Word() % 256);
        // Vector 5 is floats 20 to 23. Signed values let the scale be negative, which the clamp
        // must not affect as it comes first.
        if (a >= 20)
            return static_cast<float>(rnd.Signed(true)); // the scale
        // Reaches a quarter beyond both ends of [0, 1], so that both clamps in
        // ColorScatterReference come into play.
        return static_cast<float>(rnd.Uniform(-0.25, 1.25, true));
    };
    {
        FamilyRow row{
            "SoaScatterColorScaled",
            kInputs,
            16,
            {M("SoaScatterColorScaledX87",
               [](ArgBlock& b) {
                   // The scale is the last argument here, after the records, whereas the plain
                   // scatters take it before them.
                   SoaScatterColorScaledX87(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
               }),
             M("SoaScatterColorScaledSse",
               [](ArgBlock& b) {
                   SoaScatterColorScaledSse(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
               })},
            [](const float* in, Expected* out) { ColorScatterReference(in, out, false); },
            Agreement::Rounding};
        row.input = scatterColours;
        rows.push_back(row);
    }
    {
        // Same formula and input as the row above; the one difference is that alpha comes from
        // words 68 to 71, one for each record.
        FamilyRow row{"SoaScatterColorScaledPerLaneAlpha",
                      kInputs,
                      16,
                      {M("SoaScatterColorScaledPerLaneAlphaX87",
                         [](ArgBlock& b) {
                             SoaScatterColorScaledPerLaneAlphaX87(WORD(68), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2),
                                                                  REC(3), VS(5));
                         }),
                       M("SoaScatterColorScaledPerLaneAlphaSse",
                         [](ArgBlock& b) {
                             SoaScatterColorScaledPerLaneAlphaSse(WORD(68), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2),
                                                                  REC(3), VS(5));
                         })},
                      [](const float* in, Expected* out) { ColorScatterReference(in, out, true); },
                      Agreement::Rounding};
        row.input = scatterColours;
        rows.push_back(row);
    }
    return rows;
}

class SoaColorTest : public MathTest {};

// Each row gets its own seed, from 1231 upwards, so a failing row can be repeated with the same
// input.
TEST_F(SoaColorTest, EveryFamilyAgreesWithItsFormula) {
    uint32_t seed = 1231;
    for (const FamilyRow& row : ColorRows())
        RunFamilyRow(row, seed++, 400);
}

// Walks the same rows as the test above, so a family added to ColorRows gets both checks.
TEST_F(SoaColorTest, NonFiniteArgumentsNeitherTrapNorChangeTheControlState) {
    uint32_t seed = 7000;
    for (const FamilyRow& row : ColorRows())
        RunFamilyRowNonFinite(row, seed++);
}

// ---- edge cases: one member on a filled block, four floats or words checked from `at`

struct EdgeCase {
    // fill and run are plain function pointers, so the lambdas in the table cannot capture
    // anything.
    const char* name;
    void (*fill)(ArgBlock&);
    void (*run)(ArgBlock&);
    // May point into the inputs: 4 reads vector 1 back to see whether a member changed it.
    int at;
    // Bit patterns let packed words and floats share one table, and they tell 0.0 from -0.0.
    uint32_t expect[4]; // bit patterns
};

// With green, blue and alpha zero the packed word holds red alone, for example 0xFF0000. Lanes 2
// and 3 stay black.
void FillRed(ArgBlock& b, float r0, float r1) {
    *VS(1) = SOA_VECTOR{{r0, r1, 0, 0}};
    *VS(2) = SOA_VECTOR{{0, 0, 0, 0}};
    *VS(3) = SOA_VECTOR{{0, 0, 0, 0}};
    *WORD(64) = 0;
}
void FillNearOne(ArgBlock& b) {
    FillRed(b, 0.999f, 0.999f);
}
// Lane 0 exercises the lower clamp and lane 1 the upper one.
void FillOutside(ArgBlock& b) {
    FillRed(b, -0.5f, 1.5f);
}
// Red 63.75, green 51.0 and blue 254.49 after scaling, alpha 0x80.
void FillExample(ArgBlock& b) {
    *VS(1) = SOA_VECTOR{{0.25f, 0.25f, 0.25f, 0.25f}};
    *VS(2) = SOA_VECTOR{{0.2f, 0.2f, 0.2f, 0.2f}};
    *VS(3) = SOA_VECTOR{{0.998f, 0.998f, 0.998f, 0.998f}};
    *WORD(64) = 0x80000000u;
}
// A scale of 1 lets the clamped colour through unchanged. Alpha is the integer 128 here, not
// 0x80000000 as in the packing example.
void FillScatterColour(ArgBlock& b) {
    *VS(1) = SOA_VECTOR{{-0.5f, -0.5f, -0.5f, -0.5f}};
    *VS(2) = SOA_VECTOR{{0.5f, 0.5f, 0.5f, 0.5f}};
    *VS(3) = SOA_VECTOR{{1, 1, 1, 1}};
    *VS(5) = SOA_VECTOR{{1, 1, 1, 1}};
    *WORD(64) = 128;
}
// Value and scale are equal, so the products are 1, 4, 9 and 16; they are exact in single
// precision and can be compared bit by bit.
void FillSquares(ArgBlock& b) {
    *VS(1) = SOA_VECTOR{{1, 2, 3, 4}};
    *VS(5) = SOA_VECTOR{{1, 2, 3, 4}};
}
// Touches floats 0 to 3, which no other fill uses, so it can be combined with FillSquares.
void FillUnpack(ArgBlock& b) {
    for (int i = 0; i < 4; ++i)
        *WORD(i) = 0x80FF4020u; // alpha 0x80, red 0xFF, green 0x40, blue 0x20
}

uint32_t FloatBits(float f) {
    return std::bit_cast<uint32_t>(f);
}
// These constants must stay above kEdgeCases: objects in one file are initialised in order of
// definition, and the table reads them.
const uint32_t kOne = FloatBits(1.0f);
const uint32_t kGreen40 = FloatBits(static_cast<float>(64.0L / 255));
const uint32_t kBlue20 = FloatBits(static_cast<float>(32.0L / 255));
const uint32_t kHalfAlpha = FloatBits(static_cast<float>(128.0 / 255.0));

// The packers with a shared alpha word have one signature, so a single lambda serves them. It
// captures nothing and so converts to the pointer that run needs.
#define PACK(fn) [](ArgBlock& b) { fn(WORD(64), VS(1), VS(2), VS(3), OUTWORD(0), OUTWORD(1), OUTWORD(2), OUTWORD(3)); }

const EdgeCase kEdgeCases[] = {
    // 0.999 x 255 = 254.745: rounded by the SSE members, truncated by the x87 member.
    {"0.999, Sse2", FillNearOne, PACK(SoaPackColorSse2), kSoaColorOut, {0xFF0000, 0xFF0000, 0, 0}},
    {"0.999, Sse", FillNearOne, PACK(SoaPackColorSse), kSoaColorOut, {0xFF0000, 0xFF0000, 0, 0}},
    {"0.999, X87", FillNearOne, PACK(SoaPackColorX87), kSoaColorOut, {0xFE0000, 0xFE0000, 0, 0}},
    {"outside [0, 1], Sse2", FillOutside, PACK(SoaPackColorSse2), kSoaColorOut, {0, 0xFF0000, 0, 0}},
    {"outside [0, 1], Sse", FillOutside, PACK(SoaPackColorSse), kSoaColorOut, {0, 0xFF0000, 0, 0}},
    {"outside [0, 1], X87", FillOutside, PACK(SoaPackColorX87), kSoaColorOut, {0, 0xFF0000, 0, 0}},
    // The x87 member writes the clamped inputs back; the SSE members leave them.
    {"outside [0, 1] written back, X87", FillOutside, PACK(SoaPackColorX87), 4, {FloatBits(0.0f), kOne, 0, 0}},
    {"outside [0, 1] kept, Sse2", FillOutside, PACK(SoaPackColorSse2), 4, {FloatBits(-0.5f), FloatBits(1.5f), 0, 0}},
    {"outside [0, 1] kept, Sse", FillOutside, PACK(SoaPackColorSse), 4, {FloatBits(-0.5f), FloatBits(1.5f), 0, 0}},
    {"example colour, Sse2",
     FillExample,
     PACK(SoaPackColorSse2),
     kSoaColorOut,
     {0x804033FE, 0x804033FE, 0x804033FE, 0x804033FE}},
    {"example colour, Sse",
     FillExample,
     PACK(SoaPackColorSse),
     kSoaColorOut,
     {0x804033FE, 0x804033FE, 0x804033FE, 0x804033FE}},
    {"example colour, X87",
     FillExample,
     PACK(SoaPackColorX87),
     kSoaColorOut,
     {0x803F33FE, 0x803F33FE, 0x803F33FE, 0x803F33FE}},
    {"alpha bits, Sse2",
     FillUnpack,
     [](ArgBlock& b) {
         SoaUnpackColorAlphaBitsSse2(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
     },
     kSoaColorOut,
     {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u}},
    {"alpha bits, X87",
     FillUnpack,
     [](ArgBlock& b) {
         SoaUnpackColorAlphaBitsX87(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
     },
     kSoaColorOut,
     {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u}},
    {"alpha bits red, X87",
     FillUnpack,
     [](ArgBlock& b) {
         // Offset 4 is OUT(1), the red vector; 0xFF / 255 is exactly 1.
         SoaUnpackColorAlphaBitsX87(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
     },
     kSoaColorOut + 4,
     {kOne, kOne, kOne, kOne}},
    {"alpha bits green and blue, X87",
     FillUnpack,
     [](ArgBlock& b) {
         // Offset 10 straddles two vectors: lanes 2 and 3 of green, then lanes 0 and 1 of blue.
         SoaUnpackColorAlphaBitsX87(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
     },
     kSoaColorOut + 10,
     {kGreen40, kGreen40, kBlue20, kBlue20}},
    // Red clamped to 0, alpha 128 / 255.
    {"colour scatter, X87",
     FillScatterColour,
     [](ArgBlock& b) {
         // Checks record 0 as a whole: red, green, blue and alpha of lane 0.
         SoaScatterColorScaledX87(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
     },
     kSoaColorOut,
     {FloatBits(0.0f), FloatBits(0.5f), kOne, kHalfAlpha}},
    {"colour scatter, Sse",
     FillScatterColour,
     [](ArgBlock& b) {
         SoaScatterColorScaledSse(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
     },
     kSoaColorOut,
     {FloatBits(0.0f), FloatBits(0.5f), kOne, kHalfAlpha}},
    {"colour scatter keeps R, Sse",
     FillScatterColour,
     [](ArgBlock& b) {
         SoaScatterColorScaledSse(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
     },
     4,
     {FloatBits(-0.5f), FloatBits(-0.5f), FloatBits(-0.5f), FloatBits(-0.5f)}},
    {"colour scatter keeps R, X87",
     FillScatterColour,
     [](ArgBlock& b) {
         // This x87 member clamps without writing back, in contrast to SoaPackColorX87 above.
         SoaScatterColorScaledX87(WORD(64), VS(1), VS(2), VS(3), REC(0), REC(1), REC(2), REC(3), VS(5));
     },
     4,
     {FloatBits(-0.5f), FloatBits(-0.5f), FloatBits(-0.5f), FloatBits(-0.5f)}},
    {"squares, X87",
     FillSquares,
     [](ArgBlock& b) { SoaScatterScaled1X87(VS(1), VS(5), REC(0), REC(0) + 1, REC(0) + 2, REC(0) + 3); },
     kSoaColorOut,
     {kOne, FloatBits(4.0f), FloatBits(9.0f), FloatBits(16.0f)}},
    {"squares, Sse2",
     FillSquares,
     [](ArgBlock& b) { SoaScatterScaled1Sse2(VS(1), VS(5), REC(0), REC(0) + 1, REC(0) + 2, REC(0) + 3); },
     kSoaColorOut,
     {kOne, FloatBits(4.0f), FloatBits(9.0f), FloatBits(16.0f)}},
};

#undef PACK

TEST_F(SoaColorTest, EdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        // A new zeroed block for each case, so whatever fill leaves out is zero and nothing
        // carries over from the case before.
        ArgBlock b{};
        c.fill(b);
        c.run(b);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(b.f[c.at + i]), c.expect[i]) << "at " << c.at + i;
    }
}

// The x87 tag word: 0xFFFF when every register is empty, as it must be after any MMX use is closed by EMMS.
uint16_t X87TagWord() {
    // The protected-mode environment takes 28 bytes; these 32 hold it with room to spare.
    uint16_t environment[16];
    // fnstenv masks the floating-point exceptions after storing, so fldenv loads the saved state
    // again and leaves the control word as it was.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
    return environment[4]; // control, status, then tag word (each padded to 32 bits)
}

TEST_F(SoaColorTest, TheX87UnitIsUsableAfterTheSse2Members) {
    ArgBlock b{};
    // The two fills use different floats. The values are of no concern here, as the test looks at
    // the state of the x87 unit and not at the members' results.
    FillSquares(b);
    FillUnpack(b);
    void (*const members[])(ArgBlock&) = {
        [](ArgBlock& b) { SoaScatterScaled1Sse2(VS(1), VS(5), REC(0), REC(1), REC(2), REC(3)); },
        [](ArgBlock& b) { SoaScatterScaled3Sse2(VS(1), VS(1), VS(1), VS(5), REC(0), REC(1), REC(2), REC(3)); },
        [](ArgBlock& b) {
            SoaPackColorSse2(WORD(64), VS(1), VS(2), VS(3), OUTWORD(0), OUTWORD(1), OUTWORD(2), OUTWORD(3));
        },
        [](ArgBlock& b) {
            SoaUnpackColorAlphaBitsSse2(WORD(0), WORD(1), WORD(2), WORD(3), OUT(0), OUT(1), OUT(2), OUT(3));
        },
    };
    for (auto* member : members) {
        member(b);
        // Two tag bits per register, 11 for empty, make 0xFFFF for eight. This has to be read
        // before the power routine uses the stack. Registers left marked as in use by MMX code
        // would make later x87 loads overflow the stack and yield NaN.
        EXPECT_EQ(X87TagWord(), 0xFFFF);
        // An x87 computation right after: 2^10 through the power routine.
        EXPECT_EQ(MathPowX87(2.0f, 10.0f), 1024.0f);
    }
}

#undef WORD
#undef VS
#undef OUT
#undef REC
#undef OUTWORD

} // namespace
} // namespace orx_test
