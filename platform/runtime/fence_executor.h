// What the GPU does with the fence packets of the buffers the driver submitted through the render stand-in:
// when a test steps the executor, the buffers are run in submission order through the adapter model's
// command processor, whose fences are written into the escape stand-in's fence page (value word of slot s at
// 16·s + 12). Nothing happens on its own: the test decides when the GPU passes a fence.
//
// The packets are the engine's (see platform/adapter/command_processor.h), decoded by the processor itself:
// a register packet is skipped with its values, a sync word (a register with bit 0 set) with its one data
// word, DMA and split commands with their address word, NOPs and unknown words alone; a fence packet
// {0x30000000 | slot, value} (or the interrupt form 0x38) is applied, one naming a slot beyond the page
// changes nothing. Each buffer is decoded from its start; the check trailer at its end is not read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::runtime {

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
