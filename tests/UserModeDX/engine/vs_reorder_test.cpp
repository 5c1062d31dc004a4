// Reordering of a vertex program variant's final instructions: the worked cases, the cases that leave the
// program alone, and a property over seeded random straight-line programs checked by a small dataflow
// interpreter (each output component's producer and its inputs, before and after).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/engine/vs_program.h"
#include "UserModeDX/shader/shader_services.h"

namespace orx_test {
namespace {

constexpr uint32_t kInput = 0, kTemp = 1, kConst = 2;
constexpr uint32_t kXyzw = 0xE4; // selectors x, y, z, w

struct Src {
    uint32_t reg = 0;
    uint32_t kind = kConst;
    uint32_t swizzle = kXyzw; // source 2: the swizzle mode (0 all, 4 to 7 one component)
};

struct Instr {
    uint32_t op = 0;
    uint32_t dest = 0;
    uint32_t mask = 0xF;
    bool output = false;
    Src s0, s1, s2;
    uint32_t relative = 0; // bits 12-14
    uint32_t halves = 0;   // bit 9, bit 10
};

std::pair<uint32_t, uint32_t> Encode(const Instr& i) {
    const uint32_t w0 = i.dest | i.mask << 4 | (i.output ? 1u << 8 : 0) | i.halves << 9 | i.relative << 12 |
                        i.s2.swizzle << 19 | i.s2.reg << 23 | i.s2.kind << 27 | (i.s1.swizzle & 7) << 29;
    const uint32_t w1 = (i.s1.swizzle >> 3) | i.s1.reg << 6 | i.s1.kind << 10 | i.s0.swizzle << 12 | i.s0.reg << 21 |
                        i.s0.kind << 25 | i.op << 27;
    return {w0, w1};
}

std::vector<uint32_t> Program(const std::vector<Instr>& list) {
    std::vector<uint32_t> words;
    for (const Instr& i : list) {
        auto [a, b] = Encode(i);
        words.push_back(a);
        words.push_back(b);
    }
    return words;
}

// Runs the reordering on a copy of the words; returns the result and leaves the words in `words`.
uint32_t Reorder(std::vector<uint32_t>& words) {
    VS_VARIANT v{};
    v.Code = words.data();
    v.InstructionCount = static_cast<uint16_t>(words.size() / 2);
    const uint32_t r = ReorderVertexProgram(nullptr, &v);
    EXPECT_EQ(v.InstructionCount, words.size() / 2);
    return r;
}

// The order of the original instructions (by their words) in a reordered program.
std::vector<int> Order(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
    std::vector<int> order;
    for (size_t k = 0; k < after.size(); k += 2)
        for (size_t j = 0; j < before.size(); j += 2)
            if (before[j] == after[k] && before[j + 1] == after[k + 1])
                order.push_back(static_cast<int>(j / 2));
    return order;
}

Instr WriteTemp(uint32_t dest, uint32_t constant) {
    Instr i;
    i.op = 3; // one source
    i.dest = dest;
    i.s0 = {constant, kConst, kXyzw};
    return i;
}
Instr ReadTemp(uint32_t dest, bool output, uint32_t temp) {
    Instr i;
    i.op = 3;
    i.dest = dest;
    i.output = output;
    i.s0 = {temp, kTemp, kXyzw};
    return i;
}

// The nodes come from the private heap.
class VsReorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(CreatePrivateHeap(), 0u); }
    void TearDown() override { DestroyPrivateHeap(); }
};

TEST_F(VsReorderTest, WorkedCases) {
    struct Case {
        const char* name;
        std::vector<Instr> program;
        uint32_t result;
        std::vector<int> order;
    };
    Instr second = ReadTemp(0, true, 0);
    Instr aload; // address-register load from a constant
    aload.op = VS_OP_ADDRESS_LOAD;
    aload.s0 = {5, kConst, kXyzw};
    Instr throughY = WriteTemp(1, 7);
    throughY.relative = 5; // address register y
    Instr outA = WriteTemp(0, 1);
    outA.output = true;
    Instr outB = WriteTemp(0, 2);
    outB.output = true;
    Instr flow;
    flow.op = VS_OP_FLOW_A;
    Instr loadFromTemp = aload; // an address load that waits for a temporary
    loadFromTemp.s0 = {0, kTemp, kXyzw};
    Instr throughX = WriteTemp(1, 7);
    throughX.output = true;
    throughX.relative = 4;
    const Case cases[] = {
        {"temporary reader moves after an independent write", {WriteTemp(0, 1), second, WriteTemp(2, 3)}, 1, {0, 2, 1}},
        {"constant readers keep their order", {WriteTemp(0, 1), WriteTemp(1, 2), WriteTemp(2, 3)}, 1, {0, 1, 2}},
        {"two instructions are left alone", {WriteTemp(0, 1), second}, 1, {0, 1}},
        {"address through y gives up", {aload, throughY, WriteTemp(2, 3)}, 0, {0, 1, 2}},
        {"an output written twice keeps its order", {outA, WriteTemp(3, 4), outB}, 1, {0, 1, 2}},
        // The second load may not pass the first: the addressed read must see the second.
        {"address loads keep their order", {WriteTemp(0, 1), loadFromTemp, aload, throughX}, 1, {0, 1, 2, 3}},
        {"flow control gives up", {WriteTemp(0, 1), ReadTemp(1, false, 0), flow}, 0, {0, 1, 2}},
        // Instruction 1 reads temporary 5, which nothing writes: it would never be placed.
        {"an unwritten temporary leaves the program alone",
         {WriteTemp(0, 1), ReadTemp(1, true, 5), WriteTemp(2, 3)},
         0,
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> before = Program(c.program);
        std::vector<uint32_t> words = before;
        EXPECT_EQ(Reorder(words), c.result);
        EXPECT_EQ(Order(before, words), c.order);
    }
}

TEST_F(VsReorderTest, GraphEdgesAndCandidates) {
    // 0 writes r0, 1 reads r0 into o0, 2 rewrites r0: data edge 0->1, ordering edges 0->2 and 1->2.
    std::vector<uint32_t> words = Program({WriteTemp(0, 1), ReadTemp(0, true, 0), WriteTemp(0, 2)});
    std::vector<VS_SCHED_NODE> nodes(3);
    VS_TEMP_TRACK temps[VS_REORDER_TEMPS][4];
    InitVsTempTracking(temps, VS_REORDER_TEMPS);
    uint16_t outputs[VS_REORDER_OUTPUT_TABLE];
    std::fill(std::begin(outputs), std::end(outputs), VS_REORDER_NONE);
    VS_ADDRESS_TRACK address{};
    address.writer = VS_REORDER_NONE;
    VS_SCHED_NODE* head = nullptr;
    ASSERT_EQ(BuildVsDependencyGraph(words.data(), 3, temps, outputs, &address, nodes.data(), &head), 1u);
    ASSERT_EQ(nodes[0].successorCount, 2);
    EXPECT_EQ(nodes[0].successors[0], 1); // the reader's data edge, then the rewrite's ordering edge
    EXPECT_EQ(nodes[0].successors[1], 2);
    EXPECT_EQ(nodes[0].dataBits[0], 0x1u);
    EXPECT_EQ(nodes[0].orderingBits[0], 0x2u);
    ASSERT_EQ(nodes[1].successorCount, 1);
    EXPECT_EQ(nodes[1].successors[0], 2);
    EXPECT_EQ(nodes[2].pending, 2);
    EXPECT_EQ(nodes[1].readsNoTemp, 0u);
    // The candidates: the two that read no temporary, in program order.
    ASSERT_EQ(head, &nodes[0]);
    EXPECT_EQ(head->next, &nodes[2]);
    EXPECT_EQ(nodes[2].next, nullptr);
    EXPECT_EQ(temps[0][0].writer, 2);
    // A repeated edge only adds its kind bit.
    AddVsDependencyFrom(nodes.data(), 2, 0, VS_EDGE_DATA);
    EXPECT_EQ(nodes[0].successorCount, 2);
    EXPECT_EQ(nodes[2].pending, 2);
    EXPECT_EQ(nodes[0].dataBits[0], 0x3u);
}

TEST_F(VsReorderTest, OutOfMemoryAndOverlongProgramsAreLeftAlone) {
    std::vector<uint32_t> before = Program({WriteTemp(0, 1), ReadTemp(0, true, 0), WriteTemp(2, 3)});
    std::vector<uint32_t> words = before;
    PrivateHeapFailNthOfTag(TAG_ENGINE_3D, 1);
    EXPECT_EQ(Reorder(words), 0u);
    EXPECT_EQ(words, before);
    // 321 instructions: more than a variant holds.
    std::vector<Instr> list;
    list.push_back(WriteTemp(0, 1));
    list.push_back(ReadTemp(0, true, 0));
    while (list.size() < 321)
        list.push_back(WriteTemp(2, 3));
    before = Program(list);
    words = before;
    EXPECT_EQ(Reorder(words), 0u);
    EXPECT_EQ(words, before);
}

// ---- property: random straight-line programs compute the same outputs after the reordering

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// For each output component: a hash of the instruction that produced it and, recursively, its inputs.
std::map<uint32_t, uint64_t> Interpret(const std::vector<uint32_t>& words) {
    uint64_t temps[16][4];
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            temps[r][c] = 1000 + 4 * r + c; // the value of an unwritten temporary
    uint64_t addressValue = 7;
    std::map<uint32_t, uint64_t> outputs;
    for (size_t k = 0; k < words.size(); k += 2) {
        const uint32_t w0 = words[k], w1 = words[k + 1];
        const uint32_t op = w1 >> 27;
        uint64_t h = Mix(w0, w1);
        auto read = [&](uint32_t reg, uint32_t kind, uint32_t components) {
            for (uint32_t c = 0; c < 4; ++c)
                if ((components >> c & 1) != 0)
                    h = Mix(h, kind == kTemp ? temps[reg][c] : (kind << 8 | reg << 2 | c));
            if (kind == kConst && (w0 & 0x4000) != 0)
                h = Mix(h, addressValue);
        };
        auto swz = [](uint32_t s) {
            uint32_t m = 0;
            for (uint32_t j = 0; j < 4; ++j)
                m |= 1u << (s >> (2 * j) & 3);
            return m;
        };
        const uint32_t s2mode = (w0 >> 19) & 7;
        const uint32_t s2c = s2mode == 0 ? 0xF : (s2mode >= 4 ? 1u << (s2mode - 4) : 0);
        const bool three = op == 2 || (op >= 16 && op <= 23) || op == 28;
        const bool two = three || op == 0 || op == 1 || (op >= 4 && op <= 9) || op == 15 || op == 27;
        if (three)
            read((w0 >> 23) & 15, (w0 >> 27) & 3, s2c);
        if (two)
            read((w1 >> 6) & 15, (w1 >> 10) & 3, swz((w0 >> 29) | (w1 & 31) << 3));
        read((w1 >> 21) & 15, (w1 >> 25) & 3, swz((w1 >> 12) & 0xFF));
        if (op == VS_OP_ADDRESS_LOAD) {
            addressValue = h;
            continue;
        }
        const uint32_t dest = w0 & 15, mask = (w0 >> 4) & 15;
        for (uint32_t c = 0; c < 4; ++c) {
            if ((mask >> c & 1) == 0)
                continue;
            if ((w0 & 0x100) != 0)
                outputs[(dest * 2 + ((w0 >> 10) & 1)) * 4 + c] = Mix(h, c);
            else
                temps[dest][c] = Mix(h, c);
        }
    }
    return outputs;
}

TEST_F(VsReorderTest, RandomProgramsKeepInstructionsAndOutputs) {
    const uint32_t ops[] = {0, 1, 2, 3, 4, 10, 15, 16, 27, 28};
    uint32_t reordered = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        std::vector<Instr> list;
        // Every temporary the program reads is written first.
        for (uint32_t r = 0; r < 4; ++r)
            list.push_back(WriteTemp(r, pick(96)));
        const uint32_t n = 3 + pick(60);
        bool loaded = false; // addressed reads only after an address-register load
        for (uint32_t k = 0; k < n; ++k) {
            Instr i;
            i.op = ops[pick(sizeof(ops) / sizeof(ops[0]))];
            i.output = pick(4) == 0;
            i.dest = i.output ? pick(8) : pick(4);
            i.mask = 1 + pick(15);
            // An output register is tracked by halves in every write or in none (odd registers by halves).
            i.halves = i.output && (i.dest & 1) != 0 ? 1 + 2 * pick(2) : 0;
            auto src = [&]() {
                Src s;
                s.kind = pick(3);
                s.reg = s.kind == kTemp ? pick(4) : pick(16);
                s.swizzle = pick(256);
                return s;
            };
            i.s0 = src();
            i.s1 = src();
            i.s2 = src();
            const uint32_t modes[] = {0, 4, 5, 6, 7}; // all components or one
            i.s2.swizzle = modes[pick(5)];
            if (pick(10) == 0) {
                i.op = VS_OP_ADDRESS_LOAD;
                i.s0.kind = kConst;
                loaded = true;
            } else if (loaded && pick(8) == 0) {
                i.relative = 4; // through the address register's x component
            }
            list.push_back(i);
        }
        std::vector<uint32_t> before = Program(list);
        std::vector<uint32_t> after = before;
        const uint32_t r = Reorder(after);
        EXPECT_EQ(r, 1u);
        reordered += after != before;
        std::vector<uint64_t> a, b;
        for (size_t k = 0; k < before.size(); k += 2) {
            a.push_back(uint64_t{before[k]} << 32 | before[k + 1]);
            b.push_back(uint64_t{after[k]} << 32 | after[k + 1]);
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        EXPECT_EQ(Interpret(before), Interpret(after));
    }
    EXPECT_GT(reordered, 100u); // the property is not met by leaving programs alone
}

} // namespace
} // namespace orx_test
