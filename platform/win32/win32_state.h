// Internal state of the Win32 stand-in, shared by its source files.
#pragma once

#include "platform/kernel/fail_counter.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/control.h"

namespace plat::win32::detail {

using FailCounter = plat::FailCounter;

// Both maps hold raw pointers, so destroying a Heap or clearing a map releases no block memory by
// itself.
struct Heap {
    std::map<void*, size_t> live;          // block -> bytes
    // Keyed by size so that a freed block can be found by its size; a multimap because several
    // freed blocks may share one.
    std::multimap<size_t, void*> recycled; // freed blocks kept for reuse, contents as left
};

struct OpenFile {
    // A plain pointer: erasing the entry does not close the stream.
    FILE* fp;
    std::string path;
};

struct OpenKey {
    std::string path; // normalised
};

struct Win32State {
    std::map<HANDLE, Heap> heaps;
    uintptr_t nextHeap = 0x10000;
    FailCounter heapFail;
    bool heapCreateFail = false;
    size_t heapAllocations = 0;

    std::set<void*> crtLive;
    FailCounter crtFail;

    std::vector<std::string> debugStrings;
    DWORD lastError = 0;

    // The initialiser runs for each new Win32State, so a freshly built state starts with the
    // default devices again.
    std::vector<DisplayDevice> displays = DefaultDisplayDevices();
    size_t enumCalls = 0;

    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD major = 6;
    DWORD minor = 0;
    DWORD build = 6000;
    std::string servicePack;

    std::map<HANDLE, OpenFile> files;
    uintptr_t nextFile = 0x20000;

    std::map<HKEY, OpenKey> keys;
    uintptr_t nextKey = 0x30000;
    size_t regOpens = 0;
    std::set<std::string> protectedKeys;
    std::vector<RegistrySetAttempt> setAttempts;
};

Win32State& W();

void ReleaseHeaps();
void ReleaseFiles();
void ResetGuardedReads();

} // namespace plat::win32::detail
