// The four-wide gather, scatter and code routines, each member against a scalar twin that does the same
// arithmetic one lane at a time in plain float.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "UserModeDX/swgeom/soa.h"
#include "UserModeDX/swgeom/swcull_kernels.h"
#include "tests/UserModeDX/swgeom/math_fixture.h"

namespace {

using orx_test::Bits;
using orx_test::FloatFromBits;

uint32_t Sign(float f) {
    return std::bit_cast<uint32_t>(f) >> 31;
}

// The twins: the table of sign bits, differences in single precision.
uint32_t TwinOutcode(float x, float y, float z, float w) {
    return Sign(x) | Sign(w - x) << 1 | Sign(w - y) << 2 | Sign(y) << 3 | Sign(z) << 4 | Sign(w - z) << 5;
}
uint32_t TwinGuardBits(float x, float y, float w, const float g[4]) {
    const float gx = x * g[0] + w * g[1];
    const float gy = y * g[2] + w * g[3];
    return (Sign(gx) | Sign(w - gx) << 1 | Sign(w - gy) << 2 | Sign(gy) << 3) << 12;
}

SOA_VECTOR Vec(float a, float b, float c, float d) {
    return SOA_VECTOR{{a, b, c, d}};
}

struct Lane {
    const char* name;
    float x, y, z, w;
    uint32_t code; // expected outcode word
};

const float kNegNan = FloatFromBits(0xFFC00001);
const float kPosNan = FloatFromBits(0x7FC00001);
const float kInf = std::numeric_limits<float>::infinity();

TEST(SoaCodes, OutcodesOfNamedLanesFromBothMembersAndTheTwin) {
    const Lane lanes[] = {
        {"inside", 0.5f, 0.5f, 0.5f, 1.0f, 0x0},
        {"x = -0.0 sets 0x1", -0.0f, 0.5f, 0.5f, 1.0f, 0x1},
        {"x = +0.0 does not", 0.0f, 0.5f, 0.5f, 1.0f, 0x0},
        {"x = w gives no 0x2", 1.0f, 0.5f, 0.5f, 1.0f, 0x0},
        {"x > w", 1.5f, 0.5f, 0.5f, 1.0f, 0x2},
        {"w = 0 and x > 0 sets 0x2", 0.25f, 0.0f, 0.0f, 0.0f, 0x2},
        {"y > w", 0.5f, 2.0f, 0.5f, 1.0f, 0x4},
        {"y below", 0.5f, -2.0f, 0.5f, 1.0f, 0x8},
        {"near", 0.5f, 0.5f, -0.25f, 1.0f, 0x10},
        {"far", 0.5f, 0.5f, 1.25f, 1.0f, 0x20},
        {"negative w flips every test", 0.5f, 0.5f, 0.5f, -1.0f, 0x2 | 0x4 | 0x20},
        {"x a NaN with its sign bit", kNegNan, 0.5f, 0.5f, 1.0f, TwinOutcode(kNegNan, 0.5f, 0.5f, 1.0f)},
        {"w a NaN with its sign bit", 0.5f, 0.5f, 0.5f, kNegNan, TwinOutcode(0.5f, 0.5f, 0.5f, kNegNan)},
        {"x a NaN without", kPosNan, 0.5f, 0.5f, 1.0f, TwinOutcode(kPosNan, 0.5f, 0.5f, 1.0f)},
        // On the planes: w - x = +0.0 is inside, -0.0 on the negative planes is outside.
        {"y = w gives no 0x4", 0.5f, 1.0f, 0.5f, 1.0f, 0x0},
        {"z = w gives no 0x20", 0.5f, 0.5f, 1.0f, 1.0f, 0x0},
        {"y = -0.0 sets 0x8", 0.5f, -0.0f, 0.5f, 1.0f, 0x8},
        {"z = -0.0 sets 0x10", 0.5f, 0.5f, -0.0f, 1.0f, 0x10},
        {"every plane at once on w = -0.0", -0.0f, -0.0f, -0.0f, -0.0f, 0x1 | 0x8 | 0x10},
        // Infinities: w - x is -inf for x = +inf, and inf - inf is the default NaN, whose sign bit is set.
        {"x = +inf", kInf, 0.5f, 0.5f, 1.0f, 0x2},
        {"x = -inf", -kInf, 0.5f, 0.5f, 1.0f, 0x1},
        {"y and z = -inf", 0.5f, -kInf, -kInf, 1.0f, 0x8 | 0x10},
        {"w = +inf", 0.5f, 0.5f, 0.5f, kInf, 0x0},
        {"w = -inf", 0.5f, 0.5f, 0.5f, -kInf, 0x2 | 0x4 | 0x20},
        {"x = w = +inf", kInf, 0.5f, 0.5f, kInf, TwinOutcode(kInf, 0.5f, 0.5f, kInf)},
    };
    EXPECT_EQ(TwinOutcode(kInf, 0.5f, 0.5f, kInf) & 0x2, 0x2u) << "inf - inf is the default NaN, sign bit set";
    EXPECT_EQ(TwinOutcode(kNegNan, 0.5f, 0.5f, 1.0f) & 0x1, 0x1u) << "the NaN's sign bit counts";
    using MEMBER =
        void (*)(SOA_CODE_ARRAY*, const SOA_VECTOR*, const SOA_VECTOR*, const SOA_VECTOR*, const SOA_VECTOR*);
    const std::pair<const char*, MEMBER> members[] = {{"sse", SoaComputeOutcodesSse}, {"x87", SoaComputeOutcodesX87}};
    for (const Lane& l : lanes) {
        EXPECT_EQ(TwinOutcode(l.x, l.y, l.z, l.w), l.code) << "twin: " << l.name;
        for (int at = 0; at < 4; ++at) {
            // The lane under test at each position, the others inside.
            SOA_VECTOR x = Vec(0.5f, 0.5f, 0.5f, 0.5f), y = x, z = x, w = Vec(1, 1, 1, 1);
            x.lane[at] = l.x, y.lane[at] = l.y, z.lane[at] = l.z, w.lane[at] = l.w;
            for (const auto& [name, member] : members) {
                SOA_CODE_ARRAY codes{{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}};
                member(&codes, &x, &y, &z, &w);
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(codes.code[i], i == at ? l.code : 0u) << name << ": " << l.name << " in lane " << at;
            }
        }
    }
}

TEST(SoaCodes, GuardBitsAreAddedAndNothingElseChanges) {
    // A band four times the viewport: gx = x / 4 + 3w/8 runs from 0 to w while x runs from -1.5w to 2.5w.
    const float g[4] = {0.25f, 0.375f, 0.25f, 0.375f};
    struct Case {
        const char* name;
        float x, y, w;
        uint32_t in;  // incoming word
        uint32_t sse; // after the SSE member
        uint32_t x87; // after the x87 member
    };
    const Case cases[] = {
        {"inside everything keeps its word", 0.5f, 0.5f, 1.0f, 0x0, 0x0, 0x0},
        {"left of the band", -2.0f, 0.5f, 1.0f, 0x1, 0x1001, 0x1001},
        {"right of the band", 3.0f, 0.5f, 1.0f, 0x2, 0x2002, 0x2002},
        {"above the band", 0.5f, 3.0f, 1.0f, 0x4, 0x4004, 0x4004},
        {"below the band", 0.5f, -2.0f, 1.0f, 0x8, 0x8008, 0x8008},
        {"bits outside 12-15 kept", -2.0f, 0.5f, 1.0f, 0xFFFF0FF1u, 0xFFFF1FF1u, 0xFFFF1FF1u},
        {"guard bits never cleared", 0.5f, 0.5f, 1.0f, 0xF001, 0xF001, 0xF001},
        {"between viewport and band: frustum bit only", -1.0f, 0.5f, 1.0f, 0x1, 0x1, 0x1},
        {"on the band's left edge (gx = +0.0)", -1.5f, 0.5f, 1.0f, 0x1, 0x1, 0x1},
        {"on the band's right edge (w - gx = +0.0)", 2.5f, 0.5f, 1.0f, 0x2, 0x2, 0x2},
        {"on the band's top edge (w - gy = +0.0)", 0.5f, 2.5f, 1.0f, 0x4, 0x4, 0x4},
        {"x = -inf", -kInf, 0.5f, 1.0f, 0x1, 0x1001, 0x1001},
        {"y = +inf", 0.5f, kInf, 1.0f, 0x4, 0x4004, 0x4004},
        // By design: a word with none of 0x1-0x8 gets nothing from the x87 member.
        {"outside the band with a clear word", -2.0f, 0.5f, 1.0f, 0x0, 0x1000, 0x0},
    };
    for (const Case& k : cases) {
        const uint32_t twin = k.in | TwinGuardBits(k.x, k.y, k.w, g);
        EXPECT_EQ(twin, k.sse) << "twin: " << k.name;
        const SOA_VECTOR x = Vec(k.x, k.x, k.x, k.x), y = Vec(k.y, k.y, k.y, k.y), w = Vec(k.w, k.w, k.w, k.w);
        SOA_CODE_ARRAY sse{{k.in, k.in, k.in, k.in}}, x87 = sse;
        SoaAddGuardBandCodesSse(&sse, &x, &y, &w, &g[0], &g[1], &g[2], &g[3]);
        SoaAddGuardBandCodesX87(&x87, &x, &y, &w, &g[0], &g[1], &g[2], &g[3]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sse.code[i], k.sse) << "sse: " << k.name;
            EXPECT_EQ(x87.code[i], k.x87) << "x87: " << k.name;
        }
    }
}

// A band four times the viewport: gx = x / 4 + 3w/8 is 0 at x = -1.5w and w at x = 2.5w; likewise gy in y.
const float kFourTimesBand[4] = {0.25f, 0.375f, 0.25f, 0.375f};

// Vertices on each plane of that band and a little to either side, each with the bits it gets there: 0x1000 left of
// the band, 0x2000 right, 0x4000 above, 0x8000 below.
struct GuardPlaneVertex {
    const char* name;
    float x, y, w;
    uint32_t bits;
};
constexpr float kPlaneStep = 1.0f / 65536; // gx moves by a quarter of it: exact near 0 and near w = 1
const GuardPlaneVertex kGuardPlaneVertices[] = {
    {"centre", 0.5f, 0.5f, 1.0f, 0x0},
    {"on the left plane (gx = +0.0)", -1.5f, 0.5f, 1.0f, 0x0},
    {"just left of the left plane", -1.5f - kPlaneStep, 0.5f, 1.0f, 0x1000},
    {"just inside the left plane", -1.5f + kPlaneStep, 0.5f, 1.0f, 0x0},
    {"on the right plane (w - gx = +0.0)", 2.5f, 0.5f, 1.0f, 0x0},
    {"just right of the right plane", 2.5f + kPlaneStep, 0.5f, 1.0f, 0x2000},
    {"just inside the right plane", 2.5f - kPlaneStep, 0.5f, 1.0f, 0x0},
    {"on the bottom plane (gy = +0.0)", 0.5f, -1.5f, 1.0f, 0x0},
    {"just below the bottom plane", 0.5f, -1.5f - kPlaneStep, 1.0f, 0x8000},
    {"just inside the bottom plane", 0.5f, -1.5f + kPlaneStep, 1.0f, 0x0},
    {"on the top plane (w - gy = +0.0)", 0.5f, 2.5f, 1.0f, 0x0},
    {"just above the top plane", 0.5f, 2.5f + kPlaneStep, 1.0f, 0x4000},
    {"just inside the top plane", 0.5f, 2.5f - kPlaneStep, 1.0f, 0x0},
    {"left and above", -1.5f - kPlaneStep, 2.5f + kPlaneStep, 1.0f, 0x5000},
    {"right and below", 2.5f + kPlaneStep, -1.5f - kPlaneStep, 1.0f, 0xA000},
    {"behind the eye: every test flips", 0.5f, 0.5f, -1.0f, 0xF000},
    {"w = +0.0 at the origin", 0.0f, 0.0f, 0.0f, 0x0},
    {"w = -0.0 at the origin: w - gx = w - gy = -0.0", 0.0f, 0.0f, -0.0f, 0x6000},
    {"x = -inf", -kInf, 0.5f, 1.0f, 0x1000},
    {"y = +inf", 0.5f, kInf, 1.0f, 0x4000},
    // Bit patterns at the ends of the 32-bit integers they read as: gx the NaN of all ones (-1), and gx the least
    // denormal (+1) with w - gx its negative.
    {"x the NaN of all ones: gx and w - gx that NaN", FloatFromBits(0xFFFFFFFF), 0.5f, 1.0f, 0x3000},
    {"x four least denormals, w = +0.0: gx the least", FloatFromBits(0x00000004), 0.0f, 0.0f, 0x2000},
};
constexpr uint32_t kGuardPlaneVertexCount = sizeof(kGuardPlaneVertices) / sizeof(kGuardPlaneVertices[0]);

// The bits of a vertex from clip space, in single precision: 0x1000 when gx = x g0 + w g1 has its sign bit set,
// 0x2000 for w - gx, 0x4000 for w - gy, 0x8000 for gy = y g2 + w g3.
uint32_t GuardBandRule(float x, float y, float w, const float g[4]) {
    const float gx = x * g[0] + w * g[1], gy = y * g[2] + w * g[3];
    return Sign(gx) << 12 | Sign(w - gx) << 13 | Sign(w - gy) << 14 | Sign(gy) << 15;
}

// Different vertices in the four lanes of a call and each vertex in every lane in turn. Each expected word is
// written from where the vertex lies and checked against the single-precision rule too.
TEST(SoaCodes, GuardBitsOfVerticesOnAndAroundEachPlane) {
    const float* g = kFourTimesBand;
    constexpr uint32_t kCount = kGuardPlaneVertexCount;
    const GuardPlaneVertex* vertices = kGuardPlaneVertices;
    // Each vertex's expected word against the single-precision rule.
    for (uint32_t k = 0; k < kCount; ++k) {
        const GuardPlaneVertex& v = vertices[k];
        ASSERT_EQ(GuardBandRule(v.x, v.y, v.w, g), v.bits) << v.name;
    }
    for (uint32_t first = 0; first < kCount; ++first) {
        SOA_VECTOR x, y, w;
        SOA_CODE_ARRAY codes;
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const GuardPlaneVertex& v = vertices[(first + lane) % kCount];
            x.lane[lane] = v.x;
            y.lane[lane] = v.y;
            w.lane[lane] = v.w;
            codes.code[lane] = 0x00A50F0Fu ^ (lane << 24); // bits outside 12-15, different in every lane
        }
        SoaAddGuardBandCodesSse(&codes, &x, &y, &w, &g[0], &g[1], &g[2], &g[3]);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const GuardPlaneVertex& v = vertices[(first + lane) % kCount];
            EXPECT_EQ(codes.code[lane], (0x00A50F0Fu ^ (lane << 24)) | v.bits) << v.name << " in lane " << lane;
        }
    }
}

// The same vertices through the kernel over a run of groups in one call: none, one, two and seven whole groups,
// and runs ending in a partial group (only its first lanes' codes change). Each vertex visits every group and
// lane; the bits are ORed into words that already hold others (some of them guard bits, which stay). Two bands:
// the one above, whose words are written in the table, and one with other y factors (gy = y / 2 + w / 4: 0 at
// y = -0.5w, w at y = 1.5w), whose words follow from the rule, so that x's factors standing in for y's show.
TEST(SoaCodes, GuardBitsOfARunOfGroupsInOneCall) {
    const float otherBand[4] = {0.25f, 0.375f, 0.5f, 0.25f};
    constexpr uint32_t kGroups = 9; // one past the longest run, whose words must stay
    const uint32_t counts[] = {0, 4, 8, 28, 1, 3, 29, 30, 31};
    const auto wordBefore = [](uint32_t i) { return 0x00A50F0Fu ^ (i << 20) ^ (i % 5 == 0 ? 0x3000u : 0u); };
    for (const float* g : {kFourTimesBand, static_cast<const float*>(otherBand)}) {
        for (uint32_t k = 0; k < kGuardPlaneVertexCount && g == kFourTimesBand; ++k) {
            const GuardPlaneVertex& v = kGuardPlaneVertices[k];
            ASSERT_EQ(GuardBandRule(v.x, v.y, v.w, g), v.bits) << v.name;
        }
        for (const uint32_t count : counts) {
            for (uint32_t first = 0; first < kGuardPlaneVertexCount; ++first) {
                std::vector<SOA_VECTOR> x(kGroups), y(kGroups), w(kGroups);
                std::vector<SOA_CODE_ARRAY> codes(kGroups);
                const auto vertexAt = [&](uint32_t i) -> const GuardPlaneVertex& {
                    return kGuardPlaneVertices[(first + i) % kGuardPlaneVertexCount];
                };
                for (uint32_t i = 0; i < 4 * kGroups; ++i) {
                    x[i / 4].lane[i % 4] = vertexAt(i).x;
                    y[i / 4].lane[i % 4] = vertexAt(i).y;
                    w[i / 4].lane[i % 4] = vertexAt(i).w;
                    codes[i / 4].code[i % 4] = wordBefore(i);
                }
                SwcullGuardCodeGroupsSse(codes.data(), x.data(), y.data(), w.data(), g, count);
                for (uint32_t i = 0; i < 4 * kGroups; ++i) {
                    const GuardPlaneVertex& v = vertexAt(i);
                    const uint32_t bits = g == kFourTimesBand ? v.bits : GuardBandRule(v.x, v.y, v.w, g);
                    const uint32_t expected = i < count ? wordBefore(i) | bits : wordBefore(i);
                    ASSERT_EQ(codes[i / 4].code[i % 4], expected)
                        << v.name << " at vertex " << i << " of a run of " << count << ", band " << g[2];
                }
            }
        }
    }
}

// Seeded random lanes: outcode words identical from all three; guard words identical wherever no value lies
// within 2^-20 |w| of a decision.
TEST(SoaCodes, RandomLanesAgreeWithTheTwin) {
    std::mt19937 rng(0x5EED);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f), weight(0.125f, 4.0f), factor(0.1f, 2.0f);
    uint32_t compared = 0;
    for (int round = 0; round < 4000; ++round) {
        SOA_VECTOR x, y, z, w;
        for (int i = 0; i < 4; ++i) {
            w.lane[i] = (round % 7 == 0 ? -1.0f : 1.0f) * weight(rng);
            x.lane[i] = coord(rng) * std::fabs(w.lane[i]);
            y.lane[i] = coord(rng) * std::fabs(w.lane[i]);
            z.lane[i] = coord(rng) * std::fabs(w.lane[i]);
        }
        const float g[4] = {factor(rng), coord(rng) / 4, factor(rng), coord(rng) / 4};
        SOA_CODE_ARRAY sse{}, x87{};
        SoaComputeOutcodesSse(&sse, &x, &y, &z, &w);
        SoaComputeOutcodesX87(&x87, &x, &y, &z, &w);
        for (int i = 0; i < 4; ++i) {
            const uint32_t twin = TwinOutcode(x.lane[i], y.lane[i], z.lane[i], w.lane[i]);
            ASSERT_EQ(sse.code[i], twin) << round;
            ASSERT_EQ(x87.code[i], twin) << round;
        }
        // Guard words from a word with a frustum bit set, so that the x87 member computes too.
        for (int i = 0; i < 4; ++i)
            sse.code[i] = x87.code[i] = sse.code[i] | 0x1;
        SoaAddGuardBandCodesSse(&sse, &x, &y, &w, &g[0], &g[1], &g[2], &g[3]);
        SoaAddGuardBandCodesX87(&x87, &x, &y, &w, &g[0], &g[1], &g[2], &g[3]);
        for (int i = 0; i < 4; ++i) {
            const long double W = w.lane[i];
            const long double gx = static_cast<long double>(x.lane[i]) * g[0] + W * g[1];
            const long double gy = static_cast<long double>(y.lane[i]) * g[2] + W * g[3];
            const long double limit = std::ldexp(std::fabs(W), -20);
            if (std::fabs(gx) <= limit || std::fabs(gy) <= limit || std::fabs(W - gx) <= limit ||
                std::fabs(W - gy) <= limit)
                continue;
            const uint32_t twin = (sse.code[i] & 0xFFF) | TwinGuardBits(x.lane[i], y.lane[i], w.lane[i], g);
            ASSERT_EQ(sse.code[i], twin) << round;
            ASSERT_EQ(x87.code[i], twin) << round;
            ++compared;
        }
    }
    EXPECT_GT(compared, 15000u);
}

TEST(SoaGather, AScatterAfterAGatherRestoresTheRecordsBitForBit) {
    const uint32_t patterns[16] = {0x3F800000, 0xFFC00001, 0x7F800001, 0x80000000, 0x00000001, 0x7FBFFFFF,
                                   0xC0490FDB, 0x00800000, 0x12345678, 0x7F7FFFFF, 0xFF800000, 0x80000001,
                                   0x3EAAAAAB, 0xFFFFFFFF, 0x7FC12345, 0x00000000};
    // Records at odd places inside a larger block, each with its own pointer.
    alignas(16) float block[40];
    float* records[4] = {block + 1, block + 7, block + 18, block + 33};
    using GATHER = void (*)(const float*, const float*, const float*, const float*, SOA_VECTOR*, SOA_VECTOR*,
                            SOA_VECTOR*, SOA_VECTOR*);
    using SCATTER = void (*)(const SOA_VECTOR*, const SOA_VECTOR*, const SOA_VECTOR*, const SOA_VECTOR*, float*, float*,
                             float*, float*);
    const struct {
        const char* name;
        GATHER gather;
        SCATTER scatter;
    } members[] = {{"sse", SoaGatherVec4Sse, SoaScatterVec4Sse}, {"x87", SoaGatherVec4X87, SoaScatterVec4X87}};
    for (const auto& m : members) {
        std::memset(block, 0xA5, sizeof block);
        for (int i = 0; i < 4; ++i)
            std::memcpy(records[i], patterns + 4 * i, 16);
        SOA_VECTOR v[4];
        m.gather(records[0], records[1], records[2], records[3], &v[0], &v[1], &v[2], &v[3]);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(Bits(v[c].lane[i]), patterns[4 * i + c]) << m.name << ": the transpose";
        for (int i = 0; i < 4; ++i)
            std::memset(records[i], 0, 16);
        m.scatter(&v[0], &v[1], &v[2], &v[3], records[0], records[1], records[2], records[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::memcmp(records[i], patterns + 4 * i, 16), 0) << m.name << " record " << i;
        EXPECT_EQ(Bits(block[0]), 0xA5A5A5A5u) << m.name << ": nothing before the records";
        EXPECT_EQ(Bits(block[37]), 0xA5A5A5A5u) << m.name << ": nothing after them";
    }
}

// Three-float records; the x87 member reads the last 12 bytes before an unreadable page without faulting, the
// SSE member needs the 4 bytes after the first and third record.
TEST(SoaGather, ThreeFloatRecordsUpToAnUnreadablePage) {
    const long page = sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(map) + page, page, PROT_NONE), 0);
    auto* end = reinterpret_cast<float*>(static_cast<char*>(map) + page);
    // Record 3 ends exactly at the page; records 0..2 lie before it, 4 floats apart (the SSE member's padding).
    float* r[4] = {end - 15, end - 11, end - 7, end - 3};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            r[i][c] = static_cast<float>(10 * i + c);
    SOA_VECTOR x87[3], sse[3];
    SoaGatherVec3X87(r[0], r[1], r[2], r[3], &x87[0], &x87[1], &x87[2]);
    SoaGatherVec3Sse(r[0], r[1], r[2], r[3], &sse[0], &sse[1], &sse[2]);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(x87[c].lane[i], static_cast<float>(10 * i + c));
            EXPECT_EQ(sse[c].lane[i], static_cast<float>(10 * i + c));
        }
    // All four records at the page end: only the x87 member may be used there.
    SoaGatherVec3X87(end - 3, end - 3, end - 3, end - 3, &x87[0], &x87[1], &x87[2]);
    EXPECT_EQ(x87[2].lane[3], 32.0f);
    munmap(map, 2 * page);
}

} // namespace
