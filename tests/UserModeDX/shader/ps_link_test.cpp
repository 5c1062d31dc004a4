// The link of a pixel program: compiled shaders linked into their variants and run phase by phase against
// the Direct3D reference, the retry modes and the bounds of the phase buffers.
#include <cmath>
#include <cstring>
#include <memory>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "tests/UserModeDX/shader/ps_fixture.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"
#include "tests/support/stand_ins.h"

// Compiles small pixel programs, links them and executes the resulting phase buffers on an
// interpreter, then compares the colour with a reference interpreter fed the same tokens. The
// fixtures own the blocks the context points to and repeat the order bind, select, patch, reset
// constants, link. A run needs a successful link first, because it takes the instruction counts,
// constant layout and carry lists from the compile state that the link filled. A wrapper around
// the optimiser shares two global counters with the tests, through which they force retries and
// see how many attempts came that far.
ORX_REAL_DECLARE(OptimizeNativePixelProgram);

namespace orx_test {
// Results the optimiser stand-in gives before it answers as the real one: non-zero asks for a retry.
uint32_t g_optimiserRetries = 0;
// Attempts that reached the optimiser. It only grows, so a test sets it to 0 just before the link
// it wants to measure.
uint32_t g_optimiserCalls = 0;
} // namespace orx_test

// Counts the call and overrides the answer while retries are still owed. With g_optimiserRetries
// at 2, calls one and two return 1 and call three returns the real result, so a link that is
// allowed three attempts succeeds in its last.
uint32_t OptimizeNativePixelProgram(CONTEXT_3D* c, PS_COMPILE_STATE* s, PS_LINK_CURSORS* cursors) {
    ++orx_test::g_optimiserCalls;
    // The real optimiser runs even when its answer is thrown away. A forced retry therefore starts
    // from what a finished optimiser pass leaves behind, not from an attempt that stopped before
    // it.
    const uint32_t r = orx_real_OptimizeNativePixelProgram(c, s, cursors);
    if (orx_test::g_optimiserRetries > 0) {
        --orx_test::g_optimiserRetries;
        return 1;
    }
    return r;
}

namespace orx_test {
namespace {

using namespace ps;

class PsLinkTest : public PixelTest {
protected:
    // The base fixture comes first because it prepares the context that is filled in here. The
    // context only borrows these blocks: the fixture members own them and outlive TearDown, which
    // still works on the context.
    void SetUp() override {
        PixelTest::SetUp();
        support_ = std::make_unique<SHADER_SUPPORT>();
        block_ = std::make_unique<PACKED_CONST_BLOCK>();
        dirty_ = std::make_unique<HW_REG_DIRTY_LIST>();
        context_.shaderSupport = support_.get();
        // Both context pointers name one support block, so a value written through either is seen
        // through the other.
        context_.engineDrawState = support_.get();
        context_.state.constBlock = block_.get();
        context_.state.regDirtyList = dirty_.get();
        // Enables writes of red, green, blue and alpha; the tests compare four components of the
        // colour.
        context_.renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
        target_.Format = SURFACE_FORMAT_A8R8G8B8;
        context_.renderTargets[0] = &target_;
    }
    // Releases the variants of table entry 0 before the base fixture is torn down, as the call
    // needs both the HAL object and the table. The table pointer is null when no table was set up,
    // hence the test.
    void TearDown() override {
        if (context_.psTable != nullptr)
            FreePixelShaderVariants(&hal_, &context_.psTable[0]);
        PixelTest::TearDown();
    }
    uint32_t BindPs(int32_t handle) {
        int32_t args[2] = {handle, 0};
        return BindPixelShader(&hal_, args);
    }
    // The answer depends on the last bind and selection, so fetch the pointer again after each
    // link instead of keeping an old one.
    PS_VARIANT* Current() { return CurrentPixelVariant(&context_); }
    // Binds, selects, patches for the textures and links, as the draw-time binding does.
    uint32_t Link(int32_t handle) {
        EXPECT_EQ(BindPs(handle), 0u);
        // Tests link one handle repeatedly after changing a texture format, a stage state or the
        // retry count. The bind alone would look unchanged, so the state is marked as changed
        // before the variant is selected.
        support_->pixelBind.stateChanged = 1;
        SelectPixelShaderVariant(&hal_);
        // The function returns a value, which rules out the fatal ASSERT macros. The null check
        // therefore stands beside the expectation, and 99 reports that there was no variant to
        // link.
        PS_VARIANT* v = Current();
        EXPECT_NE(v, nullptr);
        if (v == nullptr)
            return 99;
        // Patching comes before the link because it prepares the variant for the bound textures,
        // including descriptors that the link reads. The constants are reset last, so the link
        // allocates them afresh.
        PatchPixelProgramForTextures(&context_, v);
        ResetPixelProgramConstants(&hal_);
        return LinkPixelProgram(&context_);
    }

    std::unique_ptr<SHADER_SUPPORT> support_;
    std::unique_ptr<PACKED_CONST_BLOCK> block_;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty_;
    // The render target of slot 0. Tests change its format between links to choose between clamped
    // and unclamped colour.
    HAL_SURFACE target_{};
};

// Runs the linked program of the current variant with inputs v0, v1 and returns the colour (temporary 0).

struct CarryUser {
    // The context pointer handed through the interpreter to PassCarries. It borrows the compile
    // state, which must stay alive for the run.
    const PS_COMPILE_STATE* State;
};

// The carries of the next phase: a carried value takes what its slot was written with.
void PassCarries(void* user, uint32_t q, const psp::Vec4* written, psp::Vec4* next) {
    // Works through carry list q of the compile state. A record copies one whole vector from a
    // written slot to a register of the next phase: Slot 2 with Index 5 gives next[5] =
    // written[2]. Records of another kind, or with a slot or index of 64 and above, leave the
    // destination as it was.
    const PS_COMPILE_STATE* s = static_cast<CarryUser*>(user)->State;
    for (uint32_t k = 0; k < s->CarryCount[q]; ++k) {
        const PS_CARRY_RECORD& c = s->Carry[q][k];
        if (c.Kind == PS_CARRY_VALUE && c.Slot < 64 && c.Index < 64)
            next[c.Index] = written[c.Slot];
    }
}

// Adds execution to the link fixture for programs without textures; fetch carries are ignored by
// its callback.
class PsLinkRunTest : public PsLinkTest {
protected:
    // The linked program run with v0 and v1; the value of temporary 0 at its end.
    psp::Vec4 RunLinked(const psi::Vec4& v0, const psi::Vec4& v1, std::string* error, bool* ok) {
        // Call this only after Link has succeeded for the bound shader. The constants are computed
        // again on each call, so several inputs can be tried on one link.
        PS_VARIANT* v = Current();
        PS_COMPILE_STATE* q = PsState(context_.currentPixelShader);
        // The link leaves its constant layout in the compile state, while the constant computation
        // is given the variant. The three layout fields are copied across first; otherwise the
        // image would be built for the layout of an earlier link.
        v->HalfSlotCount = q->ConstLayout.HalfSlotCount;
        v->ConstHalves = q->ConstLayout.Halves;
        v->ConstLayout = q->ConstLayout.AllocMask;
        ComputePixelProgramConstants(&hal_, v);
        psp::Machine m;
        // The machine reads the image through a pointer into the variant, so the variant must not
        // be freed or selected anew until the run ends.
        m.ConstImage = v->ConstImage;
        m.ConstImageBytes = sizeof v->ConstImage;
        // A constant slot spans two half slots and takes its format from the even one: slot 3
        // reads Format[6]. The second bound keeps the index inside the half-slot array if that
        // holds fewer than 128 entries.
        for (uint32_t slot = 0; slot < 64 && 2 * slot < PS_HALF_SLOTS; ++slot)
            m.SlotFormat[slot] = v->ConstHalves.Format[2 * slot];
        m.Input[0] = v0;
        m.Input[1] = v1;
        psp::LinkedPhase phases[PS_PHASES];
        // Phases without code are passed too, with a count of 0, so the array index remains the
        // phase number.
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            phases[p] = {v->PhaseBuffer[p], q->LinkLayout.Count[p]};
        CarryUser user{q};
        *ok = psp::RunLinkedProgram(phases, &m, PassCarries, &user, error);
        // Temporary 0 is returned whether or not the run succeeded, so callers must check ok
        // before they use the value.
        return m.Temp[0];
    }
};

// A seeded random ps_2_0 program of arithmetic on v0, v1, c0 to c3 and r0 to r3, ending with oC0 = r0.
std::vector<uint32_t> RandomProgram(uint32_t seed, uint32_t length) {
    // Unsigned arithmetic wraps, which spreads neighbouring seeds far apart. The shifts and
    // exclusive-ors below would stay at 0 forever from a zero state; the seeds 1 to 40 used here
    // do not produce one.
    uint32_t x = seed * 2654435761u + 12345u;
    auto next = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    // Gives multiples of 1/8 from -2 to 2, which a float holds exactly: a draw of 20 becomes 4 and
    // then 0.5. The cast to int comes before the subtraction, since an unsigned 3 - 16 would wrap
    // to a huge value.
    auto value = [&]() { return static_cast<float>(static_cast<int>(next(33)) - 16) / 8.0f; };
    Stream st(2, 0);
    st.dcl(kDclPlain, dv(0)).dcl(kDclPlain, dv(1));
    for (uint32_t k = 0; k < 4; ++k)
        st.def(dc(k), value(), value(), value(), value());
    // Tracks which temporaries may be read. Only r0 is readable at the start, thanks to the MOV
    // that follows, and a register joins once all four of its components have been written.
    bool written[4] = {true, false, false, false};
    st.op(MOV, dr(0), {v(0)});
    const char* swizzles[] = {"xyzw", "wzyx", "xxxx", "yzxw", "zzww", "wyxz"};
    const char* masks[] = {"xyzw", "xyzw", "x", "yz", "xyw", "w"};
    auto source = [&]() {
        Src src;
        const uint32_t kind = next(3);
        // Picks a temporary, an input or a constant. For a temporary the search moves on to the
        // next written one: with r0 and r2 written, a draw of 1 gives r2 and a draw of 3 wraps to
        // r0. It ends because r0 is written from the first instruction on.
        if (kind == 0) {
            uint32_t n = next(4);
            while (!written[n])
                n = (n + 1) % 4;
            src = r(n);
        } else if (kind == 1) {
            src = v(next(2));
        } else {
            src = c(next(4));
        }
        src = src.s(swizzles[next(6)]);
        if (next(4) == 0)
            src = src.neg();
        return src;
    };
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t d = next(4);
        Dst dst = dr(d);
        const uint32_t op = next(9);
        // Dot products and partial writes need a fully written destination first.
        if (written[d] && op != 7 && op != 8)
            dst = dst.m(masks[next(6)]);
        // The sources stand in braced lists, which C++ evaluates from left to right, so the random
        // draws are assigned in operand order.
        switch (op) {
            case 0:
                st.op(MOV, dst, {source()});
                break;
            case 1:
                st.op(ADD, dst, {source(), source()});
                break;
            case 2:
                st.op(SUB, dst, {source(), source()});
                break;
            case 3:
                st.op(MUL, dst, {source(), source()});
                break;
            case 4:
                st.op(MAD, dst, {source(), source(), source()});
                break;
            case 5:
                st.op(LRP, dst, {source(), source(), source()});
                break;
            case 6:
                st.op(CMP, dst, {source(), source(), source()});
                break;
            case 7:
                st.op(DP3, dst, {source(), source()});
                break;
            default:
                st.op(DP4, dst, {source(), source()});
                break;
        }
        if (dst.mask == 0xF)
            written[d] = true;
        else if (!written[d])
            written[d] = false;
    }
    // The final value also stays in r0, which is why the linked run can be judged by temporary 0.
    st.op(MOV, doC(0), {r(0)});
    return st.end();
}

// The main oracle: random programs compiled, linked and run phase by phase equal the Direct3D reference,
// under several render states (the sRGB write, a target that takes the value unclamped, the chip types).
TEST_F(PsLinkRunTest, RandomProgramsLinkedEqualTheReference) {
    struct StateRow {
        const char* Name;
        uint32_t Chip;
        uint32_t Srgb;
        uint32_t Target;
        uint32_t Patch0H;
    };
    // Each row changes one setting against the plain row, so a failure in a single row points at
    // that setting.
    const StateRow rows[] = {{"plain", 9, 0, SURFACE_FORMAT_A8R8G8B8, 0},
                             {"srgb write", 9, 1, SURFACE_FORMAT_A8R8G8B8, 0},
                             {"complement split chip", 11, 0, SURFACE_FORMAT_A8R8G8B8, 0},
                             {"untouched target", 9, 0, 0x2048, 0},
                             {"register 0 allocatable", 9, 0, SURFACE_FORMAT_A8R8G8B8, 1}};
    uint32_t linked = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Programs have 4 to 10 random instructions: seed 7 gives 4 and seed 13 gives 10.
        const std::vector<uint32_t> tokens = RandomProgram(seed, 4 + seed % 7);
        for (const StateRow& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + " seed " + std::to_string(seed));
            context_.chipType = row.Chip;
            context_.renderStates[D3DRS_SRGBWRITEENABLE] = row.Srgb;
            target_.Format = row.Target;
            hal_.GamePatch[GAME_PATCH_0_HIGH] = row.Patch0H;
            // Handle 1 is reused for each combination, so the shader of the previous one is
            // deleted before the next is created.
            if (PsEntry(1) != nullptr && PsEntry(1)->inUse != 0) {
                int32_t handle = 1;
                DeletePixelShader(&hal_, &handle);
            }
            ASSERT_EQ(CreatePs(1, tokens), 0u);
            ASSERT_EQ(Link(1), PS_LINKED);
            ++linked;
            // Native register 0 is reserved in every phase unless the patch leaves it to the allocator.
            for (uint32_t p = 1; p < PS_PHASES; ++p)
                EXPECT_EQ(PsState(1)->NativeTemp[p][0].State, row.Patch0H != 0 ? PS_USE_FREE : PS_USE_DEFINED);
            for (uint32_t trial = 0; trial < 3; ++trial) {
                psi::Inputs in{};
                for (uint32_t k = 0; k < 4; ++k) {
                    // The inputs depend only on seed, trial and component, and stay in [0, 1).
                    // Seed 1 in trial 0 gives v0 = (0.125, 0.25, 0.375, 0.5) and v1 = (0.7, 0.9,
                    // 0.1, 0.3).
                    in.V[0][k] = 0.125f * static_cast<float>((seed + 3 * trial + k) % 8);
                    in.V[1][k] = 0.1f * static_cast<float>((seed * 7 + trial + 2 * k) % 10);
                }
                psi::Outputs ref;
                std::string error;
                ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << error;
                bool ok = false;
                const psp::Vec4 got = RunLinked(in.V[0], in.V[1], &error, &ok);
                ASSERT_TRUE(ok) << error;
                for (uint32_t k = 0; k < 4; ++k) {
                    // The reference colour is not clamped, whereas the linked program clamps for
                    // the target. The expected value is therefore clamped here, except for format
                    // 0x2048, where the program must deliver it unchanged.
                    float want = ref.Color[0][k];
                    if (row.Target != 0x2048)
                        want = want < 0 ? 0 : (want > 1 ? 1 : want);
                    // The tolerance grows with the size of the value, since unclamped products can
                    // get large: it is 0.004 at 1 and 0.022 at 10.
                    EXPECT_NEAR(got[k], want, 2e-3f * (1.0f + std::fabs(want))) << "component " << k;
                }
            }
        }
    }
    // 40 seeds times 5 rows; a skipped combination would show here.
    EXPECT_EQ(linked, 200u);
}

// Registers out in every mode: three attempts, both retry modes, then 4.
TEST_F(PsLinkRunTest, AProgramThatNeverFitsGivesFour) {
    limits_[15] = 3; // registers 1 and 2 beside the reserved register 0
    // The MAD needs r1, r2 and r3 at the same time, one value more than the two registers left.
    // Switching the link mode does not change that, so no attempt can succeed.
    ASSERT_EQ(CreatePs(1, Stream(2, 0)
                              .dcl(kDclPlain, dv(0))
                              .dcl(kDclPlain, dv(1))
                              .op(ADD, dr(1), {v(0), v(1)})
                              .op(MUL, dr(2), {v(0), v(1)})
                              .op(SUB, dr(3), {v(0), v(1)})
                              .op(MAD, dr(0), {r(1), r(2), r(3)})
                              .op(MOV, doC(0), {r(0)})
                              .end()),
              0u);
    g_optimiserCalls = 0;
    EXPECT_EQ(Link(1), PS_LINK_TOO_LARGE);
    // Both mode bits must be set, which shows that the link gave up only after trying the last
    // mode.
    EXPECT_EQ(PsState(1)->Flags & 0x300, 0x300u);
    EXPECT_EQ(g_optimiserCalls, 0u); // no attempt got as far as the optimiser
    // The mark of a link in progress must be cleared on the failing path as well.
    EXPECT_EQ(PsState(1)->Linking, 0u);
    // With one more register the same program links in the first attempt.
    limits_[15] = 4;
    // The handle is deleted so that it can be created again. The flag check below then sees a new
    // compile state, without mode bits from the failed link.
    int32_t handle = 1;
    DeletePixelShader(&hal_, &handle);
    ASSERT_EQ(CreatePs(1, RandomProgram(3, 5)), 0u);
    EXPECT_EQ(Link(1), PS_LINKED);
    EXPECT_EQ(PsState(1)->Flags & 0x300, 0u);
}

// The optimiser's retry: first the pair mode alone (constants kept), then both modes, then the end.
TEST_F(PsLinkRunTest, OptimiserRetriesWalkTheModes) {
    struct Row {
        uint32_t Retries, Result, Flags, Calls;
    };
    // Two retries show the walk: the first attempt has no mode bit, the second has 0x100, the
    // third has 0x300 and links. With three retries the third attempt fails too and no mode is
    // left, so there is no fourth call.
    const Row rows[] = {
        {0, PS_LINKED, 0, 1}, {1, PS_LINKED, 0x100, 2}, {2, PS_LINKED, 0x300, 3}, {3, PS_LINK_TOO_LARGE, 0x300, 3}};
    ASSERT_EQ(CreatePs(1, RandomProgram(5, 6)), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Retries);
        g_optimiserRetries = row.Retries;
        g_optimiserCalls = 0;
        // The same shader is linked in each row. A mode bit left over from the row before would
        // shorten the walk and change the result or the call count, so the rows also check that a
        // link starts with the bits clear.
        EXPECT_EQ(Link(1), row.Result);
        EXPECT_EQ(PsState(1)->Flags & 0x300, row.Flags);
        EXPECT_EQ(g_optimiserCalls, row.Calls);
        // The counter is global; clearing it keeps unused retries from reaching the next row or
        // another test.
        g_optimiserRetries = 0;
    }
}

// The carries of the next phase with textures: a carried value takes what its slot was written with, a
// fetch samples its sampler's fixture texture at the coordinate written to its slot.
struct TextureCarryUser {
    // The context of SampleCarries: the compile state for the carry lists, and the inputs whose
    // textures are sampled. Both are borrowed for the length of one run.
    const PS_COMPILE_STATE* State;
    const psi::Inputs* In;
};

void SampleCarries(void* user, uint32_t q, const psp::Vec4* written, psp::Vec4* next) {
    auto* u = static_cast<TextureCarryUser*>(user);
    const PS_COMPILE_STATE* s = u->State;
    for (uint32_t k = 0; k < s->CarryCount[q]; ++k) {
        const PS_CARRY_RECORD& c = s->Carry[q][k];
        // Checked once for both kinds of carry, because each writes next[c.Index].
        if (c.Index >= 64)
            continue;
        if (c.Kind == PS_CARRY_VALUE && c.Slot < 64) {
            next[c.Index] = written[c.Slot];
        } else if (c.Kind == PS_CARRY_FETCH && c.Register >= 8 && c.Register < PS_TEXTURE_SLOTS) {
            // Fetch registers from 8 upwards take their coordinate from a slot written in the
            // phase before: register 10 reads written[2]. The mask keeps the slot below 64. Lower
            // registers use interpolated coordinates, which the tests sample themselves before the
            // run.
            const psp::Vec4& at = written[(c.Register - 8) & 0x3F];
            const uint32_t sampler = s->TexSlots[c.Register].Texture & 15;
            next[c.Index] = psi::Sample(u->In->Tex[sampler], at[0], at[1]);
        }
    }
}

// Dependent texture reads over several phases: the coordinate computed in one phase is fetched into the
// next, values live across the fetch are carried, and the colour equals the Direct3D reference.
TEST_F(PsLinkRunTest, DependentReadsAcrossPhasesEqualTheReference) {
    // The surface only describes format and size for the link. The texels come from the
    // interpreter inputs, so two stages can share one surface and still return different data.
    HAL_SURFACE texture{};
    texture.Format = SURFACE_FORMAT_A8R8G8B8;
    texture.Width = texture.Height = 4;
    context_.stages[0].texture = &texture;
    context_.stages[1].texture = &texture;
    // The second TEX samples at r3, which depends on the first texel, so it cannot be fetched
    // before the first phase has run. r1 and v0 are read again by the LRP after that fetch and
    // have to survive it.
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .dcl(kDclPlain, dt(0))
                                             .dcl(kDclPlain, dv(0))
                                             .dcl(DclSampler(2), ds(0))
                                             .dcl(DclSampler(2), ds(1))
                                             .def(dc(3), 0.5f, 0.25f, 0.75f, 1.0f)
                                             .op(TEX, dr(2), {t(0), s(0)})
                                             .op(ADD, dr(1), {v(0), c(3)})
                                             .op(MUL, dr(3), {r(1), r(2)})
                                             .op(TEX, dr(4), {r(3), s(1)})
                                             .op(LRP, dr(0), {r(4), r(1), v(0)})
                                             .op(MOV, doC(0), {r(0)})
                                             .end();
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    ASSERT_EQ(Link(1), PS_LINKED);
    PS_COMPILE_STATE* q = PsState(1);
    uint32_t phases = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        phases += q->LinkLayout.Count[p] != 0 ? 1 : 0;
    EXPECT_GE(phases, 2u);
    psi::Inputs in{};
    // Red numbers the texels, so a wrong address changes the result: x = 3, y = 2 gives 11 *
    // 0.0625 = 0.6875. Blue differs between the two samplers, which exposes a fetch from the wrong
    // one.
    for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                in.Tex[s].Texel[y][x] = {0.0625f * static_cast<float>(x + 4 * y), 0.25f * static_cast<float>(y),
                                         s == 0 ? 0.5f : 0.125f * static_cast<float>(x), 1.0f};
    for (uint32_t trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        // The coordinates move across the texture and stay inside it: from (0.1, 0.6) in trial 0
        // to (0.85, 0.1) in trial 5.
        in.T[0] = {0.1f + 0.15f * static_cast<float>(trial), 0.6f - 0.1f * static_cast<float>(trial), 0, 1};
        in.V[0] = {0.2f * static_cast<float>(trial % 3), 0.3f, 0.05f * static_cast<float>(trial), 0.5f};
        psi::Outputs ref;
        std::string error;
        ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << error;
        // The same preparation as in RunLinked, repeated because this run needs texture registers
        // and a callback that samples.
        PS_VARIANT* v = Current();
        v->HalfSlotCount = q->ConstLayout.HalfSlotCount;
        v->ConstHalves = q->ConstLayout.Halves;
        v->ConstLayout = q->ConstLayout.AllocMask;
        ComputePixelProgramConstants(&hal_, v);
        psp::Machine m;
        m.ConstImage = v->ConstImage;
        m.ConstImageBytes = sizeof v->ConstImage;
        for (uint32_t slot = 0; slot < 64 && 2 * slot < PS_HALF_SLOTS; ++slot)
            m.SlotFormat[slot] = v->ConstHalves.Format[2 * slot];
        m.Input[0] = in.V[0];
        // Phase 0's texture registers: the fetched texels of the coordinates.
        for (uint32_t k = 0; k < q->CarryCount[0]; ++k) {
            // Carry list 0 is served before the run, as no earlier phase has written a coordinate.
            // Here the register number directly selects the interpolated coordinate, while the
            // slot table names the sampler.
            const PS_CARRY_RECORD& c = q->Carry[0][k];
            if (c.Kind == PS_CARRY_FETCH && c.Register < 16)
                m.Texture[c.Index] =
                    psi::Sample(in.Tex[q->TexSlots[c.Register].Texture & 15], in.T[c.Register][0], in.T[c.Register][1]);
        }
        psp::LinkedPhase code[PS_PHASES];
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            code[p] = {v->PhaseBuffer[p], q->LinkLayout.Count[p]};
        TextureCarryUser user{q, &in};
        ASSERT_TRUE(psp::RunLinkedProgram(code, &m, SampleCarries, &user, &error)) << error;
        for (uint32_t k = 0; k < 4; ++k) {
            const float want = std::fmin(1.0f, std::fmax(0.0f, ref.Color[0][k]));
            EXPECT_NEAR(m.Temp[0][k], want, 2e-3f) << "component " << k;
        }
    }
    // The surface is local to the test, and the fixture's teardown still uses the context
    // afterwards, so the stages must not keep its address.
    context_.stages[0].texture = nullptr;
    context_.stages[1].texture = nullptr;
}

// After the optimiser merged and packed the pass-throughs of a dependent-read program, the phase layout's fetch
// count of each phase equals a recount of the optimised program's fetches.
TEST_F(PsLinkRunTest, PhaseLayoutCountsEqualTheOptimisedProgram) {
    HAL_SURFACE texture{};
    texture.Format = SURFACE_FORMAT_A8R8G8B8;
    texture.Width = texture.Height = 4;
    context_.stages[0].texture = &texture;
    context_.stages[1].texture = &texture;
    // Switches on the optimiser step under test, and has to be set before the link.
    Setting(DS_VKTDW_PPS_PostOptimization) = 1;
    // Values carried into the dependent phase, each read there in part.
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .dcl(kDclPlain, dt(0))
                                             .dcl(kDclPlain, dv(0))
                                             .dcl(DclSampler(2), ds(0))
                                             .dcl(DclSampler(2), ds(1))
                                             .def(dc(3), 0.5f, 0.25f, 0.75f, 1.0f)
                                             .op(TEX, dr(2), {t(0), s(0)})
                                             .op(ADD, dr(1), {v(0), c(3)})
                                             .op(MUL, dr(5), {v(0), c(3)})
                                             .op(MUL, dr(3), {r(1), r(2)})
                                             .op(TEX, dr(4), {r(3), s(1)})
                                             .op(MAD, dr(0), {r(4), r(1).s("xyxy"), r(5).s("zwzw")})
                                             .op(MOV, doC(0), {r(0)})
                                             .end();
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    ASSERT_EQ(Link(1), PS_LINKED);
    PS_VARIANT* v = Current();
    ASSERT_NE(v, nullptr);
    PS_COMPILE_STATE* q = PsState(1);
    // An independent count taken from the instructions themselves, to compare with the packed
    // control words.
    uint32_t fetches[PS_PHASES] = {};
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        for (uint32_t j = 0; j < q->LinkLayout.Count[p]; ++j) {
            const NATIVE_PS_INSTR& i = v->PhaseBuffer[p][j];
            if ((GetPsField(i, PS_DST_SEL) & PS_DSTSEL_FETCH) == 0)
                continue;
            ++fetches[p];
        }
    // Summed before the layout is run again, so that it reflects what the link recorded. The final
    // check needs it above 0: without a freed slot the equal counts would prove nothing about the
    // correction.
    const uint32_t corrections = v->CarryCorrection[0] + v->CarryCorrection[1] + v->CarryCorrection[2];
    ASSERT_EQ(LayoutPixelProgramPhases(&context_, v), 0u);
    constexpr uint32_t kFetchShift = 8, kCountMask = 0x1F;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        // A control word of 0 marks a phase without layout, so there is no count to compare.
        if (v->PhaseControl[p] == 0)
            continue;
        SCOPED_TRACE(p);
        // The fetch count sits in bits 8 to 12; a word of 0x0300 would hold 3. The shift binds
        // tighter than the mask.
        EXPECT_EQ(v->PhaseControl[p] >> kFetchShift & kCountMask, fetches[p]);
    }
    EXPECT_GT(corrections, 0u) << "the optimiser freed no slot";
    context_.stages[0].texture = nullptr;
    context_.stages[1].texture = nullptr;
}

// Conditional records follow the projection of their marker: a conditional RCP is dropped when the marker's
// stage is not projected, and reads the coordinate's last component (three components: z, code 0) when it is.
TEST_F(PsLinkRunTest, ConditionalRcpFollowsItsMarker) {
    ASSERT_EQ(CreatePs(1, Stream(2, 0)
                              .dcl(kDclPlain, dv(0))
                              .op(MOV, dr(1), {v(0)})
                              .op(RCP, dr(2), {v(0).s("y")})
                              .op(ADD, dr(0), {r(1), r(2)})
                              .op(MOV, doC(0), {r(0)})
                              .end()),
              0u);
    auto* records = static_cast<SHADER_IR_RECORD*>(PsEntry(1)->code);
    // The flags below are set by record index. These checks stop the test if the compiler ordered
    // the records differently, before a wrong record is marked.
    ASSERT_EQ(GetPsField(records[0].Instr, PS_OPCODE), static_cast<uint32_t>(NPS_MOV));
    ASSERT_EQ(GetPsField(records[1].Instr, PS_OPCODE), static_cast<uint32_t>(NPS_RCP));
    records[0].Flags |= 1u << 28; // the marker: its source 0 names coordinate 0
    records[1].Flags |= 1u << 28; // conditional on the projection
    PS_COMPILE_STATE* q = PsState(1);
    // Lets texture register 5 deliver coordinate 0 for sampler 0, so that the conditional record
    // has a descriptor to find.
    q->TexSlots[5] = {0, 4, 0xC, 0, 0};
    struct Row {
        const char* Name;
        uint32_t Projected, Components;
        bool Kept;
        uint32_t Swizzle;
    };
    // The swizzle holds a two-bit code per channel, and one component is replicated: 0x55 is code
    // 1 four times, thus y, and 0xFF is code 3 four times, thus w.
    const Row rows[] = {{"not projected", 0, 3, false, 0},
                        {"projected, three components", 0x100, 3, true, 0x00},
                        {"projected, two components", 0x100, 2, true, 0x55},
                        {"projected, four components", 0x100, 4, true, 0xFF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // 0x100 is the Direct3D flag for a projected coordinate.
        context_.stages[0].state[tstage::TEXTURETRANSFORMFLAGS] = row.Projected;
        // The steps of Link are written out because the descriptor has to be changed between the
        // patch, which fills it, and the link, which reads it.
        ASSERT_EQ(BindPs(1), 0u);
        support_->pixelBind.stateChanged = 1;
        SelectPixelShaderVariant(&hal_);
        PS_VARIANT* v = Current();
        ASSERT_NE(v, nullptr);
        PatchPixelProgramForTextures(&context_, v);
        // Bits 3 and 4 hold the component count minus one. They are cleared first and then set:
        // three components give 2 << 3 = 0x10, four give 0x18.
        v->Descriptor[0] = static_cast<uint16_t>((v->Descriptor[0] & ~0x18u) | (row.Components - 1) << 3);
        ResetPixelProgramConstants(&hal_);
        ASSERT_EQ(LinkPixelProgram(&context_), PS_LINKED);
        const NATIVE_PS_INSTR* rcp = nullptr;
        for (uint32_t k = 0; k < q->LinkLayout.Count[0]; ++k)
            if (GetPsField(v->PhaseBuffer[0][k], PS_OPCODE) == NPS_RCP)
                rcp = &v->PhaseBuffer[0][k];
        // The dropped case is checked on the emitted code: no RCP may remain in phase 0.
        EXPECT_EQ(rcp != nullptr, row.Kept);
        if (rcp == nullptr || !row.Kept)
            continue;
        // The swizzle is on the RCP, or on the move before it that brings the source into format 0.
        const NATIVE_PS_INSTR& reader = GetPsField(*rcp, PS_SRC0_SWIZZLE) == PS_SWIZZLE_IDENTITY ? rcp[-1] : *rcp;
        EXPECT_EQ(GetPsField(reader, PS_SRC0_SWIZZLE), row.Swizzle);
    }
    context_.stages[0].state[tstage::TEXTURETRANSFORMFLAGS] = 0;
}

// The linked program with a bound texture of each converting format: the engine returns the texel as stored,
// the lowering turns it into what Direct3D defines for the format, and the colour equals the reference run
// on the Direct3D texels.
TEST_F(PsLinkRunTest, TextureFormatsLinkedEqualTheReference) {
    struct Format {
        const char* Name;
        uint32_t Code;
        psp::Vec4 (*Want)(const psp::Vec4&);
    };
    // Maps a stored value in [0, 1] to [-1, 1], so 0.2 becomes -0.6. It is static so that the
    // lambdas below can use it without a capture; a lambda with a capture would not convert to the
    // function pointer in Format.
    static float (*const signedOf)(float) = [](float x) { return 2.0f * x - 1.0f; };
    const Format formats[] = {
        {"A8R8G8B8", 8252, [](const psp::Vec4& r) { return r; }},
        {"A8", 2054,
         [](const psp::Vec4& r) {
             return psp::Vec4{0, 0, 0, r[1]};
         }},
        {"V8U8", 4133,
         [](const psp::Vec4& r) {
             return psp::Vec4{signedOf(r[0]), signedOf(r[1]), 1, 1};
         }},
        {"Q8W8V8U8", 8257,
         [](const psp::Vec4& r) {
             return psp::Vec4{signedOf(r[0]), signedOf(r[1]), signedOf(r[2]), signedOf(r[3])};
         }},
        {"X8L8V8U8", 8256,
         [](const psp::Vec4& r) {
             return psp::Vec4{signedOf(r[0]), signedOf(r[1]), r[2], r[3]};
         }},
    };
    HAL_SURFACE texture{};
    texture.KindFlags = SURFACE_KIND_TEXTURE;
    texture.Width = texture.Height = 4;
    context_.stages[0].texture = &texture;
    // r0 = t0's texel * 0.5 + 0.5: signed values stay inside the saturated range of the output.
    const std::vector<uint32_t> tokens = Stream(2, 0)
                                             .dcl(kDclPlain, dt(0))
                                             .dcl(DclSampler(2), ds(0))
                                             .def(dc(3), 0.5f, 0.5f, 0.5f, 0.5f)
                                             .op(TEX, dr(1), {t(0), s(0)})
                                             .op(MAD, dr(0), {r(1), c(3), c(3)})
                                             .op(MOV, doC(0), {r(0)})
                                             .end();
    ASSERT_EQ(CreatePs(1, tokens), 0u);
    // Two sets of inputs: engine holds the texels as stored and feeds the linked program,
    // reference holds the converted ones. They agree only if the linked code does the conversion.
    psi::Inputs engine{}, reference{};
    // The four channels vary differently over the texture and stay within [0, 1], so exchanged
    // channels or texels alter the colour.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            engine.Tex[0].Texel[y][x] = {0.0625f * static_cast<float>(x + 4 * y), 0.2f + 0.2f * static_cast<float>(y),
                                         0.9f - 0.2f * static_cast<float>(x), 0.3f + 0.1f * static_cast<float>(x)};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.Name);
        // The shader is created once; only the format changes, and the link must take it up again.
        // The variant is fetched after the link, since another format may select another one.
        texture.Format = f.Code;
        ASSERT_EQ(Link(1), PS_LINKED);
        PS_COMPILE_STATE* q = PsState(1);
        PS_VARIANT* v = Current();
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                reference.Tex[0].Texel[y][x] = f.Want(engine.Tex[0].Texel[y][x]);
        for (uint32_t trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(trial);
            // Both runs sample at the same coordinates, from (0.1, 0.8) to (0.85, 0.2).
            engine.T[0] = reference.T[0] = {0.1f + 0.25f * static_cast<float>(trial), 0.8f - 0.2f * trial, 0, 1};
            psi::Outputs ref;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(tokens, reference, &ref, &error)) << error;
            v->HalfSlotCount = q->ConstLayout.HalfSlotCount;
            v->ConstHalves = q->ConstLayout.Halves;
            v->ConstLayout = q->ConstLayout.AllocMask;
            ComputePixelProgramConstants(&hal_, v);
            psp::Machine m;
            m.ConstImage = v->ConstImage;
            m.ConstImageBytes = sizeof v->ConstImage;
            for (uint32_t slot = 0; slot < 64 && 2 * slot < PS_HALF_SLOTS; ++slot)
                m.SlotFormat[slot] = v->ConstHalves.Format[2 * slot];
            // The texture registers get the unconverted texels, just as the callback for later
            // phases does.
            for (uint32_t k = 0; k < q->CarryCount[0]; ++k) {
                const PS_CARRY_RECORD& c = q->Carry[0][k];
                if (c.Kind == PS_CARRY_FETCH && c.Register < 16)
                    m.Texture[c.Index] = psi::Sample(engine.Tex[q->TexSlots[c.Register].Texture & 15],
                                                     engine.T[c.Register][0], engine.T[c.Register][1]);
            }
            psp::LinkedPhase code[PS_PHASES];
            for (uint32_t p = 0; p < PS_PHASES; ++p)
                code[p] = {v->PhaseBuffer[p], q->LinkLayout.Count[p]};
            TextureCarryUser user{q, &engine};
            ASSERT_TRUE(psp::RunLinkedProgram(code, &m, SampleCarries, &user, &error)) << error;
            for (uint32_t k = 0; k < 4; ++k) {
                const float want = std::fmin(1.0f, std::fmax(0.0f, ref.Color[0][k]));
                EXPECT_NEAR(m.Temp[0][k], want, 2e-3f) << "component " << k;
            }
        }
    }
    context_.stages[0].texture = nullptr;
}

// A seeded random ps_1_3 program: r0 and r1 from v0, v1 and c0 to c7 with the version's source modifiers
// (negation, bias, signed scaling, complement), replicated alpha, masks rgba, rgb and a, and the result
// shifts and saturation; r0 is the colour.
std::vector<uint32_t> RandomProgram13(uint32_t seed, uint32_t length) {
    // The same generator as in RandomProgram with other constants; none of the seeds 1 to 60
    // starts it at 0.
    uint32_t x = seed * 2246822519u + 3266489917u;
    auto next = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    // Multiples of 1/8 from -1 to 1, the range of constants in version 1 pixel shaders.
    auto value = [&]() { return static_cast<float>(static_cast<int>(next(17)) - 8) / 8.0f; };
    Stream st(1, 3);
    for (uint32_t k = 0; k < 8; ++k)
        st.def(dc(k), value(), value(), value(), value());
    // r0 and r1 are both written in full first, so the generator may read either one at any point
    // and needs no record of written registers.
    st.op(MOV, dr(0), {v(0)});
    st.op(MOV, dr(1), {v(1)});
    // The codes follow the Direct3D source modifiers: 1 negates, 2 is bias, 4 is signed scaling, 6
    // is complement. The two zeros leave about a third of the sources unmodified.
    const uint32_t modifiers[] = {0, 0, 1, 2, 4, 6};
    auto source = [&]() {
        Src src;
        const uint32_t kind = next(3);
        src = kind == 0 ? r(next(2)) : (kind == 1 ? v(next(2)) : c(next(8)));
        if (next(4) == 0)
            src = src.s("w");
        return src.modifier(modifiers[next(6)]);
    };
    const char* masks[] = {"xyzw", "xyzw", "xyz", "w"};
    for (uint32_t i = 0; i < length; ++i) {
        Dst dst = dr(next(2)).m(masks[next(4)]);
        // Draws 3 to 5 leave the result alone. A shift of 1 doubles it; 15 is -1 in the four-bit
        // shift field and halves it.
        const uint32_t shape = next(6);
        if (shape == 0)
            dst = dst.sat();
        else if (shape == 1)
            dst = dst.shl(1);
        else if (shape == 2)
            dst = dst.shl(15);
        switch (next(7)) {
            case 0:
                st.op(MOV, dst, {source()});
                break;
            case 1:
                st.op(ADD, dst, {source(), source()});
                break;
            case 2:
                st.op(SUB, dst, {source(), source()});
                break;
            case 3:
                st.op(MUL, dst, {source(), source()});
                break;
            case 4:
                st.op(MAD, dst, {source(), source(), source()});
                break;
            case 5:
                st.op(LRP, dst, {source(), source(), source()});
                break;
            default:
                // The dot product writes all four components, whatever mask was drawn for the
                // destination.
                st.op(DP3, dst.m("xyzw"), {source(), source()});
                break;
        }
    }
    return st.end();
}

// The earlier versions through the same oracle: their source modifiers reach the link as modifiers.
TEST_F(PsLinkRunTest, RandomVersion13ProgramsLinkedEqualTheReference) {
    uint32_t compiled = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<uint32_t> tokens = RandomProgram13(seed, 3 + seed % 6);
        if (PsEntry(1) != nullptr && PsEntry(1)->inUse != 0) {
            int32_t handle = 1;
            DeletePixelShader(&hal_, &handle);
        }
        // The generator does not check the rules of the version, so creation may refuse a program.
        // Such a seed is skipped and not counted.
        if (CreatePs(1, tokens) != 0)
            continue; // a combination the version does not allow
        ++compiled;
        ASSERT_EQ(Link(1), PS_LINKED);
        for (uint32_t trial = 0; trial < 3; ++trial) {
            psi::Inputs in{};
            for (uint32_t k = 0; k < 4; ++k) {
                in.V[0][k] = 0.125f * static_cast<float>((seed + 3 * trial + k) % 8);
                in.V[1][k] = 0.1f * static_cast<float>((seed * 7 + trial + 2 * k) % 10);
            }
            psi::Outputs ref;
            std::string error;
            ASSERT_TRUE(psi::RunPsReference(tokens, in, &ref, &error)) << error;
            bool ok = false;
            const psp::Vec4 got = RunLinked(in.V[0], in.V[1], &error, &ok);
            ASSERT_TRUE(ok) << error;
            for (uint32_t k = 0; k < 4; ++k) {
                // Version 1 programs leave their colour in r0, so the reference is read from its
                // temporary 0 and not from a colour output.
                const float want = std::fmin(1.0f, std::fmax(0.0f, ref.Temp[0][k]));
                EXPECT_NEAR(got[k], want, 4e-3f) << "component " << k << " trial " << trial;
            }
        }
    }
    // At least half of the 60 seeds must compile, or the test could pass by skipping nearly
    // everything.
    EXPECT_GE(compiled, 30u);
}

} // namespace
} // namespace orx_test
