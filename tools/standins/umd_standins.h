// What the end-to-end program reads back from the user-mode stand-ins.
#pragma once

#include <cstdint>

// The last draw that reached the stand-in draw table: its slot, primitive type and count, and how many
// draws reached it.
struct STANDIN_DRAW_CALL {
    uint32_t Slot;
    uint32_t PrimitiveType;
    uint32_t PrimitiveCount;
    uint32_t Count;
};
STANDIN_DRAW_CALL StandInLastDraw();
