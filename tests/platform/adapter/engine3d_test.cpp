// Draws through the command processor: register packets load a native vertex program, its constants, the streams
// and their fetch descriptors, the scissor and the cull mode; draw packets of each form (inline vertices, a
// sequential draw from a stream, 16- and 32-bit inline indices, an index buffer) then run. Each draw's set-up is
// judged by its covered-pixel count against Direct3D 9's coverage rule computed here (d3d9_coverage.h) for the
// triangles Direct3D 9 assembles from the primitive type (lists; strips whose odd triangles keep the first one's
// winding; fans around the first vertex); the viewport mapping against D3D9's (x + 1) W / 2, (1 - y) H / 2.
// Draws that reach past their allocations read nothing outside and are reported as faults; programs with an
// opcode without semantics are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9_coverage.h"
#include "platform/adapter/command_processor.h"
#include "support/kernel_fixture.h"

namespace {

using orx_test::d3d9::CoveredCount;
using orx_test::d3d9::Point;
using plat::adapter::CommandProcessor;
using plat::adapter::RegisterModel;
using Engine3dSpace = CommandProcessor::Space;

constexpr uint32_t kBus = 0x00400000;
constexpr uint32_t kEngine3dMemoryBytes = 0x4000;
constexpr uint32_t kVertexBuffer = 0x1000, kIndexBuffer = 0x3000; // offsets in the memory
constexpr int kTargetW = 64, kTargetH = 48;

// Register packets: 0x9 in the top nibble, count - 1 in bits 18-27, the register below.
uint32_t Engine3dPacket(uint32_t reg, uint32_t count) {
    return 0x90000000u | (count - 1) << 18 | reg;
}
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Native vertex instruction words (the two 32-bit halves of the 64-bit word), from the field table: destination
// register 0-3, mask 4-7, output 8; operand C file 27-28, register 23-26, swizzle code 19-21; operand B swizzle
// byte 29-36, register 38-41, file 42-43; operand A swizzle byte 44-51, register 53-56, file 57-58; opcode 59-63.
enum : uint32_t { kFileInput = 0, kFileTemp = 1, kFileConstant = 2, kFileFixed = 3 };
constexpr uint32_t kIdentity = 0x1B;
struct Operand {
    uint32_t file, reg;
};
void Instruction(std::vector<uint32_t>* words, uint32_t opcode, uint32_t dst, bool output, Operand a,
                 Operand b = {0, 0}, Operand c = {0, 0}) {
    uint64_t w = dst | 0xFull << 4 | uint64_t(output) << 8;
    w |= uint64_t(c.reg & 0xF) << 23 | uint64_t(c.file) << 27; // C swizzle code 0: identity
    w |= uint64_t(kIdentity) << 29 | uint64_t(b.reg & 0xF) << 38 | uint64_t(b.file) << 42;
    w |= uint64_t(kIdentity) << 44 | uint64_t(a.reg & 0xF) << 53 | uint64_t(a.file) << 57;
    w |= uint64_t(opcode) << 59;
    words->push_back(static_cast<uint32_t>(w));
    words->push_back(static_cast<uint32_t>(w >> 32));
}
constexpr uint32_t kAdd = 0, kMov = 3, kPositionOut = 28, kNoSemantics = 31;

// Draw headers: inline vertices 0x1 | type << 25 | dwords << 19 | count; indexed and sequential 0x2 | type << 25.
enum : uint32_t { kList = 4, kStrip = 5, kFan = 6 };
uint32_t InlineHeader(uint32_t type, uint32_t dwords, uint32_t count) {
    return 0x10000000u | type << 25 | dwords << 19 | count;
}
uint32_t SequentialHeader(uint32_t type, uint32_t count) {
    return 0x20800000u | type << 25 | count;
}
uint32_t IndicesHeader(uint32_t type, uint32_t count, bool wide) {
    return 0x20000000u | type << 25 | (wide ? 0x01000000u : 0) | count;
}
uint32_t IndexBufferHeader(uint32_t type, uint32_t count, bool wide) {
    return 0x20400000u | type << 25 | (wide ? 0x01000000u : 0) | count;
}

class Engine3DTest : public orx_test::KernelTest {
protected:
    void SetUp() override {
        orx_test::KernelTest::SetUp();
        cp.MapLocalMemory(kBus, memory.data(), memory.size());
        // One stream of four floats per vertex (x, y, z, 1/w), descriptor 0x83: four dwords, float, last.
        Load(0x1C00, {0});
        Load(0x1C10, {kBus + kVertexBuffer});
        Load(0x1C50, {4});
        Load(0x1C60, {0x83});
        Load(0x1F04, {0});
        Load(0x1F08, {uint32_t(kTargetH - 1) << 16 | uint32_t(kTargetW - 1)});
        Load(0x1F1C, {0}); // culling off
        std::vector<uint32_t> program;
        Instruction(&program, kMov, 0, true, {kFileInput, 0});
        LoadProgram(program);
    }
    void Load(uint32_t reg, const std::vector<uint32_t>& values) {
        cp.Decode(Engine3dPacket(reg, static_cast<uint32_t>(values.size())));
        for (uint32_t v : values)
            cp.Decode(v);
    }
    void LoadProgram(const std::vector<uint32_t>& words) {
        Load(0x1A00, {0x80000000u | (uint32_t(words.size() / 2) - 1)}); // one element, last instruction index
        Load(0x1000, words);
    }
    void Run(const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            cp.Decode(w);
    }
    // Vertices (x, y, z, 1/w) into the vertex buffer.
    void Vertices(const std::vector<Point>& points) {
        for (size_t i = 0; i < points.size(); ++i) {
            const float v[4] = {float(points[i].x), float(points[i].y), 0.5f, 1.0f};
            std::memcpy(memory.data() + kVertexBuffer + 16 * i, v, 16);
        }
    }
    const CommandProcessor::Draw3D& Last() { return cp.Draws3D().back(); }

    std::vector<uint8_t> memory = std::vector<uint8_t>(kEngine3dMemoryBytes, 0);
    RegisterModel model{false};
    CommandProcessor cp{model, false};
};

// The triangles Direct3D 9 assembles from a primitive.
std::vector<std::array<Point, 3>> Assemble(uint32_t type, const std::vector<Point>& v) {
    std::vector<std::array<Point, 3>> out;
    if (type == kList)
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            out.push_back({v[i], v[i + 1], v[i + 2]});
    if (type == kStrip)
        for (size_t i = 0; i + 2 < v.size(); ++i)
            out.push_back(i % 2 == 0 ? std::array<Point, 3>{v[i], v[i + 1], v[i + 2]}
                                     : std::array<Point, 3>{v[i + 1], v[i], v[i + 2]});
    if (type == kFan)
        for (size_t i = 1; i + 1 < v.size(); ++i)
            out.push_back({v[0], v[i], v[i + 1]});
    return out;
}

// Covered centres of the assembled triangles, with D3DCULL_CCW (cull) dropping counter-clockwise ones.
uint64_t Engine3dReference(uint32_t type, const std::vector<Point>& v, bool cullCcw) {
    uint64_t n = 0;
    for (const auto& t : Assemble(type, v))
        if (!cullCcw || orx_test::d3d9::Area(t.data()) > 0)
            n += CoveredCount(t.data(), kTargetW, kTargetH);
    return n;
}

struct SceneCase {
    const char* name;
    uint32_t type;
    std::vector<Point> vertices;
};

std::vector<SceneCase> Scenes() {
    return {
        {"list of two triangles sharing an edge", kList, {{4, 4}, {40, 4}, {4, 30}, {40, 4}, {40, 30}, {4, 30}}},
        {"strip of four triangles (odd ones keep the winding)",
         kStrip,
         {{2, 2}, {12, 2}, {2, 20}, {22, 20.5}, {14, 40}, {40, 41}}},
        {"fan of three triangles", kFan, {{30, 24}, {10, 4}, {50, 6}, {60, 40}, {20, 46}}},
    };
}

// Each form of draw packet, each primitive type: the covered count is Direct3D 9's, with culling off and with
// D3DCULL_CCW (every triangle here runs clockwise, so a strip that flipped its odd triangles would lose them).
TEST_F(Engine3DTest, EachDrawFormAndPrimitiveCoversWhatDirect3DCovers) {
    for (const SceneCase& s : Scenes())
        for (bool cull : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.name << (cull ? ", culling CCW" : ", no culling"));
            Load(0x1F1C, {cull ? (1u << 26 | 1u << 27) : 0u});
            Vertices(s.vertices);
            const uint32_t n = static_cast<uint32_t>(s.vertices.size());
            const uint64_t want = Engine3dReference(s.type, s.vertices, cull);
            ASSERT_GT(want, 0u);
            // Inline vertices: four dwords each.
            std::vector<uint32_t> words{InlineHeader(s.type, 4, n)};
            for (const Point& p : s.vertices)
                words.insert(words.end(), {Bits(float(p.x)), Bits(float(p.y)), Bits(0.5f), Bits(1.0f)});
            Run(words);
            ASSERT_FALSE(cp.Draws3D().empty());
            EXPECT_EQ(Last().refused, nullptr) << Last().refused;
            EXPECT_EQ(Last().covered, want) << "inline vertices";
            // Sequential from the stream.
            Run({SequentialHeader(s.type, n)});
            EXPECT_EQ(Last().refused, nullptr);
            EXPECT_EQ(Last().covered, want) << "sequential";
            // The same vertices through reversed indices into a reversed buffer, 16 and 32 bits, inline and from
            // an index buffer.
            std::vector<Point> reversed(s.vertices.rbegin(), s.vertices.rend());
            Vertices(reversed);
            std::vector<uint32_t> wide, narrow((n + 1) / 2, 0);
            for (uint32_t i = 0; i < n; ++i) {
                wide.push_back(n - 1 - i);
                narrow[i / 2] |= (n - 1 - i) << (16 * (i % 2));
            }
            words = {IndicesHeader(s.type, n, true)};
            words.insert(words.end(), wide.begin(), wide.end());
            Run(words);
            EXPECT_EQ(Last().covered, want) << "32-bit inline indices";
            words = {IndicesHeader(s.type, n, false)};
            words.insert(words.end(), narrow.begin(), narrow.end());
            Run(words);
            EXPECT_EQ(Last().covered, want) << "16-bit inline indices";
            std::memcpy(memory.data() + kIndexBuffer, narrow.data(), narrow.size() * 4);
            Run({IndexBufferHeader(s.type, n, false), kBus + kIndexBuffer});
            EXPECT_EQ(Last().covered, want) << "16-bit index buffer";
            std::memcpy(memory.data() + kIndexBuffer, wide.data(), wide.size() * 4);
            Run({IndexBufferHeader(s.type, n, true), kBus + kIndexBuffer});
            EXPECT_EQ(Last().covered, want) << "32-bit index buffer";
        }
}

// The position output with the viewport constants: o0.xyz = v0 x k0 + k1 with k0 = (W / 2, -H / 2, 1) and
// k1 = (W / 2 + X, H / 2 + Y, 0) maps a clip-space triangle where Direct3D 9's viewport puts it; the scissor then
// cuts it.
TEST_F(Engine3DTest, ThePositionOutputMapsThroughTheViewportConstantsAndTheScissorCuts) {
    const double w = 40, h = 32, x0 = 8, y0 = 6;
    std::vector<uint32_t> program;
    Instruction(&program, kPositionOut, 0, true, {kFileInput, 0}, {kFileFixed, 0}, {kFileFixed, 1});
    LoadProgram(program);
    Load(0x1A10, {Bits(float(w / 2)), Bits(float(-h / 2)), Bits(1.0f), Bits(1.0f)});
    Load(0x1A20, {Bits(float(w / 2 + x0)), Bits(float(h / 2 + y0)), 0, 0});
    const std::vector<Point> clip = {{-0.75, 0.875}, {0.5, 0.25}, {-0.25, -0.9375}};
    std::vector<Point> screen;
    for (const Point& p : clip)
        screen.push_back({(p.x + 1) * w / 2 + x0, (1 - p.y) * h / 2 + y0});
    Vertices(clip);
    Run({SequentialHeader(kList, 3)});
    ASSERT_EQ(Last().refused, nullptr) << Last().refused;
    EXPECT_EQ(Last().covered, uint64_t(CoveredCount(screen.data(), kTargetW, kTargetH)));
    // Scissor (12, 10)-(29, 25) inclusive.
    Load(0x1F04, {10u << 16 | 12u});
    Load(0x1F08, {25u << 16 | 29u});
    Run({SequentialHeader(kList, 3)});
    EXPECT_EQ(Last().covered, uint64_t(CoveredCount(screen.data(), kTargetW, kTargetH, 12, 10, 30, 26)));
}

// A draw whose vertices or indices reach past the allocations of its buffer reads nothing outside them: the engine
// stops the draw, reports the fault as a GPU page fault would be, and draws nothing.
TEST_F(Engine3DTest, DrawsPastTheirAllocationsAreStoppedAndReported) {
    Vertices({{4, 4}, {40, 4}, {4, 30}});
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        const char* operation;
    };
    const uint32_t vertexBytes = 3 * 16;
    const std::vector<Case> cases = {
        {"sequential count past the vertex buffer", {SequentialHeader(kList, 6)}, "vertex fetch"},
        {"an index past the vertex buffer", {IndicesHeader(kList, 3, true), 0, 1, 7}, "vertex fetch"},
        {"an index buffer past its allocation",
         {IndexBufferHeader(kList, 3, true), kBus + kIndexBuffer + 8},
         "index fetch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cp.ClearFaults();
        cp.BeginBuffer({{Engine3dSpace::Local, kBus + kVertexBuffer, vertexBytes},
                        {Engine3dSpace::Local, kBus + kIndexBuffer, 16}});
        const std::vector<uint32_t> indices = {0, 1, 2};
        std::memcpy(memory.data() + kIndexBuffer, indices.data(), 12);
        Run(c.words);
        cp.EndBuffer();
        ASSERT_FALSE(cp.Draws3D().empty());
        EXPECT_NE(Last().refused, nullptr);
        EXPECT_EQ(Last().covered, 0u);
        ASSERT_EQ(cp.FaultCount(), 1u);
        EXPECT_STREQ(cp.Faults()[0].operation, c.operation);
    }
    // The same draw inside its allocations runs.
    cp.ClearFaults();
    cp.BeginBuffer({{Engine3dSpace::Local, kBus + kVertexBuffer, vertexBytes}});
    Run({SequentialHeader(kList, 3)});
    cp.EndBuffer();
    EXPECT_EQ(Last().refused, nullptr);
    EXPECT_GT(Last().covered, 0u);
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// What the engine does not execute it refuses by name: an opcode without semantics, a program longer than the
// instruction store, a fetch format it does not read, points, a draw larger than its pixel budget.
TEST_F(Engine3DTest, WhatTheEngineCannotExecuteIsRefusedByName) {
    Vertices({{4, 4}, {40, 4}, {4, 30}});
    std::vector<uint32_t> program;
    Instruction(&program, kNoSemantics, 0, true, {kFileInput, 0});
    LoadProgram(program);
    Run({SequentialHeader(kList, 3)});
    EXPECT_STREQ(Last().refused, "vertex program instruction not executed (its opcode)");
    EXPECT_EQ(Last().detail, kNoSemantics);
    EXPECT_EQ(Last().covered, 0u);

    Load(0x1A00, {0x80000000u | 0x1FF}); // 512 instructions: past the store at 0x1A00
    Run({SequentialHeader(kList, 3)});
    EXPECT_STREQ(Last().refused, "vertex program longer than the instruction store");

    program.clear();
    Instruction(&program, kMov, 0, true, {kFileInput, 0});
    LoadProgram(program);
    Load(0x1C60, {0x80 | 10u << 2 | 3}); // format 10 (no format), four dwords
    Run({SequentialHeader(kList, 3)});
    EXPECT_STREQ(Last().refused, "vertex fetch format not executed (format << 4 | dwords)");
    EXPECT_EQ(Last().detail, 10u << 4 | 4);
    Load(0x1C60, {0x80 | 2u << 2 | 3}); // four unsigned bytes read from four dwords: no such element
    Run({SequentialHeader(kList, 3)});
    EXPECT_STREQ(Last().refused, "vertex fetch format not executed (format << 4 | dwords)");
    EXPECT_EQ(Last().detail, 2u << 4 | 4);

    Load(0x1C60, {0x83});
    Run({SequentialHeader(7, 3)}); // no D3DPRIMITIVETYPE
    EXPECT_STREQ(Last().refused, "unknown primitive type");
    EXPECT_EQ(Last().detail, 7u);

    // A triangle over a 65536 x 65536 scissor: more than the model examines for one draw.
    Load(0x1F08, {0xFFFFFFFFu});
    Vertices({{0, 0}, {131072, 0}, {0, 131072}});
    Run({SequentialHeader(kList, 3)});
    EXPECT_STREQ(Last().refused, "draw beyond the model's pixel budget");
    Load(0x1F08, {uint32_t(kTargetH - 1) << 16 | uint32_t(kTargetW - 1)});
    Vertices({{4, 4}, {40, 4}, {4, 30}});
    Run({SequentialHeader(kList, 3)});
    EXPECT_EQ(Last().refused, nullptr);
}

// Two streams: stream 0 holds two dwords per vertex that the program ignores, stream 1 the position; the
// descriptors are walked stream by stream by their strides, so the program's v1 is stream 1's vertex.
TEST_F(Engine3DTest, TwoStreamsAreWalkedByTheirStrides) {
    constexpr uint32_t kSecondStream = 0x2000;
    const std::vector<Point> points = {{4, 4}, {40, 4}, {4, 30}};
    for (size_t i = 0; i < points.size(); ++i) {
        const float junk[2] = {-1000.0f, -1000.0f};
        std::memcpy(memory.data() + kVertexBuffer + 8 * i, junk, 8);
        const float v[4] = {float(points[i].x), float(points[i].y), 0.5f, 1.0f};
        std::memcpy(memory.data() + kSecondStream + 16 * i, v, 16);
    }
    Load(0x1C00, {1u << 4}); // two streams
    Load(0x1C10, {kBus + kVertexBuffer, kBus + kSecondStream});
    Load(0x1C50, {2u | 4u << 8});
    Load(0x1C60, {0x01u | 0x83u << 8}); // two floats, then four floats and the last bit
    std::vector<uint32_t> program;
    Instruction(&program, kMov, 0, true, {kFileInput, 1});
    Load(0x1A00, {0x80000000u | 1u << 24}); // two elements, one instruction
    Load(0x1000, program);
    Run({SequentialHeader(kList, 3)});
    ASSERT_EQ(Last().refused, nullptr) << Last().refused;
    const Point tri[3] = {points[0], points[1], points[2]};
    EXPECT_EQ(Last().covered, uint64_t(CoveredCount(tri, kTargetW, kTargetH)));
}

// A stream of stride 0 (Direct3D 9: every vertex reads the same element data), programmed as the zero-stride
// form: bit 1 of its address word, its stride byte the dwords of the one vertex. Stream 1 holds one offset that
// the program adds to every position of stream 0, so the triangle is drawn moved by it; the words after that
// vertex hold far-off values that a fetch stepping by the stride byte would add instead.
TEST_F(Engine3DTest, AZeroStrideStreamGivesEveryVertexItsFirstVertex) {
    constexpr uint32_t kOffsetStream = 0x2000, kZeroStride = 0x2;
    const std::vector<Point> points = {{40, 10}, {62, 10}, {40, 44}}; // moved, the target's edges cut it
    Vertices(points);
    const float offset[4] = {6.0f, 5.0f, 0.0f, 0.0f};
    std::memcpy(memory.data() + kOffsetStream, offset, sizeof offset);
    for (uint32_t v = 1; v < 3; ++v) {
        const float far[4] = {-1000.0f, -1000.0f, 0.0f, 0.0f};
        std::memcpy(memory.data() + kOffsetStream + 16 * v, far, sizeof far);
    }
    Load(0x1C00, {1u << 4}); // two streams
    Load(0x1C10, {kBus + kVertexBuffer, kBus + kOffsetStream + kZeroStride});
    Load(0x1C50, {4u | 4u << 8});
    Load(0x1C60, {0x03u | 0x83u << 8}); // four floats, then four floats and the last bit
    std::vector<uint32_t> program;
    Instruction(&program, kAdd, 0, true, {kFileInput, 0}, {kFileInput, 1});
    Load(0x1A00, {0x80000000u | 1u << 24}); // two elements, one instruction
    Load(0x1000, program);
    Run({SequentialHeader(kList, 3)});
    ASSERT_EQ(Last().refused, nullptr) << Last().refused;
    Point moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = {points[i].x + offset[0], points[i].y + offset[1]};
    EXPECT_EQ(Last().covered, uint64_t(CoveredCount(moved, kTargetW, kTargetH)));
    const Point unmoved[3] = {points[0], points[1], points[2]};
    ASSERT_NE(CoveredCount(moved, kTargetW, kTargetH), CoveredCount(unmoved, kTargetW, kTargetH));
}

// A D3DCOLOR element reaches the program as (R, G, B, A) in [0, 1]: a program that adds it to the position moves
// the triangle by red in x and green in y, which the covered count shows (the target's edges cut the triangle, so
// a shift of one pixel changes the count).
TEST_F(Engine3DTest, AColourElementReachesTheProgramAsRedGreenBlueAlpha) {
    struct ColourCase {
        uint32_t argb;
        double dx, dy;
    };
    const std::vector<Point> points = {{-10.5, -6.25}, {40.75, 9.5}, {-8.25, 30.5}};
    auto count = [&](double dx, double dy) {
        Point moved[3];
        for (int k = 0; k < 3; ++k)
            moved[k] = {points[k].x + dx, points[k].y + dy};
        return uint64_t(CoveredCount(moved, kTargetW, kTargetH));
    };
    // The target's edges cut the triangle, so each shift shows in the count.
    ASSERT_NE(count(0, 0), count(1, 0));
    ASSERT_NE(count(0, 0), count(0, 1));
    ASSERT_NE(count(1, 0), count(0, 1));
    std::vector<uint32_t> program;
    Instruction(&program, kAdd, 0, true, {kFileInput, 0}, {kFileInput, 1});
    Load(0x1A00, {0x80000000u | 1u << 24}); // two elements, one instruction
    Load(0x1000, program);
    Load(0x1C50, {5});                  // four floats and a colour per vertex
    Load(0x1C60, {0x03u | 0x8Cu << 8}); // four floats, then one dword in the colour format with the last bit
    for (ColourCase c : {ColourCase{0x00FF0000u, 1, 0}, ColourCase{0x0000FF00u, 0, 1}, ColourCase{0x000000FFu, 0, 0},
                         ColourCase{0xFF000000u, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.argb);
        for (size_t i = 0; i < points.size(); ++i) {
            const float v[4] = {float(points[i].x), float(points[i].y), 0.0f, 1.0f};
            std::memcpy(memory.data() + kVertexBuffer + 20 * i, v, 16);
            std::memcpy(memory.data() + kVertexBuffer + 20 * i + 16, &c.argb, 4);
        }
        Run({SequentialHeader(kList, 3)});
        ASSERT_EQ(Last().refused, nullptr) << Last().refused;
        EXPECT_EQ(Last().covered, count(c.dx, c.dy));
    }
}

} // namespace

namespace {

// Native pixel instruction words (four per instruction), from the field table: word 0 destination (bits 0-5),
// write mask (9-12); word 1 source A select (0-6) and swizzle (7-14); word 2 the opcode (27-31). Output 0 is
// destination 0x10, constant n select 0x40 + n.
std::array<uint32_t, 4> PixelInstruction(uint32_t opcode, uint32_t destination, uint32_t sourceA) {
    constexpr uint32_t kAllChannels = 0xF << 9, kIdentitySwizzle = 0xE4 << 7;
    return {destination | kAllChannels, sourceA | kIdentitySwizzle, opcode << 27, 0};
}
// A 24-bit float of the pixel constants: sign bit 23, exponent bits 16-22 biased by 63, 16 fraction bits.
uint32_t Engine3dPixelFloat24(double v) {
    if (v == 0)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e); // |v| = m 2^e, m in [0.5, 1)
    return (v < 0 ? 1u << 23 : 0u) | uint32_t(e - 1 + 63) << 16 |
           (uint32_t(std::lround((2 * m - 1) * 65536.0)) & 0xFFFF);
}

} // namespace

// A program that writes the depth output (destination 0x18, the value's B channel, Direct3D's oDepth) is
// depth-tested and stored by that value: with D3DCMP_LESS against a stored 0.5 the triangle's interpolated 0.5
// fails everywhere, the program's 0.25 passes on every covered centre and is stored. A value the program exports
// (Direct3D's texkill) that is negative in a written channel discards the pixel: target and depth stay as they were;
// a non-negative one draws.
TEST_F(Engine3DTest, TheProgramsDepthAndKillReachTheDepthTestAndTheTarget) {
    constexpr uint32_t kTarget = 0x2000, kDepth = 0x2400, kW = 16, kH = 8, kPitch = kW * 4;
    constexpr uint32_t kBackground = 0x11223344, kDepthUnits = 0xFFFFFF;
    constexpr uint32_t kDepthOutput = 0x18, kExport = 1u << 14, kMaskShift = 9, kMaskB = 0x1;
    constexpr uint32_t kDepth32 = 1u << 18, kDepthWrites = 1u << 21, kDepthTest = 1u << 22, kLessMinusOne = 1,
                       kAlwaysMinusOne = 7;
    const uint32_t stored = uint32_t(std::llround(0.5 * kDepthUnits));
    Load(0x1F08, {(kH - 1) << 16 | (kW - 1)});
    Load(0x28E0, {0x20 | 1u << 18, 0, 0, 0}); // phase 0 runs instructions 0 to 1
    Load(0x2040, {kBus + kTarget});
    Load(0x2044, {0x80600000u | 1u << 18 | kPitch});
    Load(0x2888, {4u << 25});
    Load(0x2048, {kBus + kDepth});
    Load(0x204C, {kDepth32 | kDepthWrites | kDepthTest | kPitch});
    const std::vector<Point> triangle = {{2, 1}, {14, 2}, {5, 7}}; // at z 0.5
    Vertices(triangle);
    const Point t[3] = {triangle[0], triangle[1], triangle[2]};
    const uint32_t colour = 0xFF000000u | 255u << 16; // constant 0: red 1, alpha 1
    struct Case {
        const char* name;
        std::array<uint32_t, 4> first; // the instruction before the colour move
        double constant1[4];           // B, G, R, A
        uint32_t function;             // the depth compare - 1
        bool drawn;
        double depth; // stored where drawn
    } cases[] = {
        {"no depth output: the interpolated 0.5 is not LESS",
         PixelInstruction(0, 1, 0x41),
         {0.25, 0, 0, 0},
         kLessMinusOne,
         false,
         0},
        {"depth output 0.25",
         PixelInstruction(0, kDepthOutput, 0x41),
         {0.25, 0.75, 0.75, 0.75},
         kLessMinusOne,
         true,
         0.25},
        {"texkill of a negative blue", PixelInstruction(0, 1, 0x41), {-0.25, 0.5, 0.5, 0.5}, kAlwaysMinusOne, false, 0},
        {"texkill of non-negative values",
         PixelInstruction(0, 1, 0x41),
         {0.25, 0.5, 0.5, 0.5},
         kAlwaysMinusOne,
         true,
         0.5},
    };
    cases[1].first[0] = (cases[1].first[0] & ~(0xFu << kMaskShift)) | kMaskB << kMaskShift;
    cases[2].first[0] |= kExport;
    cases[3].first[0] |= kExport;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < kW * kH; ++i) {
            std::memcpy(memory.data() + kTarget + 4 * i, &kBackground, 4);
            std::memcpy(memory.data() + kDepth + 4 * i, &stored, 4);
        }
        Load(0x2A00,
             {Engine3dPixelFloat24(0), Engine3dPixelFloat24(0), Engine3dPixelFloat24(1.0), Engine3dPixelFloat24(1.0),
              Engine3dPixelFloat24(c.constant1[0]), Engine3dPixelFloat24(c.constant1[1]),
              Engine3dPixelFloat24(c.constant1[2]), Engine3dPixelFloat24(c.constant1[3])});
        Load(0x1FD4, {c.function});
        const auto move = PixelInstruction(0, 0x10, 0x40);
        Load(0x3000, {c.first[0], c.first[1], c.first[2], c.first[3], move[0], move[1], move[2], move[3]});
        Run({SequentialHeader(kList, 3)});
        ASSERT_EQ(Last().refused, nullptr) << Last().refused;
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        uint64_t drawn = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint32_t found, depth;
                std::memcpy(&found, memory.data() + kTarget + y * kPitch + 4 * x, 4);
                std::memcpy(&depth, memory.data() + kDepth + y * kPitch + 4 * x, 4);
                const bool on = c.drawn && orx_test::d3d9::Covers(t, int(x), int(y));
                drawn += on;
                EXPECT_EQ(found, on ? colour : kBackground) << "pixel " << x << ", " << y;
                EXPECT_EQ(depth & kDepthUnits, on ? uint32_t(std::llround(c.depth * kDepthUnits)) : stored)
                    << "pixel " << x << ", " << y;
            }
        EXPECT_EQ(Last().written, drawn);
    }
}

// The pixel side: a program that moves constant 0 to the colour output fills exactly the centres Direct3D 9
// covers with that colour (A8R8G8B8, channels round(v x 255)) and leaves every other pixel of the target alone; a
// program with an opcode that has no defined arithmetic is refused by name and the target stays as it was.
TEST_F(Engine3DTest, ThePixelProgramColoursTheCoveredPixelsOnly) {
    constexpr uint32_t kTarget = 0x2000, kW = 16, kH = 8, kPitch = kW * 4;
    constexpr uint32_t kBackground = 0x11223344;
    Load(0x1F08, {(kH - 1) << 16 | (kW - 1)});
    Load(0x28E0, {0x20, 0, 0, 0}); // phase 0 runs instructions 0 to 0, no fetches
    // Constant 0: red 1.0, green 0.5, blue 0.25, alpha 0.75 in the engine's order B, G, R, A.
    Load(0x2A00, {Engine3dPixelFloat24(0.25), Engine3dPixelFloat24(0.5), Engine3dPixelFloat24(1.0),
                  Engine3dPixelFloat24(0.75)});
    Load(0x2040, {kBus + kTarget});
    Load(0x2044, {0x80600000u | 1u << 18 | kPitch});
    Load(0x2888, {4u << 25}); // 32-bit ARGB target
    const std::vector<Point> triangle = {{2, 1}, {14, 2}, {5, 7}};
    Vertices(triangle);
    auto draw = [&](uint32_t opcode) {
        for (uint32_t i = 0; i < kW * kH; ++i)
            std::memcpy(memory.data() + kTarget + 4 * i, &kBackground, 4);
        const auto words = PixelInstruction(opcode, 0x10, 0x40);
        Load(0x3000, {words.begin(), words.end()});
        Run({SequentialHeader(kList, 3)});
    };
    constexpr uint32_t kMov = 0, kNoArithmetic = 30;
    draw(kMov);
    ASSERT_EQ(Last().refused, nullptr) << Last().refused;
    ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
    const uint32_t colour = uint32_t(std::lround(0.75 * 255)) << 24 | 255u << 16 |
                            uint32_t(std::lround(0.5 * 255)) << 8 | uint32_t(std::lround(0.25 * 255));
    uint64_t coloured = 0;
    const Point t[3] = {triangle[0], triangle[1], triangle[2]};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t found;
            std::memcpy(&found, memory.data() + kTarget + y * kPitch + 4 * x, 4);
            const bool covered = orx_test::d3d9::Covers(t, int(x), int(y));
            coloured += covered;
            EXPECT_EQ(found, covered ? colour : kBackground) << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(Last().written, coloured);
    EXPECT_GT(coloured, 0u);

    draw(kNoArithmetic);
    ASSERT_NE(Last().pixelsRefused, nullptr);
    EXPECT_EQ(Last().pixelDetail, kNoArithmetic);
    EXPECT_EQ(Last().written, 0u);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        uint32_t found;
        std::memcpy(&found, memory.data() + kTarget + 4 * i, 4);
        ASSERT_EQ(found, kBackground) << "pixel " << i;
    }
    EXPECT_EQ(cp.FaultCount(), 0u);
}

// Phase words the instruction store cannot hold are refused by name, before any pixel is shaded: a phase whose
// last instruction lies before its first (bits 26-31 count the first in fours, bits 18-25 name the last), phases
// that overlap or run backwards, and a program with no running phase (bit 5). The target stays as it was.
TEST_F(Engine3DTest, PixelPhasesTheStoreCannotHoldAreRefused) {
    constexpr uint32_t kTarget = 0x2000, kW = 16, kH = 8, kPitch = kW * 4;
    constexpr uint32_t kBackground = 0x11223344;
    Load(0x1F08, {(kH - 1) << 16 | (kW - 1)});
    Load(0x2A00, {Engine3dPixelFloat24(0.25), Engine3dPixelFloat24(0.5), Engine3dPixelFloat24(1.0),
                  Engine3dPixelFloat24(0.75)});
    Load(0x2040, {kBus + kTarget});
    Load(0x2044, {0x80600000u | 1u << 18 | kPitch});
    Load(0x2888, {4u << 25});
    std::vector<uint32_t> moves;
    for (int i = 0; i < 12; ++i) {
        const auto words = PixelInstruction(0, 0x10, 0x40);
        moves.insert(moves.end(), words.begin(), words.end());
    }
    Load(0x3000, moves);
    Vertices({{2, 1}, {14, 2}, {5, 7}});
    auto phase = [](uint32_t firstFours, uint32_t last) { return 0x20u | firstFours << 26 | last << 18; };
    const struct {
        const char* name;
        std::vector<uint32_t> phases;
        const char* why;
    } cases[] = {
        {"last before first", {phase(2, 3), 0, 0, 0}, "pixel program outside the instruction store"},
        {"overlapping phases", {phase(0, 5), phase(1, 6), 0, 0}, "pixel program phases overlap or run backwards"},
        {"a phase before the one ahead",
         {phase(2, 9), phase(0, 1), 0, 0},
         "pixel program phases overlap or run backwards"},
        {"no running phase", {phase(0, 0) & ~0x20u, 0, 0, 0}, "pixel program without a running phase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < kW * kH; ++i)
            std::memcpy(memory.data() + kTarget + 4 * i, &kBackground, 4);
        Load(0x28E0, c.phases);
        Run({SequentialHeader(kList, 3)});
        ASSERT_EQ(Last().refused, nullptr) << Last().refused;
        EXPECT_STREQ(Last().pixelsRefused, c.why);
        EXPECT_EQ(Last().written, 0u);
        for (uint32_t i = 0; i < kW * kH; ++i) {
            uint32_t found;
            std::memcpy(&found, memory.data() + kTarget + 4 * i, 4);
            ASSERT_EQ(found, kBackground) << "pixel " << i;
        }
    }
    // The same program in one phase that the store holds draws.
    Load(0x28E0, {phase(0, 11), 0, 0, 0});
    Run({SequentialHeader(kList, 3)});
    EXPECT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
    EXPECT_GT(Last().written, 0u);
}

// A constant slot is read in the encoding the drivers wrote it in: 24-bit floats, or 12-bit fixed values (sign and
// magnitude, 1.0 = 0x400) in the low bits of each word, as the drivers keep the texture factor, the stages' constants
// and the (0, 0, 0, 1) of a stage without a texture. Each slot, moved to the colour output, gives the pixel the
// values it encodes (A8R8G8B8, channels round(clamp(v) x 255)).
TEST_F(Engine3DTest, EachConstantSlotIsReadInItsEncoding) {
    constexpr uint32_t kTarget = 0x2000, kW = 16, kH = 8, kPitch = kW * 4;
    Load(0x1F08, {(kH - 1) << 16 | (kW - 1)});
    Load(0x28E0, {0x20, 0, 0, 0});
    Load(0x2040, {kBus + kTarget});
    Load(0x2044, {0x80600000u | 1u << 18 | kPitch});
    Load(0x2888, {4u << 25});
    const std::vector<Point> triangle = {{2, 1}, {14, 2}, {5, 7}};
    Vertices(triangle);
    const auto words = PixelInstruction(0, 0x10, 0x40);
    Load(0x3000, {words.begin(), words.end()});
    // 12-bit fixed of v: sign bit 11, magnitude v x 1024 in bits 0-10.
    const auto fixed = [](double v) { return (v < 0 ? 0x800u : 0u) | uint32_t(std::lround(std::fabs(v) * 1024)); };
    struct Case {
        const char* name;
        std::array<uint32_t, 4> words; // B, G, R, A
        std::array<double, 4> argb;    // what the slot holds: A, R, G, B
    };
    const Case cases[] = {
        {"24-bit floats",
         {Engine3dPixelFloat24(0.25), Engine3dPixelFloat24(0.5), Engine3dPixelFloat24(1.0), Engine3dPixelFloat24(0.75)},
         {0.75, 1.0, 0.5, 0.25}},
        {"12-bit fixed", {fixed(0.25), fixed(0.5), fixed(1.0), fixed(0.75)}, {0.75, 1.0, 0.5, 0.25}},
        {"12-bit fixed (0, 0, 0, 1)", {0, 0, 0, 0x400}, {1.0, 0, 0, 0}},
        {"12-bit fixed, negative and above one", {fixed(-0.5), 0x7FF, fixed(0.125), fixed(1.5)}, {1.0, 0.125, 1.0, 0}},
        {"12-bit fixed of a colour byte (128 -> 514)", {514, 0, 1024, 514}, {514.0 / 1024, 1.0, 0, 514.0 / 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(0x2A00, {c.words.begin(), c.words.end()});
        std::memset(memory.data() + kTarget, 0, kW * kH * 4);
        Run({SequentialHeader(kList, 3)});
        ASSERT_EQ(Last().pixelsRefused, nullptr) << Last().pixelsRefused;
        uint32_t want = 0;
        for (int k = 0; k < 4; ++k)
            want |= uint32_t(std::lround(std::clamp(c.argb[k], 0.0, 1.0) * 255)) << (24 - 8 * k);
        uint32_t found;
        std::memcpy(&found, memory.data() + kTarget + 3 * kPitch + 4 * 6, 4); // a covered centre
        EXPECT_EQ(found, want) << std::hex << found << " " << want;
    }
}
