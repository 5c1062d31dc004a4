// Executable memory of the Win32 stand-in: VirtualAlloc with MEM_COMMIT and PAGE_EXECUTE_READWRITE and
// VirtualFree with MEM_RELEASE, over mmap/munmap with read, write and execute rights. Tests can count
// outstanding commits and fail the n-th commit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/page_protection.h"

using DWORD = uint32_t;
using BOOL = int32_t;
using LPVOID = void*;
using SIZE_T = size_t;

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

// Commits `size` bytes (rounded up to pages) at an address of the system's choice; `address` must be
// null. Null on failure. The memory reads as zero.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Releases a whole region from VirtualAlloc (size 0, MEM_RELEASE). FALSE for anything else.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

namespace plat::win32 {

size_t VirtualCommitCount();                   // regions committed and not released
size_t VirtualAllocCalls();                    // VirtualAlloc calls since reset
size_t VirtualRegionSize(const void* address); // 0 when not a live region
void VirtualAllocFailNth(size_t n);            // fail the n-th VirtualAlloc from now (1 = next); 0 = off
void VirtualFreeFailNext();                    // the next VirtualFree fails and keeps the region
// Releases every live region and clears counters and injection.
void ResetVirtualMemory();

} // namespace plat::win32
