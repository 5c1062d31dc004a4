// Result codes used throughout the user-mode driver's hardware layer.
#pragma once

#include <cstdint>

inline constexpr uint32_t HAL_OK = 0;            // success
inline constexpr uint32_t HAL_NOTHING_TO_DO = 1; // bad argument, size 0, nothing to free, value missing
inline constexpr uint32_t HAL_NO_MEMORY = 3;     // out of memory
inline constexpr uint32_t HAL_FAILED = 4;        // failure
inline constexpr uint32_t HAL_NOT_AVAILABLE = 5; // operation not available
inline constexpr uint32_t HAL_HW_FAILED = 7;     // allocation or request failed in the hardware layer
