// The pixel columns of the texture rows on the real opcode table: which version accepts which instruction, the
// records and slots the loads, kills and texture-address instructions leave, the pad list's bounds, and
// numerically (the record interpreter with the compile's fetch slots against the Direct3D reference) what the
// loads fetch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace orx_test::ps;

// An entry of limits_, set to 32 in SetUp. The programs below name constants as high as c21.
constexpr uint32_t kCapsConstants = 10;
// Used both as tokens in the streams and as direct indices into SHADER_OPCODE_TABLE, as
// Decoded::Check does.
constexpr uint32_t TEXBEM = 0x43, TEXBEML = 0x44, TEXM3x3VSPEC = 0x4D, TEXREG2AR = 0x45, TEXREG2GB = 0x46,
                   TEXM3x2PAD = 0x47, TEXM3x2TEX = 0x48, TEXM3x3PAD = 0x49, TEXM3x3TEX = 0x4A, TEXM3x3SPEC = 0x4C,
                   TEXREG2RGB = 0x52, TEXDP3TEX = 0x53, TEXM3x2DEPTH = 0x54, TEXDP3 = 0x55, TEXM3x3 = 0x56,
                   TEXDEPTH = 0x57;

// Declared ahead because the bump and reflection test calls it long before its definition.
psi::Inputs TexturedInputs(std::mt19937& rng);

// Adds a run with the compile's fetch slots to the plain pixel fixture. A test compiles to a
// handle, reads the records and state of that handle, runs them, and deletes the handle last,
// since both belong to the compiled shader.
class PsTextureTest : public PixelTest {
protected:
    void SetUp() override {
        PixelTest::SetUp();
        context_.opcodeTable = SHADER_OPCODE_TABLE;
        limits_[kCapsConstants] = 32;
    }
    void Delete(int32_t handle) { DeletePixelShader(&hal_, &handle); }
    // The records name texture slots by number, and TexSlots says which texture and coordinate
    // each slot stands for, so the run takes both from the same handle. The error text is reported
    // here, and the result lets a caller stop with ASSERT_TRUE.
    bool Run(int32_t handle, const psi::Inputs& in, psi::Outputs* out) {
        std::string error;
        const bool ok =
            psi::RunPsRecords(Records(handle), RecordCount(handle), in, out, &error, PsState(handle)->TexSlots);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
};

// ---- checks, called on hand-decoded instructions

struct Decoded {
    // The state lives on the heap because Insn keeps a raw pointer to it. Moving a Decoded into
    // the case table moves only the owner, so the address held in Insn.CompileState stays valid.
    std::unique_ptr<PS_COMPILE_STATE> State = std::make_unique<PS_COMPILE_STATE>();
    SHADER_INSN_DECODED Insn{};
    // Builds the smallest input a check needs: a zeroed state with a version token, and an
    // instruction that points to it. Operands count as missing until dst or src sets their bit in
    // Present.
    Decoded(uint32_t major, uint32_t minor, uint32_t opcode) {
        std::memset(State.get(), 0, sizeof(PS_COMPILE_STATE));
        State->VersionToken = D3DPS_VERSION(major, minor);
        Insn.ShaderKind = SHADER_KIND_PIXEL;
        Insn.CompileState = State.get();
        Insn.Opcode = opcode;
    }
    // Sets the Present bit along with the operand. The returned reference lets calls be chained,
    // but it also makes the chain an lvalue, which is why the case table wraps its chains in
    // std::move: the owned state cannot be copied.
    Decoded& dst(uint32_t type, uint32_t number, uint32_t mask = 0xF) {
        SetDecodedDst(&Insn.Dst, type, number, 0, 0, mask, 0);
        Insn.Present |= SHADER_HAS_DST;
        return *this;
    }
    // The bit for source k is the one for source 0 shifted by k, so the source bits have to lie
    // next to each other in order. The selectors 0, 1, 2, 3 are the identity.
    Decoded& src(uint32_t k, uint32_t type, uint32_t number) {
        SetDecodedSrc(&Insn.Src[k], type, number, 0, 0, 1, 2, 3);
        Insn.Present |= SHADER_HAS_SRC0 << k;
        return *this;
    }
    // The Direct3D number of compile temporary `number`.
    Decoded& d3d(uint32_t number, uint32_t d3dNumber) {
        // Checks that ask for a certain Direct3D register look here and not at the compile's own
        // number. Temporary 3 mapped to 5 passes TEXDEPTH in 1.4, and the same temporary mapped to
        // 4 does not.
        State->TempMap[0][number].D3DNumber = static_cast<uint8_t>(d3dNumber);
        return *this;
    }
    // Calls the row's check directly, without parsing or emitting. The result reads the other way
    // round from CreatePs: 1 is accepted and 0 refused.
    uint32_t Check(HAL_CONTEXT* hal) { return SHADER_OPCODE_TABLE[Insn.Opcode].pfnCheckPs(hal, &Insn, nullptr); }
};

TEST_F(PsTextureTest, ChecksPerVersion) {
    struct Case {
        const char* what;
        Decoded d;
        uint32_t accepted;
    };
    // Defaults to t1 reading t0, the order the texture-address rows want. Equal registers (t1, t1)
    // and a source above the destination (t1, t2) are cases of their own and are refused.
    auto pair = [](uint32_t major, uint32_t minor, uint32_t opcode, uint32_t n = 1, uint32_t m = 0) {
        return std::move(Decoded(major, minor, opcode).dst(kTexture, n).src(0, kTexture, m));
    };
    // Rows come in neighbouring versions or operands so that one property decides each result.
    // TEXM3x2DEPTH, for example, is tried in 1.1 to 1.4 and passes in 1.3 alone, and TEXKILL takes
    // r0 in 1.4 but not in 1.3.
    Case cases[] = {
        {"TEXM3x2DEPTH in 1.1", pair(1, 1, TEXM3x2DEPTH), 0},
        {"TEXM3x2DEPTH in 1.2", pair(1, 2, TEXM3x2DEPTH), 0},
        {"TEXM3x2DEPTH in 1.3", pair(1, 3, TEXM3x2DEPTH), 1},
        {"TEXM3x2DEPTH in 1.4", pair(1, 4, TEXM3x2DEPTH), 0},
        {"TEXDEPTH r5 in 1.4", std::move(Decoded(1, 4, TEXDEPTH).dst(kTemp, 3).d3d(3, 5)), 1},
        {"TEXDEPTH r4 in 1.4", std::move(Decoded(1, 4, TEXDEPTH).dst(kTemp, 3).d3d(3, 4)), 0},
        {"TEXDEPTH r5 in 1.3", std::move(Decoded(1, 3, TEXDEPTH).dst(kTemp, 3).d3d(3, 5)), 0},
        {"TEXREG2RGB in 1.1", pair(1, 1, TEXREG2RGB), 0},
        {"TEXREG2RGB in 1.2", pair(1, 2, TEXREG2RGB), 1},
        {"TEXDP3 in 1.3", pair(1, 3, TEXDP3), 1},
        {"TEXDP3TEX in 1.1", pair(1, 1, TEXDP3TEX), 0},
        {"TEXM3x3 in 1.2", pair(1, 2, TEXM3x3), 1},
        {"TEXM3x3 in 1.4", pair(1, 4, TEXM3x3), 0},
        {"TEXBEM t1, t0 in 1.1", pair(1, 1, TEXBEM), 1},
        {"TEXBEM t1, t1", pair(1, 1, TEXBEM, 1, 1), 0},
        {"TEXREG2AR t1, t2", pair(1, 1, TEXREG2AR, 1, 2), 0},
        {"TEXM3x3PAD in 1.4", pair(1, 4, TEXM3x3PAD), 0},
        {"TEXM3x3SPEC with a constant eye",
         std::move(Decoded(1, 1, TEXM3x3SPEC).dst(kTexture, 3).src(0, kTexture, 0).src(1, kConst, 0)), 1},
        {"TEXM3x3SPEC with a texture eye",
         std::move(Decoded(1, 1, TEXM3x3SPEC).dst(kTexture, 3).src(0, kTexture, 0).src(1, kTexture, 1)), 0},
        {"TEXKILL r0 in 1.3", std::move(Decoded(1, 3, TEXKILL).dst(kTemp, 0)), 0},
        {"TEXKILL t0 in 1.3", std::move(Decoded(1, 3, TEXKILL).dst(kTexture, 0)), 1},
        {"TEXKILL r0 in 1.4", std::move(Decoded(1, 4, TEXKILL).dst(kTemp, 0)), 1},
        {"texld in 2.0 without a sampler", std::move(Decoded(2, 0, TEX).dst(kTemp, 0).src(0, kTexture, 0)), 0},
        {"texld in 2.0", std::move(Decoded(2, 0, TEX).dst(kTemp, 0).src(0, kTexture, 0).src(1, kSampler, 0)), 1},
        {"texld from a constant in 2.0",
         std::move(Decoded(2, 0, TEX).dst(kTemp, 0).src(0, kConst, 0).src(1, kSampler, 0)), 0},
        {"tex r0 in 1.1", std::move(Decoded(1, 1, TEX).dst(kTemp, 0)), 0},
        {"texld r0, t0 in 1.4", std::move(Decoded(1, 4, TEX).dst(kTemp, 0).src(0, kTexture, 0)), 1},
        {"texld t0, t0 in 1.4", std::move(Decoded(1, 4, TEX).dst(kTexture, 0).src(0, kTexture, 0)), 0},
        {"texcoord r0 in 1.1", std::move(Decoded(1, 1, TEXCOORD).dst(kTemp, 0)), 0},
        {"texcrd r0, t0 in 1.4", std::move(Decoded(1, 4, TEXCOORD).dst(kTemp, 0).src(0, kTexture, 0)), 1},
        {"texcrd r0, r1 in 1.4", std::move(Decoded(1, 4, TEXCOORD).dst(kTemp, 0).src(0, kTemp, 1)), 0},
    };
    // The loop takes each case by plain reference because Check is not const and hands out a
    // pointer to the instruction.
    for (Case& k : cases)
        EXPECT_EQ(k.d.Check(&hal_), k.accepted) << k.what;
}

// ---- records

TEST_F(PsTextureTest, LoadsKillsAndMatrixRowsWriteTheseRecords) {
    // ps_1_1 tex t0: no record; a later read of t0 reads the fetch slot.
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(TEX, dt(0), {}).op(MOV, dr(0), {t(0)}).end()), 0u);
    // The single record is the MOV, so the load itself left nothing behind.
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(Records(1)[0].Src[0].Kind, PS_KIND_TEXTURE);
    // The source number of a texture operand is an index into TexSlots, not a stage. The stage is
    // the slot's Texture member.
    EXPECT_EQ(PsState(1)->TexSlots[Records(1)[0].Src[0].Number].Texture, 0u);
    Delete(1);

    // ps_1_4 texld r0, t0: r0 stands on the slot, and the program ends with the move of r0 out of it.
    ASSERT_EQ(CreatePs(1, Stream(1, 4).op(TEX, dr(0), {t(0)}).end()), 0u);
    // One record again, but this time it comes from the end of the program: r0 has to leave the
    // slot and stand in temporary 0.
    ASSERT_EQ(RecordCount(1), 1u);
    EXPECT_EQ(GetPsField(Records(1)[0].Instr, PS_OPCODE), NPS_MOV);
    EXPECT_EQ(Records(1)[0].DstKind, PS_KIND_TEMP);
    EXPECT_EQ(Records(1)[0].DstNumber, 0u);
    EXPECT_EQ(Records(1)[0].Src[0].Kind, PS_KIND_TEXTURE);
    Delete(1);

    // TEXKILL t0 twice: one move.
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(TEXKILL, dt(0), {}).op(TEXKILL, dt(0), {}).op(MOV, dr(0), {c(0)}).end()), 0u);
    // The field is summed over all records, so a second kill of t0 that was not dropped would make
    // 2.
    uint32_t kills = 0;
    for (uint32_t k = 0; k < RecordCount(1); ++k)
        kills += GetPsField(Records(1)[k].Instr, PS_EXPORT);
    EXPECT_EQ(kills, 1u);
    // The state also remembers that the program kills, apart from the record that does it.
    EXPECT_NE(PsState(1)->Flags & PS_STATE_KILL, 0u);
    Delete(1);

    // Two pads then the completion: three rows and one fetch; the pads' modifiers reach the first two rows.
    ASSERT_EQ(CreatePs(1, Stream(1, 1)
                              .op(TEX, dt(0), {})
                              .op(TEXM3x3PAD, dt(1), {t(0).modifier(4)})
                              .op(TEXM3x3PAD, dt(2), {t(0).neg()})
                              .op(TEXM3x3TEX, dt(3), {t(0)})
                              .op(MOV, dr(0), {t(3)})
                              .end()),
              0u);
    // Three dot products, the fetch and the final MOV. The pads write no record of their own
    // beyond their row.
    ASSERT_EQ(RecordCount(1), 5u);
    const SHADER_IR_RECORD* rec = Records(1);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(GetPsField(rec[k].Instr, PS_OPCODE), NPS_DP3) << k;
    // The fetch record follows the three rows because its coordinate is made of their results.
    EXPECT_EQ(rec[3].DstKind, PS_KIND_FETCH_SLOT);
    EXPECT_NE(GetPsField(rec[0].Instr, PS_SRC0_MOD), 0u); // _bx2
    EXPECT_EQ(GetPsField(rec[1].Instr, PS_SRC0_MOD), PS_MOD_NEGATE);
    // The completion's own source has no modifier, so nothing of the pads' _bx2 or negation may
    // carry over to the third row.
    EXPECT_EQ(GetPsField(rec[2].Instr, PS_SRC0_MOD), 0u);
    Delete(1);

    // TEXREG2AR fetches at (tM.a, tM.r).
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(TEX, dt(0), {}).op(TEXREG2AR, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end()),
              0u);
    ASSERT_GE(RecordCount(1), 1u);
    EXPECT_EQ(Records(1)[0].DstKind, PS_KIND_FETCH_SLOT);
    // ReadNativeSource decodes the selectors from the instruction word, so the test looks at what
    // was encoded and not at the compile's notes.
    const PS_SOURCE_READ read = ReadNativeSource(Records(1)[0].Instr, 0);
    EXPECT_EQ(read.Select[0], 3u); // a
    EXPECT_EQ(read.Select[1], 0u); // r
    Delete(1);
}

TEST_F(PsTextureTest, ThePadListHoldsThreeAndCompletionsNeedTheirPads) {
    // Counted before the first create, so that blocks a refused compile failed to free would show
    // at the end of the test.
    const size_t before = plat::win32::HeapLiveBlocks();
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"a fourth pad", Stream(1, 1)
                             .op(TEX, dt(0), {})
                             .op(TEXM3x3PAD, dt(1), {t(0)})
                             .op(TEXM3x3PAD, dt(2), {t(0)})
                             .op(TEXM3x2PAD, dt(3), {t(0)})
                             .op(TEXM3x2PAD, dt(4), {t(0)})
                             .end()},
        {"TEXM3x2TEX without its pad", Stream(1, 1).op(TEX, dt(0), {}).op(TEXM3x2TEX, dt(1), {t(0)}).end()},
        {"TEXM3x3TEX with one pad",
         Stream(1, 1).op(TEX, dt(0), {}).op(TEXM3x3PAD, dt(1), {t(0)}).op(TEXM3x3TEX, dt(2), {t(0)}).end()},
        {"TEXM3x2DEPTH without its pad", Stream(1, 3).op(TEX, dt(0), {}).op(TEXM3x2DEPTH, dt(1), {t(0)}).end()},
        {"a ninth luminance slot",
         [] {
             // Each TEXBEML takes a luminance slot even when it writes t2 again, so nine of them
             // pass the limit of eight. The program is built in a lambda because it needs a loop
             // inside the table's initialiser.
             Stream st(1, 1);
             st.op(TEX, dt(1), {});
             for (int k = 0; k < 9; ++k)
                 st.op(TEXBEML, dt(2), {t(1)});
             return st.end();
         }()},
    };
    // Every case gets a handle of its own, so its entry can be looked up without traces of the
    // case before.
    int32_t handle = 1;
    for (const Case& k : cases) {
        EXPECT_EQ(CreatePs(handle, k.tokens), 1u) << k.what;
        // After a refusal the handle has either no entry at all or one that is not in use.
        EXPECT_EQ(PsEntry(handle) == nullptr || PsEntry(handle)->inUse == 0, true) << k.what;
        ++handle;
    }
    // The first create allocated the handle table; nothing else stays.
    EXPECT_LE(plat::win32::HeapLiveBlocks(), before + 2);
    // Eight luminance slots are there.
    Stream eight(1, 1);
    // The same program as the refused one with one TEXBEML fewer, which puts the limit exactly
    // between eight and nine.
    eight.op(TEX, dt(1), {});
    for (int k = 0; k < 8; ++k)
        eight.op(TEXBEML, dt(2), {t(1)});
    EXPECT_EQ(CreatePs(20, eight.op(MOV, dr(0), {t(2)}).end()), 0u);
}

// texbeml: the bump fetch and the luminance (a value carried in its own slot, 40 and up) are written in one phase and
// can be read only in the next, where the product of the two runs.
TEST_F(PsTextureTest, TexbemlMultipliesByTheLuminanceInThePhaseAfterTheFetch) {
    ASSERT_EQ(CreatePs(1, Stream(1, 1).op(TEX, dt(0), {}).op(TEXBEML, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end()), 0u);
    // The pointer belongs to the compiled shader of handle 1 and stays in use to the end of the
    // test, so the shader is not deleted in between.
    const SHADER_IR_RECORD* rec = Records(1);
    const SHADER_IR_RECORD *fetch = nullptr, *luminance = nullptr, *product = nullptr;
    // The three records are told apart by opcode and destination, not by position: the bump fetch
    // is a DP2ADD into a fetch slot, the luminance a MAD into one, and the product is the MUL. The
    // ASSERTs below stop the test if one is missing, before its pointer is used.
    for (uint32_t k = 0; k < RecordCount(1); ++k) {
        const uint32_t op = GetPsField(rec[k].Instr, PS_OPCODE);
        if (op == NPS_DP2ADD && rec[k].DstKind == PS_KIND_FETCH_SLOT)
            fetch = &rec[k];
        else if (op == NPS_MAD && rec[k].DstKind == PS_KIND_FETCH_SLOT)
            luminance = &rec[k];
        else if (op == NPS_MUL)
            product = &rec[k];
    }
    ASSERT_NE(fetch, nullptr);
    ASSERT_NE(luminance, nullptr);
    ASSERT_NE(product, nullptr);
    // Numbers from PS_TEXTURE_SLOTS up carry values and do not name a texture, so the luminance
    // cannot collide with a real fetch.
    EXPECT_GE(luminance->DstNumber, PS_TEXTURE_SLOTS);
    // The pass-through bit marks the slot as a value handed on unsampled.
    EXPECT_NE(GetPsField(luminance->Instr, PS_PASS_THROUGH), 0u);
    // Fetch and luminance have to share a phase, since the product reads both in the one after. In
    // the same phase the MUL would come too early for either result.
    const uint32_t phase = fetch->Flags & PS_IR_PHASE_MASK;
    EXPECT_EQ(luminance->Flags & PS_IR_PHASE_MASK, phase);
    EXPECT_EQ(product->Flags & PS_IR_PHASE_MASK, phase + 1);
}

TEST_F(PsTextureTest, BumpDotAndReflectionLoadsMatchTheReference) {
    std::mt19937 rng(48);
    struct Program {
        const char* what;
        std::vector<uint32_t> tokens;
        // Channels of r0 to compare, bit 0 being x. texbeml and texm3x3 use 0x7 and leave alpha
        // out.
        uint32_t mask;
    };
    // The matrix rows need their stages in sequence: t0 is sampled, t1 and t2 are pads, and t3
    // completes them. texm3x3spec takes its eye from c4, while texm3x3vspec names no constant.
    const Program programs[] = {
        {"texbem", Stream(1, 1).op(TEX, dt(0), {}).op(TEXBEM, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(), 0xF},
        {"texbeml", Stream(1, 1).op(TEX, dt(0), {}).op(TEXBEML, dt(2), {t(0)}).op(MOV, dr(0), {t(2)}).end(), 0x7},
        {"texdp3", Stream(1, 2).op(TEX, dt(0), {}).op(TEXDP3, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(), 0xF},
        {"texdp3tex", Stream(1, 3).op(TEX, dt(0), {}).op(TEXDP3TEX, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end(), 0xF},
        {"texm3x3",
         Stream(1, 2)
             .op(TEX, dt(0), {})
             .op(TEXM3x3PAD, dt(1), {t(0)})
             .op(TEXM3x3PAD, dt(2), {t(0)})
             .op(TEXM3x3, dt(3), {t(0)})
             .op(MOV, dr(0), {t(3)})
             .end(),
         0x7},
        {"texm3x3spec",
         Stream(1, 1)
             .op(TEX, dt(0), {})
             .op(TEXM3x3PAD, dt(1), {t(0)})
             .op(TEXM3x3PAD, dt(2), {t(0)})
             .op(TEXM3x3SPEC, dt(3), {t(0), c(4)})
             .op(MOV, dr(0), {t(3)})
             .end(),
         0xF},
        {"texm3x3vspec",
         Stream(1, 1)
             .op(TEX, dt(0), {})
             .op(TEXM3x3PAD, dt(1), {t(0)})
             .op(TEXM3x3PAD, dt(2), {t(0)})
             .op(TEXM3x3VSPEC, dt(3), {t(0)})
             .op(MOV, dr(0), {t(3)})
             .end(),
         0xF},
    };
    for (int round = 0; round < 6; ++round) {
        // TexturedInputs fills everything first, and the coordinates, w included, are then drawn
        // again from the narrower range. In the other order the draw would be lost.
        psi::Inputs in = TexturedInputs(rng);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), small(-0.5f, 0.5f);
        for (auto& t : in.T) // coordinates in [0, 1]: texdp3 reads its coordinate as texcoord does (saturated)
            for (uint32_t k = 0; k < 4; ++k)
                t[k] = unit(rng);
        // The reference reads BumpMatrix and Luminance, the records read driver constants, so each
        // value is stored twice. Matrices take entries 44 to 51 and luminances 52 to 59: stage 1
        // has 45 and 53, and the two blocks meet without overlapping.
        for (uint32_t n = 0; n < 8; ++n) {
            in.BumpMatrix[n] = {small(rng), small(rng), small(rng), small(rng)};
            in.Luminance[n] = {unit(rng), small(rng), 0, 0};
            in.DriverConstant[40 + n + 4] = in.BumpMatrix[n];
            in.DriverConstant[40 + n + 12] = in.Luminance[n];
        }
        for (const Program& p : programs) {
            const std::string what = std::string(p.what) + " round " + std::to_string(round);
            ASSERT_EQ(CreatePs(1, p.tokens), 0u) << what;
            psi::Outputs ref, native;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(p.tokens, in, &ref, &error)) << what << ": " << error;
            ASSERT_TRUE(Run(1, in, &native)) << what;
            for (uint32_t k = 0; k < 4; ++k) {
                if (((p.mask >> k) & 1) == 0)
                    continue;
                // The compile may put r0 elsewhere, so the native side goes through TempOf, while
                // the reference keeps Direct3D's numbering.
                EXPECT_NEAR(native.Temp[TempOf(1, 0)][k], ref.Temp[0][k], 1e-5f) << what << " "
                                                                                 << "xyzw"[k];
            }
            Delete(1);
        }
    }
}

// The largest ps_2_0 shader: 64 arithmetic and 32 texture instruction slots at the public reference's costs
// (lrp 2, sincos 8, mad and mov 1, texld 1).
std::vector<uint32_t> FullPs20Shader() {
    // The instructions are chosen so that the sums come out exactly: 15 LRP at 2 make 30, 4 SINCOS
    // at 8 make 32, and MAD and MOV add 2, together 64. Changing a count means balancing the
    // others again.
    Stream st(2, 0);
    // All 8 coordinates and 16 samplers are declared, because the loads below go through every one
    // of them.
    for (uint32_t k = 0; k < 8; ++k)
        st.dcl(kDclPlain, dt(k));
    for (uint32_t k = 0; k < 16; ++k)
        st.dcl(DclSampler(2), ds(k));
    // 32 loads cycle through r0 to r7, so each register is loaded four times and each sampler is
    // read twice.
    for (uint32_t k = 0; k < 32; ++k) // texture slots
        st.op(TEX, dr(k % 8), {t(k % 8), s(k % 16)});
    uint32_t slots = 0;
    // Results go to r8 to r11, leaving the loaded r0 to r7 as sources. With them the shader uses
    // twelve temporaries, the number ps_2_0 has.
    for (uint32_t k = 0; k < 15; ++k, slots += 2)
        st.op(LRP, dr(8 + k % 4), {r(k % 8), r((k + 1) % 8), c(k)});
    // 0x25 is SINCOS. It takes its angle from the LRP results and writes x and y of r0 to r3, and
    // the MAD then reads three of those.
    for (uint32_t k = 0; k < 4; ++k, slots += 8)
        st.op(0x25, dr(k).m("xy"), {r(8 + k).s("w"), c(20), c(21)});
    st.op(MAD, dr(0), {r(0), r(1), r(2)});
    st.op(MOV, doC(0), {r(0)});
    slots += 2;
    // Checks the builder itself: if an edit changes the mix, the shader would no longer be the
    // largest one and the test using it would prove less.
    EXPECT_EQ(slots, 64u);
    return st.end();
}

TEST_F(PsTextureTest, AFullPs20ShaderFitsTheRecords) {
    ASSERT_EQ(CreatePs(1, FullPs20Shader()), 0u);
    // Some instructions need more than one record, so a shader at the limit of 64 slots has more
    // than 64 of them. The scratch area therefore cannot be sized by the Direct3D limit.
    EXPECT_GT(RecordCount(1), 64u);
    EXPECT_LE(RecordCount(1), PS_SCRATCH_RECORDS);
}

// ---- numerically

psi::Inputs TexturedInputs(std::mt19937& rng) {
    // Texels take both signs because several programs use them as coordinates or as dot-product
    // operands, where negative values matter as well.
    std::uniform_real_distribution<float> value(-1.0f, 1.0f), unit(0.0f, 1.0f);
    psi::Inputs in{};
    for (auto& texture : in.Tex)
        for (auto& row : texture.Texel)
            for (auto& texel : row)
                for (float& x : texel)
                    x = value(rng);
    // A draw of 0 gives -0.25 and one of 1 gives 1.25, so coordinates run past both edges of the
    // texture. w is 1, which makes a projected load divide by one here.
    for (auto& t : in.T) {
        for (uint32_t k = 0; k < 3; ++k)
            t[k] = unit(rng) * 1.5f - 0.25f;
        t[3] = 1.0f;
    }
    // Drawn last. The tests use fixed seeds, so changing the order or number of draws above would
    // change these constants too.
    for (auto& cc : in.C)
        for (float& x : cc)
            x = value(rng);
    return in;
}

TEST_F(PsTextureTest, TextureInstructionsMatchTheReference) {
    std::mt19937 rng(46);
    struct Program {
        const char* what;
        std::vector<uint32_t> tokens;
    };
    // Each program ends with its result in r0 or oC0. The last argument of op selects the form of
    // the load: 1 for texldp, 2 for texldb. The loads from r1 and the swizzled one cover
    // coordinates that are no plain interpolated input, for a 2D, a volume and a cube sampler.
    const Program programs[] = {
        {"tex", Stream(1, 1).op(TEX, dt(0), {}).op(MOV, dr(0), {t(0)}).end()},
        {"texcoord", Stream(1, 1).op(TEXCOORD, dt(1), {}).op(ADD, dr(0), {t(1), c(0)}).end()},
        {"texreg2ar", Stream(1, 1).op(TEX, dt(0), {}).op(TEXREG2AR, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end()},
        {"texreg2gb", Stream(1, 1).op(TEX, dt(0), {}).op(TEXREG2GB, dt(2), {t(0)}).op(MOV, dr(0), {t(2)}).end()},
        {"texreg2rgb", Stream(1, 2).op(TEX, dt(0), {}).op(TEXREG2RGB, dt(1), {t(0)}).op(MOV, dr(0), {t(1)}).end()},
        {"texm3x2tex", Stream(1, 1)
                           .op(TEX, dt(0), {})
                           .op(TEXM3x2PAD, dt(1), {t(0)})
                           .op(TEXM3x2TEX, dt(2), {t(0)})
                           .op(MOV, dr(0), {t(2)})
                           .end()},
        {"texm3x3tex", Stream(1, 1)
                           .op(TEX, dt(0), {})
                           .op(TEXM3x3PAD, dt(1), {t(0)})
                           .op(TEXM3x3PAD, dt(2), {t(0)})
                           .op(TEXM3x3TEX, dt(3), {t(0)})
                           .op(MOV, dr(0), {t(3)})
                           .end()},
        {"texld", Stream(2, 0)
                      .dcl(kDclPlain, dt(0))
                      .dcl(DclSampler(2), ds(3))
                      .op(TEX, dr(0), {t(0), s(3)})
                      .op(MOV, doC(0), {r(0)})
                      .end()},
        {"texldp", Stream(2, 0)
                       .dcl(kDclPlain, dt(1))
                       .dcl(DclSampler(2), ds(0))
                       .op(TEX, dr(0), {t(1), s(0)}, 1)
                       .op(MOV, doC(0), {r(0)})
                       .end()},
        {"texldb", Stream(2, 0)
                       .dcl(kDclPlain, dt(2))
                       .dcl(DclSampler(2), ds(5))
                       .op(TEX, dr(0), {t(2), s(5)}, 2)
                       .op(MOV, doC(0), {r(0)})
                       .end()},
        {"texld of a computed coordinate from a volume", Stream(2, 0)
                                                             .dcl(kDclPlain, dt(0))
                                                             .dcl(DclSampler(4), ds(2))
                                                             .op(MUL, dr(1), {t(0), c(1)})
                                                             .op(TEX, dr(0), {r(1), s(2)})
                                                             .op(MOV, doC(0), {r(0)})
                                                             .end()},
        {"texld of a computed coordinate from a cube", Stream(2, 0)
                                                           .dcl(kDclPlain, dt(0))
                                                           .dcl(DclSampler(3), ds(2))
                                                           .op(MUL, dr(1), {t(0), c(1)})
                                                           .op(TEX, dr(0), {r(1).s("yxzw"), s(2)})
                                                           .op(MOV, doC(0), {r(0)})
                                                           .end()},
        {"texld of a computed coordinate", Stream(2, 0)
                                               .dcl(kDclPlain, dt(0))
                                               .dcl(DclSampler(2), ds(1))
                                               .op(ADD, dr(1), {t(0), c(0)})
                                               .op(TEX, dr(0), {r(1), s(1)})
                                               .op(MOV, doC(0), {r(0)})
                                               .end()},
        {"texld of a swizzled coordinate", Stream(2, 0)
                                               .dcl(kDclPlain, dt(0))
                                               .dcl(DclSampler(2), ds(1))
                                               .op(TEX, dr(0), {t(0).s("yxzw"), s(1)})
                                               .op(MOV, doC(0), {r(0)})
                                               .end()},
        {"texld 1.4 of a computed coordinate", Stream(1, 4)
                                                   .op(TEXCOORD, dr(1), {t(0)})
                                                   .op(ADD, dr(1), {r(1), c(0)})
                                                   .op(TEX, dr(2), {r(1)})
                                                   .op(MOV, dr(0), {r(2)})
                                                   .end()},
    };
    for (int round = 0; round < 6; ++round) {
        const psi::Inputs in = TexturedInputs(rng);
        for (const Program& p : programs) {
            const std::string what = std::string(p.what) + " round " + std::to_string(round);
            ASSERT_EQ(CreatePs(1, p.tokens), 0u) << what;
            psi::Outputs ref, native;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(p.tokens, in, &ref, &error)) << what << ": " << error;
            ASSERT_TRUE(Run(1, in, &native)) << what;
            // The low half of the first token is the version: 0x0104 is 1.4 and 0x0200 is 2.0.
            // Programs of 1.x return their colour in r0, those of 2.0 in oC0, so the two are read
            // from different places.
            const bool two = (p.tokens[0] & 0xFFFF) >= 0x0200;
            for (uint32_t k = 0; k < 4; ++k) {
                const float want = two ? ref.Color[0][k] : ref.Temp[0][k];
                const float got = two ? native.Color[0][k] : native.Temp[TempOf(1, 0)][k];
                EXPECT_NEAR(got, want, 1e-5f) << what << " "
                                              << "xyzw"[k];
            }
            Delete(1);
        }
    }
}

TEST_F(PsTextureTest, Ps14ProjectedLoadsDivideByW) {
    std::mt19937 rng(49);
    for (int round = 0; round < 8; ++round) {
        psi::Inputs in = TexturedInputs(rng);
        // w runs from 0.5 to 2.25 and is 1 in round 2 only, so a load that skipped the division
        // would be seen in the other rounds.
        in.T[1][3] = 0.5f + 0.25f * round;
        // Modifier 10 is the divide by w, the value the selector tests below call kDivideW.
        const auto tokens = Stream(1, 4).op(TEX, dr(0), {t(1).modifier(10)}).end();
        ASSERT_EQ(CreatePs(1, tokens), 0u);
        psi::Outputs ref, native;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << error;
        ASSERT_TRUE(Run(1, in, &native));
        // Compared exactly and not within a tolerance: both sides should pick the same texels, so
        // a coordinate that is only nearly right is not hidden.
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(native.Temp[0][k], ref.Temp[0][k]) << round << " " << k;
        Delete(1);
    }
}

// ps_1_4 coordinates read with selectors: without feature bit 11 the engine takes an interpolated coordinate
// only whole, so other selectors go through a copy; with it, the slot's selector byte swizzles the coordinate.
class PsCoordinateSelectorTest : public PsTextureTest {
protected:
    // The adapter holds the address of features_ and not its value, so a test can switch the
    // feature by assigning the member. The assignment has to come before the create that is meant
    // to see it.
    void SetUp() override {
        PsTextureTest::SetUp();
        adapter_.FeatureWord = &features_;
        hal_.HwAdapter = &adapter_;
    }
    // The record run, with the compile's selector bytes when the engine applies them.
    bool RunSwizzled(int32_t handle, const psi::Inputs& in, psi::Outputs* out) {
        std::string error;
        const bool ok =
            psi::RunPsRecords(Records(handle), RecordCount(handle), in, out, &error, PsState(handle)->TexSlots,
                              features_ != 0 ? PsState(handle)->IdentitySwizzles : nullptr);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    uint32_t SelectorByte(int32_t handle, uint32_t slot) {
        // Four slots share a word, the lowest slot in the lowest byte: slot 5 is bits 8 to 15 of
        // word 1.
        return (PsState(handle)->IdentitySwizzles[slot / 4] >> (8 * (slot % 4))) & 0xFF;
    }
    uint32_t Fetches(int32_t handle) {
        // Counts the records that write a fetch slot. A load whose coordinate the slot can take
        // directly has none, so 0 means no copy was made.
        uint32_t n = 0;
        for (uint32_t k = 0; k < RecordCount(handle); ++k)
            n += Records(handle)[k].DstKind == PS_KIND_FETCH_SLOT ? 1 : 0;
        return n;
    }
    // Zeroed apart from the FeatureWord pointer that SetUp fills in.
    HW_ADAPTER adapter_{};
    uint32_t features_ = 0;
};

TEST_F(PsCoordinateSelectorTest, SelectedCoordinatesMatchTheReference) {
    constexpr uint32_t kSlotSwizzles = 0x800, kDivideZ = 9, kDivideW = 10;
    struct Program {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t mask;       // channels of r0 compared
        uint32_t records[2]; // records written without and with feature bit 11 (a load into r0 counts the
                             // program's final move of r0)
        uint32_t fetches[2]; // of them fetch records
    };
    // A texld of t.xyz shows the difference: without the feature it takes four records, one of
    // them the fetch; with it the slot does the selecting, and only the final move of r0 is left.
    // The _dw.xyw form needs no copy either way. The feature can also cost a record: texcrd of
    // r1.xyz from t2 goes from one to two.
    const Program programs[] = {
        {"texcrd of selected channels",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(0).s("yxw")}).op(MOV, dr(0), {r(1)}).end(),
         0x7,
         {3, 2},
         {0, 0}},
        {"texcrd of three channels stands for the coordinate",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(2)}).op(ADD, dr(0), {r(1), c(0)}).end(),
         0x7,
         {1, 2},
         {0, 0}},
        {"texcrd of four channels", Stream(1, 4).op(TEXCOORD, dr(0), {t(3)}).end(), 0xF, {1, 1}, {0, 0}},
        {"texcrd of three channels, then w written",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(2)}).op(MOV, dr(1).m("w"), {c(1)}).op(MOV, dr(0), {r(1)}).end(),
         0xF,
         {3, 3},
         {0, 0}},
        {"texld of t.xyz", Stream(1, 4).op(TEX, dr(0), {t(1).s("xyz")}).end(), 0xF, {4, 1}, {1, 0}},
        {"texld of t.yxz",
         Stream(1, 4).op(TEX, dr(2), {t(1).s("yxz")}).op(MOV, dr(0), {r(2)}).end(),
         0xF,
         {4, 1},
         {1, 0}},
        {"texld of t_dz.xyz",
         Stream(1, 4).op(TEX, dr(0), {t(1).s("xyz").modifier(kDivideZ)}).end(),
         0xF,
         {4, 1},
         {1, 0}},
        {"texld of t_dw.xyw",
         Stream(1, 4).op(TEX, dr(0), {t(1).s("xyw").modifier(kDivideW)}).end(),
         0xF,
         {1, 1},
         {0, 0}},
    };
    std::mt19937 rng(50);
    for (uint32_t feature = 0; feature < 2; ++feature) {
        // Set before the programs are compiled, since the compile chooses between copy and
        // selector byte. RunSwizzled reads the same member later in the loop.
        features_ = feature != 0 ? kSlotSwizzles : 0;
        for (int round = 0; round < 4; ++round) {
            psi::Inputs in = TexturedInputs(rng);
            std::uniform_real_distribution<float> divisor(0.5f, 2.0f);
            // Divisors stay between 0.5 and 2, away from zero. t1 also gets a new z, because the
            // _dz programs divide by it. Coordinate 3 must be put back to w = 1 after this loop,
            // or the loop would overwrite it.
            for (auto& t : in.T)
                t[3] = divisor(rng);
            in.T[1][2] = divisor(rng);
            // texcrd gives (u, v, w, 1) in the reference; the engine passes the w the vertex stage wrote, which is
            // 1 for an ordinary coordinate set.
            in.T[3][3] = 1.0f;
            for (const Program& p : programs) {
                const std::string what = std::string(p.what) + (feature != 0 ? " with" : " without") +
                                         " feature bit 11, round " + std::to_string(round);
                ASSERT_EQ(CreatePs(1, p.tokens), 0u) << what;
                // The expected counts are indexed by the feature, 0 without and 1 with it. They
                // are checked before the run, so a right picture made by the wrong path still
                // fails.
                EXPECT_EQ(RecordCount(1), p.records[feature]) << what;
                EXPECT_EQ(Fetches(1), p.fetches[feature]) << what;
                psi::Outputs ref, native;
                std::string error;
                ASSERT_TRUE(psi::RunPsReference(p.tokens, in, &ref, &error)) << what << ": " << error;
                ASSERT_TRUE(RunSwizzled(1, in, &native)) << what;
                for (uint32_t k = 0; k < 4; ++k)
                    if (((p.mask >> k) & 1) != 0) {
                        EXPECT_NEAR(native.Temp[TempOf(1, 0)][k], ref.Temp[0][k], 1e-5f) << what << " "
                                                                                         << "xyzw"[k];
                    }
                Delete(1);
            }
        }
    }
}

TEST_F(PsCoordinateSelectorTest, Ps14DivideModifiersDivideByTheirOwnComponent) {
    // _dz divides x and y by z, _dw by w: texcrd writes the quotient (z then 1), texld samples at it. The
    // coordinates' z and w differ, so a division by the wrong one samples another texel or writes another value.
    constexpr uint32_t kSlotSwizzles = 0x800, kDivideZ = 9, kDivideW = 10;
    // The ps_1_4 phase token, put into the stream raw because it has no operands.
    constexpr uint32_t kPhase = 0x0000FFFD;
    struct Program {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t mask; // channels of r0 compared
    };
    // With t0 = (1.0, -0.5, 0.5), t_dz.xyz gives (2, -1, 1). The programs cover both modifiers on
    // texcrd and texld, a partial write whose z and w come from a constant, and a coordinate
    // computed in the first phase and divided in the second.
    const Program programs[] = {
        {"texcrd of t_dz.xyz",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(0).s("xyz").modifier(kDivideZ)}).op(MOV, dr(0), {r(1)}).end(),
         0x7},
        {"texcrd of t_dw.xyw",
         Stream(1, 4).op(TEXCOORD, dr(1).m("xyz"), {t(2).s("xyw").modifier(kDivideW)}).op(MOV, dr(0), {r(1)}).end(),
         0x7},
        {"texcrd of t_dw.xyw into four channels",
         Stream(1, 4).op(TEXCOORD, dr(0), {t(3).s("xyw").modifier(kDivideW)}).end(), 0xF},
        {"texcrd of t_dz.xyz into x and y, then read",
         Stream(1, 4)
             .op(TEXCOORD, dr(1).m("xy"), {t(1).s("xyz").modifier(kDivideZ)})
             .op(MOV, dr(1).m("zw"), {c(1)})
             .op(ADD, dr(0), {r(1), c(0)})
             .end(),
         0xF},
        {"texld of t_dz", Stream(1, 4).op(TEX, dr(0), {t(1).modifier(kDivideZ)}).end(), 0xF},
        {"texld of t_dz.xyz", Stream(1, 4).op(TEX, dr(0), {t(1).s("xyz").modifier(kDivideZ)}).end(), 0xF},
        {"texld of t_dw.xyw", Stream(1, 4).op(TEX, dr(0), {t(1).s("xyw").modifier(kDivideW)}).end(), 0xF},
        {"texld of a computed r_dz in the second phase",
         Stream(1, 4)
             .op(TEXCOORD, dr(1), {t(0)})
             .op(ADD, dr(1), {r(1), c(0)})
             .raw(kPhase)
             .op(TEX, dr(2), {r(1).modifier(kDivideZ)})
             .op(MOV, dr(0), {r(2)})
             .end(),
         0xF},
    };
    std::mt19937 rng(52);
    for (uint32_t feature = 0; feature < 2; ++feature) {
        features_ = feature != 0 ? kSlotSwizzles : 0;
        for (int round = 0; round < 6; ++round) {
            psi::Inputs in = TexturedInputs(rng);
            // z falls in 0.3 to 1.7 and w in 2.3 to 3.7. The two ranges do not meet and neither
            // contains zero.
            std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f), divisor(0.3f, 1.7f);
            for (auto& t : in.T) {
                t[0] = coordinate(rng);
                t[1] = coordinate(rng);
                t[2] = divisor(rng);
                t[3] = divisor(rng) + 2.0f; // never equal to z
            }
            // The computed coordinate is t0 + c0, so its z lies between 0.8 and 2.2.
            in.C[0][2] = 0.5f; // the computed coordinate's z stays away from 0
            for (const Program& p : programs) {
                const std::string what = std::string(p.what) + (feature != 0 ? " with" : " without") +
                                         " feature bit 11, round " + std::to_string(round);
                ASSERT_EQ(CreatePs(1, p.tokens), 0u) << what;
                psi::Outputs ref, native;
                std::string error;
                ASSERT_TRUE(psi::RunPsReference(p.tokens, in, &ref, &error)) << what << ": " << error;
                ASSERT_TRUE(RunSwizzled(1, in, &native)) << what;
                for (uint32_t k = 0; k < 4; ++k)
                    if (((p.mask >> k) & 1) != 0) {
                        // Quotients reach 2 / 0.3, about 6.7, so the bound grows with the wanted
                        // value in place of a fixed 1e-5.
                        EXPECT_NEAR(native.Temp[TempOf(1, 0)][k], ref.Temp[0][k],
                                    1e-5f * (1.0f + std::fabs(ref.Temp[0][k])))
                            << what << " "
                            << "xyzw"[k];
                    }
                Delete(1);
            }
        }
    }
}

TEST_F(PsCoordinateSelectorTest, FeatureBit11KeepsTheSelectorsPerSlot) {
    // Has to stand before the first create, as the selector bytes are written during the compile.
    features_ = 0x800;
    // ps_1_4 texcrd and texld, and a ps_2_0 load of a swizzled coordinate: one direct slot each, its byte packed
    // x | y << 2 | z << 4 | w << 6; every other slot keeps the identity 0xE4.
    ASSERT_EQ(CreatePs(1, Stream(1, 4)
                              .op(TEXCOORD, dr(1).m("xyz"), {t(0).s("yxw")})
                              .op(TEX, dr(0), {t(1).s("xyz")})
                              .op(ADD, dr(0), {r(0), r(1)})
                              .end()),
              0u);
    // yxw names three components and the last one repeats, so w fills both upper fields: the byte
    // is 0xF1.
    EXPECT_EQ(SelectorByte(1, 0), 1u | 0u << 2 | 3u << 4 | 3u << 6);
    // Here z repeats and the byte is 0xA4, not the identity, although x, y and z are in their
    // usual places.
    EXPECT_EQ(SelectorByte(1, 1), 0u | 1u << 2 | 2u << 4 | 2u << 6);
    // Slot 2 is used by neither load, which shows that the compile filled in the identity for it.
    EXPECT_EQ(SelectorByte(1, 2), 0xE4u);
    EXPECT_EQ(Fetches(1), 0u);
    Delete(1);
    const auto ps20 = Stream(2, 0)
                          .dcl(kDclPlain, dt(0))
                          .dcl(DclSampler(2), ds(1))
                          .op(TEX, dr(0), {t(0).s("yxzw"), s(1)})
                          .op(MOV, doC(0), {r(0)})
                          .end();
    ASSERT_EQ(CreatePs(1, ps20), 0u);
    // The ps_2_0 swizzle names all four components, so nothing repeats: yxzw packs to 0xE1.
    EXPECT_EQ(SelectorByte(1, 0), 1u | 0u << 2 | 2u << 4 | 3u << 6);
    EXPECT_EQ(Fetches(1), 0u);
    std::mt19937 rng(51);
    const psi::Inputs in = TexturedInputs(rng);
    psi::Outputs ref, native;
    std::string error;
    ASSERT_TRUE(psi::RunPsReference(ps20, in, &ref, &error)) << error;
    ASSERT_TRUE(RunSwizzled(1, in, &native));
    // A version 2.0 program, so the result is read from oC0 and needs no TempOf.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_NEAR(native.Color[0][k], ref.Color[0][k], 1e-5f) << "xyzw"[k];
    Delete(1);
    // A compile without the feature leaves the words alone (they stay 0, not loaded).
    features_ = 0;
    // The same tokens as before, so only the feature differs. The swizzled coordinate now costs
    // the one fetch record counted below.
    ASSERT_EQ(CreatePs(1, ps20), 0u);
    EXPECT_EQ(PsState(1)->IdentitySwizzles[0], 0u);
    EXPECT_EQ(Fetches(1), 1u);
}

// Game-patch word 0L bit 28: a ps_2_0 load from a temporary that a plain move of r, g and b filled from an
// interpolated coordinate reads a new extra coordinate input, fed with the coordinate the move read.
TEST_F(PsTextureTest, TheCopiedCoordinatePatchReadsAnExtraInput) {
    // Bit 28 of the word is the patch. 7 is the coordinate input the compile is expected to add,
    // the highest of the eight.
    constexpr uint32_t kPatch0LExtraCoordinate = 1u << 28, kTop = 7;
    // Only the move varies between the cases. The load always reads r0 and samples with s3, so any
    // difference in the records comes from how r0 was filled.
    auto program = [](const Dst& copy, const Src& from) {
        return Stream(2, 0)
            .dcl(kDclPlain, dt(2))
            .dcl(DclSampler(2), ds(3))
            .op(MOV, copy, {from})
            .op(TEX, dr(1), {r(0), s(3)})
            .op(MOV, doC(0), {r(1)})
            .end();
    };
    const auto patched = program(dr(0).m("xyz"), t(2));
    // One case meets every condition, and each of the others breaks a single one: the patch bit,
    // the mask with alpha or without blue, or a source that is no coordinate.
    struct Case {
        const char* what;
        uint32_t patch;
        std::vector<uint32_t> tokens;
        bool applies;
    } cases[] = {
        {"the patch on", kPatch0LExtraCoordinate, patched, true},
        {"the patch off", 0, patched, false},
        {"a move with alpha", kPatch0LExtraCoordinate, program(dr(0), t(2)), false},
        {"a move of two channels", kPatch0LExtraCoordinate, program(dr(0).m("xy"), t(2)), false},
        {"a move from a constant", kPatch0LExtraCoordinate, program(dr(0).m("xyz"), c(2)), false},
    };
    std::mt19937 rng(52);
    for (const Case& k : cases) {
        // The patch word is read by the compile, so it is set for each case before its create.
        hal_.GamePatch[GAME_PATCH_0_LOW] = k.patch;
        ASSERT_EQ(CreatePs(1, k.tokens), 0u) << k.what;
        const PS_COMPILE_STATE* state = PsState(1);
        uint32_t fetches = 0;
        for (uint32_t n = 0; n < RecordCount(1); ++n)
            fetches += Records(1)[n].DstKind == PS_KIND_FETCH_SLOT ? 1 : 0;
        if (k.applies) {
            EXPECT_EQ(state->ExtraInputs, 1u) << k.what;
            EXPECT_EQ(state->TexcoordInput[kTop][0], 0x6u) << k.what;
            EXPECT_EQ(state->TexcoordInput[kTop][1], 2u) << k.what;
            // Three bits per input: the source of input 7 sits in bits 21 to 23 and must read 2,
            // the coordinate the move copied.
            EXPECT_EQ((state->ExtraInputSources >> (3 * kTop)) & 7, 2u) << k.what;
            EXPECT_EQ(fetches, 0u) << k.what; // the new input is sampled directly
            // Looks through all slots, since the slot number itself is not part of what is
            // promised: some slot has to pair coordinate 7 with texture 3.
            bool sampled = false;
            for (const PS_TEX_SLOT& slot : state->TexSlots)
                sampled = sampled || (slot.Coordinate == kTop && slot.Texture == 3);
            EXPECT_TRUE(sampled) << k.what;
            // The vertex side feeds the extra input with coordinate 2: the load samples what it sampled before.
            psi::Inputs in = TexturedInputs(rng);
            // The reference runs the unpatched program and samples at t2, the records at t7. They
            // can agree only if both coordinates hold the same values.
            in.T[kTop] = in.T[2];
            psi::Outputs ref, native;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(k.tokens, in, &ref, &error)) << error;
            ASSERT_TRUE(Run(1, in, &native));
            for (uint32_t ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(native.Color[0][ch], ref.Color[0][ch], 1e-5f) << k.what << " "
                                                                          << "xyzw"[ch];
        } else {
            EXPECT_EQ(state->ExtraInputs, 0u) << k.what;
            EXPECT_EQ(state->ExtraInputSources, 0u) << k.what;
            // Without the patch the load goes through r0, which takes a fetch record.
            EXPECT_EQ(fetches, 1u) << k.what;
        }
        Delete(1);
    }
    // Puts the word back, so that the last case's patch does not outlive the loop.
    hal_.GamePatch[GAME_PATCH_0_LOW] = 0;
}

TEST_F(PsTextureTest, KillsAndDepthsMatchTheReference) {
    std::mt19937 rng(47);
    for (int round = 0; round < 12; ++round) {
        psi::Inputs in = TexturedInputs(rng);
        // Each component of t0 takes its turn, negative in even rounds. The others stay random and
        // can fall to -0.25, so an odd round may kill too, and the result is compared with the
        // reference and not with a fixed answer.
        in.T[0][round % 3] = round % 2 == 0 ? -0.5f : 0.5f;
        const auto kill = Stream(1, 1).op(TEXKILL, dt(0), {}).op(MOV, dr(0), {c(0)}).end();
        ASSERT_EQ(CreatePs(1, kill), 0u);
        psi::Outputs ref, native;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(kill, in, &ref, &error)) << error;
        ASSERT_TRUE(Run(1, in, &native));
        EXPECT_EQ(native.Killed, ref.Killed) << round;
        Delete(1);

        // texdepth: r5.x / r5.y, and depth 1 when r5.y is 0.
        in.C[0] = {0.3f + 0.1f * round, round % 3 == 0 ? 0.0f : 0.5f + 0.2f * round, 0, 0};
        // TEXDEPTH has no source operand and works on r5 itself, so the move has to fill r5 first.
        // Round 1 divides 0.4 by 0.7 and gives about 0.571.
        const auto depth = Stream(1, 4).op(MOV, dr(5), {c(0)}).op(TEXDEPTH, dr(5), {}).op(MOV, dr(0), {c(1)}).end();
        ASSERT_EQ(CreatePs(1, depth), 0u) << round;
        ASSERT_TRUE(psi::RunPsReference(depth, in, &ref, &error)) << error;
        ASSERT_TRUE(Run(1, in, &native));
        EXPECT_NEAR(native.Depth, ref.Depth, 1e-6f) << round;
        // The rounds divisible by 3 have y = 0. There the depth must be exactly 1, whatever the
        // reference says.
        if (in.C[0][1] == 0.0f) {
            EXPECT_EQ(native.Depth, 1.0f) << round;
        }
        Delete(1);

        // texm3x2depth: a zero second row gives depth 1 too.
        if (round % 3 == 0)
            in.T[2] = {0, 0, 0, 1};
        // In rounds 0, 3, 6 and 9 coordinate 2 has just been zeroed. It is the second row, so its
        // dot product with the texel of t0 is 0 and there is nothing to divide by.
        const auto m3x2 = Stream(1, 3)
                              .op(TEX, dt(0), {})
                              .op(TEXM3x2PAD, dt(1), {t(0)})
                              .op(TEXM3x2DEPTH, dt(2), {t(0)})
                              .op(MOV, dr(0), {t(0)})
                              .end();
        ASSERT_EQ(CreatePs(1, m3x2), 0u) << round;
        ASSERT_TRUE(psi::RunPsReference(m3x2, in, &ref, &error)) << error;
        ASSERT_TRUE(Run(1, in, &native));
        // Looser than the 1e-6 of texdepth, since this depth is the quotient of two dot products
        // and not of two constants.
        EXPECT_NEAR(native.Depth, ref.Depth, 1e-5f) << round;
        Delete(1);
    }
}

} // namespace
} // namespace orx_test
