// Draw-time vertex program validation: the stream-input mask of the variant key, the binding of the variant
// (recording doubles stand in for the selection and the build), the load's decoded words, the mode switches,
// the texture outputs, the application predicate, the software path and the pretransformed program.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "UserModeDX/engine/vs_program.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "doubles/draw_doubles.h"
#include "emit_fixture.h"

namespace orx_test {
namespace {

// Answers and counters for the two recording doubles. A test sets result, variant and buildResult
// before the call and reads the rest afterwards. BindingTable fills it by position, so moving a
// field silently shifts the values in that initialiser.
struct SelectDouble {
    uint32_t result = VS_SELECT_REUSE;
    VS_VARIANT* variant = nullptr;
    uint32_t calls = 0;
    uint32_t buildResult = 0;
    uint32_t builds = 0;
    uint32_t shaderFlags = 0; // the context's vertex-shader flags the selection saw
};
// The doubles are installed as plain function pointers in the ops table and carry no state of
// their own, so what they share with the tests lives at namespace scope. SetUp assigns a fresh
// value, which keeps one test's answers and counts out of the next.
SelectDouble g_vs;

uint32_t SelectRecorded(HAL_CONTEXT* hal, VS_VARIANT** out) {
    ++g_vs.calls;
    // Sampled during the call, so a test can check what the selection was told even if the binding
    // changes the flags afterwards.
    g_vs.shaderFlags = hal->Current3D->vsShaderFlags;
    *out = g_vs.result == VS_SELECT_NO_MEMORY ? nullptr : g_vs.variant;
    return g_vs.result;
}
// Answers without writing to the variant, so the code a test placed there beforehand is what the
// binding goes on to reorder or load. 0 stands for a successful build; BindingTable also uses 1
// and 4 as two kinds of failure.
uint32_t BuildRecorded(HAL_CONTEXT*, VS_VARIANT*, uint32_t) {
    ++g_vs.builds;
    return g_vs.buildResult;
}

// A variant with its own code and declaration area.
struct OwnedVariant {
    VS_VARIANT v{};
    // Two words for each instruction, which is why the tests slice the code at twice an
    // instruction index.
    uint32_t code[2 * VS_VARIANT_CODE_INSTRUCTIONS]{};
    VS_VARIANT_DECL_AREA area{};
    uint32_t key[SHADER_VS_STATE_KEY_WORDS]{};
    OwnedVariant() { Reset(); }
    // The variant points into this object's own arrays. A copied object would still have its Key,
    // Code and DeclArea aimed at the source.
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    // Runs at construction and again between table rows. Assigning a new VS_VARIANT drops the
    // pointers as well as the flags and counts, so they have to be hooked up again after it.
    void Reset() {
        v = VS_VARIANT{};
        std::memset(code, 0, sizeof(code));
        area = VS_VARIANT_DECL_AREA{};
        v.Key = key;
        v.Code = code;
        v.DeclArea = &area;
        // Each nibble holds its own index, the identity mapping of coordinate sets. Tests that
        // check the computed mapping set this to 0 first.
        v.OutputSelect = 0x76543210;
        v.ComponentCode = VS_COMPONENT_CODE_NEW;
    }
};

// Builds a 3D context in which handle 0 is the fixed-function program and handle 1 a shader, with
// selection and build replaced by the doubles. A test starts in fixed-function mode; UseShader
// turns it to the shader.
class VsValidateTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        g_vs = SelectDouble{};
        block = std::make_unique<PACKED_CONST_BLOCK>();
        *block = PACKED_CONST_BLOCK{};
        context3d->state.constBlock = block.get();
        // The fixed-function record is obtained from the constant block, so the block has to exist
        // before this line and to live as long as the context uses it. Ff() reads through this
        // pointer.
        context3d->ffpsRecord = FfpsRecordOf(block.get());
        context3d->engineDrawState = support.get();
        // The table pointer is turned to the context's own copy, so the two doubles written there
        // are the functions reached through ops.
        context3d->ops = &context3d->opsCopy;
        context3d->opsCopy.pfnSelectVertexShaderVariant = SelectRecorded;
        context3d->opsCopy.pfnBuildFfVertexProgram = BuildRecorded;
        context3d->programAbsent = 1;
        limits[HW_LIMIT_TEXTURE_STAGES] = 8;
        limits[HW_LIMIT_VS_BOOL_CONSTANTS] = 16;
        limits[HW_LIMIT_VS_INT_CONSTANTS] = 16;
        // The context gets a pointer to the array, not a copy, so a test can lower a limit after
        // SetUp and the code under test sees it.
        context.EngineLimits = limits;
        // Shader handles -1 to 1.
        context3d->vsTable = &entries[2];
        context3d->vsPositiveCount = 2;
        context3d->vsNegativeCount = 2;
        // The table pointer stands at entries[2], so handle h is entries[2 + h]: handle 1 is this
        // entry and handle 0, the fixed-function program, is entries[2].
        entries[3].Program = &program;
        fixedProgram.FirstVariant = &variant.v;
        entries[2].Program = &fixedProgram;
        g_vs.variant = &variant.v;
        DrawDoubles().marks.clear();
    }
    FFPS_VERTEX_PROGRAM& Ff() { return context3d->ffpsRecord->vertexProgram; }
    // Both fields are needed: the handle names the program, while programAbsent decides between
    // the shader and the fixed-function path. A test going back to fixed function sets
    // programAbsent to 1 again.
    void UseShader(int32_t h) {
        context3d->programAbsent = 0;
        context3d->currentVertexShader = h;
    }
    // Splits committed words into packets by their headers (register packets and constant packets).
    std::vector<std::vector<uint32_t>> Packets() {
        // Relies on the committed words starting at a header and ending with a complete packet,
        // since each header gives the position of the next one.
        std::vector<uint32_t> w = Words();
        std::vector<std::vector<uint32_t>> out;
        for (size_t k = 0; k < w.size();) {
            // Bits 18 to 27 hold the number of data words less one. 0x900C0280 has 3 there, so
            // four words follow and the next header is five words on; 0x90001A00 has 0 and carries
            // a single word.
            const uint32_t n = ((w[k] >> 18) & 0x3FF) + 1;
            out.emplace_back(w.begin() + static_cast<long>(k), w.begin() + static_cast<long>(k + 1 + n));
            k += 1 + n;
        }
        return out;
    }
    // Three instructions whose order the reordering changes to 0, 2, 1.
    void ReorderableCode(VS_VARIANT* v) {
        // The low bits of the first word name the destination. In the second, bits 25 and 26 give
        // the source file (2 constants, 1 temporaries), the register starts at bit 21, and 0xE4 at
        // bit 12 is the swizzle xyzw. The second instruction reads the r0 the first one writes,
        // while the third depends on neither, so it alone can move up between them.
        const uint32_t words[] = {0x0F0, 0x3u << 27 | 2u << 25 | 0xE4u << 12,             // r0 = c0
                                  0x1F0, 0x3u << 27 | 1u << 25 | 0xE4u << 12,             // o0 = r0
                                  0x0F2, 0x3u << 27 | 2u << 25 | 3u << 21 | 0xE4u << 12}; // r2 = c3
        // Writes through the variant's Code pointer, so the variant must have been through Reset
        // first. Reset also clears these words, so a table row places them again after it.
        std::memcpy(v->Code, words, sizeof(words));
        v->InstructionCount = 3;
    }

    std::unique_ptr<PACKED_CONST_BLOCK> block;
    // Indexed by the HW_LIMIT_ constants. Entries SetUp does not fill stay 0.
    uint32_t limits[28]{};
    VS_OBJECT_ENTRY entries[4]{};
    VS_PROGRAM program{};
    VS_PROGRAM fixedProgram{};
    OwnedVariant variant;
};

TEST_F(VsValidateTest, StreamInputMaskFoldsChangedRegistersIntoTheKey) {
    // Below the registers touched later: boolean 5 and integer register 3 are marked dirty but lie
    // past these counts, so they must not reach the key.
    limits[HW_LIMIT_VS_BOOL_CONSTANTS] = 4;
    limits[HW_LIMIT_VS_INT_CONSTANTS] = 2;
    uint32_t* key = support->vsStateKey;
    // Boolean n sits at bit 16 + n of the first key word. Boolean 1 is dirty and now 0, so its bit
    // has to be cleared, and boolean 0 sets bit 16, which gives 0x00010000.
    key[0] = 0x00020000; // boolean 1 on from before
    context3d->vsBoolConstants[0] = 1;
    context3d->vsBoolConstants[1] = 0;
    context3d->vsBoolConstants[2] = 7; // unchanged: not taken
    context3d->vsBoolConstants[5] = 1; // beyond the device count
    context3d->vsBoolDirty.dirtyMask = 0x1 | 0x2 | 0x20;
    // Only the low byte of each component is packed, x lowest: 0x101 becomes 01, 2 becomes 02, -1
    // becomes FF and 4 becomes 04, so the word is 0x04FF0201. Integer register n has key word 4 +
    // n, which puts register 3 in key[7].
    const int32_t r0[4] = {0x101, 2, -1, 4};
    std::memcpy(context3d->vsIntConstants[0], r0, sizeof(r0));
    context3d->vsIntConstants[3][0] = 9; // beyond the device count
    context3d->vsIntDirty.dirtyMask = 0x1 | 0x8;
    UpdateStreamInputMask(&context);
    EXPECT_EQ(key[0], 0x00010000u);
    EXPECT_EQ(key[4], 0x04FF0201u);
    EXPECT_EQ(key[7], 0u);
    // The dirty masks are emptied completely, including the bits of registers beyond the device
    // count.
    EXPECT_EQ(context3d->vsBoolDirty.dirtyMask, 0u);
    EXPECT_EQ(context3d->vsIntDirty.dirtyMask, 0u);
}

// Each row sets up one outcome of selection and build and checks everything the binding may touch.
// Restriction 1 lets the draw go on and is passed to the draw state, while restriction 4 refuses
// it. A refusal sets validateError, but a build that answers 1, or failed earlier, returns 0
// without setting it.
TEST_F(VsValidateTest, BindingTable) {
    struct Case {
        const char* name;
        bool shader;
        int32_t handle;
        bool reselect;
        bool cannotRun;
        uint32_t select;      // VS_SELECT_*
        uint32_t build;       // slot 17's answer
        // The word is packed so that 0 can mean no restriction at all: 0x101 is a restricted
        // variant with saved word 1, 0x104 one with saved word 4, and 0x300 a variant with saved
        // word 0 whose build failed before.
        uint32_t saved;       // 0: not restricted; else its saved restriction word | 0x100 (| 0x200 build failed)
        uint32_t restrictNow; // the draw-restriction word before
        // expected
        uint32_t result;
        uint32_t refused;
        uint32_t restrictions;
        bool bound;
        // 77 is the value placed before the call, so a row expecting 77 says the fetch handle was
        // left alone. A successful row expects the handle of the program it bound, 0 or 1.
        int32_t fetchHandle;
        uint32_t builds;
        bool reordered;
        bool texcoordFields;
    };
    const Case cases[] = {
        {"fixed function, new variant", false, 0, true, false, 1, 0, 0, 0, 1, 0, 0, true, 0, 0, true, true},
        {"fixed function, reused", false, 0, true, false, 0, 0, 0, 0, 1, 0, 0, true, 0, 0, false, false},
        {"fixed function, restricted one by one", false, 0, true, false, 0, 0, 0x101, 0, 1, 0, 1, true, 0, 0, false,
         false},
        {"fixed function, restricted to software", false, 0, true, false, 0, 0, 0x104, 0, 0, 1, 4, false, 77, 0, false,
         false},
        {"fixed function, no memory", false, 0, true, false, 3, 0, 0, 0, 0, 1, 0, false, 77, 0, false, false},
        {"shader, new variant", true, 1, false, false, 1, 0, 0, 0, 1, 0, 0, true, 1, 1, true, false},
        {"shader, reused", true, 1, false, false, 0, 0, 0, 0, 1, 0, 0, true, 1, 0, false, false},
        {"shader, build refused", true, 1, false, false, 1, 1, 0, 0, 0, 0, 0, false, 77, 1, false, false},
        {"shader, build failed before", true, 1, false, false, 0, 0, 0x300, 0, 0, 0, 0, false, 77, 0, false, false},
        {"shader, build too long", true, 1, false, false, 1, 4, 0, 4, 0, 1, 4, false, 77, 1, false, false},
        {"shader, restricted one by one", true, 1, false, false, 0, 0, 0x101, 0, 1, 0, 1, true, 1, 0, false, false},
        {"shader, restricted to software", true, 1, false, false, 0, 0, 0x104, 0, 0, 1, 4, false, 77, 0, false, false},
        {"shader, cannot run", true, 1, false, true, 0, 0, 0, 0, 0, 1, 0, false, 77, 0, false, false},
        {"shader, no memory", true, 1, false, false, 3, 0, 0, 0, 0, 1, 0, false, 77, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the restriction flags, the saved word and the reordered code of the previous row.
        // It has to come before the code is placed and the snapshot taken.
        variant.Reset();
        g_vs = SelectDouble{c.select, &variant.v, 0, c.build, 0};
        ReorderableCode(&variant.v);
        // Snapshot of the six code words, compared after the call to tell whether the instructions
        // were moved.
        const std::vector<uint32_t> original(variant.code, variant.code + 6);
        if (c.saved != 0) {
            variant.v.Flags |= VS_VARIANT_RESTRICTED;
            variant.v.SavedRestrictions = c.saved & 0xFF;
            if ((c.saved & 0x200) != 0)
                variant.v.Flags |= 0x8; // its build failed
        }
        context3d->programAbsent = c.shader ? 0 : 1;
        context3d->currentVertexShader = c.handle;
        program.CannotRunOnHardware = c.cannotRun ? 1 : 0;
        // Bit 0x4 asks for a new selection. The fixed-function rows set it; the shader rows reach
        // the selection without it.
        context3d->validateFlags = c.reselect ? 0x4 : 0;
        context3d->validateError = 0;
        context3d->currentDeclHandle = 3;
        support->changeFlags = SHADER_FLAG_REORDER_VARIANTS;
        support->DrawRestrictions = c.restrictNow;
        // Null before the call, so a row that must not bind can be told from one that does.
        support->currentVertexProgram = nullptr;
        support->fetchProgramHandle = 77;
        uint32_t loaded = 0;
        EXPECT_EQ(BindVertexProgramVariant(&context, &loaded), c.result);
        EXPECT_EQ(context3d->validateError, c.refused);
        EXPECT_EQ(support->DrawRestrictions, c.restrictions);
        EXPECT_EQ(support->currentVertexProgram, c.bound ? &variant.v : nullptr);
        EXPECT_EQ(support->fetchProgramHandle, c.fetchHandle);
        EXPECT_EQ(g_vs.builds, c.builds);
        EXPECT_EQ(std::vector<uint32_t>(variant.code, variant.code + 6) != original, c.reordered);
        // A variant fresh from Reset has no constant count. SetTexCoordIndexFields leaves 256
        // there, so the value tells whether the binding ran that step, which only a new
        // fixed-function variant needs.
        EXPECT_EQ(variant.v.ConstantCount == 256, c.texcoordFields);
        EXPECT_EQ(loaded, c.result);
        if (c.result == 1) {
            // A successful binding has consumed the request bits 0x4 and 0x8, so the next
            // validation does not select again without a new reason.
            EXPECT_EQ(context3d->validateFlags & 0xC, 0u);
            EXPECT_NE(Img(IMG_REG_1A00) & 0x80000000u, 0u);
        }
    }
}

// What a shader's variant is generated for beyond the program (the default fog and point-size blocks, the
// coordinate wrap, flat colours, the sprite coordinate, the position mapped to a resampled target) is in the key
// the selection compares: each such state
// changes the key under the mask of a program that writes neither fog nor a point size, and asks for the
// selection even when no register changed; set back, the key is the first one again.
TEST_F(VsValidateTest, TheKeyFollowsTheDrawStateTheVariantIsGeneratedFor) {
    constexpr uint32_t kPointList = 1, kTriangleList = 4, kTriangleFan = 6, kFillPoint = 1, kFillSolid = 3;
    constexpr uint32_t kShadeFlat = 1, kShadeGouraud = 2, kReselect = 0x4;
    auto compile = std::make_unique<VS_COMPILE_STATE>();
    // The outputs leave out fog and the point size on purpose: the variant then needs the default
    // blocks for them, so states that matter only to those blocks must still be inside the key
    // mask.
    compile->WrittenOutputs = VSW_POSITION | VSW_COLOR0 | VSW_TEXCOORD0;
    compile->TexCoordCount = 1;
    BuildVariantKeyMask(compile.get(), context.Kind);
    program.CompileState = compile.get();
    UseShader(1);
    uint32_t* rs = context3d->renderStates;
    // Puts every state that the cases below change back to its base value. A new case that touches
    // another state needs a line here, or it leaks into the comparisons after it.
    const auto reset = [&] {
        context3d->primitiveType = kTriangleList;
        rs[D3DRS_FILLMODE] = kFillSolid;
        rs[D3DRS_FOGENABLE] = 0;
        rs[D3DRS_SHADEMODE] = kShadeGouraud;
        rs[D3DRS_WRAP0] = 0;
        support->pointSpriteWord = 0;
        support->texcoordWord = 0;
        support->resampleWord = 0;
    };
    // Binds once with a fresh variant and returns a copy of the key. The key in the support state
    // is not cleared between calls, so each binding is judged against the one before it.
    const auto bind = [&] {
        variant.Reset();
        g_vs = SelectDouble{VS_SELECT_REUSE, &variant.v};
        // Cleared before each binding, so a reselect bit seen by the selection was set by this
        // binding and not left from the last.
        context3d->vsShaderFlags = 0;
        uint32_t loaded = 0;
        EXPECT_EQ(BindVertexProgramVariant(&context, &loaded), 1u);
        return std::vector<uint32_t>(support->vsStateKey, support->vsStateKey + SHADER_VS_STATE_KEY_WORDS);
    };
    // Compares only the bits in the program's own key mask. A difference outside the mask would
    // not separate two variants and does not count.
    const auto differ = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        bool any = false;
        for (uint32_t w = 0; w < SHADER_VS_STATE_KEY_WORDS; ++w)
            any |= ((a[w] ^ b[w]) & compile->VariantKeyMask[w]) != 0;
        return any;
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"fog on", [&] { rs[D3DRS_FOGENABLE] = 1; }},
        {"a point list", [&] { context3d->primitiveType = kPointList; }},
        {"a triangle fan of points",
         [&] {
             // Here the points come from the fill mode and not from the primitive type, so a key
             // that looked only for a point list would miss this case.
             context3d->primitiveType = kTriangleFan;
             rs[D3DRS_FILLMODE] = kFillPoint;
         }},
        {"flat shading", [&] { rs[D3DRS_SHADEMODE] = kShadeFlat; }},
        {"coordinate 0 wrapped in v", [&] { rs[D3DRS_WRAP0] = 2; }},
        {"point sprites", [&] { support->pointSpriteWord = 1; }},
        {"a target drawn through its resampled companion", [&] { support->resampleWord = 2; }},
        {"point sprites on coordinate 2",
         [&] {
             support->pointSpriteWord = 1;
             // The sprite coordinate's index sits at bit 10 of this word, so the value stands for
             // coordinate 2. The sprite bit is set as well, because this case is about where the
             // sprite goes.
             support->texcoordWord = 2u << 10;
         }},
    };
    reset();
    const std::vector<uint32_t> base = bind();
    // An unchanged state gives the same key in all words, including those outside the mask, and
    // must not ask for a selection. Without this check, code that asked on every draw would pass
    // the loop below.
    EXPECT_EQ(bind(), base);
    EXPECT_EQ(g_vs.shaderFlags & kReselect, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.change();
        const std::vector<uint32_t> key = bind();
        EXPECT_TRUE(differ(key, base));
        EXPECT_NE(g_vs.shaderFlags & kReselect, 0u);
        // Going back is a change too: the variant bound last belongs to the altered state, so the
        // selection has to be asked again although the key returns to its first value.
        reset();
        EXPECT_FALSE(differ(bind(), base));
        EXPECT_NE(g_vs.shaderFlags & kReselect, 0u) << "set back";
    }
    // The compile state is owned by a local of this test, while the program belongs to the fixture
    // and lives on through its teardown, so the pointer is dropped here.
    program.CompileState = nullptr;
}

// With no program behind handle 0 the validation returns 0 before it reaches the selection or
// writes a word. validateError stays 0, which separates this from a draw refused for its
// restrictions.
TEST_F(VsValidateTest, NoFixedFunctionProgramStopsWithoutRefusal) {
    entries[2].Program = nullptr;
    context3d->validateFlags = 0x4;
    EXPECT_EQ(ValidateVertexProgram(&context), 0u);
    EXPECT_EQ(context3d->validateError, 0u);
    EXPECT_EQ(g_vs.calls, 0u);
    EXPECT_EQ(State().Position, 0u);
}

// The counterpart of the first BindingTable row: the same new fixed-function variant and the same
// movable code, but without the change flag, so the instruction order must stay as it was placed.
TEST_F(VsValidateTest, ReorderingOnlyWithItsChangeFlag) {
    g_vs.result = VS_SELECT_BUILD;
    ReorderableCode(&variant.v);
    const std::vector<uint32_t> original(variant.code, variant.code + 6);
    context3d->validateFlags = 0x4;
    support->changeFlags = 0;
    uint32_t loaded = 0;
    EXPECT_EQ(BindVertexProgramVariant(&context, &loaded), 1u);
    EXPECT_EQ(std::vector<uint32_t>(variant.code, variant.code + 6), original);
}

TEST_F(VsValidateTest, ProgramPacketAtItsBase) {
    // Distinct words, so that a shifted or shortened copy would show.
    for (uint32_t k = 0; k < 20; ++k)
        variant.code[k] = 0xA000 + k;
    variant.v.InstructionCount = 10;
    support->currentVertexProgram = &variant.v;
    dirty->vsProgramBase = 4;
    Img(IMG_REG_1A00) = 0x80000005;
    LoadVertexProgram(&context, 1, 0);
    auto p = Packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], (std::vector<uint32_t>{0x90001A00, Img(IMG_REG_1A00)}));
    ASSERT_EQ(p[1].size(), 21u);
    // Ten instructions are twenty words, so the count field is 19. The address is 0x1000 plus
    // eight bytes for each instruction of the base: base 4 gives 0x1020.
    EXPECT_EQ(p[1][0], 0x90000000u | 19u << 18 | 0x1020);
    EXPECT_EQ(p[1][20], 0xA000u + 19);
}

TEST_F(VsValidateTest, OnlyUsedDirtyConstantsGoOut) {
    // Each mask word covers 32 constants, so constant 40 is bit 8 of word 1. Constant 3 is dirty
    // but not used, and constant 40 is both; the pair shows that a constant goes out only when
    // both masks have it.
    variant.v.UsedConstants[1] = 1u << 8; // constant 40
    support->currentVertexProgram = &variant.v;
    const float c40[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(block->vertex.constants[40], c40, sizeof(c40));
    context3d->vsConstantSource = block->vertex.constants;
    dirty->constantDirty[0] = 1u << 3;
    dirty->constantDirty[1] = 1u << 8;
    RecordReservations();
    LoadVertexProgram(&context, 0, 1);
    auto p = Packets();
    ASSERT_EQ(p.size(), 2u);
    // The header of a four-word constant packet: count field 3, and address 0x280, which is
    // constant 40 times 16 bytes.
    std::vector<uint32_t> expected{0x900C0280};
    for (float f : c40) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        expected.push_back(bits);
    }
    EXPECT_EQ(p[1], expected);
    // A dirty constant the program does not read keeps its bit, so it can still be sent once a
    // later program uses it. Clearing it here would lose the update.
    EXPECT_EQ(dirty->constantDirty[0], 1u << 3);
    EXPECT_EQ(dirty->constantDirty[1], 0u);
    // The reservation covers every packet the load can write.
    ASSERT_EQ(Reserved().size(), 1u);
    EXPECT_GE(Reserved()[0], 156u + 5);
    // Room for all packets is taken at once, so the reservation has to hold the largest load and
    // not just the few words written here. This bound comes to 252 words.
    EXPECT_GE(Reserved()[0], 2u + 5 + 5 * (32 + 17));
}

// The rows tie the two registers together. Four-byte indices raise size class 0 to 1 and leave
// class 2 alone. In 0x1C00, bit 0 is set for a triangle list or a draw of kind 0x8, bit 1 for
// class 0, and bits 2 and 3 repeat the class.
TEST_F(VsValidateTest, OutputModeBits) {
    struct Case {
        uint32_t indexSize, drawFlag, primitive, sizeClass;
        uint32_t classAfter; // 0x1A00 bits 28-29
        uint32_t r1c00;      // bits 0, 1, 2-3, 8, 10, 11
    };
    // In the second row four-byte indices turn class 0 into 1, so bits 2 and 3 hold 1 (0x004);
    // bits 10 and 11 hold 2 for class 1 without bit 0 (0x800), together 0x804. With bit 0 set the
    // same class has 1 there, and the eighth row gives 0x405. Class 2 leaves both bits clear.
    const Case cases[] = {
        {2, 0, 5, 0, 0, 0xC02}, {4, 0, 5, 0, 1, 0x804}, {2, 1, 5, 1, 1, 0x405}, {2, 0, 4, 2, 2, 0x009},
        {2, 8, 5, 0, 0, 0x803}, {4, 0, 5, 2, 2, 0x008}, {2, 0, 5, 1, 1, 0x804}, {4, 8, 4, 0, 1, 0x405},
    };
    support->currentVertexProgram = &variant.v;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indexSize << " " << c.drawFlag << " " << c.primitive << " "
                                        << c.sizeClass);
        context3d->indices.indexSize = c.indexSize;
        // The flags 1 and 8 of the table both become kind 0x8; 0 stays an ordinary draw.
        context3d->drawKind = c.drawFlag == 1 ? 0x8 : c.drawFlag;
        context3d->primitiveType = c.primitive;
        Img(IMG_REG_1A00) = c.sizeClass << 28;
        // Bit 8 starts set and no row expects it, so the load has to clear it. The high bits are a
        // pattern that must come through untouched.
        Img(IMG_REG_1C00) = c.sizeClass << 2 | 0x100 | 0xF00F0000;
        LoadVertexProgram(&context, 0, 0);
        EXPECT_EQ((Img(IMG_REG_1A00) >> 28) & 3, c.classAfter);
        EXPECT_EQ(Img(IMG_REG_1C00) & 0xFFF, c.r1c00);
        EXPECT_EQ(Img(IMG_REG_1C00) & 0xF00F0000, 0xF00F0000u);
        // The load takes the 0x8 mark out of the draw kind, so it counts for one load. The loop
        // sets it anew for each row.
        EXPECT_EQ(context3d->drawKind & 0x8, 0u);
    }
}

// Walks one context through fixed function, shader and back. After each switch the masks are
// cleared and the same validation runs again: marks that return on the second run would mean the
// switch is seen on every draw.
TEST_F(VsValidateTest, ModeSwitchesMarkStateOnce) {
    // A fixed-function draw first.
    context3d->validateFlags = 0x4;
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    EXPECT_EQ(Ff().programmableMode, 0u);
    // Turning to a shader marks everything once.
    std::memset(context3d->constMaskVs, 0, sizeof(context3d->constMaskVs));
    UseShader(1);
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    EXPECT_EQ(Ff().programmableMode, 1u);
    EXPECT_EQ(context3d->constMaskFf[0], 0xFFFFFFFFu);
    std::memset(context3d->constMaskFf, 0, sizeof(context3d->constMaskFf));
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    // The mode recorded in the fixed-function record already says programmable, so this second
    // validation is not a switch and marks nothing.
    EXPECT_EQ(context3d->constMaskFf[0], 0u);
    // The way back resets the stage cache once.
    std::memset(dirty->constantDirty, 0, sizeof(dirty->constantDirty));
    context3d->programAbsent = 1;
    context3d->currentVertexShader = 0;
    context3d->validateFlags = 0x4;
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    EXPECT_EQ(dirty->constantDirty[3], 0xFFFFFFFFu);
    std::memset(dirty->constantDirty, 0, sizeof(dirty->constantDirty));
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    EXPECT_EQ(dirty->constantDirty[1], 1u); // only constant 32, marked by every fixed-function load
    EXPECT_EQ(dirty->constantDirty[3], 0u);
    // A full re-emission resends the program without a new binding.
    ReorderableCode(&variant.v);
    // Only words from here on are looked at, since the earlier validations have already written to
    // the same stream.
    const uint32_t from = State().Position;
    context3d->fullEmit = 1;
    EXPECT_EQ(ValidateVertexProgram(&context), 1u);
    auto w = Words(from);
    ASSERT_GE(w.size(), 9u);
    // The first two words are the packet of register 0x1A00, so the program's header is the third.
    // Its count field 5 means six words, the three instructions placed just above, at base 0.
    EXPECT_EQ(w[2], 0x90000000u | 5u << 18 | 0x1000);
    EXPECT_EQ(context3d->stageCache[0], 0xFFFFFFFFu);
}

// A set has four bits in the format word and two in the size word, and the number of active sets
// goes above the sizes from bit 16. With 5 stages the format keeps 20 bits and the sizes keep 10.
TEST_F(VsValidateTest, TexCoordOutputsClippedToTheStagesInUse) {
    struct Case {
        uint32_t stages, format, size, activeFormat, activeSize;
    };
    // With eight stages the full 32 bits must survive, and a mask built by shifting a 32-bit one
    // by 32 would be undefined in C++. In the last row the two remaining formats are 0, and then
    // the count stays 0 and not 2.
    const Case cases[] = {
        {5, 0x00FFFFFF, 0xFFFF, 0x000FFFFF, 0x3FF | 5u << 16},
        {8, 0x12345678, 0xFFFF, 0x12345678, 0xFFFF | 8u << 16},
        {2, 0xFFFFFF00, 0xFFFF, 0, 0xF},
    };
    for (const Case& c : cases) {
        context3d->pixelStageCount = c.stages;
        Ff().texFormatAll = c.format;
        Ff().texSizeAll = c.size;
        ClipTexCoordOutputs(context3d);
        EXPECT_EQ(Ff().texFormat, c.activeFormat);
        EXPECT_EQ(Ff().texSize, c.activeSize);
    }
}

// The predicate is a conjunction, so the test makes all conditions hold, then breaks one at a time
// and expects each break alone to turn the answer to 0.
TEST_F(VsValidateTest, Application162Predicate) {
    auto setUp = [&] {
        context3d->renderStates[15] = 1;
        context3d->renderStates[25] = 5;
        context3d->currentPixelShader = 0;
        context3d->pixelStageCount = 2;
        for (uint32_t s = 0; s < 2; ++s) {
            context3d->stages[s].state[4] = 2;
            context3d->stages[s].state[5] = 1;
        }
        UseShader(1);
        Img(IMG_REG_1F00) = 0xC0018000;
        Img(ImageIndexOf(0x1C60)) = 0x8C02;
    };
    setUp();
    EXPECT_EQ(IsApp162StateMatch(context3d), 1u);
    const std::vector<std::function<void()>> breaks = {
        [&] { context3d->renderStates[15] = 0; },    [&] { context3d->renderStates[25] = 4; },
        [&] { context3d->currentPixelShader = 3; },  [&] { context3d->pixelStageCount = 3; },
        [&] { context3d->stages[1].state[4] = 4; },  [&] { context3d->stages[0].state[5] = 2; },
        [&] { context3d->programAbsent = 1; },       [&] { Img(IMG_REG_1F00) = 0xC0018001; },
        [&] { Img(ImageIndexOf(0x1C60)) = 0x8C03; },
    };
    for (size_t k = 0; k < breaks.size(); ++k) {
        SCOPED_TRACE(k);
        // Restores all conditions before the next break. Without it the earlier breaks would stay
        // in force and hide a condition the predicate does not look at.
        setUp();
        breaks[k]();
        EXPECT_EQ(IsApp162StateMatch(context3d), 0u);
    }
    // The load applies the case for the application under its profile.
    setUp();
    context.ApplicationId = 162;
    context.GamePatch[GAME_PATCH_2_HIGH] = 0x80;
    Img(IMG_REG_288C) = 0x1C000000 | 0x5;
    support->currentVertexProgram = &variant.v;
    LoadVertexProgram(&context, 0, 0);
    // Bits 26 to 28 are replaced as a field, 0x1C000000 becoming 0x08000000, while the low bits
    // 0x5 stay as they were.
    EXPECT_EQ(Img(IMG_REG_288C), 0x08000005u);
    EXPECT_EQ(DrawDoubles().marks.size(), 1u);
}

// The software path puts the program at the start of program memory whatever base was set before:
// base 9 becomes 0 and the length is the variant's instruction count. The header address is
// therefore 0x1000.
TEST_F(VsValidateTest, SoftwarePathLoadsAtZero) {
    g_vs.result = VS_SELECT_BUILD;
    ReorderableCode(&variant.v);
    variant.v.UsedConstants[1] = 1u;       // 32
    variant.v.UsedConstants[3] = 1u << 30; // 126
    context3d->validateFlags = 0x4;
    dirty->vsProgramBase = 9;
    context3d->primitiveType = 4;
    context3d->drawKind = 0;
    Img(IMG_REG_1C00) = 0;
    EXPECT_EQ(ValidateVertexProgramSwTnl(&context), 1u);
    EXPECT_EQ(dirty->vsProgramBase, 0u);
    EXPECT_EQ(dirty->vsProgramLength, 3u);
    auto p = Packets();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[1][0], 0x90000000u | 5u << 18 | 0x1000);
    // Constant addresses are the index times 16 bytes: 32 gives 0x200 and 126 gives 0x7E0. The
    // four packets are register 0x1A00, the program and these two constants.
    EXPECT_EQ(p[2][0], 0x900C0000u | 0x200);
    EXPECT_EQ(p[3][0], 0x900C0000u | 0x7E0);
    EXPECT_EQ(Img(IMG_REG_1C00) & 0x1, 0u); // the triangle list is not looked at
    EXPECT_EQ(context3d->validateFlags & 0x4, 0u);
}

// ---- the pretransformed program

struct PtCase {
    // The rows are filled by position, so a new field has to go at the same place in each row. The
    // defaults describe a plain draw: triangle list, solid fill, Gouraud shading, fog off.
    const char* name;
    // A Direct3D vertex format code: 0x4 is the pretransformed position, 0x20 the point size, 0x40
    // diffuse, 0x80 specular, the number of sets starts at bit 8 and each set has a two-bit size
    // format from bit 16. 0x10104 is thus a position and one set with format 1, three components.
    uint32_t fvf;
    uint32_t primitive = 4, fill = 3, shade = 2, fog = 0, rotation = 0, app = 0, patch2L = 0, transform = 0;
    uint32_t sampleKind = 0;
    std::vector<uint32_t> words; // expected, empty: not compared
    uint32_t count;
    // Expected output control: bit 31 diffuse, 30 specular, 29 fog, 28 point size, the number of
    // sets from bit 16, and one low bit for each set of three or four components. 0x80010001 is a
    // diffuse colour and one wide set.
    uint32_t layout;
    uint32_t sets;
    bool exhausted;
};

// Set i is read from register T0 + i, so PS has the number of set 3. That does not clash here,
// because the one row with a point size has no sets.
constexpr uint32_t P = 0, D = 1, S = 2, T0 = 3, PS = 6; // input registers of the declaration

std::vector<PtCase> PretransformedCases() {
    // The shade code lies just above the input register, at bits 27 to 29 once shifted: 1 is
    // Gouraud and 3 is flat. The flat rows below change just these bits.
    const uint32_t dif = (D | 1u << 6) << 21 | 0x1B41F; // Gouraud diffuse source
    // A declaration without a diffuse colour: opaque white, c122.zzzz (c122 = (0, 0.5, 1, -1)) times r0.w as a
    // diffuse input would be (group 7 in the first word, file 2 register 10 with swizzle zzzz in the second).
    const uint32_t white0 = 0x38000 | 0xE00001F0, white1 = 1u << 27 | 2u << 25 | 10u << 21 | 0xAAu << 12 | 0x41F;
    // Position and element instructions come first, then point size, colours and fog, then the
    // sets. Eight plain sets take one instruction each after position, element and white, which
    // makes 11. A transformed four-component set takes seven: after the five instructions up to
    // the fog, four such sets end at 33, and the fifth no longer fits.
    return {
        {"diffuse and one 2-component set",
         0x144,
         4,
         3,
         2,
         0,
         0,
         0,
         0,
         0,
         0,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 1 | 0xE00001F0, dif, 2 | 0xE0000130,
          T0 << 21 | 0x0801B41F},
         4,
         0x80010000,
         1,
         false},
        {"point list",
         0x44,
         1,
         3,
         2,
         0,
         0,
         0,
         0,
         0,
         0,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 0xA0010011, 0x3400080A, 0x40010111, 0x3A200815,
          2 | 0xE00001F0, dif},
         5,
         0x90000000,
         0,
         false},
        {"point size from the vertex",
         0x64,
         1,
         3,
         2,
         0,
         0,
         0,
         0,
         0,
         0,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 0xA0010011, PS << 21 | 0x3000080A, 0x40010111,
          0x3A200815, 2 | 0xE00001F0, dif},
         5,
         0x90000000,
         0,
         false},
        {"quarter turn",
         0x44,
         4,
         3,
         2,
         0,
         16,
         0,
         0,
         0,
         0,
         {234u << 29 | 0x380F5, P << 21 | 75u << 12 | 234u >> 3 | 0x08000A80, 123u << 29 | 0x381F0,
          123u >> 3 | 0x02A1BB80, 0xE0038080, P << 21 | 0xFFB9F, 1 | 0xE00001F0, dif},
         4,
         0x80000000,
         0,
         false},
        {"flat shading, fog constant",
         0x44,
         4,
         3,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 1 | 0xE00001F0, (D | 3u << 6) << 21 | 0x1B41F,
          2 | 0x38110, 0x1D400000},
         4,
         0xA0000000,
         0,
         false},
        {"cube-sampled 3-component set",
         0x10104,
         4,
         3,
         2,
         0,
         0,
         0,
         0,
         0,
         2,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 1 | white0, white1, 0xE00000F3,
          T0 << 21 | 0x0801B41F, 2 | 0x600381F0, 0x0A61BBDF},
         5,
         0x80010001,
         1,
         false},
        {"split position",
         0x4,
         4,
         3,
         2,
         0,
         0,
         0,
         0x1000,
         0,
         0,
         {(0x600381F0 & ~0x40u) | 0xB0, P << 21 | 0x1BB83, (0x600381F0 & ~0xB0u) | 0x840, P << 21 | 0x1BB83, 0xE0038080,
          P << 21 | 0xFFB9F, 1 | white0, white1},
         4,
         0x80000000,
         0,
         false},
        // Diffuse 1, specular 2 with its fog in 3's first half, sets 0 to 3 in 4 to 15; the fifth would end at 18.
        {"five transformed 4-component sets",
         0x4 | 0xC0 | 5u << 8 | 0x2AA0000,
         4,
         3,
         2,
         0,
         0,
         0,
         0,
         0x1550000,
         0,
         {},
         33,
         0xE004000F,
         4,
         true},
        // Sets 0 to 4 transformed in 4 to 13, set 5 (3 components) in 14, sets 6 and 7 in 15's halves.
        {"last set in register 15's high half",
         0x4 | 0xC0 | 8u << 8 | 0x4000000,
         4,
         3,
         2,
         0,
         0,
         0,
         0,
         0x1550000,
         0,
         {},
         5 + 5 * 6 + 3,
         0xE0070020,
         7,
         true},
        {"eight plain sets", 0x4 | 8u << 8, 4, 3, 2, 0, 0, 0, 0, 0, 0, {}, 11, 0x80080000, 8, false},
        {"no colours, flat shading, fog constant",
         0x4,
         4,
         3,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         {0x600381F0, P << 21 | 0x1BB83, 0xE0038080, P << 21 | 0xFFB9F, 1 | white0, (white1 & ~(7u << 27)) | 3u << 27,
          2 | 0x38110, 0x1D400000},
         4,
         0xA0000000,
         0,
         false},
    };
}

TEST_F(VsValidateTest, PretransformedProgram) {
    auto record = std::make_unique<VS_DECL_RECORD>();
    for (const PtCase& c : PretransformedCases()) {
        SCOPED_TRACE(c.name);
        *record = VS_DECL_RECORD{};
        record->Decl.FvfCode = c.fvf;
        record->UsageMap[HW_DECL_SLOT_POSITION] = P;
        record->UsageMap[HW_DECL_SLOT_DIFFUSE] = D;
        record->UsageMap[HW_DECL_SLOT_SPECULAR] = S;
        record->UsageMap[HW_DECL_SLOT_PSIZE] = PS;
        for (uint32_t i = 0; i < 8; ++i)
            record->UsageMap[HW_DECL_SLOT_TEXCOORD0 + i] = static_cast<uint8_t>(T0 + i);
        context3d->currentDecl = record.get();
        context3d->primitiveType = c.primitive;
        // Indices 8, 9 and 28 are the Direct3D render states for fill mode, shade mode and fog
        // enable.
        context3d->renderStates[8] = c.fill;
        context3d->renderStates[9] = c.shade;
        context3d->renderStates[28] = c.fog;
        context3d->renderTargetRotation = c.rotation;
        context.ApplicationId = c.app;
        context.GamePatch[GAME_PATCH_2_LOW] = c.patch2L;
        Ff().pretransformFlags = c.transform;
        EmitDbl().texcoordKinds = c.sampleKind == 2 ? 1 : 0;
        EmitDbl().texcoordKindValue = c.sampleKind;
        variant.Reset();
        // Running out of output registers adds a bit to this word, so it starts at 0 in each row;
        // otherwise a row after an exhausted one would still see the bit.
        support->DrawRestrictions = 0;
        Img(IMG_REG_1F00) = 0;
        SetupPretransformedVertexInput(context3d, &variant.v);
        EXPECT_EQ(variant.v.InstructionCount, c.count);
        if (!c.words.empty()) {
            EXPECT_EQ(std::vector<uint32_t>(variant.code, variant.code + 2 * variant.v.InstructionCount), c.words);
        }
        EXPECT_EQ(variant.v.OutputControl, c.layout);
        EXPECT_EQ(Img(IMG_REG_1F00), c.layout);
        EXPECT_EQ(variant.v.TexCoordCount, c.sets);
        // Exhaustion is noted twice: on the variant, so that a later reuse can apply the
        // restriction again, and in the current draw's restrictions as bit 0, the restriction
        // under which BindingTable still lets a draw go on.
        EXPECT_EQ((variant.v.Flags & VS_VARIANT_RESTRICTED) != 0, c.exhausted);
        EXPECT_EQ(support->DrawRestrictions & 1, c.exhausted ? 1u : 0u);
        EXPECT_NE(variant.v.UsedConstants[3] & 1u << 30, 0u); // c126 is read by every form but the split one
    }
}

TEST_F(VsValidateTest, PretransformedSetWords) {
    // Set 0 transformed through bit 16 (one bit) with 4 components, after diffuse and specular.
    auto record = std::make_unique<VS_DECL_RECORD>();
    // Format 2 at bit 16 gives set 0 four components, and the count at bit 8 is 1.
    record->Decl.FvfCode = 0x4 | 0xC0 | 1u << 8 | 2u << 16;
    record->UsageMap[HW_DECL_SLOT_TEXCOORD0] = T0;
    record->UsageMap[HW_DECL_SLOT_DIFFUSE] = D;
    record->UsageMap[HW_DECL_SLOT_SPECULAR] = S;
    context3d->currentDecl = record.get();
    context3d->primitiveType = 4;
    Ff().pretransformFlags = 1u << 16;
    SetupPretransformedVertexInput(context3d, &variant.v);
    // Specular 2, its fog in 3's first half; the set starts at 4.
    const std::vector<uint32_t> set = {
        0x32,       T0 << 21 | 0x1801B000, 0x12,       0xDA41B000,     4 | 0x130,  0x1A41B000, 4 | 0xE0000530,
        0x0A41B41F, 5 | 0xE8780130,        0x1241B41F, 5 | 0xE8380530, 0x1241B41F, 6 | 0x130,  T0 << 21 | 0x180B0000};
    // Five instructions come before the set (position, element, diffuse, specular, fog), which is
    // why its words start at index 10. The seven of the set end at index 24.
    ASSERT_EQ(variant.v.InstructionCount, 5u + 7);
    EXPECT_EQ(std::vector<uint32_t>(variant.code + 10, variant.code + 24), set);
    // The packing position after the last output: register 6 with its first half taken, so a
    // following small output could go into the other half.
    EXPECT_EQ(Ff().outputRegister, 6u);
    EXPECT_EQ(Ff().outputHalf, 1u);
    // The stage keeps the component count less one, while the variant's nibble keeps the count
    // itself.
    EXPECT_EQ(context3d->stages[0].coordSize, 3u);
    EXPECT_EQ(variant.v.ComponentCode & 0xF, 4u);
}

// Two-sided lighting adds the back-face colours after the front ones, each in a register of its own; without
// lighting, or without the flag, the program is the one-sided program.
TEST_F(VsValidateTest, PretransformedBackFaceColours) {
    constexpr uint32_t BD = 4, BS = 5; // input registers of the back colours
    auto record = std::make_unique<VS_DECL_RECORD>();
    record->UsageMap[HW_DECL_SLOT_POSITION] = P;
    record->UsageMap[HW_DECL_SLOT_DIFFUSE] = D;
    record->UsageMap[HW_DECL_SLOT_SPECULAR] = S;
    record->UsageMap[HW_DECL_SLOT_BACK_DIFFUSE] = BD;
    record->UsageMap[HW_DECL_SLOT_BACK_SPECULAR] = BS;
    context3d->currentDecl = record.get();
    context3d->primitiveType = 4;
    constexpr uint32_t gouraud = 1u << 6; // shade code 1
    // One colour is one instruction: the output register goes into the first word, the input
    // register with its shade code into the second.
    const auto colour = [](uint32_t out, uint32_t in) {
        return std::vector<uint32_t>{out | 0xE00001F0, (in | gouraud) << 21 | 0x1B41F};
    };
    struct Case {
        const char* name;
        uint32_t fvf, lighting, twoSided;
        std::vector<uint32_t> tail; // the words after the position and element instructions
        uint32_t layout, outputRegister, outputHalf;
    };
    // The expected tails grow from the one-sided program, so the order is fixed: front diffuse,
    // front specular, fog, and after these the back colours. The lighting-off and one-sided rows
    // use this list unchanged.
    std::vector<uint32_t> both = colour(1, D);
    for (uint32_t w : colour(2, S))
        both.push_back(w);
    both.push_back(3 | 0xE0000110); // the fog from the specular alpha, in 3's first half
    both.push_back(S << 21 | 0x080FF41F);
    std::vector<uint32_t> twoSided = both;
    for (uint32_t w : colour(3 | 1u << 10, BD)) // after the fog: the high half of register 3
        twoSided.push_back(w);
    for (uint32_t w : colour(4, BS))
        twoSided.push_back(w);
    std::vector<uint32_t> diffuseOnly = colour(1, D);
    for (uint32_t w : colour(2, BD))
        diffuseOnly.push_back(w);
    // Bit 27 of the layout marks the back colours, so 0xE0000000 becomes 0xE8000000. The one-sided
    // program ends at register 3 with a half open. Two-sided, back diffuse fills that half and
    // back specular takes register 4, which leaves register 5 with nothing open.
    const Case cases[] = {
        {"diffuse and specular, two-sided", 0x4 | 0xC0, 1, 1, twoSided, 0xE8000000, 5, 0},
        {"diffuse only, two-sided", 0x4 | 0x40, 1, 1, diffuseOnly, 0x88000000, 3, 0},
        {"lighting off", 0x4 | 0xC0, 0, 1, both, 0xE0000000, 3, 1},
        {"one-sided", 0x4 | 0xC0, 1, 0, both, 0xE0000000, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record->Decl.FvfCode = c.fvf;
        context3d->renderStates[D3DRS_LIGHTING] = c.lighting;
        context3d->twoSidedLighting = c.twoSided;
        variant.Reset();
        Img(IMG_REG_1F00) = 0;
        SetupPretransformedVertexInput(context3d, &variant.v);
        // The 2 stands for the position and element instructions, which are the same in all rows
        // and are not compared; that is also why the tail is read from word 4.
        ASSERT_EQ(variant.v.InstructionCount, 2 + c.tail.size() / 2);
        EXPECT_EQ(std::vector<uint32_t>(variant.code + 4, variant.code + 2 * variant.v.InstructionCount), c.tail);
        EXPECT_EQ(variant.v.OutputControl, c.layout);
        EXPECT_EQ(Ff().outputRegister, c.outputRegister);
        EXPECT_EQ(Ff().outputHalf, c.outputHalf);
    }
    // The program differs with the flag: the key says so.
    record->Decl.FvfCode = 0x4 | 0xC0;
    context3d->renderStates[D3DRS_LIGHTING] = 1;
    context3d->twoSidedLighting = 0;
    // The first call only stores a key to compare with, so its answer is not checked. From then on
    // 0 means the key is unchanged and 1 that it was replaced.
    StorePretransformedVertexKey(context3d);
    EXPECT_EQ(StorePretransformedVertexKey(context3d), 0u);
    context3d->twoSidedLighting = 1;
    EXPECT_EQ(StorePretransformedVertexKey(context3d), 1u);
    // The input register numbers are written into the program's words, so a declaration that only
    // moves a colour to another register needs another program as well.
    record->UsageMap[HW_DECL_SLOT_BACK_SPECULAR] = BS + 1;
    EXPECT_EQ(StorePretransformedVertexKey(context3d), 1u) << "another back-specular register";
    EXPECT_EQ(StorePretransformedVertexKey(context3d), 0u);
}

// ---- the fixed-function side of a new variant

TEST_F(VsValidateTest, TexCoordIndexFieldsOfANewVariant) {
    limits[HW_LIMIT_TEXTURE_STAGES] = 2;
    context3d->stages[0].state[11] = 1;
    // Only the low part of the state is the coordinate index; the higher bits choose a generated
    // coordinate and must not reach the mapping. Stage 0 takes set 1 and stage 1 set 0, so the
    // nibbles read 0x01.
    context3d->stages[1].state[11] = 0x10000 | 0;
    variant.v.OutputSelect = 0;
    SetTexCoordIndexFields(context3d, &variant.v);
    EXPECT_EQ(variant.v.OutputSelect, 0x01u);
    EXPECT_EQ(context3d->outputSelectWord, 0x01u);
    EXPECT_EQ(variant.v.ConstantCount, 256u);
    // Output size classes from F and H.
    struct Size {
        uint32_t full, half, cls;
    };
    // Three whole registers and a half still fit class 0, five need class 1 and nine need class 2.
    // The counts are written directly here; for a vertex format code BuildFvfOutputControl makes
    // them.
    for (const Size& s : {Size{3, 1, 0}, Size{5, 0, 1}, Size{9, 0, 2}}) {
        Ff().fullOutputs = s.full;
        Ff().halfOutput = s.half;
        Ff().vertexControl = 0x4;
        SetTexCoordIndexFields(context3d, &variant.v);
        EXPECT_EQ((Img(IMG_REG_1A00) >> 28) & 3, s.cls);
        EXPECT_EQ(variant.v.ControlWord, Img(IMG_REG_1A00));
        EXPECT_NE(variant.v.ControlWord & 1u << 30, 0u);
    }
}

// A variant keeps the maps of the declaration it was last recorded with, together with the handle.
// An equal handle skips the work, so changes made to the record under the same handle are not
// picked up.
TEST_F(VsValidateTest, DeclarationMapsRecordedOncePerHandle) {
    auto record = std::make_unique<VS_DECL_RECORD>();
    record->Decl.ElementCount = 2;
    record->Decl.Elements[0] = HW_DECL_ELEMENT{};
    record->Decl.Elements[0].InputSlot = 5;
    record->Decl.Elements[0].Format = 9;
    // A filler element has no data of its own. Its format 7 must not show up in the type map, so
    // slot 6 stays 0.
    record->Decl.Elements[1].IsFiller = 1;
    record->Decl.Elements[1].InputSlot = 6;
    record->Decl.Elements[1].Format = 7;
    record->UsageMap[5] = 3;
    context3d->currentDecl = record.get();
    context3d->currentDeclHandle = 5;
    SetTexCoordIndexFields(context3d, &variant.v);
    // The input map takes the register from the usage map (slot 5 to register 3), the type map
    // takes the element's format 9, and the handle's bit is set in the variant's bitmap.
    EXPECT_EQ(variant.area.DeclHandle, 5u);
    EXPECT_EQ(variant.area.InputMap[5], 3);
    EXPECT_EQ(variant.area.TypeMap[5], 9);
    EXPECT_EQ(variant.area.TypeMap[6], 0);
    EXPECT_EQ(TestVariantDeclBit(&variant.v, 5), 1u);
    // The same handle again changes neither map.
    record->UsageMap[5] = 4;
    record->Decl.Elements[0].Format = 1;
    SetTexCoordIndexFields(context3d, &variant.v);
    EXPECT_EQ(variant.area.InputMap[5], 3);
    EXPECT_EQ(variant.area.TypeMap[5], 9);
    // An even handle (an FVF code) and a handle beyond the bitmap are not recorded.
    for (uint32_t handle : {6u, VS_DECL_BITMAP_BITS + 1}) {
        context3d->currentDeclHandle = handle;
        SetTexCoordIndexFields(context3d, &variant.v);
        // A handle that is not recorded must leave the recorded one alone too. Otherwise handle 5
        // would look new at its next use, or the maps would stand under the wrong handle.
        EXPECT_EQ(variant.area.DeclHandle, 5u);
        EXPECT_EQ(variant.area.InputMap[5], 3);
    }
}

// Register 0x1F00 of an FVF program: the colour, size and fog bits of the code, one bit per set of 3 or 4
// components, bits 14 to 26 as they were; each set's component count in the variant's nibble and the stage's
// coordinate size; and the output counts, whole registers F and an open half H, as the outputs pack: position,
// point size and colours whole, the fog a half, a set of 1 or 2 components into an open half, any other set a
// register of its own.
TEST_F(VsValidateTest, FvfOutputControlFollowsTheCode) {
    struct Row {
        const char* what;
        uint32_t fvf;
        std::vector<uint32_t> sizes; // components of each set
        uint32_t full, half;
    };
    // Encodes sizes as Direct3D does, where two components are format 0, three are 1, four are 2
    // and one is 3. For a pair and a triple the result is 2 << 8 | 1 << 18, or 0x40200.
    const auto formatBits = [](const std::vector<uint32_t>& sizes) {
        uint32_t bits = static_cast<uint32_t>(sizes.size()) << 8;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const uint32_t format = sizes[i] == 2 ? 0 : sizes[i] == 3 ? 1 : sizes[i] == 4 ? 2 : 3;
            bits |= format << (16 + 2 * i);
        }
        return bits;
    };
    // In the row of three singles, position and two colours fill three registers. The first single
    // opens a half, the second closes it as register four, and the third opens another, which
    // gives 4 and 1.
    const Row rows[] = {
        {"position only", 0x002, {}, 1, 0},
        {"diffuse, a pair and a triple", 0x042, {2, 3}, 3, 0},
        {"size, specular, fog, 1, 1, 4", 0x20A2, {1, 1, 4}, 5, 0},
        {"fog and a pair", 0x2002, {2}, 2, 0},
        {"two pairs", 0x002, {2, 2}, 2, 0},
        {"three singles", 0x0C2, {1, 1, 1}, 4, 1},
        {"eight quads", 0x002, {4, 4, 4, 4, 4, 4, 4, 4}, 9, 0},
    };
    auto record = std::make_unique<VS_DECL_RECORD>();
    context3d->currentDecl = record.get();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        record->Decl.FvfCode = r.fvf | formatBits(r.sizes);
        // Starts with all bits set, so the expected value shows both sides: bits the function owns
        // must be cleared where the code lacks them, and bits 14 to 26 must survive as 0x07FFC000.
        Img(IMG_REG_1F00) = 0xFFFFFFFF;
        variant.v.ComponentCode = 0;
        BuildFvfOutputControl(context3d, &variant.v);
        uint32_t expected = 0x07FFC000;
        expected |= (r.fvf & 0x20) != 0 ? 0x10000000u : 0;
        expected |= (r.fvf & 0x2000) != 0 ? 0x20000000u : 0;
        expected |= (r.fvf & 0x80) != 0 ? 0x40000000u : 0;
        expected |= (r.fvf & 0x40) != 0 ? 0x80000000u : 0;
        // Rebuilt here from the sizes: components 1, 1 and 4 give nibbles 0x411, and only the
        // third set is wide, so the low bits are 0x4.
        uint32_t nibbles = 0;
        for (size_t i = 0; i < r.sizes.size(); ++i) {
            expected |= r.sizes[i] >= 3 ? 1u << i : 0;
            nibbles |= r.sizes[i] << (4 * i);
            EXPECT_EQ(context3d->stages[i].coordSize, r.sizes[i] - 1);
        }
        EXPECT_EQ(Img(IMG_REG_1F00), expected);
        EXPECT_EQ(variant.v.OutputControl, expected);
        EXPECT_EQ(variant.v.ComponentCode, nibbles);
        EXPECT_EQ(variant.v.TexCoordCount, r.sizes.size());
        EXPECT_EQ(Ff().fullOutputs, r.full);
        EXPECT_EQ(Ff().halfOutput, r.half);
    }
    // Point sprites drawing points (a point list, or triangles under point fill) send no set wide.
    record->Decl.FvfCode = 0x002 | formatBits({3, 4});
    struct Sprite {
        uint32_t primitive, fill;
        bool cleared;
    };
    // A point list counts whatever the fill mode, and triangles only under point fill. The last
    // row is a line list: point fill does not turn lines into points, so its two sets keep their
    // wide bits, 0x3.
    for (const Sprite& p : {Sprite{1, 3, true}, Sprite{4, 1, true}, Sprite{4, 3, false}, Sprite{2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "primitive " << p.primitive << " fill " << p.fill);
        context3d->renderStates[D3DRS_POINTSPRITEENABLE] = 1;
        context3d->renderStates[D3DRS_FILLMODE] = p.fill;
        context3d->primitiveType = p.primitive;
        Img(IMG_REG_1F00) = 0;
        BuildFvfOutputControl(context3d, &variant.v);
        EXPECT_EQ(Img(IMG_REG_1F00) & 0xFF, p.cleared ? 0u : 0x3u);
    }
}

// The whole binding of an FVF variant: the nibbles, the output control, and the size class of 0x1A00 from the
// counts the output control just made.
TEST_F(VsValidateTest, TexCoordIndexFieldsOfAnFvfVariant) {
    auto record = std::make_unique<VS_DECL_RECORD>();
    context3d->currentDecl = record.get();
    limits[HW_LIMIT_TEXTURE_STAGES] = 2;
    context3d->stages[0].state[11] = 1;
    context3d->stages[1].state[11] = 0;
    variant.v.OutputSelect = 0;
    // With no control bits preset, the class field checked below comes from the output counts
    // alone.
    Ff().vertexControl = 0;
    struct Row {
        uint32_t fvf, cls;
    };
    // F = 1 gives k = 4 (class 0); position, size, colours and four quads F = 8, k = 32 (class 1); eight quads
    // F = 9, k = 36 (class 2).
    for (const Row& r : {Row{0x002, 0}, Row{0x0E2 | 4u << 8 | 0xAA0000u, 1}, Row{0x002 | 8u << 8 | 0xAAAA0000u, 2}}) {
        SCOPED_TRACE(r.fvf);
        // Each row changes only the format code. The counts of the previous row are still in the
        // record at this point, so the class comes out right only if the output control is built
        // before the class is chosen.
        record->Decl.FvfCode = r.fvf;
        SetTexCoordIndexFieldsFvf(context3d, &variant.v);
        EXPECT_EQ(variant.v.OutputSelect, 0x01u);
        EXPECT_EQ(context3d->outputSelectWord, 0x01u);
        EXPECT_EQ((Img(IMG_REG_1A00) >> 28) & 3, r.cls);
        EXPECT_EQ(variant.v.ControlWord, Img(IMG_REG_1A00));
    }
}

} // namespace
} // namespace orx_test
