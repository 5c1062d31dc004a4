// The vertex executor's flow records in the words the engine runs (the final form): a loop start runs the records
// up to its last one as many times as its count says, with the loop counter aL starting at its first value and
// stepping by its (signed) step, and a constant read relative to the counter reads c[aL + n]; a branching flow
// record jumps forward to its target, one that does not branch does nothing; a loop of count 0 is sent as a branch
// past it. What the executor does not run (calls and returns, branches backwards or out of a loop, a counter-
// relative read outside a loop) is refused with the record's index.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/adapter/native_vs.h"

namespace native_vs_flow_test {
namespace {

namespace nvs = plat::adapter::nvs;

enum : uint32_t { kFileTemp = 1, kFileConstant = 2 };
constexpr uint32_t kIdentity = 0x1B, kAdd = 0, kMov = 3, kFlow = 24, kLoopStart = 25;

struct Operand {
    uint32_t file, reg;
};
// One instruction: destination (temporary or output register), sources A and B, the constant's relative mode.
void Instruction(std::vector<uint32_t>* words, uint32_t opcode, uint32_t dst, bool output, Operand a,
                 Operand b = {0, 0}, uint32_t relative = 0) {
    uint64_t w = dst | 0xFull << 4 | uint64_t(output) << 8 | uint64_t(relative) << 12;
    w |= uint64_t(kIdentity) << 29 | uint64_t(b.reg & 0xF) << 38 | uint64_t(b.file) << 42;
    w |= uint64_t(kIdentity) << 44 | uint64_t(a.reg & 0xF) << 53 | uint64_t(a.file) << 57;
    w |= uint64_t((a.file == kFileConstant ? a.reg : b.reg) >> 4) << 15;
    w |= uint64_t(opcode) << 59;
    words->push_back(static_cast<uint32_t>(w));
    words->push_back(static_cast<uint32_t>(w >> 32));
}
void LoopStart(std::vector<uint32_t>* words, uint32_t first, uint32_t count, int32_t step, uint32_t last) {
    words->push_back(first | (count - 1) << 8 | (uint32_t(step) & 0xFF) << 16 | (last & 0xFF) << 24);
    words->push_back(kLoopStart << 27 | (last >> 8 & 1));
}
void Flow(std::vector<uint32_t>* words, bool branches, uint32_t target, bool call = false) {
    words->push_back((branches ? 0xFFu : 0u) | target << 16 | (call ? 1u << 25 : 0u));
    words->push_back(kFlow << 27);
}

nvs::Vec4 Constant(uint32_t n) {
    return {float(n), float(n * n % 7), 1.0f / float(n + 1), 0.5f};
}

class NativeVsFlow : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t n = 0; n < 256; ++n)
            in.C[n] = Constant(n);
    }
    bool Run(const std::vector<uint32_t>& words) {
        error.clear();
        return nvs::Run(words.data(), uint32_t(words.size() / 2), 2, in, &out, &error, nvs::Form::Final, &failedAt);
    }
    // r0 = c[first] summed with c[aL + 10] over a loop of (count, start, step), then output 0 = r0.
    std::vector<uint32_t> SumLoop(uint32_t count, uint32_t start, int32_t step) {
        std::vector<uint32_t> w;
        Instruction(&w, kMov, 0, false, {kFileConstant, 1});
        LoopStart(&w, start, count, step, 2);
        Instruction(&w, kAdd, 0, false, {kFileTemp, 0}, {kFileConstant, 10}, 1);
        Instruction(&w, kMov, 0, true, {kFileTemp, 0});
        return w;
    }
    nvs::Vec4 Walk(uint32_t count, int32_t start, int32_t step) {
        nvs::Vec4 sum = Constant(1);
        for (uint32_t k = 0; k < count; ++k)
            for (int c = 0; c < 4; ++c)
                sum[c] += Constant(uint32_t(10 + start + int32_t(k) * step))[c];
        return sum;
    }

    nvs::Inputs in;
    nvs::Outputs out;
    std::string error;
    uint32_t failedAt = 0;
};

TEST_F(NativeVsFlow, ALoopRunsItsBodyWithTheCounterIndexingConstants) {
    struct Walked {
        uint32_t count, start;
        int32_t step;
    };
    for (const Walked& c : {Walked{1, 0, 1}, Walked{3, 2, 1}, Walked{4, 0, 3}, Walked{5, 18, -4}, Walked{255, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.start << " " << c.step);
        ASSERT_TRUE(Run(SumLoop(c.count, c.start, c.step))) << error;
        const nvs::Vec4 want = Walk(c.count, int32_t(c.start), c.step);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out.Register[0][k], want[k]);
    }
}

TEST_F(NativeVsFlow, BranchesJumpForwardAndNestedLoopsKeepTheirCounters) {
    // A branch over the loop (Direct3D 9's loop of count 0), a non-branching record, then r0 = c1 only.
    std::vector<uint32_t> w;
    Instruction(&w, kMov, 0, false, {kFileConstant, 1});
    Flow(&w, true, 4);
    Instruction(&w, kAdd, 0, false, {kFileTemp, 0}, {kFileConstant, 10}, 1);
    Flow(&w, false, 0);
    Flow(&w, false, 0);
    Instruction(&w, kMov, 0, true, {kFileTemp, 0});
    ASSERT_TRUE(Run(w)) << error;
    EXPECT_EQ(out.Register[0], Constant(1));

    // Two passes of an outer loop (aL 3, 5), each around two passes of an inner one (aL 0, 1) that ends on the same
    // record as the outer: the inner counter indexes inside, the outer's is back after the inner loop ends.
    w.clear();
    Instruction(&w, kMov, 0, false, {kFileConstant, 1});
    LoopStart(&w, 3, 2, 2, 5);                                               // 1
    Instruction(&w, kAdd, 0, false, {kFileTemp, 0}, {kFileConstant, 10}, 1); // 2: c[aL + 10], outer
    LoopStart(&w, 0, 2, 1, 5);                                               // 3
    Instruction(&w, kAdd, 0, false, {kFileTemp, 0}, {kFileConstant, 20}, 1); // 4: c[aL + 20], inner
    Flow(&w, false, 0);                                                      // 5: both loops end here
    Instruction(&w, kMov, 0, true, {kFileTemp, 0});
    ASSERT_TRUE(Run(w)) << error;
    nvs::Vec4 want = Constant(1);
    for (uint32_t outer : {3u, 5u})
        for (uint32_t c : {10 + outer, 20u, 21u})
            for (int k = 0; k < 4; ++k)
                want[k] += Constant(c)[k];
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(out.Register[0][k], want[k]);
}

TEST_F(NativeVsFlow, WhatTheExecutorDoesNotRunIsRefusedAtItsRecord) {
    struct Refused {
        const char* why;
        std::vector<uint32_t> words;
        uint32_t at;
    };
    std::vector<Refused> cases;
    {
        std::vector<uint32_t> w;
        Instruction(&w, kMov, 0, false, {kFileConstant, 1});
        Flow(&w, true, 0, true);
        cases.push_back({"call or return record not executed", w, 1});
    }
    {
        std::vector<uint32_t> w;
        Instruction(&w, kMov, 0, false, {kFileConstant, 1});
        Flow(&w, true, 0);
        cases.push_back({"flow record branching backwards", w, 1});
    }
    {
        std::vector<uint32_t> w;
        LoopStart(&w, 0, 2, 1, 1);
        Flow(&w, true, 3);
        Instruction(&w, kMov, 0, true, {kFileTemp, 0});
        Instruction(&w, kMov, 0, true, {kFileTemp, 0});
        cases.push_back({"flow record branching out of a loop", w, 1});
    }
    {
        std::vector<uint32_t> w;
        Instruction(&w, kAdd, 0, false, {kFileTemp, 0}, {kFileConstant, 10}, 1);
        cases.push_back({"loop-relative constant outside a loop", w, 0});
    }
    {
        std::vector<uint32_t> w;
        LoopStart(&w, 0, 2, 1, 7);
        Instruction(&w, kMov, 0, true, {kFileTemp, 0});
        cases.push_back({"loop start nested too deep or ending outside the program", w, 0});
    }
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(Run(c.words));
        EXPECT_EQ(error.rfind(c.why, 0), 0u) << error;
        EXPECT_EQ(failedAt, c.at);
    }
}

} // namespace
} // namespace native_vs_flow_test
