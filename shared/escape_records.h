// The private-data records a user-mode process sends to the miniport through the escape call. The miniport
// tells them apart by their size. On the 32-bit target the request is 24 bytes and the fence request 16;
// where pointers are wider both records take their natural size, and both sides use sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

// A video request packet addressed to the miniport: a version check (code 8) or a sub-command (code
// 0x3000, the sub-command in the first input dword). Every pointer in it is an address of the caller.
struct ESCAPE_REQUEST {
    uint32_t Code;     // in: ESCAPE_CODE_*; out: 1 on success, else as the sub-command leaves it
    void* StatusBlock; // the miniport's own while it works; null when the record goes back
    void* InputBuffer; // first dword: the version or the sub-command
    uint32_t InputBufferLength;
    void* OutputBuffer;
    uint32_t OutputBufferLength; // some sub-commands rewrite it
};

inline constexpr uint32_t ESCAPE_CODE_VERSION = 8;
inline constexpr uint32_t ESCAPE_CODE_SUBCOMMAND = 0x3000;
inline constexpr uint32_t ESCAPE_INTERFACE_VERSION = 0x3000;

// The shared counter (code 1) and the fence page (code 2).
struct ESCAPE_FENCE_REQUEST {
    uint32_t Code;
    uint32_t Operation;
    uint32_t Argument; // the slot index to free
    uintptr_t Result;  // the counter, the user address of the fence page, or a slot index
};

inline constexpr uint32_t FENCE_ESCAPE_COUNTER = 1;
inline constexpr uint32_t FENCE_ESCAPE_PAGE = 2;
// Operations of code 1.
inline constexpr uint32_t FENCE_COUNTER_READ = 0;
inline constexpr uint32_t FENCE_COUNTER_INCREMENT = 1;
inline constexpr uint32_t FENCE_COUNTER_DECREMENT = 2;
// Operations of code 2.
inline constexpr uint32_t FENCE_PAGE_MAP = 0;
inline constexpr uint32_t FENCE_SLOT_ALLOCATE = 1;
inline constexpr uint32_t FENCE_SLOT_FREE = 2;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ESCAPE_REQUEST) == 24);
static_assert(offsetof(ESCAPE_REQUEST, StatusBlock) == 4);
static_assert(offsetof(ESCAPE_REQUEST, InputBuffer) == 8);
static_assert(offsetof(ESCAPE_REQUEST, InputBufferLength) == 12);
static_assert(offsetof(ESCAPE_REQUEST, OutputBuffer) == 16);
static_assert(offsetof(ESCAPE_REQUEST, OutputBufferLength) == 20);
static_assert(sizeof(ESCAPE_FENCE_REQUEST) == 16);
static_assert(offsetof(ESCAPE_FENCE_REQUEST, Result) == 12);
#endif
static_assert(sizeof(ESCAPE_REQUEST) != sizeof(ESCAPE_FENCE_REQUEST), "the escape tells the records apart by size");
