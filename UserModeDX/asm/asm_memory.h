// The assembler's own small allocator on the private heap (each block remembers its size in front of it) and the
// scanners' small support routines.
#pragma once

#include <cstdint>

// The block's byte count in front of it: 4 bytes on the 32-bit target; 8 where pointers are 8 bytes, so that
// the records placed in a block stay aligned (the count then fills the first 4).
inline constexpr uint32_t ASM_BLOCK_HEADER_BYTES = sizeof(void*) > 4 ? 8 : 4;
inline constexpr uint32_t ASM_TRACE_BUFFER_BYTES = 1024;

// A zero-filled block of size bytes (size 0 is valid), or null when the heap has no room or size + 4 does
// not fit 32 bits.
void* AsmAlloc(uint32_t size);
// Releases a block of AsmAlloc; null is ignored.
void AsmFree(void* block);
// A new block of newSize bytes holding the old contents (as many as fit), zero behind them; the old block is
// released. Null when the heap has no room; the old block then stays valid. A null block allocates.
void* AsmRealloc(void* block, uint32_t newSize);
// The byte count of a block of AsmAlloc.
uint32_t AsmBlockSize(const void* block);

// The scanners never read interactively: always 0.
int32_t AsmIsInteractiveInput();
// The scanners' fatal-message sink: formats into a local 1024-byte buffer and discards the text; 0.
int32_t AsmTraceMessage(const char* format, ...);
