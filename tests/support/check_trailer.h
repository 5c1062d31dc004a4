// A command buffer as the user-mode driver submits it: the packets followed by the check trailer that makes
// the fold of every residue class (dword index modulo 3) come out at the seed. Shared by the end-to-end
// fixture, the decoder tests and the fuzz rig.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/identifiers.h"

namespace orx_test {

inline std::vector<uint32_t> WithCheckTrailer(std::vector<uint32_t> packets) {
    uint32_t fold[3] = {0, 0, 0};
    for (size_t i = 0; i < packets.size(); ++i)
        fold[i % 3] ^= packets[i];
    for (uint32_t f : fold)
        packets.push_back(f ^ CMDBUF_CHECK_SEED);
    return packets;
}

} // namespace orx_test
