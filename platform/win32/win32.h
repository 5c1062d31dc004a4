// The Win32 stand-in: the few Win32 services the user-mode driver calls (private heaps, registry, display-device
// enumeration, version, performance counter, debugger output, files), written with the Win32 names and
// semantics the driver relies on. Wide strings are UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The access, share and attribute constants are the kernel stand-in's (same names and values).
#include "platform/kernel/ntddk.h"

using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int32_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const char16_t*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LSTATUS = LONG;
using UINT_PTR = uintptr_t;

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// ---- heaps
inline constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
// Frees every block of the heap at once.
BOOL HeapDestroy(HANDLE heap);
// Zero-filled with HEAP_ZERO_MEMORY; otherwise the block holds whatever the memory held before.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// FALSE, changing nothing, when the block is not a live block of the heap.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// ---- critical sections
// A lock that one thread may enter again while it holds it. Initialise before the first use and delete after
// the last; entering an uninitialised section is a fault of the caller.
struct CRITICAL_SECTION {
    void* Lock;          // the lock itself (owned by the stand-in)
    LONG RecursionCount; // times the owning thread has entered
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---- memory probes
// Nonzero when some byte of [lp, lp + ucb) cannot be written (unmapped, read-only, or the range wraps);
// FALSE for ucb == 0. One byte of every page the range touches is read and written back, without faulting.
BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb);

// ---- errors
DWORD GetLastError();
void SetLastError(DWORD error);

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_FILE_EXISTS = 80;

// ---- debugger output and timing
void OutputDebugStringA(LPCSTR text);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- files (inside the sandbox folder that stands for drive C: and the current directory)
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0));

struct SECURITY_ATTRIBUTES;
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD attributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

// ---- display devices
inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
inline constexpr DWORD DISPLAY_DEVICE_MULTI_DRIVER = 0x00000002;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
inline constexpr DWORD DISPLAY_DEVICE_MIRRORING_DRIVER = 0x00000008;
inline constexpr DWORD DISPLAY_DEVICE_VGA_COMPATIBLE = 0x00000010;

struct DISPLAY_DEVICEA {
    DWORD cb;
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEA) == 424);
static_assert(offsetof(DISPLAY_DEVICEA, StateFlags) == 164);
static_assert(offsetof(DISPLAY_DEVICEA, DeviceKey) == 296);

// Adapters only (device must be null); FALSE past the last device or when cb is too small.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, DISPLAY_DEVICEA* displayDevice, DWORD flags);

// ---- version
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// FALSE when dwOSVersionInfoSize is not the record's size.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// ---- registry (over the shared registry store; key and value names compare without case)
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// The value types (REG_NONE, REG_SZ, REG_BINARY, REG_DWORD, ...) come with the kernel stand-in's header.

// Opens an existing key below HKEY_LOCAL_MACHINE (or below a key opened before); ERROR_FILE_NOT_FOUND when
// there is no such key.
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
// Win32 semantics: with data null the size is reported; a buffer shorter than the value gives ERROR_MORE_DATA
// and the needed size, copying nothing; otherwise the value is copied and *dataBytes set to its real size.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes);
LSTATUS RegCloseKey(HKEY key);

namespace plat::win32 {

// Reads the byte at the address and writes it back; false (instead of a fault) when the address cannot be
// read or written. Stands for a one-byte access under structured exception handling.
bool ProbeByteWritable(void* address);

// Copies bytes of application memory under a structured-exception frame: false (nothing defined written
// beyond what was read) when the read faults. Deterministic: faults happen only inside the ranges a test
// declares faulting, or after an injected number of successful reads.
bool GuardedRead(void* destination, const void* source, size_t bytes);

// The C library heap as the driver uses it: the same failure injection as the Win32 heaps and a live-block
// count. Free of a pointer that is not a live block does nothing and answers false.
void* CrtMalloc(size_t bytes);
bool CrtFree(void* block);
// The C library's fopen and fclose as the driver uses them: the name maps inside the sandbox folder as
// CreateFileW's does (a relative name lies in the current folder); a name outside it opens nothing.
FILE* CrtFopen(const char* name, const char* mode);
int CrtFclose(FILE* file);

} // namespace plat::win32
