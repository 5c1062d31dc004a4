// Basic kernel types and status codes of the kernel stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONG64 = uint64_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using CSHORT = int16_t;
using SIZE_T = size_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using PVOID = void*;
using HANDLE = void*;
using NTSTATUS = int32_t;
using KIRQL = uint8_t;
using KPROCESSOR_MODE = int8_t;
using ACCESS_MASK = uint32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Both members cover the same 8 bytes, so writing QuadPart sets both halves. On a little-endian
// target a QuadPart of -10000 reads back as LowPart 0xFFFFD8F0 and HighPart -1; the signed
// HighPart carries the sign.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PHYSICAL_ADDRESS = LARGE_INTEGER;
// Code that splits a 64-bit value into two 32-bit halves relies on there being no padding here.
static_assert(sizeof(LARGE_INTEGER) == 8);

// Only the sign bit decides. STATUS_TIMEOUT (0x102) and STATUS_PENDING (0x103) are positive and so
// pass as success; a caller that must tell a timeout from a completed wait has to compare the code
// itself.
inline constexpr bool NT_SUCCESS(NTSTATUS s) {
    return s >= 0;
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// The literal 0xC0000001 is too large for int32_t, so the cast turns it into -1073741823. That
// negative value is what makes NT_SUCCESS reject it.
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
inline constexpr NTSTATUS STATUS_ILLEGAL_INSTRUCTION = static_cast<NTSTATUS>(0xC000001D);
inline constexpr NTSTATUS STATUS_PRIVILEGED_INSTRUCTION = static_cast<NTSTATUS>(0xC0000096);
inline constexpr NTSTATUS STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER = static_cast<NTSTATUS>(0xC01E0001);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
inline constexpr NTSTATUS STATUS_CONFLICTING_ADDRESSES = static_cast<NTSTATUS>(0xC0000018);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
// The leading 8 marks a warning rather than an error, but the sign bit is set, so NT_SUCCESS is
// false here too.
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002);
inline constexpr NTSTATUS STATUS_IN_PAGE_ERROR = static_cast<NTSTATUS>(0xC0000006);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
// Distinct from STATUS_INVALID_PARAMETER, so a caller comparing against one will not match the
// other. RtlAnsiStringToUnicodeString returns this one for a source that is too long.
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = static_cast<NTSTATUS>(0xC00000F0);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024);
inline constexpr NTSTATUS STATUS_ILLEGAL_FUNCTION = static_cast<NTSTATUS>(0xC00000AF);

// IRQL levels.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
// KeAcquireSpinLock raises to this level, and the caller gets the earlier level back to restore on
// release.
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL DEVICE_LEVEL = 5;
inline constexpr KIRQL HIGH_LEVEL = 31;

inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

inline constexpr ULONG PAGE_SIZE = 4096;
// Must stay the base-2 logarithm of PAGE_SIZE: 1 << 12 is 4096. Change the two together.
inline constexpr ULONG PAGE_SHIFT = 12;

// Win32 codes that kernel-side request layers use.
inline constexpr ULONG NO_ERROR = 0;
// These failures are small positive numbers, so NT_SUCCESS would take 87 for success. Compare them
// with NO_ERROR instead, and do not mix them with NTSTATUS values.
inline constexpr ULONG ERROR_INVALID_FUNCTION = 1;
inline constexpr ULONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ULONG ERROR_INVALID_PARAMETER = 87;
inline constexpr ULONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ULONG ERROR_INVALID_NAME = 123;
inline constexpr ULONG ERROR_MORE_DATA = 234;

// A counted string: readers must go by Length, since a terminator is not guaranteed. The 16-bit
// byte counts limit the text to 32767 units.
struct UNICODE_STRING {
    USHORT Length; // bytes, without terminator
    // Capacity of Buffer in bytes, including room for a terminator if there is one. For "abc" set
    // up by RtlInitUnicodeString, Length is 6 and MaximumLength is 8.
    USHORT MaximumLength;
    WCHAR* Buffer;
};
struct ANSI_STRING {
    // One byte per character here, so "abc" gives Length 3 and MaximumLength 4.
    USHORT Length;
    USHORT MaximumLength;
    CHAR* Buffer;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}

struct IO_STATUS_BLOCK {
    // Status and Pointer share storage, so storing one overwrites the other. With 64-bit pointers
    // Status covers just half of the union.
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
