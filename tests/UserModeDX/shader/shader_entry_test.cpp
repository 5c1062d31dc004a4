// The shader entry points: table growth, token copies, handle checks, declaration bindings, the forwards,
// streams on read-only pages with the per-application substitutions, and the software vertex path.
#include <climits>
#include <cstring>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/vs_substitutions.h"
#include "tests/UserModeDX/shader/shader_fixture.h"

namespace {

using namespace orx_test::vs;
using orx_test::ReadOnlyStream;
using orx_test::ShaderTest;
namespace doubles = orx_test::doubles;

// Returns the one-instruction stream most tests here create from. The function-local static builds
// it once and the reference stays valid, so Pos().data() can be compared and passed around without
// keeping a copy.
const std::vector<uint32_t>& Pos() {
    static const std::vector<uint32_t> tokens = Stream(1, 1).op(MOV, oPos(), {v(0)}).end();
    return tokens;
}

// The steps run against one table, so each starts from the counts the previous step left. The
// expected numbers fit growing the side that is short by the larger of its shortfall and its own
// current count: handle 40 on 32 entries is short by 9, so the side gains 32 and reaches 64;
// handle 200 on 64 is short by 137, so it gains 137 and reaches 201.
TEST_F(ShaderTest, TableGrowth) {
    struct Case {
        const char* what;
        int32_t handle;
        int32_t positive, negative;
    };
    // The order matters. Handle -64 is short by one entry on a side of 64, because a count of 64
    // reaches down to -63, and the doubling to 128 depends on the second step having run first.
    const Case steps[] = {
        {"handle 40 doubles the positive side", 40, 64, 32},
        {"handle -33 doubles the negative side", -33, 64, 64},
        {"handle 63 fits", 63, 64, 64},
        {"handle 200 grows by 137", 200, 201, 64},
        {"handle -64 grows by 64", -64, 201, 128},
    };
    // One entry on either side of zero is made before any growth, so that a resize which moves the
    // old block to the wrong offset for negative handles shows up as a changed program or copy.
    ASSERT_EQ(Create(3, Pos()), 0u);
    ASSERT_EQ(Create(-3, Pos()), 0u);
    VS_PROGRAM* p3 = Program(3);
    VS_PROGRAM* m3 = Program(-3);
    for (const Case& c : steps) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(c.handle, Pos()), 0u);
        EXPECT_EQ(context_.vsPositiveCount, c.positive);
        EXPECT_EQ(context_.vsNegativeCount, c.negative);
        // earlier entries keep their copies and programs at the same handles
        EXPECT_EQ(Program(3), p3);
        EXPECT_EQ(Program(-3), m3);
        ASSERT_NE(Entry(3)->TokenCopy, nullptr);
        EXPECT_EQ(Entry(3)->TokenCopySize, Pos().size() * 4);
        EXPECT_EQ(std::memcmp(Entry(-3)->TokenCopy, Pos().data(), Pos().size() * 4), 0);
        EXPECT_EQ(Entry(c.handle)->InUse, 1u);
    }
}

// A single jump past double the size: the last index needed is 100, so the side needs 100 - 32 + 1
// = 69 more entries. That exceeds the 32 that doubling would add, so the count becomes 101, while
// the negative side is left alone.
TEST_F(ShaderTest, GrowthFromThirtyTwoToHandle100) {
    ASSERT_EQ(Create(100, Pos()), 0u);
    EXPECT_EQ(context_.vsPositiveCount, 32 + 69);
    EXPECT_EQ(context_.vsNegativeCount, 32);
}

TEST_F(ShaderTest, GrowthFailureLeavesTheTable) {
    ASSERT_EQ(Create(2, Pos()), 0u);
    VS_OBJECT_ENTRY* table = context_.vsTable;
    // The next heap request is made to fail, and for handle 50 that is the growth of the table.
    // The create reports 3, and the old pointer, count and program must all survive, since the
    // table may be replaced only once the new block exists.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(Create(50, Pos()), 3u);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(context_.vsTable, table);
    EXPECT_EQ(context_.vsPositiveCount, 32);
    EXPECT_NE(Program(2), nullptr);
}

TEST_F(ShaderTest, HandlesOutsideTheTable) {
    // growth that would not fit the size arithmetic
    for (int32_t handle : {INT32_MAX, INT32_MAX / 2, 0x10000000, INT32_MIN, -INT32_MAX}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(Create(handle, Pos()), 1u);
    }
    EXPECT_EQ(context_.vsPositiveCount, 32);
    EXPECT_EQ(context_.vsNegativeCount, 32);
    // set and delete check their handle
    for (int32_t handle : {32, 1000, INT32_MAX, -32, -1000, INT32_MIN}) {
        SCOPED_TRACE(handle);
        // The second member is Force. It is set here to show that forcing a delete does not get
        // round the range check.
        SHADER_HANDLE_ARGS args{handle, 1};
        EXPECT_EQ(HalSetVertexShaderFunc(&hal_, &args), 1u);
        EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &args), 1u);
    }
    EXPECT_TRUE(doubles::S().slotCalls.empty());
}

// A handle far past any the device hands out is refused with the creation's error before anything is
// allocated: handle 79,000,000 would have made a table of 1.9 GB. (Every heap request fails meanwhile, so a
// regression reports itself as 3 instead of taking the memory.)
TEST_F(ShaderTest, AHandlePastTheBoundAllocatesNothing) {
    // Counting requests proves that nothing was even attempted, which the return code alone would
    // not show.
    const size_t requests = plat::win32::HeapAllocationCount();
    plat::win32::HeapFailFrom(1);
    for (int32_t handle : {79000000, -79000000}) {
        SCOPED_TRACE(handle);
        // EXPECT keeps the test running after a mismatch. An ASSERT would return from the function
        // before the heap failure below is switched off.
        EXPECT_EQ(Create(handle, Pos()), 1u);
    }
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(plat::win32::HeapAllocationCount(), requests);
    EXPECT_EQ(context_.vsPositiveCount, 32);
    EXPECT_EQ(context_.vsNegativeCount, 32);
    EXPECT_TRUE(doubles::S().slotCalls.empty());
}

// The bound itself: the last handle inside it on either side is made, the first outside is refused.
TEST_F(ShaderTest, TheHandleBound) {
    // The limit is exclusive and applies to the magnitude, so both signs are refused at exactly
    // VS_HANDLE_LIMIT. The request count is taken afresh for either sign.
    for (int32_t handle : {VS_HANDLE_LIMIT, -VS_HANDLE_LIMIT}) {
        SCOPED_TRACE(handle);
        const size_t requests = plat::win32::HeapAllocationCount();
        EXPECT_EQ(Create(handle, Pos()), 1u);
        EXPECT_EQ(plat::win32::HeapAllocationCount(), requests);
    }
    for (int32_t handle : {VS_HANDLE_LIMIT - 1, -(VS_HANDLE_LIMIT - 1)}) {
        SCOPED_TRACE(handle);
        ASSERT_EQ(Create(handle, Pos()), 0u);
        EXPECT_EQ(Entry(handle)->InUse, 1u);
        EXPECT_NE(Program(handle), nullptr);
    }
    // The jump from 32 entries to handle VS_HANDLE_LIMIT - 1 is short by VS_HANDLE_LIMIT - 32,
    // which is more than doubling gives. The side therefore grows by just the shortfall and ends
    // at the limit itself.
    EXPECT_EQ(context_.vsPositiveCount, VS_HANDLE_LIMIT);
    EXPECT_EQ(context_.vsNegativeCount, VS_HANDLE_LIMIT);
}

// Follows one handle through create, delete, a second delete, a longer create and a shorter create
// over the live entry. Sizes are checked at each create, because a copy or program kept from the
// previous round would carry the wrong length.
TEST_F(ShaderTest, CreateDeleteCreateWithALongerStream) {
    ASSERT_EQ(Create(4, Pos()), 0u);
    SHADER_HANDLE_ARGS del{4, 0};
    EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 0u);
    EXPECT_EQ(Entry(4)->TokenCopy, nullptr);
    EXPECT_EQ(Program(4), nullptr);
    EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &del), 1u); // no longer in use
    const std::vector<uint32_t> longer =
        Stream(1, 1).op(MOV, oPos(), {v(0)}).op(MOV, oD(0), {v(1)}).op(MOV, oT(0), {v(2)}).end();
    ASSERT_EQ(Create(4, longer), 0u);
    EXPECT_EQ(Entry(4)->TokenCopySize, longer.size() * 4);
    // The block is asked for its real size, so a copy left in a buffer sized for the earlier,
    // shorter stream would fail here even if TokenCopySize had been updated.
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), Entry(4)->TokenCopy), longer.size() * 4);
    // One native instruction comes from each of the three MOVs. After the shorter stream replaces
    // it the count must fall back to one.
    EXPECT_EQ(Program(4)->CompileState->NativeCount, 3u);
    // a create over a live handle replaces its program and copy
    ASSERT_EQ(Create(4, Pos()), 0u);
    EXPECT_EQ(Entry(4)->TokenCopySize, Pos().size() * 4);
    EXPECT_EQ(Program(4)->CompileState->NativeCount, 1u);
}

TEST_F(ShaderTest, ForcedDeleteOfTheFixedFunctionEntry) {
    ASSERT_EQ(Create(0, Pos()), 0u);
    // Clearing InUse by hand leaves an entry that still owns a program and a token copy. A plain
    // delete refuses it with 1 before slot 22 is reached; with Force set the same entry is freed.
    Entry(0)->InUse = 0;
    SHADER_HANDLE_ARGS args{0, 0};
    EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &args), 1u);
    EXPECT_FALSE(doubles::SlotCalled(22));
    args.Force = 1;
    EXPECT_EQ(HalDeleteVertexShaderFunc(&hal_, &args), 0u);
    EXPECT_TRUE(doubles::SlotCalled(22));
    EXPECT_EQ(Program(0), nullptr);
    EXPECT_EQ(Entry(0)->TokenCopy, nullptr);
}

// Bit 0 of the handle decides the path: odd values index declaration records, even values are
// vertex format codes. The test walks create, range checks, binding, legacy clearing and delete in
// that order, and later steps rely on the records and bindings made by earlier ones.
TEST_F(ShaderTest, DeclarationHandles) {
    // Records for handles 1 and 3 through the declaration create.
    for (int32_t h : {1, 3}) {
        VS_DECL_CREATE_ARGS args{h, nullptr, 0};
        EXPECT_EQ(HalCreateVertexShaderDecl(&hal_, &args), 0u);
    }
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{11, 11}));
    // A builder refusal gives 1 without slot 11.
    doubles::S().slotCalls.clear();
    doubles::S().buildResult = 1;
    VS_DECL_CREATE_ARGS refused{5, nullptr, 0};
    EXPECT_EQ(HalCreateVertexShaderDecl(&hal_, &refused), 1u);
    EXPECT_FALSE(doubles::SlotCalled(11));
    doubles::S().buildResult = 0;
    // With the builder succeeding again, a failure inside slot 11 must come back unchanged, so 3
    // is returned rather than being turned into 1.
    doubles::S().declSlotResult = 3;
    EXPECT_EQ(HalCreateVertexShaderDecl(&hal_, &refused), 3u);
    doubles::S().declSlotResult = 0;

    // Odd handles beyond the array: 1 with no slot called.
    doubles::S().slotCalls.clear();
    // -1 is odd as well, so it takes the declaration path and has to be refused by the range check
    // instead of being used as a negative index.
    for (int32_t h : {33, 35, 0x7FFFFFFF, -1}) {
        SCOPED_TRACE(h);
        SHADER_HANDLE_ARGS args{h, 0};
        EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &args), 1u);
        EXPECT_EQ(HalSetVertexShaderLegacy(&hal_, &args), 1u);
        EXPECT_EQ(HalDeleteVertexShaderDecl(&hal_, &args), 1u);
    }
    EXPECT_TRUE(doubles::S().slotCalls.empty());

    // Binding: a different record loses bit 0x04, the current one keeps it.
    VS_DECL_RECORD* one = context_.declTable[1];
    VS_DECL_RECORD* three = context_.declTable[3];
    // 0x05 holds bits 0x04 and 0x01. Binding a record that is not current clears 0x04 alone,
    // giving 0x01, so the surviving low bit shows that the other flags are not wiped.
    one->Decl.DeclFlags = three->Decl.DeclFlags = 0x05;
    SHADER_HANDLE_ARGS set1{1, 0};
    EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &set1), 0u);
    EXPECT_EQ(context_.currentDecl, one);
    EXPECT_EQ(one->Decl.DeclFlags, 0x01u);
    // The flag is put back while the record is still current. Setting the same handle again must
    // take the path that leaves the flags alone.
    one->Decl.DeclFlags = 0x05;
    EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &set1), 0u);
    EXPECT_EQ(one->Decl.DeclFlags, 0x05u);
    SHADER_HANDLE_ARGS set3{3, 0};
    EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &set3), 0u);
    EXPECT_EQ(three->Decl.DeclFlags, 0x01u);
    // An even value is an FVF code: it becomes the current handle and indexes nothing.
    SHADER_HANDLE_ARGS fvf{0x142, 0};
    EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &fvf), 0u);
    EXPECT_EQ(context_.currentDeclHandle, 0x142u);
    // Setting a format code changes the handle but not the record pointer, so currentDecl can
    // still name the last declaration while currentDeclHandle is even.
    EXPECT_EQ(context_.currentDecl, three);
    EXPECT_EQ(HalDeleteVertexShaderDecl(&hal_, &fvf), 0u);
    // Legacy set of handle 0 clears the bindings.
    context_.currentVertexShader = 7;
    SHADER_HANDLE_ARGS zero{0, 0};
    EXPECT_EQ(HalSetVertexShaderLegacy(&hal_, &zero), 0u);
    EXPECT_EQ(context_.currentDecl, nullptr);
    EXPECT_EQ(context_.currentDeclHandle, 0u);
    EXPECT_EQ(context_.currentVertexShader, 0);

    // Delete: the current record is forgotten; an odd handle without a record still runs slot 21.
    EXPECT_EQ(HalSetVertexShaderDecl(&hal_, &set3), 0u);
    doubles::S().slotCalls.clear();
    EXPECT_EQ(HalDeleteVertexShaderDecl(&hal_, &set3), 0u);
    EXPECT_EQ(context_.currentDecl, nullptr);
    EXPECT_EQ(context_.declTable[3], nullptr);
    // The record is gone by now, and the second delete returns 1. The slot list below has 21
    // twice, so that answer comes after the slot ran and not from an early check.
    EXPECT_EQ(HalDeleteVertexShaderDecl(&hal_, &set3), 1u);
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{21, 21}));
}

// The legacy calls treat a declaration and a program as one object under a single handle. Create
// builds the declaration first, then the program, and links them last; delete runs program,
// declaration and then its final slot.
TEST_F(ShaderTest, LegacyCombinedCreateAndDelete) {
    const std::vector<uint32_t> decl = {0x20000000, 0xFFFFFFFF};
    const std::vector<uint32_t>& tokens = Pos();
    SHADER_CREATE_ARGS args{5, tokens.data(), decl.data(), static_cast<uint32_t>(tokens.size() * 4), 0};
    ASSERT_EQ(HalCreateVertexShaderLegacy(&hal_, &args), 0u);
    // 11 takes the declaration, 16 the program, and 10 is the link slot, which can run only after
    // both halves exist.
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{11, 16, 10}));
    EXPECT_EQ(Program(5)->DeclarationId, 5u);
    EXPECT_EQ(Program(5)->CompileState->Legacy, 0xFFu);
    // Pretransformed is 0 when a program accompanies the declaration and 1 for handle 7 below,
    // which has no code.
    EXPECT_EQ(context_.declTable[5]->Decl.Pretransformed, 0u);
    // declaration only
    SHADER_CREATE_ARGS declOnly{7, nullptr, decl.data(), 0, 0};
    ASSERT_EQ(HalCreateVertexShaderLegacy(&hal_, &declOnly), 0u);
    EXPECT_EQ(context_.declTable[7]->Decl.Pretransformed, 1u);
    EXPECT_EQ(Entry(7)->TokenCopy, nullptr);
    // a declaration builder refusal is returned first
    doubles::S().buildResult = 1;
    SHADER_CREATE_ARGS refused{9, tokens.data(), decl.data(), static_cast<uint32_t>(tokens.size() * 4), 0};
    EXPECT_EQ(HalCreateVertexShaderLegacy(&hal_, &refused), 1u);
    EXPECT_EQ(Program(9), nullptr);
    doubles::S().buildResult = 0;

    doubles::S().slotCalls.clear();
    SHADER_HANDLE_ARGS del5{5, 0};
    EXPECT_EQ(HalDeleteVertexShaderLegacy(&hal_, &del5), 0u);
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{22, 21, 20}));
    EXPECT_EQ(Program(5), nullptr);
    doubles::S().slotCalls.clear();
    SHADER_HANDLE_ARGS del7{7, 0};
    EXPECT_EQ(HalDeleteVertexShaderLegacy(&hal_, &del7), 0u);
    // Handle 7 has no program, so slot 22 is skipped. Handle 5 above had one and shows 22 at the
    // front.
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{21, 20}));
}

// The first half checks that the entry points pass through to their slots in call order and return
// what the slot gives, such as the stage count of 8. The second half swaps in the real functions.
TEST_F(ShaderTest, PixelForwards) {
    SHADER_CREATE_ARGS create{2, nullptr, nullptr, 0, 0};
    EXPECT_EQ(HalCreatePixelShader(&hal_, &create), 0u);
    SHADER_HANDLE_ARGS h{2, 0};
    EXPECT_EQ(HalSetPixelShader(&hal_, &h), 0u);
    EXPECT_EQ(HalGetPixelStageCount(&hal_), 8u);
    EXPECT_EQ(HalSetPixelShaderConst(&hal_, &h), 0u);
    EXPECT_EQ(HalDeletePixelShader(&hal_, &h), 0u);
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{18, 19, 42, 37, 23}));
    // the pixel compiler refuses a null stream and keeps nothing
    FillShaderOpsSlots(&ops_, 0);
    EXPECT_EQ(HalCreatePixelShader(&hal_, &create), 1u);
    EXPECT_EQ(context_.psTable, nullptr);
    // Deleting with no pixel table at all still succeeds, so a caller may delete a handle whose
    // create was refused.
    EXPECT_EQ(HalDeletePixelShader(&hal_, &h), 0u);
    EXPECT_EQ(HalGetPixelStageCount(&hal_), 0u);
    // Puts the recording slots back in place of the real ones before the fixture finishes.
    doubles::InstallRecordingSlots(&ops_);
}

TEST_F(ShaderTest, ShaderSlotsOfBothPaths) {
    CONTEXT_3D_OPS row{};
    FillShaderOpsSlots(&row, 0);
    EXPECT_EQ(row.pfnCreateVertexShaderFunc, &CompileVertexShader);
    EXPECT_EQ(row.pfnFinalizeVertexShader, &FinalizeVertexShader);
    EXPECT_EQ(row.pfnDeleteVertexShaderDecl, &DeleteVertexDecl);
    EXPECT_EQ(row.pfnDeleteVertexShaderFunc, &DeleteVertexShaderCode);
    // The same row is filled again without being cleared, so the software fill has to overwrite
    // the hardware pointers checked above.
    FillShaderOpsSlots(&row, 1);
    EXPECT_EQ(row.pfnCreateVertexShaderFunc, &CompileVertexShaderSw);
    EXPECT_EQ(row.pfnFinalizeVertexShader, &FinalizeVertexShaderSw);
    EXPECT_EQ(row.pfnDeleteVertexShaderDecl, &DeleteVertexDeclSw);
    EXPECT_EQ(row.pfnDeleteVertexShaderFunc, &DeleteVertexShaderCodeSw);
    EXPECT_EQ(row.pfnMarkFinalPixelRecord, reinterpret_cast<void*>(&MarkFinalPixelRecord));
    EXPECT_EQ(row.pfnAllocPixelTempRegister, reinterpret_cast<void*>(&AllocPixelTempRegister));
    const CONTEXT_3D_OPS empty{}; // the engine's slots 0 to 9 stay empty
    // Compares every byte ahead of pfnLinkLegacyVertexShader, so this check depends on that member
    // staying directly after the engine's slots in the structure.
    EXPECT_EQ(std::memcmp(&row, &empty, offsetof(CONTEXT_3D_OPS, pfnLinkLegacyVertexShader)), 0);
}

// Each stream is placed on read-only pages, so a substitution that edited the caller's tokens in
// place would fault. The hardware compile may see changed tokens, while the entry's copy and the
// CPU compile must see the original ones.
TEST_F(ShaderTest, StreamsOnReadOnlyPagesWithTheApplicationProfiles) {
    Setting(DS_VKTDW_SwCull) = 1; // the CPU path sees the stream too
    Setting(DS_VKTDW_SWVSCreateOnFly) = 0;
    // application 414 with its profile: 765.01 in the fifth dword (DEF c0's y) and 1.0, 765.01 in the
    // eighteenth and nineteenth (inside a comment)
    const std::vector<uint32_t> edited = Stream(1, 1)
                                             .def(dc(0), 1.0f, 765.01f, 0.0f, 0.0f)
                                             .op(MOV, oPos(), {v(0)})
                                             .raw(0x0009FFFE)
                                             .raw(0)
                                             .raw(0)
                                             .raw(0)
                                             .raw(0)
                                             .raw(0)
                                             .raw(0)
                                             .raw(0x3F800000)
                                             .raw(VS_EDIT_OLD_VALUE)
                                             .raw(0)
                                             .end();
    ASSERT_EQ(edited[4], VS_EDIT_OLD_VALUE);
    ASSERT_EQ(edited[17], 0x3F800000u);
    ASSERT_EQ(edited[18], VS_EDIT_OLD_VALUE);

    struct Case {
        const char* what;
        uint32_t app;
        uint32_t profile;
        std::vector<uint32_t> tokens;
        // Read only for the edited stream; the rows using the original stream are judged by their
        // listing, so their 0 is not compared.
        uint32_t compiledY; // what the hardware compile's DEF of c0 held
    };
    const std::span<const uint32_t> original = VsSubstituteOriginal();
    // The edit needs both the application number and the 0x100 profile bit, as the second row
    // shows by dropping the profile and the third by changing the application. The whole-stream
    // replacement works with a profile of 0 and depends on the application and the stream.
    const Case cases[] = {
        {"application 414 with its profile", 414, 0x100, edited, VS_EDIT_NEW_VALUE},
        {"application 414 without the profile", 414, 0, edited, VS_EDIT_OLD_VALUE},
        {"another application", 413, 0x180, edited, VS_EDIT_OLD_VALUE},
        {"application 413's stream", 413, 0, std::vector<uint32_t>(original.begin(), original.end()), 0},
        {"application 413's stream, another application", 412, 0,
         std::vector<uint32_t>(original.begin(), original.end()), 0},
    };
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hal_.ApplicationId = c.app;
        hal_.GamePatch[5] = c.profile;
        doubles::S().cpuCompiles.clear();
        ReadOnlyStream page(c.tokens);
        SHADER_CREATE_ARGS args{h, page.tokens(), nullptr, static_cast<uint32_t>(c.tokens.size() * 4), 0};
        ASSERT_EQ(HalCreateVertexShaderFunc(&hal_, &args), 0u);
        // the entry's copy and the CPU path keep the stream as given
        EXPECT_EQ(std::memcmp(Entry(h)->TokenCopy, c.tokens.data(), c.tokens.size() * 4), 0);
        ASSERT_EQ(doubles::S().cpuCompiles.size(), 1u);
        EXPECT_EQ(doubles::S().cpuCompiles[0].tokens, c.tokens);
        // Beside a hardware program only the position variant is built for the CPU, which is bit 1
        // of the mask.
        EXPECT_EQ(doubles::S().cpuCompiles[0].mask, 2u);
        if (c.app == 413 && c.tokens.size() * 4 == VS_SUBSTITUTE_STREAM_BYTES) {
            EXPECT_EQ(Listing(h), std::vector<std::string>{"mov o0.xyzw, v0.xyzw"}); // the replacement ran
            EXPECT_EQ(Program(h)->CompileState->VersionToken, 0xFFFE0200u);
        } else if (c.tokens.size() * 4 == VS_SUBSTITUTE_STREAM_BYTES) {
            EXPECT_TRUE(Listing(h).empty()); // a comment only
        } else {
            uint32_t y = 0;
            // The constant is copied out as raw bits, so the comparison is exact and no float
            // rounding or conversion comes into it.
            std::memcpy(&y, &Program(h)->CompileState->Work->DefValues[0][1], 4);
            EXPECT_EQ(y, c.compiledY);
        }
        ++h;
    }
}

// With culling on, a hardware shader also gets a CPU record. The setting for creation on the fly
// postpones its compile; otherwise the position-only program is compiled at once and kept only if
// its code size is below 1536, so 1535 stays and 1536 goes.
TEST_F(ShaderTest, SoftwareCullingBesideTheHardwareProgram) {
    Setting(DS_VKTDW_SwCull) = 1;
    struct Case {
        const char* what;
        uint32_t onFly;
        uint32_t positionSize;
        uint32_t mode;
        bool released;
    };
    const Case cases[] = {
        {"created on first use", 1, 0, VS_SW_MODE_ON_FIRST_USE, false},
        {"small position-only program kept", 0, 1535, VS_SW_MODE_KEPT, false},
        {"at the limit it is released", 0, 1536, VS_SW_MODE_NONE, true},
    };
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setting(DS_VKTDW_SWVSCreateOnFly) = c.onFly;
        doubles::S().codeSizes[1] = c.positionSize;
        doubles::S().cpuCompiles.clear();
        doubles::S().releasedPrograms.clear();
        ASSERT_EQ(Create(h, Pos()), 0u);
        VS_OBJECT_ENTRY* e = Entry(h);
        ASSERT_NE(e->SwRecord, nullptr);
        EXPECT_EQ(e->SwMode, c.mode);
        // The released case still counts one compile, because the code size is known only after
        // the program has been built.
        EXPECT_EQ(doubles::S().cpuCompiles.size(), c.onFly != 0 ? 0u : 1u);
        // A released program leaves its record behind with nothing compiled and no output layout.
        const bool compiled = c.onFly == 0 && !c.released;
        EXPECT_EQ(e->SwRecord->Compiled, compiled ? 1u : 0u);
        EXPECT_EQ(e->SwRecord->VariantMask, compiled ? 2u : 0u);
        EXPECT_EQ(e->SwRecord->OutputFormat != nullptr, compiled);
        EXPECT_EQ(doubles::S().releasedPrograms.size(), c.released ? 1u : 0u);
        EXPECT_EQ(e->SwRecord->Program == nullptr, !compiled);
        EXPECT_EQ(Program(h)->CannotRunOnHardware, 0u); // the hardware program is made all the same
        ++h;
    }
    // A failed CPU compile fails the create and leaves nothing behind.
    Setting(DS_VKTDW_SWVSCreateOnFly) = 0;
    // The CPU compile's error 4 becomes the create's result. The hardware program, the record and
    // the token copy must all be absent afterwards, so that the handle does not look half made.
    doubles::S().createProgramResult = 4;
    EXPECT_EQ(Create(20, Pos()), 4u);
    EXPECT_EQ(Program(20), nullptr);
    EXPECT_EQ(Entry(20)->SwRecord, nullptr);
    EXPECT_EQ(Entry(20)->TokenCopy, nullptr);
}

// Releasing a shader's CPU program keeps its record with nothing compiled; unused entries, entries without a
// record and a second release change nothing.
TEST_F(ShaderTest, ReleasingTheCpuProgramKeepsItsRecord) {
    Setting(DS_VKTDW_SwCull) = 1;
    Setting(DS_VKTDW_SWVSCreateOnFly) = 0;
    // 16 is far below the size limit, so the create keeps the CPU program and there is something
    // to release.
    doubles::S().codeSizes[1] = 16;
    ASSERT_EQ(Create(3, Pos()), 0u);
    VS_SW_RECORD* record = Entry(3)->SwRecord;
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->Program, nullptr);
    ASSERT_NE(record->OutputFormat, nullptr);
    // The second round releases a record whose program is already null, and the record pointer
    // itself must stay the same through both.
    for (int round = 0; round < 2; ++round) {
        SwvpReleaseShaderProgram(&hal_, 3);
        EXPECT_EQ(Entry(3)->SwRecord, record);
        EXPECT_EQ(record->Program, nullptr);
        EXPECT_EQ(record->Compiled, 0u);
        EXPECT_EQ(record->VariantMask, 0u);
        EXPECT_EQ(record->OutputFormat, nullptr);
    }
    Setting(DS_VKTDW_SwCull) = 0;
    ASSERT_EQ(Create(4, Pos()), 0u);
    ASSERT_EQ(Entry(4)->SwRecord, nullptr);
    SwvpReleaseShaderProgram(&hal_, 4);  // no record
    // Handle 40 lies beyond the 32 entries this table still has, so the release must check the
    // range before it looks at the entry.
    SwvpReleaseShaderProgram(&hal_, 40); // never created
    SwvpReleaseShaderProgram(nullptr, 3);
    EXPECT_EQ(Entry(4)->SwRecord, nullptr);
}

class SoftwarePathTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        Setting(DS_VKTDW_ForceSWTLPath) = 1;
        Setting(DS_VKTDW_SWVSCreateOnFly) = 0;
        // Order matters: the software functions are filled in first, the recording slots go over
        // them, and the compile slot is assigned last so that a create reaches
        // CompileVertexShaderSw directly.
        FillShaderOpsSlots(&ops_, 1);
        orx_test::doubles::InstallRecordingSlots(&ops_);
        ops_.pfnCreateVertexShaderFunc = CompileVertexShaderSw;
    }
};

// The three sizes are the full program, the position-only program and the remainder. The split is
// kept when position + remainder * 50 / 100 + 16 is below the full size: 100 + 30 + 16 = 146, so a
// full size of 146 gives no split and 147 keeps it.
TEST_F(SoftwarePathTest, CompileFormulaAtItsBoundary) {
    Setting(DS_VKTDW_SwCull) = 1;
    Setting(DS_VKTDW_SWCULLRATIOSWVS) = 50;
    Setting(DS_VKTDW_SWCULLCONSTSWVS) = 16;
    struct Case {
        const char* what;
        uint32_t sizes[3];
        uint32_t mode;
    };
    // The last two rows pin the unsigned 32-bit arithmetic. 0x80000000 * 50 wraps to 0, leaving
    // 100 + 0 + 16 = 116 against 117. 0xFFFFFFF0 + 16 wraps to 0, which is below 10.
    const Case cases[] = {
        {"split equal to the full size", {100 + 30 + 16, 100, 60}, VS_SW_MODE_NONE},
        {"split one below", {100 + 30 + 16 + 1, 100, 60}, VS_SW_MODE_KEPT},
        {"the product wraps in 32 bits", {100 + 16 + 1, 100, 0x80000000u}, VS_SW_MODE_KEPT},
        {"the sum wraps in 32 bits", {10, 0xFFFFFFF0u, 0}, VS_SW_MODE_KEPT},
    };
    int32_t h = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::copy(std::begin(c.sizes), std::end(c.sizes), doubles::S().codeSizes);
        doubles::S().cpuCompiles.clear();
        ASSERT_EQ(Create(h, Pos()), 0u);
        EXPECT_EQ(Entry(h)->SwMode, c.mode);
        ASSERT_EQ(doubles::S().cpuCompiles.size(), 1u);
        EXPECT_EQ(doubles::S().cpuCompiles[0].mask, 7u);
        // All three variants stay recorded even when the mode is VS_SW_MODE_NONE, unlike the
        // hardware path, where an oversized position program is released and the mask drops to 0.
        EXPECT_EQ(Entry(h)->SwRecord->VariantMask, 7u);
        EXPECT_EQ(Program(h)->CompileState, nullptr); // no hardware compile on this path
        ++h;
    }
    EXPECT_NE(context_.swvpContext, nullptr);
}

TEST_F(SoftwarePathTest, CompileWithoutCullingAndFailures) {
    ASSERT_EQ(Create(1, Pos()), 0u);
    // Without culling only bit 0, the full program, is requested, and there is no split to weigh.
    EXPECT_EQ(doubles::S().cpuCompiles.at(0).mask, 1u);
    EXPECT_EQ(Entry(1)->SwMode, VS_SW_MODE_NONE);
    EXPECT_TRUE(doubles::SlotCalled(33));
    ASSERT_EQ(doubles::S().layoutRequests.size(), 1u);
    // The layout request must carry this entry and the output format stored in its record, so both
    // sides describe the same vertex layout.
    EXPECT_EQ(doubles::S().layoutRequests[0].Shader, Entry(1));
    EXPECT_NE(doubles::S().layoutRequests[0].Info, nullptr);
    EXPECT_EQ(doubles::S().layoutRequests[0].Format, Entry(1)->SwRecord->OutputFormat);
    EXPECT_EQ(doubles::S().setOutputFormatCalls, 1u);
    // no CPU-processing context can be made: 3, nothing left
    context_.swvpContext = nullptr;
    doubles::S().createContextResult = 3;
    EXPECT_EQ(Create(2, Pos()), 3u);
    EXPECT_EQ(Program(2), nullptr);
    EXPECT_EQ(Entry(2)->SwRecord, nullptr);
    doubles::S().createContextResult = 0;
    doubles::S().programInfoResult = 1;
    // The double fails with 1 but the create returns 4: a failed program query is reported as a
    // compile failure, whereas the context failure above passes its own 3 through.
    EXPECT_EQ(Create(3, Pos()), 4u);
    EXPECT_EQ(Entry(3)->SwRecord, nullptr);
    doubles::S().programInfoResult = 0;
    // a version the device does not report: refused before anything is made
    EXPECT_EQ(Create(4, Stream::WithVersion(0xFFFE0300).op(MOV, oPos(), {v(0)}).end()), 1u);
    EXPECT_EQ(Entry(4)->SwRecord, nullptr);
}

// With creation on the fly, the create only marks the entry and the first set does the compile.
// Every successful set, including the first, then copies the shader's own constants into the
// context, because another shader may have overwritten those registers in between.
TEST_F(SoftwarePathTest, FirstSetCompilesLaterSetsCopyConstants) {
    Setting(DS_VKTDW_SwCull) = 1;
    Setting(DS_VKTDW_SWVSCreateOnFly) = 1;
    ASSERT_EQ(Create(6, Pos()), 0u);
    EXPECT_EQ(Entry(6)->SwMode, VS_SW_MODE_ON_FIRST_USE);
    EXPECT_TRUE(doubles::S().cpuCompiles.empty());

    SWVP_CONST_DEFS& defs = doubles::S().defs;
    defs.FloatCount = 2;
    // The values go to register 5, so the third component, 3.0, is expected at
    // vsFloatConstants[5][2].
    defs.Float[0] = {{1.0f, 2.0f, 3.0f, 4.0f}, 5};
    defs.Float[1] = {{9.0f, 9.0f, 9.0f, 9.0f}, 300}; // beyond the constant file: ignored
    defs.IntCount = 1;
    defs.Int[0].Value[0] = 7;
    defs.Int[0].Register = 2;
    defs.BoolCount = 1;
    defs.Bool[0].Value = 1;
    defs.Bool[0].Register = 3;

    SHADER_HANDLE_ARGS set{6, 0};
    doubles::S().slotCalls.clear();
    ASSERT_EQ(HalSetVertexShaderFunc(&hal_, &set), 0u);
    ASSERT_EQ(doubles::S().cpuCompiles.size(), 1u);
    EXPECT_EQ(doubles::S().cpuCompiles[0].mask, 7u);
    EXPECT_EQ(doubles::S().cpuCompiles[0].tokens, Pos());
    EXPECT_EQ(Entry(6)->SwRecord->Compiled, 1u);
    // Slot 33 belongs to the compile and comes before the set itself in slot 15. The second set
    // below has nothing to compile, so 15 appears alone.
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{33, 15}));
    EXPECT_EQ(context_.vsFloatConstants[5][2], 3.0f);
    EXPECT_EQ(context_.vsIntConstants[2][0], 7);
    EXPECT_EQ(context_.vsBoolConstants[3], 1u);

    // The constant is overwritten by hand; without this, the value left by the first set would
    // hide a second set that copied nothing.
    context_.vsFloatConstants[5][2] = 0.0f;
    doubles::S().slotCalls.clear();
    ASSERT_EQ(HalSetVertexShaderFunc(&hal_, &set), 0u);
    EXPECT_EQ(doubles::S().cpuCompiles.size(), 1u); // compiled once
    EXPECT_EQ(doubles::S().applyConstantCalls, 2u);
    EXPECT_EQ(context_.vsFloatConstants[5][2], 3.0f);
    EXPECT_EQ(doubles::S().slotCalls, (std::vector<int>{15}));

    // a failed first compile leaves the entry uncompiled for the next set
    ASSERT_EQ(Create(8, Pos()), 0u);
    doubles::S().createProgramResult = 4;
    SHADER_HANDLE_ARGS set8{8, 0};
    EXPECT_EQ(HalSetVertexShaderFunc(&hal_, &set8), 4u);
    EXPECT_EQ(Entry(8)->SwRecord->Compiled, 0u);
    doubles::S().createProgramResult = 0;
    EXPECT_EQ(HalSetVertexShaderFunc(&hal_, &set8), 0u);
    EXPECT_EQ(Entry(8)->SwRecord->Compiled, 1u);
}

} // namespace
