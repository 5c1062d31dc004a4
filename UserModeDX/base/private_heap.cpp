/*
 * Serves zero-filled memory from one Win32 heap whose handle is shared by the functions below.
 * CreatePrivateHeap has to succeed first: without a heap, allocations return null and releases do
 * nothing. The tagged, described, zeroed and growing forms all allocate through PrivateHeapAlloc
 * and free through PrivateHeapRelease, so the missing-heap test and the failure injection each sit
 * in one place. The rest are small system services: pointer probes, the performance counter, the
 * floating-point save pair and file handles.
 */
#include "UserModeDX/base/heap_services.h"

#include "platform/win32/win32.h"
#include <cstring>

namespace {

// The one process-wide heap: set at process attach, cleared at detach.
HANDLE g_privateHeap = nullptr;

} // namespace

uint32_t CreatePrivateHeap() {
    // A maximum size of 0 makes the heap growable, and flags of 0 keep its built-in locking
    // between threads.
    g_privateHeap = HeapCreate(0, PRIVATE_HEAP_INITIAL_SIZE, 0);
    return g_privateHeap != nullptr;
}

namespace {
// Test failure injection by tag: the n-th allocation carrying the tag fails once.
struct TagFailure {
    uint32_t Tag;
    uint32_t Countdown; // 0: off
};
TagFailure g_tagFailure{};

bool TagFailureHit(uint32_t tag) {
    if (g_tagFailure.Countdown == 0 || tag != g_tagFailure.Tag)
        return false;
    // With n = 2 the first matching allocation takes the countdown to 1 and passes, the second
    // takes it to 0 and fails, and 0 then switches the injection off.
    return --g_tagFailure.Countdown == 0;
}
} // namespace

// Replaces an earlier setting; n = 1 fails the next allocation with the tag and n = 0 disarms.
void PrivateHeapFailNthOfTag(uint32_t tag, uint32_t n) {
    g_tagFailure = {tag, n};
}

void DestroyPrivateHeap() {
    // Destroying the heap also frees the blocks still allocated from it, so no pointer into it may
    // be used afterwards.
    if (g_privateHeap)
        HeapDestroy(g_privateHeap);
    g_privateHeap = nullptr;
    g_tagFailure = {};
}

HANDLE GetPrivateHeap() {
    return g_privateHeap;
}

void* PrivateHeapAlloc(uint32_t flags, uint32_t size, uint32_t tag) {
    (void)flags;
    // The heap is tested first, so a call without one does not use up the failure countdown.
    if (!g_privateHeap || TagFailureHit(tag))
        return nullptr;
    return HeapAlloc(g_privateHeap, HEAP_ZERO_MEMORY, size);
}

void PrivateHeapFree(void* block) {
    PrivateHeapRelease(block);
}

void* PrivateHeapAllocSized(uint32_t size, uint32_t tag) {
    return PrivateHeapAlloc(0, size, tag);
}

bool PrivateHeapRelease(void* block) {
    if (!g_privateHeap || !block)
        return false;
    return HeapFree(g_privateHeap, 0, block) != FALSE;
}

uint32_t AllocTagged(uint32_t size, uint32_t tag, void** out) {
    // A refused argument leaves *out untouched, whereas a failed allocation sets it to null.
    if (size == 0)
        return HAL_NOTHING_TO_DO;
    if (!out)
        return HAL_NOTHING_TO_DO;
    *out = PrivateHeapAlloc(0, size, tag);
    return *out ? HAL_OK : HAL_NO_MEMORY;
}

uint32_t FreeTagged(void* block) {
    if (block)
        PrivateHeapFree(block);
    return HAL_OK;
}

uint32_t CtxAllocTagged(void* context, uint32_t size, uint32_t tag, void** out) {
    (void)context;
    return AllocTagged(size, tag, out);
}

uint32_t CtxFreeTagged(void* context, void* block) {
    (void)context;
    return FreeTagged(block);
}

uint32_t CtxGrowArray(void* context, void** array, uint32_t* count, uint32_t added, uint32_t elementSize) {
    (void)context;
    return GrowArray(array, count, added, elementSize);
}

uint32_t AllocDescribedBuffer(void* context, BUFFER_DESCRIPTOR* descriptor) {
    (void)context;
    if (!descriptor || descriptor->Size == 0)
        return HAL_NOTHING_TO_DO;
    // An earlier Block is overwritten without being freed, so the caller releases it first.
    descriptor->Block = PrivateHeapAlloc(descriptor->Flags & 1, descriptor->Size, descriptor->Tag);
    return descriptor->Block ? HAL_OK : HAL_NO_MEMORY;
}

uint32_t FreeDescribedBuffer(void* context, void** block) {
    (void)context;
    // The caller's pointer is read but not cleared, so it must not be passed in again.
    if (block && *block)
        PrivateHeapFree(*block);
    return HAL_OK;
}

uint32_t AllocZeroedBuffer(uint32_t size, uint32_t tag, BUFFER_HOLDER* holder) {
    if (size == 0 || !holder)
        return HAL_NOTHING_TO_DO;
    void* block = PrivateHeapAllocSized(size, tag);
    if (!block) {
        holder->Block = nullptr;
        return HAL_NO_MEMORY;
    }
    std::memset(block, 0, size);
    holder->Block = block;
    return HAL_OK;
}

// A pointer the heap does not own is refused by the heap and the refusal is swallowed, as a fault in the
// free would be.
uint32_t FreeZeroedBuffer(void* block) {
    if (block)
        PrivateHeapRelease(block);
    return HAL_OK;
}

uint32_t ProbeWritable(void* buffer) {
    if (!buffer)
        return 1;
    // IsBadWritePtr answers nonzero when the memory cannot be written, hence the inversion. A null
    // buffer was already accepted above, unlike in ProbeWritableBytes, which accepts null only
    // with size 0.
    return IsBadWritePtr(buffer, 1) ? 0 : 1;
}

uint32_t ProbeWritableBytes(void* buffer, uint32_t size) {
    if (size == 0)
        return 1;
    return buffer && !IsBadWritePtr(buffer, size) ? 1 : 0;
}

uint32_t ReallocBlock(void* oldBlock, uint32_t oldSize, uint32_t newSize, void** out) {
    if (!out)
        return HAL_NOTHING_TO_DO;
    // A shrinking request would copy past the new block; a missing old block has nothing to copy from.
    if (newSize < oldSize || (!oldBlock && oldSize != 0))
        return HAL_NO_MEMORY;
    void* block = PrivateHeapAlloc(1, newSize, TAG_GENERAL);
    if (!block) {
        *out = nullptr;
        return HAL_NO_MEMORY;
    }
    if (oldSize)
        std::memcpy(block, oldBlock, oldSize);
    // Growing from 12 to 20 bytes copies bytes 0 to 11 and clears 12 to 19.
    std::memset(static_cast<uint8_t*>(block) + oldSize, 0, newSize - oldSize);
    // The old block is freed only after the copy, so on each failure path above it still belongs
    // to the caller.
    if (oldBlock)
        PrivateHeapFree(oldBlock);
    *out = block;
    return HAL_OK;
}

uint32_t GrowArray(void** array, uint32_t* count, uint32_t added, uint32_t elementSize) {
    if (!array || !count)
        return HAL_NO_MEMORY;
    // Sizes are computed wide: a count the application chooses must not wrap into a small block.
    uint64_t newCount = static_cast<uint64_t>(*count) + added;
    uint64_t newBytes = newCount * elementSize;
    uint64_t oldBytes = static_cast<uint64_t>(*count) * elementSize;
    // Both tests are needed: newCount can come close to 2^33, where the byte product may wrap even
    // 64 bits, but once it fits 32 bits the product cannot. For example, 0x40000000 elements of 4
    // bytes need 2^32 bytes and are refused.
    if (newCount > UINT32_MAX || newBytes > UINT32_MAX)
        return HAL_NO_MEMORY;
    if (*array) {
        void* grown = nullptr;
        if (ReallocBlock(*array, static_cast<uint32_t>(oldBytes), static_cast<uint32_t>(newBytes), &grown) != HAL_OK)
            return HAL_NO_MEMORY;
        *array = grown;
    } else {
        if (newBytes == 0)
            return HAL_NO_MEMORY;
        // A null array still counts its old elements: *count = 3 with added = 2 allocates five
        // zeroed ones. On failure, *array and *count keep their values.
        void* block = PrivateHeapAlloc(1, static_cast<uint32_t>(newBytes), TAG_GENERAL);
        if (!block)
            return HAL_NO_MEMORY;
        *array = block;
    }
    *count = static_cast<uint32_t>(newCount);
    return HAL_OK;
}

uint32_t GetOwnerId(const void* any) {
    (void)any;
    return OWNER_ID;
}

uint32_t ReadPerfCounter(int64_t* value) {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // These are raw ticks, which become time only when divided by the counter's frequency.
    if (value)
        *value = count.QuadPart;
    return HAL_OK;
}

// The floating-point service of user mode needs no save area (it answers a size of 0), so nothing is saved
// and the callers, which ignore the result, run unaffected.
uint32_t SaveFpuState(void** saveBuffer) {
    // The null makes a later RestoreFpuState with this buffer free nothing.
    if (saveBuffer)
        *saveBuffer = nullptr;
    return HAL_NOT_AVAILABLE;
}

uint32_t RestoreFpuState(void* saveBuffer) {
    if (saveBuffer)
        PrivateHeapFree(saveBuffer);
    return HAL_OK;
}

HANDLE OpenDriverFile(const char16_t* name) {
    // OPEN_ALWAYS creates a missing file and opens an existing one without truncating it.
    HANDLE h = CreateFileW(name, GENERIC_ALL, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; mapping it lets
    // callers test for null.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void* ReadWholeFile(HANDLE file, uint32_t* bytes) {
    (void)file;
    if (bytes)
        *bytes = 0;
    return nullptr;
}

void CloseDriverFile(HANDLE file) {
    CloseHandle(file);
}
