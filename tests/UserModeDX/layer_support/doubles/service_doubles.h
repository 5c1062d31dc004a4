// The whole-file read double: while bytes are set, ReadWholeFile hands them out (the test keeps them alive).
// The request service double: a test's hook sees every request first.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace orx_test {

void SetWholeFileBytes(const std::vector<uint8_t>* bytes); // null: the real primitive again
uint32_t WholeFileReads();

// The request service's double: a hook sees every request first (empty: the real service answers alone).
using ServiceHook = std::function<uint32_t(uint32_t handle, uint32_t code, void* input, uint32_t inputLength,
                                           void* output, uint32_t outputLength, uint32_t* bytesReturned)>;
void SetServiceHook(ServiceHook hook);
uint32_t RealServiceVideoIoctl(uint32_t handle, uint32_t code, void* input, uint32_t inputLength, void* output,
                               uint32_t outputLength, uint32_t* bytesReturned);

} // namespace orx_test
