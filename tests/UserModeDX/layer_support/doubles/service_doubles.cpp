// The whole-file read of the hardware layer, as the tests give it: bytes a test sets, or the real primitive
// (which reads nothing) while none are set; and the request service, seen first by a test's hook when it has one.
#include "service_doubles.h"

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/request_service.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(ReadWholeFile);
ORX_REAL_DECLARE(ServiceVideoIoctl);

namespace orx_test {

namespace {
const std::vector<uint8_t>* g_wholeFile = nullptr;
uint32_t g_wholeFileReads = 0;
ServiceHook g_serviceHook;
} // namespace

void SetServiceHook(ServiceHook hook) {
    g_serviceHook = std::move(hook);
}

uint32_t RealServiceVideoIoctl(uint32_t handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength, uint32_t* bytesReturned) {
    return orx_real_ServiceVideoIoctl(handle, code, input, inputLength, output, outputLength, bytesReturned);
}

void SetWholeFileBytes(const std::vector<uint8_t>* bytes) {
    g_wholeFile = bytes;
    g_wholeFileReads = 0;
}

uint32_t WholeFileReads() {
    return g_wholeFileReads;
}

} // namespace orx_test

void* ReadWholeFile(HANDLE file, uint32_t* bytes) {
    if (!orx_test::g_wholeFile)
        return orx_real_ReadWholeFile(file, bytes);
    ++orx_test::g_wholeFileReads;
    if (bytes)
        *bytes = static_cast<uint32_t>(orx_test::g_wholeFile->size());
    return const_cast<uint8_t*>(orx_test::g_wholeFile->data());
}

uint32_t ServiceVideoIoctl(uint32_t handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                           uint32_t outputLength, uint32_t* bytesReturned) {
    if (orx_test::g_serviceHook)
        return orx_test::g_serviceHook(handle, code, input, inputLength, output, outputLength, bytesReturned);
    return orx_real_ServiceVideoIoctl(handle, code, input, inputLength, output, outputLength, bytesReturned);
}
