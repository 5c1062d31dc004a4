// The engine operations that prepare and release a 3D context: shader support with its allocations and
// failures, the handler table copy, the chip tables, the fixed-function entries, the driver vertex constants,
// the shared work area, the release, and the small row operations (hardware 3D-context slots, family hook,
// fence marker, information query).
#include <cmath>
#include <cstring>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/shader/shader_services.h"
#include "engine_fixture.h"

namespace {

using orx_test::EngDoubles;
using orx_test::EngineContext3D;
using orx_test::EngineTest;

// Each test works on the fixture's single hardware context, whose Current3D names the 3D context
// that the engine calls act on. Make3D leaves its new context current, so a test that makes
// several has to point Current3D back before calling the engine for an earlier one.
class EngineInitTest : public EngineTest {
protected:
    // Shader support and initialisation of a new current context, both expected to succeed.
    EngineContext3D& Initialised(uint32_t chipType, uint32_t family = 0) {
        // The two engine calls depend on this order: shader support allocates the tables, and
        // EngineInit then fills them, entry 0 of the pixel table for example.
        EngineContext3D& c = Make3D(chipType, family);
        EXPECT_EQ(EngineInitShaderSupport(&context), 0u);
        EXPECT_EQ(EngineInit(&context), 0u);
        // The vertex-path choice of the initialisation rewrote the row's declaration and shader deletes.
        orx_test::InstallEngineRowDoubles(c->ops);
        return c;
    }
    void Release(EngineContext3D& c) {
        // EngineRelease takes just the hardware context and works on its current 3D context, so
        // this line chooses what is released. That lets tests with several contexts release them
        // in any order.
        context.Current3D = c.get();
        EXPECT_EQ(EngineRelease(&context), 0u);
    }
    // Every dword committed so far: the submitted buffers without their trailers, then the current buffer.
    std::vector<uint32_t> Committed() {
        std::vector<uint32_t> all;
        for (const plat::runtime::RenderCall& call : Calls()) {
            std::vector<uint32_t> d = call.Dwords();
            all.insert(all.end(), d.begin(), d.end() - CMDBUF_TRAILER_DWORDS);
        }
        // Position counts dwords from the start of the current buffer, so adding it to the buffer
        // pointer gives the end of what has been committed but not yet submitted.
        all.insert(all.end(), context.CommandBuffer, context.CommandBuffer + State().Position);
        return all;
    }
};

TEST_F(EngineInitTest, ShaderSupportBuildsItsRecordsAndCopiesTheCapabilities) {
    // Three different limits, so that a capability copied from the wrong index shows up in the
    // caps0 to caps2 checks.
    context.EngineLimits[0] = 8;
    context.EngineLimits[1] = 16;
    context.EngineLimits[2] = 3;
    Settings()[DS_VKTDW_GamePatchFlags_Global] = 0x100;
    // 0x3C23D70A is the bit pattern of 0.01f. The setting is expected to reach nearClipBias bit
    // for bit, without a conversion from integer to float.
    Settings()[DS_VKTDW_ClipZNearRHWBias] = 0x3C23D70A;
    // A nonzero value here would add 0x2000 to the flags and break the exact comparison below.
    Settings()[DS_VKTDW_VSReorder] = 0;
    EngineContext3D& c = Make3D(9);
    // Taken after Make3D, so that the difference counts the blocks of EngineInitShaderSupport
    // alone.
    const size_t before = plat::win32::HeapLiveBlocks();
    ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
    // The six blocks are the support record, the dirty list, the pixel table, the declaration
    // table, the program of vertex entry 0 and the shared work area; the "tables" count as two.
    // The work area is among them because no other context holds it yet.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before + 6); // record, dirty list, tables, program, work area

    SHADER_SUPPORT* s = c->shaderSupport;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, SHADER_FLAG_INIT_14 | SHADER_FLAG_INIT_24);
    EXPECT_EQ(s->nearClipBias, 0x3C23D70Au);
    EXPECT_EQ(s->savedAppValue, 0xFFFF0000u);
    EXPECT_EQ(c->patchCompatFlag, 1u);
    EXPECT_NE(c->state.regDirtyList, nullptr);
    EXPECT_EQ(c->caps0, 8u);
    EXPECT_EQ(c->caps1, 16u);
    EXPECT_EQ(c->caps2, 3u);
    ASSERT_NE(c->psTable, nullptr);
    EXPECT_EQ(c->psPositiveCount, 16);
    EXPECT_EQ(c->psNegativeCount, 16);
    // psTable points into the middle of its block, so that signed handles can index it directly:
    // 16 entries lie below it and 16 from it upwards, giving the range -16 to 15. The block itself
    // starts at psTable - 16, and that is the address the heap knows.
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), c->psTable - 16), 32 * sizeof(PS_OBJECT_ENTRY));
    ASSERT_NE(c->declTable, nullptr);
    EXPECT_EQ(c->declCount, 32u);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), c->declTable), 32 * sizeof(void*));
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), c->vsTable[0].Program),
              sizeof(VS_PROGRAM)); // 56 on the target
    EXPECT_EQ(c->validateError, 0u);
    Release(c);
    // This context was the sole user of the shared work area, so its release must give back all
    // six blocks, the area included.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

TEST_F(EngineInitTest, ShaderSupportFlagsFromGamePatchesAndSettings) {
    struct Case {
        const char* name;
        uint32_t patch0L, patch0H, patch2L, reorder, word79;
        uint32_t flags;
    };
    const uint32_t always = SHADER_FLAG_INIT_14 | SHADER_FLAG_INIT_24;
    // Bit 0 comes from either of two patch words, 0x1000 in 0L or 0x10 in 0H, and bit 1 from
    // 0x40000 in 2L. The reorder setting adds 0x2000 unless settings word 79 is nonzero, so the
    // last case falls back to the two flags that are set in every case.
    const Case cases[] = {
        {"none", 0, 0, 0, 0, 0, always},
        {"0L 0x1000", 0x1000, 0, 0, 0, 0, always | 1},
        {"0H 0x10", 0, 0x10, 0, 0, 0, always | 1},
        {"2L 0x40000", 0, 0, 0x40000, 0, 0, always | 2},
        {"reorder", 0, 0, 0, 1, 0, always | 0x2000},
        {"reorder with settings word 79", 0, 0, 0, 1, 1, always},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The hardware context and its settings outlive each case, so all five inputs are written
        // every time and nothing carries over from the case before.
        context.GamePatch[GAME_PATCH_0_LOW] = k.patch0L;
        context.GamePatch[GAME_PATCH_0_HIGH] = k.patch0H;
        context.GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        Settings()[DS_VKTDW_VSReorder] = k.reorder;
        Settings()[79] = k.word79;
        EngineContext3D& c = Make3D(9);
        ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
        EXPECT_EQ(c->shaderSupport->flags, k.flags);
        Release(c);
    }
}

TEST_F(EngineInitTest, EveryAllocationOfShaderSupportCanFail) {
    // Each pass fails one allocation further on, until the call succeeds because it makes fewer
    // allocations than the number armed. With six allocations, passes 1 to 6 fail and pass 7
    // succeeds.
    for (size_t failing = 1;; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing);
        EngineContext3D& c = Make3D(11);
        const size_t before = plat::win32::HeapLiveBlocks();
        // Armed after Make3D and the baseline count, so that 1 means the first allocation of the
        // call under test.
        plat::win32::HeapFailNth(failing);
        uint32_t result = EngineInitShaderSupport(&context);
        // Disarmed at once: on the successful pass the failure has not fired yet and would
        // otherwise hit some later allocation.
        plat::win32::HeapFailNth(0);
        if (result == 0) {
            EXPECT_EQ(failing, 7u); // six allocations, each failed once before
            Release(c);
            EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
            break;
        }
        EXPECT_EQ(result, 3u);
        // Whatever was allocated before the failing step must be freed again, and the pointers
        // below must be null so that nothing refers to the freed blocks.
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
        EXPECT_EQ(c->shaderSupport, nullptr);
        EXPECT_EQ(c->state.regDirtyList, nullptr);
        EXPECT_EQ(c->psTable, nullptr);
        EXPECT_EQ(c->declTable, nullptr);
        EXPECT_EQ(c->vsTable[0].Program, nullptr);
        EXPECT_EQ(EngineSharedWorkArea(), nullptr);
        // A failed call must not stay counted as a user. The area would then outlive its last real
        // context, and the next pass would find it already made and need one allocation fewer.
        EXPECT_EQ(EngineSharedWorkUsers(), 0u);
        // Ends the loop if the call keeps failing; the loop has no other bound.
        ASSERT_LT(failing, 10u);
    }
}

TEST_F(EngineInitTest, SharedWorkAreaMadeByTheFirstContextAndFreedByTheLast) {
    EngineContext3D& first = Make3D(9);
    ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
    void* area = EngineSharedWorkArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(plat::win32::HeapBlockSize(GetPrivateHeap(), area), 0x67000u);
    EngineContext3D& second = Make3D(9);
    ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
    // The second context gets the same block and raises the user count, with no second allocation
    // of the area.
    EXPECT_EQ(EngineSharedWorkArea(), area);
    EXPECT_EQ(EngineSharedWorkUsers(), 2u);
    // The context that made the area goes first. The area must survive this, since its life
    // follows the count of users and not its maker.
    Release(first);
    EXPECT_EQ(EngineSharedWorkArea(), area);
    EXPECT_TRUE(plat::win32::HeapIsLive(GetPrivateHeap(), area));
    Release(second);
    EXPECT_EQ(EngineSharedWorkArea(), nullptr);
    EXPECT_FALSE(plat::win32::HeapIsLive(GetPrivateHeap(), area));
}

TEST_F(EngineInitTest, NativeRegisterNumbersByChipType) {
    // The operand-bank table by operand class; the class-3 entry is never written.
    struct Case {
        uint32_t chipType;
        uint32_t numbers[4];
    };
    // The 7s are the value written before the call, so they mark entries left alone. Chip types 1
    // and 8 get 0, 1, 2 for the first three classes, 9 and 11 get 0, 0, 2, and types 10 and 2 keep
    // all four 7s.
    const Case cases[] = {{1, {0, 1, 2, 7}},  {8, {0, 1, 2, 7}},  {9, {0, 0, 2, 7}},
                          {11, {0, 0, 2, 7}}, {10, {7, 7, 7, 7}}, {2, {7, 7, 7, 7}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "chip type " << k.chipType);
        EngineContext3D& c = Make3D(k.chipType);
        for (uint32_t& n : c->nativeRegisters)
            n = 7; // other chip types leave them as they are
        ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(c->nativeRegisters[i], k.numbers[i]) << i;
        Release(c);
    }
}

TEST_F(EngineInitTest, ChipTablesByChipTypeAndFlags) {
    struct Case {
        uint32_t chipType, patch0L, patch2L;
        bool chipTables, ffSet, secondSet;
    };
    // The three table groups are chosen independently. The chip type decides the chip tables,
    // 0x1000 in patch word 0L the fixed-function set and 0x40000 in 2L the second set. Chip type 2
    // with 0x1000 therefore has the fixed-function set but no chip tables.
    const Case cases[] = {
        {1, 0, 0, true, false, false},           {8, 0x1000, 0, true, true, false}, {9, 0, 0x40000, true, false, true},
        {10, 0x1000, 0x40000, true, true, true}, {11, 0, 0, true, false, false},    {2, 0x1000, 0, false, true, false},
        {7, 0, 0, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "chip type " << k.chipType);
        context.GamePatch[GAME_PATCH_0_LOW] = k.patch0L;
        context.GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        EngineContext3D& c = Make3D(k.chipType);
        ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
        const SHADER_CHIP_TABLE_SET& t = c->shaderSupport->tables;
        // Null for a chip type without tables, such as 2 or 7. In that case all chip pointers must
        // be null and the count 0.
        const SHADER_CHIP_TABLES_ROW* row = ChipProgramTables(k.chipType);
        EXPECT_EQ(row != nullptr, k.chipTables);
        for (uint32_t i = 0; i < SHADER_CHIP_TABLES; ++i)
            EXPECT_EQ(t.chip[i], row ? row->tables[i] : nullptr) << i;
        EXPECT_EQ(t.chipCount, row ? 4u : 0u);
        for (uint32_t i = 0; i < SHADER_FF_PIXEL_TABLES; ++i)
            EXPECT_EQ(t.ffPixel[i], k.ffSet ? FixedFunctionPixelTables()[i] : nullptr) << i;
        for (uint32_t i = 0; i < SHADER_SECOND_TABLES; ++i)
            EXPECT_EQ(t.second[i], k.secondSet ? SecondProgramTables()[i] : nullptr) << i;
        Release(c);
    }
    // Chip types 9 and 10 share their tables; the others have their own.
    EXPECT_EQ(ChipProgramTables(9), ChipProgramTables(10));
    EXPECT_NE(ChipProgramTables(1), ChipProgramTables(8));
    EXPECT_NE(ChipProgramTables(8), ChipProgramTables(11));
}

TEST_F(EngineInitTest, TheHandlerTableIsTheContextsOwnPatchedCopy) {
    EngineContext3D& eleven = Initialised(11);
    // The active table pointer must refer to the copy inside this context, because initialisation
    // patches handlers by chip type and a shared table would change for other contexts too.
    EXPECT_EQ(eleven->state.handlerTable, eleven->state.handlerCopy);
    EXPECT_EQ(eleven->state.handlerCopy[RSID_SAMP_ADDRESSU].handler, &ApplyAddressUChip11);
    EXPECT_EQ(eleven->state.handlerCopy[113].handler, &ApplyAddressWChip11);
    // A later chip-1 context keeps the table's own handlers; the chip-11 context keeps its rows.
    EngineContext3D& one = Initialised(1);
    EXPECT_EQ(one->state.handlerCopy[RSID_SAMP_ADDRESSU].handler, &ApplyAddressU);
    EXPECT_EQ(eleven->state.handlerCopy[RSID_SAMP_ADDRESSU].handler, &ApplyAddressUChip11);
    // The global table must still hold its own handler after a chip-11 context was initialised.
    EXPECT_EQ(kRsHandlerTableHw[RSID_SAMP_ADDRESSU].handler, &ApplyAddressU);
    // The software table with VKTDW_ForceSWTLPath, and its vertex-path slots in the context's row.
    Settings()[DS_VKTDW_ForceSWTLPath] = 1;
    // The setting takes effect when a context is initialised, so the two contexts made before it
    // keep their hardware vertex path, as the last check of this test shows for the chip-1
    // context.
    EngineContext3D& software = Initialised(9);
    EXPECT_EQ(software->state.handlerTable, software->state.handlerCopy);
    EXPECT_EQ(software->state.handlerCopy[RSID_FOGENABLE].handler, kRsHandlerTableSw[RSID_FOGENABLE].handler);
    // The expected slots are built in a local copy of the family row, so the shared row stays as
    // it was for the comparison with the chip-1 context.
    CONTEXT_3D_OPS expected = *Context3DFamilyRow(0);
    SelectVertexPathSlots(&expected, 1);
    EXPECT_EQ(software->ops->pfnCreateVertexShaderFunc, expected.pfnCreateVertexShaderFunc);
    EXPECT_EQ(software->ops->pfnValidateVertexProgram, expected.pfnValidateVertexProgram);
    EXPECT_EQ(one->ops->pfnCreateVertexShaderFunc, Context3DFamilyRow(0)->pfnCreateVertexShaderFunc);
    for (EngineContext3D* c : {&eleven, &one, &software})
        Release(*c);
}

TEST_F(EngineInitTest, InitInstallsTheFixedFunctionProgramsAndLoadsTheDefaults) {
    // The two calls are made directly instead of through Initialised, which would install the test
    // doubles over the row after EngineInit and so change what is checked here.
    EngineContext3D& c = Make3D(9);
    ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
    ASSERT_EQ(EngineInit(&context), 0u);
    // Slot 57 of the context's own row, as the row module's choice fills it.
    CONTEXT_3D_OPS expected = *Context3DFamilyRow(0);
    InstallUploadConstantsSlot(&expected);
    EXPECT_EQ(c->ops->pfnUploadConstants, expected.pfnUploadConstants);
    EXPECT_EQ(c->opcodeTable, SHADER_OPCODE_TABLE);
    EXPECT_EQ(c->psTable[0].inUse, 1u);
    EXPECT_EQ(c->psTable[0].variantLimit, 128u);
    EXPECT_EQ(c->psTable[0].keyLength, 25u);
    // 768 * 128 / 16 is 6144, where 128 is the variant limit checked above.
    EXPECT_EQ(c->psTable[0].constBufferSize, 768u * 128 / 16);
    // The pixel program comes before the vertex variant list; the failure test below depends on
    // the same order.
    EXPECT_EQ(EngDoubles().log, (std::vector<std::string>{"SetPixelShader 0", "InitVertexVariantList 0"}));
    EXPECT_EQ(c.Image(642), 0x40000000u); // the register defaults ran
    EXPECT_EQ(c->driverVsConstants[2][3], -1.0f);
    Release(c);

    // A context whose class word has bit 3 gets no fixed-function pixel limits.
    EngineContext3D& blit = Make3D(9);
    blit->classWord = CONTEXT3D_CLASS_NO_FF_PIXEL;
    ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
    ASSERT_EQ(EngineInit(&context), 0u);
    // EngineInit still succeeds for such a context; the three limits just stay 0.
    EXPECT_EQ(blit->psTable[0].variantLimit, 0u);
    EXPECT_EQ(blit->psTable[0].keyLength, 0u);
    EXPECT_EQ(blit->psTable[0].constBufferSize, 0u);
    Release(blit);
}

TEST_F(EngineInitTest, InitFailsWhenTheFixedFunctionProgramsCannotBeMade) {
    struct Case {
        const char* name;
        uint32_t setResult, variantResult;
        std::vector<std::string> log;
    };
    // The two doubles report failure in opposite ways: a nonzero result from SetPixelShader is an
    // error, while 0 from InitVertexVariantList is. In the first case the list is never tried.
    // Both cases delete pixel shader 0 again, and EngineInit returns 4 for both, whatever the
    // step's own result was.
    const Case cases[] = {
        {"pixel program", 4, 1, {"SetPixelShader 0", "DeletePixelShader 0"}},
        {"vertex variant list", 0, 0, {"SetPixelShader 0", "InitVertexVariantList 0", "DeletePixelShader 0"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        orx_test::ResetEngineDoubles();
        EngDoubles().setPixelShaderResult = k.setResult;
        EngDoubles().initVariantListResult = k.variantResult;
        EngineContext3D& c = Make3D(9);
        ASSERT_EQ(EngineInitShaderSupport(&context), 0u);
        EXPECT_EQ(EngineInit(&context), 4u);
        // Compared before Release, which logs deletes of its own.
        EXPECT_EQ(EngDoubles().log, k.log);
        // The register defaults are loaded after the programs are made, so a failure leaves
        // register 642 at 0 instead of the 0x40000000 of a successful initialisation.
        EXPECT_EQ(c.Image(642), 0u); // no defaults
        // A context whose initialisation stopped half way must still be releasable, since its
        // shader support exists.
        Release(c);
    }
}

TEST_F(EngineInitTest, DriverVertexConstants) {
    // The fields hold just the components that vary with chip type, context kind, application and
    // patch bits; the fixed components are written out in the expected array below.
    struct Case {
        const char* name;
        uint32_t chipType, kind, app, patch2L, patch2H;
        float v3w, v4x, v4z, v6[4], v7x, v7w;
    };
    // Vector 6 for a context kind other than 8. The third component is 2^24 - 1, the largest value
    // of a 24-bit integer, which a float still holds exactly.
    const float normal6[4] = {256.0f, 1.0f / 256.0f, 16777215.0f, 1.0f};
    const float w1 = 1.0f + 1.0f / 65536.0f;
    // A changed constant often needs several conditions at once. Application 355 gets 0.49999 with
    // 0x100 in 2H but 0.499 with 0x80. Bit 31 of 2L turns 130944 into 1/255 for kind 8 and does
    // nothing for kind 4. The depth unit bits give 3/64 on chip type 1, 1/64 on 8 and 9, and 0 on
    // 10.
    const Case cases[] = {
        {"default", 9, 4, 0, 0, 0, 130944.0f, 0.03125f, 0.499f, {}, w1, 0.0002f},
        {"depth unit, chip 1", 1, 4, 0, 0x2000, 0, 130944.0f, 0.046875f, 0.499f, {}, w1, 0.0002f},
        {"depth unit, chip 9", 9, 4, 0, 0x2000, 0, 130944.0f, 0.015625f, 0.499f, {}, w1, 0.0002f},
        {"depth unit, chip 8 by 0x4000000", 8, 4, 0, 0x4000000, 0, 130944.0f, 0.015625f, 0.499f, {}, w1, 0.0002f},
        {"depth unit, other chip", 10, 4, 0, 0x2000, 0, 130944.0f, 0.0f, 0.499f, {}, w1, 0.0002f},
        {"depth unit, application 28", 11, 4, 28, 0x2000, 0, 130944.0f, 0.046875f, 0.499f, {}, w1, 0.0002f},
        {"w scale", 9, 4, 0, 0x10000, 0, 130944.0f, 0.03125f, 0.499f, {}, 0.9984314f, 0.0002f},
        {"w scale, application 257", 9, 4, 257, 0x10000, 0x80, 130944.0f, 0.03125f, 0.499f, {}, 1e-36f, 0.0002f},
        {"w scale, application 258 without 2H", 9, 4, 258, 0, 0x100, 130944.0f, 0.03125f, 0.499f, {}, w1, 0.0002f},
        {"application 355", 9, 4, 355, 0, 0x100, 130944.0f, 0.03125f, 0.49999f, {}, w1, 0.0002f},
        {"application 355 without 2H", 9, 4, 355, 0, 0x80, 130944.0f, 0.03125f, 0.499f, {}, w1, 0.0002f},
        {"2H bit 4", 9, 4, 0, 0, 0x10, 130944.0f, 0.03125f, 0.499f, {}, w1, 10.0f},
        {"2H bit 4, profile, application 138", 9, 4, 138, 0, 0x90, 10.0f, 0.03125f, 0.499f, {}, w1, 10.0f},
        {"shared", 9, 8, 0, 0, 0, 130944.0f, 0.03125f, 0.499f, {225.0f, 1.0f / 225.0f, 10.0f, 0.0f}, w1, 0.0002f},
        {"shared, 2L bit 31",
         9,
         8,
         0,
         0x80000000,
         0,
         1.0f / 255.0f,
         0.03125f,
         0.499f,
         {225.0f, 1.0f / 225.0f, 10.0f, 0.0f},
         w1,
         0.0002f},
        {"device, 2L bit 31", 9, 4, 0, 0x80000000, 0, 130944.0f, 0.03125f, 0.499f, {}, w1, 0.0002f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        context.Kind = k.kind;
        context.ApplicationId = k.app;
        context.GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        context.GamePatch[GAME_PATCH_2_HIGH] = k.patch2H;
        EngineContext3D& c = Make3D(k.chipType);
        // Called directly on a fresh context: the constants need neither shader support nor
        // EngineInit to have run.
        SetDriverVertexConstants(&context, c.get());
        // A reference to the whole array keeps both dimensions in the type, so a change to the
        // field's shape fails to compile here.
        const float(&v)[CONTEXT3D_DRIVER_VS_CONSTANTS][4] = c->driverVsConstants;
        // The empty braces in the table do not mean that zeros are expected: for kind 4 the case's
        // v6 is ignored and normal6 is used.
        const float* v6 = k.kind == 8 ? k.v6 : normal6;
        const float expected[8][4] = {
            {0, 0, 0, 1.0f},
            {0, 0, 0, 0.0f},
            {0.0f, 0.5f, 1.0f, -1.0f},
            {32767.0f, 1.0f, 0, k.v3w},
            {k.v4x, 0.0f, k.v4z, -127.0f},
            {0, 0, 0, 0},
            {v6[0], v6[1], v6[2], v6[3]},
            {k.v7x, 0, 0, k.v7w},
        };
        for (uint32_t i = 0; i < 8; ++i) {
            // The floats are compared exactly, with no tolerance, so a constant that is off by one
            // bit fails.
            for (uint32_t j = 0; j < 4; ++j)
                EXPECT_EQ(v[i][j], expected[i][j]) << "vector " << i << " component " << j;
        }
    }
    // Ties w1 to its bits: 2^-16 is 128 steps of 2^-23, the spacing of floats just above 1.0, so
    // 0x80 is added to 0x3F800000.
    EXPECT_EQ(std::bit_cast<uint32_t>(1.0f + 1.0f / 65536.0f), 0x3F800080u);
}

TEST_F(EngineInitTest, ReleaseDeletesEveryHandleAndFreesEverything) {
    // Taken before the context exists, so the blocks of shader support and of EngineInit must both
    // be gone at the end.
    const size_t before = plat::win32::HeapLiveBlocks();
    context.EngineLimits[HW_LIMIT_CAPS] |= ENGINE_CAPS_HW_CONTEXT_SLOTS;
    EngineContext3D& c = Initialised(9);
    // Two slots name the same context to show that the release stops at the first match: slot 3 is
    // cleared and slot 5 keeps its pointer.
    Gpu().Engine3D.Slots[3].Context = c.get();
    Gpu().Engine3D.Slots[5].Context = c.get();
    // The address is not that of a surface, so the release may clear this pointer but must not use
    // what it points to.
    c->companionSurface = reinterpret_cast<HAL_SURFACE*>(&c);
    // Declarations nothing deleted before the release (the blit's context keeps its own): the records and
    // their constant arrays go with the context.
    for (uint32_t handle : {1u, 5u}) {
        void* record = nullptr;
        void* values = nullptr;
        ASSERT_EQ(AllocTagged(sizeof(VS_DECL_RECORD), TAG_ENGINE_3D, &record), 0u);
        ASSERT_EQ(AllocTagged(16, TAG_ENGINE_3D, &values), 0u);
        // The record has to be cleared before its constant pointer is stored, or the pointer would
        // be wiped and the array lost to the release.
        std::memset(record, 0, sizeof(VS_DECL_RECORD));
        static_cast<VS_DECL_RECORD*>(record)->Decl.ConstantValues = static_cast<float*>(values);
        c->declTable[handle] = static_cast<VS_DECL_RECORD*>(record);
    }
    // A second pointer to the record of handle 5. The release must set it to null, but free the
    // record once, through the table.
    c->currentDecl = c->declTable[5];
    // Drops the calls logged during initialisation, so that the log compared below holds the
    // release alone.
    orx_test::ResetEngineDoubles();
    Release(c);
    // The fixed-function programs, both at handle 0, go first. Then come the declarations at the
    // odd handles 1, 3 up to 31, and last the pixel handles 1 to 15 and -1 to -15. The delete
    // calls do not depend on an entry being filled: just declarations 1 and 5 have records here,
    // yet all 16 odd handles are logged.
    std::vector<std::string> expected = {"DeletePixelShader 0", "DeleteVertexShader 0"};
    for (int h = 1; h < 32; h += 2)
        expected.push_back("DeleteVertexDecl " + std::to_string(h));
    for (int h = 1; h < 16; ++h)
        expected.push_back("DeletePixelShader " + std::to_string(h));
    for (int h = 1; h < 16; ++h)
        expected.push_back("DeletePixelShader " + std::to_string(-h));
    EXPECT_EQ(EngDoubles().log, expected);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    EXPECT_EQ(c->companionSurface, nullptr);
    EXPECT_EQ(c->currentDecl, nullptr);
    EXPECT_EQ(c->shaderSupport, nullptr);
    EXPECT_EQ(c->state.regDirtyList, nullptr);
    EXPECT_EQ(Gpu().Engine3D.Slots[3].Context, nullptr); // the first slot that names it
    EXPECT_EQ(Gpu().Engine3D.Slots[5].Context, c.get());
}

TEST_F(EngineInitTest, DrawRegistersNeedTheHardwareSlotsCapability) {
    // The adapter's own capability word lacks the bit, as it does on every chip (0x56F, 0x4056F, and 0x80 for
    // one subsystem vendor).
    Make3D(Gpu().Head.ChipType);
    EXPECT_EQ(context.EngineLimits[HW_LIMIT_CAPS] & ENGINE_CAPS_HW_CONTEXT_SLOTS, 0u);
    // The last value has every bit set except 0x200, so no other capability bit can stand in for
    // the missing one. The first value is read before the loop starts to overwrite the word.
    for (uint32_t caps : {context.EngineLimits[HW_LIMIT_CAPS], 0x56Fu, 0x4056Fu, 0x5EFu, 0xFFFFFDFFu}) {
        context.EngineLimits[HW_LIMIT_CAPS] = caps;
        EXPECT_EQ(EngineEmitDrawRegisters(&context), 2u) << std::hex << caps;
    }
    // A refusal must leave no trace: nothing is committed to the command buffer, and no slot is
    // taken.
    EXPECT_EQ(State().Position, 0u);
    for (const HW_3D_CONTEXT_SLOT& slot : Gpu().Engine3D.Slots)
        EXPECT_EQ(slot.Context, nullptr);
}

TEST_F(EngineInitTest, HardwareSlotsAreReusedAndTheSeventeenthContextTakesTheOldest) {
    context.EngineLimits[HW_LIMIT_CAPS] |= ENGINE_CAPS_HW_CONTEXT_SLOTS;
    // Each save area is just long enough for the mark to be its last dword.
    std::vector<std::vector<uint32_t>> saveAreas(16, std::vector<uint32_t>(ENGINE_SLOT_SAVE_MARK_BYTE / 4 + 1));
    for (uint32_t i = 0; i < 16; ++i) {
        // Every slot gets its own address, from 0x100000 for slot 0 to 0x1000000 for slot 15, so
        // the committed dwords show which slot was used.
        Gpu().Engine3D.Slots[i].SaveGpuAddress = 0x100000 * (i + 1);
        Gpu().Engine3D.Slots[i].SaveArea = saveAreas[i].data();
    }
    context.Current3D = nullptr;
    // Without a current 3D context the result is 6, the same as for a newly taken slot, but
    // nothing is committed: the full comparison below has room for the 16 takings alone.
    EXPECT_EQ(EngineEmitDrawRegisters(&context), 6u);

    std::vector<EngineContext3D*> contexts;
    for (uint32_t i = 0; i < 16; ++i) {
        contexts.push_back(&Make3D(9));
        // Make3D has just made this context current, so each pass brings a context without a slot,
        // which takes the next free one.
        EXPECT_EQ(EngineEmitDrawRegisters(&context), 6u) << i;
        EXPECT_EQ(Gpu().Engine3D.Slots[i].Context, contexts.back()->get());
        EXPECT_EQ(saveAreas[i][ENGINE_SLOT_SAVE_MARK_BYTE / 4], ENGINE_SLOT_SAVE_MARK);
    }
    // Slot i was taken by context i, so its age is 16 - i.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Gpu().Engine3D.Slots[i].Age, 16 - i) << i;
    std::vector<uint32_t> taking;
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t save = 0x100000 * (i + 1);
        // Taking a slot commits two dwords, a header and the slot's save address with bit 0 set,
        // which is 0x100001 for slot 0.
        taking.insert(taking.end(), {0x90001C9C, save | 1});
    }
    EXPECT_EQ(Committed(), taking);

    // Context 2 again: its slot is restored, nothing else is taken.
    orx_test::ResetEngineDoubles();
    // The length so far marks where the restore begins. Committed also gathers the submitted
    // buffers, so the split holds even if a buffer is submitted in between.
    const size_t before = Committed().size();
    context.Current3D = contexts[2]->get();
    // The result is 0 because the context still owns a slot, as opposed to 6 for a slot newly
    // taken.
    EXPECT_EQ(EngineEmitDrawRegisters(&context), 0u);
    std::vector<uint32_t> all = Committed();
    // Slot 2 has the save address 0x100000 * 3. The restore uses it three times: with bit 0 set,
    // plain, and with 13116 added, which gives 0x30333C.
    const uint32_t save = 0x300000;
    std::vector<uint32_t> restore = {0xA0000003, 0x90001C9C, save | 1, 0xA0000004, save, 0x80300051, save + 13116};
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + static_cast<ptrdiff_t>(before), all.end()), restore);
    EXPECT_EQ(EngDoubles().log, (std::vector<std::string>{"EmitSync 2", "EmitSync 2"}));
    // The slot in use goes back to age 1 while the others grow by one: slot 2 drops from 14 to 1,
    // and slot 0 rises from 16 to 17.
    EXPECT_EQ(Gpu().Engine3D.Slots[2].Age, 1u);
    EXPECT_EQ(Gpu().Engine3D.Slots[0].Age, 17u);

    // A seventeenth context takes the oldest slot, slot 0 (ages 17, 16 ... then 1 for slot 2).
    EngineContext3D& seventeenth = Make3D(9);
    EXPECT_EQ(EngineEmitDrawRegisters(&context), 6u);
    EXPECT_EQ(Gpu().Engine3D.Slots[0].Context, seventeenth.get());
    EXPECT_EQ(Gpu().Engine3D.Slots[0].Age, 1u);
    // Among equal ages the lowest index: age slots 4 and 6 alike and above the rest.
    Gpu().Engine3D.Slots[4].Age = 100;
    // Without the two forced ages slot 1 would be the next to go: it had age 15 after the first 16
    // contexts and has grown by one in each of the two calls since.
    Gpu().Engine3D.Slots[6].Age = 100;
    Make3D(9);
    EXPECT_EQ(EngineEmitDrawRegisters(&context), 6u);
    EXPECT_EQ(Gpu().Engine3D.Slots[4].Context, context.Current3D);
}

// The hook is a plain function pointer that cannot carry test state, so the hook records its calls
// in these globals. The test resets the counter before it starts.
HAL_CONTEXT* g_hookedContext = nullptr;
uint32_t g_hookCalls = 0;
void CountingHook(HAL_CONTEXT* hal, void*) {
    g_hookedContext = hal;
    ++g_hookCalls;
}

TEST_F(EngineInitTest, FamilyHookFenceMarkerAndInformationQuery) {
    // The hook runs only when the hardware context has one.
    g_hookCalls = 0;
    // Having no hook is not an error: the result is 0 with or without one.
    EXPECT_EQ(EngineFamilyHook(&context), 0u);
    EXPECT_EQ(g_hookCalls, 0u);
    context.DrawHook = CountingHook;
    EXPECT_EQ(EngineFamilyHook(&context), 0u);
    EXPECT_EQ(g_hookCalls, 1u);
    EXPECT_EQ(g_hookedContext, &context);

    uint32_t out[4] = {7, 7, 7, 7};
    context.Current3D = nullptr;
    // The result matches the number of dwords written: 0 without a current 3D context, which
    // leaves the output alone, and 2 with one.
    EXPECT_EQ(EngineEmitFenceMarker(&context, out), 0u);
    EXPECT_EQ(out[0], 7u);
    EngineContext3D& c = Make3D(9, 1);
    c.Image(752) = 0x1234ABCD;
    EXPECT_EQ(EngineEmitFenceMarker(&context, out), 2u);
    EXPECT_EQ(out[0], 0x9EE02069u);
    // The second dword is the current value of register image 752, which the test set above.
    EXPECT_EQ(out[1], 0x1234ABCDu);

    // Views the constant block as vectors of four dwords, so that an index here is a vector
    // number. The fill value v * 16 + j differs for every dword: vector 306 holds 4896 to 4899, so
    // a wrong vector or component is caught.
    auto* vectors = reinterpret_cast<uint32_t(*)[4]>(c.constBlock.get());
    for (uint32_t v : {306u, 307u, 190u})
        for (uint32_t j = 0; j < 4; ++j)
            vectors[v][j] = v * 16 + j;
    struct Case {
        uint32_t type, vector;
    };
    // The query types do not map to a regular range: 1 and 2 read the neighbouring vectors 306 and
    // 307, but 3 reads vector 190.
    for (const Case& k : {Case{1, 306}, Case{2, 307}, Case{3, 190}}) {
        uint32_t words[4] = {};
        EXPECT_EQ(EngineQueryInfo(&context, words, k.type), 0u);
        for (uint32_t j = 0; j < 4; ++j)
            EXPECT_EQ(words[j], k.vector * 16 + j) << k.type;
    }
    uint32_t untouched[4] = {9, 9, 9, 9};
    // An unknown type returns 1 and must leave the caller's buffer as it was.
    EXPECT_EQ(EngineQueryInfo(&context, untouched, 4), 1u);
    EXPECT_EQ(untouched[0], 9u);
}

} // namespace
