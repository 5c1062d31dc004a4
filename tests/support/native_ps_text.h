// Reads native pixel instructions (four words) back as text, so that test expectations read as
// instructions ("mad r1.rg, c.bgra, one, zero"). Written from the instruction format alone: selects name the
// register class (r<n> a temporary with its five-bit number, v input, t texture, c constant, zero, one,
// half), the write mask lists the channels in r g b a order, a swizzle is printed in b g r a slot order only
// when it is not the identity, and modifiers, scale and flags follow as suffixes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orx_test {

std::string NativePsText(std::span<const uint32_t, 4> words);
// The instruction words of `count` records of `stride` bytes (an intermediate record starts with them).
std::vector<std::string> NativePsListing(const void* records, uint32_t count, uint32_t stride);

} // namespace orx_test
