// The program object: the pools every node comes from, creation and destruction, the parse state and its
// text copy, the declaration words and the counts read back after assembly.
#include <cstring>

#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Pools: unit size, initial exponent, behaviour.
const ASM_POOL_KIND kAsmPoolKinds[ASM_POOL_COUNT] = {
    {1, 0, ASM_POOL_RUN},                               // 0 strings: 1 byte
    {sizeof(ASM_STATE_TOKEN), 10, ASM_POOL_GROWABLE},   // 1: 1024
    {sizeof(ASM_PARAM_ELEMENT), 10, ASM_POOL_GROWABLE}, // 2: 1024
    {sizeof(ASM_NODE), 10, ASM_POOL_GROWABLE},          // 3: 1024
    {sizeof(ASM_SRC_OPERAND), 10, ASM_POOL_GROWABLE},   // 4: 1024
    {sizeof(ASM_DST_OPERAND), 7, ASM_POOL_GROWABLE},    // 5: 128
    {sizeof(ASM_INSTRUCTION), 7, ASM_POOL_GROWABLE},    // 6: 128
    {sizeof(ASM_PARAM_BINDING), 10, ASM_POOL_FIXED},    // 7: 1024
    {sizeof(ASM_PARAM_ELEMENT*), 10, ASM_POOL_FIXED},   // 8: 1024
    {sizeof(ASM_STATE_ITEM), 0, ASM_POOL_GROWABLE},     // 9: 1
    {sizeof(ASM_BINDING_DESC), 10, ASM_POOL_GROWABLE},  // 10: 1024
    {sizeof(ASM_REL_ADDRESS), 10, ASM_POOL_GROWABLE},   // 11: 1024
    {sizeof(uint32_t), 0, ASM_POOL_RUN},                // 12 use arrays: 1
    {sizeof(uint32_t), 4, ASM_POOL_FIXED},              // 13 declaration words: 16
    {sizeof(ASM_REG_INFO), 0, ASM_POOL_RUN},            // 14: 1
    {sizeof(uint32_t), 0, ASM_POOL_CONTIGUOUS},         // 15 token stream: 1
    {sizeof(ASM_INSTRUCTION*), 0, ASM_POOL_CONTIGUOUS}, // 16 texture-reading list: 1
    {sizeof(uint32_t), 4, ASM_POOL_FIXED},              // 17 texture-unit words: 16
};

namespace {

// Direct3D 9 declaration usages.
constexpr uint32_t kUsagePosition = 0;
constexpr uint32_t kUsageBlendWeight = 1;
constexpr uint32_t kUsageNormal = 3;
constexpr uint32_t kUsageTexCoord = 5;
constexpr uint32_t kUsageColor = 10;
constexpr uint32_t kUsageFog = 11;

} // namespace

// Indexed by attribute number: 0 position, 1 blend weight, 2 normal, 3-4 colours, 5-7 fog, 8-15
// texture coordinates. Entry 9, for example, is usage 5 with index 1, the word 0x00010005.
const uint32_t kAsmVertexDeclWords[ASM_VERTEX_ATTRIBUTES] = {
    AsmDeclWord(kUsagePosition, 0), AsmDeclWord(kUsageBlendWeight, 0), AsmDeclWord(kUsageNormal, 0),
    AsmDeclWord(kUsageColor, 0),    AsmDeclWord(kUsageColor, 1),       AsmDeclWord(kUsageFog, 0),
    AsmDeclWord(kUsageFog, 1),      AsmDeclWord(kUsageFog, 2),         AsmDeclWord(kUsageTexCoord, 0),
    AsmDeclWord(kUsageTexCoord, 1), AsmDeclWord(kUsageTexCoord, 2),    AsmDeclWord(kUsageTexCoord, 3),
    AsmDeclWord(kUsageTexCoord, 4), AsmDeclWord(kUsageTexCoord, 5),    AsmDeclWord(kUsageTexCoord, 6),
    AsmDeclWord(kUsageTexCoord, 7),
};

// Numbered differently from the vertex table: attribute 4 is texture coordinate 0 here but colour
// 1 there, so the program type must pick the table.
const uint32_t kAsmFragmentDeclWords[ASM_FRAGMENT_ATTRIBUTES] = {
    AsmDeclWord(kUsagePosition, 0), AsmDeclWord(kUsageColor, 0),    AsmDeclWord(kUsageColor, 1),
    AsmDeclWord(kUsageFog, 0),      AsmDeclWord(kUsageTexCoord, 0), AsmDeclWord(kUsageTexCoord, 1),
    AsmDeclWord(kUsageTexCoord, 2), AsmDeclWord(kUsageTexCoord, 3), AsmDeclWord(kUsageTexCoord, 4),
    AsmDeclWord(kUsageTexCoord, 5), AsmDeclWord(kUsageTexCoord, 6), AsmDeclWord(kUsageTexCoord, 7),
};

void* AsmPoolHeapAlloc(uint32_t bytes) {
    void* block = nullptr;
    return AllocTagged(bytes, TAG_ENGINE_3D, &block) == HAL_OK ? block : nullptr;
}

void AsmPoolHeapFree(void* block) {
    FreeTagged(block);
}

namespace {

// Callers rely on the record being zero-filled. AddBlock, for one, leaves bytesUsed unset, and
// cursor too outside contiguous pools, while CreateProgramInfo leaves its lastDeclWord null to
// mean "none yet".
void* AllocRecord(uint32_t bytes) {
    void* block = nullptr;
    return AllocTagged(bytes, TAG_ENGINE_3D, &block) == HAL_OK ? block : nullptr;
}

void NoteOutOfMemory(ASM_PROGRAM* program) {
    // The pools are made before the parse state exists. A failure that early has nowhere to be
    // recorded and shows only as a null return.
    if (program->parse != nullptr)
        program->parse->outOfMemory = 1;
}

// Sets the error code but not outOfMemory, so AsmParseProgram does not report a full fixed pool as
// a lack of memory.
void NoteFixedPoolFull(ASM_PROGRAM* program) {
    if (program->parse != nullptr)
        program->parse->errorCode = ASM_ERROR_FIXED_POOL_FULL;
}

// Bytes of a block of exponent e of the pool (2^e + 1 units), or 0 when that does not fit 32 bits.
uint32_t BlockBytes(uint32_t pool, uint32_t exponent) {
    // Checked first because the shift must stay in range; the product is then formed in 64 bits.
    // Exponent 4 with 4-byte units gives 17 * 4 = 68 bytes, while exponent 30 gives 2^32 + 4 and
    // is refused.
    if (exponent >= 32)
        return 0;
    const uint64_t bytes = ((uint64_t{1} << exponent) + 1) * kAsmPoolKinds[pool].unitSize;
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Adds the pool's next block: the table's exponent for the first, one more than the newest after that. A
// fixed pool that has a block refuses with error 16. Null on refusal or heap failure.
ASM_POOL_BLOCK* AddBlock(ASM_PROGRAM* program, uint32_t pool) {
    ASM_POOL_SET* set = program->pools;
    const ASM_POOL_KIND& kind = kAsmPoolKinds[pool];
    ASM_POOL_BLOCK* older = set->heads[pool];
    if (older != nullptr && (kind.behaviour & ASM_POOL_FIXED) != 0) {
        NoteFixedPoolFull(program);
        return nullptr;
    }
    // Each further block doubles the capacity: the node pool goes 1024, 2048, 4096 units. Older
    // blocks stay linked, so records already handed out keep their addresses.
    const uint32_t exponent = older != nullptr ? older->exponent + 1 : kind.initialExponent;
    const uint32_t bytes = BlockBytes(pool, exponent);
    if (bytes == 0) {
        NoteOutOfMemory(program);
        return nullptr;
    }
    auto* block = static_cast<ASM_POOL_BLOCK*>(AllocRecord(sizeof(ASM_POOL_BLOCK)));
    uint8_t* base = block != nullptr ? static_cast<uint8_t*>(set->blockAlloc(bytes)) : nullptr;
    // Covers failure of either allocation. Nothing has been linked yet, so the pool's head is
    // still the older block.
    if (base == nullptr) {
        FreeTagged(block);
        NoteOutOfMemory(program);
        return nullptr;
    }
    // The end leaves out the one extra unit that BlockBytes reserves: a pool of 16 words has 64
    // usable bytes in a 68-byte block.
    const size_t usable = (size_t{1} << exponent) * kind.unitSize;
    block->base = base;
    block->end = base + usable;
    block->exponent = exponent;
    block->older = older;
    if (older != nullptr && (kind.behaviour & ASM_POOL_CONTIGUOUS) != 0) {
        // The whole sequence moves to the new block's start; the next element follows it.
        const size_t olderBytes = static_cast<size_t>(older->end - older->base);
        std::memcpy(base, older->base, olderBytes);
        // The cursor names the last copied element, so TakeUnit continues right behind it. When
        // the token pool grows from one word to two, 4 bytes are copied, the cursor is the base
        // and the next word is base + 4. Pointers into the older block stay readable but refer to
        // the old copy, so the base must be fetched again after growth.
        block->cursor = base + olderBytes - kind.unitSize;
    }
    set->heads[pool] = block;
    return block;
}

// One unit of a pool of single records or words.
void* TakeUnit(ASM_PROGRAM* program, uint32_t pool) {
    const uint32_t unit = kAsmPoolKinds[pool].unitSize;
    ASM_POOL_BLOCK* block = program->pools->heads[pool];
    if (block == nullptr && (block = AddBlock(program, pool)) == nullptr)
        return nullptr;
    // A null cursor means nothing has been taken from this block; otherwise it names the last unit
    // handed out, not the next free one.
    uint8_t* next = block->cursor == nullptr ? block->base : block->cursor + unit;
    // In a 16-word block the sixteenth word is at base + 60, so the next request computes base +
    // 64, which is the end. A fixed pool then fails in AddBlock, and the cursor stays where it
    // was.
    if (next >= block->end) {
        if ((block = AddBlock(program, pool)) == nullptr)
            return nullptr;
        // Computed again because the new block decides the position: its base in a growable pool,
        // the place behind the copied elements in a contiguous one.
        next = block->cursor == nullptr ? block->base : block->cursor + unit;
    }
    block->cursor = next;
    return next;
}

} // namespace

void* AsmPoolAllocRun(ASM_PROGRAM* program, uint32_t pool, uint32_t units) {
    if (program == nullptr || program->pools == nullptr || pool >= ASM_POOL_COUNT ||
        (kAsmPoolKinds[pool].behaviour & ASM_POOL_RUN) == 0)
        return nullptr;
    // The string pool gets one extra byte, so a request for 257 bytes takes 258 and even a request
    // for 0 takes one. The 64-bit sum keeps a count near 2^32 from wrapping.
    const uint64_t length = (uint64_t{units} + (pool == ASM_POOL_STRING ? 1 : 0)) * kAsmPoolKinds[pool].unitSize;
    ASM_POOL_BLOCK* block = program->pools->heads[pool];
    if (block == nullptr && (block = AddBlock(program, pool)) == nullptr)
        return nullptr;
    // The run must end strictly before the block's end; each block added for it starts empty. Refuse at once
    // when the block that would hold it cannot be represented, instead of adding ever larger blocks first.
    const uint64_t unit = kAsmPoolKinds[pool].unitSize;
    // Looks ahead for the smallest later block that exceeds the run. With only the first 1-byte
    // string block, a length of 258 moves the exponent from 1 to 9, since 256 is too small and 512
    // is enough.
    if (uint64_t{block->bytesUsed} + length >= static_cast<uint64_t>(block->end - block->base)) {
        uint32_t needed = block->exponent + 1;
        while (needed < 32 && length >= (uint64_t{1} << needed) * unit)
            ++needed;
        if (BlockBytes(pool, needed) == 0) {
            NoteOutOfMemory(program);
            return nullptr;
        }
    }
    // Blocks are added one exponent at a time, so those too small for the run stay linked and
    // unused. Room left in an older block is not used again either, because only the newest block
    // is examined.
    while (uint64_t{block->bytesUsed} + length >= static_cast<uint64_t>(block->end - block->base))
        if ((block = AddBlock(program, pool)) == nullptr)
            return nullptr;
    uint8_t* start = block->base + block->bytesUsed;
    block->bytesUsed += static_cast<uint32_t>(length);
    // In a run pool the cursor only marks the start of the latest run; bytesUsed decides where the
    // next one goes.
    block->cursor = start;
    return start;
}

void* AsmPoolAlloc(ASM_PROGRAM* program, uint32_t request) {
    const uint32_t pool = request & 0xFFFF;
    if (program == nullptr || program->pools == nullptr || pool >= ASM_POOL_COUNT)
        return nullptr;
    // A packed request has 16 bits for the count, so a run ends at 65535 units here; longer ones
    // call AsmPoolAllocRun directly. For the other pools the count is ignored and one unit is
    // taken.
    if ((kAsmPoolKinds[pool].behaviour & ASM_POOL_RUN) != 0)
        return AsmPoolAllocRun(program, pool, request >> 16);
    return TakeUnit(program, pool);
}

void* AsmPoolBlockField(ASM_PROGRAM* program, uint32_t selector, uint32_t pool) {
    if (program == nullptr || program->pools == nullptr || pool >= ASM_POOL_COUNT)
        return nullptr;
    // Only the newest block is described. Once a growable pool has a second block, its base is no
    // longer the pool's first element.
    const ASM_POOL_BLOCK* block = program->pools->heads[pool];
    if (block == nullptr)
        return nullptr;
    switch (selector) {
        case 1:
            return block->base;
        case 2:
            return block->cursor;
        case 3:
            return block->end;
        case 4:
            // The exponent is a number carried in a pointer, so exponent 0 looks the same as the
            // null returned for a bad selector or a missing block.
            return reinterpret_cast<void*>(static_cast<uintptr_t>(block->exponent));
        default:
            return nullptr;
    }
}

// Suits fixed and contiguous pools, whose elements lie in one array from this address. For a
// contiguous pool the result holds only until the next growth.
void* AsmPoolBase(ASM_PROGRAM* program, uint32_t pool) {
    return AsmPoolBlockField(program, 1, pool);
}

namespace {

void FreeBlocks(ASM_POOL_SET* set, ASM_POOL_BLOCK*& head) {
    // The head is taken by reference and ends up null, so freeing a pool twice does nothing the
    // second time. The older link is read before its record is released.
    while (head != nullptr) {
        ASM_POOL_BLOCK* older = head->older;
        set->blockFree(head->base);
        FreeTagged(head);
        head = older;
    }
}

void FreePools(ASM_POOL_SET* set) {
    if (set == nullptr)
        return;
    for (ASM_POOL_BLOCK*& head : set->heads)
        FreeBlocks(set, head);
    FreeTagged(set);
}

uint32_t CreatePools(ASM_PROGRAM* program) {
    auto* set = static_cast<ASM_POOL_SET*>(AllocRecord(sizeof(ASM_POOL_SET)));
    if (set == nullptr)
        return 0;
    set->owner = program;
    set->blockAlloc = AsmPoolHeapAlloc;
    set->blockFree = AsmPoolHeapFree;
    // Stored before the blocks are made: AddBlock finds the set through the program, and if a
    // block fails, AsmDestroyProgram can release those already made.
    program->pools = set;
    // Giving each pool a first block now means AsmPoolBase yields a real address for the creation
    // steps that follow.
    for (uint32_t pool = 0; pool < ASM_POOL_COUNT; ++pool)
        if (AddBlock(program, pool) == nullptr)
            return 0;
    return 1;
}

uint32_t CreateProgramInfo(ASM_PROGRAM* program) {
    auto* info = static_cast<ASM_PROGRAM_INFO*>(AllocRecord(sizeof(ASM_PROGRAM_INFO)));
    if (info == nullptr)
        return 0;
    program->info = info;
    info->owner = program;
    // These bases can be kept for the program's life because the three pools are fixed and never
    // move to a second block.
    info->firstBinding = static_cast<ASM_PARAM_BINDING*>(AsmPoolBase(program, ASM_POOL_BINDING));
    info->constants = static_cast<ASM_PARAM_ELEMENT**>(AsmPoolBase(program, ASM_POOL_CONSTANT));
    info->firstDeclWord = static_cast<uint32_t*>(AsmPoolBase(program, ASM_POOL_DECL_WORD));
    if (program->type == ASM_PROGRAM_FRAGMENT) {
        // Takes all 16 units of the fixed texture-unit pool, so a further request from it would be
        // refused. The last pointer ends on the sixteenth word, which makes the count 16 in
        // AsmGetProgramCount.
        for (uint32_t unit = 0; unit < ASM_TEXTURE_UNIT_WORDS; ++unit) {
            auto* word = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_TEXTURE_UNIT)));
            if (word == nullptr)
                return 0;
            info->lastTextureUnitWord = word;
        }
        info->firstTextureUnitWord = static_cast<uint32_t*>(AsmPoolBase(program, ASM_POOL_TEXTURE_UNIT));
    }
    return 1;
}

// Copies the text as strncpy does (up to a NUL, zeros after it) and appends CR, LF and NUL.
uint32_t CopyText(ASM_PROGRAM* program, const ASM_PROGRAM_REQUEST* request) {
    // A null text is accepted only with length 0, which still yields a copy of CR, LF and NUL. For
    // the 5 bytes A, B, NUL, C, D the copy holds A, B, three zeros, then CR, LF and NUL at offsets
    // 5, 6 and 7.
    const uint32_t length = request->textLength;
    if (request->text == nullptr && length != 0)
        return 0;
    // The copy takes length + 3 bytes, and the string pool one more: refuse what 32 bits cannot hold.
    if (uint64_t{length} + 3 + 1 > UINT32_MAX)
        return 0;
    auto* copy = static_cast<uint8_t*>(AsmPoolAllocRun(program, ASM_POOL_STRING, length + 3));
    if (copy == nullptr)
        return 0;
    // The search is bounded by the length because the caller's text need not end in a NUL.
    const void* nul = length != 0 ? std::memchr(request->text, 0, length) : nullptr;
    const uint32_t copied =
        nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - request->text) : length;
    if (copied != 0)
        std::memcpy(copy, request->text, copied);
    std::memset(copy + copied, 0, length - copied);
    copy[length] = '\r';
    copy[length + 1] = '\n';
    copy[length + 2] = 0;
    program->parse->text = copy;
    // Includes the three appended bytes, so AsmScanRestart sets the scan limit behind them and the
    // scanner can read the line end and the NUL.
    program->parse->textLength = length + 3;
    program->parse->readPosition = 0;
    return 1;
}

} // namespace

// Needs the program's type and pools to be in place. On failure the partly filled state stays
// attached to the program, for AsmDestroyProgram to release.
uint32_t AsmBindParser(ASM_PROGRAM* program) {
    auto* parse = static_cast<ASM_PARSE_STATE*>(AllocRecord(sizeof(ASM_PARSE_STATE)));
    if (parse == nullptr)
        return 0;
    program->parse = parse;
    parse->owner = program;
    // Must be set explicitly: the zero of a fresh record would mean ASM_ERROR_SYNTAX.
    parse->errorCode = ASM_ERROR_NONE;
    parse->vpWork = static_cast<ASM_VP_WORK*>(AllocRecord(sizeof(ASM_VP_WORK)));
    if (parse->vpWork == nullptr)
        return 0;
    // Comes from the string pool, so it is released with the pools and not by
    // AsmDestroyParseState.
    parse->tokenText = static_cast<char*>(AsmPoolAllocRun(program, ASM_POOL_STRING, ASM_TOKEN_TEXT_BYTES));
    if (parse->tokenText == nullptr)
        return 0;
    if (program->type == ASM_PROGRAM_VERTEX) {
        parse->parser = AsmParseVertexGrammar;
        parse->scannerRestart = AsmRestartVertexScanner;
    } else {
        parse->parser = AsmParseFragmentGrammar;
        parse->scannerRestart = AsmRestartFragmentScanner;
    }
    return 1;
}

ASM_PROGRAM* AsmCreateProgram(uint32_t type, const ASM_PROGRAM_REQUEST* request) {
    if (request == nullptr || (type != ASM_PROGRAM_VERTEX && type != ASM_PROGRAM_FRAGMENT))
        return nullptr;
    auto* program = static_cast<ASM_PROGRAM*>(AllocRecord(sizeof(ASM_PROGRAM)));
    if (program == nullptr)
        return nullptr;
    program->type = type;
    // The order matters, and the first failure stops the chain. The pools come first because later
    // steps allocate from them, and CopyText comes last because it stores its result in the parse
    // state made by AsmBindParser. The type is set beforehand since the parser choice and the
    // texture-unit words depend on it.
    if (CreatePools(program) == 0 || AsmCreateSymbolTable(program) == 0 || AsmCreateInstructionList(program) == 0 ||
        AsmBindParser(program) == 0 || CreateProgramInfo(program) == 0 || CopyText(program, request) == 0) {
        // Works on a half-built program, because each release step ignores a part that was not
        // created.
        AsmDestroyProgram(program);
        return nullptr;
    }
    return program;
}

// Pointers into the pool, such as the bases kept in the program information, are invalid
// afterwards. A later allocation starts again with a block of the table's initial exponent, even
// in a fixed pool.
void AsmPoolFreeOne(ASM_PROGRAM* program, uint32_t pool) {
    if (program == nullptr || program->pools == nullptr || pool >= ASM_POOL_COUNT)
        return;
    FreeBlocks(program->pools, program->pools->heads[pool]);
}

void AsmDestroySymbolTable(ASM_PROGRAM* program) {
    if (program == nullptr || program->symbols == nullptr)
        return;
    ASM_SYMBOL_TABLE* table = program->symbols;
    // Has to precede the clearing of the record, which wipes the only pointer used here to reach
    // the hash table.
    AsmHashDestroy(table->hash);
    *table = ASM_SYMBOL_TABLE{};
    FreeTagged(table);
    program->symbols = nullptr;
}

void AsmDestroyInstructionList(ASM_PROGRAM* program) {
    if (program == nullptr || program->instructions == nullptr)
        return;
    // Only the list record goes; the instructions and the token stream are pool memory and last
    // until the pools are freed.
    ASM_INSTRUCTION_LIST* list = program->instructions;
    *list = ASM_INSTRUCTION_LIST{};
    FreeTagged(list);
    program->instructions = nullptr;
}

void AsmDestroyParseState(ASM_PROGRAM* program) {
    if (program == nullptr || program->parse == nullptr)
        return;
    // The text copy and the token text are not freed here, since both belong to the string pool.
    ASM_PARSE_STATE* parse = program->parse;
    // The vertex grammar's work record belongs to the parse state and goes with it.
    FreeTagged(parse->vpWork);
    *parse = ASM_PARSE_STATE{};
    FreeTagged(parse);
    program->parse = nullptr;
}

void AsmDestroyProgramInfo(ASM_PROGRAM* program) {
    if (program == nullptr || program->info == nullptr)
        return;
    // The bindings, constants and words it points to live in pools and remain until those are
    // freed.
    ASM_PROGRAM_INFO* info = program->info;
    *info = ASM_PROGRAM_INFO{};
    FreeTagged(info);
    program->info = nullptr;
}

void AsmDestroyProgram(ASM_PROGRAM* program) {
    if (program == nullptr)
        return;
    // The records go before the pools they point into, and the program itself goes last because it
    // holds the pointers to all of them.
    AsmDestroyProgramInfo(program);
    AsmDestroyParseState(program);
    AsmDestroyInstructionList(program);
    AsmDestroySymbolTable(program);
    FreePools(program->pools);
    program->pools = nullptr;
    FreeTagged(program);
}

uint32_t AsmParseProgram(ASM_PROGRAM* program) {
    ASM_PARSE_STATE* parse = program->parse;
    // Clears a failure noted earlier, so that the flag read after the parse speaks of this parse
    // alone.
    parse->outOfMemory = 0;
    if (parse->scannerRestart != nullptr)
        parse->scannerRestart(program);
    // A missing parser counts as result 1, an ordinary failure.
    const int32_t result = parse->parser != nullptr ? parse->parser(program) : 1;
    // Checked before the grammar's result, so a lack of memory wins even over a result of 0.
    // Resetting the code to -1 keeps an error met along the way from being reported as the cause.
    if (parse->outOfMemory != 0) {
        parse->errorCode = ASM_ERROR_NONE;
        return ASM_RESULT_NO_MEMORY;
    }
    // The grammar's 1, 2 and -1 all become ASM_RESULT_FAILED; the detail is left in the error
    // code.
    return result == 0 ? ASM_RESULT_OK : ASM_RESULT_FAILED;
}

uint32_t AsmReadText(ASM_PROGRAM* program, uint8_t* destination, uint32_t count) {
    if (program == nullptr || program->parse == nullptr || destination == nullptr)
        return 0;
    ASM_PARSE_STATE* parse = program->parse;
    // Cannot wrap, because each read advances the position by no more than what is left. With a
    // text length of 8, reads of 6 return 6, then 2, then 0, which marks the end.
    const uint32_t left = parse->textLength - parse->readPosition;
    const uint32_t n = count < left ? count : left;
    if (n != 0)
        std::memcpy(destination, parse->text + parse->readPosition, n);
    parse->readPosition += n;
    return n;
}

// The program must have its type, pools and information record. An attribute outside the type's
// table gives null without storing an error code, unlike a full pool, which stores error 16.
uint32_t* AsmNewDeclWord(ASM_PROGRAM* program, uint32_t attribute) {
    const bool vertex = program->type == ASM_PROGRAM_VERTEX;
    const uint32_t count = vertex ? ASM_VERTEX_ATTRIBUTES : ASM_FRAGMENT_ATTRIBUTES;
    if (attribute >= count)
        return nullptr;
    // Each call takes a new word, even for an attribute seen before, so callers must avoid
    // duplicates themselves or use up the 16 places.
    auto* word = static_cast<uint32_t*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_DECL_WORD)));
    if (word == nullptr)
        return nullptr;
    *word = vertex ? kAsmVertexDeclWords[attribute] : kAsmFragmentDeclWords[attribute];
    // AsmGetProgramCount derives the number of words from this pointer, which works because the
    // fixed pool hands them out side by side.
    program->info->lastDeclWord = word;
    return word;
}

uint32_t AsmGetProgramCount(ASM_PROGRAM* program, uint32_t selector, uintptr_t* out) {
    if (program == nullptr || program->info == nullptr || out == nullptr)
        return 1;
    const ASM_PROGRAM_INFO* info = program->info;
    // Selectors 1, 3 and 5 return addresses as integers, and 2, 4 and 6 the matching counts. An
    // unknown selector leaves the output untouched, and since the result is 1 even then, callers
    // should set a starting value.
    switch (selector) {
        case 1:
            *out = reinterpret_cast<uintptr_t>(info->firstBinding);
            break;
        case 2:
            *out =
                info->lastBinding != nullptr ? static_cast<uintptr_t>(info->lastBinding - info->firstBinding + 1) : 0;
            break;
        case 3:
            *out = reinterpret_cast<uintptr_t>(info->firstDeclWord);
            break;
        // Both ends are included, hence the + 1: after three words the last pointer is first + 2
        // and the count is 3. A null last pointer means none were taken.
        case 4:
            *out = info->lastDeclWord != nullptr ? static_cast<uintptr_t>(info->lastDeclWord - info->firstDeclWord + 1)
                                                 : 0;
            break;
        // In a vertex program both texture-unit pointers stay null, so this selector gives 0 and
        // the next one a count of 0.
        case 5:
            *out = reinterpret_cast<uintptr_t>(info->firstTextureUnitWord);
            break;
        case 6:
            *out = info->lastTextureUnitWord != nullptr
                       ? static_cast<uintptr_t>(info->lastTextureUnitWord - info->firstTextureUnitWord + 1)
                       : 0;
            break;
        case 7:
            *out = info->texCoordMask;
            break;
        default:
            break;
    }
    return 1;
}
