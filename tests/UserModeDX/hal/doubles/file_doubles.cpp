// The whole-file read of the hardware layer, as the tests give it: bytes a test sets, or the real primitive
// (which reads nothing) while none are set.
#include "file_doubles.h"

#include "UserModeDX/hal/private_heap.h"
#include "support/stand_ins.h"

ORX_REAL_DECLARE(ReadWholeFile);

namespace orx_test {

namespace {
const std::vector<uint8_t>* g_wholeFile = nullptr;
uint32_t g_wholeFileReads = 0;
} // namespace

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
