// The registry value types under their Windows names, in the global namespace as the kernel and Win32 headers
// declare them. The kernel stand-in (ntddk.h), the Win32 stand-in (win32.h) and the registry store
// (plat::reg) all use these same constants.
#pragma once

#include <cstdint>

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
