// The whole-file read double: while bytes are set, ReadWholeFile hands them out (the test keeps them alive).
#pragma once

#include <cstdint>
#include <vector>

namespace orx_test {

void SetWholeFileBytes(const std::vector<uint8_t>* bytes); // null: the real primitive again
uint32_t WholeFileReads();

} // namespace orx_test
