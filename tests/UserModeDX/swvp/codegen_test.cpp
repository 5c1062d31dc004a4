// The code generator: straight-line programs compiled by both generator classes run on four lanes of seeded
// random inputs against the reference interpreter; the disassembly of chosen blocks (register use, frame,
// instruction set); the address register's conversion; and the stores under a predicate.
// Compiled code runs only in the 32-bit build; elsewhere these tests skip.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/shader/vs_interpreters.h"
#include "UserModeDX/swvp/swvp_codegen.h"
#include "compiler_rig.h"
#include "support/disasm.h"
#include "support/shader_token_builder.h"

namespace {

using namespace orx_test::vs;
namespace interp = orx_test::interp;

// GTEST_SKIP returns from the function it stands in, so the macro belongs at the top of a test
// body; inside a helper it would leave just the helper and the test would go on. The do/while
// wrapper makes it one statement that takes a semicolon.
#define SKIP_UNLESS_EXECUTABLE()                                                                                       \
    do {                                                                                                               \
        if (!SWVP_CAN_EXECUTE)                                                                                         \
            GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";                    \
    } while (0)

// Location of the x group of v0 in the context, in the form a load node keeps in its Immediate.
// The scheduling test compares leaves with it to tell which chain a value belongs to.
constexpr uint32_t kInputOffset = 2112;

// Which generator class a compilation uses. Compile turns the choice into the processor's SSE2
// flag, which the compiler reads.
enum class Cls { Sse, Sse2 };
const char* Name(Cls c) {
    return c == Cls::Sse ? "SSE class" : "SSE2 class";
}

// One program with its tolerances and the range its inputs are drawn from.
// CheckRowAgainstReference fills the inputs from lo and hi first and calls adjust afterwards, so
// adjust can overwrite some values and keep the random rest.
struct Row {
    const char* name;
    std::vector<uint32_t> tokens;
    // Exact comparison needs both tolerances to be 0. With one of them set, Close allows absolute
    // + relative * |want|.
    float relative; // 0: exact
    float absolute;
    // Range of the random inputs and float constants. Rows with reciprocals, logarithms or powers
    // raise lo above 0, which keeps their operands positive and away from the singular point.
    float lo = -2.0f, hi = 2.0f;
    std::function<void(interp::Inputs*)> adjust = nullptr; // inputs the row needs (four lanes)
};

void FillInputs(uint32_t seed, interp::Inputs in[4], float lo = -2.0f, float hi = 2.0f);
bool Close(float got, float want, float relative, float absolute);

// Fixture for compiling a token stream and running the result. Compile returns the bytes as a
// vector of its own, Run copies them into executable memory and fills the context, and Output
// reads a result lane back from the context. Each Run replaces the mapping and the context
// contents of the one before, so results have to be read before the next Run.
class SwvpCodeGenTest : public orx_test::SwvpCompilerTest {
protected:
    void SetUp() override {
        orx_test::SwvpCompilerTest::SetUp();
        // The processor's real flag is kept because Compile overwrites the global one. Classes
        // decides from this copy, not from the global.
        realSse2_ = SwvpCpuInfo.Sse2;
    }
    void TearDown() override {
        // Puts the real flag back even if a test ended early, so a chosen class does not leak into
        // the next test.
        SwvpCpuInfo.Sse2 = realSse2_;
        if (exec_)
            munmap(exec_, execSize_);
        orx_test::SwvpCompilerTest::TearDown();
    }
    // The classes this processor can run.
    std::vector<Cls> Classes() const {
        // The SSE class is in the list on each processor; the SSE2 class joins it when the
        // processor has SSE2, since its code could not run otherwise.
        std::vector<Cls> out{Cls::Sse};
        if (realSse2_)
            out.push_back(Cls::Sse2);
        return out;
    }
    // Compiles with the chosen class; the code bytes, or empty with the compile result in *result.
    std::vector<uint8_t> Compile(const std::vector<uint32_t>& tokens, Cls cls, uint32_t* result = nullptr,
                                 const std::function<void(SWVP_COMPILER*)>& before = nullptr) {
        // Each compilation starts from a new program and drops its state at the end, so one test
        // can compile many rows in turn. A refusal in Build and one in SwvpCompile both come back
        // as an empty vector with a result other than 1.
        NewProgram();
        SwvpCpuInfo.Sse2 = cls == Cls::Sse2 ? 1 : 0;
        std::vector<uint8_t> code;
        // Starts as a failure so that a stream Build refuses, for which SwvpCompile is not called,
        // is reported as SWVP_FAILURE too.
        uint32_t r = SWVP_FAILURE;
        if (Build(tokens)) {
            // The hook sees the built program before any code is generated. MaskedBlocks uses this
            // moment to mark the nodes.
            if (before)
                before(compiler_);
            // The switch is on for the compiler's run alone and goes off again straight after it,
            // whatever the result.
            SwvpAllocSwitch = 1;
            r = SwvpCompile(compiler_);
            SwvpAllocSwitch = 0;
            // Success is the value 1. The bytes are copied out here, before Drop, so the caller's
            // vector does not depend on the code buffer.
            if (r == 1)
                code.assign(code_->start, code_->start + SwvpCodeSize(code_));
        }
        // From here on the flag shows the real processor again; the chosen class matters during
        // the build and the compilation alone.
        SwvpCpuInfo.Sse2 = realSse2_;
        Drop();
        if (result)
            *result = r;
        return code;
    }
    // Runs code once over the context: stage entries point at a lone RET.
    void Run(const std::vector<uint8_t>& code, const interp::Inputs in[4],
             const std::function<void(SWVP_CONTEXT*)>& before = nullptr) {
        // Releases the mapping of the previous Run. It has to come before execSize_ is recomputed,
        // because munmap needs the old size.
        if (exec_)
            munmap(exec_, execSize_);
        // Room for the 16 bytes in front of the program, rounded up to whole 4096-byte pages. 100
        // bytes of code give 4211 & ~4095 = 4096; 5000 bytes give 9111 & ~4095 = 8192.
        execSize_ = (code.size() + 16 + 4095) & ~size_t{4095};
        exec_ = static_cast<uint8_t*>(
            mmap(nullptr, execSize_, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(exec_, MAP_FAILED);
        // 0xC3 is the one-byte RET that the fetch and output stages are pointed at below. With
        // stages that return at once, the inputs written here reach the program unchanged and its
        // results stay in the context for Output. The program itself starts at offset 16, which
        // keeps it aligned to 16 bytes.
        exec_[0] = 0xC3;
        std::memcpy(exec_ + 16, code.data(), code.size());
        // Clears what an earlier run left, so an output the program fails to write reads as 0 and
        // not as an old result. The Constants pointer is read after this, so it must lie outside
        // the cleared bytes.
        std::memset(context_, 0, SWVP_PER_DRAW_BYTES);
        // The reference keeps one register per lane; the context keeps, for each register, four x
        // values, then four y, z and w values. The loop turns one layout into the other.
        for (uint32_t lane = 0; lane < 4; ++lane) {
            for (uint32_t n = 0; n < 16; ++n) {
                context_->Input[n].x[lane] = in[lane].V[n][0];
                context_->Input[n].y[lane] = in[lane].V[n][1];
                context_->Input[n].z[lane] = in[lane].V[n][2];
                context_->Input[n].w[lane] = in[lane].V[n][3];
            }
        }
        // The float constants go into both forms of the store, taken from lane 0 because a draw
        // has one constant file. The splatted form uses 64 bytes a register, 16 a component, with
        // the value repeated for the four lanes; the plain form uses 16 bytes a register. c2.y for
        // lane 3 lands at 64*2 + 16*1 + 4*3 = 156 in the first and c2.y at 16*2 + 4 = 36 in the
        // second.
        SWVP_CONST_STORE* store = context_->Constants;
        for (uint32_t n = 0; n < 256; ++n)
            for (uint32_t k = 0; k < 4; ++k) {
                const float value = in[0].C[n][k];
                for (uint32_t lane = 0; lane < 4; ++lane)
                    std::memcpy(store->SplattedBase + 64 * n + 16 * k + 4 * lane, &value, 4);
                std::memcpy(store->PlainBase + 16 * n + 4 * k, &value, 4);
            }
        // Integer and boolean constants as the lanes share them, then the program's own definitions.
        int32_t ints[16 * 4];
        uint8_t bools[16];
        for (uint32_t n = 0; n < 16; ++n) {
            for (uint32_t k = 0; k < 4; ++k)
                ints[4 * n + k] = in[0].I[n][k];
            bools[n] = in[0].B[n] ? 1 : 0;
        }
        ASSERT_EQ(SwvpSetIntConstants(program_, 0, 16, ints), SWVP_OK);
        ASSERT_EQ(SwvpSetBoolConstants(program_, 0, 16, bools), SWVP_OK);
        ASSERT_EQ(SwvpApplyProgramConstants(program_), SWVP_OK);
        context_->FetchCode = exec_;
        context_->OutputCode = exec_;
        // Runs last, after inputs, constants and stage pointers are set, so whatever the hook
        // writes is what the program sees. Tests use it for the lane mask, for marker values in
        // outputs and for constants beyond c255.
        if (before)
            before(context_);
#if defined(__i386__)
        // The program is called as a plain C function with the context as its one argument. In a
        // 64-bit build the call is compiled out, which is why tests that look at results skip
        // first.
        auto* program = reinterpret_cast<void (*)(SWVP_CONTEXT*)>(exec_ + 16);
        program(context_);
        // MMX registers share their state with the x87 unit. Without EMMS, later x87 arithmetic in
        // a 32-bit build would find the register stack marked as full and produce NaN.
        __asm__ volatile("emms"); // as the run does after the program: the SSE class leaves MMX state
#endif
    }
    // Maps the reference's output numbering to the context's registers. The tests are in order: 1
    // and 2 have to be caught as fog and point size before the range check below kOutTex0 would
    // take them for colours. Output kOutTex0 + 2, for example, reads TexCoord[2].
    float Output(uint32_t out, uint32_t comp, uint32_t lane) const {
        const SWVP_REGISTER* reg = out == interp::kOutPosition ? &context_->Position
                                   : out == 1                  ? &context_->Fog
                                   : out == 2                  ? &context_->PointSize
                                   : out < interp::kOutTex0    ? &context_->Color[out - interp::kOutColor0]
                                                               : &context_->TexCoord[out - interp::kOutTex0];
        const float* group = comp == 0 ? reg->x : comp == 1 ? reg->y : comp == 2 ? reg->z : reg->w;
        return group[lane];
    }

    // Compiles the row with the class, runs it on four lanes of the seed's inputs and compares every output the
    // reference writes, lane by lane.
    void CheckRowAgainstReference(const Row& row, Cls cls, uint32_t seed) {
        // The reference interprets the program once per lane, while the compiled code handles the
        // four lanes in one call. Differences between lanes, such as a branch taken by some of
        // them, are therefore checked against four independent runs.
        interp::Inputs in[4];
        FillInputs(seed, in, row.lo, row.hi);
        // Has to follow FillInputs, which would otherwise overwrite the row's special values, and
        // precede both the reference and Run so that they see the same inputs.
        if (row.adjust)
            row.adjust(in);
        interp::Outputs ref[4];
        for (uint32_t lane = 0; lane < 4; ++lane) {
            std::string error;
            ASSERT_TRUE(interp::RunReference(row.tokens, in[lane], &ref[lane], &error)) << error;
        }
        uint32_t result = 0;
        const auto code = Compile(row.tokens, cls, &result);
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        Run(code, in);
        // Walks the reference's whole output file. The write mask of lane 0 stands for the four
        // lanes, and components outside it are skipped because the reference gives no value to
        // compare with.
        for (uint32_t out = 0; out < interp::kOutputs; ++out)
            for (uint32_t comp = 0; comp < 4; ++comp) {
                if (!(ref[0].Mask[out] & (1u << comp)))
                    continue;
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    const float want = ref[lane].Value[out][comp];
                    const float got = Output(out, comp, lane);
                    EXPECT_TRUE(Close(got, want, row.relative, row.absolute))
                        << "output " << out << " component " << comp << " lane " << lane << ": got " << got << ", want "
                        << want;
                }
            }
    }

    // The SSE2 flag as SetUp found it, before any test changed the global one.
    uint32_t realSse2_ = 0;
    // Executable mapping of the latest Run: a RET at offset 0 and the program at offset 16. Null
    // until the first Run; the fixture owns it and unmaps it in the next Run or in TearDown.
    uint8_t* exec_ = nullptr;
    size_t execSize_ = 0;
};

// The braces fix the order of evaluation from left to right, so x, y, z and w take successive
// values of the generator and a seed gives the same vector on each run.
interp::Vec4 Random4(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    return {d(rng), d(rng), d(rng), d(rng)};
}

// Draws separate inputs for each lane but one constant file, which is then copied to lanes 1 to 3.
// Run uploads the constants of lane 0 alone, while the reference reads each lane's own copy, so
// the copies must agree. Integer and boolean constants are left untouched.
void FillInputs(uint32_t seed, interp::Inputs in[4], float lo, float hi) {
    std::mt19937 rng(seed);
    for (uint32_t lane = 0; lane < 4; ++lane)
        for (auto& reg : in[lane].V)
            reg = Random4(rng, lo, hi);
    for (auto& reg : in[0].C)
        reg = Random4(rng, lo, hi);
    for (uint32_t lane = 1; lane < 4; ++lane)
        std::memcpy(in[lane].C, in[0].C, sizeof(in[0].C));
}

// Whole-number address values per lane in v3.x (0..12) and a uniform one in c7.x.
void AddressInputs(interp::Inputs* in) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
        // With v3.y = -1.5 in lane 2 the value is (10 + 4) % 13 = 1. Values up to 12 keep the
        // relative rows in range: v2 + 12 is v14, still one of the sixteen inputs, and c5 + 12 is
        // c17.
        in[lane].V[3][0] = static_cast<float>((lane * 5 + static_cast<uint32_t>(std::fabs(in[lane].V[3][1]) * 3)) % 13);
        // Written in each lane so that the reference, which reads its own lane's constants, and
        // Run, which takes lane 0, see the same address.
        in[lane].C[7][0] = 9.0f;
    }
}

// Straight-line programs, each with the tolerance its operations need. Rows made of single
// additions, products, comparisons and moves ask for exact results; those with approximations,
// library-like functions or longer sums get a margin.
std::vector<Row> DifferentialRows() {
    std::vector<Row> rows;
    rows.push_back({"arithmetic, swizzles, negation, saturation",
                    Stream(1, 1)
                        .op(MOV, r(0), {v(0).s("wzyx")})
                        .op(ADD, r(1), {v(1), v(2).neg()})
                        .op(MAD, r(2), {t(1), c(0).s("xxyy"), t(0).neg()})
                        .op(MUL, r(3).m("xy"), {t(2), v(3).s("x")})
                        .op(MOV, r(3).m("zw"), {v(2).neg()})
                        .op(MIN, r(4).m("xz"), {t(1), t(2).s("yyww")})
                        .op(MAX, r(4).m("yw"), {t(1).neg(), t(3)})
                        .op(SLT, r(5), {t(1), t(2)})
                        .op(SGE, r(6), {t(1), t(2).neg()})
                        .op(MOV, oPos(), {t(3)})
                        .op(ADD, oD(0).sat(), {t(4), c(1)})
                        .op(MOV, oD(1), {t(5)})
                        .op(MAD, oT(0), {t(6), c(2), t(0)})
                        .op(MOV, oT(1).sat(), {t(2)})
                        .end(),
                    0.0f, 0.0f});
    // r0.w and r1.x are filled by separate dot products beside the other components, so the write
    // masks of partial results are checked together with the matrix expansion.
    rows.push_back({"matrices and dot products",
                    Stream(1, 1)
                        .op(M4x4, oPos(), {v(0), c(4)})
                        .op(M3x3, r(0).m("xyz"), {v(1), c(8)})
                        .op(DP3, r(0).m("w"), {v(1), c(1)})
                        .op(DP4, r(1).m("x"), {v(2), c(2)})
                        .op(MOV, r(1).m("yzw"), {v(3)})
                        .op(MOV, oT(0), {t(0)})
                        .op(MOV, oT(1), {t(1)})
                        .end(),
                    2e-6f, 1e-6f});
    // RCPPS and RSQRTPS promise a relative error of at most 1.5 * 2^-12, about 0.00037, which fits
    // in 1/2048, about 0.00049. Inputs from 0.25 to 3 keep the results well away from 0, so a
    // purely relative margin is enough.
    rows.push_back({"reciprocals", // RCPPS and RSQRTPS approximate on hardware
                    Stream(1, 1)
                        .op(RCP, r(0).m("x"), {v(1).s("y")})
                        .op(RSQ, r(0).m("y"), {v(2).s("z")})
                        .op(RCP, r(0).m("zw"), {v(1).neg()})
                        .op(MOV, oPos(), {t(0)})
                        .end(),
                    1.0f / 2048, 0.0f, 0.25f, 3.0f});
    // Each operation writes a texture coordinate of its own, so the output number in a failure
    // message names the operation at fault: kOutTex0 is EXP, the next one LOG, and so on.
    rows.push_back({"kernel operations vs_1_1",
                    Stream(1, 1)
                        .op(EXP, r(0), {v(0).s("x")})
                        .op(LOG, r(1), {v(1).s("w")})
                        .op(LIT, r(2), {v(2)})
                        .op(EXPP, r(3), {v(0).s("y")})
                        .op(LOGP, r(4), {v(1).s("z")})
                        .op(FRC, r(5), {v(3)})
                        .op(MOV, oT(0), {t(0)})
                        .op(MOV, oT(1), {t(1)})
                        .op(MOV, oT(2), {t(2)})
                        .op(MOV, oT(3), {t(3)})
                        .op(MOV, oT(4), {t(4)})
                        .op(MOV, oT(5), {t(5)})
                        .op(MOV, oPos(), {v(0)})
                        .end(),
                    2e-3f, 2e-4f, 0.25f, 3.0f});
    // The base of POW is at least 0.25, so the power is defined for each exponent drawn, and with
    // both operands below 3 the result stays under 27.
    rows.push_back({"kernel operations vs_2_0",
                    Stream(2, 0)
                        .op(SINCOS, r(0).m("xy"), {v(0).s("w"), c(0), c(1)})
                        .op(POW, r(1), {v(1).s("x"), v(2).s("y")})
                        .op(MOV, oT(0), {t(0)})
                        .op(MOV, oT(1), {t(1)})
                        .op(MOV, oPos(), {v(0)})
                        .end(),
                    2e-3f, 2e-4f, 0.25f, 3.0f});
    // Registers swapped and rotated inside one block: each store waits for the reads of the old value.
    rows.push_back({"register swap",
                    Stream(1, 1)
                        .op(MOV, r(0), {v(0)})
                        .op(MOV, r(1), {v(1)})
                        .op(MOV, r(2), {t(0)})
                        .op(MOV, r(0), {t(1)})
                        .op(MOV, r(1), {t(2)})
                        .op(ADD, oPos(), {t(0), t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .op(MOV, oT(1), {t(2)})
                        .end(),
                    0.0f, 0.0f});
    // With A, B and C for the three sums, r3 saves A, then r0 takes B, r1 takes C and r2 takes A
    // from r3. The outputs must be B, C, A, A; a store made before the old value was read would
    // show up as a repeated B or C.
    rows.push_back({"register rotation",
                    Stream(1, 1)
                        .op(ADD, r(0), {v(0), c(0)})
                        .op(ADD, r(1), {v(1), c(0)})
                        .op(ADD, r(2), {v(2), c(0)})
                        .op(MOV, r(3), {t(0)})
                        .op(MOV, r(0), {t(1)})
                        .op(MOV, r(1), {t(2)})
                        .op(MOV, r(2), {t(3)})
                        .op(MOV, oPos(), {t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .op(MOV, oT(1), {t(2)})
                        .op(MOV, oT(2), {t(3)})
                        .end(),
                    0.0f, 0.0f});
    // Twelve values alive at once: more than eight registers, so some go to the stack frame.
    Stream many(1, 1);
    // Twelve products in r0 to r11, none of which can be dropped: the MAD chain reads each of them
    // once and the additions into oT0 to oT7 read them again.
    for (uint32_t k = 0; k < 12; ++k)
        many.op(MUL, r(k), {v(k % 8), c(k)});
    many.op(ADD, r(12), {t(0), t(1)});
    // Folds r2 to r11 into r12 one at a time with constants c22 to c31. The chain depends on r12
    // at each step, so it runs while the products are still needed later.
    for (uint32_t k = 2; k < 12; ++k)
        many.op(MAD, r(12), {t(k), c(20 + k), t(12)});
    many.op(MOV, oPos(), {t(12)});
    // Pairs r0 with r11, r1 with r10, up to r7 with r4, which touches all twelve products after
    // the chain and keeps them alive across it.
    for (uint32_t k = 0; k < 8; ++k)
        many.op(ADD, oT(k), {t(k), t(11 - k)});
    rows.push_back({"more values than registers", many.end(), 2e-6f, 1e-6f});
    // Each lane selects its own constant. In a lane where a0.x is 4, oPos is c9, oT0 is c6.yzwx +
    // v0 and oT1 is c4.wwxy * c7.
    rows.push_back({"relative reads, per lane, vs_1_1",
                    Stream(1, 1)
                        .op(MOV, a0(), {v(3).s("x")})
                        .op(MOV, oPos(), {c(5).rel()})
                        .op(ADD, oT(0), {c(2).s("yzwx").rel(), v(0)})
                        .op(MUL, oT(1), {c(0).s("wwxy").rel(), c(3).rel()})
                        .end(),
                    0.0f, 0.0f, -2.0f, 2.0f, AddressInputs});
    // The address comes from a constant, so the four lanes share it: c7.x is 9, which makes oPos
    // c14 and reads c11.yzwx for oT0.
    rows.push_back({"relative reads, uniform, vs_1_1",
                    Stream(1, 1)
                        .op(MOV, a0(), {c(7).s("x")})
                        .op(MOV, oPos(), {c(5).rel()})
                        .op(ADD, oT(0), {c(2).s("yzwx").rel(), v(0)})
                        .end(),
                    0.0f, 0.0f, -2.0f, 2.0f, AddressInputs});
    // The second MOVA replaces the per-lane address by the shared value 9, so one program reads
    // inputs both ways. The last read is v9 in each lane.
    rows.push_back({"relative input reads, per lane and uniform",
                    Stream(2, 0)
                        .op(MOVA, a0(), {v(3).s("x")})
                        .op(MOV, oPos(), {v(1).rel()})
                        .op(ADD, oT(0), {v(2).s("zxyw").rel(), c(1)})
                        .op(MOVA, a0(), {c(7).s("x")})
                        .op(MOV, oT(1), {v(0).rel()})
                        .end(),
                    0.0f, 0.0f, -2.0f, 2.0f, AddressInputs});
    // The addresses are whole numbers, so rounding and taking the floor agree here;
    // AddressConversion covers the values where vs_1_1 and vs_2_0 differ.
    rows.push_back({"relative reads, vs_2_0",
                    Stream(2, 0)
                        .op(MOVA, a0(), {v(3).s("x")})
                        .op(MOV, oPos(), {c(5).rel()})
                        .op(ADD, oT(0), {c(2).s("zxyw").rel(), v(0)})
                        .end(),
                    0.0f, 0.0f, -2.0f, 2.0f, AddressInputs});
    return rows;
}

// A NaN in the reference is matched by any NaN, whatever its bits. A NaN in the result against a
// number fails, as comparisons with NaN are false.
bool Close(float got, float want, float relative, float absolute) {
    if (std::isnan(want))
        return std::isnan(got);
    // Exact rows accept equal bits or equal values; the second test lets +0 match -0, whose bits
    // differ.
    if (relative == 0.0f && absolute == 0.0f)
        return std::memcmp(&got, &want, 4) == 0 || got == want;
    // For want = 4 with 2e-6 relative and 1e-6 absolute the margin is 9e-6. The absolute part
    // matters for results near 0, where the relative part vanishes.
    return std::fabs(got - want) <= absolute + relative * std::fabs(want);
}

TEST_F(SwvpCodeGenTest, DifferentialRowsAgainstTheReference) {
    SKIP_UNLESS_EXECUTABLE();
    for (const Row& row : DifferentialRows()) {
        for (Cls cls : Classes()) {
            // The seed changes the inputs and not the program. Fixed seeds make a failure
            // repeatable, and the trace names the seed to use.
            for (uint32_t seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(row.name) + ", " + Name(cls) + ", seed " + std::to_string(seed));
                CheckRowAgainstReference(row, cls, seed);
            }
        }
    }
}

// ---- control flow

constexpr uint32_t kPredicated = 1u << 28; // an instruction token whose first parameter after the destination
                                           // is the predicate
constexpr uint32_t SETP = 94, BREAKP = 96;
// Comparison codes as an instruction token carries them from bit 16 upwards; Compared puts them
// there.
constexpr uint32_t kGreater = 1, kEqual = 2, kGreaterEqual = 3, kLess = 4, kLessEqual = 6;
constexpr uint32_t kPredicateType = 19;

// The predicate as a source. The letters choose which of its components control x, y, z and w, so
// p0("x") uses one component for a whole branch.
Src p0(const std::string& letters = "xyzw") {
    return Src{kPredicateType, 0}.s(letters);
}
// The predicate as the destination of SETP, with the letters as its write mask.
Dst dp0(const std::string& letters = "xyzw") {
    return Dst{kPredicateType, 0}.m(letters);
}
// The loop register, used both as the operand of LOOP and as the address token of a relative
// access.
Src aL() {
    return Src{kLoop, 0};
}
Src l(uint32_t n) {
    return Src{kLabel, n};
}
// c[aL + n] with the loop register's address token.
Src cAL(uint32_t n) {
    return c(n).relLoop();
}
// Puts the comparison above the opcode: SETP with kGreater gives 94 | 1 << 16 = 0x1005E.
uint32_t Compared(uint32_t opcode, uint32_t comparison) {
    return opcode | comparison << 16;
}

// Integer registers: i0 = (count 6, start 2, step 1), i1 = (3, 0, 0), i2 = (4, 1, 3), i3 = (0, 5, 1) (no
// iteration); b0 set, b1 clear.
void FlowConstants(interp::Inputs* in) {
    // Written in each lane, as the reference reads its own lane's registers and Run those of lane
    // 0. The loop register takes the values 2, 3, 4, 5, 6, 7 with i0 and 1, 4, 7, 10 with i2; a
    // REP uses the count alone.
    for (uint32_t lane = 0; lane < 4; ++lane) {
        const int32_t ints[4][4] = {{6, 2, 1, 0}, {3, 0, 0, 0}, {4, 1, 3, 0}, {0, 5, 1, 0}};
        std::memcpy(in[lane].I, ints, sizeof ints);
        in[lane].B[0] = true;
        in[lane].B[1] = false;
    }
}

// Programs with branches, loops, breaks and calls. In the first row aL runs from 2 to 7 and adds
// c12 to c17 to r0. A lane that breaks skips the MUL after the ENDIF, so its r0 and r1 hold the
// values of the breaking iteration while r2 still holds those of the iteration before.
std::vector<Row> FlowRows() {
    std::vector<Row> rows;
    // Each lane leaves the loop at its own iteration: the sum passes the lane's v1.x.
    rows.push_back({"loop with a break inside a per-lane IF",
                    Stream(2, 0)
                        .op(SUB, r(0), {v(0), v(0)})
                        .op(LOOP, {aL(), i(0)})
                        .op(ADD, r(0), {t(0), cAL(10)})
                        .op(ADD, r(1), {t(0), v(2)})
                        .op(Compared(IFC, kGreater), {t(0).s("x"), v(1).s("x")})
                        .op(BREAK, {})
                        .op(ENDIF, {})
                        .op(MUL, r(2), {t(0), v(3)})
                        .op(ENDLOOP, {})
                        .op(MOV, oPos(), {t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .op(MOV, oT(1), {t(2)})
                        .end(),
                    0.0f, 0.0f, 0.0f, 2.0f, FlowConstants});
    // The innermost ADD runs 3 * 4 * 6 = 72 times. After the inner ENDLOOP, aL must be the outer
    // loop's value again: c[aL + 1] reads c2, c5, c8 and c11. The loop on i3 has count 0; had its
    // body run once, r1 would have been replaced by v5.
    rows.push_back({"nested loops, REP and a loop that never runs",
                    Stream(2, 0)
                        .op(SUB, r(0), {v(0), v(0)})
                        .op(MOV, r(1), {v(1)})
                        .op(REP, {i(1)})
                        .op(LOOP, {aL(), i(2)})
                        .op(MAD, r(0), {cAL(0), v(0), t(0)})
                        .op(LOOP, {aL(), i(0)})
                        .op(ADD, r(1), {t(1), cAL(20)})
                        .op(ENDLOOP, {})
                        .op(ADD, r(0), {t(0), cAL(1)})
                        .op(ENDLOOP, {})
                        .op(LOOP, {aL(), i(3)})
                        .op(MOV, r(1), {v(5)})
                        .op(ENDLOOP, {})
                        .op(ADD, r(1), {t(1), v(2)})
                        .op(ENDREP, {})
                        .op(MOV, oPos(), {t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .end(),
                    2e-6f, 1e-5f, -2.0f, 2.0f, FlowConstants});
    // The predicate holds v0 > v1 per component. r2 takes v2 where p0.z is set, and then r2.x is
    // replaced by v3.x + v3.x where p0.w is clear and r2.y by v3.y + v3.y where p0.x is clear. As
    // b1 is clear, the IF on !b1 is taken and the one on b1 is not, which leaves v5 + v6 in r3.
    rows.push_back({"per-lane IFs with and without ELSE, predicated instructions, boolean IFs",
                    Stream(2, 1)
                        .op(Compared(SETP, kGreater), dp0(), {v(0), v(1)})
                        .op(IF, {p0("x")})
                        .op(MOV, r(0), {v(2)})
                        .op(Compared(IFC, kLess), {v(0).s("y"), v(1).s("y")})
                        .op(ADD, r(0), {t(0), v(4)})
                        .op(ELSE, {})
                        .op(SUB, r(0), {t(0), v(4)})
                        .op(ENDIF, {})
                        .op(ELSE, {})
                        .op(MOV, r(0), {v(3)})
                        .op(ENDIF, {})
                        .op(Compared(IFC, kLessEqual), {v(0).s("z"), v(1).s("z")})
                        .op(ADD, r(1), {v(0), v(1)})
                        .op(ENDIF, {})
                        .op(MOV | kPredicated, r(2), {p0("zzzz"), v(2)})
                        .op(ADD | kPredicated, r(2).m("xy"), {p0("wxyz").modifier(0xD), v(3), v(3)})
                        .op(IF, {b(1).modifier(0xD)})
                        .op(ADD, r(3), {v(5), v(6)})
                        .op(ELSE, {})
                        .op(MOV, r(3), {v(7)})
                        .op(ENDIF, {})
                        .op(IF, {b(1)})
                        .op(MOV, r(3), {v(8)})
                        .op(ENDIF, {})
                        .op(MOV, oPos(), {t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .op(MOV, oT(1), {t(2)})
                        .op(MOV, oT(2), {t(3)})
                        .end(),
                    0.0f, 0.0f, -2.0f, 2.0f, FlowConstants});
    // c3 is all ones, so r1 counts the iterations a lane completes before it leaves through
    // BREAKP. The second loop adds 1 to r1.y each time and stops at 2: a lane that enters with 0
    // runs the body twice, one that enters with 3 does not meet the 2 and runs all four times. The
    // counts are whole numbers, so testing for equality is exact.
    rows.push_back({"predicate and comparison breaks",
                    Stream(2, 1)
                        .op(SUB, r(0), {v(0), v(0)})
                        .op(SUB, r(1), {v(0), v(0)})
                        .op(LOOP, {aL(), i(0)})
                        .op(ADD, r(0), {t(0), v(0)})
                        .op(Compared(SETP, kGreaterEqual), dp0("x"), {t(0).s("x"), v(1).s("x")})
                        .op(BREAKP, {p0("x")})
                        .op(ADD, r(1), {t(1), c(3)})
                        .op(ENDLOOP, {})
                        .op(REP, {i(2)})
                        .op(Compared(BREAKC, kEqual), {t(1).s("y"), c(4).s("x")})
                        .op(ADD, r(1), {t(1), c(5)})
                        .op(ENDREP, {})
                        .op(MOV, oPos(), {t(0)})
                        .op(MOV, oT(0), {t(1)})
                        .end(),
                    0.0f, 0.0f, 0.0f, 1.0f, [](interp::Inputs* in) {
                        // A row has a single adjust function, so the integer and boolean registers
                        // are set from here as well.
                        FlowConstants(in);
                        for (uint32_t lane = 0; lane < 4; ++lane) {
                            in[lane].C[3] = {1.0f, 1.0f, 1.0f, 1.0f};
                            in[lane].C[4] = {2.0f, 0, 0, 0};
                            in[lane].C[5] = {0.5f, 1.0f, 0.25f, 0};
                        }
                    }});
    // vs_3_0 inputs have to be declared; all sixteen are, since the operands are addressed through
    // aL. With aL from 2 to 7 the loop multiplies v3 to v8 by c5 to c10 and adds v6 to v11 to r1.
    Stream relative(3, 0);
    for (uint32_t n = 0; n < 16; ++n)
        relative.dcl(kTexcoord, n, dv(n));
    // The two outputs are declared as texture coordinates 0 and 1, which is where Output looks for
    // them.
    relative.dcl(kTexcoord, 0, Dst{kTexOut, 0}).dcl(kTexcoord, 1, Dst{kTexOut, 1});
    relative.op(SUB, r(0), {v(0), v(0)})
        .op(MOV, r(1), {v(0)})
        .op(LOOP, {aL(), i(0)})
        .op(MAD, r(0), {v(1).relLoop(), cAL(3), t(0)})
        .op(ADD, r(1), {v(4).relLoop(), t(1)})
        .op(ENDLOOP, {})
        .op(MOV, Dst{kTexOut, 0}, {t(0)})
        .op(MOV, Dst{kTexOut, 1}, {t(1)});
    rows.push_back({"v[aL] and c[aL] in vs_3_0", relative.end(), 2e-6f, 1e-5f, -2.0f, 2.0f, FlowConstants});
    // o[aL]: add o[aL], v[aL], c0 for aL = 2..7, once plainly and once under a per-lane IF.
    auto relativeOutputs = [](bool perLane) {
        Stream s(3, 0);
        for (uint32_t n = 0; n < 16; ++n)
            s.dcl(kTexcoord, n, dv(n));
        for (uint32_t n = 0; n < 8; ++n)
            s.dcl(kTexcoord, n, Dst{kTexOut, n});
        // Outputs 2 to 7 start out as v15. In the version with the IF, lanes that fail the
        // comparison must keep that value, while the others end with v[n] + c0 in output n.
        s.op(MOV, Dst{kTexOut, 0}, {v(0)}).op(MOV, Dst{kTexOut, 1}, {v(1)});
        for (uint32_t n = 2; n < 8; ++n)
            s.op(MOV, Dst{kTexOut, n}, {v(15)});
        s.op(LOOP, {aL(), i(0)});
        if (perLane)
            s.op(Compared(IFC, kGreater), {v(0).s("x"), v(1).s("x")});
        // An ADD assembled by hand with five parameter tokens: the destination, its address token
        // aL, v[aL], its address token aL, and c0. Bit 13 marks the destination as relatively
        // addressed, and the address token has to follow the token it belongs to.
        s.raw(0x05000002).raw(DstToken(Dst{kTexOut, 0}) | 1u << 13).raw(SrcToken(aL()));
        s.raw(SrcToken(v(0).relLoop())).raw(SrcToken(aL())).raw(SrcToken(c(0)));
        if (perLane)
            s.op(ENDIF, {});
        s.op(ENDLOOP, {});
        return s.end();
    };
    rows.push_back({"o[aL] in vs_3_0", relativeOutputs(false), 2e-6f, 1e-5f, -2.0f, 2.0f, FlowConstants});
    rows.push_back({"o[aL] under a per-lane IF", relativeOutputs(true), 2e-6f, 1e-5f, -2.0f, 2.0f, FlowConstants});
    // Five calls: inlining leaves at least one real call and return.
    Stream calls(2, 0);
    // Each round computes r0 = r0 * c10 + v1 in the subroutine and then adds c0 to c4 in turn, so
    // a call left out or returning to the wrong place changes the final value.
    calls.op(MOV, r(0), {v(0)});
    for (uint32_t k = 0; k < 5; ++k)
        calls.op(CALL, {l(1)}).op(ADD, r(0), {t(0), c(k)});
    // b0 is set and b1 clear: the first call writes r1 = r0 + v2 and the second one is passed
    // over.
    calls.op(CALLNZ, {l(2), b(0)}).op(CALLNZ, {l(2), b(1)});
    // The RET ends the main program; the subroutine bodies come after it and are reached through
    // calls.
    calls.op(MOV, oPos(), {t(0)}).op(MOV, oT(0), {t(1)}).op(RET, {});
    calls.op(LABEL, {l(1)}).op(MUL, r(0), {t(0), c(10)}).op(ADD, r(0), {t(0), v(1)}).op(RET, {});
    calls.op(LABEL, {l(2)}).op(ADD, r(1), {t(0), v(2)}).op(RET, {});
    rows.push_back({"a subroutine called five times and conditional calls", calls.end(), 2e-6f, 1e-5f, -2.0f, 2.0f,
                    FlowConstants});
    return rows;
}

TEST_F(SwvpCodeGenTest, ControlFlowAgainstTheReference) {
    SKIP_UNLESS_EXECUTABLE();
    // The options are a global of the compiler, so the value found here is put back at the end for
    // the tests that follow.
    const uint32_t savedOptions = SwvpCompilerOptions;
    for (uint32_t options : {0u, 0xFFFFFFFFu}) { // with and without the early exit and the IF shortcut
        SwvpCompilerOptions = options;
        for (const Row& row : FlowRows()) {
            for (Cls cls : Classes()) {
                for (uint32_t seed : {1u, 2u, 3u, 4u}) {
                    SCOPED_TRACE(std::string(row.name) + ", " + Name(cls) + ", seed " + std::to_string(seed) +
                                 ", options " + std::to_string(options));
                    CheckRowAgainstReference(row, cls, seed);
                }
            }
        }
    }
    // Reached even after a mismatch or a refused program, because an ASSERT inside
    // CheckRowAgainstReference returns from that function alone and the loops here carry on.
    SwvpCompilerOptions = savedOptions;
}

// A kernel call inside a loop keeps EDX (PUSH before the call, POP after); outside a loop it does not.
TEST_F(SwvpCodeGenTest, KernelCallsInLoopsKeepEdx) {
    SKIP_UNLESS_EXECUTABLE();
    // The EXP reads the r0 it wrote in the previous iteration, so its call belongs in the loop
    // body. The plain program has the same operation with no loop around it.
    const auto looped = Stream(2, 0)
                            .op(MOV, r(0), {v(0)})
                            .op(REP, {i(0)})
                            .op(EXP, r(0), {t(0).s("x")})
                            .op(ENDREP, {})
                            .op(MOV, oPos(), {t(0)})
                            .end();
    const auto plain = Stream(2, 0).op(EXP, r(0), {v(0).s("x")}).op(MOV, oPos(), {t(0)}).end();
    for (Cls cls : Classes()) {
        SCOPED_TRACE(Name(cls));
        for (bool inLoop : {true, false}) {
            const auto code = Compile(inLoop ? looped : plain, cls);
            ASSERT_FALSE(code.empty());
            const auto listing = orx_test::Disassemble(code.data(), code.size());
            uint32_t calls = 0, bracketed = 0;
            // Counts the direct or register calls, which are the kernel calls, and those of them
            // that stand between PUSH EDX and POP EDX.
            for (size_t k = 0; k < listing.size(); ++k) {
                // The stage calls of the entry and exit go through the context (call DWORD PTR [ebx + ...]).
                if (listing[k].mnemonic != "call" || listing[k].operands.find("PTR") != std::string::npos)
                    continue;
                ++calls;
                // push edx; [mov eax, kernel;] call; pop edx
                const size_t before = k >= 2 && listing[k - 1].mnemonic == "mov" ? k - 2 : k - 1;
                bracketed += k > 0 && k + 1 < listing.size() && listing[before].mnemonic == "push" &&
                             listing[before].operands == "edx" && listing[k + 1].mnemonic == "pop" &&
                             listing[k + 1].operands == "edx";
            }
            // Guards the next check, which would hold with no calls at all in the listing.
            EXPECT_GE(calls, 1u);
            EXPECT_EQ(bracketed, inLoop ? calls : 0u);
        }
    }
}

// The loop register comes from the application's integer constants: whatever start and step, c[aL + n] reads
// a register of the constant block.
TEST_F(SwvpCodeGenTest, LoopRelativeAccessesStayInsideTheirRegisterFiles) {
    SKIP_UNLESS_EXECUTABLE();
    // Three iterations add c[aL + 7] to 0. As x is 1 in each register that can be reached, the sum
    // is 3 exactly when all three reads found such a register.
    const auto tokens = Stream(2, 0)
                            .op(SUB, r(0), {v(0), v(0)})
                            .op(LOOP, {aL(), i(0)})
                            .op(ADD, r(0), {t(0), cAL(7)})
                            .op(ENDLOOP, {})
                            .op(MOV, oPos(), {t(0)})
                            .end();
    // Starts and steps at the ends of the 32-bit range, so that aL leaves the register file at
    // once or overflows while it is stepped, next to ordinary ones that run off the end: 250 + 7
    // is already past c255.
    const int32_t starts[] = {0, 250, -1, 0x7FFFFFFF, -0x7FFFFFFF, 0x01000000};
    const int32_t steps[] = {1, 127, -128, 0x7FFFFFFF};
    for (Cls cls : Classes()) {
        SCOPED_TRACE(Name(cls));
        uint32_t result = 0;
        // One compilation serves all starts and steps. The integer registers are set in Run, so
        // the generated code cannot rely on their values.
        const auto code = Compile(tokens, cls, &result);
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        for (int32_t start : starts)
            for (int32_t step : steps) {
                interp::Inputs in[4];
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    for (uint32_t n = 0; n < 256; ++n)
                        in[lane].C[n] = {1.0f, 0, 0, 0};
                    in[lane].V[0] = {1, 2, 3, 4};
                    const int32_t loop[4] = {3, start, step, 0};
                    std::memcpy(in[lane].I[0], loop, sizeof loop);
                }
                // The registers aL + 7 can reach, c7 to c262, all hold x = 1.
                Run(code, in, [](SWVP_CONTEXT* context) {
                    // Run fills c0 to c255. The hook adds the seven registers c256 to c262 in the
                    // splatted block, x component only, so the block must have room for 263
                    // registers.
                    const float one = 1.0f;
                    for (uint32_t n = 256; n < 263; ++n)
                        for (uint32_t lane = 0; lane < 4; ++lane)
                            std::memcpy(context->Constants->SplattedBase + 64 * n + 4 * lane, &one, 4);
                });
                // Three reads, each of a register whose x is 1: none outside the block.
                for (uint32_t lane = 0; lane < 4; ++lane)
                    EXPECT_EQ(context_->Position.x[lane], 3.0f) << "start " << start << " step " << step;
            }
    }
    // v[aL + n] wraps to the sixteen inputs: whatever aL, a read of an input register (each holds x = 1 here).
    Stream inputs(3, 0);
    // The second part does the same for inputs. With start 250 the first read is v[259], which
    // wraps to 259 - 256 = 3, that is v3.
    for (uint32_t n = 0; n < 16; ++n)
        inputs.dcl(kTexcoord, n, dv(n));
    inputs.dcl(kTexcoord, 0, Dst{kTexOut, 0});
    inputs.op(SUB, r(0), {v(0), v(0)})
        .op(LOOP, {aL(), i(0)})
        .op(ADD, r(0), {t(0), v(9).relLoop()})
        .op(ENDLOOP, {})
        .op(MOV, Dst{kTexOut, 0}, {t(0)});
    const auto inputTokens = inputs.end();
    for (Cls cls : Classes()) {
        SCOPED_TRACE(std::string("inputs, ") + Name(cls));
        uint32_t result = 0;
        const auto code = Compile(inputTokens, cls, &result);
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        for (int32_t start : starts)
            for (int32_t step : steps) {
                interp::Inputs in[4];
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    for (uint32_t n = 0; n < 16; ++n)
                        in[lane].V[n] = {1.0f, 2.0f, 3.0f, 4.0f};
                    const int32_t loop[4] = {3, start, step, 0};
                    std::memcpy(in[lane].I[0], loop, sizeof loop);
                }
                Run(code, in);
                for (uint32_t lane = 0; lane < 4; ++lane)
                    EXPECT_EQ(context_->TexCoord[0].x[lane], 3.0f) << "start " << start << " step " << step;
            }
    }
    // o[aL + 3] := c0 writes one of the sixteen output registers, whatever aL: the registers around the
    // output file keep their values.
    Stream outputs(3, 0);
    // All sixteen outputs are declared, so a wrapped index lands on a declared register whatever
    // its value.
    for (uint32_t n = 0; n < 16; ++n)
        outputs.dcl(kTexcoord, n, Dst{kTexOut, n});
    outputs.op(LOOP, {aL(), i(0)});
    // A MOV assembled by hand with three parameter tokens: output 3 with the relative bit 13 set,
    // its address token aL, and c0.
    outputs.raw(0x03000001).raw(DstToken(Dst{kTexOut, 3}) | 1u << 13).raw(SrcToken(aL())).raw(SrcToken(c(0)));
    outputs.op(ENDLOOP, {});
    const auto outputTokens = outputs.end();
    for (Cls cls : Classes()) {
        SCOPED_TRACE(std::string("outputs, ") + Name(cls));
        uint32_t result = 0;
        const auto code = Compile(outputTokens, cls, &result);
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        for (int32_t start : starts)
            for (int32_t step : steps) {
                interp::Inputs in[4];
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    in[lane].C[0] = {5.0f, 6.0f, 7.0f, 8.0f};
                    const int32_t loop[4] = {3, start, step, 0};
                    std::memcpy(in[lane].I[0], loop, sizeof loop);
                }
                // Puts marker values in Color[3].w and Predicate.x, the neighbours of the output
                // file. A store that misses the file by a little would replace one of them.
                Run(code, in, [](SWVP_CONTEXT* context) {
                    for (uint32_t lane = 0; lane < 4; ++lane) {
                        context->Color[3].w[lane] = 77.0f;
                        context->Predicate.x[lane] = 55.0f;
                    }
                });
                // Run has cleared the outputs, so an x of 5 can come only from c0. The three
                // iterations may hit the same register, as with a step of -128, a multiple of 16,
                // so one written register is as much as can be asked for.
                uint32_t written = 0;
                for (uint32_t n = 0; n < 16; ++n)
                    written += context_->TexCoord[n].x[0] == 5.0f;
                EXPECT_GE(written, 1u) << "start " << start << " step " << step;
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    EXPECT_EQ(context_->Color[3].w[lane], 77.0f);
                    EXPECT_EQ(context_->Predicate.x[lane], 55.0f);
                }
            }
    }
}

// Programs the run-time stacks or the calls could not hold, and calls the generator does not make, are
// refused while they are built or emitted; nothing runs.
TEST_F(SwvpCodeGenTest, ControlFlowRefusals) {
    // All levels test the same predicate component, so depth is the one thing that varies. The
    // cases below put the limit between 31 and 32 levels.
    auto nestedIfs = [](uint32_t depth) {
        Stream s(2, 1);
        s.op(Compared(SETP, kGreater), dp0(), {v(0), v(1)});
        for (uint32_t k = 0; k < depth; ++k)
            s.op(IF, {p0("x")});
        s.op(MOV, oPos(), {v(0)});
        for (uint32_t k = 0; k < depth; ++k)
            s.op(ENDIF, {});
        return s.end();
    };
    Stream cycle(2, 0);
    cycle.op(MOV, oPos(), {v(0)}).op(CALL, {l(1)}).op(RET, {});
    // l1 calls itself with no condition, the shortest possible cycle of calls.
    cycle.op(LABEL, {l(1)}).op(ADD, r(0), {v(0), v(1)}).op(CALL, {l(1)}).op(RET, {});
    // call l1[aL] inside a loop: a relatively addressed label.
    Stream indexed(2, 0);
    indexed.op(LOOP, {aL(), i(0)});
    // A CALL assembled by hand with two parameter tokens: the label with the relative bit 13 set,
    // followed by the address token aL.
    indexed.raw(0x02000000u | CALL).raw(SrcToken(l(1)) | 1u << 13).raw(SrcToken(aL()));
    indexed.op(ENDLOOP, {}).op(MOV, oPos(), {v(0)}).op(RET, {});
    indexed.op(LABEL, {l(1)}).op(MOV, r(0), {v(1)}).op(RET, {});
    // A chain of subroutines, each calling the next: inlining flattens the first levels of every body, the
    // calls left still nest too deep (a chain of 8 is left shallow enough).
    auto chain = [](uint32_t length) {
        Stream s(2, 0);
        s.op(MOV, oPos(), {v(0)}).op(CALL, {l(1)}).op(RET, {});
        // Subroutine k adds v[k % 16], which keeps the input index within the sixteen registers
        // for long chains, and calls subroutine k + 1. The last one makes no call, so the chain
        // ends there.
        for (uint32_t k = 1; k <= length; ++k) {
            s.op(LABEL, {l(k)}).op(ADD, r(0), {v(0), v(k % 16)});
            if (k < length)
                s.op(CALL, {l(k + 1)});
            s.op(RET, {});
        }
        return s.end();
    };
    // A program and, where it has to be refused, a piece of the message. Matching the text makes
    // sure that the refusal happened for the expected reason and not for some other one.
    struct Case {
        const char* name;
        std::vector<uint32_t> tokens;
        const char* refusal; // null: compiled
    };
    const Case cases[] = {
        {"31 nested per-lane IFs", nestedIfs(31), nullptr},
        {"32 nested per-lane IFs", nestedIfs(32), "run-time stack"},
        {"a subroutine that calls itself", cycle.end(), "calls itself"},
        {"an indexed call", indexed.end(), "indexed calls"},
        {"a chain of 8 subroutines", chain(8), nullptr},
        {"a chain of 40 subroutines", chain(40), "calls nested deeper"},
    };
    // The programs are compiled and not run, so the test needs no executable build. An accepted
    // case has to compile, and a refused one has to give SWVP_FAILURE and no code bytes.
    for (const Case& c : cases) {
        for (Cls cls : Classes()) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(cls));
            uint32_t result = 0;
            const auto code = Compile(c.tokens, cls, &result);
            if (c.refusal) {
                EXPECT_EQ(result, SWVP_FAILURE);
                EXPECT_TRUE(code.empty());
                EXPECT_NE(std::string(SwvpLastRefusal()).find(c.refusal), std::string::npos) << SwvpLastRefusal();
            } else {
                EXPECT_EQ(result, 1u) << SwvpLastRefusal();
            }
        }
    }
}

// The address register holds whole register offsets (times 64): vs_1_x takes the floor, vs_2_0 rounds to
// nearest even.
TEST_F(SwvpCodeGenTest, AddressConversion) {
    SKIP_UNLESS_EXECUTABLE();
    struct Case {
        float x;
        int32_t floor, nearest;
    };
    // Negative values and halves are where the two conversions part: -0.5 gives -1 by floor and 0
    // by rounding, 1.5 gives 1 and 2, -2.5 gives -3 and -2. 2.5 gives 2 both ways, because a tie
    // goes to the even number.
    const Case cases[] = {{-1.0f, -1, -1}, {-0.5f, -1, 0}, {0.0f, 0, 0},    {1.5f, 1, 2},
                          {2.5f, 2, 2},    {3.0f, 3, 3},   {-3.0f, -3, -3}, {-2.5f, -3, -2}};
    // c n = (n, ...): the position's x is the register the address selects, 10 + the converted value.
    const auto vs11 = Stream(1, 1).op(MOV, a0(), {v(0).s("x")}).op(MOV, oPos(), {c(10).rel()}).end();
    // The base register c10 leaves room for negative addresses: the lowest one, -3, still selects
    // c7.
    const auto vs20 = Stream(2, 0).op(MOVA, a0(), {v(0).s("x")}).op(MOV, oPos(), {c(10).rel()}).end();
    for (Cls cls : Classes()) {
        for (bool version2 : {false, true}) {
            SCOPED_TRACE(std::string(Name(cls)) + (version2 ? ", vs_2_0" : ", vs_1_1"));
            uint32_t result = 0;
            const auto code = Compile(version2 ? vs20 : vs11, cls, &result);
            ASSERT_EQ(result, 1u) << SwvpLastRefusal();
            // Takes the cases four at a time, one per lane, so the lanes of a run hold different
            // addresses. Each constant's x is its own number, which makes the result name the
            // register that was read: x = -0.5 must give 9 under vs_1_1 and 10 under vs_2_0.
            for (size_t first = 0; first < std::size(cases); first += 4) {
                interp::Inputs in[4];
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    in[lane].V[0] = {cases[(first + lane) % std::size(cases)].x, 0, 0, 1};
                    for (uint32_t n = 0; n < 256; ++n)
                        in[lane].C[n] = {static_cast<float>(n), 0, 0, 0};
                }
                Run(code, in);
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    const Case& c = cases[(first + lane) % std::size(cases)];
                    EXPECT_EQ(context_->Position.x[lane], 10.0f + static_cast<float>(version2 ? c.nearest : c.floor))
                        << "x = " << c.x;
                }
            }
        }
    }
}

// Any address value, NaN, infinities and values beyond 2^31 among them, selects a register inside the
// constant block: per lane and uniform, with the identity swizzle and another.
TEST_F(SwvpCodeGenTest, RelativeReadsStayInsideTheConstantBlock) {
    SKIP_UNLESS_EXECUTABLE();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, inf, -inf, 3.0e9f, -3.0e9f, 1.0e20f, -1.0e20f, 300.0f, -300.0f, 255.0f, -1.0f, 0.0f};
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> programs = {
        {"per lane", Stream(2, 0).op(MOVA, a0(), {v(0).s("x")}).op(MOV, oPos(), {c(3).rel()}).end()},
        {"per lane, swizzled",
         Stream(2, 0).op(MOVA, a0(), {v(0).s("x")}).op(MOV, oPos(), {c(3).s("yzwx").rel()}).end()},
        {"uniform", Stream(1, 1).op(MOV, a0(), {c(7).s("x")}).op(MOV, oPos(), {c(3).rel()}).end()},
    };
    for (Cls cls : Classes()) {
        for (const auto& [name, tokens] : programs) {
            SCOPED_TRACE(std::string(name) + ", " + Name(cls));
            uint32_t result = 0;
            const auto code = Compile(tokens, cls, &result);
            ASSERT_EQ(result, 1u) << SwvpLastRefusal();
            // Moves the list along by one value per run, so each value visits each lane and stands
            // next to varying neighbours. The uniform program takes values[first] from c7.x and
            // ignores v0.
            for (size_t first = 0; first < std::size(values); ++first) {
                interp::Inputs in[4];
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    // The constants encode both component and register: c5 is (1005, 2005, 3005,
                    // 4005). A result tells from its thousands which component was read and from
                    // the rest which register.
                    for (uint32_t n = 0; n < 256; ++n)
                        in[lane].C[n] = {1000.0f + n, 2000.0f + n, 3000.0f + n, 4000.0f + n};
                    in[lane].V[0] = {values[(first + lane) % std::size(values)], 0, 0, 1};
                    in[lane].C[7][0] = values[first];
                }
                in[0].C[7][0] = values[first]; // the constant file is shared by the lanes
                Run(code, in);
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    const float x = context_->Position.x[lane], y = context_->Position.y[lane];
                    // The swizzle yzwx moves y into x and z into y, so the swizzled program must
                    // show 2000 + n and 3000 + n where the others show 1000 + n and 2000 + n.
                    const float base = std::string(name).find("swizzled") != std::string::npos ? 2000.0f : 1000.0f;
                    EXPECT_TRUE(x >= base && x < base + 256 && x == std::floor(x))
                        << "lane " << lane << " value " << values[(first + lane) % std::size(values)] << ": x = " << x;
                    // Both components must give the same register number. For c5 with the identity
                    // swizzle, 2005 - 2000 and 1005 - 1000 are both 5.
                    EXPECT_EQ(y - (base == 1000.0f ? 2000.0f : 3000.0f), x - base) << "one register per lane";
                }
            }
        }
    }
}

// A masked block: mask word 0 skips it, 0xF0 runs its plain copy, other words write only their lanes.
TEST_F(SwvpCodeGenTest, MaskedBlocks) {
    SKIP_UNLESS_EXECUTABLE();
    const auto tokens = Stream(1, 1).op(ADD, oPos(), {v(0), c(1)}).end();
    for (Cls cls : Classes()) {
        SCOPED_TRACE(Name(cls));
        uint32_t result = 0;
        // The tokens hold no branch, so the nodes are marked as masked by hand between the build
        // and the compilation. The emitted block then has to consult the context's lane mask.
        const auto code = Compile(tokens, cls, &result, [](SWVP_COMPILER* c) {
            for (uint32_t i = 0; i < c->Builder->NodeCount; ++i)
                c->Builder->Nodes[i]->Masked = 1;
        });
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        interp::Inputs in[4];
        FillInputs(5, in);
        // Bits 4 to 7 of the word stand for lanes 0 to 3. 0x50 lets lanes 0 and 2 write and 0x80
        // lane 3 alone, while the other two words are the none and all cases.
        for (uint32_t word : {0x00u, 0xF0u, 0x50u, 0x80u}) {
            Run(code, in, [word](SWVP_CONTEXT* c) {
                c->ActiveLaneMask = word;
                // Fills the position with a value the program cannot compute, since inputs and
                // constants lie between -2 and 2. A lane that still reads -77 was not written.
                for (float* group : {c->Position.x, c->Position.y, c->Position.z, c->Position.w})
                    for (int lane = 0; lane < 4; ++lane)
                        group[lane] = -77.0f;
            });
            for (uint32_t lane = 0; lane < 4; ++lane)
                for (uint32_t comp = 0; comp < 4; ++comp) {
                    const bool runs = (word >> (4 + lane)) & 1;
                    const float want = runs ? in[lane].V[0][comp] + in[0].C[1][comp] : -77.0f;
                    EXPECT_EQ(Output(interp::kOutPosition, comp, lane), want)
                        << "mask word " << word << " lane " << lane << " component " << comp;
                }
        }
    }
}

// (!p0) mov without a mask: exactly the lanes whose selected predicate component is 0 are written.
TEST_F(SwvpCodeGenTest, NegatedPredicatedStore) {
    SKIP_UNLESS_EXECUTABLE();
    // Source token of the predicate. Its register type 19 is split in the token: the low three
    // bits, 3, go to bit 28 and the remaining 2 to bit 11, as 2 * 8 + 3 = 19.
    const uint32_t p0 = 0x80000000u | (3u << 28) | (2u << 11);
    // The position first takes c0, so components that the predicated store passes over have a
    // known value. tokens() gives the stream without its end marker, to let the two hand-made
    // instructions follow.
    std::vector<uint32_t> tokens = Stream(2, 1).op(MOV, oPos(), {c(0)}).tokens();
    // setp_gt p0, v0, v1
    for (uint32_t w : {0x03000000u | (1u << 16) | 94u, p0 | 0xF0000u, SrcToken(v(0)), SrcToken(v(1))})
        tokens.push_back(w);
    // (!p0.yxwz) mov oPos, v2
    for (uint32_t w : {0x13000001u, DstToken(oPos()), p0 | (0xB1u << 16) | (0xDu << 24), SrcToken(v(2))})
        tokens.push_back(w);
    tokens.push_back(kEnd);
    // The swizzle 0xB1 in C++ form: read from the low end in pairs of bits it is 1, 0, 3, 2, that
    // is yxwz.
    const uint8_t selector[4] = {1, 0, 3, 2};
    for (Cls cls : Classes()) {
        SCOPED_TRACE(Name(cls));
        uint32_t result = 0;
        const auto code = Compile(tokens, cls, &result);
        ASSERT_EQ(result, 1u) << SwvpLastRefusal();
        interp::Inputs in[4];
        FillInputs(9, in);
        Run(code, in);
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t comp = 0; comp < 4; ++comp) {
                const uint32_t k = selector[comp];
                // The store runs on the negated predicate: where v0 > v1 holds for the selected
                // component the position keeps c0, and elsewhere it takes v2. A NaN-free random
                // input makes the two cases complementary.
                const bool predicate = in[lane].V[0][k] > in[lane].V[1][k];
                const float want = predicate ? in[0].C[0][comp] : in[lane].V[2][comp];
                EXPECT_EQ(Output(interp::kOutPosition, comp, lane), want) << "lane " << lane << " component " << comp;
            }
    }
}

// Two independent chains of additions summed at the end (the first adds one constant again and again, the
// second a new one each time): depth first they are emitted one after the other.
// A block of 74 values keeps that order; one of 75 is scheduled, which interleaves them. Both compute the sum.
// Whether the value depends on the leaf at `location`.
bool Reads(const SWVP_EXPR_NODE* n, uint32_t location) {
    // Walks the expression down to its leaves through First and Second, which is enough for these
    // blocks of two-operand additions. A missing operand ends the branch as false.
    if (!n)
        return false;
    if (n->Operation == SWVP_OP_LOAD)
        return n->Immediate == location;
    return Reads(n->First, location) || Reads(n->Second, location);
}

// Makes first + second + 1 values: the additions of the two chains and the final sum. Chain one
// starts from v0.x and adds c0.x each time; chain two starts from v1.x and adds c100.x, c101.x and
// so on, so the chains share no value before the sum.
std::vector<uint32_t> TwoChains(uint32_t first, uint32_t second) {
    Stream s(1, 1);
    s.op(ADD, r(0).m("x"), {v(0).s("x"), c(0).s("x")});
    for (uint32_t k = 1; k < first; ++k)
        s.op(ADD, r(0).m("x"), {t(0).s("x"), c(0).s("x")});
    s.op(ADD, r(1).m("x"), {v(1).s("x"), c(100).s("x")});
    for (uint32_t k = 1; k < second; ++k)
        s.op(ADD, r(1).m("x"), {t(1).s("x"), c(100 + k).s("x")});
    s.op(ADD, oPos().m("x"), {t(0).s("x"), t(1).s("x")});
    return s.end();
}

TEST_F(SwvpCodeGenTest, SeventyFiveValuesAreScheduled) {
    SKIP_UNLESS_EXECUTABLE();
    for (uint32_t values : {74u, 75u}) {
        SCOPED_TRACE(std::to_string(values) + " values");
        // Splits the total so that the sum is counted too: 74 gives 36 + 37 + 1 and 75 gives 37 +
        // 37 + 1.
        const uint32_t first = (values - 1) / 2, second = values - 1 - first;
        const auto tokens = TwoChains(first, second);
        // The order the block is emitted in, from the generator itself.
        ASSERT_TRUE(Build(tokens)) << refusal_;
        ASSERT_TRUE(Prepare()) << refusal_;
        // Follows the compiler's own steps for a single block: fetch its front end, collect the
        // roots, optimize, then emit. The emission order is then readable from the generator
        // object, which the finished bytes would not show.
        SWVP_FRONTEND* fe = static_cast<SWVP_BLOCK_NODE*>(compiler_->Builder->Nodes[1])->FrontEnd;
        SwvpCollectRoots(fe);
        SwvpOptimizeBlock(fe);
        SwvpAllocSwitch = 1;
        {
            // The SSE2 class is used whatever the processor, as the code emitted here is inspected
            // and not run. The inner braces end the generator's life before Drop takes away the
            // compiler and buffer it was given.
            SWVP_CODEGEN_SSE2 cg(compiler_, compiler_->Constants, code_);
            SwvpEmitBlock(&cg, fe);
            // Fails if the block has gained or lost a value, in which case it would no longer sit
            // on the intended side of the 74 to 75 boundary.
            ASSERT_EQ(cg.OrderLength, values);
            // Depth first, the values of the first chain (reading v0 at the start) come before all of the second.
            uint32_t lastOfFirst = 0, firstOfSecond = values;
            for (uint32_t p = 0; p < cg.OrderLength; ++p) {
                const SWVP_EXPR_NODE* n = cg.Order[p];
                const bool inFirst = Reads(n, kInputOffset);
                // The sum depends on both chains and would count as part of the first one, which
                // would push lastOfFirst to the end and spoil the comparison.
                if (p + 1 == cg.OrderLength)
                    continue; // the final sum
                if (inFirst)
                    lastOfFirst = p;
                else if (firstOfSecond == values)
                    firstOfSecond = p;
            }
            // With 36 and 37 additions in depth-first order, chain one ends at position 35 and
            // chain two starts at 36. Once they are interleaved, some value of chain one comes
            // after the start of chain two.
            if (values == 74)
                EXPECT_LT(lastOfFirst, firstOfSecond) << "depth-first order kept";
            else
                EXPECT_GT(lastOfFirst, firstOfSecond) << "the chains are interleaved";
        }
        SwvpAllocSwitch = 0;
        // Ends the hand-driven compilation before Compile below builds the same tokens again from
        // the start.
        Drop();
        for (Cls cls : Classes()) {
            uint32_t result = 0;
            const auto code = Compile(tokens, cls, &result);
            ASSERT_EQ(result, 1u) << SwvpLastRefusal();
            interp::Inputs in[4];
            FillInputs(11, in);
            interp::Outputs ref[4];
            for (uint32_t lane = 0; lane < 4; ++lane) {
                std::string error;
                ASSERT_TRUE(interp::RunReference(tokens, in[lane], &ref[lane], &error)) << error;
            }
            Run(code, in);
            // Exact equality holds for both orders: scheduling moves independent additions past
            // each other but leaves each chain's own sequence, and with it the rounding, as it
            // was. Only x is compared, the one component the program writes.
            for (uint32_t lane = 0; lane < 4; ++lane)
                EXPECT_EQ(Output(interp::kOutPosition, 0, lane), ref[lane].Value[interp::kOutPosition][0])
                    << Name(cls) << " lane " << lane;
        }
    }
}

// Disassembly: one MULPS on one register per component; no spill frame; every block of the SSE class is plain SSE and
// MMX.
// The operand rule and the truncation on their own, decoded by objdump: a value held in a register is that
// register (unless memory is forced), a spilled one its slot [ESP + offset - 16], a context load [EBX + location],
// a constant load [ESI + location - splatted base], a loadabs its absolute address. The truncation loads its
// value and converts with CVTTPS2DQ (SSE2) or through MM0/MM1 and the scratch words (SSE).
TEST_F(SwvpCodeGenTest, OperandFormsAndTruncationDecode) {
    // Aligned to 16 bytes as splatted constants are. The test never reads these bytes as
    // constants; their address alone serves as the base from which the ESI displacement is
    // computed.
    alignas(16) static uint8_t constants[256];
    SWVP_CONST_STORE store{};
    store.SplattedBase = constants;
    const uint32_t base = SwvpLocationOf(constants);
    // Value-initialized, so a node has no register and no spill slot unless one is set below. held
    // and spilled share the location 0x40 and differ just in where the value lives, which shows
    // that the operand form follows from the register list and the spill offset.
    SWVP_EXPR_NODE held{}, spilled{}, context{}, constant{}, absolute{};
    held.Operation = context.Operation = constant.Operation = spilled.Operation = SWVP_OP_LOAD;
    absolute.Operation = SWVP_OP_LOADABS;
    held.Immediate = 0x40;
    context.Immediate = 0x840;
    constant.Immediate = base + 0x80;
    spilled.Immediate = 0x40;
    // 48 - 16 = 32, so the slot has to decode as [esp+0x20].
    spilled.SpillOffset = 48;
    absolute.Immediate = 0x12345670;
    SwvpAllocSwitch = 1;
    // Lists XMM5 as a register holding the value. The list is filled and cleared while the
    // allocation switch is on.
    SwvpListAdd(&held.Registers, 5u);
    // An emission, the generator class to run it on, and the full text of the instructions it has
    // to produce.
    struct Case {
        std::function<void(SWVP_CODEGEN*)> emit;
        bool sse2;
        std::vector<std::string> text;
    };
    // The scratch offsets are put into the expected text from the register offset table, so the
    // check follows the context layout and does not fix a number.
    const std::string scratch16 = "[ebx+0x" + [] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", SwvpRegisterOffsets.Scratch + 16);
        return std::string(hex);
    }() + "]";
    const std::string scratch24 = "[ebx+0x" + [] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", SwvpRegisterOffsets.Scratch + 24);
        return std::string(hex);
    }() + "]";
    // In the SSE form CVTTPS2PI converts the two low floats into MM0, MOVHLPS brings the two high
    // ones down, and a second conversion fills MM1. The halves then return to XMM2 by way of the
    // scratch words at +16 and +24. The same EmitTruncate call is made on both classes, so the two
    // listings also show that the override takes effect.
    const Case cases[] = {
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x58, 1, &held); }, false, {"addps xmm1,xmm5"}},
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x58, 1, &held, true); },
         false,
         {"addps xmm1,XMMWORD PTR [ebx+0x40]"}},
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x28, 2, &spilled); },
         false,
         {"movaps xmm2,XMMWORD PTR [esp+0x20]"}},
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x59, 3, &context); },
         false,
         {"mulps xmm3,XMMWORD PTR [ebx+0x840]"}},
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x28, 0, &constant); },
         false,
         {"movaps xmm0,XMMWORD PTR [esi+0x80]"}},
        {[&](SWVP_CODEGEN* cg) { SwvpEmitOperand(cg, SWVP_PREFIX_0F, 0x5C, 7, &absolute); },
         false,
         {"subps xmm7,XMMWORD PTR ds:0x12345670"}},
        {[&](SWVP_CODEGEN* cg) { cg->EmitTruncate(2, &context); },
         true,
         {"movaps xmm2,XMMWORD PTR [ebx+0x840]", "cvttps2dq xmm2,xmm2"}},
        {[&](SWVP_CODEGEN* cg) { cg->EmitTruncate(2, &context); },
         false,
         {"movaps xmm2,XMMWORD PTR [ebx+0x840]", "cvttps2pi mm0,xmm2", "movhlps xmm2,xmm2", "cvttps2pi mm1,xmm2",
          "movq QWORD PTR " + scratch16 + ",mm0", "movq QWORD PTR " + scratch24 + ",mm1",
          "movlps xmm2,QWORD PTR " + scratch16, "movhps xmm2,QWORD PTR " + scratch24}},
    };
    std::vector<std::vector<uint8_t>> pieces;
    for (const Case& c : cases) {
        // A new buffer per case, so each piece holds the bytes of one emission and can be decoded
        // on its own.
        SWVP_CODE_BUFFER code;
        std::unique_ptr<SWVP_CODEGEN> cg =
            c.sse2 ? std::unique_ptr<SWVP_CODEGEN>(new SWVP_CODEGEN_SSE2(nullptr, &store, &code))
                   : std::make_unique<SWVP_CODEGEN>(nullptr, &store, &code);
        c.emit(cg.get());
        ASSERT_FALSE(SwvpIsOverflowed(&code));
        pieces.emplace_back(code.start, code.cursor);
    }
    SwvpListClear(&held.Registers);
    SwvpAllocSwitch = 0;
    const auto listings = orx_test::DisassembleEach(pieces);
    ASSERT_EQ(listings.size(), std::size(cases));
    for (size_t n = 0; n < listings.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_FALSE(listings[n].empty()) << "objdump could not be run";
        std::vector<std::string> text;
        for (const auto& ins : listings[n])
            text.push_back(ins.text);
        // Compares the complete list, so an extra instruction fails as surely as a wrong operand.
        EXPECT_EQ(text, cases[n].text);
    }
}

TEST_F(SwvpCodeGenTest, Disassembly) {
    SKIP_UNLESS_EXECUTABLE();
    // One multiplication of a register by itself, small enough that its value needs no spill slot
    // and the listing can be counted by hand.
    const auto square = Stream(1, 1).op(MUL, r(0), {v(1), v(1)}).op(MOV, oPos(), {t(0)}).end();
    for (Cls cls : Classes()) {
        SCOPED_TRACE(Name(cls));
        const auto code = Compile(square, cls);
        ASSERT_FALSE(code.empty());
        const auto listing = orx_test::Disassemble(code.data(), code.size());
        ASSERT_FALSE(listing.empty()) << "objdump could not be run";
        uint32_t muls = 0, subEsp = 0, saves = 0, ands = 0, restores = 0;
        for (const auto& ins : listing) {
            if (ins.mnemonic == "mulps") {
                ++muls;
                const auto comma = ins.operands.find(',');
                // Splits the operands at the comma and wants both halves alike, as in xmm1,xmm1:
                // v1 is loaded once and not read again from memory for the second factor.
                EXPECT_EQ(ins.operands.substr(0, comma), ins.operands.substr(comma + 1)) << ins.text;
            }
            // rfind with position 0 matches at the start alone, so ESP has to be the destination
            // and not merely appear in the operands. Each comparison adds 0 or 1 to its count.
            subEsp += ins.mnemonic == "sub" && ins.operands.rfind("esp", 0) == 0;
            ands += ins.mnemonic == "and" && ins.operands.rfind("esp,", 0) == 0;
            // The entry saves ESP in the context, which EBX points to, before an AND aligns it;
            // the exit loads the saved value back. Each of the three must occur once, or the
            // caller would get a wrong stack pointer.
            saves += ins.mnemonic == "mov" && ins.operands.find("[ebx+0x1348],esp") != std::string::npos;
            restores += ins.mnemonic == "mov" && ins.operands.rfind("esp,DWORD PTR [ebx+0x1348]", 0) == 0;
        }
        EXPECT_EQ(muls, 4u) << "one MULPS per component, each squaring one register";
        EXPECT_EQ(subEsp, 0u) << "no spills, no frame reservation";
        EXPECT_EQ(saves, 1u);
        EXPECT_EQ(ands, 1u);
        EXPECT_EQ(restores, 1u);
        EXPECT_EQ(listing.back().mnemonic, "ret");
    }
    // Every row's code of the SSE class passes the instruction-set check.
    std::vector<Row> all = DifferentialRows();
    // Adds the control-flow programs, so that entry code, loops, branches and calls go through the
    // same instruction check as the straight-line blocks.
    for (Row& row : FlowRows())
        all.push_back(std::move(row));
    std::vector<std::vector<uint8_t>> pieces;
    for (const Row& row : all) {
        SCOPED_TRACE(row.name);
        // Compiled for the SSE class on any processor, including one with SSE2, as the point is
        // which instructions the class uses when told that SSE2 is absent.
        pieces.push_back(Compile(row.tokens, Cls::Sse));
        ASSERT_FALSE(pieces.back().empty());
    }
    const auto listings = orx_test::DisassembleEach(pieces); // one objdump run for every row
    ASSERT_EQ(listings.size(), all.size());
    for (size_t n = 0; n < all.size(); ++n) {
        SCOPED_TRACE(all[n].name);
        ASSERT_FALSE(listings[n].empty()) << "objdump could not be run";
        // Reports each instruction outside the permitted set as a failure of its own, so one run
        // shows them all under the name of their row.
        for (const auto& ins : orx_test::NonSseInstructions(listings[n], true))
            ADD_FAILURE() << "not SSE: " << ins.text;
    }
}

} // namespace
