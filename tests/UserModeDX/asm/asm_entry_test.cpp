// The entry points with recording doubles: handle tables, token copies, the create slots, what is copied back,
// and that every exit leaves no program behind.
#include <string>
#include <vector>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using asm_doubles::Doubles;
using AsmEntryTest = AsmTest;

// The register assignment double adds two bindings and declaration words for attributes 0 and 3.
void AddBindingsAndDeclarations(ASM_PROGRAM* program) {
    // Only the first binding gets a code and only the second an item word, so a test can tell the
    // two apart after the copy. The regIndex values come from AsmNewBinding; the vertex test
    // expects 0 and 1.
    ASM_PARAM_BINDING* b = AsmNewBinding(program);
    b->code = 0x1234;
    AsmNewBinding(program)->item[0] = 0x0302;
    // The second argument is an attribute number, not the finished word: the vertex test reads
    // back 0 for attribute 0 and 0xA for attribute 3.
    AsmNewDeclWord(program, 0);
    AsmNewDeclWord(program, 3);
}

// A handle fits its side when its magnitude is below that side's count, so 3 fits four positive
// entries but -4 does not fit four negative ones. In these rows a side that is too small ends at
// the smallest power of two above the magnitude: 0 gives 1, -1 gives 2, -4 and 5 give 8. The other
// side keeps its count.
TEST_F(AsmEntryTest, HandlesGrowTheTableAsTheSidesNeed) {
    struct Row {
        const char* name;
        int32_t positive;
        int32_t negative;
        int32_t handle;
        int32_t positiveAfter;
        int32_t negativeAfter;
    };
    const Row rows[] = {
        {"-1 on an empty negative side", 0, 0, -1, 0, 2},
        {"5 on four positive entries", 4, 0, 5, 8, 0},
        {"covered", 4, 4, 3, 4, 4},
        {"-4 on four negative entries", 4, 4, -4, 4, 8},
        {"0 on an empty table", 0, 0, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replacing the table frees the previous row's table and token copies, so no row starts
        // with entries left by another.
        MakeShaderTable(row.positive, row.negative);
        ASM_PROGRAM_REQUEST r = Request("[[x]]", row.handle);
        EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK);
        EXPECT_EQ(context_->vsPositiveCount, row.positiveAfter);
        EXPECT_EQ(context_->vsNegativeCount, row.negativeAfter);
        // Looked up after the call, because growth can replace the table and an earlier entry
        // pointer would then be stale.
        VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context_.get(), row.handle);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->TokenCopy, nullptr);
        // Two 32-bit tokens make 8 bytes; the size is in bytes, not tokens.
        EXPECT_EQ(entry->TokenCopySize, 8u);
        EXPECT_EQ(entry->TokenCopy[0], 0xFFFE0200u);
        EXPECT_EQ(Doubles().createdHandle, row.handle);
    }
}

// A handle whose table size cannot be represented: 3, nothing allocated, the old table intact.
TEST_F(AsmEntryTest, UnrepresentableHandlesGiveOutOfMemory) {
    // INT32_MAX would need a side of 2147483648 entries, one more than an int32_t count can hold.
    // INT32_MIN has no positive counterpart in 32 bits, so even its magnitude cannot be formed by
    // plain negation.
    for (int32_t handle : {INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(handle);
        MakeShaderTable(4, 4);
        VS_OBJECT_ENTRY* table = context_->vsTable;
        // A marker in the old table: together with the pointer check it shows that the failed
        // growth neither moved nor rewrote the entries.
        table[1].InUse = 7;
        asm_doubles::Reset();
        Doubles().resolve = AddBindingsAndDeclarations;
        ASM_PROGRAM_REQUEST r = Request("x", handle);
        // Taken after the request is built, so the difference covers the assembling call and not
        // the test's own preparation.
        const size_t before = plat::win32::HeapAllocationCount();
        EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_NO_MEMORY);
        EXPECT_EQ(context_->vsTable, table);
        EXPECT_EQ(context_->vsPositiveCount, 4);
        EXPECT_EQ(context_->vsNegativeCount, 4);
        EXPECT_EQ(table[1].InUse, 7u);
        EXPECT_EQ(Doubles().vertexCreates, 0u);
        // The table is grown before any token is emitted, so this failure also leaves the emitter
        // uncalled. A failing token copy comes later, after one emit call.
        EXPECT_EQ(Doubles().emitCalls, 0u);
        // Request sets errorCode to 77, so -1 shows that the call wrote the field. Running out of
        // memory is reported by the result alone.
        EXPECT_EQ(r.errorCode, -1);
        EXPECT_EQ(r.bindingCount, 0u) << "nothing copied";
        EXPECT_EQ(context_->asmProgram, nullptr);
        EXPECT_EQ(LiveBlocks(), 1u) << "only the table";
        // Every allocation of the call was the program's own, none of a wrapped table size.
        EXPECT_LT(plat::win32::HeapAllocationCount() - before, 200u);
    }
}

TEST_F(AsmEntryTest, VertexTokensReachTheEntryAndSlot12) {
    MakeShaderTable(2, 2);
    Doubles().resolve = AddBindingsAndDeclarations;
    // Four tokens of 4 bytes, hence the 16 bytes expected both in the create call and in the
    // entry's copy.
    Doubles().emitTokens = {0xFFFE0200u, 0x02000001u, 0x800F0000u, 0x0000FFFFu};
    ASM_PROGRAM_REQUEST r = Request("[x]", 1);
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK);
    EXPECT_EQ(Doubles().vertexCreates, 1u);
    EXPECT_EQ(Doubles().createdTokens, Doubles().emitTokens);
    EXPECT_EQ(Doubles().createdBytes, 16u);
    EXPECT_NE(Doubles().asmProgramAtCreate, nullptr) << "the current assembler program during the create";
    // The context points at the program only while the call runs. A pointer left here would refer
    // to a program that has already been destroyed.
    EXPECT_EQ(context_->asmProgram, nullptr);
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context_.get(), 1);
    ASSERT_EQ(entry->TokenCopySize, 16u);
    EXPECT_EQ(std::vector<uint32_t>(entry->TokenCopy, entry->TokenCopy + 4), Doubles().emitTokens);
    // The entry owns a separate allocation, so its tokens outlive the assembler's buffer, which
    // goes away with the program.
    EXPECT_NE(Doubles().createdTokenPointer, entry->TokenCopy) << "the create reads the assembler's own buffer";
    EXPECT_EQ(r.bindingCount, 2u);
    EXPECT_EQ(bindings_[0].code, 0x1234u);
    EXPECT_EQ(bindings_[0].regIndex, 0u);
    EXPECT_EQ(bindings_[1].regIndex, 1u);
    EXPECT_EQ(bindings_[1].item[0], 0x0302u);
    EXPECT_EQ(r.declWordCount, 2u);
    EXPECT_EQ(declWords_[0], 0u);
    EXPECT_EQ(declWords_[1], 0xAu);
    EXPECT_EQ(declWords_[2], 0xEEEEEEEEu) << "written up to the count";
    EXPECT_EQ(r.errorCode, -1);
    // Request fills the buffer with 0x5A, so an unchanged first byte means that not even an empty
    // string was written.
    EXPECT_EQ(error_[0], 0x5A) << "no error text";

    // The handle assembled again: its entry's copy is replaced, not leaked.
    r = Request("x", 1);
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK);
    // The doubles still hold the same tokens, so the second run makes another copy. If the first
    // copy were not freed, the count would be 3.
    EXPECT_EQ(LiveBlocks(), 2u) << "the table and one token copy";
}

TEST_F(AsmEntryTest, FragmentTokensReachSlot18WithTheTextureWords) {
    // The instruction is added during register assignment, which runs before the texture pass, so
    // the pass finds it as if the parser had made it.
    Doubles().resolve = [](ASM_PROGRAM* program) {
        ASM_INSTRUCTION* in = AsmNewInstruction(program, ASM_OPCODE_TEXTURE);
        in->textureTarget = ASM_TARGET_CUBE;
        in->textureUnit = 3;
        program->info->texCoordMask = 0x5;
    };
    Doubles().emitTokens = {0xFFFF0200u, 0x0000FFFFu};
    // Handle 9 needs no table here: the fragment path passes it on to the create operation and
    // grows nothing.
    ASM_PROGRAM_REQUEST r = Request("x", 9);
    EXPECT_EQ(AssembleFragmentProgramText(hal_.get(), &r), ASM_RESULT_OK);
    EXPECT_EQ(Doubles().pixelCreates, 1u);
    EXPECT_EQ(Doubles().createdHandle, 9);
    EXPECT_EQ(Doubles().createdTokens, Doubles().emitTokens);
    EXPECT_EQ(context_->vsTable, nullptr) << "fragment programs have no vertex-shader entry";
    // The count is 16 however many units are used. Unused units get a zero word, and the used one
    // is found by its index: unit 3 with the cube target gives 4 | 3 << 8 | 3 << 16 = 0x00030304.
    EXPECT_EQ(r.textureUnitWordCount, 16u);
    for (uint32_t unit = 0; unit < 16; ++unit)
        EXPECT_EQ(unitWords_[unit], unit == 3 ? 0x00030304u : 0u) << unit;
    // Still the fill pattern from Request, so the copy stopped after word 15.
    EXPECT_EQ(unitWords_[16], 0xEEEEEEEEu);
    EXPECT_EQ(r.texCoordMask, 0x5u);
    EXPECT_EQ(r.bindingCount, 0u);
}

TEST_F(AsmEntryTest, ArraysAreCopiedAlsoWhenTheCreateFails) {
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        asm_doubles::Reset();
        Doubles().resolve = AddBindingsAndDeclarations;
        Doubles().createResult = 5;
        // Request refills the output arrays with 0xEE, so the fragment round cannot pass on values
        // that the vertex round left behind.
        ASM_PROGRAM_REQUEST r = Request("x", 2);
        const uint32_t result = type == ASM_PROGRAM_VERTEX ? AssembleVertexProgramText(hal_.get(), &r)
                                                           : AssembleFragmentProgramText(hal_.get(), &r);
        EXPECT_EQ(result, 5u) << "the create operation's result";
        EXPECT_EQ(r.bindingCount, 2u);
        EXPECT_EQ(r.declWordCount, 2u);
        EXPECT_EQ(bindings_[1].item[0], 0x0302u);
        EXPECT_EQ(context_->asmProgram, nullptr);
    }
    // The vertex round grew a table for handle 2. Freeing it, along with any token copy in its
    // entries, must bring the heap to zero; a block still alive would belong to one of the two
    // failed programs.
    FreeShaderTable();
    EXPECT_EQ(LiveBlocks(), 0u);
}

// Each output array is optional on its own, but the counts are still written, so a caller can
// learn the sizes without supplying the arrays.
TEST_F(AsmEntryTest, NullArraysAreSkipped) {
    Doubles().resolve = AddBindingsAndDeclarations;
    ASM_PROGRAM_REQUEST r = Request("x", 2);
    r.bindings = nullptr;
    r.declWords = nullptr;
    r.textureUnitWords = nullptr;
    EXPECT_EQ(AssembleFragmentProgramText(hal_.get(), &r), ASM_RESULT_OK);
    EXPECT_EQ(r.bindingCount, 2u);
    EXPECT_EQ(r.declWordCount, 2u);
    EXPECT_EQ(r.textureUnitWordCount, 16u);
}

// Step 5 (the table) and step 6 (the token copy) out of memory: 3, nothing copied, nothing left.
TEST_F(AsmEntryTest, OutOfMemoryInTheTableOrTheTokenCopy) {
    // The table: the first heap allocation after the register assignment.
    Doubles().resolve = [](ASM_PROGRAM* program) {
        // The bindings and words are added before the failure is armed; in the other order one of
        // their own allocations could take it instead of the table.
        AddBindingsAndDeclarations(program);
        plat::win32::HeapFailNth(1);
    };
    // No table exists yet, so handle 3 forces the growth whose allocation is set to fail.
    ASM_PROGRAM_REQUEST r = Request("x", 3);
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_NO_MEMORY);
    EXPECT_EQ(context_->vsTable, nullptr);
    EXPECT_EQ(Doubles().vertexCreates, 0u);
    // Two bindings existed in the program by then, so zero means that the copy step was never
    // reached.
    EXPECT_EQ(r.bindingCount, 0u);
    EXPECT_EQ(r.errorCode, -1);
    EXPECT_EQ(context_->asmProgram, nullptr);
    EXPECT_EQ(LiveBlocks(), 0u);

    // The token copy: the table covers the handle and one token fits the token pool's first block.
    MakeShaderTable(4, 0);
    Doubles().emitTokens = {0x0000FFFFu};
    // The doubles are not reset, so the same resolve hook runs again and arms a second failure.
    // With the table already large enough, the next heap allocation is the entry's copy.
    r = Request("x", 3);
    EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_NO_MEMORY);
    // This one call belongs to the second run, since the first ended at the table before emitting.
    EXPECT_EQ(Doubles().emitCalls, 1u);
    EXPECT_EQ(Doubles().vertexCreates, 0u);
    // The entry must not keep a pointer to a copy that was never made, because FreeShaderTable
    // passes each TokenCopy to FreeTagged.
    EXPECT_EQ(FindVertexShaderEntry(context_.get(), 3)->TokenCopy, nullptr);
    EXPECT_EQ(r.bindingCount, 0u);
    EXPECT_EQ(context_->asmProgram, nullptr);
    EXPECT_EQ(LiveBlocks(), 1u);
}

TEST_F(AsmEntryTest, FailuresBeforeTheCreateCallNothingAndCopyNothing) {
    struct Row {
        const char* name;
        const char* text;
        uint32_t resolveResult;
        uint32_t constants;
        uint32_t expected;
        int32_t code;
    };
    // The first text has one closing bracket too many. The second row fails without an error code,
    // so only the result tells the caller. The third is one above the limit of 320 constants.
    const Row rows[] = {
        {"syntax error", "[x]]", 1, 0, ASM_RESULT_FAILED, ASM_ERROR_SYNTAX},
        {"register assignment fails", "x", 0, 0, ASM_RESULT_FAILED, ASM_ERROR_NONE},
        {"too many constants", "x", 1, 321, ASM_RESULT_FAILED, ASM_ERROR_TOO_MANY_CONSTANTS},
    };
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            asm_doubles::Reset();
            Doubles().resolveResult = row.resolveResult;
            const uint32_t constants = row.constants;
            // The hook adds bindings and declaration words before the limits are checked, so in
            // the constants row the zero counts below show that the outputs are withheld, not that
            // there were none.
            Doubles().resolve = [constants](ASM_PROGRAM* program) {
                AddBindingsAndDeclarations(program);
                program->info->constantCounter = constants;
            };
            ASM_PROGRAM_REQUEST r = Request(row.text, 1);
            const uint32_t result = type == ASM_PROGRAM_VERTEX ? AssembleVertexProgramText(hal_.get(), &r)
                                                               : AssembleFragmentProgramText(hal_.get(), &r);
            EXPECT_EQ(result, row.expected);
            EXPECT_EQ(r.errorCode, row.code);
            EXPECT_EQ(Doubles().vertexCreates + Doubles().pixelCreates, 0u);
            EXPECT_EQ(Doubles().emitCalls, 0u);
            EXPECT_EQ(r.bindingCount, 0u);
            EXPECT_EQ(r.declWordCount, 0u);
            EXPECT_EQ(declWords_[0], 0xEEEEEEEEu);
            EXPECT_EQ(context_->vsTable, nullptr) << "no table growth before the program is accepted";
            EXPECT_EQ(context_->asmProgram, nullptr);
            EXPECT_EQ(LiveBlocks(), 0u);
        }
    }
    // The syntax error's text: code 0 with the token.
    asm_doubles::Reset();
    ASM_PROGRAM_REQUEST r = Request("[x]]", 1);
    AssembleVertexProgramText(hal_.get(), &r);
    // The buffer was filled with 0x5A, so an exact match also shows that the text was terminated.
    EXPECT_STREQ(error_, "\nProgram syntax error,unrecognized identifier:  ']'");
}

TEST_F(AsmEntryTest, ReleaseOperations) {
    MakeShaderTable(4, 4);
    ASM_PROGRAM_REQUEST r = Request("x", -2);
    ASSERT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_OK);
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context_.get(), -2);
    ASSERT_NE(entry->TokenCopy, nullptr);
    // The first element is the handle that the release operations read, as the later changes to
    // record[0] show.
    int32_t record[2] = {-2, 0};
    // No shader in the entry yet (the create double made none): 1.
    EXPECT_EQ(ReleaseAsmVertexProgram(hal_.get(), record), 1u);
    // Set by hand in place of a real create, so that the release goes on to the operation slot
    // instead of returning 1.
    entry->InUse = 1;
    EXPECT_EQ(ReleaseAsmVertexProgram(hal_.get(), record), 0u);
    EXPECT_EQ(Doubles().vertexReleases, 1u);
    EXPECT_EQ(Doubles().releasedHandle, -2);
    // The copy is freed and the pointer cleared as well; otherwise FreeShaderTable would free the
    // same block again at the end of the test.
    EXPECT_EQ(entry->TokenCopy, nullptr);
    EXPECT_EQ(entry->TokenCopySize, 0u);
    EXPECT_EQ(LiveBlocks(), 1u);
    // Handles outside the table on either side.
    for (int32_t handle : {4, -4, INT32_MAX, INT32_MIN}) {
        // With four entries a side, 4 and -4 are the first magnitudes refused, the same bound that
        // makes the table grow for -4. The two extremes check that the range test itself does not
        // overflow.
        record[0] = handle;
        EXPECT_EQ(ReleaseAsmVertexProgram(hal_.get(), record), 1u) << handle;
    }
    EXPECT_EQ(ReleaseAsmVertexProgram(hal_.get(), nullptr), 1u);
    // Still the one release from above: neither the refused handles nor the null record reached
    // the slot.
    EXPECT_EQ(Doubles().vertexReleases, 1u);

    record[0] = 6;
    // An arbitrary result that must come back unchanged. Handle 6 lies outside the vertex table,
    // which the fragment release does not consult.
    Doubles().pixelReleaseResult = 4;
    EXPECT_EQ(ReleaseAsmFragmentProgram(hal_.get(), record), 4u);
    EXPECT_EQ(Doubles().releasedHandle, 6);
    ops_->pfnReleasePixelShaderFromAsm = nullptr;
    EXPECT_EQ(ReleaseAsmFragmentProgram(hal_.get(), record), 1u) << "no release operation";
}

} // namespace
} // namespace orx_test
