// Contexts, the constant store and the per-draw transform state: layouts, defaults, reset, the
// addresses generated code reads constants at, bounds, and the bytes each transform flag copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/swvp/swvp.h"
#include "swvp_fixture.h"

namespace {

using SwvpContextTest = orx_test::SwvpTest;
using SwvpConstantsTest = orx_test::SwvpTest;
using SwvpTransformTest = orx_test::SwvpTest;

// A program record as SwvpCreateProgram builds it before compiling (both builds can make it).
struct HandBuilt {
    SWVP_CONTEXT* context = nullptr;
    SWVP_PROGRAM* program = nullptr;

    // The store has to exist on the context before the program copies its pointer; copied earlier,
    // it would be the null of a fresh context. The ASSERT macros return without a value, so they
    // fit here but not in Another, which uses EXPECT.
    void Make() {
        ASSERT_EQ(SwvpCreateContext(&context), SWVP_OK);
        ASSERT_EQ(SwvpAllocateProgram(context, &program), SWVP_OK);
        ASSERT_EQ(SwvpCreateConstStore(context), SWVP_OK);
        program->Constants = context->Constants;
        ASSERT_EQ(SwvpCreateRunState(program), SWVP_OK);
    }
    // Adds a second program to the same context. The repeated SwvpCreateConstStore is expected to
    // leave the existing store in place, since the sharing test compares the two pointers. The
    // caller destroys the result; the destructor knows only the first program.
    SWVP_PROGRAM* Another() {
        SWVP_PROGRAM* p = nullptr;
        EXPECT_EQ(SwvpAllocateProgram(context, &p), SWVP_OK);
        EXPECT_EQ(SwvpCreateConstStore(context), SWVP_OK);
        p->Constants = context->Constants;
        EXPECT_EQ(SwvpCreateRunState(p), SWVP_OK);
        return p;
    }
    ~HandBuilt() {
        SwvpDestroyProgram(&program);
        SwvpDestroyContext(&context);
    }
};

const uint8_t* AsBytes(const void* p) {
    return static_cast<const uint8_t*>(p);
}

float ReadFloat(const uint8_t* at) {
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

// The raw bits, for integers and for exact zero checks: compared as floats, -0.0 would pass for
// 0.0.
uint32_t ReadWord(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

TEST_F(SwvpContextTest, CreationAlignsFillsDefaultsAndPublishesOffsets) {
    SWVP_CONTEXT* c = nullptr;
    ASSERT_EQ(SwvpCreateContext(&c), SWVP_OK);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    // Allocation is the raw block and the context the next 16-byte boundary in it, so the gap is 0
    // to 15 bytes.
    const uintptr_t allocation = reinterpret_cast<uintptr_t>(c->Allocation);
    EXPECT_LE(allocation, reinterpret_cast<uintptr_t>(c));
    EXPECT_LT(reinterpret_cast<uintptr_t>(c) - allocation, 16u);
    EXPECT_EQ(c->Constants, nullptr);
    EXPECT_EQ(c->CodeBuffer, nullptr);
    EXPECT_EQ(c->CodeBufferSize, 65536u);
    // 1.0 in w of the inputs, the position and texture outputs 0..7; every other per-draw byte zero.
    std::vector<bool> one(SWVP_PER_DRAW_BYTES, false);
    // A register is 64 bytes: four components of four float lanes, 16 bytes each, so w starts at
    // 48. For input 0 this marks bytes 2112 + 48 = 2160 to 2175.
    auto markW = [&](size_t registerOffset) {
        for (size_t lane = 0; lane < 4; ++lane)
            for (size_t b = 0; b < 4; ++b)
                one[registerOffset + 48 + 4 * lane + b] = true;
    };
    for (size_t v = 0; v < 16; ++v)
        markW(2112 + 64 * v);
    markW(3136);
    // The texture outputs from 3712 to 4736 have room for sixteen registers, but just the first
    // eight get 1.0 in w.
    for (size_t t = 0; t < 8; ++t)
        markW(3712 + 64 * t);
    const uint8_t* bytes = AsBytes(c);
    for (size_t i = 0; i < SWVP_PER_DRAW_BYTES; i += 4) {
        if (one[i])
            ASSERT_EQ(ReadFloat(bytes + i), 1.0f) << "byte " << i;
        else
            ASSERT_EQ(ReadWord(bytes + i), 0u) << "byte " << i;
    }
    const SWVP_REGISTER_OFFSETS& o = SwvpRegisterOffsets;
    const std::vector<std::pair<uint32_t, uint32_t>> published = {{o.Temp, 0},
                                                                  {o.Address, 2048},
                                                                  {o.Input, 2112},
                                                                  {o.Position, 3136},
                                                                  {o.Fog, 3200},
                                                                  {o.PointSize, 3264},
                                                                  {o.Color, 3456},
                                                                  {o.TexCoord, 3712},
                                                                  {o.OutputEnd, 4736},
                                                                  {o.Predicate, 4800},
                                                                  {o.Scratch, 4864},
                                                                  {o.LaneMask, 4912},
                                                                  {o.CounterSaveIndex, 3328},
                                                                  {o.CounterSave, 3332},
                                                                  {o.LoopRegisterSaveIndex, 3364},
                                                                  {o.LoopRegisterSave, 3368}};
    for (auto [value, expected] : published)
        EXPECT_EQ(value, expected);
    // These offsets are the ones for 4-byte pointers, so a 64-bit build skips them.
    if (sizeof(void*) == 4) {
        const std::vector<std::pair<uint32_t, uint32_t>> words = {
            {o.FetchCode, 4928},      {o.OutputCode, 4932},      {o.SavedStackPointer, 4936}, {o.ActiveLaneMask, 4940},
            {o.SavedMask, 4944},      {o.SubroutineDepth, 4948}, {o.BranchStackIndex, 4952},  {o.BranchStack, 4956},
            {o.LoopStackIndex, 4988}, {o.LoopStack, 4992}};
        for (auto [value, expected] : words)
            EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(SwvpDestroyContext(&c), SWVP_OK);
    EXPECT_EQ(c, nullptr);
}

TEST_F(SwvpContextTest, ResetClearsPerDrawStateAndKeepsBookkeeping) {
    SWVP_CONTEXT* c = nullptr;
    ASSERT_EQ(SwvpCreateContext(&c), SWVP_OK);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(c);
    // The pattern makes sure that the zeros and 1.0 found afterwards were written by the reset and
    // not left from creation.
    std::memset(bytes, 0xAB, SWVP_PER_DRAW_BYTES);
    std::vector<uint8_t> kept(bytes + 5024, bytes + 5036);
    ASSERT_EQ(SwvpResetContext(c), SWVP_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes + 5024, bytes + 5036), kept);
    EXPECT_EQ(c->CodeBufferSize, 65536u);
    // These probe the borders: the last input, the last texture output with 1.0 in w, and the
    // first one with 0.
    EXPECT_EQ(c->Input[15].w[3], 1.0f);
    EXPECT_EQ(c->TexCoord[7].w[0], 1.0f);
    EXPECT_EQ(c->TexCoord[8].w[0], 0.0f);
    EXPECT_EQ(c->CounterSaveIndex, 0u);
    EXPECT_EQ(c->LoopRegisterSave[7], 0u);
    EXPECT_EQ(c->Temp[0].x[0], 0.0f);
    EXPECT_EQ(ReadWord(bytes + 5020), 0u);
    EXPECT_EQ(SwvpResetContext(nullptr), SWVP_BAD_ARGUMENT);
    SwvpDestroyContext(&c);
}

TEST_F(SwvpContextTest, OutOfMemoryGivesThreeAndLeavesNothing) {
    SWVP_CONTEXT* c = nullptr;
    plat::win32::HeapFailNth(1); // the arena's chunk
    EXPECT_EQ(SwvpCreateContext(&c), SWVP_OUT_OF_MEMORY);
    EXPECT_EQ(c, nullptr);
    plat::win32::HeapFailNth(2); // the context, after the arena
    EXPECT_EQ(SwvpCreateContext(&c), SWVP_OUT_OF_MEMORY);
    EXPECT_EQ(c, nullptr);
    // The second attempt got its arena chunk before the context failed. The chunk belongs to the
    // process and not to a context, so it is released by hand.
    SwvpReleaseArena();
}

// ---- constants

// A distinct value for every float component, integer component and boolean register.
float FloatPattern(uint32_t n, uint32_t c) {
    // Adding 0.5 keeps the values different from zero, and the largest, 32767.5 for w of register
    // 8191, is still exact in a float, so equality tests work.
    return static_cast<float>(n * 4 + c) + 0.5f;
}
int32_t IntPattern(uint32_t n, uint32_t c) {
    return static_cast<int32_t>(n * 4 + c) - 3000;
}
// The product wraps at 32 bits and its top bit is the answer: 0 gives false, 1 true, 2 false. The
// irregular sequence shows bits stored in the wrong place, which a plain alternation could hide.
bool BoolPattern(uint32_t n) {
    return (n * 2654435761u) >> 31;
}

// Fills the whole store and reads it back relative to SplattedBase, called B. Float registers go
// upwards from B with each component repeated in four lanes, and again without repetition from B +
// 524288; booleans and integers go downwards from B.
TEST_F(SwvpConstantsTest, EveryRegisterLandsAtItsAddress) {
    HandBuilt h;
    h.Make();
    SWVP_PROGRAM* p = h.program;
    const SWVP_CONST_STORE* s = p->Constants;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(s->SplattedBase) % 32, 0u);
    ASSERT_GE(s->SplattedBase - SWVP_CONST_BELOW_BASE, static_cast<const uint8_t*>(s->Allocation));
    ASSERT_LE(s->PlainBase + 16 * 8192, static_cast<const uint8_t*>(s->Allocation) + SWVP_CONST_BLOCK_SIZE);
    // Below the base are 272 + 16 * 2048 = 33040 bytes, above it 8192 * 64 = 524288 and 8192 * 16
    // = 131072, in total 688400. The other 31 are the most that aligning the base to 32 can skip.
    EXPECT_EQ(s->TotalSize, 688431u);

    std::vector<float> floats(4 * 8192);
    for (uint32_t n = 0; n < 8192; ++n)
        for (uint32_t c = 0; c < 4; ++c)
            floats[4 * n + c] = FloatPattern(n, c);
    std::vector<int32_t> ints(4 * 2048);
    for (uint32_t n = 0; n < 2048; ++n)
        for (uint32_t c = 0; c < 4; ++c)
            ints[4 * n + c] = IntPattern(n, c);
    std::vector<uint8_t> bools(2048);
    // True entries take values from 1 to 200, because a nonzero byte of whatever value must set
    // the bit.
    for (uint32_t n = 0; n < 2048; ++n)
        bools[n] = BoolPattern(n) ? static_cast<uint8_t>(1 + n % 200) : 0;
    ASSERT_EQ(SwvpLoadFloatConstants(p, 8192, floats.data()), SWVP_OK);
    ASSERT_EQ(SwvpSetIntConstants(p, 0, 2048, ints.data()), SWVP_OK);
    ASSERT_EQ(SwvpSetBoolConstants(p, 0, 2048, bools.data()), SWVP_OK);

    const uint8_t* B = s->SplattedBase;
    for (uint32_t n = 0; n < 8192; ++n)
        for (uint32_t c = 0; c < 4; ++c) {
            for (uint32_t lane = 0; lane < 4; ++lane)
                ASSERT_EQ(ReadFloat(B + 64 * n + 16 * c + 4 * lane), FloatPattern(n, c)) << n << "." << c;
            // The plain copy begins where the splatted one ends, at 8192 * 64 = 524288, and takes
            // 16 bytes a register: y of register 2 is at B + 524288 + 36.
            ASSERT_EQ(ReadFloat(B + 524288 + 16 * n + 4 * c), FloatPattern(n, c)) << n << "." << c;
        }
    // Register 0 is at B - 288 and register 1 at B - 304, down to B - 33040 for register 2047;
    // components still go upwards within a register. The stored value is 64 times the one passed
    // in.
    for (uint32_t n = 0; n < 2048; ++n)
        for (uint32_t c = 0; c < 4; ++c)
            ASSERT_EQ(static_cast<int32_t>(ReadWord(B - 272 - 16 * (n + 1) + 4 * c)), IntPattern(n, c) * 64) << n;
    // A word holds 32 booleans, with the first word at B - 4 and the next one below it: register
    // 37 is in the word at B - 8, bit 5.
    for (uint32_t n = 0; n < 2048; ++n)
        ASSERT_EQ((ReadWord(B - 4 - 4 * (n / 32)) >> (n % 32)) & 1, BoolPattern(n) ? 1u : 0u) << n;
    EXPECT_EQ(SwvpConstOffset(s, B - 288), -288);
    EXPECT_EQ(SwvpConstOffset(s, B + 524288), 524288);
}

TEST_F(SwvpConstantsTest, IntegersAreScaledAndBooleansSetAndClear) {
    HandBuilt h;
    h.Make();
    const uint8_t* B = h.program->Constants->SplattedBase;
    // Times 64 these become 192, -64, 0 and 448, in register 5 at B - 272 - 96 = B - 368.
    const int32_t three[4] = {3, -1, 0, 7};
    ASSERT_EQ(SwvpSetIntConstants(h.program, 5, 1, three), SWVP_OK);
    EXPECT_EQ(ReadWord(B - 272 - 16 * 6), 192u);
    EXPECT_EQ(static_cast<int32_t>(ReadWord(B - 272 - 16 * 6 + 4)), -64);
    EXPECT_EQ(ReadWord(B - 272 - 16 * 6 + 12), 448u);
    // Two instead of one shows that the value is tested against zero and not copied as a bit.
    const uint8_t set[1] = {2};
    const uint8_t clear[1] = {0};
    ASSERT_EQ(SwvpSetBoolConstants(h.program, 37, 1, set), SWVP_OK);
    EXPECT_EQ(ReadWord(B - 8), 1u << 5);
    ASSERT_EQ(SwvpSetBoolConstants(h.program, 37, 1, clear), SWVP_OK);
    EXPECT_EQ(ReadWord(B - 8), 0u);
}

TEST_F(SwvpConstantsTest, ProgramsOfOneContextShareTheStore) {
    HandBuilt h;
    h.Make();
    SWVP_PROGRAM* second = h.Another();
    EXPECT_EQ(second->Constants, h.program->Constants);
    const float v[4] = {1, 2, 3, 4};
    ASSERT_EQ(SwvpSetFloatConstants(second, 10, 1, v), SWVP_OK);
    EXPECT_EQ(ReadFloat(h.program->Constants->SplattedBase + 64 * 10 + 16 * 3), 4.0f);
    // HandBuilt destroys just its own program, so this one goes here, while the context still
    // exists.
    SwvpDestroyProgram(&second);
}

TEST_F(SwvpConstantsTest, ApplyProgramConstantsWritesTheDefinitions) {
    HandBuilt h;
    h.Make();
    SWVP_CONST_DEFS& d = h.program->Defs;
    d.Float[0] = SWVP_FLOAT_DEF{{0.5f, 1.5f, 2.5f, 3.5f}, 95};
    d.FloatCount = 1;
    // Definitions hold integers already times 64, so applying them must not scale again: z is read
    // back as 192, not 12288.
    d.Int[0] = SWVP_INT_DEF{{64, 128, 192}, 0, 3};
    d.IntCount = 1;
    d.Bool[0] = SWVP_BOOL_DEF{1, {}, 40};
    d.BoolCount = 1;
    ASSERT_EQ(SwvpApplyProgramConstants(h.program), SWVP_OK);
    const uint8_t* B = h.program->Constants->SplattedBase;
    EXPECT_EQ(ReadFloat(B + 64 * 95 + 16 * 2 + 12), 2.5f);
    EXPECT_EQ(ReadFloat(B + 524288 + 16 * 95 + 12), 3.5f);
    EXPECT_EQ(ReadWord(B - 272 - 16 * 4 + 8), 192u);
    EXPECT_EQ(ReadWord(B - 8), 1u << 8);
    const SWVP_CONST_DEFS* out = nullptr;
    ASSERT_EQ(SwvpGetProgramConstantDefs(h.program, &out), SWVP_OK);
    EXPECT_EQ(out, &h.program->Defs);
}

// A refused call writes nothing, also when first + count would wrap around 32 bits.
TEST_F(SwvpConstantsTest, BoundsAreCheckedWithoutWrapAround) {
    HandBuilt h;
    h.Make();
    SWVP_PROGRAM* p = h.program;
    // The sources are longer than the counts just over the limit, 8193 and 2049, so a bound that
    // is off by one shows as a wrong result and not as a read past the vector.
    std::vector<float> f(4 * 8200, 9.0f);
    std::vector<int32_t> i(4 * 2100, 9);
    std::vector<uint8_t> b(2100, 1);
    enum Kind { SetF, LoadF, SetI, SetB };
    struct Case {
        Kind kind;
        uint32_t first;
        uint32_t count;
        SWVP_RESULT result;
    };
    // SetF accepts an empty range at the limit (8192, 0), while LoadF refuses a count of 0. The
    // large counts aim at a check that adds: 0xFFFFFFFF + 2 wraps to 1, 8000 + 0xFFFFE100 to 64
    // and 2000 + 0xFFFFF830 to 0, and these sums would look in range.
    const Case cases[] = {
        {SetF, 8191, 1, SWVP_OK},
        {SetF, 8192, 0, SWVP_OK},
        {SetF, 8192, 1, SWVP_BAD_ARGUMENT},
        {SetF, 0, 8193, SWVP_BAD_ARGUMENT},
        {SetF, 0xFFFFFFFF, 2, SWVP_BAD_ARGUMENT},
        {SetF, 8000, 0xFFFFE100, SWVP_BAD_ARGUMENT},
        {LoadF, 0, 0, SWVP_BAD_ARGUMENT},
        {LoadF, 0, 8193, SWVP_BAD_ARGUMENT},
        {LoadF, 0, 8192, SWVP_OK},
        {SetI, 2047, 1, SWVP_OK},
        {SetI, 2048, 1, SWVP_BAD_ARGUMENT},
        {SetI, 0, 2049, SWVP_BAD_ARGUMENT},
        {SetI, 0xFFFFFFFF, 2, SWVP_BAD_ARGUMENT},
        {SetI, 2000, 0xFFFFF830, SWVP_BAD_ARGUMENT},
        {SetB, 2047, 1, SWVP_OK},
        {SetB, 2048, 1, SWVP_BAD_ARGUMENT},
        {SetB, 0, 2049, SWVP_BAD_ARGUMENT},
        {SetB, 0xFFFFFFFF, 2, SWVP_BAD_ARGUMENT},
        {SetB, 2000, 0xFFFFF830, SWVP_BAD_ARGUMENT},
    };
    const SWVP_CONST_STORE* s = p->Constants;
    const uint8_t* block = static_cast<const uint8_t*>(s->Allocation);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " first " << c.first << " count " << c.count);
        // Taken anew for each case, since the accepted calls change the block.
        std::vector<uint8_t> before(block, block + SWVP_CONST_BLOCK_SIZE);
        // No row expects SWVP_FAILURE, so a kind left out of the switch could not pass.
        SWVP_RESULT r = SWVP_FAILURE;
        switch (c.kind) {
            case SetF:
                r = SwvpSetFloatConstants(p, c.first, c.count, f.data());
                break;
            case LoadF:
                r = SwvpLoadFloatConstants(p, c.count, f.data());
                break;
            case SetI:
                r = SwvpSetIntConstants(p, c.first, c.count, i.data());
                break;
            case SetB:
                r = SwvpSetBoolConstants(p, c.first, c.count, b.data());
                break;
        }
        EXPECT_EQ(r, c.result);
        if (r != SWVP_OK) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), block)) << "a refused call wrote";
        }
    }
    EXPECT_EQ(SwvpSetFloatConstants(nullptr, 0, 1, f.data()), SWVP_BAD_ARGUMENT);
}

// The program owns its output remap list (built by the compiler for vs_3_0) and frees it with itself.
TEST_F(SwvpContextTest, DestroyProgramFreesTheRemapList) {
    SWVP_CONTEXT* c = nullptr;
    ASSERT_EQ(SwvpCreateContext(&c), SWVP_OK);
    SWVP_PROGRAM* p = nullptr;
    ASSERT_EQ(SwvpAllocateProgram(c, &p), SWVP_OK);
    ASSERT_EQ(SwvpCreateRunState(p), SWVP_OK);
    // The list and its nodes come from DrvAlloc because SwvpDestroyProgram is what frees them.
    p->OutputRemap = static_cast<SWVP_REMAP_LIST*>(DrvAlloc(sizeof(SWVP_REMAP_LIST)));
    ASSERT_NE(p->OutputRemap, nullptr);
    // Three nodes make the release walk a chain. Next takes the old head before First is replaced,
    // or the earlier nodes would be lost.
    for (int i = 0; i < 3; ++i) {
        auto* node = static_cast<SWVP_REMAP_NODE*>(DrvAlloc(sizeof(SWVP_REMAP_NODE)));
        ASSERT_NE(node, nullptr);
        node->Next = p->OutputRemap->First;
        p->OutputRemap->First = node;
        ++p->OutputRemap->Count;
    }
    EXPECT_EQ(SwvpDestroyProgram(&p), SWVP_OK);
    EXPECT_EQ(p, nullptr);
    SwvpDestroyContext(&c);
    // The fixture's leak check covers the list, its nodes, the info record and the run state.
}

// ---- transform state

TEST_F(SwvpTransformTest, EachFlagCopiesExactlyItsFields) {
    HandBuilt h;
    h.Make();
    SWVP_TRANSFORM_STATE record;
    uint8_t* rb = reinterpret_cast<uint8_t*>(&record);
    // The pattern repeats after 256 bytes and neighbours differ by 7, so bytes copied from a
    // nearby offset do not match.
    for (size_t k = 0; k < sizeof(record); ++k)
        rb[k] = static_cast<uint8_t>(k * 7 + 1);
    record.PlaneCount = 2;
    uint32_t clipCodes[4];
    record.ClipDestination = clipCodes;

    struct Range {
        size_t runOffset;
        size_t recordOffset;
        size_t length;
    };
    const size_t vp = offsetof(SWVP_RUN_STATE, Viewport);
    const size_t gb = offsetof(SWVP_RUN_STATE, GuardBand);
    const size_t pc = offsetof(SWVP_RUN_STATE, PlaneCount);
    const size_t pm = offsetof(SWVP_RUN_STATE, PlaneMask);
    const size_t pl = offsetof(SWVP_RUN_STATE, Planes);
    const size_t ps = offsetof(SWVP_RUN_STATE, PointSize);
    const size_t cd = offsetof(SWVP_RUN_STATE, ClipDestination);
    const size_t tcd = offsetof(SWVP_TRANSFORM_STATE, ClipDestination);
    const size_t pointer = sizeof(void*);
    // storedFlags is what TransformFlags must hold afterwards. It differs from flags in the first
    // row alone, where 0x1 has no companion and is dropped.
    struct Case {
        uint32_t flags;
        uint32_t storedFlags;
        std::vector<Range> copied;
    };
    // 0x1 adds four bytes to the 24 of 0x4 but nothing to 0x80, which already takes 48. 0x800
    // copies just together with 0x40, then the mask and all 144 bytes of planes. 0x400 copies the
    // count and that many planes: a slot is 24 bytes but 16 of them are copied, so with a count of
    // 2 the record ranges start at 72 and 96. The last row is stored but copies nothing.
    const std::vector<Case> cases = {
        {0x1, 0x0, {}},
        {0x4 | 0x1, 0x5, {{vp, 0, 24}, {vp + 24, 24, 4}}},
        {0x4, 0x4, {{vp, 0, 24}}},
        {0x80, 0x80, {{vp, 0, 48}}},
        {0x80 | 0x1, 0x81, {{vp, 0, 48}}},
        {0x20, 0x20, {{ps, 216, 4}}},
        {0x8, 0x8, {{cd, tcd, pointer}}},
        {0x40, 0x40, {{gb, 48, 16}, {cd, tcd, pointer}}},
        {0x40 | 0x800, 0x840, {{gb, 48, 16}, {cd, tcd, pointer}, {pm, 68, 4}, {pl, 72, 144}}},
        {0x800, 0x800, {}},
        {0x400, 0x400, {{pc, 64, 4}, {pl, 72, 16}, {pl + 24, 96, 16}}},
        {0x2 | 0x10 | 0x100 | 0x200, 0x312, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
        SWVP_RUN_STATE* rs = h.program->RunState;
        // The fill below would destroy the address of the run state's own block, so it is saved
        // and put back.
        void* const allocation = rs->Allocation;
        std::memset(static_cast<void*>(rs), 0xEE, sizeof(SWVP_RUN_STATE));
        rs->Allocation = allocation;
        ASSERT_EQ(SwvpSetTransformState(h.program, c.flags, &record), SWVP_OK);
        EXPECT_EQ(rs->TransformFlags, c.storedFlags);
        // Builds the full image the run state should have: untouched filler, the row's ranges,
        // then the flags and the saved allocation. Comparing it byte by byte also finds a copy
        // that is too long.
        std::vector<uint8_t> expected(sizeof(SWVP_RUN_STATE), 0xEE);
        for (const Range& r : c.copied)
            std::memcpy(expected.data() + r.runOffset, rb + r.recordOffset, r.length);
        std::memcpy(expected.data() + offsetof(SWVP_RUN_STATE, TransformFlags), &c.storedFlags, 4);
        std::memcpy(expected.data() + offsetof(SWVP_RUN_STATE, Allocation), &allocation, sizeof(void*));
        const uint8_t* got = reinterpret_cast<const uint8_t*>(rs);
        for (size_t k = 0; k < sizeof(SWVP_RUN_STATE); ++k)
            ASSERT_EQ(got[k], expected[k]) << "run-state byte " << k;
    }
}

TEST_F(SwvpTransformTest, PlaneCountBeyondTheSlotsIsBounded) {
    HandBuilt h;
    h.Make();
    SWVP_TRANSFORM_STATE record{};
    // The run state has 144 / 24 = 6 plane slots; a count of 1000 used as it is would run far past
    // them.
    record.PlaneCount = 1000;
    ASSERT_EQ(SwvpSetTransformState(h.program, 0x400, &record), SWVP_OK);
    EXPECT_EQ(h.program->RunState->PlaneCount, 6u);
    EXPECT_EQ(SwvpSetTransformState(h.program, 0x4, nullptr), SWVP_BAD_ARGUMENT);
}

TEST_F(SwvpTransformTest, PerDrawSettersStoreTheirValues) {
    HandBuilt h;
    h.Make();
    SWVP_PROGRAM* p = h.program;
    SWVP_RUN_STATE* rs = p->RunState;
    EXPECT_EQ(rs->TexCoordLimit, 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rs) % 16, 0u);
    uint8_t out[64];
    EXPECT_EQ(SwvpSetVertexCount(p, 17), SWVP_OK);
    EXPECT_EQ(rs->VertexCount, 17u);
    EXPECT_EQ(SwvpSetOutputAddress(p, out), SWVP_OK);
    EXPECT_EQ(rs->OutputAddress, out);
    SWVP_OUTPUT_FORMAT format{};
    format.FormatWord = 0x1234;
    format.VertexSize = 32;
    EXPECT_EQ(SwvpSetOutputFormat(p, &format), SWVP_OK);
    EXPECT_EQ(rs->OutputFormat.VertexSize, 32);
    EXPECT_EQ(SwvpSetOutputFormat(p, nullptr), SWVP_BAD_ARGUMENT);
    SWVP_INPUT_DECL decl{};
    decl.Rows[3].Register = 9;
    EXPECT_EQ(SwvpSetInputDeclaration(p, &decl, 0x5), SWVP_OK);
    EXPECT_EQ(rs->InputDecl.Rows[3].Register, 9u);
    EXPECT_EQ(rs->DeclStreamMask, 0x5u);
    EXPECT_EQ(SwvpSetInputDeclaration(p, nullptr, 1), SWVP_BAD_ARGUMENT);
    SWVP_STREAM stream{out, 16};
    // Streams go from 0 to 15, so 15 is the last accepted and 16 the first refused.
    EXPECT_EQ(SwvpSetStream(p, 15, &stream), SWVP_OK);
    EXPECT_EQ(rs->Streams[15].Base, out);
    EXPECT_EQ(SwvpSetStream(p, 16, &stream), SWVP_BAD_ARGUMENT);
    EXPECT_EQ(SwvpSetStream(p, 0, nullptr), SWVP_BAD_ARGUMENT);
    const uint16_t indices[4] = {0, 1, 2, 3};
    // Also replaces the vertex count, 17 from above, with the number of indices.
    EXPECT_EQ(SwvpSetIndexRange(p, indices, 4), SWVP_OK);
    EXPECT_EQ(rs->IndexList, indices);
    EXPECT_EQ(rs->VertexCount, 4u);
    EXPECT_EQ(SwvpSetIndexAddress(p, out), SWVP_OK);
    EXPECT_EQ(rs->PositionArray, out);
    // The entries are combined with OR: 0x1 | 0x40 = 0x41.
    rs->ClipAccumulator[0] = 0x1;
    rs->ClipAccumulator[3] = 0x40;
    uint32_t flags = 0;
    EXPECT_EQ(SwvpGetClipFlags(p, &flags), SWVP_OK);
    EXPECT_EQ(flags, 0x41u);
    EXPECT_EQ(SwvpGetClipFlags(p, nullptr), SWVP_BAD_ARGUMENT);
    SWVP_PROGRAM_INFO* info = nullptr;
    EXPECT_EQ(SwvpGetProgramInfo(p, &info), SWVP_OK);
    EXPECT_EQ(info, p->Info);
    EXPECT_EQ(SwvpGetProgramInfo(nullptr, &info), SWVP_BAD_ARGUMENT);
}

// In a build that cannot run generated code, a program is refused before anything is allocated.
TEST_F(SwvpContextTest, CreateProgramMaskCheckAndUnavailableBuild) {
    SWVP_CONTEXT* c = nullptr;
    ASSERT_EQ(SwvpCreateContext(&c), SWVP_OK);
    // Done before counting, so that a call that takes a new arena chunk raises the live-block
    // count.
    SwvpReleaseArena();
    const uint32_t tokens[2] = {0xFFFE0101, 0x0000FFFF};
    const size_t blocks = plat::win32::HeapLiveBlocks();
    // The mask is checked before the build is: these two give a bad argument even where mask 1
    // gives a failure.
    for (uint32_t mask : {0u, 8u}) {
        SWVP_PROGRAM* p = reinterpret_cast<SWVP_PROGRAM*>(1);
        EXPECT_EQ(SwvpCreateProgram(c, &p, tokens, 8, mask, nullptr), SWVP_BAD_ARGUMENT);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), blocks);
    }
    // Mask 1 passes the mask check, so the failure comes from the build. The unchanged block count
    // and the zero VirtualAlloc calls show that it was refused before memory was requested.
    if (!SWVP_CAN_EXECUTE) {
        SWVP_PROGRAM* p = nullptr;
        EXPECT_EQ(SwvpCreateProgram(c, &p, tokens, 8, 1, nullptr), SWVP_FAILURE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), blocks);
        EXPECT_EQ(plat::win32::VirtualAllocCalls(), 0u);
        EXPECT_EQ(SwvpRunProgram(nullptr, 1), SWVP_BAD_ARGUMENT);
    }
    SwvpDestroyContext(&c);
}

} // namespace
