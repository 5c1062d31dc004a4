// The process-wide private heap of the user-mode driver, the tagged allocation forms on it, and thin
// wrappers over the operating-system services the hardware layer uses (counter, files, floating-point state).
#pragma once

#include <cstdint>

#include "UserModeDX/base/results_services.h"
#include "platform/kernel/nt_types.h"

// A tag is four characters in memory order.
constexpr uint32_t MakeHeapTag(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

inline constexpr uint32_t TAG_SURFACE = MakeHeapTag("DTz0");       // surfaces, layouts, resource-engine buffers
inline constexpr uint32_t TAG_ENGINE_3D = MakeHeapTag("DTz1");     // 3D context, shaders, declarations, programs
inline constexpr uint32_t TAG_HAL_CONTEXT = MakeHeapTag("DTz2");   // hardware context and its chip block
inline constexpr uint32_t TAG_CMDBUF = MakeHeapTag("DTz3");        // command-buffer manager
inline constexpr uint32_t TAG_DRAW = MakeHeapTag("DTz4");          // draw module and vertex-cache map
inline constexpr uint32_t TAG_UNUSED5 = MakeHeapTag("DTz5");       // not used
inline constexpr uint32_t TAG_FRONT_END = MakeHeapTag("DTz6");     // front-end resource, allocation, overlay records
inline constexpr uint32_t TAG_MATH = MakeHeapTag("DTz7");          // math record
inline constexpr uint32_t TAG_SYSTEM_MEMORY = MakeHeapTag("DTz8"); // system memory standing in for video memory
inline constexpr uint32_t TAG_VIDEO = MakeHeapTag("DTz9");         // video context and work buffers
inline constexpr uint32_t TAG_GENERAL = MakeHeapTag("DTz ");       // general

// Argument of AllocDescribedBuffer.
struct BUFFER_DESCRIPTOR {
    uint32_t Size; // bytes
    uint32_t Tag;
    uint32_t Flags; // bit 0 goes to the heap as its flags word
    void* Block;    // written by the call
};
static_assert(sizeof(void*) != 4 || sizeof(BUFFER_DESCRIPTOR) == 16);

// Argument of AllocZeroedBuffer.
struct BUFFER_HOLDER {
    void* Block;
};

inline constexpr uint32_t PRIVATE_HEAP_INITIAL_SIZE = 0x10000;
inline constexpr uint32_t OWNER_ID = 12345678;

// ---- the heap
uint32_t CreatePrivateHeap(); // nonzero on success
void DestroyPrivateHeap();    // releases every block at once; clears the handle
HANDLE GetPrivateHeap();
void* PrivateHeapAlloc(uint32_t flags, uint32_t size, uint32_t tag); // zero-filled or null; flags and tag ignored
void PrivateHeapFree(void* block);
// The second pair, which takes only size and tag; behaves like the first.
void* PrivateHeapAllocSized(uint32_t size, uint32_t tag);
bool PrivateHeapRelease(void* block); // false when the heap refused the block
// Test control: the n-th allocation with the tag from now on fails (1 = the next one); 0 turns it off. Cleared
// with the heap.
void PrivateHeapFailNthOfTag(uint32_t tag, uint32_t n);

// ---- tagged forms: 0, 1 (size 0), 3 (no memory)
uint32_t AllocTagged(uint32_t size, uint32_t tag, void** out);
uint32_t FreeTagged(void* block);
uint32_t CtxAllocTagged(void* context, uint32_t size, uint32_t tag, void** out);
uint32_t CtxFreeTagged(void* context, void* block);
uint32_t CtxGrowArray(void* context, void** array, uint32_t* count, uint32_t added, uint32_t elementSize);
uint32_t AllocDescribedBuffer(void* context, BUFFER_DESCRIPTOR* descriptor);
uint32_t FreeDescribedBuffer(void* context, void** block);
uint32_t AllocZeroedBuffer(uint32_t size, uint32_t tag, BUFFER_HOLDER* holder);
uint32_t FreeZeroedBuffer(void* block);
// 1 when the first byte can be read and written back (or the pointer is null), 0 when it faults.
uint32_t ProbeWritable(void* buffer);
// 1 when every byte of the range can be written (a range of 0 bytes included), 0 when one faults.
uint32_t ProbeWritableBytes(void* buffer, uint32_t size);
// New size not below the old; the tail is zero; the old block is freed. 0, or 3 with null stored.
uint32_t ReallocBlock(void* oldBlock, uint32_t oldSize, uint32_t newSize, void** out);
// Grows by exactly the number of elements asked for. 0, or 3 with array and count unchanged.
uint32_t GrowArray(void** array, uint32_t* count, uint32_t added, uint32_t elementSize);

// ---- operating-system wrappers
uint32_t GetOwnerId(const void* any);
uint32_t ReadPerfCounter(int64_t* value);
uint32_t SaveFpuState(void** saveBuffer); // 5: the user-mode floating-point service saves nothing
uint32_t RestoreFpuState(void* saveBuffer);
HANDLE OpenDriverFile(const char16_t* name);       // null on failure
void* ReadWholeFile(HANDLE file, uint32_t* bytes); // reads nothing: 0 bytes, null
void CloseDriverFile(HANDLE file);
