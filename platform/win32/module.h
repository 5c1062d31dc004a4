// The module-name service of the Win32 stand-in: GetModuleFileNameA for the process's main module, whose path a
// test sets, with a failure mode.
#pragma once

#include <string>

#include "platform/win32/win32.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;

inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;

// Only the main module (module null) is known. Copies the path and answers its length; a path that does not
// fit is cut to size - 1 characters, terminated, and the answer is size (ERROR_INSUFFICIENT_BUFFER). 0 on
// failure, with the last error set.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace plat::win32 {

// The default path names no known program.
inline constexpr const char* kDefaultModulePath = "C:\\Program Files\\Sample\\SAMPLE.EXE";

void SetModuleFileName(const std::string& path);
// While set, every GetModuleFileNameA fails (answer 0, last error ERROR_ACCESS_DENIED).
void SetModuleFileNameFails(bool fails);
size_t ModuleFileNameCalls();
// Back to the default path, no failure, no calls counted.
void ResetModuleFileName();

} // namespace plat::win32
