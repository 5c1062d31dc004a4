// The SSE2 copies of the math table. They are compiled for SSE2 function by function, so nothing else in
// the driver needs the extension; the table picks them only when the processor reports it.
#include <cassert>
#include <emmintrin.h>

#include "UserModeDX/swgeom/math_ops.h"

// Dword by dword with non-temporal stores: command-buffer memory is write-combined, and these stores fill
// it without reading it into the cache first.
__attribute__((target("sse2"))) uint32_t* MathCopyDwordsSse2(uint32_t* dst, const void* src, uint32_t count) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < count; ++i) {
        int v;
        __builtin_memcpy(&v, s + 4 * size_t{i}, 4);
        _mm_stream_si32(reinterpret_cast<int*>(dst + i), v);
    }
    return dst + count;
}

// Aligned 16-byte loads and non-temporal 16-byte stores; both pointers are 16-byte aligned. Four vectors (a
// 64-byte line) per step, the four loads ahead of the four stores, so that the loads of a line are in flight
// together and each write-combining buffer fills in one burst; the last vectors one at a time.
__attribute__((target("sse2"))) void* MathCopyVectorsSse2(void* dst, const void* src, uint32_t count) {
    assert((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && (reinterpret_cast<uintptr_t>(src) & 15) == 0);
    constexpr uint32_t kLineVectors = 4;
    auto* d = static_cast<__m128i*>(dst);
    const auto* s = static_cast<const __m128i*>(src);
    uint32_t i = 0;
    for (; count - i >= kLineVectors; i += kLineVectors) {
        const __m128i v0 = _mm_load_si128(s + i), v1 = _mm_load_si128(s + i + 1);
        const __m128i v2 = _mm_load_si128(s + i + 2), v3 = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, v0);
        _mm_stream_si128(d + i + 1, v1);
        _mm_stream_si128(d + i + 2, v2);
        _mm_stream_si128(d + i + 3, v3);
    }
    for (; i < count; ++i)
        _mm_stream_si128(d + i, _mm_load_si128(s + i));
    return d + count;
}
