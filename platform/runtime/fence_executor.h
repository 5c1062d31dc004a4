// What the GPU does with the fence packets of the buffers the driver submitted through the render stand-in:
// when a test steps the executor, the packets {0x30000000 | slot, value} are applied in submission order to
// the escape stand-in's fence page (value word of slot s at 16·s + 12). Nothing happens on its own: the test
// decides when the GPU passes a fence.
//
// A buffer is read as a packet stream: a register packet (0x9 in the top nibble) is skipped with its values,
// a fence packet is applied, any other dword is skipped alone; the check trailer at the end of every buffer
// is not read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::runtime {

inline constexpr uint32_t kFencePacket = 0x30000000;
inline constexpr uint32_t kSubmittedTrailerDwords = 3;

// Applies every fence packet of the buffers submitted so far that was not applied yet; returns the number
// of packets applied.
size_t ExecuteSubmittedFences();
// The same, up to and including the submitted buffer of the given index (0 the first ever submitted).
size_t ExecuteFencesThroughBuffer(size_t bufferIndex);
// Applies at most count further fence packets.
size_t ExecuteFencePackets(size_t count);
// Forgets how far the executor has come (with the render stand-in's reset).
void ResetFenceExecutor();

} // namespace plat::runtime
