// Declaration and shader binding slots, the fetch fit to a shader's inputs, the variant selection, the
// driver-constant request and the flow fix-up of a built variant.
#include <cstring>
#include <memory>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace orx_test {
namespace {

class VariantTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // Every render-state id has a slot of its own, so each marked id can be seen.
        for (uint32_t i = 0; i < RS_ID_COUNT; ++i)
            context_.dirtyGroups[0].slot[i] = static_cast<uint16_t>(i);
        context_.ffpsRecord = &ffps_;
        context_.engineDrawState = &draw_;
        context_.shaderSupport = &draw_;
        context_.state.regImage = &image_;
        context_.state.regDirtyList = &dirty_;
        ASSERT_EQ(AcquireFvfDeclCache(&hal_), 0u);
        // The real binding slots in place of the recording ones.
        ops_.pfnSetVertexShaderLegacy = SetVertexShaderLegacy;
        ops_.pfnSetVertexShaderDecl = BindVertexDecl;
        ops_.pfnSetVertexShaderFunc = BindVertexShader;
    }
    void TearDown() override {
        for (uint32_t h = 0; h < context_.declCount; ++h) {
            FreeTagged(context_.declTable[h]);
            context_.declTable[h] = nullptr;
        }
        ReleaseFvfDeclCache(&hal_);
        ResetFvfDeclCache();
        ShaderTest::TearDown();
    }

    bool Dirty(uint32_t id) const { return context_.dirtyGroups[0].mask[id] != 0; }
    void ClearDirty() {
        std::memset(context_.dirtyGroups, 0, sizeof(context_.dirtyGroups[0]));
        for (uint32_t i = 0; i < RS_ID_COUNT; ++i)
            context_.dirtyGroups[0].slot[i] = static_cast<uint16_t>(i);
    }

    // A program at the handle with a zeroed compile state (no native code).
    VS_PROGRAM* MakeProgram(int32_t handle) {
        VS_OBJECT_ENTRY* e = Entry(handle);
        void* block = nullptr;
        EXPECT_EQ(AllocTagged(sizeof(VS_PROGRAM), TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, sizeof(VS_PROGRAM));
        auto* p = static_cast<VS_PROGRAM*>(block);
        EXPECT_EQ(AllocTagged(sizeof(VS_COMPILE_STATE), TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, sizeof(VS_COMPILE_STATE));
        p->CompileState = static_cast<VS_COMPILE_STATE*>(block);
        e->Program = p;
        e->InUse = 1;
        return p;
    }

    // A declaration record at an odd handle: elements {usage, index, type, usage slot}.
    VS_DECL_RECORD* MakeDecl(uint32_t handle, std::initializer_list<std::array<uint8_t, 4>> elements) {
        VS_DECL_RECORD* r = nullptr;
        EXPECT_EQ(AllocVertexDeclRecord(&hal_, &r), 0u);
        uint8_t n = 0;
        for (const auto& e : elements) {
            HW_DECL_ELEMENT& x = r->Decl.Elements[n++];
            x.Usage = e[0];
            x.UsageIndex = e[1];
            x.Format = e[2];
            x.InputSlot = e[3];
        }
        r->Decl.ElementCount = n;
        r->Decl.Handle = handle;
        BuildVertexDeclTables(&hal_, r);
        context_.declTable[handle] = r;
        return r;
    }

    uint32_t BindDecl(uint32_t handle) {
        SHADER_HANDLE_ARGS args{static_cast<int32_t>(handle), 0};
        return HalSetVertexShaderDecl(&hal_, &args);
    }
    uint32_t BindShader(int32_t handle) {
        SHADER_HANDLE_ARGS args{handle, 0};
        return BindVertexShader(&hal_, &args);
    }

    FFPS_RECORD ffps_{};
    ENGINE_DRAW_STATE draw_{};
    HW_REG_IMAGE image_{};
    HW_REG_DIRTY_LIST dirty_{};
};

// ---- binding slots
TEST_F(VariantTest, DeclarationBindingMarksTheFormatStates) {
    struct Case {
        const char* what;
        uint32_t handle;
        uint32_t option;
        bool id141, id162;
    };
    MakeDecl(3, {{0, 0, 2, 0}});
    static constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    static constexpr Case kCases[] = {
        {"FVF: new position bits and words", kFvf, 0, true, true},
        {"the same FVF again", kFvf, 0, false, false},
        {"an odd handle: no FVF word", 3, 0, true, true},
        {"the FVF under the no-marks option", kFvf, 4, true, false},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        ClearDirty();
        context_.vsOptionWord = k.option;
        draw_.flags = 0;
        ASSERT_EQ(BindDecl(k.handle), 0u);
        EXPECT_EQ(Dirty(141), k.id141);
        EXPECT_EQ(Dirty(162), k.id162);
        EXPECT_TRUE(Dirty(142));
        EXPECT_NE(context_.vsShaderFlags & 0x4, 0u);
        EXPECT_NE(draw_.flags & SHADER_FLAG_DECL_CHANGED, 0u);
        ASSERT_NE(context_.currentDecl, nullptr);
        // The FVF record is held while it is current and let go when an odd handle is bound.
        if ((k.handle & 1) == 0) {
            EXPECT_EQ(context_.currentDecl->Decl.FvfCode, kFvf);
            EXPECT_NE(context_.currentDecl->Decl.DeclFlags & HW_DECL_FLAG_BUILT, 0u);
            EXPECT_NE(context_.currentDecl->FetchDwordCount, 0u);
        } else {
            EXPECT_EQ(context_.heldFvfDecl, nullptr);
        }
    }
}

// The draw side's view of the current declaration follows every binding, and is gone with a deleted record.
TEST_F(VariantTest, TheHardwareLayoutFollowsTheCurrentDeclaration) {
    VS_DECL_RECORD* odd = MakeDecl(3, {{0, 0, 2, 0}});
    static constexpr uint32_t kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    ASSERT_EQ(BindDecl(kFvf), 0u);
    ASSERT_NE(context_.currentDecl, nullptr);
    EXPECT_EQ(context_.currentHwDecl, &context_.currentDecl->Decl);
    EXPECT_EQ(context_.currentHwDecl->FvfCode, kFvf);
    ASSERT_EQ(BindDecl(3), 0u);
    EXPECT_EQ(context_.currentHwDecl, &odd->Decl);
    SHADER_HANDLE_ARGS none{0, 0};
    ASSERT_EQ(HalSetVertexShaderLegacy(&hal_, &none), 0u);
    EXPECT_EQ(context_.currentHwDecl, nullptr);
    SHADER_HANDLE_ARGS legacy{3, 0};
    ASSERT_EQ(HalSetVertexShaderLegacy(&hal_, &legacy), 0u);
    EXPECT_EQ(context_.currentHwDecl, &odd->Decl);
    // A handle outside the table changes nothing.
    EXPECT_EQ(BindDecl((context_.declCount | 1) + 2), 1u);
    EXPECT_EQ(context_.currentHwDecl, &odd->Decl);
    ASSERT_EQ(HalDeleteVertexShaderDecl(&hal_, &legacy), 0u);
    EXPECT_EQ(context_.currentDecl, nullptr);
    EXPECT_EQ(context_.currentHwDecl, nullptr);
}

TEST_F(VariantTest, ShaderBindingSignChanges) {
    // id57 (the user clip planes, loaded in clip space only for an application's shader): marked whenever the
    // draw moves to or from a driver shader or to or from an application's shader.
    struct Case {
        int32_t from, to;
        uint32_t primitive;
        uint8_t flagBefore;
        bool id57;
        uint8_t flagAfter;
        uint32_t pending;
        bool reselect;
    };
    static constexpr Case kCases[] = {
        {0, -2, 1, 0, true, 0, 0, true},    // to a driver shader from fixed function
        {-2, 5, 2, 0, true, 1, 0x3, false}, // from a driver shader while drawing lines: the flag turns on
        {-2, 0, 4, 1, true, 0, 0x3, true},  // from a driver shader while drawing triangles: the flag turns off
        {-2, 0, 3, 1, true, 1, 0, true},    // ... line strips: the flag stays, nothing pending
        {5, 6, 1, 0, false, 0, 0, false},   // application to application: no change
        {5, 0, 1, 0, true, 0, 0, true},     // to no program (pretransformed vertices): the planes only
        {0, 5, 1, 1, true, 1, 0, false},    // from no program to an application's shader: the planes only
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to);
        ClearDirty();
        context_.currentVertexShader = k.from;
        context_.primitiveType = k.primitive;
        context_.vsConstDirtyMask = 0;
        context_.vsShaderFlags = 0;
        draw_.pointsOrLines = k.flagBefore;
        BindShader(k.to);
        EXPECT_EQ(Dirty(57), k.id57);
        const bool driverSide = (k.from < 0) != (k.to < 0);
        EXPECT_EQ(draw_.pointsOrLines, driverSide ? k.flagAfter : k.flagBefore);
        EXPECT_EQ(context_.vsConstDirtyMask, k.pending);
        EXPECT_EQ((context_.vsShaderFlags & 0x4) != 0, k.reselect);
        EXPECT_EQ(context_.currentVertexShader, k.to);
    }
}

// The context's fixed-function word follows every binding: 0 exactly while an application's shader runs for the
// draws, 1 under no shader, a driver shader, or a declaration of pretransformed positions (which draws without a
// program whatever shader is bound).
TEST_F(VariantTest, TheFixedFunctionWordFollowsTheBindings) {
    MakeProgram(5);
    MakeDecl(3, {{0, 0, 2, 0}});
    VS_DECL_RECORD* screen = MakeDecl(5, {{9, 0, 3, 0}});
    screen->Decl.Pretransformed = 1;
    const struct {
        const char* name;
        bool shader; // BindShader(handle), else BindDecl(handle)
        int32_t handle;
        uint32_t fixedFunction;
    } steps[] = {
        {"untransformed declaration, no shader", false, 3, 1},
        {"an application's shader", true, 5, 0},
        {"a pretransformed declaration under it", false, 5, 1},
        {"the untransformed declaration again", false, 3, 0},
        {"a driver shader", true, -2, 1},
        {"the application's shader again", true, 5, 0},
        {"no shader", true, 0, 1},
    };
    context_.currentVertexShader = 0;
    context_.fixedFunction = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(step.shader ? BindShader(step.handle) : BindDecl(static_cast<uint32_t>(step.handle)), 0u);
        EXPECT_EQ(context_.fixedFunction, step.fixedFunction);
    }
}

TEST_F(VariantTest, BindingTwiceCopiesConstantsButMarksOnlyChanges) {
    VS_PROGRAM* p = MakeProgram(5);
    VS_COMPILE_STATE* s = p->CompileState;
    s->TexFormatWord = 0x22222432;
    void* values = nullptr;
    void* registers = nullptr;
    ASSERT_EQ(AllocTagged(2 * 16, TAG_ENGINE_3D, &values), 0u);
    ASSERT_EQ(AllocTagged(2 * 2, TAG_ENGINE_3D, &registers), 0u);
    s->PackedDefValues = static_cast<float*>(values);
    s->PackedDefRegisters = static_cast<uint16_t*>(registers);
    const float kDefs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(s->PackedDefValues, kDefs, sizeof kDefs);
    s->PackedDefRegisters[0] = 3;
    s->PackedDefRegisters[1] = 40;
    s->PackedDefCount = 2;
    s->DefB[0] = {1, 1, 2};
    s->DefI[0] = {{3, 0, 1, 0}, 1, 1, 0};

    ASSERT_EQ(BindShader(5), 0u);
    EXPECT_EQ(context_.constMaskVs[0], 1u << 3);
    EXPECT_EQ(context_.constMaskVs[1], 1u << 8);
    EXPECT_EQ(context_.vsFloatConstants[40][3], 8.0f);
    EXPECT_EQ(context_.vsBoolConstants[2], 1u);
    EXPECT_EQ(context_.vsBoolDirty.dirtyMask, 1u << 2);
    EXPECT_EQ(context_.vsIntConstants[1][0], 3);
    EXPECT_EQ(context_.vsIntDirty.dirtyMask, 1u << 1);
    EXPECT_EQ(context_.outputLayoutWord, 0x22222432u);
    ASSERT_NE(p->FirstVariant, nullptr);

    // The application changed register 40 since: only it is copied back and marked.
    std::memset(context_.constMaskVs, 0, sizeof context_.constMaskVs);
    context_.vsIntDirty.dirtyMask = 0;
    context_.vsFloatConstants[40][0] = -1.0f;
    ASSERT_EQ(BindShader(5), 0u);
    EXPECT_EQ(context_.constMaskVs[0], 0u);
    EXPECT_EQ(context_.constMaskVs[1], 1u << 8);
    EXPECT_EQ(context_.vsFloatConstants[40][0], 5.0f);
    EXPECT_EQ(context_.vsIntDirty.dirtyMask, 0u);
}

TEST_F(VariantTest, HandleZeroWithADeclarationOnlyRecord) {
    VS_PROGRAM* fixed = MakeProgram(0);
    VS_DECL_RECORD* r = MakeDecl(3, {{0, 0, 2, 0}});
    r->Decl.Pretransformed = 1;
    ASSERT_EQ(BindDecl(3), 0u);
    context_.currentVertexShader = 5;
    EXPECT_EQ(BindShader(0), 0u);
    EXPECT_EQ(context_.programAbsent, 1u);
    EXPECT_EQ(fixed->FirstVariant, nullptr);
    // A declaration with a program: handle 0 gets its first variant.
    r->Decl.Pretransformed = 0;
    EXPECT_EQ(BindShader(0), 0u);
    EXPECT_EQ(context_.programAbsent, 1u);
    EXPECT_NE(fixed->FirstVariant, nullptr);
}

// A shader bound while a declaration-only record is current (the application sets the shader before its
// declaration): the program stays absent for now, but the shader takes its constants and its first variant, so
// that the draw after a declaration with a program finds a variant to select.
TEST_F(VariantTest, AShaderBoundUnderADeclarationOnlyRecordGetsItsFirstVariant) {
    VS_PROGRAM* p = MakeProgram(5);
    p->CompileState->DefB[0] = {1, 1, 4};
    VS_DECL_RECORD* pretransformed = MakeDecl(3, {{0, 0, 3, 0}});
    pretransformed->Decl.Pretransformed = 1;
    MakeDecl(5, {{0, 0, 2, 0}});
    ASSERT_EQ(BindDecl(3), 0u);
    ASSERT_EQ(BindShader(5), 0u);
    EXPECT_EQ(context_.programAbsent, 1u);
    EXPECT_EQ(context_.currentVertexShader, 5);
    ASSERT_NE(p->FirstVariant, nullptr);
    EXPECT_EQ(p->VariantLimit, 4u);
    EXPECT_EQ(context_.vsBoolConstants[4], 1u);
    ASSERT_EQ(BindDecl(5), 0u);
    EXPECT_EQ(context_.programAbsent, 0u);
    VS_VARIANT* v = nullptr;
    EXPECT_EQ(SelectVertexShaderVariant(&hal_, &v), VS_SELECT_BUILD);
    EXPECT_EQ(v, p->FirstVariant);
}

TEST_F(VariantTest, OutOfMemoryForTheFirstVariant) {
    MakeProgram(5);
    MakeProgram(3);
    MakeDecl(3, {{0, 0, 2, 0}});
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(BindShader(5), 3u);
    EXPECT_EQ(Program(5)->FirstVariant, nullptr);
    plat::win32::HeapFailNth(1);
    SHADER_HANDLE_ARGS legacy{3, 0};
    EXPECT_EQ(HalSetVertexShaderLegacy(&hal_, &legacy), 3u);
    EXPECT_EQ(context_.currentVertexShader, 3);
    // With memory: both succeed and the variants exist.
    EXPECT_EQ(HalSetVertexShaderLegacy(&hal_, &legacy), 0u);
    EXPECT_NE(Program(3)->FirstVariant, nullptr);
    EXPECT_EQ(BindShader(5), 0u);
    EXPECT_NE(Program(5)->FirstVariant, nullptr);
}

TEST_F(VariantTest, LegacyFvfBindingIsDeclarationOnly) {
    SHADER_HANDLE_ARGS fvf{static_cast<int32_t>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), 0};
    context_.currentVertexShader = 7;
    MakeProgram(0);
    EXPECT_EQ(SetVertexShaderLegacy(&hal_, &fvf), 0u);
    EXPECT_EQ(context_.currentVertexShader, 0);
    EXPECT_EQ(context_.programAbsent, 1u);
    ASSERT_NE(context_.currentDecl, nullptr);
    EXPECT_EQ(context_.currentDecl->Decl.Pretransformed, 1u);
    EXPECT_EQ(context_.heldFvfDecl, context_.currentDecl);
}

// ---- the fetch fit
TEST_F(VariantTest, FetchListEndsAtTheHighestUsedInput) {
    VS_PROGRAM* p = MakeProgram(5);
    VS_COMPILE_STATE* s = p->CompileState;
    // Five elements; the shader reads v0, v1 and v2 (POSITION, NORMAL, TEXCOORD0) of them.
    MakeDecl(3, {{0, 0, 2, 0}, {3, 0, 2, 3}, {5, 0, 1, 7}, {5, 1, 1, 8}, {10, 0, 4, 5}});
    s->DeclCount = 3;
    s->Decl[0] = {0, 0, 0};
    s->Decl[1] = {3, 0, 1};
    s->Decl[2] = {5, 0, 2};
    s->InputUsed = 0x7;
    s->HighestInputSlot = 0xFF;
    BindDecl(3);
    context_.currentVertexShader = 5;
    draw_.fetchProgramHandle = 5;
    p->DeclarationId = 3;
    context_.streams[0].stride = 64;
    const uint32_t after = MapVertexShaderInputs(&context_, s, 0);
    EXPECT_EQ(s->HighestInputSlot, 2u);
    // Three inputs of 3, 3 and 2 dwords are fetched; 16 - 8 dwords remain.
    EXPECT_EQ(after, 8u);
    const uint32_t* fetch = &image_.words[kHwRegBlocks[5].firstIndex];
    EXPECT_EQ(fetch[0] >> 16 & 0xFF, 0x80u | context_.currentDecl->FetchBytes[2]);
    EXPECT_EQ(fetch[0] >> 24 & FETCH_DESC_LAST, 0u);
    EXPECT_EQ(image_.words[IMG_REG_1A00] >> 24 & 0xF, 2u);
    EXPECT_NE(draw_.flags & SHADER_FLAG_FETCH_ADJUSTED, 0u);
    EXPECT_EQ(dirty_.entries[5].dirty, 1u);
    EXPECT_EQ(dirty_.entries[5].length, 1u);
    // A declaration whose inputs are all used: nothing changes.
    MakeDecl(5, {{0, 0, 2, 0}, {3, 0, 2, 3}, {5, 0, 1, 7}});
    BindDecl(5);
    draw_.flags = 0;
    EXPECT_EQ(MapVertexShaderInputs(&context_, s, 1), 0u);
    EXPECT_EQ(draw_.flags & SHADER_FLAG_FETCH_ADJUSTED, 0u);
}

// ---- selection
class SelectionTest : public VariantTest {
protected:
    VS_PROGRAM* Bound(int32_t handle) {
        VS_PROGRAM* p = MakeProgram(handle);
        MakeDecl(3, {{0, 0, 2, 0}, {5, 0, 1, 7}});
        BindDecl(3);
        p->CompileState->DeclCount = 1;
        p->CompileState->Decl[0] = {0, 0, 0};
        if (handle == 0) {
            context_.programAbsent = 1;
            context_.currentVertexShader = 0;
        } else {
            context_.programAbsent = 0;
            context_.currentVertexShader = handle;
        }
        EXPECT_EQ(InitVertexVariantList(&context_, handle), 1u);
        return p;
    }
    // Selects, and records a variant that must be built as its build does.
    VS_VARIANT* Select(uint32_t* result = nullptr) {
        VS_VARIANT* v = nullptr;
        const uint32_t r = SelectVertexShaderVariant(&hal_, &v);
        if (result != nullptr)
            *result = r;
        if (r == VS_SELECT_BUILD) {
            const int32_t h = context_.programAbsent == 0 ? context_.currentVertexShader : 0;
            RecordVariantState(&context_, v, h, Program(h), context_.currentDeclHandle);
        }
        return v;
    }
};

TEST_F(SelectionTest, TheFifthVariantRecyclesTheLeastRecentlyUsed) {
    VS_PROGRAM* p = Bound(5);
    p->CompileState->VariantKeyMask[0] = 0xFF;
    std::vector<VS_VARIANT*> made;
    for (uint32_t k = 0; k < 4; ++k) {
        draw_.vsStateKey[0] = k;
        uint32_t r = 0;
        made.push_back(Select(&r));
        EXPECT_EQ(r, VS_SELECT_BUILD);
        EXPECT_EQ(made.back()->Key[0], k);
    }
    EXPECT_EQ(p->VariantCount, 4u);
    // Key 1 again: reused, and it moves to the head.
    draw_.vsStateKey[0] = 1;
    uint32_t r = 9;
    EXPECT_EQ(Select(&r), made[1]);
    EXPECT_EQ(r, VS_SELECT_REUSE);
    EXPECT_EQ(made[1]->UseCount, 2u);
    // A fifth key takes the least recently used one (key 0), reset.
    made[0]->Flags |= VS_VARIANT_RESTRICTED;
    draw_.vsStateKey[0] = 9;
    VS_VARIANT* v = Select(&r);
    EXPECT_EQ(r, VS_SELECT_BUILD);
    EXPECT_EQ(v, made[0]);
    EXPECT_EQ(v->Flags & VS_VARIANT_RESTRICTED, 0u);
    EXPECT_EQ(v->UseCount, 1u);
    EXPECT_EQ(v->Key[0], 9u);
    EXPECT_EQ(v->DeclArea->DeclHandle, 3u);
    EXPECT_EQ(p->VariantCount, 4u);
    EXPECT_EQ(p->ListHead, v);
}

TEST_F(SelectionTest, FixedFunctionKeepsUpTo256) {
    VS_PROGRAM* p = Bound(0);
    for (uint32_t k = 0; k < 11; ++k)
        ffps_.ffVertexKeyMask[0][k] = 0xFFFFFFFF;
    for (uint32_t k = 0; k < 6; ++k) {
        ffps_.ffVertexKey[3] = k;
        uint32_t r = 0;
        VS_VARIANT* v = Select(&r);
        EXPECT_EQ(r, VS_SELECT_BUILD);
        EXPECT_EQ(v->Key[3], k);
        EXPECT_EQ(v->OutputRemap[0], VS_REMAP_IDENTITY);
    }
    EXPECT_EQ(p->VariantCount, 6u);
    EXPECT_EQ(p->VariantLimit, 256u);
}

TEST_F(SelectionTest, OnlyMaskedKeyWordsMakeNewVariants) {
    struct Case {
        const char* what;
        uint32_t word, value;
        bool fresh;
    };
    VS_PROGRAM* p = Bound(5);
    // An IF on b3 and a REP on i1: the boolean word and the integer register's word are under the mask.
    p->CompileState->VariantKeyMask[2] = 1u << 3;
    p->CompileState->VariantKeyMask[5] = 0xFFFFFFFF;
    VS_VARIANT* first = Select();
    static constexpr Case kCases[] = {
        {"an unrelated key word", 9, 0x1234, false},
        {"a boolean the program does not test", 2, 1u << 4, false},
        {"the IF's boolean", 2, 1u << 3, true},
        {"the REP's integer", 5, 7, true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        std::memset(draw_.vsStateKey, 0, sizeof draw_.vsStateKey);
        draw_.vsStateKey[k.word] = k.value;
        uint32_t r = 0;
        VS_VARIANT* v = Select(&r);
        EXPECT_EQ(v == first, !k.fresh);
        EXPECT_EQ(r, k.fresh ? VS_SELECT_BUILD : VS_SELECT_REUSE);
    }
}

TEST_F(SelectionTest, DeclarationBitAfterTheMapsMatched) {
    VS_PROGRAM* p = Bound(5);
    VS_VARIANT* v = Select();
    ASSERT_NE(v, nullptr);
    // The build recorded the maps of declaration 3 (position in slot 0, type 2) and its bit.
    EXPECT_EQ(v->DeclArea->TypeMap[0], 2u);
    EXPECT_EQ(TestVariantDeclBit(v, 3), 1u);
    EXPECT_EQ(TestVariantDeclBit(v, 7), 0u);
    // Declaration 7 gives the same maps: its bit is set and the variant reused.
    MakeDecl(7, {{0, 0, 2, 0}});
    BindDecl(7);
    uint32_t r = 9;
    EXPECT_EQ(Select(&r), v);
    EXPECT_EQ(r, VS_SELECT_REUSE);
    EXPECT_EQ(TestVariantDeclBit(v, 7), 1u);
    // Declaration 9 puts the position at another type: a new variant.
    MakeDecl(9, {{5, 0, 1, 7}, {0, 0, 3, 0}});
    BindDecl(9);
    EXPECT_NE(Select(&r), v);
    EXPECT_EQ(r, VS_SELECT_BUILD);
    EXPECT_EQ(TestVariantDeclBit(v, 9), 0u);
    (void)p;
}

TEST_F(SelectionTest, HeadFlagAndOutOfMemory) {
    VS_PROGRAM* p = Bound(5);
    VS_VARIANT* v = Select();
    EXPECT_EQ(v->Flags & VS_VARIANT_AT_HEAD, 0u);
    // Nothing changed since: the head is reused without a search and flagged.
    context_.vsShaderFlags = 0;
    dirty_.count = 0;
    draw_.fetchProgramHandle = 5;
    uint32_t r = 9;
    EXPECT_EQ(Select(&r), v);
    EXPECT_EQ(r, VS_SELECT_REUSE);
    EXPECT_NE(v->Flags & VS_VARIANT_AT_HEAD, 0u);
    // Another fetch handle: bit 2 is cleared.
    draw_.fetchProgramHandle = 6;
    Select();
    EXPECT_EQ(v->Flags & VS_VARIANT_AT_HEAD, 0u);
    // A new variant without memory: 3 and no variant, the list as it was.
    p->CompileState->VariantKeyMask[0] = 1;
    draw_.vsStateKey[0] = 1;
    plat::win32::HeapFailNth(1);
    VS_VARIANT* none = reinterpret_cast<VS_VARIANT*>(1);
    EXPECT_EQ(SelectVertexShaderVariant(&hal_, &none), VS_SELECT_NO_MEMORY);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(p->VariantCount, 1u);
    EXPECT_EQ(p->ListHead, v);
}

// ---- the request word
// ---- variants installed from the program library
class LibraryInstallTest : public SelectionTest {
protected:
    static constexpr uint32_t kCodeOffset = 16, kTypeOffset = 96, kInstrs = 5;
    void SetUp() override {
        SelectionTest::SetUp();
        data_.assign(kTypeOffset + VS_USAGE_SLOTS * 4, 0);
        for (uint32_t i = 0; i < kInstrs * 8; ++i)
            data_[kCodeOffset + i] = static_cast<uint8_t>(0xA0 + i);
        // Declaration 3 puts the position (register 0) in slot 0 with type 2; the type map agrees.
        for (uint32_t r = 0; r < VS_USAGE_SLOTS; ++r)
            data_[kTypeOffset + r * 4] = static_cast<uint8_t>(r == 0 ? 2 : 0);
        data_[kTypeOffset + 1] = 0x77; // not a type byte: only one byte of every four is read
    }
    VS_LIBRARY_RECORD Record(uint32_t key0) const {
        VS_LIBRARY_RECORD r{};
        r.Key[0] = key0;
        r.Key[3] = key0;
        r.CodeOffset = kCodeOffset;
        r.InstructionCount = kInstrs;
        r.LastMain = kInstrs - 1;
        r.PositionIndex = 2;
        r.TexCoordCount = 1;
        r.OutputControl = 0x1234;
        r.ControlWord = 0x55;
        r.ProgramField = 0x1FF;
        r.Flags = VS_VARIANT_RESTRICTED | VS_VARIANT_AT_HEAD;
        r.TypeMapOffset = kTypeOffset;
        return r;
    }
    uint32_t Install(int32_t handle, const VS_LIBRARY_RECORD& r) {
        return InstallLibraryVertexVariant(&context_, handle, &r, data_.data(), static_cast<uint32_t>(data_.size()));
    }
    std::vector<uint8_t> data_;
};

TEST_F(LibraryInstallTest, ShaderVariantIsInstalledOnceAndChosenByTheSelection) {
    VS_PROGRAM* p = Bound(5);
    p->CompileState->VariantKeyMask[0] = 0xFF;
    ASSERT_EQ(Install(5, Record(1)), 1u);
    VS_VARIANT* v = p->ListHead;
    ASSERT_EQ(v, p->FirstVariant);
    EXPECT_EQ(p->VariantCount, 1u);
    EXPECT_EQ(v->Index, 0u);
    EXPECT_EQ(v->Key[0], 1u);
    EXPECT_EQ(std::memcmp(v->Code, data_.data() + kCodeOffset, kInstrs * 8), 0);
    EXPECT_EQ(v->InstructionCount, kInstrs);
    EXPECT_EQ(v->LastMain, kInstrs - 1);
    EXPECT_EQ(v->PositionIndex, 2u);
    EXPECT_EQ(v->OutputControl, 0x1234u);
    EXPECT_EQ(v->ControlWord, 0x55u);
    EXPECT_EQ(v->ProgramField, 0x1FFu);
    EXPECT_EQ(v->OutputRemap[0], VS_REMAP_IDENTITY);
    EXPECT_EQ(v->ComponentCode, VS_COMPONENT_CODE_NEW);
    EXPECT_EQ(v->Flags, VS_VARIANT_RESTRICTED); // the selection's head bit is its own
    EXPECT_EQ(v->DeclArea->TypeMap[0], 2u);
    EXPECT_EQ(v->DeclArea->TypeMap[1], 0u);
    // The same key under the mask (word 3 is outside it) is present: no second variant.
    VS_LIBRARY_RECORD same = Record(1);
    same.Key[3] = 99;
    EXPECT_EQ(Install(5, same), 1u);
    EXPECT_EQ(p->VariantCount, 1u);
    // The draw's key and declaration match the installed maps: the selection reuses it.
    draw_.vsStateKey[0] = 1;
    uint32_t r = 9;
    EXPECT_EQ(Select(&r), v);
    EXPECT_EQ(r, VS_SELECT_REUSE);
    // Another key goes to the tail with the next index.
    ASSERT_EQ(Install(5, Record(2)), 1u);
    EXPECT_EQ(p->VariantCount, 2u);
    VS_VARIANT* tail = p->ListHead->Prev;
    EXPECT_EQ(tail->Index, 1u);
    EXPECT_EQ(tail->Key[0], 2u);
    EXPECT_EQ(tail->Next, p->ListHead);
}

// A record whose type map differs from the declaration's is not reused for that declaration.
TEST_F(LibraryInstallTest, InstalledMapsDecideTheDeclarationMatch) {
    VS_PROGRAM* p = Bound(5);
    data_[kTypeOffset] = 3;
    ASSERT_EQ(Install(5, Record(0)), 1u);
    VS_VARIANT* installed = p->ListHead;
    uint32_t r = 9;
    EXPECT_NE(Select(&r), installed);
    EXPECT_EQ(r, VS_SELECT_BUILD);
}

TEST_F(LibraryInstallTest, FullListRefusesAndNothingChanges) {
    VS_PROGRAM* p = Bound(5);
    p->CompileState->VariantKeyMask[0] = 0xFF;
    for (uint32_t k = 0; k < VS_VARIANT_LIMIT_SHADER; ++k)
        ASSERT_EQ(Install(5, Record(k)), 1u);
    VS_VARIANT* head = p->ListHead;
    EXPECT_EQ(Install(5, Record(9)), 0u);
    EXPECT_EQ(p->VariantCount, VS_VARIANT_LIMIT_SHADER);
    EXPECT_EQ(p->ListHead, head);
    // A present key still answers 1 at the limit.
    EXPECT_EQ(Install(5, Record(2)), 1u);
}

// The fixed-function key is compared under the mask of the current FVF's position kind.
TEST_F(LibraryInstallTest, FixedFunctionMaskFollowsThePositionKind) {
    struct Case {
        const char* what;
        uint32_t fvf;
        uint32_t countAfter;
    };
    static constexpr Case kCases[] = {
        {"pretransformed: word 3 outside the mask, present", D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 1},
        {"transformed here: word 3 under the mask, a new variant", D3DFVF_XYZ | D3DFVF_DIFFUSE, 2},
    };
    VS_PROGRAM* p = Bound(0);
    ffps_.ffVertexKeyMask[0][3] = 0xFFFFFFFF;
    ffps_.ffVertexKeyMask[1][3] = 0;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        ffps_.vertexFvf = k.fvf;
        ASSERT_EQ(Install(0, Record(1)), 1u);
        VS_LIBRARY_RECORD other = Record(1);
        other.Key[3] = 7;
        EXPECT_EQ(Install(0, other), 1u);
        EXPECT_EQ(p->VariantCount, k.countAfter);
        EXPECT_EQ(p->VariantLimit, VS_VARIANT_LIMIT_FIXED);
        // The fixed-function program keeps no declaration maps of the record.
        EXPECT_EQ(p->ListHead->DeclArea->TypeMap[0], 0u);
        // The next case starts from a program without variants; the install sets up its list again.
        FreeVertexVariants(p);
    }
}

TEST_F(LibraryInstallTest, RecordsOutsideTheDataOrTooLongAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(VS_LIBRARY_RECORD&);
    };
    static constexpr Case kCases[] = {
        {"code past the data", [](VS_LIBRARY_RECORD& r) { r.CodeOffset = kTypeOffset + VS_USAGE_SLOTS * 4 - 8; }},
        {"code offset past the data", [](VS_LIBRARY_RECORD& r) { r.CodeOffset = 0xFFFFFFF0u; }},
        {"more instructions than a variant holds",
         [](VS_LIBRARY_RECORD& r) { r.InstructionCount = VS_VARIANT_CODE_INSTRUCTIONS + 1; }},
        {"type map past the data", [](VS_LIBRARY_RECORD& r) { r.TypeMapOffset = kTypeOffset + 4; }},
    };
    VS_PROGRAM* p = Bound(5);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        VS_LIBRARY_RECORD r = Record(0);
        k.spoil(r);
        EXPECT_EQ(Install(5, r), 0u);
        EXPECT_EQ(p->ListHead, nullptr);
        EXPECT_EQ(p->VariantCount, 0u);
    }
    EXPECT_EQ(InstallLibraryVertexVariant(&context_, 5, nullptr, data_.data(), 8), 0u);
}

TEST_F(LibraryInstallTest, OutOfMemoryAndProgramsWithoutVariants) {
    VS_PROGRAM* p = Bound(5);
    p->CompileState->VariantKeyMask[0] = 0xFF;
    ASSERT_EQ(Install(5, Record(0)), 1u);
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(Install(5, Record(1)), 0u);
    EXPECT_EQ(p->VariantCount, 1u);
    EXPECT_EQ(p->ListHead->Next, p->ListHead);
    // A program that cannot run on the vertex engine has no variants; an unused handle has no program.
    VS_PROGRAM* cpu = MakeProgram(6);
    cpu->CannotRunOnHardware = 1;
    EXPECT_EQ(Install(6, Record(0)), 0u);
    EXPECT_EQ(Install(9, Record(0)), 0u);
}

TEST_F(VariantTest, RequestWordAndUploadCount) {
    struct Case {
        const char* what;
        uint32_t primitive, programFlags, written, extra, patch0L;
        uint32_t request, upload;
    };
    static constexpr Case kCases[] = {
        {"triangles", 4, 0, 0, 0, 0, 0xF, 12},
        {"points without a point size", 1, 0, 0, 0, 0, 0xF | 0x8, 12},
        {"points with a point size", 1, 0, VSW_POINT_SIZE, 0, 0, 0xF | 0x80, 12},
        {"a relative read uploads every constant", 4, 1, 0, 0, 0, 0xF | 0x10, 256},
        {"three extra groups", 4, 0, 0, 0x7, 0, 0xF | 1u << 22, 12},
        {"twelve extra groups stop below bit 32", 4, 0, 0, 0xFFF, 0, 0xF | 1u << 31, 12},
        {"thirteen would pass bit 31", 4, 0, 0, 0x1FFF, 0, 0xF, 12},
        {"the reduced request", 4, 0, 0, 0, 0x10000, 0x7, 12},
    };
    VS_PROGRAM* p = MakeProgram(5);
    context_.currentVertexShader = 5;
    p->CompileState->AppConstantCount = 12;
    p->CompileState->UsedConstants[0] = 0xFFF;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        context_.primitiveType = k.primitive;
        p->CompileState->ProgramFlags = static_cast<uint8_t>(k.programFlags);
        p->CompileState->WrittenOutputs = k.written;
        hal_.GamePatch[GAME_PATCH_0_LOW] = k.patch0L;
        VS_BINDING_RECORD b{};
        b.FillMode = 3;
        b.ExtraRequest = k.extra;
        EXPECT_EQ(ComputeVsOutputControl(&context_, &b), 0u);
        EXPECT_EQ(b.RequestWord, k.request);
        EXPECT_EQ(b.UploadCount, k.upload);
        EXPECT_EQ(b.UsedConstants[7], k.upload == 256 ? 0xFFFFFFFFu : 0u);
    }
}

TEST_F(VariantTest, ShortInputsAskForThePointGroupOnTheConvertingChip) {
    // Element type codes: 25 SHORT2, 27 SHORT4, 39 UBYTE4N, 2 FLOAT3. Chip type 9 converts SHORT inputs with
    // bit 2 of game-patch word 0H, and the conversion reads driver-constant group 3. The reduced request (bit
    // 0x10000 of game-patch word 0L) leaves group 3 out otherwise, so that the conversion's own bit shows.
    struct Case {
        const char* what;
        uint32_t chip, patch0H;
        uint8_t type;
        bool group3;
    };
    static constexpr Case kCases[] = {
        {"SHORT2 input", 9, 0x4, 25, true},
        {"SHORT4 input", 9, 0x4, 27, true},
        {"UBYTE4N input", 9, 0x4, 39, false},
        {"FLOAT3 input", 9, 0x4, 2, false},
        {"SHORT2 without the patch bit", 9, 0, 25, false},
        {"SHORT2 on another chip", 8, 0x4, 25, false},
    };
    VS_PROGRAM* p = MakeProgram(5);
    context_.currentVertexShader = 5;
    context_.primitiveType = 4;
    hal_.GamePatch[GAME_PATCH_0_LOW] = 0x10000;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        context_.chipType = k.chip;
        hal_.GamePatch[GAME_PATCH_0_HIGH] = k.patch0H;
        std::memset(p->CompileState->TypeMap, 2, sizeof p->CompileState->TypeMap);
        p->CompileState->TypeMap[7] = k.type;
        VS_BINDING_RECORD b{};
        b.FillMode = 3;
        EXPECT_EQ(ComputeVsOutputControl(&context_, &b), 0u);
        EXPECT_EQ(b.RequestWord, k.group3 ? 0xFu : 0x7u);
    }
    hal_.GamePatch[GAME_PATCH_0_HIGH] = 0;
    hal_.GamePatch[GAME_PATCH_0_LOW] = 0;
}

// ---- flow fix-up
class FlowFixupTest : public VariantTest {
protected:
    void SetUp() override {
        VariantTest::SetUp();
        program_ = MakeProgram(5);
        void* block = nullptr;
        ASSERT_EQ(AllocTagged(VS_REGISTER_MAP_BYTES, TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, VS_REGISTER_MAP_BYTES);
        program_->RegisterMap = static_cast<uint8_t*>(block);
        program_->RegisterMapHigh = program_->RegisterMap + VS_REGISTER_MAP_HALF_BYTES;
        s_ = program_->CompileState;
        for (auto& e : s_->Flow)
            e.Target = VS_FLOW_UNRESOLVED;
        for (auto& t : s_->PrologueTarget)
            t = 0xFFFF;
        for (auto& row : s_->IfPrologue)
            for (auto& x : row)
                x = 0xFFFF;
        s_->MainLength = 40;
    }
    uint32_t* Main(uint32_t i) { return reinterpret_cast<uint32_t*>(program_->RegisterMapHigh) + 2 * i; }
    uint32_t* Pro(uint32_t i) { return reinterpret_cast<uint32_t*>(program_->RegisterMap) + 2 * i; }
    void If(uint32_t i, uint16_t reg, uint8_t sense, uint16_t at, uint16_t elseAt, uint16_t end) {
        s_->IfTable[i] = {{at, elseAt, static_cast<uint16_t>(elseAt != 0 ? elseAt + 1 : 0), end}, reg, sense, 1};
        Main(at)[0] = NVS_FLOW_ACTIVE | i << 16;
        Main(at)[1] = NVS_FLOW << 27;
        if (elseAt != 0) {
            Main(elseAt)[0] = NVS_FLOW_ACTIVE;
            Main(elseAt)[1] = NVS_FLOW << 27;
        }
    }
    void List(uint16_t at, bool prologue = false) {
        s_->FlowList[s_->FlowListCount] = at;
        s_->FlowListPrologue[s_->FlowListCount++] = prologue ? 1 : 0;
    }
    static uint32_t TargetOf(const uint32_t* w) { return w[0] >> 16 & 0x1FF; }
    uint32_t Fix() { return FixVertexProgramFlow(&hal_, s_, program_); }

    VS_PROGRAM* program_ = nullptr;
    VS_COMPILE_STATE* s_ = nullptr;
};

TEST_F(FlowFixupTest, IfRecordsFollowTheirOwnSense) {
    struct Case {
        const char* what;
        uint8_t b0, b1;
        uint32_t low0, low1; // low halves of the two IF records: 0 never branches, 0xFF always
    };
    // IF !b0 at 2 (ELSE at 5, end 8); IF b1 at 10 without ELSE (end 14); prologue of 3.
    static constexpr Case kCases[] = {
        {"b0 false, b1 true", 0, 1, 0, 0},
        {"b0 true, b1 true: the negated test does not turn the later one", 1, 1, 0xFF, 0},
        {"b0 false, b1 false", 0, 0, 0, 0xFF},
        {"b0 true, b1 false", 1, 0, 0xFF, 0xFF},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        If(0, 0, 0, 2, 5, 8);
        If(1, 1, 1, 10, 0, 14);
        s_->PrologueLength = 3;
        context_.vsBoolConstants[0] = k.b0;
        context_.vsBoolConstants[1] = k.b1 != 0 ? 7 : 0; // any non-zero value is true
        ASSERT_EQ(Fix(), 0u);
        EXPECT_EQ(Main(2)[0] & 0xFFFF, k.low0);
        EXPECT_EQ(Main(10)[0] & 0xFFFF, k.low1);
        EXPECT_EQ(TargetOf(Main(2)), 3u + 6); // after the ELSE
        EXPECT_EQ(TargetOf(Main(5)), 3u + 8); // the ELSE jumps to the end
        EXPECT_EQ(TargetOf(Main(10)), 3u + 14);
    }
}

TEST_F(FlowFixupTest, LoopsCallsAndBranches) {
    struct Case {
        const char* what;
        int32_t count, start, step;
        uint32_t word0, opcode, target;
    };
    // REP on i1 at main index 4, its end recorded at 9 (flow entry 2); prologue of 5.
    static constexpr Case kCases[] = {
        {"count 3", 3, 0, 1, 0x00010200u, NVS_LOOP, 14},
        {"count 0: a jump past the loop", 0, 0, 1, 0xFF | 15u << 16, NVS_FLOW, 15},
        {"count, start and step beyond their ranges", 1000, 300, -200, 0x0080FEFFu, NVS_LOOP, 14},
        {"a negative count counts as 0", -5, 0, 1, 0xFF | 15u << 16, NVS_FLOW, 15},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        s_->FlowListCount = 0;
        s_->PrologueLength = 5;
        s_->Flow[2].Target = 9;
        NATIVE_VS_INSTR rep{};
        rep.Word[1] = NVS_LOOP << 27 | 1u << 1;
        SetLoopEntryIndex(&rep, 2);
        Main(4)[0] = rep.Word[0];
        Main(4)[1] = rep.Word[1];
        List(4);
        context_.vsIntConstants[1][0] = k.count;
        context_.vsIntConstants[1][1] = k.start;
        context_.vsIntConstants[1][2] = k.step;
        ASSERT_EQ(Fix(), 0u);
        EXPECT_EQ(Main(4)[1] >> 27, k.opcode);
        if (k.opcode == NVS_LOOP) {
            EXPECT_EQ(Main(4)[0] & 0xFFFFFF, k.word0);
            NATIVE_VS_INSTR fixed{{Main(4)[0], Main(4)[1]}};
            EXPECT_EQ(GetLoopEntryIndex(&fixed), k.target);
        } else {
            EXPECT_EQ(Main(4)[0] & 0x3FFFFFF, k.word0);
        }
    }
}

TEST_F(FlowFixupTest, CallsPrologueBranchesAndUnrecordedTargets) {
    s_->PrologueLength = 2;
    // CALLNZ b3 to label entry 4 (target 20), returning to entry 5 (target 7).
    s_->Flow[4] = {20, 1, 3, 1, 1, VS_FLOW_LABEL, 0};
    s_->Flow[5] = {7, 0, 0, 0, 1, VS_FLOW_RETURN, 0};
    NATIVE_VS_INSTR call{};
    call.Word[0] = NVS_FLOW_ACTIVE | NVS_FLOW_CALL_BIT | 4u << 16;
    call.Word[1] = NVS_FLOW << 27;
    SetFlowSecondIndex(&call, 5);
    Main(6)[0] = call.Word[0];
    Main(6)[1] = call.Word[1];
    List(6);
    // A plain branch in the prologue to flow entry 6, whose prologue index is 1.
    s_->PrologueTarget[6] = 1;
    Pro(0)[0] = NVS_FLOW_ACTIVE | 6u << 16;
    Pro(0)[1] = NVS_FLOW << 27;
    List(0, true);

    context_.vsBoolConstants[3] = 0;
    ASSERT_EQ(Fix(), 0u);
    EXPECT_EQ(Main(6)[0] & 0xFFFF, 0u); // the call never happens
    EXPECT_EQ(TargetOf(Pro(0)), 1u);    // prologue index, no offset

    // The fix-up runs on freshly generated streams: both are as generated again.
    Main(6)[0] = call.Word[0];
    Main(6)[1] = call.Word[1];
    Pro(0)[0] = NVS_FLOW_ACTIVE | 6u << 16;
    context_.vsBoolConstants[3] = 1;
    ASSERT_EQ(Fix(), 0u);
    NATIVE_VS_INSTR fixed{{Main(6)[0], Main(6)[1]}};
    EXPECT_EQ(Main(6)[0] & 0xFF, NVS_FLOW_ACTIVE);
    EXPECT_EQ(TargetOf(Main(6)), 22u);
    EXPECT_EQ(GetFlowSecondIndex(&fixed), 9u);

    // A branch to an entry never recorded: 4 and the refusal flag.
    EXPECT_EQ(context_.vsProgramRefused, 0u);
    Main(6)[0] = call.Word[0];
    Main(6)[1] = call.Word[1];
    Pro(0)[0] = NVS_FLOW_ACTIVE | 6u << 16;
    Main(12)[0] = NVS_FLOW_ACTIVE | 8u << 16;
    Main(12)[1] = NVS_FLOW << 27;
    List(12);
    EXPECT_EQ(Fix(), 4u);
    EXPECT_EQ(context_.vsProgramRefused, 1u);
}

} // namespace
} // namespace orx_test
