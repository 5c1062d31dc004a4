// Byte-range comparisons for tests that check whole surfaces or rows: one library call over the range, and a
// walk only to name the first differing byte when there is one. A table of cases that checked each byte with its
// own assertion spent most of its run in the assertions (unoptimised test code, and under the 32-bit emulator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orx_test {

// The index of the first byte where `a` and `b` (both `size` bytes at least) differ, or `size` when none does.
inline size_t FirstDifferingByte(const uint8_t* a, const uint8_t* b, size_t size) {
    if (std::memcmp(a, b, size) == 0)
        return size;
    size_t i = 0;
    while (a[i] == b[i])
        ++i;
    return i;
}

// The index of the first of `size` bytes at `bytes` that is not `value`, or `size` when all are.
inline size_t FirstByteOtherThan(const uint8_t* bytes, size_t size, uint8_t value) {
    uint8_t block[64];
    std::memset(block, value, sizeof block);
    for (size_t at = 0; at < size; at += sizeof block) {
        const size_t n = size - at < sizeof block ? size - at : sizeof block;
        const size_t i = FirstDifferingByte(bytes + at, block, n);
        if (i < n)
            return at + i;
    }
    return size;
}

} // namespace orx_test
