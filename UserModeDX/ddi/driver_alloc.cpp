/*
 * Allocates and frees blocks through the C runtime or the tagged heap, whichever a global switch
 * selects at each call.
 */
#include "UserModeDX/ddi/driver_alloc.h"

#include "UserModeDX/hal/private_heap.h"
#include "platform/win32/win32.h"

uint32_t SwvpAllocSwitch = 0;

void* DrvAlloc(uint32_t size) {
    if (SwvpAllocSwitch == 1)
        return plat::win32::CrtMalloc(size);
    void* block = nullptr;
    if (AllocTagged(size, 0, &block) != 0)
        return nullptr;
    return block;
}

// The switch must still select the heap that the block came from; null is ignored.
void DrvFree(void* block) {
    if (SwvpAllocSwitch == 1) {
        if (block)
            plat::win32::CrtFree(block);
        return;
    }
    if (block)
        FreeTagged(block);
}
