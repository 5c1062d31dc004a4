// What the end-to-end program reads back from the user-mode stand-ins.
#pragma once

#include <cstdint>

// The last draw that reached a stand-in primitive slot of the draw module: the slot, the primitive type the
// path choice was asked for, the count, and how many draws reached the slots.
struct STANDIN_DRAW_CALL {
    uint32_t Slot;
    uint32_t PrimitiveType;
    uint32_t PrimitiveCount;
    uint32_t Count;
};
STANDIN_DRAW_CALL StandInLastDraw();
