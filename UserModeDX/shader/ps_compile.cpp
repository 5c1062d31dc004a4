// The pixel shader create and delete operations (slots 18 and 23): the handle table, the token copies, the
// per-application substitutions, the instruction loop with co-issue pairing and cancelling pairs, the retry
// pass, the end of the program and the post passes; the pixel instruction decoder and its pair tests.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_streams.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Reads one word of the engine limits table, or 0 when there is no context or table. Callers then
// see a limit of zero: sampler loops run no turns and registers bounded by such a limit are
// refused. The index itself is not checked, so pass one of the constants below.
uint32_t CompileCaps(const HAL_CONTEXT* hal, uint32_t word) {
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[word] : 0;
}

// A half beyond the patch array, or no context, reads as 0, which callers take as every patch bit
// being clear.
uint32_t CompilePatch(const HAL_CONTEXT* hal, uint32_t half) {
    return hal != nullptr && half < HAL_GAME_PATCH_WORDS ? hal->GamePatch[half] : 0;
}

// True when both the application number matches and the patch bit that enables these cases is set.
// The context is dereferenced before CompilePatch tests it, so it must not be null here.
bool CompileAppCases(const HAL_CONTEXT* hal, uint32_t app) {
    return hal->ApplicationId == app && (CompilePatch(hal, GAME_PATCH_2_HIGH) & GAME_PATCH_2H_APP_CASES) != 0;
}

constexpr uint32_t kCompileCapsTexcoordInputs = 0;
constexpr uint32_t kCompileCapsSamplers = 1;
constexpr uint32_t kCapsKeySamplers = 4;
constexpr uint32_t kCapsTextureSlots = 14;
constexpr uint32_t kCapsNativeTemps = 15;
constexpr uint32_t kAdapterIdentitySwizzles = 0x800; // adapter feature word bit 11
constexpr uint32_t kGlobalLimitIndirections = 1u << 18;
constexpr uint32_t kPatch0LFinalColorMove = 1u << 30;
constexpr uint32_t kPatch2LSubstitute = 1u << 27;
constexpr uint32_t kPatch2LDeferPhase = 1u << 25;
// Each byte is 0xE4, binary 11 10 01 00: read in two-bit fields from the bottom, channel 0 takes
// 0, channel 1 takes 1, channel 2 takes 2 and channel 3 takes 3.
constexpr uint32_t kIdentitySwizzleWord = 0xE4E4E4E4;
constexpr uint32_t kConstBufferSize = 768;
constexpr uint32_t kVariantLimit = 16;
constexpr uint32_t kSecondVariantSetting = 12;
constexpr uint8_t kConfigNoSecondSetting = 0x08;
// Internal result that asks for a second pass. It starts in TranslatePixelInstruction, travels up
// through RunLoop and CompilePass, and is consumed by CompileWithRetry; a caller of the create
// operation must not receive it.
constexpr uint32_t kRetry = 7;

// Pixel-shader handles lie strictly between -PS_HANDLE_LIMIT and PS_HANDLE_LIMIT, as for vertex shaders.
constexpr int32_t PS_HANDLE_LIMIT = 65536;

using PS_ALLOC_TEMP_OP = uint32_t (*)(HAL_CONTEXT*, PS_COMPILE_STATE*, uint32_t);
using PS_MARK_FINAL_OP = uint32_t (*)(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD*);

bool AcceptedVersion(uint32_t version) {
    return (version >= D3DPS_VERSION(1, 1) && version <= D3DPS_VERSION(1, 4)) || version == D3DPS_VERSION(2, 0);
}

// The scratch is held on the context under the vertex instruction type; pixel compiles view the
// same memory as their own records, so one compile at a time can use it.
SHADER_IR_RECORD* ScratchStart(CONTEXT_3D* c) {
    return reinterpret_cast<SHADER_IR_RECORD*>(c->nativeScratch);
}

void ClearScratch(CONTEXT_3D* c) {
    if (c->nativeScratch != nullptr)
        std::memset(c->nativeScratch, 0, PS_SCRATCH_BYTES);
}

// Makes the table hold a handle: 0 on success or when it already does, 1 for a handle or size out
// of range, 3 when memory runs out. The table is one block with psTable pointing at handle 0
// inside it and negative handles below. A failure leaves the old table in place; a success may
// move it, so entry pointers taken earlier must be looked up again.
uint32_t GrowPixelShaderTable(CONTEXT_3D* c, int32_t handle) {
    if (handle >= PS_HANDLE_LIMIT || handle <= -PS_HANDLE_LIMIT)
        return 1;
    const int64_t positive = c->psPositiveCount;
    const int64_t negative = c->psNegativeCount;
    const bool positiveSide = handle >= 0;
    int64_t growth = 0;
    if (positiveSide) {
        if (handle < positive)
            return 0;
        // Growth is at least what the handle needs and at least the current size of that side.
        // With 4 entries, handle 4 needs 1 but gets 4, making 8; handle 20 needs 17 and makes 21.
        growth = handle - positive + 1;
        if (positive > growth)
            growth = positive;
    } else {
        const int64_t wanted = -static_cast<int64_t>(handle);
        if (wanted < negative)
            return 0;
        // The extra 1 matches the strict comparison in the lookup. For handle -3 with no negative
        // entries, growth is 1 + 3 - 0 = 4, so the side counts 4 and -3 passes the test 3 < 4.
        growth = 1 - static_cast<int64_t>(handle) - negative;
        if (negative > growth)
            growth = negative;
    }
    const int64_t total = positive + negative + growth;
    const int64_t side = (positiveSide ? positive : negative) + growth;
    // The sums are done in 64 bits because the byte size is then narrowed to 32 for the allocator
    // and the side count is stored as a signed 32-bit number.
    if (side > INT32_MAX || total * static_cast<int64_t>(sizeof(PS_OBJECT_ENTRY)) > UINT32_MAX)
        return 1;
    void* block = nullptr;
    if (AllocTagged(static_cast<uint32_t>(total * sizeof(PS_OBJECT_ENTRY)), TAG_ENGINE_3D, &block) != 0)
        return 3;
    auto* entries = static_cast<PS_OBJECT_ENTRY*>(block);
    // New slots must be zero: later code frees whatever pointers an entry holds before reusing it.
    std::memset(entries, 0, static_cast<size_t>(total) * sizeof(PS_OBJECT_ENTRY));
    // The allocation begins psNegativeCount entries below psTable, so that start has to be
    // recovered both for the copy and for the release.
    PS_OBJECT_ENTRY* oldBase = c->psTable != nullptr ? c->psTable - negative : nullptr;
    const size_t oldCount = static_cast<size_t>(positive + negative);
    // Growing the positive side keeps old entries at the front of the new block; growing the
    // negative side moves them up by the growth, so the fresh slots lie below them. Either way
    // each entry keeps its handle.
    PS_OBJECT_ENTRY* destination = positiveSide ? entries : entries + growth;
    if (oldBase != nullptr && oldCount != 0) {
        // A bitwise copy hands the blocks the entries own over to the new table. The old entries
        // are wiped, not released one by one, or their blocks would be freed while still in use.
        std::memcpy(destination, oldBase, oldCount * sizeof(PS_OBJECT_ENTRY));
        std::memset(oldBase, 0, oldCount * sizeof(PS_OBJECT_ENTRY));
    }
    if (positiveSide)
        c->psPositiveCount = static_cast<int32_t>(side);
    else
        c->psNegativeCount = static_cast<int32_t>(side);
    // This has to follow the count update, since the new negative count gives the position of
    // handle 0.
    c->psTable = entries + c->psNegativeCount;
    FreeTagged(oldBase);
    return 0;
}

// The state owns its key, so the key goes first, while the state can still be read. The field is
// nulled so that a second release of the same entry does not free the block again.
void FreeStateAndKey(void*& stateField) {
    auto* state = static_cast<PS_COMPILE_STATE*>(stateField);
    if (state != nullptr) {
        FreeTagged(state->Key);
        FreeTagged(state);
    }
    stateField = nullptr;
}

void FreeBlock(void*& field) {
    FreeTagged(field);
    field = nullptr;
}

// Frees what a compile left in an entry: token copy, code and compile state with its key, for the
// application's program and the substituted one.
void FreeEntryCompile(PS_OBJECT_ENTRY* e) {
    FreeTagged(e->tokenCopy);
    // Pointers are reset here and by the helpers because the function runs on entries in several
    // conditions: before a recompile, after a failed one and on deletion.
    e->tokenCopy = nullptr;
    e->tokenCopySize = 0;
    FreeBlock(e->code);
    FreeBlock(e->substitutedCode);
    FreeStateAndKey(e->compileState);
    FreeStateAndKey(e->substitutedCompileState);
}

void WriteIdentitySwizzles(HAL_CONTEXT* hal, PS_COMPILE_STATE* state) {
    if ((QueryAdapterFeatureWord(hal) & kAdapterIdentitySwizzles) == 0)
        return;
    for (uint32_t& w : state->IdentitySwizzles)
        w = kIdentitySwizzleWord;
}

// Gives the entry a zeroed state with its key, or keeps the one it has. The retry pass relies on
// this: it runs on the state of the first pass, so anything CompilePass does not reset carries
// over.
uint32_t AllocState(PS_OBJECT_ENTRY* e) {
    if (e->compileState != nullptr)
        return 0;
    void* block = nullptr;
    if (AllocTagged(sizeof(PS_COMPILE_STATE), TAG_ENGINE_3D, &block) != 0)
        return 3;
    std::memset(block, 0, sizeof(PS_COMPILE_STATE));
    // Attached before the key is allocated, so that if the key fails the state is already
    // reachable from the entry and CompileFail releases it.
    e->compileState = block;
    auto* state = static_cast<PS_COMPILE_STATE*>(block);
    if (AllocTagged(sizeof(PS_STATE_KEY), TAG_ENGINE_3D, &block) != 0)
        return 3;
    std::memset(block, 0, sizeof(PS_STATE_KEY));
    state->Key = static_cast<PS_STATE_KEY*>(block);
    return 0;
}

// Both lengths must equal the expected one before any token is compared, so memcmp stays within
// the two streams and a mere prefix does not match.
bool StreamEquals(const uint32_t* tokens, uint32_t bytes, const PS_STORED_STREAM& stored, uint32_t expectedBytes) {
    return stored.Tokens != nullptr && stored.Bytes == expectedBytes && bytes == expectedBytes &&
           std::memcmp(tokens, stored.Tokens, bytes) == 0;
}

// ---- the compile pass

struct PASS {
    // Inputs of one pass over one stream. CompilePixelShader fills it once and changes only the
    // stream fields between the substituted program and the application's own.
    HAL_CONTEXT* hal;
    CONTEXT_3D* c;
    PS_OBJECT_ENTRY* e;
    int32_t handle;
    // Borrowed, not owned: it points at the working copy or at the stored replacement, and must
    // stay valid until the pass returns.
    const uint32_t* tokens;
    uint32_t bytes;
    bool substituted;
};

uint32_t Translate(HAL_CONTEXT* hal, const SHADER_OPCODE_ROW* row, SHADER_INSN_DECODED* insn, SHADER_IR_RECORD** cur,
                   uint32_t count) {
    return TranslatePixelInstruction(hal, row, insn, cur, count);
}

// Translates a stream with one instruction of lookahead: a is the current instruction, b the next,
// whose co-issue mark decides whether the two are handled together. For add, +mov, end, the first
// turn translates both halves and the second reads end into a and returns 0. On success a
// therefore holds the end instruction, which EndOfProgram is given.
uint32_t RunLoop(HAL_CONTEXT* hal, const uint32_t* tokens, const uint32_t* end, SHADER_INSN_DECODED* a,
                 SHADER_INSN_DECODED* b, SHADER_IR_RECORD** cursor) {
    const uint32_t* cur = tokens; // on the version token: every decode first steps past what it last read
    const SHADER_OPCODE_ROW* rowA = nullptr;
    const SHADER_OPCODE_ROW* rowB = nullptr;
    uint32_t countA = 0, countB = 0;
    bool fetchA = true;
    for (;;) {
        // After a co-issued pair both slots are used up and a is read from the stream; otherwise
        // the lookahead slides down into a.
        if (fetchA) {
            if (DecodeShaderInstruction(hal, &cur, end, a, &rowA, &countA) != 0)
                return 1;
        } else {
            *a = *b;
            // The row and source count belong to the instruction and must move with it, or it
            // would be emitted through the row of another opcode.
            rowA = rowB;
            countA = countB;
        }
        fetchA = false;
        if (a->Opcode == D3DSIO_END)
            return 0;
        if (DecodeShaderInstruction(hal, &cur, end, b, &rowB, &countB) != 0)
            return 1;
        uint32_t r = 0;
        if (b->CoIssue == 0) {
            // For add r0, r0, c1 followed by add r0, r0, -c1 and mul, neither add is translated:
            // mul is read into b and becomes a on the next turn.
            if (IsCancellingAddPair(hal, a, b) != 0) {
                // Both dropped: the next instruction is read over the second of the pair.
                if (DecodeShaderInstruction(hal, &cur, end, b, &rowB, &countB) != 0)
                    return 1;
                continue;
            }
            // The decoder writes no row for these two, so the row at hand may belong to an earlier
            // instruction; they must be skipped before translation.
            if (a->Opcode == D3DSIO_PHASE || a->Opcode == D3DSIO_COMMENT)
                continue;
            r = Translate(hal, rowA, a, cursor, countA);
        } else {
            if (b->Opcode == D3DSIO_END || a->Opcode == D3DSIO_PHASE || a->Opcode == D3DSIO_COMMENT)
                return 1; // a co-issue mark needs an instruction on both sides
            // A result of 1 means the second half reads what the first writes. Co-issued halves
            // both read the values from before the pair, so the second is translated first;
            // results 0 and 2 keep the stream order.
            if (OrderCoIssuePair(a, b) == 1) {
                r = Translate(hal, rowB, b, cursor, countB);
                if (r == 0)
                    r = Translate(hal, rowA, a, cursor, countA);
            } else {
                r = Translate(hal, rowA, a, cursor, countA);
                if (r == 0)
                    r = Translate(hal, rowB, b, cursor, countB);
            }
            fetchA = true;
        }
        // Passes on failures and the retry request alike; what was written to the scratch so far
        // is abandoned.
        if (r != 0)
            return r;
    }
}

// Closes the record list: appends the final move where one is called for, then lets the engine's
// operation mark the last record. The move comes first because it may itself be the last record.
// It returns 0, or 1 when the move cannot be emitted.
uint32_t EndOfProgram(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_INSN_DECODED* endInsn,
                      SHADER_IR_RECORD** cursor) {
    uint32_t type = D3DSPR_TEMP;
    // With this patch bit a stream up to 1.4 gets a move from r0 to the color output. Without it,
    // 1.4 alone has the flag, set by CompilePass, and its move goes from r0 to r0.
    if (state->VersionToken <= D3DPS_VERSION(1, 4) &&
        (CompilePatch(hal, GAME_PATCH_0_LOW) & kPatch0LFinalColorMove) != 0) {
        state->Flags16 |= PS_F16_FINAL_MOV;
        type = D3DSPR_COLOROUT;
    }
    if ((state->Flags16 & PS_F16_FINAL_MOV) != 0) {
        // Built by hand and sent straight to the emitter, without the checks and the source and
        // destination preparation of TranslatePixelInstruction. Every field the emitter depends on
        // must therefore be filled here.
        SHADER_INSN_DECODED mov{};
        mov.ShaderKind = SHADER_KIND_PIXEL;
        mov.CompileState = state;
        mov.Opcode = D3DSIO_MOV;
        SetDecodedDst(&mov.Dst, type, 0, 0, 0, 0xF, 0);
        SetDecodedSrc(&mov.Src[0], D3DSPR_TEMP, 0, 0, 0, 1, 2, 3);
        mov.Present = SHADER_HAS_DST | SHADER_HAS_SRC0;
        const SHADER_OPCODE_ROW* row = nullptr;
        if (LookupShaderOpcode(hal, &row, &mov, D3DSIO_MOV) != 0 || row->Opcode != D3DSIO_MOV ||
            row->pfnEmitPs == nullptr)
            return 1;
        SHADER_IR_RECORD* before = *cursor;
        // An emitter that reports success but writes nothing is a failure too: the lines below
        // patch the record before the cursor, which would then be an older record or lie in front
        // of the scratch.
        if (row->pfnEmitPs(hal, &mov, cursor) == 0 || *cursor == before)
            return 1;
        (*cursor)[-1].DstKind = static_cast<uint16_t>(type);
        (*cursor)[-1].DstNumber = 0;
    }
    CONTEXT_3D* c = hal->Current3D;
    // The table holds an untyped operation, so its signature has to agree with PS_MARK_FINAL_OP.
    // An empty slot skips the marking and its result is ignored.
    auto mark = reinterpret_cast<PS_MARK_FINAL_OP>(c->ops != nullptr ? c->ops->pfnMarkFinalPixelRecord : nullptr);
    if (mark != nullptr)
        mark(hal, endInsn, *cursor);
    return 0;
}

// Runs the passes over the records from start to end; the passes keep the record count. The new end.
SHADER_IR_RECORD* PostPasses(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_IR_RECORD* start,
                             SHADER_IR_RECORD* end) {
    // Set before the passes because the new end is computed from this count, not from the end
    // pointer passed in.
    state->RecordCount = static_cast<uint16_t>(end - start);
    PropagateInputMoves(hal, state, start, end);
    RemoveDeepestLoads(hal, state, start, end);
    const uint32_t pattern = DetectPowerPattern(hal, state, start, end);
    // The old pattern bits are cleared first, so a retry does not inherit a match from the first
    // pass. The shifted result is masked so that it cannot reach neighbouring flags.
    state->Flags = (state->Flags & ~PS_STATE_PATTERNS) | ((pattern << 11) & PS_STATE_PATTERNS);
    MergeChannelWrites(hal, state, start, end);
    FoldMulIntoAdd(hal, state, start, end);
    MergeScalarPairs(hal, state, start, end);
    RemoveProjectionDivides(hal, state, start, end);
    // Scalar pairing runs only when no power pattern was found, which is why detection has to come
    // earlier.
    if ((state->Flags & PS_STATE_PATTERNS) == 0)
        PairScalarOps(hal, state, start, end);
    PropagateTextureMoves(hal, state, start, end);
    if ((CompilePatch(hal, GAME_PATCH_2_LOW) & kPatch2LDeferPhase) != 0)
        DeferToLaterPhase(hal, state, start, end);
    MatchConstantProductPattern(hal, state, start, end);
    if (hal->ApplicationId != 268)
        RenameTemporaries(hal, state, start, end);
    return start + state->RecordCount;
}

// The scratch the records are written to, cleared: 0, or the failure of the pool (3 for the one that would read
// as the retry request).
uint32_t PrepareScratch(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    // The block stays on the context once obtained, so later compiles skip the allocation and only
    // pay for the clearing.
    if (c->nativeScratch == nullptr) {
        POOL_BLOCK_REQUEST request{VS_SCRATCH_POOL, PS_SCRATCH_BYTES, 0, nullptr, nullptr};
        const uint32_t r = AllocPoolBlock(hal, &request);
        if (r != 0)
            return r == kRetry ? HAL_NO_MEMORY : r;
        if (request.Result == nullptr)
            return 3;
        c->nativeScratch = static_cast<NATIVE_VS_INSTR*>(request.Result);
    }
    // Done for each pass, so the retry does not start over records the first pass left behind.
    ClearScratch(c);
    return 0;
}

// Keeps the records from start to end as the entry's code, lists the constants they read and opens every
// sampler of the key. 0, or 3 when the code block cannot be had.
uint32_t StoreCode(HAL_CONTEXT* hal, CONTEXT_3D* c, PS_OBJECT_ENTRY* e, PS_COMPILE_STATE* state,
                   SHADER_IR_RECORD* start, SHADER_IR_RECORD* end) {
    const uint32_t bytes = static_cast<uint32_t>(end - start) * sizeof(SHADER_IR_RECORD);
    void* code = nullptr;
    // A program without records is valid here: the entry gets a null code pointer and counts of
    // zero instead of an empty allocation.
    if (bytes != 0) {
        if (AllocTagged(bytes, TAG_ENGINE_3D, &code) != 0)
            return 3;
        std::memcpy(code, start, bytes);
    }
    // The earlier code is released only once its replacement exists, so a failed allocation leaves
    // the entry as it was.
    FreeTagged(e->code);
    e->code = code;
    // The start and end pointers point into this scratch, so the records cannot be read through
    // them after this line; the copy above has to come first.
    ClearScratch(c);
    state->RecordCount = static_cast<uint16_t>(bytes / sizeof(SHADER_IR_RECORD));
    // Counted in 32-bit words, while RecordCount counts whole records; both are stored in 16 bits.
    state->CodeWords = static_cast<uint16_t>(bytes / 4);
    ListUsedConstants(state);
    PS_STATE_KEY* key = state->Key;
    const uint32_t samplers = CompileCaps(hal, kCapsKeySamplers);
    // Bounded by the device limit and by the key's array. With a limit of 4, entries 0 to 3 are
    // set to 0xFF and the mask gains 0x0F.
    for (uint32_t n = 0; n < samplers && n < PS_KEY_SAMPLERS; ++n) {
        key->Sampler[n] = 0xFF;
        key->SamplerMask |= static_cast<uint8_t>(1u << n);
    }
    return 0;
}

// Compiles one stream into the entry: sets up the state, runs the instruction loop, ends the
// program, runs the post passes and stores the code. Any nonzero result leaves the entry half
// filled, and the caller must either run the retry or clean up with CompileFail.
uint32_t CompilePass(const PASS& p, uint32_t retryFlag) {
    HAL_CONTEXT* hal = p.hal;
    CONTEXT_3D* c = p.c;
    PS_OBJECT_ENTRY* e = p.e;
    if (const uint32_t r = AllocState(e); r != 0)
        return r;
    auto* state = static_cast<PS_COMPILE_STATE*>(e->compileState);
    PS_STATE_KEY* key = state->Key;
    state->Flags |= retryFlag;
    // Compared against the stream of this pass, which for a substituted program is the replacement
    // and not what the application sent.
    if (StreamEquals(p.tokens, p.bytes, PixelStoredStreams()->Known556, PS_STREAM_KNOWN_556_BYTES)) {
        state->Flags |= PS_STATE_KNOWN_STREAM;
        key->Flags |= PS_KEY_KNOWN_STREAM;
    }
    state->Flags &= ~PS_STATE_CLEARED_EACH;
    if (p.substituted) {
        state->Flags |= PS_STATE_SUBSTITUTED;
        key->Flags |= PS_KEY_SUBSTITUTED;
    }
    state->Context = c;
    // The decoder and EndOfProgram take the version from the state, so it has to be in place
    // before the loop starts.
    state->VersionToken = p.tokens[0];
    state->Handle = p.handle;
    state->RecordCount = 0;
    // Reset together with the position mapping below. If the count survived into a retry, the
    // position input would land one lower, for example at 6 instead of 7 with 8 inputs.
    state->ExtraInputs = 0;
    state->ExtraInputSources = 0;
    state->MoreFlags &= ~PS_MORE_POSITION_MAPPED; // every pass maps the position input afresh
    state->Flags16 &= static_cast<uint16_t>(~PS_F16_OVERFLOW);
    if (state->VersionToken == D3DPS_VERSION(1, 4))
        state->Flags16 |= PS_F16_FINAL_MOV;
    else
        state->Flags16 &= static_cast<uint16_t>(~PS_F16_FINAL_MOV);
    WriteIdentitySwizzles(hal, state);

    SHADER_INSN_DECODED a{}, b{};
    // Set once for both slots: the decoder keeps these two fields when it clears an instruction,
    // and the translation finds its state through them.
    a.ShaderKind = b.ShaderKind = SHADER_KIND_PIXEL;
    a.CompileState = b.CompileState = state;
    // Resets the register maps and counters but leaves the flags, version and handle set above, so
    // it can come after them.
    ResetPixelCompileState(hal, state);

    if (const uint32_t r = PrepareScratch(hal, c); r != 0)
        return r;
    SHADER_IR_RECORD* const start = ScratchStart(c);
    SHADER_IR_RECORD* cursor = start;

    // One past the last whole token; the decoder fails on reaching it, so a stream without an end
    // token is rejected.
    const uint32_t* end = p.tokens + p.bytes / 4;
    if (const uint32_t r = RunLoop(hal, p.tokens, end, &a, &b, &cursor); r != 0)
        return r;
    if (const uint32_t r = EndOfProgram(hal, state, &a, &cursor); r != 0)
        return r;
    cursor = PostPasses(hal, state, start, cursor);
    if (const uint32_t r = StoreCode(hal, c, e, state, start, cursor); r != 0)
        return r;
    // The pattern bits are final only after the post passes, so the key flag is taken from them
    // here.
    if ((state->Flags & PS_STATE_PATTERNS) != 0)
        key->Flags |= PS_KEY_PATTERN;
    if (hal->Kind == HAL_CONTEXT_KIND_SHARED)
        key->Flags |= PS_KEY_KIND8;
    return 0;
}

// Runs a compile pass, and the retry pass when the first asks for it.
uint32_t CompileWithRetry(const PASS& p) {
    // The first pass may ask for a retry, as when a dependency depth reaches 4; the second runs
    // with the flag under which that depth is a plain failure. A request from the second pass is
    // turned into 1, so there are at most two passes.
    uint32_t r = CompilePass(p, 0);
    if (r == kRetry) {
        r = CompilePass(p, PS_STATE_RETRY);
        if (r == kRetry)
            r = 1;
    }
    return r;
}

// Undoes a failed create and hands the code back so callers can return it directly. The blocks are
// released before the entry is zeroed, since zeroing drops the pointers to them. OpenEntry already
// released the variants. The entry ends up not in use.
uint32_t CompileFail(CONTEXT_3D* c, PS_OBJECT_ENTRY* e, uint32_t* work, uint32_t code) {
    FreeTagged(work);
    FreeEntryCompile(e);
    std::memset(e, 0, sizeof *e);
    ClearScratch(c);
    return code;
}

// The entry of a handle made ready for a compile: the table grown to hold it, what an earlier compile left
// freed (the variants and constant buffers too: a bind may have taken a buffer without any variant), the
// variant settings written. 0, or the failure of the growth.
uint32_t OpenEntry(HAL_CONTEXT* hal, CONTEXT_3D* c, int32_t handle, uint32_t createFlags, PS_OBJECT_ENTRY** out) {
    if (const uint32_t r = GrowPixelShaderTable(c, handle); r != 0)
        return r;
    // Looked up after the growth, because that may have moved the table.
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, handle);
    FreeEntryCompile(e);
    FreePixelShaderVariants(hal, e);
    e->inUse = 1;
    e->variantLimit = kVariantLimit;
    // A configuration bit drops the second variant setting by storing length 0 for it.
    e->keyLength = (c->configByte & kConfigNoSecondSetting) != 0 ? 0 : kSecondVariantSetting;
    e->constBufferSize = kConstBufferSize;
    e->builtIn = (createFlags & PS_CREATE_BUILT_IN) != 0 ? 1 : 0;
    e->createFlag4 = (createFlags & PS_CREATE_FLAG4) != 0 ? 1 : 0;
    *out = e;
    return 0;
}

} // namespace

// Finds the slot of a handle, or null when the table does not reach it. It does not look at inUse,
// so a handle inside the table that was never created still yields its zeroed entry.
PS_OBJECT_ENTRY* FindPixelShaderEntry(CONTEXT_3D* c, int32_t handle) {
    if (c == nullptr || c->psTable == nullptr)
        return nullptr;
    if (handle >= 0)
        return handle < c->psPositiveCount ? c->psTable + handle : nullptr;
    // Widened before the negation because the lowest 32-bit value has no positive counterpart. The
    // comparison is strict: with a negative count of 4, -3 is found and -4 is not.
    return -static_cast<int64_t>(handle) < c->psNegativeCount ? c->psTable + handle : nullptr;
}

// Creates the program of a handle from a token stream, or from the library for a built-in one. A
// stream is copied, patched if it matches a known one, compiled with a possible retry, and matched
// against the library if that option is set. Returns 0, 1 for refused input or a failed
// translation, 3 when memory runs out, or another code from the scratch pool. Failures after
// OpenEntry leave the entry zeroed.
uint32_t CompilePixelShader(HAL_CONTEXT* hal, void* argsIn) {
    auto* args = static_cast<SHADER_CREATE_ARGS*>(argsIn);
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || args == nullptr)
        return 1;
    c->shaderWork = 1;
    const bool builtIn = (args->CreateFlags & PS_CREATE_BUILT_IN) != 0;
    // A stream is checked before anything is allocated.
    if (!builtIn && (args->Tokens == nullptr || args->ByteSize < 4 || !AcceptedVersion(args->Tokens[0])))
        return 1;
    PS_OBJECT_ENTRY* e = nullptr;
    if (const uint32_t r = OpenEntry(hal, c, args->Handle, args->CreateFlags, &e); r != 0)
        return r;

    // A built-in program brings no stream: the tokens are not looked at and ByteSize carries its
    // library index. Only the state is allocated here, without a key.
    if (builtIn) {
        void* block = nullptr;
        if (AllocTagged(sizeof(PS_COMPILE_STATE), TAG_ENGINE_3D, &block) != 0)
            return CompileFail(c, e, nullptr, 3);
        std::memset(block, 0, sizeof(PS_COMPILE_STATE));
        e->compileState = block;
        auto* state = static_cast<PS_COMPILE_STATE*>(block);
        state->Context = c;
        WriteIdentitySwizzles(hal, state);
        RegisterLibraryShader(hal, e, args->Handle, args->ByteSize);
        return 0;
    }

    // Rounded down to whole tokens, so 10 bytes become 8. The check above demands at least 4, so
    // the version token is always included.
    const uint32_t bytes = args->ByteSize & ~3u;
    const uint32_t version = args->Tokens[0];
    // The entry's copy: the stream as received, or as the indirection limit rewrote it.
    void* block = nullptr;
    if (AllocTagged(bytes, TAG_ENGINE_3D, &block) != 0)
        return CompileFail(c, e, nullptr, 3);
    std::memcpy(block, args->Tokens, bytes);
    e->tokenCopy = static_cast<uint32_t*>(block);
    e->tokenCopySize = bytes;
    // Runs on the entry's copy before the working copy is taken from it, so the passes, the stream
    // comparisons and the library match all see the rewritten tokens.
    if ((hal->CompatibilityFlags & kGlobalLimitIndirections) != 0 && version >= D3DPS_VERSION(2, 0))
        LimitTextureIndirections(hal, e->tokenCopy, bytes);
    e->substitutedCode = nullptr;
    e->substitutedCompileState = nullptr;

    // The working copy every pass reads; the per-application patches go into it only.
    if (AllocTagged(bytes, TAG_ENGINE_3D, &block) != 0)
        return CompileFail(c, e, nullptr, 3);
    auto* work = static_cast<uint32_t*>(block);
    // A separate copy keeps the patches below out of tokenCopy, which MatchProgramLibrary compares
    // with the library later.
    std::memcpy(work, e->tokenCopy, bytes);

    const PS_STORED_STREAMS* stored = PixelStoredStreams();
    // The whole stream has to match before fixed positions are overwritten, so the indices always
    // refer to the tokens they were chosen for. The comparisons further down see the patched
    // tokens.
    if (StreamEquals(work, bytes, stored->PatchA, PS_STREAM_PATCH_A_BYTES)) {
        work[6] = work[3];
        work[15] = 0xA0FF0000;
    }
    if (CompileAppCases(hal, 399) && StreamEquals(work, bytes, stored->PatchB, PS_STREAM_PATCH_B_BYTES)) {
        work[83] = 0x03000005;
        work[86] = 0x80000005;
    }
    bool substitute = false;
    // The replacement is used only when the patch bit is set, the application's stream matches
    // exactly and the stored replacement has its expected size.
    if ((CompilePatch(hal, GAME_PATCH_2_LOW) & kPatch2LSubstitute) != 0 &&
        StreamEquals(work, bytes, stored->Replaced, PS_STREAM_REPLACED_BYTES) &&
        stored->Replacement.Tokens != nullptr && stored->Replacement.Bytes == PS_STREAM_REPLACEMENT_BYTES)
        substitute = true;
    // Only marks the entry; the stream and its compile go on unchanged.
    if (CompileAppCases(hal, 136))
        for (const PS_STORED_STREAM& known : stored->Known136)
            if (known.Tokens != nullptr && known.Bytes == bytes && std::memcmp(work, known.Tokens, bytes) == 0)
                e->applicationMark = 1;

    // The pass starts on the application's stream and is pointed at the replacement only when one
    // is to be used.
    PASS pass{hal, c, e, args->Handle, work, bytes, false};
    if (substitute) {
        pass.tokens = stored->Replacement.Tokens;
        pass.bytes = stored->Replacement.Bytes;
        pass.substituted = true;
    }
    if (const uint32_t r = CompileWithRetry(pass); r != 0)
        return CompileFail(c, e, work, r);
    // For application 162 the replacement stays as the entry's one program, and the library match
    // can still follow. Otherwise both programs are compiled, the replacement first.
    if (substitute && !CompileAppCases(hal, 162)) {
        // The substituted program is kept beside the compile of the application's own stream.
        e->substitutedCode = e->code;
        // Code and state are moved, not copied, and the main fields nulled. AllocState then builds
        // a fresh state for the second compile, and StoreCode does not release the code just kept.
        e->substitutedCompileState = e->compileState;
        e->code = nullptr;
        e->compileState = nullptr;
        pass.tokens = work;
        pass.bytes = bytes;
        // A failure here discards the substituted program as well, since CompileFail releases both
        // sets of fields.
        if (const uint32_t r = CompileWithRetry(pass); r != 0)
            return CompileFail(c, e, work, r);
    } else if ((hal->OptionWord & HAL_OPTION_LIBRARY_MATCH) != 0) {
        MatchProgramLibrary(hal, e, args->Handle);
    }
    // Not earlier: the pass reads its tokens from this block until the last compile is done.
    FreeTagged(work);
    return 0;
}

// Compiles from a callback that writes the records itself, in place of a token stream. It shares
// the entry, state, scratch and storing steps with the stream path, but keeps no token copy and
// runs neither the post passes nor a retry. Failures after OpenEntry go through CompileFail.
uint32_t CompilePixelShaderWalk(HAL_CONTEXT* hal, int32_t handle, PS_INSTRUCTION_WALK walk, void* source) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || walk == nullptr)
        return 1;
    c->shaderWork = 1;
    PS_OBJECT_ENTRY* e = nullptr;
    if (const uint32_t r = OpenEntry(hal, c, handle, 0, &e); r != 0)
        return r;
    if (AllocState(e) != 0)
        return CompileFail(c, e, nullptr, 3);
    auto* state = static_cast<PS_COMPILE_STATE*>(e->compileState);
    state->Context = c;
    // There is no version token to read, so the state is given 2.0 for the steps that depend on
    // the version.
    state->VersionToken = D3DPS_VERSION(2, 0);
    state->Handle = handle;
    WriteIdentitySwizzles(hal, state);
    ResetPixelCompileState(hal, state);
    if (const uint32_t r = PrepareScratch(hal, c); r != 0)
        return CompileFail(c, e, nullptr, r);
    SHADER_IR_RECORD* const start = ScratchStart(c);
    SHADER_IR_RECORD* cursor = start;
    SHADER_INSN_DECODED insn{};
    insn.ShaderKind = SHADER_KIND_PIXEL;
    insn.CompileState = state;
    // The callback must leave the cursor one past its last record. A retry request becomes 1, as
    // this path has no second pass to offer.
    if (const uint32_t r = walk(hal, source, &insn, &cursor); r != 0)
        return CompileFail(c, e, nullptr, r == kRetry ? 1 : r);
    auto mark = reinterpret_cast<PS_MARK_FINAL_OP>(c->ops != nullptr ? c->ops->pfnMarkFinalPixelRecord : nullptr);
    if (mark != nullptr)
        mark(hal, &insn, cursor);
    state->RecordCount = static_cast<uint16_t>(cursor - start);
    if (const uint32_t r = StoreCode(hal, c, e, state, start, cursor); r != 0)
        return CompileFail(c, e, nullptr, r);
    state->Key->Flags |= PS_KEY_FROM_TREE;
    return 0;
}

// Releases all an entry holds and zeroes it; the table keeps its size. The argument points at the
// handle itself. It returns 1 when the table does not reach the handle.
uint32_t DeletePixelShader(HAL_CONTEXT* hal, void* argsIn) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || argsIn == nullptr)
        return 1;
    const int32_t handle = *static_cast<const int32_t*>(argsIn);
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, handle);
    if (e == nullptr)
        return 1;
    FreeEntryCompile(e);
    // The library remembers a current handle by number; left alone, it could be taken for a later
    // program created under the same handle.
    auto* library = static_cast<PS_PROGRAM_LIBRARY*>(c->programLibrary);
    if (library != nullptr && library->CurrentHandle == handle)
        library->CurrentHandle = 0;
    // The variants and the constant buffers (a bind may have taken a buffer without any variant).
    FreePixelShaderVariants(hal, e);
    if (hal->Kind == HAL_CONTEXT_KIND_SHARED)
        for (void*& blockField : e->kind8Blocks)
            FreeBlock(blockField);
    // Has to come after all the releases, since they find their blocks through the entry.
    std::memset(e, 0, sizeof *e);
    if (c->currentPixelShader == handle)
        c->currentPixelShader = 0;
    return 0;
}

// The cursor stands one past the last record, so the record before it gets the flag. With no
// records the cursor equals the start and nothing is marked; a cursor exactly at the end of the
// scratch is still accepted. The result is 0 in all cases.
uint32_t MarkFinalPixelRecord(HAL_CONTEXT* hal, SHADER_INSN_DECODED*, SHADER_IR_RECORD* cursor) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || c->nativeScratch == nullptr || cursor == nullptr)
        return 0;
    SHADER_IR_RECORD* start = ScratchStart(c);
    if (cursor > start && cursor <= start + PS_SCRATCH_RECORDS)
        cursor[-1].Flags |= PS_IR_LAST;
    return 0;
}

// Puts the maps, slots and counters in their starting condition before a pass. Flags, version,
// handle, record count and extra inputs are untouched, so the caller must set or clear those
// itself.
void ResetPixelCompileState(HAL_CONTEXT* hal, PS_COMPILE_STATE* state) {
    std::memset(state->Depth, 0, sizeof state->Depth);
    std::memset(state->ColorDepth, 0, sizeof state->ColorDepth);
    uint32_t n = CompileCaps(hal, kCapsNativeTemps);
    // The device limit is cut to the size of the state's arrays; a device reporting more must not
    // lead to indexing past them.
    state->NativeCount = n < PS_MAX_NATIVE_TEMPS ? n : PS_MAX_NATIVE_TEMPS;
    uint32_t slots = CompileCaps(hal, kCapsTextureSlots);
    if (slots > PS_TEXTURE_SLOTS)
        slots = PS_TEXTURE_SLOTS;
    // The front begins at 0 and the back at the slot count: with 8 slots they are 0 and 8.
    state->FrontSlot = state->FrontSlot2 = 0;
    state->BackSlot = state->BackSlot2 = static_cast<uint8_t>(slots);
    const PS_NATIVE_REG texture{3, 0, 3, 0, 0, 0, {}};
    const PS_NATIVE_REG temp{0, 0, 3, 0, 0, 0, {}};
    const PS_REG_MAP_ENTRY textureEntry{0, 0, PS_KIND_TEXTURE, 0, 0, 0};
    const PS_REG_MAP_ENTRY tempEntry{0, 0, PS_KIND_TEMP, 0, 0, 0};
    for (uint32_t i = 0; i < PS_TEXTURE_SLOTS; ++i) {
        state->DriverTexture[i] = texture;
        state->DriverTextureMap[i] = textureEntry;
        state->LinkTextureByte[i] = 0;
        state->TexSlots[i] = PS_TEX_SLOT{0, 0, 0, PS_SLOT_FREE, 0};
    }
    // The temporary and texture maps are kept per phase, so every phase gets its own starting set.
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        for (uint32_t i = 0; i < PS_TEXTURE_SLOTS; ++i)
            state->FetchSlot[p][i] = texture;
        for (uint32_t i = 0; i < PS_LINK_TEXTURE_REGISTERS; ++i)
            state->TextureMap[p][i] = textureEntry;
        for (uint32_t i = 0; i < PS_TEMP_NUMBERS; ++i) {
            state->NativeTemp[p][i] = temp;
            state->TempMap[p][i] = tempEntry;
            state->Pairs[p][i] = PS_PAIR_ENTRY{PS_NO_PARTNER, 0, 0};
        }
        state->NativeInUse[p] = 0;
        state->Phases[p] = PS_PHASE_RECORD{1, static_cast<uint8_t>(p), 2, 0};
        state->CarryCount[p] = 0;
        state->CarrySlot[p] = 0;
    }
    state->VirtualInUse = 0;
    std::memset(state->LatestUser, 0, sizeof state->LatestUser);
    std::memset(state->ConstMap, 0, sizeof state->ConstMap);
    std::memset(state->ConstBytes, 0, sizeof state->ConstBytes);
    std::memset(state->TexcoordInput, 0, sizeof state->TexcoordInput);
    std::memset(state->SamplerType, 0, sizeof state->SamplerType);
    state->HighestSampler = 0;
    state->DeclaredTexcoords = 0;
    state->KillMask = 0;
    state->PadCount = 0;
    // Each input register starts mapped to its own number.
    for (uint32_t v = 0; v < PS_INPUTS; ++v)
        state->Inputs[v] = PS_INPUT_MAP{PS_KIND_INPUT, static_cast<uint8_t>(v), 2};
    // r0 keeps temporary number 0; every other rN is taken at its first use.
    for (uint32_t r = 0; r < PS_D3D_TEMPS; ++r) {
        state->Renumber[r][0] = 0;
        state->Renumber[r][1] = 0;
    }
    state->Renumber[0][1] = 1;
    state->TempMap[0][0].D3DNumber = 0;
}

// Turns one decoded instruction into records: check, sources, destination, emission, finishing,
// release of temporaries. Returns 0, 1 on failure, or the retry request. The order matters, as
// each step works on what the one before left in the instruction and the state.
uint32_t TranslatePixelInstruction(HAL_CONTEXT* hal, const SHADER_OPCODE_ROW* row, SHADER_INSN_DECODED* insn,
                                   SHADER_IR_RECORD** cursor, uint32_t sourceCount) {
    auto* state = static_cast<PS_COMPILE_STATE*>(insn->CompileState);
    if (row == nullptr || state == nullptr)
        return 1;
    // For this application, writes to color outputs other than 0 are dropped: the instruction
    // counts as done and produces no record.
    if (hal->ApplicationId == 393 && (insn->Present & SHADER_HAS_DST) != 0 && insn->Dst.Type == D3DSPR_COLOROUT &&
        insn->Dst.Register != 0)
        return 0;
    if (row->pfnCheckPs == nullptr || row->pfnCheckPs(hal, insn, cursor) == 0)
        return 1;
    if (sourceCount != 0) {
        // Depth 3 goes on. Depth 4 or more asks for the retry pass in the first pass and fails in
        // the second, where the retry flag is set. Instructions without prepared sources, such as
        // a constant definition, skip this test.
        const uint32_t depth = ComputeDependencyDepth(insn);
        insn->TexDepth = depth;
        if (depth >= 4)
            return (state->Flags & PS_STATE_RETRY) != 0 ? 1 : kRetry;
        // Sources come before the destination, so in add r0, r0, c1 the read of r0 is prepared
        // before the write to it.
        if (PrepareSources(hal, insn, cursor, sourceCount) == 0)
            return 1;
    }
    uint32_t finish = 0;
    if ((insn->Present & SHADER_HAS_DST) != 0) {
        finish = PrepareDestination(hal, insn, cursor);
        if (finish == PS_PREPARE_FAILED)
            return 1;
        // Recorded once the destination is prepared, and again after FinishDestination where that
        // runs.
        RecordDependencyDepth(insn);
    }
    // Remembers where this instruction's records begin. FinishDestination gets this position, and
    // a comparison with it shows whether anything was emitted.
    SHADER_IR_RECORD* const before = *cursor;
    if (row->pfnEmitPs == nullptr || row->pfnEmitPs(hal, insn, cursor) == 0)
        return 1;
    // Finishing runs only when the preparation asked for it with 1 and at least one record exists
    // to work on.
    if (finish == 1 && *cursor != before) {
        FinishDestination(hal, insn, before, cursor);
        RecordDependencyDepth(insn);
    }
    // Comes last because the finishing step above may still need the temporaries of this
    // instruction.
    ReleaseInstructionTemps(hal, state, 0);
    return 0;
}

// The index is the library position that a built-in create passes in its ByteSize field.
void RegisterLibraryShader(HAL_CONTEXT* hal, PS_OBJECT_ENTRY* entry, int32_t handle, uint32_t index) {
    CopyPixelShaderDefConstants(hal, entry, handle, index);
    PreparePixelShaderRecord(hal, entry, handle, index);
}

// Compares the entry's token copy with each library program and installs a variant for each one
// that is equal. It does not stop at the first match, so several records holding the same stream
// all get installed. Without a library or a token copy it does nothing.
void MatchProgramLibrary(HAL_CONTEXT* hal, PS_OBJECT_ENTRY* entry, int32_t handle) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    auto* library = c != nullptr ? static_cast<PS_PROGRAM_LIBRARY*>(c->programLibrary) : nullptr;
    if (library == nullptr || library->Records == nullptr || library->Data == nullptr || entry->tokenCopy == nullptr)
        return;
    for (uint32_t k = 0; k < library->Count; ++k) {
        const PS_LIBRARY_RECORD& record = library->Records[k];
        // The offset is tested before it is subtracted, so the subtraction cannot wrap. With 100
        // bytes of data, offset 90 and size 20, 10 bytes remain and the record is skipped.
        if (record.Size != entry->tokenCopySize || record.DataOffset > library->DataSize ||
            library->DataSize - record.DataOffset < record.Size)
            continue;
        if (std::memcmp(library->Data + record.DataOffset, entry->tokenCopy, record.Size) == 0)
            InstallLibraryPixelVariant(c, handle, &record, library->Data);
    }
}

// ---- decoding

namespace {

// The register types and numbers a pixel stream may name (checked before anything indexes by them).
bool OperandAllowed(HAL_CONTEXT* hal, uint32_t token, bool destination) {
    // A parameter token must have its top bit set. Bits 13 to 15 must be clear, which among others
    // refuses relative addressing, as Direct3D 9 marks it in bit 13.
    if ((token & D3DSP_PARAMETER_TOKEN) == 0 || (token & 0xE000) != 0)
        return false;
    return PixelRegisterAllowed(hal, D3DSP_REGTYPE_OF(token), token & D3DSP_REGNUM_MASK, destination);
}

// Admits modifiers 0 to 8 in any version and the two divides where noted below; higher ones, such
// as absolute value, are refused.
bool SourceModifierAllowed(uint32_t token, uint32_t version, uint32_t opcode) {
    const uint32_t m = (token & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT;
    if (m <= 8)
        return true;
    if (m == 9 || m == 10) // _dz, _dw: ps_1_4 texld and texcrd only
        return version == D3DPS_VERSION(1, 4) && (opcode == D3DSIO_TEX || opcode == D3DSIO_TEXCOORD);
    return false;
}

// Without a linked state the version reads as 0, which equals no real version token, so
// version-bound forms are refused.
uint32_t Version(const SHADER_INSN_DECODED* insn) {
    auto* state = static_cast<const PS_COMPILE_STATE*>(insn->CompileState);
    return state != nullptr ? state->VersionToken : 0;
}

bool DecodeDst(HAL_CONTEXT* hal, const uint32_t* token, SHADER_INSN_DECODED* insn, bool declaration = false) {
    // A declaration may name the position register; no instruction writes it.
    return OperandAllowed(hal, *token, !declaration) && DecodeDstToken(hal, token, insn) != 0;
}

} // namespace

// Decides whether a register may be named, so that later code can index the state's arrays by its
// number. Constants are accepted as destinations too, which a constant definition needs.
bool PixelRegisterAllowed(HAL_CONTEXT* hal, uint32_t type, uint32_t n, bool destination) {
    switch (type) {
        case D3DSPR_TEMP:
            return n < PS_D3D_TEMPS;
        case D3DSPR_INPUT:
            return n < PS_INPUTS;
        case D3DSPR_CONST:
            return n < PS_CONSTANTS;
        case D3DSPR_TEXTURE:
            // Both bounds are needed: the device limit says what exists, the constant how large
            // the state's array is.
            return n < CompileCaps(hal, kCompileCapsTexcoordInputs) && n < PS_TEXCOORD_INPUTS;
        case D3DSPR_SAMPLER:
            return n < CompileCaps(hal, kCompileCapsSamplers) && n < PS_SAMPLERS;
        case D3DSPR_COLOROUT:
            return n < PS_COLOR_OUTPUTS;
        case D3DSPR_DEPTHOUT:
            return n == 0;
        case D3DSPR_MISCTYPE:
            return n == 0 && !destination; // the position register only
        default:
            return false;
    }
}

// Decodes one instruction. On entry the cursor is on the last token already read, on success on
// the last token of this instruction. For a mov at token 1 with a destination and one source it
// ends on 3, and the next call starts at 4. Returns 1 for an operand that is refused or a stream
// that ends too early. The row is not written for end, phase and comment.
uint32_t DecodeShaderInstruction(HAL_CONTEXT* hal, const uint32_t** cursor, const uint32_t* end,
                                 SHADER_INSN_DECODED* insn, const SHADER_OPCODE_ROW** rowOut, uint32_t* sourceCount) {
    // The instruction is cleared completely so nothing remains from its last use; these two fields
    // were set by the caller and have to survive that.
    const uint32_t kind = insn->ShaderKind;
    void* link = insn->CompileState;
    *insn = SHADER_INSN_DECODED{};
    insn->ShaderKind = kind;
    insn->CompileState = link;
    *sourceCount = 0;
    const uint32_t* p = *cursor + 1;
    if (p >= end)
        return 1; // no end token within the stream
    *cursor = p;
    const uint32_t token = *p;
    insn->Opcode = token & D3DSI_OPCODE_MASK;
    insn->Control = (token & D3DSP_OPCODESPECIFICCONTROL_MASK) >> D3DSP_OPCODESPECIFICCONTROL_SHIFT;
    if (insn->Opcode == D3DSIO_END || insn->Opcode == D3DSIO_PHASE)
        return 0;
    if (insn->Opcode == D3DSIO_COMMENT) {
        const uint32_t length = (token & D3DSHADER_COMMENTSIZE_MASK) >> D3DSHADER_COMMENTSIZE_SHIFT;
        // The number of tokens left is compared with the length, before any pointer is moved past
        // the end.
        if (static_cast<size_t>(end - p - 1) < length)
            return 1;
        *cursor = p + length;
        return 0;
    }
    // Read after the end, phase and comment exits, so those three always report no co-issue.
    insn->CoIssue = (token & D3DSI_COISSUE) != 0 ? 1 : 0;
    const SHADER_OPCODE_ROW* row = nullptr;
    if (LookupShaderOpcode(hal, &row, insn, insn->Opcode) != 0 || row == nullptr || row->Opcode != insn->Opcode)
        return 1;
    *rowOut = row;
    // Tokens left after the opcode token. Each form below checks its own need against this before
    // it reads an operand.
    const size_t left = static_cast<size_t>(end - p - 1);
    const uint32_t version = Version(insn);

    if (insn->Opcode == D3DSIO_DCL) {
        if (left < 2 || !DecodeDst(hal, p + 2, insn, true))
            return 1;
        // The first operand token of a declaration describes its usage and the second is the
        // register, so the usage token travels in the payload.
        insn->Src[0].Payload[0] = p[1];
        *cursor = p + 2;
        return 0;
    }
    if (insn->Opcode == D3DSIO_DEF) {
        if (left < 5 || !DecodeDst(hal, p + 1, insn))
            return 1;
        // The four values are kept as raw bits, without conversion.
        for (uint32_t k = 0; k < 4; ++k)
            insn->Src[0].Payload[k] = p[2 + k];
        *cursor = p + 5;
        return 0;
    }
    if (insn->Opcode == SHADER_OP_SWZ) {
        if (left < 3 || !DecodeDst(hal, p + 1, insn) || !OperandAllowed(hal, p[2], false) ||
            !SourceModifierAllowed(p[2], version, insn->Opcode) || DecodeSrcToken(hal, p + 2, 0, insn, nullptr) == 0)
            return 1;
        // The whole selector byte (zero, one, negation) stays for the emitter; Select keeps the component.
        for (uint32_t c = 0; c < 4; ++c) {
            // A selector byte of 0x83 gives Select 3 and Payload 0x83: the low two bits name the
            // component and the full byte keeps the rest.
            insn->Src[0].Select[c] = (p[3] >> (8 * c)) & 3;
            insn->Src[0].Payload[c] = (p[3] >> (8 * c)) & 0xFF;
        }
        // Its one source is prepared as any other: a ps_2_0 texture register reads its coordinate.
        *sourceCount = 1;
        *cursor = p + 3;
        return 0;
    }
    // Follows the last token consumed, and becomes the cursor once all operands are accepted.
    const uint32_t* q = p;
    if (row->DstCount != 0) {
        if (left < 1 || !DecodeDst(hal, q + 1, insn))
            return 1;
        ++q;
        const HAL_CONTEXT* h = hal;
        // The setting adds the partial precision bit to each ordinary destination, whatever the
        // stream asked for.
        if (h->Settings != nullptr && h->Settings[DS_VKTDW_PPS_PartialPrecision] != 0)
            insn->Dst.ResultModifier |= 2;
    }
    if (row->SrcCount == 0) {
        *cursor = q;
        return 0;
    }
    // The number of source tokens can depend on the version and on the token itself, so the
    // table's count is only the starting point.
    const uint32_t count = CountSourceTokens(version, token, row->SrcCount);
    if (count > 4 || static_cast<size_t>(end - q - 1) < count)
        return 1;
    auto* state = static_cast<PS_COMPILE_STATE*>(insn->CompileState);
    for (uint32_t i = 0; i < count; ++i) {
        ++q;
        // Register and modifier are checked before the token is decoded, so refused operands are
        // not decoded at all.
        if (!OperandAllowed(hal, *q, false) || !SourceModifierAllowed(*q, version, insn->Opcode) ||
            DecodeSrcToken(hal, q, i, insn, nullptr) == 0)
            return 1;
        // The position register is turned into an ordinary texture coordinate operand here, and
        // bit 0 of Control tells later steps that the instruction reads it.
        if (insn->Src[i].Type == D3DSPR_MISCTYPE) {
            if (state == nullptr || MapPositionInput(hal, state, &insn->Src[i]) == 0)
                return 1;
            insn->Control |= 1;
        }
    }
    *sourceCount = count;
    *cursor = q;
    return 0;
}

// Gives the position a texture coordinate input on its first use in a pass and points later uses
// at the same one. Returns 0 when the driver's extra inputs have used up all there are, which
// includes a device limit of zero.
uint32_t MapPositionInput(HAL_CONTEXT* hal, PS_COMPILE_STATE* state, SHADER_SRC_DECODED* src) {
    if ((state->MoreFlags & PS_MORE_POSITION_MAPPED) == 0) {
        uint32_t inputs = CompileCaps(hal, kCompileCapsTexcoordInputs);
        if (inputs > PS_TEXCOORD_INPUTS)
            inputs = PS_TEXCOORD_INPUTS;
        if (state->ExtraInputs >= inputs)
            return 0;
        // The driver's inputs are taken from the top, away from the ones the application declares.
        const uint32_t index = inputs - 1 - state->ExtraInputs;
        // With 8 inputs and no extra ones taken, the index is 7; a further extra input would get
        // 6.
        state->PositionInput = static_cast<uint16_t>(index);
        ++state->ExtraInputs;
        state->MoreFlags |= PS_MORE_POSITION_MAPPED;
        state->TexcoordInput[index][0] = 0xF;
        state->TexcoordInput[index][1] = 4;
    }
    src->Type = D3DSPR_TEXTURE;
    src->Register = state->PositionInput;
    return 1;
}

namespace {

// The mask, modifier and shift count as well as the register, so writes to r0.x and r0.xyz are
// different destinations.
bool SameDst(const SHADER_DST_DECODED& x, const SHADER_DST_DECODED& y) {
    return x.Register == y.Register && x.Type == y.Type && x.WriteMask == y.WriteMask &&
           x.ResultModifier == y.ResultModifier && x.Shift == y.Shift && x.IrFlags == y.IrFlags &&
           std::memcmp(x.Work, y.Work, sizeof x.Work) == 0;
}

// Compares two operands, but takes the second one's modifier from the argument. A caller can thus
// ask whether they would be equal with another modifier, or pass the operand's own for a plain
// comparison.
bool SameSrc(const SHADER_SRC_DECODED& x, const SHADER_SRC_DECODED& y, uint32_t modifierY) {
    return std::memcmp(x.Select, y.Select, sizeof x.Select) == 0 && x.Modifier == modifierY &&
           x.Relative == y.Relative && x.AddressComponent == y.AddressComponent && x.Register == y.Register &&
           x.Type == y.Type && x.IrFlags == y.IrFlags;
}

// The modifier with its negation toggled, or 0xFF when it has no negated form.
uint32_t CompileToggleNegate(uint32_t m) {
    // The forms come in pairs, a plain one and its negation: 0 and 1, 2 and 3, 4 and 5, 7 and 8.
    // Modifier 6 has no partner and falls to the default.
    switch (m) {
        case 0:
            return 1;
        case 1:
            return 0;
        case 2:
            return 3;
        case 3:
            return 2;
        case 4:
            return 5;
        case 5:
            return 4;
        case 7:
            return 8;
        case 8:
            return 7;
        default:
            return 0xFF;
    }
}

// Builds a channel mask from the selectors: xxyy gives binary 0011. All four selectors count, even
// those feeding channels the instruction does not write, so the result may name more than is
// really used.
uint32_t ReadComponents(const SHADER_SRC_DECODED& s) {
    uint32_t m = 0;
    for (uint32_t c = 0; c < 4; ++c)
        m |= 1u << (s.Select[c] & 3);
    return m;
}

// True when a source of the reader overlaps what the writer writes, by register and by channel.
// Reading only r0.w does not depend on a write to r0.xyz, as 1000 and 0111 share no bit.
bool Reads(const SHADER_INSN_DECODED* reader, const SHADER_INSN_DECODED* writer) {
    if ((writer->Present & SHADER_HAS_DST) == 0)
        return false;
    for (uint32_t k = 0; k < 3; ++k) {
        if ((reader->Present & (SHADER_HAS_SRC0 << k)) == 0)
            continue;
        const SHADER_SRC_DECODED& s = reader->Src[k];
        if (s.Type == writer->Dst.Type && s.Register == writer->Dst.Register &&
            (ReadComponents(s) & writer->Dst.WriteMask) != 0)
            return true;
    }
    return false;
}

} // namespace

// Returns 1 when the second instruction takes back what the first added, so that RunLoop can drop
// both. Anything that does not match exactly gives 0 and is translated normally.
uint32_t IsCancellingAddPair(HAL_CONTEXT*, const SHADER_INSN_DECODED* first, const SHADER_INSN_DECODED* second) {
    const uint32_t needed = SHADER_HAS_DST | SHADER_HAS_SRC0 | (SHADER_HAS_SRC0 << 1);
    if (first->Opcode != D3DSIO_ADD || (second->Opcode != D3DSIO_ADD && second->Opcode != D3DSIO_SUB))
        return 0;
    if ((first->Present & needed) != needed || (second->Present & needed) != needed)
        return 0;
    const SHADER_DST_DECODED& d = first->Dst;
    if (second->Src[0].Type != d.Type || second->Src[0].Register != d.Register)
        return 0;
    // The first sources must agree as well. The second instruction's first source was just found
    // to be the destination register, so this makes the first instruction one that adds to its own
    // destination.
    if (!SameDst(d, second->Dst) || !SameSrc(first->Src[0], second->Src[0], second->Src[0].Modifier))
        return 0;
    // rN = rN + x then rN = rN - x gives rN back only when nothing else changes the value on the way:
    // no saturation, no shift, and rN read plainly in the channels written.
    if ((d.ResultModifier & 1) != 0 || d.Shift != 0 || first->Src[0].Modifier != 0)
        return 0;
    // Channels outside the write mask keep their value in any case, so their selectors do not
    // matter.
    for (uint32_t c = 0; c < 4; ++c)
        if (((d.WriteMask >> c) & 1) != 0 && first->Src[0].Select[c] != c)
            return 0;
    const uint32_t m = first->Src[1].Modifier;
    // Two adds cancel when the second operand is negated, an add and a subtract when it is the
    // same. For add r0, r0, c1 the modifier is 0, so a following add needs 1 and a following sub
    // needs 0.
    const uint32_t wanted = second->Opcode == D3DSIO_ADD ? CompileToggleNegate(m) : m;
    if (wanted == 0xFF)
        return 0;
    return SameSrc(second->Src[1], first->Src[1], wanted) ? 1 : 0;
}

// Tells which half of a pair has to be translated first so that neither reads the other's new
// value. For mov r0.xyz, r1 with +mov r1.w, r0.z, the first half reads r1.w through its full
// selectors, so the result is 2 and the stream order stays. It is 1 when only the second half
// depends on the first, and 0 when neither does.
uint32_t OrderCoIssuePair(const SHADER_INSN_DECODED* first, const SHADER_INSN_DECODED* second) {
    if (Reads(first, second))
        return 2;
    if (Reads(second, first))
        return 1;
    return 0;
}
