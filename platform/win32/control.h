// Test-side control of the Win32 stand-in: heap accounting and failure injection, captured debugger output,
// display devices, version, open handles, and a reset of all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace plat::win32 {

// Releases every heap, C library block, file and key handle; restores the default display devices and
// version; clears captured output and failure injection.
void ResetWin32();

// ---- heaps
size_t HeapCount();                 // heaps created and not destroyed
size_t HeapLiveBlocks();            // all heaps
size_t HeapLiveBlocks(HANDLE heap); // one heap
bool HeapIsLive(HANDLE heap, const void* block);
size_t HeapBlockSize(HANDLE heap, const void* block); // 0 when not live
size_t HeapAllocationCount();                         // HeapAlloc calls since reset
// Fail the n-th HeapAlloc from now (1 = the next one); 0 turns injection off.
void HeapFailNth(size_t n);
// Fail every HeapAlloc from the n-th on.
void HeapFailFrom(size_t n);
// Fail the next HeapCreate.
void HeapCreateFailNext();

// ---- the C library heap wrapper
size_t CrtLiveBlocks();
void CrtFailNth(size_t n);

// ---- guarded reads of application memory
// A range whose bytes fault when GuardedRead touches them.
void GuardedReadFaultRange(const void* begin, size_t bytes);
// Every GuardedRead after the next n succeed fails (0 turns it off); the calls so far.
void GuardedReadFailAfter(size_t n);
size_t GuardedReadCount();

// ---- debugger output
std::vector<std::string> DebugStrings(); // one entry per OutputDebugStringA call
void ClearDebugStrings();

// ---- display devices
struct DisplayDevice {
    std::string name; // "\\.\DISPLAY1"
    std::string text; // adapter description
    uint32_t stateFlags = 0;
    std::string id;  // "PCI\VEN_...&DEV_...."
    std::string key; // registry key of the device
};
// The default list: one primary device whose key is plat::reg::kAdapterDeviceKey.
std::vector<DisplayDevice> DefaultDisplayDevices();
void SetDisplayDevices(std::vector<DisplayDevice> devices);
size_t EnumDisplayDevicesCalls();

// ---- version (default: NT 6.0, build 6000, no service pack)
void SetVersion(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build, const std::string& servicePack);

// ---- handles
size_t OpenFileHandles();
size_t OpenRegistryKeys();
size_t RegistryOpenCalls(); // RegOpenKeyA calls since reset

// ---- registry writes
// A protected key refuses RegSetValueExW with ERROR_ACCESS_DENIED, as a key below HKEY_LOCAL_MACHINE does for
// a process without administrator rights.
void SetKeyWriteProtected(const std::string& key, bool isProtected);
struct RegistrySetAttempt {
    std::string key; // normalised
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
    LONG status;
};
// Every RegSetValueExW call since reset, refused or not (the registry's write log holds those that landed).
const std::vector<RegistrySetAttempt>& RegistrySetAttempts();

} // namespace plat::win32
