// Float and bit primitives, text writers, the minimal formatter and the debug print.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "UserModeDX/base/helpers_services.h"
#include "hal_fixture.h"

namespace {

using orx_test::HalTest;
using Helpers = HalTest;

// The searches disagree about what "nothing found" means. For 0, LowestSetBit and
// HighestSetBitIndex give 32 and HighestSetBit gives 0, and LowestClearBit gives 32 for a full
// word. Callers must test for the value that belongs to the function they use.
TEST(BitPrimitives, ScansOfTheEdgeWords) {
    struct Row {
        // lowestSet, highestIndex and lowestClear count from bit 0. In these rows
        // highestSignificant is a one-based position that passes over bit 31: 0x80000000 gives 0
        // and 0xFFFFFFFF gives 31.
        uint32_t a, lowestSet, highestIndex, highestSignificant, lowestClear;
    };
    // Take 0x00F0, with bits 4 to 7 set: the lowest set bit is 4, the highest index is 7, the
    // one-based position is 8, and bit 0 is already clear.
    const Row rows[] = {
        {0, 32, 32, 0, 0},           {1, 0, 0, 1, 1},      {0xFF, 0, 7, 8, 8}, {0x80000000, 31, 31, 0, 0},
        {0xFFFFFFFF, 0, 31, 31, 32}, {0x00F0, 4, 7, 8, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.a);
        EXPECT_EQ(LowestSetBit(r.a), r.lowestSet);
        EXPECT_EQ(HighestSetBitIndex(r.a), r.highestIndex);
        EXPECT_EQ(HighestSetBit(r.a), r.highestSignificant);
        EXPECT_EQ(LowestClearBit(r.a), r.lowestClear);
    }
    // 33 wraps to bit 1, which gives 2, and 63 wraps to bit 31, which leaves 0x7FFFFFFF. A plain
    // C++ shift by 32 or more would be undefined.
    EXPECT_EQ(SetBit(0, 33), 2u) << "the bit number counts modulo 32";
    EXPECT_EQ(ClearBit(0xFFFFFFFF, 63), 0x7FFFFFFFu);
}

// The bit count against one bit tested at a time, over the edge words and a spread of mixed words.
TEST(BitPrimitives, CountSetBitsMatchesBitByBitCount) {
    auto slow = [](uint32_t a) {
        uint32_t n = 0;
        for (uint32_t b = 0; b < 32; ++b)
            n += (a >> b) & 1;
        return n;
    };
    for (uint32_t a : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu, 0x0F0F0F0Fu, 0x7FFFFFFFu})
        EXPECT_EQ(CountSetBits(a), slow(a)) << std::hex << a;
    // A fixed seed and unsigned wrap-around give the same 1000 words on each run, so a failure can
    // be repeated.
    uint32_t x = 0x12345678u;
    for (int i = 0; i < 1000; ++i) {
        x = x * 1664525u + 1013904223u;
        // ASSERT stops at the first mismatch instead of reporting up to 1000 of them.
        ASSERT_EQ(CountSetBits(x), slow(x)) << std::hex << x;
    }
}

// With a NaN the result depends on the argument order: min(NaN, 1) is 1 but min(1, NaN) is NaN.
// Swapping the operands inside either function would break the last two rows.
TEST(FloatPrimitives, MinMaxAndAbsoluteValues) {
    const float nan = std::nanf("");
    struct Row {
        float a, b, min, max;
    };
    const Row rows[] = {
        {2.0f, 3.0f, 2.0f, 3.0f},
        {-1.0f, -4.0f, -4.0f, -1.0f},
        {nan, 1.0f, 1.0f, nan}, // unordered: min answers b, max answers a
        {1.0f, nan, nan, 1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.a << " " << r.b);
        float mn = FloatMin(r.a, r.b), mx = FloatMax(r.a, r.b);
        // NaN never compares equal to itself, so an expected NaN needs isnan rather than ==.
        EXPECT_TRUE(std::isnan(r.min) ? std::isnan(mn) : mn == r.min) << mn;
        EXPECT_TRUE(std::isnan(r.max) ? std::isnan(mx) : mx == r.max) << mx;
    }
    // INT32_MIN has no positive counterpart in 32 bits, so it comes back unchanged and callers can
    // still receive a negative number.
    EXPECT_EQ(AbsInt(INT32_MIN), INT32_MIN);
    EXPECT_EQ(AbsInt(-5), 5);
    EXPECT_EQ(AbsInt(INT32_MAX), INT32_MAX);
    // -0.0f == 0.0f is true, so only the sign bit shows that the minus was removed.
    EXPECT_FALSE(std::signbit(FloatAbs(-0.0f)));
    EXPECT_EQ(FloatAbs(-2.5f), 2.5f);
}

// Distance in units in the last place between two floats of the same sign.
int64_t UlpDistance(float a, float b) {
    // Neighbouring floats of one sign have consecutive bit patterns: 1.0f is 0x3F800000 and the
    // next float is 0x3F800001, a distance of 1. Across signs the difference means nothing.
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Widening to 64 bits first keeps the subtraction from overflowing.
    return std::llabs(static_cast<int64_t>(ia) - ib);
}

// The reference is computed in double and rounded to float once, so a function may miss the
// rounded result by one neighbouring float at most.
TEST(FloatPrimitives, TranscendentalsWithinOneUnitInTheLastPlace) {
    struct Row {
        const char* name;
        std::function<float(float)> f;
        double (*reference)(double);
        float x;
    };
    // The sine near pi is the strictest row: the result is about -8.7e-8, where one unit in the
    // last place is tiny, so a small error in reducing the argument would fail it.
    const Row rows[] = {
        {"exp", FloatExp, std::exp, 0.0f},        {"exp", FloatExp, std::exp, 1.0f},
        {"exp", FloatExp, std::exp, -2.5f},       {"exp", FloatExp, std::exp, 10.75f},
        {"exp", FloatExp, std::exp, -80.0f},      {"log2", FloatLog2, std::log2, 8.0f},
        {"log2", FloatLog2, std::log2, 10.0f},    {"log2", FloatLog2, std::log2, 0.3f},
        {"sqrt", FloatSqrt, std::sqrt, 2.0f},     {"sqrt", FloatSqrt, std::sqrt, 16.0f},
        {"sqrt", FloatSqrt, std::sqrt, 1.0e-3f},  {"sin", FloatSin, std::sin, 0.5f},
        {"sin", FloatSin, std::sin, 3.14159265f}, {"sin", FloatSin, std::sin, -100.0f},
    };
    for (const Row& r : rows) {
        float expected = static_cast<float>(r.reference(r.x));
        float got = r.f(r.x);
        EXPECT_LE(UlpDistance(got, expected), 1) << r.name << "(" << r.x << ") = " << got << ", want " << expected;
    }
    // Infinite and NaN results are checked directly, because a distance in bit patterns says
    // nothing useful about them. e^200 is far above the largest float, about 3.4e38.
    EXPECT_EQ(FloatExp(-INFINITY), 0.0f);
    EXPECT_EQ(FloatExp(200.0f), INFINITY);
    EXPECT_TRUE(std::isnan(FloatExp(std::nanf(""))));
    EXPECT_EQ(FloatLog2(0.0f), -INFINITY);
}

TEST(TextWriters, OutputsAndReturnedPositions) {
    // Each writer works in a buffer filled with '#'; terminating writers must end their text with a zero,
    // the others must leave the byte after their text alone.
    struct Row {
        const char* name;
        std::function<char*(char*)> write;
        std::string text;
        bool terminates;
    };
    // %x pads to eight digits, an unknown letter is written as itself and a lone % at the end is
    // dropped. FormatFloat cuts digits off instead of rounding: 1.05f is stored as about
    // 1.04999995 and prints 1.049999. -2e9 would fit an int32_t and still prints LARGE, so the
    // limit is not simply the integer range.
    const Row rows[] = {
        {"%x", [](char* b) { return FormatMini(b, "%x", 255u); }, "000000FF", true},
        {"%d", [](char* b) { return FormatMini(b, "%d", -7); }, "-7", true},
        {"%s", [](char* b) { return FormatMini(b, "<%s>", "abc"); }, "<abc>", true},
        {"%f", [](char* b) { return FormatMini(b, "%f", 0.5); }, "0.5", true},
        {"%q", [](char* b) { return FormatMini(b, "%q"); }, "q", true},
        {"trailing %", [](char* b) { return FormatMini(b, "ab%"); }, "ab", true},
        {"empty", [](char* b) { return FormatMini(b, ""); }, "", true},
        {"mixed", [](char* b) { return FormatMini(b, "%d/%x %s", 12, 0xABCu, "z"); }, "12/00000ABC z", true},
        {"float 3e9", [](char* b) { return FormatFloat(3.0e9f, b); }, "LARGE", false},
        {"float -2e9", [](char* b) { return FormatFloat(-2.0e9f, b); }, "LARGE", false},
        {"float NaN", [](char* b) { return FormatFloat(std::nanf(""), b); }, "LARGE", false},
        {"float 0.5", [](char* b) { return FormatFloat(0.5f, b); }, "0.5", false},
        {"float -0.25", [](char* b) { return FormatFloat(-0.25f, b); }, "-0.25", false},
        {"float 2.5", [](char* b) { return FormatFloat(2.5f, b); }, "2.5", false},
        {"float 1.0", [](char* b) { return FormatFloat(1.0f, b); }, "1.0", false},
        {"float 1.05", [](char* b) { return FormatFloat(1.05f, b); }, "1.049999", false},
        {"float -3.5", [](char* b) { return FormatFloat(-3.5f, b); }, "-3.5", false},
        {"int min", [](char* b) { return FormatInt(INT32_MIN, b); }, "-2147483648", false},
        {"int 0", [](char* b) { return FormatInt(0, b); }, "0", false},
        {"int max", [](char* b) { return FormatInt(INT32_MAX, b); }, "2147483647", false},
        {"hex8", [](char* b) { return FormatHex8(0x0123ABCDu, b); }, "0123ABCD", false},
        {"hex8 digits", [](char* b) { return WriteHex8Digits(0xFEDC0A98u, b); }, "FEDC0A98", false},
        {"hex2 digits", [](char* b) { return WriteHex2Digits(0x1ABu, b); }, "AB", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        char* end = r.write(buffer);
        // The returned pointer marks the end of the text, so a caller can go on writing there. A
        // wrong length stops the test before the checks below use it.
        ASSERT_EQ(end - buffer, static_cast<ptrdiff_t>(r.text.size()));
        EXPECT_EQ(std::string(buffer, r.text.size()), r.text);
        EXPECT_EQ(buffer[r.text.size()], r.terminates ? '\0' : '#');
    }
}

// Unlike the writers above, these three return the start of the buffer. FormatFloatFixed ends its
// text with a zero and writes five decimals, and 1e20 shows its whole part held at 2147483647.
TEST(TextWriters, FixedFloatTextAndCopies) {
    struct Row {
        float value;
        const char* text;
    };
    const Row rows[] = {{2.5f, "2.50000"}, {-0.25f, "-0.25000"}, {0.0f, "0.00000"}, {1.0e20f, "2147483647.00000"}};
    for (const Row& r : rows) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(FormatFloatFixed(buffer, r.value), buffer);
        EXPECT_STREQ(buffer, r.text);
    }
    // The # left at index 3 proves that CopyText adds no terminating zero. CopyByteCount goes by
    // its count, so the zero byte at the front does not stop it.
    char buffer[8] = "#######";
    EXPECT_EQ(CopyText(buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc####");
    EXPECT_EQ(CopyByteCount(buffer, "\0\1", 2), buffer);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(buffer[2], 'c');
}

// DebugPrint takes a va_list, so this wrapper turns ordinary arguments into one.
void Print(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrint(prefix, format, args);
    va_end(args);
}

TEST_F(Helpers, DebugPrintFormatsWithThePrefixAndStaysWithinItsBuffer) {
    Print("Tz: ", "%d-%s", 42, "x");
    Print(nullptr, "plain");
    std::string huge(100000, 'h');
    Print("p", "%s", huge.c_str());
    auto lines = plat::win32::DebugStrings();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Tz: 42-x");
    EXPECT_EQ(lines[1], "plain");
    // The prefix and the text share one buffer and the last byte is kept for the terminating zero,
    // so the 100000 characters are cut and not refused.
    EXPECT_EQ(lines[2].size(), DEBUG_PRINT_BUFFER_BYTES - 1);
    EXPECT_EQ(lines[2].substr(0, 2), "ph");
}

} // namespace
