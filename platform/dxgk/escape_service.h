// The graphics kernel's side of an escape: a user process sends a private-data record; the record is copied
// into kernel memory, the miniport's escape runs while that process is current, and the record is copied
// back to the caller.
#pragma once

#include <vector>

#include "platform/dxgk/escape_records.h"
#include "platform/kernel/control.h"

namespace plat::dxgk {

// Sends `data` (the caller's record, updated in place from the kernel copy after the call) as the escape's
// private data. A null `data` sends a null private-data pointer with size `size`.
NTSTATUS Escape(PDXGKDDI_ADAPTER_CALL<const DXGKARG_ESCAPE> escape, HANDLE adapter, ProcessId caller, void* data,
                ULONG size);

} // namespace plat::dxgk
