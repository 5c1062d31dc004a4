// Splits committed command words into packets for the emission tests. A word 0x9....... whose address has bit 0
// clear is a register packet (address, n values); with bit 0 set it is the sync form (register = address & ~1)
// followed by one value word. Patch entries are mapped from their byte offsets to the packet and value they
// patch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_lists.h"

namespace orx_test {

struct SplitPacket {
    uint32_t header = 0;
    uint32_t address = 0; // register byte address (sync form: without bit 0)
    bool sync = false;
    uint32_t at = 0; // dword index of the header
    std::vector<uint32_t> values;
};

struct SplitPatch {
    size_t packet = SIZE_MAX; // index into the packets; SIZE_MAX: the word is no packet value
    uint32_t value = 0;       // index of the patched value in its packet
    uint32_t driverId = 0;
    uint32_t allocationOffset = 0;
    uint32_t allocationIndex = 0;
};

struct SplitStream {
    std::vector<SplitPacket> packets;
    std::vector<SplitPatch> patches;
    bool wellFormed = true; // every word belonged to a packet and no packet ran past the end
    std::string fault;
};

inline SplitStream SplitPackets(std::span<const uint32_t> words, std::span<const D3DDDI_PATCHLOCATIONLIST> patches = {},
                                uint32_t baseDword = 0) {
    SplitStream out;
    std::vector<std::pair<size_t, uint32_t>> owner(words.size(), {SIZE_MAX, 0});
    size_t i = 0;
    while (i < words.size()) {
        uint32_t h = words[i];
        if ((h & 0xF0000000u) != 0x90000000u) {
            out.wellFormed = false;
            out.fault = "word " + std::to_string(i) + " is no packet header";
            return out;
        }
        SplitPacket p;
        p.header = h;
        p.at = static_cast<uint32_t>(i);
        p.sync = (h & 1) != 0;
        p.address = h & 0x3FFC;
        uint32_t n = p.sync ? 1 : ((h >> 18) & 0x3FF) + 1;
        if (i + 1 + n > words.size()) {
            out.wellFormed = false;
            out.fault = "packet at " + std::to_string(i) + " runs past the end";
            return out;
        }
        for (uint32_t k = 0; k < n; ++k) {
            owner[i + 1 + k] = {out.packets.size(), k};
            p.values.push_back(words[i + 1 + k]);
        }
        out.packets.push_back(std::move(p));
        i += 1 + n;
    }
    for (const D3DDDI_PATCHLOCATIONLIST& e : patches) {
        SplitPatch s;
        s.driverId = e.DriverId;
        s.allocationOffset = e.AllocationOffset;
        s.allocationIndex = e.AllocationIndex;
        if (e.PatchOffset % 4 == 0 && e.PatchOffset / 4 >= baseDword && e.PatchOffset / 4 - baseDword < words.size()) {
            auto [packet, value] = owner[e.PatchOffset / 4 - baseDword];
            s.packet = packet;
            s.value = value;
        }
        out.patches.push_back(s);
    }
    return out;
}

} // namespace orx_test
