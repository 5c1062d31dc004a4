// The fetch stage: the generated converters of every element format against their published conversions,
// the lane pointers of the sequential and indexed variants, the stream advance, the cache of versions and
// the instruction set of the code.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/disasm.h"
#include "support/stand_ins.h"
#include "swvp_fixture.h"

ORX_REAL_DECLARE(SwvpCreateFetchGen);
ORX_REAL_DECLARE(SwvpDeleteFetchGen);
ORX_REAL_DECLARE(SwvpSetFetchRunState);
ORX_REAL_DECLARE(SwvpGetFetchCode);
ORX_REAL_DECLARE(SwvpFetchCurrentCode);
ORX_REAL_DECLARE(SwvpFetchCurrentSize);

namespace {

using orx_test::SwvpTest;

constexpr uint32_t kUnknownFormat = 99;

// A context and run state of their own, with the input registers as a reset leaves them (w = 1.0).
struct FetchRig {
    std::unique_ptr<SWVP_CONTEXT> context = std::make_unique<SWVP_CONTEXT>();
    std::unique_ptr<SWVP_RUN_STATE> rs = std::make_unique<SWVP_RUN_STATE>();
    SWVP_FETCH_GEN* gen = nullptr;

    explicit FetchRig(uint32_t variant) {
        std::memset(context.get(), 0, sizeof(SWVP_CONTEXT));
        std::memset(rs.get(), 0, sizeof(SWVP_RUN_STATE));
        for (auto& r : context->Input)
            for (float& w : r.w)
                w = 1.0f;
        rs->InputMask[variant] = 0xFFFF;
        gen = orx_real_SwvpCreateFetchGen(context.get(), variant);
        orx_real_SwvpSetFetchRunState(gen, rs.get());
    }
    ~FetchRig() { orx_real_SwvpDeleteFetchGen(gen); }

    void Row(uint32_t r, uint32_t stream, uint32_t offset, uint32_t size, uint32_t format, uint32_t reg) {
        rs->InputDecl.Rows[r] = SWVP_INPUT_ELEMENT{stream, offset, size, format, reg, 0, 0};
        if (r + 1 < 16)
            rs->InputDecl.Rows[r + 1].End = 1;
    }
    void Stream(uint32_t s, const void* base, uint32_t stride) {
        rs->Streams[s] = SWVP_STREAM{static_cast<const uint8_t*>(base), stride};
        rs->DeclStreamMask |= 1u << s;
    }
    // Generates (or takes) the code and runs it once; false when there was no code.
    bool Run() {
        if (orx_real_SwvpGetFetchCode(gen) != 1)
            return false;
#if defined(__i386__)
        const uint32_t size = orx_real_SwvpFetchCurrentSize(gen);
        void* code = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
        if (!code)
            return false;
        std::memcpy(code, orx_real_SwvpFetchCurrentCode(gen), size);
        reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(code))();
        VirtualFree(code, 0, MEM_RELEASE);
        return true;
#else
        return false;
#endif
    }
    float Component(uint32_t reg, uint32_t c, uint32_t lane) const {
        const SWVP_REGISTER& r = context->Input[reg];
        const float* g[4] = {r.x, r.y, r.z, r.w};
        return g[c][lane];
    }
};

#define REQUIRE_I386()                                                                                                 \
    do {                                                                                                               \
        if (sizeof(void*) != 4) {                                                                                      \
            GTEST_SKIP() << "generated code runs only in the i386 build; this is the x86-64 build";                    \
        }                                                                                                              \
    } while (0)

class SwvpFetchStage : public SwvpTest {};

struct ConverterCase {
    const char* name;
    uint32_t format;
    uint32_t size;
    std::vector<uint8_t> bytes; // the element of every vertex
    float expected[4];          // x, y, z, w after the fetch (registers start at 0, 0, 0, 1)
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.begin(), out.size());
    return out;
}
std::vector<uint8_t> Halves(std::initializer_list<uint16_t> halves) {
    std::vector<uint8_t> out(halves.size() * 2);
    std::memcpy(out.data(), halves.begin(), out.size());
    return out;
}
std::vector<uint8_t> Doubles(std::initializer_list<double> values) {
    std::vector<uint8_t> out(values.size() * 8);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

const float kTwoTo24 = 1.0f / 16777216.0f;

std::vector<ConverterCase> ConverterCases() {
    return {
        {"colour", 4, 4, {0x20, 0x40, 0xFF, 0x80}, {1.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f}},
        {"unsigned 10-bit fields", 8, 4, Words({1u | 2u << 10 | 1023u << 20}), {1, 2, 1023, 1}},
        {"signed 10-bit -512",
         9,
         4,
         Words({0x200u | 0x200u << 10 | 0x200u << 20}),
         {-512 / 511.0f, -512 / 511.0f, -512 / 511.0f, 1}},
        {"signed 10-bit 511", 9, 4, Words({0x1FFu | 0x1FFu << 10 | 0x1FFu << 20}), {1, 1, 1, 1}},
        {"two halves", 10, 4, Halves({0x3C00, 0x0001}), {1.0f, kTwoTo24, 0, 1}},
        {"four halves", 11, 8, Halves({0x7C00, 0xC000, 0x3555, 0x8000}), {65536.0f, -2.0f, 0.333251953125f, -0.0f}},
        {"two bytes of a word", 13, 4, {7, 200, 9, 9}, {7, 200, 0, 1}},
        {"three bytes", 14, 4, {1, 2, 255, 9}, {1, 2, 255, 1}},
        {"four bytes", 15, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"two signed bytes", 17, 4, {0x80, 0x7F, 9, 9}, {-128, 127, 0, 1}},
        {"three signed bytes", 18, 4, {0xFF, 0, 5, 9}, {-1, 0, 5, 1}},
        {"four signed bytes", 19, 4, {0xFE, 3, 0x81, 0x10}, {-2, 3, -127, 16}},
        {"two shorts", 25, 4, Halves({0x8000, 0x7FFF}), {-32768, 32767, 0, 1}},
        {"four shorts", 27, 8, Halves({1, 0xFFFF, 300, 0xFF00}), {1, -1, 300, -256}},
        {"two unsigned words", 29, 8, Words({0xFFFFFFFFu, 5}), {4294967296.0f, 5, 0, 1}},
        {"three unsigned words", 30, 12, Words({0x80000000u, 16777217u, 0}), {2147483648.0f, 16777216.0f, 0, 1}},
        {"four unsigned words", 31, 16, Words({1, 2, 3, 0xFFFFFF00u}), {1, 2, 3, 4294967040.0f}},
        {"two signed words", 33, 8, Words({0xFFFFFFF9u, 123456}), {-7, 123456, 0, 1}},
        {"three signed words", 34, 12, Words({0x80000000u, 1, 2}), {-2147483648.0f, 1, 2, 1}},
        {"four signed words", 35, 16, Words({4, 3, 2, 0xFFFFFFFFu}), {4, 3, 2, -1}},
        {"three normalised bytes", 38, 4, {255, 0, 51, 9}, {1, 0, 51 / 255.0f, 1}},
        {"four normalised bytes", 39, 4, {255, 0, 51, 102}, {1, 0, 51 / 255.0f, 102 / 255.0f}},
        {"two normalised unsigned shorts", 45, 4, Halves({0xFFFF, 0}), {1, 0, 0, 1}},
        {"four normalised unsigned shorts",
         47,
         8,
         Halves({0xFFFF, 0, 32768, 1}),
         {1, 0, 32768 / 65535.0f, 1 / 65535.0f}},
        {"two normalised shorts", 49, 4, Halves({0x8000, 0x7FFF}), {-32768 / 32767.0f, 1, 0, 1}},
        {"four normalised shorts", 51, 8, Halves({0x8001, 0, 100, 0x7FFF}), {-1, 0, 100 / 32767.0f, 1}},
        {"one double", 60, 8, Doubles({1.5}), {1.5f, 0, 0, 1}},
        {"two doubles", 61, 16, Doubles({-2.25, 1e10}), {-2.25f, 1e10f, 0, 1}},
        {"three doubles", 62, 24, Doubles({0.1, 3.0, -4.0}), {0.1f, 3, -4, 1}},
        {"four doubles", 63, 32, Doubles({1, 2, 3, 1e300}), {1, 2, 3, INFINITY}},
        {"one float", kUnknownFormat, 4, Words({0x40490FDBu}), {3.14159274f, 0, 0, 1}},
        {"two floats leave z and w", kUnknownFormat, 8, Words({0x3F800000u, 0xC0000000u}), {1, -2, 0, 1}},
        {"four floats", 2, 16, Words({0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u}), {1, 2, 3, 4}},
        {"six bytes of an unknown format write nothing", kUnknownFormat, 6, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 1}},
    };
}

// Every converter, every lane: four vertices of the same element, stride 32.
TEST_F(SwvpFetchStage, ConvertersWriteTheirComponentGroups) {
    REQUIRE_I386();
    for (const ConverterCase& c : ConverterCases()) {
        SCOPED_TRACE(c.name);
        FetchRig rig(0);
        std::vector<uint8_t> vertices(4 * 48, 0xEE);
        for (uint32_t v = 0; v < 4; ++v)
            std::memcpy(vertices.data() + 48 * v + 4, c.bytes.data(), c.bytes.size());
        rig.Stream(0, vertices.data(), 48);
        rig.Row(0, 0, 4, c.size, c.format, 3);
        rig.rs->VertexCount = 4;
        ASSERT_TRUE(rig.Run());
        for (uint32_t lane = 0; lane < 4; ++lane)
            for (uint32_t comp = 0; comp < 4; ++comp) {
                const float got = rig.Component(3, comp, lane);
                EXPECT_EQ(std::memcmp(&got, &c.expected[comp], 4), 0)
                    << "lane " << lane << " component " << comp << ": " << got << " != " << c.expected[comp];
            }
        for (size_t i = 0; i < vertices.size(); ++i) {
            if (i % 48 < 4 || i % 48 >= 4 + c.bytes.size()) {
                ASSERT_EQ(vertices[i], 0xEE) << "source bytes stay as they were";
            } else {
                ASSERT_EQ(vertices[i], c.bytes[i % 48 - 4]) << "source bytes stay as they were";
            }
        }
        EXPECT_EQ(rig.Component(2, 0, 0), 0.0f) << "other registers untouched";
    }
}

// Lane pointers: sequential lanes one stride apart, lanes past the count on lane 0's vertex, indexed lanes
// by their index words; the stream bases move on by four strides or by the next batch's first index word.
TEST_F(SwvpFetchStage, LanesAndStreamAdvance) {
    REQUIRE_I386();
    struct Case {
        const char* name;
        uint32_t variant;
        uint32_t count;
        std::vector<uint16_t> indices;
        uint32_t lanes[4];      // the vertex each lane reads
        uint32_t advanceVertex; // the vertex the base moves to
    };
    const Case cases[] = {
        {"four sequential", 0, 4, {}, {0, 1, 2, 3}, 4},
        {"three left", 0, 3, {}, {0, 1, 2, 0}, 4},
        {"one left", 1, 1, {}, {0, 0, 0, 0}, 4},
        {"indexed", 2, 8, {0, 5, 2, 7, 3, 1, 1, 1}, {0, 5, 2, 7}, 3},
        {"indexed two left", 2, 2, {0, 6, 2, 7}, {0, 6, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchRig rig(c.variant);
        float positions[10][3];
        for (uint32_t v = 0; v < 10; ++v)
            for (uint32_t k = 0; k < 3; ++k)
                positions[v][k] = static_cast<float>(10 * v + k);
        rig.Stream(1, positions, 12);
        rig.Row(0, 1, 0, 12, kUnknownFormat, 0);
        rig.rs->VertexCount = c.count;
        rig.rs->IndexList = c.indices.empty() ? nullptr : c.indices.data();
        ASSERT_TRUE(rig.Run());
        for (uint32_t lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(rig.Component(0, 0, lane), 10.0f * c.lanes[lane]) << lane;
            EXPECT_EQ(rig.Component(0, 2, lane), 10.0f * c.lanes[lane] + 2) << lane;
            EXPECT_EQ(rig.Component(0, 3, lane), 1.0f) << lane;
        }
        EXPECT_EQ(rig.rs->Streams[1].Base, reinterpret_cast<const uint8_t*>(positions[c.advanceVertex]));
        EXPECT_EQ(rig.rs->StreamUseMask[c.variant], 0x2u);
    }
}

// A row the variant does not read is neither fetched nor advanced; a skipped row is not fetched but its
// stream advances; a stream outside the stream-mask word is fetched but does not advance.
TEST_F(SwvpFetchStage, RowsOutsideTheMaskAndSkippedRows) {
    REQUIRE_I386();
    FetchRig rig(0);
    float a[16][4] = {}, b[16][4] = {}, c[16][4] = {};
    a[0][0] = 5;
    b[0][0] = 6;
    c[0][0] = 7;
    rig.Stream(0, a, 16);
    rig.Stream(1, b, 16);
    rig.Stream(2, c, 16);
    rig.rs->DeclStreamMask = 0x3; // stream 2 is fetched but not advanced
    rig.rs->InputMask[0] = (1u << 1) | (1u << 2) | (1u << 3);
    rig.Row(0, 0, 0, 16, kUnknownFormat, 0); // register 0 not read
    rig.Row(1, 1, 0, 16, kUnknownFormat, 1);
    rig.rs->InputDecl.Rows[1].Skip = 1;
    rig.Row(2, 2, 0, 16, kUnknownFormat, 2);
    rig.rs->VertexCount = 4;
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.Component(0, 0, 0), 0.0f);
    EXPECT_EQ(rig.Component(1, 0, 0), 0.0f);
    EXPECT_EQ(rig.Component(2, 0, 0), 7.0f);
    EXPECT_EQ(rig.rs->Streams[0].Base, reinterpret_cast<const uint8_t*>(a));
    EXPECT_EQ(rig.rs->Streams[1].Base, reinterpret_cast<const uint8_t*>(b[4]));
    EXPECT_EQ(rig.rs->Streams[2].Base, reinterpret_cast<const uint8_t*>(c));
    EXPECT_EQ(rig.rs->StreamUseMask[0], 0x6u);
}

// The cache: the same key reuses its version, a stride outside the stream-mask word too; a changed row or
// stream-mask word generates a new one; a failed generation fails that request only.
TEST_F(SwvpFetchStage, CacheOfVersions) {
    FetchRig rig(0);
    float data[8][4] = {};
    rig.Stream(0, data, 16);
    rig.Row(0, 0, 0, 16, kUnknownFormat, 0);
    rig.rs->VertexCount = 4;
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    const uint8_t* first = orx_real_SwvpFetchCurrentCode(rig.gen);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(orx_real_SwvpFetchCurrentSize(rig.gen), 0u);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 1u);

    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(orx_real_SwvpFetchCurrentCode(rig.gen), first);
    rig.rs->Streams[5].Stride = 99; // not in the stream-mask word
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(orx_real_SwvpFetchCurrentCode(rig.gen), first);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 1u);

    rig.rs->Streams[0].Stride = 32; // in the mask
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 2u);
    rig.rs->Streams[0].Stride = 16; // back: the first version again, found behind the newest
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(orx_real_SwvpFetchCurrentCode(rig.gen), first);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 2u);
    rig.rs->InputDecl.Rows[0].Format = 4;
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 3u);

    // No vertices: nothing to do.
    rig.rs->VertexCount = 0;
    EXPECT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 0u);
    rig.rs->VertexCount = 4;

    // Sixteen rows of four halves need more than the buffer's first 8 KB; its growth fails once.
    for (uint32_t r = 0; r < 16; ++r)
        rig.Row(r, 0, 0, 8, 11, r);
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 0u);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 3u);
    ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
    EXPECT_EQ(SwvpFetchVersionsGenerated(rig.gen), 4u);
    EXPECT_GT(orx_real_SwvpFetchCurrentSize(rig.gen), 8192u);
}

// The code of every format uses nothing a processor with SSE but without SSE2 lacks.
TEST_F(SwvpFetchStage, RunsWithoutSse2) {
    const std::vector<ConverterCase> cases = ConverterCases();
    for (uint32_t variant : {0u, 2u})
        for (size_t from = 0; from < cases.size(); from += 16) {
            FetchRig rig(variant);
            std::vector<uint8_t> data(4096);
            rig.Stream(0, data.data(), 64);
            for (uint32_t r = 0; r < 16 && from + r < cases.size(); ++r)
                rig.Row(r, 0, 0, cases[from + r].size, cases[from + r].format, r);
            rig.rs->VertexCount = 4;
            ASSERT_EQ(orx_real_SwvpGetFetchCode(rig.gen), 1u);
            const auto code =
                orx_test::Disassemble(orx_real_SwvpFetchCurrentCode(rig.gen), orx_real_SwvpFetchCurrentSize(rig.gen));
            ASSERT_FALSE(code.empty());
            for (const auto& i : orx_test::NonSseInstructions(code, false))
                ADD_FAILURE() << i.text;
            EXPECT_EQ(code.back().mnemonic, "ret");
        }
}

} // namespace
