// The guarded copy that folds check words as it copies (SafeCopyFromUserFolding).
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "platform/kernel/guarded.h"
#include "platform/kernel/kernel_state.h"

using namespace plat::detail;

namespace {

constexpr SIZE_T kVectorBytes = 16;
constexpr SIZE_T kStrideBytes = 3 * kVectorBytes; // twelve dwords: the index modulo 3 repeats every stride
constexpr SIZE_T kStrideDwords = kStrideBytes / 4;

// Copies `bytes` (whole strides) and XORs vector k of every stride into acc[k]. Two strides per step when
// there is room, so that the loads of one stride overlap the stores of the other.
void CopyFoldStrides(uint8_t* to, const uint8_t* from, SIZE_T bytes, __m128i acc[3]) {
    __m128i a0 = acc[0], a1 = acc[1], a2 = acc[2];
    SIZE_T at = 0;
    for (; at + 2 * kStrideBytes <= bytes; at += 2 * kStrideBytes) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 48));
        const __m128i v4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 64));
        const __m128i v5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 80));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 16), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 32), v2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 48), v3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 64), v4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 80), v5);
        a0 = _mm_xor_si128(a0, _mm_xor_si128(v0, v3));
        a1 = _mm_xor_si128(a1, _mm_xor_si128(v1, v4));
        a2 = _mm_xor_si128(a2, _mm_xor_si128(v2, v5));
    }
    for (; at < bytes; at += kStrideBytes) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 16), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 32), v2);
        a0 = _mm_xor_si128(a0, v0);
        a1 = _mm_xor_si128(a1, v1);
        a2 = _mm_xor_si128(a2, v2);
    }
    acc[0] = a0;
    acc[1] = a1;
    acc[2] = a2;
}

} // namespace

NTSTATUS SafeCopyFromUserFolding(void* kernelDest, const void* userSource, SIZE_T bytes, ULONG fold[3]) {
    if (bytes % 4 != 0)
        return STATUS_INVALID_PARAMETER;
    if (bytes == 0)
        return STATUS_SUCCESS;
    const auto to = reinterpret_cast<uintptr_t>(kernelDest);
    const auto from = reinterpret_cast<uintptr_t>(userSource);
    if (to < from + bytes && from < to + bytes)
        return STATUS_INVALID_PARAMETER;
    if (K().guardedFail.hit() || !RangeIsUser(K().attached, userSource, bytes, false))
        return STATUS_ACCESS_VIOLATION;

    auto* dest = static_cast<uint8_t*>(kernelDest);
    const auto* source = static_cast<const uint8_t*>(userSource);
    const SIZE_T strideBytes = bytes - bytes % kStrideBytes;
    __m128i acc[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    CopyFoldStrides(dest, source, strideBytes, acc);
    // Lane j of acc[k] holds dwords whose index is 4k + j modulo twelve: its check word is (4k + j) mod 3.
    ULONG lanes[kStrideDwords];
    std::memcpy(lanes, acc, sizeof lanes);
    ULONG folded[3] = {fold[0], fold[1], fold[2]};
    for (SIZE_T i = 0; i < kStrideDwords; ++i)
        folded[i % 3] ^= lanes[i];
    // The last dwords, fewer than a stride, one at a time; a stride is whole dwords of each index class, so
    // the index modulo 3 restarts at 0 here.
    for (SIZE_T i = 0; strideBytes + 4 * i < bytes; ++i) {
        ULONG word;
        std::memcpy(&word, source + strideBytes + 4 * i, sizeof word);
        std::memcpy(dest + strideBytes + 4 * i, &word, sizeof word);
        folded[i % 3] ^= word;
    }
    fold[0] = folded[0];
    fold[1] = folded[1];
    fold[2] = folded[2];
    return STATUS_SUCCESS;
}
