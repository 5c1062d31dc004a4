// The link's carries between phases, register pairs and last uses: the moves read back as text, the pair moves
// run in program mode, and the bounds of the carry lists.
#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

// Calls the link's register functions directly, with no program behind them. Each phase gets its
// own instruction buffer, and the cursors show how much a call has written there. The compile
// state q_ and the cursors are shared by successive calls in a test, so the calls must come in the
// order in which the link would make them.
class PixelAssignTest : public PixelLinkTest {
protected:
    // Tests with a table call this again for each row to start from a fresh state, so all state
    // set up here has to be assigned anew and not just initialised once.
    void SetUp() override {
        PixelLinkTest::SetUp();
        cursors_ = PS_LINK_CURSORS{};
        // Borrowed from app_, which keeps the ownership. The pointer has to be fetched again after
        // each base set-up.
        q_ = app_.get();
        // The full set of native temporaries is allowed, so a test that fails on a limit does so
        // on the carry lists or slots and not on a shortage of registers.
        q_->NativeCount = PS_MAX_NATIVE_TEMPS;
        q_->Linking = 1;
        for (uint32_t p = 0; p < PS_PHASES; ++p) {
            // Rewinding the cursor is enough to empty a phase. Old instructions stay in the array,
            // but Phase and Count look only at what lies before the cursor.
            cursors_.Cursor[p] = phases_[p].data();
            cursors_.End[p] = phases_[p].data() + phases_[p].size();
        }
    }
    // Text of the instructions from the start of the buffer up to the cursor, in the order they
    // were written.
    std::vector<std::string> Phase(uint32_t p) {
        std::vector<std::string> out;
        for (const NATIVE_PS_INSTR* in = phases_[p].data(); in < cursors_.Cursor[p]; ++in)
            out.push_back(PsText(*in));
        return out;
    }
    uint32_t Count(uint32_t p) { return static_cast<uint32_t>(cursors_.Cursor[p] - phases_[p].data()); }

    PS_COMPILE_STATE* q_ = nullptr;
    PS_LINK_CURSORS cursors_{};
    // Room for 16 instructions per phase; End points one past the last of them.
    std::array<std::array<NATIVE_PS_INSTR, 16>, PS_PHASES> phases_{};
};

// A temporary written in phase 0 and first read in phase 2: one carry write per boundary, a read in each later
// phase, and the record found again for a second read.
TEST_F(PixelAssignTest, ATemporaryIsCarriedOnceAcrossEachBoundary) {
    // Puts r5 in native register 7 with class 0, in phase 0 only. Phases 1 and 2 know nothing of
    // it until the carry adds their mappings.
    MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 5, PS_KIND_TEMP, 7, 0, 0);
    q_->NativeTemp[0][7].State = PS_USE_DEFINED;
    q_->LastWritePhase[5] = 0;
    // The target is phase 2, so the value crosses two boundaries and phase 1 has to take part
    // although it does not use r5 itself.
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 5, D3DSPR_TEMP, 2, 1, 3, 0, 0), 1u);
    // The chain reads r7 to slot 0, slot 0 to r1, r1 to slot 0 again, and slot 0 to r1 in phase 2.
    // Phase 1 must read before it writes on, as a fetch slot only passes a value into the next
    // phase.
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, r7"}));
    EXPECT_EQ(Phase(1), (std::vector<std::string>{"mov r1.rgba, t0", "mov fetch0.rgba_pass, r1"}));
    EXPECT_EQ(Phase(2), (std::vector<std::string>{"mov r1.rgba, t0"}));
    EXPECT_EQ(cursors_.Fetches[0], 1u);
    EXPECT_EQ(cursors_.Fetches[1], 1u);
    PS_CARRY_RECORD* found = nullptr;
    // The record is filed under the phase that reads it. The same query with 0 as the next
    // argument finds nothing, so that argument is part of the key.
    ASSERT_EQ(FindCarryRecord(q_, 2, 5, D3DSPR_TEMP, 1, &found), 1u);
    EXPECT_EQ(found->Kind, PS_CARRY_VALUE);
    EXPECT_EQ(FindCarryRecord(q_, 2, 5, D3DSPR_TEMP, 0, nullptr), 0u);
    // Phase 2 maps r5 to the register the read wrote.
    uint32_t kind = 9, location = 99, cls = 9;
    // The outputs start at values the lookup should not return, so an output it leaves untouched
    // would show in the checks below.
    ASSERT_EQ(LookupShaderRegister(q_, D3DSPR_TEMP, 5, &kind, &location, &cls, 2), 1u);
    EXPECT_EQ(location, 1u);
    EXPECT_EQ(cls, 0u);
    EXPECT_EQ(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

TEST_F(PixelAssignTest, APartialWriteCarriesTheOldValueFirst) {
    MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 2, PS_KIND_TEMP, 4, 2, 0);
    q_->LastWritePhase[2] = 1; // the normal mode would start too late
    // The 1 before the last argument marks a partial write. It makes the carry start from phase 0,
    // where r2 is mapped, despite the last write phase of 1.
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 2, D3DSPR_TEMP, 1, 1, 3, 1, 0), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, r4"}));
    EXPECT_EQ(Phase(1), (std::vector<std::string>{"mov r1.rgba, t0"}));
    // The read keeps format 2, with which r2 was mapped, and not the 3 passed in the call.
    EXPECT_EQ(GetPsField(phases_[1][0], PS_DST_FORMAT), 2u);
}

// A partial write of r0 in phase 2 keeps the value r0 had when native register 0's format was last fixed: r0 is
// mapped in phases 0 (register 4, format fixed) and 1 (register 5, native register 0 still open there), and the
// carry starts from phase 0, its value read into r5 in phase 1 and passed on. Starting from phase 1, the latest
// phase that maps r0, would pass on r5 before anything put phase 0's value there. Game-patch word 0H bit 0 asks
// for the latest mapped phase.
TEST_F(PixelAssignTest, APartialWriteOfRegisterZeroCarriesFromItsLastFixedPhase) {
    struct Row {
        uint32_t patch;
        std::vector<std::string> phase0, phase1;
    };
    const Row rows[] = {
        {0, {"mov fetch0.rgba_pass, r4"}, {"mov r5.rgba, t0", "mov fetch0.rgba_pass, r5"}},
        {1, {}, {"mov fetch0.rgba_pass, r5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.patch);
        // Starts each row from empty buffers; otherwise the moves of the first row would still be
        // counted in the second.
        SetUp();
        hal_->GamePatch[GAME_PATCH_0_HIGH] = row.patch;
        MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 0, PS_KIND_TEMP, 4, 0, 0);
        // The second mapping differs from the first only in register and phase, so the source of
        // the first move, r4 or r5, shows where the carry began.
        MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 0, PS_KIND_TEMP, 5, 0, 1);
        q_->NativeTemp[0][0].Format = 0;
        q_->NativeTemp[1][0].Format = 3;
        q_->NativeTemp[2][0].Format = 3;
        ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 0, D3DSPR_TEMP, 2, 1, 3, 1, 0), 1u);
        EXPECT_EQ(Phase(0), row.phase0);
        EXPECT_EQ(Phase(1), row.phase1);
        EXPECT_EQ(Count(2), 1u); // the read of the carried value
    }
}

TEST_F(PixelAssignTest, ATextureRegisterIsCarriedFromItsFetchSlot) {
    MapShaderRegister(c_.get(), q_, D3DSPR_TEXTURE, 4, PS_KIND_TEXTURE, 2, 2, 0);
    // The value already sits in fetch slot t2, so phase 0 can pass it on without a temporary. The
    // 0 after the phase asks for no read into a register, which is why phase 1 stays empty and
    // only its map changes.
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 4, D3DSPR_TEXTURE, 1, 0, 3, 0, 0), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, t2"}));
    EXPECT_EQ(Count(1), 0u);
    EXPECT_EQ(q_->TextureMap[1][4].Valid, 1u);
    EXPECT_EQ(q_->TextureMap[1][4].Kind, PS_KIND_TEXTURE);
    // Retry mode 8 keeps a paired value in one register unless the record exports.
    cursors_.RetryMode = PS_RETRY_SINGLE_FORMAT;
    // Goes on from the mapping that the first call left in phase 1. Format 1 is asked for and the
    // record ends up with 0.
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 4, D3DSPR_TEXTURE, 2, 0, 1, 0, 0), 1u);
    PS_CARRY_RECORD* found = nullptr;
    ASSERT_EQ(FindCarryRecord(q_, 2, 4, D3DSPR_TEXTURE, 0, &found), 1u);
    EXPECT_EQ(found->Format, 0u);
}

struct BoundRow {
    const char* name;
    // Counts already in use before the call. The rows set them directly, which avoids making 31
    // real carries.
    uint8_t carries, slots;
    bool ok;
};

TEST_F(PixelAssignTest, TheThirtyThirdCarryOrSlotFailsTheAttempt) {
    // The last free index is 31 for both counts. The third row has only 5 records, so it fails on
    // the slot number alone.
    const std::vector<BoundRow> rows = {
        {"31 records", 31, 31, true}, {"32 records", 32, 32, false}, {"slot 32", 5, 32, false}};
    for (const BoundRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 5, PS_KIND_TEMP, 7, 0, 0);
        // Entry 1 is preset because the carry goes from phase 0 to phase 1 and is counted in the
        // phase that receives it.
        q_->CarryCount[1] = row.carries;
        q_->CarrySlot[1] = row.slots;
        EXPECT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 5, D3DSPR_TEMP, 1, 1, 3, 0, 0), row.ok ? 1u : 0u);
        EXPECT_EQ((q_->Flags16 & PS_F16_OVERFLOW) != 0, !row.ok);
        EXPECT_EQ(Count(0), row.ok ? 1u : 0u); // nothing is written for a record that could not be kept
        if (row.ok) {
            // The accepted row takes the last slot, number 31.
            EXPECT_EQ(GetPsField(phases_[0][0], PS_DST_SEL), PS_DSTSEL_FETCH + 31);
        }
    }
}

TEST_F(PixelAssignTest, SplitAndMergeWords) {
    // The partner r1 is written first. The second move overwrites r3, so in the other order the
    // blue and alpha channels would be gone before they were copied.
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 3), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov r1.rgba, r3.bbaa", "mov r3.rgba, r3.ggrr"}));
    EXPECT_EQ(phases_[0][0].Word1, 0xE4007813u);
    EXPECT_EQ(phases_[0][1].Word1, 0xE4005293u);
    EXPECT_EQ(phases_[0][0].Word2, 0x0045C802u);
    EXPECT_EQ(GetPsField(phases_[0][0], PS_DST_FORMAT), 1u);
    EXPECT_EQ(q_->Pairs[0][3].Flags & PS_PAIR_IN_USE, PS_PAIR_IN_USE);
    EXPECT_EQ(q_->Pairs[0][1].Flags & PS_PAIR_IN_USE, PS_PAIR_IN_USE);
    // Takes red and green from r3 and blue and alpha from r1, and leaves the whole value in r3.
    // The two moves follow those of the split, hence the indices 2 and 3.
    ASSERT_EQ(MergePairForOutput(c_.get(), q_, &cursors_, 0, 3), 1u);
    EXPECT_EQ(Phase(0)[2], "mov r3.rg, r3");
    EXPECT_EQ(Phase(0)[3], "mov r3.ba, r1");
    EXPECT_EQ(phases_[0][2].Word1, 0xE400F213u);
    EXPECT_EQ(GetPsField(phases_[0][3], PS_SRC0_FORMAT), 1u);
    // Split then merge gives the value back.
    psp::Machine m;
    // Four distinct values, so that any exchanged channel shows.
    m.Temp[3] = {0.25f, -0.5f, 0.75f, 2.0f};
    std::string error;
    ASSERT_TRUE(psp::RunPsProgram(phases_[0].data(), Count(0), &m, &error)) << error;
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(m.Temp[3][k], (psp::Vec4{0.25f, -0.5f, 0.75f, 2.0f}[k]));
    // Between the two, each register of the pair holds its channels twice.
    psp::Machine half;
    half.Temp[3] = {0.25f, -0.5f, 0.75f, 2.0f};
    // Runs the first two instructions only, which stops after the split. r1 then has 0.75 in blue
    // and 2.0 in alpha, and r3 has 0.25 in red and -0.5 in green: just the channels the merge
    // picks from each.
    ASSERT_TRUE(psp::RunPsProgram(phases_[0].data(), 2, &half, &error)) << error;
    EXPECT_EQ(half.Temp[1], (psp::Vec4{2.0f, 0.75f, 0.75f, 2.0f}));
    EXPECT_EQ(half.Temp[3], (psp::Vec4{0.25f, -0.5f, -0.5f, 0.25f}));
}

TEST_F(PixelAssignTest, HighRegistersSetTheirTempHighBit) {
    // Marks registers 1 to 19 as taken, so that the partner has to be register 20.
    for (uint32_t r = 1; r < 20; ++r)
        q_->NativeTemp[0][r].State = PS_USE_DEFINED;
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 19), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov r20.rgba, r19.bbaa", "mov r19.rgba, r19.ggrr"}));
    // Differs from the same word in the split of r3 by 0x00800000 alone.
    EXPECT_EQ(phases_[0][0].Word2, 0x00C5C802u);
}

TEST_F(PixelAssignTest, LastUsesFreeRegistersAndTheirPartners) {
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 3), 1u);
    // Marks r3 as held by a native value, so the change to free below must come from the release.
    q_->NativeTemp[0][3].State = PS_USE_NATIVE;
    SHADER_IR_RECORD x{};
    // The first word packs mask 0xF shifted left by 9, which is 0x1E00, with destination register
    // 5. The source in the second word is register 3.
    x.Instr = {0x1E05, PS_DEFAULT_WORD1 | (PS_SEL_TEMP + 3), PS_DEFAULT_WORD2, 0};
    x.Flags = PS_IR_LAST_USE_SRC0;
    // Source 0 names r3 only, yet r1 goes with it, because half of the value lives there. The link
    // between the two is cleared as well; a later owner of r3 would otherwise be treated as half
    // of a pair.
    ReleaseLastUses(q_, &x, 0);
    EXPECT_EQ(q_->NativeTemp[0][3].State, PS_USE_FREE);
    EXPECT_EQ(q_->NativeTemp[0][1].State, PS_USE_FREE);
    EXPECT_EQ(q_->Pairs[0][3].Flags & PS_PAIR_PAIRED, 0u);
    EXPECT_EQ(q_->Pairs[0][3].Partner, PS_NO_PARTNER);
    // Without the flag nothing is freed.
    q_->NativeTemp[0][5].State = PS_USE_NATIVE;
    x.Instr.Word1 = PS_DEFAULT_WORD1 | (PS_SEL_TEMP + 5);
    x.Flags = 0;
    ReleaseLastUses(q_, &x, 0);
    EXPECT_EQ(q_->NativeTemp[0][5].State, PS_USE_NATIVE);
    // Now the flag for the destination is set, and the release takes register 5 from the first
    // word.
    x.Flags = PS_IR_LAST_USE_DST;
    ReleaseLastUses(q_, &x, 0);
    EXPECT_EQ(q_->NativeTemp[0][5].State, PS_USE_FREE);
}

TEST_F(PixelAssignTest, TextureCoordinatesTakeTwoSlotsEach) {
    // Both coordinates are seeded in phase 0. The first takes slots 0 and 1 and the second slots 2
    // and 3, which leaves the slot count at 4; the records keep the upper slot of each, 1 and 3.
    ASSERT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 2, 0), 1u);
    ASSERT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 3, PS_DESC_SAMPLED_DIRECTLY), 1u);
    EXPECT_EQ(q_->CarrySlot[0], 4u);
    EXPECT_EQ(q_->Carry[0][0].Slot, 1u);
    EXPECT_EQ(q_->Carry[0][1].Slot, 3u);
    EXPECT_EQ(q_->Carry[0][0].Kind, PS_CARRY_FETCH);
    EXPECT_EQ(q_->Carry[0][0].Format, 2u);
    // A coordinate flagged as sampled directly becomes a value carry with format 0, and the other
    // one a fetch carry with format 2. They are counted separately below.
    EXPECT_EQ(q_->Carry[0][1].Kind, PS_CARRY_VALUE);
    EXPECT_EQ(q_->Carry[0][1].Format, 0u);
    EXPECT_EQ(cursors_.TextureReadMask[0], 1u << 2);
    EXPECT_EQ(cursors_.ValueCarries[0], 1u);
    EXPECT_EQ(q_->TextureMap[0][3].Location, 1u);
    // The slot numbers run out before the records do.
    q_->CarrySlot[0] = 31;
    // Two slots from 31 would pass the limit of 32, although only two records exist.
    EXPECT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 4, 0), 0u);
    EXPECT_NE(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

// ---- records

SHADER_IR_RECORD WriteTemp(uint32_t n, uint32_t cls, uint32_t mask = 0xF) {
    SHADER_IR_RECORD x{};
    // The write mask starts at bit 9, so the default of 0xF gives 0x1E00, the same word that Read
    // spells out.
    x.Instr = {mask << 9, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, 0};
    x.DstNumber = static_cast<uint16_t>(n);
    x.DstKind = PS_KIND_TEMP;
    x.DstClass = cls;
    return x;
}

// Builds a record that reads one register through source 0. The selector is left at its default,
// because choosing the native register is the task of the function under test.
SHADER_IR_RECORD Read(uint32_t kind, uint32_t n, uint32_t dstKind = PS_KIND_COLOR_OUT) {
    SHADER_IR_RECORD x{};
    x.Instr = {0x1E00, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, 0};
    x.Flags = PS_IR_SRC0;
    x.Src[0] = {static_cast<uint16_t>(n), static_cast<uint16_t>(kind)};
    x.SrcClass[0] = 3;
    x.DstKind = static_cast<uint16_t>(dstKind);
    x.DstClass = 3;
    return x;
}

// Adds short forms for assigning one record. They work on the shared state, so a test lists its
// calls in program order, and for one record the sources come before the destination.
class PixelAssignRecordTest : public PixelAssignTest {
protected:
    uint32_t Dst(SHADER_IR_RECORD& x, uint32_t p, uint32_t format = 0) {
        // The format goes in as a request and comes back as what the assignment settled on, which
        // is the value returned.
        uint32_t f = format, ne = 0, fix = 0;
        AssignDestinationRegister(c_.get(), &x, &cursors_, q_, p, &f, &ne, &fix, 0);
        return f;
    }
    uint32_t Src(SHADER_IR_RECORD& x, uint32_t p) {
        uint32_t ne = 0, sf = 0;
        AssignSourceRegisters(c_.get(), p, &x, q_, &ne, &sf, &cursors_);
        return sf;
    }
};

TEST_F(PixelAssignRecordTest, AReadInPhaseTwoCarriesTheValueOnceAndReusesIt) {
    SHADER_IR_RECORD w = WriteTemp(5, 0);
    Dst(w, 0);
    // The native register is chosen by the assignment, so the test reads it back and expects the
    // carry to start from that one.
    const uint32_t written = GetPsField(w.Instr, PS_DST_SEL);
    SHADER_IR_RECORD r1 = Read(PS_KIND_TEMP, 5, PS_KIND_TEMP);
    Src(r1, 2);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, r" + std::to_string(written)}));
    // Phase 1 holds two moves, the read from the slot and the write towards phase 2.
    ASSERT_EQ(Count(1), 2u);
    ASSERT_EQ(Count(2), 1u);
    const uint32_t sel = GetPsField(r1.Instr, PS_SRC0_SEL);
    EXPECT_EQ(GetPsField(phases_[2][0], PS_DST_SEL), sel - PS_SEL_TEMP); // the read lands where the record reads
    EXPECT_EQ(GetPsField(r1.Instr, PS_SRC_CHANNEL_COUNT[0]), 4u);
    SHADER_IR_RECORD r2 = Read(PS_KIND_TEMP, 5, PS_KIND_TEMP);
    // The second read finds the record of the first. The counts below must not grow, and both
    // reads must name the same register.
    Src(r2, 2);
    EXPECT_EQ(Count(0), 1u);
    EXPECT_EQ(Count(1), 2u);
    EXPECT_EQ(Count(2), 1u);
    EXPECT_EQ(GetPsField(r2.Instr, PS_SRC0_SEL), sel);
    EXPECT_EQ(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

TEST_F(PixelAssignRecordTest, APartialWriteCarriesTheOldValueFirst) {
    SHADER_IR_RECORD w = WriteTemp(2, 0);
    Dst(w, 0);
    SHADER_IR_RECORD partial = WriteTemp(2, 0, PS_MASK_R | PS_MASK_G);
    Dst(partial, 1);
    ASSERT_EQ(Count(0), 1u);
    ASSERT_EQ(Count(1), 1u);
    // The old value has to land in the register that the partial write goes to; otherwise blue and
    // alpha, which it does not write, would be lost.
    EXPECT_EQ(GetPsField(phases_[1][0], PS_DST_SEL), GetPsField(partial.Instr, PS_DST_SEL));
    EXPECT_EQ(GetPsField(partial.Instr, PS_WRITTEN_COUNT), 2u);
    // A full write needs no old value.
    SHADER_IR_RECORD full = WriteTemp(7, 0);
    Dst(full, 0);
    SHADER_IR_RECORD again = WriteTemp(7, 0);
    // Two phases lie between the writes of r7, but all four channels are replaced, so no move is
    // added.
    Dst(again, 2);
    EXPECT_EQ(Count(0), 1u);
    EXPECT_EQ(Count(2), 0u);
}

struct MergeRow {
    uint32_t target;
    bool merged;
};

TEST_F(PixelAssignRecordTest, APairIsMergedBeforeTheColourOutput) {
    const std::vector<MergeRow> rows = {{SURFACE_FORMAT_A8R8G8B8, true}, {0x2048, false}, {0x204A, false}};
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.target);
        SetUp();
        target_->Format = row.target;
        // r3 is first written in class 0 and then in class 1. The second write turns the single
        // register into a pair, which costs the two moves counted below.
        SHADER_IR_RECORD single = WriteTemp(3, 0);
        Dst(single, 0);
        SHADER_IR_RECORD pair = WriteTemp(3, 1);
        EXPECT_EQ(Dst(pair, 0), 1u);
        ASSERT_EQ(Count(0), 2u); // the split
        SHADER_IR_RECORD out = Read(PS_KIND_TEMP, 3);
        Src(out, 0);
        EXPECT_EQ(GetPsField(out.Instr, PS_SRC0_FORMAT), 1u);
        // Merging happens when the destination turns out to be the colour output. It adds two
        // moves and changes the source format already set by Src from 1 back to 0, so Src has to
        // run first.
        Dst(out, 0);
        EXPECT_EQ(Count(0), row.merged ? 4u : 2u);
        EXPECT_EQ(GetPsField(out.Instr, PS_SRC0_FORMAT), row.merged ? 0u : 1u);
        EXPECT_EQ(GetPsField(out.Instr, PS_DST_SEL), 0u);
        EXPECT_EQ(q_->ColorOutputMask, 0xFu);
    }
}

TEST_F(PixelAssignRecordTest, RetryModeEightKeepsValuesInOneRegister) {
    for (uint32_t keep : {0u, 1u}) {
        SCOPED_TRACE(keep);
        SetUp();
        cursors_.RetryMode = PS_RETRY_SINGLE_FORMAT;
        SHADER_IR_RECORD x = WriteTemp(4, 1);
        // Flag 0x400 on a record exempts it from the retry mode: class 1 stays 1 with it and drops
        // to 0 without it.
        x.Flags = keep != 0 ? 0x400u : 0u;
        EXPECT_EQ(Dst(x, 0), keep != 0 ? 1u : 0u);
        EXPECT_EQ(GetPsField(x.Instr, PS_DST_FORMAT), keep != 0 ? 1u : 0u);
        // Class 2 is not affected by the mode.
        SHADER_IR_RECORD fixed = WriteTemp(6, 2);
        EXPECT_EQ(Dst(fixed, 0), 2u);
    }
}

struct FetchRow {
    uint32_t components;
    uint32_t mask;
};

TEST_F(PixelAssignRecordTest, AFetchWritesTheChannelsOfItsCoordinate) {
    const std::vector<FetchRow> rows = {{1, 0x6}, {2, 0x6}, {3, 0x7}, {4, 0xF}};
    for (const FetchRow& row : rows) {
        SCOPED_TRACE(row.components);
        SetUp();
        cursors_.Variant = v_.get();
        // The component count minus one is stored from bit 3 upwards. For three components that is
        // 2 << 3 = 0x10, and bit 7 makes it 0x90.
        v_->Descriptor[9] = static_cast<uint16_t>((row.components - 1) << 3 | 1u << 7);
        SHADER_IR_RECORD x{};
        // Starts with all four channels in the mask, so the narrower masks of the table must come
        // from the coordinate's descriptor.
        x.Instr = {PS_DSTSEL_FETCH | 0xF << 9, PS_DEFAULT_WORD1 | (PS_SEL_TEMP + 1), PS_DEFAULT_WORD2, 0};
        x.DstNumber = 9;
        x.DstKind = PS_KIND_FETCH_SLOT;
        x.DstClass = 3;
        // fix starts at 7 so that the 0 expected below proves that the call has set it.
        uint32_t f = 2, ne = 0, fix = 7;
        AssignDestinationRegister(c_.get(), &x, &cursors_, q_, 0, &f, &ne, &fix, 0);
        EXPECT_EQ(GetPsField(x.Instr, PS_WRITE_MASK), row.mask);
        EXPECT_EQ(GetPsField(x.Instr, PS_DST_SEL), PS_DSTSEL_FETCH | 1u);
        EXPECT_EQ(cursors_.TextureReadMask[1], 1u << 1);
        EXPECT_EQ(cursors_.Fetches[0], 1u);
        EXPECT_EQ(fix, 0u);
        PS_CARRY_RECORD* carry = nullptr;
        // The fetch slot is written in phase 0, but its record and its mapping belong to phase 1,
        // where the value can first be read.
        ASSERT_EQ(FindCarryRecord(q_, 1, 9, D3DSPR_TEXTURE, 0, &carry), 1u);
        EXPECT_EQ(carry->Kind, PS_CARRY_FETCH);
        EXPECT_EQ(q_->TextureMap[1][9].Valid, 1u);
    }
}

TEST_F(PixelAssignRecordTest, ConstantsTakeTheirSlotsAndFormats) {
    // Marks c5 as used before the layout is computed, so that the reset assigns it a slot.
    q_->ConstMap[5] |= PS_CONST_USED;
    c_->currentPixelShader = 1;
    // Lays out the constants of the current shader, which is why handle 1 is selected first. The
    // reads below depend on its result.
    ResetPixelProgramConstants(hal_.get());
    SHADER_IR_RECORD x = Read(PS_KIND_CONSTANT, 5, PS_KIND_TEMP);
    EXPECT_EQ(Src(x, 0), 0u);
    EXPECT_EQ(GetPsField(x.Instr, PS_SRC0_SEL), PS_SEL_CONSTANT + 2);
    SHADER_IR_RECORD d = Read(PS_KIND_DRIVER_CONSTANT, PS_DRIVER_CONST_REGISTER + 1, PS_KIND_TEMP);
    Src(d, 0);
    EXPECT_EQ(GetPsField(d.Instr, PS_SRC0_SEL), PS_SEL_CONSTANT + 1);
    EXPECT_EQ(GetPsField(d.Instr, PS_SRC0_FORMAT), PS_CONST_FORMAT_FIXED);
    // A driver constant past the 64 slots fails the attempt.
    q_->ConstLayout.HalfSlotCount = 128;
    SHADER_IR_RECORD late = Read(PS_KIND_DRIVER_CONSTANT, PS_DRIVER_CONST_REGISTER + 30, PS_KIND_TEMP);
    Src(late, 0);
    EXPECT_NE(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

TEST_F(PixelAssignRecordTest, InputsAreCountedPerPhase) {
    SHADER_IR_RECORD x = Read(PS_KIND_INPUT, 1, PS_KIND_TEMP);
    // Replaces the low seven bits, the source selector, with the input base and keeps the rest of
    // the word.
    x.Instr.Word1 = (x.Instr.Word1 & ~0x7Fu) | PS_SEL_INPUT;
    Src(x, 3);
    EXPECT_EQ(GetPsField(x.Instr, PS_SRC0_SEL), PS_SEL_INPUT + 1);
    // One word per input, with one bit per phase: input 1 was read in phase 3.
    EXPECT_EQ(cursors_.InputPhases[1], 1u << 3);
}

TEST_F(PixelAssignRecordTest, DepthOutputTakesATemporaryOfItsOwn) {
    cursors_.Variant = v_.get();
    SHADER_IR_RECORD x = Read(PS_KIND_TEMP, 0, PS_KIND_DEPTH_OUT);
    x.Instr.Word0 = 0x7FFFFFC0u | PS_DSTSEL_DEPTH; // every other bit set
    // The source format has to reach the variant, where it is expected as DepthFormat.
    SetPsField(x.Instr, PS_SRC0_FORMAT, 1);
    uint32_t f = 0, ne = 0, fix = 0;
    AssignDestinationRegister(c_.get(), &x, &cursors_, q_, 1, &f, &ne, &fix, 0);
    EXPECT_EQ(v_->WritesDepth, 1u);
    EXPECT_EQ(v_->DepthPhase, 1u);
    EXPECT_EQ(v_->DepthFormat, 1u);
    // Depth goes into a temporary chosen here and recorded in the variant, so the selector no
    // longer names the depth output. The full mask is narrowed to blue, the one channel that
    // carries the depth.
    EXPECT_EQ(GetPsField(x.Instr, PS_DST_SEL), v_->DepthRegister);
    EXPECT_EQ(GetPsField(x.Instr, PS_WRITE_MASK), PS_MASK_B);
    EXPECT_EQ(GetPsField(x.Instr, PS_EXPORT), 1u);
    EXPECT_EQ(GetPsField(x.Instr, PS_PASS_THROUGH), 1u); // kept
    EXPECT_EQ(GetPsField(x.Instr, PS_FORMAT_FIXUP), 1u); // kept
    EXPECT_EQ(cursors_.DepthPhaseMask, 1u << 1);
}

} // namespace
} // namespace orx_test
