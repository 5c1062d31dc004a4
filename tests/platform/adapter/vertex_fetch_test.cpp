// The vertex fetch formats: each Direct3D 9 declaration type's bytes, written as an application writes them, expand
// to the four components Direct3D 9 defines for the type (D3DDECLTYPE): normalised types by the largest value of
// their range, the rest as they are, missing components (0, 0, 0, 1). The expected values are written out from those
// definitions; formats the unit does not have, and formats read from a dword count they cannot have, are refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/adapter/vertex_fetch.h"

namespace vertex_fetch_test {
namespace {

namespace vfetch = plat::adapter::vfetch;
using plat::adapter::nvs::Vec4;

struct FetchCase {
    const char* type;
    uint32_t format, dwords;
    std::vector<uint8_t> bytes; // the element as it lies in the vertex
    Vec4 want;
};

std::vector<uint8_t> Le16(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.insert(out.end(), {uint8_t(v & 0xFF), uint8_t(uint32_t(v) >> 8 & 0xFF)});
    return out;
}
std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// Three 10-bit fields from the low bit, the top two bits set (they are not part of the value).
uint32_t TenBits(int x, int y, int z) {
    return 0xC0000000u | (uint32_t(x) & 0x3FF) | (uint32_t(y) & 0x3FF) << 10 | (uint32_t(z) & 0x3FF) << 20;
}

TEST(VertexFetch, EachDeclarationTypeExpandsAsDirect3DDefinesIt) {
    const std::vector<FetchCase> cases = {
        {"FLOAT2", vfetch::kFloat, 2, {0, 0, 0xC0, 0x3F, 0, 0, 0x20, 0xC1}, {1.5f, -10.0f, 0, 1}},
        {"D3DCOLOR",
         vfetch::kColourBytes,
         1,
         {0x33, 0x66, 0x99, 0xCC},
         {0x99 / 255.f, 0x66 / 255.f, 0x33 / 255.f, 0xCC / 255.f}},
        {"UBYTE4", vfetch::kUnsignedBytes, 1, {7, 200, 0, 255}, {7, 200, 0, 255}},
        {"UBYTE4N",
         vfetch::kUnsignedBytesNormal,
         1,
         {0x33, 0x66, 0x99, 0xCC},
         {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 0xCC / 255.f}},
        {"SHORT2", vfetch::kShorts, 1, Le16({-300, 32767}), {-300, 32767, 0, 1}},
        {"SHORT4", vfetch::kShorts, 2, Le16({1, -2, -32768, 12345}), {1, -2, -32768, 12345}},
        {"SHORT2N", vfetch::kShortsNormal, 1, Le16({-32767, 16384}), {-1.0f, 16384 / 32767.f, 0, 1}},
        {"SHORT4N", vfetch::kShortsNormal, 2, Le16({32767, -8192, 0, 100}), {1.0f, -8192 / 32767.f, 0, 100 / 32767.f}},
        {"USHORT2N", vfetch::kUnsignedShortsNormal, 1, Le16({65535, 0x8000}), {1.0f, 32768 / 65535.f, 0, 1}},
        {"USHORT4N",
         vfetch::kUnsignedShortsNormal,
         2,
         Le16({1, 2, 65535, 30000}),
         {1 / 65535.f, 2 / 65535.f, 1.0f, 30000 / 65535.f}},
        {"UDEC3", vfetch::kUnsignedTenBits, 1, Le32(TenBits(1023, 5, 512)), {1023, 5, 512, 1}},
        {"DEC3N", vfetch::kTenBitsNormal, 1, Le32(TenBits(511, -511, -100)), {1.0f, -1.0f, -100 / 511.f, 1}},
        // Halves: 1.0 0x3C00, -2.5 0xC100, 65504 0x7BFF, the smallest denormal 0x0001.
        {"FLOAT16_2", vfetch::kHalf, 1, Le16({0x3C00, 0xC100}), {1.0f, -2.5f, 0, 1}},
        {"FLOAT16_4",
         vfetch::kHalf,
         2,
         Le16({0x7BFF, 0x0001, 0x3555, 0x8000}),
         {65504.0f, std::ldexp(1.0f, -24), 0.333251953125f, -0.0f}},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.type);
        uint32_t words[4] = {};
        ASSERT_LE(c.bytes.size(), sizeof words);
        std::memcpy(words, c.bytes.data(), c.bytes.size());
        Vec4 got{};
        ASSERT_TRUE(vfetch::Expand(c.format, c.dwords, words, &got));
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(got[k], c.want[k]) << "component " << k;
        EXPECT_EQ(std::signbit(got[3]), std::signbit(c.want[3]));
    }
}

TEST(VertexFetch, FormatsTheUnitDoesNotHaveAreRefused) {
    const uint32_t words[4] = {1, 2, 3, 4};
    Vec4 got{9, 9, 9, 9};
    for (uint32_t format = vfetch::kFormats; format < 16; ++format)
        EXPECT_FALSE(vfetch::Expand(format, 1, words, &got)) << format;
    // Packed formats read one dword; the 16-bit ones one or two.
    for (uint32_t format : {vfetch::kUnsignedBytes, vfetch::kColourBytes, vfetch::kUnsignedBytesNormal,
                            vfetch::kUnsignedTenBits, vfetch::kTenBitsNormal})
        EXPECT_FALSE(vfetch::Expand(format, 2, words, &got)) << format;
    for (uint32_t format : {vfetch::kHalf, vfetch::kShorts, vfetch::kShortsNormal, vfetch::kUnsignedShortsNormal})
        EXPECT_FALSE(vfetch::Expand(format, 3, words, &got)) << format;
    EXPECT_EQ(got, (Vec4{9, 9, 9, 9})); // a refusal writes nothing
    EXPECT_TRUE(std::isinf(vfetch::HalfToFloat(0xFC00)) && vfetch::HalfToFloat(0xFC00) < 0);
    EXPECT_TRUE(std::isnan(vfetch::HalfToFloat(0x7E00)));
}

} // namespace
} // namespace vertex_fetch_test
