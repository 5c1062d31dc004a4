// Guarded access to memory that came from user mode: the stand-in for a probe inside an exception frame.
// Every routine checks that the whole range belongs to the current process (and is writable for a write)
// and reports a failure instead of faulting.
#pragma once

#include "platform/kernel/nt_types.h"

// STATUS_SUCCESS, or STATUS_ACCESS_VIOLATION when the range is not user memory of the current process
// (or an injected fault hits). A zero-length copy succeeds without looking at the address.
NTSTATUS SafeCopyFromUser(void* kernelDest, const void* userSource, SIZE_T bytes);
NTSTATUS SafeCopyToUser(void* userDest, const void* kernelSource, SIZE_T bytes);
// The checks alone, as ProbeForRead/ProbeForWrite do; STATUS_DATATYPE_MISALIGNMENT for a misaligned address.
NTSTATUS SafeProbeForRead(const void* address, SIZE_T bytes, ULONG alignment);
NTSTATUS SafeProbeForWrite(void* address, SIZE_T bytes, ULONG alignment);
