// Contexts, the constant store and the constant uploads.
#include <cstddef>
#include <cstring>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "platform/win32/virtual_memory.h"

namespace {

// Rounds up to the next multiple of a power-of-two alignment: 0x1004 with 16 becomes 0x1013, then
// 0x1010. The result can differ from the allocated address, so callers keep the original pointer
// for DrvFree.
template <typename T> T* ContextAlignUp(void* p, uintptr_t alignment) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((v + alignment - 1) & ~(alignment - 1));
}

// The target allocates 5060 bytes; wider pointer words need more room.
constexpr uint32_t ContextAllocationSize() {
    // The extra 15 bytes cover the largest shift a 16-byte alignment can cause, so the structure
    // still fits after it.
    return sizeof(SWVP_CONTEXT) + 15 > SWVP_CONTEXT_ALLOCATION ? static_cast<uint32_t>(sizeof(SWVP_CONTEXT) + 15)
                                                               : SWVP_CONTEXT_ALLOCATION;
}

// Shared by creation and reset. Only the first SWVP_PER_DRAW_BYTES are zeroed, and the zeroing
// must come before the w lanes are set, or it would wipe them.
void WriteDefaults(SWVP_CONTEXT* c) {
    std::memset(static_cast<void*>(c), 0, SWVP_PER_DRAW_BYTES);
    auto ones = [](SWVP_REGISTER& r) {
        for (float& w : r.w)
            w = 1.0f;
    };
    for (SWVP_REGISTER& r : c->Input)
        ones(r);
    ones(c->Position);
    for (int i = 0; i < 8; ++i)
        ones(c->TexCoord[i]);
}

// The values are compile-time offsets, so filling the shared table again for each new context
// stores the same numbers.
void FillRegisterOffsets() {
    SWVP_REGISTER_OFFSETS& o = SwvpRegisterOffsets;
    o.Temp = offsetof(SWVP_CONTEXT, Temp);
    o.Address = offsetof(SWVP_CONTEXT, Address);
    o.Input = offsetof(SWVP_CONTEXT, Input);
    o.Position = offsetof(SWVP_CONTEXT, Position);
    o.Fog = offsetof(SWVP_CONTEXT, Fog);
    o.PointSize = offsetof(SWVP_CONTEXT, PointSize);
    o.Color = offsetof(SWVP_CONTEXT, Color);
    o.TexCoord = offsetof(SWVP_CONTEXT, TexCoord);
    // The end of the outputs is taken from where RelativeStaging starts, so moving that field
    // moves this bound too.
    o.OutputEnd = offsetof(SWVP_CONTEXT, RelativeStaging);
    o.Predicate = offsetof(SWVP_CONTEXT, Predicate);
    o.FetchCode = offsetof(SWVP_CONTEXT, FetchCode);
    o.OutputCode = offsetof(SWVP_CONTEXT, OutputCode);
    o.Scratch = offsetof(SWVP_CONTEXT, Scratch);
    o.LaneMask = offsetof(SWVP_CONTEXT, LaneMask);
    o.SavedStackPointer = offsetof(SWVP_CONTEXT, SavedStackPointer);
    o.ActiveLaneMask = offsetof(SWVP_CONTEXT, ActiveLaneMask);
    o.SavedMask = offsetof(SWVP_CONTEXT, SavedMask);
    o.SubroutineDepth = offsetof(SWVP_CONTEXT, SubroutineDepth);
    o.BranchStackIndex = offsetof(SWVP_CONTEXT, BranchStackIndex);
    o.BranchStack = offsetof(SWVP_CONTEXT, BranchStack);
    o.LoopStackIndex = offsetof(SWVP_CONTEXT, LoopStackIndex);
    o.LoopStack = offsetof(SWVP_CONTEXT, LoopStack);
    o.CounterSaveIndex = offsetof(SWVP_CONTEXT, CounterSaveIndex);
    o.CounterSave = offsetof(SWVP_CONTEXT, CounterSave);
    o.LoopRegisterSaveIndex = offsetof(SWVP_CONTEXT, LoopRegisterSaveIndex);
    o.LoopRegisterSave = offsetof(SWVP_CONTEXT, LoopRegisterSave);
}

// first <= limit and count <= limit - first: no sum that could wrap.
bool RangeFits(uint32_t first, uint32_t count, uint32_t limit) {
    // With first 15, count 0xFFFFFFFF and limit 16, a sum would wrap to 14 and pass; here the
    // count is compared with 1 and refused. An empty range at first == limit is accepted.
    return first <= limit && count <= limit - first;
}

SWVP_CONST_STORE* StoreOf(SWVP_PROGRAM* program) {
    return program ? program->Constants : nullptr;
}

// Keeps two copies in step: 64 bytes with each component repeated over four lanes, and 16 plain
// bytes. Register 2 with {1, 2, 3, 4} puts four 1s at byte 128, four 2s at 144 and so on, and the
// plain vector at 32. Callers check n.
void WriteFloat(SWVP_CONST_STORE* s, uint32_t n, const float* v) {
    float* splat = reinterpret_cast<float*>(s->SplattedBase + 64 * static_cast<size_t>(n));
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane)
            splat[4 * c + lane] = v[c];
    std::memcpy(s->PlainBase + 16 * static_cast<size_t>(n), v, 16);
}

// Stores each component times 64, so 3 becomes 192 and -1 becomes -64. Callers must check n first,
// because SwvpConstInt answers null for a number out of range.
void WriteInt(SWVP_CONST_STORE* s, uint32_t n, const int32_t* v) {
    int32_t scaled[4];
    // Multiplying as unsigned makes large values wrap instead of causing signed overflow.
    for (int c = 0; c < 4; ++c)
        scaled[c] = static_cast<int32_t>(static_cast<uint32_t>(v[c]) * 64u);
    std::memcpy(SwvpConstInt(s, n), scaled, 16);
}

// Packs 32 registers to a word, with the words running downwards from just below the base.
// Register 5 is bit 5 of the word at base - 4; the read and write back preserve the word's other
// 31 bits.
void WriteBool(SWVP_CONST_STORE* s, uint32_t n, bool value) {
    uint8_t* word = s->SplattedBase - 4 - 4 * static_cast<ptrdiff_t>(n / 32);
    uint32_t bits;
    std::memcpy(&bits, word, 4);
    if (value)
        bits |= 1u << (n % 32);
    else
        bits &= ~(1u << (n % 32));
    std::memcpy(word, &bits, 4);
}

} // namespace

SWVP_RESULT SwvpCreateContext(SWVP_CONTEXT** context) {
    // Selects the private heap before allocating, matching the setting under which
    // SwvpDestroyContext frees the block.
    SwvpAllocSwitch = 0;
    if (!context)
        return SWVP_BAD_ARGUMENT;
    if (!SwvpSetUpArenaOnce())
        return SWVP_OUT_OF_MEMORY;
    void* allocation = DrvAlloc(ContextAllocationSize());
    if (!allocation)
        return SWVP_OUT_OF_MEMORY;
    SWVP_CONTEXT* c = ContextAlignUp<SWVP_CONTEXT>(allocation, 16);
    WriteDefaults(c);
    c->Allocation = allocation;
    // Null marks both as not yet made: SwvpCreateConstStore and SwvpDestroyContext test these
    // pointers.
    c->Constants = nullptr;
    c->CodeBuffer = nullptr;
    c->CodeBufferSize = SWVP_INITIAL_CODE_BUFFER_SIZE;
    FillRegisterOffsets();
    *context = c;
    return SWVP_OK;
}

SWVP_RESULT SwvpResetContext(SWVP_CONTEXT* context) {
    if (!context)
        return SWVP_BAD_ARGUMENT;
    WriteDefaults(context);
    return SWVP_OK;
}

SWVP_RESULT SwvpDestroyContext(SWVP_CONTEXT** context) {
    // Long-lived blocks come from the private heap.
    SwvpAllocSwitch = 0;
    if (context && *context) {
        SWVP_CONTEXT* c = *context;
        SwvpForgetProgramMru(c);
        if (c->CodeBuffer) {
            // MEM_RELEASE requires a size of 0. If it fails, the context, its constant store and
            // the arena are all kept, and the caller's pointer stays set.
            if (!VirtualFree(c->CodeBuffer, 0, MEM_RELEASE))
                return SWVP_FAILURE;
            c->CodeBuffer = nullptr;
        }
        if (c->Constants) {
            // The block goes first, since its address is read from the store structure freed next.
            DrvFree(c->Constants->Allocation);
            DrvFree(c->Constants);
            c->Constants = nullptr;
        }
        // Frees the address DrvAlloc returned, not c, which may lie up to 15 bytes above it.
        DrvFree(c->Allocation);
        *context = nullptr;
    }
    // Runs even when there was no context to destroy.
    SwvpReleaseArena();
    SwvpAllocSwitch = 0;
    return SWVP_OK;
}

// Calling it again on a context that has a store succeeds and changes nothing. The store is
// attached only once both allocations have succeeded, so after a failure Constants is still null.
SWVP_RESULT SwvpCreateConstStore(SWVP_CONTEXT* context) {
    if (!context)
        return SWVP_FAILURE;
    if (context->Constants)
        return SWVP_OK;
    auto* store = static_cast<SWVP_CONST_STORE*>(DrvAlloc(sizeof(SWVP_CONST_STORE)));
    if (!store)
        return SWVP_FAILURE;
    void* block = DrvAlloc(SWVP_CONST_BLOCK_SIZE);
    if (!block) {
        DrvFree(store);
        return SWVP_FAILURE;
    }
    std::memset(block, 0, SWVP_CONST_BLOCK_SIZE);
    // Leaves room under the base because the integer and boolean registers lie at negative offsets
    // from it.
    uint8_t* base = static_cast<uint8_t*>(block) + SWVP_CONST_BELOW_BASE;
    base = ContextAlignUp<uint8_t>(base, 32);
    store->Allocation = block;
    store->SplattedBase = base;
    // Equals base - 288, the address SwvpConstInt gives for register 0.
    store->IntegerBase = base - 272 - 16;
    store->PlainBase = base + SWVP_PLAIN_OFFSET;
    store->TotalSize = SWVP_CONST_BLOCK_SIZE;
    context->Constants = store;
    return SWVP_OK;
}

uint8_t* SwvpConstInt(const SWVP_CONST_STORE* store, uint32_t n) {
    if (!store || !store->SplattedBase || n >= SWVP_INT_REGISTERS)
        return nullptr;
    // Integer registers run downwards: register 0 is at base - 288, register 1 at base - 304.
    return store->SplattedBase - 272 - 16 * (static_cast<ptrdiff_t>(n) + 1);
}

// Signed because integer and boolean constants lie below the base; integer register 0 gives -288.
int32_t SwvpConstOffset(const SWVP_CONST_STORE* store, const void* address) {
    return static_cast<int32_t>(static_cast<const uint8_t*>(address) - store->SplattedBase);
}

// The whole range is checked before the first write, so a refused call changes nothing. A count of
// 0 succeeds even with null values.
SWVP_RESULT SwvpSetFloatConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const float* values) {
    SWVP_CONST_STORE* s = StoreOf(program);
    if (!s || !RangeFits(first, count, SWVP_FLOAT_REGISTERS) || (count && !values))
        return SWVP_BAD_ARGUMENT;
    for (uint32_t i = 0; i < count; ++i)
        WriteFloat(s, first + i, values + 4 * static_cast<size_t>(i));
    return SWVP_OK;
}

// Unlike SwvpSetFloatConstants, refuses a count of 0.
SWVP_RESULT SwvpLoadFloatConstants(SWVP_PROGRAM* program, uint32_t count, const float* values) {
    if (count == 0)
        return SWVP_BAD_ARGUMENT;
    return SwvpSetFloatConstants(program, 0, count, values);
}

SWVP_RESULT SwvpSetIntConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const int32_t* values) {
    SWVP_CONST_STORE* s = StoreOf(program);
    if (!s || !RangeFits(first, count, SWVP_INT_REGISTERS) || (count && !values))
        return SWVP_BAD_ARGUMENT;
    for (uint32_t i = 0; i < count; ++i)
        WriteInt(s, first + i, values + 4 * static_cast<size_t>(i));
    return SWVP_OK;
}

SWVP_RESULT SwvpSetBoolConstants(SWVP_PROGRAM* program, uint32_t first, uint32_t count, const uint8_t* values) {
    SWVP_CONST_STORE* s = StoreOf(program);
    if (!s || !RangeFits(first, count, SWVP_BOOL_REGISTERS) || (count && !values))
        return SWVP_BAD_ARGUMENT;
    for (uint32_t i = 0; i < count; ++i)
        WriteBool(s, first + i, values[i] != 0);
    return SWVP_OK;
}

// Overwrites whatever the store held for the listed registers, so its order relative to uploads
// decides which value stays. Entries with a register out of range are skipped and the rest still
// apply.
SWVP_RESULT SwvpApplyProgramConstants(SWVP_PROGRAM* program) {
    SWVP_CONST_STORE* s = StoreOf(program);
    if (!s)
        return SWVP_BAD_ARGUMENT;
    const SWVP_CONST_DEFS& d = program->Defs;
    // The lists are filled by the compiler; counts and register numbers are still kept in bounds.
    for (uint32_t i = 0; i < d.FloatCount && i < 256; ++i)
        if (d.Float[i].Register < SWVP_FLOAT_REGISTERS)
            WriteFloat(s, d.Float[i].Register, d.Float[i].Value);
    for (uint32_t i = 0; i < d.IntCount && i < 16; ++i) {
        if (d.Int[i].Register >= SWVP_INT_REGISTERS)
            continue;
        // Copied as listed, without WriteInt's multiplication by 64; the fourth word comes from
        // the entry's Zero field.
        const int32_t stored[4] = {d.Int[i].Value[0], d.Int[i].Value[1], d.Int[i].Value[2], d.Int[i].Zero};
        std::memcpy(s->SplattedBase - 272 - 16 * (static_cast<ptrdiff_t>(d.Int[i].Register) + 1), stored, 16);
    }
    for (uint32_t i = 0; i < d.BoolCount && i < 16; ++i)
        if (d.Bool[i].Register < SWVP_BOOL_REGISTERS)
            WriteBool(s, d.Bool[i].Register, d.Bool[i].Value != 0);
    return SWVP_OK;
}

// Hands out a pointer into the program itself, not a copy, so it is valid only while the program
// lives.
SWVP_RESULT SwvpGetProgramConstantDefs(SWVP_PROGRAM* program, const SWVP_CONST_DEFS** defs) {
    if (!program || !defs)
        return SWVP_BAD_ARGUMENT;
    *defs = &program->Defs;
    return SWVP_OK;
}
