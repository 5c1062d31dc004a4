// Depth output of a pixel program: the split of a computing oDepth write, the carry of the depth value to
// the last phase, and the in-program depth test of every D3DRS_ZFUNC run against stored depths.
#include <cstring>

#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

class DepthTest : public PixelLinkTest {
protected:
    void SetUp() override {
        PixelLinkTest::SetUp();
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            v_->PhaseBuffer[p] = phases_[p].data();
        v_->WritesDepth = 1;
        v_->DepthPhase = 0;
        v_->DepthRegister = 2;
    }

    // Appends the depth test after one copied final instruction; the instructions appended.
    std::vector<NATIVE_PS_INSTR> Append() {
        NATIVE_PS_INSTR* cursor = epilogue_.data() + 1;
        AppendDepthTestEmulation(c_.get(), v_.get(), &cursor);
        return {epilogue_.data() + 1, cursor};
    }

    // Runs the appended test with the program's depth d and the stored depth; c23 = (0, 1, 1, 1) makes the
    // scaled depth d (d.B x c23.w) and the stored depth input 4's G: the two-component dot form pairs the R and G
    // slots crosswise, so B of the result is input4.B x c23.x + input4.G x c23.y.
    psp::Machine Run(const std::vector<NATIVE_PS_INSTR>& code, float d, float stored) {
        psp::Machine m;
        // The slot the scaling reads c23 from.
        const uint32_t slot = code.empty() ? 0 : GetPsField(code[0], PS_SRC1_SEL) & (PS_CONST_SLOTS - 1);
        const float c23[4] = {0.0f, 1.0f, 1.0f, 1.0f};
        EncodePixelConstant(c_.get(), PS_CONST_FORMAT_FLOAT_ZYXW, c23, image_.data() + 16 * slot, 0);
        m.ConstImage = image_.data();
        m.ConstImageBytes = static_cast<uint32_t>(image_.size());
        m.Temp[v_->DepthRegister] = {d, d, d, d};
        m.Input[4] = {0.0f, stored, 0.0f, 0.0f};
        std::string error;
        EXPECT_TRUE(psp::RunPsProgram(code.data(), static_cast<uint32_t>(code.size()), &m, &error)) << error;
        return m;
    }

    std::array<std::array<NATIVE_PS_INSTR, PS_PHASE_BUFFER_INSTRS>, PS_PHASES> phases_{};
    std::array<uint8_t, 64 * 16> image_{};
};

bool Passes(uint32_t zfunc, float d, float stored) {
    switch (zfunc) {
        case 1:
            return false;
        case 2:
            return d < stored;
        case 3:
            return d == stored;
        case 4:
            return d <= stored;
        case 5:
            return d > stored;
        case 6:
            return d != stored;
        case 7:
            return d >= stored;
        default:
            return true;
    }
}

// Every compare function against a stored depth below, equal to and above the program's: the exported
// value's sign is the Direct3D comparison, the depth output receives the depth where it passes.
TEST_F(DepthTest, EveryCompareFunctionMatchesDirect3D) {
    c_->renderStates[D3DRS_ZWRITEENABLE] = 1;
    for (uint32_t zfunc = 1; zfunc <= 8; ++zfunc) {
        for (const float stored : {0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(testing::Message() << "ZFUNC " << zfunc << " stored " << stored);
            c_->renderStates[D3DRS_ZFUNC] = zfunc;
            const std::vector<NATIVE_PS_INSTR> code = Append();
            ASSERT_FALSE(code.empty());
            const psp::Machine m = Run(code, 0.5f, stored);
            if (zfunc == 8) {
                EXPECT_EQ(m.Exports, 0u);
                EXPECT_FALSE(m.Discarded);
                EXPECT_FLOAT_EQ(m.Depth, 0.5f);
                continue;
            }
            EXPECT_EQ(m.Exports, 1u);
            EXPECT_EQ(m.Discarded, !Passes(zfunc, 0.5f, stored));
            if (!m.Discarded) {
                EXPECT_FLOAT_EQ(m.Depth, 0.5f);
            }
            EXPECT_EQ(GetPsField(code.back(), PS_DST_SEL), PS_DSTSEL_DEPTH);
        }
    }
}

TEST_F(DepthTest, NeverIsOneExportedMinusOneAndAlwaysExportsNothing) {
    c_->renderStates[D3DRS_ZFUNC] = 1;
    std::vector<NATIVE_PS_INSTR> code = Append();
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(GetPsField(code[0], PS_OPCODE), NPS_MOV);
    EXPECT_EQ(GetPsField(code[0], PS_EXPORT), 1u);
    psp::Machine m = Run(code, 0.5f, 0.5f);
    EXPECT_TRUE(m.Discarded);
    EXPECT_FLOAT_EQ(m.Temp[3][0], -1.0f); // t1 = d + 1 without z writes

    c_->renderStates[D3DRS_ZFUNC] = 8;
    c_->renderStates[D3DRS_ZWRITEENABLE] = 1;
    code = Append();
    ASSERT_EQ(code.size(), 2u); // the scaling and the move
    for (const NATIVE_PS_INSTR& in : code)
        EXPECT_EQ(GetPsField(in, PS_EXPORT), 0u);
    EXPECT_EQ(GetPsField(code[1], PS_DST_SEL), PS_DSTSEL_DEPTH);

    // A compare value outside 1 to 8 appends the scaling and the stored depth only.
    c_->renderStates[D3DRS_ZFUNC] = 0;
    EXPECT_EQ(Append().size(), 2u);
}

// The scratch temporaries lie above a low depth register and below a high one; the writers of the depth
// register in the phases lose their Export.
TEST_F(DepthTest, ScratchTemporariesAndExportCleared) {
    c_->renderStates[D3DRS_ZFUNC] = 2;
    for (const uint32_t d : {2u, 6u}) {
        v_->DepthRegister = static_cast<uint8_t>(d);
        NATIVE_PS_INSTR writer{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SetPsField(writer, PS_DST_SEL, d);
        SetPsField(writer, PS_WRITE_MASK, 0xF);
        SetPsField(writer, PS_EXPORT, 1);
        phases_[0][0] = writer;
        phases_[1][1] = writer;
        v_->PhaseCount[0] = 1;
        v_->PhaseCount[1] = 1; // stored minus one: two instructions
        v_->LastInstr = &phases_[1][1];
        const std::vector<NATIVE_PS_INSTR> code = Append();
        ASSERT_EQ(code.size(), 4u);
        const uint32_t t1 = d < 4 ? d + 1 : d - 1, t2 = d < 4 ? d + 2 : d - 2, t3 = d < 4 ? d + 3 : d - 3;
        EXPECT_EQ(GetPsField(code[0], PS_DST_SEL), t1);
        EXPECT_EQ(GetPsField(code[1], PS_DST_SEL), t2);
        EXPECT_EQ(GetPsField(code[2], PS_DST_SEL), t3);
        EXPECT_EQ(GetPsField(code[0], PS_OPCODE), NPS_MUL);
        EXPECT_EQ(GetPsField(code[1], PS_OPCODE), NPS_DP2ADD);
        EXPECT_EQ(GetPsField(phases_[0][0], PS_EXPORT), 0u);
        EXPECT_EQ(GetPsField(phases_[1][1], PS_EXPORT), 0u);
        // Numerically: a depth of 0.25 against 0.5 passes LESS.
        EXPECT_FALSE(Run(code, 0.25f, 0.5f).Discarded);
        EXPECT_TRUE(Run(code, 0.75f, 0.5f).Discarded);
    }
}

TEST_F(DepthTest, NothingWrittenPastTheEpilogue) {
    c_->renderStates[D3DRS_ZFUNC] = 3; // five instructions
    NATIVE_PS_INSTR* cursor = epilogue_.data() + PS_EPILOGUE_INSTRS - 3;
    NATIVE_PS_INSTR* const before = cursor;
    AppendDepthTestEmulation(c_.get(), v_.get(), &cursor);
    EXPECT_EQ(cursor, before);
    cursor = epilogue_.data() + PS_EPILOGUE_INSTRS - 5;
    AppendDepthTestEmulation(c_.get(), v_.get(), &cursor);
    EXPECT_EQ(cursor, epilogue_.data() + PS_EPILOGUE_INSTRS);
}

SHADER_IR_RECORD DepthRecord(uint32_t opcode, uint16_t srcKind) {
    SHADER_IR_RECORD r{};
    r.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(r.Instr, PS_OPCODE, opcode);
    SetPsField(r.Instr, PS_WRITE_MASK, 0xF);
    r.DstKind = PS_KIND_DEPTH_OUT;
    r.Flags = PS_IR_DST | PS_IR_SRC0 | PS_IR_WRITES_OUTPUT | 1; // phase 1
    r.Src[0] = {1, srcKind};
    r.Src[1] = {2, PS_KIND_CONSTANT};
    return r;
}

TEST_F(DepthTest, MovFromTemporaryIsKeptAndMulIsSplit) {
    app_->NativeCount = 8;
    std::array<SHADER_IR_RECORD, 4> out{};
    SHADER_IR_RECORD* cursor = out.data();
    uint32_t count = 5;
    SHADER_IR_RECORD mov = DepthRecord(NPS_MOV, PS_KIND_TEMP);
    EXPECT_EQ(SplitDepthOutputWrite(c_.get(), app_.get(), &mov, &cursor, out.data() + out.size(), &count), 0u);
    EXPECT_EQ(cursor, out.data());
    EXPECT_EQ(count, 5u);

    SHADER_IR_RECORD mul = DepthRecord(NPS_MUL, PS_KIND_TEMP);
    ASSERT_EQ(SplitDepthOutputWrite(c_.get(), app_.get(), &mul, &cursor, out.data() + out.size(), &count), 1u);
    EXPECT_EQ(cursor, out.data() + 2);
    EXPECT_EQ(count, 6u);
    const uint32_t b = out[0].DstNumber;
    EXPECT_EQ(out[0].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(GetPsField(out[0].Instr, PS_WRITE_MASK), PS_MASK_R);
    EXPECT_EQ(GetPsField(out[0].Instr, PS_OPCODE), NPS_MUL);
    EXPECT_EQ(out[0].Flags & PS_IR_WRITES_OUTPUT, 0u);
    EXPECT_EQ(out[0].Src[1].Number, 2u);
    EXPECT_EQ(out[1].DstKind, PS_KIND_DEPTH_OUT);
    EXPECT_EQ(GetPsField(out[1].Instr, PS_OPCODE), NPS_MOV);
    EXPECT_EQ(GetPsField(out[1].Instr, PS_WRITE_MASK), 0xFu);
    EXPECT_EQ(GetPsField(out[1].Instr, PS_SRC0_SWIZZLE), 0xAAu); // b.xxxx
    EXPECT_EQ(out[1].Src[0].Number, b);
    EXPECT_EQ(out[1].Src[0].Kind, PS_KIND_TEMP);
    EXPECT_NE(out[1].Flags & (1u << 17), 0u);
    EXPECT_EQ(out[1].Flags & PS_IR_PHASE_MASK, 1u);

    // No room for the two records: nothing is written.
    cursor = out.data() + 3;
    SHADER_IR_RECORD mad = DepthRecord(NPS_MAD, PS_KIND_INPUT);
    EXPECT_EQ(SplitDepthOutputWrite(c_.get(), app_.get(), &mad, &cursor, out.data() + out.size(), &count), 0u);
    EXPECT_EQ(cursor, out.data() + 3);
}

// A depth value of phase 0 in a program of three phases: one pass-through fetch and one move per boundary;
// run phase after phase, the last phase holds the value.
TEST_F(DepthTest, DepthOfPhaseZeroIsCarriedToTheThirdPhase) {
    PS_LINK_CURSORS cursors{};
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        cursors.Cursor[p] = phases_[p].data();
        cursors.End[p] = phases_[p].data() + PS_PHASE_BUFFER_INSTRS;
    }
    cursors.Variant = v_.get();
    v_->DepthRegister = 5;
    // Phase 0 computes the depth, phases 1 and 2 have one instruction each.
    NATIVE_PS_INSTR compute{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(compute, PS_DST_SEL, 5);
    SetPsField(compute, PS_WRITE_MASK, 0xF);
    SetPsField(compute, PS_SRC0_SEL, PS_SEL_HALF);
    SetPsField(compute, PS_OPCODE, NPS_MOV);
    NATIVE_PS_INSTR other = compute;
    SetPsField(other, PS_DST_SEL, 7);
    SetPsField(other, PS_SRC0_SEL, PS_SEL_ONE);
    *cursors.Cursor[0]++ = compute;
    *cursors.Cursor[1]++ = other;
    *cursors.Cursor[2]++ = other;
    cursors.Instructions[0] = cursors.Instructions[1] = cursors.Instructions[2] = 1;
    cursors.Fetches[0] = 2; // two fetches already in phase 0
    ASSERT_EQ(CarryDepthAcrossPhases(hal_.get(), &cursors, app_.get()), 1u);
    EXPECT_EQ(cursors.Instructions[0], 2u);
    EXPECT_EQ(cursors.Instructions[1], 3u);
    EXPECT_EQ(cursors.Instructions[2], 2u);
    EXPECT_EQ(v_->DepthPhase, 2u);
    EXPECT_EQ(GetPsField(phases_[0][1], PS_PASS_THROUGH), 1u);
    EXPECT_EQ(GetPsField(phases_[0][1], PS_DST_SEL), PS_DSTSEL_FETCH | 2u);
    EXPECT_EQ(GetPsField(phases_[1][1], PS_EXPORT), 1u);

    // Phase after phase: a pass-through fetch carries its source into the next phase's texture result.
    psp::Machine m;
    for (uint32_t p = 0; p < 3; ++p) {
        psp::Machine next = m;
        for (uint32_t i = 0; i < cursors.Instructions[p]; ++i) {
            const NATIVE_PS_INSTR& in = phases_[p][i];
            if (GetPsField(in, PS_PASS_THROUGH) != 0) {
                const uint32_t reg = (GetPsField(in, PS_SRC0_SEL) & 15) | GetPsField(in, PS_SRC0_TEMP_HIGH) << 4;
                next.Texture[GetPsField(in, PS_DST_SEL) - PS_DSTSEL_FETCH] = m.Temp[reg];
                continue;
            }
            std::string error;
            ASSERT_TRUE(psp::RunPsProgram(&in, 1, &m, &error)) << error;
        }
        // Temporaries do not live across phases; texture results are the fetches of the phase before.
        if (p == 2)
            break;
        psp::Machine fresh;
        std::memcpy(fresh.Texture, next.Texture, sizeof fresh.Texture);
        m = fresh;
    }
    EXPECT_FLOAT_EQ(m.Temp[5][0], 0.5f);
}

} // namespace
} // namespace orx_test
