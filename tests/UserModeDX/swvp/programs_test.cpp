// Programs and runs through the compile and stage doubles: variant masks, failures with balanced heaps,
// the end-to-end run of a hand-written body, the x87 and MMX state around a run, and buffer growth.
// Generated code runs only in the 32-bit build; elsewhere these tests skip.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/swvp/swvp.h"
#include "doubles/stage_doubles.h"
#include "swvp_fixture.h"

namespace {

// The skip stands in each test and not in SetUp, so SetUp and TearDown run in every build, and
// TearDown must cope with a program_ that is still null.
#define SKIP_UNLESS_EXECUTABLE()                                                                                       \
    do {                                                                                                               \
        if (!SWVP_CAN_EXECUTE)                                                                                         \
            GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";                    \
    } while (0)

// A version token and an end token with a single word between them. The compile double supplies
// the body that runs, so the results expected below come from that body and not from these tokens.
const uint32_t kMinimalProgram[] = {0xFFFE0101, 0x00000001, 0x0000FFFF};

// Gives each test a context and doubles in place of the compiler and the stages. TearDown destroys
// the program before its context and then requires that no stage generator is left, so a test that
// leaks one fails even if its own checks pass.
class SwvpProgramTest : public orx_test::SwvpTest {
protected:
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        // The doubles go in before the first library call and after the base class has set itself
        // up.
        swvp_doubles::Install();
        SwvpInitialize();
        ASSERT_EQ(SwvpCreateContext(&context_), SWVP_OK);
    }
    void TearDown() override {
        SwvpDestroyProgram(&program_);
        EXPECT_EQ(SwvpDestroyContext(&context_), SWVP_OK);
        EXPECT_EQ(swvp_doubles::Stages().generatorsLive, 0u);
        orx_test::SwvpTest::TearDown();
    }
    // Writes to program_ without destroying what it held, so a test that creates more than one
    // program must destroy the previous one first.
    SWVP_RESULT Create(uint32_t mask, uint32_t* sizes = nullptr) {
        return SwvpCreateProgram(context_, &program_, kMinimalProgram, sizeof(kMinimalProgram), mask, sizes);
    }

    SWVP_CONTEXT* context_ = nullptr;
    SWVP_PROGRAM* program_ = nullptr;
};

// The counts are taken when the object is constructed, and Expect compares them with the state at
// the time of the call. Declare it right before the step that must leave nothing behind.
struct ProgramBalance {
    size_t heap = plat::win32::HeapLiveBlocks();
    size_t crt = plat::win32::CrtLiveBlocks();
    size_t commits = plat::win32::VirtualCommitCount();
    void Expect() const {
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), heap);
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), crt);
        EXPECT_EQ(plat::win32::VirtualCommitCount(), commits);
    }
};

TEST_F(SwvpProgramTest, MasksSelectTheVariantsCompiledAndKept) {
    SKIP_UNLESS_EXECUTABLE();
    SwvpReleaseArena();
    // Neither value selects one of the three variants; 8 is the first bit past them. Both must be
    // refused before anything is allocated.
    for (uint32_t mask : {0u, 8u}) {
        ProgramBalance before;
        EXPECT_EQ(Create(mask), SWVP_BAD_ARGUMENT);
        before.Expect();
        EXPECT_EQ(plat::win32::VirtualAllocCalls(), 0u);
    }
    struct Case {
        uint32_t mask;
        uint32_t compiled[3];
        bool kept[3];
    };
    // Masks 1 and 2 compile just their own variant. The other masks compile all three and then
    // drop what was not asked for: mask 4 makes three compile calls but keeps only variant 2.
    const Case cases[] = {
        {1, {1, 0, 0}, {true, false, false}}, {2, {0, 1, 0}, {false, true, false}},
        {4, {1, 1, 1}, {false, false, true}}, {7, {1, 1, 1}, {true, true, true}},
        {3, {1, 1, 1}, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mask " << c.mask);
        // Installs fresh doubles for each case, since the expected call counts are per case and
        // would otherwise add up.
        swvp_doubles::Install();
        // The filler shows that each entry is written, including the 0 for a variant that was not
        // compiled.
        uint32_t sizes[3] = {0xDEAD, 0xDEAD, 0xDEAD};
        ASSERT_EQ(Create(c.mask, sizes), SWVP_OK);
        // The switch is 1 during compilation and must be back at 0 afterwards.
        EXPECT_EQ(SwvpAllocSwitch, 0u);
        EXPECT_EQ(SwvpArena.Count, 0u);
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(swvp_doubles::Compiles().calls[v], c.compiled[v]) << v;
            EXPECT_EQ(program_->Code[v] != nullptr, c.kept[v]) << v;
            EXPECT_EQ(program_->FetchGen[v] != nullptr, c.kept[v]) << v;
            EXPECT_EQ(program_->OutputGen[v] != nullptr, c.kept[v]) << v;
            // The size is reported for a variant that was compiled and then dropped too. With mask
            // 4, Code[0] is null while sizes[0] and CodeSize[0] are still above 0.
            EXPECT_EQ(sizes[v], c.compiled[v] ? program_->CodeSize[v] : 0u) << v;
            if (c.compiled[v]) {
                EXPECT_GT(sizes[v], 0u);
            }
        }
        EXPECT_EQ(swvp_doubles::Compiles().switchSeen, 1u) << "compilation runs on the standard heap";
        EXPECT_EQ(program_->Constants, context_->Constants);
        EXPECT_EQ(program_->Info->PositionWritten, 1u);
        SwvpDestroyProgram(&program_);
        EXPECT_EQ(program_, nullptr);
    }
}

TEST_F(SwvpProgramTest, CompileFailuresLeaveNothingBehind) {
    SKIP_UNLESS_EXECUTABLE();
    // The first program commits the buffer and the constant store; both belong to the context.
    ASSERT_EQ(Create(1), SWVP_OK);
    // With the buffer and the store already in the context, the balance below sees only what a
    // failing creation itself allocates.
    SwvpDestroyProgram(&program_);
    // Covers both ways of failing, an error result and an exception, in the compiler and in the
    // creation of the stages, plus a compile that overflows. The creation has to turn each of them
    // into SWVP_FAILURE.
    enum Fault { FailCompile, ThrowCompile, OverflowCompile, FailFetchGen, ThrowOutputGen };
    for (Fault fault : {FailCompile, ThrowCompile, OverflowCompile, FailFetchGen, ThrowOutputGen}) {
        SCOPED_TRACE(::testing::Message() << "fault " << fault);
        swvp_doubles::Install();
        if (fault == FailCompile)
            swvp_doubles::Compiles().failVariant = 1;
        if (fault == ThrowCompile)
            swvp_doubles::Compiles().throwVariant = 1;
        if (fault == OverflowCompile)
            swvp_doubles::Compiles().overflowVariant = 2;
        if (fault == FailFetchGen)
            swvp_doubles::Stages().failCreateFetch = true;
        if (fault == ThrowOutputGen)
            swvp_doubles::Stages().throwCreateOutput = true;
        ProgramBalance before;
        // A pointer that is neither null nor valid shows that a failed creation clears the
        // caller's variable. If it stayed, TearDown would try to destroy it.
        program_ = reinterpret_cast<SWVP_PROGRAM*>(0x10);
        EXPECT_EQ(Create(7), SWVP_FAILURE);
        EXPECT_EQ(program_, nullptr);
        // The switch has to be restored on the exception path as well, or later allocations would
        // go by the wrong setting.
        EXPECT_EQ(SwvpAllocSwitch, 0u);
        before.Expect();
        EXPECT_EQ(swvp_doubles::Stages().generatorsLive, 0u);
        if (fault == FailCompile || fault == ThrowCompile) {
            EXPECT_EQ(swvp_doubles::Compiles().switchSeen, 1u);
        }
    }
}

TEST_F(SwvpProgramTest, AllocationFailures) {
    SKIP_UNLESS_EXECUTABLE();
    SwvpReleaseArena();
    // heapFail and commitFail say which allocation of that kind fails, counted from the moment of
    // arming; 0 fails none.
    struct Case {
        const char* name;
        size_t heapFail;
        size_t commitFail;
        SWVP_RESULT result;
    };
    // The numbers follow the order in which creation allocates, so a new allocation in that path
    // shifts them. The order of the rows matters too: a context keeps its constant store once it
    // has one, so that row must come while there is none. Only the first two failures are reported
    // as out of memory.
    const Case cases[] = {
        {"program", 1, 0, SWVP_OUT_OF_MEMORY},     {"info record", 2, 0, SWVP_OUT_OF_MEMORY},
        {"executable buffer", 0, 1, SWVP_FAILURE}, {"constant store", 3, 0, SWVP_FAILURE},
        {"run state", 5, 0, SWVP_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBalance before;
        plat::win32::HeapFailNth(c.heapFail);
        plat::win32::VirtualAllocFailNth(c.commitFail);
        EXPECT_EQ(Create(1), c.result);
        EXPECT_EQ(program_, nullptr);
        // Disarmed at once, so that a failure which was not reached cannot strike in the checks or
        // in the next case.
        plat::win32::HeapFailNth(0);
        plat::win32::VirtualAllocFailNth(0);
        // The context may keep what it gained (buffer, store); nothing else stays.
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), before.crt);
        // The constant store accounts for two heap blocks, which may stay because the context owns
        // them.
        const size_t contextBlocks = context_->Constants ? 2 : 0;
        EXPECT_LE(plat::win32::HeapLiveBlocks(), before.heap + contextBlocks);
    }
}

// ---- runs

struct Vertex {
    float v[4];
};

// Adds input and output arrays and the expected result of the double's body, which computes v * c0
// + c1 for each component.
class SwvpRunTest : public SwvpProgramTest {
protected:
    void Prepare(uint32_t count) {
        ASSERT_EQ(Create(1), SWVP_OK);
        // Twelve is ten rounded up to whole batches of four, so a last batch that handles four
        // lanes stays inside both arrays.
        input_.assign(12, Vertex{});
        for (uint32_t i = 0; i < 12; ++i)
            input_[i] = Vertex{{static_cast<float>(i) - 4.0f, 2.0f * i, -1.0f * i, 1.0f}};
        // The value -7 marks what was not written. The later assigns with the same size keep the
        // vector's storage, so the output address set here remains valid for a second run.
        output_.assign(12, Vertex{{-7, -7, -7, -7}});
        // c0 = (2, 3, 4, 1), c1 = (1, -20, 0.5, 0)
        const float constants[8] = {2, 3, 4, 1, 1, -20, 0.5f, 0};
        ASSERT_EQ(SwvpSetFloatConstants(program_, 0, 2, constants), SWVP_OK);
        SWVP_STREAM stream{reinterpret_cast<const uint8_t*>(input_.data()), 16};
        ASSERT_EQ(SwvpSetStream(program_, 0, &stream), SWVP_OK);
        ASSERT_EQ(SwvpSetVertexCount(program_, count), SWVP_OK);
        ASSERT_EQ(SwvpSetOutputAddress(program_, output_.data()), SWVP_OK);
    }
    // For vertex 9 the input is (5, 18, -9, 1), which gives (5 * 2 + 1, 18 * 3 - 20, -9 * 4 + 0.5,
    // 1) = (11, 34, -35.5, 1). All these values are exact in a float, so the tests can compare
    // them with EXPECT_EQ.
    static Vertex Expected(uint32_t i) {
        return Vertex{{(static_cast<float>(i) - 4.0f) * 2 + 1, 2.0f * i * 3 - 20, -1.0f * i * 4 + 0.5f, 1.0f}};
    }

    std::vector<Vertex> input_;
    std::vector<Vertex> output_;
};

TEST_F(SwvpRunTest, TenVerticesInThreeBatches) {
    SKIP_UNLESS_EXECUTABLE();
    Prepare(10);
    // Taken before the run, because the stages move the stream base on with each batch and the run
    // has to put it back.
    const SWVP_STREAM streamBefore = program_->RunState->Streams[0];
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    // Ten vertices make batches of 4, 4 and 2, with one fetch and one output call for each.
    EXPECT_EQ(swvp_doubles::Stages().fetchCalls, 3u);
    EXPECT_EQ(swvp_doubles::Stages().outputCalls, 3u);
    uint32_t expectedClip = 0;
    for (uint32_t i = 0; i < 10; ++i) {
        const Vertex e = Expected(i);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(output_[i].v[c], e.v[c]) << "vertex " << i << " component " << c;
        // Clip bits gather over all vertices. x is 2i - 7 and y is 6i - 20, so both are negative
        // for vertices 0 to 3 and the result is 0x3.
        expectedClip |= (e.v[0] < 0 ? 0x1u : 0u) | (e.v[1] < 0 ? 0x2u : 0u);
    }
    EXPECT_EQ(output_[10].v[0], -7.0f) << "nothing written past the last vertex";
    // The run leaves the count, the output address and the streams as the caller set them, so a
    // program can be run again without setting them anew.
    EXPECT_EQ(program_->RunState->VertexCount, 10u);
    EXPECT_EQ(program_->RunState->OutputAddress, reinterpret_cast<uint8_t*>(output_.data()));
    EXPECT_EQ(program_->RunState->Streams[0].Base, streamBefore.Base);
    uint32_t clip = 0;
    ASSERT_EQ(SwvpGetClipFlags(program_, &clip), SWVP_OK);
    EXPECT_EQ(clip, expectedClip);
    EXPECT_EQ(clip, 0x3u);
    // The fetch code lies directly behind the program body in the buffer, and the output code
    // follows it.
    EXPECT_EQ(context_->FetchCode, context_->CodeBuffer + program_->CodeSize[0]);
    // A second run reuses the buffer and gives the same result.
    output_.assign(12, Vertex{});
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    EXPECT_EQ(output_[9].v[1], Expected(9).v[1]);
    // One commit in total: the second run copied into the same buffer.
    EXPECT_EQ(plat::win32::VirtualCommitCount(), 1u);
}

// The real fetch and output stages around the program body: a float4 stream fetched into v0, the body's
// position written out as it stands (no transform flags), three batches with the last one of two vertices.
TEST_F(SwvpRunTest, RealStagesAroundTheProgram) {
    SKIP_UNLESS_EXECUTABLE();
    // This must come before Prepare, because the stage generators are made when the program is
    // created.
    swvp_doubles::Stages().useReal = true;
    Prepare(10);
    SWVP_INPUT_DECL decl{};
    decl.Rows[0] = SWVP_INPUT_ELEMENT{0, 0, 16, 2, 0, 0, 0};
    // The End mark in the second row closes the declaration after one element.
    decl.Rows[1].End = 1;
    ASSERT_EQ(SwvpSetInputDeclaration(program_, &decl, 0x1), SWVP_OK);
    // Set by hand because the hand-written body carries no declaration of its own inputs.
    program_->RunState->InputMask[0] = 0x1;
    SWVP_OUTPUT_FORMAT format{};
    format.VertexSize = 16;
    ASSERT_EQ(SwvpSetOutputFormat(program_, &format), SWVP_OK);
    const SWVP_STREAM streamBefore = program_->RunState->Streams[0];
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    for (uint32_t i = 0; i < 10; ++i) {
        const Vertex e = Expected(i);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(output_[i].v[c], e.v[c]) << "vertex " << i << " component " << c;
    }
    // The last batch writes four vertices; its lanes past the count repeat vertex 8.
    EXPECT_EQ(output_[10].v[0], Expected(8).v[0]);
    EXPECT_EQ(program_->RunState->VertexCount, 10u);
    EXPECT_EQ(program_->RunState->Streams[0].Base, streamBefore.Base);
    EXPECT_EQ(swvp_doubles::Stages().fetchCalls, 0u) << "no double ran";
    // A second run takes the cached versions and gives the same result.
    output_.assign(12, Vertex{});
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    EXPECT_EQ(output_[9].v[1], Expected(9).v[1]);
    // One version of each stage served both runs and all their batches, the short last one
    // included.
    EXPECT_EQ(SwvpFetchVersionsGenerated(program_->FetchGen[0]), 1u);
    EXPECT_EQ(SwvpOutputVersionsGenerated(program_->OutputGen[0]), 1u);
}

// A vs_1_1 transform compiled by the real compiler, run between the real stages with the viewport: every
// vertex comes out as m4x4 by c0..c3, divided by w and mapped to (320, 240) half extents.
TEST_F(SwvpRunTest, CompiledTransformThroughTheRealStagesAndViewport) {
    SKIP_UNLESS_EXECUTABLE();
    swvp_doubles::Stages().useReal = true;
    // Puts the real compiler back in place of the double that SetUp installed. It has to happen
    // before the program is created, which is why this test does not use Prepare.
    SwvpCompileSeam = SwvpDefaultCompileSeam();
    const uint32_t tokens[] = {
        0xFFFE0101,                                     // vs_1_1
        0x0000001F, 0x80000000, 0x900F0000,             // dcl_position v0
        0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, // m4x4 oPos, v0, c0
        0x0000FFFF,
    };
    ASSERT_EQ(SwvpCreateProgram(context_, &program_, tokens, sizeof(tokens), 1, nullptr), SWVP_OK);
    // c0..c3: x' = 2x + 1, y' = y - z, z' = z / 4 (as 0.25 z), w' = 2
    const float m[16] = {2, 0, 0, 1, 0, 1, -1, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2};
    ASSERT_EQ(SwvpSetFloatConstants(program_, 0, 4, m), SWVP_OK);
    // Five vertices take two batches and the output stage writes all four lanes of each, so the
    // output holds eight. The input needs only five, since lanes past the count repeat a vertex
    // that exists.
    std::vector<Vertex> in(5), out(8, Vertex{{-7, -7, -7, -7}});
    for (uint32_t i = 0; i < 5; ++i)
        in[i] = Vertex{{static_cast<float>(i), 2.0f * i, 4.0f, 1}};
    SWVP_STREAM stream{reinterpret_cast<const uint8_t*>(in.data()), 16};
    ASSERT_EQ(SwvpSetStream(program_, 0, &stream), SWVP_OK);
    SWVP_INPUT_DECL decl{};
    decl.Rows[0] = SWVP_INPUT_ELEMENT{0, 0, 16, 2, 0, 0, 0};
    decl.Rows[1].End = 1;
    ASSERT_EQ(SwvpSetInputDeclaration(program_, &decl, 0x1), SWVP_OK);
    SWVP_OUTPUT_FORMAT format{};
    format.VertexSize = 16;
    ASSERT_EQ(SwvpSetOutputFormat(program_, &format), SWVP_OK);
    SWVP_TRANSFORM_STATE ts{};
    // Scales first, then offsets: x and y are mapped around (320, 240), and z is passed through.
    const float viewport[6] = {320, 240, 320, 240, 1, 0};
    std::memcpy(ts.Viewport, viewport, sizeof(viewport));
    ASSERT_EQ(SwvpSetTransformState(program_, SWVP_TS_VIEWPORT, &ts), SWVP_OK);
    ASSERT_EQ(SwvpSetVertexCount(program_, 5), SWVP_OK);
    ASSERT_EQ(SwvpSetOutputAddress(program_, out.data()), SWVP_OK);
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    for (uint32_t i = 0; i < 5; ++i) {
        // For vertex 1 the clip position is (3, -2, 1, 2), so x = 1.5, y = -1 and z = 0.5. The
        // screen position is 2.5 * 320 + 320 = 1120 and 2 * 240 + 240 = 720, and the fourth
        // component is 1 / w = 0.5.
        const float x = (2.0f * i + 1) / 2, y = (2.0f * i - 4.0f) / 2, z = 1.0f / 2;
        const Vertex e{{(x + 1) * 320 + 320, (1 - y) * 240 + 240, z, 0.5f}};
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(out[i].v[c], e.v[c]) << "vertex " << i << " component " << c;
    }
}

uint16_t ControlWord() {
    uint16_t cw = 0;
#if defined(__i386__) || defined(__x86_64__)
    __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
    return cw;
}

// Two tag bits stand for each of the eight x87 registers, and 11 means empty, so 0xFFFF says that
// all are free. MMX instructions mark them as in use until emms.
uint16_t X87TagWord() {
    uint8_t env[28] = {};
#if defined(__i386__) || defined(__x86_64__)
    // fnstenv also masks the floating-point exceptions after storing, so the environment is loaded
    // again to leave the state as it was found.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
#endif
    uint16_t tag;
    // In the 28-byte form of the environment, the tag word is at offset 8, behind the control and
    // status words.
    std::memcpy(&tag, env + 8, 2);
    return tag;
}

TEST_F(SwvpRunTest, TheRunUndoesFldcwAndMmxState) {
    SKIP_UNLESS_EXECUTABLE();
    // The body is chosen before Prepare, because the compile double emits it while the program is
    // being created.
    swvp_doubles::Compiles().body = swvp_doubles::Body::DirtyFpu;
    Prepare(3);
    const uint16_t before = ControlWord();
    // If the control word already had the value that the body loads, the comparison after the run
    // could not show a restore.
    ASSERT_NE(before, swvp_doubles::kDirtyControlWord);
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    EXPECT_EQ(ControlWord(), before);
    EXPECT_EQ(X87TagWord(), 0xFFFF) << "x87 registers are all empty again";
}

TEST_F(SwvpRunTest, RefusedRunsCopyAndCallNothing) {
    SKIP_UNLESS_EXECUTABLE();
    Prepare(0);
    // A count of 0 is a success that does no work, not an error.
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    EXPECT_EQ(swvp_doubles::Stages().fetchCodeRequests, 0u) << "count 0 asks for nothing";
    EXPECT_EQ(swvp_doubles::Stages().fetchCalls, 0u);
    // A count above 0 is needed from here on, or each case would end early with SWVP_OK.
    SwvpSetVertexCount(program_, 8);
    // Fills the whole buffer with a known byte. The program body is copied to its start, so the
    // first byte is enough to detect a copy.
    std::memset(context_->CodeBuffer, 0xCC, context_->CodeBufferSize);
    struct Case {
        const char* name;
        bool nullProgram;
        uint32_t flag;
        bool failFetch;
        bool failOutput;
        SWVP_RESULT result;
    };
    // The flag must be exactly one of 1, 2 and 4, so 0 and 3 are bad arguments. 2 and 4 are valid
    // flags, but this program was created with mask 1 and has no code for them, which is a plain
    // failure.
    const Case cases[] = {
        {"null program", true, 1, false, false, SWVP_BAD_ARGUMENT},
        {"flag 3", false, 3, false, false, SWVP_BAD_ARGUMENT},
        {"flag 0", false, 0, false, false, SWVP_BAD_ARGUMENT},
        {"fetch stage fails", false, 1, true, false, SWVP_BAD_ARGUMENT},
        {"output stage fails", false, 1, false, true, SWVP_BAD_ARGUMENT},
        {"variant not requested", false, 2, false, false, SWVP_FAILURE},
        {"variant 2 not requested", false, 4, false, false, SWVP_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are assigned in each pass, which also clears the one set by the case
        // before.
        swvp_doubles::Stages().failFetchCode = c.failFetch;
        swvp_doubles::Stages().failOutputCode = c.failOutput;
        EXPECT_EQ(SwvpRunProgram(c.nullProgram ? nullptr : program_, c.flag), c.result);
        EXPECT_EQ(swvp_doubles::Stages().fetchCalls, 0u);
        EXPECT_EQ(swvp_doubles::Stages().outputCalls, 0u);
        EXPECT_EQ(context_->CodeBuffer[0], 0xCC) << "nothing copied";
    }
}

TEST_F(SwvpRunTest, BufferGrowsAndAFailedCommitKeepsTheOldOne) {
    SKIP_UNLESS_EXECUTABLE();
    Prepare(4);
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    uint8_t* const first = context_->CodeBuffer;
    // The output code starts where the fetch code ends, so the distance is the size of the fetch
    // part. The pointers are valid only after a run has filled the buffer.
    const uint32_t fetchSize = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(context_->OutputCode) -
                                                     reinterpret_cast<const uint8_t*>(context_->FetchCode));
    // Chosen so that body, fetch code and output code come to 70000 bytes, more than the 65536
    // that the buffer starts with.
    const uint32_t fitting = 70000 - program_->CodeSize[0] - fetchSize;
    swvp_doubles::Stages().outputCodeSize = fitting;

    // The new buffer has to be committed before the old one is released. With the order reversed,
    // this failure would leave the context without a buffer.
    plat::win32::VirtualAllocFailNth(1);
    EXPECT_EQ(SwvpRunProgram(program_, 1), SWVP_FAILURE);
    EXPECT_EQ(context_->CodeBuffer, first);
    EXPECT_EQ(context_->CodeBufferSize, 65536u);
    EXPECT_EQ(plat::win32::VirtualRegionSize(first), 65536u);

    swvp_doubles::Stages().outputCodeSize = 0;
    swvp_doubles::Stages().outputCalls = 0;
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK) << "the old buffer still serves a run that fits";
    EXPECT_EQ(swvp_doubles::Stages().outputCalls, 1u);

    swvp_doubles::Stages().outputCodeSize = fitting;
    output_.assign(12, Vertex{});
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    // 70000 bytes lead to a buffer of 81920, which is five times 16384.
    EXPECT_EQ(context_->CodeBufferSize, 81920u);
    EXPECT_EQ(plat::win32::VirtualRegionSize(context_->CodeBuffer), 81920u);
    EXPECT_EQ(plat::win32::VirtualCommitCount(), 1u) << "the old buffer was released";
    // The result shows that the code was copied into the new buffer and ran from there.
    EXPECT_EQ(output_[3].v[0], Expected(3).v[0]);

    // A second context keeps its own size and grows on its own.
    SWVP_CONTEXT* other = nullptr;
    ASSERT_EQ(SwvpCreateContext(&other), SWVP_OK);
    SWVP_PROGRAM* second = nullptr;
    ASSERT_EQ(SwvpCreateProgram(other, &second, kMinimalProgram, sizeof(kMinimalProgram), 1, nullptr), SWVP_OK);
    // The growth of the first context does not carry over: this one starts at 65536, and the
    // enlarged output code, still set in the doubles, makes its first run grow it.
    EXPECT_EQ(other->CodeBufferSize, 65536u);
    const float constants[8] = {2, 3, 4, 1, 1, -20, 0.5f, 0};
    SwvpSetFloatConstants(second, 0, 2, constants);
    SWVP_STREAM stream{reinterpret_cast<const uint8_t*>(input_.data()), 16};
    SwvpSetStream(second, 0, &stream);
    SwvpSetVertexCount(second, 4);
    std::vector<Vertex> out(4);
    SwvpSetOutputAddress(second, out.data());
    ASSERT_EQ(SwvpRunProgram(second, 1), SWVP_OK);
    EXPECT_EQ(other->CodeBufferSize, 81920u);
    EXPECT_EQ(out[2].v[2], Expected(2).v[2]);
    swvp_doubles::Stages().outputCodeSize = 0;
    ASSERT_EQ(SwvpRunProgram(second, 1), SWVP_OK);
    EXPECT_EQ(other->CodeBufferSize, 81920u) << "the buffer only grows";
    // The program goes before its context, and both must be gone before TearDown counts the live
    // generators.
    SwvpDestroyProgram(&second);
    EXPECT_EQ(SwvpDestroyContext(&other), SWVP_OK);
}

TEST_F(SwvpProgramTest, ReleaseVariantsDropsCodeAndStages) {
    SKIP_UNLESS_EXECUTABLE();
    ASSERT_EQ(Create(7), SWVP_OK);
    // Three variants with a fetch and an output generator each make six; releasing two variants
    // leaves two.
    ASSERT_EQ(swvp_doubles::Stages().generatorsLive, 6u);
    ASSERT_EQ(SwvpReleaseVariants(program_, 2 | 4), SWVP_OK);
    EXPECT_EQ(swvp_doubles::Stages().generatorsLive, 2u);
    EXPECT_NE(program_->Code[0], nullptr);
    EXPECT_GT(program_->CodeSize[0], 0u);
    for (int v : {1, 2}) {
        EXPECT_EQ(program_->Code[v], nullptr);
        // Here the size is cleared along with the code, whereas a variant dropped during creation
        // keeps its size.
        EXPECT_EQ(program_->CodeSize[v], 0u);
        EXPECT_EQ(program_->FetchGen[v], nullptr);
        EXPECT_EQ(program_->OutputGen[v], nullptr);
    }
    // Without a count the run would return SWVP_OK before it looked for the missing variant.
    SwvpSetVertexCount(program_, 4);
    EXPECT_EQ(SwvpRunProgram(program_, 2), SWVP_FAILURE);
    EXPECT_EQ(SwvpReleaseVariants(nullptr, 1), SWVP_BAD_ARGUMENT);
    SWVP_PROGRAM* none = nullptr;
    EXPECT_EQ(SwvpDestroyProgram(&none), SWVP_OK);
    EXPECT_EQ(SwvpDestroyProgram(nullptr), SWVP_OK);
}

TEST_F(SwvpProgramTest, DestroyContextFailsWhenTheBufferCannotBeReleased) {
    SKIP_UNLESS_EXECUTABLE();
    ASSERT_EQ(Create(1), SWVP_OK);
    // The code buffer belongs to the context and outlives the program, so there is still something
    // to release.
    SwvpDestroyProgram(&program_);
    plat::win32::VirtualFreeFailNext();
    // A copy of the pointer is passed, so that context_ keeps its value for the comparison. The
    // failure is armed for one call only, and TearDown then destroys the context with success.
    SWVP_CONTEXT* c = context_;
    EXPECT_EQ(SwvpDestroyContext(&c), SWVP_FAILURE);
    EXPECT_EQ(c, context_) << "everything stays in place";
    // The constant store must still be there, so the buffer has to be released before anything
    // else is freed.
    EXPECT_NE(context_->Constants, nullptr);
}

} // namespace
