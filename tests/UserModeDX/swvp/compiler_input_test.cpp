// Malformed token streams: each is refused with 4, faults nowhere (the stream ends against a page that
// cannot be read) and leaks nothing; compilations, failed or not, leave both heaps as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler_rig.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
using orx_test::GuardedStream;
using orx_test::SwvpCompilerTest;

// The counts are taken by the member initialisers, so the point of declaration sets the baseline:
// whatever is already allocated there is part of it, and whatever comes later must be gone before
// Expect. The comparison is for equality, so freeing a block that existed at the snapshot fails
// just as a leak does.
struct Balance {
    size_t heap = plat::win32::HeapLiveBlocks();
    size_t crt = plat::win32::CrtLiveBlocks();
    void Expect(const char* what) const {
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), heap) << what;
        EXPECT_EQ(plat::win32::CrtLiveBlocks(), crt) << what;
    }
};

// Cuts words off the tail. After a MOV and end(), a drop of 1 takes the end token and a drop of 2
// also takes the source operand, leaving the MOV shorter than its stated length. The drop must not
// exceed the size, since the unsigned subtraction would wrap.
std::vector<uint32_t> Without(std::vector<uint32_t> t, size_t drop) {
    t.resize(t.size() - drop);
    return t;
}

// The stream comes by value and is passed to body by reference, so each round appends to the same
// copy and the caller's stream keeps its state. The end token is added once, after the last round.
std::vector<uint32_t> Repeat(Stream s, uint32_t times, const std::function<void(Stream&)>& body) {
    for (uint32_t k = 0; k < times; ++k)
        body(s);
    return s.end();
}

// Five nested loops, each closed.
std::vector<uint32_t> Deep() {
    Stream deep(2, 0);
    // All five REPs open before the first ENDREP, so the depth really reaches five. Since every
    // loop is closed again, the nesting depth is what is left to refuse, not an open block.
    for (int k = 0; k < 5; ++k)
        deep.op(REP, {i(0)});
    for (int k = 0; k < 5; ++k)
        deep.op(ENDREP, {});
    return deep.end();
}

struct Malformed {
    const char* name;
    std::vector<uint32_t> tokens;
};

std::vector<Malformed> MalformedStreams() {
    const Src p0{19, 0};
    // Rows that test a limit go just past it or clearly over it: 17 definitions against 16, 257
    // against 256, and 600 IF/ENDIF pairs, 1200 instructions, against 1024 nodes. The definition
    // rows repeat one register, so they count definitions and not distinct registers. The matrix
    // row starting at r30 needs four rows, r30 to r33, and so leaves the file at r32. The raw()
    // rows write token words directly, for example a comment that announces five words and is
    // followed by two.
    std::vector<Malformed> rows = {
        {"end token missing", Without(Stream(2, 0).op(MOV, oPos(), {v(0)}).end(), 1)},
        {"last instruction runs past the end", Without(Stream(2, 0).op(MOV, oPos(), {v(0)}).end(), 2)},
        {"comment runs past the end", Stream(2, 0).op(MOV, oPos(), {v(0)}).raw(0x0005FFFE).raw(1).raw(2).tokens()},
        {"empty stream", {}},
        {"version only", {0xFFFE0101}},
        {"pixel-shader version", Stream::WithVersion(0xFFFF0200).op(MOV, oPos(), {v(0)}).end()},
        {"vertex-shader version 4", Stream::WithVersion(0xFFFE0400).op(MOV, oPos(), {v(0)}).end()},
        {"vs_1_1 opcode without a length", Stream(1, 1).op(LRP, r(0), {v(0), v(1), v(2)}).end()},
        {"r32", Stream(2, 0).op(MOV, r(32), {v(0)}).end()},
        {"v16", Stream(2, 0).op(MOV, oPos(), {v(16)}).end()},
        {"input as destination", Stream(2, 0).op(MOV, dv(1), {v(0)}).end()},
        {"oT16", Stream(2, 0).op(MOV, oT(16), {v(0)}).end()},
        {"oD4", Stream(2, 0).op(MOV, oD(4), {v(0)}).end()},
        {"rastout 3", Stream(2, 0).op(MOV, Dst{kRastOut, 3}, {v(0)}).end()},
        {"a1", Stream(2, 0).op(MOVA, Dst{kAddr, 1, 1}, {v(0)}).end()},
        {"p1", Stream(2, 1).op(MOV, Dst{19, 1}, {v(0)}).end()},
        {"matrix rows past r31", Stream(2, 0).op(M4x4, oPos(), {v(0), t(30)}).end()},
        {"matrix rows past c8191", Stream(2, 0).op(M4x4, oPos(), {v(0), Src{13, 2046}}).end()},
        {"relative register other than a0 or aL",
         Stream(2, 0).raw(0x03000001).raw(DstToken(oPos())).raw(SrcToken(c(0)) | 0x2000).raw(SrcToken(t(0))).end()},
        {"setp code 0",
         Stream(2, 1).raw(0x03000000 | 94).raw(DstToken(Dst{19, 0})).raw(SrcToken(v(0))).raw(SrcToken(v(1))).end()},
        {"setp code 7",
         Stream(2, 1).raw(0x03070000 | 94).raw(DstToken(Dst{19, 0})).raw(SrcToken(v(0))).raw(SrcToken(v(1))).end()},
        {"operands past the instruction's length", Stream(2, 0).raw(0x01000002).raw(DstToken(oPos())).end()},
        {"more than 1024 nodes", Repeat(Stream(2, 0), 600, [](Stream& s) { s.op(IF, {b(0)}).op(ENDIF, {}); })},
        {"more than four nested loops", Deep()},
        {"more than 256 float definitions", Repeat(Stream(2, 0), 257, [](Stream& s) { s.def(dc(1), 1, 2, 3, 4); })},
        {"more than 16 integer definitions", Repeat(Stream(2, 0), 17, [](Stream& s) { s.defi(di(1), 1, 2, 3, 4); })},
        {"more than 16 boolean definitions", Repeat(Stream(2, 0), 17, [](Stream& s) { s.defb(db(1), 1); })},
        {"ELSE without IF", Stream(2, 0).op(ELSE, {}).op(ENDIF, {}).end()},
        {"two ELSEs", Stream(2, 0).op(IF, {b(0)}).op(ELSE, {}).op(ELSE, {}).op(ENDIF, {}).end()},
        {"ENDIF without IF", Stream(2, 0).op(ENDIF, {}).end()},
        {"ENDLOOP without LOOP", Stream(2, 0).op(ENDLOOP, {}).end()},
        {"ENDREP closing a LOOP", Stream(2, 0).op(LOOP, {Src{kLoop, 0}, i(0)}).op(ENDREP, {}).end()},
        {"ENDREP without REP", Stream(2, 0).op(ENDREP, {}).end()},
        {"LOOP left open", Stream(2, 0).op(LOOP, {Src{kLoop, 0}, i(0)}).op(MOV, oPos(), {v(0)}).end()},
        {"IF left open", Stream(2, 0).op(IF, {b(0)}).op(MOV, oPos(), {v(0)}).end()},
        {"BREAK outside a loop", Stream(2, 0).op(BREAK, {}).end()},
        {"CALL of a missing label", Stream(2, 0).op(CALL, {Src{kLabel, 4}}).op(RET, {}).end()},
        {"CALLNZ of a missing label", Stream(2, 0).op(CALLNZ, {Src{kLabel, 4}, b(0)}).op(RET, {}).end()},
        {"subroutine without RET",
         Stream(2, 0).op(CALL, {Src{kLabel, 1}}).op(RET, {}).op(LABEL, {Src{kLabel, 1}}).op(MOV, r(0), {v(0)}).end()},
        {"IF on an integer register", Stream(2, 0).op(IF, {i(0)}).op(ENDIF, {}).end()},
        {"LOOP on a boolean register", Stream(2, 0).op(LOOP, {Src{kLoop, 0}, b(0)}).op(ENDLOOP, {}).end()},
        {"IFC code 0", Stream(2, 0).raw(0x02000029).raw(SrcToken(v(0))).raw(SrcToken(v(1))).op(ENDIF, {}).end()},
        {"IFC operand v16", Stream(2, 0).raw(0x02010029).raw(SrcToken(v(16))).raw(SrcToken(v(1))).op(ENDIF, {}).end()},
        {"BREAKP on a temporary",
         Stream(2, 1).op(REP, {i(0)}).raw(0x01000060).raw(SrcToken(t(0))).op(ENDREP, {}).end()},
        {"predicated instruction without its predicate", Stream(2, 1).raw(0x11000001).raw(DstToken(oPos())).end()},
        {"DCL of v16", Stream(2, 0).dcl(kPosition, 0, dv(16)).end()},
    };
    (void)p0;
    return rows;
}

// Each row goes through two routes: first Build and Prepare on the fixture, then SwvpCompileTokens
// in one call. The heap counts are compared after each, so a leak is pinned to its route.
TEST_F(SwvpCompilerTest, MalformedStreamsAreRefusedWithoutFaultsOrLeaks) {
    for (const Malformed& row : MalformedStreams()) {
        SCOPED_TRACE(row.name);
        // Declared before the Balance, so that the stream's own memory belongs to the baseline and
        // is not reported as a leak.
        GuardedStream guarded(row.tokens);
        Balance before;
        // Construction or preparation refuses.
        bool built = Build(guarded.data(), guarded.bytes());
        // Either stage may be the one that refuses. Prepare is tried only on what Build accepted,
        // and the check on refusal_ below covers both cases.
        if (built) {
            EXPECT_FALSE(Prepare()) << "prepared without refusal";
        }
        EXPECT_FALSE(refusal_.empty());
        // What a refused build still holds has to be let go before the counts are compared.
        Drop();
        before.Expect("after the refusal");
        // The compile step answers 4.
        SwvpAllocSwitch = 1;
        EXPECT_EQ(SwvpCompileTokens(guarded.data(), guarded.bytes(), program_, 0, code_), SWVP_FAILURE);
        SwvpAllocSwitch = 0;
        before.Expect("after the compile step");
        // Comes after the last comparison, so any change it makes to the heaps falls into the next
        // row's baseline.
        NewProgram();
    }
}

TEST_F(SwvpCompilerTest, DeepExpressionsAreRefusedNotTruncated) {
    Stream s(2, 0);
    // Each ADD reads r0 and writes r0.x, so every result feeds the next and the expression becomes
    // 5000 levels deep. The MOV after the loop reads r0, which ties the chain to an output.
    for (int k = 0; k < 5000; ++k)
        s.op(ADD, r(0).m("x"), {t(0), v(0)});
    s.op(MOV, oPos(), {t(0)});
    const auto tokens = s.end();
    Balance before;
    ASSERT_TRUE(Build(tokens)) << refusal_;
    ASSERT_TRUE(Prepare()) << refusal_;
    // Building, preparing and collecting roots must all succeed. This call stands outside
    // EXPECT_THROW, so an exception from it fails the test instead of passing for the expected
    // refusal.
    SwvpCollectRoots(Block(1)->FrontEnd);
    EXPECT_THROW(SwvpOptimizeBlock(Block(1)->FrontEnd), SWVP_REFUSAL);
    Drop();
    before.Expect("after the refusal");
}

TEST_F(SwvpCompilerTest, AcceptedStreamsCompileAndLeaveTheHeapsAsTheyWere) {
    SWVP_CONTEXT* context = nullptr;
    ASSERT_EQ(SwvpCreateContext(&context), SWVP_OK);
    // The context's constant store and the arena's release are the context's own, not the compilation's.
    ASSERT_EQ(SwvpCreateConstStore(context), SWVP_OK);
    // Must run before the first Balance: blocks freed after a snapshot would make the later count
    // too low.
    SwvpReleaseArena();
    // The second stream, with its constant definition and its call to a subroutine placed after
    // the main RET, is also used by the allocation loop below as streams[1], so reordering the
    // list changes what that loop tests.
    const std::vector<std::vector<uint32_t>> streams = {
        Stream(1, 1).op(M4x4, oPos(), {v(0), c(0)}).op(MOV, oD(0), {v(1)}).end(),
        Stream(2, 0)
            .def(dc(3), 1, 2, 3, 4)
            .op(CALL, {Src{kLabel, 0}})
            .op(MOV, oPos(), {t(0)})
            .op(RET, {})
            .op(LABEL, {Src{kLabel, 0}})
            .op(ADD, r(0), {v(0), c(3)})
            .op(RET, {})
            .end(),
        Stream(3, 0).dcl(kPosition, 0, dv(0)).dcl(kPosition, 0, Dst{kTexOut, 0}).op(MOV, Dst{kTexOut, 0}, {v(0)}).end(),
    };
    for (const auto& tokens : streams) {
        // Straight through the interface: whatever the stages answer, nothing stays behind the program.
        Balance before;
        SWVP_PROGRAM* program = nullptr;
        const SWVP_RESULT created =
            SwvpCreateProgram(context, &program, tokens.data(), static_cast<uint32_t>(tokens.size() * 4), 7, nullptr);
        EXPECT_TRUE(created == SWVP_OK || created == SWVP_FAILURE) << created;
        // Both results are accepted above, but the pointer must agree with them: set on success,
        // null on failure. The destroy call that follows therefore also runs with a null program.
        EXPECT_EQ(program != nullptr, created == SWVP_OK);
        SwvpDestroyProgram(&program);
        before.Expect("SwvpCreateProgram");
        // The compiler itself builds, prepares and translates them.
        ASSERT_TRUE(Build(tokens)) << refusal_;
        EXPECT_TRUE(Prepare()) << refusal_;
        // Compiled by a compiler of their own (preparation runs once per compiler).
        ASSERT_TRUE(Build(tokens)) << refusal_;
        SwvpAllocSwitch = 1;
        EXPECT_EQ(SwvpCompile(compiler_), 1u) << "the code generator compiles them: " << SwvpLastRefusal();
        Drop();
        NewProgram();
    }
    // Every allocation of a compilation failing in turn: a clean 4 each time, until the compilation needs
    // fewer allocations than n and succeeds.
    const auto& tokens = streams[1];
    uint32_t failures = 0, successes = 0;
    // The n-th allocation is made to fail. If a compilation made 50 of them, n = 1 to 50 would
    // fail and 51 to 399 succeed, so the bound has to stay above the number the stream needs.
    for (size_t n = 1; n < 400; ++n) {
        Balance before;
        SwvpAllocSwitch = 1;
        // The buffer is allocated and constructed before the failure is armed, so n counts from
        // the compilation and not from this setup.
        void* room = DrvAlloc(sizeof(SWVP_CODE_BUFFER));
        auto* code = new (room) SWVP_CODE_BUFFER();
        plat::win32::CrtFailNth(n);
        const uint32_t result =
            SwvpCompileTokens(tokens.data(), static_cast<uint32_t>(tokens.size() * 4), program_, 0, code);
        // Disarmed before anything else runs. With a large n the failure is still pending here and
        // could otherwise strike an allocation made by the checks or the cleanup.
        plat::win32::CrtFailNth(0);
        EXPECT_TRUE(result == SWVP_FAILURE || result == 1u) << result;
        if (result == SWVP_FAILURE) {
            EXPECT_EQ(successes, 0u) << "a failure after a success at fewer allocations: n = " << n;
        }
        (result == 1u ? successes : failures) += 1;
        // Placement new needs the destructor called by hand, and before DrvFree returns the
        // memory. Both come before the comparison because the buffer was allocated after the
        // snapshot.
        code->~SWVP_CODE_BUFFER();
        DrvFree(code);
        // Reset only after DrvFree, so the buffer is allocated and freed under the same setting.
        SwvpAllocSwitch = 0;
        before.Expect(result == 1u ? "compiled" : "allocation failure");
    }
    // Guards against an empty pass: without enough failures the injection would not be reaching
    // the compilation, and without a success the loop would have ended before covering all its
    // allocations.
    EXPECT_GT(failures, 10u);
    EXPECT_GT(successes, 0u);
    SwvpAllocSwitch = 0;
    EXPECT_EQ(SwvpDestroyContext(&context), SWVP_OK);
}

} // namespace
