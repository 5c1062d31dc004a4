// Reads six-word native vertex instruction records back as text, so that test expectations read as
// instructions ("mul r0.xyzw, v0.xyzw, c20.xxxx"). Written from the record layout alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orx_test {

// One record as text: opcode, destination (o<n> output, r<n> register), then the sources the opcode reads
// (v input, r temporary, c constant with its bank, k fixed constant (file 3) with its bank, c[a0.x+n] / c[aL+n]
// relative). An output written to the upper half of its register reads "o1.hi.xy". Opcode 28 reads "posout"
// with three sources. Flow records read "flow", "loop" and so on with their first word in hex.
std::string NativeVsText(std::span<const uint32_t, 6> record);
// Every record of a block of six-word records.
std::vector<std::string> NativeVsListing(const void* records, uint32_t count);

} // namespace orx_test
