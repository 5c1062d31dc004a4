// The vertex program fix-up: word fields, fixed slots, output layout, input fix-ups, default fills, the
// depth-texture query, the compare routines and the refusals.
#include <cstring>

#include "UserModeDX/engine/engine_services.h"
#include "tests/UserModeDX/ffpipe/vs_fixup_fixture.h"

namespace orx_test {
namespace {

using Strings = std::vector<std::string>;

// Shifts the field down to bit 0 and masks it to n bits, so WordBits(0xE4, 3, 5) is 0x1C. n has to
// stay below 64, because a shift by the full width of the type is undefined in C++.
uint64_t WordBits(uint64_t word, uint32_t at, uint32_t n) {
    return (word >> at) & ((uint64_t{1} << n) - 1);
}

// ---------------------------------------------------------------- word fields
TEST(VsFixupWord, FieldsSitWhereTheEngineReadsThem) {
    NATIVE_VS_INSTR r{};
    VsSetOpcode(&r, NVS_MAD);
    VsSetDestination(&r, VsDst{5, VSM_X | VSM_W, true, true, true});
    // The number 0x35 is k53. It is split in the word: the high nibble 3 goes to bits 15 to 18 and
    // the low nibble 5 to bits 53 to 56. ASSERT is used because the field checks below mean
    // nothing if an operand was refused.
    ASSERT_TRUE(VsSetOperand(&r, 0, VsOp{VSF_FIXED, 0x35, VSZ_XYZW, true}));
    ASSERT_TRUE(VsSetOperand(&r, 1, VsOp{VSF_TEMP, 9, VSZ_WZYX, false}));
    ASSERT_TRUE(VsSetOperand(&r, 2, VsOp{VSF_INPUT, 12, VSZ_ZZZZ, true}));
    const uint64_t w = VsWordOf(r);
    EXPECT_EQ(WordBits(w, 0, 4), 5u);
    EXPECT_EQ(WordBits(w, 4, 4), 9u);  // x and w
    EXPECT_EQ(WordBits(w, 8, 1), 1u);  // output
    EXPECT_EQ(WordBits(w, 10, 1), 1u); // upper half
    EXPECT_EQ(WordBits(w, 11, 1), 1u); // saturate
    EXPECT_EQ(WordBits(w, 12, 3), 0u); // no relative addressing
    EXPECT_EQ(WordBits(w, 15, 4), 3u); // high nibble of the constant number
    // Operand C has a three-bit swizzle code here where A and B have eight bits, so .zzzz arrives
    // as 6 and not as a full selector byte.
    EXPECT_EQ(WordBits(w, 19, 3), 6u); // operand C .zzzz
    EXPECT_EQ(WordBits(w, 22, 1), 1u);
    EXPECT_EQ(WordBits(w, 23, 4), 12u);
    // The two bits above an operand's register number tell its register file. The three operands
    // of this word show the codes: 0 for the input v12, 1 for the temporary r9 and 3 for the
    // constant k53.
    EXPECT_EQ(WordBits(w, 27, 2), 0u);
    // Operand B's swizzle byte straddles the two 32-bit halves of the word. For .wzyx the byte is
    // 0xE4, so bits 29 to 31 hold 4 and bits 32 to 36 hold 0x1C; put together, 0x1C << 3 | 4 gives
    // 0xE4 again.
    EXPECT_EQ(WordBits(w, 29, 3), 0xE4u & 7);  // operand B's swizzle, low three bits
    EXPECT_EQ(WordBits(w, 32, 5), 0xE4u >> 3); // and its high five
    EXPECT_EQ(WordBits(w, 38, 4), 9u);
    EXPECT_EQ(WordBits(w, 42, 2), 1u);
    // The selector of x sits in the top two bits of the byte: .xyzw is 00 01 10 11, which is 0x1B,
    // and .wzyx is the reverse, 0xE4. This is the opposite of the Direct3D token order, where
    // .xyzw is 0xE4.
    EXPECT_EQ(WordBits(w, 44, 8), 0x1Bu); // identity
    EXPECT_EQ(WordBits(w, 52, 1), 1u);
    EXPECT_EQ(WordBits(w, 53, 4), 5u); // low nibble of k53
    EXPECT_EQ(WordBits(w, 57, 2), 3u);
    EXPECT_EQ(WordBits(w, 59, 5), 2u);
    // Reads the same word back as text, which ties the separate fields together: both halves of
    // the constant number must join to k53, and the upper-half and saturate bits must show as .hi
    // and mad_sat.
    EXPECT_EQ(NativeVsText(std::span<const uint32_t, 6>(r.Word, 6)), "mad_sat o5.hi.xw, -k53.xyzw, r9.wzyx, -v12.zzzz");
}

TEST(VsFixupWord, OperandCTakesOnlyItsFiveCodes) {
    const struct {
        uint8_t swizzle;
        bool ok;
        // Code 0 is the identity and the replicated swizzles are 4 plus the component, so .zzzz is
        // 4 + 2 = 6. Nothing else can be expressed in operand C, not even .xyzz, which differs
        // from the identity in its last selector alone.
        uint32_t code;
    } rows[] = {{VSZ_XYZW, true, 0},
                {VSZ_XXXX, true, 4},
                {VSZ_YYYY, true, 5},
                {VSZ_ZZZZ, true, 6},
                {VSZ_WWWW, true, 7},
                {VSZ_WZYX, false, 0},
                {VsSwizzle(0, 1, 2, 2), false, 0}};
    for (const auto& row : rows) {
        NATIVE_VS_INSTR r{};
        EXPECT_EQ(VsSetOperand(&r, 2, VsOp{VSF_TEMP, 1, row.swizzle, false}), row.ok) << int(row.swizzle);
        // The code is compared just for accepted rows; the 0 in a refused row is filler.
        if (row.ok) {
            EXPECT_EQ(WordBits(VsWordOf(r), 19, 3), row.code);
        }
    }
}

TEST(VsFixupWord, ConstantsOfTwoGroupsCannotShareAWord) {
    NATIVE_VS_INSTR r{};
    ASSERT_TRUE(VsSetOperand(&r, 0, VsOp{VSF_FIXED, 3, VSZ_XYZW, false}));
    // The word has a single field for the high nibble of a constant number, so two constant
    // operands must agree on it. k3 and k7 both have high nibble 0 and can stand together.
    EXPECT_TRUE(VsSetOperand(&r, 1, VsOp{VSF_FIXED, 7, VSZ_XYZW, false}));
    // Operand 0 still holds k3 at this point, so this constant from another group has to be
    // refused. The order of the calls matters: the operand set first fixes the group for the one
    // that follows.
    EXPECT_FALSE(VsSetOperand(&r, 1, VsOp{VSF_CONST, 126, VSZ_XYZW, false}));
    EXPECT_FALSE(VsSetOperand(&r, 0, VsOp{VSF_TEMP, 16, VSZ_XYZW, false})); // four-bit register field
}

// ---------------------------------------------------------------- output layout
struct LayoutRow {
    const char* name;
    // VSW_ bits of the outputs the program writes; together with the routing they decide which
    // entries get a register.
    uint32_t usage;
    uint32_t texFormat; // 4 bits per coordinate
    // Values for D3DRS_WRAP0 to D3DRS_WRAP7. A wrapped coordinate takes two registers with two
    // components and three with four components, which is why the totals of the wrapped rows jump.
    uint32_t wrap[8];
    bool removeGaps;
    // First routing word, used with the count below. In the row with gaps removed, 0x3 with count
    // 1 puts coordinate 3 first, so it lands in register 1 instead of behind three unused
    // coordinates.
    uint32_t routing;
    uint8_t routingCount;
    uint16_t pointSprite;
    uint32_t coordinateWord;
    // The low bits mark the source stage and the bits from 8 up name the target, so 1u | (3u << 8)
    // copies stage 0 into coordinate 3.
    uint32_t duplicate;
    uint32_t result;
    // Size of the layout in components. 64 is still accepted and 66 is refused.
    uint32_t total;
    uint32_t flags;
    // A sample of the layout, not the whole of it. Entry 0 is position, 1 fog, 2 point size, 3 and
    // 4 the colours, 5 to 12 the coordinates and 13 the third colour; half 1 is the upper half of
    // the register.
    std::vector<std::array<uint32_t, 3>> entries; // {entry, register, half}
};

class VsLayoutTest : public VsFixupTest {};

TEST_F(VsLayoutTest, OutputsGoToTheirRegistersAndHalves) {
    constexpr uint32_t P = VSW_POSITION, S = VSW_POINT_SIZE, F = VSW_FOG, C0 = VSW_COLOR0, C1 = VSW_COLOR1;
    constexpr uint32_t T0 = VSW_TEXCOORD0, T1 = VSW_TEXCOORD0 << 1, T3 = VSW_TEXCOORD0 << 3;
    constexpr uint32_t AllT = 0xFFu << 5;
    // Bit 28 stands for point size, 29 for fog, 30 for the second colour and 31 for the first.
    // Bits 16 and up hold the coordinate count, and the low eight bits mark unwrapped sets with
    // more than two components.
    const uint32_t kFlagsAll = (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31);
    // The 52-component row shows the order: position 0, point size 1, colours 2 and 3, fog 4,
    // coordinates 5 to 12, so 13 registers of four. In the 64-component row four wrapped sets of
    // three registers start at register 4 and end at 15, which fills 16 registers. Adding one
    // plain two-component set gives 66 and is refused.
    const LayoutRow rows[] = {
        {"position, fog, one two-component coordinate",
         P | F | T0,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         8,
         (1u << 29) | (1u << 16),
         {{0, 0, 0}, {1, 1, 0}, {5, 1, 1}}},
        {"point size alone is register 1",
         S,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         4,
         1u << 28,
         {{2, 1, 0}}},
        {"two- then three-component coordinate",
         P | T0 | T1,
         0x22222232,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         12,
         (2u << 16) | (1u << 1), // set 1 (three components) takes a whole register, marked
         {{5, 1, 0}, {6, 2, 0}}},
        {"two two-component coordinates share a register",
         P | T0 | T1,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         8,
         2u << 16,
         {{5, 1, 0}, {6, 1, 1}}},
        {"wrapped two-component coordinate",
         P | T0,
         0x22222222,
         {1},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         12,
         1u << 16,
         {{5, 1, 0}}},
        {"wrapped four-component coordinate after fog",
         P | F | T0,
         0x22222224,
         {2},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         20,
         (1u << 29) | (1u << 16),
         {{1, 1, 0}, {5, 2, 0}}},
        {"only coordinate 3, gaps kept",
         P | T3,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         12,
         4u << 16,
         {{5, 1, 0}, {6, 1, 1}, {7, 2, 0}, {8, 2, 1}}},
        {"only coordinate 3, gaps removed", P | T3, 0x22222222, {}, true, 0x3, 1, 0, 0, 0, 0, 6, 1u << 16, {{8, 1, 0}}},
        {"point sprite coordinate 2",
         P | S,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         1,
         2u << 10,
         0,
         0,
         12,
         1u << 28,
         {{2, 1, 0}, {7, 2, 0}}},
        {"duplicate of stage 0 into coordinate 3",
         P | T0,
         0x22222224,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         1u | (3u << 8),
         0,
         12,
         (1u << 16) | (1u << 0), // set 0 has four components
         {{5, 1, 0}, {8, 2, 0}}},
        {"duplicate target the program writes",
         P | T0 | T3,
         0x22224224,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         1u | (3u << 8),
         0,
         16,
         (4u << 16) | (1u << 0) | (1u << 3), // sets 0 and 3 have four components
         {{5, 1, 0}, {8, 3, 0}}},
        {"52 components",
         P | S | F | C0 | C1 | AllT,
         0x44444444,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         52,
         kFlagsAll | (8u << 16) | 0xFFu, // every set has four components
         {{3, 2, 0}, {4, 3, 0}, {1, 4, 0}, {5, 5, 0}, {12, 12, 0}}},
        {"64 components",
         P | S | C0 | C1 | (0xFu << 5),
         0x44444444,
         {3, 3, 3, 3},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         64,
         (1u << 28) | (1u << 30) | (1u << 31) | (4u << 16),
         {{5, 4, 0}, {8, 13, 0}}},
        {"66 components refused",
         P | S | C0 | C1 | (0x1Fu << 5),
         0x22224444,
         {3, 3, 3, 3},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         {}},
        {"third colour in place of the first",
         P | VSW_COLOR2,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         8,
         1u << 31,
         {{13, 1, 0}}},
        {"third colour beside the first after fog",
         P | C0 | F | VSW_COLOR2,
         0x22222222,
         {},
         false,
         VS_REMAP_IDENTITY,
         0,
         0,
         0,
         0,
         0,
         16,
         (1u << 31) | (1u << 29) | (1u << 27),
         {{3, 1, 0}, {1, 2, 0}, {13, 3, 0}}},
    };
    // The rows share one state, so each input is written again for every row; a value left by the
    // row before would change the layout.
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        s->WrittenOutputs = row.usage;
        s->TexFormatWord = row.texFormat;
        s->OutputRemap[0] = row.routing;
        s->RemapCount = row.routingCount;
        w->settings[DS_VKTDW_RemoveVCacheGaps] = row.removeGaps ? 1 : 0;
        for (uint32_t i = 0; i < 8; ++i)
            c->renderStates[D3DRS_WRAP0 + i] = row.wrap[i];
        w->support.pointSpriteWord = row.pointSprite;
        w->support.texcoordWord = row.coordinateWord;
        w->support.duplicateMask = row.duplicate;
        w->support.DrawRestrictions = 0;
        // A value none of the layouts can produce. It shows that an accepted row stores its total
        // and that a refused row leaves the field untouched.
        s->Fixup.TotalComponents = 0xEE;
        EXPECT_EQ(BuildVertexProgramHeader(c, s), row.result);
        if (row.result == 0) {
            EXPECT_EQ(s->Fixup.TotalComponents, row.total);
            EXPECT_EQ(s->Fixup.OutputFlags, row.flags);
            EXPECT_EQ(w->support.DrawRestrictions, 0u);
            for (const auto& e : row.entries) {
                EXPECT_EQ(s->Fixup.EntryRegister[e[0]], e[1]) << "entry " << e[0];
                EXPECT_EQ(s->Fixup.EntryHalf[e[0]], e[2]) << "entry " << e[0];
            }
        } else {
            EXPECT_EQ(s->Fixup.TotalComponents, 0xEE); // no total stored
            // A refusal is not just a return value: the draw is also restricted, with both bits
            // set. That is why DrawRestrictions is cleared before the build and must still be 0
            // for an accepted row.
            EXPECT_EQ(w->support.DrawRestrictions, DRAW_RESTRICT_ONE_BY_ONE | DRAW_RESTRICT_SOFTWARE_ONLY);
        }
    }
}

TEST_F(VsLayoutTest, TexcoordLayoutQuery) {
    // The 9s make a result of 0 visible as something the query wrote, not as a left-over start
    // value.
    uint32_t u = 9, v = 9, wide = 9;
    // The value 2 is the Direct3D wrap bit of the second coordinate direction, so the query must
    // report v wrapped and u not.
    c->renderStates[D3DRS_WRAP0 + 2] = 2;
    EXPECT_EQ(QueryTexcoordLayout(&w->hal, 2, 2, &u, &v, &wide), 1u);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(QueryTexcoordLayout(&w->hal, 2, 1, &u, &v, &wide), 0u); // one component is never wrapped
    EXPECT_EQ(QueryTexcoordLayout(&w->hal, 3, 4, &u, &v, &wide), 0u);
    // wide tells that the set has more than two components and needs a whole register. Four
    // components set it, while the two-component set above leaves it 0.
    EXPECT_EQ(wide, 1u);
    // Set 8 lies past the eight coordinate sets. The query still writes its three results, so a
    // caller does not go on with the values of an earlier set; the sum of 0 covers them together.
    EXPECT_EQ(QueryTexcoordLayout(&w->hal, 8, 4, &u, &v, &wide), 0u);
    EXPECT_EQ(u + v + wide, 0u);
}

// ---------------------------------------------------------------- fixed slots
class VsSlotTest : public VsFixupTest {};

TEST_F(VsSlotTest, WithoutReuseEverySlotTakesANewTemporary) {
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW), 2u);
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_INPUT), 3u);
    // A slot keeps its register once it has one. This repeated call gives 2 again and takes
    // nothing, so the count ends at 4 after two new temporaries, 2 and 3.
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW), 2u);
    EXPECT_EQ(s->Fixup.TempCount, 4u);
}

TEST_F(VsSlotTest, ReuseTakesTheFirstTemporaryDeadBeforeTheIndex) {
    VS_FIXUP_STATE& f = s->Fixup;
    f.ReuseMode = 1;
    f.TempCount = 4;
    // Last use of temporaries 0 to 3. At index 5, temporary 0 is still read at 10 and temporary 2
    // is held for good, so 1 and 3, last used at 3 and 2, are the free ones, and the lower number
    // is taken first.
    const uint16_t last[4] = {10, 3, VS_LIVE_FOREVER, 2};
    std::memcpy(f.TempLastUse, last, sizeof last);
    f.CurrentIndex = 5;
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_INPUT), 1u);
    // The slot now owns the temporary, so it is marked as live without end. Without the mark the
    // next slot's search would find it dead and share it.
    EXPECT_EQ(f.TempLastUse[1], VS_LIVE_FOREVER);
    f.TempLastUse[1] = 0; // asking again returns the slot's register without a search
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_INPUT), 1u);
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_POSITION), 1u) << "temporary 1 is dead again";
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_FOG), 3u);
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_COLOR0), 4u); // none left: appended
    // An appended temporary is first used at the current index. Its number is the old count, 4,
    // and the count moves on to 5.
    EXPECT_EQ(f.TempFirstUse[4], 5u);
    EXPECT_EQ(f.TempCount, 5u);
    // Slot 0 without its reuse flag takes a new temporary.
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW), 5u);
}

TEST_F(VsSlotTest, FixedFunctionReservedRegisterAndLateFirstUse) {
    VS_FIXUP_STATE& f = s->Fixup;
    c->currentVertexShader = 0;
    f.ReuseMode = 1;
    f.ReservedRegister = 2;
    f.TempCount = 4;
    // Temporary 3 is first used at 9. At index 5 its value does not exist yet, so a short-lived
    // scratch value may sit in it although its last use is without end.
    const uint16_t first[4] = {0, 0, 0, 9};
    const uint16_t last[4] = {1, VS_LIVE_FOREVER, 1, VS_LIVE_FOREVER};
    std::memcpy(f.TempFirstUse, first, sizeof first);
    std::memcpy(f.TempLastUse, last, sizeof last);
    f.CurrentIndex = 5;
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW), 2u); // the reserved register
    // Slot 7 skips slot 0's register 2, dead as it looks, and takes temporary 0.
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_INPUT), 0u);
    // Slot 2 may take temporary 3, first used after the index.
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_SCRATCH), 3u);
    // Under a programmable shader slot 2 may not.
    c->currentVertexShader = 4;
    // Drops the slot's claim so that the next call searches again instead of returning temporary
    // 3. With the last uses also set to live forever, the one thing left to take is a new
    // temporary, 4.
    f.SlotAllocated[VS_SLOT_SCRATCH] = 0;
    for (uint16_t& last : f.TempLastUse)
        last = VS_LIVE_FOREVER;
    EXPECT_EQ(AllocFixedRegister(&w->hal, s, VS_SLOT_SCRATCH), 4u);
}

TEST_F(VsSlotTest, UseUpdatesAndScratchRelease) {
    VS_FIXUP_STATE& f = s->Fixup;
    f.ReuseMode = 1;
    c->currentVertexShader = 0;
    f.CurrentIndex = 3;
    // r7 and r2 are named after the slot numbers 7 and 2; the temporaries they hold are whatever
    // the allocator returned.
    const uint32_t r7 = AllocFixedRegister(&w->hal, s, VS_SLOT_INPUT);
    f.CurrentIndex = 8;
    // Moves the end of the temporary's life to the current index, 8, so a later search can tell
    // when the register is free again.
    UpdateFixedRegisterUse(&w->hal, s, VS_SLOT_INPUT);
    EXPECT_EQ(f.TempLastUse[r7], 8u);
    const uint32_t r2 = AllocFixedRegister(&w->hal, s, VS_SLOT_SCRATCH);
    f.TempLastUse[r2] = 4;
    UpdateFixedRegisterUse(&w->hal, s, VS_SLOT_SCRATCH);
    // The scratch slot is given back as soon as its use is recorded, unlike the input slot. The
    // next request for it searches again and may get another temporary.
    EXPECT_EQ(f.SlotAllocated[VS_SLOT_SCRATCH], 0u);
    EXPECT_EQ(f.TempLastUse[r2], 8u);
    // A program that writes slot 2 itself keeps it.
    AllocFixedRegister(&w->hal, s, VS_SLOT_SCRATCH);
    f.ProgramWritesSlot2 = 1;
    UpdateFixedRegisterUse(&w->hal, s, VS_SLOT_SCRATCH);
    EXPECT_EQ(f.SlotAllocated[VS_SLOT_SCRATCH], 1u);
}

// ---------------------------------------------------------------- input fix-ups
class VsInputTest : public VsFixupTest {};

TEST_F(VsInputTest, MissingInputReadByTwoOperandsGetsTwoMoves) {
    // The replacement constant is 19 plus the number of missing usages up to and including the
    // wanted one, less one. Usage 3 has one missing usage below it, usage 1, so it reads k20.
    w->support.conversionMask = 0b1010; // usages 1 and 3 missing
    w->program[0] = Record(NVS_ADD, R(0), V(3), V(3, VSZ_YYYY), VSR_READS_INPUT_A | (VSR_READS_INPUT_A << 2));
    uint32_t n = 0;
    EmitMissingInputMove(c, s, 0, &n, 1u << 3, 0);
    EXPECT_EQ(n, 1u);
    // The first call put its move at word 0 and pushed the add down to word 1, so the second
    // operand is fixed at index 1. Both moves write r2, since the input slot keeps its register
    // between the calls.
    EmitMissingInputMove(c, s, 1, &n, 1u << 3, 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Listing(0, 3),
              (Strings{"mov r2.xyzw, k20.xyzw", "mov r2.xyzw, k20.xyzw", "add r0.xyzw, r2.xyzw, r2.yyyy"}));
    in.K[20] = {1, 2, 3, 4};
    const interp::Outputs out = Run(3);
    // r2 is {1, 2, 3, 4} and the second operand replicates y, so 2 is added to every component.
    // The operand's swizzle therefore has to survive the change from v3 to r2.
    EXPECT_EQ(out.Temp[0], (interp::Vec4{3, 4, 5, 6}));
    // An input the declaration supplies is left alone.
    EmitMissingInputMove(c, s, 2, &n, 1u << 2, 0);
    // n is written even when nothing is done; a caller that advances by n relies on the 0.
    EXPECT_EQ(n, 0u);
}

struct ScaleRow {
    uint32_t kind;
    const char* move;
};

TEST_F(VsInputTest, ShortAndColourInputsAreScaled) {
    const ScaleRow rows[] = {{VS_FETCH_SHORT2, "mul r2.xyzw, v2.xyzw, k3.xxyy"},
                             {VS_FETCH_SHORT4, "mul r2.xyzw, v2.xyzw, k3.xxxx"},
                             {VS_FETCH_D3DCOLOR, "mul_sat r2.xyzw, v2.xyzw, k7.xxxx"}};
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.kind);
        // Slot and count go back to their start so that the input slot gets r2 in every row and
        // the listings can be compared as fixed text.
        s->Fixup.SlotAllocated[VS_SLOT_INPUT] = 0;
        s->Fixup.TempCount = 2;
        w->program[0] = Record(NVS_MUL, R(0), V(2), V(2, VSZ_WWWW), VSR_READS_INPUT_A | (VSR_READS_INPUT_A << 2));
        uint32_t n = 0;
        EmitInputScale(c, s, 0, &n, 0, row.kind);
        // One call redirects both operands that read v2, and n is 2 here, the scale plus the
        // instruction moved down. EmitMissingInputMove reports 1 for a move of the same shape, so
        // the two counts must not be mixed up.
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(Listing(0, 2), (Strings{row.move, "mul r0.xyzw, r2.xyzw, r2.wwww"}));
    }
    // SHORT2 numbers: x, y by k3.x, z, w by k3.y.
    in.V[2] = {32768.0f, -16384.0f, 0.5f, 0.25f};
    s->Fixup.SlotAllocated[VS_SLOT_INPUT] = 0;
    s->Fixup.TempCount = 2;
    w->program[0] = Record(NVS_MOV, R(0), V(2), V(0), VSR_READS_INPUT_A);
    uint32_t n = 0;
    EmitInputScale(c, s, 0, &n, 0, VS_FETCH_SHORT2);
    const interp::Outputs out = Run(2);
    // The numbers show k3.x as 1/32768 and k3.y as 2: 32768 becomes 1 and -16384 becomes -0.5,
    // while 0.5 and 0.25 double to 1 and 0.5.
    EXPECT_EQ(out.Temp[0], (interp::Vec4{1.0f, -0.5f, 1.0f, 0.5f}));
}

TEST_F(VsInputTest, ShortFormatOperandAndScan) {
    s->TypeMap[5] = VS_FETCH_SHORT4;
    s->TypeMap[1] = VS_FETCH_UBYTE4N;
    // Operand A is the temporary r1, whose number matches the UBYTE4N entry in the type map. It
    // must not be looked up there, because the map is indexed by input register.
    NATIVE_VS_INSTR r = Record(NVS_ADD, R(0), T(1), V(5), VSR_READS_INPUT_A << 2);
    uint32_t operand = 9, format = 0;
    EXPECT_EQ(FindShortFormatOperand(s, &r, &r, &operand, &format), 1u);
    EXPECT_EQ(operand, 1u);
    EXPECT_EQ(format, VS_FETCH_SHORT4);
    // The first input operand decides: a UBYTE4N input ahead of the SHORT4 one.
    r = Record(NVS_ADD, R(0), V(1), V(5), VSR_READS_INPUT_A | (VSR_READS_INPUT_A << 2));
    EXPECT_EQ(FindShortFormatOperand(s, &r, &r, &operand, &format), 0u);
    // The scan looks at the whole type map and not at one instruction, so the SHORT4 entry counts
    // even though the search above gave up. UBYTE4N alone does not count, as the last check shows.
    EXPECT_EQ(ContainsShortInputFormat(s), 1u);
    s->TypeMap[5] = VS_FETCH_SHORT2;
    EXPECT_EQ(ContainsShortInputFormat(s), 1u);
    s->TypeMap[5] = 0;
    EXPECT_EQ(ContainsShortInputFormat(s), 0u);
}

TEST_F(VsInputTest, Ubyte4nExchangesXAndZOnChipType9UnderThePatchOnly) {
    s->TypeMap[1] = VS_FETCH_UBYTE4N;
    const NATIVE_VS_INSTR original = Record(NVS_ADD, R(0), V(1), V(1, VsSwizzle(0, 0, 1, 3)));
    // The exchange renames selectors, it does not swap positions: a 0 becomes 2 and a 2 becomes 0.
    // So .xxyw turns into .zzyw, and the identity of operand A into .zyxw.
    const uint8_t exchangedB = VsSwizzle(2, 2, 1, 3);
    const struct {
        uint32_t chip, patch;
        bool exchanged;
    } rows[] = {{9, 1u << 2, true}, {9, 0, false}, {1, 1u << 2, false}};
    // The rows drop one condition at a time, so the exchange needs both chip type 9 and the patch
    // bit. A fresh copy of the instruction is used in each row because the call changes it in
    // place.
    for (const auto& row : rows) {
        c->chipType = row.chip;
        w->hal.GamePatch[GAME_PATCH_0_HIGH] = row.patch;
        NATIVE_VS_INSTR r = original;
        ExchangeUbyte4nSelectors(c, s, &r);
        const uint64_t word = VsWordOf(r);
        EXPECT_EQ(WordBits(word, 44, 8), row.exchanged ? VsSwizzle(2, 1, 0, 3) : VSZ_XYZW);
        EXPECT_EQ(WordBits(word, 29, 3) | WordBits(word, 32, 5) << 3,
                  row.exchanged ? exchangedB : VsSwizzle(0, 0, 1, 3));
    }
}

// ---------------------------------------------------------------- default fills
TEST_F(VsInputTest, DefaultFills) {
    uint32_t n = 0;
    // Here the mask names the components to fill. k2 holds 0 in x and 1 in z, so one move with
    // .xxxz writes z = 0 and w = 1, the defaults of a coordinate.
    EmitTexcoordDefaultFill(&w->hal, s, 0, &n, VSM_Z | VSM_W, 1);
    EXPECT_EQ(n, 1u);
    s->Fixup.EntryHalf[VS_ENTRY_TEXCOORD0 + 2] = 1;
    EmitTexcoordDefaultFill(&w->hal, s, 1, &n, VSM_Y, 2);
    // For a slot the mask has the opposite sense: it names the components already written, and the
    // rest are filled. XYZ leaves w to be set to 1, and X with W leaves y and z to be set to 0.
    EmitSlotDefaultFill(&w->hal, s, 2, &n, VSM_XYZ, VS_SLOT_COLOR0);
    EmitSlotDefaultFill(&w->hal, s, 3, &n, VSM_X | VSM_W, VS_SLOT_COLOR0);
    EXPECT_EQ(Listing(0, 4),
              (Strings{"mov o4.zw, k2.xxxz", "mov o5.y, k2.xxxx", "mov r2.w, k2.xxxz", "mov r2.yz, k2.xxxx"}));
    const interp::Outputs out = Run(1);
    EXPECT_EQ(out.Register[4][2], 0.0f);
    EXPECT_EQ(out.Register[4][3], 1.0f);
    EmitSlotDefaultFill(&w->hal, s, 4, &n, VSM_ALL, VS_SLOT_COLOR0);
    // With all four components written there is nothing to fill, so no word is emitted.
    EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------- depth-texture query
class VsSampleKindTest : public VsFixupTest {};

TEST_F(VsSampleKindTest, DepthStagesAndRemappedCoordinates) {
    HAL_SURFACE depth{}, depthX{}, colour{};
    depth.Format = SURFACE_FORMAT_D24S8;
    depthX.Format = SURFACE_FORMAT_D24X8;
    colour.Format = 21;
    c->stages[0].texture = &depth;
    c->stages[1].texture = &depthX;
    c->stages[2].texture = &colour;
    c->stages[3].texture = &depth;
    EXPECT_EQ(QueryTexcoordSampleKind(c, 0), 0u) << "patch bit clear";
    w->hal.GamePatch[GAME_PATCH_0_HIGH] = 1u << 3;
    // Both 24-bit depth formats give 2. The colour texture in stage 2 and the empty stage 4 give
    // 0. Without a pixel shader, coordinate i is judged by the texture of stage i.
    const uint32_t expected[5] = {2, 2, 0, 2, 0};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(QueryTexcoordSampleKind(c, i), expected[i]) << i;
    // A ps_1_4 shader sampling coordinate 2 in stage 3 and coordinate 0 in stage 2.
    auto ps = std::make_unique<PS_COMPILE_STATE>();
    ps->VersionToken = D3DPS_VERSION(1, 4);
    for (PS_TEX_SLOT& slot : ps->TexSlots)
        slot = PS_TEX_SLOT{0, 0, 0, PS_SLOT_FREE, 0};
    // Coordinate 2 is sampled in stage 3. Stage 2 holds a colour texture and stage 3 a depth
    // texture, so the answer shows whether the query followed the shader or the coordinate number.
    ps->TexSlots[0] = PS_TEX_SLOT{2, 4, 0, 3, 0};
    ps->TexSlots[1] = PS_TEX_SLOT{0, 4, 0, 2, 0};
    ps->TexSlots[2] = PS_TEX_SLOT{1, 4, 0x8, 0, 0}; // skipped
    PS_OBJECT_ENTRY table[2]{};
    table[1].compileState = ps.get();
    c->psTable = table;
    c->psPositiveCount = 2;
    c->currentPixelShader = 1;
    EXPECT_EQ(QueryTexcoordSampleKind(c, 2), 2u);
    // The reverse case: stage 0 has a depth texture, but the shader uses coordinate 0 in stage 2,
    // which holds colour.
    EXPECT_EQ(QueryTexcoordSampleKind(c, 0), 0u);
    EXPECT_EQ(QueryTexcoordSampleKind(c, 1), 0u); // not read by the shader
    // ps_2_0 counts only sampled declarations.
    ps->VersionToken = D3DPS_VERSION(2, 0);
    EXPECT_EQ(QueryTexcoordSampleKind(c, 2), 0u);
    // Flag 0x2 marks a declaration as sampled. For ps_2_0 the same slot goes from 0 to 2 with it,
    // while ps_1_4 above counted the slot without it.
    ps->TexSlots[0].Flags = 0x2;
    EXPECT_EQ(QueryTexcoordSampleKind(c, 2), 2u);
    // The table and the compile state live in this test body, so the context must not keep
    // pointing at them.
    c->psTable = nullptr;
}

// ---------------------------------------------------------------- compare routines and the constant mask
TEST(VsFixupCompare, MaskedWordsStateBlockAndConstantMask) {
    const uint32_t a[3] = {0x12345678, 0xFFFF0000, 7};
    const uint32_t b[3] = {0x12345679, 0xFFFF0000, 7};
    // The arrays differ in bit 0 of word 0 alone. This mask hides that bit and the arrays compare
    // equal; the next mask keeps nothing but that bit and they differ.
    const uint32_t maskOff[3] = {0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint32_t maskOn[3] = {0x1, 0, 0};
    EXPECT_EQ(MaskedWordsDiffer(a, b, maskOff, 3), 0u);
    EXPECT_EQ(MaskedWordsDiffer(a, b, maskOn, 3), 1u);
    EXPECT_EQ(MaskedWordsDiffer(a, b, maskOn, 0), 0u);
    uint8_t x[VS_STATE_BLOCK_BYTES + 4] = {}, y[VS_STATE_BLOCK_BYTES + 4] = {};
    y[VS_STATE_BLOCK_BYTES] = 1; // past the block
    EXPECT_EQ(CompareVertexStateBlock(nullptr, x, y), 0u);
    // The last byte inside the block, so together with the byte just past it the exact length of
    // the comparison is pinned.
    y[VS_STATE_BLOCK_BYTES - 1] = 1;
    EXPECT_EQ(CompareVertexStateBlock(nullptr, x, y), 1u);
    auto state = std::make_unique<VS_COMPILE_STATE>();
    MarkRegisterUsed(state.get(), 37);
    MarkRegisterUsed(state.get(), 300); // outside the mask: ignored
    // Constant 37 is 32 + 5, so it is bit 5 of the second word.
    EXPECT_EQ(state->UsedConstants[1], 1u << 5);
    // Reset sets the mask to ones: after it, each constant counts as used until the mask is built
    // anew.
    ResetRegisterMask(state.get());
    for (uint32_t word : state->UsedConstants)
        EXPECT_EQ(word, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- refusals
class VsRefusalTest : public VsFixupTest {};

TEST_F(VsRefusalTest, SeventeenthTemporaryWritesNothing) {
    // Temporaries are numbered 0 to 15 in a four-bit field, so with 16 taken the block cannot get
    // the one it needs.
    s->Fixup.TempCount = 16;
    const NATIVE_VS_INSTR copy = Record(NVS_MOV, O(0), T(1), T(0), VSR_POSITION_W | VSR_POSITION_XYZ);
    const NATIVE_VS_INSTR before = w->program[0];
    // The 7 shows that a refusal sets the count to 0 and does not leave it alone.
    uint32_t n = 7;
    EmitPositionWBlock(c, s, &copy, 0, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(s->Fixup.Failed & VS_FIXUP_FAIL_TEMPS, 0);
    // The program word must be the same byte for byte: the refusal comes before the first write,
    // so no half-built block is left behind.
    EXPECT_EQ(std::memcmp(&w->program[0], &before, sizeof before), 0);
    EXPECT_EQ(s->Fixup.TempCount, 16u);
}

TEST_F(VsRefusalTest, MissingInputPastK29WritesNothing) {
    w->support.conversionMask = 0xFFFF;
    w->program[0] = Record(NVS_MOV, R(0), V(12), V(0), VSR_READS_INPUT_A);
    const NATIVE_VS_INSTR before = w->program[0];
    uint32_t n = 7;
    // With every usage marked missing, usage 11 has eleven below it and needs 19 + 11 = k30, one
    // past the last constant for this. Usage 10 gets k29 and passes.
    EmitMissingInputMove(c, s, 0, &n, 1u << 11, 0); // k30 would be needed
    EXPECT_EQ(n, 0u);
    EXPECT_NE(s->Fixup.Failed & VS_FIXUP_FAIL_CONSTANT, 0);
    EXPECT_EQ(std::memcmp(&w->program[0], &before, sizeof before), 0);
    s->Fixup.Failed = 0;
    EmitMissingInputMove(c, s, 0, &n, 1u << 10, 0); // k29 is the last
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Listing(0, 1), Strings{"mov r2.xyzw, k29.xyzw"});
}

TEST_F(VsRefusalTest, BlockWithoutRoomWritesNothing) {
    s->WrittenOutputs = VSW_POSITION;
    const NATIVE_VS_INSTR copy = Record(NVS_MOV, O(0), T(1), T(0), VSR_POSITION_W | VSR_POSITION_XYZ);
    uint32_t n = 7;
    EmitPositionWBlock(c, s, &copy, kFixupRoom - 2, &n); // three words needed
    EXPECT_EQ(n, 0u);
    EXPECT_NE(s->Fixup.Failed & VS_FIXUP_FAIL_ROOM, 0);
    EXPECT_TRUE(GuardsIntact());
    // Two words were free and three are needed. The first free one is still 0, so the block was
    // not begun.
    EXPECT_EQ(w->program[kFixupRoom - 2].Word[0], 0u);
    s->Fixup.Failed = 0;
    // Starting one word earlier the three words end exactly at the last one, and the guards behind
    // the program stay intact.
    EmitPositionWBlock(c, s, &copy, kFixupRoom - 3, &n);
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(GuardsIntact());
    // An input fix-up needs room for the instruction it moves down.
    s->Fixup.Failed = 0;
    w->support.conversionMask = 1;
    // The move itself would fit in the last word, but the instruction there has to shift one
    // further, past the room, so the call is refused.
    EmitMissingInputMove(c, s, kFixupRoom - 1, &n, 1, 0);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(s->Fixup.Failed & VS_FIXUP_FAIL_ROOM, 0);
    EXPECT_TRUE(GuardsIntact());
}

} // namespace
} // namespace orx_test
