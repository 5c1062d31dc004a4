// The C runtime heap and files as the user-mode driver sees them. Driver sources that include this header call malloc
// and free as a Windows driver built against the C runtime does; the calls reach the stand-in C library heap
// (plat::win32::CrtMalloc and CrtFree), which counts live blocks and takes failure injection from tests
// (plat::win32::CrtLiveBlocks, CrtFailNth). free ignores a pointer that is not a live block.
//
// The two names are function-like macros, so only driver sources include this header, and the C library's own
// declarations are read before the macros exist.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"

#define malloc(bytes) ::plat::win32::CrtMalloc(bytes)
#define free(block) static_cast<void>(::plat::win32::CrtFree(block))
#define fopen(name, mode) ::plat::win32::CrtFopen(name, mode)
#define fclose(file) ::plat::win32::CrtFclose(file)
