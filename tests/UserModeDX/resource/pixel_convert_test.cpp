// Format code helpers, the converter index, the converter matrix and its row form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "UserModeDX/resource/pixel_convert.h"
#include "tests/support/byte_compare.h"

namespace {

class PixelMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPixelConverterMatrix();
        BuildPixelConverterMatrix();
    }
    void TearDown() override { ResetPixelConverterMatrix(); }
};

// Every code of the index table with its expected index.
struct CodeIndex {
    uint32_t code;
    uint32_t index;
};
const std::vector<CodeIndex>& IndexTable() {
    static const std::vector<CodeIndex> table = [] {
        const uint32_t codes[] = {66560, 66561, 2050, 2051, 2052, 2053, 2054, 133127, 133128, 133129, 2058,  2059,
                                  2060,  2061,  2062, 2063, 2064, 2065, 2066, 4120,   4121,   4122,   2067,  4123,
                                  4124,  4125,  4126, 4127, 4128, 4129, 4130, 4131,   4132,   4133,   4134,  4135,
                                  4136,  4137,  4138, 4139, 4140, 4141, 4142, 6201,   12346,  8252,   8253,  8254,
                                  8255,  8256,  8257, 8258, 8259, 8260, 8261, 8262,   8263,   8264,   8265,  8266,
                                  8267,  8268,  8269, 8270, 4144, 8271, 8272, 6203,   8273,   8274,   16486, 16497};
        std::vector<CodeIndex> t;
        for (uint32_t i = 0; i < std::size(codes); ++i) {
            t.push_back({codes[i], i});
        }
        t.push_back({4143, 39});
        return t;
    }();
    return table;
}

TEST(SurfaceFormat, FieldsAndBlockRanges) {
    EXPECT_EQ(SurfaceFormatBitsPerPixel(SURFACE_FORMAT_A8R8G8B8), 32u);
    EXPECT_EQ(SurfaceFormatBitsPerPixel(SURFACE_FORMAT_DXT1), 4u);
    EXPECT_EQ(SurfaceFormatBitsPerPixel(SURFACE_FORMAT_A32B32G32R32F), 128u);
    EXPECT_EQ(SurfaceFormatBytesPerPixel(SURFACE_FORMAT_F6201), 3u);
    EXPECT_EQ(SurfaceFormatBytesPerPixel(SURFACE_FORMAT_R5G6B5), 2u);
    EXPECT_EQ(SurfaceFormatBytesPerPixel(SURFACE_FORMAT_A16B16G16R16F), 8u);
    EXPECT_EQ(SurfaceFormatBytesPerPixel(0xFFFFFFFFu), 0x1Fu);
    EXPECT_EQ(SurfaceFormatId(SURFACE_FORMAT_F4132), 0x24u);

    struct Case {
        uint32_t code;
        uint32_t kind;
    } cases[] = {{66559, 0},       {66560, 0x1000},  {66561, 0x1000}, {66562, 0}, {133126, 0},
                 {133127, 0x2000}, {133129, 0x2000}, {133130, 0},     {0, 0},     {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SurfaceFormatBlockKind(c.code), c.kind);
        EXPECT_EQ(IsBlockSurfaceFormat(c.code), c.kind != 0);
        EXPECT_EQ(IsBlock4SurfaceFormat(c.code), c.kind == 0x1000);
        EXPECT_EQ(IsBlock8SurfaceFormat(c.code), c.kind == 0x2000);
    }
}

TEST(SurfaceFormat, EveryIndexedCodeHasItsIndexAndConsistentFields) {
    std::set<uint32_t> ids;
    for (const CodeIndex& c : IndexTable()) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(FormatToConverterIndex(c.code), c.index);
        EXPECT_TRUE(IsConverterIndexFormat(c.code));
        EXPECT_EQ(c.code >> 18, 0u);
        EXPECT_TRUE(ids.insert(SurfaceFormatId(c.code)).second) << "format id shared";
    }
    EXPECT_EQ(ids.size(), 73u);
}

TEST(SurfaceFormat, CodesOutsideTheTableTakeIndexZero) {
    const uint32_t unknown[] = {0,          1,       0xFFFFFFFFu,    8275, SURFACE_FORMAT_A32B32G32R32F,
                                0x10803,    0x1203C, 66562,          2068, 0x80000000u | SURFACE_FORMAT_A8R8G8B8,
                                0x40000000, 0x1FFFF, 0x30000 | 0x400};
    for (uint32_t code : unknown) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FormatToConverterIndex(code), 0u);
        EXPECT_FALSE(IsConverterIndexFormat(code));
    }
    // Any 32-bit value lands inside the index range.
    for (uint64_t v = 0; v <= 0xFFFFFFFFull; v += 0x10001ull * 7) {
        ASSERT_LT(FormatToConverterIndex(static_cast<uint32_t>(v)), 72u);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Matrix census

PIXEL_CONVERTER Cell(uint32_t s, uint32_t d) {
    return PixelConverterMatrix().Cells[FormatToConverterIndex(s)][FormatToConverterIndex(d)];
}

const uint32_t kGrid[] = {66560, 66561, 2050, 2051, 2052, 2053, 2054, 133127, 133128, 133129, 4124,
                          4125,  4127,  6201, 8252, 8260, 8254, 8255, 8270,   4132,   4129};

TEST(PixelMatrixBuild, AllNullBeforeTheFirstBuild) {
    ResetPixelConverterMatrix();
    for (const CodeIndex& s : IndexTable()) {
        for (const CodeIndex& d : IndexTable()) {
            ASSERT_EQ(GetPixelConverter(s.code, d.code), nullptr);
            ASSERT_EQ(GetPixelRowConverter(s.code, d.code), nullptr);
        }
    }
}

TEST_F(PixelMatrix, CensusOfTheCells) {
    uint32_t nonNull = 0, unsupported = 0, real = 0;
    std::set<PIXEL_CONVERTER> distinct;
    for (uint32_t s = 0; s < 72; ++s) {
        for (uint32_t d = 0; d < 72; ++d) {
            PIXEL_CONVERTER c = PixelConverterMatrix().Cells[s][d];
            const bool rowNull = PixelRowConverterMatrix().Cells[s][d] == nullptr;
            EXPECT_EQ(c == nullptr, rowNull) << s << "," << d;
            if (c == nullptr) {
                continue;
            }
            ++nonNull;
            if (c == ConvertUnsupported) {
                ++unsupported;
            } else {
                ++real;
                distinct.insert(c);
            }
        }
    }
    EXPECT_EQ(nonNull, 404u);
    EXPECT_EQ(real, 133u);
    EXPECT_EQ(unsupported, 271u);
    EXPECT_EQ(distinct.size(), 132u); // R5G6B5 into X8R8G8B8 reuses the A8R8G8B8 converter

    // Inside the grid: the diagonal and F4132 to F2052 null, the rest non-null.
    uint32_t gridNull = 0;
    for (uint32_t r = 0; r < 20; ++r) {
        for (uint32_t c = 0; c < 21; ++c) {
            const bool null = Cell(kGrid[r], kGrid[c]) == nullptr;
            const bool expectNull = r == c || (kGrid[r] == 4132 && kGrid[c] == 2052);
            EXPECT_EQ(null, expectNull) << kGrid[r] << " to " << kGrid[c];
            gridNull += null;
        }
    }
    EXPECT_EQ(gridNull, 21u);
    // D16 has a column but no row.
    for (uint32_t c = 0; c < 21; ++c) {
        EXPECT_EQ(Cell(SURFACE_FORMAT_D16, kGrid[c]), nullptr);
    }
}

uint32_t Sentinel(uint32_t) {
    return 0xDEADBEEF;
}

TEST_F(PixelMatrix, BuildWritesOnlyTheGridAndFiveCellsAndIsRepeatable) {
    auto& m = const_cast<PIXEL_CONVERTER_MATRIX&>(PixelConverterMatrix());
    PIXEL_CONVERTER_MATRIX first = m;
    for (auto& row : m.Cells) {
        for (auto& cell : row) {
            cell = Sentinel;
        }
    }
    BuildPixelConverterMatrix();
    uint32_t untouched = 0;
    for (uint32_t s = 0; s < 72; ++s) {
        for (uint32_t d = 0; d < 72; ++d) {
            if (m.Cells[s][d] == Sentinel) {
                ++untouched;
                EXPECT_EQ(first.Cells[s][d], nullptr);
            } else {
                EXPECT_EQ(m.Cells[s][d], first.Cells[s][d]);
            }
        }
    }
    EXPECT_EQ(untouched, 72u * 72u - 425u);
    const PIXEL_CONVERTER_MATRIX second = m;
    BuildPixelConverterMatrix();
    EXPECT_EQ(std::memcmp(&m, &second, sizeof m), 0) << "a further build changed a cell";
}

// ---------------------------------------------------------------------------------------------------------------
// Values

struct ValueCase {
    uint32_t source;
    uint32_t target;
    uint32_t in;
    uint32_t out;
};

TEST_F(PixelMatrix, ExactValues) {
    const ValueCase cases[] = {
        // the telling cases
        {4124, 8252, 0x8410, 0xFF848284},
        {8252, 4124, 0x12345678, 0x32AF},
        {8252, 4127, 0x12345678, 0x1357},
        {8252, 2053, 0x12345678, 0x55},
        {8252, 8260, 0x12345678, 0x12785634},
        {8252, 8270, 0x12345678, 0x34567812},
        {8252, 4127, 0x09090909, 0x1111},
        {8252, 4127, 0x08080808, 0x0000},
        {8252, 4127, 0xFFFFFFFF, 0xFFFF},
        {4124, 4125, 0x07E0, 0x83E0},
        {4125, 4124, 0x03E0, 0x07E0},
        {6201, 8252, 0x332211, 0xFF112233},
        {6203, 8252, 0x332211, 0xFF332211},
        {2052, 8252, 0x5A, 0xAA555555},
        // luminance sources are opaque
        {2053, 8252, 0x5A, 0xFF5A5A5A},
        {2053, 8260, 0x5A, 0xFF5A5A5A},
        {2053, 4127, 0x5A, 0xF666},
        {2053, 4125, 0x5A, 0xAD6B},
        {2053, 8270, 0x5A, 0x5A5A5AFF},
        {2051, 8252, 0x5A, 0xFF5A5A5A},
        {2053, 6201, 0x5A, 0x5A5A5A},
        // the exceptions
        {2051, 2053, 0x80, 0x80},
        {2053, 2051, 0xFF, 0xFF},
        {2053, 2052, 0x5A, 0x5F},
        {2051, 2052, 0xFF, 0xFF},
        {2053, 2054, 0x00, 0xFF},
        {2051, 2054, 0x12, 0xFF},
        {2052, 2053, 0x5A, 0x55},
        {2052, 2051, 0xF0, 0xFF},
        {2052, 2054, 0x5A, 0xAA},
        {2054, 2051, 0x37, 0x37},
        {2054, 2053, 0x00, 254},
        {2054, 2053, 0xFF, 254},
        {2054, 2052, 0x5A, 0xF5},
        {2054, 8252, 0x80, 0x80000000},
        {2054, 4125, 0x80, 0x8000},
        {8252, 8253, 0x12345678, 0x00345678},
        {4124, 8253, 0x0000, 0xFF000000},
        {8252, 2054, 0x12345678, 0x12},
        // alpha of A1R5G5B5
        {4125, 8252, 0x8000, 0xFF000000},
        {4125, 8252, 0x7FFF, 0x00FFFFFF},
        {4125, 2052, 0x8000, 0x0F},
        {4125, 2052, 0x0000, 0x0F},
        // X8B8G8R8 sources are opaque
        {8261, 8252, 0x00332211, 0xFF112233},
        {8261, 4125, 0x00FFFFFF, 0xFFFF},
        // F4132: alpha high, luminance low
        {8252, 4132, 0x80404040, 0x803F},
        {4132, 8252, 0x8040, 0x80404040},
        {4132, 2053, 0x8040, 0x40},
        {4132, 2051, 0x8040, 0x40},
        {4132, 2054, 0x8040, 0x80},
        {4132, 8270, 0x8040, 0x40404080},
        {4132, 6201, 0x8040, 0x404040},
        {4132, 8260, 0x8040, 0x80404040},
        {2053, 4132, 0x40, 0xFF40},
        {2054, 4132, 0x40, 0x40FF},
        {6201, 4132, 0x404040, 0xFF3F},
        {4125, 4132, 0x7FFF, 0x00FE},
        // mid grey gives 0x7F
        {8252, 2053, 0xFF808080, 0x7F},
        {8252, 2051, 0xFF808080, 0x7F},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " to " << c.target << " of 0x" << std::hex << c.in);
        PIXEL_CONVERTER f = GetPixelConverter(c.source, c.target);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f, ConvertUnsupported);
        EXPECT_EQ(f(c.in), c.out);
    }
}

TEST_F(PixelMatrix, WhiteIntoLuminanceIs254) {
    struct White {
        uint32_t code;
        uint32_t value;
    } whites[] = {{4124, 0xFFFF},     {4125, 0xFFFF},     {4127, 0xFFFF},    {6201, 0xFFFFFF},
                  {8252, 0xFFFFFFFF}, {8260, 0xFFFFFFFF}, {8270, 0xFFFFFFFF}};
    for (const White& w : whites) {
        for (uint32_t target : {2053u, 2051u}) {
            SCOPED_TRACE(::testing::Message() << w.code << " to " << target);
            EXPECT_EQ(GetPixelConverter(w.code, target)(w.value), 254u);
        }
    }
}

TEST_F(PixelMatrix, NamedConvertersAreTheCells) {
    EXPECT_EQ(GetPixelConverter(4124, 8252), ConvertR5G6B5ToA8R8G8B8);
    EXPECT_EQ(GetPixelConverter(4124, 8253), ConvertR5G6B5ToA8R8G8B8);
    EXPECT_EQ(GetPixelConverter(8252, 8253), ConvertA8R8G8B8ToX8R8G8B8);
    EXPECT_EQ(GetPixelConverter(4132, 8270), ConvertF4132ToF8270);
    EXPECT_NE(ConvertF4132ToF8270, ConvertF2052ToF8270);
    EXPECT_EQ(GetPixelConverter(6203, 8252), ConvertR8G8B8ToA8R8G8B8);
    EXPECT_EQ(GetPixelConverter(8261, 4125), ConvertX8B8G8R8ToA1R5G5B5);
    EXPECT_EQ(ConvertUnsupported(0xFFFFFFFF), 0u);
}

// Converters no cell holds: X8B8G8R8 (red in bits 0-7, green 8-15, blue 16-23, alpha taken as 255) into each format
// with an encoding, A8B8G8R8 into itself, and the 8-bit block formats into themselves (0). The expected values are
// the pixel laid out in each target format: luminance ((R + G + B) * 85) >> 8, nibbles min(c + 7, 255) >> 4, 5 and
// 6 bits truncated.
TEST_F(PixelMatrix, ConvertersOutsideTheMatrix) {
    constexpr uint32_t kRed = 0x11, kGreen = 0x22, kBlue = 0x33;
    constexpr uint32_t kPixel = 0xA5000000u | kBlue << 16 | kGreen << 8 | kRed; // the X byte is not alpha
    constexpr uint32_t kLuminance = ((kRed + kGreen + kBlue) * 85) >> 8;        // 0x21
    const struct {
        const char* name;
        uint32_t (*convert)(uint32_t);
        uint32_t expected;
    } cases[] = {
        {"L8", ConvertX8B8G8R8ToL8, kLuminance},
        {"F2051", ConvertX8B8G8R8ToF2051, kLuminance},
        {"F2052", ConvertX8B8G8R8ToF2052, (kLuminance & 0xF0) | 0x0F},
        {"A8", ConvertX8B8G8R8ToA8, 0xFF},
        {"R5G6B5", ConvertX8B8G8R8ToR5G6B5, (kRed >> 3) << 11 | (kGreen >> 2) << 5 | kBlue >> 3},
        {"A4R4G4B4", ConvertX8B8G8R8ToA4R4G4B4,
         0xF000 | ((kRed + 7) >> 4) << 8 | ((kGreen + 7) >> 4) << 4 | (kBlue + 7) >> 4},
        {"F6201", ConvertX8B8G8R8ToF6201, kRed | kGreen << 8 | kBlue << 16},
        {"A8B8G8R8", ConvertX8B8G8R8ToA8B8G8R8, 0xFF000000u | kBlue << 16 | kGreen << 8 | kRed},
        {"F8270", ConvertX8B8G8R8ToF8270, kRed << 24 | kGreen << 16 | kBlue << 8 | 0xFF},
        {"F4132", ConvertX8B8G8R8ToF4132, 0xFF00 | kLuminance},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.convert(kPixel), c.expected) << c.name;
    EXPECT_EQ(ConvertX8B8G8R8ToA8B8G8R8(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(ConvertX8B8G8R8ToL8(0x00FFFFFF), 254u) << "white";
    for (uint32_t v : {0u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ConvertA8B8G8R8ToA8B8G8R8(v), v);
        EXPECT_EQ(ConvertDXT2ToDXT2(v), 0u);
        EXPECT_EQ(ConvertF133128ToF133128(v), 0u);
        EXPECT_EQ(ConvertDXT4ToDXT4(v), 0u);
    }
    // None of them is a cell: X8B8G8R8 keeps its two cells only.
    EXPECT_EQ(GetPixelConverter(8261, 2053), nullptr);
    EXPECT_EQ(GetPixelConverter(8261, 4124), nullptr);
    EXPECT_EQ(GetPixelConverter(8260, 8260), nullptr);
}

// Lossless round trips through A8R8G8B8.
TEST_F(PixelMatrix, RoundTripsThroughA8R8G8B8) {
    struct Trip {
        uint32_t code;
        uint32_t mask;
        bool exhaustive;
    } trips[] = {{4124, 0xFFFF, true},    {4125, 0xFFFF, true},      {2054, 0xFF, true},
                 {6201, 0xFFFFFF, false}, {8260, 0xFFFFFFFF, false}, {8270, 0xFFFFFFFF, false}};
    for (const Trip& t : trips) {
        SCOPED_TRACE(t.code);
        PIXEL_CONVERTER there = GetPixelConverter(t.code, 8252);
        PIXEL_CONVERTER back = GetPixelConverter(8252, t.code);
        ASSERT_NE(there, nullptr);
        ASSERT_NE(back, nullptr);
        if (t.exhaustive) {
            for (uint32_t v = 0; v <= t.mask; ++v) {
                ASSERT_EQ(back(there(v)), v) << std::hex << v;
            }
        } else {
            uint32_t v = 0x12345678;
            for (int i = 0; i < 100000; ++i) {
                v = v * 1664525u + 1013904223u;
                const uint32_t p = v & t.mask;
                ASSERT_EQ(back(there(p)), p) << std::hex << p;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

TEST_F(PixelMatrix, Lookups) {
    enum Expect { Null, Unsupported, Real };
    struct Lookup {
        uint32_t source;
        uint32_t target;
        Expect expect;
    } lookups[] = {
        {8252, 8252, Null},
        {4124, 4124, Null},
        {8253, 8253, Null},
        {4135, 4135, Null},
        {16497, 16497, Null},
        {8253, 8252, Null},
        {8252, 8253, Real},
        {4124, 8253, Real},
        {4129, 8252, Null},
        {8252, 4129, Unsupported},
        {4139, 4143, Null},
        {4143, 4139, Null},
        {66560, 8252, Unsupported},
        {8252, 66560, Unsupported},
        {2054, 4124, Unsupported},
        {2054, 6201, Unsupported},
        {8260, 8270, Unsupported},
        {4132, 2052, Null},
        {8254, 8252, Unsupported},
        {8252, 8255, Unsupported},
        {2050, 8252, Unsupported},
        {4126, 8252, Null},
        {8252, 4126, Null},
        {4141, 8252, Null},
        {6203, 8252, Real},
        {6203, 4124, Null},
        {8261, 8252, Real},
        {8261, 4124, Null},
        {8260, 8260, Null},
        // unknown codes against grid formats, DXT1 and each other
        {8275, 8252, Null},
        {8252, 8275, Null},
        {0, 8252, Null},
        {8252, 0, Null},
        {0xFFFFFFFFu, 8252, Null},
        {8252, 0xFFFFFFFFu, Null},
        {0x10803, 8252, Null},
        {8252, 0x10803, Null},
        {0x10803, 2053, Null},
        {8275, 66560, Null},
        {66560, 8275, Null},
        {0, 66560, Null},
        {8275, 0xFFFFFFFFu, Null},
        {0x10803, 0, Null},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(::testing::Message() << l.source << " to " << l.target);
        PIXEL_CONVERTER f = GetPixelConverter(l.source, l.target);
        PIXEL_ROW_CONVERTER r = GetPixelRowConverter(l.source, l.target);
        EXPECT_EQ(r == nullptr, f == nullptr);
        switch (l.expect) {
            case Null:
                EXPECT_EQ(f, nullptr);
                break;
            case Unsupported:
                EXPECT_EQ(f, ConvertUnsupported);
                break;
            case Real:
                ASSERT_NE(f, nullptr);
                EXPECT_NE(f, ConvertUnsupported);
                break;
        }
    }
    // A8R8G8B8 into X8R8G8B8 clears the top byte, R5G6B5 into it sets it.
    EXPECT_EQ(GetPixelConverter(8252, 8253)(0xAB000001), 0x00000001u);
    EXPECT_EQ(GetPixelConverter(4124, 8253)(0x0001) >> 24, 0xFFu);
}

// ---------------------------------------------------------------------------------------------------------------
// Row form against the per-pixel form

uint32_t BytesOf(uint32_t code) {
    return SurfaceFormatBytesPerPixel(code);
}

TEST_F(PixelMatrix, RowFormMatchesPixelFormInEveryCell) {
    std::vector<uint32_t> codes;
    for (const CodeIndex& c : IndexTable()) {
        codes.push_back(c.code);
    }
    std::vector<uint32_t> sample32;
    uint32_t v = 1;
    for (int i = 0; i < 4096; ++i) {
        v = v * 1664525u + 1013904223u;
        sample32.push_back(v);
    }
    sample32.push_back(0);
    sample32.push_back(0xFFFFFFFF);
    uint32_t cells = 0;
    for (uint32_t s : codes) {
        for (uint32_t d : codes) {
            PIXEL_CONVERTER f = GetPixelConverter(s, d);
            PIXEL_ROW_CONVERTER r = GetPixelRowConverter(s, d);
            ASSERT_EQ(f == nullptr, r == nullptr);
            if (f == nullptr) {
                continue;
            }
            ++cells;
            const uint32_t sb = BytesOf(s) ? BytesOf(s) : 1;
            const uint32_t db = BytesOf(d);
            std::vector<uint32_t> values;
            if (sb <= 2) {
                for (uint32_t x = 0; x < (1u << (8 * sb)); ++x) {
                    values.push_back(x);
                }
            } else {
                const uint32_t mask = sb == 3 ? 0xFFFFFF : 0xFFFFFFFF;
                for (uint32_t x : sample32) {
                    values.push_back(x & mask);
                }
            }
            // Odd count so that vector loops have a tail.
            values.push_back(values.front());
            std::vector<uint8_t> src(values.size() * sb), dst(values.size() * db + 1, 0xCC);
            for (size_t i = 0; i < values.size(); ++i) {
                for (uint32_t b = 0; b < sb; ++b) {
                    src[i * sb + b] = static_cast<uint8_t>(values[i] >> (8 * b));
                }
            }
            r(src.data(), dst.data(), static_cast<uint32_t>(values.size()));
            for (size_t i = 0; i < values.size(); ++i) {
                const uint32_t expect = f(values[i]);
                uint32_t got = 0;
                for (uint32_t b = 0; b < db; ++b) {
                    got |= static_cast<uint32_t>(dst[i * db + b]) << (8 * b);
                }
                const uint32_t mask = db >= 4 ? 0xFFFFFFFFu : (1u << (8 * db)) - 1;
                // One comparison a pixel and an assertion only on a mismatch: up to 65,536 values in each of
                // 404 cells, where an assertion a pixel cost most of the test's run.
                if (got != (expect & mask)) {
                    FAIL() << s << " to " << d << " of " << std::hex << values[i] << ": got " << got << ", expected "
                           << (expect & mask);
                }
            }
            EXPECT_EQ(dst.back(), 0xCC) << s << " to " << d << ": wrote past the row";
        }
    }
    EXPECT_EQ(cells, 404u);
}

// Source pixels that give every channel every value at both ends: every value of a one- or two-byte pixel; for
// wider pixels each byte through 0-255 with the other bytes all clear, all set, and equal to it.
std::vector<uint32_t> ChannelPattern(uint32_t sourceBytes) {
    std::vector<uint32_t> values;
    if (sourceBytes <= 2) {
        for (uint32_t x = 0; x < (1u << (8 * sourceBytes)); ++x) {
            values.push_back(x);
        }
        return values;
    }
    const uint32_t mask = sourceBytes == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
    for (uint32_t x = 0; x < 256; ++x) {
        values.push_back((x * 0x01010101u) & mask);
        for (uint32_t b = 0; b < sourceBytes; ++b) {
            values.push_back(x << (8 * b));
            values.push_back((~(0xFFu << (8 * b)) | (x << (8 * b))) & mask);
        }
    }
    return values;
}

constexpr uint8_t kGuard = 0xA5;

// Converts values[first, first + width) from a source row placed sourceOffset bytes past an aligned start into a
// target row placed targetOffset bytes past one, and checks each pixel against the per-pixel converter and the
// guard bytes on both sides of the target row.
void CheckRow(uint32_t s, uint32_t d, const std::vector<uint32_t>& values, size_t first, uint32_t width,
              uint32_t sourceOffset, uint32_t targetOffset) {
    PIXEL_CONVERTER f = GetPixelConverter(s, d);
    PIXEL_ROW_CONVERTER r = GetPixelRowConverter(s, d);
    const uint32_t sb = BytesOf(s) ? BytesOf(s) : 1;
    const uint32_t db = BytesOf(d);
    alignas(16) static uint8_t src[(65536 + 64) * 4];
    alignas(16) static uint8_t dst[(65536 + 64) * 4];
    ASSERT_LE(size_t{width} * 4 + 32, sizeof(src));
    uint8_t* in = src + sourceOffset;
    uint8_t* out = dst + 16 + targetOffset;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t v = values[(first + i) % values.size()];
        for (uint32_t b = 0; b < sb; ++b) {
            in[i * sb + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
    std::memset(dst, kGuard, size_t{width} * db + 48);
    r(in, out, width);
    const uint32_t mask = db >= 4 ? 0xFFFFFFFFu : (1u << (8 * db)) - 1;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t v = values[(first + i) % values.size()];
        uint32_t got = 0;
        for (uint32_t b = 0; b < db; ++b) {
            got |= static_cast<uint32_t>(out[i * db + b]) << (8 * b);
        }
        if (got != (f(v) & mask)) {
            FAIL() << s << " to " << d << " pixel " << i << " of " << width << " at offsets " << sourceOffset << "/"
                   << targetOffset << ": source " << std::hex << v << " gave " << got << ", expected " << (f(v) & mask);
        }
    }
    const size_t before = orx_test::FirstByteOtherThan(dst, 16 + targetOffset, kGuard);
    ASSERT_EQ(before, 16 + targetOffset) << s << " to " << d << ": wrote before the row at " << before;
    const size_t past = orx_test::FirstByteOtherThan(out + size_t{width} * db, 16, kGuard);
    ASSERT_EQ(past, 16u) << s << " to " << d << ": wrote past the row at " << past;
}

// Every cell's row form on the channel pattern from unaligned rows, and on every width up to three vector
// blocks from every alignment of source and target.
TEST_F(PixelMatrix, RowFormMatchesPixelFormOnUnalignedRowsOfEveryWidth) {
    std::vector<uint32_t> codes;
    for (const CodeIndex& c : IndexTable()) {
        codes.push_back(c.code);
    }
    uint32_t cells = 0;
    for (uint32_t s : codes) {
        for (uint32_t d : codes) {
            if (GetPixelRowConverter(s, d) == nullptr) {
                continue;
            }
            ++cells;
            const std::vector<uint32_t> values = ChannelPattern(BytesOf(s) ? BytesOf(s) : 1);
            // The whole pattern, an odd count, from rows misaligned by one to three bytes.
            const auto whole = static_cast<uint32_t>(values.size() | 1);
            CheckRow(s, d, values, 0, whole, 1 + cells % 3, 3 - cells % 3);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            for (uint32_t width = 0; width <= 50; ++width) {
                for (uint32_t sourceOffset = 0; sourceOffset < 4; ++sourceOffset) {
                    for (uint32_t targetOffset = 0; targetOffset < 4; ++targetOffset) {
                        CheckRow(s, d, values, width * 97, width, sourceOffset, targetOffset);
                        if (::testing::Test::HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(cells, 404u);
}

// Rows in heap buffers of exactly their size, so that a vector step that reads or writes past either row end
// faults under the address sanitizer; the short widths put every tail length after zero, one and two vector steps.
TEST_F(PixelMatrix, RowFormStaysInsideRowsOfExactSize) {
    const uint32_t widths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33};
    uint32_t cells = 0;
    for (const CodeIndex& source : IndexTable()) {
        for (const CodeIndex& target : IndexTable()) {
            PIXEL_CONVERTER f = GetPixelConverter(source.code, target.code);
            PIXEL_ROW_CONVERTER r = GetPixelRowConverter(source.code, target.code);
            if (r == nullptr) {
                continue;
            }
            ++cells;
            const uint32_t sb = BytesOf(source.code) ? BytesOf(source.code) : 1;
            const uint32_t db = BytesOf(target.code);
            const uint32_t mask = db >= 4 ? 0xFFFFFFFFu : (1u << (8 * db)) - 1;
            for (uint32_t width : widths) {
                auto src = std::make_unique<uint8_t[]>(size_t{width} * sb);
                auto dst = std::make_unique<uint8_t[]>(size_t{width} * db);
                std::vector<uint32_t> values(width);
                uint32_t seed = 0x9E3779B9u ^ (source.code * 31 + target.code) ^ width;
                for (uint32_t i = 0; i < width; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    values[i] = sb == 4 ? seed : seed >> (32 - 8 * sb); // the high bits are the better ones
                    for (uint32_t b = 0; b < sb; ++b) {
                        src[size_t{i} * sb + b] = static_cast<uint8_t>(values[i] >> (8 * b));
                    }
                }
                r(src.get(), dst.get(), width);
                for (uint32_t i = 0; i < width; ++i) {
                    uint32_t got = 0;
                    for (uint32_t b = 0; b < db; ++b) {
                        got |= static_cast<uint32_t>(dst[size_t{i} * db + b]) << (8 * b);
                    }
                    ASSERT_EQ(got, f(values[i]) & mask) << source.code << " to " << target.code << " pixel " << i
                                                        << " of " << width << ", source " << std::hex << values[i];
                }
            }
        }
    }
    EXPECT_EQ(cells, 404u);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Row form against the formats' own bit layouts

namespace pixel_convert_test {
namespace {

// A pixel as four 8-bit channels.
struct Channels {
    uint32_t r, g, b, a;
};

// A channel of `bits` bits widened to eight by repeating its top bits below it.
uint32_t Widen(uint32_t c, uint32_t bits) {
    uint32_t out = 0;
    for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits); shift -= static_cast<int>(bits))
        out |= shift >= 0 ? c << shift : c >> -shift;
    return out & 0xFF;
}
// An 8-bit channel to a field of `bits` bits: its top bits; to four bits, rounded (plus 7, at most 255).
uint32_t Narrow(uint32_t c, uint32_t bits) {
    if (bits == 4)
        return std::min(c + 7, 255u) >> 4;
    return c >> (8 - bits);
}
uint32_t Field(uint32_t v, uint32_t low, uint32_t bits) {
    return (v >> low) & ((1u << bits) - 1);
}

// The formats with a field per channel, by their layouts: the fields of the 16-bit formats from the top down, the
// byte formats in byte order (F6201: red, green, blue bytes; A8R8G8B8: blue, green, red, alpha bytes).
Channels Decode(uint32_t format, uint32_t v) {
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            return {Widen(Field(v, 11, 5), 5), Widen(Field(v, 5, 6), 6), Widen(Field(v, 0, 5), 5), 255};
        case SURFACE_FORMAT_A1R5G5B5:
            return {Widen(Field(v, 10, 5), 5), Widen(Field(v, 5, 5), 5), Widen(Field(v, 0, 5), 5),
                    Field(v, 15, 1) * 255};
        case SURFACE_FORMAT_A4R4G4B4:
            return {Widen(Field(v, 8, 4), 4), Widen(Field(v, 4, 4), 4), Widen(Field(v, 0, 4), 4),
                    Widen(Field(v, 12, 4), 4)};
        case SURFACE_FORMAT_F6201:
        case SURFACE_FORMAT_X8B8G8R8: // red, green, blue bytes; no alpha
            return {Field(v, 0, 8), Field(v, 8, 8), Field(v, 16, 8), 255};
        case SURFACE_FORMAT_F8270: // alpha, blue, green, red bytes
            return {Field(v, 24, 8), Field(v, 16, 8), Field(v, 8, 8), Field(v, 0, 8)};
        case SURFACE_FORMAT_F4132: // luminance byte, alpha byte
            return {Field(v, 0, 8), Field(v, 0, 8), Field(v, 0, 8), Field(v, 8, 8)};
        case SURFACE_FORMAT_R8G8B8: // blue, green, red bytes; no alpha
            return {Field(v, 16, 8), Field(v, 8, 8), Field(v, 0, 8), 255};
        case SURFACE_FORMAT_A8R8G8B8:
            return {Field(v, 16, 8), Field(v, 8, 8), Field(v, 0, 8), Field(v, 24, 8)};
        case SURFACE_FORMAT_L8:
        case SURFACE_FORMAT_F2051: // opaque grey
            return {Field(v, 0, 8), Field(v, 0, 8), Field(v, 0, 8), 255};
        case SURFACE_FORMAT_F2052: // grey nibble high, alpha nibble low
            return {Widen(Field(v, 4, 4), 4), Widen(Field(v, 4, 4), 4), Widen(Field(v, 4, 4), 4),
                    Widen(Field(v, 0, 4), 4)};
        default: // A8B8G8R8
            return {Field(v, 0, 8), Field(v, 8, 8), Field(v, 16, 8), Field(v, 24, 8)};
    }
}
uint32_t Encode(uint32_t format, const Channels& c) {
    switch (format) {
        case SURFACE_FORMAT_R5G6B5:
            return Narrow(c.r, 5) << 11 | Narrow(c.g, 6) << 5 | Narrow(c.b, 5);
        case SURFACE_FORMAT_A1R5G5B5:
            return Narrow(c.a, 1) << 15 | Narrow(c.r, 5) << 10 | Narrow(c.g, 5) << 5 | Narrow(c.b, 5);
        case SURFACE_FORMAT_A4R4G4B4:
            return Narrow(c.a, 4) << 12 | Narrow(c.r, 4) << 8 | Narrow(c.g, 4) << 4 | Narrow(c.b, 4);
        case SURFACE_FORMAT_F6201:
            return c.r | c.g << 8 | c.b << 16;
        case SURFACE_FORMAT_A8R8G8B8:
            return c.a << 24 | c.r << 16 | c.g << 8 | c.b;
        case SURFACE_FORMAT_F8270:
            return c.r << 24 | c.g << 16 | c.b << 8 | c.a;
        case SURFACE_FORMAT_L8:
        case SURFACE_FORMAT_F2051: // the luminance ((R + G + B) * 85) >> 8
            return (c.r + c.g + c.b) * 85 >> 8;
        case SURFACE_FORMAT_F2052: // the luminance's grey nibble, the alpha nibble 15
            return (((c.r + c.g + c.b) * 85 >> 8) & 0xF0) | 0x0F;
        case SURFACE_FORMAT_F4132: // the luminance byte, the alpha byte
            return c.a << 8 | (c.r + c.g + c.b) * 85 >> 8;
        default: // A8B8G8R8
            return c.a << 24 | c.b << 16 | c.g << 8 | c.r;
    }
}

} // namespace

// Every pair of these formats (and from the grey one-byte ones), on random pixels in rows of odd widths (every vector
// loop with a tail, the longer ones through the sixteen-pixel steps), rows in heap blocks of exactly their size: each
// pixel as its layouts say.
TEST_F(PixelMatrix, RowFormFollowsTheFormatsBitLayouts) {
    const uint32_t formats[] = {SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A4R4G4B4,
                                SURFACE_FORMAT_F6201,  SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8};
    const uint32_t widths[] = {1, 7, 9, 15, 17, 19, 31, 33, 47, 49, 63, 65, 255, 1023};
    // The grey one-byte formats as sources only (into them a pixel takes its luminance).
    const uint32_t sources[] = {SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A4R4G4B4,
                                SURFACE_FORMAT_F6201,  SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8,
                                SURFACE_FORMAT_L8,     SURFACE_FORMAT_F2051,    SURFACE_FORMAT_F2052};
    std::mt19937 rng(0xC0FFEE);
    uint32_t pairs = 0;
    for (uint32_t s : sources) {
        for (uint32_t d : formats) {
            if (s == d)
                continue;
            PIXEL_ROW_CONVERTER row = GetPixelRowConverter(s, d);
            ASSERT_NE(row, nullptr) << s << " to " << d;
            ++pairs;
            const uint32_t sb = SurfaceFormatBytesPerPixel(s), db = SurfaceFormatBytesPerPixel(d);
            for (uint32_t width : widths) {
                auto src = std::make_unique<uint8_t[]>(size_t{width} * sb);
                auto dst = std::make_unique<uint8_t[]>(size_t{width} * db);
                std::vector<uint32_t> values(width);
                for (uint32_t i = 0; i < width; ++i) {
                    values[i] = sb == 4 ? rng() : rng() & ((1u << (8 * sb)) - 1);
                    for (uint32_t b = 0; b < sb; ++b)
                        src[size_t{i} * sb + b] = static_cast<uint8_t>(values[i] >> (8 * b));
                }
                row(src.get(), dst.get(), width);
                for (uint32_t i = 0; i < width; ++i) {
                    uint32_t got = 0;
                    for (uint32_t b = 0; b < db; ++b)
                        got |= static_cast<uint32_t>(dst[size_t{i} * db + b]) << (8 * b);
                    const uint32_t want = Encode(d, Decode(s, values[i]));
                    ASSERT_EQ(got, want) << s << " to " << d << " pixel " << i << " of " << width << ", source 0x"
                                         << std::hex << values[i];
                }
            }
        }
    }
    EXPECT_EQ(pairs, 48u);
}

// ---------------------------------------------------------------------------------------------------------------
// Every family of row kernels on the rows between the 16-bit formats and F6201, into A4R4G4B4 (from the four-byte
// layouts, F4132 and the grey one-byte formats too), A1R5G5B5 (from the four-byte layouts and F4132) and R5G6B5, from
// F6201 into the grey formats (luminance ((R + G + B) * 85) >> 8), between the four-byte layouts and between them and
// the three-byte ones: every value of a one- or two-byte source, and for a wider one every byte value in each channel
// beside the others clear, set and equal to it, plus random pixels; each pixel as the formats' layouts say, in one long
// row and in short rows of every width from every byte offset (tails after each vector step), nothing written outside
// the row.

class PixelRowKernelFamily : public ::testing::TestWithParam<PIXEL_ROW_KERNELS> {
protected:
    void SetUp() override {
        if (GetParam() > WidestPixelRowKernels()) {
            GTEST_SKIP() << "this processor does not run the family";
        }
        ResetPixelConverterMatrix();
        BuildPixelConverterMatrixWith(GetParam());
    }
    void TearDown() override { ResetPixelConverterMatrix(); }
};

std::vector<uint32_t> KernelSources(uint32_t format) {
    std::vector<uint32_t> values;
    if (SurfaceFormatBytesPerPixel(format) <= 2) {
        for (uint32_t v = 0; v < (1u << (8 * SurfaceFormatBytesPerPixel(format))); ++v)
            values.push_back(v);
        return values;
    }
    const uint32_t bytes = SurfaceFormatBytesPerPixel(format);
    const uint32_t mask = bytes == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
    for (uint32_t x = 0; x < 256; ++x) {
        values.push_back((x * 0x01010101u) & mask);
        for (uint32_t b = 0; b < bytes; ++b) {
            values.push_back(x << (8 * b));
            values.push_back((mask & ~(0xFFu << (8 * b))) | (x << (8 * b)));
        }
    }
    std::mt19937 rng(0x5EED);
    for (int i = 0; i < 4096; ++i)
        values.push_back(rng() & mask);
    return values;
}

// Converts values[first, first + width) with `row` from a source row in a heap block of exactly its size, into a
// target row `offset` bytes into a guarded buffer, and checks every pixel against the layouts and the guards.
void CheckKernelRow(PIXEL_ROW_CONVERTER row, uint32_t s, uint32_t d, const std::vector<uint32_t>& values, size_t first,
                    uint32_t width, uint32_t offset) {
    const uint32_t sb = SurfaceFormatBytesPerPixel(s), db = SurfaceFormatBytesPerPixel(d);
    constexpr uint8_t kGuardByte = 0x5A;
    auto src = std::make_unique<uint8_t[]>(size_t{width} * sb);
    std::vector<uint8_t> dst(size_t{width} * db + 64, kGuardByte);
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t v = values[(first + i) % values.size()];
        for (uint32_t b = 0; b < sb; ++b)
            src[size_t{i} * sb + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    uint8_t* out = dst.data() + 32 + offset;
    row(src.get(), out, width);
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t v = values[(first + i) % values.size()];
        uint32_t got = 0;
        for (uint32_t b = 0; b < db; ++b)
            got |= static_cast<uint32_t>(out[size_t{i} * db + b]) << (8 * b);
        const uint32_t want = Encode(d, Decode(s, v));
        if (got != want) {
            FAIL() << s << " to " << d << " pixel " << i << " of " << width << ": source 0x" << std::hex << v
                   << " gave 0x" << got << ", expected 0x" << want;
        }
    }
    for (size_t b = 0; b < dst.size(); ++b) {
        const bool inside = b >= 32 + offset && b < 32 + offset + size_t{width} * db;
        if (!inside && dst[b] != kGuardByte) {
            FAIL() << s << " to " << d << ", width " << width << ": wrote byte " << b << " outside the row";
        }
    }
}

TEST_P(PixelRowKernelFamily, RowsFollowTheFormatsBitLayouts) {
    const struct {
        uint32_t Source, Target;
    } pairs[] = {
        {SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A4R4G4B4},   {SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A4R4G4B4},
        {SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201},      {SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_F6201},
        {SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_F6201},    {SURFACE_FORMAT_F6201, SURFACE_FORMAT_R5G6B5},
        {SURFACE_FORMAT_F6201, SURFACE_FORMAT_A1R5G5B5},    {SURFACE_FORMAT_F6201, SURFACE_FORMAT_A4R4G4B4},
        {SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_R5G6B5},   {SURFACE_FORMAT_L8, SURFACE_FORMAT_R5G6B5},
        {SURFACE_FORMAT_F2051, SURFACE_FORMAT_R5G6B5},      {SURFACE_FORMAT_F2052, SURFACE_FORMAT_R5G6B5},
        {SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2051},       {SURFACE_FORMAT_F6201, SURFACE_FORMAT_L8},
        {SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2052},       {SURFACE_FORMAT_F6201, SURFACE_FORMAT_F4132},
        {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8}, {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F8270},
        {SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A8R8G8B8}, {SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8R8G8B8},
        {SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8B8G8R8},    {SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A8R8G8B8},
        {SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8R8G8B8},    {SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8B8G8R8},
        {SURFACE_FORMAT_F6201, SURFACE_FORMAT_F8270},       {SURFACE_FORMAT_R8G8B8, SURFACE_FORMAT_A8R8G8B8},
        {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F6201},    {SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_F6201},
        {SURFACE_FORMAT_F8270, SURFACE_FORMAT_F6201},       {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4},
        {SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A4R4G4B4}, {SURFACE_FORMAT_F8270, SURFACE_FORMAT_A4R4G4B4},
        {SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A1R5G5B5}, {SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
        {SURFACE_FORMAT_F8270, SURFACE_FORMAT_A1R5G5B5},    {SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
        {SURFACE_FORMAT_F4132, SURFACE_FORMAT_A4R4G4B4},    {SURFACE_FORMAT_F4132, SURFACE_FORMAT_A1R5G5B5},
        {SURFACE_FORMAT_L8, SURFACE_FORMAT_A4R4G4B4},       {SURFACE_FORMAT_F2051, SURFACE_FORMAT_A4R4G4B4},
    };
    for (const auto& pair : pairs) {
        PIXEL_ROW_CONVERTER row = GetPixelRowConverter(pair.Source, pair.Target);
        ASSERT_NE(row, nullptr);
        const std::vector<uint32_t> values = KernelSources(pair.Source);
        // The whole table in one row of odd width, so that every step of the row and a tail run.
        CheckKernelRow(row, pair.Source, pair.Target, values, 0, static_cast<uint32_t>(values.size() | 1), 1);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t width = 0; width <= 70; ++width) {
            for (uint32_t offset = 0; offset < 4; ++offset) {
                CheckKernelRow(row, pair.Source, pair.Target, values, size_t{width} * 131 + offset, width, offset);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
}

// The matrix takes the widest family the processor runs: a plain build gives that family's rows. R5G6B5 into F6201
// has a kernel in every family, so its row differs from the next narrower family's exactly when the processor runs
// the wider one.
TEST(PixelRowKernels, PlainBuildTakesTheWidestFamily) {
    ResetPixelConverterMatrix();
    BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS::Sse2);
    const PIXEL_ROW_CONVERTER narrow = GetPixelRowConverter(SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201);
    BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS::Ssse3);
    const PIXEL_ROW_CONVERTER middle = GetPixelRowConverter(SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201);
    BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS::Avx2);
    const PIXEL_ROW_CONVERTER wide = GetPixelRowConverter(SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201);
    BuildPixelConverterMatrix();
    const PIXEL_ROW_CONVERTER plain = GetPixelRowConverter(SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201);
    ResetPixelConverterMatrix();
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(plain, wide);
    EXPECT_EQ(middle != narrow, WidestPixelRowKernels() >= PIXEL_ROW_KERNELS::Ssse3);
    EXPECT_EQ(wide != middle, WidestPixelRowKernels() == PIXEL_ROW_KERNELS::Avx2);
}

INSTANTIATE_TEST_SUITE_P(Families, PixelRowKernelFamily,
                         ::testing::Values(PIXEL_ROW_KERNELS::Sse2, PIXEL_ROW_KERNELS::Ssse3, PIXEL_ROW_KERNELS::Avx2),
                         [](const ::testing::TestParamInfo<PIXEL_ROW_KERNELS>& info) {
                             switch (info.param) {
                                 case PIXEL_ROW_KERNELS::Sse2:
                                     return "Sse2";
                                 case PIXEL_ROW_KERNELS::Ssse3:
                                     return "Ssse3";
                                 default:
                                     return "Avx2";
                             }
                         });

} // namespace pixel_convert_test
