// Guarded access to memory that came from user mode: the stand-in for a probe inside an exception frame.
// Every routine checks that the whole range belongs to the current process (and is writable for a write)
// and reports a failure instead of faulting.
#pragma once

#include "platform/kernel/nt_types.h"

// STATUS_SUCCESS, or STATUS_ACCESS_VIOLATION when the range is not user memory of the current process
// (or an injected fault hits). A zero-length copy succeeds without looking at the address.
NTSTATUS SafeCopyFromUser(void* kernelDest, const void* userSource, SIZE_T bytes);
NTSTATUS SafeCopyToUser(void* userDest, const void* kernelSource, SIZE_T bytes);
// SafeCopyFromUser that also folds what it copies into three check words: dword i of the copy is XORed into
// fold[i % 3]. It checks and fails exactly as SafeCopyFromUser does (fold is then left as it was);
// STATUS_INVALID_PARAMETER for a length that is not whole dwords or a destination that overlaps the source.
// One pass over the bytes: the fold is read from the source as it is copied, 16 bytes at a time.
NTSTATUS SafeCopyFromUserFolding(void* kernelDest, const void* userSource, SIZE_T bytes, ULONG fold[3]);
// The checks alone, as ProbeForRead/ProbeForWrite do; STATUS_DATATYPE_MISALIGNMENT for a misaligned address.
NTSTATUS SafeProbeForRead(const void* address, SIZE_T bytes, ULONG alignment);
NTSTATUS SafeProbeForWrite(void* address, SIZE_T bytes, ULONG alignment);
