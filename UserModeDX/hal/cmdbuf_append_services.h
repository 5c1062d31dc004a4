// The one-step append of a short packet to the runtime's command buffer, for the draw with nothing changed
// (engine/draw_reuse_services.h); everything else reserves and commits (hal/cmdbuf_manager.h).
#pragma once

#include <cstdint>

struct HAL_CONTEXT;

// Writes the `count` words of a packet of `packetClass` at the end of the command buffer, commits them (the
// check trailer follows) and answers true, as a reservation and commit of them would. Answers false with nothing
// written whenever the reservation would do more than hand out space: another submission mode, a buffer or a
// list without the room (it would submit first), a weighted class, a class switch that needs the engine's
// marker, or several GPUs. The caller then goes through CmdBufReserve and CmdBufCommit.
bool CmdBufAppendPacket(HAL_CONTEXT* context, uint32_t packetClass, const uint32_t* words, uint32_t count);

struct HAL_SURFACE;

// One packet of an appended group: what its reservation would ask for and what is written of it.
struct CMDBUF_APPEND_PART {
    uint32_t PacketClass;
    uint32_t Reserved; // dwords its reservation asks for (the room checked), at least Count
    uint32_t Count;    // dwords written, in order after the previous part's
};

// An allocation reference of an appended group, as CmdBufAddAllocation takes it after its packet was written.
struct CMDBUF_APPEND_REFERENCE {
    HAL_SURFACE* Surface; // the surface referred to; null: Handle names the allocation
    uint32_t Handle;
    uint32_t AllocationOffset;
    uint32_t DriverId;
    uint32_t PatchWord; // index, among the group's words, of the word to patch
};

// Writes the `partCount` packets of a group (their words one after the other in `words`) at the end of the command
// buffer with their references' allocation-list and patch-location entries, in one step: the room for every part's
// reservation, the class switches, the weights and the lists' margins are checked once for the whole group, and the
// buffer, the lists, the class record and the weight end as the reservation, commit and reference of each part in
// turn leave them (the check words are folded by the next commit or the submission). Answers false with nothing
// changed wherever one of those reservations or references would do more than hand out space or entries: another
// submission mode, a buffer submitted since the state was last written, a buffer, list or weight without the room,
// a class switch that needs the engine's marker, several GPUs, a surface still mapped for the CPU, a reference
// outside the words. The caller then reserves and commits each part.
bool CmdBufAppendGroup(HAL_CONTEXT* context, const CMDBUF_APPEND_PART* parts, uint32_t partCount, const uint32_t* words,
                       const CMDBUF_APPEND_REFERENCE* references, uint32_t referenceCount);
