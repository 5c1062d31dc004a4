#include "platform/dxgk/escape_service.h"

#include <cstring>

namespace plat::dxgk {

NTSTATUS Escape(PDXGKDDI_ADAPTER_CALL<const DXGKARG_ESCAPE> escape, HANDLE adapter, ProcessId caller, void* data,
                ULONG size) {
    // The miniport sees only a kernel copy of the record, never the caller's buffer.
    std::vector<uint8_t> copy(data ? size : 0);
    if (data && size)
        std::memcpy(copy.data(), data, size);
    DXGKARG_ESCAPE args{};
    args.pPrivateDriverData = data ? copy.data() : nullptr;
    args.PrivateDriverDataSize = size;

    const ProcessId previous = CurrentProcessId();
    SetCurrentProcess(caller);
    NTSTATUS status = escape(adapter, &args);
    SetCurrentProcess(previous);

    if (data && size)
        std::memcpy(data, copy.data(), size);
    return status;
}

} // namespace plat::dxgk
