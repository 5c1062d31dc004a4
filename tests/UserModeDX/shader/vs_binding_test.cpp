// Declaration fetch tables, input matching, the first variant, the declaration and program deletes, program
// finishing, the CPU program's output layout and the vertex constant packets.
#include <cmath>
#include <cstring>

#include "UserModeDX/shader/shader_services.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace orx_test {
namespace {

// These tests skip the compiler: they lay out a program's compile state or a declaration by hand
// and call one binding step on it, so each input field is in plain sight. Programs go into the
// fixture's handle table, where its release at teardown finds them; a block kept anywhere else
// would fail the live block check. Declarations made by MakeDecl are plain values and need no
// release.
class BindingTest : public ShaderTest {
protected:
    // A program at the handle with a zeroed compile state and the given native record count.
    VS_PROGRAM* MakeProgram(int32_t handle, uint32_t records = 2) {
        // The handle must lie inside the fixture's table and its entry must be free: the entry is
        // used without a check, and a program already there would be overwritten and its blocks
        // lost. Tests that use one handle repeatedly delete the program between rounds.
        VS_OBJECT_ENTRY* e = Entry(handle);
        void* block = nullptr;
        EXPECT_EQ(AllocTagged(sizeof(VS_PROGRAM), TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, sizeof(VS_PROGRAM));
        auto* p = static_cast<VS_PROGRAM*>(block);
        EXPECT_EQ(AllocTagged(sizeof(VS_COMPILE_STATE), TAG_ENGINE_3D, &block), 0u);
        std::memset(block, 0, sizeof(VS_COMPILE_STATE));
        p->CompileState = static_cast<VS_COMPILE_STATE*>(block);
        // This is the context's translate work, the same block a test gets from
        // GetVsTranslateWork. Values of constants defined in the shader are placed there, and
        // finishing the program reads them from it.
        p->CompileState->Work = GetVsTranslateWork(&hal_);
        p->CompileState->NativeCount = records;
        // With no records NativeCode stays null. Finishing marks the last record, so tests that
        // look for that mark rely on the default of two records and find it at index 1.
        if (records != 0) {
            EXPECT_EQ(AllocTagged(records * sizeof(NATIVE_VS_INSTR), TAG_ENGINE_3D, &block), 0u);
            std::memset(block, 0, records * sizeof(NATIVE_VS_INSTR));
            p->NativeCode = static_cast<NATIVE_VS_INSTR*>(block);
        }
        e->Program = p;
        e->InUse = 1;
        return p;
    }

    // Padding counts in ElementCount like any other element, so array positions and fetch slots
    // drift apart as soon as a declaration contains some. The caller must not pass more elements
    // than the record has room for.
    VS_DECL_RECORD MakeDecl(std::initializer_list<HW_DECL_ELEMENT> elements) {
        VS_DECL_RECORD r{};
        uint8_t n = 0;
        for (const HW_DECL_ELEMENT& e : elements)
            r.Decl.Elements[n++] = e;
        r.Decl.ElementCount = n;
        return r;
    }

    // The last argument is the usage slot, the index into UsageMap under which the element's fetch
    // slot is later recorded. It is not the fetch slot itself, which BuildVertexDeclTables
    // assigns.
    static HW_DECL_ELEMENT Element(uint8_t usage, uint8_t index, uint8_t format, uint8_t usageSlot) {
        HW_DECL_ELEMENT e{};
        e.Usage = usage;
        e.UsageIndex = index;
        e.Format = format;
        e.InputSlot = usageSlot;
        return e;
    }
    // The usage and usage index of padding stay zero, which is what a position element has as
    // well. Whatever searches a declaration must therefore test IsFiller, or padding would pass
    // for the position.
    static HW_DECL_ELEMENT Padding(uint16_t bytes) {
        HW_DECL_ELEMENT e{};
        e.IsFiller = 1;
        e.Size = bytes;
        return e;
    }
};

// ---- tables
TEST_F(BindingTest, FetchFormatRowsOfBothTables) {
    struct Case {
        uint8_t row, firstFormat, firstSize, secondFormat, secondSize;
    };
    // One row per size class and each band of rows; rows 20 to 43 differ.
    static constexpr Case kCases[] = {
        {0, 0, 0, 0, 0},  {1, 0, 1, 0, 1},  {2, 0, 2, 0, 2},  {3, 0, 3, 0, 3},  {5, 3, 0, 3, 0},
        {8, 6, 0, 6, 0},  {9, 7, 0, 7, 0},  {10, 1, 0, 1, 0}, {11, 1, 1, 1, 1}, {19, 2, 0, 2, 0},
        {20, 5, 0, 9, 0}, {22, 5, 1, 9, 1}, {25, 5, 0, 9, 0}, {27, 5, 1, 9, 1}, {35, 5, 1, 9, 1},
        {36, 3, 0, 8, 0}, {43, 3, 0, 8, 0}, {45, 4, 0, 4, 0}, {46, 4, 1, 4, 1}, {48, 5, 0, 5, 0},
        {51, 5, 1, 5, 1}, {53, 4, 0, 4, 0}, {55, 4, 1, 4, 1}, {57, 5, 0, 5, 0}, {59, 5, 1, 5, 1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.row);
        EXPECT_EQ(FetchFormatTable(0)[k.row].TypeCode, k.row);
        EXPECT_EQ(FetchFormatTable(0)[k.row].Format, k.firstFormat);
        EXPECT_EQ(FetchFormatTable(0)[k.row].SizeClass, k.firstSize);
        EXPECT_EQ(FetchFormatTable(1)[k.row].Format, k.secondFormat);
        EXPECT_EQ(FetchFormatTable(1)[k.row].SizeClass, k.secondSize);
    }
    // The first table only on chip type 9 with the patch bit.
    EXPECT_EQ(SelectFetchFormatTable(&hal_, 9), FetchFormatTable(1));
    hal_.GamePatch[GAME_PATCH_0_HIGH] = 0x4;
    EXPECT_EQ(SelectFetchFormatTable(&hal_, 9), FetchFormatTable(0));
    EXPECT_EQ(SelectFetchFormatTable(&hal_, 8), FetchFormatTable(1));
}

TEST_F(BindingTest, DeclarationTablesEndOnPadding) {
    // position (type 2, usage slot 0), colour (type 10, usage slot 5), 12 bytes of padding, texcoord (type 1,
    // usage slot 7), 4 bytes of padding last.
    VS_DECL_RECORD r =
        MakeDecl({Element(0, 0, 2, 0), Element(10, 0, 10, 5), Padding(12), Element(5, 0, 1, 7), Padding(4)});
    // A fetch byte is format << 2 | size class: type 2 gives 2, type 10 has format 1 and gives 4.
    // Padding sets 0x40 and holds its dwords less one, so 12 bytes become 0x40 | 2 and 4 bytes
    // 0x40. The final byte gets 0x80 even when it is padding. Slots count fetched elements alone,
    // 0, 1 and 2, with padding left at 0. Five bytes round up to two dwords.
    ASSERT_EQ(BuildVertexDeclTables(&hal_, &r), 0u);
    const uint8_t kFetch[] = {2, 1 << 2, 0x40 | 2, 1, 0x40 | 0x80};
    const uint8_t kSlots[] = {0, 1, 0, 2, 0};
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.FetchBytes[i], kFetch[i]);
        EXPECT_EQ(r.InputSlots[i], kSlots[i]);
    }
    EXPECT_EQ(r.FetchDwordCount, 2u);
    EXPECT_EQ(r.UsageMap[0], 0u);
    EXPECT_EQ(r.UsageMap[5], 1u);
    EXPECT_EQ(r.UsageMap[7], 2u);
}

TEST_F(BindingTest, CreateDeclStateBuildsTheHandlesTables) {
    VS_DECL_RECORD* r = nullptr;
    ASSERT_EQ(AllocVertexDeclRecord(&hal_, &r), 0u);
    r->Decl.Elements[0] = Element(0, 0, 2, 0);
    r->Decl.ElementCount = 1;
    // The record has to be in the handle's slot before the create call, which takes nothing but
    // the handle from these arguments and fills the tables of the record it finds. From here on
    // the fixture's release frees it.
    context_.declTable[3] = r;
    VS_DECL_CREATE_ARGS args{3, nullptr, 0};
    EXPECT_EQ(CreateVertexDeclState(&hal_, &args), 0u);
    // A sole element is also the last one, so its byte already carries the end mark 0x80.
    EXPECT_EQ(r->FetchBytes[0], 0x80 | 2);
    VS_DECL_CREATE_ARGS even{4, nullptr, 0};
    EXPECT_EQ(CreateVertexDeclState(&hal_, &even), 1u);
    // Handle 99 lies beyond the 32 declaration slots and must be refused with 1 before any slot is
    // read.
    VS_DECL_CREATE_ARGS beyond{99, nullptr, 0};
    EXPECT_EQ(CreateVertexDeclState(&hal_, &beyond), 1u);
    EXPECT_EQ(LinkLegacyVertexShader(&hal_, nullptr), 0u);
    EXPECT_EQ(DeleteLegacyVertexShaderNoOp(&hal_, nullptr), 0u);
}

// ---- matching
TEST_F(BindingTest, InputsWithoutAnElementTakeSlotZero) {
    VS_DECL_RECORD r = MakeDecl({Element(0, 0, 2, 0)});
    BuildVertexDeclTables(&hal_, &r);
    VS_COMPILE_STATE state{};
    // A pattern other than zero shows that the matcher really writes slot 0 for an input without
    // an element. With a cleared map, input 3 would pass even if the matcher skipped it.
    std::memset(state.InputMap, 0xEE, sizeof state.InputMap);
    // An entry is usage, usage index and input register. The declaration has no element of usage
    // 5, so register 3 falls back to slot 0, and the call still returns 1: a missing element is no
    // failure.
    const VS_DECL_ENTRY decl[] = {{0, 0, 0}, {5, 0, 3}};
    EXPECT_EQ(MatchDeclToShaderInputs(&context_, 2, decl, &r, &state), 1u);
    EXPECT_EQ(state.InputMap[0], 0u);
    EXPECT_EQ(state.TypeMap[0], 2u);
    EXPECT_EQ(state.InputMap[3], 0u);

    // Bit 7 of the usage is ignored; padding never matches; the usage index must match.
    VS_DECL_RECORD r2 = MakeDecl({Padding(8), Element(0x80 | 5, 1, 1, 8), Element(5, 0, 3, 7)});
    BuildVertexDeclTables(&hal_, &r2);
    // The padding takes no slot, so the element with index 1 is slot 0 and the one with index 0 is
    // slot 1. Register 2 gets slot 0 here through a real match, which the slot alone cannot tell
    // from the fallback; its type 1 does.
    const VS_DECL_ENTRY decl2[] = {{5, 0, 1}, {5, 1, 2}};
    MatchDeclToShaderInputs(&context_, 2, decl2, &r2, &state);
    EXPECT_EQ(state.InputMap[1], 1u);
    EXPECT_EQ(state.TypeMap[1], 3u);
    EXPECT_EQ(state.InputMap[2], 0u);
    EXPECT_EQ(state.TypeMap[2], 1u);
}

// No usage is compared on this path. The usage slot of an element is itself the input register:
// the second element has usage slot 3, so input 3 reads fetch slot 1 with type 5, whatever the
// program declares.
TEST_F(BindingTest, LegacyMapCopiesTheUsageMap) {
    VS_PROGRAM* p = MakeProgram(5);
    VS_DECL_RECORD r = MakeDecl({Element(0, 0, 2, 0), Element(3, 0, 5, 3)});
    BuildVertexDeclTables(&hal_, &r);
    MapLegacyDeclInputs(&hal_, &r, 5);
    EXPECT_EQ(p->CompileState->InputMap[0], 0u);
    EXPECT_EQ(p->CompileState->InputMap[3], 1u);
    EXPECT_EQ(p->CompileState->TypeMap[0], 2u);
    EXPECT_EQ(p->CompileState->TypeMap[3], 5u);
}

// ---- the first variant, deletes
TEST_F(BindingTest, FirstVariantKeyLengthsAndLimits) {
    struct Case {
        int32_t handle;
        uint32_t option;
        uint32_t keyLength;
        uint16_t limit;
    };
    // Handle 0 gets a key of 11 and room for 256 variants, other handles on either side of the
    // table 21 and 4. Option word 4 drops the key to 0 and raises the limit to 256 for handle 6.
    static constexpr Case kCases[] = {{0, 0, 11, 256}, {5, 0, 21, 4}, {-2, 0, 21, 4}, {6, 4, 0, 256}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.handle);
        context_.vsOptionWord = k.option;
        VS_PROGRAM* p = MakeProgram(k.handle);
        p->CompileState->VersionToken = 0xFFFE0101;
        EXPECT_EQ(InitVertexVariantList(&context_, k.handle), 1u);
        ASSERT_NE(p->FirstVariant, nullptr);
        EXPECT_EQ(p->KeyLength, k.keyLength);
        EXPECT_EQ(p->FirstVariant->KeyLength, k.keyLength);
        EXPECT_EQ(p->VariantLimit, k.limit);
        EXPECT_EQ(p->FirstVariant->OutputSelect, 0x76543210u);
        EXPECT_EQ(p->FirstVariant->ComponentCode, 0x22222222u);
        // The list is circular: a lone variant points at itself, so a walk has to stop on
        // returning to its start, since it will meet no null. OutputSelect 0x76543210 is the
        // identity, nibble n holding n. Handle 0 reports version 0 although its compile state
        // carries a vs_1_1 token.
        EXPECT_EQ(p->FirstVariant->Next, p->FirstVariant);
        EXPECT_EQ(p->FirstVariant->Version, k.handle == 0 ? 0u : 0xFFFE0101u);
        EXPECT_EQ(context_.vsVersionWord, p->FirstVariant->Version);
        // A second call keeps the variant.
        VS_VARIANT* first = p->FirstVariant;
        EXPECT_EQ(InitVertexVariantList(&context_, k.handle), 1u);
        EXPECT_EQ(p->FirstVariant, first);
    }
    // No program, or one that cannot run on the hardware: nothing to do.
    EXPECT_EQ(InitVertexVariantList(&context_, 7), 1u);
    // The result is 1 although no variant is made, so a caller may not take 1 to mean that
    // FirstVariant can be followed.
    VS_PROGRAM* cpu = MakeProgram(9);
    cpu->CannotRunOnHardware = 1;
    EXPECT_EQ(InitVertexVariantList(&context_, 9), 1u);
    EXPECT_EQ(cpu->FirstVariant, nullptr);
    // Out of memory: 0, no variant.
    VS_PROGRAM* p = MakeProgram(11);
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(InitVertexVariantList(&context_, 11), 0u);
    EXPECT_EQ(p->FirstVariant, nullptr);
}

// A variant keeps one bit for each declaration handle from 0 to 2047; setting 2048 does nothing
// and testing it gives 0. Deleting a declaration walks the programs on both sides of the table, so
// a later declaration under the same handle does not inherit a stale bit. Neither 5 nor 2047 has a
// record here, and 2047 is even past the slot table, yet the call returns 0 and clears the bits.
TEST_F(BindingTest, DeletingADeclarationClearsItsBitEverywhere) {
    const int32_t handles[] = {0, 3, -4};
    for (int32_t h : handles) {
        MakeProgram(h);
        ASSERT_EQ(InitVertexVariantList(&context_, h), 1u);
        VS_VARIANT* v = Program(h)->FirstVariant;
        SetVariantDeclBit(v, 5);
        SetVariantDeclBit(v, 7);
        SetVariantDeclBit(v, 2047);
        SetVariantDeclBit(v, 2048); // no bit
        EXPECT_EQ(TestVariantDeclBit(v, 2048), 0u);
    }
    SHADER_HANDLE_ARGS args{5, 0};
    EXPECT_EQ(DeleteVertexDecl(&hal_, &args), 0u);
    SHADER_HANDLE_ARGS last{2047, 0};
    EXPECT_EQ(DeleteVertexDecl(&hal_, &last), 0u);
    // Handle 0's program keeps its bits; the others lose 5 and 2047 and keep 7.
    EXPECT_EQ(TestVariantDeclBit(Program(0)->FirstVariant, 5), 1u);
    for (int32_t h : {3, -4}) {
        EXPECT_EQ(TestVariantDeclBit(Program(h)->FirstVariant, 5), 0u);
        EXPECT_EQ(TestVariantDeclBit(Program(h)->FirstVariant, 2047), 0u);
        EXPECT_EQ(TestVariantDeclBit(Program(h)->FirstVariant, 7), 1u);
    }
}

TEST_F(BindingTest, DeletingAProgramFreesEverythingItMade) {
    // Taken before the program exists, so the final comparison covers the program, its compile
    // state and native code, the two lists made by finishing and the first variant. The count and
    // the bitmap of defined constants must agree; one defined constant is enough to have both
    // lists allocated.
    const size_t before = plat::win32::HeapLiveBlocks();
    VS_PROGRAM* p = MakeProgram(5);
    p->CompileState->DefCount = 1;
    p->CompileState->DefBitmap[0] = 1;
    ASSERT_EQ(FinalizeVertexShader(&hal_, 5), 1u);
    ASSERT_EQ(InitVertexVariantList(&context_, 5), 1u);
    EXPECT_GT(plat::win32::HeapLiveBlocks(), before);
    SHADER_HANDLE_ARGS args{5, 0};
    EXPECT_EQ(DeleteVertexShaderCode(&hal_, &args), 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    EXPECT_EQ(Entry(5)->Program, nullptr);
    EXPECT_EQ(Entry(5)->InUse, 0u);
    // No program, or outside the table: 1.
    EXPECT_EQ(DeleteVertexShaderCode(&hal_, &args), 1u);
    SHADER_HANDLE_ARGS outside{1000, 0};
    EXPECT_EQ(DeleteVertexShaderCode(&hal_, &outside), 1u);
    EXPECT_EQ(DeleteVertexShaderCodeSw(&hal_, &outside), 1u);
}

// ---- finishing
TEST_F(BindingTest, TextureCoordinateComponentsAndFill) {
    struct Case {
        uint8_t mask, components;
        uint32_t fill;
    };
    // .xz → 3 components, fill y and w; .x → 1, no fill; .xy → 2; .y → 2 and fill x, z, w; .xyzw → 4.
    static constexpr Case kCases[] = {{0x5, 3, 0xA}, {0x1, 1, 0}, {0x3, 2, 0}, {0x2, 2, 0xD}, {0xF, 4, 0}};
    // The highest written component sets the count: .xz is 5, reaches z and gives 3. Filling is
    // needed where a component below that one is missing, and then takes in every unwritten one,
    // so .xz fills y and w, 2 | 8 = 0xA, while .xy fills nothing. FillMask has four bits per
    // coordinate, WideMask one for counts of 3 or more. TexCoordMask holds the count afterwards,
    // so the written mask is gone.
    for (const Case& k : kCases) {
        SCOPED_TRACE(static_cast<int>(k.mask));
        VS_PROGRAM* p = MakeProgram(5);
        p->CompileState->TexCoordMask[1] = k.mask;
        ASSERT_EQ(FinalizeVertexShader(&hal_, 5), 1u);
        EXPECT_EQ(p->CompileState->TexCoordMask[1], k.components);
        EXPECT_EQ(p->CompileState->FillMask, k.fill << 4);
        EXPECT_EQ(p->CompileState->WideMask, k.components >= 3 ? 2u : 0u);
        // Coordinate 1 its count, every unused one 2.
        EXPECT_EQ(p->CompileState->TexFormatWord, 0x22222202u | (uint32_t{k.components} << 4));
        // Finishing sets the end mark in the program's last record, index 1 of the two that
        // MakeProgram lays out.
        EXPECT_EQ(p->NativeCode[1].Word[2], 0x80000000u);
        SHADER_HANDLE_ARGS args{5, 0};
        DeleteVertexShaderCode(&hal_, &args);
    }
}

TEST_F(BindingTest, RemovedCacheGapsOrderTheSlots) {
    // The setting is read while the program is finished, so it has to be in place before that
    // call.
    Setting(DS_VKTDW_RemoveVCacheGaps) = 1;
    VS_PROGRAM* p = MakeProgram(5);
    VS_COMPILE_STATE* s = p->CompileState;
    s->TexCoordMask[0] = 0x7; // xyz
    s->TexCoordMask[1] = 0x3; // xy
    s->TexCoordMask[2] = 0xF; // xyzw
    s->DeclaredOutputs = 0x20 | 0x40 | 0x80;
    // Narrow coordinates take the first slots and wide ones follow in their own order: coordinate
    // 1 with two components goes to slot 0, coordinates 0 and 2 to slots 1 and 2. Each word holds
    // one nibble per entry, lowest first, hence 0x201. This permutation is its own inverse, so
    // both directions give the same word. WideMask must follow the slots: 6 in slot order, where
    // coordinate order would give 5.
    ASSERT_EQ(FinalizeVertexShader(&hal_, 5), 1u);
    // Coordinate-to-slot: 0 → 1, 1 → 0, 2 → 2; slot-to-coordinate the inverse.
    EXPECT_EQ(s->OutputRemap[0] & 0xFFF, 0x201u);
    EXPECT_EQ(s->OutputRemap[1] & 0xFFF, 0x201u);
    EXPECT_EQ(s->RemapCount, 3u);
    // The wide mask in slot order: slots 1 and 2.
    EXPECT_EQ(s->WideMask, 0x6u);
}

TEST_F(BindingTest, PackedDefListAndItsFailure) {
    VS_PROGRAM* p = MakeProgram(5);
    VS_COMPILE_STATE* s = p->CompileState;
    VS_TRANSLATE_WORK* w = GetVsTranslateWork(&hal_);
    const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    std::memcpy(w->DefValues[3], a, 16);
    std::memcpy(w->DefValues[40], b, 16);
    // The bitmap has 32 registers per word, so register 40 is bit 8 of word 1. DefValues is
    // indexed by register with its gaps, whereas the packed list puts the four floats of each
    // defined register directly behind the last, in ascending order.
    s->DefBitmap[0] = 1u << 3;
    s->DefBitmap[1] = 1u << 8;
    s->DefCount = 2;
    ASSERT_EQ(FinalizeVertexShader(&hal_, 5), 1u);
    ASSERT_EQ(s->PackedDefCount, 2u);
    EXPECT_EQ(s->PackedDefRegisters[0], 3u);
    EXPECT_EQ(s->PackedDefRegisters[1], 40u);
    EXPECT_EQ(std::memcmp(s->PackedDefValues, a, 16), 0);
    EXPECT_EQ(std::memcmp(s->PackedDefValues + 4, b, 16), 0);
    for (uint32_t k = 0; k < 30; ++k)
        EXPECT_EQ(s->TempRegMap[k], k);
    // Out of memory for either list: 0, nothing left behind.
    for (size_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        const size_t before = plat::win32::HeapLiveBlocks();
        // Finishing again first releases the two lists of the previous run. If the first
        // allocation fails, nothing new exists; if the second fails, the first must be given back.
        // Either way two blocks fewer remain and the pointer is null. The successful run at the
        // end of the loop restores both lists, so the next round starts from the same state.
        plat::win32::HeapFailNth(nth);
        EXPECT_EQ(FinalizeVertexShader(&hal_, 5), 0u);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before - 2);
        EXPECT_EQ(s->PackedDefValues, nullptr);
        ASSERT_EQ(FinalizeVertexShader(&hal_, 5), 1u);
    }
    EXPECT_EQ(FinalizeVertexShaderSw(&hal_, 5), 1u);
    EXPECT_EQ(FinalizeVertexShader(&hal_, 77), 0u);
}

// ---- the CPU program's output layout
TEST_F(BindingTest, SoftwareOutputLayout) {
    struct Case {
        uint32_t pointSize, color0, color1, fog;
        uint32_t written[8], components[8];
        uint32_t format;
        uint16_t stride;
        uint16_t texOffset0;
    };
    // Position takes 16 bytes, and point size, each colour and fog 4 more each. Bits 8 and up hold
    // the number of coordinate sets, and from bit 16 each set has a two-bit size code: two
    // components are 0, three 1, four 2 and one 3. In the third case sets 0 to 2 are counted up to
    // the highest written one: 16 + 4, then 8 for the zero count taken as two, 4 and 12, together
    // 44.
    static constexpr Case kCases[] = {
        // Position only.
        {0, 0, 0, 0, {}, {}, 4, 16, 0},
        // Both colours, fog: three attributes of 4 bytes.
        {0, 1, 1, 1, {}, {}, 4 | 0x40 | 0x80 | 0x2000, 28, 0},
        // Point size, coordinate 0 with 0 components (2), coordinate 2 with 3: coordinate 1 counts as well.
        {1,
         0,
         0,
         0,
         {1, 0, 1},
         {0, 1, 3},
         4 | 0x20 | (3u << 8) | (0u << 16) | (3u << 18) | (1u << 20),
         20 + 8 + 4 + 12,
         20},
        // One coordinate of four components.
        {0, 1, 0, 0, {1}, {4}, 4 | 0x40 | (1u << 8) | (2u << 16), 20 + 16, 20},
    };
    for (const Case& k : kCases) {
        SWVP_PROGRAM_INFO info{};
        info.PointSizeWritten = k.pointSize;
        info.ColorWritten[0] = k.color0;
        info.ColorWritten[1] = k.color1;
        info.FogWritten = k.fog;
        for (int i = 0; i < 8; ++i) {
            info.TexCoordWritten[i] = k.written[i];
            info.TexCoordComponents[i] = k.components[i];
        }
        SWVP_OUTPUT_FORMAT format{};
        SW_VERTEX_LAYOUT_REQUEST request{nullptr, &info, &format};
        LayoutSwVertexOutput(&hal_, &request);
        EXPECT_EQ(format.FormatWord, k.format);
        EXPECT_EQ(format.VertexSize, k.stride);
        uint16_t tex0 = 0;
        // Set 0's offset at byte 24, where the output stage reads it.
        std::memcpy(&tex0, reinterpret_cast<uint8_t*>(&format) + 24, 2);
        EXPECT_EQ(tex0, k.texOffset0);
    }
}

// ---- constants
TEST_F(BindingTest, OnlyDirtyUsedConstantsAndNoneOnASecondDraw) {
    // With no driver group pending, whatever comes out belongs to the application's constants.
    context_.vsConstDirtyMask = 0;
    context_.constMaskVs[0] = (1u << 1) | (1u << 4);
    context_.constMaskVs[3] = 1u << 2; // register 98
    context_.vsFloatConstants[4][0] = 2.5f;
    VS_BINDING_RECORD b{};
    b.UploadCount = 100;
    b.UsedConstants[0] = (1u << 4) | (1u << 5);
    b.UsedConstants[3] = 1u << 2;
    uint32_t out[64]{};
    uint32_t* end = EmitVsConstantPackets(&context_, &b, out);
    // Sent are the registers that are both dirty and used: 4 and 98, where 98 is bit 2 of word 3.
    // Each packet is a header and four floats, so two make 10 dwords, and the header's address
    // advances by 16 per register. Register 5 is used but clean, and register 1 is dirty but
    // unused and keeps its bit.
    ASSERT_EQ(end - out, 10);
    EXPECT_EQ(out[0], 0x900C0000u | 0x40u);
    float x = 0;
    std::memcpy(&x, &out[1], 4);
    EXPECT_EQ(x, 2.5f);
    EXPECT_EQ(out[5], 0x900C0000u | (16u * 98));
    EXPECT_EQ(context_.constMaskVs[0], 1u << 1);
    EXPECT_EQ(EmitVsConstantPackets(&context_, &b, out), out);
    // A relative read uploads every used constant, dirty or not.
    b.FullUpload = 1;
    for (auto& w : b.UsedConstants)
        w = 0xFFFFFFFF;
    std::vector<uint32_t> all(256 * 5);
    ASSERT_EQ(EmitVsConstantPackets(&context_, &b, all.data()) - all.data(), 256 * 5);
    EXPECT_EQ(all[255 * 5], 0x900C0000u | (16u * 255));
    // Nothing to upload: no application packets at all.
    b.UploadCount = 0;
    EXPECT_EQ(EmitVsConstantPackets(&context_, &b, all.data()), all.data());
}

// A constant written while the bound program does not read it is not sent and not forgotten: it stays pending
// through draws of that program and goes out, with the value written, with the first program that reads it.
TEST_F(BindingTest, AConstantTheProgramDoesNotReadWaitsForOneThatDoes) {
    context_.vsConstDirtyMask = 0;
    std::memset(context_.constMaskVs, 0, sizeof context_.constMaskVs);
    context_.vsFloatConstants[40][0] = 7.25f;
    context_.constMaskVs[1] = 1u << 8; // register 40 written
    // This program uses register 3, which is clean, so its used set and the dirty set have nothing
    // in common. Clearing the whole dirty mask after a draw, instead of just the bits sent, would
    // lose register 40 here.
    VS_BINDING_RECORD without{};
    without.UploadCount = 1;
    without.UsedConstants[0] = 1u << 3;
    uint32_t out[16]{};
    for (int draw = 0; draw < 3; ++draw)
        EXPECT_EQ(EmitVsConstantPackets(&context_, &without, out), out) << "draw " << draw;
    EXPECT_EQ(context_.constMaskVs[1], 1u << 8);
    VS_BINDING_RECORD with{};
    with.UploadCount = 1;
    with.UsedConstants[1] = 1u << 8;
    ASSERT_EQ(EmitVsConstantPackets(&context_, &with, out) - out, 5);
    EXPECT_EQ(out[0], 0x900C0000u | (16u * 40));
    float x = 0;
    std::memcpy(&x, &out[1], 4);
    EXPECT_EQ(x, 7.25f);
    EXPECT_EQ(context_.constMaskVs[1], 0u);
    EXPECT_EQ(EmitVsConstantPackets(&context_, &with, out), out);
}

TEST_F(BindingTest, ViewportGroupsAndPointSize) {
    struct Case {
        uint32_t primitive;
        float minZ;
    };
    for (const Case& k : {Case{4, 0.25f + 0.5f}, Case{2, 0.25f}}) {
        context_.vsConstDirtyMask = 0;
        // The second round computes largely the same values as the first. Without this clearing
        // the unchanged groups would be held back and the packet count would fall short.
        std::memset(context_.driverVsConstants, 0, sizeof context_.driverVsConstants); // every group changes
        context_.viewport = {10, 20, 640, 480, 0.25f, 0.75f};
        context_.primitiveType = k.primitive;
        VS_BINDING_RECORD b{};
        b.RequestWord = 0x3;
        b.DepthOffset = 0.5f;
        b.PointSize = 100.0f;
        b.PointSizeMin = 1.0f;
        b.PointSizeMax = 64.0f;
        uint32_t out[64]{};
        // The scale is half the size with y turned over, 320 and -240, and the depth range 0.75 -
        // 0.25. The centre adds the origin: 10 + 320 and 20 + 240. DepthOffset is added to the
        // near depth for primitive type 4 but not for 2, giving 0.75 and 0.25. The point size 100
        // is cut to the maximum 64. Group n is sent to address 0x1A10 + 16 * n, so group 7 lands
        // at 0x1A80.
        uint32_t* end = EmitVsConstantPackets(&context_, &b, out);
        // Groups 0, 1, 3 and 7.
        ASSERT_EQ(end - out, 20);
        EXPECT_EQ(out[0], 0x900C0000u | 0x1A10u);
        EXPECT_EQ(out[5], 0x900C0000u | 0x1A20u);
        EXPECT_EQ(out[10], 0x900C0000u | 0x1A40u);
        EXPECT_EQ(out[15], 0x900C0000u | 0x1A80u);
        const float(&v)[CONTEXT3D_DRIVER_VS_CONSTANTS][4] = context_.driverVsConstants;
        EXPECT_EQ(v[0][0], 320.0f);
        EXPECT_EQ(v[0][1], -240.0f);
        EXPECT_EQ(v[0][2], 0.5f);
        EXPECT_EQ(v[1][0], 330.0f);
        EXPECT_EQ(v[1][1], 260.0f);
        EXPECT_EQ(v[1][2], k.minZ);
        EXPECT_EQ(v[3][2], 64.0f);
        EXPECT_EQ(v[7][1], 64.0f);
        EXPECT_EQ(v[7][2], 1.0f);
        EXPECT_EQ(context_.vsConstDirtyMask, 0u);
        // Recomputed with nothing changed, no group goes out again.
        EXPECT_EQ(EmitVsConstantPackets(&context_, &b, out), out);
    }
    // Clamped to the maximum first, then to the minimum: a minimum above the maximum wins.
    VS_BINDING_RECORD b{};
    b.RequestWord = 0x80;
    b.PointSize = 100.0f;
    b.PointSizeMin = 8.0f;
    b.PointSizeMax = 4.0f;
    uint32_t out[64]{};
    // The point size 100 first becomes 4 and is then raised to 8; clamping in the other order
    // would end at 4.
    EmitVsConstantPackets(&context_, &b, out);
    EXPECT_EQ(context_.driverVsConstants[3][2], 8.0f);
}

TEST_F(BindingTest, ExtraGroupsStopAtThirtyOne) {
    context_.vsConstDirtyMask = 0;
    VS_BINDING_RECORD b{};
    b.ExtraRequest = 0x07FFFFFF; // 27 groups asked, 13 fit from group 19
    float values[27 * 4];
    for (int i = 0; i < 27 * 4; ++i)
        values[i] = static_cast<float>(i);
    b.ExtraValues = values;
    // Sized for all 27 groups, so that an emitter without the limit fails the length check below
    // instead of writing past the buffer.
    std::vector<uint32_t> out(27 * 5 + 8);
    uint32_t* end = EmitVsConstantPackets(&context_, &b, out.data());
    // Extra groups begin at 19 and the last group is 31, which leaves 31 - 19 + 1 = 13; the other
    // 14 are dropped without an error. Values are taken four at a time from the start of
    // ExtraValues, so group 31 begins with element 12 * 4 = 48.
    ASSERT_EQ(end - out.data(), 13 * 5);
    EXPECT_EQ(out[0], 0x900C0000u | (0x1A10u + 16 * 19));
    EXPECT_EQ(out[12 * 5], 0x900C0000u | (0x1A10u + 16 * 31));
    EXPECT_EQ(context_.driverVsConstants[31][0], 48.0f);
}

TEST_F(BindingTest, PendingGroupsGoOutOnce) {
    // A set bit sends a group even though its stored values did not change, which is how initial
    // values reach the hardware. Sending clears the bit, so the same request on the next draw
    // produces nothing. The bit has to be set by hand here, because the value is written straight
    // into the array.
    context_.vsConstDirtyMask = 1u << 4; // group 4 keeps its initial values and is pending
    context_.driverVsConstants[4][1] = 0.5f;
    VS_BINDING_RECORD b{};
    b.RequestWord = 1u << 4;
    uint32_t out[16]{};
    ASSERT_EQ(EmitVsConstantPackets(&context_, &b, out) - out, 5);
    EXPECT_EQ(out[0], 0x900C0000u | (0x1A10u + 64));
    float y = 0;
    std::memcpy(&y, &out[2], 4);
    EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(context_.vsConstDirtyMask, 0u);
    EXPECT_EQ(EmitVsConstantPackets(&context_, &b, out), out);
}

} // namespace
} // namespace orx_test
