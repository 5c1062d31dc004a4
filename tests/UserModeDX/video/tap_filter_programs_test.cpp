// The eight-tap filter programs. Every program is read back through the command-stream decoder's instruction
// reading and compared line by line with a listing written here from the filter's tap table and tail; the
// instruction words of the edge cases are worked out by hand from the instruction layout; the weighting taps
// and the colour conversion are run through the test interpreter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/video/tap_filter_programs.h"
#include "support/native_ps_interp.h"
#include "tools/lib/command_stream.h"

namespace {

using Builder = void (*)(uint32_t, NATIVE_PS_INSTR*, uint32_t*, uint32_t);
using MaskedBuilder = void (*)(uint32_t, NATIVE_PS_INSTR*, uint32_t*, uint32_t, uint32_t);

constexpr Builder kPlain[8] = {BuildTapFilterProgram<0>, BuildTapFilterProgram<1>, BuildTapFilterProgram<2>,
                               BuildTapFilterProgram<3>, BuildTapFilterProgram<4>, BuildTapFilterProgram<5>,
                               BuildTapFilterProgram<6>, BuildTapFilterProgram<7>};
constexpr MaskedBuilder kMasked[8] = {BuildTapFilterProgram<0>, BuildTapFilterProgram<1>, BuildTapFilterProgram<2>,
                                      BuildTapFilterProgram<3>, BuildTapFilterProgram<4>, BuildTapFilterProgram<5>,
                                      BuildTapFilterProgram<6>, BuildTapFilterProgram<7>};

constexpr uint32_t kContext = 0x5A5A5A5A; // passed along, never read

// A built program; unused slots keep a marker so that writes past the count show.
struct Program {
    std::array<NATIVE_PS_INSTR, TAP_FILTER_PROGRAM_MAX + 1> slots;
    uint32_t count = 0xFFFFFFFF;
};
constexpr NATIVE_PS_INSTR kUnwritten{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};

Program Build(uint32_t centre, bool masked, uint32_t colorFlag, uint32_t channelFlag = 0) {
    Program p;
    p.slots.fill(kUnwritten);
    if (masked)
        kMasked[centre](kContext, p.slots.data(), &p.count, colorFlag, channelFlag);
    else
        kPlain[centre](kContext, p.slots.data(), &p.count, colorFlag);
    return p;
}

std::string Reading(const NATIVE_PS_INSTR& in) {
    return orx_tools::NativePsReading(in.Word0, in.Word1, in.Word2);
}

bool SameWords(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b) {
    return a.Word0 == b.Word0 && a.Word1 == b.Word1 && a.Word2 == b.Word2 && a.Word3 == b.Word3;
}

// ---- the listing, written from the filter's tables
struct TapWeight {
    int tap;
    int constant;
};
const std::vector<TapWeight> kTapTable[8] = {
    {{0, 1}, {1, 6}, {2, 6}, {3, 8}, {4, 8}},
    {{0, 9}, {1, 0}, {2, 6}, {3, 6}, {4, 8}, {5, 8}},
    {{0, 0}, {1, 6}, {2, 0}, {3, 6}, {4, 6}, {5, 8}, {6, 8}},
    {{0, 6}, {1, 6}, {2, 6}, {3, 0}, {4, 6}, {5, 6}, {6, 8}, {7, 8}},
    {{0, 8}, {1, 8}, {2, 6}, {3, 6}, {4, 0}, {5, 6}, {6, 6}, {7, 6}},
    {{1, 8}, {2, 8}, {3, 6}, {4, 6}, {5, 0}, {6, 6}, {7, 0}},
    {{2, 8}, {3, 8}, {4, 6}, {5, 6}, {6, 0}, {7, 9}},
    {{3, 8}, {4, 8}, {5, 6}, {6, 6}, {7, 1}},
};
const char* const kRangeTail[12] = {
    "mov r4, t0 (g0x0)",          "op26 r1, r4, t1, t2 (g0x0)", "mov r5, t3 (g0x0)",
    "op26 r2, r5, t4, t5 (g0x0)", "op26 r1, r1, r2, t6 (g0x0)", "op26 r1, r1, r2, t7 (g0x0)",
    "op27 r2, r4, t1, t2 (g0x0)", "op27 r3, r5, t4, t5 (g0x0)", "op27 r2, r2, r3, t6 (g0x0)",
    "op27 r2, r2, r3, t7 (g0x0)", "add r1, r2, -r1 (g0x0)",     "add r1, r1, -c3 (g0x4)",
};

std::vector<std::string> ExpectedListing(int centre, bool masked, bool color, bool channels01) {
    std::vector<std::string> lines;
    const std::string t = "t" + std::to_string(centre);
    for (size_t k = 0; k < kTapTable[centre].size(); ++k) {
        const TapWeight& w = kTapTable[centre][k];
        const std::string tc = "t" + std::to_string(w.tap) + ", c" + std::to_string(w.constant);
        lines.push_back(k == 0 ? "mul r0, " + tc + " (g0x0)" : "mad r0, " + tc + ", r0 (g0x0)");
    }
    lines.insert(lines.end(), std::begin(kRangeTail), std::end(kRangeTail));
    if (color) {
        lines.push_back("cmp r0, " + t + ", r1, r0 (g0x0)");
        lines.push_back("dp4 r1.2, c10{f0}, r0 (g0x0)");
        lines.push_back("dp4 r1.1, c11{f0}, r0 (g0x0)");
        lines.push_back("dp4 r1.0, c12{f0}, r0 (g0x0)");
        lines.push_back("mul o0, c13{f0}, r1 (sat, g0x0)");
    } else if (masked) {
        lines.push_back(std::string("cmp ") + (channels01 ? "o0" : "o0.23") + ", " + t + ", r1.2222, r0 (sat, g0x0)");
    } else {
        lines.push_back("cmp o0, " + t + ", r1, r0 (sat, g0x0)");
    }
    return lines;
}

// The 32 members (centre x plain or masked x colour flag) with their lengths; the masked ones once per value
// of the channel flag.
TEST(TapFilterPrograms, EveryMemberMatchesTheListingFromTheTables) {
    struct Case {
        int centre;
        uint32_t plainLength;
        uint32_t colorLength;
    };
    const Case cases[] = {{0, 18, 22}, {1, 19, 23}, {2, 20, 24}, {3, 21, 25},
                          {4, 21, 25}, {5, 20, 24}, {6, 19, 23}, {7, 18, 22}};
    for (const Case& c : cases) {
        for (bool masked : {false, true}) {
            for (uint32_t color : {0u, 1u}) {
                for (uint32_t channel : masked ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0}) {
                    SCOPED_TRACE("centre t" + std::to_string(c.centre) + (masked ? " masked" : " plain") + " colour " +
                                 std::to_string(color) + " channel " + std::to_string(channel));
                    const Program p = Build(c.centre, masked, color, channel);
                    ASSERT_EQ(p.count, color ? c.colorLength : c.plainLength);
                    const auto expected = ExpectedListing(c.centre, masked, color != 0, channel != 0);
                    ASSERT_EQ(expected.size(), p.count);
                    for (uint32_t k = 0; k < p.count; ++k) {
                        EXPECT_EQ(Reading(p.slots[k]), expected[k]) << "instruction " << k;
                        EXPECT_EQ(p.slots[k].Word3, 0u) << "instruction " << k;
                    }
                    EXPECT_TRUE(SameWords(p.slots[p.count], kUnwritten)) << "wrote past its count";
                }
            }
        }
    }
}

// Words worked out from the layout: base {0, 0xE4007200, 0x0001C800, 0}; r0 all channels with format bit 8 is
// 0x1F00; A t0 format 2 adds 0x10020 to word 1, B c8 adds 0x48 << 17; B format 2 and opcode 3 << 27 in word 2.
TEST(TapFilterPrograms, CentreT4FirstAndLastInstructionWords) {
    const Program p = Build(4, false, 0);
    ASSERT_EQ(p.count, 21u);
    EXPECT_EQ(p.slots[0].Word0, 0x00001F00u);
    EXPECT_EQ(p.slots[0].Word1, 0xE4917220u);
    EXPECT_EQ(p.slots[0].Word2, 0x1801C802u);
    EXPECT_EQ(p.slots[0].Word3, 0u);
    // Output 0 saturated, all channels: 0x18110 | 0xF << 9; A t4, B r1 (0x11 << 17), C r0 (0x10 << 2) in
    // format 2 (2 << 17), opcode 12.
    EXPECT_EQ(p.slots[20].Word0, 0x00019F10u);
    EXPECT_EQ(p.slots[20].Word1, 0xE4237224u);
    EXPECT_EQ(p.slots[20].Word2, 0x6005C842u);
}

TEST(TapFilterPrograms, MaskedColourMemberIgnoresTheChannelFlag) {
    for (uint32_t centre = 0; centre < TAP_FILTER_CENTRES; ++centre) {
        const Program plain = Build(centre, false, 1);
        for (uint32_t channel : {0u, 1u, 0xFFFFFFFFu}) {
            const Program masked = Build(centre, true, 1, channel);
            ASSERT_EQ(masked.count, plain.count);
            for (uint32_t k = 0; k < plain.count; ++k)
                EXPECT_TRUE(SameWords(masked.slots[k], plain.slots[k])) << "centre " << centre << " slot " << k;
        }
    }
    // Only bit 0 of the flags counts.
    EXPECT_EQ(Build(2, false, 2).count, Build(2, false, 0).count);
    const Program evenChannel = Build(2, true, 0, 2);
    EXPECT_EQ(Reading(evenChannel.slots[evenChannel.count - 1]), "cmp o0.23, t2, r1.2222, r0 (sat, g0x0)");
}

// The tails alone: appended at a position that is advanced past them.
TEST(TapFilterPrograms, TailsAppendAndAdvance) {
    std::array<NATIVE_PS_INSTR, TAP_FILTER_TAIL_COLOR + 1> buffer;
    buffer.fill(kUnwritten);
    NATIVE_PS_INSTR* at = buffer.data() + 1;
    AppendTapFilterTail(kContext, &at, 0x25, 1);
    EXPECT_EQ(at - buffer.data(), 1 + 17);
    EXPECT_TRUE(SameWords(buffer[0], kUnwritten));
    EXPECT_EQ(Reading(buffer[13]), "cmp r0, t5, r1, r0 (g0x0)");

    at = buffer.data();
    AppendTapFilterTail(kContext, &at, 0x26, 0, 1);
    EXPECT_EQ(at - buffer.data(), 13);
    EXPECT_EQ(Reading(buffer[12]), "cmp o0, t6, r1.2222, r0 (sat, g0x0)");
}

// Destination and source conventions of the encoders that may write the output.
TEST(TapFilterEncoders, DestinationSelectsOutputOrTemporaryAndSourcesKeepSevenBits) {
    using Encode = void (*)(NATIVE_PS_INSTR*, uint32_t dst, uint32_t a, uint32_t b);
    struct Case {
        const char* name;
        Encode encode;
        uint32_t mask; // write mask bits 9-12
    };
    const Case cases[] = {
        {"move", [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t) { TapEncodeMove(0, s, d, a); }, 0xF},
        {"compare-select",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeCmp(0, s, d, a, b, a); }, 0xF},
        {"compare-select channel 2",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeCmpChannel2(0, s, d, a, b, a, 0); },
         0xC},
        {"multiply A format 0",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeMulA0(0, s, d, a, b); }, 0xF},
        {"dot channel 2",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeDotChannel2(0, s, d, a, b); }, 0x4},
        {"dot channel 1",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeDotChannel1(0, s, d, a, b); }, 0x2},
        {"dot channel 0",
         [](NATIVE_PS_INSTR* s, uint32_t d, uint32_t a, uint32_t b) { TapEncodeDotChannel0(0, s, d, a, b); }, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NATIVE_PS_INSTR out{}, temp{};
        c.encode(&out, 0x20, 0x1A3, 0x191); // sources 0x23 and 0x11 once masked to 7 bits
        c.encode(&temp, 0x11, 0x23, 0x11);
        EXPECT_EQ(out.Word0 & 0x1813F, 0x18110u);
        EXPECT_EQ((out.Word0 >> 9) & 0xF, c.mask);
        EXPECT_EQ(temp.Word0 & 0x1813F, 0x101u); // r1, format bit 8, no saturate
        EXPECT_EQ((temp.Word0 >> 9) & 0xF, c.mask);
        EXPECT_EQ(out.Word1 & 0x7F, 0x23u);
        EXPECT_EQ(out.Word1, temp.Word1);
        EXPECT_EQ(out.Word2, temp.Word2);
    }
    // The temporary-only encoders take the destination AND 15: 0x31 is r1 there too.
    NATIVE_PS_INSTR in{};
    TapEncodeMad(0, &in, 0x31, 0x1A3, 0x1C1, 0x190);
    EXPECT_EQ(Reading(in), "mad r1, t3, c1, r0 (g0x0)");
    TapEncodeMul(0, &in, 0x25, 0x20, 0x48);
    EXPECT_EQ(Reading(in), "mul r5, t0, c8 (g0x0)");
    TapEncodeSubDoubled(0, &in, 0x31, 0x91, 0xC3);
    EXPECT_EQ(Reading(in), "add r1, r1, -c3 (g0x4)");
    // A channel flag with bit 0 set adds channels 0 and 1.
    TapEncodeCmpChannel2(0, &in, 0x20, 0x24, 0x11, 0x10, 1);
    EXPECT_EQ((in.Word0 >> 9) & 0xF, 0xFu);
    EXPECT_EQ(in.Word1 >> 24, 0xAAu);
}

// The weighting taps through the interpreter: r0 = sum of t_k x c_weight over the member's taps.
TEST(TapFilterPrograms, WeightingTapsComputeTheWeightedSum) {
    std::mt19937 rng(95);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int centre = 0; centre < 8; ++centre) {
        SCOPED_TRACE(centre);
        orx_test::NativePsState s;
        for (auto& t : s.texture)
            for (float& x : t)
                x = value(rng);
        for (int n : {0, 1, 6, 8, 9})
            for (float& x : s.constant[n])
                x = value(rng);
        const Program p = Build(centre, false, 0);
        const size_t taps = kTapTable[centre].size();
        size_t failed = 0;
        ASSERT_TRUE(orx_test::RunNativePs(std::span(p.slots.data(), taps), &s, &failed)) << failed;
        for (int ch = 0; ch < 4; ++ch) {
            double sum = 0, bound = 0;
            for (const TapWeight& w : kTapTable[centre]) {
                sum += double(s.texture[w.tap][ch]) * double(s.constant[w.constant][ch]);
                bound += std::abs(double(s.texture[w.tap][ch]) * double(s.constant[w.constant][ch]));
            }
            EXPECT_NEAR(s.temp[0][ch], sum, 8 * bound * 0x1p-24) << "channel " << ch;
        }
    }
}

// The colour conversion (instructions after the select) through the interpreter: r1 channels 2, 1, 0 are dot
// products of c10, c11, c12 with r0, channel 3 keeps its value, and the output is c13 x r1 clamped to 0..1.
TEST(TapFilterPrograms, ColourConversionDotsAndSaturates) {
    const Program p = Build(3, false, 1);
    const uint32_t first = p.count - 4;
    orx_test::NativePsState s;
    const float r0[4] = {0.5f, 0.25f, -0.5f, 1.0f};
    const float c10[4] = {1.0f, 0.0f, 0.0f, 0.0f}, c11[4] = {0.0f, 1.0f, 1.0f, 0.0f}, c12[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    const float c13[4] = {1.0f, 1.0f, 4.0f, 0.5f};
    std::copy_n(r0, 4, s.temp[0]);
    std::copy_n(c10, 4, s.constant[10]);
    std::copy_n(c11, 4, s.constant[11]);
    std::copy_n(c12, 4, s.constant[12]);
    std::copy_n(c13, 4, s.constant[13]);
    s.temp[1][3] = 0.75f;
    ASSERT_TRUE(orx_test::RunNativePs(std::span(p.slots.data() + first, 4), &s));
    // Channel 2: 0.5; channel 1: 0.25 - 0.5 = -0.25; channel 0: 2 x 1.25 = 2.5; channel 3 kept 0.75.
    EXPECT_FLOAT_EQ(s.temp[1][2], 0.5f);
    EXPECT_FLOAT_EQ(s.temp[1][1], -0.25f);
    EXPECT_FLOAT_EQ(s.temp[1][0], 2.5f);
    EXPECT_FLOAT_EQ(s.temp[1][3], 0.75f);
    // Output: (2.5, -0.25, 2.0, 0.375) clamped.
    EXPECT_FLOAT_EQ(s.output[0][0], 1.0f);
    EXPECT_FLOAT_EQ(s.output[0][1], 0.0f);
    EXPECT_FLOAT_EQ(s.output[0][2], 1.0f);
    EXPECT_FLOAT_EQ(s.output[0][3], 0.375f);
}

} // namespace
