// The texel conversion of a stage: the records of every stage kind, built here field by field through the
// instruction format's own field table, the operand entry the stage reads afterwards, the constants asked
// for, the settings flag that leaves most formats to the texture unit, and failures that write nothing.
#include <memory>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_native.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/ffpipe/ffps_fixture.h"

namespace orx_test {
namespace {

// With a nonzero stage, values that scale with the stage differ from their base: the operand entry
// moves up by 0x100 and the texture register reads 0x21 rather than 0x20. A result computed for
// stage 0 would therefore not match the tables.
constexpr uint32_t kStage = 1;
constexpr uint32_t kTexel = FFPS_OPD_TEXTURE_RESULT + kStage * 0x100; // texture register 0x21, class 2
// The bank for class 0 is 3, not 0, so a record that carried the class number where the bank
// register belongs would fail. Operand entries keep the class and records keep the bank: a B0
// result has format 3 in its record and class 0 in its entry.
constexpr uint32_t kB0 = 3, kB1 = 1, kB2 = 2;
constexpr uint32_t kTemp = 6;           // the temporary the stand-in hands out
// Every row requests constant 5 first, so that one gets slot 20 and the next request gets 21. The
// three video rows then occupy 21, 22 and 23, which is why their records read kRow, kRow + 1 and
// kRow + 2.
constexpr uint32_t kNoTextureSlot = 20; // the first constant slot: the no-texture constant
constexpr uint32_t kSecondSlot = 21;

// One source of an expected record.
struct Src {
    // A swizzle holds two bits per destination lane, lowest lane first. 0xE4 is x y z w, 0x55
    // spreads lane 1, 0x4E is z w x y, and 0x99 is y z y z. The format is a bank number, not a
    // class.
    uint32_t sel, swizzle, format, modifier = 0;
};

// An expected record through the field table: temporary destination, write mask, saturation, sources A and B.
struct Expect {
    // The mask has one bit per lane, lane 0 lowest. A two-record conversion splits the lanes
    // without overlap, such as 0x6 for lanes 1 and 2 and 0x9 for lanes 0 and 3, so that together
    // they fill the whole temporary.
    uint32_t opcode, dst, format, mask;
    bool saturate;
    Src a;
    bool hasB;
    Src b;
    // The field starts at bit 19 of word 2. The value 8 gives the plain move 0x00440002, and 8 | 1
    // adds bit 19 for the expanding move 0x004C0002.
    uint32_t scaleControl = 8; // bit 22: the per-source doubling mode
    // Both are trailing members filled by position, so a row that needs one has to spell out the
    // scale control before it: "8, 1" sets the fixup of the last video row, and "8, 0, 1" sets the
    // shift of G16R16.
    uint32_t fixup = 0, shift = 0;
};

// Starts from a zeroed record and writes through the same field table as the format, so a field
// not named here is expected to be zero. Same then compares whole words, which turns any extra bit
// in a generated record into a failure.
NATIVE_PS_INSTR Build(const Expect& e) {
    NATIVE_PS_INSTR r{};
    SetPsField(r, PS_DST_SEL, e.dst);
    SetPsField(r, PS_DST_FORMAT, e.format);
    SetPsField(r, PS_WRITE_MASK, e.mask);
    SetPsField(r, PS_SATURATE, e.saturate ? 3 : 0);
    SetPsField(r, PS_FORMAT_FIXUP, e.fixup);
    SetPsField(r, PS_DST_SHIFT, e.shift);
    SetPsField(r, PS_OPCODE, e.opcode);
    SetPsField(r, PS_SCALE_CONTROL, e.scaleControl);
    SetPsField(r, PS_SRC0_SEL, e.a.sel);
    SetPsField(r, PS_SRC0_SWIZZLE, e.a.swizzle);
    SetPsField(r, PS_SRC0_FORMAT, e.a.format);
    SetPsField(r, PS_SRC0_MOD, e.a.modifier);
    if (e.hasB) {
        SetPsField(r, PS_SRC1_SEL, e.b.sel);
        SetPsField(r, PS_SRC1_SWIZZLE, e.b.swizzle);
        SetPsField(r, PS_SRC1_FORMAT, e.b.format);
        SetPsField(r, PS_SRC1_MOD, e.b.modifier);
    } else {
        // A source that is not used still has format 2, not zero. In the move 0x00440002 source B
        // gives the low 2 and source C the 0x40000.
        SetPsField(r, PS_SRC1_FORMAT, 2);
    }
    SetPsField(r, PS_SRC2_FORMAT, 2);
    return r;
}

bool Same(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b) {
    return a.Word0 == b.Word0 && a.Word1 == b.Word1 && a.Word2 == b.Word2 && a.Word3 == b.Word3;
}

// Packs the entry a stage reads once its texel lies in a temporary: the identity swizzle 0xE4 from
// bit 16, the class from bit 14 and the temporary from bit 8. Temporary 6 in class 2 gives
// 0x00E48610, and in class 0 it gives 0x00E40610. The class must fit in two bits or it would run
// into the swizzle.
uint32_t TempEntry(uint32_t temporary, uint32_t operandClass) {
    return 0x00E40010 | operandClass << 14 | temporary << 8;
}

const Src kT{0x21, 0xE4, kB2};
// Modifier 2 subtracts one half, and bit 0 of the scale control doubles the result, so the two
// must appear together to map [0, 1] to [-1, 1]: a texel of 0.75 becomes 0.5 and 0.25 becomes
// -0.5.
const Src kTExpanded{0x21, 0xE4, kB2, 2};

struct Row {
    const char* what;
    uint32_t kind, dot, srgb;
    bool settingsConverted;
    std::vector<Expect> records;
    // The operand entry expected after the call. A value equal to kTexel also tells the loop that
    // the entry must have been left alone, second pointer included.
    uint32_t entry;
    std::vector<uint32_t> constants; // indices asked for, in order
};

// Adds the adapter whose feature word the conversion consults. The word is reached through a
// pointer to the settings member, so a test switches the flag by assigning settings between calls,
// with no new setup.
class ConvertTest : public FfPsTest {
public:
    void SetUp() override {
        // The base has to run first: it creates the world that the lines below fill in, and it
        // sets the banks to 0, 1, 2 and resets the doubles, which would undo the values chosen
        // here.
        FfPsTest::SetUp();
        SetBanks(kB0, kB1, kB2);
        FfDoubles().temporaryAnswer = kTemp;
        adapter = std::make_unique<HW_ADAPTER>();
        adapter->FeatureWord = &settings;
        w->hal.HwAdapter = adapter.get();
        // The second pointer is given a non-null value so that the table test can see whether a
        // rewritten entry clears it and an untouched one keeps it.
        G().operands[kStage] = FFPS_OPERAND{kTexel, &G().operands[30]};
    }
    // Filters the doubles' call log down to constant requests, keeping their order and any
    // repeats, so a row checks both which constants were asked for and when.
    std::vector<uint32_t> ConstantIndices() {
        std::vector<uint32_t> out;
        for (const FfPsCall& call : FfDoubles().calls)
            if (call.name == "AllocFfPsConstSlot")
                out.push_back(static_cast<uint32_t>(call.args[0]));
        return out;
    }
    std::unique_ptr<HW_ADAPTER> adapter;
    uint32_t settings = 0;
};

TEST_F(ConvertTest, RecordsAndEntryByKind) {
    const uint32_t kOne = FFPS_REG_CONSTANT + kNoTextureSlot;
    const uint32_t kRow = FFPS_REG_CONSTANT + kSecondSlot;
    // Each row gives kind, dot flag, sRGB flag and settings flag, then the records, the entry and
    // the constants. The dot flag moves a signed format's result from B2 to B0. With sRGB also set
    // the first result stays in B2, because the extra record reads it there and writes the B0
    // result itself.
    const Row rows[] = {
        {"no format reads the no-texture constant", 0, 0, 0, false, {}, 0x00E48040 + kNoTextureSlot * 0x100, {5}},
        {"plain format as fetched", 1, 0, 0, false, {}, kTexel, {5}},
        {"alpha-free format as fetched", 2, 1, 0, false, {}, kTexel, {5}},
        {"A8: lane 1 spread times the constant",
         3,
         0,
         0,
         false,
         {{NPSOP_MUL, kTemp, kB2, 0xF, true, {0x21, 0x55, kB2}, true, {kOne, 0xE4, kB2}}},
         TempEntry(kTemp, 2),
         {5}},
        {"L6V5U5: lanes 1-2 expanded, 0 and 3 moved",
         4,
         0,
         0,
         false,
         {{NPSOP_MOV, kTemp, kB2, 0x6, false, kTExpanded, false, {}, 8 | 1},
          {NPSOP_MOV, kTemp, kB2, 0x9, false, kT, false, {}}},
         TempEntry(kTemp, 2),
         {5}},
        {"L6V5U5 of a dot-product stage lands in B0",
         4,
         1,
         0,
         false,
         {{NPSOP_MOV, kTemp, kB0, 0x6, false, kTExpanded, false, {}, 8 | 1},
          {NPSOP_MOV, kTemp, kB0, 0x9, false, kT, false, {}}},
         TempEntry(kTemp, 0),
         {5}},
        {"A2W10V10U10: lanes 0-2 expanded, 3 moved",
         5,
         0,
         0,
         false,
         {{NPSOP_MOV, kTemp, kB2, 0x7, false, kTExpanded, false, {}, 8 | 1},
          {NPSOP_MOV, kTemp, kB2, 0x8, false, kT, false, {}}},
         TempEntry(kTemp, 2),
         {5}},
        {"V8U8: every lane expanded",
         6,
         0,
         0,
         false,
         {{NPSOP_MOV, kTemp, kB2, 0xF, false, kTExpanded, false, {}, 8 | 1}},
         TempEntry(kTemp, 2),
         {5}},
        {"Q8W8V8U8 of a dot-product stage",
         7,
         1,
         0,
         false,
         {{NPSOP_MOV, kTemp, kB0, 0xF, false, kTExpanded, false, {}, 8 | 1}},
         TempEntry(kTemp, 0),
         {5}},
        {"G16R16F: class 0, lanes x y z x", 8, 0, 0, false, {}, 0x00240020 + kStage * 0x100, {5}},
        {"R32F: class 0, lanes x y z x", 10, 0, 0, false, {}, 0x00240020 + kStage * 0x100, {5}},
        {"video: three clamped DP4 rows",
         9,
         0,
         0,
         false,
         {{7, kTemp, kB2, 0x4, true, {kRow, 0xE4, kB0}, true, kT},
          {7, kTemp, kB2, 0x2, true, {kRow + 1, 0xE4, kB0}, true, kT},
          {7, kTemp, kB2, 0x9, true, {kRow + 2, 0xE4, kB0}, true, kT, 8, 1}},
         TempEntry(kTemp, 2),
         {5, 32, 33, 34}},
        {"L16: one DP4 into B0",
         11,
         0,
         0,
         false,
         {{7, kTemp, kB0, 0xF, false, {kRow, 0xE4, kB0}, true, kT, 8, 1}},
         TempEntry(kTemp, 0),
         {5, 31}},
        {"V16U16: lanes 1-2 by the two-component form, 0 and 3 one",
         12,
         0,
         0,
         false,
         {{11, kTemp, kB0, 0x6, false, {kRow, 0x99, kB0}, true, kT},
          {NPSOP_MOV, kTemp, kB0, 0x9, false, {FFPS_REG_ONE, 0xE4, kB0}, false, {}}},
         TempEntry(kTemp, 0),
         {5, 30}},
        {"G16R16: as V16U16, scale 1, texel lanes z w x y",
         13,
         0,
         0,
         false,
         {{11, kTemp, kB0, 0x6, false, {kRow, 0x99, kB0}, true, {0x21, 0x4E, kB2}, 8, 0, 1},
          {NPSOP_MOV, kTemp, kB0, 0x9, false, {FFPS_REG_ONE, 0xE4, kB0}, false, {}}},
         TempEntry(kTemp, 0),
         {5, 30}},
        {"unused kind 14 as fetched", 14, 0, 0, false, {}, kTexel, {5}},
        // With the settings flag the texture unit converts: plain kinds stay, L16 and V16U16 lose their class.
        {"converted: A8 stays", 3, 0, 0, true, {}, kTexel, {5}},
        {"converted: no format stays", 0, 0, 0, true, {}, kTexel, {5}},
        {"converted: L16 loses its class", 11, 0, 0, true, {}, kTexel & ~0xC000u, {5}},
        {"converted: V16U16 loses its class", 12, 0, 0, true, {}, kTexel & ~0xC000u, {5}},
        {"converted: V8U8 still expands",
         6,
         0,
         0,
         true,
         {{NPSOP_MOV, kTemp, kB2, 0xF, false, kTExpanded, false, {}, 8 | 1}},
         TempEntry(kTemp, 2),
         {5}},
        // sRGB: one more record, reading the entry as converted, into a temporary of B0; a dot-product stage
        // then converts into B2.
        {"sRGB of a plain texel",
         1,
         0,
         1,
         false,
         {{15, kTemp, kB0, 0xF, false, kT, false, {}}},
         TempEntry(kTemp, 0),
         {5}},
        {"sRGB after V8U8 of a dot-product stage",
         6,
         1,
         1,
         false,
         {{NPSOP_MOV, kTemp, kB2, 0xF, false, kTExpanded, false, {}, 8 | 1},
          {15, kTemp, kB0, 0xF, false, {0x10 + kTemp, 0xE4, kB2}, false, {}}},
         TempEntry(kTemp, 0),
         {5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new set of doubles empties the call log and restarts the slot numbering, so each row
        // sees slot 20 first. The temporary has to be set again because this assignment discards
        // it.
        FfDoubles() = FfPsDoubles{};
        FfDoubles().temporaryAnswer = kTemp;
        G().instructionCount = 0;
        G().limitHit = 0;
        // The previous row may have replaced the entry with a temporary or a constant, which this
        // row would then read as its texel.
        G().operands[kStage] = FFPS_OPERAND{kTexel, &G().operands[30]};
        settings = row.settingsConverted ? 0x40 : 0;
        EXPECT_EQ(ConvertStageTexel(c, row.kind, kStage, row.dot, row.srgb), 1u);
        // The list is not cleared between rows, so with a wrong count the comparison below would
        // read records left by an earlier row. The assertion therefore stops the test here.
        ASSERT_EQ(Count(), row.records.size());
        for (size_t k = 0; k < row.records.size(); ++k) {
            const NATIVE_PS_INSTR expected = Build(row.records[k]);
            EXPECT_TRUE(Same(At(static_cast<uint32_t>(k)), expected))
                << k << ": " << Text(At(static_cast<uint32_t>(k))) << "\nexpected " << Text(expected);
        }
        EXPECT_EQ(G().operands[kStage].word, row.entry) << std::hex << G().operands[kStage].word;
        // Derived from the expected word: an entry that changes in any way, even by losing just
        // its class bits as with converted L16, must also drop its second pointer.
        const bool rewritten = row.entry != kTexel;
        EXPECT_EQ(G().operands[kStage].second == nullptr, rewritten);
        EXPECT_EQ(ConstantIndices(), row.constants);
        EXPECT_EQ(G().limitHit, 0u);
    }
}

// The words as they stand for two records, beside the field-built table: the A8 multiply and the signed move.
TEST_F(ConvertTest, LiteralWordsOfTheA8MultiplyAndTheSignedMove) {
    // Puts the banks back to the class numbers, so that the literal words below hold 2 for class 2
    // and 0 for class 0, and not this fixture's 3.
    SetBanks(0, 1, 2);
    FfDoubles().temporaryAnswer = 5;
    ASSERT_EQ(ConvertStageTexel(c, 3, kStage, 0, 0), 1u);
    ASSERT_EQ(Count(), 1u);
    // Word 0 is temporary 5 with mask 0xF from bit 9, 0x100 for the bank and 0x18000 for
    // saturation. Word 1 has register 0x21 with swizzle 0x55 from bit 7 (0x2A80), then constant
    // register 0x54 from bit 17 and its swizzle 0xE4 from bit 24.
    EXPECT_TRUE(WordsAre(At(0), 0x00019F05, 0xE4A92AA1, 0x18440002));
    G().instructionCount = 0;
    // The A8 conversion replaced the entry with its temporary, so the raw texel must be restored
    // before the second conversion, or the move would read that temporary instead of register
    // 0x21.
    G().operands[kStage] = FFPS_OPERAND{kTexel, nullptr};
    ASSERT_EQ(ConvertStageTexel(c, 6, kStage, 0, 0), 1u);
    ASSERT_EQ(Count(), 1u);
    // Operand A: bias modifier (2) and times two; word 2 0x004C0002 as the move of a signed format has it.
    EXPECT_TRUE(WordsAre(At(0), 0x00801F05, 0x00017221, 0x004C0002));
}

TEST_F(ConvertTest, FailuresWriteNothingAndEndTheGeneration) {
    struct Case {
        const char* what;
        uint32_t kind, srgb;
        bool noSlots;
        uint32_t temporary;
        uint32_t startCount;
        uint32_t expectedCount;
    };
    // The last cases fill the list part of the way. Kind 4 needs two records and finds room for
    // one; video needs three and finds room for two. The records that fit are kept, so the count
    // ends exactly at the limit, and the call still returns 0 with limitHit set.
    const Case cases[] = {
        {"no constant slot", 1, 0, true, kTemp, 0, 0},
        {"no temporary", 6, 0, false, FFPS_NO_TEMPORARY, 0, 0},
        {"no temporary for sRGB", 1, 1, false, FFPS_NO_TEMPORARY, 0, 0},
        {"a full list", 6, 0, false, kTemp, FFPS_INSTRUCTION_LIMIT, FFPS_INSTRUCTION_LIMIT},
        {"a list with room for one of two records", 4, 0, false, kTemp, FFPS_INSTRUCTION_LIMIT - 1,
         FFPS_INSTRUCTION_LIMIT},
        {"the video rows past the last slot", 9, 0, false, kTemp, FFPS_INSTRUCTION_LIMIT - 2, FFPS_INSTRUCTION_LIMIT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FfDoubles() = FfPsDoubles{};
        FfDoubles().noSlots = k.noSlots;
        FfDoubles().temporaryAnswer = k.temporary;
        G().instructionCount = k.startCount;
        G().limitHit = k.temporary == FFPS_NO_TEMPORARY ? 1 : 0; // the allocator marks its own failure
        G().operands[kStage] = FFPS_OPERAND{kTexel, nullptr};
        EXPECT_EQ(ConvertStageTexel(c, k.kind, kStage, 0, k.srgb), 0u);
        EXPECT_EQ(G().limitHit, 1u);
        EXPECT_EQ(Count(), k.expectedCount);
        // The entry is compared where a constant slot or temporary was refused, which happens
        // before any record is written. The cases with a full list check the return value, the
        // count and the guards.
        if (k.noSlots || k.temporary == FFPS_NO_TEMPORARY) {
            EXPECT_EQ(G().operands[kStage].word, kTexel);
        }
        EXPECT_TRUE(GuardsIntact());
    }
    // A stage beyond the eighth, or a context the hardware context does not run: nothing.
    FfDoubles() = FfPsDoubles{};
    G().instructionCount = 0;
    // FFPS_STAGES is one past the last valid stage index. The empty call log below shows that both
    // refusals come before the first constant request, so they use up no slot.
    EXPECT_EQ(ConvertStageTexel(c, 6, FFPS_STAGES, 0, 0), 0u);
    EXPECT_EQ(ConvertStageTexel(nullptr, 6, 0, 0, 0), 0u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(FfDoubles().calls.empty());
}

// The texture a stage of kind 0 or 3 to 7 reads, with the words as they stand (k the class-2 bank, 2 here; the
// texture register 0x21; the no-texture constant in slot 20, register 0x54).
TEST_F(ConvertTest, PrepareStageTextureWordsRegisterAndBorderStep) {
    struct Words {
        // A fourth word is not listed because WordsAre requires it to be zero.
        uint32_t w0, w1, w2;
    };
    struct Case {
        const char* what;
        uint32_t kind;
        bool settingsConverted, borderDone;
        std::vector<Words> records;
        // The result is not a success flag: kind 3 writes its multiply and still yields 0, as do
        // the kinds left as fetched. Failure shows in limitHit, which the loop checks separately.
        uint32_t result, reg, selector, entry;
        bool borderStep;
    };
    // The selector starts as 0x1B, the reversed lane order, so it is visible whether the call
    // keeps the caller's value or replaces it with the identity 0xE4. kPrepared is the entry of
    // temporary 3 in class 2, and its register is 0x10 + 3 = 0x13.
    constexpr uint32_t kT = 0x21, kSel = 0x1B, kPrepared = 0x00E48310;
    // Word 0 adds up as saturation 0x18000, mask 0xF << 9 = 0x1E00, bank 0x100 and temporary 3.
    // The masks of the moves below read the same way: 0xD00 is mask 6, 0x1300 is mask 9, 0xF00 is
    // mask 7 and 0x1100 is mask 8.
    const Words kA8{0x19F03, 0xE4A92AA1, 0x18440002};
    const Case cases[] = {
        {"kind 0 reads the constant", 0, false, false, {}, 1, 0x54, 0xE4, 0x00E49440, true},
        {"kind 1 as fetched", 1, false, false, {}, 0, kT, kSel, kTexel, true},
        {"kind 2 as fetched", 2, false, false, {}, 0, kT, kSel, kTexel, true},
        {"kind 3: one clamped multiply", 3, false, false, {kA8}, 0, 0x13, 0xE4, kPrepared, true},
        {"kind 4: masks 6 then 9",
         4,
         false,
         false,
         {{0x800D03, 0x17221, 0x004C0002}, {0x1303, 0x17221, 0x00440002}},
         1,
         0x13,
         0xE4,
         kPrepared,
         true},
        {"kind 5: masks 7 then 8",
         5,
         false,
         false,
         {{0x800F03, 0x17221, 0x004C0002}, {0x1103, 0x17221, 0x00440002}},
         1,
         0x13,
         0xE4,
         kPrepared,
         true},
        {"kind 6: one expanding move",
         6,
         false,
         false,
         {{0x801F03, 0x17221, 0x004C0002}},
         1,
         0x13,
         0xE4,
         kPrepared,
         true},
        {"kind 7: one expanding move",
         7,
         false,
         false,
         {{0x801F03, 0x17221, 0x004C0002}},
         1,
         0x13,
         0xE4,
         kPrepared,
         true},
        {"kind 8: the border step only", 8, false, false, {}, 0, kT, kSel, kTexel, true},
        {"kind 12: the border step only", 12, false, false, {}, 0, kT, kSel, kTexel, true},
        {"converted: kind 0 returns at once", 0, true, false, {}, 0, kT, kSel, kTexel, false},
        {"converted: kind 3 returns at once", 3, true, false, {}, 0, kT, kSel, kTexel, false},
        {"converted: kind 8 returns at once", 8, true, false, {}, 0, kT, kSel, kTexel, false},
        {"converted: kind 9 takes the border step", 9, true, false, {}, 0, kT, kSel, kTexel, true},
        {"converted: kind 6 still expands",
         6,
         true,
         false,
         {{0x801F03, 0x17221, 0x004C0002}},
         1,
         0x13,
         0xE4,
         kPrepared,
         true},
        // Border emulation done: the texture is the entry's register.
        {"kind 1 with border done", 1, false, true, {}, 0, kT, 0xE4, kTexel, true},
        {"kind 3 with border done", 3, false, true, {kA8}, 0, 0x13, 0xE4, kPrepared, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FfDoubles() = FfPsDoubles{};
        FfDoubles().borderSetsDone = k.borderDone;
        settings = k.settingsConverted ? 0x40 : 0;
        G().instructionCount = 0;
        // Cleared for every case, since the flag lives in the generation and would carry over from
        // a case whose border step set it. With the flag set, kind 1 gives up the caller's
        // selector for 0xE4.
        G().borderDone[kStage] = 0;
        G().operands[kStage] = FFPS_OPERAND{kTexel, nullptr};
        uint32_t reg = kT;
        uint8_t selector = kSel;
        EXPECT_EQ(PrepareStageTexture(c, kStage, k.kind, &reg, nullptr, &selector), k.result);
        const uint32_t border = CallCount("EmitBorderColorEmulation");
        EXPECT_EQ(border, k.borderStep ? 1u : 0u);
        const uint32_t records = Count() - border; // the double marks its call with one record
        ASSERT_EQ(records, k.records.size());
        for (size_t n = 0; n < k.records.size(); ++n)
            EXPECT_TRUE(WordsAre(At(static_cast<uint32_t>(n)), k.records[n].w0, k.records[n].w1, k.records[n].w2))
                << Text(At(static_cast<uint32_t>(n)));
        if (k.borderStep) {
            // The mark stands directly after the conversion records, which shows that the border
            // step runs after the texel has been converted and not before.
            EXPECT_TRUE(IsFfPsMark(At(records), ROUTINE_BORDER, kStage, 0));
        }
        EXPECT_EQ(reg, k.reg);
        EXPECT_EQ(selector, k.selector);
        EXPECT_EQ(G().operands[kStage].word, k.entry);
        EXPECT_EQ(ConstantIndices(), std::vector<uint32_t>{5}); // requested on every call
        EXPECT_EQ(G().limitHit, 0u);
    }
}

TEST_F(ConvertTest, PrepareStageTextureFailures) {
    uint32_t reg = 0x21;
    uint8_t selector = 0;
    // No constant slot: the generation ends, nothing written, no border step.
    FfDoubles().noSlots = true;
    EXPECT_EQ(PrepareStageTexture(c, kStage, 4, &reg, nullptr, &selector), 0u);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(CallCount("EmitBorderColorEmulation"), 0u);
    EXPECT_EQ(reg, 0x21u);
    // A list with room for one record of two: the second is not written, nor out of bounds.
    FfDoubles() = FfPsDoubles{};
    // Replacing the doubles does not touch the generation, so the limit left by the failure above
    // must be cleared by hand for the next check to mean anything.
    G().limitHit = 0;
    G().instructionCount = FFPS_INSTRUCTION_LIMIT - 1;
    EXPECT_EQ(PrepareStageTexture(c, kStage, 4, &reg, nullptr, &selector), 0u);
    EXPECT_EQ(G().limitHit, 1u);
    EXPECT_EQ(Count(), FFPS_INSTRUCTION_LIMIT);
    EXPECT_TRUE(GuardsIntact());
    // Missing pointers and stages beyond the eighth: nothing.
    FfDoubles() = FfPsDoubles{};
    G().instructionCount = 0;
    EXPECT_EQ(PrepareStageTexture(c, FFPS_STAGES, 4, &reg, nullptr, &selector), 0u);
    // The refused null pointers are the register and the selector. The fifth argument is null in
    // the table's successful calls as well, so it is not what stops these.
    EXPECT_EQ(PrepareStageTexture(c, kStage, 4, nullptr, nullptr, &selector), 0u);
    EXPECT_EQ(PrepareStageTexture(c, kStage, 4, &reg, nullptr, nullptr), 0u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(FfDoubles().calls.empty());
}

} // namespace
} // namespace orx_test
