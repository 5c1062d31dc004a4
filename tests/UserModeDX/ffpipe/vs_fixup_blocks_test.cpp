// The output blocks of the vertex program fix-up, read back word by word and run on sample vertices.
#include <cmath>
#include <cstring>

#include "tests/UserModeDX/ffpipe/vs_fixup_fixture.h"

namespace orx_test {
namespace {

using Strings = std::vector<std::string>;
using interp::Vec4;

// Marks a record that supplies w and xyz of the position in one write, so the same record can be
// given to the w block first and to the position block after it.
constexpr uint32_t kPositionFlags = VSR_POSITION_W | VSR_POSITION_XYZ | VSR_ANY_OUTPUT;

// Tests here lay out a program by hand: records standing for the shader's own code, then the
// blocks under test. A block takes the index where it starts and sets n to the number of records
// it wrote; n is not accumulated, so a test passes the next start index itself.
class VsBlockTest : public VsFixupTest {
public:
    // Runs the program with v0 = the sample position and returns the output registers.
    interp::Outputs RunWith(const Vec4& position, uint32_t count) {
        // Overwrites v0 only, so other inputs and constants a test has set stay in force. The
        // count has to cover the hand-written records as well as the emitted ones.
        in.V[0] = position;
        return Run(count);
    }
    // The viewport mapping the position blocks implement: x / w * k0 + k1.
    Vec4 Screen(const Vec4& p) const {
        // For the first sample (2, -1, 0.5, 4): x = 0.5 * 100 + 320 = 370, y = -0.25 * -50 + 240 =
        // 252.5, z = 0.125 * 0.5 + 0.25 = 0.3125. Component 3 stays 0 and is not compared by
        // ExpectXyz.
        Vec4 out{};
        for (int k = 0; k < 3; ++k)
            out[k] = p[k] / p[3] * in.K[0][k] + in.K[1][k];
        return out;
    }
    // The tolerance grows with the expected value, about 0.37 for a screen x of 370, because
    // positions are in the hundreds while depth is near 1. w is left out.
    static void ExpectXyz(const Vec4& got, const Vec4& want) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-3f * (1.0f + std::fabs(want[k]))) << "component " << k;
    }
    // Makes the next slot allocation start at r2 again, which the register numbers in the expected
    // listings depend on. Render states, patch words and program records are left alone, so a test
    // that changes them between rows must set them again itself.
    void ResetSlots() {
        std::memset(s->Fixup.SlotAllocated, 0, sizeof s->Fixup.SlotAllocated);
        s->Fixup.TempCount = 2;
        s->Fixup.Failed = 0;
    }
};

// The w values are positive and give reciprocals 0.25, 2 and 1, which the default lower bound of
// -2 never touches. That is why Screen can be a plain division.
const Vec4 kSamples[] = {{2.0f, -1.0f, 0.5f, 4.0f}, {-3.0f, 6.0f, 1.0f, 0.5f}, {0.25f, 0.125f, -2.0f, 1.0f}};

// ---------------------------------------------------------------- position w and position
TEST_F(VsBlockTest, ShaderMovingATemporaryToPositionWordForWord) {
    s->WrittenOutputs = VSW_POSITION;
    // Stands for the shader's own code, which leaves the position in r1. The blocks start behind
    // it, at record 1.
    w->program[0] = Record(NVS_MOV, R(1), V(0));
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 1, &n);
    ASSERT_EQ(n, 3u);
    // The position block rewrites the record it is pointed at, so the write has to sit in the
    // program at index 4, right behind the three w records, before the call.
    w->program[4] = instr;
    EmitPositionOutputBlock(c, s, &w->program[4], 4, &n);
    ASSERT_EQ(n, 2u);
    // r2 holds 1/w in w and the viewport scale over w in xyz, so posout has just a multiply and an
    // add left. With w = 4, r2 is (25, -12.5, 0.125, 0.25) and x becomes 2 * 25 + 320 = 370. The
    // write to o0 is redirected to r3 first.
    EXPECT_EQ(Listing(1, 5),
              (Strings{"rcp_sat r2.w, r1.xyzw", "max r2.w, r2.wwww, -k3.wwww", "mul r2.xyz, r2.wwww, k0.xyzw",
                       "mov r3.xyzw, r1.xyzw", "posout o0.xyzw, r3.xyzw, r2.xyzw, k1.xyzw"}));
    for (const Vec4& p : kSamples) {
        const interp::Outputs out = RunWith(p, 6);
        ExpectXyz(out.Register[0], Screen(p));
    }
}

TEST_F(VsBlockTest, FixedFunctionPositionInPlace) {
    // Zero selects the fixed-function path. Its position write is turned into posout in place,
    // without the redirect through a temporary that a programmable shader gets.
    c->currentVertexShader = 0;
    s->WrittenOutputs = VSW_POSITION;
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), V(0), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    ASSERT_EQ(n, 3u);
    w->program[3] = instr;
    EmitPositionOutputBlock(c, s, &w->program[3], 3, &n);
    ASSERT_EQ(n, 1u);
    // The scale over w goes to a register of its own, r3, and r2 keeps just 1/w. posout reads v0
    // directly, so the whole position takes four records.
    EXPECT_EQ(Listing(0, 4), (Strings{"rcp_sat r2.w, v0.xyzw", "max r2.w, r2.wwww, -k3.wwww",
                                      "mul r3.xyzw, r2.wwww, k0.xyzw", "posout o0.xyzw, v0.xyzw, r3.xyzw, k1.xyzw"}));
    for (const Vec4& p : kSamples)
        ExpectXyz(RunWith(p, 4).Register[0], Screen(p));
}

TEST_F(VsBlockTest, Kind8PointSpritesStagedPosition) {
    w->hal.Kind = HAL_CONTEXT_KIND_SHARED;
    w->support.pointSpriteWord = 1;
    w->support.texcoordWord = 1u << 10; // the sprite coordinate is 1 (register 4)
    s->WrittenOutputs = VSW_POSITION;
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), V(0), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    ASSERT_EQ(n, 2u); // no viewport word on kind 8
    // Allocating the position slot up front gives r3, since the w block already took r2. Record 2
    // then plays the shader's position write, already redirected to that register.
    const uint32_t t8 = AllocFixedRegister(&w->hal, s, VS_SLOT_POSITION);
    w->program[2] = Record(NVS_MOV, R(t8), V(0));
    // The last argument is the mask of staged outputs; bit 0 is the position, so the block both
    // finishes o0 and derives the sprite coordinate from it.
    EmitStagedOutputs(c, s, 3, &n, 1);
    ASSERT_EQ(n, 8u);
    // The sprite product in r4 must be formed before r3 is scaled in place, or the viewport scale
    // would be applied twice. For the first sample r4.xy is (200, -50), and times 1/w = 0.25 plus
    // k4 this gives (50.0625, -12.5).
    EXPECT_EQ(Listing(3, 8), (Strings{"mov r4.xyz, k0.xyzw", "mov r4.y, -r4.yyyy", "mul r4.xyz, r3.xyzw, r4.xyzw",
                                      "mul r3.xyz, r3.xyzz, k0.xyzw", "mad o4.xy, r4.xyzw, r2.wwww, k4.xyzw",
                                      "mad o4.z, r4.xyzw, r2.wwww, k1.xyzw", "mov o4.w, k2.zzzz",
                                      "posout o0.xyzw, r3.xyzz, r2.wwww, k1.xyzw"}));
    for (const Vec4& p : kSamples) {
        // Eleven records: two of the w block, the move into r3 and eight staged ones.
        const interp::Outputs out = RunWith(p, 11);
        ExpectXyz(out.Register[0], Screen(p));
        // The sprite's xy takes its offset from k4 and has y negated, while z uses the same scale
        // and offset as the position.
        const Vec4 sprite = {p[0] * in.K[0][0] / p[3] + in.K[4][0], -p[1] * in.K[0][1] / p[3] + in.K[4][1],
                             p[2] * in.K[0][2] / p[3] + in.K[1][2], 1.0f};
        ExpectXyz(out.Register[4], sprite);
        EXPECT_EQ(out.Register[4][3], 1.0f);
    }
}

TEST_F(VsBlockTest, PixelSnapping) {
    w->hal.GamePatch[GAME_PATCH_2_LOW] = 1u << 13; // a VS
    s->WrittenOutputs = VSW_POSITION;
    w->program[0] = Record(NVS_MOV, R(1), V(0));
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 1, &n);
    w->program[4] = instr;
    EmitPositionOutputBlock(c, s, &w->program[4], 4, &n);
    ASSERT_EQ(n, 5u);
    // sge yields 1 where the second operand is not below the first, so r3 becomes 0.5 for a screen
    // coordinate of 0 or more and -0.5 below it. Times k4.x = 0.0625 that moves x = 370 to
    // 370.03125. z and w are multiplied by k4.y = 0 and stay put.
    EXPECT_EQ(Listing(4, 5), (Strings{"mov r3.xyzw, r1.xyzw", "posout r4.xyzw, r3.xyzw, r2.xyzw, k1.xyzw",
                                      "sge r3.xy, k2.xxxx, r4.xyzw", "add r3.xy, r3.xyzw, -k2.yyyy",
                                      "mad o0.xyzw, r3.xyzw, k4.xxyy, r4.xyzw"}));
    for (const Vec4& p : kSamples) {
        const Vec4 q = Screen(p);
        Vec4 want = q;
        for (int k = 0; k < 2; ++k)
            want[k] = q[k] + (q[k] >= 0.0f ? 0.5f : -0.5f) * in.K[4][0];
        ExpectXyz(RunWith(p, 9).Register[0], want);
    }
    // Without the bit for this kind of program, none.
    w->hal.GamePatch[GAME_PATCH_2_LOW] = 1u << 26;
    // The slots are freed and record 4 is put back from instr, because the previous call rewrote
    // it. The two records left are the redirect and posout.
    ResetSlots();
    w->program[4] = instr;
    EmitPositionOutputBlock(c, s, &w->program[4], 4, &n);
    EXPECT_EQ(n, 2u);
}

TEST_F(VsBlockTest, RotatedTargets) {
    s->WrittenOutputs = VSW_POSITION;
    // The mul swaps and negates the axes with the 1 and -1 in k2.zw, and the add brings negated
    // axes back into range with the target size in k5.xy. Unnegated axes pick a zero from k5.
    // Screen point (370, 252.5) becomes (270, 227.5) for code 3, (227.5, 370) for 16 and (252.5,
    // 270) for 19.
    const struct {
        uint32_t code;
        const char* mul;
        const char* add;
    } rows[] = {{3, "mul r4.xyzw, r4.xyzw, k2.wwzz", "add o0.xyzw, r4.xyzw, k5.xyzw"},
                {16, "mul r4.xyzw, r4.yxzw, k2.wzzz", "add o0.xyzw, r4.xyzw, k5.ywzw"},
                {19, "mul r4.xyzw, r4.yxzw, k2.zwzz", "add o0.xyzw, r4.xyzw, k5.wxzw"}};
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        ResetSlots();
        c->renderTargetRotation = row.code;
        w->program[0] = Record(NVS_MOV, R(1), V(0));
        uint32_t n = 0;
        EmitPositionWBlock(c, s, &instr, 1, &n);
        w->program[4] = instr;
        EmitPositionOutputBlock(c, s, &w->program[4], 4, &n);
        ASSERT_EQ(n, 4u);
        // Starts at record 5 to pass over the redirect in record 4. With a rotation pending,
        // posout writes r4 instead of o0, so that the two extra records can still work on the
        // result.
        EXPECT_EQ(Listing(5, 3), (Strings{"posout r4.xyzw, r3.xyzw, r2.xyzw, k1.xyzw", row.mul, row.add}));
        // k5.xy is the size of the target, 640 by 480 in the fixture.
        const float W = in.K[5][0], H = in.K[5][1];
        for (const Vec4& p : kSamples) {
            const Vec4 q = Screen(p);
            Vec4 want{};
            if (row.code == 3)
                want = {W - q[0], H - q[1], q[2], 0};
            else if (row.code == 16)
                want = {H - q[1], q[0], q[2], 0};
            else
                want = {q[1], W - q[0], q[2], 0};
            ExpectXyz(RunWith(p, 8).Register[0], want);
        }
    }
}

TEST_F(VsBlockTest, ResampledTargetAndForcedDepth) {
    w->support.resampleWord = 1;
    c->renderTargetRotation = 16; // a resampled target is not rotated
    // The depth pattern bit makes the position block replace z with k2.z = 1 after posout.
    s->WrittenOutputs = VSW_POSITION | VSW_DEPTH_PATTERN;
    w->program[0] = Record(NVS_MOV, R(1), V(0));
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 1, &n);
    w->program[4] = instr;
    EmitPositionOutputBlock(c, s, &w->program[4], 4, &n);
    ASSERT_EQ(n, 3u);
    // No output is staged, yet three records appear: the resampling of the position is completed
    // here and not in the position block, so o0 is not written until this call has run.
    EmitStagedOutputs(c, s, 7, &n, 0);
    ASSERT_EQ(n, 3u);
    // The transform is k8 * pos + k9 * pos.yxzw + k10, with r3 free for reuse once posout has read
    // it. For screen point (370, 252.5), x = 185 + 31.5625 + 10 = 226.5625 and y = 63.125 - 185 +
    // 20 = -101.875. The forced z of 1 survives because k8.z is 1 and k9.z and k10.z are 0.
    EXPECT_EQ(Listing(4, 6), (Strings{"mov r3.xyzw, r1.xyzw", "posout r4.xyzw, r3.xyzw, r2.xyzw, k1.xyzw",
                                      "mov r4.z, k2.zzzz", "mul r3.xyzw, k8.xyzw, r4.xyzw",
                                      "mad r3.xyzw, k9.xyzw, r4.yxzw, r3.xyzw", "add o0.xyzw, k10.xyzw, r3.xyzw"}));
    for (const Vec4& p : kSamples) {
        const Vec4 q = Screen(p);
        const Vec4 want = {q[0] * in.K[8][0] + q[1] * in.K[9][0] + in.K[10][0],
                           q[1] * in.K[8][1] + q[0] * in.K[9][1] + in.K[10][1], 1.0f, 0};
        ExpectXyz(RunWith(p, 10).Register[0], want);
    }
}

TEST_F(VsBlockTest, PositionMaskFollowsTheComponentCount) {
    // The mask of posout comes from the component flags and not from the record's own mask: three
    // components give xyzw, two give xyw, and no component flag with a z write gives zw.
    const struct {
        uint32_t flags2, ownMask;
        const char* word;
    } rows[] = {{VSR2_COMPONENTS_3, VSM_XYZ, "posout o0.xyzw, r3.xyzw, r2.xyzw, k1.xyzw"},
                {VSR2_COMPONENTS_2, VSM_XY, "posout o0.xyw, r3.xyzw, r2.xyzw, k1.xyzw"},
                {0, VSM_Z, "posout o0.zw, r3.xyzw, r2.xyzw, k1.xyzw"}};
    for (const auto& row : rows) {
        ResetSlots();
        // The w block is not run here, so its slot is taken by hand. That keeps r2 occupied and
        // sends the redirect to r3, as in a full program.
        AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);
        w->program[0] =
            Record(NVS_MOV, VsDst{0, row.ownMask, true, false, false}, T(1), T(0), kPositionFlags, row.flags2);
        uint32_t n = 0;
        EmitPositionOutputBlock(c, s, &w->program[0], 0, &n);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(Listing(1, 1), Strings{row.word});
    }
    // A write that more writes of the position follow stops after the redirect.
    ResetSlots();
    // No slot is held after the reset, so the redirect lands in r2. It keeps the record's own x
    // mask, and no posout follows while the position is incomplete.
    w->program[0] = Record(NVS_MOV, O(0, VSM_X), T(1), T(0), kPositionFlags, VSR2_DEFERRED);
    uint32_t n = 0;
    EmitPositionOutputBlock(c, s, &w->program[0], 0, &n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Listing(0, 1), Strings{"mov r2.x, r1.xyzw"});
}

// ---------------------------------------------------------------- the w block over the patch bits
struct WRow {
    // One combination of patch bits with the record count and the reciprocals it must lead to.
    const char* name;
    uint32_t kind;
    uint32_t patch0L, patch0H, patch2L;
    // Matters together with the patch switch: application 247 gets the default clamp back although
    // the switch turns it off.
    uint32_t application;
    uint16_t pointSprite;
    // Number of records the w block alone must emit, without the move in front of it.
    uint32_t words;
    float rcp[4]; // t0.w for w = 0.25, -4, 1e-30, -0.1 (bound k3.w = 2, alternative k7.w = 3)
};

TEST_F(VsBlockTest, WBlockOverThePatchBits) {
    // The unclamped reciprocals are 4, -0.25, 1e30 and -10. They cover a positive value above the
    // bounds, a negative one within them, a near-zero w and a negative value beyond the lower
    // bound.
    const float kW[4] = {0.25f, -4.0f, 1e-30f, -0.1f};
    // Most forms clamp the reciprocal: -10 becomes -2 by default, and 4 becomes 2 with the upper
    // bound or 3 with the alternative one. The kind 8 w clamp works on w before the division
    // instead: a magnitude below 2 is replaced by +2, so both 0.25 and -0.1 end as 0.5, the sign
    // being lost.
    const WRow rows[] = {
        {"default clamp", 4, 0, 0, 0, 0, 0, 3, {4, -0.25f, 1e30f, -2}},
        {"switch off", 4, 1u << 16, 0, 0, 0, 0, 2, {4, -0.25f, 1e30f, -10}},
        {"switch off, application 247", 4, 1u << 16, 0, 0, 247, 0, 3, {4, -0.25f, 1e30f, -2}},
        {"upper bound only", 4, 0, 1u << 9, 0, 0, 0, 3, {2, -0.25f, 2, -10}},
        {"bit 8 alone", 4, 0, 1u << 8, 0, 0, 0, 3, {4, -0.25f, 1e30f, -2}},
        {"both bounds", 4, 0, (1u << 8) | (1u << 9), 0, 0, 0, 8, {2, -0.25f, 2, -2}},
        {"alternative bound", 4, 0, 0, 0, 0, 1u << 2, 8, {3, -0.25f, 3, -3}},
        {"depth-texture scale", 4, 0, 1u << 3, 0, 0, 0, 4, {4, -0.25f, 1e30f, -2}},
        {"kind 8", 8, 0, 0, 0, 0, 0, 2, {4, -0.25f, 1e30f, -2}},
        {"kind 8 w clamp", 8, 0, 0, 1u << 31, 0, 0, 7, {0.5f, -0.25f, 0.5f, 0.5f}},
        {"kind 8 w clamp, switch off", 8, 1u << 16, 0, 1u << 31, 0, 0, 1, {4, -0.25f, 1e30f, -10}},
    };
    s->WrittenOutputs = VSW_POSITION;
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    for (const WRow& row : rows) {
        SCOPED_TRACE(row.name);
        ResetSlots();
        w->hal.Kind = row.kind;
        w->hal.GamePatch[GAME_PATCH_0_LOW] = row.patch0L;
        w->hal.GamePatch[GAME_PATCH_0_HIGH] = row.patch0H;
        w->hal.GamePatch[GAME_PATCH_2_LOW] = row.patch2L;
        w->hal.ApplicationId = row.application;
        w->support.pointSpriteWord = row.pointSprite;
        w->program[0] = Record(NVS_MOV, R(1), V(0));
        uint32_t n = 0;
        EmitPositionWBlock(c, s, &instr, 1, &n);
        ASSERT_EQ(n, row.words);
        // Taken from the slot table, because the kind 8 w clamp leaves its reciprocal in a later
        // register than the other forms do.
        const uint32_t t0 = s->Fixup.SlotRegister[VS_SLOT_RCPW];
        for (uint32_t k = 0; k < 4; ++k) {
            const interp::Outputs out = RunWith({1, 2, 3, kW[k]}, 1 + n);
            EXPECT_FLOAT_EQ(out.Temp[t0][3], row.rcp[k]) << "w = " << kW[k];
        }
    }
}

TEST_F(VsBlockTest, WBlockWordsOfTheClampForms) {
    s->WrittenOutputs = VSW_POSITION;
    // An add cannot be read as an operand the way a move's source can, so the block first has to
    // compute the w of the sum into a temporary.
    const NATIVE_VS_INSTR instr = Record(NVS_ADD, O(0), T(1), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    w->support.pointSpriteWord = 1u << 2;
    w->hal.GamePatch[GAME_PATCH_0_HIGH] = 1u << 3;
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    ASSERT_EQ(n, 10u);
    // A select without branches: r2.x is 1 for a negative reciprocal and r2.y for the rest, since
    // slt and sge test the second operand against the first. For -10: max(-10, -3) * 1 = -3, and
    // the min term is multiplied by 0. For 4: min(4, 3) * 1 + 0 = 3. r2.xyz serves as scratch, so
    // the viewport scale can be written there only at the end. The depth-texture scale in r4 is
    // taken before the clamp.
    EXPECT_EQ(Listing(0, 10),
              (Strings{"add r3.w, r1.xyzw, r0.xyzw", "rcp_sat r2.w, r3.wwww", "mul r4.xyzw, r2.wwww, k6.wwzw",
                       "slt r2.x, k2.xxxx, r2.wwww", "sge r2.y, k2.xxxx, r2.wwww", "max r2.z, r2.wwww, -k7.wwww",
                       "min r2.w, r2.wwww, k7.wwww", "mul r2.z, r2.zzzz, r2.xxxx",
                       "mad r2.w, r2.wwww, r2.yyyy, r2.zzzz", "mul r2.xyz, r2.wwww, k0.xyzw"}));
    ResetSlots();
    // The alternative bound and depth-texture bits are still set from above, but they add nothing
    // to this form.
    w->hal.Kind = HAL_CONTEXT_KIND_SHARED;
    w->hal.GamePatch[GAME_PATCH_2_LOW] = 1u << 31;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    ASSERT_EQ(n, 7u);
    // r2.z is the magnitude of w, compared with the bound 2. For w = -4, r2.y is 1 and w passes
    // through; for -0.1, r2.x is 1 and w becomes 2. The division comes last, into r3.w.
    EXPECT_EQ(Listing(0, 7),
              (Strings{"add r2.w, r1.xyzw, r0.xyzw", "max r2.z, r2.wwww, -r2.wwww", "slt r2.x, k3.wwww, r2.zzzz",
                       "sge r2.y, k3.wwww, r2.zzzz", "mul r2.z, r2.xxxx, k3.wwww",
                       "mad r2.w, r2.yyyy, r2.wwww, r2.zzzz", "rcp_sat r3.w, r2.wwww"}));
}

TEST_F(VsBlockTest, PretransformedPrograms) {
    // This flag marks the program as pretransformed: the blocks then neither divide by w nor apply
    // the viewport, and just add the offset in c126.
    s->FlagByte = 0x8;
    c->currentVertexShader = 0;
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), V(0), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    ASSERT_EQ(n, 1u);
    w->program[1] = instr;
    EmitPositionOutputBlock(c, s, &w->program[1], 1, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(Listing(0, 2), (Strings{"add r2.w, v0.xyzw, c126.xyzw", "add o0.xyzw, v0.xyzw, c126.xyzw"}));
    in.C[126] = {0.5f, 0.25f, 0.0f, 1.0f};
    const interp::Outputs out = RunWith({10, 20, 0.5f, 2}, 2);
    // The sum of v0 and c126, component by component. t0.w is 2 + 1 = 3, the w itself and not its
    // reciprocal.
    EXPECT_EQ(out.Register[0], (Vec4{10.5f, 20.25f, 0.5f, 3}));
    EXPECT_EQ(out.Temp[2][3], 3.0f);
    // Flat shading of XYZRHW | DIFFUSE vertices: nothing.
    c->renderStates[D3DRS_SHADEMODE] = 1;
    w->decl.FvfCode = 0x44;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    EXPECT_EQ(n, 0u);
    // 0x100 adds one set of texture coordinates to the vertex format, and the w record comes back
    // even under flat shading.
    w->decl.FvfCode = 0x144;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    EXPECT_EQ(n, 1u);
    // A programmable shader's w becomes a move into t0.w.
    c->currentVertexShader = 3;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    EXPECT_EQ(Listing(0, 1), Strings{"mov r2.w, v0.xyzw"});
}

// ---------------------------------------------------------------- colours
TEST_F(VsBlockTest, ColoursGouraudFlatAndDotProducts) {
    // Gouraud colours are multiplied by 1/w and flat ones are not. A dot product is saturated
    // before that multiply, since clamping after the division would give another result.
    // Programmable shaders go through r3, while fixed-function writes are changed in place unless
    // the patch bit forces the redirect.
    const struct {
        const char* name;
        int32_t shader;
        bool flat;
        bool dot;
        uint32_t patch2L;
        Strings words;
    } rows[] = {
        {"VS Gouraud", 1, false, false, 0, {"mov r3.xyzw, r1.xyzw", "mul o2.xyzw, r3.xyzw, r2.wwww"}},
        {"VS flat", 1, true, false, 0, {"mov r3.xyzw, r1.xyzw", "mov o2.xyzw, r3.xyzw"}},
        {"VS Gouraud dot product",
         1,
         false,
         true,
         0,
         {"dp3 r3.xyzw, r1.xyzw, c5.xyzw", "mov_sat r3.xyzw, r3.xyzw", "mul o2.xyzw, r3.xyzw, r2.wwww"}},
        {"VS flat dot product", 1, true, true, 0, {"dp3 r3.xyzw, r1.xyzw, c5.xyzw", "mov_sat o2.xyzw, r3.xyzw"}},
        {"FF Gouraud", 0, false, false, 0, {"mul o2.xyzw, r1.xyzw, r2.wwww"}},
        {"FF flat", 0, true, false, 0, {"mov o2.xyzw, r1.xyzw"}},
        {"FF redirected by the patch",
         0,
         false,
         false,
         1u << 16,
         {"mov r3.xyzw, r1.xyzw", "mul o2.xyzw, r3.xyzw, r2.wwww"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResetSlots();
        // Reserves r2 for 1/w, which the Gouraud rows read; the colour temporary then becomes r3.
        AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);
        c->currentVertexShader = row.shader;
        c->renderStates[D3DRS_SHADEMODE] = row.flat ? 1 : 2;
        w->hal.GamePatch[GAME_PATCH_2_LOW] = row.patch2L;
        w->program[0] =
            Record(row.dot ? NVS_DP3 : NVS_MOV, O(2), T(1), VsConst(5), VSR_COLOR0 | VSR_ANY_OUTPUT, VSR2_COMPONENTS_4);
        uint32_t n = 0;
        EmitColorOutputMaskBlock(c, s, &w->program[0], 0, &n);
        ASSERT_EQ(n, row.words.size());
        EXPECT_EQ(Listing(0, n), row.words);
    }
    // The dot product by numbers: saturated, then over w.
    ResetSlots();
    c->currentVertexShader = 1;
    c->renderStates[D3DRS_SHADEMODE] = 2;
    // Computes 1/w by hand in place of the w block. r2 has to match the register that the
    // allocation two lines below hands out.
    w->program[0] = Record(NVS_RCP, R(2, VSM_W), V(0, VSZ_WWWW));
    w->program[1] = Record(NVS_MOV, R(1), V(1));
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);
    w->program[2] = Record(NVS_DP3, O(2), T(1), VsConst(5), VSR_COLOR0 | VSR_ANY_OUTPUT, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitColorOutputMaskBlock(c, s, &w->program[2], 2, &n);
    in.V[1] = {0.5f, 0.25f, 2.0f, 0};
    in.C[5] = {1.0f, 2.0f, 0.1f, 0};
    const interp::Outputs out = RunWith({0, 0, 0, 4}, 2 + n);
    EXPECT_FLOAT_EQ(out.Register[2][0], 0.25f); // min(1, 0.5 + 0.5 + 0.2) / 4
    // The sum is now 0.3, below 1, so the saturation leaves it alone. The constants are inputs of
    // the run, so the same records can be run again.
    in.C[5] = {0.1f, 0.2f, 0.1f, 0};
    EXPECT_FLOAT_EQ(RunWith({0, 0, 0, 4}, 2 + n).Register[2][0], (0.05f + 0.05f + 0.2f) / 4);
    // A deferred write stops after the redirect.
    ResetSlots();
    w->program[0] = Record(NVS_MOV, O(2), T(1), T(0), VSR_COLOR0 | VSR_ANY_OUTPUT, VSR2_DEFERRED);
    EmitColorOutputMaskBlock(c, s, &w->program[0], 0, &n);
    EXPECT_EQ(Listing(0, n), Strings{"mov r2.xyzw, r1.xyzw"});
}

// ---------------------------------------------------------------- coordinates and fog in place
TEST_F(VsBlockTest, CoordinatesWithSampleKinds) {
    // The slots are kept through this whole test, so the register numbers climb: the depth-scaled
    // 1/w takes r3 in the second case and the redirect r4 in the third.
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW); // r2
    const NATIVE_VS_INSTR move = Record(NVS_MOV, O(3, VSM_XY), V(2), T(0), VSR_TEXCOORD0, VSR2_COMPONENTS_2);
    NATIVE_VS_INSTR add = Record(NVS_ADD, O(3, VSM_XY), V(2), VsConst(4), VSR_TEXCOORD0, VSR2_COMPONENTS_2);
    uint32_t n = 0;
    w->program[0] = move;
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 0);
    EXPECT_EQ(Listing(0, n), Strings{"mul o3.xy, v2.xyzw, r2.wwww"});
    w->program[0] = move;
    // Sample kind 2 multiplies by the register with the depth-texture scale, component by
    // component, instead of by the plain 1/w.
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 2);
    EXPECT_EQ(Listing(0, n), Strings{"mul o3.xy, v2.xyzw, r3.xyzw"});
    // Unlike the move, which folds into the multiply, the add needs a temporary. The half
    // selection must move to the final multiply, not stay on the add.
    VsSetDestination(&add, VsDst{3, VSM_XY, true, true, false}); // the upper half of register 3
    w->program[0] = add;
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 0);
    EXPECT_EQ(Listing(0, n), (Strings{"add r4.xy, v2.xyzw, c4.xyzw", "mul o3.hi.xy, r2.wwww, r4.xyzw"}));
    // Fog by the same block.
    w->program[0] = Record(NVS_MOV, O(7, VSM_X), T(1, VSZ_XXXX), T(0), VSR_FOG | VSR_ANY_OUTPUT);
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 0);
    EXPECT_EQ(Listing(0, n), Strings{"mul o7.x, r1.xxxx, r2.wwww"});
}

TEST_F(VsBlockTest, DepthTextureCoordinateByNumbers) {
    // The w block with the depth-texture scale leaves 1/w times k6.wwzw in t1; the coordinate takes it.
    w->hal.GamePatch[GAME_PATCH_0_HIGH] = 1u << 3;
    s->WrittenOutputs = VSW_POSITION | VSW_TEXCOORD0;
    const NATIVE_VS_INSTR instr = Record(NVS_MOV, O(0), V(0), T(0), kPositionFlags, VSR2_COMPONENTS_4);
    // total is the index of the next free record, advanced by the count each block reports.
    uint32_t n = 0, total = 0;
    EmitPositionWBlock(c, s, &instr, 0, &n);
    total += n;
    w->program[total] = Record(NVS_MOV, O(3, VSM_XYZ), V(2), T(0), VSR_TEXCOORD0, VSR2_COMPONENTS_3);
    EmitTexcoordOutputTransform(c, s, &w->program[total], total, &n, 2);
    total += n;
    in.V[2] = {0.5f, -1.0f, 2.0f, 0};
    const interp::Outputs out = RunWith({0, 0, 0, 2}, total);
    // With w = 2: 0.5 * 0.5 / 2 = 0.125, -1 * 0.5 / 2 = -0.25 and 2 * 0.75 / 2 = 0.75. z has a
    // scale of its own in k6.z.
    const Vec4 want = {0.5f * in.K[6][3] / 2, -1.0f * in.K[6][3] / 2, 2.0f * in.K[6][2] / 2, 0};
    ExpectXyz(out.Register[3], want);
}

TEST_F(VsBlockTest, ApplicationOffsetOfCoordinate3) {
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);
    w->hal.ApplicationId = 257;
    w->hal.GamePatch[GAME_PATCH_2_HIGH] = 1u << 7;
    // Shifting the flag by 3 selects coordinate 3, which the fixture places in o6.
    w->program[0] = Record(NVS_MOV, O(6, VSM_XYZ), V(2), T(0), VSR_TEXCOORD0 << 3, VSR2_COMPONENTS_3);
    uint32_t n = 0;
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 0);
    // The offset is added after the multiply by 1/w, so it stays a constant k7.x = 1/255 whatever
    // w is.
    EXPECT_EQ(Listing(0, n), (Strings{"mul r3.xyz, v2.xyzw, r2.wwww", "add o6.xyz, r3.xyzw, k7.xxxx"}));
    // The patch bit is still set, but another application gets just the multiply.
    w->hal.ApplicationId = 12;
    w->program[0] = Record(NVS_MOV, O(6, VSM_XYZ), V(2), T(0), VSR_TEXCOORD0 << 3, VSR2_COMPONENTS_3);
    EmitTexcoordOutputTransform(c, s, &w->program[0], 0, &n, 0);
    EXPECT_EQ(n, 1u);
}

// ---------------------------------------------------------------- wrapped coordinates
TEST_F(VsBlockTest, WrapBlockFillsFourHalvesAndZwInE2) {
    // Bit 0 wraps u and bit 1 wraps v, so 3 takes the fraction of both.
    c->renderStates[D3DRS_WRAP0] = 3;
    w->program[0] = Record(NVS_RCP, R(2, VSM_W), V(0, VSZ_WWWW));
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);
    w->program[1] = Record(NVS_ADD, O(3), V(2), VsConst(4), VSR_TEXCOORD0 | VSR_ANY_OUTPUT, VSR2_COMPONENTS_4);
    uint32_t n = 0;
    EmitTexcoordWrapBlock(&w->hal, s, &w->program[1], 1, &n);
    ASSERT_EQ(n, 8u);
    // The plain fraction must be stored in o3 before r3 is multiplied by 1/w, as the later halves
    // need the divided value. These are f, f/w, f/w - 1/w and f/w + 1/w; zw go undivided to o5.
    EXPECT_EQ(Listing(1, 8),
              (Strings{"add r3.xyzw, v2.xyzw, c4.xyzw", "frc r3.xy, r3.xyzw", "mov o3.xy, r3.xyzw",
                       "mul r3.xy, r3.xyzw, r2.wwww", "mov o3.hi.xy, r3.xyzw", "add o4.xy, r3.xyzw, -r2.wwww",
                       "add o4.hi.xy, r3.xyzw, r2.wwww", "mov o5.zw, r3.xyzw"}));
    in.V[2] = {1.25f, -0.75f, 3.0f, 4.0f};
    const interp::Outputs out = RunWith({0, 0, 0, 2}, 9);
    // c4 is zero, so the fractions of 1.25 and -0.75 are both 0.25. With 1/w = 0.5 the halves are
    // 0.25, 0.125, -0.375 and 0.625.
    EXPECT_EQ(out.Register[3], (Vec4{0.25f, 0.25f, 0.125f, 0.125f}));
    EXPECT_EQ(out.Register[4], (Vec4{-0.375f, -0.375f, 0.625f, 0.625f}));
    EXPECT_EQ(out.Register[5][2], 3.0f);
    EXPECT_EQ(out.Register[5][3], 4.0f);
    EXPECT_EQ(out.RegisterMask[5], VSM_Z | VSM_W);
    // Only u wrapped: the fraction of x alone.
    c->renderStates[D3DRS_WRAP0] = 1;
    w->program[1] = Record(NVS_ADD, O(3), V(2), VsConst(4), VSR_TEXCOORD0 | VSR_ANY_OUTPUT, VSR2_COMPONENTS_4);
    EmitTexcoordWrapBlock(&w->hal, s, &w->program[1], 1, &n);
    EXPECT_EQ(Listing(2, 1), Strings{"frc r3.x, r3.xyzw"});
}

TEST_F(VsBlockTest, StagedWrappedCoordinateInAnUpperHalf) {
    c->renderStates[D3DRS_WRAP0] = 2;
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);      // r2
    AllocFixedRegister(&w->hal, s, VS_SLOT_TEXCOORD0); // r3
    // Starting in the upper half of o3 shifts the four values by one half, so they run over o3.hi,
    // o4, o4.hi and o5.
    s->Fixup.EntryHalf[VS_ENTRY_TEXCOORD0] = 1;
    uint32_t n = 0;
    EmitStagedOutputs(c, s, 0, &n, VSW_TEXCOORD0);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(Listing(0, 6),
              (Strings{"frc r3.y, r3.xyzw", "mov o3.hi.xy, r3.xyzw", "mul r3.xy, r3.xyzw, r2.wwww",
                       "mov o4.xy, r3.xyzw", "add o4.hi.xy, r3.xyzw, -r2.wwww", "add o5.xy, r3.xyzw, r2.wwww"}));
}

// ---------------------------------------------------------------- point size and fog
TEST_F(VsBlockTest, PointSizeClampAndDefaults) {
    w->program[0] = Record(NVS_MOV, R(5, VSM_X), V(0, VSZ_XXXX));
    uint32_t n = 0;
    EmitPointSizeClampBlock(c, s, 1, &n, 5, VSM_X);
    ASSERT_EQ(n, 2u);
    EmitDefaultPointSizeBlock(c, s, 3, &n);
    EmitDefaultFogBlock(c, s, 4, &n);
    // The clamp takes the minimum with 64 first and then the maximum with 1, writing o1 with the
    // second record. The default size and fog are plain moves of 1.5 and 0.
    EXPECT_EQ(Listing(1, 4), (Strings{"min r5.x, r5.xxxx, k7.yyyy", "max o1.x, r5.xxxx, k7.zzzz", "mov o1.x, k3.zzzz",
                                      "mov o7.x, k2.xxxx"}));
    const struct { float size, clamped; } sizes[] = {{100.0f, 64.0f}, {0.25f, 1.0f}, {10.0f, 10.0f}};
    // Stops after record 2, because the default size in record 3 would overwrite the clamped one.
    for (const auto& row : sizes)
        EXPECT_EQ(RunWith({row.size, 0, 0, 1}, 3).Register[1][0], row.clamped);
    const interp::Outputs out = RunWith({0, 0, 0, 1}, 5);
    EXPECT_EQ(out.Register[1][0], in.K[3][2]);
    EXPECT_EQ(out.Register[7][0], 0.0f);
}

// ---------------------------------------------------------------- staged outputs
TEST_F(VsBlockTest, StagedColourFogAndDuplicateCoordinate) {
    AllocFixedRegister(&w->hal, s, VS_SLOT_RCPW);      // r2
    AllocFixedRegister(&w->hal, s, VS_SLOT_COLOR0);    // r3
    AllocFixedRegister(&w->hal, s, VS_SLOT_FOG);       // r4
    AllocFixedRegister(&w->hal, s, VS_SLOT_TEXCOORD0); // r5
    // The program wrote no alpha, so the block fills r3.w with k2.z = 1 before the colour goes
    // out.
    s->ColorMask[0] = VSM_XYZ;
    s->TexFormatWord = 0x22222224;
    // Coordinate 0 is sent a second time, to o5 with its components reversed, besides the normal
    // write to o3.
    w->support.duplicateMask = 1u | (2u << 8);
    const uint32_t staging = (1u << 2) | VSW_FOG | VSW_TEXCOORD0;
    uint32_t n = 0;
    EmitStagedOutputs(c, s, 0, &n, staging);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(Listing(0, 5),
              (Strings{"mov r3.w, k2.xxxz", "mul o2.xyzw, r3.xyzw, r2.wwww", "mul o7.x, r4.xyzw, r2.wwww",
                       "mul o3.xyzw, r5.xyzw, r2.wwww", "mul o5.xyzw, r5.wzyx, r2.wwww"}));
    // Flat shading, a saturated colour and a depth-texture coordinate.
    c->renderStates[D3DRS_SHADEMODE] = 1;
    // Marks colour 0 as a dot product, so it is saturated in r3; under flat shading it is then
    // moved out without 1/w. Fog and the coordinate are still multiplied by it.
    s->WrittenOutputs = VSW_DOT_COLOR0;
    s->ColorMask[0] = VSM_ALL;
    w->support.duplicateMask = 0;
    w->hal.GamePatch[GAME_PATCH_0_HIGH] = 1u << 3;
    HAL_SURFACE depth{};
    // The depth format of the texture on stage 0, together with the patch bit, makes the block
    // scale r5.z by k6.z before the multiply by 1/w.
    depth.Format = SURFACE_FORMAT_D24S8;
    c->stages[0].texture = &depth;
    EmitStagedOutputs(c, s, 0, &n, staging);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(Listing(0, 5), (Strings{"mov_sat r3.xyzw, r3.xyzw", "mov o2.xyzw, r3.xyzw", "mul o7.x, r4.xyzw, r2.wwww",
                                      "mul r5.z, r5.xyzw, k6.zzzz", "mul o3.xyzw, r5.xyzw, r2.wwww"}));
}

} // namespace
} // namespace orx_test
