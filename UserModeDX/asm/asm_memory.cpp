// The assembler's size-prefixed blocks on the private heap and the scanners' support routines.
#include "UserModeDX/asm/asm_memory.h"

#include <cstdarg>
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

// The caller's pointer lies ASM_BLOCK_HEADER_BYTES past the start of the heap block, and the heap
// functions need that start. The pointer must be non-null and come from AsmAlloc or AsmRealloc.
uint8_t* Header(const void* block) {
    return static_cast<uint8_t*>(const_cast<void*>(block)) - ASM_BLOCK_HEADER_BYTES;
}

} // namespace

void* AsmAlloc(uint32_t size) {
    // With a 4-byte header a size of 0xFFFFFFFC would wrap the sum to 0, and the heap would hand
    // out a block far too small.
    if (size > UINT32_MAX - ASM_BLOCK_HEADER_BYTES)
        return nullptr;
    void* raw = nullptr;
    if (AllocTagged(size + ASM_BLOCK_HEADER_BYTES, TAG_ENGINE_3D, &raw) != HAL_OK)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return static_cast<uint8_t*>(raw) + ASM_BLOCK_HEADER_BYTES;
}

void AsmFree(void* block) {
    if (block != nullptr)
        FreeTagged(Header(block));
}

uint32_t AsmBlockSize(const void* block) {
    uint32_t size = 0;
    if (block != nullptr)
        std::memcpy(&size, Header(block), sizeof size);
    return size;
}

void* AsmRealloc(void* block, uint32_t newSize) {
    if (block == nullptr)
        return AsmAlloc(newSize);
    if (newSize > UINT32_MAX - ASM_BLOCK_HEADER_BYTES)
        return nullptr;
    const uint32_t oldSize = AsmBlockSize(block);
    // Equal sizes take the path below, so this branch handles real shrinking only.
    if (newSize < oldSize) {
        // The heap's copy only grows: take a new block and copy what fits.
        void* smaller = AsmAlloc(newSize);
        if (smaller == nullptr)
            return nullptr;
        if (newSize != 0)
            std::memcpy(smaller, block, newSize);
        // Released only after the copy, so a failed allocation above leaves the caller's block
        // intact.
        AsmFree(block);
        return smaller;
    }
    void* raw = nullptr;
    if (ReallocBlock(Header(block), oldSize + ASM_BLOCK_HEADER_BYTES, newSize + ASM_BLOCK_HEADER_BYTES, &raw) != HAL_OK)
        return nullptr; // the old block was not released
    // The header moved along with the contents and still holds the old count; without this
    // AsmBlockSize would report the former size.
    std::memcpy(raw, &newSize, sizeof newSize);
    return static_cast<uint8_t*>(raw) + ASM_BLOCK_HEADER_BYTES;
}

int32_t AsmIsInteractiveInput() {
    return 0;
}

int32_t AsmTraceMessage(const char* format, ...) {
    char text[ASM_TRACE_BUFFER_BYTES];
    va_list args;
    va_start(args, format);
    FormatMiniNV(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    return 0;
}
