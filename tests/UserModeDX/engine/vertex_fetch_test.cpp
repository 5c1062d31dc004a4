// Vertex fetch programming: the declaration's descriptor bytes fitted to the bound strides (padding, cuts,
// zero strides), the counts in 0x1A00 and 0x1C00, the flags left behind, and the two validation slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "emit_fixture.h"

namespace {
uint32_t g_mapResult = 0;
std::vector<uint32_t> g_mapCalls; // the force argument of each call
} // namespace

// The shader side's input mapping: records the call and answers what the test set.
uint32_t MapVertexShaderInputs(CONTEXT_3D*, VS_COMPILE_STATE*, uint32_t force) {
    g_mapCalls.push_back(force);
    return g_mapResult;
}

namespace orx_test {
namespace {

constexpr uint32_t kDeclChanged = SHADER_FLAG_DECL_CHANGED;
constexpr uint32_t kAdjusted = SHADER_FLAG_FETCH_ADJUSTED;
constexpr uint32_t kReprogram = DRAW_CHANGE_FETCH_REPROGRAM; // in the change flags
constexpr uint32_t kCheck = SHADER_FLAG_STRIDE_CHECK;
constexpr uint32_t kSkip = DRAW_CHANGE_STRIDE_CHECK_SKIP; // in the change flags
constexpr uint32_t kChangeBits = kReprogram | kSkip;

struct StreamSpec {
    uint8_t stream;
    uint16_t bytes;      // read by the declaration
    uint8_t strideByte;  // block 4
    uint32_t boundBytes; // the bound stream's stride
};

struct Case {
    const char* name;
    std::vector<StreamSpec> streams;
    std::vector<uint8_t> descriptors;
    uint8_t realElements;
    uint32_t flags; // the flag word and the change flags
    // expected
    uint32_t elementsField; // 0x1A00 bits 24-27
    uint32_t padField;      // 0x1C00 bits 16-21
    std::vector<uint32_t> block5;
    uint32_t flagsAfter;
    std::vector<uint32_t> stridesAfter; // block 4 words
};

class VertexFetchTest : public EmitTest {
protected:
    void SetUp() override {
        EmitTest::SetUp();
        g_mapResult = 0;
        g_mapCalls.clear();
        record = VS_DECL_RECORD{};
    }

    void Load(const Case& c) {
        record = VS_DECL_RECORD{};
        record.Decl.StreamCount = static_cast<uint8_t>(c.streams.size());
        record.Decl.RealElementCount = c.realElements;
        uint32_t total = 0;
        for (size_t i = 0; i < c.streams.size(); ++i) {
            const StreamSpec& s = c.streams[i];
            record.Decl.Streams[i] = {s.stream, 0, s.bytes};
            total += s.bytes;
            Img(664 + i / 4) |= static_cast<uint32_t>(s.strideByte) << (8 * (i % 4));
            context3d->streams[s.stream].stride = s.boundBytes;
        }
        record.Decl.TotalBytes = static_cast<uint16_t>(total);
        std::memcpy(record.FetchBytes, c.descriptors.data(), c.descriptors.size());
        record.FetchDwordCount = static_cast<uint32_t>((c.descriptors.size() + 3) / 4);
        support->flags = c.flags & ~kChangeBits;
        support->changeFlags = c.flags & kChangeBits;
    }
    // The flag word and the change flags together (their bits do not overlap).
    uint32_t Flags() { return support->flags | support->changeFlags; }
    uint32_t Elements() { return (Img(IMG_REG_1A00) >> 24) & 0xF; }
    uint32_t Pad() { return (Img(IMG_REG_1C00) >> 16) & 0x3F; }
    const HW_REG_DIRTY_ENTRY& Entry(uint32_t block) { return dirty->entries[block]; }

    VS_DECL_RECORD record{};
};

TEST_F(VertexFetchTest, DescriptorsFittedToTheBoundStrides) {
    const Case cases[] = {
        // One stream read for 24 bytes from a 32-byte stride: two dwords skipped after each vertex, no rebuild.
        {"single stream padded",
         {{0, 24, 8, 32}},
         {0x06, 0x8A},
         2,
         kDeclChanged | kCheck | kAdjusted,
         1,
         2,
         {0x8A06},
         kCheck,
         {0x08}},
        // The last stream read for 12 bytes from 20: its last descriptor loses the last bit to an appended 0x81.
        {"last stream padded",
         {{0, 12, 3, 12}, {1, 12, 5, 20}},
         {0x06, 0x8E},
         2,
         kDeclChanged | kCheck,
         2,
         0,
         {0x00810E06},
         kCheck | kAdjusted,
         {0x0503}},
        // The same difference on stream 0: the skip stays 0x41.
        {"first stream padded",
         {{0, 12, 5, 20}, {1, 12, 3, 12}},
         {0x06, 0x8E},
         2,
         kDeclChanged | kCheck,
         1,
         0,
         {0x008E4106},
         kCheck | kAdjusted,
         {0x0305}},
        // Stride 8 under a four-dword element: the element keeps two dwords.
        {"four dwords cut to two",
         {{0, 16, 2, 8}},
         {0x8F},
         1,
         kDeclChanged | kCheck,
         0,
         0,
         {0x8D},
         kCheck | kAdjusted,
         {0x02}},
        // Two padded streams.
        {"two padded streams",
         {{0, 8, 4, 16}, {1, 8, 6, 24}},
         {0x05, 0x89},
         2,
         kDeclChanged | kCheck,
         2,
         0,
         {0x83094105},
         kCheck | kAdjusted,
         {0x0604}},
        // A multi-dword element across the last stream's stride is cut into a skip that ends the list.
        {"cut on the last stream",
         {{0, 12, 3, 12}, {1, 24, 3, 12}},
         {0x06, 0x0F, 0x89},
         3,
         kDeclChanged | kCheck,
         1,
         0,
         {0x8206},
         kCheck | kAdjusted,
         {0x0303}},
        // A cut stream that is not the last: the next stream starts after the cut stream's descriptors.
        {"cut before the last stream",
         {{0, 24, 3, 12}, {1, 12, 3, 12}},
         {0x0F, 0x09, 0x8E},
         3,
         kDeclChanged | kCheck,
         0,
         0,
         {0x8E42},
         kCheck | kAdjusted,
         {0x0303}},
        // StrideCheck clear with FetchAdjusted set: the declaration's own descriptors again.
        {"check clear reloads",
         {{0, 12, 3, 12}, {1, 12, 5, 20}},
         {0x06, 0x8E},
         2,
         kAdjusted,
         1,
         0,
         {0x8E06},
         0,
         {0x0503}},
        // Strides that match: the declaration's descriptors, FetchAdjusted cleared.
        {"strides match",
         {{0, 12, 3, 12}, {1, 8, 2, 8}},
         {0x06, 0x89},
         2,
         kReprogram | kCheck | kAdjusted,
         1,
         0,
         {0x8906},
         kCheck,
         {0x0203}},
        // StrideCheckSkip: no comparison this time, and the skip is consumed.
        {"skip once",
         {{0, 12, 3, 12}, {1, 12, 5, 20}},
         {0x06, 0x8E},
         2,
         kDeclChanged | kCheck | kSkip,
         1,
         0,
         {0x8E06},
         kCheck,
         {0x0503}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *image = HW_REG_IMAGE{};
        *dirty = HW_REG_DIRTY_LIST{};
        Load(c);
        ProgramVertexFetch(&context, &record);
        EXPECT_EQ(Elements(), c.elementsField);
        if (c.flags & kDeclChanged) {
            EXPECT_EQ((Img(IMG_REG_1C00) >> 4) & 0xF, c.streams.size() - 1);
        }
        EXPECT_EQ(Pad(), c.padField);
        for (size_t w = 0; w < c.block5.size(); ++w)
            EXPECT_EQ(Img(668 + w), c.block5[w]) << w;
        EXPECT_EQ(Entry(5).dirty, 1);
        EXPECT_EQ(Entry(5).length, c.block5.size());
        // The vertex-setup word goes out exactly when it changed (it started at 0).
        EXPECT_EQ(Entry(2).dirty, Img(IMG_REG_1C00) != 0 ? 1 : 0);
        // The fetch-control word likewise (its element field started at 0).
        EXPECT_EQ(Entry(1).dirty, Img(IMG_REG_1A00) != 0 ? 1 : 0);
        EXPECT_EQ(Flags(), c.flagsAfter);
        for (size_t w = 0; w < c.stridesAfter.size(); ++w)
            EXPECT_EQ(Img(664 + w), c.stridesAfter[w]);
        EXPECT_EQ(Entry(4).dirty, 0) << "strides are written only for a zero stride";
        EXPECT_EQ(context3d->validateError, 0u);
        // The same declaration and strides programmed again: the engine has every word, nothing is marked.
        *dirty = HW_REG_DIRTY_LIST{};
        Load(c);
        ProgramVertexFetch(&context, &record);
        EXPECT_EQ(dirty->count, 0u) << "the unchanged fetch marked blocks again";
        for (size_t w = 0; w < c.block5.size(); ++w)
            EXPECT_EQ(Img(668 + w), c.block5[w]) << w;
    }
}

TEST_F(VertexFetchTest, ZeroStrideIsWrittenBackAndTheNextValidationRunsAgain) {
    const Case c = {
        "zero stride", {{0, 12, 3, 12}, {1, 12, 0, 0}}, {0x06, 0x8E}, 2, kDeclChanged | kCheck, 1, 0, {0x8E06}, 0, {}};
    Load(c);
    context3d->currentDecl = &record;
    ValidateVertexFetch(&context);
    EXPECT_EQ(Img(664), 0x0303u) << "stream 1's stride byte takes the declaration's dwords";
    EXPECT_EQ(Img(668), 0x8E06u);
    EXPECT_EQ(Entry(3).dirty, 1);
    EXPECT_EQ(Entry(3).length, 2u);
    EXPECT_EQ(Entry(4).dirty, 1);
    EXPECT_EQ(Entry(4).length, 1u);
    EXPECT_EQ(Flags(), kCheck | kAdjusted | kReprogram);

    // The next validation runs again: the strides now match and the adjustment is dropped.
    *dirty = HW_REG_DIRTY_LIST{};
    Img(668) = 0;
    ValidateVertexFetch(&context);
    EXPECT_EQ(Flags(), kCheck);
    EXPECT_EQ(Img(668), 0x8E06u);
    EXPECT_EQ(Entry(4).dirty, 0);
}

TEST_F(VertexFetchTest, PaddingPastTheWorkListFailsTheDrawAndChangesNothing) {
    // Stream 0 read for 4 bytes from a 800-byte stride would need 50 skip bytes.
    const Case c = {
        "too much padding", {{0, 4, 200, 800}, {1, 4, 1, 4}}, {0x00, 0x80}, 2, kDeclChanged | kCheck, 0, 0, {}, 0, {}};
    Load(c);
    Img(IMG_REG_1A00) = 0x0F000000;
    Img(IMG_REG_1C00) = 0x00300070;
    Img(668) = 0x12345678;
    ProgramVertexFetch(&context, &record);
    EXPECT_EQ(context3d->validateError, 1u);
    EXPECT_EQ(Img(IMG_REG_1A00), 0x0F000000u);
    EXPECT_EQ(Img(IMG_REG_1C00), 0x00300070u);
    EXPECT_EQ(Img(668), 0x12345678u);
    EXPECT_EQ(dirty->count, 0u);
    EXPECT_EQ(Flags(), kDeclChanged | kCheck) << "the next validation tries again";
}

TEST_F(VertexFetchTest, ShaderInputMappingOnASingleStream) {
    struct MapCase {
        const char* name;
        uint32_t vsActive;
        uint32_t mapResult;
        uint8_t strideByte;
        uint32_t pad;
        size_t calls;
    };
    const MapCase cases[] = {
        {"mapping answers 5", 1, 5, 6, 5, 1},
        {"mapping answers 0 keeps the stride pad", 1, 0, 8, 2, 1},
        {"no programmable shader", 0, 5, 8, 2, 0},
        {"stride smaller than the vertex: mismatch, pad 0", 1, 5, 4, 0, 0},
    };
    for (const MapCase& m : cases) {
        SCOPED_TRACE(m.name);
        *image = HW_REG_IMAGE{};
        g_mapCalls.clear();
        g_mapResult = m.mapResult;
        context3d->vsActive = m.vsActive;
        Load({"", {{0, 24, m.strideByte, m.strideByte * 4u}}, {0x06, 0x8A}, 2, kDeclChanged | kCheck, 0, 0, {}, 0, {}});
        ProgramVertexFetch(&context, &record);
        EXPECT_EQ(Pad(), m.pad);
        ASSERT_EQ(g_mapCalls.size(), m.calls);
        if (m.calls) {
            EXPECT_EQ(g_mapCalls[0], 1u) << "the declaration changed";
        }
    }
}

TEST_F(VertexFetchTest, ValidationRunsOnlyWhenSomethingChanged) {
    Load({"", {{0, 12, 3, 12}}, {0x86}, 1, 0, 0, 0, {}, 0, {}});
    context3d->currentDecl = &record;
    context3d->currentVertexShader = 0;
    support->fetchProgramHandle = 0;
    ValidateVertexFetch(&context);
    EXPECT_EQ(dirty->count, 0u) << "nothing changed";

    support->fetchProgramHandle = 3; // another shader was validated last
    Img(IMG_REG_1C00) = 0xFFFFFFFF;  // a stale vertex-setup word: the fetch, run again, rewrites and marks it
    ValidateVertexFetch(&context);
    EXPECT_NE(Img(IMG_REG_1C00), 0xFFFFFFFFu);
    EXPECT_EQ(Entry(2).dirty, 1);

    *dirty = HW_REG_DIRTY_LIST{};
    support->fetchProgramHandle = 0;
    context3d->currentDecl = nullptr;
    support->flags = kDeclChanged;
    ValidateVertexFetch(&context);
    EXPECT_EQ(dirty->count, 0u) << "no declaration: the registers stay";
}

TEST_F(VertexFetchTest, SoftwarePathCopiesTheDeclarationsDescriptors) {
    Load(
        {"", {{0, 12, 0, 0}, {1, 8, 0, 0}}, {0x06, 0x05, 0x10, 0x00, 0x89}, 3, kDeclChanged | kCheck, 0, 0, {}, 0, {}});
    context3d->currentDecl = &record;
    ValidateVertexFetchSwTnl(&context);
    EXPECT_EQ(Img(668), 0x00100506u);
    EXPECT_EQ(Img(669), 0x89u);
    EXPECT_EQ(Entry(5).length, 2u);
    EXPECT_EQ(Elements(), 2u);
    EXPECT_EQ((Img(IMG_REG_1C00) >> 4) & 0xF, 1u);
    EXPECT_EQ(Entry(2).dirty, 1);
    EXPECT_EQ(Flags(), kCheck) << "strides are not compared; DeclChanged is consumed";

    *dirty = HW_REG_DIRTY_LIST{};
    ValidateVertexFetchSwTnl(&context);
    EXPECT_EQ(dirty->count, 0u) << "DeclChanged clear: nothing";
}

} // namespace
} // namespace orx_test
