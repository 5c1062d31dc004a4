// The dword-array primitives of the math table: plain and string-move copies, and the change-detecting
// copy and swap. Memory is read and written through memcpy so that any element type can be passed.
#include <cstring>

#include "UserModeDX/swgeom/math_ops.h"

namespace {

uint32_t LoadDword(const void* base, uint32_t i) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + 4 * size_t{i}, 4);
    return v;
}

void StoreDword(void* base, uint32_t i, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + 4 * size_t{i}, &v, 4);
}

uint64_t LoadPair(const void* base, uint32_t i) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + 4 * size_t{i}, 8);
    return v;
}

void StorePair(void* base, uint32_t i, uint64_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + 4 * size_t{i}, &v, 8);
}

} // namespace

uint32_t* MathCopyDwords(uint32_t* dst, const void* src, uint32_t count) {
    if (count)
        std::memcpy(dst, src, 4 * size_t{count});
    return dst + count;
}

uint32_t* MathCopyDwordsFast(uint32_t* dst, const void* src, uint32_t count) {
    void* d = dst;
    const void* s = src;
    size_t n = count;
    __asm__ volatile("cld\n\t"
                     "rep movsl"
                     : "+D"(d), "+S"(s), "+c"(n)
                     :
                     : "memory", "cc");
    return dst + count;
}

void* MathCopyVectors(void* dst, const void* src, uint32_t count) {
    if (count)
        std::memcpy(dst, src, 16 * size_t{count});
    return static_cast<uint8_t*>(dst) + 16 * size_t{count};
}

// From the last dword to the first, one dword at a time.
uint32_t MathCopyIfChangedImpl(void* dst, const void* src, uint32_t count) {
    uint32_t changed = 0;
    for (uint32_t i = count; i-- > 0;) {
        uint32_t s = LoadDword(src, i);
        if (LoadDword(dst, i) != s) {
            StoreDword(dst, i, s);
            changed = 1;
        }
    }
    return changed;
}

// The same walk two dwords at a time; a pair is written only when one of its halves differs, and writing
// the equal half back changes nothing.
uint32_t MathCopyIfChangedFast(void* dst, const void* src, uint32_t count) {
    uint32_t changed = 0;
    uint32_t i = count;
    if (i & 1) {
        --i;
        uint32_t s = LoadDword(src, i);
        if (LoadDword(dst, i) != s) {
            StoreDword(dst, i, s);
            changed = 1;
        }
    }
    while (i > 0) {
        i -= 2;
        uint64_t s = LoadPair(src, i);
        if (LoadPair(dst, i) != s) {
            StorePair(dst, i, s);
            changed = 1;
        }
    }
    return changed;
}

uint32_t MathSwapIfChangedImpl(void* a, void* b, uint32_t count) {
    uint32_t swapped = 0;
    for (uint32_t i = count; i-- > 0;) {
        uint32_t x = LoadDword(a, i);
        uint32_t y = LoadDword(b, i);
        if (x != y) {
            StoreDword(a, i, y);
            StoreDword(b, i, x);
            swapped = 1;
        }
    }
    return swapped;
}

uint32_t MathSwapIfChangedFast(void* a, void* b, uint32_t count) {
    uint32_t swapped = 0;
    uint32_t i = count;
    if (i & 1) {
        --i;
        uint32_t x = LoadDword(a, i);
        uint32_t y = LoadDword(b, i);
        if (x != y) {
            StoreDword(a, i, y);
            StoreDword(b, i, x);
            swapped = 1;
        }
    }
    while (i > 0) {
        i -= 2;
        uint64_t x = LoadPair(a, i);
        uint64_t y = LoadPair(b, i);
        if (x != y) {
            StorePair(a, i, y);
            StorePair(b, i, x);
            swapped = 1;
        }
    }
    return swapped;
}
