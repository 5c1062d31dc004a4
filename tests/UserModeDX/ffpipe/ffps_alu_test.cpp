// The generic ALU emitters: the worked example word for word, one table of emitter cases read back field by
// field through the instruction format's own field table, and what they refuse.
#include "ffps_fixture.h"

namespace orx_test {
namespace {

// Descriptors: base, index, class, swizzle, times 2, modifier.
constexpr uint32_t Opd(uint32_t base, uint32_t index, uint32_t cls, uint32_t swizzle, uint32_t times2 = 0,
                       uint32_t modifier = 0) {
    // Packs a descriptor without masking, so each argument must fit its field: base in bits 0 to
    // 7, index in 8 to 13, class in 14 and 15, swizzle in 16 to 23, times 2 in bit 24, modifier
    // from bit 25. Opd(0x10, 4, 1, 0xE4) gives 0x00E44410. The emitters add base and index to get
    // the register select, here 0x14.
    return base | index << 8 | cls << 14 | swizzle << 16 | times2 << 24 | modifier << 25;
}

class FfPsAluTest : public FfPsTest {};

// Pins the exact encoding of one multiply for three channel sets, so a change in any bit of the
// first three words fails here even where the field reads below would miss it.
TEST_F(FfPsAluTest, TheWorkedExampleWordForWord) {
    const FFPS_OPERAND temporary{Opd(0x10, 4, 1, 0xE4), nullptr};
    const FFPS_OPERAND constant{Opd(0x40, 6, 2, 0xE4), nullptr};
    struct Case {
        uint32_t channels, modifiers;
        std::vector<std::array<uint32_t, 3>> words;
        std::vector<std::string> text;
    };
    // Channels 15 give two records with full masks. Channels 8 (w alone) give only the second
    // record, with its upper two lanes (.ra) written. Channels 7 (xyz) give the full first record
    // and a second one that writes only its lower two lanes (.gb), where z goes.
    const Case cases[] = {
        {15,
         0,
         {{0x00019E82, 0xA58CD294, 0x18440002}, {0x00019E83, 0xF08CF814, 0x18440002}},
         {"mul_sat r2.rgba, r4.ggrr, c6.ggrr", "mul_sat r3.rgba, r4.bbaa, c6.bbaa"}},
        {8, 0x100, {{0x00039883, 0xF08CF814, 0x18440002}}, {"mul_sat_x2 r3.ra, r4.bbaa, c6.bbaa"}},
        {7,
         0,
         {{0x00019E82, 0xA58CD294, 0x18440002}, {0x00018683, 0xF08CF814, 0x18440002}},
         {"mul_sat r2.rgba, r4.ggrr, c6.ggrr", "mul_sat r3.gb, r4.bbaa, c6.bbaa"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.channels);
        Bind(kFetchArray);
        // After the two destinations and the destination's class come the channels, the clamp for
        // the second record only, the clamp for both records, the modifier word and the sources.
        EmitFfPsAlu2(&w->hal, NPSOP_MUL, 2, 3, 1, k.channels, 1, 1, k.modifiers, &temporary, &constant);
        // Must stop the test on a mismatch, because the loop below indexes the expected words by
        // the emitted count.
        ASSERT_EQ(Count(), k.words.size());
        for (uint32_t r = 0; r < Count(); ++r) {
            EXPECT_TRUE(WordsAre(At(r), k.words[r][0], k.words[r][1], k.words[r][2])) << r;
            EXPECT_EQ(Text(At(r)), k.text[r]);
            // The format's own reading: opcode, selects, formats and ScaleControl's per-source doubling mode.
            EXPECT_EQ(GetPsField(At(r), PS_OPCODE), NPSOP_MUL);
            // Base 0x10 plus index 4.
            EXPECT_EQ(GetPsField(At(r), PS_SRC0_SEL), 0x14u);
            // Base 0x40 plus index 6.
            EXPECT_EQ(GetPsField(At(r), PS_SRC1_SEL), 0x46u);
            EXPECT_EQ(GetPsField(At(r), PS_SRC0_FORMAT), 1u);
            EXPECT_EQ(GetPsField(At(r), PS_SRC1_FORMAT), 2u);
            // The multiply has no third source, yet its slot still carries format 2, as kEmpty
            // does in the next test.
            EXPECT_EQ(GetPsField(At(r), PS_SRC2_FORMAT), 2u);
            EXPECT_EQ(GetPsField(At(r), PS_DST_FORMAT), 1u);
            EXPECT_EQ(GetPsField(At(r), PS_SCALE_CONTROL), PS_SCALE_PER_SOURCE);
        }
        EXPECT_EQ(G().limitHit, 0u);
    }
}

// One source slot as the format reads it.
struct SLOT {
    // The rows below fill these by position, so the order of the fields matters. high marks a
    // temporary of 16 or more, and doubled is 1 when the slot's own bit in the scale control is
    // expected.
    uint32_t sel, swizzle, format, modifier, high, doubled;
};
// What an unused slot must read back as: everything zero except the format, which is 2.
constexpr SLOT kEmpty{0, 0, 2, 0, 0, 0};
struct RECORD {
    // dst is the number left after 16 is taken off for dstHigh: temporary 17 is expected as dst 1
    // with dstHigh 1.
    uint32_t dst, dstHigh, dstFormat, mask;
    SLOT a, b, c;
};

enum class Emitter { Alu1, Alu2, Alu2C, Alu3 };

// Runs all four emitters through one table and checks every source slot, including the unused
// ones, so an operand that lands in the wrong slot is caught as well as one that is missing.
TEST_F(FfPsAluTest, EmitterCases) {
    // Operands: temporaries 4 (class 1) and 17 (class 0), constant 6 (class 2), a pair (temporary 3 with its
    // XW half temporary 5, lane selectors 0xA0), another pair (temporaries 7 and 9), and swizzled constants.
    const FFPS_OPERAND half5{Opd(0x10, 5, 1, 0xA0) | 0x70000000, nullptr};
    // The extra bits lie above everything Opd packs: its modifier, at most 4 here, ends at bit 27,
    // and these start at bit 28.
    const FFPS_OPERAND half9{Opd(0x10, 9, 1, 0xA0) | 0x70000000, nullptr};
    const FFPS_OPERAND t4{Opd(0x10, 4, 1, 0xE4), nullptr};
    const FFPS_OPERAND t17{Opd(0x10, 17, 0, 0xE4), nullptr};
    const FFPS_OPERAND c6{Opd(0x40, 6, 2, 0xE4), nullptr};
    const FFPS_OPERAND c6neg{Opd(0x40, 6, 2, 0xE4, 0, 1), nullptr};
    // The second record reads its register through the linked descriptor. Only this first
    // descriptor carries the doubling and modifier 4, and both records are expected to show them.
    const FFPS_OPERAND pair3{Opd(0x10, 3, 1, 0xA0, 1, 4) | 0x60000000, &half5};
    const FFPS_OPERAND pair7{Opd(0x10, 7, 1, 0xA0) | 0x60000000, &half9};
    const FFPS_OPERAND alpha{Opd(0x40, 6, 2, 0xFF), nullptr};
    const FFPS_OPERAND xxxx{Opd(0x40, 6, 2, 0x00), nullptr};
    // 0xC6 holds, from the low bits up, selectors 2, 1, 0, 3. The records number the channels with
    // 0 and 2 swapped (2 is R, 0 is B), so the first record expects 0x05 (ggbb) and the second
    // 0xFA (rraa).
    const FFPS_OPERAND zyxw{Opd(0x40, 6, 2, 0xC6), nullptr};
    const FFPS_OPERAND one{Opd(0x01, 0, 2, 0xE4), nullptr};

    // The identity swizzle 0xE4 splits into 0xA5, which is ggrr, and 0xF0, which is bbaa: each
    // record carries two channels, each repeated over two lanes.
    const SLOT t4yz{0x14, 0xA5, 1, 0, 0, 0}, t4xw{0x14, 0xF0, 1, 0, 0, 0};
    const SLOT c6yz{0x46, 0xA5, 2, 0, 0, 0}, c6xw{0x46, 0xF0, 2, 0, 0, 0};
    const SLOT c6negyz{0x46, 0xA5, 2, 1, 0, 0}, c6negxw{0x46, 0xF0, 2, 1, 0, 0};
    // A pair's selectors reach both records unchanged as 0xA0. Only the register differs, 0x13
    // from temporary 3 and 0x15 from temporary 5.
    const SLOT p3yz{0x13, 0xA0, 1, 4, 0, 1}, p3xw{0x15, 0xA0, 1, 4, 0, 1};
    const SLOT p7yz{0x17, 0xA0, 1, 0, 0, 0}, p7xw{0x19, 0xA0, 1, 0, 0, 0};

    struct Case {
        const char* name;
        // The record format expected for operand classes 0, 1 and 2, in that order.
        std::array<uint32_t, 3> banks;
        Emitter emitter;
        uint32_t opcode, channels;
        const FFPS_OPERAND *a, *b, *c;
        uint32_t dstYZ, dstXW;
        std::vector<RECORD> records;
    };
    // In the exchange rows the operand that has a second descriptor must end up in slot A, and its
    // modifier and doubling move with it. In the last row class 1 maps to bank 0, so temporary 4
    // and the destination both read back format 0, while the constant of class 2 keeps format 2.
    const Case cases[] = {
        {"identity selectors",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         15,
         &t4,
         nullptr,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, t4yz, kEmpty, kEmpty}, {3, 0, 1, 0xF, t4xw, kEmpty, kEmpty}}},
        {"replicated alpha",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         15,
         &alpha,
         nullptr,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, {0x46, 0xFF, 2, 0, 0, 0}, kEmpty, kEmpty},
          {3, 0, 1, 0xF, {0x46, 0xFF, 2, 0, 0, 0}, kEmpty, kEmpty}}},
        {".xxxx reads R in both records",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         15,
         &xxxx,
         nullptr,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, {0x46, 0xAA, 2, 0, 0, 0}, kEmpty, kEmpty},
          {3, 0, 1, 0xF, {0x46, 0xAA, 2, 0, 0, 0}, kEmpty, kEmpty}}},
        {".zyxw",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         15,
         &zyxw,
         nullptr,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, {0x46, 0x05, 2, 0, 0, 0}, kEmpty, kEmpty},
          {3, 0, 1, 0xF, {0x46, 0xFA, 2, 0, 0, 0}, kEmpty, kEmpty}}},
        {"temporary 17 as source and destination",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         15,
         &t17,
         nullptr,
         nullptr,
         17,
         18,
         {{1, 1, 1, 0xF, {0x11, 0xA5, 0, 0, 1, 0}, kEmpty, kEmpty},
          {2, 1, 1, 0xF, {0x11, 0xF0, 0, 0, 1, 0}, kEmpty, kEmpty}}},
        {"any other channel set: the YZ record alone",
         {0, 1, 2},
         Emitter::Alu1,
         NPSOP_MOV,
         3,
         &t4,
         nullptr,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, t4yz, kEmpty, kEmpty}}},
        {"no second descriptors: no exchange",
         {0, 1, 2},
         Emitter::Alu2,
         NPSOP_MUL,
         15,
         &t4,
         &c6,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, t4yz, c6yz, kEmpty}, {3, 0, 1, 0xF, t4xw, c6xw, kEmpty}}},
        {"only the first has one: no exchange",
         {0, 1, 2},
         Emitter::Alu2,
         NPSOP_MUL,
         15,
         &pair3,
         &c6neg,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, p3yz, c6negyz, kEmpty}, {3, 0, 1, 0xF, p3xw, c6negxw, kEmpty}}},
        {"only the second has one: exchanged",
         {0, 1, 2},
         Emitter::Alu2,
         NPSOP_MUL,
         15,
         &c6neg,
         &pair3,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, p3yz, c6negyz, kEmpty}, {3, 0, 1, 0xF, p3xw, c6negxw, kEmpty}}},
        {"both have one: no exchange",
         {0, 1, 2},
         Emitter::Alu2,
         NPSOP_MUL,
         15,
         &pair7,
         &pair3,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, p7yz, p3yz, kEmpty}, {3, 0, 1, 0xF, p7xw, p3xw, kEmpty}}},
        {"Alu2C leaves B empty",
         {0, 1, 2},
         Emitter::Alu2C,
         NPSOP_ADD,
         15,
         &t4,
         &c6,
         nullptr,
         2,
         3,
         {{2, 0, 1, 0xF, t4yz, kEmpty, c6yz}, {3, 0, 1, 0xF, t4xw, kEmpty, c6xw}}},
        {"Alu2C exchanges into A and C",
         {0, 1, 2},
         Emitter::Alu2C,
         NPSOP_ADD,
         8,
         &c6neg,
         &pair3,
         nullptr,
         2,
         3,
         {{3, 0, 1, 0xC, p3xw, kEmpty, c6negxw}}},
        {"Alu3 fills all three",
         {0, 1, 2},
         Emitter::Alu3,
         NPSOP_MAD,
         7,
         &t4,
         &c6,
         &one,
         2,
         3,
         {{2, 0, 1, 0xF, t4yz, c6yz, {0x01, 0xA5, 2, 0, 0, 0}}, {3, 0, 1, 0x3, t4xw, c6xw, {0x01, 0xF0, 2, 0, 0, 0}}}},
        {"bank table of chip types 9 and 11",
         {0, 0, 2},
         Emitter::Alu2,
         NPSOP_MUL,
         15,
         &t4,
         &c6,
         nullptr,
         2,
         3,
         {{2, 0, 0, 0xF, {0x14, 0xA5, 0, 0, 0, 0}, c6yz, kEmpty},
          {3, 0, 0, 0xF, {0x14, 0xF0, 0, 0, 0, 0}, c6xw, kEmpty}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Set for every row, since the last row needs a different table from the others.
        SetBanks(k.banks[0], k.banks[1], k.banks[2]);
        Bind(kFetchArray);
        switch (k.emitter) {
            case Emitter::Alu1:
                // Clamping is on for both records in all four calls, which is why the saturate
                // field is expected to be 3 in every record.
                EmitFfPsAlu1(&w->hal, k.opcode, k.dstYZ, k.dstXW, 1, k.channels, 0, 1, 0, k.a);
                break;
            case Emitter::Alu2:
                EmitFfPsAlu2(&w->hal, k.opcode, k.dstYZ, k.dstXW, 1, k.channels, 0, 1, 0, k.a, k.b);
                break;
            case Emitter::Alu2C:
                EmitFfPsAlu2C(&w->hal, k.opcode, k.dstYZ, k.dstXW, 1, k.channels, 0, 1, 0, k.a, k.b);
                break;
            case Emitter::Alu3:
                EmitFfPsAlu3(&w->hal, k.opcode, k.dstYZ, k.dstXW, 1, k.channels, 0, 1, 0, k.a, k.b, k.c);
                break;
        }
        EXPECT_EQ(G().limitHit, 0u);
        ASSERT_EQ(Count(), k.records.size());
        for (uint32_t r = 0; r < Count(); ++r) {
            SCOPED_TRACE(Text(At(r)));
            const NATIVE_PS_INSTR& in = At(r);
            const RECORD& e = k.records[r];
            EXPECT_EQ(GetPsField(in, PS_OPCODE), k.opcode);
            // The pass-through flag is read as bit 6 of the destination. Every expected dst is
            // below 64, so this also demands that the flag is clear.
            EXPECT_EQ(GetPsField(in, PS_DST_SEL) | GetPsField(in, PS_PASS_THROUGH) << 6, e.dst);
            EXPECT_EQ(GetPsField(in, PS_DST_TEMP_HIGH), e.dstHigh);
            EXPECT_EQ(GetPsField(in, PS_DST_FORMAT), e.dstFormat);
            EXPECT_EQ(GetPsField(in, PS_WRITE_MASK), e.mask);
            EXPECT_EQ(GetPsField(in, PS_SATURATE), 3u);
            const SLOT* slots[3] = {&e.a, &e.b, &e.c};
            // Each doubled source adds the bit of its slot to the per-source mode: pair3 in slot A
            // adds 1, and in slot B, as in the row where both operands are pairs, it adds 2.
            uint32_t scale = PS_SCALE_PER_SOURCE;
            for (uint32_t s = 0; s < 3; ++s) {
                EXPECT_EQ(GetPsField(in, PS_SRC_SEL[s]), slots[s]->sel) << s;
                EXPECT_EQ(GetPsField(in, PS_SRC_SWIZZLE[s]), slots[s]->swizzle) << s;
                EXPECT_EQ(GetPsField(in, PS_SRC_FORMAT[s]), slots[s]->format) << s;
                EXPECT_EQ(GetPsField(in, PS_SRC_MOD[s]), slots[s]->modifier) << s;
                EXPECT_EQ(GetPsField(in, PS_SRC_TEMP_HIGH[s]), slots[s]->high) << s;
                scale |= slots[s]->doubled << s;
            }
            EXPECT_EQ(GetPsField(in, PS_SCALE_CONTROL), scale);
            EXPECT_EQ(in.Word3, 0u);
        }
    }
}

// Uses a plain move so that nothing but the clamps and the modifier word can change the bits under
// test.
TEST_F(FfPsAluTest, ClampFlagsAndModifierWordBits) {
    const FFPS_OPERAND t4{Opd(0x10, 4, 1, 0xE4), nullptr};
    struct Case {
        uint32_t clampXW, clamp, modifiers;
        uint32_t yzSaturate, xwSaturate, scale, copied; // copied: word 0 bits 6, 13, 14, 20, 21
    };
    // The first clamp saturates the second record alone, the other saturates both. Modifier 0x200
    // gives scale 2, as 0x100 gives scale 1 in the worked example. The last row sets six modifier
    // bits at once and expects five bits in word 0, so it checks them as a set and does not show
    // which modifier bit feeds which.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 3, 0, 0},
        {0, 1, 0, 3, 3, 0, 0},
        {0, 0, 0x200, 0, 0, 2, 0},
        {0, 0, 0x2 | 0x10 | 0x20 | 0x40 | 0x80 | 0x1, 0, 0, 0, 1u << 20 | 1u << 14 | 1u << 13 | 1u << 6 | 1u << 21},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.modifiers);
        Bind(kFetchArray);
        EmitFfPsAlu1(&w->hal, NPSOP_MOV, 2, 3, 1, 15, k.clampXW, k.clamp, k.modifiers, &t4);
        ASSERT_EQ(Count(), 2u);
        EXPECT_EQ(GetPsField(At(0), PS_SATURATE), k.yzSaturate);
        EXPECT_EQ(GetPsField(At(1), PS_SATURATE), k.xwSaturate);
        for (uint32_t r = 0; r < 2; ++r) {
            EXPECT_EQ(At(r).Word0 >> 17 & 3, k.scale);
            // Compares the whole group of bits, so a flag that appears without being asked for
            // fails too.
            EXPECT_EQ(At(r).Word0 & (1u << 6 | 1u << 13 | 1u << 14 | 1u << 20 | 1u << 21), k.copied);
        }
    }
}

TEST_F(FfPsAluTest, RegistersOutsideTheFormatAreRefused) {
    // Register fields are seven bits; a temporary above 31 or the all-ones register of exhausted temporaries
    // ends the generation and writes nothing.
    const FFPS_OPERAND good{Opd(0x10, 4, 1, 0xE4), nullptr};
    // 0x60 plus 0x1F.
    const FFPS_OPERAND top{Opd(0x60, 0x1F, 2, 0xE4), nullptr}; // 0x7F: the last register of the format
    const FFPS_OPERAND allOnes{Opd(0xFF, 0x3F, 2, 0xE4), nullptr};
    // Its select would be 0x10 + 32 = 0x30, well inside seven bits, so a check of the register
    // range alone would let it through.
    const FFPS_OPERAND temporary32{Opd(0x10, 32, 1, 0xE4), nullptr};
    const FFPS_OPERAND badHalf{Opd(0x80, 0, 1, 0xA0), nullptr};
    // The first descriptor is valid and only the second record would use the bad one, so a count
    // of 0 proves that both are checked before the first record is written.
    const FFPS_OPERAND pairWithBadHalf{Opd(0x10, 3, 1, 0xA0), &badHalf};
    struct Case {
        const char* name;
        const FFPS_OPERAND* a;
        uint32_t dst;
        bool accepted;
    };
    const Case cases[] = {
        {"register 0x7F", &top, 2, true},
        {"destination temporary 31", &good, 31, true},
        {"descriptor of all ones", &allOnes, 2, false},
        {"temporary 32", &temporary32, 2, false},
        {"second descriptor outside the format", &pairWithBadHalf, 2, false},
        {"destination all ones", &good, 0xFFFFFFFF, false},
        {"destination 0x80", &good, 0x80, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bind(kFetchArray);
        // Cleared by hand because a refused row leaves it at 1, which would fail the next accepted
        // row.
        G().limitHit = 0;
        // Both records get the same destination, so a bad number is bad for the pair, and an
        // accepted row yields two records.
        EmitFfPsAlu1(&w->hal, NPSOP_MOV, k.dst, k.dst, 1, 15, 0, 0, 0, k.a);
        EXPECT_EQ(Count(), k.accepted ? 2u : 0u);
        EXPECT_EQ(G().limitHit, k.accepted ? 0u : 1u);
    }
    // A missing source is refused too.
    Bind(kFetchArray);
    G().limitHit = 0;
    EmitFfPsAlu2(&w->hal, NPSOP_MUL, 2, 3, 1, 15, 0, 0, 0, &good, nullptr);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(G().limitHit, 1u);
}

// The two records of one operation must not be split by the end of the instruction array, since
// half an operation would leave two channels unwritten.
TEST_F(FfPsAluTest, APairIsWrittenWholeOrNotAtAll) {
    const FFPS_OPERAND t4{Opd(0x10, 4, 1, 0xE4), nullptr};
    // Leaves room for one record while channels 15 need two.
    G().instructionCount = FFPS_INSTRUCTION_LIMIT - 1;
    EmitFfPsAlu1(&w->hal, NPSOP_MOV, 2, 3, 1, 15, 0, 0, 0, &t4);
    // The count stays where it was: the free place is not used for the first record.
    EXPECT_EQ(Count(), FFPS_INSTRUCTION_LIMIT - 1);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_TRUE(GuardsIntact());
}

} // namespace
} // namespace orx_test
