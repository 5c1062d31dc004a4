// The page-protection value that the kernel's sections and the Win32 stand-in's virtual memory share.
#pragma once

#include <cstdint>

inline constexpr uint32_t PAGE_READWRITE = 0x04;
