// Library loading in the Win32 stand-in: LoadLibraryA, GetProcAddress and FreeLibrary over modules that live
// in the process already. A test registers a module by file name with the entry points it exports; loading any
// other name fails as a missing file would. Every call is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32/module.h"

using FARPROC = void (*)();

inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;

// The module's handle (the same for every load, counted), or null with ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR name);
// The entry point, or null with ERROR_PROC_NOT_FOUND (or ERROR_INVALID_HANDLE for a module not loaded).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// TRUE and one load fewer; FALSE for a handle not loaded.
BOOL FreeLibrary(HMODULE module);

namespace plat::win32 {

// Makes a module of this file name (compared without regard to case) loadable with these entry points.
void RegisterLibrary(const std::string& name, const std::map<std::string, FARPROC>& exports);
// Loads of the module not yet freed (0 for a name not registered).
int LibraryLoadCount(const std::string& name);
// "LoadLibraryA <name>", "GetProcAddress <entry>", "FreeLibrary <name>", in order.
std::vector<std::string> LibraryCalls();
// Forgets every module and call.
void ResetLibraries();

} // namespace plat::win32
