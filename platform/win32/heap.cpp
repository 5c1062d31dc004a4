// Private heaps and the C library heap wrapper. Blocks are tracked per heap so that a free of a pointer the
// heap does not own is refused without harm, and so that destroying a heap releases what is left in it.
// Freed blocks are kept for reuse by a later allocation of the same size, the way a real heap hands memory
// back out, so that zero-filling by the caller can be observed; under AddressSanitizer they stay poisoned
// while they wait.
#include <cstdlib>
#include <cstring>

#include "platform/win32/win32_state.h"

// GCC says AddressSanitizer with __SANITIZE_ADDRESS__, clang (before 18) only through __has_feature: without
// the second the fuzz build (clang) would never poison a waiting block, and a use after free of a heap block
// would read the old contents unseen.
#if defined(__SANITIZE_ADDRESS__)
#define ORX_HEAP_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORX_HEAP_POISONS 1
#endif
#endif
#if defined(ORX_HEAP_POISONS)
#include <sanitizer/asan_interface.h>
#define ORX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORX_POISON(p, n) ((void)(p), (void)(n))
#define ORX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace plat::win32::detail;

namespace {

constexpr size_t kRecycleLimit = 64; // per heap

plat::win32::detail::Heap* FindHeap(HANDLE heap) {
    auto it = W().heaps.find(heap);
    return it == W().heaps.end() ? nullptr : &it->second;
}

void ReleaseBlocks(plat::win32::detail::Heap& h) {
    for (auto& [p, n] : h.live)
        std::free(p);
    for (auto& [n, p] : h.recycled) {
        ORX_UNPOISON(p, n ? n : 1);
        std::free(p);
    }
    h.live.clear();
    h.recycled.clear();
}

} // namespace

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    (void)options;
    (void)initialSize;
    (void)maximumSize;
    auto& w = W();
    if (w.heapCreateFail) {
        w.heapCreateFail = false;
        w.lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    HANDLE h = reinterpret_cast<HANDLE>(w.nextHeap);
    w.nextHeap += 0x10;
    w.heaps[h];
    return h;
}

BOOL HeapDestroy(HANDLE heap) {
    auto it = W().heaps.find(heap);
    if (it == W().heaps.end()) {
        W().lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    ReleaseBlocks(it->second);
    W().heaps.erase(it);
    return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    auto& w = W();
    auto* h = FindHeap(heap);
    if (!h)
        return nullptr;
    ++w.heapAllocations;
    if (w.heapFail.hit()) {
        w.lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    void* p = nullptr;
    auto reuse = h->recycled.find(bytes);
    if (reuse != h->recycled.end()) {
        p = reuse->second;
        h->recycled.erase(reuse);
        ORX_UNPOISON(p, bytes ? bytes : 1);
    } else {
        p = std::malloc(bytes ? bytes : 1);
        if (!p)
            return nullptr;
        std::memset(p, 0xCD, bytes ? bytes : 1);
    }
    if (flags & HEAP_ZERO_MEMORY)
        std::memset(p, 0, bytes);
    h->live[p] = bytes;
    return p;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    (void)flags;
    auto* h = FindHeap(heap);
    if (!h) {
        W().lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!block)
        return TRUE;
    auto it = h->live.find(block);
    if (it == h->live.end()) {
        W().lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    size_t bytes = it->second;
    h->live.erase(it);
    if (h->recycled.size() < kRecycleLimit) {
        ORX_POISON(block, bytes ? bytes : 1);
        h->recycled.emplace(bytes, block);
    } else {
        std::free(block);
    }
    return TRUE;
}

namespace plat::win32 {

void* CrtMalloc(size_t bytes) {
    auto& w = W();
    if (w.crtFail.hit())
        return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    if (p)
        w.crtLive.insert(p);
    return p;
}

bool CrtFree(void* block) {
    auto& w = W();
    if (!block || !w.crtLive.erase(block))
        return false;
    std::free(block);
    return true;
}

size_t CrtLiveBlocks() {
    return W().crtLive.size();
}
void CrtFailNth(size_t n) {
    W().crtFail = {n, false};
}

size_t HeapCount() {
    return W().heaps.size();
}
size_t HeapLiveBlocks() {
    size_t n = 0;
    for (auto& [h, heap] : W().heaps)
        n += heap.live.size();
    return n;
}
size_t HeapLiveBlocks(HANDLE heap) {
    auto* h = FindHeap(heap);
    return h ? h->live.size() : 0;
}
bool HeapIsLive(HANDLE heap, const void* block) {
    auto* h = FindHeap(heap);
    return h && h->live.count(const_cast<void*>(block)) != 0;
}
size_t HeapBlockSize(HANDLE heap, const void* block) {
    auto* h = FindHeap(heap);
    if (!h)
        return 0;
    auto it = h->live.find(const_cast<void*>(block));
    return it == h->live.end() ? 0 : it->second;
}
size_t HeapAllocationCount() {
    return W().heapAllocations;
}
void HeapFailNth(size_t n) {
    W().heapFail = {n, false};
}
void HeapFailFrom(size_t n) {
    W().heapFail = {n, true};
}
void HeapCreateFailNext() {
    W().heapCreateFail = true;
}

namespace detail {
void ReleaseHeaps() {
    auto& w = W();
    for (auto& [handle, h] : w.heaps)
        ReleaseBlocks(h);
    w.heaps.clear();
    for (void* p : w.crtLive)
        std::free(p);
    w.crtLive.clear();
}
} // namespace detail

} // namespace plat::win32
