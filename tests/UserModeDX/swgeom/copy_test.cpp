// The dword-array primitives: every copy form over sizes and destination alignments, the vector copies,
// and the change-detecting copy and swap in both forms.
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "math_fixture.h"
#include "reference.h"

namespace orx_test {
namespace {

// Runs each copy, vector copy, copy-if-changed and swap-if-changed routine on seeded random words
// and checks the return value, the resulting words and the guards next to the target. Tables of
// function pointers let one loop body serve each implementation, and SCOPED_TRACE names the
// failing combination. For change detection, ChangeCases lists edits with the expected result, and
// MakeArrays turns a case into the two arrays. The last test compares the two forms with each
// other instead.
constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr uint32_t kGuardDwords = 8;

// A 16-byte aligned buffer of dwords.
struct AlignedDwords {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
    // rounded up to 16: n = 5 needs 20 bytes and gets 32.
    explicit AlignedDwords(size_t n) : words(static_cast<uint32_t*>(std::aligned_alloc(16, (n * 4 + 15) / 16 * 16))) {}
    ~AlignedDwords() { std::free(words); }
    AlignedDwords(const AlignedDwords&) = delete;
    AlignedDwords& operator=(const AlignedDwords&) = delete;
    uint32_t* words;
};

struct CopyForm {
    const char* name;
    PFN_MATH_COPY_DWORDS fn;
};

const CopyForm kCopyForms[] = {
    {"plain", MathCopyDwords},
    {"string move", MathCopyDwordsFast},
    {"SSE2", MathCopyDwordsSse2},
};

TEST_F(MathTest, DwordCopiesOfEverySizeAndAlignment) {
    // Zero must return dst and write nothing; many of the others sit on or beside 4, 16, 64 and
    // 1024, where a block copy may pass from its main loop to leftover dwords.
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 63, 64, 65, 1023, 1024, 1025};
    RandomValues rnd(5);
    std::vector<uint32_t> src(1025 + 4);
    for (uint32_t& w : src)
        w = rnd.Word();
    for (const CopyForm& form : kCopyForms)
        for (uint32_t n : sizes)
            for (uint32_t offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(::testing::Message() << form.name << " n=" << n << " offset=" << offset);
                // The 4 spare dwords make room for the offset: at offset 3 the copy starts at
                // dword 11 and 9 guards follow it, at offset 0 it starts at dword 8 and 12 follow.
                const size_t total = kGuardDwords + 4 + n + kGuardDwords;
                AlignedDwords buffer(total);
                for (size_t i = 0; i < total; ++i)
                    buffer.words[i] = kGuard;
                uint32_t* dst = buffer.words + kGuardDwords + offset; // kGuardDwords keeps 16-byte alignment
                // The source shift runs one step ahead of the destination's, 1, 2, 3, 0 for
                // offsets 0 to 3, so the two never have the same shift from their buffer's start.
                const uint32_t* from = src.data() + (offset + 1) % 4;
                uint32_t* end = form.fn(dst, from, n);
                EXPECT_EQ(end, dst + n);
                EXPECT_EQ(std::memcmp(dst, from, n * 4), 0);
                for (uint32_t* p = buffer.words; p < dst; ++p)
                    ASSERT_EQ(*p, kGuard) << "before the copy at " << (dst - p);
                for (uint32_t* p = dst + n; p < buffer.words + total; ++p)
                    ASSERT_EQ(*p, kGuard) << "after the copy at " << (p - dst - n);
            }
}

TEST_F(MathTest, VectorCopiesOfAlignedBlocks) {
    struct Form {
        const char* name;
        PFN_MATH_COPY_VECTORS fn;
    };
    const Form forms[] = {{"plain", MathCopyVectors}, {"SSE2", MathCopyVectorsSse2}};
    RandomValues rnd(6);
    AlignedDwords src(4 * 1003);
    for (size_t i = 0; i < 4 * 1003; ++i)
        src.words[i] = rnd.Word();
    for (const Form& form : forms)
        for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 7u, 1000u, 1001u, 1003u}) {
            SCOPED_TRACE(::testing::Message() << form.name << " n=" << n);
            // The guards go only after the vectors, so the destination is the start of the
            // allocation and keeps its 16-byte alignment; for n = 0 the buffer is nothing but
            // guards.
            AlignedDwords dst(4 * n + 8);
            for (size_t i = 0; i < 4 * n + 8; ++i)
                dst.words[i] = kGuard;
            void* end = form.fn(dst.words, src.words, n);
            EXPECT_EQ(end, static_cast<void*>(reinterpret_cast<uint8_t*>(dst.words) + 16 * n));
            EXPECT_EQ(std::memcmp(dst.words, src.words, 16 * size_t{n}), 0);
            for (size_t i = 4 * n; i < 4 * n + 8; ++i)
                ASSERT_EQ(dst.words[i], kGuard) << i;
        }
}

// ---- change detection

struct ChangeForm {
    const char* name;
    PFN_MATH_COPY_IF_CHANGED copy;
    PFN_MATH_SWAP_IF_CHANGED swap;
};

const ChangeForm kChangeForms[] = {
    {"Impl", MathCopyIfChangedImpl, MathSwapIfChangedImpl},
    {"Fast", MathCopyIfChangedFast, MathSwapIfChangedFast},
};

struct ChangeCase {
    const char* name;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> srcChanges; // (index, pattern) applied to a copy of dst
    uint32_t expected;
};

std::vector<ChangeCase> ChangeCases() {
    const uint32_t plusZero = 0x00000000u, minusZero = 0x80000000u;
    const uint32_t nan = 0x7FC00001u, otherNan = 0x7FC00002u;
    std::vector<ChangeCase> cases;
    // MakeArrays plants values at 0, 1 and n / 2, so n has to be at least 4 to keep them and the
    // last dword apart; 17 leaves one dword over after a block of 16.
    for (uint32_t n : {4u, 16u, 17u}) {
        cases.push_back({"equal", n, {}, 0});
        // A float comparison would call the two zeros equal and return 0, though the middle dword,
        // index 8 for n = 17, differs in its sign bit.
        cases.push_back({"+0.0 against -0.0", n, {{n / 2, minusZero}}, 1});
        cases.push_back({"-0.0 against +0.0", n, {{0, plusZero}}, 1}); // dst[0] is -0.0, below
        // A float comparison would find a NaN unequal to itself and report a change although the
        // bits agree.
        cases.push_back({"the same NaN", n, {{1, nan}}, 0});           // dst[1] is that NaN, below
        cases.push_back({"another NaN payload", n, {{1, otherNan}}, 1});
        cases.push_back({"only the first dword", n, {{0, 0x3F800000u}}, 1});
        cases.push_back({"only the last dword", n, {{n - 1, 0x12345678u}}, 1});
        cases.push_back({"several", n, {{0, 1}, {2, 2}, {n - 1, 3}}, 1});
    }
    cases.push_back({"nothing to compare", 0, {}, 0});
    return cases;
}

// dst: random words with -0.0 at 0, a NaN at 1 and +0.0 in the middle; src: dst with the case's changes.
void MakeArrays(const ChangeCase& c, RandomValues& rnd, std::vector<uint32_t>& dst, std::vector<uint32_t>& src) {
    dst.assign(c.count, 0);
    for (uint32_t& w : dst)
        w = rnd.Word();
    // With count 0 there is nothing to index. Other counts must be 4 or more: at 2 or 3, count / 2
    // is 1 and the zero would overwrite the NaN.
    if (c.count) {
        dst[0] = 0x80000000u;
        dst[1] = 0x7FC00001u;
        dst[c.count / 2] = 0;
    }
    src = dst;
    for (auto [i, w] : c.srcChanges)
        src[i] = w;
}

TEST_F(MathTest, CopyIfChangedComparesBitPatternsAndCopies) {
    RandomValues rnd(8);
    for (const ChangeForm& form : kChangeForms)
        for (const ChangeCase& c : ChangeCases()) {
            SCOPED_TRACE(::testing::Message() << form.name << " " << c.name << " n=" << c.count);
            std::vector<uint32_t> dst, src;
            MakeArrays(c, rnd, dst, src);
            std::vector<uint32_t> buffer(c.count + 2, kGuard);
            std::copy(dst.begin(), dst.end(), buffer.begin() + 1);
            EXPECT_EQ(form.copy(buffer.data() + 1, src.data(), c.count), c.expected);
            EXPECT_TRUE(std::equal(src.begin(), src.end(), buffer.begin() + 1));
            EXPECT_EQ(buffer.front(), kGuard);
            EXPECT_EQ(buffer.back(), kGuard);
        }
}

TEST_F(MathTest, SwapIfChangedExchangesTheDifferingPairs) {
    RandomValues rnd(9);
    for (const ChangeForm& form : kChangeForms)
        for (const ChangeCase& c : ChangeCases()) {
            SCOPED_TRACE(::testing::Message() << form.name << " " << c.name << " n=" << c.count);
            std::vector<uint32_t> a, b;
            MakeArrays(c, rnd, a, b);
            std::vector<uint32_t> bufA(c.count + 2, kGuard), bufB(c.count + 2, kGuard);
            std::copy(a.begin(), a.end(), bufA.begin() + 1);
            std::copy(b.begin(), b.end(), bufB.begin() + 1);
            EXPECT_EQ(form.swap(bufA.data() + 1, bufB.data() + 1, c.count), c.expected);
            // Positions that do not differ hold the same word on both sides, so swapping just the
            // differing pairs amounts to a full exchange.
            EXPECT_TRUE(std::equal(b.begin(), b.end(), bufA.begin() + 1));
            EXPECT_TRUE(std::equal(a.begin(), a.end(), bufB.begin() + 1));
            EXPECT_EQ(bufA.front(), kGuard);
            EXPECT_EQ(bufA.back(), kGuard);
            EXPECT_EQ(bufB.front(), kGuard);
            EXPECT_EQ(bufB.back(), kGuard);
        }
}

TEST_F(MathTest, CopyIfChangedFormsAgreeOnRandomDifferences) {
    // Both forms on the same random inputs: same result, same bytes.
    RandomValues rnd(10);
    for (int trial = 0; trial < 500; ++trial) {
        uint32_t n = rnd.Word() % 40;
        std::vector<uint32_t> dst(n), src(n);
        for (uint32_t i = 0; i < n; ++i) {
            dst[i] = rnd.Word();
            // About a quarter of the dwords get a new random word, so short arrays can match
            // entirely and longer ones differ in scattered places.
            src[i] = rnd.Word() % 4 == 0 ? rnd.Word() : dst[i];
        }
        std::vector<uint32_t> d1 = dst, d2 = dst, s1 = src, s2 = src;
        ASSERT_EQ(MathCopyIfChangedImpl(d1.data(), src.data(), n), MathCopyIfChangedFast(d2.data(), src.data(), n));
        ASSERT_EQ(d1, d2);
        // d1 and d2 now hold src's words, so a swap on them would see no difference; it starts
        // from fresh copies of dst.
        std::vector<uint32_t> a1 = dst, a2 = dst;
        ASSERT_EQ(MathSwapIfChangedImpl(a1.data(), s1.data(), n), MathSwapIfChangedFast(a2.data(), s2.data(), n));
        ASSERT_EQ(a1, a2);
        ASSERT_EQ(s1, s2);
    }
}

} // namespace
} // namespace orx_test
