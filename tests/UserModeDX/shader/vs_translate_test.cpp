// Single instructions through the compile, read back as native instructions: the one-record translators,
// the exchanged sources, the multiply mark, the three forms of the vs_1_1 address-register load, the
// application-298 move, the colour dot products, and the declarations and definitions.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace {

using namespace orx_test::vs;
using orx_test::ShaderTest;

// One row of the table: a token stream to compile and the native listing it must give. An empty
// listing states that the program compiles to no records at all.
struct TranslateCase {
    const char* what;
    std::vector<uint32_t> tokens;
    std::vector<std::string> listing;
};

// Each row is compiled as a program of its own and its whole listing is compared, so an extra or
// missing record fails as well as a wrong one. Where sources are exchanged, swizzle and sign must
// travel with their operand: max of -v0 and c1 is expected as c1, -v0.
TEST_F(ShaderTest, SingleInstructions) {
    const TranslateCase cases[] = {
        {"mov", Stream(1, 1).op(MOV, oPos(), {v(0)}).end(), {"mov o0.xyzw, v0.xyzw"}},
        {"add", Stream(1, 1).op(ADD, oD(0), {v(0), c(1)}).end(), {"add o0.xyzw, v0.xyzw, c1.xyzw"}},
        {"mul", Stream(1, 1).op(MUL, oT(3).m("xy"), {v(2), c(1).s("x")}).end(), {"mul o3.xy, v2.xyzw, c1.xxxx"}},
        {"rcp", Stream(1, 1).op(RCP, r(0).m("x"), {v(1).s("w")}).end(), {"rcp r0.x, v1.wwww"}},
        {"rsq", Stream(1, 1).op(RSQ, r(0).m("x"), {v(1).s("z")}).end(), {"rsq r0.x, v1.zzzz"}},
        {"exp", Stream(1, 1).op(EXP, r(0), {v(1).s("x")}).end(), {"exp r0.xyzw, v1.xxxx"}},
        {"log", Stream(1, 1).op(LOG, r(0), {v(1).s("x")}).end(), {"log r0.xyzw, v1.xxxx"}},
        {"lit", Stream(1, 1).op(LIT, oD(0), {v(1)}).end(), {"lit o0.xyzw, v1.xyzw"}},
        {"dst", Stream(1, 1).op(DST, r(0), {v(0), v(1)}).end(), {"dst r0.xyzw, v0.xyzw, v1.xyzw"}},
        {"dp3", Stream(1, 1).op(DP3, r(0).m("x"), {v(0), c(4)}).end(), {"dp3 r0.x, v0.xyzw, c4.xyzw"}},
        {"dp4", Stream(1, 1).op(DP4, oPos().m("x"), {v(0), c(4)}).end(), {"dp4 o0.x, v0.xyzw, c4.xyzw"}},
        {"mad", Stream(1, 1).op(MAD, oPos(), {v(0), c(1), c(2)}).end(), {"mad o0.xyzw, v0.xyzw, c1.xyzw, c2.xyzw"}},
        {"mova", Stream(2, 0).op(MOVA, a0().m("xy"), {v(0)}).end(), {"arl r0.xy, v0.xyzw"}},
        {"frc in vs_1_1", Stream(1, 1).op(FRC, r(0).m("xy"), {v(0)}).end(), {"frc r0.xy, v0.xyzw"}},
        {"frc of x and y in vs_2_0", Stream(2, 0).op(FRC, r(0).m("xy"), {v(0)}).end(), {"frc r0.xy, v0.xyzw"}},
        // sources 0 and 1 exchanged
        {"min", Stream(1, 1).op(MIN, r(0), {v(0), c(1).s("y")}).end(), {"min r0.xyzw, c1.yyyy, v0.xyzw"}},
        {"max", Stream(1, 1).op(MAX, r(0), {v(0).neg(), c(1)}).end(), {"max r0.xyzw, c1.xyzw, -v0.xyzw"}},
        {"slt", Stream(1, 1).op(SLT, r(0), {v(3), v(4)}).end(), {"slt r0.xyzw, v4.xyzw, v3.xyzw"}},
        {"sge", Stream(1, 1).op(SGE, r(0), {c(7), v(4)}).end(), {"sge r0.xyzw, v4.xyzw, c7.xyzw"}},
        {"slt of fragment programs",
         Stream(1, 1).raw(0x6B).raw(0x800F0000).raw(0x90E40003).raw(0x90E40004).end(),
         {"slt r0.xyzw, v4.xyzw, v3.xyzw"}},
        // declarations, definitions and NOP give no record
        {"dcl, def, nop", Stream(1, 1).dcl(kPosition, 0, dv(0)).def(dc(9), 1, 2, 3, 4).op(NOP, {}).end(), {}},
    };
    int32_t h = 1;
    for (const TranslateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fatal on purpose: the checks below read the compiled program at this handle, and a
        // failed compile ends the test here.
        ASSERT_EQ(Create(h, c.tokens), 0u);
        EXPECT_EQ(Program(h)->CannotRunOnHardware, 0u);
        EXPECT_EQ(Listing(h), c.listing);
        // A fresh handle for each row keeps every compile apart from the programs of earlier rows.
        ++h;
    }
}

// The mark belongs to the record after a MUL, not to the MUL itself. Record 0 is the MUL, record 1
// follows it and is marked, and record 2 follows a MAD, which multiplies too but does not count.
TEST_F(ShaderTest, MultiplyMarksTheNextRecord) {
    ASSERT_EQ(Create(1, Stream(1, 1)
                            .op(MUL, r(0), {v(0), c(0)})
                            .op(MAD, oPos(), {v(1), c(1), t(0)})
                            .op(ADD, oD(0), {v(1), c(1)})
                            .end()),
              0u);
    EXPECT_EQ(Record(1, 0).Word[3] & NVS_AFTER_MUL, 0u);
    EXPECT_EQ(Record(1, 1).Word[3] & NVS_AFTER_MUL, NVS_AFTER_MUL);
    EXPECT_EQ(Record(1, 2).Word[3] & NVS_AFTER_MUL, 0u);
}

// The same MOV to a0 compiles to one, two or three records, depending on a game-patch bit and on
// the kind of source. Without the patch bit, c4.z is subtracted in scratch register r2 before the
// load. A constant source is first copied to r2, so no record reads c5 and c4 together.
TEST_F(ShaderTest, AddressRegisterLoadsOfVs11) {
    struct Case {
        const char* what;
        // Goes into game-patch word 0 before the compile; bit 0x20000 selects the direct load.
        uint32_t patch0L;
        std::vector<uint32_t> tokens;
        std::vector<std::string> listing;
        // Expected Word[3] of each record, in listing order. In these rows the FIX flags go with
        // the scratch register r2, and the MAPPED flags with the application's r1, which the
        // listing shows as r0.
        std::vector<uint32_t> fourthWords;
    };
    const Case cases[] = {
        {"direct load by game patch",
         0x20000,
         Stream(1, 1).op(MOV, a0(), {c(5).s("y")}).end(),
         {"arl r0.x, c5.yyyy"},
         {0}},
        {"constant source",
         0,
         Stream(1, 1).op(MOV, a0(), {c(5).s("y")}).end(),
         {"mov r2.x, c5.yyyy", "add r2.x, r2.xyzw, -c4.zzzz", "arl r0.x, r2.xxxx"},
         {NVS_FIX_DST, 0x4003, NVS_FIX_SRC0}},
        {"input source",
         0,
         Stream(1, 1).op(MOV, a0(), {v(3).s("x")}).end(),
         {"add r2.x, v3.xxxx, -c4.zzzz", "arl r0.x, r2.xxxx"},
         {0x4001, NVS_FIX_SRC0}},
        {"temporary source",
         0,
         Stream(1, 1).op(MOV, r(1), {v(0)}).op(MOV, a0(), {t(1).s("x")}).end(),
         {"mov r0.xyzw, v0.xyzw", "add r2.x, r0.xxxx, -c4.zzzz", "arl r0.x, r2.xxxx"},
         {NVS_MAPPED_DST, 0x4001 | NVS_MAPPED_SRC0, NVS_FIX_SRC0}},
    };
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be set before Create, since the patch word decides which records the compile
        // produces. Writing it for every row also clears the bit left by the first one.
        hal_.GamePatch[0] = c.patch0L;
        ASSERT_EQ(Create(h, c.tokens), 0u);
        EXPECT_EQ(Listing(h), c.listing);
        // The loop runs over the expected words, so a row needs one word per listed record for all
        // of them to be checked.
        for (size_t k = 0; k < c.fourthWords.size(); ++k)
            EXPECT_EQ(Record(h, static_cast<uint32_t>(k)).Word[3], c.fourthWords[k]) << k;
        // c4 is a driver constant: not counted among the application's
        EXPECT_EQ(Program(h)->CompileState->UsedConstants[0] & (1u << 4), 0u);
        ++h;
    }
}

// A move to texture coordinate 1 is narrowed to xy when its constant is defined with z 0 and w 1,
// the feature bit is set and the application is 298. The first row meets all of these; each later
// row changes a single condition and must keep the full mask.
TEST_F(ShaderTest, Application298TextureCoordinateMove) {
    uint32_t feature = 0x4000;
    HW_ADAPTER adapter{};
    // The adapter holds a pointer to the local word, so assigning feature inside the loop changes
    // what the next compile sees.
    adapter.FeatureWord = &feature;
    hal_.HwAdapter = &adapter;
    hal_.ApplicationId = 298;
    struct Case {
        const char* what;
        uint32_t feature;
        uint32_t app;
        Dst out;
        float z, w;
        const char* move;
    };
    const Case cases[] = {
        {"z 0 and w 1", 0x4000, 298, oT(1), 0.0f, 1.0f, "mov o1.xy, c3.xyzw"},
        {"texture coordinate 2 keeps its mask", 0x4000, 298, oT(2), 0.0f, 1.0f, "mov o2.xyzw, c3.xyzw"},
        {"w not 1", 0x4000, 298, oT(1), 0.0f, 0.5f, "mov o1.xyzw, c3.xyzw"},
        {"feature bit clear", 0, 298, oT(1), 0.0f, 1.0f, "mov o1.xyzw, c3.xyzw"},
        {"another application", 0x4000, 297, oT(1), 0.0f, 1.0f, "mov o1.xyzw, c3.xyzw"},
    };
    int32_t h = 1;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        feature = tc.feature;
        hal_.ApplicationId = tc.app;
        // The constant is defined inside the program, which is how its z and w are known at
        // compile time. The definition itself adds no record, so the listing is the move alone.
        ASSERT_EQ(Create(h, Stream(1, 1).def(dc(3), 0.5f, 0.25f, tc.z, tc.w).op(MOV, tc.out, {c(3)}).end()), 0u);
        EXPECT_EQ(Listing(h), std::vector<std::string>{tc.move});
        ++h;
    }
    // The adapter is a local of this test while hal_ belongs to the fixture, so the pointer is
    // dropped before the body ends and teardown runs.
    hal_.HwAdapter = nullptr;
}

// A DP3 or DP4 into a colour output sets that colour's bit in two words: the dot bits of
// WrittenOutputs, and 0x8000 (colour 0) or 0x10000 (colour 1) of EarlyOutputs. Masking with both
// bits also proves that the other colour stays unmarked.
TEST_F(ShaderTest, ColourDotProductsAreMarked) {
    ASSERT_EQ(Create(1, Stream(1, 1).op(DP3, oD(0), {v(0), c(0)}).end()), 0u);
    EXPECT_EQ(Program(1)->CompileState->WrittenOutputs & (VSW_DOT_COLOR0 | VSW_DOT_COLOR1), VSW_DOT_COLOR0);
    EXPECT_EQ(Program(1)->CompileState->EarlyOutputs & 0x18000u, 0x8000u);
    ASSERT_EQ(Create(2, Stream(1, 1).op(DP4, oD(1), {v(0), c(0)}).end()), 0u);
    EXPECT_EQ(Program(2)->CompileState->WrittenOutputs & (VSW_DOT_COLOR0 | VSW_DOT_COLOR1), VSW_DOT_COLOR1);
    EXPECT_EQ(Program(2)->CompileState->EarlyOutputs & 0x18000u, 0x10000u);
    // Writing a colour is not enough: an ADD into oD0 leaves both dot bits clear.
    ASSERT_EQ(Create(3, Stream(1, 1).op(ADD, oD(0), {v(0), c(0)}).end()), 0u);
    EXPECT_EQ(Program(3)->CompileState->WrittenOutputs & (VSW_DOT_COLOR0 | VSW_DOT_COLOR1), 0u);
}

// The stream is vs_2_0 because integer and boolean definitions do not exist in vs_1_1.
// Declarations are stored in token order, definitions under their register number.
TEST_F(ShaderTest, DeclarationsAndDefinitions) {
    ASSERT_EQ(Create(1, Stream(2, 0)
                            .dcl(kPosition, 0, dv(0))
                            .dcl(kNormal, 0, dv(1))
                            .dcl(kColor, 0, dv(2))
                            .dcl(kColor, 1, dv(3))
                            .dcl(kTexcoord, 2, dv(4))
                            .def(dc(7), 1.0f, 2.0f, 3.0f, 4.0f)
                            .defi(di(2), 4, 0, 1, 0)
                            .defb(db(3), 1)
                            .op(MOV, oPos(), {v(0)})
                            .end()),
              0u);
    const VS_COMPILE_STATE* s = Program(1)->CompileState;
    // Fatal, because the lines below index the declarations up to entry 4.
    ASSERT_EQ(s->DeclCount, 5u);
    EXPECT_EQ(s->Decl[2].Usage, kColor);
    EXPECT_EQ(s->Decl[3].UsageIndex, 1u);
    EXPECT_EQ(s->Decl[4].Register, 4u);
    // Expected class bits in declaration order: position 0, normal 1, colour 0 gives 2, colour 1
    // gives 4, and texture coordinate 2 gives 8 shifted left by its index, 32.
    const uint32_t classes[5] = {0, 1, 2, 4, 8u << 2};
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_EQ(s->AttributeClass[k], classes[k]) << k;
    // Only the float definition is counted here; the defi and defb of the same program are checked
    // through their own Defined fields.
    EXPECT_EQ(s->DefCount, 1u);
    EXPECT_EQ(s->DefBitmap[0], 1u << 7);
    EXPECT_EQ(s->Work->DefValues[7][3], 4.0f);
    EXPECT_EQ(s->DefI[2].Defined, 1u);
    EXPECT_EQ(s->DefI[2].Value[0], 4);
    EXPECT_EQ(s->DefB[3].Defined, 1u);
    EXPECT_EQ(s->DefB[3].Value, 1u);
    // Defining c7 does not make it an application constant, and the program's one instruction
    // reads only v0.
    EXPECT_EQ(s->AppConstantCount, 0u);
}

} // namespace
