// Pinning a caller's pages for the engine: the request goes to the in-driver request service that the
// adapter-shared record names, as a 60-byte record (first byte, bus address out, length), so only object
// contexts can pin; a Direct3D device context has no such record and never pins.
#include <array>
#include <cstdint>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kRequestPin = 0x232654;
constexpr uint32_t kRequestRelease = 0x232658;
constexpr uint32_t kRecordWords = 15; // 60 bytes
constexpr uint32_t kWordAddress = 0, kWordBusAddress = 1, kWordBytes = 3;

ADAPTER_SHARED_RECORD* SharedRecord(HAL_CONTEXT* hal) {
    return hal && hal->Kind == HAL_CONTEXT_KIND_SHARED ? static_cast<ADAPTER_SHARED_RECORD*>(hal->AdapterShared)
                                                       : nullptr;
}

// The request record of a pin or release; the answer and, for a pin, the bus address it returned.
bool Send(ADAPTER_SHARED_RECORD* shared, uint32_t code, const VIDMEM_PIN_RECORD* record, uint32_t* busAddress) {
    std::array<uint32_t, kRecordWords> words{};
    words[kWordAddress] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->CpuAddress));
    words[kWordBusAddress] = record->BusAddress;
    words[kWordBytes] = record->Bytes;
    uint32_t returned = 0;
    const uint32_t answer = ServiceVideoIoctl(shared->RequestService, code, words.data(), kRecordWords * 4,
                                              words.data(), kRecordWords * 4, &returned);
    if (answer != 0 || returned < kRecordWords * 4)
        return false;
    if (busAddress)
        *busAddress = words[kWordBusAddress];
    return true;
}

} // namespace

uint32_t SendVidMemAllocEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record) {
    ADAPTER_SHARED_RECORD* shared = SharedRecord(hal);
    if (!shared || !record || !record->CpuAddress || record->Bytes == 0)
        return 0;
    uint32_t bus = 0;
    if (!Send(shared, kRequestPin, record, &bus))
        return 0;
    record->BusAddress = bus;
    record->Pinned = 1;
    return 1;
}

uint32_t SendVidMemFreeEscape(HAL_CONTEXT* hal, VIDMEM_PIN_RECORD* record) {
    if (!record || !record->Pinned)
        return 0;
    record->Pinned = 0;
    ADAPTER_SHARED_RECORD* shared = SharedRecord(hal);
    return shared && Send(shared, kRequestRelease, record, nullptr) ? 1 : 0;
}
