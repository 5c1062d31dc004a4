// The calling convention of every function the Direct3D runtime calls in the driver and of every callback the
// runtime hands to it: stdcall on the 32-bit target, the platform's default elsewhere.
#pragma once

#if defined(__i386__)
#define APIENTRY __attribute__((stdcall))
#else
#define APIENTRY
#endif
