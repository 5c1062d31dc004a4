// Debugger output, last error, performance counter over the kernel stand-in's virtual clock, the one-byte
// probe and IsBadWritePtr over it, the version record and display-device enumeration.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/library.h"
#include "platform/win32/module.h"
#include "platform/win32/win32_state.h"

using namespace plat::win32::detail;

namespace plat::win32::detail {
Win32State& W() {
    static Win32State state;
    return state;
}
} // namespace plat::win32::detail

namespace {

template <size_t N> void CopyBounded(CHAR (&dst)[N], const std::string& src) {
    size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

} // namespace

DWORD GetLastError() {
    return W().lastError;
}
void SetLastError(DWORD error) {
    W().lastError = error;
}

void OutputDebugStringA(LPCSTR text) {
    W().debugStrings.emplace_back(text ? text : "");
}

// The virtual clock counts 100 ns units; the counter runs at 10 MHz on it.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count)
        return FALSE;
    count->QuadPart = plat::Now();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        W().lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    auto& w = W();
    info->dwMajorVersion = w.major;
    info->dwMinorVersion = w.minor;
    info->dwBuildNumber = w.build;
    info->dwPlatformId = w.platformId;
    CopyBounded(info->szCSDVersion, w.servicePack);
    return TRUE;
}

// One probe per page the range touches: the first byte, then the first byte of each following page.
BOOL IsBadWritePtr(LPVOID lp, UINT_PTR ucb) {
    if (ucb == 0)
        return FALSE;
    const uintptr_t start = reinterpret_cast<uintptr_t>(lp);
    if (!lp || ucb - 1 > UINTPTR_MAX - start)
        return TRUE;
    const uintptr_t last = start + (ucb - 1);
    const uintptr_t pageMask = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1;
    for (uintptr_t at = start;; at = (at | pageMask) + 1) {
        if (!plat::win32::ProbeByteWritable(reinterpret_cast<void*>(at)))
            return TRUE;
        if ((at | pageMask) >= last)
            return FALSE;
    }
}

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, DISPLAY_DEVICEA* displayDevice, DWORD flags) {
    (void)flags;
    auto& w = W();
    ++w.enumCalls;
    if (device || !displayDevice || displayDevice->cb < sizeof(DISPLAY_DEVICEA) || index >= w.displays.size())
        return FALSE;
    const plat::win32::DisplayDevice& d = w.displays[index];
    CopyBounded(displayDevice->DeviceName, d.name);
    CopyBounded(displayDevice->DeviceString, d.text);
    displayDevice->StateFlags = d.stateFlags;
    CopyBounded(displayDevice->DeviceID, d.id);
    CopyBounded(displayDevice->DeviceKey, d.key);
    return TRUE;
}

namespace plat::win32 {

// The byte travels through a pipe: out of the address, then back into it. The kernel answers EFAULT for an
// address that cannot be read or written instead of raising a fault, so no signal handler is needed. Raw
// system calls keep the sanitizers' interceptors out of the way.
bool ProbeByteWritable(void* address) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    bool ok = ::syscall(SYS_write, fds[1], address, 1) == 1 && ::syscall(SYS_read, fds[0], address, 1) == 1;
    ::close(fds[0]);
    ::close(fds[1]);
    return ok;
}

std::vector<std::string> DebugStrings() {
    return W().debugStrings;
}
void ClearDebugStrings() {
    W().debugStrings.clear();
}

std::vector<DisplayDevice> DefaultDisplayDevices() {
    return {DisplayDevice{"\\\\.\\DISPLAY1", "Display adapter",
                          DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE |
                              DISPLAY_DEVICE_VGA_COMPATIBLE,
                          "PCI\\VEN_5133&DEV_1234&SUBSYS_00000000&REV_00", std::string(plat::reg::kAdapterDeviceKey)}};
}
void SetDisplayDevices(std::vector<DisplayDevice> devices) {
    W().displays = std::move(devices);
}
size_t EnumDisplayDevicesCalls() {
    return W().enumCalls;
}

void SetVersion(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build, const std::string& servicePack) {
    auto& w = W();
    w.platformId = platformId;
    w.major = major;
    w.minor = minor;
    w.build = build;
    w.servicePack = servicePack;
}

void ResetWin32() {
    detail::ReleaseHeaps();
    detail::ReleaseFiles();
    detail::ResetGuardedReads();
    W() = detail::Win32State{};
    ResetModuleFileName();
    ResetLibraries();
}

} // namespace plat::win32
