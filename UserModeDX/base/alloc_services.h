// The front end's allocation pair and the process-wide switch that picks their heap.
//
// While SwvpAllocSwitch is 1, DrvAlloc and DrvFree use the standard library's heap (contents undefined);
// any other value selects the private heap (AllocTagged with tag 0, zero-filled). A block must be freed
// with the switch in the state it was allocated under.
#pragma once

#include <cstdint>

extern uint32_t SwvpAllocSwitch;

void* DrvAlloc(uint32_t size);
void DrvFree(void* block);
