// The link's carries between phases, register pairs and last uses: the moves read back as text, the pair moves
// run in program mode, and the bounds of the carry lists.
#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

class PixelAssignTest : public PixelLinkTest {
protected:
    void SetUp() override {
        PixelLinkTest::SetUp();
        q_ = app_.get();
        q_->NativeCount = PS_MAX_NATIVE_TEMPS;
        q_->Linking = 1;
        for (uint32_t p = 0; p < PS_PHASES; ++p) {
            cursors_.Cursor[p] = phases_[p].data();
            cursors_.End[p] = phases_[p].data() + phases_[p].size();
        }
    }
    std::vector<std::string> Phase(uint32_t p) {
        std::vector<std::string> out;
        for (const NATIVE_PS_INSTR* in = phases_[p].data(); in < cursors_.Cursor[p]; ++in)
            out.push_back(PsText(*in));
        return out;
    }
    uint32_t Count(uint32_t p) { return static_cast<uint32_t>(cursors_.Cursor[p] - phases_[p].data()); }

    PS_COMPILE_STATE* q_ = nullptr;
    PS_LINK_CURSORS cursors_{};
    std::array<std::array<NATIVE_PS_INSTR, 16>, PS_PHASES> phases_{};
};

// A temporary written in phase 0 and first read in phase 2: one carry write per boundary, a read in each later
// phase, and the record found again for a second read.
TEST_F(PixelAssignTest, ATemporaryIsCarriedOnceAcrossEachBoundary) {
    MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 5, PS_KIND_TEMP, 7, 0, 0);
    q_->NativeTemp[0][7].State = PS_USE_DEFINED;
    q_->LastWritePhase[5] = 0;
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 5, D3DSPR_TEMP, 2, 1, 3, 0, 0), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, r7"}));
    EXPECT_EQ(Phase(1), (std::vector<std::string>{"mov r1.rgba, t0", "mov fetch0.rgba_pass, r1"}));
    EXPECT_EQ(Phase(2), (std::vector<std::string>{"mov r1.rgba, t0"}));
    EXPECT_EQ(cursors_.Fetches[0], 1u);
    EXPECT_EQ(cursors_.Fetches[1], 1u);
    PS_CARRY_RECORD* found = nullptr;
    ASSERT_EQ(FindCarryRecord(q_, 2, 5, D3DSPR_TEMP, 1, &found), 1u);
    EXPECT_EQ(found->Kind, PS_CARRY_VALUE);
    EXPECT_EQ(FindCarryRecord(q_, 2, 5, D3DSPR_TEMP, 0, nullptr), 0u);
    // Phase 2 maps r5 to the register the read wrote.
    uint32_t kind = 9, location = 99, cls = 9;
    ASSERT_EQ(LookupShaderRegister(q_, D3DSPR_TEMP, 5, &kind, &location, &cls, 2), 1u);
    EXPECT_EQ(location, 1u);
    EXPECT_EQ(cls, 0u);
    EXPECT_EQ(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

TEST_F(PixelAssignTest, APartialWriteCarriesTheOldValueFirst) {
    MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 2, PS_KIND_TEMP, 4, 2, 0);
    q_->LastWritePhase[2] = 1; // the normal mode would start too late
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 2, D3DSPR_TEMP, 1, 1, 3, 1, 0), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, r4"}));
    EXPECT_EQ(Phase(1), (std::vector<std::string>{"mov r1.rgba, t0"}));
    EXPECT_EQ(GetPsField(phases_[1][0], PS_DST_FORMAT), 2u);
}

TEST_F(PixelAssignTest, ATextureRegisterIsCarriedFromItsFetchSlot) {
    MapShaderRegister(c_.get(), q_, D3DSPR_TEXTURE, 4, PS_KIND_TEXTURE, 2, 2, 0);
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 4, D3DSPR_TEXTURE, 1, 0, 3, 0, 0), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov fetch0.rgba_pass, t2"}));
    EXPECT_EQ(Count(1), 0u);
    EXPECT_EQ(q_->TextureMap[1][4].Valid, 1u);
    EXPECT_EQ(q_->TextureMap[1][4].Kind, PS_KIND_TEXTURE);
    // Retry mode 8 keeps a paired value in one register unless the record exports.
    cursors_.RetryMode = PS_RETRY_SINGLE_FORMAT;
    ASSERT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 4, D3DSPR_TEXTURE, 2, 0, 1, 0, 0), 1u);
    PS_CARRY_RECORD* found = nullptr;
    ASSERT_EQ(FindCarryRecord(q_, 2, 4, D3DSPR_TEXTURE, 0, &found), 1u);
    EXPECT_EQ(found->Format, 0u);
}

struct BoundRow {
    const char* name;
    uint8_t carries, slots;
    bool ok;
};

TEST_F(PixelAssignTest, TheThirtyThirdCarryOrSlotFailsTheAttempt) {
    const std::vector<BoundRow> rows = {
        {"31 records", 31, 31, true}, {"32 records", 32, 32, false}, {"slot 32", 5, 32, false}};
    for (const BoundRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        MapShaderRegister(c_.get(), q_, D3DSPR_TEMP, 5, PS_KIND_TEMP, 7, 0, 0);
        q_->CarryCount[1] = row.carries;
        q_->CarrySlot[1] = row.slots;
        EXPECT_EQ(CarryRegisterAcrossPhases(c_.get(), q_, &cursors_, 5, D3DSPR_TEMP, 1, 1, 3, 0, 0), row.ok ? 1u : 0u);
        EXPECT_EQ((q_->Flags16 & PS_F16_OVERFLOW) != 0, !row.ok);
        EXPECT_EQ(Count(0), row.ok ? 1u : 0u); // nothing is written for a record that could not be kept
        if (row.ok) {
            EXPECT_EQ(GetPsField(phases_[0][0], PS_DST_SEL), PS_DSTSEL_FETCH + 31);
        }
    }
}

TEST_F(PixelAssignTest, SplitAndMergeWords) {
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 3), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov r1.rgba, r3.bbaa", "mov r3.rgba, r3.ggrr"}));
    EXPECT_EQ(phases_[0][0].Word1, 0xE4007813u);
    EXPECT_EQ(phases_[0][1].Word1, 0xE4005293u);
    EXPECT_EQ(phases_[0][0].Word2, 0x0045C802u);
    EXPECT_EQ(GetPsField(phases_[0][0], PS_DST_FORMAT), 1u);
    EXPECT_EQ(q_->Pairs[0][3].Flags & PS_PAIR_IN_USE, PS_PAIR_IN_USE);
    EXPECT_EQ(q_->Pairs[0][1].Flags & PS_PAIR_IN_USE, PS_PAIR_IN_USE);
    ASSERT_EQ(MergePairForOutput(c_.get(), q_, &cursors_, 0, 3), 1u);
    EXPECT_EQ(Phase(0)[2], "mov r3.rg, r3");
    EXPECT_EQ(Phase(0)[3], "mov r3.ba, r1");
    EXPECT_EQ(phases_[0][2].Word1, 0xE400F213u);
    EXPECT_EQ(GetPsField(phases_[0][3], PS_SRC0_FORMAT), 1u);
    // Split then merge gives the value back.
    psp::Machine m;
    m.Temp[3] = {0.25f, -0.5f, 0.75f, 2.0f};
    std::string error;
    ASSERT_TRUE(psp::RunPsProgram(phases_[0].data(), Count(0), &m, &error)) << error;
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(m.Temp[3][k], (psp::Vec4{0.25f, -0.5f, 0.75f, 2.0f}[k]));
    // Between the two, each register of the pair holds its channels twice.
    psp::Machine half;
    half.Temp[3] = {0.25f, -0.5f, 0.75f, 2.0f};
    ASSERT_TRUE(psp::RunPsProgram(phases_[0].data(), 2, &half, &error)) << error;
    EXPECT_EQ(half.Temp[1], (psp::Vec4{2.0f, 0.75f, 0.75f, 2.0f}));
    EXPECT_EQ(half.Temp[3], (psp::Vec4{0.25f, -0.5f, -0.5f, 0.25f}));
}

TEST_F(PixelAssignTest, HighRegistersSetTheirTempHighBit) {
    for (uint32_t r = 1; r < 20; ++r)
        q_->NativeTemp[0][r].State = PS_USE_DEFINED;
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 19), 1u);
    EXPECT_EQ(Phase(0), (std::vector<std::string>{"mov r20.rgba, r19.bbaa", "mov r19.rgba, r19.ggrr"}));
    EXPECT_EQ(phases_[0][0].Word2, 0x00C5C802u);
}

TEST_F(PixelAssignTest, LastUsesFreeRegistersAndTheirPartners) {
    ASSERT_EQ(SplitRegisterToPair(c_.get(), q_, &cursors_, 0, 3), 1u);
    q_->NativeTemp[0][3].State = PS_USE_NATIVE;
    SHADER_IR_RECORD x{};
    x.Instr = {0x1E05, PS_DEFAULT_WORD1 | (PS_SEL_TEMP + 3), PS_DEFAULT_WORD2, 0};
    x.Flags = PS_IR_LAST_USE_SRC0;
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
    x.Flags = PS_IR_LAST_USE_DST;
    ReleaseLastUses(q_, &x, 0);
    EXPECT_EQ(q_->NativeTemp[0][5].State, PS_USE_FREE);
}

TEST_F(PixelAssignTest, TextureCoordinatesTakeTwoSlotsEach) {
    ASSERT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 2, 0), 1u);
    ASSERT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 3, PS_DESC_SAMPLED_DIRECTLY), 1u);
    EXPECT_EQ(q_->CarrySlot[0], 4u);
    EXPECT_EQ(q_->Carry[0][0].Slot, 1u);
    EXPECT_EQ(q_->Carry[0][1].Slot, 3u);
    EXPECT_EQ(q_->Carry[0][0].Kind, PS_CARRY_FETCH);
    EXPECT_EQ(q_->Carry[0][0].Format, 2u);
    EXPECT_EQ(q_->Carry[0][1].Kind, PS_CARRY_VALUE);
    EXPECT_EQ(q_->Carry[0][1].Format, 0u);
    EXPECT_EQ(cursors_.TextureReadMask[0], 1u << 2);
    EXPECT_EQ(cursors_.ValueCarries[0], 1u);
    EXPECT_EQ(q_->TextureMap[0][3].Location, 1u);
    // The slot numbers run out before the records do.
    q_->CarrySlot[0] = 31;
    EXPECT_EQ(SeedTextureCoordinateCarries(c_.get(), q_, &cursors_, 4, 0), 0u);
    EXPECT_NE(q_->Flags16 & PS_F16_OVERFLOW, 0u);
}

} // namespace
} // namespace orx_test
