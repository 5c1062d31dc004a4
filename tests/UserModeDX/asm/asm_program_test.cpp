// The program object: its pools, creation under every allocation failure, the text copy and its reading.
#include <cstring>
#include <string>

#include "tests/UserModeDX/asm/asm_fixture.h"

namespace orx_test {
namespace {

using AsmProgramTest = AsmTest;

uint32_t Exponent(ASM_PROGRAM* program, uint32_t pool) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(AsmPoolBlockField(program, 4, pool)));
}

uint8_t* Field(ASM_PROGRAM* program, uint32_t selector, uint32_t pool) {
    return static_cast<uint8_t*>(AsmPoolBlockField(program, selector, pool));
}

// Growable pools of single records: each new block's exponent is one more than the last, so the
// capacities double; every element is zero when handed out and distinct from the others.
TEST_F(AsmProgramTest, GrowablePoolsDouble) {
    struct Row {
        uint32_t pool;
        uint32_t initial;
    };
    for (const Row row : {Row{ASM_POOL_STATE_ITEM, 0}, Row{ASM_POOL_DST_OPERAND, 7}, Row{ASM_POOL_STATE_TOKEN, 10}}) {
        SCOPED_TRACE(row.pool);
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(Exponent(program, row.pool), row.initial);
        const uint32_t unit = kAsmPoolKinds[row.pool].unitSize;
        uint8_t* previous = nullptr;
        const uint32_t total = (1u << row.initial) * 7; // through the blocks of exponent e, e + 1 and e + 2
        for (uint32_t k = 1; k <= total; ++k) {
            auto* element = static_cast<uint8_t*>(AsmPoolAlloc(program, AsmPoolRequest(row.pool)));
            ASSERT_NE(element, nullptr);
            for (uint32_t b = 0; b < unit; ++b)
                ASSERT_EQ(element[b], 0);
            std::memset(element, 0xA5, unit);
            EXPECT_NE(element, previous);
            previous = element;
            // Blocks of 2^e, 2^(e+1), 2^(e+2) units: the k-th element lies in the block that covers k.
            uint32_t expected = row.initial;
            for (uint32_t covered = 1u << row.initial; k > covered; covered += 1u << expected)
                ++expected;
            ASSERT_EQ(Exponent(program, row.pool), expected) << "element " << k;
            ASSERT_EQ(Field(program, 2, row.pool), element) << "the cursor is the element handed out last";
        }
        EXPECT_EQ(Exponent(program, row.pool), row.initial + 2);
    }
}

TEST_F(AsmProgramTest, RunsTakeWholeSpansAndOpenEmptyBlocks) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    ASSERT_NE(program, nullptr);
    // The string pool holds the token text buffer (257 + 1 bytes) and the text copy (3 + 1): 262 of 512.
    EXPECT_EQ(Exponent(program, ASM_POOL_STRING), 9u);
    uint8_t* base = Field(program, 1, ASM_POOL_STRING);
    EXPECT_EQ(Field(program, 3, ASM_POOL_STRING), base + 512);
    auto* run = static_cast<uint8_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_STRING, 10)));
    EXPECT_EQ(run, base + 262);
    // Pool 0 takes n + 1: the next run starts 11 bytes further.
    auto* next = static_cast<uint8_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_STRING, 1)));
    EXPECT_EQ(next, base + 273);
    // 275 + 238 passes the end: a new, empty block of twice the size.
    auto* opened = static_cast<uint8_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_STRING, 237)));
    EXPECT_EQ(Exponent(program, ASM_POOL_STRING), 10u);
    EXPECT_EQ(opened, Field(program, 1, ASM_POOL_STRING));
    EXPECT_EQ(Field(program, 2, ASM_POOL_STRING), opened);
    EXPECT_EQ(Field(program, 3, ASM_POOL_STRING), opened + 1024);

    // A run of words that the first blocks cannot hold: blocks of 2 and then 4 words are added.
    auto* words = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_USE_ARRAY, 3)));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(Exponent(program, ASM_POOL_USE_ARRAY), 2u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(words), Field(program, 1, ASM_POOL_USE_ARRAY));
    EXPECT_EQ(words[0] | words[1] | words[2], 0u);

    // Register-info runs likewise.
    auto* info = static_cast<ASM_REG_INFO*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_REG_INFO, 5)));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Exponent(program, ASM_POOL_REG_INFO), 3u);
}

TEST_F(AsmProgramTest, ContiguousPoolsKeepTheWholeSequenceAtTheNewestBase) {
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    ASM_PROGRAM* program = holder.program;
    ASSERT_NE(program, nullptr);
    for (uint32_t k = 1; k <= 40; ++k) {
        auto* word = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TOKEN)));
        ASSERT_NE(word, nullptr);
        *word = k * 11;
        const auto* base = reinterpret_cast<const uint32_t*>(Field(program, 1, ASM_POOL_TOKEN));
        ASSERT_EQ(word, base + (k - 1)) << "the new word follows the copied sequence";
        for (uint32_t j = 1; j <= k; ++j)
            ASSERT_EQ(base[j - 1], j * 11) << k;
    }
    EXPECT_EQ(Exponent(program, ASM_POOL_TOKEN), 6u);
}

TEST_F(AsmProgramTest, FixedPoolsRefuseWithError16) {
    {
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        for (uint32_t k = 0; k < ASM_MAX_BINDINGS; ++k)
            ASSERT_NE(AsmNewBinding(program), nullptr) << k;
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_NONE);
        EXPECT_EQ(AsmNewBinding(program), nullptr) << "the 1025th binding";
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_FIXED_POOL_FULL);
        EXPECT_EQ(program->parse->outOfMemory, 0u);
        uintptr_t count = 0;
        AsmGetProgramCount(program, 2, &count);
        EXPECT_EQ(count, ASM_MAX_BINDINGS);
        EXPECT_EQ(program->info->constantCounter, ASM_MAX_BINDINGS);
    }
    {
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        for (uint32_t k = 0; k < ASM_MAX_DECL_WORDS; ++k)
            ASSERT_NE(AsmNewDeclWord(program, k), nullptr) << k;
        EXPECT_EQ(AsmNewDeclWord(program, 0), nullptr) << "the 17th declaration word";
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_FIXED_POOL_FULL);
        uintptr_t count = 0;
        AsmGetProgramCount(program, 4, &count);
        EXPECT_EQ(count, ASM_MAX_DECL_WORDS);
    }
    {
        // Constant-list pointers and texture-unit words (all 16 taken at creation) are fixed too.
        ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TEXTURE_UNIT)), nullptr);
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_FIXED_POOL_FULL);
    }
}

TEST_F(AsmProgramTest, BlockFieldSelectors) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "")};
    ASM_PROGRAM* program = holder.program;
    ASSERT_NE(program, nullptr);
    uint8_t* base = Field(program, 1, ASM_POOL_INSTRUCTION);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Field(program, 2, ASM_POOL_INSTRUCTION), nullptr) << "nothing handed out yet";
    EXPECT_EQ(Field(program, 3, ASM_POOL_INSTRUCTION), base + 128 * sizeof(ASM_INSTRUCTION));
    EXPECT_EQ(Exponent(program, ASM_POOL_INSTRUCTION), 7u);
    for (uint32_t selector : {0u, 5u, 0xFFFFu})
        EXPECT_EQ(AsmPoolBlockField(program, selector, ASM_POOL_INSTRUCTION), nullptr) << selector;
    EXPECT_EQ(AsmPoolBlockField(program, 1, ASM_POOL_COUNT), nullptr);
    EXPECT_EQ(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_COUNT)), nullptr);
}

// Creation needs a fixed number of heap blocks; with any one of them failing creation answers null and
// leaves nothing behind.
TEST_F(AsmProgramTest, CreationFailsCleanlyAtEveryAllocation) {
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        const size_t before = plat::win32::HeapAllocationCount();
        ASM_PROGRAM* program = Create(type, "!!ARBvp1.0 END");
        ASSERT_NE(program, nullptr);
        const size_t needed = plat::win32::HeapAllocationCount() - before;
        AsmDestroyProgram(program);
        ASSERT_EQ(LiveBlocks(), 0u);
        ASSERT_GT(needed, 30u) << "the program, the pool set, two blocks per pool and the records";
        for (size_t k = 1; k <= needed; ++k) {
            plat::win32::HeapFailNth(k);
            EXPECT_EQ(Create(type, "!!ARBvp1.0 END"), nullptr) << "allocation " << k << " of " << needed;
            EXPECT_EQ(LiveBlocks(), 0u) << "allocation " << k;
        }
        plat::win32::HeapFailNth(needed + 1);
        program = Create(type, "!!ARBvp1.0 END");
        EXPECT_NE(program, nullptr);
        AsmDestroyProgram(program);
        plat::win32::HeapFailNth(0);
    }
}

TEST_F(AsmProgramTest, TextCopies) {
    struct Row {
        std::string text;
        std::string copy; // what the parser sees, the closing CR LF NUL included
    };
    const Row rows[] = {
        {"", std::string("\r\n\0", 3)},
        {"MOV", std::string("MOV\r\n\0", 6)},
        {std::string("ab\0cd", 5), std::string("ab\0\0\0\r\n\0", 8)},
        {std::string("\0xyz", 4), std::string("\0\0\0\0\r\n\0", 7)},
        {std::string("\xff\x80\x01", 3), std::string("\xff\x80\x01\r\n\0", 6)},
    };
    for (const Row& row : rows) {
        ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, row.text)};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->parse->textLength, row.text.size() + 3);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(program->parse->text), program->parse->textLength),
                  row.copy);
        // The scanners' input routine hands the copy out in pieces and then 0.
        std::string read;
        uint8_t piece[4];
        for (uint32_t n; (n = AsmReadText(program, piece, 2)) != 0;)
            read.append(reinterpret_cast<const char*>(piece), n);
        EXPECT_EQ(read, row.copy);
        EXPECT_EQ(AsmReadText(program, piece, 4), 0u);
    }
}

TEST_F(AsmProgramTest, TextIsReadOnlyUpToItsLength) {
    // Text without a terminating zero: exactly textLength bytes are copied.
    const char unterminated[4] = {'E', 'N', 'D', '!'};
    ASM_PROGRAM_REQUEST r = Request("");
    r.text = reinterpret_cast<const uint8_t*>(unterminated);
    r.textLength = 3;
    ASM_PROGRAM* program = AsmCreateProgram(ASM_PROGRAM_FRAGMENT, &r);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(program->parse->text), 6), std::string("END\r\n\0", 6));
    AsmDestroyProgram(program);
}

// A length whose copy size (length + 3, one more in the string pool, the block that holds it) cannot be
// represented makes creation fail before anything of that size is allocated.
TEST_F(AsmProgramTest, TextLengthsThatCannotBeCopiedFailCreation) {
    const char text[8] = "END";
    for (uint32_t length : {UINT32_MAX, UINT32_MAX - 2, UINT32_MAX - 3, UINT32_MAX - 15, 0x80000000u}) {
        ASM_PROGRAM_REQUEST r = Request("");
        r.text = reinterpret_cast<const uint8_t*>(text);
        r.textLength = length;
        EXPECT_EQ(AsmCreateProgram(ASM_PROGRAM_VERTEX, &r), nullptr) << length;
        EXPECT_EQ(LiveBlocks(), 0u);
        EXPECT_EQ(AssembleVertexProgramText(hal_.get(), &r), ASM_RESULT_FAILED) << length;
        EXPECT_EQ(r.errorCode, 77) << "nothing reported";
        EXPECT_EQ(asm_doubles::Doubles().parseCalls, 0u);
    }
    ASM_PROGRAM_REQUEST r = Request("");
    r.text = nullptr;
    r.textLength = 4;
    EXPECT_EQ(AsmCreateProgram(ASM_PROGRAM_VERTEX, &r), nullptr) << "no text to copy";
    EXPECT_EQ(AsmCreateProgram(ASM_PROGRAM_VERTEX, nullptr), nullptr);
    EXPECT_EQ(AsmCreateProgram(0x1234, &r), nullptr);
}

// Each record of the program freed on its own: its pointer cleared, its memory (and what hangs on it)
// returned; the program is then destroyed without touching them again.
TEST_F(AsmProgramTest, PartsAreReleasedOneAtATime) {
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        ASM_PROGRAM* program = Create(type, "END");
        ASSERT_NE(program, nullptr);
        size_t live = LiveBlocks();
        // 1: the record, 2: the record and its hash table (slots too), or the parse state and its work.
        AsmDestroyProgramInfo(program);
        EXPECT_EQ(program->info, nullptr);
        EXPECT_EQ(LiveBlocks(), live - 1);
        live = LiveBlocks();
        AsmDestroyParseState(program);
        EXPECT_EQ(program->parse, nullptr);
        EXPECT_EQ(LiveBlocks(), live - 2) << "the vertex work record goes with the parse state";
        live = LiveBlocks();
        AsmDestroyInstructionList(program);
        EXPECT_EQ(program->instructions, nullptr);
        EXPECT_EQ(LiveBlocks(), live - 1);
        live = LiveBlocks();
        AsmDestroySymbolTable(program);
        EXPECT_EQ(program->symbols, nullptr);
        EXPECT_LT(LiveBlocks(), live - 1) << "the hash table goes with the symbol table";
        // Twice is harmless.
        AsmDestroyProgramInfo(program);
        AsmDestroyParseState(program);
        AsmDestroyInstructionList(program);
        AsmDestroySymbolTable(program);
        AsmDestroyProgram(program);
        EXPECT_EQ(LiveBlocks(), 0u);
    }
}

// One pool freed: every block of it gone, its head cleared; the next allocation starts it anew with its
// first capacity, and the other pools keep their blocks.
TEST_F(AsmProgramTest, OnePoolIsFreedWholly) {
    ProgramHolder holder{Create(ASM_PROGRAM_VERTEX, "END")};
    ASM_PROGRAM* program = holder.program;
    const uint32_t first = Exponent(program, ASM_POOL_DST_OPERAND);
    for (uint32_t k = 0; k < (1u << first) + 1; ++k)
        ASSERT_NE(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_DST_OPERAND)), nullptr);
    ASSERT_EQ(Exponent(program, ASM_POOL_DST_OPERAND), first + 1) << "two blocks";
    void* other = AsmPoolBase(program, ASM_POOL_INSTRUCTION);
    const size_t live = LiveBlocks();
    AsmPoolFreeOne(program, ASM_POOL_DST_OPERAND);
    EXPECT_EQ(program->pools->heads[ASM_POOL_DST_OPERAND], nullptr);
    EXPECT_EQ(LiveBlocks(), live - 4) << "two blocks, each a record and its units";
    EXPECT_EQ(AsmPoolBase(program, ASM_POOL_INSTRUCTION), other);
    AsmPoolFreeOne(program, ASM_POOL_DST_OPERAND); // empty already
    AsmPoolFreeOne(program, ASM_POOL_COUNT);       // no such pool
    EXPECT_EQ(LiveBlocks(), live - 4);
    void* fresh = AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_DST_OPERAND));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh, AsmPoolBase(program, ASM_POOL_DST_OPERAND));
    EXPECT_EQ(Exponent(program, ASM_POOL_DST_OPERAND), first);
}

TEST_F(AsmProgramTest, CreationLaysOutTheRecords) {
    for (uint32_t type : {ASM_PROGRAM_VERTEX, ASM_PROGRAM_FRAGMENT}) {
        ProgramHolder holder{Create(type, "END")};
        ASM_PROGRAM* program = holder.program;
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->type, type);
        EXPECT_EQ(program->parse->errorCode, ASM_ERROR_NONE);
        EXPECT_EQ(program->parse->owner, program);
        ASSERT_NE(program->parse->vpWork, nullptr);
        ASSERT_NE(program->parse->tokenText, nullptr);
        EXPECT_EQ(program->parse->tokenText[0], 0);
        EXPECT_EQ(program->info->firstBinding, AsmPoolBase(program, ASM_POOL_BINDING));
        EXPECT_EQ(program->info->lastBinding, nullptr);
        EXPECT_EQ(program->instructions->first, AsmPoolBase(program, ASM_POOL_INSTRUCTION));
        EXPECT_EQ(program->symbols->first, AsmPoolBase(program, ASM_POOL_NODE));
        ASSERT_NE(program->symbols->hash, nullptr);
        uintptr_t units = 0;
        AsmGetProgramCount(program, 6, &units);
        EXPECT_EQ(units, type == ASM_PROGRAM_FRAGMENT ? 16u : 0u);
        uintptr_t untouched = 99;
        EXPECT_EQ(AsmGetProgramCount(program, 8, &untouched), 1u);
        EXPECT_EQ(untouched, 99u);
        EXPECT_EQ(AsmGetProgramCount(program, 0, &untouched), 1u);
        EXPECT_EQ(untouched, 99u);
    }
}

TEST_F(AsmProgramTest, DeclarationWordsFollowTheUsageTables) {
    struct Row {
        uint32_t type;
        uint32_t attribute;
        uint32_t word;
    };
    // Usage in bits 0-3 (0 position, 1 blend weight, 3 normal, 5 texture coordinate, 10 colour, 11 fog),
    // usage index in bits 16-19.
    const Row rows[] = {
        {ASM_PROGRAM_VERTEX, 0, 0x00000},   {ASM_PROGRAM_VERTEX, 1, 0x00001},    {ASM_PROGRAM_VERTEX, 2, 0x00003},
        {ASM_PROGRAM_VERTEX, 4, 0x1000A},   {ASM_PROGRAM_VERTEX, 7, 0x2000B},    {ASM_PROGRAM_VERTEX, 15, 0x70005},
        {ASM_PROGRAM_FRAGMENT, 0, 0x00000}, {ASM_PROGRAM_FRAGMENT, 2, 0x1000A},  {ASM_PROGRAM_FRAGMENT, 3, 0x0000B},
        {ASM_PROGRAM_FRAGMENT, 4, 0x00005}, {ASM_PROGRAM_FRAGMENT, 11, 0x70005},
    };
    for (const Row& row : rows) {
        ProgramHolder holder{Create(row.type, "")};
        uint32_t* word = AsmNewDeclWord(holder.program, row.attribute);
        ASSERT_NE(word, nullptr);
        EXPECT_EQ(*word, row.word) << row.type << " " << row.attribute;
        EXPECT_EQ(holder.program->info->lastDeclWord, word);
    }
    ProgramHolder holder{Create(ASM_PROGRAM_FRAGMENT, "")};
    EXPECT_EQ(AsmNewDeclWord(holder.program, 12), nullptr) << "no such fragment attribute";
    EXPECT_EQ(holder.program->info->lastDeclWord, nullptr);
}

} // namespace
} // namespace orx_test
