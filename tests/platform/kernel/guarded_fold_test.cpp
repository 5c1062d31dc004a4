// The guarded copy that folds as it copies: the same bytes, the same check words as the dword-by-dword fold,
// and the same refusals as the plain guarded copy.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/kernel/control.h"
#include "platform/kernel/guarded.h"
#include "support/kernel_fixture.h"

namespace {

using GuardedFold = orx_test::KernelTest;

constexpr plat::ProcessId kCaller = 0x5150;
constexpr ULONG kMaxDwords = 40;
constexpr ULONG kSeed[3] = {0x0BADF00Du, 0x13572468u, 0xFEDCBA98u};

// The reference: one dword at a time, dword i into word i mod 3.
void ScalarFold(const uint8_t* bytes, ULONG dwords, ULONG fold[3]) {
    for (ULONG i = 0; i < dwords; ++i) {
        ULONG word;
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        fold[i % 3] ^= word;
    }
}

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes);
    uint32_t x = seed * 2654435761u + 7;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Every length from 0 to 40 dwords (every count of whole twelve-dword strides and every remainder, so every
// residue class modulo 3 ends the copy), at every dword alignment of source and destination inside a
// 16-byte line.
TEST_F(GuardedFold, CopiesAndFoldsLikeTheDwordByDwordReference) {
    plat::SetCurrentProcess(kCaller);
    std::vector<uint8_t> user = Pattern(4 * kMaxDwords + 64, 1);
    plat::AddUserRange(kCaller, user.data(), user.size(), false);
    for (ULONG dwords = 0; dwords <= kMaxDwords; ++dwords) {
        for (ULONG from = 0; from < 16; from += 4) {
            for (ULONG to = 0; to < 16; to += 4) {
                SCOPED_TRACE(testing::Message() << dwords << " dwords from +" << from << " to +" << to);
                std::vector<uint8_t> kernel(4 * kMaxDwords + 64, 0xA5);
                ULONG fold[3] = {kSeed[0], kSeed[1], kSeed[2]};
                ASSERT_EQ(SafeCopyFromUserFolding(kernel.data() + to, user.data() + from, 4 * dwords, fold),
                          STATUS_SUCCESS);
                ULONG expected[3] = {kSeed[0], kSeed[1], kSeed[2]};
                ScalarFold(user.data() + from, dwords, expected);
                EXPECT_EQ(fold[0], expected[0]);
                EXPECT_EQ(fold[1], expected[1]);
                EXPECT_EQ(fold[2], expected[2]);
                EXPECT_EQ(std::memcmp(kernel.data() + to, user.data() + from, 4 * dwords), 0);
                // Nothing written around the copy.
                for (ULONG k = 0; k < to; ++k)
                    ASSERT_EQ(kernel[k], 0xA5) << "byte " << k << " before the copy";
                for (size_t k = to + 4 * dwords; k < kernel.size(); ++k)
                    ASSERT_EQ(kernel[k], 0xA5) << "byte " << k << " after the copy";
            }
        }
    }
    plat::SetCurrentProcess(plat::kSystemProcess);
}

// A fold that differs in one dword differs in exactly that dword's check word: each index class lands in its
// own word, whichever lane of which vector carries it.
TEST_F(GuardedFold, EachDwordLandsInTheWordOfItsIndexModuloThree) {
    plat::SetCurrentProcess(kCaller);
    std::vector<uint8_t> user(4 * kMaxDwords, 0);
    plat::AddUserRange(kCaller, user.data(), user.size(), false);
    std::vector<uint8_t> kernel(user.size());
    for (ULONG i = 0; i < kMaxDwords; ++i) {
        SCOPED_TRACE(testing::Message() << "dword " << i);
        std::fill(user.begin(), user.end(), 0);
        const ULONG marker = 0x80000001u + i;
        std::memcpy(user.data() + 4 * i, &marker, sizeof marker);
        ULONG fold[3] = {0, 0, 0};
        ASSERT_EQ(SafeCopyFromUserFolding(kernel.data(), user.data(), user.size(), fold), STATUS_SUCCESS);
        for (ULONG k = 0; k < 3; ++k)
            EXPECT_EQ(fold[k], k == i % 3 ? marker : 0u) << "word " << k;
    }
    plat::SetCurrentProcess(plat::kSystemProcess);
}

// The refusals of the plain guarded copy, on the same arguments: a buffer whose user range ends in its middle,
// memory of another process, an injected fault. A refused copy leaves the fold as it was.
TEST_F(GuardedFold, RefusesWhereThePlainGuardedCopyRefuses) {
    std::vector<uint8_t> user = Pattern(4 * kMaxDwords, 2);
    std::vector<uint8_t> kernel(user.size());
    plat::SetCurrentProcess(kCaller);
    // Only the first half of the buffer is user memory: every copy that reaches past the middle faults.
    const size_t half = user.size() / 2;
    plat::AddUserRange(kCaller, user.data(), half, false);
    for (ULONG dwords = 0; dwords <= kMaxDwords; ++dwords) {
        for (ULONG from = 0; from <= 8; from += 4) {
            if (from + 4 * dwords > user.size())
                continue;
            SCOPED_TRACE(testing::Message() << dwords << " dwords from +" << from);
            const NTSTATUS plain = SafeCopyFromUser(kernel.data(), user.data() + from, 4 * dwords);
            ULONG fold[3] = {kSeed[0], kSeed[1], kSeed[2]};
            const NTSTATUS folding = SafeCopyFromUserFolding(kernel.data(), user.data() + from, 4 * dwords, fold);
            EXPECT_EQ(folding, plain);
            EXPECT_EQ(folding, from + 4 * dwords <= half ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION);
            if (folding != STATUS_SUCCESS) {
                EXPECT_EQ(fold[0], kSeed[0]);
                EXPECT_EQ(fold[1], kSeed[1]);
                EXPECT_EQ(fold[2], kSeed[2]);
            }
        }
    }
    plat::RemoveUserRange(kCaller, user.data());
    plat::AddUserRange(kCaller, user.data(), user.size(), false);
    ULONG fold[3] = {0, 0, 0};
    plat::GuardedCopyFailNth(1);
    EXPECT_EQ(SafeCopyFromUserFolding(kernel.data(), user.data(), user.size(), fold), STATUS_ACCESS_VIOLATION)
        << "an injected fault";
    EXPECT_EQ(SafeCopyFromUserFolding(kernel.data(), user.data(), user.size(), fold), STATUS_SUCCESS)
        << "the fault hit one copy only";
    plat::SetCurrentProcess(200);
    EXPECT_EQ(SafeCopyFromUserFolding(kernel.data(), user.data(), user.size(), fold), STATUS_ACCESS_VIOLATION)
        << "another process's memory";
    EXPECT_EQ(SafeCopyFromUser(kernel.data(), user.data(), user.size()), STATUS_ACCESS_VIOLATION);
    plat::SetCurrentProcess(plat::kSystemProcess);
}

TEST_F(GuardedFold, RefusesPartDwordsAndOverlap) {
    plat::SetCurrentProcess(kCaller);
    std::vector<uint8_t> user(64, 1);
    plat::AddUserRange(kCaller, user.data(), user.size(), true);
    std::vector<uint8_t> kernel(64);
    ULONG fold[3] = {0, 0, 0};
    EXPECT_EQ(SafeCopyFromUserFolding(kernel.data(), user.data(), 6, fold), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SafeCopyFromUserFolding(user.data() + 16, user.data(), 32, fold), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(fold[0] | fold[1] | fold[2], 0u);
    plat::SetCurrentProcess(plat::kSystemProcess);
}

} // namespace
