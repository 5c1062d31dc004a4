// The heap services DrvAlloc and DrvFree stand on: the private heap's tagged forms and the standard
// library heap wrapper of the Win32 layer.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include("UserModeDX/hal/private_heap.h")
#include "UserModeDX/hal/private_heap.h"
#else
uint32_t AllocTagged(uint32_t size, uint32_t tag, void** out);
uint32_t FreeTagged(void* block);
#define ORX_DDI_HEAP_PENDING 1
#endif

#if __has_include("platform/win32/win32.h")
#include "platform/win32/win32.h"
#else
void* CrtMalloc(size_t bytes);
bool CrtFree(void* block);
#define ORX_DDI_CRT_PENDING 1
#endif
