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
